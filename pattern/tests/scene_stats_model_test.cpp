// The scene statistics visitor against a reference walk of seeded generated
// composition trees: plain, transform, shape-reference and light-reference
// nodes nested in any order (shape and light nodes with children of their
// own), shape-reference nodes with no shape, one, or several, shapes shared
// between nodes and within one node, shapes without levels and with levels
// out of order, lights shared, missing or of no render group. The reference
// keeps its own tree and its own per-geometry facts (draw parts, groups and
// each group's index count, read once from the built geometry) and sums
// them; every run, from the root and from subtrees, and a second run over
// the same tree, must give all seven counts.
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <vector>

#include "framework/core/JQCOM.h"
#include "framework/core/JQDirector.h"
#include "pattern/KVSceneStatsVisitor.h"
#include "scenegraph/core/SGNode.h"
#include "scenegraph/core/SGSystem.h"
#include "scenegraph/core/SGTransformNode.h"
#include "scenegraph/geometry/GeometryDataContainer.h"
#include "scenegraph/geometry/GeometryNode.h"
#include "scenegraph/geometry/GeometryNodeRenderData.h"
#include "scenegraph/geometry/GeometryRenderData.h"
#include "scenegraph/geometry/SGGeometryDirector.h"
#include "scenegraph/materials/NameTable.h"
#include "scenegraph/materials/SGMaterialsDirector.h"
#include "scenegraph/nodes/LightRefNode.h"
#include "scenegraph/nodes/PreviewMeshes.h"
#include "scenegraph/nodes/Shape.h"
#include "scenegraph/nodes/ShapeRefNode.h"

namespace {

struct StatsCounts {
  uint64 shapes = 0, elements = 0, summaries = 0, groups = 0, lights = 0, active = 0, groupCounts = 0;
  // The visitor keeps unsigned 32-bit counters.
  StatsCounts Wrapped() const {
    return {uint32(shapes), uint32(elements), uint32(summaries), uint32(groups),
            uint32(lights), uint32(active),   uint32(groupCounts)};
  }
  bool operator==(const StatsCounts&) const = default;
};
std::ostream& operator<<(std::ostream& os, const StatsCounts& c) {
  return os << "{shapes " << c.shapes << ", elements " << c.elements << ", summaries " << c.summaries << ", groups "
            << c.groups << ", lights " << c.lights << ", active " << c.active << ", group counts " << c.groupCounts
            << "}";
}
StatsCounts StatsOf(const cKVSceneStatsVisitor& v) {
  return {v.GetShapes(), v.GetShapeElements(), v.GetPartSummarySum(), v.GetGeometryGroups(),
          v.GetLights(), v.GetActiveLights(),  v.GetGroupCountsSum()};
}

// What a built geometry gives the sums.
struct StatsGeometryFacts {
  uint32 parts = 0, groups = 0, indices = 0;
};

// The reference's tree.
struct StatsModelNode {
  enum Kind { kPlain, kTransform, kShapes, kLight } kind = kPlain;
  std::vector<size_t> shapes;  // pool positions, in the order added
  enum Light { kNone, kLit, kNoGroup } light = kNone;
  std::vector<std::unique_ptr<StatsModelNode>> children;
  cCompositionTreeNode* real = nullptr;
};

class SceneStatsModel : public ::testing::Test {
 protected:
  void SetUp() override {
    SGMaterialsInstall();
    NameTableInstance().Shutdown();
    NameTableInstance().Init();
    ASSERT_TRUE(com.Start());
    JQGetModuleCOMDirector()->AddSubDirector(SGGetCOMDirector());
    JQGetModuleCOMDirector()->AddSubDirector(SGGetGeometryCOMDirector());
  }
  void TearDown() override {
    held.clear();
    shapes.clear();
    shapeFirst.clear();
    geometries.clear();
    light.Clear();
    com.Stop();
    JQResetModuleCOMDirector();
    NameTableInstance().Shutdown();
    NameTableInstance().Init();
  }

  void Adopt(cGeometryNode* made) {
    ASSERT_NE(made, nullptr);
    cJQRefPtr<cGeometryNode> node;
    node.Attach(made);
    made->Rebuild();
    StatsGeometryFacts facts;
    facts.parts = made->GetRenderData().GetRenderInfo()->mnPartCount;
    cJQRefPtr<cGeometryDataContainer> container;
    container.Attach(made->GetDataContainer());
    ASSERT_TRUE(container);
    facts.groups = container->GetGroupCount();
    for (uint32 g = 0; g < facts.groups; ++g) facts.indices += uint32(container->GetGroupVertexIndexRange(g).Count());
    geometries.emplace_back(node, facts);
  }

  // Geometries of a few kinds and sizes, and shapes over them: one without
  // levels, some with one level, some with two given highest first (the
  // lowest level counts; levels are numbered from 1, so no shape has a
  // level 0).
  void MakePool(std::mt19937& rng) {
    for (uint32 segments : {3u, 4u, 7u}) {
      cGeometryNode* g = nullptr;
      ASSERT_TRUE(BuildSphereMesh(&g, 1.0f, segments, "body", false));
      Adopt(g);
    }
    cGeometryNode* g = nullptr;
    ASSERT_TRUE(BuildBoxMesh(&g, {-1, -1, -1}, {1, 1, 1}));
    Adopt(g);
    g = nullptr;
    ASSERT_TRUE(BuildQuadMesh(&g, 0.5f, 0, 1, 0, 0));
    Adopt(g);
    g = nullptr;
    ASSERT_TRUE(BuildRectMesh(&g, 4, 3, 1, false, true, true, 3));
    Adopt(g);
    for (uint32 i = 0; i < 7; ++i) {
      cJQRefPtr<cShape> shape(new cShape());
      sint32 first = -1;  // pool position of the lowest level's geometry
      const uint32 levels = i == 0 ? 0 : 1 + rng() % 2;
      sint32 lowest = 1000;
      for (uint32 l = 0; l < levels; ++l) {
        const size_t at = rng() % geometries.size();
        const sint32 lod = sint32(levels - l) * 2 - 1 + sint32(rng() % 2);  // descending
        shape->SetLOD(geometries[at].first.get(), lod);
        if (lod < lowest) {
          lowest = lod;
          first = sint32(at);
        }
      }
      shapes.push_back(shape);
      shapeFirst.push_back(first);
    }
    light = new cPointLight();
  }

  std::unique_ptr<StatsModelNode> Generate(std::mt19937& rng, uint32 depth, uint32& budget) {
    auto node = std::make_unique<StatsModelNode>();
    node->kind = StatsModelNode::Kind(rng() % 4);
    switch (node->kind) {
      case StatsModelNode::kPlain:
        node->real = Hold(new cCompositionTreeNode());
        break;
      case StatsModelNode::kTransform:
        node->real = Hold(new cTransformNode());
        break;
      case StatsModelNode::kShapes: {
        auto* real = new cShapeRefNode();
        node->real = Hold(real);
        for (uint32 n = rng() % 4; n; --n) {
          const size_t s = rng() % shapes.size();  // the same shape may come twice
          node->shapes.push_back(s);
          real->AddShape(shapes[s].get());
        }
        break;
      }
      case StatsModelNode::kLight: {
        auto* real = new cLightRefNode();
        node->real = Hold(real);
        node->light = StatsModelNode::Light(rng() % 3);
        if (node->light != StatsModelNode::kNone) real->SetLight(light.get());
        if (node->light == StatsModelNode::kNoGroup) real->RemoveRenderGroupMask(0xFFFFFFFF);
        break;
      }
    }
    if (depth < 5)
      for (uint32 n = rng() % 4; n && budget; --n) {
        --budget;
        node->children.push_back(Generate(rng, depth + 1, budget));
        EXPECT_TRUE(node->real->AddChild(node->children.back()->real));
      }
    return node;
  }

  StatsCounts Reference(const StatsModelNode& node) const {
    StatsCounts c;
    if (node.kind == StatsModelNode::kShapes) {
      c.shapes = 1;
      c.elements = node.shapes.size();
      for (size_t s : node.shapes) {
        if (shapeFirst[s] < 0) continue;
        const StatsGeometryFacts& f = geometries[size_t(shapeFirst[s])].second;
        c.summaries += f.parts;
        c.groups += f.groups;
        c.groupCounts += f.indices;
      }
    } else if (node.kind == StatsModelNode::kLight) {
      c.lights = 1;
      c.active = node.light == StatsModelNode::kLit;
    }
    for (const auto& child : node.children) {
      const StatsCounts below = Reference(*child);
      c.shapes += below.shapes;
      c.elements += below.elements;
      c.summaries += below.summaries;
      c.groups += below.groups;
      c.lights += below.lights;
      c.active += below.active;
      c.groupCounts += below.groupCounts;
    }
    return c;
  }

  cCompositionTreeNode* Hold(cCompositionTreeNode* node) {
    held.emplace_back(node);
    return node;
  }
  static void Collect(StatsModelNode& node, std::vector<StatsModelNode*>& out) {
    out.push_back(&node);
    for (auto& c : node.children) Collect(*c, out);
  }

  cJQCOM com;
  std::vector<std::pair<cJQRefPtr<cGeometryNode>, StatsGeometryFacts>> geometries;
  std::vector<cJQRefPtr<cShape>> shapes;
  std::vector<sint32> shapeFirst;
  cJQRefPtr<cPointLight> light;
  std::vector<cJQRefPtr<cCompositionTreeNode>> held;
};

TEST_F(SceneStatsModel, SeededTreesGiveTheReferenceCountsFromEveryNode) {
  std::mt19937 poolRng(7);
  MakePool(poolRng);
  if (HasFatalFailure()) return;
  // The pool itself has what the sums need (a sphere of 3 segments gives
  // no group at all).
  uint32 withGroups = 0;
  for (const auto& [g, f] : geometries) withGroups += f.groups > 0 && f.indices > 0 && f.parts > 0;
  ASSERT_GE(withGroups, 4u);

  void* made = nullptr;
  ASSERT_TRUE(KVCreateSceneStatsVisitor(kIIDSceneStatsVisitor, &made));
  cJQRefPtr<cKVSceneStatsVisitor> visitor;
  visitor.Attach(static_cast<cKVSceneStatsVisitor*>(made));
  uint32 nonZero = 0;
  for (uint32 seed = 1; seed <= 60; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    uint32 budget = 40;
    const auto root = Generate(rng, 0, budget);
    std::vector<StatsModelNode*> all;
    Collect(*root, all);
    // The root, a second run over it, and a few subtrees.
    std::vector<StatsModelNode*> starts = {root.get(), root.get()};
    for (int i = 0; i < 3; ++i) starts.push_back(all[rng() % all.size()]);
    for (StatsModelNode* start : starts) {
      const StatsCounts expected = Reference(*start).Wrapped();
      visitor->Run(start->real);
      EXPECT_EQ(StatsOf(*visitor), expected);
      nonZero += expected.groupCounts > 0 && expected.active > 0;
    }
    held.clear();
  }
  EXPECT_GT(nonZero, 20u) << "the generated trees exercise the sums";
}

}  // namespace
