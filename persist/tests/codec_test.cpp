#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "framework/core/JQString.h"
#include "persist/JQDBCompression.h"
#include "persist/tests/support/PlainEncoder.h"

namespace {

using jqpersisttest::PlainEncode;

std::vector<uint8> CompressBytes(const std::vector<uint8>& in, bool fast = false) {
  cJQCompressor c;
  c.SetFastMode(fast);
  std::vector<uint8> out(c.GetMaxCompressedSize(uint32(in.size())));
  uint32 len = 0;
  EXPECT_TRUE(c.Compress(in.data(), uint32(in.size()), out.data(), len));
  out.resize(len);
  return out;
}

std::vector<uint8> Bytes(const std::string& s) { return {s.begin(), s.end()}; }

bool Decode(const std::vector<uint8>& block, std::vector<uint8>& out, uint32 cap) {
  cJQCompressor c;
  out.assign(cap, 0);
  uint32 size = 0;
  if (!c.Decompress(block.data(), uint32(block.size()), out.data(), cap, size)) return false;
  out.resize(size);
  return true;
}

TEST(Codec, ByteExactVectors) {
  struct Case {
    std::string input;
    std::vector<uint8> block;
  } cases[] = {
      {"", {0x0A, 0, 0, 0, 0x10, 0xFB, 0, 0, 0, 0xFC}},
      {"abc", {0x0D, 0, 0, 0, 0x10, 0xFB, 0, 0, 3, 0xFF, 'a', 'b', 'c'}},
      {"abcd", {0x0F, 0, 0, 0, 0x10, 0xFB, 0, 0, 4, 0xE0, 'a', 'b', 'c', 'd', 0xFC}},
      {"aaaaaaaaaa", {0x0D, 0, 0, 0, 0x10, 0xFB, 0, 0, 0x0A, 0x19, 0x00, 'a', 0xFC}},
      {"abcabcabcabc", {0x0F, 0, 0, 0, 0x10, 0xFB, 0, 0, 0x0C, 0x1B, 0x02, 'a', 'b', 'c', 0xFC}},
  };
  for (const auto& c : cases) {
    for (bool fast : {false, true}) {
      EXPECT_EQ(CompressBytes(Bytes(c.input), fast), c.block) << c.input;
    }
    std::vector<uint8> out;
    ASSERT_TRUE(Decode(c.block, out, uint32(c.input.size()))) << c.input;
    EXPECT_EQ(out, Bytes(c.input));
  }
}

// 200 / 202 distinct literals followed by a repeat: runs of 112 and 88, the
// remainder (0 or 2) rides on the match command.
TEST(Codec, LongLiteralStretchesSplitIntoRuns) {
  for (uint32 extra : {0u, 2u}) {
    std::vector<uint8> in;
    std::mt19937 rng(7);
    for (uint32 i = 0; i < 200 + extra; ++i) in.push_back(uint8(rng()));
    // Make every 3-byte hash unique enough: repeat the first 20 bytes at the end.
    for (uint32 i = 0; i < 20; ++i) in.push_back(in[i]);
    auto block = CompressBytes(in);
    ASSERT_GE(block.size(), 9u + 1 + 112 + 1 + 88);
    EXPECT_EQ(block[9], 0xE0 + 112 / 4 - 1);
    EXPECT_EQ(block[9 + 1 + 112], 0xE0 + 88 / 4 - 1);
    const uint8 cmd = block[9 + 1 + 112 + 1 + 88];
    // Whatever form the match takes, its literal count is `extra`.
    const uint32 lits = cmd < 0x80 ? (cmd & 3u) : cmd < 0xC0 ? (block[9 + 1 + 112 + 1 + 88 + 1] >> 6) : (cmd & 3u);
    EXPECT_EQ(lits, extra);
    std::vector<uint8> out;
    ASSERT_TRUE(Decode(block, out, uint32(in.size())));
    EXPECT_EQ(out, in);
  }
}

std::vector<uint8> MakeCorpus(int kind, uint32 n, uint32 seed) {
  std::mt19937 rng(seed);
  std::vector<uint8> v(n);
  switch (kind) {
    case 0:  // random
      for (auto& b : v) b = uint8(rng());
      break;
    case 1:  // runs
      for (uint32 i = 0; i < n;) {
        uint32 len = 1 + rng() % 3000;
        uint8 b = uint8(rng() % 4);
        for (uint32 j = 0; j < len && i < n; ++j) v[i++] = b;
      }
      break;
    case 2: {  // text
      static const char* words[] = {"floor ", "wall ", "terrain ", "paint ", "material ", "the ", "of ", "\n"};
      std::string s;
      while (s.size() < n) s += words[rng() % 8];
      std::copy(s.begin(), s.begin() + n, v.begin());
      break;
    }
    default:  // RGBA gradient with noise
      for (uint32 i = 0; i + 4 <= n; i += 4) {
        uint32 px = i / 4;
        v[i] = uint8(px % 256);
        v[i + 1] = uint8((px / 256) * 3 + rng() % 3);
        v[i + 2] = uint8(128 + (px % 17));
        v[i + 3] = 255;
      }
      break;
  }
  return v;
}

TEST(Codec, SameBlocksAsThePlainChainWalk) {
  for (int kind = 0; kind < 4; ++kind) {
    for (uint32 n : {7u, 300u, 5000u, 150000u}) {
      auto in = MakeCorpus(kind, n, 100 + n + kind);
      for (bool fast : {false, true}) EXPECT_EQ(CompressBytes(in, fast), PlainEncode(in, fast)) << kind << " " << n;
    }
  }
  // Long repeats with small differences exercise every chain level.
  std::vector<uint8> in;
  std::mt19937 rng(3);
  std::vector<uint8> phrase(300);
  for (auto& b : phrase) b = uint8('a' + rng() % 3);
  for (int i = 0; i < 400; ++i) {
    in.insert(in.end(), phrase.begin(), phrase.begin() + 10 + rng() % 290);
    in.push_back(uint8(rng()));
  }
  for (bool fast : {false, true}) EXPECT_EQ(CompressBytes(in, fast), PlainEncode(in, fast));
  // Text of a large vocabulary (8-byte strings repeat, 16-byte ones seldom
  // recur), text of a tiny one (16-byte strings recur all the time) and noise:
  // the normal-mode finder keys its chains differently for each.
  std::vector<std::string> vocabulary(3000);
  for (auto& w : vocabulary) {
    for (uint32 k = 0, len = 3 + rng() % 8; k < len; ++k) w += char('a' + rng() % 26);
    w += ' ';
  }
  for (uint32 words : {3000u, 4u}) {
    std::string text;
    while (text.size() < 200000) text += vocabulary[rng() % words];
    const std::vector<uint8> t(text.begin(), text.end());
    EXPECT_EQ(CompressBytes(t, false), PlainEncode(t, false)) << words;
  }
  std::vector<uint8> noise(200000);
  for (auto& b : noise) b = uint8(rng() % 7 + (rng() % 64 == 0 ? 100 : 0));
  EXPECT_EQ(CompressBytes(noise, false), PlainEncode(noise, false));
}

// Several threads compressing at once (the image library's workers and the
// package writer may): each thread's working tables are its own, and every
// block is the plain walk's.
TEST(Codec, SameBlocksOnSeveralThreadsAtOnce) {
  std::vector<std::vector<uint8>> inputs;
  for (int kind = 0; kind < 4; ++kind) inputs.push_back(MakeCorpus(kind, 40000 + 5000 * kind, 50 + kind));
  std::vector<std::vector<uint8>> expected[2];
  for (bool fast : {false, true})
    for (const auto& in : inputs) expected[fast].push_back(PlainEncode(in, fast));
  std::vector<std::thread> threads;
  std::atomic<int> mismatches{0};
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      for (int round = 0; round < 3; ++round)
        for (size_t i = 0; i < inputs.size(); ++i) {
          const size_t k = (i + size_t(t)) % inputs.size();
          const bool fast = (round + t) % 2 != 0;
          cJQCompressor c;
          c.SetFastMode(fast);
          std::vector<uint8> out(c.GetMaxCompressedSize(uint32(inputs[k].size())));
          uint32 len = 0;
          if (!c.Compress(inputs[k].data(), uint32(inputs[k].size()), out.data(), len)) ++mismatches;
          out.resize(len);
          if (out != expected[fast][k]) ++mismatches;
        }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(mismatches.load(), 0);
}

// Inputs where matches reach the 1028-byte cap or run into the end of the
// input (where the fast finder drops positions equal to newer ones), and
// blocks made one after another on the same thread (whose kept tables still
// hold the earlier input's positions).
TEST(Codec, SameBlocksAsThePlainChainWalkAtLimits) {
  std::mt19937 rng(17);
  std::vector<std::vector<uint8>> inputs;
  inputs.push_back(std::vector<uint8>(5000, 0));  // one long run
  {
    std::vector<uint8> v;  // a 1500-byte block repeated with single-byte changes
    std::vector<uint8> block(1500);
    for (auto& b : block) b = uint8(rng() % 4);
    for (int i = 0; i < 12; ++i) {
      v.insert(v.end(), block.begin(), block.end());
      block[rng() % block.size()] ^= 1;
    }
    inputs.push_back(v);
  }
  {
    std::vector<uint8> v;  // short periods, ending inside a repeat
    for (uint32 period : {1u, 2u, 3u, 7u, 64u})
      for (uint32 i = 0; i < 3000; ++i) v.push_back(uint8('a' + i % period));
    v.resize(v.size() - 5);
    inputs.push_back(v);
  }
  inputs.push_back(MakeCorpus(3, 300000, 9));  // past the 128 KiB window
  {
    // A match of three bytes right after another match, at the very end (a
    // command carrying no literals as the input's last bytes: an address
    // sanitizer run sees any read past them).
    const std::string s = "abcdefghXYabcdefghabc";
    inputs.emplace_back(s.begin(), s.end());
  }
  for (int round = 0; round < 2; ++round) {
    for (size_t i = 0; i < inputs.size(); ++i) {
      for (bool fast : {false, true}) {
        EXPECT_EQ(CompressBytes(inputs[i], fast), PlainEncode(inputs[i], fast)) << i << " " << fast;
      }
    }
  }
}

// Both modes find three-byte matches (which gain only less than 1 KiB back)
// on a short chain of their own and longer ones elsewhere: a three-byte match
// at the edge of that reach, beside a four-byte match of the same gain further
// back, in the middle of the input and at its very end.
TEST(Codec, SameBlocksAsThePlainChainWalkAtTheNearEdge) {
  std::mt19937 rng(41);
  const uint8 key[] = {'X', 'Y', 'Z', 'W'};
  for (uint32 gap : {1022u, 1023u, 1024u, 1025u, 1026u}) {
    for (uint32 far : {0u, 3000u, 40000u}) {
      for (bool atEnd : {false, true}) {
        const uint32 at = std::max(gap, far) + 10;
        std::vector<uint8> in(at + (atEnd ? 3 : 4) + (atEnd ? 0 : 50));
        for (auto& b : in) b = uint8(128 + rng() % 128);
        if (far) std::copy(key, key + 4, in.begin() + (at - far));
        std::copy(key, key + 3, in.begin() + (at - gap));
        in[at - gap + 3] = 'Q';
        std::copy(key, key + (atEnd ? 3 : 4), in.begin() + at);
        for (bool fast : {false, true})
          EXPECT_EQ(CompressBytes(in, fast), PlainEncode(in, fast)) << gap << " " << far << " " << atEnd << " " << fast;
      }
    }
  }
}

// CompressBelow gives up exactly when the block would not be smaller than the
// limit, and otherwise makes the block Compress makes.
// Digests of the blocks the encoder gives today for inputs large enough to
// take the match finders through their faster paths (a photo-like picture,
// text with long repeats, a picture of few colours, mixed records): any change
// of a finder must keep every block, which are also the plain walk's.
// JQ_PRINT_DIGESTS=1 prints them.
uint64 Fnv64(const std::vector<uint8>& v) {
  uint64 h = 0xCBF29CE484222325ull;
  for (uint8 b : v) h = (h ^ b) * 0x100000001B3ull;
  return h;
}

// Photo-like RGBA: a smooth field plus noise of a few levels (bytes 30 to 204,
// alpha 255 or 0).
std::vector<uint8> PhotoLike(std::mt19937& rng, uint32 n) {
  std::vector<uint8> v;
  for (uint32 i = 0; v.size() < n; ++i) {
    const uint32 x = i % 512, y = i / 512;
    const int f = int(50 * std::sin(x * 0.02 + y * 0.011)) + int(30 * std::cos(y * 0.03 - x * 0.005));
    v.push_back(uint8(std::clamp(110 + f + int(rng() % 7), 0, 255)));
    v.push_back(uint8(std::clamp(120 + f + int(rng() % 5), 0, 255)));
    v.push_back(uint8(std::clamp(90 + f / 2 + int(rng() % 9), 0, 255)));
    v.push_back(i % 97 == 0 ? 0 : 255);
  }
  return v;
}

std::vector<std::vector<uint8>> DigestInputs() {
  std::vector<std::vector<uint8>> inputs;
  std::mt19937 rng(2024);
  inputs.push_back(PhotoLike(rng, 600000));
  {  // text: phrases of a small vocabulary, some repeated whole with edits
    std::vector<uint8> v;
    static const char* words[] = {"floor ", "wall ", "terrain ", "paint ", "<item id=\"", "\"/>\n", "0.25 ", "the "};
    while (v.size() < 400000) {
      if (v.size() > 5000 && rng() % 8 == 0) {
        const uint32 len = 20 + rng() % 3000, from = uint32(rng() % (v.size() - len));
        v.insert(v.end(), v.begin() + from, v.begin() + from + len);
        v[v.size() - 1 - rng() % len] ^= 0x20;
      } else {
        const char* w = words[rng() % 8];
        v.insert(v.end(), w, w + std::strlen(w));
      }
    }
    inputs.push_back(std::move(v));
  }
  {  // few colours, long identical stretches
    std::vector<uint8> v;
    while (v.size() < 300000) {
      const uint8 c = uint8(rng() % 5);
      for (uint32 k = 0, len = 4 * (1 + rng() % 40); k < len; ++k) v.push_back(uint8(c * 40 + (k & 3)));
    }
    inputs.push_back(std::move(v));
  }
  for (int kind = 0; kind < 4; ++kind) inputs.push_back(MakeCorpus(kind, 70000 + 20000 * kind, 300 + kind));
  return inputs;
}

TEST(Codec, BlocksKeepTheirDigests) {
  static const uint64 kExpected[][2] = {
      {0x012325A4A91181FEull, 0x23189C3F8556179Cull},
      {0x41E2EFE0C9C9CEF0ull, 0xDAA04C2B5797CC60ull},
      {0xE09D9041444E5C51ull, 0xD7B653A1698BC564ull},
      {0x98ADE1163B797BC5ull, 0x98ADE1163B797BC5ull},
      {0x7052569C1D2C4E20ull, 0x6515D55D030D33A8ull},
      {0x3409D1A2426EC05Dull, 0xB53ABA0F884842B0ull},
      {0x7D12111734A98580ull, 0xD9A8E9F51212171Eull},
  };
  const bool print = std::getenv("JQ_PRINT_DIGESTS") != nullptr;
  const auto inputs = DigestInputs();
  const size_t known = sizeof kExpected / sizeof kExpected[0];
  for (size_t i = 0; i < inputs.size(); ++i) {
    const uint64 normal = Fnv64(CompressBytes(inputs[i], false)), fast = Fnv64(CompressBytes(inputs[i], true));
    if (print) std::printf("      {0x%016llXull, 0x%016llXull},\n", (unsigned long long)normal, (unsigned long long)fast);
    EXPECT_EQ(CompressBytes(inputs[i], false), PlainEncode(inputs[i], false)) << "input " << i;
    EXPECT_EQ(CompressBytes(inputs[i], true), PlainEncode(inputs[i], true)) << "input " << i;
    if (i >= known) continue;
    EXPECT_EQ(normal, kExpected[i][0]) << "input " << i << " normal";
    EXPECT_EQ(fast, kExpected[i][1]) << "input " << i << " fast";
  }
  EXPECT_EQ(inputs.size(), sizeof kExpected / sizeof kExpected[0]);
}

// Large pictures (most 4-byte strings distinct) take their fast-mode matches
// of exactly four bytes from a chain over the last 16 KiB and the longer ones
// from trees of 5-byte strings. A string planted in a picture is searched
// beside copies of its first 3, 4 and 5 bytes at the edges of the distance
// bands (1 KiB, 16 KiB, the window), where matches of different lengths gain
// the same, in the middle of the input and as its last 4 or 5 bytes; random
// bytes of that size take the 4-byte trees alone.
TEST(Codec, LargePicturesGiveThePlainChainWalksBlocks) {
  std::mt19937 rng(77);
  const std::vector<uint8> picture = PhotoLike(rng, 270000);
  // Bytes the picture never holds: the key, and one distinct byte before each
  // copy, so that no match runs into a copy from before it.
  const uint8 key[] = {1, 2, 3, 4, 5, 6};
  auto plant = [&](std::vector<uint8>& in, uint32 at, uint32 len, uint8 before) {
    in[at - 1] = before;
    std::copy(key, key + len, in.begin() + at);
  };
  for (uint32 d4 : {0u, 1023u, 1024u, 1025u, 16383u, 16384u, 16385u}) {
    for (uint32 d5 : {0u, 1500u, 16384u, 16385u, 16386u, 131071u, 131072u}) {
      for (uint32 d3 : {0u, 1024u}) {
        if ((d4 && d4 == d5) || (d3 && d3 == d4)) continue;
        for (uint32 tail : {0u, 4u, 5u}) {  // 0: in the middle
          std::vector<uint8> in = picture;
          const uint32 at = tail ? uint32(in.size()) - tail : uint32(in.size()) - 300;
          if (d5) plant(in, at - d5, 5, 9);
          if (d4) plant(in, at - d4, 4, 8);
          if (d3) plant(in, at - d3, 3, 7);
          plant(in, at, tail ? tail : 6, 10);
          EXPECT_EQ(CompressBytes(in, true), PlainEncode(in, true)) << d4 << " " << d5 << " " << d3 << " " << tail;
        }
      }
    }
  }
  const auto random = MakeCorpus(0, 300000, 8);
  EXPECT_EQ(CompressBytes(random, true), PlainEncode(random, true));
}

TEST(Codec, CompressBelowStopsAtTheLimit) {
  for (int kind = 0; kind < 4; ++kind) {
    for (bool fast : {false, true}) {
      auto in = MakeCorpus(kind, 20000, 31 + kind);
      const auto full = CompressBytes(in, fast);
      const uint32 size = uint32(full.size());
      cJQCompressor c;
      c.SetFastMode(fast);
      std::vector<uint8> out(c.GetMaxCompressedSize(20000));
      for (uint32 limit : {size + 1, size, size - 1, size / 2, 10u}) {
        uint32 len = 7;
        const bool ok = c.CompressBelow(in.data(), 20000, out.data(), limit, len);
        EXPECT_EQ(ok, size < limit) << kind << " " << fast << " " << limit;
        if (ok) {
          EXPECT_EQ(std::vector<uint8>(out.begin(), out.begin() + len), full);
        } else {
          EXPECT_EQ(len, 0u);
        }
      }
    }
  }
}

TEST(Codec, RoundTripsGeneratedData) {
  for (int kind = 0; kind < 4; ++kind) {
    for (uint32 n : {1u, 2u, 5u, 1000u, 140000u}) {
      auto in = MakeCorpus(kind, n, 11 + n);
      for (bool fast : {false, true}) {
        auto block = CompressBytes(in, fast);
        ASSERT_LE(block.size(), cJQCompressor().GetMaxCompressedSize(n));
        ASSERT_TRUE(cJQCompressor::IsValid(block.data(), uint32(block.size())));
        EXPECT_EQ(cJQCompressor().GetUncompressedSize(block.data()), n);
        EXPECT_EQ(cJQCompressor().GetCompressedSize(block.data()), block.size());
        std::vector<uint8> out;
        ASSERT_TRUE(Decode(block, out, n)) << kind << " " << n << " " << fast;
        EXPECT_EQ(out, in) << kind << " " << n << " " << fast;
      }
    }
  }
}

// The lower bound used to skip hopeless records never exceeds what either
// mode makes, and on random bytes it already rules out a 0.8 ratio.
TEST(Codec, MinCompressedSizeIsALowerBound) {
  for (int kind = 0; kind < 4; ++kind) {
    for (uint32 n : {0u, 1u, 3u, 7u, 1000u, 50000u}) {
      auto in = MakeCorpus(kind, n, 21 + n);
      const uint32 bound = cJQCompressor::MinCompressedSize(in.data(), n);
      for (bool fast : {false, true}) EXPECT_LE(bound, CompressBytes(in, fast).size()) << kind << " " << n << " " << fast;
      // With a goal the answer only tells whether the bound reaches it.
      for (uint32 goal : {1u, bound / 2, bound, bound + 1, n * 4 / 5 + 1}) {
        const uint32 got = cJQCompressor::MinCompressedSize(in.data(), n, goal);
        EXPECT_EQ(got >= goal, bound >= goal) << kind << " " << n << " " << goal;
        EXPECT_LE(got, bound) << kind << " " << n << " " << goal;
      }
    }
  }
  auto random = MakeCorpus(0, 32768, 5);
  EXPECT_GE(cJQCompressor::MinCompressedSize(random.data(), 32768), 32768u * 8 / 10);
  // Short blocks with a repeat: the repeat's bytes are not counted.
  auto text = Bytes("abcdefabcdef");
  EXPECT_EQ(cJQCompressor::MinCompressedSize(text.data(), 12), 10u + 6u);
}

TEST(Codec, FastAndNormalDifferButBothDecode) {
  auto in = MakeCorpus(2, 60000, 3);
  auto a = CompressBytes(in, false), b = CompressBytes(in, true);
  EXPECT_NE(a, b);
  std::vector<uint8> out;
  ASSERT_TRUE(Decode(a, out, 60000));
  EXPECT_EQ(out, in);
  ASSERT_TRUE(Decode(b, out, 60000));
  EXPECT_EQ(out, in);
}

TEST(Codec, NeverReachesAFull128KiBBack) {
  // A 200-byte pattern, 131,072 bytes of filler, then the pattern again: the
  // repeat lies exactly 131,072 back and must not be used.
  std::mt19937 rng(5);
  std::vector<uint8> pat(200), in;
  for (auto& b : pat) b = uint8(rng());
  in = pat;
  while (in.size() < 131072) in.push_back(uint8(rng()));
  in.insert(in.end(), pat.begin(), pat.end());
  auto block = CompressBytes(in);
  // Scan commands: no match distance may exceed 131,071.
  uint32 at = 9;
  uint32 maxD = 0;
  for (;;) {
    uint8 b0 = block[at];
    uint32 L = 0, D = 0;
    if (b0 < 0x80) { L = b0 & 3; D = ((b0 & 0x60u) << 3) + block[at + 1] + 1; at += 2; }
    else if (b0 < 0xC0) { L = block[at + 1] >> 6; D = ((block[at + 1] & 0x3Fu) << 8) + block[at + 2] + 1; at += 3; }
    else if (b0 < 0xE0) { L = b0 & 3; D = ((b0 & 0x10u) << 12) + (uint32(block[at + 1]) << 8) + block[at + 2] + 1; at += 4; }
    else if (b0 < 0xFC) { L = ((b0 & 0x1Fu) << 2) + 4; at += 1; }
    else break;
    at += L;
    if (D > maxD) maxD = D;
  }
  EXPECT_LE(maxD, 131071u);

  // The decoder itself accepts a distance of 131,072: literal "x" + 131,071
  // more bytes by runs, then a long match 131,072 back.
  std::vector<uint8> stream;
  std::vector<uint8> expect;
  // 131,072 literal bytes: 1170 runs of 112 + a run of 32.
  uint32 left = 131072;
  uint32 v = 0;
  while (left) {
    uint32 chunk = left >= 112 ? 112 : left;
    stream.push_back(uint8(0xE0 + chunk / 4 - 1));
    for (uint32 i = 0; i < chunk; ++i) { stream.push_back(uint8(v * 7)); expect.push_back(uint8(v * 7)); ++v; }
    left -= chunk;
  }
  const uint32 D = 131072, M = 5;
  stream.push_back(uint8(0xC0 + ((((D - 1) >> 16) & 1) << 4)));
  stream.push_back(uint8(((D - 1) >> 8) & 0xFF));
  stream.push_back(uint8((D - 1) & 0xFF));
  stream.push_back(uint8(M - 5));
  for (uint32 i = 0; i < M; ++i) expect.push_back(expect[expect.size() - D]);
  stream.push_back(0xFC);
  std::vector<uint8> blk(9);
  blk.insert(blk.end(), stream.begin(), stream.end());
  uint32 total = uint32(blk.size()), n = uint32(expect.size());
  blk[0] = uint8(total); blk[1] = uint8(total >> 8); blk[2] = uint8(total >> 16); blk[3] = 0;
  blk[4] = 0x10; blk[5] = 0xFB; blk[6] = uint8(n >> 16); blk[7] = uint8(n >> 8); blk[8] = uint8(n);
  std::vector<uint8> out;
  ASSERT_TRUE(Decode(blk, out, n));
  EXPECT_EQ(out, expect);
}

TEST(Codec, ReadsTheAlternateSignature) {
  // 0x11FB: three skipped bytes, size at offset 9, commands at 12.
  std::vector<uint8> blk = {0x10, 0, 0, 0, 0x11, 0xFB, 0xAA, 0xBB, 0xCC, 0, 0, 3, 0xFF, 'x', 'y', 'z'};
  EXPECT_TRUE(cJQCompressor::IsValid(blk.data(), uint32(blk.size())));
  EXPECT_EQ(cJQCompressor().GetUncompressedSize(blk.data()), 3u);
  std::vector<uint8> out;
  ASSERT_TRUE(Decode(blk, out, 3));
  EXPECT_EQ(out, Bytes("xyz"));
}

TEST(Codec, DecoderRefusesBadBlocks) {
  const auto good = CompressBytes(Bytes("aaaaaaaaaa"));  // 19 00 61 FC
  struct Case {
    const char* what;
    std::vector<uint8> block;
    uint32 cap;
  } cases[] = {
      {"capacity one short", good, 9},
      {"length word larger than block", [&] { auto b = good; b[0]++; return b; }(), 10},
      {"truncated before end command", [&] { auto b = good; b.pop_back(); b[0]--; return b; }(), 10},
      {"distance before output start", {0x0D, 0, 0, 0, 0x10, 0xFB, 0, 0, 0x0A, 0x19, 0x01, 'a', 0xFC}, 10},
      {"produces less than header size", {0x0D, 0, 0, 0, 0x10, 0xFB, 0, 0, 0x0B, 0x19, 0x00, 'a', 0xFC}, 11},
      {"produces more than header size", {0x0D, 0, 0, 0, 0x10, 0xFB, 0, 0, 0x09, 0x19, 0x00, 'a', 0xFC}, 20},
      {"literals past the block", {0x0C, 0, 0, 0, 0x10, 0xFB, 0, 0, 0x03, 0xFF, 'a', 'b'}, 3},
      {"header only", {0x09, 0, 0, 0, 0x10, 0xFB, 0, 0, 0x00}, 0},
  };
  for (const auto& c : cases) {
    std::vector<uint8> out;
    EXPECT_FALSE(Decode(c.block, out, c.cap)) << c.what;
  }
  std::vector<uint8> out;
  EXPECT_TRUE(Decode(good, out, 10));
}

TEST(Codec, IsValidAndSizeQueries) {
  std::vector<uint8> ok = {0x0A, 0, 0, 0, 0x10, 0xFB, 0, 0, 0, 0xFC};
  EXPECT_TRUE(cJQCompressor::IsValid(ok.data(), 10));
  EXPECT_FALSE(cJQCompressor::IsValid(ok.data(), 8));
  auto badSig = ok;
  badSig[5] = 0xFA;
  EXPECT_FALSE(cJQCompressor::IsValid(badSig.data(), 10));
  auto alt = ok;
  alt[4] = 0x11;
  EXPECT_FALSE(cJQCompressor::IsValid(alt.data(), 11));  // 0x11FB needs 12 bytes
  auto huge = ok;
  huge[3] = 0x01;
  huge[0] = 0x01;  // 0x01000001
  EXPECT_FALSE(cJQCompressor::IsValid(huge.data(), 10));
  cJQCompressor c;
  EXPECT_EQ(c.GetMaxCompressedSize(1000), 2524u);
  EXPECT_EQ(c.GetCompressedSize(nullptr), 0u);
  EXPECT_EQ(c.GetUncompressedSize(nullptr), 0u);
}

TEST(Codec, InterfaceAndCounting) {
  auto* c = new cJQCompressor;
  c->AddRef();
  void* p = nullptr;
  EXPECT_TRUE(c->QueryInterface(kIIDJQCompressor, &p));
  EXPECT_EQ(p, c);
  EXPECT_EQ(c->GetRefCount(), 2u);
  p = reinterpret_cast<void*>(0x1);
  EXPECT_FALSE(c->QueryInterface(0x1234, &p));
  EXPECT_EQ(p, reinterpret_cast<void*>(0x1));
  cJQString version;
  c->GetVersion(version);
  EXPECT_EQ(version.StdString(), "0.90");
  EXPECT_EQ(c->Release(), 1u);
  EXPECT_EQ(c->Release(), 0u);
}

}  // namespace
