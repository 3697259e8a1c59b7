// Seeded trees and seeded queries checked against a plain model: the
// visitor's walk and its fall-back from a node's own Visit to the nearest
// one a visitor overrides, the name searches with their skip bit, interface
// test and case rules, and the referent layer's fan-out of an event to its
// referrers while referrers let go during it.
#include <strings.h>

#include <algorithm>
#include <bit>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "framework/util/JQHash.h"
#include "scenegraph/core/SGNodeSearch.h"
#include "scenegraph/materials/NameTable.h"
#include "scenegraph/materials/SGMaterialsDirector.h"
#include "scenegraph/nodes/ExplicitBoundNode.h"
#include "scenegraph/nodes/LightRefNode.h"
#include "scenegraph/nodes/LooseOctree.h"
#include "scenegraph/nodes/ResourceNode.h"
#include "scenegraph/nodes/SceneNode.h"
#include "scenegraph/nodes/ShapeRefNode.h"
#include "scenegraph/nodes/ViewerRefNode.h"
#include "scenegraph/nodes/ViewerRefNodeRecursive.h"
#include "scenegraph/nodes/tests/nodes_test_support.h"

using namespace nodetest;

namespace {

// ---------------------------------------------------------------- model

// The Visit operations, and for each the one its default falls back to.
enum Visit {
  kCtn,
  kTransform,
  kBounded,
  kRenderable,
  kExplicit,
  kPartition,
  kScene,
  kShapeRef,
  kLightRef,
  kViewerBase,
  kViewer,
  kResource,
  kVisitCount
};
const Visit kFallback[kVisitCount] = {kCtn,       kCtn,        kTransform,  kBounded,    kBounded,    kTransform,
                                      kPartition, kRenderable, kRenderable, kRenderable, kViewerBase, kCtn};
const char* const kVisitName[kVisitCount] = {"ctn",   "transform", "bounded",   "renderable",  "explicit", "partition",
                                             "scene", "shape ref", "light ref", "viewer base", "viewer",   "resource"};

// The node kinds of a seeded tree: the class made and its own Visit.
enum Kind {
  kPlain,
  kTransformKind,
  kBox,
  kExplicitKind,
  kSceneKind,
  kShapeRefKind,
  kLightRefKind,
  kViewerKind,
  kRecursiveViewerKind,
  kResourceKind,
  kOctreeKind,
  kKindCount
};
const Visit kOwnVisit[kKindCount] = {kCtn,      kTransform, kRenderable, kExplicit, kScene,    kShapeRef,
                                     kLightRef, kViewer,    kViewerBase, kResource, kPartition};

cCompositionTreeNode* MakeNode(Kind kind) {
  switch (kind) {
    case kPlain:
      return new cCompositionTreeNode();
    case kTransformKind:
      return new cTransformNode();
    case kBox:
      return new BoxNode();
    case kExplicitKind:
      return new cExplicitBoundNode();
    case kSceneKind:
      return new cSceneNode();
    case kShapeRefKind:
      return new cShapeRefNode();
    case kLightRefKind:
      return new cLightRefNode();
    case kViewerKind:
      return new cViewerRefNode();
    case kRecursiveViewerKind:
      return new cViewerRefNodeRecursive();
    case kResourceKind:
      return new cResourceNode();
    case kOctreeKind:
      return new cLooseOctreePartitionNode();
    default:
      return nullptr;
  }
}

bool ModelIsRenderable(Kind kind) {
  return kind == kBox || kind == kShapeRefKind || kind == kLightRefKind || kind == kViewerKind ||
         kind == kRecursiveViewerKind;
}
bool ModelIsTransform(Kind kind) { return kind != kPlain && kind != kResourceKind; }
bool ModelIsA(Kind kind, uint32 iid) {
  if (iid == kIIDCompositionTreeNode) return true;
  if (iid == kIIDTransformNode) return ModelIsTransform(kind);
  // Partition nodes are bounded layers too.
  if (iid == kIIDBoundedNode) return ModelIsTransform(kind) && kind != kTransformKind;
  if (iid == kIIDRenderableNode) return ModelIsRenderable(kind);
  return false;
}

struct ModelNode {
  cCompositionTreeNode* node = nullptr;
  Kind kind = kPlain;
  std::string name;  // empty: unnamed
  bool skip = false;
  std::vector<ModelNode*> children;  // first child first
};

// A seeded tree: nodes added to random earlier parents; a new child goes
// before its older siblings, so the model puts it at the front.
struct SeededTree {
  std::vector<std::unique_ptr<ModelNode>> nodes;
  cJQRefPtr<cCompositionTreeNode> root;

  SeededTree(uint32 seed, int count) {
    std::mt19937 rng(seed);
    static const char* const kNames[] = {"", "head", "HEAD", "Arm", "arm", "hand", "Root", "neck"};
    for (int i = 0; i < count; ++i) {
      auto m = std::make_unique<ModelNode>();
      m->kind = Kind(rng() % kKindCount);
      m->node = MakeNode(m->kind);
      m->name = kNames[rng() % 8];
      if (!m->name.empty()) m->node->SetName(m->name.c_str());
      m->skip = rng() % 5 == 0;
      if (m->skip) m->node->SetMaskBit(14, true);
      if (i == 0) {
        root = m->node;
      } else {
        ModelNode* parent = nodes[rng() % nodes.size()].get();
        EXPECT_TRUE(parent->node->AddChild(m->node));
        parent->children.insert(parent->children.begin(), m.get());
      }
      nodes.push_back(std::move(m));
    }
  }
  ModelNode* Root() { return nodes[0].get(); }
};

// ---------------------------------------------------------------- visitor

// A visitor that overrides the Visit operations in `overridden` and leaves
// the others to the base's defaults.
struct SetVisitor final : cNodeVisitor {
  uint32 overridden = 0;
  std::vector<std::pair<cCompositionTreeNode*, Visit>> seen;
  bool Take(cCompositionTreeNode* n, Visit v) {
    if (!((overridden >> v) & 1)) return false;
    seen.emplace_back(n, v);
    return true;
  }
  void VisitCompositionTreeNode(cCompositionTreeNode* n) override { Take(n, kCtn); }
  void VisitTransformNode(cCompositionTreeNode* n) override {
    if (!Take(n, kTransform)) cNodeVisitor::VisitTransformNode(n);
  }
  void VisitBoundedNode(cCompositionTreeNode* n) override {
    if (!Take(n, kBounded)) cNodeVisitor::VisitBoundedNode(n);
  }
  void VisitRenderableNode(cCompositionTreeNode* n) override {
    if (!Take(n, kRenderable)) cNodeVisitor::VisitRenderableNode(n);
  }
  void VisitExplicitBoundNode(cCompositionTreeNode* n) override {
    if (!Take(n, kExplicit)) cNodeVisitor::VisitExplicitBoundNode(n);
  }
  void VisitPartitionNode(cCompositionTreeNode* n) override {
    if (!Take(n, kPartition)) cNodeVisitor::VisitPartitionNode(n);
  }
  void VisitSceneNode(cCompositionTreeNode* n) override {
    if (!Take(n, kScene)) cNodeVisitor::VisitSceneNode(n);
  }
  void VisitShapeRefNode(cCompositionTreeNode* n) override {
    if (!Take(n, kShapeRef)) cNodeVisitor::VisitShapeRefNode(n);
  }
  void VisitLightRefNode(cCompositionTreeNode* n) override {
    if (!Take(n, kLightRef)) cNodeVisitor::VisitLightRefNode(n);
  }
  void VisitViewerRefNodeBase(cCompositionTreeNode* n) override {
    if (!Take(n, kViewerBase)) cNodeVisitor::VisitViewerRefNodeBase(n);
  }
  void VisitViewerRefNode(cCompositionTreeNode* n) override {
    if (!Take(n, kViewer)) cNodeVisitor::VisitViewerRefNode(n);
  }
  void VisitResourceNode(cCompositionTreeNode* n) override {
    if (!Take(n, kResource)) cNodeVisitor::VisitResourceNode(n);
  }
};

void ModelVisit(ModelNode* m, uint32 overridden, std::vector<std::pair<cCompositionTreeNode*, Visit>>& out) {
  Visit v = kOwnVisit[m->kind];
  while (!((overridden >> v) & 1) && v != kCtn) v = kFallback[v];
  if ((overridden >> v) & 1) out.emplace_back(m->node, v);
  for (ModelNode* c : m->children) ModelVisit(c, overridden, out);
}

class VisitSearchModel : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    SGMaterialsInstall();
    NameTableInstance().Init();
  }
  ProvidedFakes fakes;
};

TEST_F(VisitSearchModel, TraverseMatchesThePreOrderModelForEveryOverrideSet) {
  for (uint32 seed = 1; seed <= 60; ++seed) {
    SeededTree tree(seed, 1 + int(seed % 25));
    std::mt19937 rng(seed * 7919u);
    for (int round = 0; round < 6; ++round) {
      // Round 0 overrides everything (each node's own Visit), round 1 only
      // the composition-tree Visit (every node seen), then random sets.
      const uint32 set = round == 0   ? (1u << kVisitCount) - 1
                         : round == 1 ? 1u
                                      : uint32(rng()) & ((1u << kVisitCount) - 1);
      auto* visitor = new SetVisitor();
      visitor->AddRef();
      visitor->overridden = set;
      visitor->Traverse(tree.root.get());
      std::vector<std::pair<cCompositionTreeNode*, Visit>> expected;
      ModelVisit(tree.Root(), set, expected);
      ASSERT_EQ(visitor->seen.size(), expected.size()) << "seed " << seed << " set " << set;
      for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(visitor->seen[i].first, expected[i].first) << "seed " << seed << " step " << i;
        EXPECT_STREQ(kVisitName[visitor->seen[i].second], kVisitName[expected[i].second])
            << "seed " << seed << " step " << i;
      }
      EXPECT_EQ(visitor->Release(), 0u);
    }
  }
}

// ---------------------------------------------------------------- search

ModelNode* ModelFind(ModelNode* m, const std::function<bool(ModelNode*)>& test, bool skipping) {
  if (test(m)) return m;
  for (ModelNode* c : m->children) {
    if (skipping && c->skip) continue;
    if (ModelNode* f = ModelFind(c, test, skipping)) return f;
  }
  return nullptr;
}

bool SameName(const ModelNode* m, const char* name) {
  return !m->name.empty() && strcasecmp(m->name.c_str(), name) == 0;
}

TEST_F(VisitSearchModel, TheModelsInterfacesAreTheNodes) {
  static const uint32 kIids[] = {kIIDCompositionTreeNode, kIIDTransformNode, kIIDBoundedNode, kIIDRenderableNode};
  for (int k = 0; k < kKindCount; ++k) {
    cJQRefPtr<cCompositionTreeNode> node(MakeNode(Kind(k)));
    for (uint32 iid : kIids) {
      EXPECT_EQ(node->IsA(iid), ModelIsA(Kind(k), iid)) << "kind " << k << " iid " << std::hex << iid;
      void* out = nullptr;
      const bool answers = node->QueryInterface(iid, &out);
      EXPECT_EQ(answers, ModelIsA(Kind(k), iid)) << "kind " << k << " iid " << std::hex << iid;
      if (answers) static_cast<cCompositionTreeNode*>(node.get())->Release();
    }
  }
}

TEST_F(VisitSearchModel, SearchesFindTheFirstPreOrderMatchOfTheModel) {
  static const char* const kQueries[] = {"head", "Head", "ARM", "hand", "root", "neck", "nobody"};
  static const uint32 kIids[] = {kIIDCompositionTreeNode, kIIDTransformNode, kIIDBoundedNode, kIIDRenderableNode};
  int checked = 0, hits = 0, pruned = 0;
  for (uint32 seed = 100; seed < 180; ++seed) {
    SeededTree tree(seed, 1 + int(seed % 30));
    std::mt19937 rng(seed);
    for (int q = 0; q < 12; ++q) {
      const char* name = kQueries[rng() % 7];
      const uint32 iid = kIids[rng() % 4];
      // Start at the root or at a random node; skipping on or off.
      ModelNode* start = rng() % 3 ? tree.Root() : tree.nodes[rng() % tree.nodes.size()].get();
      const bool skipping = rng() % 2;
      const sint32 skipBit = skipping ? 14 : -1;
      const std::string where = "seed " + std::to_string(seed) + " query " + name;

      ModelNode* want = ModelFind(
          start, [&](ModelNode* m) { return ModelIsA(m->kind, iid) && SameName(m, name); }, skipping);
      void* out = reinterpret_cast<void*>(uintptr_t(8));
      const bool found = FindNodeByName(name, start->node, skipBit, iid, &out);
      EXPECT_EQ(found, want != nullptr) << where;
      if (found && want) {
        cCompositionTreeNode* got = nullptr;
        EXPECT_TRUE(want->node->QueryInterface(iid, reinterpret_cast<void**>(&got)));
        EXPECT_EQ(out, static_cast<void*>(got)) << where;
        got->Release();
        static_cast<cCompositionTreeNode*>(out)->Release();
      } else {
        EXPECT_EQ(out, reinterpret_cast<void*>(uintptr_t(8))) << where << ": out untouched";
      }

      ModelNode* wantT = ModelFind(
          start, [&](ModelNode* m) { return ModelIsTransform(m->kind) && SameName(m, name); }, skipping);
      cTransformNode* t = FindTransformNodeByName(name, start->node, skipBit);
      hits += wantT != nullptr;
      pruned +=
          skipping &&
          wantT != ModelFind(
                       start, [&](ModelNode* m) { return ModelIsTransform(m->kind) && SameName(m, name); }, false);
      EXPECT_EQ(static_cast<cCompositionTreeNode*>(t), wantT ? wantT->node : nullptr) << where;

      // By hash: the lower-cased name's hash, 0 for an unnamed node.
      const bool unnamed = rng() % 6 == 0;
      const uint32 hash = unnamed ? 0 : HashStringCRC32(name, true);
      ModelNode* wantH = ModelFind(
          start,
          [&](ModelNode* m) { return ModelIsTransform(m->kind) && (unnamed ? m->name.empty() : SameName(m, name)); },
          skipping);
      cTransformNode* h = FindTransformNodeByNameHash(hash, start->node, skipBit);
      EXPECT_EQ(static_cast<cCompositionTreeNode*>(h), wantH ? wantH->node : nullptr) << where << " by hash";
      ++checked;
    }
  }
  EXPECT_EQ(checked, 80 * 12);
  // The seeds reach both outcomes, and the skip bit changes some answers.
  EXPECT_GT(hits, 200);
  EXPECT_GT(pruned, 20);
}

// ---------------------------------------------------------------- referents

class Resource final : public cReferentNode {
 public:
  bool Clone(uint32, uint32, void**, cCloneContext*) override { return false; }
  cSGResource* GetPersistResource() override { return nullptr; }
};

// A referrer that records the events it is handed and, on the first one,
// may take referrers (itself among them) off the resource's list.
struct Referrer final : cCompositionTreeNode {
  std::vector<int>* log = nullptr;
  int id = 0;
  Resource* resource = nullptr;
  std::vector<Referrer*> dropOnEvent;
  void HandleEvent(uint32 eventId, uintptr_t, cAttributeValue*, cIJQAttributeObject* sender) override {
    if (eventId == 0x4321 && sender == resource) Handle();
  }
  bool HandleQuery(uint32 eventId, uintptr_t, cAttributeValue*) override {
    if (eventId == 0x4321) Handle();
    return true;
  }
  void Handle() {
    log->push_back(id);
    for (Referrer* r : dropOnEvent) resource->RemoveReferrer(r);
    dropOnEvent.clear();
  }
};

// The event, or the query, the resource passes on.
void Send(Resource& resource, bool query) {
  if (query)
    resource.SendQuery(0x4321, 0, nullptr);
  else
    resource.SendEvent(0x4321, 0, nullptr);
}

TEST(ReferentFanOutModel, EveryReferrerStillOnTheListGetsTheEventOrQueryOnce) {
  for (uint32 seed = 1; seed <= 400; ++seed) {
    std::mt19937 rng(seed);
    const bool query = seed % 2 == 0;
    cJQRefPtr<Resource> resource(new Resource());
    std::vector<int> log;
    const int count = 1 + int(rng() % 6);
    std::vector<cJQRefPtr<Referrer>> refs;
    for (int i = 0; i < count; ++i) {
      cJQRefPtr<Referrer> r(new Referrer());
      r->log = &log;
      r->id = i;
      r->resource = resource.get();
      resource->AddReferrer(r.get());
      refs.push_back(r);
    }
    // Some referrers take themselves or others off the list while they
    // handle the event.
    for (auto& r : refs)
      if (rng() % 3 == 0) r->dropOnEvent.push_back(refs[rng() % count].get());

    // Model: in list order, a referrer gets the event when it is still on
    // the list at its turn; what it drops is off the list from then on.
    std::vector<int> list;
    for (int i = 0; i < count; ++i) list.push_back(i);
    std::vector<int> expected;
    std::vector<int> live = list;
    for (int i : list) {
      if (std::find(live.begin(), live.end(), i) == live.end()) continue;
      expected.push_back(i);
      for (Referrer* d : refs[i]->dropOnEvent) {
        auto it = std::find(live.begin(), live.end(), d->id);
        if (it != live.end()) live.erase(it);
      }
    }

    Send(*resource, query);
    EXPECT_EQ(log, expected) << "seed " << seed;
    ASSERT_EQ(resource->GetReferrerCount(), live.size()) << "seed " << seed;
    for (size_t i = 0; i < live.size(); ++i)
      EXPECT_EQ(resource->GetReferrer(uint32(i)), refs[live[i]].get()) << "seed " << seed;

    // A second one reaches exactly those left, in order.
    log.clear();
    Send(*resource, query);
    EXPECT_EQ(log, live) << "seed " << seed;
  }
}

// An event the resource sends while it hands round another: a referrer that
// lets go inside the inner one must not make the outer one pass over the
// next referrer.
struct Resender final : cCompositionTreeNode {
  std::vector<std::string>* log = nullptr;
  Resource* resource = nullptr;
  void HandleEvent(uint32 eventId, uintptr_t, cAttributeValue*, cIJQAttributeObject*) override {
    if (eventId == 0x4321) {
      log->push_back("resender outer");
      resource->SendEvent(0x4322, 0, nullptr);
    } else if (eventId == 0x4322) {
      log->push_back("resender inner, lets go");
      resource->RemoveReferrer(this);
    }
  }
};

struct Named final : cCompositionTreeNode {
  std::vector<std::string>* log = nullptr;
  std::string name;
  void HandleEvent(uint32 eventId, uintptr_t, cAttributeValue*, cIJQAttributeObject*) override {
    log->push_back(name + (eventId == 0x4321 ? " outer" : " inner"));
  }
};

TEST(ReferentFanOutModel, LettingGoInsideANestedEventPassesNobodyOver) {
  std::vector<std::string> log;
  cJQRefPtr<Resource> resource(new Resource());
  cJQRefPtr<Resender> first(new Resender());
  first->log = &log;
  first->resource = resource.get();
  cJQRefPtr<Named> b(new Named()), c(new Named());
  b->log = c->log = &log;
  b->name = "b";
  c->name = "c";
  resource->AddReferrer(first.get());
  resource->AddReferrer(b.get());
  resource->AddReferrer(c.get());
  resource->SendEvent(0x4321, 0, nullptr);
  EXPECT_EQ(log, (std::vector<std::string>{"resender outer", "resender inner, lets go", "b inner", "c inner", "b outer",
                                           "c outer"}));
  EXPECT_EQ(resource->GetReferrerCount(), 2u);
}

// ---------------------------------------------------------------- render
// groups

// Seeded changes of a node's groups against a model of the mask, the stamp
// (only a changed mask stamps), the count, the names and the stored form.
TEST_F(VisitSearchModel, RenderGroupChangesFollowTheModel) {
  static const char* const kPool[] = {"Practical", "water", "WATER", "Sky", "sky", "Grass", "Fog", "Glass"};
  for (uint32 seed = 1; seed <= 60; ++seed) {
    ProvidedFakes local;  // a registry of its own for each seed
    std::mt19937 rng(seed);
    // Some seeds fill the registry up to its 32 names.
    const int preRegistered = seed % 4 == 0 ? 31 : int(rng() % 5);
    std::vector<std::string> registry{"Practical"};
    for (int i = 0; i < preRegistered; ++i) {
      const std::string n = "pre" + std::to_string(i);
      local.groups.GetIndex(n.c_str());
      registry.push_back(n);
    }
    auto modelIndex = [&](const char* name) -> uint32 {
      for (size_t i = 0; i < registry.size(); ++i)
        if (strcasecmp(registry[i].c_str(), name) == 0) return uint32(i);
      if (registry.size() >= 32) return 0;
      registry.push_back(name);
      return uint32(registry.size() - 1);
    };
    cJQRefPtr<BoxNode> node(new BoxNode());
    uint32 mask = 1, id = 0, stamped = node->GetLastModifiedFrame();
    for (uint32 step = 1; step <= 40; ++step) {
      local.frames.frame = seed * 1000 + step;
      const char* name = kPool[rng() % 8];
      // Masks lean on the low bits so that adds and removes meet.
      const uint32 bits = rng() % 8 == 0 ? 0xFFFFFFFFu : (uint32(rng()) & 0x3F) | (rng() % 4 == 0 ? 1u << 31 : 0);
      uint32 next = mask;
      switch (rng() % 5) {
        case 0:
          node->AddRenderGroup(name);
          next = mask | (1u << modelIndex(name));
          break;
        case 1:
          node->RemoveRenderGroup(name);
          next = mask & ~(1u << modelIndex(name));
          break;
        case 2:
          node->AddRenderGroupMask(bits);
          next = mask | bits;
          break;
        case 3:
          node->RemoveRenderGroupMask(bits);
          next = mask & ~bits;
          break;
        default:
          id = uint32(rng() % 9);
          node->SetRenderGroupId(id);
          break;
      }
      if (next != mask) stamped = local.frames.frame;
      mask = next;
      const std::string where = "seed " + std::to_string(seed) + " step " + std::to_string(step);
      ASSERT_EQ(node->GetRenderGroupMask(), mask) << where;
      EXPECT_EQ(node->GetRenderGroupId(), id) << where;
      EXPECT_EQ(node->GetLastModifiedFrame(), stamped) << where;
      uint32 maskAndId[2] = {};
      node->GetRenderGroupMaskAndId(maskAndId);
      EXPECT_EQ(maskAndId[0], mask) << where;
      EXPECT_EQ(maskAndId[1], id) << where;
      EXPECT_EQ(node->GetRenderGroupCount(),
                mask == 0xFFFFFFFFu ? uint32(registry.size()) : uint32(std::popcount(mask)))
          << where;
      std::vector<std::string> want, got;
      for (uint32 bit = 0; bit < 32; ++bit)
        if ((mask >> bit) & 1 && bit < registry.size()) want.push_back(registry[bit]);
      cRenderGroupRange range;
      node->GetRenderGroups(range);
      for (; !range.AtEnd(); range.Next()) got.push_back(range.Get());
      EXPECT_EQ(got, want) << where;
    }
    // Stored and read back: the named groups (all of them for all groups)
    // and the id.
    cSGMemoryWriter out;
    ASSERT_TRUE(node->WriteRenderable(out, nullptr));
    cJQRefPtr<BoxNode> back(new BoxNode());
    cSGMemoryReader in(reinterpret_cast<const uint8*>(out.mBytes.data()), out.mBytes.size());
    ASSERT_TRUE(back->ReadRenderable(in, nullptr)) << "seed " << seed;
    EXPECT_EQ(in.BytesLeft(), 0u);
    uint32 named = 0;
    for (uint32 bit = 0; bit < registry.size(); ++bit) named |= 1u << bit;
    EXPECT_EQ(back->GetRenderGroupMask(), mask == 0xFFFFFFFFu ? mask : mask & named) << "seed " << seed;
    EXPECT_EQ(back->GetRenderGroupId(), id) << "seed " << seed;
  }
}

}  // namespace
