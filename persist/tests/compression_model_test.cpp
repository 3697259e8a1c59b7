// The package compression codec against a decoder written separately from
// the block format: blocks the encoder makes of seeded inputs (random bytes,
// runs, repeats planted at the edges of every distance and length band, long
// literal stretches, empty and one-byte input) decode exactly through both,
// follow the format's field rules and command choice, and come out as the
// command sequence the format's greedy rules give for a planted repeat;
// damaged blocks (cut at every length, changed bytes, distances before the
// output's start, lengths past the room, sizes that lie) are refused by the
// real decoder exactly when the reference refuses them or produces another
// size, with no byte read past the block or written past the room (both end
// at an inaccessible page).
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <random>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "persist/JQDBCompression.h"

namespace {

using Bytes = std::vector<uint8>;

// ---- reference decoder, from the block format alone ----------------------

struct RefCommand {
  uint32 form;  // 0 short, 1 medium, 2 long, 3 literal run, 4 end
  uint32 L, M, D;
};

struct RefResult {
  bool ok = false;
  uint32 headerSize = 0;
  Bytes out;
  std::vector<RefCommand> commands;
};

// Decodes the block's commands with room for `cap` bytes; the result's size
// is the header's, whatever was produced.
RefResult RefDecode(const Bytes& blk, uint32 cap) {
  RefResult r;
  const size_t n = blk.size();
  if (n < 9) return r;
  size_t at = 4;
  if (blk[4] & 1) {
    if (n < 12) return r;
    at += 3;
  }
  r.headerSize = (uint32(blk[at + 2]) << 16) | (uint32(blk[at + 3]) << 8) | blk[at + 4];
  at += 5;
  int64_t room = cap;
  for (;;) {
    if (at >= n) return r;
    const uint32 b0 = blk[at];
    RefCommand c{};
    size_t ops = 0;
    if (b0 <= 0x7F) {
      ops = 1;
    } else if (b0 <= 0xBF) {
      ops = 2;
    } else if (b0 <= 0xDF) {
      ops = 3;
    }
    if (at + 1 + ops > n) return r;
    const uint32 b1 = ops > 0 ? blk[at + 1] : 0, b2 = ops > 1 ? blk[at + 2] : 0, b3 = ops > 2 ? blk[at + 3] : 0;
    if (b0 <= 0x7F) {
      c = {0, b0 & 3, ((b0 >> 2) & 7) + 3, ((b0 & 0x60) << 3) + b1 + 1};
    } else if (b0 <= 0xBF) {
      c = {1, b1 >> 6, (b0 & 0x3F) + 4, ((b1 & 0x3F) << 8) + b2 + 1};
    } else if (b0 <= 0xDF) {
      c = {2, b0 & 3, ((b0 & 0x0C) << 6) + b3 + 5, ((b0 & 0x10) << 12) + (b1 << 8) + b2 + 1};
    } else if (b0 <= 0xFB) {
      c = {3, ((b0 & 0x1F) << 2) + 4, 0, 0};
    } else {
      c = {4, b0 & 3, 0, 0};
    }
    at += 1 + ops;
    room -= int64_t(c.L) + c.M;
    if (room < 0) return r;
    if (at + c.L > n) return r;
    r.out.insert(r.out.end(), blk.begin() + long(at), blk.begin() + long(at + c.L));
    at += c.L;
    r.commands.push_back(c);
    if (c.form == 4) break;
    if (c.D > r.out.size()) return r;
    for (uint32 i = 0; i < c.M; ++i) r.out.push_back(r.out[r.out.size() - c.D]);
  }
  r.ok = true;
  return r;
}

// ---- guarded buffers ------------------------------------------------------

// `size` bytes that end where an inaccessible page begins, so that a read or
// write past them faults; the bytes before them are filled with a mark that a
// write before the start would change.
class Guarded {
 public:
  explicit Guarded(size_t size) : mSize(size) {
    const size_t page = size_t(::sysconf(_SC_PAGESIZE));
    mSpan = ((size + kFront + page - 1) / page + 1) * page;
    void* m = ::mmap(nullptr, mSpan, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    EXPECT_NE(m, MAP_FAILED);
    mBase = static_cast<uint8*>(m);
    EXPECT_EQ(::mprotect(mBase + mSpan - page, page, PROT_NONE), 0);
    mData = mBase + mSpan - page - size;
    std::memset(mBase, 0xA5, size_t(mData - mBase));
  }
  ~Guarded() { ::munmap(mBase, mSpan); }
  Guarded(const Guarded&) = delete;
  Guarded& operator=(const Guarded&) = delete;

  uint8* data() { return mData; }
  size_t size() const { return mSize; }
  bool FrontIntact() const {
    for (const uint8* p = mBase; p < mData; ++p)
      if (*p != 0xA5) return false;
    return true;
  }

 private:
  static constexpr size_t kFront = 64;
  size_t mSize, mSpan;
  uint8* mBase;
  uint8* mData;
};

struct RealResult {
  bool ok;
  uint32 size;
  Bytes out;
};

// The real decoder over a guarded copy of the block, into a guarded room of
// `cap` bytes.
RealResult RealDecode(const Bytes& blk, uint32 cap) {
  Guarded in(blk.size()), room(cap);
  if (!blk.empty()) std::memcpy(in.data(), blk.data(), blk.size());
  std::memset(room.data(), 0x5A, cap);
  cJQCompressor c;
  uint32 size = 0xDEADBEEF;
  const bool ok = c.Decompress(in.data(), uint32(blk.size()), room.data(), cap, size);
  EXPECT_TRUE(room.FrontIntact());
  if (!blk.empty()) {
    EXPECT_EQ(std::memcmp(in.data(), blk.data(), blk.size()), 0);
  }
  RealResult r{ok, size, {}};
  if (ok) r.out.assign(room.data(), room.data() + std::min<uint32>(size, cap));
  else EXPECT_EQ(size, 0xDEADBEEFu) << "size set on failure";
  return r;
}

uint32 LengthWord(const Bytes& b) {
  return uint32(b[0]) | (uint32(b[1]) << 8) | (uint32(b[2]) << 16) | (uint32(b[3]) << 24);
}

void SetLengthWord(Bytes& b, uint32 v) {
  for (int i = 0; i < 4; ++i) b[size_t(i)] = uint8(v >> (8 * i));
}

// The command decoder alone (as the other stored forms built on the same
// commands call it) over a guarded copy of the block's commands, into a
// guarded room of `cap` bytes: it succeeds exactly when the reference decodes
// them within that room, with the same bytes, and tells how many bytes of
// the stream it took.
void ExpectCommandsAgree(const Bytes& blk, uint32 cap, const std::string& what) {
  if (blk.size() < 9 || (blk[4] & 1)) return;
  const Bytes cmds(blk.begin() + 9, blk.end());
  Bytes asBlock = blk;
  asBlock[6] = asBlock[7] = asBlock[8] = 0;  // the reference's room alone limits it
  const RefResult ref = RefDecode(asBlock, cap);
  Guarded in(cmds.size()), room(cap);
  if (!cmds.empty()) std::memcpy(in.data(), cmds.data(), cmds.size());
  uint32 produced = 0, consumed = 0;
  const bool ok = cJQCompressor::DecodeCommands(in.data(), uint32(cmds.size()), room.data(), cap, produced, consumed);
  EXPECT_TRUE(room.FrontIntact()) << what;
  ASSERT_EQ(ok, ref.ok) << what << " (commands alone)";
  if (ok) {
    ASSERT_EQ(produced, ref.out.size()) << what;
    EXPECT_EQ(Bytes(room.data(), room.data() + produced), ref.out) << what;
    EXPECT_LE(consumed, cmds.size()) << what;
  }
}

// What the real decoder is to do with a block: accept it exactly when the
// reference decodes it within the room, the block's length word is its
// length, and the commands made the header's size.
void ExpectAgreement(const Bytes& blk, uint32 cap, const std::string& what) {
  ExpectCommandsAgree(blk, cap, what);
  const RefResult ref = RefDecode(blk, cap);
  const RealResult real = RealDecode(blk, cap);
  const bool expectOk = ref.ok && blk.size() >= 9 && LengthWord(blk) == blk.size() &&
                        ref.out.size() == ref.headerSize && ref.headerSize <= cap;
  ASSERT_EQ(real.ok, expectOk) << what;
  if (expectOk) {
    EXPECT_EQ(real.size, ref.headerSize) << what;
    EXPECT_EQ(real.out, ref.out) << what;
  }
}

Bytes Compress(const Bytes& in, bool fast) {
  cJQCompressor c;
  c.SetFastMode(fast);
  const uint32 max = c.GetMaxCompressedSize(uint32(in.size()));
  Guarded dst(max);
  uint32 len = 0;
  EXPECT_TRUE(c.Compress(in.data(), uint32(in.size()), dst.data(), len));
  EXPECT_TRUE(dst.FrontIntact());
  EXPECT_LE(len, max);
  return Bytes(dst.data(), dst.data() + len);
}

// The block's header and every command follow the format's rules for what
// the encoder writes: the smallest form that holds the match, a gain over
// writing the bytes as literals, no match reaching 131,072 back, literal runs
// of 112 bytes but the last before a match or the end, at most 3 literals on
// a match or the end.
void ExpectWellFormed(const Bytes& blk, const Bytes& in, const std::string& what) {
  ASSERT_GE(blk.size(), 10u) << what;
  EXPECT_EQ(LengthWord(blk), blk.size()) << what;
  EXPECT_EQ(blk[4], 0x10) << what;
  EXPECT_EQ(blk[5], 0xFB) << what;
  const uint32 n = uint32(in.size());
  EXPECT_EQ(blk[6], uint8(n >> 16)) << what;
  EXPECT_EQ(blk[7], uint8(n >> 8)) << what;
  EXPECT_EQ(blk[8], uint8(n)) << what;
  EXPECT_TRUE(cJQCompressor::IsValid(blk.data(), uint32(blk.size()))) << what;
  EXPECT_EQ(cJQCompressor().GetUncompressedSize(blk.data()), n) << what;
  EXPECT_EQ(cJQCompressor().GetCompressedSize(blk.data()), blk.size()) << what;

  const RefResult ref = RefDecode(blk, n);
  ASSERT_TRUE(ref.ok) << what;
  ASSERT_EQ(ref.out, in) << what;
  ASSERT_EQ(ref.commands.back().form, 4u) << what;
  bool runBefore = false;
  uint32 lastRun = 0;
  for (size_t i = 0; i < ref.commands.size(); ++i) {
    const RefCommand& c = ref.commands[i];
    if (c.form == 3) {
      if (runBefore) {
        EXPECT_EQ(lastRun, 112u) << what << " command " << i;
      }
      runBefore = true;
      lastRun = c.L;
      continue;
    }
    runBefore = false;
    EXPECT_LE(c.L, 3u) << what << " command " << i;
    if (c.form == 4) {
      EXPECT_EQ(i + 1, ref.commands.size()) << what;
      continue;
    }
    const uint32 o = c.D - 1;
    const uint32 cost = (o < 1024 && c.M <= 10) ? 2 : (o < 16384 && c.M <= 67) ? 3 : 4;
    EXPECT_EQ(c.form + 2, cost) << what << " command " << i << " M " << c.M << " D " << c.D;
    EXPECT_GT(c.M, cost) << what << " command " << i;
    EXPECT_LE(c.D, 131071u) << what << " command " << i;
    EXPECT_LE(c.M, 1028u) << what << " command " << i;
  }
}

Bytes RandomBytes(std::mt19937& rng, size_t n) {
  Bytes b(n);
  for (auto& v : b) v = uint8(rng());
  return b;
}

// `n` random bytes in which no 3-byte string occurs twice, so that the
// encoder finds no match of its own in them.
Bytes DistinctTriples(std::mt19937& rng, size_t n) {
  std::unordered_set<uint32> seen;
  seen.reserve(n);
  Bytes b;
  while (b.size() < n) {
    const uint8 v = uint8(rng());
    if (b.size() >= 2) {
      const uint32 t = (uint32(b[b.size() - 2]) << 16) | (uint32(b.back()) << 8) | v;
      if (!seen.insert(t).second) continue;
    }
    b.push_back(v);
  }
  return b;
}

// Every 3-byte string of `in` occurs only once, but for those of the planted
// repeat from `from` on, each of which occurs once more exactly `from` back.
bool OnlyThePlantedRepeat(const Bytes& in, size_t from) {
  std::unordered_map<uint32, size_t> last;
  last.reserve(in.size());
  for (size_t p = 0; p + 2 < in.size(); ++p) {
    const uint32 t = (uint32(in[p]) << 16) | (uint32(in[p + 1]) << 8) | in[p + 2];
    auto [it, fresh] = last.emplace(t, p);
    if (!fresh && !(p >= from && it->second == p - from)) return false;
    it->second = p;
  }
  return true;
}

// The commands the format's rules give for `pending` literal bytes followed
// by a match (M, D) taken with them, or by the end when M is 0.
std::vector<RefCommand> LiteralsThen(uint32 pending, uint32 M, uint32 D) {
  std::vector<RefCommand> cmds;
  while (pending > 3) {
    const uint32 chunk = std::min<uint32>(pending & ~3u, 112);
    cmds.push_back({3, chunk, 0, 0});
    pending -= chunk;
  }
  if (M) {
    const uint32 o = D - 1;
    const uint32 form = (o < 1024 && M <= 10) ? 0 : (o < 16384 && M <= 67) ? 1 : 2;
    cmds.push_back({form, pending, M, D});
    pending = 0;
  }
  cmds.push_back({4, pending, 0, 0});
  return cmds;
}

bool SameCommands(const std::vector<RefCommand>& a, const std::vector<RefCommand>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i].form != b[i].form || a[i].L != b[i].L || a[i].M != b[i].M || a[i].D != b[i].D) return false;
  return true;
}

// Random bytes R of length D followed by the first M bytes of R: a repeat of
// M bytes planted exactly D back, after D literals. Both modes take it as one
// match when it gains over literals and the window reaches it, in the
// smallest form that holds it; otherwise every byte stays a literal.
TEST(CompressionModel, PlantedRepeatsAtEveryDistanceAndLengthBand) {
  const uint32 distances[] = {1, 2, 3, 4, 5, 111, 112, 113, 1023, 1024, 1025, 1026,
                              16383, 16384, 16385, 16386, 131070, 131071, 131072};
  const uint32 lengths[] = {3, 4, 5, 9, 10, 11, 66, 67, 68, 69, 1027, 1028};
  int seed = 0;
  for (uint32 D : distances) {
    for (uint32 M : lengths) {
      if (M > D) continue;  // runs are covered below
      std::mt19937 rng(uint32(1000 + seed++));
      Bytes in;
      do {
        in = DistinctTriples(rng, D);
        in.insert(in.end(), in.begin(), in.begin() + M);
      } while (!OnlyThePlantedRepeat(in, D));
      const uint32 o = D - 1;
      const uint32 cost = (o < 1024 && M <= 10) ? 2 : (o < 16384 && M <= 67) ? 3 : 4;
      const bool taken = D <= 131071 && M > cost;
      const auto expect = taken ? LiteralsThen(D, M, D) : LiteralsThen(D + M, 0, 0);
      for (bool fast : {false, true}) {
        const std::string what = "D " + std::to_string(D) + " M " + std::to_string(M) + (fast ? " fast" : "");
        const Bytes blk = Compress(in, fast);
        ExpectWellFormed(blk, in, what);
        EXPECT_TRUE(SameCommands(RefDecode(blk, uint32(in.size())).commands, expect)) << what;
        const RealResult real = RealDecode(blk, uint32(in.size()));
        ASSERT_TRUE(real.ok) << what;
        EXPECT_EQ(real.out, in) << what;
      }
    }
  }
}

// Runs of one byte after 0..5 distinct literals, at lengths around every
// match-length band: the run is one distance-1 match (cost 2 up to 10 bytes)
// after its first byte rides as a literal, split at 1028 bytes.
TEST(CompressionModel, RunsAroundEveryLengthBand) {
  const uint32 lengths[] = {1, 2, 3, 4, 5, 10, 11, 12, 67, 68, 69, 1028, 1029, 1030, 2057, 3000};
  for (uint32 lead = 0; lead <= 5; ++lead) {
    for (uint32 n : lengths) {
      Bytes in;
      for (uint32 i = 0; i < lead; ++i) in.push_back(uint8(0x40 + i));
      in.insert(in.end(), n, 0x7E);
      for (bool fast : {false, true}) {
        const std::string what = "lead " + std::to_string(lead) + " run " + std::to_string(n) + (fast ? " fast" : "");
        const Bytes blk = Compress(in, fast);
        ExpectWellFormed(blk, in, what);
        const RealResult real = RealDecode(blk, uint32(in.size()));
        ASSERT_TRUE(real.ok) << what;
        EXPECT_EQ(real.out, in) << what;
        if (n >= 4 && n - 1 <= 1028) {
          // lead + 1 literals, then the rest of the run as one match 1 back.
          EXPECT_TRUE(SameCommands(RefDecode(blk, uint32(in.size())).commands, LiteralsThen(lead + 1, n - 1, 1)))
              << what;
        }
      }
    }
  }
}

// Mixed seeded inputs: random bytes, text made of a few words, runs with
// noise, repeated records with small changes, at sizes from empty to past
// the window; both modes.
TEST(CompressionModel, SeededInputsDecodeExactlyThroughBoth) {
  const uint32 sizes[] = {0, 1, 2, 3, 4, 7, 8, 111, 112, 113, 200, 202, 1500, 20000, 140000};
  const char* words[] = {"wall", "floor", "_txmt", "paint", " ", "0x1C0532FA", "\n"};
  for (uint32 kind = 0; kind < 4; ++kind) {
    for (uint32 n : sizes) {
      std::mt19937 rng(kind * 7919 + n);
      Bytes in;
      while (in.size() < n) {
        switch (kind) {
          case 0: in.push_back(uint8(rng())); break;
          case 1: {
            const std::string w = words[rng() % 7];
            in.insert(in.end(), w.begin(), w.end());
            break;
          }
          case 2: in.insert(in.end(), 1 + rng() % 40, uint8(rng() % 3 == 0 ? rng() : 0)); break;
          default: {
            if (in.size() < 64) { in.push_back(uint8(rng())); break; }
            const size_t from = in.size() - 1 - rng() % std::min<size_t>(in.size(), 140000);
            const size_t len = 1 + rng() % 80;
            for (size_t i = 0; i < len; ++i) in.push_back(in[from + i]);
            if (rng() % 4 == 0) in.back() ^= 1;
          }
        }
      }
      in.resize(n);
      for (bool fast : {false, true}) {
        const std::string what = "kind " + std::to_string(kind) + " n " + std::to_string(n) + (fast ? " fast" : "");
        const Bytes blk = Compress(in, fast);
        ExpectWellFormed(blk, in, what);
        const RealResult real = RealDecode(blk, n);
        ASSERT_TRUE(real.ok) << what;
        EXPECT_EQ(real.out, in) << what;
        if (n > 0) {
          EXPECT_FALSE(RealDecode(blk, n - 1).ok) << what;
        }
        ExpectAgreement(blk, n + 7, what + " larger room");
      }
    }
  }
}

// A block cut at every length (its length word left as it was, or made to
// agree) is refused; no cut block reads past its end.
TEST(CompressionModel, BlocksCutAtEveryLengthAreRefused) {
  std::mt19937 rng(77);
  Bytes text;
  for (int i = 0; i < 600; ++i) text.push_back(uint8("abcabdabe"[rng() % 9]));
  Bytes planted = RandomBytes(rng, 1500);
  planted.insert(planted.end(), planted.begin() + 3, planted.begin() + 90);
  const Bytes sources[] = {Bytes{}, Bytes{'q'}, Bytes{'a', 'b', 'c', 'd'}, text, planted};
  for (const Bytes& src : sources) {
    for (bool fast : {false, true}) {
      const Bytes blk = Compress(src, fast);
      const uint32 n = uint32(src.size());
      for (size_t k = 0; k < blk.size(); ++k) {
        Bytes cut(blk.begin(), blk.begin() + long(k));
        const std::string what = "n " + std::to_string(n) + " cut " + std::to_string(k);
        EXPECT_FALSE(RealDecode(cut, n).ok) << what;
        if (k >= 4) {
          SetLengthWord(cut, uint32(k));
          EXPECT_FALSE(RealDecode(cut, n + 16).ok) << what << " agreeing length";
          ExpectAgreement(cut, n + 16, what);
        }
      }
    }
  }
}

// Seeded damage to real blocks: bytes of the commands changed, bytes inserted
// or removed, the length word and the header's size changed. The real decoder
// agrees with the reference on every one, and stays inside its buffers.
TEST(CompressionModel, DamagedBlocksAgreeWithTheReference) {
  std::mt19937 rng(4242);
  std::vector<Bytes> sources;
  for (uint32 n : {12u, 300u, 5000u}) {
    Bytes in;
    while (in.size() < n) {
      if (in.size() > 20 && rng() % 2) {
        const size_t from = in.size() - 1 - rng() % in.size();
        const size_t len = 3 + rng() % 30;
        for (size_t i = 0; i < len; ++i) in.push_back(in[from + i]);
      } else {
        in.push_back(uint8(rng() % 16));
      }
    }
    sources.push_back(in);
  }
  int cases = 0;
  for (const Bytes& src : sources) {
    const Bytes good = Compress(src, false);
    const uint32 n = uint32(src.size());
    for (int t = 0; t < 600; ++t) {
      Bytes b = good;
      const uint32 kind = rng() % 5;
      const size_t body = b.size() - 9;
      switch (kind) {
        case 0:  // one to three command bytes changed
          for (uint32 i = 0, k = 1 + rng() % 3; i < k; ++i) b[9 + rng() % body] = uint8(rng());
          break;
        case 1:  // a byte inserted, the length word kept in step
          b.insert(b.begin() + long(9 + rng() % body), uint8(rng()));
          SetLengthWord(b, uint32(b.size()));
          break;
        case 2:  // a byte removed, the length word kept in step
          b.erase(b.begin() + long(9 + rng() % body));
          SetLengthWord(b, uint32(b.size()));
          break;
        case 3: {  // the header's size lies by a little or a lot
          const int32_t deltas[] = {-1, 1, -int32_t(n), 7, 0xFFFFFF};
          const uint32 size = uint32(std::min<int64_t>(0xFFFFFF, std::max<int64_t>(0, int64_t(n) + deltas[rng() % 5])));
          b[6] = uint8(size >> 16);
          b[7] = uint8(size >> 8);
          b[8] = uint8(size);
          break;
        }
        default:  // the length word lies
          SetLengthWord(b, uint32(b.size()) + (rng() % 2 ? 1u : 0xFFFFFFFFu));
          break;
      }
      for (uint32 cap : {n, n + 1 + uint32(rng() % 64), n > 0 ? n - 1 : 0u}) {
        ExpectAgreement(b, cap, "kind " + std::to_string(kind) + " try " + std::to_string(t));
        ++cases;
      }
    }
  }
  EXPECT_GT(cases, 0);
}

// Hand-made streams at the edges of what the decoder must refuse: matches of
// every form reaching one byte before the output's start (and exactly to
// it), literal runs and matches one byte past the room, and the alternate
// signature's layout.
TEST(CompressionModel, HandMadeStreamsAtTheDecodersEdges) {
  auto block = [](uint32 size, const Bytes& cmds, bool alternate = false) {
    Bytes b(4);
    if (alternate) b.insert(b.end(), {0x11, 0xFB, 0xAA, 0xBB, 0xCC});
    else b.insert(b.end(), {0x10, 0xFB});
    b.insert(b.end(), {uint8(size >> 16), uint8(size >> 8), uint8(size)});
    b.insert(b.end(), cmds.begin(), cmds.end());
    SetLengthWord(b, uint32(b.size()));
    return b;
  };
  // Three literals "xyz" then a match of M bytes D back, in each form.
  auto withMatch = [](uint32 form, uint32 M, uint32 D) {
    const uint32 o = D - 1;
    Bytes c;
    if (form == 0) c = {uint8(((o >> 3) & 0x60) + ((M - 3) << 2) + 3), uint8(o)};
    else if (form == 1) c = {uint8(0x80 + (M - 4)), uint8((3 << 6) + (o >> 8)), uint8(o)};
    else c = {uint8(0xC0 + (((o >> 16) & 1) << 4) + (((M - 5) >> 8) << 2) + 3), uint8(o >> 8), uint8(o), uint8(M - 5)};
    c.insert(c.end(), {'x', 'y', 'z', 0xFC});
    return c;
  };
  struct Case {
    const char* what;
    Bytes blk;
    uint32 cap;
    bool ok;
  };
  std::vector<Case> cases = {
      {"short match to the start", block(13, withMatch(0, 10, 3)), 13, true},
      {"short match one before the start", block(13, withMatch(0, 10, 4)), 13, false},
      {"medium match to the start", block(70, withMatch(1, 67, 3)), 70, true},
      {"medium match one before the start", block(70, withMatch(1, 67, 4)), 70, false},
      {"long match to the start", block(1031, withMatch(2, 1028, 3)), 1031, true},
      {"long match one before the start", block(1031, withMatch(2, 1028, 4)), 1031, false},
      {"long match a full window before the start", block(1031, withMatch(2, 1028, 131072)), 1031, false},
      {"match one past the room", block(13, withMatch(0, 10, 1)), 12, false},
      {"long match one past the room", block(1031, withMatch(2, 1028, 2)), 1030, false},
      {"literal run one past the room", block(112, [] { Bytes c{0xFB}; c.insert(c.end(), 112, 'r'); c.push_back(0xFC); return c; }()), 111, false},
      {"literal run filling the room", block(112, [] { Bytes c{0xFB}; c.insert(c.end(), 112, 'r'); c.push_back(0xFC); return c; }()), 112, true},
      {"end literals one past the room", block(3, {0xFF, 'a', 'b', 'c'}), 2, false},
      {"match as the first command", block(3, {0x00, 0x00, 0xFC}), 3, false},
      {"no end command", block(4, {0xE0, 'a', 'b', 'c', 'd'}), 4, false},
      {"alternate signature", block(3, {0xFF, 'a', 'b', 'c'}, true), 3, true},
      {"alternate signature, header cut", Bytes{11, 0, 0, 0, 0x11, 0xFB, 0, 0, 0, 0, 0}, 3, false},
      {"size in the header above the room", block(4, {0xFF, 'a', 'b', 'c'}), 3, false},
  };
  for (const auto& c : cases) {
    ExpectAgreement(c.blk, c.cap, c.what);
    EXPECT_EQ(RealDecode(c.blk, c.cap).ok, c.ok) << c.what;
  }
  // A 0x11FB block's size comes from offset 9 for both size queries.
  const Bytes alt = block(3, {0xFF, 'a', 'b', 'c'}, true);
  EXPECT_EQ(cJQCompressor().GetUncompressedSize(alt.data()), 3u);
  EXPECT_TRUE(cJQCompressor::IsValid(alt.data(), uint32(alt.size())));
}

}  // namespace
