#include "persist/KVPersistLoadQueue.h"

#include <algorithm>
#include <cstring>
#include <set>
#include <utility>

#include "framework/core/JQEvent.h"
#include "framework/core/JQSystemService.h"
#include "persist/JQDBCompression.h"
#include "persist/JQDBPackageFile.h"
#include "persist/JQResourceManager.h"
#include "persist/KVCommonSystemIf.h"
#include "persist/KVPersistSystem.h"

// ---------------------------------------------------------------- raw record stream

cKVRawRecordStream::cKVRawRecordStream(const cJQResourceKey& key, uint32 storedSize, uint32 uncompressedSize,
                                       bool compressed)
    : cJQDBRecordStream(key, nullptr, true),
      mBuffer(storedSize),
      mnStoredSize(storedSize),
      mnUncompressedSize(uncompressedSize),
      mbCompressed(compressed) {}

bool cKVRawRecordStream::QueryInterface(uint32 iid, void** out) {
  if (!out) return false;
  if (iid == kIIDKVRawRecordStream) {
    *out = this;
    AddRef();
    return true;
  }
  return cJQDBRecordStream::QueryInterface(iid, out);
}

bool cKVRawRecordStream::ReadBytes(void* buffer, uint32 count) {
  if (count > mnStoredSize - mnPosition) {
    SetError(true);
    return false;
  }
  if (count) std::memcpy(buffer, mBuffer.data() + mnPosition, count);
  mnPosition += count;
  return true;
}

bool cKVRawRecordStream::WriteBytes(const void*, uint32) {
  SetError(true);
  return false;
}

bool cKVRawRecordStream::SeekTo(uint32 position) {
  mnPosition = std::min(position, mnStoredSize);
  return true;
}

bool cKVRawRecordStream::SeekBy(sint32 delta) {
  const sint64 position = std::clamp<sint64>(sint64(mnPosition) + delta, 0, mnStoredSize);
  mnPosition = uint32(position);
  return true;
}

bool KVReadFileLinkTable(cJQDBRecordStream& stream, uint32 group, std::vector<cJQResourceKey>& out) {
  uint32 n = 0, version = 0;
  if (!stream.ReadUint32(&n)) return false;
  if ((n >> 16) == 0xFFFF) {
    version = n & 0xFFFF;
    if (!stream.ReadUint32(&n)) return false;
  }
  for (uint32 i = 0; i < n; ++i) {
    uint32 unused = 0, instance = 0, high = 0, type = 0;
    if (!stream.ReadUint32(&unused) || !stream.ReadUint32(&instance) || (version >= 1 && !stream.ReadUint32(&high)) ||
        !stream.ReadUint32(&type))
      return false;
    out.push_back({type, group, instance, high});
  }
  return true;
}

// ---------------------------------------------------------------- requests

// A request is a value in a list node; the node holds the one reference to
// its data (the stored bytes read, the opened record, or the resource made).
struct cKVPersistSpecLoader::sRequest {
  cJQResourceKey key;
  cJQResourceKey link;
  uint32 start = 0, priority = 0, timeout = 0, hold = 0;
  bool keep = false, follow = false;
  cKVRawRecordStream* raw = nullptr;
  cJQDBRecord* record = nullptr;  // opened in `segment`
  cJQDBSegment* segment = nullptr;
  cJQPersistResource* resource = nullptr;

  sRequest() = default;
  sRequest(const sRequest&) = delete;
  sRequest& operator=(const sRequest&) = delete;
  sRequest(sRequest&& other) noexcept { *this = std::move(other); }
  sRequest& operator=(sRequest&& other) noexcept {
    if (this == &other) return *this;
    ReleaseData();
    CopyFields(other);
    raw = std::exchange(other.raw, nullptr);
    record = std::exchange(other.record, nullptr);
    segment = std::exchange(other.segment, nullptr);
    resource = std::exchange(other.resource, nullptr);
    return *this;
  }
  ~sRequest() { ReleaseData(); }

  // Everything but the data.
  void CopyFields(const sRequest& other) {
    key = other.key;
    link = other.link;
    start = other.start;
    priority = other.priority;
    timeout = other.timeout;
    hold = other.hold;
    keep = other.keep;
    follow = other.follow;
  }
  bool HasData() const { return raw || record || resource; }
  // Closes an opened record and drops the reference on whatever is held.
  void ReleaseData() {
    if (record) {
      if (segment) segment->CloseRecord(record);
      record->Release();
    }
    if (segment) segment->Release();
    if (raw) raw->Release();
    if (resource) resource->Release();
    raw = nullptr;
    record = nullptr;
    segment = nullptr;
    resource = nullptr;
  }
};

struct cKVPersistSpecLoader::sWorker {
  cKVPersistSpecLoader* owner = nullptr;
  cJQEvent event{true};
  cJQCriticalSection lock;
  bool stop = false;
  std::list<sRequest> pending, waiting, done;
  // The request being read (its fields only; the reader holds the data), so
  // that requests for its key merge into it and a cancel can drop it.
  std::unique_ptr<sRequest> current;
  // Requests taken off the lists under the lock; their data (records to
  // close, resources to release) is let go only after the lock is released.
  std::list<sRequest> doomed;
  // Keys whose links were queued since the pending queue last ran empty. A
  // link to one of them is not queued again: link tables that lead back to a
  // key (a resource naming itself, two naming each other) would otherwise
  // keep the worker reading the same records for ever, ahead of everything
  // queued behind them.
  std::set<cJQResourceKey, cJQResourceKeyLess> followed;
};

namespace {

using tRequest = cKVPersistSpecLoader::sRequest;
using tList = std::list<tRequest>;

// The kept request absorbs the new one. Priorities merge only in the done and
// kept lists.
void Merge(tRequest& kept, const tRequest& incoming, bool lowerPriority) {
  kept.start = incoming.start;
  kept.timeout = (kept.timeout == 0 || incoming.timeout == 0) ? 0 : std::max(kept.timeout, incoming.timeout);
  kept.hold = (kept.hold == 0 || incoming.hold == 0) ? 0 : std::max(kept.hold, incoming.hold);
  kept.keep = kept.keep && incoming.keep;
  kept.follow = kept.follow || incoming.follow;
  if (kept.follow && incoming.link.mnGroup != 0) kept.link = incoming.link;
  if (lowerPriority) kept.priority = std::min(kept.priority, incoming.priority);
}

void ReleaseParents(cKVPersistSpecLoader::sWorker& w, cJQResourceKey link);

// Inserts by priority: before the first entry of greater or equal priority.
// An entry of the same key met before that point absorbs the request; one met
// after it is removed. A request can wait for one key only, so when the entry
// that stays for the key no longer names the parent the other one waited for,
// that parent is released at once instead of waiting for a key that will
// never release it (under the worker's lock).
void InsertOrdered(cKVPersistSpecLoader::sWorker& w, tList& list, tRequest&& request, bool lowerPriority) {
  bool inserted = false, merged = false;
  tList::iterator placed = list.end();
  cJQResourceKey orphan{};
  for (auto it = list.begin(); it != list.end();) {
    if (!inserted && it->priority >= request.priority) {
      const cJQResourceKey key = request.key;
      placed = list.insert(it, std::move(request));
      request.key = key;
      inserted = true;
    }
    if (it->key == request.key) {
      if (!inserted) {
        const cJQResourceKey before = it->link;
        Merge(*it, request, lowerPriority);
        if (before.mnGroup != 0 && !(it->link == before)) orphan = before;
        merged = true;
        break;
      }
      if (it->link.mnGroup != 0) {
        if (placed->link.mnGroup == 0) placed->link = it->link;
        else if (!(placed->link == it->link)) orphan = it->link;
      }
      auto next = std::next(it);
      w.doomed.splice(w.doomed.end(), list, it);
      it = next;
      continue;
    }
    ++it;
  }
  if (!inserted && !merged) list.push_back(std::move(request));
  if (orphan.mnGroup != 0) ReleaseParents(w, orphan);
}

tList::iterator Find(tList& list, const cJQResourceKey& key) {
  return std::find_if(list.begin(), list.end(), [&](const tRequest& r) { return r.key == key; });
}

// Moves the chain of requests waiting for `link` to the done list.
void ReleaseParents(cKVPersistSpecLoader::sWorker& w, cJQResourceKey link) {
  // (under the worker's lock)
  while (link.mnGroup != 0) {
    auto it = Find(w.waiting, link);
    if (it == w.waiting.end()) return;
    tRequest parent = std::move(*it);
    w.waiting.erase(it);
    link = parent.link;
    InsertOrdered(w, w.done, std::move(parent), true);
  }
}

// Types read as their stored bytes even when their links are wanted.
bool IsRawType(uint32 type) { return type == 0x1C4A276C || type == 0xAC4F8687 || type == 0xED534136; }

// Queues the links of an opened record; the record's position is kept. The
// last link carries the request's key, so that the request is done once that
// link is. Returns the number queued.
uint32 QueueLinks(cKVPersistSpecLoader::sWorker& w, tRequest& request) {
  auto* stream = dynamic_cast<cJQDBRecordStream*>(request.record);
  request.follow = false;
  if (!stream) return 0;
  const uint32 position = stream->GetPosition();
  std::vector<cJQResourceKey> table, links;
  KVReadFileLinkTable(*stream, request.key.mnGroup, table);
  stream->SeekTo(position);
  stream->SetError(false);
  w.followed.insert(request.key);
  for (const cJQResourceKey& key : table)
    if (!w.followed.count(key)) links.push_back(key);
  for (size_t i = 0; i < links.size(); ++i) {
    tRequest link;
    link.key = links[i];
    if (i + 1 == links.size()) link.link = request.key;
    link.start = request.start;
    link.priority = request.priority;
    link.timeout = request.timeout;
    link.hold = request.hold;
    link.follow = true;
    InsertOrdered(w, w.pending, std::move(link), false);
  }
  request.follow = true;
  return uint32(links.size());
}

// Lets go of the requests dropped under the lock; called without the lock.
void FreeDoomed(cKVPersistSpecLoader::sWorker& w) {
  tList dead;
  {
    cJQLockHolder hold(w.lock);
    dead.swap(w.doomed);
  }
}

// How long the worker sleeps between looks at the waiting list when nothing
// is left to read (its entries may still expire).
constexpr uint32 kWaitingPollMicroseconds = 50 * 1000;

}  // namespace

// ---------------------------------------------------------------- loader

cKVPersistSpecLoader::cKVPersistSpecLoader() : mpWorker(std::make_shared<sWorker>()), mpKept(new std::list<sRequest>()) {}

cKVPersistSpecLoader::~cKVPersistSpecLoader() {
  Stop();
  CancelAll();
  if (mpThread) mpThread->Destroy();
  delete mpKept;
}

bool cKVPersistSpecLoader::QueryInterface(uint32 iid, void** out) {
  if (!out) return false;
  if (iid == kIIDKVPersistSpecLoader) {
    *out = this;
    AddRef();
    return true;
  }
  return cJQUnknownMT::QueryInterface(iid, out);
}

cIJQResourceManager* cKVPersistSpecLoader::Manager() {
  if (mpManager) return mpManager;
  cIKVPersistSystem* system = JQGetPersistSystem();
  return system ? system->GetResourceManager() : nullptr;
}

bool cKVPersistSpecLoader::Start(bool withThread) {
  mnTaken = mnDiscarded = mnCancelled = mnNotRequested = 0;
  mpWorker->owner = this;
  mbStarted = true;
  {
    // A loader stopped before runs again: its new worker must not end at once.
    cJQLockHolder hold(mpWorker->lock);
    mpWorker->stop = false;
  }
  if (!withThread) return true;
  if (!mpThread) mpThread = new cJQThread();
  mpThread->SetName("KVPersistSpecLoaderThread");
  return mpThread->Start(&ThreadBody, this);
}

bool cKVPersistSpecLoader::Stop() {
  {
    cJQLockHolder hold(mpWorker->lock);
    mpWorker->stop = true;
    mpWorker->event.Set();
  }
  if (mpThread && mpThread->IsRunning()) mpThread->Join();
  return true;
}

uint32 cKVPersistSpecLoader::ThreadBody(void* self) {
  auto* loader = static_cast<cKVPersistSpecLoader*>(self);
  sWorker& w = *loader->mpWorker;
  for (;;) {
    bool waiting = false;
    {
      cJQLockHolder hold(w.lock);
      waiting = !w.waiting.empty();
    }
    w.event.Wait(waiting ? kWaitingPollMicroseconds : cJQEvent::kInfinite);
    {
      cJQLockHolder hold(w.lock);
      if (w.stop) return 0;
    }
    if (!loader->RunPass()) return 0;
  }
}

bool cKVPersistSpecLoader::RequestLoad(const cJQResourceKey& key, bool keep, bool followLinks, uint32 priority,
                                       uint32 timeout, uint32 hold) {
  cIJQResourceManager* manager = Manager();
  if (manager && manager->IsResourceCached(key)) return true;
  sRequest request;
  request.key = key;
  request.start = Now();
  request.priority = priority;
  request.timeout = timeout;
  request.hold = hold;
  request.keep = keep;
  request.follow = followLinks;
  auto kept = Find(*mpKept, key);
  if (kept != mpKept->end()) {
    Merge(*kept, request, true);
    return true;
  }
  if (!mbStarted) return false;
  cJQLockHolder lock(mpWorker->lock);
  if (mpWorker->current && mpWorker->current->key == key) {
    Merge(*mpWorker->current, request, false);
    return true;
  }
  auto done = Find(mpWorker->done, key);
  if (done != mpWorker->done.end()) {
    Merge(*done, request, true);
    return true;
  }
  InsertOrdered(*mpWorker, mpWorker->pending, std::move(request), false);
  mpWorker->event.Set();
  return true;
}

bool cKVPersistSpecLoader::RunPass() {
  sWorker& w = *mpWorker;
  cIJQResourceManager* manager = Manager();
  const uint32 now = Now();
  w.lock.Lock();
  while (!w.pending.empty()) {
    sRequest request = std::move(w.pending.front());
    w.pending.pop_front();
    if (request.timeout != 0 && now >= request.start + request.timeout) continue;
    w.current = std::make_unique<sRequest>();
    w.current->CopyFields(request);
    const bool follow = request.follow;
    w.lock.Unlock();

    // Find the segment (also under the default group) and read: a package
    // record as its stored bytes unless its links are wanted, else opened.
    cJQResourceKey key = request.key;
    cJQDBSegment* segment = nullptr;
    if (manager && !manager->FindSegmentWithKey(key, &segment)) {
      key.mnGroup = kDefaultResourceGroup;
      if (!manager->FindSegmentWithKey(key, &segment)) segment = nullptr;
    }
    sRequest data;
    bool opened = false;
    if (segment) {
      auto* packed = JQQuery<cJQDBSegmentPackedFile>(segment, kIIDJQDBSegmentPackedFile);
      if (packed && (!follow || IsRawType(key.mnType))) {
        // The buffer is sized from the index entry, so only an entry whose
        // bytes lie inside the file is read (a damaged index may claim any
        // size).
        const uint32 stored = packed->IsRecordReadable(key) ? packed->GetStoredSize(key) : 0xFFFFFFFF;
        if (stored != 0xFFFFFFFF) {
          auto* raw = new cKVRawRecordStream(key, stored, packed->GetRecordSize(key), packed->IsRecordCompressed(key));
          raw->AddRef();
          uint32 got = stored;
          if (packed->ReadRecordStored(key, raw->GetBuffer(), got) != 0xFFFFFFFF && got == stored) data.raw = raw;
          else raw->Release();
        }
      } else if (segment->OpenRecord(key, &data.record, 1) && data.record) {
        data.segment = segment;
        segment->AddRef();
        opened = true;
      } else if (data.record) {
        segment->AbortRecord(data.record);
        data.record->Release();
        data.record = nullptr;
      }
      if (packed) packed->Release();
      segment->Release();
    }

    w.lock.Lock();
    if (!w.current || !data.HasData()) {
      // Cancelled while it was read, or nothing found: the result is dropped
      // and whatever waited for this request waits no longer.
      const cJQResourceKey link = w.current ? w.current->link : request.link;
      w.current.reset();
      w.doomed.push_back(std::move(data));
      ReleaseParents(w, link);
      continue;
    }
    // The request as merged while it was read, with what was read.
    request.CopyFields(*w.current);
    w.current.reset();
    request.key = key;
    data.CopyFields(request);
    if (!data.follow) {
      // It may stand in for a link that a parent waits for.
      const cJQResourceKey link = data.link;
      InsertOrdered(w, w.done, std::move(data), true);
      ReleaseParents(w, link);
    } else if (opened) {
      if (QueueLinks(w, data)) {
        InsertOrdered(w, w.waiting, std::move(data), false);
      } else {
        const cJQResourceKey link = data.link;
        InsertOrdered(w, w.done, std::move(data), true);
        ReleaseParents(w, link);
      }
    } else {
      data.follow = false;
      const cJQResourceKey link = data.link;
      InsertOrdered(w, w.done, std::move(data), true);
      ReleaseParents(w, link);
    }
    break;
  }
  for (auto it = w.waiting.begin(); it != w.waiting.end();) {
    auto next = std::next(it);
    if (it->timeout != 0 && it->start + it->timeout < now) w.doomed.splice(w.doomed.end(), w.waiting, it);
    it = next;
  }
  // Only queued work keeps the worker awake; the waiting list is looked at
  // again on the worker's timed wake-ups.
  if (w.pending.empty()) {
    w.event.Reset();
    w.followed.clear();
  }
  const bool stop = w.stop;
  w.lock.Unlock();
  FreeDoomed(w);
  return !stop;
}

bool cKVPersistSpecLoader::Tick() {
  uint32 budget = 10;
  const uint32 now = Now();
  if (mbTicked) {
    mfAverage = mfAverage + (float(now - mnLastTick) - mfAverage) * 0.001f;
    budget = std::min<uint32>(100, std::max<uint32>(5, uint32(mfAverage * 0.2f)));
  }
  const bool ok = HandOut(now, budget);
  mnLastTick = Now();
  mbTicked = true;
  return ok;
}

void cKVPersistSpecLoader::RequestTextures(cIJQResourceManager* manager, cIJQUnknown* resource, uint32 timeout) {
  cJQServicePtr<cIKVCommonSystem> common(kCommonSystemService, kIIDCommonSystem);
  if (!common) return;
  std::vector<cJQResourceKey> keys;
  if (!common->CollectTextureKeys(resource, keys)) return;
  cIKVPersistSystem* system = manager ? JQQuery<cIKVPersistSystem>(manager, kIIDPersistSystem) : nullptr;
  for (const cJQResourceKey& key : keys) {
    if (system) system->RequestLoad(key, 0, timeout, false, false);
    else RequestLoad(key, false, false, 0, timeout, timeout);
  }
  if (system) system->Release();
}

bool cKVPersistSpecLoader::HandOut(uint32 now, uint32 budget) {
  if (!mbStarted) return false;
  cIJQResourceManager* manager = Manager();
  const uint32 begin = Now();
  uint32 limit = 5000;
  for (uint32 taken = 0;;) {
    // The first request worth handing out: held (or started in the future)
    // and read; every other one is released unused.
    sRequest request;
    bool found = false;
    {
      cJQLockHolder hold(mpWorker->lock);
      while (!found && !mpWorker->done.empty()) {
        sRequest next = std::move(mpWorker->done.front());
        mpWorker->done.pop_front();
        if ((next.hold != 0 || next.start > now) && next.HasData()) {
          request = std::move(next);
          found = true;
        } else {
          ++mnDiscarded;
          mpWorker->doomed.push_back(std::move(next));
        }
      }
    }
    FreeDoomed(*mpWorker);
    if (!found) break;
    ++taken;

    bool decompressed = false;
    if (request.raw && request.raw->IsCompressed()) {
      cKVRawRecordStream* packed = request.raw;
      const uint32 size = packed->GetUncompressedSize();
      cJQCompressor codec;
      // The block's own size word must agree before anything is allocated
      // for it (a damaged directory may claim any size).
      if (codec.GetUncompressedSize(packed->GetBuffer(), packed->GetStoredSize()) == size) {
        auto* plain = new cKVRawRecordStream(request.key, size, size, false);
        plain->AddRef();
        uint32 got = 0;
        if (codec.Decompress(packed->GetBuffer(), packed->GetStoredSize(), plain->GetBuffer(), size, got) &&
            got == size) {
          request.raw = plain;
          packed->Release();
          cJQLockHolder hold(mpWorker->lock);
          mpWorker->done.push_back(std::move(request));
          ++limit;
          decompressed = true;
        } else {
          plain->Release();
        }
      }
    }
    if (!decompressed) {
      cIJQUnknown* record = request.raw ? static_cast<cIJQUnknown*>(static_cast<cIJQDBRecord*>(request.raw))
                                        : static_cast<cIJQUnknown*>(static_cast<cIJQDBRecord*>(request.record));
      cIJQPersistResourceFactory* factory = nullptr;
      cJQPersistResource* resource = nullptr;
      if (manager && record && manager->GetFactoryForKey(request.key, &factory)) {
        factory->CreateAndLoad(record, kIIDJQPersistResource, reinterpret_cast<void**>(&resource), 0, 0);
        factory->Release();
      }
      // The record is closed; the resource becomes the request's data.
      request.ReleaseData();
      if (resource) {
        resource->SetKey(request.key);
        request.resource = resource;
        if (request.keep || request.hold) {
          if (!request.keep && manager) manager->AddToCaches(request.key, resource);
        } else if (manager) {
          manager->AddToCaches(request.key, resource);
        }
        if (request.follow) RequestTextures(manager, resource, request.timeout);
        if (request.keep || request.hold) {
          // A key read twice (asked again while it waited for its links, or
          // linked again after it was read) is kept once: the entry already
          // kept absorbs the new one, whose resource is let go.
          auto kept = Find(*mpKept, request.key);
          if (kept != mpKept->end()) Merge(*kept, request, true);
          else mpKept->push_back(std::move(request));
        }
      }
    }
    if (Now() - begin > budget || taken >= limit) break;
  }
  for (auto it = mpKept->begin(); it != mpKept->end();) {
    if (it->timeout != 0 && it->start + it->timeout < now) it = mpKept->erase(it);
    else ++it;
  }
  return true;
}

bool cKVPersistSpecLoader::CancelRequest(const cJQResourceKey& key) {
  bool removed = false;
  {
    cJQLockHolder hold(mpWorker->lock);
    // The key being read has its result dropped when the read returns. A
    // key can be read again (as a link) while an earlier read of it waits
    // in the done list, so every list is searched as well.
    if (mpWorker->current && mpWorker->current->key == key) {
      mpWorker->current.reset();
      removed = true;
    }
    for (tList* list : {&mpWorker->pending, &mpWorker->waiting, &mpWorker->done}) {
      auto it = Find(*list, key);
      if (it == list->end()) continue;
      // A request that was not read yet no longer holds back what waits for it.
      const cJQResourceKey link = list == &mpWorker->done ? cJQResourceKey{} : it->link;
      mpWorker->doomed.splice(mpWorker->doomed.end(), *list, it);
      ReleaseParents(*mpWorker, link);
      removed = true;
    }
  }
  FreeDoomed(*mpWorker);
  if (removed) return true;
  auto it = Find(*mpKept, key);
  if (it == mpKept->end()) return false;
  mpKept->erase(it);
  return true;
}

bool cKVPersistSpecLoader::IsLoaded(const cJQResourceKey& key) {
  cIJQResourceManager* manager = Manager();
  return (manager && manager->IsResourceCached(key)) || Find(*mpKept, key) != mpKept->end();
}

bool cKVPersistSpecLoader::IsPending(const cJQResourceKey& key) {
  cJQLockHolder hold(mpWorker->lock);
  if (mpWorker->current && mpWorker->current->key == key) return true;
  for (tList* list : {&mpWorker->pending, &mpWorker->waiting, &mpWorker->done})
    if (Find(*list, key) != list->end()) return true;
  return false;
}

bool cKVPersistSpecLoader::TakeLoaded(const cJQResourceKey& key, uint32 iid, void** out, uint32 a, uint32 b,
                                      bool* fromLoader) {
  auto it = Find(*mpKept, key);
  if (it != mpKept->end()) {
    ++mnTaken;
    const bool ok = it->resource && it->resource->QueryInterface(iid, out);
    mpKept->erase(it);
    if (fromLoader) *fromLoader = true;
    return ok;
  }
  if (fromLoader) *fromLoader = false;
  if (CancelRequest(key)) ++mnCancelled;
  else ++mnNotRequested;
  cIJQResourceManager* manager = Manager();
  return manager && manager->LoadResourceUncached(key, iid, out, a, b);
}

void cKVPersistSpecLoader::CancelAll() {
  {
    cJQLockHolder hold(mpWorker->lock);
    for (tList* list : {&mpWorker->pending, &mpWorker->waiting, &mpWorker->done})
      mpWorker->doomed.splice(mpWorker->doomed.end(), *list);
    mpWorker->current.reset();
    mpWorker->followed.clear();
  }
  FreeDoomed(*mpWorker);
  mpKept->clear();
}

bool cKVPersistSpecLoader::GetStatistics(uint32* taken, uint32* discarded, uint32* cancelled, uint32* notRequested) {
  if (taken) *taken = mnTaken;
  if (discarded) *discarded = mnDiscarded;
  if (cancelled) *cancelled = mnCancelled;
  if (notRequested) *notRequested = mnNotRequested;
  return true;
}
