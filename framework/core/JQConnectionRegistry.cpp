#include "framework/core/JQConnectionRegistry.h"

#include <atomic>
#include <tuple>

#include "framework/core/JQEventMessageBridge.h"
#include "framework/core/JQMouseGestureBinder.h"

namespace {

std::atomic<bool> gRegistryGone{false};

// The links of one object and event id, copied when the range is made.
class cLinkRange final : public cJQUnknown {
 public:
  std::vector<sJQConnectionEnd> ends;
};

class cCursor final : public cIJQConnectionCursor {
 public:
  cCursor(cLinkRange* range, size_t index) : mRange(range), mnIndex(index) {}
  bool QueryInterface(uint32 iid, void** out) override {
    if (iid != kIIDJQUnknown) return false;
    *out = static_cast<cIJQUnknown*>(this);
    AddRef();
    return true;
  }
  uint32 AddRef() override { return ++mnRefCount; }
  uint32 Release() override {
    if (mnRefCount < 2) {
      delete this;
      return 0;
    }
    return --mnRefCount;
  }
  bool Clone(cIJQConnectionCursor** out) override {
    auto* copy = new cCursor(mRange.get(), mnIndex);
    copy->AddRef();
    *out = copy;
    return true;
  }
  // Cursors of an empty range always compare equal.
  bool Equals(cIJQConnectionCursor* other) override {
    auto* o = static_cast<cCursor*>(other);
    if (!mRange || !o || !o->mRange) return true;
    return mRange.get() == o->mRange.get() && Position() == o->Position();
  }
  void Get(sJQConnectionEnd* out) override {
    *out = sJQConnectionEnd();
    if (mRange && mnIndex < mRange->ends.size()) *out = mRange->ends[mnIndex];
  }
  void Next() override {
    if (mRange && mnIndex < mRange->ends.size()) ++mnIndex;
  }

 private:
  size_t Position() const { return mRange ? std::min(mnIndex, mRange->ends.size()) : 0; }
  cJQRefPtr<cLinkRange> mRange;
  size_t mnIndex;
  uint32 mnRefCount = 0;
};

}  // namespace

bool cJQConnectionChangedValue::Assign(const cAttributeValue& other) {
  if (other.GetTypeId() != kTypeIdConnectionChangedValue) return false;
  const auto& o = static_cast<const cJQConnectionChangedValue&>(other);
  mnState = o.mnState;
  mpSource = o.mpSource;
  mpTarget = o.mpTarget;
  mnSourceEventId = o.mnSourceEventId;
  mnTargetEventId = o.mnTargetEventId;
  return true;
}

cIJQAttributeObject* JQAttributeObjectOf(cIJQUnknown* object) {
  if (!object) return nullptr;
  void* p = nullptr;
  if (!object->QueryInterface(kIIDJQAttributeObjectNoRef, &p)) return nullptr;
  return static_cast<cIJQAttributeObject*>(p);
}

cJQConnectionRegistry* JQGetConnectionRegistry() {
  if (gRegistryGone) return nullptr;
  static cJQConnectionRegistry registry;
  return &registry;
}

cJQConnectionRegistry::~cJQConnectionRegistry() { gRegistryGone = true; }

bool cJQConnectionRegistry::QueryInterface(uint32 iid, void** out) {
  if (iid != kIIDJQUnknown && iid != kIIDJQConnectionRegistry) return false;
  *out = static_cast<cIJQConnectionRegistry*>(this);
  return true;
}

bool cJQConnectionRegistry::Connect(cIJQUnknown* sourceObject, uint32 sourceEventId, cIJQUnknown* targetObject,
                                    uint32 targetEventId) {
  cIJQAttributeObject* source = JQAttributeObjectOf(sourceObject);
  cIJQAttributeObject* target = JQAttributeObjectOf(targetObject);
  if (!source || !target) return false;
  for (auto [map, key, link] : {std::tuple{&mOutgoing, source, sLink{sourceEventId, target, targetEventId}},
                                std::tuple{&mIncoming, target, sLink{targetEventId, source, sourceEventId}}}) {
    tLinks& links = (*map)[key];
    links.insert(std::upper_bound(links.begin(), links.end(), link, sByEventId()), link);
  }
  ++mnGeneration;
  Notify(0, source, sourceEventId, target, targetEventId);
  return true;
}

bool cJQConnectionRegistry::RemoveLink(tMap& map, cIJQAttributeObject* key, uint32 eventId,
                                       cIJQAttributeObject* other, uint32 otherEventId) {
  auto it = map.find(key);
  if (it == map.end()) return false;
  auto range = EventLinks(it->second, eventId);
  for (auto link = range.first; link != range.second; ++link) {
    if (link->other == other && link->otherEventId == otherEventId) {
      it->second.erase(link);
      if (it->second.empty()) map.erase(it);
      return true;
    }
  }
  return false;
}

bool cJQConnectionRegistry::Disconnect(cIJQUnknown* sourceObject, uint32 sourceEventId, cIJQUnknown* targetObject,
                                       uint32 targetEventId) {
  cIJQAttributeObject* source = JQAttributeObjectOf(sourceObject);
  cIJQAttributeObject* target = JQAttributeObjectOf(targetObject);
  if (!source || !target) return false;
  RemoveLink(mOutgoing, source, sourceEventId, target, targetEventId);
  RemoveLink(mIncoming, target, targetEventId, source, sourceEventId);
  ++mnGeneration;
  Notify(1, source, sourceEventId, target, targetEventId);
  return true;
}

bool cJQConnectionRegistry::DisconnectAll(cIJQUnknown* objectIn) {
  cIJQAttributeObject* object = JQAttributeObjectOf(objectIn);
  if (!object) return false;
  for (;;) {
    auto it = mOutgoing.find(object);
    if (it == mOutgoing.end() || it->second.empty()) break;
    sLink link = *it->second.begin();
    RemoveLink(mOutgoing, object, link.eventId, link.other, link.otherEventId);
    RemoveLink(mIncoming, link.other, link.otherEventId, object, link.eventId);
    ++mnGeneration;
    Notify(1, object, link.eventId, link.other, link.otherEventId);
  }
  for (;;) {
    auto it = mIncoming.find(object);
    if (it == mIncoming.end() || it->second.empty()) break;
    sLink link = *it->second.begin();
    RemoveLink(mIncoming, object, link.eventId, link.other, link.otherEventId);
    RemoveLink(mOutgoing, link.other, link.otherEventId, object, link.eventId);
    ++mnGeneration;
    Notify(1, link.other, link.otherEventId, object, link.eventId);
  }
  return true;
}

void cJQConnectionRegistry::Notify(uint32 state, cIJQAttributeObject* source, uint32 sourceEventId,
                                   cIJQAttributeObject* target, uint32 targetEventId) {
  cJQConnectionChangedValue value;
  value.mnState = state;
  value.mpSource = source;
  value.mpTarget = target;
  value.mnSourceEventId = sourceEventId;
  value.mnTargetEventId = targetEventId;
  source->HandleEvent(kMsgConnectionChanged, 0, &value, nullptr);
  target->HandleEvent(kMsgConnectionChanged, 0, &value, nullptr);
}

bool cJQConnectionRegistry::HasOutgoing(cIJQUnknown* object) {
  return mOutgoing.count(JQAttributeObjectOf(object)) != 0;
}

bool cJQConnectionRegistry::HasIncoming(cIJQUnknown* object) {
  return mIncoming.count(JQAttributeObjectOf(object)) != 0;
}

uint32 cJQConnectionRegistry::Count(const tMap& map, cIJQAttributeObject* key, uint32 eventId) {
  auto it = map.find(key);
  if (it == map.end()) return 0;
  auto links = EventLinks(it->second, eventId);
  return static_cast<uint32>(links.second - links.first);
}

uint32 cJQConnectionRegistry::CountOutgoing(cIJQUnknown* object, uint32 eventId) {
  return Count(mOutgoing, JQAttributeObjectOf(object), eventId);
}

uint32 cJQConnectionRegistry::CountIncoming(cIJQUnknown* object, uint32 eventId) {
  return Count(mIncoming, JQAttributeObjectOf(object), eventId);
}

void cJQConnectionRegistry::Range(const tMap& map, sJQConnectionRange* out, cIJQAttributeObject* key,
                                  uint32 eventId) {
  out->range.Clear();
  out->begin.Clear();
  out->end.Clear();
  auto it = map.find(key);
  cLinkRange* range = nullptr;
  if (it != map.end()) {
    auto links = EventLinks(it->second, eventId);
    if (links.first != links.second) {
      range = new cLinkRange();
      for (auto link = links.first; link != links.second; ++link)
        range->ends.push_back({link->other, link->otherEventId});
    }
  }
  out->range = static_cast<cIJQUnknown*>(range);
  out->begin = new cCursor(range, 0);
  out->end = new cCursor(range, range ? range->ends.size() : 0);
}

void cJQConnectionRegistry::GetOutgoing(sJQConnectionRange* out, cIJQUnknown* object, uint32 eventId) {
  if (out) Range(mOutgoing, out, JQAttributeObjectOf(object), eventId);
}

void cJQConnectionRegistry::GetIncoming(sJQConnectionRange* out, cIJQUnknown* object, uint32 eventId) {
  if (out) Range(mIncoming, out, JQAttributeObjectOf(object), eventId);
}

bool cJQConnectionRegistry::IsLinked(cIJQAttributeObject* source, uint32 sourceEventId, cIJQAttributeObject* target,
                                     uint32 targetEventId) const {
  auto it = mOutgoing.find(source);
  if (it == mOutgoing.end()) return false;
  auto links = EventLinks(it->second, sourceEventId);
  for (auto link = links.first; link != links.second; ++link)
    if (link->other == target && link->otherEventId == targetEventId) return true;
  return false;
}

bool cJQConnectionRegistry::IsConnected(cIJQUnknown* source, uint32 sourceEventId, cIJQUnknown* target,
                                        uint32 targetEventId) {
  return IsLinked(JQAttributeObjectOf(source), sourceEventId, JQAttributeObjectOf(target), targetEventId);
}

void cJQConnectionRegistry::AppendOutgoing(cIJQAttributeObject* object, uint32 eventId,
                                           std::vector<sJQConnectionEnd>& out) {
  const tLinks* all = OutgoingOf(object);
  if (!all) return;
  // Objects have few links: a plain scan of the sorted list beats a search.
  for (const sLink& link : *all) {
    if (link.eventId > eventId) break;
    if (link.eventId == eventId) out.push_back({link.other, link.otherEventId});
  }
}

const cJQConnectionRegistry::tLinks* cJQConnectionRegistry::OutgoingOf(cIJQAttributeObject* object) {
  if (object != mpLastSource || mnGeneration != mnLastGeneration) {
    auto it = mOutgoing.find(object);
    mpLastSource = object;
    mpLastLinks = it == mOutgoing.end() ? nullptr : &it->second;
    mnLastGeneration = mnGeneration;
  }
  return mpLastLinks;
}

// ---- service and director ----

bool cJQConnectionRegistryService::QueryInterface(uint32 iid, void** out) {
  if (iid == kIIDJQConnectionService) {
    *out = static_cast<cIJQConnectionService*>(this);
    AddRef();
    return true;
  }
  return cJQSystemService::QueryInterface(iid, out);
}

namespace {
cIJQUnknown* NewService() { return static_cast<cIJQSystemService*>(new cJQConnectionRegistryService()); }
cIJQUnknown* NewBridge() { return static_cast<cIJQAttributeObject*>(new cJQEventMessageBridge()); }
cIJQUnknown* NewBinder() { return static_cast<cIJQMouseGestureBinder*>(new cJQMouseGestureBinder()); }
}  // namespace

cJQConnectionModuleDirector::cJQConnectionModuleDirector() {
  RegisterClass(kCLSIDJQConnectionRegistry, &NewService);
  RegisterClass(kCLSIDJQEventMessageBridge, &NewBridge);
  RegisterClass(kCLSIDJQMouseGestureBinder, &NewBinder);
}

bool cJQConnectionModuleDirector::OnStart(cIJQCOM* com) {
  // The attribute-info registry with its first two descriptors, before any
  // attribute object asks for a class table.
  cJQAttributeInfoRegistry::Get();
  if (!com) return true;
  cJQRefPtr<cIJQSystemService> service;
  if (com->CreateObject(kCLSIDJQConnectionRegistry, kIIDJQSystemService, service.AsOutVoid()) && service) {
    cIJQFrameWork* framework = com->GetFrameWork();
    if (!framework) framework = JQFrameWorkInstance();
    if (framework) framework->RegisterService(service.get());
  }
  return true;
}

cJQConnectionModuleDirector* JQGetConnectionModuleDirector() {
  static cJQConnectionModuleDirector* director = new cJQConnectionModuleDirector();
  return director;
}
