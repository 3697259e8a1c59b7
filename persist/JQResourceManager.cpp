/*
 * Finds, creates, caches and saves resources by key. A normal read asks the caches in order; on a
 * miss it picks a factory by the key's type, finds the first segment that holds the key, lets the
 * factory build the resource from the record and adds the result to a cache. Saving runs the other
 * way, from resource through factory to a record. Caches, factories and segments are reference
 * counted and each group has its own lock, while Stop shuts them down and empties the lists.
 */
#include "persist/JQResourceManager.h"

#include <algorithm>

#include "framework/core/JQCOM.h"
#include "persist/KVKeyFilters.h"

bool JQPersistCreateObject(uint32 clsid, uint32 iid, void** out) {
  cIJQCOM* com = JQCOMInstance();
  return com && com->CreateObject(clsid, iid, out);
}

cJQResourceManager::cJQResourceManager() : cJQSystemService(kResourceManagerService, kResourceManagerPriority) {
  mFactories.reserve(50);
  mClassByType.reserve(50);
  auto* cache = new cJQSimpleResourceCache();
  // This reference belongs to the manager and is given back in Stop or in the destructor.
  cache->AddRef();
  mCaches.push_back(cache);
}

// After Stop the lists are empty and the cache segment is null, so nothing is released twice.
// Without Stop, this only drops references and does not close the segments.
cJQResourceManager::~cJQResourceManager() {
  for (cIJQResourceCache* cache : mCaches) cache->Release();
  for (auto& entry : mFactories)
    for (cIJQPersistResourceFactory* f : entry.second) f->Release();
  for (cJQDBSegment* s : mSegmentList) s->Release();
  if (mpCacheSegment) mpCacheSegment->Release();
}

bool cJQResourceManager::QueryInterface(uint32 iid, void** out) {
  if (!out) return false;
  if (iid == kIIDResourceManager) {
    *out = static_cast<cIJQResourceManager*>(this);
    // The caller receives a counted reference and must release it. Other interface ids are left to
    // the base class.
    AddRef();
    return true;
  }
  return cJQSystemService::QueryInterface(iid, out);
}

bool cJQResourceManager::Idle(uint32 passNumber) {
  cJQLockHolder hold(mCacheLock);
  for (cIJQResourceCache* cache : mCaches) cache->Idle(passNumber);
  return true;
}

bool cJQResourceManager::Stop() {
  {
    cJQLockHolder hold(mCacheLock);
    // All caches are shut down before the first one is released. The list is then moved to a
    // local, so the member is already empty while the releases run; the clear is there because a
    // moved-from container has no guaranteed content.
    for (cIJQResourceCache* cache : mCaches) cache->Shutdown();
    auto caches = std::move(mCaches);
    mCaches.clear();
    for (cIJQResourceCache* cache : caches) cache->Release();
  }
  {
    // Released outside the lock: a factory's release may call back into the manager.
    decltype(mFactories) factories;
    {
      cJQLockHolder hold(mFactoryLock);
      factories = std::move(mFactories);
      mFactories.clear();
      mnFactoryCount = 0;
    }
    for (auto& entry : factories)
      for (cIJQPersistResourceFactory* f : entry.second) f->Release();
  }
  {
    cJQLockHolder hold(mSegmentLock);
    auto segments = std::move(mSegmentList);
    mSegmentList.clear();
    for (cJQDBSegment* s : segments) {
      // Each segment is closed and shut down before the manager's reference goes, since that
      // reference may be the last one.
      s->Close();
      s->Shutdown();
      s->Release();
    }
    if (cJQDBSegment* cache = mpCacheSegment) {
      // The member is cleared first, so code called during the steps below no longer finds the
      // segment. Unlike the listed segments, this one is flushed explicitly before it is closed.
      mpCacheSegment = nullptr;
      cache->Flush();
      cache->Close();
      cache->Shutdown();
      cache->Release();
    }
  }
  return true;
}

// ---------------------------------------------------------------- getting

bool cJQResourceManager::GetResource(const cJQResourceKey& key, uint32 iid, void** out, uint32 a, uint32 b) {
  return GetResourceFrom(key, iid, out, a, b, nullptr);
}

bool cJQResourceManager::GetResourceFrom(const cJQResourceKey& key, uint32 iid, void** out, uint32 a, uint32 b,
                                         cJQDBSegment* segment) {
  return BaseGetResourceFrom(key, iid, out, a, b, segment);
}

bool cJQResourceManager::BaseGetResourceFrom(const cJQResourceKey& key, uint32 iid, void** out, uint32 a, uint32 b,
                                             cJQDBSegment* segment) {
  // A cache hit ends the call, so `segment`, `a` and `b` matter only when the resource has to be
  // loaded.
  if (FindInCaches(key, iid, out)) return true;
  cJQPersistResource* r = nullptr;
  if (!LoadResourceFromSegments(key, kIIDJQPersistResource, reinterpret_cast<void**>(&r), a, b, segment) || !r)
    return false;
  // The resource is cached before the requested interface is asked for, so it can stay cached even
  // if that query fails. Releasing `r` afterwards drops only the reference of the load.
  AddToCaches(key, r);
  bool ok = r->QueryInterface(iid, out);
  r->Release();
  return ok;
}

bool cJQResourceManager::LoadResourceUncached(const cJQResourceKey& key, uint32 iid, void** out, uint32 a,
                                              uint32 b) {
  return BaseLoadResourceUncached(key, iid, out, a, b);
}

// Neither looks in the caches nor adds to them: each successful call builds the resource again
// from its record.
bool cJQResourceManager::BaseLoadResourceUncached(const cJQResourceKey& key, uint32 iid, void** out, uint32 a,
                                                  uint32 b) {
  cJQPersistResource* r = nullptr;
  if (!LoadResourceFromSegments(key, kIIDJQPersistResource, reinterpret_cast<void**>(&r), a, b, nullptr) || !r)
    return false;
  bool ok = r->QueryInterface(iid, out);
  r->Release();
  return ok;
}

bool cJQResourceManager::LoadResourceFromSegments(const cJQResourceKey& key, uint32 iid, void** out, uint32 a,
                                                  uint32 b, cJQDBSegment* segment) {
  cIJQPersistResourceFactory* factory = nullptr;
  // The factory comes first, so a type without a factory fails before any segment is searched. The
  // returned reference is released on both paths below.
  if (!GetFactoryForKey(key, &factory)) return false;
  bool ok = false;
  if (segment) {
    ok = LoadResourceFromSegment(key, factory, segment, iid, out, a, b);
  } else {
    cJQDBSegment* found = nullptr;
    // The search returns a counted segment, which keeps it alive after the segment lock has been
    // let go.
    if (FindSegmentWithKey(key, &found)) {
      ok = LoadResourceFromSegment(key, factory, found, iid, out, a, b);
      found->Release();
    }
  }
  factory->Release();
  return ok;
}

bool cJQResourceManager::LoadResourceFromSegment(const cJQResourceKey& key, cIJQPersistResourceFactory* factory,
                                                 cJQDBSegment* segment, uint32 iid, void** out, uint32 a, uint32 b) {
  if (!factory || !segment) return false;
  cJQDBRecord* record = nullptr;
  // Mode 1 opens for reading and mode 3 for writing, as OpenResourceRecord shows. A failed open
  // may still have set the record pointer, so the record is then aborted and released.
  if (!segment->OpenRecord(key, &record, 1)) {
    if (record) {
      segment->AbortRecord(record);
      record->Release();
    }
    return false;
  }
  cJQPersistResource* r = nullptr;
  bool ok = false;
  if (factory->CreateAndLoad(static_cast<cIJQDBRecord*>(record), kIIDJQPersistResource, reinterpret_cast<void**>(&r),
                             a, b) &&
      r) {
    // The key is set before the resource is handed out, because AddResource and the save path read
    // it back from the resource.
    r->SetKey(key);
    ok = r->QueryInterface(iid, out);
    segment->CloseRecord(record);
    r->Release();
  } else {
    // A failed read caches nothing and commits nothing.
    segment->AbortRecord(record);
  }
  // Closing or aborting ends the work on the record but does not drop the reference from
  // OpenRecord; that happens here for both outcomes.
  record->Release();
  return ok;
}

bool cJQResourceManager::FindInCaches(const cJQResourceKey& key, uint32 iid, void** out) {
  cJQLockHolder hold(mCacheLock);
  for (cIJQResourceCache* cache : mCaches) {
    // The cache's own reference keeps the resource while the lock is held:
    // the caller's reference is the one QueryInterface adds.
    cJQPersistResource* r = nullptr;
    // The first cache that finds the key decides the result, and later caches are not asked.
    if (cache->Lookup(key, &r)) return r && r->QueryInterface(iid, out);
  }
  return false;
}

// Only the first cache that accepts the key is tried. If its Add fails, the call fails without
// offering the resource to the next cache.
bool cJQResourceManager::AddToCaches(const cJQResourceKey& key, cJQPersistResource* resource) {
  cJQLockHolder hold(mCacheLock);
  for (cIJQResourceCache* cache : mCaches)
    if (cache->Accepts(key)) return cache->Add(key, resource);
  return false;
}

// ---------------------------------------------------------------- creating

bool cJQResourceManager::CreateByFactory(const cJQResourceKey& key, uint32 iid, void** out, uint32 a, uint32 b) {
  cIJQPersistResourceFactory* factory = nullptr;
  if (!GetFactoryForKey(key, &factory)) return false;
  bool ok = factory->Create(key.mnType, iid, out, a, b);
  factory->Release();
  return ok;
}

bool cJQResourceManager::CreateNewInstance(uint32 type, uint32 iid, void** out, uint32 a, uint32 b) {
  // CreateNewResource and AddToCaches take this lock again on the same thread, so it must allow
  // nested locking.
  cJQLockHolder hold(mCacheLock);
  cJQResourceKey key{type, 0, 0, 0};
  {
    cJQLockHolder counter(mCounterLock);
    // The counter has its own lock and moves on even if the creation then fails, so a number is
    // not handed out again. The group and the high instance word stay 0.
    key.mnInstance = mnNextInstance++;
  }
  return CreateNewResource(key, iid, out, a, b);
}

bool cJQResourceManager::CreateNewResource(const cJQResourceKey& key, uint32 iid, void** out, uint32 a, uint32 b) {
  cJQLockHolder hold(mCacheLock);
  cJQPersistResource* r = nullptr;
  if (!CreateByFactory(key, kIIDJQPersistResource, reinterpret_cast<void**>(&r), a, b) || !r) return false;
  r->SetKey(key);
  bool ok = r->QueryInterface(iid, out);
  // A resource without the requested interface is not cached. The result of caching is ignored, so
  // success here does not prove that a cache took the resource.
  if (ok) AddToCaches(key, r);
  r->Release();
  return ok;
}

bool cJQResourceManager::AddResource(cJQPersistResource* resource) {
  if (!resource) return false;
  cJQLockHolder hold(mCacheLock);
  cJQResourceKey key;
  resource->GetKey(&key);
  // A key that is already cached counts as success: the resource in the cache stays, and the one
  // passed in is not stored.
  if (IsResourceCached(key)) return true;
  return AddToCaches(key, resource);
}

bool cJQResourceManager::AddResourceAs(const cJQResourceKey& key, cJQPersistResource* resource) {
  if (!resource) return false;
  // The new key stays on the resource even when AddResource then finds another one cached under
  // it.
  resource->SetKey(key);
  return AddResource(resource);
}

bool cJQResourceManager::UncacheResource(const cJQResourceKey& key) {
  cJQLockHolder hold(mCacheLock);
  for (cIJQResourceCache* cache : mCaches) {
    // Stops at the first cache that removes the key, so a copy held by a later cache stays there.
    if (cache->Contains(key) && cache->Remove(key)) return true;
  }
  return false;
}

bool cJQResourceManager::IsResourceCached(const cJQResourceKey& key) {
  cJQLockHolder hold(mCacheLock);
  for (cIJQResourceCache* cache : mCaches)
    if (cache->Contains(key)) return true;
  return false;
}

// ---------------------------------------------------------------- saving

bool cJQResourceManager::SaveResourceList(const cJQResourceKeyList& keys, cJQDBSegment* segment) {
  bool all = true;
  for (const cJQResourceKey& key : keys)
    if (!SaveResourceByKey(key, segment)) all = false;
  return all;
}

bool cJQResourceManager::SaveResourceByKey(const cJQResourceKey& key, cJQDBSegment* segment) {
  cJQPersistResource* r = nullptr;
  // Goes through the caches, so a changed resource in memory is what gets saved; one that is not
  // cached is loaded first.
  if (!GetResource(key, kIIDJQPersistResource, reinterpret_cast<void**>(&r), 0, 0) || !r) return false;
  bool ok = SaveResourceToSegment(r, key, segment);
  r->Release();
  return ok;
}

bool cJQResourceManager::SaveResourceToSegment(cJQPersistResource* resource, const cJQResourceKey& key,
                                               cJQDBSegment* segment) {
  if (!resource || !segment) return false;
  cJQResourceKey own;
  resource->GetKey(&own);
  cJQDBRecord* record = nullptr;
  bool opened;
  // A record under the resource's own key is overwritten; otherwise a new record is made under the
  // key that was passed in.
  if (segment->HasRecord(own)) {
    // The old content is cut to nothing first. Without this, writing 60 bytes over a record of 100
    // could leave 40 old bytes at the end.
    opened = segment->OpenRecord(own, &record, 3) && record && record->SetSize(0);
  } else {
    opened = segment->CreateRecord(key, &record) && record;
  }
  if (!opened) {
    // Reached with a record when, for example, the open worked but the resize did not.
    if (record) {
      segment->AbortRecord(record);
      record->Release();
    }
    return false;
  }
  bool ok = false;
  cIJQPersistResourceFactory* factory = nullptr;
  if (GetFactoryForResource(resource, &factory)) {
    ok = factory->Save(resource, static_cast<cIJQDBRecord*>(record));
    factory->Release();
  }
  // The save counts only if closing the record also succeeds. A missing factory or a failed write
  // leads to the abort instead.
  if (ok) ok = segment->CloseRecord(record);
  else segment->AbortRecord(record);
  record->Release();
  return ok;
}

// ---------------------------------------------------------------- keys

uint32 cJQResourceManager::GetCachedKeys(cJQResourceKeyList* out, cIJQKeyFilter* filter) {
  // Adds up what each cache reports and does not itself remove keys that occur in more than one
  // cache.
  cJQLockHolder hold(mCacheLock);
  uint32 n = 0;
  for (cIJQResourceCache* cache : mCaches) n += cache->GetKeys(out, filter);
  return n;
}

uint32 cJQResourceManager::GetCachedKeysOfType(cJQResourceKeyList* out, uint32 type) {
  // The reference pointer holds the filter for the length of the call and releases it on return.
  cJQRefPtr<cIJQKeyFilter> filter(new cJQTypeKeyFilter(type));
  return GetCachedKeys(out, filter.get());
}

uint32 cJQResourceManager::GetSegmentKeys(cJQResourceKeyList* out, cIJQKeyFilter* filter) {
  cJQLockHolder hold(mSegmentLock);
  uint32 n = 0;
  for (cJQDBSegment* s : mSegmentList) n += s->GetKeyList(out, filter);
  return n;
}

uint32 cJQResourceManager::GetSegmentKeysOfType(cJQResourceKeyList* out, uint32 type) {
  cJQRefPtr<cIJQKeyFilter> filter(new cJQTypeKeyFilter(type));
  return GetSegmentKeys(out, filter.get());
}

// ---------------------------------------------------------------- factories

bool cJQResourceManager::RegisterResourceFactory(uint32 clsid, uint32 type, cIJQPersistResourceFactory* factory) {
  if (factory) {
    // Either way the manager ends up owning one reference: added here for a factory that was
    // passed in, or received from the object creation.
    factory->AddRef();
  } else if (!JQPersistCreateObject(clsid, kIIDJQPersistResourceFactory, reinterpret_cast<void**>(&factory)) ||
             !factory) {
    return false;
  }
  cJQLockHolder hold(mFactoryLock);
  // One class can be registered for several types. Registering class A for T1 and T2 stores two
  // factories under A and raises the count by 2, yet both types resolve to the first of them.
  mFactories[clsid].push_back(factory);
  ++mnFactoryCount;
  mClassByType[type].push_back(clsid);
  return true;
}

bool cJQResourceManager::UnregisterResourceFactory(uint32 clsid) {
  std::vector<cIJQPersistResourceFactory*> list;
  {
    cJQLockHolder hold(mFactoryLock);
    auto it = mFactories.find(clsid);
    if (it == mFactories.end()) return false;
    // The references move to the local list together with the pointers, so a factory still in use
    // elsewhere lives on until its other holders release it.
    list = std::move(it->second);
    mFactories.erase(it);
    mnFactoryCount -= uint32(list.size());
  }
  // Released outside the lock: a factory's release may call back into the manager.
  for (cIJQPersistResourceFactory* f : list) f->Release();
  return true;
}

bool cJQResourceManager::GetFactoryForType(uint32 type, cIJQPersistResourceFactory** out) {
  cJQLockHolder hold(mFactoryLock);
  auto t = mClassByType.find(type);
  if (t == mClassByType.end() || t->second.empty()) return false;
  // The first class registered for a type wins. Unregistering removes a class only from
  // mFactories, so the type may still name a class with no factory, and the lookup then fails.
  auto f = mFactories.find(t->second.front());
  if (f == mFactories.end() || f->second.empty()) return false;
  *out = f->second.front();
  (*out)->AddRef();
  return true;
}

bool cJQResourceManager::GetFactoryForKey(const cJQResourceKey& key, cIJQPersistResourceFactory** out) {
  return GetFactoryForType(key.mnType, out);
}

bool cJQResourceManager::GetFactoryForResource(cJQPersistResource* resource, cIJQPersistResourceFactory** out) {
  return resource && GetFactoryForType(resource->GetType(), out);
}

uint32 cJQResourceManager::GetFactoryCount() {
  cJQLockHolder hold(mFactoryLock);
  return mnFactoryCount;
}

cIJQPersistResourceFactory* cJQResourceManager::GetFactoryAt(uint32 index) {
  cJQLockHolder hold(mFactoryLock);
  for (auto& entry : mFactories) {
    if (index < entry.second.size()) return entry.second[index];
    // Walks the lists as if they were joined. With lists of 2 and 3 factories, index 3 becomes 1
    // after the first list and picks the second entry of the next. The pointer carries no added
    // reference, and an index holds only while the registrations stay unchanged.
    index -= uint32(entry.second.size());
  }
  return nullptr;
}

// ---------------------------------------------------------------- segments

bool cJQResourceManager::AddSegmentFirst(cJQDBSegment* segment) { return BaseAddSegment(segment, true); }
bool cJQResourceManager::AddSegmentLast(cJQDBSegment* segment) { return BaseAddSegment(segment, false); }

bool cJQResourceManager::BaseAddSegment(cJQDBSegment* segment, bool front) {
  if (!segment) return false;
  cJQLockHolder hold(mSegmentLock);
  // The new reference is taken before the old entry is removed. For a segment already in the list,
  // the removal drops a reference that might be the last. Adding it again therefore just moves it
  // to the chosen end. RemoveSegment locks again, so this lock must allow nesting too.
  segment->AddRef();
  RemoveSegment(segment);
  if (front) mSegmentList.push_front(segment);
  else mSegmentList.push_back(segment);
  return true;
}

bool cJQResourceManager::RemoveSegment(cJQDBSegment* segment) { return BaseRemoveSegment(segment); }

bool cJQResourceManager::BaseRemoveSegment(cJQDBSegment* segment) {
  cJQLockHolder hold(mSegmentLock);
  auto it = std::find(mSegmentList.begin(), mSegmentList.end(), segment);
  if (it == mSegmentList.end()) return false;
  mSegmentList.erase(it);
  segment->Release();
  return true;
}

bool cJQResourceManager::HasSegment(cJQDBSegment* segment) {
  cJQLockHolder hold(mSegmentLock);
  return std::find(mSegmentList.begin(), mSegmentList.end(), segment) != mSegmentList.end();
}

bool cJQResourceManager::FlushSegments() {
  cJQLockHolder hold(mSegmentLock);
  bool all = true;
  // Flushes the remaining segments even after one has failed.
  for (cJQDBSegment* s : mSegmentList)
    if (!s->Flush()) all = false;
  return all;
}

bool cJQResourceManager::FindSegmentByGroupId(uint32 group, cJQDBSegment** out) {
  cJQLockHolder hold(mSegmentLock);
  for (cJQDBSegment* s : mSegmentList) {
    if (s->GetGroupId() == group) {
      *out = s;
      // The reference is added under the lock and belongs to the caller, who must release it.
      s->AddRef();
      return true;
    }
  }
  return false;
}

bool cJQResourceManager::FindSegmentWithKey(const cJQResourceKey& key, cJQDBSegment** out) {
  return BaseFindSegmentWithKey(key, out);
}

bool cJQResourceManager::BaseFindSegmentWithKey(const cJQResourceKey& key, cJQDBSegment** out) {
  cJQLockHolder hold(mSegmentLock);
  // List order is priority: when two segments hold the same key, the one nearer the front is used,
  // so AddSegmentFirst lets a segment override the others.
  for (cJQDBSegment* s : mSegmentList) {
    if (s->HasRecord(key)) {
      *out = s;
      s->AddRef();
      return true;
    }
  }
  return false;
}

bool cJQResourceManager::IsResourceInSegments(const cJQResourceKey& key) { return BaseIsResourceInSegments(key); }

bool cJQResourceManager::BaseIsResourceInSegments(const cJQResourceKey& key) {
  cJQLockHolder hold(mSegmentLock);
  for (cJQDBSegment* s : mSegmentList)
    if (s->HasRecord(key)) return true;
  return false;
}

uint32 cJQResourceManager::GetSegmentCount() {
  cJQLockHolder hold(mSegmentLock);
  return uint32(mSegmentList.size());
}

cJQDBSegment* cJQResourceManager::GetSegmentAt(uint32 index) {
  cJQLockHolder hold(mSegmentLock);
  // An index past the end gives null. No reference is added, so the caller must not release the
  // pointer.
  return index < mSegmentList.size() ? mSegmentList[index] : nullptr;
}

void cJQResourceManager::ForEachSegment(tJQSegmentCallback callback, uintptr_t user) {
  if (!callback) return;
  // The callback ends the walk by returning false. The size is read again at each step and no
  // iterator is kept across the call.
  for (size_t i = 0; i < mSegmentList.size(); ++i)
    if (!callback(mSegmentList[i], user)) break;
}

uint32 cJQResourceManager::GetSegments(cJQDBSegment** segments, uint32* count) {
  const uint32 total = uint32(mSegmentList.size());
  // With 5 segments and room for 3, three counted pointers are stored, *count is set to 3 and 5 is
  // returned. Passing a null array just asks for the total.
  if (segments && count && *count) {
    const uint32 n = std::min(total, *count);
    for (uint32 i = 0; i < n; ++i) {
      segments[i] = mSegmentList[i];
      segments[i]->AddRef();
    }
    *count = n;
  }
  return total;
}

// On success the caller owns the record and can finish with CloseResourceRecord, which both closes
// and releases it.
bool cJQResourceManager::OpenResourceRecord(const cJQResourceKey& key, cJQDBRecord** out, bool forWriting) {
  cJQDBSegment* segment = nullptr;
  if (!FindSegmentWithKey(key, &segment)) return false;
  bool ok = segment->OpenRecord(key, out, forWriting ? 3 : 1);
  segment->Release();
  return ok;
}

bool cJQResourceManager::CloseResourceRecord(const cJQResourceKey&, cJQDBRecord* record) {
  if (!record) return false;
  // The caller's reference is used up even when closing fails, so the record must not be touched
  // afterwards.
  bool ok = record->Close();
  record->Release();
  return ok;
}

// ---------------------------------------------------------------- caches

bool cJQResourceManager::AddCache(cIJQResourceCache* cache) {
  if (!cache) return false;
  cJQLockHolder hold(mCacheLock);
  if (std::find(mCaches.begin(), mCaches.end(), cache) != mCaches.end()) return false;
  cache->AddRef();
  // A new cache goes to the front, so it is asked before the existing ones, including the simple
  // cache made in the constructor. A cache already in the list is refused and keeps its place.
  mCaches.push_front(cache);
  return true;
}

bool cJQResourceManager::RemoveCache(cIJQResourceCache* cache) {
  cJQLockHolder hold(mCacheLock);
  auto it = std::find(mCaches.begin(), mCaches.end(), cache);
  if (it == mCaches.end()) return false;
  mCaches.erase(it);
  cache->Release();
  return true;
}

// True as soon as one cache has it on, whereas SetAutoPurge changes them all.
bool cJQResourceManager::IsAutoPurgeOn() {
  cJQLockHolder hold(mCacheLock);
  for (cIJQResourceCache* cache : mCaches)
    if (cache->GetAutoPurge()) return true;
  return false;
}

void cJQResourceManager::SetAutoPurge(bool on) {
  cJQLockHolder hold(mCacheLock);
  for (cIJQResourceCache* cache : mCaches) cache->SetAutoPurge(on);
}

bool cJQResourceManager::PurgeCaches() {
  cJQLockHolder hold(mCacheLock);
  bool any = false;
  for (cIJQResourceCache* cache : mCaches)
    if (cache->PurgeRepeatedly()) any = true;
  return any;
}

void cJQResourceManager::SetCacheSegment(cJQDBSegment* segment) {
  cJQLockHolder hold(mSegmentLock);
  // The new reference is taken before the old one is released, so setting the same segment again
  // cannot destroy it: a count of 1 goes to 2 and back to 1. Passing null just lets the old
  // segment go.
  if (segment) segment->AddRef();
  if (mpCacheSegment) mpCacheSegment->Release();
  mpCacheSegment = segment;
}

cJQDBSegment* cJQResourceManager::GetCacheSegment() {
  cJQLockHolder hold(mSegmentLock);
  // The pointer is borrowed: it carries no added reference and may be null.
  return mpCacheSegment;
}

void cJQResourceManager::FlushCacheSegment() {
  cJQLockHolder hold(mSegmentLock);
  if (mpCacheSegment) mpCacheSegment->Flush();
}
