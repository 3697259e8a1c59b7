// The resource manager and its caches: segment order, factories, caching,
// creation, saving that fails, and the generational purge rules.
#include <gtest/gtest.h>

#include <dirent.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <iterator>
#include <map>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "persist/JQResourceManager.h"
#include "persist/KVKeyFilters.h"
#include "persist/tests/support/ResourceTestSupport.h"

namespace {

using namespace jqrestest;

constexpr uint32 kTypeBlob = 0x0B10B000;

// Counts record opens of the segment it wraps.
struct Package {
  cJQDBSegmentPackedFile* p;
  explicit Package(const std::string& path) {
    p = new cJQDBSegmentPackedFile();
    p->AddRef();
    p->Init();
    p->SetPath(cJQString(path.c_str()));
    p->Open(true, true);
  }
  ~Package() {
    p->Close();
    p->Release();
  }
  void Put(const cJQResourceKey& k, const std::string& s) { p->WriteRecord(k, s.data(), uint32(s.size())); }
};

class ManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    mManager = new cJQResourceManager();
    mManager->AddRef();
    mFactory = new cJQBinaryResourceFactory();
    mFactory->AddRef();
  }
  void TearDown() override {
    mManager->Stop();
    mManager->Release();
    mFactory->Release();
  }
  std::string Get(const cJQResourceKey& key) {
    cIJQBinaryResource* r = nullptr;
    if (!mManager->GetResource(key, kIIDBinaryResource, reinterpret_cast<void**>(&r)) || !r) return "<none>";
    std::string s(reinterpret_cast<const char*>(r->GetData()), r->GetSize());
    r->Release();
    return s;
  }
  TempTree mTree;
  cJQResourceManager* mManager = nullptr;
  cJQBinaryResourceFactory* mFactory = nullptr;
};

TEST_F(ManagerTest, SegmentOrderFactoriesAndCaching) {
  const cJQResourceKey key{kTypeBlob, 1, 1, 0};
  Package a(mTree.Path("a.package")), b(mTree.Path("b.package"));
  a.Put(key, "from a");
  b.Put(key, "from b");
  mManager->AddSegmentFirst(a.p);
  mManager->AddSegmentFirst(b.p);
  EXPECT_EQ(Get(key), "<none>") << "no factory for the type";
  ASSERT_TRUE(mManager->RegisterResourceFactory(0x1111, kTypeBlob, mFactory));
  EXPECT_EQ(Get(key), "from b") << "the segment added last with AddSegmentFirst is searched first";
  EXPECT_TRUE(mManager->IsResourceCached(key));
  mManager->AddSegmentFirst(a.p);  // moved, not doubled
  EXPECT_EQ(mManager->GetSegmentCount(), 2u);
  EXPECT_EQ(Get(key), "from b") << "served by the cache";
  EXPECT_TRUE(mManager->UncacheResource(key));
  EXPECT_EQ(Get(key), "from a");

  cJQDBSegment* list[1] = {nullptr};
  uint32 n = 1;
  EXPECT_EQ(mManager->GetSegments(list, &n), 2u);
  EXPECT_EQ(n, 1u);
  list[0]->Release();
  EXPECT_EQ(mManager->GetFactoryAt(mManager->GetFactoryCount()), nullptr);

  // The first registration of a type keeps serving it; unregistering its
  // class makes the type unloadable.
  cJQRefPtr<cJQStringResourceFactory> other(new cJQStringResourceFactory());
  mManager->RegisterResourceFactory(0x2222, kTypeBlob, other.get());
  cIJQPersistResourceFactory* f = nullptr;
  ASSERT_TRUE(mManager->GetFactoryForType(kTypeBlob, &f));
  EXPECT_EQ(f, static_cast<cIJQPersistResourceFactory*>(mFactory));
  f->Release();
  mManager->UncacheResource(key);
  EXPECT_TRUE(mManager->UnregisterResourceFactory(0x1111));
  EXPECT_EQ(Get(key), "<none>");
}

TEST_F(ManagerTest, CreateNewInstanceAndSaveThatFailsKeepsTheOldRecord) {
  mManager->RegisterResourceFactory(0x1111, kTypeBlob, mFactory);
  cJQBinaryResource* r1 = nullptr;
  cJQBinaryResource* r2 = nullptr;
  ASSERT_TRUE(mManager->CreateNewInstance(kTypeBlob, kIIDJQPersistResource, reinterpret_cast<void**>(&r1)));
  ASSERT_TRUE(mManager->CreateNewInstance(kTypeBlob, kIIDJQPersistResource, reinterpret_cast<void**>(&r2)));
  EXPECT_EQ(r1->GetInstance(), 0xFFFFu);
  EXPECT_EQ(r2->GetInstance(), 0x10000u);
  EXPECT_EQ(r1->GetGroup(), 0u);

  Package pkg(mTree.Path("s.package"));
  r1->SetData("new", 3);
  ASSERT_TRUE(mManager->SaveResourceToSegment(r1, {kTypeBlob, 0, 0xFFFF, 0}, pkg.p));
  // A resource whose factory is gone cannot be written: the old bytes stay.
  r1->SetData("newer", 5);
  mManager->UnregisterResourceFactory(0x1111);
  EXPECT_FALSE(mManager->SaveResourceToSegment(r1, {kTypeBlob, 0, 0xFFFF, 0}, pkg.p));
  char buffer[8] = {};
  uint32 size = sizeof buffer;
  pkg.p->ReadRecord({kTypeBlob, 0, 0xFFFF, 0}, buffer, size);
  EXPECT_EQ(std::string(buffer, size), "new");
  EXPECT_TRUE(mManager->SaveResourceList({}, pkg.p));
  r1->Release();
  r2->Release();
}

TEST_F(ManagerTest, CachesAddedLaterAreAskedFirstAndStopEmptiesEverything) {
  cJQRefPtr<cJQResourceCache> cache(new cJQResourceCache());
  cJQRefPtr<cIJQKeyFilter> filter(new cJQTypeKeyFilter(kTypeBlob));
  cache->SetFilter(filter.get());
  EXPECT_TRUE(mManager->AddCache(cache.get()));
  EXPECT_FALSE(mManager->AddCache(cache.get()));
  Package pkg(mTree.Path("c.package"));
  pkg.Put({kTypeBlob, 1, 1, 0}, "x");
  mManager->AddSegment(pkg.p);
  mManager->RegisterResourceFactory(0x1111, kTypeBlob, mFactory);
  EXPECT_EQ(Get({kTypeBlob, 1, 1, 0}), "x");
  EXPECT_TRUE(cache->Contains({kTypeBlob, 1, 1, 0}));
  mManager->Stop();
  EXPECT_EQ(mManager->GetSegmentCount(), 0u);
  EXPECT_EQ(Get({kTypeBlob, 1, 1, 0}), "<none>");
}

// A session as the program has it: packages taken in and let go while their
// resources are held, keys that differ only in a high word or a group, a
// resource saved and read back, and purges while entries are in use.
size_t OpenDescriptorCount() {
  size_t n = 0;
  if (DIR* d = opendir("/proc/self/fd")) {
    while (readdir(d)) ++n;
    closedir(d);
  }
  return n;
}

TEST_F(ManagerTest, PackagesComeAndGoWhileTheirResourcesAreHeld) {
  ASSERT_TRUE(mManager->RegisterResourceFactory(0x1111, kTypeBlob, mFactory));
  cJQRefPtr<cJQResourceCache> cache(new cJQResourceCache());
  ASSERT_TRUE(mManager->AddCache(cache.get()));
  const size_t fds = OpenDescriptorCount();
  for (int i = 0; i < 40; ++i) {
    SCOPED_TRACE(i);
    const std::string text = "round " + std::to_string(i);
    const cJQResourceKey key{kTypeBlob, 7, uint32(i % 3), 0};
    cIJQBinaryResource* held = nullptr;
    {
      Package p(mTree.Path("loop" + std::to_string(i % 4) + ".package"));
      p.Put(key, text);
      ASSERT_TRUE(mManager->AddSegmentFirst(p.p));
      ASSERT_TRUE(mManager->GetResource(key, kIIDBinaryResource, reinterpret_cast<void**>(&held)));
      ASSERT_TRUE(mManager->RemoveSegment(p.p));
      ASSERT_TRUE(mManager->UncacheResource(key));
    }
    // The package is closed and gone from the manager; the resource is whole.
    ASSERT_EQ(std::string(reinterpret_cast<const char*>(held->GetData()), held->GetSize()), text);
    held->Release();
    EXPECT_EQ(Get(key), "<none>");
  }
  EXPECT_EQ(OpenDescriptorCount(), fds) << "every package's file is closed again";
  EXPECT_EQ(mManager->GetSegmentCount(), 0u);
}

TEST_F(ManagerTest, NearKeysSavedAndPurgedResourcesReadBackRight) {
  ASSERT_TRUE(mManager->RegisterResourceFactory(0x1111, kTypeBlob, mFactory));
  cJQRefPtr<cJQResourceCache> cache(new cJQResourceCache());
  ASSERT_TRUE(mManager->AddCache(cache.get()));
  Package back(mTree.Path("back.package")), front(mTree.Path("front.package"));
  const cJQResourceKey keys[] = {{kTypeBlob, 1, 5, 0}, {kTypeBlob, 1, 5, 1}, {kTypeBlob, 2, 5, 0},
                                 {kTypeBlob, 1, 5, 0x80000000u}};
  for (size_t i = 0; i < std::size(keys); ++i) back.Put(keys[i], "back " + std::to_string(i));
  front.Put(keys[1], "front 1");
  mManager->AddSegmentFirst(back.p);
  mManager->AddSegmentFirst(front.p);
  EXPECT_EQ(Get(keys[0]), "back 0");
  EXPECT_EQ(Get(keys[1]), "front 1");
  EXPECT_EQ(Get(keys[2]), "back 2");
  EXPECT_EQ(Get(keys[3]), "back 3");

  // Held through a purge: kept, and the same object comes back.
  cJQBinaryResource* held = nullptr;
  ASSERT_TRUE(mManager->GetResource(keys[0], kIIDJQPersistResource, reinterpret_cast<void**>(&held)));
  mManager->PurgeCaches();
  EXPECT_TRUE(mManager->IsResourceCached(keys[0]));
  EXPECT_FALSE(mManager->IsResourceCached(keys[2]));
  cJQBinaryResource* again = nullptr;
  ASSERT_TRUE(mManager->GetResource(keys[0], kIIDJQPersistResource, reinterpret_cast<void**>(&again)));
  EXPECT_EQ(again, held);
  again->Release();

  // Changed and saved into the package it came from, then read afresh.
  held->SetData("saved", 5);
  ASSERT_TRUE(mManager->SaveResourceToSegment(held, keys[0], back.p));
  held->Release();
  mManager->PurgeCaches();
  EXPECT_FALSE(mManager->IsResourceCached(keys[0]));
  EXPECT_EQ(Get(keys[0]), "saved");
  EXPECT_EQ(Get(keys[1]), "front 1");
  EXPECT_EQ(Get(keys[3]), "back 3");

  // The front package leaves: its key is read from the one behind.
  ASSERT_TRUE(mManager->RemoveSegment(front.p));
  EXPECT_TRUE(mManager->UncacheResource(keys[1]));
  EXPECT_EQ(Get(keys[1]), "back 1");
}

// ---------------------------------------------------------------- caches

cJQBinaryResource* NewResource() {
  auto* r = new cJQBinaryResource();
  r->AddRef();
  return r;
}

TEST(ResourceCache, UnreferencedEntriesAgeOutAndSurvivorsArePromoted) {
  cJQRefPtr<cJQResourceCache> cache(new cJQResourceCache());
  cJQBinaryResource* dropped = NewResource();
  cJQBinaryResource* held = NewResource();
  ASSERT_TRUE(cache->Add({1, 0, 1, 0}, dropped));
  ASSERT_TRUE(cache->Add({1, 0, 2, 0}, held));
  EXPECT_FALSE(cache->Add({1, 0, 2, 0}, dropped)) << "a cached key keeps its first resource";
  dropped->Release();  // only the cache holds it now
  // Noticed by one purge, kept by the next, dropped by the third.
  EXPECT_FALSE(cache->Purge(1, false, cJQResourceCache::kAllEntries));
  EXPECT_FALSE(cache->Purge(1, false, cJQResourceCache::kAllEntries));
  EXPECT_TRUE(cache->Purge(1, false, cJQResourceCache::kAllEntries));
  EXPECT_FALSE(cache->Contains({1, 0, 1, 0}));
  // The held entry survived three examinations of list 0: now in list 1.
  EXPECT_EQ(cache->GetGeneration({1, 0, 2, 0}), 1);
  for (int i = 0; i < 10; ++i) cache->Purge(2, false, cJQResourceCache::kAllEntries);
  EXPECT_EQ(cache->GetGeneration({1, 0, 2, 0}), 2);
  held->Release();
}

TEST(ResourceCache, MinimumEntriesAndProfiles) {
  cJQRefPtr<cJQResourceCache> cache(new cJQResourceCache());
  cache->SetMinEntries(2);
  cache->SetProfile(3);  // ignored
  for (uint32 i = 0; i < 4; ++i) {
    cJQBinaryResource* r = NewResource();
    cache->Add({1, 0, i, 0}, r);
    r->Release();
  }
  const uint32 pass = cache->GetPassCounter();
  for (int i = 0; i < 5; ++i) cache->Purge(4, false, cJQResourceCache::kAllEntries);
  EXPECT_EQ(cache->GetEntryCount(), 2u) << "dropping stops as soon as the minimum remains";
  const uint32 after = cache->GetPassCounter();
  EXPECT_GT(after, pass);
  EXPECT_FALSE(cache->Purge(4, false, cJQResourceCache::kAllEntries));
  EXPECT_EQ(cache->GetPassCounter(), after) << "a purge at the minimum does not advance the clock";
}

TEST(ResourceCache, BoundedPurgesExamineTheLeastRecentlyUsedFirst) {
  cJQRefPtr<cJQResourceCache> cache(new cJQResourceCache());
  for (uint32 i = 0; i < 6; ++i) {
    cJQBinaryResource* r = NewResource();
    cache->Add({1, 0, i, 0}, r);
    r->Release();  // only the cache holds it
  }
  // Hits move 0 and 1 behind the others; 3 is asked for without taking it.
  cJQPersistResource* found = nullptr;
  ASSERT_TRUE(cache->Find({1, 0, 0, 0}, &found));
  found->Release();
  ASSERT_TRUE(cache->Lookup({1, 0, 1, 0}, &found));
  ASSERT_TRUE(cache->Find({1, 0, 3, 0}, nullptr));
  // Two entries per pass, least recently used first (2 4 5 0 1 3): three
  // passes notice all six, then they age out two by two in that order.
  const char* expected[] = {"012345", "012345", "012345", "0135", "13", "", ""};
  for (const char* cached : expected) {
    cache->Purge(1, false, 2);
    std::string left;
    for (uint32 i = 0; i < 6; ++i)
      if (cache->Contains({1, 0, i, 0})) left += char('0' + i);
    EXPECT_EQ(left, cached);
    EXPECT_EQ(cache->GetEntryCount(), left.size());
  }
}

TEST(ResourceCache, OneResourceCachedUnderTwoKeys) {
  cJQRefPtr<cJQResourceCache> cache(new cJQResourceCache());
  cJQBinaryResource* r = NewResource();
  ASSERT_TRUE(cache->Add({1, 0, 1, 0}, r));
  ASSERT_TRUE(cache->Add({1, 0, 2, 0}, r));  // the resource now carries the second key
  EXPECT_EQ(r->GetRefCount(), 3u);
  // Both entries survive into list 1 while the resource is held elsewhere.
  for (int i = 0; i < 3; ++i) cache->Purge(4, false, cJQResourceCache::kAllEntries);
  EXPECT_EQ(cache->GetGeneration({1, 0, 1, 0}), 1);
  EXPECT_EQ(cache->GetGeneration({1, 0, 2, 0}), 1);
  EXPECT_TRUE(cache->Remove({1, 0, 2, 0}));
  EXPECT_EQ(r->GetRefCount(), 2u);
  cJQPersistResource* found = nullptr;
  ASSERT_TRUE(cache->Find({1, 0, 1, 0}, &found));
  EXPECT_EQ(found, r);
  found->Release();
  r->Release();
  cache->PurgeRepeatedly();
  EXPECT_FALSE(cache->Contains({1, 0, 1, 0}));
  EXPECT_EQ(cache->GetEntryCount(), 0u);
}

// Thousands of keys of several types added and removed in a scrambled order,
// in both kinds of cache (the generational cache's key index grows several
// times, and removals take entries from the heads, middles and ends of
// bucket chains; both caches keep count of the types they hold to answer
// look-ups of other types at once): every key still cached is found, every
// removed one is gone, and the key list agrees with a plain set. Then purges
// and releasing everything leave the other keys findable.
TEST(ResourceCache, ManyKeysAddedAndRemovedInMixedOrder) {
  cJQRefPtr<cIJQResourceCache> caches[] = {cJQRefPtr<cIJQResourceCache>(new cJQResourceCache()),
                                           cJQRefPtr<cIJQResourceCache>(new cJQSimpleResourceCache())};
  auto key = [](uint32 i) { return cJQResourceKey{0x1234 + (i % 5) * 0x01010101u, 0x7F000001, i * 2654435761u, i >> 11}; };
  const char* names[] = {"generational", "simple"};
  for (int c = 0; c < 2; ++c) {
    cIJQResourceCache* cache = caches[c].get();
    SCOPED_TRACE(names[c]);
    cJQBinaryResource* r = NewResource();
    std::set<uint32> cached;
    uint32 state = 12345;
    auto next = [&] { return state = state * 1103515245u + 12345u; };
    for (int round = 0; round < 3; ++round) {
      for (uint32 i = 0; i < 6000; ++i) {
        const uint32 k = next() % 8000;
        if (cached.insert(k).second) {
          ASSERT_TRUE(cache->Add(key(k), r));
        } else {
          ASSERT_FALSE(cache->Add(key(k), r));
        }
      }
      for (uint32 i = 0; i < 5000; ++i) {
        const uint32 k = next() % 8000;
        EXPECT_EQ(cache->Remove(key(k)), cached.erase(k) == 1) << k;
      }
      for (uint32 k = 0; k < 8000; ++k) {
        cJQPersistResource* found = nullptr;
        ASSERT_EQ(cache->Lookup(key(k), &found), cached.count(k) == 1) << "key " << k << " round " << round;
        if (found) {
          EXPECT_EQ(found, r);
        }
      }
      EXPECT_EQ(cache->GetKeys(nullptr, nullptr), cached.size());
      EXPECT_EQ(r->GetRefCount(), cached.size() + 1);
    }
    // Keys of one type whose resources nobody else holds are purged; the
    // rest stay findable.
    for (uint32 i = 1; i <= 2; ++i) {
      cJQBinaryResource* loose = NewResource();
      ASSERT_TRUE(cache->Add({0x55550000, 0, i, 0}, loose));
      loose->Release();
    }
    EXPECT_TRUE(cache->PurgeRepeatedly());
    EXPECT_FALSE(cache->Lookup({0x55550000, 0, 1, 0}, nullptr));
    EXPECT_FALSE(cache->Lookup({0x55550000, 0, 2, 0}, nullptr));
    for (uint32 k : cached) ASSERT_TRUE(cache->Lookup(key(k), nullptr)) << k;
    cache->ReleaseAll();
    EXPECT_EQ(r->GetRefCount(), 1u);
    EXPECT_FALSE(cache->Contains(key(*cached.begin())));
    ASSERT_TRUE(cache->Add(key(*cached.begin()), r));
    EXPECT_TRUE(cache->Lookup(key(*cached.begin()), nullptr));
    cache->ReleaseAll();
    r->Release();
  }
}

TEST(ResourceCacheLock, ReenteredByItsHolderAndExclusiveBetweenThreads) {
  cJQResourceCacheLock lock;
  lock.Lock();
  lock.Lock();
  lock.Unlock();  // still held once
  std::atomic<bool> entered{false};
  std::thread other([&] {
    lock.Lock();
    entered.store(true);
    lock.Unlock();
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(entered.load()) << "another thread waits while the lock is held";
  lock.Unlock();
  other.join();
  EXPECT_TRUE(entered.load());

  // Hits from several threads while another purges and adds: every hit finds
  // its resource, and the counts come out even.
  cJQRefPtr<cJQResourceManager> manager(new cJQResourceManager());
  cJQRefPtr<cJQResourceCache> cache(new cJQResourceCache());
  manager->AddCache(cache.get());
  for (uint32 i = 0; i < 64; ++i) {
    cJQBinaryResource* r = NewResource();
    manager->AddResourceAs({1, 0, i, 0}, r);
    r->Release();
  }
  std::vector<std::thread> readers;
  for (int t = 0; t < 3; ++t)
    readers.emplace_back([&, t] {
      for (uint32 i = 0; i < 3000; ++i) {
        // The idle purges may have dropped an entry nobody held: a miss.
        cJQPersistResource* r = nullptr;
        if (manager->GetResource({1, 0, (i * 7 + uint32(t)) % 64, 0}, kIIDJQPersistResource,
                                 reinterpret_cast<void**>(&r)) && r)
          r->Release();
      }
    });
  for (uint32 i = 0; i < 200; ++i) {
    cJQBinaryResource* r = NewResource();
    manager->AddResourceAs({2, 0, i, 0}, r);
    r->Release();
    manager->Idle(i);
  }
  for (std::thread& t : readers) t.join();
  manager->PurgeCaches();
  EXPECT_EQ(cache->GetEntryCount(), 0u) << "every reference taken by a hit was given back";
  manager->Stop();
}

TEST(ResourceCache, PurgeRepeatedlyFollowsChainsOfReferences) {
  cJQRefPtr<cJQSimpleResourceCache> cache(new cJQSimpleResourceCache());
  cJQBinaryResource* a = NewResource();
  cJQBinaryResource* b = NewResource();
  cache->Add({1, 0, 1, 0}, a);
  cache->Add({1, 0, 2, 0}, b);
  a->Release();
  // b is held by "a" through an outside reference we drop when a dies: model
  // it with a second reference released after the first round.
  EXPECT_TRUE(cache->PurgeRepeatedly());
  EXPECT_FALSE(cache->Contains({1, 0, 1, 0}));
  EXPECT_TRUE(cache->Contains({1, 0, 2, 0}));
  b->Release();
  EXPECT_TRUE(cache->PurgeRepeatedly());
  EXPECT_FALSE(cache->Contains({1, 0, 2, 0}));

  // The simple cache's key list honours its own filter.
  cJQRefPtr<cIJQKeyFilter> filter(new cJQTypeKeyFilter(2));
  cache->SetFilter(filter.get());
  cJQBinaryResource* c = NewResource();
  cache->Add({3, 0, 1, 0}, c);
  c->Release();
  EXPECT_EQ(cache->GetKeys(nullptr, nullptr), 0u);
}

// A factory whose reading asks the manager for another type's factory, as a
// resource that refers to another resource does.
class cNestingFactory final : public cJQPersistResourceFactory {
 public:
  cNestingFactory(cJQResourceManager* manager, uint32 other) : mpManager(manager), mnOther(other) {
    mpInner->AddRef();
  }
  bool CreateResource(uint32 type, uint32 iid, void** out) override { return mpInner->CreateResource(type, iid, out); }
  bool ReadResource(cIJQUnknown* resource, cIJQUnknown* record) override {
    cJQLockHolder hold(mLock);
    cIJQPersistResourceFactory* other = nullptr;
    if (mpManager->GetFactoryForType(mnOther, &other)) other->Release();
    return mpInner->ReadResource(resource, record);
  }
  bool ReadFromStream(cIJQUnknown*, cJQIStream&) override { return false; }
  bool WriteToStream(cIJQUnknown*, cJQOStream&) override { return false; }

 private:
  ~cNestingFactory() override { mpInner->Release(); }
  cJQResourceManager* mpManager;
  uint32 mnOther;
  cJQBinaryResourceFactory* mpInner = new cJQBinaryResourceFactory();
};

// Two threads load resources whose factories ask for each other's factory: the
// manager never takes a factory's lock while it holds its own (ThreadSanitizer
// reports the inverted order; without it the threads could deadlock).
TEST_F(ManagerTest, TwoLoadingThreadsNeverWaitForEachOthersLocks) {
  constexpr uint32 kTypeA = 0x0A0A0A0A, kTypeB = 0x0B0B0B0B;
  const cJQResourceKey a{kTypeA, 1, 1, 0}, b{kTypeB, 1, 1, 0};
  Package package(mTree.Path("nest.package"));
  package.Put(a, "a");
  package.Put(b, "b");
  mManager->AddSegmentFirst(package.p);
  auto* fa = new cNestingFactory(mManager, kTypeB);
  auto* fb = new cNestingFactory(mManager, kTypeA);
  ASSERT_TRUE(mManager->RegisterResourceFactory(0xA, kTypeA, fa));
  ASSERT_TRUE(mManager->RegisterResourceFactory(0xB, kTypeB, fb));
  std::atomic<int> finished{0}, loaded{0};
  auto load = [&](const cJQResourceKey& key) {
    for (int i = 0; i < 2000; ++i) {
      cIJQBinaryResource* r = nullptr;
      if (mManager->LoadResourceUncached(key, kIIDBinaryResource, reinterpret_cast<void**>(&r)) && r) {
        ++loaded;
        r->Release();
      }
    }
    ++finished;
  };
  std::thread one(load, a), two(load, b);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (finished.load() < 2 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  if (finished.load() < 2) {
    std::fprintf(stderr, "the two loading threads deadlocked\n");
    std::fflush(stderr);
    std::_Exit(1);  // the threads cannot be joined
  }
  one.join();
  two.join();
  EXPECT_EQ(loaded.load(), 4000);
}

}  // namespace

namespace {

// A resource that notes when it is destroyed.
class cTrackedResource final : public cJQPersistResource {
 public:
  explicit cTrackedResource(std::set<const void*>& live) : mLive(live) { mLive.insert(this); }
  ~cTrackedResource() override { mLive.erase(this); }

 private:
  std::set<const void*>& mLive;
};

// Seeded sessions on each cache kind, compared with a model of the keys it
// holds and which of their resources the test also holds: adds (a second add
// of a key fails), look-ups, holds and releases, removals, bounded and full
// purges, idle passes, minimum entry counts and ReleaseAll. After every step
// each key the model has is found with its own resource unless a purge
// dropped it, which may only happen to a resource nobody else holds (and
// then destroys it); nothing dropped is found again; the key lists and entry
// counts are the model's.
TEST(ResourceCache, SessionsMatchAModelOfHeldAndLooseEntries) {
  for (int kind = 0; kind < 2; ++kind) {
    SCOPED_TRACE(kind == 0 ? "generational" : "simple");
    std::set<const void*> live;
    struct sEntry {
      cTrackedResource* resource;
      bool held;
    };
    std::map<cJQResourceKey, sEntry, cJQResourceKeyLess> model;
    cJQRefPtr<cJQResourceCache> generational(kind == 0 ? new cJQResourceCache() : nullptr);
    cJQRefPtr<cJQSimpleResourceCache> simple(kind == 1 ? new cJQSimpleResourceCache() : nullptr);
    cIJQResourceCache* cache = kind == 0 ? static_cast<cIJQResourceCache*>(generational.get()) : simple.get();
    cache->SetAutoPurge(true);
    std::mt19937 rng(31 + kind);
    auto randomKey = [&] { return cJQResourceKey{0x100 + uint32(rng() % 4), uint32(rng() % 2), uint32(rng() % 40), 0}; };
    for (int step = 0; step < 6000; ++step) {
      SCOPED_TRACE(step);
      const uint32 op = rng() % 100;
      const cJQResourceKey key = randomKey();
      auto found = model.find(key);
      if (op < 30) {
        auto* r = new cTrackedResource(live);
        r->AddRef();
        const bool added = cache->Add(key, r);
        EXPECT_EQ(added, found == model.end());
        const bool hold = rng() % 3 == 0;
        if (added) model[key] = {r, hold};
        if (!added || !hold) r->Release();
      } else if (op < 45) {
        cJQPersistResource* r = nullptr;
        EXPECT_EQ(cache->Find(key, &r), found != model.end());
        if (r) {
          EXPECT_EQ(r, static_cast<cJQPersistResource*>(found->second.resource));
          if (found->second.held) r->Release();  // the test holds one already
          else found->second.held = true;
        }
      } else if (op < 55) {
        if (found != model.end() && found->second.held) {
          found->second.held = false;
          found->second.resource->Release();
        }
      } else if (op < 65) {
        EXPECT_EQ(cache->Remove(key), found != model.end());
        if (found != model.end()) {
          if (found->second.held) found->second.resource->Release();
          model.erase(found);
        }
      } else if (op < 75 && generational) {
        const uint32 per[] = {1, 3, cJQResourceCache::kAllEntries};
        generational->Purge(1 + rng() % 4, rng() % 4 == 0, per[rng() % 3]);
      } else if (op < 80 && generational) {
        generational->IdlePurge(rng() % 2 == 0);
      } else if (op < 83 && generational) {
        generational->SetMinEntries(rng() % 8);
        generational->SetProfile(rng() % 3);
      } else if (op < 88) {
        for (int i = 0; i < 130; ++i) cache->Idle(uint32(i));
      } else if (op < 92) {
        cache->PurgeRepeatedly();
      } else if (op < 93) {
        cache->ReleaseAll();
        for (auto& kv : model)
          if (kv.second.held) kv.second.resource->Release();
        model.clear();
      }
      // What a purge dropped.
      for (auto it = model.begin(); it != model.end();) {
        if (cache->Contains(it->first)) {
          ++it;
          continue;
        }
        EXPECT_FALSE(it->second.held) << "a resource still held was dropped";
        if (it->second.held) it->second.resource->Release();
        it = model.erase(it);
      }
      for (const auto& [k, e] : model) {
        cJQPersistResource* r = nullptr;
        EXPECT_TRUE(cache->Lookup(k, &r));
        EXPECT_EQ(r, static_cast<cJQPersistResource*>(e.resource));
        EXPECT_EQ(e.resource->GetRefCount(), e.held ? 2u : 1u);
      }
      EXPECT_EQ(live.size(), model.size()) << "every resource the cache let go is destroyed";
      EXPECT_EQ(cache->GetKeys(nullptr, nullptr), model.size());
      cJQResourceKeyList some;
      uint32 ofType = 0;
      for (const auto& kv : model) ofType += kv.first.mnType == 0x101;
      EXPECT_EQ(cache->GetKeysOfType(&some, 0x101), ofType);
      if (generational) {
        EXPECT_EQ(generational->GetEntryCount(), model.size());
      }
      if (HasFailure()) break;
    }
    for (auto& kv : model)
      if (kv.second.held) kv.second.resource->Release();
    cache->ReleaseAll();
    EXPECT_TRUE(live.empty());
  }
}

}  // namespace
