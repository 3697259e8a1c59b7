// Seeded lives of a skeleton checked against a model of the spatial
// refresh: nested skeleton roots, bones and plain nodes in a random tree,
// with probes standing in for shape reference nodes. Bones and skeleton
// roots move and bone ids change; after each change every probe must hold
// its world transform and the bones of its skeleton's pass: the skeleton
// root (id 0) first, then every bone below it in tree order, each with its
// world transform, leaving out the bones of skeletons nested inside. Every
// value is a short binary fraction and every turn a half turn, so the
// comparisons are exact.
#include <gtest/gtest.h>

#include <array>
#include <random>
#include <vector>

#include "scenegraph/core/SGBoundedNode.h"
#include "scenegraph/core/tests/double_placement.h"
#include "scenegraph/core/tests/sg_test_support.h"

namespace {

using namespace sgref;

// Keeps the bones it is given, as a shape reference node does (mask bit 4).
class cBoneProbe final : public cBoundedNode {
 public:
  cBoneProbe() { SetMaskBit(kShapeRefNodeMaskBit, true); }
  void UpdateCachedSpatialData(const cRigidTransform& world, const sBoneTransform* given, uint32 count) override {
    bones.assign(given, given + count);
    cBoundedNode::UpdateCachedSpatialData(world, given, count);
  }
  std::vector<sBoneTransform> bones;

 protected:
  cCompositionTreeNode* NewEmpty() override { return new cBoneProbe(); }
};

struct ModelNode {
  cJQRefPtr<cTransformNode> real;
  int parent = -1;
  std::vector<int> children;  // in the tree's order
  sint32 bone = kNoBoneId;
  V3 t{0, 0, 0};
  cQuaternion q;
  bool probe = false;
};

class SkeletonModel : public ::testing::TestWithParam<uint32> {
 protected:
  int Pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); }
  float Quarter(double r) { return float(std::round(std::uniform_real_distribution<double>(-r, r)(rng) * 4) / 4); }
  cQuaternion Turn() {
    const cQuaternion halfTurns[] = {{0, 0, 0, 1}, {0, 1, 0, 0}, {1, 0, 0, 0}, {0, 0, 1, 0}};
    return halfTurns[Pick(4)];
  }

  int Add(int parent, bool probe) {
    ModelNode n;
    n.real = probe ? cJQRefPtr<cTransformNode>(new cBoneProbe()) : cJQRefPtr<cTransformNode>(new cTransformNode());
    n.probe = probe;
    n.parent = parent;
    nodes.push_back(n);
    const int i = int(nodes.size()) - 1;
    if (parent >= 0) {
      // A new child goes first in its parent's list.
      nodes[parent].children.insert(nodes[parent].children.begin(), i);
      EXPECT_TRUE(nodes[parent].real->AddChild(nodes[i].real.get()));
    }
    Move(i);
    return i;
  }
  void Move(int i) {
    nodes[i].t = {Quarter(8), Quarter(8), Quarter(8)};
    nodes[i].q = Pick(2) ? Turn() : cQuaternion();
    nodes[i].real->SetTranslationRotation(cVector3(float(nodes[i].t[0]), float(nodes[i].t[1]), float(nodes[i].t[2])),
                                          nodes[i].q);
  }
  void SetBone(int i, sint32 id) {
    nodes[i].bone = id;
    nodes[i].real->SetBoneId(id);
  }

  Placement World(int i) const {
    Placement local;
    local.r = MatrixOf(nodes[i].q);
    local.t = nodes[i].t;
    if (nodes[i].parent < 0) return local;
    const Placement p = World(nodes[i].parent);
    const V3 moved = Apply(p.r, local.t);
    return {Mul(p.r, local.r), {moved[0] + p.t[0], moved[1] + p.t[1], moved[2] + p.t[2]}};
  }
  // The pass of skeleton root r: r itself, then the bones below it in tree
  // order, not entering nested skeleton roots.
  void PassBones(int r, std::vector<std::pair<sint32, int>>& out) const {
    for (int c : nodes[r].children) {
      if (nodes[c].bone == 0) continue;
      if (nodes[c].bone != kNoBoneId) out.push_back({nodes[c].bone, c});
      PassBones(c, out);
    }
  }
  int SkeletonRoot(int i) const {
    int a = nodes[i].parent;
    while (nodes[a].bone != 0) a = nodes[a].parent;
    return a;
  }

  void Check(int step) {
    for (int i = 0; i < int(nodes.size()); ++i) {
      if (!nodes[i].probe) continue;
      auto* probe = static_cast<cBoneProbe*>(nodes[i].real.get());
      cRigidTransform world;
      probe->GetWorldTransform(world);
      const int r = SkeletonRoot(i);
      std::vector<std::pair<sint32, int>> want{{0, r}};
      PassBones(r, want);
      ASSERT_EQ(probe->bones.size(), want.size()) << "step " << step << " probe " << i << " under root " << r;
      for (size_t k = 0; k < want.size(); ++k) {
        EXPECT_EQ(probe->bones[k].boneId, want[k].first) << "step " << step << " probe " << i << " bone " << k;
        const Placement w = World(want[k].second);
        const cRigidTransform& got = probe->bones[k].world;
        EXPECT_EQ(MatrixOf(got.mqRotation), w.r) << "step " << step << " probe " << i << " bone " << k;
        const V3 t{got.mvTranslation.x, got.mvTranslation.y, got.mvTranslation.z};
        EXPECT_EQ(t, w.t) << "step " << step << " probe " << i << " bone " << k;
      }
    }
  }

  std::mt19937 rng{GetParam()};
  std::vector<ModelNode> nodes;
};

TEST_P(SkeletonModel, ProbesHoldTheBonesOfTheirSkeletonsPass) {
  // The top is a skeleton root; below it bones, plain nodes and nested
  // skeleton roots, and probes as leaves.
  Add(-1, false);
  SetBone(0, 0);
  for (int i = 0; i < 24; ++i) {
    std::vector<int> parents;
    for (int k = 0; k < int(nodes.size()); ++k)
      if (!nodes[k].probe) parents.push_back(k);
    const int n = Add(parents[Pick(int(parents.size()))], false);
    const sint32 ids[] = {kNoBoneId, 0, 1, 2, 3, 4, 5, 6};
    SetBone(n, ids[Pick(8)]);
  }
  for (int i = 0; i < 8; ++i) {
    std::vector<int> parents;
    for (int k = 0; k < int(nodes.size()); ++k)
      if (!nodes[k].probe) parents.push_back(k);
    Add(parents[Pick(int(parents.size()))], true);
  }
  ASSERT_NO_FATAL_FAILURE(Check(-1));

  for (int step = 0; step < 300; ++step) {
    const int changes = 1 + Pick(3);
    for (int k = 0; k < changes; ++k) {
      const int i = Pick(int(nodes.size()));
      if (nodes[i].probe) continue;
      if (Pick(2) == 0) {
        // Only bones and skeleton roots move: a plain node's move marks its
        // own subtree alone.
        if (nodes[i].bone != kNoBoneId) Move(i);
      } else if (i != 0) {
        // Bone ids change within and into skeletons; a plain node never turns
        // straight into a skeleton root or back (the skeleton above it is
        // not marked for that).
        const sint32 from = nodes[i].bone;
        std::vector<sint32> to{1, 2, 3, 4, 5, 6};
        if (from != kNoBoneId) to.push_back(0);
        if (from != 0) to.push_back(kNoBoneId);
        SetBone(i, to[Pick(int(to.size()))]);
      }
    }
    ASSERT_NO_FATAL_FAILURE(Check(step));
    if (HasFailure()) return;
  }
}

INSTANTIATE_TEST_SUITE_P(Seeds, SkeletonModel, ::testing::Range(1u, 9u));

// A node's bone id changes after the skeleton has been refreshed: the other
// nodes of the skeleton it joins or leaves get new bone lists.
TEST(SkeletonBoneIds, ChangingABoneIdRefreshesTheSkeletonsItLeavesAndJoins) {
  const struct {
    const char* what;
    sint32 from, to;
    bool movePlainFirst;  // the plain node above it moves first, so it is stale
    size_t bonesAfter;    // bones the probe beside it holds afterwards
  } cases[] = {
      {"a plain node becomes a bone", kNoBoneId, 3, false, 2},
      {"a nested skeleton root becomes a bone", 0, 3, false, 2},
      {"a stale bone stops being one", 3, kNoBoneId, true, 1},
      {"a stale bone becomes a nested skeleton root", 3, 0, true, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // root (bone 0) > plain > node; root > probe.
    cJQRefPtr<cTransformNode> root(new cTransformNode()), plain(new cTransformNode()), node(new cTransformNode());
    cJQRefPtr<cBoneProbe> probe(new cBoneProbe());
    root->SetBoneId(0);
    node->SetBoneId(c.from);
    node->SetTranslation({0, 1, 0});
    root->AddChild(plain.get());
    plain->AddChild(node.get());
    root->AddChild(probe.get());
    cRigidTransform world;
    probe->GetWorldTransform(world);
    ASSERT_EQ(probe->bones.size(), c.from == 3 ? 2u : 1u);
    if (c.movePlainFirst) plain->SetTranslation({4, 0, 0});
    node->SetBoneId(c.to);
    probe->GetWorldTransform(world);
    EXPECT_EQ(probe->bones.size(), c.bonesAfter);
    if (probe->bones.size() != c.bonesAfter) continue;
    EXPECT_EQ(probe->bones[0].boneId, 0);
    if (c.bonesAfter == 2) {
      EXPECT_EQ(probe->bones[1].boneId, 3);
      EXPECT_EQ(probe->bones[1].world.mvTranslation.y, 1.0f);
    }
  }
}

}  // namespace
