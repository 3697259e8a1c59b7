// Node-collecting visitors over a small tree, and the level-of-detail
// settings: the "LOD" command, lookups, the two properties, scene refreshes
// only on a change, and the shapes' query after the service was replaced.
#include <gtest/gtest.h>

#include <fstream>

#include "framework/core/JQCOM.h"
#include "framework/util/JQAny.h"
#include "framework/util/JQPropertyService.h"
#include "scenegraph/core/SGBoundedNode.h"
#include "scenegraph/core/SGExtension.h"
#include "scenegraph/core/SGNodeVisitor.h"
#include "scenegraph/core/SGLODSettings.h"
#include "scenegraph/core/SGNodeCollectors.h"
#include "scenegraph/core/SGSceneAccess.h"
#include "scenegraph/core/tests/sg_test_support.h"

namespace {

struct CollectorTest : sgtest::SceneGraphTest {
  cJQCOM com;
  cJQRefPtr<cCompositionTreeNode> root;
  cCompositionTreeNode *a = nullptr, *b = nullptr, *c = nullptr, *d = nullptr, *e = nullptr;
  void SetUp() override {
    sgtest::SceneGraphTest::SetUp();
    ASSERT_TRUE(com.Start());
    JQGetModuleCOMDirector()->AddSubDirector(SGGetCOMDirector());
    // root > (A > B), C, (D > E): A has mask bit 3; C is unnamed; D is a plain
    // tree node. AddChild puts a child first, so they are added in reverse.
    root = new cCompositionTreeNode();
    root->SetName("root");
    d = Add(root.get(), new cCompositionTreeNode(), "D");
    e = Add(d, new cTransformNode(), "E");
    c = Add(root.get(), new cTransformNode(), nullptr);
    a = Add(root.get(), new cTransformNode(), "A");
    b = Add(a, new cTransformNode(), "B");
    a->SetMaskBit(3, true);
  }
  void TearDown() override {
    root.Clear();
    com.Stop();
    sgtest::SceneGraphTest::TearDown();
  }
  static cCompositionTreeNode* Add(cCompositionTreeNode* parent, cCompositionTreeNode* child, const char* name) {
    cJQRefPtr<cCompositionTreeNode> hold(child);
    child->SetName(name);
    parent->AddChild(child);
    return child;  // the tree holds it
  }
  template <class T>
  std::vector<cCompositionTreeNode*> Collected(T* collector) {
    std::vector<cCompositionTreeNode*> out;
    for (uint32 i = 0; i < collector->GetCollectedCount(); ++i) out.push_back(collector->GetCollected(i));
    return out;
  }
};

TEST_F(CollectorTest, TransformCollectorFiltersAndAccumulates) {
  void* p = nullptr;
  ASSERT_TRUE(JQCOMInstance()->CreateObject(kClsidTransformNodeCollector, kIIDTransformNodeCollector, &p));
  cJQRefPtr<cTransformNodeCollector> collector;
  collector.Attach(static_cast<cTransformNodeCollector*>(p));
  using tList = std::vector<cCompositionTreeNode*>;
  struct sCase {
    bool all;
    sint32 filter;
    tList expected;
  };
  for (const sCase& k : {sCase{false, -1, {a, b, e}}, sCase{false, 3, {e}}, sCase{true, -1, {a, b, c, e}},
                         sCase{true, 3, {c, e}}}) {
    SCOPED_TRACE(testing::Message() << k.all << " " << k.filter);
    collector->ClearCollected();
    collector->SetCollectAll(k.all);
    collector->SetMaskBitFilter(k.filter);
    EXPECT_EQ(collector->GetCollectAll(), k.all);
    EXPECT_EQ(collector->GetMaskBitFilter(), k.filter);
    collector->Traverse(root.get());
    EXPECT_EQ(Collected(collector.get()), k.expected);
  }
  // The start node is visited whatever its mask bits; traversals accumulate.
  collector->ClearCollected();
  collector->SetCollectAll(true);
  collector->Traverse(a);
  collector->Traverse(a);
  EXPECT_EQ(Collected(collector.get()), (tList{a, b, a, b}));
  EXPECT_EQ(GetReferenceCount(a), 3u) << "the tree's reference and the collector's two";
  EXPECT_EQ(GetReferenceCount(b), 3u);
  collector->ClearCollected();
  EXPECT_EQ(GetReferenceCount(a), 1u);
}

TEST_F(CollectorTest, AttributeCollectorTakesNodesThatDescribeTheId) {
  cJQRefPtr<cAttributeNodeCollector> collector(new cAttributeNodeCollector());
  collector->SetAttributeId(kBoneID);
  EXPECT_EQ(collector->GetAttributeId(), kBoneID);
  collector->Traverse(root.get());
  EXPECT_EQ(Collected(collector.get()), (std::vector<cCompositionTreeNode*>{a, b, c, e}));
  collector->ClearCollected();
  collector->SetMaskBitFilter(3);
  collector->Traverse(root.get());
  EXPECT_EQ(Collected(collector.get()), (std::vector<cCompositionTreeNode*>{c, e}));
  collector->ClearCollected();
  collector->SetAttributeId(0x12345678);
  collector->Traverse(root.get());
  EXPECT_EQ(collector->GetCollectedCount(), 0u);
  EXPECT_EQ(collector->GetCollected(0), nullptr);
}

// ---- level of detail ----

struct sRefreshCount : cILODRefreshable {
  int n = 0;
  void RefreshLOD() override { ++n; }
};

class cFakeShapeRef final : public cBoundedNode, public cIShapeRefParts {
 public:
  uint32 GetPartCount() override { return 2; }
  cILODRefreshable* GetPart(uint32 i) override { return &parts[i]; }
  sRefreshCount parts[2];

 protected:
  cCompositionTreeNode* NewEmpty() override { return new cFakeShapeRef(); }
};

class cPlainBounded final : public cBoundedNode {
 protected:
  cCompositionTreeNode* NewEmpty() override { return new cPlainBounded(); }
};

class cRefreshObject final : public cJQUnknown, public sRefreshCount {};

class cFakeScene final : public cPartitionNode, public cISceneNodeSearch {
 public:
  void ClearPartition() override {}
  void RemoveSubPartition(cPartitionNode*) override {}
  void RemoveNode(cBoundedNode*) override {}
  void QueuePartitioningUpdate(cBoundedNode*) override {}
  void CancelPartitioningUpdate(cBoundedNode*) override {}
  void FindNodesByInterface(uint32 iid, std::vector<cJQRefPtr<cCompositionTreeNode>>& out) override {
    for (auto& n : nodes)
      if (n->IsA(iid)) out.push_back(n);
    if (iid == kIIDShapeRefNode) out.push_back(shape);
  }
  std::vector<cJQRefPtr<cCompositionTreeNode>> nodes;
  cJQRefPtr<cFakeShapeRef> shape;

 protected:
  cCompositionTreeNode* NewEmpty() override { return new cFakeScene(); }
};

struct LODTest : sgtest::SceneGraphTest {
  cJQCOM com;
  cJQPropertyService* properties = nullptr;
  cSceneGraphSystem* service = nullptr;
  void SetUp() override {
    sgtest::SceneGraphTest::SetUp();
    ASSERT_TRUE(com.Start());
    JQGetModuleCOMDirector()->AddSubDirector(SGGetCOMDirector());
    properties = new cJQPropertyService();
    ASSERT_TRUE(mFrameWork.RegisterService(properties));
    service = StartService();
  }
  void TearDown() override {
    StopService(service);
    mFrameWork.UnregisterService(properties);
    com.Stop();
    sgtest::SceneGraphTest::TearDown();
  }
  cSceneGraphSystem* StartService() {
    auto* s = new cSceneGraphSystem();
    EXPECT_TRUE(mFrameWork.RegisterService(s));
    s->Start();
    return s;
  }
  void StopService(cSceneGraphSystem*& s) {
    if (!s) return;
    s->Stop();
    mFrameWork.UnregisterService(s);
    s = nullptr;
  }
  cLODSettings* Settings() { return dynamic_cast<cLODSettings*>(service->GetLODSettings()); }
  void Set(const char* name, const AnyValue& value) { ASSERT_TRUE(properties->SetValue(name, value)); }
  std::string LoadLines(const std::string& lines) {
    const std::string dir = sgtest::TempDir();
    const std::string path = dir + "/lod.txt";
    std::ofstream(path) << lines;
    Settings()->LoadFile(path.c_str());
    return dir;
  }
};

TEST_F(LODTest, TableLookupsAndTheLevelClamp) {
  ASSERT_NE(Settings(), nullptr) << "the service's start makes the settings through the director";
  EXPECT_FALSE(Settings()->IsEnabled());
  Set("useLODs", AnyBoolean(true));
  EXPECT_FALSE(Settings()->IsEnabled()) << "no table yet";
  const std::string dir = LoadLines("LOD 2 1600\nLOD 0 100\nLOD 1 400\n");
  ASSERT_EQ(Settings()->GetParser()->GetTable().size(), 3u);
  EXPECT_TRUE(Settings()->IsEnabled());
  struct sCase {
    float32 w, h;
    sint32 level;
  };
  for (sCase k : {sCase{50.9f, 120.0f, 1}, sCase{2000, 10, 2}, sCase{100, 100, 0}, sCase{-5, 0, 0}}) {
    EXPECT_EQ(Settings()->GetLODLevel(k.w, k.h), k.level) << k.w << " " << k.h;
  }
  // A level above 30 is stored as 30; a line of the wrong arity adds nothing.
  cLODParser* parser = Settings()->GetParser();
  parser->ParseCommandLine("LOD 45 300");
  EXPECT_EQ(parser->GetTable().back().size, 300);
  EXPECT_EQ(parser->GetTable().back().level, 30);
  for (const char* line : {"LOD 1", "LOD 1 2 3"}) {
    const size_t before = parser->GetTable().size();
    std::string error;
    try {
      parser->ParseCommandLine(line);
    } catch (const cIJQExceptionBase& x) {
      error = x.GetText();
    }
    EXPECT_NE(error.find("Expecting at"), std::string::npos) << line << ": " << error;
    EXPECT_EQ(parser->GetTable().size(), before);
  }
  // Nothing changed on disk: Reload runs nothing.
  EXPECT_FALSE(Settings()->Reload());
  EXPECT_EQ(Settings()->GetParser()->GetTable().size(), 4u);
  std::filesystem::remove_all(dir);
}

TEST_F(LODTest, OverrideAndTheShapesQuery) {
  const std::string dir = LoadLines("LOD 0 100\n");
  sint32 level = 77;
  EXPECT_FALSE(IsLODEnabled(&level)) << "\"useLODs\" defaults to false";
  Set("useLODs", AnyBoolean(true));
  Set("lodOverride", AnyUint32(0));
  EXPECT_EQ(Settings()->GetOverride(), -1);
  EXPECT_TRUE(IsLODEnabled(&level));
  EXPECT_EQ(level, 0);
  Set("lodOverride", AnyUint32(2));
  EXPECT_TRUE(IsLODEnabled(&level));
  EXPECT_EQ(level, 2);
  // A new service (whose settings have no table) replaces the old one: the
  // query asks the new one.
  StopService(service);
  service = StartService();
  EXPECT_FALSE(IsLODEnabled(&level));
  std::filesystem::remove_all(dir);
}

TEST_F(LODTest, ScenesRefreshOnlyWhenUseLODsChanges) {
  cJQRefPtr<cFakeScene> scene(new cFakeScene());
  scene->shape = new cFakeShapeRef();
  cJQRefPtr<cPlainBounded> bounded(new cPlainBounded());
  cJQRefPtr<cRefreshObject> paired(new cRefreshObject());
  cJQRefPtr<cSkinExtension> skin1(new cSkinExtension()), skin2(new cSkinExtension());
  cJQRefPtr<cTagExtension> between(new cTagExtension());
  skin1->AddPair(nullptr, paired.get());
  skin2->AddPair(paired.get(), nullptr);
  skin2->AddPair(nullptr, paired.get());
  bounded->AddExtension(skin2.get());
  bounded->AddExtension(between.get());
  bounded->AddExtension(skin1.get());  // skin1, tag, skin2
  scene->nodes.push_back(bounded);
  service->AddScene(static_cast<cPartitionNode*>(scene.get()));

  auto counts = [&] {
    return std::vector<int>{scene->shape->parts[0].n, scene->shape->parts[1].n, paired->n};
  };
  Set("useLODs", AnyBoolean(false));
  EXPECT_EQ(counts(), (std::vector<int>{0, 0, 0})) << "the same value refreshes nothing";
  Set("useLODs", AnyBoolean(true));
  EXPECT_EQ(counts(), (std::vector<int>{1, 1, 2})) << "both skins' second objects, the null one skipped";
  Set("useLODs", AnyBoolean(true));
  EXPECT_EQ(counts(), (std::vector<int>{1, 1, 2}));
  service->RemoveScene(scene.get());
}

}  // namespace
