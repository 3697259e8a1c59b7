#pragma once
// The headless graphics device of the fuzz targets that build device
// resources: a framework, a 16 x 16 output window and the graphics system,
// with a 16 MiB video-memory budget so that a huge input fails an allocation
// instead of exhausting the machine. `device` is the created device, null
// when the display can make none.
#include "framework/core/JQFrameWork.h"
#include "graphics/device/JQGraphic4Device.h"
#include "graphics/device/JQGraphic4OutputWindow.h"
#include "graphics/device/JQGraphic4System.h"
#include "platform/d3d9/JQD3D9.h"

struct sFuzzGraphics {
  cJQFrameWork framework;
  cJQGraphic4OutputWindow* window = nullptr;
  cJQGraphic4System* system = nullptr;
  cJQGraphic4Device* device = nullptr;
  // `prepare` runs first (before the framework is set), for the installs
  // the target needs.
  explicit sFuzzGraphics(void (*prepare)()) {
    if (prepare) prepare();
    JQSetFrameWork(&framework);
    nJQD3D9::JQD3D9SetVideoMemoryBudget(16u << 20);
    window = new cJQGraphic4OutputWindow();
    window->AddRef();
    if (!window->Start()) return;
    window->SetClientSize(16, 16);
    system = new cJQGraphic4System();
    system->AddRef();
    system->SetOutputWindow(window);
    try {
      if (!system->InitService()) return;
    } catch (...) {
      return;
    }
    cJQGraphic4Device* active = system->GetActiveDevice();
    cJQGraphic4DeviceSettings settings;
    if (active && active->Create(settings)) device = active;
  }
};
