#pragma once
// A framework of its own, made the process's framework, with the 2D service registered and
// started: what fuzz targets and benchmarks of the 2D drawing code draw through. Kept for the
// life of the process (never stopped or released).
#include "draw2d/JQDraw2DService.h"
#include "framework/core/JQFrameWork.h"

namespace d2test {

struct Draw2DWorld {
  Draw2DWorld() {
    service = new cJQDraw2DService();
    service->AddRef();
    framework.RegisterService(service);
    JQSetFrameWork(&framework);
    service->Start();
  }
  cJQFrameWork framework;
  cJQDraw2DService* service;
};

}  // namespace d2test
