/*
 * Runs a clickable button that is drawn from a strip of state frames, or as a plain bevelled box
 * when it has no image. Its state is held as bits in mnStyle: input handlers change them through
 * SetStyle, which posts a notice to the owner and calls Layout. Layout picks the source frame and
 * places the caption, and Draw paints from those stored results, so a change that affects either
 * must go through Layout first. Flashing is driven by a timer whose ticks are posted back to the
 * button as messages.
 */
#include "ui/controls/JQWinBtn.h"

#include <algorithm>
#include <climits>
#include <new>

#include "draw2d/JQPaintContextIf.h"
#include "draw2d/raster/JQControlDraw.h"
#include "framework/core/JQValueMessage.h"
#include "ui/controls/JQWinCtrlMgr.h"
#include "ui/controls/JQWinFontText.h"
#include "ui/controls/JQWinToolTip.h"

namespace {

// Stands for "no maximum" in the size hints.
constexpr sint32 kBtnUnbounded = INT_MAX;

// The number of frames side by side in the image strip of a kind. SetKind uses it to rebuild the
// strip width, so it must agree with the counts in SetImage.
uint32 FramesOfKind(uint32 kind) {
  if (kind == kBtnKindStandard || kind == kBtnKindToggle) return 4;
  if (kind == kBtnKindCheck) return 8;
  return 1;
}

}  // namespace

cJQWinBtn::cJQWinBtn() {
  SetFlag(winflag_sortable, false);
  // DrawPlain uses the fill colour for its bevelled box; a button with an image does not show it.
  SetFillColor(192, 192, 192);
  mFlashTimer.SetCallback(&cJQWinBtn::FlashCallback, reinterpret_cast<uintptr_t>(this));
}

cJQWinBtn::~cJQWinBtn() {
  // Destroy runs only on created buttons; the timer must not outlive the
  // button in any case.
  mFlashTimer.Stop();
  if (mpImage) mpImage->Release();
  mpImage = nullptr;
  if (mpFont) mpFont->Release();
  mpFont = nullptr;
}

bool cJQWinBtn::QueryInterface(uint32 iid, void** out) {
  if (!out) return false;
  if (iid == kIIDJQWinBtn) {
    *out = static_cast<cIJQWinBtn*>(this);
    AddRef();
    return true;
  }
  return cJQWin::QueryInterface(iid, out);
}

// ---- Style, kind and image ------------------------------------------------------------------

bool cJQWinBtn::SetStyle(uint32 bits, bool on) {
  // An unchanged style returns before the switch, so notices and layouts follow real changes only.
  // The switch compares the whole argument: several bits passed in one call are stored, but match
  // no case and cause neither notice nor layout.
  const uint32 style = on ? (mnStyle | bits) : (mnStyle & ~bits);
  if (style == mnStyle) return true;
  mnStyle = style;
  switch (bits) {
    case kBtnToggled:
      PostNotice(kBtnNotifyToggled, on ? 1 : 0);
      Layout(GetWidth(), GetHeight());
      break;
    case kBtnPressed:
      PostNotice(kBtnNotifyPressed, on ? 1 : 0);
      Layout(GetWidth(), GetHeight());
      break;
    case kBtnHighlighted:
      PostNotice(kBtnNotifyHighlight, on ? 1 : 0);
      Layout(GetWidth(), GetHeight());
      break;
    case kBtnShowCaption:
    case kBtnAutoSize:
    case kBtnWrapCaption:
      Layout(GetWidth(), GetHeight());
      break;
    case 0x1000000:
      Invalidate();
      break;
    default:
      break;
  }
  return true;
}

bool cJQWinBtn::SetImage(uint32 kind, cIJQDrawSurface* image, const cJQRect* rect) {
  if (kind == kBtnKindUnset) return false;
  mnKind = kind;
  // A label has no frames: the image and rectangle passed with it are ignored, and an image set
  // earlier is kept.
  if (kind == kBtnKindLabel) {
    mnFrameMode = 0;
    return true;
  }
  sint32 frames = 0;
  if (kind == kBtnKindStandard || kind == kBtnKindToggle) {
    mnFrameMode = 1;
    frames = 4;
  } else if (kind == kBtnKindCheck) {
    mnFrameMode = 2;
    frames = 8;
    // A check button's caption does not move with the press.
    SetStyle(kBtnShiftCaption, false);
  } else {
    return false;
  }
  if (image != mpImage) {
    // The new image is counted before the old one is released, and the button holds one reference
    // to whatever mpImage points at.
    if (image) image->AddRef();
    if (mpImage) mpImage->Release();
    mpImage = image;
  }
  if (rect) {
    // The rectangle covers the whole strip, and mFrame keeps its first frame only. A strip 80 wide
    // at left 0 gives a standard button frames of 20 and a check button frames of 10; a remainder
    // of the division is dropped.
    mFrame = {rect->left, rect->top, rect->left + rect->Width() / frames, rect->bottom};
  } else {
    if (!mpImage) {
      // With neither image nor rectangle the kind stays set but no frame is chosen: Layout then
      // places just the caption, and DrawPlain paints the box.
      mnFrameMode = 0;
      return false;
    }
    mFrame = {0, 0, sint32(uint32(mpImage->GetWidth()) / uint32(frames)), mpImage->GetHeight()};
  }
  return Layout(GetWidth(), GetHeight());
}

bool cJQWinBtn::SetKind(uint32 kind) {
  // Widens the stored first frame back to the full strip, so that SetImage can divide it anew. A
  // standard frame 20 wide gives 4 * 20 = 80, which as a check button becomes eight frames of 10.
  const sint32 wide = mFrame.Width() * sint32(FramesOfKind(mnKind));
  const cJQRect whole{mFrame.left, mFrame.top, mFrame.left + wide, mFrame.bottom};
  const bool done = SetImage(kind, mpImage, &whole);
  Invalidate();
  return done;
}

bool cJQWinBtn::GetFrameRect(cJQRect* out) {
  if (out) *out = mFrame;
  return true;
}

bool cJQWinBtn::ReplaceImage(cIJQDrawSurface* image) {
  // The old frame rectangle is not reused: without a rectangle the new image is taken whole as the
  // strip of the current kind.
  const bool done = SetImage(mnKind, image, nullptr);
  Invalidate();
  return done;
}

bool cJQWinBtn::GetImage(cIJQDrawSurface** out) {
  if (!out) return false;
  *out = mpImage;
  // The caller receives its own reference and must release it. A button without an image yields
  // null and still returns true.
  if (mpImage) mpImage->AddRef();
  return true;
}

// ---- Font, colours, caption --------------------------------------------------------------------

bool cJQWinBtn::SetFont(cIJQFont* font) {
  if (font == mpFont) return true;
  if (font) font->AddRef();
  if (mpFont) mpFont->Release();
  mpFont = font;
  if (mpFont) {
    // Even entries are text colours and odd ones backgrounds, in the pairs normal, highlighted and
    // disabled. Only unset entries are filled, so colours chosen by the caller, or taken from an
    // earlier font, survive a change of font.
    for (uint32 i = 0; i < 6; ++i)
      if (mColors[i] == kBtnColorUnset) mColors[i] = (i % 2 == 0) ? mpFont->GetTextColor() : mpFont->GetBackgroundColor();
  }
  // With mpFont null this Layout reaches MeasureCaption, which looks for a font in the control
  // manager: clearing the font can therefore end with a default one in place.
  Layout(GetWidth(), GetHeight());
  return true;
}

bool cJQWinBtn::SetFontID(uint32 id) {
  // Only remembered here. The id is looked up when the button needs a font and has none; it does
  // not replace a font already set.
  mnFontID = id;
  return true;
}

bool cJQWinBtn::GetFontID(uint32* out) {
  if (out) *out = mnFontID;
  return mnFontID != 0;
}

bool cJQWinBtn::SetColorRGB(uint32 index, uint32 rgb) { return SetColor(index, MapColor(rgb & 0xFFFFFF)); }

bool cJQWinBtn::SetColor(uint32 index, uint32 pixel) {
  if (index >= 6) return false;
  if (mColors[index] != pixel) {
    mColors[index] = pixel;
    Invalidate();
  }
  return true;
}

bool cJQWinBtn::GetColorRGB(uint32 index, uint32* out) {
  if (index >= 6 || mColors[index] == kBtnColorUnset) return false;
  if (out) *out = 0xFF000000u | UnmapColor(mColors[index]);
  return true;
}

bool cJQWinBtn::GetColor(uint32 index, uint32* out) {
  if (index >= 6 || mColors[index] == kBtnColorUnset) return false;
  if (out) *out = mColors[index];
  return true;
}

// The entry stays unset until SetFont next installs a different font and fills it.
bool cJQWinBtn::ResetColor(uint32 index) { return SetColor(index, kBtnColorUnset); }

bool cJQWinBtn::SetCaptionAlign(uint32 alignment) {
  // 0 centres, 1 aligns left and 2 aligns right. The wrapped text drawn by DrawBox uses a
  // numbering with 0 and 1 exchanged, hence the second field; other values leave that field as it
  // was.
  mnCaptionAlign = alignment;
  if (alignment == 0) mnWrapAlign = 1;
  if (alignment == 1) mnWrapAlign = 0;
  if (alignment == 2) mnWrapAlign = 2;
  return Layout(GetWidth(), GetHeight());
}

bool cJQWinBtn::GetCaptionAlign(uint32* out) {
  if (out) *out = mnCaptionAlign;
  return true;
}

bool cJQWinBtn::SetGutters(uint8 left, uint8 top, uint8 right, uint8 bottom) {
  mGutters[0] = left;
  mGutters[1] = top;
  mGutters[2] = right;
  mGutters[3] = bottom;
  return Layout(GetWidth(), GetHeight());
}

bool cJQWinBtn::GetGutters(uint8* left, uint8* top, uint8* right, uint8* bottom) {
  if (left) *left = mGutters[0];
  if (top) *top = mGutters[1];
  if (right) *right = mGutters[2];
  if (bottom) *bottom = mGutters[3];
  return true;
}

bool cJQWinBtn::GetGuttersHV(uint8* left, uint8* top) {
  if (left) *left = mGutters[0];
  if (top) *top = mGutters[1];
  return true;
}

void cJQWinBtn::SetCaption(const cIJQString& caption) {
  cJQWin::SetCaption(caption);
  if (msCaption.IsEmpty()) {
    // The bit is written directly, not through SetStyle, because the Layout below covers both the
    // new text and the changed bit.
    mnStyle &= ~kBtnShowCaption;
  } else {
    mnStyle |= kBtnShowCaption;
    MeasureCaption();
  }
  Layout(GetWidth(), GetHeight());
}

void cJQWinBtn::SetTag(uint32 tag) {
  cJQWin::SetTag(tag);
  // Setting the caption again brings the style bit, the measured size and the layout into line
  // with the text held after the base call. The copy keeps SetCaption from being handed the very
  // string it is about to replace.
  const cJQString caption(msCaption);
  SetCaption(caption);
}

// ---- Layout --------------------------------------------------------------------------------

void cJQWinBtn::MeasureCaption() {
  // Looks for a font by the button's own id, then the button font, then the default font. SetFont
  // comes back here through Layout, but mpFont is set by then, so the nesting ends and the outer
  // call has nothing left to measure.
  if (!mpFont) {
    if (cIJQWinCtrlMgr* controls = JQGetWinCtrlMgr()) {
      cIJQFont* font = mnFontID ? controls->GetFont(mnFontID) : nullptr;
      if (!font) font = controls->GetFont(kButtonFontID);
      if (!font) font = controls->GetFont(kDefaultFontID);
      if (font) SetFont(font);  // lays out again, which measures with the font
      if (mpFont) return;
    }
  }
  if (!mpFont || !HasStyle(kBtnShowCaption)) {
    mnCaptionW = mnCaptionH = 0;
    return;
  }
  const char* text = msCaption.ToChar();
  if (HasStyle(kBtnWrapCaption)) {
    // The width left for text: a check button 100 wide with side gutters of 4 and a frame of 16
    // wraps at 76. It is raised to at least 1 for a button narrower than its gutters.
    sint32 available = GetWidth() - mGutters[0] - mGutters[2];
    if (mnKind == kBtnKindCheck) available -= mFrame.Width();
    const sint32 lines = nJQWinText::WrappedLines(mpFont, text, std::max(available, 1));
    const sint32 height = lines * nJQWinText::LineHeight(mpFont);
    mnCaptionH = sint16(height);
    // Several lines are recorded with a width that still keeps the text to the height just found,
    // not with the full available width.
    mnCaptionW = sint16(lines <= 1 ? nJQWinText::Width(mpFont, text)
                                   : nJQWinText::MinWidthForHeight(mpFont, text, height));
    return;
  }
  const cJQDrawRect r = nJQWinText::Measure(mpFont, text);
  mnCaptionW = sint16(r.right - r.left);
  mnCaptionH = sint16(r.bottom - r.top);
}

void cJQWinBtn::PlaceCaption(const cJQRect& box) {
  sint32 x = 0;
  switch (mnCaptionAlign) {
    case 0:
      // A caption wider than the box starts left of it, so both ends are cut alike: 60 in a box of
      // 40 starts 10 before the box.
      x = box.left + (box.Width() - mnCaptionW) / 2;
      break;
    case 1:
      x = box.left;
      break;
    case 2:
      x = box.right - mnCaptionW;
      break;
    default:
      mnCaptionX = mnCaptionY = 0;
      return;
  }
  mnCaptionX = sint16(x);
  mnCaptionY = sint16(box.top + (box.Height() - mnCaptionH) / 2);
}

// Turns style, flags, flash phase and the given size into a source frame, an image position and a
// caption position. It must run after a change to any of these, because Draw decides none of them
// itself. It measures the caption first, since placing depends on the measured size.
bool cJQWinBtn::Layout(sint32 width, sint32 height) {
  Invalidate();
  MeasureCaption();
  const bool enabled = GetFlag(winflag_enabled);
  const sint32 W = mFrame.Width(), H = mFrame.Height();
  // An odd flash count shows the highlighted frame. This holds for -1 too, whose lowest bit is
  // set, while -2 shows the ordinary frame.
  const bool phase = (mnFlashCount & 1) != 0;
  const bool pressed = HasStyle(kBtnPressed), toggled = HasStyle(kBtnToggled), lit = HasStyle(kBtnHighlighted);
  const cJQRect inner{mGutters[0], mGutters[1], width - mGutters[2], height - mGutters[3]};
  switch (mnFrameMode) {
    case 0:
      if (HasStyle(kBtnShowCaption)) PlaceCaption(inner);
      return true;
    case 1: {
      // Frames in strip order: disabled, normal, pressed, highlighted. The first condition that
      // holds wins, so a toggled button keeps its pressed look under the pointer. With frames 20
      // wide from left 0, a highlighted button reads from x = 60.
      sint32 k = 1;
      if (!enabled)
        k = 0;
      else if (phase)
        k = 3;
      else if (pressed)
        k = 2;
      else if (mnKind == kBtnKindToggle && toggled)
        k = 2;
      else if (lit)
        k = 3;
      mnSourceX = mFrame.left + k * W;
      mnImageX = mnImageY = 0;
      if (HasStyle(kBtnShowCaption)) PlaceCaption(inner);
      return true;
    }
    case 2: {
      // The eight frames are four pairs, normal, highlighted, pressed and disabled, with the
      // toggled frame first in each. A disabled button that is not toggled takes 6 + 1 = 7, so
      // frames 16 wide from left 0 are read at x = 112.
      sint32 k = 0;
      if (!enabled)
        k = 6;
      else if (phase)
        k = 2;
      else if (pressed)
        k = 4;
      else if (lit)
        k = 2;
      if (!toggled) k += 1;
      mnSourceX = mFrame.left + k * W;
      mnImageY = (height - H) / 2;
      cJQRect box;
      // Here the alignment chooses the side of the check image: left alignment puts the image at
      // the right edge, the other two put it at the left. The box is exactly the size of the
      // caption, so PlaceCaption puts the text at its top-left corner for all three values.
      if (mnCaptionAlign == 0 || mnCaptionAlign == 2) {
        mnImageX = 0;
        box = {mGutters[0] + W, mGutters[1], mGutters[0] + W + mnCaptionW, mGutters[1] + mnCaptionH};
      } else if (mnCaptionAlign == 1) {
        mnImageX = width - W;
        box = {mGutters[0], mGutters[1], mGutters[0] + mnCaptionW, mGutters[1] + mnCaptionH};
      } else {
        return false;
      }
      if (HasStyle(kBtnShowCaption)) PlaceCaption(box);
      return true;
    }
    default:
      return true;
  }
}

// Answers from the frame and the caption size stored by the last MeasureCaption; nothing is
// measured here. When maximaFollow stays true the maximum equals the preferred size, with a size
// below 1 counted as unbounded.
bool cJQWinBtn::GetSizeHints(sint32* width, sint32* height, sint32* maxWidth, sint32* maxHeight) {
  const sint32 cw = mnCaptionW, ch = mnCaptionH;
  const sint32 gl = mGutters[0], gt = mGutters[1], gr = mGutters[2], gb = mGutters[3];
  const sint32 W = mFrame.Width(), H = mFrame.Height();
  const bool caption = HasStyle(kBtnShowCaption);
  sint32 w = 0, h = 0, mw = 0, mh = 0;
  bool maximaFollow = true;
  switch (mnKind) {
    case kBtnKindLabel:
      w = cw + gl + gr;
      h = ch + gt + gb;
      mw = mh = kBtnUnbounded;
      maximaFollow = false;
      break;
    case kBtnKindStandard:
    case kBtnKindToggle:
      if (caption) {
        // A wrapped caption was measured for the current width, so that width is kept and only the
        // height follows the text.
        w = HasStyle(kBtnWrapCaption) ? GetWidth() : std::max(cw + gl + gr, W);
        h = std::max(ch + gt + gb, H);
      } else {
        w = W;
        h = H;
      }
      mw = mh = kBtnUnbounded;
      maximaFollow = false;
      break;
    case kBtnKindCheck:
      if (caption) {
        // The image and caption stand side by side, so widths add while the larger height counts.
        // A frame of 16 by 16, a caption of 50 by 12 and gutters of 2 give 70 by 16; the width may
        // grow, the height may not.
        w = W + cw + gl + gr;
        h = std::max(H, ch + gt + gb);
        mw = kBtnUnbounded;
        mh = h < 1 ? kBtnUnbounded : h;
        maximaFollow = false;
      } else {
        w = W;
        h = H;
      }
      break;
    default:
      if (mpImage) {
        w = W;
        h = H;
        if (caption) {
          w = std::max(w, cw);
          h = std::max(h, ch);
        }
      } else if (caption) {
        w = cw;
        h = ch;
      } else {
        w = GetWidth();
        h = GetHeight();
      }
      break;
  }
  if (maximaFollow) {
    mw = w < 1 ? kBtnUnbounded : w;
    mh = h < 1 ? kBtnUnbounded : h;
  }
  if (width) *width = w;
  if (height) *height = h;
  if (maxWidth) *maxWidth = mw;
  if (maxHeight) *maxHeight = mh;
  return true;
}

bool cJQWinBtn::SizeToContent() {
  sint32 w = 0, h = 0;
  GetSizeHints(&w, &h, nullptr, nullptr);
  // If there is nothing to measure, the present size is kept rather than collapsed to zero.
  if (w || h) SetSize(w, h);
  return true;
}

// ---- Tooltips, sounds, notifications, flashing ---------------------------------------------

bool cJQWinBtn::SetTipText(const cIJQString& text) {
  // The text switches the tip style: empty text clears kBtnTips, other text sets it.
  msTipText.Assign(text);
  if (msTipText.IsEmpty())
    mnStyle &= ~kBtnTips;
  else
    mnStyle |= kBtnTips;
  return true;
}

bool cJQWinBtn::GetTipText(cIJQString* out) {
  if (out) out->Assign(msTipText);
  return true;
}

bool cJQWinBtn::ClearTipText() {
  // Hides the tip before its text goes. kBtnTips stays set, but ShowTip also tests for empty text.
  HideTip();
  msTipText = cJQString();
  return true;
}

bool cJQWinBtn::SetTipFlags(uint32 flags) {
  mnTipFlags = flags;
  return true;
}
bool cJQWinBtn::GetTipFlags(uint32* out) {
  if (out) *out = mnTipFlags;
  return true;
}
bool cJQWinBtn::SetTipOffsets(sint16 x, sint16 y) {
  mnTipX = x;
  mnTipY = y;
  return true;
}
bool cJQWinBtn::GetTipOffsets(sint16* x, sint16* y) {
  if (x) *x = mnTipX;
  if (y) *y = mnTipY;
  return true;
}
bool cJQWinBtn::SetTipColor(uint32 index, uint8 r, uint8 g, uint8 b) {
  if (index >= 3) return false;
  // Packed as 0xRRGGBB: 255, 128, 0 becomes 0xFF8000. Entry 0 is the tip's text, 1 its background
  // and 2 its border.
  mTipColors[index] = uint32(r) << 16 | uint32(g) << 8 | b;
  return true;
}
bool cJQWinBtn::GetTipColor(uint32 index, uint8* r, uint8* g, uint8* b) {
  if (index >= 3) return false;
  if (r) *r = uint8(mTipColors[index] >> 16);
  if (g) *g = uint8(mTipColors[index] >> 8);
  if (b) *b = uint8(mTipColors[index]);
  return true;
}

void cJQWinBtn::ShowTip() {
  if (!HasStyle(kBtnTips) || msTipText.IsEmpty()) return;
  cIJQValueMessageServer* values = JQGetValueMessageServer();
  if (!values) return;
  sJQToolTipRequest request;
  request.flags = mnTipFlags;
  if (HasStyle(kBtnTipNoDelay)) request.flags |= kTipNoDelay;
  if (HasStyle(kBtnTipNoTimeout)) request.flags |= kTipNoTimeout;
  request.text = &msTipText;
  // With kTipAtPoint the anchor is a single point, the tip offsets converted from window to screen
  // coordinates. Otherwise it is the button's whole screen area.
  if (request.flags & kTipAtPoint) {
    sint32 x = mnTipX, y = mnTipY;
    WindowToScreen(&x, &y);
    request.anchorLeft = request.anchorRight = x;
    request.anchorTop = request.anchorBottom = y;
  } else {
    const cJQRect& screen = GetScreenAreaRef();
    request.anchorLeft = screen.left;
    request.anchorTop = screen.top;
    request.anchorRight = screen.right;
    request.anchorBottom = screen.bottom;
  }
  request.textColor = mTipColors[0];
  request.backColor = mTipColors[1];
  request.borderColor = mTipColors[2];
  cJQValueMessage show(kToolTipShow, JQValueWord(&request));
  // The request lives on this stack frame and its tipId is read right after the call, so the
  // message has to be sent, not posted.
  values->Send(&show);
  mnTipId = request.tipId;
}

void cJQWinBtn::HideTip() {
  cIJQValueMessageServer* values = JQGetValueMessageServer();
  if (!values) return;
  // Sent with the last id received, whether or not a tip is still showing.
  cJQValueMessage hide(kToolTipHide, mnTipId);
  values->Send(&hide);
}

bool cJQWinBtn::SetSound(uint32 index, uint32 id) {
  if (index >= 3) return false;
  mSounds[index] = id;
  return true;
}

void cJQWinBtn::PlaySound(uint32 index) {
  // Index 0 is the press, 1 the release and 2 the click; an id of 0 is silent and is not counted
  // as a request.
  if (index >= 3 || !mSounds[index]) return;
  ++mnSoundRequests;
  JQWinPlayControlSound(kJQWinSoundButton, mSounds[index]);
}

void cJQWinBtn::PostNotice(uint32 code, uint32 value) {
  // A post to no window is a broadcast: a button without an owner keeps its
  // notices to itself instead of handing its clicks to every window.
  if (!mpOwner) return;
  PostMessageTo(mpOwner, kWinMsgCommand, code, GetID(), value);
}

bool cJQWinBtn::NotifyClick() {
  // Reports the toggled state as it is now, so the mouse handlers flip kBtnToggled before calling
  // this. The owner thus gets the toggled notice ahead of the click.
  PostNotice(kBtnNotifyClick, HasStyle(kBtnToggled) ? 1 : 0);
  return true;
}

bool cJQWinBtn::NotifyRightClick() {
  PostNotice(kBtnNotifyRightClick, 0);
  return true;
}

void cJQWinBtn::FlashCallback(uintptr_t self) {
  // The timer thread: hand the tick to the window thread, nothing more.
  cJQWinBtn* button = reinterpret_cast<cJQWinBtn*>(self);
  if (cIJQWinMgr* mgr = button->GetWindowMgr()) mgr->PostMessage(button, kBtnFlashTick, 0, 0, 0);
}

void cJQWinBtn::StopFlash() {
  if (mFlashTimer.IsActive()) mFlashTimer.Stop();
}

// Shows the first phase at once and lets the ticks do the rest. Flash(3) lights the button; the
// first tick still draws count 3, the next ones draw 2 (normal), 1 (lit) and 0 (normal), and that
// last one stops the timer. A count of -1 alternates with -2 until StopFlash.
bool cJQWinBtn::Flash(sint32 count, uint32 period) {
  StopFlash();
  mnFlashCount = count;
  Layout(GetWidth(), GetHeight());
  mFlashTimer.SetCallback(&cJQWinBtn::FlashCallback, reinterpret_cast<uintptr_t>(this));
  return mFlashTimer.Start(period);
}

bool cJQWinBtn::ProcessMessage(cJQWinMessage* message) {
  if (message && message->type == kBtnFlashTick) {
    // The current count is drawn before it is changed, so the final normal phase is on screen when
    // the timer stops.
    Layout(GetWidth(), GetHeight());
    if (mnFlashCount == 0)
      StopFlash();
    else if (mnFlashCount == -1)
      mnFlashCount = -2;
    else if (mnFlashCount == -2)
      mnFlashCount = -1;
    else
      --mnFlashCount;
    return true;
  }
  return cJQWin::ProcessMessage(message);
}

// ---- Life cycle and geometry ---------------------------------------------------------------

bool cJQWinBtn::Create() {
  if (IsCreated()) return true;
  const bool created = cJQWin::Create();
  cIJQWinCtrlMgr* controls = JQGetWinCtrlMgr();
  if (HasStyle(kBtnShowCaption) && !mpFont && controls) {
    cIJQFont* font = controls->GetFont(mnFontID ? mnFontID : kDefaultFontID);
    if (font) SetFont(font);
  }
  // A button never given a kind becomes a standard one with the control manager's button image.
  // Without such an image SetImage is still called, for the kind alone, and returns false; the
  // button is then drawn plain.
  if (mnKind == kBtnKindUnset) {
    cIJQDrawSurface* image = controls ? controls->GetImage(kButtonImageID) : nullptr;
    if (image) {
      const cJQRect whole{0, 0, image->GetWidth(), image->GetHeight()};
      SetImage(kBtnKindStandard, image, &whole);
    } else {
      SetImage(kBtnKindStandard, nullptr, nullptr);
    }
  }
  // Comes last because the size depends on the font and frame settled above.
  if (HasStyle(kBtnAutoSize)) SizeToContent();
  // The control manager names no default button sounds yet: a sound left at 0
  // stays silent.
  return created;
}

bool cJQWinBtn::Destroy() {
  // The timer and the tip are ended before the base class destroys the window. The pointers are
  // cleared after release, so the destructor does not release them again.
  if (IsCreated()) {
    StopFlash();
    HideTip();
    Hide();
    if (mpImage) mpImage->Release();
    mpImage = nullptr;
    if (mpFont) mpFont->Release();
    mpFont = nullptr;
  }
  return cJQWin::Destroy();
}

void cJQWinBtn::SetArea(sint32 left, sint32 top, sint32 right, sint32 bottom) {
  // A reversed area becomes empty instead of negative: left 30 and right 10 give width 0 at 30.
  // The layout uses the same clamped size as the base.
  const sint32 width = std::max(right - left, 0), height = std::max(bottom - top, 0);
  cJQWin::SetArea(left, top, left + width, top + height);
  Layout(width, height);
}

uint32 cJQWinBtn::SetFlag(uint32 mask, bool on) {
  const uint32 before = GetFlags();
  // Disabled, the button loses its capture and never sees the release of a
  // press: it must not stay pressed (a pressed button ignores the next press).
  if ((mask & winflag_enabled) && !on && HasStyle(kBtnPressed)) SetStyle(kBtnPressed, false);
  const uint32 result = cJQWin::SetFlag(mask, on);
  // The disabled state has its own frame, so the layout is redone, but only if the enabled bit
  // really changed; the mask may name other flags as well.
  if ((mask & winflag_enabled) && (before & winflag_enabled) != (GetFlags() & winflag_enabled)) {
    Layout(GetWidth(), GetHeight());
    Invalidate();
  }
  return result;
}

// ---- Drawing -------------------------------------------------------------------------------

bool cJQWinBtn::Draw() {
  cIJQPaintContext* pc = GetDrawContext();
  if (!pc) return true;
  if (mpImage)
    DrawImage(pc);
  else
    DrawPlain(pc);
  if (HasStyle(kBtnShowCaption)) DrawCaption(pc);
  return true;
}

void cJQWinBtn::DrawImage(cIJQPaintContext* pc) {
  const sint32 W = mFrame.Width(), H = mFrame.Height();
  if (W <= 0 || H <= 0) return;
  const sint32 w = GetWidth(), h = GetHeight();
  pc->PushAttributes();
  // A window of another width than the frame gets the frame stretched as a nine-grid whose corner
  // cell is a third of it: a 24 by 24 frame gives an 8 by 8 cell. Check images keep their size, as
  // do auto-sized buttons without a caption. A difference in height alone does not lead here.
  if (w != W && mnKind != kBtnKindCheck && (!HasStyle(kBtnAutoSize) || HasStyle(kBtnShowCaption))) {
    const cJQDrawRect cell{mnSourceX, mFrame.top, mnSourceX + W / 3, mFrame.top + H / 3};
    DrawNineGridImage(pc, mpImage, cell, {0, 0, w, h}, 1);
  } else {
    pc->SetColor(0xFFFFFFFF);
    pc->DrawImage(mpImage, {mnSourceX, mFrame.top, mnSourceX + W, mFrame.bottom},
                  {mnImageX, mnImageY, mnImageX + W, mnImageY + H});
  }
  pc->PopAttributes();
}

void cJQWinBtn::DrawPlain(cIJQPaintContext* pc) {
  if (HasStyle(kBtnNoFill)) return;
  const sint32 w = GetWidth(), h = GetHeight();
  const bool pressed = HasStyle(kBtnPressed), toggled = HasStyle(kBtnToggled);
  // Without an image the bevel has to show the state: a standard button sinks only while pressed,
  // a toggle or check button also while toggled.
  bool sunken = false;
  if (mnKind == kBtnKindStandard) sunken = pressed;
  if (mnKind == kBtnKindToggle || mnKind == kBtnKindCheck) sunken = pressed || toggled;
  DrawBevelBoxColor(pc, {0, 0, w, h}, GetFillColorWord() & 0xFFFFFF, sunken ? 0 : 1, 0);
  if (HasStyle(kBtnHighlighted)) DrawFrameRect(pc, {1, 1, w - 1, h - 1}, 0xFFFFFFFF, 1);
}

void cJQWinBtn::DrawCaption(cIJQPaintContext* pc) {
  cIJQDrawSurface* surface = GetTargetSurface();
  if (!mpFont || !surface) return;
  // Disabled colours take precedence over highlighted ones, as the disabled frame does in Layout.
  uint32 text = mColors[0], back = mColors[1];
  if (!GetFlag(winflag_enabled)) {
    text = mColors[4];
    back = mColors[5];
  } else if (HasStyle(kBtnHighlighted)) {
    text = mColors[2];
    back = mColors[3];
  }
  const sint32 shift = (HasStyle(kBtnShiftCaption) && HasStyle(kBtnPressed)) ? 1 : 0;
  const sint32 w = GetWidth(), h = GetHeight();
  const cJQDrawRect clip{0, 0, w, h};
  // The text is drawn straight onto the surface, not through the paint context: drawing still
  // queued there must land first, or it could cover the caption.
  pc->Flush();
  if (!HasStyle(kBtnWrapCaption)) {
    nJQWinText::Draw(mpFont, surface, mnCaptionX + shift, mnCaptionY + shift, msCaption.ToChar(), text, back, &clip);
    return;
  }
  // The top is held at 0 so that text taller than the button keeps its first line: a caption 36
  // high in a button 20 high has mnCaptionY = -8, yet the box starts at 0.
  const cJQDrawRect box{mGutters[0] + shift, std::max<sint32>(mnCaptionY, 0) + shift, w - mGutters[2] + shift,
                        mnCaptionY + mnCaptionH + shift};
  nJQWinText::DrawBox(mpFont, surface, box, msCaption.ToChar(), mnWrapAlign, text, back, &clip);
}

// ---- Input ---------------------------------------------------------------------------------

bool cJQWinBtn::OnMouseDownL(sint32, sint32, uint32) {
  // A second press, such as the other mouse button during a held one, is swallowed until the first
  // ends.
  if (HasStyle(kBtnPressed)) return true;
  PlaySound(0);
  // The capture brings the release to this button even if the pointer has left it by then.
  SetCapture();
  HideTip();
  SetStyle(kBtnPressed, true);
  // With kBtnTriggerOnDown the click happens here, and the release handlers test the same bit so
  // that it is not reported twice.
  if (HasStyle(kBtnTriggerOnDown) && !HasStyle(kBtnRightClick)) {
    PlaySound(2);
    SetStyle(kBtnToggled, !HasStyle(kBtnToggled));
    NotifyClick();
  }
  Invalidate();
  return true;
}

bool cJQWinBtn::OnMouseDownR(sint32, sint32, uint32) {
  if (HasStyle(kBtnPressed)) return true;
  PlaySound(0);
  SetCapture();
  HideTip();
  SetStyle(kBtnPressed, true);
  if (HasStyle(kBtnTriggerOnDown)) {
    // With kBtnRightClick the right button performs the full click, toggle and sound included.
    // Without it the owner gets just a right-click notice and the state stays.
    if (HasStyle(kBtnRightClick)) {
      PlaySound(2);
      SetStyle(kBtnToggled, !HasStyle(kBtnToggled));
      NotifyClick();
    } else {
      NotifyRightClick();
    }
  }
  Invalidate();
  return true;
}

bool cJQWinBtn::OnMouseUpL(sint32 x, sint32 y, uint32) {
  // Remembered first, because the bit is cleared before the click is decided. Clearing it ahead of
  // ReleaseCapture also means OnCaptureChanged finds no press left to cancel.
  const bool wasPressed = HasStyle(kBtnPressed);
  if (wasPressed) {
    PlaySound(1);
    SetStyle(kBtnPressed, false);
  }
  if (HasCapture()) {
    // A click needs a press that was still on and a release inside the button; letting go outside
    // cancels it.
    if (!HasStyle(kBtnTriggerOnDown) && HitTestLocal(x, y) && wasPressed) {
      PlaySound(2);
      SetStyle(kBtnToggled, !HasStyle(kBtnToggled));
      NotifyClick();
    }
    ReleaseCapture();
  }
  if (wasPressed) Invalidate();
  return true;
}

bool cJQWinBtn::OnMouseUpR(sint32 x, sint32 y, uint32) {
  const bool wasPressed = HasStyle(kBtnPressed);
  if (wasPressed) {
    PlaySound(1);
    SetStyle(kBtnPressed, false);
  }
  if (HasCapture()) {
    if (!HasStyle(kBtnTriggerOnDown) && HitTestLocal(x, y) && wasPressed) {
      if (HasStyle(kBtnRightClick)) {
        PlaySound(2);
        SetStyle(kBtnToggled, !HasStyle(kBtnToggled));
        NotifyClick();
      } else {
        NotifyRightClick();
      }
    }
    ReleaseCapture();
  }
  if (wasPressed) Invalidate();
  return true;
}

bool cJQWinBtn::OnMouseMove(sint32 x, sint32 y, uint32) {
  if (!HasStyle(kBtnTrack) || !HasCapture()) return true;
  // While the button is held, the press follows the pointer out and back in. Letting go outside
  // then finds no press: no release sound and no click.
  SetStyle(kBtnPressed, HitTestLocal(x, y));
  return true;
}

bool cJQWinBtn::OnCaptureChanged(cIJQWin* oldCapture, cIJQWin* newCapture) {
  // Only a capture taken by another window ends the press and the highlight
  // (a release leaves the pointer where it was). A capture taken from the
  // button by no window (the application deactivated) while it is still
  // pressed ends the press without a click: its own releases clear the
  // pressed bit first, and a button left pressed would ignore the next press.
  if (newCapture == static_cast<cIJQWin*>(this)) return false;
  if (!newCapture) {
    if (oldCapture == static_cast<cIJQWin*>(this) && HasStyle(kBtnPressed)) SetStyle(kBtnPressed, false);
    return false;
  }
  // SetStyle ignores bits already clear, so a button that was neither highlighted nor pressed
  // posts no notices here.
  SetStyle(kBtnHighlighted, false);
  SetStyle(kBtnPressed, false);
  HideTip();
  return true;
}

bool cJQWinBtn::OnKillFocus(cIJQWin*) {
  // The release of a held space key goes to the window that has the focus
  // now: the press it started ends here without a click, else the button
  // would keep the mouse capture (taking the next click anywhere) and ignore
  // the next space key as a repeat.
  if (!HasStyle(kBtnSpaceHeld)) return false;
  mnStyle &= ~kBtnSpaceHeld;
  // The press is cleared before the capture is released, so OnCaptureChanged has nothing further
  // to end.
  SetStyle(kBtnPressed, false);
  if (HasCapture()) ReleaseCapture();
  return false;
}

bool cJQWinBtn::OnMouseEnter(cIJQWin*) {
  // A button without fill gets neither the highlight nor the tip on entry.
  if (HasStyle(kBtnNoFill)) return true;
  SetStyle(kBtnHighlighted, true);
  ShowTip();
  return true;
}

bool cJQWinBtn::OnMouseExit(cIJQWin*) {
  SetStyle(kBtnHighlighted, false);
  HideTip();
  return true;
}

bool cJQWinBtn::OnKeyDown(JQValueWord key, JQValueWord modifiers) {
  // Enter reports the click directly: no press, no sound and no toggle.
  if (key == 13) return NotifyClick();
  if (key == 32) {
    // Key repeat while space is held ends here, so one hold makes one press.
    if (HasStyle(kBtnSpaceHeld)) return true;
    mnStyle |= kBtnSpaceHeld;
    // Space takes the same path as the left mouse button, pretending a press at (1, 1), near the
    // top-left corner. OnKeyUp sends the release at the same point, so it passes the hit test
    // there and counts as a click.
    SendMessageTo(this, kWinMsgMouseDownL, 1, 1, modifiers);
    return true;
  }
  return SendMessageTo(mpOwner, kWinMsgKeyDown, key, modifiers, 0);
}

bool cJQWinBtn::OnKeyUp(JQValueWord key, JQValueWord modifiers) {
  if (key == 32) {
    // Cleared before the release is sent, so a loss of focus during the click no longer finds a
    // held space key.
    mnStyle &= ~kBtnSpaceHeld;
    SendMessageTo(this, kWinMsgMouseUpL, 1, 1, modifiers);
    return true;
  }
  // Keys the button does not use itself are offered to its owner, and the owner's answer is
  // returned.
  return SendMessageTo(mpOwner, kWinMsgKeyUp, key, modifiers, 0);
}

cIJQUnknown* JQNewWinBtn() {
  // Running out of memory gives a null result, not an exception.
  cJQWinBtn* button = new (std::nothrow) cJQWinBtn();
  return button ? static_cast<cIJQWin*>(button) : nullptr;
}
