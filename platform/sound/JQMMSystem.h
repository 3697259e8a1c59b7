// The Windows multimedia timer period calls and the multimedia file functions over RIFF
// files (read only), on the platform layer's files and its case-insensitive resolver.
//
// Chunk navigation refuses what a RIFF file cannot hold: a chunk whose size runs past its
// parent chunk or the end of the file is not found, so nothing is read beyond it; odd chunk
// sizes are followed by their pad byte.
#pragma once

#include <cstdint>

#include "platform/win/JQWinTime.h"
#include "platform/win/JQWinTypes.h"

namespace nJQDSound {

using nJQWin::DWORD;
using nJQWin::LONG;
using nJQWin::UINT;
using nJQWin::WORD;
using MMRESULT = UINT;
using FOURCC = DWORD;
using nJQWin::timeGetTime;

inline constexpr MMRESULT MMSYSERR_NOERROR = 0;
inline constexpr MMRESULT MMSYSERR_INVALHANDLE = 5;
inline constexpr MMRESULT MMSYSERR_INVALFLAG = 10;
inline constexpr MMRESULT MMSYSERR_INVALPARAM = 11;
inline constexpr MMRESULT TIMERR_NOERROR = 0;
inline constexpr MMRESULT TIMERR_NOCANDO = 97;

// Asks for (and gives back) a timer resolution of `period` ms (1..1000000; 0 and above:
// TIMERR_NOCANDO). Sleeps here are already precise to about a millisecond, so the calls
// only keep count; a timeEndPeriod without its timeBeginPeriod is TIMERR_NOCANDO.
MMRESULT timeBeginPeriod(UINT period);
MMRESULT timeEndPeriod(UINT period);

// ---- Multimedia files -------------------------------------------------------------------
constexpr FOURCC mmioFOURCC(char a, char b, char c, char d) {
  return static_cast<FOURCC>(static_cast<uint8_t>(a)) | (static_cast<FOURCC>(static_cast<uint8_t>(b)) << 8) |
         (static_cast<FOURCC>(static_cast<uint8_t>(c)) << 16) | (static_cast<FOURCC>(static_cast<uint8_t>(d)) << 24);
}
inline constexpr FOURCC FOURCC_RIFF = mmioFOURCC('R', 'I', 'F', 'F');
inline constexpr FOURCC FOURCC_LIST = mmioFOURCC('L', 'I', 'S', 'T');

struct sJQMmioFile;
using HMMIO = sJQMmioFile*;

// Open flags: reading only; MMIO_ALLOCBUF gives the file an I/O buffer (of cchBuffer bytes
// when an MMIOINFO asks for a size, else 8,192). Share flags are accepted.
inline constexpr DWORD MMIO_READ = 0x0;
inline constexpr DWORD MMIO_WRITE = 0x1;
inline constexpr DWORD MMIO_READWRITE = 0x2;
inline constexpr DWORD MMIO_COMPAT = 0x0;
inline constexpr DWORD MMIO_EXCLUSIVE = 0x10;
inline constexpr DWORD MMIO_DENYWRITE = 0x20;
inline constexpr DWORD MMIO_DENYREAD = 0x30;
inline constexpr DWORD MMIO_DENYNONE = 0x40;
inline constexpr DWORD MMIO_CREATE = 0x1000;
inline constexpr DWORD MMIO_ALLOCBUF = 0x10000;
inline constexpr DWORD MMIO_DEFAULTBUFFER = 8192;
// Descend flags.
inline constexpr UINT MMIO_FINDCHUNK = 0x10;
inline constexpr UINT MMIO_FINDRIFF = 0x20;
inline constexpr UINT MMIO_FINDLIST = 0x40;

inline constexpr MMRESULT MMIOERR_FILENOTFOUND = 257;
inline constexpr MMRESULT MMIOERR_OUTOFMEMORY = 258;
inline constexpr MMRESULT MMIOERR_CANNOTOPEN = 259;
inline constexpr MMRESULT MMIOERR_CANNOTREAD = 261;
inline constexpr MMRESULT MMIOERR_CANNOTSEEK = 263;
inline constexpr MMRESULT MMIOERR_CHUNKNOTFOUND = 265;
inline constexpr MMRESULT MMIOERR_UNBUFFERED = 266;

struct MMIOINFO {
  DWORD dwFlags;
  FOURCC fccIOProc;
  void* pIOProc;
  UINT wErrorRet;  // why mmioOpenA failed
  void* htask;
  LONG cchBuffer;      // size of the I/O buffer (0: unbuffered)
  char* pchBuffer;     // the I/O buffer
  char* pchNext;       // next byte to read
  char* pchEndRead;    // end of the valid bytes in the buffer
  char* pchEndWrite;   // end of the buffer
  LONG lBufOffset;     // file offset of the buffer's first byte
  LONG lDiskOffset;    // file offset of the next byte the file gives
  DWORD adwInfo[3];
  DWORD dwReserved1;
  DWORD dwReserved2;
  HMMIO hmmio;
};

struct MMCKINFO {
  FOURCC ckid;
  DWORD cksize;
  FOURCC fccType;       // form or list type of "RIFF" and "LIST" chunks
  DWORD dwDataOffset;   // file offset of the chunk's data (of the type for RIFF and LIST)
  DWORD dwFlags;
};

// Opens a file for reading (MMIO_READ, optionally MMIO_ALLOCBUF). Null on failure, with
// the reason in info->wErrorRet when info is given (MMIOERR_FILENOTFOUND, _CANNOTOPEN;
// MMSYSERR_INVALFLAG for writing, creating and the other operations this layer lacks).
HMMIO mmioOpenA(const char* name, MMIOINFO* info, DWORD flags);
MMRESULT mmioClose(HMMIO file, UINT flags);
// Reads up to `count` bytes at the current position: bytes read, 0 at the end, -1 on error.
LONG mmioRead(HMMIO file, char* buffer, LONG count);
// Seeks (origin SEEK_SET, SEEK_CUR or SEEK_END of <cstdio>): the new position, or -1 (a
// position before the start, an unknown origin). Positions past the end read nothing.
LONG mmioSeek(HMMIO file, LONG offset, int origin);
// Reads the chunk header at the current position (and the type of "RIFF" / "LIST"), or
// with MMIO_FINDCHUNK / _FINDRIFF / _FINDLIST searches onward within `parent` (or the file)
// for the chunk id / form type given in `chunk`. Leaves the position at the chunk's data
// (after the type for "RIFF" / "LIST"). MMIOERR_CHUNKNOTFOUND (position unchanged) when
// there is none or its size runs past the parent or the file.
MMRESULT mmioDescend(HMMIO file, MMCKINFO* chunk, const MMCKINFO* parent, UINT flags);
// Moves past the end of the chunk (and its pad byte when the size is odd).
MMRESULT mmioAscend(HMMIO file, MMCKINFO* chunk, UINT flags);
// Direct access to the I/O buffer: GetInfo hands out its state; the caller reads from
// pchNext up to pchEndRead, moving pchNext; Advance (with the caller's pchNext) refills it
// from that point (MMIOERR_CANNOTREAD at the end of the file, where nothing more comes);
// SetInfo takes the caller's pchNext back. A pchNext outside the buffer: MMSYSERR_INVALPARAM.
MMRESULT mmioGetInfo(HMMIO file, MMIOINFO* info, UINT flags);
MMRESULT mmioAdvance(HMMIO file, MMIOINFO* info, UINT flags);
MMRESULT mmioSetInfo(HMMIO file, const MMIOINFO* info, UINT flags);

}  // namespace nJQDSound
