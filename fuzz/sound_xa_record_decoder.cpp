// Sound records come from packages: over any record bytes the reader (KVCreateXARecordDecoder) must refuse or
// read within its record, deliver no more than it promised, and write no byte of a caller's
// buffer beyond what a Read returns. The last 8 input bytes choose the read sizes.
#include <cstdint>

#include "fuzz/sound_reader_drive.h"
#include "sound/KVSoundReaders.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  JQDriveSoundRecordReader(KVCreateXARecordDecoder(), data, size);
  return 0;
}
