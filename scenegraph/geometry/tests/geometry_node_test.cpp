// The geometry node's builder chain: getting the container back, the drop
// policy, rebuilds on flags and on a builder's change, the notifications and
// the builder base.
#include <gtest/gtest.h>

#include "framework/core/JQConnectionRegistry.h"
#include "scenegraph/geometry/GeometryNode.h"
#include "scenegraph/materials/NameTable.h"

namespace {

// Adds one element tagged with its number on each build.
struct CountingBuilder final : cGeometryBuilder {
  uint32 builds = 0;
  uint32 tag;
  explicit CountingBuilder(uint32 t) : tag(t) {}
  bool Build(cGeometryDataContainer* c) override {
    ++builds;
    c->AddElement(kUsagePosition, tag, kGeomFloat3, 0);
    return true;
  }
  const char* GetName() override { return "CountingBuilder"; }
};

struct Listener final : cSGObject {
  std::vector<uint32> events, queries;
  void HandleEvent(uint32 id, uintptr_t a, cAttributeValue* b, cIJQAttributeObject* s) override {
    if (id != kMsgConnectionChanged) events.push_back(id);
    cSGObject::HandleEvent(id, a, b, s);
  }
  bool HandleQuery(uint32 id, uintptr_t, cAttributeValue*) override {
    queries.push_back(id);
    return true;
  }
};

class GeometryNodeTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    SGMaterialsInstall();
    NameTableInstance().Init();
  }
  void SetUp() override {
    node = new cGeometryNode();
    a = new CountingBuilder(1);
    b = new CountingBuilder(2);
  }
  cJQRefPtr<cGeometryNode> node;
  cJQRefPtr<CountingBuilder> a, b;
};

TEST_F(GeometryNodeTest, ChainBuildsAFreshContainerEachTimeAndTheNodeLetsItGo) {
  cGeometryDataContainer* none = node->GetDataContainer();
  EXPECT_EQ(none, nullptr) << "no container, key or builder";
  node->AddGeometryBuilder(a);
  node->AddGeometryBuilder(b);
  EXPECT_EQ(a->GetOwner(), node.get());
  for (uint32 round = 1; round <= 2; ++round) {
    cJQRefPtr<cGeometryDataContainer> c;
    c.Attach(node->GetDataContainer());
    ASSERT_TRUE(c);
    ASSERT_EQ(c->GetElementCount(), 2u);
    EXPECT_EQ(c->GetElementInfo(0).mnUsageIndex, 1u) << "chain order";
    EXPECT_EQ(c->GetElementInfo(1).mnUsageIndex, 2u);
    EXPECT_FALSE(node->HoldsContainer());
    EXPECT_EQ(a->builds, round);
  }
  void* found = nullptr;
  EXPECT_TRUE(node->HasBuilder(kIIDGeometryBuilder, &found));
  EXPECT_EQ(found, static_cast<void*>(static_cast<cGeometryBuilder*>(a.get())));
  static_cast<cGeometryBuilder*>(found)->Release();
  EXPECT_FALSE(node->HasBuilder(kIIDProcessDeformationsBuilder, &found));
  node->ClearBuilders();
  EXPECT_EQ(a->GetOwner(), nullptr);
  EXPECT_EQ(node->GetBuilderCount(), 0u);
}

TEST_F(GeometryNodeTest, ANodeWithoutKeyOrBuilderKeepsItsOnlyCopy) {
  cJQRefPtr<cGeometryDataContainer> mine;
  mine.Attach(static_cast<cGeometryDataContainer*>(SGCreateGeometryObject(kClsidGeometryDataContainer)));
  cJQResourceKey key;
  key.mnType = kClsidGeometryDataContainer;
  node->SetContainerKey(key);
  node->SetDataContainer(mine);
  EXPECT_EQ(node->GetContainerKey().mnType, 0u) << "setting a container clears the key";
  for (int i = 0; i < 2; ++i) {
    cJQRefPtr<cGeometryDataContainer> c;
    c.Attach(node->GetDataContainer());
    EXPECT_EQ(c.get(), mine.get());
    EXPECT_TRUE(node->HoldsContainer());
  }
}

TEST_F(GeometryNodeTest, RebuildsOnFlagChangesAndBuilderPostsAndNotifies) {
  cJQRefPtr<Listener> listener(new Listener());
  ASSERT_TRUE(node->Connect(kMsgGeometryNodeUpdated, listener.get(), kMsgGeometryNodeUpdated));
  ASSERT_TRUE(node->Connect(kMsgHandleGeometryNodeUpdated, listener.get(), kMsgHandleGeometryNodeUpdated));
  node->Rebuild();
  EXPECT_TRUE(listener->events.empty()) << "no container: nothing to tell";
  node->AddGeometryBuilder(a);
  node->SetFlags(0);
  EXPECT_EQ(a->builds, 0u) << "same flags: no rebuild";
  node->SetFlags(kGeometryNodeShowVectors);
  EXPECT_EQ(a->builds, 1u);
  EXPECT_EQ(node->GetFlags(), kGeometryNodeShowVectors);
  a->PostToOwner(kMsgGeometryBuilderChanged, 0, nullptr);
  EXPECT_EQ(a->builds, 2u);
  EXPECT_EQ(listener->events, (std::vector<uint32>{kMsgGeometryNodeUpdated, kMsgGeometryNodeUpdated}));
  EXPECT_EQ(listener->queries, (std::vector<uint32>{kMsgHandleGeometryNodeUpdated, kMsgHandleGeometryNodeUpdated}));
  node->Disconnect(kMsgGeometryNodeUpdated, listener.get(), kMsgGeometryNodeUpdated);
  node->Disconnect(kMsgHandleGeometryNodeUpdated, listener.get(), kMsgHandleGeometryNodeUpdated);
}

TEST_F(GeometryNodeTest, InterfacesEventsAndContexts) {
  void* p = nullptr;
  ASSERT_TRUE(node->QueryInterface(kIIDGeometryNode, &p));
  EXPECT_EQ(p, node.get());
  node->Release();
  const uint32 before = node->GetRefCount();
  ASSERT_TRUE(node->QueryInterface(kIIDGeometryNodeNoRef, &p));
  EXPECT_EQ(node->GetRefCount(), before);
  EXPECT_TRUE(node->IsA(kIIDGeometryNode));
  cAttributeInfo info;
  EXPECT_TRUE(node->GetAttributeInfo(&info, kMsgGeometryBuilderChanged));
  EXPECT_STREQ(info.name, "BuildGeometry");
  EXPECT_TRUE(node->GetAttributeInfo(&info, kMsgCurrentDeviceEvent));
  EXPECT_TRUE(a->GetAttributeInfo(&info, kMsgGeometryBuilderChanged));
  ASSERT_TRUE(a->QueryInterface(kIIDGeometryBuilder, &p));
  a->Release();
  EXPECT_STREQ(a->GetName(), "CountingBuilder");

  int x = 0, y = 0;
  node->AddContext(&x);
  node->AddContext(&y);
  node->AddContext(&x);
  node->RemoveContext(&x);
  node->RemoveContext(&x);
  node->RemoveContext(&x);  // none left: nothing happens

  cSGMemoryWriter out;
  ASSERT_TRUE(a->WriteBaseBlock(out));
  cSGMemoryReader in(reinterpret_cast<const uint8*>(out.mBytes.data()), out.mBytes.size());
  EXPECT_TRUE(a->ReadBaseBlock(in));
  EXPECT_EQ(in.BytesLeft(), 0u);
}

}  // namespace
