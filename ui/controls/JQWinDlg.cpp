/*
 * Builds and runs a message box: an optional title, a wrapped message and a row of coloured
 * buttons chosen by a button set. SetMessage or SetMessageAndTitle stores the texts and the set,
 * and Create then makes the child windows, measures them and sizes the dialog around them, so the
 * texts must be in place before Create. Clicks and keys meet in OnCommand, which ends the dialog
 * with the button's id as the result. The mouse handlers drag the window while it holds the
 * capture.
 */
#include "ui/controls/JQWinDlg.h"

#include <algorithm>
#include <new>

#include "draw2d/JQPaintContextIf.h"
#include "draw2d/raster/JQControlDraw.h"
#include "ui/controls/JQWinBtn.h"
#include "ui/controls/JQWinFontText.h"
#include "ui/controls/JQWinText.h"

namespace {

struct sButtonLook {
  uint32 id;
  const char* caption;
  uint8 r, g, b;
};
// Captions here are used only when ControlText has none for the id. Red marks Abort, Cancel and
// No, yellow Ignore, and green OK, Retry and Yes.
constexpr sButtonLook kDlgLooks[] = {
    {kMsgBoxAbort, "Abort", 192, 0, 0},     {kMsgBoxCancel, "Cancel", 192, 0, 0}, {kMsgBoxIgnore, "Ignore", 192, 192, 0},
    {kMsgBoxNo, "No", 192, 0, 0},           {kMsgBoxOK, "OK", 0, 192, 0},         {kMsgBoxRetry, "Retry", 0, 192, 0},
    {kMsgBoxYes, "Yes", 0, 192, 0},
};

const sButtonLook* DlgLookOf(uint32 id) {
  for (const sButtonLook& look : kDlgLooks)
    if (look.id == id) return &look;
  return nullptr;
}

constexpr uint32 kDlgButtonWidth = 100;
constexpr uint32 kDlgButtonGap = 8;
// Without a main window to bound it, a message does not widen the dialog past this.
constexpr sint32 kWidestWithoutMain = 4096;

// A static text from the control manager's preset, else made here; one
// reference for the caller.
cIJQWinText* DlgNewText(const cJQString& caption) {
  // Falls through to a directly made text both when there is no control manager and when its
  // preset fails.
  if (cIJQWinCtrlMgr* controls = JQGetWinCtrlMgr())
    if (cIJQWinText* text = controls->CreateText(0, &caption)) return text;
  cJQWinText* text = new (std::nothrow) cJQWinText();
  if (!text) return nullptr;
  text->AddRef();
  text->SetCaption(caption);
  return text;
}

}  // namespace

// Only the low 16 bits choose the set, so other bits may be passed along. The order matters: it is
// the order from left to right, and the first id is the one Enter picks. An empty list means the
// set is not supported.
std::vector<uint32> cJQWinDlg::ButtonsOf(uint32 set) {
  switch (set & 0xFFFF) {
    case kMsgBoxSetOK: return {kMsgBoxOK};
    case kMsgBoxSetOKCancel: return {kMsgBoxOK, kMsgBoxCancel};
    case kMsgBoxSetRetryCancel: return {kMsgBoxRetry, kMsgBoxCancel};
    case kMsgBoxSetYesNo: return {kMsgBoxYes, kMsgBoxNo};
    case kMsgBoxSetYesNoCancel: return {kMsgBoxYes, kMsgBoxNo, kMsgBoxCancel};
    case kMsgBoxSetAbortRetryIgnore: return {kMsgBoxAbort, kMsgBoxRetry, kMsgBoxIgnore};
    default: return {};
  }
}

// Three buttons need 3 * 100 + 2 * 8 = 316 pixels, with gaps only between them.
sint32 cJQWinDlg::BaseWidthOf(uint32 set) {
  const sint32 n = sint32(ButtonsOf(set).size());
  return n ? n * sint32(kDlgButtonWidth) + (n - 1) * sint32(kDlgButtonGap) : 0;
}

uint32 cJQWinDlg::EnterIdOf(uint32 set) {
  const std::vector<uint32> ids = ButtonsOf(set);
  return ids.empty() ? kMsgBoxOK : ids.front();
}

// The order of the tests is the order of preference: Yes/No/Cancel gives Cancel, Yes/No gives No,
// Abort/Retry/Ignore gives Abort, and a lone OK gives OK.
uint32 cJQWinDlg::EscapeIdOf(uint32 set) {
  const std::vector<uint32> ids = ButtonsOf(set);
  if (std::find(ids.begin(), ids.end(), kMsgBoxCancel) != ids.end()) return kMsgBoxCancel;
  if (std::find(ids.begin(), ids.end(), kMsgBoxNo) != ids.end()) return kMsgBoxNo;
  if (std::find(ids.begin(), ids.end(), kMsgBoxAbort) != ids.end()) return kMsgBoxAbort;
  return kMsgBoxOK;
}

cJQWinDlg::cJQWinDlg() { mnTitleColor = MapRGB(124, 144, 255); }

cJQWinDlg::~cJQWinDlg() {
  ClearControls();
  if (mpImage) mpImage->Release();
  mpImage = nullptr;
}

bool cJQWinDlg::QueryInterface(uint32 iid, void** out) {
  if (!out) return false;
  if (iid == kIIDJQWinMsgBox) {
    *out = static_cast<cIJQWinMsgBox*>(this);
    AddRef();
    return true;
  }
  if (iid == kIIDJQWinDlg) {
    *out = static_cast<cIJQWinDlg*>(this);
    AddRef();
    return true;
  }
  return cJQWin::QueryInterface(iid, out);
}

bool cJQWinDlg::EndDialog(uint32 code) { return JQWinDlgEndDialog(this, code); }

// Drops only the references kept here; the windows are not taken out of the dialog's children. The
// pointers are cleared, so calling it again does nothing.
void cJQWinDlg::ClearControls() {
  if (mpFirst) mpFirst->Release();
  if (mpLast) mpLast->Release();
  if (mpTitle) mpTitle->Release();
  if (mpMessage) mpMessage->Release();
  mpFirst = mpLast = nullptr;
  mpTitle = mpMessage = nullptr;
}

void cJQWinDlg::SetBackgroundImage(cIJQDrawSurface* image) {
  // The new image is counted before the old one is released, so setting the same image again
  // cannot free it in between.
  if (image) image->AddRef();
  if (mpImage) mpImage->Release();
  mpImage = image;
  Invalidate();
}

// Leaves the caption as it was but sets the title colour to 0, while SetMessageAndTitle replaces
// the caption and keeps the colour. Both drop the background image, so SetBackgroundImage has to
// come after them.
bool cJQWinDlg::SetMessage(const char* message, uint32 buttons) {
  // A set this dialog has no buttons for is refused before anything changes.
  if (ButtonsOf(buttons).empty()) return false;
  msMessage = cJQString(message ? message : "");
  mnButtons = buttons;
  mnTitleColor = 0;
  ClearControls();
  SetBackgroundImage(nullptr);
  return true;
}

bool cJQWinDlg::SetMessageAndTitle(const char* message, const char* title, uint32 buttons) {
  if (ButtonsOf(buttons).empty()) return false;
  msMessage = cJQString(message ? message : "");
  SetCaption(cJQString(title ? title : ""));
  mnButtons = buttons;
  ClearControls();
  SetBackgroundImage(nullptr);
  return true;
}

// Borrowed pointers, null until Create has made the buttons and again after ClearControls. With a
// single button both return the same one.
cIJQWinBtn* cJQWinDlg::GetFirstButton() { return mpFirst; }
cIJQWinBtn* cJQWinDlg::GetLastButton() { return mpLast; }

// Returns the button with its creation reference, which Create takes over, or null with nothing
// left to release.
cJQWinBtn* cJQWinDlg::CreateButton(uint32 id) {
  const sButtonLook* look = DlgLookOf(id);
  cJQString caption;
  if (!nJQWinText::ControlText(id, &caption)) caption = cJQString(look ? look->caption : "");
  cJQWinBtn* button = nullptr;
  if (cIJQWinCtrlMgr* controls = JQGetWinCtrlMgr()) {
    cIJQWinBtn* face = controls->CreatePushButton(id, &caption, nullptr, nullptr, 0);
    // The dialog needs the concrete class for the calls below. A button of another class from the
    // manager is released and one is made here instead.
    button = dynamic_cast<cJQWinBtn*>(face);
    if (face && !button) face->Release();
  }
  if (!button) {
    button = new (std::nothrow) cJQWinBtn();
    if (!button) return nullptr;
    button->AddRef();
    button->SetImage(kBtnKindStandard, nullptr, nullptr);
    button->SetID(id);
  }
  button->SetCaption(caption);
  if (look) button->SetFillColor(look->r, look->g, look->b);
  // Sizing to the content supplies the height. The width is then fixed at 100, which BaseWidthOf
  // counts on, after the auto size style is switched off.
  button->SizeToContent();
  button->SetStyle(kBtnAutoSize, false);
  button->SetWidth(kDlgButtonWidth);
  if (!AddChild(button)) {
    if (mpMgr) mpMgr->DeleteWindowLater(button);
    button->Release();
    return nullptr;
  }
  button->SetOwner(this);
  return button;
}

// A failure part way returns false and leaves the children made so far in their members, where
// ClearControls releases them later.
bool cJQWinDlg::Create() {
  if (IsCreated()) return true;
  const sint32 base = BaseWidthOf(mnButtons);
  sint32 w = std::max(base, 200);
  sint32 widest = kWidestWithoutMain;
  if (cIJQWin* main = GetMainWindow()) widest = std::max(main->GetWidth(), 200);

  sint32 titleHeight = 0;
  if (!msCaption.IsEmpty()) {
    mpTitle = DlgNewText(msCaption);
    if (!mpTitle) return false;
    cIJQWin* title = mpTitle->GetWindow();
    mpTitle->SetOpaque(true);
    title->SetFillColorNative(mnTitleColor);
    mpTitle->SetStyle(kWinTextNotify, true);
    if (!AddChild(title)) {
      if (mpMgr) mpMgr->DeleteWindowLater(title);
      return false;
    }
    mpTitle->AutoFit(false, false);
    titleHeight = title->GetHeight();
    // The 16 is a margin of 8 on either side of the title.
    w = std::max(w, title->GetWidth() + 16);
  }

  mpMessage = DlgNewText(msMessage);
  if (!mpMessage) return false;
  cIJQWin* message = mpMessage->GetWindow();
  mpMessage->SetAlignment(4);
  mpMessage->SetStyle(kWinTextWrapped, true);
  mpMessage->SetStyle(kWinTextOpaque, false);
  // The text takes no input: a press on it reaches the dialog, which is
  // dragged from every point but its buttons (without this the text, which
  // covers most of a long box, would take the press and drop it).
  message->SetFlag(winflag_ignoremouse, true);
  if (!AddChild(message)) {
    if (mpMgr) mpMgr->DeleteWindowLater(message);
    return false;
  }
  // Wider in 16-pixel steps until the message is less than half as tall as
  // the dialog is wide; a message that no width satisfies stops at the main
  // window's width.
  for (;;) {
    // The text is wrapped anew at each width. At 200 wide and 120 high, 240 is not below 200, so
    // the next try is 216. If the limit is 210, that step would pass it and the width stays 200.
    message->SetWidth(w);
    mpMessage->AutoFit(false, false);
    if (2 * message->GetHeight() < w || w + 16 > widest) break;
    w += 16;
  }
  const sint32 messageHeight = message->GetHeight();

  const std::vector<uint32> ids = ButtonsOf(mnButtons);
  if (ids.empty()) return false;
  // With a title the 24 splits into 8 above it, 8 between it and the message, and 8 above the
  // buttons. Without one, 8 goes above the message and 16 below it.
  sint32 y = messageHeight + 24 + titleHeight;
  // When the three-button row sets the width, w and base are both 316 and the buttons start at 8,
  // 116 and 224. The last ends at 324, w grows to that, and the dialog becomes 332 wide with 8
  // left on both sides.
  sint32 x = (w - base) / 2 + 8;
  sint32 rowHeight = 0;
  for (uint32 id : ids) {
    cJQWinBtn* button = CreateButton(id);
    if (!button) return false;
    button->MoveTo(x, y);
    rowHeight = std::max(rowHeight, button->GetHeight());
    w = std::max(w, button->GetRight());
    x = button->GetRight() + sint32(kDlgButtonGap);
    if (!mpFirst) {
      mpFirst = button;
      mpFirst->AddRef();
    }
    // The creation reference moves along the row: the button before gives its own up, and the last
    // one keeps it. The first has a separate reference, so a lone button is held twice and
    // ClearControls releases it twice.
    if (mpLast) mpLast->Release();
    mpLast = button;  // the creation reference
  }
  y += rowHeight;

  // Placing the title and message waits until here because the buttons may have widened w. The
  // message keeps its measured height even though its final width can differ.
  SetArea(0, 0, w + 8, y + 8);
  const sint32 innerWidth = GetWidth() - 16;
  if (mpTitle) mpTitle->GetWindow()->SetArea(8, 8, 8 + innerWidth, 8 + titleHeight);
  const sint32 messageTop = mpTitle ? titleHeight + 16 : 8;
  message->SetArea(8, messageTop, 8 + innerWidth, messageTop + messageHeight);

  SetFlag(winflag_pbuff, true);
  // Without a main window the dialog stays at the origin. In one of 800 by 600, a dialog of 332 by
  // 150 goes to 234, 225.
  if (cIJQWin* main = GetMainWindow())
    MoveTo((main->GetWidth() - GetWidth()) / 2, (main->GetHeight() - GetHeight()) / 2);
  SetFillColor(124, 144, 255);
  mnLightEdge = 0xFFFFFFFF;
  mnDarkEdge = 0xFF808080;
  SetID(kJQWinDlgWindowID);
  return cJQWin::Create();
}

bool cJQWinDlg::Destroy() {
  // The held references go before the base class takes the window down. On a dialog that was not
  // created only the base call is made.
  if (IsCreated()) {
    ClearControls();
    SetFlag(winflag_visible, false);
    EnableBuffer(false);
  }
  return cJQWin::Destroy();
}

// An image is stretched over the whole dialog and replaces the fill. The bevel is drawn last so
// that it stays visible on top of either.
bool cJQWinDlg::Draw() {
  cIJQPaintContext* pc = GetDrawContext();
  if (!pc) return true;
  const cJQDrawRect all{0, 0, GetWidth(), GetHeight()};
  pc->PushAttributes();
  if (mpImage) {
    pc->SetColor(0xFFFFFFFF);
    pc->DrawImage(mpImage, {0, 0, mpImage->GetWidth(), mpImage->GetHeight()}, all);
  } else {
    pc->SetColor(GetFillColorOpaque());
    pc->FillRect(all);
  }
  DrawBevelEdges(pc, all, mnLightEdge, mnDarkEdge);
  pc->PopAttributes();
  return true;
}

bool cJQWinDlg::OnCharacter(uint8) { return true; }

// Keys end the dialog through OnCommand, just as a button click does. In a Yes/No box Enter gives
// Yes and Escape gives No. Other keys are answered with true and have no effect.
bool cJQWinDlg::OnKeyDown(JQValueWord key, JQValueWord modifiers) {
  // Enter ends with the set's first button; Escape and Alt+F4 with Cancel
  // when the set has it, else with the answer that declines (No, Abort, OK).
  if (key == 13)
    OnCommand(kBtnNotifyClick, EnterIdOf(mnButtons));
  else if (key == 27 || (key == 115 && (modifiers & kWinModAlt)))
    OnCommand(kBtnNotifyClick, EscapeIdOf(mnButtons));
  return true;
}

bool cJQWinDlg::OnKeyUp(JQValueWord, JQValueWord) { return true; }

// The second value is the id of the clicked button and becomes the dialog's result code. Other
// notifications are declined with false.
bool cJQWinDlg::OnCommand(JQValueWord p1, JQValueWord p2) {
  if (uint32(p1) != kBtnNotifyClick) return false;
  EndDialog(uint32(p2));
  return true;
}

bool cJQWinDlg::OnMouseDownL(sint32 x, sint32 y, uint32) {
  // The anchor is the grabbed point within the dialog. It stays fixed for the whole drag.
  SetDragAnchor(x, y);
  SetFlag(winflag_dragging, true);
  SetCapture();
  return true;
}

bool cJQWinDlg::OnMouseMove(sint32 x, sint32 y, uint32) {
  if (!GetFlag(winflag_dragging)) return false;
  // The drag ended with the capture (taken by another window, released when
  // the dialog was disabled): the release went elsewhere.
  if (!HasCapture()) {
    SetFlag(winflag_dragging, false);
    return false;
  }
  // With the anchor at 10, 5 and the mouse at 14, 9 the dialog moves by 4, 4, which puts the
  // grabbed point back under the mouse. That is why the anchor needs no update. The ancestors are
  // redrawn because the move uncovers part of them.
  MoveBy(x - GetDragAnchorX(), y - GetDragAnchorY());
  InvalidateAncestors();
  return true;
}

// A release with no drag under way is declined, so the capture is given up only by the drag that
// took it.
bool cJQWinDlg::OnMouseUpL(sint32, sint32, uint32) {
  if (!GetFlag(winflag_dragging)) return false;
  ReleaseCapture();
  SetFlag(winflag_dragging, false);
  return true;
}

// No reference is added here, so the caller takes the first one. Null means the allocation failed.
cIJQUnknown* JQNewWinDlg() {
  cJQWinDlg* dialog = new (std::nothrow) cJQWinDlg();
  return dialog ? static_cast<cIJQWin*>(dialog) : nullptr;
}
