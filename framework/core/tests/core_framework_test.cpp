/*
 * Drives the framework through start-up, tick and idle passes, service lookup, quitting and
 * shutdown, and checks the order in which things happen. Recording services, the recording
 * application and the recording hooks append short entries to the shared mLog, so a test can
 * compare a whole sequence as one string. A test prepares the application, calls Install() to make
 * framework and application known globally, runs the part under test, and then reads the log.
 * Services come from Make() and, once registered or joined to a list, live as long as the
 * framework holds them. The exit code, the message box backend and the stream plug-ins are
 * process-wide, so the tests that change them also put them back.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>
#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include "framework/core/JQAllocator.h"
#include "framework/core/JQDirectoryServiceIf.h"
#include "framework/core/JQSystemService.h"
#include "framework/core/JQSystemUtil.h"
#include "framework/core/tests/core_test_recorder.h"
#include "platform/win/JQWinMessageBox.h"
#include "platform/win/JQWinMessages.h"

using namespace nCoreTest;

namespace {

// One service to register: priority decides its place in the start order, and starts is the result
// its start call will report.
struct sServiceSpec {
  const char* name;
  sint32 priority;
  bool starts;
};

// One full run from start-up to shutdown. gate and appStarts are the answers the application
// gives, the two strings are the log entries expected from each half, and exitCode also decides
// what RunShutdown() is expected to return.
struct sLifeCycleCase {
  const char* title;
  bool gate;
  bool appStarts;
  std::vector<sServiceSpec> services;
  bool startupResult;
  sint32 exitCode;
  const char* expectedStartup;
  const char* expectedShutdown;
};

// The priorities sit on the edges of the bands. SE at -1999999 is the last value started in the
// group marked @3, A1 at -2000000 and AE at -2999999 bound the group marked @4, and L at -3000000
// falls into the one marked @5. E1 and E2 share 100 to show how ties are ordered.
const std::vector<sServiceSpec> kBands = {
    {"E1", 100, true},         {"E2", 100, true},          {"S5", 5, true},     {"SE", -1999999, true},
    {"A1", -2000000, true},    {"AE", -2999999, true},     {"L", -3000000, true},
};

// Takes the list by value, so kBands itself stays unchanged and can be reused by several cases. A
// name that isn't in the list returns an identical copy.
std::vector<sServiceSpec> With(std::vector<sServiceSpec> specs, const char* name, bool starts) {
  for (auto& spec : specs) {
    // The std::string makes this compare the characters; comparing two const char* would compare
    // addresses.
    if (std::string(spec.name) == name) spec.starts = starts;
  }
  return specs;
}

// The exact reverse of the full start order. It also serves the cases where a service or the
// application failed to start, because stop entries are expected for services that never ran, such
// as A1, AE and L when the application refuses.
const char* kFullShutdown =
    "H:preshut shutdown -L@10 -AE@11 -A1@11 -app@11 H:postappshut -SE@12 -S5@12 -E1@12 -E2@12 H:postsys";

// Must stay below kBands and kFullShutdown, as it copies both during static initialisation, which
// follows the order in this file. The start-up text ends where start-up ends: after "+app@4" if
// the application refuses, after "gate" if the gate is closed. With a closed gate the shutdown
// text has no "-app" entry, since the application's start was never tried.
const sLifeCycleCase kLifeCycleCases[] = {
    {"bands in priority order; equal priorities start in reverse registration order", true, true, kBands, true, 0,
     "create directors setup gate H:pre +E2@3 +E1@3 +S5@3 +SE@3 H:postfw +app@4 +A1@4 +AE@4 +L@5 started H:postapp",
     kFullShutdown},
    {"a failing system service is ignored and still stopped", true, true, With(kBands, "S5", false), true, 0,
     "create directors setup gate H:pre +E2@3 +E1@3 +S5@3 +SE@3 H:postfw +app@4 +A1@4 +AE@4 +L@5 started H:postapp",
     kFullShutdown},
    {"a failing application-band service does not end start-up", true, true, With(kBands, "AE", false), true, 0,
     "create directors setup gate H:pre +E2@3 +E1@3 +S5@3 +SE@3 H:postfw +app@4 +A1@4 +AE@4 +L@5 started H:postapp",
     kFullShutdown},
    {"the application refusing to start ends start-up with -1; shutdown still runs", true, false, kBands, false, -1,
     "create directors setup gate H:pre +E2@3 +E1@3 +S5@3 +SE@3 H:postfw +app@4", kFullShutdown},
    {"a closed start gate starts nothing", false, true, kBands, false, -1, "create directors setup gate",
     "H:preshut shutdown -L@10 -AE@11 -A1@11 H:postappshut -SE@12 -S5@12 -E1@12 -E2@12 H:postsys"},
};

class LifeCycle : public FrameWorkTest, public ::testing::WithParamInterface<sLifeCycleCase> {};

}  // namespace

// Runs a case in two halves, comparing the log after start-up, clearing it, and comparing it again
// after shutdown.
TEST_P(LifeCycle, StartAndStopOrder) {
  const sLifeCycleCase& c = GetParam();
  cRecordingHooks hooks(&mLog);
  mpApp->mbGateResult = c.gate;
  mpApp->mbStartResult = c.appStarts;
  // The callback captures locals by reference, so it may only run while this test body is active.
  mpApp->onCreateServices = [&] {
    // Ids count up from 1 because the service table refuses a second service with the same id.
    uint32 id = 1;
    for (const sServiceSpec& spec : c.services) {
      cRecorder* service = Make(spec.name, id++, spec.priority);
      service->mbStartResult = spec.starts;
      EXPECT_TRUE(mpApp->RegisterService(service));
    }
    EXPECT_TRUE(mpFrameWork->AttachHooks(&hooks));
  };
  Install();
  EXPECT_EQ(mpFrameWork->RunStartup(nullptr, false), c.startupResult) << c.title;
  EXPECT_EQ(JQGetExitCode(), c.exitCode);
  EXPECT_EQ(mLog.Text(), c.expectedStartup) << c.title;
  for (const sServiceSpec& spec : c.services) {
    // After a successful start-up a service runs exactly if its own start succeeded.
    bool started = c.startupResult ? spec.starts : false;
    // If the application refused, services above -2000000 had already been started and keep
    // running: SE at -1999999 is expected to run, A1 at -2000000 is not. With a closed gate
    // nothing runs.
    if (!c.startupResult && c.gate && spec.priority > -2000000) started = spec.starts;
    EXPECT_EQ(mServices[spec.name]->IsRunning(), started) << spec.name;
  }
  mLog.Clear();
  // A start-up that left -1 as exit code makes RunShutdown() report false, although the shutdown
  // steps still take place.
  EXPECT_TRUE(mpFrameWork->RunShutdown() == (c.exitCode == 0));
  std::string shutdown = mLog.Text();
  // The services' destructors run when the framework lets them go.
  EXPECT_EQ(shutdown.substr(0, std::string(c.expectedShutdown).size()), c.expectedShutdown) << c.title;
  // The destructor entries follow the compared prefix. Only their presence is checked, not their
  // order.
  for (const sServiceSpec& spec : c.services) {
    EXPECT_NE(shutdown.find(std::string("~") + spec.name), std::string::npos) << spec.name << " released";
  }
  // Shutdown clears the global instance, but the fixture still owns the object, so its state can
  // be read below.
  EXPECT_EQ(JQFrameWorkInstance(), nullptr);
  EXPECT_EQ(mpFrameWork->GetLifeCycleState(), 14);
  EXPECT_EQ(mpFrameWork->IsTicking(), false);
}

INSTANTIATE_TEST_SUITE_P(Bands, LifeCycle, ::testing::ValuesIn(kLifeCycleCases));

namespace {

// One scenario for the tick and idle lists. passes is the number of RunIdlePass() calls, and a
// null script means the plain set-up is run.
struct sTickCase {
  const char* title;
  sint32 idleInterval;
  uint32 passes;
  // Set-up of the scenario on the fixture's services T1 (tick priority 10),
  // T3 (10, joins after T1), T2 (5) and spare T4 (7).
  std::function<void(cJQFrameWork&, std::map<std::string, cRecorder*>&)> script;
  // Entries read "t:name:number" for ticks, numbered from 0, and "i:name:number" for idle calls,
  // numbered from 1.
  const char* expected;
};

class TickPasses : public FrameWorkTest, public ::testing::WithParamInterface<sTickCase> {};

// With an interval of 4 the idle call follows the ticks of passes 3 and 7, giving i:T4:1 and
// i:T4:2 in eight passes. Cases with fewer than four passes therefore show no idle entry. An
// interval of 0 is stored as 1 and idles after each pass.
const sTickCase kTickCases[] = {
    {"tick list by tick priority, joins of equal priority after earlier ones", 4, 2, nullptr,
     "t:T1:0 t:T3:0 t:T2:0 t:T1:1 t:T3:1 t:T2:1"},
    {"idle every fourth pass with its own numbering", 4, 8, nullptr,
     "t:T1:0 t:T3:0 t:T2:0 t:T1:1 t:T3:1 t:T2:1 t:T1:2 t:T3:2 t:T2:2 t:T1:3 t:T3:3 t:T2:3 i:T4:1 "
     "t:T1:4 t:T3:4 t:T2:4 t:T1:5 t:T3:5 t:T2:5 t:T1:6 t:T3:6 t:T2:6 t:T1:7 t:T3:7 t:T2:7 i:T4:2"},
    {"an interval of 0 idles on every pass", 0, 2, nullptr, "t:T1:0 t:T3:0 t:T2:0 i:T4:1 t:T1:1 t:T3:1 t:T2:1 i:T4:2"},
    {"a service leaving inside a tick is still ticked in that pass and lives until it ends", 4, 2,
     [](cJQFrameWork& fw, std::map<std::string, cRecorder*>& s) {
       // The action outlives this script call. That works because capturing the reference
       // parameters binds to the fixture's objects, not to the parameters. T2 is held by the tick
       // list alone, so it is destroyed once the pass is over.
       s["T1"]->mTickActions[0] = [&fw, &s] { EXPECT_TRUE(fw.LeaveTickList(s["T2"])); };
     },
     "t:T1:0 t:T3:0 t:T2:0 ~T2 t:T1:1 t:T3:1"},
    {"a service joining inside a tick takes part from the next pass", 4, 2,
     [](cJQFrameWork& fw, std::map<std::string, cRecorder*>& s) {
       // T4 has tick priority 7, so from pass 1 on it stands between T3 (10) and T2 (5).
       s["T3"]->mTickActions[0] = [&fw, &s] { EXPECT_TRUE(fw.JoinTickList(s["T4"])); };
     },
     "t:T1:0 t:T3:0 t:T2:0 t:T1:1 t:T3:1 t:T4:1 t:T2:1"},
    {"joining twice changes nothing", 4, 1,
     [](cJQFrameWork& fw, std::map<std::string, cRecorder*>& s) { EXPECT_TRUE(fw.JoinTickList(s["T1"])); },
     "t:T1:0 t:T3:0 t:T2:0"},
    {"a leave inside a nested pass waits for the outermost pass", 4, 1,
     [](cJQFrameWork& fw, std::map<std::string, cRecorder*>& s) {
       // 99 is the tick number handed to the services in the nested pass. T1 has an action for
       // tick 0 only, so the nesting goes one level deep.
       s["T1"]->mTickActions[0] = [&fw] { fw.RunTickPass(99); };
       // T3 leaves during tick 99 but still gets its tick 0 when the outer pass continues; "~T3"
       // comes only after that.
       s["T3"]->mTickActions[99] = [&fw, &s] { EXPECT_TRUE(fw.LeaveTickList(s["T3"])); };
     },
     "t:T1:0 t:T1:99 t:T3:99 t:T2:99 t:T3:0 t:T2:0 ~T3"},
    {"a service unregistered inside a tick stays alive until the pass ends", 4, 2,
     [](cJQFrameWork& fw, std::map<std::string, cRecorder*>& s) {
       // Now both the service table and the tick list hold T3.
       EXPECT_TRUE(fw.RegisterService(s["T3"]));
       // Unregistering also takes T3 off the tick list: it is missing from pass 1, and its
       // destructor runs at the end of pass 0.
       s["T1"]->mTickActions[0] = [&fw, &s] { EXPECT_TRUE(fw.UnregisterService(s["T3"])); };
     },
     "t:T1:0 t:T3:0 t:T2:0 ~T3 t:T1:1 t:T2:1"},
};

}  // namespace

// Works on the lists without RunStartup(); Install() is enough to register services and run passes
// by hand.
TEST_P(TickPasses, Order) {
  const sTickCase& c = GetParam();
  Install();
  // The last argument is the tick priority. The service priority is 0 for all four, so it can't
  // influence the expected order.
  cRecorder* t1 = Make("T1", 11, 0, 10);
  cRecorder* t2 = Make("T2", 12, 0, 5);
  cRecorder* t3 = Make("T3", 13, 0, 10);
  cRecorder* t4 = Make("T4", 14, 0, 7);
  // The lists hold T1 to T3; T4 is held by the service table.
  ASSERT_TRUE(mpFrameWork->RegisterService(t4));
  // T2 joins first but ticks last, which shows that tick priority outranks join order. T1 joining
  // before T3 settles the tie at 10.
  ASSERT_TRUE(mpFrameWork->JoinTickList(t2));
  ASSERT_TRUE(mpFrameWork->JoinTickList(t1));
  ASSERT_TRUE(mpFrameWork->JoinTickList(t3));
  ASSERT_TRUE(mpFrameWork->JoinIdleList(t4));
  // Unlike JoinTickList(), which returns true for a service already in its list, the idle list
  // reports a repeated join as false.
  EXPECT_FALSE(mpFrameWork->JoinIdleList(t4)) << "already in the idle list";
  mpFrameWork->SetIdlePassInterval(c.idleInterval);
  EXPECT_EQ(mpFrameWork->GetIdlePassInterval(), c.idleInterval < 1 ? 1 : c.idleInterval);
  // Runs after the set-up and before the first pass, so the tick numbers used as action keys count
  // from 0.
  if (c.script) c.script(*mpFrameWork, mServices);
  for (uint32 i = 0; i < c.passes; ++i) mpFrameWork->RunIdlePass();
  EXPECT_EQ(mLog.Text(), c.expected) << c.title;
}

INSTANTIATE_TEST_SUITE_P(Lists, TickPasses, ::testing::ValuesIn(kTickCases));

TEST_F(FrameWorkTest, ServiceTableRefusesDuplicatesAndAnswersLookups) {
  Install();
  cRecorder* a = Make("a", 77, 3);
  cRecorder* b = Make("b", 77, 4);
  cRecorder* c = Make("c", 78, 9);
  EXPECT_FALSE(mpFrameWork->RegisterService(nullptr));
  ASSERT_TRUE(mpFrameWork->RegisterService(a));
  EXPECT_FALSE(mpFrameWork->RegisterService(b)) << "duplicate service id";
  // A refused registration takes no ownership, so the caller must delete the service. Accepted
  // ones are left to the framework.
  delete b;
  ASSERT_TRUE(mpFrameWork->RegisterService(c));

  void* out = nullptr;
  ASSERT_TRUE(mpFrameWork->LookupService(77, kIIDJQSystemService, &out));
  // out holds the address of the interface base as a void*. The cast gives the same base address
  // for the service, which may differ from the address of the full object.
  EXPECT_EQ(out, static_cast<cIJQSystemService*>(a));
  // A successful lookup hands out a counted reference that the caller must release.
  static_cast<cIJQSystemService*>(out)->Release();
  // Fails because service 77 doesn't answer that interface; the next line fails because no service
  // has id 79.
  EXPECT_FALSE(mpFrameWork->LookupService(77, 0xBAD, &out));
  EXPECT_FALSE(mpFrameWork->LookupService(79, kIIDJQSystemService, &out));

  // Lives on the stack, so its AddRef() and Release() count nothing and can never delete it.
  class cOrder : public cIJQServiceEnumerator {
   public:
    bool QueryInterface(uint32, void**) override { return false; }
    uint32 AddRef() override { return 1; }
    uint32 Release() override { return 1; }
    // The two numbers are the extra arguments given to ForEachService(). With 1000 as the first,
    // priorities 9 and 3 are recorded as 1009 and 1003.
    bool OnService(cIJQUnknown* service, uintptr_t a, uintptr_t) override {
      void* s = nullptr;
      if (service->QueryInterface(kIIDJQSystemService, &s)) {
        order.push_back(static_cast<cIJQSystemService*>(s)->GetPriority() + static_cast<sint32>(a));
        static_cast<cIJQSystemService*>(s)->Release();
      }
      return true;
    }
    std::vector<sint32> order;
  } enumerator;
  EXPECT_TRUE(mpFrameWork->ForEachService(&enumerator, 1000, 0));
  // The parentheses keep the preprocessor from splitting the macro argument at the comma inside
  // the braces.
  EXPECT_EQ(enumerator.order, (std::vector<sint32>{1009, 1003})) << "highest priority first";

  EXPECT_TRUE(mpFrameWork->UnregisterService(a));
  EXPECT_TRUE(mpFrameWork->UnregisterService(a)) << "true whether or not it was registered";
  EXPECT_FALSE(mpFrameWork->LookupService(77, kIIDJQSystemService, &out));
}

TEST_F(FrameWorkTest, ServiceHoldersAndAccessors) {
  {
    // A holder built before a framework is installed is simply empty and tests as false.
    cJQServicePtr<cIJQSystemService> early(0x600D, kIIDJQSystemService);
    EXPECT_FALSE(early) << "no framework yet";
  }
  Install();
  static sJQServiceCache<cIJQSystemService> sCache;
  // The cache is static, so it is reset in case the test runs more than once in the same process.
  sCache = {};
  // This lookup fails on purpose, to prove below that a miss isn't remembered.
  EXPECT_EQ(JQCachedService(sCache, 0x600D, kIIDJQSystemService), nullptr);
  cRecorder* service = Make("good", 0x600D, 1);
  ASSERT_TRUE(mpFrameWork->RegisterService(service));
  uint32 before = service->GetRefCount();
  EXPECT_EQ(JQCachedService(sCache, 0x600D, kIIDJQSystemService), service) << "a service registered after a failed lookup is found";
  EXPECT_EQ(service->GetRefCount(), before) << "the cache holds no reference";
  {
    // The holder owns one reference for its scope, while the cache used above adds none.
    cJQServicePtr<cIJQSystemService> holder(0x600D, kIIDJQSystemService);
    EXPECT_EQ(holder.get(), service);
    EXPECT_EQ(service->GetRefCount(), before + 1);
  }
  EXPECT_EQ(service->GetRefCount(), before);

  // A service that leaves the table is not handed out from the cache; its
  // replacement is found.
  ASSERT_TRUE(mpFrameWork->UnregisterService(service));
  // The cache must notice the removal by itself: it holds no reference, so a pointer kept from
  // before could refer to a destroyed service.
  EXPECT_EQ(JQCachedService(sCache, 0x600D, kIIDJQSystemService), nullptr);
  cRecorder* replacement = Make("better", 0x600D, 1);
  ASSERT_TRUE(mpFrameWork->RegisterService(replacement));
  EXPECT_EQ(JQCachedService(sCache, 0x600D, kIIDJQSystemService), replacement);

  // The allocator service replaces the fallback while it is registered.
  cIJQAllocator* fallback = JQGetAllocator();
  auto* allocator = new cJQAllocatorService;
  ASSERT_TRUE(mpFrameWork->RegisterService(allocator));
  EXPECT_EQ(JQGetAllocator(), static_cast<cIJQAllocator*>(allocator));
  void* block = JQGetAllocator()->Allocate(64);
  // A block may be allocated while the service is registered and freed after it has gone, or the
  // other way round, so both allocators have to accept each other's blocks.
  fallback->Free(block);  // both use the same heap
  mpFrameWork->UnregisterService(allocator);
  EXPECT_EQ(JQGetAllocator(), fallback);
}

TEST_F(FrameWorkTest, ApplicationAndFrameWorkInterfaces) {
  void* out = nullptr;
  ASSERT_TRUE(mpApp->QueryInterface(kIIDJQApp, &out));
  auto* app = static_cast<cIJQApp*>(out);
  EXPECT_EQ(app->GetAppService(), static_cast<cIJQSystemService*>(mpApp.get()));
  EXPECT_STREQ(app->GetName(), "Recording");
  EXPECT_EQ(mpApp->GetServiceId(), 0x2E8A2881u);
  // The same priority as A1 in kBands; the start order there puts the application ahead of A1.
  EXPECT_EQ(mpApp->GetPriority(), -2000000);
  app->Release();
  // The reference from the query has already been given back. This further release returns 0, yet
  // the object stays, because the fixture owns it.
  EXPECT_EQ(mpApp->Release(), 0u) << "releasing never deletes the application";

  ASSERT_TRUE(mpFrameWork->QueryInterface(kIIDJQFrameWorkW32, &out));
  auto* w32 = static_cast<cIJQFrameWorkW32*>(out);
  EXPECT_EQ(w32->GetFrameWork(), static_cast<cIJQFrameWork*>(mpFrameWork.get()));
  EXPECT_NE(w32->GetInstance(), nullptr);
  EXPECT_EQ(w32->GetMainWindow(), nullptr);
  // A made-up handle that is only stored and compared. It is cleared again before start-up runs.
  auto* window = reinterpret_cast<nJQWin::HWND>(uintptr_t(0x1000));
  w32->SetMainWindow(window);
  EXPECT_EQ(w32->GetMainWindow(), window);
  w32->SetMainWindow(nullptr);
  EXPECT_EQ(mpFrameWork->GetRefCount(), 1u);
  // Returns 0 but leaves the count at 1, so a result of 0 doesn't mean the framework is gone. This
  // lets it live on the stack or in a smart pointer.
  EXPECT_EQ(w32->Release(), 0u) << "below 2: nothing changes";
  EXPECT_EQ(mpFrameWork->GetRefCount(), 1u);

  Install();
  ASSERT_TRUE(mpFrameWork->RunStartup(nullptr, false));
  EXPECT_TRUE(mpFrameWork->IsTicking());
  cIJQCOM* com = mpFrameWork->GetCOM();
  EXPECT_EQ(JQCOMInstance(), com) << "the module director is bound to the framework's COM object";
  // Creating an object of the framework's class returns the running framework, not a second one.
  ASSERT_TRUE(com->CreateObject(kCLSIDJQFrameWork, kIIDJQFrameWork, &out));
  EXPECT_EQ(out, static_cast<cIJQFrameWork*>(mpFrameWork.get()));
  static_cast<cIJQFrameWork*>(out)->Release();
  EXPECT_FALSE(com->CreateObject(0x0BADC1A5, kIIDJQUnknown, &out)) << "no director knows the class";
  ASSERT_TRUE(mpFrameWork->LookupService(kCOMService, kIIDJQCOM, &out));
  EXPECT_EQ(out, com);
  // Gives back the reference from the lookup above, which returned the same pointer.
  com->Release();
  EXPECT_EQ(mpFrameWork->GetAppObject(), static_cast<cIJQApp*>(mpApp.get()));

  mpFrameWork->SetIdlePassInterval(-5);
  EXPECT_EQ(mpFrameWork->GetIdlePassInterval(), 1) << "values below 1 store 1";

  mpFrameWork->SetTraceLevel(6);
  EXPECT_EQ(mpFrameWork->GetTraceLevel(), 6);
  // The trace level is also written as text to the process environment.
  EXPECT_STREQ(std::getenv("JQFRAMEWORK_DEBUG_LEVEL"), "6");
}

TEST_F(FrameWorkTest, HooksAttachOnceAndDetach) {
  cRecordingHooks hooks(&mLog);
  EXPECT_TRUE(mpFrameWork->AttachHooks(&hooks));
  EXPECT_FALSE(mpFrameWork->AttachHooks(&hooks));
  EXPECT_TRUE(mpFrameWork->DetachHooks(&hooks));
  EXPECT_FALSE(mpFrameWork->DetachHooks(&hooks));
  // The refused second attach must not leave a count behind, so a single detach brings it back to
  // 0.
  EXPECT_EQ(hooks.GetRefCount(), 0u);
}

TEST_F(FrameWorkTest, QuitRequestsEndTheMessageLoop) {
  Install();
  ASSERT_TRUE(mpFrameWork->RunStartup(nullptr, false));
  // The request is made before the loop starts and must still be waiting when PumpMessages() runs.
  mpFrameWork->RequestQuit(3);  // posts WM_QUIT
  EXPECT_EQ(mpFrameWork->PumpMessages(), 3);
  EXPECT_EQ(JQGetExitCode(), 3);
  // Cleared so that the next check can't pass on a leftover value, and so that the shutdown below
  // starts from exit code 0.
  JQSetExitCode(0);
  // A request from another thread reaches the loop of the start-up thread.
  std::thread([&] { mpFrameWork->RequestQuit(4); }).join();
  EXPECT_EQ(mpFrameWork->PumpMessages(), 4);
  JQSetExitCode(0);

  // The first framework is shut down before a second one takes its place in the process-wide
  // pointers.
  mpFrameWork->RunShutdown();

  // Own-loop mode: the request ends the loop after a pass.
  cRecordingApp ownApp(&mLog);
  // Declared after ownApp, so it is destroyed first and the application outlives it.
  cJQFrameWork own;
  JQSetFrameWork(&own);
  JQSetApplication(&ownApp);
  // The second argument selects the framework's own loop; the other tests pass false.
  ASSERT_TRUE(own.RunStartup(nullptr, true));
  cRecorder* ticker = Make("K", 0x4B, 0);
  ASSERT_TRUE(own.RegisterService(ticker));
  // Ticks count from 0, so the quit comes in the third pass and the log ends with t:K:2.
  ticker->mTickActions[2] = [&own] { own.RequestQuit(9); };
  ASSERT_TRUE(own.JoinTickList(ticker));
  // Drops the start-up entries so that only the ticks remain.
  mLog.Clear();
  EXPECT_EQ(own.PumpMessages(), 9);
  EXPECT_EQ(mLog.Text(), "t:K:0 t:K:1 t:K:2");
  own.RunShutdown();
}

TEST_F(FrameWorkTest, ExceptionBoxPausesTicking) {
  // The scripted backend records the boxes instead of opening real ones, which would wait for a
  // user.
  nJQWin::JQSetMessageBoxBackend(&nJQWin::JQScriptedMessageBox());
  nJQWin::JQScriptedMessageBox().Clear();
  mpFrameWork->SetTicking(true);
  // A null text is allowed and is replaced by a fixed message.
  mpFrameWork->ShowExceptionBox(nullptr);
  mpFrameWork->ShowExceptionBox("bad thing");
  auto records = nJQWin::JQScriptedMessageBox().Records();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].text, "??? Unknown exception ???");
  EXPECT_EQ(records[0].caption, "Exception encountered");
  EXPECT_EQ(records[1].text, "bad thing");
  // 0xF0 keeps only the icon bits of the type, so the buttons and other flags don't matter here.
  EXPECT_EQ(records[1].type & 0xF0, nJQWin::MB_ICONWARNING);
  EXPECT_TRUE(mpFrameWork->IsTicking());
  nJQWin::JQSetMessageBoxBackend(nullptr);
}

namespace {

// A stream object that answers the output-stream interface id.
class cFakeStream : public cJQUnknown {
 public:
  bool QueryInterface(uint32 iid, void** out) override {
    if (iid == 0xC51B11CB || iid == 0x051B11BD) {
      *out = this;
      AddRef();
      return true;
    }
    return cJQUnknown::QueryInterface(iid, out);
  }
  // Counts destroyed streams, which lets the test see when the framework drops its last reference.
  ~cFakeStream() override { ++gGone; }
  static int gGone;
};
int cFakeStream::gGone = 0;

}  // namespace

// Covers the default stream made through the plug-in, its replacement, and the reference counts on
// the way.
TEST_F(FrameWorkTest, StandardStreams) {
  EXPECT_EQ(mpFrameWork->GetOutStream0(), nullptr) << "no discarding stream without the utility library";
  sJQFrameWorkPlugins plugins;
  plugins.createNullStream = [](sint32) -> cIJQUnknown* {
    auto* stream = new cFakeStream;
    // The stream is returned with one reference already counted. The framework takes that one
    // over, so replacing the stream later destroys it.
    stream->AddRef();
    return stream;
  };
  JQSetFrameWorkPlugins(plugins);
  cFakeStream::gGone = 0;
  {
    cJQFrameWork framework;
    cJQOStream* made = framework.GetOutStream1();
    EXPECT_NE(made, nullptr);
    EXPECT_EQ(framework.GetOutStream1(), made) << "made once and kept";
    void* out = nullptr;
    // Stream number 3 is out of range, and the next line fails for want of somewhere to store the
    // result.
    EXPECT_FALSE(framework.QueryStdStream(3, 0xC51B11CB, &out));
    EXPECT_FALSE(framework.QueryStdStream(0, 0xC51B11CB, nullptr));
    ASSERT_TRUE(framework.QueryStdStream(1, kIIDJQUnknown, &out));
    static_cast<cIJQUnknown*>(out)->Release();

    auto* mine = new cFakeStream;
    // The test's own reference. SetStdStream() adds another, so the stream survives the release
    // below and can still be passed on.
    mine->AddRef();
    EXPECT_TRUE(framework.SetStdStream(1, mine));
    EXPECT_EQ(cFakeStream::gGone, 1) << "the discarding stream was released";
    // The two pointer types are unrelated, so they are compared as plain addresses.
    EXPECT_EQ(static_cast<void*>(framework.GetOutStream1()), static_cast<void*>(mine));
    mine->Release();
    EXPECT_FALSE(framework.SetStdStream(5, mine));
    // Setting null drops the framework's reference, the last one, and raises the count from 1 to
    // 2.
    EXPECT_TRUE(framework.SetStdStream(1, nullptr));
    EXPECT_EQ(cFakeStream::gGone, 2);
  }
  JQSetFrameWorkPlugins(sJQFrameWorkPlugins{});
}

TEST_F(FrameWorkTest, AbortiveQuitTellsTheHooksAndExits) {
  // The block runs in a child process, so the exit doesn't end the test program. The child must
  // exit with code 5, and its error output must show the three texts in this order, with other
  // lines allowed between them.
  EXPECT_EXIT(
      {
#if defined(__SANITIZE_ADDRESS__)
        // The abortive quit exits with live objects on purpose.
        __lsan_disable();
#endif
        cRecordingHooks hooks(&mLog);
        mpFrameWork->AttachHooks(&hooks);
        mLog.Clear();
        struct cAbortHooks : cRecordingHooks {
          using cRecordingHooks::cRecordingHooks;
          // Writes to stderr because the child's log can't be seen by the parent; only the exit
          // code and the error output are matched.
          bool OnAbortiveQuit() override {
            fprintf(stderr, "hook told\n");
            return true;
          }
        } abortHooks(&mLog);
        mpFrameWork->AttachHooks(&abortHooks);
        mpFrameWork->AbortiveQuit(5);
      },
      ::testing::ExitedWithCode(5), "AbortiveQuit\\(\\)\n(.|\n)*hook told(.|\n)*Calling exit\\(\\)");
}

namespace {

// Answers only the plug-in folder.
class cFakeDirectoryService : public cJQSystemService, public cIJQDirectoryService {
 public:
  cFakeDirectoryService() : cJQSystemService(kServiceIdDirectory, 2000000) {}
  bool QueryInterface(uint32 iid, void** out) override {
    // With two base classes the interface pointer can differ from this, so the cast must come
    // before the address is stored as a void*.
    if (iid == kIIDJQDirectoryService) {
      *out = static_cast<cIJQDirectoryService*>(this);
      AddRef();
      return true;
    }
    return cJQSystemService::QueryInterface(iid, out);
  }
  JQ_SERVICE_REFCOUNT()
  const char* GetProgramDrive() override { return "wrong"; }
  // The other path getters answer "wrong", so a path copied from any of them fails the comparison
  // in the test.
  const char* GetAppDirectory() override { return "wrong"; }
  const char* GetProgramName() override { return "wrong"; }
  const char* GetProgramExtension() override { return "wrong"; }
  const char* GetDataDirectory() override { return "wrong"; }
  const char* GetPlugInDirectory() override { return "/opt/tool/Plugins/"; }
  const char* GetMediumRoot() override { return "wrong"; }
  const char* GetMediumAppDirectory() override { return "wrong"; }
  const char* GetMediumDataDirectory() override { return "wrong"; }
  const char* GetMediumPlugInDirectory() override { return "wrong"; }
  bool LocateMedium() override { return false; }
  void SetUseMediumIni(bool) override {}
  void SetSearchMedium(bool) override {}
  void SetMediumVolumeLabel(const cIJQString&) override {}
  void SetMediumMarkerFile(const cIJQString&) override {}
  bool SetAppDirectory(const cIJQString&) override { return false; }
  bool SetDataDirectory(const cIJQString&) override { return false; }
  bool SetPlugInDirectory(const cIJQString&) override { return false; }
  void GetPlugInsFolderName(cIJQString&) override {}
  void SetPlugInsFolderName(const cIJQString&) override {}
};

}  // namespace

TEST_F(FrameWorkTest, DirectoryServicePathComesFromTheRegisteredService) {
  // The starting text shows that a failed call leaves the string untouched.
  cJQString path("unchanged");
  EXPECT_FALSE(JQCopyDirectoryServicePath(&path)) << "no framework";
  Install();
  EXPECT_FALSE(JQCopyDirectoryServicePath(&path)) << "no service";
  EXPECT_STREQ(path.ToChar(), "unchanged");
  // No pointer is kept, as the service table takes over the new object.
  ASSERT_TRUE(mpFrameWork->RegisterService(new cFakeDirectoryService));
  EXPECT_TRUE(JQCopyDirectoryServicePath(&path));
  EXPECT_STREQ(path.ToChar(), "/opt/tool/Plugins/");
}
