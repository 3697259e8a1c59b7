// Modal windows on the output window's queue: DoModal with its value messages,
// focus and adoption, clicks outside the modal window, nested dialogs, the
// loop's other ends (WM_QUIT, a window that goes away, a second loop for the
// same window, a late end request), the message box and the dialog behaviours.
#include <gtest/gtest.h>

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
