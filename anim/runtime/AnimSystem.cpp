/*
 * Keeps animation resources findable by key under a size budget, beside a pinned list the budget
 * does not touch, and remembers which values were recently recorded for a key. Entries come in
 * through CacheEntry or PinEntry, which link them into an intrusive list, set their flags and
 * index them in the resident map; RemoveEntry undoes all three. The lists own the references and
 * the map holds plain pointers, so list, flags and map must change together. Predictions live in a
 * separate map and are saved oldest first, so that loading can replay them through
 * RecordPrediction. Stop notifies and releases the held objects.
 */
#include "anim/runtime/AnimSystem.h"

#include <strings.h>

#include "anim/data/ChannelType.h"
#include "command/JQCommandNameTable.h"
#include "framework/core/JQCOM.h"
#include "framework/core/JQString.h"
#include "math/GradientNoise.h"
#include "scenegraph/core/SGSystem.h"

// ---------------------------------------------------------------- key map

template <class V>
cAnimKeyMap<V>::cAnimKeyMap() : mBuckets(JQCommandNextPrime(50), nullptr) {}

// The pointer leads into the node itself, and growth relinks nodes without moving them, so it
// stays good until the key is erased or the map cleared. Keys must be compared because they share
// buckets: {1, 2} and {2, 1} both sum to 3.
template <class V>
V* cAnimKeyMap<V>::Find(const sAnimKey& key) const {
  for (Node* n = mBuckets[Bucket(key, mBuckets.size())]; n; n = n->next)
    if (n->key == key) return &n->value;
  return nullptr;
}

// For a key already present, `initial` is ignored and the old value kept; a caller that means to
// overwrite assigns through the returned reference.
template <class V>
V& cAnimKeyMap<V>::Insert(const sAnimKey& key, const V& initial, bool* inserted) {
  if (V* found = Find(key)) {
    if (inserted) *inserted = false;
    return *found;
  }
  // Growth comes before the slot is chosen, because the bucket index depends on the bucket count.
  // With 53 buckets the 53rd key still fits and the 54th causes the rebuild.
  if (mnCount + 1 > mBuckets.size()) {
    std::vector<Node*> grown(JQCommandNextPrime(mnCount + 1), nullptr);
    for (Node* head : mBuckets) {
      while (head) {
        Node* next = head->next;
        Node*& slot = grown[Bucket(head->key, grown.size())];
        head->next = slot;
        slot = head;
        head = next;
      }
    }
    mBuckets.swap(grown);
  }
  Node*& slot = mBuckets[Bucket(key, mBuckets.size())];
  slot = new Node{key, initial, slot};
  ++mnCount;
  if (inserted) *inserted = true;
  return slot->value;
}

template <class V>
bool cAnimKeyMap<V>::Erase(const sAnimKey& key) {
  // The link is whichever pointer leads to the node, the bucket head or a next field, so removing
  // the first node needs no special case.
  for (Node** link = &mBuckets[Bucket(key, mBuckets.size())]; *link; link = &(*link)->next) {
    if ((*link)->key == key) {
      Node* gone = *link;
      *link = gone->next;
      delete gone;
      --mnCount;
      return true;
    }
  }
  return false;
}

template <class V>
void cAnimKeyMap<V>::Clear() {
  for (Node*& head : mBuckets) {
    while (head) {
      Node* next = head->next;
      delete head;
      head = next;
    }
  }
  mnCount = 0;
}

// The member bodies are in this source file, so a map with another value type needs its own
// instantiation here before other sources can link to it.
template class cAnimKeyMap<cIAnimCacheEntry*>;
template class cAnimKeyMap<sPredictionRecord>;

// ---------------------------------------------------------------- service

namespace {

// The record handed out for keys the predictive map does not hold.
const sPredictionRecord kEmptyPrediction{};

}  // namespace

cSceneDBAnimSystem_PredictiveMap::cSceneDBAnimSystem_PredictiveMap()
    : cJQSystemService(kAnimSystemService, kAnimSystemPriority) {}

cSceneDBAnimSystem_PredictiveMap::~cSceneDBAnimSystem_PredictiveMap() {
  // A service that was never stopped still lets go of what it holds.
  ClearCache();
  ClearPinned();
  // Only references are dropped here; the stop callbacks are made by Stop.
  for (cIAnimSystemUser* user : mUsers) user->Release();
  for (cIAnimSharedObject* object : mShared) object->Release();
  if (mpNoise) mpNoise->Release();
}

bool cSceneDBAnimSystem_PredictiveMap::QueryInterface(uint32 iid, void** out) {
  if (!out) return false;
  // The cast selects the cIAnimSystem base. A plain `this` stored through a void pointer could
  // give the caller the wrong base's function table.
  if (iid == kClsidAnimSystem || iid == kIIDAnimSystem) {
    *out = static_cast<cIAnimSystem*>(this);
    AddRef();
    return true;
  }
  return cJQSystemService::QueryInterface(iid, out);
}

bool cSceneDBAnimSystem_PredictiveMap::Init() {
  // The scene graph's service is asked afresh for each type, as each
  // registration may run with the service table changing under it.
  for (uint32 type : kAnimResourceTypes) {
    cISceneGraphSystem* sceneGraph = nullptr;
    // Without a scene graph service the type is skipped and Init still returns true. A successful
    // lookup brings a reference, given back at the end of each round.
    if (!JQLookupService(kSceneGraphService, kIIDSceneGraphSystem, reinterpret_cast<void**>(&sceneGraph)) ||
        !sceneGraph)
      continue;
    if (cISGClassRegistry* registry = sceneGraph->GetClassRegistry()) registry->RegisterClass(type);
    sceneGraph->Release();
  }
  return true;
}

bool cSceneDBAnimSystem_PredictiveMap::Stop() {
  ClearCache();
  ClearPinned();
  ClearPredictions();
  // Index 0 is read afresh each round, so no iterator has to survive the callback or the erase in
  // RemoveUser.
  while (!mUsers.empty()) {
    mUsers[0]->OnAnimSystemStop();
    RemoveUser(0, true);
  }
  while (!mShared.empty()) {
    mShared[0]->OnAnimSystemStop();
    RemoveShared(0);
  }
  if (mpNoise) {
    cIGradientNoise* noise = mpNoise;
    mpNoise = nullptr;
    noise->Release();
  }
  return true;
}

// ---------------------------------------------------------------- object lists

void cSceneDBAnimSystem_PredictiveMap::AddShared(cIAnimSharedObject* object) {
  if (!object) return;
  object->AddRef();
  mShared.push_back(object);
}

void cSceneDBAnimSystem_PredictiveMap::RemoveShared(uint32 index) {
  cIAnimSharedObject* object = mShared[index];
  mShared.erase(mShared.begin() + index);
  object->Release();
}

cIAnimSystemUser* cSceneDBAnimSystem_PredictiveMap::FindUserById(uint32 id) {
  for (cIAnimSystemUser* user : mUsers)
    if (user->GetUserId() == id) return user;
  return nullptr;
}

void cSceneDBAnimSystem_PredictiveMap::AddUser(cIAnimSystemUser* user) {
  if (!user) return;
  user->AddRef();
  mUsers.push_back(user);
}

// The extra references keep both objects usable after the list lets go of the user. The link must
// be cleared before GetUserCount is asked, or this user would still count and the shared object
// would stay listed.
void cSceneDBAnimSystem_PredictiveMap::RemoveUser(uint32 index, bool dropShared) {
  cIAnimSystemUser* user = mUsers[index];
  user->AddRef();
  cIAnimSharedObject* shared = dropShared ? user->GetSharedLink() : nullptr;
  if (shared) shared->AddRef();
  mUsers.erase(mUsers.begin() + index);
  user->Release();
  if (shared) {
    user->SetSharedLink(nullptr);
    if (shared->GetUserCount() == 0) {
      const sint32 at = FindShared(shared);
      if (at >= 0) RemoveShared(uint32(at));
    }
    shared->Release();
  }
  user->Release();
}

sint32 cSceneDBAnimSystem_PredictiveMap::FindShared(cIAnimSharedObject* object) {
  for (size_t i = 0; i < mShared.size(); ++i)
    if (mShared[i] == object) return sint32(i);
  return -1;
}

sint32 cSceneDBAnimSystem_PredictiveMap::FindUser(cIAnimSystemUser* user) {
  for (size_t i = 0; i < mUsers.size(); ++i)
    if (mUsers[i] == user) return sint32(i);
  return -1;
}

void cSceneDBAnimSystem_PredictiveMap::SetChannelTypeMode(uint32 word) {
  cChannelValueOpsQ::Instance()->SetModeWord(word);
}

// ---------------------------------------------------------------- cache

void cSceneDBAnimSystem_PredictiveMap::LinkAtHead(sList& list, cIAnimCacheEntry* entry) {
  // SetCacheNext takes the entry's reference to the old head before the list gives up its own, so
  // the old head's count never touches zero in between.
  entry->SetCachePrev(nullptr);
  entry->SetCacheNext(list.head);  // the entry's link now holds the old head
  if (list.head) {
    list.head->SetCachePrev(entry);
    list.head->Release();
  } else {
    list.tail = entry;
  }
  entry->AddRef();
  list.head = entry;
}

// Taking B out of A, B, C makes A reference C and drop B; B's own reference to C goes only at the
// end, so C stays held throughout. The entry is still used after the list's reference is gone,
// hence the one the caller must hold.
void cSceneDBAnimSystem_PredictiveMap::Unlink(sList& list, cIAnimCacheEntry* entry) {
  cIAnimCacheEntry* next = entry->GetCacheNext();
  cIAnimCacheEntry* prev = entry->GetCachePrev();
  if (prev) {
    prev->SetCacheNext(next);  // drops prev's reference to the entry
  } else {
    if (next) next->AddRef();
    list.head = next;
    entry->Release();  // the head's reference
  }
  if (next) next->SetCachePrev(prev);
  else list.tail = prev;
  entry->SetCacheNext(nullptr);
  entry->SetCachePrev(nullptr);
}

// A cached entry is first removed, which takes its size off the cache total; the extra reference
// carries it over the moment when neither list holds it.
void cSceneDBAnimSystem_PredictiveMap::PinEntry(cIAnimCacheEntry* entry) {
  if (!entry || entry->IsPinned()) return;
  entry->AddRef();
  if (entry->IsInCache()) RemoveEntry(entry);
  LinkAtHead(mPinned, entry);
  mPinned.total += entry->GetCacheSize();
  ++mPinned.count;
  entry->SetCacheState(true, true);
  // Insert does not replace an existing value, so the assignment is what overwrites the null of a
  // reserved key.
  mResident.Insert(entry->GetCacheKey(), entry) = entry;
  entry->Release();
}

void cSceneDBAnimSystem_PredictiveMap::ReserveKey(const sAnimKey& key) {
  if (!mResident.Find(key)) mResident.Insert(key, nullptr);
}

// Caching an entry again moves it to the head, while FindEntry does not reorder, so the tail is
// the least recently cached and leaves first. With a budget of 6144 and two entries of 3000,
// adding 1000 makes 7000; the older 3000 goes and 4000 remains. An entry larger than the whole
// budget is evicted before the call returns, so the caller needs its own reference to keep using
// it.
void cSceneDBAnimSystem_PredictiveMap::CacheEntry(cIAnimCacheEntry* entry) {
  if (!entry || entry->IsPinned()) return;
  if (entry->IsInCache()) {
    if (mCache.head != entry) {
      entry->AddRef();
      Unlink(mCache, entry);
      LinkAtHead(mCache, entry);
      entry->Release();
    }
    return;
  }
  LinkAtHead(mCache, entry);
  mCache.total += entry->GetCacheSize();
  ++mCache.count;
  // The flag must be set before the eviction loop: RemoveEntry ignores an unflagged entry, and
  // with such an entry at the tail the loop would not end.
  entry->SetCacheState(true, false);
  mResident.Insert(entry->GetCacheKey(), entry) = entry;
  while (mCache.total > mnCacheBudget && mCache.tail) RemoveEntry(mCache.tail);
}

void cSceneDBAnimSystem_PredictiveMap::RemoveEntry(cIAnimCacheEntry* entry) {
  // An entry in neither list holds no reference of the lists: there is
  // nothing to take out and nothing to release.
  if (!entry || !entry->IsInAnyCacheList()) return;
  entry->AddRef();
  // The list is chosen while the flags still tell which one holds the entry. GetCacheSize must
  // answer as it did when the entry was linked, or the unsigned total drifts and can wrap.
  sList& list = entry->IsInCache() ? mCache : mPinned;
  Unlink(list, entry);
  list.total -= entry->GetCacheSize();
  --list.count;
  entry->SetCacheState(false, false);
  mResident.Erase(entry->GetCacheKey());
  entry->Release();
}

bool cSceneDBAnimSystem_PredictiveMap::FindEntry(const sAnimKey& key, const char* name, cIAnimCacheEntry** out) {
  if (out) *out = nullptr;
  cIAnimCacheEntry** found = mResident.Find(key);
  if (!found) return false;
  cIAnimCacheEntry* entry = *found;
  if (entry && name) {
    const char* own = entry->GetCacheName();
    // An entry without a name matches no requested name; a null `name` argument skips the
    // comparison.
    if (!own || strcasecmp(own, name) != 0) entry = nullptr;
  }
  if (entry && out) {
    entry->AddRef();
    *out = entry;
  }
  return true;
}

// A lower budget evicts at once. Budget 0 can still leave entries of size 0, which add nothing to
// the total.
void cSceneDBAnimSystem_PredictiveMap::SetCacheBudget(uint32 budget) {
  mnCacheBudget = budget;
  while (mCache.total > mnCacheBudget && mCache.tail) RemoveEntry(mCache.tail);
}

// Emptied by count: entries of size 0 leave too.
void cSceneDBAnimSystem_PredictiveMap::ClearCache() {
  while (mCache.count && mCache.tail) RemoveEntry(mCache.tail);
}

void cSceneDBAnimSystem_PredictiveMap::ClearPinned() {
  while (mPinned.count && mPinned.tail) RemoveEntry(mPinned.tail);
}

// ---------------------------------------------------------------- predictive map

void cSceneDBAnimSystem_PredictiveMap::RecordPrediction(const sAnimKey& key, const sAnimKey& value) {
  ++mnRecordCount;
  bool inserted = false;
  sPredictionRecord& record = mPredictions.Insert(key, kEmptyPrediction, &inserted);
  sAnimKey* slots = record.slots;
  if (inserted) {
    slots[0] = value;
    return;
  }
  if (slots[0] == value) return;
  uint32 found = 0;
  // Slot 0 was ruled out above, so 0 can mean "not found". A value in the last slot needs no
  // search, as the full shift yields the same order.
  for (uint32 k = 1; k < kPredictionSlots - 1; ++k) {
    if (slots[k] == value) {
      found = k;
      break;
    }
  }
  uint32 last = found;
  if (!found) {
    last = kPredictionSlots - 1;
    if (slots[last].w0 != 0) ++mnDropCount;
  }
  // Only the slots up to the old position move: recording C over A, B, C, D gives C, A, B, D.
  for (uint32 k = last; k > 0; --k) slots[k] = slots[k - 1];
  slots[0] = value;
}

const sPredictionRecord& cSceneDBAnimSystem_PredictiveMap::GetPrediction(const sAnimKey& key) {
  // The reference shows later recordings for the key and ends with ForgetPrediction or
  // ClearPredictions; copy the record to keep it.
  const sPredictionRecord* record = mPredictions.Find(key);
  return record ? *record : kEmptyPrediction;
}

uint32 cSceneDBAnimSystem_PredictiveMap::GetPredictionHistogram(uint32 out[kPredictionSlots]) {
  for (uint32 i = 0; i < kPredictionSlots; ++i) out[i] = 0;
  uint32 sum = 0;
  mPredictions.ForEach([&](const sAnimKey&, const sPredictionRecord& record) {
    uint32 n = 0;
    while (n < kPredictionSlots && record.slots[n].w0 != 0) ++n;
    // A key with three filled slots adds one to out[2]; a record whose first slot is empty is left
    // out of the sum as well.
    if (n >= 1) {
      ++out[n - 1];
      ++sum;
    }
  });
  return sum;
}

bool cSceneDBAnimSystem_PredictiveMap::SavePredictiveMap(cJQOStream& stream) {
  bool ok = stream.WriteUInt32(kPredictiveMapTag) && stream.WriteUInt32(kPredictiveMapVersion) &&
            stream.WriteString(cJQString("cSceneDBAnimSystem_PredictiveMap")) &&
            stream.WriteInt32(sint32(mPredictions.Count())) && stream.WriteInt32(sint32(kPredictionSlots));
  mPredictions.ForEach([&](const sAnimKey& key, const sPredictionRecord& record) {
    ok = ok && stream.WriteUInt32(key.w0) && stream.WriteUInt32(key.w1);
    // Slots go out from oldest to newest. Loading records them in that order, so the newest is
    // recorded last and ends in slot 0.
    for (uint32 k = kPredictionSlots; ok && k-- > 0;)
      ok = stream.WriteUInt32(record.slots[k].w0) && stream.WriteUInt32(record.slots[k].w1);
  });
  return ok && !stream.HasError();
}

bool cSceneDBAnimSystem_PredictiveMap::LoadPredictiveMap(cJQIStream& stream) {
  uint32 tag = 0, version = 0;
  cJQString name;
  sint32 keyCount = 0, slotCount = 0;
  if (!stream.ReadUInt32(tag) || !stream.ReadUInt32(version) || !stream.ReadString(name) ||
      !stream.ReadInt32(keyCount) || !stream.ReadInt32(slotCount) || stream.HasError())
    return false;
  // A record holds eight slots; a stream that claims more per record, or
  // more records than four gigabytes could hold, is not one of ours.
  if (tag != kPredictiveMapTag || keyCount < 0 || slotCount < 0 || uint32(slotCount) > kPredictionSlots)
    return false;
  // With eight slots a record takes 36 bytes before version 2 and 72 from then on. The 64-bit
  // product cannot overflow for these ranges.
  const uint64 recordBytes = version < 2 ? 4 + 4 * uint64(slotCount) : 8 + 8 * uint64(slotCount);
  if (uint64(keyCount) * recordBytes > 0xFFFFFFFFull) return false;

  // Read whole, then recorded: a stream cut anywhere changes nothing.
  struct sPair {
    sAnimKey key, value;
  };
  std::vector<sPair> pairs;
  for (sint32 r = 0; r < keyCount; ++r) {
    if (version < 2) {
      // Older streams hold one word per key and value; they are read through to check their
      // length, and the load succeeds without recording anything.
      uint32 discarded = 0;
      if (!stream.ReadUInt32(discarded)) return false;
      for (sint32 s = 0; s < slotCount; ++s)
        if (!stream.ReadUInt32(discarded)) return false;
      continue;
    }
    sAnimKey key;
    if (!stream.ReadUInt32(key.w0) || !stream.ReadUInt32(key.w1)) return false;
    for (sint32 s = 0; s < slotCount; ++s) {
      sAnimKey value;
      if (!stream.ReadUInt32(value.w0) || !stream.ReadUInt32(value.w1)) return false;
      pairs.push_back({key, value});
    }
  }
  if (stream.HasError()) return false;
  // Loading merges: keys already in the map keep their values behind the loaded ones, and every
  // pair raises the record counter.
  for (const sPair& p : pairs) RecordPrediction(p.key, p.value);
  return true;
}

// ---------------------------------------------------------------- noise

cIGradientNoise* cSceneDBAnimSystem_PredictiveMap::GetNoise() {
  if (!mpNoise) {
    cIJQCOM* com = JQCOMInstance();
    void* made = nullptr;
    // A failed creation leaves the pointer null, so the next call tries again.
    if (com && com->CreateObject(kCLSIDGradientNoise, kIIDGradientNoise, &made) && made) {
      mpNoise = static_cast<cIGradientNoise*>(made);
      mpNoise->Init(1, 0xFFFFFFFFu);
    }
  }
  return mpNoise;
}
