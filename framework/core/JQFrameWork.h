#pragma once
// The one framework object of the process: the service table, the tick and
// idle lists, the life-cycle hooks, the COM object, the command line and the
// standard streams; and the life cycle it drives (start-up states 0 to 6, the
// run state 7 with the message loop, shutdown states 8 to 14).
#include <map>
#include <unordered_map>
#include <vector>

#include "framework/core/JQCOM.h"
#include "framework/core/JQCriticalSection.h"
#include "framework/core/JQSystemService.h"
#include "platform/win/JQWinTypes.h"

class cIJQApp;
class cJQCommandLine;  // framework/util/JQCommandLine.h
class cJQOStream;      // framework/util/JQStream.h
class cJQIStream;

constexpr uint32 kIIDJQFrameWork = 101;
constexpr uint32 kIIDJQFrameWorkW32 = 0x23ea70a1;
constexpr uint32 kIIDJQLifeCycleHooks = 0x03FA40BF;
constexpr uint32 kIIDJQThrowConfirmation = 0xA4B30150;

// Window handles of the Windows side (the platform layer's window handles).
using tJQWindowHandle = nJQWin::HWND;

// Told at seven fixed points of the life cycle; the framework ignores the
// answers. Every COM director implements it.
class cIJQLifeCycleHooks : public cIJQUnknown {
 public:
  // After the application's start gate, before the system band starts.
  virtual bool PreFrameWorkInit() = 0;
  // After the system band has started.
  virtual bool PostFrameWorkInit() = 0;
  // At the very end of start-up.
  virtual bool PostAppInit() = 0;
  // At the start of shutdown, before the application's OnShutdown.
  virtual bool PreAppShutdown() = 0;
  // After the application band has stopped.
  virtual bool PostAppShutdown() = 0;
  // After the system band has stopped and ticking is off.
  virtual bool PostSystemShutdown() = 0;
  // From AbortiveQuit.
  virtual bool OnAbortiveQuit() = 0;
  // Never called by the framework.
  virtual bool OnReserved() = 0;

 protected:
  ~cIJQLifeCycleHooks() = default;
};

// Called by ForEachService with each service's kIIDJQUnknown answer.
class cIJQServiceEnumerator : public cIJQUnknown {
 public:
  virtual bool OnService(cIJQUnknown* service, uintptr_t a, uintptr_t b) = 0;

 protected:
  ~cIJQServiceEnumerator() = default;
};

class cIJQFrameWork;

// The framework's Windows side.
class cIJQFrameWorkW32 : public cIJQUnknown {
 public:
  virtual cIJQFrameWork* GetFrameWork() = 0;
  virtual void* GetInstance() = 0;
  virtual tJQWindowHandle GetMainWindow() = 0;
  virtual void SetMainWindow(tJQWindowHandle window) = 0;

 protected:
  ~cIJQFrameWorkW32() = default;
};

// Life-cycle states.
enum eJQLifeCycleState : sint32 {
  kJQStateSetup = 0,             // command line, COM object, application set-up
  kJQStateStartGate = 1,         // application start gate
  kJQStateSystemStarting = 3,    // (2 and 3) system band starting
  kJQStateAppStarting = 4,       // application band starting
  kJQStateLateStarting = 5,      // late band starting
  kJQStateStarted = 6,           // application told it has started
  kJQStateRunning = 7,           // message loop
  kJQStateLateStopping = 10,     // (8, 9, 10) late band stopping
  kJQStateAppStopping = 11,      // application band stopping
  kJQStateSystemStopping = 12,   // system band stopping, lists cleared, COM stopped
  kJQStateDone = 14,             // (13, 14) globals released
};

class cIJQFrameWork : public cIJQUnknown {
 public:
  virtual bool RegisterService(cIJQSystemService* service) = 0;
  virtual bool UnregisterService(cIJQSystemService* service) = 0;
  virtual bool LookupService(uint32 serviceId, uint32 iid, void** out) = 0;
  virtual bool ForEachService(cIJQServiceEnumerator* enumerator, uintptr_t a, uintptr_t b) = 0;
  virtual bool AttachHooks(cIJQLifeCycleHooks* hooks) = 0;
  virtual bool DetachHooks(cIJQLifeCycleHooks* hooks) = 0;
  virtual bool JoinTickList(cIJQSystemService* service) = 0;
  virtual bool LeaveTickList(cIJQSystemService* service) = 0;
  virtual bool JoinIdleList(cIJQSystemService* service) = 0;
  virtual bool LeaveIdleList(cIJQSystemService* service) = 0;
  virtual sint32 GetIdlePassInterval() = 0;
  // Values below 1 become 1.
  virtual void SetIdlePassInterval(sint32 interval) = 0;
  virtual void RunTickPass(uint32 passNumber) = 0;
  virtual void RunIdlePass() = 0;
  virtual bool IsTicking() = 0;
  virtual void SetTicking(bool ticking) = 0;
  virtual void RequestQuit(sint32 exitCode) = 0;
  [[noreturn]] virtual void AbortiveQuit(sint32 exitCode) = 0;
  // The framework's command line (null until the program supplies the
  // command-line class, see sJQFrameWorkPlugins).
  virtual cJQCommandLine* GetCmdLine() = 0;
  virtual bool GetReservedFlag() = 0;
  virtual cIJQCOM* GetCOM() = 0;
  virtual sint32 GetLifeCycleState() = 0;
  virtual sint32 GetReservedValue() = 0;
  virtual sint32 GetReservedValue2() = 0;
  virtual sint32 GetReservedValue3() = 0;
  virtual void SetReservedValue(sint32 value) = 0;
  // Stores the level and publishes it as "JQFRAMEWORK_DEBUG_LEVEL".
  virtual void SetTraceLevel(sint32 level) = 0;
  virtual sint32 GetTraceLevel() = 0;
  // Standard streams (kinds 0 and 1 output, 2 input); a discarding stream is
  // made when none is set. No reference is added.
  virtual cJQOStream* GetOutStream0() = 0;
  virtual cJQOStream* GetOutStream1() = 0;
  virtual cJQIStream* GetInStream() = 0;
  virtual bool QueryStdStream(sint32 kind, uint32 iid, void** out) = 0;
  virtual bool SetStdStream(sint32 kind, cIJQUnknown* stream) = 0;
  virtual void SetAppObject(cIJQApp* app) = 0;
  virtual cIJQApp* GetAppObject() = 0;
  // A warning box titled "Exception encountered" (ticking paused meanwhile).
  virtual void ShowExceptionBox(const char* text) = 0;
  virtual cIJQUnknown* GetThrowConfirmation() = 0;
  virtual bool StartSystemBand() = 0;
  virtual bool StartApplicationBand() = 0;
  virtual bool StartLateBand() = 0;
  virtual bool StopLateBand() = 0;
  virtual bool StopApplicationBand() = 0;
  virtual bool StopSystemBand() = 0;
  virtual void ReservedNoOp() = 0;
  // The message loop; returns the exit code.
  virtual sint32 PumpMessages() = 0;

  // The life cycle, run by JQRunFrameWork on the framework global.
  virtual bool RunStartup(const cJQCommandLine* commandLine, bool ownLoop) = 0;
  virtual bool RunMainLoop() = 0;
  virtual bool RunShutdown() = 0;

 protected:
  ~cIJQFrameWork() = default;
};

// What the framework needs of later modules (the command-line class, the
// discarding streams and the throw confirmation); the program fills these in
// before it builds its framework object. Unset entries leave the matching
// feature empty (no command line, null streams).
struct sJQFrameWorkPlugins {
  // Makes a copy of `from` (an empty command line for null); destroys one;
  // makes the program's full path its word 0.
  cJQCommandLine* (*copyCommandLine)(const cJQCommandLine* from) = nullptr;
  void (*destroyCommandLine)(cJQCommandLine* commandLine) = nullptr;
  void (*setProgramPath)(cJQCommandLine* commandLine) = nullptr;
  // A discarding stream of kind 0/1 (output) or 2 (input), with one reference.
  cIJQUnknown* (*createNullStream)(sint32 kind) = nullptr;
  // The throw-confirmation object (kIIDJQThrowConfirmation), with one reference.
  cIJQUnknown* (*createThrowConfirmation)() = nullptr;
};
void JQSetFrameWorkPlugins(const sJQFrameWorkPlugins& plugins);
const sJQFrameWorkPlugins& JQGetFrameWorkPlugins();

// Process globals.
cIJQFrameWork* JQFrameWorkInstance();
void JQSetFrameWork(cIJQFrameWork* framework);
void JQSetApplication(cIJQApp* app);
void JQReleaseGlobals();
sint32 JQGetExitCode();
void JQSetExitCode(sint32 code);
// The application global without reference counting (SetAppObject).
cIJQApp* JQGetApplicationGlobal();
void JQSetApplicationGlobal(cIJQApp* app);

class cJQFrameWork : public cIJQFrameWork, public cIJQFrameWorkW32 {
 public:
  cJQFrameWork();
  virtual ~cJQFrameWork();
  cJQFrameWork(const cJQFrameWork&) = delete;
  cJQFrameWork& operator=(const cJQFrameWork&) = delete;

  // 1 and 101: the main interface; kIIDJQFrameWorkW32: the Windows side.
  bool QueryInterface(uint32 iid, void** out) override;
  uint32 AddRef() override;
  // Below 2: returns 0 and changes nothing; the framework is never deleted
  // through Release.
  uint32 Release() override;

  bool RegisterService(cIJQSystemService* service) override;
  bool UnregisterService(cIJQSystemService* service) override;
  bool LookupService(uint32 serviceId, uint32 iid, void** out) override;
  bool ForEachService(cIJQServiceEnumerator* enumerator, uintptr_t a, uintptr_t b) override;
  bool AttachHooks(cIJQLifeCycleHooks* hooks) override;
  bool DetachHooks(cIJQLifeCycleHooks* hooks) override;
  bool JoinTickList(cIJQSystemService* service) override;
  bool LeaveTickList(cIJQSystemService* service) override;
  bool JoinIdleList(cIJQSystemService* service) override;
  bool LeaveIdleList(cIJQSystemService* service) override;
  sint32 GetIdlePassInterval() override;
  void SetIdlePassInterval(sint32 interval) override;
  void RunTickPass(uint32 passNumber) override;
  void RunIdlePass() override;
  bool IsTicking() override { return mbTicking.load(std::memory_order_relaxed); }
  void SetTicking(bool ticking) override { mbTicking.store(ticking, std::memory_order_relaxed); }
  void RequestQuit(sint32 exitCode) override;
  [[noreturn]] void AbortiveQuit(sint32 exitCode) override;
  cJQCommandLine* GetCmdLine() override { return mpCommandLine; }
  bool GetReservedFlag() override { return mbReservedFlag; }
  cIJQCOM* GetCOM() override { return &mCOM; }
  sint32 GetLifeCycleState() override { return mnState.load(); }
  sint32 GetReservedValue() override { return mnReservedValue; }
  sint32 GetReservedValue2() override { return GetReservedValue(); }
  sint32 GetReservedValue3() override { return GetReservedValue(); }
  void SetReservedValue(sint32 value) override { mnReservedValue = value; }
  void SetTraceLevel(sint32 level) override;
  sint32 GetTraceLevel() override { return mnTraceLevel; }
  cJQOStream* GetOutStream0() override;
  cJQOStream* GetOutStream1() override;
  cJQIStream* GetInStream() override;
  bool QueryStdStream(sint32 kind, uint32 iid, void** out) override;
  bool SetStdStream(sint32 kind, cIJQUnknown* stream) override;
  void SetAppObject(cIJQApp* app) override;
  cIJQApp* GetAppObject() override;
  void ShowExceptionBox(const char* text) override;
  cIJQUnknown* GetThrowConfirmation() override { return mpThrowConfirmation; }
  bool StartSystemBand() override;
  bool StartApplicationBand() override;
  bool StartLateBand() override;
  bool StopLateBand() override;
  bool StopApplicationBand() override;
  bool StopSystemBand() override;
  void ReservedNoOp() override {}
  sint32 PumpMessages() override;
  bool RunStartup(const cJQCommandLine* commandLine, bool ownLoop) override;
  bool RunMainLoop() override;
  bool RunShutdown() override;

  // cIJQFrameWorkW32
  cIJQFrameWork* GetFrameWork() override { return this; }
  void* GetInstance() override { return mpInstance; }
  tJQWindowHandle GetMainWindow() override;
  void SetMainWindow(tJQWindowHandle window) override;

  cJQCOM& COM() { return mCOM; }
  uint32 GetRefCount();

 protected:
  void SetState(sint32 state) { mnState.store(state); }
  // Message-loop pieces the program's subclass reuses.
  bool OwnLoopQuitRequested(sint32* exitCode);

 private:
  enum eHook { kHookPreFrameWorkInit, kHookPostFrameWorkInit, kHookPostAppInit, kHookPreAppShutdown,
               kHookPostAppShutdown, kHookPostSystemShutdown, kHookOnAbortiveQuit };
  bool NotifyHooks(eHook hook);
  // Snapshot of the services with a reference each; descending priority unless
  // `ascending`.
  void SnapshotServices(std::vector<cIJQSystemService*>& out, bool ascending);
  cIJQUnknown* StdStream(sint32 kind);

  uint32 mnRefCount = 0;
  cJQCOM mCOM;
  std::vector<cIJQLifeCycleHooks*> mHooks;
  std::multimap<sint32, cIJQSystemService*> mServicesByPriority;
  std::unordered_map<uint32, cIJQSystemService*> mServicesById;
  std::vector<cIJQSystemService*> mIdleList;
  std::vector<cIJQSystemService*> mIdleRelease;
  std::vector<cIJQSystemService*> mTickList;
  std::vector<cIJQSystemService*> mTickRelease;
  std::atomic<bool> mbTicking{false};
  sint32 mnIdleInterval = 4;
  uint32 mnPassCounter = 0;
  uint32 mnIdlePassNumber = 0;
  bool mbReservedFlag = false;
  std::atomic<sint32> mnState{0};
  bool mbWalkingServices = false;
  bool mbLookingUp = false;
  bool mbCopyingIdle = false;
  bool mbCopyingTick = false;
  bool mbCopyingHooks = false;
  sint32 mnIdleNesting = 0;
  sint32 mnTickNesting = 0;
  cJQCriticalSection mLock;
  cJQCommandLine* mpCommandLine = nullptr;
  bool mbOwnLoop = false;
  sint32 mnReservedValue = 0;
  struct sStdStream {
    cIJQUnknown* object = nullptr;  // holds the reference
    void* iface = nullptr;          // its answer for the stream interface
  };
  sStdStream mStreams[3];
  sint32 mnTraceLevel = 2;
  cIJQUnknown* mpThrowConfirmation = nullptr;
  bool mbQuitRequested = false;
  uint32 mnMainThreadId = 0;  // the thread that ran RunStartup
  sint32 mnRequestedExitCode = 0;
  void* mpInstance = nullptr;
  tJQWindowHandle mpMainWindow = nullptr;
  // Reused copy buffers of the tick and idle passes, one per nesting depth,
  // so that a pass allocates nothing once warm.
  std::vector<std::vector<cIJQSystemService*>> mTickCopies;
  std::vector<std::vector<cIJQSystemService*>> mIdleCopies;
};
