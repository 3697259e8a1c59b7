#pragma once
// The director of the graphics library's classes (0x3B63609C): it registers the classes of
// the device layer and of the device resources with the framework, and at start creates the
// output window and the graphics system and registers both as system services (the window,
// priority 1500002, starts before the system, 1500000). Built once on first use; the
// program's top director adds it as a sub-director.
#include "framework/core/JQDirector.h"

constexpr uint32 kJQGraphic4COMDirector = 0x3B63609C;

class cJQGraphic4COMDirector : public cJQCOMDirector {
 public:
  cJQGraphic4COMDirector();
  ~cJQGraphic4COMDirector() override = default;
  uint32 GetDirectorId() override { return kJQGraphic4COMDirector; }
  // Creates the output window and the graphics system with the system-service interface and
  // registers each with the framework (a class that cannot be made registers nothing). True.
  bool OnStart(cIJQCOM* com) override;
};

cJQGraphic4COMDirector* JQGetGraphic4COMDirector();
