#pragma once
// A face resource's record over bytes in memory, as the resource manager
// hands factories their records: the face tests and the face resource fuzz
// target load and save through it.
#include <string>
#include <utility>

#include "character/face/KVFaceSystemIf.h"
#include "persist/tests/support/MemoryRecordStream.h"

namespace facetest {

class MemoryRecord final : public jqrestest::cMemoryRecordStream {
 public:
  explicit MemoryRecord(std::string bytes = {})
      : cMemoryRecordStream({kTypeFaceResource, 1, 2, 0}, nullptr, std::move(bytes)) {}
};

}  // namespace facetest
