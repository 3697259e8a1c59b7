#pragma once
// What the framework core needs of attribute objects: reference-counted
// objects that send events with 32-bit ids to the attribute objects linked to
// them (the links live in the connection registry, JQConnectionRegistry.h),
// the small polymorphic values events carry, and the program-wide table of
// event descriptors. The full attribute-object base belongs to the scene
// graph; graphics and scene-graph classes implement this interface.
#include <cstdint>
#include <vector>

#include "framework/core/JQUnknown.h"

constexpr uint32 kIIDJQAttributeObject = 0x3B253DC7;
// Answered with the object without adding a reference; the connection
// registry keys every object by the pointer this query gives.
constexpr uint32 kIIDJQAttributeObjectNoRef = 0xFB859324;
constexpr uint32 kMsgConnectionChanged = 0x5B51E806;     // "ConnectionChanged"
constexpr uint32 kMsgAttributeInfosUpdated = 0xE9DD42CF;  // "AttributeInfosUpdated"
constexpr uint32 kTypeAttributeInfosUpdatedValue = 0x7B256782;

// An event's data: a small value whose type id tells what it holds.
class cJQAttributeValue {
 public:
  virtual ~cJQAttributeValue() = default;
  // Assign from another value of the same type (both forms do the same);
  // false for another type.
  virtual bool Assign(const cJQAttributeValue& other) = 0;
  virtual bool AssignSame(const cJQAttributeValue& other) { return Assign(other); }
  virtual uint32 GetTypeId() const = 0;
  // Whole size and data size in bytes, as the stored forms count them.
  virtual uint32 GetSize() const = 0;
  virtual uint32 GetDataSize() const = 0;
  virtual bool CopyTo(cJQAttributeValue& other) const { return other.Assign(*this); }
};

// A value without data (for example that of "AttributeInfosUpdated").
class cJQEmptyAttributeValue : public cJQAttributeValue {
 public:
  explicit cJQEmptyAttributeValue(uint32 typeId) : mnTypeId(typeId) {}
  bool Assign(const cJQAttributeValue& other) override { return other.GetTypeId() == mnTypeId; }
  uint32 GetTypeId() const override { return mnTypeId; }
  uint32 GetSize() const override { return 4; }
  uint32 GetDataSize() const override { return 0; }

 private:
  uint32 mnTypeId;
};

// Descriptor of an event id; an empty descriptor is all zero.
struct sJQAttributeInfo {
  uint32 id = 0;
  const char* name = nullptr;
  uint32 words[4] = {};
};

class cIJQAttributeObject : public cIJQUnknown {
 public:
  // Receives an event from a linked source (source null for registry notices).
  virtual void HandleEvent(uint32 eventId, uintptr_t a, cJQAttributeValue* b, cIJQAttributeObject* source) = 0;
  // The asking form of receiving; by default asks this object's own targets.
  virtual bool HandleQuery(uint32 eventId, uintptr_t a, cJQAttributeValue* b) = 0;
  // Calls HandleEvent of every target linked under the id.
  virtual void SendEvent(uint32 eventId, uintptr_t a, cJQAttributeValue* b) = 0;
  // Calls HandleQuery of every target linked under the id; true only when
  // there is one and all answered true.
  virtual bool QueryEvent(uint32 eventId, uintptr_t a, cJQAttributeValue* b) = 0;
  virtual bool SetAttribute(uint32 attributeId, uint32 index, const cJQAttributeValue* value) = 0;
  // Link or unlink a target under (this event id, target event id).
  virtual bool AddEventListener(uint32 eventId, cIJQAttributeObject* target, uint32 targetEventId) = 0;
  virtual bool RemoveEventListener(uint32 eventId, cIJQAttributeObject* target, uint32 targetEventId) = 0;
  virtual bool GetAttribute(uint32 attributeId, uint32 index, cJQAttributeValue* value) = 0;
  // Whether the object has outgoing links.
  virtual bool HasEventLinks() = 0;
  // The class's event descriptors: count, ids, and the descriptor of an id
  // (false and an empty descriptor when it has none).
  virtual uint32 GetAttributeInfoCount() = 0;
  virtual void GetAttributeInfoIds(std::vector<uint32>& out) = 0;
  virtual bool GetAttributeInfo(sJQAttributeInfo* out, uint32 eventId) = 0;

 protected:
  ~cIJQAttributeObject() = default;
};

// The program-wide map from event id to descriptor (made by the graphics
// layer, which installs it with JQSetAttributeInfoRegistry).
class cIJQAttributeInfoRegistry {
 public:
  virtual uint32 Count() = 0;
  // Every descriptor in id order.
  virtual void GetAll(std::vector<sJQAttributeInfo>& out) = 0;
  // False and an empty descriptor when the id is not registered.
  virtual bool Find(uint32 eventId, sJQAttributeInfo* out) = 0;

 protected:
  ~cIJQAttributeInfoRegistry() = default;
};
// Not owned; null (the default) behaves as an empty table.
void JQSetAttributeInfoRegistry(cIJQAttributeInfoRegistry* registry);
cIJQAttributeInfoRegistry* JQGetAttributeInfoRegistry();
