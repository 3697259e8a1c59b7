/*
 * Settles on one sound back end by name and creates instances of it. The first request for the
 * name fixes the choice under gLock, and it holds until it is forgotten; creation goes through
 * that same request.
 */
#include "platform/sound/JQSoundBackend.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "platform/sound/manual/JQManualSound.h"
#include "platform/sound/null/JQNullSound.h"
#include "platform/sound/sdl/JQSdlSound.h"

namespace nJQDSound {

namespace {
std::mutex gLock;
std::string gRequested;
bool gChosen = false;
std::string gName;  // the choice; empty when the name asked for is unknown

bool Known(const std::string& name) { return name == "sdl" || name == "null" || name == "manual"; }

// The caller must hold gLock.
void ChooseLocked() {
  if (gChosen) return;
  // Set before the name is checked, so an unknown name is final too: the message is printed once
  // and gName stays empty.
  gChosen = true;
  const char* env = std::getenv("JQ_SOUND");
  std::string name = !gRequested.empty() ? gRequested : (env && *env ? env : "sdl");
  if (Known(name)) {
    gName = name;
  } else {
    std::fprintf(stderr, "JQ_SOUND=%s: no such sound back end (built in: %s); no sound\n", name.c_str(),
                 JQSoundBackendNames().c_str());
  }
}
}  // namespace

std::string JQSoundBackendNames() { return "manual null sdl"; }

bool JQSelectSoundBackend(const char* name) {
  std::lock_guard lk(gLock);
  // A refused call leaves an earlier request in place.
  if (gChosen || !name || !Known(name)) return false;
  gRequested = name;
  return true;
}

std::string JQSoundBackendName() {
  std::lock_guard lk(gLock);
  ChooseLocked();
  return gName;
}

void JQForgetSoundBackendChoice() {
  std::lock_guard lk(gLock);
  gChosen = false;
  gRequested.clear();
  gName.clear();
}

std::unique_ptr<cIJQSoundBackend> JQMakeSoundBackend() {
  // Takes and releases gLock itself; the mutex is not recursive, so it must not be held here.
  const std::string name = JQSoundBackendName();
  if (name == "sdl") return std::make_unique<cJQSdlSound>();
  if (name == "null") return std::make_unique<cJQNullSound>();
  if (name == "manual") return std::make_unique<cJQManualSound>();
  return nullptr;
}

}  // namespace nJQDSound
