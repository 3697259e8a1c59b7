#pragma once
// The attribute-object interface: reference-counted objects that carry typed
// attributes addressed by a 32-bit id and an index, send and answer events
// addressed by a 32-bit id along the links of the connection registry
// (JQConnectionRegistry.h), and describe both through a per-class table
// (JQAttributeInfo.h). Any object with these operations in this order can
// listen to one; cJQAttributeObject (JQAttributeObject.h) is the base that
// implements them.
#include <cstdint>

#include "framework/core/JQAttributeInfo.h"
#include "framework/core/JQAttributeValue.h"
#include "framework/core/JQIteratorRange.h"
#include "framework/core/JQUnknown.h"

constexpr uint32 kIIDJQAttributeObject = 0x3B253DC7;
// Answered with the object without adding a reference; the connection
// registry keys every object by the pointer this query gives.
constexpr uint32 kIIDJQAttributeObjectNoRef = 0xFB859324;

class cIJQAttributeObject : public cIJQUnknown {
 public:
  // Receives an event: the listener event id of the link, the sender's two
  // words (by convention p1 is 0 and p2 the payload) and the sender (null for
  // the registry's "ConnectionChanged").
  virtual void HandleEvent(uint32 eventId, uintptr_t p1, cAttributeValue* p2, cIJQAttributeObject* sender) = 0;
  // The asking form of receiving.
  virtual bool HandleQuery(uint32 eventId, uintptr_t p1, cAttributeValue* p2) = 0;
  // Calls HandleEvent of every listener linked under (this, eventId).
  virtual void SendEvent(uint32 eventId, uintptr_t p1, cAttributeValue* p2) = 0;
  // Calls HandleQuery of every listener linked under (this, eventId); true
  // only when at least one was asked and every one answered true.
  virtual bool SendQuery(uint32 eventId, uintptr_t p1, cAttributeValue* p2) = 0;
  // Sets an attribute instance from a value of the attribute's registered
  // kind; true when the object took it.
  virtual bool SetAttribute(uint32 attributeId, uint32 index, const cAttributeValue* value) = 0;
  // Links (this, eventId) to (listener, listenerEventId), or unlinks it.
  virtual bool Connect(uint32 eventId, cIJQAttributeObject* listener, uint32 listenerEventId) = 0;
  virtual bool Disconnect(uint32 eventId, cIJQAttributeObject* listener, uint32 listenerEventId) = 0;
  // Fills a value of the attribute's registered kind; true when it did.
  virtual bool GetAttribute(cAttributeValue* value, uint32 attributeId, uint32 index) = 0;
  // Whether the object is the source of at least one link (as last told).
  virtual bool HasConnections() = 0;
  // The class's attribute-info table: entry count, a range over its ids in
  // ascending order, and the descriptor of an id (the empty descriptor and
  // false when the class does not describe it or out is null).
  virtual uint32 GetAttributeInfoCount() = 0;
  virtual void GetAttributeInfoIds(cJQIteratorRange& out) = 0;
  virtual bool GetAttributeInfo(cAttributeInfo* out, uint32 id) = 0;

 protected:
  ~cIJQAttributeObject() = default;
};
