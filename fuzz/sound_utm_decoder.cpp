// Sound records come from packages: over any record bytes the reader (KVCreateUtmDecoder) must refuse or
// read within its record, deliver no more than it promised, and write no byte of a caller's
// buffer beyond what a Read returns. The last 8 input bytes choose the read sizes.
#include <cstdint>
#include <cstring>

#include "fuzz/sound_reader_drive.h"
#include "persist/KVPersistLoadQueue.h"
#include "sound/KVSoundReaders.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const size_t sizeCount = size < 8 ? size : 8;
  const size_t recordSize = size - sizeCount;
  auto* record = new cKVRawRecordStream(cJQResourceKey{0x2026960B, 1, 1, 0}, uint32_t(recordSize),
                                        uint32_t(recordSize), false);
  record->AddRef();
  if (recordSize) std::memcpy(record->GetBuffer(), data, recordSize);
  cIKVSoundStream* reader = KVCreateUtmDecoder();
  reader->SetSource(record);
  JQDriveSoundStream(reader, data + recordSize, sizeCount);
  reader->SetSource(nullptr);
  reader->Release();
  record->Release();
  return 0;
}
