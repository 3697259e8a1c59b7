// Frames through the graphics device (scene, clear, draws, present), next to the same calls on a
// raw layer device of the same size in the same run: an empty frame and a frame of 1,000 small
// draws. Goal: the device's overhead under 5 % of the raw frame. Both devices draw in the same
// states, so both rasterise the same triangles.
#include <benchmark/benchmark.h>

#include "framework/core/JQFrameWork.h"
#include "graphics/device/JQGraphic4Device.h"
#include "graphics/device/JQGraphic4OutputWindow.h"
#include "graphics/device/JQGraphic4System.h"
#include "platform/d3d9/JQD3D9.h"

using namespace nJQD3D9;

namespace {

constexpr int kDraws = 1000;

struct Setup {
  cJQFrameWork framework;
  cJQGraphic4OutputWindow* window = nullptr;
  cJQGraphic4System* system = nullptr;
  cJQGraphic4Device* device = nullptr;
  IDirect3D9* rawD3D = nullptr;
  IDirect3DDevice9* raw = nullptr;
  IDirect3DVertexBuffer9* deviceVB = nullptr;
  IDirect3DVertexBuffer9* rawVB = nullptr;
  bool ok = false;

  static IDirect3DVertexBuffer9* Triangles(IDirect3DDevice9* d) {
    IDirect3DVertexBuffer9* vb = nullptr;
    if (d->CreateVertexBuffer(3 * 12, 0, 2, D3DPOOL_MANAGED, &vb, nullptr) != D3D_OK) return nullptr;
    float* p = nullptr;
    vb->Lock(0, 0, reinterpret_cast<void**>(&p), 0);
    const float v[9] = {-0.1f, -0.1f, 0.5f, 0.1f, -0.1f, 0.5f, 0.0f, 0.1f, 0.5f};
    for (int i = 0; i < 9; ++i) p[i] = v[i];
    vb->Unlock();
    d->SetStreamSource(0, vb, 0, 12);
    d->SetFVF(2);
    return vb;
  }

  Setup() {
    JQSetFrameWork(&framework);
    window = new cJQGraphic4OutputWindow();
    window->AddRef();
    if (!window->Start()) return;
    window->SetClientSize(256, 256);
    system = new cJQGraphic4System();
    system->AddRef();
    system->SetOutputWindow(window);
    try {
      system->InitService();
    } catch (...) {
      return;
    }
    device = system->GetActiveDevice();
    cJQGraphic4DeviceSettings settings;
    if (!device || !device->Create(settings)) return;
    deviceVB = Triangles(device->GetD3DDevice());
    rawD3D = Direct3DCreate9(D3D_SDK_VERSION);
    D3DPRESENT_PARAMETERS pp{};
    pp.BackBufferWidth = 256;
    pp.BackBufferHeight = 256;
    pp.BackBufferFormat = D3DFMT_X8R8G8B8;
    pp.EnableAutoDepthStencil = 1;
    pp.AutoDepthStencilFormat = D3DFMT_D24S8;
    pp.PresentationInterval = 0x80000000u;
    if (!rawD3D || rawD3D->CreateDevice(0, D3DDEVTYPE_HAL, nullptr, 0x40, &pp, &raw) != D3D_OK) return;
    rawVB = Triangles(raw);
    // The raw device starts in the device's render and stage states, so that
    // both rasterise the same: with the layer's own defaults its culling
    // would drop every one of these triangles, which the device draws.
    IDirect3DDevice9* d = device->GetD3DDevice();
    for (DWORD state = D3DRS_ZENABLE; state <= D3DRS_BLENDOPALPHA; ++state) {
      DWORD value = 0;
      if (d->GetRenderState(D3DRENDERSTATETYPE(state), &value) == D3D_OK)
        raw->SetRenderState(D3DRENDERSTATETYPE(state), value);
    }
    for (DWORD stage = 0; stage < 8; ++stage)
      for (DWORD type = D3DTSS_COLOROP; type <= D3DTSS_CONSTANT; ++type) {
        DWORD value = 0;
        if (d->GetTextureStageState(stage, D3DTEXTURESTAGESTATETYPE(type), &value) == D3D_OK)
          raw->SetTextureStageState(stage, D3DTEXTURESTAGESTATETYPE(type), value);
      }
    ok = deviceVB && rawVB;
  }
  ~Setup() {
    if (deviceVB) deviceVB->Release();
    if (rawVB) rawVB->Release();
    if (raw) raw->Release();
    if (rawD3D) rawD3D->Release();
    if (system) {
      system->Stop();
      system->Release();
    }
    if (window) {
      window->Stop();
      window->Release();
    }
    JQSetFrameWork(nullptr);
  }
};

Setup& Get() {
  static Setup* setup = new Setup();
  return *setup;
}

void DeviceFrame(benchmark::State& state) {
  Setup& s = Get();
  if (!s.ok) {
    state.SkipWithError("no headless device");
    return;
  }
  const int draws = static_cast<int>(state.range(0));
  const float colour[4] = {1.0f, 0.25f, 0.25f, 0.5f};
  for (auto _ : state) {
    s.device->BeginScene();
    s.device->Clear(cJQGraphic4Device::kClearColor | cJQGraphic4Device::kClearDepth, colour, 1.0f, 0);
    for (int i = 0; i < draws; ++i) s.device->Draw(3, 1, 0);
    s.device->EndScene();
    s.device->GetD3DDevice()->Present(nullptr, nullptr, nullptr, nullptr);
  }
}

void RawFrame(benchmark::State& state) {
  Setup& s = Get();
  if (!s.ok) {
    state.SkipWithError("no headless device");
    return;
  }
  const int draws = static_cast<int>(state.range(0));
  for (auto _ : state) {
    s.raw->BeginScene();
    s.raw->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF404080u, 1.0f, 0);
    for (int i = 0; i < draws; ++i) s.raw->DrawPrimitive(D3DPT_TRIANGLELIST, 0, 1);
    s.raw->EndScene();
    s.raw->Present(nullptr, nullptr, nullptr, nullptr);
  }
}

BENCHMARK(DeviceFrame)->Arg(0)->Arg(kDraws)->Unit(benchmark::kMicrosecond);
BENCHMARK(RawFrame)->Arg(0)->Arg(kDraws)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
