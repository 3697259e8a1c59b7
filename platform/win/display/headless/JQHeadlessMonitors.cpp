// Headless back end: the monitor set tests choose (one full-HD monitor by default).
#include <mutex>

#include "platform/win/display/JQDisplayMonitors.h"

namespace nJQWin {

namespace {
std::mutex gLock;
std::vector<sJQMonitorDesc> gMonitors;  // empty: the default set

sJQMonitorDesc DefaultMonitor() {
  sJQMonitorDesc m;
  m.name = "\\\\.\\DISPLAY1";
  m.bounds = {0, 0, 1920, 1080};
  m.work = {0, 0, 1920, 1080};
  m.widthMm = 510;
  m.heightMm = 287;
  return m;
}
}  // namespace

void JQHeadlessSetMonitors(const std::vector<sJQMonitorDesc>& monitors) {
  std::lock_guard lk(gLock);
  gMonitors = monitors;
}

void JQHeadlessListMonitors(std::vector<sJQMonitorDesc>& out) {
  std::lock_guard lk(gLock);
  if (gMonitors.empty())
    out.push_back(DefaultMonitor());
  else
    out = gMonitors;
}

}  // namespace nJQWin
