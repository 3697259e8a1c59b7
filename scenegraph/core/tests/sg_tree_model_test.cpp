// Seeded operation sequences on transform-node trees, checked after every
// step against a plain model: parent links, child order (a new child comes
// first), refused cycles, and world transforms composed independently from
// the local translations and rotations.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "framework/core/JQCOM.h"
#include "scenegraph/core/SGTransformNode.h"
#include "scenegraph/core/tests/sg_test_support.h"

namespace {

// The defaults are the identity, the state the model assumes for a newly created node. The
// rotation applies before the translation.
struct sModelXf {
  float t[3] = {0, 0, 0};
  float q[4] = {0, 0, 0, 1};  // x, y, z, w
};

// v <- R(q) v, from the rotation matrix of a unit quaternion.
void ModelRotate(const float q[4], float v[3]) {
  const float x = q[0], y = q[1], z = q[2], w = q[3];
  // For the half turn q = (0, 0, 1, 0) the diagonal is -1, -1, 1 and the rest is 0, so (1, 2, 3)
  // becomes (-1, -2, 3). A quaternion that is not of unit length would scale the result.
  const float m[3][3] = {{1 - 2 * (y * y + z * z), 2 * (x * y - z * w), 2 * (x * z + y * w)},
                         {2 * (x * y + z * w), 1 - 2 * (x * x + z * z), 2 * (y * z - x * w)},
                         {2 * (x * z - y * w), 2 * (y * z + x * w), 1 - 2 * (x * x + y * y)}};
  // Each row reads all of v, so the results are collected apart; writing in place would feed the
  // new x into y and z.
  float r[3];
  for (int i = 0; i < 3; ++i) r[i] = m[i][0] * v[0] + m[i][1] * v[1] + m[i][2] * v[2];
  std::copy(r, r + 3, v);
}

struct TreeModelTest : sgtest::SceneGraphTest {
  cJQCOM com;
  // The COM object starts after the base fixture is up and stops before the base takes it down,
  // because the base TearDown resets the module's COM director.
  void SetUp() override {
    sgtest::SceneGraphTest::SetUp();
    ASSERT_TRUE(com.Start());
    JQGetModuleCOMDirector()->AddSubDirector(SGGetCOMDirector());
  }
  void TearDown() override {
    com.Stop();
    sgtest::SceneGraphTest::TearDown();
  }
};

TEST_F(TreeModelTest, SeededStructureAndWorldTransformsFollowTheModel) {
  constexpr int kNodes = 9;
  // Nine nodes in one chain, each moved by up to 5 per axis, can put the probe about 80 units out.
  // Floats there are about 7.6e-6 apart, so this allows some 26 rounding steps.
  constexpr float kTol = 2e-4f;
  for (uint32 seed = 1; seed <= 60; ++seed) {
    std::mt19937 rng(seed);
    std::vector<cJQRefPtr<cTransformNode>> nodes;
    for (int i = 0; i < kNodes; ++i) nodes.emplace_back(new cTransformNode());
    // -1 marks a node without a parent. This list and kids describe the same links and must change
    // together.
    std::vector<int> parent(kNodes, -1);
    std::vector<std::vector<int>> kids(kNodes);
    std::vector<sModelXf> local(kNodes);
    auto isAncestorOrSelf = [&](int a, int n) {
      // Starts at n itself, so a node counts as its own ancestor. The walk ends because the model
      // never accepts a cycle.
      for (int p = n; p >= 0; p = parent[p])
        if (p == a) return true;
      return false;
    };
    auto uni = [&](float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(rng); };
    for (int step = 0; step < 80; ++step) {
      const int a = static_cast<int>(rng() % kNodes), b = static_cast<int>(rng() % kNodes);
      switch (rng() % 4) {
        case 0: {  // add b under a
          // Refuses a child that already has a parent, even if that parent is a, and any a inside
          // b's own subtree. With 2 under 1 under 0, adding 0 to 2 is refused, as is adding a node
          // to itself.
          const bool allowed = parent[b] < 0 && !isAncestorOrSelf(b, a);
          EXPECT_EQ(nodes[a]->AddChild(nodes[b].get()), allowed) << "seed " << seed << " step " << step;
          if (allowed) {
            parent[b] = a;
            // Adding 3 and then 5 gives {5, 3}. After a refused call the model stays as it was, so
            // the checks below also show that the refusal left the real tree unchanged.
            kids[a].insert(kids[a].begin(), b);
          }
          break;
        }
        case 1: {  // remove b from a
          // Only the direct parent may remove b; a grandparent is refused.
          const bool allowed = parent[b] == a;
          EXPECT_EQ(nodes[a]->RemoveChild(nodes[b].get()), allowed) << "seed " << seed << " step " << step;
          if (allowed) {
            parent[b] = -1;
            kids[a].erase(std::find(kids[a].begin(), kids[a].end(), b));
          }
          break;
        }
        case 2: {  // translate a
          sModelXf& m = local[a];
          for (float& c : m.t) c = uni(-5, 5);
          nodes[a]->SetTranslation({m.t[0], m.t[1], m.t[2]});
          break;
        }
        default: {  // rotate a
          float q[4] = {uni(-1, 1), uni(-1, 1), uni(-1, 1), uni(-1, 1)};
          const float n = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
          // A very short quaternion would magnify rounding when normalised, so it is dropped. The
          // break leaves only the switch, and the checks still run for this step.
          if (n < 0.1f) break;
          // Model and node get the same normalised values, which ModelRotate depends on.
          for (int i = 0; i < 4; ++i) local[a].q[i] = q[i] / n;
          const float* u = local[a].q;
          nodes[a]->SetRotation(cQuaternion(u[0], u[1], u[2], u[3]));
          break;
        }
      }
      // Structure: parent links and child order.
      for (int i = 0; i < kNodes; ++i) {
        cCompositionTreeNode* want = parent[i] < 0 ? nullptr : nodes[parent[i]].get();
        ASSERT_EQ(nodes[i]->GetParent(), want) << "seed " << seed << " step " << step << " node " << i;
        std::vector<cCompositionTreeNode*> got, expect;
        for (cCompositionTreeNode* c = nodes[i]->GetFirstChild(); c; c = c->GetNextSibling()) got.push_back(c);
        for (int k : kids[i]) expect.push_back(nodes[k].get());
        // Comparing whole lists catches a missing, extra or misplaced child in one check.
        ASSERT_EQ(got, expect) << "seed " << seed << " step " << step << " node " << i;
        if (!got.empty()) {
          ASSERT_EQ(got.front()->GetPrevSibling(), nullptr);
        }
      }
      // World transforms: a probe point taken through every local up the chain.
      const float probe[3] = {0.7f, -1.3f, 2.1f};
      for (int i = 0; i < kNodes; ++i) {
        float p[3] = {probe[0], probe[1], probe[2]};
        // Goes from the node up to its root, so the node's own transform applies first. With a
        // child at (1, 0, 0) under a parent at (0, 2, 0) turned half round z, the child's origin
        // goes to (-1, 0, 0) and then (-1, 2, 0).
        for (int n = i; n >= 0; n = parent[n]) {
          ModelRotate(local[n].q, p);
          for (int c = 0; c < 3; ++c) p[c] += local[n].t[c];
        }
        cRigidTransform world;
        // Every node is asked after every step, so a node left stale by a change to one of its
        // ancestors shows up at once.
        nodes[i]->GetWorldTransform(world);
        cVector3 got{probe[0], probe[1], probe[2]};
        world.TransformPoint(got);
        ASSERT_NEAR(got.x, p[0], kTol) << "seed " << seed << " step " << step << " node " << i;
        ASSERT_NEAR(got.y, p[1], kTol) << "seed " << seed << " step " << step << " node " << i;
        ASSERT_NEAR(got.z, p[2], kTol) << "seed " << seed << " step " << step << " node " << i;
      }
    }
    // Unlink before the handles go, children first.
    for (int i = 0; i < kNodes; ++i)
      if (parent[i] >= 0) nodes[parent[i]]->RemoveChild(nodes[i].get());
  }
}

}  // namespace
