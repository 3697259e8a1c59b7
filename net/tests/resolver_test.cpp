// The host resolver with a counting name-lookup double (the platform's) and a
// test clock: the cache's lifetime, letter case, dotted addresses, and queued
// look-ups on at most three threads.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "framework/core/JQString.h"
#include "net/http/WKHostResolver.h"
#include "net/tests/support/WallClockStep.h"
#include "platform/net/JQWinSock.h"

using namespace nJQWin;

namespace {

std::mutex gLookupLock;
std::condition_variable gLookupChanged;
std::map<std::string, int> gLookupCounts;
int gLookupsRunning = 0, gLookupsMost = 0;
bool gLookupGateOpen = true;
uint64 gNow = 1000000;

// Answers names ending in ".test" with 10.0.0.<length of the name>; waits
// while the gate is closed.
int CountingLookup(const char* name, std::uint32_t* address) {
  std::unique_lock lk(gLookupLock);
  ++gLookupCounts[name];
  gLookupsMost = std::max(gLookupsMost, ++gLookupsRunning);
  gLookupChanged.notify_all();
  gLookupChanged.wait(lk, [] { return gLookupGateOpen; });
  --gLookupsRunning;
  size_t n = std::strlen(name);
  if (n < 5 || std::strcmp(name + n - 5, ".test") != 0) return WSAHOST_NOT_FOUND;
  *address = JQHostToNet32(0x0A000000u | uint32(n));
  return 0;
}

uint64 TestClock() { return gNow; }

class Resolver : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(WSAStartup(0x0002, &mData), 0);
    sJQSocketCalls calls{nullptr, nullptr, CountingLookup};
    JQSetSocketCallsForTest(&calls);
    WKSetResolverClock(TestClock);
    std::lock_guard lk(gLookupLock);
    gLookupCounts.clear();
    gLookupsRunning = gLookupsMost = 0;
    gLookupGateOpen = true;
    gNow += 100000;  // entries of earlier tests are long stale
    mResolver = new cWKHostResolver;
    mResolver->AddRef();
    mResolver->Start();
  }
  void TearDown() override {
    {
      std::lock_guard lk(gLookupLock);
      gLookupGateOpen = true;
    }
    gLookupChanged.notify_all();
    cWKHostResolver::WaitForLookupThreads(5);
    mResolver->Release();
    WKSetResolverClock(nullptr);
    JQSetSocketCallsForTest(nullptr);
    WSACleanup();
  }
  int Count(const char* name) {
    std::lock_guard lk(gLookupLock);
    return gLookupCounts[name];
  }

  sJQWSAData mData{};
  cWKHostResolver* mResolver = nullptr;
};

TEST_F(Resolver, CacheLifetimeCaseAndDottedAddresses) {
  uint32 address = 0, id1 = 0, id2 = 0;
  EXPECT_EQ(mResolver->Resolve("www.Example.test", &id1, nullptr, &address), kWKResolveAddress);
  EXPECT_EQ(address, JQHostToNet32(0x0A000010u));
  // Again within 30 minutes, in other letter case: no second look-up, a new id.
  gNow += 1799;
  address = 0;
  EXPECT_EQ(mResolver->Resolve("WWW.EXAMPLE.TEST", &id2, nullptr, &address), kWKResolveAddress);
  EXPECT_EQ(address, JQHostToNet32(0x0A000010u));
  EXPECT_GT(id2, id1);
  EXPECT_EQ(Count("www.Example.test"), 1);
  EXPECT_EQ(Count("WWW.EXAMPLE.TEST"), 0);
  // 1800 seconds after it was stored the entry is stale: looked up again.
  gNow += 1;
  EXPECT_EQ(mResolver->Resolve("www.example.test", nullptr, nullptr, &address), kWKResolveAddress);
  EXPECT_EQ(Count("www.example.test"), 1);

  // A dotted address is never looked up nor cached; 0.0.0.0 is a failure.
  EXPECT_EQ(mResolver->Resolve("10.1.2.3", &id1, nullptr, &address), kWKResolveAddress);
  EXPECT_EQ(address, inet_addr("10.1.2.3"));
  EXPECT_EQ(mResolver->Resolve("0.0.0.0", nullptr, nullptr, &address), kWKResolveFailed);
  {
    std::lock_guard lk(gLookupLock);
    EXPECT_EQ(gLookupCounts.count("10.1.2.3"), 0u);
  }

  // An unknown name: 0, address 0, nothing cached, the next request tries again.
  address = 5;
  EXPECT_EQ(mResolver->Resolve("nowhere.invalid", nullptr, nullptr, &address), kWKResolveFailed);
  EXPECT_EQ(address, 0u);
  EXPECT_EQ(mResolver->Resolve("nowhere.invalid", nullptr, nullptr, &address), kWKResolveFailed);
  EXPECT_EQ(Count("nowhere.invalid"), 2);

  // An address stored by hand with a lifetime of its own.
  cWKHostResolver::CacheAddress("Stored.Name", 0x01020304u, 10);
  EXPECT_EQ(mResolver->Resolve("stored.name", nullptr, nullptr, &address), kWKResolveAddress);
  EXPECT_EQ(address, 0x01020304u);
  gNow += 10;
  EXPECT_EQ(mResolver->Resolve("stored.name", nullptr, nullptr, &address), kWKResolveFailed);
  EXPECT_EQ(Count("stored.name"), 1);
}

TEST_F(Resolver, LifetimesAreTimeThatHasPassed) {
  // The resolver's own clock: setting the calendar clock an hour forward
  // ages no entry, and an hour back makes none live longer than its lifetime.
  WKSetResolverClock(nullptr);
  static int run = 0;  // names of their own for each run: the cache is the process's
  const std::string kept = "kept" + std::to_string(++run) + ".test";
  const std::string brief = "brief" + std::to_string(run) + ".test";
  uint32 address = 0;
  ASSERT_EQ(mResolver->Resolve(kept.c_str(), nullptr, nullptr, &address), kWKResolveAddress);
  cWKHostResolver::CacheAddress(brief.c_str(), 0x01020304u, 1);
  {
    nNetTest::cWallClockStep forward(3600);
    EXPECT_EQ(mResolver->Resolve(kept.c_str(), nullptr, nullptr, &address), kWKResolveAddress);
    EXPECT_EQ(Count(kept.c_str()), 1);
  }
  {
    nNetTest::cWallClockStep back(-3600);
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    address = 0;
    EXPECT_EQ(mResolver->Resolve(brief.c_str(), nullptr, nullptr, &address), kWKResolveAddress);
    EXPECT_EQ(address, JQHostToNet32(0x0A000000u | uint32(brief.size())));  // looked up, not the stored one
    EXPECT_EQ(Count(brief.c_str()), 1);
  }

  // An entry stored at a later moment than the clock now reads (a clock
  // that went back) is no fresh entry.
  WKSetResolverClock(TestClock);
  ASSERT_EQ(mResolver->Resolve("later.test", nullptr, nullptr, &address), kWKResolveAddress);
  gNow -= 3600;
  EXPECT_EQ(mResolver->Resolve("later.test", nullptr, nullptr, &address), kWKResolveAddress);
  EXPECT_EQ(Count("later.test"), 2);
  gNow += 3600;
}

class cResolvedRecorder : public cIJQMessageListener {
 public:
  bool QueryInterface(uint32, void**) override { return false; }
  uint32 AddRef() override { return ++mnRefs; }
  uint32 Release() override { return --mnRefs; }
  bool DoMessage(cIJQMessage* message) override {
    std::lock_guard lk(mLock);
    EXPECT_EQ(message->GetType(), kMsgHostResolved);
    auto* name = reinterpret_cast<cJQString*>(message->GetData2());
    mAnswers[name->ToChar()] = static_cast<uint32>(message->GetData1());
    mChanged.notify_all();
    return true;
  }
  bool WaitFor(size_t count) {
    std::unique_lock lk(mLock);
    return mChanged.wait_for(lk, std::chrono::seconds(10), [&] { return mAnswers.size() >= count; });
  }
  std::atomic<uint32> mnRefs{0};
  std::mutex mLock;
  std::condition_variable mChanged;
  std::map<std::string, uint32> mAnswers;
};

TEST_F(Resolver, QueuedLookupsOnAtMostThreeThreads) {
  cResolvedRecorder recorder;
  {
    std::lock_guard lk(gLookupLock);
    gLookupGateOpen = false;
  }
  const char* names[] = {"a.test", "bb.test", "ccc.test", "dddd.test", "e.invalid"};
  uint32 ids[5] = {};
  for (int i = 0; i < 5; ++i) {
    uint32 address = 7;
    EXPECT_EQ(mResolver->Resolve(names[i], &ids[i], &recorder, &address), kWKResolveQueued);
    EXPECT_EQ(address, 0u);
  }
  // Three look-ups run at once; the other two wait in the queue.
  {
    std::unique_lock lk(gLookupLock);
    ASSERT_TRUE(gLookupChanged.wait_for(lk, std::chrono::seconds(10), [] { return gLookupsRunning == 3; }));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // A queued one can be cancelled: its references go, it is never delivered.
  EXPECT_TRUE(cWKHostResolver::CancelLookup(ids[3]));
  EXPECT_FALSE(cWKHostResolver::CancelLookup(ids[3]));
  {
    std::lock_guard lk(gLookupLock);
    gLookupGateOpen = true;
  }
  gLookupChanged.notify_all();
  ASSERT_TRUE(recorder.WaitFor(4));
  EXPECT_EQ(cWKHostResolver::WaitForLookupThreads(5) >= 1, true);
  std::lock_guard lk(recorder.mLock);
  EXPECT_EQ(recorder.mAnswers.size(), 4u);
  EXPECT_EQ(recorder.mAnswers.count("dddd.test"), 0u);
  EXPECT_EQ(recorder.mAnswers["a.test"], JQHostToNet32(0x0A000006u));
  EXPECT_EQ(recorder.mAnswers["e.invalid"], 0u);  // not found: address 0
  EXPECT_EQ(gLookupsMost, 3);
  EXPECT_EQ(recorder.mnRefs.load(), 0u);  // every record let go of its listener

  // The queued answers were cached: no new look-up for them.
  uint32 address = 0;
  EXPECT_EQ(mResolver->Resolve("bb.test", nullptr, nullptr, &address), kWKResolveAddress);
  EXPECT_EQ(Count("bb.test"), 1);
}

TEST_F(Resolver, IdleThreadIsWokenForNewWork) {
  cResolvedRecorder recorder;
  uint32 id = 0;
  EXPECT_EQ(mResolver->Resolve("one.test", &id, &recorder, nullptr), kWKResolveQueued);
  ASSERT_TRUE(recorder.WaitFor(1));
  // The one thread is idle now; the next look-up wakes it.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(mResolver->Resolve("two.test", &id, &recorder, nullptr), kWKResolveQueued);
  ASSERT_TRUE(recorder.WaitFor(2));
  EXPECT_EQ(cWKHostResolver::WaitForLookupThreads(-1), 1);
  EXPECT_EQ(cWKHostResolver::WaitForLookupThreads(-1), 0);
}

}  // namespace
