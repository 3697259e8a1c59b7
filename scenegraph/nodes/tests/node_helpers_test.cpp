// Node type names, level-of-detail names, the skeleton helpers and the
// service accessors.
#include "framework/core/JQFrameWork.h"
#include "scenegraph/core/SGSystem.h"
#include "scenegraph/materials/NameTable.h"
#include "scenegraph/nodes/NodeHelpers.h"
#include "scenegraph/nodes/SceneNode.h"
#include "scenegraph/nodes/tests/nodes_test_support.h"

namespace {

// Checks the node helpers against small cases with answers worked out by hand. Names are compared
// as strings, while the skeleton cases build a little tree through Bone and then ask for its root
// and its table of bone transforms. The service case installs a framework, registers a scene-graph
// service and takes both away again, since the accessors answer through global state that must be
// left empty.
TEST(NodeHelpers, TypeAndLevelNames) {
  EXPECT_STREQ(NodeTypeName(0), "TransformNode");
  EXPECT_STREQ(NodeTypeName(7), "SceneNode");
  EXPECT_STREQ(NodeTypeName(9), "ExplicitBoundNode");
  EXPECT_STREQ(NodeTypeName(10), "UNKNOWN");
  struct Case {
    const char* name;
    uint32 level;
    const char* expected;
  };
  // The level goes in before the first underscore, or at the end when there is none, and level 0
  // leaves the name as it is.
  for (const Case& c : {Case{"hair_long", 2, "hairLOD2_long"}, Case{"hair", 1, "hairLOD1"},
                        Case{"a_b_c", 3, "aLOD3_b_c"}, Case{"hair_long", 0, "hair_long"}, Case{"_x", 12, "LOD12_x"}}) {
    std::string out;
    MakeLodName(c.name, c.level, out);
    EXPECT_EQ(out, c.expected) << c.name << " " << c.level;
  }
}

class SkeletonTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    SGMaterialsInstall();
    NameTableInstance().Init();
  }
  // The caller must hold the returned reference; with a null parent the node stays outside any
  // tree.
  cJQRefPtr<cTransformNode> Bone(cCompositionTreeNode* parent, sint32 id, const cVector3& at) {
    cJQRefPtr<cTransformNode> n(new cTransformNode());
    n->SetBoneId(id);
    n->SetTranslation(at);
    if (parent) parent->AddChild(n.get());
    return n;
  }
};

// The tree is scene > plain > root (0) > hip (1) > group > knee (2), with otherRoot (0) > foreign
// (3) also under hip, and loose (4) directly under scene.
TEST_F(SkeletonTest, RootsAndBoneTables) {
  cJQRefPtr<cSceneNode> scene(new cSceneNode());
  auto plain = Bone(scene.get(), kNoBoneId, {});
  auto root = Bone(plain.get(), 0, {1, 0, 0});
  auto hip = Bone(root.get(), 1, {0, 1, 0});
  auto group = Bone(hip.get(), kNoBoneId, {0, 0, 1});
  auto knee = Bone(group.get(), 2, {0, 0, 2});
  auto otherRoot = Bone(hip.get(), 0, {5, 5, 5});
  auto foreign = Bone(otherRoot.get(), 3, {1, 1, 1});
  auto loose = Bone(scene.get(), 4, {});
  EXPECT_EQ(FindSkeletonRoot(knee.get()), root.get()) << "plain transform nodes are passed over";
  EXPECT_EQ(FindSkeletonRoot(root.get()), root.get());
  EXPECT_EQ(FindSkeletonRoot(loose.get()), nullptr) << "the scene node (bone id 0) is no skeleton root";
  cJQRefPtr<cTransformNode> alone = Bone(nullptr, 5, {});
  EXPECT_EQ(FindSkeletonRoot(alone.get()), nullptr);

  cRigidTransform table[4];
  for (auto& t : table) t.mvTranslation = {-9, -9, -9};
  cRigidTransform base({10, 0, 0}, cQuaternion());
  // The base replaces root's own (1,0,0) and is not added to it. Knee sums base, hip, group and
  // knee: (10,0,0) + (0,1,0) + (0,0,1) + (0,0,2) = (10,1,3).
  FillBoneTransforms(table, 3, root.get(), base);
  EXPECT_EQ(table[0].mvTranslation, cVector3(10, 0, 0));
  EXPECT_EQ(table[1].mvTranslation, cVector3(10, 1, 0));
  EXPECT_EQ(table[2].mvTranslation, cVector3(10, 1, 3)) << "through the plain group";
  EXPECT_EQ(table[3].mvTranslation, cVector3(-9, -9, -9)) << "beyond the size, and under another root";
}

TEST(NodeHelpers, RigidTransformsNearlyEqual) {
  const cQuaternion q = cQuaternion::FromAxisAngle({0, 1, 0}, 0.7f);
  // Negating all four components gives the same rotation, so the comparison must accept it.
  const cQuaternion minus(-q.x, -q.y, -q.z, -q.w);
  struct Case {
    cRigidTransform b;
    bool equal;
  };
  const cRigidTransform a({1, 2, 3}, q);
  // An offset of 0.005 passes and 0.02 does not; a turn differing by 0.05 radians fails too.
  for (const Case& c : {Case{{{1, 2, 3}, minus}, true}, Case{{{1.005f, 2, 3}, q}, true},
                        Case{{{1.02f, 2, 3}, q}, false},
                        Case{{{1, 2, 3}, cQuaternion::FromAxisAngle({0, 1, 0}, 0.75f)}, false}})
    EXPECT_EQ(RigidTransformsNearlyEqual(a, c.b), c.equal) << c.b.mvTranslation.x;
}

TEST(NodeHelpers, ServiceAccessorsFollowTheRunningService) {
  EXPECT_EQ(GetDisplayList(), nullptr);
  EXPECT_EQ(GetRenderGroupRegistry(), nullptr);
  cJQFrameWork framework;
  JQSetFrameWork(&framework);
  cJQRefPtr<cSceneGraphSystem> service(new cSceneGraphSystem());
  ASSERT_TRUE(framework.RegisterService(service.get()));
  EXPECT_EQ(GetDisplayList(), service->GetDisplayList());
  EXPECT_EQ(GetRenderGroupRegistry(), service->GetRenderGroupRegistry());
  framework.UnregisterService(service.get());
  // The global pointer refers to a local framework, so it is cleared before that goes out of
  // scope.
  JQSetFrameWork(nullptr);
  EXPECT_EQ(GetDisplayList(), nullptr);
}

}  // namespace
