#pragma once
// Attribute values: the small typed value objects that carry numbers into and
// out of the attributes of attribute objects and serve as event payloads. A
// value is its table of virtual operations followed by its data; the type id
// is the only identification of its kind.
#include <cstddef>
#include <memory>
#include <new>
#include <string>

#include "framework/core/JQTypes.h"

constexpr uint32 kTypeIdAttributeValueF1 = 0xBB22DD17;
constexpr uint32 kTypeIdAttributeValueF2 = 0x9B5B3300;
constexpr uint32 kTypeIdAttributeValueF3 = 0x7B5B330C;
constexpr uint32 kTypeIdAttributeValueF4 = 0x5B5B331A;
// The value without data (for example the payload of "AttributeInfosUpdated").
constexpr uint32 kTypeIdAttributeValueNone = 0x7B256782;

class cAttributeValue {
 public:
  virtual ~cAttributeValue() = default;
  // Copies the other value's data into this one. Only a value of the same
  // type id is copied; another kind changes nothing and answers false.
  virtual bool Assign(const cAttributeValue& other) = 0;
  // The second entry of the protocol; the same as Assign.
  virtual bool AssignSame(const cAttributeValue& other) { return Assign(other); }
  virtual uint32 GetTypeId() const = 0;
  // Bytes of the whole object: the room CloneInto needs (the table pointer,
  // the data and any padding after it).
  virtual uint32 GetObjectSize() const = 0;
  // Bytes of the data after the table pointer.
  virtual uint32 GetDataSize() const = 0;
  // Constructs a copy in `memory` (at least GetObjectSize() bytes, suitably
  // aligned) and returns it; null memory returns this value itself.
  virtual cAttributeValue* CloneInto(void* memory) = 0;

  // The names the node code uses for the type id and the object size.
  uint32 GetValueTypeId() const { return GetTypeId(); }
  uint32 GetValueSize() const { return GetObjectSize(); }

 protected:
  cAttributeValue() = default;
  cAttributeValue(const cAttributeValue&) = default;
  cAttributeValue& operator=(const cAttributeValue&) = default;
};

// CloneInto for a concrete kind T that is copy-constructible.
template <class T>
cAttributeValue* JQCloneAttributeValueInto(T* self, void* memory) {
  return memory ? static_cast<cAttributeValue*>(new (memory) T(*self)) : self;
}

// A value without data. Its type id is kTypeIdAttributeValueNone unless the
// maker names another (payloads of events that carry nothing).
class cAttributeValueNone : public cAttributeValue {
 public:
  explicit cAttributeValueNone(uint32 typeId = kTypeIdAttributeValueNone) : mnTypeId(typeId) {}
  bool Assign(const cAttributeValue& other) override { return other.GetTypeId() == mnTypeId; }
  uint32 GetTypeId() const override { return mnTypeId; }
  uint32 GetObjectSize() const override { return sizeof(cAttributeValueNone); }
  uint32 GetDataSize() const override { return 0; }
  cAttributeValue* CloneInto(void* memory) override { return JQCloneAttributeValueInto(this, memory); }

 private:
  uint32 mnTypeId;
};

// N 32-bit floats after the table pointer.
template <uint32 N, uint32 TypeId>
class cAttributeValueFloats : public cAttributeValue {
 public:
  static constexpr uint32 kComponents = N;
  static constexpr uint32 kTypeId = TypeId;

  bool Assign(const cAttributeValue& other) override {
    if (other.GetTypeId() != TypeId) return false;
    const auto& o = static_cast<const cAttributeValueFloats&>(other);
    for (uint32 i = 0; i < N; ++i) mValues[i] = o.mValues[i];
    return true;
  }
  uint32 GetTypeId() const override { return TypeId; }
  uint32 GetObjectSize() const override { return sizeof(*this); }
  uint32 GetDataSize() const override { return N * 4; }

  float& operator[](uint32 i) { return mValues[i]; }
  float operator[](uint32 i) const { return mValues[i]; }
  float* Data() { return mValues; }
  const float* Data() const { return mValues; }

 protected:
  cAttributeValueFloats() = default;
  float mValues[N] = {};
};

class cAttributeValueF1 : public cAttributeValueFloats<1, kTypeIdAttributeValueF1> {
 public:
  explicit cAttributeValueF1(float x = 0) { mValues[0] = x; }
  cAttributeValue* CloneInto(void* memory) override { return JQCloneAttributeValueInto(this, memory); }
};

class cAttributeValueF2 : public cAttributeValueFloats<2, kTypeIdAttributeValueF2> {
 public:
  cAttributeValueF2(float x = 0, float y = 0) {
    mValues[0] = x;
    mValues[1] = y;
  }
  cAttributeValue* CloneInto(void* memory) override { return JQCloneAttributeValueInto(this, memory); }
};

class cAttributeValueF3 : public cAttributeValueFloats<3, kTypeIdAttributeValueF3> {
 public:
  cAttributeValueF3(float x = 0, float y = 0, float z = 0) {
    mValues[0] = x;
    mValues[1] = y;
    mValues[2] = z;
  }
  cAttributeValue* CloneInto(void* memory) override { return JQCloneAttributeValueInto(this, memory); }
};

class cAttributeValueF4 : public cAttributeValueFloats<4, kTypeIdAttributeValueF4> {
 public:
  cAttributeValueF4(float x = 0, float y = 0, float z = 0, float w = 0) {
    mValues[0] = x;
    mValues[1] = y;
    mValues[2] = z;
    mValues[3] = w;
  }
  cAttributeValue* CloneInto(void* memory) override { return JQCloneAttributeValueInto(this, memory); }
};

// Room for any of the four float kinds (for CloneInto and the kind choices).
constexpr size_t kJQFloatAttributeValueRoom = sizeof(cAttributeValueF4);
constexpr size_t kJQFloatAttributeValueAlign = alignof(cAttributeValueF4);

// The float kind of a component count: 1-4 give the type ids of F1-F4, any
// other count 0 (no value).
uint32 JQFloatAttributeTypeOfCount(uint32 count);
// The component count of a float kind's type id; 0 for any other id.
uint32 JQFloatAttributeCountOfType(uint32 typeId);
// A float value of `count` components taken from `components` (which holds at
// least that many floats; null gives zeros); null for a count other than 1-4.
std::unique_ptr<cAttributeValue> JQMakeFloatAttributeValue(uint32 count, const float* components);
// The float kind named by a material attribute type word, compared as exact
// text: "float1" to "float4" give the type ids of F1-F4. Any other word gives
// 0 and, when `error` is given, the message "Unknown material attribute type".
uint32 JQFloatAttributeTypeOfMaterialWord(const char* word, std::string* error);
