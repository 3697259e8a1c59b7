// The tree view: its node model (ids, positions, moves, removal, selection and
// their notifications), layout and scrolling, keys, clicks and the wheel
// through synthetic input, and the node drag run modally to a drop between
// siblings. The tree is a child of a logging owner in the UI fixture's main
// window (headless device, render canvas, window and control managers).
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <utility>

#include "ui/controls/JQWinScrollbar.h"
#include "ui/controls/JQWinTreeView.h"
#include "ui/tests/support/UIControlsStack.h"

using namespace nUITest;
using namespace nJQWin;

namespace {

class TreeView : public testing::Test, protected cUIControlsStack {
 protected:
  void SetUp() override {
    StartControls(320, 240);
    ASSERT_FALSE(HasFatalFailure());
    UseFont(12);
    owner = new cLogWin(90, {0, 0, 320, 240});
    ASSERT_TRUE(main->AddChild(owner));
    cJQWinTreeView::ForgetLastClick();
  }
  void TearDown() override {
    owner = nullptr;
    StopControls();
  }
  cJQRefPtr<cJQWinTreeView> Tree(cJQRect area = {0, 0, 200, 120}) {
    cJQRefPtr<cJQWinTreeView> tree(new cJQWinTreeView());
    tree->SetID(7);
    tree->SetOwner(owner);
    tree->SetAreaRect(area);
    EXPECT_TRUE(owner->AddChild(tree));
    EXPECT_TRUE(tree->Create());
    return tree;
  }
  size_t Count(uint32 type) const { return owner->Of(type).size(); }
  std::vector<sint32> Children(cJQWinTreeView* tree, sint32 id) {
    std::vector<sint32> ids(size_t(tree->GetChildCount(id)));
    if (!ids.empty()) {
      EXPECT_TRUE(tree->GetChildIDs(id, ids.data()));
    }
    return ids;
  }
  std::vector<std::string> Texts(cJQWinTreeView* tree, sint32 id) {
    std::vector<std::string> texts;
    for (sint32 child : Children(tree, id)) texts.push_back(tree->GetNodeText(child).ToChar());
    return texts;
  }
  // The window point of a row's text (the tree at the owner's origin).
  cJQRect RowRect(cJQWinTreeView* tree, sint32 row) {
    const sint32 rh = tree->GetRowHeight();
    sint32 gx = 0, gy = 0;
    tree->GetGutters(&gx, &gy);
    return {gx, gy + (row - tree->GetTopRow()) * rh, gx + tree->GetSourceRect().Width(),
            gy + (row - tree->GetTopRow() + 1) * rh};
  }
  void Key(uint32 key) {
    Push(WM_KEYDOWN, key, 1);
    Pump();
  }

  cJQRefPtr<cLogWin> owner;
};

}  // namespace

TEST_F(TreeView, NewTreeIdsAndPositions) {
  cJQRefPtr<cJQWinTreeView> tree = Tree();
  // Only the root, id 0, last-child code, no parent.
  EXPECT_EQ(tree->GetChildCount(0), 0);
  EXPECT_EQ(tree->GetParentID(0), -1);
  EXPECT_EQ(tree->GetPositionCode(0), kTreePosLast);
  EXPECT_TRUE(tree->IsExpanded(0));
  const sint32 b = tree->AddNode(0, kTreePosLast, cJQString("b"), 11);
  EXPECT_EQ(b, 1);
  const sint32 d = tree->AddNode(0, kTreePosLast, cJQString("d"), 0);
  EXPECT_EQ(tree->GetNodeData(b), 11u);
  EXPECT_EQ(tree->GetNodeIcon(b, 2), 2);

  struct sCase {
    const char* name;
    sint32 parent, position;
    const char* text;
    bool made;
    std::vector<std::string> after;
  };
  const sint32 other = tree->AddNode(b, kTreePosLast, cJQString("x"), 0);
  const sCase cases[] = {
      {"sorted between b and d", 0, kTreePosSorted, "c", true, {"b", "c", "d"}},
      {"sorted: an equal text goes before", 0, kTreePosSorted, "b", true, {"b", "b", "c", "d"}},
      {"first", 0, kTreePosFirst, "a", true, {"a", "b", "b", "c", "d"}},
      {"before a sibling", 0, d, "cc", true, {"a", "b", "b", "c", "cc", "d"}},
      {"a node of another parent: last", 0, other, "z", true, {"a", "b", "b", "c", "cc", "d", "z"}},
      {"an id no node has: nothing", 0, 999, "q", false, {"a", "b", "b", "c", "cc", "d", "z"}},
      {"a missing parent: nothing", 999, kTreePosLast, "q", false, {"a", "b", "b", "c", "cc", "d", "z"}},
  };
  for (const sCase& c : cases) {
    SCOPED_TRACE(c.name);
    const sint32 id = tree->AddNode(c.parent, c.position, cJQString(c.text), 0);
    EXPECT_EQ(id >= 0, c.made);
    if (c.made) {
      EXPECT_EQ(tree->GetPositionCode(id), c.position);
    }
    EXPECT_EQ(Texts(tree, 0), c.after);
  }
  // Ids are never reused.
  const sint32 last = tree->AddNode(0, kTreePosLast, cJQString("n"), 0);
  ASSERT_TRUE(tree->RemoveNode(last));
  EXPECT_EQ(tree->AddNode(0, kTreePosLast, cJQString("m"), 0), last + 1);
  // Neutral answers for a missing node.
  EXPECT_STREQ(tree->GetNodeText(999).ToChar(), "");
  EXPECT_EQ(tree->GetNodeIcon(999, 0), -1);
  EXPECT_EQ(tree->GetParentID(999), -1);
  EXPECT_EQ(tree->GetPositionCode(999), -1);
  EXPECT_FALSE(tree->GetChildIDs(0, nullptr));
  EXPECT_FALSE(tree->RemoveNode(999));
  EXPECT_EQ(tree->GetNodeFont(999), nullptr);
}

TEST_F(TreeView, MovesRefuseCyclesAndPlaceByPosition) {
  cJQRefPtr<cJQWinTreeView> tree = Tree();
  const sint32 a = tree->AddNode(0, kTreePosLast, cJQString("a"), 0);
  const sint32 child = tree->AddNode(a, kTreePosLast, cJQString("child"), 0);
  const sint32 grandchild = tree->AddNode(child, kTreePosLast, cJQString("grandchild"), 0);
  const sint32 b = tree->AddNode(0, kTreePosLast, cJQString("b"), 0);
  const sint32 c = tree->AddNode(0, kTreePosLast, cJQString("c"), 0);
  struct sCase {
    const char* name;
    sint32 id, parent, position;
    bool moved;
    std::vector<std::string> rootChildren;
  };
  const sCase cases[] = {
      {"onto itself", a, a, kTreePosLast, false, {"a", "b", "c"}},
      {"onto its child", a, child, kTreePosLast, false, {"a", "b", "c"}},
      {"onto its grandchild", a, grandchild, kTreePosFirst, false, {"a", "b", "c"}},
      {"the root", 0, a, kTreePosLast, false, {"a", "b", "c"}},
      {"after a sibling", a, 0, b, true, {"b", "a", "c"}},
      {"last", b, 0, kTreePosLast, true, {"a", "c", "b"}},
      {"a value neither -3 nor positive: first", b, 0, -7, true, {"b", "a", "c"}},
      {"after an id that is no child: first", c, 0, grandchild, true, {"c", "b", "a"}},
  };
  for (const sCase& k : cases) {
    SCOPED_TRACE(k.name);
    EXPECT_EQ(tree->MoveNode(k.id, k.parent, k.position), k.moved);
    EXPECT_EQ(Texts(tree, 0), k.rootChildren);
  }
  // The subtree stays reachable: EnsureVisible climbs and RemoveNode walks it.
  EXPECT_TRUE(tree->EnsureVisible(grandchild));
  EXPECT_TRUE(tree->IsExpanded(a));
  EXPECT_TRUE(tree->MoveNode(grandchild, b, kTreePosLast));
  EXPECT_EQ(tree->GetParentID(grandchild), b);
  EXPECT_TRUE(tree->RemoveNode(a));
  EXPECT_EQ(tree->GetChildCount(0), 2);
  EXPECT_EQ(tree->GetParentID(child), -1);
}

TEST_F(TreeView, SelectionAndRemovalNotify) {
  cJQRefPtr<cJQWinTreeView> tree = Tree();
  tree->SetStyle(kTreeStyleMultiSelect, true);
  const sint32 a = tree->AddNode(0, kTreePosLast, cJQString("a"), 0);
  const sint32 b = tree->AddNode(0, kTreePosLast, cJQString("b"), 0);
  const sint32 c = tree->AddNode(a, kTreePosLast, cJQString("c"), 0);
  struct sStep {
    const char* name;
    std::function<bool()> act;
    bool result;
    size_t notified;
    std::vector<sint32> selected;
  };
  const sStep steps[] = {
      {"clear on an empty selection", [&] { return tree->ClearSelection(); }, true, 0, {}},
      {"select", [&] { return tree->SelectNode(a, true); }, true, 1, {a}},
      {"the only selected again", [&] { return tree->SelectNode(a, false); }, true, 0, {a}},
      {"a second, not exclusive", [&] { return tree->SelectNode(b, false); }, true, 1, {a, b}},
      {"deselect one not selected", [&] { return tree->DeselectNode(c); }, false, 0, {a, b}},
      {"exclusive", [&] { return tree->SelectNode(c, true); }, true, 1, {c}},
      {"a missing node", [&] { return tree->SelectNode(999, true); }, false, 0, {c}},
      {"deselect", [&] { return tree->DeselectNode(c); }, true, 1, {}},
  };
  for (const sStep& s : steps) {
    SCOPED_TRACE(s.name);
    owner->got.clear();
    EXPECT_EQ(s.act(), s.result);
    EXPECT_EQ(Count(kTreeMsgSelectionChanged), s.notified);
    std::vector<sint32> ids(size_t(tree->GetSelectionCount()));
    if (!ids.empty()) tree->GetSelectedIDs(ids.data());
    EXPECT_EQ(ids, s.selected);
  }
  // Selecting a hidden node opens its parent (with the expanded notification).
  EXPECT_TRUE(tree->IsExpanded(a));
  for (const cJQWinMessage& m : owner->Of(kTreeMsgSelectionChanged)) EXPECT_EQ(uint32(m.p1), 7u);

  // RemoveNode(0): the root stays alone; each selected node is deselected with
  // its own notification.
  tree->SelectNode(b, true);
  tree->SelectNode(c, false);
  owner->got.clear();
  EXPECT_TRUE(tree->RemoveAllNodes());
  EXPECT_EQ(Count(kTreeMsgSelectionChanged), 2u);
  EXPECT_EQ(tree->GetChildCount(0), 0);
  EXPECT_EQ(tree->GetSelectionCount(), 0);
  EXPECT_EQ(tree->GetFirstSelected(), -1);
  EXPECT_STREQ(tree->GetNodeText(a).ToChar(), "");
}

TEST_F(TreeView, SizesAndIconsAreLimited) {
  cJQRefPtr<cJQWinTreeView> tree = Tree();
  tree->SetBoxSize(20);
  EXPECT_EQ(tree->GetBoxSize(), 11);
  tree->SetBoxSize(7);
  EXPECT_EQ(tree->GetBoxSize(), 7);
  // The four default icons, 11 x 11; only indexes 0 .. 3 can be set.
  cIJQDrawSurface* image = nullptr;
  cJQRect source;
  for (sint32 i = 0; i < 4; ++i) {
    ASSERT_TRUE(tree->GetIcon(i, &image, &source));
    EXPECT_EQ(source, (cJQRect{0, 0, 11, 11}));
  }
  EXPECT_FALSE(tree->GetIcon(4, &image, &source));
  EXPECT_FALSE(tree->SetIcon(4, image, {}));
  EXPECT_EQ(tree->AddIcon(nullptr, {}), -1);
  cJQRefPtr<cIJQDrawSurface> big = Memory(20, 30);
  EXPECT_EQ(tree->AddIcon(big.get(), {}), 4);
  EXPECT_EQ(tree->GetIconColumnWidth(), 20);
  EXPECT_EQ(tree->GetRowHeight(), 32);
  tree->RemoveCustomIcons();
  EXPECT_FALSE(tree->GetIcon(4, &image, &source));

  // A row height below 1 counts as 1: layout, paging and hit tests still work.
  for (int i = 0; i < 5; ++i) tree->AddNode(0, kTreePosLast, cJQString(""), 0);
  tree->SetRowHeight(0);
  tree->Relayout();
  EXPECT_EQ(tree->GetRowCount(), 5);
  EXPECT_EQ(tree->NodeAtPoint(4, 3), 1);
  EXPECT_EQ(tree->NodeAtPoint(4, 4), 2);
  tree->SetRowHeight(-5);
  Frame();
  EXPECT_GE(tree->GetWholeRows(), 5);
}

TEST_F(TreeView, CollapsingDeselectsDescendantsAtTheNextDraw) {
  cJQRefPtr<cJQWinTreeView> tree = Tree();
  tree->SetStyle(kTreeStyleMultiSelect, true);
  const sint32 a = tree->AddNode(0, kTreePosLast, cJQString("a"), 0);
  const sint32 c1 = tree->AddNode(a, kTreePosLast, cJQString("c1"), 0);
  const sint32 c2 = tree->AddNode(a, kTreePosLast, cJQString("c2"), 0);
  tree->SelectNode(c1, true);
  tree->SelectNode(c2, false);
  Frame();
  mgr->SetFocus(tree);
  tree->SelectNode(a, false);
  owner->got.clear();
  // Enter on three selected nodes: a collapses (it has a box), the leaves only activate.
  Key(VK_RETURN);
  EXPECT_EQ(Count(kTreeMsgNodeActivated), 3u);
  EXPECT_EQ(Count(kTreeMsgNodeCollapsed), 1u);
  EXPECT_FALSE(tree->IsExpanded(a));
  EXPECT_FALSE(tree->IsSelected(c1));
  EXPECT_EQ(Count(kTreeMsgSelectionChanged), 0u);
  Frame();
  EXPECT_EQ(Count(kTreeMsgSelectionChanged), 1u);
  EXPECT_EQ(tree->GetSelectionCount(), 1);
  EXPECT_EQ(tree->GetFirstSelected(), a);
}

// Between a collapse and the next draw the descendants it deselected are no
// longer selected: Enter, a second time before that draw, activates and
// toggles only the nodes still selected.
TEST_F(TreeView, NodesDeselectedByACollapseAreNotActedOnBeforeTheNextDraw) {
  cJQRefPtr<cJQWinTreeView> tree = Tree();
  tree->SetStyle(kTreeStyleMultiSelect, true);
  const sint32 a = tree->AddNode(0, kTreePosLast, cJQString("a"), 0);
  const sint32 c1 = tree->AddNode(a, kTreePosLast, cJQString("c1"), 0);
  const sint32 g = tree->AddNode(c1, kTreePosLast, cJQString("g"), 0);
  tree->SetExpanded(c1, true);
  tree->SelectNode(c1, true);
  Frame();
  mgr->SetFocus(tree);
  tree->SelectNode(a, false);
  Key(VK_RETURN);  // c1 collapses, then a, which deselects c1
  ASSERT_FALSE(tree->IsExpanded(a));
  ASSERT_FALSE(tree->IsExpanded(c1));
  ASSERT_FALSE(tree->IsSelected(c1));
  owner->got.clear();
  Key(VK_RETURN);
  std::vector<sint64> activated;
  for (const cJQWinMessage& m : owner->Of(kTreeMsgNodeActivated)) activated.push_back(sint64(m.p2));
  EXPECT_EQ(activated, std::vector<sint64>{a});
  EXPECT_TRUE(tree->IsExpanded(a));
  EXPECT_FALSE(tree->IsExpanded(c1));  // not toggled open again
  EXPECT_FALSE(tree->IsSelected(g));
  Frame();
  EXPECT_EQ(tree->GetSelectionCount(), 1);
  EXPECT_EQ(tree->GetFirstSelected(), a);
}

TEST_F(TreeView, KeysMoveTheSelectionByRowsAndPages) {
  // 12 whole rows of 16 pixels (gutters 3) and 30 nodes: a vertical bar.
  cJQRefPtr<cJQWinTreeView> tree = Tree({0, 0, 300, 12 * 16 + 6});
  for (int i = 0; i < 30; ++i) tree->AddNode(0, kTreePosLast, cJQString(std::to_string(i).c_str()), 0);
  const sint32 parent = tree->AddNode(0, kTreePosFirst, cJQString("p"), 0);
  tree->AddNode(parent, kTreePosLast, cJQString("child"), 0);
  tree->SetRowHeight(16);
  tree->Relayout();
  ASSERT_EQ(tree->GetWholeRows(), 12);
  ASSERT_NE(tree->GetScrollbar(true), nullptr);
  mgr->SetFocus(tree);
  auto selectedRow = [&] { return tree->RowOfNode(tree->GetFirstSelected()); };
  tree->SelectNode(tree->NodeAtRow(3), true);
  struct sCase {
    const char* name;
    uint32 key;
    sint32 row;
  };
  const sCase cases[] = {
      {"Page Down from row 3", VK_NEXT, 15},  {"Page Up", VK_PRIOR, 3},   {"Up", VK_UP, 2},
      {"Home", VK_HOME, 0},                    {"Up at the top", VK_UP, 0}, {"Right opens the collapsed", VK_RIGHT, 0},
      {"Right on an open node moves down", VK_RIGHT, 1}, {"Left goes to the parent", VK_LEFT, 0},
      {"Left closes the open", VK_LEFT, 0},    {"End", VK_END, 30},         {"Page Down at the end", VK_NEXT, 30},
      {"Down at the end", VK_DOWN, 30},
  };
  for (const sCase& c : cases) {
    SCOPED_TRACE(c.name);
    Key(c.key);
    EXPECT_EQ(selectedRow(), c.row);
    EXPECT_TRUE(tree->IsNodeVisible(tree->GetFirstSelected()));
  }
  EXPECT_FALSE(tree->IsExpanded(parent));
  Key(VK_ESCAPE);
  EXPECT_EQ(tree->GetSelectionCount(), 0);
}

TEST_F(TreeView, WheelScrollsOnlyWithAVerticalBar) {
  cJQRefPtr<cJQWinTreeView> tree = Tree({0, 0, 300, 100});
  for (int i = 0; i < 3; ++i) tree->AddNode(0, kTreePosLast, cJQString("n"), 0);
  tree->SetRowHeight(16);
  Frame();
  EXPECT_EQ(tree->GetScrollbar(true), nullptr);
  Wheel(20, 20, -120);
  Pump();
  EXPECT_EQ(tree->GetTopRow(), 0);
  for (int i = 0; i < 20; ++i) tree->AddNode(0, kTreePosLast, cJQString("n"), 0);
  Frame();
  ASSERT_NE(tree->GetScrollbar(true), nullptr);
  Wheel(20, 20, -120);
  Pump();
  EXPECT_EQ(tree->GetTopRow(), 1);
  Wheel(20, 20, 120);
  Wheel(20, 20, 120);
  Pump();
  EXPECT_EQ(tree->GetTopRow(), 0);
}

TEST_F(TreeView, ClicksSelectToggleAndActivate) {
  cJQRefPtr<cJQWinTreeView> tree = Tree();
  tree->SetStyle(kTreeStyleMultiSelect, true);
  const sint32 a = tree->AddNode(0, kTreePosLast, cJQString("alpha"), 0);
  const sint32 b = tree->AddNode(0, kTreePosLast, cJQString("beta"), 0);
  tree->AddNode(a, kTreePosLast, cJQString("leaf"), 0);
  tree->SetRowHeight(16);
  Frame();
  cJQRect box, icon, text;
  ASSERT_TRUE(tree->GetNodeRects(a, &box, &icon, &text));
  ASSERT_FALSE(box.IsEmpty());
  ASSERT_FALSE(text.IsEmpty());
  const sint32 gx = 3, gy = 3;
  // The box toggles without selecting.
  Click(gx + box.left + 2, gy + box.top + 2);
  Pump();
  EXPECT_TRUE(tree->IsExpanded(a));
  EXPECT_EQ(Count(kTreeMsgNodeExpanded), 1u);
  EXPECT_EQ(tree->GetSelectionCount(), 0);
  EXPECT_EQ(Count(kTreeMsgClick), 1u);
  Frame();
  // A click on the text selects; Ctrl adds and removes.
  ASSERT_TRUE(tree->GetNodeRects(b, nullptr, &icon, &text));
  const sint32 bx = gx + text.left + 1, by = gy + text.top + 2;
  Click(bx, by);
  Pump();
  EXPECT_TRUE(tree->IsSelected(b));
  cJQWinTreeView::ForgetLastClick();
  ASSERT_TRUE(tree->GetNodeRects(a, nullptr, nullptr, &text));
  Push(WM_LBUTTONDOWN, MK_LBUTTON | MK_CONTROL, MAKELPARAM(gx + text.left + 1, gy + text.top + 2));
  Push(WM_LBUTTONUP, MK_CONTROL, MAKELPARAM(gx + text.left + 1, gy + text.top + 2));
  Pump();
  EXPECT_EQ(tree->GetSelectionCount(), 2);
  Push(WM_LBUTTONDOWN, MK_LBUTTON | MK_CONTROL, MAKELPARAM(bx, by));
  Push(WM_LBUTTONUP, MK_CONTROL, MAKELPARAM(bx, by));
  Pump();
  EXPECT_FALSE(tree->IsSelected(b));
  EXPECT_TRUE(tree->IsSelected(a));
  // A double click on the same text activates and toggles.
  owner->got.clear();
  ASSERT_TRUE(tree->GetNodeRects(a, nullptr, nullptr, &text));
  Click(gx + text.left + 1, gy + text.top + 2);
  Click(gx + text.left + 1, gy + text.top + 2);
  Pump();
  ASSERT_EQ(Count(kTreeMsgNodeActivated), 1u);
  EXPECT_EQ(sint32(owner->Of(kTreeMsgNodeActivated)[0].p2), a);
  EXPECT_EQ(Count(kTreeMsgNodeCollapsed), 1u);
  EXPECT_EQ(Count(kTreeMsgClick), 2u);
  // Right click: selects, then right-click and click notifications.
  owner->got.clear();
  Frame();
  ASSERT_TRUE(tree->GetNodeRects(b, nullptr, nullptr, &text));
  Push(WM_RBUTTONDOWN, MK_RBUTTON, MAKELPARAM(gx + text.left + 1, gy + text.top + 2));
  Pump();
  EXPECT_EQ(tree->GetFirstSelected(), b);
  EXPECT_EQ(tree->GetSelectionCount(), 1);
  ASSERT_GE(owner->got.size(), 2u);
  EXPECT_EQ(owner->got[owner->got.size() - 2].type, kTreeMsgRightClick);
  EXPECT_EQ(owner->got.back().type, kTreeMsgClick);
  EXPECT_EQ(sint32(owner->got.back().p1), b);
}

// The owner may take nodes away from inside the tree's own notifications: a
// double click whose activation removes the node, and a branch the owner
// refills whenever it opens (while the tree opens it to show a node in it).
TEST_F(TreeView, NodesTheOwnerRemovesFromANotificationAreNotUsedAfter) {
  {
    cJQRefPtr<cJQWinTreeView> tree = Tree();
    const sint32 a = tree->AddNode(0, kTreePosLast, cJQString("alpha"), 0);
    tree->AddNode(a, kTreePosLast, cJQString("leaf"), 0);
    tree->SetRowHeight(16);
    Frame();
    cJQRect text;
    ASSERT_TRUE(tree->GetNodeRects(a, nullptr, nullptr, &text));
    owner->onMessage = [&](cLogWin*, cJQWinMessage* m) {
      if (m->type == kTreeMsgNodeActivated) tree->RemoveNode(sint32(m->p2));
    };
    Click(3 + text.left + 1, 3 + text.top + 2);
    Click(3 + text.left + 1, 3 + text.top + 2);
    Pump();
    owner->onMessage = nullptr;
    EXPECT_EQ(Count(kTreeMsgNodeActivated), 1u);
    EXPECT_EQ(Count(kTreeMsgNodeCollapsed), 0u);
    EXPECT_EQ(tree->GetChildCount(0), 0);
    owner->RemoveChild(tree);
  }
  struct sCase {
    const char* name;
    std::function<bool(cJQWinTreeView*, sint32)> run;
  } cases[] = {
      {"SelectNode", [](cJQWinTreeView* t, sint32 id) { return t->SelectNode(id, true); }},
      {"EnsureVisible", [](cJQWinTreeView* t, sint32 id) { return t->EnsureVisible(id); }},
      {"SetNodeInfo",
       [](cJQWinTreeView* t, sint32 id) {
         cJQWinTreeNodeInfo info;
         info.text = cJQString("renamed");
         info.selected = true;
         return t->SetNodeInfo(id, info);
       }},
  };
  for (const sCase& c : cases) {
    owner->got.clear();
    cJQRefPtr<cJQWinTreeView> tree = Tree();
    const sint32 a = tree->AddNode(0, kTreePosLast, cJQString("alpha"), 0);
    const sint32 b = tree->AddNode(a, kTreePosLast, cJQString("stale"), 0);
    tree->SetExpanded(a, false);
    Frame();
    owner->onMessage = [&](cLogWin*, cJQWinMessage* m) {
      if (m->type != kTreeMsgNodeExpanded) return;
      const sint32 opened = sint32(m->p2);
      for (sint32 child : Children(tree, opened)) tree->RemoveNode(child);
      tree->AddNode(opened, kTreePosLast, cJQString("fresh"), 0);
    };
    EXPECT_FALSE(c.run(tree, b)) << c.name;
    owner->onMessage = nullptr;
    EXPECT_TRUE(tree->IsExpanded(a)) << c.name;
    EXPECT_EQ(tree->GetSelectionCount(), 0) << c.name;
    EXPECT_EQ(Texts(tree, a), std::vector<std::string>{"fresh"}) << c.name;
    Frame();
    owner->RemoveChild(tree);
  }
}

namespace {

// A tree of four siblings a, b, c, d under a hidden root, drawn, the owner
// allowing drags and moving the dropped nodes as the notification says.
class TreeDrag : public TreeView {
 protected:
  void SetUp() override {
    TreeView::SetUp();
    ASSERT_FALSE(HasFatalFailure());
    tree = Tree({0, 0, 200, 120});
    for (const char* t : {"a", "b", "c", "d"}) ids.push_back(tree->AddNode(0, kTreePosLast, cJQString(t), 0));
    tree->SetRowHeight(16);
    owner->takes.insert(kTreeMsgDragQuery);
    owner->onMessage = [this](cLogWin*, cJQWinMessage* m) {
      if (m->type == kTreeMsgDragQuery) *reinterpret_cast<uint8*>(uintptr_t(m->p2)) = allow;
      if (m->type == kTreeMsgNodesDropped) {
        for (sint32 id : dropped) tree->MoveNode(id, sint32(m->p2), sint32(m->p3));
      }
      if (m->type == kTreeMsgSelectionChanged && onSelection) onSelection();
    };
    Frame();
  }
  void TearDown() override {
    tree = nullptr;
    TreeView::TearDown();
  }
  // Presses on row `from`, moves off it with the button held to row `to` at
  // `dy` below its top, and releases: the drag runs modally on the queue.
  void DragRow(sint32 from, sint32 to, sint32 dy) {
    const sint32 x = 3 + 20, y0 = 3 + from * 16 + 8, y1 = 3 + to * 16 + dy;
    Push(WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(x, y0));
    Push(WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(x, y1));
    Push(WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(x, y1));
    Push(WM_LBUTTONUP, 0, MAKELPARAM(x, y1));
    Pump();
  }

  cJQRefPtr<cJQWinTreeView> tree;
  std::vector<sint32> ids;
  std::vector<sint32> dropped;
  uint8 allow = 1;
  std::function<void()> onSelection;
};

}  // namespace

TEST_F(TreeDrag, DropsAboveAndBelowReportParentAndPosition) {
  struct sCase {
    const char* name;
    sint32 from, to, dy;
    sint32 parent, position;  // position 1 and 2: the ids of a and b; 0: first
    std::vector<std::string> after;
  };
  // Rows are 16 high: within a quarter row of a row's top edge is "above".
  const sCase cases[] = {
      // Just above its own next sibling: after the sibling before it, in place.
      {"upper quarter of the next sibling", 1, 2, 1, 0, 1, {"a", "b", "c", "d"}},
      {"upper quarter of a later child", 0, 2, 1, 0, 2, {"b", "a", "c", "d"}},
      {"upper quarter of the first child", 3, 0, 2, 0, kTreePosFirst, {"d", "b", "a", "c"}},
      {"lower half: into the node", 0, 3, 7, 0, 0, {"b", "a", "c"}},
  };
  for (const sCase& c : cases) {
    SCOPED_TRACE(c.name);
    owner->got.clear();
    tree->ClearSelection();
    cJQWinTreeView::ForgetLastClick();  // the presses are no double clicks
    Frame();
    const sint32 draggedId = tree->NodeAtRow(c.from);
    const sint32 targetId = tree->NodeAtRow(c.to);
    dropped = {draggedId};
    DragRow(c.from, c.to, c.dy);
    ASSERT_EQ(Count(kTreeMsgNodesDropped), 1u);
    const cJQWinMessage m = owner->Of(kTreeMsgNodesDropped)[0];
    EXPECT_EQ(uint32(m.p1), 7u);
    const sint32 parent = c.parent == 0 && c.position == 0 ? targetId : c.parent;
    const sint32 position = c.position == 2   ? ids[1]
                            : c.position == 1 ? ids[0]
                            : (c.position == 0 ? kTreePosFirst : c.position);
    EXPECT_EQ(sint32(m.p2), parent);
    EXPECT_EQ(sint32(m.p3), position);
    EXPECT_EQ(Texts(tree, 0), c.after);
    // The dragged nodes are selected again; the view is not dragging any more.
    EXPECT_EQ(tree->GetFirstSelected(), draggedId);
    EXPECT_FALSE(tree->IsDropAbove());
    Frame();
  }
  EXPECT_EQ(Texts(tree, tree->NodeAtRow(2)), (std::vector<std::string>{"d"}));
}

TEST_F(TreeDrag, NoDragOverASelectedNodeOrWithoutTheOwnersYes) {
  // Moving with the button held over the selected node itself: no query.
  Push(WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(23, 3 + 8));
  Push(WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(25, 3 + 9));
  Push(WM_LBUTTONUP, 0, MAKELPARAM(25, 3 + 9));
  Pump();
  EXPECT_EQ(Count(kTreeMsgDragQuery), 0u);
  // The owner leaves the byte 0: asked, but no drag.
  allow = 0;
  DragRow(0, 2, 8);
  EXPECT_GE(Count(kTreeMsgDragQuery), 1u);
  EXPECT_EQ(Count(kTreeMsgNodesDropped), 0u);
  EXPECT_EQ(mgr->GetModalDepth(), 0);
  // The dragged nodes cannot be their own target: dropping on the node itself reports nothing.
  allow = 1;
  owner->got.clear();
  tree->SelectNode(ids[1], true);
  tree->SetExpanded(ids[1], true);
  tree->AddNode(ids[1], kTreePosLast, cJQString("b1"), 0);
  Frame();
  // Press on b (row 1), leave it for row 0, come back onto b's child (row 2) and release.
  Push(WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(23, 3 + 16 + 8));
  Push(WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(23, 3 + 8));
  Push(WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(23, 3 + 32 + 8));
  Push(WM_LBUTTONUP, 0, MAKELPARAM(23, 3 + 32 + 8));
  Pump();
  EXPECT_EQ(Count(kTreeMsgNodesDropped), 0u);
  EXPECT_EQ(tree->GetSelectionCount(), 0);
}

// Seeded drags through real input over random small trees, against a plain
// model of the rules: the node under the pointer lowered by a quarter row is
// the target; within a quarter row of its top edge the drop goes above it,
// otherwise into it as its first child; the dragged node and its subtree are
// never the target. The owner moves the node where the notification says, and
// now and then removes a node while the drag picks its target.
TEST_F(TreeDrag, RandomDragsPutTheNodeWhereItWasDropped) {
  std::map<sint32, std::vector<sint32>> kids;  // the model: children by parent
  std::map<sint32, sint32> up;
  auto rows = [&] {
    std::vector<sint32> out;
    std::function<void(sint32)> walk = [&](sint32 id) {
      for (sint32 child : kids[id]) {
        out.push_back(child);
        walk(child);
      }
    };
    walk(0);
    return out;
  };
  auto below = [&](sint32 id, sint32 top) {
    for (sint32 n = id; n > 0; n = up[n])
      if (n == top) return true;
    return false;
  };
  auto detach = [&](sint32 id) {
    std::vector<sint32>& siblings = kids[up[id]];
    siblings.erase(std::find(siblings.begin(), siblings.end(), id));
  };
  std::function<void(sint32)> forget = [&](sint32 id) {
    for (sint32 child : std::vector<sint32>(kids[id])) forget(child);
    kids.erase(id);
    up.erase(id);
  };
  sint32 victim = -1;
  onSelection = [&] {
    if (victim > 0 && mgr->GetModalDepth() > 0 && tree->GetSelectionCount() > 0) {
      const sint32 id = std::exchange(victim, -1);
      tree->RemoveNode(id);
    }
  };
  for (uint32 seed = 1; seed <= 30; ++seed) {
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    std::mt19937 rng(seed);
    auto in = [&](sint32 lo, sint32 hi) { return std::uniform_int_distribution<sint32>(lo, hi - 1)(rng); };
    tree->RemoveAllNodes();
    kids.clear();
    up.clear();
    std::vector<sint32> made{0};
    for (int i = 0; i < 6; ++i) {
      const sint32 parent = made[size_t(in(0, sint32(made.size())))];
      const sint32 id = tree->AddNode(parent, kTreePosLast, cJQString(("n" + std::to_string(i)).c_str()), 0);
      tree->SetExpanded(id, true);
      kids[parent].push_back(id);
      up[id] = parent;
      made.push_back(id);
    }
    for (int drag = 0; drag < 6; ++drag) {
      Frame();
      cJQWinTreeView::ForgetLastClick();
      owner->got.clear();
      const std::vector<sint32> order = rows();
      if (order.empty()) break;  // the owner removed them all
      const sint32 f = in(0, sint32(order.size())), t = in(0, sint32(order.size()) + 1), dy = in(0, 16);
      const sint32 from = order[size_t(f)];
      cJQRect text;
      ASSERT_TRUE(tree->GetNodeRects(from, nullptr, nullptr, &text));
      const sint32 x = 3 + text.left + 2, y0 = 3 + f * 16 + 8, y1 = 3 + t * 16 + dy;
      std::ostringstream what;
      what << "drag " << from << " from row " << f << " to y " << y1;
      SCOPED_TRACE(what.str());
      // The model's target, and a node the owner may remove meanwhile.
      const sint32 ly = y1 - 3 + 4, r = ly / 16;
      const sint32 target = t != f && r < sint32(order.size()) ? order[size_t(r)] : -1;
      const bool above = ly - r * 16 < 8;
      const bool counts = target >= 0 && !below(target, from);
      victim = in(0, 4) == 0 ? made[size_t(in(1, sint32(made.size())))] : -1;
      if (victim > 0 && !up.count(victim)) victim = -1;
      const sint32 removed = counts ? victim : -1;
      if (removed > 0) {
        detach(removed);
        forget(removed);
      }
      dropped = {from};
      Push(WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(x, y0));
      Push(WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(x, y1));
      Push(WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(x, y1));
      Push(WM_LBUTTONUP, 0, MAKELPARAM(x, y1));
      Pump();
      victim = -1;
      EXPECT_EQ(mgr->GetModalDepth(), 0);
      EXPECT_FALSE(tree->IsDropAbove());
      const bool dropsOn = counts && up.count(target);
      ASSERT_EQ(Count(kTreeMsgNodesDropped), dropsOn ? 1u : 0u);
      if (dropsOn) {
        // Above: the parent and the sibling the node goes after (none: first).
        sint32 parent = target, position = kTreePosFirst;
        if (above) {
          parent = up[target];
          const std::vector<sint32>& siblings = kids[parent];
          for (auto it = std::find(siblings.begin(), siblings.end(), target); it != siblings.begin();)
            if (*--it != from) {
              position = *it;
              break;
            }
        }
        const cJQWinMessage m = owner->Of(kTreeMsgNodesDropped)[0];
        EXPECT_EQ(sint32(m.p2), parent);
        EXPECT_EQ(sint32(m.p3), position);
        if (up.count(from)) {
          detach(from);
          std::vector<sint32>& into = kids[parent];
          into.insert(above ? std::find(into.begin(), into.end(), target) : into.begin(), from);
          up[from] = parent;
          EXPECT_TRUE(tree->IsSelected(from));
        }
      }
      // The tree is the model's, and every node's parents lead to the root.
      for (const auto& [id, children] : kids) EXPECT_EQ(Children(tree, id), children) << "children of " << id;
      for (const auto& [id, parent] : up) {
        EXPECT_EQ(tree->GetParentID(id), parent) << id;
        sint32 n = id, steps = 0;
        while (n > 0 && steps++ < 16) n = tree->GetParentID(n);
        EXPECT_EQ(n, 0) << id;
      }
      if (HasFailure()) return;
    }
  }
}

// The drag takes the selection away before it draws its picture: an owner
// that empties the tree on that notification leaves the drag nothing to draw
// and nothing to drop.
TEST_F(TreeDrag, AnOwnerThatEmptiesTheTreeAsTheDragStartsEndsItWithoutADrop) {
  tree->SelectNode(ids[0], true);
  onSelection = [&] {
    if (tree->GetSelectionCount() == 0 && tree->GetChildCount(0) > 0) tree->RemoveAllNodes();
  };
  Frame();
  DragRow(0, 2, 8);
  onSelection = nullptr;
  EXPECT_EQ(Count(kTreeMsgNodesDropped), 0u);
  EXPECT_EQ(tree->GetChildCount(0), 0);
  EXPECT_EQ(mgr->GetModalDepth(), 0);
  Frame();
}

// A dialog that comes up while the drag runs takes the mouse capture from the
// drag picture, and the button's release goes to the dialog: the drag ends
// without a drop. (Kept waiting for a release on its picture, it would take
// the next click there for a drop.)
TEST_F(TreeDrag, ADragWhoseCaptureIsTakenEndsWithoutADrop) {
  bool taken = false;
  const sint32 x = 23, y0 = 3 + 8, y1 = 3 + 32 + 8;
  onSelection = [&] {
    if (!taken && mgr->GetModalDepth() > 0 && tree->GetSelectionCount() > 0) {
      taken = true;
      cJQRefPtr<cLogWin> dialog(new cLogWin(50, {250, 150, 300, 200}));
      mgr->EndModal(dialog, 1);
      EXPECT_EQ(mgr->DoModal(dialog), 1u);
      // The next click, on the picture at the pointer.
      Push(WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(x, y1));
      Push(WM_LBUTTONUP, 0, MAKELPARAM(x, y1));
    }
  };
  Push(WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(x, y0));
  Push(WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(x, y1));
  Push(WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(x, y1));
  Push(WM_LBUTTONUP, 0, MAKELPARAM(x, y1));
  Pump();
  onSelection = nullptr;
  EXPECT_TRUE(taken);
  EXPECT_EQ(Count(kTreeMsgNodesDropped), 0u);
  EXPECT_EQ(Texts(tree, 0), (std::vector<std::string>{"a", "b", "c", "d"}));
  // The next click was an ordinary one: it selected the node under it.
  EXPECT_EQ(tree->GetFirstSelected(), ids[2]);
  EXPECT_EQ(tree->GetSelectionCount(), 1);
  EXPECT_EQ(mgr->GetModalDepth(), 0);
  EXPECT_EQ(mgr->GetCapture(), nullptr);
}

namespace {

// A tree view that tells when it is freed.
class cFreedTree : public cJQWinTreeView {
 public:
  explicit cFreedTree(bool* freed) : mpFreed(freed) {}
  ~cFreedTree() override { *mpFreed = true; }

 private:
  bool* mpFreed;
};

}  // namespace

TEST_F(TreeDrag, TheViewOutlivesItsReleaseDuringItsOwnDrag) {
  owner->RemoveChild(tree);
  tree = nullptr;
  bool freed = false;
  cJQWinTreeView* view = new cFreedTree(&freed);
  tree = view;
  view->SetID(7);
  view->SetOwner(owner);
  view->SetAreaRect({0, 0, 200, 120});
  ASSERT_TRUE(owner->AddChild(view));
  ASSERT_TRUE(view->Create());
  view->SetFlag(winflag_acceptfocus, false);  // only the test and the owner hold it
  for (const char* t : {"a", "b", "c"}) view->AddNode(0, kTreePosLast, cJQString(t), 0);
  view->SetRowHeight(16);
  Frame();
  // The owner lets go of the view as soon as the drag picks a target.
  bool stillThere = false;
  onSelection = [&] {
    if (view->GetFirstSelected() == view->NodeAtRow(2) && tree) {
      mgr->SetHoverWindow(owner);
      owner->RemoveChild(view);
      tree = nullptr;
      stillThere = !freed;
    }
  };
  // The press through the queue; the move that starts the drag straight to the
  // view, so that no dispatch of the manager holds it meanwhile.
  Push(WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(23, 3 + 8));
  Push(WM_LBUTTONUP, 0, MAKELPARAM(23, 3 + 8));
  Pump();
  ASSERT_EQ(view->GetSelectionCount(), 1);
  Push(WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(23, 3 + 32 + 7));
  Push(WM_LBUTTONUP, 0, MAKELPARAM(23, 3 + 32 + 7));
  EXPECT_TRUE(view->OnMouseMove(23, 3 + 32 + 7, kWinModButtonL));
  // Alive through the rest of its loop: the drop was still reported.
  EXPECT_TRUE(stillThere);
  EXPECT_EQ(Count(kTreeMsgNodesDropped), 1u);
  EXPECT_EQ(mgr->GetModalDepth(), 0);
  // The manager lets go of it as pointer and focus move on; then it is gone.
  Push(WM_MOUSEMOVE, 0, MAKELPARAM(300, 200));
  Pump();
  mgr->SetFocus(owner);
  mgr->ProcessDeleteLater();
  EXPECT_TRUE(freed);
}

TEST_F(TreeView, TopRowFollowsTheBarWhenTheRowCountChanges) {
  // 12 whole rows; a branch of 40 children below 5 plain nodes.
  cJQRefPtr<cJQWinTreeView> tree = Tree({0, 0, 300, 12 * 16 + 6});
  const sint32 branch = tree->AddNode(0, kTreePosLast, cJQString("branch"), 0);
  for (int i = 0; i < 40; ++i) tree->AddNode(branch, kTreePosLast, cJQString(std::to_string(i).c_str()), 0);
  for (int i = 0; i < 5; ++i) tree->AddNode(0, kTreePosLast, cJQString("n"), 0);
  tree->SetRowHeight(16);
  tree->SetExpanded(branch, true);
  tree->Relayout();
  cIJQWinScrollbar* bar = tree->GetScrollbar(true);
  ASSERT_NE(bar, nullptr);
  auto inStep = [&](const char* when) {
    SCOPED_TRACE(when);
    sint32 lo = 0, hi = 0;
    bar->GetRange(&lo, &hi);
    EXPECT_LE(tree->GetTopRow(), hi);
    EXPECT_EQ(tree->GetTopRow(), bar->GetValue());
    EXPECT_GE(tree->NodeAtRow(tree->GetTopRow()), 0);
  };
  // Scrolled half way, then the branch closes: the view stays on rows.
  bar->SetValue(20);
  ASSERT_EQ(tree->GetTopRow(), 20);
  tree->SetExpanded(branch, false);
  tree->Relayout();
  ASSERT_EQ(tree->GetScrollbar(true), nullptr);  // 7 rows fit
  EXPECT_EQ(tree->GetTopRow(), 0);
  for (int i = 0; i < 10; ++i) tree->AddNode(0, kTreePosLast, cJQString("m"), 0);
  tree->Relayout();
  bar = tree->GetScrollbar(true);
  ASSERT_NE(bar, nullptr);
  bar->SetValue(3);
  ASSERT_EQ(tree->GetTopRow(), 3);
  // Opening the branch lengthens the range: the top row and the bar agree.
  tree->SetExpanded(branch, true);
  tree->Relayout();
  inStep("after expanding");
  EXPECT_EQ(tree->GetTopRow(), 3);
  Wheel(20, 20, -120);
  Pump();
  EXPECT_EQ(tree->GetTopRow(), 4);
  // Scrolled to the end, then the branch closes again.
  mgr->SetFocus(tree);
  Key(VK_END);
  tree->Relayout();
  ASSERT_GT(tree->GetTopRow(), 40);
  tree->SetExpanded(branch, false);
  tree->Relayout();
  inStep("after collapsing");
}

// Removing a subtree deselects its selected nodes one by one, each with its
// notification; an owner that reacts by removing nodes (the rest of the
// subtree, the node itself, everything) leaves no node used after its
// deletion, and each node's notification arrives once.
TEST_F(TreeView, RemovalSurvivesAnOwnerThatRemovesNodesWhileNotified) {
  struct sCase {
    const char* name;
    std::function<void(cJQWinTreeView*, sint32 top, sint32 last)> react;
  } cases[] = {
      {"nothing", [](cJQWinTreeView*, sint32, sint32) {}},
      {"removes a later node of the subtree", [](cJQWinTreeView* t, sint32, sint32 last) { t->RemoveNode(last); }},
      {"removes the subtree again", [](cJQWinTreeView* t, sint32 top, sint32) { t->RemoveNode(top); }},
      {"removes everything", [](cJQWinTreeView* t, sint32, sint32) { t->RemoveAllNodes(); }},
      {"adds below the removed node", [](cJQWinTreeView* t, sint32 top, sint32) {
         t->AddNode(top, kTreePosLast, cJQString("late"), 0);
       }},
  };
  for (const sCase& c : cases) {
    owner->got.clear();
    cJQRefPtr<cJQWinTreeView> tree = Tree();
    tree->SetStyle(kTreeStyleMultiSelect, true);
    const sint32 keep = tree->AddNode(0, kTreePosLast, cJQString("keep"), 0);
    const sint32 top = tree->AddNode(0, kTreePosLast, cJQString("top"), 0);
    const sint32 mid = tree->AddNode(top, kTreePosLast, cJQString("mid"), 0);
    const sint32 leaf = tree->AddNode(mid, kTreePosLast, cJQString("leaf"), 0);
    const sint32 last = tree->AddNode(top, kTreePosLast, cJQString("last"), 0);
    for (sint32 id : {top, mid, leaf, last}) ASSERT_TRUE(tree->SelectNode(id, false));
    owner->got.clear();
    bool reacted = false;
    owner->onMessage = [&](cLogWin*, cJQWinMessage* m) {
      if (m->type != kTreeMsgSelectionChanged || reacted) return;
      reacted = true;
      c.react(tree, top, last);
    };
    EXPECT_TRUE(tree->RemoveNode(top)) << c.name;
    owner->onMessage = nullptr;
    const bool all = std::string(c.name) == "removes everything";
    // Every node of the subtree is gone, also one the owner added to it.
    for (sint32 id = 1; id < 16; ++id)
      EXPECT_EQ(tree->GetParentID(id), id == keep && !all ? 0 : -1) << c.name << " " << id;
    EXPECT_EQ(tree->GetSelectionCount(), 0) << c.name;
    // At most one notification per node that was selected.
    EXPECT_GE(Count(kTreeMsgSelectionChanged), 1u) << c.name;
    EXPECT_LE(Count(kTreeMsgSelectionChanged), 4u) << c.name;
    EXPECT_EQ(Children(tree, 0), all ? std::vector<sint32>{} : std::vector<sint32>{keep}) << c.name;
    Frame();
    EXPECT_EQ(tree->GetRowCount(), all ? 0 : 1) << c.name;
    owner->RemoveChild(tree);
  }
}

// A long seeded run of the node operations against a plain tree of structs:
// parents and child order, texts, expanded flags, the selection and its
// order, the notifications, and the rows the layout makes of it.
TEST_F(TreeView, RandomOperationsMatchAModel) {
  struct sModel {
    sint32 parent = -1;
    std::vector<sint32> children;
    std::string text;
    bool expanded = false;
  };
  for (uint32 seed : {11u, 12u, 13u}) {
    SCOPED_TRACE(seed);
    std::mt19937 rng(seed);
    auto pick = [&](sint32 lo, sint32 hi) { return std::uniform_int_distribution<sint32>(lo, hi)(rng); };
    cJQRefPtr<cJQWinTreeView> tree = Tree({0, 0, 200, 120});
    const bool multi = seed != 11;
    tree->SetStyle(kTreeStyleMultiSelect, multi);
    std::map<sint32, sModel> model;
    model[0].expanded = true;
    std::vector<sint32> selection;
    sint32 nextID = 1;
    auto anyID = [&] {  // a live id most of the time, sometimes a gone one
      if (pick(0, 9) == 0) return pick(-1, nextID + 1);
      auto it = model.begin();
      std::advance(it, pick(0, sint32(model.size()) - 1));
      return it->first;
    };
    auto inSubtree = [&](sint32 n, sint32 top) {
      for (; n != -1; n = model[n].parent)
        if (n == top) return true;
      return false;
    };
    auto unselect = [&](sint32 id) { selection.erase(std::remove(selection.begin(), selection.end(), id), selection.end()); };
    for (int step = 0; step < 1200; ++step) {
      owner->got.clear();
      size_t notes = 0;
      const sint32 op = pick(0, 9);
      std::string what = std::to_string(step) + " op " + std::to_string(op);
      switch (op) {
        case 0:
        case 1:
        case 2: {  // add
          const sint32 parent = anyID();
          const sint32 k = pick(0, 3);
          const std::string text(1, char('a' + pick(0, 7)));
          sint32 position = k == 0 ? kTreePosFirst : k == 1 ? kTreePosLast : k == 2 ? kTreePosSorted : anyID();
          if (position == 0 || position == -1) position = kTreePosLast;
          const sint32 got = tree->AddNode(parent, position, cJQString(text.c_str()), 0);
          if (!model.count(parent) || (position >= 0 && !model.count(position))) {
            EXPECT_EQ(got, -1) << what;
            break;
          }
          ASSERT_EQ(got, nextID) << what;
          std::vector<sint32>& kids = model[parent].children;
          size_t at = kids.size();
          if (position == kTreePosFirst) {
            at = 0;
          } else if (position == kTreePosSorted) {
            at = 0;
            while (at < kids.size() && model[kids[at]].text < text) ++at;
          } else if (position >= 0) {
            auto it = std::find(kids.begin(), kids.end(), position);
            if (it != kids.end()) at = size_t(it - kids.begin());
          }
          kids.insert(kids.begin() + std::ptrdiff_t(at), nextID);
          model[nextID].parent = parent;
          model[nextID].text = text;
          ++nextID;
          break;
        }
        case 3: {  // move
          const sint32 id = anyID(), parent = anyID();
          const sint32 position = pick(0, 2) == 0 ? kTreePosLast : anyID();
          const bool ok = model.count(id) && model.count(parent) && id != 0 && !inSubtree(parent, id);
          EXPECT_EQ(tree->MoveNode(id, parent, position), ok) << what;
          if (!ok) break;
          std::vector<sint32>& old = model[model[id].parent].children;
          old.erase(std::find(old.begin(), old.end(), id));
          std::vector<sint32>& kids = model[parent].children;
          size_t at = 0;
          if (position == kTreePosLast) {
            at = kids.size();
          } else if (position > 0) {
            auto it = std::find(kids.begin(), kids.end(), position);
            if (it != kids.end()) at = size_t(it - kids.begin()) + 1;
          }
          kids.insert(kids.begin() + std::ptrdiff_t(at), id);
          model[id].parent = parent;
          break;
        }
        case 4: {  // remove
          const sint32 id = pick(0, 20) == 0 ? 0 : anyID();
          const bool ok = model.count(id) > 0;
          EXPECT_EQ(tree->RemoveNode(id), ok) << what;
          if (!ok) break;
          std::vector<sint32> stack{id};
          std::vector<sint32> gone;
          while (!stack.empty()) {
            const sint32 n = stack.back();
            stack.pop_back();
            for (sint32 c : model[n].children) stack.push_back(c);
            if (std::find(selection.begin(), selection.end(), n) != selection.end()) {
              unselect(n);
              ++notes;
            }
            if (n != 0) gone.push_back(n);
          }
          if (id == 0) {
            model[0].children.clear();
          } else {
            std::vector<sint32>& sib = model[model[id].parent].children;
            sib.erase(std::find(sib.begin(), sib.end(), id));
          }
          for (sint32 n : gone) model.erase(n);
          break;
        }
        case 5: {  // expand or collapse
          const sint32 id = anyID();
          const bool on = pick(0, 1) == 1;
          EXPECT_EQ(tree->SetExpanded(id, on), model.count(id) > 0) << what;
          if (model.count(id) && model[id].expanded != on) {
            model[id].expanded = on;
            ++notes;
          }
          break;
        }
        case 6:
        case 7: {  // select
          const sint32 id = anyID();
          const bool exclusive = pick(0, 1) == 1;
          const bool ok = model.count(id) > 0;
          if (ok) {
            what += " id " + std::to_string(id) + " excl " + std::to_string(exclusive) + " sel";
            for (sint32 s : selection) what += " " + std::to_string(s);
            what += " anc";
            for (sint32 p = model[id].parent; p != -1; p = model[p].parent)
              what += " " + std::to_string(p) + (model[p].expanded ? "+" : "-");
          }
          EXPECT_EQ(tree->SelectNode(id, exclusive), ok) << what;
          if (!ok) break;
          const bool selected = std::find(selection.begin(), selection.end(), id) != selection.end();
          if (selected && selection.size() == 1) break;
          bool changed = false;
          if (!selection.empty() && (exclusive || !multi)) {
            selection.clear();
            changed = true;
          }
          if (std::find(selection.begin(), selection.end(), id) == selection.end()) {
            // A node that is not shown gets all its parents opened (the
            // hidden root shows its children even while collapsed).
            bool shown = true;
            for (sint32 p = model[id].parent; p > 0; p = model[p].parent) shown = shown && model[p].expanded;
            for (sint32 p = model[id].parent; p != -1 && !shown; p = model[p].parent)
              if (!model[p].expanded) {
                model[p].expanded = true;
                ++notes;
              }
            selection.push_back(id);
            changed = true;
          }
          if (changed) ++notes;
          break;
        }
        case 8: {  // deselect, or clear
          if (pick(0, 3) == 0) {
            EXPECT_TRUE(tree->ClearSelection());
            if (!selection.empty()) ++notes;
            selection.clear();
          } else {
            const sint32 id = anyID();
            const bool selected = std::find(selection.begin(), selection.end(), id) != selection.end();
            EXPECT_EQ(tree->DeselectNode(id), selected) << what;
            if (selected) {
              unselect(id);
              ++notes;
            }
          }
          break;
        }
        case 9: {  // rename
          const sint32 id = anyID();
          const std::string text(1, char('a' + pick(0, 7)));
          EXPECT_EQ(tree->SetNodeText(id, cJQString(text.c_str())), model.count(id) > 0) << what;
          if (model.count(id)) model[id].text = text;
          break;
        }
      }
      ASSERT_FALSE(HasFatalFailure());
      ASSERT_EQ(Count(kTreeMsgSelectionChanged) + Count(kTreeMsgNodeExpanded) + Count(kTreeMsgNodeCollapsed), notes)
          << what;
      // Structure, texts, flags.
      for (const auto& [id, m] : model) {
        ASSERT_EQ(tree->GetParentID(id), m.parent) << what << " node " << id;
        ASSERT_EQ(Children(tree, id), m.children) << what << " node " << id;
        ASSERT_EQ(std::string(tree->GetNodeText(id).ToChar()), m.text) << what << " node " << id;
        ASSERT_EQ(tree->IsExpanded(id), m.expanded) << what << " node " << id;
        ASSERT_EQ(tree->IsSelected(id),
                  std::find(selection.begin(), selection.end(), id) != selection.end())
            << what << " node " << id;
      }
      ASSERT_EQ(tree->GetParentID(nextID), -1) << what;
      ASSERT_EQ(tree->GetSelectionCount(), sint32(selection.size())) << what;
      std::vector<sint32> ids(selection.size() + 1, -7);
      tree->GetSelectedIDs(ids.data());
      ids.pop_back();
      ASSERT_EQ(ids, selection) << what;
      ASSERT_EQ(tree->GetFirstSelected(), selection.empty() ? -1 : selection.front()) << what;
      // The rows: the shown nodes in order (the root hidden).
      std::vector<sint32> rows;
      {
        std::vector<sint32> stack(model[0].children.rbegin(), model[0].children.rend());
        while (!stack.empty()) {
          const sint32 n = stack.back();
          stack.pop_back();
          rows.push_back(n);
          if (model[n].expanded) stack.insert(stack.end(), model[n].children.rbegin(), model[n].children.rend());
        }
      }
      if (step % 7 == 0) Frame();
      tree->Relayout();
      ASSERT_EQ(tree->GetRowCount(), sint32(rows.size())) << what;
      for (size_t r = 0; r < rows.size(); ++r) {
        ASSERT_EQ(tree->NodeAtRow(sint32(r)), rows[r]) << what << " row " << r;
        ASSERT_EQ(tree->RowOfNode(rows[r]), sint32(r)) << what;
      }
      ASSERT_EQ(tree->NodeAtRow(sint32(rows.size())), -1) << what;
      ASSERT_GE(tree->GetTopRow(), 0) << what;
      ASSERT_LE(tree->GetTopRow(), std::max(sint32(rows.size()) - 1, 0)) << what;
      if (cIJQWinScrollbar* bar = tree->GetScrollbar(true)) {
        ASSERT_EQ(bar->GetValue(), tree->GetTopRow()) << what;
      }
    }
    owner->RemoveChild(tree);
  }
}
