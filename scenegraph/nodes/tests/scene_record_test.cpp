// "_scen" records: a scene with an octree, an explicit-bound node and
// transform nodes saved through the class registry and loaded back through
// the resource manager; hand-written and damaged records.
#include "framework/core/JQCOM.h"
#include "scenegraph/core/tests/sg_test_support.h"
#include "scenegraph/nodes/ExplicitBoundNode.h"
#include "scenegraph/nodes/LooseOctree.h"
#include "scenegraph/nodes/SGNodesDirector.h"
#include "scenegraph/nodes/SceneNode.h"
#include "scenegraph/nodes/tests/nodes_test_support.h"

using namespace sgtest;

namespace {

using SceneRecordTest = nodetest::NodeRecordTest<kClassSceneNode>;

// Looks through the direct children only and returns the first one that answers to iid, or null
// when none does. The reference taken by QueryInterface is given back at once, so the result is
// borrowed and stays valid only while the tree holds the child. T has to be the type iid stands
// for, since the cast from void* checks nothing.
template <class T>
T* ChildOf(cCompositionTreeNode* parent, uint32 iid) {
  for (cCompositionTreeNode* c = parent->GetFirstChild(); c; c = c->GetNextSibling()) {
    void* p = nullptr;
    if (c->QueryInterface(iid, &p)) {
      c->Release();
      return static_cast<T*>(p);
    }
  }
  return nullptr;
}

TEST_F(SceneRecordTest, ASceneWithAnOctreeAndExplicitBoundNodesLoadsBackThroughTheResourceManager) {
  cJQRefPtr<cSceneNode> scene(new cSceneNode());
  ASSERT_TRUE(scene->GetResourcePart().SetResourceName("room_scen", mSegment));
  scene->SetName("room");
  cJQRefPtr<cLooseOctreePartitionNode> octree(new cLooseOctreePartitionNode());
  octree->SetTranslation({1, 2, 3});
  octree->SetSize(64);
  cJQRefPtr<cTransformNode> group(new cTransformNode());
  group->SetName("group");
  group->SetTranslation({4, 0, 0});
  cJQRefPtr<cExplicitBoundNode> bound(new cExplicitBoundNode());
  bound->SetTranslation({0, 5, 0});
  // Cleared before saving, so that the check after the load can tell a restored flag from one that
  // was never read.
  bound->SetIncludeInPartition(false);
  group->AddChild(bound.get());
  scene->AddChild(group.get());
  scene->AddChild(octree.get());

  const std::string bytes = Save(&scene->GetResourcePart());
  ASSERT_NE(bytes, "<failed>");
  auto back = Load<cSceneNode>(bytes, kClassSceneNode, kIIDSceneNode, 3);
  ASSERT_TRUE(back);
  EXPECT_STREQ(back->GetResourcePart().GetResourceName(), "room_scen");
  EXPECT_STREQ(back->GetName(), "room");
  auto* octreeBack = ChildOf<cLooseOctreePartitionNode>(back.get(), kIIDLooseOctreePartitionNode);
  auto* groupBack = ChildOf<cTransformNode>(back.get(), kIIDTransformNode);
  ASSERT_NE(octreeBack, nullptr);
  ASSERT_NE(groupBack, nullptr);
  EXPECT_EQ(back->GetFirstChild(), groupBack) << "loading reverses the order of children";
  EXPECT_EQ(octreeBack->GetSize(), 0.0f) << "the size is not stored";
  EXPECT_EQ(octreeBack->GetLocal().mvTranslation.y, 2.0f);
  auto* boundBack = ChildOf<cExplicitBoundNode>(groupBack, kIIDExplicitBoundNode);
  ASSERT_NE(boundBack, nullptr);
  EXPECT_FALSE(boundBack->IsMaskBitSet(kIncludeInPartitionMaskBit));
  // No volume was given to the node before saving, and loading must not make one up.
  EXPECT_EQ(boundBack->GetBoundingVolume(), nullptr);

  // Partitioning is rebuilt from the tree once the octree has a size.
  octreeBack->SetSize(64);
  // The node came back excluded, so it has to be included again before a placement can file it. It
  // sits at (4, 0, 0) + (0, 5, 0) = (4, 5, 0), 3 units from the octree's (1, 2, 3) on each axis,
  // well inside a size of 64.
  boundBack->SetIncludeInPartition(true);
  back->ProcessPartitioningUpdates();
  EXPECT_EQ(octreeBack->GetPartition(), back.get());
  EXPECT_EQ(boundBack->GetPartition(), octreeBack);
}

TEST_F(SceneRecordTest, HandWrittenAndDamagedRecords) {
  // The scene's own block: any class header, the resource block, then the
  // partition, bounded, transform, composition-tree and object-graph blocks.
  auto scene = [](uint32 childCount) {
    // The bytes stop right after the child count. The caller appends what follows, so the count
    // can be made to disagree with the data behind it.
    Bytes b;
    b.frame(kClassSceneNode).desc("anything", 1, 99).block("hand_scen");
    b.desc("cPartitionNode", 0, 3).desc("cBoundedNode", 0, 5).desc("cTransformNode", kClassTransformNode, 7);
    b.desc("cCompositionTreeNode", 0, 11).desc("cObjectGraphNode", 0, 4).u32(0).str("hand").u32(childCount);
    return b;
  };
  Bytes good = scene(0);
  // With a child count of 0 no child entries come in between, and the transform's seven floats
  // follow directly: six zeros, then 1.
  for (int i = 0; i < 7; ++i) good.f32(i == 6 ? 1.0f : 0.0f);
  good.u32(0).u8(1);  // bone id, include bool
  auto loaded = Load<cSceneNode>(good.b, kClassSceneNode, kIIDSceneNode, 4);
  ASSERT_TRUE(loaded) << "the header is not checked";
  EXPECT_STREQ(loaded->GetName(), "hand");
  EXPECT_EQ(loaded->GetBoneId(), 0);
  loaded.Clear();

  // Each damaged load gets an instance number of its own, starting clear of the 3 and 4 used
  // above.
  uint32 instance = 10;
  // Tries the prefixes of 0, 3, 6 and so on bytes, beginning with the empty record. The cut stays
  // below the full size, so the complete record is not among them.
  for (size_t cut = 0; cut < good.b.size(); cut += 3)
    EXPECT_FALSE(Load<cSceneNode>(good.b.substr(0, cut), kClassSceneNode, kIIDSceneNode, instance++)) << cut;
  // Claims 1,073,741,824 children, yet the record ends at the count, so already the first child
  // has no data.
  Bytes lying = scene(0x40000000);
  EXPECT_FALSE(Load<cSceneNode>(lying.b, kClassSceneNode, kIIDSceneNode, instance++))
      << "a child count beyond the record fails";
}

}  // namespace
