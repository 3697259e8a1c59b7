// The scene statistics visitor over composition trees of small stand-in
// shape-reference and light-reference nodes (the node classes' ids, their
// visits and the count interfaces the visitor reads), next to plain and
// transform nodes.
#include <gtest/gtest.h>

#include <vector>

#include "pattern/KVPatternDirector.h"
#include "pattern/KVSceneStatsVisitor.h"
#include "scenegraph/core/SGNode.h"
#include "scenegraph/core/SGTransformNode.h"
#include "scenegraph/materials/NameTable.h"
#include "scenegraph/materials/SGMaterialsDirector.h"

namespace {

struct FakeGeometry final : cIGeometryGroupCounts {
  std::vector<uint32> groups;
  uint32 GetGroupCount() override { return uint32(groups.size()); }
  uint32 GetGroupItemCount(uint32 g) override { return groups.at(g); }
};

struct Part {
  uint32 summary;
  FakeGeometry* geometry;
};

// A node of the shape-reference class: visited as one, answering the counts.
class FakeShapeRef final : public cCompositionTreeNode {
 public:
  FakeShapeRef(uint32 elements, std::vector<Part> parts) : mCounts(*this, elements, std::move(parts)) {}
  bool QueryInterface(uint32 iid, void** out) override {
    if (out && iid == kIIDShapeRefNodeCounts) {
      *out = static_cast<cIShapeRefNodeCounts*>(&mCounts);
      AddRef();
      return true;
    }
    return cCompositionTreeNode::QueryInterface(iid, out);
  }
  void Accept(cNodeVisitor* visitor) override { visitor->VisitShapeRefNode(this); }
  uint32 GetPersistClassId() override { return kClassShapeRefNode; }

 private:
  struct Counts final : cIShapeRefNodeCounts {
    Counts(FakeShapeRef& node, uint32 elements, std::vector<Part> parts)
        : node(node), elements(elements), parts(std::move(parts)) {}
    bool QueryInterface(uint32 iid, void** out) override { return node.QueryInterface(iid, out); }
    uint32 AddRef() override { return node.AddRef(); }
    uint32 Release() override { return node.Release(); }
    uint32 GetElementCount() override { return elements; }
    uint32 GetPartCount() override { return uint32(parts.size()); }
    uint32 GetPartSummaryCount(uint32 p) override { return parts.at(p).summary; }
    cIGeometryGroupCounts* GetPartGeometry(uint32 p) override { return parts.at(p).geometry; }
    FakeShapeRef& node;
    uint32 elements;
    std::vector<Part> parts;
  };
  Counts mCounts;
};

class FakeLightRef final : public cCompositionTreeNode {
 public:
  explicit FakeLightRef(uint32 flags, bool answers = true) : mCounts(*this, flags), mbAnswers(answers) {}
  bool QueryInterface(uint32 iid, void** out) override {
    if (out && iid == kIIDLightRefNodeCounts && mbAnswers) {
      *out = static_cast<cILightRefNodeCounts*>(&mCounts);
      AddRef();
      return true;
    }
    return cCompositionTreeNode::QueryInterface(iid, out);
  }
  void Accept(cNodeVisitor* visitor) override { visitor->VisitLightRefNode(this); }
  uint32 GetPersistClassId() override { return kClassLightRefNode; }

 private:
  struct Counts final : cILightRefNodeCounts {
    Counts(FakeLightRef& node, uint32 flags) : node(node), flags(flags) {}
    bool QueryInterface(uint32 iid, void** out) override { return node.QueryInterface(iid, out); }
    uint32 AddRef() override { return node.AddRef(); }
    uint32 Release() override { return node.Release(); }
    uint32 GetFlagWord() override { return flags; }
    FakeLightRef& node;
    uint32 flags;
  };
  Counts mCounts;
  bool mbAnswers;
};

class SceneStats : public ::testing::Test {
 protected:
  void SetUp() override {
    SGMaterialsInstall();
    NameTableInstance().Shutdown();
    NameTableInstance().Init();
  }
  void TearDown() override {
    NameTableInstance().Shutdown();
    NameTableInstance().Init();
  }
  template <class T>
  T* Keep(T* node) {
    mNodes.emplace_back(node);
    return node;
  }
  std::vector<cJQRefPtr<cCompositionTreeNode>> mNodes;
};

struct Counts {
  uint32 shapes, elements, summaries, groups, lights, active, groupCounts;
  bool operator==(const Counts&) const = default;
};
Counts Of(const cKVSceneStatsVisitor& v) {
  return {v.GetShapes(),  v.GetShapeElements(), v.GetPartSummarySum(), v.GetGeometryGroups(),
          v.GetLights(), v.GetActiveLights(),  v.GetGroupCountsSum()};
}

TEST_F(SceneStats, CountsShapesPartsGroupsAndLightsAndStartsFromZeroEachRun) {
  FakeGeometry g1, g2;
  g1.groups = {3, 4};
  g2.groups = {10};
  auto* root = Keep(new cTransformNode());
  auto* shapeA = Keep(new FakeShapeRef(5, {{2, &g1}, {7, nullptr}}));
  auto* shapeB = Keep(new FakeShapeRef(1, {{1, &g2}}));
  auto* shapeC = Keep(new FakeShapeRef(0, {}));
  auto* lit = Keep(new FakeLightRef(0x4));
  auto* dark = Keep(new FakeLightRef(0));
  auto* silent = Keep(new FakeLightRef(0x1, false));  // answers no counts: a light, not an active one
  auto* middle = Keep(new cCompositionTreeNode());
  root->AddChild(shapeA);
  root->AddChild(middle);
  middle->AddChild(shapeB);
  middle->AddChild(lit);
  shapeB->AddChild(shapeC);  // below another shape: visited too
  lit->AddChild(dark);
  root->AddChild(silent);

  cJQRefPtr<cKVSceneStatsVisitor> visitor(new cKVSceneStatsVisitor());
  const Counts expected{3, 6, 10, 3, 3, 1, 17};
  visitor->Run(root);
  EXPECT_EQ(Of(*visitor), expected);
  visitor->Run(root);
  EXPECT_EQ(Of(*visitor), expected) << "a second run starts from zero";

  // A subtree counts only what lies below it.
  visitor->Run(middle);
  EXPECT_EQ(Of(*visitor), (Counts{2, 1, 1, 1, 2, 1, 10}));
}

TEST_F(SceneStats, TreesWithoutShapesOrLightsGiveZeros) {
  auto* root = Keep(new cTransformNode());
  auto* a = Keep(new cCompositionTreeNode());
  auto* b = Keep(new cTransformNode());
  root->AddChild(a);
  a->AddChild(b);
  cJQRefPtr<cKVSceneStatsVisitor> visitor(new cKVSceneStatsVisitor());
  visitor->Run(root);
  EXPECT_EQ(Of(*visitor), (Counts{0, 0, 0, 0, 0, 0, 0}));
  visitor->Run(nullptr);
  EXPECT_EQ(Of(*visitor), (Counts{0, 0, 0, 0, 0, 0, 0}));
}

TEST_F(SceneStats, MadeByClassIdThroughThePatternDirector) {
  void* p = nullptr;
  ASSERT_TRUE(KVGetPatternCOMDirector()->CreateObject(kClsidSceneStatsVisitor, kIIDSceneStatsVisitor, &p));
  cJQRefPtr<cKVSceneStatsVisitor> visitor;
  visitor.Attach(static_cast<cKVSceneStatsVisitor*>(p));
  void* q = nullptr;
  ASSERT_TRUE(visitor->QueryInterface(kIIDNodeVisitor, &q));
  EXPECT_EQ(q, static_cast<cNodeVisitor*>(visitor.get()));
  visitor->Release();
  EXPECT_FALSE(KVGetPatternCOMDirector()->CreateObject(kClsidSceneStatsVisitor, 0x12345678, &p));
}

}  // namespace
