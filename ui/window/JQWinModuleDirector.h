#pragma once
// The UI toolkit module's director (id kJQWinModuleDirectorID): the window
// classes of the toolkit, by class id. The program's top director adds it.
#include "framework/core/JQDirector.h"

constexpr uint32 kJQWinModuleDirectorID = 0x62BA00D1;

class cJQWinModuleDirector : public cJQCOMDirector {
 public:
  // Registers the base window (kJQWinClassID).
  cJQWinModuleDirector();
  uint32 GetDirectorId() override { return kJQWinModuleDirectorID; }
};

// Built on first use, lives until exit.
cJQWinModuleDirector* JQGetWinModuleDirector();
