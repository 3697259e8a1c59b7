/*
 * Paints a window as an optional fill plus up to four one-pixel edges and keeps the edge colours
 * as opaque 0xAARRGGBB values. Native pixel values pass through the graphics canvas on the way in
 * and out, so the stored colours don't depend on the pixel format. The low four style bits pick
 * the edges that Draw paints, while the bevel bits are turned into plain edge colours as soon as
 * the style is set. Draw then works from the stored style and colours alone.
 */
#include "ui/controls/JQWinFlatRect.h"

#include <algorithm>
#include <new>

#include "draw2d/JQPaintContextIf.h"
#include "framework/util/JQCanvasIf.h"

void JQWinCanvasSplit(uint32 pixel, uint8* r, uint8* g, uint8* b) {
  uint8 rr = 0, gg = 0, bb = 0;
  cJQServicePtr<cIJQCanvas> canvas(kServiceIdGraphicsCanvas, kIIDGraphicsCanvas);
  if (canvas) canvas->SplitColor(pixel, &rr, &gg, &bb);
  if (r) *r = rr;
  if (g) *g = gg;
  if (b) *b = bb;
}

uint32 JQWinCanvasPixel(uint8 r, uint8 g, uint8 b) {
  cJQServicePtr<cIJQCanvas> canvas(kServiceIdGraphicsCanvas, kIIDGraphicsCanvas);
  return canvas ? canvas->MakeNativeColor(r, g, b) : 0;
}

bool cJQWinFlatRect::QueryInterface(uint32 iid, void** out) {
  if (!out) return false;
  if (iid == kIIDJQWinFlatRect) {
    *out = static_cast<cIJQWinFlatRect*>(this);
    AddRef();
    return true;
  }
  return cJQWin::QueryInterface(iid, out);
}

void cJQWinFlatRect::SetAllEdgeColorsNative(uint32 pixel) {
  uint8 r, g, b;
  // The split writes all three values even without a canvas, so r, g and b need no initial values.
  JQWinCanvasSplit(pixel, &r, &g, &b);
  SetAllEdgeColors(r, g, b);
}

void cJQWinFlatRect::SetAllEdgeColors(uint8 r, uint8 g, uint8 b) { std::fill(mEdges, mEdges + 4, JQWinOpaque(r, g, b)); }

void cJQWinFlatRect::SetEdgeColor(uint32 edge, uint8 r, uint8 g, uint8 b) {
  if (edge < 4) mEdges[edge] = JQWinOpaque(r, g, b);
}

bool cJQWinFlatRect::GetEdgeColor(uint32 edge, uint8* r, uint8* g, uint8* b) {
  if (edge >= 4) return false;
  if (r) *r = uint8(mEdges[edge] >> 16);
  if (g) *g = uint8(mEdges[edge] >> 8);
  if (b) *b = uint8(mEdges[edge]);
  return true;
}

// Without a bevel bit the edge colours stay as they were. With one, all four are overwritten, so
// custom colours must be set after the style.
void cJQWinFlatRect::SetStyle(uint8 style) {
  mnStyle = style;
  if (!(style & (kFlatRectRaised | kFlatRectSunken))) return;
  // Black and white stand in when there is no control manager.
  uint8 dr = 0, dg = 0, db = 0, lr = 255, lg = 255, lb = 255;
  if (cIJQWinCtrlMgr* controls = JQGetWinCtrlMgr()) {
    controls->GetColorRGB(kColorDarkEdge, &dr, &dg, &db);
    controls->GetColorRGB(kColorLightEdge, &lr, &lg, &lb);
  }
  const uint32 dark = JQWinOpaque(dr, dg, db), light = JQWinOpaque(lr, lg, lb);
  // Raised wins if both bevel bits are set.
  const bool raised = (style & kFlatRectRaised) != 0;
  mEdges[0] = mEdges[1] = raised ? light : dark;
  mEdges[2] = mEdges[3] = raised ? dark : light;
  // Draw looks at the edge bits and not at the bevel bits, so a bevel has to switch on all four
  // edges.
  mnStyle |= 0x0F;
}

void cJQWinFlatRect::SetEdgeColorsNative(uint32 left, uint32 top, uint32 right, uint32 bottom) {
  const uint32 pixels[4] = {left, top, right, bottom};
  for (int i = 0; i < 4; ++i) {
    uint8 r, g, b;
    JQWinCanvasSplit(pixels[i], &r, &g, &b);
    mEdges[i] = JQWinOpaque(r, g, b);
  }
}

void cJQWinFlatRect::GetEdgeColorsNative(uint32* left, uint32* top, uint32* right, uint32* bottom) {
  uint32* outs[4] = {left, top, right, bottom};
  for (int i = 0; i < 4; ++i)
    if (outs[i]) *outs[i] = JQWinCanvasPixel(uint8(mEdges[i] >> 16), uint8(mEdges[i] >> 8), uint8(mEdges[i]));
}

bool cJQWinFlatRect::FitToRect(const cJQRect& rect) {
  if (mnFitMode == 0) return true;
  if (mnFitMode > 6) return false;
  cJQRect area = mArea;
  if (mnFitMode == 3) area.right = rect.right;
  if (mnFitMode == 4) area.bottom = rect.bottom;
  if (mnFitMode == 5) {
    area.left = rect.left;
    area.right = rect.right;
  }
  // Keeps the size from going negative: with left at 50 and a new right of 30, right becomes 50
  // and the width 0.
  if (area.bottom < area.top) area.bottom = area.top;
  if (area.right < area.left) area.right = area.left;
  SetArea(area.left, area.top, area.right, area.bottom);
  return true;
}

bool cJQWinFlatRect::ProcessMessage(cJQWinMessage* message) {
  if (cJQWin::ProcessMessage(message)) return true;
  if (!mpParent || !message) return false;
  // The parent expects positions relative to itself, so this window's offset is applied before the
  // message is passed on.
  JQWinShiftMouseMessage(message, GetLeft(), GetTop());
  return mpParent->ProcessMessage(message);
}

bool cJQWinFlatRect::Draw() {
  cIJQPaintContext* pc = GetDrawContext();
  if (!pc) return true;
  const sint32 l = 0, t = 0, r = GetWidth(), b = GetHeight();
  // Without a width or a height the right and bottom edges (one pixel in
  // from the far side) would land beside the window.
  if (r <= 0 || b <= 0) return true;
  if (!HasStyle(kFlatRectNoFill)) {
    pc->SetColor(GetFillColorOpaque());
    pc->FillRect({l, t, r, b});
  }
  // One-pixel edges as one-pixel-wide fills: left, top, right, bottom.
  const cJQDrawRect edges[4] = {{l, t, l + 1, b}, {l, t, r, t + 1}, {r - 1, t, r, b}, {l, b - 1, r, b}};
  for (int i = 0; i < 4; ++i) {
    // Bit i of the style belongs to edge i. Later edges paint over earlier ones at the corners, so
    // the bottom edge owns both lower corners when it is on.
    if (!(mnStyle & (1u << i))) continue;
    pc->SetColor(mEdges[i]);
    pc->FillRect(edges[i]);
  }
  return true;
}

cIJQUnknown* JQNewWinFlatRect() {
  cJQWinFlatRect* w = new (std::nothrow) cJQWinFlatRect();
  return w ? static_cast<cIJQWin*>(w) : nullptr;
}
