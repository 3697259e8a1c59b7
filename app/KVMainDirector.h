#pragma once
// The program's top director: it heads the module directors of the tool's
// libraries (each the static director of its module), registers the
// program-level classes and, at start, creates the locale service and the
// value-message server and starts the module directors in their order.
// Modules that are not part of this build are left out of both lists.
#include "framework/core/JQDirector.h"

constexpr uint32 kKVMainDirectorID = 0x4E8A3C92;
// The common library's window service, created at start when a module
// registers it.
constexpr uint32 kClsidKVCommonWindowService = 0xAC0874D8;

class cKVMainDirector : public cJQCOMDirector {
 public:
  cKVMainDirector();
  uint32 GetDirectorId() override { return kKVMainDirectorID; }
  // Starts the framework-core director, creates and registers the locale
  // service and the value-message server, starts the module directors in
  // their order and creates the common window service and the window manager
  // service (class kClassJQWinMgr); a creation that fails
  // registers nothing. True.
  bool OnStart(cIJQCOM* com) override;

  // The module directors started by OnStart, in order.
  const std::vector<cIJQCOMDirector*>& StartOrder() const { return mStartOrder; }

 private:
  std::vector<cIJQCOMDirector*> mStartOrder;
};

// Built on first use, lives until exit.
cKVMainDirector* KVGetMainDirector();
