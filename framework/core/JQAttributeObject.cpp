#include "framework/core/JQAttributeObject.h"

#include "framework/core/JQConnectionRegistry.h"

namespace {

// The listeners of the sends under way, one stretch per send (sends nest
// when a listener sends). It keeps its room, so a send allocates nothing
// once the stack has grown to the deepest use. Main thread only.
std::vector<sJQConnectionEnd>& SendStack() {
  static auto* stack = [] {
    auto* s = new std::vector<sJQConnectionEnd>();
    s->reserve(64);
    return s;
  }();
  return *stack;
}

// Takes the stretch above `base` off the stack when the send ends.
struct sSendStretch {
  std::vector<sJQConnectionEnd>& stack;
  size_t base;
  explicit sSendStretch(std::vector<sJQConnectionEnd>& s) : stack(s), base(s.size()) {}
  ~sSendStretch() { stack.resize(base); }
};

}  // namespace

bool cJQAttributeObject::QueryInterface(uint32 iid, void** out) {
  if (!out) return false;
  if (iid == kIIDJQAttributeObjectNoRef) {
    *out = static_cast<cIJQAttributeObject*>(this);
    return true;
  }
  if (iid == kIIDJQUnknown || iid == kIIDJQAttributeObject) {
    *out = static_cast<cIJQAttributeObject*>(this);
    AddRef();
    return true;
  }
  return false;
}

uint32 cJQAttributeObject::AddRef() {
  ++mnCountWord;
  return mnCountWord & ~kConnectionFlag;
}

uint32 cJQAttributeObject::Release() {
  // Count 1 is the last reference (a Release without any reference taken
  // ends the object as well rather than wrapping the count into the flag).
  if ((mnCountWord & ~kConnectionFlag) <= 1) {
    // The count stays at 1 while the links go, so that a reference taken and
    // dropped by a notice handler does not come back here.
    if (cJQConnectionRegistry* registry = JQGetConnectionRegistry())
      registry->DisconnectAll(static_cast<cIJQAttributeObject*>(this));
    delete this;
    return 0;
  }
  --mnCountWord;
  return mnCountWord & ~kConnectionFlag;
}

void cJQAttributeObject::HandleEvent(uint32 eventId, uintptr_t, cAttributeValue*, cIJQAttributeObject*) {
  if (eventId != kMsgConnectionChanged) return;
  cJQConnectionRegistry* registry = JQGetConnectionRegistry();
  bool linked = registry && registry->HasOutgoing(static_cast<cIJQAttributeObject*>(this));
  if (linked != ((mnCountWord & kConnectionFlag) != 0)) mnCountWord ^= kConnectionFlag;
}

bool cJQAttributeObject::HandleQuery(uint32 eventId, uintptr_t p1, cAttributeValue* p2) {
  return SendQuery(eventId, p1, p2);
}

void cJQAttributeObject::SendEvent(uint32 eventId, uintptr_t p1, cAttributeValue* p2) {
  if (mnCountWord & kConnectionFlag) Deliver(eventId, p1, p2);
}

bool cJQAttributeObject::SendQuery(uint32 eventId, uintptr_t p1, cAttributeValue* p2) {
  return (mnCountWord & kConnectionFlag) && Ask(eventId, p1, p2);
}

void cJQAttributeObject::Deliver(uint32 eventId, uintptr_t p1, cAttributeValue* p2) {
  cJQConnectionRegistry* registry = JQGetConnectionRegistry();
  if (!registry) return;
  auto* self = static_cast<cIJQAttributeObject*>(this);
  sSendStretch stretch(SendStack());
  registry->AppendOutgoing(self, eventId, stretch.stack);
  const size_t end = stretch.stack.size();
  const uint64 generation = registry->GetGeneration();
  for (size_t i = stretch.base; i < end; ++i) {
    // Copied: a nested send may move the stack.
    sJQConnectionEnd link = stretch.stack[i];
    // Links changed under way: call only listeners that are still linked (a
    // listener destroyed meanwhile has lost its links).
    if (registry->GetGeneration() != generation && !registry->IsLinked(self, eventId, link.other, link.otherEventId))
      continue;
    link.other->HandleEvent(link.otherEventId, p1, p2, self);
  }
}

bool cJQAttributeObject::Ask(uint32 eventId, uintptr_t p1, cAttributeValue* p2) {
  cJQConnectionRegistry* registry = JQGetConnectionRegistry();
  if (!registry) return false;
  auto* self = static_cast<cIJQAttributeObject*>(this);
  sSendStretch stretch(SendStack());
  registry->AppendOutgoing(self, eventId, stretch.stack);
  const size_t end = stretch.stack.size();
  const uint64 generation = registry->GetGeneration();
  bool asked = false;
  bool all = true;
  for (size_t i = stretch.base; i < end; ++i) {
    sJQConnectionEnd link = stretch.stack[i];
    if (registry->GetGeneration() != generation && !registry->IsLinked(self, eventId, link.other, link.otherEventId))
      continue;
    asked = true;
    if (!link.other->HandleQuery(link.otherEventId, p1, p2)) all = false;
  }
  return asked && all;
}

bool cJQAttributeObject::SetAttribute(uint32, uint32, const cAttributeValue*) { return false; }

bool cJQAttributeObject::GetAttribute(cAttributeValue*, uint32, uint32) { return false; }

bool cJQAttributeObject::Connect(uint32 eventId, cIJQAttributeObject* listener, uint32 listenerEventId) {
  cJQConnectionRegistry* registry = JQGetConnectionRegistry();
  return registry && listener &&
         registry->Connect(static_cast<cIJQAttributeObject*>(this), eventId, listener, listenerEventId);
}

bool cJQAttributeObject::Disconnect(uint32 eventId, cIJQAttributeObject* listener, uint32 listenerEventId) {
  cJQConnectionRegistry* registry = JQGetConnectionRegistry();
  return registry && listener &&
         registry->Disconnect(static_cast<cIJQAttributeObject*>(this), eventId, listener, listenerEventId);
}

const cAttributeInfoTable& cJQAttributeObject::GetAttributeInfoTable() { return JQAttributeObjectInfoTable(); }

uint32 cJQAttributeObject::GetAttributeInfoCount() { return GetAttributeInfoTable().Count(); }

void cJQAttributeObject::GetAttributeInfoIds(cJQIteratorRange& out) { GetAttributeInfoTable().GetIds(out); }

bool cJQAttributeObject::GetAttributeInfo(cAttributeInfo* out, uint32 id) {
  if (!out) return false;
  const cAttributeInfo& info = GetAttributeInfoTable().Find(id);
  *out = info;
  return &info != &cAttributeInfoTable::Empty();
}

bool cJQAttributeObject::IsAttributeKind(uint32 attributeId, const cAttributeValue* value) {
  if (!value) return false;
  const cAttributeInfo& info = GetAttributeInfoTable().Find(attributeId);
  return info.id == attributeId && info.valueTypeId != 0 && value->GetTypeId() == info.valueTypeId;
}
