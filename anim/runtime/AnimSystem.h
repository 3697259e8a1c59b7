#pragma once
// The animation system service: at start it registers the module's four
// resource types with the scene graph's class registry; besides that it keeps
// a size-bounded cache of animation resources and a pinned list, a map from a
// two-word key to the eight two-word values most recently recorded for it
// (the predictive map, with its counters, histogram and stream form), two
// lists of held objects, a random-number generator and, made on first use,
// a noise generator. Main thread only; no lock.
#include <vector>

#include "framework/core/JQRandom.h"
#include "framework/core/JQSystemService.h"
#include "framework/util/JQStream.h"

constexpr uint32 kClsidAnimSystem = 0x5AFEED72;
constexpr uint32 kAnimSystemService = 0xBAFEED76;
constexpr uint32 kIIDAnimSystem = 0xFAFEED6C;
constexpr sint32 kAnimSystemPriority = 199999;
// The resource types the service registers at start, in order: editable and
// packed animations, animation scenes, cinematic scenes.
constexpr uint32 kAnimResourceTypes[4] = {0xFB00791D, 0xFB00791E, 0x499743E5, 0x4D51F042};
// The stream form of the predictive map.
constexpr uint32 kPredictiveMapTag = 0x8CC0A14B;
constexpr uint32 kPredictiveMapVersion = 2;
constexpr uint32 kPredictionSlots = 8;

class cIGradientNoise;

// Two 32-bit words: a resource's instance and instance-high words, or a
// recorded value; {0, 0} is an empty slot.
struct sAnimKey {
  uint32 w0 = 0;
  uint32 w1 = 0;
  bool operator==(const sAnimKey& o) const { return w0 == o.w0 && w1 == o.w1; }
};

struct sPredictionRecord {
  sAnimKey slots[kPredictionSlots];  // slot 0 the most recent
};

// What the cache asks of its entries (both animation resource classes
// answer it). The lists are intrusive: the link to the next entry holds a
// reference, the link back holds none.
class cIAnimCacheEntry : public cIJQUnknown {
 public:
  virtual sAnimKey GetCacheKey() = 0;
  virtual uint32 GetCacheSize() = 0;
  // The resource name FindEntry compares (without regard to case).
  virtual const char* GetCacheName() = 0;
  virtual bool IsInCache() = 0;
  virtual bool IsPinned() = 0;
  virtual bool IsInAnyCacheList() = 0;
  // Clears both flags, then sets "pinned" when in a list and pinned, "in
  // cache" when in a list and not pinned.
  virtual void SetCacheState(bool inList, bool pinned) = 0;
  // Takes a reference to the new next entry and drops the one to the old.
  virtual void SetCacheNext(cIAnimCacheEntry* next) = 0;
  virtual cIAnimCacheEntry* GetCacheNext() = 0;
  virtual void SetCachePrev(cIAnimCacheEntry* prev) = 0;
  virtual cIAnimCacheEntry* GetCachePrev() = 0;

 protected:
  ~cIAnimCacheEntry() = default;
};

// The cache state an entry class keeps, with the operations above over it.
class cAnimCacheLinks {
 public:
  ~cAnimCacheLinks() { SetNext(nullptr); }
  bool IsInCache() const { return mnFlags & kInCache; }
  bool IsPinned() const { return mnFlags & kPinned; }
  bool IsInAnyList() const { return mnFlags != 0; }
  void SetState(bool inList, bool pinned) { mnFlags = inList ? (pinned ? kPinned : kInCache) : 0; }
  void SetNext(cIAnimCacheEntry* next) {
    if (next) next->AddRef();
    cIAnimCacheEntry* old = mpNext;
    mpNext = next;
    if (old) old->Release();
  }
  cIAnimCacheEntry* GetNext() const { return mpNext; }
  void SetPrev(cIAnimCacheEntry* prev) { mpPrev = prev; }
  cIAnimCacheEntry* GetPrev() const { return mpPrev; }

 private:
  static constexpr uint32 kInCache = 1, kPinned = 2;
  cIAnimCacheEntry* mpNext = nullptr;
  cIAnimCacheEntry* mpPrev = nullptr;
  uint32 mnFlags = 0;
};

// The objects of the service's two lists. A user may link to a shared object;
// both are told once when the service stops.
class cIAnimSharedObject : public cIJQUnknown {
 public:
  virtual void OnAnimSystemStop() = 0;
  // The users that still link to it.
  virtual uint32 GetUserCount() = 0;

 protected:
  ~cIAnimSharedObject() = default;
};

class cIAnimSystemUser : public cIJQUnknown {
 public:
  // Sets (or, with null, clears) the link to a shared object.
  virtual void SetSharedLink(cIAnimSharedObject* shared) = 0;
  virtual void OnAnimSystemStop() = 0;
  virtual uint32 GetUserId() = 0;
  // No reference added.
  virtual cIAnimSharedObject* GetSharedLink() = 0;

 protected:
  ~cIAnimSystemUser() = default;
};

class cIAnimSystem : public cIJQUnknown {
 public:
  // The list operations expect an index below the list's count. The getters
  // add no reference.
  virtual cIAnimSharedObject* GetShared(uint32 index) = 0;
  virtual void AddShared(cIAnimSharedObject* object) = 0;
  virtual void RemoveShared(uint32 index) = 0;
  virtual cIAnimSystemUser* GetUser(uint32 index) = 0;
  virtual cIAnimSystemUser* FindUserById(uint32 id) = 0;
  virtual void AddUser(cIAnimSystemUser* user) = 0;
  // With dropShared the user's link is cleared, and the shared object it
  // linked to leaves the shared list once no user links to it.
  virtual void RemoveUser(uint32 index, bool dropShared) = 0;
  // The word of the rotation value operations.
  virtual void SetChannelTypeMode(uint32 word) = 0;

  virtual void PinEntry(cIAnimCacheEntry* entry) = 0;
  virtual void ReserveKey(const sAnimKey& key) = 0;
  virtual void CacheEntry(cIAnimCacheEntry* entry) = 0;
  virtual void RemoveEntry(cIAnimCacheEntry* entry) = 0;
  // True when the key is resident; *out is the entry with a reference, or
  // null for a reserved key or one whose entry's name is not `name`.
  virtual bool FindEntry(const sAnimKey& key, const char* name, cIAnimCacheEntry** out) = 0;
  virtual cIAnimCacheEntry* GetCacheHead() = 0;
  virtual cIAnimCacheEntry* GetCacheTail() = 0;
  virtual void SetCacheBudget(uint32 budget) = 0;
  virtual void ClearCache() = 0;
  virtual void ClearPinned() = 0;

  virtual void RecordPrediction(const sAnimKey& key, const sAnimKey& value) = 0;
  virtual void ForgetPrediction(const sAnimKey& key) = 0;
  virtual void ClearPredictions() = 0;
  virtual void ResetPredictionCounters() = 0;
  // False (the map untouched) for a stream that is not a whole predictive
  // map.
  virtual bool LoadPredictiveMap(cJQIStream& stream) = 0;
  virtual bool SavePredictiveMap(cJQOStream& stream) = 0;

  virtual sint32 FindShared(cIAnimSharedObject* object) = 0;
  virtual uint32 GetSharedCount() = 0;
  virtual sint32 FindUser(cIAnimSystemUser* user) = 0;
  virtual uint32 GetUserCount() = 0;
  virtual uint32 GetCacheBudget() = 0;
  virtual uint32 GetCacheTotal() = 0;
  virtual uint32 GetPinnedTotal() = 0;
  virtual uint32 GetCacheCount() = 0;
  virtual uint32 GetPinnedCount() = 0;
  virtual const sPredictionRecord& GetPrediction(const sAnimKey& key) = 0;
  virtual uint32 GetPredictionKeyCount() = 0;
  virtual uint32 GetPredictionHistogram(uint32 out[kPredictionSlots]) = 0;
  virtual uint32 GetRecordCount() = 0;
  virtual uint32 GetDropCount() = 0;
  // Made on first call (class 0x9D332114, initialised for one dimension with
  // a clock seed); null when it cannot be made. No reference added.
  virtual cIGradientNoise* GetNoise() = 0;
  virtual uint32 NextRandom() = 0;
  virtual float64 NextRandomFloat() = 0;

 protected:
  ~cIAnimSystem() = default;
};

// A hash table from a two-word key to a value: bucket (w0 + w1) modulo the
// bucket count, 53 buckets at first, growing to the next prime of the
// sequence when an insertion would make the element count exceed the bucket
// count; new keys go to the front of their bucket.
template <class V>
class cAnimKeyMap {
 public:
  cAnimKeyMap();
  ~cAnimKeyMap() { Clear(); }
  cAnimKeyMap(const cAnimKeyMap&) = delete;
  cAnimKeyMap& operator=(const cAnimKeyMap&) = delete;

  V* Find(const sAnimKey& key) const;
  // The value of the key, inserted as `initial` when new.
  V& Insert(const sAnimKey& key, const V& initial, bool* inserted = nullptr);
  bool Erase(const sAnimKey& key);
  void Clear();
  uint32 Count() const { return mnCount; }
  uint32 BucketCount() const { return uint32(mBuckets.size()); }
  // Bucket by bucket, front to back.
  template <class F>
  void ForEach(F&& visit) const {
    for (Node* head : mBuckets)
      for (Node* n = head; n; n = n->next) visit(n->key, n->value);
  }

 private:
  struct Node {
    sAnimKey key;
    V value;
    Node* next;
  };
  uint32 Bucket(const sAnimKey& key, size_t buckets) const { return uint32((key.w0 + key.w1) % buckets); }
  std::vector<Node*> mBuckets;
  uint32 mnCount = 0;
};

class cSceneDBAnimSystem_PredictiveMap final : public cJQSystemService, public cIAnimSystem {
 public:
  static constexpr uint32 kDefaultCacheBudget = 0x1800;

  cSceneDBAnimSystem_PredictiveMap();

  // kIIDJQSystemService gives the service part; kClsidAnimSystem and
  // kIIDAnimSystem the animation system interface.
  bool QueryInterface(uint32 iid, void** out) override;
  JQ_SERVICE_REFCOUNT()

  // Registers the four resource types with the scene graph's class registry.
  bool Start() override { return Init(); }
  bool Init();
  // Empties the caches and the predictive map, tells every user and shared
  // object and drops them, then lets go of the noise generator.
  bool Stop() override;

  cIAnimSharedObject* GetShared(uint32 index) override { return mShared[index]; }
  void AddShared(cIAnimSharedObject* object) override;
  void RemoveShared(uint32 index) override;
  cIAnimSystemUser* GetUser(uint32 index) override { return mUsers[index]; }
  cIAnimSystemUser* FindUserById(uint32 id) override;
  void AddUser(cIAnimSystemUser* user) override;
  void RemoveUser(uint32 index, bool dropShared) override;
  void SetChannelTypeMode(uint32 word) override;

  void PinEntry(cIAnimCacheEntry* entry) override;
  void ReserveKey(const sAnimKey& key) override;
  void CacheEntry(cIAnimCacheEntry* entry) override;
  void RemoveEntry(cIAnimCacheEntry* entry) override;
  bool FindEntry(const sAnimKey& key, const char* name, cIAnimCacheEntry** out) override;
  cIAnimCacheEntry* GetCacheHead() override { return mCache.head; }
  cIAnimCacheEntry* GetCacheTail() override { return mCache.tail; }
  void SetCacheBudget(uint32 budget) override;
  void ClearCache() override;
  void ClearPinned() override;

  void RecordPrediction(const sAnimKey& key, const sAnimKey& value) override;
  void ForgetPrediction(const sAnimKey& key) override { mPredictions.Erase(key); }
  void ClearPredictions() override { mPredictions.Clear(); }
  void ResetPredictionCounters() override { mnRecordCount = mnDropCount = 0; }
  bool LoadPredictiveMap(cJQIStream& stream) override;
  bool SavePredictiveMap(cJQOStream& stream) override;

  sint32 FindShared(cIAnimSharedObject* object) override;
  uint32 GetSharedCount() override { return uint32(mShared.size()); }
  sint32 FindUser(cIAnimSystemUser* user) override;
  uint32 GetUserCount() override { return uint32(mUsers.size()); }
  uint32 GetCacheBudget() override { return mnCacheBudget; }
  uint32 GetCacheTotal() override { return mCache.total; }
  uint32 GetPinnedTotal() override { return mPinned.total; }
  uint32 GetCacheCount() override { return mCache.count; }
  uint32 GetPinnedCount() override { return mPinned.count; }
  const sPredictionRecord& GetPrediction(const sAnimKey& key) override;
  uint32 GetPredictionKeyCount() override { return mPredictions.Count(); }
  uint32 GetPredictionHistogram(uint32 out[kPredictionSlots]) override;
  uint32 GetRecordCount() override { return mnRecordCount; }
  uint32 GetDropCount() override { return mnDropCount; }
  cIGradientNoise* GetNoise() override;
  uint32 NextRandom() override { return mRandom.Next(); }
  float64 NextRandomFloat() override { return mRandom.NextUnit(); }

  // The resident map's bucket count and the predictive map's (tests).
  uint32 GetResidentBucketCount() const { return mResident.BucketCount(); }
  uint32 GetPredictionBucketCount() const { return mPredictions.BucketCount(); }
  // Whether the resident map holds the key (reserved or with an entry).
  bool IsResident(const sAnimKey& key) const { return mResident.Find(key) != nullptr; }

 private:
  ~cSceneDBAnimSystem_PredictiveMap() override;

  // An intrusive list: the head holds a reference, the tail does not.
  struct sList {
    uint32 total = 0;
    uint32 count = 0;
    cIAnimCacheEntry* head = nullptr;
    cIAnimCacheEntry* tail = nullptr;
  };
  // The list takes a reference to the entry.
  static void LinkAtHead(sList& list, cIAnimCacheEntry* entry);
  // The list's reference to the entry is dropped; the caller holds another.
  static void Unlink(sList& list, cIAnimCacheEntry* entry);

  std::vector<cIAnimSharedObject*> mShared;
  std::vector<cIAnimSystemUser*> mUsers;
  cJQRandom mRandom{cJQRandom::kTimeSeed};
  cIGradientNoise* mpNoise = nullptr;
  sList mPinned;
  uint32 mnCacheBudget = kDefaultCacheBudget;
  sList mCache;
  // Entries without a reference (the lists hold them); null for a key that
  // is only reserved.
  cAnimKeyMap<cIAnimCacheEntry*> mResident;
  cAnimKeyMap<sPredictionRecord> mPredictions;
  uint32 mnRecordCount = 0;
  uint32 mnDropCount = 0;
};
