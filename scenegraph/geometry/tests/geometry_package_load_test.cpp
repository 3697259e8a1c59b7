// A "_gmdc" record in a package written by our own package writer loads
// through the resource manager once the scene-graph service has started: the
// service's start names the geometry data container's class to the manager.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "framework/core/JQCOM.h"
#include "persist/JQDBPackageFile.h"
#include "persist/JQResourceKey.h"
#include "scenegraph/core/SGResource.h"
#include "scenegraph/core/tests/sg_test_support.h"
#include "scenegraph/geometry/GeometryDataContainer.h"
#include "scenegraph/geometry/GeometryNode.h"
#include "scenegraph/geometry/IndexedMeshBuilder.h"
#include "scenegraph/geometry/ProcessDeformationsBuilder.h"
#include "scenegraph/geometry/SGGeometryDirector.h"

namespace {

using namespace sgtest;

// Sets up class creation by id for the scene-graph and geometry classes, and leaves starting the
// service to each test, since one of them checks the state before the start.
class GeometryPackageLoad : public SceneGraphTest {
 protected:
  void SetUp() override {
    SceneGraphTest::SetUp();
    // The two directors added next let the geometry classes be made by class id, which reading
    // embedded objects and dependents relies on.
    ASSERT_TRUE(com.Start());
    JQGetModuleCOMDirector()->AddSubDirector(SGGetCOMDirector());
    JQGetModuleCOMDirector()->AddSubDirector(SGGetGeometryCOMDirector());
  }
  void TearDown() override {
    // Only a test that started the service has one to stop. It goes in the reverse order of the
    // start: stopped, unregistered and released, and only then are COM and the base fixture shut
    // down.
    if (service) {
      service->Stop();
      mFrameWork.UnregisterService(service.get());
      service.Clear();
    }
    com.Stop();
    SceneGraphTest::TearDown();
  }
  static std::string Written(cGeometryDataContainer& c) {
    // Gives the container's stored form as a string. The tests compare two containers by these
    // bytes, which covers everything that Write stores without checking field by field.
    cSGMemoryWriter out;
    EXPECT_TRUE(c.Write(out));
    return out.mBytes;
  }

  // A failed ASSERT in here returns from this helper only and not from the calling test, so the
  // test would carry on without a running service.
  void StartService() {
    service = new cSceneGraphSystem();
    ASSERT_TRUE(mFrameWork.RegisterService(service.get()));
    ASSERT_TRUE(service->Start());
  }
  cJQRefPtr<cJQDBSegmentPackedFile> OpenPackage(const std::string& path, bool create) {
    cJQRefPtr<cJQDBSegmentPackedFile> package(new cJQDBSegmentPackedFile());
    package->Init();
    package->SetPath(cJQString(path.c_str()));
    // ASSERT needs a function that returns void, so this helper can only use EXPECT; after a
    // failed open the caller still gets the package object. The tests pass true for a new file and
    // false to reopen one.
    EXPECT_TRUE(package->Open(true, create));
    return package;
  }
  // The caller owns the returned reference and should attach it to a pointer rather than assign
  // it, which would add a second one.
  static cGeometryDataContainer* NewTriangle() {
    auto* c = static_cast<cGeometryDataContainer*>(SGCreateGeometryObject(kClsidGeometryDataContainer));
    const float pos[9] = {0, 0, 0, 1, 0, 0, 0, 1, 0};
    uint32 p = c->AddElement(kUsagePosition, 0, kGeomFloat3, kGeomClassPosition);
    // Three vertices of three floats each make the 9 values, 36 bytes in all; the count passed is
    // in vertices, the size in bytes.
    c->SetElementData(p, 3, pos, sizeof pos, nullptr, 0);
    return c;
  }

  cJQCOM com;
  // Empty until a test starts the service; TearDown goes by this to know whether there is anything
  // to stop.
  cJQRefPtr<cSceneGraphSystem> service;
};

// Builds the triangle of the fixture.
struct TriangleBuilder final : cGeometryBuilder {
  bool Build(cGeometryDataContainer* c) override {
    const float pos[9] = {0, 0, 0, 1, 0, 0, 0, 1, 0};
    uint32 p = c->AddElement(kUsagePosition, 0, kGeomFloat3, kGeomClassPosition);
    c->SetElementData(p, 3, pos, sizeof pos, nullptr, 0);
    return true;
  }
  const char* GetName() override { return "TriangleBuilder"; }
  // Stored as an embedded object of old node streams: the base block only.
  uint32 GetPersistClassId() override { return kClsidTriangleBuilder; }
  // Reads the base block and nothing more, so the stored bytes must hold exactly that block. Any
  // byte beyond it would be taken for the next entry of the node's builder list.
  bool ReadObject(cIJQPersistReader* reader) override {
    cSGSerializerInput in(reader);
    return ReadBaseBlock(in);
  }
  static constexpr uint32 kClsidTriangleBuilder = 0x7E57B001;
};

// Makes the test builder by class id for the embedded objects of old node
// streams.
class TestBuilderDirector final : public cJQCOMDirector {
 public:
  TestBuilderDirector() {
    // The new object is handed out as its cIJQUnknown base, the type under which a director passes
    // on whatever class it makes.
    RegisterClass(TriangleBuilder::kClsidTriangleBuilder, [] { return static_cast<cIJQUnknown*>(new TriangleBuilder()); });
  }
  uint32 GetDirectorId() override { return 0x7E57B002; }
};

TEST_F(GeometryPackageLoad, GmdcRecordLoadsFromAPackageAfterTheServiceStarts) {
  cIJQPersistResourceFactory* factory = nullptr;
  // Has to come before the start, because it is the service's start that registers the factory.
  // For the same reason this test starts the service by hand and not through StartService.
  EXPECT_FALSE(mManager->GetFactoryForType(kClsidGeometryDataContainer, &factory)) << "not served before the start";
  service = new cSceneGraphSystem();
  ASSERT_TRUE(mFrameWork.RegisterService(service.get()));
  ASSERT_TRUE(service->Start());
  ASSERT_TRUE(mManager->GetFactoryForType(kClsidGeometryDataContainer, &factory));
  factory->Release();

  const std::string dir = TempDir();
  const std::string path = dir + "/geometry.package";
  cJQRefPtr<cJQDBSegmentPackedFile> package(new cJQDBSegmentPackedFile());
  package->Init();
  package->SetPath(cJQString(path.c_str()));
  ASSERT_TRUE(package->Open(true, true));

  cJQRefPtr<cGeometryDataContainer> written;
  written.Attach(static_cast<cGeometryDataContainer*>(SGCreateGeometryObject(kClsidGeometryDataContainer)));
  const float pos[9] = {0, 0, 0, 1, 0, 0, 0, 1, 0};
  uint32 p = written->AddElement(kUsagePosition, 0, kGeomFloat3, kGeomClassPosition);
  written->SetElementData(p, 3, pos, sizeof pos, nullptr, 0);
  // The name ties the container to the package, which is where SaveToSegment then puts it.
  ASSERT_TRUE(written->SetResourceName("floor_gmdc", package.get()));
  written->SetModified(true);
  ASSERT_TRUE(written->SaveToSegment());
  // Taken after the naming and the save, so that the reference bytes describe the object in the
  // state in which it was stored.
  const std::string expected = Written(*written);
  // Flushed and closed before another package object opens the same path, so the load below
  // depends on what has reached the file.
  ASSERT_TRUE(package->Flush());
  ASSERT_TRUE(package->Close());

  const cJQResourceKey key = ResourceKeyFromName("floor_gmdc", 0, nullptr);
  EXPECT_EQ(key.mnType, kClsidGeometryDataContainer) << "the suffix names the class";
  // The caches and the last pointer to the original are dropped, so that the request below has to
  // read the package. Otherwise the manager might hand back the object still in memory and the
  // test would prove nothing about loading.
  mManager->PurgeCaches();
  mManager->UncacheResource(key);
  written.Clear();

  cJQRefPtr<cJQDBSegmentPackedFile> reopened(new cJQDBSegmentPackedFile());
  reopened->Init();
  reopened->SetPath(cJQString(path.c_str()));
  ASSERT_TRUE(reopened->Open(true, false));
  // The manager searches the segments it has been given, and the package used for writing was
  // never added; this is the one that makes the record available.
  mManager->AddSegment(reopened.get());
  void* loaded = nullptr;
  ASSERT_TRUE(mManager->GetResource(key, kIIDGeometryDataContainer, &loaded));
  ASSERT_NE(loaded, nullptr);
  cJQRefPtr<cGeometryDataContainer> back;
  // The pointer was asked for by the container's interface id, so it can be cast straight to that
  // class, and its reference passes to back.
  back.Attach(static_cast<cGeometryDataContainer*>(loaded));
  EXPECT_EQ(back->GetElementCount(), 1u);
  EXPECT_EQ(Written(*back), expected);
  EXPECT_STREQ(back->GetResourceName(), "floor_gmdc");
  // Taken down from the inside out: the loaded resource first, then the manager's hold on the
  // package, then the file, and last the directory, which some platforms will not delete while a
  // file in it is open.
  back.Clear();
  mManager->RemoveSegment(reopened.get());
  reopened->Close();
  std::filesystem::remove_all(dir);
}

TEST_F(GeometryPackageLoad, NodeBuiltFromItsChainSavesIntoAPackageAndLoadsBackEqual) {
  StartService();
  const std::string dir = TempDir();
  const std::string path = dir + "/node.package";
  cJQRefPtr<cJQDBSegmentPackedFile> package = OpenPackage(path, true);

  cJQRefPtr<cGeometryNode> node(new cGeometryNode());
  cJQRefPtr<TriangleBuilder> builder(new TriangleBuilder());
  // The node gets a builder but no container and no key, so the save has to run the chain to have
  // something to store.
  node->AddGeometryBuilder(builder.get());
  node->SetFlags(kGeometryNodeShowVectors);
  ASSERT_TRUE(node->GetResourcePart().SetResourceName("floor_gmnd", package.get()));
  node->GetResourcePart().SetModified(true);
  // Saving the node also puts its container into the package and gives the node the container's
  // key. The name is derived from the node's own by changing the suffix: floor_gmnd gives
  // floor_gmdc.
  ASSERT_TRUE(node->GetResourcePart().SaveToSegment());
  const cJQResourceKey containerKey = node->GetContainerKey();
  EXPECT_EQ(containerKey, ResourceKeyFromName("floor_gmdc", 0, nullptr)) << "named after the node";
  cJQRefPtr<cGeometryDataContainer> saved;
  saved.Attach(node->GetDataContainer());
  ASSERT_TRUE(saved);
  EXPECT_STREQ(saved->GetResourceName(), "floor_gmdc");
  EXPECT_EQ(saved->GetElementCount(), 1u) << "built by the chain";
  // The bytes are kept as a string, so the container itself can be released before the package is
  // closed and read again.
  const std::string expectedBytes = Written(*saved);
  saved.Clear();
  ASSERT_TRUE(package->Flush());
  ASSERT_TRUE(package->Close());

  const cJQResourceKey nodeKey = ResourceKeyFromName("floor_gmnd", 0, nullptr);
  EXPECT_EQ(nodeKey.mnType, kClsidGeometryNode);
  mManager->PurgeCaches();
  mManager->UncacheResource(nodeKey);
  // The container is uncached as well as the node. The node refers to it by key, so a copy left in
  // memory could hide a container that was never stored.
  mManager->UncacheResource(containerKey);
  node.Clear();

  cJQRefPtr<cJQDBSegmentPackedFile> reopened = OpenPackage(path, false);
  mManager->AddSegment(reopened.get());
  void* loaded = nullptr;
  ASSERT_TRUE(mManager->GetResource(nodeKey, kIIDGeometryNode, &loaded));
  ASSERT_NE(loaded, nullptr);
  cJQRefPtr<cGeometryNode> back;
  back.Attach(static_cast<cGeometryNode*>(loaded));
  EXPECT_EQ(back->GetFlags(), kGeometryNodeShowVectors);
  EXPECT_STREQ(back->GetResourcePart().GetResourceName(), "floor_gmnd");
  // The builder is not part of the stored node; the container it built takes its place.
  EXPECT_EQ(back->GetBuilderCount(), 0u);
  EXPECT_EQ(back->GetContainerKey(), containerKey);
  cJQRefPtr<cGeometryDataContainer> c;
  // With no builder left, the container can only come through the key, and its bytes must match
  // those of the one built before the save.
  c.Attach(back->GetDataContainer());
  ASSERT_TRUE(c);
  EXPECT_EQ(Written(*c), expectedBytes);
  c.Clear();
  back.Clear();
  mManager->RemoveSegment(reopened.get());
  reopened->Close();
  std::filesystem::remove_all(dir);
}

TEST_F(GeometryPackageLoad, HandWrittenNodeStreamsWithAContainerReference) {
  StartService();
  const std::string dir = TempDir();
  const std::string path = dir + "/container.package";
  cJQRefPtr<cJQDBSegmentPackedFile> package = OpenPackage(path, true);
  cJQRefPtr<cGeometryDataContainer> written;
  written.Attach(NewTriangle());
  ASSERT_TRUE(written->SetResourceName("tree_gmdc", package.get()));
  written->SetModified(true);
  ASSERT_TRUE(written->SaveToSegment());
  const std::string expectedBytes = Written(*written);
  // All four parts of this key go into each record below as the dependent's entry, so the key is
  // copied out before the container is released.
  cJQResourceKey key;
  written->GetKey(&key);
  written.Clear();
  ASSERT_TRUE(package->Flush());
  ASSERT_TRUE(package->Close());
  mManager->PurgeCaches();
  mManager->UncacheResource(key);
  cJQRefPtr<cJQDBSegmentPackedFile> reopened = OpenPackage(path, false);
  // Only the container lies in the package. The node records are made in memory, and their
  // reference is resolved through the manager, so the segment has to stay added until the loop is
  // done.
  mManager->AddSegment(reopened.get());

  struct Case {
    uint32 version;
    bool flag;
  };
  // The three versions differ in what lies between the flag and the container reference: 4 + 12 =
  // 16 bytes in version 8, 2 bytes in version 11 and nothing in version 12.
  for (const Case& k : {Case{8, true}, Case{11, false}, Case{12, true}}) {
    cSGMemoryWriter w;
    w.WriteUint32(0xFFFF0001);
    w.WriteUint32(1);  // one dependent: the container
    // The order of the key's parts is fixed by the record: group, instance, high instance, type.
    w.WriteUint32(key.mnGroup);
    w.WriteUint32(key.mnInstance);
    w.WriteUint32(key.mnInstanceHigh);
    w.WriteUint32(key.mnType);
    w.WriteUint32(1);
    w.WriteUint32(kClsidGeometryNode);
    w.WriteClassDescriptor({"cGeometryNode", kClsidGeometryNode, k.version});
    w.WriteClassDescriptor({"cObjectGraphNode", 0, 4});
    w.WriteUint32(0);
    w.WriteCString("");
    w.WriteClassDescriptor({"cSGResource", 0, 2});
    w.WriteCString("tree_gmnd");
    w.WriteBool(k.flag);
    // The filler here and in the version 8 branch is not zero, so a reader that skipped too few
    // bytes would meet values that do not belong in a reference.
    if (k.version == 11) w.WriteBytes("\xAA\xBB", 2);
    if (k.version < 9) w.WriteUint32(0);  // builder list
    if (k.version < 10) w.WriteBytes(std::string(12, '\x55').data(), 12);
    w.WriteUint8(1);  // reference present
    w.WriteUint8(1);  // to a dependent
    // Index into the dependents listed at the top of the record, where 0 is the container's key.
    w.WriteUint32(0);

    cJQRefPtr<cGeometryNode> n(new cGeometryNode());
    cJQRefPtr<TriangleBuilder> coded(new TriangleBuilder());
    // Added to show the opposite of a record without a container: once a container has been read,
    // the builders already on the node are dropped, so they cannot replace the stored content.
    n->AddGeometryBuilder(coded.get());
    cSGMemoryReader in(reinterpret_cast<const uint8*>(w.mBytes.data()), w.mBytes.size());
    ASSERT_TRUE(SGReadResourceRecord(&n->GetResourcePart(), in)) << k.version;
    // Nothing may be left over; a remainder would mean that the fields of this version were read
    // with the wrong layout.
    EXPECT_EQ(in.BytesLeft(), 0u) << k.version;
    EXPECT_EQ(n->GetFlags(), k.flag ? kGeometryNodeShowVectors : 0u) << k.version;
    EXPECT_EQ(n->GetBuilderCount(), 0u) << "builders are dropped once the container is read";
    EXPECT_EQ(n->GetContainerKey(), key) << k.version;
    cJQRefPtr<cGeometryDataContainer> c;
    c.Attach(n->GetDataContainer());
    ASSERT_TRUE(c) << k.version;
    EXPECT_EQ(Written(*c), expectedBytes) << k.version;
  }
  mManager->RemoveSegment(reopened.get());
  reopened->Close();
  std::filesystem::remove_all(dir);
}

TEST_F(GeometryPackageLoad, OldInlineBuilderListsTakeOnlyBuilders) {
  // Static because the module's director is given its address and the test never takes it out
  // again, so it has to outlive the test.
  static TestBuilderDirector director;
  JQGetModuleCOMDirector()->AddSubDirector(&director);
  // A version 3 record: the builder list holds the test builder and an
  // entry stored as none; no container.
  auto record = [](uint32 firstClass, const std::string& firstData) {
    cSGMemoryWriter w;
    w.WriteUint32(0xFFFF0001);
    w.WriteUint32(0);
    w.WriteUint32(1);
    w.WriteUint32(kClsidGeometryNode);
    w.WriteClassDescriptor({"cGeometryNode", kClsidGeometryNode, 3});
    w.WriteClassDescriptor({"cObjectGraphNode", 0, 4});
    w.WriteUint32(0);
    w.WriteCString("");
    w.WriteClassDescriptor({"cSGResource", 0, 2});
    w.WriteCString("old_gmnd");
    // Two entries follow: the caller's class id with its data, then an id of 0 for an entry stored
    // as none.
    w.WriteUint32(2);
    w.WriteUint32(firstClass);
    w.WriteBytes(firstData.data(), uint32(firstData.size()));
    w.WriteUint32(0);
    return w.mBytes;
  };
  {
    cSGMemoryWriter base;
    // This descriptor is the whole base block, and so the whole of what TriangleBuilder reads for
    // itself.
    base.WriteClassDescriptor(cGeometryBuilder::BaseDescriptor());
    const std::string bytes = record(TriangleBuilder::kClsidTriangleBuilder, base.mBytes);
    cJQRefPtr<cGeometryNode> n(new cGeometryNode());
    cSGMemoryReader in(reinterpret_cast<const uint8*>(bytes.data()), bytes.size());
    ASSERT_TRUE(SGReadResourceRecord(&n->GetResourcePart(), in));
    ASSERT_EQ(n->GetBuilderCount(), 2u) << "the stored builder, then process deformations (below version 4)";
    // A builder read from a stream is owned by the node just like one added by code.
    EXPECT_EQ(n->GetBuilder(0)->GetOwner(), n.get());
    EXPECT_STREQ(n->GetBuilder(1)->GetName(), "ProcessDeformationsBuilder");
    cJQRefPtr<cGeometryDataContainer> c;
    c.Attach(n->GetDataContainer());
    ASSERT_TRUE(c);
    EXPECT_EQ(c->GetElementCount(), 1u) << "built by the stored builder";
    n->ClearBuilders();
  }
  {
    // An embedded object that is made and reads but is not a builder (an
    // empty container) fails the read.
    cJQRefPtr<cGeometryDataContainer> empty;
    empty.Attach(static_cast<cGeometryDataContainer*>(SGCreateGeometryObject(kClsidGeometryDataContainer)));
    const std::string bytes = record(kClsidGeometryDataContainer, Written(*empty));
    cJQRefPtr<cGeometryNode> n(new cGeometryNode());
    cSGMemoryReader in(reinterpret_cast<const uint8*>(bytes.data()), bytes.size());
    EXPECT_FALSE(SGReadResourceRecord(&n->GetResourcePart(), in));
    // The failed read leaves no builder behind, not even the one appended to records below version
    // 4.
    EXPECT_EQ(n->GetBuilderCount(), 0u);
  }
}

TEST_F(GeometryPackageLoad, OldNodeStreamsCarryAnIndexedMeshBuilderThatBuildsTheContainer) {
  // The builder as its own writer stores it, embedded by class id in a
  // version 3 node record; the geometry director makes it.
  cJQRefPtr<cIndexedMeshBuilder> source(new cIndexedMeshBuilder());
  source->Begin(false);
  // Gives the positions (0,0,0), (1,0,0) and (2,1,0): the comparison yields 1 for the last one
  // only, which keeps the three points off a single line.
  for (int i = 0; i < 3; ++i) source->AddPosition(cVector3(float(i), float(i == 2), 0));
  source->SetGroupName("tri");
  const uint32 corners[3] = {0, 1, 2};
  source->BeginPolygon();
  source->AddPositionIndices(3, corners, 0);
  source->EndPolygon();
  source->End();
  cSGMemoryWriter stream;
  ASSERT_TRUE(source->Write(stream));
  cSGMemoryWriter w;
  w.WriteUint32(0xFFFF0001);
  w.WriteUint32(0);
  w.WriteUint32(1);
  w.WriteUint32(kClsidGeometryNode);
  w.WriteClassDescriptor({"cGeometryNode", kClsidGeometryNode, 3});
  w.WriteClassDescriptor({"cObjectGraphNode", 0, 4});
  w.WriteUint32(0);
  w.WriteCString("");
  w.WriteClassDescriptor({"cSGResource", 0, 2});
  w.WriteCString("old_gmnd");
  w.WriteUint32(1);
  w.WriteUint32(kClsidIndexedMeshBuilder);
  // The stream follows its class id with no length in between, so the builder must stop reading at
  // exactly the end of its own data.
  w.WriteBytes(stream.mBytes.data(), uint32(stream.mBytes.size()));
  cJQRefPtr<cGeometryNode> n(new cGeometryNode());
  cSGMemoryReader in(reinterpret_cast<const uint8*>(w.mBytes.data()), w.mBytes.size());
  ASSERT_TRUE(SGReadResourceRecord(&n->GetResourcePart(), in));
  // The stored mesh builder comes first, followed by the process-deformations builder that a
  // version 3 record gets appended.
  ASSERT_EQ(n->GetBuilderCount(), 2u);
  void* mesh = nullptr;
  ASSERT_TRUE(n->GetBuilder(0)->QueryInterface(kIIDIndexedMeshBuilder, &mesh));
  cJQRefPtr<cGeometryDataContainer> c;
  c.Attach(n->GetDataContainer());
  ASSERT_TRUE(c);
  ASSERT_EQ(c->GetGroupCount(), 1u);
  EXPECT_EQ(c->GetGroupInfo(0).msName, "tri");
  // One polygon with three corners gives three indices, so the stored mesh has come through the
  // read and the build.
  EXPECT_EQ(c->GetGroupInfo(0).mVertexIndices.size(), 3u);
  n->ClearBuilders();

  // A stored process-deformations builder is not appended a second time.
  {
    cJQRefPtr<cProcessDeformationsBuilder> stored(new cProcessDeformationsBuilder());
    cSGMemoryWriter pd;
    ASSERT_TRUE(stored->Write(pd));
    cSGMemoryWriter r;
    // Reuses the record up to its builder list. What is cut off is the mesh stream and the 8 bytes
    // before it, which are the count and the class id at 4 bytes each.
    r.WriteBytes(w.mBytes.data(), uint32(w.mBytes.size() - stream.mBytes.size() - 8));
    r.WriteUint32(1);
    r.WriteUint32(kClsidProcessDeformationsBuilder);
    r.WriteBytes(pd.mBytes.data(), uint32(pd.mBytes.size()));
    cJQRefPtr<cGeometryNode> k(new cGeometryNode());
    cSGMemoryReader kin(reinterpret_cast<const uint8*>(r.mBytes.data()), r.mBytes.size());
    ASSERT_TRUE(SGReadResourceRecord(&k->GetResourcePart(), kin));
    EXPECT_EQ(k->GetBuilderCount(), 1u);
    k->ClearBuilders();
  }

  // The same record with the builder's stream cut short fails.
  std::string cut = w.mBytes.substr(0, w.mBytes.size() - 6);
  cJQRefPtr<cGeometryNode> m(new cGeometryNode());
  cSGMemoryReader shortIn(reinterpret_cast<const uint8*>(cut.data()), cut.size());
  // The builder's stream is the last thing in the record, so the six missing bytes are its own,
  // while the count and the class id before it are intact.
  EXPECT_FALSE(SGReadResourceRecord(&m->GetResourcePart(), shortIn));
  EXPECT_EQ(m->GetBuilderCount(), 0u);
}

TEST_F(GeometryPackageLoad, WriteFailsWhenTheKeyNamesAContainerThatCannotBeHad) {
  // With the service running, the container's type is served, so the failure below comes from the
  // resource that is not there and not from an unknown class.
  StartService();
  cJQRefPtr<cGeometryNode> node(new cGeometryNode());
  // The key is the node's only source: there is no container set and no builder that could make
  // one in its place, so the write has to report failure.
  node->SetContainerKey(ResourceKeyFromName("missing_gmdc", 0, nullptr));
  cSGMemoryWriter out;
  EXPECT_FALSE(SGWriteResourceRecord(&node->GetResourcePart(), out));
}

}  // namespace
