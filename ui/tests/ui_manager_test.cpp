// The window manager's core: registry and serials, posting rounds, broadcasts
// under the delete lock, the delete-later list, capture, hover, focus, key
// routing with preview, bubbling and filters, timer windows, and the
// registration stamps that keep records for a gone window from reaching
// another one.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "ui/tests/support/UILogWin.h"
#include "ui/tests/ui_test_support.h"

using namespace nUITest;

namespace {

using ManagerCore = cLightManager;

JQValueWord W(cIJQWin* w) { return JQValueWord(w); }

}  // namespace

TEST(ManagerRegistry, SerialsStartAtOneAndRegistrationIsOnce) {
  cJQWinMgrW32 mgr;  // not started: no main window
  mgr.AddRef();
  cJQRefPtr<cJQWin> a(new cJQWin(&mgr, mgr.GetKeyboard()));
  cJQRefPtr<cJQWin> b(new cJQWin(&mgr, mgr.GetKeyboard()));
  EXPECT_EQ(a->GetSerial(), 1u);
  EXPECT_EQ(b->GetSerial(), 2u);
  EXPECT_FALSE(mgr.RegisterWindow(a));
  EXPECT_FALSE(mgr.IsRegistered(nullptr));
  EXPECT_TRUE(mgr.UnregisterWindow(a));
  EXPECT_FALSE(mgr.UnregisterWindow(a));
  EXPECT_FALSE(mgr.IsRegistered(a));
  // Registered again: the serial stays, the registration is new.
  EXPECT_TRUE(mgr.RegisterWindow(a));
  EXPECT_EQ(a->GetSerial(), 1u);
  EXPECT_EQ(mgr.GetRegisteredCount(), 2u);
}

TEST_F(ManagerCore, PostedRoundsAndBroadcasts) {
  auto a = Win(1, {0, 0, 10, 10}, main);
  auto b = Win(2, {10, 0, 20, 10}, main);
  // A handler that posts during a round: delivered in the next round.
  a->onMessage = [&](cLogWin*, cJQWinMessage* m) {
    if (m->type == 100) mgr->PostMessage(b, 101, 0, 0, 0);
  };
  mgr->PostMessage(a, 100, 7, 0, 0);
  mgr->PostMessage(nullptr, 102, 0, 0, 0);
  mgr->PostMessage(b, 103, 0, 0, 0);
  EXPECT_EQ(mgr->GetPostedCount(), 3u);
  mgr->DispatchPostedMessages();
  EXPECT_EQ(a->Types(), (std::vector<uint32>{100, 102}));
  EXPECT_EQ(b->Types(), (std::vector<uint32>{102, 103}));
  EXPECT_EQ(mgr->GetPostedCount(), 1u);
  mgr->DispatchPostedMessages();
  EXPECT_EQ(b->Types(), (std::vector<uint32>{102, 103, 101}));
  // The broadcast reached the main window too.
  EXPECT_EQ(a->Of(100).at(0).p1, 7u);
  // A tick delivers the queue as well.
  mgr->PostMessage(a, 104, 0, 0, 0);
  framework.RunTickPass(0);
  EXPECT_EQ(a->Types().back(), 104u);
}

// A window that lets go of itself inside a message sent or posted to it (its
// handler takes it out of the tree and drops the last outside reference, as a
// layout reloaded from its own window does) lives until the call returns.
TEST_F(ManagerCore, AWindowLettingGoOfItselfInsideItsMessageLivesUntilItReturns) {
  for (const bool posted : {false, true}) {
    SCOPED_TRACE(posted ? "posted" : "sent");
    bool freed = false;
    auto w = Win(1, {}, main, &freed);
    cLogWin* raw = w.get();
    bool handled = false;
    raw->onMessage = [&](cLogWin* self, cJQWinMessage* m) {
      if (m->type != 300) return;
      handled = true;
      main->RemoveChild(self);
      w = nullptr;
      EXPECT_FALSE(freed) << "freed inside its own message";
    };
    if (posted) {
      mgr->PostMessage(raw, 300, 0, 0, 0);
      mgr->DispatchPostedMessages();
    } else {
      mgr->SendMessage(raw, 300, 0, 0, 0);
    }
    EXPECT_TRUE(handled);
    EXPECT_TRUE(freed);
  }
}

TEST_F(ManagerCore, NestedDispatchContinuesTheSameRound) {
  auto a = Win(1, {}, main);
  std::vector<uint32> order;
  a->onMessage = [&](cLogWin*, cJQWinMessage* m) {
    order.push_back(m->type);
    if (m->type == 1000) {
      mgr->PostMessage(a, 1003, 0, 0, 0);  // posted during the round
      mgr->DispatchPostedMessages();       // a nested loop goes on with the round
    }
  };
  for (uint32 t : {1000u, 1001u, 1002u}) mgr->PostMessage(a, t, 0, 0, 0);
  mgr->DispatchPostedMessages();
  EXPECT_EQ(order, (std::vector<uint32>{1000, 1001, 1002}));
  mgr->DispatchPostedMessages();
  EXPECT_EQ(order.back(), 1003u);
}

TEST_F(ManagerCore, DeletionsDuringABroadcastWaitForItsEnd) {
  bool freedA = false, freedChild = false;
  cIJQWin* a = nullptr;
  cIJQWin* child = nullptr;
  {
    auto wa = Win(1, {}, main, &freedA);
    auto wc = Win(2, {}, wa, &freedChild);
    a = wa.get();
    child = wc.get();
  }
  auto b = Win(3, {}, main);
  int deleteCalls = 0;
  b->onMessage = [&](cLogWin*, cJQWinMessage* m) {
    if (m->type != 200) return;
    EXPECT_TRUE(mgr->DeleteWindowLater(a));
    EXPECT_TRUE(mgr->DeleteWindowLater(a));      // queued once
    EXPECT_TRUE(mgr->DeleteWindowLater(child));  // its parent is queued already
    ++deleteCalls;
    EXPECT_EQ(mgr->GetDeleteLaterCount(), 1u);
    EXPECT_TRUE(mgr->IsPendingDelete(child));
    EXPECT_FALSE(freedA);
  };
  mgr->PostMessage(nullptr, 200, 0, 0, 0);
  mgr->DispatchPostedMessages();
  EXPECT_EQ(deleteCalls, 1);
  EXPECT_TRUE(freedA);
  EXPECT_TRUE(freedChild);
  EXPECT_EQ(mgr->GetDeleteLaterCount(), 0u);
  EXPECT_EQ(mgr->GetDeleteLockDepth(), 0);
  EXPECT_EQ(ChildIDs(main), (std::vector<uint32>{3}));
}

TEST_F(ManagerCore, DeleteLockDepthNeverGoesBelowZero) {
  EXPECT_EQ(mgr->EndDeleteLock(), 0);
  EXPECT_EQ(mgr->BeginDeleteLock(), 1);
  EXPECT_EQ(mgr->BeginDeleteLock(), 2);
  EXPECT_EQ(mgr->EndDeleteLock(), 1);
  EXPECT_EQ(mgr->EndDeleteLock(), 0);
  EXPECT_EQ(mgr->EndDeleteLock(), 0);
}

TEST_F(ManagerCore, AGoneWindowLeavesTheDeleteLaterListAndTheQueue) {
  bool freed = false;
  auto keep = Win(1, {}, main);
  cJQRefPtr<cLogWin> w = Win(2, {}, nullptr, &freed);
  mgr->BeginDeleteLock();
  mgr->DeleteWindowLater(w);
  EXPECT_EQ(mgr->GetDeleteLaterCount(), 1u);
  w.Clear();  // freed meanwhile: unregistered, and out of the list
  EXPECT_TRUE(freed);
  EXPECT_EQ(mgr->GetDeleteLaterCount(), 0u);
  mgr->EndDeleteLock();
}

// Records name windows by pointer without a reference; each carries the
// registration it was made for.
TEST_F(ManagerCore, RecordsForAGoneRegistrationAreDroppedOrCleared) {
  auto target = Win(1, {}, main);
  auto named = Win(2, {}, main);
  struct sCase {
    const char* name;
    uint32 type;
    bool delivered;
    JQValueWord p1;  // as delivered (the named window gone)
  };
  const sCase cases[] = {
      {"ChildDelete naming it is dropped", kWinMsgChildDelete, false, 0},
      {"DlgEnd naming it is dropped", kWinMsgDlgEnd, false, 0},
      {"KillFocus naming it gets null", kWinMsgKillFocus, true, 0},
      {"MouseEnter naming it gets null", kWinMsgMouseEnter, true, 0},
      {"a command keeps its words", kWinMsgCommand, true, W(named)},
  };
  for (const sCase& c : cases) {
    SCOPED_TRACE(c.name);
    target->got.clear();
    target->takes = {kWinMsgChildDelete};  // so that ChildDelete does not act
    mgr->PostMessage(target, c.type, W(named), 5, 0);
    // The named window's registration ends (a window gone and one made at the
    // same address look the same to a pointer).
    ASSERT_TRUE(mgr->UnregisterWindow(named));
    ASSERT_TRUE(mgr->RegisterWindow(named));
    mgr->DispatchPostedMessages();
    ASSERT_EQ(target->got.size(), c.delivered ? 1u : 0u);
    if (c.delivered) {
      EXPECT_EQ(target->got[0].p1, c.p1);
      EXPECT_EQ(target->got[0].p2, 5u);
    }
  }
  // A record for the target itself: dropped once its registration ended.
  target->got.clear();
  mgr->PostMessage(target, 300, 0, 0, 0);
  mgr->UnregisterWindow(target);
  mgr->RegisterWindow(target);
  mgr->DispatchPostedMessages();
  EXPECT_TRUE(target->got.empty());
}

TEST_F(ManagerCore, PostingFromOtherThreads) {
  auto a = Win(1, {}, main);
  std::atomic<int> running{0};
  std::vector<std::thread> threads;
  constexpr int kThreads = 4, kPosts = 200;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      ++running;
      for (int i = 0; i < kPosts; ++i) mgr->PostMessage(i % 2 ? a.get() : nullptr, 400 + uint32(t), uint32(i), 0, 0);
    });
  // The main thread delivers while they post.
  while (running < kThreads) mgr->DispatchPostedMessages();
  for (auto& th : threads) th.join();
  mgr->DispatchPostedMessages();
  mgr->DispatchPostedMessages();
  size_t count = 0;
  for (uint32 t = 0; t < kThreads; ++t) count += a->Of(400 + t).size();
  EXPECT_EQ(count, size_t(kThreads * kPosts));
}

TEST_F(ManagerCore, CaptureTakesMouseInputAndReleasesWithAFreshMove) {
  auto a = Win(1, {10, 10, 30, 30}, main);
  auto b = Win(2, {50, 10, 70, 30}, main);
  // Releasing without holding changes nothing.
  EXPECT_FALSE(mgr->ReleaseCapture(a));
  EXPECT_EQ(mgr->GetCapture(), nullptr);
  EXPECT_TRUE(mgr->SetCapture(a));
  EXPECT_EQ(a->Of(kWinMsgCaptureChanged).size(), 1u);
  EXPECT_TRUE(mgr->SetCapture(b));  // taken over: both are told
  ASSERT_EQ(a->Of(kWinMsgCaptureChanged).size(), 2u);
  EXPECT_EQ(a->Of(kWinMsgCaptureChanged)[1].p1, W(a));
  EXPECT_EQ(a->Of(kWinMsgCaptureChanged)[1].p2, W(b));
  ASSERT_EQ(b->Of(kWinMsgCaptureChanged).size(), 1u);
  EXPECT_FALSE(mgr->ReleaseCapture(a));
  EXPECT_EQ(mgr->GetCapture(), b.get());
  // A press over a goes to b, in b's coordinates, and brings b forward with the focus.
  a->got.clear();
  cJQWinMessage down(kWinMsgMouseDownL, 15, 20, 0x10u << 16);
  mgr->RouteMouseEvent(&down);
  EXPECT_TRUE(a->got.empty() || a->Of(kWinMsgMouseDownL).empty());
  ASSERT_EQ(b->Of(kWinMsgMouseDownL).size(), 1u);
  EXPECT_EQ(JQWinMsgX(b->Of(kWinMsgMouseDownL)[0]), 15 - 50);
  EXPECT_EQ(JQWinMsgY(b->Of(kWinMsgMouseDownL)[0]), 20 - 10);
  EXPECT_EQ(mgr->GetFocus(), b.get());
  EXPECT_EQ(mgr->GetHoverWindow(), b.get());
  sint32 x = 0, y = 0;
  mgr->GetMousePos(&x, &y);
  EXPECT_EQ(x, 15);
  EXPECT_EQ(mgr->GetMouseModifiers(), 0x10u);
  // Disabling the capture window lets the capture go.
  b->SetFlag(winflag_enabled, false);
  EXPECT_EQ(mgr->GetCapture(), nullptr);
  EXPECT_FALSE(mgr->ReleaseCapture(b));
}

// A window destroyed while it holds the capture (a dragged window closed by a
// key, a screen closed by a timer) lets it go: the presses and releases go
// on to the windows under the pointer, not into a hidden, destroyed window
// that the capture reference would also keep alive.
TEST_F(ManagerCore, ADestroyedWindowLetsTheCaptureGo) {
  auto a = Win(1, {10, 10, 30, 30}, main);
  bool freed = false;
  cLogWin* dragged = new cLogWin(2, {50, 10, 70, 30}, &freed);
  ASSERT_TRUE(main->AddChild(dragged));  // the tree holds the only reference
  ASSERT_TRUE(mgr->SetCapture(dragged));
  dragged->Destroy();
  EXPECT_EQ(mgr->GetCapture(), nullptr);
  cJQWinMessage down(kWinMsgMouseDownL, 15, 15, 0x10u << 16);
  mgr->RouteMouseEvent(&down);
  EXPECT_EQ(a->Of(kWinMsgMouseDownL).size(), 1u);
  EXPECT_TRUE(dragged->Of(kWinMsgMouseDownL).empty());
  main->RemoveChild(dragged);
  EXPECT_TRUE(freed);
}

TEST_F(ManagerCore, HoverAndMouseExit) {
  auto a = Win(1, {10, 10, 30, 30}, main);
  auto b = Win(2, {50, 10, 70, 30}, main);
  cJQWinMessage move(kWinMsgMouseMove, 12, 12, 0);
  mgr->RouteMouseEvent(&move);
  EXPECT_EQ(mgr->GetHoverWindow(), a.get());
  cJQWinMessage move2(kWinMsgMouseMove, 55, 12, 0);
  mgr->RouteMouseEvent(&move2);
  EXPECT_EQ(mgr->GetHoverWindow(), b.get());
  ASSERT_EQ(a->Of(kWinMsgMouseExit).size(), 1u);
  EXPECT_EQ(a->Of(kWinMsgMouseExit)[0].p1, W(b));
  ASSERT_EQ(b->Of(kWinMsgMouseEnter).size(), 1u);
  EXPECT_EQ(b->Of(kWinMsgMouseEnter)[0].p1, W(a));
  EXPECT_FALSE(mgr->SetHoverWindow(b));
  // The mouse leaves the output window.
  cJQWinMessage exit(kWinMsgMouseExit, 0, 0, 0);
  EXPECT_TRUE(mgr->RouteMouseEvent(&exit));
  EXPECT_EQ(mgr->GetHoverWindow(), nullptr);
  EXPECT_EQ(b->Of(kWinMsgMouseExit).size(), 1u);
}

// Windows that hide themselves on the hover messages (a hover menu that
// closes when the pointer leaves it, a window that gives way to the pointer)
// hear each change once: MouseExit is not sent twice to the one that leaves,
// and the one that hides as the pointer comes is told that it left and is
// not left as the hover window.
TEST_F(ManagerCore, WindowsThatHideOnTheHoverMessagesHearEachChangeOnce) {
  auto menu = Win(1, {10, 10, 30, 30}, main);
  auto shy = Win(2, {50, 10, 70, 30}, main);
  menu->onMessage = [](cLogWin* self, cJQWinMessage* m) {
    if (m->type == kWinMsgMouseExit) self->Hide();
  };
  shy->onMessage = [](cLogWin* self, cJQWinMessage* m) {
    if (m->type == kWinMsgMouseEnter) self->Hide();
  };
  cJQWinMessage overMenu(kWinMsgMouseMove, 12, 12, 0);
  mgr->RouteMouseEvent(&overMenu);
  ASSERT_EQ(mgr->GetHoverWindow(), menu.get());
  cJQWinMessage overShy(kWinMsgMouseMove, 55, 12, 0);
  mgr->RouteMouseEvent(&overShy);
  ASSERT_EQ(menu->Of(kWinMsgMouseExit).size(), 1u);
  EXPECT_EQ(menu->Of(kWinMsgMouseExit)[0].p1, W(shy));
  ASSERT_EQ(shy->Of(kWinMsgMouseEnter).size(), 1u);
  EXPECT_EQ(shy->Of(kWinMsgMouseEnter)[0].p1, W(menu));
  EXPECT_EQ(shy->Of(kWinMsgMouseExit).size(), 1u);
  EXPECT_EQ(mgr->GetHoverWindow(), nullptr);
}

// A window under the pointer that leaves the tree is told the pointer left
// it, as a hidden one is (a button would keep its highlight and its tip).
TEST_F(ManagerCore, AWindowUnderThePointerThatLeavesTheTreeGetsMouseExit) {
  auto panel = Win(1, {10, 10, 60, 60}, main);
  auto button = Win(2, {5, 5, 20, 20}, panel);
  struct sCase {
    const char* name;
    cLogWin* removed;
  };
  const sCase cases[] = {{"the window itself", button.get()}, {"its parent", panel.get()}};
  for (const sCase& c : cases) {
    SCOPED_TRACE(c.name);
    if (!main->IsChild(panel)) {
      ASSERT_TRUE(main->AddChild(panel));
    }
    if (!panel->IsChild(button)) {
      ASSERT_TRUE(panel->AddChild(button));
    }
    button->got.clear();
    cJQWinMessage move(kWinMsgMouseMove, 18, 18, 0);
    mgr->RouteMouseEvent(&move);
    ASSERT_EQ(mgr->GetHoverWindow(), button.get());
    c.removed->GetParent()->RemoveChild(c.removed);
    EXPECT_EQ(mgr->GetHoverWindow(), nullptr);
    ASSERT_EQ(button->Of(kWinMsgMouseExit).size(), 1u);
    EXPECT_EQ(button->Of(kWinMsgMouseExit)[0].p1, 0u);
  }
  // Another window under the pointer keeps it.
  ASSERT_TRUE(main->AddChild(panel));
  auto other = Win(3, {100, 10, 120, 30}, main);
  cJQWinMessage move(kWinMsgMouseMove, 105, 15, 0);
  mgr->RouteMouseEvent(&move);
  main->RemoveChild(panel);
  EXPECT_EQ(mgr->GetHoverWindow(), other.get());
  EXPECT_TRUE(other->Of(kWinMsgMouseExit).empty());
}

TEST_F(ManagerCore, FocusRules) {
  auto a = Win(1, {}, main);
  auto noFocus = Win(2, {}, main);
  noFocus->SetFlag(winflag_acceptfocus, false);
  EXPECT_EQ(mgr->SetFocus(a), a.get());
  ASSERT_EQ(a->Of(kWinMsgSetFocus).size(), 1u);
  // A window without acceptfocus: unchanged, the current focus answered.
  EXPECT_EQ(mgr->SetFocus(noFocus), a.get());
  EXPECT_TRUE(noFocus->Of(kWinMsgSetFocus).empty());
  // Null: KillFocus {16, null} and no focus.
  EXPECT_EQ(mgr->SetFocus(nullptr), nullptr);
  ASSERT_EQ(a->Of(kWinMsgKillFocus).size(), 1u);
  EXPECT_EQ(a->Of(kWinMsgKillFocus)[0].p1, 0u);
  // A window that leaves the tree gives the focus to its owner.
  auto inner = Win(3, {}, a);
  mgr->SetFocus(inner);
  a->RemoveChild(inner);
  EXPECT_EQ(mgr->GetFocus(), a.get());
}

// A field inside a panel has the focus; the panel is hidden or disabled.
// Typing must not go on into a field the user can no longer see or use: the
// focus leaves the panel for the panel's owner, as when the panel leaves the tree.
TEST_F(ManagerCore, HidingOrDisablingAPanelMovesTheFocusOutOfIt) {
  struct sCase {
    const char* name;
    uint32 flag;
  };
  const sCase cases[] = {{"hidden", winflag_visible}, {"disabled", winflag_enabled}};
  for (const sCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto panel = Win(1, {0, 0, 50, 50}, main);
    auto field = Win(2, {5, 5, 20, 20}, panel);
    auto other = Win(3, {60, 0, 90, 50}, main);
    ASSERT_EQ(mgr->SetFocus(field), field.get());
    panel->SetFlag(c.flag, false);
    EXPECT_EQ(mgr->GetFocus(), main);
    EXPECT_EQ(field->Of(kWinMsgKillFocus).size(), 1u);
    field->got.clear();
    cJQWinMessage key(kWinMsgCharacter, 'a', 0, 0);
    mgr->RouteKeyEvent(&key);
    EXPECT_TRUE(field->got.empty());
    // A focus elsewhere stays where it is.
    panel->SetFlag(c.flag, true);
    mgr->SetFocus(other);
    panel->SetFlag(c.flag, false);
    EXPECT_EQ(mgr->GetFocus(), other.get());
    main->RemoveChild(panel);
    main->RemoveChild(other);
  }
}

// The same when the field's owner takes no focus (a scripted panel without
// acceptfocus): the focus must still leave the field, for the main window,
// and a field taken out of the tree is freed rather than kept by the focus.
TEST_F(ManagerCore, TheFocusLeavesAFieldWhoseOwnerTakesNoFocus) {
  struct sCase {
    const char* name;
    void (*leave)(cLogWin* panel, cLogWin* field);
  };
  const sCase cases[] = {
      {"hidden", [](cLogWin*, cLogWin* field) { field->Hide(); }},
      {"disabled", [](cLogWin*, cLogWin* field) { field->SetFlag(winflag_enabled, false); }},
      {"removed", [](cLogWin* panel, cLogWin* field) { panel->RemoveChild(field); }},
      {"destroyed", [](cLogWin* panel, cLogWin* field) { panel->DestroyChild(field); }},
  };
  for (const sCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto panel = Win(1, {0, 0, 50, 50}, main);
    panel->SetFlag(winflag_acceptfocus, false);
    bool freed = false;
    cLogWin* seen = nullptr;
    {
      auto field = Win(2, {5, 5, 20, 20}, panel, &freed);
      seen = field.get();
      ASSERT_EQ(mgr->SetFocus(field), field.get());
      c.leave(panel, field);
      EXPECT_EQ(mgr->GetFocus(), main);
      EXPECT_EQ(field->Of(kWinMsgKillFocus).size(), 1u);
      field->got.clear();
      cJQWinMessage key(kWinMsgCharacter, 'a', 0, 0);
      mgr->RouteKeyEvent(&key);
      EXPECT_TRUE(field->got.empty());
      if (panel->IsChild(field)) panel->RemoveChild(field);
    }
    EXPECT_TRUE(freed);
    EXPECT_NE(mgr->GetFocus(), static_cast<cIJQWin*>(seen));
    main->RemoveChild(panel);
  }
}

// A hidden window never keeps the focus, where keys would go into a field no
// one sees: given to one whose owner takes no focus, it goes on to the main
// window; a window destroyed while it holds the focus (hidden already, with a
// flag change of two bits, which has no side effects) lets it go, or the
// keys would go into a destroyed window that the focus keeps alive.
TEST_F(ManagerCore, AHiddenOrDestroyedWindowKeepsNoFocus) {
  struct sCase {
    const char* name;
    void (*act)(cJQWinMgr* mgr, cLogWin* field);
  };
  const sCase cases[] = {
      {"given while hidden",
       [](cJQWinMgr* mgr, cLogWin* field) {
         field->Hide();
         mgr->SetFocus(field);
       }},
      {"destroyed while hidden",
       [](cJQWinMgr* mgr, cLogWin* field) {
         mgr->SetFocus(field);
         field->SetFlag(winflag_visible | winflag_enabled, false);
         field->Destroy();
       }},
  };
  for (const sCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto panel = Win(1, {0, 0, 50, 50}, main);
    panel->SetFlag(winflag_acceptfocus, false);
    bool freed = false;
    cLogWin* field = new cLogWin(2, {5, 5, 20, 20}, &freed);
    ASSERT_TRUE(panel->AddChild(field));  // the tree holds the only reference
    mgr->SetFocus(main);
    c.act(mgr, field);
    EXPECT_EQ(mgr->GetFocus(), main);
    field->got.clear();
    cJQWinMessage key(kWinMsgCharacter, 'a', 0, 0);
    mgr->RouteKeyEvent(&key);
    EXPECT_TRUE(field->got.empty());
    panel->RemoveChild(field);
    EXPECT_TRUE(freed);
    main->RemoveChild(panel);
  }
}

// A window taken out of its parent keeps that parent as its owner; the
// parent then placed under it owns it back. With both hidden, the focus given
// to either went from one to the other without end (the stack ran out).
TEST_F(ManagerCore, TheFocusPassedRoundARingOfHiddenOwnersStops) {
  auto a = Win(1, {0, 0, 50, 50}, main);
  auto b = Win(2, {5, 5, 20, 20}, a);
  ASSERT_TRUE(a->RemoveChild(b));
  ASSERT_TRUE(b->AddChild(a));
  ASSERT_TRUE(main->AddChild(b));
  ASSERT_EQ(a->GetOwner(), b.get());
  ASSERT_EQ(b->GetOwner(), a.get());
  a->Hide();
  b->Hide();
  mgr->SetFocus(a);
  // Nobody in the ring can take keys: the main window does.
  EXPECT_EQ(mgr->GetFocus(), main);
  main->RemoveChild(b);
}

// A field taken out of its panel keeps the panel as its owner; the panel is
// destroyed (its object lives on) and the field placed elsewhere. Hidden, the
// field passed the focus to the destroyed panel, which kept it (its own owner
// takes no focus): keys went into a destroyed window that the focus kept alive.
TEST_F(ManagerCore, ADestroyedWindowTakesNoFocus) {
  auto group = Win(1, {0, 0, 90, 90}, main);
  group->SetFlag(winflag_acceptfocus, false);
  auto panel = Win(2, {0, 0, 50, 50}, group);
  auto field = Win(3, {5, 5, 20, 20}, panel);
  ASSERT_TRUE(panel->RemoveChild(field));
  ASSERT_TRUE(group->DestroyChild(panel));
  ASSERT_TRUE(main->AddChild(field));
  ASSERT_EQ(field->GetOwner(), panel.get());
  ASSERT_EQ(mgr->SetFocus(field), field.get());
  field->Hide();
  EXPECT_EQ(mgr->GetFocus(), main);
  EXPECT_EQ(mgr->SetFocus(panel), main);
  EXPECT_TRUE(panel->Of(kWinMsgSetFocus).empty());
  main->RemoveChild(field);
  main->RemoveChild(group);
}

TEST_F(ManagerCore, KeyRoutingPreviewTargetBubbleAndFilters) {
  auto dialog = Win(1, {}, main);
  auto field = Win(2, {}, dialog);
  mgr->SetFocus(field);
  struct sFilter final : cIJQWinMsgHook {
    bool QueryInterface(uint32, void**) override { return false; }
    uint32 AddRef() override { return 2; }
    uint32 Release() override { return 1; }
    bool HookMessage(cIJQWin* w, cJQWinMessage* m) override {
      seen.push_back(m->type);
      EXPECT_EQ(w, nullptr);
      return m->type == takes;
    }
    std::vector<uint32> seen;
    uint32 takes = 0;
  } filter;
  mgr->AddMessageFilter(&filter);
  mgr->AddMessageFilter(&filter);  // once

  struct sCase {
    const char* name;
    cLogWin* taker;
    uint32 takenType;
    uint32 filterTakes;
    bool result;
    std::vector<uint32> fieldGot, dialogGot, filterSeen;
  };
  const sCase cases[] = {
      {"nobody takes it", nullptr, 0, 0, false, {26, 5, 27}, {26, 27}, {26, 27}},
      {"the field takes it", field.get(), 5, 0, true, {26, 5}, {26}, {26}},
      {"the dialog previews it", dialog.get(), 26, 0, true, {26}, {26}, {26}},
      {"the dialog takes the bubble", dialog.get(), 27, 0, true, {26, 5, 27}, {26, 27}, {26}},
      {"a filter previews it", nullptr, 0, 26, true, {}, {}, {26}},
  };
  for (const sCase& c : cases) {
    SCOPED_TRACE(c.name);
    field->got.clear();
    dialog->got.clear();
    field->takes.clear();
    dialog->takes.clear();
    filter.seen.clear();
    filter.takes = c.filterTakes;
    if (c.taker) c.taker->takes = {c.takenType};
    cJQWinMessage key(kWinMsgKeyDown, 'A', 0, 0);
    EXPECT_EQ(mgr->RouteKeyEvent(&key), c.result);
    EXPECT_EQ(field->Types(), c.fieldGot);
    EXPECT_EQ(dialog->Types(), c.dialogGot);
    EXPECT_EQ(filter.seen, c.filterSeen);
  }
  mgr->RemoveMessageFilter(&filter);
  // Preview and bubble records point at the key message.
  field->got.clear();
  cJQWinMessage up(kWinMsgKeyUp, 'B', 1, 0);
  mgr->RouteKeyEvent(&up);
  ASSERT_EQ(field->got.size(), 3u);
  EXPECT_EQ(field->got[0].p1, W(field));
  EXPECT_EQ(field->got[0].p2, JQValueWord(kWinMsgKeyUp));
  EXPECT_EQ(field->got[0].p3, JQValueWord(&up));
}

// A dialog's handler (a hook) closes the dialog on a key it lets go on: the
// preview and bubbling walks must not read the freed dialog for its parent.
TEST_F(ManagerCore, ADialogClosedByItsKeyPreviewOrBubbleEndsTheWalk) {
  struct sCloser final : cIJQWinMsgHook {
    bool QueryInterface(uint32, void**) override { return false; }
    uint32 AddRef() override { return 2; }
    uint32 Release() override { return 1; }
    bool HookMessage(cIJQWin* w, cJQWinMessage* m) override {
      if (m->type == closeOn && w->GetParent()) w->GetParent()->RemoveChild(w);
      return false;
    }
    uint32 closeOn = 0;
  };
  for (uint32 type : {kWinMsgKeyPreview, kWinMsgKeyBubble}) {
    SCOPED_TRACE(type);
    bool freed = false;
    cLogWin* field = nullptr;
    {
      auto dialog = Win(1, {}, main, &freed);
      field = Win(2, {}, dialog).get();
    }
    sCloser closer;
    closer.closeOn = type;
    field->GetParent()->AddMessageHook(&closer);
    cJQRefPtr<cLogWin> holdField(field);
    mgr->SetFocus(field);
    cJQWinMessage key(kWinMsgKeyDown, 'A', 0, 0);
    EXPECT_FALSE(mgr->RouteKeyEvent(&key));
    EXPECT_TRUE(freed);
    EXPECT_EQ(field->GetParent(), nullptr);
  }
}

TEST_F(ManagerCore, KeysUpdateTheKeyboardAndFallBackToTheMainWindow) {
  auto a = Win(1, {}, main);
  mgr->SetFocus(a);
  cJQWinMessage down(kWinMsgKeyDown, 0x41, 0, 0);
  mgr->RouteKeyEvent(&down);
  EXPECT_TRUE(mgr->GetKeyboard()->IsDown(0x41));
  // A character leaves the keyboard state alone.
  cJQWinMessage ch(kWinMsgCharacter, 0x42, 0, 0);
  mgr->RouteKeyEvent(&ch);
  EXPECT_FALSE(mgr->GetKeyboard()->IsDown(0x42));
  cJQWinMessage up(kWinMsgKeyUp, 0x41, 0, 0);
  mgr->RouteKeyEvent(&up);
  EXPECT_FALSE(mgr->GetKeyboard()->IsDown(0x41));
  // The focus window disabled: the main window is the target.
  a->SetFlag(winflag_enabled, false);
  mgr->SetFocus(a);
  a->got.clear();
  struct sMainHook final : cIJQWinMsgHook {
    bool QueryInterface(uint32, void**) override { return false; }
    uint32 AddRef() override { return 2; }
    uint32 Release() override { return 1; }
    bool HookMessage(cIJQWin*, cJQWinMessage* m) override { return m->type == kWinMsgKeyDown && ++downs; }
    int downs = 0;
  } hook;
  main->AddMessageHook(&hook);
  cJQWinMessage again(kWinMsgKeyDown, 0x43, 0, 0);
  EXPECT_TRUE(mgr->RouteKeyEvent(&again));
  EXPECT_EQ(hook.downs, 1);
  EXPECT_TRUE(a->Of(kWinMsgKeyDown).empty());
  main->RemoveMessageHook(&hook);
}

TEST_F(ManagerCore, TimerWindowsMayLeaveDuringTheirTimer) {
  auto a = Win(1, {}, main);
  auto b = Win(2, {}, main);
  auto c = Win(3, {}, main);
  for (cLogWin* w : {a.get(), b.get(), c.get()}) {
    w->SetFlag(winflag_timer, true);
    // Each leaves the set from its own timer.
    w->onMessage = [](cLogWin* self, cJQWinMessage* m) {
      if (m->type == kWinMsgTimer) self->SetFlag(winflag_timer, false);
    };
  }
  EXPECT_EQ(mgr->GetTimerWindowCount(), 3u);
  mgr->SendTimerMessages();
  for (cLogWin* w : {a.get(), b.get(), c.get()}) EXPECT_EQ(w->Of(kWinMsgTimer).size(), 1u) << w->GetID();
  EXPECT_EQ(mgr->GetTimerWindowCount(), 0u);
  // One removing another that has not had its turn yet: the rest still get theirs.
  for (cLogWin* w : {a.get(), b.get(), c.get()}) {
    w->onMessage = nullptr;
    w->SetFlag(winflag_timer, true);
  }
  cLogWin* order[3] = {a.get(), b.get(), c.get()};
  std::sort(order, order + 3);
  order[0]->onMessage = [&](cLogWin*, cJQWinMessage* m) {
    if (m->type == kWinMsgTimer) order[1]->SetFlag(winflag_timer, false);
  };
  mgr->SendTimerMessages();
  EXPECT_EQ(order[0]->Of(kWinMsgTimer).size(), 2u);
  EXPECT_EQ(order[1]->Of(kWinMsgTimer).size(), 1u);
  EXPECT_EQ(order[2]->Of(kWinMsgTimer).size(), 2u);
}

// A timer handler that runs a modal loop walks the timer set again inside the
// outer walk; a window freed there must not be reached by either walk.
TEST_F(ManagerCore, ANestedTimerWalkMayFreeTheWindowTheOuterWalkWouldTakeNext) {
  bool freed[3] = {false, false, false};
  cLogWin* order[3] = {nullptr, nullptr, nullptr};
  std::vector<cJQRefPtr<cLogWin>> held;
  for (int i = 0; i < 3; ++i) {
    held.push_back(Win(uint32(i + 1), {}, main, &freed[i]));
    held.back()->SetFlag(winflag_timer, true);
    order[i] = held.back().get();
  }
  std::sort(order, order + 3);
  held.clear();  // the main window holds them now
  int nested = 0;
  order[0]->onMessage = [&](cLogWin*, cJQWinMessage* m) {
    if (m->type != kWinMsgTimer || nested++) return;
    mgr->SendTimerMessages();
  };
  cLogWin* victim = order[2];
  order[1]->onMessage = [&](cLogWin*, cJQWinMessage* m) {
    if (m->type == kWinMsgTimer && victim) std::exchange(victim, nullptr)->GetParent()->RemoveChild(order[2]);
  };
  mgr->SendTimerMessages();
  EXPECT_EQ(nested, 2);
  EXPECT_EQ(order[0]->Of(kWinMsgTimer).size(), 2u);
  EXPECT_EQ(order[1]->Of(kWinMsgTimer).size(), 1u);
  EXPECT_EQ(std::count(freed, freed + 3, true), 1);
  EXPECT_EQ(mgr->GetTimerWindowCount(), 2u);
  mgr->SendTimerMessages();
  EXPECT_EQ(order[1]->Of(kWinMsgTimer).size(), 2u);
  // The two left go now, while the flags they set when freed still exist.
  main->RemoveChild(order[0]);
  main->RemoveChild(order[1]);
  EXPECT_EQ(std::count(freed, freed + 3, true), 3);
}

TEST_F(ManagerCore, InvalidateAllAndWindowFromPoint) {
  auto a = Win(1, {10, 10, 30, 30}, main);
  main->Redraw();  // nothing to draw into: the marks stay as they are
  EXPECT_EQ(mgr->WindowFromPoint(15, 15), a.get());
  EXPECT_EQ(mgr->WindowFromPoint(150, 50), main);
  mgr->InvalidateAll();
  EXPECT_TRUE(a->IsDirty());
  EXPECT_TRUE(main->IsDirty());
}

TEST_F(ManagerCore, WithoutAnOutputLinkNothingIsPosted) {
  EXPECT_FALSE(mgr->HasOutputLink());
  EXPECT_FALSE(mgr->PostEvent(kWinMsgMouseMove, 0, 0));
  EXPECT_FALSE(mgr->PostMouseEvent(kWinMsgMouseDownL, 1, 2, 0));
  EXPECT_FALSE(mgr->EndModal(main, 3));
  EXPECT_EQ(mgr->GetOutputObject(), nullptr);
  EXPECT_EQ(mgr->QueryOutput(), 0u);
  // No value-message server: no modal loop.
  auto a = Win(1);
  EXPECT_EQ(mgr->DoModal(a), kJQModalNotRun);
  EXPECT_EQ(JQGetWinMgr(), static_cast<cIJQWinMgr*>(mgr));
}
