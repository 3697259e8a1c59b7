#pragma once
// A stream record over bytes in memory, as a segment or the resource
// manager hands factories their records: reads past the end fail and mark
// the record, writes grow it, and it can be sized and sought.
#include <cstring>
#include <string>
#include <utility>

#include "persist/JQDBRecord.h"

namespace jqrestest {

class cMemoryRecordStream : public cJQDBRecordStream {
 public:
  cMemoryRecordStream(const cJQResourceKey& key, cJQDBSegment* segment, std::string bytes)
      : cJQDBRecordStream(key, segment, true), mBytes(std::move(bytes)) {}
  bool ReadBytes(void* out, uint32 n) override {
    if (n > mBytes.size() - mPos) {
      SetError(true);
      return false;
    }
    std::memcpy(out, mBytes.data() + mPos, n);
    mPos += n;
    return true;
  }
  bool WriteBytes(const void* data, uint32 n) override {
    if (mPos + n > mBytes.size()) mBytes.resize(mPos + n);
    std::memcpy(mBytes.data() + mPos, data, n);
    mPos += n;
    return true;
  }
  uint32 GetSize() override { return uint32(mBytes.size()); }
  bool SetSize(uint32 n) override {
    mBytes.resize(n);
    if (mPos > n) mPos = n;
    return true;
  }
  uint32 GetPosition() override { return uint32(mPos); }
  bool SeekTo(uint32 p) override {
    if (p > mBytes.size()) return false;
    mPos = p;
    return true;
  }
  bool SeekBy(sint32 d) override { return SeekTo(uint32(sint64(mPos) + d)); }
  std::string mBytes;
  size_t mPos = 0;
};

}  // namespace jqrestest
