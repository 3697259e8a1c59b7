// SDL2 back end: SDL's video displays as monitors (display 0 is the primary one).
#include <SDL.h>

#include <cmath>
#include <string>

#include "platform/win/display/JQDisplayMonitors.h"

namespace nJQWin {

namespace {
RECT ToRect(const SDL_Rect& r) { return RECT{r.x, r.y, r.x + r.w, r.y + r.h}; }

// Millimetres of `pixels` at `dpi` dots per inch; 0 when the display reports no density.
int Millimetres(int pixels, float dpi) {
  if (!(dpi > 1.0f)) return 0;
  return static_cast<int>(std::lround(pixels * 25.4 / dpi));
}
}  // namespace

void JQSdlListMonitors(std::vector<sJQMonitorDesc>& out) {
  const int count = SDL_GetNumVideoDisplays();
  for (int i = 0; i < count; ++i) {
    SDL_Rect bounds;
    if (SDL_GetDisplayBounds(i, &bounds) != 0) continue;
    sJQMonitorDesc m;
    m.name = "\\\\.\\DISPLAY" + std::to_string(i + 1);
    m.bounds = ToRect(bounds);
    SDL_Rect usable;
    m.work = SDL_GetDisplayUsableBounds(i, &usable) == 0 ? ToRect(usable) : m.bounds;
    float hdpi = 0, vdpi = 0;
    if (SDL_GetDisplayDPI(i, nullptr, &hdpi, &vdpi) == 0) {
      m.widthMm = Millimetres(bounds.w, hdpi);
      m.heightMm = Millimetres(bounds.h, vdpi);
    }
    SDL_DisplayMode mode;
    if (SDL_GetCurrentDisplayMode(i, &mode) == 0) {
      int bits = SDL_BITSPERPIXEL(mode.format);
      if (bits >= 24) bits = 32;  // 24-bit desktops are X8R8G8B8 in memory
      if (bits > 0) m.bitsPerPixel = bits;
      if (mode.refresh_rate > 0) m.refreshHz = mode.refresh_rate;
    }
    out.push_back(m);
  }
}

}  // namespace nJQWin
