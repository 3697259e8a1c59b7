#pragma once
// The 2D drawing module's director (id kDraw2DDirectorID): the module's
// classes. It hangs below the graphics module's director once that exists;
// until then the program's top director adds it.
#include "framework/core/JQDirector.h"

class cJQDraw2DDirector : public cJQCOMDirector {
 public:
  cJQDraw2DDirector();
  uint32 GetDirectorId() override;
  // Installs pooled drawing surfaces as the image module's surfaces, then
  // creates the 2D surface service (kCLSIDJQDraw2DService) and registers it
  // with the framework; true whether or not that succeeds.
  bool OnStart(cIJQCOM* com) override;
};

// Built on first use, lives until exit.
cJQDraw2DDirector* GetDraw2DDirector();
