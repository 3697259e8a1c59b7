/*
 * Turns watched attribute events and queries into messages for one target listener. Watch enters
 * an event id in the table and connects the bridge to the source; HandleEvent and HandleQuery look
 * the id up and hand it to Forward. Events go on to the base class whatever the target answers,
 * while a query stops at a target that returns true.
 */
#include "framework/core/JQEventMessageBridge.h"

#include "framework/core/JQConnectionRegistry.h"

bool cJQEventMessageBridge::QueryInterface(uint32 iid, void** out) {
  if (iid == kIIDJQEventMessageBridge) {
    *out = static_cast<cIJQEventMessageBridge*>(this);
    AddRef();
    return true;
  }
  return cJQAttributeObject::QueryInterface(iid, out);
}

bool cJQEventMessageBridge::Forward(uint32 eventId, uintptr_t a, cAttributeValue* b) {
  // The local reference keeps the target alive if DoMessage leads to DropAll or SetTarget, which
  // change mTarget.
  cJQRefPtr<cIJQMessageListener> target = mTarget;
  if (!target) return false;
  cJQRefPtr<cIJQMessage> message(JQNewMessage());
  message->SetType(kMsgBridgedEvent);
  message->SetData0(eventId);
  message->SetData1(a);
  // The address itself travels, not a copy, so it is good only as long as the caller's value.
  message->SetData2(reinterpret_cast<JQMessageWord>(b));
  return target->DoMessage(message.get());
}

// A link holds no reference on the bridge, and the target may let go of the
// bridge's last reference while it handles the message (a window that closes
// on it): the bridge keeps itself alive until it is done with the event.
void cJQEventMessageBridge::HandleEvent(uint32 eventId, uintptr_t a, cAttributeValue* b,
                                        cIJQAttributeObject* source) {
  cJQRefPtr<cJQEventMessageBridge> self(this);
  if (mWatched.Contains(eventId)) Forward(eventId, a, b);
  cJQAttributeObject::HandleEvent(eventId, a, b, source);
}

bool cJQEventMessageBridge::HandleQuery(uint32 eventId, uintptr_t a, cAttributeValue* b) {
  cJQRefPtr<cJQEventMessageBridge> self(this);
  if (mWatched.Contains(eventId) && Forward(eventId, a, b)) return true;
  return cJQAttributeObject::SendQuery(eventId, a, b);
}

bool cJQEventMessageBridge::WatchAll() {
  // This only fills the table; it links the bridge to no source.
  for (const auto& [id, info] : cJQAttributeInfoRegistry::Get()) mWatched.Enter(info);
  return true;
}

bool cJQEventMessageBridge::DropAll() {
  if (cJQConnectionRegistry* registry = JQGetConnectionRegistry())
    registry->DisconnectAll(static_cast<cIJQAttributeObject*>(this));
  mWatched = cAttributeInfoTable();
  mTarget.Clear();
  return true;
}

bool cJQEventMessageBridge::SetTarget(cIJQMessageListener* listener) {
  mTarget = listener;
  return true;
}

bool cJQEventMessageBridge::Watch(cIJQAttributeObject* source, uint32 eventId) {
  if (!source) return false;
  cAttributeInfo info;
  // Only an id new to the table raises the update event. A source without info for the id is still
  // connected, but an id missing from the table is not forwarded.
  if (source->GetAttributeInfo(&info, eventId) && info.id == eventId && !mWatched.Contains(eventId)) {
    mWatched.Enter(info);
    cAttributeValueNone updated;
    SendEvent(kMsgAttributeInfosUpdated, 0, &updated);
  }
  return source->Connect(eventId, this, eventId);
}
