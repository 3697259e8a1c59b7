// The base window's tree, z-order, search, sorting, identity, geometry, hit
// tests and life cycle.
#include <gtest/gtest.h>

#include "ui/tests/ui_test_support.h"

using namespace nUITest;

namespace {

using tIDs = std::vector<uint32>;

// A root with children of IDs 1..n (added in order, so the last is in front).
class cTree : public testing::Test {
 public:
  // After Make(n), kids[i] holds the window with ID i + 1, while the child list runs from n down
  // to 1. A failed ASSERT_TRUE leaves Make alone, not the test that called it.
  void Make(uint32 n) {
    for (uint32 id = 1; id <= n; ++id) {
      kids.push_back(NewWin(&mgr, id, {0, 0, 10, 10}));
      ASSERT_TRUE(root->AddChild(kids.back()));
    }
  }
  // Declared first so that it is destroyed last: members go in reverse order, and the windows held
  // by kids and root were made with a pointer to this manager.
  cTestWinMgr mgr;
  cJQRefPtr<cJQWin> root = NewWin(&mgr, 100, {0, 0, 200, 200});
  std::vector<cJQRefPtr<cJQWin>> kids;
};

TEST_F(cTree, AddChildPutsInFrontAndRefusesRepeatsUnknownWindowsAndCycles) {
  Make(3);
  EXPECT_EQ(ChildIDs(root), (tIDs{3, 2, 1}));
  EXPECT_EQ(kids[0]->GetParent(), root.get());
  EXPECT_EQ(kids[0]->GetOwner(), root.get());
  EXPECT_TRUE(kids[0]->GetFlag(winflag_created));
  EXPECT_EQ(kids[0]->GetRefCount(), 2u);  // ours and the list's
  // Adding a child a second time is refused and does not bring it to the front either; the order
  // below stays as it was.
  EXPECT_FALSE(root->AddChild(kids[1]));
  EXPECT_EQ(ChildIDs(root), (tIDs{3, 2, 1}));
  cJQRefPtr<cJQWin> stranger(new cJQWin(nullptr, nullptr));
  EXPECT_FALSE(root->AddChild(stranger));
  EXPECT_FALSE(root->AddChild(nullptr));

  // A window is never its own ancestor.
  cJQRefPtr<cJQWin> grandchild = NewWin(&mgr, 9);
  ASSERT_TRUE(kids[0]->AddChild(grandchild));
  struct sCase {
    const char* name;
    // The lambdas capture nothing, so they convert to plain function pointers. That is why the
    // fixture and the local grandchild come in as arguments.
    bool (*attempt)(cTree*, cJQWin* grandchild);
  } const cycles[] = {
      {"AddChild itself", [](cTree* t, cJQWin*) { return t->root->AddChild(t->root); }},
      {"AddChild its parent", [](cTree* t, cJQWin* g) { return g->AddChild(t->kids[0]); }},
      {"AddChild the root", [](cTree* t, cJQWin* g) { return g->AddChild(t->root); }},
      {"SetParent itself", [](cTree* t, cJQWin*) { return t->kids[0]->SetParent(t->kids[0]); }},
      {"SetParent a descendant", [](cTree* t, cJQWin* g) { return t->root->SetParent(g); }},
      {"SetParent a child", [](cTree* t, cJQWin*) { return t->kids[0]->SetParent(t->kids[0]->FindChildByID(9)); }},
  };
  // The rows share one tree with no reset between them, so the checks after each attempt also
  // prove that the next row starts from an undamaged root, 1, 9 chain.
  for (const auto& c : cycles) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(c.attempt(this, grandchild));
    EXPECT_EQ(root->GetParent(), nullptr);
    EXPECT_EQ(kids[0]->GetParent(), root.get());
    EXPECT_EQ(grandchild->GetParent(), kids[0].get());
    EXPECT_EQ(ChildIDs(grandchild), tIDs{});
    EXPECT_TRUE(root->HasDescendant(grandchild));
  }
  // Moving a window to another parent takes it out of the old one.
  ASSERT_TRUE(kids[2]->AddChild(grandchild));
  EXPECT_EQ(ChildIDs(kids[0]), tIDs{});
  EXPECT_EQ(grandchild->GetParent(), kids[2].get());
  EXPECT_EQ(grandchild->GetOwner(), kids[2].get());  // the old parent was the owner
  EXPECT_TRUE(grandchild->HasAncestor(root) && !grandchild->HasAncestor(kids[0]));
}

// Each row starts from the front-to-back order {4, 3, 2, 1} and gives the order after one
// operation. In "before sibling", 1 is put directly in front of 3, giving {4, 1, 3, 2}. Moving
// forward at the front or backward at the back succeeds without a change.
TEST_F(cTree, ZOrderOperations) {
  struct sCase {
    const char* name;
    bool (*op)(cTree*);
    bool result;
    tIDs order;
  } const cases[] = {
      {"bring 1 to front", [](cTree* t) { return t->root->BringChildToFront(t->kids[0]); }, true, {1, 4, 3, 2}},
      {"by ID", [](cTree* t) { return t->root->BringChildToFrontByID(2); }, true, {2, 4, 3, 1}},
      {"unknown ID", [](cTree* t) { return t->root->BringChildToFrontByID(77); }, false, {4, 3, 2, 1}},
      {"send 4 to back", [](cTree* t) { return t->root->SendChildToBack(t->kids[3]); }, true, {3, 2, 1, 4}},
      {"not sortable", [](cTree* t) {
         // A child without the sortable flag can't be brought to the front: the call returns false
         // and the order stays.
         t->kids[0]->SetFlag(winflag_sortable, false);
         return t->root->BringChildToFront(t->kids[0]);
       }, false, {4, 3, 2, 1}},
      {"self to front", [](cTree* t) { return t->kids[1]->BringToFront(); }, true, {2, 4, 3, 1}},
      {"self to back", [](cTree* t) { return t->kids[3]->SendToBack(); }, true, {3, 2, 1, 4}},
      {"root has no parent", [](cTree* t) { return t->root->BringToFront(); }, false, {4, 3, 2, 1}},
      {"forward", [](cTree* t) { return t->root->MoveChildForward(t->kids[1]); }, true, {4, 2, 3, 1}},
      {"forward at front", [](cTree* t) { return t->root->MoveChildForward(t->kids[3]); }, true, {4, 3, 2, 1}},
      {"backward", [](cTree* t) { return t->root->MoveChildBackward(t->kids[3]); }, true, {3, 4, 2, 1}},
      {"backward at back", [](cTree* t) { return t->root->MoveChildBackward(t->kids[0]); }, true, {4, 3, 2, 1}},
      {"before sibling", [](cTree* t) { return t->root->MoveChildRelative(t->kids[0], t->kids[2], true); }, true,
       {4, 1, 3, 2}},
      {"after sibling", [](cTree* t) { return t->root->MoveChildRelative(t->kids[3], t->kids[1], false); }, true,
       {3, 2, 4, 1}},
      {"relative to a stranger", [](cTree* t) { return t->root->MoveChildRelative(t->kids[0], t->root, true); },
       false, {4, 3, 2, 1}},
      {"self relative", [](cTree* t) { return t->kids[0]->MoveRelativeTo(t->kids[3], true); }, true, {1, 4, 3, 2}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The rows index kids[0] to kids[3] and Make appends, so the old entries must go first. New
    // windows also bring back the flag that the "not sortable" row cleared.
    kids.clear();
    while (root->GetChildCount()) root->RemoveChild(root->FindChildByID(ChildIDs(root)[0]));
    Make(4);
    EXPECT_EQ(c.op(this), c.result);
    EXPECT_EQ(ChildIDs(root), c.order);
  }
}

// The raise climbs one level here: child 10 moves ahead of 11 inside window 1, and window 1 itself
// moves ahead of its sibling 2 in the root.
TEST_F(cTree, BringChildToFrontBringsTheParentToTheFrontToo) {
  Make(2);
  cJQRefPtr<cJQWin> a = NewWin(&mgr, 10), b = NewWin(&mgr, 11);
  ASSERT_TRUE(kids[0]->AddChild(a) && kids[0]->AddChild(b));
  EXPECT_TRUE(kids[0]->BringChildToFront(a));
  EXPECT_EQ(ChildIDs(kids[0]), (tIDs{10, 11}));
  EXPECT_EQ(ChildIDs(root), (tIDs{1, 2}));
}

// Changes during a loop over the same children: the loop sees the order it
// started with; windows taken out are released when it ends.
TEST_F(cTree, ForEachChildSurvivesChangesOfTheListItWalks) {
  Make(3);
  bool freed = false;
  {
    // The local reference ends with this block, so from then on the child list holds the one that
    // keeps window 4 alive. Without the block, freed could not become true later in the test.
    cJQRefPtr<cRecordingWin> doomed(new cRecordingWin(&mgr, true, &freed));
    doomed->SetID(4);
    ASSERT_TRUE(root->AddChild(doomed));
  }
  // Carries the test's state through the void* user argument, since the callback is a lambda
  // without captures.
  struct sLoop {
    cTree* t;
    bool* freed;
    tIDs seen;
    bool freedDuringLoop = false;
  } loop{this, &freed, {}};
  EXPECT_TRUE(root->ForEachChild(
      kIIDJQWin,
      [](cIJQWin* parent, uint32 id, void*, void* user) {
        auto* l = static_cast<sLoop*>(user);
        l->seen.push_back(id);
        // Window 4 is in front and so is visited first; the changes happen with three visits still
        // to come. Traced: {4, 3, 2, 1} loses 4 and 2, gets 5 in front as {5, 3, 1}, then 3 goes
        // to the back, leaving {5, 1, 3}.
        if (id == 4) {
          parent->RemoveChild(parent->FindChildByID(4));
          parent->RemoveChild(parent->FindChildByID(2));
          parent->AddChild(NewWin(&l->t->mgr, 5));
          parent->SendChildToBack(parent->FindChildByID(3));
          // Read inside the callback, after the removal of 4, to show that the window whose
          // callback is running has not been freed under it.
          l->freedDuringLoop = *l->freed;
        }
        return true;
      },
      &loop));
  // The removed 2 is still visited and the added 5 is not.
  EXPECT_EQ(loop.seen, (tIDs{4, 3, 2, 1}));
  EXPECT_FALSE(loop.freedDuringLoop);
  EXPECT_TRUE(freed);
  EXPECT_EQ(ChildIDs(root), (tIDs{5, 1, 3}));
  EXPECT_EQ(kids[1]->GetRefCount(), 1u);  // the old list's reference went with it
  EXPECT_EQ(kids[1]->GetParent(), nullptr);
}

TEST_F(cTree, ForEachChildAsksForTheInterfaceAndReportsFailedCallbacks) {
  Make(3);
  struct sCounts {
    int calls = 0;
  } counts;
  // Fails for ID 2 only, which is the middle child, so a loop that stopped at the failure would
  // count two calls instead of three.
  auto count = [](cIJQWin*, uint32 id, void*, void* user) {
    ++static_cast<sCounts*>(user)->calls;
    return id != 2;
  };
  EXPECT_FALSE(root->ForEachChild(kIIDJQWin, count, &counts));
  EXPECT_EQ(counts.calls, 3);  // a false does not stop the loop
  counts.calls = 0;
  // With no child offering the interface, the callback does not run and nothing has failed, so the
  // result is true.
  EXPECT_TRUE(root->ForEachChild(0x8810, count, &counts));  // nobody answers the button face
  EXPECT_EQ(counts.calls, 0);
  // All three children answer this interface, so the callback runs for each and its failure for ID
  // 2 makes the result false again.
  EXPECT_TRUE(root->ForEachChild(kIIDJQWinMsgHandler, count, &counts) == false);
  EXPECT_EQ(counts.calls, 3);
  EXPECT_EQ(kids[0]->GetRefCount(), 2u);  // the asked faces were released
  // A missing callback is reported as a failure, although there are children to walk.
  EXPECT_FALSE(root->ForEachChild(kIIDJQWin, nullptr, nullptr));
}

TEST_F(cTree, SortChildren) {
  // A true result places a in front of b, so this puts the highest ID in front.
  auto byIdDescending = [](cIJQWin* a, cIJQWin* b, void*) { return a->GetID() > b->GetID(); };
  // Claims that both orders of a pair are wrong, so no arrangement can satisfy it. The sort must
  // still end, and reports false.
  auto neverSettles = [](cIJQWin*, cIJQWin*, void*) { return true; };
  struct sCase {
    const char* name;
    tIDs ids;             // children from the front
    // With 1 << 2 only ID 2 keeps the flag. From {3, 2, 1}, 1 moves to the front, but 2 does not
    // pass 3, which gives {1, 3, 2}.
    uint32 fixed;         // IDs that keep the sortable flag (bit per ID), the others lose it
    // When true, children that have the sortable flag are moved as well; when false, they stay
    // put, as the first two rows show with the same input.
    bool all;
    // Null selects the built-in order, which puts the lowest ID in front.
    tJQWinCompare compare;
    bool result;
    tIDs order;
  } const cases[] = {
      {"default flags, not all: unchanged", {3, 1, 2}, 0xFF, false, nullptr, true, {3, 1, 2}},
      {"default flags, all", {3, 1, 2}, 0xFF, true, nullptr, true, {1, 2, 3}},
      {"none sortable", {3, 1, 2}, 0, false, nullptr, true, {1, 2, 3}},
      {"a sortable child is not moved itself", {3, 2, 1}, 1 << 2, false, nullptr, true, {1, 3, 2}},
      {"own comparison", {1, 3, 2}, 0xFF, true, byIdDescending, true, {3, 2, 1}},
      {"never settles", {1, 2, 3}, 0xFF, true, neverSettles, false, {1, 2, 3}},
      {"one child", {1}, 0xFF, true, nullptr, false, {1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    cJQRefPtr<cJQWin> parent = NewWin(&mgr, 50);
    std::vector<cJQRefPtr<cJQWin>> windows;
    // AddChild puts each window in front of the earlier ones, so the IDs are added from the back:
    // {3, 1, 2} is added as 2, 1, 3.
    for (auto it = c.ids.rbegin(); it != c.ids.rend(); ++it) {
      windows.push_back(NewWin(&mgr, *it));
      // Picks the bit for this ID: with fixed = 4, ID 2 gives (4 >> 2) & 1 = 1 and ID 1 gives (4
      // >> 1) & 1 = 0.
      windows.back()->SetFlag(winflag_sortable, (c.fixed >> *it) & 1);
      ASSERT_TRUE(parent->AddChild(windows.back()));
    }
    ASSERT_EQ(ChildIDs(parent), c.ids);
    EXPECT_EQ(parent->SortChildren(c.compare, nullptr, c.all), c.result);
    EXPECT_EQ(ChildIDs(parent), c.order);
  }
}

TEST_F(cTree, SearchesByIdAndTag) {
  Make(3);
  // Window 2 exists twice on purpose, once below child 3 and once as a direct child of the root,
  // to tell the deep search from the direct one.
  cJQRefPtr<cJQWin> deep = NewWin(&mgr, 2), deeper = NewWin(&mgr, 7);
  ASSERT_TRUE(kids[2]->AddChild(deep) && deep->AddChild(deeper));
  // Front child 3 holds a 2 below it: found before the direct child 2.
  EXPECT_EQ(root->FindDescendantByID(2), deep.get());
  // Looks at direct children only, so the 2 below child 3 is not considered.
  EXPECT_EQ(root->FindChildByID(2), kids[1].get());
  EXPECT_EQ(root->FindDescendantByID(7), deeper.get());
  // The deep search includes the window it is called on.
  EXPECT_EQ(root->FindDescendantByID(100), root.get());
  EXPECT_EQ(root->FindDescendantByID(55), nullptr);
  // A child with the window's own ID comes before the window.
  deep->SetID(3);
  EXPECT_EQ(kids[2]->FindDescendantByID(3), deep.get());
  EXPECT_TRUE(root->HasChildID(1) && !root->HasChildID(7));
  EXPECT_TRUE(root->IsChild(kids[0]) && !root->IsChild(deep) && !root->IsChild(nullptr));
  EXPECT_TRUE(root->HasDescendant(deeper) && !deeper->HasDescendant(root));
  EXPECT_TRUE(deeper->HasAncestor(root) && !root->HasAncestor(deeper) && !deeper->HasAncestor(nullptr));

  void* out = nullptr;
  EXPECT_TRUE(root->GetDescendantAs(7, kIIDJQWin, &out));
  // The out pointer is a void*, so it must hold the address of the cIJQWin part; casting the
  // window to that base first makes the two comparable.
  EXPECT_EQ(out, static_cast<void*>(static_cast<cIJQWin*>(deeper.get())));
  // A successful lookup hands the caller a reference, which has to be given back here.
  static_cast<cIJQWin*>(out)->Release();
  // Window 7 is a descendant but not a direct child. The next two calls do find child 1, but fail
  // on an interface it lacks and on a null out pointer.
  EXPECT_FALSE(root->GetChildAs(7, kIIDJQWin, &out));
  EXPECT_FALSE(root->GetChildAs(1, 0x8810, &out));
  EXPECT_FALSE(root->GetChildAs(1, kIIDJQWin, nullptr));

  // The low 16 bits of the first value are kept and the second goes above them: 0x12345 becomes
  // 0x2345, and 2 << 16 is added.
  EXPECT_EQ(root->MakeTag(0x12345, 2), 0x00022345u);
  kids[0]->SetTag(root->MakeTag(0x53, 2));
  kids[1]->SetTag(root->MakeTag(0x53, 2));
  // IsTag cuts its value to 16 bits too, so 0x10053 matches 0x53, while a different upper half
  // does not match.
  EXPECT_TRUE(kids[0]->IsTag(0x10053, 2) && !kids[0]->IsTag(0x53, 1));
  // Both children carry this tag; window 2 is nearer the front than window 1 and is found first.
  EXPECT_EQ(root->FindChildByTag(0x53, 2), kids[1].get());
  EXPECT_EQ(root->FindChildByTag(0x53, 4), nullptr);
}

// Rows start from {2, 5, 22, 35}, which is 20 wide and 30 high. Centring in a width of 25 gives
// left (25 - 20) / 2 = 2; in a width of 15 it gives -5 / 2 = -2, where rounding down would give
// -3.
TEST(WinGeometry, AreaOperations) {
  struct sCase {
    const char* name;
    void (*op)(cJQWin*);
    cJQRect area;
  } const cases[] = {
      {"negative size", [](cJQWin* w) { w->SetArea(10, 10, 5, 5); }, {10, 10, 10, 10}},
      {"rect", [](cJQWin* w) { w->SetAreaRect({1, 2, 30, 40}); }, {1, 2, 30, 40}},
      {"move to", [](cJQWin* w) { w->MoveTo(-5, 7); }, {-5, 7, 15, 37}},
      {"move by", [](cJQWin* w) { w->MoveBy(3, -4); }, {5, 1, 25, 31}},
      {"width", [](cJQWin* w) { w->SetWidth(4); }, {2, 5, 6, 35}},
      {"height below 0", [](cJQWin* w) { w->SetHeight(-4); }, {2, 5, 22, 5}},
      {"size", [](cJQWin* w) { w->SetSizeFrom({8, 9}); }, {2, 5, 10, 14}},
      {"centre", [](cJQWin* w) { w->CenterIn({0, 0, 25, 35}); }, {2, 2, 22, 32}},
      {"centre rounds toward zero", [](cJQWin* w) { w->CenterIn({0, 0, 15, 25}); }, {-2, -2, 18, 28}},
      {"centre if given null", [](cJQWin* w) { w->CenterInIfGiven(nullptr); }, {2, 5, 22, 35}},
  };
  cTestWinMgr mgr;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    cJQRefPtr<cJQWin> w = NewWin(&mgr, 1, {2, 5, 22, 35});
    c.op(w);
    EXPECT_EQ(w->GetAreaRef(), c.area);
    // The client area has the same size but starts at 0, 0, wherever the window lies.
    EXPECT_EQ(w->GetClientArea(), (cJQRect{0, 0, c.area.Width(), c.area.Height()}));
  }
  cJQRect r{10, 20, 30, 60};
  // MoveTo returns the horizontal shift, 4 - 10 = -6, and keeps the size of 20 by 40.
  EXPECT_EQ(r.MoveTo(4, 5), -6);
  EXPECT_EQ(r, (cJQRect{4, 5, 24, 45}));
}

// The window is 100 by 50. A rectangle past the right edge is moved whole: with margin 2, right
// 110 becomes 98 and left 90 becomes 78. A negative left or top is set to the margin while the
// opposite edge stays. The last row is 120 wide, so it can't fit: it ends at 95, starts at -25 and
// returns false.
TEST(WinGeometry, FitRectInside) {
  struct sCase {
    cJQRect in;
    sint32 margin;
    cJQRect out;
    bool fits;
  } const cases[] = {
      {{10, 10, 20, 20}, 2, {10, 10, 20, 20}, true},
      {{-5, -1, 20, 20}, 2, {2, 2, 20, 20}, true},
      {{90, 10, 110, 20}, 2, {78, 10, 98, 20}, true},
      {{10, 45, 20, 65}, 0, {10, 30, 20, 50}, true},
      {{0, 0, 120, 10}, 5, {-25, 0, 95, 10}, false},
  };
  cTestWinMgr mgr;
  cJQRefPtr<cJQWin> w = NewWin(&mgr, 1, {0, 0, 100, 50});
  for (const auto& c : cases) {
    // FitRectInside changes the rectangle in place, so each row works on a copy of its input.
    cJQRect r = c.in;
    EXPECT_EQ(w->FitRectInside(&r, c.margin), c.fits);
    EXPECT_EQ(r, c.out);
  }
  EXPECT_FALSE(w->FitRectInside(nullptr, 0));
}

TEST(WinGeometry, ScreenAreasFollowTheAncestorsAndPointsMapBetweenWindows) {
  cTestWinMgr mgr;
  cJQRefPtr<cJQWin> root = NewWin(&mgr, 1, {0, 0, 640, 480});
  cJQRefPtr<cJQWin> a = NewWin(&mgr, 2, {100, 50, 300, 250});
  cJQRefPtr<cJQWin> b = NewWin(&mgr, 3, {10, 20, 60, 70});
  cJQRefPtr<cJQWin> c = NewWin(&mgr, 4, {400, 400, 410, 410});
  ASSERT_TRUE(root->AddChild(a) && a->AddChild(b) && root->AddChild(c));
  // Offsets add up along the parents: 100 + 10 and 50 + 20 give the corner 110, 70, and the 50 by
  // 50 size is kept.
  EXPECT_EQ(b->GetScreenAreaRef(), (cJQRect{110, 70, 160, 120}));
  a->MoveBy(5, 5);
  // Only a was moved, yet its child's screen area must follow by the same 5, 5.
  EXPECT_EQ(b->GetScreenAreaRef(), (cJQRect{115, 75, 165, 125}));
  sint32 x = 1, y = 2;
  // The mapping goes through screen coordinates: 1, 2 in b is 116, 77 on the screen, and c's
  // corner at 400, 400 is then taken off.
  EXPECT_TRUE(b->MapPointTo(c, &x, &y));
  EXPECT_EQ(x, 116 - 400);
  EXPECT_EQ(y, 77 - 400);
  EXPECT_FALSE(b->MapPointTo(nullptr, &x, &y));
  x = 120, y = 80;
  b->ScreenToWindow(&x, &y);
  EXPECT_EQ(x, 5);
  EXPECT_EQ(y, 5);
}

TEST(WinHitTest, LocalParentScreenAndChildFromPoint) {
  cTestWinMgr mgr;
  cJQRefPtr<cJQWin> root = NewWin(&mgr, 1, {0, 0, 100, 100});
  cJQRefPtr<cJQWin> back = NewWin(&mgr, 2, {10, 10, 60, 60});
  cJQRefPtr<cJQWin> front = NewWin(&mgr, 3, {40, 40, 90, 90});
  cJQRefPtr<cJQWin> inner = NewWin(&mgr, 4, {0, 0, 5, 5});
  ASSERT_TRUE(root->AddChild(back) && root->AddChild(front) && front->AddChild(inner));
  struct sCase {
    sint32 x, y;
    // The window is 50 by 50 and its right and bottom edges are outside: 49 hits, 50 does not.
    bool local;
  } const local[] = {{0, 0, true}, {49, 49, true}, {50, 0, false}, {0, 50, false}, {-1, 0, false}, {0, -1, false}};
  for (const auto& c : local) EXPECT_EQ(back->HitTestLocal(c.x, c.y), c.local) << c.x << "," << c.y;
  // Parent coordinates are tested against the window's area, here 10 to 60 on both axes, so 59 is
  // in and 9 is out.
  EXPECT_TRUE(back->HitTestParent(10, 59) && !back->HitTestParent(9, 10));
  // The inner window lies at 40 to 45 on the screen, from its parent's corner at 40, 40.
  EXPECT_TRUE(inner->HitTestScreen(44, 44) && !inner->HitTestScreen(45, 44));

  struct sPoint {
    // The deepest window in front wins. 50, 50 lies in both overlapping siblings and goes to 3; 5,
    // 5 touches no child and yields the root itself; points outside the root yield null.
    sint32 x, y;
    uint32 id;  // 0: none
  } const points[] = {{41, 41, 4}, {50, 50, 3}, {20, 20, 2}, {5, 5, 1}, {100, 5, 0}, {-3, -3, 0}};
  for (const auto& p : points) {
    cIJQWin* hit = root->ChildFromPoint(p.x, p.y);
    EXPECT_EQ(hit ? hit->GetID() : 0u, p.id) << p.x << "," << p.y;
  }
  // Hidden and mouse-ignoring children.
  inner->SetFlag(winflag_ignoremouse, true);
  // ChildFromPoint disregards the mouse flag, whereas MouseChildFromPoint passes over the inner
  // window and settles on its parent.
  EXPECT_EQ(root->ChildFromPoint(41, 41), inner.get());
  EXPECT_EQ(root->MouseChildFromPoint(41, 41), front.get());
  front->Hide();
  // The point also lies in the hidden front window, so the search must go on to the sibling behind
  // it.
  EXPECT_EQ(root->ChildFromPoint(50, 50), back.get());
}

TEST(WinHitTest, AContainerIsHitOnlyWhereAVisibleChildIs) {
  cTestWinMgr mgr;
  cJQRefPtr<cJQWin> root = NewWin(&mgr, 1, {0, 0, 100, 100});
  cJQRefPtr<cJQWin> box = NewWin(&mgr, 2, {10, 10, 90, 90});
  ASSERT_TRUE(root->AddChild(box));
  box->SetFlag(winflag_container, true);
  EXPECT_FALSE(box->HitTestLocal(5, 5));  // no children at all
  // The point is inside the box's area, but an empty container is not hit and the search falls
  // back to the root.
  EXPECT_EQ(root->ChildFromPoint(20, 20), root.get());
  cJQRefPtr<cJQWin> child = NewWin(&mgr, 3, {0, 0, 10, 10});
  ASSERT_TRUE(box->AddChild(child));
  EXPECT_TRUE(box->HitTestLocal(5, 5));
  EXPECT_FALSE(box->HitTestLocal(15, 5));
  // The box starts at 10, 10, so 15, 15 is 5, 5 inside it and within the child; 30, 30 below is
  // 20, 20 and misses the child.
  EXPECT_EQ(root->ChildFromPoint(15, 15), child.get());
  EXPECT_EQ(root->ChildFromPoint(30, 30), root.get());
  child->Hide();
  EXPECT_FALSE(box->HitTestLocal(5, 5));
  // Containers inside containers end too.
  child->Show();
  child->SetFlag(winflag_container, true);
  // The child now is a container with no children of its own, so it is not hit, and neither is the
  // box that depends on it.
  EXPECT_FALSE(box->HitTestLocal(5, 5));
}

TEST(WinLifeCycle, CountingDestructionAndTheManagersRegistry) {
  cTestWinMgr mgr;
  bool parentFreed = false, childFreed = false;
  auto* parent = new cRecordingWin(&mgr, true, &parentFreed);
  auto* child = new cRecordingWin(&mgr, true, &childFreed);
  EXPECT_EQ(parent->GetSerial(), 1u);
  EXPECT_EQ(child->GetSerial(), 2u);
  EXPECT_EQ(mgr.RegisteredCount(), 2u);
  // A new window starts with a count of 0. This reference makes it 1, so the Release below returns
  // 0 and frees the parent.
  parent->AddRef();
  ASSERT_TRUE(parent->AddChild(child));
  mgr.SetFocus(child);
  // The child list holds the sole reference: having the focus does not add one, so the focus can't
  // keep the window alive.
  EXPECT_EQ(child->GetRefCount(), 1u);
  EXPECT_EQ(parent->Release(), 0u);
  EXPECT_TRUE(parentFreed && childFreed);
  EXPECT_EQ(mgr.RegisteredCount(), 0u);
  // Freeing the focused child must also clear the manager's focus, or it would point at a deleted
  // window.
  EXPECT_EQ(mgr.GetFocus(), nullptr);

  // Create and Destroy run once each and may run again.
  cJQRefPtr<cJQWin> w = NewWin(&mgr, 1);
  EXPECT_FALSE(w->GetFlag(winflag_created));
  EXPECT_TRUE(w->Create() && w->Create());
  EXPECT_TRUE(w->GetFlag(winflag_created));
  // The temporary reference keeps window 2 alive until SetProperty has returned.
  w->SetProperty(1, cJQRefPtr<cJQWin>(NewWin(&mgr, 2)).get());
  EXPECT_TRUE(w->Destroy());
  EXPECT_FALSE(w->GetFlag(winflag_created) || w->IsVisible());
  cIJQUnknown* none = nullptr;
  // Destroy drops the properties along with the created and visible states.
  EXPECT_FALSE(w->GetProperty(1, &none));
  EXPECT_TRUE(w->Destroy());
  EXPECT_TRUE(w->Create());
}

// The manager's delete lock only queues deletions: DestroyChildren still ends,
// the children are out of the list, and the queued ones go at the lock's end.
TEST(WinLifeCycle, DestroyChildrenEndsUnderTheDeleteLock) {
  cTestWinMgr mgr;
  cJQRefPtr<cJQWin> root = NewWin(&mgr, 1);
  cJQRefPtr<cJQWin> a = NewWin(&mgr, 2), b = NewWin(&mgr, 3);
  ASSERT_TRUE(root->AddChild(a) && root->AddChild(b));
  mgr.BeginDeleteLock();
  EXPECT_TRUE(root->DestroyChildren());
  EXPECT_EQ(root->GetChildCount(), 0u);
  // Both children have left the list but wait in the manager's queue, which is why a still counts
  // as created below.
  EXPECT_EQ(mgr.Later().size(), 2u);
  EXPECT_EQ(a->GetParent(), nullptr);
  EXPECT_TRUE(a->GetFlag(winflag_created));
  mgr.EndDeleteLock();
  EXPECT_FALSE(a->GetFlag(winflag_created) || b->GetFlag(winflag_created));
  // With the queue emptied, only the test's own reference is left.
  EXPECT_EQ(a->GetRefCount(), 1u);
  // Without a manager nothing can be handed over.
  cJQRefPtr<cJQWin> lone(new cJQWin(nullptr, nullptr));
  EXPECT_TRUE(lone->DestroyChildren());
}

TEST(WinLifeCycle, DestroyChildDestroysRemovesAndHandsOver) {
  cTestWinMgr mgr;
  cJQRefPtr<cJQWin> root = NewWin(&mgr, 1);
  bool freed = false;
  {
    // As the block ends, the child list is left with the last reference, so DestroyChild can free
    // the window.
    cJQRefPtr<cRecordingWin> child(new cRecordingWin(&mgr, true, &freed));
    ASSERT_TRUE(root->AddChild(child));
    mgr.SetCapture(child);
  }
  // No ID was set on this window, so it is found under 0. The raw pointer holds no reference and
  // must not be used once DestroyChild has run.
  cIJQWin* child = root->FindChildByID(0);
  EXPECT_TRUE(root->DestroyChild(child));
  EXPECT_TRUE(freed);
  EXPECT_EQ(mgr.GetCapture(), nullptr);
  EXPECT_EQ(root->GetChildCount(), 0u);
  EXPECT_FALSE(root->DestroyChild(nullptr));
  // A window is not its own child, so there is nothing to remove.
  EXPECT_FALSE(root->RemoveChild(root));
}

}  // namespace
