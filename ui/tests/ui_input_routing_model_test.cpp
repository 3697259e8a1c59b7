// Input routing against a model, through the output window's event path:
// seeded sequences of real input (moves, presses, double clicks, releases,
// wheel notches, keys, typed text, the pointer leaving the output window) go
// to a tree of windows that hide, disable, move, re-parent, destroy and create
// windows and take or give the capture and the focus from inside their own
// handlers. After every step the window that got the input (and its
// coordinates), the capture, focus and hover windows and the enter and exit
// notices are compared with what the model derives from the tree, and no
// window may get input once it is destroyed or out of the tree (keys follow
// the focus, which passes to a window's owner wherever that owner is).
// After the model, the cases it found, each in a small fixture.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "ui/tests/support/UIDeviceStack.h"
#include "ui/tests/support/UILogWin.h"

using namespace nUITest;
using namespace nJQWin;

namespace {

constexpr sint32 kWidth = 200, kHeight = 150;

struct sEntry {
  uint32 id = 0;
  cJQWinMessage m;
  bool created = false;   // the window's created flag when the message came
  bool attached = false;  // the window was in the main window's tree
  bool acted = false;     // some handler changed the tree before this message
};

class cRouteWin;

// The windows of one run, the journal of one step and the handler actions.
struct sWorld {
  cJQWinMgrW32* mgr = nullptr;
  std::mt19937 rng;
  bool hold = true;  // the test keeps a reference on every window it made
  std::vector<std::pair<uint32, cRouteWin*>> windows;  // every window made, by id
  std::set<uint32> freed;
  std::vector<cJQRefPtr<cIJQWin>> refs;
  std::vector<sEntry> journal;
  bool acted = false;  // a handler changed something during this step
  bool acting = false;  // a handler acts now, or the run is over: no more actions
  uint32 nextId = 1;
  std::map<uint32, uint32> lastNotice;  // window id -> last enter (19) or exit (20)
  std::ostringstream actions;           // the handler actions of this step, for a failure's log
  cIJQWin* hiddenHover = nullptr;       // a hidden hover window let through at the last step

  uint32 Rand(uint32 n) { return std::uniform_int_distribution<uint32>(0, n - 1)(rng); }
  bool Chance(uint32 percent) { return Rand(100) < percent; }
  cIJQWin* Main() { return mgr->GetMainWindow(); }
  bool Attached(cIJQWin* w) {
    for (cIJQWin* p = w; p; p = p->GetParent())
      if (p == Main()) return true;
    return false;
  }
  std::vector<cRouteWin*> Live();
  cRouteWin* Make(cIJQWin* parent);
  void Act(cRouteWin* self, const cJQWinMessage& m);
};

class cRouteWin : public cJQWin {
 public:
  cRouteWin(sWorld* world, uint32 id) : mpWorld(world) { SetID(id); }
  ~cRouteWin() override { mpWorld->freed.insert(GetID()); }
  bool ProcessMessage(cJQWinMessage* message) override {
    sEntry e;
    e.id = GetID();
    e.m = *message;
    e.created = GetFlag(winflag_created);
    e.attached = mpWorld->Attached(this);
    e.acted = mpWorld->acted;
    mpWorld->journal.push_back(e);
    // Held for the handler: an action may take the tree's reference.
    cJQRefPtr<cIJQWin> self(GetRefCount() > 0 ? this : nullptr);
    mpWorld->Act(this, *message);
    return cJQWin::ProcessMessage(message);
  }

 private:
  sWorld* mpWorld;
};

std::vector<cRouteWin*> sWorld::Live() {
  std::vector<cRouteWin*> out;
  for (const auto& [id, w] : windows)
    if (!freed.count(id) && w->GetFlag(winflag_created) && Attached(w)) out.push_back(w);
  return out;
}

cRouteWin* sWorld::Make(cIJQWin* parent) {
  auto* w = new cRouteWin(this, nextId++);
  cJQRefPtr<cIJQWin> hold(w);
  const sint32 pw = std::max<sint32>(parent->GetWidth(), 8), ph = std::max<sint32>(parent->GetHeight(), 8);
  const sint32 left = sint32(Rand(uint32(pw))) - 4, top = sint32(Rand(uint32(ph))) - 4;
  w->SetArea(left, top, left + 6 + sint32(Rand(uint32(pw / 2 + 4))), top + 6 + sint32(Rand(uint32(ph / 2 + 4))));
  uint32 flags = winflag_visible | winflag_enabled | winflag_moveable | winflag_sortable | winflag_acceptfocus;
  if (Chance(10)) flags &= ~winflag_visible;
  if (Chance(15)) flags &= ~winflag_enabled;
  if (Chance(30)) flags &= ~winflag_acceptfocus;
  if (Chance(8)) flags |= winflag_ignoremouse;
  if (Chance(6)) flags |= winflag_container;
  w->SetFlag(~0u, false);  // more than one bit: no side effects
  w->SetFlag(flags, true);
  windows.emplace_back(w->GetID(), w);
  if (hold) refs.push_back(hold);
  EXPECT_TRUE(parent->AddChild(w));
  return w;
}

// What a handler does while it runs: now and then one change to the tree,
// the capture or the focus, never inside another change.
void sWorld::Act(cRouteWin* self, const cJQWinMessage& m) {
  static const std::set<uint32> kActOn = {kWinMsgMouseDownL, kWinMsgMouseDownR, kWinMsgMouseUpL, kWinMsgMouseMove,
                                          kWinMsgMouseWheel, kWinMsgKeyDown,    kWinMsgKeyPreview, kWinMsgMouseEnter,
                                          kWinMsgMouseExit,  kWinMsgSetFocus,   kWinMsgKillFocus,  kWinMsgCaptureChanged};
  if (acting || self == Main() || !kActOn.count(m.type) || !Chance(12)) return;
  acting = true;
  acted = true;
  std::vector<cRouteWin*> live = Live();
  auto any = [&]() -> cRouteWin* { return live.empty() ? nullptr : live[Rand(uint32(live.size()))]; };
  const uint32 action = Rand(14);
  actions << " [" << journal.size() << "] " << self->GetID() << ":" << action;
  switch (action) {
    case 0: self->Hide(); break;
    case 1: if (cRouteWin* w = any()) w->Show(); break;
    case 2:
      // Disabling lets go of the capture and moves the focus out of the window.
      if (!self->IsEnabled()) break;
      self->SetFlag(winflag_enabled, false);
      EXPECT_NE(mgr->GetCapture(), self) << "window " << self->GetID() << " kept the capture when disabled";
      if (cIJQWin* focus = mgr->GetFocus()) {
        EXPECT_FALSE(focus == self || focus->HasAncestor(self))
            << "focus stayed in window " << self->GetID() << " when it was disabled";
      }
      break;
    case 3: if (cRouteWin* w = any()) w->SetFlag(winflag_enabled, true); break;
    case 4: mgr->DeleteWindowLater(self); break;
    case 5:
      if (cIJQWin* parent = self->GetParent()) parent->RemoveChild(self);
      break;
    case 6: {
      cRouteWin* to = any();
      if (!to || to == self || to->HasAncestor(self) || !self->GetFlag(winflag_created)) break;
      cJQRefPtr<cIJQWin> keep(self);
      if (cIJQWin* parent = self->GetParent()) parent->RemoveChild(self);
      to->AddChild(self);
      break;
    }
    case 7: self->MoveTo(sint32(Rand(60)) - 10, sint32(Rand(60)) - 10); break;
    case 8: mgr->SetCapture(self); break;
    case 9: mgr->ReleaseCapture(self); break;
    case 10: mgr->SetFocus(any()); break;
    case 11:
      if (self->GetFlag(winflag_created) && Attached(self) && windows.size() < 40) Make(self);
      break;
    case 12: if (cRouteWin* w = any()) mgr->DeleteWindowLater(w); break;
    default: self->BringToFront(); break;
  }
  acting = false;
}

// ---- The model ----------------------------------------------------------------------------

// The window's origin on the screen: its own and every ancestor's offset.
void Origin(cIJQWin* w, sint32* x, sint32* y) {
  *x = *y = 0;
  for (cIJQWin* p = w; p; p = p->GetParent()) {
    *x += p->GetLeft();
    *y += p->GetTop();
  }
}

std::vector<cIJQWin*> Children(cIJQWin* w) {
  std::vector<cIJQWin*> out;
  w->ForEachChild(
      kIIDJQWin,
      [](cIJQWin*, uint32, void* child, void* user) {
        static_cast<std::vector<cIJQWin*>*>(user)->push_back(static_cast<cIJQWin*>(child));
        return true;
      },
      &out);
  return out;  // front first
}

cIJQWin* FromPoint(cIJQWin* w, sint32 x, sint32 y);

bool Hit(cIJQWin* w, sint32 x, sint32 y) {
  sint32 ox, oy;
  Origin(w, &ox, &oy);
  const sint32 lx = x - ox, ly = y - oy;
  if (lx < 0 || ly < 0 || lx >= w->GetWidth() || ly >= w->GetHeight()) return false;
  if (w->GetFlag(winflag_container)) {
    for (cIJQWin* c : Children(w))
      if (c->IsVisible() && FromPoint(c, x, y)) return true;
    return false;
  }
  return true;
}

cIJQWin* FromPoint(cIJQWin* w, sint32 x, sint32 y) {
  for (cIJQWin* c : Children(w))
    if (c->IsVisible())
      if (cIJQWin* found = FromPoint(c, x, y)) return found;
  return Hit(w, x, y) ? w : nullptr;
}

// The window a mouse message at screen (x, y) ends in, walking down from w.
cIJQWin* Route(cIJQWin* w, uint32 type, sint32 x, sint32 y) {
  const bool move = type == kWinMsgMouseMove;
  for (cIJQWin* c : Children(w)) {
    if (!c->IsVisible() || c->GetFlag(winflag_ignoremouse) || !Hit(c, x, y)) continue;
    if (!move && !c->IsEnabled()) continue;
    return Route(c, type, x, y);
  }
  if (w->GetFlag(winflag_ignoremouse) || !w->IsVisible()) return nullptr;
  if (!w->IsEnabled() && !move) return nullptr;
  return w;
}

bool VisibleChain(cIJQWin* w) {
  for (cIJQWin* p = w; p; p = p->GetParent())
    if (!p->IsVisible()) return false;
  return true;
}

bool IsInput(uint32 type) {
  return (type >= kWinMsgCharacter && type <= kWinMsgMouseWheel) || type == kWinMsgKeyPreview ||
         type == kWinMsgKeyBubble;
}

class InputRoutingModel : public testing::Test, protected cUIDeviceStack {
 protected:
  void SetUp() override { StartUI(kWidth, kHeight); }
  void TearDown() override {
    // The test's references go while the manager lives: a window freed
    // after it would tell a manager that is gone.
    for (auto& world : mWorlds) world->refs.clear();
    StopUI();
  }

  // One run: a main window of its own with a tree, then `steps` input
  // events; it stops at the first mismatch.
  void Run(uint32 seed, bool hold, int steps);

  // Every run's windows log into its world until the manager stops.
  std::vector<std::unique_ptr<sWorld>> mWorlds;
};

struct sInput {
  UINT message = 0;
  WPARAM wParam = 0;
  sint32 x = 0, y = 0;
  uint32 type = 0;  // the window message it becomes (0: none)
};

void InputRoutingModel::Run(uint32 seed, bool hold, int steps) {
  for (auto& before : mWorlds) before->acting = true;
  mWorlds.push_back(std::make_unique<sWorld>());
  sWorld& world = *mWorlds.back();
  world.mgr = mgr;
  world.rng.seed(seed);
  world.hold = hold;
  // The previous run's windows (which act no more) let go of the pointer:
  // no capture, and the pointer left the output window (the hover window is
  // out of any tree now).
  if (cIJQWin* capture = mgr->GetCapture()) mgr->ReleaseCapture(capture);
  Pump();
  Tick();
  Push(WM_MOUSELEAVE, 0, 0);
  Pump();
  ASSERT_EQ(mgr->GetHoverWindow(), nullptr);
  // The main window logs too (the end of the key roads); the manager holds it.
  auto* main = new cRouteWin(&world, 999);
  main->SetFlag(~0u, false);
  main->SetFlag(winflag_visible | winflag_enabled | winflag_acceptfocus, true);
  ASSERT_TRUE(mgr->SetMainWindow(main));
  ASSERT_EQ(main->GetAreaRef(), (cJQRect{0, 0, kWidth, kHeight}));
  // The move that the change of main window may have posted comes now.
  Pump();
  Tick();
  Pump();
  for (const sEntry& e : world.journal)
    if (e.m.type == kWinMsgMouseEnter || e.m.type == kWinMsgMouseExit) world.lastNotice[e.id] = e.m.type;
  for (int i = 0; i < 10; ++i) {
    std::vector<cRouteWin*> live = world.Live();
    cIJQWin* parent = live.empty() || world.Chance(40) ? main : live[world.Rand(uint32(live.size()))];
    world.Make(parent);
  }
  bool buttonL = false, buttonR = false;

  for (int step = 0; step < steps; ++step) {
    std::ostringstream where;
    where << "seed " << seed << (hold ? " held" : " unheld") << ", step " << step;
    SCOPED_TRACE(where.str());
    if (world.Live().size() < 4) world.Make(main);

    // The input of this step.
    sInput in;
    std::vector<cRouteWin*> live = world.Live();
    if (!live.empty() && world.Chance(75)) {
      cRouteWin* w = live[world.Rand(uint32(live.size()))];
      sint32 ox, oy;
      Origin(w, &ox, &oy);
      in.x = ox + sint32(world.Rand(uint32(std::max<sint32>(w->GetWidth(), 1))));
      in.y = oy + sint32(world.Rand(uint32(std::max<sint32>(w->GetHeight(), 1))));
    } else {
      in.x = sint32(world.Rand(kWidth));
      in.y = sint32(world.Rand(kHeight));
    }
    in.x = std::clamp<sint32>(in.x, 0, kWidth - 1);
    in.y = std::clamp<sint32>(in.y, 0, kHeight - 1);
    const WPARAM held = (buttonL ? MK_LBUTTON : 0) | (buttonR ? MK_RBUTTON : 0);
    switch (world.Rand(12)) {
      case 0: case 1: case 2: in = {WM_MOUSEMOVE, held, in.x, in.y, kWinMsgMouseMove}; break;
      case 3: in = {WM_LBUTTONDOWN, held | MK_LBUTTON, in.x, in.y, kWinMsgMouseDownL}; buttonL = true; break;
      case 4: in = {WM_LBUTTONUP, held & ~WPARAM(MK_LBUTTON), in.x, in.y, kWinMsgMouseUpL}; buttonL = false; break;
      case 5: in = {WM_LBUTTONDBLCLK, held | MK_LBUTTON, in.x, in.y, kWinMsgMouseDownL}; buttonL = true; break;
      case 6: in = {WM_RBUTTONDOWN, held | MK_RBUTTON, in.x, in.y, kWinMsgMouseDownR}; buttonR = true; break;
      case 7: in = {WM_RBUTTONUP, held & ~WPARAM(MK_RBUTTON), in.x, in.y, kWinMsgMouseUpR}; buttonR = false; break;
      case 8: in = {WM_MOUSEWHEEL, held, in.x, in.y, kWinMsgMouseWheel}; break;
      case 9: in = {WM_KEYDOWN, WPARAM('A' + world.Rand(26)), 0, 0, kWinMsgKeyDown}; break;
      case 10: in = {WM_CHAR, WPARAM('a' + world.Rand(26)), 0, 0, kWinMsgCharacter}; break;
      default: in = {WM_MOUSELEAVE, 0, 0, 0, kWinMsgMouseExit}; break;
    }

    // What the model expects, from the state before the step.
    cIJQWin* capture = mgr->GetCapture();
    cIJQWin* focus = mgr->GetFocus();
    cIJQWin* hover = mgr->GetHoverWindow();
    const bool mouse = in.type >= kWinMsgMouseDownL && in.type <= kWinMsgMouseWheel;
    const bool press = in.type == kWinMsgMouseDownL || in.type == kWinMsgMouseDownR;
    cIJQWin* expected = nullptr;
    if (mouse) {
      if (capture)
        expected = in.type == kWinMsgMouseMove || capture->IsEnabled() ? capture : nullptr;
      else
        expected = Route(main, in.type, in.x, in.y);
    } else if (in.type != kWinMsgMouseExit) {
      expected = focus && focus->IsEnabled() ? focus : main->IsEnabled() ? main : nullptr;
    }
    sint32 ex = 0, ey = 0;
    if (expected) {
      Origin(expected, &ex, &ey);
      ex = in.x - ex;
      ey = in.y - ey;
    }
    std::vector<cIJQWin*> chain;
    for (cIJQWin* p = expected; p && !mouse; p = p->GetParent()) chain.push_back(p);

    world.journal.clear();
    world.actions.str("");
    world.acted = false;
    if (in.message == WM_MOUSEWHEEL) {
      Wheel(in.x, in.y, world.Chance(50) ? 120 : -120);
    } else if (in.message == WM_KEYDOWN) {
      Push(WM_KEYDOWN, in.wParam, 1);
      Push(WM_KEYUP, in.wParam, 0xC0000001);
    } else if (in.message == WM_CHAR) {
      Push(WM_CHAR, in.wParam, 1);
    } else {
      Push(in.message, in.wParam, MAKELPARAM(in.x, in.y));
    }
    Pump();
    Tick();
    Pump();

    // No input for a window that is destroyed or out of the tree, and no
    // enter notice for one either. The focus is passed to a window's owner
    // wherever that owner is (a window moved to another parent keeps its
    // first one as owner): keys and focus notices go to a focus window out of
    // the tree, but never to a destroyed one.
    const bool focusOut = focus && !world.Attached(focus);
    for (const sEntry& e : world.journal) {
      if (!IsInput(e.m.type) && e.m.type != kWinMsgMouseEnter && e.m.type != kWinMsgSetFocus) continue;
      const bool key = !(e.m.type >= kWinMsgMouseDownL && e.m.type <= kWinMsgMouseWheel) &&
                       e.m.type != kWinMsgMouseEnter;
      const bool mayBeOut = e.m.type == kWinMsgSetFocus || (key && focusOut);
      EXPECT_TRUE(e.created && (e.attached || mayBeOut))
          << "window " << e.id << " got message " << e.m.type
          << (e.created ? " out of the tree" : " after it was destroyed");
    }

    // The input went where the model says, with the model's coordinates, once.
    if (in.type != kWinMsgMouseExit) {
      const sEntry* first = nullptr;
      int count = 0;
      for (const sEntry& e : world.journal)
        if (e.m.type == in.type) {
          if (!first) first = &e;
          if (!e.acted) ++count;
        }
      if (first && !first->acted) {
        ASSERT_NE(expected, nullptr) << "message " << in.type << " reached window " << first->id
                                     << " where the model has no window";
        EXPECT_EQ(first->id, expected->GetID()) << "message " << in.type;
        if (mouse) {
          const sint32 gx = in.type == kWinMsgMouseWheel ? sint32(uint32(first->m.p1)) : JQWinMsgX(first->m);
          const sint32 gy = in.type == kWinMsgMouseWheel ? sint32(uint32(first->m.p2)) : JQWinMsgY(first->m);
          EXPECT_EQ(gx, ex) << "x in window " << first->id;
          EXPECT_EQ(gy, ey) << "y in window " << first->id;
        }
      } else if (!first && !world.acted && expected) {
        ADD_FAILURE() << "message " << in.type << " never reached window " << expected->GetID();
      }
      if (!mouse) {
        EXPECT_LE(count, 1) << "key message " << in.type << " delivered more than once";
      }
      if (!mouse && !world.acted && expected) {
        // Preview up the chain, the target, bubbling up the chain.
        std::vector<uint32> order, want;
        for (const sEntry& e : world.journal)
          if (e.m.type == kWinMsgKeyPreview || e.m.type == kWinMsgKeyBubble || e.m.type == in.type)
            if (e.m.type == in.type || e.m.p2 == in.type) order.push_back(e.m.type * 1000 + e.id);
        for (cIJQWin* w : chain) want.push_back(kWinMsgKeyPreview * 1000 + w->GetID());
        want.push_back(in.type * 1000 + expected->GetID());
        for (cIJQWin* w : chain) want.push_back(kWinMsgKeyBubble * 1000 + w->GetID());
        EXPECT_EQ(order, want) << "key road";
      }
    }

    // State after the step.
    cIJQWin* nowCapture = mgr->GetCapture();
    cIJQWin* nowFocus = mgr->GetFocus();
    cIJQWin* nowHover = mgr->GetHoverWindow();
    if (!world.acted) {
      EXPECT_EQ(nowCapture, capture);
      if (mouse && expected) {
        EXPECT_EQ(nowHover, expected) << "hover after message " << in.type;
        const bool takesFocus = expected->GetFlag(winflag_acceptfocus) && expected->IsEnabled();
        if (press && takesFocus && !expected->IsVisible()) {
          // A hidden window (one holding the capture) passes the focus on.
          EXPECT_NE(nowFocus, expected) << "focus on a hidden window after a press";
        } else if (press) {
          EXPECT_EQ(nowFocus, takesFocus ? expected : focus) << "focus after a press";
        }
      } else if (in.type == kWinMsgMouseExit) {
        EXPECT_EQ(nowHover, capture ? hover : nullptr);
      }
      if (!press) {
        EXPECT_EQ(nowFocus, focus) << "focus after message " << in.type;
      }
    }
    auto sound = [&](cIJQWin* w) { return mgr->IsRegistered(w) && w->GetFlag(winflag_created) && world.Attached(w); };
    if (nowCapture) {
      EXPECT_TRUE(sound(nowCapture)) << "capture on window " << nowCapture->GetID();
    }
    if (nowFocus) {
      EXPECT_TRUE(mgr->IsRegistered(nowFocus) && nowFocus->GetFlag(winflag_created))
          << "focus on window " << nowFocus->GetID();
    }
    if (nowHover) {
      EXPECT_TRUE(sound(nowHover)) << "hover on window " << nowHover->GetID();
      // A hidden window holding the capture takes the mouse and the hover
      // (and keeps the hover until the pointer moves when a handler of its
      // notices moved the capture away).
      const bool shown = VisibleChain(nowHover);
      EXPECT_TRUE(shown || nowHover == nowCapture || nowHover == capture || nowHover == world.hiddenHover)
          << "hover on hidden window " << nowHover->GetID();
      world.hiddenHover = shown ? nullptr : nowHover;
    } else {
      world.hiddenHover = nullptr;
    }

    // Enter and exit notices alternate, and only the hover window was last told it entered.
    for (const sEntry& e : world.journal) {
      if (e.m.type != kWinMsgMouseEnter && e.m.type != kWinMsgMouseExit) continue;
      auto it = world.lastNotice.find(e.id);
      const uint32 before = it == world.lastNotice.end() ? kWinMsgMouseExit : it->second;
      EXPECT_NE(before, e.m.type) << "window " << e.id << " told twice in a row: " << e.m.type;
      world.lastNotice[e.id] = e.m.type;
    }
    for (cRouteWin* w : world.Live()) {
      auto it = world.lastNotice.find(w->GetID());
      const bool entered = it != world.lastNotice.end() && it->second == kWinMsgMouseEnter;
      EXPECT_EQ(entered, w == nowHover)
          << "window " << w->GetID() << (entered ? " never told it was left" : " never told it was entered");
    }
    if (HasFailure()) {
      std::ostringstream log;
      log << "input " << in.message << " at (" << in.x << ", " << in.y << "); before: capture "
          << (capture ? capture->GetID() : 0) << ", focus " << (focus ? focus->GetID() : 0) << ", hover "
          << (hover ? hover->GetID() : 0) << "; messages:";
      for (const sEntry& e : world.journal)
        log << "\n  " << e.id << " <- " << e.m.type << " (" << uint64(e.m.p1) << ", " << uint64(e.m.p2) << ")"
            << (e.created ? "" : " destroyed") << (e.attached ? "" : " detached") << (e.acted ? " after a change" : "");
      log << "\n  actions:" << world.actions.str();
      ADD_FAILURE() << log.str();
      return;
    }
  }
}

}  // namespace

TEST_F(InputRoutingModel, SeededInputWithTreeChangesInHandlersMatchesTheModel) {
  for (uint32 seed = 1; seed <= 300 && !HasFailure(); ++seed) Run(seed, /*hold=*/true, 300);
}

// The same without references of the test's own: a window that goes is freed
// at once, so anything that still reaches it is a use after free.
TEST_F(InputRoutingModel, WindowsFreedInsideTheirHandlersGetNothingMore) {
  for (uint32 seed = 1001; seed <= 1300 && !HasFailure(); ++seed) Run(seed, /*hold=*/false, 300);
}

// ---- Cases the model found, one fixture each ---------------------------------------------

namespace {

class InputRoutingCases : public testing::Test, protected cUIDeviceStack {
 protected:
  void SetUp() override { StartUI(kWidth, kHeight); }
  void TearDown() override { StopUI(); }

  // A log window in the main window (the test holds it too).
  cJQRefPtr<cLogWin> Child(uint32 id, cJQRect area, cIJQWin* parent = nullptr) {
    cJQRefPtr<cLogWin> w(new cLogWin(id, area));
    EXPECT_TRUE((parent ? parent : mgr->GetMainWindow())->AddChild(w));
    return w;
  }
  void TypeKey(char c) {
    Push(WM_CHAR, WPARAM(c), 1);
    Pump();
  }
};

bool Got(const cLogWin& w, uint32 type) { return !w.Of(type).empty(); }

// How a handler makes a window go.
enum class eGo { kDelete, kTakeOut, kHide };

void Go(cIJQWinMgr* mgr, cIJQWin* w, eGo how) {
  if (how == eGo::kDelete)
    mgr->DeleteWindowLater(w);
  else if (how == eGo::kTakeOut)
    w->GetParent()->RemoveChild(w);
  else
    w->Hide();
}

}  // namespace

// The focus window closes (or leaves the tree) while the key is previewed, or
// while it handles the key: the rest of the key's road does not reach it.
TEST_F(InputRoutingCases, AKeyDoesNotReachAFocusWindowThatWentDuringItsRoad) {
  struct sCase {
    const char* name;
    uint32 on;    // the message whose handler makes the window go
    bool remove;  // taken out of the tree instead of deleted
  };
  const sCase cases[] = {{"deleted in the preview", kWinMsgKeyPreview, false},
                         {"taken out in the preview", kWinMsgKeyPreview, true},
                         {"deleted by the key", kWinMsgCharacter, false},
                         {"taken out by the key", kWinMsgCharacter, true}};
  for (const sCase& c : cases) {
    SCOPED_TRACE(c.name);
    cJQRefPtr<cLogWin> field = Child(1, {10, 10, 50, 30});
    ASSERT_EQ(mgr->SetFocus(field), field.get());
    bool fired = false;
    field->onMessage = [&](cLogWin* self, cJQWinMessage* m) {
      if (m->type != c.on || fired) return;
      fired = true;
      Go(mgr, self, c.remove ? eGo::kTakeOut : eGo::kDelete);
    };
    field->got.clear();
    TypeKey('x');
    EXPECT_TRUE(Got(*field, c.on));
    if (c.on == kWinMsgKeyPreview) {
      EXPECT_FALSE(Got(*field, kWinMsgCharacter));
    }
    EXPECT_FALSE(Got(*field, kWinMsgKeyBubble));
    EXPECT_NE(mgr->GetFocus(), field.get());
    // The next key goes to the window that has the focus now.
    field->got.clear();
    TypeKey('y');
    EXPECT_TRUE(field->got.empty());
    field->onMessage = nullptr;
    if (field->GetParent()) field->GetParent()->RemoveChild(field);
  }
}

// The window under a press closes, leaves the tree or hides while it is given
// the focus or told that the pointer came: the press does not reach it and it
// does not stay the hover window. The same for a window holding the capture
// (which may be hidden and still take the mouse, so it only closes or leaves).
TEST_F(InputRoutingCases, APressDoesNotReachAWindowThatWentWhileItWasRouted) {
  struct sCase {
    const char* name;
    uint32 on;     // the message whose handler makes the window go
    eGo how;
    bool capture;  // the window holds the capture
  };
  const sCase cases[] = {{"deleted when focused", kWinMsgSetFocus, eGo::kDelete, false},
                         {"taken out when focused", kWinMsgSetFocus, eGo::kTakeOut, false},
                         {"hidden when focused", kWinMsgSetFocus, eGo::kHide, false},
                         {"deleted when entered", kWinMsgMouseEnter, eGo::kDelete, false},
                         {"taken out when entered", kWinMsgMouseEnter, eGo::kTakeOut, false},
                         {"capture deleted when focused", kWinMsgSetFocus, eGo::kDelete, true},
                         {"capture taken out when entered", kWinMsgMouseEnter, eGo::kTakeOut, true}};
  for (const sCase& c : cases) {
    SCOPED_TRACE(c.name);
    cJQRefPtr<cLogWin> button = Child(1, {10, 10, 50, 30});
    if (c.capture) {
      ASSERT_TRUE(mgr->SetCapture(button));
    }
    bool fired = false;
    button->onMessage = [&](cLogWin* self, cJQWinMessage* m) {
      if (m->type != c.on || fired) return;
      fired = true;
      Go(mgr, self, c.how);
    };
    button->got.clear();
    Push(WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(20, 20));
    Pump();
    EXPECT_TRUE(Got(*button, c.on));
    EXPECT_FALSE(Got(*button, kWinMsgMouseDownL));
    EXPECT_NE(mgr->GetHoverWindow(), button.get());
    EXPECT_NE(mgr->GetFocus(), button.get());
    EXPECT_NE(mgr->GetCapture(), button.get());
    Push(WM_LBUTTONUP, 0, MAKELPARAM(20, 20));
    Pump();
    Tick();
    Pump();
    EXPECT_FALSE(Got(*button, kWinMsgMouseUpL));
    button->onMessage = nullptr;
    if (button->GetParent()) button->GetParent()->RemoveChild(button);
  }
}

// The pointer moves from one window onto another, and the first one's exit
// notice closes, takes out of the tree or hides the panel the second lies in:
// the second window is not told it was entered and is not the hover window;
// closed or out of the tree, it gets no move either.
TEST_F(InputRoutingCases, TheNextHoverWindowThatWentDuringTheExitNoticeIsNotEntered) {
  for (const eGo how : {eGo::kDelete, eGo::kTakeOut, eGo::kHide}) {
    SCOPED_TRACE(how == eGo::kDelete ? "panel deleted" : how == eGo::kTakeOut ? "panel taken out" : "panel hidden");
    cJQRefPtr<cLogWin> left = Child(1, {0, 0, 40, 40});
    cJQRefPtr<cLogWin> panel = Child(2, {60, 0, 120, 60});
    cJQRefPtr<cLogWin> inner = Child(3, {10, 10, 40, 40}, panel);
    Push(WM_MOUSEMOVE, 0, MAKELPARAM(20, 20));
    Pump();
    ASSERT_EQ(mgr->GetHoverWindow(), left.get());
    bool fired = false;
    left->onMessage = [&](cLogWin*, cJQWinMessage* m) {
      if (m->type != kWinMsgMouseExit || fired) return;
      fired = true;
      Go(mgr, panel, how);
    };
    inner->got.clear();
    Push(WM_MOUSEMOVE, 0, MAKELPARAM(80, 20));
    Pump();
    EXPECT_TRUE(Got(*left, kWinMsgMouseExit));
    EXPECT_FALSE(Got(*inner, kWinMsgMouseEnter));
    if (how != eGo::kHide) {
      EXPECT_FALSE(Got(*inner, kWinMsgMouseMove));
    }
    EXPECT_NE(mgr->GetHoverWindow(), inner.get());
    left->onMessage = nullptr;
    for (cIJQWin* w : {static_cast<cIJQWin*>(left), static_cast<cIJQWin*>(panel)})
      if (w->GetParent()) w->GetParent()->RemoveChild(w);
  }
}

// A press moves the focus from one window to another, and the first one's
// kill-focus notice deletes (or takes out) a window: the window that went is
// not given the focus; when the first window closed itself the press still
// focuses the window under it, and every window told it has the focus is
// told when it loses it.
TEST_F(InputRoutingCases, AFocusChangeWhoseKillFocusNoticeChangesTheTreeEndsSound) {
  struct sCase {
    const char* name;
    bool closesItself;  // the old focus window goes, else the new one does
    bool remove;        // taken out of the tree instead of deleted
  };
  const sCase cases[] = {{"new window deleted", false, false},
                         {"new window taken out", false, true},
                         {"old window deleted", true, false},
                         {"old window taken out", true, true}};
  // A main window that logs its focus notices.
  cJQRefPtr<cLogWin> main(new cLogWin(999));
  main->SetFlag(~0u, false);
  main->SetFlag(winflag_visible | winflag_enabled | winflag_acceptfocus, true);
  ASSERT_TRUE(mgr->SetMainWindow(main));
  for (const sCase& c : cases) {
    SCOPED_TRACE(c.name);
    cJQRefPtr<cLogWin> popup = Child(1, {0, 0, 40, 40});
    cJQRefPtr<cLogWin> field = Child(2, {60, 0, 120, 40});
    ASSERT_EQ(mgr->SetFocus(popup), popup.get());
    bool fired = false;
    popup->onMessage = [&](cLogWin* self, cJQWinMessage* m) {
      if (m->type != kWinMsgKillFocus || fired) return;
      fired = true;
      Go(mgr, c.closesItself ? static_cast<cIJQWin*>(self) : field.get(), c.remove ? eGo::kTakeOut : eGo::kDelete);
    };
    main->got.clear();
    field->got.clear();
    Push(WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(80, 20));
    Push(WM_LBUTTONUP, 0, MAKELPARAM(80, 20));
    Pump();
    EXPECT_TRUE(fired);
    if (c.closesItself) {
      EXPECT_EQ(mgr->GetFocus(), field.get());
      EXPECT_EQ(field->Of(kWinMsgSetFocus).size(), 1u);
      EXPECT_TRUE(Got(*field, kWinMsgMouseDownL));
    } else {
      EXPECT_NE(mgr->GetFocus(), field.get());
      EXPECT_FALSE(Got(*field, kWinMsgSetFocus));
    }
    EXPECT_EQ(main->Of(kWinMsgSetFocus).size(), main->Of(kWinMsgKillFocus).size() + (mgr->GetFocus() == main ? 1 : 0));
    popup->onMessage = nullptr;
    for (cIJQWin* w : {static_cast<cIJQWin*>(popup), static_cast<cIJQWin*>(field)})
      if (w->GetParent()) w->GetParent()->RemoveChild(w);
  }
}
