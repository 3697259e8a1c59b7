// The tree view drawn through the headless device and read back: the root
// shown and hidden, tree lines, plus and minus boxes of each size, the default
// icons, selected rows, scrolled content, and while a node drag runs the
// insertion band and the drag picture. Without a font (but where a test sets
// one) the text boxes are the 3-pixel stubs of empty texts, so every pixel
// the tests read is a line, a box, an icon or a fill.
#include <gtest/gtest.h>

#include <string>

#include "ui/controls/JQWinTreeView.h"
#include "ui/tests/support/UIControlsStack.h"

using namespace nUITest;
using namespace nJQWin;

namespace {

constexpr uint32 kTreeWhite = 0xFFFFFF, kTreeBlack = 0x000000, kTreePen = 0x00A000;

class TreeDraw : public testing::Test, protected cUIControlsStack {
 protected:
  void SetUp() override {
    StartControls(240, 160);
    ASSERT_FALSE(HasFatalFailure());
    // The ground of the expanded icons, set before the tree makes them.
    ctrl->SetColor(kTreeIconGroundColorID, 200, 200, 200);
    owner = new cLogWin(90, {0, 0, 240, 160});
    ASSERT_TRUE(main->AddChild(owner));
    cJQWinTreeView::ForgetLastClick();
  }
  void TearDown() override {
    tree = nullptr;
    owner = nullptr;
    StopControls();
  }
  void MakeTree(cJQRect area = {0, 0, 200, 120}) {
    tree = new cJQWinTreeView();
    tree->SetID(7);
    tree->SetOwner(owner);
    tree->SetAreaRect(area);
    ASSERT_TRUE(owner->AddChild(tree));
    ASSERT_TRUE(tree->Create());
    tree->SetLinePen(tree->MapRGB(0, 0xA0, 0), 1);
  }
  uint32 Px(sint32 x, sint32 y) const { return At(x, y) & 0xFFFFFF; }
  // A node's stored rectangle in window coordinates (the view starts at the gutters).
  cJQRect InWindow(const cJQRect& r) const {
    const sint32 dx = tree->GetViewRect().left - tree->GetHorizontalOffset(), dy = tree->GetViewRect().top;
    return {r.left + dx, r.top + dy, r.right + dx, r.bottom + dy};
  }
  struct sPixel {
    const char* what;
    sint32 x, y;
    uint32 rgb;
  };
  void ExpectPixels(std::initializer_list<sPixel> pixels) {
    for (const sPixel& p : pixels) EXPECT_EQ(Px(p.x, p.y), p.rgb) << p.what << " at " << p.x << ", " << p.y;
  }

  cJQRefPtr<cLogWin> owner;
  cJQRefPtr<cJQWinTreeView> tree;
};

}  // namespace

TEST_F(TreeDraw, LinesWithTheRootHiddenAndShown) {
  MakeTree();
  // a (with a1, open), b; c's leaf row 0 is checked on its own tree below.
  const sint32 a = tree->AddNode(0, kTreePosLast, cJQString(""), 0);
  tree->AddNode(a, kTreePosLast, cJQString(""), 0);
  tree->AddNode(0, kTreePosLast, cJQString(""), 0);
  tree->SetExpanded(a, true);
  Frame();
  // Box 9, icon column 11: indent 1, one level 13 pixels; rows of 16 from y 3.
  ExpectPixels({
      {"a's box, top left", 4, 6, kTreePen},
      {"a's box, bottom right", 12, 14, kTreePen},
      {"a's minus", 8, 10, kTreePen},
      {"no vertical bar in a minus", 8, 8, kTreeWhite},
      {"the line under an open node, below its icon", 21, 17, kTreePen},
      {"the line of a's following sibling beside a1", 8, 25, kTreePen},
      {"a1's line to its icon", 25, 26, kTreePen},
      {"a1's line from the row top", 21, 20, kTreePen},
      {"nothing below the last child a1", 21, 30, kTreeWhite},
      {"b's line from the row top", 8, 36, kTreePen},
      {"nothing below the last child b", 8, 48, kTreeWhite},
  });
  // The root shown: it takes row 0 at x 0 and its children keep its depth.
  tree->SetStyle(kTreeStyleShowRoot, true);
  Frame();
  ExpectPixels({
      {"the root's box at x 0", 3, 6, kTreePen},
      {"the line under the open root", 8, 15, kTreePen},
      {"a's box one row down, at the same depth", 4, 22, kTreePen},
  });
  // Hidden root with a leaf in row 0: no line above its box centre.
  tree->SetStyle(kTreeStyleShowRoot, false);
  tree->MoveNode(a, 0, kTreePosLast);
  Frame();
  ExpectPixels({
      {"row 0 leaf: nothing above the centre", 8, 5, kTreeWhite},
      {"row 0 leaf: its line to the right", 10, 10, kTreePen},
      {"row 0 leaf: its line down to the next sibling", 8, 16, kTreePen},
  });
}

TEST_F(TreeDraw, PlusAndMinusBoxesOfEachSize) {
  MakeTree();
  tree->SetStyle(kTreeStyleIcons, false);  // no icon indent: the box at x 0
  const sint32 a = tree->AddNode(0, kTreePosLast, cJQString(""), 0);
  tree->AddNode(a, kTreePosLast, cJQString(""), 0);
  struct sCase {
    sint32 box, bar;  // bar: the length of the plus and minus bars less one
  };
  for (const sCase& k : {sCase{7, 2}, sCase{9, 4}, sCase{11, 4}}) {
    SCOPED_TRACE(testing::Message() << "box " << k.box);
    tree->SetBoxSize(k.box);
    tree->SetExpanded(a, false);
    Frame();
    const sint32 left = 3, top = 3 + (16 - k.box) / 2;
    const sint32 cx = left + k.box / 2, cy = top + k.box / 2, h = k.bar / 2;
    ExpectPixels({
        {"frame top left", left, top, kTreePen},
        {"frame bottom right", left + k.box - 1, top + k.box - 1, kTreePen},
        {"inside the frame", left + 1, top + 1, kTreeWhite},
        {"bar left end", cx - h, cy, kTreePen},
        {"bar right end", cx + h, cy, kTreePen},
        {"before the bar", cx - h - 1, cy, kTreeWhite},
        {"after the bar", cx + h + 1, cy, kTreeWhite},
        {"plus: vertical bar top", cx, cy - h, kTreePen},
        {"plus: vertical bar bottom", cx, cy + h, kTreePen},
        {"plus: above the vertical bar", cx, cy - h - 1, kTreeWhite},
    });
    tree->SetExpanded(a, true);
    Frame();
    ExpectPixels({{"minus: the centre", cx, cy, kTreePen}, {"minus: no vertical bar", cx, cy - h, kTreeWhite}});
  }
}

TEST_F(TreeDraw, DefaultIconsAndSelectedRows) {
  MakeTree();
  const sint32 a = tree->AddNode(0, kTreePosLast, cJQString(""), 0);
  const sint32 b = tree->AddNode(0, kTreePosLast, cJQString(""), 0);
  tree->AddNode(b, kTreePosLast, cJQString(""), 0);
  tree->SetExpanded(b, true);
  // An icon past the table draws nothing, as -1 does.
  const sint32 c = tree->AddNodeWithIcons(0, kTreePosLast, cJQString(""), 99, -1, 99, 99);
  Frame();
  cJQRect icon, text;
  ASSERT_TRUE(tree->GetNodeRects(a, nullptr, &icon, &text));
  cJQRect i = InWindow(icon), t = InWindow(text);
  EXPECT_EQ(i.Width(), 11);
  ExpectPixels({
      {"icon 0", i.left + 5, i.top + 5, 0x000096},
      {"an unselected text box", t.left + 1, t.top + 8, kTreeWhite},
  });
  ASSERT_TRUE(tree->GetNodeRects(b, nullptr, &icon, nullptr));
  i = InWindow(icon);
  ExpectPixels({
      {"icon 2: the triangle's top middle", i.left + 5, i.top + 1, 0x000096},
      {"icon 2: the ground in a lower corner", i.left, i.top + 10, 0xC8C8C8},
  });
  EXPECT_TRUE(tree->GetNodeRects(c, nullptr, &icon, nullptr));
  EXPECT_TRUE(icon.IsEmpty());
  tree->SelectNode(a, true);
  tree->SelectNode(b, true);
  tree->SetStyle(kTreeStyleMultiSelect, true);
  tree->SelectNode(a, false);
  Frame();
  ASSERT_TRUE(tree->GetNodeRects(a, nullptr, &icon, &text));
  i = InWindow(icon);
  t = InWindow(text);
  ExpectPixels({
      {"icon 1 of a selected node", i.left + 5, i.top + 5, 0xDC0000},
      {"a selected text box", t.left + 1, t.top + 8, kTreeBlack},
  });
  ASSERT_TRUE(tree->GetNodeRects(b, nullptr, &icon, nullptr));
  i = InWindow(icon);
  ExpectPixels({{"icon 3: the triangle", i.left + 5, i.top + 1, 0xDC0000}});
}

TEST_F(TreeDraw, ScrolledContentMovesUp) {
  MakeTree({0, 0, 200, 100});
  std::vector<sint32> ids;
  for (int i = 0; i < 20; ++i) ids.push_back(tree->AddNode(0, kTreePosLast, cJQString(""), 0));
  tree->SelectNode(ids[2], true);
  Frame();
  cJQRect text;
  ASSERT_TRUE(tree->GetNodeRects(ids[2], nullptr, nullptr, &text));
  const cJQRect before = InWindow(text);
  EXPECT_EQ(before.top, 3 + 32);
  EXPECT_EQ(Px(before.left + 1, before.top + 8), kTreeBlack);
  Wheel(20, 20, -120);
  Pump();
  Frame();
  EXPECT_EQ(tree->GetTopRow(), 1);
  EXPECT_EQ(Px(before.left + 1, before.top + 8), kTreeWhite);
  EXPECT_EQ(Px(before.left + 1, before.top - 16 + 8), kTreeBlack);
}

TEST_F(TreeDraw, TheInsertionBandAndTheDragPicture) {
  UseFont(12);
  MakeTree();
  const sint32 a = tree->AddNode(0, kTreePosLast, cJQString("a"), 0);
  const sint32 target = tree->AddNode(0, kTreePosLast, cJQString("wwwwwwwwwwwwwwwwwwww"), 0);
  tree->SetRowHeight(16);
  Frame();
  owner->takes.insert(kTreeMsgDragQuery);
  bool seen = false;
  const sint32 px = 150, py = 3 + 16 + 1;  // within a quarter row of the target's top: above
  std::vector<uint32> shot;
  owner->onMessage = [&](cLogWin*, cJQWinMessage* m) {
    if (m->type == kTreeMsgDragQuery) *reinterpret_cast<uint8*>(uintptr_t(m->p2)) = 1;
    if (m->type == kTreeMsgSelectionChanged && tree->GetFirstSelected() == target && tree->IsDropAbove() && !seen) {
      seen = true;
      Frame();
      shot = pixels;
    }
  };
  Push(WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(35, 3 + 8));
  Push(WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(px, py));
  Push(WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(px, py));
  Push(WM_LBUTTONUP, 0, MAKELPARAM(px, py));
  Pump();
  ASSERT_TRUE(seen);
  pixels = shot;
  const sint32 rowTop = 3 + 16;
  // The band: the selected background from the row top down a quarter of the row.
  ExpectPixels({
      {"the band at the left", 5, rowTop + 1, kTreeBlack},
      {"the band's last line", 5, rowTop + 3, kTreeBlack},
      {"below the band", 5, rowTop + 5, kTreeWhite},
      {"the target's text box: the average of the two backgrounds", 3 + 27 + 1, rowTop + 12, 0x7F7F7F},
  });
  // The picture of "a" under the pointer: white, its icon 0 at (0, 2).
  ExpectPixels({
      {"the dragged node's icon", px + 5, py + 7, 0x000096},
      {"the picture's ground", px + 12, py + 1, kTreeWhite},
  });
  EXPECT_EQ(owner->Of(kTreeMsgNodesDropped).size(), 1u);
  EXPECT_EQ(tree->GetFirstSelected(), a);
}
