// Text readers of the string layer on arbitrary bytes: UTF-8 and code-page
// conversion, character measures, clusters, number parsers, the field
// splitter and the variant's text parsing.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "framework/core/JQLineBreak.h"
#include "framework/core/JQNumber.h"
#include "framework/core/JQString.h"
#include "framework/core/JQText.h"
#include "framework/core/JQVariant.h"

// Feeds one input through the text layer: the first byte, the selector, picks the encoding,
// separator, variant kind and format arguments, and the remaining bytes are the text. The UTF-16
// buffer filled by the first conversion is the source for the conversion back and for the later
// run and cluster measures. No result is compared, so a fault shows only as a crash, a hang or a
// sanitizer report.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t selector = data[0];
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  const sint32 n = static_cast<sint32>(text.size());

  // Conversions in every direction the program uses.
  static const sint32 kEncodings[] = {kJQEncodingASCII, kJQEncodingUTF8, kJQEncodingANSI, 1252, 932, 936, 949, 950};
  const sint32 encoding = kEncodings[selector % 8];
  std::vector<char16_t> wide(text.size() + 4);
  // Goes in as the buffer's capacity and is afterwards used as the number of units to read.
  sint32 units = static_cast<sint32>(wide.size());
  JQConvertText(text.data(), n, encoding, wide.data(), &units, kJQEncodingUTF16);
  std::vector<char> narrow(text.size() * 6 + 8);
  sint32 bytes = static_cast<sint32>(narrow.size());
  JQConvertText(wide.data(), units, kJQEncodingUTF16, narrow.data(), &bytes, encoding);
  // The previous call received this variable's address, so the full capacity is set again.
  bytes = static_cast<sint32>(narrow.size());
  JQConvertText(text.data(), n, encoding, narrow.data(), &bytes, kJQEncodingUTF8);
  cJQString utf8;
  JQConvertToUTF8(cJQString(std::string_view(text)), encoding, utf8);
  JQIsValidUTF8(text.data(), n);

  // Character and cluster measures walked over the whole text.
  for (sint32 i = 0; i < n;) {
    sint32 step = JQClusterByteLength(text.data() + i, n - i, encoding);
    sint32 length = n - i;
    JQDecodeChar(text.data() + i, &length, encoding);
    // A step of zero or less would stall the walk, so it moves at least one byte.
    if (step <= 0) step = 1;
    i += step;
  }
  for (sint32 end = n; end > 0;) {
    // The pointer is just past the bytes to measure, and end counts those before it.
    sint32 step = JQPrevClusterByteLength(text.data() + end, end, encoding);
    sint32 length = end;
    JQDecodePrevChar(text.data() + end, &length, encoding);
    if (step <= 0) step = 1;
    end -= step;
  }
  JQCountChars(text.data(), n, encoding);
  if (units > 0) {
    const uint16* u = reinterpret_cast<const uint16*>(wide.data());
    JQNoBreakRunLength(u, units);
    JQThaiClusterLength(u, units);
  }

  // Numbers and fields.
  JQParseInt64(text.c_str());
  // c_str() carries no length, so an embedded zero byte ends the number, while the field splitter
  // gets the full size.
  JQParseUint32(text.c_str());
  JQHexToUint64(text.c_str());
  JQStringToDouble(text.c_str());
  char buffer[64];
  JQFormatFloat(JQParseDouble(text.c_str()), buffer, sizeof buffer, selector % 20);
  cJQString fields[8];
  uint32 count = 8;
  JQSplitFields(text.data(), static_cast<uint32>(text.size()), static_cast<char>(data[0] & 1 ? ',' : ' '), fields,
                &count);

  // Variant text parsing into every kind.
  cJQVariant v;
  // Bit 0x80 adds 0x8000 to the low five bits: selector 0x85 gives 0x8005, 0x05 gives 5.
  const uint16 kind = static_cast<uint16>((selector & 0x80) ? (0x8000 | (selector & 0x1F)) : (selector & 0x1F));
  v.SetFromText(cJQString(std::string_view(text)), kind, selector % 5, ',');
  v.ToText(selector & 3, ',');
  cJQVariant target;
  // ParseText runs on a variant already given "0" under a kind from 0 to 16.
  target.SetFromText(cJQString("0"), static_cast<uint16>(selector % 17), 0, ',');
  target.ParseText(text.data(), static_cast<uint32>(text.size()));
  return 0;
}
