/*
 * Picks one display back end for the process, opens it on first need and hands out the same
 * pointer from then on. A name set through JQSelectDisplayBackend comes first, then JQ_DISPLAY,
 * then the desktop with the headless display as fall-back. JQChooseDisplayBackend makes that
 * decision through an opener passed to it, while OpenLocked supplies the real opener and stores
 * the result. One lock covers selection and opening, so a selection must come before the first
 * use.
 */
#include "platform/win/display/JQDisplayBackend.h"

#include <SDL.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>

#include "platform/win/JQWinSystem.h"
#include "platform/win/display/headless/JQHeadlessDisplay.h"
#include "platform/win/display/sdl/JQSdlDisplay.h"

namespace nJQWin {

namespace {
std::mutex gLock;
std::string gRequested;
cIJQDisplayBackend* gBackend = nullptr;  // made once, lives for the whole process

// Only constructs the object; Init is left to the caller. Null means an unknown name, which makes
// this the name check as well.
std::unique_ptr<cIJQDisplayBackend> Make(const std::string& name) {
  if (name == "headless") return std::make_unique<cJQHeadlessDisplay>();
  if (name == "sdl") return std::make_unique<cJQSdlDisplay>();
  return nullptr;
}
}  // namespace

std::string JQDisplayBackendNames() { return "headless sdl"; }

bool JQSelectDisplayBackend(const char* name) {
  std::lock_guard lk(gLock);
  // Make builds a back end here just to test the name, and drops it at once. Until one is opened,
  // a later valid selection replaces an earlier one.
  if (gBackend || !name || !Make(name)) return false;
  gRequested = name;
  return true;
}

// An empty name in the result means failure. A name together with a message means a fall-back that
// is worth reporting.
sJQDisplayChoice JQChooseDisplayBackend(const char* requested, bool desktop, const tJQDisplayOpener& open) {
  sJQDisplayChoice choice;
  std::string error;
  // An explicit request ends in this block whether or not it opens, so it never reaches the
  // fall-back below.
  if (requested && *requested) {
    const std::string name = requested;
    if (!Make(name)) {
      choice.message = "JQ_DISPLAY=" + name + ": no such display back end (built in: " + JQDisplayBackendNames() + ")";
    } else if (name == "sdl" && !desktop) {
      // SDL2 would open its invisible off-screen driver here.
      choice.message = "JQ_DISPLAY=sdl: no desktop display (neither DISPLAY nor WAYLAND_DISPLAY is set)";
    } else if (open(name, error)) {
      choice.name = name;
    } else {
      choice.message = "JQ_DISPLAY=" + name + ": the display cannot be opened";
      if (!error.empty()) choice.message += " (" + error + ")";
    }
    return choice;
  }
  if (desktop) {
    if (open("sdl", error)) {
      choice.name = "sdl";
      return choice;
    }
    choice.message = "SDL2 cannot open the desktop display";
    if (!error.empty()) choice.message += " (" + error + ")";
    choice.message += ": using the headless display";
  } else {
    choice.message = "no desktop display (neither DISPLAY nor WAYLAND_DISPLAY is set): using the headless display";
  }
  // If headless fails too, its message replaces the fall-back text and the name stays empty.
  if (open("headless", error)) choice.name = "headless";
  else choice.message = "the headless display cannot be opened";
  return choice;
}

namespace {

// Chooses and opens the back end from the selection and the environment; the caller holds
// gLock. False with the reason when the choice fails.
bool OpenLocked(std::string& error) {
  // Only success is remembered: after a failure, the next call reads the environment and tries
  // again.
  if (gBackend) return true;
  const char* requested = gRequested.empty() ? std::getenv("JQ_DISPLAY") : gRequested.c_str();
  const char* x11 = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  // A variable that is set but empty counts as no display.
  const bool desktop = (x11 && *x11) || (wayland && *wayland);
  std::unique_ptr<cIJQDisplayBackend> opened;
  // Hands the back end to opened only after every check passes; on failure it is destroyed on
  // return. The caller's gLock is held throughout, so nothing called from here may ask for the
  // back end, as the mutex is not recursive.
  auto open = [&opened](const std::string& name, std::string& reason) {
    std::unique_ptr<cIJQDisplayBackend> b = Make(name);
    if (!b) return false;
    if (!b->Init()) {
      if (name == "sdl") reason = SDL_GetError();
      return false;
    }
    // SDL2 falls back to drivers that show nothing when it cannot reach the desktop.
    if (name == "sdl") {
      const char* driver = SDL_GetCurrentVideoDriver();
      if (!driver || !std::strcmp(driver, "offscreen") || !std::strcmp(driver, "dummy")) {
        // Copies the driver name into the reason before Shutdown closes the video system.
        reason = std::string("SDL2 reached only its \"") + (driver ? driver : "") + "\" video driver";
        b->Shutdown();
        return false;
      }
    }
    opened = std::move(b);
    return true;
  };
  const sJQDisplayChoice choice = JQChooseDisplayBackend(requested, desktop, open);
  if (choice.name.empty() || !opened) {
    error = choice.message;
    return false;
  }
  // A fall-back is said once, on the program's debug output.
  if (!choice.message.empty()) OutputDebugStringA((choice.message + "\n").c_str());
  // Releases ownership for good, so callers can keep the pointer without counting references.
  gBackend = opened.release();
  return true;
}

}  // namespace

bool JQOpenDisplayBackend(std::string& error) {
  std::lock_guard lk(gLock);
  return OpenLocked(error);
}

cIJQDisplayBackend* JQGetDisplayBackend() {
  std::lock_guard lk(gLock);
  std::string error;
  if (!OpenLocked(error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    // _Exit runs no exit handlers or static destructors and may not flush streams, so the message
    // is flushed first.
    std::fflush(stderr);
    std::_Exit(kJQExitNoDisplay);
  }
  return gBackend;
}

}  // namespace nJQWin
