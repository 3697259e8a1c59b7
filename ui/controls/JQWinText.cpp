/*
 * Implements a static text control that measures its caption, places it by alignment and gutters,
 * and draws it through a font. Setters for caption, font, gutters and alignment run Layout, which
 * stores the text rectangle in window coordinates; Draw only reads that rectangle. Two colours are
 * kept beside the font's own, and a style bit records whether they match. Mouse input is not
 * handled here but can be passed on to the parent in the parent's coordinates.
 */
#include "ui/controls/JQWinText.h"

#include <algorithm>
#include <new>

#include "draw2d/JQPaintContextIf.h"
#include "draw2d/device/JQDrawSurfaceIf.h"
#include "fonts/JQFontIf.h"
#include "framework/core/JQText.h"

namespace {

// Measures and draws in UTF-16 whatever encoding the font was left in.
class cUTF16Scope {
 public:
  // A restore is noted only if the font used another encoding and the switch succeeded, so a font
  // already in UTF-16 is left untouched.
  explicit cUTF16Scope(cIJQFont* font) : mpFont(font) {
    if (mpFont && mpFont->GetTextEncoding(&mnOld) && mnOld != kJQEncodingUTF16)
      mbRestore = mpFont->SetTextEncoding(kJQEncodingUTF16);
  }
  ~cUTF16Scope() {
    if (mbRestore) mpFont->SetTextEncoding(mnOld);
  }
  cUTF16Scope(const cUTF16Scope&) = delete;
  cUTF16Scope& operator=(const cUTF16Scope&) = delete;

 private:
  cIJQFont* mpFont;
  sint32 mnOld = kJQEncodingUTF16;
  bool mbRestore = false;
};

}  // namespace

// Relies on the mouse message types forming one range that ends with the wheel; other messages
// pass through unchanged. The wheel carries whole 32-bit coordinates, the others use the low 16
// bits. There the upper bits are kept: p1 0x0001000A moved by 5 becomes 0x0001000F.
void JQWinShiftMouseMessage(cJQWinMessage* m, sint32 dx, sint32 dy) {
  if (!m || m->type < kWinMsgMouseDownL || m->type > kWinMsgMouseWheel) return;
  if (m->type == kWinMsgMouseWheel) {
    m->p1 = JQValueWord(sint32(m->p1) + dx);
    m->p2 = JQValueWord(sint32(m->p2) + dy);
    return;
  }
  const uint16 x = uint16(JQWinMsgX(*m) + dx), y = uint16(JQWinMsgY(*m) + dy);
  m->p1 = (m->p1 & ~JQValueWord(0xFFFF)) | x;
  m->p2 = (m->p2 & ~JQValueWord(0xFFFF)) | y;
}

cJQWinText::cJQWinText() { SetFlag(winflag_acceptfocus, false); }

cJQWinText::~cJQWinText() {
  if (mpFont) mpFont->Release();
  mpFont = nullptr;
}

bool cJQWinText::QueryInterface(uint32 iid, void** out) {
  if (!out) return false;
  if (iid == kIIDJQWinText) {
    *out = static_cast<cIJQWinText*>(this);
    AddRef();
    return true;
  }
  return cJQWin::QueryInterface(iid, out);
}

bool cJQWinText::SetText(const cIJQString& text) {
  SetCaption(text);
  return true;
}

// Unwrapped text takes the font's extent. Wrapped text keeps the current width, takes the widest
// explicit line, or tries a fixed width, and its height is the line count times the line advance.
// Without a font the result is 1 by 1, so callers still get a usable size.
cJQRect cJQWinText::Measure(bool fitWidth, bool byLines) {
  if (!mpFont) return {0, 0, 1, 1};
  cUTF16Scope scope(mpFont);
  const cJQWString text = JQToUTF16(msCaption);
  const char16_t* units = text.data();
  const sint32 length = sint32(text.size());
  const sint32 lineHeight = mpFont->GetLineAdvance();
  sint32 width = 0, height = 0;
  if (!HasStyle(kWinTextWrapped)) {
    cJQDrawRect extent{0, 0, 0, 0};
    mpFont->MeasureRect(units, length, &extent);
    width = extent.right - extent.left;
    height = extent.bottom - extent.top;
  } else if (!fitWidth) {
    width = std::max(1, GetWidth() - 2 * mnGutterX);
    height = mpFont->CountLines(units, length, width, false, nullptr) * lineHeight;
  } else if (byLines) {
    sint32 start = 0;
    // The loop runs one past the end so that the last line, which has no newline, is measured too.
    // For "ab\nabcd" it measures units 0 to 1 and then 3 to 6.
    for (sint32 i = 0; i <= length; ++i) {
      if (i < length && units[i] != u'\n') continue;
      width = std::max(width, mpFont->MeasureText(units + start, i - start));
      start = i + 1;
    }
    height = mpFont->CountLines(units, length, std::max(1, width), false, nullptr) * lineHeight;
  } else {
    // The trial width is 60 line advances, 960 for an advance of 16. Text that fits on one line
    // shrinks to its own width; longer text keeps the full trial width.
    const sint32 trial = 60 * lineHeight;
    const sint32 lines = mpFont->CountLines(units, length, std::max(1, trial), false, nullptr);
    width = trial;
    if (lines <= 1) width = std::min(trial, mpFont->MeasureText(units, length));
    height = lines * lineHeight;
  }
  return {0, 0, width, height};
}

bool cJQWinText::AutoFit(bool fitWidth, bool byLines) {
  const cJQRect r = Measure(fitWidth, byLines);
  // Adds back the gutters on both sides. For wrapped text with fitWidth off, width 100 and gutter
  // 2 measure as 96 and come back as 100, so only the height changes.
  SetSize(r.Width() + 2 * mnGutterX, r.Height() + 2 * mnGutterY);
  return true;
}

void cJQWinText::Layout() {
  if (msCaption.IsEmpty() || mnAlignment > 8) return;
  const sint32 w = GetWidth(), h = GetHeight();
  // The alignment packs two choices: the remainder by 3 is vertical (top, centre, bottom) and the
  // quotient is the horizontal class. Alignment 5 gives 5 % 3 = 2, bottom, and 5 / 3 = 1.
  const uint32 vertical = mnAlignment % 3;
  if (vertical == 0) {
    mTextRect = {mnGutterX, mnGutterY, w - mnGutterX, h - mnGutterY};
    return;
  }
  const sint32 textHeight = Measure(false, false).Height();
  // With height 40, text 16 high and gutter 2, centred text starts at 12 and bottom text at 22.
  // Text taller than the window can start at a negative y; Draw clips it.
  const sint32 top = vertical == 1 ? (h - textHeight) / 2 : h - mnGutterY - textHeight;
  mTextRect = {mnGutterX, top, w - mnGutterX, top + textHeight};
}

bool cJQWinText::SetStyle(uint32 bits, bool on) {
  if (on)
    mnStyle |= bits;
  else
    mnStyle &= ~bits;
  // The follow-up work runs only when bits is exactly one of these flags; a combined mask just
  // changes mnStyle.
  if (bits == kWinTextWrapped) {
    Layout();
    Invalidate();
  } else if (bits == kWinTextOpaque) {
    const bool transparent = !HasStyle(kWinTextOpaque);
    SetFlag(winflag_pbufftrans, transparent);
    SetFlag(winflag_pbufferase, transparent);
    Invalidate();
  }
  return true;
}

// The bit is on only while both colours equal the current font's, and Draw then lets the font use
// its own. It must be refreshed after a change of colour or font.
void cJQWinText::UpdateDefaultColorsBit() {
  bool same = false;
  if (mpFont)
    same = mColors[0] == UnmapColor(mpFont->GetTextColor()) && mColors[1] == UnmapColor(mpFont->GetBackgroundColor());
  if (same)
    mnStyle |= kWinTextDefaultColors;
  else
    mnStyle &= ~kWinTextDefaultColors;
}

bool cJQWinText::SetColor(uint32 index, uint32 argb) {
  if (index > 1) return false;
  mColors[index] = argb;
  UpdateDefaultColorsBit();
  Invalidate();
  return true;
}

bool cJQWinText::SetColorNative(uint32 index, uint32 pixel) { return SetColor(index, UnmapColor(pixel)); }

bool cJQWinText::GetColor(uint32 index, uint32* out) {
  if (index > 1 || mColors[index] == kJQWinTextColorUnset) return false;
  if (out) *out = mColors[index];
  return true;
}

bool cJQWinText::GetColorNative(uint32 index, uint32* out) {
  uint32 argb = 0;
  if (!GetColor(index, &argb)) return false;
  if (out) *out = MapColor(argb);
  return true;
}

// Stores the font's current colour rather than the unset mark, so it needs a font.
bool cJQWinText::ResetColor(uint32 index) {
  if (index > 1 || !mpFont) return false;
  return SetColorNative(index, index == 0 ? mpFont->GetTextColor() : mpFont->GetBackgroundColor());
}

bool cJQWinText::SetFont(cIJQFont* font) {
  if (font == mpFont) return true;
  if (font) font->AddRef();
  if (mpFont) mpFont->Release();
  mpFont = font;
  if (mpFont) {
    // Only colours nobody has set are taken from the font; chosen ones survive a font change.
    if (mColors[0] == kJQWinTextColorUnset) mColors[0] = UnmapColor(mpFont->GetTextColor());
    if (mColors[1] == kJQWinTextColorUnset) mColors[1] = UnmapColor(mpFont->GetBackgroundColor());
  }
  // Writing the same values back refreshes the default-colours bit against the new font.
  SetColor(0, mColors[0]);
  SetColor(1, mColors[1]);
  Layout();
  Invalidate();
  return true;
}

bool cJQWinText::SetFontID(uint32 id) {
  mnFontID = id;
  if (IsCreated()) {
    cIJQWinCtrlMgr* controls = JQGetWinCtrlMgr();
    // Id 0 means the default font, and GetFontID reports it as false.
    cIJQFont* font = controls ? controls->GetFont(id ? id : kDefaultFontID) : nullptr;
    if (font) SetFont(font);
  }
  return true;
}

bool cJQWinText::GetFontID(uint32* out) {
  if (out) *out = mnFontID;
  return mnFontID != 0;
}

bool cJQWinText::SetAlignment(uint32 alignment) {
  if (alignment == mnAlignment) return true;
  if (alignment > 8) return false;
  mnAlignment = alignment;
  mnHorizontalClass = alignment / 3;
  Layout();
  Invalidate();
  return true;
}

bool cJQWinText::GetAlignment(uint32* out) {
  if (out) *out = mnAlignment;
  return true;
}

// Gutters are held in signed 8 bits, so values must stay within -128 to 127.
bool cJQWinText::SetGutters(sint32 x, sint32 y) {
  mnGutterX = sint8(x);
  mnGutterY = sint8(y);
  Layout();
  return true;
}

bool cJQWinText::GetGutters(sint32* x, sint32* y) {
  if (x) *x = mnGutterX;
  if (y) *y = mnGutterY;
  return true;
}

bool cJQWinText::SetTextOffsets(sint32 x, sint32 y) {
  mnOffsetX = sint8(x);
  mnOffsetY = sint8(y);
  return true;
}

bool cJQWinText::GetTextOffsets(sint32* x, sint32* y) {
  if (x) *x = mnOffsetX;
  if (y) *y = mnOffsetY;
  return true;
}

bool cJQWinText::SetDebugOutline(bool on, uint32 rgb) {
  if (on)
    mnStyle |= kWinTextDebugOutline;
  else
    mnStyle &= ~kWinTextDebugOutline;
  mnDebugColor = rgb;
  return true;
}

bool cJQWinText::GetDebugOutline(bool* on, uint32* rgb) {
  if (on) *on = HasStyle(kWinTextDebugOutline);
  if (rgb) *rgb = mnDebugColor;
  return true;
}

// Keys take the normal window path. Other messages are refused unless the notify style is on and
// there is a parent. The message is shifted in place, so the caller sees the change: a click at 3,
// 4 in a control at 50, 20 becomes 53, 24.
bool cJQWinText::ProcessMessage(cJQWinMessage* message) {
  if (!message) return false;
  if (message->type == kWinMsgKeyDown || message->type == kWinMsgKeyUp) return cJQWin::ProcessMessage(message);
  if (!HasStyle(kWinTextNotify) || !mpParent) return false;
  JQWinShiftMouseMessage(message, GetLeft(), GetTop());
  return mpParent->ProcessMessage(message);
}

bool cJQWinText::Create() {
  if (IsCreated()) return true;
  const bool created = cJQWin::Create();
  if (!mpFont) {
    cIJQWinCtrlMgr* controls = JQGetWinCtrlMgr();
    cIJQFont* font = nullptr;
    if (controls) {
      font = controls->GetFont(mnFontID ? mnFontID : kDefaultFontID);
      // An id the manager cannot resolve falls back to the default font. A missing font does not
      // change the result, which is that of the base Create.
      if (!font) font = controls->GetFont(kDefaultFontID);
    }
    if (font) SetFont(font);
  }
  return created;
}

bool cJQWinText::Destroy() {
  if (IsCreated()) {
    if (mpFont) mpFont->Release();
    // Nulling the pointer lets a later Create fetch the font again by the id, which is kept.
    mpFont = nullptr;
  }
  return cJQWin::Destroy();
}

void cJQWinText::SetArea(sint32 left, sint32 top, sint32 right, sint32 bottom) {
  const sint32 oldWidth = std::max(0, GetWidth()), oldHeight = std::max(0, GetHeight());
  cJQWin::SetArea(left, top, right, bottom);
  // The text rectangle is relative to the window, so a mere move needs no new layout. Inverted
  // areas count as size 0.
  if (std::max(0, GetWidth()) != oldWidth || std::max(0, GetHeight()) != oldHeight) Layout();
}

void cJQWinText::SetCaption(const cIJQString& caption) {
  // The caption is stored first because Layout measures it.
  cJQWin::SetCaption(caption);
  Layout();
  Invalidate();
}

void cJQWinText::SetFillColorNative(uint32 pixel) {
  cJQWin::SetFillColorNative(pixel);
  Invalidate();
}

bool cJQWinText::OnKeyDown(JQValueWord key, JQValueWord modifiers) {
  return SendMessageTo(mpOwner, kWinMsgKeyDown, key, modifiers, 0);
}

bool cJQWinText::OnKeyUp(JQValueWord key, JQValueWord modifiers) {
  return SendMessageTo(mpOwner, kWinMsgKeyUp, key, modifiers, 0);
}

bool cJQWinText::Draw() {
  cIJQPaintContext* pc = GetDrawContext();
  const sint32 w = GetWidth(), h = GetHeight();
  if (pc && HasStyle(kWinTextOpaque)) {
    pc->SetColor(GetFillColorOpaque());
    pc->FillRect({0, 0, w, h});
  }
  cIJQDrawSurface* surface = GetTargetSurface();
  if (mpFont && surface && !msCaption.IsEmpty()) {
    // Text goes straight to the surface, so the queued fill has to be carried out before it or it
    // could cover the text. Without a paint context the text is still drawn.
    if (pc) pc->Flush();
    // The target's drawing is already translated to this window's origin.
    const cJQDrawRect rect{mTextRect.left, mTextRect.top, mTextRect.right, mTextRect.bottom};
    const cJQDrawRect clip{0, 0, w, h};
    uint32 text = kJQWinFontOwnColor, back = kJQWinFontOwnColor;
    if (!HasStyle(kWinTextDefaultColors)) {
      text = MapColor(mColors[0]);
      back = MapColor(mColors[1]);
    }
    const cJQWString units = JQToUTF16(msCaption);
    mpFont->DrawTextBox(surface, rect, reinterpret_cast<const uint16*>(units.data()), sint32(units.size()),
                        sint32(mnHorizontalClass), text, back, &clip, nullptr);
  }
  // A window of no width or height has no border to frame: its edges would
  // land on the pixels beside it.
  if (pc && HasStyle(kWinTextDebugOutline) && w > 0 && h > 0) {
    pc->SetColor(0xFF000000u | mnDebugColor);
    pc->FillRect({0, 0, w, 1});
    pc->FillRect({0, h - 1, w, h});
    pc->FillRect({0, 0, 1, h});
    pc->FillRect({w - 1, 0, w, h});
  }
  return true;
}

cIJQUnknown* JQNewWinText() {
  cJQWinText* text = new (std::nothrow) cJQWinText();
  return text ? static_cast<cIJQWin*>(text) : nullptr;
}
