// Message dispatch with hooks and the accelerator, mouse routing down the
// tree, the cursor, properties, sending and posting, handlers that delete
// their own window, and the show/enable helpers of the tool screens.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <vector>

#include "ui/tests/ui_test_support.h"
#include "ui/window/JQWinUtil.h"

using namespace nUITest;

namespace {

using tLog = std::vector<std::string>;

// A hook that logs its calls, takes messages when told, and runs an action.
class cTestHook : public cIJQWinMsgHook {
 public:
  cTestHook(std::string name, tLog* log, bool takes = false) : msName(std::move(name)), mpLog(log), mbTakes(takes) {}
  bool QueryInterface(uint32 iid, void** out) override {
    if (iid != kIIDJQWinMsgHook && iid != kIIDJQUnknown) return false;
    *out = static_cast<cIJQWinMsgHook*>(this);
    AddRef();
    return true;
  }
  uint32 AddRef() override { return ++mnCount; }
  // Only counts and deletes nothing, so a test can still read the count after the window has let
  // go. One release too many wraps the unsigned count to 4294967295, which the count checks would
  // show.
  uint32 Release() override { return --mnCount; }  // owned by the test
  // Logs before running the action, so whatever the action sets off appears in the log after this
  // hook's own entry. The answer depends only on `mbTakes`; an action cannot change it.
  bool HookMessage(cIJQWin* window, cJQWinMessage* message) override {
    mpLog->push_back(msName + ":" + std::to_string(message->type));
    if (action) action(window, message);
    return mbTakes;
  }
  uint32 Count() const { return mnCount; }
  std::function<void(cIJQWin*, cJQWinMessage*)> action;

 private:
  std::string msName;
  tLog* mpLog;
  bool mbTakes;
  uint32 mnCount = 0;
};

TEST(WinHooks, HooksRunInOrderBeforeTheHandlerAndTheFirstThatTakesEndsIt) {
  cTestWinMgr mgr;
  cJQRefPtr<cRecordingWin> w(new cRecordingWin(&mgr));
  tLog log;
  // Only `b` takes messages, so the two hooks around it show both sides: `a` is asked and lets the
  // message pass, `c` is not asked at all.
  cTestHook a("a", &log), b("b", &log, true), c("c", &log);
  EXPECT_TRUE(w->AddMessageHook(&a) && w->AddMessageHook(&b) && w->AddMessageHook(&c));
  EXPECT_FALSE(w->AddMessageHook(nullptr));
  EXPECT_EQ(a.Count(), 1u);
  cJQWinMessage m(kWinMsgTimer, 1);
  EXPECT_TRUE(w->ProcessMessage(&m));
  // Type 28 is the timer message. `a` answers false, `b` answers true, and that ends the
  // processing: no entry from `c`, no call of the window's handler, and a result of true.
  EXPECT_EQ(log, (tLog{"a:28", "b:28"}));
  EXPECT_TRUE(w->calls.empty());
  // Paint is offered to hooks only.
  EXPECT_TRUE(w->RemoveMessageHook(&b));
  EXPECT_EQ(b.Count(), 0u);
  EXPECT_FALSE(w->RemoveMessageHook(&b));
  EXPECT_FALSE(w->RemoveMessageHook(nullptr));
  log.clear();
  cJQWinMessage paint(kWinMsgPaint);
  EXPECT_FALSE(w->ProcessMessage(&paint));
  EXPECT_EQ(log, (tLog{"a:22", "c:22"}));
  EXPECT_TRUE(w->calls.empty());
  // The hooks are declared after `w` and so are destroyed before it. Taking them off here keeps
  // the window from releasing hooks that no longer exist.
  w->RemoveMessageHook(&a);
  w->RemoveMessageHook(&c);
}

// Hooks that change the hook list from inside the loop.
TEST(WinHooks, ChangesDuringTheLoopWaitForTheOutermostLoop) {
  struct sCase {
    const char* name;
    // Sets up the hooks' actions; a, b and c are added in that order.
    void (*arrange)(cIJQWin* w, cTestHook* a, cTestHook* b, cTestHook* c, cTestHook* extra);
    // The two logs separate the running loop from its aftermath: `first` shows who is still called
    // while the list is being changed, `second` shows the list that is left afterwards.
    tLog first;   // calls of the first message
    tLog second;  // calls of a second message
    // References on `a` after the second message, while the window still exists; 1 means it is
    // still in the list.
    uint32 countA;
  } const cases[] = {
      {"a removes itself",
       [](cIJQWin*, cTestHook* a, cTestHook*, cTestHook*, cTestHook*) {
         // The removal succeeds at once, yet `b` and `c` still get this message. A loop that
         // shifted its list here would skip `b`.
         a->action = [a](cIJQWin* w, cJQWinMessage*) { EXPECT_TRUE(w->RemoveMessageHook(a)); };
       },
       {"a:28", "b:28", "c:28"}, {"b:28", "c:28"}, 0},
      {"b removes a and c: both stay callable in this loop",
       [](cIJQWin*, cTestHook* a, cTestHook* b, cTestHook* c, cTestHook*) {
         // Covers a hook already passed (`a`) and one still to come (`c`). `c` still logs 28 in
         // this loop. On the second message only `b` is left, and its repeated removals find
         // nothing.
         b->action = [a, c](cIJQWin* w, cJQWinMessage*) {
           w->RemoveMessageHook(a);
           w->RemoveMessageHook(c);
         };
       },
       {"a:28", "b:28", "c:28"}, {"b:28"}, 0},
      {"a removes itself inside a nested loop",
       [](cIJQWin*, cTestHook* a, cTestHook*, cTestHook*, cTestHook*) {
         // The nested message is a command, type 3, so this early return stops the action from
         // nesting again. Although `a` is removed before the inner loop starts, it still logs 3
         // there: the outer loop is running, and the removal waits for it. The outer loop then
         // goes on with `b` and `c`.
         a->action = [a](cIJQWin* w, cJQWinMessage* m) {
           if (m->type != kWinMsgTimer) return;
           cJQWinMessage inner(kWinMsgCommand, 1, 2);
           w->RemoveMessageHook(a);
           w->ProcessMessage(&inner);
         };
       },
       {"a:28", "a:3", "b:3", "c:3", "b:28", "c:28"}, {"b:28", "c:28"}, 0},
      {"c adds a hook: the loop reaches it",
       [](cIJQWin*, cTestHook*, cTestHook*, cTestHook* c, cTestHook* extra) {
         // Adds `extra` at the end of the list while the last hook is running, so `x:28` proves
         // that the loop checks for new entries. The action clears itself, so the second message
         // does not add `extra` again.
         c->action = [c, extra](cIJQWin* w, cJQWinMessage*) {
           w->AddMessageHook(extra);
           c->action = nullptr;
         };
       },
       {"a:28", "b:28", "c:28", "x:28"}, {"a:28", "b:28", "c:28", "x:28"}, 1},
      {"b destroys the window: the hooks go when the loop ends",
       [](cIJQWin* w, cTestHook*, cTestHook* b, cTestHook*, cTestHook*) {
         w->Create();
         // Destroying the window in the middle of the loop still lets `c` see the message. The
         // empty second log shows that the hooks are gone once that loop has ended.
         b->action = [](cIJQWin* win, cJQWinMessage*) { win->Destroy(); };
       },
       {"a:28", "b:28", "c:28"}, {}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    cTestWinMgr mgr;
    tLog log;
    // Declared outside the inner block so that the hooks outlive the window. Its final releases
    // then reach live objects, and the counts can be read after it is gone.
    cTestHook a("a", &log), b("b", &log), hc("c", &log), extra("x", &log);
    {
      // The handler takes nothing and neither do the hooks, so each loop runs through its whole
      // list and the logs are complete.
      cJQRefPtr<cRecordingWin> w(new cRecordingWin(&mgr, false));
      w->AddMessageHook(&a);
      w->AddMessageHook(&b);
      w->AddMessageHook(&hc);
      c.arrange(w, &a, &b, &hc, &extra);
      cJQWinMessage m(kWinMsgTimer, 1);
      w->ProcessMessage(&m);
      EXPECT_EQ(log, c.first);
      log.clear();
      w->ProcessMessage(&m);
      EXPECT_EQ(log, c.second);
      EXPECT_EQ(a.Count(), c.countA);
    }
    // The window's last release let go of every hook.
    EXPECT_EQ(a.Count() + b.Count() + hc.Count() + extra.Count(), 0u);
  }
}

// A table double: bound keys are those whose p1 is `bound`.
class cTestAccelerator : public cIJQWinAccelerator {
 public:
  explicit cTestAccelerator(uint32 bound) : mnBound(bound) {}
  bool QueryInterface(uint32, void**) override { return false; }
  uint32 AddRef() override { return ++count; }
  uint32 Release() override { return --count; }
  bool Init() override { return true; }
  bool Shutdown() override { return true; }
  bool AddBinding(uint32, const cJQValueMessage&) override { return true; }
  bool AddBindingWord(uint32, uint32) override { return true; }
  bool RemoveBinding(uint32) override { return false; }
  bool IsKeyBound(uint32, bool, bool) override { return false; }
  bool Lookup(uint32, uint32, bool, cJQValueMessage*) override { return false; }
  bool LookupWord(uint32, uint32, bool, uint32*) override { return false; }
  bool LookupKeyMessage(const cJQWinMessage*, cJQValueMessage*) override { return false; }
  bool LookupKeyMessageWord(const cJQWinMessage*, uint32*) override { return false; }
  uint32 GetKeysForWord(uint32, uint32*, uint32*) override { return 0; }
  // Compares the key alone, so key down and key up get the same answer here. Any choice by message
  // type therefore has to come from the window, and `asked` shows whether it consulted the table.
  bool Translate(const cJQWinMessage* message) override {
    ++asked;
    return message->p1 == mnBound;
  }
  uint32 count = 0;
  int asked = 0;

 private:
  uint32 mnBound;
};

TEST(WinAccelerator, KeysTheHandlerDoesNotTakeFallBackToTheTable) {
  struct sCase {
    const char* name;
    bool handlerTakes;
    bool table;
    uint32 type, key;
    bool result;
    // Calls of the table during `ProcessMessage` alone; 0 where the handler took the key, the type
    // is not a key message or no table is set.
    int asked;
  } const cases[] = {
      {"no table", false, false, kWinMsgKeyDown, 0x53, false, 0},
      {"bound key down", false, true, kWinMsgKeyDown, 0x53, true, 1},
      {"bound key up", false, true, kWinMsgKeyUp, 0x53, true, 1},
      {"unbound key", false, true, kWinMsgKeyDown, 0x41, false, 1},
      {"handler takes it", true, true, kWinMsgKeyDown, 0x53, true, 0},
      {"characters never reach the table", false, true, kWinMsgCharacter, 0x53, false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    cTestWinMgr mgr;
    // Declared outside the block so that its count can be checked once the window has been
    // released.
    cTestAccelerator table(0x53);
    {
      cJQRefPtr<cRecordingWin> w(new cRecordingWin(&mgr, c.handlerTakes));
      if (c.table) w->SetAccelerator(&table);
      EXPECT_EQ(table.count, c.table ? 1u : 0u);
      cJQWinMessage m(c.type, c.key, 0x2);
      EXPECT_EQ(w->ProcessMessage(&m), c.result);
      // Must be checked before the direct `TranslateAccelerator` call below, which also asks the
      // table and raises the counter.
      EXPECT_EQ(table.asked, c.asked);
      // The direct call does not look at the message type or the handler. The character row with
      // key 0x53 gives true here, although `ProcessMessage` left the table alone for it.
      EXPECT_EQ(w->TranslateAccelerator(&m), c.table && c.key == 0x53);
      // Setting the held table again must keep the count at 1; a reference added without releasing
      // the old one would make it 2.
      if (c.table) w->SetAccelerator(&table);  // the same table: nothing changes
      EXPECT_EQ(table.count, c.table ? 1u : 0u);
    }
    EXPECT_EQ(table.count, 0u);
  }
}

// root {0,0,200,200} with `back` {10,10,110,110} behind `front` {50,50,150,150}.
class cRouting : public testing::Test {
 public:
  // The children overlap from (50, 50) to (110, 110). Points in that square, such as (60, 60),
  // tell which of the two is chosen; (20, 30) lies in `back` only and (140, 140) in `front` only.
  void SetUp() override {
    root->SetAreaRect({0, 0, 200, 200});
    back->SetID(1);
    back->SetAreaRect({10, 10, 110, 110});
    front->SetID(2);
    front->SetAreaRect({50, 50, 150, 150});
    ASSERT_TRUE(root->AddChild(back) && root->AddChild(front));
  }
  // Builds the message as the router reads it: x and y cut to 16 bits in the first two parameters,
  // the modifiers in the high half of the third. Modifiers 0x11 travel as 0x110000 and come out in
  // the log as 17.
  bool Route(uint32 type, sint32 x, sint32 y, uint32 modifiers = 0) {
    cJQWinMessage m(type, uint32(x) & 0xFFFF, uint32(y) & 0xFFFF, modifiers << 16);
    return root->RouteMouseMessage(&m);
  }
  // Declared before the windows, so it is destroyed after them; they keep a pointer to it.
  cTestWinMgr mgr;
  cJQRefPtr<cRecordingWin> root{new cRecordingWin(&mgr)};
  cJQRefPtr<cRecordingWin> back{new cRecordingWin(&mgr)};
  cJQRefPtr<cRecordingWin> front{new cRecordingWin(&mgr)};
};

TEST_F(cRouting, APressGoesToTheFrontMostEnabledWindowInItsCoordinates) {
  EXPECT_TRUE(Route(kWinMsgMouseDownL, 60, 70, 0x11));
  // The root point (60, 70) less the front window's corner (50, 50) gives 10, 20. The back window
  // contains the point too, but gets nothing.
  EXPECT_EQ(front->calls, (tLog{"downl 10 20 17"}));
  EXPECT_EQ(mgr.GetFocus(), front.get());
  EXPECT_EQ(mgr.GetHoverWindow(), front.get());
  // Behind the front window only the back one is hit.
  EXPECT_TRUE(Route(kWinMsgMouseDownR, 20, 30));
  EXPECT_EQ(back->calls, (tLog{"downr 10 20 0"}));
  EXPECT_EQ(ChildIDs(root), (std::vector<uint32>{1, 2}));
  EXPECT_EQ(mgr.GetFocus(), back.get());
  // Outside both: the root itself.
  EXPECT_TRUE(Route(kWinMsgMouseUpL, 180, 5));
  EXPECT_EQ(root->calls, (tLog{"upl 180 5 0"}));
}

TEST_F(cRouting, DisabledHiddenAndMouseIgnoringWindows) {
  struct sCase {
    const char* name;
    // A plain function pointer, so the lambdas capture nothing and reach the windows through the
    // fixture passed in.
    void (*arrange)(cRouting*);
    uint32 type;
    sint32 x, y;
    // Disabled and hidden differ. With `front` disabled, a press at (60, 60) goes to `back` as 50,
    // 50, while a move at the same point still reaches `front` as 10, 10. Hidden, it gets no move
    // either.
    const char* who;  // which window logs the call ("none": nobody)
    const char* call;
    bool result;
  } const cases[] = {
      {"disabled front: a press goes to the window behind", [](cRouting* t) { t->front->SetFlag(winflag_enabled, false); },
       kWinMsgMouseDownL, 60, 60, "back", "downl 50 50 0", true},
      {"disabled front: behind it nothing, the parent takes it", [](cRouting* t) { t->front->SetFlag(winflag_enabled, false); },
       kWinMsgMouseDownL, 140, 140, "root", "downl 140 140 0", true},
      {"disabled front: a move reaches it", [](cRouting* t) { t->front->SetFlag(winflag_enabled, false); },
       kWinMsgMouseMove, 60, 60, "front", "move 10 10 0", true},
      {"ignoremouse front", [](cRouting* t) { t->front->SetFlag(winflag_ignoremouse, true); },
       kWinMsgMouseDownL, 60, 60, "back", "downl 50 50 0", true},
      {"hidden front", [](cRouting* t) { t->front->Hide(); }, kWinMsgMouseMove, 60, 60, "back", "move 50 50 0", true},
      {"disabled root takes no press", [](cRouting* t) { t->root->SetFlag(winflag_enabled, false); },
       kWinMsgMouseDownL, 180, 180, "none", "", false},
      {"disabled root takes a move", [](cRouting* t) { t->root->SetFlag(winflag_enabled, false); },
       kWinMsgMouseMove, 180, 180, "root", "move 180 180 0", true},
      {"hidden root", [](cRouting* t) { t->root->Hide(); }, kWinMsgMouseMove, 180, 180, "none", "", false},
      {"wheel", [](cRouting*) {}, kWinMsgMouseWheel, 60, 60, "front", "wheel 10 10 0 0", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (cRecordingWin* w : {root.get(), back.get(), front.get()}) {
      // The rows share the fixture's windows, so the flags that earlier rows changed are put back
      // before each one.
      w->calls.clear();
      w->SetFlag(winflag_enabled | winflag_visible, true);
      w->SetFlag(winflag_ignoremouse, false);
    }
    // A press in an earlier row can have raised `back`; the expected receivers assume `front` on
    // top.
    root->BringChildToFront(front);
    c.arrange(this);
    EXPECT_EQ(Route(c.type, c.x, c.y), c.result);
    using tNamed = std::pair<const char*, cRecordingWin*>;
    // Checks all three windows, so a message that is also delivered to a second one is noticed.
    // The name "none" matches no window, which requires all three logs to be empty.
    for (auto [name, w] : {tNamed{"root", root.get()}, tNamed{"back", back.get()}, tNamed{"front", front.get()}}) {
      if (std::string(c.who) == name)
        EXPECT_EQ(w->calls, tLog{c.call}) << name;
      else
        EXPECT_TRUE(w->calls.empty()) << name;
    }
  }
}

TEST_F(cRouting, APressWithoutAcceptFocusComesToTheFrontButLeavesTheFocus) {
  // The focus starts on the root, so a press that wrongly moved it to `back` would show.
  mgr.SetFocus(root);
  back->SetFlag(winflag_acceptfocus, false);
  EXPECT_TRUE(Route(kWinMsgMouseDownL, 20, 20));
  // Front-most child first: id 1 leads because the press raised `back`, even though it may not
  // take the focus.
  EXPECT_EQ(ChildIDs(root), (std::vector<uint32>{1, 2}));
  EXPECT_EQ(mgr.GetFocus(), root.get());
  // A move applies the window's cursor: the standard arrow until one is chosen.
  mgr.Cursors().SetCurrentById(kCursorIBeam);
  EXPECT_TRUE(Route(kWinMsgMouseMove, 20, 20));
  EXPECT_EQ(back->GetCursor(), mgr.Cursors().Find(kCursorArrow));
  EXPECT_EQ(mgr.Cursors().GetCurrent(), mgr.Cursors().Find(kCursorArrow));
  // With false the cursor is stored but not applied: the current one stays the arrow until a move
  // reaches `front`, at (120, 120) or 70, 70 in its own coordinates.
  front->SetCursor(mgr.Cursors().Find(kCursorHand), false);
  EXPECT_EQ(mgr.Cursors().GetCurrent(), mgr.Cursors().Find(kCursorArrow));
  EXPECT_TRUE(Route(kWinMsgMouseMove, 120, 120));
  EXPECT_EQ(front->calls, (tLog{"move 70 70 0"}));
  EXPECT_EQ(mgr.Cursors().GetCurrent(), mgr.Cursors().Find(kCursorHand));
}

// A window whose handler deletes the window itself: the window lives until its
// own message handling is over (the sanitizer build checks the memory).
TEST(WinSelfDelete, AHandlerOrHookThatDeletesItsOwnWindow) {
  struct sCase {
    const char* name;
    bool viaHook;
    bool viaRouting;
  } const cases[] = {{"handler", false, false}, {"hook", true, false}, {"handler under routing", false, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    cTestWinMgr mgr;
    cJQRefPtr<cJQWin> root = NewWin(&mgr, 1, {0, 0, 100, 100});
    // `freedInHandler` starts as true, so the later check for false also fails if the deleting
    // code never ran.
    bool freed = false, freedInHandler = true;
    tLog log;
    cTestHook hook("h", &log);
    auto* child = new cRecordingWin(&mgr, true, &freed);
    child->SetAreaRect({0, 0, 50, 50});
    ASSERT_TRUE(root->AddChild(child));  // the list holds the only reference
    struct sState {
      cIJQWin* root;
      bool* freed;
      bool* freedInHandler;
    } state{root, &freed, &freedInHandler};
    // Destroys the window from within its own message handling and notes whether it was already
    // freed at that moment. The list's reference is gone by then, so only the message processing
    // can still keep the window alive.
    auto destroy = [](cIJQWin* window, void* user) {
      auto* s = static_cast<sState*>(user);
      EXPECT_TRUE(s->root->DestroyChild(window));
      *s->freedInHandler = *s->freed;
    };
    if (c.viaHook) {
      child->AddMessageHook(&hook);
      hook.action = [&](cIJQWin* w, cJQWinMessage*) { destroy(w, &state); };
    } else {
      child->user = &state;
      // Needs no captures: the state comes in through `user`. The handler clears itself first, so
      // that it deletes the window only once.
      child->onMessage = [](cRecordingWin* self) {
        auto* s = static_cast<sState*>(self->user);
        self->onMessage = nullptr;
        EXPECT_TRUE(s->root->DestroyChild(self));
        *s->freedInHandler = *s->freed;
      };
    }
    // Inside the child's 50 by 50 area, so the routed case finds the child as well.
    cJQWinMessage m(kWinMsgMouseDownL, 10, 10);
    if (c.viaRouting)
      EXPECT_TRUE(root->RouteMouseMessage(&m));
    else
      EXPECT_TRUE(child->ProcessMessage(&m));  // the handler still runs after the hook
    EXPECT_FALSE(freedInHandler);
    // The window goes as soon as its message handling returns. From here on `child` points to
    // freed memory, and only `root` and the flags may be used.
    EXPECT_TRUE(freed);
    EXPECT_EQ(root->GetChildCount(), 0u);
    EXPECT_EQ(hook.Count(), 0u);
  }
}

TEST(WinFocus, AHiddenWindowThatGetsTheFocusPassesItToItsOwner) {
  cTestWinMgr mgr;
  cJQRefPtr<cJQWin> owner = NewWin(&mgr, 1), w = NewWin(&mgr, 2);
  w->SetOwner(owner);
  w->Hide();
  cJQWinMessage m(kWinMsgSetFocus, 0);
  EXPECT_FALSE(w->ProcessMessage(&m));
  EXPECT_EQ(mgr.GetFocus(), owner.get());
  w->Show();
  // The focus is cleared first, so that the now visible window can be seen to leave it alone: the
  // same message, with the same result, no longer passes anything to the owner.
  mgr.SetFocus(nullptr);
  EXPECT_FALSE(w->ProcessMessage(&m));
  EXPECT_EQ(mgr.GetFocus(), nullptr);
}

TEST(WinProperties, CountedObjectsByIdInAscendingOrder) {
  cTestWinMgr mgr;
  cJQRefPtr<cJQWin> w = NewWin(&mgr, 1);
  cJQRefPtr<cJQWin> a = NewWin(&mgr, 10), b = NewWin(&mgr, 11), c = NewWin(&mgr, 12);
  // Stored out of order on purpose, 30 before 10 before 20, so that the ascending walk further
  // down is not just the order of insertion.
  EXPECT_TRUE(w->SetProperty(30, a) && w->SetProperty(10, b) && w->SetProperty(20, c));
  EXPECT_EQ(a->GetRefCount(), 2u);
  cIJQUnknown* out = nullptr;
  ASSERT_TRUE(w->GetProperty(30, &out));
  // The cast by way of `cIJQWin` names the base pointer that the property is expected to hand
  // back.
  EXPECT_EQ(out, static_cast<cIJQUnknown*>(static_cast<cIJQWin*>(a.get())));
  // One reference is the test's, one the property's and one was added by `GetProperty` for the
  // caller, who must release it.
  EXPECT_EQ(a->GetRefCount(), 3u);
  out->Release();
  EXPECT_FALSE(w->GetProperty(31, &out));
  EXPECT_FALSE(w->GetProperty(30, nullptr));
  // Replacing and removing release the old object.
  EXPECT_TRUE(w->SetProperty(30, c));
  EXPECT_EQ(a->GetRefCount(), 1u);
  EXPECT_TRUE(w->SetProperty(30, nullptr));
  // `c` was held under 20 and 30 as well as by the test. Clearing 30 leaves 2, and clearing it
  // once more is still accepted.
  EXPECT_EQ(c->GetRefCount(), 2u);
  EXPECT_TRUE(w->SetProperty(30, nullptr));
  EXPECT_TRUE(w->SetProperty(30, a));

  struct sWalk {
    std::vector<uint32> ids;
    uint32 stopAt = 0;
  } walk;
  // The callback changes the properties it walks: the walk keeps its snapshot.
  auto record = [](cIJQWin* window, uint32 id, cIJQUnknown* object, void* user) {
    // During the first walk the call for 10 removes 20 and adds 25, yet the walk goes on to 20
    // with a live object and does not visit 25. The properties left are 10, 25 and 30.
    auto* s = static_cast<sWalk*>(user);
    s->ids.push_back(id);
    EXPECT_NE(object, nullptr);
    window->SetProperty(20, nullptr);
    window->SetProperty(25, window);
    return id != s->stopAt;
  };
  EXPECT_TRUE(w->ForEachProperty(record, &walk));
  EXPECT_EQ(walk.ids, (std::vector<uint32>{10, 20, 30}));
  // Now 25 is part of the walk. The callback returns false there, which ends the walk before 30
  // and makes its result false.
  walk = {{}, 25};
  EXPECT_FALSE(w->ForEachProperty(record, &walk));
  EXPECT_EQ(walk.ids, (std::vector<uint32>{10, 25}));
  EXPECT_FALSE(w->ForEachProperty(nullptr, nullptr));
  EXPECT_EQ(c->GetRefCount(), 1u);
  w->SetProperty(25, nullptr);  // the window's reference to itself
}

// A counted object that, when its last reference goes, stores a property on
// a window (a release that runs code touching the store it is leaving).
class cReleaseHook final : public cIJQUnknown {
 public:
  // The count starts at 0, so the reference taken by `SetProperty` is the only one and the store
  // alone decides how long the object lives. Without a window the object merely keeps `alive` up
  // to date.
  cReleaseHook(cIJQWin* window, uint32 id, int* alive) : mpWindow(window), mnId(id), mpAlive(alive) { ++*mpAlive; }
  bool QueryInterface(uint32, void**) override { return false; }
  uint32 AddRef() override { return ++mnRefs; }
  uint32 Release() override {
    // On the last release the property is removed while this object still exists, because the call
    // needs its members; the deletion comes after it.
    if (--mnRefs) return mnRefs;
    --*mpAlive;
    if (mpWindow) mpWindow->SetProperty(mnId, nullptr);
    delete this;
    return 0;
  }

 private:
  cIJQWin* mpWindow;
  uint32 mnId;
  int* mpAlive;
  uint32 mnRefs = 0;
};

TEST(WinProperties, AgreeWithAnOrderedModelThroughGrowthReplacementsAndReentrantReleases) {
  cTestWinMgr mgr;
  cJQRefPtr<cJQWin> w = NewWin(&mgr, 1);
  int alive = 0;
  std::map<uint32, cIJQUnknown*> model;
  uint32 seed = 7;
  // A fixed sequence from a fixed seed, so a failing step fails again in the next run. The
  // unsigned arithmetic may wrap, and the results lie between 0 and 32767.
  auto next = [&] { return seed = seed * 1103515245u + 12345u, (seed >> 16) & 0x7FFF; };
  for (int step = 0; step < 600; ++step) {
    // Only 40 different ids over 600 steps, so replacements and removals of existing entries
    // happen often. The remainder is taken first: 39 becomes 0x27000027.
    const uint32 id = next() % 40 * 0x01000001u;  // spread over the whole id range
    if (next() % 3 == 0) {
      w->SetProperty(id, nullptr);
      model.erase(id);
    } else {
      auto* object = new cReleaseHook(nullptr, 0, &alive);
      w->SetProperty(id, object);
      // The model keeps a bare pointer without a reference. It stays valid because the entry is
      // replaced or erased together with the property.
      model[id] = object;
    }
    if (step % 50 != 0) continue;
    std::vector<std::pair<uint32, cIJQUnknown*>> seen;
    w->ForEachProperty(
        [](cIJQWin*, uint32 id, cIJQUnknown* object, void* user) {
          static_cast<std::vector<std::pair<uint32, cIJQUnknown*>>*>(user)->emplace_back(id, object);
          return true;
        },
        &seen);
    // The map iterates by ascending id, so this compares the order of the walk as well as its
    // contents.
    ASSERT_EQ(seen, (std::vector<std::pair<uint32, cIJQUnknown*>>(model.begin(), model.end()))) << step;
  }
  for (const auto& [id, object] : model) {
    cIJQUnknown* out = nullptr;
    ASSERT_TRUE(w->GetProperty(id, &out));
    EXPECT_EQ(out, object);
    out->Release();
  }
  // Each object still alive belongs to one entry of the model: replaced and removed ones were
  // released, and no stored one was released too early.
  EXPECT_EQ(alive, int(model.size()));

  // Storing the held object again keeps it, even as its only holder.
  const uint32 someId = model.begin()->first;
  cIJQUnknown* held = model.begin()->second;
  // The count is 1 here. Releasing the old value before adding the new reference would delete the
  // very object being stored.
  w->SetProperty(someId, held);
  cIJQUnknown* out = nullptr;
  ASSERT_TRUE(w->GetProperty(someId, &out));
  EXPECT_EQ(out, held);
  out->Release();
  EXPECT_EQ(alive, int(model.size()));

  // An old value whose release removes another property of the same window:
  // replacing and removing both leave the store consistent.
  w->SetProperty(5, new cReleaseHook(w.get(), 6, &alive));
  // Ids 5 to 7 cannot meet the model's entries, whose ids are 0 or multiples of 0x01000001.
  w->SetProperty(6, new cReleaseHook(nullptr, 0, &alive));
  w->SetProperty(5, new cReleaseHook(w.get(), 7, &alive));  // the first hook goes and removes 6
  EXPECT_FALSE(w->GetProperty(6, &out));
  w->SetProperty(7, new cReleaseHook(nullptr, 0, &alive));
  w->SetProperty(5, nullptr);  // the second hook goes and removes 7
  EXPECT_FALSE(w->GetProperty(7, &out));
  EXPECT_FALSE(w->GetProperty(5, &out));
  // All four objects stored under 5, 6 and 7 are gone, so the count is back to the model's
  // entries.
  EXPECT_EQ(alive, int(model.size()));
  // A destroyed window lets go of every property.
  w->Create();
  w->Destroy();
  EXPECT_EQ(alive, 0);
}

TEST(WinSendPost, MessagesReachKnownWindowsOnly) {
  cTestWinMgr mgr;
  cJQRefPtr<cJQWin> from = NewWin(&mgr, 1);
  cJQRefPtr<cRecordingWin> to(new cRecordingWin(&mgr));
  cJQRefPtr<cRecordingWin> stranger(new cRecordingWin(nullptr));
  EXPECT_TRUE(from->SendMessageTo(to, kWinMsgCommand, 5, 6, 7));
  EXPECT_EQ(to->calls, (tLog{"command 5 6"}));
  // `stranger` was made without a manager, so the send is refused and its handler is not called.
  EXPECT_FALSE(from->SendMessageTo(stranger, kWinMsgCommand, 5, 6, 7));
  EXPECT_TRUE(stranger->calls.empty());
  EXPECT_FALSE(from->SendMessageTo(nullptr, kWinMsgCommand, 5, 6, 7));
  EXPECT_FALSE(from->SendMessageRecordTo(to, nullptr));

  EXPECT_TRUE(from->PostMessageTo(to, kWinMsgTimer, 1, 2, 3));
  EXPECT_TRUE(from->PostMessageTo(nullptr, 0x287259F6, 4, 0, 0));  // a broadcast
  // A null target is refused when sending but accepted when posting. The refused posts further
  // down must not be confused with these two entries.
  ASSERT_EQ(mgr.posted.size(), 2u);
  EXPECT_EQ(mgr.posted[0].window, to.get());
  EXPECT_EQ(mgr.posted[0].message, (cJQWinMessage{kWinMsgTimer, 1, 2, 3}));
  EXPECT_EQ(mgr.posted[1].window, nullptr);
  EXPECT_FALSE(from->PostMessageRecordTo(to, nullptr));
  EXPECT_FALSE(stranger->PostMessageTo(to, kWinMsgTimer, 1, 2, 3));  // no manager
}

TEST(WinUtil, ShowEnableAndToggleByID) {
  cTestWinMgr mgr;
  cJQRefPtr<cJQWin> root = NewWin(&mgr, 1), a = NewWin(&mgr, 2), b = NewWin(&mgr, 3);
  ASSERT_TRUE(root->AddChild(a) && a->AddChild(b));
  struct sCase {
    const char* name;
    bool (*op)(cIJQWin* root);
    bool result;
    // The rows run one after another on the same window, so each value builds on the row before.
    // Bit 0 is visible and bit 1 enabled: 0x8903 becomes 0x8902 when hidden and 0x8901 when
    // disabled. Rows that fail leave the flags as they were.
    uint32 flagsOf3;
  } const cases[] = {
      {"hide", [](cIJQWin* r) { return nJQWinUtil::ShowChildByID(r, 3, false, true); }, true, 0x8902},
      {"hide again", [](cIJQWin* r) { return nJQWinUtil::ShowChildByID(r, 3, false, false); }, true, 0x8902},
      {"show", [](cIJQWin* r) { return nJQWinUtil::ShowChildByID(r, 3, true, false); }, true, 0x8903},
      {"disable", [](cIJQWin* r) { return nJQWinUtil::EnableChildByID(r, 3, false); }, true, 0x8901},
      {"enable", [](cIJQWin* r) { return nJQWinUtil::EnableChildByID(r, 3, true); }, true, 0x8903},
      {"unknown", [](cIJQWin* r) { return nJQWinUtil::ShowChildByID(r, 9, false, true); }, false, 0x8903},
      {"null root", [](cIJQWin*) { return nJQWinUtil::EnableChildByID(nullptr, 3, false); }, false, 0x8903},
      {"not a button", [](cIJQWin* r) { return nJQWinUtil::SetButtonToggleByID(r, 3, true); }, false, 0x8903},
      {"no button state", [](cIJQWin* r) { return nJQWinUtil::IsButtonToggledByID(r, 3); }, false, 0x8903},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Window 3 is a child of window 2, so the helpers have to search below the root's direct
    // children.
    EXPECT_EQ(c.op(root), c.result);
    EXPECT_EQ(b->GetFlags() & ~winflag_created, c.flagsOf3);
    EXPECT_EQ(nJQWinUtil::IsChildVisibleByID(root, 3), (c.flagsOf3 & 1) != 0);
  }
  EXPECT_FALSE(nJQWinUtil::IsChildVisibleByID(root, 9));
}

TEST(WinColours, FillColourWordsAndFadeTimes) {
  cTestWinMgr mgr;
  cJQRefPtr<cJQWin> w = NewWin(&mgr, 1);
  w->SetFillColor(0x12, 0x34, 0x56);
  uint32 value = 0;
  EXPECT_TRUE(w->GetFillColorValue(&value));
  // The plain value has a zero top byte with red, green and blue below it; the opaque form differs
  // only in its top byte, 0xFF.
  EXPECT_EQ(value, 0x123456u);
  EXPECT_EQ(w->GetFillColorOpaque(), 0xFF123456u);
  EXPECT_FALSE(w->GetFillColorValue(nullptr));
  uint8 r = 0, g = 0, b = 0;
  w->SetFillColorWord(0xABCDEF);
  w->GetFillColor(&r, &g, &b);
  EXPECT_EQ((std::vector<int>{r, g, b}), (std::vector<int>{0xAB, 0xCD, 0xEF}));
  // The top byte comes out as 0xFF whatever the pixel carried there, 0x12 included.
  for (uint32 pixel : {0u, 0x00FFFFFFu, 0x12345678u}) EXPECT_EQ(w->UnmapColor(pixel) >> 24, 0xFFu);
  sint32 in = 0, out = 0;
  // Nothing was set before, so these are the defaults of a new window, as is the colour key below.
  w->GetFadeTimes(&in, &out);
  EXPECT_EQ(in, 500);
  EXPECT_EQ(out, 500);
  uint32 key = 0;
  w->GetColorKey(&key);
  EXPECT_EQ(key, 0xFFFFFFFFu);
}

}  // namespace
