#pragma once
// Helpers the value controls share: 64-bit value arithmetic that saturates
// to 32 bits, the millisecond clock their auto-repeat reads (tests set their
// own), and the copying and tiling of image cells through a paint context.
#include <cstdint>

#include "draw2d/JQPaintContextIf.h"
#include "framework/core/JQRect.h"

// A 64-bit (or wider) value brought into the signed 32-bit range.
inline sint32 JQWinSaturate32(long double v) {
  if (!(v == v)) return 0;
  if (v >= 2147483647.0L) return INT32_MAX;
  if (v <= -2147483648.0L) return INT32_MIN;
  return sint32(v);
}
inline sint32 JQWinSaturate32(__int128 v) {
  if (v > INT32_MAX) return INT32_MAX;
  if (v < INT32_MIN) return INT32_MIN;
  return sint32(v);
}
inline sint32 JQWinSaturate32(sint64 v) { return JQWinSaturate32(static_cast<__int128>(v)); }

// The clock of control auto-repeat in milliseconds: the system's millisecond
// clock unless a test sets its own (null restores it).
using tJQWinControlClock = uint32 (*)();
void JQWinSetControlClock(tJQWinControlClock clock);
uint32 JQWinControlClock();

// A stopwatch on that clock.
class cJQWinStopwatch {
 public:
  void Restart() { mnStart = JQWinControlClock(); }
  uint32 GetElapsed() const { return JQWinControlClock() - mnStart; }

 private:
  uint32 mnStart = 0;
};

// Copies `source` of the image one to one with its top-left at (x, y);
// the paint context's colour is the image's colour key (or white) meanwhile.
void JQWinBlitCell(cIJQPaintContext* pc, cIJQDrawSurface* image, const cJQRect& source, sint32 x, sint32 y);
// Repeats `source` over `dest`, the first copy at dest's top-left.
void JQWinTileCell(cIJQPaintContext* pc, cIJQDrawSurface* image, const cJQRect& source, const cJQRect& dest);
