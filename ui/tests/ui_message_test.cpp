// Window messages, flags and the window interface: dispatch by type, the
// flag word and SetFlag's side effects, the interfaces a window answers.
#include <gtest/gtest.h>

#include "ui/tests/ui_test_support.h"
#include "ui/window/JQWinModuleDirector.h"

using namespace nUITest;

namespace {

// Sends each table row through ProcessMessage and compares the text cRecordingWin logs with the
// row's text. The return value must agree: true exactly when the row names a call.
TEST(WinMessage, DispatchCallsTheHandlerOfEachTypeWithItsWords) {
  cTestWinMgr mgr;
  cJQRefPtr<cRecordingWin> w(new cRecordingWin(&mgr));
  cJQRefPtr<cJQWin> other = NewWin(&mgr, 7);
  // Focus, capture and hover messages carry a window pointer in a plain word. The handler must
  // turn it back into the window, which the log shows as "w7" from the id 7 given above; a zero
  // word must come out as null.
  const JQValueWord o = reinterpret_cast<JQValueWord>(other.get());
  // The rows fix how words are narrowed. A character keeps its low byte, so 0x1241 gives 65.
  // Button coordinates are signed 16-bit values, so 0xFFFF gives -1, 0x10005 gives 5 and 0x8000
  // gives -32768. Modifiers come from the high half of the third word, so 0x20000 gives 2.
  struct sCase {
    cJQWinMessage message;
    const char* call;  // null: no handler, false
  } const cases[] = {
      {{kWinMsgCommand, 0x287259F6, 12, 99}, "command 678582774 12"},
      {{kWinMsgCharacter, 0x1241, 0, 0}, "char 65"},
      {{kWinMsgKeyDown, 0x53, 2, 0}, "keydown 83 2"},
      {{kWinMsgKeyUp, 0x53, 2, 0}, "keyup 83 2"},
      {{kWinMsgMouseDownL, 0xFFFF, 0x10005, 0x10000}, "downl -1 5 1"},
      {{kWinMsgMouseDownR, 3, 4, 0x20000}, "downr 3 4 2"},
      {{kWinMsgMouseUpL, 0x8000, 0x7FFF, 0}, "upl -32768 32767 0"},
      {{kWinMsgMouseUpR, 1, 2, 0}, "upr 1 2 0"},
      {{kWinMsgMouseMove, 10, 20, 0x40000}, "move 10 20 4"},
      // Modifiers 4 in p3's high half, delta 0xFF88 (-120) in its low half;
      // x and y are whole words.
      {{kWinMsgMouseWheel, 70000, 0xFFFFFFFF, 0x0004FF88}, "wheel 70000 -1 4 -120"},
      {{kWinMsgKillFocus, o, 0, 0}, "killfocus w7"},
      {{kWinMsgSetFocus, 0, 0, 0}, "setfocus null"},
      {{kWinMsgCaptureChanged, o, 0, 0}, "capture w7 null"},
      {{kWinMsgMouseEnter, o, 0, 0}, "enter w7"},
      {{kWinMsgMouseExit, 0, 0, 0}, "exit null"},
      {{kWinMsgTimer, 1234, 0, 0}, "timer 1234"},
      {{kWinMsgChildRemove, o, 0, 0}, nullptr},
      {{kWinMsgMouseDownM, 1, 1, 0}, nullptr},
      {{kWinMsgMouseUpM, 1, 1, 0}, nullptr},
      {{kWinMsgDlgEnd, o, 1, 0}, nullptr},
      {{21, 1, 2, 3}, nullptr},
      {{kWinMsgPaint, 0, 0, 0}, nullptr},
      {{kWinMsgKeyPreview, 0, 5, 0}, nullptr},
      {{29, 1, 2, 3}, nullptr},
      {{0x287259F6, 1, 2, 3}, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message.type);
    // One window serves all rows, so the log is emptied to keep an earlier call from satisfying a
    // later row.
    w->calls.clear();
    // ProcessMessage takes a non-const pointer, while the table is const.
    cJQWinMessage m = c.message;
    EXPECT_EQ(w->ProcessMessage(&m), c.call != nullptr);
    if (c.call)
      EXPECT_EQ(w->calls, std::vector<std::string>{c.call});
    else
      EXPECT_TRUE(w->calls.empty());
  }
  EXPECT_FALSE(w->ProcessMessage(nullptr));
  EXPECT_FALSE(w->DispatchMessage(nullptr));
}

TEST(WinMessage, ChildDeleteHandsTheWindowToTheManager) {
  cTestWinMgr mgr;
  cJQRefPtr<cJQWin> parent = NewWin(&mgr, 1);
  // Set through the pointer given to the child, so the test can see the destruction without
  // touching the freed object.
  bool freed = false;
  {
    // This reference ends with the inner block, leaving the parent to keep the child alive. Held
    // any longer, it would stop the message from freeing the window.
    cJQRefPtr<cRecordingWin> child(new cRecordingWin(&mgr, true, &freed));
    ASSERT_TRUE(parent->AddChild(child));
  }
  // A raw pointer that takes no reference: it dangles once the message below is processed.
  cIJQWin* child = parent->FindChildByID(0);
  ASSERT_NE(child, nullptr);
  cJQWinMessage m(kWinMsgChildDelete, reinterpret_cast<JQValueWord>(child));
  EXPECT_TRUE(parent->ProcessMessage(&m));
  EXPECT_TRUE(freed);
  EXPECT_EQ(parent->GetChildCount(), 0u);
  // A zero word names no window, so the message counts as not handled.
  cJQWinMessage none(kWinMsgChildDelete, 0);
  EXPECT_FALSE(parent->ProcessMessage(&none));
}

TEST(WinFlags, ANewWindowHasTheDefaultWordAndTheBaseAnswersItsInterfaces) {
  cTestWinMgr mgr;
  cJQRefPtr<cJQWin> w = NewWin(&mgr, 1);
  EXPECT_EQ(w->GetFlags(), 0x8903u);
  EXPECT_TRUE(w->IsVisible() && w->IsEnabled());
  EXPECT_EQ(w->GetRefCount(), 1u);
  for (uint32 iid : {1u, 0x22BA0121u, 0xE98B2F57u}) {
    void* out = nullptr;
    ASSERT_TRUE(w->QueryInterface(iid, &out)) << std::hex << iid;
    // The message-handler face is the window itself (one operation).
    EXPECT_EQ(out, static_cast<void*>(static_cast<cIJQWin*>(w.get())));
    // A successful query adds a reference for the caller. The Release below brings the count back
    // to 1 for the next id.
    EXPECT_EQ(w->GetRefCount(), 2u);
    w->Release();
  }
  cIJQWinMsgHandler* handler = nullptr;
  ASSERT_TRUE(w->QueryInterface(kIIDJQWinMsgHandler, reinterpret_cast<void**>(&handler)));
  cJQWinMessage m(kWinMsgTimer, 5);
  EXPECT_FALSE(handler->ProcessMessage(&m));  // the base handler takes nothing
  handler->Release();
  void* none = nullptr;
  // A refused query must leave the output untouched, which is why the null in none is checked at
  // the end. A null output pointer is refused even for a known id.
  EXPECT_FALSE(w->QueryInterface(0x8810, &none));
  EXPECT_FALSE(w->QueryInterface(kIIDJQWin, nullptr));
  EXPECT_EQ(none, nullptr);
}

// Each row changes the default word 0x8903 and lists which side effects follow. Clearing visible
// gives 0x8902 and moves the focus; clearing visible and enabled together gives 0x8900, yet focus,
// capture and hover all stay.
TEST(WinFlags, SetFlagChangesBitsAndAppliesSideEffectsOfSingleBitsOnly) {
  struct sCase {
    const char* name;
    uint32 mask;
    bool on;
    uint32 flags;        // the word afterwards
    bool focusMoved;     // focus went from the window to its owner
    bool captureGone;
    bool timerJoined;
  } const cases[] = {
      {"two bits off: no side effect", winflag_visible | winflag_enabled, false, 0x8900, false, false, false},
      {"visible off", winflag_visible, false, 0x8902, true, false, false},
      {"enabled off", winflag_enabled, false, 0x8901, true, true, false},
      {"same word", winflag_visible, true, 0x8903, false, false, false},
      {"timer on", winflag_timer, true, 0xA903, false, false, true},
      {"timer with another bit", winflag_timer | winflag_container, true, 0xA983, false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new manager per row keeps focus, capture, hover and timers from carrying over.
    cTestWinMgr mgr;
    cJQRefPtr<cJQWin> owner = NewWin(&mgr, 1, {0, 0, 100, 100});
    cJQRefPtr<cJQWin> w = NewWin(&mgr, 2, {0, 0, 10, 10});
    // Joining the owner gives the focus a window to fall back to, and sets the created bit that
    // the expected words add.
    ASSERT_TRUE(owner->AddChild(w));
    // The window holds focus, capture and hover before the change, so losing any one of them shows
    // up.
    mgr.SetFocus(w);
    mgr.SetCapture(w);
    mgr.SetHoverWindow(w);
    // (the window is created: AddChild)
    EXPECT_EQ(w->SetFlag(c.mask, c.on), c.flags | winflag_created);
    EXPECT_EQ(w->GetFlags(), c.flags | winflag_created);
    EXPECT_EQ(mgr.GetFocus(), c.focusMoved ? owner.get() : w.get());
    EXPECT_EQ(mgr.GetCapture(), c.captureGone ? nullptr : w.get());
    // Adding the timer bit alone registers the window. Together with the container bit the word
    // still changes, to 0xA983, but the window does not join the timers.
    EXPECT_EQ(mgr.timers.count(w), c.timerJoined ? 1u : 0u);
    // Hiding alone clears the hover of the window.
    EXPECT_EQ(mgr.GetHoverWindow(), c.mask == winflag_visible && !c.on ? nullptr : w.get());
  }
}

TEST(WinFlags, HidingClearsAHoverBelowAndTheTimerBitLeavesOnDestroy) {
  cTestWinMgr mgr;
  cJQRefPtr<cJQWin> root = NewWin(&mgr, 1);
  cJQRefPtr<cJQWin> a = NewWin(&mgr, 2);
  cJQRefPtr<cJQWin> b = NewWin(&mgr, 3);
  ASSERT_TRUE(root->AddChild(a) && a->AddChild(b));
  // The hover sits on the grandchild while its parent is hidden, so the manager has to look at the
  // whole subtree and not just the window whose flag changed.
  mgr.SetHoverWindow(b);
  root->SetDirty();
  a->Hide();
  EXPECT_EQ(mgr.GetHoverWindow(), nullptr);
  // Set as a single bit, because only then does the window join the manager's timers.
  b->SetFlag(winflag_timer, true);
  EXPECT_EQ(mgr.timers.count(b), 1u);
  EXPECT_TRUE(b->Destroy());
  EXPECT_EQ(mgr.timers.count(b), 0u);
  EXPECT_FALSE(b->GetFlag(winflag_timer | winflag_created));
}

TEST(WinDirector, TheBaseWindowIsMadeByItsClassId) {
  cIJQWin* w = nullptr;
  // The created object arrives through the untyped output pointer with a reference the test must
  // release. The assertion stops the test before a null pointer could be used.
  ASSERT_TRUE(JQGetWinModuleDirector()->CreateObject(kJQWinClassID, kIIDJQWin, reinterpret_cast<void**>(&w)));
  ASSERT_NE(w, nullptr);
  // The second half rules out bits beyond the default word.
  EXPECT_TRUE(w->GetFlag(0x8903) && !w->GetFlag(~0x8903u));
  // Without a framework there is no manager to register with.
  EXPECT_EQ(w->GetWindowMgr(), nullptr);
  // A count of 0 shows that creation left no other reference behind.
  EXPECT_EQ(w->Release(), 0u);
}

}  // namespace
