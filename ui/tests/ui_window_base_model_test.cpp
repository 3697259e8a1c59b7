// The base window's tree, identity, geometry, hit tests and mouse routing
// against a small independent model: seeded sequences of tree edits, z-order
// moves, ID changes, flag changes and moves, with the whole tree compared
// after every step and points probed at and around every window's edges.
#include <gtest/gtest.h>

#include <random>

#include "draw2d/tests/draw2d_test_support.h"
#include "framework/core/JQVariant.h"
#include "ui/tests/ui_test_support.h"

using namespace nUITest;

namespace {

// Window 0 stays the root for a whole run: Edit never picks it as the child of an operation, so
// its ID, flags and area keep the values set at the start.
constexpr int kWindows = 9;  // index 0 is the root
constexpr int kNone = -1;

// The default flags have to match what a new cRecordingWin starts with, because SetUp copies only
// the ID and the root's area into the model and Compare checks five of the flag bits from the
// first step on.
struct sModelWin {
  int parent = kNone;
  std::vector<int> kids;  // from the front
  cJQRect area;
  uint32 id = 0;
  uint32 flags = 0x8903;
};

class cTreeModel {
 public:
  sModelWin w[kWindows];

  bool Has(int i, uint32 bit) const { return (w[i].flags & bit) != 0; }
  // The climb starts at the parent, so a window is not its own ancestor. It ends because AddChild
  // refuses any link that would close a cycle.
  bool HasAncestor(int i, int a) const {
    for (int p = w[i].parent; p != kNone; p = w[p].parent)
      if (p == a) return true;
    return false;
  }
  bool Attached(int i) const { return i == 0 || HasAncestor(i, 0); }
  int IndexIn(int p, int c) const {
    auto& k = w[p].kids;
    auto it = std::find(k.begin(), k.end(), c);
    return it == k.end() ? -1 : int(it - k.begin());
  }
  // The erase relies on parent and kids agreeing: if c were missing from its parent's list, find
  // would return end() and the erase would be invalid.
  void Detach(int c) {
    if (w[c].parent == kNone) return;
    auto& k = w[w[c].parent].kids;
    k.erase(std::find(k.begin(), k.end(), c));
    w[c].parent = kNone;
  }
  // A window that is already a child of p is refused and keeps its place in the order. A child of
  // some other parent is moved, and it enters at the front. The checks come before Detach so that
  // a refusal leaves the tree as it was.
  bool AddChild(int p, int c) {
    if (IndexIn(p, c) >= 0 || c == p || HasAncestor(p, c)) return false;
    Detach(c);
    w[c].parent = p;
    w[p].kids.insert(w[p].kids.begin(), c);
    return true;
  }
  bool RemoveChild(int p, int c) {
    if (IndexIn(p, c) < 0) return false;
    Detach(c);
    return true;
  }
  // Raising a child raises its ancestors as well. The result of the climb is ignored: a parent
  // that isn't sortable stops the climb at its own level, but c still moves to the front of p.
  bool BringChildToFront(int p, int c) {
    if (!Has(c, winflag_sortable) || IndexIn(p, c) < 0) return false;
    if (w[p].parent != kNone) BringChildToFront(w[p].parent, p);
    auto& k = w[p].kids;
    k.erase(k.begin() + IndexIn(p, c));
    k.insert(k.begin(), c);
    return true;
  }
  // Unlike BringChildToFront, this changes the order in p alone and leaves the ancestors where
  // they are.
  bool SendChildToBack(int p, int c) {
    if (!Has(c, winflag_sortable) || IndexIn(p, c) < 0) return false;
    auto& k = w[p].kids;
    k.erase(k.begin() + IndexIn(p, c));
    k.push_back(c);
    return true;
  }
  // Needs no sortable flag. A child already at the end it is moving towards stays put and the call
  // still succeeds: with kids {4, 7}, moving 4 forward gives to = -1, no swap, and true.
  bool MoveChild(int p, int c, bool forward) {
    const int at = IndexIn(p, c);
    if (at < 0) return false;
    auto& k = w[p].kids;
    const int to = forward ? at - 1 : at + 1;
    if (to >= 0 && to < int(k.size())) std::swap(k[at], k[to]);
    return true;
  }
  bool MoveChildRelative(int p, int c, int s, bool before) {
    if (IndexIn(p, c) < 0 || IndexIn(p, s) < 0) return false;
    // Has to return before the erase, since c and s being the same window would leave no sibling
    // to look up afterwards.
    if (c == s) return true;
    auto& k = w[p].kids;
    k.erase(k.begin() + IndexIn(p, c));
    // The sibling's index is read after c is taken out, because the erase may have shifted it.
    // With kids {1, 2, 3}, putting 1 after 3 leaves {2, 3}, finds 3 at index 1 and inserts at 2,
    // giving {2, 3, 1}.
    const int at = IndexIn(p, s);
    k.insert(k.begin() + (before ? at : at + 1), c);
    return true;
  }
  // An area is relative to the parent's top left corner, so the ancestors' left and top are added
  // up. An area at 5,5 in a parent at 10,10 under a root at 0,0 starts at 15,15. For a detached
  // branch the sum ends at that branch's own top window.
  cJQRect Screen(int i) const {
    cJQRect r = w[i].area;
    for (int p = w[i].parent; p != kNone; p = w[p].parent) {
      r.left += w[p].area.left, r.right += w[p].area.left;
      r.top += w[p].area.top, r.bottom += w[p].area.top;
    }
    return r;
  }
  // The left and top edges belong to the window and the right and bottom ones don't, so an empty
  // area is never hit. A container counts as hit only where one of its visible children is, which
  // makes this recurse into FromPoint; children that ignore the mouse still count for that.
  bool HitLocal(int i, sint32 x, sint32 y) const {
    const cJQRect s = Screen(i);
    const sint32 lx = x - s.left, ly = y - s.top;
    if (lx < 0 || ly < 0 || lx >= w[i].area.right - w[i].area.left || ly >= w[i].area.bottom - w[i].area.top)
      return false;
    if (Has(i, winflag_container)) {
      bool hit = false;
      for (int c : w[i].kids)
        if (Has(c, winflag_visible) && FromPoint(c, x, y, false) != kNone) hit = true;
      if (!hit) return false;
    }
    return true;
  }
  // Children are asked before the window and without first testing the point against the window,
  // so a child that sticks out of its parent can still be found there. The visible flag is checked
  // for children but not for the window the search starts from.
  int FromPoint(int i, sint32 x, sint32 y, bool skipIgnoreMouse) const {
    for (int c : w[i].kids) {
      if (!Has(c, winflag_visible)) continue;
      if (skipIgnoreMouse && Has(c, winflag_ignoremouse)) continue;
      const int found = FromPoint(c, x, y, skipIgnoreMouse);
      if (found != kNone) return found;
    }
    return HitLocal(i, x, y) ? i : kNone;
  }
  // Descendants win over the window itself and front branches over those behind them, which
  // decides the result when several windows share an ID.
  int FindDescendant(int i, uint32 id) const {
    for (int c : w[i].kids)
      if (int f = FindDescendant(c, id); f != kNone) return f;
    return w[i].id == id ? i : kNone;
  }
  // The window a mouse message routed from the root reaches (kNone when
  // none takes it); a press brings the windows on its way to the front.
  int Route(int i, sint32 x, sint32 y, bool move) {
    for (int c : std::vector<int>(w[i].kids)) {
      // Here, unlike in FromPoint, a child must be hit itself before its own children are tried,
      // so parts sticking out of it get no messages.
      if (!Has(c, winflag_visible) || Has(c, winflag_ignoremouse) || !HitLocal(c, x, y)) continue;
      // A press passes over a disabled child and goes on to the siblings behind it or to this
      // window, while a move can still reach that child.
      if (!move && !Has(c, winflag_enabled)) continue;
      return Route(c, x, y, move);
    }
    // No child took the message. The window Route started with has not been hit-tested, so the
    // root also takes points that lie outside its area.
    if (Has(i, winflag_ignoremouse) || !Has(i, winflag_visible)) return kNone;
    if (Has(i, winflag_enabled)) {
      // Only the final target is raised by name; its ancestors follow through the climb in
      // BringChildToFront.
      if (!move && w[i].parent != kNone) BringChildToFront(w[i].parent, i);
    } else if (!move) {
      return kNone;
    }
    return i;
  }
};

// Holds the real windows and the model side by side under the same indices. Every edit is applied
// to both, and Compare then looks for differences.
class cWindowBaseModel : public testing::Test {
 public:
  // Also called by the test at the start of each seed, so it must rebuild everything: a fresh
  // model and new windows, whose assignment drops the references to the previous ones. The root's
  // ID of 100 lies outside the 0 to 4 that Edit hands out, so it never matches an ID lookup.
  void SetUp() override {
    model = cTreeModel();
    for (int i = 0; i < kWindows; ++i) {
      real[i] = cJQRefPtr<cRecordingWin>(new cRecordingWin(&mgr));
      real[i]->SetID(i == 0 ? 100 : 0);
      model.w[i].id = i == 0 ? 100 : 0;
    }
    SetArea(0, {0, 0, 120, 100});
    mgr.SetMainWindow(real[0]);
  }
  void SetArea(int i, cJQRect r) {
    real[i]->SetAreaRect(r);
    // A reversed rectangle is expected to keep its left and top and become empty: {5, 5, 3, 10} is
    // stored as {5, 5, 5, 10}. RandomRect produces such rectangles on purpose of its ranges.
    const sint32 width = std::max(r.right - r.left, 0), height = std::max(r.bottom - r.top, 0);
    model.w[i].area = {r.left, r.top, r.left + width, r.top + height};
  }
  int IndexOf(cIJQWin* window) const {
    for (int i = 0; i < kWindows; ++i)
      if (real[i].get() == window) return i;
    // A window outside the array gives -2 rather than kNone, so an unexpected window can't pass
    // for "no window" in a comparison.
    return window ? -2 : kNone;
  }
  std::vector<int> RealKids(int i) {
    std::vector<cIJQWin*> kids;
    real[i]->ForEachChild(
        kIIDJQWin,
        [](cIJQWin*, uint32, void* child, void* user) {
          static_cast<std::vector<cIJQWin*>*>(user)->push_back(static_cast<cIJQWin*>(child));
          return true;
        },
        &kids);
    std::vector<int> out;
    for (cIJQWin* k : kids) out.push_back(IndexOf(k));
    return out;
  }
  // The points at and just around the corners of every window, and a few
  // chosen at random.
  std::vector<std::pair<sint32, sint32>> Probes(std::mt19937& rng) {
    // The four values per axis fall just outside, just inside, just inside and just outside the
    // half-open area, which gives 16 points for each attached window. Detached windows are left
    // out because nothing routed from the root can reach them.
    std::vector<std::pair<sint32, sint32>> points;
    for (int i = 0; i < kWindows; ++i) {
      if (!model.Attached(i)) continue;
      const cJQRect s = model.Screen(i);
      for (sint32 x : {s.left - 1, s.left, s.right - 1, s.right})
        for (sint32 y : {s.top - 1, s.top, s.bottom - 1, s.bottom}) points.push_back({x, y});
    }
    // The random points run from -5 to 124 and from -5 to 104, slightly beyond the root's 120 by
    // 100.
    for (int n = 0; n < 8; ++n) points.push_back({sint32(rng() % 130) - 5, sint32(rng() % 110) - 5});
    return points;
  }
  void Compare(std::mt19937& rng, const std::string& step) {
    SCOPED_TRACE(step);
    for (int i = 0; i < kWindows; ++i) {
      SCOPED_TRACE("window " + std::to_string(i));
      // Parent and child order are asserted, since the later checks mean little once the trees
      // differ. A failed ASSERT only leaves this function, so the calling test checks for failures
      // itself.
      ASSERT_EQ(IndexOf(real[i]->GetParent()), model.w[i].parent);
      ASSERT_EQ(RealKids(i), model.w[i].kids);
      for (uint32 bit : {winflag_visible, winflag_enabled, winflag_ignoremouse, winflag_container, winflag_sortable})
        EXPECT_EQ(real[i]->GetFlag(bit), model.Has(i, bit)) << bit;
      const cJQRect& a = real[i]->GetAreaRef();
      const cJQRect& m = model.w[i].area;
      EXPECT_TRUE(a.left == m.left && a.top == m.top && a.right == m.right && a.bottom == m.bottom);
      if (model.Attached(i)) {
        const cJQRect& s = real[i]->GetScreenAreaRef();
        const cJQRect ms = model.Screen(i);
        EXPECT_TRUE(s.left == ms.left && s.top == ms.top && s.right == ms.right && s.bottom == ms.bottom)
            << s.left << "," << s.top << " want " << ms.left << "," << ms.top;
        // An arbitrary inner point. The root stays at 0,0, so mapping it to the root must give the
        // same result as mapping it to the screen.
        sint32 x = 3, y = 4;
        real[i]->WindowToScreen(&x, &y);
        EXPECT_TRUE(x == ms.left + 3 && y == ms.top + 4);
        x = 3, y = 4;
        EXPECT_TRUE(real[i]->MapPointTo(real[0], &x, &y));
        EXPECT_TRUE(x == ms.left + 3 && y == ms.top + 4);
      }
      // The same relation is asked from both ends, and the pair i == j checks that a window is
      // neither its own ancestor nor its own descendant.
      for (int j = 0; j < kWindows; ++j) {
        EXPECT_EQ(real[i]->HasAncestor(real[j]), model.HasAncestor(i, j)) << j;
        EXPECT_EQ(real[j]->HasDescendant(real[i]), model.HasAncestor(i, j)) << j;
      }
    }
    // These are the IDs Edit assigns. Windows other than the root all start with ID 0, so
    // duplicates are common and the order of the search matters.
    for (uint32 id = 0; id <= 4; ++id) {
      EXPECT_EQ(IndexOf(real[0]->FindDescendantByID(id)), model.FindDescendant(0, id)) << "id " << id;
      int front = kNone;
      for (int c : model.w[0].kids)
        if (model.w[c].id == id) {
          front = c;
          break;
        }
      EXPECT_EQ(IndexOf(real[0]->FindChildByID(id)), front) << "id " << id;
    }
    for (auto [x, y] : Probes(rng)) {
      EXPECT_EQ(IndexOf(real[0]->ChildFromPoint(x, y)), model.FromPoint(0, x, y, false)) << x << "," << y;
      EXPECT_EQ(IndexOf(real[0]->MouseChildFromPoint(x, y)), model.FromPoint(0, x, y, true)) << x << "," << y;
    }
  }

  // Left runs from -5 to 54 and top from -5 to 44; the width runs from -3 to 46 and the height
  // from -3 to 41. Areas can therefore lie partly outside the parent, be empty or be reversed.
  static cJQRect RandomRect(std::mt19937& rng) {
    const sint32 l = sint32(rng() % 60) - 5, t = sint32(rng() % 50) - 5;
    return cJQRect{l, t, l + sint32(rng() % 50) - 3, t + sint32(rng() % 45) - 3};
  }
  // One seeded edit of the tree (or a routed mouse message) made on the
  // windows and on the model alike; `depth` > 0 inside a walk's callback.
  std::string Edit(std::mt19937& rng, int depth, uint32 kinds = 12) {
    static const uint32 bits[] = {winflag_visible, winflag_enabled, winflag_ignoremouse, winflag_container,
                                  winflag_sortable};
    // Parent and child are drawn independently, so c is often not a child of p and the refusals
    // get tested as well. Only p can be the root.
    auto pick = [&](int from) { return from + int(rng() % uint32(kWindows - from)); };
    const int p = pick(0), c = pick(1), s = pick(1);
    const bool flag = rng() % 2;
    std::string what;
    // From depth 2 on, case 11 is out of reach, which limits walks to one nested inside another.
    switch (rng() % (depth < 2 ? kinds : std::min(kinds, 11u))) {
      case 0:
      case 1:
        what = "add " + std::to_string(c) + " to " + std::to_string(p);
        EXPECT_EQ(real[p]->AddChild(real[c]), model.AddChild(p, c)) << what;
        break;
      case 2:
        what = "remove " + std::to_string(c) + " from " + std::to_string(p);
        EXPECT_EQ(real[p]->RemoveChild(real[c]), model.RemoveChild(p, c)) << what;
        break;
      case 3:
        what = (flag ? "front " : "back ") + std::to_string(c);
        EXPECT_EQ(flag ? real[p]->BringChildToFront(real[c]) : real[p]->SendChildToBack(real[c]),
                  flag ? model.BringChildToFront(p, c) : model.SendChildToBack(p, c))
            << what;
        break;
      case 4:
        what = (flag ? "forward " : "backward ") + std::to_string(c);
        EXPECT_EQ(flag ? real[p]->MoveChildForward(real[c]) : real[p]->MoveChildBackward(real[c]),
                  model.MoveChild(p, c, flag))
            << what;
        break;
      case 5:
        what = "relative " + std::to_string(c) + " " + std::to_string(s);
        EXPECT_EQ(real[p]->MoveChildRelative(real[c], real[s], flag), model.MoveChildRelative(p, c, s, flag))
            << what;
        break;
      case 6: {
        const uint32 id = rng() % 5;
        what = "id " + std::to_string(id);
        real[c]->SetID(id);
        model.w[c].id = id;
        break;
      }
      case 7:
      case 8: {
        const uint32 bit = bits[rng() % 5];
        what = "flag " + std::to_string(bit) + " of " + std::to_string(c);
        real[c]->SetFlag(bit, flag);
        model.w[c].flags = flag ? model.w[c].flags | bit : model.w[c].flags & ~bit;
        break;
      }
      case 9:
        what = "area of " + std::to_string(c);
        SetArea(c, RandomRect(rng));
        break;
      case 10: {
        // A routed message, a move or a press, at one of the probe points.
        auto points = Probes(rng);
        auto [x, y] = points[rng() % points.size()];
        what = (flag ? "move at " : "press at ") + std::to_string(x) + "," + std::to_string(y);
        // All logs are emptied because the check after the route compares each window's whole log,
        // not just its last entry.
        for (auto& r : real) r->calls.clear();
        cJQWinMessage m(flag ? kWinMsgMouseMove : kWinMsgMouseDownL, JQValueWord(uint32(x)),
                        JQValueWord(uint32(y)), 0);
        // The model must route before the real windows do: its answer tells which window gets the
        // handler, and the handler edits both trees, so the model has to have raised the pressed
        // windows by then.
        const int want = model.Route(0, x, y, flag);
        // The handler of the window it reaches may change the tree: take
        // that window or its parent out, or make any other edit.
        sHandlerEdit edit{this, &rng, want, {}};
        if (want != kNone && rng() % 2) {
          // The handler lambda captures nothing, so what it needs reaches it through `user`.
          // `edit` lives on this stack frame, which is why onMessage is cleared again after the
          // route.
          real[want]->user = &edit;
          real[want]->onMessage = [](cRecordingWin* self) {
            auto* e = static_cast<sHandlerEdit*>(self->user);
            // Disarmed first, so that the handler edits the tree once even if the window receives
            // another message.
            self->onMessage = nullptr;
            cWindowBaseModel* t = e->self;
            const int me = e->target, parent = t->model.w[me].parent;
            switch ((*e->rng)() % 3) {
              case 0:
                e->what = "removes itself";
                if (parent != kNone) {
                  EXPECT_EQ(t->real[parent]->RemoveChild(self), t->model.RemoveChild(parent, me));
                }
                break;
              case 1:
                e->what = "removes its parent";
                // The parent can only be taken out if it has a parent itself; a target directly
                // under the root leaves the tree alone here.
                if (parent != kNone && t->model.w[parent].parent != kNone) {
                  const int grand = t->model.w[parent].parent;
                  EXPECT_EQ(t->real[grand]->RemoveChild(t->real[parent]), t->model.RemoveChild(grand, parent));
                }
                break;
              default:
                // Ten kinds stop before cases 10 and 11, so a handler neither routes another
                // message, which would empty the logs being checked, nor starts a walk.
                e->what = t->Edit(*e->rng, 2, 10);
                break;
            }
          };
        }
        EXPECT_EQ(real[0]->RouteMouseMessage(&m), want != kNone) << what;
        if (want != kNone) real[want]->onMessage = nullptr;
        what += " (handler: " + edit.what + ")";
        for (int i = 0; i < kWindows; ++i) {
          std::vector<std::string> expect;
          if (i == want) {
            // Read after the handler has run, so the expected position is relative to where its
            // edits left the window. For a press at 25,25 on a window at 5,5 in a parent at 10,10,
            // the log should say 10,10, but 20,20 if the window removed itself.
            const cJQRect sa = model.Screen(i);
            expect.push_back((flag ? "move " : "downl ") + std::to_string(x - sa.left) + " " +
                             std::to_string(y - sa.top) + " 0");
          }
          // Only the window the message reaches hears of it (the test
          // manager sends no hover notices).
          EXPECT_EQ(real[i]->calls, expect) << what << " window " << i;
        }
        break;
      }
      case 11:
        what = "walk " + std::to_string(p) + " {" + Walk(rng, p, depth + 1) + "}";
        break;
    }
    return what;
  }

  // What a handler needs to make its edit on both sides. `what` carries the description back to
  // Edit for the failure text.
  struct sHandlerEdit {
    cWindowBaseModel* self;
    std::mt19937* rng;
    int target;
    std::string what;
  };

  // A walk over a window's children whose callback edits the tree (and may
  // walk again): it visits exactly the children it started with, each once.
  std::string Walk(std::mt19937& rng, int p, int depth) {
    struct sWalk {
      cWindowBaseModel* self;
      std::mt19937* rng;
      int depth;
      std::vector<int> seen;
      std::string what;
    } walk{this, &rng, depth, {}, {}};
    // A copy, because the callback's edits change the model's list while the real walk is still
    // expected to follow the order it began with.
    const std::vector<int> expect = model.w[p].kids;
    EXPECT_TRUE(real[p]->ForEachChild(
        kIIDJQWin,
        [](cIJQWin*, uint32, void* child, void* user) {
          auto* w = static_cast<sWalk*>(user);
          w->seen.push_back(w->self->IndexOf(static_cast<cIJQWin*>(child)));
          // About half of the visits edit. The draws come from the same generator as the rest of
          // the run, so a seed replays the nested edits too.
          if ((*w->rng)() % 2) w->what += w->self->Edit(*w->rng, w->depth) + "; ";
          return true;
        },
        &walk));
    EXPECT_EQ(walk.seen, expect) << walk.what;
    return walk.what;
  }
  // A window's count: ours and that of the one list holding it.
  void CompareCounts() {
    for (int i = 1; i < kWindows; ++i)
      EXPECT_EQ(real[i]->GetRefCount(), model.w[i].parent == kNone ? 1u : 2u) << "window " << i;
  }

  cTestWinMgr mgr;
  cJQRefPtr<cRecordingWin> real[kWindows];
  cTreeModel model;
};

TEST_F(cWindowBaseModel, SeededTreeEditsHitTestsAndRoutesAgreeWithTheModel) {
  for (uint32 seed = 1; seed <= 60; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    // A fresh tree for each seed; gtest's own SetUp call covers only the start of the test.
    SetUp();
    std::mt19937 rng(seed);
    // All windows but the root begin detached, so the first tree edits are what builds the tree.
    for (int i = 1; i < kWindows; ++i) SetArea(i, RandomRect(rng));
    for (int step = 0; step < 60; ++step) {
      const std::string what = Edit(rng, 0);
      Compare(rng, "step " + std::to_string(step) + ": " + what);
      CompareCounts();
      // Stops at the first difference, as later steps would only report its consequences.
      if (HasFatalFailure() || HasFailure()) return;
    }
  }
}

// A window whose handler takes its own branch out of the tree, where the
// tree holds the only references: no window with a call still running (the
// handler's own, a route's or a walk's) is freed before that call returns,
// and all of the branch goes after. (An ancestor with nothing running may go
// at once.)
TEST(WindowBaseRelease, AHandlerThatTakesOutItsOwnBranchFreesItOnlyAfterItReturns) {
  struct sCase {
    int cut;    // which window leaves its parent: 0 = the target, 1 = its parent, 2 = its grandparent
    int entry;  // 0 = routed press, 1 = sent message, 2 = a walk over the parent's children
  };
  std::vector<sCase> cases;
  for (int cut = 0; cut < 3; ++cut)
    for (int entry = 0; entry < 3; ++entry) cases.push_back({cut, entry});
  for (const auto& c : cases) {
    SCOPED_TRACE("cut " + std::to_string(c.cut) + " entry " + std::to_string(c.entry));
    cTestWinMgr mgr;
    cJQRefPtr<cRecordingWin> root(new cRecordingWin(&mgr));
    root->SetAreaRect({0, 0, 100, 100});
    mgr.SetMainWindow(root);
    bool freed[3] = {false, false, false};  // target, parent, grandparent
    // Plain pointers, so no reference of the test keeps the branch alive. They dangle once their
    // windows are freed; after the cut only the `freed` flags are read, which live on this stack
    // frame.
    auto* grand = new cRecordingWin(&mgr, true, &freed[2]);
    auto* parent = new cRecordingWin(&mgr, true, &freed[1]);
    auto* target = new cRecordingWin(&mgr, true, &freed[0]);
    // The offsets add up to a target at 20,20 to 45,45 on the screen, so the press at 25,25
    // further down goes through all three windows.
    grand->SetAreaRect({10, 10, 90, 90});
    parent->SetAreaRect({5, 5, 60, 60});
    target->SetAreaRect({5, 5, 30, 30});
    ASSERT_TRUE(root->AddChild(grand) && grand->AddChild(parent) && parent->AddChild(target));
    // `chain` runs from the target upwards, so chain[cut + 1] is the parent of the window to take
    // out. A routed press has calls running in all three windows, a sent message in the target
    // alone, and a walk is counted for the parent and the child being visited.
    struct sState {
      cIJQWin* chain[4];  // target, parent, grandparent, root
      bool* freed;
      int cut;
      int running;  // windows 0 .. running - 1 of the chain have calls running
      bool anyFreedInside = false;
      int calls = 0;
    } state{{target, parent, grand, root.get()}, freed, c.cut, c.entry == 0 ? 3 : c.entry == 1 ? 1 : 2};
    // Takes the chosen window out of its parent, noting whether anything
    // with a call running went with it.
    auto cutOut = [](sState* s) {
      ++s->calls;
      EXPECT_TRUE(s->chain[s->cut + 1]->RemoveChild(s->chain[s->cut]));
      // Read straight after the removal, while the outer calls are still on the stack; a flag
      // already set here means a window was freed under a running call.
      for (int i = 0; i < s->running; ++i) s->anyFreedInside |= s->freed[i];
    };
    target->user = &state;
    // The message handler can't capture cutOut, so it calls it through this static. The pointer is
    // set once and stays valid for all cases, since cutOut captures nothing.
    static void (*sCut)(sState*) = +cutOut;
    target->onMessage = [](cRecordingWin* self) {
      self->onMessage = nullptr;
      sCut(static_cast<sState*>(self->user));
    };
    if (c.entry == 0) {
      cJQWinMessage m(kWinMsgMouseDownL, 25, 25);
      EXPECT_TRUE(root->RouteMouseMessage(&m));
    } else if (c.entry == 1) {
      EXPECT_TRUE(root->SendMessageTo(target, kWinMsgCommand, 1, 2, 0));
    } else {
      // The cut comes from the walk's callback in this case, so the message handler must not make
      // a second one. The parent has a single child, hence the one call expected below.
      target->onMessage = nullptr;
      struct sWalk {
        sState* state;
        void (*cut)(sState*);
      } walk{&state, +cutOut};
      EXPECT_TRUE(parent->ForEachChild(
          kIIDJQWin,
          [](cIJQWin*, uint32, void*, void* user) {
            auto* w = static_cast<sWalk*>(user);
            w->cut(w->state);
            return true;
          },
          &walk));
    }
    EXPECT_EQ(state.calls, 1);
    EXPECT_FALSE(state.anyFreedInside);
    // The window taken out goes together with everything below it, and those above stay. With cut
    // = 1 the target and the parent are freed and the grandparent is not.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(freed[i], i <= c.cut) << i;
    mgr.SetMainWindow(nullptr);
  }
}

// ---- Hooks ----------------------------------------------------------------------------------

// A hook that logs its calls and, when called, does what the seeded test
// tells it: add or remove hooks, or send the window another message.
class cSeededHook : public cIJQWinMsgHook {
 public:
  bool QueryInterface(uint32, void**) override { return false; }
  uint32 AddRef() override { return ++count; }
  uint32 Release() override { return --count; }  // owned by the test
  bool HookMessage(cIJQWin* window, cJQWinMessage* message) override { return onHook(this, window, message); }
  int index = 0;
  uint32 count = 0;
  bool (*onHook)(cSeededHook*, cIJQWin*, cJQWinMessage*) = nullptr;
};

// The hook list as a model: the list, the hooks waiting to leave it and how
// deep the hook loops run.
struct sHookModel {
  std::vector<int> hooks, leaving;
  int depth = 0;
  bool Remove(int h) {
    auto it = std::find(hooks.begin(), hooks.end(), h);
    if (it == hooks.end()) return false;
    if (depth > 0)
      leaving.push_back(h);
    else
      hooks.erase(it);
    return true;
  }
  void LoopEnded() {
    if (depth > 0) return;
    // Each noted removal takes out one entry, the first found. {2, 4, 2} with 2 removed twice ends
    // as {4}; if 2 was listed just once, the second removal finds nothing and is dropped.
    for (int h : leaving)
      if (auto it = std::find(hooks.begin(), hooks.end(), h); it != hooks.end()) hooks.erase(it);
    leaving.clear();
  }
};

TEST(WindowBaseHooks, SeededHooksThatChangeTheListAndNestMessagesAgreeWithTheModel) {
  constexpr int kHooks = 5;
  struct sRun {
    std::mt19937 rng;
    cSeededHook hooks[kHooks];
    sHookModel model;
    std::vector<std::string> log, expect;
    // The model's loop: the hooks from the first, the list read afresh at
    // every step; each call's seeded actions run on both sides.
    bool Loop(uint32 type) {
      ++model.depth;
      bool taken = false;
      for (size_t i = 0; i < model.hooks.size(); ++i) {
        const int h = model.hooks[i];
        expect.push_back(std::to_string(h) + ":" + std::to_string(type));
        if (Act(type)) {
          taken = true;
          break;
        }
      }
      --model.depth;
      model.LoopEnded();
      return taken;
    }
    // What the called hook does; the same draws are replayed by the real
    // hooks (through onHook) in the order they are called.
    bool Act(uint32 type) {
      const bool takes = rng() % 4 == 0;
      const uint32 what = rng() % 6;
      const int other = int(rng() % kHooks);
      // Recorded before the action runs, because a nested Loop adds its own entries; this keeps
      // the list in the order in which the hooks are called.
      actions.push_back({takes, what, other, type});
      switch (what) {
        case 0:
          model.hooks.push_back(other);
          break;
        case 1:
        case 2:
          model.Remove(other);
          break;
        case 3:
          // The outermost loop runs at depth 1 with type 100, so depth 3 goes with type 102. The
          // real hooks have no depth to ask and use the type for the same limit.
          if (model.depth < 3) Loop(type + 1);
          break;
        default:
          break;
      }
      return takes;
    }
    struct sAction {
      bool takes;
      uint32 what;
      int other;
      uint32 type;
    };
    std::vector<sAction> actions;
    size_t next = 0;
  };
  for (uint32 seed = 1; seed <= 200; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    cTestWinMgr mgr;
    cJQRefPtr<cRecordingWin> w(new cRecordingWin(&mgr, false));
    auto run = std::make_unique<sRun>();
    run->rng.seed(seed);
    for (int i = 0; i < kHooks; ++i) run->hooks[i].index = i;
    // Three draws out of five hooks, so the same hook may be in the list twice from the start.
    for (int i = 0; i < 3; ++i) {
      const int h = int(run->rng() % kHooks);
      ASSERT_TRUE(w->AddMessageHook(&run->hooks[h]));
      run->model.hooks.push_back(h);
    }
    for (int message = 0; message < 6; ++message) {
      // The model runs first and records each call's actions, which the
      // real hooks then replay in the order they are called.
      run->actions.clear();
      run->next = 0;
      run->log.clear();
      run->expect.clear();
      const sHookModel before = run->model;
      const bool modelTaken = run->Loop(100);
      const sHookModel after = run->model;
      run->model = before;
      // The hooks' callback captures nothing and finds the current run through this static.
      static sRun* sCurrent;
      sCurrent = run.get();
      for (auto& hook : run->hooks)
        hook.onHook = [](cSeededHook* self, cIJQWin* window, cJQWinMessage* m) {
          sRun* r = sCurrent;
          r->log.push_back(std::to_string(self->index) + ":" + std::to_string(m->type));
          if (r->next >= r->actions.size()) return false;  // reported as a mismatch by the logs
          // The index moves on before the action is carried out, so hooks called by a nested
          // message read the entries that follow.
          const sRun::sAction a = r->actions[r->next++];
          switch (a.what) {
            case 0:
              EXPECT_TRUE(window->AddMessageHook(&r->hooks[a.other]));
              break;
            case 1:
            case 2:
              window->RemoveMessageHook(&r->hooks[a.other]);
              break;
            case 3:
              if (m->type < 102) {  // the model nests three loops deep at most
                cJQWinMessage inner(m->type + 1);
                window->ProcessMessage(&inner);
              }
              break;
            default:
              break;
          }
          return a.takes;
        };
      w->calls.clear();
      cJQWinMessage m(100);
      EXPECT_EQ(w->ProcessMessage(&m), modelTaken);
      EXPECT_EQ(run->log, run->expect) << "message " << message;
      run->model = after;
      // The list is expected to hold one reference per entry, so a hook listed twice must count 2
      // and one no longer listed 0.
      for (int i = 0; i < kHooks; ++i)
        EXPECT_EQ(run->hooks[i].count, uint32(std::count(after.hooks.begin(), after.hooks.end(), i))) << "hook " << i;
      if (HasFailure()) return;
    }
    // The run is declared after the window and so destroyed before it. Its hooks must be out of
    // the window's list by then, and a hook listed several times takes several removals.
    for (int i = 0; i < kHooks; ++i)
      while (w->RemoveMessageHook(&run->hooks[i])) {
      }
  }
}

// ---- Fades ----------------------------------------------------------------------------------

uint32 gFadeNow = 0;
uint32 FadeClock() { return gFadeNow; }
cIJQDrawSurface* gFadeScreen = nullptr;
cIJQDrawSurface* FadeScreen() { return gFadeScreen; }

// A window that fills its client area with one colour.
class cSolidWin : public cJQWin {
 public:
  cSolidWin(cIJQWinMgr* mgr, cJQRect area, uint32 argb, uint32 flags)
      : cJQWin(mgr, mgr->GetKeyboard()), mnColor(argb) {
    SetAreaRect(area);
    if (flags) SetFlag(flags, true);
  }
  bool Draw() override {
    cIJQPaintContext* pc = GetDrawContext();
    if (!pc) return false;
    pc->SetColor(mnColor);
    pc->FillRect({0, 0, GetWidth(), GetHeight()});
    return true;
  }

 private:
  uint32 mnColor;
};

// One fade as the model sees it: alpha now, and the running fade.
struct sFadeModel {
  int alpha = 255;
  int start = 255;
  uint32 since = 0;
  sint32 duration = 0;
  void Start(int a, sint32 d, uint32 now) { alpha = start = a, since = now, duration = d; }
  void Step(uint32 now) {
    if (duration == 0) return;
    // The unsigned difference stays right when the clock wraps, which can happen as the test
    // starts it at a random value. Fading in from 0 over 500, 250 ticks give 127.5 and an alpha of
    // 127; fading out from 255 over -500 gives the same.
    const double value = start + double(uint32(now - since)) * 255.0 / duration;
    // Reaching the target exactly doesn't end the fade: from 0 over 500, tick 500 gives 255 and
    // still counts as fading, and only tick 502 passes 256 and ends it.
    if (value >= 0 && value < 256) {
      alpha = int(value);
    } else {
      alpha = value >= 256 ? 255 : 0;
      duration = 0;
    }
  }
};

class cFadeModel : public testing::Test {
 public:
  void SetUp() override {
    canvas.Canvas().mFormat = {kPixelFormatA8R8G8B8, 32};
    ASSERT_TRUE(service.NewTargetSurface(60, 60, screen, screenTarget));
    gFadeScreen = screen;
    JQWinSetScreenSurfaceSource(&FadeScreen);
    JQWinSetFadeClock(&FadeClock);
  }
  // The window code would otherwise go on using this fixture's clock and screen after the surfaces
  // behind them are gone.
  void TearDown() override {
    JQWinSetScreenSurfaceSource(nullptr);
    JQWinSetFadeClock(nullptr);
    gFadeScreen = nullptr;
  }
  // The alpha a window is blended with is read from the colour key of its buffer. -1 stands for no
  // buffer or no key interface and so matches no real alpha.
  static int KeyAlpha(cIJQWin* w) {
    cJQRefPtr<cIJQSurfaceColorKey> key;
    if (!w->GetBuffer() || !w->GetBuffer()->QueryInterface(kIIDJQSurfaceColorKey, key.AsOutVoid())) return -1;
    uint8 r, g, b, a = 0;
    return key->GetColorKeyRGBA(&r, &g, &b, &a) ? int(a) : 255;  // all ones reads back as no key
  }
  // Ghosts are ordinary children of the root, told apart by carrying the kPropFadeGhost property.
  std::vector<cIJQWin*> Ghosts(cIJQWin* root) {
    std::vector<cIJQWin*> all, ghosts;
    root->ForEachChild(
        kIIDJQWin,
        [](cIJQWin*, uint32, void* child, void* user) {
          static_cast<std::vector<cIJQWin*>*>(user)->push_back(static_cast<cIJQWin*>(child));
          return true;
        },
        &all);
    for (cIJQWin* w : all) {
      cJQRefPtr<cIJQUnknown> mark;
      if (w->GetProperty(kPropFadeGhost, mark.AsOutParam())) ghosts.push_back(w);
    }
    return ghosts;
  }

  cTestWinMgr mgr;
  d2test::CanvasFrameWork canvas;
  d2test::ServiceOnFrameWork service;
  cJQRefPtr<cIJQDrawSurface> screen;
  cJQRefPtr<cIJQDrawTarget> screenTarget;
};

// Seeded shows, hides, fade times and clock steps of a fading window over a
// blue one: the window's alpha, whether it fades, the ghosts its hides leave
// and the screen's pixel under it follow the fade formula, and every fade
// ends at its target.
TEST_F(cFadeModel, SeededShowsAndHidesFadeToTheirEndsOnScreen) {
  // Includes zero and a negative time, for which a show is expected to be opaque at once, and 1,
  // which a single clock step can pass.
  const sint32 times[] = {-120, 0, 1, 37, 255, 500};
  for (uint32 seed = 1; seed <= 40; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    gFadeNow = rng();
    cJQRefPtr<cSolidWin> root(new cSolidWin(&mgr, {0, 0, 60, 60}, 0xFFFF0000, 0));
    root->Create();
    mgr.SetMainWindow(root);
    cJQRefPtr<cSolidWin> back(new cSolidWin(&mgr, {0, 0, 40, 40}, 0xFF0000FF, 0));
    cJQRefPtr<cSolidWin> w(new cSolidWin(&mgr, {10, 10, 30, 30}, 0xFF00FF00,
                                          winflag_pbuff | winflag_fadeeffects | winflag_alphablend));
    ASSERT_TRUE(root->AddChild(back) && root->AddChild(w));
    sint32 fadeIn = 500, fadeOut = 500;
    // `drawn` tells whether the window has been drawn since it was last shown. A hide is expected
    // to leave a ghost only if it has.
    bool visible = true, drawn = false;
    sFadeModel win;  // opaque, no fade: it was visible from the start
    std::vector<std::pair<cIJQWin*, sFadeModel>> ghosts;
    for (int step = 0; step < 50; ++step) {
      std::string what;
      switch (rng() % 6) {
        case 0:
          what = "show";
          if (!visible) {
            w->Show();
            visible = true, drawn = false;
            if (fadeIn > 0)
              win.Start(0, fadeIn, gFadeNow);
            else
              win.Start(255, 0, gFadeNow);
          }
          break;
        case 1:
          what = "hide";
          if (visible) {
            const std::vector<cIJQWin*> before = Ghosts(root);
            w->Hide();
            visible = false;
            win.Start(255, 0, gFadeNow);
            const std::vector<cIJQWin*> after = Ghosts(root);
            ASSERT_EQ(after.size(), before.size() + (drawn ? 1 : 0)) << "hide";
            for (cIJQWin* g : after)
              if (std::find(before.begin(), before.end(), g) == before.end()) {
                // The new ghost is the one that wasn't there before the hide. It starts opaque
                // even if the window was still fading in, with the fade-out time negated. It keeps
                // that time, so later calls of SetFadeTimes don't affect it.
                sFadeModel ghost;
                ghost.Start(255, -fadeOut, gFadeNow);
                ghosts.push_back({g, ghost});
              }
            drawn = false;
          }
          break;
        case 2:
          fadeIn = times[rng() % 6], fadeOut = times[rng() % 6];
          what = "times " + std::to_string(fadeIn) + " " + std::to_string(fadeOut);
          w->SetFadeTimes(fadeIn, fadeOut);
          break;
        case 3: {
          // Timer messages: a ghost whose fade has ended goes.
          what = "timer";
          for (auto it = ghosts.begin(); it != ghosts.end();) {
            cJQWinMessage timer(kWinMsgTimer, gFadeNow);
            // Taken from the model, where only a draw step can end a fade. An ended ghost is
            // dropped from the list, as its pointer must not be used after this message.
            const bool ends = it->second.duration == 0;
            EXPECT_TRUE(it->first->ProcessMessage(&timer));
            it = ends ? ghosts.erase(it) : it + 1;
          }
          break;
        }
        default: {
          // One draw in three moves the clock by exactly the fade-in time, which lands a fade
          // begun at the current time right on its target, the boundary case of the formula.
          const uint32 dt = rng() % 3 == 0 ? uint32(fadeIn > 0 ? fadeIn : 50) : rng() % 300;
          gFadeNow += dt;
          what = "draw after " + std::to_string(dt);
          screenTarget->BeginDraw();
          // Cleared to black so that the pixel read below comes from this redraw and not from an
          // earlier one.
          screen->Fill(0xFF000000u, nullptr);
          screenTarget->EndDraw();
          EXPECT_TRUE(root->Redraw());
          // A hidden window isn't drawn, so neither its fade nor `drawn` moves on; the ghosts are
          // stepped either way.
          if (visible) {
            win.Step(gFadeNow);
            drawn = true;
          }
          for (auto& g : ghosts) g.second.Step(gFadeNow);
          break;
        }
      }
      SCOPED_TRACE("step " + std::to_string(step) + ": " + what);
      ASSERT_EQ(Ghosts(root).size(), ghosts.size());
      EXPECT_EQ(w->IsVisible(), visible);
      EXPECT_EQ(w->IsFading(), visible && win.duration != 0);
      if (visible) {
        EXPECT_EQ(KeyAlpha(w), win.alpha);
      } else {
        EXPECT_EQ(w->GetBuffer(), nullptr);
      }
      // Each green layer over the blue lets 1 - alpha / 255 through, and as all of them have the
      // same colour their order doesn't matter. With the window and one ghost both at 127 that is
      // 0.502 * 0.502 = 0.252, so blue is about 64 and green about 191.
      double through = 1.0;  // how much of the blue shows through
      if (visible) through *= 1.0 - win.alpha / 255.0;
      for (auto& [g, model] : ghosts) {
        EXPECT_EQ(KeyAlpha(g), model.alpha) << "ghost";
        EXPECT_EQ(dynamic_cast<cJQWin*>(g)->IsFading(), model.duration != 0) << "ghost";
        through *= 1.0 - model.alpha / 255.0;
      }
      // The pixel is compared only after a draw, since shows, hides and timers change the model
      // without repainting the screen. The point 20,20 lies inside the window and the blue one,
      // which covers the red root there.
      if (what.rfind("draw", 0) == 0) {
        const uint32 got = screen->GetPixel(20, 20);
        EXPECT_NEAR(int(got & 0xFF), 255.0 * through, 6) << std::hex << got;
        EXPECT_NEAR(int((got >> 8) & 0xFF), 255.0 * (1 - through), 6) << std::hex << got;
      }
      if (HasFailure()) return;
    }
    mgr.SetMainWindow(nullptr);
  }
}

}  // namespace
