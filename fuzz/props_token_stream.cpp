// Opens arbitrary bytes as a token stream record (text or binary form by the
// first byte), reads every accessor of the tokens found, and feeds the same
// bytes to the tag tokenizer.
#include <cstdint>
#include <string>
#include <vector>

#include "framework/core/JQString.h"
#include "framework/util/JQMemoryRecord.h"
#include "framework/util/JQTagTokenizer.h"
#include "framework/util/JQTokenStream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > (1u << 20)) return 0;
  std::vector<uint8_t> bytes;
  const char* tag = (data[0] & 1) ? "TKT1" : "TKB1";
  bytes.insert(bytes.end(), tag, tag + 4);
  bytes.insert(bytes.end(), data + 1, data + size);
  {
    cJQRefPtr<cJQMemoryRecord> record(new cJQMemoryRecord(bytes.data(), static_cast<uint32>(bytes.size())));
    cJQRefPtr<cJQTokenStream> tokens(new cJQTokenStream());
    if (tokens->Open(record->AsUnknown())) {
      for (uint32 id = 0; id < 16; ++id) {
        for (uint16 type = 1; type <= 12; ++type) {
          cJQTokenKey key{id, type, 1};
          uint32 u;
          cJQString text;
          cJQTokenTriple triple;
          tokens->GetUInt32(key, u, 0);
          tokens->GetText(key, text, 0);
          tokens->GetTriple(key, triple, 0);
        }
      }
    }
  }
  std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  cJQRefPtr<cJQTagTokenizer> tokenizer(new cJQTagTokenizer());
  tokenizer->DefineValue("Bold", 7);
  tokenizer->ParseMarkup(text.c_str());
  return 0;
}
