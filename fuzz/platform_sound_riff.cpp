// RIFF files come from the data folders and from users: over any bytes the multimedia file
// functions must find only chunks that lie inside their parent and the file, read exactly
// the file's bytes, and end every walk.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "fuzz_temp.h"
#include "platform/sound/JQMMSystem.h"

using namespace nJQDSound;

namespace {

const uint8_t* gData;
size_t gSize;

void CheckChunk(const MMCKINFO& ck, const MMCKINFO* parent) {
  const uint64_t end = uint64_t{ck.dwDataOffset} + ck.cksize;
  if (end > gSize) std::abort();
  if (parent && (ck.dwDataOffset < parent->dwDataOffset || end > uint64_t{parent->dwDataOffset} + parent->cksize))
    std::abort();
}

// Reads up to n bytes at the position and checks them against the input.
void ReadAndCompare(HMMIO h, uint32_t at, uint32_t n) {
  std::vector<char> buf(std::min<uint32_t>(n, 4096));
  const LONG got = mmioRead(h, buf.data(), static_cast<LONG>(buf.size()));
  if (got < 0 || static_cast<size_t>(got) > buf.size()) std::abort();
  if (at + static_cast<uint64_t>(got) > gSize || std::memcmp(buf.data(), gData + at, static_cast<size_t>(got)) != 0)
    std::abort();
}

void Walk(HMMIO h, const MMCKINFO& parent, int depth) {
  for (int i = 0; i < 64; ++i) {
    MMCKINFO ck{};
    if (mmioDescend(h, &ck, &parent, 0) != MMSYSERR_NOERROR) return;
    CheckChunk(ck, &parent);
    const bool list = ck.ckid == FOURCC_RIFF || ck.ckid == FOURCC_LIST;
    if (list && depth < 6)
      Walk(h, ck, depth + 1);
    else
      ReadAndCompare(h, ck.dwDataOffset + (list ? 4 : 0), ck.cksize);
    if (mmioAscend(h, &ck, 0) != MMSYSERR_NOERROR) return;
  }
}

// The WAVE reader's path: find "fmt " and "data" in the form, read the data through the
// I/O buffer.
void ReadWave(HMMIO h) {
  MMCKINFO riff{};
  riff.fccType = mmioFOURCC('W', 'A', 'V', 'E');
  if (mmioDescend(h, &riff, nullptr, MMIO_FINDRIFF) != MMSYSERR_NOERROR) return;
  CheckChunk(riff, nullptr);
  MMCKINFO fmt{};
  fmt.ckid = mmioFOURCC('f', 'm', 't', ' ');
  if (mmioDescend(h, &fmt, &riff, MMIO_FINDCHUNK) == MMSYSERR_NOERROR) {
    CheckChunk(fmt, &riff);
    ReadAndCompare(h, fmt.dwDataOffset, std::min<uint32_t>(fmt.cksize, 16));
    mmioAscend(h, &fmt, 0);
  }
  if (mmioSeek(h, static_cast<LONG>(riff.dwDataOffset + 4), SEEK_SET) < 0) return;
  MMCKINFO data{};
  data.ckid = mmioFOURCC('d', 'a', 't', 'a');
  if (mmioDescend(h, &data, &riff, MMIO_FINDCHUNK) != MMSYSERR_NOERROR) return;
  CheckChunk(data, &riff);
  MMIOINFO info{};
  if (mmioGetInfo(h, &info, 0) != MMSYSERR_NOERROR) std::abort();
  uint32_t at = data.dwDataOffset;
  const uint32_t end = data.dwDataOffset + data.cksize;
  while (at < end) {
    if (info.pchNext == info.pchEndRead && mmioAdvance(h, &info, MMIO_READ) != MMSYSERR_NOERROR) std::abort();
    const uint32_t take = std::min<uint32_t>(end - at, static_cast<uint32_t>(info.pchEndRead - info.pchNext));
    if (take == 0 || std::memcmp(info.pchNext, gData + at, take) != 0) std::abort();
    info.pchNext += take;
    at += take;
  }
  if (mmioSetInfo(h, &info, 0) != MMSYSERR_NOERROR) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  gData = data;
  gSize = size;
  static const std::string path = JQFuzzTempPath("input.wav");
  std::ofstream(path, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(data),
                                                                 static_cast<std::streamsize>(size));
  // A small I/O buffer, so that the reads cross its refills.
  MMIOINFO open{};
  open.cchBuffer = 64;
  HMMIO h = mmioOpenA(path.c_str(), &open, MMIO_READ | MMIO_ALLOCBUF);
  if (!h) std::abort();
  MMCKINFO file{};
  file.cksize = static_cast<DWORD>(size);  // the whole file as the outermost parent
  Walk(h, file, 0);
  mmioSeek(h, 0, SEEK_SET);
  ReadWave(h);
  mmioClose(h, 0);
  // Unbuffered reads of the same walk.
  h = mmioOpenA(path.c_str(), nullptr, MMIO_READ);
  if (!h) std::abort();
  Walk(h, file, 0);
  mmioClose(h, 0);
  return 0;
}
