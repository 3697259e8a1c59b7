// The sound resource source's reader chain over any record bytes: the first reader that
// accepts the record (XA, PCM image or UTM0) must read within it, deliver no more than it
// promised and write no byte of a caller's buffer beyond what a Read returns; the readers
// that refuse must let the record go. The last 8 input bytes choose the read sizes.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "fuzz/sound_reader_drive.h"
#include "sound/KVSoundFileService.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const size_t sizeCount = size < 8 ? size : 8;
  const size_t recordSize = size - sizeCount;
  auto* record = new cKVRawRecordStream(cJQResourceKey{kTypeSoundRecord, 1, 1, 0}, uint32_t(recordSize),
                                        uint32_t(recordSize), false);
  record->AddRef();
  if (recordSize) std::memcpy(record->GetBuffer(), data, recordSize);
  if (cIKVSoundStream* reader = KVOpenSoundRecordStream(record)) {
    JQDriveSoundStream(reader, data + recordSize, sizeCount);
    reader->SetSource(nullptr);
    reader->Release();
  }
  if (record->GetRefCount() != 1) std::abort();  // every reader let the record go
  record->Release();
  return 0;
}
