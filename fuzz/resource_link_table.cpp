// Arbitrary bytes as the stored bytes of a resource record whose file links
// the resource loader follows: the raw record stream and the link-table
// reader must never read out of bounds, and every link read costs bytes.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "persist/KVPersistLoadQueue.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  cJQRefPtr<cKVRawRecordStream> raw(new cKVRawRecordStream({1, 2, 3, 0}, uint32(size), uint32(size), false));
  if (size) std::memcpy(raw->GetBuffer(), data, size);
  std::vector<cJQResourceKey> links;
  KVReadFileLinkTable(*raw, 0x7F000001, links);
  if (links.size() * 12 > size) std::abort();
  for (const cJQResourceKey& key : links)
    if (key.mnGroup != 0x7F000001) std::abort();
  raw->SeekBy(-sint32(size));
  if (raw->GetPosition() != 0) std::abort();
  return 0;
}
