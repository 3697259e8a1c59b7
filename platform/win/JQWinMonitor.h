#pragma once
// The multiple-monitor functions and monitor device contexts, over the display back end's
// monitors (display/JQDisplayMonitors.h). A monitor handle is the monitor's position in
// the back end's list plus one, so the first (primary) monitor is handle 1, the same value
// the Direct3D layer's GetAdapterMonitor(0) reports.
#include "platform/win/JQWinTypes.h"

namespace nJQWin {

struct sJQMonitorTag;
using HMONITOR = sJQMonitorTag*;
struct sJQDeviceContextTag;
using HDC = sJQDeviceContextTag*;

inline constexpr DWORD MONITOR_DEFAULTTONULL = 0, MONITOR_DEFAULTTOPRIMARY = 1, MONITOR_DEFAULTTONEAREST = 2;
inline constexpr DWORD MONITORINFOF_PRIMARY = 1;
inline constexpr int CCHDEVICENAME = 32;

struct MONITORINFO {
  DWORD cbSize;  // sizeof(MONITORINFO) (40) or sizeof(MONITORINFOEXA) (72)
  RECT rcMonitor;
  RECT rcWork;
  DWORD dwFlags;
};
struct MONITORINFOEXA : MONITORINFO {
  char szDevice[CCHDEVICENAME];
};

// The monitor that holds most of the window's area (the point or rectangle); when none
// does, by `flags`: null, the primary monitor, or the nearest one.
HMONITOR MonitorFromWindow(HWND hwnd, DWORD flags);
HMONITOR MonitorFromPoint(POINT point, DWORD flags);
HMONITOR MonitorFromRect(const RECT* rect, DWORD flags);
// Fills the record (the device name too when cbSize is that of MONITORINFOEXA). FALSE for
// an unknown monitor or an unknown record size.
BOOL GetMonitorInfoA(HMONITOR monitor, MONITORINFO* info);
using MONITORENUMPROC = BOOL (*)(HMONITOR monitor, HDC dc, RECT* rect, LPARAM data);
// Calls `proc` for every monitor that meets `clip` (null: every monitor) with the part of
// the monitor inside it, until `proc` returns FALSE. Only screen enumeration (dc null).
BOOL EnumDisplayMonitors(HDC dc, const RECT* clip, MONITORENUMPROC proc, LPARAM data);

// A device context of a display device: `driver` or `device` names a monitor
// ("\\.\DISPLAY1" ...) or "DISPLAY" (the primary one). Null for anything else.
HDC CreateDCA(const char* driver, const char* device, const char* output, const void* devMode);
BOOL DeleteDC(HDC dc);
inline constexpr int HORZSIZE = 4, VERTSIZE = 6, HORZRES = 8, VERTRES = 10, BITSPIXEL = 12, VREFRESH = 116;
// Physical size in millimetres (0 when the display does not say), size in pixels, bits per
// pixel and refresh rate of the context's monitor; 0 for other indexes.
int GetDeviceCaps(HDC dc, int index);

}  // namespace nJQWin
