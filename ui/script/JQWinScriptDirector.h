#pragma once
// The UI-script module's director (kJQWinScriptDirectorID): the script
// manager, the item list, the "LEGACY" record reader and the custom script
// window by class id. Its start hook creates the manager and registers it
// with the framework as a service.
#include "framework/core/JQDirector.h"

class cJQWinScriptDirector : public cJQCOMDirector {
 public:
  cJQWinScriptDirector();
  uint32 GetDirectorId() override;
  bool OnStart(cIJQCOM* com) override;
};

// Built on first use, lives until exit.
cJQWinScriptDirector* JQGetWinScriptDirector();
