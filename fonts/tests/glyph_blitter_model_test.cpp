// The glyph blitter against a per-pixel reference written from the blitter's
// rules alone: seeded runs of seeded coverage (pitch padding, guard bytes
// after the last row, zero-size glyphs, runs partly or wholly off the
// surface, at negative positions, one-pixel and inverted clips), in every
// mode on 32-bit pixels and on 16-bit pixels of every format code.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "fonts/JQGlyphBlitter.h"
#include "fonts/tests/font_test_surface.h"
#include "fonts/tests/glyph_pixel_reference.h"

namespace {

using glyphref::RefPixel;

struct cRefRun {
  sint64 left, top, right, bottom;
  std::vector<uint8> buffer;  // rows of `pitch` bytes, then guard bytes
  sint32 pitch, width, height;
  uint32 code;
};

// Draws `runs` into `pixels` (row-major, w x h) as the blitter's rules say.
void RefDraw(std::vector<uint32>& pixels, sint32 w, sint32 h, uint32 bits, sint32 format, sint32 mode,
             const uint32* colours, const std::vector<cRefRun>& runs, const cJQDrawRect* clip) {
  for (const cRefRun& run : runs) {
    if (run.code < 32) continue;
    for (sint32 y = 0; y < h; ++y) {
      for (sint32 x = 0; x < w; ++x) {
        if (clip && (x < clip->left || x >= clip->right || y < clip->top || y >= clip->bottom)) continue;
        if (x < run.left || x >= run.right || y < run.top || y >= run.bottom) continue;
        const sint64 c = x - run.left, r = y - run.top;
        if (c >= run.width || r >= run.height) continue;
        const uint32 v = run.buffer[size_t(r * run.pitch + c)];
        uint32& p = pixels[size_t(y * w + x)];
        p = RefPixel(mode, bits, format, colours, p, v);
      }
    }
  }
}

// Coverage biased toward the values the rules turn on.
uint8 SomeCoverage(std::mt19937& rng) {
  static const uint8 kEdges[] = {0, 0, 1, 7, 8, 127, 128, 254, 255, 255};
  return rng() % 2 ? kEdges[rng() % 10] : uint8(rng());
}

TEST(GlyphBlitterModel, SeededRunsMatchThePerPixelReference) {
  struct cFormat {
    sint32 code;
    uint32 bits;
  };
  const cFormat formats[] = {{9, 32}, {8, 32}, {4, 16}, {5, 16}, {6, 16}, {7, 16}, {3, 16}};
  cJQGlyphBlitter* blitter = new cJQGlyphBlitter();
  blitter->AddRef();
  int drawn = 0;
  for (uint32 seed = 1; seed <= 600; ++seed) {
    std::mt19937 rng(seed);
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    const cFormat f = formats[rng() % 7];
    const sint32 w = 1 + sint32(rng() % 9), h = 1 + sint32(rng() % 7);
    const sint32 mode = rng() % 12 == 0 ? sint32(rng() % 2 ? 0 : 4) : 1 + sint32(rng() % 3);
    auto s = nFontTest::cTestSurface::Make(0, 0, 0);
    ASSERT_TRUE(s->Create(w, h, f.code, f.bits));
    std::vector<uint32> want(size_t(w * h));
    const uint32 mask = f.bits == 16 ? 0xFFFFu : 0xFFFFFFFFu;
    for (sint32 y = 0; y < h; ++y)
      for (sint32 x = 0; x < w; ++x) {
        const uint32 p = uint32(rng()) & mask;
        s->SetPixel(x, y, p);
        want[size_t(y * w + x)] = p;
      }
    std::vector<uint32> colours(256);
    for (uint32& c : colours) c = uint32(rng());
    if (rng() % 4 == 0) colours[0] = rng() % 2 ? 0 : 0xFFFFFFFFu;

    std::vector<cRefRun> runs(1 + rng() % 4);
    for (cRefRun& run : runs) {
      run.width = rng() % 8 == 0 ? 0 : 1 + sint32(rng() % 8);
      run.height = rng() % 8 == 0 ? 0 : 1 + sint32(rng() % 7);
      run.pitch = run.width + sint32(rng() % 4);  // padding bytes after every row
      run.left = rng() % 6 == 0 ? sint32(rng() % 40) - 20 : sint32(rng() % (w + 3)) - 3;
      run.top = rng() % 6 == 0 ? sint32(rng() % 30) - 15 : sint32(rng() % (h + 3)) - 3;
      // The destination mostly matches the glyph, sometimes cut shorter or
      // given wider than the glyph.
      const sint32 dw = rng() % 4 == 0 ? sint32(rng() % 10) : run.width;
      const sint32 dh = rng() % 4 == 0 ? sint32(rng() % 9) : run.height;
      run.right = run.left + dw;
      run.bottom = run.top + dh;
      run.code = rng() % 10 == 0 ? uint32(rng() % 32) : 32 + rng() % 200;
      run.buffer.assign(size_t(run.pitch * run.height) + 8, 0xC8);  // guard bytes stay 0xC8
      for (sint32 r = 0; r < run.height; ++r)
        for (sint32 c = 0; c < run.width; ++c) run.buffer[size_t(r * run.pitch + c)] = SomeCoverage(rng);
    }
    cJQDrawRect clipRect{};
    const cJQDrawRect* clip = nullptr;
    if (rng() % 2) {
      switch (rng() % 4) {
        case 0:  // one pixel
          clipRect.left = sint32(rng() % (w + 2)) - 1;
          clipRect.top = sint32(rng() % (h + 2)) - 1;
          clipRect.right = clipRect.left + 1;
          clipRect.bottom = clipRect.top + 1;
          break;
        case 1:  // inverted
          clipRect = {sint32(rng() % 8), sint32(rng() % 8), 0, 0};
          break;
        default:
          clipRect.left = sint32(rng() % (w + 6)) - 3;
          clipRect.top = sint32(rng() % (h + 6)) - 3;
          clipRect.right = clipRect.left + sint32(rng() % 12);
          clipRect.bottom = clipRect.top + sint32(rng() % 10);
          break;
      }
      clip = &clipRect;
    }
    std::vector<cJQGlyphRun> glyphRuns;
    for (const cRefRun& run : runs)
      glyphRuns.push_back({sint32(run.left), sint32(run.top), sint32(run.right), sint32(run.bottom),
                           run.buffer.data(), run.pitch, run.width, run.height, run.code});
    ASSERT_TRUE(blitter->BeginGlyphs(nullptr, s.get(), mode));
    EXPECT_TRUE(blitter->DrawGlyphs(nullptr, s.get(), glyphRuns.data(), sint32(glyphRuns.size()), mode,
                                    colours.data(), clip));
    EXPECT_TRUE(blitter->EndGlyphs(nullptr, s.get(), mode));
    const std::vector<uint32> before = want;
    RefDraw(want, w, h, f.bits, f.code, mode, colours.data(), runs, clip);
    if (want != before) ++drawn;
    for (sint32 y = 0; y < h; ++y)
      for (sint32 x = 0; x < w; ++x)
        ASSERT_EQ(s->GetPixel(x, y), want[size_t(y * w + x)])
            << "pixel " << x << "," << y << " format " << f.code << " mode " << mode;
  }
  // The seeds must exercise drawing, not only runs that miss.
  EXPECT_GT(drawn, 150);
  blitter->Release();
}

}  // namespace
