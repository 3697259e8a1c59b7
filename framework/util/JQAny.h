#pragma once
// Typed property values: the six value classes that property maps, property
// sets, their stored forms and the property service exchange. Values are not
// reference counted: a holder owns exactly one value and stores clones of what
// callers pass in.
#include <string>
#include <string_view>
#include <unordered_set>

#include "framework/core/JQTypes.h"

class cIJQString;

constexpr uint32 kAnyTypeUint32 = 0xEB61E4F7;
constexpr uint32 kAnyTypeSint32 = 0x0C264712;
constexpr uint32 kAnyTypeFloat32 = 0xABC78708;
constexpr uint32 kAnyTypeBoolean = 0xCBA908E1;
constexpr uint32 kAnyTypeString = 0x0b8bea18;
constexpr uint32 kAnyTypeStringSet = 0xAD9A861E;

class AnyValue {
 public:
  virtual ~AnyValue() = default;
  // Copies the other value when it has the same type id; false (and nothing
  // changes) otherwise.
  virtual bool Assign(const AnyValue& other) = 0;
  // Only defined between values of the same type id (callers check first).
  virtual sint32 Compare(const AnyValue& other) const = 0;
  // A new value of the same class, owned by the caller.
  virtual AnyValue* Clone() const = 0;
  virtual uint32 GetTypeId() const = 0;
  virtual const char* GetTypeName() const = 0;
};

class AnyUint32 final : public AnyValue {
 public:
  explicit AnyUint32(uint32 value = 0) : mValue(value) {}
  bool Assign(const AnyValue& other) override;
  sint32 Compare(const AnyValue& other) const override;
  AnyValue* Clone() const override { return new AnyUint32(mValue); }
  uint32 GetTypeId() const override { return kAnyTypeUint32; }
  const char* GetTypeName() const override { return "AnyUint32"; }
  uint32 Get() const { return mValue; }
  void Set(uint32 value) { mValue = value; }

 private:
  uint32 mValue;
};

class AnySint32 final : public AnyValue {
 public:
  explicit AnySint32(sint32 value = 0) : mValue(value) {}
  bool Assign(const AnyValue& other) override;
  sint32 Compare(const AnyValue& other) const override;
  AnyValue* Clone() const override { return new AnySint32(mValue); }
  uint32 GetTypeId() const override { return kAnyTypeSint32; }
  const char* GetTypeName() const override { return "AnySint32"; }
  sint32 Get() const { return mValue; }
  void Set(sint32 value) { mValue = value; }

 private:
  sint32 mValue;
};

class AnyFloat32 final : public AnyValue {
 public:
  explicit AnyFloat32(float32 value = 0.0f) : mValue(value) {}
  bool Assign(const AnyValue& other) override;
  // An unordered pair (NaN on either side) compares as 0.
  sint32 Compare(const AnyValue& other) const override;
  AnyValue* Clone() const override { return new AnyFloat32(mValue); }
  uint32 GetTypeId() const override { return kAnyTypeFloat32; }
  const char* GetTypeName() const override { return "AnyFloat32"; }
  float32 Get() const { return mValue; }
  void Set(float32 value) { mValue = value; }

 private:
  float32 mValue;
};

class AnyBoolean final : public AnyValue {
 public:
  explicit AnyBoolean(bool value = false) : mValue(value ? 1 : 0) {}
  bool Assign(const AnyValue& other) override;
  sint32 Compare(const AnyValue& other) const override;
  AnyValue* Clone() const override { return new AnyBoolean(mValue != 0); }
  uint32 GetTypeId() const override { return kAnyTypeBoolean; }
  const char* GetTypeName() const override { return "AnyBoolean"; }
  bool Get() const { return mValue != 0; }
  void Set(bool value) { mValue = value ? 1 : 0; }

 private:
  uint8 mValue;
};

// Holds one reference to a string object. Clone and Assign share that object
// rather than copying the text.
class AnyString final : public AnyValue {
 public:
  AnyString();                               // a new, empty string object
  explicit AnyString(const cIJQString& text);  // a new string object, text copied
  explicit AnyString(const char* text);        // the same from UTF-8 bytes
  AnyString(const char* text, uint32 length);
  AnyString(const AnyString& other);           // shares other's string object
  AnyString& operator=(const AnyString&) = delete;
  ~AnyString() override;
  bool Assign(const AnyValue& other) override;
  sint32 Compare(const AnyValue& other) const override;
  AnyValue* Clone() const override { return new AnyString(*this); }
  uint32 GetTypeId() const override { return kAnyTypeString; }
  const char* GetTypeName() const override { return "AnyString"; }
  // The shared string object (no reference added).
  cIJQString* GetString() const { return mpString; }
  const char* GetText() const;
  uint32 GetLength() const;

 private:
  cIJQString* mpString = nullptr;
};

// A set of distinct byte strings (case matters); iteration order is the set's own.
class AnyStringSet final : public AnyValue {
 public:
  using Set = std::unordered_set<std::string>;
  AnyStringSet() = default;
  bool Assign(const AnyValue& other) override;
  // 1 when both sets hold the same strings, else 0.
  sint32 Compare(const AnyValue& other) const override;
  AnyValue* Clone() const override;
  uint32 GetTypeId() const override { return kAnyTypeStringSet; }
  const char* GetTypeName() const override { return "AnyStringSet"; }
  // True when inserted, false when already present.
  bool Insert(std::string_view text) { return mSet.emplace(text).second; }
  bool Find(std::string_view text) const { return mSet.count(std::string(text)) != 0; }
  uint32 Count() const { return static_cast<uint32>(mSet.size()); }
  void Empty() { mSet.clear(); }
  Set::const_iterator begin() const { return mSet.begin(); }
  Set::const_iterator end() const { return mSet.end(); }

 private:
  Set mSet;
};

// Text forms of the scalar values and AnyString (a string set has no single text).
// False for a string set; true otherwise.
bool AnyValueToText(const AnyValue& value, std::string& out);
// Parses a text form into a new value of the type id (for floats also the
// texts inf, -inf and nan written for the special values); null when the type has
// no single text form or (AnySint32) the text does not scan as one number.
AnyValue* AnyValueFromText(uint32 typeId, const char* text);
// The float text form: the exact double value in plain decimal with at most
// ten fraction digits (digits after the tenth are dropped, not rounded).
std::string AnyFormatFloat(float32 value);
