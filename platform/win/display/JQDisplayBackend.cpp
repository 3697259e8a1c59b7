#include "platform/win/display/JQDisplayBackend.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>

#include "platform/win/display/headless/JQHeadlessDisplay.h"
#include "platform/win/display/sdl/JQSdlDisplay.h"

namespace nJQWin {

namespace {
std::mutex gLock;
std::string gRequested;
cIJQDisplayBackend* gBackend = nullptr;  // made once, lives for the whole process

std::unique_ptr<cIJQDisplayBackend> Make(const std::string& name) {
  if (name == "headless") return std::make_unique<cJQHeadlessDisplay>();
  if (name == "sdl") return std::make_unique<cJQSdlDisplay>();
  return nullptr;
}
}  // namespace

std::string JQDisplayBackendNames() { return "headless sdl"; }

bool JQSelectDisplayBackend(const char* name) {
  std::lock_guard lk(gLock);
  if (gBackend || !name || !Make(name)) return false;
  gRequested = name;
  return true;
}

cIJQDisplayBackend* JQGetDisplayBackend() {
  std::lock_guard lk(gLock);
  if (gBackend) return gBackend;
  std::string name = gRequested;
  if (name.empty()) {
    const char* env = std::getenv("JQ_DISPLAY");
    name = env && *env ? env : "";
  }
  std::unique_ptr<cIJQDisplayBackend> b = name.empty() ? nullptr : Make(name);
  if (b && !b->Init()) b.reset();
  if (!b) {
    // Unknown or unavailable: fall back to the first built-in back end that opens.
    b = std::make_unique<cJQHeadlessDisplay>();
    b->Init();
  }
  gBackend = b.release();
  return gBackend;
}

}  // namespace nJQWin
