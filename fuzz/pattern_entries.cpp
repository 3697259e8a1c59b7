// Catalogue entry records come from packages: any bytes must read without
// harm, and whatever reads must write and read back to the same values.
#include <cstddef>
#include <cstdint>

#include "framework/util/JQMemoryStream.h"
#include "pattern/KVCatalogEntries.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  static const uint32 kTypes[5] = {kTypeFloorWallEntry, kTypeRoofEntry, kTypeFenceEntry, kTypePrvhEntry,
                                   kTypeTerrainPaintEntry};
  cKVPatternCatalogEntry* entry = KVNewCatalogEntry(kTypes[data[0] % 5]);
  entry->AddRef();
  cJQRefPtr<cJQMemoryStream> in(new cJQMemoryStream());
  in->WriteBytes(data + 1, uint32(size - 1));
  if (KVReadEntryBytes(entry, *in)) {
    cJQRefPtr<cJQMemoryStream> out(new cJQMemoryStream());
    if (KVWriteEntryBytes(entry, *out)) {
      cKVPatternCatalogEntry* again = KVNewCatalogEntry(kTypes[data[0] % 5]);
      again->AddRef();
      if (!KVReadEntryBytes(again, *out) || again->GetName() != entry->GetName() ||
          again->GetCost() != entry->GetCost() || again->GetKind() != entry->GetKind())
        __builtin_trap();
      again->Release();
    }
  }
  entry->Release();
  return 0;
}
