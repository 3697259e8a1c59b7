// The block encoders give the very same streams whatever the number of
// workers: the fast encoder those of a plain exhaustive pair search, the
// quality encoder the streams it has always given (pinned by digests), for
// every mode word, on photo-like, noisy, flat and few-colour images with
// edges that cut tiles.
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <cmath>
#include <cstdlib>
#include <random>
#include <set>

#include "image/shape/ImbrixBlockCodec.h"
#include "image/shape/ImbrixWorkers.h"
#include "image/tests/image_test_util.h"
#include "image/tests/s3tc_reference.h"
#include "platform/win/JQWinThread.h"

namespace {

// FNV-1a over the stream.
uint64 Digest(const Bytes& b) {
  uint64 h = 0xCBF29CE484222325ull;
  for (uint8 v : b) h = (h ^ v) * 0x100000001B3ull;
  return h;
}

struct Picture {
  sint32 w, h;
  Bytes px;
};

// 0 photo-like (smooth field, sensor noise, alpha ramp with clear and opaque
// stretches), 1 random bytes, 2 few colours (a palette of five), 3 flat
// areas with hard edges.
Picture MakePicture(int kind, sint32 w, sint32 h, uint32 seed) {
  std::mt19937 rng(seed);
  Picture p{w, h, Bytes(size_t(w) * h * 4)};
  const uint8 palette[5][4] = {{10, 200, 30, 255}, {250, 250, 250, 0}, {0, 0, 0, 255}, {90, 40, 220, 128}, {91, 40, 220, 255}};
  for (sint32 y = 0; y < h; ++y)
    for (sint32 x = 0; x < w; ++x) {
      uint8* q = &p.px[(size_t(y) * w + x) * 4];
      switch (kind) {
        case 0: {
          const double f = 60 * std::sin(x * 0.13 + y * 0.07) + 40 * std::cos(y * 0.21 - x * 0.04);
          for (int k = 0; k < 3; ++k) q[k] = uint8(std::clamp(110 + f * (1 - 0.2 * k) + int(rng() % 9), 0.0, 255.0));
          const int a = (x * 13 + y * 7) % 400 - 70;
          q[3] = uint8(std::clamp(a, 0, 255));
          break;
        }
        case 1:
          for (int k = 0; k < 4; ++k) q[k] = uint8(rng());
          break;
        case 2: {
          const uint8* c = palette[rng() % 5];
          std::copy(c, c + 4, q);
          break;
        }
        default: {
          const int cell = ((x / 5) + (y / 3)) % 4;
          q[0] = uint8(cell * 70);
          q[1] = uint8(255 - cell * 60);
          q[2] = uint8(cell == 2 ? 255 : 0);
          q[3] = uint8(cell == 3 ? 0 : cell == 1 ? 200 : 255);
        }
      }
    }
  return p;
}

const uint32 kModes[] = {0,
                         kBlockModeOneBitAlpha,
                         kBlockMode1555,
                         kBlockModeBigEndian,
                         kBlockModeExplicitAlpha,
                         kBlockModeExplicitAlpha | kBlockMode1555,
                         kBlockModeInterpolatedAlpha,
                         kBlockModeInterpolatedAlpha | kBlockModeTryWithoutZero,
                         kBlockModeInterpolatedAlpha | kBlockModeTryWithoutOne,
                         kBlockModeInterpolatedAlpha | kBlockModeTryWithoutZero | kBlockModeTryWithoutOne,
                         kBlockModeOneBitAlpha | kBlockMode1555};

Bytes Encode(bool quality, const Picture& p, uint32 mode) {
  Bytes tiles;
  BlockTileImage(p.px.data(), p.w, p.h, p.w * 4, tiles);
  Bytes out(8 + tiles.size() / 4);
  const uint32 n = quality ? BlockEncodeQuality(out.data(), tiles.data(), uint32(tiles.size()), mode, p.w, p.h)
                           : BlockEncodeFast(out.data(), tiles.data(), uint32(tiles.size()), mode, p.w, p.h);
  out.resize(n);
  return out;
}

// Streams of both encoders for the pictures and modes below, kind by kind,
// as they gave them before their work was spread over workers and the fast
// encoder's pair search was pruned (the fast encoder's 16-byte kinds as they
// are since their colour halves keep the four-colour table, its one-bit
// alpha blocks as they are since their clear pixels take the transparent
// entry and their colours are fitted to the opaque pixels alone, the quality
// encoder's few-colour and flat pictures as they are since blocks whose
// colours repeat keep it too, its flat and one-bit photo-like pictures as
// they are since of the splits that fit a block equally well the one with
// the closest end colours is quantised too and kept when it shows the block
// better).
const uint64 kFastDigests[] = {
    // kind 0
    0x91AE19F6886B7B99ull, 0xA3E334F1BD58048Eull, 0x30C37CB03FF2DB90ull, 0xE70816C0A37D4BE5ull, 0xDC64931ABA5917A8ull, 0xF9FD37CB1CB2AC7Cull, 0xD39CD6B73DFE41D9ull, 0x45DBF504014DA8EAull, 0x2A3EDC21D4BC8C7Cull, 0x454E08FE433F278Bull, 0x511DAC1F70ECA1B3ull,
    // kind 1
    0x7BC3744103397F0Dull, 0x8C9FE1C7CC85F0D3ull, 0xB57A0731C7DC2131ull, 0x6EA8811D9203805Eull, 0x65C65A18A90EA22Bull, 0x44D3CD5067CC3C4Dull, 0x06939CC9CB9A1E7Bull, 0x497F412296C5607Cull, 0x06939CC9CB9A1E7Bull, 0x497F412296C5607Cull, 0x9616EA32FE0EFD30ull,
    // kind 2
    0xB256CB61902C3F31ull, 0x247763C852F28088ull, 0x75B606AC32B13FD1ull, 0xFE23BA94317F030Full, 0x194D3C8A1263151Eull, 0xAD76F60DA48A2561ull, 0x96C77E27E6D136DAull, 0xC645833EF278069Dull, 0x1D9CCA5EF61BDB28ull, 0xC645833EF278069Dull, 0x945CDFD34218CDD9ull,
    // kind 3
    0xA4A2DD48B9A3A5A6ull, 0x34BA334A662CBD56ull, 0xC038EB17F69FB8EAull, 0xE0831580BC576E6Dull, 0x6AFB03DE62B3F78Aull, 0x967C850514712E3Aull, 0x623D3360CCE7AF72ull, 0x47590B91863E6ACAull, 0x67DE70B2789C6C8Aull, 0x47590B91863E6ACAull, 0x7982295C60BB935Aull,
};
const uint64 kQualityDigests[] = {
    // kind 0
    0xA2667D9597199B92ull, 0x10B6AA62E868F9A7ull, 0xD0611113EB1066A0ull, 0xABEFABA3860EDFBFull, 0x79889C8CD9DF636Dull, 0xEA8950E2D60E4D77ull, 0x8313C11718A59877ull, 0x260680999767790Dull, 0xC14796F8BFD61B8Eull, 0x134B6666611E8CACull, 0x9405A9DB5444895Aull,
    // kind 1
    0x21F0529A517B7077ull, 0x186D262EC85FF54Eull, 0x7D8216D67BD7EF26ull, 0x5CEB598A2BB66467ull, 0x73C1B93178EF255Aull, 0x65BDDE45DE9E11CBull, 0xDA937C60E7FE8E70ull, 0x405633F7AB5EBDB1ull, 0xDA937C60E7FE8E70ull, 0x405633F7AB5EBDB1ull, 0xF6ECC695BAB03105ull,
    // kind 2
    0xBD49B5EBD0F15586ull, 0x8AFACF449927430Cull, 0xE4C21EE2D5D5E099ull, 0xD43B999623B2ABB9ull, 0x6480EF7CA5FE24BEull, 0x54C4F54B282EA759ull, 0xD62440C1F232F07Dull, 0x5F008298B10F6591ull, 0x755B188562ADCB0Cull, 0x5F008298B10F6591ull, 0xC882EE31BFDEB797ull,
    // kind 3
    0x8966C673EAE89CD2ull, 0xA059A614DDD6706Aull, 0xF7A88BB3B7817B4Aull, 0x70ED8051654D2C13ull, 0x06074D2E42269716ull, 0x4435DE05623399F2ull, 0x6F1715A7792C7E92ull, 0xEA410414C1DD12C6ull, 0xD68E18ABE4D4A18Eull, 0xEA410414C1DD12C6ull, 0x5666BBD10A4EEE8Eull,
};

// The fast encoder's colour block written out plainly: every pair of the
// block's distinct 5:6:5 colours scored in full, the first smallest error kept.
Bytes PlainFastBlock(const uint8* tile) {
  struct C {
    int r, g, b;
  };
  auto split = [](uint32 c) { return C{int(c >> 11), int((c >> 5) & 63), int(c & 31)}; };
  uint32 colours[16], px[16];
  int counts[16] = {}, n = 0;
  bool transparent = false;
  for (int p = 0; p < 16; ++p) {
    const uint8* q = tile + p * 4;
    px[p] = uint32(q[2] >> 3) << 11 | uint32(q[1] >> 2) << 5 | uint32(q[0] >> 3);
    transparent = transparent || q[3] < 64;
    int i = 0;
    while (i < n && colours[i] != px[p]) ++i;
    if (i == n) colours[n++] = px[p];
    ++counts[i];
  }
  auto order = [&](uint32& a, uint32& z) {
    if (transparent ? a > z : a < z) std::swap(a, z);
  };
  auto palette = [&](uint32 a, uint32 z, C* pal) {
    const C x = split(a), y = split(z);
    auto third = [](int u, int v) { return ((2 * u + v) * 43690 + 21845) >> 17; };
    pal[0] = x;
    pal[1] = y;
    if (a > z) {
      pal[2] = {third(x.r, y.r), third(x.g, y.g), third(x.b, y.b)};
      pal[3] = {third(y.r, x.r), third(y.g, x.g), third(y.b, x.b)};
      return 4;
    }
    pal[2] = {(x.r + y.r) / 2, (x.g + y.g) / 2, (x.b + y.b) / 2};
    return 3;
  };
  auto select = [](const C& c, const C* pal, int count) {
    int d[4];
    for (int s = 0; s < count; ++s) d[s] = std::abs(c.r - pal[s].r) + std::abs(c.g - pal[s].g) + std::abs(c.b - pal[s].b);
    if (count == 4) return d[2] >= d[0] ? 0 : d[2] < d[3] ? 2 : d[3] < d[1] ? 3 : 1;
    return d[2] < d[0] && d[2] < d[1] ? 2 : d[1] < d[0] ? 1 : 0;
  };
  uint32 a = colours[0], z = colours[n > 1 ? 1 : 0];
  if (n == 2) order(a, z);
  long bestErr = -1;
  for (int i = 0; n > 2 && i < n; ++i)
    for (int j = i + 1; j < n; ++j) {
      uint32 c0 = colours[i], c1 = colours[j];
      order(c0, c1);
      C pal[4];
      const int count = palette(c0, c1, pal);
      long err = 0;
      for (int k = 0; k < n; ++k) {
        const C c = split(colours[k]), q = pal[select(c, pal, count)];
        err += counts[k] * (64l * (c.r - q.r) * (c.r - q.r) + 16l * (c.g - q.g) * (c.g - q.g) + 64l * (c.b - q.b) * (c.b - q.b));
      }
      if (bestErr < 0 || err < bestErr) bestErr = err, a = c0, z = c1;
    }
  C pal[4];
  const int count = palette(a, z, pal);
  Bytes out = {0x18, 0xFB, 0, 0, 64, 0, 0, 0, uint8(a), uint8(a >> 8), uint8(z), uint8(z >> 8), 0, 0, 0, 0};
  for (int p = 0; p < 16; ++p) out[12 + p / 4] |= uint8(select(split(px[p]), pal, count) << (2 * (p % 4)));
  return out;
}

// Sets the worker count and whether vector instructions may be used;
// restores the defaults when a test ends.
struct Workers {
  explicit Workers(uint32 n, bool simd = true) {
    ImbrixSetWorkerCount(n);
    BlockEncodeAllowSimd(simd);
  }
  ~Workers() {
    ImbrixSetWorkerCount(0);
    BlockEncodeAllowSimd(true);
  }
};

// Worker counts and vector use every stream is checked with.
struct Setting {
  uint32 workers;
  bool simd;
};
const Setting kSettings[] = {{1, true}, {4, true}, {1, false}, {4, false}};

// Encodes each test picture in every mode under every setting and compares
// the streams' digests with `expected`, in that order. JQ_PRINT_DIGESTS prints
// the digests (each after `printPrefix`) to refresh the table.
void CheckStreamDigests(bool quality, const uint64* expected, const char* printPrefix) {
  const bool print = std::getenv("JQ_PRINT_DIGESTS") != nullptr;
  for (const Setting& setting : kSettings) {
    const uint32 workers = setting.workers;
    Workers pool(workers, setting.simd);
    size_t at = 0;
    for (int kind = 0; kind < 4; ++kind) {
      const Picture p = MakePicture(kind, 37, 23, 40 + kind);
      for (uint32 mode : kModes) {
        const uint64 d = Digest(Encode(quality, p, mode));
        if (print) std::printf("%s0x%016llXull,\n", printPrefix, (unsigned long long)d);
        EXPECT_EQ(d, expected[at]) << "workers " << workers << " simd " << setting.simd << " kind " << kind << " mode " << mode;
        ++at;
      }
    }
  }
}

// Helpers whose threads begin to run only after the first job was posted (a
// busy machine) still take part in it: the job's ranges wait until every
// thread of the pool has run one. Checked for the first job of a new pool and
// of the pool made again by a new worker count.
std::atomic<bool> gFirstRangeRan{false};

void StartAfterTheFirstRange() {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!gFirstRangeRan.load() && std::chrono::steady_clock::now() < until) std::this_thread::yield();
}

TEST(BlockEncoders, HelpersStartedLateTakePartInTheFirstJob) {
  using Clock = std::chrono::steady_clock;
  for (uint32 threads : {4u, 3u}) {
    SCOPED_TRACE(threads);
    gFirstRangeRan = false;
    ImbrixSetWorkerStartHook(StartAfterTheFirstRange);
    Workers pool(threads);
    std::mutex idsLock;
    std::set<std::thread::id> ids;
    const auto until = Clock::now() + std::chrono::seconds(5);
    ImbrixParallelFor(64, 1, [&](uint32, uint32) {
      {
        std::lock_guard<std::mutex> hold(idsLock);
        ids.insert(std::this_thread::get_id());
      }
      gFirstRangeRan = true;
      for (;;) {
        {
          std::lock_guard<std::mutex> hold(idsLock);
          if (ids.size() >= threads) return;
        }
        if (Clock::now() > until) return;
        std::this_thread::yield();
      }
    });
    ImbrixSetWorkerStartHook(nullptr);
    EXPECT_EQ(ids.size(), threads);
  }
}

}  // namespace

TEST(BlockEncoders, FastStreamsKeepTheirDigests) {
  CheckStreamDigests(false, kFastDigests, "F");
}

// Blocks whose pair errors tie often (few levels per channel, repeated
// colours, transparency) as well as wide noisy ones.
TEST(BlockEncoders, FastPairSearchFindsThePlainSearchsPair) {
  for (bool simd : {true, false}) {
    Workers pool(1, simd);
    std::mt19937 rng(77);
    for (int round = 0; round < 20000; ++round) {
      Bytes tile(64);
      const int spread = 1 << (round % 9), distinct = 2 + round % 15;
      uint8 base[16][4];
      for (auto& c : base)
        for (int k = 0; k < 4; ++k) c[k] = uint8(128 + int(rng() % spread) - spread / 2);
      for (int p = 0; p < 16; ++p) {
        const uint8* c = base[rng() % distinct];
        std::copy(c, c + 4, &tile[p * 4]);
        if (round % 5 == 0) tile[p * 4 + 3] = uint8(rng() % 2 ? 255 : 10);
        if (round % 7 == 0) tile[p * 4 + 3] = 255;
      }
      Bytes out(16);
      out.resize(BlockEncodeFast(out.data(), tile.data(), 64, 0));
      ASSERT_EQ(out, PlainFastBlock(tile.data())) << round << " simd " << simd;
    }
  }
}

// Encoding straight from rows gives the blocks of tiling and encoding, for
// every mode word and setting, rows of blocks at the pitch asked for (the
// bytes between them untouched), also for sizes that cut the edge tiles.
TEST(BlockEncoders, FastRowsGiveTheTiledStreamsBlocks) {
  for (const Setting& setting : kSettings) {
    Workers pool(setting.workers, setting.simd);
    for (int kind = 0; kind < 4; ++kind) {
      const Picture p = MakePicture(kind, kind == 1 ? 64 : 37, kind == 1 ? 48 : 23, 60 + kind);
      const uint32 tw = uint32(p.w + 3) / 4, th = uint32(p.h + 3) / 4;
      for (uint32 mode : kModes) {
        const Bytes stream = Encode(false, p, mode);
        const uint32 blockBytes = uint32(stream.size() - 8) / (tw * th), rowBytes = tw * blockBytes, pitch = rowBytes + 5;
        Bytes blocks(size_t(pitch) * th, 0xCD);
        BlockEncodeFastRows(blocks.data(), pitch, p.px.data(), p.w, p.h, p.w * 4, mode);
        for (uint32 row = 0; row < th; ++row) {
          const uint8* got = &blocks[size_t(row) * pitch];
          ASSERT_TRUE(std::equal(got, got + rowBytes, &stream[8 + size_t(row) * rowBytes]))
              << "workers " << setting.workers << " simd " << setting.simd << " kind " << kind << " mode " << mode << " row " << row;
          ASSERT_TRUE(std::all_of(got + rowBytes, got + pitch, [](uint8 v) { return v == 0xCD; }));
        }
      }
    }
  }
}

// Tiling into a caller's buffer writes every byte: what the buffer held
// before never shows, and pixels past the image's edges are zero.
TEST(BlockEncoders, TilingIntoABufferWritesEveryByte) {
  for (auto [w, h] : {std::pair{8, 4}, std::pair{37, 23}, std::pair{5, 8}, std::pair{8, 3}, std::pair{1, 1}}) {
    const Picture p = MakePicture(1, w, h, 9);
    const sint32 tw = (w + 3) / 4, th = (h + 3) / 4;
    Bytes tiles(size_t(tw) * th * 64, 0xAA);
    BlockTileImage(p.px.data(), w, h, w * 4, tiles.data());
    for (sint32 y = 0; y < th * 4; ++y)
      for (sint32 x = 0; x < tw * 4; ++x) {
        const uint8* got = &tiles[(size_t(y / 4) * tw + x / 4) * 64 + (y % 4) * 16 + (x % 4) * 4];
        const bool inside = x < w && y < h;
        for (int k = 0; k < 4; ++k)
          ASSERT_EQ(got[k], inside ? p.px[(size_t(y) * w + x) * 4 + k] : 0) << w << "x" << h << " at " << x << "," << y;
      }
  }
}

TEST(BlockEncoders, QualityStreamsKeepTheirDigests) {
  CheckStreamDigests(true, kQualityDigests, "");
}

// The pool's threads run with an alternate signal stack of their own, so the
// crash handler also reports a stack overflow on one of them. The caller's
// ranges wait a little for a worker to run one; a worker that starts after a
// job was opened waits for the next, so jobs are run until one has.
TEST(BlockEncoders, PoolThreadsRunWithASignalStack) {
  using Clock = std::chrono::steady_clock;
  Workers pool(4);
  const std::thread::id caller = std::this_thread::get_id();
  std::atomic<int> workerRanges{0};
  std::mutex seenLock;
  std::vector<stack_t> seen;
  const auto until = Clock::now() + std::chrono::seconds(30);
  while (workerRanges.load() == 0 && Clock::now() < until) {
    const auto jobUntil = Clock::now() + std::chrono::milliseconds(200);
    ImbrixParallelFor(64, 1, [&](uint32, uint32) {
      if (std::this_thread::get_id() == caller) {
        while (workerRanges.load() == 0 && Clock::now() < jobUntil) std::this_thread::yield();
        return;
      }
      stack_t ss = {};
      sigaltstack(nullptr, &ss);
      std::lock_guard<std::mutex> hold(seenLock);
      seen.push_back(ss);
      ++workerRanges;
    });
  }
  ASSERT_FALSE(seen.empty());
  for (const stack_t& ss : seen) {
    EXPECT_FALSE(ss.ss_flags & SS_DISABLE);
    EXPECT_EQ(ss.ss_size, nJQWin::kThreadSignalStackBytes);
  }
}

namespace {

// The fast encoder writing a texture level of each S3TC format, with the mode
// words texture images are converted with.
struct sTextureKind {
  s3tc::Kind kind;
  uint32 mode;
  const char* name;
};
const sTextureKind kTextureKinds[] = {{s3tc::Kind::kDXT1, 0, "DXT1"},
                                      {s3tc::Kind::kDXT3, kBlockModeExplicitAlpha, "DXT3"},
                                      {s3tc::Kind::kDXT5, kBlockModeInterpolatedAlpha, "DXT5"}};

struct sLevel {
  Bytes bytes;
  uint32 pitch;
  s3tc::Pixel At(const sTextureKind& k, sint32 x, sint32 y) const {
    return s3tc::DecodePixel(k.kind, bytes.data(), pitch, uint32(x), uint32(y));
  }
};

sLevel FastLevel(const Picture& p, const sTextureKind& k) {
  sLevel l;
  l.pitch = uint32((p.w + 3) / 4 * s3tc::BlockBytes(k.kind));
  l.bytes.assign(size_t(l.pitch) * ((p.h + 3) / 4), 0);
  BlockEncodeFastRows(l.bytes.data(), l.pitch, p.px.data(), p.w, p.h, p.w * 4, k.mode);
  return l;
}

// A pixel's colour as the fast encoder keeps it: its top 5, 6 and 5 bits.
s3tc::Pixel Kept(const uint8* px) {
  return {s3tc::Replicate5(px[0] >> 3), s3tc::Replicate6(px[1] >> 2), s3tc::Replicate5(px[2] >> 3), 255};
}

}  // namespace

// Blocks of at most two colours (each block its own pair, spread over the
// block unevenly) come back exactly, opaque, at every place: the end colours'
// byte order, the indices' order within the block, the blocks' order and the
// edge blocks of sizes that are not multiples of 4, down to 1 x 1 and 2 x 2.
// Solid pictures keep their colour (white and black exactly).
TEST(BlockEncoders, FastLevelsShowTwoColourBlocksExactly) {
  Workers pool(1);
  for (const sTextureKind& k : kTextureKinds)
    for (auto [w, h] : {std::pair{1, 1}, std::pair{2, 2}, std::pair{4, 4}, std::pair{5, 3}, std::pair{7, 9},
                        std::pair{12, 8}}) {
      Picture p{w, h, Bytes(size_t(w) * h * 4)};
      for (sint32 y = 0; y < h; ++y)
        for (sint32 x = 0; x < w; ++x) {
          const int block = (y / 4) * 3 + x / 4, second = (x * 3 + y * 5) % 7 < 3;
          uint8* q = &p.px[(size_t(y) * w + x) * 4];
          q[0] = uint8(second ? 250 - block * 20 : 8 + block * 16);
          q[1] = uint8(second ? 30 + block * 12 : 220 - block * 8);
          q[2] = uint8(second ? 128 : 40 + block * 24);
          q[3] = 255;
        }
      const sLevel l = FastLevel(p, k);
      for (sint32 y = 0; y < h; ++y)
        for (sint32 x = 0; x < w; ++x)
          ASSERT_EQ(l.At(k, x, y), Kept(&p.px[(size_t(y) * w + x) * 4]))
              << k.name << " " << w << "x" << h << " at " << x << "," << y;
    }
  const uint8 solids[][4] = {{255, 255, 255, 255}, {0, 0, 0, 255}, {128, 128, 128, 255}, {7, 3, 250, 255}};
  for (const sTextureKind& k : kTextureKinds)
    for (const uint8* c : solids) {
      Picture p{6, 5, Bytes(6 * 5 * 4)};
      for (size_t i = 0; i < p.px.size(); i += 4) std::copy(c, c + 4, &p.px[i]);
      const sLevel l = FastLevel(p, k);
      for (sint32 y = 0; y < 5; ++y)
        for (sint32 x = 0; x < 6; ++x) ASSERT_EQ(l.At(k, x, y), Kept(c)) << k.name << " " << int(c[0]) << " at " << x << "," << y;
    }
  EXPECT_EQ(Kept(solids[0]), (s3tc::Pixel{255, 255, 255, 255}));
  EXPECT_EQ(Kept(solids[1]), (s3tc::Pixel{0, 0, 0, 255}));
}

// Blocks of four shades along a line use the colours between the end
// colours, which mean two thirds and one third of the way in every format
// (DXT3 and DXT5 have no three-colour table: their alpha half carries the
// transparency). Opaque pixels stay near their colour also when some pixels
// of the block are transparent; the alpha of each format comes back as
// coded.
TEST(BlockEncoders, FastLevelsOfShadesKeepTheirColoursAndAlpha) {
  Workers pool(1);
  struct Case {
    const char* name;
    bool holes;  // every fifth pixel fully transparent
  } cases[] = {{"opaque", false}, {"with transparent pixels", true}};
  for (const Case& c : cases)
    for (const sTextureKind& k : kTextureKinds) {
      if (c.holes && k.kind == s3tc::Kind::kDXT1) continue;  // one-bit alpha is not this encoder's
      const sint32 w = 9, h = 6;
      Picture p{w, h, Bytes(size_t(w) * h * 4)};
      for (sint32 y = 0; y < h; ++y)
        for (sint32 x = 0; x < w; ++x) {
          const int shade = (x + 2 * y) % 4;
          uint8* q = &p.px[(size_t(y) * w + x) * 4];
          q[0] = uint8(shade * 85);
          q[1] = uint8(255 - shade * 85);
          q[2] = uint8(40 + shade * 60);
          q[3] = c.holes && (x + y * w) % 5 == 0 ? 0 : 255;
        }
      const sLevel l = FastLevel(p, k);
      for (sint32 y = 0; y < h; ++y)
        for (sint32 x = 0; x < w; ++x) {
          const uint8* q = &p.px[(size_t(y) * w + x) * 4];
          const s3tc::Pixel got = l.At(k, x, y);
          EXPECT_EQ(got[3], q[3]) << c.name << " " << k.name << " at " << x << "," << y;
          if (q[3] == 0) continue;
          for (int ch = 0; ch < 3; ++ch)
            EXPECT_NEAR(got[ch], q[ch], 12) << c.name << " " << k.name << " channel " << ch << " at " << x << "," << y;
        }
    }
}

// DXT3: each pixel's own 4 bits, a byte's low nibble first. DXT5: the end
// alphas and the table they select (eight values when a0 > a1, six with 0
// and 255 otherwise) give every pixel an alpha near its own.
TEST(BlockEncoders, FastLevelsKeepEachPixelsAlpha) {
  Workers pool(1);
  struct Case {
    const char* name;
    int alpha[16];
    int tolerance;  // DXT5
  } cases[] = {
      {"ramp", {0, 17, 34, 51, 68, 85, 102, 119, 136, 153, 170, 187, 204, 221, 238, 255}, 19},
      {"narrow", {100, 104, 108, 112, 116, 120, 124, 128, 132, 136, 140, 100, 140, 120, 110, 130}, 3},
      {"clear, opaque and between", {0, 255, 0, 255, 120, 130, 125, 0, 255, 255, 0, 128, 122, 0, 255, 127}, 19},
      {"one value", {77, 77, 77, 77, 77, 77, 77, 77, 77, 77, 77, 77, 77, 77, 77, 77}, 0},
  };
  for (const Case& c : cases)
    for (const sTextureKind& k : kTextureKinds) {
      if (k.kind == s3tc::Kind::kDXT1) continue;
      Picture p{4, 4, Bytes(64)};
      for (int i = 0; i < 16; ++i) {
        p.px[i * 4] = 90, p.px[i * 4 + 1] = 60, p.px[i * 4 + 2] = 200;
        p.px[i * 4 + 3] = uint8(c.alpha[i]);
      }
      const sLevel l = FastLevel(p, k);
      for (int i = 0; i < 16; ++i) {
        const int got = l.At(k, i % 4, i / 4)[3];
        if (k.kind == s3tc::Kind::kDXT3)
          EXPECT_EQ(got, (c.alpha[i] * 15 + 128) / 255 * 17) << c.name << " pixel " << i;
        else
          EXPECT_NEAR(got, c.alpha[i], c.tolerance) << c.name << " pixel " << i;
      }
    }
}
