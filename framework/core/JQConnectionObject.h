#pragma once
// The attribute-object operations that use the connection registry, as this
// module carries them for its own classes (the event bridge) and as a base for
// small attribute objects: the count word keeps the reference count in its
// low 31 bits and sets the top bit while the object has outgoing links, so
// that sending from an unlinked object never touches the registry.
#include "framework/core/JQAttributeObjectIf.h"

class cJQConnectionObject : public cIJQAttributeObject {
 public:
  static constexpr uint32 kLinkedBit = 0x80000000u;

  cJQConnectionObject() = default;
  virtual ~cJQConnectionObject() = default;
  cJQConnectionObject(const cJQConnectionObject&) = delete;
  cJQConnectionObject& operator=(const cJQConnectionObject&) = delete;

  // 1 and kIIDJQAttributeObject with a reference; kIIDJQAttributeObjectNoRef
  // without one.
  bool QueryInterface(uint32 iid, void** out) override;
  // The count without the top bit.
  uint32 AddRef() override;
  // At the last reference: DisconnectAll in the registry (while it exists),
  // then the object is deleted.
  uint32 Release() override;

  // "ConnectionChanged" sets the top bit to whether outgoing links remain.
  void HandleEvent(uint32 eventId, uintptr_t a, cJQAttributeValue* b, cIJQAttributeObject* source) override;
  bool HandleQuery(uint32 eventId, uintptr_t a, cJQAttributeValue* b) override { return QueryEvent(eventId, a, b); }
  // A target unlinked by an earlier target's handler during the same send is
  // not called.
  void SendEvent(uint32 eventId, uintptr_t a, cJQAttributeValue* b) override;
  bool QueryEvent(uint32 eventId, uintptr_t a, cJQAttributeValue* b) override;
  bool SetAttribute(uint32, uint32, const cJQAttributeValue*) override { return false; }
  bool AddEventListener(uint32 eventId, cIJQAttributeObject* target, uint32 targetEventId) override;
  bool RemoveEventListener(uint32 eventId, cIJQAttributeObject* target, uint32 targetEventId) override;
  bool GetAttribute(uint32, uint32, cJQAttributeValue*) override { return false; }
  bool HasEventLinks() override { return (mnCountWord & kLinkedBit) != 0; }
  // From the program-wide descriptor table.
  uint32 GetAttributeInfoCount() override;
  void GetAttributeInfoIds(std::vector<uint32>& out) override;
  bool GetAttributeInfo(sJQAttributeInfo* out, uint32 eventId) override;

  uint32 GetRefCount() const { return mnCountWord & ~kLinkedBit; }

 protected:
  uint32 mnCountWord = 0;
};
