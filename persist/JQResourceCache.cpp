/*
 * Holds loaded resources by key, one counted reference each, and lets go of those that nobody else
 * uses. In the generational cache an entry starts in list 0, look-ups restamp it, and purge passes
 * drop it or promote it one list up, where idle passes come less often or equally often. The key
 * index, the four lists and the free list are threaded through the same entries, so they have to
 * change together. The simple cache has one map and no ages. The slow path of the lock that
 * callers hold around both caches is here too.
 */
#include "persist/JQResourceCache.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "persist/KVKeyFilters.h"

namespace {

// Age limit, entries per idle list, four cascade divisors, four promotion
// thresholds.
constexpr uint32 kProfiles[3][10] = {
    {1, 100, 1, 2, 4, 8, 3, 10, 25, 0xFFFFFFFF},
    {30, 100, 1, 2, 3, 4, 60, 30, 30, 0xFFFFFFFF},
    {1, 100, 4, 4, 4, 4, 6, 3, 4, 0xFFFFFFFF},
};

}  // namespace

// ---------------------------------------------------------------- lock

void cJQResourceCacheLock::Wait(uintptr_t me) {
  // Attempts 0 to 63 pause, 64 to 1023 yield, and later ones sleep 50 microseconds each. The wait
  // comes before the try because Lock has just failed to enter.
  for (uint32 attempt = 0;; ++attempt) {
    if (attempt < 64) {
#if defined(__x86_64__) || defined(__i386__)
      __builtin_ia32_pause();
#endif
    } else if (attempt < 1024) {
      std::this_thread::yield();
    } else {
      std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
    // A failed exchange overwrites expected with the current owner, so it is reset every round.
    // The plain load ahead of the exchange avoids contending for the memory line while the lock is
    // held.
    uintptr_t expected = 0;
    if (mnOwner.load(std::memory_order_relaxed) == 0 &&
        mnOwner.compare_exchange_weak(expected, me, std::memory_order_acquire, std::memory_order_relaxed))
      return;
  }
}

// ---------------------------------------------------------------- generational cache

cJQResourceCache::cJQResourceCache() : mpProfile(kProfiles[0]) {}

cJQResourceCache::~cJQResourceCache() {
  ReleaseAll();
  if (mpFilter) mpFilter->Release();
}

bool cJQResourceCache::QueryInterface(uint32 iid, void** out) {
  if (!out || (iid != kIIDJQUnknown && iid != kIIDJQResourceCache)) return false;
  *out = static_cast<cIJQResourceCache*>(this);
  AddRef();
  return true;
}

uint32 cJQResourceCache::Release() {
  uint32 n = mnRefCount.fetch_sub(1) - 1;
  if (n == 0) delete this;
  return n;
}

void cJQResourceCache::SetFilter(cIJQKeyFilter* filter) {
  // The new filter is referenced before the old one is released, so setting the same filter again
  // cannot destroy it. Null removes the filter.
  if (filter) filter->AddRef();
  if (mpFilter) mpFilter->Release();
  mpFilter = filter;
}

void cJQResourceCache::SetProfile(uint32 profile) {
  if (profile < 3) mpProfile = kProfiles[profile];
}

// Moves [first, last) behind the rest without visiting the entries between: A B C D with last at C
// becomes C D A B. The tail must be read before last->prev is overwritten.
void cJQResourceCache::sList::RotateToEnd(sNode* first, sNode* last) {
  if (first == last || last == &head) return;
  sNode* const tail = last->prev;
  // Cut [first, tail] out, then hang it between the old end and the head.
  first->prev->next = last;
  last->prev = first->prev;
  first->prev = head.prev;
  head.prev->next = first;
  tail->next = &head;
  head.prev = tail;
}

// Add does not consult the filter; Accepts answers that separately. The index is tried first, so a
// duplicate key returns false with the resource's reference count and key untouched.
bool cJQResourceCache::Add(const cJQResourceKey& key, cJQPersistResource* resource) {
  if (!resource) return false;
  sNode* node = NewNode();
  node->key = key;
  if (!mMap.Insert(node)) {
    FreeNode(node);
    return false;
  }
  resource->AddRef();
  resource->SetKey(key);
  node->resource = resource;
  node->inUse = true;
  node->lastUsed = mnPass;
  mLists[0].PushBack(node);
  ++mnEntries;
  return true;
}

bool cJQResourceCache::Find(const cJQResourceKey& key, cJQPersistResource** out) {
  if (!Lookup(key, out)) return false;
  if (out) (*out)->AddRef();
  return true;
}

bool cJQResourceCache::Lookup(const cJQResourceKey& key, cJQPersistResource** out) {
  sNode* node = mMap.Find(key);
  if (!node) return false;
  if (!node->resource) {
    DropNode(node);
    return false;
  }
  // A hit renews the entry's age but not its generation; only surviving purge walks promotes it.
  node->lastUsed = mnPass;
  node->inUse = true;
  // Most recently used last (nothing to do when it already is).
  sList& list = mLists[node->generation];
  if (node->next != list.end()) {
    sList::Unlink(node);
    list.PushBack(node);
  }
  if (out) *out = node->resource;
  return true;
}

bool cJQResourceCache::Remove(const cJQResourceKey& key) {
  sNode* node = mMap.Find(key);
  if (!node) return false;
  DropNode(node);
  return true;
}

// Counts the matching keys and, when out is given, appends them to it without clearing it. The
// keys come from the resources themselves, and the cache's own filter plays no part.
uint32 cJQResourceCache::GetKeys(cJQResourceKeyList* out, cIJQKeyFilter* filter) {
  uint32 count = 0;
  mMap.ForEach([&](sNode* node) {
    cJQPersistResource* r = node->resource;
    if (!r) return;
    cJQResourceKey key;
    r->GetKey(&key);
    if (filter && !filter->Match(key)) return;
    ++count;
    if (out) out->push_back(key);
  });
  return count;
}

uint32 cJQResourceCache::GetKeysOfType(cJQResourceKeyList* out, uint32 type) {
  cJQRefPtr<cIJQKeyFilter> filter(new cJQTypeKeyFilter(type));
  return GetKeys(out, filter.get());
}

cJQResourceCache::sNode* cJQResourceCache::NewNode() {
  if (!mpFreeNodes) {
    mNodeBlocks.emplace_back(new sNode[kNodesPerBlock]);
    sNode* block = mNodeBlocks.back().get();
    // Pushed from last to first, so the block is handed out in ascending order. Blocks live as
    // long as the cache, which keeps entry addresses stable.
    for (size_t i = kNodesPerBlock; i-- > 0;) FreeNode(&block[i]);
  }
  sNode* node = mpFreeNodes;
  mpFreeNodes = node->chain;
  *node = sNode{};
  return node;
}

void cJQResourceCache::FreeNode(sNode* node) {
  node->resource = nullptr;
  node->chain = mpFreeNodes;
  mpFreeNodes = node;
}

// The order matters: Erase follows the chain link that FreeNode reuses, and FreeNode clears the
// resource pointer, hence the copy. Release comes last, when the cache no longer knows the entry.
void cJQResourceCache::DropNode(sNode* node) {
  cJQPersistResource* r = node->resource;
  sList::Unlink(node);
  mMap.Erase(node->key);
  FreeNode(node);
  --mnEntries;
  if (r) r->Release();
}

// Walks the first listCount lists, at most entriesPerList entries in each. Without force it keeps
// at least mnMinEntries entries and spares young ones; with force every examined entry that only
// the cache holds goes. The pass counter stays put when the call returns at the minimum check.
bool cJQResourceCache::Purge(uint32 listCount, bool force, uint32 entriesPerList) {
  if (!force && mnEntries <= mnMinEntries) return false;
  listCount = std::min<uint32>(listCount, 4);
  const uint32 age = mpProfile[0];
  bool dropped = false;
  for (uint32 i = 0; i < listCount; ++i) {
    // Masked to the range of the 8-bit survivals counter.
    const uint32 threshold = mpProfile[6 + i] & 0xFF;
    sList& list = mLists[i];
    sNode* node = list.begin();
    uint32 examined = 0;
    while (node != list.end() && examined < entriesPerList) {
      ++examined;
      sNode* next = node->next;
      const uint32 count = node->resource ? node->resource->GetRefCount() : 0;
      // A count of 1 is the cache's own reference. Age runs from the first walk that finds a
      // formerly used entry unreferenced: with an age limit of 1, a walk in pass 5 stamps it, pass
      // 6 spares it (6 - 5 is not above 1) and pass 7 drops it.
      if (count > 1) {
        node->inUse = true;
      } else if (node->inUse) {
        node->inUse = false;
        node->lastUsed = mnPass;
      }
      if (count <= 1 && (force || mnPass - node->lastUsed > age)) {
        DropNode(node);
        dropped = true;
        if (!force && mnEntries == mnMinEntries) {
          ++mnPass;
          return true;
        }
      } else if (i < 3) {
        // Entries still in use and those merely too young both count as survivors. With profile 0,
        // three survived walks lead from list 0 to list 1; a promoted entry can be met again in
        // the same pass if that list is walked too.
        if (++node->survivals >= threshold) {
          node->generation = uint8(i + 1);
          node->survivals = 0;
          sList::Unlink(node);
          mLists[i + 1].PushBack(node);
        }
      }
      node = next;
    }
    // Continue next time where this walk stopped.
    if (node != list.end() && examined >= entriesPerList) list.RotateToEnd(list.begin(), node);
  }
  ++mnPass;
  return dropped;
}

// Each list's counter advances only when the one before it reaches its divisor, and the list where
// the cascade stops is still walked. With divisors 1, 2, 4, 8, successive calls walk 2, 3, 2, 3,
// 2, 3, 2, 4 lists. If all four counters roll over, Purge clamps the 5 to 4.
void cJQResourceCache::IdlePurge(bool includeList1) {
  uint32 i = 0;
  while (i < 4) {
    ++mnListPasses[i];
    if (mnListPasses[i] >= mpProfile[2 + i] || (i == 0 && includeList1)) {
      mnListPasses[i] = 0;
      ++i;
    } else {
      break;
    }
  }
  Purge(i + 1, false, mpProfile[1]);
}

bool cJQResourceCache::Idle(uint32) {
  if (mbAutoPurge) IdlePurge(false);
  return true;
}

bool cJQResourceCache::PurgeRepeatedly() {
  ++mnPass;
  bool first = Purge(4, true, kAllEntries);
  bool last = first;
  // Dropping a resource may release others it held, so up to eight rounds run, ending early once
  // one drops nothing. The result tells only whether the first round dropped something.
  for (int round = 1; round < 8 && last; ++round) last = Purge(4, true, kAllEntries);
  return first;
}

void cJQResourceCache::Shutdown() {
  Purge(4, true, kAllEntries);
  ReleaseAll();
}

// Gives up the cache's references even on resources in use elsewhere, which live on through their
// other holders. FreeNode overwrites the chain links, so the index is emptied whole by Clear,
// which does not follow them.
void cJQResourceCache::ReleaseAll() {
  for (sList& list : mLists) {
    for (sNode* node = list.begin(); node != list.end();) {
      sNode* next = node->next;
      if (node->resource) node->resource->Release();
      FreeNode(node);
      node = next;
    }
    list.head.prev = list.head.next = &list.head;
  }
  mMap.Clear();
  mnEntries = 0;
}

sint32 cJQResourceCache::GetGeneration(const cJQResourceKey& key) const {
  const sNode* node = mMap.Find(key);
  return node ? node->generation : -1;
}

// ---------------------------------------------------------------- simple cache

cJQSimpleResourceCache::cJQSimpleResourceCache() { mMap.reserve(50); }

cJQSimpleResourceCache::~cJQSimpleResourceCache() {
  ReleaseAll();
  if (mpFilter) mpFilter->Release();
}

bool cJQSimpleResourceCache::QueryInterface(uint32 iid, void** out) {
  if (!out || (iid != kIIDJQUnknown && iid != kIIDJQResourceCache)) return false;
  *out = static_cast<cIJQResourceCache*>(this);
  AddRef();
  return true;
}

uint32 cJQSimpleResourceCache::Release() {
  // The count is a plain integer here, not an atomic as in the generational cache, so AddRef and
  // Release must not run concurrently.
  if (mnRefCount <= 1) {
    delete this;
    return 0;
  }
  return --mnRefCount;
}

void cJQSimpleResourceCache::SetFilter(cIJQKeyFilter* filter) {
  if (filter) filter->AddRef();
  if (mpFilter) mpFilter->Release();
  mpFilter = filter;
}

bool cJQSimpleResourceCache::Add(const cJQResourceKey& key, cJQPersistResource* resource) {
  if (!resource || mMap.count(key)) return false;
  resource->AddRef();
  resource->SetKey(key);
  mMap.emplace(key, resource);
  // Every insertion and erasure must be matched in mTypes, or Lookup would miss keys that are
  // present.
  mTypes.Added(key.mnType);
  return true;
}

bool cJQSimpleResourceCache::Find(const cJQResourceKey& key, cJQPersistResource** out) {
  if (!Lookup(key, out)) return false;
  if (out) (*out)->AddRef();
  return true;
}

bool cJQSimpleResourceCache::Lookup(const cJQResourceKey& key, cJQPersistResource** out) {
  // A zero count proves the key absent; a nonzero one may come from another type in the same
  // group, so the map still decides.
  if (!mTypes.MayHold(key.mnType)) return false;
  auto found = mMap.find(key);
  if (found == mMap.end() || !found->second) return false;
  if (out) *out = found->second;
  return true;
}

bool cJQSimpleResourceCache::Remove(const cJQResourceKey& key) {
  auto found = mMap.find(key);
  if (found == mMap.end()) return false;
  if (found->second) found->second->Release();
  mMap.erase(found);
  mTypes.Removed(key.mnType);
  return true;
}

uint32 cJQSimpleResourceCache::GetKeys(cJQResourceKeyList* out, cIJQKeyFilter* filter) {
  uint32 count = 0;
  for (auto& entry : mMap) {
    if (!entry.second) continue;
    cJQResourceKey key;
    entry.second->GetKey(&key);
    // A key must pass the cache's own filter as well as the caller's.
    if (mpFilter && !mpFilter->Match(key)) continue;
    if (filter && !filter->Match(key)) continue;
    ++count;
    if (out) out->push_back(key);
  }
  return count;
}

uint32 cJQSimpleResourceCache::GetKeysOfType(cJQResourceKeyList* out, uint32 type) {
  cJQRefPtr<cIJQKeyFilter> filter(new cJQTypeKeyFilter(type));
  return GetKeys(out, filter.get());
}

bool cJQSimpleResourceCache::Purge() {
  bool any = false;
  for (auto it = mMap.begin(); it != mMap.end();) {
    cJQPersistResource* r = it->second;
    if (!r) {
      mTypes.Removed(it->first.mnType);
      it = mMap.erase(it);
    } else if (r->GetRefCount() <= 1) {
      // The type is read before erase invalidates the iterator, and the resource is released only
      // once its entry is gone.
      mTypes.Removed(it->first.mnType);
      it = mMap.erase(it);
      r->Release();
      any = true;
    } else {
      ++it;
    }
  }
  return any;
}

bool cJQSimpleResourceCache::Idle(uint32) {
  // Calls count only while auto-purge is on; the 129th purges and restarts the count.
  if (mbAutoPurge && ++mnIdleCounter > 128) {
    mnIdleCounter = 0;
    Purge();
  }
  return true;
}

bool cJQSimpleResourceCache::PurgeRepeatedly() {
  bool first = Purge();
  bool last = first;
  for (int round = 1; round < 8 && last; ++round) last = Purge();
  return first;
}

void cJQSimpleResourceCache::ReleaseAll() {
  // The entries are moved out first, so a Release that calls back into the cache finds it empty
  // and cannot disturb this loop.
  auto map = std::move(mMap);
  mMap.clear();
  mTypes.Clear();
  for (auto& entry : map)
    if (entry.second) entry.second->Release();
}
