// The geometry node's builder chain: getting the container back, the drop
// policy, rebuilds on flags and on a builder's change, the notifications and
// the builder base.
#include <gtest/gtest.h>

#include <functional>

#include "framework/core/JQConnectionRegistry.h"
#include "scenegraph/core/SGCore.h"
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
    // The tag goes in as the usage index, so a test can read from the finished container which
    // builder made which element: after a and b have run, element 0 carries 1 and element 1
    // carries 2.
    c->AddElement(kUsagePosition, tag, kGeomFloat3, 0);
    return true;
  }
  const char* GetName() override { return "CountingBuilder"; }
};

// Keeps the ids of what the node sends, in order of arrival. Events and queries go to separate
// lists, so a test can check both the number and the kind of the notifications.
struct Listener final : cSGObject {
  std::vector<uint32> events, queries;
  void HandleEvent(uint32 id, uintptr_t a, cAttributeValue* b, cIJQAttributeObject* s) override {
    // Connection changes are left out of the list but still reach the base class, so an exact
    // comparison of events is not upset by connecting the listener itself.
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
    // Runs once before the first test of the suite, not per test; nothing in the fixture undoes
    // it.
    SGMaterialsInstall();
    NameTableInstance().Init();
  }
  void SetUp() override {
    node = new cGeometryNode();
    // The builders are made here but not added to the node, so each test starts with zero builds
    // and decides itself whether a chain exists.
    a = new CountingBuilder(1);
    b = new CountingBuilder(2);
  }
  cJQRefPtr<cGeometryNode> node;
  cJQRefPtr<CountingBuilder> a, b;
};

TEST_F(GeometryNodeTest, ChainBuildsAFreshContainerEachTimeAndTheNodeLetsItGo) {
  // A plain pointer is enough here because null is expected; where a container comes back, the
  // tests below attach it, since the caller has to give up that reference.
  cGeometryDataContainer* none = node->GetDataContainer();
  EXPECT_EQ(none, nullptr) << "no container, key or builder";
  node->AddGeometryBuilder(a);
  node->AddGeometryBuilder(b);
  // Adding a builder makes the node its owner. PostToOwner relies on that link to reach the node.
  EXPECT_EQ(a->GetOwner(), node.get());
  for (uint32 round = 1; round <= 2; ++round) {
    cJQRefPtr<cGeometryDataContainer> c;
    // Attach takes over the reference that the call returns without adding another, so the
    // container of round 1 is released before round 2 asks for a new one.
    c.Attach(node->GetDataContainer());
    ASSERT_TRUE(c);
    ASSERT_EQ(c->GetElementCount(), 2u);
    EXPECT_EQ(c->GetElementInfo(0).mnUsageIndex, 1u) << "chain order";
    EXPECT_EQ(c->GetElementInfo(1).mnUsageIndex, 2u);
    // The builders can make the content again, so the node does not keep it. That is why the build
    // count follows the round: 1 after the first request, 2 after the second.
    EXPECT_FALSE(node->HoldsContainer());
    EXPECT_EQ(a->builds, round);
  }
  void* found = nullptr;
  // The out pointer comes with a reference of its own, which the Release below gives back. It
  // points to the cGeometryBuilder base, so the comparison casts to that type before going to
  // void.
  EXPECT_TRUE(node->HasBuilder(kIIDGeometryBuilder, &found));
  EXPECT_EQ(found, static_cast<void*>(static_cast<cGeometryBuilder*>(a.get())));
  static_cast<cGeometryBuilder*>(found)->Release();
  EXPECT_FALSE(node->HasBuilder(kIIDProcessDeformationsBuilder, &found));
  node->ClearBuilders();
  // The fixture's pointer keeps the builder alive after it has left the chain, so its cleared
  // owner can still be read.
  EXPECT_EQ(a->GetOwner(), nullptr);
  EXPECT_EQ(node->GetBuilderCount(), 0u);
}

TEST_F(GeometryNodeTest, ANodeWithoutKeyOrBuilderKeepsItsOnlyCopy) {
  cJQRefPtr<cGeometryDataContainer> mine;
  mine.Attach(static_cast<cGeometryDataContainer*>(SGCreateGeometryObject(kClsidGeometryDataContainer)));
  cJQResourceKey key;
  key.mnType = kClsidGeometryDataContainer;
  // The key is set first, so that the type reading 0 afterwards proves SetDataContainer cleared
  // it.
  node->SetContainerKey(key);
  node->SetDataContainer(mine);
  EXPECT_EQ(node->GetContainerKey().mnType, 0u) << "setting a container clears the key";
  // Asked twice because the first request could have made the node let go. With no key to load by
  // and no builder to run, the node could not get the container back.
  for (int i = 0; i < 2; ++i) {
    cJQRefPtr<cGeometryDataContainer> c;
    c.Attach(node->GetDataContainer());
    EXPECT_EQ(c.get(), mine.get());
    EXPECT_TRUE(node->HoldsContainer());
  }
}

TEST_F(GeometryNodeTest, RebuildsOnFlagChangesAndBuilderPostsAndNotifies) {
  cJQRefPtr<Listener> listener(new Listener());
  // The two ids arrive by different routes: the first lands in the listener's events, the second
  // in its queries.
  ASSERT_TRUE(node->Connect(kMsgGeometryNodeUpdated, listener.get(), kMsgGeometryNodeUpdated));
  ASSERT_TRUE(node->Connect(kMsgHandleGeometryNodeUpdated, listener.get(), kMsgHandleGeometryNodeUpdated));
  node->Rebuild();
  EXPECT_TRUE(listener->events.empty()) << "no container: nothing to tell";
  node->AddGeometryBuilder(a);
  // Adding the builder did not build anything, and 0 is what a new node already holds, so the
  // count must still be 0.
  node->SetFlags(0);
  EXPECT_EQ(a->builds, 0u) << "same flags: no rebuild";
  node->SetFlags(kGeometryNodeShowVectors);
  EXPECT_EQ(a->builds, 1u);
  EXPECT_EQ(node->GetFlags(), kGeometryNodeShowVectors);
  // The post travels through the owner link to the node and is handled before the call returns, as
  // the very next line already sees the second build.
  a->PostToOwner(kMsgGeometryBuilderChanged, 0, nullptr);
  EXPECT_EQ(a->builds, 2u);
  // Two entries, one for the flag change and one for the builder's post. The rebuild without a
  // container and the call with unchanged flags added none.
  EXPECT_EQ(listener->events, (std::vector<uint32>{kMsgGeometryNodeUpdated, kMsgGeometryNodeUpdated}));
  EXPECT_EQ(listener->queries, (std::vector<uint32>{kMsgHandleGeometryNodeUpdated, kMsgHandleGeometryNodeUpdated}));
  // The listener is local and goes out of scope before the fixture's node, so both connections are
  // undone while both ends are still there.
  node->Disconnect(kMsgGeometryNodeUpdated, listener.get(), kMsgGeometryNodeUpdated);
  node->Disconnect(kMsgHandleGeometryNodeUpdated, listener.get(), kMsgHandleGeometryNodeUpdated);
}

TEST_F(GeometryNodeTest, InterfacesEventsAndContexts) {
  void* p = nullptr;
  ASSERT_TRUE(node->QueryInterface(kIIDGeometryNode, &p));
  EXPECT_EQ(p, node.get());
  node->Release();
  // The count is taken after the first query's reference has been given back, so any difference
  // after the second query could only come from that query.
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
  // x goes in twice and is taken out three times, while y stays in to the end.
  node->AddContext(&x);
  node->AddContext(&y);
  node->AddContext(&x);
  node->RemoveContext(&x);
  node->RemoveContext(&x);
  node->RemoveContext(&x);  // none left: nothing happens

  cSGMemoryWriter out;
  // The block is read back by the object that wrote it; no bytes left means that reading consumes
  // exactly what writing produced.
  ASSERT_TRUE(a->WriteBaseBlock(out));
  cSGMemoryReader in(reinterpret_cast<const uint8*>(out.mBytes.data()), out.mBytes.size());
  EXPECT_TRUE(a->ReadBaseBlock(in));
  EXPECT_EQ(in.BytesLeft(), 0u);
}

}  // namespace

// ---------------------------------------------------------------- stored form

namespace {

// A "_gmnd" record as the serializer frames it (no dependents, the node as
// its only object), with the node's fields up to the container reference
// written by hand for `version`.
struct NodeRecord {
  // Open to the tests, which append the fields that depend on the version before they call
  // ReadInto.
  cSGMemoryWriter w;
  explicit NodeRecord(uint32 version, const char* name = "") {
    w.WriteUint32(0xFFFF0001);
    w.WriteUint32(0);  // dependents
    w.WriteUint32(1);  // objects
    w.WriteUint32(kClsidGeometryNode);
    // Only the node's own descriptor takes the version under test. The two base blocks stay at 4
    // and 2, so a case changes nothing but the layout of the node's fields.
    w.WriteClassDescriptor({"cGeometryNode", kClsidGeometryNode, version});
    w.WriteClassDescriptor({"cObjectGraphNode", 0, 4});
    w.WriteUint32(0);
    w.WriteCString("");
    w.WriteClassDescriptor({"cSGResource", 0, 2});
    w.WriteCString(name);
  }
  bool ReadInto(cGeometryNode& node) {
    cSGMemoryReader in(reinterpret_cast<const uint8*>(w.mBytes.data()), w.mBytes.size());
    // The record is read through the node's resource part, which fills in the node it belongs to.
    return SGReadResourceRecord(&node.GetResourcePart(), in);
  }
};

}  // namespace

TEST_F(GeometryNodeTest, OldStreamsWithoutAContainerReadTheirFieldsAndRebuild) {
  // Version 3: no flags, a builder list of two entries stored as none; no
  // container. Below version 4 the process-deformations builder is appended.
  {
    NodeRecord r(3, "old_gmnd");
    // The count of 2 is followed by two class ids of 0. Neither yields a builder, so the single
    // one found below is the appended one.
    r.w.WriteUint32(2);
    r.w.WriteUint32(0);
    r.w.WriteUint32(0);
    cJQRefPtr<cGeometryNode> n(new cGeometryNode());
    ASSERT_TRUE(r.ReadInto(*n));
    EXPECT_EQ(n->GetFlags(), 0u);
    ASSERT_EQ(n->GetBuilderCount(), 1u);
    void* found = nullptr;
    ASSERT_TRUE(n->HasBuilder(kIIDProcessDeformationsBuilder, &found));
    EXPECT_EQ(found, n->GetBuilder(0));
    static_cast<cGeometryBuilder*>(found)->Release();
    EXPECT_STREQ(n->GetBuilder(0)->GetName(), "ProcessDeformationsBuilder");
    n->ClearBuilders();
    EXPECT_FALSE(n->HoldsContainer());
    EXPECT_STREQ(n->GetResourcePart().GetResourceName(), "old_gmnd");
  }
  // Version 6 of a node without a resource name: flags absent, three
  // discarded bools, an empty builder list, no container; builders added by
  // code stay and build.
  {
    NodeRecord r(6);
    // Written as true on purpose: if one of them were taken for the flag, GetFlags would not be 0.
    for (int i = 0; i < 3; ++i) r.w.WriteBool(true);
    r.w.WriteUint32(0);
    cJQRefPtr<cGeometryNode> n(new cGeometryNode());
    // Added before the read to show that a record without a container leaves it in place. Version
    // 6 is not below 4, so nothing is appended and the count stays 1.
    n->AddGeometryBuilder(a);
    ASSERT_TRUE(r.ReadInto(*n));
    EXPECT_EQ(n->GetFlags(), 0u);
    EXPECT_EQ(n->GetBuilderCount(), 1u);
    EXPECT_GE(a->builds, 1u) << "Rebuild ran the chain";
  }
  // Version 7 without a package: the flags bool, no container.
  {
    NodeRecord r(7, "named_gmnd");
    r.w.WriteBool(true);
    r.w.WriteUint32(0);
    cJQRefPtr<cGeometryNode> n(new cGeometryNode());
    ASSERT_TRUE(r.ReadInto(*n));
    // The stored bool true comes back as the show-vectors flag.
    EXPECT_EQ(n->GetFlags(), kGeometryNodeShowVectors);
  }
}

TEST_F(GeometryNodeTest, DamagedNodeStreamsFail) {
  struct Case {
    const char* what;
    uint32 version;
    std::function<void(cSGMemoryWriter&)> tail;
  };
  // Each tail continues the record right after the resource name and spoils it at one field.
  const Case cases[] = {
      {"builder count past the record", 3, [](cSGMemoryWriter& w) { w.WriteUint32(0x80000000u); }},
      {"embedded object of an unknown class", 3,
       [](cSGMemoryWriter& w) {
         w.WriteUint32(1);
         w.WriteUint32(0x12345678);
       }},
      {"truncated builder list", 4, [](cSGMemoryWriter& w) { w.WriteUint32(1); }},
      {"v8 ends before the container", 8,
       [](cSGMemoryWriter& w) {
         w.WriteBool(false);
         w.WriteUint32(0);
       }},
      {"v8 container stored as none", 8,
       [](cSGMemoryWriter& w) {
         w.WriteBool(false);
         w.WriteUint32(0);
         // In version 8 twelve bytes stand between the builder list and the container reference;
         // the byte after them says that there is none.
         w.WriteBytes(std::string(12, '\0').data(), 12);
         w.WriteUint8(0);
       }},
      {"v11 ends in the skipped bytes", 11,
       [](cSGMemoryWriter& w) {
         // Version 11 has two bytes between the flag and the reference, and the record stops after
         // the first.
         w.WriteBool(false);
         w.WriteUint8(0);
       }},
      {"v12 container stored as none", 12,
       [](cSGMemoryWriter& w) {
         w.WriteBool(false);
         w.WriteUint8(0);
       }},
      {"v12 dependent that is not in the record", 12,
       [](cSGMemoryWriter& w) {
         // The reference is present and points to dependent 0, but the header of NodeRecord
         // declares 0 dependents, so even the first index is out of range.
         w.WriteBool(false);
         w.WriteUint8(1);
         w.WriteUint8(1);
         w.WriteUint32(0);
       }},
  };
  for (const Case& c : cases) {
    NodeRecord r(c.version, "bad_gmnd");
    c.tail(r.w);
    cJQRefPtr<cGeometryNode> n(new cGeometryNode());
    EXPECT_FALSE(r.ReadInto(*n)) << c.what;
    EXPECT_FALSE(n->HoldsContainer()) << c.what;
  }
}

TEST_F(GeometryNodeTest, ResourcePartSharesTheNodesCountAndInterfaces) {
  void* p = nullptr;
  ASSERT_TRUE(node->QueryInterface(kIIDSGReadable, &p));
  auto* face = static_cast<cIJQPersistObject*>(p);
  EXPECT_EQ(face->GetPersistClassId(), kClsidGeometryNode);
  void* back = nullptr;
  ASSERT_TRUE(face->QueryInterface(kIIDGeometryNode, &back));
  EXPECT_EQ(back, static_cast<void*>(node.get()));
  // The two queries each added a reference to the one shared count. One is given back through the
  // node and the other through the part, which works because both reach the same count.
  node->Release();
  face->Release();
  EXPECT_STREQ(node->GetResourcePart().GetNameSuffix(), "_gmnd");
  EXPECT_STREQ(node->GetResourcePart().GetTypeCode(), "5gn");
}
