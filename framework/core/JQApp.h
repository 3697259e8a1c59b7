#pragma once
// The application interface and the application base: a system service of the
// application band whose service id is the application's class id. The
// program's application object derives from cJQApp.
#include "framework/core/JQString.h"
#include "framework/core/JQSystemService.h"

class cIJQFrameWork;

constexpr uint32 kIIDJQApp = 102;

class cIJQApp : public cIJQUnknown {
 public:
  // The application object itself, as a service.
  virtual cIJQSystemService* GetAppService() = 0;
  // Forwards to the framework's RegisterService.
  virtual bool RegisterService(cIJQSystemService* service) = 0;
  virtual const char* GetName() = 0;
  // The start gate: false aborts start-up.
  virtual bool PrepareStart() = 0;
  // End of start-up.
  virtual bool OnStarted() = 0;
  // True when the application ran its own message loop (then the framework's
  // loop does not run).
  virtual bool RunOwnLoop() = 0;
  // Start of shutdown.
  virtual bool OnShutdown() = 0;
  virtual cIJQFrameWork* GetFrameWork() = 0;
  // The three set-up steps of start-up, called in the order CreateServices,
  // RegisterDirectors, CompleteSetup.
  virtual void CompleteSetup() = 0;
  virtual void RegisterDirectors() = 0;
  virtual void CreateServices() = 0;
  // Reads the resource-group file; the framework never calls it.
  virtual bool ReadResourceConfiguration() = 0;

 protected:
  ~cIJQApp() = default;
};

// Releasing the application object never deletes it (Release is RemoveRef):
// it lives until the process ends (or until its owner deletes it).
class cJQApp : public cJQSystemService, public cIJQApp {
 public:
  cJQApp(uint32 classId, const char* name);
  ~cJQApp() override = default;

  // 102 with the cIJQApp part, kIIDJQSystemService with the service; other ids
  // to the reference-count part.
  bool QueryInterface(uint32 iid, void** out) override;
  uint32 AddRef() override { return cJQSystemService::AddRef(); }
  uint32 Release() override { return cJQSystemService::RemoveRef(); }

  cIJQSystemService* GetAppService() override { return this; }
  bool RegisterService(cIJQSystemService* service) override;
  const char* GetName() override { return msName.ToChar(); }
  bool PrepareStart() override { return true; }
  bool OnStarted() override { return true; }
  bool RunOwnLoop() override { return false; }
  bool OnShutdown() override { return true; }
  cIJQFrameWork* GetFrameWork() override;
  void CompleteSetup() override {}
  void RegisterDirectors() override {}
  void CreateServices() override {}
  bool ReadResourceConfiguration() override { return true; }

 protected:
  cJQString msName;
};
