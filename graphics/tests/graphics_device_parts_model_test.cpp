// Reference models driven by seeded cases through the real entry points: the rectangle
// packer's tree (placement order, splits, merges and slot reuse), the index-list optimiser at
// the 16-bit limits, state-block records decoded byte by byte and applied against the
// device's own state, the cube-texel direction and hue/saturation/value conversion against
// direct formulas, and memory-texture levels through their locks.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <map>
#include <cmath>
#include <cstring>
#include <iterator>
#include <limits>
#include <numeric>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "graphics/JQGraphic4Errors.h"
#include "graphics/device/JQGraphic4DX9Driver.h"
#include "graphics/device/JQGraphic4DeviceStateDX.h"
#include "graphics/device/JQGraphic4PixelFormat.h"
#include "graphics/device/JQGraphic4StateBlockDX.h"
#include "graphics/device/JQGraphic4Utility.h"
#include "graphics/device/JQGraphic4VertexBufferOptimizer.h"
#include "graphics/device/JQRectPacker.h"
#include "graphics/resources/JQGraphic4MemorySurface.h"
#include "graphics/tests/support/DriverDeviceSetup.h"
#include "graphics/tests/support/GraphicsDeviceDouble.h"
#include "platform/d3d9/JQD3D9.h"

namespace device_parts_model {

// ---- Rectangle packer ----------------------------------------------------------------------

// The packer's rules written out on their own: a node array, a stack of free slots, and the
// recursive placement with its split rule.
struct RefPacker {
  // Edges are half-open, so width is r - l. An index of -1 means no parent or no child; a node has
  // both children or neither, and only a leaf can be used.
  struct Node {
    sint32 l = 0, t = 0, r = 0, b = 0, parent = -1, first = -1, second = -1;
    bool used = false;
  };
  sint32 used = 0;
  // Kept in 64 bits and reduced only by placed rectangles; splitting a node does not change it.
  sint64 freeArea = 0;
  std::vector<Node> nodes;
  std::vector<sint32> freeSlots;

  // The root must get index 0, because Insert starts there. That holds only with an empty node
  // array and free list, so a used model has to be replaced by a fresh one before another Reset.
  void Reset(sint32 w, sint32 h) {
    freeArea = sint64(w) * h;
    Add(0, 0, w, h, -1);
  }
  // Slots are reused last freed first, and the array grows only when none is free. The order
  // matters because the test compares node indices, not just rectangles.
  sint32 Add(sint32 l, sint32 t, sint32 w, sint32 h, sint32 parent) {
    sint32 i;
    if (!freeSlots.empty()) {
      i = freeSlots.back();
      freeSlots.pop_back();
    } else {
      i = sint32(nodes.size());
      nodes.emplace_back();
    }
    nodes[i] = Node{l, t, l + w, t + h, parent, -1, -1, false};
    return i;
  }
  // Depth-first search that tries the first child before the second and returns the placed leaf or
  // -1. Sizes are unsigned, so a request of -1 becomes 4294967295 and fails the size check at the
  // root.
  sint32 Place(sint32 i, uint32 w, uint32 h) {
    // A copy, not a reference: Add may grow the array and move the nodes while this one is still
    // being read.
    const Node n = nodes[i];
    const uint32 nw = uint32(n.r - n.l), nh = uint32(n.b - n.t);
    if (nw < w || nh < h) return -1;
    if (n.first != -1) {
      const sint32 r = Place(n.first, w, h);
      return r != -1 ? r : Place(n.second, w, h);
    }
    if (n.used) return -1;
    if (nw == w && nh == h) {
      nodes[i].used = true;
      return i;
    }
    const sint32 dw = sint32(nw - w), dh = sint32(nh - h);
    sint32 a, b;
    // The cut runs along the side with more space left over, and a tie cuts into rows. For 25x20
    // in a 100x60 page, 75 > 40 gives columns of 25x60 and 75x60; inside the first, 0 > 40 fails,
    // giving rows of 25x20 and 25x40.
    if (dw > dh) {
      a = Add(n.l, n.t, sint32(w), sint32(nh), i);
      b = Add(n.l + sint32(w), n.t, dw, sint32(nh), i);
    } else {
      a = Add(n.l, n.t, sint32(nw), sint32(h), i);
      b = Add(n.l, n.t + sint32(h), sint32(nw), dh, i);
    }
    nodes[i].first = a;
    nodes[i].second = b;
    // The first part now matches the request in one direction, so at most one more split follows
    // before an exact fit; this call cannot fail.
    return Place(a, w, h);
  }
  sint32 Insert(sint32 w, sint32 h) {
    const sint32 r = Place(0, uint32(w), uint32(h));
    // The counters move only on success, so a refused request leaves the model as it was.
    if (r != -1) ++used, freeArea -= sint64(w) * h;
    return r;
  }
  // Frees a leaf, then walks up and folds each pair of free, unsplit children back into their
  // parent. After a lone 25x20 in a 100x60 page, node 3 is freed: slots 3 and 4 are pushed, then 1
  // and 2, so the next Add takes slot 2. The caller must pass a placed leaf.
  void Remove(sint32 i) {
    Node& n = nodes[i];
    n.used = false;
    --used;
    freeArea += sint64(n.r - n.l) * (n.b - n.t);
    for (sint32 p = n.parent; p != -1; p = nodes[p].parent) {
      const Node& a = nodes[nodes[p].first];
      const Node& b = nodes[nodes[p].second];
      // One child in use or still split ends the walk: the parent then stays split, so no ancestor
      // can merge either.
      if (a.used || b.used || a.first != -1 || b.first != -1) break;
      freeSlots.push_back(nodes[p].first);
      freeSlots.push_back(nodes[p].second);
      nodes[p].first = nodes[p].second = -1;
    }
  }
};

// The tree reachable from the root is the reference's, node for node, and the free slots and
// counters agree.
void ExpectSameTree(const cJQRectPacker& got, const RefPacker& want, const std::string& what) {
  // The cheap totals come first, so a mismatch there is reported before any node is looked at.
  ASSERT_EQ(got.GetUsedCount(), want.used) << what;
  ASSERT_EQ(got.GetFreeArea(), want.freeArea) << what;
  // Counts free slots too, as the node array does not shrink when nodes merge.
  ASSERT_EQ(got.GetNodeCount(), sint32(want.nodes.size())) << what;
  // Compared in order, since the order decides which slot the next split takes.
  ASSERT_EQ(got.GetFreeIndices(), want.freeSlots) << what;
  // Walks from the root and so skips free slots, whose old contents in the reference mean nothing.
  std::vector<sint32> todo{0};
  while (!todo.empty()) {
    const sint32 i = todo.back();
    todo.pop_back();
    const cJQRectPacker::sNode* n = got.GetNode(i);
    ASSERT_NE(n, nullptr) << what << ": node " << i;
    const RefPacker::Node& m = want.nodes[i];
    ASSERT_EQ(n->left, m.l) << what << ": node " << i;
    ASSERT_EQ(n->top, m.t) << what << ": node " << i;
    ASSERT_EQ(n->right, m.r) << what << ": node " << i;
    ASSERT_EQ(n->bottom, m.b) << what << ": node " << i;
    ASSERT_EQ(n->parent, m.parent) << what << ": node " << i;
    ASSERT_EQ(n->first, m.first) << what << ": node " << i;
    ASSERT_EQ(n->second, m.second) << what << ": node " << i;
    ASSERT_EQ(n->used != 0, m.used) << what << ": node " << i;
    if (m.first != -1) todo.push_back(m.first), todo.push_back(m.second);
  }
}

// From the packer alone: the leaves tile the page exactly (inside it, none overlapping, areas
// adding up), and the placed leaves' area is the page less the free area.
void ExpectLeavesTileThePage(const cJQRectPacker& p, sint32 pw, sint32 ph, const std::string& what) {
  // Uses no reference model: leaves that lie inside the page, do not overlap and add up to its
  // area must cover it exactly. This would catch a mistake shared by the packer and RefPacker.
  struct R {
    sint32 l, t, r, b;
    bool used;
  };
  std::vector<R> leaves;
  std::vector<sint32> todo{0};
  while (!todo.empty()) {
    const cJQRectPacker::sNode* n = p.GetNode(todo.back());
    todo.pop_back();
    ASSERT_NE(n, nullptr) << what;
    if (n->first != -1) {
      ASSERT_NE(n->second, -1) << what << ": a node has both children or none";
      todo.push_back(n->first), todo.push_back(n->second);
    } else {
      ASSERT_EQ(n->second, -1) << what << ": a node has both children or none";
      leaves.push_back({n->left, n->top, n->right, n->bottom, n->used != 0});
    }
  }
  sint64 area = 0, usedArea = 0;
  sint32 usedCount = 0;
  for (size_t i = 0; i < leaves.size(); ++i) {
    const R& a = leaves[i];
    // Edges may coincide (l == r), because a request with a zero side is accepted and leaves an
    // empty leaf.
    ASSERT_TRUE(a.l >= 0 && a.t >= 0 && a.r <= pw && a.b <= ph && a.l <= a.r && a.t <= a.b)
        << what << ": leaf (" << a.l << "," << a.t << ")-(" << a.r << "," << a.b << ") leaves the page";
    area += sint64(a.r - a.l) * (a.b - a.t);
    if (a.used) usedArea += sint64(a.r - a.l) * (a.b - a.t), ++usedCount;
    for (size_t j = i + 1; j < leaves.size(); ++j) {
      const R& b = leaves[j];
      // Strict comparisons, so rectangles that merely share an edge do not count as overlapping.
      const bool overlap = a.l < b.r && b.l < a.r && a.t < b.b && b.t < a.b;
      ASSERT_FALSE(overlap) << what << ": (" << a.l << "," << a.t << ")-(" << a.r << "," << a.b << ") and (" << b.l
                            << "," << b.t << ")-(" << b.r << "," << b.b << ") overlap";
    }
  }
  ASSERT_EQ(area, sint64(pw) * ph) << what;
  ASSERT_EQ(usedCount, p.GetUsedCount()) << what;
  // Ties the free-area counter to the real leaves, so it cannot drift over many inserts and
  // removals.
  ASSERT_EQ(usedArea, sint64(pw) * ph - p.GetFreeArea()) << what;
}

TEST(RectPackerPartsModel, SeededTrafficFollowsTheReferenceTree) {
  struct Page {
    sint32 w, h;
  };
  // Sixty seeds over seven pages give each page at least eight runs; the 1x1 and the very narrow
  // page exercise the smallest splits.
  static const Page kPages[] = {{1, 1}, {7, 13}, {64, 64}, {256, 256}, {300, 200}, {1024, 512}, {40, 1000}};
  for (uint32 seed = 1; seed <= 60; ++seed) {
    // A fixed seed per run makes a failure repeatable from the seed and step in its message.
    std::mt19937 rng(81230 + seed);
    const Page page = kPages[seed % 7];
    cJQRectPacker p;
    RefPacker ref;
    ASSERT_EQ(p.Reset(page.w, page.h), 0);
    ref.Reset(page.w, page.h);
    std::vector<sint32> placed;
    // Picks one side of a request. Half the draws are small, so that pages fill with many
    // rectangles; the rest aim at the edges: the full side, too large, and zero or one.
    const auto pick = [&](sint32 limit) -> sint32 {
      switch (rng() % 8) {
        case 0: return limit;                                 // exactly the page's side
        case 1: return limit + 1 + sint32(rng() % 8);         // larger than the page
        case 2: return sint32(rng() % 2);                     // empty or one
        case 3: return 1 + sint32(rng() % uint32(limit));     // anywhere up to the page
        // The max keeps the divisor at 1 or more: a page side below 6 gives limit / 6 = 0, and a
        // remainder by zero is undefined.
        default: return 1 + sint32(rng() % uint32(std::max(1, limit / 6)));  // small
      }
    };
    for (int step = 0; step < 400; ++step) {
      const uint32 op = rng() % 100;
      std::string what = "seed " + std::to_string(seed) + " step " + std::to_string(step);
      // Out of 100 draws, 60 insert, 35 remove, 3 remove something that is not placed and 2 clear;
      // with nothing placed it is always an insert.
      if (op < 60 || placed.empty()) {
        const sint32 w = pick(page.w), h = pick(page.h);
        what += " insert " + std::to_string(w) + "x" + std::to_string(h);
        const sint32 got = p.Insert(w, h), want = ref.Insert(w, h);
        // The same index is required, not just the same success, so the search order and slot
        // reuse are checked as well.
        ASSERT_EQ(got, want) << what;
        if (got != -1) {
          const cJQRectPacker::sNode* n = p.GetNode(got);
          ASSERT_EQ(n->right - n->left, w) << what;
          ASSERT_EQ(n->bottom - n->top, h) << what;
          placed.push_back(got);
        }
      } else if (op < 95) {
        const size_t k = rng() % placed.size();
        const sint32 i = placed[k];
        placed.erase(placed.begin() + k);
        what += " remove " + std::to_string(i);
        p.Remove(i);
        ref.Remove(i);
      } else if (op < 98) {
        // Indices that are not placed rectangles: a split node, a merged slot, out of range.
        const sint32 i = rng() % 3 == 0 ? sint32(ref.nodes.size()) + 3 : sint32(rng() % ref.nodes.size());
        const bool placedLeaf = std::find(placed.begin(), placed.end(), i) != placed.end();
        // Nothing has been changed at this point, so leaving the step without the comparisons
        // below loses nothing.
        if (placedLeaf) continue;
        what += " remove unplaced " + std::to_string(i);
        // Only the packer gets this call; the comparison after it then shows that the packer
        // ignored the index.
        p.Remove(i);
      } else {
        what += " clear";
        p.Clear();
        EXPECT_EQ(p.GetNodeCount(), 0);
        EXPECT_EQ(p.Insert(1, 1), -1) << "an empty packer has no page";
        ASSERT_EQ(p.Reset(page.w, page.h), 0);
        // The model is replaced, not just reset, so that its root is again node 0 and its free
        // list is empty.
        ref = RefPacker();
        ref.Reset(page.w, page.h);
        placed.clear();
      }
      // Run after every step, so a failure names the operation that caused it and not a later one.
      ASSERT_NO_FATAL_FAILURE(ExpectSameTree(p, ref, what));
      ASSERT_NO_FATAL_FAILURE(ExpectLeavesTileThePage(p, page.w, page.h, what));
    }
    // Emptying the page merges everything back into a free root.
    for (const sint32 i : placed) p.Remove(i), ref.Remove(i);
    // Removal in placement order differs from the random order above and has to reach the same
    // single root.
    ASSERT_NO_FATAL_FAILURE(ExpectSameTree(p, ref, "seed " + std::to_string(seed) + " emptied"));
    const cJQRectPacker::sNode* root = p.GetNode(0);
    EXPECT_EQ(root->first, -1);
    EXPECT_EQ(root->used, 0);
    EXPECT_EQ(p.GetFreeArea(), page.w * page.h);
    // Everything but the root is on the free list, so no slot was lost in the merges.
    EXPECT_EQ(sint32(p.GetFreeIndices().size()), p.GetNodeCount() - 1);
  }
}

TEST(RectPackerPartsModel, RefusalChangesNothing) {
  // A page filled with a grid of unequal rectangles, then requests that fit nowhere.
  cJQRectPacker p;
  p.Reset(100, 60);
  std::vector<sint32> placed;
  // Twelve rectangles of 25x20 are 6000 units, the whole 100x60 page in four columns of three, so
  // each insert must succeed.
  for (sint32 i = 0; i < 12; ++i) {
    const sint32 r = p.Insert(25, 20);
    ASSERT_NE(r, -1);
    placed.push_back(r);
  }
  // With every other rectangle still placed, the sibling of this leaf is in use, so nothing merges
  // and the hole keeps its node.
  p.Remove(placed[5]);  // one 25 x 20 hole
  const std::vector<sint32> freeBefore = p.GetFreeIndices();
  const sint32 nodesBefore = p.GetNodeCount(), areaBefore = p.GetFreeArea();
  // One unit too wide, one too high, wider than the page, higher than the page, and a negative
  // value on each side; none may split a node before being refused.
  for (const auto& [w, h] : {std::pair{26, 20}, {25, 21}, {101, 1}, {1, 61}, {-1, 5}, {5, -1}}) {
    EXPECT_EQ(p.Insert(w, h), -1) << w << "x" << h;
    EXPECT_EQ(p.GetNodeCount(), nodesBefore);
    EXPECT_EQ(p.GetFreeIndices(), freeBefore);
    EXPECT_EQ(p.GetFreeArea(), areaBefore);
    EXPECT_EQ(p.GetUsedCount(), 11);
  }
  // The hole is taken again, by the same node.
  EXPECT_EQ(p.Insert(25, 20), placed[5]);
}

// ---- Index-list optimiser at the 16-bit limits ----------------------------------------------

std::multiset<std::vector<uint16>> TrianglesOf(const std::vector<uint16>& list) {
  // Each triangle as its rotation starting at its smallest index: the winding is kept.
  std::multiset<std::vector<uint16>> out;
  for (size_t i = 0; i + 2 < list.size(); i += 3) {
    std::vector<uint16> t{list[i], list[i + 1], list[i + 2]};
    // With indices 5, 2, 9 the result is 2, 9, 5, the same as for 9, 5, 2; the reversed 9, 2, 5
    // becomes 2, 5, 9 and stays different.
    std::rotate(t.begin(), std::min_element(t.begin(), t.end()), t.end());
    // A multiset keeps repeated triangles, so losing one of two equal triangles is noticed.
    out.insert(t);
  }
  return out;
}

// A strip-like mesh over [low, high]: every index of the range used, with seeded jitter and
// some degenerate triangles.
std::vector<uint16> MeshOver(uint32 low, uint32 high, uint32 triangles, uint32 seed) {
  std::mt19937 rng(seed);
  std::vector<uint16> list;
  const uint32 span = high - low + 1;
  for (uint32 t = 0; t < triangles; ++t) {
    // The remainder by the span wraps long meshes around, so no index leaves low..high even when
    // there are more triangles than the range needs.
    const uint32 a = low + (t * 3) % span;
    uint32 b = low + (t * 3 + 1 + rng() % 4) % span, c = low + (t * 3 + 2 + rng() % 7) % span;
    // About one triangle in twenty repeats a corner, and one in fifty shrinks to a single index.
    if (rng() % 20 == 0) b = a;
    if (rng() % 50 == 0) c = b = a;
    list.insert(list.end(), {uint16(a), uint16(b), uint16(c)});
  }
  // Both ends are written in by hand, so the list spans exactly low..high whatever the random
  // offsets produced, and the accepted and refused ranges below are exact.
  list[0] = uint16(low);
  list[list.size() - 1] = uint16(high);
  return list;
}

TEST(IndexOptimizerPartsModel, RangesAtTheTopOfSixteenBits) {
  struct Case {
    uint32 low, high, triangles;
    bool accepted;
  };
  // The limits are a span of at most 50000 values and at least 4 triangles: 65535 - 15536 + 1 =
  // 50000 passes and one value more does not.
  const Case cases[] = {
      {15536, 65535, 17000, true},    // 50000 values ending at 65535
      {15535, 65535, 17000, false},   // 50001 values
      {65531, 65535, 4, true},        // the fewest triangles, at the very top
      {65000, 65535, 3, false},       // too few triangles
      {0, 49999, 50000, true},        // both limits at once
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.low << ".." << c.high << ", " << c.triangles << " triangles");
    const std::vector<uint16> list = MeshOver(c.low, c.high, c.triangles, c.low ^ c.triangles);
    // Works on a copy, as the optimiser rewrites the list in place and the original is needed for
    // comparison.
    std::vector<uint16> faces = list;
    ASSERT_EQ(OptimizeIndexList(c.triangles, faces.data()), c.accepted);
    if (!c.accepted) {
      // A refusal must leave the caller's list untouched.
      EXPECT_EQ(faces, list);
    } else {
      // Triangles may change places and start at another corner, but the set and the winding have
      // to stay.
      EXPECT_EQ(TrianglesOf(faces), TrianglesOf(list));
    }
    std::vector<uint16> both = list;
    const uint32 range = c.high - c.low + 1;
    // Prefilled with -7, which is no valid index, so an entry the optimiser skips shows up in the
    // sorted comparison.
    std::vector<sint32> remap(range, -7);
    uint32 tris = 0, verts = 0;
    ASSERT_EQ(OptimizeIndexListAndVertices(c.triangles, both.data(), remap.data(), &tris, &verts), c.accepted);
    if (!c.accepted) {
      EXPECT_EQ(both, list);
      EXPECT_EQ(tris, 0u);
      continue;
    }
    EXPECT_EQ(tris, c.triangles);
    EXPECT_EQ(verts, range);
    std::vector<sint32> sorted = remap;
    // Sorted, the remap must read low, low + 1, ... high: each old vertex appears exactly once,
    // none lost or doubled.
    std::sort(sorted.begin(), sorted.end());
    std::vector<sint32> expect(range);
    std::iota(expect.begin(), expect.end(), sint32(c.low));
    ASSERT_EQ(sorted, expect) << "the remap is a permutation of the range";
    std::vector<uint16> back;
    // The remap goes from new vertex to old and is indexed from the low end: with low 15536, new
    // index 15540 reads entry 4.
    for (const uint16 i : both) {
      // Checked before the subtraction, which would wrap to a huge position for an index below the
      // range.
      ASSERT_GE(i, c.low);
      back.push_back(uint16(remap[i - c.low]));
    }
    EXPECT_EQ(TrianglesOf(back), TrianglesOf(list)) << "the new vertex order maps back onto the old triangles";
  }
}

// ---- Utility functions ----------------------------------------------------------------------

TEST(GraphicsUtilityPartsModel, CubeTexelDirectionsFollowTheFaceTable) {
  std::mt19937 rng(81270);
  for (int round = 0; round < 5000; ++round) {
    // Values 6 and 7 name no cube face; the expected direction for them is all zeros.
    const uint32 face = rng() % 8;
    // The edge starts at 2 because half of it is the divisor: an edge of 1 would give h = 0.
    const sint32 edge = 2 + sint32(rng() % 300);
    const sint32 x = sint32(rng() % uint32(edge)), y = sint32(rng() % uint32(edge));
    const sint32 h = edge / 2;
    // Texel 0 maps to -1 and texel h to 0. With edge 4 the last texel gives (3 - 2) / 2 = 0.5;
    // with edge 5, h is still 2 and the last one gives exactly 1.
    const double u = double(x - h) / h, v = double(y - h) / h;
    double want[3] = {0, 0, 0};
    switch (face) {
      case 0: want[0] = 1, want[1] = v, want[2] = u; break;
      case 1: want[0] = -1, want[1] = v, want[2] = u; break;
      case 2: want[0] = u, want[1] = 1, want[2] = v; break;
      case 3: want[0] = u, want[1] = -1, want[2] = v; break;
      case 4: want[0] = u, want[1] = v, want[2] = 1; break;
      case 5: want[0] = u, want[1] = v, want[2] = -1; break;
      default: break;
    }
    float got[3] = {7, 7, 7};
    // The function returns its output pointer; the starting 7s would reveal a component it did not
    // write.
    ASSERT_EQ(CubeMapTexelDirection(got, face, x, y, edge), got);
    for (int k = 0; k < 3; ++k)
      ASSERT_NEAR(got[k], want[k], 1e-6) << "face " << face << " texel " << x << "," << y << " edge " << edge;
  }
}

// The textbook six-sector conversion, in double precision.
void TextbookHsv(double hue, double s, double v, double out[3]) {
  // The remainder keeps the sign of the hue, so -30 stays -30 and needs 360 added to become 330.
  double h = std::fmod(hue, 360.0);
  if (h < 0) h += 360.0;
  const double sector = h / 60.0;
  // A tiny negative hue plus 360 can round to 360 itself, which is sector 6; the remainder brings
  // it back to 0, inside the table.
  const int i = int(std::floor(sector)) % 6;
  const double f = sector - std::floor(sector);
  const double p = v * (1 - s), q = v * (1 - s * f), t = v * (1 - s * (1 - f));
  // Each row is one sector's red, green and blue. Hue 30 with full saturation and value is sector
  // 0 with f = 0.5, so t = 0.5 and the colour is (1, 0.5, 0).
  const double table[6][3] = {{v, t, p}, {q, v, p}, {p, v, t}, {p, q, v}, {t, p, v}, {v, p, q}};
  std::copy(table[i], table[i] + 3, out);
}

TEST(GraphicsUtilityPartsModel, HueSaturationValueMatchesTheTextbookConversion) {
  std::mt19937 rng(81271);
  std::uniform_real_distribution<float> unit(0.0f, 1.0f);
  // A quarter of the rounds use whole degrees from -2000 to 2320, a quarter exact multiples of 60
  // from -360 to 360, and the rest anything between -720 and 720.
  for (int round = 0; round < 20000; ++round) {
    float hue;
    switch (round % 4) {
      case 0: hue = float(sint32(rng() % 4321) - 2000); break;            // whole degrees, negative too
      case 1: hue = float(60 * sint32(rng() % 13) - 360); break;          // sector borders
      default: hue = std::uniform_real_distribution<float>(-720.0f, 720.0f)(rng); break;
    }
    // Full saturation is forced every ninth round and full value every eleventh, since random
    // draws would hardly ever hit exactly 1.
    const float s = round % 9 == 0 ? 1.0f : unit(rng), v = round % 11 == 0 ? 1.0f : unit(rng);
    double want[3];
    TextbookHsv(hue, s, v, want);
    float got[3] = {-1, -1, -1};
    ASSERT_EQ(HueSaturationValueToRGB(got, hue, s, v), got);
    for (int k = 0; k < 3; ++k)
      ASSERT_NEAR(got[k], want[k], 2e-4) << "hue " << hue << " s " << s << " v " << v << " channel " << k;
  }
}

TEST(GraphicsUtilityPartsModel, HugeAndNonFiniteHuesStayInsideTheColour) {
  // Past about 1e20 degrees the float remainder of the hue is no longer below 360 (negative or
  // far beyond), which would put the sector index outside 0-2 and the channels in front of the
  // colour; such hues are reduced exactly, and a hue without a value counts as 0 (red).
  constexpr float kGuard = -123.0f;
  const float kHues[] = {3.80221099e+21f, -9.31948462e+23f, 1.28440907e+26f, -1.41673224e+32f, 6.15278101e+37f,
                         std::numeric_limits<float>::max(), -std::numeric_limits<float>::max(),
                         std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
                         std::numeric_limits<float>::quiet_NaN()};
  for (const float hue : kHues) {
    float buffer[7];
    std::fill(std::begin(buffer), std::end(buffer), kGuard);
    // The colour takes cells 2 to 4, leaving two guard cells on each side to catch a write through
    // a wrong channel index.
    float* rgb = buffer + 2;
    HueSaturationValueToRGB(rgb, hue, 0.75f, 0.5f);
    for (const int k : {0, 1, 5, 6}) ASSERT_EQ(buffer[k], kGuard) << "hue " << hue << ": written outside at " << k;
    // With saturation 0.75 and value 0.5 the lower channels are 0.5 * (1 - 0.75) = 0.125.
    double want[3] = {0.5, 0.125, 0.125};  // hue 0 for hues without a value
    // The remainder is taken in double precision, where fmod is exact for any finite float;
    // infinities and NaN keep the red set above.
    if (std::isfinite(hue)) TextbookHsv(std::fmod(double(hue), 360.0), 0.75, 0.5, want);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(rgb[k], want[k], 2e-4) << "hue " << hue << " channel " << k;
  }
}

// ---- Memory textures --------------------------------------------------------------------------

cIJQGraphic4PixelFormat* FormatOf(uint32 f) { return JQGetPixelFormatTable()->GetByFormat(f); }

// Builds a chain of one to five levels over plain buffers, then writes through each level's lock
// and inspects the buffers directly, padding included.
TEST(MemoryTexturePartsModel, SeededChainsLockEveryLevelOverTheCallersMemory) {
  using namespace nJQD3D9;
  std::mt19937 rng(81220);
  struct Fmt {
    uint32 format, bytes;
  };
  static const Fmt kFormats[] = {{D3DFMT_A8R8G8B8, 4}, {D3DFMT_R5G6B5, 2}, {D3DFMT_L8, 1}};
  for (int round = 0; round < 40; ++round) {
    const Fmt fmt = kFormats[rng() % 3];
    uint32 w = 1 + rng() % 70, h = 1 + rng() % 50;
    const uint32 levels = 1 + rng() % 5;
    struct Level {
      uint32 w, h;
      sint32 pitch;
      std::vector<uint8> memory;
    };
    std::vector<Level> chain;
    for (uint32 l = 0; l < levels; ++l) {
      const sint32 pitch = sint32(w * fmt.bytes + (rng() % 3) * 4);  // rows may carry padding
      // The whole chain exists before any address is handed over. The texture works on these
      // buffers without a copy, so they have to stay in place while it is in use.
      chain.push_back({w, h, pitch, std::vector<uint8>(size_t(pitch) * h, 0)});
      // Sides halve, rounding down, and stop at 1: 70x50 is followed by 35x25, 17x12, 8x6 and 4x3.
      w = std::max(1u, w / 2), h = std::max(1u, h / 2);
    }
    cJQRefPtr<cJQGraphic4MemoryTexture> t(new cJQGraphic4MemoryTexture());
    EXPECT_FALSE(t->IsCreated());
    // Level 0 comes with Create and brings the pixel format; the smaller levels are added after
    // it, in order.
    t->Create(chain[0].memory.data(), FormatOf(fmt.format), chain[0].w, chain[0].h, chain[0].pitch);
    for (uint32 l = 1; l < levels; ++l)
      t->AddLevel(chain[l].memory.data(), chain[l].w, chain[l].h, chain[l].pitch);
    ASSERT_EQ(t->GetLevelCount(), levels);
    EXPECT_EQ(t->GetPool(), D3DPOOL_SCRATCH);
    EXPECT_EQ(t->GetPixelFormat(), FormatOf(fmt.format));
    // Only index 0 is valid as the second argument, and only levels below the count; others give
    // null.
    EXPECT_EQ(t->GetLevelSurface(0, 1), nullptr);
    EXPECT_EQ(t->GetLevelSurface(levels, 0), nullptr);
    for (uint32 l = 0; l < levels; ++l) {
      Level& lv = chain[l];
      SCOPED_TRACE(testing::Message() << "round " << round << " level " << l << " " << lv.w << "x" << lv.h);
      auto* s = static_cast<cIJQGraphic4LockableSurface*>(t->GetLevelSurface(l, 0));
      ASSERT_NE(s, nullptr);
      EXPECT_EQ(s->GetWidth(), lv.w);
      EXPECT_EQ(s->GetHeight(), lv.h);
      EXPECT_EQ(s->GetPixelFormat(), FormatOf(fmt.format));
      // A seeded rectangle, written through the lock, lands in the caller's rows.
      const sint32 x = sint32(rng() % lv.w), y = sint32(rng() % lv.h);
      // The size is drawn from what remains right of x and below y, so the rectangle is at least
      // one pixel and stays inside the level.
      const sint32 rw = 1 + sint32(rng() % (lv.w - x)), rh = 1 + sint32(rng() % (lv.h - y));
      {
        cJQGraphic4SurfaceLock lock;
        ASSERT_TRUE(s->LockRect(&lock, x, y, rw, rh, false));
        EXPECT_EQ(s->GetLockCount(), 1);
        EXPECT_EQ(lock.pitch, lv.pitch);
        EXPECT_EQ(lock.rowBytes, uint32(rw) * fmt.bytes);
        EXPECT_EQ(lock.rowCount, uint32(rh));
        // The address is y rows of the pitch plus x pixels: with x = 3, y = 2, 4 bytes per pixel
        // and a pitch of 40 it is 2 * 40 + 12 = 92 bytes in.
        ASSERT_EQ(lock.bits, lv.memory.data() + size_t(y) * lv.pitch + size_t(x) * fmt.bytes);
        // Rows are stepped by the pitch but only rowBytes are filled, so padding stays zero. The
        // fill value differs per level, so a write into the wrong level is visible.
        for (sint32 r = 0; r < rh; ++r) std::memset(lock.bits + size_t(r) * lock.pitch, 0xA0 + l, lock.rowBytes);
        s->Unlock(&lock);
        EXPECT_EQ(s->GetLockCount(), 0);
      }
      // Looks at each byte of the level up to the pitch, so stray writes beside the rectangle or
      // into the padding are found.
      for (uint32 r = 0; r < lv.h; ++r)
        for (uint32 b = 0; b < uint32(lv.pitch); ++b) {
          const bool inside = sint32(r) >= y && sint32(r) < y + rh && sint32(b) >= x * sint32(fmt.bytes) &&
                              sint32(b) < (x + rw) * sint32(fmt.bytes);
          ASSERT_EQ(lv.memory[r * lv.pitch + b], inside ? 0xA0 + l : 0) << "row " << r << " byte " << b;
        }
      // The whole level through the Direct3D-style surface inside.
      void* native = nullptr;
      ASSERT_TRUE(s->QueryInterface(kIIDJQGraphic4NativeSurface, &native));
      auto* d3d = static_cast<IDirect3DSurface9*>(native);
      D3DSURFACE_DESC desc{};
      ASSERT_EQ(d3d->GetDesc(&desc), D3D_OK);
      EXPECT_EQ(desc.Width, lv.w);
      EXPECT_EQ(desc.Height, lv.h);
      EXPECT_EQ(uint32(desc.Format), fmt.format);
      EXPECT_EQ(desc.Pool, D3DPOOL_SCRATCH);
      D3DLOCKED_RECT locked{};
      // A null rectangle locks the whole level, so the address must be the buffer's first byte.
      ASSERT_EQ(d3d->LockRect(&locked, nullptr, 0), D3D_OK);
      EXPECT_EQ(locked.pBits, lv.memory.data());
      EXPECT_EQ(locked.Pitch, lv.pitch);
      EXPECT_EQ(d3d->UnlockRect(), D3D_OK);
      EXPECT_EQ(d3d->UnlockRect(), D3DERR_INVALIDCALL) << "an unlock without a lock";
      // One pixel wider than the level; the lock must be refused, not cut down to fit.
      const RECT past{0, 0, LONG(lv.w) + 1, LONG(lv.h)};
      EXPECT_EQ(d3d->LockRect(&locked, &past, 0), D3DERR_INVALIDCALL);
    }
    t->ReleaseDeviceObject();
    EXPECT_EQ(t->GetLevelCount(), 0u);
    EXPECT_FALSE(t->IsCreated());
  }
}

// ---- State blocks ------------------------------------------------------------------------------

using DS = cJQGraphic4DeviceStateDX;

// Every part-1 value the device holds: render states, stage states, sampler states (by the
// cache's internal indices), the texture transforms and the material, read from the device.
struct Part1Values {
  // Indexed by the cache's own compact numbers, which RenderStateOf, StageStateOf and
  // SamplerStateOf turn into Direct3D's; records use the same numbers, so keys match directly.
  std::array<uint32, DS::kRenderStateCount> rs{};
  std::array<std::array<uint32, DS::kStageStateCount>, DS::kStageCount> tss{};
  std::array<std::array<uint32, DS::kSamplerStateCount>, DS::kSamplerCount> samp{};
  std::array<std::array<float, 16>, DS::kStageCount> transforms{};
  // A Direct3D 9 material is four colours of four floats and a power, 17 floats in all.
  std::array<float, 17> material{};
};

// Asks the device and not the cache, so the cache's own idea of the state is not trusted in the
// comparisons.
Part1Values ReadDevice(nJQD3D9::IDirect3DDevice9* d) {
  using namespace nJQD3D9;
  Part1Values v;
  for (uint32 i = 0; i < DS::kRenderStateCount; ++i) {
    // Preset so that a read that writes nothing yields the same mark in each snapshot instead of a
    // random difference.
    DWORD x = 0xDEADBEEF;
    d->GetRenderState(D3DRENDERSTATETYPE(DS::RenderStateOf(i)), &x);
    v.rs[i] = x;
  }
  for (uint32 s = 0; s < DS::kStageCount; ++s) {
    for (uint32 i = 0; i < DS::kStageStateCount; ++i) {
      DWORD x = 0xDEADBEEF;
      d->GetTextureStageState(s, D3DTEXTURESTAGESTATETYPE(DS::StageStateOf(i)), &x);
      v.tss[s][i] = x;
    }
    D3DMATRIX m{};
    d->GetTransform(D3DTRANSFORMSTATETYPE(D3DTS_TEXTURE0 + s), &m);
    std::memcpy(v.transforms[s].data(), &m, 64);
  }
  for (uint32 s = 0; s < DS::kSamplerCount; ++s)
    for (uint32 i = 0; i < DS::kSamplerStateCount; ++i) {
      DWORD x = 0xDEADBEEF;
      d->GetSamplerState(s, D3DSAMPLERSTATETYPE(DS::SamplerStateOf(i)), &x);
      v.samp[s][i] = x;
    }
  D3DMATERIAL9 mat{};
  d->GetMaterial(&mat);
  std::memcpy(v.material.data(), &mat, sizeof v.material);
  return v;
}

// The differences a block records, keyed by kind and index, with the 32-bit words of the value.
using Diff = std::map<std::pair<int, uint32>, std::vector<uint32>>;
// The first half of a Diff key. The second is a plain index for render states and transforms,
// stage or sampler * 32 + state for the next two, and 0 for the material.
enum { kRS, kTSS, kSamp, kTransform, kMaterial };

// Lists only what differs from the defaults, which is what a capture is expected to record; an
// unchanged device gives an empty map.
Diff DiffOf(const Part1Values& defaults, const Part1Values& now) {
  Diff d;
  // Floats are compared as raw 32-bit words, so 0.0 and -0.0 count as different, as they would in
  // a stored record.
  const auto words = [](const float* f, size_t n) {
    std::vector<uint32> w(n);
    std::memcpy(w.data(), f, n * 4);
    return w;
  };
  for (uint32 i = 0; i < DS::kRenderStateCount; ++i)
    if (now.rs[i] != defaults.rs[i]) d[{kRS, i}] = {now.rs[i]};
  for (uint32 s = 0; s < DS::kStageCount; ++s) {
    // Each stage gets 32 keys, so stage 2, state 5 becomes 69; state indices must stay below 32,
    // which the one-word masks in the record need as well.
    for (uint32 i = 0; i < DS::kStageStateCount; ++i)
      if (now.tss[s][i] != defaults.tss[s][i]) d[{kTSS, s * 32 + i}] = {now.tss[s][i]};
    if (words(now.transforms[s].data(), 16) != words(defaults.transforms[s].data(), 16))
      d[{kTransform, s}] = words(now.transforms[s].data(), 16);
  }
  for (uint32 s = 0; s < DS::kSamplerCount; ++s)
    for (uint32 i = 0; i < DS::kSamplerStateCount; ++i)
      if (now.samp[s][i] != defaults.samp[s][i]) d[{kSamp, s * 32 + i}] = {now.samp[s][i]};
  if (words(now.material.data(), 17) != words(defaults.material.data(), 17))
    d[{kMaterial, 0}] = words(now.material.data(), 17);
  return d;
}

// Reads a record by the documented layout and returns what its part 1 sets; every count, mask
// and order rule is checked on the way. The captures here name no native objects (textures,
// programs, streams), so no pointer-sized entries occur.
Diff DecodeRecord(const std::vector<uint8>& r, uint32 flags) {
  // The header is 8 bytes: length (2), flags (1), change count (1) and the offsets of part 1 and
  // part 2 (2 each). Errors are thrown as strings, which the test catches and reports with its
  // round.
  Diff d;
  size_t at = 0;
  // Each read goes through this check first, so a wrong count inside a record ends in a message
  // and not in a read past its end.
  const auto need = [&](size_t n) {
    if (at + n > r.size()) throw std::string("record too short at ") + std::to_string(at);
  };
  const auto b = [&]() -> uint32 { need(1); return r[at++]; };
  // Two-byte values are put together low byte first.
  const auto u16 = [&]() -> uint32 { need(2); const uint32 v = r[at] | (r[at + 1] << 8); at += 2; return v; };
  const auto u32 = [&]() -> uint32 {
    need(4);
    uint32 v;
    std::memcpy(&v, &r[at], 4);
    at += 4;
    return v;
  };
  const auto fail = [](const std::string& why) { throw why; };
  if (u16() != r.size()) fail("length field");
  if (b() != flags) fail("flags");
  const uint32 changes = b();
  const uint32 part1 = u16(), part2 = u16();
  // Part 1 follows straight after the 8-byte header; an offset of 0xFFFF marks a part that was not
  // captured.
  if ((flags & 1) ? part1 != 8 : part1 != 0xFFFF) fail("part 1 offset");
  uint32 counted = 0;
  if (flags & 1) {
    // These masks announce what the lists further on contain: 12 + 8 + 32 + 32 = 84 bytes, always
    // present whatever is set.
    uint32 rsMask[3], stageMask, samplerMask, textureMask, transformMask, group, stages[8], samplers[16];
    for (uint32& w : rsMask) w = u32();
    stageMask = u16(), samplerMask = u16(), textureMask = u16(), transformMask = b(), group = b();
    for (uint32& w : stages) w = u32();
    for (uint32& w : samplers) w = u16();
    if (b() != 0 || textureMask) fail("textures were not set");
    // In the group byte only bit 0, the material, may be set here.
    if (b() != 0 || b() != 0 || (group & ~1u)) fail("programs were not set");
    // Render states, ascending, exactly the masked ones.
    uint32 n = b(), last = 0, seen[3] = {};
    for (uint32 k = 0; k < n; ++k) {
      const uint32 i = b(), v = u32();
      // Strictly ascending order also rules out duplicates. The first entry is exempt, because
      // last starts at 0 and state 0 is valid.
      if (k && i <= last) fail("render states not ascending");
      last = i;
      // Rebuilds the mask from the entries read: state 40 sets bit 8 of word 1.
      seen[i / 32] |= 1u << (i % 32);
      d[{kRS, i}] = {v};
    }
    if (seen[0] != rsMask[0] || seen[1] != rsMask[1] || seen[2] != rsMask[2]) fail("render-state mask");
    counted += n;
    uint32 listed = 0;
    n = b();
    // The number of listed stages must equal the set bits of the mask, so 0b101 means two entries.
    if (n != uint32(__builtin_popcount(stageMask))) fail("stage count");
    for (uint32 k = 0, lastStage = 0; k < n; ++k) {
      const uint32 s = b();
      if (s >= 8 || (k && s <= lastStage) || !(stageMask & (1u << s))) fail("stage order");
      lastStage = s;
      uint32 m = 0;
      const uint32 c = b();
      for (uint32 j = 0, lastI = 0; j < c; ++j) {
        const uint32 i = b(), v = u32();
        if (j && i <= lastI) fail("stage states not ascending");
        lastI = i;
        m |= 1u << i;
        d[{kTSS, s * 32 + i}] = {v};
      }
      // The states found for the stage must be exactly those its mask in the fixed block
      // announced.
      if (m != stages[s]) fail("stage mask");
      listed |= 1u << s;
      counted += c;
    }
    if (listed != stageMask) fail("stage mask");
    listed = 0;
    n = b();
    if (n != uint32(__builtin_popcount(samplerMask))) fail("sampler count");
    for (uint32 k = 0, lastSampler = 0; k < n; ++k) {
      const uint32 s = b();
      if (s >= 16 || (k && s <= lastSampler) || !(samplerMask & (1u << s))) fail("sampler order");
      lastSampler = s;
      uint32 m = 0;
      const uint32 c = b();
      for (uint32 j = 0, lastI = 0; j < c; ++j) {
        const uint32 i = b(), v = u32();
        if (j && i <= lastI) fail("sampler states not ascending");
        lastI = i;
        m |= 1u << i;
        d[{kSamp, s * 32 + i}] = {v};
      }
      // The same rule as for stages, but with 16-bit masks and 16 samplers.
      if (m != samplers[s]) fail("sampler mask");
      listed |= 1u << s;
      counted += c;
    }
    if (listed != samplerMask) fail("sampler mask");
    n = b();
    uint32 seenTransforms = 0;
    for (uint32 k = 0, lastStage = 0; k < n; ++k) {
      const uint32 s = b();
      if (s >= 8 || (k && s <= lastStage)) fail("transform order");
      lastStage = s;
      seenTransforms |= 1u << s;
      std::vector<uint32> w(16);
      for (uint32& x : w) x = u32();
      d[{kTransform, s}] = w;
    }
    if (seenTransforms != transformMask) fail("transform mask");
    // A matrix counts as one change, not sixteen, and so does the material below.
    counted += n;
    const uint32 material = b();
    if (material != (group & 1)) fail("material flag");
    if (material) {
      std::vector<uint32> w(17);
      for (uint32& x : w) x = u32();
      d[{kMaterial, 0}] = w;
      ++counted;
    }
  }
  if (flags & 2) {
    // Part 2 starts where part 1 stopped, with no gap. With nothing bound it is a four-byte mask
    // word and three zero counts.
    if (part2 != at) fail("part 2 offset");
    if (u32() != 0) fail("stream masks");
    if (b() != 0) fail("declaration");
    if (b() != 0) fail("streams");
    if (b() != 0) fail("index buffer");
  } else if (part2 != 0xFFFF) {
    // Without flag 2 the offset has to say that the part is absent.
    fail("part 2 offset");
  }
  if (at != r.size()) fail("bytes after the record");
  // The header keeps the count in one byte, so it wraps: 300 changes are stored as 44.
  if (changes != (counted & 0xFF)) fail("change count");
  return d;
}

class StateBlockPartsModel : public nGraphicsTest::DeviceStateFixture {
 protected:
  void SetUp() override { ASSERT_NO_FATAL_FAILURE(OpenState(64, 32, true, 0x40)); }
};

// Names the differing entries as kind:index, so a failed comparison can be read without dumping
// both maps.
std::string Describe(const Diff& want, const Diff& got) {
  std::string out;
  for (const auto& [k, v] : want)
    if (!got.count(k) || got.at(k) != v) out += " missing/wrong " + std::to_string(k.first) + ":" + std::to_string(k.second);
  for (const auto& [k, v] : got)
    if (!want.count(k)) out += " extra " + std::to_string(k.first) + ":" + std::to_string(k.second);
  return out;
}

TEST_F(StateBlockPartsModel, SeededCapturesDecodeToTheDeviceStateAndApplyBackExactly) {
  // Has to come before the first change, since both the expected differences and the changes back
  // to default are measured against it.
  const Part1Values defaults = ReadDevice(device);
  std::mt19937 rng(81250);
  const auto U = [&](uint32 n) { return uint32(rng() % n); };
  // Seeded changes through the cache's setters; some go back to their defaults.
  const auto change = [&](int count) {
    for (int k = 0; k < count; ++k) {
      switch (U(5)) {
        case 0: case 1: {
          const uint32 i = U(DS::kRenderStateCount);
          // One draw in three writes the default back, so captures must also drop states that were
          // changed and then restored.
          state->SetRenderStateInternal(i, U(3) ? U(8) : defaults.rs[i]);
          break;
        }
        case 2: {
          const uint32 s = U(DS::kStageCount), i = U(DS::kStageStateCount);
          state->SetStageStateInternal(s, i, U(3) ? U(8) : defaults.tss[s][i]);
          break;
        }
        case 3: {
          const uint32 s = U(DS::kSamplerCount), i = U(DS::kSamplerStateCount);
          state->SetSamplerStateInternal(s, i, U(3) ? 1 + U(3) : defaults.samp[s][i]);
          break;
        }
        default: {
          // A quarter of these draws touch the material and the others a texture transform. Half
          // the material draws write the defaults unchanged.
          if (U(4) == 0) {
            nJQD3D9::D3DMATERIAL9 m{};
            std::memcpy(&m, defaults.material.data(), sizeof m);
            if (U(2)) m.Power = float(U(64)), m.Diffuse.r = float(U(4)) / 4;
            state->SetMaterial(&m);
          } else {
            // The setter takes the transposed matrix.
            float t[16];
            for (uint32 r = 0; r < 4; ++r)
              for (uint32 c = 0; c < 4; ++c) t[c * 4 + r] = defaults.transforms[0][r * 4 + c];
            // Two draws in three alter one cell, to a whole number from -2 to 2; the others send
            // the unchanged default matrix.
            if (U(3)) t[U(16)] = float(U(5)) - 2.0f;
            state->SetTextureTransform(U(DS::kStageCount), t);
          }
          break;
        }
      }
    }
  };
  // Each entry owns the reference its capture returned. As all blocks stay alive to the end,
  // comparing addresses is meaningful: no new block can reuse an old one's address.
  struct Held {
    cJQGraphic4StateBlockDX* block;
    uint32 flags;
    Diff diff;
  };
  std::vector<Held> held;
  int shared = 0;
  try {
    for (int round = 0; round < 60; ++round) {
      // First true in round 4, when four blocks are already held, so the list is never empty here.
      if (round % 5 == 4) {
        // Back to what an earlier block holds: its capture is that block again.
        state->ApplyStateBlock(held[U(uint32(held.size()))].block);
      } else {
        // Few changes at first, so that equal states come up more easily, then up to 80 at once
        // for large records.
        change(1 + int(U(round < 30 ? 6 : 80)));
      }
      // Read from the device before the capture, so the expectation does not depend on the block.
      const Diff want = DiffOf(defaults, ReadDevice(device));
      // Two captures in three hold part 1 only, the others both parts.
      const uint32 flags = U(3) ? 1 : 3;
      cJQGraphic4StateBlockDX* block = nullptr;
      state->CaptureStateBlock(flags, &block);
      ASSERT_NE(block, nullptr);
      Diff got;
      try {
        got = DecodeRecord(block->GetRecord(), flags);
      } catch (const std::string& why) {
        FAIL() << "round " << round << ": " << why;
      }
      ASSERT_EQ(got, want) << "round " << round << ":" << Describe(want, got);
      // Sharing goes by flags and content together: equal differences captured with other flags
      // must still give another block.
      for (const Held& h : held)
        if (h.flags == flags && h.diff == want) {
          ASSERT_EQ(h.block, block) << "round " << round << ": an equal capture shares its block";
          ++shared;
        } else
          ASSERT_NE(h.block, block) << "round " << round << ": a different capture is a new block";
      held.push_back({block, flags, want});
    }
    // Guards the test itself: without at least one repeated state the sharing rule would never
    // have been exercised.
    ASSERT_GT(shared, 0) << "the seeded captures met an equal block";
    // Applying any held block, in any order and after individual changes, leaves the device at
    // the defaults plus exactly that block's differences: nothing stale from an earlier block
    // or an earlier capture survives.
    for (int step = 0; step < 300; ++step) {
      // Loose changes in a quarter of the steps put the device in a state that no block describes,
      // which the next apply has to undo.
      if (U(4) == 0) change(1 + int(U(10)));
      const Held& h = held[U(uint32(held.size()))];
      state->ApplyStateBlock(h.block);
      const Diff now = DiffOf(defaults, ReadDevice(device));
      ASSERT_EQ(now, h.diff) << "step " << step << ":" << Describe(h.diff, now);
    }
  } catch (const nWKGraphic4::cD3DException& e) {
    FAIL() << "a Direct3D call failed: " << e.GetText();
  }
  // A shared block stands in the list once per capture and is released as many times, matching the
  // references taken.
  for (const Held& h : held) h.block->Release();
}

}  // namespace device_parts_model
