#include "persist/KVPersistLoadQueue.h"

#include <algorithm>
#include <vector>

#include "framework/core/JQEvent.h"
#include "framework/core/JQSystemService.h"
#include "persist/JQDBCompression.h"
#include "persist/JQDBPackageFile.h"
#include "persist/JQResourceManager.h"
#include "persist/KVMemoryRecord.h"
#include "persist/KVPersistSystem.h"

struct cKVPersistSpecLoader::sRequest {
  cJQResourceKey key;
  cJQResourceKey link;
  uint32 start = 0, priority = 0, timeout = 0, hold = 0;
  bool keep = false, follow = false;
  // What was read: stored bytes of a package record, or an opened record;
  // after the hand-out, the resource.
  std::vector<uint8> raw;
  bool hasRaw = false, compressed = false;
  uint32 uncompressed = 0;
  cJQDBRecord* record = nullptr;
  cJQDBSegment* segment = nullptr;
  cJQPersistResource* resource = nullptr;

  bool HasData() const { return hasRaw || record || resource; }
  void ReleaseData() {
    if (record) {
      if (segment) segment->CloseRecord(record);
      record->Release();
    }
    if (segment) segment->Release();
    if (resource) resource->Release();
    record = nullptr;
    segment = nullptr;
    resource = nullptr;
    raw.clear();
    hasRaw = false;
  }
};

struct cKVPersistSpecLoader::sWorker {
  cKVPersistSpecLoader* owner = nullptr;
  cJQEvent event{true};
  cJQCriticalSection lock;
  bool stop = false;
  std::list<sRequest> pending, waiting, done;
  bool hasCurrent = false, currentCancelled = false;
  cJQResourceKey current;
  std::function<uint32()> now;
};

namespace {

using tList = std::list<cKVPersistSpecLoader::sRequest>;

void Merge(cKVPersistSpecLoader::sRequest& kept, const cKVPersistSpecLoader::sRequest& incoming, bool lowerPriority) {
  kept.start = incoming.start;
  kept.timeout = (kept.timeout == 0 || incoming.timeout == 0) ? 0 : std::max(kept.timeout, incoming.timeout);
  kept.hold = (kept.hold == 0 || incoming.hold == 0) ? 0 : std::max(kept.hold, incoming.hold);
  kept.keep = kept.keep && incoming.keep;
  kept.follow = kept.follow || incoming.follow;
  if (kept.follow && incoming.link.mnGroup != 0) kept.link = incoming.link;
  if (lowerPriority) kept.priority = std::min(kept.priority, incoming.priority);
}

// Inserts by priority; an entry of the same key met before the insertion
// point absorbs the request, one met after it is removed.
void InsertOrdered(tList& list, const cKVPersistSpecLoader::sRequest& request, bool lowerPriority) {
  bool inserted = false;
  for (auto it = list.begin(); it != list.end();) {
    if (!inserted && it->priority >= request.priority) {
      list.insert(it, request);
      inserted = true;
    }
    if (it->key == request.key) {
      if (!inserted) {
        Merge(*it, request, lowerPriority);
        return;
      }
      it->ReleaseData();
      it = list.erase(it);
      continue;
    }
    ++it;
  }
  if (!inserted) list.push_back(request);
}

tList::iterator Find(tList& list, const cJQResourceKey& key) {
  return std::find_if(list.begin(), list.end(), [&](const cKVPersistSpecLoader::sRequest& r) { return r.key == key; });
}

void ReleaseParents(cKVPersistSpecLoader::sWorker& w, cJQResourceKey link) {
  while (link.mnGroup != 0) {
    auto it = Find(w.waiting, link);
    if (it == w.waiting.end()) return;
    cKVPersistSpecLoader::sRequest parent = *it;
    w.waiting.erase(it);
    link = parent.link;
    InsertOrdered(w.done, parent, true);
  }
}

bool IsRawType(uint32 type) { return type == 0x1C4A276C || type == 0xAC4F8687 || type == 0xED534136; }

}  // namespace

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
  mpWorker->now = [this] { return Now(); };
  mbStarted = true;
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
  for (;;) {
    loader->mpWorker->event.Wait(cJQEvent::kInfinite);
    {
      cJQLockHolder hold(loader->mpWorker->lock);
      if (loader->mpWorker->stop) return 0;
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
  if (mpWorker->hasCurrent && mpWorker->current == key) return true;
  auto done = Find(mpWorker->done, key);
  if (done != mpWorker->done.end()) {
    Merge(*done, request, true);
    return true;
  }
  InsertOrdered(mpWorker->pending, request, false);
  mpWorker->event.Set();
  return true;
}

bool cKVPersistSpecLoader::RunPass() {
  sWorker& w = *mpWorker;
  cIJQResourceManager* manager = Manager();
  w.lock.Lock();
  while (!w.pending.empty()) {
    sRequest request = w.pending.front();
    w.pending.pop_front();
    const uint32 now = Now();
    if (request.timeout != 0 && now >= request.start + request.timeout) continue;
    w.hasCurrent = true;
    w.currentCancelled = false;
    w.current = request.key;
    w.lock.Unlock();

    cJQDBSegment* segment = nullptr;
    if (manager && !manager->FindSegmentWithKey(request.key, &segment)) {
      request.key.mnGroup = kDefaultResourceGroup;
      if (!manager->FindSegmentWithKey(request.key, &segment)) segment = nullptr;
    }
    bool opened = false;
    if (segment) {
      auto* packed = JQQuery<cJQDBSegmentPackedFile>(segment, kIIDJQDBSegmentPackedFile);
      if (packed && (!request.follow || IsRawType(request.key.mnType))) {
        const uint32 stored = packed->GetStoredSize(request.key);
        request.compressed = packed->IsRecordCompressed(request.key);
        request.uncompressed = packed->GetRecordSize(request.key);
        if (stored != 0xFFFFFFFF) {
          request.raw.resize(stored);
          uint32 got = stored;
          if (packed->ReadRecordStored(request.key, request.raw.data(), got) != 0xFFFFFFFF && got == stored)
            request.hasRaw = true;
        }
      } else if (segment->OpenRecord(request.key, &request.record, 1) && request.record) {
        request.segment = segment;
        segment->AddRef();
        opened = true;
      }
      if (packed) packed->Release();
      segment->Release();
    }

    w.lock.Lock();
    if (w.currentCancelled || !request.HasData()) {
      // Cancelled while it was read, or nothing found: its result is dropped.
      w.hasCurrent = false;
      request.ReleaseData();
      ReleaseParents(w, request.link);
      continue;
    }
    w.hasCurrent = false;
    if (!request.follow) {
      InsertOrdered(w.done, request, true);
    } else if (opened) {
      request.follow = false;
      uint32 queued = 0;
      if (auto* stream = dynamic_cast<cJQDBRecordStream*>(request.record)) {
        const uint32 position = stream->GetPosition();
        uint32 n = 0, version = 0;
        bool ok = stream->ReadUint32(&n);
        if (ok && (n >> 16) == 0xFFFF) {
          version = n & 0xFFFF;
          ok = stream->ReadUint32(&n);
        }
        for (uint32 i = 0; ok && i < n; ++i) {
          uint32 group, instance, high = 0, type;
          ok = stream->ReadUint32(&group) && stream->ReadUint32(&instance) &&
               (version < 1 || stream->ReadUint32(&high)) && stream->ReadUint32(&type);
          if (!ok) break;
          sRequest link;
          link.key = {type, request.key.mnGroup, instance, high};
          if (i + 1 == n) link.link = request.key;
          link.start = request.start;
          link.priority = request.priority;
          link.timeout = request.timeout;
          link.hold = request.hold;
          link.follow = true;
          InsertOrdered(w.pending, link, false);
          ++queued;
        }
        stream->SeekTo(position);
        request.follow = true;
      }
      if (queued) {
        w.waiting.push_back(request);
      } else {
        InsertOrdered(w.done, request, true);
        ReleaseParents(w, request.link);
      }
    } else {
      request.follow = false;
      InsertOrdered(w.done, request, true);
      ReleaseParents(w, request.link);
    }
    break;
  }
  const uint32 now = Now();
  for (auto it = w.waiting.begin(); it != w.waiting.end();) {
    if (it->timeout != 0 && it->start + it->timeout < now) {
      it->ReleaseData();
      it = w.waiting.erase(it);
    } else {
      ++it;
    }
  }
  if (w.pending.empty() && w.waiting.empty()) w.event.Reset();
  const bool stop = w.stop;
  w.lock.Unlock();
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

bool cKVPersistSpecLoader::HandOut(uint32 now, uint32 budget) {
  if (!mbStarted) return false;
  cIJQResourceManager* manager = Manager();
  const uint32 begin = Now();
  uint32 limit = 5000;
  for (uint32 taken = 0; taken < limit && Now() - begin <= budget; ++taken) {
    sRequest request;
    {
      cJQLockHolder hold(mpWorker->lock);
      if (mpWorker->done.empty()) break;
      request = mpWorker->done.front();
      mpWorker->done.pop_front();
    }
    if (!((request.hold != 0 || request.start > now) && request.HasData())) {
      request.ReleaseData();
      ++mnDiscarded;
      continue;
    }
    if (request.hasRaw && request.compressed) {
      std::vector<uint8> out(request.uncompressed);
      uint32 size = 0;
      cJQCompressor codec;
      if (codec.Decompress(request.raw.data(), uint32(request.raw.size()), out.data(), uint32(out.size()), size) &&
          size == request.uncompressed) {
        request.raw.swap(out);
        request.compressed = false;
        cJQLockHolder hold(mpWorker->lock);
        mpWorker->done.push_back(request);
        ++limit;
        continue;
      }
    }
    cIJQUnknown* recordObject = nullptr;
    cKVMemoryRecord* memory = nullptr;
    if (request.hasRaw) {
      memory = new cKVMemoryRecord();
      memory->AddRef();
      memory->SetKey(request.key);
      memory->Write(request.raw.data(), uint32(request.raw.size()));
      recordObject = static_cast<cIJQDBRecord*>(memory);
    } else if (request.record) {
      recordObject = static_cast<cIJQDBRecord*>(request.record);
    }
    cIJQPersistResourceFactory* factory = nullptr;
    cJQPersistResource* resource = nullptr;
    if (manager && recordObject && manager->GetFactoryForKey(request.key, &factory)) {
      factory->CreateAndLoad(recordObject, kIIDJQPersistResource, reinterpret_cast<void**>(&resource), 0, 0);
      factory->Release();
    }
    if (memory) memory->Release();
    request.ReleaseData();
    if (!resource) continue;
    resource->SetKey(request.key);
    request.resource = resource;
    if (request.keep || request.hold) {
      if (!request.keep && manager) manager->AddToCaches(request.key, resource);
      mpKept->push_back(request);
    } else {
      if (manager) manager->AddToCaches(request.key, resource);
      request.ReleaseData();
    }
  }
  for (auto it = mpKept->begin(); it != mpKept->end();) {
    if (it->timeout != 0 && it->start + it->timeout < now) {
      it->ReleaseData();
      it = mpKept->erase(it);
    } else {
      ++it;
    }
  }
  return true;
}

bool cKVPersistSpecLoader::CancelRequest(const cJQResourceKey& key) {
  {
    cJQLockHolder hold(mpWorker->lock);
    if (mpWorker->hasCurrent && mpWorker->current == key) {
      mpWorker->currentCancelled = true;
      return true;
    }
    for (tList* list : {&mpWorker->pending, &mpWorker->waiting, &mpWorker->done}) {
      auto it = Find(*list, key);
      if (it != list->end()) {
        it->ReleaseData();
        list->erase(it);
        return true;
      }
    }
  }
  auto it = Find(*mpKept, key);
  if (it == mpKept->end()) return false;
  it->ReleaseData();
  mpKept->erase(it);
  return true;
}

bool cKVPersistSpecLoader::IsLoaded(const cJQResourceKey& key) {
  cIJQResourceManager* manager = Manager();
  return (manager && manager->IsResourceCached(key)) || Find(*mpKept, key) != mpKept->end();
}

bool cKVPersistSpecLoader::IsPending(const cJQResourceKey& key) {
  cJQLockHolder hold(mpWorker->lock);
  if (mpWorker->hasCurrent && mpWorker->current == key) return true;
  for (tList* list : {&mpWorker->pending, &mpWorker->waiting, &mpWorker->done})
    if (Find(*list, key) != list->end()) return true;
  return false;
}

bool cKVPersistSpecLoader::TakeLoaded(const cJQResourceKey& key, uint32 iid, void** out, uint32 a, uint32 b,
                                      bool* fromLoader) {
  auto it = Find(*mpKept, key);
  if (it != mpKept->end()) {
    ++mnTaken;
    bool ok = it->resource && it->resource->QueryInterface(iid, out);
    it->ReleaseData();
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
    for (tList* list : {&mpWorker->pending, &mpWorker->waiting, &mpWorker->done}) {
      for (sRequest& r : *list) r.ReleaseData();
      list->clear();
    }
    if (mpWorker->hasCurrent) mpWorker->currentCancelled = true;
  }
  for (sRequest& r : *mpKept) r.ReleaseData();
  mpKept->clear();
}

bool cKVPersistSpecLoader::GetStatistics(uint32* taken, uint32* discarded, uint32* cancelled, uint32* notRequested) {
  if (taken) *taken = mnTaken;
  if (discarded) *discarded = mnDiscarded;
  if (cancelled) *cancelled = mnCancelled;
  if (notRequested) *notRequested = mnNotRequested;
  return true;
}
