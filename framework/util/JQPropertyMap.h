#pragma once
// Property maps: reference-counted dictionaries from a name (compared without
// regard to ASCII letter case) or a 32-bit id to an owned typed value. Value
// pointers handed out belong to the map and stay valid until the map changes.
#include <map>
#include <string>
#include <string_view>

#include "framework/core/JQUnknown.h"
#include "framework/util/JQAny.h"

class cIJQString;

constexpr uint32 kIIDJQPropertyMapString = 0x4BB0D269;
constexpr uint32 kIIDJQPropertyMapUint32 = 0xEBB10CDD;

class cIJQPropertyMapString : public cIJQUnknown {
 public:
  // New key: stores a clone; existing key: the stored value's Assign (so a
  // value of another type is refused).
  virtual bool SetValue(const char* key, const AnyValue& value) = 0;
  virtual bool RemoveValue(const char* key) = 0;
  virtual void Clear() = 0;
  // Walk in key order; the key is copied into the caller's string in its
  // stored spelling. False when an out-pointer is missing or nothing is left.
  virtual bool GetFirst(cIJQString* key, AnyValue** value) = 0;
  virtual bool GetNext(cIJQString* key, AnyValue** value) = 0;
  virtual AnyValue* GetValue(const char* key) = 0;
  virtual bool CopyValue(const char* key, AnyValue& dest) = 0;
  virtual bool HasValue(const char* key) = 0;
  virtual uint32 GetCount() = 0;
  virtual void CopyFrom(cIJQPropertyMapString& other) = 0;
  // Existing key: its value unchanged; else stores a clone and returns it.
  virtual AnyValue* GetOrAddValue(const char* key, const AnyValue& value) = 0;
  virtual AnyValue* FindValue(const char* key) = 0;

 protected:
  ~cIJQPropertyMapString() = default;
};

class cIJQPropertyMapUint32 : public cIJQUnknown {
 public:
  virtual bool SetValue(uint32 key, const AnyValue& value) = 0;
  virtual bool RemoveValue(uint32 key) = 0;
  virtual void Clear() = 0;
  virtual bool GetFirst(uint32* key, AnyValue** value) = 0;
  virtual bool GetNext(uint32* key, AnyValue** value) = 0;
  virtual AnyValue* GetValue(uint32 key) = 0;
  virtual bool CopyValue(uint32 key, AnyValue& dest) = 0;
  virtual bool HasValue(uint32 key) = 0;
  virtual uint32 GetCount() = 0;
  virtual void CopyFrom(cIJQPropertyMapUint32& other) = 0;
  virtual AnyValue* GetOrAddValue(uint32 key, const AnyValue& value) = 0;
  virtual AnyValue* FindValue(uint32 key) = 0;

 protected:
  ~cIJQPropertyMapUint32() = default;
};

// Byte order of property names: unsigned bytes after folding A-Z to a-z.
struct JQPropertyNameLess {
  using is_transparent = void;
  static int Compare(const char* a, size_t na, const char* b, size_t nb);
  // Views, so that a look-up by a C string needs no std::string of its own.
  bool operator()(std::string_view a, std::string_view b) const {
    return Compare(a.data(), a.size(), b.data(), b.size()) < 0;
  }
};

// Name-keyed map. The property sets and the property service embed it and
// override QueryInterface, AddRef and Release to act on the whole object.
class cJQPropertyMapString : public cIJQPropertyMapString {
 public:
  cJQPropertyMapString() = default;
  cJQPropertyMapString(const cJQPropertyMapString&) = delete;
  cJQPropertyMapString& operator=(const cJQPropertyMapString&) = delete;
  virtual ~cJQPropertyMapString();

  bool QueryInterface(uint32 iid, void** out) override;
  uint32 AddRef() override { return ++mnRefCount; }
  uint32 Release() override;

  bool SetValue(const char* key, const AnyValue& value) override;
  bool RemoveValue(const char* key) override;
  void Clear() override;
  bool GetFirst(cIJQString* key, AnyValue** value) override;
  bool GetNext(cIJQString* key, AnyValue** value) override;
  AnyValue* GetValue(const char* key) override;
  bool CopyValue(const char* key, AnyValue& dest) override;
  bool HasValue(const char* key) override;
  uint32 GetCount() override { return static_cast<uint32>(mEntries.size()); }
  void CopyFrom(cIJQPropertyMapString& other) override;
  AnyValue* GetOrAddValue(const char* key, const AnyValue& value) override;
  AnyValue* FindValue(const char* key) override { return GetValue(key); }

  // Walk without a string object and without touching the cursor.
  using Entries = std::map<std::string, AnyValue*, JQPropertyNameLess>;
  const Entries& GetEntries() const { return mEntries; }

 protected:
  uint32 mnRefCount = 0;

 private:
  bool Emit(Entries::iterator it, cIJQString* key, AnyValue** value);
  Entries mEntries;
  std::string mCursor;
  bool mbCursor = false;
};

// Id-keyed map, ordered by unsigned id.
class cJQPropertyMapUint32 : public cIJQPropertyMapUint32 {
 public:
  cJQPropertyMapUint32() = default;
  cJQPropertyMapUint32(const cJQPropertyMapUint32&) = delete;
  cJQPropertyMapUint32& operator=(const cJQPropertyMapUint32&) = delete;
  virtual ~cJQPropertyMapUint32();

  bool QueryInterface(uint32 iid, void** out) override;
  uint32 AddRef() override { return ++mnRefCount; }
  uint32 Release() override;

  bool SetValue(uint32 key, const AnyValue& value) override;
  bool RemoveValue(uint32 key) override;
  void Clear() override;
  bool GetFirst(uint32* key, AnyValue** value) override;
  bool GetNext(uint32* key, AnyValue** value) override;
  AnyValue* GetValue(uint32 key) override;
  bool CopyValue(uint32 key, AnyValue& dest) override;
  bool HasValue(uint32 key) override { return mEntries.count(key) != 0; }
  uint32 GetCount() override { return static_cast<uint32>(mEntries.size()); }
  void CopyFrom(cIJQPropertyMapUint32& other) override;
  AnyValue* GetOrAddValue(uint32 key, const AnyValue& value) override;
  AnyValue* FindValue(uint32 key) override { return GetValue(key); }

  using Entries = std::map<uint32, AnyValue*>;
  const Entries& GetEntries() const { return mEntries; }

 protected:
  uint32 mnRefCount = 0;

 private:
  Entries mEntries;
  uint32 mCursor = 0;
  bool mbCursor = false;
};
