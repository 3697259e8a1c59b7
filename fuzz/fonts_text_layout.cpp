// Text layout on DejaVu Sans: any bytes, taken as UTF-8 or as UTF-16 (Thai
// included), with any width, spacings and suffix, must fit, count, wrap,
// truncate, size and draw in a box without reading or writing outside the text,
// the strings or the surface, and without walking forever.
//
// Input: byte 0 flags (bit 0 UTF-16, bit 1 bytes become Thai characters,
// bits 2-3 the fitting mode); byte 1 the width / 2; byte 2 the character
// spacing and byte 3 the line spacing (signed); byte 4 the suffix length;
// the suffix; the text (at most 4096 bytes).
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "draw2d/JQDrawSurface.h"
#include "fonts/JQFont.h"
#include "framework/core/JQText.h"

namespace {

cJQFont* OpenDejaVu() {
  auto* font = static_cast<cJQFont*>(static_cast<cIJQFont*>(JQNewFont()));
  font->AddRef();
  font->SetFilePath(cJQString("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"));
  font->SetSize(14);
  font->Open();
  return font;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 5) return 0;
  cJQFont* font = OpenDejaVu();
  if (!font->IsOpen()) {
    font->Release();
    return 0;
  }
  const uint8_t flags = data[0];
  const sint32 width = sint32(data[1]) * 2;
  font->SetSpacing(sint32(int8_t(data[2])), sint32(int8_t(data[3])));
  const size_t suffixLength = std::min<size_t>(data[4], size - 5);
  const std::string suffix(reinterpret_cast<const char*>(data + 5), suffixLength);
  const uint8_t* body = data + 5 + suffixLength;
  const size_t bodyLength = std::min<size_t>(size - 5 - suffixLength, 4096);
  const sint32 mode = (flags >> 2) & 3;

  // The UTF-16 form of the text: byte pairs, or one Thai character per byte.
  std::vector<uint16> wide;
  if (flags & 2) {
    for (size_t i = 0; i < bodyLength; ++i) wide.push_back(uint16(0x0E00 + (body[i] & 0x7F)));
  } else {
    for (size_t i = 0; i + 1 < bodyLength; i += 2) wide.push_back(uint16(body[i] | (body[i + 1] << 8)));
  }
  const bool utf16 = (flags & 1) || (flags & 2);
  font->SetTextEncoding(utf16 ? kJQEncodingUTF16 : kJQEncodingUTF8);
  const void* text = utf16 ? static_cast<const void*>(wide.data()) : static_cast<const void*>(body);
  const sint32 length = utf16 ? sint32(wide.size()) : sint32(bodyLength);

  sint32 fitted = 0;
  font->FitText(text, length, width, &fitted, mode);
  font->CharsInWidth(text, length, width, &fitted);
  bool overflow = false;
  font->CountLines(text, length, width, (flags & 16) != 0, &overflow);
  sint32 units = 0;
  font->MeasureTrimmed(text, length, &units);
  cJQDrawRect box{0, 0, 0, 0};
  font->AutoSizeBox(text, length, &box, (flags & 32) ? -1 : width, (flags & 64) ? -1 : width / 2, 3 * width);
  font->LayoutRect(text, length, &box, true, (flags & 128) != 0);

  // The string operations take UTF-8.
  font->SetTextEncoding(kJQEncodingUTF8);
  const cJQString ending(suffix.c_str());
  const cJQDrawRect rect{0, 0, width, 2 * width / 3};
  cJQString truncated;
  truncated.AssignChars(reinterpret_cast<const char*>(body), uint32(bodyLength));
  font->TruncateToWidth(&truncated, &ending, rect, false);
  cJQString wrapped;
  wrapped.AssignChars(reinterpret_cast<const char*>(body), uint32(bodyLength));
  font->WrapToLines(&wrapped, &ending, rect);

  cIJQDrawSurface* surface = nullptr;
  cIJQUnknown* object = JQNewDrawSurface();
  if (object && object->QueryInterface(kIIDJQDrawSurface, reinterpret_cast<void**>(&surface)) &&
      surface->Create(96, 64, kPixelFormatA8R8G8B8, 32)) {
    cJQDrawPoint pen{0, 0};
    const cJQDrawRect area{-4, -2, 90 + (flags & 7), 70};
    font->DrawTextBox(surface, area, wide.data(), sint32(wide.size()), flags % 3, 0xFF102030, kFontNoColor, nullptr,
                      &pen);
  }
  if (surface) surface->Release();
  font->Release();
  return 0;
}
