// Sound files come from the data folders and from users: over any file bytes the reader
// (cKVXAFileReader) must refuse with an error code or read within the file, deliver no more than it
// promised, and write no byte of a caller's buffer beyond what a Read returns. The last 8
// input bytes choose the read sizes.
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

#include "fuzz/fuzz_temp.h"
#include "fuzz/sound_reader_drive.h"
#include "sound/KVSoundReaders.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const size_t sizeCount = size < 8 ? size : 8;
  const size_t fileSize = size - sizeCount;
  static const std::string path = JQFuzzTempPath("input.xa");
  std::ofstream(path, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(fileSize));
  auto* reader = new cKVXAFileReader;
  reader->AddRef();
  reader->SetName(path.c_str());
  if (reader->Open()) {
    if (reader->GetError() != 0) std::abort();
    JQDriveSoundStream(reader, data + fileSize, sizeCount);
  } else if (reader->GetError() == 0) {
    std::abort();
  }
  reader->Release();
  return 0;
}
