#pragma once
// cJQAttributeObject: the base of every attribute object (graphics objects,
// scene-graph nodes and resources, the framework's event bridge). One count
// word follows the interface: bits 0-30 the reference count, bit 31 the
// connection flag, set while the object is the source of a link in the
// connection registry. Only "ConnectionChanged" keeps the flag in step, so
// that sending from an unlinked object is one bit test and never touches the
// registry. The last release removes every link of the object before the
// deleting destructor runs.
//
// A class with its own attributes or events overrides GetAttributeInfoTable
// with its class table (JQAttributeInfo.h); the three attribute-info
// operations answer from it.
#include "framework/core/JQAttributeObjectIf.h"

class cJQAttributeObject : public cIJQAttributeObject {
 public:
  static constexpr uint32 kConnectionFlag = 0x80000000u;

  cJQAttributeObject() = default;
  virtual ~cJQAttributeObject() = default;
  cJQAttributeObject(const cJQAttributeObject&) = delete;
  cJQAttributeObject& operator=(const cJQAttributeObject&) = delete;

  // 1 and kIIDJQAttributeObject with a reference; kIIDJQAttributeObjectNoRef
  // without one; null out answers false.
  bool QueryInterface(uint32 iid, void** out) override;
  // Counts returned without bit 31.
  uint32 AddRef() override;
  // At count 1 (or 0): every link removed (while the registry exists), then
  // the object deleted, 0 returned; otherwise the count less one.
  uint32 Release() override;

  // "ConnectionChanged" sets bit 31 to whether the object is still a source;
  // every other id is ignored.
  void HandleEvent(uint32 eventId, uintptr_t p1, cAttributeValue* p2, cIJQAttributeObject* sender) override;
  // SendQuery.
  bool HandleQuery(uint32 eventId, uintptr_t p1, cAttributeValue* p2) override;
  // Nothing while bit 31 is clear. A listener unlinked (or destroyed) by an
  // earlier listener of the same send is not called. Allocates nothing once
  // warm.
  void SendEvent(uint32 eventId, uintptr_t p1, cAttributeValue* p2) override;
  bool SendQuery(uint32 eventId, uintptr_t p1, cAttributeValue* p2) override;
  // Takes nothing (false); leaves the value as it is (false).
  bool SetAttribute(uint32 attributeId, uint32 index, const cAttributeValue* value) override;
  bool GetAttribute(cAttributeValue* value, uint32 attributeId, uint32 index) override;
  bool Connect(uint32 eventId, cIJQAttributeObject* listener, uint32 listenerEventId) override;
  bool Disconnect(uint32 eventId, cIJQAttributeObject* listener, uint32 listenerEventId) override;
  bool HasConnections() override { return (mnCountWord & kConnectionFlag) != 0; }
  uint32 GetAttributeInfoCount() override;
  void GetAttributeInfoIds(cJQIteratorRange& out) override;
  bool GetAttributeInfo(cAttributeInfo* out, uint32 id) override;

  // The class's attribute-info table; the base table here.
  virtual const cAttributeInfoTable& GetAttributeInfoTable();

  uint32 GetRefCount() const { return mnCountWord & ~kConnectionFlag; }

 protected:
  // For SetAttribute overrides: whether `value` is of the kind the class's
  // table registers for the attribute (a value of another kind is ignored,
  // never read as the registered kind).
  bool IsAttributeKind(uint32 attributeId, const cAttributeValue* value);

  uint32 mnCountWord = 0;

 private:
  // The walks over the links, out of line so that the unlinked test stays a
  // bit test.
  __attribute__((noinline)) void Deliver(uint32 eventId, uintptr_t p1, cAttributeValue* p2);
  __attribute__((noinline)) bool Ask(uint32 eventId, uintptr_t p1, cAttributeValue* p2);
};
