#pragma once
// What the input-method tests share.
#include <string>

#include "framework/core/JQTypes.h"

namespace imetest {

// Stops a service the test started and registered with `framework`, takes it
// off the framework and lets go of the test's reference.
template <class Framework, class Service>
void StopAndUnregister(Framework& framework, Service* service) {
  service->Stop();
  framework.UnregisterService(service);
  service->Release();
}

// Appends the code point `c` to `out` in UTF-8 (one to four bytes).
inline void AppendUtf8(std::string& out, uint32 c) {
  if (c < 0x80) {
    out += char(c);
  } else if (c < 0x800) {
    out += {char(0xC0 | (c >> 6)), char(0x80 | (c & 0x3F))};
  } else if (c < 0x10000) {
    out += {char(0xE0 | (c >> 12)), char(0x80 | ((c >> 6) & 0x3F)), char(0x80 | (c & 0x3F))};
  } else {
    out += {char(0xF0 | (c >> 18)), char(0x80 | ((c >> 12) & 0x3F)), char(0x80 | ((c >> 6) & 0x3F)),
            char(0x80 | (c & 0x3F))};
  }
}

}  // namespace imetest
