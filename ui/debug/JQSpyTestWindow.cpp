/*
 * Shows the tests of a service in a small window and starts or stops them by button. Create builds
 * the buttons, the list and a timer whose ticket posts a message through the window manager;
 * ProcessMessage turns that message into Refresh, which rebuilds the list when a row's text
 * differs. The window keeps no separate record of the tests: the selected test's name is read back
 * out of its row text, so the code that builds a row and the code that takes it apart must agree
 * on the column widths. A left-button drag moves the window and relies on a flag, an anchor and
 * the mouse capture.
 */
#include "ui/debug/JQSpyTestWindow.h"

#include <atomic>
#include <new>
#include <vector>

#include "draw2d/JQPaintContextIf.h"
#include "draw2d/raster/JQControlDraw.h"
#include "fonts/JQFontIf.h"
#include "fonts/JQFontManagerIf.h"
#include "ui/controls/JQWinBtn.h"
#include "ui/controls/JQWinControlsIf.h"
#include "ui/controls/JQWinFontText.h"
#include "ui/controls/JQWinListBox.h"
#include "ui/debug/JQSpy.h"

namespace {

// JQSpyTestRowText pads to this width and JQSpyTestNameOfRow cuts at it, so a name of up to 32
// characters comes back whole from its row.
constexpr uint32 kSpyTestNameChars = 32;

// What the timer holds while it runs: the manager and the window to post to.
// The window is never touched on the timer's thread; the manager checks at
// delivery that it is still the same registered window.
class cSpyRefreshTicket final : public cIJQUnknown {
 public:
  // Neither pointer is counted, so the ticket keeps neither the manager nor the window alive.
  cSpyRefreshTicket(cIJQWinMgr* mgr, cIJQWin* window) : mpMgr(mgr), mpWindow(window) {}
  bool QueryInterface(uint32 iid, void** out) override {
    if (!out || iid != kIIDJQUnknown) return false;
    *out = this;
    AddRef();
    return true;
  }
  // The count starts at 0, so the smart pointer in Create takes the first reference. It is atomic
  // because the timer's thread can use the ticket too.
  uint32 AddRef() override { return ++mnRefCount; }
  uint32 Release() override {
    // The new count is kept in a local because the member must not be read again after the delete.
    const uint32 left = --mnRefCount;
    if (left == 0) delete this;
    return left;
  }
  void Post() {
    if (mpMgr) mpMgr->PostMessage(mpWindow, kJQSpyTestRefreshMsg, 0, 0, 0);
  }

 private:
  std::atomic<uint32> mnRefCount{0};
  cIJQWinMgr* mpMgr;
  cIJQWin* mpWindow;
};

// Pads or keeps a text to `chars` UTF-8 characters (never cut).
std::string SpyPadChars(const char* text, uint32 chars) {
  std::string s(text ? text : "");
  uint32 count = 0;
  // UTF-8 continuation bytes look like 10xxxxxx and are skipped, so characters are counted instead
  // of bytes: a name of one two-byte letter counts as 1 and gets 31 blanks at width 32.
  for (char c : s)
    if ((uint8(c) & 0xC0) != 0x80) ++count;
  // The test also keeps the unsigned subtraction from wrapping when the text is longer than the
  // column.
  if (count < chars) s.append(chars - count, ' ');
  return s;
}

// The status columns that end every row: " | " and 8 characters, twice.
constexpr size_t kSpyTestStatusBytes = 2 * (3 + 8);

// A row's text before its status columns: the padded name, whole.
std::string SpyTestNamePart(const std::string& row) {
  // The status columns are plain ASCII, 22 bytes in all, so a 54-byte row yields its first 32
  // bytes. A row shorter than 22 bytes comes back unchanged instead of wrapping the subtraction.
  return row.size() >= kSpyTestStatusBytes ? row.substr(0, row.size() - kSpyTestStatusBytes) : row;
}

}  // namespace

std::string JQSpyTestRowText(const char* name, bool running, sint32 result) {
  // Each outcome already fills 8 characters, with "pass" at the left edge and "fail" at the right.
  // SpyTestNamePart depends on that fixed width.
  const char* outcome = result == 1 ? "pass    " : (result == 0 ? "    fail" : "   ?    ");
  return SpyPadChars(name, kSpyTestNameChars) + " | " + SpyPadChars(running ? "running" : "", 8) + " | " + SpyPadChars(outcome, 8);
}

std::string JQSpyTestNameOfRow(const char* row) {
  if (!row) return std::string();
  const uint32 length = uint32(std::char_traits<char>::length(row));
  std::string name(row, JQSpyCutUTF8(row, length, kSpyTestNameChars));
  const size_t first = name.find_first_not_of(' ');
  // A row of blanks has no name, and substr would throw on a start of npos.
  if (first == std::string::npos) return std::string();
  const size_t last = name.find_last_not_of(' ');
  return name.substr(first, last - first + 1);
}

// This makes the window 480 wide and 214 high. Create places its children with fixed numbers that
// fit this size, such as 472 and 206 for a margin of 8.
cJQSpyTestWindow::cJQSpyTestWindow() { cJQWin::SetArea(16, 16, 496, 230); }

// Covers a window that was never created or whose Create failed halfway; after Destroy the font
// and list are already null and are skipped.
cJQSpyTestWindow::~cJQSpyTestWindow() {
  mTimer.Stop();
  JQSpyDrop(mpFont);
  JQSpyDrop(mpList);
  JQSpyDrop(mpService);
}

bool cJQSpyTestWindow::Create() {
  // A repeated call must not add a second set of buttons.
  if (IsCreated()) return true;
  cIJQWinCtrlMgr* controls = JQGetWinCtrlMgr();
  if (!controls) return false;
  SetCaption(cJQString("Test Service Control Center"));
  SetFillColorNative(MapRGB(64, 128, 128));

  if (!mpFont) {
    cIJQFontManager* fonts = nullptr;
    if (JQLookupService(kServiceIdFontManager, kIIDFontManager, reinterpret_cast<void**>(&fonts)) && fonts) {
      mpFont = fonts->CreateFontByPitch(6, 15, 0, 0, false);
      fonts->Release();
    }
  }
  // Leaves before any child is added, so a failed attempt can be repeated without duplicates.
  if (!mpFont) return false;

  const struct {
    const char* caption;
    uint32 id;
  } buttons[] = {{"Start", kJQSpyTestStartID}, {"Stop", kJQSpyTestStopID}, {"All", kJQSpyTestAllID},
                 {"Done", kJQSpyTestDoneID}};
  sint32 doneHeight = 0;
  for (const auto& b : buttons) {
    cJQString caption(b.caption);
    cJQRefPtr<cIJQWinBtn> button;
    button.Attach(controls->CreatePushButton(b.id, &caption, nullptr, nullptr, 0));
    if (!button) continue;
    cIJQWin* w = button->GetWindow();
    w->SetOwner(this);
    if (!AddChild(w)) continue;
    const sint32 bw = w->GetWidth(), bh = w->GetHeight();
    // With buttons 60 wide, Start stands at 8, Stop at 76, All at 160 and Done at 412: a gap of 8
    // after Start and of 24 after Stop.
    sint32 x = 8;
    if (b.id == kJQSpyTestStopID) x = bw + 16;
    if (b.id == kJQSpyTestAllID) x = 2 * bw + 40;
    if (b.id == kJQSpyTestDoneID) {
      x = 472 - bw;
      doneHeight = bh;
    }
    w->MoveTo(x, 206 - bh);
  }

  if (!mpList) mpList = JQSpyCreate<cIJQWinListBox>(kJQWinListBoxClassID, kIIDJQWinListBox);
  if (mpList) {
    cIJQWin* list = mpList->GetWindow();
    list->SetID(kJQSpyTestListID);
    // The top 20 pixels stay free for the caption that Draw writes. With a Done button 24 high the
    // list area ends at 174, 8 above the button's top at 182.
    list->SetArea(8, 20, 472, 198 - doneHeight);
    list->SetFillColor(160, 160, 160);
    mpList->SetColorNative(2, MapRGB(0, 0, 0));
    mpList->SetSelectionColorNative(MapRGB(255, 255, 255));
    mpList->SetFrameColorsNative(0, MapRGB(224, 224, 224));
    mpList->SetFont(mpFont);
    mpList->FitHeightToRows();
    list->SetOwner(this);
    AddChild(list);
  }

  // Destroy keeps the service, so creating the window again skips the lookup.
  if (!mpService && !JQLookupService(kServiceIdSpy, kIIDJQSpy, reinterpret_cast<void**>(&mpService)))
    mpService = nullptr;
  if (mpService && mpList) {
    // The position of the enumeration is held by the service, so each pass has to rewind it first.
    mpService->ResetEnumeration();
    cJQString name;
    while (mpService->NextName(name)) {
      const std::string row = JQSpyTestRowText(name.ToChar(), mpService->IsRunning(name.ToChar()),
                                               mpService->GetResult(name.ToChar()));
      mpList->InsertItem(cJQString(row.c_str()), -2, 0);
    }
    if (mpList->GetItemCount() > 0) mpList->SetSelection(0, false);
  }

  if (mpMgr) {
    cJQRefPtr<cSpyRefreshTicket> ticket(new (std::nothrow) cSpyRefreshTicket(mpMgr, this));
    if (ticket) {
      // The callback gets the ticket's address, not the window's, so a late tick does not touch a
      // window that has gone.
      mTimer.SetCallback(&OnTimerTick, reinterpret_cast<uintptr_t>(ticket.get()));
      mTimer.Start(kJQSpyTestRefreshMs, ticket.get());
    }
  }
  SetFlag(winflag_pbuff, true);
  return cJQWin::Create();
}

void cJQSpyTestWindow::OnTimerTick(uintptr_t ticket) {
  if (ticket) reinterpret_cast<cSpyRefreshTicket*>(ticket)->Post();
}

// The timer stops before the list is dropped. A refresh message that is already queued is then
// ignored, because ProcessMessage checks IsCreated first.
bool cJQSpyTestWindow::Destroy() {
  if (IsCreated()) {
    Hide();
    mTimer.Stop();
    JQSpyDrop(mpFont);
    JQSpyDrop(mpList);
  }
  return cJQWin::Destroy();
}

bool cJQSpyTestWindow::ProcessMessage(cJQWinMessage* message) {
  if (message && message->type == kJQSpyTestRefreshMsg) {
    if (IsCreated()) Refresh();
    return true;
  }
  return cJQWin::ProcessMessage(message);
}

void cJQSpyTestWindow::Refresh() {
  if (!mpList) return;
  std::vector<std::string> rows;
  if (mpService) {
    mpService->ResetEnumeration();
    cJQString name;
    while (mpService->NextName(name))
      rows.push_back(JQSpyTestRowText(name.ToChar(), mpService->IsRunning(name.ToChar()),
                                      mpService->GetResult(name.ToChar())));
  }
  // Comparing the texts first leaves an unchanged list alone, so the 500 ms timer does not disturb
  // it on every tick.
  bool same = mpList->GetItemCount() == sint32(rows.size());
  for (size_t i = 0; same && i < rows.size(); ++i) {
    cJQString text;
    same = mpList->GetItem(sint32(i), &text, nullptr) && rows[i] == text.ToChar();
  }
  if (same) return;
  std::string selected;
  const sint32 at = mpList->GetSelection();
  cJQString text;
  const bool hadSelection = at >= 0 && mpList->GetItem(at, &text, nullptr);
  // The text has to be saved before the rows are removed, since it is what finds the selection
  // again.
  if (hadSelection) selected = text.ToChar();
  mpList->RemoveAllItems();
  for (const std::string& row : rows) mpList->InsertItem(cJQString(row.c_str()), -2, 0);
  if (!hadSelection) return;
  // The row with the same text; else the row of the same test (the same
  // text before the two status columns): the selected test's own row changes
  // when it starts, stops or gets a result, and Stop after Start must still
  // find it.
  sint32 again = -1;
  for (size_t i = 0; again < 0 && i < rows.size(); ++i)
    if (rows[i] == selected) again = sint32(i);
  const std::string name = SpyTestNamePart(selected);
  for (size_t i = 0; again < 0 && i < rows.size(); ++i)
    if (SpyTestNamePart(rows[i]) == name) again = sint32(i);
  if (again >= 0) mpList->SetSelection(again, true);
}

std::string cJQSpyTestWindow::SelectedName() {
  if (!mpList) return std::string();
  const sint32 at = mpList->GetSelection();
  cJQString text;
  if (at < 0 || !mpList->GetItem(at, &text, nullptr)) return std::string();
  return JQSpyTestNameOfRow(text.ToChar());
}

// The first word is the notification and the second the child's ID.
bool cJQSpyTestWindow::OnCommand(JQValueWord p1, JQValueWord p2) {
  if (uint32(p1) == kListBoxNotifySelChanged) return true;
  if (uint32(p1) != kBtnNotifyClick) return false;
  switch (uint32(p2)) {
    case kJQSpyTestStartID:
    case kJQSpyTestStopID: {
      const bool start = uint32(p2) == kJQSpyTestStartID;
      const std::string name = SelectedName();
      if (mpService && mpList && mpList->GetSelection() >= 0) {
        const bool running = mpService->IsRunning(name.c_str());
        // The service is called just when the state would change: Start on a running test and Stop
        // on an idle one do nothing.
        if (start && !running) mpService->StartTest(name.c_str());
        if (!start && running) mpService->StopTest(name.c_str());
      }
      // Shows the new state at once instead of at the next timer tick.
      Refresh();
      return true;
    }
    case kJQSpyTestAllID:
      if (mpService) mpService->RunAll();
      Refresh();
      return true;
    case kJQSpyTestDoneID:
      // The deletion is deferred because this window is still handling the click.
      if (mpParent) mpParent->DeleteChildLater(this);
      return true;
    default:
      return false;
  }
}

bool cJQSpyTestWindow::Draw() {
  cIJQPaintContext* pc = GetDrawContext();
  if (!pc) return true;
  const sint32 w = GetWidth(), h = GetHeight();
  DrawBevelBox(pc, {0, 0, w, h}, 192, 192, 192, 1, 0);
  if (cIJQDrawSurface* surface = GetTargetSurface(); surface && mpFont) {
    // The text goes straight to the surface, so the bevel drawn through the context has to be
    // there first.
    pc->Flush();
    const sint32 y = (20 - nJQWinText::LineHeight(mpFont)) / 2;
    const cJQDrawRect clip{0, 0, w, h};
    nJQWinText::Draw(mpFont, surface, 8, y, msCaption.ToChar(), kJQWinFontOwnColor, kJQWinFontOwnColor, &clip);
  }
  return true;
}

bool cJQSpyTestWindow::OnMouseDownL(sint32 x, sint32 y, uint32) {
  SetDragAnchor(x, y);
  SetFlag(winflag_dragging, true);
  SetCapture();
  return true;
}

bool cJQSpyTestWindow::OnMouseMove(sint32 x, sint32 y, uint32) {
  if (!GetFlag(winflag_dragging)) return false;
  // Coordinates are relative to the window, so the anchor never needs updating: grabbed at x = 10
  // and now at 13, the window moves 3 to the right and the pointer is at 10 again.
  MoveBy(x - GetDragAnchorX(), y - GetDragAnchorY());
  return true;
}

bool cJQSpyTestWindow::OnMouseUpL(sint32, sint32, uint32) {
  if (!GetFlag(winflag_dragging)) return false;
  // The flag is cleared before the capture is released, so the drag is already over when
  // OnCaptureChanged runs.
  SetFlag(winflag_dragging, false);
  ReleaseCapture();
  return true;
}

bool cJQSpyTestWindow::OnCaptureChanged(cIJQWin*, cIJQWin* next) {
  // The button-up will not come here: the window would follow every later
  // move over it with no button pressed.
  if (next != this) SetFlag(winflag_dragging, false);
  return false;
}

cIJQUnknown* JQNewSpyTestWindow() {
  cJQSpyTestWindow* window = new (std::nothrow) cJQSpyTestWindow();
  return window ? static_cast<cIJQWin*>(window) : nullptr;
}
