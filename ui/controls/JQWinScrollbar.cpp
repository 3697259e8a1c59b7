/*
 * Drives a scroll bar built on the slider base: arrows and track step the value, while dragging
 * the thumb sets the position directly. Line and page sizes are stored as counts of steps over the
 * range, and a step's size is worked back from its count when it is taken. A mouse press records
 * its part in mnPressedPart, which the move, release and draw handlers read while the mouse is
 * captured. Held parts repeat from the draw pass instead of a timer callback.
 */
#include "ui/controls/JQWinScrollbar.h"

#include <algorithm>
#include <new>

#include "draw2d/device/JQDrawSurfaceIf.h"

// Both counts start at the width of the range, so a line step moves the value by one unit until
// other sizes are set.
cJQWinScrollbar::cJQWinScrollbar() {
  SetFlag(winflag_acceptfocus, false);
  mnLineCount = mnPageCount = RangeCount();
}

bool cJQWinScrollbar::QueryInterface(uint32 iid, void** out) {
  if (!out) return false;
  if (iid == kIIDJQWinScrollbar) {
    *out = static_cast<cIJQWinScrollbar*>(this);
    AddRef();
    return true;
  }
  return cJQWinSlider::QueryInterface(iid, out);
}

uint32 cJQWinScrollbar::RangeCount() const {
  // Widened first, because the full 32-bit span from -2147483648 to 2147483647 overflows sint32.
  // It gives 4294967295, which just fits the result; an inverted range gives 0.
  const sint64 range = sint64(mnMax) - sint64(mnMin);
  return uint32(std::clamp<sint64>(range, 0, UINT32_MAX));
}

void cJQWinScrollbar::SetRange(sint32 minimum, sint32 maximum) {
  SetMin(minimum);
  SetMax(maximum);
}

void cJQWinScrollbar::GetRange(sint32* minimum, sint32* maximum) {
  if (minimum) *minimum = mnMin;
  if (maximum) *maximum = mnMax;
}

void cJQWinScrollbar::SetOrientation(sint32 orientation) {
  // Anything but 1 (horizontal) or 2 (vertical) becomes 0, which GetSizeHints and SetThumbImage
  // answer with false.
  mnOrientation = orientation == 1 || orientation == 2 ? orientation : 0;
}

// A count of steps for a step size: the range divided by it, saturated
// (an inverted range has no steps).
static uint32 JQWinScrollbarCount(sint32 minimum, sint32 maximum, sint32 size) {
  // The size must be above zero, which both callers check. The remainder is dropped, and a size
  // larger than the range gives 0, which turns that kind of step off.
  const sint64 count = (sint64(maximum) - sint64(minimum)) / size;
  return uint32(std::clamp<sint64>(count, 0, UINT32_MAX));
}

bool cJQWinScrollbar::SetPageSize(sint32 size) {
  if (size <= 0) return false;
  mnPageCount = JQWinScrollbarCount(mnMin, mnMax, size);
  Layout();
  return true;
}

// May differ from the size that was set, since only the count is kept. With a range of 0 to 100, a
// page size of 30 is stored as 3 pages and reads back as 101 / 3 = 33.
sint32 cJQWinScrollbar::GetPageSize() {
  if (mnPageCount == 0) return 0;
  return JQWinSaturate32((sint64(mnMax) - sint64(mnMin) + 1) / sint64(mnPageCount));
}

bool cJQWinScrollbar::SetLineSize(sint32 size) {
  if (size <= 0) return false;
  mnLineCount = JQWinScrollbarCount(mnMin, mnMax, size);
  Layout();
  return true;
}

sint32 cJQWinScrollbar::GetLineSize() {
  if (mnLineCount == 0) return 0;
  return JQWinSaturate32((sint64(mnMax) - sint64(mnMin)) / sint64(mnLineCount));
}

// Zero selects a default: one line per unit of the range, and a single page covering all of it.
void cJQWinScrollbar::SetStepCounts(uint32 lines, uint32 pages) {
  mnLineCount = lines ? lines : RangeCount();
  mnPageCount = pages ? pages : 1;
  Layout();
}

void cJQWinScrollbar::GetStepCounts(uint32* lines, uint32* pages) {
  if (lines) *lines = mnLineCount;
  if (pages) *pages = mnPageCount;
}

bool cJQWinScrollbar::SetImage(const cJQRect* rect, cIJQDrawSurface* image, uint32) {
  return SetThumbImage(image, rect);
}

bool cJQWinScrollbar::GetImage(cJQRect* rect, cIJQDrawSurface** image, uint32* reserved) {
  if (rect) *rect = mThumbFrame;
  // No reference is added here, so a caller that keeps the pointer needs its own.
  if (image) *image = mpThumbImage;
  if (reserved) *reserved = 0;
  return mpThumbImage != nullptr;
}

// Fills four values, so the array must hold that many. A horizontal bar with a 16 by 16 thumb
// gives 48, 16, 65535, 16; without an orientation nothing is written.
bool cJQWinScrollbar::GetSizeHints(sint32* hints) {
  if (!hints) return false;
  const sint32 tw = GetThumbWidth(), th = GetThumbHeight();
  if (mnOrientation == 1) {
    hints[0] = 3 * tw, hints[1] = th, hints[2] = 0xFFFF, hints[3] = th;
  } else if (mnOrientation == 2) {
    hints[0] = tw, hints[1] = 3 * th, hints[2] = tw, hints[3] = 0xFFFF;
  } else {
    return false;
  }
  return true;
}

// A strip of 12 equal cells: the first six are the horizontal bar's, the
// last six the vertical bar's; the frame is the bar's first cell.
bool cJQWinScrollbar::SetThumbImage(cIJQDrawSurface* image, const cJQRect* rect) {
  // The new reference is taken before the old one is dropped, so setting the image already held
  // cannot free it in between.
  if (image) image->AddRef();
  if (mpThumbImage) mpThumbImage->Release();
  mpThumbImage = image;
  if (!image) {
    Layout();
    return true;
  }
  const cJQRect source = rect ? *rect : cJQRect{0, 0, image->GetWidth(), image->GetHeight()};
  // A strip 192 wide gives cells of 16, so the vertical bar's frame below runs from 96 to 112. The
  // orientation must be set before this call, as it picks the half of the strip and whether height
  // or width follows the image.
  const sint32 w = source.Width() / 12;
  cJQRect cell{source.left, source.top, source.left + w, source.bottom};
  if (mnOrientation == 1) {
    mThumbFrame = cell;
    SetHeight(source.Height());
  } else if (mnOrientation == 2) {
    cell.left += 6 * w;
    cell.right += 6 * w;
    mThumbFrame = cell;
    SetWidth(w);
  } else {
    return false;
  }
  Layout();
  return true;
}

void cJQWinScrollbar::Layout() {
  if (IsHorizontal()) {
    mnTrackStart = GetArrowWidth();
    // The end is the furthest place for the thumb's leading edge, hence the thumb's own width
    // comes off too: a bar 200 wide with 16-wide arrows and thumb has a track from 16 to 168.
    mnTrackEnd = GetWidth() - GetArrowWidth() - GetThumbWidth();
  } else {
    mnTrackStart = GetArrowHeight();
    mnTrackEnd = GetHeight() - GetArrowHeight() - GetThumbHeight();
  }
  ComputeThumb();
  Invalidate();
}

// The sum is made in 64 bits and saturated, so a step near the sint32 limits cannot wrap to the
// other end.
void cJQWinScrollbar::StepBy(sint64 delta) { SetValue(JQWinSaturate32(sint64(GetValue()) + delta)); }

// A step is the range over the count; an inverted range steps by nothing.
void cJQWinScrollbar::LineUp() {
  if (mnLineCount) StepBy(-sint64(RangeCount() / mnLineCount));
}
void cJQWinScrollbar::LineDown() {
  if (mnLineCount) StepBy(sint64(RangeCount() / mnLineCount));
}
void cJQWinScrollbar::PageUp() {
  if (mnPageCount) StepBy(-((sint64(RangeCount()) + 1) / mnPageCount));
}
void cJQWinScrollbar::PageDown() {
  if (mnPageCount) StepBy((sint64(RangeCount()) + 1) / mnPageCount);
}

void cJQWinScrollbar::StepPart(uint32 part) {
  switch (part) {
    case kScrollbarPartFirstArrow: LineUp(); break;
    case kScrollbarPartSecondArrow: LineDown(); break;
    case kScrollbarPartTrackBefore: PageUp(); break;
    case kScrollbarPartTrackAfter: PageDown(); break;
    default: break;
  }
}

// (value - minimum) x (count - 1) / range, truncated, unsigned; 0 for a
// count of 1 and for an empty range.
uint32 cJQWinScrollbar::IndexOf(uint32 count) {
  const sint64 range = sint64(mnMax) - sint64(mnMin);
  if (count == 1 || range <= 0) return 0;
  const sint64 offset = std::max<sint64>(sint64(GetValue()) - sint64(mnMin), 0);
  // The product can pass the signed 64-bit limit, hence the wider type. For a range of 0 to 100
  // and a count of 5, value 60 gives 60 x 4 / 100 = 2, and IndexToValue turns that back into 50,
  // not 60.
  const unsigned __int128 index =
      static_cast<unsigned __int128>(offset) * uint32(count - 1) / static_cast<unsigned __int128>(range);
  return index > UINT32_MAX ? UINT32_MAX : uint32(index);
}

sint32 cJQWinScrollbar::IndexToValue(uint32 index, uint32 count) {
  if (count == 1) return mnMin;
  const __int128 range = sint64(mnMax) - sint64(mnMin);
  // The index is not limited to the count: with 0 to 100 and a count of 5, index 6 gives 150. Only
  // overflow of sint32 is cut off.
  return JQWinSaturate32(__int128(mnMin) + range * index / uint32(count - 1));
}

uint32 cJQWinScrollbar::GetLineIndex() { return IndexOf(mnLineCount); }
sint32 cJQWinScrollbar::LineIndexToValue(uint32 index) { return IndexToValue(index, mnLineCount); }
uint32 cJQWinScrollbar::GetPageIndex() { return IndexOf(mnPageCount); }
sint32 cJQWinScrollbar::PageIndexToValue(uint32 index) { return IndexToValue(index, mnPageCount); }

bool cJQWinScrollbar::HitTestPart(uint32* part, sint32 x, sint32 y) {
  // Cleared first, so a miss leaves the caller with no part.
  if (part) *part = kScrollbarPartNone;
  if (!HitTestLocal(x, y)) return false;
  const bool horizontal = IsHorizontal();
  const sint64 c = horizontal ? x : y;
  const sint64 arrow = horizontal ? GetArrowWidth() : GetArrowHeight();
  const sint64 thumb = horizontal ? GetThumbWidth() : GetThumbHeight();
  const sint64 length = horizontal ? GetWidth() : GetHeight();
  uint32 p;
  // The tests run along the bar and depend on their order, each part ending where the next starts.
  // With length 200, arrows and thumb of 16 and the thumb at 80, the parts start at 0, 16, 80, 96
  // and 184.
  if (c < arrow)
    p = kScrollbarPartFirstArrow;
  else if (c < mnThumbCoord)
    p = kScrollbarPartTrackBefore;
  else if (c < mnThumbCoord + thumb)
    p = kScrollbarPartThumb;
  else if (c < length - arrow)
    p = kScrollbarPartTrackAfter;
  else
    p = kScrollbarPartSecondArrow;
  if (part) *part = p;
  return true;
}

bool cJQWinScrollbar::OnMouseDownL(sint32 x, sint32 y, uint32) {
  HitTestPart(&mnPressedPart, x, y);
  if (mnPressedPart == kScrollbarPartNone) return true;
  mbRepeatArmed = true;
  if (!SetCapture()) return true;
  // The clock starts with the press, so the first repeat waits a full interval after the immediate
  // step below.
  mRepeat.Restart();
  Invalidate();
  StepPart(mnPressedPart);  // the thumb only starts a drag
  return true;
}

bool cJQWinScrollbar::OnMouseMove(sint32 x, sint32 y, uint32) {
  if (!HasCapture()) return false;
  if (mnPressedPart == kScrollbarPartThumb) {
    float32 position = 0.0f;
    PointToPosition(&position, x, y);
    SetPosition(position);
  } else if (mnPressedPart != kScrollbarPartNone) {
    uint32 part = kScrollbarPartNone;
    HitTestPart(&part, x, y);
    // Sliding off the pressed part pauses the repeat, and returning to it resumes it, without
    // ending the press.
    mbRepeatArmed = part == mnPressedPart;
  }
  return true;
}

bool cJQWinScrollbar::OnMouseUpL(sint32 x, sint32 y, uint32) {
  if (!HasCapture()) return false;
  ReleaseCapture();
  if (mnPressedPart == kScrollbarPartThumb) {
    // The release point is applied as well, so the thumb ends there even if no move was reported
    // for it.
    float32 position = 0.0f;
    PointToPosition(&position, x, y);
    SetPosition(position);
  }
  mnPressedPart = kScrollbarPartNone;
  Invalidate();
  return true;
}

bool cJQWinScrollbar::Draw() {
  // Auto-repeat, paced by the draw passes while a step part is held.
  if (HasCapture() && mbRepeatArmed && mnPressedPart >= kScrollbarPartFirstArrow &&
      mnPressedPart <= kScrollbarPartTrackAfter) {
    // At most one step is taken per pass, and the clock restarts after it, so slow drawing lowers
    // the rate and never causes a burst.
    if (mRepeat.GetElapsed() > kScrollbarRepeatMs) {
      StepPart(mnPressedPart);
      mRepeat.Restart();
    }
    // Asks for another pass even when no step was due; without it the repeat would stall until
    // something else redrew the bar.
    Invalidate();
  }
  cIJQPaintContext* pc = GetDrawContext();
  if (!pc) return true;
  const sint32 w = GetWidth(), h = GetHeight();
  if (w <= 0 || h <= 0) return true;
  const bool horizontal = IsHorizontal();
  // The early returns all come before this push, which keeps it paired with the pop at the end.
  pc->PushState();
  pc->IntersectClip({0, 0, w, h});
  if (mpThumbImage) {
    // Cells relative to the bar's first: 0 arrow, 1 arrow pressed, 2 thumb,
    // 3 track, 4 second arrow, 5 second arrow pressed.
    const cJQRect& f = mThumbFrame;
    const sint32 cw = f.Width(), ch = f.Height();
    auto cell = [&](sint32 i) { return cJQRect{f.left + i * cw, f.top, f.right + i * cw, f.bottom}; };
    JQWinBlitCell(pc, mpThumbImage, cell(mnPressedPart == kScrollbarPartFirstArrow ? 1 : 0), 0, 0);
    const sint32 second = mnPressedPart == kScrollbarPartSecondArrow ? 5 : 4;
    if (horizontal) {
      JQWinTileCell(pc, mpThumbImage, cell(3), {cw, 0, w - cw, ch});
      JQWinBlitCell(pc, mpThumbImage, cell(second), w - cw, 0);
    } else {
      JQWinTileCell(pc, mpThumbImage, cell(3), {0, ch, cw, h - ch});
      JQWinBlitCell(pc, mpThumbImage, cell(second), 0, h - ch);
    }
    // Drawn after the track, which would otherwise cover it.
    JQWinBlitCell(pc, mpThumbImage, cell(2), mThumbRect.left, mThumbRect.top);
  } else {
    const sint32 aw = GetArrowWidth(), ah = GetArrowHeight();
    // Without an image the bar is plain rectangles: arrows and thumb in the fill colour, the track
    // in its inverse.
    const uint32 fill = GetFillColorOpaque();
    pc->SetColor(fill);
    pc->FillRect({0, 0, aw, ah});
    pc->SetColor(InvertedFill());
    if (horizontal)
      pc->FillRect({aw, 0, w - aw, h});
    else
      pc->FillRect({0, ah, w, h - ah});
    pc->SetColor(fill);
    if (horizontal)
      pc->FillRect({w - aw, 0, w, ah});
    else
      pc->FillRect({0, h - ah, aw, h});
    pc->FillRect({mThumbRect.left, mThumbRect.top, mThumbRect.right, mThumbRect.bottom});
  }
  pc->PopState();
  return true;
}

// Returns null when memory runs out, and adds no reference of its own.
cIJQUnknown* JQNewWinScrollbar() {
  cJQWinScrollbar* bar = new (std::nothrow) cJQWinScrollbar();
  return bar ? static_cast<cIJQWinScrollbar*>(bar) : nullptr;
}
