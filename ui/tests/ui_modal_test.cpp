// Modal windows on the output window's queue: DoModal with its value messages,
// focus and adoption, clicks outside the modal window, nested dialogs, the
// loop's other ends (WM_QUIT, a window that goes away, a second loop for the
// same window, a late end request), the message box and the dialog behaviours.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <string>

#include "framework/core/JQMessageServer.h"
#include "ui/manager/JQWinDlgSupport.h"
#include "ui/tests/support/UIDeviceStack.h"
#include "ui/tests/support/UILogWin.h"

using namespace nUITest;
using namespace nJQWin;

namespace {

class Modal : public testing::Test, protected cUIDeviceStack {
 protected:
  void SetUp() override { StartUI(96, 64); }
  void TearDown() override { StopUI(); }
};

constexpr uint32 kPoke = 600;  // a posted message that makes a handler act

// Records the modal value messages.
class cModalNotices final : public cIJQValueMessageListener {
 public:
  bool QueryInterface(uint32, void**) override { return false; }
  uint32 AddRef() override { return 2; }
  uint32 Release() override { return 1; }
  bool DoMessage(cJQValueMessage* message) override {
    got.push_back(*message);
    return true;
  }
  std::vector<cJQValueMessage> got;
};

// A message-box provider whose dialog window ends at a click with the OK id.
class cTestMsgBox final : public cIJQWinMsgBox {
 public:
  cTestMsgBox() : mWindow(new cLogWin(0xA999B756, {20, 10, 70, 40})) {
    mWindow->onMessage = [this](cLogWin* self, cJQWinMessage* m) {
      if (m->type == kWinMsgMouseDownL) JQWinDlgEndDialog(self, 0x5301814A);
    };
  }
  bool QueryInterface(uint32 iid, void** out) override {
    if (iid != kIIDJQWinMsgBox && iid != kIIDJQUnknown) return false;
    *out = static_cast<cIJQWinMsgBox*>(this);
    AddRef();
    return true;
  }
  uint32 AddRef() override { return ++refs; }
  uint32 Release() override { return --refs; }
  cIJQWin* GetWindow() override { return mWindow; }
  bool SetMessage(const char*, uint32) override { return false; }
  bool SetMessageAndTitle(const char* message, const char* title, uint32 buttons) override {
    setup = std::string(message) + "|" + title + "|" + std::to_string(buttons);
    return true;
  }
  bool Destroy() override { return mWindow->Destroy(); }
  void SetTitleColor(uint8, uint8, uint8) override {}
  void SetTitleColorNative(uint32) override {}
  cIJQWinBtn* GetFirstButton() override { return nullptr; }
  cIJQWinBtn* GetLastButton() override { return nullptr; }
  cIJQWinText* GetTitleControl() override { return nullptr; }
  cIJQWinText* GetMessageControl() override { return nullptr; }

  cLogWin* Window() { return mWindow; }
  int refs = 0;
  std::string setup;

 private:
  cJQRefPtr<cLogWin> mWindow;
};

// Hands the provider out for the message server's request.
class cProviderListener final : public cIJQMessageListener {
 public:
  explicit cProviderListener(cIJQWinMsgBox* box) : mpBox(box) {}
  bool QueryInterface(uint32, void**) override { return false; }
  uint32 AddRef() override { return 2; }
  uint32 Release() override { return 1; }
  bool DoMessage(cIJQMessage* message) override {
    if (message->GetType() != kMsgMessageBoxRequest || message->GetData0() != kIIDJQWinMsgBox) return false;
    auto** slot = reinterpret_cast<cIJQUnknown**>(message->GetData1());
    mpBox->AddRef();
    *slot = mpBox;
    return true;
  }

 private:
  cIJQWinMsgBox* mpBox;
};

}  // namespace

TEST_F(Modal, ADialogRunsAdoptedEndsOnItsRequestAndClicksOutsideReachNothing) {
  cIJQWin* main = mgr->GetMainWindow();
  cJQRefPtr<cLogWin> other(new cLogWin(1, {50, 10, 90, 50}));
  ASSERT_TRUE(main->AddChild(other));
  mgr->SetFocus(other);
  cModalNotices notices;
  valueServer->AddListener(&notices, kMsgModalBegin);
  valueServer->AddListener(&notices, kMsgModalEnd);

  cJQRefPtr<cLogWin> dialog(new cLogWin(5, {10, 10, 40, 30}));
  dialog->Hide();
  bool sawLoopState = false;
  dialog->onMessage = [&](cLogWin* self, cJQWinMessage* m) {
    if (m->type != kWinMsgMouseDownL) return;
    sawLoopState = self->GetParent() == main && self->GetFlag(winflag_modal) && mgr->GetModalDepth() == 1 &&
                   mgr->GetModalWindow() == self && mgr->IsModal() && self->IsVisible();
    mgr->EndModal(self, 42);
  };
  Click(60, 20);  // on the other window: outside the modal one
  Click(15, 15);
  EXPECT_EQ(mgr->DoModal(dialog), 42u);
  EXPECT_TRUE(sawLoopState);
  EXPECT_TRUE(other->Of(kWinMsgMouseDownL).empty());
  EXPECT_TRUE(other->Of(kWinMsgMouseUpL).empty());
  // Afterwards: detached from the main window, not modal, the focus back.
  EXPECT_EQ(dialog->GetParent(), nullptr);
  EXPECT_FALSE(dialog->GetFlag(winflag_modal));
  EXPECT_EQ(mgr->GetModalDepth(), 0);
  EXPECT_EQ(mgr->GetModalWindow(), nullptr);
  EXPECT_EQ(mgr->GetFocus(), other.get());
  ASSERT_EQ(notices.got.size(), 2u);
  EXPECT_EQ(notices.got[0], cJQValueMessage(kMsgModalBegin, 5, JQValueWord(dialog.get()), 0));
  EXPECT_EQ(notices.got[1], cJQValueMessage(kMsgModalEnd, 5, JQValueWord(dialog.get()), 0));
  valueServer->RemoveListener(&notices, kMsgModalBegin);
  valueServer->RemoveListener(&notices, kMsgModalEnd);

  // A window nobody holds is kept alive by the loop and freed at its end.
  bool freed = false;
  auto* loose = new cLogWin(6, {10, 10, 40, 30}, &freed);
  loose->onMessage = [&](cLogWin* self, cJQWinMessage* m) {
    if (m->type == kPoke) mgr->EndModal(self, 1);
  };
  mgr->PostMessage(loose, kPoke, 0, 0, 0);
  EXPECT_EQ(mgr->DoModal(loose), 1u);
  EXPECT_TRUE(freed);
  EXPECT_EQ(mgr->GetFocus(), other.get());
}

// The dialog's action takes the field that had the focus out of the tree (a
// "delete" confirmed, a page closed): the focus must not go back to it after
// the loop, where keys would go into a window no longer on screen and the
// focus would keep it alive.
TEST_F(Modal, TheFocusDoesNotGoBackToAFieldTheDialogTookAway) {
  cIJQWin* main = mgr->GetMainWindow();
  struct sCase {
    const char* name;
    void (*act)(cIJQWin* main, cLogWin* panel, cLogWin* field);
  };
  const sCase cases[] = {
      {"destroyed", [](cIJQWin*, cLogWin* panel, cLogWin* field) { panel->DestroyChild(field); }},
      {"its panel removed", [](cIJQWin* main, cLogWin* panel, cLogWin*) { main->RemoveChild(panel); }},
  };
  for (const sCase& c : cases) {
    SCOPED_TRACE(c.name);
    cJQRefPtr<cLogWin> panel(new cLogWin(1, {50, 10, 90, 50}));
    ASSERT_TRUE(main->AddChild(panel));
    bool freed = false;
    cLogWin* field = new cLogWin(2, {5, 5, 30, 20}, &freed);
    ASSERT_TRUE(panel->AddChild(field));  // the tree holds the only reference
    ASSERT_EQ(mgr->SetFocus(field), static_cast<cIJQWin*>(field));
    cJQRefPtr<cLogWin> dialog(new cLogWin(3, {10, 10, 40, 30}));
    dialog->onMessage = [&](cLogWin* self, cJQWinMessage* m) {
      if (m->type != kPoke) return;
      c.act(main, panel, field);
      mgr->EndModal(self, 1);
    };
    mgr->PostMessage(dialog, kPoke, 0, 0, 0);
    ASSERT_EQ(mgr->DoModal(dialog), 1u);
    EXPECT_NE(mgr->GetFocus(), static_cast<cIJQWin*>(field));
    if (main->IsChild(panel)) main->RemoveChild(panel);
    panel = nullptr;
    EXPECT_TRUE(freed);
  }
}

// While a dialog runs modally the keys stay with it, also when the focus is
// not in it any more: its field was disabled inside a panel that takes no
// focus (the focus falls back to the main window), a program cleared the
// focus, or the dialog itself takes no focus and the focus stayed on the
// window behind it. Shortcuts of the windows behind must not act meanwhile.
// A dialog that hid itself to close (its loop ends at its end request, which
// waits behind the keys already typed) takes them no more than the mouse.
TEST_F(Modal, KeysStayWithTheModalWindowWhenTheFocusIsNotInIt) {
  cLogWin* main = new cLogWin(0, {0, 0, 96, 64});
  mgr->SetMainWindow(main);
  struct sCase {
    const char* name;
    bool dialogTakesFocus;
    void (*act)(cJQWinMgr* mgr, cLogWin* dialog, cLogWin* field);
    size_t dialogKeys;
  };
  const sCase cases[] = {
      {"field disabled", true,
       [](cJQWinMgr*, cLogWin*, cLogWin* field) { field->SetFlag(winflag_enabled, false); }, 1},
      {"focus cleared", true, [](cJQWinMgr* mgr, cLogWin*, cLogWin*) { mgr->SetFocus(nullptr); }, 1},
      {"dialog takes no focus", false, [](cJQWinMgr*, cLogWin*, cLogWin*) {}, 1},
      {"dialog hidden", true, [](cJQWinMgr*, cLogWin* dialog, cLogWin*) { dialog->Hide(); }, 0},
  };
  for (const sCase& c : cases) {
    SCOPED_TRACE(c.name);
    cJQRefPtr<cLogWin> behind(new cLogWin(1, {50, 10, 90, 50}));
    ASSERT_TRUE(main->AddChild(behind));
    ASSERT_EQ(mgr->SetFocus(behind), static_cast<cIJQWin*>(behind.get()));
    cJQRefPtr<cLogWin> dialog(new cLogWin(2, {10, 10, 40, 40}));
    dialog->SetFlag(winflag_acceptfocus, c.dialogTakesFocus);
    cJQRefPtr<cLogWin> panel(new cLogWin(3, {0, 0, 30, 30}));
    panel->SetFlag(winflag_acceptfocus, false);
    cJQRefPtr<cLogWin> field(new cLogWin(4, {2, 2, 20, 10}));
    ASSERT_TRUE(dialog->AddChild(panel));
    ASSERT_TRUE(panel->AddChild(field));
    main->got.clear();
    dialog->onMessage = [&](cLogWin* self, cJQWinMessage* m) {
      if (m->type == kPoke && m->p1 == 1) {
        if (c.dialogTakesFocus) {
          EXPECT_EQ(mgr->SetFocus(field), static_cast<cIJQWin*>(field.get()));
        }
        c.act(mgr, self, field);
        Push(WM_KEYDOWN, 'Q', 1);
        Push(WM_CHAR, 'q', 1);
        Push(WM_KEYUP, 'Q', 0xC0000001);
        mgr->PostMessage(self, kPoke, 2, 0, 0);  // after the keys
      } else if (m->type == kPoke && m->p1 == 2) {
        mgr->EndModal(self, 1);
      }
    };
    mgr->PostMessage(dialog, kPoke, 1, 0, 0);
    ASSERT_EQ(mgr->DoModal(dialog), 1u);
    for (cLogWin* w : {main, behind.get()}) {
      EXPECT_TRUE(w->Of(kWinMsgKeyDown).empty()) << "window " << w->GetID();
      EXPECT_TRUE(w->Of(kWinMsgCharacter).empty()) << "window " << w->GetID();
      EXPECT_TRUE(w->Of(kWinMsgKeyUp).empty()) << "window " << w->GetID();
    }
    EXPECT_EQ(dialog->Of(kWinMsgKeyDown).size(), c.dialogKeys);
    EXPECT_EQ(dialog->Of(kWinMsgCharacter).size(), c.dialogKeys);
    EXPECT_EQ(dialog->Of(kWinMsgKeyUp).size(), c.dialogKeys);
    dialog->onMessage = nullptr;
    main->RemoveChild(behind);
  }
  // Without a modal window a disabled focus window still sends the keys to
  // the main window.
  cJQRefPtr<cLogWin> field(new cLogWin(5, {2, 2, 20, 10}));
  ASSERT_TRUE(main->AddChild(field));
  ASSERT_EQ(mgr->SetFocus(field), static_cast<cIJQWin*>(field.get()));
  field->SetFlag(winflag_enabled, false);
  mgr->SetFocus(field);
  main->got.clear();
  Push(WM_KEYDOWN, 'Q', 1);
  Pump();
  EXPECT_EQ(main->Of(kWinMsgKeyDown).size(), 1u);
  Push(WM_KEYUP, 'Q', 0xC0000001);
  Pump();
}

namespace {

// A window that posts a command to its owner at a left release, as a button
// does: the command is delivered by the next round of posted messages.
cJQRefPtr<cLogWin> PostingButton(cJQWinMgr* mgr, uint32 id, cJQRect area, cIJQWin* parent, cIJQWin* owner) {
  cJQRefPtr<cLogWin> button(new cLogWin(id, area));
  EXPECT_TRUE(parent->AddChild(button));
  button->onMessage = [mgr, owner](cLogWin* self, cJQWinMessage* m) {
    if (m->type == kWinMsgMouseUpL) mgr->PostMessage(owner, kWinMsgCommand, 1, self->GetID(), 0);
  };
  return button;
}

}  // namespace

// All the input of a frame is routed before the posted messages are
// delivered: the second click of a double click, or a click on another
// screen's button, has already posted its command when the first command
// opens a dialog. Those commands are input taken before the dialog showed and
// must not reach windows outside it while it runs (nor later), whoever's
// dialog it is; the dialog's own buttons go on working.
TEST_F(Modal, CommandsOfClicksTakenBeforeADialogShowedDoNotReachTheWindowsBehindIt) {
  cIJQWin* main = mgr->GetMainWindow();
  enum ePlace { kInsideOwner, kAdopted, kOnMain };
  struct sCase {
    const char* name;
    ePlace place;
    bool doubleClick;  // on A's button; else a click on A's, then on B's
  };
  const sCase cases[] = {
      {"double click, dialog inside its owner", kInsideOwner, true},
      {"double click, adopted dialog", kAdopted, true},
      {"another screen's button, dialog inside its owner", kInsideOwner, false},
      {"another screen's button, dialog on the main window", kOnMain, false},
  };
  for (const sCase& c : cases) {
    SCOPED_TRACE(c.name);
    cJQRefPtr<cLogWin> a(new cLogWin(1, {0, 0, 48, 64})), b(new cLogWin(2, {48, 0, 96, 64}));
    ASSERT_TRUE(main->AddChild(a));
    ASSERT_TRUE(main->AddChild(b));
    auto aButton = PostingButton(mgr, 11, {2, 2, 20, 12}, a, a);
    auto bButton = PostingButton(mgr, 21, {2, 2, 20, 12}, b, b);
    cJQRefPtr<cLogWin> dialog(new cLogWin(3, {4, 30, 44, 60}));
    if (c.place == kInsideOwner) {
      ASSERT_TRUE(a->AddChild(dialog));
    } else if (c.place == kOnMain) {
      ASSERT_TRUE(main->AddChild(dialog));
    }
    auto dButton = PostingButton(mgr, 31, {2, 2, 18, 12}, dialog, dialog);
    uint32 result = 0;
    a->onMessage = [&](cLogWin*, cJQWinMessage* m) {
      if (m->type != kWinMsgCommand || a->Of(kWinMsgCommand).size() != 1) return;
      mgr->PostMessage(dialog, kPoke, 0, 0, 0);
      result = mgr->DoModal(dialog);
    };
    dialog->onMessage = [&](cLogWin* self, cJQWinMessage* m) {
      if (m->type == kPoke) {
        Click(10, 36);  // the dialog's button: (6, 32) to (22, 42) on the screen
      } else if (m->type == kWinMsgCommand) {
        mgr->EndModal(self, 7);
      }
    };
    if (c.doubleClick) {
      Push(WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(8, 6));
      Push(WM_LBUTTONUP, 0, MAKELPARAM(8, 6));
      Push(WM_LBUTTONDBLCLK, MK_LBUTTON, MAKELPARAM(8, 6));
      Push(WM_LBUTTONUP, 0, MAKELPARAM(8, 6));
    } else {
      Click(8, 6);
      Click(56, 6);
    }
    Pump();  // the whole frame's input first, as the main loop takes it
    Tick();
    EXPECT_EQ(result, 7u);
    Pump();
    Tick();
    Tick();
    EXPECT_EQ(a->Of(kWinMsgCommand).size(), 1u);
    EXPECT_EQ(b->Of(kWinMsgCommand).size(), 0u);
    EXPECT_EQ(dialog->Of(kWinMsgCommand).size(), 1u);
    EXPECT_EQ(mgr->GetModalDepth(), 0);
    a->onMessage = nullptr;
    dialog->onMessage = nullptr;
    if (cIJQWin* parent = dialog->GetParent()) parent->RemoveChild(dialog);
    main->RemoveChild(a);
    main->RemoveChild(b);
  }
}

// A dialog that opens a message box is a window behind it meanwhile: the
// second click of a double click on the dialog's button does not reach the
// dialog while the box is up, and once the box has closed the dialog takes
// clicks again.
TEST_F(Modal, ADialogBehindAMessageBoxTakesNoStaleCommandsAndWorksAgainAfterIt) {
  cJQRefPtr<cLogWin> dialog(new cLogWin(1, {0, 0, 60, 60}));
  auto dButton = PostingButton(mgr, 11, {2, 2, 20, 12}, dialog, dialog);
  cJQRefPtr<cLogWin> box(new cLogWin(2, {30, 30, 60, 60}));
  ASSERT_TRUE(dialog->AddChild(box));
  auto boxButton = PostingButton(mgr, 21, {2, 2, 20, 12}, box, box);
  size_t commandsDuringBox = 0;
  uint32 boxResult = 0;
  int step = 0;
  dialog->onMessage = [&](cLogWin* self, cJQWinMessage* m) {
    if (m->type == kPoke) {
      if (step == 0) {  // a double click on the dialog's button
        Push(WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(8, 6));
        Push(WM_LBUTTONUP, 0, MAKELPARAM(8, 6));
        Push(WM_LBUTTONDBLCLK, MK_LBUTTON, MAKELPARAM(8, 6));
        Push(WM_LBUTTONUP, 0, MAKELPARAM(8, 6));
      } else {  // after the box: a click on the dialog's button again
        Click(8, 6);
      }
      return;
    }
    if (m->type != kWinMsgCommand) return;
    if (++step == 1) {
      const size_t before = self->Of(kWinMsgCommand).size();
      mgr->PostMessage(box, kPoke, 0, 0, 0);
      boxResult = mgr->DoModal(box);
      commandsDuringBox = self->Of(kWinMsgCommand).size() - before;
      mgr->PostMessage(self, kPoke, 0, 0, 0);
    } else {
      mgr->EndModal(self, 5);
    }
  };
  box->onMessage = [&](cLogWin* self, cJQWinMessage* m) {
    if (m->type == kPoke) Click(36, 36);  // the box's own button
    if (m->type == kWinMsgCommand) mgr->EndModal(self, 8);
  };
  mgr->PostMessage(dialog, kPoke, 0, 0, 0);
  EXPECT_EQ(mgr->DoModal(dialog), 5u);
  EXPECT_EQ(boxResult, 8u);
  EXPECT_EQ(commandsDuringBox, 0u);
  EXPECT_EQ(step, 2);
  EXPECT_EQ(dialog->Of(kWinMsgCommand).size(), 2u);
  EXPECT_EQ(box->Of(kWinMsgCommand).size(), 1u);
}

// Key shortcuts of the windows around a dialog: a screen previews the keys of
// its fields (zoom, rotate, next field) and a dialog its own (Escape cancels).
// While a dialog of the screen runs (inside the screen or adopted), and while
// a message box of the dialog runs, the windows outside the innermost modal
// window preview nothing: the keys go to the modal window's field. The
// message filters still preview every key.
TEST_F(Modal, WindowsOutsideTheModalWindowDoNotPreviewItsKeys) {
  cLogWin* main = new cLogWin(0, {0, 0, 96, 64});
  mgr->SetMainWindow(main);
  struct sFilter final : public cIJQWinMsgHook {
    bool QueryInterface(uint32, void**) override { return false; }
    uint32 AddRef() override { return 2; }
    uint32 Release() override { return 1; }
    bool HookMessage(cIJQWin*, cJQWinMessage* m) override {
      if (m->type == kWinMsgKeyPreview) ++previews;
      return false;
    }
    int previews = 0;
  } filter;
  mgr->AddMessageFilter(&filter);
  for (bool inside : {true, false}) {
    SCOPED_TRACE(inside ? "the dialog inside its screen" : "an adopted dialog");
    cJQRefPtr<cLogWin> screen(new cLogWin(1, {0, 0, 96, 64}));
    ASSERT_TRUE(main->AddChild(screen));
    screen->takes = {kWinMsgKeyPreview};
    cJQRefPtr<cLogWin> dialog(new cLogWin(2, {10, 10, 60, 50}));
    if (inside) {
      ASSERT_TRUE(screen->AddChild(dialog));
    }
    cJQRefPtr<cLogWin> field(new cLogWin(3, {2, 2, 30, 10}));
    ASSERT_TRUE(dialog->AddChild(field));
    cJQRefPtr<cLogWin> box(new cLogWin(4, {20, 20, 40, 30}));
    ASSERT_TRUE(dialog->AddChild(box));
    box->Hide();
    cJQRefPtr<cLogWin> boxField(new cLogWin(5, {2, 2, 10, 8}));
    ASSERT_TRUE(box->AddChild(boxField));
    main->got.clear();
    filter.previews = 0;
    size_t dialogPreviewsDuringBox = 99;
    dialog->onMessage = [&](cLogWin* self, cJQWinMessage* m) {
      if (m->type != kPoke) return;
      if (m->p1 == 1) {
        mgr->SetFocus(field);
        Push(WM_KEYDOWN, VK_ADD, 1);
        Push(WM_CHAR, '+', 1);
        Push(WM_KEYUP, VK_ADD, 0xC0000001);
        mgr->PostMessage(self, kPoke, 2, 0, 0);
      } else if (m->p1 == 2) {
        // The message box: its field has the focus; the dialog is behind it.
        box->onMessage = [&](cLogWin* b, cJQWinMessage* bm) {
          if (bm->type == kPoke && bm->p1 == 1) {
            mgr->SetFocus(boxField);
            Push(WM_KEYDOWN, VK_ESCAPE, 1);
            Push(WM_KEYUP, VK_ESCAPE, 0xC0000001);
            mgr->PostMessage(b, kPoke, 2, 0, 0);
          } else if (bm->type == kPoke) {
            mgr->EndModal(b, 1);
          }
        };
        const size_t before = self->Of(kWinMsgKeyPreview).size();
        mgr->PostMessage(box, kPoke, 1, 0, 0);
        EXPECT_EQ(mgr->DoModal(box), 1u);
        dialogPreviewsDuringBox = self->Of(kWinMsgKeyPreview).size() - before;
        mgr->EndModal(self, 1);
      }
    };
    mgr->PostMessage(dialog, kPoke, 1, 0, 0);
    ASSERT_EQ(mgr->DoModal(dialog), 1u);
    EXPECT_TRUE(screen->Of(kWinMsgKeyPreview).empty());
    EXPECT_TRUE(main->Of(kWinMsgKeyPreview).empty());
    EXPECT_EQ(dialogPreviewsDuringBox, 0u);
    EXPECT_EQ(dialog->Of(kWinMsgKeyPreview).size(), 3u);  // its field's keys
    EXPECT_EQ(field->Of(kWinMsgKeyDown).size(), 1u);
    EXPECT_EQ(field->Of(kWinMsgCharacter).size(), 1u);
    EXPECT_EQ(field->Of(kWinMsgKeyUp).size(), 1u);
    EXPECT_EQ(boxField->Of(kWinMsgKeyDown).size(), 1u);
    EXPECT_EQ(boxField->Of(kWinMsgKeyUp).size(), 1u);
    EXPECT_EQ(filter.previews, 5);
    dialog->onMessage = nullptr;
    box->onMessage = nullptr;
    if (cIJQWin* parent = dialog->GetParent()) parent->RemoveChild(dialog);
    main->RemoveChild(screen);
  }
  // Without a dialog the screen previews its fields' keys.
  cJQRefPtr<cLogWin> screen(new cLogWin(1, {0, 0, 96, 64}));
  ASSERT_TRUE(main->AddChild(screen));
  cJQRefPtr<cLogWin> field(new cLogWin(3, {2, 2, 30, 10}));
  ASSERT_TRUE(screen->AddChild(field));
  mgr->SetFocus(field);
  Push(WM_KEYDOWN, VK_ADD, 1);
  Push(WM_KEYUP, VK_ADD, 0xC0000001);
  Pump();
  EXPECT_EQ(screen->Of(kWinMsgKeyPreview).size(), 2u);
  mgr->RemoveMessageFilter(&filter);
  main->RemoveChild(screen);
}

// The mouse around a dialog's life: a window behind that holds the capture
// when the dialog opens loses it and takes none of the pointer's later moves
// and release; a dialog that closes while its button is held leaves no
// capture behind; a dialog inside its owner ends when the owner is destroyed
// while it is up, an adopted dialog owned by it goes on; the windows left take
// clicks again.
TEST_F(Modal, TheCaptureAndTheOwnerAroundADialogsLife) {
  cIJQWin* main = mgr->GetMainWindow();
  enum eCase { kCaptureBehind, kClosedWhileHeld, kOwnerDestroyed, kAdoptedOwnerDestroyed };
  const std::pair<eCase, const char*> cases[] = {
      {kCaptureBehind, "a window behind holds the capture"},
      {kClosedWhileHeld, "closed while its button is held"},
      {kOwnerDestroyed, "its owner and parent is destroyed"},
      {kAdoptedOwnerDestroyed, "the owner of an adopted dialog is destroyed"},
  };
  for (const auto& [which, name] : cases) {
    SCOPED_TRACE(name);
    cJQRefPtr<cLogWin> behind(new cLogWin(1, {50, 10, 90, 50}));
    bool ownerFreed = false;
    cLogWin* owner = new cLogWin(2, {0, 0, 48, 64}, &ownerFreed);
    ASSERT_TRUE(main->AddChild(behind));
    ASSERT_TRUE(main->AddChild(owner));  // the tree holds the only reference
    auto capturing = [this](cLogWin* self, cJQWinMessage* m) {
      if (m->type == kWinMsgMouseDownL) mgr->SetCapture(self);
      if (m->type == kWinMsgMouseUpL) mgr->ReleaseCapture(self);
    };
    behind->onMessage = capturing;
    cJQRefPtr<cLogWin> dialog(new cLogWin(3, {10, 10, 40, 40}));
    if (which == kOwnerDestroyed) {
      ASSERT_TRUE(owner->AddChild(dialog));
    } else if (which == kAdoptedOwnerDestroyed) {
      dialog->SetOwner(owner);
    }
    cJQRefPtr<cLogWin> button(new cLogWin(4, {2, 2, 20, 12}));
    ASSERT_TRUE(dialog->AddChild(button));
    button->onMessage = [&](cLogWin* self, cJQWinMessage* m) {
      capturing(self, m);
      if (m->type == kWinMsgMouseDownL && which == kClosedWhileHeld) mgr->EndModal(dialog, 2);
      if (m->type == kWinMsgMouseUpL) mgr->EndModal(dialog, 1);
    };
    cIJQWin* captureInLoop = reinterpret_cast<cIJQWin*>(1);
    dialog->onMessage = [&](cLogWin*, cJQWinMessage* m) {
      if (m->type != kPoke) return;
      captureInLoop = mgr->GetCapture();
      if (which == kCaptureBehind) {
        Push(WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(70, 40));
        Push(WM_LBUTTONUP, 0, MAKELPARAM(70, 40));
        Click(15, 15);  // the dialog's button
      } else if (which == kClosedWhileHeld) {
        Push(WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(15, 15));
      } else {
        main->DestroyChild(owner);
        if (which == kAdoptedOwnerDestroyed) Click(15, 15);
      }
    };
    if (which == kCaptureBehind) {
      Push(WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(70, 20));
      Pump();
      ASSERT_EQ(mgr->GetCapture(), static_cast<cIJQWin*>(behind.get()));
    }
    behind->got.clear();
    mgr->PostMessage(dialog, kPoke, 0, 0, 0);
    const uint32 results[] = {1, 2, kJQModalNotRun, 1};
    EXPECT_EQ(mgr->DoModal(dialog), results[which]);
    EXPECT_EQ(captureInLoop, nullptr);
    EXPECT_EQ(mgr->GetModalDepth(), 0);
    Pump();
    for (const cJQWinMessage& m : behind->got)
      EXPECT_FALSE(m.type >= kWinMsgMouseDownL && m.type <= kWinMsgMouseWheel) << m.type;
    EXPECT_EQ(behind->Of(kWinMsgCaptureChanged).size(), which == kCaptureBehind ? 1u : 0u);
    EXPECT_EQ(mgr->GetCapture(), nullptr);
    cIJQWin* focus = mgr->GetFocus();
    EXPECT_TRUE(focus == nullptr || mgr->IsRegistered(focus));
    // The window behind takes clicks again (a release still held comes first).
    Push(WM_LBUTTONUP, 0, MAKELPARAM(70, 20));
    Click(70, 20);
    Pump();
    EXPECT_EQ(behind->Of(kWinMsgMouseDownL).size(), 1u);
    EXPECT_EQ(button->Of(kWinMsgMouseDownL).size(), which == kOwnerDestroyed ? 0u : 1u);
    EXPECT_EQ(ownerFreed, which == kOwnerDestroyed || which == kAdoptedOwnerDestroyed);
    main->RemoveChild(behind);
    if (!ownerFreed) main->RemoveChild(owner);
  }
}

TEST_F(Modal, EndingAnOuterDialogDuringAnInnerOneEndsItRightAfter) {
  cJQRefPtr<cLogWin> outer(new cLogWin(1, {0, 0, 50, 50}));
  cJQRefPtr<cLogWin> inner(new cLogWin(2, {10, 10, 30, 30}));
  uint32 innerResult = 0;
  sint32 depthInside = 0;
  outer->onMessage = [&](cLogWin* self, cJQWinMessage* m) {
    if (m->type != kPoke) return;
    mgr->EndModal(self, 7);  // arrives while the inner loop runs: kept for later
    mgr->EndModal(inner, 8);
    inner->onMessage = [&](cLogWin*, cJQWinMessage*) { depthInside = std::max(depthInside, mgr->GetModalDepth()); };
    mgr->PostMessage(inner, kPoke, 0, 0, 0);
    innerResult = mgr->DoModal(inner);
  };
  mgr->PostMessage(outer, kPoke, 0, 0, 0);
  EXPECT_EQ(mgr->DoModal(outer), 7u);
  EXPECT_EQ(innerResult, 8u);
  EXPECT_EQ(depthInside, 2);
  uint32 stored = 0;
  EXPECT_FALSE(mgr->GetModalResult(outer, &stored));
  EXPECT_EQ(mgr->GetModalDepth(), 0);
}

// OK pressed twice sends two end requests: the first ends the dialog, the
// second reaches the loop outside it while the dialog runs no loop. It must
// not be kept for the dialog: shown again, the dialog would close with the
// old code as soon as a message box it opens closes.
TEST_F(Modal, AnEndRequestForADialogWithoutALoopIsNotKeptForItsNextRun) {
  cJQRefPtr<cLogWin> outer(new cLogWin(1, {0, 0, 60, 60}));
  cJQRefPtr<cLogWin> dialog(new cLogWin(2, {10, 10, 40, 40}));
  cJQRefPtr<cLogWin> box(new cLogWin(3, {20, 20, 30, 30}));
  uint32 first = 0, second = 0, boxResult = 0, stored = 0;
  bool kept = true;
  int step = 0;
  outer->onMessage = [&](cLogWin* self, cJQWinMessage* m) {
    if (m->type != kPoke) return;
    switch (step++) {
      case 0:
        dialog->onMessage = [&](cLogWin* d, cJQWinMessage* dm) {
          if (dm->type != kPoke) return;
          mgr->EndModal(d, 4);
          mgr->EndModal(d, 4);
        };
        mgr->PostMessage(dialog, kPoke, 0, 0, 0);
        first = mgr->DoModal(dialog);
        break;
      case 1:
        // A pass of this loop has taken the second request by now.
        kept = mgr->GetModalResult(dialog, &stored);
        break;
      default:
        dialog->onMessage = [&](cLogWin* d, cJQWinMessage* dm) {
          if (dm->type != kPoke) return;
          box->onMessage = [&](cLogWin* b, cJQWinMessage* bm) {
            if (bm->type == kPoke) mgr->EndModal(b, 8);
          };
          mgr->PostMessage(box, kPoke, 0, 0, 0);
          boxResult = mgr->DoModal(box);
          mgr->EndModal(d, 5);
        };
        mgr->PostMessage(dialog, kPoke, 0, 0, 0);
        second = mgr->DoModal(dialog);
        mgr->EndModal(self, 9);
        return;
    }
    mgr->PostMessage(self, kPoke, 0, 0, 0);
  };
  mgr->PostMessage(outer, kPoke, 0, 0, 0);
  EXPECT_EQ(mgr->DoModal(outer), 9u);
  EXPECT_EQ(first, 4u);
  EXPECT_FALSE(kept) << stored;
  EXPECT_EQ(boxResult, 8u);
  EXPECT_EQ(second, 5u);
  EXPECT_EQ(mgr->GetModalDepth(), 0);
}

// The outer dialog's owner acts while an inner dialog runs: it destroys the
// outer dialog (the inner one goes on until it is ended, then the outer loop
// ends at once), or it destroys the inner one (the outer goes on).
TEST_F(Modal, TheOuterDialogsOwnerEndsLoopsOutOfOrder) {
  struct sCase {
    const char* name;
    bool destroyOuter;
    uint32 outerResult, innerResult;
  };
  const sCase cases[] = {
      {"the outer dialog is destroyed first", true, kJQModalNotRun, 3},
      {"the inner dialog is destroyed", false, 6, kJQModalNotRun},
  };
  for (const sCase& c : cases) {
    SCOPED_TRACE(c.name);
    cJQRefPtr<cLogWin> owner(new cLogWin(9, {70, 0, 90, 20}));
    ASSERT_TRUE(mgr->GetMainWindow()->AddChild(owner));
    bool freedOuter = false, freedInner = false;
    cLogWin* outer = new cLogWin(1, {0, 0, 60, 60}, &freedOuter);
    cLogWin* inner = new cLogWin(2, {10, 10, 40, 40}, &freedInner);
    cJQRefPtr<cLogWin> holdOuter(outer), holdInner(inner);
    uint32 innerResult = 0;
    owner->onMessage = [&](cLogWin*, cJQWinMessage* m) {
      if (m->type != kPoke) return;
      if (c.destroyOuter) {
        outer->Destroy();
        holdOuter = nullptr;  // the loops keep it while they need it
        mgr->EndModal(inner, 3);
      } else {
        inner->Destroy();
        holdInner = nullptr;
        mgr->EndModal(outer, 6);
      }
    };
    outer->onMessage = [&](cLogWin*, cJQWinMessage* m) {
      if (m->type != kPoke) return;
      mgr->PostMessage(owner, kPoke, 0, 0, 0);
      innerResult = mgr->DoModal(inner);
    };
    mgr->PostMessage(outer, kPoke, 0, 0, 0);
    EXPECT_EQ(mgr->DoModal(outer), c.outerResult);
    EXPECT_EQ(innerResult, c.innerResult);
    EXPECT_EQ(mgr->GetModalDepth(), 0);
    EXPECT_EQ(mgr->GetModalWindow(), nullptr);
    Pump();
    holdOuter = nullptr;
    holdInner = nullptr;
    EXPECT_TRUE(freedOuter);
    EXPECT_TRUE(freedInner);
    EXPECT_EQ(mgr->GetFocus() == outer || mgr->GetFocus() == inner, false);
    mgr->GetMainWindow()->RemoveChild(owner);
  }
}

TEST_F(Modal, LoopsThatEndOtherwise) {
  struct sCase {
    const char* name;
    std::function<void(cLogWin*)> act;  // on the poke, inside the loop
    uint32 result;
    std::vector<int> quits;
    bool staleRequest = false;
  };
  uint32 second = 0;
  const sCase cases[] = {
      {"the program is asked to quit", [](cLogWin*) { PostQuitMessage(3); }, kJQModalQuit, {3}},
      {"the window is destroyed", [](cLogWin* w) { w->Destroy(); }, kJQModalNotRun, {}},
      {"the window is unregistered", [&](cLogWin* w) { mgr->UnregisterWindow(w); }, kJQModalNotRun, {}},
      {"a second loop for the same window is refused",
       [&](cLogWin* w) {
         second = mgr->DoModal(w);
         mgr->EndModal(w, 5);
       },
       5, {}},
      {"a late request for a window that was at the same address is dropped",
       [&](cLogWin* w) { mgr->EndModal(w, 4); }, 4, {}, true},
  };
  for (const sCase& c : cases) {
    SCOPED_TRACE(c.name);
    quits.clear();
    cJQRefPtr<cLogWin> dialog(new cLogWin(3, {10, 10, 40, 30}));
    if (c.staleRequest) {
      // A request for the window that had this address before: same pointer, another serial.
      mgr->EndModal(dialog, 9);
      ASSERT_TRUE(mgr->UnregisterWindow(dialog));
      dialog->SetSerial(0);
      ASSERT_TRUE(mgr->RegisterWindow(dialog));
    }
    dialog->onMessage = [&](cLogWin* self, cJQWinMessage* m) {
      if (m->type == kPoke) c.act(self);
    };
    mgr->PostMessage(dialog, kPoke, 0, 0, 0);
    EXPECT_EQ(mgr->DoModal(dialog), c.result);
    Pump();
    EXPECT_EQ(quits, c.quits);
    EXPECT_EQ(mgr->GetModalDepth(), 0);
    EXPECT_EQ(dialog->GetParent(), nullptr);
    if (!mgr->IsRegistered(dialog)) mgr->RegisterWindow(dialog);
  }
  EXPECT_EQ(second, kJQModalNotRun);
}

TEST_F(Modal, TheMessageBoxRunsTheProvidersDialog) {
  // No provider: -1.
  EXPECT_EQ(mgr->MessageBox("m", "t", 0), -1);
  cTestMsgBox box;
  box.AddRef();
  cProviderListener listener(&box);
  server->AddListener(&listener, kMsgMessageBoxRequest);
  Click(30, 20);
  EXPECT_EQ(mgr->MessageBox("Save changes?", "Pattern", 3), sint32(0x5301814A));
  server->RemoveListener(&listener, kMsgMessageBoxRequest);
  EXPECT_EQ(box.setup, "Save changes?|Pattern|3");
  EXPECT_EQ(box.refs, 1);  // the provider was released again
  EXPECT_FALSE(box.Window()->GetFlag(winflag_created));
  EXPECT_EQ(box.Window()->GetParent(), nullptr);
  EXPECT_EQ(box.Window()->Of(kWinMsgMouseDownL).size(), 1u);
}

// ---- Without the output window ----------------------------------------------------------

using ModalLight = cLightManager;

TEST_F(ModalLight, DialogKeysByTagAndStoredEndRequests) {
  auto dialog = Win(1, {}, main);
  auto yes = Win(2, {}, dialog);
  auto no = Win(3, {}, dialog);
  yes->SetTag(yes->MakeTag('Y', kWinModCtrl));
  no->SetTag(no->MakeTag('N', 0));
  yes->takes = {kWinMsgKeyDown};
  EXPECT_TRUE(JQWinDlgOnKeyDown(dialog, 'Y', kWinModCtrl));
  EXPECT_EQ(mgr->GetFocus(), yes.get());
  ASSERT_EQ(yes->Of(kWinMsgKeyDown).size(), 1u);
  EXPECT_EQ(yes->Of(kWinMsgKeyDown)[0], cJQWinMessage(kWinMsgKeyDown, 'Y', kWinModCtrl, 0));
  // The child does not take it: its answer is returned; no child with the tag: false.
  EXPECT_FALSE(JQWinDlgOnKeyDown(dialog, 'N', 0));
  EXPECT_EQ(mgr->GetFocus(), no.get());
  EXPECT_FALSE(JQWinDlgOnKeyDown(dialog, 'Y', 0));
  EXPECT_FALSE(JQWinDlgOnKeyDown(nullptr, 'Y', 0));
  // Without an output window the end request has nowhere to go.
  EXPECT_FALSE(JQWinDlgEndDialog(dialog, 1));

  // A stored end request lives as long as the window's registration.
  uint32 code = 0;
  mgr->SetModalResult(dialog, 11);
  EXPECT_TRUE(mgr->GetModalResult(dialog, &code));
  EXPECT_EQ(code, 11u);
  mgr->UnregisterWindow(dialog);
  mgr->RegisterWindow(dialog);
  EXPECT_FALSE(mgr->GetModalResult(dialog, &code));
  mgr->SetModalResult(nullptr, 1);
  // No message-box provider: -1. A window with nowhere to live is not run.
  EXPECT_EQ(mgr->MessageBox("a", "b", 0), -1);
  EXPECT_EQ(mgr->DoModal(nullptr), kJQModalNotRun);
}

// ---- The window tree against a plain model ------------------------------------------------
//
// Long seeded sequences of tree, flag, geometry, focus, capture, press and
// modal operations run on the manager and on a model of the tree kept here
// (parent, children from the front, owner, flags, areas, focus, capture and
// the modal stack, each rule written as the window base and the manager
// define it). After every step each query of the manager must give what the
// model gives.

namespace {

constexpr uint32 kTreeStep = 601;  // posted to the driver: the steps go on inside a new loop

struct sTreeNode {
  cJQRefPtr<cLogWin> win;
  int parent = -1;
  std::vector<int> children;  // from the front
  int owner = -1;
  bool visible = true, enabled = true, accept = true, sortable = true;
  bool created = false;    // Create ran (AddChild) and Destroy did not since
  bool destroyed = false;  // Destroy ran on the created window: it leaves the pool
  cJQRect area;
  bool ignoremouse = false, container = false;
  bool grabs = false;  // takes the capture on a press and lets it go on the release
  bool shy = false;    // hides itself when the pointer leaves it (a hover menu)
  bool coy = false;    // hides itself when the pointer comes
};

// A message the rules send to a window: MouseExit and MouseEnter (a = the
// other window), CaptureChanged (a = old, b = new), mouse messages (a, b =
// the window's point), key messages (a = p1). Windows are pool indexes, -1
// for none.
struct sTreeEvent {
  int win;
  uint32 type;
  sint64 a, b;
  bool operator==(const sTreeEvent&) const = default;
};

struct sTreeLoop {
  int window, previousFocus, previousModal;
  bool adopted;
};

class cTreeModel {
 public:
  std::vector<sTreeNode> nodes;  // 0 is the main window
  int focus = -1, capture = -1;
  std::vector<sTreeLoop> loops;
  // The window under the pointer, the messages the rules sent, and the moves
  // that releases of the capture posted (they come back after the step).
  int hover = -1;
  std::vector<sTreeEvent> events;
  int pendingMoves = 0;

  // The hover changes before each window is told.
  void SetHover(int w) {
    if (w == hover) return;
    const int old = hover;
    hover = -1;
    if (old != -1) {
      events.push_back({old, kWinMsgMouseExit, w, 0});
      if (nodes[old].shy) SetVisible(old, false);
    }
    if (hover != -1) return;
    hover = w;
    if (w != -1) {
      events.push_back({w, kWinMsgMouseEnter, old, 0});
      if (nodes[w].coy) SetVisible(w, false);
    }
  }
  void TakeCapture(int w) {
    if (w == capture) return;
    const int old = capture;
    capture = w;
    if (old != -1) events.push_back({old, kWinMsgCaptureChanged, old, w});
    if (w != -1) events.push_back({w, kWinMsgCaptureChanged, old, w});
  }
  void LetGoCapture() {
    capture = -1;
    ++pendingMoves;
  }

  int Top() const { return loops.empty() ? -1 : loops.back().window; }
  bool Inside(int w, int root) const {
    for (int p = w; p != -1; p = nodes[p].parent)
      if (p == root) return true;
    return false;
  }
  bool InFocusSubtree(int w) const { return focus != -1 && Inside(focus, w); }

  void SetFocus(int w) {
    if (w == focus) return;
    if (w != -1 && (!nodes[w].accept || !nodes[w].created)) return;
    focus = w;
    // A window that is not visible passes the focus on to its owner, or to
    // the main window when the owner takes none.
    if (w != -1 && !nodes[w].visible) MoveFocusOut(w);
  }
  // A pass that comes back round a ring of hidden owners ends at the main
  // window, else with no focus.
  void PassFocus(int w) {
    if (nodes[w].owner == -1) return;
    if (passing.count(w)) {
      if (w != 0) SetFocus(0);
      if (focus == w) SetFocus(-1);
      return;
    }
    passing.insert(w);
    SetFocus(nodes[w].owner);
    passing.erase(w);
  }
  std::set<int> passing;
  void MoveFocusOut(int w) {
    PassFocus(w);
    if (!InFocusSubtree(w)) return;
    if (w != 0) SetFocus(0);
    if (InFocusSubtree(w)) SetFocus(-1);
  }
  void Forget(int w) {
    if (capture != -1 && Inside(capture, w)) LetGoCapture();
    if (InFocusSubtree(w)) {
      const int owner = nodes[w].owner;
      SetFocus(owner != -1 && owner != w ? owner : 0);
      if (InFocusSubtree(w) && w != 0) SetFocus(0);
      if (InFocusSubtree(w)) SetFocus(-1);
    }
    if (hover != -1 && Inside(hover, w)) hover = -1;
  }
  bool RemoveChild(int p, int c) {
    auto& v = nodes[p].children;
    auto it = std::find(v.begin(), v.end(), c);
    if (it == v.end()) return false;
    v.erase(it);
    if (hover != -1 && Inside(hover, c)) SetHover(-1);
    Forget(c);
    if (nodes[c].parent == p) nodes[c].parent = -1;
    return true;
  }
  bool AddChild(int p, int c) {
    auto& v = nodes[p].children;
    if (std::find(v.begin(), v.end(), c) != v.end()) return false;
    if (Inside(p, c)) return false;
    const int old = nodes[c].parent;
    if (old != p) {
      if (old != -1) {
        RemoveChild(old, c);
        if (nodes[c].owner == old) nodes[c].owner = -1;
      }
      if (nodes[c].owner == -1) nodes[c].owner = p;
      nodes[c].parent = p;
    }
    nodes[c].created = true;
    nodes[c].destroyed = false;
    nodes[p].children.insert(nodes[p].children.begin(), c);
    return true;
  }
  void SetVisible(int w, bool on) {
    if (nodes[w].visible == on) return;
    nodes[w].visible = on;
    if (!on && InFocusSubtree(w)) MoveFocusOut(w);
    if (!on && hover != -1 && Inside(hover, w)) SetHover(-1);
  }
  void SetEnabled(int w, bool on) {
    if (nodes[w].enabled == on) return;
    nodes[w].enabled = on;
    if (on) return;
    if (capture == w) LetGoCapture();
    if (InFocusSubtree(w)) MoveFocusOut(w);
  }
  void Destroy(int w) {
    if (!nodes[w].created) return;
    nodes[w].created = false;
    nodes[w].destroyed = true;
    if (capture == w) LetGoCapture();
    SetVisible(w, false);
    if (InFocusSubtree(w)) MoveFocusOut(w);
    while (!nodes[w].children.empty()) {
      const int c = nodes[w].children.front();
      RemoveChild(w, c);
      DeleteNow(c);
    }
  }
  void DestroyChild(int p, int c) {
    Destroy(c);
    RemoveChild(p, c);
    Forget(c);
  }
  void DeleteNow(int w) {
    Forget(w);
    if (nodes[w].parent != -1)
      DestroyChild(nodes[w].parent, w);
    else
      Destroy(w);
  }
  bool BringToFront(int p, int c) {
    auto& v = nodes[p].children;
    if (!nodes[c].sortable || std::find(v.begin(), v.end(), c) == v.end()) return false;
    if (nodes[p].parent != -1) BringToFront(nodes[p].parent, p);
    v.erase(std::find(v.begin(), v.end(), c));
    v.insert(v.begin(), c);
    return true;
  }
  bool SendToBack(int p, int c) {
    auto& v = nodes[p].children;
    if (!nodes[c].sortable || std::find(v.begin(), v.end(), c) == v.end()) return false;
    v.erase(std::find(v.begin(), v.end(), c));
    v.push_back(c);
    return true;
  }
  void BringSelfToFront(int w) {
    if (nodes[w].parent != -1) BringToFront(nodes[w].parent, w);
  }
  cJQRect Screen(int w) const {
    cJQRect r = nodes[w].area;
    for (int p = nodes[w].parent; p != -1; p = nodes[p].parent) {
      r.left += nodes[p].area.left;
      r.right += nodes[p].area.left;
      r.top += nodes[p].area.top;
      r.bottom += nodes[p].area.top;
    }
    return r;
  }
  bool Hit(int w, sint32 x, sint32 y) const {
    const cJQRect s = Screen(w);
    return uint32(x - s.left) < uint32(s.Width()) && uint32(y - s.top) < uint32(s.Height());
  }
  // The front-most visible window at a point, searched through the children first.
  int ChildFromPoint(int w, sint32 x, sint32 y) const {
    for (int c : nodes[w].children) {
      if (!nodes[c].visible) continue;
      if (int found = ChildFromPoint(c, x, y); found != -1) return found;
    }
    return Hit(w, x, y) ? w : -1;
  }
  // A press routed down from w: the front-most visible enabled child hit at
  // the point takes it on; the window that keeps it comes to the front and
  // asks for the focus.
  int Route(int w, sint32 x, sint32 y) {
    for (int c : nodes[w].children)
      if (nodes[c].visible && Hit(c, x, y) && nodes[c].enabled) return Route(c, x, y);
    if (!nodes[w].visible || !nodes[w].enabled) return -1;
    BringSelfToFront(w);
    SetFocus(w);
    return w;
  }
  int Press(sint32 x, sint32 y) {
    if (capture != -1) {
      if (!nodes[capture].enabled) return -1;
      BringSelfToFront(capture);
      SetFocus(capture);
      return capture;
    }
    if (const int m = Top(); m != -1)
      return Hit(m, x, y) && nodes[m].visible && nodes[m].enabled ? Route(m, x, y) : -1;
    return Route(0, x, y);
  }
  // DoModal up to its loop; false when the window cannot be placed.
  bool BeginModal(int w) {
    sTreeLoop loop{w, focus, Top(), nodes[w].parent == -1};
    if (loop.adopted && !AddChild(0, w)) return false;
    SetFocus(w);
    if (capture != w) TakeCapture(-1);
    SetVisible(w, true);
    BringSelfToFront(w);
    loops.push_back(loop);
    return true;
  }
  // DoModal after its loop.
  void EndModal() {
    const sTreeLoop loop = loops.back();
    loops.pop_back();
    const int w = loop.window;
    if (loop.adopted && nodes[w].parent != -1) RemoveChild(nodes[w].parent, w);
    auto outside = [&](int o) { return o != -1 && o != w && !Inside(o, w) && Inside(o, 0); };
    if (outside(loop.previousFocus))
      SetFocus(loop.previousFocus);
    else if (outside(loop.previousModal))
      SetFocus(loop.previousModal);
    else if (InFocusSubtree(w))
      SetFocus(-1);
  }
};

class cTreeDriver {
 public:
  cTreeDriver(cJQWinMgrW32* mgr, uint32 seed, int steps, bool modal)
      : mpMgr(mgr), mRandom(seed), mnStepsLeft(steps), mbModal(modal) {
    cJQRefPtr<cLogWin> main(new cLogWin(0, {0, 0, 96, 64}));
    mpMgr->SetMainWindow(main);
    sTreeNode root;
    root.win = main;
    root.area = {0, 0, 96, 64};
    root.created = true;
    model.nodes.push_back(root);
    model.focus = 0;
    mDriver = new cLogWin(9999);
    mDriver->onMessage = [this](cLogWin*, cJQWinMessage* m) {
      if (m->type == kTreeStep) RunSteps();
    };
    Compare("start");
  }

  // Runs the steps of one loop level: returns when the steps are used up (the
  // loops inside are ended first), or when a step ended the innermost loop.
  void RunSteps() {
    const size_t level = model.loops.size();
    while (true) {
      if (testing::Test::HasFatalFailure()) {
        // The loops end one after the other so that the failure is reported.
        if (level > 0) mpMgr->EndModal(model.nodes[model.loops[level - 1].window].win, 1);
        return;
      }
      if (level > 0 && model.nodes[model.loops[level - 1].window].destroyed) return;  // the loop ends by itself
      if (mnStepsLeft <= 0) {
        if (level == 0) return;
        mpMgr->EndModal(model.nodes[model.Top()].win, 1);
        return;
      }
      --mnStepsLeft;
      const int levelBefore = int(model.loops.size());
      mbEnded = false;
      Step();
      if (testing::Test::HasFatalFailure()) continue;
      mHistory.push_back(mLast + " -> focus " + std::to_string(model.focus));
      Compare(mLast);
      if (mbEnded || int(model.loops.size()) < levelBefore || (level > 0 && model.nodes[model.Top()].destroyed))
        return;
    }
  }

  void Finish() {
    RunSteps();
    // Every window goes: nothing may keep one alive.
    for (size_t i = 1; i < model.nodes.size(); ++i) {
      auto& node = model.nodes[i];
      if (node.parent != -1) model.nodes[node.parent].win->RemoveChild(node.win);
    }
    for (size_t i = 1; i < model.nodes.size(); ++i) {
      cLogWin* w = model.nodes[i].win.get();
      w->Destroy();
    }
    mpMgr->SetCapture(nullptr);
    mpMgr->SetHoverWindow(nullptr);
    mpMgr->SetFocus(nullptr);
    for (size_t i = 1; i < model.nodes.size(); ++i) {
      EXPECT_EQ(model.nodes[i].win->GetRefCount(), 1u) << "window " << i << " is still held";
      model.nodes[i].win = nullptr;
    }
    mDriver = nullptr;
  }

  cTreeModel model;

 private:
  int Rand(int n) { return int(mRandom() % uint32(n)); }
  cIJQWin* Ptr(int w) { return w == -1 ? nullptr : model.nodes[w].win.get(); }
  // A window of the pool that is not destroyed (or -1), the main window only when asked.
  int Pick(bool withMain = false) {
    std::vector<int> live;
    for (size_t i = withMain ? 0 : 1; i < model.nodes.size(); ++i)
      if (!model.nodes[i].destroyed) live.push_back(int(i));
    return live.empty() ? -1 : live[size_t(Rand(int(live.size())))];
  }
  static cJQRect Clamped(const cJQRect& a) {
    return {a.left, a.top, a.left + std::max(a.Width(), 0), a.top + std::max(a.Height(), 0)};
  }
  cJQRect RandomArea() {
    const sint32 l = Rand(110) - 10, t = Rand(80) - 10;
    return {l, t, l + Rand(60) - 5, t + Rand(50) - 5};
  }

  void Step() {
    const int op = Rand(mbModal ? 22 : 20);
    const int w = Pick();
    std::string& d = mLast;
    d = "op " + std::to_string(op) + " on " + std::to_string(w);
    auto& n = model.nodes;
    switch (op) {
      case 0:
      case 1: {  // a new window under any live window, or alone
        const int parent = Rand(5) == 0 ? -1 : Pick(true);
        sTreeNode node;
        const cJQRect a = RandomArea();
        const int id = int(n.size());
        node.win = cJQRefPtr<cLogWin>(new cLogWin(uint32(id), a));
        node.area = Clamped(a);
        n.push_back(node);
        d = "create " + std::to_string(id) + " under " + std::to_string(parent);
        if (parent != -1) {
          EXPECT_EQ(n[parent].win->AddChild(n[id].win), model.AddChild(parent, id)) << d;
        }
        break;
      }
      case 2: {  // destroyed by its parent, or deleted through the manager
        if (w == -1) break;
        if (n[w].parent != -1 && Rand(2)) {
          d = "destroy child " + std::to_string(w);
          n[n[w].parent].win->DestroyChild(n[w].win);
          model.DestroyChild(n[w].parent, w);
        } else {
          d = "delete now " + std::to_string(w);
          mpMgr->DeleteWindowNow(n[w].win);
          model.DeleteNow(w);
        }
        break;
      }
      case 3:
      case 4: {  // moved under another window (a cycle is refused)
        const int p = Pick(true);
        if (w == -1 || p == -1) break;
        d = "reparent " + std::to_string(w) + " to " + std::to_string(p);
        EXPECT_EQ(n[p].win->AddChild(n[w].win), model.AddChild(p, w)) << d;
        break;
      }
      case 5: {  // taken out of its parent
        if (w == -1 || n[w].parent == -1) break;
        d = "remove " + std::to_string(w);
        EXPECT_TRUE(n[n[w].parent].win->RemoveChild(n[w].win));
        model.RemoveChild(n[w].parent, w);
        break;
      }
      case 6: {  // z-order
        if (w == -1) break;
        const int how = Rand(4);
        d = "order " + std::to_string(how) + " " + std::to_string(w);
        const int p = n[w].parent;
        if (how == 0) {
          EXPECT_EQ(n[w].win->BringToFront(), p != -1 && model.BringToFront(p, w)) << d;
        } else if (how == 1) {
          EXPECT_EQ(n[w].win->SendToBack(), p != -1 && model.SendToBack(p, w)) << d;
        } else if (p != -1) {
          auto& v = n[p].children;
          const size_t i = size_t(std::find(v.begin(), v.end(), w) - v.begin());
          if (how == 2) {
            EXPECT_TRUE(n[p].win->MoveChildForward(n[w].win));
            if (i > 0) std::swap(v[i], v[i - 1]);
          } else {
            EXPECT_TRUE(n[p].win->MoveChildBackward(n[w].win));
            if (i + 1 < v.size()) std::swap(v[i], v[i + 1]);
          }
        }
        break;
      }
      case 7:
      case 8: {
        if (w == -1) break;
        const bool on = Rand(3) == 0 ? true : !n[w].visible;
        d = std::string(on ? "show " : "hide ") + std::to_string(w);
        n[w].win->SetFlag(winflag_visible, on);
        model.SetVisible(w, on);
        break;
      }
      case 9: {
        if (w == -1) break;
        const bool on = !n[w].enabled;
        d = std::string(on ? "enable " : "disable ") + std::to_string(w);
        n[w].win->SetFlag(winflag_enabled, on);
        model.SetEnabled(w, on);
        break;
      }
      case 10: {  // flags without side effects
        if (w == -1) break;
        if (Rand(2)) {
          n[w].accept = !n[w].accept;
          n[w].win->SetFlag(winflag_acceptfocus, n[w].accept);
        } else {
          n[w].sortable = !n[w].sortable;
          n[w].win->SetFlag(winflag_sortable, n[w].sortable);
        }
        d = "flags " + std::to_string(w);
        break;
      }
      case 11:
      case 12: {
        if (w == -1) break;
        const cJQRect a = RandomArea();
        d = "area " + std::to_string(w);
        n[w].win->SetAreaRect(a);
        n[w].area = Clamped(a);
        break;
      }
      case 13:
      case 14: {
        const int f = Rand(6) == 0 ? -1 : Pick(true);
        d = "focus " + std::to_string(f);
        model.SetFocus(f);
        EXPECT_EQ(mpMgr->SetFocus(Ptr(f)), Ptr(model.focus)) << d;
        break;
      }
      case 15: {
        const int c = Rand(4) == 0 ? -1 : w;
        d = "capture " + std::to_string(c);
        EXPECT_TRUE(mpMgr->SetCapture(Ptr(c)));
        model.capture = c;
        break;
      }
      case 16: {
        if (w == -1) break;
        d = "release capture " + std::to_string(w);
        const bool holds = model.capture == w;
        EXPECT_EQ(mpMgr->ReleaseCapture(n[w].win), holds) << d;
        if (holds) model.capture = -1;
        break;
      }
      case 17:
      case 18:
      case 19: {  // a press at a point
        const sint32 x = Rand(110) - 5, y = Rand(80) - 5;
        d = "press " + std::to_string(x) + "," + std::to_string(y);
        const int expected = model.Press(x, y);
        mPressed = -1;
        for (auto& node : n)
          node.win->onMessage = [this](cLogWin* self, cJQWinMessage* m) {
            if (m->type == kWinMsgMouseDownL) mPressed = int(self->GetID());
          };
        cJQWinMessage m(kWinMsgMouseDownL, JQValueWord(uint32(x)), JQValueWord(uint32(y)), 0);
        mpMgr->RouteMouseEvent(&m);
        for (auto& node : n) node.win->onMessage = nullptr;
        EXPECT_EQ(mPressed, expected) << d;
        break;
      }
      case 20: {  // a modal loop for a live window
        if (w == -1) break;
        d = "modal " + std::to_string(w);
        const bool running = std::any_of(model.loops.begin(), model.loops.end(),
                                          [&](const sTreeLoop& l) { return l.window == w; });
        if (running) {
          EXPECT_EQ(mpMgr->DoModal(n[w].win), kJQModalNotRun) << d;
          break;
        }
        if (!model.BeginModal(w)) break;
        mpMgr->PostMessage(mDriver, kTreeStep, 0, 0, 0);
        mpMgr->DoModal(n[w].win);
        model.EndModal();
        mbEnded = false;  // that was the inner loop's end
        d = "after modal " + std::to_string(w);
        break;
      }
      case 21: {  // the innermost loop ends
        if (model.Top() == -1) break;
        d = "end modal " + std::to_string(model.Top());
        EXPECT_TRUE(mpMgr->EndModal(n[model.Top()].win, 2));
        mbEnded = true;
        break;
      }
    }
  }

  void Compare(const std::string& step) {
    SCOPED_TRACE(step);
    auto& n = model.nodes;
    for (size_t i = 0; i < n.size(); ++i) {
      SCOPED_TRACE("window " + std::to_string(i));
      cLogWin* w = n[i].win.get();
      EXPECT_EQ(w->GetParent(), Ptr(n[i].parent));
      std::vector<uint32> ids;
      for (int c : n[i].children) ids.push_back(uint32(c));
      EXPECT_EQ(ChildIDs(w), ids);
      EXPECT_EQ(w->IsVisible(), n[i].visible);
      EXPECT_EQ(w->IsEnabled(), n[i].enabled);
      EXPECT_EQ(w->IsCreated(), n[i].created);
      if (i > 0) {
        EXPECT_EQ(w->GetOwner(), Ptr(n[i].owner));
      }
      EXPECT_EQ(w->GetAreaRef(), n[i].area);
      if (model.Inside(int(i), 0)) {
        EXPECT_EQ(w->GetScreenAreaRef(), model.Screen(int(i)));
      }
    }
    EXPECT_EQ(mpMgr->GetFocus(), Ptr(model.focus));
    EXPECT_EQ(mpMgr->GetCapture(), Ptr(model.capture));
    EXPECT_EQ(mpMgr->GetModalWindow(), Ptr(model.Top()));
    EXPECT_EQ(mpMgr->GetModalDepth(), sint32(model.loops.size()));
    for (int k = 0; k < 8; ++k) {
      const sint32 x = Rand(110) - 5, y = Rand(80) - 5;
      EXPECT_EQ(mpMgr->WindowFromPoint(x, y), Ptr(model.ChildFromPoint(0, x, y))) << x << "," << y;
    }
    // Nothing points at a destroyed window: the focus, the capture, the hover.
    if (model.focus != -1) {
      EXPECT_FALSE(n[model.focus].destroyed) << "the focus is on a destroyed window";
    }
    if (model.capture != -1) {
      EXPECT_FALSE(n[model.capture].destroyed) << "the capture is on a destroyed window";
    }
    if (cIJQWin* hover = mpMgr->GetHoverWindow())
      for (auto& node : n)
        if (node.win.get() == hover) {
          EXPECT_FALSE(node.destroyed) << "the hover is on a destroyed window";
        }
    if (!testing::Test::HasFailure()) return;
    std::string recent;
    for (size_t i = mHistory.size() > 40 ? mHistory.size() - 40 : 0; i < mHistory.size(); ++i)
      recent += "\n  " + mHistory[i];
    for (size_t i = 0; i < n.size(); ++i)
      recent += "\n  window " + std::to_string(i) + ": parent " + std::to_string(n[i].parent) + ", owner " +
                std::to_string(n[i].owner) + (n[i].visible ? "" : ", hidden") + (n[i].accept ? "" : ", no focus") +
                (n[i].destroyed ? ", destroyed" : "");
    FAIL() << "stopped at the first step that differs; the steps before:" << recent;
  }

  cJQWinMgrW32* mpMgr;
  std::mt19937 mRandom;
  int mnStepsLeft;
  bool mbModal;
  cJQRefPtr<cLogWin> mDriver;
  std::string mLast;
  int mPressed = -1;
  bool mbEnded = false;
  std::vector<std::string> mHistory;
};

}  // namespace

TEST_F(Modal, TheWindowTreeFollowsItsModelThroughRandomSequences) {
  for (bool modal : {false, true}) {
    for (uint32 seed = 1; seed <= 40; ++seed) {
      SCOPED_TRACE((modal ? "with modal loops, seed " : "seed ") + std::to_string(seed));
      cTreeDriver driver(mgr, seed, 300, modal);
      driver.Finish();
      Pump();
      if (HasFailure()) return;
    }
  }
}

// ---- Input routing against a plain model --------------------------------------------------
//
// Seeded sequences of pointer moves, presses and releases of the three
// buttons (double clicks among them, releases over another window or outside
// the output window), wheel notches, the pointer leaving the output window,
// keys and typed characters, all pushed into the output window, mixed with
// tree changes (new windows, show, hide, enable, disable, the input flags,
// reparenting, destroying, z-order, capture, focus, modal loops). The model
// says which window each message reaches and at which point, where the hover
// goes with its MouseExit and MouseEnter, and how the capture moves (some
// windows take it on a press and let it go on the release, as buttons do).
// After every step the windows must have got the model's messages, and some
// rules hold whatever the model says: MouseEnter and MouseExit alternate on
// every window, nothing reaches a window behind the modal window, and the
// focus and the capture never rest on a destroyed window.

namespace {

constexpr uint32 kInputStep = 602;  // posted to the driver: the steps go on inside a new loop
constexpr UINT kInputFirst = 0x0100, kInputLast = 0x020E;  // keys, characters and the mouse

class cInputDriver {
 public:
  cInputDriver(cUIDeviceStack* stack, uint32 seed, int steps)
      : mpStack(stack), mpMgr(stack->mgr), mRandom(seed), mnStepsLeft(steps) {
    AddNode(new cLogWin(0, {0, 0, 96, 64}), {0, 0, 96, 64});
    mpMgr->SetMainWindow(model.nodes[0].win);
    model.nodes[0].created = true;
    model.focus = 0;
    mDriver = new cLogWin(9999);
    mDriver->onMessage = [this](cLogWin*, cJQWinMessage* m) {
      if (m->type == kInputStep) RunSteps();
    };
    PumpInput();
    mGot.clear();
    Compare("start");
  }

  void RunSteps() {
    const size_t level = model.loops.size();
    while (true) {
      if (testing::Test::HasFatalFailure()) {
        if (level > 0) mpMgr->EndModal(model.nodes[model.loops[level - 1].window].win, 1);
        return;
      }
      if (level > 0 && model.nodes[model.loops[level - 1].window].destroyed) return;
      if (mnStepsLeft <= 0) {
        if (level == 0) return;
        mpMgr->EndModal(model.nodes[model.Top()].win, 1);
        return;
      }
      --mnStepsLeft;
      const int levelBefore = int(model.loops.size());
      mbEnded = false;
      mnTopAtStart = model.Top();
      mnCaptureAtStart = model.capture;
      Step();
      Settle();
      if (testing::Test::HasFatalFailure()) continue;
      mHistory.push_back(mLast);
      Compare(mLast);
      if (mbEnded || int(model.loops.size()) < levelBefore || (level > 0 && model.nodes[model.Top()].destroyed))
        return;
    }
  }

  void Finish() {
    RunSteps();
    // Buttons and keys still held are let go (no checks: the run is over).
    for (int b = 0; b < 3; ++b)
      if (mHeld[b]) PushNative(kUps[b], 0, MAKELPARAM(0, 0));
    for (int k = 0; k < 3; ++k)
      if (mKeyHeld[k]) PushNative(WM_KEYUP, WPARAM('A' + k), 0xC0000001);
    PumpInput();
    for (size_t i = 1; i < model.nodes.size(); ++i) {
      auto& node = model.nodes[i];
      if (node.parent != -1) model.nodes[node.parent].win->RemoveChild(node.win);
    }
    for (size_t i = 1; i < model.nodes.size(); ++i) model.nodes[i].win->Destroy();
    PumpInput();
    mpMgr->SetCapture(nullptr);
    mpMgr->SetHoverWindow(nullptr);
    mpMgr->SetFocus(nullptr);
    for (auto& node : model.nodes) node.win->onMessage = nullptr;
    for (size_t i = 1; i < model.nodes.size(); ++i) {
      EXPECT_EQ(model.nodes[i].win->GetRefCount(), 1u) << "window " << i << " is still held";
      model.nodes[i].win = nullptr;
    }
    mDriver = nullptr;
  }

  cTreeModel model;

 private:
  static constexpr UINT kDowns[3] = {WM_LBUTTONDOWN, WM_RBUTTONDOWN, WM_MBUTTONDOWN};
  static constexpr UINT kDoubles[3] = {WM_LBUTTONDBLCLK, WM_RBUTTONDBLCLK, WM_MBUTTONDBLCLK};
  static constexpr UINT kUps[3] = {WM_LBUTTONUP, WM_RBUTTONUP, WM_MBUTTONUP};
  static constexpr WPARAM kButtonKeys[3] = {MK_LBUTTON, MK_RBUTTON, MK_MBUTTON};

  int Rand(int n) { return int(mRandom() % uint32(n)); }
  cIJQWin* Ptr(int w) { return w == -1 ? nullptr : model.nodes[size_t(w)].win.get(); }
  int Index(JQValueWord word) {
    if (!word) return -1;
    for (size_t i = 0; i < model.nodes.size(); ++i)
      if (JQValueWord(static_cast<cIJQWin*>(model.nodes[i].win.get())) == word) return int(i);
    return -2;
  }
  bool Live(int w) const { return w != -1 && !model.nodes[size_t(w)].destroyed; }
  // A live window of the pool (or -1), the main window only when asked; with
  // `inModal`, one inside the innermost modal window while a loop runs.
  int Pick(bool withMain = false, bool inModal = false) {
    std::vector<int> live;
    for (size_t i = withMain ? 0 : 1; i < model.nodes.size(); ++i)
      if (Live(int(i)) && (!inModal || model.Top() == -1 || model.Inside(int(i), model.Top())))
        live.push_back(int(i));
    return live.empty() ? -1 : live[size_t(Rand(int(live.size())))];
  }
  cJQRect RandomArea() {
    const sint32 l = Rand(110) - 10, t = Rand(80) - 10;
    return {l, t, l + std::max(Rand(60) - 5, 0), t + std::max(Rand(50) - 5, 0)};
  }

  void AddNode(cLogWin* window, const cJQRect& area) {
    const int index = int(model.nodes.size());
    sTreeNode node;
    node.win = cJQRefPtr<cLogWin>(window);
    node.area = area;
    model.nodes.push_back(node);
    mScreen.push_back(area);
    window->onMessage = [this, index](cLogWin* self, cJQWinMessage* m) { Got(index, self, *m); };
  }

  // What a window got, as the model writes it; windows that take the capture
  // on a press take it here, as a button does.
  void Got(int index, cLogWin* self, const cJQWinMessage& m) {
    switch (m.type) {
      case kWinMsgCharacter:
      case kWinMsgKeyDown:
      case kWinMsgKeyUp:
        mGot.push_back({index, m.type, sint64(m.p1), 0});
        break;
      case kWinMsgMouseWheel:
        mGot.push_back({index, m.type, sint32(uint32(m.p1)), sint32(uint32(m.p2))});
        break;
      case kWinMsgCaptureChanged:
        mGot.push_back({index, m.type, Index(m.p1), Index(m.p2)});
        break;
      case kWinMsgMouseEnter:
      case kWinMsgMouseExit:
        mGot.push_back({index, m.type, Index(m.p1), 0});
        break;
      default:
        if (m.type >= kWinMsgMouseDownL && m.type <= kWinMsgMouseMove)
          mGot.push_back({index, m.type, JQWinMsgX(m), JQWinMsgY(m)});
        break;
    }
    if (m.type == kWinMsgMouseExit && model.nodes[size_t(index)].shy) self->Hide();
    if (m.type == kWinMsgMouseEnter && model.nodes[size_t(index)].coy) self->Hide();
    if (!model.nodes[size_t(index)].grabs) return;
    if (m.type == kWinMsgMouseDownL || m.type == kWinMsgMouseDownR) mpMgr->SetCapture(self);
    if ((m.type == kWinMsgMouseUpL || m.type == kWinMsgMouseUpR) && mpMgr->GetCapture() == self)
      mpMgr->ReleaseCapture(self);
  }

  // ---- The model's routing ----

  // Screen areas as the window base keeps them: computed when a window joins
  // a parent or changes its area (with its subtree), kept when it leaves.
  void UpdateScreen(int w) {
    mScreen[size_t(w)] = model.Screen(w);
    for (int c : model.nodes[size_t(w)].children) UpdateScreen(c);
  }
  bool HitScreen(int w, sint32 x, sint32 y) {
    const cJQRect& s = mScreen[size_t(w)];
    if (uint32(x - s.left) >= uint32(s.Width()) || uint32(y - s.top) >= uint32(s.Height())) return false;
    if (!model.nodes[size_t(w)].container) return true;
    for (int c : model.nodes[size_t(w)].children)
      if (model.nodes[size_t(c)].visible && FromPoint(c, x, y) != -1) return true;
    return false;
  }
  int FromPoint(int w, sint32 x, sint32 y) {
    for (int c : model.nodes[size_t(w)].children) {
      if (!model.nodes[size_t(c)].visible) continue;
      if (const int found = FromPoint(c, x, y); found != -1) return found;
    }
    return HitScreen(w, x, y) ? w : -1;
  }
  void Deliver(int w, uint32 type, sint32 x, sint32 y) {
    const cJQRect& s = mScreen[size_t(w)];
    model.events.push_back({w, type, x - s.left, y - s.top});
    if (!model.nodes[size_t(w)].grabs) return;
    if (type == kWinMsgMouseDownL || type == kWinMsgMouseDownR) model.TakeCapture(w);
    if ((type == kWinMsgMouseUpL || type == kWinMsgMouseUpR) && model.capture == w) model.LetGoCapture();
  }
  static bool IsPress(uint32 type) {
    return type == kWinMsgMouseDownL || type == kWinMsgMouseDownR || type == kWinMsgMouseDownM;
  }
  void Route(int w, uint32 type, sint32 x, sint32 y) {
    const bool move = type == kWinMsgMouseMove;
    const std::vector<int> children = model.nodes[size_t(w)].children;
    for (int c : children) {
      const sTreeNode& n = model.nodes[size_t(c)];
      if (!n.visible || n.ignoremouse || !HitScreen(c, x, y)) continue;
      if (!move && !n.enabled) continue;
      Route(c, type, x, y);
      return;
    }
    const sTreeNode& n = model.nodes[size_t(w)];
    if (n.ignoremouse || !n.visible) return;
    if (n.enabled) {
      if (IsPress(type)) {
        model.BringSelfToFront(w);
        model.SetFocus(w);
      }
    } else if (!move) {
      return;
    }
    model.SetHover(w);
    Deliver(w, type, x, y);
  }
  void MouseEvent(uint32 type, sint32 x, sint32 y) {
    if (type == kWinMsgMouseExit) {
      if (model.capture == -1) model.SetHover(-1);
      return;
    }
    mnMouseX = x;
    mnMouseY = y;
    if (const int c = model.capture; c != -1) {
      if (type != kWinMsgMouseMove && !model.nodes[size_t(c)].enabled) {
        model.SetHover(FromPoint(0, x, y));
        return;
      }
      if (type == kWinMsgMouseDownL || type == kWinMsgMouseDownR) {
        model.BringSelfToFront(c);
        model.SetFocus(c);
      }
      model.SetHover(c);
      Deliver(c, type, x, y);
      return;
    }
    if (const int m = model.Top(); m != -1) {
      const sTreeNode& n = model.nodes[size_t(m)];
      if (HitScreen(m, x, y) && n.visible && (type == kWinMsgMouseMove || n.enabled)) Route(m, type, x, y);
      return;
    }
    Route(0, type, x, y);
  }
  void KeyEvent(uint32 type, sint64 p1) {
    const int f = model.focus;
    int target = f != -1 && model.nodes[size_t(f)].enabled ? f : model.nodes[0].enabled ? 0 : -1;
    // The keys stay with the modal window.
    if (const int m = model.Top(); m != -1 && target != -1 && !model.Inside(target, m))
      target = model.nodes[size_t(m)].visible && model.nodes[size_t(m)].enabled ? m : -1;
    if (target != -1) model.events.push_back({target, type, p1, 0});
  }

  // ---- Input into the output window ----

  void PushNative(UINT message, WPARAM wParam, LPARAM lParam) {
    ASSERT_TRUE(JQHeadlessPushInput(mpStack->Handle(), message, wParam, lParam));
  }
  // The input messages waiting, dispatched; the end requests of modal loops
  // stay for the loops.
  void PumpInput() {
    MSG msg;
    while (PeekMessageA(&msg, nullptr, kInputFirst, kInputLast, PM_REMOVE) ||
           PeekMessageA(&msg, nullptr, WM_MOUSELEAVE, WM_MOUSELEAVE, PM_REMOVE)) {
      if (msg.message == WM_QUIT) {
        PostQuitMessage(int(msg.wParam));
        break;
      }
      TranslateMessage(&msg);
      DispatchMessageA(&msg);
    }
  }
  WPARAM ButtonKeys() const {
    WPARAM keys = 0;
    for (int b = 0; b < 3; ++b)
      if (mHeld[b]) keys |= kButtonKeys[b];
    return keys;
  }
  // The end of a step: the input is taken, and the moves that releases of the
  // capture posted come back at the last point.
  void Settle() {
    PumpInput();
    while (model.pendingMoves > 0) {
      --model.pendingMoves;
      MouseEvent(kWinMsgMouseMove, mnMouseX, mnMouseY);
    }
  }

  void Step() {
    const int op = Rand(32);
    const int w = Pick();
    std::string& d = mLast;
    d = "op " + std::to_string(op);
    auto& n = model.nodes;
    const sint32 x = Rand(130) - 15, y = Rand(100) - 15;
    const std::string at = " at " + std::to_string(x) + "," + std::to_string(y);
    switch (op) {
      case 0:
      case 1: {  // a new window under a live window, or alone
        const int parent = Rand(6) == 0 ? -1 : Pick(true, true);
        const cJQRect a = RandomArea();
        const int id = int(n.size());
        AddNode(new cLogWin(uint32(id), a), a);
        n[size_t(id)].grabs = Rand(3) == 0;
        n[size_t(id)].shy = Rand(6) == 0;
        n[size_t(id)].coy = Rand(12) == 0;
        if (Rand(8) == 0) {
          n[size_t(id)].ignoremouse = true;
          n[size_t(id)].win->SetFlag(winflag_ignoremouse, true);
        }
        d = "create " + std::to_string(id) + " under " + std::to_string(parent) +
            (n[size_t(id)].grabs ? " (grabs)" : "") + (n[size_t(id)].shy ? " (shy)" : "") +
            (n[size_t(id)].coy ? " (coy)" : "") + (n[size_t(id)].ignoremouse ? " (ignoremouse)" : "");
        if (parent != -1) {
          EXPECT_EQ(n[size_t(parent)].win->AddChild(n[size_t(id)].win), model.AddChild(parent, id)) << d;
          UpdateScreen(id);
        }
        break;
      }
      case 2: {  // destroyed by its parent, through the manager, or by itself
        if (w == -1) break;
        const int how = Rand(3);
        if (how == 0 && n[size_t(w)].parent != -1) {
          d = "destroy child " + std::to_string(w);
          n[size_t(n[size_t(w)].parent)].win->DestroyChild(n[size_t(w)].win);
          model.DestroyChild(n[size_t(w)].parent, w);
        } else if (how == 1) {
          d = "delete now " + std::to_string(w);
          mpMgr->DeleteWindowNow(n[size_t(w)].win);
          model.DeleteNow(w);
        } else {
          d = "destroy " + std::to_string(w);
          n[size_t(w)].win->Destroy();
          model.Destroy(w);
        }
        break;
      }
      case 3: {  // moved under another window (a cycle is refused)
        const int p = Pick(true, true);
        if (w == -1 || p == -1) break;
        d = "reparent " + std::to_string(w) + " to " + std::to_string(p);
        EXPECT_EQ(n[size_t(p)].win->AddChild(n[size_t(w)].win), model.AddChild(p, w)) << d;
        if (model.nodes[size_t(w)].parent == p) UpdateScreen(w);
        break;
      }
      case 4: {
        if (w == -1 || n[size_t(w)].parent == -1) break;
        d = "remove " + std::to_string(w);
        EXPECT_TRUE(n[size_t(n[size_t(w)].parent)].win->RemoveChild(n[size_t(w)].win));
        model.RemoveChild(n[size_t(w)].parent, w);
        break;
      }
      case 5: {
        if (w == -1) break;
        const int p = n[size_t(w)].parent;
        if (Rand(2)) {
          d = "to front " + std::to_string(w);
          EXPECT_EQ(n[size_t(w)].win->BringToFront(), p != -1 && model.BringToFront(p, w)) << d;
        } else {
          d = "to back " + std::to_string(w);
          EXPECT_EQ(n[size_t(w)].win->SendToBack(), p != -1 && model.SendToBack(p, w)) << d;
        }
        break;
      }
      case 6:
      case 7: {
        if (w == -1) break;
        const bool on = Rand(3) == 0 ? true : !n[size_t(w)].visible;
        d = std::string(on ? "show " : "hide ") + std::to_string(w);
        n[size_t(w)].win->SetFlag(winflag_visible, on);
        model.SetVisible(w, on);
        break;
      }
      case 8: {
        if (w == -1) break;
        const bool on = !n[size_t(w)].enabled;
        d = std::string(on ? "enable " : "disable ") + std::to_string(w);
        n[size_t(w)].win->SetFlag(winflag_enabled, on);
        model.SetEnabled(w, on);
        break;
      }
      case 9: {  // flags of input without side effects
        if (w == -1) break;
        sTreeNode& node = n[size_t(w)];
        switch (Rand(4)) {
          case 0:
            node.ignoremouse = !node.ignoremouse;
            node.win->SetFlag(winflag_ignoremouse, node.ignoremouse);
            d = "ignoremouse " + std::to_string(w) + (node.ignoremouse ? " on" : " off");
            break;
          case 1:
            node.container = !node.container;
            node.win->SetFlag(winflag_container, node.container);
            d = "container " + std::to_string(w) + (node.container ? " on" : " off");
            break;
          case 2:
            node.accept = !node.accept;
            node.win->SetFlag(winflag_acceptfocus, node.accept);
            d = "acceptfocus " + std::to_string(w) + (node.accept ? " on" : " off");
            break;
          default:
            node.grabs = !node.grabs;
            d = "grabs " + std::to_string(w) + (node.grabs ? " on" : " off");
            break;
        }
        break;
      }
      case 10: {
        if (w == -1) break;
        const cJQRect a = RandomArea();
        d = "area " + std::to_string(w);
        n[size_t(w)].win->SetAreaRect(a);
        n[size_t(w)].area = a;
        UpdateScreen(w);
        break;
      }
      case 11: {  // the focus set by a program (inside the modal window while one runs)
        const int f = Rand(6) == 0 ? -1 : Pick(true, true);
        d = "focus " + std::to_string(f);
        model.SetFocus(f);
        EXPECT_EQ(mpMgr->SetFocus(Ptr(f)), Ptr(model.focus)) << d;
        break;
      }
      case 12: {  // the capture set or let go by a program (on a window in the tree)
        const int c = Rand(3) == 0 ? -1 : Pick(true, true);
        if (Rand(2) && model.capture != -1) {
          d = "release capture " + std::to_string(model.capture);
          EXPECT_TRUE(mpMgr->ReleaseCapture(Ptr(model.capture)));
          model.LetGoCapture();
        } else if (c == -1 || model.Inside(c, 0)) {
          d = "capture " + std::to_string(c);
          EXPECT_TRUE(mpMgr->SetCapture(Ptr(c)));
          model.TakeCapture(c);
        }
        break;
      }
      case 13:
      case 14:
      case 15:
      case 16: {
        d = "move" + at;
        PushNative(WM_MOUSEMOVE, ButtonKeys(), MAKELPARAM(x, y));
        MouseEvent(kWinMsgMouseMove, x, y);
        break;
      }
      case 17:
      case 18:
      case 19: {  // a press (the second of a quick pair comes as a double click)
        const int b = Rand(6) < 3 ? 0 : Rand(2) + 1;
        const bool twice = Rand(4) == 0;
        d = std::string(twice ? "double " : "down ") + "LRM"[b] + at;
        mHeld[b] = true;
        PushNative(twice ? kDoubles[b] : kDowns[b], ButtonKeys(), MAKELPARAM(x, y));
        MouseEvent(kWinMsgMouseDownL + uint32(b), x, y);
        break;
      }
      case 20:
      case 21:
      case 22: {  // a release, mostly of a button held
        int b = Rand(3);
        for (int k = 0; k < 3; ++k)
          if (mHeld[k] && Rand(5) != 0) b = k;
        d = std::string("up ") + "LRM"[b] + at;
        mHeld[b] = false;
        PushNative(kUps[b], ButtonKeys(), MAKELPARAM(x, y));
        MouseEvent(kWinMsgMouseUpL + uint32(b), x, y);
        break;
      }
      case 23: {
        const sint32 delta = Rand(2) ? 120 : -120;
        d = "wheel " + std::to_string(delta) + at;
        mpStack->Wheel(x, y, delta);
        MouseEvent(kWinMsgMouseWheel, x, y);
        break;
      }
      case 24: {
        d = "leave";
        PushNative(WM_MOUSELEAVE, 0, 0);
        MouseEvent(kWinMsgMouseExit, 0, 0);
        break;
      }
      case 25:
      case 26: {
        const int k = Rand(3);
        const bool down = !mKeyHeld[k] || Rand(4) == 0;
        d = std::string(down ? "key down " : "key up ") + char('A' + k);
        mKeyHeld[k] = down;
        PushNative(down ? WM_KEYDOWN : WM_KEYUP, WPARAM('A' + k), down ? 1 : LPARAM(0xC0000001));
        KeyEvent(down ? kWinMsgKeyDown : kWinMsgKeyUp, 'A' + k);
        break;
      }
      case 27: {
        const char c = char('a' + Rand(3));
        d = std::string("char ") + c;
        PushNative(WM_CHAR, WPARAM(c), 1);
        KeyEvent(kWinMsgCharacter, c);
        break;
      }
      case 28:
      case 29: {  // a modal loop for a live window
        if (w == -1 || model.loops.size() >= 4) break;
        d = "modal " + std::to_string(w);
        const bool running = std::any_of(model.loops.begin(), model.loops.end(),
                                          [&](const sTreeLoop& l) { return l.window == w; });
        if (running) {
          EXPECT_EQ(mpMgr->DoModal(n[size_t(w)].win), kJQModalNotRun) << d;
          break;
        }
        if (!model.BeginModal(w)) break;
        if (model.loops.back().adopted) UpdateScreen(w);
        // What the loop's start sends is checked with its first step.
        mHistory.push_back(d);
        mpMgr->PostMessage(mDriver, kInputStep, 0, 0, 0);
        mpMgr->DoModal(n[size_t(w)].win);
        model.EndModal();
        mbEnded = false;  // that was the inner loop's end
        d = "after modal " + std::to_string(w);
        break;
      }
      case 30:
      case 31: {
        if (model.Top() == -1) break;
        d = "end modal " + std::to_string(model.Top());
        EXPECT_TRUE(mpMgr->EndModal(n[size_t(model.Top())].win, 2));
        mbEnded = true;
        break;
      }
    }
  }

  static std::string Text(const sTreeEvent& e) {
    static const std::map<uint32, std::string> names = {
        {kWinMsgCharacter, "char"}, {kWinMsgKeyDown, "keydown"}, {kWinMsgKeyUp, "keyup"},
        {kWinMsgMouseDownL, "downL"}, {kWinMsgMouseDownR, "downR"}, {kWinMsgMouseDownM, "downM"},
        {kWinMsgMouseUpL, "upL"}, {kWinMsgMouseUpR, "upR"}, {kWinMsgMouseUpM, "upM"},
        {kWinMsgMouseMove, "move"}, {kWinMsgMouseWheel, "wheel"}, {kWinMsgCaptureChanged, "capture"},
        {kWinMsgMouseEnter, "enter"}, {kWinMsgMouseExit, "exit"}};
    return std::to_string(e.win) + ":" + names.at(e.type) + "(" + std::to_string(e.a) + "," + std::to_string(e.b) + ")";
  }
  static std::string Text(const std::vector<sTreeEvent>& events) {
    std::string s;
    for (const sTreeEvent& e : events) s += " " + Text(e);
    return s.empty() ? " (none)" : s;
  }

  void Compare(const std::string& step) {
    SCOPED_TRACE(step);
    auto& n = model.nodes;
    {
      EXPECT_EQ(Text(mGot), Text(model.events)) << "the messages the windows got (left) and the model's";
      // Rules that hold whatever the model says.
      for (const sTreeEvent& e : mGot) {
        if (e.type == kWinMsgMouseEnter) {
          EXPECT_FALSE(mEntered.count(e.win)) << "a second MouseEnter without MouseExit: " << Text(e);
          mEntered.insert(e.win);
        } else if (e.type == kWinMsgMouseExit) {
          EXPECT_TRUE(mEntered.count(e.win)) << "MouseExit without MouseEnter: " << Text(e);
          mEntered.erase(e.win);
        }
        const bool input = (e.type >= kWinMsgCharacter && e.type <= kWinMsgMouseWheel) || e.type == kWinMsgMouseEnter;
        const bool key = e.type >= kWinMsgCharacter && e.type <= kWinMsgKeyUp;
        if (input && (key || mnCaptureAtStart == -1) && mnTopAtStart != -1 && mnTopAtStart == model.Top() && e.win >= 0) {
          EXPECT_TRUE(model.Inside(e.win, mnTopAtStart)) << "reached a window behind modal window " << mnTopAtStart
                                                         << ": " << Text(e);
        }
      }
    }
    mGot.clear();
    model.events.clear();
    EXPECT_EQ(mpMgr->GetHoverWindow(), Ptr(model.hover)) << "hover";
    EXPECT_EQ(mpMgr->GetFocus(), Ptr(model.focus)) << "focus";
    EXPECT_EQ(mpMgr->GetCapture(), Ptr(model.capture)) << "capture";
    EXPECT_EQ(mpMgr->GetModalWindow(), Ptr(model.Top())) << "modal window";
    for (size_t i = 0; i < n.size(); ++i) {
      EXPECT_EQ(ChildIDs(n[i].win), std::vector<uint32>(n[i].children.begin(), n[i].children.end())) << "window " << i;
    }
    for (int k = 0; k < 6; ++k) {
      const sint32 x = Rand(120) - 10, y = Rand(90) - 10;
      EXPECT_EQ(mpMgr->WindowFromPoint(x, y), Ptr(FromPoint(0, x, y))) << x << "," << y;
    }
    if (model.focus != -1) {
      EXPECT_FALSE(n[size_t(model.focus)].destroyed) << "the focus is on a destroyed window";
    }
    if (model.capture != -1) {
      EXPECT_FALSE(n[size_t(model.capture)].destroyed) << "the capture is on a destroyed window";
    }
    if (!testing::Test::HasFailure()) return;
    std::string recent;
    for (size_t i = mHistory.size() > 30 ? mHistory.size() - 30 : 0; i < mHistory.size(); ++i)
      recent += "\n  " + mHistory[i];
    for (size_t i = 0; i < n.size(); ++i)
      recent += "\n  window " + std::to_string(i) + ": parent " + std::to_string(n[i].parent) + ", owner " +
                std::to_string(n[i].owner) + (n[i].visible ? "" : ", hidden") + (n[i].enabled ? "" : ", disabled") +
                (n[i].accept ? "" : ", no focus") + (n[i].grabs ? ", grabs" : "") + (n[i].shy ? ", shy" : "") +
                (n[i].coy ? ", coy" : "") +
                (n[i].ignoremouse ? ", ignoremouse" : "") + (n[i].container ? ", container" : "") +
                (n[i].destroyed ? ", destroyed" : "");
    FAIL() << "stopped at the first step that differs; the steps before:" << recent;
  }

  cUIDeviceStack* mpStack;
  cJQWinMgrW32* mpMgr;
  std::mt19937 mRandom;
  int mnStepsLeft;
  cJQRefPtr<cLogWin> mDriver;
  std::vector<cJQRect> mScreen;
  std::vector<sTreeEvent> mGot;
  std::set<int> mEntered;
  bool mHeld[3] = {false, false, false};
  bool mKeyHeld[3] = {false, false, false};
  sint32 mnMouseX = 0, mnMouseY = 0;
  int mnTopAtStart = -1;
  int mnCaptureAtStart = -1;  // the capture takes the pointer's messages wherever it is
  std::string mLast;
  bool mbEnded = false;
  std::vector<std::string> mHistory;
};

}  // namespace

TEST_F(Modal, InputReachesTheWindowsItsModelNamesThroughRandomSequences) {
  for (uint32 seed = 1; seed <= 40; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    cInputDriver driver(this, seed, 400);
    driver.Finish();
    Pump();
    if (HasFailure()) return;
  }
}
