// The device draw-context base against a model of what each draw paints.
// The device under it is a small software rasteriser: it maps vertices
// through the projection and viewport it was given, keeps its blend state
// from the last state hand-over, holds each source in texture pages laid out
// either as one texture at the source's own coordinates or as tiles packed
// into two pages at other places (as the graphics layer packs its images),
// and samples the nearest texel. Seeded sequences of state changes and draws
// go through the base's entry points; the model paints each draw at the
// moment it is asked for, with the state of that moment, and the device's
// pixels must equal the model's after every flush.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <sstream>
#include <string>

#include "draw2d/device/JQDrawContext.h"
#include "draw2d/device/tests/draw_context_test_support.h"

namespace device_model {
namespace {

using draw_context_test::Blend;
using draw_context_test::Covers;
using draw_context_test::kPoison;
using draw_context_test::PixelSurface;
using draw_context_test::RasterDevice;

std::string RectText(const cJQDrawRect& r) {
  std::ostringstream o;
  o << r.left << "," << r.top << "," << r.right << "," << r.bottom;
  return o.str();
}

cJQDrawRect Cut(const cJQDrawRect& a, const cJQDrawRect& b) {
  const sint32 l = std::max(a.left, b.left), t = std::max(a.top, b.top), r = std::min(a.right, b.right),
               btm = std::min(a.bottom, b.bottom);
  if (l >= r || t >= btm) return {0, 0, 0, 0};
  return {l, t, r, btm};
}

struct Case {
  bool packed;
  uint32 seed;
};

void PrintTo(const Case& c, std::ostream* os) {
  *os << (c.packed ? "packed tiles" : "one texture") << ", seed " << c.seed;
}

class DeviceModel : public ::testing::TestWithParam<Case> {};

// Textured triangles show, at every pixel they cover, the texel the source
// puts there: with the tiles packed away from their source positions, scaled,
// and repeating a tile rectangle that does not start at the source's corner
// (of one pixel, or reached only by the last pixel's centre).
TEST(DeviceTriangles, ShowTheTexelsOfTheirSource) {
  struct Shape {
    const char* what;
    bool packed;
    sint32 ox, oy, scale;
    cJQDrawRect tile;  // empty: not tiled
    float32 points[6];
  };
  const Shape shapes[] = {
      {"packed, over the whole image", true, 2, 1, 1, {0, 0, 0, 0}, {0, 0, 31, 0, 0, 23}},
      {"packed, doubled", true, 1, 2, 2, {0, 0, 0, 0}, {0, 0, 31, 0, 0, 23}},
      {"packed, tripled", true, -4, -2, 3, {0, 0, 0, 0}, {0, 0, 31, 0, 0, 23}},
      {"one texture, tile off the corner", false, 3, 2, 1, {2, 1, 5, 3}, {0, 0, 31, 0, 0, 23}},
      {"packed, tile across two pieces", true, 0, 0, 1, {3, 2, 6, 5}, {0, 0, 31, 0, 0, 23}},
      {"one texture, one-pixel tile", false, 5, 5, 1, {4, 6, 5, 7}, {0, 0, 31, 0, 0, 23}},
      {"one texture, tile of 2 tripled", false, -6, -1, 3, {0, 3, 2, 5}, {17, 13, 29, 13, 17, 22}},
      {"packed, one-pixel tile tripled, last pixel", true, -6, -1, 3, {0, 3, 1, 4}, {17, 13, 20, 13, 17, 16}},
  };
  const sint32 w = 31, h = 23, sw = 9, sh = 7;
  for (const Shape& k : shapes) {
    PixelSurface target(w, h), source(sw, sh);
    for (sint32 y = 0; y < sh; ++y)
      for (sint32 x = 0; x < sw; ++x) source.SetPixel(x, y, 0xFF000000u | uint32(0x10000 * (x + 1) + 0x100 * (y + 1)));
    auto* c = new RasterDevice();
    c->AddRef();
    c->packed = k.packed;
    ASSERT_TRUE(c->SetTarget(&target));
    c->SetSource(&source, float32(k.ox), float32(k.oy), float32(k.scale), float32(k.scale), nullptr);
    const bool tiled = k.tile.right > k.tile.left;
    if (tiled) c->SetTileRect(k.tile);
    c->DrawPrimitives(kPrimitiveTriangles, k.points, 3);
    c->Flush();
    std::string wrong;  // the first pixel that differs
    for (sint32 y = 0; y < h && wrong.empty(); ++y)
      for (sint32 x = 0; x < w && wrong.empty(); ++x) {
        uint32 want = 0;
        if (Covers(k.points, k.points + 2, k.points + 4, x + 0.5, y + 0.5)) {
          const sint64 u = sint64(std::floor((x + 0.5 - k.ox) / k.scale));
          const sint64 v = sint64(std::floor((y + 0.5 - k.oy) / k.scale));
          const sint64 tw = k.tile.right - k.tile.left, th = k.tile.bottom - k.tile.top;
          if (tiled)
            want = source.GetPixel(sint32(k.tile.left + (u % tw + tw) % tw), sint32(k.tile.top + (v % th + th) % th));
          else if (u >= 0 && v >= 0 && u < sw && v < sh)
            want = source.GetPixel(sint32(u), sint32(v));
        }
        if (target.GetPixel(x, y) != want) {
          std::ostringstream o;
          o << "pixel " << x << "," << y << ": " << std::hex << target.GetPixel(x, y) << ", not " << want;
          wrong = o.str();
        }
      }
    EXPECT_EQ(wrong, "") << k.what;
    c->Release();
  }
}

TEST_P(DeviceModel, SeededDrawsPaintWhatTheModelPaints) {
  const Case k = GetParam();
  std::mt19937 rng(k.seed);
  const auto pick = [&](sint32 lo, sint32 hi) { return lo + sint32(rng() % uint32(hi - lo + 1)); };
  const sint32 w = 31, h = 23, sw = 9, sh = 7;
  PixelSurface target(w, h), source(sw, sh);
  for (sint32 y = 0; y < sh; ++y)
    for (sint32 x = 0; x < sw; ++x)
      source.SetPixel(x, y, 0xFF000000u | uint32(0x10000 * (x + 1) + 0x100 * (y + 1) + 0x33));
  std::vector<uint32> model(size_t(w * h), 0xFF000000u);
  target.pixels = model;
  auto* c = new RasterDevice();
  c->AddRef();
  c->packed = k.packed;
  ASSERT_TRUE(c->SetTarget(&target));
  c->SetSource(nullptr, 0, 0, 1, 1, nullptr);

  // The model's state.
  cJQDrawRect clip{0, 0, w, h};
  uint32 colour = 0;
  bool blend = false, textured = false, tiled = false;
  sint32 ox = 0, oy = 0, scale = 1;
  cJQDrawRect tile{0, 0, 0, 0};
  std::string trail;
  int painted = 0;  // checks that found pixels changed since the one before
  std::vector<uint32> lastChecked = model;
  const auto paint = [&](sint32 x, sint32 y, uint32 v) {
    if (x < clip.left || x >= clip.right || y < clip.top || y >= clip.bottom || x < 0 || y < 0 || x >= w || y >= h)
      return;
    uint32& d = model[size_t(y * w + x)];
    d = blend && !textured ? Blend(d, v) : v;
  };
  // The texel a target pixel shows, or false where the source is not drawn.
  const auto texel = [&](sint32 x, sint32 y, uint32* out) {
    const sint64 u = sint64(std::floor((x + 0.5 - ox) / scale)), v = sint64(std::floor((y + 0.5 - oy) / scale));
    if (tiled) {
      const sint64 tw = tile.right - tile.left, th = tile.bottom - tile.top;
      *out = source.GetPixel(sint32(tile.left + ((u % tw) + tw) % tw), sint32(tile.top + ((v % th) + th) % th));
      return true;
    }
    if (u < 0 || v < 0 || u >= sw || v >= sh) return false;
    *out = source.GetPixel(sint32(u), sint32(v));
    return true;
  };

  for (int step = 0; step < 3000; ++step) {
    std::ostringstream what;
    switch (pick(0, 13)) {
      case 0: {
        const uint32 alphas[] = {0, 0xFF, 0x80, 0x40};
        colour = (alphas[rng() % 4] << 24) | (rng() & 0xFFFFFF);
        c->SetColors(0, 1, &colour);
        what << "SetColors " << std::hex << colour << std::dec;
        break;
      }
      case 1: {
        const sint32 mode = pick(-1, 4);
        c->SetBlendMode(mode);
        blend = mode > 0 && mode != 2;
        what << "SetBlendMode " << mode;
        break;
      }
      case 2: {
        const sint32 l = pick(-8, w), t = pick(-8, h);
        const cJQDrawRect r = rng() % 6 ? cJQDrawRect{l, t, l + pick(-3, 30), t + pick(-3, 30)}
                                        : cJQDrawRect{pick(-40, 40), pick(-40, 40), pick(-40, 40), pick(-40, 40)};
        c->SetClipRect(r);
        clip = Cut(r, {0, 0, w, h});
        what << "SetClipRect " << RectText(r);
        break;
      }
      case 3:
        c->SetSource(nullptr, 0, 0, 1, 1, nullptr);
        textured = false;
        what << "SetSource none";
        break;
      case 4: {
        scale = pick(1, 3);
        ox = pick(-6, w - 4), oy = pick(-6, h - 4);
        cJQDrawRect out;
        c->SetSource(&source, float32(ox), float32(oy), float32(scale), float32(scale), &out);
        textured = true;
        what << "SetSource at " << ox << "," << oy << " x" << scale;
        break;
      }
      case 5: {
        const sint32 l = pick(0, sw - 1), t = pick(0, sh - 1);
        tile = {l, t, l + pick(1, std::min(3, sw - l)), t + pick(1, std::min(3, sh - t))};
        c->SetTileRect(tile);
        tiled = true;
        what << "SetTileRect " << RectText(tile);
        break;
      }
      case 6:
        c->ClearTileRect();
        tiled = false;
        what << "ClearTileRect";
        break;
      case 7:
      case 8:
      case 9: {
        // Rectangles at whole pixels.
        const sint32 n = pick(1, 3);
        std::vector<float32> pts;
        for (sint32 i = 0; i < n; ++i) {
          const sint32 l = pick(-6, w), t = pick(-6, h);
          const sint32 r = l + pick(0, 14), b = t + pick(0, 12);
          pts.insert(pts.end(), {float32(l), float32(t), float32(r), float32(b)});
          what << "rect " << l << "," << t << "," << r << "," << b << " ";
          for (sint32 y = t; y < b; ++y)
            for (sint32 x = l; x < r; ++x) {
              uint32 v = colour;
              if (!textured || texel(x, y, &v)) paint(x, y, v);
            }
        }
        c->DrawPrimitives(kPrimitiveRects, pts.data(), sint32(pts.size() / 2));
        break;
      }
      case 10:
      case 11: {
        // A right triangle with its legs on whole pixels (the hypotenuse
        // may pass through pixel centres: the top-left rule decides).
        const sint32 x0 = pick(-4, w), y0 = pick(-4, h), dx = pick(-12, 12), dy = pick(-12, 12);
        const float32 pts[6] = {float32(x0), float32(y0), float32(x0 + dx), float32(y0), float32(x0), float32(y0 + dy)};
        what << "triangle " << x0 << "," << y0 << " legs " << dx << "," << dy;
        for (sint32 y = 0; y < h; ++y)
          for (sint32 x = 0; x < w; ++x) {
            if (!Covers(pts, pts + 2, pts + 4, x + 0.5, y + 0.5)) continue;
            uint32 v = colour;
            if (!textured || texel(x, y, &v)) paint(x, y, v);
          }
        c->DrawPrimitives(kPrimitiveTriangles, pts, 3);
        break;
      }
      case 12:
        c->Flush();
        what << "Flush";
        break;
      case 13:
        c->EndDraw();
        c->BeginDraw();
        what << "EndDraw";
        break;
    }
    trail += what.str() + "; ";
    if (trail.size() > 1500) trail.erase(0, trail.size() - 1500);
    if (step % 7 == 6) {
      c->Flush();
      for (sint32 y = 0; y < h; ++y)
        for (sint32 x = 0; x < w; ++x)
          ASSERT_EQ(target.pixels[size_t(y * w + x)], model[size_t(y * w + x)])
              << "step " << step << ", pixel " << x << "," << y << (k.packed ? ", packed" : "") << "; calls: " << trail;
      painted += model != lastChecked;
      lastChecked = model;
    }
  }
  EXPECT_GT(painted, 50);
  c->Release();
}

// Shapes still batched when the target is released are drawn on it first:
// afterwards they could never reach it.
TEST(DeviceBatch, ReleasingTheTargetDrawsWhatIsBatched) {
  PixelSurface target(8, 4);
  auto* c = new RasterDevice();
  c->AddRef();
  ASSERT_TRUE(c->SetTarget(&target));
  c->SetSource(nullptr, 0, 0, 1, 1, nullptr);
  const uint32 colour = 0xFF336699u;
  c->SetColors(0, 1, &colour);
  const float32 rect[] = {1, 1, 3, 2};
  c->DrawPrimitives(kPrimitiveRects, rect, 2);
  EXPECT_EQ(target.GetPixel(1, 1), 0u) << "batched until a flush";
  c->ReleaseTarget();
  for (sint32 y = 0; y < 4; ++y)
    for (sint32 x = 0; x < 8; ++x)
      EXPECT_EQ(target.GetPixel(x, y), x >= 1 && x < 3 && y == 1 ? colour : 0u) << x << "," << y;
  c->Release();
}

INSTANTIATE_TEST_SUITE_P(Layouts, DeviceModel,
                         ::testing::Values(Case{false, 11}, Case{false, 12}, Case{false, 13}, Case{true, 21},
                                           Case{true, 22}, Case{true, 23}),
                         [](const ::testing::TestParamInfo<Case>& info) {
                           return std::string(info.param.packed ? "PackedTiles" : "OneTexture") +
                                  std::to_string(info.param.seed);
                         });

}  // namespace
}  // namespace device_model
