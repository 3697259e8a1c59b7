#pragma once
// The graphics module's director (0x9D309433): it registers the module's services and painters
// with the framework, holds the font module's and the 2D drawing module's directors below
// itself, and at start creates the render canvas, the window host and the Draw2D holder and
// registers them as system services before starting the two module directors.
#include "framework/core/JQDirector.h"

constexpr uint32 kJQGraphic4ModuleDirector = 0x9D309433;
// The render canvas and window host services' classes.
constexpr uint32 kClassJQGraphic4Canvas = 0x20732180;
constexpr uint32 kClassJQGraphic4WindowHost = 0x445FABBB;

class cJQGraphic4ModuleDirector : public cJQCOMDirector {
 public:
  cJQGraphic4ModuleDirector();
  ~cJQGraphic4ModuleDirector() override = default;
  uint32 GetDirectorId() override { return kJQGraphic4ModuleDirector; }
  // Creates and registers the canvas, the window host and the Draw2D holder (a class that
  // cannot be made registers nothing), then starts the font and 2D drawing directors. True.
  bool OnStart(cIJQCOM* com) override;
};

// Built on first use, lives until exit.
cJQGraphic4ModuleDirector* JQGetGraphic4ModuleDirector();
