#pragma once
// Rewrites the group word of resource keys by a table, with an optional
// default group for groups the table does not name.
#include <unordered_map>

#include "persist/KVPersistSegmentIf.h"

constexpr uint32 kClsidKVGroupRemapper = 0xEDBF32A7;
constexpr uint32 kIIDKVGroupRemapperSettings = 0x0DBF32CA;
constexpr uint32 kIIDKVGroupRemapperMapping = 0xCDBF327C;

class cIKVGroupMapping : public cIJQUnknown {
 public:
  virtual bool MapKey(const cJQResourceKey& source, cJQResourceKey& out) = 0;

 protected:
  ~cIKVGroupMapping() = default;
};

class cIKVGroupRemapper : public cIJQUnknown {
 public:
  virtual cIKVGroupMapping* GetMapper() = 0;
  virtual void SetMapping(uint32 from, uint32 to) = 0;
  virtual void SetDefaultGroup(uint32 group) = 0;

 protected:
  ~cIKVGroupRemapper() = default;
};

class cKVGroupRemapper final : public cIKVGroupRemapper, public cIKVGroupMapping {
 public:
  cKVGroupRemapper() { mTable.reserve(50); }
  bool QueryInterface(uint32 iid, void** out) override {
    if (!out) return false;
    if (iid == kIIDKVGroupRemapperSettings || iid == kIIDJQUnknown) *out = static_cast<cIKVGroupRemapper*>(this);
    else if (iid == kIIDKVGroupRemapperMapping) *out = static_cast<cIKVGroupMapping*>(this);
    else return false;
    AddRef();
    return true;
  }
  uint32 AddRef() override { return ++mnRefCount; }
  uint32 Release() override {
    if (mnRefCount <= 1) {
      delete this;
      return 0;
    }
    return --mnRefCount;
  }
  cIKVGroupMapping* GetMapper() override { return this; }
  void SetMapping(uint32 from, uint32 to) override { mTable[from] = to; }
  void SetDefaultGroup(uint32 group) override { mnDefault = group; }
  // Type, instance and instance-high are copied; the group comes from the
  // table, else the default group (when set); false when neither applies.
  bool MapKey(const cJQResourceKey& source, cJQResourceKey& out) override {
    out = source;
    auto it = mTable.find(source.mnGroup);
    if (it != mTable.end()) {
      out.mnGroup = it->second;
      return true;
    }
    if (mnDefault != 0) {
      out.mnGroup = mnDefault;
      return true;
    }
    return false;
  }

 private:
  ~cKVGroupRemapper() = default;
  uint32 mnRefCount = 0;
  std::unordered_map<uint32, uint32> mTable;
  uint32 mnDefault = 0;
};
