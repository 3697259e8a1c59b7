#pragma once
// Resource caches: a key -> resource map that holds one reference on each
// cached resource. cJQResourceCache keeps four generations of
// most-recently-used lists and drops unreferenced entries by age in bounded
// purge passes; cJQSimpleResourceCache is a plain map that drops every
// resource only it holds. A cache has no lock: the resource manager calls it
// under its cache lock.
#include <algorithm>
#include <atomic>
#include <bit>
#include <cstdint>
#include <iterator>
#include <memory>
#include <vector>
#include <unordered_map>

#include "framework/util/JQResourceRecord.h"
#include "persist/JQDBSegment.h"

constexpr uint32 kIIDJQResourceCache = 0x6BB923E4;

// The lock the resource manager calls its caches under. Every cache hit takes
// it, so it is cheap to take and leave: one atomic compare-exchange to enter,
// a plain store to leave. Like the framework's critical section it may be
// entered again by the thread that holds it. A thread that finds it held
// spins briefly, then yields, then sleeps in short steps (it is held for
// short spans: a lookup, an add, a purge pass).
class cJQResourceCacheLock {
 public:
  cJQResourceCacheLock() = default;
  cJQResourceCacheLock(const cJQResourceCacheLock&) = delete;
  cJQResourceCacheLock& operator=(const cJQResourceCacheLock&) = delete;

  void Lock() {
    const uintptr_t me = ThreadToken();
    if (mnOwner.load(std::memory_order_relaxed) == me) {
      ++mnDepth;
      return;
    }
    uintptr_t expected = 0;
    if (!mnOwner.compare_exchange_strong(expected, me, std::memory_order_acquire, std::memory_order_relaxed))
      Wait(me);
    mnDepth = 1;
  }
  void Unlock() {
    if (--mnDepth == 0) mnOwner.store(0, std::memory_order_release);
  }

 private:
  // A value that tells the running thread from every other live thread.
  static uintptr_t ThreadToken() {
    thread_local char tMarker;
    return reinterpret_cast<uintptr_t>(&tMarker);
  }
  void Wait(uintptr_t me);

  std::atomic<uintptr_t> mnOwner{0};
  sint32 mnDepth = 0;  // changed only by the owning thread
};

// Which key types a cache holds: a count of its keys for each of 64 groups
// of types. A look-up for a type of whose group the cache holds no key is
// answered without touching the cache's key map. The persistence system asks
// three caches of a few types each before its general one at every look-up;
// this way they cost it a load each instead of a probe of their maps.
class cJQResourceTypeCounts {
 public:
  bool MayHold(uint32 type) const { return mCounts[Group(type)] != 0; }
  void Added(uint32 type) { ++mCounts[Group(type)]; }
  void Removed(uint32 type) { --mCounts[Group(type)]; }
  void Clear() { std::fill(std::begin(mCounts), std::end(mCounts), 0u); }

 private:
  static size_t Group(uint32 type) { return (type * 0x9E3779B9u) >> 26; }
  uint32 mCounts[64] = {};
};

// The key index of cJQResourceCache: resource keys to entries, chained
// through the entries themselves (an entry carries its key and the link to
// the next entry of its bucket). The bucket table holds one pointer per
// bucket, a power of two of them, at least two per entry, so it stays small
// enough to be found in the processor's cache; a look-up then goes from the
// bucket straight to the entry it wants, and rarely on to a second.
template <class T>
class cJQResourceKeyIndex {
 public:
  cJQResourceKeyIndex() { Allocate(64); }
  cJQResourceKeyIndex(const cJQResourceKeyIndex&) = delete;
  cJQResourceKeyIndex& operator=(const cJQResourceKeyIndex&) = delete;

  bool Empty() const { return mnCount == 0; }
  size_t Size() const { return mnCount; }

  T* Find(const cJQResourceKey& key) const {
    if (!mTypes.MayHold(key.mnType)) return nullptr;
    T* entry = mBuckets[Bucket(key)];
    while (entry && !(entry->key == key)) entry = entry->chain;
    return entry;
  }
  // Enters the entry under its key; false (and nothing changed) when the key
  // is already there.
  bool Insert(T* entry) {
    if (Find(entry->key)) return false;
    if ((mnCount + 1) * 2 > mBuckets.size()) Allocate(mBuckets.size() * 2);
    T*& head = mBuckets[Bucket(entry->key)];
    entry->chain = head;
    head = entry;
    ++mnCount;
    mTypes.Added(entry->key.mnType);
    return true;
  }
  // The entry that was under the key, or null.
  T* Erase(const cJQResourceKey& key) {
    for (T** link = &mBuckets[Bucket(key)]; *link; link = &(*link)->chain) {
      T* entry = *link;
      if (!(entry->key == key)) continue;
      *link = entry->chain;
      entry->chain = nullptr;
      --mnCount;
      mTypes.Removed(key.mnType);
      return entry;
    }
    return nullptr;
  }
  void Clear() {
    std::fill(mBuckets.begin(), mBuckets.end(), nullptr);
    mnCount = 0;
    mTypes.Clear();
  }
  // Calls f(entry) for every entry, bucket by bucket. f must not change the
  // index.
  template <class F>
  void ForEach(F&& f) const {
    for (T* head : mBuckets)
      for (T* entry = head; entry; entry = entry->chain) f(entry);
  }

 private:
  // The key hash of the resource tables, spread by a multiply whose top bits
  // pick the bucket.
  size_t Bucket(const cJQResourceKey& key) const {
    return size_t((uint64(cJQResourceKeyHash()(key)) * 0x9E3779B97F4A7C15ull) >> mnShift);
  }
  void Allocate(size_t buckets) {
    std::vector<T*> old = std::move(mBuckets);
    mBuckets.assign(buckets, nullptr);
    mnShift = 64 - uint32(std::countr_zero(buckets));
    for (T* head : old) {
      for (T* entry = head; entry;) {
        T* next = entry->chain;
        T*& slot = mBuckets[Bucket(entry->key)];
        entry->chain = slot;
        slot = entry;
        entry = next;
      }
    }
  }

  std::vector<T*> mBuckets;
  uint32 mnShift = 64;
  size_t mnCount = 0;
  cJQResourceTypeCounts mTypes;
};

class cIJQResourceCache : public cIJQUnknown {
 public:
  virtual void Reserved() {}
  virtual void Shutdown() = 0;
  virtual void SetFilter(cIJQKeyFilter* filter) = 0;
  virtual cIJQKeyFilter* GetFilter() = 0;
  virtual bool Find(const cJQResourceKey& key, cJQPersistResource** out) = 0;
  virtual bool Add(const cJQResourceKey& key, cJQPersistResource* resource) = 0;
  virtual bool Remove(const cJQResourceKey& key) = 0;
  virtual bool Contains(const cJQResourceKey& key) = 0;
  virtual bool Accepts(const cJQResourceKey& key) = 0;
  virtual uint32 GetKeys(cJQResourceKeyList* out, cIJQKeyFilter* filter) = 0;
  virtual uint32 GetKeysOfType(cJQResourceKeyList* out, uint32 type) = 0;
  virtual bool Idle(uint32 passNumber) = 0;
  virtual bool GetAutoPurge() = 0;
  virtual void SetAutoPurge(bool on) = 0;
  virtual bool PurgeRepeatedly() = 0;
  virtual void ReleaseAll() = 0;
  // As Find, but the resource is handed out without a reference of its own:
  // it stays alive through the cache's reference only while the caller holds
  // the lock the cache is called under (the resource manager's cache lock).
  virtual bool Lookup(const cJQResourceKey& key, cJQPersistResource** out) = 0;

 protected:
  ~cIJQResourceCache() = default;
};

class cJQResourceCache final : public cIJQResourceCache {
 public:
  static constexpr uint32 kAllEntries = 0xFFFFFFFF;

  cJQResourceCache();

  bool QueryInterface(uint32 iid, void** out) override;
  uint32 AddRef() override { return mnRefCount.fetch_add(1) + 1; }
  uint32 Release() override;

  void Shutdown() override;
  void SetFilter(cIJQKeyFilter* filter) override;
  cIJQKeyFilter* GetFilter() override { return mpFilter; }
  bool Find(const cJQResourceKey& key, cJQPersistResource** out) override;
  bool Lookup(const cJQResourceKey& key, cJQPersistResource** out) override;
  bool Add(const cJQResourceKey& key, cJQPersistResource* resource) override;
  bool Remove(const cJQResourceKey& key) override;
  bool Contains(const cJQResourceKey& key) override { return mMap.Find(key) != nullptr; }
  bool Accepts(const cJQResourceKey& key) override { return !mpFilter || mpFilter->Match(key); }
  uint32 GetKeys(cJQResourceKeyList* out, cIJQKeyFilter* filter) override;
  uint32 GetKeysOfType(cJQResourceKeyList* out, uint32 type) override;
  bool Idle(uint32 passNumber) override;
  bool GetAutoPurge() override { return mbAutoPurge; }
  void SetAutoPurge(bool on) override { mbAutoPurge = on; }
  bool PurgeRepeatedly() override;
  void ReleaseAll() override;

  void SetOwnerWord(uint32 word) { mnOwnerWord = word; }
  void SetMinEntries(uint32 n) { mnMinEntries = n; }
  // 0, 1 or 2; any other value leaves the profile as it is.
  void SetProfile(uint32 profile);
  void IdlePurge(bool includeList1);
  bool Purge(uint32 listCount, bool force, uint32 entriesPerList);

  // Inspection for tests and statistics.
  uint32 GetEntryCount() const { return mnEntries; }
  uint32 GetPassCounter() const { return mnPass; }
  // The generation of a cached key, or -1.
  sint32 GetGeneration(const cJQResourceKey& key) const;

 private:
  // An entry: its key, its resource and its place in the list of its
  // generation (oldest use first). Everything a hit reads and writes lies
  // within one entry, and an entry takes one memory line of its own (an
  // entry that straddled two lines made every hit fetch both).
  struct alignas(64) sNode {
    cJQResourceKey key;
    cJQPersistResource* resource = nullptr;
    sNode* next = nullptr;
    sNode* prev = nullptr;
    sNode* chain = nullptr;  // the next entry of its bucket in the key index
    uint32 lastUsed = 0;
    uint8 generation = 0;
    uint8 survivals = 0;
    bool inUse = false;
  };
  // A circular list of entries around a sentinel.
  struct sList {
    sNode head;
    sList() { head.prev = head.next = &head; }
    sList(const sList&) = delete;
    sList& operator=(const sList&) = delete;
    sNode* begin() { return head.next; }
    sNode* end() { return &head; }
    void PushBack(sNode* n) { Insert(n, &head); }
    // Moves the entries [first, last) to the end.
    void RotateToEnd(sNode* first, sNode* last);
    static void Insert(sNode* n, sNode* before) {
      n->prev = before->prev;
      n->next = before;
      before->prev->next = n;
      before->prev = n;
    }
    static void Unlink(sNode* n) {
      n->prev->next = n->next;
      n->next->prev = n->prev;
    }
  };
  ~cJQResourceCache();
  void DropNode(sNode* node);
  // Entries come from blocks of kNodesPerBlock made once and reused through
  // a free list: an entry is a whole memory line, and a separate aligned
  // allocation per entry cost more than the look-up that made it.
  static constexpr size_t kNodesPerBlock = 64;
  sNode* NewNode();
  void FreeNode(sNode* node);

  std::atomic<uint32> mnRefCount{0};
  sList mLists[4];
  cJQResourceKeyIndex<sNode> mMap;
  cIJQKeyFilter* mpFilter = nullptr;
  uint32 mnPass = 0;
  uint32 mnEntries = 0;
  uint32 mnMinEntries = 0;
  const uint32* mpProfile;
  uint32 mnListPasses[4] = {0, 0, 0, 0};
  bool mbAutoPurge = true;
  uint32 mnOwnerWord = 0;
  std::vector<std::unique_ptr<sNode[]>> mNodeBlocks;
  sNode* mpFreeNodes = nullptr;  // linked through chain
};

class cJQSimpleResourceCache final : public cIJQResourceCache {
 public:
  cJQSimpleResourceCache();

  bool QueryInterface(uint32 iid, void** out) override;
  uint32 AddRef() override { return ++mnRefCount; }
  uint32 Release() override;

  void Shutdown() override { ReleaseAll(); }
  void SetFilter(cIJQKeyFilter* filter) override;
  cIJQKeyFilter* GetFilter() override { return mpFilter; }
  bool Find(const cJQResourceKey& key, cJQPersistResource** out) override;
  bool Lookup(const cJQResourceKey& key, cJQPersistResource** out) override;
  bool Add(const cJQResourceKey& key, cJQPersistResource* resource) override;
  bool Remove(const cJQResourceKey& key) override;
  bool Contains(const cJQResourceKey& key) override { return mMap.count(key) != 0; }
  bool Accepts(const cJQResourceKey& key) override { return !mpFilter || mpFilter->Match(key); }
  uint32 GetKeys(cJQResourceKeyList* out, cIJQKeyFilter* filter) override;
  uint32 GetKeysOfType(cJQResourceKeyList* out, uint32 type) override;
  bool Idle(uint32 passNumber) override;
  bool GetAutoPurge() override { return mbAutoPurge; }
  void SetAutoPurge(bool on) override { mbAutoPurge = on; }
  bool PurgeRepeatedly() override;
  void ReleaseAll() override;
  bool Purge();

 private:
  ~cJQSimpleResourceCache();
  std::unordered_map<cJQResourceKey, cJQPersistResource*, cJQResourceKeyHash> mMap;
  cJQResourceTypeCounts mTypes;  // of the keys in mMap
  sint32 mnIdleCounter = 0;
  bool mbAutoPurge = false;
  cIJQKeyFilter* mpFilter = nullptr;
  uint32 mnRefCount = 0;
};
