/*
 * Implements a scroll bar whose value runs from a minimum to the maximum less the visible range.
 * Setters change the model or the images and set bits in mnDirty; Measure and then ComputeThumb
 * catch up when drawing, hit testing or a getter needs them, in that order because the thumb
 * depends on arrow and cap lengths. A press on an arrow or the track steps at once and starts a
 * timer, whose ticks return as posted messages and step again while the pointer stays on the
 * pressed part. Steps and thumb drags both go through SetValue, which clamps and notifies the
 * owner.
 */
#include "ui/controls/JQWinScrollbar2.h"

#include <algorithm>
#include <new>

#include "draw2d/device/JQDraw2DTypes.h"
#include "draw2d/device/JQDrawSurfaceIf.h"
#include "draw2d/raster/JQControlDraw.h"
#include "ui/controls/JQWinValueCtrlUtil.h"

namespace {

// The flat look without images.
constexpr uint32 kScrollbar2Face = 0xC8C8FF;
constexpr uint32 kScrollbar2FaceHot = 0xDCDCFF;
constexpr uint32 kScrollbar2FacePressed = 0xB4B4FF;
constexpr uint32 kScrollbar2FaceDisabled = 0x808080;
// These carry a 0xFF top byte and go to SetColor; the face colours above have none and go to
// DrawBevelBoxColor.
constexpr uint32 kScrollbar2ArrowMark = 0xFF646482;
constexpr uint32 kScrollbar2Track = 0xFF9696BE;
constexpr uint32 kScrollbar2ThumbDisabled = 0xFFBEBEBE;

// A missing image counts as 0 long, so it drops out of the maxima in Measure.
sint32 ImageWidth(cIJQDrawSurface* s) { return s ? s->GetWidth() : 0; }
sint32 ImageHeight(cIJQDrawSurface* s) { return s ? s->GetHeight() : 0; }

// Draws a run along the bar: first cap, tiled middle, last cap of the source
// (caps `cap` long), over [start, end) along and [0, thickness) across.
void DrawCapped(cIJQPaintContext* pc, cIJQDrawSurface* image, const cJQRect& source, sint32 cap, sint32 start,
                sint32 end, bool vertical) {
  if (!image || end <= start) return;
  if (!vertical) {
    const sint32 h = source.Height();
    JQWinBlitCell(pc, image, {source.left, source.top, source.left + cap, source.bottom}, start, 0);
    // The middle fills what the caps leave: with cap 4, start 18 and end 60 the caps sit at 18 and
    // 56 and the tiles cover 22 to 56.
    JQWinTileCell(pc, image, {source.left + cap, source.top, source.right - cap, source.bottom},
                  {start + cap, 0, end - cap, h});
    JQWinBlitCell(pc, image, {source.right - cap, source.top, source.right, source.bottom}, end - cap, 0);
  } else {
    const sint32 w = source.Width();
    JQWinBlitCell(pc, image, {source.left, source.top, source.right, source.top + cap}, 0, start);
    JQWinTileCell(pc, image, {source.left, source.top + cap, source.right, source.bottom - cap},
                  {0, start + cap, w, end - cap});
    JQWinBlitCell(pc, image, {source.left, source.bottom - cap, source.right, source.bottom}, 0, end - cap);
  }
}

}  // namespace

cJQWinScrollbar2::cJQWinScrollbar2() {
  SetFlag(winflag_acceptfocus, false);
  // The base's SetArea is called by name so that the override below does not replace the width
  // with a preferred size that has not been measured yet.
  cJQWin::SetArea(0, 0, 32, 96);
}

cJQWinScrollbar2::~cJQWinScrollbar2() {
  // Repeats the clean-up of Destroy for a bar deleted without it. After Destroy the slots are null
  // and nothing is released twice.
  mRepeat.Stop();
  mRepeat.SetCallback(nullptr, 0);
  for (cIJQDrawSurface** slot : {&mpArrows, &mpContainer, &mpThumb}) {
    if (*slot) (*slot)->Release();
    *slot = nullptr;
  }
}

bool cJQWinScrollbar2::QueryInterface(uint32 iid, void** out) {
  if (!out) return false;
  if (iid == kIIDJQWinScrollbar2) {
    *out = static_cast<cIJQWinScrollbar2*>(this);
    // The caller receives a counted reference and has to release it.
    AddRef();
    return true;
  }
  return cJQWin::QueryInterface(iid, out);
}

void cJQWinScrollbar2::SetVertical(bool vertical) {
  if (vertical == mbVertical) return;
  mbVertical = vertical;
  // Arrow and cap lengths are read along the bar, so a change of axis invalidates them as well as
  // the thumb. The window area stays as it is until the next SetArea.
  mnDirty |= kDirtyMetrics | kDirtyThumb;
}

void cJQWinScrollbar2::GetVertical(bool* out) {
  if (out) *out = mbVertical;
}

bool cJQWinScrollbar2::SetValue(sint32 value, bool notify) {
  // In 64 bits: maximum - visible range may leave the 32-bit range.
  sint64 v = std::min<sint64>(value, sint64(mnMax) - sint64(mnVisible));
  // The minimum is applied last and wins when the visible range exceeds the whole range. With 0 to
  // 256 and 16 visible, 250 becomes 240; with 300 visible the upper limit is -44 and the value
  // becomes 0.
  v = std::max<sint64>(v, mnMin);
  const sint32 clamped = JQWinSaturate32(v);
  if (clamped != mnValue) {
    mnDirty |= kDirtyThumb;
    Invalidate();
    // Stored before the message goes out, so an owner that reads the value in its handler gets the
    // new one.
    mnValue = clamped;
    if (notify && IsCreated())
      SendMessageTo(mpOwner, kScrollbar2MsgChanged, reinterpret_cast<JQValueWord>(static_cast<cIJQWin*>(this)),
                    GetID(), JQValueWord(sint64(mnValue)));
  }
  return true;
}

void cJQWinScrollbar2::GetValue(sint32* out) {
  if (out) *out = mnValue;
}

void cJQWinScrollbar2::SetMin(sint32 minimum, bool notify) {
  if (minimum == mnMin) return;
  mnMin = minimum;
  // Clamps the old value to the new range, which may itself notify. The thumb is marked dirty
  // afterwards in any case, because SetValue marks it only when the value moves, while the thumb
  // also depends on the range.
  SetValue(mnValue, notify);
  mnDirty |= kDirtyThumb;
  Invalidate();
}

void cJQWinScrollbar2::GetMin(sint32* out) {
  if (out) *out = mnMin;
}

void cJQWinScrollbar2::SetMax(sint32 maximum, bool notify) {
  if (maximum == mnMax) return;
  mnMax = maximum;
  SetValue(mnValue, notify);
  mnDirty |= kDirtyThumb;
  Invalidate();
}

void cJQWinScrollbar2::GetMax(sint32* out) {
  if (out) *out = mnMax;
}

void cJQWinScrollbar2::SetVisibleRange(sint32 range, bool notify) {
  // A negative range counts as 0. Growing the range can pull the value back: with maximum 256 and
  // value 240, a change from 16 to 56 visible moves the value to 200.
  range = std::max(range, 0);
  if (range == mnVisible) return;
  mnVisible = range;
  SetValue(mnValue, notify);
  mnDirty |= kDirtyThumb;
  Invalidate();
}

void cJQWinScrollbar2::GetVisibleRange(sint32* out) {
  if (out) *out = mnVisible;
}

// Overlap and increment affect the size of later steps but not the thumb, so nothing is marked
// dirty here.
void cJQWinScrollbar2::SetPageOverlap(sint32 overlap) { mnOverlap = std::max(overlap, 0); }
void cJQWinScrollbar2::GetPageOverlap(sint32* out) {
  if (out) *out = mnOverlap;
}
void cJQWinScrollbar2::SetIncrement(sint32 increment) { mnIncrement = std::max(increment, 0); }
void cJQWinScrollbar2::GetIncrement(sint32* out) {
  if (out) *out = mnIncrement;
}

void cJQWinScrollbar2::StoreImage(cIJQDrawSurface*& slot, cIJQDrawSurface* image) {
  // The new reference is taken before the old one is dropped; otherwise setting the image already
  // held could destroy it in between. Null empties the slot.
  if (image) image->AddRef();
  if (slot) slot->Release();
  slot = image;
  mnDirty |= kDirtyMetrics | kDirtyThumb;
  Invalidate();
}

void cJQWinScrollbar2::SetArrowsImage(cIJQDrawSurface* image) { StoreImage(mpArrows, image); }
void cJQWinScrollbar2::SetContainerImage(cIJQDrawSurface* image) { StoreImage(mpContainer, image); }
void cJQWinScrollbar2::SetThumbImage(cIJQDrawSurface* image) { StoreImage(mpThumb, image); }

void cJQWinScrollbar2::GetPreferredSize(sint32* width, sint32* height) {
  if (mnDirty & kDirtyMetrics) Measure();
  if (width) *width = mnPreferredWidth;
  if (height) *height = mnPreferredHeight;
}

void cJQWinScrollbar2::Measure() {
  mnDirty &= ~kDirtyMetrics;
  if (!mpArrows && !mpContainer && !mpThumb) {
    // Fixed sizes of the flat look. The preferred length of 54 leaves a track of 18 between two
    // arrows of 18.
    mnArrowLength = 18;
    mnThumbCap = 4;
    mnContainerCap = 0;
    mnPreferredWidth = mbVertical ? 18 : 54;
    mnPreferredHeight = mbVertical ? 54 : 18;
    return;
  }
  // Lengths along the bar, thickness candidates across it.
  sint32 thickness;
  if (!mbVertical) {
    // The arrows image holds the two arrows along the bar and four states across it; the thumb
    // image has four states across. A cap is a quarter of the image length. A horizontal arrows
    // image of 32 x 64 gives arrow length 16 and thickness 16. The container is not divided into
    // states, so its full height counts.
    mnArrowLength = ImageWidth(mpArrows) / 2;
    mnContainerCap = ImageWidth(mpContainer) / 4;
    mnThumbCap = ImageWidth(mpThumb) / 4;
    thickness = std::max({ImageHeight(mpArrows) / 4, ImageHeight(mpContainer), ImageHeight(mpThumb) / 4});
  } else {
    mnArrowLength = ImageHeight(mpArrows) / 2;
    mnContainerCap = ImageHeight(mpContainer) / 4;
    mnThumbCap = ImageHeight(mpThumb) / 4;
    thickness = std::max({ImageWidth(mpArrows) / 4, ImageWidth(mpContainer), ImageWidth(mpThumb) / 4});
  }
  // Room for both arrows and the longer pair of caps: arrows of 16 with caps of 10 and 6 give 20 +
  // 32 = 52.
  const sint32 length = std::max(2 * mnContainerCap, 2 * mnThumbCap) + 2 * mnArrowLength;
  mnPreferredWidth = mbVertical ? thickness : length;
  mnPreferredHeight = mbVertical ? length : thickness;
}

void cJQWinScrollbar2::ComputeThumb() {
  // The track and the smallest thumb are computed from the metrics, so stale ones have to be
  // renewed first.
  if (mnDirty & kDirtyMetrics) Measure();
  mnDirty &= ~kDirtyThumb;
  const sint64 track = sint64(BarLength()) - 2 * sint64(mnArrowLength);
  const sint64 range = std::max<sint64>(sint64(mnMax) - sint64(mnMin), 0);
  const sint64 minimumThumb = 2 * sint64(mnThumbCap);
  // With hardly any room to move there is no thumb. Length and position 0 make HitTest report the
  // whole remaining track as the part after the thumb.
  if (track <= minimumThumb + 2) {
    mnThumbLength = 0;
    mnThumbPosition = 0;
    return;
  }
  if (mnVisible < range && range > 0) {
    // Products in 128 bits: a track and a range of 32-bit size each.
    sint64 length = sint64(__int128(track) * mnVisible / range);
    // The thumb has to hold its two caps. A flat bar 136 long has a track of 100; with range 256
    // and 16 visible the proportional length is 6, raised to 8.
    length = std::max(length, minimumThumb);
    const sint64 r = range - mnVisible;
    const __int128 offset = std::max<sint64>(sint64(mnValue) - sint64(mnMin), 0);
    // Rounded to the nearest pixel by adding half of r, which is above 0 in this branch.
    // Continuing the example, r is 240 and the thumb can travel 92: value 120 gives 46, and value
    // 240 gives 92, where the thumb ends exactly at the track end.
    const sint64 position = sint64((__int128(track - length) * offset + r / 2) / r);
    mnThumbLength = JQWinSaturate32(length);
    mnThumbPosition = JQWinSaturate32(position);
  } else {
    // Everything is visible, or the range is empty: the thumb fills the track.
    mnThumbLength = JQWinSaturate32(track);
    mnThumbPosition = 0;
  }
}

sint32 cJQWinScrollbar2::GetThumbPosition() {
  if (mnDirty) ComputeThumb();
  return mnThumbPosition;
}

sint32 cJQWinScrollbar2::GetThumbLength() {
  if (mnDirty) ComputeThumb();
  return mnThumbLength;
}

uint8 cJQWinScrollbar2::HitTest(sint32 x, sint32 y) {
  if (mnDirty) ComputeThumb();
  if (!HitTestLocal(x, y)) return kScrollbar2PartNone;
  // The tests run along the bar, each relying on the ones before it having failed. For a bar 136
  // long with arrows of 18 and a thumb of 8 at position 46, the thumb covers 64 to 71 and the
  // second arrow starts at 118.
  const sint64 c = mbVertical ? y : x;
  const sint64 length = BarLength(), arrow = mnArrowLength;
  if (c < arrow) return kScrollbar2PartFirstArrow;
  if (c < arrow + mnThumbPosition) return kScrollbar2PartTrackBefore;
  if (c < arrow + mnThumbPosition + mnThumbLength) return kScrollbar2PartThumb;
  if (c < length - arrow) return kScrollbar2PartTrackAfter;
  return kScrollbar2PartSecondArrow;
}

void cJQWinScrollbar2::SetArea(sint32 left, sint32 top, sint32 right, sint32 bottom) {
  if (mnDirty & kDirtyMetrics) Measure();
  // The thickness follows the metrics whatever the caller passes; a preferred size of 0 leaves the
  // given edge alone.
  if (mbVertical && mnPreferredWidth) right = left + mnPreferredWidth;
  if (!mbVertical && mnPreferredHeight) bottom = top + mnPreferredHeight;
  cJQWin::SetArea(left, top, right, bottom);
  mnDirty |= kDirtyThumb;
}

bool cJQWinScrollbar2::Create() {
  if (IsCreated()) return true;
  mRepeat.SetCallback(&cJQWinScrollbar2::RepeatTick, reinterpret_cast<uintptr_t>(this));
  // Called directly because mnDirty starts at 0 and would not ask for the first measurement.
  Measure();
  return cJQWin::Create();
}

bool cJQWinScrollbar2::Destroy() {
  // The timer is stopped and its callback, which holds a plain pointer to this bar, is cleared
  // before anything else is torn down.
  mRepeat.Stop();
  mRepeat.SetCallback(nullptr, 0);
  for (cIJQDrawSurface** slot : {&mpArrows, &mpContainer, &mpThumb}) {
    if (*slot) (*slot)->Release();
    *slot = nullptr;
  }
  return cJQWin::Destroy();
}

void cJQWinScrollbar2::RepeatTick(uintptr_t self) {
  cJQWinScrollbar2* bar = reinterpret_cast<cJQWinScrollbar2*>(self);
  uint32 interval = 0;
  // The first tick comes after the longer initial delay and shortens the period; later ticks find
  // it already set.
  if (bar->mRepeat.GetInterval(&interval) && interval != kScrollbar2RepeatMs)
    bar->mRepeat.SetInterval(kScrollbar2RepeatMs);
  bar->PostMessageTo(bar, kScrollbar2RepeatTick, 0, 0, 0);
}

void cJQWinScrollbar2::StepPart(uint8 part) {
  // A page keeps some of the old view: 16 visible with overlap 1 moves by 15. An overlap as large
  // as the visible range still moves by 1.
  const sint64 page = std::max<sint64>(sint64(mnVisible) - sint64(mnOverlap), 1);
  sint64 delta = 0;
  switch (part) {
    case kScrollbar2PartFirstArrow: delta = -sint64(mnIncrement); break;
    case kScrollbar2PartTrackBefore: delta = -page; break;
    case kScrollbar2PartTrackAfter: delta = page; break;
    case kScrollbar2PartSecondArrow: delta = mnIncrement; break;
    default: return;
  }
  // Added in 64 bits and saturated, so a step near the 32-bit limits cannot wrap round before
  // SetValue clamps it.
  SetValue(JQWinSaturate32(sint64(mnValue) + delta), true);
}

bool cJQWinScrollbar2::ProcessMessage(cJQWinMessage* message) {
  if (message && message->type == kScrollbar2RepeatTick) {
    // A tick may still be queued when the button goes up; the pressed part is then none and the
    // tick does nothing. Sliding off a held arrow within the bar makes the two parts differ, which
    // pauses the stepping until the pointer returns.
    if (mnHotPart == mnPressedPart && mnPressedPart >= kScrollbar2PartFirstArrow &&
        mnPressedPart <= kScrollbar2PartSecondArrow)
      StepPart(mnPressedPart);
    return true;
  }
  return cJQWin::ProcessMessage(message);
}

uint32 cJQWinScrollbar2::SetFlag(uint32 mask, bool on) {
  // Disabled, the bar loses its capture and never sees the release of a held
  // arrow or track: the hold and its repeat end here.
  if ((mask & winflag_enabled) && !on) {
    mRepeat.Stop();
    if (mnPressedPart != kScrollbar2PartNone) {
      mnPressedPart = kScrollbar2PartNone;
      Invalidate();
    }
  }
  return cJQWin::SetFlag(mask, on);
}

bool cJQWinScrollbar2::OnMouseDownL(sint32 x, sint32 y, uint32) {
  const uint8 part = HitTest(x, y);
  if (mRepeat.IsActive()) mRepeat.Stop();
  // Without the capture the release might go elsewhere, so no hold is begun.
  if (!SetCapture()) return true;
  if (part >= kScrollbar2PartFirstArrow && part <= kScrollbar2PartSecondArrow) {
    StepPart(part);
    mRepeat.Start(kScrollbar2FirstRepeatMs, static_cast<cIJQWin*>(this));
  } else if (part == kScrollbar2PartThumb) {
    // Remembers where the thumb was grabbed so that it does not jump. The arrow length is included
    // and cancels out in OnMouseMove: position 46 is drawn at 64, and a press at 66 stores 20.
    mnDragOffset = (mbVertical ? y : x) - mnThumbPosition;
  }
  mnPressedPart = part;
  Invalidate();
  return true;
}

bool cJQWinScrollbar2::OnMouseMove(sint32 x, sint32 y, uint32) {
  if (!HasCapture()) {
    const uint8 hot = HitTest(x, y);
    if (hot != mnHotPart) {
      mnHotPart = hot;
      Invalidate();
    }
    return true;
  }
  // The hold was ended while the capture remained, as SetFlag does on disabling; there is nothing
  // to drag.
  if (mnPressedPart == kScrollbar2PartNone) return true;
  if (mnPressedPart != kScrollbar2PartThumb) {
    const uint8 hot = HitTest(x, y);
    if (hot != mnHotPart) {
      mnHotPart = hot;
      Invalidate();
    }
    return true;
  }
  // Besides testing for a thumb, this call refreshes the metrics and the thumb length read
  // directly below.
  if (GetThumbLength() <= 0) return true;
  const sint64 r = std::max<sint64>(std::max<sint64>(sint64(mnMax) - sint64(mnMin), 0) - mnVisible, 0);
  const sint64 travel = sint64(BarLength()) - 2 * sint64(mnArrowLength) - mnThumbLength;
  const sint64 p = sint64(mbVertical ? y : x) - mnDragOffset;
  // The inverse of the mapping in ComputeThumb. With travel 92, r 240 and offset 20, a pointer at
  // 76 gives p = 56 and value 146, which maps back to position 56. A pointer beyond the track
  // gives a value out of range, which SetValue clamps.
  const __int128 value = travel > 0 ? __int128(mnMin) + __int128(p) * r / travel : __int128(mnMin);
  SetValue(JQWinSaturate32(value), true);
  return true;
}

bool cJQWinScrollbar2::OnMouseUpL(sint32 x, sint32 y, uint32) {
  if (HasCapture()) {
    ReleaseCapture();
    mnPressedPart = kScrollbar2PartNone;
    // Hit tested again, since the button may go up over a different part from the one pressed.
    mnHotPart = HitTest(x, y);
    Invalidate();
    SendMessageTo(mpOwner, kScrollbar2MsgReleased, reinterpret_cast<JQValueWord>(static_cast<cIJQWin*>(this)),
                  GetID(), JQValueWord(sint64(mnValue)));
  }
  mRepeat.Stop();
  return true;
}

// The capture taken by another window, or dropped when the application is
// deactivated: the bar will not see the release of the button, so the hold
// ends here. Else the repeat timer would go on stepping while the pointer
// rests on the arrow, long after the button went up somewhere else.
bool cJQWinScrollbar2::OnCaptureChanged(cIJQWin*, cIJQWin* newCapture) {
  // Gaining the capture, as on a press, does not end the hold.
  if (newCapture == static_cast<cIJQWin*>(this)) return true;
  mRepeat.Stop();
  if (mnPressedPart != kScrollbar2PartNone) {
    mnPressedPart = kScrollbar2PartNone;
    Invalidate();
  }
  return true;
}

bool cJQWinScrollbar2::OnMouseExit(cIJQWin*) {
  mRepeat.Stop();
  // While the bar has the capture, the hot part is left to OnMouseMove. The repeat has stopped
  // either way, and a new press is needed to start it.
  if (!HasCapture() && mnHotPart != kScrollbar2PartNone) {
    mnHotPart = kScrollbar2PartNone;
    Invalidate();
  }
  return true;
}

// 0 disabled, 1 normal, 2 hot, 3 pressed.
uint32 cJQWinScrollbar2::StateOf(uint8 part) {
  if (!IsEnabled()) return 0;
  if (part == kScrollbar2PartThumb) {
    // A dragged thumb looks pressed wherever the pointer is, while an arrow looks pressed only
    // with the pointer over it.
    if (mnPressedPart == part) return 3;
    return mnHotPart == part ? 2 : 1;
  }
  if (mnHotPart != part) return 1;
  return mnPressedPart == part ? 3 : 2;
}

bool cJQWinScrollbar2::Draw() {
  if (mnDirty) ComputeThumb();
  cIJQPaintContext* pc = GetDrawContext();
  if (!pc) return true;
  const sint32 w = GetWidth(), h = GetHeight();
  if (w <= 0 || h <= 0) return true;
  pc->PushState();
  pc->IntersectClip({0, 0, w, h});
  // One image is enough to leave the flat look; parts without an image are then not drawn.
  if (mpArrows || mpContainer || mpThumb)
    DrawImages(pc, w, h);
  else
    DrawFlat(pc, w, h);
  pc->PopState();
  return true;
}

void cJQWinScrollbar2::DrawImages(cIJQPaintContext* pc, sint32 w, sint32 h) {
  const sint32 length = mbVertical ? h : w;
  const sint32 arrow = mnArrowLength;
  if (mpArrows) {
    const sint32 aw = mpArrows->GetWidth(), ah = mpArrows->GetHeight();
    for (uint8 part : {kScrollbar2PartFirstArrow, kScrollbar2PartSecondArrow}) {
      const sint32 state = sint32(StateOf(part));
      const sint32 which = part == kScrollbar2PartFirstArrow ? 0 : 1;
      cJQRect source;
      if (!mbVertical)
        source = {which * (aw / 2), state * (ah / 4), (which + 1) * (aw / 2), (state + 1) * (ah / 4)};
      else
        source = {state * (aw / 4), which * (ah / 2), (state + 1) * (aw / 4), (which + 1) * (ah / 2)};
      const sint32 at = which == 0 ? 0 : length - arrow;
      JQWinBlitCell(pc, mpArrows, source, mbVertical ? 0 : at, mbVertical ? at : 0);
    }
  }
  if (mpContainer) {
    const cJQRect source{0, 0, mpContainer->GetWidth(), mpContainer->GetHeight()};
    DrawCapped(pc, mpContainer, source, mnContainerCap, arrow, length - arrow, mbVertical);
  }
  if (mpThumb && mnThumbLength > 0) {
    const sint32 tw = mpThumb->GetWidth(), th = mpThumb->GetHeight();
    const sint32 state = sint32(StateOf(kScrollbar2PartThumb));
    const cJQRect source = mbVertical ? cJQRect{state * (tw / 4), 0, (state + 1) * (tw / 4), th}
                                      : cJQRect{0, state * (th / 4), tw, (state + 1) * (th / 4)};
    // The thumb position counts from the end of the first arrow, not from the window edge.
    const sint32 start = arrow + mnThumbPosition;
    DrawCapped(pc, mpThumb, source, mnThumbCap, start, start + mnThumbLength, mbVertical);
  }
}

void cJQWinScrollbar2::DrawFlat(cIJQPaintContext* pc, sint32 w, sint32 h) {
  const sint32 a = mnArrowLength;
  const float32 fw = float32(w), fh = float32(h), fa = float32(a);
  const sint32 length = mbVertical ? h : w;
  // The track between the arrows.
  pc->SetColor(kScrollbar2Track);
  pc->FillRect(mbVertical ? cJQDrawRect{0, a, w, h - a} : cJQDrawRect{a, 0, w - a, h});
  for (uint8 part : {kScrollbar2PartFirstArrow, kScrollbar2PartSecondArrow}) {
    const bool first = part == kScrollbar2PartFirstArrow;
    const sint32 at = first ? 0 : length - a;
    const cJQDrawRect box = mbVertical ? cJQDrawRect{0, at, w, at + a} : cJQDrawRect{at, 0, at + a, h};
    uint32 face = kScrollbar2Face, raised = 1;
    switch (StateOf(part)) {
      case 0: face = kScrollbar2FaceDisabled; break;
      case 2: face = kScrollbar2FaceHot; break;
      case 3: face = kScrollbar2FacePressed, raised = 0; break;
      default: break;
    }
    DrawBevelBoxColor(pc, box, face, raised, 0);
    // The mark points outward: its tip a quarter of the box from the outer
    // edge, its base a quarter from the inner edge, a quarter to three
    // quarters across.
    const float32 outer = first ? float32(at) : float32(at + a);
    const float32 dir = first ? 1.0f : -1.0f;
    // With a = 18 the first arrow has its tip at 4.5 and base at 13.5; for a bar 136 long the
    // second has them at 131.5 and 122.5.
    const float32 tip = outer + dir * fa / 4.0f, base = outer + dir * 3.0f * fa / 4.0f;
    float32 points[6];
    if (mbVertical) {
      const float32 pts[6] = {fw / 2.0f, tip, fw / 4.0f, base, 3.0f * fw / 4.0f, base};
      std::copy(pts, pts + 6, points);
    } else {
      const float32 pts[6] = {tip, fh / 2.0f, base, fh / 4.0f, base, 3.0f * fh / 4.0f};
      std::copy(pts, pts + 6, points);
    }
    pc->SetColor(kScrollbar2ArrowMark);
    pc->DrawPrimitives(kPrimitiveTriangles, points, 3);
  }
  if (mnThumbLength > 0) {
    const sint32 start = a + mnThumbPosition, end = start + mnThumbLength;
    const cJQDrawRect thumb = mbVertical ? cJQDrawRect{0, start, w, end} : cJQDrawRect{start, 0, end, h};
    switch (StateOf(kScrollbar2PartThumb)) {
      case 0:
        // A disabled thumb is a plain rectangle without a bevel.
        pc->SetColor(kScrollbar2ThumbDisabled);
        pc->FillRect(thumb);
        break;
      case 2: DrawBevelBoxColor(pc, thumb, kScrollbar2FaceHot, 1, 0); break;
      case 3: DrawBevelBoxColor(pc, thumb, kScrollbar2FacePressed, 0, 0); break;
      default: DrawBevelBoxColor(pc, thumb, kScrollbar2Face, 1, 0); break;
    }
  }
}

cIJQUnknown* JQNewWinScrollbar2() {
  // Returns null rather than throwing when memory runs out.
  cJQWinScrollbar2* bar = new (std::nothrow) cJQWinScrollbar2();
  return bar ? static_cast<cIJQWinScrollbar2*>(bar) : nullptr;
}
