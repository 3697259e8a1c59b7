/*
 * Keeps the lifetime of a message and its held objects, and the flag bits beside them. A message
 * starts at count 0 and dies in Release; SetObject takes references that the destructor gives
 * back. The factory pointer is only stored and returned here.
 */
#include "framework/core/JQMessage.h"

namespace {
tJQFlaggedMessageFactory gFlaggedMessageFactory = nullptr;
}  // namespace

void JQSetFlaggedMessageFactory(tJQFlaggedMessageFactory factory) { gFlaggedMessageFactory = factory; }
tJQFlaggedMessageFactory JQGetFlaggedMessageFactory() { return gFlaggedMessageFactory; }

cJQMessage* JQNewMessage() { return new cJQMessage(); }

cJQMessage::~cJQMessage() {
  // Objects 3, 2 and 1, in that order.
  cIJQUnknown* objects[3] = {mpObject3, mpObject2, mpObject1};
  // Nulled first, so that code run by a Release finds no pointer to a released object.
  mpObject3 = mpObject2 = mpObject1 = nullptr;
  for (cIJQUnknown* o : objects)
    if (o) o->Release();
}

bool cJQMessage::QueryInterface(uint32 iid, void** out) {
  if (iid != kIIDJQUnknown && iid != kIIDJQMessage && iid != kIIDJQMessage2) return false;
  *out = static_cast<cIJQMessage*>(this);
  AddRef();
  return true;
}

uint32 cJQMessage::Release() {
  uint32 previous = mnRefCount.fetch_sub(1, std::memory_order_acq_rel);
  if (previous < 2) {
    delete this;
    return 0;
  }
  return previous - 1;
}

bool cJQMessage::CreateSameType(uint32 iid, void** out) {
  auto* message = new cJQMessage();
  void* answer = nullptr;
  // The query gives the new message its first reference; when it is refused, the count is still 0
  // and the message is deleted directly.
  if (!message->QueryInterface(iid, &answer)) {
    delete message;
    return false;
  }
  // Only the type is copied, as stored (its flag follows the type).
  message->SetType(mnType);
  *out = answer;
  return true;
}

void cJQMessage::SetType(uint32 type) {
  mnType = type;
  mnFlags = static_cast<uint8>(type ? (mnFlags | kJQMsgFlagType) : (mnFlags & ~kJQMsgFlagType));
}

bool cJQMessage::QueryObject1(uint32 iid, void** out) {
  // SetRaw can set the bit without an object, so the pointer is checked too.
  if (!(mnFlags & kJQMsgFlagObject1) || !mpObject1) return false;
  return mpObject1->QueryInterface(iid, out);
}

bool cJQMessage::QueryObject3(uint32 iid, void** out) {
  if (!(mnFlags & kJQMsgFlagObject3) || !mpObject3) return false;
  return mpObject3->QueryInterface(iid, out);
}

void cJQMessage::SetObject(cIJQUnknown*& slot, uint8 bit, cIJQUnknown* object) {
  if (object != slot) {
    // Counted before the old object is released, which may hold the last other reference to it.
    if (object) object->AddRef();
    cIJQUnknown* old = slot;
    slot = object;
    if (old) old->Release();
  }
  mnFlags = static_cast<uint8>(object ? (mnFlags | bit) : (mnFlags & ~bit));
}
