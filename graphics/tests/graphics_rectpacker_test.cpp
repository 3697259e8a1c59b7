#include <gtest/gtest.h>

#include <vector>

#include "graphics/device/JQRectPacker.h"

namespace {

struct Rect {
  sint32 l, t, r, b;
  bool operator==(const Rect& o) const { return l == o.l && t == o.t && r == o.r && b == o.b; }
};
Rect RectOf(const cJQRectPacker& p, sint32 i) {
  const cJQRectPacker::sNode* n = p.GetNode(i);
  return n ? Rect{n->left, n->top, n->right, n->bottom} : Rect{-1, -1, -1, -1};
}

TEST(RectPacker, WholePageTakesTheRootWithoutSplitting) {
  cJQRectPacker p;
  EXPECT_EQ(p.Reset(256, 256), 0);
  EXPECT_EQ(p.Reset(256, 256), -1);  // not empty
  EXPECT_EQ(p.Insert(256, 256), 0);
  EXPECT_EQ(p.GetNodeCount(), 1);
  EXPECT_EQ(p.GetFreeArea(), 0);
  EXPECT_EQ(p.Insert(1, 1), -1);
}

TEST(RectPacker, SplitsHorizontallyThenVertically) {
  cJQRectPacker p;
  p.Reset(256, 256);
  const sint32 a = p.Insert(100, 50);
  // dw 156 <= dh 206: a 256 x 50 strip (1) over a 256 x 206 remainder (2); the strip is cut
  // vertically into 100 x 50 (3, placed) and 156 x 50 (4).
  EXPECT_EQ(a, 3);
  EXPECT_EQ(RectOf(p, 1), (Rect{0, 0, 256, 50}));
  EXPECT_EQ(RectOf(p, 2), (Rect{0, 50, 256, 256}));
  EXPECT_EQ(RectOf(p, 3), (Rect{0, 0, 100, 50}));
  EXPECT_EQ(RectOf(p, 4), (Rect{100, 0, 256, 50}));
  EXPECT_EQ(p.GetUsedCount(), 1);
  EXPECT_EQ(p.GetFreeArea(), 256 * 256 - 5000);
  // The next rectangle that fits the strip's rest goes there.
  const sint32 b = p.Insert(156, 50);
  EXPECT_EQ(b, 4);
  // A wide one goes below, cut vertically first when the width has more room left.
  const sint32 c = p.Insert(56, 200);  // in 256 x 206: dw 200 > dh 6
  EXPECT_EQ(RectOf(p, c), (Rect{0, 50, 56, 250}));
  EXPECT_EQ(p.Insert(300, 1), -1);
  EXPECT_EQ(p.Insert(1, 300), -1);
  EXPECT_EQ(p.GetUsedCount(), 3);
}

TEST(RectPacker, RemovingMergesBackAndNodesAreReused) {
  cJQRectPacker p;
  p.Reset(256, 256);
  const sint32 a = p.Insert(100, 50);
  p.Remove(a);
  EXPECT_EQ(p.GetUsedCount(), 0);
  EXPECT_EQ(p.GetFreeArea(), 256 * 256);
  const cJQRectPacker::sNode* root = p.GetNode(0);
  EXPECT_EQ(root->first, -1);
  EXPECT_EQ(root->second, -1);
  EXPECT_EQ(p.GetFreeIndices(), (std::vector<sint32>{3, 4, 1, 2}));
  // The same insert again reuses the freed slots instead of growing the array.
  EXPECT_NE(p.Insert(100, 50), -1);
  EXPECT_EQ(p.GetNodeCount(), 5);
  EXPECT_TRUE(p.GetFreeIndices().empty());
}

TEST(RectPacker, RemoveKeepsSplitsWhileASiblingIsUsed) {
  cJQRectPacker p;
  p.Reset(256, 256);
  const sint32 a = p.Insert(100, 50);
  const sint32 b = p.Insert(156, 50);
  p.Remove(a);
  EXPECT_EQ(p.GetNode(1)->first, 3);  // the strip stays split: its second half is used
  p.Remove(b);
  EXPECT_EQ(p.GetNode(0)->first, -1);
  EXPECT_EQ(p.GetFreeArea(), 256 * 256);
}

TEST(RectPacker, RemovingWhatIsNotAPlacedLeafChangesNothing) {
  cJQRectPacker p;
  p.Reset(64, 64);
  const sint32 a = p.Insert(16, 16);
  const sint32 used = p.GetUsedCount(), area = p.GetFreeArea(), nodes = p.GetNodeCount();
  for (sint32 index : {-1, 0 /* split */, 2 /* free leaf */, 99 /* out of range */}) {
    p.Remove(index);
    EXPECT_EQ(p.GetUsedCount(), used) << index;
    EXPECT_EQ(p.GetFreeArea(), area) << index;
    EXPECT_EQ(p.GetNodeCount(), nodes) << index;
  }
  p.Remove(a);
  p.Remove(a);  // twice: the second is a free leaf
  EXPECT_EQ(p.GetUsedCount(), 0);
  EXPECT_EQ(p.GetFreeArea(), 64 * 64);
  p.Clear();
  EXPECT_EQ(p.GetNodeCount(), 0);
  EXPECT_EQ(p.Insert(1, 1), -1);  // no page
}

TEST(RectPacker, SteadyTrafficDoesNotGrowTheNodes) {
  cJQRectPacker p;
  p.Reset(128, 128);
  std::vector<sint32> placed;
  for (int round = 0; round < 50; ++round) {
    for (int i = 0; i < 16; ++i) placed.push_back(p.Insert(32, 32));
    for (sint32 n : placed) ASSERT_NE(n, -1);
    EXPECT_EQ(p.Insert(1, 1), -1);  // the page is full
    for (sint32 n : placed) p.Remove(n);
    placed.clear();
    ASSERT_EQ(p.GetFreeArea(), 128 * 128);
  }
  EXPECT_LE(p.GetNodeCount(), 64);
}

}  // namespace
