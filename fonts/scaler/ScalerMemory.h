#pragma once
// The font scaler's memory context, error discipline and big-endian streams.
//
// Every allocation made for one opened font lives in one cScalerMemory: a
// table of up to 501 live blocks, each with a stamped header and a two-byte
// trailer, plus seven reusable scratch blocks for per-glyph work. An error
// anywhere inside the scaler is raised through the context (ScalerRaise throws
// cScalerRaised) and lands in the entry point that is running; that entry point
// reports the code through its out-parameter and disposes of the whole context
// with every block in it. The caller must then forget the context and every
// scaler object made from it.
#include <new>

#include "framework/core/JQTypes.h"

enum : sint32 {
  kScalerErrNoMemoryContext = 10000,
  kScalerErrNoTransform = 10001,
  kScalerErrBadResolution = 10002,
  kScalerErrBadGrey = 10003,
  kScalerErrNoGlyph = 10005,
  kScalerErrBadInstance = 10007,
  kScalerErrHeap = 10008,
  kScalerErrBadBlock = 10009,
  kScalerErrNullContext = 10011,
  kScalerErrTableFull = 10012,
  kScalerErrBadResize = 10013,
  kScalerErrHeapResize = 10014,
  kScalerErrBadSlot = 10015,
  kScalerErrNoSlot = 10017,
  kScalerErrUnusable = 10019,
  kScalerErrNoCmap = 10021,
  kScalerErrCffVersion = 10022,
  kScalerErrReadFailed = 10024,
  kScalerErrBadData = 10025,
};

constexpr uint32 kScalerMemoryStamp1 = 0xAB1500FF;
constexpr uint32 kScalerMemoryStamp2 = 0xA5A55A5A;
constexpr uint32 kScalerStateUsable = 0xAA005501;
constexpr uint32 kScalerStateFailed = 0x5500AAFF;
constexpr uint32 kScalerBlockStamp = 0xAA53C5AA;
constexpr uint32 kScalerBlockCapacity = 501;
constexpr int kScalerScratchSlots = 7;

// What ScalerRaise throws; caught by the running entry point.
struct cScalerRaised {
  sint32 code;
};

struct cScalerScratchSlot {
  void* block;
  uint32 size;
  uint8 available;
};

struct cScalerMemory {
  uint32 stamp1;
  uint32 liveCount;
  uint32 capacity;
  void* table[kScalerBlockCapacity];
  void* jumpTarget;  // unused: errors unwind as cScalerRaised exceptions
  cScalerScratchSlot scratch[kScalerScratchSlots];
  uint32 nextSlotHint;
  uint32 state;
  uint32 stamp2;
};

cScalerMemory* ScalerNewMemory(sint32* error);
void ScalerDeleteMemory(cScalerMemory* memory);
void ScalerDisposeMemoryOnError(cScalerMemory* memory);
[[noreturn]] void ScalerRaise(cScalerMemory* memory, sint32 code);

void* ScalerAlloc(cScalerMemory* memory, uint32 size);
void* ScalerRealloc(cScalerMemory* memory, void* pointer, uint32 size);
void ScalerFree(cScalerMemory* memory, void* pointer);
void* ScalerScratchAlloc(cScalerMemory* memory, uint32 size, int slot);
void ScalerFreeScratch(cScalerMemory* memory);
// Gives a block back: to its scratch slot when it is one, else to the heap.
void ScalerReleaseBlock(cScalerMemory* memory, void* pointer);
// The payload size recorded in a block's header.
uint32 ScalerBlockSize(const void* pointer);

// Runs body under the entry-point discipline: a raised error is stored in
// *error and disposes of the context, and the fallback value is answered. With
// no out-parameter the error travels on to the caller's entry point.
template <class Result, class Body>
Result ScalerEntry(cScalerMemory* memory, sint32* error, Result fallback, Body&& body) {
  if (!error) return body();
  *error = 0;
  try {
    return body();
  } catch (const cScalerRaised& raised) {
    *error = raised.code;
    if (memory) ScalerDisposeMemoryOnError(memory);
    return fallback;
  }
}

template <class Body>
void ScalerEntryVoid(cScalerMemory* memory, sint32* error, Body&& body) {
  ScalerEntry<int>(memory, error, 0, [&] {
    body();
    return 0;
  });
}

// ---- streams ----

// Read callback: (user object, destination, absolute position, count) -> negative on failure.
using ScalerReadCallback = sint32 (*)(void* user, void* destination, uint32 position, uint32 count);

enum : uint8 {
  kScalerStreamLoaded = 1,
  kScalerStreamWindow = 2,
  kScalerStreamMemory = 3,
  kScalerStreamCallback = 4,
};

struct cScalerStream {
  const uint8* data;
  ScalerReadCallback callback;
  void* user;
  uint8 scratchByte;
  uint8 cache[512];
  uint32 pendingFill;
  uint32 cachedCount;
  uint32 cacheStart;
  uint32 position;
  uint32 end;
  uint32 base;
  uint8 kind;
  bool hasCache;
  cScalerMemory* memory;
};

cScalerStream* ScalerNewMemoryStream(cScalerMemory* memory, const void* buffer, uint32 length, sint32* error);
cScalerStream* ScalerNewCallbackStream(cScalerMemory* memory, void* user, ScalerReadCallback callback, uint32 length,
                                       sint32* error);
// A window of length bytes at offset inside parent (which it must lie in).
cScalerStream* ScalerNewSubStream(cScalerStream* parent, uint32 offset, uint32 length, bool useScratch,
                                  sint32* error);
void ScalerDeleteStream(cScalerStream* stream, sint32* error);

// Every reader checks the end of its stream and raises 10025 there. Streams
// over memory read inline; the rest (cache, callback, the end) goes through
// the slow path.
uint8 ScalerStreamReadU8Slow(cScalerStream* s);
uint16 ScalerStreamReadU16Slow(cScalerStream* s);
inline uint8 ScalerStreamReadU8(cScalerStream* s) {
  if (s->data && s->position < s->end) return s->data[s->position++];
  return ScalerStreamReadU8Slow(s);
}
inline uint16 ScalerStreamReadU16(cScalerStream* s) {
  if (s->data && s->position < s->end && s->end - s->position >= 2) {
    const uint8* p = s->data + s->position;
    s->position += 2;
    return uint16((p[0] << 8) | p[1]);
  }
  return ScalerStreamReadU16Slow(s);
}
uint32 ScalerStreamReadU32(cScalerStream* s);
inline sint8 ScalerStreamReadS8(cScalerStream* s) { return sint8(ScalerStreamReadU8(s)); }
inline sint16 ScalerStreamReadS16(cScalerStream* s) { return sint16(ScalerStreamReadU16(s)); }
inline sint32 ScalerStreamReadS32(cScalerStream* s) { return sint32(ScalerStreamReadU32(s)); }
// At most 5 bytes, little-end first groups of 7 bits.
uint32 ScalerStreamReadVarint(cScalerStream* s);
// Reads count bytes; bytes beyond the end are zero in the destination.
void ScalerStreamReadBytes(cScalerStream* s, void* destination, sint32 count);
void ScalerStreamRewind(cScalerStream* s);
void ScalerStreamSeek(cScalerStream* s, uint32 offset);
void ScalerStreamSkip(cScalerStream* s, uint32 count);
uint32 ScalerStreamTell(const cScalerStream* s);
uint32 ScalerStreamLength(const cScalerStream* s);
// Pointer to the stream's first byte in memory (a callback stream is loaded whole).
const uint8* ScalerStreamLoad(cScalerStream* s);

// ---- text number readers (Type 1 font text) ----

// Skips to a digit or '-', reads a signed decimal integer (16-bit result).
sint16 ScalerReadInteger(const char*& text, const char* end);
// Skips to a digit, '-' or '.', reads a decimal number with optional fraction and
// exponent; the exponent plus adjust scales only the fraction. 16.16 result.
sint32 ScalerReadNumber(const char*& text, const char* end, sint32 adjust);
