/*
 * Answers the Windows monitor and device-context queries from the list that JQListDisplayMonitors
 * fills. Each query fetches that list anew, and a monitor handle is just a position in it, so a
 * handle kept across a change of the list may mean another monitor or none. Position 0 is treated
 * as the primary monitor. The lookups by point, rectangle and window all end in FromRect. Device
 * contexts instead hold a monitor's name, in a set shared by all threads under gDcLock, and find
 * the monitor by that name when they are queried.
 */
#include "platform/win/JQWinMonitor.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <set>
#include <strings.h>
#include <string>
#include <vector>

#include "platform/win/JQWinMessages.h"
#include "platform/win/display/JQDisplayMonitors.h"

namespace nJQWin {

namespace {

std::vector<sJQMonitorDesc> Monitors() {
  std::vector<sJQMonitorDesc> list;
  JQListDisplayMonitors(list);
  return list;
}

// Adding 1 keeps the first monitor's handle from being null, which means no monitor: position 0
// becomes handle 1, and IndexOf subtracts it again.
HMONITOR HandleOf(size_t index) { return reinterpret_cast<HMONITOR>(static_cast<std::uintptr_t>(index + 1)); }

// The list position of a handle, or -1.
long IndexOf(HMONITOR monitor, size_t count) {
  const std::uintptr_t v = reinterpret_cast<std::uintptr_t>(monitor);
  return v >= 1 && v <= count ? static_cast<long>(v - 1) : -1;
}

// Shared area in pixels, widened to 64 bits before subtracting and multiplying. Rectangles that
// only share an edge give 0: 0..100 and 100..200 have width 100 - 100.
long long Overlap(const RECT& a, const RECT& b) {
  const long long w = std::min(a.right, b.right) - static_cast<long long>(std::max(a.left, b.left));
  const long long h = std::min(a.bottom, b.bottom) - static_cast<long long>(std::max(a.top, b.top));
  return w > 0 && h > 0 ? w * h : 0;
}

// Squared distance from the rectangle to the monitor (0 when they touch or overlap).
long long Distance(const RECT& r, const RECT& m) {
  // Right and bottom edges are exclusive, hence the extra 1: a rectangle ending at 100 beside a
  // monitor starting at 100 is 1 pixel away, not 0.
  const long long dx = r.right <= m.left ? m.left - r.right + 1LL : (r.left >= m.right ? r.left - m.right + 1LL : 0);
  const long long dy = r.bottom <= m.top ? m.top - r.bottom + 1LL : (r.top >= m.bottom ? r.top - m.bottom + 1LL : 0);
  return dx * dx + dy * dy;
}

HMONITOR FromRect(const RECT& r, DWORD flags) {
  const std::vector<sJQMonitorDesc> list = Monitors();
  if (list.empty()) return nullptr;
  long best = -1;
  long long bestArea = 0;
  for (size_t i = 0; i < list.size(); ++i) {
    const long long area = Overlap(r, list[i].bounds);
    // The strict comparison lets the earlier monitor win a tie, and leaves best at -1 when nothing
    // overlaps, so that flags decide.
    if (area > bestArea) {
      bestArea = area;
      best = static_cast<long>(i);
    }
  }
  if (best >= 0) return HandleOf(static_cast<size_t>(best));
  if (flags == MONITOR_DEFAULTTOPRIMARY) return HandleOf(0);
  if (flags != MONITOR_DEFAULTTONEAREST) return nullptr;
  size_t nearest = 0;
  for (size_t i = 1; i < list.size(); ++i)
    if (Distance(r, list[i].bounds) < Distance(r, list[nearest].bounds)) nearest = i;
  return HandleOf(nearest);
}

// Device contexts of monitors: the monitor's device name, kept until DeleteDC.
std::mutex gDcLock;
// Owns the strings. A handle is looked up here by address before it is dereferenced, so an unknown
// or already deleted one is refused without touching its memory.
std::set<std::string*> gDcs;

}  // namespace

HMONITOR MonitorFromRect(const RECT* rect, DWORD flags) {
  if (!rect) return nullptr;
  RECT r = *rect;
  // A point or empty rectangle counts as one pixel.
  if (r.right <= r.left) r.right = r.left + 1;
  if (r.bottom <= r.top) r.bottom = r.top + 1;
  return FromRect(r, flags);
}

HMONITOR MonitorFromPoint(POINT point, DWORD flags) {
  const RECT r{point.x, point.y, point.x + 1, point.y + 1};
  return FromRect(r, flags);
}

HMONITOR MonitorFromWindow(HWND hwnd, DWORD flags) {
  RECT r;
  // Without a usable window there is no position to measure from, so nearest falls back to the
  // primary monitor too.
  if (!IsWindow(hwnd) || !GetWindowRect(hwnd, &r)) {
    if (flags == MONITOR_DEFAULTTONULL) return nullptr;
    return Monitors().empty() ? nullptr : HandleOf(0);
  }
  return MonitorFromRect(&r, flags);
}

BOOL GetMonitorInfoA(HMONITOR monitor, MONITORINFO* info) {
  if (!info || (info->cbSize != sizeof(MONITORINFO) && info->cbSize != sizeof(MONITORINFOEXA))) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const std::vector<sJQMonitorDesc> list = Monitors();
  const long i = IndexOf(monitor, list.size());
  if (i < 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const sJQMonitorDesc& m = list[static_cast<size_t>(i)];
  info->rcMonitor = m.bounds;
  info->rcWork = m.work;
  info->dwFlags = i == 0 ? MONITORINFOF_PRIMARY : 0;
  // cbSize, set by the caller, tells which structure was passed; the name is written only for the
  // larger one. Clearing first and copying one byte less keeps a long name terminated.
  if (info->cbSize == sizeof(MONITORINFOEXA)) {
    MONITORINFOEXA* ex = static_cast<MONITORINFOEXA*>(info);
    std::memset(ex->szDevice, 0, sizeof(ex->szDevice));
    std::strncpy(ex->szDevice, m.name.c_str(), sizeof(ex->szDevice) - 1);
  }
  return TRUE;
}

BOOL EnumDisplayMonitors(HDC dc, const RECT* clip, MONITORENUMPROC proc, LPARAM data) {
  if (dc || !proc) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const std::vector<sJQMonitorDesc> list = Monitors();
  for (size_t i = 0; i < list.size(); ++i) {
    RECT part = list[i].bounds;
    if (clip) {
      if (!Overlap(*clip, part)) continue;
      // The callback gets only the visible part: a monitor spanning 0..1920 with a clip of
      // 1800..2000 is reported as 1800..1920.
      part = RECT{std::max(part.left, clip->left), std::max(part.top, clip->top), std::min(part.right, clip->right),
                  std::min(part.bottom, clip->bottom)};
    }
    if (!proc(HandleOf(i), nullptr, &part, data)) break;
  }
  return TRUE;
}

HDC CreateDCA(const char* driver, const char* device, const char* /*output*/, const void* /*devMode*/) {
  // A null or empty device falls back to the driver argument, where "DISPLAY" selects the first
  // monitor.
  const char* name = device && *device ? device : driver;
  if (!name) return nullptr;
  const std::vector<sJQMonitorDesc> list = Monitors();
  if (list.empty()) return nullptr;
  std::string chosen;
  if (strcasecmp(name, "DISPLAY") == 0) {
    chosen = list.front().name;
  } else {
    for (const sJQMonitorDesc& m : list)
      if (strcasecmp(m.name.c_str(), name) == 0) chosen = m.name;
  }
  if (chosen.empty()) return nullptr;
  std::lock_guard lk(gDcLock);
  std::string* dc = new std::string(chosen);
  gDcs.insert(dc);
  return reinterpret_cast<HDC>(dc);
}

BOOL DeleteDC(HDC dc) {
  std::lock_guard lk(gDcLock);
  auto it = gDcs.find(reinterpret_cast<std::string*>(dc));
  if (it == gDcs.end()) return FALSE;
  delete *it;
  gDcs.erase(it);
  return TRUE;
}

int GetDeviceCaps(HDC dc, int index) {
  std::string name;
  {
    std::lock_guard lk(gDcLock);
    auto it = gDcs.find(reinterpret_cast<std::string*>(dc));
    if (it == gDcs.end()) return 0;
    // Copied under the lock, because another thread may delete the context while the monitors are
    // being listed.
    name = **it;
  }
  for (const sJQMonitorDesc& m : Monitors()) {
    if (m.name != name) continue;
    switch (index) {
      case HORZSIZE: return m.widthMm;
      case VERTSIZE: return m.heightMm;
      case HORZRES: return m.bounds.right - m.bounds.left;
      case VERTRES: return m.bounds.bottom - m.bounds.top;
      case BITSPIXEL: return m.bitsPerPixel;
      case VREFRESH: return m.refreshHz;
      default: return 0;
    }
  }
  return 0;  // the monitor has gone since the context was made
}

}  // namespace nJQWin
