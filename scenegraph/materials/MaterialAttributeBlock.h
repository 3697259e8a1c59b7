#pragma once
// A material's attribute block: the named values each drawn instance of the material can carry,
// laid out in one packed buffer. Attributes are grouped by value type, the groups follow each
// other in ascending type id, and within a group the attributes are sorted by name without
// regard to case and all have the same size.
#include <map>
#include <string>
#include <vector>

#include "framework/core/JQAttributeValue.h"
#include "framework/core/JQUnknown.h"

constexpr uint32 kClsidMaterialAttributeBlock = 0xAAD7C8CF;
constexpr uint32 kIIDMaterialAttributeBlock = 0x0ACE5C2B;

struct cMaterialAttribute {
  std::string name;
  sint32 size = 0;  // bytes of one value of the type
  std::vector<uint8> defaultValue;
};

// What FindAttribute and GetAttribute answer; all zero when nothing is found.
struct cMaterialAttributeRecord {
  const char* name = nullptr;
  sint32 index = 0;
  sint32 size = 0;
  sint32 offset = 0;
};

class cMaterialAttributeBlock final : public cIJQUnknown {
 public:
  cMaterialAttributeBlock() = default;
  cMaterialAttributeBlock(const cMaterialAttributeBlock&) = delete;
  cMaterialAttributeBlock& operator=(const cMaterialAttributeBlock&) = delete;

  // 1 and 0x0ACE5C2B, adding a reference.
  bool QueryInterface(uint32 iid, void** out) override;
  uint32 AddRef() override { return ++mnRefCount; }
  uint32 Release() override;

  void SetName(const char* name) { mName = name ? name : ""; }
  // Appends an attribute to the group of the value's type (a zero-filled default buffer of the
  // value's byte count, into which the value writes itself) and sorts the group by name. A
  // duplicate name is not refused (the language refuses it before calling).
  void AddAttribute(const char* name, const cAttributeValue& value);
  // Null when the name is empty.
  const char* GetName() const { return mName.empty() ? nullptr : mName.c_str(); }
  bool IsEmpty() const { return mGroups.empty(); }
  uint32 GetTypeCount() const { return static_cast<uint32>(mGroups.size()); }
  // The type id of the i-th group in ascending order (0 outside).
  uint32 GetTypeId(uint32 i) const;
  uint32 GetAttributeCount(uint32 typeId) const;
  uint32 GetTypeSize(uint32 typeId) const;
  uint32 GetTotalSize() const;
  cMaterialAttributeRecord* FindAttribute(cMaterialAttributeRecord* out, const char* name, uint32 typeId) const;
  // The index must be below GetAttributeCount(typeId); outside it the record is all zero.
  cMaterialAttributeRecord* GetAttribute(cMaterialAttributeRecord* out, uint32 index, uint32 typeId) const;
  // The value of the descriptor's type at that index reads its default bytes; false when there
  // is no such attribute.
  bool LoadDefault(cAttributeValue& value, uint32 index) const;

  // The bytes of a value's data (after its table pointer), as the block stores defaults.
  static const uint8* ValueBytes(const cAttributeValue& value) {
    return reinterpret_cast<const uint8*>(&value) + sizeof(void*);
  }

 private:
  ~cMaterialAttributeBlock() = default;
  uint32 OffsetOfType(uint32 typeId) const;

  uint32 mnRefCount = 0;
  std::string mName;
  std::map<uint32, std::vector<cMaterialAttribute>> mGroups;
};
