/*
 * Lays out, shortens and paints the caption bar of a framed window, together with its three
 * buttons. Create finds the font and button picture, makes the buttons and applies the stored
 * flags to them. Layout then places the visible buttons from the right edge inwards, and the x it
 * reaches becomes the text limit. ShortenText cuts the caption to that limit and keeps the result
 * in msDisplay, the text Draw paints. A change of caption, font, size or button visibility
 * therefore has to pass through Layout or ShortenText before it shows.
 */
#include "ui/controls/JQWinGenTitleBar.h"

#include <algorithm>
#include <new>

#include "draw2d/JQDraw2DServiceIf.h"
#include "draw2d/JQPaintContextIf.h"
#include "draw2d/device/JQDraw2DTypes.h"
#include "ui/controls/JQWinFontText.h"

cJQWinGenTitleBar::~cJQWinGenTitleBar() {
  for (cJQWinBtn** b : {&mpClose, &mpMinMax, &mpGoBack}) {
    if (*b) (*b)->Release();
    *b = nullptr;
  }
  if (mpFont) mpFont->Release();
  mpFont = nullptr;
}

bool cJQWinGenTitleBar::QueryInterface(uint32 iid, void** out) {
  if (!out) return false;
  if (iid == kIIDJQWinGenTitleBar) {
    *out = static_cast<cIJQWinGenTitleBar*>(this);
    AddRef();
    return true;
  }
  return cJQWinFlatRect::QueryInterface(iid, out);
}

// Hands out a new copy of the shortened text, not the full caption; the caller owns the one
// reference added here.
bool cJQWinGenTitleBar::GetText(cIJQString** out) {
  if (!out) return false;
  cJQString* text = new (std::nothrow) cJQString(msDisplay);
  if (!text) return false;
  text->AddRef();
  *out = text;
  return true;
}

bool cJQWinGenTitleBar::GetMargins(sint32* left, sint32* top, sint32* right, sint32* bottom) {
  for (sint32* m : {left, top, right, bottom})
    if (m) *m = 4;
  return true;
}

bool cJQWinGenTitleBar::QueryFont(uint32 iid, void** out) { return mpFont && mpFont->QueryInterface(iid, out); }

cJQWinBtn* cJQWinGenTitleBar::GetButton(uint32 id) const {
  if (id == kGenCloseButtonID) return mpClose;
  if (id == kGenMinMaxButtonID) return mpMinMax;
  if (id == kGenGoBackButtonID) return mpGoBack;
  return nullptr;
}

cJQWinBtn* cJQWinGenTitleBar::ButtonOfFlag(uint32 flag) const {
  switch (flag) {
    case kTitleCloseVisible:
    case kTitleCloseDisabled:
      return mpClose;
    case kTitleMinMaxVisible:
    case kTitleMinMaxDisabled:
      return mpMinMax;
    case kTitleGoBackVisible:
    case kTitleGoBackDisabled:
      return mpGoBack;
    default:
      return nullptr;
  }
}

bool cJQWinGenTitleBar::SetButtonFlag(uint32 flag, bool on) {
  if (cJQWinBtn* button = ButtonOfFlag(flag)) {
    // The low three bits are the visibility flags. The button must be shown or hidden before
    // Layout runs, because Layout skips buttons that are not visible.
    if (flag & 0x7) {
      button->SetFlag(winflag_visible, on);
      if (on)
        mnButtonFlags |= flag;
      else
        mnButtonFlags &= ~flag;
      Layout();
    } else {
      // The remaining flags mean "disabled", so the enabled state is the inverse of on.
      button->SetFlag(winflag_enabled, !on);
    }
  }
  // Runs even when the button does not exist yet: flags set before Create are only stored here,
  // and Create applies them.
  if (on)
    mnButtonFlags |= flag;
  else
    mnButtonFlags &= ~flag;
  return true;
}

// The height is the largest of 8, the line height plus 8 and the close button's height plus 2. A
// 14 pixel line with a 16 pixel button gives max(22, 18) = 22.
bool cJQWinGenTitleBar::GetTitleSize(sint32* width, sint32* height) {
  sint32 h = 8;
  if (mpFont) h = std::max(h, nJQWinText::LineHeight(mpFont) + 8);
  if (mpClose) h = std::max(h, mpClose->GetHeight() + 2);
  if (width) *width = 128;
  if (height) *height = h;
  return true;
}

bool cJQWinGenTitleBar::FitToRect(const cJQRect& rect) {
  if (!mpFont) return false;
  cJQWinFlatRect::FitToRect(rect);
  sint32 titleHeight = 0;
  GetTitleSize(nullptr, &titleHeight);
  // A rectangle lower than the title needs is made taller, so the text centring below works from
  // the final height.
  if (GetHeight() < titleHeight) SetHeight(titleHeight);
  mnTextX = 4;
  mnTextY = (GetHeight() - nJQWinText::LineHeight(mpFont)) / 2;
  return true;
}

bool cJQWinGenTitleBar::SetFont(cIJQFont* font) {
  if (font) font->AddRef();
  if (mpFont) mpFont->Release();
  mpFont = font;
  ShortenText();
  Invalidate();
  return true;
}

bool cJQWinGenTitleBar::Create() {
  if (IsCreated()) return true;
  if (!cJQWinFlatRect::Create()) return false;
  cIJQWinCtrlMgr* controls = JQGetWinCtrlMgr();
  cIJQFont* font = controls ? controls->GetFont(kGenTitleFontID) : nullptr;
  if (!font && controls) font = controls->GetFont(kDefaultFontID);
  if (font) SetFont(font);

  cJQRefPtr<cIJQDrawSurface> image(controls ? controls->GetImage(kGenTitleButtonImageID) : nullptr);
  if (!image) {
    cJQServicePtr<cIJQDraw2DService> service(kDraw2DService, kIIDJQDraw2DService);
    cIJQDrawSurface* blank = nullptr;
    if (service && service->CreateSurface(&blank, 64, 64, kPixelFormatA8R8G8B8) && blank) image.Attach(blank);
  }
  const sint32 imageWidth = image ? image->GetWidth() : 64;
  // The picture is cut into four equal rows, one row to a button. With a height of 64 a row is 16
  // high, and the minimise/maximise button in row 2 takes y 32 to 48.
  const sint32 rowHeight = (image ? image->GetHeight() : 64) / 4;
  struct sRow {
    uint32 id;
    sint32 row;
    cJQWinBtn** slot;
    uint32 visible, disabled;
  } rows[] = {{kGenCloseButtonID, 0, &mpClose, kTitleCloseVisible, kTitleCloseDisabled},
              {kGenGoBackButtonID, 1, &mpGoBack, kTitleGoBackVisible, kTitleGoBackDisabled},
              {kGenMinMaxButtonID, 2, &mpMinMax, kTitleMinMaxVisible, kTitleMinMaxDisabled}};
  for (const sRow& r : rows) {
    const cJQRect source{0, r.row * rowHeight, imageWidth, r.row * rowHeight + rowHeight};
    cIJQWinBtn* face = controls ? controls->CreateButton(kBtnKindStandard, r.id, nullptr, image.get(), &source, 0)
                                : nullptr;
    if (face && !dynamic_cast<cJQWinBtn*>(face)) {
      face->Release();  // a product's own button class: the bar lays out its own
      face = nullptr;
    }
    if (!face) {
      cJQWinBtn* made = new (std::nothrow) cJQWinBtn();
      if (!made) return false;
      made->AddRef();
      made->SetID(r.id);
      made->SetImage(kBtnKindStandard, image.get(), &source);
      face = made;
    }
    cJQWinBtn* button = dynamic_cast<cJQWinBtn*>(face);
    if (!AddChild(button)) {
      face->Release();
      return false;
    }
    *r.slot = button;  // keeps the creation reference
    button->SetOwner(GetParent());
    button->SetStyle(kBtnShowCaption, false);
    button->Create();
    // SetButtonFlag could only store flags while the buttons were missing, so their state is
    // brought up to date here, before Layout reads the visibility.
    button->SetFlag(winflag_visible, (mnButtonFlags & r.visible) != 0);
    button->SetFlag(winflag_enabled, (mnButtonFlags & r.disabled) == 0);
  }
  Layout();
  return true;
}

bool cJQWinGenTitleBar::Destroy() {
  if (IsCreated()) {
    for (cJQWinBtn** b : {&mpClose, &mpMinMax, &mpGoBack}) {
      if (*b) (*b)->Release();
      *b = nullptr;
    }
    msDisplay = cJQString();
    Hide();
    if (mpFont) mpFont->Release();
    mpFont = nullptr;
  }
  return cJQWinFlatRect::Destroy();
}

void cJQWinGenTitleBar::SetArea(sint32 left, sint32 top, sint32 right, sint32 bottom) {
  const sint32 w = GetWidth(), h = GetHeight();
  cJQWinFlatRect::SetArea(left, top, right, bottom);
  // A plain move leaves the layout valid, since button positions are relative to the bar; only a
  // new size needs Layout.
  if (GetWidth() != w || GetHeight() != h) Layout();
}

// Works leftwards from 4 pixels inside the right edge: close, go back, then minimise/maximise. In
// a bar 200 wide with two visible 16 pixel buttons, they take 180 to 196 and 164 to 180, and the
// text limit becomes 164.
void cJQWinGenTitleBar::Layout() {
  sint32 x = GetWidth() - 4;
  for (cJQWinBtn* button : {mpClose, mpGoBack, mpMinMax}) {
    if (!button || !button->IsVisible()) continue;
    const sint32 bw = button->GetWidth(), bh = button->GetHeight();
    const sint32 y = (GetHeight() - bh) / 2;
    button->SetArea(x - bw, y, x, y + bh);
    BringChildToFront(button);
    x -= bw;
  }
  const sint32 old = mnTextLimit;
  mnTextLimit = x;
  // The text is left alone when the limit is unchanged or the bar has no room at all. The limit is
  // stored either way, so growing back is seen as a change.
  if (x > 0 && x != old) ShortenText();
}

void cJQWinGenTitleBar::ShortenText() {
  if (!mpFont) {
    msDisplay = cJQString();
    return;
  }
  // A caption of one character or none is shown as it is, even when it does not fit.
  if (msCaption.Length() <= 1) {
    msDisplay = msCaption;
    return;
  }
  const sint32 available = mnTextLimit - mnTextX;
  msDisplay = nJQWinText::Shorten(mpFont, msCaption, available);
}

void cJQWinGenTitleBar::SetCaption(const cIJQString& caption) {
  cJQWinFlatRect::SetCaption(caption);
  ShortenText();
  Invalidate();
}

bool cJQWinGenTitleBar::Draw() {
  cJQWinFlatRect::Draw();
  cIJQDrawSurface* surface = GetTargetSurface();
  if (!mpFont || !surface || msDisplay.IsEmpty()) return true;
  // The text goes straight to the surface, so drawing still queued in the paint context has to be
  // flushed first to end up beneath it.
  if (cIJQPaintContext* pc = GetDrawContext()) pc->Flush();
  const cJQDrawRect clip{0, 0, GetWidth(), GetHeight()};
  nJQWinText::Draw(mpFont, surface, mnTextX, mnTextY, msDisplay.ToChar(), mpFont->GetTextColor(), kFontNoColor,
                   &clip);
  return true;
}
