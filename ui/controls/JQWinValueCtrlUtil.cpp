/*
 * Supplies the controls' replaceable millisecond clock and draws image cells. Both drawing
 * functions set the image's own key colour between a push and a pop, so the caller's paint
 * attributes come back unchanged.
 */
#include "ui/controls/JQWinValueCtrlUtil.h"

#include <atomic>

#include "draw2d/device/JQDrawSurfaceIf.h"
#include "platform/win/JQWinTime.h"

namespace {

std::atomic<tJQWinControlClock> gControlClock{nullptr};

// The image's colour key as the paint colour (white without one), so that
// the copy is neither tinted nor keyed differently from the image's own.
uint32 CellColor(cIJQDrawSurface* image) {
  cJQRefPtr<cIJQSurfaceColorKey> key;
  uint8 r, g, b, a;
  // The components are uninitialised until the getter succeeds, hence the order of tests. They
  // pack as ARGB: 255, 0, 255 with alpha 255 gives 0xFFFF00FF.
  if (image->QueryInterface(kIIDJQSurfaceColorKey, key.AsOutVoid()) && key && key->GetColorKeyRGBA(&r, &g, &b, &a))
    return uint32(a) << 24 | uint32(r) << 16 | uint32(g) << 8 | b;
  return 0xFFFFFFFFu;
}

}  // namespace

void JQWinSetControlClock(tJQWinControlClock clock) { gControlClock.store(clock); }

uint32 JQWinControlClock() {
  // One load serves both test and call, so a concurrent reset to null cannot come between them.
  const tJQWinControlClock clock = gControlClock.load();
  return clock ? clock() : uint32(nJQWin::GetTickCount());
}

void JQWinBlitCell(cIJQPaintContext* pc, cIJQDrawSurface* image, const cJQRect& s, sint32 x, sint32 y) {
  if (!pc || !image || s.right <= s.left || s.bottom <= s.top) return;
  pc->PushAttributes();
  pc->SetColor(CellColor(image));
  // Destination size equals source size: source 16..32 at x = 100 fills 100..116.
  pc->DrawImage(image, {s.left, s.top, s.right, s.bottom}, {x, y, x + (s.right - s.left), y + (s.bottom - s.top)});
  pc->PopAttributes();
}

void JQWinTileCell(cIJQPaintContext* pc, cIJQDrawSurface* image, const cJQRect& s, const cJQRect& d) {
  // An empty or inverted rectangle returns before the push, keeping the attribute stack balanced.
  if (!pc || !image || s.right <= s.left || s.bottom <= s.top || d.right <= d.left || d.bottom <= d.top) return;
  pc->PushAttributes();
  pc->SetColor(CellColor(image));
  pc->DrawImageTiled(image, {s.left, s.top, s.right, s.bottom}, {d.left, d.top, d.right, d.bottom}, 0, 0);
  pc->PopAttributes();
}
