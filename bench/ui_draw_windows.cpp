// A frame of the window toolkit on the headless device: a 640 x 480 screen of 300 windows,
// 40 of them with private buffers (each holding six unbuffered children) blitted with mixed
// blends (copy, alpha, premultiplied alpha, colour key, alpha test), 19 unbuffered panels and
// the main window. `DrawWindows` redraws the main window through the render canvas's screen
// surface; clean, and with 5 buffers made dirty per frame (repainted in software and
// uploaded again). The anchor draws the same 60 quads (40 textured, in the same blends) by
// hand in OpenGL on the same context, uploading 5 of its 40 textures per frame in the dirty
// case. Goals: clean frame at most 1.5 x the hand-written one, dirty at most 3 x.
#include <benchmark/benchmark.h>


#include <vector>

#include "bench/JQBenchGL.h"
#include "draw2d/JQDraw2DService.h"
#include "draw2d/JQPaintContextIf.h"
#include "framework/core/JQFrameWork.h"
#include "framework/core/JQMessageServer.h"
#include "graphics/canvas/JQGraphic4Canvas.h"
#include "graphics/canvas/JQGraphic4CanvasSurface.h"
#include "graphics/canvas/JQGraphic4Draw2DHolder.h"
#include "graphics/device/JQGraphic4Device.h"
#include "graphics/device/JQGraphic4DeviceStateDX.h"
#include "graphics/device/JQGraphic4OutputWindow.h"
#include "graphics/device/JQGraphic4System.h"
#include "platform/d3d9/JQD3D9.h"
#include "ui/tests/ui_test_support.h"

namespace {

constexpr sint32 kScreenW = 640, kScreenH = 480;
// With the main window these make 1 + 40 + 40 * 6 + 19 = 300 windows. The hand-written frame draws
// no children, hence its 1 + 40 + 19 = 60 quads.
constexpr int kBuffered = 40, kChildren = 6, kPanels = 19, kDirty = 5;
constexpr sint32 kBufW = 64, kBufH = 48;

// The blend of buffered window i: copy, alpha, premultiplied alpha, colour key, alpha test.
constexpr uint32 kBlendFlags[5] = {0, winflag_alphablend, winflag_alphablend | winflag_premulalpha, winflag_pbufftrans,
                                   winflag_alphatest};

// A window that paints itself in one flat colour, so that a frame's cost lies in the toolkit's own
// work and not in elaborate drawing.
class cBenchWin : public cJQWin {
 public:
  cBenchWin(cIJQWinMgr* mgr, cJQRect area, uint32 argb, uint32 flags) : cJQWin(mgr, mgr->GetKeyboard()), mnColor(argb) {
    SetAreaRect(area);
    if (flags) SetFlag(flags, true);
  }
  bool Draw() override {
    cIJQPaintContext* pc = GetDrawContext();
    if (!pc) return false;
    pc->SetColor(mnColor);
    // The rectangle starts at 0, 0 because it is in the window's own coordinates, not its
    // parent's.
    pc->FillRect({0, 0, GetWidth(), GetHeight()});
    return true;
  }

 private:
  uint32 mnColor;
};

// The manager's pass: the main window redrawn.
class cBenchWinMgr : public nUITest::cTestWinMgr {
 public:
  void DrawWindows() override {
    if (cIJQWin* main = GetMainWindow()) main->Redraw();
  }
};

// Eight columns by five rows. The 78 x 60 pitch leaves gaps around the 64 x 48 windows, and the
// last one (i = 39) ends at 618, 296, above the panels, which start at y = 320.
cJQRect BufferRect(int i) {
  const sint32 x = 8 + (i % 8) * 78, y = 8 + (i / 8) * 60;
  return {x, y, x + kBufW, y + kBufH};
}
// Ten columns, so the 19 panels fill one row and nine places of a second, which ends at y = 450,
// inside the screen.
cJQRect PanelRect(int i) {
  const sint32 x = 8 + (i % 10) * 62, y = 320 + (i / 10) * 70;
  return {x, y, x + 56, y + 60};
}
// Half alpha goes to the two alpha-blended kinds only, i % 5 being 1 or 2; for i = 1 the result is
// 0x802D8040. Red peaks at 40 + 39 * 5 = 235, so it stays within its byte.
uint32 BufferColour(int i) {
  const uint32 alpha = (i % 5 == 1 || i % 5 == 2) ? 0x80u : 0xFFu;
  return alpha << 24 | uint32(40 + i * 5) << 16 | 0x8040u;
}

// The device, the canvas services and the window tree, made once per program.
struct sScreen {
  cBenchWinMgr mgr;  // (made before the framework is set)
  cJQFrameWork framework;
  // Stays null until the constructor has finished its last step, so a null device tells the
  // benchmarks that some part of the setup failed.
  cJQGraphic4Device* device = nullptr;
  cJQRefPtr<cBenchWin> root;
  std::vector<cJQRefPtr<cBenchWin>> windows;
  // Plain pointers into the windows that the vector above holds references to.
  std::vector<cBenchWin*> buffered;
  int windowCount = 0;

  // Takes a reference that is not given back here, registers the service and returns it, so that a
  // call such as Start can follow directly.
  template <class T>
  T* Add(T* service) {
    service->AddRef();
    framework.RegisterService(service);
    return service;
  }
  // Builds from the bottom up: framework, output window, graphics system, device, 2D services,
  // canvas, then the window tree. A step that fails returns early and leaves device null.
  sScreen() {
    JQSetFrameWork(&framework);
    Add(new cJQMessageServer());
    auto* window = Add(new cJQGraphic4OutputWindow());
    if (!window->Start()) return;
    window->SetClientSize(kScreenW, kScreenH);
    auto* system = new cJQGraphic4System();
    system->AddRef();
    system->SetOutputWindow(window);
    if (!system->InitService()) return;
    cJQGraphic4Device* d = system->GetActiveDevice();
    cJQGraphic4DeviceSettings settings;
    if (!d || !d->Create(settings)) return;
    if (!Add(new cJQDraw2DService())->Start()) return;
    if (!Add(new cJQGraphic4Draw2DHolder())->Start()) return;
    auto* canvas = Add(new cJQGraphic4Canvas());
    if (!canvas->Init() || !canvas->GetScreenSurface()->IsLive()) return;
    root = cJQRefPtr<cBenchWin>(new cBenchWin(&mgr, {0, 0, kScreenW, kScreenH}, 0xFF203040, 0));
    root->Create();
    mgr.SetMainWindow(root.get());
    windowCount = 1;
    // The vector keeps the reference and the caller gets a plain pointer, which is how a buffered
    // window can then serve as the parent of its children.
    auto add = [&](cBenchWin* parent, cJQRect area, uint32 argb, uint32 flags) {
      windows.emplace_back(new cBenchWin(&mgr, area, argb, flags));
      parent->AddChild(windows.back().get());
      ++windowCount;
      return windows.back().get();
    };
    for (int i = 0; i < kBuffered; ++i) {
      // The flags repeat every five windows, so each of the five blends gets eight of the 40.
      cBenchWin* b = add(root.get(), BufferRect(i), BufferColour(i), winflag_pbuff | kBlendFlags[i % 5]);
      buffered.push_back(b);
      for (int c = 0; c < kChildren; ++c) {
        // Three columns by two rows; the last child (c = 5) covers 42, 26 to 60, 44 and so stays
        // inside the 64 x 48 buffer.
        const sint32 x = 2 + (c % 3) * 20, y = 4 + (c / 3) * 22;
        add(b, {x, y, x + 18, y + 18}, 0xFF000000u | uint32(c * 40) << 8 | 0xC0, 0);
      }
    }
    for (int i = 0; i < kPanels; ++i) add(root.get(), PanelRect(i), 0xFF808080u + uint32(i), 0);
    // Set last, because the benchmarks take it as the sign that the whole screen is ready.
    device = d;
  }
};

sScreen& Screen() {
  // Never deleted, so nothing is torn down at program exit. The toolkit and hand-written
  // benchmarks share this one screen and its device.
  static sScreen* s = new sScreen();
  return *s;
}

void WindowsFrame(benchmark::State& state, int dirty) {
  sScreen& s = Screen();
  if (!s.device) return state.SkipWithError("no device or canvas");
  state.counters["windows"] = s.windowCount;
  int next = 0;
  for (auto _ : state) {
    // next runs on across frames, so with five per frame the buffers take turns: 0 to 4, then 5 to
    // 9, and back to 0 after eight frames. Five neighbours always include one window of each
    // blend.
    for (int k = 0; k < dirty; ++k) s.buffered[size_t(next++ % kBuffered)]->Invalidate();
    s.device->BeginScene();
    s.mgr.DrawWindows();
    s.device->EndScene();
    // Inside the timed loop, in the place where the hand-written frame calls glFinish.
    s.device->Finish();
  }
  state.counters["fps"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
void BM_DrawWindowsClean(benchmark::State& state) { WindowsFrame(state, 0); }
void BM_DrawWindowsDirty(benchmark::State& state) { WindowsFrame(state, kDirty); }
// Wall time is measured because CPU time would leave out time spent waiting for the graphics work;
// the fps rate follows the same clock.
BENCHMARK(BM_DrawWindowsClean)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DrawWindowsDirty)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same screen by hand: one program, one unit quad, a rectangle and a colour per draw; the
// 40 buffers are textures of their own, blended as their windows are.
void HandFrame(benchmark::State& state, int dirty) {
  sScreen& s = Screen();
  if (!s.device) return state.SkipWithError("no device or canvas");
  if (!JQD3D9MakeContextCurrent(s.device->GetDirect3DDevice())) return state.SkipWithError("no context");
  // Stretches the unit quad over uRect, given in pixels, and maps that to clip space: with a scale
  // of 2 / 640, x = 0 becomes -1 and x = 640 becomes 1. y is flipped, as the rectangles count
  // downwards from the top.
  const char* vs = R"(#version 330 core
layout(location=0) in vec2 aCorner; uniform vec4 uRect; uniform vec2 uScale; out vec2 vTex;
void main() {
  vec2 p = mix(uRect.xy, uRect.zw, aCorner);
  gl_Position = vec4(p.x * uScale.x - 1.0, 1.0 - p.y * uScale.y, 0.5, 1.0); vTex = aCorner; })";
  // One program does both solid and textured quads, so the loop never switches programs. With
  // uTest on, only pixels of zero alpha are dropped.
  const char* fs = R"(#version 330 core
in vec2 vTex; uniform sampler2D uImage; uniform vec4 uColor; uniform float uTextured; uniform float uTest;
out vec4 oColor;
void main() {
  vec4 c = uTextured > 0.5 ? texture(uImage, vTex) : uColor;
  if (uTest > 0.5 && c.a <= 0.0) discard;
  oColor = c;
})";
  GLuint prog = Compile(vs, fs);
  if (!prog) return state.SkipWithError("hand-written program did not link");
  sBenchGLTarget target(kScreenW, kScreenH, false);
  std::vector<GLuint> textures(kBuffered);
  glGenTextures(kBuffered, textures.data());
  // Kept for the whole run, since the dirty frames upload from them again.
  std::vector<std::vector<uint32>> images(kBuffered);
  glActiveTexture(GL_TEXTURE0);
  for (int i = 0; i < kBuffered; ++i) {
    images[size_t(i)].assign(size_t(kBufW) * kBufH, BufferColour(i));
    glBindTexture(GL_TEXTURE_2D, textures[size_t(i)]);
    // GL_BGRA bytes match the 0xAARRGGBB words as a little-endian machine stores them.
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, kBufW, kBufH, 0, GL_BGRA, GL_UNSIGNED_BYTE, images[size_t(i)].data());
    // The default minifying filter expects mipmaps; with only level 0 present the texture would be
    // incomplete and would not sample properly.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  }
  GLuint vao, vbo;
  glGenVertexArrays(1, &vao);
  glBindVertexArray(vao);
  glGenBuffers(1, &vbo);
  glBindBuffer(GL_ARRAY_BUFFER, vbo);
  // Corner order for a triangle strip of two triangles; each corner is two floats, hence the
  // stride of 8 below.
  const float corners[8] = {0, 0, 0, 1, 1, 0, 1, 1};
  glBufferData(GL_ARRAY_BUFFER, sizeof(corners), corners, GL_STATIC_DRAW);
  glEnableVertexAttribArray(0);
  glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 8, nullptr);
  // glUniform calls act on the program in use, so this has to come before them.
  glUseProgram(prog);
  glUniform2f(glGetUniformLocation(prog, "uScale"), 2.0f / kScreenW, 2.0f / kScreenH);
  glUniform1i(glGetUniformLocation(prog, "uImage"), 0);
  const GLint rectAt = glGetUniformLocation(prog, "uRect"), colourAt = glGetUniformLocation(prog, "uColor"),
              texturedAt = glGetUniformLocation(prog, "uTextured"), testAt = glGetUniformLocation(prog, "uTest");
  // The context is shared with the toolkit's device, so tests that could reject the quads are
  // turned off explicitly.
  glDisable(GL_DEPTH_TEST);
  glDisable(GL_CULL_FACE);
  glDisable(GL_SCISSOR_TEST);
  auto quad = [&](const cJQRect& r) {
    glUniform4f(rectAt, float(r.left), float(r.top), float(r.right), float(r.bottom));
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
  };
  // Expects uTextured to be 0, or the shader ignores the colour. 0xFF203040 is passed as 32/255,
  // 48/255, 64/255 and 1.
  auto solid = [&](const cJQRect& r, uint32 argb) {
    glUniform4f(colourAt, float(argb >> 16 & 0xFF) / 255, float(argb >> 8 & 0xFF) / 255, float(argb & 0xFF) / 255,
                float(argb >> 24) / 255);
    quad(r);
  };
  int next = 0;
  for (auto _ : state) {
    for (int k = 0; k < dirty; ++k) {
      const size_t i = size_t(next++ % kBuffered);
      glBindTexture(GL_TEXTURE_2D, textures[i]);
      // The pixels are the same as before; it is the cost of the upload that counts.
      glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, kBufW, kBufH, GL_BGRA, GL_UNSIGNED_BYTE, images[i].data());
    }
    glDisable(GL_BLEND);
    glUniform1f(texturedAt, 0.0f);
    glUniform1f(testAt, 0.0f);
    solid({0, 0, kScreenW, kScreenH}, 0xFF203040);
    glUniform1f(texturedAt, 1.0f);
    for (int i = 0; i < kBuffered; ++i) {
      // Follows the order of kBlendFlags. Kinds 3 and 4, colour key and alpha test, share the
      // default branch: no blending, with the shader's alpha test on.
      switch (i % 5) {
        case 0: glDisable(GL_BLEND); break;
        case 1:
          glEnable(GL_BLEND);
          glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
          break;
        case 2:
          glEnable(GL_BLEND);
          glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
          break;
        default:
          glDisable(GL_BLEND);
          glUniform1f(testAt, 1.0f);
      }
      glBindTexture(GL_TEXTURE_2D, textures[size_t(i)]);
      quad(BufferRect(i));
      // Switched off after each quad, so that the test does not carry over to the next kind or to
      // the panels.
      glUniform1f(testAt, 0.0f);
    }
    glDisable(GL_BLEND);
    glUniform1f(texturedAt, 0.0f);
    for (int i = 0; i < kPanels; ++i) solid(PanelRect(i), 0xFF808080u + uint32(i));
    glFinish();
  }
  state.counters["fps"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
  glBindVertexArray(0);
  glDeleteVertexArrays(1, &vao);
  glDeleteBuffers(1, &vbo);
  glUseProgram(0);
  glDeleteProgram(prog);
  glDeleteTextures(kBuffered, textures.data());
  // The GL calls above changed the shared context without going through the device, so its state
  // cache, where there is one, must be told before the toolkit draws again.
  if (cJQGraphic4DeviceStateDX* cache = s.device->GetStateCache()) cache->MarkDeferredStateDirty();
}
void BM_HandGLClean(benchmark::State& state) { HandFrame(state, 0); }
void BM_HandGLDirty(benchmark::State& state) { HandFrame(state, kDirty); }
BENCHMARK(BM_HandGLClean)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_HandGLDirty)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
