// Skinned shapes under a skeleton after edits that do not touch a bone
// directly: a plain node between the skeleton root and its bones moves or
// turns, or a plain subtree holding bones is linked in or taken out. The
// tree that lived through the edit is drawn through its scene node next to
// the same tree built fresh in its final state; every shape reference node
// must hand the same bone table, view transform and bounding sphere to the
// view, and answer the same world bounds. Named cases first, then seeded
// lives of a skeleton with plain nodes, bones and skins at any depth.
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "scenegraph/geometry/GeometryDataContainer.h"
#include "scenegraph/geometry/GeometryNode.h"
#include "scenegraph/nodes/SceneNode.h"
#include "scenegraph/nodes/ShapeRefNode.h"
#include "scenegraph/nodes/tests/graphics_shapes_support.h"
#include "scenegraph/nodes/tests/nodes_test_support.h"

// A namespace of its own: the file is compiled in a batch with its
// neighbours, and its short names must not meet theirs.
namespace skeleton_update_test {

constexpr uint32 kBoneSlots = 6;

// One node of a tree description: its parent (-1: the scene node), whether
// it hangs there, its bone id and local transform, and whether it is a
// shape reference node drawing the skin.
struct NodeDesc {
  int parent = -1;
  sint32 bone = kNoBoneId;
  cVector3 t{0, 0, 0};
  cQuaternion q{0, 0, 0, 1};
  bool skin = false;
  bool linked = true;
};

// What a view was handed for one shape reference node.
struct Handed {
  cTransform view;
  cSphere sphere;
  bool seen = false;
};

struct RecordingContext final : cRenderContext {
  cMatrix4 viewProjection;
  cTransform viewer;
  std::vector<std::pair<cCompositionTreeNode*, Handed>> added;
  const cMatrix4& GetViewProjection() override { return viewProjection; }
  const cTransform& GetViewTransform() override { return viewer; }
  Filter* GetFilter() override { return nullptr; }
  uint32 AddRenderable(cISGRenderable* node, const cTransform& view, const cSphere& sphere, uint8) override {
    added.push_back({node->GetRenderableTreeNode(), {view, sphere, true}});
    return uint32(added.size());
  }
};

struct Built {
  cJQRefPtr<cSceneNode> scene;
  std::vector<cJQRefPtr<cTransformNode>> nodes;
};

class SkeletonUpdateTest : public nodetest::GraphicsShapeListTest {
 protected:
  void SetUp() override {
    GraphicsShapeListTest::SetUp();
    skin = MakeSkin();
  }
  void TearDown() override {
    for (Built* b : {&lived, &fresh}) Unlink(*b);
    skin.Clear();
    GraphicsShapeListTest::TearDown();
  }

  // Two triangles over (0..1, 0..1, 0): the first skinned to bone 0, the
  // second to bone 5; six transforms, all bound at the identity, so each
  // bone's box is the triangle placed by that bone's world transform.
  static cJQRefPtr<cShape> MakeSkin() {
    cJQRefPtr<cGeometryDataContainer> c(new cGeometryDataContainer());
    const float p[18] = {0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 1, 0};
    const uint32 blend[6] = {0, 0, 0, 1, 1, 1};  // palette slots
    const uint32 pos = c->AddElement(kUsagePosition, 0, kGeomFloat3, kGeomClassVertex);
    c->SetElementData(pos, 6, p, sizeof p, nullptr, 0);
    const uint32 bi = c->AddElement(kUsageBlendIndices, 0, kGeomUint32, kGeomClassVertex);
    c->SetElementData(bi, 6, blend, sizeof blend, nullptr, 0);
    const uint32 l = c->AddLinkage();
    c->AddLinkageElement(l, pos);
    c->AddLinkageElement(l, bi);
    c->SetLinkageVertexCount(l, 6);
    const uint32 g = c->AddGroup(kGeomTriangleList, "skin", l, 0);
    const uint16 idx[6] = {0, 1, 2, 3, 4, 5}, palette[2] = {0, 5};
    c->SetGroupVertexIndicesAndBones(g, idx, 6, palette, 2);
    for (uint32 j = 0; j < kBoneSlots; ++j) c->AddTransform(cRigidTransform());
    cJQRefPtr<cGeometryNode> node(new cGeometryNode());
    node->SetDataContainer(c.get());
    node->Rebuild();
    cJQRefPtr<cShape> shape(new cShape());
    shape->SetLOD(node.get(), 0);
    return shape;
  }

  void Build(Built& b, const std::vector<NodeDesc>& d) {
    b.scene = new cSceneNode();
    for (const NodeDesc& n : d) {
      cJQRefPtr<cTransformNode> node;
      if (n.skin) {
        cJQRefPtr<cShapeRefNode> ref(new cShapeRefNode());
        ref->AddShape(skin.get());
        node = ref.get();
      } else {
        node = new cTransformNode();
      }
      node->SetBoneId(n.bone);
      node->SetTranslationRotation(n.t, n.q);
      b.nodes.push_back(node);
    }
    for (size_t i = 0; i < d.size(); ++i)
      if (d[i].linked) Parent(b, d[i].parent)->AddChild(b.nodes[i].get());
  }
  static cCompositionTreeNode* Parent(Built& b, int parent) {
    return parent < 0 ? static_cast<cCompositionTreeNode*>(b.scene.get()) : b.nodes[size_t(parent)].get();
  }
  static void Unlink(Built& b) {
    for (auto& n : b.nodes)
      if (cCompositionTreeNode* p = n->GetParent()) p->RemoveChild(n.get());
    b.nodes.clear();
    b.scene.Clear();
  }

  // A frame of the scene seen from far back along +z, wide enough for
  // every node of these trees.
  static std::vector<std::pair<cCompositionTreeNode*, Handed>> Draw(Built& b) {
    RecordingContext context;
    context.viewProjection = nodetest::LookAlongZ({0, 0, -400}, 1, 2000);
    b.scene->SceneCollectRenderables(&context);
    return context.added;
  }

  static bool InScene(const std::vector<NodeDesc>& d, int i) {
    for (; i >= 0; i = d[size_t(i)].parent)
      if (!d[size_t(i)].linked) return false;
    return true;
  }

  // Draws both trees and compares what each skin handed to the view.
  void Compare(const std::vector<NodeDesc>& d, const std::string& what) {
    Unlink(fresh);
    Build(fresh, d);
    const auto livedDrawn = Draw(lived), freshDrawn = Draw(fresh);
    for (size_t i = 0; i < d.size(); ++i) {
      if (!d[i].skin || !InScene(d, int(i))) continue;
      SCOPED_TRACE(what + ", skin node " + std::to_string(i));
      auto* a = static_cast<cShapeRefNode*>(lived.nodes[i].get());
      auto* f = static_cast<cShapeRefNode*>(fresh.nodes[i].get());
      Handed ha, hf;
      for (const auto& [node, h] : livedDrawn)
        if (node == a) ha = h;
      for (const auto& [node, h] : freshDrawn)
        if (node == f) hf = h;
      ASSERT_TRUE(hf.seen) << "the fresh tree draws it";
      EXPECT_TRUE(ha.seen) << "drawn";
      ASSERT_NE(a->GetParamBlock(), nullptr);
      ASSERT_EQ(a->GetParamBlock()->boneCount, kBoneSlots);
      for (uint32 j = 0; j < kBoneSlots; ++j) {
        const cRigidTransform& x = a->GetParamBlock()->bones[j];
        const cRigidTransform& y = f->GetParamBlock()->bones[j];
        ExpectNear(x.mvTranslation, y.mvTranslation, "bone table translation " + std::to_string(j));
        EXPECT_NEAR(std::abs(x.mqRotation.x * y.mqRotation.x + x.mqRotation.y * y.mqRotation.y +
                             x.mqRotation.z * y.mqRotation.z + x.mqRotation.w * y.mqRotation.w),
                    1.0f, 1e-4f)
            << "bone table rotation " << j;
      }
      if (ha.seen) {
        ExpectNear(ha.sphere.mvCenter, hf.sphere.mvCenter, "handed sphere centre");
        EXPECT_NEAR(ha.sphere.mfRadius, hf.sphere.mfRadius, 1e-4f) << "handed sphere radius";
        for (const cVector3& at : {cVector3{0, 0, 0}, cVector3{1, 0, 0}, cVector3{0, 1, 0}, cVector3{0, 0, 1}})
          ExpectNear(ha.view.TransformPoint(at), hf.view.TransformPoint(at), "handed view transform");
      }
      cBoundingBox ba, bf;
      a->GetWorldBoundingBox(ba);
      f->GetWorldBoundingBox(bf);
      ExpectNear(ba.mvMin, bf.mvMin, "world bounds minimum");
      ExpectNear(ba.mvMax, bf.mvMax, "world bounds maximum");
    }
  }
  static void ExpectNear(const cVector3& a, const cVector3& b, const std::string& what) {
    EXPECT_NEAR(a.x, b.x, 1e-4f) << what;
    EXPECT_NEAR(a.y, b.y, 1e-4f) << what;
    EXPECT_NEAR(a.z, b.z, 1e-4f) << what;
  }

  nodetest::ProvidedFakes fakes;
  cJQRefPtr<cShape> skin;
  Built lived, fresh;
};

const cQuaternion kHalfTurnZ{0, 0, 1, 0};

// Nodes of the named cases: S the skeleton root, P the plain node, B bone 5
// below P, R the skin under S; some cases hang P below bone 3 (C) instead
// of S, or give P a skin (Q) of its own.
enum { S, P, B, R, C, Q };

TEST_F(SkeletonUpdateTest, EditsAboveABoneThroughAPlainNodeReachTheSkinsOfTheSkeleton) {
  struct Case {
    const char* what;
    bool boneAboveP;   // S > C > P instead of S > P
    bool skinUnderP;   // P > Q
    bool startLinked;  // P hangs in the tree before the edit
    void (*edit)(Built&);
    void (*final)(std::vector<NodeDesc>&);
    cVector3 bone5;  // where R's table then has bone 5, worked out by hand
  };
  const Case cases[] = {
      {"the plain node moves", false, false, true,
       [](Built& b) { b.nodes[P]->SetTranslation({3, 0, 0}); },
       [](std::vector<NodeDesc>& d) { d[P].t = {3, 0, 0}; }, {4, 2, 0}},
      {"the plain node turns", false, false, true,
       [](Built& b) { b.nodes[P]->SetRotation(kHalfTurnZ); },
       [](std::vector<NodeDesc>& d) { d[P].q = kHalfTurnZ; }, {1, -2, 0}},
      {"the plain node below bone 3 moves", true, false, true,
       [](Built& b) { b.nodes[P]->SetTranslation({0, 0, 4}); },
       [](std::vector<NodeDesc>& d) { d[P].t = {0, 0, 4}; }, {1, 2, 5}},
      {"the plain node with a skin of its own moves", false, true, true,
       [](Built& b) { b.nodes[P]->SetTranslation({-2, 1, 0}); },
       [](std::vector<NodeDesc>& d) { d[P].t = {-2, 1, 0}; }, {-1, 3, 0}},
      {"the plain subtree holding bone 5 is linked in", false, false, false,
       [](Built& b) { b.nodes[S]->AddChild(b.nodes[P].get()); },
       [](std::vector<NodeDesc>& d) { d[P].linked = true; }, {1, 2, 0}},
      {"the plain subtree holding bone 5 is linked in below bone 3", true, false, false,
       [](Built& b) { b.nodes[C]->AddChild(b.nodes[P].get()); },
       [](std::vector<NodeDesc>& d) { d[P].linked = true; }, {1, 2, 1}},
      // Without bone 5 in the tree its entry takes the skeleton root's.
      {"the plain subtree holding bone 5 is taken out", false, false, true,
       [](Built& b) { b.nodes[S]->RemoveChild(b.nodes[P].get()); },
       [](std::vector<NodeDesc>& d) { d[P].linked = false; }, {1, 0, 0}},
      {"the plain subtree holding bone 5 is taken out below bone 3", true, false, true,
       [](Built& b) { b.nodes[C]->RemoveChild(b.nodes[P].get()); },
       [](std::vector<NodeDesc>& d) { d[P].linked = false; }, {1, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<NodeDesc> d(6);
    d[S].bone = 0;
    d[S].t = {1, 0, 0};
    d[C].parent = S;
    d[C].bone = 3;
    d[C].t = {0, 0, 1};
    d[C].linked = c.boneAboveP;
    d[P].parent = c.boneAboveP ? C : S;
    d[P].linked = c.startLinked;
    d[B].parent = P;
    d[B].bone = 5;
    d[B].t = {0, 2, 0};
    d[R].parent = S;
    d[R].skin = true;
    d[Q].parent = P;
    d[Q].skin = true;
    d[Q].linked = c.skinUnderP;
    Unlink(lived);
    Build(lived, d);
    Draw(lived);  // placed and refreshed before the edit
    c.edit(lived);
    c.final(d);
    ASSERT_NO_FATAL_FAILURE(Compare(d, c.what));
    ExpectNear(static_cast<cShapeRefNode*>(lived.nodes[R].get())->GetParamBlock()->bones[5].mvTranslation, c.bone5,
               "bone 5 of R");
  }
}

// Seeded lives: a skeleton root under the scene, plain nodes and bones 1-5
// (each id once) below it at any depth, skins as leaves. Any node moves or
// turns, plain subtrees and bones are taken out and linked in elsewhere;
// after each step the tree is drawn and compared with a fresh build.
class SkeletonUpdateSeeded : public SkeletonUpdateTest, public ::testing::WithParamInterface<uint32> {};

TEST_P(SkeletonUpdateSeeded, SkinsMatchAFreshTreeAfterEveryEdit) {
  std::mt19937 rng(GetParam());
  auto pick = [&](size_t n) { return size_t(std::uniform_int_distribution<size_t>(0, n - 1)(rng)); };
  auto quarter = [&] { return float(std::uniform_int_distribution<int>(-16, 16)(rng)) * 0.25f; };
  const cQuaternion turns[] = {{0, 0, 0, 1}, {0, 1, 0, 0}, {1, 0, 0, 0}, {0, 0, 1, 0}};
  auto place = [&](NodeDesc& n) {
    n.t = {quarter(), quarter(), quarter()};
    n.q = turns[pick(4)];
  };

  std::vector<NodeDesc> d(1);
  d[0].bone = 0;
  place(d[0]);
  std::vector<sint32> freeBones{1, 2, 3, 4, 5};
  for (int i = 0; i < 12; ++i) {
    NodeDesc n;
    n.parent = int(pick(d.size()));
    while (d[size_t(n.parent)].skin) n.parent = int(pick(d.size()));
    if (!freeBones.empty() && pick(2) == 0) {
      const size_t k = pick(freeBones.size());
      n.bone = freeBones[k];
      freeBones.erase(freeBones.begin() + long(k));
    }
    place(n);
    d.push_back(n);
  }
  for (int i = 0; i < 4; ++i) {
    NodeDesc n;
    n.parent = int(pick(d.size()));
    while (d[size_t(n.parent)].skin) n.parent = int(pick(d.size()));
    n.skin = true;
    place(n);
    d.push_back(n);
  }
  Build(lived, d);
  ASSERT_NO_FATAL_FAILURE(Compare(d, "built"));

  auto inSubtree = [&](int node, int top) {
    for (; node >= 0; node = d[size_t(node)].parent)
      if (node == top) return true;
    return false;
  };
  for (int step = 0; step < 60; ++step) {
    const int changes = 1 + int(pick(3));
    std::string what = "step " + std::to_string(step) + ":";
    for (int k = 0; k < changes; ++k) {
      const int i = int(pick(d.size()));
      NodeDesc& n = d[size_t(i)];
      const size_t kind = i == 0 ? 0 : pick(3);
      if (kind == 0) {
        place(n);
        lived.nodes[size_t(i)]->SetTranslationRotation(n.t, n.q);
        what += " move " + std::to_string(i);
      } else if (n.linked) {
        Parent(lived, n.parent)->RemoveChild(lived.nodes[size_t(i)].get());
        n.linked = false;
        what += " out " + std::to_string(i);
      } else {
        // Linked in again under any node in the scene outside its own
        // subtree that is not a skin.
        std::vector<int> hosts;
        for (int h = 0; h < int(d.size()); ++h)
          if (!d[size_t(h)].skin && InScene(d, h) && !inSubtree(h, i)) hosts.push_back(h);
        if (hosts.empty()) continue;
        n.parent = hosts[pick(hosts.size())];
        n.linked = true;
        lived.nodes[size_t(n.parent)]->AddChild(lived.nodes[size_t(i)].get());
        what += " in " + std::to_string(i) + " under " + std::to_string(n.parent);
      }
    }
    ASSERT_NO_FATAL_FAILURE(Compare(d, what));
    if (HasFailure()) return;
  }
}

INSTANTIATE_TEST_SUITE_P(Seeds, SkeletonUpdateSeeded, ::testing::Range(1u, 9u));

}  // namespace skeleton_update_test
