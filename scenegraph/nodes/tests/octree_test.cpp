// The loose octree: filing by bounding sphere, depth 8, split planes,
// pruning, fit at the faces and refused bounds, running out of blocks,
// sub-partitions, nearest order and frustum collection with plane masks;
// and the explicit-bound node.
#include <algorithm>
#include <cmath>
#include <limits>

#include "scenegraph/materials/NameTable.h"
#include "scenegraph/nodes/ExplicitBoundNode.h"
#include "scenegraph/nodes/LooseOctree.h"
#include "scenegraph/nodes/SceneNode.h"
#include "scenegraph/nodes/tests/nodes_test_support.h"

using namespace nodetest;

namespace {

using Cell = cLooseOctreePartitionNode::sCell;

// Each test starts with a scene holding one octree of size 100 centred on the origin, so its cube
// runs from -50 to 50 on each axis. Tests put boxes into the scene rather than into the octree.
// ProcessPartitioningUpdates then hands each queued node to the octree, or leaves it with the
// scene if the octree refuses it. The results are read back through GetPartition, FindCell and the
// cell tree under GetRoot. A change of position, size or volume shows up in the cells only after
// the next processing pass, so tests run one before checking placement.
class OctreeTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    SGMaterialsInstall();
    NameTableInstance().Init();
  }
  void SetUp() override {
    octree = new cLooseOctreePartitionNode();
    octree->SetSize(100);
    scene->AddChild(octree.get());
    // Places the octree itself first, so that it is already a partition of the scene when the
    // tests add their boxes.
    scene->ProcessPartitioningUpdates();
  }
  // Adds a cube with half-extent half, centred at p, and places it at once. Its bounding sphere
  // has radius half * sqrt(3), so half 14 gives about 24.2. The returned reference keeps the node
  // alive after RemoveChild, which lets tests still ask it for its partition.
  cJQRefPtr<BoxNode> Add(const cVector3& p, float half) {
    cJQRefPtr<BoxNode> n(new BoxNode({half, half, half}));
    n->SetTranslation(p);
    scene->AddChild(n.get());
    scene->ProcessPartitioningUpdates();
    return n;
  }
  // Climbs the parent links to the ancestor at the given depth. A cell already at or above that
  // depth comes back unchanged, so asking for depth 1 from the root yields the root, and null
  // yields null.
  static const Cell* AncestorAtDepth(const Cell* cell, int depth) {
    while (cell && cell->depth > depth) cell = cell->parent;
    return cell;
  }
  // Counts the cell and everything below it. Empty child slots are null and count 0, so a result
  // of 1 for the root means that no other cell exists.
  static int CellCount(const Cell* cell) {
    if (!cell) return 0;
    int n = 1;
    for (const Cell* c : cell->children) n += CellCount(c);
    return n;
  }

  // Declared first, so it is built before the scene and the octree and destroyed after them.
  ProvidedFakes fakes;
  cJQRefPtr<cSceneNode> scene{new cSceneNode()};
  cJQRefPtr<cLooseOctreePartitionNode> octree;
};

// Each case adds a single node to an otherwise empty octree, checks its cell and removes it again,
// so the cell count must return to 1 before the next case starts.
TEST_F(OctreeTest, NodesAreFiledByTheirBoundingSphere) {
  const float t1 = 25;                                // size / 4
  // 25 / sqrt(3) is about 14.43. A half-extent of 14.93 gives a radius of about 25.9, over the
  // limit of 25, and the node stays in the root; 13.93 gives about 24.1 and the node goes one
  // level down.
  const float justAbove = t1 / std::sqrt(3.0f) + 0.5f;  // half-extent whose sphere exceeds t(1)
  const float justBelow = t1 / std::sqrt(3.0f) - 0.5f;
  struct Case {
    const char* what;
    cVector3 at;
    float half;
    int depth;       // of the cell the node is filed in
    // The index is a bit set: 1 for positive x, 2 for positive y, 4 for positive z. A centre at
    // (40, 30, -20) gives 1 | 2 = 3. A coordinate exactly on a splitting plane counts as negative,
    // so the origin goes to child 0.
    int rootChild;   // the root's child on its path, -1 for the root itself
  };
  // The last case has a sphere of radius about 86.6, far beyond the cube, yet the octree takes the
  // node. Fit is therefore judged by the box, which may touch the faces, while the sphere only
  // decides the depth.
  const Case cases[] = {
      {"centred on the root, radius above t(1)", {0, 0, 0}, justAbove, 0, -1},
      {"centred on the root, radius at most t(1)", {0, 0, 0}, justBelow, 1, 0},
      {"tiny and far from the centre", {40, 30, -20}, 0.001f, 8, 1 | 2},
      {"on the splitting planes goes negative", {0, 0, 0}, 0.001f, 8, 0},
      {"positive on x only", {10, -10, -10}, 0.001f, 8, 1},
      {"touching the cube's faces", {0, 0, 0}, 50, 0, -1},
  };
  for (const Case& c : cases) {
    auto n = Add(c.at, c.half);
    ASSERT_EQ(n->GetPartition(), octree.get()) << c.what;
    const Cell* cell = octree->FindCell(n.get());
    ASSERT_NE(cell, nullptr) << c.what;
    EXPECT_EQ(cell->depth, c.depth) << c.what;
    if (c.rootChild >= 0) {
      EXPECT_EQ(AncestorAtDepth(cell, 1), octree->GetRoot()->children[c.rootChild]) << c.what;
    }
    scene->RemoveChild(n.get());
    EXPECT_EQ(n->GetPartition(), nullptr) << c.what;
    EXPECT_EQ(CellCount(octree->GetRoot()), 1) << c.what << ": every emptied cell is pruned";
  }
}

// The deep node and the holder both lie in the root's all-positive child, and the third node lies
// in the opposite one. Removing the deep node must delete the empty cells below the holder's cell
// and stop there, because that cell still has an item.
TEST_F(OctreeTest, RemovingTheLastNodeOfABranchPrunesUpToTheNextHolder) {
  auto deep = Add({40, 30, 20}, 0.001f);
  auto holder = Add({25, 25, 25}, 10);  // stops at depth 1 or 2, on the same branch
  auto other = Add({-40, -30, -20}, 0.001f);
  const Cell* holderCell = octree->FindCell(holder.get());
  ASSERT_NE(holderCell, nullptr);
  ASSERT_LT(holderCell->depth, 8);
  // Without a shared branch the count below would prove nothing, so this confirms that the
  // holder's cell is an ancestor of the deep node's cell.
  EXPECT_EQ(AncestorAtDepth(octree->FindCell(deep.get()), holderCell->depth), holderCell);
  const int before = CellCount(octree->GetRoot());
  scene->RemoveChild(deep.get());
  // The deep node sits at depth 8, so the cells between it and the holder number 8 minus the
  // holder's depth. With the holder at depth 1, that is 7 cells gone: 17 before (the root and two
  // branches of 8) and 10 after.
  EXPECT_EQ(CellCount(octree->GetRoot()), before - (8 - holderCell->depth));
  for (const Cell* c : holderCell->children) EXPECT_EQ(c, nullptr);
  scene->RemoveChild(holder.get());
  scene->RemoveChild(other.get());
  EXPECT_EQ(CellCount(octree->GetRoot()), 1) << "the root stays";
  EXPECT_EQ(octree->GetItemCount(), 0u);
}

// A refused node must stay with the scene, where it can still be found, and must leave nothing
// behind in the octree. NaN needs its own cases because every ordered comparison with it is false:
// a check that only looks for values outside the cube would let it in. The box past a face reaches
// x = 50.5, half a unit too far.
TEST_F(OctreeTest, BoundsThatDoNotFitStayWithTheScene) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char* what;
    cVector3 at;
    float half;
  };
  for (const Case& c : {Case{"NaN extent", {0, 0, 0}, nan}, Case{"NaN place", {nan, 0, 0}, 1},
                        Case{"huge", {0, 0, 0}, 1e30f}, Case{"past a face", {49.5f, 0, 0}, 1},
                        Case{"infinite", {0, 0, 0}, std::numeric_limits<float>::infinity()}}) {
    auto n = Add(c.at, c.half);
    EXPECT_EQ(n->GetPartition(), scene.get()) << c.what;
    // Offers the node to the octree directly as well, so the refusal is shown to be the octree's
    // own and not a choice made by the scene.
    EXPECT_FALSE(octree->AddNode(n.get())) << c.what;
    scene->RemoveChild(n.get());
  }
  EXPECT_EQ(octree->GetItemCount(), 0u);
}

// Pages for nothing: every block request of a pool over it fails.
struct NoPages final : cIJQPageSource {
  void* NewPage() override { return nullptr; }
  void FreePage(void*) override {}
};

// Filing a node takes a cell block for each new level and a link block for the node. The first
// round starves the cells, the second only the links, so there the path of cells is built before
// the failure and has to be taken down again. The root exists in both rounds, so it does not
// depend on the cell pool.
TEST_F(OctreeTest, WithoutBlocksTheOctreeTakesNothingAndTheSceneKeepsTheNode) {
  NoPages none;
  for (int which = 0; which < 2; ++which) {
    // The pools are declared before the scene and the octree of the round, so they are destroyed
    // after them and outlive any block the octree still holds.
    cJQBlockPool empty(64, 12, &none);
    cJQBlockPool cells(sizeof(Cell) + 16, 14);
    cLooseOctreePartitionNode::SetBlockPools(which == 0 ? &empty : &cells, which == 0 ? nullptr : &empty);
    cJQRefPtr<cSceneNode> s(new cSceneNode());
    cJQRefPtr<cLooseOctreePartitionNode> o(new cLooseOctreePartitionNode());
    // The pools are a static setting, and the octree just built goes on using the ones set when it
    // was constructed. Clearing the setting here keeps later octrees away from pools that end with
    // this round.
    cLooseOctreePartitionNode::SetBlockPools(nullptr, nullptr);
    o->SetSize(100);
    s->AddChild(o.get());
    cJQRefPtr<BoxNode> tiny(new BoxNode({0.01f, 0.01f, 0.01f}));
    tiny->SetTranslation({10, 10, 10});
    s->AddChild(tiny.get());
    s->ProcessPartitioningUpdates();
    EXPECT_EQ(tiny->GetPartition(), s.get()) << (which == 0 ? "no cell" : "no link");
    EXPECT_EQ(o->GetItemCount(), 0u);
    EXPECT_EQ(CellCount(o->GetRoot()), 1) << "cells made on the way are pruned again";
    s->RemoveChild(tiny.get());
    s->RemoveChild(o.get());
  }
}

// The inner cube spans 15 to 25 on each axis and the first box 19 to 21, so the box fits both
// octrees and must end up in the inner one. It was filed in the outer octree beforehand, so the
// arrival of a sub-partition has to send existing nodes through placement again.
TEST_F(OctreeTest, AnOctreeInsideAnotherIsItsSubPartitionAndGetsTheNodesFirst) {
  auto near = Add({20, 20, 20}, 1);
  cJQRefPtr<cLooseOctreePartitionNode> inner(new cLooseOctreePartitionNode());
  inner->SetTranslation({20, 20, 20});
  inner->SetSize(10);
  scene->AddChild(inner.get());
  scene->ProcessPartitioningUpdates();
  EXPECT_EQ(inner->GetPartition(), octree.get());
  EXPECT_EQ(octree->GetSubPartitions().size(), 1u);
  EXPECT_EQ(near->GetPartition(), inner.get()) << "re-queued when the sub-partition arrived";
  auto far = Add({-20, 0, 0}, 1);
  EXPECT_EQ(far->GetPartition(), octree.get());

  // Moving the inner octree out of the outer one places it again from the scene.
  inner->SetTranslation({500, 0, 0});
  scene->ProcessPartitioningUpdates();
  EXPECT_EQ(inner->GetPartition(), scene.get());
  EXPECT_EQ(near->GetPartition(), octree.get());
  EXPECT_EQ(octree->GetItemCount(), 2u);
  EXPECT_EQ(inner->GetItemCount(), 0u);
}

// SetSize empties the octree at once and only marks the nodes for an update, so the count is 0
// before anything has been placed again. The new cube ends at x = 25, and the node at 40 therefore
// stays with the scene.
TEST_F(OctreeTest, ResizingSendsEveryNodeBackThroughTheScene) {
  auto n = Add({40, 0, 0}, 1);
  ASSERT_EQ(n->GetPartition(), octree.get());
  octree->SetSize(50);
  EXPECT_EQ(octree->GetItemCount(), 0u);
  EXPECT_TRUE(n->IsMaskBitSet(kPartitioningUpdateReqMaskBit));
  scene->ProcessPartitioningUpdates();
  EXPECT_EQ(n->GetPartition(), scene.get()) << "no longer inside the smaller cube";
  cBoundingBox box;
  octree->GetWorldBoundingBox(box);
  EXPECT_EQ(box.mvMax.x, 25.0f);
}

// Nearest queries visit cells in order of where the ray enters them, so that an early hit can rule
// out the cells behind it. Children 0 and 2 differ only in y and the ray runs along y = 0, so it
// enters both at the same distance and the tie rule decides.
TEST_F(OctreeTest, NearestVisitsChildrenByEntryWithTiesToTheHigherIndex) {
  // Filed in the root's children 0 and 2 themselves (spheres too wide to go deeper).
  auto a = Add({-25, -25, -25}, 14);
  auto b = Add({-25, 25, -25}, 14);
  ASSERT_EQ(octree->FindCell(a.get()), octree->GetRoot()->children[0]);
  ASSERT_EQ(octree->FindCell(b.get()), octree->GetRoot()->children[2]);
  cJQRefPtr<cRayVolume> ray(new cRayVolume(cRay{{-200, 0, -10}, {1, 0, 0}}));
  NearestVisitor v;
  float distance = kMathFloatMax;
  octree->QueryNearest(distance, nullptr, &v, ray.get());
  EXPECT_EQ(v.order, (std::vector<cBoundedNode*>{b.get(), a.get()})) << "equal entry: child 2 before child 0";
  // The boxes begin 11 units away from the planes y = 0 and z = 0, while the ray runs at y = 0, z
  // = -10. It passes through their cells but misses both boxes.
  EXPECT_EQ(v.hit, nullptr);

  // A hit closer than a cell's entry keeps the walk out of that cell.
  auto wall = Add({-45, 0, -10}, 2);
  auto behind = Add({40, 0, -10}, 2);
  NearestVisitor w;
  // The distance is both the limit for the search and its result, so it is reset before each
  // query.
  distance = kMathFloatMax;
  scene->SceneQueryNearest(distance, nullptr, &w, ray.get());
  EXPECT_EQ(w.hit, wall.get());
  // The ray starts at x = -200 and the wall's near face is at -45 - 2 = -47, which makes 153. The
  // other box begins at x = 38, 238 away, so its cell is entered beyond the hit and the box must
  // not be visited at all.
  EXPECT_FLOAT_EQ(distance, 153.0f);
  EXPECT_EQ(std::count(w.order.begin(), w.order.end(), behind.get()), 0);
  cJQRefPtr<cLineSegmentVolume> segment(new cLineSegmentVolume(cLineSegment{{-200, 0, -10}, {200, 0, -10}}));
  NearestVisitor s;
  distance = kMathFloatMax;
  octree->QueryNearest(distance, nullptr, &s, segment.get());
  EXPECT_EQ(s.hit, wall.get());
  EXPECT_FLOAT_EQ(distance, 153.0f / 400.0f) << "a segment's distance is a fraction of it";
}

TEST_F(OctreeTest, QueriesVisitOnlyTheCellsTheVolumeReaches) {
  auto a = Add({-40, -40, -40}, 0.5f);
  auto b = Add({40, 40, 40}, 0.5f);
  // The first argument is the full size and the second the centre, so this box spans 38 to 42 on
  // each axis. It contains the second node and is nowhere near the first.
  cJQRefPtr<cAlignedBoxVolume> box(new cAlignedBoxVolume(cVector3(4, 4, 4), cVector3(40, 40, 40)));
  RecordingVisitor v;
  EXPECT_EQ(octree->Query(&v, box.get()), 0);
  EXPECT_EQ(v.seen, (std::vector<cBoundedNode*>{b.get()}));
  RecordingVisitor w;
  EXPECT_EQ(octree->QueryWithArgument(&w, box.get(), nullptr), 0);
  EXPECT_EQ(w.seen, v.seen);
  cJQRefPtr<cLooseOctreePartitionNode> empty(new cLooseOctreePartitionNode());
  RecordingVisitor none;
  EXPECT_EQ(empty->Query(&none, box.get()), 0);
  EXPECT_TRUE(none.seen.empty());
  EXPECT_TRUE(octree->Intersects(box.get()));
}

// The argument passed with each renderable is a mask with one bit for each of the six frustum
// planes. A set bit means the node's cell is known to lie wholly inside that plane, and 0x3F means
// inside all six.
TEST_F(OctreeTest, CollectionPassesThePlanesKnownToContainEachCell) {
  auto inside = Add({0, 0, 0}, 0.5f);
  auto outside = Add({-45, 0, -45}, 0.5f);
  FakeContext all;
  all.viewProjection = LookAlongZ({0, 0, -1000}, 1, 5000);  // the whole cube in view
  octree->CollectRenderables(&all);
  ASSERT_EQ(all.added.size(), 2u);
  for (auto& a : all.added) EXPECT_EQ(a.argument, 0x3F);

  FakeContext part;
  part.viewProjection = LookAlongZ({0, 0, -10}, 1, 500);  // sees z > -9 only
  auto big = Add({0, 0, 0}, 30);                          // in the root, which the near plane cuts
  octree->CollectRenderables(&part);
  ASSERT_EQ(part.added.size(), 2u);
  // The large box comes first although it was added later, because a cell's own items are
  // collected before those of its children. The node at z = -45 lies behind the viewer and is
  // missing from the result.
  EXPECT_EQ(part.added[0].node, big.get());
  EXPECT_NE(part.added[0].argument, 0x3F);
  EXPECT_EQ(part.added[1].node, inside.get());
  EXPECT_EQ(part.added[1].argument, 0x3F) << "its small cell lies wholly inside";
}

// Takes every node it is handed out of the scene, as a tool deleting what
// it picks does.
struct RemovingVisitor final : cPartitionQueryVisitor, cPartitionNearestVisitor, cRenderContext::Filter {
  cSceneNode* scene = nullptr;
  std::vector<cCompositionTreeNode*> seen;
  // Removing the node from inside the callback changes the item list and the cells the walk is
  // standing on. The pointers in seen remain usable only because the test holds its own references
  // to the nodes.
  void Take(cCompositionTreeNode* node) {
    seen.push_back(node);
    scene->RemoveChild(node);
  }
  int Visit(cBoundedNode* node, cIBoundingVolume*) override { return Take(node), 0; }
  int VisitWithArgument(cBoundedNode* node, cIBoundingVolume*, void*) override { return Take(node), 0; }
  void VisitNearest(void*, float&, cBoundedNode* node, cIBoundingVolume*) override { Take(node); }
  // Refusing the node keeps it out of the collection, so the context receives no node that has
  // just been removed.
  bool Accept(cCompositionTreeNode* node, cRenderContext*) override { return Take(node), false; }
};

// All four kinds of walk must survive removal of the current item, including the last item of a
// cell. Emptied cells may not disappear under the walk, yet they must be gone when it returns.
TEST_F(OctreeTest, NodesTakenOutDuringAWalkLeaveTheRestOfTheWalkWhole) {
  // Spans -100 to 100 on each axis, so the volume itself excludes none of the nodes. The ray along
  // y = z = 0.5 likewise passes through all five boxes, and since the visitor never lowers the
  // distance, the nearest walk is not cut short.
  cJQRefPtr<cAlignedBoxVolume> box(new cAlignedBoxVolume(cVector3(200, 200, 200), cVector3(0, 0, 0)));
  cJQRefPtr<cRayVolume> ray(new cRayVolume(cRay{{-200, 0.5f, 0.5f}, {1, 0, 0}}));
  const char* walks[] = {"Query", "QueryWithArgument", "QueryNearest", "CollectRenderables"};
  for (int walk = 0; walk < 4; ++walk) {
    // Three nodes share the root; two tiny ones sit alone at the end of deep
    // branches, whose cells go when they are taken out.
    std::vector<cJQRefPtr<BoxNode>> nodes = {Add({0, 0, 0}, 20), Add({1, 0, 0}, 20), Add({-1, 0, 0}, 20),
                                             Add({40, 0.5f, 0.5f}, 0.001f), Add({-40, 0.5f, 0.5f}, 0.001f)};
    for (auto& n : nodes) ASSERT_EQ(n->GetPartition(), octree.get()) << walks[walk];
    RemovingVisitor v;
    v.scene = scene.get();
    float distance = kMathFloatMax;
    FakeContext context;
    context.viewProjection = LookAlongZ({0, 0, -1000}, 1, 5000);
    context.filter = &v;
    switch (walk) {
      case 0: EXPECT_EQ(octree->Query(&v, box.get()), 0); break;
      case 1: EXPECT_EQ(octree->QueryWithArgument(&v, box.get(), nullptr), 0); break;
      case 2: octree->QueryNearest(distance, nullptr, &v, ray.get()); break;
      default: octree->CollectRenderables(&context); break;
    }
    EXPECT_EQ(v.seen.size(), nodes.size()) << walks[walk] << ": every node is visited once";
    for (auto& n : nodes) {
      EXPECT_EQ(std::count(v.seen.begin(), v.seen.end(), n.get()), 1) << walks[walk];
      EXPECT_EQ(n->GetPartition(), nullptr) << walks[walk];
      EXPECT_EQ(octree->FindCell(n.get()), nullptr) << walks[walk];
    }
    EXPECT_EQ(octree->GetItemCount(), 0u) << walks[walk];
    EXPECT_EQ(CellCount(octree->GetRoot()), 1) << walks[walk] << ": the emptied cells go once the walk is over";
    EXPECT_EQ(octree->GetRoot()->firstItem, nullptr) << walks[walk];
    EXPECT_EQ(octree->GetRoot()->itemCount, 0u) << walks[walk];
    // The octree takes nodes as before.
    auto again = Add({40, 0.5f, 0.5f}, 0.001f);
    const Cell* cell = octree->FindCell(again.get());
    ASSERT_NE(cell, nullptr) << walks[walk];
    EXPECT_EQ(cell->depth, 8) << walks[walk];
    scene->RemoveChild(again.get());
  }
}

// At the last node of a cell it moves other nodes into that cell and starts
// a query of its own, which places them while the first walk is still in
// the cell.
struct PlacingVisitor final : cPartitionQueryVisitor, cPartitionNearestVisitor, cRenderContext::Filter {
  cSceneNode* scene = nullptr;
  cBoundedNode* last = nullptr;
  std::vector<BoxNode*> movers;
  std::vector<cCompositionTreeNode*> seen;
  void Take(cCompositionTreeNode* node) {
    seen.push_back(node);
    // The moved nodes may be visited later in the same walk. Reacting only to the chosen node
    // keeps the move and the nested query from running again.
    if (node != last) return;
    // Moving a node only queues it. The nested scene query below performs the pending placement,
    // while the outer walk is still inside the root cell.
    for (BoxNode* m : movers) m->SetTranslation({0, 0, 0});
    RecordingVisitor nested;
    // The volume is far from every box, so the nested query serves only to trigger the placement.
    Held<cAlignedBoxVolume> far(cVector3(1, 1, 1), cVector3(0, 900, 0));
    scene->SceneQuery(&nested, &far);
  }
  int Visit(cBoundedNode* node, cIBoundingVolume*) override { return Take(node), 0; }
  int VisitWithArgument(cBoundedNode* node, cIBoundingVolume*, void*) override { return Take(node), 0; }
  void VisitNearest(void*, float&, cBoundedNode* node, cIBoundingVolume*) override { Take(node); }
  bool Accept(cCompositionTreeNode* node, cRenderContext*) override { return Take(node), false; }
};

// Here the item list of the current cell grows while its last item is being visited. The walk may
// or may not reach the new items, and both are accepted; what matters is that the original two are
// visited exactly once and no node is handed over twice.
TEST_F(OctreeTest, NodesPlacedDuringAWalkKeepItInsideTheCell) {
  cJQRefPtr<cAlignedBoxVolume> box(new cAlignedBoxVolume(cVector3(200, 200, 200), cVector3(0, 0, 0)));
  cJQRefPtr<cRayVolume> ray(new cRayVolume(cRay{{-200, 0.5f, 0.5f}, {1, 0, 0}}));
  const char* walks[] = {"Query", "QueryWithArgument", "QueryNearest", "CollectRenderables"};
  for (int walk = 0; walk < 4; ++walk) {
    // Two large nodes share the root cell, the only cell that holds
    // anything; two more wait outside the cube.
    std::vector<cJQRefPtr<BoxNode>> filed = {Add({0, 0, 0}, 30), Add({1, 0, 0}, 30)};
    std::vector<cJQRefPtr<BoxNode>> outside = {Add({500, 0, 0}, 30), Add({-500, 0, 0}, 30)};
    for (auto& n : filed) ASSERT_EQ(octree->FindCell(n.get()), octree->GetRoot()) << walks[walk];
    for (auto& n : outside) ASSERT_EQ(n->GetPartition(), scene.get()) << walks[walk];
    PlacingVisitor v;
    v.scene = scene.get();
    v.last = filed[1].get();  // filed after the cell's first node: visited second
    for (auto& n : outside) v.movers.push_back(n.get());
    float distance = kMathFloatMax;
    FakeContext context;
    context.viewProjection = LookAlongZ({0, 0, -1000}, 1, 5000);
    context.filter = &v;
    switch (walk) {
      case 0: EXPECT_EQ(octree->Query(&v, box.get()), 0); break;
      case 1: EXPECT_EQ(octree->QueryWithArgument(&v, box.get(), nullptr), 0); break;
      case 2: octree->QueryNearest(distance, nullptr, &v, ray.get()); break;
      default: octree->CollectRenderables(&context); break;
    }
    for (auto& n : filed) EXPECT_EQ(std::count(v.seen.begin(), v.seen.end(), n.get()), 1) << walks[walk];
    for (cCompositionTreeNode* n : v.seen)
      EXPECT_EQ(std::count(v.seen.begin(), v.seen.end(), n), 1) << walks[walk] << ": a node is handed over once";
    // The moved nodes were placed in the cell during the walk.
    for (auto& n : outside) EXPECT_EQ(octree->FindCell(n.get()), octree->GetRoot()) << walks[walk];
    EXPECT_EQ(octree->GetItemCount(), 4u) << walks[walk];
    for (auto& n : filed) scene->RemoveChild(n.get());
    for (auto& n : outside) scene->RemoveChild(n.get());
  }
}

// ---------------------------------------------------------------- explicit bound

TEST_F(OctreeTest, AnExplicitBoundNodeWithoutVolumeIsAPointThatMeetsNothing) {
  cJQRefPtr<cExplicitBoundNode> node(new cExplicitBoundNode());
  node->SetTranslation({10, 20, 30});
  scene->AddChild(node.get());
  scene->ProcessPartitioningUpdates();
  ASSERT_EQ(node->GetPartition(), octree.get());
  EXPECT_EQ(octree->FindCell(node.get())->depth, 8);
  EXPECT_EQ(node->GetMaskBits() & 0xFFF, (1u << 0) | (1u << 1) | (1u << 9) | (1u << 11));
  cJQRefPtr<cAlignedBoxVolume> box(new cAlignedBoxVolume(cVector3(100, 100, 100), cVector3(10, 20, 30)));
  cJQRefPtr<cRayVolume> ray(new cRayVolume(cRay{{0, 20, 30}, {1, 0, 0}}));
  EXPECT_FALSE(node->Intersects(box.get()));
  float d = 1e9f;
  EXPECT_FALSE(node->IntersectNearest(d, ray.get()));
  cBoundingBox world;
  node->GetWorldBoundingBox(world);
  EXPECT_EQ(world.mvMin.x, 10.0f);
  EXPECT_EQ(world.mvMax.x, 10.0f);
}

TEST_F(OctreeTest, AnExplicitBoundNodeIsPlacedAndTestedByItsOwnVolume) {
  cJQRefPtr<cExplicitBoundNode> node(new cExplicitBoundNode());
  node->SetTranslation({5, 0, 0});
  scene->AddChild(node.get());
  cJQRefPtr<cSphereVolume> sphere(new cSphereVolume(cSphere{2, {}}));
  node->SetBoundingVolume(sphere.get());
  EXPECT_TRUE(node->IsMaskBitSet(kPartitioningUpdateReqMaskBit)) << "re-queued";
  scene->ProcessPartitioningUpdates();
  cISolidVolume* held = node->GetBoundingVolume();
  ASSERT_NE(held, nullptr);
  // Both pointers are converted through the same base class first, so differing addresses mean
  // different objects and not two bases of one object.
  EXPECT_NE(static_cast<void*>(held), static_cast<void*>(static_cast<cISolidVolume*>(sphere.get()))) << "a copy";
  cBoundingBox world;
  node->GetWorldBoundingBox(world);
  // The radius of 2 around the node's position at x = 5 gives 3 to 7 on x and -2 to 2 on y, so the
  // volume is taken in the node's local space.
  EXPECT_FLOAT_EQ(world.mvMin.x, 3.0f);
  EXPECT_FLOAT_EQ(world.mvMax.y, 2.0f);
  EXPECT_LT(octree->FindCell(node.get())->depth, 8);

  struct Case {
    cVector3 centre;
    bool meets;
  };
  // The sphere covers x from 3 to 7. A box centred at 8 starts at 6 and meets it; one at 9.5
  // starts at 7.5 and does not. The last box starts at z = 1.5, below the sphere's top at 2.
  for (const Case& c : {Case{{8, 0, 0}, true}, Case{{9.5f, 0, 0}, false}, Case{{5, 0, 3.5f}, true}}) {
    cJQRefPtr<cAlignedBoxVolume> box(new cAlignedBoxVolume(cVector3(4, 4, 4), c.centre));  // half-extents 2
    EXPECT_EQ(node->Intersects(box.get()), c.meets) << c.centre.x << " " << c.centre.z;
    EXPECT_EQ(node->IntersectsWithArgument(box.get(), nullptr), c.meets);
  }
  cJQRefPtr<cRayVolume> ray(new cRayVolume(cRay{{-10, 0, 0}, {1, 0, 0}}));
  float d = 1e9f;
  EXPECT_TRUE(node->IntersectNearest(d, ray.get()));
  // From x = -10 to the sphere's near side at x = 3.
  EXPECT_FLOAT_EQ(d, 13.0f);

  // The argument is the very object about to be replaced, so the copy has to be made before the
  // old volume is released.
  node->SetBoundingVolume(node->GetBoundingVolume());
  EXPECT_NE(node->GetBoundingVolume(), nullptr);
  EXPECT_NE(node->GetBoundingVolume(), held) << "its own volume is replaced by a fresh copy of itself";

  cExplicitBoundNode* copy = nullptr;
  ASSERT_TRUE(node->Clone(0, kIIDExplicitBoundNode, reinterpret_cast<void**>(&copy), nullptr));
  cJQRefPtr<cExplicitBoundNode> clone;
  // Clone returns a raw pointer that already carries a reference; Attach takes that reference over
  // without adding another.
  clone.Attach(copy);
  EXPECT_EQ(clone->GetBoundingVolume(), nullptr) << "a clone starts without a volume";
  EXPECT_EQ(clone->GetLocal().mvTranslation.x, 5.0f);

  cSGMemoryWriter out;
  ASSERT_TRUE(node->Write(out, nullptr));
  cJQRefPtr<cExplicitBoundNode> back(new cExplicitBoundNode());
  cSGMemoryReader in(reinterpret_cast<const uint8*>(out.mBytes.data()), out.mBytes.size());
  // The target is a new node at the origin, so the translation of 5 found afterwards can only have
  // come from the stream.
  ASSERT_TRUE(back->Read(in, nullptr));
  EXPECT_EQ(back->GetBoundingVolume(), nullptr) << "the volume is not stored";
  EXPECT_EQ(back->GetLocal().mvTranslation.x, 5.0f);

  node->SetBoundingVolume(nullptr);
  EXPECT_EQ(node->GetBoundingVolume(), nullptr);
}

}  // namespace
