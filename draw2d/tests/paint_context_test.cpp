// The paint context: state and attribute stacks, deferred state, textures
// and clip narrowing, shapes rasterised into spans on a real blit engine
// (checked pixel by pixel), and the dispatch fallbacks through a fake draw
// context that handles only some kinds.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>

#include "draw2d/JQDraw2DService.h"
#include "draw2d/JQPaintContext.h"
#include "draw2d/blit/JQBlitEngine.h"
#include "draw2d_test_support.h"
#include "paint_service_fixture.h"

namespace {

using d2test::MakeSurface;

// A draw context that handles only the kinds it is told and records what it
// is asked; everything else answers "not handled".
class FakeContext final : public cIJQDrawContext {
 public:
  bool QueryInterface(uint32, void**) override { return false; }
  uint32 AddRef() override { return ++refs; }
  uint32 Release() override {
    const uint32 n = --refs;
    if (n == 0) delete this;
    return n;
  }
  bool SetTarget(cIJQUnknown*) override { return true; }
  void ReleaseTarget() override {}
  bool GetTargetRect(cJQDrawRect* out) override {
    *out = {0, 0, 64, 64};
    return true;
  }
  bool SetClipRect(const cJQDrawRect&) override { return true; }
  void SetColors(uint32, uint32, const uint32*) override {}
  void SetBlendMode(sint32) override {}
  void SetPremultipliedAlpha(uint8) override {}
  void SetModulate(uint8) override {}
  void SetAntialias(uint8) override {}
  void SetLineWidth(float32) override {}
  void SetGradient(const float32*, float32, float32) override {}
  bool SetSource(cIJQDrawSurface*, float32, float32, float32, float32, cJQDrawRect*) override { return false; }
  void ClearTileRect() override {}
  void SetTileRect(const cJQDrawRect&) override {}
  void Flush() override {}
  bool EndDraw() override { return true; }
  bool BeginDraw() override { return true; }
  bool LockPixels(cJQPixelBuffer*, uint8) override { return false; }
  void UnlockPixels() override {}
  sint32 DrawPrimitives(sint32 kind, const float32* p, sint32 count) override {
    log += std::to_string(kind) + ":" + std::to_string(count) + " ";
    if (handled.find(char('0' + kind)) == std::string::npos) return kPrimitiveNotHandled;
    last.assign(p, p + 2 * count);
    return kPrimitiveDrawn;
  }
  void DrawSpans(const cJQSpan*, sint32) override { log += "spans "; }
  uint32 refs = 0;
  std::string handled = "6";
  std::string log;
  std::vector<float32> last;
};

struct FakeFactory : cIJQDrawContextFactory {
  uint32 AddRef() override { return 1; }
  uint32 Release() override { return 1; }
  bool CreateDrawContext(cIJQUnknown*, cIJQDrawContext** out) override {
    if (!next) return false;
    next->AddRef();
    *out = next;
    next = nullptr;
    return true;
  }
  FakeContext* next = nullptr;
};

// A framework with the 2D service started (fake factory first, then the
// software one).
class PaintTest : public d2test::PaintServiceTest<FakeFactory> {
 protected:
  cJQRefPtr<cIJQPaintContext> Painter(cIJQDrawSurface* target) {
    cJQRefPtr<cIJQPaintContext> p;
    cIJQUnknown* o = JQNewPaintContext();
    EXPECT_TRUE(o->QueryInterface(kIIDJQPaintContext, p.AsOutVoid()));
    EXPECT_TRUE(p->SetTarget(target));
    return p;
  }
  // Rows of '#' (colour) and '.' (anything else) of the surface.
  static std::string Picture(cIJQDrawSurface* s, sint32 w, sint32 h, uint32 colour) {
    std::string out;
    for (sint32 y = 0; y < h; ++y) {
      for (sint32 x = 0; x < w; ++x) out += s->GetPixel(x, y) == colour ? '#' : '.';
      out += '\n';
    }
    return out;
  }
};

constexpr uint32 kWhite = 0xFFFFFFFF;

TEST_F(PaintTest, StateStackAndAttributes) {
  auto s = MakeSurface(64, 64, kPixelFormatA8R8G8B8);
  auto p = Painter(s.get());
  cJQDrawRect r;
  EXPECT_EQ(p->GetClip(&r)->right, 64);
  p->IntersectClipUntranslated({5, 5, 100, 100});
  p->PushState();
  p->Translate({10, 20});
  p->IntersectClip({0, 0, 5, 5});
  p->GetClip(&r);
  EXPECT_EQ(r.left, 10);
  EXPECT_EQ(r.top, 20);
  EXPECT_EQ(r.right, 15);
  EXPECT_EQ(r.bottom, 25);
  EXPECT_EQ(p->GetStateDepth(), 1);
  p->PopState();
  p->GetClip(&r);
  EXPECT_EQ(r.left, 5);
  EXPECT_EQ(r.right, 64);
  cJQDrawPoint t;
  EXPECT_EQ(p->GetTranslation(&t)->x, 0);
  p->PopState();  // empty: nothing
  EXPECT_EQ(p->GetStateDepth(), 0);

  auto* pc = static_cast<cJQPaintContext*>(p.get());
  p->SetLineWidth(-3);
  EXPECT_EQ(pc->GetLineWidth(), 0.0f);
  p->PushAttributes();
  p->SetLineWidth(0.4f);
  p->SetColor(kWhite);
  p->FillRect({0, 0, 1, 1});
  EXPECT_EQ(pc->GetAppliedLineWidth(), 1);
  p->PopAttributes();
  EXPECT_EQ(pc->GetLineWidth(), 0.0f);
  p->Resume();  // not suspended: nothing
  EXPECT_FALSE(p->IsSuspended());
}

TEST_F(PaintTest, AliasedShapesAsPixels) {
  auto s = MakeSurface(8, 4, kPixelFormatA8R8G8B8);
  auto p = Painter(s.get());
  p->SetColor(kWhite);
  struct Case {
    const char* name;
    sint32 kind;
    std::vector<float32> points;
    const char* picture;
  };
  const Case cases[] = {
      {"line centre to centre", 1, {0.5f, 0.5f, 4.5f, 0.5f}, "####....\n........\n........\n........\n"},
      {"the same line backwards", 1, {4.5f, 0.5f, 0.5f, 0.5f}, ".####...\n........\n........\n........\n"},
      {"lines sharing an end draw it once", 1, {0.5f, 1.5f, 2.5f, 1.5f, 2.5f, 1.5f, 4.5f, 1.5f},
       "........\n####....\n........\n........\n"},
      {"steep line", 1, {1.5f, 0.5f, 2.5f, 3.5f}, ".#......\n.#......\n..#.....\n........\n"},
      {"reversed rectangle", 3, {4, 3, 1, 1}, "........\n........\n........\n........\n"},
      {"rectangle", 3, {1, 1, 4, 3}, "........\n.###....\n.###....\n........\n"},
      {"points", 0, {0.5f, 0.5f, 7.5f, 3.5f}, "#.......\n........\n........\n.......#\n"},
      {"zero-height ellipse", 5, {0, 2, 8, 2}, "........\n........\n........\n........\n"},
      {"ellipse", 5, {0, 0, 8, 4}, ".######.\n########\n########\n.######.\n"},
      {"clockwise triangle", 6, {0, 0, 8, 0, 0, 4}, "........\n........\n........\n........\n"},
      {"counter-clockwise triangle", 6, {0, 0, 0, 4, 8, 0}, "#######.\n#####...\n###.....\n#.......\n"},
      {"seven points as quads", 7, {0, 0, 0, 2, 2, 2, 2, 0, 6, 0, 6, 4, 8, 4}, "##......\n##......\n........\n........\n"},
      {"four-point polygon", 8, {4, 0, 0, 2, 4, 4, 8, 2}, "...##...\n.######.\n.######.\n...##...\n"},
  };
  for (const Case& c : cases) {
    s->Fill(0, nullptr);
    p->DrawPrimitivesUntranslated(c.kind, c.points.data(), sint32(c.points.size() / 2));
    EXPECT_EQ(Picture(s.get(), 8, 4, kWhite), c.picture) << c.name;
  }
  // FillRect takes corners as they are; DrawPoint and DrawLine add half a pixel.
  s->Fill(0, nullptr);
  p->FillRect({2, 1, 3, 2});
  p->DrawPoint(5, 2);
  p->DrawLine(0, 3, 3, 3);
  EXPECT_EQ(Picture(s.get(), 8, 4, kWhite), "........\n..#.....\n.....#..\n###.....\n");
  // A clipped line gives exactly its inside pixels; a line outside none.
  s->Fill(0, nullptr);
  p->IntersectClipUntranslated({2, 0, 4, 4});
  const float32 line[] = {0.5f, 0.5f, 7.5f, 0.5f, -9.5f, 2.5f, -1.5f, 2.5f};
  p->DrawPrimitivesUntranslated(kPrimitiveLines, line, 4);
  EXPECT_EQ(Picture(s.get(), 8, 4, kWhite), "..##....\n........\n........\n........\n");
}

// Clipping never changes what a shape draws inside the clip: every kind,
// aliased and anti-aliased, with corners near the surface and far out (up to
// millions of pixels away), drawn once unclipped and once under clips at and
// past the edges, empty and inverted.
TEST_F(PaintTest, ClippedShapesAreTheUnclippedOnesCut) {
  const sint32 w = 23, h = 17;
  auto full = MakeSurface(w, h, kPixelFormatA8R8G8B8);
  auto cut = MakeSurface(w, h, kPixelFormatA8R8G8B8);
  auto pf = Painter(full.get());
  auto pc = Painter(cut.get());
  std::mt19937 rng(7);
  const cJQDrawRect clips[] = {{0, 0, w, h},   {-9, -9, w + 9, h + 9}, {w - 1, 0, w + 5, h}, {0, h - 1, w, h + 5},
                               {5, 3, 12, 9},  {7, 2, 7, 9},           {12, 9, 5, 3},         {w, 0, w + 9, h},
                               {-9, -9, 0, h}};
  int drewInside = 0;  // rounds that left pixels in the clip: the comparison has something to compare
  for (int round = 0; round < 400; ++round) {
    const sint32 kind = sint32(rng() % 9);
    const bool antialias = rng() % 2 != 0;
    const float32 reach = round % 3 == 0 ? 4e6f : round % 3 == 1 ? 200.0f : 30.0f;
    std::uniform_real_distribution<float32> coord(-reach, reach);
    const sint32 count = kind == 8 ? 3 + sint32(rng() % 4) : 4;
    std::vector<float32> pts;
    // The first corner near the surface, so that most shapes cross it.
    std::uniform_real_distribution<float32> near(-8.0f, 8.0f);
    for (sint32 i = 0; i < 2 * count; ++i) pts.push_back((i < 2 ? near(rng) : coord(rng)) + (i % 2 ? h / 2.0f : w / 2.0f));
    // A convex polygon: points on an ellipse, in order.
    if (kind == 8) {
      const float32 cx = pts[0], cy = pts[1], rx = std::fabs(pts[2] - cx) + 1, ry = std::fabs(pts[3] - cy) + 1;
      for (sint32 i = 0; i < count; ++i) {
        pts[size_t(2 * i)] = cx + rx * std::cos(6.2831853f * float32(i) / float32(count));
        pts[size_t(2 * i + 1)] = cy - ry * std::sin(6.2831853f * float32(i) / float32(count));
      }
    }
    const cJQDrawRect& clip = clips[size_t(round) % std::size(clips)];
    full->Fill(0xFF000000, nullptr);
    cut->Fill(0xFF000000, nullptr);
    for (auto* p : {pf.get(), pc.get()}) {
      p->ResetClip();
      p->SetAntialias(antialias ? 1 : 0);
      p->SetColor(0xFFFFFFFF);
    }
    pc->IntersectClipUntranslated(clip);
    pf->DrawPrimitivesUntranslated(kind, pts.data(), count);
    pc->DrawPrimitivesUntranslated(kind, pts.data(), count);
    bool drew = false;
    for (sint32 y = 0; y < h; ++y)
      for (sint32 x = 0; x < w; ++x) {
        const bool in = x >= clip.left && x < clip.right && y >= clip.top && y < clip.bottom;
        drew = drew || (in && cut->GetPixel(x, y) != 0xFF000000u);
        ASSERT_EQ(cut->GetPixel(x, y), in ? full->GetPixel(x, y) : 0xFF000000u)
            << "round " << round << ", kind " << kind << (antialias ? " anti-aliased" : "") << ", clip "
            << clip.left << "," << clip.top << "," << clip.right << "," << clip.bottom << ", pixel " << x << "," << y;
      }
    drewInside += drew ? 1 : 0;
  }
  EXPECT_GT(drewInside, 100);
}

TEST_F(PaintTest, BadShapesDrawNothing) {
  auto s = MakeSurface(64, 64, kPixelFormatA8R8G8B8);
  s->Fill(0, nullptr);
  auto p = Painter(s.get());
  p->SetColor(kWhite);
  const float32 nan = std::numeric_limits<float32>::quiet_NaN(), inf = std::numeric_limits<float32>::infinity();
  for (sint32 kind = 0; kind <= 8; ++kind)
    for (float32 bad : {nan, inf, 1e9f, -9e6f}) {
      const float32 pts[8] = {1, 1, bad, 5, 30, 30, 2, 40};
      EXPECT_EQ(p->DrawPrimitivesUntranslated(kind, pts, 4), 0);
    }
  EXPECT_EQ(p->DrawPrimitivesUntranslated(9, nullptr, 0), 9);
  for (sint32 y = 0; y < 64; ++y)
    for (sint32 x = 0; x < 64; ++x) ASSERT_EQ(s->GetPixel(x, y), 0u);
}

TEST_F(PaintTest, TexturesClipAndImages) {
  auto s = MakeSurface(40, 48, kPixelFormatA8R8G8B8);
  auto src = MakeSurface(10, 10, kPixelFormatA8R8G8B8);
  for (sint32 y = 0; y < 10; ++y)
    for (sint32 x = 0; x < 10; ++x) src->SetPixel(x, y, 0xFF000000u | uint32(y * 16 + x));
  auto p = Painter(s.get());
  auto* pc = static_cast<cJQPaintContext*>(p.get());
  ASSERT_TRUE(p->SetTexture(src.get(), 5, 6, 1, 1));
  p->FillRect({0, 0, 1, 1});
  cJQDrawRect c = pc->GetAppliedClip();
  EXPECT_EQ(c.left, 5);
  EXPECT_EQ(c.top, 6);
  EXPECT_EQ(c.right, 15);
  EXPECT_EQ(c.bottom, 16) << "a texture without tiling narrows the clip";
  EXPECT_TRUE(p->SetTileRect({0, 0, 4, 4}));
  p->FillRect({0, 0, 1, 1});
  EXPECT_EQ(pc->GetAppliedClip().right, 40) << "a tile widens it back";
  p->ClearTileRect();
  p->ClearTexture();

  // 10 x 10 into 20 x 40: scales 2 and 4, every target pixel from its source
  // pixel at the sampled centre.
  s->Fill(0, nullptr);
  ASSERT_TRUE(p->DrawImage(src.get(), {0, 0, 10, 10}, {10, 4, 30, 44}));
  for (sint32 y = 0; y < 48; ++y)
    for (sint32 x = 0; x < 40; ++x) {
      const bool in = x >= 10 && x < 30 && y >= 4 && y < 44;
      ASSERT_EQ(s->GetPixel(x, y), in ? src->GetPixel((x - 10) / 2, (y - 4) / 4) : 0u) << x << "," << y;
    }
  EXPECT_FALSE(p->DrawImage(src.get(), {0, 0, 0, 10}, {0, 0, 5, 5}));
  // Tiled: the tile repeats from the destination's corner moved by (dx, dy).
  s->Fill(0, nullptr);
  ASSERT_TRUE(p->DrawImageTiled(src.get(), {2, 2, 5, 4}, {0, 0, 12, 8}, 1, 0));
  for (sint32 y = 0; y < 8; ++y)
    for (sint32 x = 0; x < 12; ++x)
      ASSERT_EQ(s->GetPixel(x, y), src->GetPixel(2 + ((x - 1) % 3 + 3) % 3, 2 + y % 2)) << x << "," << y;
}

// A part of an image stretched or shrunk onto the destination shows that
// part: the first destination pixel samples the source rectangle's corner,
// not the image's.
TEST_F(PaintTest, StretchedImagePart) {
  auto src = MakeSurface(16, 16, kPixelFormatA8R8G8B8);
  for (sint32 y = 0; y < 16; ++y)
    for (sint32 x = 0; x < 16; ++x) src->SetPixel(x, y, 0xFF000000u | uint32(y * 16 + x));
  auto s = MakeSurface(24, 24, kPixelFormatA8R8G8B8);
  auto p = Painter(s.get());
  struct Case {
    const char* name;
    cJQDrawRect source, dest;
  };
  // Ratios whose sampled centres keep clear of pixel edges.
  const Case cases[] = {
      {"doubled", {3, 2, 7, 6}, {1, 2, 9, 10}},
      {"3 to 7 across, 3 to 5 down", {4, 1, 7, 4}, {5, 6, 12, 11}},
      {"7 to 3 across, 5 to 3 down", {8, 9, 15, 14}, {2, 3, 5, 6}},
      {"unscaled part", {5, 6, 9, 8}, {10, 11, 14, 13}},
  };
  for (const Case& c : cases) {
    s->Fill(0, nullptr);
    ASSERT_TRUE(p->DrawImage(src.get(), c.source, c.dest)) << c.name;
    const double fx = double(c.source.right - c.source.left) / (c.dest.right - c.dest.left);
    const double fy = double(c.source.bottom - c.source.top) / (c.dest.bottom - c.dest.top);
    for (sint32 y = 0; y < 24; ++y)
      for (sint32 x = 0; x < 24; ++x) {
        const bool in = x >= c.dest.left && x < c.dest.right && y >= c.dest.top && y < c.dest.bottom;
        const sint32 sx = c.source.left + sint32(std::floor((x - c.dest.left + 0.5) * fx));
        const sint32 sy = c.source.top + sint32(std::floor((y - c.dest.top + 0.5) * fy));
        ASSERT_EQ(s->GetPixel(x, y), in ? src->GetPixel(sx, sy) : 0u) << c.name << " at " << x << "," << y;
      }
  }
}

TEST_F(PaintTest, SuspendDropsTheDrawingLock) {
  auto s = MakeSurface(8, 8, kPixelFormatA8R8G8B8);
  auto p = Painter(s.get());
  EXPECT_TRUE(s->IsLocked());
  p->Suspend();
  p->Suspend();
  EXPECT_FALSE(s->IsLocked());
  p->Resume();
  EXPECT_FALSE(s->IsLocked());
  p->Resume();
  EXPECT_TRUE(s->IsLocked());
}

TEST_F(PaintTest, DispatchFallbacks) {
  auto s = MakeSurface(64, 64, kPixelFormatA8R8G8B8);
  struct Case {
    const char* name;
    sint32 kind;
    std::vector<float32> points;
    const char* log;
    size_t lastPoints;  // points the triangle call finally got
  };
  const Case cases[] = {
      {"polygon fan", 8, {0, 0, 0, 9, 9, 9, 9, 0, 5, -3}, "8:5 6:9 ", 9},
      {"quads to triangles", 7, {0, 0, 0, 4, 4, 4, 4, 0, 9, 9}, "7:5 6:6 ", 6},
      {"rectangles as quads", 3, {0, 0, 4, 4}, "3:2 7:4 6:6 ", 6},
      {"points as quads", 0, {3, 3}, "0:1 7:4 6:6 ", 6},
      {"lines as quads", 1, {0, 0, 10, 0}, "1:2 7:4 6:6 ", 6},
      {"curve as 16 line quads", 2, {0, 0, 3, 6, 6, 6, 9, 0}, "2:4 7:64 6:96 ", 96},
      {"ellipse as a polygon", 5, {0, 0, 2, 2}, "5:2 8:4 6:6 ", 6},
      {"triangles go straight to the context", 6, {0, 0, 0, 4, 4, 4}, "6:3 ", 3},
  };
  for (const Case& c : cases) {
    auto* fake = new FakeContext();
    mFactory.next = fake;
    auto p = Painter(s.get());
    fake->log.clear();
    EXPECT_EQ(p->DrawPrimitivesUntranslated(c.kind, c.points.data(), sint32(c.points.size() / 2)), 0) << c.name;
    EXPECT_EQ(fake->log, c.log) << c.name;
    EXPECT_EQ(fake->last.size() / 2, c.lastPoints) << c.name;
  }
  // Anti-aliased: a width-3 line gives a quad 3 pixels across, perpendicular.
  auto* fake = new FakeContext();
  fake->handled = "7";
  mFactory.next = fake;
  auto p = Painter(s.get());
  p->SetAntialias(1);
  p->SetLineWidth(3);
  const float32 line[] = {0, 5, 10, 5};
  p->DrawPrimitivesUntranslated(kPrimitiveLines, line, 2);
  ASSERT_EQ(fake->last.size(), 8u);
  EXPECT_FLOAT_EQ(fake->last[1], 3.5f);
  EXPECT_FLOAT_EQ(fake->last[3], 6.5f);
  EXPECT_FLOAT_EQ(fake->last[4], 10.0f);
}

}  // namespace

namespace {

// The aliased line's pixels, walked over its whole length without any clip:
// 8.8 ends with the lowest bit set, the end-pixel rules in the direction of
// travel, the error term at the start pixel's centre and the Bresenham steps.
std::vector<std::pair<sint64, sint64>> ReferenceAliasedLine(float32 fx0, float32 fy0, float32 fx1, float32 fy1) {
  const auto fixed = [](float32 v) { return sint64(std::floor(double(v) * 256.0 + 0.5)) | 1; };
  const sint64 x0 = fixed(fx0), y0 = fixed(fy0), x1 = fixed(fx1), y1 = fixed(fy1);
  const bool yMajor = std::llabs(y1 - y0) > std::llabs(x1 - x0);
  // Travel from (a0, b0) to (a1, b1) along the major axis a.
  sint64 a0 = yMajor ? y0 : x0, b0 = yMajor ? x0 : y0, a1 = yMajor ? y1 : x1, b1 = yMajor ? x1 : y1;
  const bool grows = a1 >= a0;
  const auto diamond = [](sint64 a, sint64 b) { return std::llabs((a & 255) - 128) + std::llabs((b & 255) - 128) <= 128; };
  const bool startDrawn = (grows ? (a0 & 255) < 128 : (a0 & 255) > 128) || diamond(a0, b0);
  const bool endDrawn = (grows ? (a1 & 255) > 128 : (a1 & 255) < 128) && !diamond(a1, b1);
  bool firstDrawn = startDrawn, lastDrawn = endDrawn;
  if (!grows) std::swap(a0, a1), std::swap(b0, b1), std::swap(firstDrawn, lastDrawn);
  const sint64 M = a1 - a0, m = std::llabs(b1 - b0), s = b1 >= b0 ? 1 : -1;
  std::vector<std::pair<sint64, sint64>> out;
  if (M == 0) return out;
  sint64 minor = b0 >> 8;
  const sint64 pa0 = a0 >> 8, pa1 = a1 >> 8;
  sint64 e = ((2 * M * s * (minor * 256 + 128 - b0) - 2 * m * (pa0 * 256 + 128 - a0)) >> 8) + M;
  while (e < 0) minor += s, e += 2 * M;
  while (e >= 2 * M) minor -= s, e -= 2 * M;
  for (sint64 major = pa0; major <= pa1; ++major) {
    if ((major != pa0 || firstDrawn) && (major != pa1 || lastDrawn)) {
      if (yMajor) out.emplace_back(minor, major);
      else out.emplace_back(major, minor);
    }
    e -= 2 * m;
    if (e < 0) minor += s, e += 2 * M;
  }
  return out;
}

}  // namespace

// Random aliased lines in every octant, of zero length, with ends off the
// surface, under random clips: exactly the unclipped walk's pixels inside the
// clip and the surface are drawn, nothing else.
TEST_F(PaintTest, RandomAliasedLinesAreTheUnclippedWalkCut) {
  const sint32 w = 29, h = 21;
  auto s = MakeSurface(w, h, kPixelFormatA8R8G8B8);
  auto p = Painter(s.get());
  std::mt19937 rng(0x1173);
  int drawn = 0;
  for (int round = 0; round < 2000; ++round) {
    const float32 reach = round % 5 == 0 ? 3000.0f : 40.0f;
    std::uniform_real_distribution<float32> coord(-reach, reach);
    const auto quantise = [&](float32 v) { return rng() % 3 ? std::floor(v * 4) / 4 + (rng() % 2 ? 0.5f : 0.0f) : v; };
    float32 pts[4];
    for (float32& v : pts) v = quantise(coord(rng)) + 12.0f;
    if (round % 13 == 0) pts[2] = pts[0], pts[3] = pts[1];  // zero length
    if (round % 13 == 1) pts[3] = pts[1];                   // horizontal
    if (round % 13 == 2) pts[2] = pts[0];                   // vertical
    if (round % 13 == 3) pts[3] = pts[1] + (pts[2] - pts[0]);  // diagonal
    const sint32 cl = sint32(rng() % 40) - 8, ct = sint32(rng() % 30) - 8;
    const cJQDrawRect clip = round % 2 ? cJQDrawRect{-5, -5, w + 5, h + 5}
                                       : cJQDrawRect{cl, ct, cl + sint32(rng() % 30), ct + sint32(rng() % 25)};
    s->Fill(0xFF000000, nullptr);
    p->ResetClip();
    p->IntersectClipUntranslated(clip);
    p->SetAntialias(0);
    p->SetColor(kWhite);
    p->DrawPrimitivesUntranslated(kPrimitiveLines, pts, 2);
    std::vector<uint32> expected(size_t(w * h), 0xFF000000u);
    for (const auto& [x, y] : ReferenceAliasedLine(pts[0], pts[1], pts[2], pts[3]))
      if (x >= std::max(0, clip.left) && x < std::min(w, clip.right) && y >= std::max(0, clip.top) &&
          y < std::min(h, clip.bottom))
        expected[size_t(y * w + x)] = kWhite;
    std::vector<uint32> got;
    for (sint32 y = 0; y < h; ++y)
      for (sint32 x = 0; x < w; ++x) got.push_back(s->GetPixel(x, y));
    ASSERT_EQ(got, expected) << "round " << round << ": (" << pts[0] << "," << pts[1] << ")-(" << pts[2] << ","
                             << pts[3] << ") clip " << clip.left << "," << clip.top << "," << clip.right << ","
                             << clip.bottom;
    drawn += got != std::vector<uint32>(size_t(w * h), 0xFF000000u);
  }
  EXPECT_GT(drawn, 300);
}

// Integer rectangles reaching far past the target (to ±2^30 and the ends of
// the 32-bit range), directly or through a translation, fill what they cover
// of it: aliased and anti-aliased, under a clip and without.
// A draw context that fills rectangles itself, as a device does, would fill
// an empty or reversed one between its swapped edges: such a rectangle never
// reaches it. A proper one still does.
TEST_F(PaintTest, ReversedRectanglesNeverReachADrawContextThatFillsRectangles) {
  auto s = MakeSurface(64, 64, kPixelFormatA8R8G8B8);
  auto* fake = new FakeContext();
  fake->handled = "3";
  mFactory.next = fake;
  auto p = Painter(s.get());
  for (const cJQDrawRect& r : {cJQDrawRect{20, 4, 8, 12}, cJQDrawRect{8, 12, 20, 4}, cJQDrawRect{20, 12, 8, 4},
                               cJQDrawRect{8, 4, 8, 12}, cJQDrawRect{0, 0, -20, 64}}) {
    fake->log.clear();
    p->FillRect(r);
    EXPECT_EQ(fake->log, "") << r.left << "," << r.top << "," << r.right << "," << r.bottom;
  }
  p->FillRect({8, 4, 20, 12});
  EXPECT_EQ(fake->log, "3:2 ");
}

TEST_F(PaintTest, FarReachingRectanglesFillWhatTheyCover) {
  auto s = MakeSurface(8, 4, kPixelFormatA8R8G8B8);
  auto p = Painter(s.get());
  constexpr sint32 kMin = std::numeric_limits<sint32>::min(), kMax = std::numeric_limits<sint32>::max();
  struct Case {
    cJQDrawRect rect;
    cJQDrawPoint shift;
    const char* picture;
  };
  const Case cases[] = {
      {{-(1 << 30), -(1 << 30), 1 << 30, 1 << 30}, {0, 0}, "########\n########\n########\n########\n"},
      {{kMin, kMin, kMax, kMax}, {0, 0}, "########\n########\n########\n########\n"},
      {{2, 1, 1 << 30, 3}, {0, 0}, "........\n..######\n..######\n........\n"},
      {{-(1 << 24), 0, 3, 1 << 24}, {0, 0}, "###.....\n###.....\n###.....\n###.....\n"},
      {{(1 << 30) + 1, 1, (1 << 30) + 4, 2}, {-(1 << 30), 0}, "........\n.###....\n........\n........\n"},
      {{1 << 30, 0, (1 << 30) + 3, 4}, {0, 0}, "........\n........\n........\n........\n"},
  };
  for (const bool antialias : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(::testing::Message() << c.rect.left << "," << c.rect.top << "," << c.rect.right << ","
                                        << c.rect.bottom << (antialias ? " anti-aliased" : ""));
      s->Fill(0, nullptr);
      p->ResetClip();
      p->SetTranslation(c.shift);
      p->SetAntialias(antialias ? 1 : 0);
      p->SetColor(kWhite);
      p->FillRect(c.rect);
      EXPECT_EQ(Picture(s.get(), 8, 4, kWhite), c.picture);
      // Under a clip: the same picture cut.
      s->Fill(0, nullptr);
      p->SetTranslation({0, 0});
      p->IntersectClipUntranslated({1, 1, 5, 3});
      p->SetTranslation(c.shift);
      p->FillRect(c.rect);
      std::string cut = c.picture;
      for (size_t i = 0; i < cut.size(); ++i) {
        const sint32 x = sint32(i % 9), y = sint32(i / 9);
        if (cut[i] == '#' && !(x >= 1 && x < 5 && y >= 1 && y < 3)) cut[i] = '.';
      }
      EXPECT_EQ(Picture(s.get(), 8, 4, kWhite), cut);
    }
  }
  p->SetTranslation({0, 0});
}
