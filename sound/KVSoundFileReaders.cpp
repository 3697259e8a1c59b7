// The named-file readers: XA through the platform's file calls, RIFF/WAVE through its
// multimedia file calls.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

#include "platform/win/JQWinFile.h"
#include "sound/KVSoundReaders.h"

using namespace nJQDSound;

namespace {
// Puts the bytes together one by one, so the pointer needs no alignment. The first byte lands in
// the low bits, as in mmioFOURCC, so a chunk id read this way compares directly with a FOURCC.
uint32 WaveLe32(const uint8* p) {
  return uint32(p[0]) | (uint32(p[1]) << 8) | (uint32(p[2]) << 16) | (uint32(p[3]) << 24);
}
}  // namespace

// ---- XA file reader ----------------------------------------------------------------------------

cKVXAFileReader::~cKVXAFileReader() { Close(); }

// A null name is stored as an empty one. An open file is not touched: Open returns early while one
// is open, so a new name counts only after Close.
bool cKVXAFileReader::SetName(const char* name) {
  msName.AssignCString(name ? name : "");
  return true;
}

bool cKVXAFileReader::GetName(cIJQString& out) {
  out.AssignCString(msName.ToChar());
  return true;
}

bool cKVXAFileReader::Open() {
  if (mbOpen) return true;
  mnError = 0;
  mhFile = nJQWin::CreateFileA(msName.ToChar(), nJQWin::GENERIC_READ, nJQWin::FILE_SHARE_READ, nullptr,
                               nJQWin::OPEN_EXISTING, 0, nullptr);
  // CreateFileA reports failure with INVALID_HANDLE_VALUE, while Close takes any non-null handle
  // as open, so the member goes back to null here.
  if (mhFile == nJQWin::INVALID_HANDLE_VALUE) {
    mhFile = nullptr;
    mnError = kKVSoundErrorNoFile;
    return false;
  }
  uint8 head[kXAHeaderBytes];
  nJQWin::DWORD got = 0;
  sKVXAHeader header;
  if (!nJQWin::ReadFile(mhFile, head, kXAHeaderBytes, &got, nullptr) || got != kXAHeaderBytes) {
    mnError = kKVSoundErrorRead;
  } else if (!KVParseXAHeader(head, header)) {
    mnError = kKVSoundErrorFormat;
  }
  // Both header failures end here with the handle closed, so a later Open starts afresh.
  if (mnError) {
    nJQWin::CloseHandle(mhFile);
    mhFile = nullptr;
    return false;
  }
  mFormat = header.mFormat;
  mnDecodedSize = header.mnDecodedSize;
  if (!mWalk) mWalk = std::make_unique<cKVXAFrameWalk<sint32>>();
  // The file pointer now stands just past the header, where the walk's reads begin. The walk
  // object is kept over Close and reset for each newly opened file.
  mWalk->Reset(mnDecodedSize, mFormat.mnChannels);
  mnPosition = 0;
  mbOpen = true;
  return true;
}

void cKVXAFileReader::Close() {
  if (mhFile) nJQWin::CloseHandle(mhFile);
  mhFile = nullptr;
  mbOpen = false;
}

uint32 cKVXAFileReader::Read(void* buffer, uint32 n) {
  if (!buffer || !mbOpen) return 0;
  // The walk pulls its file bytes through this. The signed 64-bit result has room for any DWORD
  // count as well as -1 for a failed read; at the end of the file ReadFile succeeds with 0 bytes.
  auto fill = [this](uint8* block, uint32 max) -> sint64 {
    nJQWin::DWORD got = 0;
    if (!nJQWin::ReadFile(mhFile, block, max, &got, nullptr)) return -1;
    return got;
  };
  const uint32 got = mWalk->Read(static_cast<uint8*>(buffer), n, fill, mnError);
  mnPosition += got;
  return got;
}

bool cKVXAFileReader::Rewind() {
  if (!mbOpen) return false;
  if (nJQWin::SetFilePointer(mhFile, kXAHeaderBytes, nullptr, nJQWin::FILE_BEGIN) == nJQWin::INVALID_SET_FILE_POINTER) {
    mnError = kKVSoundErrorChunk;
    return false;
  }
  // The walk has to restart together with the file pointer, or it would go on counting from the
  // old place in the sound.
  mWalk->Reset(mnDecodedSize, mFormat.mnChannels);
  mnPosition = 0;
  return true;
}

// ---- WAVE file reader --------------------------------------------------------------------------

cKVWaveFileReader::~cKVWaveFileReader() { Close(); }

bool cKVWaveFileReader::SetName(const char* name) {
  msName.AssignCString(name ? name : "");
  return true;
}

bool cKVWaveFileReader::GetName(cIJQString& out) {
  out.AssignCString(msName.ToChar());
  return true;
}

bool cKVWaveFileReader::Open() {
  if (mbOpen) return true;
  mnError = 0;
  mhFile = mmioOpenA(msName.ToChar(), nullptr, MMIO_READ | MMIO_ALLOCBUF);
  if (!mhFile) {
    mnError = kKVSoundErrorRead;
    return false;
  }
  // Every failure after the file is opened leaves through here, so mhFile is null again and a
  // later Open can retry.
  auto fail = [this](sint32 error) {
    mnError = error;
    mmioClose(mhFile, 0);
    mhFile = nullptr;
    return false;
  };
  // The first chunk must be a RIFF form of type WAVE. The form reaches the end of the file
  // whatever its size field says: streaming writers leave 0 or 0xFFFFFFFF there, an
  // unfinished recording a size past the end of the file, and some writers a size short of
  // their data.
  const LONG end = mmioSeek(mhFile, 0, SEEK_END);
  // A failed seek gives -1 and is caught by the same test as a file too short for the 12-byte form
  // header.
  uint8 head[12];
  if (end < 12 || mmioSeek(mhFile, 0, SEEK_SET) != 0 || mmioRead(mhFile, reinterpret_cast<char*>(head), 12) != 12)
    return fail(kKVSoundErrorChunk);
  if (WaveLe32(head) != FOURCC_RIFF || WaveLe32(head + 8) != mmioFOURCC('W', 'A', 'V', 'E'))
    return fail(kKVSoundErrorFormat);
  // Filled in by hand so that the size comes from the file: 1044 bytes give a cksize of 1036, and
  // offset 8 plus 1036 is the file's end again. Offset 8 is that of the form type; the chunks
  // start at 12, where the read above left the file.
  mRiff = {};
  mRiff.ckid = FOURCC_RIFF;
  mRiff.cksize = DWORD(end - 8);
  mRiff.fccType = mmioFOURCC('W', 'A', 'V', 'E');
  mRiff.dwDataOffset = 8;
  MMCKINFO fmt{};
  fmt.ckid = mmioFOURCC('f', 'm', 't', ' ');
  if (mmioDescend(mhFile, &fmt, &mRiff, MMIO_FINDCHUNK) != MMSYSERR_NOERROR) return fail(kKVSoundErrorChunk);
  // A longer format chunk is accepted, but only its first 16 bytes are read. Tag 1, tested below,
  // is plain PCM.
  if (fmt.cksize < 16) return fail(kKVSoundErrorFormat);
  uint8 b[16];
  if (mmioRead(mhFile, reinterpret_cast<char*>(b), 16) != 16) return fail(kKVSoundErrorRead);
  sKVSoundFormat format;
  format.mnFormatTag = uint16(b[0] | (b[1] << 8));
  format.mnChannels = uint16(b[2] | (b[3] << 8));
  format.mnSamplesPerSec = uint32(b[4]) | (uint32(b[5]) << 8) | (uint32(b[6]) << 16) | (uint32(b[7]) << 24);
  format.mnAvgBytesPerSec = uint32(b[8]) | (uint32(b[9]) << 8) | (uint32(b[10]) << 16) | (uint32(b[11]) << 24);
  format.mnBlockAlign = uint16(b[12] | (b[13] << 8));
  format.mnBitsPerSample = uint16(b[14] | (b[15] << 8));
  format.mnExtraSize = 0;
  if (format.mnFormatTag != 1) return fail(kKVSoundErrorFormat);
  mFormat = format;
  if (mmioAscend(mhFile, &fmt, 0) != MMSYSERR_NOERROR || !FindData()) return fail(kKVSoundErrorChunk);
  mnPosition = 0;
  mbOpen = true;
  return true;
}

// From the start of the form's chunks, the first "data" chunk, the file left at its first
// byte. The chunks before it are stepped over with their pad bytes. Its size is cut to what
// the file holds: an unfinished recording declares more, a streaming writer 0xFFFFFFFF.
bool cKVWaveFileReader::FindData() {
  // The sums are 64-bit so that a declared size near 0xFFFFFFFF moves past the end instead of
  // wrapping round. A 16-byte chunk at 12 leads to 36; a 5-byte one advances by 14, pad included.
  const uint64 end = uint64(mRiff.dwDataOffset) + mRiff.cksize;
  for (uint64 at = uint64(mRiff.dwDataOffset) + 4; at + 8 <= end;) {
    uint8 head[8];
    if (mmioSeek(mhFile, LONG(at), SEEK_SET) < 0 || mmioRead(mhFile, reinterpret_cast<char*>(head), 8) != 8)
      return false;
    const uint32 size = WaveLe32(head + 4);
    if (WaveLe32(head) == mmioFOURCC('d', 'a', 't', 'a')) {
      mData = {};
      mData.ckid = mmioFOURCC('d', 'a', 't', 'a');
      // With the data header at 36 in a 1044-byte file, a declared 0xFFFFFFFF becomes 1044 - 44 =
      // 1000.
      mData.cksize = DWORD(std::min<uint64>(size, end - (at + 8)));
      mData.dwDataOffset = DWORD(at + 8);
      mnRemaining = mData.cksize;
      return true;
    }
    at += 8 + uint64(size) + (size & 1);
  }
  return false;
}

void cKVWaveFileReader::Close() {
  // A lock still held is ended first, while the file is open.
  if (mnLockCount) EndLock();
  if (mhFile) mmioClose(mhFile, 0);
  mhFile = nullptr;
  mbOpen = false;
}

// Copies straight out of the mmio buffer. The count is cut to what is left of the data chunk, so
// chunks after it are never returned as sound; the result may be short.
uint32 cKVWaveFileReader::Read(void* buffer, uint32 n) {
  if (!buffer || !mbOpen) return 0;
  n = std::min(n, mnRemaining);
  MMIOINFO info{};
  if (n == 0 || mmioGetInfo(mhFile, &info, 0) != MMSYSERR_NOERROR) return 0;
  auto* out = static_cast<char*>(buffer);
  uint32 done = 0;
  while (done < n) {
    // Refills the buffer once it is used up. At the end of the file the advance can succeed with
    // nothing in the buffer, which the zero test below turns into a stop.
    if (info.pchNext == info.pchEndRead && mmioAdvance(mhFile, &info, MMIO_READ) != MMSYSERR_NOERROR) break;
    const uint32 take = std::min<uint32>(n - done, uint32(info.pchEndRead - info.pchNext));
    if (take == 0) break;
    std::memcpy(out + done, info.pchNext, take);
    info.pchNext += take;
    done += take;
  }
  // Hands the moved pchNext back; without this the next read would start from the old place and
  // repeat bytes.
  mmioSetInfo(mhFile, &info, 0);
  mnRemaining -= done;
  mnPosition += done;
  return done;
}

bool cKVWaveFileReader::Rewind() {
  if (!mbOpen) return false;
  // Searching again both seeks to the first data byte and restores mnRemaining.
  if (!FindData()) {
    mnError = kKVSoundErrorChunk;
    return false;
  }
  mnPosition = 0;
  return true;
}

// Opens the file if needed and leaves it open, with the data read to its end. The caller frees the
// result with delete[]. It is all or nothing: a short read gives null and a size of 0.
uint8* cKVWaveFileReader::ReadAll(uint32* size) {
  if (size) *size = 0;
  if (!mbOpen && !Open()) return nullptr;
  if (!Rewind()) return nullptr;
  // The data chunk is cut to the file, so this never asks for more than the file holds.
  const uint32 length = mData.cksize;
  // At least one byte is allocated, so an empty data chunk still gives a non-null buffer, distinct
  // from failure.
  auto* buffer = new (std::nothrow) uint8[length ? length : 1];
  if (!buffer) return nullptr;
  uint32 done = 0;
  while (done < length) {
    const uint32 got = Read(buffer + done, length - done);
    if (got == 0) break;
    done += got;
  }
  if (done != length) {
    delete[] buffer;
    return nullptr;
  }
  if (size) *size = length;
  return buffer;
}

bool cKVWaveFileReader::ReadWhole(std::vector<uint8>& out) {
  out.clear();
  uint32 size = 0;
  uint8* all = ReadAll(&size);
  if (!all) return false;
  out.assign(all, all + size);
  delete[] all;
  // ReadAll used up the data, so this lets the next Read start from the first byte again.
  Rewind();
  return true;
}
