// A frame of 2D drawing through the Direct3D 2D drawing context: 10,000 glyph-sized quads
// blitted from a glyph sheet and 2,000 filled rectangles, as the window toolkit draws text and
// panels. The anchor draws the same triangles by hand in OpenGL on the same context: one
// buffer upload per frame, one program, one draw for the glyphs and one for the fills.
// Goal: the drawing context's frame at most 1.5 x the hand-written one.
#include <benchmark/benchmark.h>


#include <algorithm>
#include <cstring>
#include <vector>

#include "bench/JQBenchGL.h"
#include "bench/JQBenchGraphics.h"
#include "draw2d/JQDrawSurface.h"
#include "graphics/canvas/JQGraphic4Draw2D.h"
#include "graphics/device/JQGraphic4DeviceStateDX.h"

namespace {

// Draws one fixed set of glyph quads and fills in two ways and reports frames per second for both.
// Frame and SheetPixels supply the same rectangles and sheet to either benchmark, and
// BenchGraphics supplies the shared device. The first benchmark sends the rectangles through the
// drawing context, moving the sheet's origin for each glyph; the second builds vertices itself and
// issues OpenGL calls on the device's context. Both wait for the drawing to finish inside the
// timed loop, and the OpenGL one marks the device's cached state dirty when it leaves.
constexpr int kGlyphs = 10000, kFills = 2000;
// The sheet holds 32 cells across (256 / 8) and 21 whole cells down (21 * 12 = 252); the source
// formula in sFrame relies on these two counts.
constexpr int kSheet = 256, kGlyphW = 8, kGlyphH = 12;

// Glyph rectangles (destination corners) and their places on the sheet, and fill rectangles.
struct sFrame {
  // Four floats per rectangle: left, top, right, bottom.
  std::vector<float> glyphs, fills;
  std::vector<float> glyphSource;  // sheet corners of each glyph
  sFrame() {
    for (int i = 0; i < kGlyphs; ++i) {
      // Keeps the glyphs inside 64 x 64 pixels, so they overlap heavily. Glyph 20 gets x = 140 %
      // 56 = 28 and y = 2 * 13 = 26.
      const float x = float((i * 7) % 56), y = float((i / 8 * 13) % 52);
      glyphs.insert(glyphs.end(), {x, y, x + kGlyphW, y + kGlyphH});
      // Walks the 672 cells row by row and starts over: glyph 20 uses the cell at (160, 0), glyph
      // 672 the one at (0, 0) again.
      const float sx = float((i % 32) * kGlyphW), sy = float((i / 32 % 21) * kGlyphH);
      glyphSource.insert(glyphSource.end(), {sx, sy, sx + kGlyphW, sy + kGlyphH});
    }
    for (int i = 0; i < kFills; ++i) {
      const float x = float((i * 5) % 48), y = float((i * 3) % 48);
      fills.insert(fills.end(), {x, y, x + 16, y + 16});
    }
  }
};

// Built on the first call and kept until the process ends.
const sFrame& Frame() {
  static const sFrame* f = new sFrame();
  return *f;
}

std::vector<uint32> SheetPixels() {
  std::vector<uint32> p(size_t(kSheet) * kSheet);
  // A checkerboard of 4 x 4 pixel squares, opaque white where bit 2 of x and y differs and white
  // with alpha 0x40 elsewhere: (4, 0) is opaque, (4, 4) is not. The partial alpha makes blending
  // matter.
  for (int y = 0; y < kSheet; ++y)
    for (int x = 0; x < kSheet; ++x) p[size_t(y) * kSheet + x] = ((x ^ y) & 4) ? 0xFFFFFFFFu : 0x40FFFFFFu;
  return p;
}

void BM_Draw2DContextFrame(benchmark::State& state) {
  cJQGraphic4Device* device = BenchGraphics().device;
  if (!device) return state.SkipWithError("no device");
  auto* context = new cJQGraphic4Draw2D();
  context->AddRef();
  context->SetDeviceSource(device);
  try {
    context->CreateDeviceResources();
  } catch (...) {
  }
  // Decides for both kinds of failure, an exception swallowed above and a call that returned
  // without creating resources.
  if (!context->HasDeviceResources()) {
    context->Release();
    return state.SkipWithError("no device resources");
  }
  // The target stands for the back buffer; the glyph sheet is a drawing surface.
  auto makeSurface = [](sint32 w, sint32 h) {
    cIJQUnknown* object = JQNewDrawSurface();
    // Holds the object across QueryInterface; after the Release below, the reference in s is the
    // one left, and the caller gives it back.
    object->AddRef();
    cIJQDrawSurface* s = nullptr;
    object->QueryInterface(kIIDJQDrawSurface, reinterpret_cast<void**>(&s));
    object->Release();
    s->Create(w, h, kPixelFormatA8R8G8B8, 32);
    return s;
  };
  // These values stand if GetRenderTargetSize writes nothing.
  uint32 width = 64, height = 64;
  device->GetRenderTargetSize(&width, &height);
  cIJQDrawSurface* target = makeSurface(sint32(width), sint32(height));
  cIJQDrawSurface* sheet = makeSurface(kSheet, kSheet);
  const std::vector<uint32> pixels = SheetPixels();
  // Copied row by row because the surface's pitch may be larger than the 1,024 bytes of a row.
  for (int y = 0; y < kSheet; ++y)
    std::memcpy(sheet->GetBits() + size_t(y) * sheet->GetPitch(), &pixels[size_t(y) * kSheet], kSheet * 4);
  cIJQDrawContext* base = context;
  base->SetTarget(target);
  const sFrame& f = Frame();
  const uint32 white = 0xFFFFFFFF, grey = 0xFF406080;
  for (auto _ : state) {
    device->BeginScene();
    base->BeginDraw();
    base->SetBlendMode(1);
    // Glyphs: each quad shows its own place of the sheet (the sheet's origin moves per glyph).
    base->SetColors(0, 1, &white);
    for (int i = 0; i < kGlyphs; ++i) {
      const float* d = &f.glyphs[4 * size_t(i)];
      const float* s = &f.glyphSource[4 * size_t(i)];
      // The origin is set so that the cell lands on the destination: glyph 20 has d = (28, 26) and
      // s = (160, 0), giving (-132, 26), and sheet column 160 falls on x = 28.
      base->SetSource(sheet, d[0] - s[0], d[1] - s[1], 1, 1, nullptr);
      base->DrawPrimitives(kPrimitiveRects, d, 2);
    }
    // Without a source the rectangles take the colour set next, not the sheet.
    base->SetSource(nullptr, 0, 0, 1, 1, nullptr);
    base->SetColors(0, 1, &grey);
    // The count is in corner points, two per rectangle, so all 2,000 fills go in one call.
    base->DrawPrimitives(kPrimitiveRects, f.fills.data(), 2 * kFills);
    base->EndDraw();
    device->EndScene();
    // Waits for the queued drawing, so its cost falls into this iteration.
    device->Finish();
  }
  state.counters["fps"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
  // The context lets go of the target before the surfaces are released.
  base->ReleaseTarget();
  sheet->Release();
  target->Release();
  context->Release();
}
// Wall-clock time, since waiting for the graphics work uses little CPU time of this thread.
BENCHMARK(BM_Draw2DContextFrame)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_HandGLFrame(benchmark::State& state) {
  cJQGraphic4Device* device = BenchGraphics().device;
  if (!device) return state.SkipWithError("no device");
  // Must come before the first OpenGL call, which acts on whichever context is current.
  if (!JQD3D9MakeContextCurrent(device->GetDirect3DDevice())) return state.SkipWithError("no context");
  uint32 width = 64, height = 64;
  device->GetRenderTargetSize(&width, &height);
  const char* vs = R"(#version 330 core
layout(location=0) in vec2 aPos; layout(location=1) in vec4 aColor; layout(location=2) in vec2 aTex;
uniform vec2 uScale; out vec4 vColor; out vec2 vTex;
void main() { gl_Position = vec4(aPos.x * uScale.x - 1.0, 1.0 - aPos.y * uScale.y, 0.5, 1.0); vColor = aColor; vTex = aTex; })";
  const char* fs = R"(#version 330 core
in vec4 vColor; in vec2 vTex; uniform sampler2D uSheet; uniform float uTextured; out vec4 oColor;
void main() {
  vec4 c = uTextured > 0.5 ? vec4(texture(uSheet, vTex).rgb, texture(uSheet, vTex).a * vColor.a) : vColor;
  if (c.a <= 0.0) discard;
  oColor = c;
})";
  GLuint prog = Compile(vs, fs);
  if (!prog) return state.SkipWithError("hand-written program did not link");
  sBenchGLTarget target(GLsizei(width), GLsizei(height), false);
  GLuint sheet;
  const std::vector<uint32> pixels = SheetPixels();
  glGenTextures(1, &sheet);
  glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, sheet);
  // On a little-endian machine a 0xAARRGGBB word lies in memory as B, G, R, A, hence GL_BGRA.
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, kSheet, kSheet, 0, GL_BGRA, GL_UNSIGNED_BYTE, pixels.data());
  // The default minifying filter needs mipmaps; with level 0 alone the texture would be
  // incomplete.
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  // 20 bytes, with the colour at 8 and the texture corner at 12; the attribute pointers below
  // repeat these numbers.
  struct sVertex {
    float x, y;
    uint32 colour;
    float u, v;
  };
  const sFrame& f = Frame();
  std::vector<sVertex> vertices;
  std::vector<uint16_t> indices;
  // Two triangles for each of 4,096 quads; the highest index, 16,383, fits in 16 bits.
  for (int q = 0; q < 16384 / 4; ++q)
    for (int k : {0, 1, 2, 0, 2, 3}) indices.push_back(uint16_t(4 * q + k));
  GLuint vao, buffers[2];
  glGenVertexArrays(1, &vao);
  // Bound before the index buffer, because the vertex array records that binding.
  glBindVertexArray(vao);
  glGenBuffers(2, buffers);
  glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, buffers[1]);
  glBufferData(GL_ELEMENT_ARRAY_BUFFER, GLsizeiptr(indices.size() * 2), indices.data(), GL_STATIC_DRAW);
  glBindBuffer(GL_ARRAY_BUFFER, buffers[0]);
  glEnableVertexAttribArray(0);
  glEnableVertexAttribArray(1);
  glEnableVertexAttribArray(2);
  glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 20, nullptr);
  glVertexAttribPointer(1, 4, GL_UNSIGNED_BYTE, GL_TRUE, 20, reinterpret_cast<void*>(8));
  glVertexAttribPointer(2, 2, GL_FLOAT, GL_FALSE, 20, reinterpret_cast<void*>(12));
  glUseProgram(prog);
  // Turns pixels into clip coordinates: at width 64, x = 32 becomes 32 * 2 / 64 - 1 = 0. The
  // shader flips y so that 0 is the top.
  glUniform2f(glGetUniformLocation(prog, "uScale"), 2.0f / float(width), 2.0f / float(height));
  glUniform1i(glGetUniformLocation(prog, "uSheet"), 0);
  const GLint textured = glGetUniformLocation(prog, "uTextured");
  glEnable(GL_BLEND);
  glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  // The context is shared with the device, whose earlier settings could otherwise drop or clip
  // these quads.
  glDisable(GL_DEPTH_TEST);
  glDisable(GL_CULL_FACE);
  glDisable(GL_SCISSOR_TEST);
  // Adds the corners in the order top left, bottom left, bottom right, top right, which the index
  // pattern expects. Sheet pixels become texture coordinates: 160 / 256 = 0.625.
  auto quad = [&](const float* d, const float* s, uint32 colour) {
    const float inv = 1.0f / kSheet;
    vertices.push_back({d[0], d[1], colour, s[0] * inv, s[1] * inv});
    vertices.push_back({d[0], d[3], colour, s[0] * inv, s[3] * inv});
    vertices.push_back({d[2], d[3], colour, s[2] * inv, s[3] * inv});
    vertices.push_back({d[2], d[1], colour, s[2] * inv, s[1] * inv});
  };
  for (auto _ : state) {
    // The vertices are made every frame, as the drawing context makes them.
    vertices.clear();
    for (int i = 0; i < kGlyphs; ++i) quad(&f.glyphs[4 * size_t(i)], &f.glyphSource[4 * size_t(i)], 0xFFFFFFFF);
    static const float kZero[4] = {0, 0, 0, 0};
    // The attribute reads bytes as R, G, B, A, so 0xFF806040 is the same colour as the other
    // benchmark's 0xFF406080.
    for (int i = 0; i < kFills; ++i) quad(&f.fills[4 * size_t(i)], kZero, 0xFF806040);
    glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(vertices.size() * sizeof(sVertex)), vertices.data(), GL_STREAM_DRAW);
    glClearColor(0, 0, 0, 0);
    glClear(GL_COLOR_BUFFER_BIT);
    // 16-bit indices reach 16,384 vertices per draw, as the context's chunks do.
    glUniform1f(textured, 1.0f);
    // 40,000 glyph vertices make three draws of 16,384, 16,384 and 7,232 vertices; the base vertex
    // lets them share one index list.
    for (int first = 0; first < 4 * kGlyphs; first += 16384) {
      const int n = std::min(16384, 4 * kGlyphs - first);
      glDrawElementsBaseVertex(GL_TRIANGLES, n / 4 * 6, GL_UNSIGNED_SHORT, nullptr, first);
    }
    glUniform1f(textured, 0.0f);
    // The fills follow the glyphs in the buffer, and their 8,000 vertices fit in one draw.
    glDrawElementsBaseVertex(GL_TRIANGLES, kFills * 6, GL_UNSIGNED_SHORT, nullptr, 4 * kGlyphs);
    glFinish();
  }
  state.counters["fps"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
  glBindVertexArray(0);
  glDeleteVertexArrays(1, &vao);
  glDeleteBuffers(2, buffers);
  // A program still in use would only be marked for deletion.
  glUseProgram(0);
  glDeleteProgram(prog);
  glDeleteTextures(1, &sheet);
  // The calls above changed OpenGL state without the device's cache knowing, so later device
  // drawing must not rely on what it remembers.
  if (cJQGraphic4DeviceStateDX* cache = device->GetStateCache()) cache->MarkDeferredStateDirty();
}
BENCHMARK(BM_HandGLFrame)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
