// A second, cell-by-cell model of the pixel-format conversions, the table
// converter, outlines and bevels, written one case per format pair and
// driven by seeded rectangles (odd widths, padded and negative pitches,
// overlapping copies, clipping at the surface edges) through the real entry
// points.
#include <algorithm>
#include <string>

#include "draw2d/JQConvertRect.h"
#include "draw2d/JQPixelConvert.h"
#include "draw2d_test_support.h"

using namespace d2test;

namespace {

constexpr sint32 kCodes[] = {4, 5, 6, 7, 8, 9};

uint32 W45(uint32 c) { return (c << 1) | (c >> 3); }
uint32 W46(uint32 c) { return (c << 2) | (c >> 2); }
uint32 W48(uint32 c) { return c * 17; }
uint32 W56(uint32 c) { return (c << 1) | (c >> 4); }
uint32 W58(uint32 c) { return (c << 3) | (c >> 2); }
uint32 W68(uint32 c) { return (c << 2) | (c >> 4); }

uint32 Pack16(uint32 top, uint32 r, uint32 g, uint32 b, int rs, int gs) { return top | (r << rs) | (g << gs) | b; }
uint32 Pack32(uint32 a, uint32 r, uint32 g, uint32 b) { return (a << 24) | (r << 16) | (g << 8) | b; }

// One converted pixel, cell by cell as the conversion table lists them.
uint32 Cell(sint32 dst, sint32 src, uint32 p) {
  // Source fields.
  const uint32 r5 = src == 5 ? (p >> 11) & 31 : (p >> 10) & 31, g5 = (p >> 5) & 31, g6 = (p >> 5) & 63, b5 = p & 31;
  const uint32 bit15 = (p >> 15) & 1;
  const uint32 a4 = (p >> 12) & 15, r4 = (p >> 8) & 15, g4 = (p >> 4) & 15, b4 = p & 15;
  const uint32 a8 = p >> 24, r8 = (p >> 16) & 255, g8 = (p >> 8) & 255, b8 = p & 255;
  switch (dst * 10 + src) {
    // X1R5G5B5
    case 44: case 46: return 0x8000 | (p & 0x7FFF);
    case 45: return Pack16(0x8000, r5, g6 >> 1, b5, 10, 5);
    case 47: return Pack16(0x8000, W45(r4), W45(g4), W45(b4), 10, 5);
    case 48: case 49: return Pack16(0x8000, r8 >> 3, g8 >> 3, b8 >> 3, 10, 5);
    // R5G6B5
    case 54: case 56: return Pack16(0, r5, W56(g5), b5, 11, 5);
    case 55: return p & 0xFFFF;
    case 57: return Pack16(0, W45(r4), W46(g4), W45(b4), 11, 5);
    case 58: case 59: return Pack16(0, r8 >> 3, g8 >> 2, b8 >> 3, 11, 5);
    // A1R5G5B5
    case 64: return 0x8000 | (p & 0x7FFF);
    case 65: return Pack16(0x8000, r5, g6 >> 1, b5, 10, 5);
    case 66: return p & 0xFFFF;
    case 67: return Pack16((a4 >> 3) << 15, W45(r4), W45(g4), W45(b4), 10, 5);
    case 68: return Pack16(0x8000, r8 >> 3, g8 >> 3, b8 >> 3, 10, 5);
    case 69: return Pack16((a8 >> 7) << 15, r8 >> 3, g8 >> 3, b8 >> 3, 10, 5);
    // A4R4G4B4
    case 74: return Pack16(0xF000, r5 >> 1, g5 >> 1, b5 >> 1, 8, 4);
    case 75: return Pack16(0xF000, r5 >> 1, g6 >> 2, b5 >> 1, 8, 4);
    case 76: return Pack16(bit15 ? 0xF000 : 0, r5 >> 1, g5 >> 1, b5 >> 1, 8, 4);
    case 77: return p & 0xFFFF;
    case 78: return Pack16(0xF000, r8 >> 4, g8 >> 4, b8 >> 4, 8, 4);
    case 79: return Pack16((a8 >> 4) << 12, r8 >> 4, g8 >> 4, b8 >> 4, 8, 4);
    // X8R8G8B8
    case 84: case 86: return Pack32(0xFF, W58(r5), W58(g5), W58(b5));
    case 85: return Pack32(0xFF, W58(r5), W68(g6), W58(b5));
    case 87: return Pack32(0xFF, W48(r4), W48(g4), W48(b4));
    case 88: case 89: return 0xFF000000u | (p & 0x00FFFFFF);
    // A8R8G8B8
    case 94: return Pack32(0xFF, W58(r5), W58(g5), W58(b5));
    case 95: return Pack32(0xFF, W58(r5), W68(g6), W58(b5));
    case 96: return Pack32(bit15 ? 0xFF : 0, W58(r5), W58(g5), W58(b5));
    case 97: return Pack32(W48(a4), W48(r4), W48(g4), W48(b4));
    case 98: return 0xFF000000u | (p & 0x00FFFFFF);
    case 99: return p;
    default: ADD_FAILURE() << "no cell " << dst << " <- " << src; return 0;
  }
}

uint32 KeyMaskOf(sint32 code) {
  switch (code) {
    case 4: case 6: return 0x7FFF;
    case 5: return 0xFFFF;
    case 7: return 0x0FFF;
    default: return 0x00FFFFFF;
  }
}

// A buffer of `rows` rows of |pitch| bytes with a margin before and after;
// Row(y) is the first byte of row y, rows going upwards in memory for a
// negative pitch.
struct Buffer {
  std::vector<uint8> bytes;
  sint32 pitch = 0, rows = 0;
  static constexpr size_t kMargin = 16;
  Buffer(std::mt19937& rng, sint32 rowCount, sint32 pitchBytes) : pitch(pitchBytes), rows(rowCount) {
    bytes.resize(size_t(std::abs(pitch)) * size_t(rows) + 2 * kMargin);
    for (auto& b : bytes) b = uint8(rng());
  }
  uint8* Row(sint32 y) {
    const size_t first = pitch >= 0 ? kMargin : kMargin + size_t(-pitch) * size_t(rows - 1);
    return bytes.data() + first + sint64(pitch) * y;
  }
};

std::string Describe(sint32 dst, sint32 src, sint32 w, sint32 h, sint32 dp, sint32 sp, bool keyed) {
  return std::to_string(dst) + " <- " + std::to_string(src) + " " + std::to_string(w) + "x" + std::to_string(h) +
         " pitches " + std::to_string(dp) + "/" + std::to_string(sp) + (keyed ? " keyed" : "");
}

}  // namespace

// Every cell and key choice over seeded rectangles: widths either side of the
// eight-pixel steps, one-pixel rows, padded pitches of either sign chosen for
// each side on its own. Every byte of the destination buffer is compared.
TEST(ConvertRectModel, SeededRectanglesMatchTheCellModel) {
  std::mt19937 rng(0xC0417);
  const sint32 widths[] = {1, 2, 3, 7, 8, 9, 15, 16, 17, 31, 33};
  for (sint32 dst : kCodes)
    for (sint32 src : kCodes)
      for (int round = 0; round < 24; ++round) {
        const bool keyed = round % 3 == 1;
        const sint32 w = widths[rng() % std::size(widths)], h = 1 + sint32(rng() % 5);
        const sint32 db = sint32(BytesOf(dst)), sb = sint32(BytesOf(src));
        sint32 dp = w * db + db * sint32(rng() % 4), sp = w * sb + sb * sint32(rng() % 4);
        if (rng() % 3 == 0) dp = -dp;
        if (rng() % 3 == 0) sp = -sp;
        Buffer out(rng, h, dp), in(rng, h, sp);
        // Keyed: some source pixels carry the key under the mask, with other
        // alpha or X bits.
        const uint32 key = uint32(rng());
        if (keyed)
          for (sint32 y = 0; y < h; ++y)
            for (sint32 x = sint32(rng() % 3); x < w; x += 1 + sint32(rng() % 3))
              Store(in.Row(y) + x * sb, uint32(sb),
                    (key & KeyMaskOf(src)) | (uint32(rng()) & ~KeyMaskOf(src)));
        const Buffer before = out;
        const std::string what = Describe(dst, src, w, h, dp, sp, keyed);
        ASSERT_TRUE(ConvertRect(out.Row(0), dp, dst, in.Row(0), sp, src, w, h, keyed ? &key : nullptr)) << what;
        Buffer expected = before;
        for (sint32 y = 0; y < h; ++y)
          for (sint32 x = 0; x < w; ++x) {
            const uint32 p = Load(in.Row(y) + x * sb, uint32(sb));
            if (keyed && ((p ^ key) & KeyMaskOf(src)) == 0) continue;
            Store(expected.Row(y) + x * db, uint32(db), Cell(dst, src, p));
          }
        ASSERT_EQ(out.bytes, expected.bytes) << what;
      }
}

// Sizes below 1 and codes outside 4 to 9 write nothing.
TEST(ConvertRectModel, RefusedCallsWriteNothing) {
  uint32 dst[4] = {1, 2, 3, 4}, src[4] = {5, 6, 7, 8};
  const uint32 kept[4] = {1, 2, 3, 4};
  struct Case {
    sint32 dstCode, srcCode, w, h;
  } cases[] = {{9, 9, 0, 1}, {9, 9, 1, 0}, {9, 9, -1, 2}, {9, 9, 2, -1}, {1, 9, 1, 1}, {9, 3, 1, 1},
               {2, 9, 1, 1}, {9, 10, 1, 1}, {-4, 9, 1, 1}};
  for (const Case& c : cases) {
    EXPECT_FALSE(ConvertRect(dst, 8, c.dstCode, src, 8, c.srcCode, c.w, c.h, nullptr))
        << c.dstCode << " <- " << c.srcCode << " " << c.w << "x" << c.h;
    EXPECT_EQ(0, std::memcmp(dst, kept, sizeof dst));
  }
}

// Copies within one buffer, shifted by up to a few pixels and rows in every
// direction, with the rows going down or up in memory: the result is the
// source as it was before the copy, converted.
TEST(ConvertRectModel, OverlappingCopiesReadTheSourceBeforeWritingIt) {
  std::mt19937 rng(0x0E1A9);
  const sint32 pairs[][2] = {{9, 9}, {8, 9}, {9, 8}, {5, 5}, {4, 6}, {6, 7}, {7, 4}, {5, 4}};
  for (int round = 0; round < 400; ++round) {
    const sint32 dst = pairs[round % std::size(pairs)][0], src = pairs[round % std::size(pairs)][1];
    const sint32 bytes = sint32(BytesOf(dst));
    const sint32 gridW = 24, gridH = 12;
    const sint32 pitch = (round / int(std::size(pairs))) % 2 ? -gridW * bytes : gridW * bytes;
    Buffer grid(rng, gridH, pitch);
    const sint32 w = 1 + sint32(rng() % 12), h = 1 + sint32(rng() % 4);
    const sint32 sx = 4 + sint32(rng() % 6), sy = 3 + sint32(rng() % 3);
    const sint32 dx = sx + sint32(rng() % 7) - 3, dy = sy + sint32(rng() % 7) - 3;
    const bool keyed = round % 5 == 0;
    const uint32 key = Load(grid.Row(sy) + sx * bytes, uint32(bytes));
    Buffer expected = grid;
    for (sint32 y = 0; y < h; ++y)
      for (sint32 x = 0; x < w; ++x) {
        const uint32 p = Load(grid.Row(sy + y) + (sx + x) * bytes, uint32(bytes));
        if (keyed && ((p ^ key) & KeyMaskOf(src)) == 0) continue;
        Store(expected.Row(dy + y) + (dx + x) * bytes, uint32(bytes), Cell(dst, src, p));
      }
    ASSERT_TRUE(ConvertRect(grid.Row(dy) + dx * bytes, pitch, dst, grid.Row(sy) + sx * bytes, pitch, src, w, h,
                            keyed ? &key : nullptr));
    ASSERT_EQ(grid.bytes, expected.bytes) << "round " << round << " " << dst << " <- " << src << " " << w << "x" << h
                                          << " from (" << sx << "," << sy << ") to (" << dx << "," << dy
                                          << ") pitch " << pitch << (keyed ? " keyed" : "");
  }
}

namespace {

// The table converter's result for one pixel, channel by channel and source
// byte by source byte, from the scaling rule (multiplier, lowest source bit,
// highest destination bit) without the lookup tables.
uint32 TableModel(const cJQChannelMasks& d, const cJQChannelMasks& s, uint32 pixel) {
  const uint32 sm[4] = {s.alpha, s.red, s.green, s.blue}, dm[4] = {d.alpha, d.red, d.green, d.blue};
  uint32 sum = 0;
  for (int c = 0; c < 4; ++c) {
    if (!sm[c]) {
      sum += dm[c];  // a channel the source lacks comes out full
      continue;
    }
    const uint32 shift = uint32(__builtin_ctz(sm[c]));
    const uint32 mult = 0xFFFFFFFFu / (sm[c] >> shift);
    uint32 top = 31;
    if (dm[c]) while (!(dm[c] >> top & 1)) --top;
    const uint32 sourceBytes = s.bitsPerPixel / 8;
    for (uint32 k = 0; k < sourceBytes && k < 4; ++k) {
      const uint32 part = pixel & (0xFFu << (8 * k));
      sum += ((mult * ((part & sm[c]) >> shift)) >> (31 - top)) & dm[c];
    }
  }
  return sum;
}

cJQChannelMasks Rgb24() { return {24, 0, 0xFF0000, 0x00FF00, 0x0000FF}; }

}  // namespace

// Every pair of the six formats and a 24-bit RGB layout, seeded rectangles
// with padded pitches of either sign: each destination pixel is the model's sum, cut to the
// destination size, and nothing past a row is written.
TEST(PixelConvertTableModel, EveryPairMatchesTheChannelScaling) {
  std::mt19937 rng(0x7AB1E);
  std::vector<cJQChannelMasks> formats;
  for (sint32 code : kCodes) formats.push_back(GetChannelMasks(code));
  formats.push_back(Rgb24());
  for (const cJQChannelMasks& d : formats)
    for (const cJQChannelMasks& s : formats) {
      cJQPixelConvertTable table;
      BuildConvertTable(&table, d, s);
      const sint32 db = sint32(d.bitsPerPixel / 8), sb = sint32(s.bitsPerPixel / 8);
      const sint32 w = 1 + sint32(rng() % 19), h = 1 + sint32(rng() % 4);
      sint32 dp = w * db + sint32(rng() % 5), sp = w * sb + sint32(rng() % 5);
      if (rng() % 3 == 0) dp = -dp;
      if (rng() % 3 == 0) sp = -sp;
      Buffer out(rng, h, dp), in(rng, h, sp);
      const Buffer before = out;
      ConvertPixelsByTable(table, out.Row(0), dp, in.Row(0), sp, w, h);
      Buffer expected = before;
      for (sint32 y = 0; y < h; ++y)
        for (sint32 x = 0; x < w; ++x) {
          uint32 p = 0;
          std::memcpy(&p, in.Row(y) + x * sb, size_t(sb));
          const uint32 v = TableModel(d, s, p);
          std::memcpy(expected.Row(y) + x * db, &v, size_t(db));
        }
      ASSERT_EQ(out.bytes, expected.bytes) << d.bitsPerPixel << "-bit " << std::hex << d.red << " <- "
                                           << std::dec << s.bitsPerPixel << "-bit " << std::hex << s.red;
    }
  // Full channels map to full channels, and every 8-bit channel survives a
  // round trip through 32 bits.
  cJQPixelConvertTable down, up;
  for (sint32 code : kCodes) {
    BuildConvertTable(&up, GetChannelMasks(9), GetChannelMasks(code));
    const cJQChannelMasks m = GetChannelMasks(code);
    const uint32 white = m.alpha | m.red | m.green | m.blue;
    uint32 result = 0;
    ConvertPixelsByTable(up, &result, 4, &white, 4, 1, 1);
    EXPECT_EQ(result, 0xFFFFFFFFu) << code;
  }
  BuildConvertTable(&down, Rgb24(), GetChannelMasks(9));
  BuildConvertTable(&up, GetChannelMasks(9), Rgb24());
  for (uint32 v = 0; v < 256; ++v) {
    const uint32 p = 0xFF000000u | (v << 16) | ((255 - v) << 8) | (v ^ 0x5A);
    uint8 mid[3];
    uint32 back = 0;
    ConvertPixelsByTable(down, mid, 3, &p, 4, 1, 1);
    ConvertPixelsByTable(up, &back, 4, mid, 3, 1, 1);
    ASSERT_EQ(back, p) << v;
  }
}

namespace {

// A surface's pixels in reading order.
std::vector<uint32> Pixels(cIJQDrawSurface* s) {
  std::vector<uint32> v;
  for (sint32 y = 0; y < s->GetHeight(); ++y)
    for (sint32 x = 0; x < s->GetWidth(); ++x) v.push_back(s->GetPixel(x, y));
  return v;
}

void Scatter(cIJQDrawSurface* s, std::mt19937& rng) {
  for (sint32 y = 0; y < s->GetHeight(); ++y)
    for (sint32 x = 0; x < s->GetWidth(); ++x) s->SetPixel(x, y, uint32(rng()));
}

// Native colours of a format, from the format table.
uint32 ModelColorToPixel(sint32 code, uint32 r, uint32 g, uint32 b) {
  switch (code) {
    case 4: case 6: return 0x8000 + ((r >> 3) << 10) + ((g >> 3) << 5) + (b >> 3);
    case 5: return ((r >> 3) << 11) + ((g >> 2) << 5) + (b >> 3);
    case 7: return 0xF000 + ((r >> 4) << 8) + ((g >> 4) << 4) + (b >> 4);
    default: return 0xFF000000u + (r << 16) + (g << 8) + b;
  }
}
void ModelPixelToRGB(sint32 code, uint32 p, uint32* r, uint32* g, uint32* b) {
  switch (code) {
    case 4: case 6: *r = W58((p >> 10) & 31), *g = W58((p >> 5) & 31), *b = W58(p & 31); return;
    case 5: *r = W58((p >> 11) & 31), *g = W68((p >> 5) & 63), *b = W58(p & 31); return;
    case 7: *r = W48((p >> 8) & 15), *g = W48((p >> 4) & 15), *b = W48(p & 15); return;
    default: *r = (p >> 16) & 255, *g = (p >> 8) & 255, *b = p & 255; return;
  }
}

}  // namespace

// The in-place format change between every pair of formats: every pixel
// (keyed or not) converted as the cell model says, the key carried over
// through its colour, size and pitch from the new format.
TEST(ConvertSurfaceFormatModel, EveryPairConvertsEveryPixelAndTheKey) {
  std::mt19937 rng(0x5F0A7);
  for (sint32 from : kCodes)
    for (sint32 to : kCodes) {
      const sint32 w = 1 + sint32(rng() % 9), h = 1 + sint32(rng() % 5);
      auto s = MakeSurface(w, h, from);
      Scatter(s.get(), rng);
      const uint32 key = s->GetPixel(0, 0);
      s->SetColorKeyPixel(key);
      const std::vector<uint32> before = Pixels(s.get());
      ASSERT_TRUE(ConvertSurfaceFormat(s.get(), to)) << from << " -> " << to;
      cJQPixelFormat f;
      s->GetPixelFormat(&f);
      EXPECT_EQ(f.code, to);
      EXPECT_EQ(f.bitsPerPixel, cJQPixelFormat::GetBitsPerPixel(to));
      EXPECT_EQ(s->GetWidth(), w);
      EXPECT_EQ(s->GetHeight(), h);
      EXPECT_EQ(s->GetPitch(), (w * sint32(BytesOf(to)) + 3) & ~3);
      std::vector<uint32> expected = before;
      if (from != to)
        for (uint32& p : expected) p = Cell(to, from, p);
      EXPECT_EQ(Pixels(s.get()), expected) << from << " -> " << to;
      uint32 r, g, b, now = 0;
      ModelPixelToRGB(from, key, &r, &g, &b);
      ASSERT_TRUE(s->GetColorKeyPixel(&now));
      EXPECT_EQ(now, from == to ? key : ModelColorToPixel(to, r, g, b)) << from << " -> " << to;
    }
}

// The 8-bit alpha format has no colour to convert into or out of: the change
// is refused and the surface keeps its pixels, format and key.
TEST(ConvertSurfaceFormatModel, AlphaOnlyIsRefusedAndChangesNothing) {
  std::mt19937 rng(0xA8);
  for (sint32 code : {2, 4, 5, 6, 7, 8, 9}) {
    const sint32 to = code == 2 ? 9 : 2;
    auto s = MakeSurface(5, 3, code);
    Scatter(s.get(), rng);
    s->SetColorKeyPixel(s->GetPixel(1, 1));
    const std::vector<uint32> before = Pixels(s.get());
    EXPECT_FALSE(ConvertSurfaceFormat(s.get(), to)) << code << " -> " << to;
    cJQPixelFormat f;
    s->GetPixelFormat(&f);
    EXPECT_EQ(f.code, code);
    EXPECT_EQ(Pixels(s.get()), before) << code << " -> " << to;
    uint32 key = 0;
    EXPECT_TRUE(s->GetColorKeyPixel(&key));
    EXPECT_EQ(key, before[6]);
  }
}

namespace {

// A solid rectangle cut by the surface (straight lines and fills).
void ModelRect(std::vector<uint32>& px, sint32 w, sint32 h, sint64 l, sint64 t, sint64 r, sint64 b, uint32 v) {
  for (sint64 y = std::max<sint64>(t, 0); y < std::min<sint64>(b, h); ++y)
    for (sint64 x = std::max<sint64>(l, 0); x < std::min<sint64>(r, w); ++x) px[size_t(y * w + x)] = v;
}

}  // namespace

// Outlines of seeded rectangles (empty, one pixel, thicker than the
// rectangle, partly or wholly off the surface) against the band model: the
// pixels of the rectangle that lie within `t` of one of its edges, nothing
// outside the rectangle. The sides share their corners; the pixels are
// written, not blended, so a corner drawn twice is the same as once.
TEST(DrawRectOutlineModel, SeededRectanglesPaintTheInnerBand) {
  std::mt19937 rng(0x0B71E);
  const sint32 codes[] = {2, 5, 7, 9};
  for (int round = 0; round < 1500; ++round) {
    const sint32 code = codes[rng() % std::size(codes)];
    const sint32 sw = 1 + sint32(rng() % 14), sh = 1 + sint32(rng() % 12);
    auto s = MakeSurface(sw, sh, code);
    Scatter(s.get(), rng);
    const sint32 l = sint32(rng() % 20) - 4, t = sint32(rng() % 18) - 4;
    const sint32 r = l + sint32(rng() % 12) - 1, b = t + sint32(rng() % 10) - 1;
    const sint32 th = round % 7 == 0 ? sint32(rng() % 3) - 1 : 1 + sint32(rng() % 7);
    const uint32 pixel = code == 2 ? 0xA5 : code == 9 ? 0x80FF00FFu : 0x7C1F;
    std::vector<uint32> expected = Pixels(s.get());
    if (th > 0 && r > l && b > t)
      for (sint32 y = t; y < b; ++y)
        for (sint32 x = l; x < r; ++x)
          if (x >= 0 && y >= 0 && x < sw && y < sh && (x < l + th || x >= r - th || y < t + th || y >= b - th))
            expected[size_t(y * sw + x)] = pixel;
    EXPECT_TRUE(DrawRectOutline(s.get(), cJQDrawRect{l, t, r, b}, pixel, th));
    ASSERT_EQ(Pixels(s.get()), expected) << "round " << round << " surface " << sw << "x" << sh << " code " << code
                                         << " rect (" << l << "," << t << ")-(" << r << "," << b << ") t " << th;
  }
}

// Pens thicker than the rectangle: the rectangle comes out filled and the
// pixels around it keep their colour (a frame 2 high drawn 3 thick, one 1
// high drawn 2 thick, one 1 wide drawn 4 thick).
TEST(DrawRectOutlineModel, APenThickerThanTheRectangleStaysInsideIt) {
  const cJQDrawRect rects[] = {{2, 2, 8, 4}, {1, 5, 9, 6}, {6, 1, 7, 9}};
  const sint32 pens[] = {3, 2, 4};
  for (size_t i = 0; i < std::size(rects); ++i) {
    const cJQDrawRect& r = rects[i];
    auto s = MakeSurface(10, 10, 9);
    s->Fill(0, nullptr);
    ASSERT_TRUE(DrawRectOutline(s.get(), r, 0xFFFFFFFFu, pens[i]));
    for (sint32 y = 0; y < 10; ++y)
      for (sint32 x = 0; x < 10; ++x) {
        const bool inside = x >= r.left && x < r.right && y >= r.top && y < r.bottom;
        ASSERT_EQ(s->GetPixel(x, y), inside ? 0xFFFFFFFFu : 0u) << "rect " << i << " at " << x << "," << y;
      }
  }
}

// Bevels of seeded rectangles against the model: optional fill with the base
// colour, then the light top and left edges and the dark right and bottom
// edges (drawn in that order, so the dark edges own the far corners), all
// cut by the surface.
TEST(DrawBevelRectModel, SeededRectanglesPaintFillAndEdges) {
  std::mt19937 rng(0xBE7E1);
  const sint32 codes[] = {4, 5, 6, 7, 8, 9};
  for (int round = 0; round < 800; ++round) {
    const sint32 code = codes[rng() % std::size(codes)];
    const sint32 sw = 1 + sint32(rng() % 12), sh = 1 + sint32(rng() % 10);
    auto s = MakeSurface(sw, sh, code);
    Scatter(s.get(), rng);
    const sint32 l = sint32(rng() % 16) - 3, t = sint32(rng() % 14) - 3;
    const sint32 r = l + sint32(rng() % 10), b = t + sint32(rng() % 9);
    const uint8 red = uint8(rng()), green = uint8(rng()), blue = uint8(rng());
    const uint8 raised = uint8(rng() % 2), fill = uint8(rng() % 2);
    const sint32 d = raised ? 56 : -56;
    const auto moved = [](uint32 c, sint32 by) { return uint32(std::clamp(sint32(c) + by, 0, 255)); };
    const uint32 base = ModelColorToPixel(code, red, green, blue);
    const uint32 light = ModelColorToPixel(code, moved(red, d), moved(green, d), moved(blue, d));
    const uint32 dark = ModelColorToPixel(code, moved(red, -d), moved(green, -d), moved(blue, -d));
    const uint32 mask = BytesOf(code) == 2 ? 0xFFFF : 0xFFFFFFFF;
    std::vector<uint32> expected = Pixels(s.get());
    // The fill answers false when nothing of it is on the surface.
    const bool fillOnSurface = std::min(r, sw) > std::max(l, 0) && std::min(b, sh) > std::max(t, 0);
    if (fill) ModelRect(expected, sw, sh, l, t, r, b, base & mask);
    if (r > l && b > t) {
      ModelRect(expected, sw, sh, l, t, r, t + 1, light & mask);
      ModelRect(expected, sw, sh, l, t, l + 1, b, light & mask);
      ModelRect(expected, sw, sh, r - 1, t, r, b, dark & mask);
      ModelRect(expected, sw, sh, l, b - 1, r, b, dark & mask);
    }
    const bool ok = DrawBevelRect(s.get(), cJQDrawRect{l, t, r, b}, red, green, blue, raised, fill);
    const std::string what = "round " + std::to_string(round) + " surface " + std::to_string(sw) + "x" +
                             std::to_string(sh) + " code " + std::to_string(code) + " rect (" + std::to_string(l) +
                             "," + std::to_string(t) + ")-(" + std::to_string(r) + "," + std::to_string(b) + ")" +
                             (fill ? " filled" : "");
    EXPECT_EQ(ok, !fill || fillOnSurface) << what;
    ASSERT_EQ(Pixels(s.get()), expected) << what;
  }
}

// Seeded runs of locks, unlocks, fills and copies against a model of the
// lock count, the lock flags and the change counter: every write lock, fill
// that leaves something and copy into the surface counts one change; locks
// only count and OR their flags, an unlock removes its flags for every lock.
TEST(DrawSurfaceModel, LockFlagsAndChangeCounterFollowSeededRuns) {
  std::mt19937 rng(0x10C4);
  const uint32 flags[] = {0x40, 0x8040, 0x800, 0x8001, 0x8004, 0x8010};
  for (int run = 0; run < 40; ++run) {
    auto s = MakeSurface(1 + sint32(rng() % 9), 1 + sint32(rng() % 7), kCodes[rng() % 6]);
    auto other = MakeSurface(1 + sint32(rng() % 9), 1 + sint32(rng() % 7), kCodes[rng() % 6]);
    auto* impl = static_cast<cJQDrawSurface*>(s.get());
    uint32 count = 0, held = 0, changes = s->GetChangeCount();
    EXPECT_EQ(changes, 1u) << "one allocation";
    for (int step = 0; step < 60; ++step) {
      const uint32 f = flags[rng() % std::size(flags)];
      const cJQDrawRect r{sint32(rng() % 14) - 3, sint32(rng() % 12) - 3, sint32(rng() % 14) - 3,
                          sint32(rng() % 12) - 3};
      switch (rng() % 4) {
        case 0:
          ASSERT_TRUE(s->Lock(f));
          ++count, held |= f;
          if (f & 0x8000) ++changes;
          break;
        case 1:
          if (!count) break;
          ASSERT_TRUE(s->Unlock(f));
          --count, held &= ~f;
          break;
        case 2: {
          const bool any = std::min(r.right, s->GetWidth()) > std::max(r.left, 0) &&
                           std::min(r.bottom, s->GetHeight()) > std::max(r.top, 0);
          EXPECT_EQ(s->FillRect(uint32(rng()), r, nullptr), any);
          if (any) ++changes;
          break;
        }
        default: {
          const cJQDrawRect pos{sint32(rng() % 12) - 3, sint32(rng() % 10) - 3, 0, 0};
          // The part of the source rectangle inside the source, moved to the
          // destination and cut by it.
          const sint32 l = std::max(r.left, 0), t = std::max(r.top, 0);
          const sint32 rr = std::min(r.right, other->GetWidth()), b = std::min(r.bottom, other->GetHeight());
          const sint32 dl = std::max(pos.left + l - r.left, 0), dt = std::max(pos.top + t - r.top, 0);
          const sint32 dr = std::min(pos.left + rr - r.left, s->GetWidth());
          const sint32 db = std::min(pos.top + b - r.top, s->GetHeight());
          const bool any = l < rr && t < b && dl < dr && dt < db;
          EXPECT_EQ(s->Blit(other.get(), r, pos, nullptr), any);
          if (any) ++changes;
          break;
        }
      }
      ASSERT_EQ(impl->GetLockCount(), count) << "run " << run << " step " << step;
      ASSERT_EQ(impl->GetLockFlags(), held) << "run " << run << " step " << step;
      ASSERT_EQ(s->IsLocked(), count != 0);
      ASSERT_EQ(s->GetChangeCount(), changes) << "run " << run << " step " << step;
      ASSERT_FALSE(other->IsLocked()) << "the source's copy lock is undone";
    }
  }
}

// Copies onto the same surface over pixels attached with rows going upwards
// in memory (a bottom-up image): scrolling by a row in either direction.
TEST(DrawSurfaceModel, ScrollingBottomUpPixelsOntoThemselves) {
  constexpr sint32 w = 6, h = 5;
  for (sint32 dy : {1, -1, 2, -2}) {
    std::vector<uint32> memory(size_t(w * h));
    for (size_t i = 0; i < memory.size(); ++i) memory[i] = 0xFF000000u | uint32(i * 0x010203u);
    cJQRefPtr<cIJQSurfaceBacking> backing;
    cIJQUnknown* object = JQNewBackedDrawSurface();
    ASSERT_TRUE(object && object->QueryInterface(kIIDJQSurfaceBacking, backing.AsOutVoid()));
    // Row 0 is the last row in memory.
    ASSERT_EQ(backing->AttachPixels(reinterpret_cast<uint8*>(&memory[size_t((h - 1) * w)]), -w * 4, w, h,
                                    kPixelFormatA8R8G8B8, nullptr),
              4u);
    cIJQDrawSurface* s = backing->GetSurface();
    const std::vector<uint32> before = Pixels(s);
    const cJQDrawRect source{0, 0, w, h};
    EXPECT_TRUE(s->Blit(s, source, cJQDrawRect{0, dy, 0, 0}, nullptr));
    for (sint32 y = 0; y < h; ++y)
      for (sint32 x = 0; x < w; ++x) {
        const sint32 from = y - dy;
        const uint32 want = from >= 0 && from < h ? before[size_t(from * w + x)] : before[size_t(y * w + x)];
        ASSERT_EQ(s->GetPixel(x, y), want) << "scroll by " << dy << " at " << x << "," << y;
      }
  }
}

// Surfaces made by the 2D service for every code and sizes at the limits:
// unknown codes and sizes outside 1 to 65535 are refused with nothing handed
// out; the others answer their resolved format with the pitch rule.
TEST(CreateSurfaceModel, CodesAndSizes) {
  CanvasFrameWork canvas;
  ServiceOnFrameWork service;
  struct Case {
    sint32 w, h, code;
    bool made;
    sint32 code2;  // the resolved code
  } cases[] = {{0, 1, 9, false, 0},     {1, 0, 9, false, 0},         {-1, 4, 9, false, 0},  {4, -1, 5, false, 0},
               {65536, 1, 5, false, 0}, {1, 65536, 5, false, 0},     {3, 3, 0, false, 0},   {3, 3, 10, false, 0},
               {3, 3, -1, false, 0},    {1, 1, 2, true, 2},          {1, 1, 1, true, 8},    {5, 2, 3, true, 8},
               {5, 3, 4, true, 4},      {7, 1, 5, true, 5},          {3, 2, 6, true, 6},    {1, 1, 7, true, 7},
               {3, 3, 8, true, 8},      {65535, 1, 9, true, 9},      {1, 65535, 2, true, 2}};
  for (const Case& c : cases) {
    cIJQDrawSurface* raw = reinterpret_cast<cIJQDrawSurface*>(uintptr_t(1));
    if (!c.made) {
      raw = nullptr;
      EXPECT_FALSE(service->CreateSurface(&raw, c.w, c.h, c.code)) << c.w << "x" << c.h << " code " << c.code;
      EXPECT_EQ(raw, nullptr);
      continue;
    }
    ASSERT_TRUE(service->CreateSurface(&raw, c.w, c.h, c.code)) << c.w << "x" << c.h << " code " << c.code;
    cJQRefPtr<cIJQDrawSurface> s;
    s.Attach(raw);
    cJQPixelFormat f;
    s->GetPixelFormat(&f);
    EXPECT_EQ(f.code, c.code2);
    const sint32 bytes = sint32(cJQPixelFormat::GetBitsPerPixel(c.code2) / 8);
    EXPECT_EQ(s->GetBytesPerPixel(), uint32(bytes));
    EXPECT_EQ(s->GetWidth(), c.w);
    EXPECT_EQ(s->GetHeight(), c.h);
    // Inside the drawing bracket the pixels follow the pitch rule, and the
    // last byte of the last row is there to write and read back.
    ASSERT_TRUE(s->Lock(kLockConvert));
    EXPECT_EQ(s->GetPitch(), (c.w * bytes + 3) & ~3);
    ASSERT_NE(s->GetBits(), nullptr);
    uint8* last = s->GetBits() + sint64(c.h - 1) * s->GetPitch() + sint64(c.w - 1) * bytes;
    std::memset(last, 0x5A, size_t(bytes));
    EXPECT_EQ(s->GetPixel(c.w - 1, c.h - 1), 0x5A5A5A5Au & (bytes == 1 ? 0xFFu : bytes == 2 ? 0xFFFFu : ~0u));
    s->Unlock(kLockConvert);
    cJQRefPtr<cIJQDrawTarget> target;
    EXPECT_TRUE(s->QueryInterface(kIIDJQDrawTarget, target.AsOutVoid()));
  }
}
