#pragma once
// The event bridge: an attribute object that turns the events of the sources
// linked to it into framework messages for one listener. It watches a list of
// event descriptors; an event whose id is in the list becomes a message of
// type kMsgBridgedEvent with data word 0 = the event id, 1 = a, 2 = b.
#include <vector>

#include "framework/core/JQConnectionObject.h"
#include "framework/core/JQMessage.h"

constexpr uint32 kCLSIDJQEventMessageBridge = 0xAD6C43E8;
constexpr uint32 kIIDJQEventMessageBridge = 0xAD6C43F1;
constexpr uint32 kMsgBridgedEvent = 0xED6C1159;

class cIJQEventMessageBridge : public cIJQUnknown {
 public:
  // Appends every descriptor of the program-wide table.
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

class cJQEventMessageBridge : public cJQConnectionObject, public cIJQEventMessageBridge {
 public:
  cJQEventMessageBridge() = default;
  ~cJQEventMessageBridge() override = default;

  bool QueryInterface(uint32 iid, void** out) override;
  uint32 AddRef() override { return cJQConnectionObject::AddRef(); }
  uint32 Release() override { return cJQConnectionObject::Release(); }

  void HandleEvent(uint32 eventId, uintptr_t a, cJQAttributeValue* b, cIJQAttributeObject* source) override;
  bool HandleQuery(uint32 eventId, uintptr_t a, cJQAttributeValue* b) override;
  uint32 GetAttributeInfoCount() override { return static_cast<uint32>(mWatched.size()); }
  void GetAttributeInfoIds(std::vector<uint32>& out) override;
  bool GetAttributeInfo(sJQAttributeInfo* out, uint32 eventId) override;

  bool WatchAll() override;
  bool DropAll() override;
  bool SetTarget(cIJQMessageListener* listener) override;
  bool Watch(cIJQAttributeObject* source, uint32 eventId) override;

 private:
  bool IsWatched(uint32 eventId) const;
  // The target's answer; false without a target.
  bool Forward(uint32 eventId, uintptr_t a, cJQAttributeValue* b);

  cJQRefPtr<cIJQMessageListener> mTarget;
  std::vector<sJQAttributeInfo> mWatched;
};
