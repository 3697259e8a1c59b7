#pragma once
// The framework-core module director: registers the message server, the
// message-queue registry, the message and the flagged message, and at start
// creates the message server and registers it with the framework.
#include "framework/core/JQDirector.h"

constexpr uint32 kJQFrameWorkCoreDirectorID = 0x252EBA2E;

class cJQFrameWorkCoreDirector : public cJQCOMDirector {
 public:
  cJQFrameWorkCoreDirector();
  uint32 GetDirectorId() override { return kJQFrameWorkCoreDirectorID; }
  // Creates the message server (as a system service) and registers it with
  // the framework; true.
  bool OnStart(cIJQCOM* com) override;
};

// Built on first use, lives until exit.
cJQFrameWorkCoreDirector* JQGetFrameWorkCoreDirector();
