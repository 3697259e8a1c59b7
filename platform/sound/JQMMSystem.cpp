/*
 * Keeps a list of requested timer periods, and gives read-only file access with an optional I/O
 * buffer and RIFF chunk navigation on top. Each open file is one heap object, entered in a locked
 * set that the handle-taking calls consult before they touch it. Reads, seeks and chunk walks all
 * go through Position, SetPosition and ReadBytes, which hide whether the file is buffered. The
 * locks guard the period list and the set, not a file's own state, so one handle must not be used
 * by two threads at once.
 */
#include "platform/sound/JQMMSystem.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>
#include <mutex>
#include <new>
#include <unordered_set>
#include <vector>

#include "platform/win/JQWinFile.h"

namespace nJQDSound {

// ---- Timer period -----------------------------------------------------------------------

namespace {
std::mutex gPeriodLock;
std::vector<UINT> gPeriods;  // periods asked for and not yet given back
}  // namespace

MMRESULT timeBeginPeriod(UINT period) {
  if (period < 1 || period > 1000000) return TIMERR_NOCANDO;
  std::lock_guard lk(gPeriodLock);
  gPeriods.push_back(period);
  return TIMERR_NOERROR;
}

MMRESULT timeEndPeriod(UINT period) {
  std::lock_guard lk(gPeriodLock);
  // Removes one entry per call, so equal periods nest: after two begins of 5, two ends of 5
  // succeed and a third gets TIMERR_NOCANDO.
  for (auto it = gPeriods.begin(); it != gPeriods.end(); ++it) {
    if (*it == period) {
      gPeriods.erase(it);
      return TIMERR_NOERROR;
    }
  }
  return TIMERR_NOCANDO;
}

// ---- Multimedia files -------------------------------------------------------------------

struct sJQMmioFile {
  nJQWin::HANDLE file = nullptr;
  int64_t size = 0;
  // Sized once at open and not resized after, because the pointers in info point into it.
  std::vector<char> buffer;  // empty: unbuffered
  MMIOINFO info{};           // the buffer's state (buffered files)
  int64_t position = 0;      // unbuffered files
};

namespace {
constexpr int64_t kMaxPosition = std::numeric_limits<LONG>::max();

std::mutex gFilesLock;
std::unordered_set<const sJQMmioFile*>& Files() {
  // Allocated once and never deleted, so a call made during static destruction still finds the
  // set.
  static auto* files = new std::unordered_set<const sJQMmioFile*>;
  return *files;
}
bool Known(const sJQMmioFile* f) {
  std::lock_guard lk(gFilesLock);
  // Looks up the pointer value without reading through it, so a closed handle can be refused.
  return f && Files().count(f);
}

bool Buffered(const sJQMmioFile& f) { return !f.buffer.empty(); }

int64_t Position(const sJQMmioFile& f) {
  if (!Buffered(f)) return f.position;
  // A buffer starting at file offset 8192 with pchNext 100 bytes in gives 8292.
  return f.info.lBufOffset + (f.info.pchNext - f.info.pchBuffer);
}

void SetPosition(sJQMmioFile& f, int64_t at) {
  if (!Buffered(f)) {
    f.position = at;
    return;
  }
  MMIOINFO& i = f.info;
  // Both ends count as inside: at pchEndRead nothing is left to read, and the next read refills
  // from exactly that offset.
  if (at >= i.lBufOffset && at <= i.lBufOffset + (i.pchEndRead - i.pchBuffer)) {
    i.pchNext = i.pchBuffer + (at - i.lBufOffset);
    return;
  }
  // Outside the buffered bytes: the buffer empties and starts at the new position.
  i.lBufOffset = static_cast<LONG>(at);
  i.lDiskOffset = static_cast<LONG>(at);
  // Equal pointers mean an empty buffer. Nothing is read here; the next ReadBytes sees them equal
  // and calls Fill.
  i.pchNext = i.pchEndRead = i.pchBuffer;
}

// Refills the buffer from `at`: the bytes read (0 at the end of the file), -1 on error.
int64_t Fill(sJQMmioFile& f, int64_t at) {
  // The offsets and pointers change only after the read has succeeded, so an error leaves the
  // position where it was. A start at or past the end counts as a successful read of 0 bytes.
  MMIOINFO& i = f.info;
  nJQWin::DWORD done = 0;
  if (at >= f.size) {
    done = 0;
  } else if (!nJQWin::ReadFileAt(f.file, f.buffer.data(), static_cast<nJQWin::DWORD>(f.buffer.size()),
                                 static_cast<uint64_t>(at), &done)) {
    return -1;
  }
  i.lBufOffset = static_cast<LONG>(at);
  i.lDiskOffset = static_cast<LONG>(at + done);
  i.pchNext = i.pchBuffer;
  i.pchEndRead = i.pchBuffer + done;
  return done;
}

// Reads up to n bytes at the current position; -1 on error.
int64_t ReadBytes(sJQMmioFile& f, char* out, int64_t n) {
  if (!Buffered(f)) {
    if (f.position >= f.size || n == 0) return 0;
    nJQWin::DWORD done = 0;
    if (!nJQWin::ReadFileAt(f.file, out, static_cast<nJQWin::DWORD>(n), static_cast<uint64_t>(f.position), &done))
      return -1;
    f.position += done;
    return done;
  }
  int64_t got = 0;
  MMIOINFO& i = f.info;
  // With an 8192-byte buffer, reading 10000 bytes from the start of a long enough file copies
  // 8192, refills, then copies 1808.
  while (got < n) {
    if (i.pchNext == i.pchEndRead) {
      const int64_t filled = Fill(f, Position(f));
      // Bytes already copied are reported in place of the error; -1 is returned only when nothing
      // was copied.
      if (filled < 0) return got ? got : -1;
      if (filled == 0) break;
    }
    const int64_t take = std::min<int64_t>(n - got, i.pchEndRead - i.pchNext);
    std::memcpy(out + got, i.pchNext, static_cast<size_t>(take));
    i.pchNext += take;
    got += take;
  }
  return got;
}

uint32_t Le32(const unsigned char* p) {
  // Assembled byte by byte, so host byte order and alignment do not matter and the result compares
  // directly with mmioFOURCC values.
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}

bool ReadAt(sJQMmioFile& f, int64_t at, unsigned char* out, int64_t n) {
  SetPosition(f, at);
  return ReadBytes(f, reinterpret_cast<char*>(out), n) == n;
}

bool InBuffer(const sJQMmioFile& f, const char* p) {
  // The end is included because a caller that has consumed everything hands back pchNext equal to
  // pchEndRead.
  return p >= f.info.pchBuffer && p <= f.info.pchEndRead;
}
}  // namespace

HMMIO mmioOpenA(const char* name, MMIOINFO* info, DWORD flags) {
  auto fail = [info](UINT why) -> HMMIO {
    if (info) info->wErrorRet = why;
    return nullptr;
  };
  constexpr DWORD kShare = MMIO_EXCLUSIVE | MMIO_DENYWRITE | MMIO_DENYREAD | MMIO_DENYNONE;
  if (flags & ~(kShare | MMIO_ALLOCBUF)) return fail(MMSYSERR_INVALFLAG);
  // Caller-supplied buffers and I/O procedures are refused, so the I/O buffer is owned by the file
  // object.
  if (!name || (info && (info->pchBuffer || info->pIOProc || info->fccIOProc || info->cchBuffer < 0)))
    return fail(MMSYSERR_INVALPARAM);
  nJQWin::HANDLE h = nJQWin::CreateFileA(name, nJQWin::GENERIC_READ, nJQWin::FILE_SHARE_READ, nullptr,
                                         nJQWin::OPEN_EXISTING, 0, nullptr);
  if (h == nJQWin::INVALID_HANDLE_VALUE) {
    const DWORD err = nJQWin::GetLastError();
    return fail(err == nJQWin::ERROR_FILE_NOT_FOUND || err == nJQWin::ERROR_PATH_NOT_FOUND ? MMIOERR_FILENOTFOUND
                                                                                           : MMIOERR_CANNOTOPEN);
  }
  nJQWin::LARGE_INTEGER size{};
  if (!nJQWin::GetFileSizeEx(h, &size)) {
    nJQWin::CloseHandle(h);
    return fail(MMIOERR_CANNOTOPEN);
  }
  auto* f = new (std::nothrow) sJQMmioFile;
  if (!f) {
    nJQWin::CloseHandle(h);
    return fail(MMIOERR_OUTOFMEMORY);
  }
  f->file = h;
  // Offsets are 32-bit signed: the rest of a larger file is out of reach.
  f->size = std::min<int64_t>(size.QuadPart, kMaxPosition);
  if (flags & MMIO_ALLOCBUF) {
    const LONG want = info && info->cchBuffer > 0 ? info->cchBuffer : static_cast<LONG>(MMIO_DEFAULTBUFFER);
    // The vector throws even though the object came from a nothrow new; the file is not in the set
    // yet, so both handle and object are released here.
    try {
      f->buffer.assign(static_cast<size_t>(want), 0);
    } catch (const std::bad_alloc&) {
      nJQWin::CloseHandle(h);
      delete f;
      return fail(MMIOERR_OUTOFMEMORY);
    }
    MMIOINFO& i = f->info;
    i.cchBuffer = want;
    i.pchBuffer = f->buffer.data();
    i.pchNext = i.pchEndRead = i.pchBuffer;
    i.pchEndWrite = i.pchBuffer + want;
  }
  f->info.dwFlags = flags;
  f->info.hmmio = f;
  {
    // Entered last, when the object is complete, so a failed open leaves no entry behind.
    std::lock_guard lk(gFilesLock);
    Files().insert(f);
  }
  if (info) info->wErrorRet = MMSYSERR_NOERROR;
  return f;
}

MMRESULT mmioClose(HMMIO file, UINT /*flags*/) {
  {
    std::lock_guard lk(gFilesLock);
    // The erase under the lock decides who closes: of two closes of one handle, only the one that
    // removed the entry goes on to delete it.
    if (!file || !Files().erase(file)) return MMSYSERR_INVALHANDLE;
  }
  nJQWin::CloseHandle(file->file);
  delete file;
  return MMSYSERR_NOERROR;
}

LONG mmioRead(HMMIO file, char* buffer, LONG count) {
  if (!Known(file) || count < 0 || (!buffer && count > 0)) return -1;
  return static_cast<LONG>(ReadBytes(*file, buffer, count));
}

LONG mmioSeek(HMMIO file, LONG offset, int origin) {
  if (!Known(file)) return -1;
  int64_t base;
  switch (origin) {
    case SEEK_SET: base = 0; break;
    case SEEK_CUR: base = Position(*file); break;
    case SEEK_END: base = file->size; break;
    default: return -1;
  }
  // Added in 64 bits, so a large base plus a large offset is caught by the range check and does
  // not wrap.
  const int64_t at = base + offset;
  if (at < 0 || at > kMaxPosition) return -1;
  SetPosition(*file, at);
  return static_cast<LONG>(at);
}

MMRESULT mmioDescend(HMMIO file, MMCKINFO* chunk, const MMCKINFO* parent, UINT flags) {
  if (!Known(file)) return MMSYSERR_INVALHANDLE;
  if (!chunk) return MMSYSERR_INVALPARAM;
  const UINT find = flags & (MMIO_FINDCHUNK | MMIO_FINDRIFF | MMIO_FINDLIST);
  // find & (find - 1) clears the lowest set bit, so anything left means two searches at once: 0x30
  // & 0x2F is 0x20, refused.
  if ((flags & ~find) || (find && (find & (find - 1)))) return MMSYSERR_INVALFLAG;
  sJQMmioFile& f = *file;
  const int64_t start = Position(f);
  int64_t limit = f.size;
  // A parent with data offset 8 and size 36 ends at 44, or at the end of the file if that comes
  // first.
  if (parent) limit = std::min<int64_t>(limit, int64_t{parent->dwDataOffset} + parent->cksize);
  int64_t at = start;
  while (at + 8 <= limit) {
    unsigned char head[8];
    if (!ReadAt(f, at, head, 8)) break;
    const FOURCC id = Le32(head);
    const DWORD size = Le32(head + 4);
    const int64_t data = at + 8;
    const int64_t end = data + size;
    const bool list = id == FOURCC_RIFF || id == FOURCC_LIST;
    // A chunk may end exactly at the limit; a RIFF or LIST also needs 4 bytes for its type.
    const bool fits = end <= limit && (!list || size >= 4);
    FOURCC type = 0;
    if (fits && list) {
      unsigned char t[4];
      if (!ReadAt(f, data, t, 4)) break;
      type = Le32(t);
    }
    // Without a find flag the first chunk that fits is taken, whatever its id.
    bool match = true;
    if (find == MMIO_FINDCHUNK) match = id == chunk->ckid;
    if (find == MMIO_FINDRIFF) match = id == FOURCC_RIFF && type == chunk->fccType;
    if (find == MMIO_FINDLIST) match = id == FOURCC_LIST && type == chunk->fccType;
    // A chunk that runs past its parent or the file is neither entered nor stepped over.
    if (!fits) break;
    if (match) {
      chunk->ckid = id;
      chunk->cksize = size;
      chunk->fccType = type;
      chunk->dwDataOffset = static_cast<DWORD>(data);
      chunk->dwFlags = 0;
      // For RIFF and LIST the position goes past the type, so the next descend starts at the first
      // child.
      SetPosition(f, data + (list ? 4 : 0));
      return MMSYSERR_NOERROR;
    }
    // Size 5 with data at 20 ends at 25; the pad byte puts the next header at 26.
    at = end + (size & 1);
  }
  SetPosition(f, start);
  return MMIOERR_CHUNKNOTFOUND;
}

MMRESULT mmioAscend(HMMIO file, MMCKINFO* chunk, UINT flags) {
  if (!Known(file)) return MMSYSERR_INVALHANDLE;
  if (!chunk) return MMSYSERR_INVALPARAM;
  if (flags) return MMSYSERR_INVALFLAG;
  // Worked out from the chunk's fields alone, so they must still be as mmioDescend set them; the
  // current position plays no part.
  const int64_t end = int64_t{chunk->dwDataOffset} + chunk->cksize + (chunk->cksize & 1);
  if (end > kMaxPosition) return MMIOERR_CANNOTSEEK;
  SetPosition(*file, end);
  return MMSYSERR_NOERROR;
}

MMRESULT mmioGetInfo(HMMIO file, MMIOINFO* info, UINT flags) {
  if (!Known(file)) return MMSYSERR_INVALHANDLE;
  if (!info) return MMSYSERR_INVALPARAM;
  if (flags) return MMSYSERR_INVALFLAG;
  *info = file->info;
  // Unbuffered files keep their position outside info, so the copy's offsets are filled in here.
  if (!Buffered(*file)) info->lDiskOffset = info->lBufOffset = static_cast<LONG>(file->position);
  return MMSYSERR_NOERROR;
}

MMRESULT mmioAdvance(HMMIO file, MMIOINFO* info, UINT flags) {
  if (!Known(file)) return MMSYSERR_INVALHANDLE;
  if (flags != MMIO_READ) return MMSYSERR_INVALFLAG;
  sJQMmioFile& f = *file;
  if (!Buffered(f)) return MMIOERR_UNBUFFERED;
  if (info) {
    if (!InBuffer(f, info->pchNext)) return MMSYSERR_INVALPARAM;
    // Taken before the refill, which starts at this point: bytes the caller left unread are read
    // again, not skipped.
    f.info.pchNext = info->pchNext;
  }
  const int64_t filled = Fill(f, Position(f));
  // Copied back on failure too, so the caller's pointers match the file's state.
  if (info) *info = f.info;
  if (filled < 0) return MMIOERR_CANNOTREAD;
  // At the end of the file nothing more comes: said plainly, so a reader cannot spin.
  return filled == 0 ? MMIOERR_CANNOTREAD : MMSYSERR_NOERROR;
}

MMRESULT mmioSetInfo(HMMIO file, const MMIOINFO* info, UINT flags) {
  if (!Known(file)) return MMSYSERR_INVALHANDLE;
  if (!info) return MMSYSERR_INVALPARAM;
  if (flags) return MMSYSERR_INVALFLAG;
  if (!Buffered(*file)) return MMSYSERR_NOERROR;
  if (!InBuffer(*file, info->pchNext)) return MMSYSERR_INVALPARAM;
  // Only pchNext is taken over; changes to the other fields are ignored.
  file->info.pchNext = info->pchNext;
  return MMSYSERR_NOERROR;
}

}  // namespace nJQDSound
