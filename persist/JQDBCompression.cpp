#include "persist/JQDBCompression.h"

#include <cstring>

#include "framework/core/JQString.h"
#include <memory>
#include <new>

namespace {

constexpr uint32 kWindow = 131072;       // chain table size (positions mod 128 Ki)
constexpr uint32 kMaxBack = 131071;      // the farthest a match may reach back
constexpr uint32 kMaxMatch = 1028;
constexpr uint32 kHashSize = 65536;

inline uint32 ByteAt(const uint8* in, uint32 n, uint32 i) { return i < n ? in[i] : 0u; }

inline uint32 HashAt(const uint8* in, uint32 n, uint32 pos) {
  if (pos + 2 < n) return ((uint32(in[pos]) << 8) | in[pos + 2]) ^ (uint32(in[pos + 1]) << 4);
  return ((ByteAt(in, n, pos) << 8) | ByteAt(in, n, pos + 2)) ^ (ByteAt(in, n, pos + 1) << 4);
}

// Equal leading bytes of a[0..] and b[0..], at most `limit`.
inline uint32 MatchLength(const uint8* a, const uint8* b, uint32 limit) {
  uint32 len = 0;
  while (len + 8 <= limit) {
    uint64 x, y;
    std::memcpy(&x, a + len, 8);
    std::memcpy(&y, b + len, 8);
    uint64 d = x ^ y;
    if (d) return len + (uint32(__builtin_ctzll(d)) >> 3);
    len += 8;
  }
  while (len < limit && a[len] == b[len]) ++len;
  return len;
}

// Writes pending literals as runs of up to 112 bytes (multiples of 4) while more
// than three remain.
inline uint8* FlushLiteralRuns(uint8* out, const uint8* in, uint32& litStart, uint32& pending) {
  while (pending > 3) {
    uint32 chunk = pending & ~3u;
    if (chunk > 112) chunk = 112;
    *out++ = uint8(0xE0 + chunk / 4 - 1);
    std::memcpy(out, in + litStart, chunk);
    out += chunk;
    litStart += chunk;
    pending -= chunk;
  }
  return out;
}

}  // namespace

bool cJQCompressor::QueryInterface(uint32 iid, void** out) {
  if (iid == kIIDJQUnknown || iid == kIIDJQCompressor) {
    *out = this;
    AddRef();
    return true;
  }
  return false;
}

uint32 cJQCompressor::GetMaxCompressedSize(uint32 length) { return length * 15u / 10u + 1024u; }

// Match finding. The greedy choice only ever takes a candidate that matches
// more bytes than the best so far, so once the best match is L bytes long only
// candidates sharing the first L + 1 bytes matter. Besides the chain of the
// 3-byte hash, every entered position is also linked into chains keyed by its
// first 8 and first 32 bytes; the walk moves to a longer-key chain as soon as
// the best match covers that key. Candidates are visited in the same
// newest-first order, so the result is exactly that of walking the 3-byte
// chain to the window's start.
namespace {

struct sLevel {
  uint32 mnKey;       // bytes covered by the hash
  uint32 mnHashBits;  // head table size = 1 << bits
  std::unique_ptr<sint32[]> mHead, mChain;
};

inline uint64 Load8(const uint8* in, uint32 n, uint32 p) {
  uint64 v = 0;
  if (p + 8 <= n) {
    std::memcpy(&v, in + p, 8);
  } else if (p < n) {
    std::memcpy(&v, in + p, n - p);
  }
  return v;
}

inline uint32 HashLong(const uint8* in, uint32 n, uint32 p, uint32 key, uint32 bits) {
  uint64 h = Load8(in, n, p) * 0x9E3779B97F4A7C15ull;
  for (uint32 k = 8; k < key; k += 8) h = (h ^ Load8(in, n, p + k)) * 0x9E3779B97F4A7C15ull;
  return uint32(h >> (64 - bits));
}

// The tables of one thread, kept between calls. Positions are stored offset by
// a base that grows past every position of earlier calls (plus a window), so
// that entries left from an earlier call always lie before the current window
// and end every walk, exactly as the empty entries of fresh tables would;
// the tables need clearing only when the base would overflow.
struct sEncoderTables {
  static constexpr uint32 kLevels = 3;
  sLevel mLevels[kLevels] = {{3, 16, {}, {}}, {8, 16, {}, {}}, {32, 16, {}, {}}};
  sint64 mnBase = 0;
  bool mbReady = false;

  bool Prepare(uint32 n) {
    if (!mbReady) {
      for (auto& l : mLevels) {
        l.mHead.reset(new (std::nothrow) sint32[size_t(1) << l.mnHashBits]);
        l.mChain.reset(new (std::nothrow) sint32[kWindow]);
        if (!l.mHead || !l.mChain) {
          for (auto& m : mLevels) m.mHead.reset(), m.mChain.reset();
          return false;
        }
      }
      mbReady = true;
      mnBase = 0x7FFFFFFF;  // forces the clearing below
    }
    if (mnBase + sint64(n) + kWindow >= 0x7FFFFFFF) {
      for (auto& l : mLevels) std::memset(l.mHead.get(), 0xFF, (size_t(1) << l.mnHashBits) * sizeof(sint32));
      mnBase = 0;
    }
    return true;
  }
};

}  // namespace

uint32 cJQCompressor::EncodeCommands(const uint8* in, uint32 n, uint8* dst, bool fast) {
  thread_local sEncoderTables tables;
  if (!tables.Prepare(n)) return 0;
  constexpr uint32 kLevels = sEncoderTables::kLevels;
  sLevel* const levels = tables.mLevels;
  const sint32 base = sint32(tables.mnBase);
  tables.mnBase += sint64(n) + kWindow;
  sint32* const head = levels[0].mHead.get();
  sint32* const chain = levels[0].mChain.get();
  auto enter = [&](uint32 p, uint32 h3) {
    const uint32 slot = uint32(base + sint32(p)) % kWindow;
    chain[slot] = head[h3];
    head[h3] = base + sint32(p);
    for (uint32 i = 1; i < kLevels; ++i) {
      sLevel& l = levels[i];
      const uint32 h = HashLong(in, n, p, l.mnKey, l.mnHashBits);
      l.mChain[slot] = l.mHead[h];
      l.mHead[h] = base + sint32(p);
    }
  };

  uint8* out = dst;
  uint32 pos = 0, pending = 0, litStart = 0;
  while (pos < n) {
    const uint32 maxLen = (n - pos) < kMaxMatch ? (n - pos) : kMaxMatch;
    const uint32 h = HashAt(in, n, pos);
    const sint32 windowStart = base + (pos > kMaxBack ? sint32(pos - kMaxBack) : 0);
    uint32 bestLen = 2, bestCost = 2, bestOff = 0;
    uint32 level = 0;
    const sint32* links = chain;
    sint32 cand = head[h];
    while (cand >= windowStart) {
      const uint32 c = uint32(cand - base);
      if (ByteAt(in, n, pos + bestLen) == ByteAt(in, n, c + bestLen)) {
        const uint32 len = MatchLength(in + pos, in + c, maxLen);
        if (len > bestLen) {
          const uint32 o = pos - c - 1;
          const uint32 cost = (o < 1024 && len <= 10) ? 2 : (o < 16384 && len <= 67) ? 3 : 4;
          if (sint32(len - cost) > sint32(bestLen) - sint32(bestCost)) {
            bestLen = len;
            bestCost = cost;
            bestOff = o;
            if (len >= kMaxMatch) break;
            // This candidate shares the longer keys with pos: follow their chains.
            while (level + 1 < kLevels && bestLen >= levels[level + 1].mnKey) links = levels[++level].mChain.get();
          }
        }
      }
      cand = links[uint32(cand) % kWindow];
    }
    if (bestCost >= bestLen) {
      enter(pos, h);
      ++pending;
      ++pos;
      continue;
    }
    out = FlushLiteralRuns(out, in, litStart, pending);
    const uint32 L = pending, M = bestLen, o = bestOff;
    if (bestCost == 2) {
      *out++ = uint8(((o >> 3) & 0x60) + ((M - 3) << 2) + L);
      *out++ = uint8(o & 0xFF);
    } else if (bestCost == 3) {
      *out++ = uint8(0x80 + (M - 4));
      *out++ = uint8((L << 6) + (o >> 8));
      *out++ = uint8(o & 0xFF);
    } else {
      *out++ = uint8(0xC0 + (((o >> 16) & 1) << 4) + (((M - 5) >> 8) << 2) + L);
      *out++ = uint8((o >> 8) & 0xFF);
      *out++ = uint8(o & 0xFF);
      *out++ = uint8((M - 5) & 0xFF);
    }
    std::memcpy(out, in + litStart, L);
    out += L;
    pending = 0;
    if (fast) {
      enter(pos, h);
    } else {
      for (uint32 p = pos; p < pos + M; ++p) enter(p, HashAt(in, n, p));
    }
    pos += M;
    litStart = pos;
  }
  out = FlushLiteralRuns(out, in, litStart, pending);
  *out++ = uint8(0xFC + pending);
  std::memcpy(out, in + litStart, pending);
  out += pending;
  return uint32(out - dst);
}

uint32 cJQCompressor::MinCompressedSize(const uint8* in, uint32 n, uint32 enough) {
  uint32 bound = kHeaderSize + 1;  // header and end command
  if (n < 3) return bound + n;
  // Exact set of the 3-byte strings seen so far (open addressing, value + 1).
  uint32 slots = 1;
  while (slots < 2 * n) slots <<= 1;
  std::unique_ptr<uint32[]> table(new (std::nothrow) uint32[slots]);
  if (!table) return bound;
  std::memset(table.get(), 0, size_t(slots) * sizeof(uint32));
  auto seenBefore = [&](uint32 q) {  // true when the 3 bytes at q occurred at an earlier start
    const uint32 v = (uint32(in[q]) << 16 | uint32(in[q + 1]) << 8 | in[q + 2]) + 1;
    uint32 i = (v * 0x9E3779B1u) >> 8 & (slots - 1);
    while (table[i] != 0) {
      if (table[i] == v) return true;
      i = (i + 1) & (slots - 1);
    }
    table[i] = v;
    return false;
  };
  // rep(q): the 3 bytes starting at q repeat an earlier start (false outside).
  bool r2 = false, r1 = false;  // rep(p - 2), rep(p - 1)
  for (uint32 p = 0; p < n && bound < enough; ++p) {
    const bool r0 = p + 2 < n && seenBefore(p);
    if (!r0 && !r1 && !r2) ++bound;  // no match can cover p
    r2 = r1;
    r1 = r0;
  }
  return bound;
}

bool cJQCompressor::Compress(const void* src, uint32 srcLen, void* dst, uint32& outLen) {
  outLen = 0;
  if (!dst || (!src && srcLen) || srcLen >= kMaxBlockSize) return false;
  uint8* d = static_cast<uint8*>(dst);
  d[4] = 0x10;
  d[5] = 0xFB;
  d[6] = uint8(srcLen >> 16);
  d[7] = uint8(srcLen >> 8);
  d[8] = uint8(srcLen);
  const uint32 body = EncodeCommands(static_cast<const uint8*>(src), srcLen, d + kHeaderSize, mbFastMode);
  if (body == 0) return false;
  const uint32 total = kHeaderSize + body;
  d[0] = uint8(total);
  d[1] = uint8(total >> 8);
  d[2] = uint8(total >> 16);
  d[3] = uint8(total >> 24);
  outLen = total;
  return true;
}

bool cJQCompressor::DecodeCommands(const uint8* src, uint32 srcLen, uint8* dst, uint32 cap,
                                   uint32& produced, uint32& consumed) {
  uint32 in = 0, out = 0;
  produced = consumed = 0;
  for (;;) {
    if (in >= srcLen) return false;
    const uint32 b0 = src[in];
    uint32 L, M = 0, D = 0, size;
    bool end = false;
    if (b0 < 0x80) {
      size = 2;
      if (srcLen - in < size) return false;
      const uint32 b1 = src[in + 1];
      L = b0 & 3;
      M = ((b0 >> 2) & 7) + 3;
      D = ((b0 & 0x60) << 3) + b1 + 1;
    } else if (b0 < 0xC0) {
      size = 3;
      if (srcLen - in < size) return false;
      const uint32 b1 = src[in + 1], b2 = src[in + 2];
      L = b1 >> 6;
      M = (b0 & 0x3F) + 4;
      D = ((b1 & 0x3F) << 8) + b2 + 1;
    } else if (b0 < 0xE0) {
      size = 4;
      if (srcLen - in < size) return false;
      const uint32 b1 = src[in + 1], b2 = src[in + 2], b3 = src[in + 3];
      L = b0 & 3;
      M = ((b0 & 0x0C) << 6) + b3 + 5;
      D = ((b0 & 0x10) << 12) + (b1 << 8) + b2 + 1;
    } else if (b0 < 0xFC) {
      size = 1;
      L = ((b0 & 0x1F) << 2) + 4;
    } else {
      size = 1;
      L = b0 & 3;
      end = true;
    }
    in += size;
    if (srcLen - in < L) return false;
    if (uint64(out) + L + M > cap) return false;
    std::memcpy(dst + out, src + in, L);
    in += L;
    out += L;
    if (end) break;
    if (M) {
      if (D > out) return false;
      uint8* p = dst + out;
      const uint8* q = p - D;
      if (D >= M) {
        std::memcpy(p, q, M);
      } else {
        for (uint32 i = 0; i < M; ++i) p[i] = q[i];
      }
      out += M;
    }
  }
  produced = out;
  consumed = in;
  return true;
}

bool cJQCompressor::Decompress(const void* block, uint32 storedLen, void* dst, uint32 cap,
                               uint32& outSize, uint32* consumed) {
  const uint8* b = static_cast<const uint8*>(block);
  if (!b || storedLen < kHeaderSize) return false;
  const uint32 total = uint32(b[0]) | (uint32(b[1]) << 8) | (uint32(b[2]) << 16) | (uint32(b[3]) << 24);
  if (total != storedLen) return false;
  uint32 at = 4;
  const bool skip = (b[4] & 1) != 0;
  if (skip) {
    if (storedLen < 12) return false;
    at += 3;
  }
  const uint32 usize = (uint32(b[at + 2]) << 16) | (uint32(b[at + 3]) << 8) | b[at + 4];
  at += 5;
  if (usize > cap || (usize && !dst)) return false;
  uint32 produced = 0, used = 0;
  if (!DecodeCommands(b + at, storedLen - at, static_cast<uint8*>(dst), usize, produced, used))
    return false;
  if (produced != usize) return false;
  outSize = usize;
  if (consumed) *consumed = at - 4 + used;
  return true;
}

uint32 cJQCompressor::GetCompressedSize(const void* block, uint32 available) {
  const uint8* b = static_cast<const uint8*>(block);
  if (!b || available < 4) return 0;
  return uint32(b[0]) | (uint32(b[1]) << 8) | (uint32(b[2]) << 16) | (uint32(b[3]) << 24);
}

uint32 cJQCompressor::GetUncompressedSize(const void* block, uint32 available) {
  const uint8* b = static_cast<const uint8*>(block);
  if (!b || available < 9) return 0;
  const bool plain = b[4] == 0x10 && b[5] == 0xFB;
  const uint32 at = plain ? 6 : 9;
  if (available < at + 3) return 0;
  return (uint32(b[at]) << 16) | (uint32(b[at + 1]) << 8) | b[at + 2];
}

bool cJQCompressor::IsValid(const void* block, uint32 length) {
  const uint8* b = static_cast<const uint8*>(block);
  if (!b || length < 9) return false;
  const uint32 sig = (uint32(b[4]) << 8) | b[5];
  if (sig != 0x10FB && sig != 0x11FB) return false;
  if (sig == 0x11FB && length < 12) return false;
  const uint32 total = uint32(b[0]) | (uint32(b[1]) << 8) | (uint32(b[2]) << 16) | (uint32(b[3]) << 24);
  if (total > kMaxBlockSize) return false;
  const uint32 at = sig == 0x10FB ? 6 : 9;
  const uint32 usize = (uint32(b[at]) << 16) | (uint32(b[at + 1]) << 8) | b[at + 2];
  return usize <= kMaxBlockSize;
}

void cJQCompressor::GetVersion(cIJQString& out) { out.AssignCString(VersionText()); }
