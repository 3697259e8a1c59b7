// Scene bounds, the skeleton helpers and the cached service accessors
// against references of their own: seeded trees of rotated and translated
// nodes, the reference carrying each drawable node's local box corner by
// corner through its chain of parents (rotation by its own quaternion
// arithmetic) into the frame node's space; bone ids walked through a mirror
// of the tree; and seeded runs of services coming and going.
#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include "framework/core/JQFrameWork.h"
#include "scenegraph/core/SGSystem.h"
#include "scenegraph/core/SGTransformNode.h"
#include "scenegraph/nodes/NodeHelpers.h"
#include "scenegraph/nodes/PreviewMeshes.h"
#include "scenegraph/nodes/SceneNode.h"
#include "scenegraph/nodes/SceneQueries.h"
#include "scenegraph/nodes/ShapeRefNode.h"
#include "scenegraph/nodes/tests/graphics_shapes_support.h"
#include "scenegraph/nodes/tests/nodes_test_support.h"

namespace {

constexpr uint32 kModelSkipBit = kFirstApplicationMaskBit + 3;

struct Vec {
  double x = 0, y = 0, z = 0;
};
struct Quat {
  double x = 0, y = 0, z = 0, w = 1;
};

Quat Mul(const Quat& a, const Quat& b) {
  return {a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y, a.w * b.y - a.x * b.z + a.y * b.w + a.z * b.x,
          a.w * b.z + a.x * b.y - a.y * b.x + a.z * b.w, a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z};
}
Quat Conj(const Quat& q) { return {-q.x, -q.y, -q.z, q.w}; }
Vec Rotate(const Quat& q, const Vec& v) {
  const Quat r = Mul(Mul(q, Quat{v.x, v.y, v.z, 0}), Conj(q));
  return {r.x, r.y, r.z};
}
Vec Add(const Vec& a, const Vec& b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
Vec Sub(const Vec& a, const Vec& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }

// A placement: p -> R(q) p + t.
struct Place {
  Vec t;
  Quat q;
  Vec Apply(const Vec& p) const { return Add(Rotate(q, p), t); }
  // parent after this.
  Place Then(const Place& parent) const { return {parent.Apply(t), Mul(parent.q, q)}; }
  Vec ApplyInverse(const Vec& p) const { return Rotate(Conj(q), Sub(p, t)); }
};

Place RandomPlace(std::mt19937& rng) {
  std::uniform_real_distribution<double> offset(-8, 8), unit(-1, 1), angle(-3.1, 3.1);
  Vec axis{unit(rng), unit(rng), unit(rng)};
  double len = std::sqrt(axis.x * axis.x + axis.y * axis.y + axis.z * axis.z);
  if (len < 1e-3) axis = {0, 0, 1}, len = 1;
  const double a = angle(rng), s = std::sin(a / 2) / len;
  return {{offset(rng), offset(rng), offset(rng)}, {axis.x * s, axis.y * s, axis.z * s, std::cos(a / 2)}};
}

cVector3 ToVector(const Vec& v) { return {float(v.x), float(v.y), float(v.z)}; }
cQuaternion ToQuaternion(const Quat& q) { return {float(q.x), float(q.y), float(q.z), float(q.w)}; }

// The mirror of one node of a seeded tree; AddChild puts each new child at
// the head of its parent's list.
struct ModelNode {
  int parent = -1;
  Place local;
  bool shapeRef = false, geometry = false, infinite = false, skipped = false, second = false;
  sint32 bone = kNoBoneId;
  bool scene = false;
  cCompositionTreeNode* real = nullptr;
};

Place WorldOf(const std::vector<ModelNode>& nodes, int i) {
  Place world = nodes[i].local;
  for (int p = nodes[i].parent; p >= 0; p = nodes[p].parent) world = world.Then(nodes[p].local);
  return world;
}

class NodeHelpersModelTest : public nodetest::GraphicsShapeListTest {
 protected:
  void SetUp() override {
    GraphicsShapeListTest::SetUp();
    cGeometryNode* made = nullptr;
    ASSERT_TRUE(BuildBoxMesh(&made, {0, 0, 0}, {1, 1, 1}));
    cJQRefPtr<cGeometryNode> geometry;
    geometry.Attach(made);
    made->Rebuild();
    box = new cShape();
    box->SetLOD(geometry.get(), 0);
    made = nullptr;
    ASSERT_TRUE(BuildBoxMesh(&made, {2, 2, 2}, {3, 4, 5}));
    cJQRefPtr<cGeometryNode> far;
    far.Attach(made);
    made->Rebuild();
    farBox = new cShape();
    farBox->SetLOD(far.get(), 0);
    empty = new cShape();
  }
  void TearDown() override {
    owned.clear();
    box.Clear();
    farBox.Clear();
    empty.Clear();
    GraphicsShapeListTest::TearDown();
  }

  // Builds the real tree of a model: node 0 is the root, every other node
  // under its model parent.
  void Build(std::vector<ModelNode>& nodes) {
    for (auto& m : nodes) {
      cJQRefPtr<cTransformNode> node;
      if (m.shapeRef) {
        cJQRefPtr<cShapeRefNode> s(new cShapeRefNode());
        s->AddShape(m.geometry ? box.get() : empty.get());
        if (m.second) s->AddShape(farBox.get());
        if (m.infinite) s->SetFlags(uint16(s->GetFlags() | kShapeRefInfiniteBounds));
        node = s.get();
      } else if (m.scene) {
        node = new cSceneNode();
      } else {
        node = new cTransformNode();
      }
      node->SetTranslationRotation(ToVector(m.local.t), ToQuaternion(m.local.q));
      node->SetBoneId(m.bone);
      if (m.skipped) node->SetMaskBit(kModelSkipBit, true);
      if (m.parent >= 0) nodes[m.parent].real->AddChild(node.get());
      m.real = node.get();
      owned.push_back(node);
    }
  }

  // The unit box, the box (2,2,2)-(3,4,5) and a shape without levels.
  cJQRefPtr<cShape> box, farBox, empty;
  std::vector<cJQRefPtr<cTransformNode>> owned;
  nodetest::ProvidedFakes fakes;
};

// The reference box: the corners of the local box of every drawable shape
// reference node (the unit box, or with the second shape the box around
// both, (0,0,0)-(3,4,5); a shape without levels counts as the origin, so
// the far box beside one gives that box too) reached from `start` (children with the skip bit left out, with their
// subtrees, when the bit is used), carried into the frame's space.
void ReferenceBounds(const std::vector<ModelNode>& nodes, int start, bool useSkip, const Place* frame, Vec& lo,
                     Vec& hi, bool& any) {
  const ModelNode& m = nodes[start];
  if (m.shapeRef && (m.geometry || m.second) && !m.infinite) {
    const Place world = WorldOf(nodes, start);
    const Vec size = m.second ? Vec{3, 4, 5} : Vec{1, 1, 1};
    for (int c = 0; c < 8; ++c) {
      Vec p = world.Apply({c & 1 ? size.x : 0, (c >> 1) & 1 ? size.y : 0, (c >> 2) & 1 ? size.z : 0});
      if (frame) p = frame->ApplyInverse(p);
      if (!any) lo = hi = p;
      lo = {std::min(lo.x, p.x), std::min(lo.y, p.y), std::min(lo.z, p.z)};
      hi = {std::max(hi.x, p.x), std::max(hi.y, p.y), std::max(hi.z, p.z)};
      any = true;
    }
  }
  for (size_t i = 0; i < nodes.size(); ++i)
    if (nodes[i].parent == start && !(useSkip && nodes[i].skipped))
      ReferenceBounds(nodes, int(i), useSkip, frame, lo, hi, any);
}

TEST_F(NodeHelpersModelTest, SeededSceneBoundsMatchTheCornerReference) {
  std::mt19937 rng(0x5CB0);
  int drawableCases = 0;
  for (int round = 0; round < 60; ++round) {
    SCOPED_TRACE(testing::Message() << "round " << round);
    const int count = 1 + int(rng() % 12);
    std::vector<ModelNode> nodes(count);
    for (int i = 0; i < count; ++i) {
      ModelNode& m = nodes[i];
      m.parent = i == 0 ? -1 : int(rng() % i);
      m.local = RandomPlace(rng);
      m.shapeRef = rng() % 3 != 0;
      m.geometry = rng() % 5 != 0;
      m.second = m.shapeRef && rng() % 4 == 0;
      m.infinite = m.shapeRef && rng() % 6 == 0;
      m.skipped = i > 0 && rng() % 5 == 0;
    }
    Build(nodes);
    // The frame: none, a node of the tree, or a node of its own.
    cJQRefPtr<cTransformNode> outside(new cTransformNode());
    const Place outsidePlace = RandomPlace(rng);
    outside->SetTranslationRotation(ToVector(outsidePlace.t), ToQuaternion(outsidePlace.q));
    const int frameKind = int(rng() % 3);
    const int inTree = int(rng() % count);
    const Place treePlace = WorldOf(nodes, inTree);
    const Place* frame = frameKind == 0 ? nullptr : frameKind == 1 ? &treePlace : &outsidePlace;
    cCompositionTreeNode* frameNode =
        frameKind == 0 ? nullptr : frameKind == 1 ? nodes[inTree].real : static_cast<cCompositionTreeNode*>(outside.get());
    const int start = int(rng() % count);

    for (const bool useSkip : {false, true}) {
      SCOPED_TRACE(useSkip ? "skip bit" : "negative bit");
      Vec lo, hi;
      bool any = false;
      ReferenceBounds(nodes, start, useSkip, frame, lo, hi, any);
      cBoundingBox real = cBoundingBox::Empty();
      AccumulateSceneBounds(real, useSkip ? sint32(kModelSkipBit) : -1, frameNode, nodes[start].real);
      if (!any) {
        EXPECT_EQ(real.mvMin, cBoundingBox::Empty().mvMin);
        EXPECT_EQ(real.mvMax, cBoundingBox::Empty().mvMax);
        continue;
      }
      ++drawableCases;
      const Vec want[2] = {lo, hi};
      const cVector3* got[2] = {&real.mvMin, &real.mvMax};
      for (int e = 0; e < 2; ++e) {
        EXPECT_NEAR((*got[e])[0], want[e].x, 2e-3) << (e ? "max x" : "min x");
        EXPECT_NEAR((*got[e])[1], want[e].y, 2e-3) << (e ? "max y" : "min y");
        EXPECT_NEAR((*got[e])[2], want[e].z, 2e-3) << (e ? "max z" : "min z");
      }
    }
    owned.clear();
  }
  EXPECT_GT(drawableCases, 40) << "the seeds reach drawable nodes";
}

// The skeleton root by the mirror: up from the node while the bone id is
// not 0; a scene node with bone id 0 answers none.
int ReferenceRoot(const std::vector<ModelNode>& nodes, int i) {
  for (int n = i; n >= 0; n = nodes[n].parent)
    if (nodes[n].bone == 0) return nodes[n].scene ? -1 : n;
  return -1;
}

void ReferenceFill(const std::vector<ModelNode>& nodes, int i, const Place& at, std::vector<Place>& table,
                   std::vector<bool>& set) {
  const sint32 bone = nodes[i].bone;
  if (bone != kNoBoneId && bone >= 0 && size_t(bone) < table.size()) table[bone] = at, set[bone] = true;
  // A child added later stands before the ones added earlier: the walk
  // meets the newest first, and the last write of a repeated bone id wins.
  for (int c = int(nodes.size()) - 1; c > i; --c)
    if (nodes[c].parent == i && nodes[c].bone != 0) ReferenceFill(nodes, c, nodes[c].local.Then(at), table, set);
}

TEST_F(NodeHelpersModelTest, SeededSkeletonsMatchTheMirror) {
  std::mt19937 rng(0xB0E5);
  for (int round = 0; round < 80; ++round) {
    SCOPED_TRACE(testing::Message() << "round " << round);
    const int count = 1 + int(rng() % 14);
    std::vector<ModelNode> nodes(count);
    for (int i = 0; i < count; ++i) {
      ModelNode& m = nodes[i];
      m.parent = i == 0 ? -1 : int(rng() % i);
      m.local = RandomPlace(rng);
      const uint32 pick = rng() % 10;
      m.bone = pick < 2 ? 0 : pick < 4 ? kNoBoneId : sint32(1 + rng() % 7);
      m.scene = m.bone == 0 && rng() % 3 == 0;
    }
    Build(nodes);
    for (int i = 0; i < count; ++i) {
      const int want = ReferenceRoot(nodes, i);
      EXPECT_EQ(FindSkeletonRoot(nodes[i].real), want < 0 ? nullptr : nodes[want].real) << "node " << i;
    }
    const int start = int(rng() % count);
    const uint32 size = rng() % 9;
    const Place base = RandomPlace(rng);
    std::vector<Place> want(size);
    std::vector<bool> set(size, false);
    ReferenceFill(nodes, start, base, want, set);
    std::vector<cRigidTransform> table(size + 1);
    const cVector3 marker(-99, -99, -99);
    for (auto& t : table) t.mvTranslation = marker;
    FillBoneTransforms(table.data(), size, nodes[start].real, cRigidTransform(ToVector(base.t), ToQuaternion(base.q)));
    for (uint32 b = 0; b <= size; ++b) {
      SCOPED_TRACE(testing::Message() << "bone " << b << " of " << size);
      if (b == size || !set[b]) {
        EXPECT_EQ(table[b].mvTranslation, marker);
        continue;
      }
      const cRigidTransform expected(ToVector(want[b].t), ToQuaternion(want[b].q));
      EXPECT_TRUE(RigidTransformsNearlyEqual(table[b], expected));
      for (int k = 0; k < 3; ++k) EXPECT_NEAR(table[b].mvTranslation[k], expected.mvTranslation[k], 1e-3);
    }
    owned.clear();
  }
}

// A scene-graph service whose members are tokens of its own, so that each
// answer tells which service gave it; `Remake` stands for a restart that
// makes the members anew.
class TokenSGService final : public cJQSystemService, public cISceneGraphSystem {
 public:
  TokenSGService() : cJQSystemService(kSceneGraphService, 0) {}
  bool QueryInterface(uint32 iid, void** out) override {
    if (out && iid == kIIDSceneGraphSystem) {
      *out = static_cast<cISceneGraphSystem*>(this);
      AddRef();
      return true;
    }
    return cJQSystemService::QueryInterface(iid, out);
  }
  JQ_SERVICE_REFCOUNT()
  void Remake() { ++generation; }
  void GetSceneIterator(cJQIteratorRange&) override {}
  cISGClassRegistry* GetClassRegistry() override { return nullptr; }
  cISGMaterialManager* GetMaterialManager() override { return nullptr; }
  cISGTextureManager* GetTextureManager() override { return nullptr; }
  cIJQUnknown* GetRenderGroupRegistry() override { return reinterpret_cast<cIJQUnknown*>(&tokens[generation % 2][0]); }
  cINameTable* GetNameTable() override { return nullptr; }
  cISGDisplayList* GetDisplayList() override { return reinterpret_cast<cISGDisplayList*>(&tokens[generation % 2][1]); }
  cIJQCommandFileParser* GetCommandFileParser() override { return nullptr; }
  cIMaterialParser* GetMaterialParser() override { return nullptr; }
  cISGLODSettings* GetLODSettings() override { return nullptr; }
  void AddScene(void*) override {}
  uint32 RemoveScene(void*) override { return 0; }

 private:
  ~TokenSGService() override = default;
  uint32 generation = 0;
  char tokens[2][2] = {};
};

// Seeded runs of registering, unregistering, dropping and restarting
// services and swapping frameworks: the accessors answer the members of the
// service registered now, never those of one that went away.
TEST(NodeHelpersServiceModel, AccessorsFollowTheRegisteredServiceThroughSeededRuns) {
  std::mt19937 rng(0x5E4C);
  for (int run = 0; run < 20; ++run) {
    SCOPED_TRACE(testing::Message() << "run " << run);
    auto framework = std::make_unique<cJQFrameWork>();
    JQSetFrameWork(framework.get());
    TokenSGService* registered = nullptr;  // held by the framework only
    for (int step = 0; step < 30; ++step) {
      SCOPED_TRACE(testing::Message() << "step " << step);
      const uint32 op = rng() % 5;
      switch (op) {
        case 0:  // a new service, the caller's reference dropped at once
          if (!registered) {
            cJQRefPtr<TokenSGService> s(new TokenSGService());
            ASSERT_TRUE(framework->RegisterService(s.get()));
            registered = s.get();
          }
          break;
        case 1:  // unregistered: the framework's reference, the last, goes
          if (registered) {
            framework->UnregisterService(registered);
            registered = nullptr;
          }
          break;
        case 2:
          if (registered) registered->Remake();
          break;
        case 3:  // the framework itself goes, services and all
          JQSetFrameWork(nullptr);
          framework = std::make_unique<cJQFrameWork>();
          JQSetFrameWork(framework.get());
          registered = nullptr;
          break;
        default:
          break;
      }
      EXPECT_EQ(GetDisplayList(), registered ? registered->GetDisplayList() : nullptr);
      EXPECT_EQ(GetRenderGroupRegistry(), registered ? registered->GetRenderGroupRegistry() : nullptr);
    }
    JQSetFrameWork(nullptr);
    framework.reset();
    EXPECT_EQ(GetDisplayList(), nullptr);
  }
}

}  // namespace
