#include "framework/core/JQEventMessageBridge.h"

#include "framework/core/JQConnectionRegistry.h"

bool cJQEventMessageBridge::QueryInterface(uint32 iid, void** out) {
  if (iid == kIIDJQEventMessageBridge) {
    *out = static_cast<cIJQEventMessageBridge*>(this);
    AddRef();
    return true;
  }
  return cJQConnectionObject::QueryInterface(iid, out);
}

bool cJQEventMessageBridge::IsWatched(uint32 eventId) const {
  for (const auto& info : mWatched)
    if (info.id == eventId) return true;
  return false;
}

bool cJQEventMessageBridge::Forward(uint32 eventId, uintptr_t a, cJQAttributeValue* b) {
  cJQRefPtr<cIJQMessageListener> target = mTarget;
  if (!target) return false;
  cJQRefPtr<cIJQMessage> message(JQNewMessage());
  message->SetType(kMsgBridgedEvent);
  message->SetData0(eventId);
  message->SetData1(a);
  message->SetData2(reinterpret_cast<JQMessageWord>(b));
  return target->DoMessage(message.get());
}

void cJQEventMessageBridge::HandleEvent(uint32 eventId, uintptr_t a, cJQAttributeValue* b,
                                        cIJQAttributeObject* source) {
  if (IsWatched(eventId)) Forward(eventId, a, b);
  cJQConnectionObject::HandleEvent(eventId, a, b, source);
}

bool cJQEventMessageBridge::HandleQuery(uint32 eventId, uintptr_t a, cJQAttributeValue* b) {
  if (IsWatched(eventId) && Forward(eventId, a, b)) return true;
  return cJQConnectionObject::QueryEvent(eventId, a, b);
}

void cJQEventMessageBridge::GetAttributeInfoIds(std::vector<uint32>& out) {
  out.clear();
  for (const auto& info : mWatched) out.push_back(info.id);
}

bool cJQEventMessageBridge::GetAttributeInfo(sJQAttributeInfo* out, uint32 eventId) {
  if (!out) return false;
  *out = sJQAttributeInfo();
  for (const auto& info : mWatched) {
    if (info.id == eventId) {
      *out = info;
      return true;
    }
  }
  return false;
}

bool cJQEventMessageBridge::WatchAll() {
  if (cIJQAttributeInfoRegistry* registry = JQGetAttributeInfoRegistry()) {
    std::vector<sJQAttributeInfo> all;
    registry->GetAll(all);
    mWatched.insert(mWatched.end(), all.begin(), all.end());
  }
  return true;
}

bool cJQEventMessageBridge::DropAll() {
  if (cJQConnectionRegistry* registry = JQGetConnectionRegistry())
    registry->DisconnectAll(static_cast<cIJQAttributeObject*>(this));
  mWatched.clear();
  mTarget.Clear();
  return true;
}

bool cJQEventMessageBridge::SetTarget(cIJQMessageListener* listener) {
  mTarget = listener;
  return true;
}

bool cJQEventMessageBridge::Watch(cIJQAttributeObject* source, uint32 eventId) {
  if (!source) return false;
  sJQAttributeInfo info;
  if (source->GetAttributeInfo(&info, eventId) && info.id == eventId && !IsWatched(eventId)) {
    mWatched.push_back(info);
    cJQEmptyAttributeValue updated(kTypeAttributeInfosUpdatedValue);
    SendEvent(kMsgAttributeInfosUpdated, 0, &updated);
  }
  return source->AddEventListener(eventId, this, eventId);
}
