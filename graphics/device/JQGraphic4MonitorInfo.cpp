/*
 * Keeps a reference-counted record of one monitor, which SetMonitor fills and the getters read.
 * The count starts at 0, so a new object needs an AddRef, and a successful QueryInterface makes
 * one.
 */
#include "graphics/device/JQGraphic4MonitorInfo.h"

bool cJQGraphic4MonitorInfo::QueryInterface(uint32 iid, void** out) {
  if (!out || (iid != 1 && iid != kIIDJQGraphic4MonitorInfo && iid != kIIDJQGraphic4MonitorInfo2)) return false;
  *out = static_cast<cIJQUnknown*>(this);
  AddRef();
  return true;
}

uint32 cJQGraphic4MonitorInfo::Release() {
  if (mnRefCount <= 1) {
    delete this;
    return 0;
  }
  return --mnRefCount;
}

void cJQGraphic4MonitorInfo::GetWorkArea(nJQWin::RECT* out) const {
  if (out) *out = mWorkArea;
}

void cJQGraphic4MonitorInfo::SetMonitor(nJQWin::HMONITOR monitor) {
  // The defaults come first, so a null handle or a failed call below leaves nothing of the
  // previous monitor.
  mhMonitor = monitor;
  msDeviceName = "UNKNOWN";
  mWorkArea = nJQWin::RECT{0, 0, 800, 600};
  mfPhysicalAspect = 0.0f;
  if (!monitor) return;
  nJQWin::MONITORINFOEXA info{};
  info.cbSize = sizeof(info);
  if (nJQWin::GetMonitorInfoA(monitor, &info)) {
    msDeviceName = info.szDevice;
    mWorkArea = info.rcWork;
  }
  if (nJQWin::HDC dc = nJQWin::CreateDCA(msDeviceName.c_str(), msDeviceName.c_str(), nullptr, nullptr)) {
    const int width = nJQWin::GetDeviceCaps(dc, nJQWin::HORZSIZE);
    const int height = nJQWin::GetDeviceCaps(dc, nJQWin::VERTSIZE);
    // 600 by 340 gives about 1.76; a zero size keeps 0 and avoids the division.
    if (width != 0 && height != 0) mfPhysicalAspect = static_cast<float>(width) / static_cast<float>(height);
    nJQWin::DeleteDC(dc);
  }
}

cIJQUnknown* JQNewGraphic4MonitorInfo() { return new cJQGraphic4MonitorInfo(); }
