// Shared by the logging tests: a text stream that keeps what it is given.
#pragma once

#include <string>

#include "framework/util/JQTextStream.h"

namespace nUtilTestSupport {

class TextSink : public cJQOTextStream {
 public:
  std::string text;
  bool Flush() override { return true; }
  bool WriteCString(const char* t) override {
    text += t;
    return true;
  }
};

}  // namespace nUtilTestSupport
