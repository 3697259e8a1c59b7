// The graphics set-up of the benchmarks that draw on the device: a framework,
// a 64 x 64 output window and the graphics system with its device created
// windowed. `device` stays null when any step fails. Made once per program
// and never torn down, so the device outlives every benchmark.
#pragma once

#include "framework/core/JQFrameWork.h"
#include "graphics/device/JQGraphic4Device.h"
#include "graphics/device/JQGraphic4OutputWindow.h"
#include "graphics/device/JQGraphic4System.h"

namespace {

struct sBenchGraphics {
  cJQFrameWork framework;
  cJQGraphic4OutputWindow* window = nullptr;
  cJQGraphic4System* system = nullptr;
  cJQGraphic4Device* device = nullptr;
  // `prepare` runs first (before the framework is set), for installs the
  // benchmark needs.
  explicit sBenchGraphics(void (*prepare)()) {
    if (prepare) prepare();
    JQSetFrameWork(&framework);
    window = new cJQGraphic4OutputWindow();
    window->AddRef();
    if (!window->Start()) return;
    window->SetClientSize(64, 64);
    system = new cJQGraphic4System();
    system->AddRef();
    system->SetOutputWindow(window);
    if (!system->InitService()) return;
    device = system->GetActiveDevice();
    cJQGraphic4DeviceSettings settings;
    if (device && !device->Create(settings)) device = nullptr;
  }
};

// The program's set-up, made at the first call with that call's `prepare`.
sBenchGraphics& BenchGraphics(void (*prepare)() = nullptr) {
  static sBenchGraphics* g = new sBenchGraphics(prepare);
  return *g;
}

}  // namespace
