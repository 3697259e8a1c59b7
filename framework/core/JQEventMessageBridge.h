#pragma once
// The event bridge: an attribute object that turns the events of the sources
// linked to it into framework messages for one listener. It watches a list of
// event descriptors; an event whose id is in the list becomes a message of
// type kMsgBridgedEvent with data word 0 = the event id, 1 = a, 2 = b.
#include "framework/core/JQAttributeObject.h"
#include "framework/core/JQMessage.h"

constexpr uint32 kCLSIDJQEventMessageBridge = 0xAD6C43E8;
constexpr uint32 kIIDJQEventMessageBridge = 0xAD6C43F1;
constexpr uint32 kMsgBridgedEvent = 0xED6C1159;

class cIJQEventMessageBridge : public cIJQUnknown {
 public:
  // Lists every descriptor of the program-wide registry.
  virtual bool WatchAll() = 0;
  // Unlinks the bridge everywhere, empties the list, drops the target.
  virtual bool DropAll() = 0;
  // Held by reference.
  virtual bool SetTarget(cIJQMessageListener* listener) = 0;
  // Lists the source's descriptor of the id (once; telling
  // "AttributeInfosUpdated" when it is new), then links the source to the
  // bridge under the id on both sides and returns the link's result.
  virtual bool Watch(cIJQAttributeObject* source, uint32 eventId) = 0;

 protected:
  ~cIJQEventMessageBridge() = default;
};

class cJQEventMessageBridge : public cJQAttributeObject, public cIJQEventMessageBridge {
 public:
  cJQEventMessageBridge() = default;
  ~cJQEventMessageBridge() override = default;

  bool QueryInterface(uint32 iid, void** out) override;
  uint32 AddRef() override { return cJQAttributeObject::AddRef(); }
  uint32 Release() override { return cJQAttributeObject::Release(); }

  void HandleEvent(uint32 eventId, uintptr_t a, cAttributeValue* b, cIJQAttributeObject* source) override;
  bool HandleQuery(uint32 eventId, uintptr_t a, cAttributeValue* b) override;
  // The watched descriptors.
  const cAttributeInfoTable& GetAttributeInfoTable() override { return mWatched; }

  bool WatchAll() override;
  bool DropAll() override;
  bool SetTarget(cIJQMessageListener* listener) override;
  bool Watch(cIJQAttributeObject* source, uint32 eventId) override;

 private:
  // The target's answer; false without a target.
  bool Forward(uint32 eventId, uintptr_t a, cAttributeValue* b);

  cJQRefPtr<cIJQMessageListener> mTarget;
  cAttributeInfoTable mWatched;
};
