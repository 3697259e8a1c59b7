// Arbitrary bytes as a record of a resource file: the name header hidden
// behind every base offset a record can have, zero-terminated texts and words
// read from every position, and the older catalogue record's two texts.
// Nothing may crash or read out of bounds, and a read never moves past the
// end of the contents.
#include <cstdint>
#include <cstdlib>

#include "framework/core/JQString.h"
#include "persist/KVCatalogStrings.h"
#include "persist/KVMemoryRecord.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 16)) return 0;
  const uint32 n = uint32(size);
  const uint32 bases[] = {0, 1, n < 64 ? n : 64, n};
  for (uint32 base : bases) {
    if (base > n) continue;
    cJQRefPtr<cKVMemoryRecord> record(new cKVMemoryRecord());
    if (!record->Write(data, n)) std::abort();
    record->SetBaseOffset(base);
    record->SetReadPosition(0);
    cJQString name;
    if (record->GetName(name) && name.Length() > base) std::abort();
    // Texts one after another until the contents run out.
    for (uint32 guard = 0; guard <= n; ++guard) {
      cJQString text;
      if (!record->ReadText(text)) break;
      if (record->GetReadPosition() > record->GetSize() + 1) std::abort();
    }
    for (uint32 p = 0; p < record->GetSize(); p += 3) {
      record->Reset();
      record->SetReadPosition(p);
      uint32 word = 0;
      if (record->ReadUInt32(word) != (p + 4 <= record->GetSize())) std::abort();
    }
    cJQString second, first;
    KVReadCatalogRecord(record->GetData(), record->GetSize(), second, first);
    if (second.Length() + first.Length() > record->GetSize()) std::abort();
  }
  return 0;
}
