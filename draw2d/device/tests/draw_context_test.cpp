// The device draw-context base through a fake device that records its hook
// calls, vertices, texture coordinates, viewports and projections.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>

#include "draw2d/device/JQDrawContext.h"
#include "draw2d/device/tests/draw_context_test_support.h"

namespace {

using FakeSurface = draw_context_test::SizedSurface;

// The device: one texture per source holding it whole (tile rectangles at 0).
class FakeDevice final : public cJQDrawContext {
 public:
  bool DeviceAttachTarget() override {
    log += "attach ";
    return acceptTarget;
  }
  void DeviceReleaseTarget() override { log += "release "; }
  void DeviceApplyStates() override { log += "states "; }
  void DeviceSetViewport(const cJQDrawRect& r) override {
    log += "viewport ";
    viewport = r;
  }
  void DeviceSetProjection(const float32 m[16]) override {
    log += "projection ";
    std::copy(m, m + 16, projection);
  }
  bool DeviceSetTexture(cIJQDrawSurface* s) override {
    log += s ? "texture " : "notexture ";
    return acceptTexture;
  }
  // Appends one tile and one rectangle pair, with source and texture rectangles equal, so texture
  // coordinates follow straight from source coordinates divided by the 16 x 16 texture size.
  void DeviceGetTextureTiles(std::vector<cJQTextureTile>& tiles, std::vector<cJQTextureTileRect>& rects) override {
    log += "tiles ";
    cJQDrawRect r;
    mpSource->GetRect(&r);
    // The 7 is the texture number that comes back in DeviceSelectTileTexture, where it is logged
    // as "select7 ".
    tiles.push_back({7, 1, 16, 16});
    rects.push_back({r, r});
  }
  void DeviceSelectTileTexture(sint32 texture, bool, sint32) override { log += "select" + std::to_string(texture) + " "; }
  void DeviceDrawTriangles(const cJQDrawVertex* v, sint32 n) override {
    log += "triangles" + std::to_string(n) + " ";
    // Replaces the vertices of the previous call, so after several draws `drawn` holds the last
    // one alone.
    drawn.assign(v, v + n);
    // Where this draw can show: the viewport, or nothing under the empty
    // projection.
    triangleViews.push_back(projection[0] != 0.0f ? viewport : cJQDrawRect{0, 0, 0, 0});
    views.push_back(triangleViews.back());
  }
  void DeviceDrawQuads(const cJQDrawVertex* v, sint32 n) override {
    log += "quads" + std::to_string(n) + " ";
    drawn.assign(v, v + n);
    views.push_back(projection[0] != 0.0f ? viewport : cJQDrawRect{0, 0, 0, 0});
  }
  // Hook names in call order, each followed by a space. Tests clear it just before the step they
  // look at, then search it or compare it whole.
  std::string log;
  bool acceptTarget = true, acceptTexture = true;
  cJQDrawRect viewport{};
  float32 projection[16] = {};
  std::vector<cJQDrawVertex> drawn;
  std::vector<cJQDrawRect> triangleViews;
  std::vector<cJQDrawRect> views;  // of every draw, triangles and quads
};

// Holds one reference for the length of a test. A reference gained through QueryInterface is
// separate and has to be given back by the test itself.
struct Context {
  Context() : c(new FakeDevice()) { c->AddRef(); }
  ~Context() { c->Release(); }
  FakeDevice* operator->() { return c; }
  FakeDevice* c;
};

TEST(DrawContext, TargetAndPixels) {
  Context c;
  FakeSurface target(200, 100);
  c->acceptTarget = false;
  EXPECT_FALSE(c->SetTarget(&target));
  EXPECT_EQ(target.refs, 1u) << "a refused target is dropped";
  c->acceptTarget = true;
  ASSERT_TRUE(c->SetTarget(&target));
  // SizedSurface starts with a count of one, so two means the context took a reference of its own,
  // and one after the refusal means none was left behind.
  EXPECT_EQ(target.refs, 2u);
  cJQPixelBuffer buffer;
  EXPECT_FALSE(c->LockPixels(&buffer, 1));
  void* out = nullptr;
  ASSERT_TRUE(c->QueryInterface(kIIDJQDrawContext, &out));
  // Gives back the reference that the successful query took; the refused query below hands out
  // nothing to release.
  c->Release();
  EXPECT_FALSE(c->QueryInterface(kIIDJQDrawSurface, &out));
  const float32 p[] = {0, 0, 1, 1};
  // The last argument counts points, not floats: four floats are two points.
  EXPECT_EQ(c->DrawPrimitives(kPrimitiveLines, p, 2), kPrimitiveNotHandled);
  c->ReleaseTarget();
  EXPECT_NE(c->log.find("release"), std::string::npos);
}

TEST(DrawContext, ViewportProjection) {
  Context c;
  FakeSurface target(200, 100);
  ASSERT_TRUE(c->SetTarget(&target));
  // The clip lies wholly inside the 200 x 100 target, so the viewport expected below is the clip
  // itself, 100 wide and 50 high.
  EXPECT_TRUE(c->SetClipRect({10, 20, 110, 70}));
  const float32 tri[] = {0, 0, 0, 10, 10, 10};
  // Until a source is cleared the viewport is cut to the (empty) source
  // destination: nothing is visible.
  c->DrawPrimitives(kPrimitiveTriangles, tri, 3);
  // A zero x scale marks the empty projection. FakeDevice tests the same element to decide whether
  // a draw can show.
  EXPECT_EQ(c->projection[0], 0.0f);
  c->SetSource(nullptr, 0, 0, 1, 1, nullptr);
  c->DrawPrimitives(kPrimitiveTriangles, tri, 3);
  EXPECT_EQ(c->viewport.left, 10);
  EXPECT_EQ(c->viewport.bottom, 70);
  // For the clip 10..110 by 20..70 the scales are 2 / 100 = 0.02 and -2 / 50 = -0.04, and the
  // offsets are -(10 + 110) / 100 = -1.2 and (20 + 70) / 50 = 1.8.
  const float32* m = c->projection;
  EXPECT_FLOAT_EQ(m[0], 0.02f);
  EXPECT_FLOAT_EQ(m[5], -0.04f);
  EXPECT_FLOAT_EQ(m[12], -1.2f);
  EXPECT_FLOAT_EQ(m[13], 1.8f);
  EXPECT_FLOAT_EQ(m[14], 0.5f);
  EXPECT_FLOAT_EQ(m[15], 1.0f);
  // x from left to right maps to -1..1, y from top to bottom to 1..-1.
  EXPECT_FLOAT_EQ(110 * m[0] + m[12], 1.0f);
  EXPECT_FLOAT_EQ(70 * m[5] + m[13], -1.0f);

  // A clip outside the target: nothing visible.
  EXPECT_FALSE(c->SetClipRect({300, 0, 400, 50}));
  c->log.clear();
  c->DrawPrimitives(kPrimitiveTriangles, tri, 3);
  // With nothing visible the device gets no new viewport and keeps the previous one, so its
  // viewport alone does not tell whether a draw shows; the projection has to be looked at too.
  EXPECT_EQ(c->log.find("viewport"), std::string::npos);
  // With the scales and offsets at zero, every vertex lands on the same x and y, so no triangle
  // has an area to fill.
  for (int i = 0; i < 14; ++i) EXPECT_EQ(c->projection[i], 0.0f) << i;
  EXPECT_FLOAT_EQ(c->projection[14], 0.5f);
}

TEST(DrawContext, SourceRectanglesAndScale) {
  Context c;
  FakeSurface target(200, 100), source(5, 5);
  ASSERT_TRUE(c->SetTarget(&target));
  struct Case {
    float32 ox, oy, sx, sy;
    cJQDrawRect want;
  };
  // Origin and scaled size are cut to whole pixels separately, towards zero. In the last case x
  // gives -2 and 5 x 1.5 = 7.5 gives 7, so right is 5; y gives 1 and 2.5 gives 2, so bottom is 3,
  // where cutting the sum 1.5 + 2.5 would give 4.
  const Case cases[] = {
      {10.7f, 3.2f, 1, 1, {10, 3, 15, 8}},
      {0, 0, 2, 2, {0, 0, 10, 10}},
      {0, 0, 1.000004f, 1.000004f, {0, 0, 5, 5}},  // deviations sum below 0.00001: unscaled
      {-2.5f, 1.5f, 1.5f, 0.5f, {-2, 1, 5, 3}},
  };
  for (const Case& k : cases) {
    cJQDrawRect out{};
    EXPECT_FALSE(c->SetSource(&source, k.ox, k.oy, k.sx, k.sy, &out)) << "always false";
    EXPECT_EQ(out.left, k.want.left);
    EXPECT_EQ(out.top, k.want.top);
    EXPECT_EQ(out.right, k.want.right);
    EXPECT_EQ(out.bottom, k.want.bottom);
  }
  // Four calls with the same source leave one reference held by the context, not four.
  EXPECT_EQ(source.refs, 2u);
  EXPECT_EQ(c->log.find("tiles"), c->log.rfind("tiles")) << "the same source again asks for no new tiles";
  // A scale that is not a finite number above 0 drops the source.
  const float32 nan = std::numeric_limits<float32>::quiet_NaN();
  for (float32 bad : {0.0f, -2.0f, nan, std::numeric_limits<float32>::infinity()}) {
    // Sets a good source again for each bad value, so that there is a reference and a texture to
    // drop.
    ASSERT_TRUE(!c->SetSource(&source, 0, 0, 1, 1, nullptr));
    c->log.clear();
    EXPECT_FALSE(c->SetSource(&source, 0, 0, bad, 1, nullptr));
    EXPECT_NE(c->log.find("notexture"), std::string::npos);
    EXPECT_EQ(source.refs, 1u);
  }
}

TEST(DrawContext, TexturedTrianglesDrawAtOnceWithBias) {
  Context c;
  FakeSurface target(200, 100), source(16, 16);
  ASSERT_TRUE(c->SetTarget(&target));
  // The image lands on {10, 3, 26, 19}, which holds the whole triangle used below, so no part of
  // it is cut away.
  c->SetSource(&source, 10.7f, 3.2f, 1, 1, nullptr);
  c->log.clear();
  const float32 tri[] = {12, 4, 12, 12, 20, 12};
  EXPECT_EQ(c->DrawPrimitives(kPrimitiveTriangles, tri, 3), kPrimitiveDrawn);
  EXPECT_NE(c->log.find("select7 "), std::string::npos);
  EXPECT_NE(c->log.find("triangles3 "), std::string::npos) << c->log;
  ASSERT_EQ(c->drawn.size(), 3u);
  // The unrounded origin counts here, although the destination rectangle is cut to whole pixels:
  // 12 - 10.7 + 0.03125 = 1.33125 texels, divided by the texture width of 16.
  EXPECT_FLOAT_EQ(c->drawn[0].u, (12 - 10.7f + 0.03125f) / 16);
  EXPECT_FLOAT_EQ(c->drawn[0].v, (4 - 3.2f + 0.03125f) / 16);
  EXPECT_EQ(c->drawn[0].colour, 0xFFFFFFFFu);
  EXPECT_FLOAT_EQ(c->drawn[0].z, 0.5f);
  c->log.clear();
  // Textured triangles have already reached the device inside DrawPrimitives, unlike rectangles,
  // which wait in a batch for Flush.
  c->Flush();
  EXPECT_EQ(c->log, "") << "nothing stays batched";

  // Scaled: no bias.
  c->SetSource(&source, 0, 0, 2, 2, nullptr);
  c->DrawPrimitives(kPrimitiveTriangles, tri, 3);
  ASSERT_EQ(c->drawn.size(), 3u);
  // At scale 2, x = 12 is texel 6, and 6 / 16 equals 12 / 32.
  EXPECT_FLOAT_EQ(c->drawn[0].u, 12.0f / 32);

  // An empty tile draws nothing; a tile repeats over the destination.
  c->SetSource(&source, 0, 0, 1, 1, nullptr);
  c->SetTileRect({4, 4, 4, 8});
  c->log.clear();
  c->DrawPrimitives(kPrimitiveTriangles, tri, 3);
  EXPECT_EQ(c->log.find("triangles"), std::string::npos) << c->log;
  c->SetTileRect({0, 0, 4, 4});
  c->log.clear();
  c->DrawPrimitives(kPrimitiveTriangles, tri, 3);
  size_t draws = 0;
  // Each repetition draws the triangle again with its three vertices. Repetitions are counted over
  // the bounding box: the one at 16..20 by 4..8 meets the triangle only at the corner (16, 8) and
  // still counts.
  for (size_t at = c->log.find("triangles3"); at != std::string::npos; at = c->log.find("triangles3", at + 1)) ++draws;
  EXPECT_EQ(draws, 2u * 2u) << "columns 12..20 and rows 4..12 over 4-pixel tiles";
}

TEST(DrawContext, RectanglesAndGradient) {
  Context c;
  FakeSurface target(200, 100), source(16, 16);
  ASSERT_TRUE(c->SetTarget(&target));
  const uint32 colour = 0xFF102030;
  c->SetColors(0, 1, &colour);
  const float32 five[] = {0, 0, 10, 10, 20, 20, 30, 30, 99, 99};
  c->DrawPrimitives(kPrimitiveRects, five, 5);
  // Cleared between drawing and flushing, so that the log holds just what the flush itself sends.
  c->log.clear();
  c->Flush();
  EXPECT_EQ(c->log, "quads8 ") << "five points are two rectangles";
  // Corners run top left, bottom left, bottom right, top right. A device that splits a quad into
  // vertices 0, 1, 2 and 0, 2, 3 depends on this order round the edge.
  EXPECT_FLOAT_EQ(c->drawn[1].x, 0);
  EXPECT_FLOAT_EQ(c->drawn[1].y, 10);
  EXPECT_FLOAT_EQ(c->drawn[3].x, 10);
  EXPECT_FLOAT_EQ(c->drawn[3].y, 0);
  EXPECT_EQ(c->drawn[2].colour, colour);

  // Blue rises along x, red along y: four different corner colours.
  const float32 g[12] = {0, 0, 0, 1, 0.01f, 0, 0, 0, 0, 0, 0.02f, 0};
  // The first four numbers are the colour at the start in the order blue, green, red, alpha; the
  // next four are the change per pixel in x, and the last four the change in y.
  c->SetGradient(g, 0, 0);
  EXPECT_EQ(c->EvalGradient(0, 0), 0xFF000000u);
  EXPECT_EQ(c->EvalGradient(10, 0) & 0xFF, 26u);  // 0.1 x 255 = 25.5, rounded
  c->DrawPrimitives(kPrimitiveRects, five, 2);
  c->Flush();
  ASSERT_EQ(c->drawn.size(), 4u);
  EXPECT_EQ(c->drawn[0].colour, c->EvalGradient(0, 0));
  EXPECT_EQ(c->drawn[2].colour, c->EvalGradient(10, 10));
  // Vertex 1 at (0, 10) has red 0.2 x 255 = 51 and no blue; vertex 3 at (10, 0) has blue 26 and no
  // red.
  EXPECT_NE(c->drawn[1].colour, c->drawn[3].colour);
  EXPECT_NE(c->drawn[0].colour, c->drawn[2].colour);

  // Textured rectangles all get colour 0 and texture coordinates of the
  // source part they cover, cut to the source.
  c->SetSource(&source, 4, 4, 1, 1, nullptr);
  const float32 rect[] = {0, 0, 12, 8};
  // The source covers {4, 4, 20, 20}, so the rectangle is cut to {4, 4, 12, 8}, which starts at
  // texel 0 and ends 8 texels across.
  c->DrawPrimitives(kPrimitiveRects, rect, 2);
  c->Flush();
  ASSERT_EQ(c->drawn.size(), 4u);
  // The gradient set above has not been cleared, yet textured vertices take colour 0.
  for (const cJQDrawVertex& v : c->drawn) EXPECT_EQ(v.colour, colour);
  EXPECT_FLOAT_EQ(c->drawn[0].x, 4);
  EXPECT_FLOAT_EQ(c->drawn[2].x, 12);
  EXPECT_FLOAT_EQ(c->drawn[0].u, 0.03125f / 16);
  EXPECT_FLOAT_EQ(c->drawn[2].u, (8 + 0.03125f) / 16);
  // Tiled rectangles: a 4 x 4 tile over 12 x 8 pixels gives 3 x 2 quads;
  // huge rectangles are cut to the clip first.
  c->SetSource(&source, 0, 0, 1, 1, nullptr);
  c->SetTileRect({0, 0, 4, 4});
  c->DrawPrimitives(kPrimitiveRects, rect, 2);
  c->Flush();
  EXPECT_EQ(c->drawn.size(), 24u);
  const float32 huge[] = {-1e30f, -1e30f, 1e30f, 1e30f};
  // An 8 x 8 clip leaves 2 x 2 tiles, so 16 vertices. Uncut, the corners would not fit integer
  // coordinates and the repetitions would be practically endless.
  c->SetClipRect({0, 0, 8, 8});
  c->DrawPrimitives(kPrimitiveRects, huge, 2);
  c->Flush();
  EXPECT_EQ(c->drawn.size(), 16u);
}

// Textured triangles are cut to where the texture lands and to the clip.
TEST(DrawContext, TexturedTrianglesStayInsideTheClip) {
  struct Case {
    const char* what;
    cJQDrawRect tile;  // empty: not tiled
    cJQDrawRect clip;
    size_t draws;
  };
  // The image starts at (10, 3). In the first case it meets the clip in {10, 3, 14, 8}. In the
  // tiled case the columns 10..14 and 14..18 and the rows 3..7 and 7..11 reach into the clip,
  // which makes four draws.
  const Case cases[] = {
      {"one texture, clip cutting the image", {0, 0, 0, 0}, {0, 0, 14, 8}, 1},
      {"one texture, clip beside the image", {0, 0, 0, 0}, {100, 50, 120, 60}, 0},
      {"tiled, clip inside the first repetitions", {0, 0, 4, 4}, {12, 4, 15, 9}, 4},
  };
  for (const Case& k : cases) {
    Context c;
    FakeSurface target(200, 100), source(16, 16);
    ASSERT_TRUE(c->SetTarget(&target));
    c->SetSource(&source, 10, 3, 1, 1, nullptr);
    // The untiled cases must not set their empty rectangle, because an empty tile draws nothing.
    if (k.tile.right > k.tile.left) c->SetTileRect(k.tile);
    c->SetClipRect(k.clip);
    const float32 tri[] = {12, 4, 12, 12, 20, 12};
    c->DrawPrimitives(kPrimitiveTriangles, tri, 3);
    ASSERT_EQ(c->triangleViews.size(), k.draws) << k.what << ": " << c->log;
    size_t visible = 0;
    for (const cJQDrawRect& v : c->triangleViews) {
      if (v.right <= v.left || v.bottom <= v.top) continue;  // nothing visible
      ++visible;
      EXPECT_GE(v.left, k.clip.left) << k.what;
      EXPECT_GE(v.top, k.clip.top) << k.what;
      EXPECT_LE(v.right, k.clip.right) << k.what;
      EXPECT_LE(v.bottom, k.clip.bottom) << k.what;
    }
    // Keeps the loop above from passing without a check: if every view were empty, no edge would
    // have been compared.
    EXPECT_EQ(visible > 0, k.draws > 0) << k.what << ": the part inside the clip shows";
    // The clip comes back for what follows.
    const float32 rect[] = {0, 0, 30, 30};
    // Drawing the triangles may have narrowed the viewport to a single tile or to the image. An
    // untextured draw afterwards has to get the full clip back.
    c->SetSource(nullptr, 0, 0, 1, 1, nullptr);
    c->DrawPrimitives(kPrimitiveRects, rect, 2);
    c->Flush();
    EXPECT_EQ(c->viewport.left, k.clip.left) << k.what;
    EXPECT_EQ(c->viewport.bottom, k.clip.bottom) << k.what;
  }
}

// Seeded random state and shapes (reversed, empty, huge and non-finite
// corners; sources moved, scaled and tiled; clips off the target, empty and
// reversed): every draw reaches the device with a viewport inside the clip
// and the target, or with nothing visible.
TEST(DrawContext, EveryDrawShowsOnlyInsideTheClip) {
  // A fixed seed gives the same number sequence on each run, so a failing round can be repeated.
  std::mt19937 rng(0xD3C1);
  // Gives lo to lo + n - 1; n must be above 0, as it is the divisor.
  const auto pick = [&](sint32 lo, sint32 n) { return lo + sint32(rng() % uint32(n)); };
  // Three cases in eight lie anywhere in the 32-bit range or within two of its ends, where a sum
  // or difference of edges could wrap; the others lie from -20 to size + 19.
  const auto coord = [&](sint32 size) -> sint32 {
    switch (rng() % 8) {
      case 0: return sint32(rng());
      case 1: return std::numeric_limits<sint32>::max() - pick(0, 3);
      case 2: return std::numeric_limits<sint32>::min() + pick(0, 3);
      default: return pick(-20, size + 40);
    }
  };
  // Adds what integers cannot express: NaN, infinity, values up to 2^37 in size that do not fit 32
  // bits, and quarter-pixel fractions.
  const auto fcoord = [&](sint32 size) -> float32 {
    switch (rng() % 40) {
      case 0: return std::numeric_limits<float32>::quiet_NaN();
      case 1: return std::numeric_limits<float32>::infinity();
      case 2:
      case 3: return float32(sint32(rng())) * 64.0f;
      default: return float32(coord(size)) + float32(pick(0, 4)) * 0.25f;
    }
  };
  // The four edges are drawn independently, so empty and reversed rectangles turn up without a
  // case of their own.
  const auto rect = [&](sint32 w, sint32 h) {
    if (rng() % 4 == 0) return cJQDrawRect{coord(w), coord(h), coord(w), coord(h)};
    return cJQDrawRect{pick(-8, w + 16), pick(-8, h + 16), pick(-8, w + 16), pick(-8, h + 16)};
  };
  FakeSurface source(9, 7);
  size_t visible = 0;
  for (int round = 0; round < 10000; ++round) {
    Context c;
    const sint32 w = pick(1, 64), h = pick(1, 48);
    FakeSurface target(w, h);
    ASSERT_TRUE(c->SetTarget(&target));
    c->SetSource(nullptr, 0, 0, 1, 1, nullptr);
    // Clip, source and tile state carry over from step to step in one context, so a failure
    // message needs the clips and kinds of all steps so far.
    std::string steps;
    for (int step = 0; step < 6; ++step) {
      const cJQDrawRect clip = rect(w, h);
      c->SetClipRect(clip);
      cJQDrawRect allowed;
      JQIntersectRect(clip, {0, 0, w, h}, &allowed);
      if (rng() % 2) {
        // Scales run from 0.25 to 4, so a source is not dropped here for its scale.
        c->SetSource(&source, fcoord(w), fcoord(h), float32(pick(1, 16)) / 4, float32(pick(1, 16)) / 4, nullptr);
        if (rng() % 2) c->SetTileRect(rect(9, 7)); else c->ClearTileRect();
      } else {
        c->SetSource(nullptr, 0, 0, 1, 1, nullptr);
      }
      // Counts run from 0 to 8, which takes in empty calls and points left over after the last
      // whole rectangle or triangle.
      const sint32 kind = rng() % 2 ? kPrimitiveRects : kPrimitiveTriangles, count = pick(0, 9);
      std::vector<float32> p(size_t(2 * count));
      for (sint32 i = 0; i < count; ++i) p[size_t(2 * i)] = fcoord(w), p[size_t(2 * i + 1)] = fcoord(h);
      steps += " clip " + std::to_string(clip.left) + "," + std::to_string(clip.top) + "," +
               std::to_string(clip.right) + "," + std::to_string(clip.bottom) + " kind " + std::to_string(kind);
      c->views.clear();
      c->DrawPrimitives(kind, p.data(), count);
      // Sends batched rectangles to the device while this step's clip is still set, so that their
      // views are compared with the right `allowed`.
      c->Flush();
      for (const cJQDrawRect& v : c->views) {
        if (v.right <= v.left || v.bottom <= v.top) continue;  // nothing visible
        ++visible;
        ASSERT_TRUE(v.left >= allowed.left && v.top >= allowed.top && v.right <= allowed.right &&
                    v.bottom <= allowed.bottom)
            << "round " << round << " target " << w << "x" << h << steps << ": viewport " << v.left << "," << v.top
            << "," << v.right << "," << v.bottom;
      }
    }
  }
  // Skipped empty views would let the test pass with nothing drawn; over 60000 steps, this asks
  // for enough visible draws to give the comparison weight.
  EXPECT_GT(visible, 1000u);
}

}  // namespace
