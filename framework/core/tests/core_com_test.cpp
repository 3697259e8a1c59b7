/*
 * Checks the object-creation layer and the clock code beside it, from class factories up to local
 * time conversion. Directors map class ids to factories and may nest; a COM object gathers
 * directors from libraries, picks one per class and hands creation requests to it, and small
 * tagged widgets show which factory answered. The later tests drive unique ids from a hand-moved
 * clock and compare stamps and local times with independent calendar arithmetic. The widget
 * destruction counter, the built-in library table, the module director and the TZ variable are
 * shared by the whole process, so tests reset or restore them, or compare against earlier counts.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "framework/core/JQCOM.h"
#include "framework/core/JQDirector.h"
#include "framework/core/JQFrameWork.h"
#include "framework/core/JQTime.h"

namespace {

// Counts widget destructors since it was last zeroed; a test sets it to 0 just before the step it
// measures.
int gDestroyed = 0;

// The tag tells which factory made the object. A new widget holds no reference: the AddRef in
// QueryInterface brings the count to 1, so whoever creates one must either get an interface from
// it or delete it.
class cWidget : public cJQUnknown {
 public:
  explicit cWidget(int tag) : mnTag(tag) {}
  ~cWidget() override { ++gDestroyed; }
  bool QueryInterface(uint32 iid, void** out) override {
    // The pointer stored is a cWidget*, so callers that ask for this id must cast the void* back
    // to exactly that type.
    if (iid == 0x5151) {
      *out = this;
      AddRef();
      return true;
    }
    return cJQUnknown::QueryInterface(iid, out);
  }
  int mnTag;
};

// Counts binds and starts so that a test can tell whether adding a library really reached its
// director or was answered from an existing record.
class cTestDirector : public cJQCOMDirector {
 public:
  explicit cTestDirector(uint32 id = 0x1234) : mnId(id) {}
  uint32 GetDirectorId() override { return mnId; }
  bool BindCOM(cIJQCOM* com, const cIJQString& path) override {
    ++binds;
    // The base call does the real binding; without it GetCOM() and the sub-directors would not see
    // the COM object.
    return cJQCOMDirector::BindCOM(com, path);
  }
  bool OnStart(cIJQCOM*) override {
    ++starts;
    return true;
  }
  uint32 mnId;
  int binds = 0;
  int starts = 0;
};

// Registration takes a plain function without arguments, so the tag is a template parameter: each
// value gives a separate factory. The widget is returned with no reference held.
template <int Tag>
cIJQUnknown* MakeWidget() {
  return new cWidget(Tag);
}

// Collects class ids in the order they are reported, repeats included. The callback captures
// nothing, so the vector travels through the data pointer.
std::vector<uint32> ListClasses(cIJQCOMDirector& director) {
  std::vector<uint32> ids;
  director.ForEachClass([](uint32 clsid, uint32, void* data) { static_cast<std::vector<uint32>*>(data)->push_back(clsid); },
                        &ids);
  return ids;
}

}  // namespace

TEST(Director, FactoriesFirstRegistrationWinsAndUnansweredObjectsAreDestroyed) {
  cTestDirector director;
  director.RegisterClass(7, MakeWidget<1>);
  director.RegisterClass(7, MakeWidget<2>);  // ignored
  // This kind of factory queries the interface itself. On failure it still owns the object, and as
  // no reference was taken it deletes the widget directly.
  director.RegisterClassQuery(8, [](uint32 iid, void** out) {
    auto* widget = new cWidget(3);
    if (widget->QueryInterface(iid, out)) return true;
    delete widget;
    return false;
  });

  void* out = nullptr;
  ASSERT_TRUE(director.CreateObject(7, 0x5151, &out));
  auto* widget = static_cast<cWidget*>(out);
  EXPECT_EQ(widget->mnTag, 1);
  EXPECT_EQ(widget->GetRefCount(), 1u);
  widget->Release();

  // Zeroed here so that the count below comes from the failed creation and not from the widget
  // released above.
  gDestroyed = 0;
  // A non-null marker value: a failed call that cleared the output would be noticed as well as one
  // that stored an object.
  void* untouched = &out;
  EXPECT_FALSE(director.CreateObject(7, 0x9999, &untouched));
  EXPECT_EQ(gDestroyed, 1) << "an object nobody answers for is destroyed";
  EXPECT_EQ(untouched, &out);
  EXPECT_FALSE(director.CreateObject(99, 0x5151, &out)) << "unknown class id";

  ASSERT_TRUE(director.CreateObject(8, 0x5151, &out));
  EXPECT_EQ(static_cast<cWidget*>(out)->mnTag, 3);
  static_cast<cWidget*>(out)->Release();
}

// The order of the calls matters: nested joins parent while parent is unbound, and parent joins
// top after top is bound. Adding to a bound director must therefore pass the binding down through
// the whole subtree.
TEST(Director, SubDirectorsAreFlattenedBoundAndAskedFirst) {
  cJQCOM com;
  cTestDirector top(1), parent(2), nested(3);
  nested.RegisterClass(30, MakeWidget<31>);
  parent.RegisterClass(10, MakeWidget<20>);
  top.RegisterClass(30, MakeWidget<99>);  // shadowed: sub-directors are asked first
  parent.AddSubDirector(&nested);
  EXPECT_EQ(nested.GetCOM(), nullptr) << "the parent was not bound yet";

  cJQString path("lib/top.so");
  ASSERT_TRUE(top.BindCOM(&com, path));
  top.AddSubDirector(&parent);
  ASSERT_EQ(top.SubDirectors().size(), 2u);
  EXPECT_EQ(top.SubDirectors()[0], &nested) << "the nested director comes before its parent";
  EXPECT_EQ(top.SubDirectors()[1], &parent);
  for (cTestDirector* director : {&parent, &nested}) {
    EXPECT_EQ(director->GetCOM(), &com);
    cJQString bound;
    director->GetLibraryPath(&bound);
    EXPECT_STREQ(bound.ToChar(), "lib/top.so");
  }

  EXPECT_EQ(ListClasses(parent), (std::vector<uint32>{30, 10})) << "sub-director classes first";
  // The nested class shows up twice. Top's flat list holds nested (30) and parent, parent reports
  // its own sub-director again (30) before its own class (10), and top's own 30 comes last.
  EXPECT_EQ(ListClasses(top), (std::vector<uint32>{30, 30, 10, 30}));
  void* out = nullptr;
  ASSERT_TRUE(top.CreateObject(30, 0x5151, &out));
  // Tag 31 comes from nested; 99 would mean that top had used its own factory first.
  EXPECT_EQ(static_cast<cWidget*>(out)->mnTag, 31);
  static_cast<cWidget*>(out)->Release();

  EXPECT_FALSE(top.BindCOM(nullptr, path)) << "a null COM object changes nothing";
  EXPECT_EQ(top.GetCOM(), &com);
}

// The director lives on the stack, so a Release that deleted it would be fatal. The two successful
// queries leave a count of 2; releases take it to 1, then 0, and one more stays at 0 instead of
// wrapping.
TEST(Director, AnswersItsInterfacesAndIsNeverDeletedByRelease) {
  cTestDirector director;
  void* out = nullptr;
  ASSERT_TRUE(director.QueryInterface(kIIDJQLifeCycleHooks, &out));
  auto* hooks = static_cast<cIJQLifeCycleHooks*>(out);
  EXPECT_TRUE(hooks->PreFrameWorkInit());
  EXPECT_TRUE(hooks->OnAbortiveQuit());
  ASSERT_TRUE(director.QueryInterface(kIIDJQCOMDirector, &out));
  EXPECT_EQ(director.GetRefCount(), 2u);
  EXPECT_EQ(director.Release(), 1u);
  EXPECT_EQ(director.Release(), 0u);
  EXPECT_EQ(director.Release(), 0u);
  EXPECT_TRUE(director.CanUnloadNow());
  EXPECT_EQ(JQGetModuleCOMDirector()->GetDirectorId(), kJQModuleDirectorId);
  EXPECT_EQ(JQDllGetJQCOMDirector(), JQGetModuleCOMDirector());
}

namespace {

// Directors of linked-in libraries that offer one class at a chosen version.
struct sVersionedDirector : cTestDirector {
  sVersionedDirector(int tag, uint32 version) : mnTag(tag), mnVersion(version) {}
  // Reports class 50 with this director's version straight to the callback, bypassing the
  // registered factories; the version is what the COM object compares between libraries.
  void ForEachClass(tJQClassCallback callback, void* data) override { callback(50, mnVersion, data); }
  bool CreateObject(uint32 clsid, uint32 iid, void** out) override {
    if (clsid != 50) return false;
    auto* widget = new cWidget(mnTag);
    if (widget->QueryInterface(iid, out)) return true;
    delete widget;
    return false;
  }
  int mnTag;
  uint32 mnVersion;
};
// Low is tag 1 at version 1, high is tag 2 at version 2, tie is tag 3 also at version 2. They are
// globals because the registration functions capture nothing and return their addresses.
sVersionedDirector gLowDirector(1, 1), gHighDirector(2, 2), gTieDirector(3, 2);

// Tells which library currently serves class 50, or -1 if creation fails. The tag is read before
// Release, which may destroy the widget.
int CreateTag(cJQCOM& com) {
  void* out = nullptr;
  if (!com.CreateObject(50, 0x5151, &out)) return -1;
  int tag = static_cast<cWidget*>(out)->mnTag;
  static_cast<cWidget*>(out)->Release();
  return tag;
}

}  // namespace

TEST(COM, LibrariesKeepTheHighestVersionOfAClass) {
  // Registered under the bare file name. The paths below add a folder and, for one, capitals, and
  // must still find these entries.
  JQRegisterBuiltinLibrary("core_test_low.dll", [] { return static_cast<cIJQCOMDirector*>(&gLowDirector); });
  JQRegisterBuiltinLibrary("core_test_high.dll", [] { return static_cast<cIJQCOMDirector*>(&gHighDirector); });
  JQRegisterBuiltinLibrary("core_test_tie.dll", [] { return static_cast<cIJQCOMDirector*>(&gTieDirector); });
  JQRegisterBuiltinLibrary("core_test_null.dll", [] { return static_cast<cIJQCOMDirector*>(nullptr); });

  const int tieStarts = gTieDirector.starts;  // the directors outlive a repeated run
  cJQCOM com;
  ASSERT_TRUE(com.AddLibrary("plugins\\core_test_low.dll"));
  EXPECT_EQ(CreateTag(com), 1);
  ASSERT_TRUE(com.AddLibrary("plugins/CORE_TEST_HIGH.DLL"));
  EXPECT_EQ(CreateTag(com), 2) << "a higher version takes the class over";
  ASSERT_TRUE(com.AddLibrary("plugins/core_test_tie.dll"));
  EXPECT_EQ(CreateTag(com), 2) << "at equal versions the first library keeps it";
  EXPECT_EQ(gTieDirector.starts, tieStarts + 1);
  EXPECT_EQ(gTieDirector.GetCOM(), &com);

  int binds = gLowDirector.binds;
  EXPECT_TRUE(com.AddLibrary("plugins\\core_test_low.dll")) << "same path: known already";
  EXPECT_EQ(gLowDirector.binds, binds) << "nothing loaded again";
  EXPECT_TRUE(com.AddLibrary("PLUGINS\\core_test_low.dll")) << "another letter case is another library";
  // Library records are keyed by the exact path text, unlike the built-in name lookup: low, high,
  // tie and the capitalised folder make four records. A null array asks for the count alone.
  uint32 count = 0;
  com.GetLibraries(nullptr, &count);
  EXPECT_EQ(count, 4u);

  EXPECT_FALSE(com.AddLibrary("core_test_null.dll"));
  cJQCOMLibrary* failed = com.FindLibrary("core_test_null.dll");
  ASSERT_NE(failed, nullptr) << "the failed record stays";
  EXPECT_FALSE(failed->IsLoaded());
  EXPECT_NE(std::string(failed->LastError().ToChar()).find("Failed to aquire JQCOM director"), std::string::npos);

  EXPECT_FALSE(com.AddLibrary("/nonexistent/folder/nothing.so"));
  std::string message = com.FindLibrary("/nonexistent/folder/nothing.so")->LastError().ToChar();
  // Searching backwards from position 0 makes this a prefix test, because the system's own message
  // text that follows varies.
  EXPECT_EQ(message.rfind("Failed to load the requested dll \"/nonexistent/folder/nothing.so\"\nWindows error message - \"", 0), 0u);

  std::vector<cIJQCOMLibrary*> libraries(10);
  // On input the count is the room in the array, on output the number filled: the four records
  // above plus the two failed ones make 6.
  count = 10;
  EXPECT_EQ(com.GetLibraries(libraries.data(), &count), 6u);
  std::vector<std::string> paths;
  for (uint32 i = 0; i < count; ++i) {
    cJQString path;
    libraries[i]->GetPath(&path);
    paths.push_back(path.ToChar());
    // Each pointer from GetLibraries carries a reference that the caller must give back.
    libraries[i]->Release();
  }
  EXPECT_TRUE(std::is_sorted(paths.begin(), paths.end())) << "path order, byte-wise";

  com.Stop();  // not started: nothing happens
  EXPECT_TRUE(com.FindLibrary("plugins\\core_test_low.dll")->IsLoaded());
}

// The service interface is a part of the COM object with its own Stop, but it shares the running
// flag and the reference count: the query raises the count to 1 and releasing the service returns
// it to 0.
TEST(COM, UnknownClassesGoToTheTopDirectorAndTheServicePartIsSeparate) {
  cJQCOM com;
  void* out = nullptr;
  EXPECT_FALSE(com.CreateObject(0xDEAD, 0x5151, &out)) << "no top director before Start";
  EXPECT_FALSE(com.CreateObject(kCLSIDJQFrameWork, kIIDJQUnknown, &out)) << "no framework";

  ASSERT_TRUE(com.QueryInterface(kIIDJQSystemService, &out));
  auto* service = static_cast<cIJQSystemService*>(out);
  EXPECT_EQ(service->GetServiceId(), kCOMService);
  EXPECT_EQ(service->GetPriority(), 10000000);
  EXPECT_TRUE(service->Stop()) << "the service part's Stop leaves the libraries alone";
  com.SetRunning(true);
  EXPECT_TRUE(service->IsRunning());
  EXPECT_EQ(com.GetRefCount(), 1u);
  service->Release();
  EXPECT_EQ(com.GetRefCount(), 0u);
  EXPECT_EQ(com.Release(), 0u) << "releasing never deletes the COM object";
}

TEST(COM, AStartedCOMObjectThatGoesAwayUnbindsTheModuleDirector) {
  // A test program runs many frameworks one after the other: the module
  // director must not hand out a COM object that is gone (the next caller of
  // JQCOMInstance() would create objects through a dead pointer).
  JQResetModuleCOMDirector();
  // The module director is shared by the process; the sub-director shows that binding and
  // unbinding also reach the directors below it.
  cJQCOMDirector* module = JQGetModuleCOMDirector();
  cTestDirector sub;
  module->AddSubDirector(&sub);
  cJQCOM kept;
  {
    // The inner scope ends this object's life while the module director is still bound to it,
    // which is the case being checked; Stop alone keeps the binding.
    cJQCOM gone;
    ASSERT_TRUE(gone.Start());
    EXPECT_EQ(JQCOMInstance(), &gone);
    EXPECT_EQ(sub.GetCOM(), &gone);
    gone.Stop();
    EXPECT_EQ(JQCOMInstance(), &gone) << "a stopped COM object still creates objects";
  }
  EXPECT_EQ(JQCOMInstance(), nullptr);
  EXPECT_EQ(sub.GetCOM(), nullptr);
  // One that goes while another is bound leaves that binding alone.
  ASSERT_TRUE(kept.Start());
  { cJQCOM other; }
  EXPECT_EQ(JQCOMInstance(), &kept);
  EXPECT_EQ(sub.GetCOM(), &kept);
  kept.Stop();
  // A reset director takes the framework's COM object without a Start: that
  // object unbinds it too when the framework goes.
  {
    cJQFrameWork framework;
    JQSetFrameWork(&framework);
    JQResetModuleCOMDirector();
    EXPECT_EQ(JQCOMInstance(), framework.GetCOM());
    // The global pointer is cleared while the framework still exists, so it never dangles; the
    // binding itself goes when the framework is destroyed at the end of the scope.
    JQSetFrameWork(nullptr);
  }
  EXPECT_EQ(JQCOMInstance(), nullptr);
  JQResetModuleCOMDirector();
}

namespace {

// Seconds since 1970, moved by the test or by the sleeps asked of it, so waits can be counted
// without waiting for real.
struct sManualClock {
  sint64 now;
  int sleeps = 0;
};

sJQCOMClock ManualClock(sManualClock* clock) {
  sJQCOMClock c;
  // The clock is held by pointer, so it must be alive whenever an id is requested.
  c.context = clock;
  c.now = [](void* data) { return static_cast<sManualClock*>(data)->now; };
  c.sleep = [](void* data, uint32 microseconds) {
    auto* clock = static_cast<sManualClock*>(data);
    EXPECT_EQ(microseconds, 250000u);
    ++clock->sleeps;
    // Four naps of 250000 microseconds make one second. The step hangs on the total in sleeps, so
    // setting that to 0 also starts a fresh second.
    if (clock->sleeps % 4 == 0) ++clock->now;  // four quarter-second naps
  };
  return c;
}

// Lets a test switch the process's time zone and puts the former one back afterwards, since TZ
// would otherwise leak into later tests.
class ZoneTest : public ::testing::Test {
 protected:
  void UseZone(const char* zone) {
    const char* old = std::getenv("TZ");
    // Saved on the first call alone: tests that switch zones in a loop would otherwise save one of
    // their own zones as the original.
    if (!mbSaved) {
      mbHadZone = old != nullptr;
      // Copied into a string because setenv may invalidate the pointer that getenv returned.
      if (old) msOldZone = old;
      mbSaved = true;
    }
    setenv("TZ", zone, 1);
    // Makes the C library read TZ again; changing the variable is not enough for every time
    // function.
    tzset();
  }
  void TearDown() override {
    if (mbSaved) {
      // A TZ that was unset must be removed again, as an empty value is not the same as none.
      if (mbHadZone) {
        setenv("TZ", msOldZone.c_str(), 1);
      } else {
        unsetenv("TZ");
      }
      tzset();
    }
  }
  bool mbSaved = false, mbHadZone = false;
  std::string msOldZone;
};

// Day 9894 from 1 January 1970, times 86400; unique-id stamps count from this date.
constexpr sint64 kFeb2nd1997 = 854841600;  // 00:00 UTC

}  // namespace

using UniqueIds = ZoneTest;

// An id holds the second in its low 29 bits and a number from 0 to 7 in its top 3, so one second
// serves up to eight ids of a block. A single id still uses up a whole second.
TEST_F(UniqueIds, OneIdPerSecondAndBlocksReserveSeconds) {
  UseZone("UTC");
  EXPECT_EQ(cJQCOM::UniqueIdStamp(kFeb2nd1997), 0u);
  EXPECT_EQ(cJQCOM::UniqueIdStamp(kFeb2nd1997 + 86400 + 3723), 86400u + 3723u);

  cJQCOM com;
  sManualClock clock{kFeb2nd1997 + 1000};
  com.SetClock(ManualClock(&clock));
  uint32 first = 0, second = 0;
  ASSERT_TRUE(com.NewUniqueId(&first));
  EXPECT_EQ(first & 0x1FFFFFFF, 1000u);
  EXPECT_EQ(clock.sleeps, 0);
  ASSERT_TRUE(com.NewUniqueId(&second));
  EXPECT_EQ(clock.sleeps, 4) << "the second id waits for the next second";
  EXPECT_EQ(second & 0x1FFFFFFF, 1001u);

  // Moves from second 1001 to 1011, past what is reserved, so the block starts without a wait.
  clock.now += 10;
  uint32 ids[20];
  ASSERT_TRUE(com.NewUniqueIds(ids, 20));
  for (uint32 i = 0; i < 20; ++i) {
    // Ids 0-7 fall in second 1011, 8-15 in 1012 and 16-19 in 1013; the number within the second is
    // in the top bits.
    EXPECT_EQ(ids[i] & 0x1FFFFFFF, 1011u + i / 8) << i;
    EXPECT_EQ(ids[i] >> 29, i % 8) << i;
  }
  clock.sleeps = 0;
  ASSERT_TRUE(com.NewUniqueId(&first));
  // Twenty ids round up to three seconds, 1011 to 1013, and the last one counts in full: 12 naps
  // bring the clock to 1014.
  EXPECT_EQ(clock.sleeps, 12) << "twenty ids reserve three seconds";
  EXPECT_EQ(first & 0x1FFFFFFF, 1014u);

  uint32 untouched = 77;
  clock.sleeps = 0;
  clock.now += 5;
  EXPECT_TRUE(com.NewUniqueIds(&untouched, 0));
  EXPECT_EQ(untouched, 77u);
  EXPECT_EQ(clock.sleeps, 0);
  EXPECT_TRUE(com.NewUniqueId(&untouched));
  EXPECT_EQ(clock.sleeps, 0) << "a count of 0 reserves nothing";
}

// If the reservation were an absolute end time, setting the clock back an hour would cost 3600
// seconds, or 14400 naps. The wait must be limited to the length reserved.
TEST_F(UniqueIds, AClockSetBackWaitsOnlyForTheReservedSeconds) {
  UseZone("UTC");
  cJQCOM com;
  sManualClock clock{kFeb2nd1997 + 7200};
  com.SetClock(ManualClock(&clock));
  uint32 id = 0;
  ASSERT_TRUE(com.NewUniqueId(&id));
  clock.now -= 3600;  // the system clock is set back an hour
  clock.sleeps = 0;
  ASSERT_TRUE(com.NewUniqueId(&id));
  EXPECT_LE(clock.sleeps, 4) << "one id reserves one second, not the hour the clock went back";
  // The stamp follows the clock that was set back: second 3600 plus one for each four naps taken.
  EXPECT_EQ(id & 0x1FFFFFFF, 3600u + static_cast<uint32>(clock.sleeps / 4));

  uint32 ids[20];
  clock.now += 10;
  ASSERT_TRUE(com.NewUniqueIds(ids, 20));
  clock.now -= 3600;
  clock.sleeps = 0;
  ASSERT_TRUE(com.NewUniqueId(&id));
  EXPECT_LE(clock.sleeps, 12) << "twenty ids reserve three seconds";
  // The lower bound shows that the block's reservation still holds after the clock goes back, so
  // it is not simply dropped.
  EXPECT_GE(clock.sleeps, 11);

  clock.now += 3600;  // and forward again: no wait at all
  clock.sleeps = 0;
  ASSERT_TRUE(com.NewUniqueId(&id));
  EXPECT_EQ(clock.sleeps, 0);
}

// Days from 1 January 1970 of a Gregorian date (the civil-calendar arithmetic of
// Howard Hinnant), the reference for the stamps below.
sint64 DaysFromCivil(sint64 y, sint64 m, sint64 d) {
  // Counts years from March, so that the leap day is the last day of its year; January and
  // February belong to the year before.
  y -= m <= 2;
  // Rounds down for negative years too, where plain division would round towards zero.
  const sint64 era = (y >= 0 ? y : y - 399) / 400;
  const sint64 yoe = y - era * 400;
  // With March as month 0, the fraction gives the days before each month: 31 for April, 61 for
  // May.
  const sint64 doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const sint64 doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // An era of 400 years has 146097 days, and 719468 moves the origin from 1 March of year 0 to 1
  // January 1970. For 2 February 1997: 4 * 146097 + 144974 - 719468 = 9894.
  return era * 146097 + doe - 719468;
}

TEST_F(UniqueIds, StampsFollowTheLocalWallClockInEveryZone) {
  struct sCivil {
    sint64 year, month, day, hour, minute;
  };
  // Both readings of the same instant are written out by hand, so the expected stamp does not
  // depend on any time zone code.
  struct sCase {
    const char* zone;
    sCivil utc, local;
  };
  const sCase cases[] = {
      {"Asia/Kathmandu", {2026, 1, 1, 0, 0}, {2026, 1, 1, 5, 45}},
      {"America/St_Johns", {2026, 7, 1, 2, 0}, {2026, 6, 30, 23, 30}},
      {"Pacific/Kiritimati", {2026, 12, 31, 12, 0}, {2027, 1, 1, 2, 0}},
      {"Pacific/Pago_Pago", {2026, 1, 1, 5, 0}, {2025, 12, 31, 18, 0}},
      {"America/New_York", {2026, 3, 20, 16, 0}, {2026, 3, 20, 12, 0}},
      // Daylight time has begun here but not by the framework's own rules, which
      // skip this hour: the stamps must still move with the clock.
      {"America/New_York", {2026, 4, 5, 6, 30}, {2026, 4, 5, 2, 30}},
      {"Europe/Berlin", {2026, 4, 5, 0, 30}, {2026, 4, 5, 2, 30}},
      {"Europe/Berlin", {2026, 10, 25, 0, 30}, {2026, 10, 25, 2, 30}},   // the first 02:30
      {"UTC", {2040, 2, 29, 12, 0}, {2040, 2, 29, 12, 0}},  // past the 32-bit seconds since 1901
      {"UTC", {2100, 3, 1, 0, 0}, {2100, 3, 1, 0, 0}},
  };
  const sint64 base = DaysFromCivil(1997, 2, 2);
  for (const sCase& c : cases) {
    UseZone(c.zone);
    const sint64 t = DaysFromCivil(c.utc.year, c.utc.month, c.utc.day) * 86400 + c.utc.hour * 3600 + c.utc.minute * 60;
    // The local reading is counted as if its days had no offset: Kathmandu at 05:45 stands 20700
    // seconds above midnight UTC. Even the row for 2100 fits 32 bits, at 37647 days or 3252700800
    // seconds.
    const uint32 expected = static_cast<uint32>(
        (DaysFromCivil(c.local.year, c.local.month, c.local.day) - base) * 86400 + c.local.hour * 3600 +
        c.local.minute * 60);
    for (sint64 second : {0, 1, 59}) {
      EXPECT_EQ(cJQCOM::UniqueIdStamp(t + second), expected + static_cast<uint32>(second))
          << c.zone << " " << c.local.year << "-" << c.local.month << "-" << c.local.day << " " << c.local.hour << ":"
          << c.local.minute << " +" << second;
    }
  }
}

using Time = ZoneTest;

TEST_F(Time, LocalTimesRoundTripAndSkippedHoursGiveZero) {
  // Day numbers run on without gaps across years, and 0 is the answer for a date that does not
  // exist.
  EXPECT_EQ(JQDayNumber(1901, 1, 1), 2415386u);
  EXPECT_EQ(JQDayNumber(2000, 1, 1), 2451545u);
  EXPECT_EQ(JQDayNumber(2001, 2, 29), 0u);
  EXPECT_EQ(JQDayNumber(2000, 2, 29), 2451604u);
  EXPECT_EQ(JQDayNumber(2000, 13, 1), 0u);

  UseZone("UTC");
  cJQTime time;
  time.SetLocal(2000, 1, 1, 12, 34, 56);
  // 2451545 - 2415386 = 36159 days since 1 January 1901, and 12:34:56 is 45296 seconds into the
  // day.
  EXPECT_EQ(time.GetSeconds(), 36159u * 86400u + 45296u);
  EXPECT_EQ(time.LocalHour(), 12);
  EXPECT_EQ(time.LocalMinute(), 34);
  EXPECT_EQ(time.LocalSecond(), 56);
  // Follows a valid time in the same object, so the 0 shows that a bad date replaces the old value
  // instead of leaving it.
  time.SetLocal(2001, 2, 29, 1, 0, 0);
  EXPECT_EQ(time.GetSeconds(), 0u);

  UseZone("EST5EDT");
  struct sCase {
    sint32 month, day, hour, minute;
    uint32 utcSecondsOfDay;  // 0xFFFFFFFF: the time does not exist
  };
  const sCase cases[] = {
      {7, 1, 12, 0, 16 * 3600},            // summer: daylight time, UTC-4
      {1, 15, 12, 0, 17 * 3600},           // winter: UTC-5
      {4, 4, 1, 30, 6 * 3600 + 1800},      // just before the switch (Sunday on or before 8 April)
      {4, 4, 2, 30, 0xFFFFFFFFu},          // skipped by the switch
      {4, 4, 3, 30, 7 * 3600 + 1800},      // just after it
  };
  for (const sCase& c : cases) {
    time.SetLocal(1999, c.month, c.day, c.hour, c.minute, 0);
    if (c.utcSecondsOfDay == 0xFFFFFFFFu) {
      EXPECT_EQ(time.GetSeconds(), 0u) << c.month << "/" << c.day << " " << c.hour;
      continue;
    }
    uint32 day = JQDayNumber(1999, c.month, c.day) - cJQTime::kEpochDay;
    // Every local time in the table falls on the same day in UTC, so the day needs no correction.
    // Across the switch, 1:30 and 3:30 local are 6:30 and 7:30 UTC, one hour apart.
    EXPECT_EQ(time.GetSeconds(), day * 86400u + c.utcSecondsOfDay) << c.month << "/" << c.day << " " << c.hour;
    EXPECT_EQ(time.LocalHour(), c.hour);
    EXPECT_EQ(time.LocalMinute(), c.minute);
  }
}

TEST_F(Time, OddZoneOffsetsLeapDaysAndTheFrameworkDaylightRules) {
  for (sint32 year : {1900, 2100, 2001}) EXPECT_EQ(JQDayNumber(year, 2, 29), 0u) << year;
  for (sint32 year : {1904, 2000, 2036}) {
    // 2440588 is the day number of 1 January 1970, which links the two ways of counting days.
    EXPECT_EQ(JQDayNumber(year, 2, 29), static_cast<uint32>(DaysFromCivil(year, 2, 29) + 2440588)) << year;
  }
  struct sCase {
    const char* zone;
    sint32 year, month, day, hour, minute;
    // Negative east of Greenwich: Kathmandu is 5:45 ahead, so its entry is -20700.
    sint64 utcMinusLocal;  // seconds; 0x7FFFFFFF: a time the framework's rules skip
  };
  const sCase cases[] = {
      {"Asia/Kathmandu", 2026, 1, 1, 5, 45, -(5 * 3600 + 45 * 60)},
      {"Asia/Kathmandu", 2036, 2, 29, 0, 10, -(5 * 3600 + 45 * 60)},  // the day before in UTC
      {"Pacific/Kiritimati", 2027, 1, 1, 2, 0, -14 * 3600},
      {"Pacific/Pago_Pago", 2025, 12, 31, 18, 0, 11 * 3600},
      {"America/St_Johns", 2026, 1, 15, 12, 0, 3 * 3600 + 1800},
      {"America/St_Johns", 2026, 7, 1, 12, 0, 2 * 3600 + 1800},         // daylight time
      {"America/St_Johns", 2026, 4, 5, 2, 30, 0x7FFFFFFF},              // Sunday on or before 8 April
      {"America/St_Johns", 2026, 4, 5, 3, 0, 2 * 3600 + 1800},
      {"America/St_Johns", 2026, 10, 25, 0, 59, 2 * 3600 + 1800},       // Sunday on or before 31 October
      {"America/St_Johns", 2026, 10, 25, 2, 0, 3 * 3600 + 1800},
      {"Europe/Berlin", 2000, 2, 29, 23, 30, -3600},
  };
  cJQTime time;
  for (const sCase& c : cases) {
    UseZone(c.zone);
    time.SetLocal(c.year, c.month, c.day, c.hour, c.minute, 7);
    const std::string where = std::string(c.zone) + " " + std::to_string(c.year) + "-" + std::to_string(c.month) +
                              "-" + std::to_string(c.day) + " " + std::to_string(c.hour) + ":" + std::to_string(c.minute);
    if (c.utcMinusLocal == 0x7FFFFFFF) {
      EXPECT_EQ(time.GetSeconds(), 0u) << where;
      continue;
    }
    // Wall-clock seconds since 1901 as if the zone were UTC; adding the offset gives the real
    // count, even where UTC is on another day. Kathmandu's 00:10 on 29 February becomes 18:25 on
    // the 28th.
    const sint64 local = (DaysFromCivil(c.year, c.month, c.day) - DaysFromCivil(1901, 1, 1)) * 86400 +
                         c.hour * 3600 + c.minute * 60 + 7;
    EXPECT_EQ(time.GetSeconds(), static_cast<uint32>(local + c.utcMinusLocal)) << where;
    // Reading the fields back proves the round trip, so both directions must apply the same
    // daylight rule.
    EXPECT_EQ(time.LocalHour(), c.hour) << where;
    EXPECT_EQ(time.LocalMinute(), c.minute) << where;
    EXPECT_EQ(time.LocalSecond(), 7) << where;
  }
}
