#include "draw2d/raster/JQControlDraw.h"

#include <algorithm>
#include <limits>

namespace {

// Right <= left or bottom <= top: no pixel lies inside. The bands and edges
// of such a rectangle would come out as proper rectangles beside it (the
// left band of {10, 0, 4, 8} is {10, 1, 11, 7}), so nothing is drawn.
bool IsEmpty(const cJQDrawRect& r) { return r.right <= r.left || r.bottom <= r.top; }

// Edges are worked out in 64 bits and held in the coordinate range: an edge
// moved past an end of the range must not wrap around to the other end.
sint32 Held(sint64 v) {
  return sint32(std::clamp<sint64>(v, std::numeric_limits<sint32>::min(), std::numeric_limits<sint32>::max()));
}

}  // namespace

void DrawFrameRect(cIJQPaintContext* pc, const cJQDrawRect& r, uint32 argb, sint32 t) {
  pc->PushAttributes();
  pc->SetColor(argb);
  if (!IsEmpty(r)) {
    // The bands stay inside the rectangle and do not overlap: a frame thicker
    // than half the rectangle would otherwise paint beyond it and blend a
    // translucent colour twice where the top and bottom (or the left and
    // right) bands meet. Up to half the rectangle they are the plain bands.
    const sint32 top = std::min(Held(sint64(r.top) + t), r.bottom);
    const sint32 bottom = std::max(Held(sint64(r.bottom) - t), top);
    const sint32 left = std::min(Held(sint64(r.left) + t), r.right);
    const sint32 right = std::max(Held(sint64(r.right) - t), left);
    pc->FillRect(cJQDrawRect{r.left, r.top, r.right, top});
    pc->FillRect(cJQDrawRect{r.left, top, left, bottom});
    pc->FillRect(cJQDrawRect{right, top, r.right, bottom});
    pc->FillRect(cJQDrawRect{r.left, bottom, r.right, r.bottom});
  }
  pc->PopAttributes();
}

void DrawBevelEdges(cIJQPaintContext* pc, const cJQDrawRect& r, uint32 light, uint32 dark) {
  const bool empty = IsEmpty(r);
  pc->SetColor(light);
  // A rectangle that is not empty is at least one pixel across: its edges
  // one pixel in stay in the range. Each pixel is painted once, in the
  // colour that ends up there (dark wins along the bottom row and right
  // column), so translucent colours do not build up at the corners.
  const bool oneWide = !empty && sint64(r.right) - r.left == 1;
  const bool oneHigh = !empty && sint64(r.bottom) - r.top == 1;
  if (!empty) {
    pc->FillRect(cJQDrawRect{r.left, r.top, oneHigh ? r.left + 1 : r.right, r.top + 1});
    pc->FillRect(cJQDrawRect{r.left, r.top + 1, oneWide ? r.left : r.left + 1, r.bottom});
  }
  pc->SetColor(dark);
  if (!empty) {
    pc->FillRect(cJQDrawRect{r.left + 1, r.bottom - 1, r.right, r.bottom});
    pc->FillRect(cJQDrawRect{r.right - 1, r.top + 1, r.right, oneWide ? r.bottom : r.bottom - 1});
  }
}

uint32 AdjustColorARGB(uint8 red, uint8 green, uint8 blue, sint32 amount) {
  auto move = [amount](uint8 c) -> uint32 {
    const sint32 v = sint32(c) + amount;
    return uint32(v < 0 ? 0 : v > 255 ? 255 : v);
  };
  return 0xFF000000u | move(red) << 16 | move(green) << 8 | move(blue);
}

void DrawBevelBox(cIJQPaintContext* pc, const cJQDrawRect& r, uint8 red, uint8 green, uint8 blue, uint32 raised,
                  uint32) {
  pc->SetColor(0xFF000000u | uint32(red) << 16 | uint32(green) << 8 | blue);
  pc->FillRect(r);
  const sint32 e = (raised & 0xFF) ? 56 : -56;
  DrawBevelEdges(pc, r, AdjustColorARGB(red, green, blue, e), AdjustColorARGB(red, green, blue, -e));
}

void DrawBevelBoxColor(cIJQPaintContext* pc, const cJQDrawRect& r, uint32 rgb, uint32 raised, uint32 unused) {
  DrawBevelBox(pc, r, uint8(rgb >> 16), uint8(rgb >> 8), uint8(rgb), raised, unused);
}

void DrawNineGridImage(cIJQPaintContext* pc, cIJQDrawSurface* surface, const cJQDrawRect& cell,
                       const cJQDrawRect& dest, uint8 drawCentre) {
  pc->PushAttributes();
  uint32 colour = 0xFFFFFFFFu;
  cJQRefPtr<cIJQSurfaceColorKey> key;
  uint8 r, g, b, a;
  if (surface->QueryInterface(kIIDJQSurfaceColorKey, key.AsOutVoid()) && key &&
      key->GetColorKeyRGBA(&r, &g, &b, &a))
    colour = uint32(a) << 24 | uint32(r) << 16 | uint32(g) << 8 | b;
  pc->SetColor(colour);
  // Sizes and edges in 64 bits, held in the coordinate range: a cell or a
  // destination reaching the ends of the range must not wrap around.
  const sint64 w = sint64(cell.right) - cell.left, h = sint64(cell.bottom) - cell.top;
  const sint64 mw = (sint64(dest.right) - w) - (sint64(dest.left) + w);
  const sint64 mh = (sint64(dest.bottom) - h) - (sint64(dest.top) + h);
  auto cellAt = [&](sint32 i, sint32 j) {
    return cJQDrawRect{Held(cell.left + i * w), Held(cell.top + j * h), Held(cell.right + i * w),
                       Held(cell.bottom + j * h)};
  };
  // A destination smaller than a cell would have its corner pieces (and the
  // edges across the short side) reach out of it: each piece is filled only
  // where it lies inside the destination, its texture placed as for the
  // whole piece so the picture inside does not move.
  auto inDest = [&](const cJQDrawRect& piece) {
    return cJQDrawRect{std::max(piece.left, dest.left), std::max(piece.top, dest.top),
                       std::min(piece.right, dest.right), std::min(piece.bottom, dest.bottom)};
  };
  auto corner = [&](const cJQDrawRect& piece, sint32 i, sint32 j) {
    const cJQDrawRect c = cellAt(i, j);
    pc->SetTexture(surface, float32(sint64(piece.left) - c.left), float32(sint64(piece.top) - c.top), 1.0f, 1.0f);
    pc->FillRect(inDest(piece));
  };
  auto tiled = [&](const cJQDrawRect& piece, sint32 i, sint32 j) {
    pc->SetTexture(surface, float32(piece.left), float32(piece.top), 1.0f, 1.0f);
    pc->SetTileRect(cellAt(i, j));
    pc->FillRect(inDest(piece));
    pc->ClearTileRect();
  };
  const sint32 x0 = dest.left, x1 = Held(dest.left + w), x2 = Held(dest.right - w), x3 = dest.right;
  const sint32 y0 = dest.top, y1 = Held(dest.top + h), y2 = Held(dest.bottom - h), y3 = dest.bottom;
  // An empty or reversed destination shows no piece (its corners would land
  // beside it).
  if (!IsEmpty(dest)) {
    corner({x0, y0, x1, y1}, 0, 0);
    if (mw > 0) tiled({x1, y0, x2, y1}, 1, 0);
    corner({x2, y0, x3, y1}, 2, 0);
    if (mh > 0) tiled({x0, y1, x1, y2}, 0, 1);
    if (drawCentre && mw > 0 && mh > 0) tiled({x1, y1, x2, y2}, 1, 1);
    if (mh > 0) tiled({x2, y1, x3, y2}, 2, 1);
    corner({x0, y2, x1, y3}, 0, 2);
    if (mw > 0) tiled({x1, y2, x2, y3}, 1, 2);
    corner({x2, y2, x3, y3}, 2, 2);
  }
  pc->ClearTexture();
  pc->PopAttributes();
}

bool TileSurfaceImage(cIJQDrawSurface* dst, cIJQDrawSurface* src, const cJQDrawRect& s, const cJQDrawRect& d,
                      sint32 ox, sint32 oy, const cJQDrawRect* clip) {
  // 64-bit sizes: a source rectangle from near one end of the range to near
  // the other is wider than 32 bits hold.
  const sint64 w = sint64(s.right) - s.left, h = sint64(s.bottom) - s.top;
  // An empty source has nothing to repeat (and its width would divide below).
  if (w <= 0 || h <= 0) return true;
  if (w == 1 && h == 1) {
    const cJQDrawRect* sr = src->GetRectRef();
    if (s.left < sr->left || s.left >= sr->right || s.top < sr->top || s.top >= sr->bottom) return false;
    if (src->IsColorKeyAt(s.left, s.top)) return true;
    uint8 r = 0, g = 0, b = 0;
    src->PixelToRGB(src->GetPixel(s.left, s.top), &r, &g, &b);
    return dst->FillRect(dst->ColorToPixel(r, g, b), d, clip);
  }
  cJQRefPtr<cIJQDrawTarget> target;
  if (dst->QueryInterface(kIIDJQDrawTarget, target.AsOutVoid()) && target) {
    cIJQPaintContext* pc = target->GetPaintContext();
    target->SetColorFromKey(src);
    if (pc) {
      pc->PushState();
      if (clip) pc->IntersectClip(*clip);
      pc->DrawImageTiled(src, s, d, ox, oy);
      pc->PopState();
      pc->Flush();
    }
    return true;
  }
  // The tile grid: the first tile starts at or left of / above d's corner.
  sint64 gx = ox % w, gy = oy % h;
  if (gx > 0) gx -= w;
  if (gy > 0) gy -= h;
  const cJQDrawRect* bounds = dst->GetRectRef();
  cJQDrawRect area{d.left < 0 ? 0 : d.left, d.top < 0 ? 0 : d.top, d.right > bounds->right ? bounds->right : d.right,
                   d.bottom > bounds->bottom ? bounds->bottom : d.bottom};
  if (clip) {
    if (clip->left > area.left) area.left = clip->left;
    if (clip->top > area.top) area.top = clip->top;
    if (clip->right < area.right) area.right = clip->right;
    if (clip->bottom < area.bottom) area.bottom = clip->bottom;
  }
  if (area.left >= area.right || area.top >= area.bottom) return true;
  const sint64 gridX = sint64(d.left) + gx, gridY = sint64(d.top) + gy;
  // First tile column and row reaching into the area (the grid starts at or before d).
  sint64 startX = gridX, startY = gridY;
  if (area.left - startX >= w) startX += (area.left - startX) / w * w;
  if (area.top - startY >= h) startY += (area.top - startY) / h * h;
  for (sint64 y = startY; y < area.bottom; y += h) {
    const sint32 top = sint32(y < area.top ? area.top : y);
    const sint32 bottom = sint32(y + h > area.bottom ? area.bottom : y + h);
    for (sint64 x = startX; x < area.right; x += w) {
      const sint32 left = sint32(x < area.left ? area.left : x);
      const sint32 right = sint32(x + w > area.right ? area.right : x + w);
      const cJQDrawRect part{left, top, right, bottom};
      const cJQDrawRect from{sint32(s.left + (left - x)), sint32(s.top + (top - y)), sint32(s.left + (right - x)),
                             sint32(s.top + (bottom - y))};
      dst->Blit(src, from, part, nullptr);
    }
  }
  return true;
}
