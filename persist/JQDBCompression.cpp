#include "persist/JQDBCompression.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "framework/core/JQString.h"

namespace {

constexpr uint32 kWindow = 131072;       // chain table size (positions mod 128 Ki)
constexpr uint32 kMaxBack = 131071;      // the farthest a match may reach back
constexpr uint32 kMaxMatch = 1028;

inline uint32 ByteAt(const uint8* in, uint32 n, uint32 i) { return i < n ? in[i] : 0u; }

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

// Ends a command stream: the last literal runs, the end command with the
// last 0-3 literals. Returns the stream's length, or 0 when it reaches the
// limit.
inline uint32 FinishCommands(uint8* out, const uint8* dst, const uint8* in, uint32 litStart, uint32 pending,
                             uint32 limit) {
  out = FlushLiteralRuns(out, in, litStart, pending);
  *out++ = uint8(0xFC + pending);
  if (pending) std::memcpy(out, in + litStart, pending);  // `in` may be null when n is 0
  out += pending;
  if (uint32(out - dst) >= limit) return 0;
  return uint32(out - dst);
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

// Match finding.
//
// The greedy rule takes, walking the candidates that share the 3-byte hash
// newest first, a candidate only when it matches more bytes than the best so
// far and gains more (length minus command size). The gain never grows with
// the distance and never shrinks with the length, so a candidate that some
// newer candidate matches at least as far is never taken: the result depends
// only on the candidates that match strictly further than every newer one,
// each with its length, in newest-first order. Both finders below visit all
// of those (plus some others) newest first and apply the rule to what they
// visit, so they give the very match of the full chain walk. Only candidates
// whose first three bytes equal those at the position can be taken, so the
// finders key their tables by an exact hash of those three bytes.
namespace {

inline uint64 Load64(const uint8* p) {
  uint64 v;
  std::memcpy(&v, p, 8);
  return v;
}

// The bytes at p as a number, the first in the lowest bits (kLow3 keeps
// three of them).
constexpr uint32 kLow3 = std::endian::native == std::endian::little ? 0x00FFFFFFu : 0xFFFFFF00u;
inline uint32 Load32(const uint8* p) {
  uint32 v;
  std::memcpy(&v, p, 4);
  return v;
}
// The same for the last three bytes of the input.
inline uint32 Load32Of3(const uint8* p) {
  uint32 v = 0;
  std::memcpy(&v, p, 3);
  return v;
}

inline uint32 Log2Ceil(uint32 n) {
  uint32 b = 0;
  while (b < 31 && (1u << b) < n) ++b;
  return b;
}

// Table bits for an input of n bytes: about twice as many buckets as bytes,
// within [10, cap].
inline uint32 TableBits(uint32 n, uint32 cap) {
  uint32 bits = Log2Ceil(n) + 1;
  return bits < 10 ? 10 : bits > cap ? cap : bits;
}

// Hash of the four bytes at p (bytes past the end count as 0).
inline uint32 Hash4(const uint8* in, uint32 n, uint32 p, uint32 bits) {
  uint32 v;
  if (std::endian::native == std::endian::little && p + 4 <= n) {
    std::memcpy(&v, in + p, 4);
  } else {
    v = ByteAt(in, n, p) | ByteAt(in, n, p + 1) << 8 | ByteAt(in, n, p + 2) << 16 | ByteAt(in, n, p + 3) << 24;
  }
  return (v * 0x9E3779B1u) >> (32 - bits);
}

// The greedy choice over the candidates a finder visits, in visiting order.
struct sBestMatch {
  uint32 mnLen = 2, mnCost = 2, mnOff = 0;
  bool Found() const { return mnCost < mnLen; }
  // Offers a candidate o + 1 bytes back matching len bytes; true when taken.
  bool Offer(uint32 len, uint32 o) {
    if (len <= mnLen) return false;
    const uint32 cost = (o < 1024 && len <= 10) ? 2 : (o < 16384 && len <= 67) ? 3 : 4;
    if (sint32(len - cost) <= sint32(mnLen) - sint32(mnCost)) return false;
    mnLen = len;
    mnCost = cost;
    mnOff = o;
    return true;
  }
};

// Positions are stored offset by a base that grows past every position of
// earlier calls (plus a window), so that entries left from an earlier call
// always lie before the current window and end every walk, exactly as empty
// entries would; the tables of a thread are kept between calls and cleared
// only when the base would overflow.
struct sTableBase {
  sint64 mnBase = 0;
  // Reserves the positions of an n-byte input; returns the base to add, and
  // sets `clear` when the tables must be emptied first.
  sint32 Reserve(uint32 n, bool& clear) {
    clear = mnBase + sint64(n) + kWindow >= 0x7FFFFFFF;
    if (clear) mnBase = 0;
    const sint32 base = sint32(mnBase);
    mnBase += sint64(n) + kWindow;
    return base;
  }
};

constexpr sint32 kNoPosition = -0x7FFFFFFF - 1;

// Fast mode: every position the encoder visits is both searched and entered,
// and no other position is entered. A match of three bytes gains only when
// it reaches back less than 1 KiB (a longer command costs as much as it
// saves), so two structures cover every candidate that can be taken: a short
// chain of the 3-byte hash over the last 1 KiB gives the nearest 3-byte match
// there, and a binary tree per 4-byte hash bucket the longer ones. The tree
// keeps the entered positions ordered by the bytes that follow them (newer
// positions nearer the root); descending it for a new position visits, newest
// first, every position that matches further than all newer ones, and
// re-roots the tree at the new position. Two positions agreeing on all the
// bytes a match can use (1028, or up to the end of the input) are
// interchangeable for every later search, so the older one leaves the tree.
// Of the two, the match that gains more is taken, the nearer when both gain
// the same: the very choice of the walk over all candidates.
//
// Pictures (large inputs where most sampled 4-byte strings are distinct)
// split the candidates of four bytes and more once more, by what they can
// gain: a command for a match of exactly four bytes takes 2 bytes less than
// 1 KiB back, 3 less than 16 KiB back and 4 further, so such a match gains
// 2, 1 or nothing, and among those of one gain the nearest wins. A
// chain of the 4-byte hash over the last 16 KiB gives the nearest 4-byte
// match there, and the trees hold 5-byte hash buckets for the longer ones
// (a picture's 4-byte strings recur often, its 5-byte ones seldom, so far
// fewer nodes are read). Every candidate that can be taken is offered: one
// matching five bytes or more by the tree with its length, one matching
// exactly four by the 16 KiB chain when it is the nearest 4-byte match (a
// farther one of the same gain loses to it; a nearer 4-byte match that goes
// on matching is offered by the tree with its full length, gaining more), one
// matching three by the 1 KiB chain likewise. The candidate gaining most wins,
// the nearest among equals: the same choice again. Positions within four
// bytes of the input's end can start no match of five bytes, nor can any
// later position reach them with one, so they stay out of the trees.
//
// The search is bound by fetching nodes and buckets: each node carries the
// first eight bytes of its position, so most comparisons read the node
// alone, and the buckets and first nodes of the positions a few visits ahead
// are fetched early.
//
// How the finder is laid out for an input (any layout gives the same
// matches): text (the default, and every input under 256 KiB) hashes each
// position when it needs it, as it visits positions far apart; packed data
// (nearly every 4-byte string distinct) and pictures visit nearly every
// position, and hash runs of positions at once; pictures take the 5-byte
// trees and the 16 KiB chain.
enum class eFastKind { kText, kPacked, kPicture };

struct sFastFinder {
  static constexpr uint32 kMaxBits = 19;
  // The near chain's buckets: few enough strings share one that the newest
  // entry mostly decides.
  static constexpr uint32 kNearBits = 14, kNear = 1024;
  // Pictures' chain of 4-byte matches over the last 16 KiB.
  static constexpr uint32 kMidBits = 16, kMid = 16384;
  // A visit fetches the bucket kAhead positions ahead and the first node of
  // the bucket kRootAhead ahead (fetched kAhead - kRootAhead visits before);
  // for packed data and pictures, hashes are made kChunk positions at a
  // time, plus kAhead beyond.
  static constexpr uint32 kChunk = 64, kAhead = 8, kRootAhead = 4;
  struct sNode {
    sint32 child[2];  // the positions ordered before this one, and after it
    uint64 key;       // its first eight bytes (zeros past the end), the first one highest
  };
  std::unique_ptr<sint32[]> mHead, mNearHead, mNearLink, mMidHead, mMidLink;
  std::unique_ptr<sNode[]> mNodes;
  sTableBase mBase;
  sint32 mnPosBase = 0;
  uint32 mnBits = 0;
  eFastKind mKind = eFastKind::kText;
  // Packed data and pictures: mHash[i] is the tree's hash of position
  // mnHashFrom + i, mMidHash[i] its 16 KiB chain's (pictures).
  uint32 mnHashFrom = 0;
  uint32 mHash[kChunk + kAhead] = {};
  uint32 mMidHash[kChunk + kAhead] = {};

  // The best match so far: its length, gain (length minus command size) and
  // distance field (D - 1); found when it gains.
  struct sBest {
    uint32 len = 2, off = 0;
    sint32 gain = 0;
    // Takes a candidate o + 1 bytes back matching l bytes when it is longer
    // and gains more; without branches, as which candidates win is hard to
    // predict.
    void Offer(uint32 l, uint32 o) {
      const uint32 cost = 2 + uint32((o >= 1024) | (l > 10)) + uint32((o >= 16384) | (l > 67));
      const sint32 g = sint32(l) - sint32(cost);
      const uint32 mask = 0u - (uint32(l > len) & uint32(g > gain));
      len ^= (len ^ l) & mask;
      off ^= (off ^ o) & mask;
      gain ^= (gain ^ g) & sint32(mask);
    }
  };

  bool Start(const uint8* in, uint32 n) {
    if (!mHead) {
      mHead.reset(new (std::nothrow) sint32[size_t(1) << kMaxBits]);
      mNodes.reset(new (std::nothrow) sNode[kWindow]);
      mNearHead.reset(new (std::nothrow) sint32[size_t(1) << kNearBits]);
      mNearLink.reset(new (std::nothrow) sint32[kNear]);
      mMidHead.reset(new (std::nothrow) sint32[size_t(1) << kMidBits]);
      mMidLink.reset(new (std::nothrow) sint32[kMid]);
      if (!mHead || !mNodes || !mNearHead || !mNearLink || !mMidHead || !mMidLink) {
        mHead.reset();
        mNodes.reset();
        mNearHead.reset();
        mNearLink.reset();
        mMidHead.reset();
        mMidLink.reset();
        return false;
      }
      mBase.mnBase = 0x7FFFFFFF;  // forces the clearing below
    }
    bool clear = false;
    mnPosBase = mBase.Reserve(n, clear);
    if (clear) {
      std::fill_n(mHead.get(), size_t(1) << kMaxBits, kNoPosition);
      std::fill_n(mNearHead.get(), size_t(1) << kNearBits, kNoPosition);
      std::fill_n(mMidHead.get(), size_t(1) << kMidBits, kNoPosition);
    }
    mKind = eFastKind::kText;
    mnBits = n >= (1u << 18) ? ChooseBits(in, mKind) : TableBits(n, 18);
    mnHashFrom = 0u - kChunk;  // no hashes made yet: the first visit makes them
    return true;
  }

  // Buckets for inputs of 256 KiB and more, chosen from 2,048 strings spread
  // over the first 128 KiB (any choice gives the same matches): where nearly
  // no 4-byte string repeats (packed data), 2^19 keep strangers out of the
  // trees; pictures, where few repeat, take 2^19 buckets of 5-byte strings
  // and the 16 KiB chain of 4-byte ones; ordinary text has fewer strings
  // still, and 2^16 are fetched faster.
  static uint32 ChooseBits(const uint8* in, eFastKind& kind) {
    constexpr uint32 kSamples = 2048, kSlots = 4096;
    uint32 slot[kSlots];
    bool used[kSlots] = {};
    uint32 distinct = 0;
    for (uint32 k = 0; k < kSamples; ++k) {
      const uint32 v = Load32(in + k * 61);
      uint32 i = (v * 0x9E3779B1u) >> 20;
      while (used[i] && slot[i] != v) i = (i + 1) & (kSlots - 1);
      if (!used[i]) {
        used[i] = true;
        slot[i] = v;
        ++distinct;
      }
    }
    if (distinct * 10 < kSamples * 9) return 16;
    kind = distinct * 1000 < kSamples * 995 ? eFastKind::kPicture : eFastKind::kPacked;
    return 19;
  }

  // Makes the hashes of positions [pos, pos + kChunk + kAhead): the trees'
  // of four bytes, or for pictures of five (bytes past the end count as 0)
  // and the 16 KiB chain's of four.
  template <eFastKind kKind>
  void Rehash(const uint8* in, uint32 n, uint32 pos) {
    mnHashFrom = pos;
    const uint32 end = pos + kChunk + kAhead;
    uint32 p = pos;
    if constexpr (kKind == eFastKind::kPicture) {
      const uint32 whole = n >= 8 ? (end < n - 7 ? end : n - 7) : pos;  // eight bytes readable below this
      const uint32 shift = 64 - mnBits;
      auto hashes = [&](uint64 v) {  // v: the bytes at p, the first in the lowest bits
        mHash[p - pos] = uint32(((v << 24) * 0x9E3779B97F4A7C15ull) >> shift);
        mMidHash[p - pos] = (uint32(v) * 0x9E3779B1u) >> (32 - kMidBits);
      };
      for (; p < whole; ++p) hashes(std::endian::native == std::endian::little ? Load64(in + p) : __builtin_bswap64(Load64(in + p)));
      for (; p < end; ++p) {
        uint64 v = 0;
        for (uint32 k = 0; k < 5 && p + k < n; ++k) v |= uint64(in[p + k]) << (8 * k);
        hashes(v);
      }
    } else {
      const uint32 whole = n >= 4 ? (end < n - 3 ? end : n - 3) : pos;  // four bytes readable below this
      const uint32 shift = 32 - mnBits;
      for (; p < whole; ++p) mHash[p - pos] = (Load32(in + p) * 0x9E3779B1u) >> shift;
      for (; p < end; ++p) mHash[p - pos] = Hash4(in, n, p, mnBits);
    }
  }

  static uint64 KeyAt(const uint8* in, uint32 n, uint32 p) {
    uint64 v = 0;
    if (p + 8 <= n) {
      std::memcpy(&v, in + p, 8);
    } else if (p < n) {
      std::memcpy(&v, in + p, n - p);
    }
    if constexpr (std::endian::native == std::endian::little) v = __builtin_bswap64(v);
    return v;
  }

  // Searches and enters pos (maxLen >= 3).
  // (The visit and its parts are inlined into each encoder loop: called, they
  // cost a tenth more.)
  template <eFastKind kKind>
  [[gnu::always_inline]] void Visit(const uint8* in, uint32 n, uint32 pos, uint32 maxLen, sBest& best) {
    // (an entry outside the window fetches a harmless node: a branch on it
    // would be hard to predict)
    if constexpr (kKind == eFastKind::kText) {
      __builtin_prefetch(&mHead[Hash4(in, n, pos + kAhead, mnBits)]);
      __builtin_prefetch(&mNodes[uint32(mHead[Hash4(in, n, pos + kRootAhead, mnBits)]) & (kWindow - 1)]);
      if (maxLen >= 4) VisitTree(in, n, pos, maxLen, Hash4(in, n, pos, mnBits), best);
    } else {
      if (pos - mnHashFrom >= kChunk) Rehash<kKind>(in, n, pos);
      const uint32 i = pos - mnHashFrom;
      __builtin_prefetch(&mHead[mHash[i + kAhead]]);
      if constexpr (kKind == eFastKind::kPicture) __builtin_prefetch(&mMidHead[mMidHash[i + kAhead]]);
      __builtin_prefetch(&mNodes[uint32(mHead[mHash[i + kRootAhead]]) & (kWindow - 1)]);
      if (maxLen >= (kKind == eFastKind::kPicture ? 5u : 4u)) VisitTree(in, n, pos, maxLen, mHash[i], best);
      if constexpr (kKind == eFastKind::kPicture) {
        if (maxLen >= 4) VisitMid(in, pos, mMidHash[i], best);
      }
    }
    // The nearest 3-byte match less than 1 KiB back, unless the tree's match
    // gains more than any 3-byte match can.
    const sint32 base = mnPosBase;
    const sint32 self = base + sint32(pos);
    const uint32 key3 = maxLen >= 4 ? Load32(in + pos) & kLow3 : Load32Of3(in + pos);
    const uint32 h3 = (key3 * 0x9E3779B1u) >> (32 - kNearBits);
    if (best.gain <= 1) {
      // Mostly the bucket's newest entry decides: out of reach (none
      // nearer), or holding these three bytes (the nearest). Only another
      // string there sends the search along the chain.
      const sint32 nearStart = base + (pos > kNear ? sint32(pos - kNear) : 0);
      sint32 c = mNearHead[h3];
      const bool reach = c >= nearStart;
      // (c + 4 <= pos + 3 <= n: four bytes can be read there; out of reach,
      // the four bytes of `none` are read instead, keeping a branch away)
      static constexpr uint8 none[4] = {};
      bool same = reach && (Load32(reach ? in + uint32(c - base) : none) & kLow3) == key3;
      if (reach && !same) {
        for (c = mNearLink[uint32(c) & (kNear - 1)]; c >= nearStart; c = mNearLink[uint32(c) & (kNear - 1)]) {
          if ((Load32(in + uint32(c - base)) & kLow3) == key3) {
            same = true;
            break;
          }
        }
      }
      // Taken when nothing gains as much, or what does is further back.
      const uint32 o = uint32(self) - uint32(c) - 1;  // (unused when none was found)
      const uint32 mask = 0u - uint32(same & ((best.gain < 1) | (best.off > o)));
      best.len ^= (best.len ^ 3u) & mask;
      best.off ^= (best.off ^ o) & mask;
      best.gain ^= (best.gain ^ 1) & sint32(mask);
    }
    mNearLink[uint32(self) & (kNear - 1)] = mNearHead[h3];
    mNearHead[h3] = self;
  }

  // Pictures: the nearest match of four bytes less than 16 KiB back, unless
  // the tree's match gains more than any 4-byte match can; enters pos.
  [[gnu::always_inline]] void VisitMid(const uint8* in, uint32 pos, uint32 h, sBest& best) {
    const sint32 base = mnPosBase;
    const sint32 self = base + sint32(pos);
    if (best.gain <= 2) {
      const uint32 key = Load32(in + pos);
      const sint32 start = base + (pos > kMid ? sint32(pos - kMid) : 0);
      for (sint32 c = mMidHead[h]; c >= start; c = mMidLink[uint32(c) & (kMid - 1)]) {
        if (Load32(in + uint32(c - base)) == key) {
          // Taken when nothing gains as much, or what does is further back.
          const uint32 o = uint32(self) - uint32(c) - 1;
          const sint32 g = o < 1024 ? 2 : 1;
          if (g > best.gain || (g == best.gain && o < best.off)) {
            best.len = 4;
            best.off = o;
            best.gain = g;
          }
          break;
        }
      }
    }
    mMidLink[uint32(self) & (kMid - 1)] = mMidHead[h];
    mMidHead[h] = self;
  }

  // Searches the tree of bucket h for matches of four bytes and more (five
  // for pictures), and enters pos.
  [[gnu::always_inline]] void VisitTree(const uint8* in, uint32 n, uint32 pos, uint32 maxLen, uint32 h, sBest& best) {
    const sint32 base = mnPosBase;
    const sint32 windowStart = base + (pos > kMaxBack ? sint32(pos - kMaxBack) : 0);
    sNode* const nodes = mNodes.get();
    sint32 cand = mHead[h];
    const sint32 self = base + sint32(pos);
    mHead[h] = self;
    sNode& me = nodes[uint32(self) & (kWindow - 1)];
    const uint64 key = KeyAt(in, n, pos);
    me.key = key;
    // link[1]: where the next position ordered before pos goes, link[0]:
    // after it; sideLen: the bytes every position on that side shares with
    // pos. Indexed by the comparison, so the descent takes no branch on it.
    sint32* link[2] = {&me.child[1], &me.child[0]};
    uint32 sideLen[2] = {0, 0};
    const uint8* const cur = in + pos;
    for (;;) {
      if (cand < windowStart) {
        *link[0] = *link[1] = kNoPosition;
        return;
      }
      const uint32 c = uint32(cand - base);
      sNode& node = nodes[uint32(cand) & (kWindow - 1)];
      const uint64 d = node.key ^ key;
      uint32 len, less;
      if (d) {  // they differ within the first eight bytes
        len = uint32(__builtin_clzll(d)) >> 3;
        less = node.key < key;
        if (len > maxLen) len = maxLen;
      } else {
        uint32 from = sideLen[0] < sideLen[1] ? sideLen[0] : sideLen[1];  // shared by the whole subtree
        if (from < 8) from = 8;
        len = from < maxLen ? from + MatchLength(cur + from, in + c + from, maxLen - from) : maxLen;
        less = len < maxLen && in[c + len] < cur[len];
      }
      best.Offer(len, pos - c - 1);
      if (len >= maxLen) {
        *link[1] = node.child[0];
        *link[0] = node.child[1];
        return;
      }
      *link[less] = cand;
      link[less] = &node.child[less];
      sideLen[less] = len;
      cand = node.child[less];
    }
  }
};

// Normal mode: every position is entered, but only match starts and literals
// are searched. As in fast mode, a short chain of the 3-byte hash over the
// last 1 KiB gives the nearest 3-byte match (farther ones cannot gain), and
// the longer matches are found on chains keyed by the positions' first bytes:
// 4 and, on inputs with many long repeats, 6, 8 and 16 bytes, or 6, 8 and
// 12 on ordinary text (where searches without a long match mostly need 5 to
// 7 bytes, and after one 9 to 20), or 4 alone where long repeats are rare
// (see ChooseKeys; any set gives the same matches, only the time differs). Once the best match is bl bytes long, only candidates
// matching at least bl + 1 bytes can still be taken, and all of them share
// the longest key of at most bl + 1 bytes with the position: the walk goes on
// along that key's chain. When the best match covers the key, the current
// candidate lies on the position's chain of that key and the walk continues
// from it; otherwise it takes the key's chain from its head, passing over the
// candidates newer than the current one (any of them that could be taken
// shares the shorter key too, so was already seen).
// The chain finder's tables, shared by its key sets.
struct sChainTables {
  static constexpr uint32 kMaxLevels = 5;
  static constexpr uint32 kMaxBits3 = 18, kMaxBits = 16;
  static constexpr size_t kHeadsSize = (size_t(1) << kMaxBits3) + (kMaxLevels - 1) * (size_t(1) << kMaxBits);
  // The near 3-byte chain: heads by hash, links of the last 1 KiB of positions.
  static constexpr uint32 kNearBits = 12, kNear = 1024;
  std::unique_ptr<sint32[]> mTables;  // the heads of every level, the near heads, then the links
  sint32* mHead[kMaxLevels] = {};
  sint32* mNearHead = nullptr;
  sint32* mNearLink = nullptr;
  sint32* mChain = nullptr;  // per level, one link per window slot
  sTableBase mBase;
  sint32 mnPosBase = 0;
  // Shifts that leave a hash's top bits: the first level's table has about
  // two buckets per input byte (few keys share one, and its chains are walked
  // at every search), the longer keys' tables half a bucket (their chains are
  // only walked after a match).
  uint32 mnShiftFirst = 0, mnShiftLong = 0;

  // Heads of a level that had another key in an earlier call hold only
  // positions before the window, which end every walk.
  bool Start(uint32 n) {
    if (!mTables) {
      mTables.reset(new (std::nothrow) sint32[kHeadsSize + (size_t(1) << kNearBits) + kNear + size_t(kWindow) * kMaxLevels]);
      if (!mTables) return false;
      mHead[0] = mTables.get();
      for (uint32 i = 1; i < kMaxLevels; ++i)
        mHead[i] = mTables.get() + (size_t(1) << kMaxBits3) + (i - 1) * (size_t(1) << kMaxBits);
      mNearHead = mTables.get() + kHeadsSize;
      mNearLink = mNearHead + (size_t(1) << kNearBits);
      mChain = mNearLink + kNear;
      mBase.mnBase = 0x7FFFFFFF;
    }
    bool clear = false;
    mnPosBase = mBase.Reserve(n, clear);
    if (clear) std::fill_n(mTables.get(), kHeadsSize + (size_t(1) << kNearBits), kNoPosition);
    mnShiftFirst = 64 - TableBits(n, kMaxBits3);
    mnShiftLong = 64 - TableBits(n / 4, kMaxBits);
    return true;
  }
};

// The key sets: 4 bytes; 4, 6, 8 and 12; 4, 6, 8 and 16.
enum eKeySet : uint32 { kKeysShort = 0, kKeysText = 1, kKeysRepeats = 2 };
struct sKeys {
  uint32 count;
  uint32 len[sChainTables::kMaxLevels];
};
constexpr sKeys kKeySets[] = {{1, {4}}, {4, {4, 6, 8, 12}}, {4, {4, 6, 8, 16}}};

// Picks the key lengths from a sample of every fourth position: where few
// 8-byte strings repeat (pictures, packed data) the walks rarely get past 4
// bytes, and fewer chains mean fewer scattered writes per position; where
// many 16-byte strings recur again and again, the walks along the 8-byte
// chain would pass them all, so 16-byte chains (and 6) pay for themselves.
eKeySet ChooseKeys(const uint8* in, uint32 n) {
  if (n < 65536) return kKeysRepeats;  // small inputs: the sample would cost more than it saves
  const uint32 samples = (n - 15) / 4;
  uint32 bits = 10;
  while (bits < 24 && (1u << bits) < samples) ++bits;
  thread_local std::vector<uint8> seen;
  seen.assign(size_t(2) << bits, 0);
  uint8* const seen8 = seen.data();
  uint8* const seen16 = seen.data() + (size_t(1) << bits);
  // Entries hold a tag from further hash bits, so two strings rarely pass
  // for one: an 8-bit tag per 8-byte string; a 6-bit tag and a count of up
  // to 3 per 16-byte string.
  uint32 repeats8 = 0, recurring16 = 0;
  for (uint32 p = 0; p + 16 <= n; p += 4) {
    constexpr uint64 kMul = 0x9E3779B97F4A7C15ull;
    const uint64 a = Load64(in + p) * kMul;
    const uint64 b = (a ^ Load64(in + p + 8)) * kMul;
    const uint32 h8 = uint32(a >> (64 - bits)), h16 = uint32(b >> (64 - bits));
    const uint8 tag8 = uint8(a | 1), tag16 = uint8(b & 0xFC);
    repeats8 += seen8[h8] == tag8;
    seen8[h8] = tag8;
    const uint8 e = seen16[h16];
    const uint32 count = (e & 0xFC) == tag16 && e ? (e & 3u) : 0u;
    recurring16 += count >= 3;
    seen16[h16] = uint8(tag16 | (count < 3 ? count + 1 : 3));
  }
  if (repeats8 * 10 < samples) return kKeysShort;
  // Nearly every 8-byte string repeating (a small vocabulary), or many
  // 16-byte ones recurring: the long keys' chains pay for themselves.
  if (uint64(repeats8) * 4 > uint64(samples) * 3 || uint64(recurring16) * 20 > uint64(samples) * 7) return kKeysRepeats;
  return kKeysText;
}

template <eKeySet kSet>
struct sChainFinder {
  static constexpr uint32 kMaxLevels = sChainTables::kMaxLevels;
  static constexpr uint32 kLevels = kKeySets[kSet].count;
  // Each level's key length (4 to 16 bytes).
  static constexpr uint32 Key(uint32 level) { return kKeySets[kSet].len[level]; }
  static_assert(Key(0) == 4);
  static constexpr uint32 kNearBits = sChainTables::kNearBits, kNear = sChainTables::kNear;
  sChainTables& t;
  sint32* const* const mHead = t.mHead;
  sint32* const mNearHead = t.mNearHead;
  sint32* const mNearLink = t.mNearLink;
  sint32* const mChain = t.mChain;
  const sint32 mnPosBase = t.mnPosBase;
  const uint32 mnShiftFirst = t.mnShiftFirst, mnShiftLong = t.mnShiftLong;

  explicit sChainFinder(sChainTables& tables) : t(tables) {}

  void Hashes(const uint8* in, uint32 n, uint32 p, uint32* h) const {
    const uint8* at = in + p;
    uint8 tail[16];
    if (p + 16 > n) {  // near the end: bytes past it count as 0
      std::memset(tail, 0, sizeof tail);
      if (p < n) std::memcpy(tail, in + p, n - p);
      at = tail;
    }
    constexpr uint64 kMul = 0x9E3779B97F4A7C15ull;
    uint64 w0 = Load64(at), w1 = Load64(at + 8);
    if constexpr (std::endian::native != std::endian::little) {
      w0 = __builtin_bswap64(w0);
      w1 = __builtin_bswap64(w1);
    }
    const uint64 acc = w0 * kMul;
    // (The key lengths are known when compiling: each level's line is picked then.)
    auto hashOf = [&](uint32 key, uint32 shift) -> uint32 {
      if (key < 8) return uint32(((w0 & ((1ull << (8 * key)) - 1)) * kMul) >> shift);
      if (key == 8) return uint32(acc >> shift);
      if (key < 16) return uint32(((acc ^ (w1 & ((1ull << (8 * (key - 8))) - 1))) * kMul) >> shift);
      return uint32(((acc ^ w1) * kMul) >> shift);
    };
    #pragma GCC unroll 8
    for (uint32 i = 0; i < kLevels; ++i) h[i] = hashOf(Key(i), i == 0 ? mnShiftFirst : mnShiftLong);
    // The near chain's hash of the first three bytes.
    h[kMaxLevels] = (uint32(w0 & 0xFFFFFFu) * 0x9E3779B1u) >> (32 - kNearBits);
  }

  void Enter(uint32 p, const uint32* h) {
    const sint32 self = mnPosBase + sint32(p);
    sint32* const links = mChain + (uint32(self) & (kWindow - 1));
    #pragma GCC unroll 8
    for (uint32 i = 0; i < kLevels; ++i) {
      links[size_t(i) * kWindow] = mHead[i][h[i]];
      mHead[i][h[i]] = self;
    }
    mNearLink[uint32(self) & (kNear - 1)] = mNearHead[h[kMaxLevels]];
    mNearHead[h[kMaxLevels]] = self;
  }

  // Enters positions [from, to), fetching the head entries a few positions
  // ahead (entering is bound by those scattered reads).
  void EnterRange(const uint8* in, uint32 n, uint32 from, uint32 to) {
    constexpr uint32 kAhead = 8;
    uint32 ring[kAhead][kMaxLevels + 1];
    auto fetch = [&](uint32 p) {
      uint32* h = ring[p % kAhead];
      Hashes(in, n, p, h);
      #pragma GCC unroll 8
      for (uint32 i = 0; i < kLevels; ++i) __builtin_prefetch(&mHead[i][h[i]], 1);
    };
    for (uint32 p = from; p < to && p < from + kAhead; ++p) fetch(p);
    for (uint32 p = from; p < to; ++p) {
      Enter(p, ring[p % kAhead]);
      if (p + kAhead < to) fetch(p + kAhead);
    }
  }

  sint32 Link(sint32 cand, uint32 level) const { return mChain[size_t(level) * kWindow + (uint32(cand) & (kWindow - 1))]; }

  // The shortest match that could still be taken from a candidate of the
  // given distance band (0: under 1 KiB back, 1: under 16 KiB, 2: further):
  // longer than the best, and gaining more than it with the band's command.
  static uint32 Need(const sBestMatch& best, uint32 band) {
    const uint32 g = best.mnLen - best.mnCost;  // the best's gain (0 before any match)
    uint32 len;
    if (band == 0 && g + 3 <= 10) len = g + 3;
    else if (band <= 1 && g + 4 <= 67) len = g + 4;
    else len = g + 5;
    return len > best.mnLen + 1 ? len : best.mnLen + 1;
  }
  static constexpr uint32 kLateMove = 2;
  uint32 LevelFor(uint32 need) const {
    uint32 level = 0;
    while (level + 1 < kLevels && Key(level + 1) <= need) ++level;
    return level;
  }

  // A match of three bytes gains only less than 1 KiB back, where the near
  // chain gives the nearest one; every longer match shares the 4-byte key
  // the chains start with. Of the two, the match that gains more is taken,
  // the nearer when both gain the same: the very choice of the walk over all
  // candidates.
  void Search(const uint8* in, uint32 pos, uint32 maxLen, const uint32* h, sBestMatch& best) const {
    if (maxLen < 3) return;
    if (maxLen >= 4) SearchChains(in, pos, maxLen, h, best);
    const sint32 gain = sint32(best.mnLen) - sint32(best.mnCost);
    if (gain > 1) return;  // more than any 3-byte match gains
    const sint32 base = mnPosBase;
    const uint8* const cur = in + pos;
    const uint32 key = maxLen >= 4 ? Load32(cur) & kLow3 : Load32Of3(cur);
    const sint32 nearStart = base + (pos > kNear ? sint32(pos - kNear) : 0);
    for (sint32 c = mNearHead[h[kMaxLevels]]; c >= nearStart; c = mNearLink[uint32(c) & (kNear - 1)]) {
      // (c + 4 <= pos + 3 <= n: four bytes can be read there)
      if ((Load32(in + uint32(c - base)) & kLow3) == key) {
        const uint32 o = pos - uint32(c - base) - 1;
        if (gain < 1 || best.mnOff > o) {
          best.mnLen = 3;
          best.mnCost = 2;
          best.mnOff = o;
        }
        return;
      }
    }
  }

  void SearchChains(const uint8* in, uint32 pos, uint32 maxLen, const uint32* h, sBestMatch& best) const {
    const sint32 base = mnPosBase;
    const sint32 windowStart = base + (pos > kMaxBack ? sint32(pos - kMaxBack) : 0);
    const uint8* const cur = in + pos;
    // Candidates at or before bandFloor lie in a farther distance band.
    uint32 band = 0;
    sint32 bandFloor = base + sint32(pos) - 1 - 1024;
    uint32 need = 3, level = 0;
    // Candidates walked since the band last changed without moving to the
    // longer key it allows (on short chains the move costs more than it saves).
    uint32 late = 0, lateLevel = 0;
    sint32 cand = mHead[0][h[0]];
    while (cand >= windowStart) {
      if (cand <= bandFloor) {
        while (band < 2 && cand <= bandFloor) {
          ++band;
          bandFloor = band == 1 ? base + sint32(pos) - 1 - 16384 : kNoPosition;
        }
        need = Need(best, band);
        if (need > maxLen) return;
        lateLevel = LevelFor(need);
        late = 0;
      }
      if (lateLevel > level && ++late > kLateMove) {
        // Every candidate from here on that can be taken shares the
        // longer key: go on along its chain from this candidate.
        level = lateLevel;
        sint32 from = mHead[level][h[level]];
        while (from > cand) from = Link(from, level);
        cand = from;
        continue;
      }
      const uint32 c = uint32(cand - base);
      // A candidate can only be taken when it matches at least `need` bytes.
      if (cur[need - 1] == in[c + need - 1]) {
        const uint32 len = MatchLength(cur, in + c, maxLen);
        if (best.Offer(len, pos - c - 1)) {
          if (len >= maxLen) return;
          need = Need(best, band);
          if (need > maxLen) return;
          const uint32 next = LevelFor(need);
          lateLevel = next;
          if (next != level) {
            level = next;
            if (Key(level) > len) {
              // The position's own chain of the longer key, past the
              // candidates newer than this one.
              sint32 from = mHead[level][h[level]];
              while (from >= cand) from = Link(from, level);
              cand = from;
              continue;
            }
          }
        } else if (len >= maxLen) {
          return;  // nothing further back can match further
        }
      }
      cand = Link(cand, level);
    }
  }
};

// Writes the command of a match of M bytes with distance field o (D - 1) in
// `cost` bytes, carrying the L (0 to 3) literal bytes at `lits`.
inline uint8* WriteMatch(uint8* out, const uint8* lits, uint32 L, uint32 M, uint32 cost, uint32 o) {
  if (cost == 2) {
    *out++ = uint8(((o >> 3) & 0x60) + ((M - 3) << 2) + L);
    *out++ = uint8(o & 0xFF);
  } else if (cost == 3) {
    *out++ = uint8(0x80 + (M - 4));
    *out++ = uint8((L << 6) + (o >> 8));
    *out++ = uint8(o & 0xFF);
  } else {
    *out++ = uint8(0xC0 + (((o >> 16) & 1) << 4) + (((M - 5) >> 8) << 2) + L);
    *out++ = uint8((o >> 8) & 0xFF);
    *out++ = uint8(o & 0xFF);
    *out++ = uint8((M - 5) & 0xFF);
  }
  // Four bytes copied cost less than a copy of 0 to 3: literals end where the
  // match starts, three bytes or more before the input's end, so four can be
  // read from the first of them (none: four zeros are copied), and the block
  // has room well past what it holds.
  static constexpr uint8 none[4] = {};
  std::memcpy(out, L ? lits : none, 4);
  return out + L;
}

}  // namespace

namespace {

// Normal mode: every position is entered, the rest of a match after it.
template <eKeySet kSet>
struct sNormalVisits {
  sChainFinder<kSet> chains;
  void Visit(const uint8* in, uint32 n, uint32 pos, uint32 maxLen, sBestMatch& best) {
    uint32 h[sChainTables::kMaxLevels + 1];
    chains.Hashes(in, n, pos, h);
    chains.Search(in, pos, maxLen, h, best);
    chains.Enter(pos, h);
  }
  void AfterMatch(const uint8* in, uint32 n, uint32 pos, uint32 len) { chains.EnterRange(in, n, pos + 1, pos + len); }
};

template <class tVisits>
uint32 EncodeWith(tVisits&& visits, const uint8* in, uint32 n, uint8* dst, uint32 limit) {
  uint8* out = dst;
  uint32 pos = 0, pending = 0, litStart = 0;
  while (pos < n) {
    const uint32 maxLen = (n - pos) < kMaxMatch ? (n - pos) : kMaxMatch;
    sBestMatch best;
    visits.Visit(in, n, pos, maxLen, best);
    if (!best.Found()) {
      ++pending;
      ++pos;
      // Every pending literal will take at least its own byte, and the end
      // command one more.
      if (uint32(out - dst) + pending + 1 >= limit) return 0;
      continue;
    }
    out = FlushLiteralRuns(out, in, litStart, pending);
    out = WriteMatch(out, in + litStart, pending, best.mnLen, best.mnCost, best.mnOff);
    pending = 0;
    visits.AfterMatch(in, n, pos, best.mnLen);
    pos += best.mnLen;
    litStart = pos;
    if (uint32(out - dst) + 1 >= limit) return 0;
  }
  return FinishCommands(out, dst, in, litStart, pending, limit);
}

// Fast mode's encoder: the steps of EncodeWith with the fast finder.
template <eFastKind kKind>
uint32 EncodeFast(sFastFinder& finder, const uint8* in, uint32 n, uint8* dst, uint32 limit) {
  uint8* out = dst;
  uint32 pos = 0, pending = 0, litStart = 0;
  while (pos < n) {
    const uint32 maxLen = (n - pos) < kMaxMatch ? (n - pos) : kMaxMatch;
    sFastFinder::sBest best;
    if (maxLen >= 3) finder.Visit<kKind>(in, n, pos, maxLen, best);  // (else no match can start here, nor later reach here)
    if (best.gain <= 0) {
      ++pending;
      ++pos;
      // Every pending literal will take at least its own byte, and the end
      // command one more.
      if (uint32(out - dst) + pending + 1 >= limit) return 0;
      continue;
    }
    out = FlushLiteralRuns(out, in, litStart, pending);
    out = WriteMatch(out, in + litStart, pending, best.len, best.len - uint32(best.gain), best.off);
    pending = 0;
    pos += best.len;
    litStart = pos;
    if (uint32(out - dst) + 1 >= limit) return 0;
  }
  return FinishCommands(out, dst, in, litStart, pending, limit);
}

}  // namespace

uint32 cJQCompressor::EncodeCommands(const uint8* in, uint32 n, uint8* dst, bool fast, uint32 limit) {
  if (fast) {
    thread_local sFastFinder finderOfThread;
    sFastFinder& finder = finderOfThread;
    if (!finder.Start(in, n)) return 0;
    switch (finder.mKind) {
      case eFastKind::kText:
        return EncodeFast<eFastKind::kText>(finder, in, n, dst, limit);
      case eFastKind::kPacked:
        return EncodeFast<eFastKind::kPacked>(finder, in, n, dst, limit);
      default:
        return EncodeFast<eFastKind::kPicture>(finder, in, n, dst, limit);
    }
  }
  thread_local sChainTables tablesOfThread;
  sChainTables& tables = tablesOfThread;
  if (!tables.Start(n)) return 0;
  switch (ChooseKeys(in, n)) {
    case kKeysShort:
      return EncodeWith(sNormalVisits<kKeysShort>{sChainFinder<kKeysShort>(tables)}, in, n, dst, limit);
    case kKeysText:
      return EncodeWith(sNormalVisits<kKeysText>{sChainFinder<kKeysText>(tables)}, in, n, dst, limit);
    default:
      return EncodeWith(sNormalVisits<kKeysRepeats>{sChainFinder<kKeysRepeats>(tables)}, in, n, dst, limit);
  }
}

uint32 cJQCompressor::MinCompressedSize(const uint8* in, uint32 n, uint32 enough) {
  uint32 bound = kHeaderSize + 1;  // header and end command
  if (n < 3) return bound + n;
  // The 3-byte strings seen so far, as bits of a table of about 32 bits per
  // input byte indexed by a hash of the string. Two strings may share a bit,
  // so a new string can read as seen: that only lowers the bound.
  // Tables for inputs up to 256 KiB are kept per thread; larger ones (up to
  // 16 MiB, for inputs of 4 MiB and more) are made per call: the allocator
  // hands the same memory back, and keeping them would hold 16 MiB per thread.
  constexpr uint32 kKeptBits = 23, kMostBits = 27;
  uint32 bits = 16;
  while (bits < kMostBits && (1ull << bits) < 32ull * n) ++bits;
  const size_t words = (size_t(1) << bits) / 64;
  thread_local std::unique_ptr<uint64[]> kept;
  std::unique_ptr<uint64[]> own;
  uint64* table;
  if (bits <= kKeptBits) {
    if (!kept) kept.reset(new (std::nothrow) uint64[(size_t(1) << kKeptBits) / 64]);
    table = kept.get();
  } else {
    own.reset(new (std::nothrow) uint64[words]);
    table = own.get();
  }
  if (!table) return bound;
  // Large tables (inputs from 64 KiB) miss the caches at every string: the
  // word of the string kAhead positions on is fetched early.
  constexpr uint32 kAhead = 16;
  const uint32 fetchBelow = bits > 21 && n > kAhead + 2 ? n - kAhead - 2 : 0;
  std::memset(table, 0, words * sizeof(uint64));
  const uint32 shift = 32 - bits;
  // rep(q): the 3 bytes starting at q (may) repeat an earlier start; false
  // outside the input.
  bool r2 = false, r1 = false;  // rep(p - 2), rep(p - 1)
  uint32 v = uint32(in[0]) << 8 | in[1];
  // With a goal, the scan also ends once the bytes left could not lift the
  // count to it any more (the count then stays below it, as it would anyway).
  const uint64 hopeless = enough == 0xFFFFFFFFu ? 0 : enough;
  for (uint32 p = 0; p < n && bound < enough; ++p) {
    if (uint64(bound) + (n - p) < hopeless) break;
    bool r0 = false;
    if (p < fetchBelow) {
      const uint32 ahead = uint32(in[p + kAhead]) << 16 | uint32(in[p + kAhead + 1]) << 8 | in[p + kAhead + 2];
      __builtin_prefetch(&table[((ahead * 0x9E3779B1u) >> shift) >> 6], 1);
    }
    if (p + 2 < n) {
      v = (v << 8 | in[p + 2]) & 0xFFFFFFu;
      const uint32 h = (v * 0x9E3779B1u) >> shift;
      const uint64 bit = 1ull << (h & 63);
      uint64& word = table[h >> 6];
      r0 = (word & bit) != 0;
      word |= bit;
    }
    if (!r0 && !r1 && !r2) ++bound;  // no match can cover p
    r2 = r1;
    r1 = r0;
  }
  return bound;
}

bool cJQCompressor::Compress(const void* src, uint32 srcLen, void* dst, uint32& outLen) {
  return CompressBelow(src, srcLen, dst, 0xFFFFFFFFu, outLen);
}

bool cJQCompressor::CompressBelow(const void* src, uint32 srcLen, void* dst, uint32 limit, uint32& outLen) {
  outLen = 0;
  if (limit <= kHeaderSize + 1) return false;
  if (!dst || (!src && srcLen) || srcLen >= kMaxBlockSize) return false;
  uint8* d = static_cast<uint8*>(dst);
  d[4] = 0x10;
  d[5] = 0xFB;
  d[6] = uint8(srcLen >> 16);
  d[7] = uint8(srcLen >> 8);
  d[8] = uint8(srcLen);
  const uint32 body =
      EncodeCommands(static_cast<const uint8*>(src), srcLen, d + kHeaderSize, mbFastMode, limit - kHeaderSize);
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
    // Short copies move a fixed 4 or 16 bytes where both buffers have room:
    // the bytes past the command's own are written over by what follows.
    if (L <= 4 && srcLen - in >= 4 && uint64(out) + 4 <= cap) {
      std::memcpy(dst + out, src + in, 4);
    } else if (L) {
      std::memcpy(dst + out, src + in, L);  // `dst` may be null when cap is 0
    }
    in += L;
    out += L;
    if (end) break;
    if (M) {
      if (D > out) return false;
      uint8* p = dst + out;
      const uint8* q = p - D;
      if (D >= M && M <= 16 && uint64(out) + 16 <= cap) {
        // The source bytes past the match may lie in the target: all are
        // read before any is written.
        uint8 bytes[16];
        std::memcpy(bytes, q, 16);
        std::memcpy(p, bytes, 16);
      } else if (D >= M) {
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
