#pragma once
// The window toolkit's class directories.
//
// cJQWinMgrClassDirector (id 0x041740BA): the window manager by class id.
// cJQWinClassDirector (id 0xA41740D1): every window class, control and
// toolkit service by class id, with the window-manager directory as its
// sub-director (searched first). Its start hook creates and registers the
// window manager and the control manager as system services. Classes of
// controls that have not landed yet are absent from the table.
#include "framework/core/JQDirector.h"

constexpr uint32 kWinMgrClassDirectorID = 0x041740BA;
constexpr uint32 kWinClassDirectorID = 0xA41740D1;

class cJQWinMgrClassDirector : public cJQCOMDirector {
 public:
  cJQWinMgrClassDirector();
  uint32 GetDirectorId() override { return kWinMgrClassDirectorID; }
};

class cJQWinClassDirector : public cJQCOMDirector {
 public:
  cJQWinClassDirector();
  uint32 GetDirectorId() override { return kWinClassDirectorID; }
  // Attaches the life-cycle hooks, then creates the window manager and the
  // control manager through `com` and registers both with the framework; a
  // class that cannot be made is skipped. True.
  bool OnStart(cIJQCOM* com) override;
};

// Built on first use, live until exit.
cJQWinMgrClassDirector* JQGetWinMgrClassDirector();
cJQWinClassDirector* JQGetWinClassDirector();
