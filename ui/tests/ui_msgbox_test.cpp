// The message-box dialog: widths and button positions for every button set,
// the title line, widening for long messages (and its stop at the main
// window's width), refused sets, dragging, its pixels read back, and the
// window manager's MessageBox finding the dialog by class id through the
// class directory, ended by a click, Enter and Escape for every set; the
// layout against empty, many-line and long texts, dragging by every point but
// the buttons, a box asked while a pie menu runs, and seeded runs checked step
// by step against a plain reference of the box's rules.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <string>

#include "draw2d/JQPaintContextIf.h"
#include "framework/core/JQCOM.h"
#include "framework/core/JQDirector.h"
#include "framework/core/JQSystemService.h"
#include "ui/controls/JQWinBtn.h"
#include "ui/controls/JQWinClassDirector.h"
#include "ui/controls/JQWinDlg.h"
#include "ui/controls/JQWinFontText.h"
#include "ui/controls/JQWinPieMenu.h"
#include "ui/controls/JQWinText.h"
#include "ui/controls/JQWinTextEdit.h"
#include "ui/tests/support/UIControlsStack.h"

using namespace nUITest;
using namespace nJQWin;

namespace {

class MsgBox : public testing::Test, protected cUIControlsStack {
 protected:
  void SetUp() override {
    StartControls(400, 300);
    if (HasFatalFailure()) return;
    // The framework's object factory started on the module director, as the
    // program starts it.
    JQResetModuleCOMDirector();
    if (cIJQCOM* com = JQCOMInstance()) com->Start();
    font = UseFont(10);
  }
  void TearDown() override {
    if (cIJQCOM* com = JQCOMInstance()) com->Stop();
    JQResetModuleCOMDirector();
    StopControls();
    JQResetModuleCOMDirector();
  }
  // A dialog laid out as the message box lays it out, in the main window.
  cJQRefPtr<cJQWinDlg> Laid(const char* message, const char* title, uint32 set) {
    cJQRefPtr<cJQWinDlg> d(new cJQWinDlg());
    EXPECT_TRUE(d->SetMessageAndTitle(message, title, set));
    EXPECT_TRUE(main->AddChild(d));
    return d;
  }
  // The screen rectangles of a dialog's buttons, left to right.
  static std::vector<cJQRect> Buttons(cJQWinDlg* d) {
    std::vector<cJQRect> out;
    for (uint32 id : cJQWinDlg::ButtonsOf(d->GetButtonSet()))
      if (cIJQWin* b = d->FindChildByID(id)) out.push_back(b->GetScreenAreaRef());
    return out;
  }
  cIJQFont* font = nullptr;
};

}  // namespace

TEST_F(MsgBox, WidthsAndButtonPositionsForEverySet) {
  ASSERT_NE(font, nullptr);
  struct sCase {
    uint32 set;
    sint32 width;
    std::vector<sint32> xs;
    std::vector<uint32> ids;
  } cases[] = {
      {0, 208, {58}, {kMsgBoxOK}},
      {1, 224, {8, 116}, {kMsgBoxOK, kMsgBoxCancel}},
      {2, 224, {8, 116}, {kMsgBoxRetry, kMsgBoxCancel}},
      {3, 224, {8, 116}, {kMsgBoxYes, kMsgBoxNo}},
      {4, 332, {8, 116, 224}, {kMsgBoxYes, kMsgBoxNo, kMsgBoxCancel}},
      {5, 332, {8, 116, 224}, {kMsgBoxAbort, kMsgBoxRetry, kMsgBoxIgnore}},
  };
  for (const sCase& c : cases) {
    cJQRefPtr<cJQWinDlg> d = Laid("Saved.", "", c.set);
    EXPECT_EQ(d->GetWidth(), c.width) << c.set;
    cIJQWin* message = d->GetMessageControl()->GetWindow();
    EXPECT_EQ(message->GetTop(), 8);  // no title line
    EXPECT_EQ(d->GetTitleControl(), nullptr);
    std::vector<sint32> xs;
    std::vector<uint32> ids;
    sint32 bottom = 0;
    for (uint32 id : cJQWinDlg::ButtonsOf(c.set)) {
      cIJQWin* b = d->FindChildByID(id);
      ASSERT_NE(b, nullptr) << std::hex << id;
      xs.push_back(b->GetLeft());
      ids.push_back(id);
      EXPECT_EQ(b->GetWidth(), 100);
      EXPECT_EQ(b->GetTop(), message->GetHeight() + 24);
      bottom = b->GetBottom();
    }
    EXPECT_EQ(xs, c.xs) << c.set;
    EXPECT_EQ(ids, c.ids) << c.set;
    EXPECT_EQ(d->GetHeight(), bottom + 8);
    EXPECT_EQ(d->GetFirstButton()->GetID(), c.ids.front());
    EXPECT_EQ(d->GetLastButton()->GetID(), c.ids.back());
    // Centred on the main window, with the dialog's ID.
    EXPECT_EQ(d->GetLeft(), (400 - d->GetWidth()) / 2);
    EXPECT_EQ(d->GetTop(), (300 - d->GetHeight()) / 2);
    EXPECT_EQ(d->GetID(), kJQWinDlgWindowID);
    main->RemoveChild(d);
  }
}

TEST_F(MsgBox, TitleLineLongMessagesRefusedSetsAndCaptions) {
  ASSERT_NE(font, nullptr);
  // A title line on top; the message below it.
  cJQRefPtr<cJQWinDlg> titled = Laid("Saved.", "Pattern", 0);
  ASSERT_NE(titled->GetTitleControl(), nullptr);
  cIJQWin* title = titled->GetTitleControl()->GetWindow();
  EXPECT_EQ(title->GetLeft(), 8);
  EXPECT_EQ(title->GetTop(), 8);
  EXPECT_EQ(title->GetWidth(), titled->GetWidth() - 16);
  EXPECT_EQ(titled->GetMessageControl()->GetWindow()->GetTop(), title->GetHeight() + 16);
  main->RemoveChild(titled);

  // A long message widens the dialog in 16-pixel steps until it is less than
  // half as tall as wide.
  std::string words;
  for (int i = 0; i < 80; ++i) words += "pattern ";
  cJQRefPtr<cJQWinDlg> wide = Laid(words.c_str(), "", 0);
  const sint32 w = wide->GetWidth() - 8;
  EXPECT_GT(w, 200);
  EXPECT_EQ((w - 200) % 16, 0);
  EXPECT_LT(2 * wide->GetMessageControl()->GetWindow()->GetHeight(), w);
  main->RemoveChild(wide);
  // One that no width satisfies stops at the main window's width.
  std::string endless;
  for (int i = 0; i < 400; ++i) endless += "pattern ";
  cJQRefPtr<cJQWinDlg> huge = Laid(endless.c_str(), "", 0);
  EXPECT_LE(huge->GetWidth() - 8, 400);
  EXPECT_GT(huge->GetWidth() - 8, 400 - 16);
  main->RemoveChild(huge);

  // Sets above 5 are refused by both set-ups, and the message box answers -1.
  cJQRefPtr<cJQWinDlg> d(new cJQWinDlg());
  EXPECT_FALSE(d->SetMessage("m", 6));
  EXPECT_FALSE(d->SetMessageAndTitle("m", "t", 0xFFFF));
  EXPECT_TRUE(d->SetMessage("m", 0x10005));  // the high half is not the set
  JQGetModuleCOMDirector()->AddSubDirector(JQGetWinClassDirector());
  EXPECT_EQ(mgr->MessageBox("m", "t", 6), -1);

  // A caption registered in the control manager replaces the default one.
  cJQRefPtr<cJQString> yes(new cJQString("Ja"));
  ctrl->SetObject(kMsgBoxYes, yes);
  cJQRefPtr<cJQWinDlg> captioned = Laid("?", "", 3);
  EXPECT_STREQ(captioned->FindChildByID(kMsgBoxYes)->GetCaption().ToChar(), "Ja");
  EXPECT_STREQ(captioned->FindChildByID(kMsgBoxNo)->GetCaption().ToChar(), "No");
  // Keys and characters are swallowed; dragging moves the dialog.
  cJQWinMessage ch(kWinMsgCharacter, 'a', 0, 0);
  EXPECT_TRUE(captioned->ProcessMessage(&ch));
  const cJQRect before = captioned->GetAreaRef();
  const sint32 x = before.left + 4, y = before.top + 4;
  Down(x, y);
  Move(x + 20, y + 10, true);
  Up(x + 20, y + 10);
  Pump();
  EXPECT_EQ(captioned->GetAreaRef(), (cJQRect{before.left + 20, before.top + 10, before.right + 20, before.bottom + 10}));
  EXPECT_FALSE(captioned->GetFlag(winflag_dragging));
  EXPECT_EQ(mgr->GetCapture(), nullptr);
}

// The layout against the text: an empty message, one line, many lines and a
// long one, with and without a title. The message's lines all fit its
// control; title, message and buttons follow each other without overlapping,
// inside the dialog.
TEST_F(MsgBox, LayoutHoldsEmptyShortManyLineAndLongMessages) {
  ASSERT_NE(font, nullptr);
  std::string manyLines, longText;
  for (int i = 0; i < 12; ++i) manyLines += "line " + std::to_string(i) + (i < 11 ? "\n" : "");
  for (int i = 0; i < 60; ++i) longText += "pattern ";
  const sint32 lineHeight = nJQWinText::Measure(font, "Xg").bottom - nJQWinText::Measure(font, "Xg").top;
  struct sCase {
    const char* name;
    std::string text;
    sint32 lines;  // at least
  } cases[] = {{"empty", "", 0}, {"short", "Saved.", 1}, {"many lines", manyLines, 12}, {"long", longText, 2}};
  for (const sCase& c : cases) {
    for (const char* title : {"", "Pattern"}) {
      SCOPED_TRACE(testing::Message() << c.name << (*title ? " titled" : ""));
      cJQRefPtr<cJQWinDlg> d = Laid(c.text.c_str(), title, kMsgBoxSetYesNoCancel);
      const cJQRect message = d->GetMessageControl()->GetWindow()->GetAreaRef();
      EXPECT_GE(message.bottom - message.top, c.lines * lineHeight);
      EXPECT_EQ(message.left, 8);
      EXPECT_EQ(message.right, d->GetWidth() - 8);
      sint32 top = 8;
      if (*title) {
        const cJQRect t = d->GetTitleControl()->GetWindow()->GetAreaRef();
        EXPECT_EQ(t.top, 8);
        EXPECT_LE(t.bottom, message.top);
        top = t.bottom;
      }
      EXPECT_GE(message.top, top);
      for (uint32 id : cJQWinDlg::ButtonsOf(kMsgBoxSetYesNoCancel)) {
        const cJQRect b = d->FindChildByID(id)->GetAreaRef();
        EXPECT_GE(b.top, message.bottom) << std::hex << id;
        EXPECT_GE(b.left, 8);
        EXPECT_LE(b.right, d->GetWidth() - 8);
        EXPECT_LE(b.bottom, d->GetHeight() - 8);
      }
      main->RemoveChild(d);
    }
  }
}

// Every point of the dialog but its buttons drags it: its face, the title
// line and the message text (which covers most of a long box).
TEST_F(MsgBox, DraggedByItsFaceTitleAndMessage) {
  ASSERT_NE(font, nullptr);
  cJQRefPtr<cJQWinDlg> d = Laid("Replace the pattern in every open window?", "Pattern", 3);
  struct sCase {
    const char* name;
    std::function<cJQRect()> area;  // screen area to grab in the middle of
  } cases[] = {
      {"face",
       [&] {
         const cJQRect a = d->GetScreenAreaRef();
         return cJQRect{a.left + 2, a.top + 2, a.left + 6, a.top + 6};
       }},
      {"title", [&] { return d->GetTitleControl()->GetWindow()->GetScreenAreaRef(); }},
      {"message", [&] { return d->GetMessageControl()->GetWindow()->GetScreenAreaRef(); }},
  };
  for (const sCase& c : cases) {
    const cJQRect before = d->GetAreaRef(), grab = c.area();
    const sint32 x = (grab.left + grab.right) / 2, y = (grab.top + grab.bottom) / 2;
    Down(x, y);
    Move(x - 15, y + 12, true);
    Up(x - 15, y + 12);
    Pump();
    EXPECT_EQ(d->GetAreaRef(), (cJQRect{before.left - 15, before.top + 12, before.right - 15, before.bottom + 12}))
        << c.name;
    EXPECT_FALSE(d->GetFlag(winflag_dragging)) << c.name;
    EXPECT_EQ(mgr->GetCapture(), nullptr) << c.name;
  }
}

// The drag ends with the capture: a window that takes the capture meanwhile
// (a pie menu opened by a key, another dialog) gets the release, and the
// dialog must not follow the pointer afterwards with no button held.
TEST_F(MsgBox, ADragEndsWhenAnotherWindowTakesTheCapture) {
  cJQRefPtr<cJQWinDlg> d = Laid("?", "", 0);
  cJQRefPtr<cLogWin> other(new cLogWin(9, {0, 0, 5, 5}));
  ASSERT_TRUE(main->AddChild(other));
  const cJQRect before = d->GetAreaRef();
  const sint32 x = before.left + 4, y = before.top + 4;
  Down(x, y);
  Move(x + 10, y + 10, true);
  Pump();
  ASSERT_EQ(mgr->GetCapture(), d.get());
  mgr->SetCapture(other);
  Up(x + 10, y + 10);
  Pump();
  mgr->ReleaseCapture(other);
  Deliver();
  const cJQRect dropped = d->GetAreaRef();
  EXPECT_EQ(dropped, (cJQRect{before.left + 10, before.top + 10, before.right + 10, before.bottom + 10}));
  Move(x + 30, y + 30, false);
  Move(x + 40, y + 35, false);
  Deliver();
  EXPECT_EQ(d->GetAreaRef(), dropped);
  EXPECT_FALSE(d->GetFlag(winflag_dragging));
}

TEST_F(MsgBox, DrawnWithItsFillBevelTitleAndButtons) {
  ASSERT_NE(font, nullptr);
  cJQRefPtr<cJQWinDlg> d = Laid("Saved.", "Pattern", 1);
  Frame();
  const cJQRect a = d->GetScreenAreaRef();
  EXPECT_EQ(At(a.left + 5, a.top), 0xFFFFFFu);          // light top edge
  EXPECT_EQ(At(a.left, a.top + 5), 0xFFFFFFu);          // light left edge
  EXPECT_EQ(At(a.left + 5, a.bottom - 1), 0x808080u);   // dark bottom edge
  EXPECT_EQ(At(a.right - 1, a.top + 5), 0x808080u);     // dark right edge
  EXPECT_EQ(At(a.left + 3, a.top + 3), 0x7C90FFu);      // the fill
  const cJQRect title = d->GetTitleControl()->GetWindow()->GetScreenAreaRef();
  EXPECT_EQ(At(title.left, title.top), 0x7C90FFu);      // the title line in the title colour
  const cJQRect ok = d->FindChildByID(kMsgBoxOK)->GetScreenAreaRef();
  const cJQRect cancel = d->FindChildByID(kMsgBoxCancel)->GetScreenAreaRef();
  EXPECT_EQ(At(ok.left + 2, ok.top + 2), 0x00C000u);    // OK green
  EXPECT_EQ(At(cancel.left + 2, cancel.top + 2), 0xC00000u);  // Cancel red
  // The button captions and the message are drawn (ink other than the fills).
  EXPECT_NE(InkBox(0x00C000, {ok.left + 1, ok.top + 1, ok.right - 1, ok.bottom - 1}).left, INT_MAX);
  const cJQRect message = d->GetMessageControl()->GetWindow()->GetScreenAreaRef();
  EXPECT_NE(InkBox(0x7C90FF, message).left, INT_MAX);
}

TEST_F(MsgBox, TheManagersMessageBoxRunsTheDialogAndEndsByClickEnterAndEscape) {
  ASSERT_NE(font, nullptr);
  JQGetModuleCOMDirector()->AddSubDirector(JQGetWinClassDirector());
  for (uint32 set = 0; set <= 5; ++set) {
    // Where the dialog's buttons will be: the same layout, probed first.
    cJQRefPtr<cJQWinDlg> probe = Laid("Replace the pattern?", "Pattern", set);
    const std::vector<cJQRect> buttons = Buttons(probe);
    main->RemoveChild(probe);
    const std::vector<uint32> ids = cJQWinDlg::ButtonsOf(set);
    ASSERT_EQ(buttons.size(), ids.size());

    // A click on the last button.
    Click(buttons.back().left + 50, buttons.back().top + 3);
    EXPECT_EQ(mgr->MessageBox("Replace the pattern?", "Pattern", set), sint32(ids.back())) << set;
    // Enter: the set's first button.
    Push(WM_KEYDOWN, VK_RETURN, 0);
    EXPECT_EQ(mgr->MessageBox("Replace the pattern?", "Pattern", set), sint32(ids.front())) << set;
    // Escape: Cancel when the set has it, else No, Abort or OK.
    Push(WM_KEYDOWN, VK_ESCAPE, 0);
    const uint32 escape = set == 3 ? kMsgBoxNo : set == 5 ? kMsgBoxAbort : set == 0 ? kMsgBoxOK : kMsgBoxCancel;
    EXPECT_EQ(mgr->MessageBox("Replace the pattern?", "Pattern", set), sint32(escape)) << set;
    EXPECT_EQ(main->FindChildByID(kJQWinDlgWindowID), nullptr);  // taken out again
  }
  // Alt+F4 answers as Escape does.
  Push(WM_SYSKEYDOWN, VK_MENU, 0);
  Push(WM_SYSKEYDOWN, 0x73, 0);
  EXPECT_EQ(mgr->MessageBox("Quit?", "", kMsgBoxSetYesNo), sint32(kMsgBoxNo));
  Push(WM_SYSKEYUP, 0x73, 0);
  Push(WM_KEYUP, VK_MENU, 0);
  Pump();
}

// Enter and Escape as a keyboard sends them (press, character, release): the
// press answers the box, the character and release that follow neither answer
// the next box nor type into the edit that had the focus behind the box.
TEST_F(MsgBox, KeyboardEnterAndEscapeAnswerOnceAndTypeNothingBehind) {
  ASSERT_NE(font, nullptr);
  JQGetModuleCOMDirector()->AddSubDirector(JQGetWinClassDirector());
  cJQRefPtr<cJQWinTextEdit> edit(new cJQWinTextEdit(kTextEditEditable));
  edit->SetAreaRect({10, 10, 200, 100});
  ASSERT_TRUE(main->AddChild(edit));
  edit->Create();
  ASSERT_EQ(mgr->SetFocus(edit), edit.get());
  auto press = [&](WPARAM key, WPARAM character) {
    Push(WM_KEYDOWN, key, 1);
    Push(WM_CHAR, character, 1);
    Push(WM_KEYUP, key, LPARAM(0xC0000001));
  };
  // The leftovers of one key reach the next box: it stays up for its own key.
  press(VK_RETURN, 13);
  EXPECT_EQ(mgr->MessageBox("Replace the pattern?", "Pattern", kMsgBoxSetYesNoCancel), sint32(kMsgBoxYes));
  press(VK_ESCAPE, 27);
  EXPECT_EQ(mgr->MessageBox("Replace the pattern?", "Pattern", kMsgBoxSetYesNoCancel), sint32(kMsgBoxCancel));
  Pump();
  EXPECT_EQ(std::string(edit->GetTextData(), edit->GetTextLength()), "");
  // With no box after it, they reach the window behind.
  press(VK_RETURN, 13);
  EXPECT_EQ(mgr->MessageBox("Replace the pattern?", "Pattern", kMsgBoxSetYesNo), sint32(kMsgBoxYes));
  Pump();
  EXPECT_EQ(std::string(edit->GetTextData(), edit->GetTextLength()), "");
  // The edit has the keys again.
  Push(WM_CHAR, 'a', 1);
  Pump();
  EXPECT_EQ(std::string(edit->GetTextData(), edit->GetTextLength()), "a");
  EXPECT_EQ(main->FindChildByID(kJQWinDlgWindowID), nullptr);
}

// A box asked from inside another modal run: a pie menu's owner that
// confirms the chosen item. The box takes the keys and the pointer from the
// menu while it shows, its answer comes back, and the menu's run then ends
// with the item; the window behind has its focus back and heard nothing.
TEST_F(MsgBox, AskedWhileAPieMenuRunsAndEndsBeforeIt) {
  ASSERT_NE(font, nullptr);
  JQGetModuleCOMDirector()->AddSubDirector(JQGetWinClassDirector());
  cJQRefPtr<cLogWin> owner(new cLogWin(90, {0, 0, 400, 300}));
  ASSERT_TRUE(main->AddChild(owner));
  ASSERT_EQ(mgr->SetFocus(owner), owner.get());
  cJQRefPtr<cJQWinPieMenu> menu(new cJQWinPieMenu());
  menu->SetOwner(owner);
  for (const char* t : {"Open", "Delete", "Rename"}) menu->AddItem(cJQString(t), nullptr);
  ASSERT_TRUE(main->AddChild(menu));
  std::vector<sint32> answers;
  owner->onMessage = [&](cLogWin*, cJQWinMessage* m) {
    if (m->type == kWinMsgCommand && uint32(m->p1) == kPieMenuNotifyChosen)
      answers.push_back(mgr->MessageBox("Delete the pattern?", "Pattern", kMsgBoxSetYesNo));
  };
  // The press east (Delete), its release, then Escape for the box (Escape
  // given to the menu would end it with nothing).
  Move(200, 150);
  Deliver();
  owner->got.clear();
  Down(245, 151);
  Up(245, 151);
  Push(WM_KEYDOWN, VK_ESCAPE, 1);
  Push(WM_KEYUP, VK_ESCAPE, LPARAM(0xC0000001));
  EXPECT_EQ(menu->Popup(200, 150, false, 1), 1u);
  EXPECT_EQ(answers, std::vector<sint32>{sint32(kMsgBoxNo)});
  EXPECT_FALSE(menu->IsVisible());
  EXPECT_EQ(main->FindChildByID(kJQWinDlgWindowID), nullptr);
  EXPECT_EQ(mgr->GetCapture(), nullptr);
  Deliver();
  EXPECT_EQ(mgr->GetFocus(), static_cast<cIJQWin*>(owner.get()));
  for (uint32 type : {kWinMsgKeyDown, kWinMsgKeyUp, kWinMsgCharacter}) EXPECT_TRUE(owner->Of(type).empty()) << type;
  owner->onMessage = nullptr;
}

// ---- The message box against a plain reference of its rules, through real input --------------

namespace {

bool Inside(const cJQRect& r, sint32 x, sint32 y) { return x >= r.left && x < r.right && y >= r.top && y < r.bottom; }

// Runs a step between the modal loop's passes.
class cBoxStepper final : public cJQSystemService {
 public:
  cBoxStepper() : cJQSystemService(0x7E5701B4, 0) {}
  bool Idle(uint32) override {
    if (step) step();
    return true;
  }
  std::function<void()> step;
};

// What the box does with the pointer and the keys: a press on a button holds
// it (and gives it the focus) and the release over it answers with its id; a
// press anywhere else on the dialog drags it (the title keeps the focus where
// it was, the rest of the dialog takes it); Enter answers with the focused
// button, else with the set's first one; Space answers with the focused
// button; Escape and Alt+F4 with Cancel, else No, Abort or OK; everything
// else, and any input outside the dialog, does nothing.
struct sBoxModel {
  enum eWhere { kOutside, kButton, kTitle, kMessage, kFace };
  std::vector<uint32> ids;
  sint32 x = 0, y = 0;  // the dialog's place
  sint32 anchorX = 0, anchorY = 0;
  bool dragging = false;
  sint32 held = -1;   // the button held by the pointer
  sint32 focus = -1;  // the focused button, -1 the dialog
  bool ended = false;
  uint32 result = 0;

  void End(uint32 id) {
    if (!ended) ended = true, result = id;
  }
  void Down(eWhere where, sint32 button, sint32 px, sint32 py) {
    if (where == kOutside) return;
    if (where == kButton) {
      held = button, focus = button;
      return;
    }
    if (where != kTitle) focus = -1;
    dragging = true, anchorX = px - x, anchorY = py - y;
  }
  void Move(sint32 px, sint32 py) {
    if (dragging) x = px - anchorX, y = py - anchorY;
  }
  void Up(bool overHeld) {
    if (held >= 0 && overHeld) End(ids[size_t(held)]);
    held = -1;
    dragging = false;
  }
  void Key(WPARAM key, bool alt) {
    if (key == VK_RETURN) End(focus >= 0 ? ids[size_t(focus)] : ids.front());
    if (key == VK_SPACE && focus >= 0) End(ids[size_t(focus)]);
    if (key == VK_ESCAPE || (key == 0x73 && alt)) End(cJQWinDlg::EscapeIdOf(SetOf()));
  }
  uint32 SetOf() const {
    for (uint32 set = 0; set <= 5; ++set)
      if (cJQWinDlg::ButtonsOf(set) == ids) return set;
    return 0;
  }
};

// A window that paints its whole area, under the box: what the box leaves
// when it moves is drawn again.
class cBoxBackdrop final : public cLogWin {
 public:
  cBoxBackdrop() : cLogWin(77, {0, 0, 400, 300}) {}
  bool Draw() override {
    if (cIJQPaintContext* pc = GetDrawContext()) {
      pc->SetColor(0xFF000000);
      pc->FillRect({0, 0, GetWidth(), GetHeight()});
    }
    return true;
  }
};

}  // namespace

// Seeded runs of the window manager's message box for every set, with and
// without a title, with short, empty, long and many-line messages: presses,
// drags and releases on the buttons, the title, the message, the dialog's
// face and outside it, right clicks, Enter, Escape, Space, Tab, arrows,
// Alt+F4 and characters through the output window. After every step the
// dialog's place, drag, held button and focus match the reference, the window
// behind gets no input while the box shows and has its focus back after, and
// the result is the reference's; the dialog's face and buttons are read back
// where the reference puts them.
TEST_F(MsgBox, RunsFollowTheReferenceStepByStep) {
  ASSERT_NE(font, nullptr);
  JQGetModuleCOMDirector()->AddSubDirector(JQGetWinClassDirector());
  cJQRefPtr<cBoxBackdrop> behind(new cBoxBackdrop());
  ASSERT_TRUE(main->AddChild(behind));
  cJQRefPtr<cBoxStepper> stepper(new cBoxStepper());
  ASSERT_TRUE(framework.JoinIdleList(stepper.get()));
  std::string longText;
  for (int i = 0; i < 40; ++i) longText += "pattern ";
  const std::string messages[] = {"Saved.", "", longText, "one\ntwo\nthree\nfour\nfive", "Replace the pattern?"};
  const uint32 colours[] = {0xC00000, 0xC00000, 0xC0C000, 0xC00000, 0x00C000, 0x00C000, 0x00C000};  // by id
  for (uint32 seed = 1; seed <= 60; ++seed) {
    std::mt19937 rng(seed);
    auto pick = [&](sint32 lo, sint32 hi) { return std::uniform_int_distribution<sint32>(lo, hi)(rng); };
    const uint32 set = uint32(pick(0, 5));
    const std::string& message = messages[pick(0, 4)];
    const char* title = pick(0, 1) ? "Pattern" : "";
    sBoxModel model;
    model.ids = cJQWinDlg::ButtonsOf(set);
    ASSERT_EQ(mgr->SetFocus(behind), behind.get());
    Move(5, 5);
    Deliver();
    behind->got.clear();

    std::string trail = "seed " + std::to_string(seed) + ": set " + std::to_string(set) + " message " +
                        std::to_string(message.size()) + (*title ? " titled" : "");
    cJQWinDlg* dialog = nullptr;
    std::vector<cJQRect> buttons;  // relative to the dialog
    cJQRect titleArea, messageArea;
    sint32 width = 0, height = 0;
    bool stopped = false;
    sint32 steps = 0;
    std::vector<std::function<void()>> pending;  // the rest of a gesture
    auto check = [&] {
      SCOPED_TRACE(trail);
      EXPECT_EQ(dialog->GetLeft(), model.x);
      EXPECT_EQ(dialog->GetTop(), model.y);
      EXPECT_EQ(dialog->GetFlag(winflag_dragging), model.dragging);
      cIJQWin* capture = mgr->GetCapture();
      if (model.held >= 0)
        EXPECT_EQ(capture, dialog->FindChildByID(model.ids[size_t(model.held)]));
      else if (model.dragging)
        EXPECT_EQ(capture, static_cast<cIJQWin*>(dialog));
      else
        EXPECT_EQ(capture, nullptr);
      EXPECT_EQ(mgr->GetFocus(), model.focus >= 0 ? dialog->FindChildByID(model.ids[size_t(model.focus)])
                                                  : static_cast<cIJQWin*>(dialog));
      for (const cJQWinMessage& m : behind->got)
        EXPECT_FALSE(m.type >= kWinMsgMouseDownL && m.type <= kWinMsgMouseWheel) << "mouse " << m.type << " behind";
      for (uint32 type : {kWinMsgKeyDown, kWinMsgKeyUp, kWinMsgCharacter})
        EXPECT_TRUE(behind->Of(type).empty()) << "key " << type << " behind";
    };
    auto look = [&] {
      SCOPED_TRACE(trail);
      Frame();
      auto at = [&](sint32 px, sint32 py) -> sint64 {
        return px >= 0 && py >= 0 && px < 400 && py < 300 ? sint64(At(px, py)) : -1;
      };
      const sint32 x = model.x, y = model.y;
      for (auto [px, py, colour] : {std::tuple{x, y + height / 2, 0xFFFFFFu},
                                    {x + width - 1, y + height / 2, 0x808080u},
                                    {x + 3, y + height - 3, 0x7C90FFu}})
        if (at(px, py) >= 0) {
          EXPECT_EQ(at(px, py), sint64(colour)) << px << "," << py;
        }
      if (at(x - 1, y + height / 2) >= 0) {
        EXPECT_EQ(at(x - 1, y + height / 2), 0) << "left of the dialog";
      }
      for (size_t i = 0; i < buttons.size(); ++i) {
        const sint32 bx = x + buttons[i].left + 2, by = y + buttons[i].top + 2;
        const uint32 id = model.ids[i];
        if (at(bx, by) >= 0) {
          EXPECT_EQ(at(bx, by), sint64(colours[id - kMsgBoxAbort])) << "button " << i;
        }
      }
    };
    // A point of a kind, on screen, in the dialog's current place.
    auto pointIn = [&](sBoxModel::eWhere where, sint32 button, sint32* px, sint32* py) {
      for (int tries = 0; tries < 200; ++tries) {
        const sint32 qx = pick(0, 399), qy = pick(0, 299);
        const sint32 lx = qx - model.x, ly = qy - model.y;
        const bool inDialog = lx >= 0 && ly >= 0 && lx < width && ly < height;
        sint32 onButton = -1;
        for (size_t i = 0; i < buttons.size(); ++i)
          if (Inside(buttons[i], lx, ly)) onButton = sint32(i);
        const bool onTitle = *title && Inside(titleArea, lx, ly), onMessage = Inside(messageArea, lx, ly);
        sBoxModel::eWhere got = !inDialog       ? sBoxModel::kOutside
                                : onButton >= 0 ? sBoxModel::kButton
                                : onTitle       ? sBoxModel::kTitle
                                : onMessage     ? sBoxModel::kMessage
                                                : sBoxModel::kFace;
        if (got == where && (where != sBoxModel::kButton || onButton == button)) {
          *px = qx, *py = qy;
          return true;
        }
      }
      return false;
    };
    stepper->step = [&] {
      if (stopped) return;
      if (!dialog) {
        dialog = dynamic_cast<cJQWinDlg*>(main->FindChildByID(kJQWinDlgWindowID));
        if (!dialog) return;
        model.x = dialog->GetLeft(), model.y = dialog->GetTop();
        width = dialog->GetWidth(), height = dialog->GetHeight();
        for (uint32 id : model.ids) {
          cIJQWin* b = dialog->FindChildByID(id);
          buttons.push_back(b ? b->GetAreaRef() : cJQRect{});
        }
        if (cIJQWinText* t = dialog->GetTitleControl()) titleArea = t->GetWindow()->GetAreaRef();
        if (cIJQWinText* m = dialog->GetMessageControl()) messageArea = m->GetWindow()->GetAreaRef();
        look();
      }
      check();
      if (HasFailure() || ++steps > 60) {
        stopped = true;
        if (HasFailure()) ADD_FAILURE() << trail;
        mgr->EndModal(dialog, 0);
        model.End(0);
        return;
      }
      if (model.ended) return;
      if (!pending.empty()) {
        auto next = pending.front();
        pending.erase(pending.begin());
        next();
        if (pending.empty() && steps % 3 == 0) look();
        return;
      }
      const sint32 what = pick(0, 99);
      if (what < 55) {
        // A press somewhere, moves, and a release somewhere.
        const auto where = sBoxModel::eWhere(pick(0, 4));
        const sint32 button = pick(0, sint32(model.ids.size()) - 1);
        sint32 px = 0, py = 0;
        if (!pointIn(where, button, &px, &py)) return;
        trail += " down" + std::string("obtmf").substr(size_t(where), 1) + "(" + std::to_string(px) + "," +
                 std::to_string(py) + ")";
        Down(px, py);
        model.Down(where, button, px, py);
        const sint32 moves = pick(0, 2);
        for (sint32 k = 0; k <= moves; ++k) {
          const bool last = k == moves;
          pending.push_back([&, last] {
            // Mostly a short way, and back over the held button at times.
            sint32 qx = std::clamp(model.dragging ? model.x + model.anchorX + pick(-30, 30) : pick(0, 399), 0, 399);
            sint32 qy = std::clamp(model.dragging ? model.y + model.anchorY + pick(-30, 30) : pick(0, 299), 0, 299);
            if (model.held >= 0 && pick(0, 1)) pointIn(sBoxModel::kButton, model.held, &qx, &qy);
            if (!last) {
              trail += " move(" + std::to_string(qx) + "," + std::to_string(qy) + ")";
              Move(qx, qy, true);
              model.Move(qx, qy);
              return;
            }
            trail += " up(" + std::to_string(qx) + "," + std::to_string(qy) + ")";
            const bool over = model.held >= 0 && Inside(buttons[size_t(model.held)], qx - model.x, qy - model.y);
            Up(qx, qy);
            model.Up(over);
          });
        }
      } else if (what < 62) {
        const auto where = sBoxModel::eWhere(pick(0, 4));
        const sint32 button = pick(0, sint32(model.ids.size()) - 1);
        sint32 px = 0, py = 0;
        if (!pointIn(where, button, &px, &py)) return;
        trail += " right click(" + std::to_string(px) + "," + std::to_string(py) + ")";
        Push(WM_RBUTTONDOWN, MK_RBUTTON, MAKELPARAM(px, py));
        Push(WM_RBUTTONUP, 0, MAKELPARAM(px, py));
        if (where == sBoxModel::kButton) model.focus = button;
        if (where == sBoxModel::kFace || where == sBoxModel::kMessage) model.focus = -1;
      } else if (what < 66) {
        const sint32 px = pick(0, 399), py = pick(0, 299);
        trail += " move(" + std::to_string(px) + "," + std::to_string(py) + ")";
        Move(px, py);
      } else if (what < 92) {
        const WPARAM keys[] = {WPARAM(VK_TAB), WPARAM(VK_LEFT),   WPARAM(VK_RIGHT),  WPARAM(VK_DOWN),  WPARAM(VK_SPACE),
                               WPARAM('A'),    WPARAM(VK_F1 + 3), WPARAM(VK_RETURN), WPARAM(VK_ESCAPE)};
        // The answering keys are rarer than the others.
        const WPARAM key = keys[pick(0, 12) % 9];
        trail += " key " + std::to_string(key);
        Push(WM_KEYDOWN, key, 1);
        if (key == VK_RETURN || key == VK_ESCAPE || key == VK_SPACE || key == VK_TAB || key == 'A')
          Push(WM_CHAR, key == 'A' ? WPARAM('a') : key, 1);
        Push(WM_KEYUP, key, LPARAM(0xC0000001));
        model.Key(key, false);
      } else if (what < 94) {
        trail += " alt+f4";
        // The releases a step later: the modifiers are read when the press is
        // handled.
        Push(WM_SYSKEYDOWN, VK_MENU, 0);
        Push(WM_SYSKEYDOWN, 0x73, 0);
        model.Key(0x73, true);
        pending.push_back([&] {
          Push(WM_SYSKEYUP, 0x73, 0);
          Push(WM_KEYUP, VK_MENU, 0);
        });
      } else {
        const char c = char('a' + pick(0, 25));
        trail += std::string(" char ") + c;
        Push(WM_CHAR, WPARAM(c), 1);
      }
    };
    const sint32 result = mgr->MessageBox(message.c_str(), title, set);
    stepper->step = nullptr;
    if (stopped && HasFailure()) break;
    SCOPED_TRACE(trail);
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(model.ended);
    EXPECT_EQ(uint32(result), model.result);
    EXPECT_EQ(main->FindChildByID(kJQWinDlgWindowID), nullptr);
    // The window behind has its focus back and heard nothing meanwhile.
    EXPECT_EQ(mgr->GetFocus(), static_cast<cIJQWin*>(behind.get()));
    for (const cJQWinMessage& m : behind->got)
      EXPECT_FALSE(m.type >= kWinMsgMouseDownL && m.type <= kWinMsgMouseWheel && m.type != kWinMsgMouseMove)
          << "mouse " << m.type << " behind";
    // The rest of a gesture the answer cut short.
    Up(5, 5);
    Push(WM_KEYUP, VK_MENU, 0);
    Deliver();
    behind->got.clear();
    if (HasFailure()) break;
  }
  framework.LeaveIdleList(stepper.get());
}
