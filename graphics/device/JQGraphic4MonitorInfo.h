#pragma once
// What the graphics library knows of the monitor of an adapter: its handle, device name,
// work area and physical aspect (class 0x7B64CE01).
#include <string>

#include "framework/core/JQUnknown.h"
#include "platform/win/JQWinMonitor.h"

constexpr uint32 kIIDJQGraphic4MonitorInfo = 0xFB64C519;
constexpr uint32 kIIDJQGraphic4MonitorInfo2 = 0xFA12B663;

class cJQGraphic4MonitorInfo : public cIJQUnknown {
 public:
  cJQGraphic4MonitorInfo() = default;
  virtual ~cJQGraphic4MonitorInfo() = default;

  // Answers 1, kIIDJQGraphic4MonitorInfo and kIIDJQGraphic4MonitorInfo2.
  bool QueryInterface(uint32 iid, void** out) override;
  uint32 AddRef() override { return ++mnRefCount; }
  uint32 Release() override;

  // "UNKNOWN" when not known.
  const char* GetDeviceName() const { return msDeviceName.c_str(); }
  // {0, 0, 800, 600} when not known.
  void GetWorkArea(nJQWin::RECT* out) const;
  // Width over height in millimetres; 0 when not known.
  float GetPhysicalAspect() const { return mfPhysicalAspect; }
  // Takes the monitor's name and work area from the monitor functions and its physical size
  // from its display device context; a null or unknown handle keeps the defaults.
  void SetMonitor(nJQWin::HMONITOR monitor);
  nJQWin::HMONITOR GetMonitor() const { return mhMonitor; }

 private:
  uint32 mnRefCount = 0;
  nJQWin::HMONITOR mhMonitor = nullptr;
  std::string msDeviceName = "UNKNOWN";
  nJQWin::RECT mWorkArea{0, 0, 800, 600};
  float mfPhysicalAspect = 0.0f;
};

// What the graphics director's factory for class 0x7B64CE01 makes (count 0).
cIJQUnknown* JQNewGraphic4MonitorInfo();
