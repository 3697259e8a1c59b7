/*
 * Chooses the input-device object by the name of the display back end in use; every name but "sdl"
 * gets the headless one.
 */
#include "platform/win/display/JQDisplayInput.h"

#include <cstring>

#include "platform/win/display/JQDisplayBackend.h"

namespace nJQWin {

// Defined beside each back end.
cIJQDisplayInput* JQHeadlessDisplayInput();
cIJQDisplayInput* JQSdlDisplayInput();

cIJQDisplayInput* JQGetDisplayInput() {
  const char* name = JQGetDisplayBackend()->Name();
  if (std::strcmp(name, "sdl") == 0) return JQSdlDisplayInput();
  return JQHeadlessDisplayInput();
}

}  // namespace nJQWin
