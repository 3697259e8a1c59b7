// The resource manager and its caches: segment order, factories, caching,
// creation, saving that fails, and the generational purge rules.
#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <iterator>
#include <list>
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


// A factory whose reads fail while `failing` is above 0 (each failure counts
// it down), as a record that cannot be read just now does.
class cFlakyFactory final : public cJQPersistResourceFactory {
 public:
  cFlakyFactory() { mpInner->AddRef(); }
  bool CreateResource(uint32 type, uint32 iid, void** out) override { return mpInner->CreateResource(type, iid, out); }
  bool ReadResource(cIJQUnknown* resource, cIJQUnknown* record) override {
    ++reads;
    if (failing > 0) {
      --failing;
      return false;
    }
    return mpInner->ReadResource(resource, record);
  }
  bool ReadFromStream(cIJQUnknown*, cJQIStream&) override { return false; }
  bool WriteToStream(cIJQUnknown*, cJQOStream&) override { return false; }
  int failing = 0, reads = 0;

 private:
  ~cFlakyFactory() override { mpInner->Release(); }
  cJQBinaryResourceFactory* mpInner = new cJQBinaryResourceFactory();
};

// Loads through the generational cache with floors of 0 and 2: a failed read
// caches nothing and the next load reads again and succeeds; a cached key is
// served without reading; once purged, it is read again with the same bytes;
// a held resource survives every purge and is the one handed out.
TEST_F(ManagerTest, FailedLoadsAreNotCachedAndPurgedOnesReadBackTheSame) {
  auto* flaky = new cFlakyFactory();
  ASSERT_TRUE(mManager->RegisterResourceFactory(0x3333, kTypeBlob, flaky));
  cJQRefPtr<cJQResourceCache> cache(new cJQResourceCache());
  ASSERT_TRUE(mManager->AddCache(cache.get()));
  Package pkg(mTree.Path("flaky.package"));
  const cJQResourceKey key{kTypeBlob, 3, 9, 0}, near{kTypeBlob, 3, 9, 1};
  pkg.Put(key, "nine");
  pkg.Put(near, "nine high");
  mManager->AddSegment(pkg.p);
  for (uint32 floor : {0u, 2u}) {
    SCOPED_TRACE(floor);
    cache->SetMinEntries(floor);
    flaky->failing = 2;
    flaky->reads = 0;
    EXPECT_EQ(Get(key), "<none>");
    EXPECT_FALSE(mManager->IsResourceCached(key)) << "a failed read is not cached";
    EXPECT_EQ(Get(key), "<none>");
    EXPECT_EQ(Get(key), "nine");
    EXPECT_EQ(Get(key), "nine");
    EXPECT_EQ(flaky->reads, 3) << "the cached key is served without reading";
    EXPECT_EQ(Get(near), "nine high");
    cJQBinaryResource* held = nullptr;
    ASSERT_TRUE(mManager->GetResource(near, kIIDJQPersistResource, reinterpret_cast<void**>(&held)));
    for (int i = 0; i < 4; ++i) cache->Purge(4, false, cJQResourceCache::kAllEntries);
    EXPECT_EQ(mManager->IsResourceCached(key), floor == 2) << "kept while the cache is at its floor";
    EXPECT_TRUE(mManager->IsResourceCached(near)) << "a held resource is never dropped";
    mManager->PurgeCaches();
    EXPECT_FALSE(mManager->IsResourceCached(key));
    EXPECT_TRUE(mManager->IsResourceCached(near));
    EXPECT_EQ(Get(key), "nine");
    EXPECT_EQ(flaky->reads, 5);
    cJQBinaryResource* again = nullptr;
    ASSERT_TRUE(mManager->GetResource(near, kIIDJQPersistResource, reinterpret_cast<void**>(&again)));
    EXPECT_EQ(again, held);
    again->Release();
    held->Release();
    mManager->PurgeCaches();
    EXPECT_EQ(cache->GetEntryCount(), 0u);
  }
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

namespace {

// The generational cache's policy written out plainly: four lists of keys,
// least recently used first; hits move a key to the end of its own list; a
// purge walks each list from its front, notes when an entry becomes
// unreferenced, drops it once it has been idle longer than the profile's age
// (or at once when forced), promotes survivors after the profile's number of
// examinations, stops at the minimum entry count, and continues next time
// where a bounded walk stopped.
class cGenerationalModel {
 public:
  struct sEntry {
    uint32 generation = 0, survivals = 0, lastUsed = 0;
    bool inUse = true;
    uint32 outside = 0;  // references the test holds
  };
  static constexpr uint32 kProfiles[3][10] = {
      {1, 100, 1, 2, 4, 8, 3, 10, 25, 0xFFFFFFFF},
      {30, 100, 1, 2, 3, 4, 60, 30, 30, 0xFFFFFFFF},
      {1, 100, 4, 4, 4, 4, 6, 3, 4, 0xFFFFFFFF},
  };

  std::map<cJQResourceKey, sEntry, cJQResourceKeyLess> entries;
  std::list<cJQResourceKey> lists[4];
  uint32 pass = 0, minEntries = 0, profile = 0;
  uint32 listPasses[4] = {0, 0, 0, 0};
  // Keys the purge let go, in the order it dropped them.
  std::vector<cJQResourceKey> dropped;

  bool Add(const cJQResourceKey& key) {
    if (entries.count(key)) return false;
    sEntry& e = entries[key];
    e.lastUsed = pass;
    lists[0].push_back(key);
    return true;
  }
  bool Hit(const cJQResourceKey& key) {
    auto found = entries.find(key);
    if (found == entries.end()) return false;
    found->second.lastUsed = pass;
    found->second.inUse = true;
    std::list<cJQResourceKey>& list = lists[found->second.generation];
    list.splice(list.end(), list, std::find(list.begin(), list.end(), key));
    return true;
  }
  bool Remove(const cJQResourceKey& key) {
    auto found = entries.find(key);
    if (found == entries.end()) return false;
    lists[found->second.generation].remove(key);
    entries.erase(found);
    return true;
  }
  bool Purge(uint32 listCount, bool force, uint32 perList) {
    if (!force && entries.size() <= minEntries) return false;
    listCount = std::min<uint32>(listCount, 4);
    const uint32* p = kProfiles[profile];
    bool any = false;
    for (uint32 i = 0; i < listCount; ++i) {
      std::list<cJQResourceKey>& list = lists[i];
      auto it = list.begin();
      uint32 examined = 0;
      while (it != list.end() && examined < perList) {
        ++examined;
        auto next = std::next(it);
        sEntry& e = entries[*it];
        const uint32 count = 1 + e.outside;
        if (count > 1) {
          e.inUse = true;
        } else if (e.inUse) {
          e.inUse = false;
          e.lastUsed = pass;
        }
        if (count <= 1 && (force || pass - e.lastUsed > p[0])) {
          dropped.push_back(*it);
          entries.erase(*it);
          list.erase(it);
          any = true;
          if (!force && entries.size() == minEntries) {
            ++pass;
            return true;
          }
        } else if (i < 3 && ++e.survivals >= (p[6 + i] & 0xFF)) {
          e.generation = i + 1;
          e.survivals = 0;
          lists[i + 1].splice(lists[i + 1].end(), list, it);
        }
        it = next;
      }
      if (it != list.end() && examined >= perList) list.splice(list.end(), list, list.begin(), it);
    }
    ++pass;
    return any;
  }
  void IdlePurge(bool includeList1) {
    uint32 i = 0;
    while (i < 4) {
      ++listPasses[i];
      if (listPasses[i] >= kProfiles[profile][2 + i] || (i == 0 && includeList1)) {
        listPasses[i] = 0;
        ++i;
      } else {
        break;
      }
    }
    Purge(i + 1, false, kProfiles[profile][1]);
  }
  bool PurgeRepeatedly() {
    ++pass;
    const bool first = Purge(4, true, 0xFFFFFFFF);
    bool last = first;
    for (int round = 1; round < 8 && last; ++round) last = Purge(4, true, 0xFFFFFFFF);
    return first;
  }
};

// Seeded sessions that keep the generational cache well past its minimum
// entry count and compare it, step by step, with the model above: adds
// (again under a key already cached), hits with and without a reference,
// releases, removals, bounded, idle and forced purges, minimum entry counts
// of 0 and 1 and ones raised and lowered while entries are cached, profile
// changes and ReleaseAll. Keys differ from each other in one word only
// (type, group, instance or instance-high), so near keys must never share an
// entry. After every step the cache holds exactly the model's keys, each in
// the model's generation and with its own resource, the entry count and the
// clock agree, a dropped resource nobody holds is destroyed, and one dropped
// and loaded again is a new entry with the new resource.
TEST(ResourceCache, GenerationalPolicyMatchesAReferenceModelUnderPressure) {
  for (uint32 seed = 1; seed <= 6; ++seed) {
    SCOPED_TRACE(seed);
    std::set<const void*> live;
    std::map<cJQResourceKey, cTrackedResource*, cJQResourceKeyLess> resources;
    std::vector<cTrackedResource*> detached;  // removed while the test held them
    cGenerationalModel model;
    cJQRefPtr<cJQResourceCache> cache(new cJQResourceCache());
    cache->SetAutoPurge(true);
    std::mt19937 rng(seed * 7919);
    auto randomKey = [&] {
      const uint32 type = 0x4000 + uint32(rng() % 2) * 0x80000000u, group = uint32(rng() % 2);
      const uint32 instance = uint32(rng() % 24), high = rng() % 4 == 0 ? 1u : 0u;
      return cJQResourceKey{type, group, instance, high};
    };
    auto releaseOutside = [&](const cJQResourceKey& key) {
      auto& e = model.entries[key];
      --e.outside;
      resources[key]->Release();
    };
    for (int step = 0; step < 8000; ++step) {
      SCOPED_TRACE(step);
      const uint32 op = rng() % 100;
      const cJQResourceKey key = randomKey();
      const bool cached = model.entries.count(key) != 0;
      if (op < 25) {
        auto* r = new cTrackedResource(live);
        r->AddRef();
        const bool added = cache->Add(key, r);
        ASSERT_EQ(added, model.Add(key));
        if (added) {
          resources[key] = r;
          if (rng() % 3 == 0) ++model.entries[key].outside;
          else r->Release();
        } else {
          r->Release();
        }
      } else if (op < 40) {
        cJQPersistResource* r = nullptr;
        const bool take = rng() % 2 == 0;
        ASSERT_EQ(take ? cache->Find(key, &r) : cache->Lookup(key, &r), model.Hit(key));
        if (cached) {
          ASSERT_EQ(r, static_cast<cJQPersistResource*>(resources[key]));
          if (take) ++model.entries[key].outside;
        }
      } else if (op < 52) {
        if (cached && model.entries[key].outside) releaseOutside(key);
      } else if (op < 57) {
        const uint32 outside = cached ? model.entries[key].outside : 0;
        ASSERT_EQ(cache->Remove(key), model.Remove(key));
        if (cached) {
          // The cache let go of its reference; the test's stay until the end.
          for (uint32 i = 0; i < outside; ++i) detached.push_back(resources[key]);
          resources.erase(key);
        }
      } else if (op < 72) {
        const uint32 per[] = {1, 2, 5, cJQResourceCache::kAllEntries};
        const uint32 lists = 1 + rng() % 4, perList = per[rng() % 4];
        const bool force = rng() % 8 == 0;
        ASSERT_EQ(cache->Purge(lists, force, perList), model.Purge(lists, force, perList));
      } else if (op < 84) {
        const bool includeList1 = rng() % 2 == 0;
        if (rng() % 2) {
          cache->IdlePurge(includeList1);
          model.IdlePurge(includeList1);
        } else {
          cache->Idle(uint32(step));
          model.IdlePurge(false);
        }
      } else if (op < 86) {
        ASSERT_EQ(cache->PurgeRepeatedly(), model.PurgeRepeatedly());
      } else if (op < 92) {
        // A settings change: the floor goes up or down while entries are cached.
        const uint32 floors[] = {0, 1, 2, 5, 12, 30};
        model.minEntries = floors[rng() % 6];
        cache->SetMinEntries(model.minEntries);
      } else if (op < 95) {
        model.profile = rng() % 3;
        cache->SetProfile(model.profile);
      } else if (op < 96) {
        cache->ReleaseAll();
        for (auto& [k, e] : model.entries)
          for (uint32 i = 0; i < e.outside; ++i) detached.push_back(resources[k]);
        model.entries.clear();
        for (auto& list : model.lists) list.clear();
        resources.clear();
      }
      // Resources the purges let go of: nobody holds them, so they are gone.
      for (const cJQResourceKey& k : model.dropped) {
        ASSERT_EQ(model.entries.count(k), 0u);
        resources.erase(k);
      }
      model.dropped.clear();
      ASSERT_EQ(cache->GetEntryCount(), model.entries.size());
      ASSERT_EQ(cache->GetPassCounter(), model.pass);
      for (const auto& [k, e] : model.entries) {
        ASSERT_EQ(cache->GetGeneration(k), sint32(e.generation))
            << "key " << k.mnType << "/" << k.mnGroup << "/" << k.mnInstance << "/" << k.mnInstanceHigh;
        ASSERT_EQ(resources[k]->GetRefCount(), 1 + e.outside);
      }
      ASSERT_EQ(cache->GetKeys(nullptr, nullptr), model.entries.size());
      std::set<const void*> expected(detached.begin(), detached.end());
      for (const auto& kv : model.entries) expected.insert(resources[kv.first]);
      ASSERT_EQ(live, expected) << "a resource that only the cache held outlived its entry";
    }
    cache->ReleaseAll();
    for (auto& [k, e] : model.entries)
      for (uint32 i = 0; i < e.outside; ++i) resources[k]->Release();
    for (cTrackedResource* r : detached) r->Release();
    EXPECT_TRUE(live.empty());
  }
}

}  // namespace
