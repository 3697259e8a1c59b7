// The scene node: registration with the service, its mask bits, the
// placement queue, slot reuse and compaction, sub-partitions, queries and
// collection, and destruction.
#include <algorithm>
#include <random>

#include "framework/core/JQCOM.h"
#include "framework/core/JQFrameWork.h"
#include "scenegraph/core/SGSystem.h"
#include "scenegraph/materials/NameTable.h"
#include "scenegraph/nodes/LooseOctree.h"
#include "scenegraph/nodes/SceneNode.h"
#include "scenegraph/nodes/tests/nodes_test_support.h"

using namespace nodetest;

namespace {

// Gives each test a fresh scene of its own. The helpers only link nodes into the tree; a node gets
// its partition later, when ProcessPartitioningUpdates or a query works through the queue. Tests
// that look at GetPartition must trigger one of the two first.
class SceneTest : public ::testing::Test {
 protected:
  // Runs once before the first test of the suite, so the tests share the installed materials and
  // the name table.
  static void SetUpTestSuite() {
    SGMaterialsInstall();
    NameTableInstance().Init();
  }
  // A box node placed at p under the scene.
  cJQRefPtr<BoxNode> Add(const cVector3& p, const cVector3& half = {1, 1, 1}, cCompositionTreeNode* parent = nullptr) {
    // The half argument holds half extents: the default box placed at x = 10 spans 9 to 11. The
    // returned reference keeps the node alive after its parent lets go of it, which the removal
    // and destruction tests rely on.
    cJQRefPtr<BoxNode> n(new BoxNode(half));
    n->SetTranslation(p);
    (parent ? parent : scene.get())->AddChild(n.get());
    return n;
  }
  cJQRefPtr<cLooseOctreePartitionNode> AddOctree(float size, const cVector3& p = {}) {
    cJQRefPtr<cLooseOctreePartitionNode> o(new cLooseOctreePartitionNode());
    o->SetTranslation(p);
    // Size and position are set before linking, so the octree has its final cube when the scene
    // first places it.
    o->SetSize(size);
    scene->AddChild(o.get());
    return o;
  }
  // Declared before the scene, so it is constructed first and destroyed last; the fakes are still
  // there while the scene is torn down.
  ProvidedFakes fakes;
  cJQRefPtr<cSceneNode> scene{new cSceneNode()};
};

TEST_F(SceneTest, ANewSceneHasItsMaskBitsAndUnlimitedBounds) {
  // The whole mask is compared, 0x8C3 in all, so an extra bit fails as well as a missing one.
  EXPECT_EQ(scene->GetMaskBits(), (1u << 0) | (1u << 1) | (1u << 6) | (1u << 7) | (1u << 11));
  EXPECT_EQ(scene->GetBoneId(), 0);
  EXPECT_EQ(scene->GetSceneNode(), scene.get());
  cBoundingBox box;
  scene->GetWorldBoundingBox(box);
  EXPECT_EQ(box.mvMax.x, kMathFloatMax);
  EXPECT_EQ(box.mvMin.z, -kMathFloatMax);
  // Starts at 5 so that the 0 below must have been written by the call: unlimited bounds are hit
  // with no distance travelled.
  float d = 5;
  EXPECT_TRUE(scene->IntersectNearest(d, nullptr));
  EXPECT_EQ(d, 0.0f);
  EXPECT_TRUE(scene->IsA(kIIDSceneNode));
  EXPECT_TRUE(scene->IsA(kIIDPartitionNode));
  // Filled with a non-null address first, to show that the refused clone clears the output itself.
  void* out = &d;
  EXPECT_FALSE(scene->Clone(1, kIIDSceneNode, &out, nullptr));
  EXPECT_EQ(out, nullptr);
  // The address 8 belongs to no object. The call has to ignore it, neither storing nor following
  // it.
  scene->SetPartition(reinterpret_cast<cPartitionNode*>(8), 3);
  EXPECT_EQ(scene->GetPartition(), nullptr) << "a scene is never held by a partition";
}

TEST_F(SceneTest, TheServiceListsTheSceneForItsWholeLife) {
  cJQFrameWork framework;
  JQSetFrameWork(&framework);
  // The framework is made current before the service is built and registered, and the scene under
  // test is created only after that, so it can find the service.
  cJQRefPtr<cSceneGraphSystem> service(new cSceneGraphSystem());
  ASSERT_TRUE(framework.RegisterService(service.get()));
  auto listed = [&](cSceneNode* s) {
    cJQIteratorRange range;
    service->GetSceneIterator(range);
    // The service hands out scenes as integers made from their cPartitionNode address. The cast
    // matters, because a base class may lie at another address than the whole object.
    for (; !range.AtEnd(); range.Next())
      if (range.Current() == uintptr_t(static_cast<cPartitionNode*>(s))) return true;
    return false;
  };
  cSceneNode* raw = new cSceneNode();
  // Counted by hand instead of through a smart pointer, so that the Release below is the exact
  // moment the scene goes away.
  raw->AddRef();
  EXPECT_TRUE(listed(raw));
  raw->Release();
  EXPECT_FALSE(listed(raw));
  framework.UnregisterService(service.get());
  // The framework lives on this test's stack; the global pointer to it must be reset before the
  // test returns.
  JQSetFrameWork(nullptr);
}

TEST_F(SceneTest, NodesArePlacedAtTheNextQueryOnce) {
  auto a = Add({1, 2, 3});
  EXPECT_TRUE(a->IsMaskBitSet(kPartitioningUpdateReqMaskBit));
  EXPECT_EQ(scene->GetPendingNodes().size(), 1u);
  // A node whose update bit is already set is not queued a second time, so two more moves leave
  // the queue at one entry.
  a->SetTranslation({4, 4, 4});
  a->SetTranslation({5, 4, 4});
  EXPECT_EQ(scene->GetPendingNodes().size(), 1u) << "queued once";
  RecordingVisitor v;
  Held<cAlignedBoxVolume> everything(cVector3(1e6f, 1e6f, 1e6f), cVector3());
  // There is no explicit placement before this: the query empties the queue itself, and the node
  // takes slot 0, the first one.
  EXPECT_EQ(scene->SceneQuery(&v, &everything), 1) << "the scene answers 1";
  EXPECT_EQ(v.seen, (std::vector<cBoundedNode*>{a.get()}));
  EXPECT_FALSE(a->IsMaskBitSet(kPartitioningUpdateReqMaskBit));
  EXPECT_EQ(a->GetPartition(), scene.get());
  EXPECT_EQ(a->GetPartitionIndex(), 0u);
  EXPECT_TRUE(scene->GetPendingNodes().empty());
}

TEST_F(SceneTest, ANodeLeavingThePartitionIsTakenOutAndNotPlacedAgain) {
  auto a = Add({0, 0, 0});
  scene->ProcessPartitioningUpdates();
  // Excluding a placed node puts it in the queue; the placement that follows takes it out of its
  // slot. One free slot of one is above the compaction limit, so the member list ends up empty.
  a->SetIncludeInPartition(false);
  ASSERT_EQ(scene->GetPendingNodes().size(), 1u);
  scene->ProcessPartitioningUpdates();
  EXPECT_EQ(a->GetPartition(), nullptr);
  EXPECT_TRUE(scene->GetMembers().empty()) << "the freed slot was compacted away";
  // A move normally asks for placement, but an excluded node must come out of it without a
  // partition.
  a->SetTranslation({1, 0, 0});
  scene->ProcessPartitioningUpdates();
  EXPECT_EQ(a->GetPartition(), nullptr);
}

// Compaction happens when free slots x 6.67 exceeds the number of slots, which is a free share
// above about 15 percent, and only in a placement that had something queued.
TEST_F(SceneTest, SlotsAreReusedLastFreedFirstAndCompactedAboveFifteenPercent) {
  // kUnplaced queues an excluded node, which makes the placement run without filling a slot.
  // kNewMember queues a node that does take one.
  enum Pending { kNothing, kUnplaced, kNewMember };
  struct Case {
    const char* what;
    uint32 members;
    std::vector<uint32> removed;
    Pending pending;
    size_t membersAfter, freeAfter;
  };
  // The last case fixes the order of the steps. Filling slot 2 first leaves 1 free of 8, and 6.67
  // < 8 keeps the list as it is. Compacting first would see 2 x 6.67 = 13.34 > 8 and close both
  // holes, leaving no slot to reuse.
  const Case cases[] = {
      {"one of one: 1 x 6.67 > 1", 1, {0}, kUnplaced, 0, 0},
      {"nothing pending compacts nothing", 1, {0}, kNothing, 1, 1},
      {"1 of 7 free: 6.67 < 7", 7, {3}, kUnplaced, 7, 1},
      {"1 of 6 free: 6.67 > 6", 6, {2}, kUnplaced, 5, 0},
      {"a new member takes the last freed slot", 8, {1, 2}, kNewMember, 8, 1},
  };
  for (const Case& c : cases) {
    cJQRefPtr<cSceneNode> s(new cSceneNode());
    std::vector<cJQRefPtr<BoxNode>> nodes;
    for (uint32 i = 0; i < c.members; ++i) {
      nodes.emplace_back(new BoxNode());
      s->AddChild(nodes.back().get());
    }
    // Places the nodes in link order, so node i gets slot i and the numbers in removed name both
    // the node and its slot.
    s->ProcessPartitioningUpdates();
    // Removing a child frees its slot immediately, without a placement; the case with nothing
    // pending still finds that slot free afterwards.
    for (uint32 i : c.removed) s->RemoveChild(nodes[i].get());
    cJQRefPtr<BoxNode> extra;
    if (c.pending != kNothing) {
      extra = new BoxNode();
      if (c.pending == kUnplaced) extra->SetIncludeInPartition(false);
      s->AddChild(extra.get());
    }
    s->ProcessPartitioningUpdates();
    EXPECT_EQ(s->GetMembers().size(), c.membersAfter) << c.what;
    EXPECT_EQ(s->GetFreeMemberSlots().size(), c.freeAfter) << c.what;
    if (c.pending == kNewMember) {
      EXPECT_EQ(extra->GetPartitionIndex(), c.removed.back()) << c.what;
    }
    // Whatever happened to the list, each remaining member must know its own slot, since that
    // number is what later finds its entry. Free slots are null and are skipped.
    for (uint32 i = 0; i < s->GetMembers().size(); ++i) {
      if (s->GetMembers()[i]) {
        EXPECT_EQ(s->GetMembers()[i]->GetPartitionIndex(), i) << c.what;
      }
    }
  }
}

TEST_F(SceneTest, CompactionRenumbersTheEntriesAfterTheFirstHole) {
  std::vector<cJQRefPtr<BoxNode>> nodes;
  for (int i = 0; i < 10; ++i) nodes.push_back(Add({float(i), 0, 0}));
  scene->ProcessPartitioningUpdates();
  scene->RemoveChild(nodes[2].get());
  scene->RemoveChild(nodes[6].get());
  EXPECT_EQ(scene->GetFreeMemberSlots(), (std::vector<uint32>{2, 6}));
  nodes[9]->SetTranslation({0, 1, 0});  // something pending; 2 x 6.67 > 10
  scene->ProcessPartitioningUpdates();
  ASSERT_EQ(scene->GetMembers().size(), 8u);
  EXPECT_TRUE(scene->GetFreeMemberSlots().empty());
  // The survivors keep their relative order. Nodes 0 and 1 stay put, node 3 goes from slot 3 to 2,
  // node 7 from 7 to 5 and node 9 from 9 to 7. Moving node 9 did not cost it its place at the end.
  const std::vector<int> order = {0, 1, 3, 4, 5, 7, 8, 9};
  for (size_t i = 0; i < order.size(); ++i) {
    EXPECT_EQ(scene->GetMembers()[i], nodes[order[i]].get());
    EXPECT_EQ(nodes[order[i]]->GetPartitionIndex(), i);
  }
}

TEST_F(SceneTest, AnOctreeAddedLaterTakesTheMembersThatFit) {
  auto inside = Add({10, 0, 0});
  auto outside = Add({500, 0, 0});
  auto light = Add({0, 0, 0});
  scene->ProcessPartitioningUpdates();
  ASSERT_EQ(inside->GetPartition(), scene.get());
  // Neither of the two nodes near the origin moves after this. The arrival of the octree alone has
  // to pull them over from the scene, while the one at x = 500 does not fit.
  auto octree = AddOctree(100);
  scene->ProcessPartitioningUpdates();
  EXPECT_EQ(octree->GetPartition(), scene.get());
  EXPECT_EQ(inside->GetPartition(), octree.get());
  EXPECT_EQ(light->GetPartition(), octree.get());
  EXPECT_EQ(outside->GetPartition(), scene.get());
  EXPECT_TRUE(scene->IsA(kIIDPartitionNode));
  // A member that moves into the octree frees its slot for the next member.
  outside->SetTranslation({20, 0, 0});
  // Had the freed slot not been used again or closed up, the scene would end with more than one
  // slot here.
  auto next = Add({900, 0, 0});
  scene->ProcessPartitioningUpdates();
  EXPECT_EQ(outside->GetPartition(), octree.get());
  EXPECT_EQ(next->GetPartition(), scene.get());
  EXPECT_EQ(scene->GetMembers().size(), 1u);
}

TEST_F(SceneTest, AMovedOctreeIsPlacedAgainFromTheScene) {
  auto octree = AddOctree(100);
  scene->ProcessPartitioningUpdates();
  // The call takes the octree out of the scene at once and frees its slot. Sub-partitions have a
  // slot list of their own, apart from the members'.
  EXPECT_FALSE(scene->UpdateSubPartition(octree.get())) << "always false";
  EXPECT_EQ(octree->GetPartition(), nullptr);
  EXPECT_EQ(scene->GetFreeSubPartitionSlots().size(), 1u);
  octree->SetTranslation({5, 0, 0});
  scene->ProcessPartitioningUpdates();
  EXPECT_EQ(octree->GetPartition(), scene.get());
  EXPECT_EQ(scene->GetSubPartitions().size(), 1u) << "the free slot was reused";
}

TEST_F(SceneTest, UnlimitedNodesStayMembersAndAreOfferedEveryCollection) {
  // A renderable without limits, so no octree can hold it. It passes its argument on to the
  // context unchanged, which lets the test see the plane mask it was offered with.
  struct Infinite final : cRenderableNode {
    bool HasInfiniteBounds() override { return true; }
    void AddToDisplayList(cRenderContext* c, uint32 a) override { c->AddRenderable(this, c->GetViewTransform(), {}, uint8(a)); }
    void SubmitRenderParts(cRenderContext*, uint32) override {}
    cCompositionTreeNode* NewEmpty() override { return new Infinite(); }
  };
  auto octree = AddOctree(1000);
  cJQRefPtr<Infinite> light(new Infinite());
  scene->AddChild(light.get());
  auto hidden = Add({0, 0, 0});
  // This node fits the octree and has its display bit cleared, so it must turn up in neither
  // frame.
  hidden->SetMaskBit(kAddToDisplayListMaskBit, false);
  FakeContext context;
  context.viewProjection = LookAlongZ({0, 0, -2000}, 1, 10);  // sees nothing of the octree
  // The first frame also does the placing and the second finds the queue empty; the light has to
  // be offered in both. The list is cleared each time, so the count is per frame.
  for (int frame = 0; frame < 2; ++frame) {
    context.added.clear();
    scene->SceneCollectRenderables(&context);
    ASSERT_EQ(context.added.size(), 1u);
    EXPECT_EQ(context.added[0].node, light.get());
    EXPECT_EQ(context.added[0].argument, 0) << "members get the empty plane mask";
  }
  EXPECT_EQ(light->GetPartition(), scene.get());
  // Turns every node away, to show that unlimited bounds do not let a node past the view's filter.
  struct RejectAll final : cRenderContext::Filter {
    bool Accept(cCompositionTreeNode*, cRenderContext*) override { return false; }
  } reject;
  context.filter = &reject;
  context.added.clear();
  scene->SceneCollectRenderables(&context);
  EXPECT_TRUE(context.added.empty()) << "the view's filter is asked";
}

TEST_F(SceneTest, QueriesStopAtAVisitorsOneAndVisitSubPartitionsFirst) {
  auto octree = AddOctree(100);
  auto inOctree = Add({0, 0, 0});
  // Too far out for the octree, so it remains a direct member of the scene and is reached after
  // the octree's contents.
  auto member = Add({900, 0, 0});
  Held<cAlignedBoxVolume> everything(cVector3(1e5f, 1e5f, 1e5f), cVector3());
  RecordingVisitor all;
  scene->SceneQuery(&all, &everything);
  EXPECT_EQ(all.seen, (std::vector<cBoundedNode*>{inOctree.get(), member.get()}));
  RecordingVisitor first;
  // The visitor answers 1 at its first node. The stop must carry from the octree up to the scene,
  // or the member at x = 900 would be seen too.
  first.stopAt = 1;
  EXPECT_EQ(scene->SceneQueryWithArgument(&first, &everything, nullptr), 1);
  EXPECT_EQ(first.seen, (std::vector<cBoundedNode*>{inOctree.get()}));

  // Starting at x = -500 towards +x, the ray meets the box at the origin at x = -1, 499 units
  // away. The member's near face at x = 899 would be 1399 units away and must lose.
  Held<cRayVolume> ray(cRay{{-500, 0, 0}, {1, 0, 0}});
  NearestVisitor nearest;
  // Starts at the largest float so that any hit counts as nearer.
  float distance = kMathFloatMax;
  scene->SceneQueryNearest(distance, nullptr, &nearest, &ray);
  EXPECT_EQ(nearest.hit, inOctree.get());
  EXPECT_FLOAT_EQ(distance, 499.0f);
}

TEST_F(SceneTest, DestroyingASceneLeavesEveryNodeUnplacedAndUnqueued) {
  auto octree = AddOctree(100);
  auto a = Add({0, 0, 0});
  auto b = Add({900, 0, 0});
  scene->ProcessPartitioningUpdates();
  // Linked after the placement, so the scene dies with nodes in three states: one in the octree,
  // one in its own slots and one in the queue.
  auto c = Add({1, 1, 1});  // still queued
  // Drops the last reference, which destroys the scene here. The nodes live on through the test's
  // references, so links left behind would show below.
  scene.Clear();
  for (cBoundedNode* n : {static_cast<cBoundedNode*>(octree.get()), static_cast<cBoundedNode*>(a.get()),
                          static_cast<cBoundedNode*>(b.get()), static_cast<cBoundedNode*>(c.get())}) {
    EXPECT_EQ(n->GetPartition(), nullptr);
    EXPECT_FALSE(n->IsMaskBitSet(kPartitioningUpdateReqMaskBit));
    EXPECT_EQ(n->GetParent(), nullptr);
  }
  EXPECT_EQ(octree->GetItemCount(), 0u);
}

TEST_F(SceneTest, AMovedSceneIsNotItsOwnSubPartition) {
  auto a = Add({0, 0, 0});
  // A scene is a partition node too. Its own move must not queue it for placement in itself.
  scene->SetTranslation({3, 0, 0});
  scene->ProcessPartitioningUpdates();
  EXPECT_TRUE(scene->GetSubPartitions().empty());
  EXPECT_FALSE(scene->IsMaskBitSet(kPartitioningUpdateReqMaskBit));
  RecordingVisitor v;
  Held<cAlignedBoxVolume> everything(cVector3(1e5f, 1e5f, 1e5f), cVector3());
  scene->SceneQuery(&v, &everything);
  EXPECT_EQ(v.seen, (std::vector<cBoundedNode*>{a.get()}));
}

// Unlinking a bone below a skeleton root takes the bone's subtree out of the
// partitions; the rest of the skeleton stays in the scene and stays placed.
TEST_F(SceneTest, UnlinkingABoneKeepsTheRestOfItsSkeletonPlaced) {
  // Bone 0 is the skeleton root and carries the body; bone 1 hangs below it and carries the hat.
  // Only the hat is in the subtree that gets unlinked.
  cJQRefPtr<cTransformNode> root(new cTransformNode());
  root->SetBoneId(0);
  scene->AddChild(root.get());
  cJQRefPtr<cTransformNode> bone(new cTransformNode());
  bone->SetBoneId(1);
  root->AddChild(bone.get());
  auto body = Add({0, 0, 0}, {1, 1, 1}, root.get());
  auto hat = Add({0, 5, 0}, {1, 1, 1}, bone.get());
  scene->ProcessPartitioningUpdates();
  ASSERT_EQ(body->GetPartition(), scene.get());
  ASSERT_EQ(hat->GetPartition(), scene.get());

  ASSERT_TRUE(root->RemoveChild(bone.get()));
  scene->ProcessPartitioningUpdates();
  EXPECT_EQ(hat->GetPartition(), nullptr);
  EXPECT_EQ(body->GetPartition(), scene.get()) << "the body stays placed";
  RecordingVisitor v;
  Held<cAlignedBoxVolume> everything(cVector3(1e5f, 1e5f, 1e5f), cVector3());
  scene->SceneQuery(&v, &everything);
  EXPECT_EQ(v.seen, (std::vector<cBoundedNode*>{body.get()}));

  // Moving the skeleton afterwards still re-places the body.
  root->SetTranslation({10, 0, 0});
  scene->ProcessPartitioningUpdates();
  cBoundingBox box;
  body->GetWorldBoundingBox(box);
  EXPECT_FLOAT_EQ(box.mvMin.x, 9.0f);
  EXPECT_EQ(body->GetPartition(), scene.get());

  // The bone goes back and out twice more, under the same and another root.
  cJQRefPtr<cTransformNode> other(new cTransformNode());
  other->SetBoneId(0);
  scene->AddChild(other.get());
  // Each pass links the bone and takes it out again, so it is free when the next parent gets it.
  // The body stays under the first root and must keep its place even while the bone belongs to the
  // other one.
  for (cTransformNode* parent : {root.get(), other.get(), root.get()}) {
    ASSERT_TRUE(parent->AddChild(bone.get()));
    scene->ProcessPartitioningUpdates();
    EXPECT_EQ(hat->GetPartition(), scene.get());
    EXPECT_EQ(body->GetPartition(), scene.get());
    ASSERT_TRUE(parent->RemoveChild(bone.get()));
    scene->ProcessPartitioningUpdates();
    EXPECT_EQ(hat->GetPartition(), nullptr);
    EXPECT_EQ(body->GetPartition(), scene.get());
  }
}

// A node moved between parents and scenes, twice over, placed or still
// queued: each scene holds it once at most, and no list keeps it once it is
// gone.
TEST_F(SceneTest, NodesMovedBetweenParentsAndScenesAreHeldOnceAndDroppedWhenGone) {
  auto octree = AddOctree(100);
  cJQRefPtr<cTransformNode> group(new cTransformNode());
  group->SetTranslation({2, 0, 0});
  scene->AddChild(group.get());
  cJQRefPtr<cSceneNode> other(new cSceneNode());
  cJQRefPtr<BoxNode> box(new BoxNode());
  box->SetTranslation({1, 0, 0});
  scene->AddChild(box.get());
  scene->ProcessPartitioningUpdates();
  ASSERT_EQ(box->GetPartition(), octree.get());
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    // Both rounds start with the box directly under the scene, because the end of the round links
    // it there again.
    ASSERT_TRUE(box->GetParent()->RemoveChild(box.get()));
    ASSERT_TRUE(group->AddChild(box.get()));
    scene->ProcessPartitioningUpdates();
    EXPECT_EQ(box->GetPartition(), octree.get());
    EXPECT_EQ(octree->GetItemCount(), 1u);
    cBoundingBox b;
    box->GetWorldBoundingBox(b);
    // The group's 2 plus the box's own 1 puts the centre at x = 3, and half extent 1 makes the
    // lower bound 2.
    EXPECT_FLOAT_EQ(b.mvMin.x, 2.0f);
    // Out to the other scene while still queued with this one, and back.
    box->SetTranslation({1, 0, 0});
    ASSERT_TRUE(group->RemoveChild(box.get()));
    EXPECT_EQ(box->GetPartition(), nullptr);
    ASSERT_TRUE(other->AddChild(box.get()));
    // This scene is run first on purpose: the box was queued here before it left, and a leftover
    // entry must not file it again in the octree.
    scene->ProcessPartitioningUpdates();
    EXPECT_EQ(octree->GetItemCount(), 0u);
    other->ProcessPartitioningUpdates();
    EXPECT_EQ(box->GetPartition(), other.get());
    ASSERT_TRUE(other->RemoveChild(box.get()));
    // Both outcomes are right, because a freed slot may stay in the list as null until a
    // compaction closes it.
    EXPECT_TRUE(other->GetMembers().empty() || other->GetMembers()[0] == nullptr);
    ASSERT_TRUE(scene->AddChild(box.get()));
    scene->ProcessPartitioningUpdates();
    EXPECT_EQ(box->GetPartition(), octree.get());
    EXPECT_EQ(octree->GetItemCount(), 1u);
  }
  // Gone while queued with the other scene.
  scene->RemoveChild(box.get());
  // Linked, unlinked and linked again without a placement in between, which must leave one queue
  // entry and not two.
  other->AddChild(box.get());
  other->RemoveChild(box.get());
  other->AddChild(box.get());
  ASSERT_EQ(other->GetPendingNodes().size(), 1u);
  other->RemoveChild(box.get());
  EXPECT_TRUE(other->GetPendingNodes().empty());
  EXPECT_TRUE(scene->GetPendingNodes().empty());
  // Lets go of the last reference, so the box is destroyed. The two placements after it would run
  // into the dead node if a queue or slot still named it.
  box.Clear();
  scene->ProcessPartitioningUpdates();
  other->ProcessPartitioningUpdates();
  EXPECT_EQ(octree->GetItemCount(), 0u);
}

// Seeded random edits of a scene (nodes linked, unlinked and moved between
// groups, skeletons, octrees and a detached group; moved; taken out of and
// back into the partition; bone ids changed), with the partitioning checked
// after every placement: each included node of the scene is held once and
// found once, everything else is held and queued nowhere.
TEST_F(SceneTest, RandomEditsKeepEveryIncludedNodePlacedOnce) {
  // Fixed seeds make a failing run repeatable, and the trace names the seed that failed.
  for (uint32 seed : {3u, 17u, 2024u, 777u}) {
    SCOPED_TRACE(seed);
    std::mt19937 rng(seed);
    auto pick = [&](size_t n) { return size_t(std::uniform_int_distribution<size_t>(0, n - 1)(rng)); };
    auto coord = [&] { return std::uniform_real_distribution<float>(-70.0f, 70.0f)(rng); };
    cJQRefPtr<cSceneNode> world(new cSceneNode());
    cJQRefPtr<cTransformNode> detached(new cTransformNode());
    std::vector<cJQRefPtr<cTransformNode>> groups;
    std::vector<cJQRefPtr<cLooseOctreePartitionNode>> octrees;
    std::vector<cJQRefPtr<BoxNode>> boxes;
    for (int i = 0; i < 5; ++i) groups.emplace_back(new cTransformNode());
    for (int i = 0; i < 2; ++i) {
      octrees.emplace_back(new cLooseOctreePartitionNode());
      octrees.back()->SetSize(i == 0 ? 100.0f : 30.0f);
    }
    for (int i = 0; i < 12; ++i) boxes.emplace_back(new BoxNode());
    // Plain pointers for picking at random; the vectors above own the nodes. The boxes are not
    // among the parents, and the detached group is not among the nodes, so whatever hangs below it
    // stays outside the world.
    std::vector<cCompositionTreeNode*> all;
    for (auto& g : groups) all.push_back(g.get());
    for (auto& o : octrees) all.push_back(o.get());
    for (auto& b : boxes) all.push_back(b.get());
    std::vector<cCompositionTreeNode*> parents{world.get(), detached.get()};
    for (auto& g : groups) parents.push_back(g.get());
    for (auto& o : octrees) parents.push_back(o.get());
    for (cCompositionTreeNode* n : all) world->AddChild(n);

    // Climbs to the topmost parent. The world itself counts as inside, since it is its own top.
    auto inWorld = [&](cCompositionTreeNode* n) {
      while (n->GetParent()) n = n->GetParent();
      return n == world.get();
    };
    // Runs a placement, then compares three views of the result: what a query finds, what each box
    // says about its holder, and how many entries the holders count.
    auto check = [&](int step) {
      SCOPED_TRACE(step);
      world->ProcessPartitioningUpdates();
      EXPECT_TRUE(world->GetPendingNodes().empty());
      EXPECT_TRUE(world->GetPendingPartitions().empty());
      RecordingVisitor v;
      Held<cAlignedBoxVolume> everything(cVector3(1e6f, 1e6f, 1e6f), cVector3());
      world->SceneQuery(&v, &everything);
      // Adds up the entries of the octrees inside the world; one outside must have given up all of
      // its entries.
      uint32 filed = 0;
      for (auto& o : octrees) {
        if (inWorld(o.get()))
          filed += o->GetItemCount();
        else
          EXPECT_EQ(o->GetItemCount(), 0u);
      }
      uint32 included = 0;
      for (auto& b : boxes) {
        // A box should be held only if it is linked into the world and also included. Failing
        // either, it must have no partition and no pending update.
        const bool placed = inWorld(b.get()) && b->IsMaskBitSet(kIncludeInPartitionMaskBit);
        EXPECT_EQ(std::count(v.seen.begin(), v.seen.end(), b.get()), placed ? 1 : 0);
        EXPECT_FALSE(b->IsMaskBitSet(kPartitioningUpdateReqMaskBit));
        if (!placed) {
          EXPECT_EQ(b->GetPartition(), nullptr);
          continue;
        }
        ++included;
        cPartitionNode* holder = b->GetPartition();
        ASSERT_NE(holder, nullptr);
        EXPECT_TRUE(holder == world.get() || inWorld(holder));
        if (holder != world.get()) {
          // The only partitions in this test are the world and the two octrees, so a holder other
          // than the world is an octree.
          auto* octree = static_cast<cLooseOctreePartitionNode*>(holder);
          EXPECT_NE(octree->FindCell(b.get()), nullptr);
          // Filed where its box fits the octree's cube.
          cBoundingBox box;
          b->GetWorldBoundingBox(box);
          cBoundingBox cube;
          octree->GetWorldBoundingBox(cube);
          // The margin of 1e-3 allows for float rounding when the bounds are computed through
          // several parents.
          for (int a = 0; a < 3; ++a) {
            EXPECT_GE(box.mvMin[a], cube.mvMin[a] - 1e-3f);
            EXPECT_LE(box.mvMax[a], cube.mvMax[a] + 1e-3f);
          }
        }
      }
      // Octrees may sit in the world's slots too, so only renderable members, which here means
      // boxes, are counted.
      uint32 members = 0;
      for (cBoundedNode* m : world->GetMembers())
        if (m && m->IsMaskBitSet(kRenderableNodeMaskBit)) ++members;
      // The totals catch what the checks on single boxes cannot, such as an old entry left in a
      // second holder.
      EXPECT_EQ(filed + members, included);
    };

    // One draw in seven runs the check, about 43 of 300 steps, so several edits usually pile up
    // before a placement. Linking has two of the seven, twice the share of unlinking.
    for (int step = 0; step < 300; ++step) {
      cCompositionTreeNode* n = all[pick(all.size())];
      switch (pick(7)) {
        case 0:
        case 1: {  // link under another parent (refused for cycles)
          cJQRefPtr<cCompositionTreeNode> held(n);
          if (n->GetParent()) n->GetParent()->RemoveChild(n);
          cCompositionTreeNode* p = parents[pick(parents.size())];
          // The chosen parent can be the node itself or something below it. After such a refusal
          // the node goes under the world, so it does not drop out of the tree.
          if (!p->AddChild(n)) world->AddChild(n);
          break;
        }
        case 2:
          if (n->GetParent()) n->GetParent()->RemoveChild(n);
          break;
        case 3:
          // A node of a kind that does not fit the edit is left alone, and the step then does
          // nothing.
          if (auto* t = dynamic_cast<cTransformNode*>(n)) t->SetTranslation({coord(), coord(), coord()});
          break;
        case 4:
          if (auto* b = dynamic_cast<BoxNode*>(n)) b->SetIncludeInPartition(!b->IsMaskBitSet(kIncludeInPartitionMaskBit));
          break;
        case 5: {
          const sint32 ids[] = {kNoBoneId, 0, 1, 2};
          if (auto* t = dynamic_cast<cTransformNode*>(n)) t->SetBoneId(ids[pick(4)]);
          break;
        }
        default: check(step); break;
      }
      // Stops at the first failure, before later edits bury the state that caused it.
      if (::testing::Test::HasFailure()) return;
    }
    check(300);
    // Nothing dangles once every node is gone.
    for (cCompositionTreeNode* n : all)
      if (n->GetParent()) n->GetParent()->RemoveChild(n);
    // The plain pointers go first, then the owners. With every node unlinked beforehand, clearing
    // the owners destroys them, and the last placement shows that the world kept none.
    all.clear();
    parents.clear();
    boxes.clear();
    groups.clear();
    octrees.clear();
    world->ProcessPartitioningUpdates();
    EXPECT_TRUE(world->GetPendingNodes().empty());
  }
}

// An octree unlinked from the scene, but kept, gives back the scene's nodes
// it held: they are found again after the next placement, and moving them
// later never files them in the octree that left.
TEST_F(SceneTest, AnUnlinkedOctreeGivesBackTheNodesItHeld) {
  auto octree = AddOctree(100);
  auto sibling = Add({1, 0, 0});
  // The two boxes differ only in the tree: one is the octree's neighbour, the other its child,
  // though both are filed in it. Unlinking has to treat them differently.
  cJQRefPtr<BoxNode> below(new BoxNode());
  octree->AddChild(below.get());
  scene->ProcessPartitioningUpdates();
  ASSERT_EQ(sibling->GetPartition(), octree.get());
  ASSERT_EQ(below->GetPartition(), octree.get());

  ASSERT_TRUE(scene->RemoveChild(octree.get()));
  EXPECT_EQ(octree->GetItemCount(), 0u);
  EXPECT_EQ(below->GetPartition(), nullptr) << "it left with the octree";
  EXPECT_FALSE(below->IsMaskBitSet(kPartitioningUpdateReqMaskBit));
  RecordingVisitor v;
  Held<cAlignedBoxVolume> everything(cVector3(1e5f, 1e5f, 1e5f), cVector3());
  // The query does the placing here: the neighbour was queued again when the octree left, and it
  // becomes a direct member of the scene.
  scene->SceneQuery(&v, &everything);
  EXPECT_EQ(v.seen, (std::vector<cBoundedNode*>{sibling.get()}));
  EXPECT_EQ(sibling->GetPartition(), scene.get());

  // The octree still exists and its cube still covers this position, but it no longer belongs to
  // the scene and must not be offered the node.
  sibling->SetTranslation({2, 0, 0});
  scene->ProcessPartitioningUpdates();
  EXPECT_EQ(sibling->GetPartition(), scene.get());
  EXPECT_EQ(octree->GetItemCount(), 0u);

  // Linked again, it takes the sibling back.
  scene->AddChild(octree.get());
  scene->ProcessPartitioningUpdates();
  EXPECT_EQ(sibling->GetPartition(), octree.get());
  EXPECT_EQ(below->GetPartition(), octree.get());
}

}  // namespace
