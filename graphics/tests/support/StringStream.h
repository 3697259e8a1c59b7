#pragma once
// A text stream into a string, for the reports the graphics objects write.
#include <string>

#include "framework/util/JQTextStream.h"

namespace nGraphicsTest {

class StringStream final : public cJQOTextStream {
 public:
  std::string text;
  bool Flush() override { return true; }
  bool WriteCString(const char* t) override {
    text += t;
    return true;
  }
  bool QueryInterface(uint32, void**) override { return false; }
  uint32 AddRef() override { return 1; }
  uint32 Release() override { return 1; }
};

}  // namespace nGraphicsTest
