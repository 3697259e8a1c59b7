#pragma once
// The tool's application object, in its first form: it creates the framework
// services, runs the message loop until its first tick and then asks the
// framework to quit, so that a start of the program goes through the whole
// life cycle (start-up bands, the loop with tick and idle passes, shutdown).
#include "framework/core/JQApp.h"

constexpr uint32 kCLSIDKVApplication = 0x2E8A2881;

class cKVApplication : public cJQApp {
 public:
  cKVApplication(uint32 classId, const char* name);

  void CreateServices() override;
  bool OnStarted() override;
  bool Tick(uint32 passNumber) override;
  bool OnShutdown() override;
};
