// The host resolver against a model of its cache's rules, driven by seeded
// sequences: names in mixed letter case, with and without a trailing dot,
// very long and malformed ones, dotted addresses in every form inet_addr
// takes, entries stored by hand with lifetimes of their own, and a test
// clock stepped across the lifetimes' edges. The name look-up is a double
// with a fixed answer per name that counts its calls, so the model knows
// when the resolver must look a name up and when it must answer from the
// cache. Queued look-ups run the same model with the look-ups held at a
// gate: what is running, what can still be cancelled and what is delivered.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "framework/core/JQString.h"
#include "net/http/WKHostResolver.h"
#include "platform/net/JQWinSock.h"

using namespace nJQWin;

namespace nResolverModelTest {

std::string AsciiLower(const std::string& text) {
  std::string out = text;
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// The look-up double's answer for a name: names ending in ".test" (in any
// letter case) are found, those starting "zero" at 0.0.0.0 (as a hosts file
// that blocks a name answers), the others at an address made from the
// lower-cased name; everything else is not found. nullopt: not found.
std::optional<uint32> Oracle(const std::string& name) {
  std::string lower = AsciiLower(name);
  if (lower.size() < 5 || lower.compare(lower.size() - 5, 5, ".test") != 0) return std::nullopt;
  if (lower.compare(0, 4, "zero") == 0) return 0u;
  uint32 hash = 2166136261u;
  for (unsigned char c : lower) hash = (hash ^ c) * 16777619u;
  return JQHostToNet32(0x0A000000u | (hash & 0x00FFFFFFu) | 1u);
}

std::mutex gLock;
std::condition_variable gChanged;
std::map<std::string, int> gCalls;  // by the spelling the resolver passed
int gRunning = 0;
bool gGateOpen = true;
std::atomic<uint64> gNow{0};

int ModelLookup(const char* name, std::uint32_t* address) {
  std::unique_lock lk(gLock);
  ++gCalls[name];
  ++gRunning;
  gChanged.notify_all();
  gChanged.wait(lk, [] { return gGateOpen; });
  --gRunning;
  std::optional<uint32> answer = Oracle(name);
  if (!answer) return WSAHOST_NOT_FOUND;
  *address = *answer;
  return 0;
}

uint64 ModelClock() { return gNow.load(); }

// The cache as the rules describe it: lower-cased names to {address,
// lifetime, time stored}; fresh while stored + lifetime is later than now.
struct sModel {
  struct sEntry {
    uint32 address;
    uint64 lifetime;
    uint64 stored;
  };
  std::map<std::string, sEntry> cache;

  std::optional<uint32> Fresh(const std::string& name, uint64 now) {
    auto it = cache.find(AsciiLower(name));
    if (it == cache.end()) return std::nullopt;
    if (it->second.stored + it->second.lifetime > now) return it->second.address;
    cache.erase(it);
    return std::nullopt;
  }
  void Store(const std::string& name, uint32 address, uint32 lifetime, uint64 now) {
    cache[AsciiLower(name)] = {address, lifetime ? lifetime : 1800u, now};
  }
};

// Dotted addresses: never looked up, never cached. Expected address, or
// nullopt for a text that inet_addr takes but that names no usable address.
struct sDotted {
  const char* text;
  std::optional<uint32> address;
};
const sDotted kDotted[] = {
    {"10.1.2.3", 0x0A010203u},
    {"127.1", 0x7F000001u},       // a.b: the last number fills three bytes
    {"10.1.515", 0x0A010203u},    // a.b.c: the last number fills two
    {"0177.0.0.1", 0x7F000001u},  // octal parts
    {"167772161", 0x0A000001u},   // digits only: the 32-bit number
    {"0.0.0.0", std::nullopt},    // address 0 is a failure
    {"0", std::nullopt},
    // Hexadecimal numbers: inet_addr takes them, the text-to-address rule
    // (decimal digits, or digits and dots) does not. No address, so no
    // success with the all-ones broadcast address either.
    {"0x7f.0.0.1", std::nullopt},
    {"0x0A000001", std::nullopt},
    {"10.0.0.0x1", std::nullopt},
};

class cModelListener : public cIJQMessageListener {
 public:
  // A look-up thread lets go of the listener after telling it: the listener
  // waits for every reference to come back before it goes.
  ~cModelListener() {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (mnRefs.load() != 0 && std::chrono::steady_clock::now() < limit) std::this_thread::yield();
    EXPECT_EQ(mnRefs.load(), 0u) << "a look-up still holds the listener";
  }
  bool QueryInterface(uint32, void**) override { return false; }
  uint32 AddRef() override { return ++mnRefs; }
  uint32 Release() override { return --mnRefs; }
  bool DoMessage(cIJQMessage* message) override {
    std::lock_guard lk(mLock);
    EXPECT_EQ(message->GetType(), kMsgHostResolved);
    auto* name = reinterpret_cast<cJQString*>(message->GetData2());
    mDelivered.emplace_back(name->ToChar(), static_cast<uint32>(message->GetData1()));
    mChanged.notify_all();
    return true;
  }
  bool WaitFor(size_t count) {
    std::unique_lock lk(mLock);
    return mChanged.wait_for(lk, std::chrono::seconds(10), [&] { return mDelivered.size() >= count; });
  }
  std::atomic<uint32> mnRefs{0};
  std::mutex mLock;
  std::condition_variable mChanged;
  std::vector<std::pair<std::string, uint32>> mDelivered;
};

class ResolverModel : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(WSAStartup(0x0002, &mData), 0);
    sJQSocketCalls calls{nullptr, nullptr, ModelLookup};
    JQSetSocketCallsForTest(&calls);
    WKSetResolverClock(ModelClock);
    // The cache is the process's: every test's names carry a token of their
    // own, and its clock starts far from any other test's.
    static int run = 0;
    msToken = "rm" + std::to_string(++run);
    gNow = 50000000ull * static_cast<uint64>(run);
    std::lock_guard lk(gLock);
    gCalls.clear();
    gRunning = 0;
    gGateOpen = true;
    mResolver = new cWKHostResolver;
    mResolver->AddRef();
    mResolver->Start();
  }
  void TearDown() override {
    OpenGate();
    cWKHostResolver::WaitForLookupThreads(5);
    mResolver->Release();
    WKSetResolverClock(nullptr);
    JQSetSocketCallsForTest(nullptr);
    WSACleanup();
  }
  static void CloseGate() {
    std::lock_guard lk(gLock);
    gGateOpen = false;
  }
  static void OpenGate() {
    {
      std::lock_guard lk(gLock);
      gGateOpen = true;
    }
    gChanged.notify_all();
  }
  static int Calls(const std::string& name) {
    std::lock_guard lk(gLock);
    auto it = gCalls.find(name);
    return it == gCalls.end() ? 0 : it->second;
  }
  static bool WaitForRunning(int count) {
    std::unique_lock lk(gLock);
    return gChanged.wait_for(lk, std::chrono::seconds(10), [&] { return gRunning == count; });
  }

  // Names of this test: found ones in several spellings, a trailing dot,
  // one found at 0.0.0.0, a very long one, malformed and unknown ones.
  std::vector<std::string> Names() const {
    const std::string& t = msToken;
    return {
        "alpha." + t + ".test",
        "ALPHA." + t + ".TEST",
        "Alpha." + t + ".Test",
        "alpha." + t + ".test.",  // a name of its own: not found by the double
        "beta." + t + ".test",
        "Beta." + t + ".test",
        "zero." + t + ".test",
        "Zero." + t + ".TEST",
        std::string(240, 'L') + "." + t + ".test",
        std::string(240, 'l') + "." + t + ".test",
        "a.." + t + ".test",
        "bad name." + t + ".test",
        "\xC3\x84rger." + t + ".test",  // bytes above ASCII keep their case
        "missing." + t + ".invalid",
        "MISSING." + t + ".invalid",
        "-" + t,
    };
  }

  sJQWSAData mData{};
  cWKHostResolver* mResolver = nullptr;
  std::string msToken;
};

TEST_F(ResolverModel, DottedAddressesAreConvertedNeverLookedUpNorCached) {
  cModelListener listener;
  uint32 previousId = 0;
  ASSERT_EQ(mResolver->Resolve("10.9.9.9", &previousId, nullptr, nullptr), kWKResolveAddress);
  for (int round = 0; round < 2; ++round) {
    for (const sDotted& d : kDotted) {
      SCOPED_TRACE(d.text);
      uint32 address = 0x55555555u, id = 0;
      sint32 result = mResolver->Resolve(d.text, &id, nullptr, &address);
      EXPECT_EQ(id, previousId + 1);  // every resolution takes the next id
      previousId = id;
      if (d.address) {
        EXPECT_EQ(result, kWKResolveAddress);
        EXPECT_EQ(address, JQHostToNet32(*d.address));
      } else {
        EXPECT_EQ(result, kWKResolveFailed);
        EXPECT_EQ(address, 0u);
      }
      // A listener changes nothing: nothing is queued for an address.
      EXPECT_EQ(mResolver->Resolve(d.text, &id, &listener, &address), result);
      EXPECT_EQ(id, previousId + 1);
      previousId = id;
      EXPECT_EQ(listener.mnRefs.load(), 0u);
      EXPECT_EQ(Calls(d.text), 0);
    }
  }
}

TEST_F(ResolverModel, ANameFoundAtAddressZeroIsNotFound) {
  // A blocked name (0.0.0.0 in a hosts file) gives no address: a connect to
  // 0.0.0.0 would reach this machine. Nothing is cached; each request asks.
  const std::string name = "zero." + msToken + ".test";
  for (int i = 1; i <= 2; ++i) {
    uint32 address = 0x55555555u;
    EXPECT_EQ(mResolver->Resolve(name.c_str(), nullptr, nullptr, &address), kWKResolveFailed);
    EXPECT_EQ(address, 0u);
    EXPECT_EQ(Calls(name), i);
  }
  cModelListener listener;
  ASSERT_EQ(mResolver->Resolve(name.c_str(), nullptr, &listener, nullptr), kWKResolveQueued);
  ASSERT_TRUE(listener.WaitFor(1));
  {
    std::lock_guard lk(listener.mLock);
    EXPECT_EQ(listener.mDelivered[0].second, 0u);  // delivered as not found
  }
  uint32 address = 0x55555555u;
  EXPECT_EQ(mResolver->Resolve(name.c_str(), nullptr, nullptr, &address), kWKResolveFailed);
  EXPECT_EQ(address, 0u);
  EXPECT_EQ(Calls(name), 4);
}

TEST_F(ResolverModel, SeededSequencesOfLookupsStoresAndTimeAgainstTheModel) {
  const std::vector<std::string> names = Names();
  const uint64 steps[] = {0, 1, 9, 10, 11, 599, 1799, 1800, 1801};
  const uint32 lifetimes[] = {0, 1, 10, 60, 1800, 3600, 0xFFFFFFFFu};
  for (uint32 seed : {1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u}) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    sModel model;
    // Entries of the earlier seeds are stale for this one.
    gNow += 0x100000000ull;
    {
      std::lock_guard lk(gLock);
      gCalls.clear();
    }
    std::map<std::string, int> expectedCalls;
    uint32 lastId = 0;
    ASSERT_EQ(mResolver->Resolve("10.0.0.1", &lastId, nullptr, nullptr), kWKResolveAddress);
    for (int step = 0; step < 1500; ++step) {
      const int what = static_cast<int>(random() % 10);
      if (what < 6) {
        const std::string& name = names[random() % names.size()];
        SCOPED_TRACE("step " + std::to_string(step) + ": resolve \"" + name + "\"");
        uint32 address = 0x55555555u, id = 0;
        const sint32 result = mResolver->Resolve(name.c_str(), &id, nullptr, &address);
        ASSERT_EQ(id, lastId + 1);
        lastId = id;
        std::optional<uint32> expected = model.Fresh(name, gNow);
        if (!expected) {
          ++expectedCalls[name];
          std::optional<uint32> answer = Oracle(name);
          // Found at 0.0.0.0 is no address to connect to: not found.
          if (answer && *answer != 0) {
            expected = answer;
            model.Store(name, *answer, 1800, gNow);
          }
        }
        ASSERT_EQ(result, expected ? kWKResolveAddress : kWKResolveFailed);
        ASSERT_EQ(address, expected.value_or(0u));
        ASSERT_EQ(Calls(name), expectedCalls[name]);
      } else if (what < 8) {
        const std::string& name = names[random() % names.size()];
        const uint32 address = JQHostToNet32(0xC0000200u | (random() % 254 + 1));
        const uint32 lifetime = lifetimes[random() % std::size(lifetimes)];
        cWKHostResolver::CacheAddress(name.c_str(), address, lifetime);
        model.Store(name, address, lifetime, gNow);
      } else if (what == 8) {
        gNow += steps[random() % std::size(steps)];
      } else {
        gNow += random() % 4000;
      }
    }
  }
}

TEST_F(ResolverModel, SeededRoundsOfQueuedLookupsAndCancels) {
  const std::vector<std::string> names = Names();
  std::mt19937 random(20261221u);
  sModel model;
  std::map<std::string, int> expectedCalls;
  for (int round = 0; round < 25; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    cModelListener listener;
    CloseGate();
    struct sQueued {
      std::string name;
      uint32 id;
      bool cancelled;
    };
    std::vector<sQueued> queued;
    std::vector<uint32> answeredIds;
    const int count = 1 + static_cast<int>(random() % 8);
    for (int i = 0; i < count; ++i) {
      const std::string& name = names[random() % names.size()];
      uint32 id = 0, address = 0x55555555u;
      const sint32 result = mResolver->Resolve(name.c_str(), &id, &listener, &address);
      if (std::optional<uint32> fresh = model.Fresh(name, gNow)) {
        ASSERT_EQ(result, kWKResolveAddress);
        EXPECT_EQ(address, *fresh);
        answeredIds.push_back(id);
      } else {
        ASSERT_EQ(result, kWKResolveQueued);
        EXPECT_EQ(address, 0u);
        queued.push_back({name, id, false});
      }
    }
    // The first three queued are being looked up (in arrival order); the
    // rest wait and can be cancelled.
    const size_t running = std::min<size_t>(3, queued.size());
    ASSERT_TRUE(WaitForRunning(static_cast<int>(running)));
    for (uint32 id : answeredIds) EXPECT_FALSE(cWKHostResolver::CancelLookup(id));
    for (size_t i = 0; i < queued.size(); ++i) {
      if (random() % 2) continue;
      const bool pending = i >= running;
      EXPECT_EQ(cWKHostResolver::CancelLookup(queued[i].id), pending) << queued[i].name;
      queued[i].cancelled = pending;
      EXPECT_FALSE(cWKHostResolver::CancelLookup(queued[i].id));
    }
    EXPECT_EQ(listener.mnRefs.load(), static_cast<uint32>(std::count_if(queued.begin(), queued.end(),
                                                                       [](const sQueued& q) { return !q.cancelled; })));
    OpenGate();
    std::multiset<std::pair<std::string, uint32>> expected;
    for (const sQueued& q : queued) {
      if (q.cancelled) continue;
      ++expectedCalls[q.name];
      std::optional<uint32> answer = Oracle(q.name);
      const uint32 address = answer.value_or(0u);
      expected.insert({q.name, address});
      if (address != 0) model.Store(q.name, address, 1800, gNow);
    }
    ASSERT_TRUE(listener.WaitFor(expected.size()));
    // Every reference a record held is let go once it is delivered.
    for (int i = 0; i < 1000 && listener.mnRefs.load() != 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(listener.mnRefs.load(), 0u);
    {
      std::lock_guard lk(listener.mLock);
      std::multiset<std::pair<std::string, uint32>> delivered(listener.mDelivered.begin(), listener.mDelivered.end());
      EXPECT_EQ(delivered, expected);
    }
    for (const std::string& name : names) EXPECT_EQ(Calls(name), expectedCalls[name]) << name;
    // What the threads cached is what a synchronous request finds.
    for (int probe = 0; probe < 3; ++probe) {
      const std::string& name = names[random() % names.size()];
      uint32 address = 0;
      const sint32 result = mResolver->Resolve(name.c_str(), nullptr, nullptr, &address);
      std::optional<uint32> fresh = model.Fresh(name, gNow);
      if (!fresh) {
        ++expectedCalls[name];
        std::optional<uint32> answer = Oracle(name);
        if (answer && *answer != 0) {
          fresh = answer;
          model.Store(name, *answer, 1800, gNow);
        }
      }
      EXPECT_EQ(result, fresh ? kWKResolveAddress : kWKResolveFailed) << name;
      EXPECT_EQ(address, fresh.value_or(0u)) << name;
      EXPECT_EQ(Calls(name), expectedCalls[name]) << name;
    }
    gNow += random() % 2400;
  }
  EXPECT_EQ(mResolver->AddRef(), 2u);  // the records let the resolver go too
  mResolver->Release();
}

TEST_F(ResolverModel, StoppingTheThreadsWithLookupsPendingLosesNone) {
  // Three look-ups held in progress and two waiting: a stop pass that ends
  // no thread (all three are busy) leaves every look-up to be delivered.
  cModelListener listener;
  CloseGate();
  std::vector<std::string> names;
  for (int i = 0; i < 5; ++i) {
    names.push_back("stop" + std::to_string(i) + "." + msToken + ".test");
    ASSERT_EQ(mResolver->Resolve(names.back().c_str(), nullptr, &listener, nullptr), kWKResolveQueued);
  }
  ASSERT_TRUE(WaitForRunning(3));
  EXPECT_EQ(cWKHostResolver::WaitForLookupThreads(-1), 0);
  OpenGate();
  ASSERT_TRUE(listener.WaitFor(5));
  // Now the stop ends them all: the two that ended on their own once the
  // queue was empty and the idle one it wakes.
  EXPECT_EQ(cWKHostResolver::WaitForLookupThreads(5), 3);
  EXPECT_EQ(cWKHostResolver::WaitForLookupThreads(-1), 0);
  // The stop is over: a new look-up gets a thread that runs it.
  EXPECT_EQ(mResolver->Resolve(("after." + msToken + ".test").c_str(), nullptr, &listener, nullptr), kWKResolveQueued);
  ASSERT_TRUE(listener.WaitFor(6));
  std::lock_guard lk(listener.mLock);
  std::set<std::string> delivered;
  for (const auto& [name, address] : listener.mDelivered) {
    delivered.insert(name);
    EXPECT_EQ(address, Oracle(name).value_or(0u)) << name;
  }
  EXPECT_EQ(delivered.size(), 6u);
}

TEST_F(ResolverModel, ManyThreadsAskingTheSameNamesShareOneCache) {
  // Four threads resolve the same names (in different letter case) at once:
  // each gets the name's address, every id is handed out once, and a name is
  // looked up at most once per thread that missed it together with the
  // others, never again once it is cached.
  const std::vector<std::string> names = Names();
  constexpr int kThreads = 4, kEach = 300;
  std::vector<std::vector<uint32>> ids(kThreads);
  std::atomic<int> wrong{0};
  std::atomic<int> ready{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      std::mt19937 random(static_cast<uint32>(100 + t));
      ++ready;
      while (ready.load() < kThreads) std::this_thread::yield();
      for (int i = 0; i < kEach; ++i) {
        const std::string& name = names[random() % names.size()];
        uint32 id = 0, address = 0x55555555u;
        const sint32 result = mResolver->Resolve(name.c_str(), &id, nullptr, &address);
        ids[t].push_back(id);
        std::optional<uint32> answer = Oracle(name);
        const bool found = answer && *answer != 0;
        if (result != (found ? kWKResolveAddress : kWKResolveFailed) || address != (found ? *answer : 0u)) ++wrong;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
  std::vector<uint32> all;
  for (const auto& list : ids) all.insert(all.end(), list.begin(), list.end());
  std::sort(all.begin(), all.end());
  EXPECT_EQ(std::adjacent_find(all.begin(), all.end()), all.end());
  EXPECT_EQ(all.back() - all.front() + 1, all.size());
  std::map<std::string, int> byKey;
  for (const std::string& name : names) byKey[AsciiLower(name)] += Calls(name);
  for (const std::string& name : names) {
    const std::optional<uint32> answer = Oracle(name);
    if (answer && *answer != 0) {
      EXPECT_GE(byKey[AsciiLower(name)], 1) << name;
      EXPECT_LE(byKey[AsciiLower(name)], kThreads) << name;
    }
  }
}

}  // namespace nResolverModelTest
