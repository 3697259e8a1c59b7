// The spy tool through the headless stack: the key filter with and without
// the switch, normal and interrupt mode (the modal backdrop and its end when
// the spy closes), the window tree (names, dimmed hidden windows, short
// captions on character boundaries, the spy's own windows left out, states
// kept across rebuilds, the status texts, the layout of a small window), the
// picker, the message log (rows per type, the password rule, a target that
// dies), the inspector (rows, flag buttons, the size edit, the paint counter,
// the break hook without a debugger) and the test runner against a fake test
// service.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <functional>
#include <map>
#include <new>
#include <set>
#include <string>
#include <vector>

#include "framework/core/JQVariant.h"
#include "framework/util/JQCommandLine.h"
#include "platform/win/JQWinSystem.h"
#include "ui/controls/JQWinBtn.h"
#include "ui/controls/JQWinClassDirector.h"
#include "ui/controls/JQWinGen.h"
#include "ui/controls/JQWinGenTitleBar.h"
#include "ui/controls/JQWinGridIf.h"
#include "ui/controls/JQWinListBox.h"
#include "ui/controls/JQWinScrollbar.h"
#include "ui/controls/JQWinTextEdit.h"
#include "ui/controls/JQWinTreeView.h"
#include "ui/debug/JQSpy.h"
#include "ui/debug/JQSpyTestWindow.h"
#include "ui/debug/JQSpyTools.h"
#include "ui/manager/JQWinIMESupport.h"
#include "ui/tests/support/UISpyStack.h"
#include "ui/tests/ui_test_support.h"

using namespace nUITest;
using namespace nJQWin;

namespace {

constexpr uint32 kF2 = 0x71;  // the test's own key: closes the front spy
constexpr uint32 kF4 = 0x73;  // ends the test's dialog

// A message filter of the test: runs a function on a key-down preview of a key.
class cKeyAction final : public cIJQWinMsgHook {
 public:
  bool QueryInterface(uint32, void**) override { return false; }
  uint32 AddRef() override { return 2; }
  uint32 Release() override { return 1; }
  bool HookMessage(cIJQWin*, cJQWinMessage* m) override {
    if (m->type != kWinMsgKeyPreview || uint32(m->p2) != kWinMsgKeyDown) return false;
    const uint32 key = uint32(reinterpret_cast<cJQWinMessage*>(m->p3)->p1);
    for (auto& [k, f] : actions)
      if (k == key) {
        f();
        return true;
      }
    return false;
  }
  std::vector<std::pair<uint32, std::function<void()>>> actions;
};

class Spy : public testing::Test, protected cUISpyStack {
 protected:
  void SetUp() override { StartSpyStack(); }
  void TearDown() override {
    mgr->RemoveMessageFilter(&keys);
    StopSpyStack();
  }

  // The spy windows among the main window's children, from the front.
  std::vector<cIJQWin*> Spies() {
    std::vector<cIJQWin*> out;
    for (cIJQWin* w : Children(main))
      if (w->GetID() == kJQSpyWindowID) out.push_back(w);
    return out;
  }
  static bool Answers(cIJQWin* w, uint32 iid) {
    void* face = nullptr;
    if (!w->QueryInterface(iid, &face) || !face) return false;
    static_cast<cIJQUnknown*>(face)->Release();
    return true;
  }
  static cJQSpyWindow* Controller(cIJQWin* spyWindow) {
    cIJQWinGen* gen = nullptr;
    if (!spyWindow || !spyWindow->QueryInterface(kIIDJQWinGen, reinterpret_cast<void**>(&gen))) return nullptr;
    auto* spy = static_cast<cJQSpyWindow*>(gen->GetHandler());
    gen->Release();
    return spy;
  }
  void InstallFilter() {
    const char* words[] = {"roomwright", "-JQSpy"};
    cJQCommandLine line(2, words);
    ASSERT_TRUE(JQSpyInstallKeyFilter(&line));
    mgr->AddMessageFilter(&keys);
  }
  // Key presses: the modifiers are read when the key is dispatched, so they
  // stay down until Release (after the pump).
  void Press(uint32 key, bool shift = false, bool alt = false) {
    if (shift) Push(WM_KEYDOWN, VK_SHIFT, 0);
    if (alt) Push(WM_SYSKEYDOWN, VK_MENU, 0);
    Push(alt ? WM_SYSKEYDOWN : WM_KEYDOWN, WPARAM(key), 0);
  }
  void Release(uint32 key, bool shift = false, bool alt = false) {
    Push(alt ? WM_SYSKEYUP : WM_KEYUP, WPARAM(key), 0);
    if (alt) Push(WM_KEYUP, VK_MENU, 0);
    if (shift) Push(WM_KEYUP, VK_SHIFT, 0);
    Pump();
  }
  void KeyPress(uint32 key, bool shift = false, bool alt = false) {
    Press(key, shift, alt);
    Pump();
    Release(key, shift, alt);
  }
  // Closes a spy the way its close button does.
  static void CloseSpy(cIJQWin* spy) {
    cJQWinMessage close(kWinMsgCommand, kBtnNotifyClick, kGenCloseButtonID, 0);
    spy->ProcessMessage(&close);
  }
  // Opens a normal spy and builds its tree.
  cJQSpyWindow* OpenSpy() {
    cIJQWin* w = JQSpyOpen(false);
    EXPECT_NE(w, nullptr);
    cJQSpyWindow* spy = Controller(w);
    if (spy) spy->Update();
    return spy;
  }
  std::string NodeText(cJQSpyWindow* spy, cIJQWin* w) {
    const sint32 node = spy->FindNode(w);
    return node < 0 ? std::string() : std::string(spy->GetTree()->GetNodeText(node).ToChar());
  }

  cKeyAction keys;
};

}  // namespace

// ---- Key filter and modes -------------------------------------------------------------------

TEST_F(Spy, WithoutTheSwitchShiftPauseGoesOnToItsTarget) {
  const char* words[] = {"roomwright", "-other"};
  cJQCommandLine line(2, words);
  EXPECT_FALSE(JQSpyInstallKeyFilter(&line));
  EXPECT_FALSE(JQSpyInstallKeyFilter(nullptr));
  cJQRefPtr<cLogWin> target(new cLogWin(7, {0, 0, 50, 50}));
  ASSERT_TRUE(main->AddChild(target));
  mgr->SetFocus(target);
  KeyPress(VK_PAUSE, true);
  EXPECT_TRUE(Spies().empty());
  const std::vector<cJQWinMessage> downs = target->Of(kWinMsgKeyDown);
  ASSERT_FALSE(downs.empty());
  EXPECT_EQ(uint32(downs.back().p1), uint32(VK_PAUSE));
  EXPECT_TRUE(uint32(downs.back().p2) & kWinModShift);
}

TEST_F(Spy, ShiftPauseOpensASpyAndTwoPressesGiveTwo) {
  InstallFilter();
  cJQRefPtr<cLogWin> target(new cLogWin(7, {0, 0, 50, 50}));
  ASSERT_TRUE(main->AddChild(target));
  mgr->SetFocus(target);
  auto pauses = [&] {
    size_t n = 0;
    for (const cJQWinMessage& m : target->Of(kWinMsgKeyDown)) n += uint32(m.p1) == uint32(VK_PAUSE);
    return n;
  };
  KeyPress(VK_PAUSE);  // Pause alone is not the combination
  EXPECT_TRUE(Spies().empty());
  EXPECT_EQ(pauses(), 1u);
  KeyPress(VK_PAUSE, true);
  std::vector<cIJQWin*> spies = Spies();
  ASSERT_EQ(spies.size(), 1u);
  EXPECT_STREQ(spies[0]->GetCaption().ToChar(), "JQSpy++");
  EXPECT_EQ(spies[0]->GetAreaRef(), (cJQRect{700, 100, 1024, 400}));
  EXPECT_FALSE(Controller(spies[0])->IsInterrupt());
  EXPECT_FALSE(mgr->IsModal());
  // The key went no further than the filter.
  EXPECT_EQ(pauses(), 1u);
  // Break (0x03) works as well; the new spy is the front one.
  KeyPress(VK_CANCEL, true);
  spies = Spies();
  ASSERT_EQ(spies.size(), 2u);
  EXPECT_EQ(Children(main).front(), spies[0]);
  // The spy is refreshed on the manager's timer passes.
  Tick();
  EXPECT_GE(Controller(spies[0])->FindNode(target), 0);
  EXPECT_TRUE(spies[0]->GetFlag(winflag_timer));
}

TEST_F(Spy, WithoutAControlManagerNoSpyOpens) {
  ASSERT_TRUE(framework.UnregisterService(ctrl));
  EXPECT_EQ(JQSpyOpen(false), nullptr);
  EXPECT_EQ(JQSpyOpen(true), nullptr);
  EXPECT_TRUE(Spies().empty());
  EXPECT_FALSE(mgr->IsModal()) << "no backdrop is left running";
  framework.RegisterService(ctrl);
  EXPECT_NE(JQSpyOpen(false), nullptr) << "the same call opens a spy once the control manager is back";
}

TEST_F(Spy, InterruptModeRunsABackdropModallyUntilTheSpyCloses) {
  InstallFilter();
  bool sawInterrupt = false;
  keys.actions.push_back({kF2, [&] {
                            cIJQWin* modal = mgr->GetModalWindow();
                            ASSERT_NE(modal, nullptr);
                            EXPECT_TRUE(JQSpyIsOwned(modal));
                            EXPECT_EQ(modal->GetAreaRef(), main->GetAreaRef());
                            cIJQWin* spy = modal->FindChildByID(kJQSpyWindowID);
                            ASSERT_NE(spy, nullptr);
                            sawInterrupt = Controller(spy)->IsInterrupt() &&
                                           std::strcmp(spy->GetCaption().ToChar(), "JQSpy++ [interrupt]") == 0;
                            CloseSpy(spy);
                          }});
  // Shift + Alt + Pause: the filter's call returns when the spy has closed.
  Press(VK_PAUSE, true, true);
  Push(WM_SYSKEYDOWN, kF2, 0);
  Pump();
  Push(WM_SYSKEYUP, kF2, 0);
  Release(VK_PAUSE, true, true);
  EXPECT_TRUE(sawInterrupt);
  EXPECT_FALSE(mgr->IsModal());
  mgr->ProcessDeleteLater();
  for (cIJQWin* w : Children(main)) EXPECT_FALSE(JQSpyIsOwned(w));
  EXPECT_TRUE(Spies().empty());

  // Shift + Pause while a dialog's modal loop runs opens in interrupt mode too.
  sawInterrupt = false;
  cJQRefPtr<cLogWin> dialog(new cLogWin(5, {10, 10, 60, 60}));
  keys.actions.push_back({kF4, [&] { mgr->EndModal(dialog, 9); }});
  Press(VK_PAUSE, true);
  Push(WM_KEYDOWN, kF2, 0);
  Push(WM_KEYDOWN, kF4, 0);
  EXPECT_EQ(mgr->DoModal(dialog), 9u);
  Push(WM_KEYUP, kF2, 0);
  Push(WM_KEYUP, kF4, 0);
  Release(VK_PAUSE, true);
  EXPECT_TRUE(sawInterrupt);
}

// ---- The window tree ------------------------------------------------------------------------

TEST_F(Spy, TreeNamesDimsHiddenWindowsAndCutsCaptions) {
  cJQRefPtr<cIJQWinScrollbar> bar;
  bar.Attach(ctrl->CreateScrollbar(0x51, 1, 0, 10, 5));
  ASSERT_TRUE(bar);
  ASSERT_TRUE(main->AddChild(bar->GetWindow()));
  cJQRefPtr<cJQWin> hidden = NewWin(mgr, 0x61, {0, 0, 20, 20});
  cJQRefPtr<cJQWin> below = NewWin(mgr, 0x62, {0, 0, 10, 10});
  cJQRefPtr<cJQWin> shown = NewWin(mgr, 0x63, {30, 0, 50, 20});
  ASSERT_TRUE(main->AddChild(hidden));
  ASSERT_TRUE(hidden->AddChild(below));
  ASSERT_TRUE(main->AddChild(shown));
  hidden->Hide();
  shown->SetCaption(cJQString("ABCDEFGHIJKLMNOPQRSTU"));
  // Twenty two-byte characters: 16 of them are 32 bytes.
  std::string accents;
  for (int i = 0; i < 20; ++i) accents += "\xC3\xA9";
  below->SetCaption(cJQString(accents.c_str()));

  cJQSpyWindow* spy = OpenSpy();
  ASSERT_NE(spy, nullptr);
  cIJQWinTreeView* tree = spy->GetTree();
  // A scroll bar also answers the slider interface: the earlier row names it.
  EXPECT_STREQ(JQSpyInterfaceName(bar->GetWindow()), "Scrollbar");
  EXPECT_EQ(NodeText(spy, bar->GetWindow()), "00000051 [Scrollbar] \"\"");
  EXPECT_EQ(NodeText(spy, shown), "00000063 [unknown] \"ABCDEFGHIJKLMNOP\"");
  EXPECT_EQ(NodeText(spy, below), "00000062 [unknown] \"" + accents.substr(0, 32) + "\"");
  // The main window heads the tree; the spy is not in it.
  EXPECT_EQ(tree->GetParentID(spy->FindNode(main)), 0);
  EXPECT_EQ(tree->GetParentID(spy->FindNode(below)), spy->FindNode(hidden));
  EXPECT_EQ(spy->FindNode(spy->GetWindow()), -1);
  // Colours: visible windows the tree's colour 0, hidden ones and those below
  // them the average of colours 0 and 1.
  const uint32 c0 = tree->GetDefaultColor(0), c1 = tree->GetDefaultColor(1);
  ASSERT_NE(c0, c1);
  EXPECT_EQ(tree->GetNodeColor(spy->FindNode(shown), 0), c0);
  EXPECT_EQ(tree->GetNodeColor(spy->FindNode(hidden), 0), JQSpyAverageColor(c0, c1));
  EXPECT_EQ(tree->GetNodeColor(spy->FindNode(below), 0), JQSpyAverageColor(c0, c1));
  EXPECT_EQ(JQSpyAverageColor(0xFF000000, 0xFFFFFFFF), 0xFF808080u);
  EXPECT_EQ(JQSpyAverageColor(0x00000001, 0x00000002), 0x00000002u);  // rounded up

  // The cut never splits a character.
  const char mixed[] = "ab\xE2\x82\xAC" "cd";  // a, b, euro sign, c, d
  EXPECT_EQ(JQSpyCutUTF8(mixed, 7, 3), 5u);
  EXPECT_EQ(JQSpyCutUTF8(mixed, 7, 2), 2u);
  EXPECT_EQ(JQSpyCutUTF8(mixed, 7, 16), 7u);
}

TEST_F(Spy, RebuildsKeepSelectionAndExpansionAndLeaveTheSpysOwnWindowsOut) {
  cJQRefPtr<cJQWin> a = NewWin(mgr, 0xA, {0, 0, 40, 40});
  cJQRefPtr<cJQWin> child = NewWin(mgr, 0xB, {0, 0, 10, 10});
  ASSERT_TRUE(main->AddChild(a));
  ASSERT_TRUE(a->AddChild(child));
  cJQSpyWindow* spy = OpenSpy();
  ASSERT_NE(spy, nullptr);
  cIJQWinTreeView* tree = spy->GetTree();
  ASSERT_TRUE(spy->SelectWindow(child));
  tree->SetExpanded(spy->FindNode(a), true);
  const sint32 oldNode = spy->FindNode(child);
  // Nothing changed: no rebuild.
  spy->Update();
  EXPECT_EQ(spy->FindNode(child), oldNode);
  // A window more: a rebuild with the states carried over.
  cJQRefPtr<cJQWin> extra = NewWin(mgr, 0xC, {0, 0, 5, 5});
  ASSERT_TRUE(main->AddChild(extra));
  spy->Update();
  EXPECT_NE(spy->FindNode(child), oldNode);
  EXPECT_TRUE(tree->IsSelected(spy->FindNode(child)));
  EXPECT_TRUE(tree->IsExpanded(spy->FindNode(a)));
  EXPECT_GE(spy->FindNode(extra), 0);
  // Another order rebuilds too.
  extra->SendToBack();
  const sint32 before = spy->FindNode(extra);
  spy->Update();
  EXPECT_NE(spy->FindNode(extra), before);

  // Opening a message log (node activated) adds no node for the log window.
  ASSERT_TRUE(spy->SelectWindow(a));
  cJQWinMessage activated(kTreeMsgNodeActivated, 0, spy->FindNode(a), 0);
  spy->GetWindow()->ProcessMessage(&activated);
  cIJQWin* log = nullptr;
  for (cIJQWin* w : Children(main))
    if (std::strncmp(w->GetCaption().ToChar(), "JQMessages: ", 12) == 0) log = w;
  ASSERT_NE(log, nullptr);
  EXPECT_TRUE(JQSpyIsOwned(log));
  spy->Update();
  EXPECT_EQ(spy->FindNode(log), -1);
  for (cIJQWin* w : Children(log)) EXPECT_EQ(spy->FindNode(w), -1);
  // Without a selected node nothing opens.
  tree->ClearSelection();
  EXPECT_EQ(spy->OpenTool(false), nullptr);

  // Show addresses: the node text begins with the address.
  spy->ApplyMoreChoice(2);
  EXPECT_EQ(spy->MoreRows()[2], "x Show addresses");
  EXPECT_EQ(spy->MoreRows()[1], "  Profiling mode");
  main->RemoveChild(extra);
  spy->Update();
  char address[32];
  std::snprintf(address, sizeof address, "%p [", static_cast<void*>(static_cast<cIJQWin*>(a.get())));
  EXPECT_EQ(NodeText(spy, a).rfind(address, 0), 0u) << NodeText(spy, a);
}

namespace {

// Windows made one at a time at one address: the memory of a closed dialog
// is commonly handed to the next window of its size.
alignas(std::max_align_t) unsigned char gSameAddressSlot[4096];

class cSameAddressWin final : public cJQWin {
 public:
  cSameAddressWin(cIJQWinMgr* mgr, uint32 id, const char* caption) : cJQWin(mgr, mgr->GetKeyboard()) {
    SetID(id);
    SetCaption(cJQString(caption));
    SetArea(0, 0, 30, 30);
  }
  static void* operator new(size_t size) {
    if (size > sizeof gSameAddressSlot) throw std::bad_alloc();
    return gSameAddressSlot;
  }
  static void operator delete(void*) {}
};

}  // namespace

// A window closes and the next one is made at its address, in its place in
// the tree: the tree must show the new window, not keep the old one's node.
TEST_F(Spy, AWindowMadeWhereAFreedOneWasGetsANodeOfItsOwn) {
  cJQSpyWindow* spy = OpenSpy();
  ASSERT_NE(spy, nullptr);
  cJQRefPtr<cJQWin> first(new cSameAddressWin(mgr, 0x51, "first"));
  ASSERT_TRUE(main->AddChild(first));
  spy->Update();
  ASSERT_EQ(NodeText(spy, first), "00000051 [unknown] \"first\"");
  spy->GetTree()->SetExpanded(spy->FindNode(first), true);
  cIJQWin* address = first.get();
  main->RemoveChild(first);
  first = nullptr;  // freed
  cJQRefPtr<cJQWin> second(new cSameAddressWin(mgr, 0x52, "second"));
  ASSERT_EQ(static_cast<cIJQWin*>(second.get()), address);
  ASSERT_TRUE(main->AddChild(second));
  spy->Update();
  EXPECT_EQ(NodeText(spy, second), "00000052 [unknown] \"second\"");
  // The old window's node states are not the new one's.
  EXPECT_FALSE(spy->GetTree()->IsExpanded(spy->FindNode(second)));
  main->RemoveChild(second);
}

// Between two timer updates the tree still shows a window that has gone; when
// the next window is made at its address, the old node must name no window:
// activating it would open a log on a window the user never picked.
TEST_F(Spy, ANodeOfAFreedWindowNamesNoWindowUntilTheNextUpdate) {
  cJQSpyWindow* spy = OpenSpy();
  ASSERT_NE(spy, nullptr);
  cJQRefPtr<cJQWin> first(new cSameAddressWin(mgr, 0x51, "first"));
  ASSERT_TRUE(main->AddChild(first));
  spy->Update();
  const sint32 node = spy->FindNode(first);
  ASSERT_GT(node, 0);
  EXPECT_EQ(spy->WindowOfNode(node), static_cast<cIJQWin*>(first.get()));
  main->RemoveChild(first);
  first = nullptr;  // freed
  cJQRefPtr<cJQWin> second(new cSameAddressWin(mgr, 0x52, "second"));
  ASSERT_TRUE(main->AddChild(second));
  // No update yet: the node is the freed window's.
  EXPECT_EQ(spy->WindowOfNode(node), nullptr);
  EXPECT_EQ(spy->FindNode(second), -1);
  EXPECT_FALSE(spy->SelectWindow(second));
  spy->GetTree()->SelectNode(node, true);
  EXPECT_EQ(spy->OpenTool(true), nullptr);
  // The update gives the new window its own node.
  spy->Update();
  const sint32 now = spy->FindNode(second);
  ASSERT_GT(now, 0);
  EXPECT_EQ(spy->WindowOfNode(now), static_cast<cIJQWin*>(second.get()));
  main->RemoveChild(second);
}

TEST_F(Spy, StatusTextsAndTheLayoutOfASmallWindow) {
  cJQRefPtr<cJQWin> a = NewWin(mgr, 0xA, {0, 0, 40, 40});
  a->SetCaption(cJQString("Target window caption"));
  ASSERT_TRUE(main->AddChild(a));
  mgr->SetFocus(a);
  cJQSpyWindow* spy = OpenSpy();
  ASSERT_NE(spy, nullptr);
  auto text = [&](uint32 i) { return std::string(spy->GetStatusText(i)->GetWindow()->GetCaption().ToChar()); };
  char expected[128];
  std::snprintf(expected, sizeof expected, "Keyboard: %p (ID:0000000a) [unknown] \"Target window ca\"",
                static_cast<void*>(static_cast<cIJQWin*>(a.get())));
  EXPECT_EQ(text(1), expected);
  EXPECT_EQ(text(2), "Capture: none");
  EXPECT_EQ(text(0).rfind("Mouse: ", 0), 0u);
  EXPECT_NE(text(3).find(" caches ("), std::string::npos);
  EXPECT_EQ(text(3).back(), ')');
  mgr->SetFocus(nullptr);
  spy->Update();
  EXPECT_EQ(text(1), "Keyboard: none");

  // Layout: tree, the button row split in the middle, four texts below.
  cIJQWin* tree = spy->GetTree()->GetWindow();
  cIJQWin* find = spy->GetWindow()->FindChildByID(kJQSpyFindButtonID);
  cIJQWin* more = spy->GetWindow()->FindChildByID(kJQSpyMoreButtonID);
  ASSERT_NE(find, nullptr);
  ASSERT_NE(more, nullptr);
  EXPECT_EQ(find->GetTop(), tree->GetBottom());
  EXPECT_EQ(find->GetRight(), more->GetLeft());
  EXPECT_EQ(spy->GetStatusText(0)->GetWindow()->GetTop(), find->GetBottom());
  // Profiling hides the texts and gives the tree their room.
  const sint32 treeHeight = tree->GetHeight();
  spy->ApplyMoreChoice(1);
  EXPECT_TRUE(spy->IsProfiling());
  EXPECT_FALSE(spy->GetStatusText(0)->GetWindow()->IsVisible());
  EXPECT_GT(tree->GetHeight(), treeHeight);
  spy->ApplyMoreChoice(1);
  // A window smaller than its children need gives no negative heights.
  spy->GetWindow()->SetArea(700, 100, 840, 150);
  EXPECT_GE(tree->GetHeight(), 0);
  EXPECT_GE(find->GetHeight(), 0);
  for (uint32 i = 0; i < 4; ++i) EXPECT_GE(spy->GetStatusText(i)->GetWindow()->GetHeight(), 0);
}

TEST_F(Spy, FindPicksTheWindowUnderThePointer) {
  cJQRefPtr<cJQWin> a = NewWin(mgr, 0xA, {100, 100, 200, 200});
  cJQRefPtr<cJQWin> inner = NewWin(mgr, 0xB, {10, 10, 50, 50});
  ASSERT_TRUE(main->AddChild(a));
  ASSERT_TRUE(a->AddChild(inner));
  cJQSpyWindow* spy = OpenSpy();
  ASSERT_NE(spy, nullptr);
  Move(130, 130);
  Up(130, 130);
  spy->RunFinder();
  EXPECT_TRUE(spy->GetTree()->IsSelected(spy->FindNode(inner)));
  EXPECT_TRUE(spy->GetWindow()->IsVisible());
  mgr->ProcessDeleteLater();
  EXPECT_EQ(mgr->GetCapture(), nullptr);
}

TEST_F(Spy, PaintProfilerCountsAndStillDrawsTheWindow) {
  cJQRefPtr<cJQWin> a = NewWin(mgr, 0xA, {10, 10, 40, 40});
  a->SetFillColorWord(0x00FF00);
  ASSERT_TRUE(main->AddChild(a));
  cJQRefPtr<cJQSpyPaintProfiler> profiler(new cJQSpyPaintProfiler());
  a->AddMessageHook(profiler.get());
  Frame();
  EXPECT_GE(profiler->GetPaints(), 1u);
  uint32 paints = 0, buffered = 0;
  float64 ms = -1;
  profiler->ReadAndReset(&paints, &buffered, &ms);
  EXPECT_GE(paints, 1u);
  EXPECT_GE(ms, 0.0);
  EXPECT_EQ(profiler->GetPaints(), 0u);
  a->RemoveMessageHook(profiler.get());
}

TEST_F(Spy, MoreRunsItsDropDownListModallyAndSwitchesTheChosenMode) {
  cJQSpyWindow* spy = OpenSpy();
  ASSERT_NE(spy, nullptr);
  EXPECT_EQ(spy->MoreRows(),
            (std::vector<std::string>{"  Flush buffer caches", "  Profiling mode", "  Show addresses"}));
  // Down twice and Enter choose the second row: profiling.
  for (WPARAM key : {WPARAM(VK_DOWN), WPARAM(VK_DOWN), WPARAM(VK_RETURN)}) {
    Push(WM_KEYDOWN, key, 0);
    Push(WM_KEYUP, key, 0);
  }
  cJQWinMessage more(kWinMsgCommand, kBtnNotifyClick, kJQSpyMoreButtonID, 0);
  EXPECT_TRUE(spy->GetWindow()->ProcessMessage(&more));
  EXPECT_TRUE(spy->IsProfiling());
  EXPECT_EQ(spy->MoreRows()[1], "x Profiling mode");
  EXPECT_FALSE(mgr->IsModal());
  // The list is gone again; Escape chooses nothing.
  for (cIJQWin* w : Children(main)) EXPECT_FALSE(Answers(w, kIIDJQWinListBox));
  Push(WM_KEYDOWN, VK_ESCAPE, 0);
  EXPECT_TRUE(spy->GetWindow()->ProcessMessage(&more));
  EXPECT_TRUE(spy->IsProfiling());
  EXPECT_FALSE(spy->IsShowingAddresses());
}

// ---- Message log ------------------------------------------------------------------------------

TEST_F(Spy, LogRowTextsByType) {
  int anchor = 0;
  const JQValueWord w = JQValueWord(&anchor);
  char pointer[32];
  std::snprintf(pointer, sizeof pointer, "%p", static_cast<void*>(&anchor));
  const std::string p = pointer;
  struct sCase {
    cJQWinMessage m;
    bool password;
    const char* type;
    std::string data;
  } cases[] = {
      {{1, 0, 0, 0}, false, "ChildDelete", ""},
      {{2, 0, 0, 0}, false, "ChildRemove", ""},
      {{3, 0x287259F6, 0x12, 1}, false, "Command", "287259f6, 00000012, 00000001"},
      {{4, 'a', 0, w}, false, "Character", "char = 'a' (61), srcWin = " + p},
      {{4, 'a', 0, w}, true, "Character", "char = '*', srcWin = " + p},
      // A byte that is no printable character on its own (a NUL cut the row
      // short) shows as '.' beside its code.
      {{4, 0, 0, w}, false, "Character", "char = '.' (0), srcWin = " + p},
      {{4, 13, 0, w}, false, "Character", "char = '.' (d), srcWin = " + p},
      {{4, 0xC3, 0, w}, false, "Character", "char = '.' (c3), srcWin = " + p},
      {{5, 0x41, 1, w}, false, "KeyDown", "key = 41, mod = 1, srcWin = " + p},
      {{6, 0x41, 1, w}, true, "KeyUp", "mod = 1, srcWin = " + p},
      {{7, 5, 6, 0}, false, "MouseDownL", "5, 6"},
      {{12, JQValueWord(-3), 4, 0}, false, "MouseUpM", "-3, 4"},
      {{14, 5, 6, (2u << 16) | 0xFF88u}, false, "MouseWheel", "5, 6, mods=2, zDelta=-120"},
      {{15, w, 3, 0}, false, "DlgEnd", "child=" + p + ", code=3"},
      {{16, w, 0, 0}, false, "KillFocus", "lostTo = " + p},
      {{17, w, 0, 0}, false, "SetFocus", "gainedFrom = " + p},
      {{18, w, 0, 0}, false, "CaptureChanged", "lostTo = " + p},
      {{19, 0, 0, 0}, false, "MouseEnter", ""},
      {{25, 0, 0, 0}, false, "WinMoveEnd", ""},
      {{0x1000, 1, 2, 3}, false, "00001000", "00000001, 00000002, 00000003"},
  };
  for (const sCase& c : cases) {
    std::string type, data;
    ASSERT_TRUE(JQSpyMessageRow(c.m, c.password, &type, &data)) << c.type;
    EXPECT_EQ(type, c.type);
    EXPECT_EQ(data, c.data) << c.type;
  }
  for (uint32 silent : {13u, 21u, 22u}) EXPECT_FALSE(JQSpyMessageRow({silent, 0, 0, 0}, false, nullptr, nullptr));
}

TEST_F(Spy, LogWatchesItsTargetAndKeepsItsRowsWhenTheTargetDies) {
  cJQRefPtr<cLogWin> target(new cLogWin(0x77, {10, 10, 200, 200}));
  ASSERT_TRUE(main->AddChild(target));
  cJQSpyWindow* spy = OpenSpy();
  ASSERT_NE(spy, nullptr);
  ASSERT_TRUE(spy->SelectWindow(target));
  cIJQWin* window = spy->OpenTool(true);
  ASSERT_NE(window, nullptr);
  auto* log = Handler<cJQSpyMessageLog>(window);
  ASSERT_NE(log, nullptr);
  char caption[40];
  std::snprintf(caption, sizeof caption, "JQMessages: %p", static_cast<void*>(static_cast<cIJQWin*>(target.get())));
  EXPECT_STREQ(window->GetCaption().ToChar(), caption);
  EXPECT_EQ(window->GetAreaRef(), (cJQRect{700, 400, 1024, 600}));
  EXPECT_EQ(log->CellText(0, 0), "#");
  EXPECT_EQ(log->CellText(1, 0), "Type");
  EXPECT_EQ(log->CellText(2, 0), "Data");

  // A mouse-move storm over the target adds nothing (entering it does).
  Move(20, 30);
  Pump();
  ASSERT_EQ(log->GetRowCount(), 1);
  EXPECT_EQ(log->CellText(1, 1), "MouseEnter");
  for (int i = 0; i < 30; ++i) Move(21 + i, 30);
  Pump();
  EXPECT_EQ(log->GetRowCount(), 1);
  // A key press adds a KeyDown row and a KeyUp row (with the preview and
  // bubbling messages, other types, as numbers).
  mgr->SetFocus(target);
  const sint32 before = log->GetRowCount();
  Push(WM_KEYDOWN, 'Q', 0);
  Push(WM_KEYUP, 'Q', 0);
  Pump();
  std::vector<std::string> keysLogged;
  for (sint32 row = before + 1; row <= log->GetRowCount(); ++row) {
    const std::string type = log->CellText(1, row);
    // (The modifiers are the process's key state, which earlier tests may have left.)
    if (type == "KeyDown" || type == "KeyUp") keysLogged.push_back(type + " " + log->CellText(2, row).substr(0, 10));
  }
  EXPECT_EQ(keysLogged, (std::vector<std::string>{"KeyDown key = 51, ", "KeyUp key = 51, "}));
  EXPECT_EQ(log->CellText(0, log->GetRowCount()), std::to_string(log->GetRowCount()));
  // The log never takes a message from its target.
  EXPECT_FALSE(target->Of(kWinMsgKeyDown).empty());

  // The target dies: the next draw lets it go and the rows stay.
  const sint32 rows = log->GetRowCount();
  main->DestroyChild(target);
  target = nullptr;
  mgr->ProcessDeleteLater();
  Frame();
  EXPECT_EQ(log->GetTarget(), nullptr);
  EXPECT_EQ(log->GetRowCount(), rows);
  EXPECT_EQ(log->CellText(0, rows), std::to_string(rows));
}

TEST_F(Spy, WhatIsTypedIntoAPasswordFieldNeverAppears) {
  cJQRefPtr<cJQWinTextEdit> edit(new cJQWinTextEdit(kTextEditFactoryFlags | kTextEditPassword));
  edit->SetArea(10, 10, 200, 40);
  ASSERT_TRUE(main->AddChild(edit));
  EXPECT_TRUE(JQSpyIsPasswordTarget(edit));
  cJQSpyWindow* spy = OpenSpy();
  ASSERT_NE(spy, nullptr);
  ASSERT_TRUE(spy->SelectWindow(edit));
  auto* log = Handler<cJQSpyMessageLog>(spy->OpenTool(true));
  ASSERT_NE(log, nullptr);
  mgr->SetFocus(edit);
  Push(WM_KEYDOWN, 'S', 0);
  Type(u"s");
  Push(WM_KEYUP, 'S', 0);
  Pump();
  bool sawCharacter = false;
  for (sint32 row = 1; row <= log->GetRowCount(); ++row) {
    const std::string type = log->CellText(1, row), data = log->CellText(2, row);
    // Other rows show words that are pointers and types, never the key.
    if (type != "Character" && type != "KeyDown" && type != "KeyUp") continue;
    EXPECT_EQ(data.find("key ="), std::string::npos) << data;
    EXPECT_EQ(data.find("'s'"), std::string::npos) << data;
    EXPECT_EQ(data.find("(73)"), std::string::npos) << data;
    if (type == "Character") {
      sawCharacter = true;
      EXPECT_EQ(data.rfind("char = '*', srcWin = ", 0), 0u);
    }
  }
  EXPECT_TRUE(sawCharacter);
  // An ordinary edit is no password target.
  cJQRefPtr<cJQWinTextEdit> plain(new cJQWinTextEdit(kTextEditFactoryFlags));
  EXPECT_FALSE(JQSpyIsPasswordTarget(plain));
  // The input method's composition window is one while it serves a password
  // field: its owner, or the focus window.
  cJQRefPtr<cJQWinIMEComposition> composition(new cJQWinIMEComposition());
  composition->SetOwner(edit);
  EXPECT_TRUE(JQSpyIsPasswordTarget(composition));
  composition->SetOwner(plain);
  mgr->SetFocus(nullptr);
  EXPECT_FALSE(JQSpyIsPasswordTarget(composition));
  mgr->SetFocus(edit);
  EXPECT_TRUE(JQSpyIsPasswordTarget(composition));
  std::string type, data;
  ASSERT_TRUE(JQSpyMessageRow({kWinMsgCharacter, 'x', 0, 0}, JQSpyIsPasswordTarget(composition), &type, &data));
  EXPECT_EQ(data.find('x'), std::string::npos);
}

// ---- Inspector --------------------------------------------------------------------------------

TEST_F(Spy, InspectorRowsFlagsAndSize) {
  cJQRefPtr<cLogWin> owner(new cLogWin(0x99, {0, 0, 10, 10}));
  cJQRefPtr<cLogWin> target(new cLogWin(0x1234, {30, 40, 130, 90}));
  ASSERT_TRUE(main->AddChild(owner));
  ASSERT_TRUE(main->AddChild(target));
  target->SetOwner(owner);
  target->SetProperty(0x55, cJQRefPtr<cIJQVariant>(new cJQVariant(uint32(7))).get());
  cJQSpyWindow* spy = OpenSpy();
  ASSERT_NE(spy, nullptr);
  ASSERT_TRUE(spy->SelectWindow(target));
  cJQWinMessage right(kTreeMsgRightClick, spy->FindNode(target), 0, 0);
  spy->GetWindow()->ProcessMessage(&right);
  cIJQWin* window = Children(main).front();
  auto* inspector = Handler<cJQSpyInspector>(window);
  ASSERT_NE(inspector, nullptr);
  EXPECT_TRUE(JQSpyIsOwned(window));
  EXPECT_EQ(window->GetAreaRef(), (cJQRect{700, 400, 1024, 700}));

  const std::vector<std::string> labels = {"JQPaint()", "Paint count", "Repaint", "Address", "ID", "RelPos", "AbsPos",
                                           "Size", "NotifyTgt", "", "Visible", "Enabled", "Moveable", "PBuff",
                                           "PBuffTrans", "PBuffErase", "MouseTrans", "IgnoreMouse", "FadeEffects",
                                           "DelayedPlot", "AcceptFocus", "AlphaBlend", "PreMulAlpha", "AlphaTest",
                                           "WinParam 00000055"};
  ASSERT_EQ(inspector->GetRowCount(), sint32(labels.size()));
  for (size_t row = 0; row < labels.size(); ++row) EXPECT_EQ(inspector->CellText(0, sint32(row)), labels[row]);
  EXPECT_EQ(inspector->CellText(1, 4), "00001234");
  EXPECT_EQ(inspector->CellText(1, 5), "30, 40");
  EXPECT_EQ(inspector->CellText(1, 7), "100, 50");  // the size edit's text
  EXPECT_EQ(inspector->CellText(1, 24), "7");
  char notify[48];
  std::snprintf(notify, sizeof notify, "%p (00000099)", static_cast<void*>(static_cast<cIJQWin*>(owner.get())));
  EXPECT_EQ(inspector->CellText(1, 8), notify);

  // The owner's Find selects the owner in the spy's tree.
  cIJQWin* grid = inspector->GetGrid()->GetWindow();
  cJQWinMessage find(kWinMsgCommand, kBtnNotifyClick, kJQSpyOwnerFindButtonID, 0);
  window->ProcessMessage(&find);
  EXPECT_TRUE(spy->GetTree()->IsSelected(spy->FindNode(owner)));

  // Visible: pressing it hides the target and the caption says "No".
  cIJQWin* visible = grid->FindDescendantByID(kJQSpyFlagButtonBaseID + 0);
  ASSERT_NE(visible, nullptr);
  EXPECT_STREQ(visible->GetCaption().ToChar(), "Yes");
  cJQWinMessage press(kWinMsgCommand, kBtnNotifyClick, kJQSpyFlagButtonBaseID + 0, 0);
  window->ProcessMessage(&press);
  EXPECT_FALSE(target->IsVisible());
  EXPECT_STREQ(visible->GetCaption().ToChar(), "No");
  window->ProcessMessage(&press);
  EXPECT_TRUE(target->IsVisible());

  // The size edit: "300 , 200" and Enter resizes at the same corner; a single
  // number or a size out of range changes nothing.
  cIJQWin* sizeWindow = grid->FindDescendantByID(kJQSpySizeEditID);
  ASSERT_NE(sizeWindow, nullptr);
  cJQRefPtr<cIJQWinTextEdit> size;
  ASSERT_TRUE(sizeWindow->QueryInterface(kIIDJQWinTextEdit, size.AsOutVoid()));
  EXPECT_TRUE(size->HasFlags(kTextEditNotifyLostFocus | kTextEditNotifyReturn | kTextEditSingleLine));
  struct {
    const char* text;
    cJQRect area;
  } cases[] = {
      {"300 , 200", {30, 40, 330, 240}}, {"5000", {30, 40, 330, 240}},        {"4000000 , 20", {30, 40, 330, 240}},
      {"0 , 20", {30, 40, 330, 240}},    {"16384, 1", {30, 40, 16414, 41}}, {"-1 , 5", {30, 40, 16414, 41}},
  };
  mgr->SetFocus(sizeWindow);
  for (const auto& c : cases) {
    size->SetText(c.text, uint32(std::strlen(c.text)), false);
    Push(WM_KEYDOWN, VK_RETURN, 0);
    Pump();
    EXPECT_EQ(target->GetAreaRef(), c.area) << c.text;
  }
  EXPECT_FALSE(JQSpyParseSize("16385 , 10", nullptr, nullptr));

  // Show: an image window's picture opens in a viewer sized to it.
  const uint32 colours[] = {0x336699};
  cJQRefPtr<cIJQDrawSurface> picture = Strip(1, 24, 16, colours);
  cJQRefPtr<cIJQWinBMP> bmp;
  bmp.Attach(ctrl->CreateImageWindow(0x5150, picture.get(), true));
  ASSERT_TRUE(bmp);
  ASSERT_TRUE(main->AddChild(bmp->GetWindow()));
  spy->Update();
  ASSERT_TRUE(spy->SelectWindow(bmp->GetWindow()));
  auto* images = Handler<cJQSpyInspector>(spy->OpenTool(false));
  ASSERT_NE(images, nullptr);
  EXPECT_EQ(images->CellText(0, images->GetRowCount() - 1), "Image");
  cJQWinMessage show(kWinMsgCommand, kBtnNotifyClick, kJQSpyShowButtonID, 0);
  images->GetWindow()->ProcessMessage(&show);
  cIJQWin* viewer = images->GetViewer();
  ASSERT_NE(viewer, nullptr);
  EXPECT_TRUE(JQSpyIsOwned(viewer));
  EXPECT_EQ(viewer->GetParent(), main);
  std::vector<cIJQWin*> shown = Children(viewer);
  cIJQWin* view = nullptr;
  for (cIJQWin* w : shown)
    if (Answers(w, kIIDJQWinBMP)) view = w;
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(view->GetWidth(), 24);
  EXPECT_EQ(view->GetHeight(), 16);
  cJQRefPtr<cIJQWinGen> viewerGen;
  ASSERT_TRUE(viewer->QueryInterface(kIIDJQWinGen, viewerGen.AsOutVoid()));
  cJQRect client;
  viewerGen->GetClientRect(&client);
  EXPECT_EQ(view->GetLeft(), client.left);
  EXPECT_EQ(view->GetTop(), client.top);
  EXPECT_EQ(client.Height(), 16);
  EXPECT_GE(client.Width(), 24);  // no narrower than its title bar needs
  EXPECT_TRUE(JQSpyParseSize("1,1", nullptr, nullptr));
}

TEST_F(Spy, InspectorCountsPaintsAndBreakWithoutADebuggerGoesOn) {
  if (nJQWin::IsDebuggerPresent()) GTEST_SKIP() << "a debugger is attached";
  cJQRefPtr<cJQWin> target = NewWin(mgr, 0x44, {10, 10, 60, 60});
  target->SetFlag(winflag_pbuff, true);  // a buffered window is dirty only when invalidated
  ASSERT_TRUE(main->AddChild(target));
  target->SetOwner(nullptr);
  cJQSpyWindow* spy = OpenSpy();
  ASSERT_NE(spy, nullptr);
  ASSERT_TRUE(spy->SelectWindow(target));
  auto* inspector = Handler<cJQSpyInspector>(spy->OpenTool(false));
  ASSERT_NE(inspector, nullptr);
  // A plain window ends its rows with the flags (no image, no properties).
  EXPECT_EQ(inspector->CellText(0, inspector->GetRowCount() - 1), "AlphaTest");
  EXPECT_EQ(inspector->CellText(1, 8), "None");
  Frame();
  EXPECT_GE(inspector->GetPaintCount(), 1u);
  EXPECT_EQ(inspector->CellText(1, 1), std::to_string(inspector->GetPaintCount()));
  const uint32 painted = inspector->GetPaintCount();
  Frame();  // not dirty: not counted
  EXPECT_EQ(inspector->GetPaintCount(), painted);
  // Repaint marks it dirty again.
  cJQWinMessage repaint(kWinMsgCommand, kBtnNotifyClick, kJQSpyRepaintButtonID, 0);
  inspector->GetWindow()->ProcessMessage(&repaint);
  Frame();
  EXPECT_EQ(inspector->GetPaintCount(), painted + 1);

  // Break: one shot at the next paint; without a debugger the program goes on.
  cJQRefPtr<cJQSpyBreakHook> hook(new cJQSpyBreakHook());
  target->AddMessageHook(hook.get());
  target->Invalidate();
  Frame();
  EXPECT_TRUE(hook->HasFired());
  cJQWinMessage breakButton(kWinMsgCommand, kBtnNotifyClick, kJQSpyBreakButtonID, 0);
  inspector->GetWindow()->ProcessMessage(&breakButton);
  target->Invalidate();
  Frame();
  Frame();
  EXPECT_FALSE(cJQSpyBreakHook::RequestBreak());
}

// ---- Test runner ------------------------------------------------------------------------------

namespace {

constexpr const char* kFontFile = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

}  // namespace

TEST_F(Spy, TestRunnerListsStartsStopsAndRefreshes) {
  EXPECT_EQ(JQSpyTestRowText("walk", true, 1), "walk                             | running  | pass    ");
  EXPECT_EQ(JQSpyTestRowText("walk", false, 0), "walk                             |          |     fail");
  EXPECT_EQ(JQSpyTestRowText("walk", false, 7), "walk                             |          |    ?    ");
  EXPECT_EQ(JQSpyTestNameOfRow("  walk    | x"), "walk    | x");
  EXPECT_EQ(JQSpyTestNameOfRow("                                  | running"), "");
  // Names count and cut in characters, never in the middle of one.
  std::string accents;
  for (int i = 0; i < 40; ++i) accents += "\xC3\xA9";
  EXPECT_EQ(JQSpyTestNameOfRow(JQSpyTestRowText(accents.c_str(), false, 1).c_str()), accents.substr(0, 64));
  EXPECT_EQ(JQSpyTestRowText("\xC3\xA9", false, 1), "\xC3\xA9" + std::string(31, ' ') + " |          | pass    ");

  cJQRefPtr<cRecordingSpyTests> tests(new cRecordingSpyTests(-1, false));
  const std::string longName = "a_test_whose_name_has_forty_chars_ok_end";  // 40 characters
  ASSERT_EQ(longName.size(), 40u);
  tests->names = {longName, "second", "third"};
  tests->results["second"] = 1;
  framework.RegisterService(tests.get());

  cJQRefPtr<cIJQWin> window;
  ASSERT_TRUE(JQGetSpyDirector()->CreateObject(kJQSpyTestWindowClassID, kIIDJQWin, window.AsOutVoid()));
  // Without a font for its title the window is not built.
  EXPECT_FALSE(main->AddChild(window));
  ASSERT_TRUE(fonts->AddFontFile(cJQString(kFontFile)));
  ASSERT_TRUE(JQGetSpyDirector()->CreateObject(kJQSpyTestWindowClassID, kIIDJQWin, window.AsOutVoid()));
  ASSERT_TRUE(main->AddChild(window));
  auto* runner = static_cast<cJQSpyTestWindow*>(window.get());
  EXPECT_STREQ(window->GetCaption().ToChar(), "Test Service Control Center");
  EXPECT_EQ(window->GetAreaRef(), (cJQRect{16, 16, 496, 230}));
  EXPECT_TRUE(runner->IsTimerActive());
  cIJQWinListBox* list = runner->GetList();
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(list->GetItemCount(), 3);
  EXPECT_EQ(list->GetSelection(), 0);
  cJQString row;
  ASSERT_TRUE(list->GetItem(0, &row, nullptr));
  EXPECT_EQ(std::string(row.ToChar()), longName + " |          |    ?    ");  // shown whole
  cIJQWin* done = window->FindChildByID(kJQSpyTestDoneID);
  ASSERT_NE(done, nullptr);
  EXPECT_EQ(done->GetRight(), 472);
  EXPECT_EQ(done->GetBottom(), 206);

  auto press = [&](uint32 id) { window->OnCommand(kBtnNotifyClick, id); };
  // Start on the 40-character row asks about its first 32 characters.
  press(kJQSpyTestStartID);
  ASSERT_EQ(tests->calls.size(), 1u);
  EXPECT_EQ(tests->calls[0], "start " + longName.substr(0, 32));
  // A refresh that finds the same rows keeps the selection.
  list->SetSelection(1, false);
  runner->Refresh();
  EXPECT_EQ(list->GetSelection(), 1);
  // Another row changing rebuilds the list and selects the same text again.
  tests->running.insert("third");
  mgr->PostMessage(window, kJQSpyTestRefreshMsg, 0, 0, 0);
  Tick();
  ASSERT_TRUE(list->GetItem(2, &row, nullptr));
  EXPECT_NE(std::string(row.ToChar()).find("running"), std::string::npos);
  EXPECT_EQ(list->GetSelection(), 1);
  // Stop asks only for a running test.
  press(kJQSpyTestStopID);
  EXPECT_EQ(tests->calls.size(), 1u);
  list->SetSelection(2, false);
  press(kJQSpyTestStopID);
  EXPECT_EQ(tests->calls.back(), "stop third");
  press(kJQSpyTestAllID);
  EXPECT_EQ(tests->calls.back(), "all");
  // Done: the window asks its parent to delete it.
  press(kJQSpyTestDoneID);
  mgr->ProcessDeleteLater();
  EXPECT_FALSE(main->IsChild(window));
  EXPECT_FALSE(runner->IsTimerActive());
  framework.UnregisterService(tests.get());
}

TEST_F(Spy, TestRunnerWithoutAServiceShowsAnEmptyList) {
  ASSERT_TRUE(fonts->AddFontFile(cJQString(kFontFile)));
  cJQRefPtr<cIJQWin> window;
  ASSERT_TRUE(JQGetSpyDirector()->CreateObject(kJQSpyTestWindowClassID, kIIDJQWin, window.AsOutVoid()));
  ASSERT_TRUE(main->AddChild(window));
  auto* runner = static_cast<cJQSpyTestWindow*>(window.get());
  EXPECT_FALSE(runner->HasService());
  ASSERT_NE(runner->GetList(), nullptr);
  EXPECT_EQ(runner->GetList()->GetItemCount(), 0);
  for (uint32 id : {kJQSpyTestStartID, kJQSpyTestStopID, kJQSpyTestAllID}) {
    EXPECT_TRUE(window->OnCommand(kBtnNotifyClick, id));
    EXPECT_EQ(runner->GetList()->GetItemCount(), 0);
  }
  // Dragging moves it.
  const cJQRect before = window->GetAreaRef();
  Down(before.left + 200, before.top + 5);
  Move(before.left + 230, before.top + 25, true);
  Up(before.left + 230, before.top + 25);
  Pump();
  EXPECT_EQ(window->GetAreaRef(), (cJQRect{before.left + 30, before.top + 20, before.right + 30, before.bottom + 20}));
  EXPECT_EQ(mgr->GetCapture(), nullptr);
}

// The program loses the activation in the middle of a drag (the button goes
// up in another program): the capture goes, and the runner must stop
// dragging, or it would follow every later move over it with no button down.
TEST_F(Spy, TestRunnerDragEndsWhenTheCaptureGoes) {
  ASSERT_TRUE(fonts->AddFontFile(cJQString(kFontFile)));
  cJQRefPtr<cIJQWin> window;
  ASSERT_TRUE(JQGetSpyDirector()->CreateObject(kJQSpyTestWindowClassID, kIIDJQWin, window.AsOutVoid()));
  ASSERT_TRUE(main->AddChild(window));
  const cJQRect before = window->GetAreaRef();
  // On the title band, above the list.
  Down(before.left + 200, before.top + 5);
  Pump();
  ASSERT_EQ(mgr->GetCapture(), window.get());
  Push(WM_ACTIVATE, WA_INACTIVE, 0);
  Pump();
  EXPECT_EQ(mgr->GetCapture(), nullptr);
  EXPECT_FALSE(window->GetFlag(winflag_dragging));
  Push(WM_ACTIVATE, WA_ACTIVE, 0);
  Move(before.left + 230, before.top + 12, false);
  Pump();
  EXPECT_EQ(window->GetAreaRef(), before);
  // A new press drags again.
  Down(before.left + 230, before.top + 12);
  Move(before.left + 240, before.top + 14, true);
  Up(before.left + 240, before.top + 14);
  Pump();
  EXPECT_EQ(window->GetAreaRef(), (cJQRect{before.left + 10, before.top + 2, before.right + 10, before.bottom + 2}));
  EXPECT_EQ(mgr->GetCapture(), nullptr);
}
