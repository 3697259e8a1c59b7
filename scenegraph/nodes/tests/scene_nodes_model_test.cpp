// Seeded trees under a scene node checked against models written from the
// descriptions of the scene, explicit-bound and resource nodes and of the
// composition tree dump: the "_scen" record's bytes against a writer of our
// own (and the tree read back), every cut of a record refused, explicit
// bounds placed by their world transforms, the references a resource node
// holds on its source, and the dump's text against a dumper of our own.
#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "framework/core/JQCOM.h"
#include "scenegraph/core/SGTextStreams.h"
#include "scenegraph/core/tests/sg_test_support.h"
#include "scenegraph/nodes/ExplicitBoundNode.h"
#include "scenegraph/nodes/LooseOctree.h"
#include "scenegraph/nodes/ResourceNode.h"
#include "scenegraph/nodes/SceneNode.h"
#include "scenegraph/nodes/TreeDumpVisitor.h"
#include "scenegraph/nodes/tests/nodes_test_support.h"

using namespace sgtest;

namespace {

enum class Kind { kTransform, kExplicit, kResource };

// What the model knows of one node of a seeded tree.
struct ModelNode {
  Kind kind = Kind::kTransform;
  std::string name;
  bool named = false;
  cVector3 translation;
  cQuaternion rotation;  // identity unless a stored-form test turns it
  sint32 boneId = kNoBoneId;
  bool include = true;
  uint32 userData = 0;
  float radius = 0;  // explicit-bound: a sphere around `center` when above 0
  cVector3 center;
  uint32 appBits = 0;
  std::vector<ModelNode> children;  // first child first
  cCompositionTreeNode* real = nullptr;
};

const char* const kOddNames[] = {"arm", "a b", "100%d%s%n", "x]y [Tag", "tab\there", "\xC3\xBC\xC3\xB1\xC3\xAF",
                                 "line\nbreak"};

std::string NameFor(std::mt19937& rng) {
  const uint32 pick = rng() % 10;
  if (pick < 7) return kOddNames[pick];
  if (pick == 7) return std::string(120, char('a' + rng() % 26));
  return "n" + std::to_string(rng() % 1000);
}

float SmallFloat(std::mt19937& rng) { return float(int(rng() % 41) - 20) * 0.25f; }

// A seeded subtree. Resource nodes (when `resources`) are leaves: they have
// no transform to hand down. An owning resource node is a resource of its
// own, stored apart from a scene that holds it, so stored trees go without.
ModelNode MakeModel(std::mt19937& rng, uint32 depth, uint32& budget, bool resources) {
  ModelNode n;
  const uint32 k = rng() % (resources ? 3 : 2);
  n.kind = k == 0 ? Kind::kTransform : k == 1 ? Kind::kExplicit : Kind::kResource;
  n.named = rng() % 4 != 0;
  if (n.named) n.name = NameFor(rng);
  if (n.kind != Kind::kResource) {
    n.translation = {SmallFloat(rng), SmallFloat(rng), SmallFloat(rng)};
    if (rng() % 2) n.boneId = sint32(rng() % 50);
  }
  if (n.kind == Kind::kExplicit) {
    n.include = rng() % 4 != 0;
    if (rng() % 3) {
      n.radius = 0.5f + float(rng() % 8) * 0.5f;
      n.center = {SmallFloat(rng), SmallFloat(rng), SmallFloat(rng)};
    }
  }
  if (n.kind == Kind::kResource) n.userData = rng();
  if (rng() % 4 == 0) n.appBits = (rng() & 0xFFFFC000u);
  if (depth < 4 && n.kind != Kind::kResource) {
    const uint32 count = rng() % 4;
    for (uint32 i = 0; i < count && budget > 0; ++i) {
      --budget;
      n.children.push_back(MakeModel(rng, depth + 1, budget, resources));
    }
  }
  return n;
}

// Builds the real nodes of a model; `held` keeps one reference to each.
void Build(ModelNode& m, cCompositionTreeNode* parent, std::vector<cJQRefPtr<cCompositionTreeNode>>& held) {
  cCompositionTreeNode* node = nullptr;
  if (m.kind == Kind::kTransform) {
    auto* t = new cTransformNode();
    t->SetTranslationRotation(m.translation, m.rotation);
    t->SetBoneId(m.boneId);
    node = t;
  } else if (m.kind == Kind::kExplicit) {
    auto* e = new cExplicitBoundNode();
    e->SetTranslationRotation(m.translation, m.rotation);
    e->SetBoneId(m.boneId);
    e->SetIncludeInPartition(m.include);
    if (m.radius > 0) {
      nodetest::Held<cSphereVolume> sphere(cSphere{m.radius, m.center});
      e->SetBoundingVolume(&sphere);
    }
    node = e;
  } else {
    auto* r = new cResourceNode();
    r->SetUserData(m.userData);
    node = r;
  }
  held.emplace_back(node);
  if (m.named) node->SetName(m.name.c_str());
  for (uint32 bit = 14; bit < 32; ++bit)
    if (m.appBits & (1u << bit)) node->SetMaskBit(bit, true);
  m.real = node;
  // AddChild puts a child first: link the last one first.
  for (auto it = m.children.rbegin(); it != m.children.rend(); ++it) Build(*it, node, held);
  if (parent) parent->AddChild(node);
}

// ---------------------------------------------------------------- stored form

// The record of a scene named `resource` holding `roots`, written from the
// layout of each class's blocks. Objects are numbered as they are first
// referred to and written in that order after the scene (breadth first).
std::string ExpectedSceneRecord(const std::string& resource, const std::string& sceneName,
                                const std::vector<ModelNode>& roots) {
  std::vector<const ModelNode*> order;
  for (const ModelNode& r : roots) order.push_back(&r);
  for (size_t i = 0; i < order.size(); ++i)
    for (const ModelNode& c : order[i]->children) order.push_back(&c);

  auto classOf = [](const ModelNode& n) {
    return n.kind == Kind::kTransform ? kClassTransformNode : kClassExplicitBoundNode;
  };
  Bytes b;
  b.u32(0xFFFF0001).u32(0).u32(uint32(1 + order.size())).u32(kClassSceneNode);
  for (const ModelNode* n : order) b.u32(classOf(*n));

  uint32 nextIndex = 1;
  auto compositionTree = [&](Bytes& out, const std::string& name, const std::vector<ModelNode>& children) {
    out.desc("cCompositionTreeNode", 0, 11).desc("cObjectGraphNode", 0, 4).u32(0).str(name);
    out.u32(uint32(children.size()));
    for (size_t i = 0; i < children.size(); ++i) out.u8(1).u8(0).u32(nextIndex++);
  };
  auto transformData = [](Bytes& out, const cVector3& t, const cQuaternion& q, sint32 bone) {
    out.f32(t.x).f32(t.y).f32(t.z).f32(q.x).f32(q.y).f32(q.z).f32(q.w).u32(uint32(bone));
  };
  const std::vector<ModelNode> noChildren;

  // The scene: its header, resource block, partition and bounded headers.
  b.desc("cSceneNode", kClassSceneNode, 4).block(resource);
  b.desc("cPartitionNode", 0, 3).desc("cBoundedNode", 0, 5).desc("cTransformNode", kClassTransformNode, 7);
  compositionTree(b, sceneName, roots);
  transformData(b, {0, 0, 0}, cQuaternion{}, 0);
  b.u8(1);
  for (const ModelNode* n : order) {
    const std::string name = n->named ? n->name : "";
    switch (n->kind) {
      case Kind::kTransform:
        b.desc("cTransformNode", kClassTransformNode, 7);
        compositionTree(b, name, n->children);
        transformData(b, n->translation, n->rotation, n->boneId);
        break;
      case Kind::kExplicit:
        b.desc("cExplicitBoundNode", kClassExplicitBoundNode, 1).desc("cBoundedNode", 0, 5);
        b.desc("cTransformNode", kClassTransformNode, 7);
        compositionTree(b, name, n->children);
        transformData(b, n->translation, n->rotation, n->boneId);
        b.u8(n->include ? 1 : 0);
        break;
      case Kind::kResource:
        ADD_FAILURE() << "resource nodes are stored apart";
        break;
    }
  }
  return b.b;
}

// A model whose children lists are reversed at every level, as reading
// links each child first.
// Turns the nodes of a model by rotations whose components are exact.
void Turn(ModelNode& m, std::mt19937& rng) {
  static const cQuaternion kTurns[] = {
      {0, 0, 0, 1}, {1, 0, 0, 0}, {0, 0, 1, 0}, {0.5f, 0.5f, 0.5f, 0.5f}, {-0.5f, 0.5f, -0.5f, 0.5f}, {0.6f, 0, 0, 0.8f}};
  m.rotation = kTurns[rng() % 6];
  for (ModelNode& c : m.children) Turn(c, rng);
}

ModelNode Reversed(const ModelNode& m) {
  ModelNode r = m;
  r.children.clear();
  for (auto it = m.children.rbegin(); it != m.children.rend(); ++it) r.children.push_back(Reversed(*it));
  return r;
}

// Where two records part, with the bytes around it, for a readable failure.
std::string Difference(const std::string& a, const std::string& b) {
  size_t i = 0;
  while (i < a.size() && i < b.size() && a[i] == b[i]) ++i;
  if (i == a.size() && i == b.size()) return "";
  std::string out = "differ at " + std::to_string(i) + " of " + std::to_string(a.size()) + "/" +
                    std::to_string(b.size()) + ":";
  for (const std::string* s : {&a, &b}) {
    out += "\n ";
    for (size_t k = i >= 8 ? i - 8 : 0; k < std::min(s->size(), i + 16); ++k) {
      char hex[4];
      std::snprintf(hex, sizeof hex, " %02x", uint8((*s)[k]));
      out += hex;
    }
  }
  return out;
}

class SceneNodesModelTest : public nodetest::NodeRecordTest<kClassSceneNode> {
 protected:
  void SetUp() override {
    NodeRecordTest::SetUp();
    for (uint32 clsid : {kClassTransformNode, kClassExplicitBoundNode, kClassResourceNode})
      ASSERT_TRUE(cSGClassRegistry::Instance()->RegisterClass(clsid));
  }
};

TEST_F(SceneNodesModelTest, SeededScenesAreStoredAsTheModelWritesThemAndReadBackWhole) {
  uint32 instance = 1000;
  for (uint32 seed = 1; seed <= 30; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    uint32 budget = 14;
    std::vector<ModelNode> roots;
    const uint32 count = 1 + rng() % 3;
    for (uint32 i = 0; i < count; ++i) roots.push_back(MakeModel(rng, 1, budget, false));
    for (ModelNode& r : roots) Turn(r, rng);
    const std::string resource = "seed" + std::to_string(seed) + "_scen";
    const std::string sceneName = NameFor(rng);

    cJQRefPtr<cSceneNode> scene(new cSceneNode());
    ASSERT_TRUE(scene->GetResourcePart().SetResourceName(resource.c_str(), mSegment));
    scene->SetName(sceneName.c_str());
    std::vector<cJQRefPtr<cCompositionTreeNode>> held;
    for (auto it = roots.rbegin(); it != roots.rend(); ++it) Build(*it, scene.get(), held);
    scene->ProcessPartitioningUpdates();

    const std::string bytes = Save(&scene->GetResourcePart(), instance++);
    ASSERT_EQ(Difference(bytes, ExpectedSceneRecord(resource, sceneName, roots)), "");

    // Read back: the same tree with every list of children reversed, so
    // storing it again gives the model's record of the reversed tree.
    auto back = Load<cSceneNode>(bytes, kClassSceneNode, kIIDSceneNode, instance++);
    ASSERT_TRUE(back);
    EXPECT_STREQ(back->GetResourcePart().GetResourceName(), resource.c_str());
    std::vector<ModelNode> reversed;
    for (auto it = roots.rbegin(); it != roots.rend(); ++it) reversed.push_back(Reversed(*it));
    EXPECT_EQ(Difference(Save(&back->GetResourcePart(), instance++), ExpectedSceneRecord(resource, sceneName, reversed)),
              "");

    // The tree read back is partitioned from scratch: every included
    // explicit-bound node is placed, the rest are not.
    back->ProcessPartitioningUpdates();
    cNodeRange range;
    back->GetSubtree(range, false, nullptr);
    for (; !range.AtEnd(); range.Next()) {
      auto* e = dynamic_cast<cExplicitBoundNode*>(range.Get());
      if (!e) continue;
      EXPECT_EQ(e->GetBoundingVolume(), nullptr);
      EXPECT_EQ(e->GetPartition() != nullptr, e->IsMaskBitSet(kIncludeInPartitionMaskBit));
    }
  }
}

TEST_F(SceneNodesModelTest, EveryCutOfASeededSceneRecordIsRefused) {
  uint32 instance = 5000;
  for (uint32 seed = 40; seed < 44; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    uint32 budget = 6;
    std::vector<ModelNode> roots{MakeModel(rng, 1, budget, false), MakeModel(rng, 1, budget, false)};
    const std::string bytes = ExpectedSceneRecord("cut_scen", "cut", roots);
    ASSERT_TRUE(Load<cSceneNode>(bytes, kClassSceneNode, kIIDSceneNode, instance++));
    for (size_t cut = 0; cut < bytes.size(); ++cut)
      EXPECT_FALSE(Load<cSceneNode>(bytes.substr(0, cut), kClassSceneNode, kIIDSceneNode, instance++)) << cut;
  }
}

// ---------------------------------------------------------------- dump

// Refuses the nodes it is given.
struct RefuseSome final : cDumpNodePredicate {
  std::vector<cCompositionTreeNode*> refused;
  bool Accept(cCompositionTreeNode* node) override {
    return std::find(refused.begin(), refused.end(), node) == refused.end();
  }
};

std::string Hex(const void* p) {
  char text[32];
  std::snprintf(text, sizeof text, "%0*" PRIxPTR, int(2 * sizeof(void*)), reinterpret_cast<uintptr_t>(p));
  return text;
}

std::string G(float f) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", double(f));
  return text;
}

std::string Triple(const cVector3& v) { return G(v.x) + ", " + G(v.y) + ", " + G(v.z); }

const char* const kBitNames[] = {"kTransformNodeMaskBit",
                                 "kBoundedNodeMaskBit",
                                 "kLightRefNodeMaskBit",
                                 "kResourceNodeMaskBit",
                                 "kShapeRefNodeMaskBit",
                                 "kRenderableNodeMaskBit",
                                 "kPartitionNodeMaskBit",
                                 "kSceneNodeMaskBit",
                                 "kViewerRefNodeBaseMaskBit",
                                 "kExplicitBoundNodeMaskBit",
                                 "kAddToDisplayListMaskBit",
                                 "kIncludeInPartitionMaskBit",
                                 "kCachedSpatialDataUpdateReqMaskBit",
                                 "kPartitioningUpdateReqMaskBit"};
const char* const kTypeNames[] = {"TransformNode",  "BoundedNode",    "LightRefNode",  "ResourceNode",
                                  "ShapeRefNode",   "RenderableNode", "PartitionNode", "SceneNode",
                                  "ViewerRefNodeBase", "ExplicitBoundNode"};

// The dumper written from the description, for scene, transform,
// explicit-bound and resource nodes with identity rotations.
struct ModelDumper {
  uint32 flags = 0;
  const RefuseSome* filter = nullptr;
  cSceneNode* scene = nullptr;
  cLooseOctreePartitionNode* octree = nullptr;  // first child of the scene when set
  cVector3 octreeAt;
  float octreeSize = 0;
  std::string text;
  uint32 total = 0;
  uint32 perType[10] = {};

  std::string Indent(uint32 k, uint32 depth) { return "\n" + std::string(2 * (k + depth), ' '); }

  // One node: `typeBits` are the bits its classes set; bits 12 and 13 are
  // state that the model takes from the node itself.
  void Node(cCompositionTreeNode* real, const char* label, uint32 typeBits, const std::string* name, sint32 bone,
            const std::string& box, const cVector3& world, const cVector3& local, uint32 refs, uint32 depth,
            bool partition) {
    if (filter && std::count(filter->refused.begin(), filter->refused.end(), real)) return;
    ++total;
    for (uint32 i = 0; i < 10; ++i)
      if (typeBits & (1u << i)) ++perType[i];
    text += Indent(0, depth) + label;
    if (flags & 0x2) text += " [Addr 0x" + Hex(real) + "]";
    if (flags & 0x4) text += " [Ref " + std::to_string(refs) + "]";
    if (flags & 0x800) text += " [Tag " + (name ? *name : std::string("NULL")) + "]";
    if ((flags & 0x1000) && bone != kNoBoneId) text += " [boneID " + std::to_string(bone) + "]";
    if (flags & 0x2000) text += " [Bounding box: " + box + "]";
    if (flags & 0x100)
      text += " [Global Translation " + Triple(world) + " Rot XYZ 0 0 0] [Translation " + Triple(local) +
              " Rot XYZ 0 0 0]";
    if (flags & 0x1) {
      const uint32 mask = typeBits | (real->GetMaskBits() & 0x3000u);
      char word[32];
      std::snprintf(word, sizeof word, "[Mask bits: 0x%08x]", mask);
      text += Indent(1, depth) + word;
      for (uint32 i = 0; i < 32; ++i)
        if (mask & (1u << i))
          text += Indent(3, depth) + (i <= 13 ? std::string(kBitNames[i]) : "App bit " + std::to_string(i));
    }
    if (partition && (flags & 0x40)) {
      auto* bounded = dynamic_cast<cBoundedNode*>(real);
      const bool included = typeBits & (1u << 11);
      // Only the scene and its octree partition these trees; where in
      // them a node went is theirs to say.
      cPartitionNode* holder = bounded->GetPartition();
      if (included)
        EXPECT_TRUE(holder == scene || (holder && holder == octree));
      else
        EXPECT_EQ(holder, nullptr);
      text += Indent(1, depth) + "[Partition Addr " + Hex(holder) + ", Handle " +
              std::to_string(holder ? bounded->GetPartitionIndex() : 0) + "] [Partitioning " +
              (included ? "1" : "0") + ", Infinite 0]";
    }
  }

  void Walk(const ModelNode& m, uint32 depth, const cVector3& parentWorld) {
    const std::string* name = m.named ? &m.name : nullptr;
    if (m.kind == Kind::kResource) {
      // No transform of its own: its world is its parent's.
      Node(m.real, "Resource", m.appBits | (1u << 3), name, kNoBoneId, "None", parentWorld, {0, 0, 0}, 2, depth,
           false);
      return;
    }
    const cVector3 world = parentWorld + m.translation;
    if (m.kind == Kind::kTransform) {
      Node(m.real, "Transform", m.appBits | 1u, name, m.boneId, "None", world, m.translation, 2, depth, false);
    } else {
      const cVector3 lo = m.radius > 0 ? world + m.center - cVector3{m.radius, m.radius, m.radius} : world;
      const cVector3 hi = m.radius > 0 ? world + m.center + cVector3{m.radius, m.radius, m.radius} : world;
      const uint32 bits = m.appBits | 0x203u | (m.include ? 1u << 11 : 0u);
      Node(m.real, "ExplicitBound", bits, name, m.boneId,
           "Min (" + Triple(lo) + ") Max (" + Triple(hi) + ")", world, m.translation, 2, depth, true);
    }
    for (const ModelNode& c : m.children) Walk(c, depth + 1, world);
  }

  std::string Dump(const std::string& sceneName, const std::vector<ModelNode>& roots) {
    text = std::string(80, '=') + "\n" +
           (filter ? "=                               Composition tree (filtered)                    =\n"
                   : "=                               Composition tree                               =\n") +
           std::string(80, '=') + "\n";
    Node(scene, "Scene", 0x8C3u, &sceneName, 0, "Infinite", {0, 0, 0}, {0, 0, 0}, 1, 0, false);
    if (octree) {
      const cVector3 half{octreeSize / 2, octreeSize / 2, octreeSize / 2};
      const std::string name = "cells";
      Node(octree, "Partition", 0x843u, &name, kNoBoneId,
           "Min (" + Triple(octreeAt - half) + ") Max (" + Triple(octreeAt + half) + ")", octreeAt, octreeAt, 2, 1,
           true);
    }
    for (const ModelNode& r : roots) Walk(r, 1, {0, 0, 0});
    text += "\n\n[Total num nodes: " + std::to_string(total) + "]\n[Node counts by type]";
    for (uint32 i = 0; i < 10; ++i) text += "\n  " + std::string(kTypeNames[i]) + " count: " + std::to_string(perType[i]);
    return text + "\n";
  }
};

void Collect(ModelNode& m, std::vector<ModelNode*>& out) {
  out.push_back(&m);
  for (ModelNode& c : m.children) Collect(c, out);
}

TEST_F(SceneNodesModelTest, SeededTreesAreDumpedAsTheModelDumpsThem) {
  constexpr uint32 kSectionFlags[] = {0x1, 0x2, 0x4, 0x40, 0x100, 0x800, 0x1000, 0x2000};
  for (uint32 seed = 100; seed < 160; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    uint32 budget = 12;
    std::vector<ModelNode> roots;
    const uint32 count = 1 + rng() % 3;
    for (uint32 i = 0; i < count; ++i) roots.push_back(MakeModel(rng, 1, budget, true));
    const std::string sceneName = NameFor(rng);

    cJQRefPtr<cSceneNode> scene(new cSceneNode());
    scene->SetName(sceneName.c_str());
    std::vector<cJQRefPtr<cCompositionTreeNode>> held;
    for (auto it = roots.rbegin(); it != roots.rend(); ++it) Build(*it, scene.get(), held);
    cJQRefPtr<cLooseOctreePartitionNode> octree;
    const cVector3 octreeAt{SmallFloat(rng), SmallFloat(rng), SmallFloat(rng)};
    const float octreeSize = float(8 << (rng() % 3));
    if (rng() % 2) {
      octree = new cLooseOctreePartitionNode();
      octree->SetName("cells");
      octree->SetTranslation(octreeAt);
      octree->SetSize(octreeSize);
      scene->AddChild(octree.get());
    }
    scene->ProcessPartitioningUpdates();

    // Sections this tree has, and at times sections only other node
    // types write, which must add nothing here.
    uint32 flags = 0;
    for (uint32 f : kSectionFlags)
      if (rng() % 2) flags |= f;
    if (rng() % 2) flags |= kDumpDefaultFlags | kDumpAttributes | kDumpExtensions;
    RefuseSome refuse;
    refuse.AddRef();
    std::vector<ModelNode*> all;
    for (ModelNode& r : roots) Collect(r, all);
    const bool filtered = rng() % 3 == 0;
    if (filtered) {
      if (rng() % 2) refuse.refused.push_back(scene.get());
      for (ModelNode* n : all)
        if (rng() % 3 == 0) refuse.refused.push_back(n->real);
    }

    ModelDumper model;
    model.flags = flags;
    model.filter = filtered ? &refuse : nullptr;
    model.scene = scene.get();
    model.octree = octree.get();
    model.octreeAt = octreeAt;
    model.octreeSize = octreeSize;
    const std::string expected = model.Dump(sceneName, roots);

    cJQRefPtr<cCompositionTreeDumpVisitor> dump(new cCompositionTreeDumpVisitor());
    cJQRefPtr<cSGTextOStream> out(new cSGTextOStream());
    dump->SetOutput(out.get());
    dump->SetFlags(flags);
    if (filtered) dump->SetFilter(&refuse);
    dump->Dump(scene.get());
    // The Euler angles of an unrotated node come out of the math module
    // with a negative zero for y; either sign is zero.
    std::string text = out->GetText();
    for (size_t at; (at = text.find("Rot XYZ 0 -0 0")) != std::string::npos;) text.replace(at, 14, "Rot XYZ 0 0 0");
    EXPECT_EQ(text, expected) << "flags " << flags;
    dump->SetFilter(nullptr);
  }
}

// ---------------------------------------------------------------- explicit bounds

TEST_F(SceneNodesModelTest, ExplicitBoundsFollowTheirVolumeAndWorldTransform) {
  for (uint32 seed = 200; seed < 260; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    cJQRefPtr<cSceneNode> scene(new cSceneNode());
    cJQRefPtr<cTransformNode> carrier(new cTransformNode());
    cJQRefPtr<cExplicitBoundNode> node(new cExplicitBoundNode());
    const cVector3 up{SmallFloat(rng), SmallFloat(rng), SmallFloat(rng)};
    const cVector3 own{SmallFloat(rng), SmallFloat(rng), SmallFloat(rng)};
    carrier->SetTranslation(up);
    node->SetTranslation(own);
    carrier->AddChild(node.get());
    scene->AddChild(carrier.get());
    scene->ProcessPartitioningUpdates();
    EXPECT_EQ(node->GetPartition(), scene.get());

    // Without a volume: a point at the world translation that meets nothing.
    cBoundingBox box;
    node->GetWorldBoundingBox(box);
    EXPECT_EQ(box.mvMin, up + own);
    EXPECT_EQ(box.mvMax, up + own);
    nodetest::Held<cSphereVolume> everything(cSphere{1e6f, {}});
    EXPECT_FALSE(node->Intersects(&everything));
    EXPECT_FALSE(node->IntersectsWithArgument(&everything, nullptr));
    float distance = 1e30f;
    EXPECT_FALSE(node->IntersectNearest(distance, &everything));

    // A sphere or a box in the node's frame, placed by the world transform
    // and then by the frame asked for.
    const bool sphere = rng() % 2;
    const cVector3 c{SmallFloat(rng), SmallFloat(rng), SmallFloat(rng)};
    const cVector3 half{0.5f + float(rng() % 6) * 0.5f, 0.5f + float(rng() % 6) * 0.5f, 0.5f + float(rng() % 6) * 0.5f};
    const float r = half.x;
    nodetest::Held<cSphereVolume> sphereSource(cSphere{r, c});
    nodetest::Held<cAlignedBoxVolume> boxSource(cAlignedBox{half, c});
    cIBoundingVolume* source = sphere ? static_cast<cIBoundingVolume*>(&sphereSource) : &boxSource;
    const cVector3 extent = sphere ? cVector3{r, r, r} : half;
    node->SetBoundingVolume(source);
    ASSERT_NE(node->GetBoundingVolume(), nullptr);
    EXPECT_NE(static_cast<void*>(node->GetBoundingVolume()), static_cast<void*>(source)) << "the node keeps a copy";
    EXPECT_TRUE(node->IsMaskBitSet(kPartitioningUpdateReqMaskBit)) << "a new volume queues the node";
    EXPECT_EQ(std::count(scene->GetPendingNodes().begin(), scene->GetPendingNodes().end(), node.get()), 1);

    cVector3 world = up + own;
    auto expectBox = [&](const cVector3& at) {
      cBoundingBox b;
      node->GetWorldBoundingBox(b);
      EXPECT_EQ(b.mvMin, at + c - extent);
      EXPECT_EQ(b.mvMax, at + c + extent);
      cTransform frame;
      const cVector3 shift{SmallFloat(rng), SmallFloat(rng), SmallFloat(rng)};
      frame.mvTranslation = shift;
      frame.muFlags = cTransform::kTranslation;
      node->GetBoundingBoxInFrame(b, frame);
      EXPECT_EQ(b.mvMin, at + c - extent + shift);
      EXPECT_EQ(b.mvMax, at + c + extent + shift);
      // A quarter turn about z after the world placement: (x, y, z) goes
      // to (-y, x, z), and the extents swap x and y.
      const cTransform turn(cTransform::kTranslation | cTransform::kRotation,
                            cMatrix3::FromRows({0, -1, 0}, {1, 0, 0}, {0, 0, 1}), shift);
      node->GetBoundingBoxInFrame(b, turn);
      const cVector3 p = at + c;
      const cVector3 mid = cVector3{-p.y, p.x, p.z} + shift;
      const cVector3 swapped{extent.y, extent.x, extent.z};
      EXPECT_EQ(b.mvMin, mid - swapped);
      EXPECT_EQ(b.mvMax, mid + swapped);
    };
    expectBox(world);

    // Query spheres clear of the surface: a hit exactly when the model
    // says one.
    for (int q = 0; q < 8; ++q) {
      const cVector3 at{SmallFloat(rng) * 2, SmallFloat(rng) * 2, SmallFloat(rng) * 2};
      const float qr = 0.25f + float(rng() % 4) * 0.5f;
      const cVector3 centre = world + c;
      bool hit;
      float margin;
      if (sphere) {
        const float d = (at - centre).Length();
        hit = d <= r + qr;
        margin = std::fabs(d - (r + qr));
      } else {
        cVector3 nearest;
        for (int k = 0; k < 3; ++k)
          nearest[k] = std::clamp(at[k], centre[k] - half[k], centre[k] + half[k]);
        const float d = (at - nearest).Length();
        hit = d <= qr;
        margin = std::fabs(d - qr);
      }
      if (margin < 0.05f) continue;
      nodetest::Held<cSphereVolume> probe(cSphere{qr, at});
      EXPECT_EQ(node->Intersects(&probe), hit) << q;
      EXPECT_EQ(node->IntersectsWithArgument(&probe, nullptr), hit) << q;
    }

    // Moving the carrier moves the bounds; the node is placed again.
    scene->ProcessPartitioningUpdates();
    const cVector3 moved{SmallFloat(rng), SmallFloat(rng), SmallFloat(rng)};
    carrier->SetTranslation(moved);
    world = moved + own;
    expectBox(world);
    scene->ProcessPartitioningUpdates();
    EXPECT_EQ(node->GetPartition(), scene.get());
    EXPECT_FALSE(node->IsMaskBitSet(kPartitioningUpdateReqMaskBit));

    // Setting the held volume again gives a fresh copy and lets the old go.
    cISolidVolume* old = node->GetBoundingVolume();
    old->AddRef();
    const uint32 before = GetReferenceCount(old);
    node->SetBoundingVolume(old);
    EXPECT_NE(node->GetBoundingVolume(), old);
    EXPECT_EQ(GetReferenceCount(old), before - 1);
    old->Release();
    expectBox(world);

    // A clone starts without one; clearing empties it and queues the node.
    cExplicitBoundNode* made = nullptr;
    ASSERT_TRUE(node->Clone(0, kIIDExplicitBoundNode, reinterpret_cast<void**>(&made), nullptr));
    cJQRefPtr<cExplicitBoundNode> copy;
    copy.Attach(made);
    EXPECT_EQ(copy->GetBoundingVolume(), nullptr);
    EXPECT_EQ(copy->GetLocal().mvTranslation, own);
    scene->ProcessPartitioningUpdates();
    node->SetBoundingVolume(nullptr);
    EXPECT_EQ(node->GetBoundingVolume(), nullptr);
    EXPECT_TRUE(node->IsMaskBitSet(kPartitioningUpdateReqMaskBit));
    node->GetWorldBoundingBox(box);
    EXPECT_EQ(box.mvMin, world);
    EXPECT_EQ(box.mvMax, world);
  }
}

// ---------------------------------------------------------------- resource references

using ResourceNodesModelTest = nodetest::NodeRecordTest<kClassResourceNode>;

// Seeded copies, segments and releases of instances: the source is held
// once by every live instance of it and by nothing else, including after
// instances are stored, read back (whole or cut short) and let go.
TEST_F(ResourceNodesModelTest, ASourceIsHeldOnceByEveryLiveInstance) {
  ASSERT_TRUE(cSGClassRegistry::Instance()->RegisterClass(kClassTransformNode));
  cJQRefPtr<cResourceNode> source(new cResourceNode());
  ASSERT_TRUE(source->GetResourcePart().SetResourceName("src_cres", mSegment));
  for (const char* name : {"a", "b", "c"}) {
    cJQRefPtr<cTransformNode> child(new cTransformNode());
    child->SetName(name);
    source->AddChild(child.get());
  }
  source->GetResourcePart().SetModified(true);
  ASSERT_TRUE(source->GetResourcePart().SaveToSegment());
  const uint32 baseline = GetReferenceCount(source.get());

  uint32 instance = 300;
  for (uint32 seed = 1; seed <= 20; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    std::vector<cJQRefPtr<cResourceNode>> live;  // each an instance of the source or owning
    uint32 holding = 0;
    auto count = [&] {
      holding = 0;
      for (auto& n : live) holding += n->GetReferencedNode() == source.get() ? 1 : 0;
      return baseline + holding;
    };
    for (int step = 0; step < 30; ++step) {
      const uint32 op = rng() % 5;
      if (op <= 1 || live.empty()) {
        // A copy of the source, or of an instance: both are instances of it.
        cResourceNode* from = live.empty() || op == 0 ? source.get() : live[rng() % live.size()].get();
        const bool ofSource = from == source.get() || from->GetReferencedNode() == source.get();
        cResourceNode* made = nullptr;
        ASSERT_TRUE(from->Clone(rng() % 2, kIIDResourceNode, reinterpret_cast<void**>(&made), nullptr));
        cJQRefPtr<cResourceNode> copy;
        copy.Attach(made);
        EXPECT_EQ(copy->GetReferencedNode(), ofSource ? source.get() : from);
        if (ofSource) live.push_back(copy);
      } else if (op == 2) {
        live.erase(live.begin() + rng() % live.size());
      } else if (op == 3) {
        cResourceNode* n = live[rng() % live.size()].get();
        n->GetResourcePart().SetSegment(mSegment);
        EXPECT_EQ(n->GetReferencedNode(), nullptr);
      } else {
        // Stored and read back, whole and cut short, then let go.
        cResourceNode* n = live[rng() % live.size()].get();
        if (n->GetReferencedNode() != source.get()) continue;
        n->SetName("inst");
        const uint32 saved = instance++, loaded = instance++;
        const std::string bytes = Save(&n->GetResourcePart(), saved);
        {
          auto back = Load<cResourceNode>(bytes, kClassResourceNode, kIIDResourceNode, loaded);
          ASSERT_TRUE(back);
          EXPECT_EQ(back->GetReferencedNode(), source.get());
          uint32 children = 0;
          for (cCompositionTreeNode* c = back->GetFirstChild(); c; c = c->GetNextSibling()) ++children;
          EXPECT_EQ(children, 3u);
        }
        for (size_t cut = 0; cut < bytes.size(); ++cut)
          EXPECT_FALSE(Load<cResourceNode>(bytes.substr(0, cut), kClassResourceNode, kIIDResourceNode, instance++));
        for (uint32 k : {saved, loaded}) mManager->UncacheResource({kClassResourceNode, 0x1C0532FA, k, 0});
      }
      ASSERT_EQ(GetReferenceCount(source.get()), count()) << "step " << step << " holding " << holding;
    }
    live.clear();
    EXPECT_EQ(GetReferenceCount(source.get()), baseline);
  }
}

}  // namespace
