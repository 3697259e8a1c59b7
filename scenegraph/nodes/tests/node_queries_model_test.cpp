// Seeded trees of transform, plain, shape reference and scene nodes (depths
// up to 6, bones and non-bones, rotated frames) checked against a model
// that keeps its own parents, children and local transforms: ancestry,
// relative transforms, the shape reference finders, skeleton roots, bone
// tables and scene bounds, after every edit (re-parenting, removal and new
// transforms); and seeded skins attached to and detached from seeded
// skeletons.
#include <algorithm>
#include <cctype>
#include <string>
#include <cmath>
#include <random>
#include <vector>

#include "framework/core/JQCOM.h"
#include "framework/core/JQDirector.h"
#include "framework/core/JQNodeIds.h"
#include "scenegraph/core/SGSystem.h"
#include "scenegraph/core/SGTransformNode.h"
#include "scenegraph/core/tests/texture_test_support.h"
#include "scenegraph/geometry/DisplayList.h"
#include "scenegraph/geometry/SGGeometryDirector.h"
#include "scenegraph/materials/MaterialManager.h"
#include "scenegraph/nodes/NodeHelpers.h"
#include "scenegraph/nodes/PreviewMeshes.h"
#include "scenegraph/nodes/ResourceNode.h"
#include "scenegraph/nodes/SceneNode.h"
#include "scenegraph/nodes/SceneQueries.h"
#include "scenegraph/nodes/ShapeRefNode.h"
#include "scenegraph/nodes/SkinAttachment.h"
#include "scenegraph/nodes/tests/graphics_shapes_support.h"
#include "scenegraph/nodes/tests/nodes_test_support.h"

namespace {

constexpr uint32 kMarkBit = kFirstApplicationMaskBit + 3;

enum class Kind { kTransform, kPlain, kShapeRef, kScene };

struct ModelNode {
  cCompositionTreeNode* node = nullptr;
  Kind kind = Kind::kTransform;
  int parent = -1;
  std::vector<int> children;
  cVector3 t;
  cQuaternion q = cQuaternion::Identity();
  sint32 bone = kNoBoneId;
  bool geometry = false;
  bool infinite = false;
  bool marked = false;
};

class NodeQueriesModelTest : public nodetest::GraphicsShapeListTest {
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
  }
  void TearDown() override {
    held.clear();
    box.Clear();
    GraphicsShapeListTest::TearDown();
  }

  // Seeded local transform: a translation in [-5, 5] and a rotation about a
  // random axis.
  void RandomTransform(std::mt19937& rng, ModelNode& m) {
    std::uniform_real_distribution<float> u(-5, 5);
    m.t = {u(rng), u(rng), u(rng)};
    cVector3 axis(u(rng), u(rng), u(rng) + 0.01f);
    const float length = std::sqrt(axis.x * axis.x + axis.y * axis.y + axis.z * axis.z);
    axis = {axis.x / length, axis.y / length, axis.z / length};
    m.q = cQuaternion::FromAxisAngle(axis, u(rng));
    if (auto* t = m.kind == Kind::kScene ? nullptr : dynamic_cast<cTransformNode*>(m.node)) t->SetTranslationRotation(m.t, m.q);
  }

  int Make(std::mt19937& rng, Kind kind, int parent) {
    ModelNode m;
    m.kind = kind;
    cJQRefPtr<cCompositionTreeNode> node;
    switch (kind) {
      case Kind::kTransform: node = new cTransformNode(); break;
      case Kind::kPlain: node = new cCompositionTreeNode(); break;
      case Kind::kScene: node = new cSceneNode(); break;
      case Kind::kShapeRef: {
        auto* s = new cShapeRefNode();
        node = s;
        m.geometry = rng() % 4 != 0;
        if (m.geometry) s->AddShape(box.get());
        m.infinite = rng() % 5 == 0;
        if (m.infinite) s->SetFlags(uint16(s->GetFlags() | kShapeRefInfiniteBounds));
        break;
      }
    }
    m.node = node.get();
    auto* t = kind == Kind::kScene ? nullptr : dynamic_cast<cTransformNode*>(m.node);
    if (t) {
      static const sint32 kBones[] = {0, kNoBoneId, 1, 2, 3, 4, 5, 6, 7};
      m.bone = kBones[rng() % 9];
      t->SetBoneId(m.bone);
      RandomTransform(rng, m);
    }
    m.bone = m.node->GetBoneId();
    m.marked = rng() % 6 == 0;
    m.node->SetMaskBit(kMarkBit, m.marked);
    held.push_back(node);
    nodes.push_back(m);
    const int index = int(nodes.size() - 1);
    if (parent >= 0) Attach(index, parent);
    return index;
  }
  void Attach(int child, int parent) {
    ASSERT_TRUE(nodes[parent].node->AddChild(nodes[child].node));
    nodes[child].parent = parent;
    // A new child goes in front of its siblings.
    nodes[parent].children.insert(nodes[parent].children.begin(), child);
  }
  void Detach(int child) {
    const int parent = nodes[child].parent;
    ASSERT_GE(parent, 0);
    ASSERT_TRUE(nodes[parent].node->RemoveChild(nodes[child].node));
    auto& c = nodes[parent].children;
    c.erase(std::find(c.begin(), c.end(), child));
    nodes[child].parent = -1;
  }
  void Grow(std::mt19937& rng, int parent, int depth) {
    if (depth >= 6) return;
    const int count = int(rng() % 4);
    for (int i = 0; i < count; ++i) {
      static const Kind kKinds[] = {Kind::kTransform, Kind::kTransform, Kind::kPlain, Kind::kShapeRef,
                                    Kind::kShapeRef};
      const int child = Make(rng, kKinds[rng() % 5], parent);
      if (rng() % 3 != 0) Grow(rng, child, depth + 1);
    }
  }

  // The model's own mapping of a point from a node's space to the world and
  // back, from the local transforms it set.
  cVector3 ToWorld(int n, cVector3 p) const {
    for (; n >= 0; n = nodes[n].parent)
      if (nodes[n].kind != Kind::kPlain) {
        nodes[n].q.RotateVector(p);
        p = p + nodes[n].t;
      }
    return p;
  }
  cVector3 FromWorld(int n, cVector3 p) const {
    std::vector<int> chain;
    for (; n >= 0; n = nodes[n].parent) chain.push_back(n);
    for (auto it = chain.rbegin(); it != chain.rend(); ++it)
      if (nodes[*it].kind != Kind::kPlain) {
        p = p - nodes[*it].t;
        nodes[*it].q.RotateVectorInverse(p);
      }
    return p;
  }
  bool ModelAncestor(int a, int b) const {
    for (int n = nodes[b].parent; n >= 0; n = nodes[n].parent)
      if (n == a) return true;
    return false;
  }
  cCompositionTreeNode* ModelDeep(int n) const {
    for (int c : nodes[n].children)
      if (nodes[c].kind == Kind::kShapeRef) return nodes[c].node;
    for (int c : nodes[n].children)
      if (cCompositionTreeNode* found = ModelDeep(c)) return found;
    return nullptr;
  }
  cCompositionTreeNode* ModelSkeletonRoot(int n) const {
    for (; n >= 0; n = nodes[n].parent)
      if (nodes[n].bone == 0) return nodes[n].kind == Kind::kScene ? nullptr : nodes[n].node;
    return nullptr;
  }
  // Which node's transform ends in each slot of the bone table, in the
  // order of the walk.
  void ModelBoneTable(int n, std::vector<int>& slot) const {
    if (nodes[n].bone != kNoBoneId && nodes[n].bone >= 0 && nodes[n].bone < sint32(slot.size()))
      slot[nodes[n].bone] = n;
    for (int c : nodes[n].children)
      if (nodes[c].bone != 0) ModelBoneTable(c, slot);
  }
  void ModelBounds(int n, sint32 bit, int frame, cVector3& lo, cVector3& hi, bool& any) const {
    const ModelNode& m = nodes[n];
    if (m.kind == Kind::kShapeRef && m.geometry && !m.infinite)
      for (int corner = 0; corner < 8; ++corner) {
        cVector3 p(float(corner & 1), float((corner >> 1) & 1), float((corner >> 2) & 1));
        p = ToWorld(n, p);
        if (frame >= 0) p = FromWorld(frame, p);
        for (int i = 0; i < 3; ++i) {
          lo[i] = std::min(lo[i], p[i]);
          hi[i] = std::max(hi[i], p[i]);
        }
        any = true;
      }
    for (int c : m.children)
      if (!(bit >= 0 && nodes[c].marked)) ModelBounds(c, bit, frame, lo, hi, any);
  }

  void CheckAll(std::mt19937& rng, int top) {
    const int count = int(nodes.size());
    for (int i = 0; i < count; ++i) {
      SCOPED_TRACE(testing::Message() << "node " << i);
      // The tree's child order is the model's.
      std::vector<cCompositionTreeNode*> children;
      for (cCompositionTreeNode* c = nodes[i].node->GetFirstChild(); c; c = c->GetNextSibling()) children.push_back(c);
      ASSERT_EQ(children.size(), nodes[i].children.size());
      for (size_t k = 0; k < children.size(); ++k) ASSERT_EQ(children[k], nodes[nodes[i].children[k]].node);

      for (int j = 0; j < count; ++j)
        ASSERT_EQ(IsAncestorOf(nodes[i].node, nodes[j].node), ModelAncestor(i, j)) << "ancestor of " << j;

      cCompositionTreeNode* inChildren = nodes[i].kind == Kind::kShapeRef ? nodes[i].node : nullptr;
      for (int c : nodes[i].children)
        if (!inChildren && nodes[c].kind == Kind::kShapeRef) inChildren = nodes[c].node;
      EXPECT_EQ(FindShapeRefNodeInChildren(nodes[i].node), inChildren);
      EXPECT_EQ(FindShapeRefNodeDeep(nodes[i].node), ModelDeep(i));
      EXPECT_EQ(FindShapeRefNode(nodes[i].node),
                nodes[i].kind == Kind::kShapeRef ? nodes[i].node : ModelDeep(i));
      EXPECT_EQ(FindSkeletonRoot(nodes[i].node), ModelSkeletonRoot(i));

      // A relative transform maps a point of A's space into B's.
      const int other = int(rng() % uint32(count));
      cRigidTransform rel;
      GetRelativeTransform(rel, nodes[i].node, nodes[other].node);
      const cVector3 p(0.5f, -1.0f, 2.0f);
      cVector3 mapped = p;
      rel.TransformPoint(mapped);
      const cVector3 expected = FromWorld(other, ToWorld(i, p));
      for (int k = 0; k < 3; ++k) EXPECT_NEAR(mapped[k], expected[k], 1e-3f) << "relative to " << other;

      // Bone table from this node with a base transform.
      std::vector<int> slot(6, -1);
      ModelBoneTable(i, slot);
      cRigidTransform table[6];
      const cVector3 sentinel(-99, -99, -99);
      for (auto& t : table) t.mvTranslation = sentinel;
      const cRigidTransform base({1, 2, 3}, cQuaternion::FromAxisAngle({0, 0, 1}, 0.7f));
      FillBoneTransforms(table, 6, nodes[i].node, base);
      for (int s = 0; s < 6; ++s) {
        if (slot[s] < 0) {
          EXPECT_EQ(table[s].mvTranslation, sentinel) << "slot " << s;
          continue;
        }
        cVector3 got = p;
        table[s].TransformPoint(got);
        cVector3 want = FromWorld(i, ToWorld(slot[s], p));
        base.TransformPoint(want);
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(got[k], want[k], 1e-3f) << "slot " << s;
      }
    }

    // Scene bounds from the top, in the space of a random node or the
    // world, with and without the mark bit.
    for (sint32 bit : {-1, sint32(kMarkBit)}) {
      const int frame = rng() % 3 == 0 ? -1 : int(rng() % uint32(count));
      cVector3 lo(1e30f, 1e30f, 1e30f), hi(-1e30f, -1e30f, -1e30f);
      bool any = false;
      ModelBounds(top, bit, frame, lo, hi, any);
      cBoundingBox got = cBoundingBox::Empty();
      AccumulateSceneBounds(got, bit, frame >= 0 ? nodes[frame].node : nullptr, nodes[top].node);
      SCOPED_TRACE(testing::Message() << "bounds, bit " << bit << " frame " << frame);
      if (!any) {
        EXPECT_EQ(got.mvMin, cBoundingBox::Empty().mvMin);
        EXPECT_EQ(got.mvMax, cBoundingBox::Empty().mvMax);
        continue;
      }
      for (int k = 0; k < 3; ++k) {
        EXPECT_NEAR(got.mvMin[k], lo[k], 1e-3f) << k;
        EXPECT_NEAR(got.mvMax[k], hi[k], 1e-3f) << k;
      }
    }
  }

  nodetest::ProvidedFakes fakes;
  cJQRefPtr<cShape> box;
  std::vector<cJQRefPtr<cCompositionTreeNode>> held;
  std::vector<ModelNode> nodes;
};

TEST_F(NodeQueriesModelTest, SeededTreesAnswerAsTheModelAfterEveryEdit) {
  for (uint32 seed = 1; seed <= 40; ++seed) {
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    std::mt19937 rng(seed);
    nodes.clear();
    held.clear();
    // Every fourth tree hangs below a scene node, so that skeleton roots
    // stop there.
    int top = -1;
    if (seed % 4 == 0) {
      top = Make(rng, Kind::kScene, -1);
      Grow(rng, Make(rng, Kind::kTransform, top), 1);
    } else {
      top = Make(rng, Kind::kTransform, -1);
      Grow(rng, top, 0);
    }
    CheckAll(rng, top);
    if (HasFatalFailure()) return;
    for (int edit = 0; edit < 6; ++edit) {
      const int count = int(nodes.size());
      if (count < 2) break;
      int n = int(rng() % uint32(count));
      if (n == top || nodes[n].parent < 0) continue;
      switch (rng() % 3) {
        case 0: {  // re-parent below a node outside its own subtree
          const int to = int(rng() % uint32(count));
          if (to == n || ModelAncestor(n, to) || (nodes[to].parent < 0 && to != top)) break;
          Detach(n);
          Attach(n, to);
          break;
        }
        case 1:  // remove with its subtree
          Detach(n);
          break;
        default:  // new local transform
          if (nodes[n].kind != Kind::kScene && dynamic_cast<cTransformNode*>(nodes[n].node)) RandomTransform(rng, nodes[n]);
          break;
      }
      if (HasFatalFailure()) return;
      // Removed subtrees stay in the checks on their own; the bounds walk
      // from the top sees only what is still below it.
      CheckAll(rng, top);
      if (HasFatalFailure()) return;
    }
  }
}

// Skins of seeded trees on seeded skeletons whose names differ only in case:
// which bones take which shapes, and that detaching after the skeleton
// changed (bones removed, shapes taken off by hand) leaves each bone's
// shape node with the shapes it had before.
TEST_F(NodeQueriesModelTest, SkinsLandOnLowerCaseNamesAndComeOffAfterEdits) {
  static const char* const kSkeletonNames[] = {"arm", "Arm", "spine", "leg", "hand"};
  static const char* const kSkinNames[] = {"Arm", "ARM", "arm", "Spine", "leg", ""};
  for (uint32 seed = 1; seed <= 30; ++seed) {
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    std::mt19937 rng(seed);
    std::vector<cJQRefPtr<cCompositionTreeNode>> keep;
    auto named = [&](const char* name, cCompositionTreeNode* parent) {
      cJQRefPtr<cTransformNode> n(new cTransformNode());
      if (*name) n->SetName(name);
      if (parent) parent->AddChild(n.get());
      keep.emplace_back(n.get());
      return n.get();
    };
    auto shapeNode = [&](cCompositionTreeNode* parent, int shapes) {
      cJQRefPtr<cShapeRefNode> n(new cShapeRefNode());
      for (int k = 0; k < shapes; ++k) {
        cJQRefPtr<cShape> shape(new cShape());
        n->AddShape(shape.get());
      }
      parent->AddChild(n.get());
      keep.emplace_back(n.get());
      return n.get();
    };
    // Skeleton: named bones up to depth 5, some with a shape node of their own.
    cTransformNode* root = named("root", nullptr);
    std::vector<cTransformNode*> bones{root};
    for (int i = 0; i < 12; ++i) {
      cTransformNode* parent = bones[rng() % bones.size()];
      cTransformNode* bone = named(kSkeletonNames[rng() % 5], parent);
      bones.push_back(bone);
      if (rng() % 3 == 0) shapeNode(bone, 1);
    }
    // The shapes each shape node of the skeleton holds before any skin.
    auto snapshot = [&] {
      std::vector<std::pair<cShapeRefNode*, std::vector<cShape*>>> out;
      for (cTransformNode* b : bones)
        if (cShapeRefNode* s = FindShapeRefNodeInChildren(b)) {
          std::vector<cShape*> shapes;
          for (uint32 k = 0; k < s->GetShapeCount(); ++k) shapes.push_back(s->GetShape(k));
          out.emplace_back(s, shapes);
        }
      return out;
    };
    const auto before = snapshot();

    // Two skins: nodes named from the pool, about half carrying a shape node.
    cJQRefPtr<cResourceNode> skins[2] = {new cResourceNode(), new cResourceNode()};
    cSkinExtension* attached[2] = {};
    std::vector<std::pair<cTransformNode*, std::vector<cShape*>>> expected[2];  // per bone
    for (int which = 0; which < 2; ++which) {
      std::vector<cCompositionTreeNode*> parts{skins[which].get()};
      for (int i = 0; i < 8; ++i) {
        cTransformNode* part = named(kSkinNames[rng() % 6], parts[rng() % parts.size()]);
        parts.push_back(part);
        if (rng() % 2 == 0) shapeNode(part, 1 + int(rng() % 2));
      }
      // Model: every named part in subtree order hands its shapes to each
      // bone named exactly like the part's lower-cased name.
      std::vector<cCompositionTreeNode*> order;
      std::vector<cCompositionTreeNode*> stack{skins[which].get()};
      while (!stack.empty()) {
        cCompositionTreeNode* n = stack.back();
        stack.pop_back();
        order.push_back(n);
        std::vector<cCompositionTreeNode*> children;
        for (cCompositionTreeNode* c = n->GetFirstChild(); c; c = c->GetNextSibling()) children.push_back(c);
        stack.insert(stack.end(), children.rbegin(), children.rend());
      }
      for (cCompositionTreeNode* part : order) {
        const char* name = part->GetName();
        if (!name || !*name || !dynamic_cast<cTransformNode*>(part) || dynamic_cast<cShapeRefNode*>(part)) continue;
        cShapeRefNode* from = FindShapeRefNodeInChildren(part);
        if (!from) continue;
        std::string lower = name;
        for (char& c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
        for (cTransformNode* bone : bones) {
          if (lower != bone->GetName()) continue;
          auto it = std::find_if(expected[which].begin(), expected[which].end(),
                                 [&](const auto& e) { return e.first == bone; });
          if (it == expected[which].end()) it = expected[which].insert(expected[which].end(), {bone, {}});
          for (uint32 k = 0; k < from->GetShapeCount(); ++k) it->second.push_back(from->GetShape(k));
        }
      }
      attached[which] = AttachSkin(root, which ? "second" : "first", skins[which].get(), 1, -1);
      ASSERT_NE(attached[which], nullptr);
      uint32 pairs = 0;
      for (const auto& [bone, shapes] : expected[which]) {
        cShapeRefNode* on = FindShapeRefNodeInChildren(bone);
        ASSERT_NE(on, nullptr) << bone->GetName();
        for (cShape* shape : shapes) EXPECT_TRUE(on->HasShape(shape)) << bone->GetName();
        pairs += uint32(shapes.size());
      }
      EXPECT_EQ(attached[which]->GetPairCount(), pairs);
    }
    EXPECT_EQ(FindSkinExtensionByName(root, "SECOND"), attached[1]);

    // Edits: a bone (not the root) leaves the skeleton, and one skin shape
    // is taken off its bone by hand.
    cTransformNode* gone = bones[1 + rng() % (bones.size() - 1)];
    ASSERT_TRUE(gone->GetParent()->RemoveChild(gone));
    if (!expected[0].empty()) {
      auto& [bone, shapes] = expected[0][rng() % expected[0].size()];
      if (!shapes.empty()) FindShapeRefNodeInChildren(bone)->RemoveShape(shapes.front());
    }
    DetachSkin(attached[0]);
    EXPECT_EQ(FindSkinExtensionByName(root, "first"), nullptr);
    for (const auto& [bone, shapes] : expected[0])
      for (cShape* shape : shapes) EXPECT_FALSE(FindShapeRefNodeInChildren(bone)->HasShape(shape));
    for (const auto& [bone, shapes] : expected[1])
      for (cShape* shape : shapes) EXPECT_TRUE(FindShapeRefNodeInChildren(bone)->HasShape(shape));
    DetachSkinsOfType(root, 1);
    EXPECT_EQ(GetNextSkinExtension(root, nullptr), nullptr);
    const auto after = snapshot();
    // Every shape node there was keeps exactly its own shapes; those the
    // skins made stay, empty.
    for (const auto& [node, shapes] : after) {
      auto it = std::find_if(before.begin(), before.end(), [&](const auto& b) { return b.first == node; });
      EXPECT_EQ(shapes, it == before.end() ? std::vector<cShape*>{} : it->second);
    }
  }
}

}  // namespace
