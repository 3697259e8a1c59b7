/*
 * Paints either a frame along the window's border or a closed polygon, as the style word says.
 * SetPoints stores the polygon, notes its bounds, sets the polygon bit and may resize the window.
 * Draw then asks Crossings for one pixel row at a time to fill the shape, and cuts the edges with
 * ClipLine before drawing them. The polygon bit also decides what GetPointCount and GetPoints
 * report, so the two agree. Crossings reuses one member buffer, and its result has to be used
 * before the next call.
 */
#include "ui/controls/JQWinOutline.h"

#include <algorithm>
#include <climits>
#include <new>

#include "draw2d/JQPaintContextIf.h"
#include "ui/controls/JQWinFlatRect.h"

namespace {
constexpr uint32 kOutlineFillColorID = 0x68963F6F;

// Cuts the line to the rectangle (0, 0)-(right, bottom) (Liang-Barsky), so
// that edges far outside the window cost nothing and draw nothing outside.
// False when no part of it lies inside.
bool ClipLine(float64* x0, float64* y0, float64* x1, float64* y1, sint32 right, sint32 bottom) {
  const float64 dx = *x1 - *x0, dy = *y1 - *y0;
  float64 t0 = 0.0, t1 = 1.0;
  // One entry for each border: left, right, top, bottom. A negative p means the line enters across
  // that border and raises t0, a positive one that it leaves and lowers t1. With right and bottom
  // 9, the line (-10, 5)-(10, 5) has dx 20: the left border gives t0 = -10 / -20 = 0.5, the right
  // one t1 = 19 / 20 = 0.95, and the result runs from x 0 to x 9.
  const float64 p[4] = {-dx, dx, -dy, dy};
  const float64 q[4] = {*x0, right - *x0, *y0, bottom - *y0};
  for (int i = 0; i < 4; ++i) {
    // Parallel to this border: there is no crossing to divide for, and the line is either wholly
    // outside it or not limited by it.
    if (p[i] == 0.0) {
      if (q[i] < 0.0) return false;
      continue;
    }
    const float64 t = q[i] / p[i];
    if (p[i] < 0.0) {
      if (t > t1) return false;
      t0 = std::max(t0, t);
    } else {
      if (t < t0) return false;
      t1 = std::min(t1, t);
    }
  }
  // The start is kept because *x0 and *y0 are overwritten before the end point is worked out from
  // them.
  const float64 sx = *x0, sy = *y0;
  *x0 = sx + t0 * dx;
  *y0 = sy + t0 * dy;
  *x1 = sx + t1 * dx;
  *y1 = sy + t1 * dy;
  return true;
}
}  // namespace

cJQWinOutline::cJQWinOutline() {
  // Without a control manager the defaults of the members stay in force.
  if (cIJQWinCtrlMgr* controls = JQGetWinCtrlMgr()) {
    uint8 r, g, b;
    controls->GetColorRGB(kColorDarkEdge, &r, &g, &b);
    mnColor1 = JQWinOpaque(r, g, b);
    controls->GetColorRGB(kColorLightEdge, &r, &g, &b);
    mnColor2 = JQWinOpaque(r, g, b);
    controls->GetColorRGB(kOutlineFillColorID, &r, &g, &b);
    cJQWin::SetFillColor(r, g, b);
  }
}

bool cJQWinOutline::QueryInterface(uint32 iid, void** out) {
  if (!out) return false;
  if (iid == kIIDJQWinOutline) {
    *out = static_cast<cIJQWinOutline*>(this);
    AddRef();
    return true;
  }
  return cJQWin::QueryInterface(iid, out);
}

void cJQWinOutline::SetColor(uint32 which, uint8 r, uint8 g, uint8 b) {
  if (which == 0) cJQWin::SetFillColor(r, g, b);
  if (which == 1) mnColor1 = JQWinOpaque(r, g, b);
  if (which == 2) mnColor2 = JQWinOpaque(r, g, b);
}

void cJQWinOutline::GetColor(uint32 which, uint8* r, uint8* g, uint8* b) {
  // A selector other than 0, 1 or 2 returns before the outputs are touched, so the caller's values
  // stay. Red sits in bits 16 to 23: 0xFF102030 gives 0x10, 0x20, 0x30.
  uint32 c = 0;
  if (which == 0) c = GetFillColorWord();
  else if (which == 1) c = mnColor1;
  else if (which == 2) c = mnColor2;
  else return;
  if (r) *r = uint8(c >> 16);
  if (g) *g = uint8(c >> 8);
  if (b) *b = uint8(c);
}

void cJQWinOutline::SetColor1Native(uint32 pixel) {
  uint8 r, g, b;
  JQWinCanvasSplit(pixel, &r, &g, &b);
  SetColor(1, r, g, b);
}
void cJQWinOutline::SetColor2Native(uint32 pixel) {
  uint8 r, g, b;
  JQWinCanvasSplit(pixel, &r, &g, &b);
  SetColor(2, r, g, b);
}
uint32 cJQWinOutline::GetColor1Native() { return MapColor(mnColor1); }
uint32 cJQWinOutline::GetColor2Native() { return MapColor(mnColor2); }

bool cJQWinOutline::SetPoints(sint32 count, const cJQWinPoint* points, bool resize, bool exact) {
  // Without points there is no polygon to take: the current shape stays.
  if (count < 1 || !points) return true;
  mnStyle |= kOutlinePolygon;
  // Turned inside out, so that the first point sets all four sides.
  mBounds = {INT_MAX, INT_MAX, INT_MIN, INT_MIN};
  sint32 first = 0;
  for (sint32 i = 0; i < count; ++i) {
    const cJQWinPoint& p = points[i];
    mBounds.left = std::min(mBounds.left, p.x);
    mBounds.top = std::min(mBounds.top, p.y);
    mBounds.right = std::max(mBounds.right, p.x);
    mBounds.bottom = std::max(mBounds.bottom, p.y);
    const cJQWinPoint& best = points[first];
    // The list is turned to start at the topmost point, the leftmost of these on a tie, while the
    // cyclic order stays. (5, 5), (0, 0), (9, 0) is stored as (0, 0), (9, 0), (5, 5).
    if (p.y < best.y || (p.y == best.y && p.x < best.x)) first = i;
  }
  mPoints.assign(size_t(count), {});
  for (sint32 i = 0; i < count; ++i) mPoints[size_t(i)] = points[(first + i) % count];
  if (resize) SizeToPoints(exact);
  SetDirty();
  return true;
}

void cJQWinOutline::SizeToPoints(bool exact) {
  // The points count from the window's origin, so the size comes from the right and bottom bounds
  // and not from their difference to left and top. Unless exact is set the window can grow but not
  // shrink: a right bound of 40 leaves a width of 100 alone.
  sint32 width = mBounds.right, height = mBounds.bottom;
  if (!exact) {
    width = std::max(width, GetWidth());
    height = std::max(height, GetHeight());
  }
  SetSize(std::max(0, width), std::max(0, height));
}

void cJQWinOutline::GetBounds(cJQRect* out) {
  if (out) *out = mBounds;
}

sint32 cJQWinOutline::GetPointCount() { return mnStyle & kOutlinePolygon ? sint32(mPoints.size()) : 4; }

// The caller provides room for GetPointCount() points; nothing here checks it. In rectangle mode
// that is the four corners, from the top left by way of the bottom left.
void cJQWinOutline::GetPoints(cJQWinPoint* out) {
  if (!out) return;
  if (mnStyle & kOutlinePolygon) {
    std::copy(mPoints.begin(), mPoints.end(), out);
    return;
  }
  const cJQRect c = GetClientArea();
  out[0] = {c.left, c.top};
  out[1] = {c.left, c.bottom};
  out[2] = {c.right, c.bottom};
  out[3] = {c.right, c.top};
}

const std::vector<sint32>& cJQWinOutline::Crossings(sint32 y) {
  static const std::vector<sint32> kNone;
  const sint32 height = GetHeight();
  if (y < 0 || y >= height || mPoints.empty()) return kNone;
  mRow.clear();
  const sint32 n = sint32(mPoints.size());
  for (sint32 i = 0; i < n; ++i) {
    const cJQWinPoint& before = mPoints[size_t((i + n - 1) % n)];
    const cJQWinPoint& p = mPoints[size_t(i)];
    const cJQWinPoint& q = mPoints[size_t((i + 1) % n)];
    const cJQWinPoint& after = mPoints[size_t((i + 2) % n)];
    // Only the edges that span the row.
    if (y < std::min(p.y, q.y) || y > std::max(p.y, q.y)) continue;
    // A level edge adds one crossing when its neighbours lie on the same side, which pairs with
    // the point the next edge counts. On opposite sides that point alone is the crossing. For the
    // square (0, 0), (9, 0), (9, 9), (0, 9), row 0 gets 0 here and 9 from the next edge.
    if (p.y == y && q.y == y) {
      if ((before.y < y && after.y < y) || (before.y > y && after.y > y)) mRow.push_back(std::min(p.x, q.x));
    } else if (y == q.y) {
      // the next edge counts this point
    } else if (y == p.y) {
      mRow.push_back(p.x);
    } else {
      // The divisor is not zero, as level edges were dealt with above. The product of two
      // differences may need more than 32 bits, hence sint64. From (0, 0) to (10, 4), row 1 gives
      // 1 * 10 / 4 = 2.
      const sint64 x = sint64(p.x) + (sint64(y) - p.y) * (sint64(q.x) - p.x) / (sint64(q.y) - p.y);
      mRow.push_back(sint32(std::clamp<sint64>(x, INT_MIN, INT_MAX)));
    }
  }
  std::sort(mRow.begin(), mRow.end());
  return mRow;
}

bool cJQWinOutline::ProcessMessage(cJQWinMessage* message) {
  if (!mpParent || !message) return false;
  // The message itself is changed, from the outline's coordinates to those of its parent, before
  // the parent sees it.
  JQWinShiftMouseMessage(message, GetLeft(), GetTop());
  return mpParent->ProcessMessage(message);
}

void cJQWinOutline::SetArea(sint32 left, sint32 top, sint32 right, sint32 bottom) {
  cJQWin::SetArea(left, top, right, bottom);
}

bool cJQWinOutline::Draw() {
  const sint32 w = GetWidth(), h = GetHeight();
  cIJQPaintContext* pc = GetDrawContext();
  if (w <= 0 || h <= 0 || !pc) return true;
  // The flat look uses the first colour throughout. Sunken is tested before raised and wins when
  // both bits are set.
  uint32 first = mnColor1, second = mnColor1;
  if (mnStyle & kOutlineSunken) {
    second = mnColor2;
  } else if (mnStyle & kOutlineRaised) {
    first = mnColor2;
    second = mnColor1;
  }
  if (mnStyle & kOutlinePolygon) {
    if ((mnStyle & kOutlineFilled) && mPoints.size() >= 3) {
      pc->SetColor(GetFillColorOpaque());
      // The rows the polygon spans inside the window, and of those only the
      // ones the paint context can show (its clip is in target coordinates).
      cJQDrawRect clip;
      cJQDrawPoint shift;
      pc->GetClip(&clip);
      pc->GetTranslation(&shift);
      // Taking off the translation turns target rows into window rows: a clip top of 100 with a
      // shift of 80 starts at row 20. The clip's bottom is exclusive, hence the extra 1 below.
      const sint64 top = std::max<sint64>({0, mBounds.top, sint64(clip.top) - shift.y});
      const sint64 bottom = std::min<sint64>({sint64(h) - 1, mBounds.bottom, sint64(clip.bottom) - 1 - shift.y});
      for (sint64 y64 = top; y64 <= bottom; ++y64) {
        const sint32 y = sint32(y64);
        const std::vector<sint32>& row = Crossings(y);
        // Crossings are taken in pairs, from entering to leaving the shape; one left over at the
        // end fills nothing.
        for (size_t i = 0; i + 1 < row.size(); i += 2) {
          if (row[i] == row[i + 1]) continue;
          // Clipped to the window: a polygon far outside draws only what lies inside.
          const sint32 x0 = std::max(row[i], 0), x1 = std::min(row[i + 1], w - 1);
          if (x0 > x1) continue;
          pc->FillRect({x0, y, x1 + 1, y + 1});
        }
      }
    }
    if (mnStyle & (kOutlineFlat | kOutlineSunken | kOutlineRaised)) {
      const size_t n = mPoints.size();
      for (size_t i = 0; i < n && n > 1; ++i) {
        const cJQWinPoint& p = mPoints[i];
        const cJQWinPoint& q = mPoints[(i + 1) % n];
        // The direction of an edge picks its colour: down or level to the left takes the second. A
        // square listed clockwise on the screen thus gets the second colour on the right and
        // bottom, like the rectangle frame; listed the other way round, the colours change sides.
        const bool useSecond = q.y > p.y || (q.y == p.y && q.x < p.x);
        float64 x0 = p.x, y0 = p.y, x1 = q.x, y1 = q.y;
        if (!ClipLine(&x0, &y0, &x1, &y1, w - 1, h - 1)) continue;
        pc->SetColor(useSecond ? second : first);
        pc->DrawLine(float32(x0), float32(y0), float32(x1), float32(y1));
      }
    }
    return true;
  }
  if (mnStyle & kOutlineFilled) {
    pc->SetColor(GetFillColorOpaque());
    pc->FillRect({0, 0, w, h});
  }
  const sint32 r = w - 1, b = h - 1;
  pc->SetColor(first);
  pc->FillRect({0, 0, r + 1, 1});  // top
  pc->FillRect({0, 0, 1, b + 1});  // left
  // Drawn after the first colour, so the second one owns the corner pixels at the top right and
  // bottom left.
  pc->SetColor(second);
  pc->FillRect({r, 0, r + 1, b + 1});  // right
  pc->FillRect({0, b, r + 1, b + 1});  // bottom
  return true;
}

cIJQUnknown* JQNewWinOutline() {
  cJQWinOutline* w = new (std::nothrow) cJQWinOutline();
  // Null when the allocation failed. The cast names the window base as the way to the returned
  // interface, as the class has two bases.
  return w ? static_cast<cIJQWin*>(w) : nullptr;
}
