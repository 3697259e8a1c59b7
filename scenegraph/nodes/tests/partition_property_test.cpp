// Random scenes with nested and turned octrees, moves, removals and nodes
// leaving the partition, checked against brute force over every node: each
// node whose world box meets a query box or the view frustum reaches the
// visitor or the view exactly once, nothing outside the partition does, and
// the nearest ray hit is the brute-force nearest.
#include <cmath>
#include <map>
#include <random>

#include "scenegraph/materials/NameTable.h"
#include "scenegraph/nodes/LooseOctree.h"
#include "scenegraph/nodes/SceneNode.h"
#include "scenegraph/nodes/tests/nodes_test_support.h"

using namespace nodetest;

namespace {

bool Overlap(const cBoundingBox& a, const cBoundingBox& b) {
  for (int i = 0; i < 3; ++i)
    if (a.mvMax[i] < b.mvMin[i] || b.mvMax[i] < a.mvMin[i]) return false;
  return true;
}

// A perspective view from `eye` turned by `yaw` about y.
cMatrix4 View(const cVector3& eye, float yaw) {
  cRigidTransform camera(eye, cQuaternion::FromAxisAngle({0, 1, 0}, yaw));
  camera.Invert();
  cMatrix4 proj = cMatrix4::Zero();
  const float n = 1, f = 700;
  proj(0, 0) = 1.5f;
  proj(1, 1) = 1.5f;
  proj(2, 2) = f / (f - n);
  proj(2, 3) = -n * f / (f - n);
  proj(3, 2) = 1;
  return cMatrix4::Multiply(camera.ToMatrix4(), proj);
}

class PartitionProperty : public ::testing::TestWithParam<uint32> {
 protected:
  static void SetUpTestSuite() {
    SGMaterialsInstall();
    NameTableInstance().Init();
  }
  float Uniform(float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(rng); }
  cVector3 Point(float r) { return {Uniform(-r, r), Uniform(-r, r), Uniform(-r, r)}; }
  float LogUniform(float lo, float hi) { return std::exp(Uniform(std::log(lo), std::log(hi))); }

  cJQRefPtr<BoxNode> NewNode() {
    const float h = LogUniform(0.05f, 20);
    cJQRefPtr<BoxNode> n(new BoxNode({h, h * Uniform(0.2f, 1), h * Uniform(0.2f, 1)}));
    n->SetTranslation(Point(300));
    cCompositionTreeNode* parent = rng() % 3 == 0 ? scene.get() : groups[rng() % groups.size()].get();
    parent->AddChild(n.get());
    return n;
  }
  // Nodes linked under the scene whose bounds the partitions hold.
  std::vector<BoxNode*> Placed() {
    std::vector<BoxNode*> out;
    for (auto& n : nodes)
      if (n->GetSceneNode() == scene.get() && n->IsMaskBitSet(kIncludeInPartitionMaskBit)) out.push_back(n.get());
    return out;
  }

  std::mt19937 rng{GetParam()};
  ProvidedFakes fakes;
  cJQRefPtr<cSceneNode> scene{new cSceneNode()};
  std::vector<cJQRefPtr<cTransformNode>> groups;
  std::vector<cJQRefPtr<cLooseOctreePartitionNode>> octrees;
  std::vector<cJQRefPtr<BoxNode>> nodes;
};

TEST_P(PartitionProperty, CollectionsAndQueriesMatchBruteForce) {
  for (int i = 0; i < 4; ++i) {
    groups.emplace_back(new cTransformNode());
    groups.back()->SetTranslation(Point(50));
    scene->AddChild(groups.back().get());
  }
  // A large turned octree, a smaller one inside it and one off to the side.
  const struct {
    float size;
    float place;
    cCompositionTreeNode* parent;
  } trees[] = {{500, 20, scene.get()}, {120, 60, groups[0].get()}, {200, 250, scene.get()}};
  for (auto& t : trees) {
    octrees.emplace_back(new cLooseOctreePartitionNode());
    octrees.back()->SetTranslation(Point(t.place));
    octrees.back()->SetRotation(cQuaternion::FromAxisAngle({Uniform(-1, 1), 1, Uniform(-1, 1)}, Uniform(0, 3)));
    octrees.back()->SetSize(t.size);
    t.parent->AddChild(octrees.back().get());
  }
  for (int i = 0; i < 300; ++i) nodes.push_back(NewNode());

  for (int round = 0; round < 12; ++round) {
    // Changes since the last look.
    for (int i = 0; i < 30; ++i) nodes[rng() % nodes.size()]->SetTranslation(Point(300));
    for (int i = 0; i < 8; ++i) {
      BoxNode* n = nodes[rng() % nodes.size()].get();
      if (n->GetParent()) n->GetParent()->RemoveChild(n);
    }
    for (int i = 0; i < 8; ++i) nodes.push_back(NewNode());
    for (int i = 0; i < 4; ++i) nodes[rng() % nodes.size()]->SetIncludeInPartition(rng() % 2 == 0);
    for (int i = 0; i < 4; ++i) nodes[rng() % nodes.size()]->SetMaskBit(kAddToDisplayListMaskBit, rng() % 4 != 0);
    for (int i = 0; i < 4; ++i) nodes[rng() % nodes.size()]->SetHalf({LogUniform(0.05f, 30), 1, 1});
    groups[rng() % groups.size()]->SetTranslation(Point(80));
    if (round % 3 == 1) octrees[1]->SetTranslation(Point(60));
    if (round == 6) octrees[2]->SetSize(300);

    // A box query.
    const cVector3 centre = Point(250), size = {Uniform(10, 300), Uniform(10, 300), Uniform(10, 300)};
    cJQRefPtr<cAlignedBoxVolume> box(new cAlignedBoxVolume(size, centre));
    RecordingVisitor visitor;
    scene->SceneQuery(&visitor, box.get());
    std::map<cBoundedNode*, int> seen;
    for (cBoundedNode* n : visitor.seen) ++seen[n];
    const cBoundingBox q(centre - size * 0.5f, centre + size * 0.5f);
    const std::vector<BoxNode*> placed = Placed();
    size_t meeting = 0;
    for (BoxNode* n : placed) {
      cBoundingBox w;
      n->GetWorldBoundingBox(w);
      if (!Overlap(w, q)) continue;
      ++meeting;
      EXPECT_EQ(seen[n], 1) << "round " << round << ": a node meeting the box is visited once";
    }
    for (auto& [n, count] : seen) {
      EXPECT_EQ(count, 1) << "round " << round;
      EXPECT_TRUE(n->GetSceneNode() == scene.get() && n->IsMaskBitSet(kIncludeInPartitionMaskBit));
    }

    // A view.
    FakeContext view;
    view.viewProjection = View(Point(200), Uniform(0, 6.2f));
    scene->SceneCollectRenderables(&view);
    cFrustum frustum;
    frustum.SetFromMatrix(view.viewProjection);
    std::map<cCompositionTreeNode*, int> added;
    for (auto& a : view.added) ++added[a.node];
    size_t visible = 0;
    for (BoxNode* n : placed) {
      cBoundingBox w;
      n->GetWorldBoundingBox(w);
      uint8 mask = 0;
      if (!n->IsMaskBitSet(kAddToDisplayListMaskBit) ||
          frustum.ClassifyBox(mask, (w.mvMax - w.mvMin) * 0.5f, (w.mvMin + w.mvMax) * 0.5f) > 0)
        continue;
      ++visible;
      EXPECT_EQ(added[n], 1) << "round " << round << ": a visible node reaches the view once";
    }
    for (auto& [n, count] : added) {
      EXPECT_EQ(count, 1) << "round " << round;
      EXPECT_TRUE(n->IsMaskBitSet(kAddToDisplayListMaskBit) && n->IsMaskBitSet(kIncludeInPartitionMaskBit));
    }

    // The nearest hit along a ray.
    cVector3 dir = Point(1);
    if (dir.Length() < 0.1f) dir = {1, 0, 0};
    cJQRefPtr<cRayVolume> ray(new cRayVolume(cRay{Point(350), dir}));
    float best = kMathFloatMax;
    for (BoxNode* n : placed) n->IntersectNearest(best, ray.get());
    NearestVisitor nearest;
    float found = kMathFloatMax;
    scene->SceneQueryNearest(found, nullptr, &nearest, ray.get());
    EXPECT_EQ(found, best) << "round " << round;

    // Every collection reaches something and misses a good part, so the
    // comparisons above are not empty ones.
    if (round == 11) {
      EXPECT_GT(meeting + visible, 0u);
      EXPECT_LT(view.added.size(), placed.size());
    }
  }
  // The octrees hold what is placed in them and nothing else.
  uint32 inOctrees = 0;
  for (auto& o : octrees) inOctrees += o->GetItemCount();
  uint32 filed = 0;
  for (auto& n : nodes)
    for (auto& o : octrees) filed += n->GetPartition() == o.get();
  EXPECT_EQ(inOctrees, filed);
  EXPECT_GT(filed, 0u);
}

INSTANTIATE_TEST_SUITE_P(Seeds, PartitionProperty, ::testing::Values(1u, 2u, 3u, 4u, 5u, 6u));

}  // namespace
