/*
 * Hands out heap blocks that are filed in a table inside a memory context, and builds byte streams
 * and text number readers on top of them. A block carries a header and a two-byte trailer, which
 * resizing and freeing check before they touch the heap. Scratch slots keep a block for reuse, so
 * releasing one only marks it available. Streams read big-endian values from memory directly or
 * through a callback, and windows over a callback add a small cache. Failures throw through
 * ScalerRaise, which first marks the context failed; the table lets the error path free whatever
 * is still filed.
 */
#include "fonts/scaler/ScalerMemory.h"

#include <cstdlib>
#include <algorithm>
#include <cstring>

namespace {

constexpr uint32 kHeaderSize = 16;
constexpr uint32 kTrailerSize = 2;
constexpr uint8 kTrailer0 = 0x5A;
constexpr uint8 kTrailer1 = 0xF0;

// Sits directly in front of the payload and must stay kHeaderSize bytes, because HeaderOf and
// PayloadOf step by that constant. The slot is the block's index in the context's table, so
// freeing needs no search.
struct cBlockHeader {
  uint32 stamp;
  uint32 size;
  uint32 slot;
  uint32 spare;
};

cBlockHeader* HeaderOf(void* payload) {
  return reinterpret_cast<cBlockHeader*>(static_cast<uint8*>(payload) - kHeaderSize);
}

uint8* PayloadOf(cBlockHeader* header) { return reinterpret_cast<uint8*>(header) + kHeaderSize; }

// Needs header->size to be set already, since the size locates the trailer. It writes single bytes
// because an odd payload size leaves the trailer unaligned.
void WriteTrailer(cBlockHeader* header) {
  uint8* t = PayloadOf(header) + header->size;
  t[0] = kTrailer0;
  t[1] = kTrailer1;
}

// The stamp is tested first so that a size from a foreign header is not used to find the trailer.
bool BlockIntact(cBlockHeader* header) {
  if (header->stamp != kScalerBlockStamp) return false;
  const uint8* t = PayloadOf(header) + header->size;
  return t[0] == kTrailer0 && t[1] == kTrailer1;
}

// The sum is taken in 64 bits so that a huge request raises instead of wrapping to a tiny block.
// With 18 bytes of overhead, the largest accepted size is 0xFFFFFFED.
size_t HeapSize(cScalerMemory* memory, uint32 size) {
  const uint64 total = uint64(size) + kHeaderSize + kTrailerSize;
  if (total > 0xFFFFFFFFull) ScalerRaise(memory, kScalerErrHeap);
  return size_t(total);
}

cBlockHeader* CheckedHeader(cScalerMemory* memory, void* pointer) {
  cBlockHeader* header = HeaderOf(pointer);
  if (!BlockIntact(header)) ScalerRaise(memory, kScalerErrBadBlock);
  return header;
}

}  // namespace

// calloc leaves the table empty and the live count and slot hint at zero, so only the non-zero
// fields are set here. The error pointer may be null.
cScalerMemory* ScalerNewMemory(sint32* error) {
  if (error) *error = 0;
  auto* memory = static_cast<cScalerMemory*>(std::calloc(1, sizeof(cScalerMemory)));
  if (!memory) {
    if (error) *error = kScalerErrHeap;
    return nullptr;
  }
  memory->stamp1 = kScalerMemoryStamp1;
  memory->capacity = kScalerBlockCapacity;
  for (auto& slot : memory->scratch) slot = {nullptr, 0, 1};
  memory->state = kScalerStateUsable;
  memory->stamp2 = kScalerMemoryStamp2;
  return memory;
}

// Frees the scratch blocks and the context itself but does not walk the table, so the caller must
// have freed its other blocks first.
void ScalerDeleteMemory(cScalerMemory* memory) {
  if (!memory) return;
  for (auto& slot : memory->scratch) {
    if (slot.block) {
      cBlockHeader* header = HeaderOf(slot.block);
      // The table entry is cleared only if it really points at this block, so a wrong slot number
      // cannot drop another block's entry.
      if (header->slot < memory->capacity && memory->table[header->slot] == slot.block) {
        memory->table[header->slot] = nullptr;
        --memory->liveCount;
      }
      std::free(header);
    }
    slot = {nullptr, 0, 1};
  }
  std::free(memory);
}

// Works from the table alone and checks no stamps, so it cannot raise while an error is being
// handled.
void ScalerDisposeMemoryOnError(cScalerMemory* memory) {
  if (!memory) return;
  // The scratch blocks are filed in the table as well; free every filed block once.
  for (uint32 i = 0; i < memory->capacity; ++i) {
    if (memory->table[i]) {
      std::free(HeaderOf(memory->table[i]));
      memory->table[i] = nullptr;
    }
  }
  std::free(memory);
}

// Does not return. A null context is accepted, in which case only the throw happens.
void ScalerRaise(cScalerMemory* memory, sint32 code) {
  if (memory) memory->state = kScalerStateFailed;
  throw cScalerRaised{code};
}

// Size 0 still yields a distinct non-null block. The payload is not cleared.
void* ScalerAlloc(cScalerMemory* memory, uint32 size) {
  if (!memory) throw cScalerRaised{kScalerErrNullContext};
  const size_t total = HeapSize(memory, size);
  if (memory->liveCount >= memory->capacity) ScalerRaise(memory, kScalerErrTableFull);
  // The search starts at the slot filled last and wraps at the end. In an empty table the first
  // block takes slot 0; the next call finds 0 occupied and takes 1.
  uint32 slot = memory->nextSlotHint;
  bool found = false;
  for (uint32 step = 0; step < memory->capacity; ++step) {
    if (!memory->table[slot]) {
      found = true;
      break;
    }
    if (++slot == memory->capacity) slot = 0;
  }
  if (!found) ScalerRaise(memory, kScalerErrNoSlot);
  auto* header = static_cast<cBlockHeader*>(std::malloc(total));
  if (!header) ScalerRaise(memory, kScalerErrHeap);
  header->stamp = kScalerBlockStamp;
  header->size = size;
  header->slot = slot;
  header->spare = 0;
  WriteTrailer(header);
  // The block is filed only after its header and trailer are complete, and nothing after this
  // point can raise.
  memory->table[slot] = PayloadOf(header);
  ++memory->liveCount;
  memory->nextSlotHint = slot;
  return PayloadOf(header);
}

// Unlike realloc, a null pointer gives null and allocates nothing. The block may move, so callers
// must use the returned pointer; bytes gained by growing are uninitialised.
void* ScalerRealloc(cScalerMemory* memory, void* pointer, uint32 size) {
  if (!pointer) return nullptr;
  cBlockHeader* header = CheckedHeader(memory, pointer);
  if (memory->liveCount < 1 || memory->liveCount > memory->capacity) ScalerRaise(memory, kScalerErrBadResize);
  const uint32 slot = header->slot;
  if (slot >= memory->capacity || memory->table[slot] != pointer) ScalerRaise(memory, kScalerErrBadSlot);
  auto* moved = static_cast<cBlockHeader*>(std::realloc(header, HeapSize(memory, size)));
  if (!moved) ScalerRaise(memory, kScalerErrHeapResize);
  moved->size = size;
  // The old trailer lies at the old size, so a new one is written or the next check would reject
  // the block. Stamp and slot travel with the header.
  WriteTrailer(moved);
  memory->table[slot] = PayloadOf(moved);
  // A scratch slot that held the old block follows it.
  for (auto& s : memory->scratch)
    if (s.block == pointer) {
      s.block = PayloadOf(moved);
      s.size = size;
    }
  return PayloadOf(moved);
}

// Really frees the block, even one held by a scratch slot, which is then reset to empty. Use
// ScalerReleaseBlock to keep a scratch block for reuse.
void ScalerFree(cScalerMemory* memory, void* pointer) {
  if (!pointer) return;
  cBlockHeader* header = CheckedHeader(memory, pointer);
  const uint32 slot = header->slot;
  if (slot >= memory->capacity || memory->table[slot] != pointer) ScalerRaise(memory, kScalerErrBadSlot);
  memory->table[slot] = nullptr;
  --memory->liveCount;
  for (auto& s : memory->scratch)
    if (s.block == pointer) s = {nullptr, 0, 1};
  std::free(header);
}

uint32 ScalerBlockSize(const void* pointer) {
  return reinterpret_cast<const cBlockHeader*>(static_cast<const uint8*>(pointer) - kHeaderSize)->size;
}

// Lends out the slot's block, growing it when too small. If the slot is already lent, an ordinary
// block is returned instead, so nested users do not share memory. Contents are left over from
// earlier use.
void* ScalerScratchAlloc(cScalerMemory* memory, uint32 size, int slotIndex) {
  if (!memory) throw cScalerRaised{kScalerErrNullContext};
  cScalerScratchSlot& slot = memory->scratch[slotIndex];
  if (!slot.available) return ScalerAlloc(memory, size);
  if (!slot.block || slot.size < size) {
    // The replacement is allocated before the old block is freed, so if this raises, the slot
    // still describes a valid block.
    void* fresh = ScalerAlloc(memory, size);
    if (slot.block) {
      void* old = slot.block;
      // Cleared before the free so that ScalerFree does not find and reset this slot.
      slot.block = nullptr;
      ScalerFree(memory, old);
    }
    slot.block = fresh;
    slot.size = size;
  }
  slot.available = 0;
  return slot.block;
}

// Frees scratch blocks even while they are lent out, so no pointer from ScalerScratchAlloc may be
// used afterwards.
void ScalerFreeScratch(cScalerMemory* memory) {
  for (auto& slot : memory->scratch) {
    if (slot.block) {
      void* block = slot.block;
      slot.block = nullptr;
      ScalerFree(memory, block);
    }
    slot = {nullptr, 0, 1};
  }
}

// Accepts both kinds of block: one held by a scratch slot is only marked available, any other is
// freed. Callers need not know which kind ScalerScratchAlloc gave them.
void ScalerReleaseBlock(cScalerMemory* memory, void* pointer) {
  if (!pointer) return;
  for (auto& slot : memory->scratch)
    if (slot.block == pointer) {
      slot.available = 1;
      return;
    }
  ScalerFree(memory, pointer);
}

// ---------------------------------------------------------------------------
// Streams

namespace {

cScalerStream* NewStream(cScalerMemory* memory, bool useScratch) {
  void* block = useScratch ? ScalerScratchAlloc(memory, sizeof(cScalerStream), 2)
                           : ScalerAlloc(memory, sizeof(cScalerStream));
  auto* s = static_cast<cScalerStream*>(block);
  // A reused scratch block still holds the previous stream's fields, so it must be cleared.
  std::memset(s, 0, sizeof *s);
  s->memory = memory;
  return s;
}

// Loads at most 512 bytes from the current position and remembers the remainder in pendingFill. A
// 1300-byte window loads 512 and leaves 788; the next refill loads 512 and leaves 276.
void Fill(cScalerStream* s, uint32 n) {
  const uint32 count = n < 512 ? n : 512;
  if (count && s->callback(s->user, s->cache, s->position, count) < 0) ScalerRaise(s->memory, kScalerErrReadFailed);
  s->pendingFill = n - count;
  s->cachedCount = count;
  s->cacheStart = s->position;
  s->hasCache = true;
}

// Asks for at least 8 bytes, or the larger pending amount, but never beyond the stream's end.
// Reach has already checked that the wanted bytes exist, and its callers want at most 4.
void Prefetch(cScalerStream* s) {
  const uint32 left = s->end - s->position;
  uint32 n = left < 8 ? left : 8;
  if (s->pendingFill > n) n = s->pendingFill;
  if (n > left) n = left;
  Fill(s, n);
}

// Makes k bytes at the position readable and answers where they are.
const uint8* Reach(cScalerStream* s, uint32 k, uint8* local) {
  if (s->position > s->end || s->end - s->position < k) ScalerRaise(s->memory, kScalerErrBadData);
  if (s->data) return s->data + s->position;
  // Without a cache the callback fills the caller's buffer with exactly k bytes, so local must
  // hold k. The position is not moved here; the readers advance it after a successful read.
  if (!s->hasCache) {
    if (s->callback(s->user, local, s->position, k) < 0) ScalerRaise(s->memory, kScalerErrReadFailed);
    return local;
  }
  if (s->position < s->cacheStart || s->position - s->cacheStart + k > s->cachedCount) Prefetch(s);
  return s->cache + (s->position - s->cacheStart);
}

}  // namespace

cScalerStream* ScalerNewMemoryStream(cScalerMemory* memory, const void* buffer, uint32 length, sint32* error) {
  return ScalerEntry<cScalerStream*>(memory, error, nullptr, [&] {
    cScalerStream* s = NewStream(memory, false);
    // The buffer is not copied, so it must outlive the stream and any window made on it.
    s->data = static_cast<const uint8*>(buffer);
    s->end = length;
    s->kind = kScalerStreamMemory;
    return s;
  });
}

cScalerStream* ScalerNewCallbackStream(cScalerMemory* memory, void* user, ScalerReadCallback callback, uint32 length,
                                       sint32* error) {
  return ScalerEntry<cScalerStream*>(memory, error, nullptr, [&] {
    cScalerStream* s = NewStream(memory, false);
    s->callback = callback;
    s->user = user;
    s->end = length;
    s->kind = kScalerStreamCallback;
    return s;
  });
}

// Opens a window whose offset counts from the parent's base, while positions stay absolute in the
// underlying source. A parent with base 100, offset 20 and length 50 gives base 120 and end 170.
// The parent's position is untouched, but its data is shared and must outlive the window.
cScalerStream* ScalerNewSubStream(cScalerStream* parent, uint32 offset, uint32 length, bool useScratch,
                                  sint32* error) {
  return ScalerEntry<cScalerStream*>(parent->memory, error, nullptr, [&] {
    const uint64 parentLength = parent->end - parent->base;
    if (uint64(offset) + length > parentLength) ScalerRaise(parent->memory, kScalerErrBadData);
    cScalerStream* s = NewStream(parent->memory, useScratch);
    s->data = parent->data;
    s->callback = parent->callback;
    s->user = parent->user;
    s->base = parent->base + offset;
    s->position = s->base;
    s->end = s->base + length;
    s->kind = kScalerStreamWindow;
    // Only windows over a callback get a cache, filled here from the window's start.
    if (!s->data) Fill(s, length);
    return s;
  });
}

void ScalerDeleteStream(cScalerStream* stream, sint32* error) {
  if (!stream) return;
  cScalerMemory* memory = stream->memory;
  ScalerEntryVoid(memory, error, [&] {
    // A loaded stream owns its data block, so both are freed. For other kinds the data belongs to
    // someone else and only the stream block is released.
    if (stream->kind == kScalerStreamLoaded) {
      ScalerFree(memory, const_cast<uint8*>(stream->data));
      ScalerFree(memory, stream);
      return;
    }
    ScalerReleaseBlock(memory, stream);
  });
}

uint8 ScalerStreamReadU8Slow(cScalerStream* s) {
  const uint8* p = Reach(s, 1, &s->scratchByte);
  const uint8 v = p[0];
  s->position += 1;
  return v;
}

uint16 ScalerStreamReadU16Slow(cScalerStream* s) {
  uint8 local[2];
  const uint8* p = Reach(s, 2, local);
  const uint16 v = uint16((p[0] << 8) | p[1]);
  s->position += 2;
  return v;
}

uint32 ScalerStreamReadU32(cScalerStream* s) {
  uint8 local[4];
  const uint8* p = Reach(s, 4, local);
  const uint32 v = (uint32(p[0]) << 24) | (uint32(p[1]) << 16) | (uint32(p[2]) << 8) | p[3];
  s->position += 4;
  return v;
}

// Reads seven bits per byte, lowest group first, with the top bit meaning that more follow. Bytes
// 0xAC 0x02 give 44 + (2 << 7) = 300. A fifth byte that still has its top bit set raises bad data.
uint32 ScalerStreamReadVarint(cScalerStream* s) {
  uint32 value = 0;
  for (int i = 0; i < 5; ++i) {
    const uint8 b = ScalerStreamReadU8(s);
    value += uint32(b & 0x7F) << (7 * i);
    if (!(b & 0x80)) return value;
  }
  ScalerRaise(s->memory, kScalerErrBadData);
}

void ScalerStreamReadBytes(cScalerStream* s, void* destination, sint32 count) {
  if (count <= 0) return;
  auto* out = static_cast<uint8*>(destination);
  if (s->position > s->end) ScalerRaise(s->memory, kScalerErrBadData);
  uint32 n = uint32(count);
  const uint32 left = s->end - s->position;
  if (n > left) {
    // A read that crosses the end does not raise: the missing tail is zeroed, and the position
    // advances only by the bytes that were there.
    std::memset(out + left, 0, n - left);
    n = left;
  }
  if (n == 0) return;
  if (s->data) {
    std::memcpy(out, s->data + s->position, n);
  } else if (s->hasCache && s->position >= s->cacheStart && s->position - s->cacheStart + n <= s->cachedCount) {
    std::memcpy(out, s->cache + (s->position - s->cacheStart), n);
  } else {
    // Bulk reads outside the cached range go straight to the destination and leave the cache as it
    // was.
    if (s->callback(s->user, out, s->position, n) < 0) ScalerRaise(s->memory, kScalerErrReadFailed);
  }
  s->position += n;
}

void ScalerStreamSeek(cScalerStream* s, uint32 offset) {
  // A position past the end is kept at the end: reads there raise 10025.
  const uint64 position = uint64(s->base) + offset;
  s->position = position > s->end ? s->end : uint32(position);
  // A backward seek past the cache start empties the cache. Forward seeks need nothing, because
  // Reach compares the position with the cached range.
  if (s->hasCache && s->position < s->cacheStart) s->cachedCount = 0;
}

void ScalerStreamRewind(cScalerStream* s) { ScalerStreamSeek(s, 0); }

void ScalerStreamSkip(cScalerStream* s, uint32 count) {
  // The sum is capped in 64 bits so that a huge count lands at the end instead of wrapping
  // backwards.
  ScalerStreamSeek(s, uint32(std::min<uint64>(uint64(s->position - s->base) + count, 0xFFFFFFFFull)));
}

uint32 ScalerStreamTell(const cScalerStream* s) { return s->position - s->base; }

uint32 ScalerStreamLength(const cScalerStream* s) { return s->end - s->base; }

const uint8* ScalerStreamLoad(cScalerStream* s) {
  if (!s->data) {
    // Loads from offset 0 rather than from base, because positions are absolute and index data
    // directly. Later calls reuse the block, which lives until the stream is deleted.
    auto* block = static_cast<uint8*>(ScalerAlloc(s->memory, s->end));
    if (s->end && s->callback(s->user, block, 0, s->end) < 0) {
      ScalerFree(s->memory, block);
      ScalerRaise(s->memory, kScalerErrReadFailed);
    }
    s->data = block;
    s->kind = kScalerStreamLoaded;
  }
  return s->data + s->base;
}

// ---------------------------------------------------------------------------
// Text number readers

sint16 ScalerReadInteger(const char*& text, const char* end) {
  while (text < end && !(*text >= '0' && *text <= '9') && *text != '-') ++text;
  // If no digit or minus was found, text now stands at end and the result is 0.
  bool negative = false;
  if (text < end && *text == '-') {
    negative = true;
    ++text;
  }
  sint32 value = 0;
  while (text < end && *text >= '0' && *text <= '9') {
    value = value * 10 + (*text - '0');
    if (value > 0x7FFFFF) value = 0x7FFFFF;  // keep the accumulation bounded
    ++text;
  }
  return sint16(negative ? -value : value);
}

// Skips to the first digit, minus or point and returns a 16.16 value, leaving text after the
// number. The adjust argument is added to any written exponent.
sint32 ScalerReadNumber(const char*& text, const char* end, sint32 adjust) {
  while (text < end && !(*text >= '0' && *text <= '9') && *text != '-' && *text != '.') ++text;
  bool negative = false;
  if (text < end && *text == '-') {
    negative = true;
    ++text;
  }
  sint64 integer = 0;
  while (text < end && *text >= '0' && *text <= '9') {
    // Digits past this bound are consumed but ignored. An integer part of 65536 or more exceeds
    // the 16.16 range anyway and saturates below.
    if (integer < 0x10000) integer = integer * 10 + (*text - '0');
    ++text;
  }
  sint64 fraction = 0, divisor = 1;
  if (text < end && *text == '.') {
    ++text;
    int digits = 0;
    while (text < end && *text >= '0' && *text <= '9') {
      // Only eight fraction digits count, which keeps the divisor at 10^8 or less before the
      // exponent is applied; the rest are skipped.
      if (digits < 8) {
        fraction = fraction * 10 + (*text - '0');
        divisor *= 10;
        ++digits;
      }
      ++text;
    }
  }
  sint32 exponent = adjust;
  if (text < end && (*text == 'E' || *text == 'e')) {
    ++text;
    exponent += ScalerReadInteger(text, end);
  }
  // The exponent saturates: past 10^18 the fraction either vanishes or the
  // number is out of range anyway, and a wrapped divisor would divide by zero.
  constexpr sint64 kLimit = 1000000000000000000LL;
  for (; exponent > 0; --exponent) {
    if (fraction > kLimit / 10) {
      fraction = kLimit;
      break;
    }
    fraction *= 10;
  }
  for (; exponent < 0; ++exponent) {
    if (divisor > kLimit / 10) {
      fraction = 0;
      divisor = 1;
      break;
    }
    divisor *= 10;
  }
  // 16.16 quotient of fraction and divisor, computed without overflow.
  sint64 whole = fraction / divisor;
  // Already 0x8000 * 65536 is beyond the largest result, so the cap changes no outcome and keeps
  // the sum below within 64 bits.
  if (whole > 0x8000) whole = 0x8000;
  const sint64 rest = fraction % divisor;
  // The remainder can approach 10^18, so multiplying it by 65536 needs 128 bits. For "-1.5" with
  // adjust 0, integer is 1 and rest is 5 over 10, giving 65536 + 32768 = 98304, negated on return.
  sint64 value = integer * 65536 + whole * 65536 + sint64((__int128(rest) * 65536) / divisor);
  if (value > 0x7FFFFFFF) value = 0x7FFFFFFF;
  return sint32(negative ? -value : value);
}
