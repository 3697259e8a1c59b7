// Modal windows on the output window's queue: DoModal with its value messages,
// focus and adoption, clicks outside the modal window, nested dialogs, the
// loop's other ends (WM_QUIT, a window that goes away, a second loop for the
// same window, a late end request), the message box and the dialog behaviours.
#include <gtest/gtest.h>

#include <algorithm>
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
    // A window that is not visible passes the focus on to its owner.
    if (w != -1 && !nodes[w].visible) PassFocus(w);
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
    if (capture != -1 && Inside(capture, w)) capture = -1;
    if (InFocusSubtree(w)) {
      const int owner = nodes[w].owner;
      SetFocus(owner != -1 && owner != w ? owner : 0);
      if (InFocusSubtree(w) && w != 0) SetFocus(0);
      if (InFocusSubtree(w)) SetFocus(-1);
    }
  }
  bool RemoveChild(int p, int c) {
    auto& v = nodes[p].children;
    auto it = std::find(v.begin(), v.end(), c);
    if (it == v.end()) return false;
    v.erase(it);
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
  }
  void SetEnabled(int w, bool on) {
    if (nodes[w].enabled == on) return;
    nodes[w].enabled = on;
    if (on) return;
    if (capture == w) capture = -1;
    if (InFocusSubtree(w)) MoveFocusOut(w);
  }
  void Destroy(int w) {
    if (!nodes[w].created) return;
    nodes[w].created = false;
    nodes[w].destroyed = true;
    SetVisible(w, false);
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
    if (capture != w) capture = -1;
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
