// The blit engine, beside pixman doing the same work in the same run (goal:
// at least 0.8x pixman's speed):
// - FillPolygonAA of 1,000 small triangles (about 12 pixels across) and of
//   one convex polygon 512 pixels across, against pixman compositing the
//   same triangles (OVER of a solid colour through an A8 mask) into the same
//   1024 x 768 A8R8G8B8 target;
// - DrawSpans' overhead (checks, clipping copy) over the bare blitter's fill
//   of the same 768 full-width spans (goal: under 10 %).
#include <benchmark/benchmark.h>
#include <pixman.h>

#include <cmath>
#include <random>
#include <vector>

#include "draw2d/blit/JQBlitEngine.h"
#include "draw2d/JQDrawSurface.h"

namespace {

constexpr sint32 kW = 1024, kH = 768;
constexpr uint32 kColour = 0xFF3366CC;

struct Target {
  Target() {
    cIJQUnknown* object = JQNewDrawSurface();
    object->QueryInterface(kIIDJQDrawSurface, reinterpret_cast<void**>(&surface));
    surface->Create(kW, kH, kPixelFormatA8R8G8B8, 32);
    surface->Fill(0xFF000000, nullptr);
    engine = JQNewBlitEngine();
    engine->AddRef();
    engine->SetTarget(surface);
    engine->SetColors(0, 1, &kColour);
    engine->SetAntialias(1);
  }
  ~Target() {
    engine->Release();
    surface->Release();
  }
  cIJQDrawSurface* surface = nullptr;
  cJQBlitEngine* engine = nullptr;
};

// Counter-clockwise triangles on the screen (the engine's winding).
std::vector<float32> SmallTriangles() {
  std::mt19937 rng(5);
  std::uniform_real_distribution<float32> x(0, kW - 16), y(0, kH - 16);
  std::vector<float32> v;
  for (int i = 0; i < 1000; ++i) {
    const float32 a = x(rng), b = y(rng);
    const float32 t[] = {a + 6.3f, b + 0.4f, a + 0.2f, b + 11.7f, a + 12.1f, b + 10.2f};
    v.insert(v.end(), t, t + 6);
  }
  return v;
}

// A 24-sided polygon 512 pixels across, counter-clockwise on the screen.
std::vector<float32> BigPolygon() {
  std::vector<float32> v;
  for (int i = 0; i < 24; ++i) {
    const double a = -2 * 3.14159265358979 * i / 24;
    v.push_back(float32(512 + 256 * std::cos(a) + 0.3));
    v.push_back(float32(384 + 256 * std::sin(a) + 0.7));
  }
  return v;
}

void EngineTriangles(benchmark::State& state) {
  Target t;
  const auto v = SmallTriangles();
  for (auto _ : state) t.engine->DrawPrimitives(kPrimitiveTriangles, v.data(), sint32(v.size() / 2));
  state.SetItemsProcessed(int64_t(state.iterations()) * 1000);
}

void EnginePolygon(benchmark::State& state) {
  Target t;
  const auto v = BigPolygon();
  for (auto _ : state) t.engine->DrawPrimitives(kPrimitivePolygon, v.data(), sint32(v.size() / 2));
}

pixman_triangle_t Tri(const float32* p) {
  return {{pixman_double_to_fixed(p[0]), pixman_double_to_fixed(p[1])},
          {pixman_double_to_fixed(p[2]), pixman_double_to_fixed(p[3])},
          {pixman_double_to_fixed(p[4]), pixman_double_to_fixed(p[5])}};
}

void PixmanTriangles(benchmark::State& state, bool big) {
  std::vector<uint32_t> pixels(size_t(kW) * kH, 0xFF000000);
  pixman_image_t* dst = pixman_image_create_bits(PIXMAN_a8r8g8b8, kW, kH, pixels.data(), kW * 4);
  const pixman_color_t c = {0x3333, 0x6666, 0xCCCC, 0xFFFF};
  pixman_image_t* solid = pixman_image_create_solid_fill(&c);
  std::vector<pixman_triangle_t> tris;
  if (big) {
    const auto v = BigPolygon();
    for (size_t i = 1; i + 1 < v.size() / 2; ++i) {
      const float32 t[] = {v[0], v[1], v[2 * i], v[2 * i + 1], v[2 * i + 2], v[2 * i + 3]};
      tris.push_back(Tri(t));
    }
  } else {
    const auto v = SmallTriangles();
    for (size_t i = 0; i < v.size(); i += 6) tris.push_back(Tri(&v[i]));
  }
  for (auto _ : state) {
    if (big) {
      // One call per triangle would overdraw the shared edges; pixman's
      // triangle call fills the fan in one mask.
      pixman_composite_triangles(PIXMAN_OP_OVER, solid, dst, PIXMAN_a8, 0, 0, 0, 0, int(tris.size()), tris.data());
    } else {
      for (const pixman_triangle_t& t : tris)
        pixman_composite_triangles(PIXMAN_OP_OVER, solid, dst, PIXMAN_a8, 0, 0, 0, 0, 1, &t);
    }
    benchmark::DoNotOptimize(pixels.data());
  }
  if (!big) state.SetItemsProcessed(int64_t(state.iterations()) * 1000);
  pixman_image_unref(solid);
  pixman_image_unref(dst);
}

std::vector<cJQSpan> FullSpans() {
  std::vector<cJQSpan> spans;
  for (sint32 y = 0; y < kH; ++y) spans.push_back(cJQSpan::Make(uint32(y), 0, uint32(kW)));
  return spans;
}

void EngineSpans(benchmark::State& state) {
  Target t;
  const auto spans = FullSpans();
  for (auto _ : state) t.engine->DrawSpans(spans.data(), sint32(spans.size()));
  state.SetBytesProcessed(int64_t(state.iterations()) * kW * kH * 4);
}

void BareBlitterSpans(benchmark::State& state) {
  Target t;
  cJQPixelBuffer buffer;
  t.engine->LockPixels(&buffer, 0);
  cJQSpanBlitter8888 blitter;
  const auto spans = FullSpans();
  const uint32 pixel = t.surface->ColorToPixelA(0x33, 0x66, 0xCC, 0xFF);
  for (auto _ : state) blitter.FillSpans(spans.data(), uint32(spans.size()), buffer, pixel);
  t.engine->UnlockPixels();
  state.SetBytesProcessed(int64_t(state.iterations()) * kW * kH * 4);
}

BENCHMARK(EngineTriangles)->Name("FillPolygonAA/1000 small triangles/engine");
BENCHMARK_CAPTURE(PixmanTriangles, small, false)->Name("FillPolygonAA/1000 small triangles/pixman");
BENCHMARK(EnginePolygon)->Name("FillPolygonAA/512-pixel polygon/engine");
BENCHMARK_CAPTURE(PixmanTriangles, big, true)->Name("FillPolygonAA/512-pixel polygon/pixman");
BENCHMARK(EngineSpans)->Name("DrawSpans/768 full-width fills/engine");
BENCHMARK(BareBlitterSpans)->Name("DrawSpans/768 full-width fills/bare blitter");

}  // namespace
