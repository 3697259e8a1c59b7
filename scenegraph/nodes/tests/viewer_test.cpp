// Viewer resources: the default view, hand-written "_view" records of the
// old and current version, materials named in a group, damaged records
// (every count against the bytes left; the view unchanged on failure), and
// the resource part's names.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "framework/core/JQCOM.h"
#include "scenegraph/core/SGCore.h"
#include "scenegraph/core/SGMaterialDefinition.h"
#include "scenegraph/core/SGSystem.h"
#include "scenegraph/materials/MaterialManager.h"
#include "scenegraph/materials/NameTable.h"
#include "scenegraph/materials/SGMaterialsDirector.h"
#include "scenegraph/nodes/Viewer.h"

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

}  // namespace
