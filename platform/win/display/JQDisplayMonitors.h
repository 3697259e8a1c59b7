#pragma once
// The monitors of the display back end in use, as the monitor functions of JQWinMonitor.h
// see them: SDL's displays for the SDL back end, a list tests can set for the headless one.
#include <string>
#include <vector>

#include "platform/win/JQWinTypes.h"

namespace nJQWin {

struct sJQMonitorDesc {
  std::string name;  // device name, "\\.\DISPLAY1" ...
  RECT bounds{};     // the whole monitor in screen coordinates
  RECT work{};       // the part not taken by panels and docks
  int widthMm = 0;   // physical size; 0 when the display does not say
  int heightMm = 0;
  int bitsPerPixel = 32;
  int refreshHz = 60;
};

// The current monitors, the primary one first (never empty for the headless back end).
void JQListDisplayMonitors(std::vector<sJQMonitorDesc>& out);

// Headless back end: the monitors it reports from now on. An empty list brings back the
// default set (one 1920 x 1080 monitor "\\.\DISPLAY1" of 510 x 287 mm).
void JQHeadlessSetMonitors(const std::vector<sJQMonitorDesc>& monitors);

// Per back end (display/<name>/...Monitors.cpp).
void JQHeadlessListMonitors(std::vector<sJQMonitorDesc>& out);
void JQSdlListMonitors(std::vector<sJQMonitorDesc>& out);

}  // namespace nJQWin
