// What windows do through the paint context on a 1024 x 768 A8R8G8B8 buffer
// made by the 2D service, each beside pixman doing the same fills and
// composites in the same run (goal: at least 0.8x pixman's speed):
// 10,000 FillRects of 32 x 16, 10,000 aliased lines (pixman has no aliased
// line: it fills the same lines as one-pixel-wide quadrilaterals through an
// A1 mask), 1,000 anti-aliased triangles, DrawImage of 256 x 256 scaled 1.5x
// (nearest). On a busy 8-core machine: rectangles about 0.9x, lines about
// 2.5x, triangles about 0.95x, the scaled image about 0.6x pixman.
#include <benchmark/benchmark.h>
#include <pixman.h>

#include <random>
#include <vector>

#include "draw2d/JQDraw2DService.h"
#include "draw2d/JQDrawSurface.h"
#include "draw2d/JQPaintContext.h"
#include "draw2d/tests/support/Draw2DWorld.h"
#include "framework/core/JQFrameWork.h"

namespace {

// Both sides use this size: Painter's surface and PixmanTarget's pixel buffer. Positions also
// takes its limits from it, so shapes stay inside the target and neither side spends time on
// clipping.
constexpr sint32 kW = 1024, kH = 768;

using World = d2test::Draw2DWorld;

// Each benchmark builds its own Painter before its timed loop, so surface creation and the image
// pattern are not measured and no drawing carries over from one case to the next.
struct Painter {
  Painter() {
    // Being static, the world is built by the first Painter and shared by later ones. It comes
    // first because the surfaces and the context are created after it.
    static World world;
    cIJQUnknown* o = JQNewDrawSurface();
    o->QueryInterface(kIIDJQDrawSurface, reinterpret_cast<void**>(&surface));
    surface->Create(kW, kH, kPixelFormatA8R8G8B8, 32);
    surface->Fill(0xFF000000, nullptr);
    cIJQUnknown* p = JQNewPaintContext();
    p->QueryInterface(kIIDJQPaintContext, reinterpret_cast<void**>(&paint));
    paint->SetTarget(surface);
    paint->SetColor(0xFF3366CC);
    cIJQUnknown* s = JQNewDrawSurface();
    s->QueryInterface(kIIDJQDrawSurface, reinterpret_cast<void**>(&image));
    image->Create(256, 256, kPixelFormatA8R8G8B8, 32);
    // Opaque pixels with x in red, y in green and x ^ y in blue, so neighbours differ: pixel (3,
    // 5) becomes 0xFF030506. PixmanImage fills its source by the same formula.
    for (sint32 y = 0; y < 256; ++y)
      for (sint32 x = 0; x < 256; ++x) image->SetPixel(x, y, 0xFF000000u | uint32(x) << 16 | uint32(y) << 8 | uint32(x ^ y));
  }
  // The context was handed the surface by SetTarget, so it is released before the surface.
  ~Painter() {
    paint->Release();
    image->Release();
    surface->Release();
  }
  cIJQDrawSurface* surface = nullptr;
  cIJQDrawSurface* image = nullptr;
  cIJQPaintContext* paint = nullptr;
};

std::vector<sint32> Positions(int n) {
  std::mt19937 rng(3);
  std::vector<sint32> v;
  for (int i = 0; i < n; ++i) v.push_back(sint32(rng() % (kW - 40))), v.push_back(sint32(rng() % (kH - 40)));
  return v;
}

// FillRect takes left, top, right and bottom, hence the added 32 and 16, where PixmanRects passes
// a width and a height. An item is one rectangle: 20,000 values, two per rectangle.
void PaintRects(benchmark::State& state) {
  Painter p;
  const auto pos = Positions(10000);
  for (auto _ : state)
    for (size_t i = 0; i < pos.size(); i += 2) p.paint->FillRect({pos[i], pos[i + 1], pos[i] + 32, pos[i + 1] + 16});
  state.SetItemsProcessed(int64_t(state.iterations()) * 10000);
}

// Unlike PaintTriangles, this leaves the antialias setting as a new context has it. Each line runs
// 37 pixels right and 11 down, the same slope as the quadrilaterals in PixmanLines.
void PaintLines(benchmark::State& state) {
  Painter p;
  const auto pos = Positions(10000);
  for (auto _ : state)
    for (size_t i = 0; i < pos.size(); i += 2)
      p.paint->DrawLine(float32(pos[i]), float32(pos[i + 1]), float32(pos[i] + 37), float32(pos[i + 1] + 11));
  state.SetItemsProcessed(int64_t(state.iterations()) * 10000);
}

// The vertices are gathered before timing and go out in one DrawPrimitives call, which counts
// vertices, not floats: 1,000 triangles are 6,000 floats, so 3,000 is passed.
void PaintTriangles(benchmark::State& state) {
  Painter p;
  p.paint->SetAntialias(1);
  const auto pos = Positions(1000);
  std::vector<float32> v;
  for (size_t i = 0; i < pos.size(); i += 2) {
    const float32 a = float32(pos[i]), b = float32(pos[i + 1]);
    // Top, lower left, lower right: counter-clockwise on a screen where y grows downwards. The
    // fractional offsets make edges cut through pixels, so partial coverage has to be computed.
    const float32 t[] = {a + 6.3f, b + 0.4f, a + 0.2f, b + 11.7f, a + 12.1f, b + 10.2f};
    v.insert(v.end(), t, t + 6);
  }
  for (auto _ : state) p.paint->DrawPrimitives(kPrimitiveTriangles, v.data(), sint32(v.size() / 2));
  state.SetItemsProcessed(int64_t(state.iterations()) * 1000);
}

void PaintImage(benchmark::State& state) {
  Painter p;
  // The target rectangle is 484 - 100 = 384 wide and 434 - 50 = 384 high, which is 1.5 times 256.
  // Items are the pixels written, not those read.
  for (auto _ : state) p.paint->DrawImage(p.image, {0, 0, 256, 256}, {100, 50, 484, 434});
  state.SetItemsProcessed(int64_t(state.iterations()) * 384 * 384);
}

// The pixman image wraps the vector's memory without copying it, so the vector must outlive it.
// The destructor's body drops both images before the members are destroyed.
struct PixmanTarget {
  PixmanTarget() : pixels(size_t(kW) * kH, 0xFF000000) {
    dst = pixman_image_create_bits(PIXMAN_a8r8g8b8, kW, kH, pixels.data(), kW * 4);
    // pixman's colours have 16 bits per channel, so each byte of Painter's 0xFF3366CC is repeated:
    // 0x33 becomes 0x3333.
    const pixman_color_t c = {0x3333, 0x6666, 0xCCCC, 0xFFFF};
    solid = pixman_image_create_solid_fill(&c);
  }
  ~PixmanTarget() {
    pixman_image_unref(solid);
    pixman_image_unref(dst);
  }
  std::vector<uint32_t> pixels;
  pixman_image_t* dst;
  pixman_image_t* solid;
};

void PixmanRects(benchmark::State& state) {
  PixmanTarget t;
  const auto pos = Positions(10000);
  for (auto _ : state)
    for (size_t i = 0; i < pos.size(); i += 2)
      pixman_image_composite32(PIXMAN_OP_SRC, t.solid, nullptr, t.dst, 0, 0, 0, 0, pos[i], pos[i + 1], 32, 16);
  state.SetItemsProcessed(int64_t(state.iterations()) * 10000);
}

void PixmanLines(benchmark::State& state) {
  PixmanTarget t;
  const auto pos = Positions(10000);
  for (auto _ : state)
    for (size_t i = 0; i < pos.size(); i += 2) {
      // The line as a thin quadrilateral of two triangles.
      const double x0 = pos[i] + 0.5, y0 = pos[i + 1] + 0.5, x1 = x0 + 37, y1 = y0 + 11;
      // Shifting both ends half a pixel up and down gives a band one pixel high. From (10, 20) the
      // corners are (10.5, 20), (10.5, 21), (47.5, 32) and (47.5, 31); the triangles share the
      // diagonal from the first to the third.
      const pixman_triangle_t tri[2] = {
          {{pixman_double_to_fixed(x0), pixman_double_to_fixed(y0 - 0.5)},
           {pixman_double_to_fixed(x0), pixman_double_to_fixed(y0 + 0.5)},
           {pixman_double_to_fixed(x1), pixman_double_to_fixed(y1 + 0.5)}},
          {{pixman_double_to_fixed(x0), pixman_double_to_fixed(y0 - 0.5)},
           {pixman_double_to_fixed(x1), pixman_double_to_fixed(y1 + 0.5)},
           {pixman_double_to_fixed(x1), pixman_double_to_fixed(y1 - 0.5)}}};
      pixman_composite_triangles(PIXMAN_OP_OVER, t.solid, t.dst, PIXMAN_a1, 0, 0, 0, 0, 2, tri);
    }
  state.SetItemsProcessed(int64_t(state.iterations()) * 10000);
}

void PixmanTriangles(benchmark::State& state) {
  PixmanTarget t;
  const auto pos = Positions(1000);
  std::vector<pixman_triangle_t> tris;
  for (size_t i = 0; i < pos.size(); i += 2) {
    const double a = pos[i], b = pos[i + 1];
    tris.push_back({{pixman_double_to_fixed(a + 6.3), pixman_double_to_fixed(b + 0.4)},
                    {pixman_double_to_fixed(a + 0.2), pixman_double_to_fixed(b + 11.7)},
                    {pixman_double_to_fixed(a + 12.1), pixman_double_to_fixed(b + 10.2)}});
  }
  // One call per triangle, so pixman's cost per call is part of the result.
  for (auto _ : state)
    for (const auto& tri : tris) pixman_composite_triangles(PIXMAN_OP_OVER, t.solid, t.dst, PIXMAN_a8, 0, 0, 0, 0, 1, &tri);
  state.SetItemsProcessed(int64_t(state.iterations()) * 1000);
}

void PixmanImage(benchmark::State& state) {
  PixmanTarget t;
  std::vector<uint32_t> src(256 * 256);
  for (sint32 y = 0; y < 256; ++y)
    for (sint32 x = 0; x < 256; ++x) src[size_t(y * 256 + x)] = 0xFF000000u | uint32(x) << 16 | uint32(y) << 8 | uint32(x ^ y);
  pixman_image_t* s = pixman_image_create_bits(PIXMAN_a8r8g8b8, 256, 256, src.data(), 256 * 4);
  pixman_transform_t m;
  // pixman's transform maps target to source, so the factor is 1 / 1.5, not 1.5. The centre of the
  // last target pixel, 383.5, lands at about 255.7, still inside the 256-pixel source.
  pixman_transform_init_scale(&m, pixman_double_to_fixed(1 / 1.5), pixman_double_to_fixed(1 / 1.5));
  pixman_image_set_transform(s, &m);
  pixman_image_set_filter(s, PIXMAN_FILTER_NEAREST, nullptr, 0);
  for (auto _ : state) pixman_image_composite32(PIXMAN_OP_SRC, s, nullptr, t.dst, 0, 0, 0, 0, 100, 50, 384, 384);
  state.SetItemsProcessed(int64_t(state.iterations()) * 384 * 384);
  pixman_image_unref(s);
}

// Each case is registered next to its pixman counterpart, so the two results are printed one after
// the other.
BENCHMARK(PaintRects)->Name("Paint/10000 FillRects 32x16/paint context");
BENCHMARK(PixmanRects)->Name("Paint/10000 FillRects 32x16/pixman");
BENCHMARK(PaintLines)->Name("Paint/10000 aliased lines/paint context");
BENCHMARK(PixmanLines)->Name("Paint/10000 aliased lines/pixman (thin quads, a1 mask)");
BENCHMARK(PaintTriangles)->Name("Paint/1000 anti-aliased triangles/paint context");
BENCHMARK(PixmanTriangles)->Name("Paint/1000 anti-aliased triangles/pixman");
BENCHMARK(PaintImage)->Name("Paint/DrawImage 256x256 scaled 1.5x/paint context");
BENCHMARK(PixmanImage)->Name("Paint/DrawImage 256x256 scaled 1.5x/pixman");

}  // namespace
