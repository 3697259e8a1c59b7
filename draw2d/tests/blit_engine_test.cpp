// The software draw context: target attachment and lock levels, state
// setters, span drawing by source kind, sampling and operation (against the
// span model and pixman), clipping of spans and source reads, and the
// anti-aliased polygon fill against exact area coverage.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <algorithm>
#include <limits>
#include <random>

#include "draw2d/blit/JQBlitEngine.h"
#include "draw2d_test_support.h"
#include "span_model.h"

#ifdef JQ_HAVE_PIXMAN
#include <pixman.h>
#endif

namespace {

using d2test::MakeSurface;

// Downcasts to the concrete class, whose lock flags and lock count the tests read. The cast is
// unchecked, so pass it only surfaces known to be cJQDrawSurface objects.
cJQDrawSurface* Raw(const cJQRefPtr<cIJQDrawSurface>& s) { return static_cast<cJQDrawSurface*>(s.get()); }

// Holds one reference to a new engine for the length of a scope. The destructor's Release is the
// last one, which ReleaseToZeroUnlocksTarget depends on. Pass it by reference, as Draw does: an
// implicit copy would release the same reference a second time.
struct Engine {
  Engine() : e(JQNewBlitEngine()) { e->AddRef(); }
  ~Engine() { e->Release(); }
  cJQBlitEngine* operator->() { return e; }
  cJQBlitEngine* e;
};

// One span per row, with right and bottom exclusive: (0, 0, 2, 1) gives a single run over columns
// 0 and 1. The casts to uint32 need coordinates that are not negative, and b <= t gives an empty
// list.
std::vector<cJQSpan> RectSpans(sint32 l, sint32 t, sint32 r, sint32 b) {
  std::vector<cJQSpan> spans;
  for (sint32 y = t; y < b; ++y) spans.push_back(cJQSpan::Make(uint32(y), uint32(l), uint32(r)));
  return spans;
}

// Passes geometry only. Colour, source, blend mode and flags are whatever was last set on the
// engine, so set them before calling this.
void Draw(Engine& e, sint32 l, sint32 t, sint32 r, sint32 b) {
  auto spans = RectSpans(l, t, r, b);
  e->DrawSpans(spans.data(), sint32(spans.size()));
}

TEST(BlitEngine, TargetAndLockLevels) {
  Engine e;
  // This surface never had Create called on it, so it has no pixels to lock. SetTarget must then
  // fail and leave the engine without a target, which the refused GetTargetRect below confirms.
  auto uncreated = d2test::NewSurface();
  EXPECT_FALSE(e->SetTarget(uncreated.get())) << "the lock is refused";
  EXPECT_FALSE(e->SetTarget(nullptr));
  cJQDrawRect rect;
  EXPECT_FALSE(e->GetTargetRect(&rect));

  auto s = MakeSurface(8, 6, kPixelFormatR5G6B5);
  ASSERT_TRUE(e->SetTarget(s.get()));
  // Attaching takes the write lock at once, with no BeginDraw needed.
  EXPECT_EQ(Raw(s)->GetLockFlags(), kBlitLockWrite);
  EXPECT_TRUE(e->GetTargetRect(&rect));
  EXPECT_EQ(rect.right, 8);
  EXPECT_EQ(rect.bottom, 6);

  // The steps run in order on one engine, and each starts from the lock level its predecessor
  // left. Moving or removing one changes what the later ones should expect.
  struct Step {
    const char* what;
    void (*run)(cJQBlitEngine*);
    sint32 level;
    uint32 flags;
  };
  cJQPixelBuffer buffer;
  // A lambda converts to a plain function pointer only if it captures nothing. A static local can
  // be named without a capture, so the steps reach the buffer through this pointer.
  static cJQPixelBuffer* out;
  out = &buffer;
  // LockPixels with 1 asks for reading and with 0 for writing. The first step starts at level 2,
  // left by SetTarget, so the read request changes nothing visible yet; it shows after EndDraw,
  // where level 1 remains instead of 0.
  const Step steps[] = {
      {"read lock while drawing keeps the write lock", [](cJQBlitEngine* x) { x->LockPixels(out, 1); }, 2, kBlitLockWrite},
      {"end of drawing leaves the read lock", [](cJQBlitEngine* x) { x->EndDraw(); }, 1, kBlitLockRead},
      {"unlocking pixels unlocks", [](cJQBlitEngine* x) { x->UnlockPixels(); }, 0, 0},
      {"write lock of the pixels", [](cJQBlitEngine* x) { x->LockPixels(out, 0); }, 2, kBlitLockWrite},
      {"unlock again", [](cJQBlitEngine* x) { x->UnlockPixels(); }, 0, 0},
      {"begin drawing", [](cJQBlitEngine* x) { x->BeginDraw(); }, 2, kBlitLockWrite},
  };
  for (const Step& st : steps) {
    st.run(e.e);
    EXPECT_EQ(e->GetLockLevel(), st.level) << st.what;
    EXPECT_EQ(Raw(s)->GetLockFlags(), st.flags) << st.what;
    // The count is 1 at level 1 as well as at level 2: going from writing to reading replaces the
    // surface lock and does not nest a second one.
    EXPECT_EQ(Raw(s)->GetLockCount(), st.level ? 1u : 0u) << st.what;
  }
  EXPECT_EQ(buffer.bits, s->GetBits());
  EXPECT_EQ(buffer.format, kPixelFormatR5G6B5);
  EXPECT_EQ(buffer.bytesPerPixel, 2);

  // A second target unlocks the first.
  auto other = MakeSurface(4, 4, kPixelFormatA8);
  ASSERT_TRUE(e->SetTarget(other.get()));
  EXPECT_EQ(Raw(s)->GetLockCount(), 0u);
  // On an A8 target the stored pixels are 0 whatever the colour.
  const uint32 c = 0xFF123456;
  e->SetColors(0, 1, &c);
  EXPECT_EQ(e->GetPixelValue(0), 0u);
}

TEST(BlitEngine, ReleaseToZeroUnlocksTarget) {
  auto s = MakeSurface(4, 4, kPixelFormatA8R8G8B8);
  {
    // The inner scope destroys the engine while the surface is still alive, so its lock state can
    // be read afterwards.
    Engine e;
    ASSERT_TRUE(e->SetTarget(s.get()));
    EXPECT_EQ(Raw(s)->GetLockCount(), 1u);
  }
  EXPECT_EQ(Raw(s)->GetLockCount(), 0u);
  EXPECT_EQ(Raw(s)->GetLockFlags(), 0u);
}

TEST(BlitEngine, ColorsAndGradient) {
  Engine e;
  auto s = MakeSurface(4, 4, kPixelFormatR5G6B5);
  ASSERT_TRUE(e->SetTarget(s.get()));
  const uint32 c[4] = {0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0x80FFFFFF};
  e->SetColors(0, 4, c);
  // Colours are reported in the target's own format: on 5-6-5, full red is 31 << 11 = 0xF800 and
  // full blue is 31 = 0x001F.
  EXPECT_EQ(e->GetPixelValue(0), 0xF800u);
  EXPECT_EQ(e->GetPixelValue(2), 0x001Fu);
  const uint32 none = 0;
  e->SetColors(0, 0, &none);
  EXPECT_EQ(e->GetPixelValue(0), 0xF800u) << "count 0 changes nothing";
  // Index 3 takes c[0], the first colour passed, hence red again; the three colours that would go
  // to indexes 4 to 6 are dropped.
  e->SetColors(3, 4, c);  // only index 3 exists from there
  EXPECT_EQ(e->GetPixelValue(3), 0xF800u);

  // Levels at the origin, steps per pixel; 16711680 = 255 x 65536.
  const float32 g[12] = {0.5f, 0, 1, 0.25f, 0.01f, 0, 0, 0, 0, 0.02f, 0, 0};
  // The table is three groups of four channels: levels at the origin, then steps per column, then
  // steps per row. So g[4] ends up in dx[0] and g[9] in dy[1]. The last two arguments are the
  // origin, here column 2, row 3.
  e->SetGradient(g, 2.0f, 3.0f);
  ASSERT_TRUE(e->HasGradient());
  const cJQGradient& gr = e->GetGradientState();
  EXPECT_EQ(gr.dx[0], 167117);  // 0.01 x 16711680 = 167116.8
  EXPECT_EQ(gr.dy[1], 334234);
  // The start value belongs to pixel (0, 0), so the steps are walked back from the origin. 32768
  // is half a level in 16.16. The walk uses the already rounded step: for channel 1, 3 x 334234 =
  // 1002702 is taken off, where the unrounded step would give 1002700.8.
  EXPECT_EQ(gr.start[0], 8355840 + 32768 - 2 * 167117);
  EXPECT_EQ(gr.start[1], 32768 - 3 * 334234);
  EXPECT_EQ(gr.start[2], 16711680 + 32768);
  e->SetGradient(nullptr, 0, 0);
  EXPECT_FALSE(e->HasGradient());
}

TEST(BlitEngine, SetSourceScalesAndRefusals) {
  Engine e;
  auto target = MakeSurface(32, 32, kPixelFormatA8R8G8B8);
  auto src = MakeSurface(10, 10, kPixelFormatA8R8G8B8);
  ASSERT_TRUE(e->SetTarget(target.get()));
  cJQDrawRect out{};
  // Exactly 1.0 (and 1.000004, which rounds to it): unscaled, origin rounded
  // to even.
  for (float32 scale : {1.0f, 1.000004f}) {
    // Halves go to the even neighbour, so 2.5 becomes 2 and 3.5 becomes 4. The landing rectangle
    // is built from the rounded origin and the 10 x 10 source: 2 + 10 = 12 and 4 + 10 = 14.
    ASSERT_TRUE(e->SetSource(src.get(), 2.5f, 3.5f, scale, scale, &out));
    EXPECT_FALSE(e->IsScaled());
    EXPECT_EQ(e->GetOriginX(), 2);
    EXPECT_EQ(e->GetOriginY(), 4);
    EXPECT_EQ(out.left, 2);
    EXPECT_EQ(out.right, 12);
    EXPECT_EQ(out.bottom, 14);
  }
  // 1.0 one way and 2.0 the other: scaled both ways.
  ASSERT_TRUE(e->SetSource(src.get(), 1.0f, 2.0f, 1.0f, 2.0f, &out));
  EXPECT_TRUE(e->IsScaled());
  // Du and Dv are source steps per target pixel in 16.16: 65536 / 1 and 65536 / 2. In scaled mode
  // the origin is in the same units, step times position: 65536 x 1 and 32768 x 2. In unscaled
  // mode above it was in whole pixels.
  EXPECT_EQ(e->GetDu(), 65536);
  EXPECT_EQ(e->GetDv(), 32768);
  EXPECT_EQ(e->GetOriginX(), 65536);
  EXPECT_EQ(e->GetOriginY(), 65536);
  EXPECT_EQ(out.left, 1);
  EXPECT_EQ(out.top, 2);
  EXPECT_EQ(out.right, 11);
  EXPECT_EQ(out.bottom, 22);

  const float32 nan = std::numeric_limits<float32>::quiet_NaN(), inf = std::numeric_limits<float32>::infinity();
  // Each axis gets the bad value in turn with the other at 1.0, so one axis cannot hide behind the
  // other. NaN compares false with everything, so a test such as scale <= 0 alone would let it
  // through.
  for (float32 bad : {0.0f, -1.0f, nan, inf}) {
    EXPECT_FALSE(e->SetSource(src.get(), 0, 0, bad, 1.0f, &out)) << bad;
    EXPECT_FALSE(e->SetSource(src.get(), 0, 0, 1.0f, bad, &out)) << bad;
  }
  // A null source returns false, yet the engine ends up with no source, as the red fill below
  // shows. KeysAndA8 uses the same call to go back to filling.
  EXPECT_FALSE(e->SetSource(nullptr, 0, 0, 1, 1, &out));
  // Without a source the spans are filled.
  const uint32 red = 0xFFFF0000;
  e->SetColors(0, 1, &red);
  target->Fill(0, nullptr);
  Draw(e, 0, 0, 2, 1);
  EXPECT_EQ(target->GetPixel(1, 0), 0xFFFF0000u);
}

// A source of distinct pixels.
cJQRefPtr<cIJQDrawSurface> Pattern(sint32 w, sint32 h, sint32 code = kPixelFormatA8R8G8B8) {
  auto s = MakeSurface(w, h, code);
  for (sint32 y = 0; y < h; ++y)
    for (sint32 x = 0; x < w; ++x) {
      // The top byte grows along the diagonals, so blends meet many source alphas. Pixel (1, 0)
      // gets 0x10000000 + 13 x 0x010203 = 0x100D1A27. An A8 surface takes just that top byte.
      const uint32 v = 0x10000000u * uint32((x + y) % 16) + uint32(x * 13 + y * 71) * 0x010203u;
      s->SetPixel(x, y, code == kPixelFormatA8 ? (v >> 24) : v);
    }
  return s;
}

TEST(BlitEngine, OperationsByFlags) {
  struct Case {
    sint32 blend;
    uint8 modulate, premul;
    int op;
  };
  // Only a blend mode above 0 turns blending on: 1, 2 and 7 act alike, and -1 acts like 0. The
  // premultiplied flag changes the result only together with blending and modulation; in the rows
  // {0, 1, 1} and {1, 0, 1} it has no effect.
  const Case cases[] = {
      {0, 0, 0, kSpanOpCopy},         {0, 1, 0, kSpanOpModulate},      {0, 1, 1, kSpanOpModulate},
      {1, 0, 0, kSpanOpBlend},        {1, 0, 1, kSpanOpBlend},         {2, 1, 0, kSpanOpModulateBlend},
      {7, 1, 1, kSpanOpModulatePremulBlend}, {-1, 1, 1, kSpanOpModulate},
  };
  auto src = Pattern(8, 8);
  for (const Case& c : cases) {
    Engine e;
    auto target = MakeSurface(8, 8, kPixelFormatA8R8G8B8);
    for (sint32 y = 0; y < 8; ++y)
      for (sint32 x = 0; x < 8; ++x) target->SetPixel(x, y, 0x80402010u + uint32(x * 8 + y));
    ASSERT_TRUE(e->SetTarget(target.get()));
    const uint32 colour = 0xA0C08040;
    e->SetColors(0, 1, &colour);
    e->SetBlendMode(c.blend);
    e->SetModulate(c.modulate);
    e->SetPremultipliedAlpha(c.premul);
    ASSERT_TRUE(e->SetSource(src.get(), 0, 0, 1, 1, nullptr));
    Draw(e, 0, 0, 8, 8);
    for (sint32 y = 0; y < 8; ++y)
      for (sint32 x = 0; x < 8; ++x) {
        // The expected value is computed from the formula that filled the target, not read back,
        // because the target has been drawn on by now. The 4 passed to Expand is a source kind,
        // not a format code; kindOf in the last test gives the mapping.
        const uint32 want =
            spanmodel::Op8888(c.op, 0x80402010u + uint32(x * 8 + y), spanmodel::Expand(4, src->GetPixel(x, y)), colour);
        ASSERT_EQ(target->GetPixel(x, y), want) << "op " << c.op << " at " << x << "," << y;
      }
  }
}

// Sampling: direct with an origin, scaled (pixel centres), tiled (tiling
// beats scaling), each clipped to where the source lands; keys; A8 sources
// and targets.
TEST(BlitEngine, SamplingAndClipping) {
  auto src = Pattern(6, 5);
  struct Case {
    const char* name;
    float32 x, y, sx, sy;
    bool tile;
    cJQDrawRect tileRect;
  };
  // Tile rectangles are in source pixels and are cut to the 6 x 5 source: {4, 3, 100, 100} becomes
  // the 2 x 2 block {4, 3, 6, 5}. An empty tile draws nothing at all, rather than falling back to
  // the untiled source.
  const Case cases[] = {
      {"direct", 3, 2, 1, 1, false, {}},
      {"direct, negative origin", -2, -3, 1, 1, false, {}},
      {"scaled 2 x 3", 1, 1, 2, 3, false, {}},
      {"scaled down", -1.5f, 0.5f, 0.5f, 0.75f, false, {}},
      {"tiled", 3, 2, 1, 1, true, {1, 1, 4, 3}},
      {"tiled and scaled samples unscaled", -7, 5, 2, 2, true, {0, 0, 6, 5}},
      {"tile cut to the source", 0, 0, 1, 1, true, {4, 3, 100, 100}},
      {"empty tile", 0, 0, 1, 1, true, {3, 3, 3, 5}},
  };
  for (const Case& c : cases) {
    Engine e;
    auto target = MakeSurface(20, 16, kPixelFormatA8R8G8B8);
    target->Fill(0x11111111, nullptr);
    ASSERT_TRUE(e->SetTarget(target.get()));
    ASSERT_TRUE(e->SetSource(src.get(), c.x, c.y, c.sx, c.sy, nullptr));
    if (c.tile) e->SetTileRect(c.tileRect);
    // Spans past every edge of the target.
    std::vector<cJQSpan> spans;
    // A span end is packed with the row in the high 16 bits and the column in the low 16, so row 3
    // runs from 0x00030000 to 0x00030028. With 30 rows of 40 columns on a 20 x 16 target, the
    // engine has to clip both right and bottom.
    for (sint32 y = 0; y < 30; ++y) spans.push_back({uint32(y) << 16, (uint32(y) << 16) + 40});
    e->DrawSpans(spans.data(), sint32(spans.size()));
    const sint64 du = e->GetDu(), dv = e->GetDv();
    for (sint32 y = 0; y < 16; ++y)
      for (sint32 x = 0; x < 20; ++x) {
        sint64 sx, sy;
        bool in;
        if (c.tile) {
          cJQDrawRect t;
          in = JQIntersectRect(c.tileRect, {0, 0, 6, 5}, &t);
          const sint64 w = t.right - t.left, h = t.bottom - t.top, ox = sint64(std::nearbyint(c.x)), oy = sint64(std::nearbyint(c.y));
          // The remainder of a negative number is negative in C++, so w is added and the remainder
          // taken again. In the "tiled" case w is 3 and the origin 3: x = 1 gives -2 % 3 = -2,
          // then 1, so column 2 of the source. Testing in first also avoids a remainder by zero
          // when the tile is empty.
          sx = in ? t.left + ((x - ox) % w + w) % w : 0;
          sy = in ? t.top + ((y - oy) % h + h) % h : 0;
        } else if (c.sx == 1 && c.sy == 1) {
          sx = x - sint64(std::nearbyint(c.x));
          sy = y - sint64(std::nearbyint(c.y));
          in = sx >= 0 && sx < 6 && sy >= 0 && sy < 5;
        } else {
          // The product is narrowed to float32 before rounding, so that the expected origin
          // carries single precision. Rounding the double directly could differ in the last unit
          // and move a sample across a pixel edge.
          const sint64 ox = sint64(std::nearbyint(float32(du * double(c.x)))), oy = sint64(std::nearbyint(float32(dv * double(c.y))));
          // Half a step is added to sample at the target pixel's centre. In "scaled down" du is
          // 131072 and ox is -196608, so x = 0 gives u = 65536 + 196608 = 262144, source column 4.
          // At x = 1, u is 393216, column 6, which is past the source.
          const sint64 u = x * du + (du >> 1) - ox, v = y * dv + (dv >> 1) - oy;
          sx = u >> 16;
          sy = v >> 16;
          in = u >= 0 && v >= 0 && sx < 6 && sy < 5;
        }
        const uint32 want = in ? src->GetPixel(sint32(sx), sint32(sy)) : 0x11111111u;
        ASSERT_EQ(target->GetPixel(x, y), want) << c.name << " at " << x << "," << y;
      }
  }
}

TEST(BlitEngine, KeysAndA8) {
  // A keyed 16-bit source: key pixels leave the target.
  auto src = MakeSurface(4, 1, kPixelFormatR5G6B5);
  const uint32 px[4] = {0xF800, 0x07E0, 0xF800, 0x001F};
  for (sint32 x = 0; x < 4; ++x) src->SetPixel(x, 0, px[x]);
  // The key is a raw pixel in the source's own format, here 5-6-5 red, and matches columns 0 and
  // 2. Those two must keep 0x1234.
  src->SetColorKeyPixel(0xF800);
  Engine e;
  auto target = MakeSurface(4, 1, kPixelFormatR5G6B5);
  target->Fill(0x1234, nullptr);
  ASSERT_TRUE(e->SetTarget(target.get()));
  ASSERT_TRUE(e->SetSource(src.get(), 0, 0, 1, 1, nullptr));
  Draw(e, 0, 0, 4, 1);
  EXPECT_EQ(target->GetPixel(0, 0), 0x1234u);
  EXPECT_EQ(target->GetPixel(1, 0), 0x07E0u);
  EXPECT_EQ(target->GetPixel(2, 0), 0x1234u);
  EXPECT_EQ(target->GetPixel(3, 0), 0x001Fu);

  // An A8 source never uses its key; on an A8 target a plain fill writes 0.
  auto a8 = MakeSurface(3, 1, kPixelFormatA8);
  for (sint32 x = 0; x < 3; ++x) a8->SetPixel(x, 0, uint32(0x40 * (x + 1)));
  // The middle source pixel is 0x40 x 2 = 0x80, exactly this key. If the key were honoured, the
  // target would keep 0x33 there.
  a8->SetColorKeyPixel(0x80);
  auto t8 = MakeSurface(3, 1, kPixelFormatA8);
  t8->Fill(0x33, nullptr);
  Engine e8;
  ASSERT_TRUE(e8->SetTarget(t8.get()));
  const uint32 colour = 0xFFFFFFFF;
  e8->SetColors(0, 1, &colour);
  ASSERT_TRUE(e8->SetSource(a8.get(), 0, 0, 1, 1, nullptr));
  Draw(e8, 0, 0, 3, 1);
  for (sint32 x = 0; x < 3; ++x)
    EXPECT_EQ(t8->GetPixel(x, 0), spanmodel::Op8(kSpanOpCopy, 0x33, kSpanSrcA8, uint32(0x40 * (x + 1)), colour)) << x;
  // The false result is expected and ignored; the call is there to drop the source so that the
  // next Draw is a fill.
  e8->SetSource(nullptr, 0, 0, 1, 1, nullptr);
  Draw(e8, 0, 0, 3, 1);
  EXPECT_EQ(t8->GetPixel(1, 0), 0u);
}

TEST(BlitEngine, NothingDrawnWhenUnlockedOrWithoutTarget) {
  Engine e;
  const cJQSpan span = cJQSpan::Make(0, 0, 4);
  e->DrawSpans(&span, 1);  // no target: nothing, no crash
  // Antialiasing is off in a new engine, and this answer comes before the target or the null
  // vertex pointer matters.
  EXPECT_EQ(e->DrawPrimitives(kPrimitiveTriangles, nullptr, 0), kPrimitiveNoAntialias);
  auto target = MakeSurface(4, 4, kPixelFormatA8R8G8B8);
  target->Fill(0, nullptr);
  ASSERT_TRUE(e->SetTarget(target.get()));
  const uint32 c = 0xFFFFFFFF;
  e->SetColors(0, 1, &c);
  e->EndDraw();
  e->DrawSpans(&span, 1);
  e->SetAntialias(1);
  const float32 tri[] = {0, 0, 0, 4, 4, 4};
  // The result says that the primitive was handled, not that pixels changed: drawing has ended, so
  // the target must stay untouched. Pixel (0, 3) lies wholly inside this triangle and would be
  // fully lit if anything were drawn.
  EXPECT_EQ(e->DrawPrimitives(kPrimitiveTriangles, tri, 3), kPrimitiveDrawn);
  EXPECT_EQ(target->GetPixel(0, 0), 0u);
  EXPECT_EQ(target->GetPixel(0, 3), 0u);
  // Drawing resumes on the same target with the same colour; neither has to be set again.
  e->BeginDraw();
  e->DrawSpans(&span, 1);
  EXPECT_EQ(target->GetPixel(0, 0), 0xFFFFFFFFu);
}

#ifdef JQ_HAVE_PIXMAN
// Solid, blended and textured rectangles beside pixman compositing the same
// rectangles.
TEST(BlitEngine, ScenesBesidePixman) {
  const sint32 w = 48, h = 40;
  auto src = Pattern(20, 18);
  // The source made opaque for the copy, as pixman composites premultiplied.
  auto opaque = MakeSurface(20, 18, kPixelFormatX8R8G8B8);
  for (sint32 y = 0; y < 18; ++y)
    for (sint32 x = 0; x < 20; ++x) opaque->SetPixel(x, y, src->GetPixel(x, y) | 0xFF000000u);
  struct Scene {
    const char* name;
    int kind;  // 0 solid, 1 blended fill, 2 textured copy, 3 blended copy with colour alpha
    // Largest difference allowed per colour channel. Copies must match exactly; the blends get two
    // levels because the two sides may round their products differently.
    sint32 tolerance;
  };
  for (const Scene& sc : {Scene{"solid", 0, 0}, Scene{"blended fill", 1, 2}, Scene{"textured", 2, 0},
                          Scene{"blended texture", 3, 2}}) {
    auto target = MakeSurface(w, h, kPixelFormatA8R8G8B8);
    // pixman composites straight into this array, so it has to outlive the image made over it.
    // Releasing the image does not free caller-supplied pixels, which is why they can still be
    // compared at the end.
    std::vector<uint32> ref(size_t(w * h));
    for (sint32 y = 0; y < h; ++y)
      for (sint32 x = 0; x < w; ++x) {
        // The factors keep each channel below 256 at the far corner: 47 x 5 = 235, 39 x 6 = 234
        // and 86 x 2 = 172. No channel spills into its neighbour.
        const uint32 v = 0xFF000000u | uint32(x * 5) << 16 | uint32(y * 6) << 8 | uint32((x + y) * 2);
        target->SetPixel(x, y, v);
        ref[size_t(y * w + x)] = v;
      }
    Engine e;
    ASSERT_TRUE(e->SetTarget(target.get()));
    const uint32 colour = sc.kind == 0 ? 0xFF3366CC : 0x9966CC33;
    e->SetColors(0, 1, &colour);
    pixman_image_t* dst = pixman_image_create_bits(PIXMAN_a8r8g8b8, w, h, ref.data(), w * 4);
    // pixman wants premultiplied 16-bit channels. Each channel is scaled by alpha, then by 257,
    // which takes 255 to 65535. For 0x9966CC33 the red is 102 x 153 / 255 = 61, giving 15677.
    const pixman_color_t pc = {uint16(((colour >> 16 & 255) * (colour >> 24) / 255) * 257),
                               uint16(((colour >> 8 & 255) * (colour >> 24) / 255) * 257),
                               uint16(((colour & 255) * (colour >> 24) / 255) * 257), uint16((colour >> 24) * 257)};
    if (sc.kind <= 1) {
      e->SetBlendMode(sc.kind);
      // Draw takes right and bottom edges, pixman a width and height: 40 - 5 = 35 and 33 - 4 = 29.
      // Change both calls together.
      Draw(e, 5, 4, 40, 33);
      pixman_image_t* solid = pixman_image_create_solid_fill(&pc);
      pixman_image_composite32(sc.kind ? PIXMAN_OP_OVER : PIXMAN_OP_SRC, solid, nullptr, dst, 0, 0, 0, 0, 5, 4, 35, 29);
      pixman_image_unref(solid);
    } else {
      e->SetBlendMode(sc.kind == 3);
      ASSERT_TRUE(e->SetSource(opaque.get(), 7, 9, 1, 1, nullptr));
      // The spans cover the whole target, so the engine must clip them itself to the 20 x 18
      // pixels at (7, 9). pixman is given that rectangle outright.
      Draw(e, 0, 0, w, h);
      pixman_image_t* s = pixman_image_create_bits(PIXMAN_x8r8g8b8, 20, 18, reinterpret_cast<uint32_t*>(opaque->GetBits()),
                                                   opaque->GetPitch());
      // A mask with nothing but alpha plays the part of the engine's constant colour alpha,
      // scaling the source before it is laid over the target. It is used in the blended scene
      // alone; the copy passes a null mask.
      const pixman_color_t a = {0, 0, 0, uint16((colour >> 24) * 257)};
      pixman_image_t* mask = pixman_image_create_solid_fill(&a);
      pixman_image_composite32(sc.kind == 3 ? PIXMAN_OP_OVER : PIXMAN_OP_SRC, s, sc.kind == 3 ? mask : nullptr, dst, 0, 0,
                               0, 0, 7, 9, 20, 18);
      pixman_image_unref(mask);
      pixman_image_unref(s);
    }
    pixman_image_unref(dst);
    for (sint32 y = 0; y < h; ++y)
      for (sint32 x = 0; x < w; ++x) {
        const uint32 got = target->GetPixel(x, y), want = ref[size_t(y * w + x)];
        for (int sh = 0; sh < 24; sh += 8)
          ASSERT_LE(std::abs(sint32(got >> sh & 255) - sint32(want >> sh & 255)), sc.tolerance)
              << sc.name << " at " << x << "," << y << std::hex << " got " << got << " want " << want;
      }
  }
}
#endif

// Exact area of a convex polygon inside the unit square of a pixel.
double CoveredArea(const std::vector<std::pair<double, double>>& poly, double px, double py) {
  std::vector<std::pair<double, double>> p = poly;
  // Cuts the polygon by one side of the pixel and stores the result in p, so four calls in a row
  // leave the part inside the pixel. Once p is empty the loop body never runs, so the remainder by
  // p.size() is never taken with zero.
  auto clip = [&](auto inside, auto cross) {
    std::vector<std::pair<double, double>> out;
    for (size_t i = 0; i < p.size(); ++i) {
      const auto a = p[i], b = p[(i + 1) % p.size()];
      const bool ia = inside(a), ib = inside(b);
      if (ia) out.push_back(a);
      // A crossing is computed only when one end is inside and the other outside. The two ends
      // then differ in the clipped coordinate, so the divisions in lerpX and lerpY cannot be by
      // zero. Pushing a before the crossing keeps the vertices in order.
      if (ia != ib) out.push_back(cross(a, b));
    }
    p = out;
  };
  auto lerpX = [](double edge) {
    // The edge is captured by value because the inner lambda is returned and outlives the
    // parameter.
    return [edge](std::pair<double, double> a, std::pair<double, double> b) {
      const double t = (edge - a.first) / (b.first - a.first);
      return std::pair<double, double>{edge, a.second + t * (b.second - a.second)};
    };
  };
  auto lerpY = [](double edge) {
    return [edge](std::pair<double, double> a, std::pair<double, double> b) {
      const double t = (edge - a.second) / (b.second - a.second);
      return std::pair<double, double>{a.first + t * (b.first - a.first), edge};
    };
  };
  clip([&](auto q) { return q.first >= px; }, lerpX(px));
  clip([&](auto q) { return q.first <= px + 1; }, lerpX(px + 1));
  clip([&](auto q) { return q.second >= py; }, lerpY(py));
  clip([&](auto q) { return q.second <= py + 1; }, lerpY(py + 1));
  // Shoelace sum: twice the signed area, its sign depending on vertex order, hence the absolute
  // value. With nothing left after clipping it stays 0.
  double area = 0;
  for (size_t i = 0; i < p.size(); ++i) {
    const auto a = p[i], b = p[(i + 1) % p.size()];
    area += a.first * b.second - b.first * a.second;
  }
  return std::fabs(area) / 2;
}

TEST(BlitEngine, AntialiasedPolygonsAgainstExactCoverage) {
  const float32 polys[][8] = {
      {2.3f, 1.1f, 1.2f, 9.7f, 13.6f, 8.2f, 11.9f, 2.4f},
      {0.5f, 0.5f, 0.5f, 12.5f, 15.5f, 12.5f, 15.5f, 0.5f},
      {7.0f, -3.0f, -4.0f, 14.0f, 20.0f, 14.0f, 7.0f, -3.0f},  // past the target, one vertex twice
  };
  for (const auto& poly : polys) {
    auto target = MakeSurface(16, 12, kPixelFormatA8R8G8B8);
    // White over opaque black makes the low byte of a pixel read directly as coverage, 0 to 255.
    target->Fill(0xFF000000, nullptr);
    Engine e;
    ASSERT_TRUE(e->SetTarget(target.get()));
    e->SetAntialias(1);
    const uint32 white = 0x00FFFFFF;  // colour alpha plays no part
    e->SetColors(0, 1, &white);
    ASSERT_EQ(e->DrawPrimitives(kPrimitivePolygon, poly, 4), kPrimitiveDrawn);
    std::vector<std::pair<double, double>> p;
    for (int i = 0; i < 4; ++i) p.push_back({poly[2 * i], poly[2 * i + 1]});
    for (sint32 y = 0; y < 12; ++y)
      for (sint32 x = 0; x < 16; ++x) {
        const double area = CoveredArea(p, x, y);
        const uint32 got = target->GetPixel(x, y) & 0xFF;
        // The small margins absorb rounding in the clipping. Wholly covered pixels must be exactly
        // the colour, with its zero alpha stored too, and untouched ones exactly black.
        if (area >= 1.0 - 1e-9) {
          EXPECT_EQ(target->GetPixel(x, y), 0x00FFFFFFu) << "interior " << x << "," << y;
        } else if (area <= 1e-9) {
          EXPECT_EQ(got, 0u) << "exterior " << x << "," << y;
        } else {
          // Partly covered pixels may be off by an eighth of full coverage, about 32 levels. For
          // the second polygon, pixel (0, 0) is covered 0.5 x 0.5 = 0.25, so values near 64 are
          // expected.
          EXPECT_NEAR(got / 255.0, area, 1.0 / 8) << "edge " << x << "," << y;
        }
      }
  }
}

TEST(BlitEngine, PrimitiveKindsAndCounts) {
  auto target = MakeSurface(16, 8, kPixelFormatA8R8G8B8);
  Engine e;
  ASSERT_TRUE(e->SetTarget(target.get()));
  const uint32 c = 0xFFFFFFFF;
  e->SetColors(0, 1, &c);
  // Seven points: a triangle at column 0, another at column 8 and one left over at (15, 7). Three
  // of them are also passed as an incomplete quad and two as an incomplete triangle.
  const float32 v[] = {0, 0, 0, 4, 4, 4, 8, 0, 8, 4, 12, 4, 15, 7};
  EXPECT_EQ(e->DrawPrimitives(kPrimitiveTriangles, v, 7), kPrimitiveNoAntialias);
  e->SetAntialias(1);
  // With antialiasing on, unknown kinds get their own answer. Before SetAntialias the call above
  // returned kPrimitiveNoAntialias even for a valid kind.
  for (sint32 kind : {0, 1, 2, 3, 4, 5, 9, -1}) EXPECT_EQ(e->DrawPrimitives(kind, v, 7), kPrimitiveNotHandled) << kind;
  struct Case {
    sint32 kind, count;
    std::vector<std::pair<sint32, sint32>> lit, dark;
  };
  const Case cases[] = {
      {kPrimitiveTriangles, 7, {{0, 3}, {8, 3}}, {{14, 7}}},  // two triangles, the seventh vertex ignored
      {kPrimitiveQuads, 3, {}, {{0, 3}}},                    // too few for a quad
      {kPrimitiveTriangles, 2, {}, {{0, 3}}},
  };
  for (const Case& cs : cases) {
    target->Fill(0, nullptr);
    EXPECT_EQ(e->DrawPrimitives(cs.kind, v, cs.count), kPrimitiveDrawn);
    for (auto [x, y] : cs.lit) EXPECT_EQ(target->GetPixel(x, y), 0xFFFFFFFFu) << x << "," << y;
    for (auto [x, y] : cs.dark) EXPECT_EQ(target->GetPixel(x, y), 0u) << x << "," << y;
  }
  // Inside one pixel: a partial blend; the reversed order draws nothing.
  target->Fill(0xFF000000, nullptr);
  const float32 small[] = {5.2f, 5.2f, 5.2f, 5.8f, 5.8f, 5.8f, 5.8f, 5.2f};
  e->DrawPrimitives(kPrimitivePolygon, small, 4);
  // The square is 0.6 on a side and covers 0.36 of the pixel, about 92 of 255. The upper bound is
  // 255 x 25 / 64 + 1 = 100 in integers, so some overestimate is accepted but not a full pixel.
  const uint32 g = target->GetPixel(5, 5) & 0xFF;
  EXPECT_GT(g, 0u);
  EXPECT_LT(g, 255u * 25 / 64 + 1);
  const float32 reversed[] = {1, 1, 4, 1, 4, 4, 1, 4};
  target->Fill(0xFF000000, nullptr);
  e->DrawPrimitives(kPrimitivePolygon, reversed, 4);
  for (sint32 y = 0; y < 8; ++y)
    for (sint32 x = 0; x < 16; ++x) ASSERT_EQ(target->GetPixel(x, y), 0xFF000000u);
  // The clip bounds columns as well as rows; huge and non-finite vertices
  // stay inside the target or draw nothing.
  e->SetClipRect({2, 2, 6, 5});
  const float32 big[] = {-1e9f, -1e9f, -1e9f, 1e9f, 1e9f, 1e9f, 1e9f, -1e9f};
  e->DrawPrimitives(kPrimitivePolygon, big, 4);
  for (sint32 y = 0; y < 8; ++y)
    for (sint32 x = 0; x < 16; ++x)
      ASSERT_EQ(target->GetPixel(x, y), (x >= 2 && x < 6 && y >= 2 && y < 5) ? 0xFFFFFFFFu : 0xFF000000u) << x << "," << y;
  const float32 nan = std::numeric_limits<float32>::quiet_NaN();
  const float32 bad[] = {0, 0, 0, nan, 4, 4};
  // The clip goes back to the full target first. With the old one, pixel (0, 2) would stay black
  // whatever the NaN vertex did, and the check would prove nothing.
  e->SetClipRect({0, 0, 16, 8});
  target->Fill(0xFF000000, nullptr);
  e->DrawPrimitives(kPrimitiveTriangles, bad, 3);
  EXPECT_EQ(target->GetPixel(0, 2), 0xFF000000u);
}

// Every target format, one-pixel-wide and one-pixel-high targets whose rows
// have padding after them: spans past the edges, fills, blends with alpha 0
// and 255 and copies, plain, scaled by 3 and 1/3 and tiled, never write the
// padding; alpha 0 leaves the target as it was and alpha 255 matches the copy.
TEST(BlitEngine, EdgesPaddingAndExactAlphaOnEveryFormat) {
  const sint32 codes[] = {kPixelFormatA8, 4, 5, 6, 7, 8, 9};
  const std::pair<sint32, sint32> sizes[] = {{1, 1}, {1, 5}, {7, 1}, {5, 3}};
  struct Mode {
    const char* name;
    bool source, blend;
    uint8 sourceAlpha;  // of every source pixel
    float32 scale;
    bool tile;
  };
  const Mode modes[] = {
      {"fill", false, false, 0, 1, false},          {"blend fill", false, true, 0, 1, false},
      {"copy", true, false, 255, 1, false},         {"blend, opaque source", true, true, 255, 1, false},
      {"blend, clear source", true, true, 0, 1, false}, {"scaled by 3", true, false, 255, 3, false},
      {"scaled by 1/3", true, true, 255, 1.0f / 3, false}, {"tiled", true, true, 0, 1, true},
  };
  for (sint32 code : codes)
    for (auto [w, h] : sizes)
      for (const Mode& m : modes)
        for (uint8 alpha : {uint8(0), uint8(255)}) {
          // Eight bytes of padding are a multiple of 1, 2 and 4, so rows stay aligned at each
          // pixel size. A 7 x 1 target of 2-byte pixels has a pitch of 22; the buffer holds 66
          // bytes and the pixels occupy bytes 22 to 35.
          const sint32 bpp = sint32(cJQPixelFormat::GetBitsPerPixel(code) / 8), pitch = w * bpp + 8;  // padding, rows kept aligned to their pixels
          std::vector<uint8> memory(size_t(pitch * (h + 2)), 0xA5);
          cJQRefPtr<cIJQSurfaceBacking> backing;
          cIJQUnknown* object = JQNewBackedDrawSurface();
          ASSERT_TRUE(object->QueryInterface(kIIDJQSurfaceBacking, backing.AsOutVoid()));
          // The surface starts one row into the buffer, which leaves a guard row above it and
          // another below. Writes before the first row or after the last then show up as changed
          // 0xA5 bytes.
          ASSERT_EQ(backing->AttachPixels(memory.data() + pitch, pitch, w, h, code, nullptr), uint32(bpp));
          cIJQDrawSurface* target = backing->GetSurface();
          for (sint32 y = 0; y < h; ++y)
            for (sint32 x = 0; x < w; ++x) target->SetPixel(x, y, uint32(0x5A3C1E0F + 0x1234567 * (x + 3 * y)));
          const std::vector<uint8> before = memory;
          auto src = MakeSurface(3, 2, kPixelFormatA8R8G8B8);
          for (sint32 y = 0; y < 2; ++y)
            for (sint32 x = 0; x < 3; ++x)
              src->SetPixel(x, y, (uint32(m.sourceAlpha) << 24) + 0x00C08040u + uint32(x * 5 + y * 9));
          // The same drawing as a plain fill or copy, for alpha 255.
          std::vector<uint8> copied;
          // Pass 0 draws with blending off and its result is kept; pass 1 uses the mode's own
          // setting and is compared with it. Modes without blending draw the same thing twice and
          // are checked for padding only.
          for (int pass = 0; pass < 2; ++pass) {
            // Assigning a vector of equal size refills the storage the surface points into.
            // Swapping or moving a vector in here would leave the surface on the wrong memory.
            memory = before;
            Engine e;
            ASSERT_TRUE(e->SetTarget(target));
            const uint32 colour = (uint32(alpha) << 24) + 0x00336699u;
            e->SetColors(0, 1, &colour);
            e->SetBlendMode(pass == 0 ? 0 : (m.blend ? 1 : 0));
            if (m.source) {
              ASSERT_TRUE(e->SetSource(src.get(), -1, 0, m.scale, m.scale, nullptr));
            }
            if (m.tile) e->SetTileRect({0, 0, 3, 2});
            std::vector<cJQSpan> spans;
            // Four rows and nine pixels too many: more than the padding holds at any pixel size,
            // so an unclipped span would run through it into the next row.
            for (sint32 y = 0; y < h + 4; ++y) spans.push_back(cJQSpan::Make(uint32(y), 0, uint32(w + 9)));
            e->DrawSpans(spans.data(), sint32(spans.size()));
            const std::string what = std::string(m.name) + ", code " + std::to_string(code) + ", " +
                                     std::to_string(w) + "x" + std::to_string(h) + ", alpha " + std::to_string(alpha);
            for (sint32 row = 0; row < h + 2; ++row)
              for (sint32 b = 0; b < pitch; ++b) {
                // Rows are counted from the guard row, so the surface's own rows are 1 to h. The
                // message prints row - 1 to give the surface's numbering, with -1 for the guard
                // row above.
                const bool pixel = row >= 1 && row <= h && b < w * bpp;
                if (!pixel) {
                  ASSERT_EQ(memory[size_t(row * pitch + b)], 0xA5) << what << ": row " << row - 1 << " byte " << b;
                }
              }
            if (pass == 0) {
              copied = memory;
              continue;
            }
            if (!m.blend || code == kPixelFormatA8) continue;
            // The constant alpha of a blend: 0 leaves the target as it was
            // (a blended fill still makes it opaque, so only its copy case is
            // checked), 255 draws what the copy of an opaque source draws.
            if (m.source && alpha == 0) {
              EXPECT_EQ(memory, before) << what;
            } else if (alpha == 255 && (!m.source || m.sourceAlpha == 255)) {
              EXPECT_EQ(memory, copied) << what;
            }
          }
        }
}

// A surface made with a depth its format does not have (a 24-bit surface of
// code 8, a 16-bit one of code 9) has rows narrower than the span blitters'
// pixels: the engine neither draws into one nor reads from one.
TEST(BlitEngine, SurfacesOfAnotherDepthAreNeitherDrawnNorRead) {
  struct Depth {
    sint32 code;
    uint32 bits;
  };
  // Rows can be too wide as well as too narrow: code 5 is a 16-bit format, made 32 bits deep here.
  // A mismatch either way must be refused.
  for (Depth odd : {Depth{8, 24}, Depth{9, 16}, Depth{5, 32}, Depth{7, 8}}) {
    auto bad = d2test::NewSurface();
    ASSERT_TRUE(bad->Create(5, 3, odd.code, odd.bits));
    // The pattern covers the full pitch of all three rows, so the comparison below also catches
    // writes into row padding.
    std::vector<uint8> before(size_t(bad->GetPitch()) * 3, 0x5A);
    std::memcpy(bad->GetBits(), before.data(), before.size());
    const uint32 white = 0xFFFFFFFF;
    {
      Engine e;
      EXPECT_FALSE(e->SetTarget(bad.get())) << odd.code << " at " << odd.bits << " bits";
      e->SetColors(0, 1, &white);
      Draw(e, 0, 0, 5, 1);
    }
    EXPECT_EQ(std::memcmp(bad->GetBits(), before.data(), before.size()), 0) << odd.code << " at " << odd.bits << " bits";
    EXPECT_FALSE(bad->IsLocked());
    // As a source: the target keeps its pixels.
    auto target = MakeSurface(5, 3, kPixelFormatA8R8G8B8);
    target->Fill(0xFF112233, nullptr);
    Engine e;
    ASSERT_TRUE(e->SetTarget(target.get()));
    // Unlike SetTarget, SetSource accepts such a surface. The refusal shows only when drawing,
    // where the spans must leave the target alone and not turn into a fill.
    ASSERT_TRUE(e->SetSource(bad.get(), 0, 0, 1, 1, nullptr));
    Draw(e, 0, 0, 5, 3);
    for (sint32 y = 0; y < 3; ++y)
      for (sint32 x = 0; x < 5; ++x)
        ASSERT_EQ(target->GetPixel(x, y), 0xFF112233u) << odd.code << " at " << odd.bits << " bits, " << x << "," << y;
    // The engine is still alive with this source set, so a read lock must not outlast the
    // DrawSpans call.
    EXPECT_FALSE(bad->IsLocked());
  }
}

}  // namespace

// Seeded random scenes: every target format, every source format, every
// operation and sampling, with origins off every edge, spans past the target
// and inverted or empty spans; each pixel against the span model.
TEST(BlitEngine, RandomSpansMatchTheModelOnEveryFormat) {
  // The fixed seed repeats the same scenes, so a failing round can be run again. Adding or
  // removing a draw from rng changes the scenes that follow.
  std::mt19937 rng(0x5BA);
  const sint32 codes[] = {2, 4, 5, 6, 7, 8, 9};
  const auto kindOf = [](sint32 code) {
    switch (code) {
      case 7: return 0;
      case 6: return 1;
      case 4: return 2;
      case 5: return 3;
      case 9: return 4;
      case 8: return 5;
      default: return 6;
    }
  };
  int drawn = 0;
  for (int round = 0; round < 3000; ++round) {
    // Now and then the target is its own source (a scroll), read as it was
    // before the call.
    const bool same = rng() % 4 == 0;
    const sint32 tcode = codes[rng() % 7], scode = same ? tcode : codes[rng() % 7];
    const sint32 tw = 1 + sint32(rng() % 19), th = 1 + sint32(rng() % 9);
    const sint32 sw = same ? tw : 1 + sint32(rng() % 7), sh = same ? th : 1 + sint32(rng() % 6);
    auto target = MakeSurface(tw, th, tcode);
    auto src = same ? target : MakeSurface(sw, sh, scode);
    for (sint32 y = 0; y < th; ++y)
      for (sint32 x = 0; x < tw; ++x) target->SetPixel(x, y, rng());
    if (!same)
      for (sint32 y = 0; y < sh; ++y)
        for (sint32 x = 0; x < sw; ++x) src->SetPixel(x, y, rng());
    const bool keyed = scode != 2 && rng() % 3 == 0;
    // The key is taken from one of the source's pixels, so that it can match, and its top byte is
    // scrambled. Which bits count is left to KeyMask in the comparison below.
    if (keyed) src->SetColorKeyPixel(src->GetPixel(sint32(rng() % uint32(sw)), sint32(rng() % uint32(sh))) ^ (rng() & 0xFF000000u));
    const bool textured = rng() % 6 != 0;
    const bool blend = rng() % 2, modulate = rng() % 2, premul = rng() % 2;
    const uint32 colour = rng();
    const int sampling = textured ? int(rng() % 3) : -1;  // 0 direct, 1 scaled, 2 tiled
    // The origin runs from -sw - 2 to tw + 1, so the source can miss the target on either side.
    // With tw = 4 and sw = 3 that is -5 to 5. The added half exercises rounding to even.
    const float32 ox = float32(sint32(rng() % uint32(tw + sw + 4)) - sw - 2) + (rng() % 2 ? 0.5f : 0.0f);
    const float32 oy = float32(sint32(rng() % uint32(th + sh + 4)) - sh - 2) + (rng() % 2 ? 0.25f : 0.0f);
    const float32 scales[] = {0.5f, 0.75f, 1.0f, 1.5f, 2.0f, 3.0f, 0.3f};
    const float32 scx = sampling == 1 ? scales[rng() % 7] : 1.0f, scy = sampling == 1 ? scales[rng() % 7] : 1.0f;
    const cJQDrawRect tile{sint32(rng() % 8) - 2, sint32(rng() % 7) - 2, sint32(rng() % 10), sint32(rng() % 9)};

    if (!textured && blend) continue;  // the untextured blends have their own tests
    std::vector<cJQSpan> spans;
    const sint32 n = sint32(rng() % 12);
    for (sint32 i = 0; i < n; ++i) {
      // Mostly rows of the target, now and then one below it, a span at the
      // end of the coordinate range, an inverted or an empty one.
      const uint32 y = rng() % uint32(th + 1), x0 = rng() % 9 == 0 ? 65530 + rng() % 6 : rng() % uint32(tw + 1);
      // Subtracting from x0 = 0 wraps around to a huge end value. This is still an inverted span,
      // because its length is taken as a signed difference. The other branch stops at 65535 so the
      // column never spills into the row bits.
      const uint32 x1 = rng() % 9 == 0 ? x0 - rng() % 3 : std::min<uint32>(65535, x0 + rng() % uint32(2 * tw + 2));
      spans.push_back({(y << 16) | x0, (y << 16) | x1});
    }
    Engine e;
    ASSERT_TRUE(e->SetTarget(target.get()));
    e->SetColors(0, 1, &colour);
    e->SetBlendMode(blend ? 1 : 0);
    e->SetModulate(modulate ? 1 : 0);
    e->SetPremultipliedAlpha(premul ? 1 : 0);
    if (textured) {
      ASSERT_TRUE(e->SetSource(src.get(), ox, oy, scx, scy, nullptr));
      if (sampling == 2) e->SetTileRect(tile);
    }
    std::vector<uint32> before, expected;
    for (sint32 y = 0; y < th; ++y)
      for (sint32 x = 0; x < tw; ++x) before.push_back(target->GetPixel(x, y));
    expected = before;
    const int kind = kindOf(scode);
    const int op = !blend ? (modulate ? kSpanOpModulate : kSpanOpCopy)
                          : !modulate ? kSpanOpBlend : premul ? kSpanOpModulatePremulBlend : kSpanOpModulateBlend;
    cJQDrawRect tileCut{0, 0, 0, 0};
    const bool tileLive = JQIntersectRect(tile, {0, 0, sw, sh}, &tileCut);
    for (const cJQSpan& s : spans) {
      // The length is the signed difference of the packed ends. Start 0x00020005 and end
      // 0x00020003 give -2, so b lies below a and the loop does nothing.
      const sint64 y = s.start >> 16, a = s.start & 0xFFFF, b = a + sint32(s.end - s.start);
      if (y >= th) continue;
      for (sint64 x = std::max<sint64>(a, 0); x < std::min<sint64>(b, tw); ++x) {
        // The pixel is updated in place, so where spans overlap, a later one blends over the
        // result of the earlier one, in list order.
        uint32& d = expected[size_t(y * tw + x)];
        if (!textured) {
          // Without a source the modulate and premultiplied flags play no part: the colour is
          // simply converted to the target's format.
          d = target->ColorToPixelA(uint8(colour >> 16), uint8(colour >> 8), uint8(colour), uint8(colour >> 24));
          continue;
        }
        sint64 sx, sy;
        if (sampling == 0) {
          sx = x - sint64(std::nearbyint(ox));
          sy = y - sint64(std::nearbyint(oy));
          if (sx < 0 || sy < 0 || sx >= sw || sy >= sh) continue;
        } else if (sampling == 1 && !(scx == 1.0f && scy == 1.0f)) {
          // Step and origin are taken from the engine, so this checks sampling and clipping, not
          // how scales become steps. SetSourceScalesAndRefusals covers that.
          const sint64 u = x * e->GetDu() + (e->GetDu() >> 1) - e->GetOriginX();
          const sint64 v = y * e->GetDv() + (e->GetDv() >> 1) - e->GetOriginY();
          if (u < 0 || v < 0 || (u >> 16) >= sw || (v >> 16) >= sh) continue;
          sx = u >> 16, sy = v >> 16;
        } else if (sampling == 1) {
          sx = x - sint64(std::nearbyint(ox));
          sy = y - sint64(std::nearbyint(oy));
          if (sx < 0 || sy < 0 || sx >= sw || sy >= sh) continue;
        } else {
          if (!tileLive) continue;
          const sint64 w = tileCut.right - tileCut.left, h = tileCut.bottom - tileCut.top;
          sx = tileCut.left + ((x - sint64(std::nearbyint(ox))) % w + w) % w;
          sy = tileCut.top + ((y - sint64(std::nearbyint(oy))) % h + h) % h;
        }
        // When the surface is drawn onto itself, source pixels come from the snapshot. Reading
        // expected instead would pick up pixels that earlier spans had already changed.
        const uint32 raw = same ? before[size_t(sy * tw + sx)] : src->GetPixel(sint32(sx), sint32(sy));
        uint32 key = 0;
        if (keyed && src->GetColorKeyPixel(&key) && ((raw ^ key) & spanmodel::KeyMask(kind)) == 0) continue;
        switch (tcode) {
          case 2: d = spanmodel::Op8(op, d, kind, raw, colour); break;
          case 4:
          case 6: d = spanmodel::Op16(spanmodel::k1555, op, d, kind, raw, colour); break;
          case 5: d = spanmodel::Op16(spanmodel::k565, op, d, kind, raw, colour); break;
          case 7: d = spanmodel::Op16(spanmodel::k4444, op, d, kind, raw, colour); break;
          default: d = spanmodel::Op8888(op, d, spanmodel::Expand(kind, raw), colour); break;
        }
      }
    }
    e->DrawSpans(spans.data(), sint32(spans.size()));
    {
      std::vector<uint32> got;
      for (sint32 y = 0; y < th; ++y)
        for (sint32 x = 0; x < tw; ++x) got.push_back(target->GetPixel(x, y));
      ASSERT_EQ(got, expected) << "round " << round << (same ? " onto itself" : "") << ": target " << tcode << " " << tw << "x" << th << ", source "
                               << scode << " " << sw << "x" << sh << (keyed ? " keyed" : "") << ", op " << op
                               << ", sampling " << sampling << " at " << ox << "," << oy << " scale " << scx << ","
                               << scy << ", tile " << tile.left << "," << tile.top << "," << tile.right << ","
                               << tile.bottom;
      drawn += got != before;
    }
  }
  // Guards against a run that passes because its scenes miss the target: more than 500 rounds must
  // have changed at least one pixel.
  EXPECT_GT(drawn, 500);
}
