#include "framework/core/JQConnectionObject.h"

#include "framework/core/JQConnectionRegistry.h"

namespace {
cIJQAttributeInfoRegistry* gInfoRegistry = nullptr;
}  // namespace

void JQSetAttributeInfoRegistry(cIJQAttributeInfoRegistry* registry) { gInfoRegistry = registry; }
cIJQAttributeInfoRegistry* JQGetAttributeInfoRegistry() { return gInfoRegistry; }

bool cJQConnectionObject::QueryInterface(uint32 iid, void** out) {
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

uint32 cJQConnectionObject::AddRef() {
  mnCountWord = (mnCountWord & kLinkedBit) | ((mnCountWord + 1) & ~kLinkedBit);
  return mnCountWord & ~kLinkedBit;
}

uint32 cJQConnectionObject::Release() {
  uint32 count = mnCountWord & ~kLinkedBit;
  if (count > 1) {
    mnCountWord = (mnCountWord & kLinkedBit) | (count - 1);
    return count - 1;
  }
  // The count stays at 1 while the links go, so that a reference taken and
  // dropped by a notice handler does not come back here.
  if (cJQConnectionRegistry* registry = JQGetConnectionRegistry()) registry->DisconnectAll(this);
  delete this;
  return 0;
}

void cJQConnectionObject::HandleEvent(uint32 eventId, uintptr_t, cJQAttributeValue*, cIJQAttributeObject*) {
  if (eventId != kMsgConnectionChanged) return;
  cJQConnectionRegistry* registry = JQGetConnectionRegistry();
  bool linked = registry && registry->HasOutgoing(this);
  mnCountWord = linked ? (mnCountWord | kLinkedBit) : (mnCountWord & ~kLinkedBit);
}

void cJQConnectionObject::SendEvent(uint32 eventId, uintptr_t a, cJQAttributeValue* b) {
  if (!(mnCountWord & kLinkedBit)) return;
  cJQConnectionRegistry* registry = JQGetConnectionRegistry();
  if (!registry) return;
  std::vector<sJQConnectionEnd> targets;
  registry->CollectOutgoing(this, eventId, targets);
  uint64 generation = registry->GetGeneration();
  for (const sJQConnectionEnd& end : targets) {
    // Links changed under way: call only targets that are still linked (a
    // target destroyed meanwhile has lost its links).
    if (registry->GetGeneration() != generation && !registry->IsLinked(this, eventId, end.other, end.otherEventId))
      continue;
    end.other->HandleEvent(end.otherEventId, a, b, this);
  }
}

bool cJQConnectionObject::QueryEvent(uint32 eventId, uintptr_t a, cJQAttributeValue* b) {
  if (!(mnCountWord & kLinkedBit)) return false;
  cJQConnectionRegistry* registry = JQGetConnectionRegistry();
  if (!registry) return false;
  std::vector<sJQConnectionEnd> targets;
  registry->CollectOutgoing(this, eventId, targets);
  if (targets.empty()) return false;
  uint64 generation = registry->GetGeneration();
  bool all = true;
  for (const sJQConnectionEnd& end : targets) {
    if (registry->GetGeneration() != generation && !registry->IsLinked(this, eventId, end.other, end.otherEventId))
      continue;
    if (!end.other->HandleQuery(end.otherEventId, a, b)) all = false;
  }
  return all;
}

bool cJQConnectionObject::AddEventListener(uint32 eventId, cIJQAttributeObject* target, uint32 targetEventId) {
  cJQConnectionRegistry* registry = JQGetConnectionRegistry();
  return registry && registry->Connect(this, eventId, target, targetEventId);
}

bool cJQConnectionObject::RemoveEventListener(uint32 eventId, cIJQAttributeObject* target, uint32 targetEventId) {
  cJQConnectionRegistry* registry = JQGetConnectionRegistry();
  return registry && registry->Disconnect(this, eventId, target, targetEventId);
}

uint32 cJQConnectionObject::GetAttributeInfoCount() { return gInfoRegistry ? gInfoRegistry->Count() : 0; }

void cJQConnectionObject::GetAttributeInfoIds(std::vector<uint32>& out) {
  out.clear();
  if (!gInfoRegistry) return;
  std::vector<sJQAttributeInfo> all;
  gInfoRegistry->GetAll(all);
  for (const auto& info : all) out.push_back(info.id);
}

bool cJQConnectionObject::GetAttributeInfo(sJQAttributeInfo* out, uint32 eventId) {
  if (!out) return false;
  *out = sJQAttributeInfo();
  return gInfoRegistry && gInfoRegistry->Find(eventId, out);
}
