// The resource loader queue without its thread (passes run by the test) and with a
// fake clock: merging, time-outs, hand-out rules, taking and cancelling.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <random>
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
