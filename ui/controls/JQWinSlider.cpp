/*
 * Implements a slider that keeps its state as a float position from 0 to 1 and derives the integer
 * value from it and the range on demand. Layout finds the track ends from the window and thumb
 * sizes, and ComputeThumb turns the position into the rectangle that Draw uses. Mouse input passes
 * through PointToPosition to SetPosition, while SetValue takes an integer; both setters notify the
 * owner under mbBusy, which turns away nested changes.
 */
#include "ui/controls/JQWinSlider.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "draw2d/device/JQDrawSurfaceIf.h"
#include "ui/controls/JQWinValueCtrlUtil.h"

cJQWinSlider::cJQWinSlider() {
  SetFlag(winflag_acceptfocus, false);
  // Calls the base directly and so skips Layout, which Create runs later.
  cJQWin::SetArea(0, 0, 32, 96);
}

cJQWinSlider::~cJQWinSlider() {
  if (mpThumbImage) mpThumbImage->Release();
  mpThumbImage = nullptr;
}

bool cJQWinSlider::QueryInterface(uint32 iid, void** out) {
  if (!out) return false;
  if (iid == kIIDJQWinSlider) {
    *out = static_cast<cIJQWinSlider*>(this);
    AddRef();
    return true;
  }
  return cJQWin::QueryInterface(iid, out);
}

// minimum + the integer part of (range x position + 0.5), in long double so
// that no range of 32-bit bounds overflows; the result saturates.
sint32 cJQWinSlider::GetValue() {
  const long double range = static_cast<long double>(mnMax) - static_cast<long double>(mnMin);
  // Adding 0.5 before truncating rounds to the nearest step: a range of 256 at position 0.25 gives
  // 64.5, so 64.
  const long double step = std::trunc(range * static_cast<long double>(mfPosition) + 0.5L);
  return JQWinSaturate32(static_cast<long double>(mnMin) + step);
}

bool cJQWinSlider::SetValue(sint32 value) {
  if (mbBusy || value == GetValue()) return false;
  // The owner's handler runs inside Notify. A SetValue or SetPosition made from there returns
  // false instead of recursing.
  mbBusy = true;
  if (value > mnMax) value = mnMax;
  if (value < mnMin) value = mnMin;
  // A range of no length has its thumb at the track start.
  const sint64 range = sint64(mnMax) - sint64(mnMin);
  // 64 in a range of 0 to 256 is stored as 0.25. The differences are taken in 64 bits because
  // 32-bit bounds can lie further apart than a sint32 holds.
  mfPosition = range == 0 ? 0.0f : float32(double(sint64(value) - sint64(mnMin)) / double(range));
  ComputeThumb();
  Notify(kSliderNotifyChanged);
  mbBusy = false;
  Invalidate();
  return true;
}

void cJQWinSlider::SetMin(sint32 value) {
  // The position is kept, not the value, and the owner is not notified. At position 0.5 in 0 to
  // 100, a new minimum of 50 changes the value from 50 to 75.
  mnMin = value;
  Layout();
  Invalidate();
}

void cJQWinSlider::SetMax(sint32 value) {
  mnMax = value;
  Layout();
  Invalidate();
}

bool cJQWinSlider::GetOrientation(sint32* out) {
  if (out) *out = mnOrientation;
  return true;
}

bool cJQWinSlider::SetThumbImage(cIJQDrawSurface* image, const cJQRect* rect) {
  // Taken before the old reference is dropped, so that setting the same image again does not
  // destroy it.
  if (image) image->AddRef();
  if (mpThumbImage) mpThumbImage->Release();
  mpThumbImage = image;
  if (!image) {
    mThumbFrame = {0, 0, 16, 16};
  } else if (mnOrientation == 1 || mnOrientation == 2) {
    const cJQRect source = rect ? *rect : cJQRect{0, 0, image->GetWidth(), image->GetHeight()};
    if (mnOrientation == 1) {
      // The strip holds four frames along the track and the first one gives the thumb size. A
      // strip of 128 x 16 in orientation 1 gives a frame of 32 x 16, and the window height becomes
      // 16.
      mThumbFrame = {source.left, source.top, source.left + source.Width() / 4, source.bottom};
      SetHeight(mThumbFrame.Height());
    } else {
      mThumbFrame = {source.left, source.top, source.right, source.top + source.Height() / 4};
      SetWidth(mThumbFrame.Width());
    }
  }
  Layout();
  return mnOrientation == 1 || mnOrientation == 2;
}

bool cJQWinSlider::GetThumbImage(cIJQDrawSurface** image, cJQRect* frame) {
  // No reference is added for the caller.
  if (image) *image = mpThumbImage;
  if (frame) *frame = mThumbFrame;
  return true;
}

sint32 cJQWinSlider::GetThumbWidth() {
  if (mpThumbImage) return mThumbFrame.Width();
  // Without an image the thumb is a square as wide as the bar is thick.
  return IsHorizontal() ? GetHeight() : GetWidth();
}

sint32 cJQWinSlider::GetThumbHeight() {
  if (mpThumbImage) return mThumbFrame.Height();
  return IsHorizontal() ? GetHeight() : GetWidth();
}

bool cJQWinSlider::PointToPosition(float32* out, sint32 x, sint32 y) {
  // Half the thumb is subtracted so that its centre, not its edge, goes to the pointer.
  const sint64 c0 = IsHorizontal() ? sint64(x) - GetThumbWidth() / 2 : sint64(y) - GetThumbHeight() / 2;
  const sint64 lo = std::min(mnTrackStart, mnTrackEnd), hi = std::max(mnTrackStart, mnTrackEnd);
  const sint64 c = std::clamp(c0, lo, hi);
  // A track no longer than the thumb has nowhere to go: the start.
  const sint64 length = sint64(mnTrackEnd) - sint64(mnTrackStart);
  // On a vertical track the start is the larger coordinate, so both differences are negative and
  // the quotient is not. With start 64, end 0 and a thumb of 32, y = 48 gives c = 32 and position
  // 0.5.
  const float32 position = length == 0 ? 0.0f : float32(double(c - mnTrackStart) / double(length));
  if (out) *out = position;
  return true;
}

void cJQWinSlider::ComputeThumb() {
  sint64 coordinate = mnTrackStart;
  if (mnMax != mnMin) {
    // The float position carries a rounding error of up to 2^-24 of itself:
    // the fraction c / length of a pointer at track coordinate c often comes
    // back a hair short of c, and truncating that would leave the thumb a
    // pixel behind the pointer (or behind the value). A product within that
    // error of a whole pixel counts as that pixel.
    const sint64 length = sint64(mnTrackEnd) - sint64(mnTrackStart);
    const double along = double(length) * double(mfPosition);
    const double slack = std::fabs(double(length)) * 0x1p-23;
    const sint64 offset = sint64(std::trunc(along >= 0.0 ? along + slack : along - slack));
    // Keeps the slack from pushing the thumb past the track end. The length is negative on a
    // vertical track, hence the min and max for the limits.
    coordinate += std::clamp<sint64>(offset, std::min<sint64>(length, 0), std::max<sint64>(length, 0));
  }
  mnThumbCoord = JQWinSaturate32(coordinate);
  const sint32 tw = GetThumbWidth(), th = GetThumbHeight();
  if (IsHorizontal()) {
    // Centres the thumb across the bar.
    const sint32 top = GetHeight() / 2 - th / 2;
    mThumbRect = {mnThumbCoord, top, mnThumbCoord + tw, top + th};
  } else {
    const sint32 left = GetWidth() / 2 - tw / 2;
    mThumbRect = {left, mnThumbCoord, left + tw, mnThumbCoord + th};
  }
}

void cJQWinSlider::Layout() {
  if (IsHorizontal()) {
    mnTrackStart = 0;
    // The track ends are coordinates of the thumb's leading edge, so the thumb's own length is
    // taken off.
    mnTrackEnd = GetWidth() - GetThumbWidth();
  } else {
    // A vertical track runs upwards: position 0 is at the bottom.
    mnTrackStart = GetHeight() - GetThumbHeight();
    mnTrackEnd = 0;
  }
  ComputeThumb();
  Invalidate();
}

bool cJQWinSlider::SetPosition(float32 position) {
  // The finite test keeps out NaN, which clamp would let through into the stored position.
  if (mbBusy || position == mfPosition || !std::isfinite(position)) return false;
  mbBusy = true;
  mfPosition = std::clamp(position, 0.0f, 1.0f);
  ComputeThumb();
  Notify(kSliderNotifyChanged);
  mbBusy = false;
  Invalidate();
  return true;
}

void cJQWinSlider::Notify(uint32 code) { SendMessageTo(mpOwner, kWinMsgCommand, code, GetID(), 0); }

// Flips the three colour bytes and forces the top byte to 0xFF: 0xFFC0C0C0 becomes 0xFF3F3F3F.
uint32 cJQWinSlider::InvertedFill() { return 0xFF000000u | (~GetFillColorOpaque() & 0x00FFFFFFu); }

bool cJQWinSlider::Create() {
  if (!IsCreated()) Layout();
  return cJQWin::Create();
}

bool cJQWinSlider::Destroy() {
  if (mpThumbImage) mpThumbImage->Release();
  // Cleared so that the destructor does not release the image again.
  mpThumbImage = nullptr;
  return cJQWin::Destroy();
}

void cJQWinSlider::SetArea(sint32 left, sint32 top, sint32 right, sint32 bottom) {
  if (mpThumbImage) {
    // With an image the thickness is that of a frame, whatever the caller passes.
    if (mnOrientation == 2)
      right = left + mThumbFrame.Width();
    else if (mnOrientation == 1)
      bottom = top + mThumbFrame.Height();
  }
  cJQWin::SetArea(left, top, right, bottom);
  // Has to follow the base call, because Layout reads the new width and height.
  Layout();
}

bool cJQWinSlider::Draw() {
  cIJQPaintContext* pc = GetDrawContext();
  if (!pc) return true;
  const sint32 w = GetWidth(), h = GetHeight();
  if (w <= 0 || h <= 0) return true;
  pc->PushState();
  pc->IntersectClip({0, 0, w, h});
  if (!mpThumbImage) {
    pc->SetColor(GetFillColorOpaque());
    pc->FillRect({0, 0, w, h});
    pc->SetColor(InvertedFill());
    if (IsHorizontal())
      pc->FillRect({0, h / 2, w, h / 2 + 1});
    else
      pc->FillRect({w / 2, 0, w / 2 + 1, h - 1});
    pc->FillRect({mThumbRect.left, mThumbRect.top, mThumbRect.right, mThumbRect.bottom});
  } else {
    // Four frames along the track: start cap, track, end cap, thumb.
    const cJQRect& f = mThumbFrame;
    const sint32 fw = f.Width(), fh = f.Height();
    // Frame i lies i frame lengths further along the strip; with frames 32 wide, frame 3 starts 96
    // after the first.
    auto frame = [&](sint32 i) {
      return IsHorizontal() ? cJQRect{f.left + i * fw, f.top, f.right + i * fw, f.bottom}
                            : cJQRect{f.left, f.top + i * fh, f.right, f.bottom + i * fh};
    };
    JQWinBlitCell(pc, mpThumbImage, frame(0), 0, 0);
    if (IsHorizontal()) {
      JQWinTileCell(pc, mpThumbImage, frame(1), {fw, 0, w - fw, fh});
      JQWinBlitCell(pc, mpThumbImage, frame(2), w - fw, 0);
    } else {
      JQWinTileCell(pc, mpThumbImage, frame(1), {0, fh, fw, h - fh});
      JQWinBlitCell(pc, mpThumbImage, frame(2), 0, h - fh);
    }
    // Drawn last so that the thumb covers the track and caps.
    JQWinBlitCell(pc, mpThumbImage, frame(3), mThumbRect.left, mThumbRect.top);
  }
  pc->PopState();
  return true;
}

bool cJQWinSlider::OnKeyDown(JQValueWord key, JQValueWord modifiers) {
  // Keys are passed to the owner, whose answer is returned.
  return SendMessageTo(mpOwner, kWinMsgKeyDown, key, modifiers, 0);
}

bool cJQWinSlider::OnKeyUp(JQValueWord key, JQValueWord modifiers) {
  return SendMessageTo(mpOwner, kWinMsgKeyUp, key, modifiers, 0);
}

bool cJQWinSlider::OnMouseDownL(sint32 x, sint32 y, uint32) {
  if (!SetCapture()) return true;
  float32 position = 0.0f;
  PointToPosition(&position, x, y);
  // The thumb jumps to the pointer on the press itself, before any movement.
  SetPosition(position);
  return true;
}

bool cJQWinSlider::OnMouseMove(sint32 x, sint32 y, uint32) {
  if (!HasCapture()) return false;
  float32 position = 0.0f;
  PointToPosition(&position, x, y);
  SetPosition(position);
  return true;
}

bool cJQWinSlider::OnMouseUpL(sint32 x, sint32 y, uint32) {
  if (!HasCapture()) return false;
  ReleaseCapture();
  float32 position = 0.0f;
  PointToPosition(&position, x, y);
  // The final position is set before the release is reported, so a last change notification
  // reaches the owner first. The release is reported even if the position stayed the same.
  SetPosition(position);
  Notify(kSliderNotifyReleased);
  return true;
}

cIJQUnknown* JQNewWinSlider() {
  // An allocation failure yields null instead of an exception.
  cJQWinSlider* slider = new (std::nothrow) cJQWinSlider();
  return slider ? static_cast<cIJQWin*>(slider) : nullptr;
}
