#pragma once
// A key mapper that replaces one group by another.
#include "persist/KVPersistSegmentIf.h"

class cKVGroupKeyMapper final : public cIKVKeyMapper {
 public:
  cKVGroupKeyMapper(uint32 from, uint32 to) : mnFrom(from), mnTo(to) {}
  bool QueryInterface(uint32 iid, void** out) override {
    if (!out || iid != kIIDJQUnknown) return false;
    *out = static_cast<cIKVKeyMapper*>(this);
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
  // Copies the key; when its group is `from`, the copy gets `to` and the
  // result is true.
  bool Map(const cJQResourceKey& source, cJQResourceKey& out) override {
    out = source;
    if (source.mnGroup != mnFrom) return false;
    out.mnGroup = mnTo;
    return true;
  }

 private:
  ~cKVGroupKeyMapper() = default;
  uint32 mnFrom, mnTo;
  uint32 mnRefCount = 0;
};
