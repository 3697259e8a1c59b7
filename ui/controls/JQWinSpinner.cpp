/*
 * Implements a numeric up/down control that keeps a clamped integer and paints a digit box beside
 * two stacked buttons. Keys, presses and held-button repeats go through StepPart or straight to
 * SetValue, which clamps, rewrites the caption and messages the owner. The mouse handlers keep a
 * pressed and a hover part, and Draw uses them both to pace the repeat and to pick the button
 * look. Setters that affect size pass the current area through SetArea again, which enlarges it to
 * fit text, padding and buttons. Button metrics must therefore be computed before the area is
 * reapplied.
 */
#include "ui/controls/JQWinSpinner.h"

#include <algorithm>
#include <cstdio>
#include <new>

#include "draw2d/device/JQDrawSurfaceIf.h"
#include "draw2d/raster/JQControlDraw.h"
#include "fonts/JQFontIf.h"
#include "framework/core/JQText.h"
#include "framework/util/JQLocale.h"

namespace {

// Draws in UTF-16 whatever encoding the font was left in.
class cSpinnerUTF16Scope {
 public:
  // Switches only when the font reports another encoding, and notes a restore only if the switch
  // succeeded, so the destructor never touches a font that was left alone. A null font is allowed.
  explicit cSpinnerUTF16Scope(cIJQFont* font) : mpFont(font) {
    if (mpFont && mpFont->GetTextEncoding(&mnOld) && mnOld != kJQEncodingUTF16)
      mbRestore = mpFont->SetTextEncoding(kJQEncodingUTF16);
  }
  ~cSpinnerUTF16Scope() {
    if (mbRestore) mpFont->SetTextEncoding(mnOld);
  }
  cSpinnerUTF16Scope(const cSpinnerUTF16Scope&) = delete;
  cSpinnerUTF16Scope& operator=(const cSpinnerUTF16Scope&) = delete;

 private:
  cIJQFont* mpFont;
  sint32 mnOld = kJQEncodingUTF16;
  bool mbRestore = false;
};

}  // namespace

cJQWinSpinner::cJQWinSpinner() = default;

// Releases what Destroy has not: Destroy nulls both pointers, so neither reference is dropped
// twice.
cJQWinSpinner::~cJQWinSpinner() {
  if (mpImage) mpImage->Release();
  if (mpFont) mpFont->Release();
  mpImage = nullptr;
  mpFont = nullptr;
}

bool cJQWinSpinner::QueryInterface(uint32 iid, void** out) {
  if (!out) return false;
  // The spinner interface is a second base with its own pointer value, hence the cast before
  // storing. The caller receives a counted reference.
  if (iid == kIIDJQWinSpinner) {
    *out = static_cast<cIJQWinSpinner*>(this);
    AddRef();
    return true;
  }
  return cJQWin::QueryInterface(iid, out);
}

bool cJQWinSpinner::SetDigitsPlacement(sint32 placement) {
  if (placement < 0 || placement > 2) return false;
  // A digit box needs a font for its height. SetFontID fetches one only once the window is
  // created; before that it just keeps the id, and Create does the fetching.
  if (placement != 0 && !mpFont) SetFontID(mnFontID);
  mnPlacement = placement;
  ReapplyArea();
  return true;
}

bool cJQWinSpinner::GetDigitsPlacement(sint32* out) {
  if (out) *out = mnPlacement;
  return true;
}

// HasStyle is true if any of the given bits is set, while this call sets or clears all of them. If
// both caption formats arrive in one call, neither exclusion below applies and UpdateText takes
// the grouped form.
bool cJQWinSpinner::SetStyle(uint32 bits, bool on) {
  if (on)
    mnStyle |= bits;
  else
    mnStyle &= ~bits;
  if (bits & (kSpinnerEdges | kSpinnerFill)) Invalidate();
  // Grouped and currency captions exclude each other.
  if (on && (bits & kSpinnerAutoNumberComma) && !(bits & kSpinnerAutoNumberCurrency))
    mnStyle &= ~kSpinnerAutoNumberCurrency;
  else if (on && (bits & kSpinnerAutoNumberCurrency) && !(bits & kSpinnerAutoNumberComma))
    mnStyle &= ~kSpinnerAutoNumberComma;
  if (bits & (kSpinnerAutoNumberComma | kSpinnerAutoNumberCurrency)) UpdateText();
  // The bit decides whether frames are cut from mImageRect or from the whole image, so the metrics
  // come first and the area, which depends on them, second.
  if (bits & kSpinnerImageRect) {
    ComputeButtonMetrics();
    ReapplyArea();
  }
  return true;
}

bool cJQWinSpinner::GetValue(sint32* out) {
  if (out) *out = mnValue;
  return true;
}

// The maximum is applied last, so it wins if the range is inverted. An unchanged value sends
// nothing: stepping up at the maximum stays silent. The caption is rewritten before the message,
// so an owner that reads it in response finds the new text.
bool cJQWinSpinner::SetValue(sint32 value) {
  if (value < mnMin) value = mnMin;
  if (value > mnMax) value = mnMax;
  if (value != mnValue) {
    mnValue = value;
    UpdateText();
    SendMessageTo(mpOwner, kSpinnerMsgValue, GetID(), JQValueWord(sint64(mnValue)), 0);
  }
  return true;
}

bool cJQWinSpinner::SetRange(sint32 minimum, sint32 maximum) {
  mnMin = minimum;
  mnMax = maximum;
  return true;
}

bool cJQWinSpinner::GetRange(sint32* minimum, sint32* maximum) {
  if (minimum) *minimum = mnMin;
  if (maximum) *maximum = mnMax;
  return true;
}

bool cJQWinSpinner::SetStep(sint32 step) {
  mnStep = step;
  return true;
}

bool cJQWinSpinner::GetStep(sint32* out) {
  if (out) *out = mnStep;
  return true;
}

bool cJQWinSpinner::SetButtonImageRect(cIJQDrawSurface* image, const cJQRect* rect) {
  // The new image is counted before the old one is released, so passing the image already held
  // cannot destroy it in between.
  if (image) image->AddRef();
  if (mpImage) mpImage->Release();
  mpImage = image;
  if (rect) {
    mnStyle |= kSpinnerImageRect;
    mImageRect = *rect;
  } else {
    mnStyle &= ~kSpinnerImageRect;
  }
  // Frame sizes must be known before the area is reapplied, since SetArea uses them as minimums.
  // With a null image the metrics are left alone and SetArea derives button sizes from the height
  // instead.
  ComputeButtonMetrics();
  ReapplyArea();
  return true;
}

// Swaps the image but keeps the image-rect style and rectangle, so a new image of the same layout
// is cut in the same place.
bool cJQWinSpinner::SetButtonImage(cIJQDrawSurface* image) {
  if (image) image->AddRef();
  if (mpImage) mpImage->Release();
  mpImage = image;
  ComputeButtonMetrics();
  ReapplyArea();
  return true;
}

// Hands out the held pointer without adding a reference; a caller that keeps it must count it.
bool cJQWinSpinner::GetButtonImage(cIJQDrawSurface** out) {
  if (out) *out = mpImage;
  return true;
}

// The rectangle is stored in any case but only cuts frames while kSpinnerImageRect is set.
bool cJQWinSpinner::SetImageRect(const cJQRect& rect) {
  mImageRect = rect;
  ComputeButtonMetrics();
  ReapplyArea();
  return true;
}

bool cJQWinSpinner::GetImageRect(cJQRect* out) {
  if (out) *out = mImageRect;
  return true;
}

// Four frames side by side (disabled, normal, pressed, hover); the upper
// half is the up button, the lower half the down button.
void cJQWinSpinner::ComputeButtonMetrics() {
  if (!mpImage) return;
  const cJQRect source = HasStyle(kSpinnerImageRect) ? mImageRect : cJQRect{0, 0, mpImage->GetWidth(),
                                                                             mpImage->GetHeight()};
  mnFrameX = sint16(source.left);
  mnFrameY = sint16(source.top);
  // A 64 by 32 source gives frames of 64 / 4 = 16 by 32 / 2 = 16. An inverted rectangle yields 0
  // rather than a negative size.
  mnButtonWidth = std::max(source.Width() / 4, 0);
  mnButtonHeight = std::max(source.Height() / 2, 0);
}

bool cJQWinSpinner::SetFont(cIJQFont* font) {
  if (font == mpFont) return true;
  if (font) font->AddRef();
  if (mpFont) mpFont->Release();
  mpFont = font;
  // The line height is cached because SetArea and Draw use it for the minimum height and for
  // centring the digits; the area is then reapplied, as a taller font may need a taller window.
  if (mpFont) mnTextHeight = sint16(mpFont->GetLineHeight(0, 0));
  ReapplyArea();
  return true;
}

bool cJQWinSpinner::SetFontID(uint32 id) {
  mnFontID = id;
  // Before creation only the id is kept, and Create resolves it. An id the manager does not know
  // leaves the current font in place.
  if (IsCreated()) {
    cIJQWinCtrlMgr* controls = JQGetWinCtrlMgr();
    cIJQFont* font = controls ? controls->GetFont(id) : nullptr;
    if (font) SetFont(font);
  }
  return true;
}

bool cJQWinSpinner::GetFontID(uint32* out) {
  if (out) *out = mnFontID;
  return true;
}

// Index 0 is the normal colour, 1 the one under hover and 2 the disabled one, as Draw picks them.
// kSpinnerNoColor stands for the font's own colour, and the getters report it as false.
bool cJQWinSpinner::SetTextColorValue(uint32 index, uint32 rgb) {
  if (index > 2) return false;
  if (mTextColors[index] != rgb) {
    mTextColors[index] = rgb;
    Invalidate();
  }
  return true;
}

bool cJQWinSpinner::SetTextColorNative(uint32 index, uint32 pixel) {
  if (index > 2) return false;
  return SetTextColorValue(index, UnmapColor(pixel));
}

bool cJQWinSpinner::GetTextColorValue(uint32 index, uint32* out) {
  if (index > 2 || mTextColors[index] == kSpinnerNoColor) return false;
  if (out) *out = mTextColors[index];
  return true;
}

bool cJQWinSpinner::GetTextColorNative(uint32 index, uint32* out) {
  if (index > 2 || mTextColors[index] == kSpinnerNoColor) return false;
  if (out) *out = MapColor(mTextColors[index]);
  return true;
}

bool cJQWinSpinner::ResetTextColor(uint32 index) {
  if (index > 2) return false;
  mTextColors[index] = kSpinnerNoColor;
  return true;
}

bool cJQWinSpinner::SetTextAlign(uint32 align) {
  if (align > 2) return false;
  mnAlign = uint8(align);
  Invalidate();
  return true;
}

bool cJQWinSpinner::GetTextAlign(uint32* out) {
  if (out) *out = mnAlign;
  return true;
}

// The horizontal padding serves both as the gap between digit box and buttons and as the text
// inset within the box; the vertical one only raises the minimum height.
bool cJQWinSpinner::SetPadding(uint8 horizontal, uint8 vertical) {
  mnPadH = horizontal;
  mnPadV = vertical;
  ReapplyArea();
  return true;
}

bool cJQWinSpinner::GetPadding(uint8* horizontal, uint8* vertical) {
  if (horizontal) *horizontal = mnPadH;
  if (vertical) *vertical = mnPadV;
  return true;
}

// The order left, top, right, bottom is also the index order of mEdgeColors. Colours are kept
// unmapped, and Draw adds full opacity.
bool cJQWinSpinner::SetEdgeColorsNative(uint32 left, uint32 top, uint32 right, uint32 bottom) {
  mEdgeColors[0] = UnmapColor(left);
  mEdgeColors[1] = UnmapColor(top);
  mEdgeColors[2] = UnmapColor(right);
  mEdgeColors[3] = UnmapColor(bottom);
  Invalidate();
  return true;
}

bool cJQWinSpinner::GetEdgeColorsNative(uint32* left, uint32* top, uint32* right, uint32* bottom) {
  if (left) *left = MapColor(mEdgeColors[0]);
  if (top) *top = MapColor(mEdgeColors[1]);
  if (right) *right = MapColor(mEdgeColors[2]);
  if (bottom) *bottom = MapColor(mEdgeColors[3]);
  return true;
}

bool cJQWinSpinner::SetEdgeColorValue(uint32 index, const uint32* rgb) {
  if (index > 3 || !rgb) return false;
  mEdgeColors[index] = *rgb;
  Invalidate();
  return true;
}

bool cJQWinSpinner::GetEdgeColorValue(uint32 index, uint32* out) {
  if (index > 3) return false;
  if (out) *out = mEdgeColors[index];
  return true;
}

bool cJQWinSpinner::Create() {
  if (mnPlacement < 0 || mnPlacement > 2) return false;
  if (IsCreated()) return true;
  cIJQWinCtrlMgr* controls = JQGetWinCtrlMgr();
  // Passing no rectangle makes the whole default image the frame sheet. If the manager has none,
  // the pointer stays null and Draw falls back to bevelled buttons.
  if (!mpImage && controls) SetButtonImageRect(controls->GetImage(kSpinnerImageID), nullptr);
  if (!mpFont && mnPlacement != 0 && controls) {
    cIJQFont* font = controls->GetFont(mnFontID);
    if (!font) font = controls->GetFont(kDefaultFontID);
    if (font) SetFont(font);
  }
  // At least one pixel each way is requested, and SetArea then raises that to the minimum for the
  // image and font just fetched, which is why those come first.
  SetArea(mArea.left, mArea.top, mArea.left + std::max(GetWidth(), 1), mArea.top + std::max(GetHeight(), 1));
  UpdateText();
  return cJQWin::Create();
}

// The pointers are nulled after release so that a later Create fetches image and font again.
bool cJQWinSpinner::Destroy() {
  Hide();
  if (mpImage) mpImage->Release();
  if (mpFont) mpFont->Release();
  mpImage = nullptr;
  mpFont = nullptr;
  return cJQWin::Destroy();
}

void cJQWinSpinner::SetArea(sint32 left, sint32 top, sint32 right, sint32 bottom) {
  // Sizes are worked out in 64 bits, since right - left can exceed the 32-bit range; the results
  // are saturated when handed to the window.
  sint64 w = sint64(right) - left, h = sint64(bottom) - top;
  const sint64 padH = mnPadH, padV = mnPadV, smallest = mnSmallestButton, largest = mnLargestButton;
  if (mpImage) {
    if (mnPlacement == 1 || mnPlacement == 2) {
      h = std::max({h, sint64(mnTextHeight) + 2 * padV, 2 * sint64(mnButtonHeight)});
      w = std::max(w, sint64(mnButtonWidth) + 2 * padH);
    } else {
      h = std::max(h, 2 * sint64(mnButtonHeight));
      w = std::max(w, sint64(mnButtonWidth));
    }
  } else if (mnPlacement == 1 || mnPlacement == 2) {
    // Without an image the buttons follow the height. At height 40 each is 20 high and clamp(20,
    // 8, 16) = 16 wide; at height 14 each is 7 high and 8 wide.
    h = std::max(h, sint64(mnTextHeight) + 2 * padV);
    mnButtonHeight = JQWinSaturate32(h / 2);
    mnButtonWidth = JQWinSaturate32(std::clamp(h / 2, smallest, largest));
    w = std::max(w, smallest + 2 * padH);
  } else {
    w = std::max(w, smallest);
    h = std::max(h, smallest);
    mnButtonHeight = JQWinSaturate32(h / 2);
    mnButtonWidth = JQWinSaturate32(w);
  }
  cJQWin::SetArea(left, top, JQWinSaturate32(left + w), JQWinSaturate32(top + h));
  Invalidate();
}

void cJQWinSpinner::UpdateText() {
  // Without the autonumber style the caption belongs to whoever set it and is left alone.
  if (!HasStyle(kSpinnerAutoNumber)) return;
  cJQString text;
  bool done = false;
  if (HasStyle(kSpinnerAutoNumberComma | kSpinnerAutoNumberCurrency)) {
    cJQServicePtr<cIJQLocaleService> service(kServiceIdLocale, kIIDJQLocaleService);
    cIJQLocale* locale = service ? service->GetLocale(0) : nullptr;
    if (locale) {
      if (HasStyle(kSpinnerAutoNumberComma))
        done = locale->FormatInteger(sint64(mnValue), text);
      else
        done = locale->FormatCurrency(sint64(mnValue), text, nullptr);
    }
  }
  // Plain digits are the fallback when no locale is available or its formatting fails. The longest
  // result, -2147483648, needs 12 bytes with its terminator.
  if (!done) {
    char digits[16];
    std::snprintf(digits, sizeof digits, "%d", mnValue);
    text = cJQString(digits);
  }
  SetCaption(text);
  Invalidate();
}

// Returns true for every point inside the window, so the part tells the digit box (none) from a
// button. With placement 1, width 60 and buttons 16 wide, x from 0 to 43 is the box and 44 to 59
// the buttons. At height 21, y below 10 is up and the rest down.
bool cJQWinSpinner::HitTest(sint32 x, sint32 y, uint32* part) {
  if (part) *part = kSpinnerPartNone;
  if (x < 0 || y < 0 || x >= GetWidth() || y >= GetHeight()) return false;
  if (mnPlacement == 1 && x < GetWidth() - mnButtonWidth) return true;
  if (mnPlacement == 2 && x > mnButtonWidth) return true;
  if (part) *part = y < GetHeight() / 2 ? kSpinnerPartUp : kSpinnerPartDown;
  return true;
}

// Steps saturate at the 32-bit bounds before SetValue clamps them: the
// largest value stepped up stays the largest.
void cJQWinSpinner::StepBy(sint64 delta) { SetValue(JQWinSaturate32(sint64(mnValue) + delta)); }

// The step is negated in 64 bits because the lowest 32-bit value has no positive counterpart.
// kSpinnerPartNone does nothing, so a press on the digit box is harmless here.
void cJQWinSpinner::StepPart(uint32 part) {
  if (part == kSpinnerPartUp)
    StepBy(mnStep);
  else if (part == kSpinnerPartDown)
    StepBy(-sint64(mnStep));
}

// Handled keys stop here; others go to the owner, whose answer is returned.
bool cJQWinSpinner::OnKeyDown(JQValueWord key, JQValueWord modifiers) {
  switch (key) {
    case 35: SetValue(mnMax); return true;   // End
    case 36: SetValue(mnMin); return true;   // Home
    case 38: StepPart(kSpinnerPartUp); return true;
    case 40: StepPart(kSpinnerPartDown); return true;
    default: return SendMessageTo(mpOwner, kWinMsgKeyDown, key, modifiers, 0);
  }
}

bool cJQWinSpinner::OnKeyUp(JQValueWord key, JQValueWord modifiers) {
  return SendMessageTo(mpOwner, kWinMsgKeyUp, key, modifiers, 0);
}

bool cJQWinSpinner::OnMouseDownL(sint32 x, sint32 y, uint32) {
  HitTest(x, y, &mnPressedPart);
  // A held button keeps the capture, so that its release is seen wherever it
  // happens. The capture taken for the hover is missing when no move came
  // before the press (back from another application, say).
  if (mnPressedPart != kSpinnerPartNone && !HasCapture()) SetCapture();
  mnRepeatDelay = kSpinnerFirstRepeatMs;
  mRepeat.Restart();
  // The first step happens at once on the press; later ones come from Draw after the delay just
  // reset.
  StepPart(mnPressedPart);
  Invalidate();
  return true;
}

bool cJQWinSpinner::OnMouseMove(sint32 x, sint32 y, uint32) {
  uint32 hover = kSpinnerPartNone;
  HitTest(x, y, &hover);
  // Moves within the same part change nothing, so the capture and the repeat timer are touched
  // only when the pointer crosses a boundary.
  if (hover == mnHoverPart) return true;
  mnHoverPart = hover;
  if (mnPressedPart != kSpinnerPartNone) {
    // Sliding off pauses the repeat; coming back waits the first delay again.
    mnRepeatDelay = kSpinnerFirstRepeatMs;
    mRepeat.Restart();
  } else if (hover != kSpinnerPartNone) {
    // Capture is taken on mere hover so that the move off the button is still delivered here and
    // the highlight can be cleared.
    SetCapture();
  } else {
    ReleaseCapture();
  }
  Invalidate();
  return true;
}

bool cJQWinSpinner::OnMouseUpL(sint32, sint32, uint32) {
  mnRepeatDelay = kSpinnerFirstRepeatMs;
  // A release over a button keeps the capture for the hover; a release elsewhere gives it up, as
  // no further move off a button is awaited.
  if (mnHoverPart == kSpinnerPartNone) ReleaseCapture();
  mnPressedPart = kSpinnerPartNone;
  Invalidate();
  return true;
}

bool cJQWinSpinner::OnCaptureChanged(cIJQWin*, cIJQWin* newCapture) {
  if (newCapture != static_cast<cIJQWin*>(this)) {
    // Without the capture the spinner hears of no move off it: a hover part
    // kept from before would be taken for the pointer on the button, a new
    // press would repeat with nothing to stop it when the pointer leaves, and
    // the next move onto the button would not take the capture again.
    mnPressedPart = kSpinnerPartNone;
    mnHoverPart = kSpinnerPartNone;
    mnRepeatDelay = kSpinnerFirstRepeatMs;
    Invalidate();
  }
  return true;
}

uint32 cJQWinSpinner::SetFlag(uint32 mask, bool on) {
  // Disabled, the spinner loses its capture and never sees the release of a
  // held button: the hold ends here, or the draw passes would go on stepping.
  // Hidden, it lets go of the capture it took for the hover, or the clicks
  // where it was would go on stepping a spinner nobody sees.
  if ((mask & (winflag_enabled | winflag_visible)) && !on) {
    if ((mask & winflag_visible) && HasCapture()) ReleaseCapture();
    if (mnPressedPart != kSpinnerPartNone || mnHoverPart != kSpinnerPartNone) {
      mnPressedPart = kSpinnerPartNone;
      mnHoverPart = kSpinnerPartNone;
      mnRepeatDelay = kSpinnerFirstRepeatMs;
      Invalidate();
    }
  }
  return cJQWin::SetFlag(mask, on);
}

bool cJQWinSpinner::Draw() {
  // Auto-repeat, paced by the draw passes while a button is held.
  if (mnPressedPart != kSpinnerPartNone) {
    // The repeat runs only while the pointer is on the held button, one step per draw pass at
    // most. The waits are 400, 350, 300 and so on, reaching 50 with the eighth; there the test
    // fails, so the delay never drops to 0.
    if (mnPressedPart == mnHoverPart && mRepeat.GetElapsed() > mnRepeatDelay) {
      StepPart(mnPressedPart);
      if (mnRepeatDelay > kSpinnerFastestRepeatMs) mnRepeatDelay -= kSpinnerFastestRepeatMs;
      mRepeat.Restart();
    }
    // Requests another pass for as long as a button is held, even with the pointer off it; without
    // this the timer would no longer be checked.
    Invalidate();
  }
  cIJQPaintContext* pc = GetDrawContext();
  if (!pc) return true;
  const sint32 w = GetWidth(), h = GetHeight();
  if (w <= 0 || h <= 0) return true;
  pc->PushState();
  pc->IntersectClip({0, 0, w, h});
  const sint32 bw = mnButtonWidth, bh = mnButtonHeight;
  // 1. The digit box and the text rectangle inside it.
  cJQRect box, textRect;
  const bool hasBox = mnPlacement == 1 || mnPlacement == 2;
  if (hasBox) {
    // With width 80, buttons 16 wide and padding 4, placement 1 puts the box at 0 to 60 and the
    // buttons at 64 to 80; the text runs from 4 to 56.
    box = mnPlacement == 1 ? cJQRect{0, 0, w - mnPadH - bw, h} : cJQRect{bw + mnPadH, 0, w, h};
    const sint32 top = box.top + (box.Height() - mnTextHeight) / 2;
    textRect = {box.left + mnPadH, top, box.right - mnPadH, top + mnTextHeight};
    // 2. Edges and fill.
    if (HasStyle(kSpinnerEdges)) {
      const uint32 colors[4] = {0xFF000000u | mEdgeColors[0], 0xFF000000u | mEdgeColors[1],
                                0xFF000000u | mEdgeColors[2], 0xFF000000u | mEdgeColors[3]};
      // Later edges overwrite the shared corner pixels: the top edge wins the upper left corner,
      // the right edge the upper right and the bottom edge both lower ones.
      pc->SetColor(colors[0]);
      pc->FillRect({box.left, box.top, box.left + 1, box.bottom});
      pc->SetColor(colors[1]);
      pc->FillRect({box.left, box.top, box.right, box.top + 1});
      pc->SetColor(colors[2]);
      pc->FillRect({box.right - 1, box.top, box.right, box.bottom});
      pc->SetColor(colors[3]);
      pc->FillRect({box.left, box.bottom - 1, box.right, box.bottom});
      // The box shrinks by the edge width so that the fill does not paint over the edges.
      box = {box.left + 1, box.top + 1, box.right - 1, box.bottom - 1};
    }
    if (HasStyle(kSpinnerFill) && !box.IsEmpty()) {
      pc->SetColor(GetFillColorOpaque());
      pc->FillRect({box.left, box.top, box.right, box.bottom});
    }
  }
  // 3. The buttons.
  const sint32 bx = mnPlacement == 1 ? w - bw : 0;
  auto pressedAndHover = [&](uint32 part) { return mnPressedPart == part && mnHoverPart == part; };
  if (mpImage) {
    for (uint32 part : {kSpinnerPartUp, kSpinnerPartDown}) {
      // While one button is held the other shows no hover, and the held one looks pressed only
      // with the pointer on it.
      sint32 frame = 1;
      if (!IsEnabled())
        frame = 0;
      else if (pressedAndHover(part))
        frame = 2;
      else if (mnPressedPart == kSpinnerPartNone && mnHoverPart == part)
        frame = 3;
      const sint32 row = part == kSpinnerPartUp ? 0 : 1;
      // For 16 by 16 frames from origin 0, 0, the pressed down button is frame 2, row 1: the
      // source is 32, 16 to 48, 32.
      const cJQRect source{mnFrameX + frame * bw, mnFrameY + row * bh, mnFrameX + (frame + 1) * bw,
                           mnFrameY + (row + 1) * bh};
      // The lower half takes the odd pixel row: height 21 splits into 10 and 11. Frames 8 high are
      // centred at y 1 and 11.
      const sint32 halfTop = row == 0 ? 0 : h / 2, halfHeight = row == 0 ? h / 2 : h - h / 2;
      JQWinBlitCell(pc, mpImage, source, bx, halfTop + (halfHeight - bh) / 2);
    }
  } else {
    DrawBevelBoxColor(pc, {bx, 0, bx + bw, bh}, mnBevelColor, pressedAndHover(kSpinnerPartUp) ? 0 : 1, 0);
    // Reaches down to h rather than 2 * bh, so an odd height leaves no uncovered row at the
    // bottom.
    DrawBevelBoxColor(pc, {bx, bh, bx + bw, h}, mnBevelColor, pressedAndHover(kSpinnerPartDown) ? 0 : 1, 0);
  }
  pc->PopState();
  // 4. The caption in the digit box.
  cIJQDrawSurface* surface = GetTargetSurface();
  if (hasBox && mpFont && surface && !msCaption.IsEmpty() && !textRect.IsEmpty()) {
    // The font writes straight to the surface, so queued painting must be carried out first or the
    // box fill could land over the digits.
    pc->Flush();
    uint32 index = 2;
    if (IsEnabled()) index = mnHoverPart != kSpinnerPartNone ? 1 : 0;
    const uint32 color = mTextColors[index] == kSpinnerNoColor ? kJQWinFontOwnColor : MapColor(mTextColors[index]);
    cSpinnerUTF16Scope scope(mpFont);
    const cJQWString units = JQToUTF16(msCaption);
    const cJQDrawRect rect{textRect.left, textRect.top, textRect.right, textRect.bottom};
    const cJQDrawRect clip{0, 0, w, h};
    mpFont->DrawTextBox(surface, rect, reinterpret_cast<const uint16*>(units.data()), sint32(units.size()),
                        sint32(mnAlign), color, kJQWinFontOwnColor, &clip, nullptr);
  }
  return true;
}

// Returns null when memory runs out instead of throwing.
cIJQUnknown* JQNewWinSpinner() {
  cJQWinSpinner* spinner = new (std::nothrow) cJQWinSpinner();
  return spinner ? static_cast<cIJQWinSpinner*>(spinner) : nullptr;
}
