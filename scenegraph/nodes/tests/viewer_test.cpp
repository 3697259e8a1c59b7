// Viewer resources: the default view, hand-written "_view" records of the
// old and current version, materials named in a group, damaged records
// (every count against the bytes left; the view unchanged on failure), and
// the resource part's names.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>
#include <string>

#include "framework/core/JQCOM.h"
#include "scenegraph/core/SGCore.h"
#include "scenegraph/core/SGMaterialDefinition.h"
#include "scenegraph/core/SGSystem.h"
#include "scenegraph/materials/MaterialManager.h"
#include "scenegraph/materials/NameTable.h"
#include "scenegraph/materials/SGMaterialsDirector.h"
#include "scenegraph/nodes/Viewer.h"
#include "scenegraph/nodes/ViewerRefNode.h"

namespace {

// Little-endian record bytes written by hand.
struct Bytes {
  std::string b;
  Bytes& u8(uint8 v) {
    b.push_back(char(v));
    return *this;
  }
  Bytes& u32(uint32 v) {
    for (int i = 0; i < 4; ++i) b.push_back(char((v >> (8 * i)) & 0xFF));
    return *this;
  }
  Bytes& f(float v) {
    uint32 bits;
    std::memcpy(&bits, &v, 4);
    return u32(bits);
  }
  Bytes& str(const std::string& s) {
    u8(uint8(s.size()));  // short strings: one length byte
    b += s;
    return *this;
  }
  Bytes& desc(const std::string& name, uint32 id, uint32 version) { return str(name).u32(id).u32(version); }
};

// An unnamed node without extensions, to write the object-graph form as our
// own writer makes it.
class GraphWriter final : public cObjectGraphNode {
 public:
  bool Clone(uint32, uint32, void**, cCloneContext*) override { return false; }
  using cObjectGraphNode::WriteObjectGraph;
};

std::string EmptyObjectGraph() {
  cJQRefPtr<GraphWriter> g;
  g = new GraphWriter();
  cSGMemoryWriter w;
  EXPECT_TRUE(g->WriteObjectGraph(w, nullptr));
  return w.mBytes;
}

// Header, resource block and object-graph form of a "_view" record.
Bytes Prefix(uint32 version) {
  Bytes b;
  b.desc("cViewer", kClassViewer, version).desc("cSGResource", 0, 2).str("camera");
  b.b += EmptyObjectGraph();
  if (version < 17) b.u32(7).f(1).f(2).f(3).f(4).f(5).u32(9);
  return b;
}

// The sixteen floats 1..16, the orthographic bool and the bounds.
Bytes& Tail(Bytes& b, bool ortho) {
  for (int i = 1; i <= 16; ++i) b.f(float(i));
  return b.u8(ortho ? 1 : 0).f(-2).f(2).f(-1).f(1);
}

class ViewerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    SGMaterialsInstall();
    NameTableInstance().Init();
  }
  void SetUp() override {
    ASSERT_TRUE(com.Start());
    viewer = new cViewer();
  }
  void TearDown() override {
    viewer.Clear();
    com.Stop();
  }
  bool Read(const std::string& bytes, uint32 group = 0) {
    cSGMemoryReader in(reinterpret_cast<const uint8*>(bytes.data()), bytes.size(), group);
    return viewer->Read(in, nullptr) && !in.Failed();
  }

  cJQCOM com;
  cJQRefPtr<cViewer> viewer;
};

TEST_F(ViewerTest, DefaultViewAndResourceNames) {
  const cViewerView& v = viewer->GetView();
  EXPECT_EQ(v.projectionType, kViewProjectionPerspective);
  EXPECT_NEAR(v.fov, 60.0f * 3.14159265f / 180.0f, 1e-6f);
  EXPECT_EQ(v.nearClip, 1.0f);
  EXPECT_EQ(v.farClip, 100.0f);
  EXPECT_EQ(v.viewport.width, 1.0f);
  EXPECT_EQ(v.subWindow.height, 1.0f);
  EXPECT_EQ(v.eyeTransform.mqRotation.w, 1.0f);
  EXPECT_EQ(v.projection(0, 0), 1.0f);
  EXPECT_EQ(v.projection(3, 3), 1.0f);
  EXPECT_EQ(v.projection(0, 1), 0.0f);
  EXPECT_EQ(v.projectionDirty, 0);
  EXPECT_EQ(v.viewMaterialBlock, -1);

  EXPECT_STREQ(viewer->GetResourcePart().GetNameSuffix(), "_view");
  EXPECT_STREQ(viewer->GetResourcePart().GetTypeCode(), "5vr");
  const cSGClassDescriptor d = viewer->GetClassDescriptor();
  EXPECT_EQ(d.mnClassId, 0xBCA76DDCu);
  EXPECT_EQ(d.mnVersion, 17u);

  void* p = nullptr;
  ASSERT_TRUE(viewer->QueryInterface(kIIDViewer, &p));
  EXPECT_EQ(p, viewer.get());
  viewer->Release();
  p = nullptr;
  ASSERT_TRUE(viewer->QueryInterface(kIIDSGResource, &p));
  EXPECT_NE(p, nullptr);
  viewer->GetResourcePart().Release();

  // Viewers are not stored: writing fails and adds nothing.
  cSGMemoryWriter w;
  EXPECT_FALSE(viewer->Write(w, nullptr));
  EXPECT_FALSE(viewer->GetResourcePart().Write(w));
  EXPECT_TRUE(w.mBytes.empty());
}

TEST_F(ViewerTest, ReadsTheCurrentAndTheOldRecord) {
  for (uint32 version : {17u, 16u}) {
    for (bool ortho : {false, true}) {
      viewer = new cViewer();
      Bytes b = Prefix(version);
      b.u32(2).u8(1).str("mirror").u8(0);
      ASSERT_TRUE(Read(Tail(b, ortho).b)) << version << ortho;
      const cViewerView& v = viewer->GetView();
      EXPECT_EQ(v.viewport.x, 1.0f);
      EXPECT_EQ(v.viewport.height, 4.0f);
      EXPECT_EQ(v.subWindow.x, 5.0f);
      EXPECT_EQ(v.subWindow.height, 8.0f);
      EXPECT_EQ(v.nearClip, 9.0f);
      EXPECT_EQ(v.farClip, 10.0f);
      // The field of view comes before the pixel aspect on the stream.
      EXPECT_EQ(v.fov, 11.0f);
      EXPECT_EQ(v.pixelAspectRatio, 12.0f);
      EXPECT_EQ(v.depthMin, 13.0f);
      EXPECT_EQ(v.depthMax, 14.0f);
      EXPECT_EQ(v.projectionOffsetX, 15.0f);
      EXPECT_EQ(v.projectionOffsetY, 16.0f);
      EXPECT_EQ(v.projectionType, ortho ? kViewProjectionOrthographic : kViewProjectionPerspective);
      EXPECT_EQ(v.orthoLeft, -2.0f);
      EXPECT_EQ(v.orthoTop, 1.0f);
      ASSERT_EQ(v.viewMaterials.size(), 2u);
      EXPECT_EQ(v.viewMaterials[0].Get(), cMaterialHandle("mirror").Get());
      EXPECT_EQ(v.viewMaterials[1].Get(), -1);
      // Fields that are not stored keep their defaults.
      EXPECT_EQ(v.viewMaterialBlock, -1);
      EXPECT_EQ(v.projectionDirty, 0);
      EXPECT_EQ(viewer->GetResourcePart().GetResourceName(), std::string("camera"));
    }
  }
  // A current record read as an old one runs out of bytes.
  Bytes b = Prefix(17);
  b.b[8 + 4 + 0] = 16;  // version byte after the name "cViewer" and the id
  b.u32(0);
  EXPECT_FALSE(Read(Tail(b, false).b));
}

TEST_F(ViewerTest, MaterialNamesAreQualifiedWithTheRecordsGroup) {
  // Materials under the plain and the qualified names, so that their handles
  // differ (every unknown name gets the one handle of the missing material).
  auto* manager = dynamic_cast<cMaterialManager*>(GetMaterialManager());
  ASSERT_NE(manager, nullptr);
  const bool started = manager->IsStarted();
  if (!started) manager->Start();
  for (const char* name : {"glass", "#0x00000007!glass", "##0x00000001!keep"}) {
    cJQRefPtr<cMaterialDefinition> d(new cMaterialDefinition());
    d->SetMaterialName(name);
    d->SetDefinitionName("StandardMaterial");
    manager->RegisterMaterialDefinition(d.get(), kMaterialLoaded | kMaterialReleasable);
  }
  Bytes b = Prefix(17);
  b.u32(2).u8(1).str("glass").u8(1).str("##0x00000001!keep");
  ASSERT_TRUE(Read(Tail(b, false).b, 0x00000007));
  const cViewerView& v = viewer->GetView();
  ASSERT_EQ(v.viewMaterials.size(), 2u);
  EXPECT_EQ(v.viewMaterials[0].Get(), cMaterialHandle("#0x00000007!glass").Get());
  EXPECT_NE(v.viewMaterials[0].Get(), cMaterialHandle("glass").Get());
  EXPECT_EQ(v.viewMaterials[1].Get(), cMaterialHandle("##0x00000001!keep").Get());
  viewer = new cViewer();  // the handles are let go before the manager stops
  if (!started) manager->Shutdown();
}

TEST_F(ViewerTest, DamagedRecordsFailAndLeaveTheViewAsItWas) {
  Bytes good = Prefix(17);
  good.u32(1).u8(1).str("mirror");
  Tail(good, true);
  ASSERT_TRUE(Read(good.b));
  const cViewerView before = viewer->GetView();

  Bytes huge = Prefix(17);
  huge.u32(0x40000000).u8(0);
  Tail(huge, false);
  Bytes lying = Prefix(17);
  lying.u32(60).u8(0);  // fits the bytes left, but they are the floats, not entries
  Tail(lying, false);
  const struct {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"count beyond the record", huge.b},
      {"count within the record, entries short", lying.b},
      {"tail cut", good.b.substr(0, good.b.size() - 3)},
      {"cut in the material name", good.b.substr(0, Prefix(17).b.size() + 7)},
      {"header only", Prefix(17).b},
      {"empty", std::string()},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(Read(c.bytes)) << c.what;
    const cViewerView& v = viewer->GetView();
    EXPECT_EQ(v.projectionType, before.projectionType) << c.what;
    EXPECT_EQ(v.nearClip, before.nearClip) << c.what;
    EXPECT_EQ(v.orthoLeft, before.orthoLeft) << c.what;
    ASSERT_EQ(v.viewMaterials.size(), 1u) << c.what;
    EXPECT_EQ(v.viewMaterials[0].Get(), before.viewMaterials[0].Get()) << c.what;
  }
}

// ---------------------------------------------------------------- old viewer reference node records

// An object reader that hands out the objects queued in it, one per
// reference (null for an unresolvable one), taking each reference's bytes
// from the record as the serializer's reader does (a present byte, then a
// kind byte and an index); nothing else is read through it.
class QueuedReferences final : public cIJQPersistReader {
 public:
  cISGResourceReader* in = nullptr;
  std::vector<cIJQUnknown*> queue;  // not counted: the test holds them
  bool QueryInterface(uint32, void**) override { return false; }
  uint32 AddRef() override { return 1; }
  uint32 Release() override { return 1; }
  bool ReadResource(cIJQPersistObject*, cJQIStream*, cIJQPersistContext*) override { return false; }
  bool ReadBool(bool&) override { return false; }
  bool ReadUint8(uint8&) override { return false; }
  bool ReadSint8(sint8&) override { return false; }
  bool ReadSint16(sint16&) override { return false; }
  bool ReadUint16(uint16&) override { return false; }
  bool ReadSint32(sint32&) override { return false; }
  bool ReadUint32(uint32&) override { return false; }
  bool ReadFloat32(float32&) override { return false; }
  bool ReadFloat64(float64&) override { return false; }
  bool ReadUint16Array(uint16*, uint32) override { return false; }
  bool ReadUint32Array(uint32*, uint32) override { return false; }
  bool ReadFloat32Array(float32*, uint32) override { return false; }
  bool ReadFloat64Array(float64*, uint32) override { return false; }
  bool ReadBoolArray(bool*, uint32) override { return false; }
  bool ReadBytes(void*, uint32) override { return false; }
  bool ReadStringObject(cIJQString&) override { return false; }
  bool Skip(uint32) override { return false; }
  bool ReadNewObject(uint32, void**) override { return false; }
  bool ReadReference(uint32, void** out) override {
    uint8 present = 0, kind = 0;
    uint32 index = 0;
    if (queue.empty() || !in->ReadUint8(present) || (present && (!in->ReadUint8(kind) || !in->ReadUint32(index))))
      return false;
    *out = queue.front();
    if (*out) static_cast<cIJQUnknown*>(*out)->AddRef();
    queue.erase(queue.begin());
    return true;
  }
  bool ReadNameReference(sJQNameReference&) override { return false; }
  cJQIStream* GetStream() override { return nullptr; }
  uint32 GetContextGroup() override { return 0; }
};

TEST_F(ViewerTest, OldViewerReferenceNodeRecordsCopyTheStoredViewersView) {
  Bytes b = Prefix(17);
  b.u32(0);
  ASSERT_TRUE(Read(Tail(b, false).b));
  // The node's own record up to its views, written by our writer, then
  // patched to the old version.
  cJQRefPtr<cViewerRefNode> node(new cViewerRefNode());
  cSGMemoryWriter w;
  ASSERT_TRUE(node->Write(w, nullptr));
  const std::string head = w.mBytes.substr(0, w.mBytes.size() - 4);
  const size_t versionAt = 1 + std::strlen("cViewerRefNode") + 4;
  struct Case {
    uint32 version;
    bool resolved;
  } cases[] = {{9, true}, {9, false}, {10, true}, {11, true}, {11, false}};
  for (const Case& k : cases) {
    Bytes r;
    r.b = head;
    r.b[versionAt] = char(k.version);
    r.u32(1);
    if (k.resolved) r.u8(1).u8(0).u32(0);
    else r.u8(0);
    if (k.version == 10) {
      for (float f : {1.0f, 0.0f, 0.0f, 0.0f, 0.0f, -1.0f, 0.0f, 1.0f, 0.0f}) r.f(f);  // a turn about x
    } else if (k.version == 11) {
      r.f(0.5f).f(0.5f).f(0.5f).f(0.5f);
    }
    if (k.version >= 10) r.f(1).f(2).f(3);
    QueuedReferences references;
    references.queue.push_back(k.resolved ? static_cast<cObjectGraphNode*>(viewer.get()) : nullptr);
    node = new cViewerRefNode();
    cSGMemoryReader in(reinterpret_cast<const uint8*>(r.b.data()), r.b.size());
    references.in = &in;
    ASSERT_TRUE(node->Read(in, &references) && !in.Failed()) << k.version;
    ASSERT_EQ(node->GetViewCount(), 1u);
    const cViewerView& v = node->GetView(0);
    EXPECT_EQ(v.farClip, k.resolved ? 10.0f : 100.0f) << k.version << " the stored viewer's view, or the defaults";
    EXPECT_EQ(v.eyeTransform.mvTranslation.z, k.version >= 10 ? 3.0f : 0.0f) << k.version;
    if (k.version == 11) {
      EXPECT_EQ(v.eyeTransform.mqRotation.w, 0.5f);
    }
    if (k.version == 10) {
      EXPECT_NEAR(std::fabs(v.eyeTransform.mqRotation.x), std::sqrt(0.5f), 1e-5f);
    }
    // The projection is computed from the copied numbers on first use (a
    // viewport of 1, 2, 3, 4 lies off the target: all zeros), not kept as
    // the stored viewer's identity matrix.
    if (k.resolved) {
      EXPECT_EQ(v.projection(0, 0), 0.0f) << k.version;
    }
  }
}

TEST_F(ViewerTest, AStoredTargetThatCannotBeResolvedLeavesTheDefaults) {
  cJQRefPtr<cViewerRefNode> node(new cViewerRefNode());
  cSGMemoryWriter w;
  ASSERT_TRUE(node->Write(w, nullptr));
  // Our record without a target ends its viewer layer with the has-target
  // byte, the match mode, the render type and the clear settings (33 bytes).
  const std::string head = w.mBytes.substr(0, w.mBytes.size() - 4);
  Bytes r;
  r.b = head.substr(0, head.size() - 34);
  r.u8(1).u8(0);  // a target, stored as an absent reference
  r.f(0).f(0).f(1).f(5).u32(kViewerTargetMirror);
  r.b += head.substr(head.size() - 33);
  r.u32(0);
  QueuedReferences references;
  references.queue.push_back(nullptr);
  cSGMemoryReader in(reinterpret_cast<const uint8*>(r.b.data()), r.b.size());
  references.in = &in;
  node = new cViewerRefNode();
  ASSERT_TRUE(node->Read(in, &references) && !in.Failed());
  EXPECT_EQ(node->GetTargetNode(), nullptr);
  EXPECT_EQ(node->GetTargetFlags(), 0u);
  EXPECT_EQ(node->GetPlane()[3], 0.0f);
}

}  // namespace
