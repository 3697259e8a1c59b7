/*
 * Declares an abstract resource manager interface and one concrete service class that implements
 * it. Callers ask by key and interface id and receive the object through a void pointer slot. The
 * steps behind such a request (cache search, segment load, creation by factory) are virtual
 * methods as well, so a derived manager can replace one and keep the others. The state falls into
 * factories, segments, caches and an instance counter, with a lock member declared for each.
 */
#pragma once
// The resource manager service: resources by key from an ordered list of
// segments, through factories registered by class id and type, kept in an
// ordered list of caches. The persistence system derives from it.
#include <deque>
#include <list>
#include <unordered_map>

#include "framework/core/JQCriticalSection.h"
#include "framework/core/JQSystemService.h"
#include "persist/JQDBRecord.h"
#include "persist/JQDBSegment.h"
#include "persist/JQPersistResource.h"
#include "persist/JQResourceCache.h"
#include "persist/JQResourceKey.h"

constexpr uint32 kResourceManagerService = 0x056B906E;
constexpr uint32 kIIDResourceManager = 0x656B8EFC;
constexpr uint32 kClsidJQResourceManager = 0x656B8F27;
constexpr sint32 kResourceManagerPriority = 1000000;

using tJQSegmentCallback = bool (*)(cJQDBSegment* segment, uintptr_t user);

// Compiled callers reach these methods by their slot in the virtual table, so inserting, removing
// or reordering a declaration means rebuilding everything that uses the interface, not just the
// implementing class.
class cIJQResourceManager : public cIJQUnknown {
 public:
  // Default arguments of a virtual method come from the static type at the call, not from the
  // override that runs. The zeros for a and b therefore have to match those in cJQResourceManager,
  // or one call would pass different values through the two types.
  virtual bool GetResource(const cJQResourceKey& key, uint32 iid, void** out, uint32 a = 0, uint32 b = 0) = 0;
  virtual bool GetResourceFrom(const cJQResourceKey& key, uint32 iid, void** out, uint32 a, uint32 b,
                               cJQDBSegment* segment) = 0;
  virtual bool LoadResourceUncached(const cJQResourceKey& key, uint32 iid, void** out, uint32 a = 0,
                                    uint32 b = 0) = 0;
  virtual bool CreateNewInstance(uint32 type, uint32 iid, void** out, uint32 a = 0, uint32 b = 0) = 0;
  virtual bool CreateNewResource(const cJQResourceKey& key, uint32 iid, void** out, uint32 a = 0, uint32 b = 0) = 0;
  virtual bool AddResource(cJQPersistResource* resource) = 0;
  virtual bool AddResourceAs(const cJQResourceKey& key, cJQPersistResource* resource) = 0;
  virtual bool UncacheResource(const cJQResourceKey& key) = 0;
  virtual bool IsResourceCached(const cJQResourceKey& key) = 0;
  virtual bool SaveResourceList(const cJQResourceKeyList& keys, cJQDBSegment* segment) = 0;
  virtual bool SaveResourceByKey(const cJQResourceKey& key, cJQDBSegment* segment) = 0;
  virtual bool SaveResourceToSegment(cJQPersistResource* resource, const cJQResourceKey& key,
                                     cJQDBSegment* segment) = 0;
  virtual bool IsResourceInSegments(const cJQResourceKey& key) = 0;
  virtual uint32 GetCachedKeys(cJQResourceKeyList* out, cIJQKeyFilter* filter) = 0;
  virtual uint32 GetCachedKeysOfType(cJQResourceKeyList* out, uint32 type) = 0;
  virtual uint32 GetSegmentKeys(cJQResourceKeyList* out, cIJQKeyFilter* filter) = 0;
  virtual uint32 GetSegmentKeysOfType(cJQResourceKeyList* out, uint32 type) = 0;
  virtual bool RegisterResourceFactory(uint32 clsid, uint32 type, cIJQPersistResourceFactory* factory) = 0;
  virtual bool UnregisterResourceFactory(uint32 clsid) = 0;
  virtual bool GetFactoryForType(uint32 type, cIJQPersistResourceFactory** out) = 0;
  virtual bool GetFactoryForKey(const cJQResourceKey& key, cIJQPersistResourceFactory** out) = 0;
  virtual bool GetFactoryForResource(cJQPersistResource* resource, cIJQPersistResourceFactory** out) = 0;
  virtual uint32 GetFactoryCount() = 0;
  virtual cIJQPersistResourceFactory* GetFactoryAt(uint32 index) = 0;
  virtual bool AddSegment(cJQDBSegment* segment) = 0;
  virtual bool AddSegmentFirst(cJQDBSegment* segment) = 0;
  virtual bool AddSegmentLast(cJQDBSegment* segment) = 0;
  virtual bool RemoveSegment(cJQDBSegment* segment) = 0;
  virtual bool HasSegment(cJQDBSegment* segment) = 0;
  virtual bool FlushSegments() = 0;
  virtual bool FindSegmentByGroupId(uint32 group, cJQDBSegment** out) = 0;
  virtual bool FindSegmentWithKey(const cJQResourceKey& key, cJQDBSegment** out) = 0;
  virtual uint32 GetSegmentCount() = 0;
  virtual cJQDBSegment* GetSegmentAt(uint32 index) = 0;
  virtual void ForEachSegment(tJQSegmentCallback callback, uintptr_t user) = 0;
  virtual uint32 GetSegments(cJQDBSegment** segments, uint32* count) = 0;
  virtual bool OpenResourceRecord(const cJQResourceKey& key, cJQDBRecord** out, bool forWriting) = 0;
  virtual bool CloseResourceRecord(const cJQResourceKey& key, cJQDBRecord* record) = 0;
  virtual bool AddCache(cIJQResourceCache* cache) = 0;
  virtual bool RemoveCache(cIJQResourceCache* cache) = 0;
  virtual bool IsAutoPurgeOn() = 0;
  virtual void SetAutoPurge(bool on) = 0;
  virtual bool PurgeCaches() = 0;
  virtual void SetCacheSegment(cJQDBSegment* segment) = 0;
  virtual cJQDBSegment* GetCacheSegment() = 0;
  virtual void FlushCacheSegment() = 0;
  virtual bool FindInCaches(const cJQResourceKey& key, uint32 iid, void** out) = 0;
  virtual bool AddToCaches(const cJQResourceKey& key, cJQPersistResource* resource) = 0;
  virtual bool CreateByFactory(const cJQResourceKey& key, uint32 iid, void** out, uint32 a, uint32 b) = 0;
  virtual bool LoadResourceFromSegments(const cJQResourceKey& key, uint32 iid, void** out, uint32 a, uint32 b,
                                        cJQDBSegment* segment) = 0;
  virtual bool LoadResourceFromSegment(const cJQResourceKey& key, cIJQPersistResourceFactory* factory,
                                       cJQDBSegment* segment, uint32 iid, void** out, uint32 a, uint32 b) = 0;

 protected:
  ~cIJQResourceManager() = default;
};

// The two bases are separate subobjects, so a pointer to one generally differs in address from a
// pointer to the other. Convert between them implicitly or with static_cast; reinterpreting the
// pointer would lead to the wrong virtual table.
class cJQResourceManager : public cJQSystemService, public cIJQResourceManager {
 public:
  cJQResourceManager();
  cJQResourceManager(const cJQResourceManager&) = delete;
  cJQResourceManager& operator=(const cJQResourceManager&) = delete;

  bool QueryInterface(uint32 iid, void** out) override;
  JQ_SERVICE_REFCOUNT()

  // System service: Start and Tick do nothing; Idle idles every cache; Stop
  // shuts caches, factories and segments down in that order.
  bool Idle(uint32 passNumber) override;
  bool Stop() override;

  bool GetResource(const cJQResourceKey& key, uint32 iid, void** out, uint32 a = 0, uint32 b = 0) override;
  bool GetResourceFrom(const cJQResourceKey& key, uint32 iid, void** out, uint32 a, uint32 b,
                       cJQDBSegment* segment) override;
  bool LoadResourceUncached(const cJQResourceKey& key, uint32 iid, void** out, uint32 a = 0, uint32 b = 0) override;
  bool CreateNewInstance(uint32 type, uint32 iid, void** out, uint32 a = 0, uint32 b = 0) override;
  bool CreateNewResource(const cJQResourceKey& key, uint32 iid, void** out, uint32 a = 0, uint32 b = 0) override;
  bool AddResource(cJQPersistResource* resource) override;
  bool AddResourceAs(const cJQResourceKey& key, cJQPersistResource* resource) override;
  bool UncacheResource(const cJQResourceKey& key) override;
  bool IsResourceCached(const cJQResourceKey& key) override;
  bool SaveResourceList(const cJQResourceKeyList& keys, cJQDBSegment* segment) override;
  bool SaveResourceByKey(const cJQResourceKey& key, cJQDBSegment* segment) override;
  bool SaveResourceToSegment(cJQPersistResource* resource, const cJQResourceKey& key, cJQDBSegment* segment) override;
  bool IsResourceInSegments(const cJQResourceKey& key) override;
  uint32 GetCachedKeys(cJQResourceKeyList* out, cIJQKeyFilter* filter) override;
  uint32 GetCachedKeysOfType(cJQResourceKeyList* out, uint32 type) override;
  uint32 GetSegmentKeys(cJQResourceKeyList* out, cIJQKeyFilter* filter) override;
  uint32 GetSegmentKeysOfType(cJQResourceKeyList* out, uint32 type) override;
  bool RegisterResourceFactory(uint32 clsid, uint32 type, cIJQPersistResourceFactory* factory) override;
  bool UnregisterResourceFactory(uint32 clsid) override;
  bool GetFactoryForType(uint32 type, cIJQPersistResourceFactory** out) override;
  bool GetFactoryForKey(const cJQResourceKey& key, cIJQPersistResourceFactory** out) override;
  bool GetFactoryForResource(cJQPersistResource* resource, cIJQPersistResourceFactory** out) override;
  uint32 GetFactoryCount() override;
  cIJQPersistResourceFactory* GetFactoryAt(uint32 index) override;
  // Goes through the virtual call, so a derived class that overrides AddSegmentFirst changes
  // AddSegment with it. A segment added without naming an end takes the front path.
  bool AddSegment(cJQDBSegment* segment) override { return AddSegmentFirst(segment); }
  bool AddSegmentFirst(cJQDBSegment* segment) override;
  bool AddSegmentLast(cJQDBSegment* segment) override;
  bool RemoveSegment(cJQDBSegment* segment) override;
  bool HasSegment(cJQDBSegment* segment) override;
  bool FlushSegments() override;
  bool FindSegmentByGroupId(uint32 group, cJQDBSegment** out) override;
  bool FindSegmentWithKey(const cJQResourceKey& key, cJQDBSegment** out) override;
  uint32 GetSegmentCount() override;
  cJQDBSegment* GetSegmentAt(uint32 index) override;
  void ForEachSegment(tJQSegmentCallback callback, uintptr_t user) override;
  uint32 GetSegments(cJQDBSegment** segments, uint32* count) override;
  bool OpenResourceRecord(const cJQResourceKey& key, cJQDBRecord** out, bool forWriting) override;
  bool CloseResourceRecord(const cJQResourceKey& key, cJQDBRecord* record) override;
  bool AddCache(cIJQResourceCache* cache) override;
  bool RemoveCache(cIJQResourceCache* cache) override;
  bool IsAutoPurgeOn() override;
  void SetAutoPurge(bool on) override;
  bool PurgeCaches() override;
  void SetCacheSegment(cJQDBSegment* segment) override;
  cJQDBSegment* GetCacheSegment() override;
  void FlushCacheSegment() override;
  bool FindInCaches(const cJQResourceKey& key, uint32 iid, void** out) override;
  bool AddToCaches(const cJQResourceKey& key, cJQPersistResource* resource) override;
  bool CreateByFactory(const cJQResourceKey& key, uint32 iid, void** out, uint32 a, uint32 b) override;
  bool LoadResourceFromSegments(const cJQResourceKey& key, uint32 iid, void** out, uint32 a, uint32 b,
                                cJQDBSegment* segment) override;
  bool LoadResourceFromSegment(const cJQResourceKey& key, cIJQPersistResourceFactory* factory,
                               cJQDBSegment* segment, uint32 iid, void** out, uint32 a, uint32 b) override;

  // Selects the interface base by implicit conversion, so the caller needs no cast. No reference
  // is added: a caller who keeps the pointer has to add its own.
  cIJQResourceManager* GetManagerInterface() { return this; }

 protected:
  ~cJQResourceManager() override;
  // Base behaviour of the getters that a derived manager dispatches around.
  bool BaseGetResourceFrom(const cJQResourceKey& key, uint32 iid, void** out, uint32 a, uint32 b,
                           cJQDBSegment* segment);
  // The Base methods are not virtual. An override in a derived class can call one to get the
  // standard behaviour without landing in itself again, which a plain call to the virtual name
  // would do.
  bool BaseLoadResourceUncached(const cJQResourceKey& key, uint32 iid, void** out, uint32 a, uint32 b);
  bool BaseAddSegment(cJQDBSegment* segment, bool front);
  bool BaseRemoveSegment(cJQDBSegment* segment);
  bool BaseFindSegmentWithKey(const cJQResourceKey& key, cJQDBSegment** out);
  bool BaseIsResourceInSegments(const cJQResourceKey& key);

  // Factories, segments, caches and the counter have separate locks. Code that needs two at once
  // has to take them in the same order everywhere, since two threads that each hold one and wait
  // for the other would never continue.
  cJQCriticalSection mFactoryLock;
  // Both maps keep duplicates in registration order; lookups take the first.
  std::unordered_map<uint32, std::vector<cIJQPersistResourceFactory*>> mFactories;
  // Finding a factory by type takes two steps: type to class id here, then class id to factory in
  // mFactories. If class 10 and then class 11 register for type 5, the entry for 5 is {10, 11} and
  // a lookup uses 10. Both maps have to change together, or a type would lead to a class id with
  // no factory behind it.
  std::unordered_map<uint32, std::vector<uint32>> mClassByType;
  // Kept apart because mFactories.size() counts class ids, not factories: two factories under one
  // class id give a size of 1.
  uint32 mnFactoryCount = 0;
  cJQCriticalSection mSegmentLock;
  // The order matters, as several segments may hold the same key. A deque takes new entries
  // cheaply at either end and still allows access by index, but an insertion invalidates its
  // iterators, so none may be kept across one.
  std::deque<cJQDBSegment*> mSegmentList;
  // Null until a segment is set, so each use has to allow for null.
  cJQDBSegment* mpCacheSegment = nullptr;
  cJQResourceCacheLock mCacheLock;
  // In a list, removing one cache leaves iterators to the others valid.
  std::list<cIJQResourceCache*> mCaches;
  cJQCriticalSection mCounterLock;
  // Reading and advancing a plain uint32 is not one step, so two threads doing it without a lock
  // could draw the same number. It starts at 0xFFFF, and counting past 0xFFFFFFFF wraps to 0.
  uint32 mnNextInstance = 0xFFFF;
};

// The framework COM object's CreateObject, false without a COM object.
bool JQPersistCreateObject(uint32 clsid, uint32 iid, void** out);
