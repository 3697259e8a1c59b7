/*
 * Routes the monitor query to the back end in use, matched by name, with the headless list as the
 * fallback.
 */
#include "platform/win/display/JQDisplayMonitors.h"

#include <cstring>

#include "platform/win/display/JQDisplayBackend.h"

namespace nJQWin {

void JQListDisplayMonitors(std::vector<sJQMonitorDesc>& out) {
  // The headless lister appends its default monitor, so old entries must go first.
  out.clear();
  cIJQDisplayBackend* backend = JQGetDisplayBackend();
  if (std::strcmp(backend->Name(), "sdl") == 0)
    JQSdlListMonitors(out);
  else
    JQHeadlessListMonitors(out);
}

}  // namespace nJQWin
