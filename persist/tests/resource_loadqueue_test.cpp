// The resource loader queue without its thread (passes run by the test) and with a
// fake clock: merging, time-outs, hand-out rules, taking and cancelling.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <thread>
#include <utility>

#include "persist/JQPersistResource.h"
#include "persist/JQResourceManager.h"
#include "persist/KVCommonSystemIf.h"
#include "persist/KVPersistLoadQueue.h"
#include "persist/tests/support/ResourceTestSupport.h"
#include "persist/tests/support/ServiceFakes.h"

namespace {

using namespace jqrestest;

uint32 gNow = 1000;
uint32 FakeClock() { return gNow; }

constexpr uint32 kTypeBlob = 0x0B10B000;

// A resource manager over one package of blobs and a loader run without its
// thread on the fake clock; each fixture writes its own records.
class LoaderFixture : public ::testing::Test {
 protected:
  void Open(const std::string& file, const std::vector<Rec>& records) {
    gNow = 1000;
    mManager = new cJQResourceManager();
    mManager->AddRef();
    cJQRefPtr<cIJQPersistResourceFactory> f(new cJQBinaryResourceFactory());
    mManager->RegisterResourceFactory(1, kTypeBlob, f.get());
    WritePackage(mTree.Path(file), records);
    mPackage = new cJQDBSegmentPackedFile();
    mPackage->AddRef();
    mPackage->Init();
    mPackage->SetPath(cJQString(mTree.Path(file).c_str()));
    mPackage->SetOpenMode(true, false);
    mManager->AddSegment(mPackage);
    mLoader = new cKVPersistSpecLoader();
    mLoader->AddRef();
    mLoader->SetManager(mManager);
    mLoader->SetClock(&FakeClock);
    mLoader->Start(false);
  }
  void TearDown() override {
    mLoader->Release();
    mManager->Stop();
    mManager->Release();
    mPackage->Release();
  }
  TempTree mTree;
  cJQResourceManager* mManager = nullptr;
  cJQDBSegmentPackedFile* mPackage = nullptr;
  cKVPersistSpecLoader* mLoader = nullptr;
};

class SpecLoaderTest : public LoaderFixture {
 protected:
  void SetUp() override {
    Open("p.package", {{{kTypeBlob, 7, 1, 0}, "one"},
                       {{kTypeBlob, kDefaultResourceGroup, 2, 0}, "two"},
                       {{kTypeBlob, 7, 3, 0}, std::string(2000, 'z')}});
  }
  std::string Take(const cJQResourceKey& key, bool* fromLoader) {
    cIJQBinaryResource* r = nullptr;
    if (!mLoader->TakeLoaded(key, kIIDBinaryResource, reinterpret_cast<void**>(&r), 0, 0, fromLoader) || !r)
      return "<none>";
    std::string s(reinterpret_cast<const char*>(r->GetData()), r->GetSize());
    r->Release();
    return s;
  }
};

TEST_F(SpecLoaderTest, RequestsMergeReadHandOutAndAreTaken) {
  ASSERT_TRUE(mLoader->RequestLoad({kTypeBlob, 7, 1, 0}, true, false, 5, 0, 100));
  ASSERT_TRUE(mLoader->RequestLoad({kTypeBlob, 7, 1, 0}, true, false, 3, 0, 100));
  EXPECT_TRUE(mLoader->IsPending({kTypeBlob, 7, 1, 0}));
  // A key found only under the default group is read from there.
  ASSERT_TRUE(mLoader->RequestLoad({kTypeBlob, 9, 2, 0}, true, false, 4, 0, 100));
  // Compressed stored bytes are decompressed at hand-out.
  ASSERT_TRUE(mLoader->RequestLoad({kTypeBlob, 7, 3, 0}, true, false, 6, 0, 100));
  for (int i = 0; i < 4; ++i) mLoader->RunPass();
  EXPECT_TRUE(mLoader->HandOut(gNow, 100));
  bool fromLoader = false;
  EXPECT_EQ(Take({kTypeBlob, 7, 1, 0}, &fromLoader), "one");
  EXPECT_TRUE(fromLoader);
  EXPECT_EQ(Take({kTypeBlob, kDefaultResourceGroup, 2, 0}, &fromLoader), "two");
  EXPECT_TRUE(fromLoader);
  EXPECT_EQ(Take({kTypeBlob, 7, 3, 0}, &fromLoader), std::string(2000, 'z'));
  uint32 taken = 0;
  mLoader->GetStatistics(&taken, nullptr, nullptr, nullptr);
  EXPECT_EQ(taken, 3u);
}

TEST_F(SpecLoaderTest, TimeOutsHoldZeroAndCancelledRequests) {
  ASSERT_TRUE(mLoader->RequestLoad({kTypeBlob, 7, 1, 0}, false, false, 1, 100, 100));
  gNow += 150;
  mLoader->RunPass();
  EXPECT_FALSE(mLoader->IsPending({kTypeBlob, 7, 1, 0})) << "dropped without reading";

  ASSERT_TRUE(mLoader->RequestLoad({kTypeBlob, 7, 1, 0}, false, false, 1, 0, 0));
  mLoader->RunPass();
  mLoader->HandOut(gNow, 100);
  uint32 discarded = 0;
  mLoader->GetStatistics(nullptr, &discarded, nullptr, nullptr);
  EXPECT_EQ(discarded, 1u) << "hold time 0: read but released unused";
  EXPECT_FALSE(mLoader->IsLoaded({kTypeBlob, 7, 1, 0}));

  ASSERT_TRUE(mLoader->RequestLoad({kTypeBlob, 7, 1, 0}, true, false, 1, 0, 100));
  bool fromLoader = true;
  EXPECT_EQ(Take({kTypeBlob, 7, 1, 0}, &fromLoader), "one") << "a pending request is cancelled and loaded at once";
  EXPECT_FALSE(fromLoader);
  uint32 cancelled = 0, notRequested = 0;
  mLoader->GetStatistics(nullptr, nullptr, &cancelled, &notRequested);
  EXPECT_EQ(cancelled, 1u);
  EXPECT_EQ(Take({kTypeBlob, 7, 9, 0}, &fromLoader), "<none>");
  mLoader->GetStatistics(nullptr, nullptr, nullptr, &notRequested);
  EXPECT_EQ(notRequested, 1u);
}

TEST_F(SpecLoaderTest, WorkerThreadServesRequests) {
  cJQRefPtr<cKVPersistSpecLoader> loader(new cKVPersistSpecLoader());
  loader->SetManager(mManager);
  ASSERT_TRUE(loader->Start());
  ASSERT_TRUE(loader->RequestLoad({kTypeBlob, 7, 1, 0}, true, false, 1, 0, 5000));
  for (int i = 0; i < 500 && loader->IsPending({kTypeBlob, 7, 1, 0}); ++i) {
    loader->Tick();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  loader->Tick();
  EXPECT_TRUE(loader->IsLoaded({kTypeBlob, 7, 1, 0}));
  EXPECT_TRUE(loader->Stop());
}

// Record bytes that begin with a table of links {group, instance, type}.
std::string Linked(std::initializer_list<uint32> instances, const std::string& tail) {
  std::vector<uint32> words{uint32(instances.size())};
  for (uint32 instance : instances) words.insert(words.end(), {0x12345678, instance, kTypeBlob});
  std::string bytes(words.size() * 4, '\0');
  std::memcpy(bytes.data(), words.data(), bytes.size());
  return bytes + tail;
}

class SpecLoaderLinksTest : public LoaderFixture {
 protected:
  void SetUp() override {
    // Resource 10 links to 11, 13 and 12 (missing); 20 and 40 link to 21 only.
    Open("l.package", {{{kTypeBlob, 7, 10, 0}, Linked({11, 13, 12}, "parent")},
                       {{kTypeBlob, 7, 11, 0}, Linked({}, "a")},
                       {{kTypeBlob, 7, 13, 0}, Linked({}, "c")},
                       {{kTypeBlob, 7, 20, 0}, Linked({21}, "other")},
                       {{kTypeBlob, 7, 21, 0}, Linked({}, "d")},
                       {{kTypeBlob, 7, 40, 0}, Linked({21}, "third")},
                       {{kTypeBlob, 7, 30, 0}, "texture"}});
  }
  bool Loaded(uint32 instance) {
    mLoader->HandOut(gNow, 100);
    return mLoader->IsLoaded({kTypeBlob, 7, instance, 0});
  }
};

// A resource read with its links waits until its last link is read (links of
// one priority are queued last first, so the last link is read first); a last
// link that is found nowhere releases it too, and so does a last link
// cancelled before it was read.
TEST_F(SpecLoaderLinksTest, ParentWaitsForItsLastLink) {
  ASSERT_TRUE(mLoader->RequestLoad({kTypeBlob, 7, 10, 0}, true, true, 1, 0, 100));
  mLoader->RunPass();  // the parent; links 11, 13 and 12 queued
  EXPECT_TRUE(mLoader->IsPending({kTypeBlob, 7, 11, 0}));
  EXPECT_FALSE(Loaded(10)) << "waiting for its links";
  EXPECT_TRUE(mLoader->IsPending({kTypeBlob, 7, 10, 0}));
  mLoader->RunPass();  // 12, the last link: not found anywhere
  EXPECT_TRUE(Loaded(10));
  EXPECT_FALSE(mLoader->IsPending({kTypeBlob, 7, 10, 0}));
  mLoader->RunPass();
  mLoader->RunPass();
  EXPECT_TRUE(Loaded(11));
  EXPECT_TRUE(Loaded(13));

  ASSERT_TRUE(mLoader->RequestLoad({kTypeBlob, 7, 20, 0}, true, true, 1, 0, 100));
  mLoader->RunPass();
  ASSERT_TRUE(mLoader->CancelRequest({kTypeBlob, 7, 21, 0}));
  EXPECT_TRUE(Loaded(20)) << "its only link was cancelled";
  mLoader->RunPass();
  EXPECT_FALSE(Loaded(21));
}

// A second request for a key that is waiting for its links joins that
// request: the key is read once and kept once, so taking it leaves nothing
// behind.
TEST_F(SpecLoaderLinksTest, SecondRequestForAWaitingKeyJoinsIt) {
  const cJQResourceKey parent{kTypeBlob, 7, 20, 0};
  ASSERT_TRUE(mLoader->RequestLoad(parent, true, true, 1, 0, 100));
  mLoader->RunPass();  // the parent waits for 21
  ASSERT_TRUE(mLoader->RequestLoad(parent, true, false, 1, 0, 100));
  for (int i = 0; i < 4; ++i) {
    mLoader->RunPass();
    mLoader->HandOut(gNow, 100);
  }
  ASSERT_TRUE(Loaded(20));
  cIJQBinaryResource* r = nullptr;
  bool fromLoader = false;
  ASSERT_TRUE(mLoader->TakeLoaded(parent, kIIDBinaryResource, reinterpret_cast<void**>(&r), 0, 0, &fromLoader));
  EXPECT_TRUE(fromLoader);
  if (r) r->Release();
  EXPECT_FALSE(mLoader->IsLoaded(parent)) << "kept once, taken once";
  EXPECT_FALSE(mLoader->IsPending(parent));
}

// A key that one parent waits for and that is asked for again (by the
// caller, or as the link of a second parent) is read once, and every parent
// that waited for it is still handed out: none is left waiting for good.
TEST_F(SpecLoaderLinksTest, EveryParentOfASharedLinkIsHandedOut) {
  const cJQResourceKey first{kTypeBlob, 7, 20, 0}, second{kTypeBlob, 7, 40, 0}, shared{kTypeBlob, 7, 21, 0};
  struct sCase {
    const char* name;
    bool secondParent;  // else the caller asks for the link itself
  } cases[] = {{"asked for by the caller", false}, {"linked by a second parent", true}};
  for (const sCase& c : cases) {
    SCOPED_TRACE(c.name);
    mLoader->CancelAll();
    for (const cJQResourceKey& k : {first, second, shared}) mManager->UncacheResource(k);
    ASSERT_TRUE(mLoader->RequestLoad(first, true, true, 5, 0, 100));
    mLoader->RunPass();  // the first parent waits for 21
    if (c.secondParent) {
      ASSERT_TRUE(mLoader->RequestLoad(second, true, true, 1, 0, 100));
      mLoader->RunPass();  // the second parent waits for 21 too
    } else {
      ASSERT_TRUE(mLoader->RequestLoad(shared, true, false, 1, 0, 100));
    }
    for (int i = 0; i < 4; ++i) mLoader->RunPass();
    EXPECT_TRUE(Loaded(21));
    EXPECT_TRUE(Loaded(20)) << "the first parent was left waiting";
    EXPECT_FALSE(mLoader->IsPending(first));
    if (c.secondParent) {
      EXPECT_TRUE(Loaded(40));
    }
  }
}

// Requests, cancels, re-requests and takes in random order while the worker
// thread reads: every take gives the record's exact bytes (or fails for the
// key found nowhere), nothing cancelled is handed out afterwards, and once
// the requests stop every one of them completes.
TEST_F(SpecLoaderLinksTest, RandomRequestsWithTheWorkerThread) {
  const std::map<uint32, std::string> stored = {
      {10, Linked({11, 13, 12}, "parent")}, {11, Linked({}, "a")},      {13, Linked({}, "c")},
      {20, Linked({21}, "other")},          {21, Linked({}, "d")},      {40, Linked({21}, "third")},
      {30, "texture"},                      {12, ""}};
  for (const bool follow : {false, true}) {
    SCOPED_TRACE(follow ? "with links" : "without links");
    cJQRefPtr<cKVPersistSpecLoader> loader(new cKVPersistSpecLoader());
    loader->SetManager(mManager);
    ASSERT_TRUE(loader->Start());
    std::mt19937 random(follow ? 7 : 3);
    auto pick = [&] {
      auto it = stored.begin();
      std::advance(it, random() % stored.size());
      return it->first;
    };
    for (int step = 0; step < 3000; ++step) {
      const uint32 instance = pick();
      const cJQResourceKey key{kTypeBlob, 7, instance, 0};
      switch (random() % 4) {
        case 0:
          loader->RequestLoad(key, !follow || random() % 2, follow && random() % 2, random() % 4, 0, 1000);
          break;
        case 1:
          loader->CancelRequest(key);
          if (!follow) {
            loader->Tick();
            EXPECT_FALSE(loader->IsLoaded(key)) << instance << " handed out after its cancel";
          }
          break;
        case 2: {
          cIJQBinaryResource* r = nullptr;
          const bool ok = loader->TakeLoaded(key, kIIDBinaryResource, reinterpret_cast<void**>(&r), 0, 0, nullptr);
          EXPECT_EQ(ok && r, instance != 12) << instance;
          if (r) {
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(r->GetData()), r->GetSize()), stored.at(instance));
            r->Release();
          }
          mManager->UncacheResource(key);
          break;
        }
        default:
          loader->Tick();
          if (random() % 8 == 0) std::this_thread::yield();
          break;
      }
    }
    // No request is left behind: whatever was asked for is read and handed
    // out (or dropped) in the end.
    auto anyPending = [&] {
      for (const auto& entry : stored)
        if (loader->IsPending({kTypeBlob, 7, entry.first, 0})) return true;
      return false;
    };
    for (int i = 0; i < 2000 && anyPending(); ++i) {
      loader->Tick();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_FALSE(anyPending());
    EXPECT_TRUE(loader->Stop());
    loader->CancelAll();
    for (const auto& entry : stored) mManager->UncacheResource({kTypeBlob, 7, entry.first, 0});
  }
}

// The hand-out stops once its time budget is spent: with a clock that moves
// 10 ms at every look, each hand-out of 5 ms does one piece of work (the
// compressed record is decompressed in one and made in the next).
TEST_F(SpecLoaderTest, HandOutKeepsToItsTimeBudget) {
  const cJQResourceKey keys[] = {{kTypeBlob, 7, 1, 0}, {kTypeBlob, kDefaultResourceGroup, 2, 0}, {kTypeBlob, 7, 3, 0}};
  for (const auto& key : keys) ASSERT_TRUE(mLoader->RequestLoad(key, true, false, 1, 0, 100));
  for (int i = 0; i < 3; ++i) mLoader->RunPass();
  mLoader->SetClock([] { return gNow += 10; });
  for (int expected : {1, 2, 2, 3}) {
    EXPECT_TRUE(mLoader->HandOut(gNow, 5));
    int loaded = 0;
    for (const auto& key : keys) loaded += mLoader->IsLoaded(key) ? 1 : 0;
    EXPECT_EQ(loaded, expected);
  }
  mLoader->SetClock(&FakeClock);
}

// A manager that runs a hook while the loader looks for a key's segment,
// that is while the request is being read.
class HookManager final : public cJQResourceManager {
 public:
  bool FindSegmentWithKey(const cJQResourceKey& key, cJQDBSegment** out) override {
    if (hook) std::exchange(hook, nullptr)();
    return cJQResourceManager::FindSegmentWithKey(key, out);
  }
  std::function<void()> hook;
};

// A hook manager over the package, and a loader over it run without its
// thread on the fake clock.
cJQRefPtr<HookManager> MakeHookManager(cJQDBSegment* package) {
  cJQRefPtr<HookManager> manager(new HookManager());
  cJQRefPtr<cIJQPersistResourceFactory> f(new cJQBinaryResourceFactory());
  manager->RegisterResourceFactory(1, kTypeBlob, f.get());
  manager->AddSegment(package);
  return manager;
}

cJQRefPtr<cKVPersistSpecLoader> MakeThreadlessLoader(cJQResourceManager* manager) {
  cJQRefPtr<cKVPersistSpecLoader> loader(new cKVPersistSpecLoader());
  loader->SetManager(manager);
  loader->SetClock(&FakeClock);
  loader->Start(false);
  return loader;
}

// A request for the key being read merges into it; a cancel while it is read
// drops what was read.
TEST_F(SpecLoaderTest, RequestsDuringTheReadMergeOrCancel) {
  cJQRefPtr<HookManager> manager = MakeHookManager(mPackage);
  cJQRefPtr<cKVPersistSpecLoader> loader = MakeThreadlessLoader(manager.get());
  const cJQResourceKey key{kTypeBlob, 7, 1, 0};

  // The merged request keeps the larger time-out, so the kept resource is
  // still there when the first request's time-out has passed.
  ASSERT_TRUE(loader->RequestLoad(key, false, false, 1, 10, 50));
  manager->hook = [&] {
    EXPECT_TRUE(loader->IsPending(key));
    EXPECT_TRUE(loader->RequestLoad(key, true, false, 9, 1000, 100));
  };
  loader->RunPass();
  gNow += 500;
  loader->HandOut(gNow, 100);
  bool fromLoader = false;
  cIJQBinaryResource* r = nullptr;
  EXPECT_TRUE(loader->TakeLoaded(key, kIIDBinaryResource, reinterpret_cast<void**>(&r), 0, 0, &fromLoader));
  EXPECT_TRUE(fromLoader);
  if (r) r->Release();

  const cJQResourceKey other{kTypeBlob, 7, 3, 0};
  ASSERT_TRUE(loader->RequestLoad(other, true, false, 1, 0, 100));
  manager->hook = [&] { EXPECT_TRUE(loader->CancelRequest(other)); };
  loader->RunPass();
  EXPECT_FALSE(loader->IsPending(other));
  loader->HandOut(gNow, 100);
  EXPECT_FALSE(loader->IsLoaded(other));
  uint32 discarded = 0;
  loader->GetStatistics(nullptr, &discarded, nullptr, nullptr);
  EXPECT_EQ(discarded, 0u) << "dropped when the read returned, never handed out";
  manager->Stop();
}

// Many requests for one key, made while it waits to be read, while it is read,
// once it is read and once it is kept, are served by one read; the one kept
// resource is taken once, and cancelling the key (a take while it is pending)
// still gives that taker the resource.
TEST_F(SpecLoaderTest, ManyRequestsForOneKeyAreReadOnce) {
  cJQRefPtr<HookManager> manager = MakeHookManager(mPackage);
  cJQRefPtr<cKVPersistSpecLoader> loader = MakeThreadlessLoader(manager.get());
  const cJQResourceKey key{kTypeBlob, 7, 1, 0};
  int reads = 0;
  std::function<void()> count = [&] {
    ++reads;
    manager->hook = count;
  };
  auto request = [&](int n) {
    for (int i = 0; i < n; ++i) ASSERT_TRUE(loader->RequestLoad(key, true, false, uint32(5 - i), 0, 100));
  };
  request(5);
  manager->hook = [&] {
    ++reads;
    request(3);
    manager->hook = count;
  };
  loader->RunPass();
  loader->RunPass();
  request(3);
  loader->HandOut(gNow, 100);
  request(3);
  loader->RunPass();
  loader->HandOut(gNow, 100);
  EXPECT_EQ(reads, 1);
  EXPECT_FALSE(loader->IsPending(key));
  bool fromLoader = false;
  cIJQBinaryResource* r = nullptr;
  ASSERT_TRUE(loader->TakeLoaded(key, kIIDBinaryResource, reinterpret_cast<void**>(&r), 0, 0, &fromLoader));
  EXPECT_TRUE(fromLoader);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(r->GetData()), r->GetSize()), "one");
  r->Release();
  EXPECT_FALSE(loader->IsLoaded(key)) << "kept once, taken once";

  // A take while requests for the key are pending cancels them and loads at once.
  request(4);
  r = nullptr;
  ASSERT_TRUE(loader->TakeLoaded(key, kIIDBinaryResource, reinterpret_cast<void**>(&r), 0, 0, &fromLoader));
  EXPECT_FALSE(fromLoader);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(r->GetData()), r->GetSize()), "one");
  r->Release();
  EXPECT_FALSE(loader->IsPending(key));
  manager->hook = nullptr;
  manager->Stop();
}

// A cancel while a key is read drops every request for it: also the one that
// was read earlier and waits in the done list for the hand-out.
TEST_F(SpecLoaderLinksTest, CancelWhileReadAlsoDropsTheReadOne) {
  cJQRefPtr<HookManager> manager = MakeHookManager(mPackage);
  cJQRefPtr<cKVPersistSpecLoader> loader = MakeThreadlessLoader(manager.get());
  const cJQResourceKey link{kTypeBlob, 7, 21, 0}, parent{kTypeBlob, 7, 20, 0};
  ASSERT_TRUE(loader->RequestLoad(link, true, false, 1, 0, 100));
  loader->RunPass();  // read; waits in the done list
  ASSERT_TRUE(loader->RequestLoad(parent, false, true, 1, 0, 100));
  loader->RunPass();  // the parent queues 21 again
  manager->hook = [&] { EXPECT_TRUE(loader->CancelRequest(link)); };
  loader->RunPass();  // 21 is read a second time and cancelled meanwhile
  loader->HandOut(gNow, 100);
  EXPECT_FALSE(loader->IsPending(link));
  EXPECT_FALSE(loader->IsLoaded(link)) << "handed out after its cancel";
  loader->CancelAll();
  manager->Stop();
}

// A manager that logs the reads of the worker thread (the first segment
// look-up of each read; the retry under the default group is let through)
// and, while holding, keeps each read waiting until the test lets it go, so
// that the test knows which request is being read while it acts. Look-ups on
// the test's own thread are neither logged nor held.
class GateManager final : public cJQResourceManager {
 public:
  bool FindSegmentWithKey(const cJQResourceKey& key, cJQDBSegment** out) override {
    if (key.mnGroup != kDefaultResourceGroup && std::this_thread::get_id() != mOwner) {
      std::unique_lock<std::mutex> lock(mMutex);
      mReads.push_back(key);
      mChanged.notify_all();
      mChanged.wait(lock, [&] { return !mHolding || mReleased >= mReads.size(); });
    } else if (key.mnGroup != kDefaultResourceGroup && onOwnRead && !mInOwnRead) {
      // A read by a pass the test runs itself; what the hook does may look
      // keys up again (a synchronous load), which is let through.
      mInOwnRead = true;
      onOwnRead(key);
      mInOwnRead = false;
    }
    return cJQResourceManager::FindSegmentWithKey(key, out);
  }
  std::function<void(const cJQResourceKey&)> onOwnRead;
  // Until `count` reads have begun; false when that does not happen within
  // a generous limit (a failing test, not a timing assumption).
  bool WaitForReads(size_t count) {
    std::unique_lock<std::mutex> lock(mMutex);
    return mChanged.wait_for(lock, std::chrono::seconds(20), [&] { return mReads.size() >= count; });
  }
  // Lets the held read go.
  void ReleaseRead() {
    std::lock_guard<std::mutex> lock(mMutex);
    mReleased = mReads.size();
    mChanged.notify_all();
  }
  void SetHolding(bool on) {
    std::lock_guard<std::mutex> lock(mMutex);
    mHolding = on;
    mReleased = mReads.size();
    mChanged.notify_all();
  }
  std::vector<cJQResourceKey> Reads() {
    std::lock_guard<std::mutex> lock(mMutex);
    return mReads;
  }

 private:
  const std::thread::id mOwner = std::this_thread::get_id();
  std::mutex mMutex;
  std::condition_variable mChanged;
  std::vector<cJQResourceKey> mReads;
  size_t mReleased = 0;
  bool mHolding = false;
  bool mInOwnRead = false;
};

cJQRefPtr<GateManager> MakeGateManager(cJQDBSegment* package) {
  cJQRefPtr<GateManager> manager(new GateManager());
  cJQRefPtr<cIJQPersistResourceFactory> f(new cJQBinaryResourceFactory());
  manager->RegisterResourceFactory(1, kTypeBlob, f.get());
  manager->AddSegment(package);
  return manager;
}

// A loader stopped and started again has a worker again: what was asked for
// while it was stopped is read once it runs.
TEST_F(SpecLoaderTest, RestartedLoaderReadsWhatWaits) {
  cJQRefPtr<GateManager> manager = MakeGateManager(mPackage);
  cJQRefPtr<cKVPersistSpecLoader> loader(new cKVPersistSpecLoader());
  loader->SetManager(manager.get());
  const cJQResourceKey first{kTypeBlob, 7, 1, 0}, later{kTypeBlob, 7, 3, 0};
  ASSERT_TRUE(loader->Start());
  ASSERT_TRUE(loader->RequestLoad(first, true, false, 1, 0, 5000));
  ASSERT_TRUE(manager->WaitForReads(1));
  ASSERT_TRUE(loader->Stop());
  ASSERT_TRUE(loader->RequestLoad(later, true, false, 1, 0, 5000));
  EXPECT_TRUE(loader->IsPending(later));
  ASSERT_TRUE(loader->Start());
  EXPECT_TRUE(manager->WaitForReads(2)) << "the restarted worker reads nothing";
  ASSERT_TRUE(loader->Stop());
  loader->Tick();
  EXPECT_TRUE(loader->IsLoaded(first));
  EXPECT_EQ(loader->IsLoaded(later), manager->Reads().size() == 2);
  loader->CancelAll();
  manager->Stop();
}

// An index entry that claims more stored bytes than the file holds is a read
// that fails: nothing is sized from the claim. Run in a child whose address
// space leaves no room for the claimed 4 GiB.
TEST(SpecLoaderDamagedPackage, StoredSizeBeyondTheFileIsNotAllocated) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "address-space limits do not suit sanitizer builds";
#else
  TempTree tree;
  const std::string path = tree.Path("d.package");
  const cJQResourceKey key{kTypeBlob, 7, 1, 0}, fine{kTypeBlob, 7, 2, 0};
  WritePackage(path, {{key, "abc"}, {fine, "fine"}});
  std::string bytes;
  {
    std::ifstream in(path, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), {});
  }
  ASSERT_GE(bytes.size(), 96u);
  auto word = [&](size_t at) {
    uint32 v = 0;
    std::memcpy(&v, bytes.data() + at, 4);
    return v;
  };
  ASSERT_EQ(word(60), 1u) << "index entries of 20 bytes";
  bool patched = false;
  for (uint32 i = 0; i < word(36); ++i) {
    const size_t entry = word(40) + size_t(i) * 20;
    if (word(entry) == key.mnType && word(entry + 8) == key.mnInstance) {
      const uint32 claim = 0xFFFFFF00;
      std::memcpy(bytes.data() + entry + 16, &claim, 4);
      patched = true;
    }
  }
  ASSERT_TRUE(patched);
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), std::streamsize(bytes.size()));
  }
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    long pages = 0;
    {
      std::ifstream statm("/proc/self/statm");
      statm >> pages;
    }
    rlimit rl{};
    ::getrlimit(RLIMIT_AS, &rl);
    rl.rlim_cur = rlim_t(pages) * rlim_t(::sysconf(_SC_PAGESIZE)) + (rlim_t(1) << 30);
    if (::setrlimit(RLIMIT_AS, &rl) != 0) ::_exit(3);
    auto* manager = new cJQResourceManager();
    manager->AddRef();
    cJQRefPtr<cIJQPersistResourceFactory> f(new cJQBinaryResourceFactory());
    manager->RegisterResourceFactory(1, kTypeBlob, f.get());
    auto* package = new cJQDBSegmentPackedFile();
    package->AddRef();
    package->Init();
    package->SetPath(cJQString(path.c_str()));
    package->SetOpenMode(true, false);
    manager->AddSegment(package);
    auto* loader = new cKVPersistSpecLoader();
    loader->AddRef();
    loader->SetManager(manager);
    loader->SetClock(&FakeClock);
    loader->Start(false);
    loader->RequestLoad(key, true, false, 1, 0, 100);
    loader->RequestLoad(fine, true, false, 2, 0, 100);
    try {
      loader->RunPass();
      loader->RunPass();
    } catch (...) {
      ::_exit(4);  // on the worker thread this ends the program
    }
    loader->HandOut(gNow, 100);
    ::_exit(loader->IsLoaded(key) || loader->IsPending(key) ? 1 : loader->IsLoaded(fine) ? 0 : 2);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "the child died of signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  EXPECT_EQ(WEXITSTATUS(status), 0) << "4: the read sized a buffer from the claim and failed to get it";
#endif
}

// Link tables that lead back to a request (a resource linking itself, two
// linking each other, a ring through links that are not the last of their
// table) are followed once: the worker runs dry, the requests are handed out
// and a request queued behind them is read too.
TEST_F(SpecLoaderLinksTest, CyclicLinksAreFollowedOnce) {
  struct sCase {
    const char* name;
    std::vector<Rec> records;
  };
  auto key = [](uint32 instance) { return cJQResourceKey{kTypeBlob, 7, instance, 0}; };
  const sCase cases[] = {
      {"itself", {{key(50), Linked({50}, "self")}}},
      {"each other", {{key(50), Linked({51}, "a")}, {key(51), Linked({50}, "b")}}},
      {"ring through earlier links",
       {{key(50), Linked({51, 52}, "a")},
        {key(51), Linked({50, 53}, "b")},
        {key(52), Linked({}, "x")},
        {key(53), Linked({}, "y")}}},
  };
  int file = 0;
  for (const sCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Rec> records = c.records;
    records.push_back({key(11), Linked({}, "bystander")});
    const std::string name = "cycle" + std::to_string(file++) + ".package";
    WritePackage(mTree.Path(name), records);
    cJQRefPtr<cJQDBSegmentPackedFile> package(new cJQDBSegmentPackedFile());
    package->Init();
    package->SetPath(cJQString(mTree.Path(name).c_str()));
    package->SetOpenMode(true, false);
    cJQRefPtr<HookManager> manager = MakeHookManager(package.get());
    cJQRefPtr<cKVPersistSpecLoader> loader = MakeThreadlessLoader(manager.get());
    ASSERT_TRUE(loader->RequestLoad(key(50), true, true, 1, 0, 100));
    ASSERT_TRUE(loader->RequestLoad(key(11), true, false, 9, 0, 100));
    int passes = 0;
    while (passes < 200 && (loader->IsPending(key(50)) || loader->IsPending(key(11)) ||
                            loader->IsPending(key(51)))) {
      loader->RunPass();
      loader->HandOut(gNow, 100);
      ++passes;
    }
    EXPECT_LT(passes, 200) << "the worker never runs dry";
    EXPECT_TRUE(loader->IsLoaded(key(50)));
    EXPECT_TRUE(loader->IsLoaded(key(11))) << "starved behind the cycle";
    loader->CancelAll();
    manager->Stop();
  }
}

// ---------------------------------------------------------------- reference

// The loader's rules written out plainly: requests as values in lists, the
// package as a table of link lists, the manager's cache and the kept list as
// keys. The real loader is driven with the same operations and must agree
// with it after every one.
namespace reference {

constexpr uint32 kGroup = 7;
constexpr uint32 kTypeBare = 0x0BA4E000;  // a type no factory makes

struct Req {
  cJQResourceKey key{}, link{};
  uint32 start = 0, priority = 0, timeout = 0, hold = 0;
  bool keep = false, follow = false;
};
using List = std::list<Req>;
using KeySet = std::set<cJQResourceKey, cJQResourceKeyLess>;

struct Loader {
  std::map<cJQResourceKey, std::vector<uint32>, cJQResourceKeyLess> package;  // key -> its link instances
  KeySet cache, followed;
  List pending, waiting, done, kept;
  std::optional<Req> current;  // the request being read, as merged since
  Req popped;                  // as it was taken off the queue
  uint32 now = 0, passNow = 0;
  uint32 taken = 0, discarded = 0, cancelled = 0, notRequested = 0;

  bool Makes(const cJQResourceKey& k) const { return package.count(k) && k.mnType == kTypeBlob; }
  static List::iterator Find(List& l, const cJQResourceKey& k) {
    return std::find_if(l.begin(), l.end(), [&](const Req& r) { return r.key == k; });
  }
  static void Merge(Req& into, const Req& in, bool lowerPriority) {
    auto longer = [](uint32 a, uint32 b) { return a == 0 || b == 0 ? 0 : std::max(a, b); };
    into.start = in.start;
    into.timeout = longer(into.timeout, in.timeout);
    into.hold = longer(into.hold, in.hold);
    into.keep = into.keep && in.keep;
    into.follow = into.follow || in.follow;
    if (into.follow && in.link.mnGroup != 0) into.link = in.link;
    if (lowerPriority) into.priority = std::min(into.priority, in.priority);
  }
  // Before the first entry of greater or equal priority; an entry for the
  // key ahead of that place absorbs the request, one behind it gives way (and
  // hands on the parent it was read for). A parent no entry names any more
  // waits no longer.
  void Insert(List& list, Req r, bool lowerPriority) {
    auto place = std::find_if(list.begin(), list.end(), [&](const Req& e) { return e.priority >= r.priority; });
    auto same = Find(list, r.key);
    const bool ahead = same != list.end() && std::distance(list.begin(), same) < std::distance(list.begin(), place);
    if (ahead) {
      const cJQResourceKey before = same->link;
      Merge(*same, r, lowerPriority);
      if (before.mnGroup != 0 && !(same->link == before)) ReleaseParents(before);
      return;
    }
    cJQResourceKey orphan{};
    if (same != list.end()) {
      if (same->link.mnGroup != 0) {
        if (r.link.mnGroup == 0) r.link = same->link;
        else if (!(r.link == same->link)) orphan = same->link;
      }
      if (place == same) ++place;
      list.erase(same);
    }
    list.insert(place, r);
    if (orphan.mnGroup != 0) ReleaseParents(orphan);
  }
  void ReleaseParents(cJQResourceKey link) {
    while (link.mnGroup != 0) {
      auto it = Find(waiting, link);
      if (it == waiting.end()) return;
      Req parent = *it;
      waiting.erase(it);
      link = parent.link;
      Insert(done, parent, true);
    }
  }

  void Request(const cJQResourceKey& k, bool keep, bool follow, uint32 priority, uint32 timeout, uint32 hold) {
    if (cache.count(k)) return;
    Req r{k, {}, now, priority, timeout, hold, keep, follow};
    if (auto it = Find(kept, k); it != kept.end()) return Merge(*it, r, true);
    if (current && current->key == k) return Merge(*current, r, false);
    if (auto it = Find(done, k); it != done.end()) return Merge(*it, r, true);
    Insert(pending, r, false);
  }
  bool Cancel(const cJQResourceKey& k) {
    bool removed = false;
    if (current && current->key == k) {
      current.reset();
      removed = true;
    }
    for (List* list : {&pending, &waiting, &done}) {
      auto it = Find(*list, k);
      if (it == list->end()) continue;
      const cJQResourceKey link = list == &done ? cJQResourceKey{} : it->link;
      list->erase(it);
      ReleaseParents(link);
      removed = true;
    }
    if (removed) return true;
    auto it = Find(kept, k);
    if (it == kept.end()) return false;
    kept.erase(it);
    return true;
  }
  bool Take(const cJQResourceKey& k, bool& fromLoader) {
    if (auto it = Find(kept, k); it != kept.end()) {
      kept.erase(it);
      ++taken;
      fromLoader = true;
      return true;
    }
    fromLoader = false;
    ++(Cancel(k) ? cancelled : notRequested);
    return Makes(k);
  }
  bool IsPending(const cJQResourceKey& k) {
    return (current && current->key == k) || Find(pending, k) != pending.end() ||
           Find(waiting, k) != waiting.end() || Find(done, k) != done.end();
  }
  bool IsLoaded(const cJQResourceKey& k) { return cache.count(k) || Find(kept, k) != kept.end(); }

  // The worker: the next request worth reading (false when none is left).
  bool Pop() {
    while (!pending.empty()) {
      Req r = pending.front();
      pending.pop_front();
      if (r.timeout != 0 && passNow >= r.start + r.timeout) continue;
      current = popped = r;
      return true;
    }
    return false;
  }
  // The read is over: true when it was placed (which ends the pass), false
  // when nothing was read or it was cancelled meanwhile.
  bool Finish() {
    const bool found = package.count(popped.key) != 0;
    if (!current || !found) {
      const cJQResourceKey link = current ? current->link : popped.link;
      current.reset();
      ReleaseParents(link);
      return false;
    }
    Req r = *current;
    current.reset();
    const bool opened = popped.follow;  // read with its links: opened; else its stored bytes
    if (r.follow && opened) {
      followed.insert(r.key);
      std::vector<cJQResourceKey> links;
      for (uint32 instance : package.at(r.key)) {
        const cJQResourceKey l{kTypeBlob, r.key.mnGroup, instance, 0};
        if (!followed.count(l)) links.push_back(l);
      }
      for (size_t i = 0; i < links.size(); ++i)
        Insert(pending, {links[i], i + 1 == links.size() ? r.key : cJQResourceKey{}, r.start, r.priority, r.timeout,
                         r.hold, false, true},
               false);
      if (!links.empty()) {
        Insert(waiting, r, false);
        return true;
      }
    } else {
      r.follow = false;
    }
    Insert(done, r, true);
    ReleaseParents(r.link);
    return true;
  }
  void EndPass() {
    waiting.remove_if([&](const Req& r) { return r.timeout != 0 && r.start + r.timeout < passNow; });
    if (pending.empty()) followed.clear();
  }
  void HandOut() {
    while (!done.empty()) {
      Req r = done.front();
      done.pop_front();
      if (r.hold == 0 && r.start <= now) {
        ++discarded;
        continue;
      }
      if (!Makes(r.key)) continue;  // no factory: nothing is made
      if (!r.keep) cache.insert(r.key);
      if (r.keep || r.hold) {
        if (auto it = Find(kept, r.key); it != kept.end()) Merge(*it, r, true);
        else kept.push_back(r);
      }
    }
    kept.remove_if([&](const Req& r) { return r.timeout != 0 && r.start + r.timeout < now; });
  }
};

// Record bytes that begin with a table of links to `instances` (of the blob
// type, in the record's own group).
std::string LinkTable(const std::vector<uint32>& instances, const std::string& tail) {
  std::vector<uint32> words{uint32(instances.size())};
  for (uint32 instance : instances) words.insert(words.end(), {0x12345678, instance, kTypeBlob});
  std::string bytes(words.size() * 4, '\0');
  std::memcpy(bytes.data(), words.data(), bytes.size());
  return bytes + tail;
}

std::string Name(const cJQResourceKey& k) {
  return (k.mnType == kTypeBare ? "bare " : "") + std::to_string(k.mnInstance);
}

}  // namespace reference

// The real loader and the reference driven side by side with seeded random
// operations: requests (keys read, links followed, priorities, time-outs,
// hold times), cancels, takes, hand-outs, cache drops, the clock, and reads.
// Records: 2 links to 3 and 4, 4 to 5, 5 back to 2; 6 to a missing key and 1;
// 7 to itself; 8 is stored compressed; the bare record has no factory; 9 and
// 10 are found nowhere.
class LoaderReferenceTest : public LoaderFixture {
 protected:
  struct sRecord {
    cJQResourceKey key;
    std::vector<uint32> links;
    std::string tail;
  };
  void SetUp() override {
    using reference::kGroup;
    const std::vector<sRecord> records = {
        {{kTypeBlob, kGroup, 1, 0}, {}, "one"},          {{kTypeBlob, kGroup, 2, 0}, {3, 4}, "two"},
        {{kTypeBlob, kGroup, 3, 0}, {}, "three"},        {{kTypeBlob, kGroup, 4, 0}, {5}, "four"},
        {{kTypeBlob, kGroup, 5, 0}, {2}, "five"},        {{kTypeBlob, kGroup, 6, 0}, {9, 1}, "six"},
        {{kTypeBlob, kGroup, 7, 0}, {7}, "seven"},       {{kTypeBlob, kGroup, 8, 0}, {}, std::string(3000, 'q')},
        {{reference::kTypeBare, kGroup, 20, 0}, {}, "bare"},
    };
    std::vector<Rec> recs;
    for (const sRecord& r : records) {
      recs.push_back({r.key, reference::LinkTable(r.links, r.tail)});
      mModel.package[r.key] = r.links;
      mBytes[r.key] = recs.back().bytes;
    }
    for (uint32 i = 1; i <= 10; ++i) mKeys.push_back({kTypeBlob, kGroup, i, 0});
    mKeys.push_back({reference::kTypeBare, kGroup, 20, 0});
    Open("m.package", recs);
    mGate = MakeGateManager(mPackage);
  }
  void TearDown() override {
    if (mReal) {
      mReal->Stop();
      mReal->CancelAll();
      mReal = nullptr;
    }
    mGate->Stop();
    mGate = nullptr;
    LoaderFixture::TearDown();
  }
  void ResetModel() {
    auto package = mModel.package;
    mModel = reference::Loader();
    mModel.package = package;
  }
  void MakeLoader(bool withThread, bool holding) {
    mReal = new cKVPersistSpecLoader();
    mReal->SetManager(mGate.get());
    mReal->SetClock(&FakeClock);
    mGate->SetHolding(holding);
    mReal->Start(withThread);
    mModel.now = mModel.passNow = gNow;
  }

  // One operation of the main thread on both; its name goes to the log.
  void MainOp(std::mt19937& random, bool timeouts, bool inRead) {
    const cJQResourceKey key = mKeys[random() % mKeys.size()];
    switch (random() % (inRead ? 4 : 6)) {
      case 0:
      case 1: {
        const bool keep = random() % 2, follow = random() % 2;
        const uint32 priority = random() % 4;
        const uint32 timeout = timeouts ? std::vector<uint32>{0, 0, 40, 200}[random() % 4] : 0;
        const uint32 hold = std::vector<uint32>{0, 100, 100}[random() % 3];
        mLog.push_back("request " + reference::Name(key) + (keep ? " keep" : "") + (follow ? " follow" : "") +
                       " p" + std::to_string(priority) + " t" + std::to_string(timeout) + " h" +
                       std::to_string(hold));
        EXPECT_TRUE(mReal->RequestLoad(key, keep, follow, priority, timeout, hold));
        mModel.Request(key, keep, follow, priority, timeout, hold);
        break;
      }
      case 2:
        mLog.push_back("cancel " + reference::Name(key));
        EXPECT_EQ(mReal->CancelRequest(key), mModel.Cancel(key)) << reference::Name(key);
        break;
      case 3: {
        mLog.push_back("take " + reference::Name(key));
        bool fromLoader = false, expectedFrom = false;
        cIJQBinaryResource* r = nullptr;
        const bool ok = mReal->TakeLoaded(key, kIIDBinaryResource, reinterpret_cast<void**>(&r), 0, 0, &fromLoader);
        const bool expected = mModel.Take(key, expectedFrom);
        EXPECT_EQ(ok && r, expected) << reference::Name(key);
        EXPECT_EQ(fromLoader, expectedFrom) << reference::Name(key);
        if (r) {
          EXPECT_EQ(std::string(reinterpret_cast<const char*>(r->GetData()), r->GetSize()), mBytes[key]);
          r->Release();
        }
        break;
      }
      case 4:
        mLog.push_back("hand out");
        EXPECT_TRUE(mReal->HandOut(gNow, 100));
        mModel.HandOut();
        break;
      default:
        if (timeouts && random() % 2) {
          gNow += random() % 120;
          mModel.now = gNow;
          mLog.push_back("clock " + std::to_string(gNow));
        } else {
          mLog.push_back("uncache " + reference::Name(key));
          mGate->UncacheResource(key);
          mModel.cache.erase(key);
        }
        break;
    }
  }
  // Every key's state and the counters agree.
  bool Agree() {
    bool same = true;
    for (const cJQResourceKey& k : mKeys) {
      if (mReal->IsPending(k) != mModel.IsPending(k)) {
        ADD_FAILURE() << reference::Name(k) << " pending: real " << mReal->IsPending(k);
        same = false;
      }
      if (mReal->IsLoaded(k) != mModel.IsLoaded(k)) {
        ADD_FAILURE() << reference::Name(k) << " loaded: real " << mReal->IsLoaded(k);
        same = false;
      }
    }
    uint32 c[4] = {};
    mReal->GetStatistics(&c[0], &c[1], &c[2], &c[3]);
    const uint32 m[4] = {mModel.taken, mModel.discarded, mModel.cancelled, mModel.notRequested};
    for (int i = 0; i < 4; ++i) {
      if (c[i] != m[i]) {
        ADD_FAILURE() << "counter " << i << ": real " << c[i] << ", reference " << m[i];
        same = false;
      }
    }
    return same && !::testing::Test::HasFailure();
  }
  std::string Log(size_t last = 40) const {
    std::string s;
    for (size_t i = mLog.size() > last ? mLog.size() - last : 0; i < mLog.size(); ++i) s += mLog[i] + "\n";
    return s;
  }

  // A pass run by the test: each read the loader makes must be the one the
  // reference makes; while a key is read, the main thread may act.
  void PassBoth(std::mt19937& random, bool timeouts) {
    mLog.push_back("pass");
    mModel.passNow = mModel.now;
    bool reading = false;
    mGate->onOwnRead = [&](const cJQResourceKey& key) {
      if (reading) {
        EXPECT_FALSE(mModel.Finish()) << "a second read after a placed one";
      }
      reading = mModel.Pop();
      ASSERT_TRUE(reading) << "read " << reference::Name(key) << ", the reference reads nothing";
      ASSERT_EQ(mModel.popped.key, key) << "read " << reference::Name(key) << ", the reference reads "
                                        << reference::Name(mModel.popped.key);
      mLog.push_back("  reading " + reference::Name(key));
      for (int n = random() % 3; n > 0; --n) MainOp(random, timeouts, true);
    };
    mReal->RunPass();
    mGate->onOwnRead = nullptr;
    if (!reading || !mModel.Finish()) {
      EXPECT_FALSE(mModel.Pop()) << "the reference reads " << reference::Name(mModel.popped.key);
    }
    mModel.EndPass();
  }

  // The worker thread, held at each read: the key it reads is the one the
  // reference takes next. A request found nowhere and served last stands in
  // when nothing else is queued, so that the test knows when a read is over.
  const cJQResourceKey mProbe{kTypeBlob, reference::kGroup, 99, 0};
  bool mHeld = false;
  size_t mReads = 0;
  void ExpectRead() {
    ++mReads;
    ASSERT_TRUE(mGate->WaitForReads(mReads)) << "no read of " << reference::Name(mModel.popped.key);
    const cJQResourceKey key = mGate->Reads()[mReads - 1];
    ASSERT_EQ(key, mModel.popped.key) << "read " << reference::Name(key) << ", the reference reads "
                                      << reference::Name(mModel.popped.key);
    mLog.push_back("  reading " + reference::Name(key));
    mHeld = true;
  }
  // After an operation: an idle worker wakes for what was queued.
  void WakeIfQueued() {
    if (mHeld || mModel.pending.empty()) return;
    mModel.passNow = mModel.now;
    ASSERT_TRUE(mModel.Pop());
    ExpectRead();
  }
  void StepWorker() {
    if (!mHeld) return;
    mLog.push_back("step");
    if (mModel.pending.empty()) {
      if (mModel.popped.key == mProbe) {
        EXPECT_FALSE(mModel.Finish());
        EXPECT_FALSE(mModel.Pop());
        mModel.EndPass();
        mGate->ReleaseRead();
        // The probe's drop and the end of the pass are one step under the
        // loader's lock: once it is no longer pending, the worker is idle.
        for (int i = 0; i < 100000000 && mReal->IsPending(mProbe); ++i) std::this_thread::yield();
        EXPECT_FALSE(mReal->IsPending(mProbe));
        mHeld = false;
        return;
      }
      EXPECT_TRUE(mReal->RequestLoad(mProbe, false, false, 0xFFFFFFFF, 0, 0));
      mModel.Request(mProbe, false, false, 0xFFFFFFFF, 0, 0);
    }
    if (mModel.Finish()) {
      mModel.EndPass();
      mModel.passNow = mModel.now;
    }
    ASSERT_TRUE(mModel.Pop());
    mGate->ReleaseRead();
    ExpectRead();
  }

  reference::Loader mModel;
  std::map<cJQResourceKey, std::string, cJQResourceKeyLess> mBytes;
  std::vector<cJQResourceKey> mKeys;
  cJQRefPtr<GateManager> mGate;
  cJQRefPtr<cKVPersistSpecLoader> mReal;
  std::vector<std::string> mLog;
};

// Passes run by the test, with time-outs and the clock.
TEST_F(LoaderReferenceTest, AgreesStepByStep) {
  for (uint32 seed = 1; seed <= 40; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    gNow = 1000;
    ResetModel();
    mLog.clear();
    MakeLoader(false, false);
    std::mt19937 random(seed);
    bool same = true;
    for (int step = 0; step < 400 && same; ++step) {
      if (random() % 3 == 0) PassBoth(random, true);
      else MainOp(random, true, false);
      same = Agree();
    }
    // Left alone, the work runs out: nothing stays pending for good.
    for (int i = 0; i < 100 && same && !mModel.pending.empty(); ++i) PassBoth(random, true);
    if (same) {
      PassBoth(random, true);
      mReal->HandOut(gNow, 100);
      mModel.HandOut();
      same = Agree();
      for (const cJQResourceKey& k : mKeys) EXPECT_FALSE(mReal->IsPending(k)) << reference::Name(k) << " left behind";
    }
    if (!same) {
      ADD_FAILURE() << "last operations:\n" << Log();
      return;
    }
    mReal->CancelAll();
    for (const cJQResourceKey& k : mKeys) mGate->UncacheResource(k);
    mReal = nullptr;
  }
}

// The worker thread, held at every read while the main thread acts (so each
// read happens where the test puts it: a key asked for again or cancelled
// before, while and after it is read), against the same reference.
TEST_F(LoaderReferenceTest, AgreesWithTheWorkerThread) {
  for (uint32 seed = 1; seed <= 25; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    gNow = 1000;
    ResetModel();
    mLog.clear();
    mHeld = false;
    mReads = mGate->Reads().size();
    MakeLoader(true, true);
    std::mt19937 random(seed);
    bool same = true;
    for (int step = 0; step < 300 && same; ++step) {
      if (random() % 3 == 0) StepWorker();
      else MainOp(random, false, false);
      WakeIfQueued();
      same = !::testing::Test::HasFailure() && Agree();
    }
    for (int i = 0; i < 200 && same && mHeld; ++i) {
      StepWorker();
      same = !::testing::Test::HasFailure() && Agree();
    }
    if (same) {
      EXPECT_FALSE(mHeld) << "the worker never runs dry";
      mReal->HandOut(gNow, 100);
      mModel.HandOut();
      same = Agree();
      for (const cJQResourceKey& k : mKeys) EXPECT_FALSE(mReal->IsPending(k)) << reference::Name(k) << " left behind";
    }
    if (!same) {
      mGate->SetHolding(false);
      ADD_FAILURE() << "last operations:\n" << Log();
      return;
    }
    // Stopped with work queued: the worker reads nothing more.
    mGate->SetHolding(false);
    mReal->CancelAll();
    for (const cJQResourceKey& k : mKeys) mGate->UncacheResource(k);
    EXPECT_TRUE(mReal->RequestLoad(mKeys[0], true, false, 1, 0, 100));
    EXPECT_TRUE(mReal->Stop());
    const size_t reads = mGate->Reads().size();
    EXPECT_TRUE(mReal->RequestLoad(mKeys[2], true, false, 1, 0, 100));
    mReal->Tick();
    EXPECT_EQ(mGate->Reads().size(), reads) << "read after the stop";
    EXPECT_TRUE(mReal->IsPending(mKeys[2]));
    mReal->CancelAll();
    for (const cJQResourceKey& k : mKeys) mGate->UncacheResource(k);
    mReal = nullptr;
  }
}

// The worker thread left to run while the main thread acts at random, no
// read held: what is taken is the record's exact bytes (or nothing, for keys
// nothing makes), a cancelled key that nothing links to is not handed out
// afterwards (until it is asked for again), the work runs out once the requests stop, and once the loader
// is stopped nothing more is read.
TEST_F(LoaderReferenceTest, HoldsItsPromisesWithTheWorkerThreadRunning) {
  using reference::kGroup;
  // Keys no record links to (7 links only itself).
  const std::vector<cJQResourceKey> unlinked = {{kTypeBlob, kGroup, 6, 0},
                                                {kTypeBlob, kGroup, 7, 0},
                                                {kTypeBlob, kGroup, 8, 0},
                                                {kTypeBlob, kGroup, 10, 0},
                                                {reference::kTypeBare, kGroup, 20, 0}};
  for (uint32 seed = 1; seed <= 10; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    MakeLoader(true, false);
    std::mt19937 random(seed);
    reference::KeySet cancelled;
    for (int step = 0; step < 4000; ++step) {
      const cJQResourceKey key = mKeys[random() % mKeys.size()];
      switch (random() % 5) {
        case 0:
        case 1:
          cancelled.erase(key);
          EXPECT_TRUE(mReal->RequestLoad(key, random() % 2, random() % 2, random() % 4, 0, random() % 3 ? 100 : 0));
          break;
        case 2:
          mReal->CancelRequest(key);
          mGate->UncacheResource(key);
          // A copy already kept stays when the cancel removed a queued one
          // (the kept list is searched only failing that).
          if (!mReal->IsLoaded(key)) cancelled.insert(key);
          break;
        case 3: {
          cIJQBinaryResource* r = nullptr;
          const bool ok = mReal->TakeLoaded(key, kIIDBinaryResource, reinterpret_cast<void**>(&r), 0, 0, nullptr);
          EXPECT_EQ(ok && r, mModel.Makes(key)) << reference::Name(key);
          if (r) {
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(r->GetData()), r->GetSize()), mBytes[key]);
            r->Release();
          }
          mGate->UncacheResource(key);
          // A take from the kept list leaves a request still queued for the
          // key alone.
          if (!mReal->IsPending(key) && !mReal->IsLoaded(key)) cancelled.insert(key);
          break;
        }
        default:
          mReal->Tick();
          for (const cJQResourceKey& k : unlinked) {
            if (cancelled.count(k)) {
              EXPECT_FALSE(mReal->IsLoaded(k)) << reference::Name(k) << " handed out after its cancel";
            }
          }
          break;
      }
    }
    auto anyPending = [&] {
      for (const cJQResourceKey& k : mKeys)
        if (mReal->IsPending(k)) return true;
      return false;
    };
    for (int i = 0; i < 10000000 && anyPending(); ++i) {
      mReal->Tick();
      std::this_thread::yield();
    }
    EXPECT_FALSE(anyPending()) << "the work never runs out";
    for (const cJQResourceKey& k : mKeys) EXPECT_TRUE(mReal->RequestLoad(k, true, true, 1, 0, 100));
    EXPECT_TRUE(mReal->Stop());
    const size_t reads = mGate->Reads().size();
    for (const cJQResourceKey& k : mKeys) EXPECT_TRUE(mReal->RequestLoad(k, true, false, 0, 0, 100));
    for (int i = 0; i < 3; ++i) mReal->Tick();
    EXPECT_EQ(mGate->Reads().size(), reads) << "read after the stop";
    mReal->CancelAll();
    for (const cJQResourceKey& k : mKeys) mGate->UncacheResource(k);
    mReal = nullptr;
    if (::testing::Test::HasFailure()) return;
  }
}

// Resources read with their links have the textures they name read too (with
// the request's time-out); others are not asked about.
TEST_F(SpecLoaderLinksTest, TexturesNamedByLinkedResourcesAreRequested) {
  cJQRefPtr<CommonSystemFake> common(new CommonSystemFake({kTypeBlob, 7, 30, 0}));
  ScopedServiceFrameWork framework(common.get());

  ASSERT_TRUE(mLoader->RequestLoad({kTypeBlob, 7, 11, 0}, true, false, 1, 5000, 5000));
  mLoader->RunPass();
  EXPECT_TRUE(Loaded(11));
  EXPECT_TRUE(common->asked.empty()) << "links not wanted";
  EXPECT_FALSE(mLoader->IsPending({kTypeBlob, 7, 30, 0}));

  ASSERT_TRUE(mLoader->RequestLoad({kTypeBlob, 7, 21, 0}, true, true, 1, 5000, 5000));
  mLoader->RunPass();
  EXPECT_TRUE(Loaded(21));
  EXPECT_EQ(common->asked, std::vector<uint32>{21});
  EXPECT_TRUE(mLoader->IsPending({kTypeBlob, 7, 30, 0}));
  mLoader->RunPass();
  EXPECT_TRUE(Loaded(30)) << "held for the request's time-out";
  EXPECT_EQ(common->asked.size(), 1u) << "textures are read without links";
}

// Link tables with and without a version word; a short table keeps the links
// read before it ends.
TEST(FileLinkTable, VersionsAndShortTables) {
  struct Case {
    const char* name;
    std::vector<uint32> words;
    bool ok;
    std::vector<cJQResourceKey> links;
  };
  const uint32 g = 0x7F000005;
  const Case cases[] = {
      {"plain", {2, 9, 1, 0xA, 9, 2, 0xB}, true, {{0xA, g, 1, 0}, {0xB, g, 2, 0}}},
      {"version 1", {0xFFFF0001, 1, 9, 3, 7, 0xC}, true, {{0xC, g, 3, 7}}},
      {"version 0", {0xFFFF0000, 1, 9, 4, 0xD}, true, {{0xD, g, 4, 0}}},
      {"empty", {0}, true, {}},
      {"short", {3, 9, 1, 0xA, 9}, false, {{0xA, g, 1, 0}}},
      {"no count", {}, false, {}},
  };
  for (const Case& c : cases) {
    cJQRefPtr<cKVRawRecordStream> raw(
        new cKVRawRecordStream({}, uint32(c.words.size() * 4), uint32(c.words.size() * 4), false));
    if (!c.words.empty()) std::memcpy(raw->GetBuffer(), c.words.data(), c.words.size() * 4);
    std::vector<cJQResourceKey> links;
    EXPECT_EQ(KVReadFileLinkTable(*raw, g, links), c.ok) << c.name;
    EXPECT_EQ(links, c.links) << c.name;
  }
}

// The stored bytes of a record: reads past the end fail and flag an error,
// writes always fail, seeks are clamped.
TEST(RawRecordStream, ReadsOnlyWhatIsStored) {
  cJQRefPtr<cKVRawRecordStream> raw(new cKVRawRecordStream({1, 2, 3, 0}, 6, 10, true));
  std::memcpy(raw->GetBuffer(), "abcdef", 6);
  char buffer[8] = {};
  EXPECT_TRUE(raw->ReadBytes(buffer, 4));
  EXPECT_EQ(std::string(buffer, 4), "abcd");
  EXPECT_FALSE(raw->ReadBytes(buffer, 3));
  EXPECT_TRUE(raw->HasError());
  EXPECT_EQ(raw->GetPosition(), 4u) << "a failed read does not move";
  EXPECT_FALSE(raw->WriteBytes("x", 1));
  struct Case {
    bool absolute;
    sint32 move;
    uint32 expected;
  };
  const Case cases[] = {{true, 100, 6}, {true, 2, 2}, {false, -5, 0}, {false, 3, 3}, {false, 10, 6}};
  for (const Case& c : cases) {
    EXPECT_TRUE(c.absolute ? raw->SeekTo(uint32(c.move)) : raw->SeekBy(c.move));
    EXPECT_EQ(raw->GetPosition(), c.expected) << c.absolute << " " << c.move;
  }
  void* face = nullptr;
  ASSERT_TRUE(raw->QueryInterface(kIIDJQIStream, &face));
  static_cast<cIJQUnknown*>(face)->Release();
  ASSERT_TRUE(raw->QueryInterface(0xCDB88C9A, &face));
  static_cast<cIJQUnknown*>(face)->Release();
}

}  // namespace
