// The message-box dialog: widths and button positions for every button set,
// the title line, widening for long messages (and its stop at the main
// window's width), refused sets, dragging, its pixels read back, and the
// window manager's MessageBox finding the dialog by class id through the
// class directory, ended by a click, Enter and Escape for every set.
#include <gtest/gtest.h>

#include "framework/core/JQCOM.h"
#include "framework/core/JQDirector.h"
#include "ui/controls/JQWinBtn.h"
#include "ui/controls/JQWinClassDirector.h"
#include "ui/controls/JQWinDlg.h"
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
