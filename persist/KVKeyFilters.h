#pragma once
// Reference-counted key predicates given to the key-list and purge operations
// of segments, caches and the resource manager, and to the persistence
// system's caches as their acceptance rules.
#include <initializer_list>
#include <vector>

#include "framework/core/JQUnknown.h"
#include "persist/JQDBSegment.h"

class cJQKeyFilterBase : public cIJQKeyFilter {
 public:
  bool QueryInterface(uint32 iid, void** out) override {
    if (!out || (iid != kIIDJQUnknown && iid != kIIDJQKeyFilter)) return false;
    *out = static_cast<cIJQKeyFilter*>(this);
    AddRef();
    return true;
  }
  uint32 AddRef() override { return mnRefCount.fetch_add(1) + 1; }
  uint32 Release() override {
    uint32 n = mnRefCount.fetch_sub(1) - 1;
    if (n == 0) delete this;
    return n;
  }

 protected:
  virtual ~cJQKeyFilterBase() = default;
  std::atomic<uint32> mnRefCount{0};
};

// Keys of one type.
class cJQTypeKeyFilter final : public cJQKeyFilterBase {
 public:
  explicit cJQTypeKeyFilter(uint32 type) : mnType(type) {}
  bool Match(const cJQResourceKey& key) override { return key.mnType == mnType; }

 private:
  uint32 mnType;
};

// Keys of one type and group; the instance words are not looked at.
class cKVTypeAndGroupKeyFilter final : public cJQKeyFilterBase {
 public:
  cKVTypeAndGroupKeyFilter(uint32 type, uint32 group) : mnType(type), mnGroup(group) {}
  bool Match(const cJQResourceKey& key) override { return key.mnType == mnType && key.mnGroup == mnGroup; }

 private:
  uint32 mnType, mnGroup;
};

// Keys of one group.
class cKVGroupKeyFilter final : public cJQKeyFilterBase {
 public:
  explicit cKVGroupKeyFilter(uint32 group) : mnGroup(group) {}
  bool Match(const cJQResourceKey& key) override { return key.mnGroup == mnGroup; }

 private:
  uint32 mnGroup;
};

// Keys whose type is one of a fixed list.
class cKVTypeListKeyFilter final : public cJQKeyFilterBase {
 public:
  cKVTypeListKeyFilter(std::initializer_list<uint32> types) : mTypes(types) {}
  bool Match(const cJQResourceKey& key) override {
    for (uint32 t : mTypes)
      if (key.mnType == t) return true;
    return false;
  }

 private:
  std::vector<uint32> mTypes;
};

// Every key.
class cJQAllKeysFilter final : public cJQKeyFilterBase {
 public:
  bool Match(const cJQResourceKey&) override { return true; }
};

// The acceptance rules of the persistence system's caches.
inline cIJQKeyFilter* JQNewTextListKeyFilter() { return new cKVTypeListKeyFilter{0x53545223}; }
inline cIJQKeyFilter* JQNewCharacterDataKeyFilter() {
  return new cKVTypeListKeyFilter{0xEBCF3E27, 0x5B12BF90, 0x4C697E5A, 0x4F424A44};
}
inline cIJQKeyFilter* JQNewObjectCodeKeyFilter() { return new cKVTypeListKeyFilter{0x42434F4E, 0x42484156, 0x54544142}; }
