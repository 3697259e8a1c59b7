// The block encoders and the DCT encoder against a model written from their
// definitions, over seeded pictures: sizes that cut the edge tiles and
// macroblocks down to 1 x 1, solid colours, two-colour blocks, gradients,
// noise and few-colour blocks, alpha all clear, all opaque and mixed
// (around the one-bit threshold too), in every mode word.
//
// - The fast encoder's streams are fixed byte for byte: head, block order,
//   the exhaustive pair search among each block's own colours, the palette
//   and selector rules, the 3- and 4-colour orders and the alpha nibbles.
// - The quality encoder's head, explicit alpha, colour-table choice,
//   transparent selectors and equal-end rule are fixed; its fitted colours
//   and interpolated alphas are held to error bounds.
// - Every stream is read back by a decoder written here from the block
//   layouts and by the program's own decoder, which must agree.
// - DCT streams decode near the source at both ends of the scale.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <random>
#include <string>

#include "image/shape/ImbrixBlockCodec.h"
#include "image/shape/ImbrixGmCodec.h"
#include "image/tests/image_test_util.h"

namespace encmodel {

// --- pictures -----------------------------------------------------------

struct Picture {
  int w = 0, h = 0;
  Bytes px;  // blue, green, red, alpha; rows packed
  uint8* at(int x, int y) { return &px[(size_t(y) * w + x) * 4]; }
};

enum Content { kSolid, kTwoColourBlocks, kGradient, kNoise, kFewColours, kContentCount };
enum AlphaKind { kOpaque, kClear, kMixed, kThreshold, kRamp, kAlphaCount };

const char* const kContentNames[] = {"solid", "two-colour", "gradient", "noise", "few-colour"};
const char* const kAlphaNames[] = {"opaque", "clear", "mixed", "threshold", "ramp"};

Picture MakePicture(int content, int alpha, int w, int h, uint32 seed) {
  std::mt19937 rng(seed);
  Picture p;
  p.w = w;
  p.h = h;
  p.px.assign(size_t(w) * h * 4, 0);
  uint8 solid[3] = {uint8(rng()), uint8(rng()), uint8(rng())};
  // Per 4 x 4 block: two colours for kTwoColourBlocks, a palette for
  // kFewColours (with a near duplicate that reduces to the same 5:6:5 value
  // or to its neighbour).
  const int bw = (w + 3) / 4, bh = (h + 3) / 4;
  std::vector<std::array<uint8, 12>> blockColours(size_t(bw) * bh);
  for (auto& c : blockColours) {
    for (auto& v : c) v = uint8(rng());
    if (rng() % 3 == 0) {
      c[3] = uint8(c[0] + 1), c[4] = c[1], c[5] = uint8(c[2] ^ 4);
    }
  }
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint8* q = p.at(x, y);
      const auto& bc = blockColours[size_t(y / 4) * bw + x / 4];
      switch (content) {
        case kSolid: std::copy(solid, solid + 3, q); break;
        case kTwoColourBlocks: {
          const int pick = (rng() % 5) < 2;
          std::copy(&bc[pick * 3], &bc[pick * 3] + 3, q);
          break;
        }
        case kGradient:
          q[0] = uint8(std::clamp(20 + x * 11 + y * 3, 0, 255));
          q[1] = uint8(std::clamp(240 - x * 5 - y * 9, 0, 255));
          q[2] = uint8(std::clamp(60 + y * 13, 0, 255));
          break;
        case kNoise:
          for (int k = 0; k < 3; ++k) q[k] = uint8(rng());
          break;
        default: {
          const int pick = int(rng() % 4);
          std::copy(&bc[pick * 3], &bc[pick * 3] + 3, q);
        }
      }
      switch (alpha) {
        case kOpaque: q[3] = 255; break;
        case kClear: q[3] = 0; break;
        case kMixed: {
          const uint32 r = rng() % 4;
          q[3] = r == 0 ? 0 : r == 1 ? 255 : uint8(rng());
          break;
        }
        case kThreshold: {
          static const uint8 kAround[] = {62, 63, 64, 65, 255, 0};
          q[3] = kAround[rng() % 6];
          break;
        }
        default: q[3] = uint8(std::clamp((x + 2 * y) * 19, 0, 255));
      }
    }
  (void)bh;
  return p;
}

// Tiles in row order over the size rounded up to 4, pixels past the edges 0.
Bytes Tiles(const Picture& p) {
  const int tw = (p.w + 3) / 4, th = (p.h + 3) / 4;
  Bytes t(size_t(tw) * th * 64, 0);
  for (int y = 0; y < p.h; ++y)
    for (int x = 0; x < p.w; ++x)
      std::memcpy(&t[(size_t(y / 4) * tw + x / 4) * 64 + (y % 4) * 16 + (x % 4) * 4], &p.px[(size_t(y) * p.w + x) * 4],
                  4);
  return t;
}

// Which of tile t's pixels lie inside the picture (bit p for pixel p).
uint32 Inside(int t, int w, int h) {
  if (w <= 0 || h <= 0) return 0xFFFF;
  const int tw = (w + 3) / 4, x0 = (t % tw) * 4, y0 = (t / tw) * 4;
  uint32 m = 0;
  for (int p = 0; p < 16; ++p)
    if (x0 + p % 4 < w && y0 + p / 4 < h) m |= 1u << p;
  return m;
}

// --- what the mode word asks for -----------------------------------------

struct Mode {
  bool bigEndian, is1555, explicitAlpha, interpolated, oneBit;
  int blockBytes;
  uint8 kind;
  explicit Mode(uint32 m) {
    bigEndian = m & kBlockModeBigEndian;
    is1555 = !bigEndian && (m & kBlockMode1555);
    explicitAlpha = !bigEndian && (m & kBlockModeExplicitAlpha);
    interpolated = !bigEndian && !explicitAlpha && (m & kBlockModeInterpolatedAlpha);
    oneBit = m & kBlockModeOneBitAlpha;
    blockBytes = explicitAlpha || interpolated ? 16 : 8;
    kind = bigEndian ? 0x28 : explicitAlpha ? 0x1A : interpolated ? 0x1C : 0x18;
  }
};

Bytes Head(uint32 byteCount, uint8 kind, uint8 flags, int width) {
  if (byteCount > 16000000u)
    return {uint8(kind | 0x80),
            0xFB,
            uint8(byteCount >> 24),
            uint8(byteCount >> 16),
            uint8(byteCount >> 8),
            uint8(byteCount),
            flags,
            0};
  return {kind,        0xFB, uint8(byteCount >> 16), uint8(byteCount >> 8), uint8(byteCount), flags, uint8(width >> 8),
          uint8(width)};
}

uint8 FastFlags(uint32 mode) {
  if (mode & kBlockModeBigEndian) return 0;
  return uint8(((mode >> 8) & 1) | (mode & 4));
}

uint8 QualityFlags(uint32 mode) {
  if (mode & kBlockModeBigEndian) return 0;
  if (mode & kBlockMode1555) return (mode & kBlockModeExplicitAlpha) ? 5 : 4;
  return uint8((mode >> 8) & 1);
}

// --- the fast encoder, written from its rules ------------------------------

struct C3 {
  int r, g, b;
};

uint32 Reduce(const uint8* px, bool is1555) {
  if (is1555) return uint32(px[0] >> 3) << 10 | uint32(px[1] >> 3) << 5 | uint32(px[2] >> 3);
  return uint32(px[2] >> 3) << 11 | uint32(px[1] >> 2) << 5 | uint32(px[0] >> 3);
}

C3 Parts(uint32 c, bool is1555) {
  if (is1555) return {int(c & 31), int((c >> 5) & 31), int((c >> 10) & 31)};
  return {int(c >> 11), int((c >> 5) & 63), int(c & 31)};
}

int Palette(uint32 c0, uint32 c1, bool is1555, C3* pal) {
  const C3 a = Parts(c0, is1555), z = Parts(c1, is1555);
  pal[0] = a;
  pal[1] = z;
  if (c0 > c1) {
    auto third = [](int u, int v) { return ((2 * u + v) * 43690 + 21845) >> 17; };
    pal[2] = {third(a.r, z.r), third(a.g, z.g), third(a.b, z.b)};
    pal[3] = {third(z.r, a.r), third(z.g, a.g), third(z.b, a.b)};
    return 4;
  }
  pal[2] = {(a.r + z.r) / 2, (a.g + z.g) / 2, (a.b + z.b) / 2};
  return 3;
}

int Select(const C3& c, const C3* pal, int count) {
  int d[4];
  for (int s = 0; s < count; ++s) d[s] = std::abs(c.r - pal[s].r) + std::abs(c.g - pal[s].g) + std::abs(c.b - pal[s].b);
  if (count == 4) {
    if (d[2] >= d[0]) return 0;
    if (d[2] < d[3]) return 2;
    if (d[3] < d[1]) return 3;
    return 1;
  }
  if (d[2] < d[0] && d[2] < d[1]) return 2;
  if (d[1] < d[0]) return 1;
  return 0;
}

void PutColours(uint8* b, uint32 c0, uint32 c1, const int* sel, bool bigEndian) {
  if (bigEndian) {
    b[0] = uint8(c0 >> 8), b[1] = uint8(c0), b[2] = uint8(c1 >> 8), b[3] = uint8(c1);
  } else {
    b[0] = uint8(c0), b[1] = uint8(c0 >> 8), b[2] = uint8(c1), b[3] = uint8(c1 >> 8);
  }
  for (int row = 0; row < 4; ++row) {
    uint8 v = 0;
    for (int x = 0; x < 4; ++x) v |= uint8(sel[row * 4 + x] << (bigEndian ? 6 - 2 * x : 2 * x));
    b[4 + row] = v;
  }
}

void PutNibbles(uint8* b, const uint8* tile, uint32 inside) {
  for (int p = 0; p < 16; ++p) {
    const uint32 a = (inside >> p) & 1 ? (tile[p * 4 + 3] * 15u + 128) / 255 : 0;
    b[p / 2] |= uint8(p % 2 ? a << 4 : a);
  }
}

// One colour block. `alphaHalf`: the colour half of a 16-byte block, whose
// transparency the alpha half carries, so it keeps the four-colour order.
// Under one-bit alpha the clear pixels show no colour (they are left out of
// the colours) and take the transparent entry.
void FastColours(uint8* b, const uint8* tile, uint32 inside, const Mode& m) {
  uint32 clear = 0;
  for (int p = 0; p < 16; ++p)
    if (!m.explicitAlpha && !m.interpolated && ((inside >> p) & 1) && tile[p * 4 + 3] < 64) clear |= 1u << p;
  const bool transparent = clear != 0;
  const uint32 counted = m.oneBit ? inside & ~clear : inside;
  uint32 colours[16];
  long counts[16];
  int n = 0;
  for (int p = 0; p < 16; ++p) {
    if (!((counted >> p) & 1)) continue;
    const uint32 c = Reduce(tile + p * 4, m.is1555);
    int i = 0;
    while (i < n && colours[i] != c) ++i;
    if (i == n) colours[n] = c, counts[n++] = 0;
    ++counts[i];
  }
  if (n == 0) colours[n] = 0, counts[n++] = 1;
  auto order = [&](uint32& a, uint32& z) {
    if (transparent ? a > z : a < z) std::swap(a, z);
  };
  uint32 c0 = colours[0], c1 = colours[0];
  if (n == 2) {
    c1 = colours[1];
    order(c0, c1);
  } else if (n > 2) {
    long best = -1;
    for (int i = 0; i < n; ++i)
      for (int j = i + 1; j < n; ++j) {
        uint32 a = colours[i], z = colours[j];
        order(a, z);
        C3 pal[4];
        const int count = Palette(a, z, m.is1555, pal);
        long err = 0;
        for (int k = 0; k < n; ++k) {
          const C3 c = Parts(colours[k], m.is1555), q = pal[Select(c, pal, count)];
          const long dr = 8 * (c.r - q.r), dg = 4 * (c.g - q.g), db = 8 * (c.b - q.b);
          err += counts[k] * (dr * dr + dg * dg + db * db);
        }
        if (best < 0 || err < best) best = err, c0 = a, c1 = z;
      }
  }
  C3 pal[4];
  const int count = Palette(c0, c1, m.is1555, pal);
  int sel[16];
  for (int p = 0; p < 16; ++p) sel[p] = Select(Parts(Reduce(tile + p * 4, m.is1555), m.is1555), pal, count);
  if (m.oneBit && count == 3)
    for (int p = 0; p < 16; ++p)
      if ((clear >> p) & 1) sel[p] = 3;
  PutColours(b, c0, c1, sel, m.bigEndian);
}

// The fast encoder's stream; the alpha half of interpolated-alpha blocks is
// left as zero bytes (its fit is held to a bound instead).
Bytes FastStream(const Bytes& tiles, uint32 mode, int w, int h) {
  const Mode m(mode);
  Bytes out = Head(uint32(tiles.size()), m.kind, FastFlags(mode), w);
  const int count = int(tiles.size() / 64);
  out.resize(8 + size_t(count) * m.blockBytes, 0);
  for (int t = 0; t < count; ++t) {
    uint8* b = &out[8 + size_t(t) * m.blockBytes];
    const uint8* tile = &tiles[size_t(t) * 64];
    const uint32 inside = Inside(t, w, h);
    if (m.explicitAlpha) PutNibbles(b, tile, inside);
    FastColours(b + m.blockBytes - 8, tile, inside, m);
  }
  return out;
}

// --- a block decoder written from the layouts -------------------------------

uint8 Widen(uint32 v, int bits) { return uint8(bits == 5 ? (v * 255 + 16) / 31 : (v * 255 + 32) / 63); }

// Colour c as blue, green, red.
void Expand(uint32 c, bool is1555, int* bgr) {
  if (is1555) {
    bgr[2] = Widen(c & 31, 5), bgr[1] = Widen((c >> 5) & 31, 5), bgr[0] = Widen((c >> 10) & 31, 5);
  } else {
    bgr[2] = Widen(c >> 11, 5), bgr[1] = Widen((c >> 5) & 63, 6), bgr[0] = Widen(c & 31, 5);
  }
}

struct ColourHalf {
  uint32 c0, c1;
  int sel[16];
  int table[4][4];  // blue, green, red, alpha
  bool four;
};

ColourHalf ReadColours(const uint8* b, bool bigEndian, bool is1555) {
  ColourHalf h{};
  h.c0 = bigEndian ? uint32(b[0]) << 8 | b[1] : b[0] | uint32(b[1]) << 8;
  h.c1 = bigEndian ? uint32(b[2]) << 8 | b[3] : b[2] | uint32(b[3]) << 8;
  for (int p = 0; p < 16; ++p) h.sel[p] = (b[4 + p / 4] >> (bigEndian ? 6 - 2 * (p % 4) : 2 * (p % 4))) & 3;
  int e0[3], e1[3];
  Expand(h.c0, is1555, e0);
  Expand(h.c1, is1555, e1);
  h.four = h.c0 > h.c1;
  for (int k = 0; k < 3; ++k) {
    h.table[0][k] = e0[k];
    h.table[1][k] = e1[k];
    if (h.four) {
      h.table[2][k] = (5 * e0[k] + 3 * e1[k]) >> 3;
      h.table[3][k] = (3 * e0[k] + 5 * e1[k]) >> 3;
    } else {
      h.table[2][k] = (e0[k] + e1[k]) >> 1;
      h.table[3][k] = 0;
    }
  }
  for (int s = 0; s < 4; ++s) h.table[s][3] = h.four || s < 3 ? 255 : 0;
  return h;
}

void AlphaValues(int a0, int a1, int* t) {
  t[0] = a0;
  t[1] = a1;
  if (a0 > a1) {
    for (int i = 1; i <= 6; ++i) t[1 + i] = ((7 - i) * a0 + i * a1 + 3) / 7;
  } else {
    for (int i = 1; i <= 4; ++i) t[1 + i] = ((5 - i) * a0 + i * a1 + 2) / 5;
    t[6] = 0;
    t[7] = 255;
  }
}

// Pixel alphas of an interpolated-alpha half.
void ReadInterpolated(const uint8* b, int* alpha, int* sel = nullptr) {
  int t[8];
  AlphaValues(b[0], b[1], t);
  for (int half = 0; half < 2; ++half) {
    const uint32 bits = b[2 + 3 * half] | uint32(b[3 + 3 * half]) << 8 | uint32(b[4 + 3 * half]) << 16;
    for (int p = 0; p < 8; ++p) {
      const int s = (bits >> (3 * p)) & 7;
      alpha[half * 8 + p] = t[s];
      if (sel) sel[half * 8 + p] = s;
    }
  }
}

// Decodes block t of a stream into 16 pixels (blue, green, red, alpha).
void DecodeBlock(const Bytes& s, int t, uint8* px) {
  const uint8 kind = s[0] & 0x7F;
  const uint32 head = 8;
  const uint8 flags = s[0] & 0x80 ? s[6] : s[5];
  const bool bigEndian = kind == 0x28, is1555 = flags & 4;
  const int bytes = kind == 0x1A || kind == 0x1C ? 16 : 8;
  const uint8* b = &s[head + size_t(t) * bytes];
  const ColourHalf c = ReadColours(b + bytes - 8, bigEndian, is1555);
  for (int p = 0; p < 16; ++p)
    for (int k = 0; k < 4; ++k) px[p * 4 + k] = uint8(c.table[c.sel[p]][k]);
  if (kind == 0x1A)
    for (int p = 0; p < 16; ++p) px[p * 4 + 3] = uint8(((b[p / 2] >> (p % 2 ? 4 : 0)) & 15) * 17);
  if (kind == 0x1C) {
    int a[16];
    ReadInterpolated(b, a);
    for (int p = 0; p < 16; ++p) px[p * 4 + 3] = uint8(a[p]);
  }
}

// Our decoder agrees with the one above on every block of the stream.
void CheckDecoders(const Bytes& s, const std::string& what) {
  const int bytes = (s[0] & 0x7F) == 0x1A || (s[0] & 0x7F) == 0x1C ? 16 : 8;
  const int count = int((s.size() - 8) / bytes);
  Bytes ours(size_t(count) * 64, 0xCD);
  ASSERT_EQ(BlockStreamDecode(ours.data(), ours.size(), s.data(), s.size()), sint64(count) * 64) << what;
  for (int t = 0; t < count; ++t) {
    uint8 px[64];
    DecodeBlock(s, t, px);
    ASSERT_EQ(0, std::memcmp(px, &ours[size_t(t) * 64], 64)) << what << " block " << t;
  }
}

// --- seeded cases -----------------------------------------------------------

const int kSizes[][2] = {{1, 1}, {2, 3}, {3, 5}, {4, 4}, {5, 7}, {7, 1}, {1, 9}, {8, 8}, {13, 9}, {17, 6}};

const uint32 kModes[] = {0,
                         kBlockModeOneBitAlpha,
                         kBlockMode1555,
                         kBlockModeOneBitAlpha | kBlockMode1555,
                         kBlockModeBigEndian,
                         kBlockModeBigEndian | kBlockModeOneBitAlpha | kBlockMode1555,
                         kBlockModeExplicitAlpha,
                         kBlockModeExplicitAlpha | kBlockMode1555,
                         kBlockModeInterpolatedAlpha,
                         kBlockModeInterpolatedAlpha | kBlockMode1555,
                         kBlockModeInterpolatedAlpha | kBlockModeTryWithoutZero,
                         kBlockModeInterpolatedAlpha | kBlockModeTryWithoutOne,
                         kBlockModeInterpolatedAlpha | kBlockModeTryWithoutZero | kBlockModeTryWithoutOne,
                         kBlockModeExplicitAlpha | kBlockModeInterpolatedAlpha};

template <typename tCase>
void ForEachPicture(const tCase& run) {
  uint32 seed = 1;
  for (const auto& size : kSizes)
    for (int content = 0; content < kContentCount; ++content)
      for (int alpha = 0; alpha < kAlphaCount; ++alpha) {
        const Picture p = MakePicture(content, alpha, size[0], size[1], seed++);
        const std::string what =
            std::to_string(p.w) + "x" + std::to_string(p.h) + " " + kContentNames[content] + " " + kAlphaNames[alpha];
        run(p, what);
      }
}

Bytes EncodeWith(bool quality, const Bytes& tiles, uint32 mode, int w, int h) {
  Bytes out(8 + tiles.size() / 4 + 64, 0xEE);
  const uint32 n = quality ? BlockEncodeQuality(out.data(), tiles.data(), uint32(tiles.size()), mode, w, h)
                           : BlockEncodeFast(out.data(), tiles.data(), uint32(tiles.size()), mode, w, h);
  out.resize(n);
  return out;
}

long AlphaError(const uint8* alphaHalf, const uint8* tile, uint32 inside) {
  int a[16];
  ReadInterpolated(alphaHalf, a);
  long err = 0;
  for (int p = 0; p < 16; ++p)
    if ((inside >> p) & 1) err += long(a[p] - tile[p * 4 + 3]) * (a[p] - tile[p * 4 + 3]);
  return err;
}

// The squared error of a fit the quality encoder must do no worse than: end
// values at the extremes of the (chosen) alphas.
long ExtremesFitError(const uint8* tile, uint32 inside, bool eight, bool drop0, bool drop1) {
  int lo = 256, hi = -1;
  for (int p = 0; p < 16; ++p) {
    const int a = tile[p * 4 + 3];
    if (!((inside >> p) & 1) || (drop0 && a == 0) || (drop1 && a == 255)) continue;
    lo = std::min(lo, a), hi = std::max(hi, a);
  }
  if (hi < 0 || lo == hi) return -1;
  int t[8];
  AlphaValues(eight ? hi : lo, eight ? lo : hi, t);
  long err = 0;
  for (int p = 0; p < 16; ++p) {
    if (!((inside >> p) & 1)) continue;
    const int a = tile[p * 4 + 3];
    int d = 1 << 30;
    for (int s = 0; s < 8; ++s) d = std::min(d, (a - t[s]) * (a - t[s]));
    err += d;
  }
  return err;
}

double Weighted(const uint8* px, const int* entry) {
  const double w[3] = {0.3, 0.4, 0.3};  // blue, green, red
  double d = 0;
  for (int k = 0; k < 3; ++k) d += (px[k] - entry[k]) * w[k] * (px[k] - entry[k]) * w[k];
  return d;
}

// Every mode word, every picture: the fast encoder's stream is the model's,
// byte for byte (interpolated alpha halves aside), and both decoders read
// it alike.
TEST(EncodersModel, FastStreamsAreTheModelsByteForByte) {
  int blocks = 0;
  ForEachPicture([&](const Picture& p, const std::string& what) {
    const Bytes tiles = Tiles(p);
    for (uint32 mode : kModes) {
      const Mode m(mode);
      const std::string at = what + " mode " + std::to_string(mode);
      const Bytes got = EncodeWith(false, tiles, mode, p.w, p.h);
      Bytes want = FastStream(tiles, mode, p.w, p.h);
      ASSERT_EQ(got.size(), want.size()) << at;
      if (m.interpolated)
        for (size_t b = 8; b < got.size(); b += 16) {
          // The alpha half: no worse than end values at the extreme alphas.
          const int t = int((b - 8) / 16);
          const uint8* tile = &tiles[size_t(t) * 64];
          const uint32 inside = Inside(t, p.w, p.h);
          long bound = 0;
          const long e8 = ExtremesFitError(tile, inside, true, false, false),
                     e6 = ExtremesFitError(tile, inside, false, false, false);
          if (e8 >= 0) bound = std::min(e8, e6);
          ASSERT_LE(AlphaError(&got[b], tile, inside), bound) << at << " block " << t;
          std::copy(&got[b], &got[b] + 8, &want[b]);
        }
      for (size_t i = 0; i < got.size(); ++i)
        ASSERT_EQ(got[i], want[i]) << at << " byte " << i << (i < 8 ? " (head)" : "");
      CheckDecoders(got, at);
      blocks += int(tiles.size() / 64);
    }
  });
  EXPECT_GT(blocks, 1000);
}

// The quality encoder: head and block sizes, explicit alpha nibbles, the
// choice of colour table (three colours only when pixels are left out or the
// ends came out equal), transparent and nearest selectors, and error bounds
// for interpolated alpha.
TEST(EncodersModel, QualityBlocksFollowTheTableRules) {
  ForEachPicture([&](const Picture& p, const std::string& what) {
    const Bytes tiles = Tiles(p);
    for (uint32 mode : kModes) {
      const Mode m(mode);
      const std::string at = what + " mode " + std::to_string(mode);
      const Bytes s = EncodeWith(true, tiles, mode, p.w, p.h);
      const int count = int(tiles.size() / 64);
      ASSERT_EQ(s.size(), 8 + size_t(count) * m.blockBytes) << at;
      ASSERT_EQ(Bytes(s.begin(), s.begin() + 8), Head(uint32(tiles.size()), m.kind, QualityFlags(mode), p.w)) << at;
      CheckDecoders(s, at);
      for (int t = 0; t < count; ++t) {
        const uint8* tile = &tiles[size_t(t) * 64];
        const uint8* b = &s[8 + size_t(t) * m.blockBytes];
        const uint32 inside = Inside(t, p.w, p.h);
        const std::string blk = at + " block " + std::to_string(t);
        if (m.explicitAlpha) {
          uint8 want[8] = {};
          PutNibbles(want, tile, inside);
          ASSERT_EQ(0, std::memcmp(want, b, 8)) << blk;
        }
        if (m.interpolated) {
          const long err = AlphaError(b, tile, inside);
          long bound = ExtremesFitError(tile, inside, true, false, false);
          auto lower = [&](long e) {
            if (e >= 0 && (bound < 0 || e < bound)) bound = e;
          };
          lower(ExtremesFitError(tile, inside, false, false, false));
          if (mode & kBlockModeTryWithoutZero) lower(ExtremesFitError(tile, inside, false, true, false));
          if (mode & kBlockModeTryWithoutOne) lower(ExtremesFitError(tile, inside, false, false, true));
          if ((mode & kBlockModeTryWithoutZero) && (mode & kBlockModeTryWithoutOne))
            lower(ExtremesFitError(tile, inside, false, true, true));
          if (bound < 0) bound = 0;  // all alphas equal: exact
          ASSERT_LE(err, bound) << blk << " a0 " << int(b[0]) << " a1 " << int(b[1]);
        }
        const ColourHalf c = ReadColours(b + m.blockBytes - 8, m.bigEndian, m.is1555);
        bool three = false;
        uint32 clear = 0;
        if (m.oneBit && m.blockBytes == 8)
          for (int q = 0; q < 16; ++q)
            if (((inside >> q) & 1) && tile[q * 4 + 3] <= 64) clear |= 1u << q;
        three = clear != 0;
        const bool equalEnds = !c.four && (c.c1 == c.c0 + 1 || (c.c0 == 0xFFFF && c.c1 == 0xFFFF)) && [&] {
          for (int q = 0; q < 16; ++q)
            if (((inside >> q) & 1) && !((clear >> q) & 1) && c.sel[q] != 0) return false;
          return true;
        }();
        if (three) {
          ASSERT_FALSE(c.four) << blk;
        } else if (!c.four) {
          ASSERT_TRUE(equalEnds) << blk << " c0 " << c.c0 << " c1 " << c.c1;
        }
        for (int q = 0; q < 16; ++q) {
          if (!((inside >> q) & 1)) continue;
          if ((clear >> q) & 1) {
            ASSERT_EQ(c.sel[q], 3) << blk << " pixel " << q;
            continue;
          }
          ASSERT_TRUE(c.four || c.sel[q] != 3) << blk << " pixel " << q;
          if (equalEnds) continue;
          double nearest = 1e30;
          for (int e = 0; e < (c.four ? 4 : 3); ++e) nearest = std::min(nearest, Weighted(tile + q * 4, c.table[e]));
          ASSERT_LE(Weighted(tile + q * 4, c.table[c.sel[q]]), nearest + 1e-6) << blk << " pixel " << q;
        }
      }
    }
  });
}

// Weighted squared colour error of a decoded block against its tile over
// the pixels inside the picture (clear pixels of one-bit blocks left out).
double ColourError(const uint8* decoded, const uint8* tile, uint32 inside) {
  double e = 0;
  for (int q = 0; q < 16; ++q) {
    if (!((inside >> q) & 1)) continue;
    int entry[3] = {decoded[q * 4], decoded[q * 4 + 1], decoded[q * 4 + 2]};
    e += Weighted(tile + q * 4, entry);
  }
  return e;
}

// Alphas all equal: the second end value is the first plus 1, every
// selector 0, and the block shows the alpha exactly. Blocks of clear, opaque
// and spread alphas: the kept fit is no worse than the fits between the
// extreme alphas the mode allows.
TEST(EncodersModel, QualityInterpolatedAlphaEqualAndSpreadAlphas) {
  std::mt19937 rng(5);
  for (int round = 0; round < 600; ++round) {
    Bytes tile(64);
    const bool uniform = round % 3 == 0;
    const int v = round < 6 ? (round * 51) : int(rng() % 256);
    for (int q = 0; q < 16; ++q) {
      for (int k = 0; k < 3; ++k) tile[q * 4 + k] = uint8(rng());
      const uint32 pick = rng() % 6;
      tile[q * 4 + 3] = uint8(uniform ? v : pick == 0 ? 0 : pick == 1 ? 255 : pick == 2 ? v : rng() % 256);
    }
    for (uint32 mode : {uint32(kBlockModeInterpolatedAlpha),
                        uint32(kBlockModeInterpolatedAlpha | kBlockModeTryWithoutZero | kBlockModeTryWithoutOne)}) {
      Bytes s(8 + 16);
      ASSERT_EQ(BlockEncodeQuality(s.data(), tile.data(), 64, mode), 24u);
      int a[16], sel[16];
      ReadInterpolated(&s[8], a, sel);
      if (uniform) {
        for (int q = 0; q < 16; ++q) ASSERT_EQ(a[q], v) << round;
        if (v < 255) {
          EXPECT_EQ(s[8], v) << round;
          EXPECT_EQ(s[9], v + 1) << round;
          for (int q = 0; q < 16; ++q) EXPECT_EQ(sel[q], 0) << round << " pixel " << q;
        }
        continue;
      }
      long bound = std::min(ExtremesFitError(tile.data(), 0xFFFF, true, false, false),
                            ExtremesFitError(tile.data(), 0xFFFF, false, false, false));
      if (mode & kBlockModeTryWithoutZero)
        for (auto [drop0, drop1] : {std::pair{true, false}, {false, true}, {true, true}}) {
          const long e = ExtremesFitError(tile.data(), 0xFFFF, false, drop0, drop1);
          if (e >= 0) bound = std::min(bound, e);
        }
      ASSERT_LE(AlphaError(&s[8], tile.data(), 0xFFFF), bound) << round << " mode " << mode;
    }
  }
}

// Colour fits: exact for blocks of one or two colours the end colours can
// hold, solid colours within the rounding of 5:6:5, and over the pictures no
// worse in total than the fast encoder's search among the block's own
// colours.
TEST(EncodersModel, QualityColoursAreExactOrNearTheFastSearch) {
  std::mt19937 rng(9);
  for (bool simd : {true, false}) {
    BlockEncodeAllowSimd(simd);
    int wrong = 0;
    std::string first;
    for (int round = 0; round < 400; ++round) {
      Bytes tile(64);
      uint32 c[2] = {uint32(rng() & 0xFFFF), uint32(rng() & 0xFFFF)};
      if (round % 4 == 0) c[1] = c[0];
      int e[2][3];
      Expand(c[0], false, e[0]);
      Expand(c[1], false, e[1]);
      for (int q = 0; q < 16; ++q) {
        const int pick = int(rng() % 2);
        for (int k = 0; k < 3; ++k) tile[q * 4 + k] = uint8(e[pick][k]);
        tile[q * 4 + 3] = 255;
      }
      for (uint32 mode : {uint32(0), uint32(kBlockModeOneBitAlpha), uint32(kBlockModeExplicitAlpha)}) {
        Bytes s(8 + 16);
        s.resize(BlockEncodeQuality(s.data(), tile.data(), 64, mode));
        uint8 px[64];
        DecodeBlock(s, 0, px);
        for (int q = 0; q < 16; ++q)
          if (std::memcmp(&px[q * 4], &tile[q * 4], 3)) {
            if (!wrong++)
              first = "round " + std::to_string(round) + " mode " + std::to_string(mode) + " colours " +
                      std::to_string(c[0]) + ", " + std::to_string(c[1]) + " pixel " + std::to_string(q);
            break;
          }
      }
    }
    EXPECT_EQ(wrong, 0) << "simd " << simd << ", first: " << first;
  }
  BlockEncodeAllowSimd(true);
  for (int round = 0; round < 300; ++round) {
    Bytes tile(64);
    const uint8 solid[3] = {uint8(rng()), uint8(rng()), uint8(rng())};
    for (int q = 0; q < 16; ++q) std::copy(solid, solid + 3, &tile[q * 4]), tile[q * 4 + 3] = 255;
    Bytes s(8 + 8);
    BlockEncodeQuality(s.data(), tile.data(), 64, 0);
    uint8 px[64];
    DecodeBlock(s, 0, px);
    for (int q = 0; q < 16; ++q)
      for (int k = 0; k < 3; ++k)
        ASSERT_LE(std::abs(px[q * 4 + k] - solid[k]), k == 1 ? 2 : 4)
            << round << " channel " << k << " " << int(solid[k]) << " -> " << int(px[q * 4 + k]);
  }
  double quality = 0, fast = 0;
  ForEachPicture([&](const Picture& p, const std::string&) {
    const Bytes tiles = Tiles(p);
    const Bytes qs = EncodeWith(true, tiles, 0, p.w, p.h), fs = EncodeWith(false, tiles, 0, p.w, p.h);
    double qe = 0, fe = 0;
    for (int t = 0; t < int(tiles.size() / 64); ++t) {
      uint8 a[64], b[64];
      DecodeBlock(qs, t, a);
      DecodeBlock(fs, t, b);
      qe += ColourError(a, &tiles[size_t(t) * 64], Inside(t, p.w, p.h));
      fe += ColourError(b, &tiles[size_t(t) * 64], Inside(t, p.w, p.h));
    }
    quality += qe;
    fast += fe;
  });
  EXPECT_LE(quality, fast) << quality << " " << fast;
}

// Past 16,000,000 decoded bytes the size takes four bytes and the flags
// move to offset 6, in both encoders; the blocks follow the 8 bytes.
TEST(EncodersModel, LargeStreamsTakeTheLongHead) {
  for (uint32 tilesCount : {250000u, 250001u}) {
    Bytes tiles(size_t(tilesCount) * 64);
    for (size_t i = 0; i < tiles.size(); i += 4)
      tiles[i] = 40, tiles[i + 1] = 200, tiles[i + 2] = 90, tiles[i + 3] = 255;
    const uint32 bytes = tilesCount * 64;
    for (bool quality : {false, true})
      for (uint32 mode : {uint32(kBlockMode1555 | kBlockModeExplicitAlpha), uint32(0)}) {
        Bytes s(8 + tiles.size() / 4);
        const uint32 n = quality ? BlockEncodeQuality(s.data(), tiles.data(), bytes, mode)
                                 : BlockEncodeFast(s.data(), tiles.data(), bytes, mode);
        const Mode m(mode);
        ASSERT_EQ(n, 8 + size_t(tilesCount) * m.blockBytes);
        s.resize(n);
        EXPECT_EQ(Bytes(s.begin(), s.begin() + 8),
                  Head(bytes, m.kind, quality ? QualityFlags(mode) : FastFlags(mode), 0))
            << tilesCount << " quality " << quality << " mode " << mode;
        uint8 first[64], last[64];
        DecodeBlock(s, 0, first);
        DecodeBlock(s, int(tilesCount) - 1, last);
        EXPECT_EQ(0, std::memcmp(first, last, 64));
        EXPECT_LE(std::abs(first[1] - 200), (mode & kBlockMode1555) ? 7 : 3);  // green of 5 or 6 bits
      }
  }
}

// DCT streams come back near their source at both ends of the scale, over
// sizes that cut the macroblocks, with the alpha plane as coded.
TEST(EncodersModel, DctStreamsDecodeNearTheirSource) {
  struct Case {
    int w, h, q;
    double meanLimit;
  } cases[] = {{1, 1, 1, 3}, {17, 17, 1, 3}, {23, 9, 1, 3}, {16, 16, 17, 12}, {40, 33, 17, 12}, {33, 1, 5, 6}};
  for (int content : {kSolid, kGradient})
    for (const Case& c : cases) {
      Picture p = MakePicture(content, kRamp, c.w, c.h, uint32(c.w * 31 + c.h));
      // A gentle slope: the chrominance planes are kept at half resolution.
      if (content == kGradient)
        for (int y = 0; y < c.h; ++y)
          for (int x = 0; x < c.w; ++x) {
            uint8* q = p.at(x, y);
            q[0] = uint8(30 + 2 * x + y), q[1] = uint8(200 - x - 2 * y), q[2] = uint8(90 + x + y);
          }
      for (int alphaBits : {0, 4, 8}) {
        Bytes out(GmMaxEncodedSize(c.w, c.h));
        out.resize(GmEncode(p.px.data(), out.data(), c.w, c.h, c.w * 4, alphaBits > 0, c.q, alphaBits == 4));
        const std::string what = std::to_string(c.w) + "x" + std::to_string(c.h) + " q " + std::to_string(c.q) + " " +
                                 kContentNames[content] + " alpha " + std::to_string(alphaBits);
        sint32 w = 0, h = 0, bits = -1, scale = 0;
        uint32 length = 0;
        ASSERT_TRUE(GmReadHead(out.data(), out.size(), w, h, bits, scale, length)) << what;
        EXPECT_EQ(w, (c.w + 15) / 16 * 16) << what;
        EXPECT_EQ(h, (c.h + 15) / 16 * 16) << what;
        EXPECT_EQ(bits, alphaBits) << what;
        EXPECT_EQ(scale, c.q) << what;
        EXPECT_EQ(length, out.size()) << what;
        Bytes dec(size_t(w) * h * 4);
        ASSERT_TRUE(GmDecode(dec.data(), w * 4, out.data(), out.size())) << what;
        double sum = 0;
        int worst = 0;
        for (int y = 0; y < c.h; ++y)
          for (int x = 0; x < c.w; ++x)
            for (int k = 0; k < 4; ++k) {
              const int src = p.px[(size_t(y) * c.w + x) * 4 + k], got = dec[(size_t(y) * w + x) * 4 + k];
              if (k == 3) {
                ASSERT_EQ(got, alphaBits == 0 ? 255 : alphaBits == 4 ? (src >> 4) * 17 : src) << what;
                continue;
              }
              sum += std::abs(src - got);
              worst = std::max(worst, std::abs(src - got));
            }
        EXPECT_LE(sum / (c.w * c.h * 3), c.meanLimit) << what << " worst " << worst;
        if (content == kSolid) {
          EXPECT_LE(worst, c.q == 1 ? 5 : 12) << what;
        }
      }
    }
}

// --- DCT streams of flat macroblocks ----------------------------------------

// Bits written most significant first.
struct Bits {
  Bytes out;
  int used = 0;  // bits in the last byte
  void Put(uint32 v, int n) {
    for (int i = n - 1; i >= 0; --i) {
      if (used == 0) out.push_back(0);
      out.back() |= uint8(((v >> i) & 1) << (7 - used));
      used = (used + 1) % 8;
    }
  }
  void Code(const char* text) {
    for (; *text; ++text) Put(uint32(*text - '0'), 1);
  }
};

// DC size codes of MPEG-1 video, sizes 0 to 8.
const char* const kLumaSize[] = {"100", "00", "01", "101", "110", "1110", "11110", "111110", "1111110"};
const char* const kChromaSize[] = {"00", "01", "10", "110", "1110", "11110", "111110", "1111110", "11111110"};

// The quantised DC value of a flat 8 x 8 block of value v: the transform's
// DC term is 8 v, rounded by adding 0.5 and dropping the fraction, then
// divided by 8 with rounding, keeping the sign.
int FlatDc(float v) {
  const int c = int(0.125f * (64 * v) + 0.5f);
  const int level = (std::abs(c) + 4) / 8;
  return c < 0 ? -level : level;
}

void PutDc(Bits& b, int d, bool luma) {
  int s = 0;
  while ((std::abs(d) >> s) != 0) ++s;
  b.Code(luma ? kLumaSize[s] : kChromaSize[s]);
  if (s) b.Put(uint32(d < 0 ? (1 << s) + d - 1 : d), s);
}

// Pictures whose every macroblock is one colour (an edge macroblock's padding
// repeats it) code to DC terms alone, so the whole stream is fixed: the
// head, column order, the shared luminance predictor and the two chrominance
// ones, the end code and padding, the alpha plane, the closing zero bytes.
TEST(EncodersModel, DctStreamsOfFlatMacroblocksAreFixed) {
  std::mt19937 rng(21);
  const int sizes[][2] = {{1, 1}, {15, 17}, {16, 16}, {33, 20}, {48, 7}, {17, 49}};
  int compared = 0;
  for (const auto& size : sizes)
    for (int q : {1, 6, 17})
      for (int alphaBits : {0, 4, 8}) {
        const int w = size[0], h = size[1], mbw = (w + 15) / 16, mbh = (h + 15) / 16;
        // Colours whose luminance and chrominance values come out alike in
        // single and double precision (the conversion's precision is not
        // what is checked here).
        std::vector<std::array<uint8, 3>> colour(size_t(mbw) * mbh);
        for (auto& c : colour)
          for (;;) {
            for (auto& v : c) v = uint8(rng());
            if (rng() % 4 == 0) c = {uint8(c[0]), uint8(c[0]), uint8(c[0])};  // greys: no chrominance
            const float B = c[0], G = c[1], R = c[2];
            const float F = 0.299f * R + 0.587f * G + 0.114f * B;
            const double Fd = 0.299 * c[2] + 0.587 * c[1] + 0.114 * c[0];
            if (int(0.85546875f * F - 111) == int(std::trunc(0.85546875 * Fd - 111)) &&
                int((B - F) * 0.5643341f * 0.875f + 0.5f) == int(std::trunc((c[0] - Fd) * 0.5643341 * 0.875 + 0.5)) &&
                int((R - F) * 0.71326673f * 0.875f + 0.5f) == int(std::trunc((c[2] - Fd) * 0.71326673 * 0.875 + 0.5)))
              break;
          }
        Picture p;
        p.w = w, p.h = h, p.px.resize(size_t(w) * h * 4);
        for (int y = 0; y < h; ++y)
          for (int x = 0; x < w; ++x) {
            const auto& c = colour[size_t(y / 16) * mbw + x / 16];
            std::copy(c.begin(), c.end(), p.at(x, y));
            p.at(x, y)[3] = uint8(rng());
          }
        Bits b;
        b.Put(0, 32), b.Put(0, 32);
        int pred[3] = {0, 0, 0};
        for (int mx = 0; mx < mbw; ++mx)
          for (int my = 0; my < mbh; ++my) {
            if (mx == 0 && my == 0)
              b.Code("01"), b.Put(uint32(q), 5);
            else
              b.Code("11");
            const auto& c = colour[size_t(my) * mbw + mx];
            const double F = 0.299 * c[2] + 0.587 * c[1] + 0.114 * c[0];
            const int v[3] = {int(std::trunc(0.85546875 * F - 111)),
                              int(std::trunc((c[0] - F) * 0.5643341 * 0.875 + 0.5)),
                              int(std::trunc((c[2] - F) * 0.71326673 * 0.875 + 0.5))};
            for (int blk = 0; blk < 6; ++blk) {
              const int plane = blk < 4 ? 0 : blk - 3, dc = FlatDc(float(v[plane]));
              PutDc(b, dc - pred[plane], blk < 4);
              pred[plane] = dc;
              b.Code("10");
            }
          }
        b.used = 0;
        b.Put(0x134, 32);
        while (b.out.size() % 16) b.Put(0, 8);
        const int pw = mbw * 16, ph = mbh * 16;
        auto alphaAt = [&](int x, int y) { return p.at(std::min(x, w - 1), std::min(y, h - 1))[3]; };
        for (int y = 0; alphaBits && y < ph; ++y)
          for (int x = 0; x < pw; x += alphaBits == 4 ? 2 : 1)
            b.Put(alphaBits == 4 ? uint32((alphaAt(x, y) & 0xF0) | alphaAt(x + 1, y) >> 4) : alphaAt(x, y), 8);
        for (int i = 0; i < 16; ++i) b.Put(0, 8);
        Bytes& want = b.out;
        const uint32 word =
            uint32(alphaBits > 0) << 27 | uint32(q) << 22 | uint32(alphaBits == 4) << 20 | uint32(want.size());
        want[0] = 'G', want[1] = 'M', want[2] = uint8(mbw), want[3] = uint8(mbh);
        for (int i = 0; i < 4; ++i) want[4 + i] = uint8(word >> (8 * i));
        Bytes got(GmMaxEncodedSize(w, h));
        got.resize(GmEncode(p.px.data(), got.data(), w, h, w * 4, alphaBits > 0, q, alphaBits == 4));
        const std::string what = std::to_string(w) + "x" + std::to_string(h) + " q " + std::to_string(q) + " alpha " +
                                 std::to_string(alphaBits);
        ASSERT_EQ(got.size(), want.size()) << what;
        for (size_t i = 0; i < got.size(); ++i) ASSERT_EQ(got[i], want[i]) << what << " byte " << i;
        // The decoder shows each macroblock's colour (the conversions' own
        // truncations lose a few levels).
        Bytes dec(size_t(pw) * ph * 4);
        ASSERT_TRUE(GmDecode(dec.data(), pw * 4, got.data(), got.size())) << what;
        for (int y = 0; y < h; ++y)
          for (int x = 0; x < w; ++x)
            for (int k = 0; k < 3; ++k)
              ASSERT_LE(std::abs(dec[(size_t(y) * pw + x) * 4 + k] - p.at(x, y)[k]), 5)
                  << what << " at " << x << "," << y << " channel " << k;
        ++compared;
      }
  EXPECT_EQ(compared, 54);
}

}  // namespace encmodel
