// Shapes: levels of detail and their selection, bindings with the LOD
// self-binding and group settings, and the "_shpe" stored form (hand-written
// records of each version, round trips, damaged records).
#include <cstring>
#include <string>

#include "framework/core/JQCOM.h"
#include "framework/core/JQDirector.h"
#include "scenegraph/core/SGSystem.h"
#include "scenegraph/geometry/GeometryNodeRenderData.h"
#include "scenegraph/geometry/SGGeometryDirector.h"
#include "scenegraph/materials/NameTable.h"
#include "persist/JQResourceKey.h"
#include "scenegraph/nodes/PreviewMeshes.h"
#include "scenegraph/nodes/Shape.h"
#include "scenegraph/core/tests/sg_test_support.h"
#include "scenegraph/nodes/tests/nodes_test_support.h"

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
  Bytes& str(const std::string& s) {
    u8(uint8(s.size()));  // short strings: one length byte
    b += s;
    return *this;
  }
  Bytes& desc(const std::string& name, uint32 id, uint32 version) { return str(name).u32(id).u32(version); }
};

// The object-graph form of an empty node as our own writer makes it.
std::string EmptyObjectGraph() {
  cJQRefPtr<cShape> s;
  s = static_cast<cShape*>(static_cast<cReferentNode*>(SGNewShape()));
  cSGMemoryWriter w;
  EXPECT_TRUE(s->Write(w, nullptr));
  // Descriptor (6 + 4 + 4 + 1), resource block (12 + 8 + 1), referent
  // descriptor (14 + 8): the object-graph form follows.
  const size_t start = 15 + 21 + 22;
  // The tail: LOD level list count, entry count, binding count.
  return w.mBytes.substr(start, w.mBytes.size() - start - 12);
}

// (Reads through the resource manager come first: its fixture starts the
// name table afresh, which must not happen under material handles that
// later tests of the program still hold.)
// Geometry resources saved by our own writer into the resource manager's
// segment: a plain name and its level-15 variant.
class ShapeByNameTest : public nodetest::GeometryByNameTest {
 protected:
  void SetUp() override {
    GeometryByNameTest::SetUp();
    SaveSpheres({"chair_body_gmnd", "chairLOD15_body_gmnd"}, "body");
  }
  // A version 8 record with named entries and an empty level list.
  static std::string Record(std::initializer_list<const char*> names) {
    Bytes b;
    b.desc("cShape", kClsidShape, 8).desc("cSGResource", 0, 2).str("");
    b.desc("cReferentNode", 0, 1);
    b.b += EmptyObjectGraph();
    b.u32(0).u32(uint32(names.size()));
    for (const char* n : names) b.u32(0).u8(1).str(n);
    b.u32(0);
    return b.b;
  }
  cJQRefPtr<cShape> Read(const std::string& bytes) {
    cJQRefPtr<cShape> s(new cShape());
    cSGMemoryReader in(reinterpret_cast<const uint8*>(bytes.data()), bytes.size());
    EXPECT_TRUE(s->Read(in, nullptr));
    return s;
  }
  static std::string NameOf(cShape* s) {
    const char* n = s->GetLevels().empty() ? nullptr : s->GetLevels()[0].geometry->GetResourcePart().GetResourceName();
    return n ? n : "";
  }
};

TEST_F(ShapeByNameTest, NamedEntriesFindTheirLevelsInThePackage) {
  struct Case {
    bool use;
    sint32 lod;
    std::string geometry;
    std::deque<sint32> levels;
  } cases[] = {{true, 15, "chairLOD15_body_gmnd", {0, 15}}, {false, 0, "chair_body_gmnd", {0, 0}}};
  for (const Case& c : cases) {
    SGShapesProvideLODSwitch(c.use ? 1 : 0);
    auto s = Read(Record({"chair_body_gmnd"}));
    ASSERT_EQ(s->GetLevels().size(), 1u) << c.use;
    EXPECT_EQ(s->GetLevels()[0].lod, c.lod);
    EXPECT_EQ(NameOf(s.get()), c.geometry);
    EXPECT_EQ(s->GetLODLevels(), c.levels);
  }
  // Two named entries: the second with levels of detail in use, else the
  // first; both names are recorded.
  for (bool use : {true, false}) {
    SGShapesProvideLODSwitch(use ? 1 : 0);
    auto s = Read(Record({"chair_body_gmnd", "chairLOD15_body_gmnd"}));
    ASSERT_EQ(s->GetLevels().size(), 1u) << use;
    EXPECT_EQ(NameOf(s.get()), use ? "chairLOD15_body_gmnd" : "chair_body_gmnd");
    EXPECT_EQ(s->GetGeometryNames().size(), 2u);
  }
  // The switch changing: the recorded names are loaded again and one end kept.
  SGShapesProvideLODSwitch(1);
  auto s = Read(Record({"chair_body_gmnd"}));
  ASSERT_EQ(s->GetGeometryNames().size(), 2u);
  for (bool use : {false, true, false}) {
    SGShapesProvideLODSwitch(use ? 1 : 0);
    s->ApplyLODSetting();
    EXPECT_EQ(NameOf(s.get()), use ? "chairLOD15_body_gmnd" : "chair_body_gmnd") << use;
    EXPECT_EQ(s->GetLevels().size(), 1u);
  }
  // Writing saves the named geometry into its segment and stores the name.
  {
    cSGMemoryWriter w;
    EXPECT_TRUE(s->Write(w, nullptr));
    EXPECT_NE(w.mBytes.find("chair_body_gmnd"), std::string::npos);
  }
  // A named geometry that cannot be saved into its segment fails the
  // write instead of storing a name that leads nowhere.
  {
    cGeometryNode* made = nullptr;
    ASSERT_TRUE(BuildSphereMesh(&made, 1.0f, 4, "shade", false));
    cJQRefPtr<cGeometryNode> lamp;
    lamp.Attach(made);
    // Named, but without a segment to be saved into.
    EXPECT_FALSE(lamp->GetResourcePart().SetResourceName("lamp_shade_gmnd", nullptr));
    ASSERT_STREQ(lamp->GetResourcePart().GetResourceName(), "lamp_shade_gmnd");
    lamp->GetResourcePart().SetModified(true);
    cJQRefPtr<cShape> unsaved(new cShape());
    unsaved->SetLOD(lamp.get(), 0);
    cSGMemoryWriter w;
    EXPECT_FALSE(unsaved->Write(w, nullptr));
  }
  // A name nothing answers to adds no level.
  SGShapesProvideLODSwitch(0);
  EXPECT_TRUE(Read(Record({"table_top_gmnd"}))->GetLevels().empty());
}


// Versions 5 to 7 hold unnamed entries: here a reference to the package's
// chair_body_gmnd as a dependent of the record, which the reader resolves
// through the resource manager; its LOD variants are then found by name.
TEST_F(ShapeByNameTest, UnnamedEntriesOfVersionsFiveToSevenFindTheirLODVariants) {
  cJQResourceKey chair;
  ASSERT_TRUE(ParseResourceName(chair, "chair_body_gmnd", kClsidGeometryNode, nullptr));
  // The record as the serializer frames it: one dependent (the geometry),
  // one object (the shape), then the shape's stored form.
  auto record = [&](uint32 v, std::initializer_list<sint32> levels, bool leadingNull) {
    Bytes b;
    b.u32(0xFFFF0001u).u32(1).u32(chair.mnGroup).u32(chair.mnInstance).u32(chair.mnInstanceHigh).u32(chair.mnType);
    b.u32(1).u32(kClsidShape);
    b.desc("cShape", kClsidShape, v).desc("cSGResource", 0, 2).str("");
    b.desc("cReferentNode", 0, 1);
    b.b += EmptyObjectGraph();
    if (v >= 7) {
      b.u32(uint32(levels.size()));
      for (sint32 l : levels) b.u32(uint32(l));
    }
    b.u32(leadingNull ? 2 : 1);
    // A null reference after the first entry counts neither as an entry
    // nor in the entry count; the variant search belongs to the entry
    // that finds the count at one, here the null one, which has no name.
    auto entry = [&](bool null) {
      if (v >= 6) b.u32(0);
      if (null) {
        b.u8(0);
      } else {
        b.u8(1).u8(1).u32(0);  // a dependent reference, dependent 0
      }
    };
    entry(false);
    if (leadingNull) entry(true);
    b.u32(0);
    return b.b;
  };
  struct Case {
    uint32 version;
    std::initializer_list<sint32> levels;  // the stored level list (version 7)
    bool extraNull;
    bool use;
    sint32 lod;
    const char* geometry;
  } cases[] = {
      {5, {}, false, true, 15, "chairLOD15_body_gmnd"},  {5, {}, false, false, 0, "chair_body_gmnd"},
      {6, {}, false, true, 15, "chairLOD15_body_gmnd"},  {6, {}, false, false, 0, "chair_body_gmnd"},
      {6, {}, true, true, 0, "chair_body_gmnd"},
      {7, {15}, false, true, 15, "chairLOD15_body_gmnd"}, {7, {15}, false, false, 0, "chair_body_gmnd"},
      // A stored list naming levels without variants finds none of them.
      {7, {2, 3}, false, true, 0, "chair_body_gmnd"},
  };
  for (const Case& c : cases) {
    SGShapesProvideLODSwitch(c.use ? 1 : 0);
    const std::string bytes = record(c.version, c.levels, c.extraNull);
    cJQRefPtr<cShape> s(new cShape());
    cSGMemoryReader in(reinterpret_cast<const uint8*>(bytes.data()), bytes.size());
    ASSERT_TRUE(SGReadResourceRecord(&s->GetResourcePart(), in)) << c.version;
    ASSERT_EQ(s->GetLevels().size(), 1u) << c.version << " " << c.use;
    EXPECT_EQ(s->GetLevels()[0].lod, c.lod) << c.version << " " << c.use;
    EXPECT_EQ(NameOf(s.get()), c.geometry) << c.version << " " << c.use;
  }
}

class ShapeTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    SGMaterialsInstall();
    NameTableInstance().Init();
  }
  void SetUp() override {
    ASSERT_TRUE(com.Start());
    JQGetModuleCOMDirector()->AddSubDirector(SGGetCOMDirector());
    JQGetModuleCOMDirector()->AddSubDirector(SGGetGeometryCOMDirector());
    SGShapesProvideLODSwitch(0);
    shape = new cShape();
  }
  void TearDown() override {
    shape.Clear();
    SGShapesProvideLODSwitch(-1);
    com.Stop();
    JQResetModuleCOMDirector();
  }
  // A sphere whose one draw part is the subset.
  static cJQRefPtr<cGeometryNode> Mesh(const char* subset) {
    cGeometryNode* made = nullptr;
    EXPECT_TRUE(BuildSphereMesh(&made, 1.0f, 4, subset, false));
    cJQRefPtr<cGeometryNode> node;
    node.Attach(made);
    if (made) made->Rebuild();
    return node;
  }
  std::vector<sint32> Lods() {
    std::vector<sint32> out;
    shape->GetLODs(out);
    return out;
  }
  static std::string Prefix(uint32 version) {
    Bytes b;
    b.desc("cShape", kClsidShape, version).desc("cSGResource", 0, 2).str("");
    if (version >= 5) b.desc("cReferentNode", 0, 1);
    return b.b + EmptyObjectGraph();
  }

  nodetest::ProvidedFakes fakes;
  cJQCOM com;
  cJQRefPtr<cShape> shape;
};

TEST_F(ShapeTest, LevelsStaySortedAndSelectionKeepsOneEnd) {
  auto a = Mesh("body"), b = Mesh("body"), c = Mesh("body");
  shape->SetLOD(a.get(), 5);
  shape->SetLOD(b.get(), 2);
  EXPECT_EQ(Lods(), (std::vector<sint32>{2, 5}));
  // The same node at the same number changes nothing.
  shape->SetLOD(b.get(), 2);
  EXPECT_EQ(shape->GetLODGeometry(2), b.get());
  shape->RemoveLOD(7);  // no such level
  EXPECT_EQ(Lods(), (std::vector<sint32>{2, 5}));

  for (bool use : {true, false}) {
    shape->SetLOD(a.get(), 0);
    shape->SetLOD(b.get(), 3);
    shape->SetLOD(c.get(), 15);
    SGShapesProvideLODSwitch(use ? 1 : 0);
    std::vector<sint32> active;
    shape->GetActiveLOD(active);
    EXPECT_EQ(active, (std::vector<sint32>{use ? 15 : 0}));
    shape->SelectLOD(use);
    EXPECT_EQ(Lods(), (std::vector<sint32>{use ? 15 : 0})) << use;
    for (sint32 l : Lods()) shape->RemoveLOD(l);
  }
  // One level answers itself whatever the switch says.
  shape->SetLOD(b.get(), 3);
  SGShapesProvideLODSwitch(1);
  shape->SelectLOD(true);
  std::vector<sint32> active;
  shape->GetActiveLOD(active);
  EXPECT_EQ(active, (std::vector<sint32>{3}));
  EXPECT_EQ(Lods(), (std::vector<sint32>{3}));
}

TEST_F(ShapeTest, DrawPartsNamedWithLodBindThemselves) {
  struct Case {
    const char* subset;
    bool bound;
  // The geometry keeps its draw-part names lower-cased, so a mixed-case
  // "Lod" is found as "lod" too.
  } cases[] = {{"headLOD", true}, {"head_lod2", true}, {"headLod", true}, {"head", false}, {"hea_d", false}};
  for (const Case& c : cases) {
    cJQRefPtr<cShape> s;
    s = new cShape();
    auto node = Mesh(c.subset);
    ASSERT_EQ(node->GetRenderData().GetRenderInfo()->mnPartCount, 1u) << c.subset;
    s->SetLOD(node.get(), 0);
    ASSERT_EQ(s->GetLevels()[0].materials.size(), 1u);
    EXPECT_EQ(s->GetLevels()[0].materials[0].Get() != -1, c.bound) << c.subset;
    EXPECT_EQ(s->FindBinding(c.subset) != nullptr, c.bound) << c.subset;
    EXPECT_EQ(s->GetRenderSummary()[0], 1u);
  }
}

TEST_F(ShapeTest, BindingsMatchWithoutCaseAndFillGroupSettings) {
  auto node = Mesh("body");
  shape->SetLOD(node.get(), 0);
  EXPECT_EQ(shape->GetLevels()[0].materials[0].Get(), -1);
  shape->SetMaterialBinding("skin", "BODY");
  EXPECT_NE(shape->GetLevels()[0].materials[0].Get(), -1) << "subset names match without regard to case";
  EXPECT_TRUE(shape->GetLevels()[0].groupSettings.empty()) << "mask 0 and value 0 leave no settings";
  // Preparing goes through the material manager's shaders; a subset without
  // a binding prepares nothing and a part the geometry lacks is passed over.
  shape->PrepareMaterials("no such subset");
  shape->PrepareMaterials(nullptr);
  PrepareMaterialFormats(&node->GetRenderData(), 5, shape->GetLevels()[0].materialIds[0]);
  shape->SetBindingValue(7, "body");
  ASSERT_EQ(shape->GetLevels()[0].groupSettings.size(), 1u);
  EXPECT_EQ(shape->GetLevels()[0].groupSettings[0].value, 7u);

  // The 33rd new group name is group 0 once the registry is full.
  for (int i = 0; i < 31; ++i) shape->AddRenderGroup(("g" + std::to_string(i)).c_str(), "other");
  EXPECT_EQ(fakes.groups.names.size(), 32u);
  shape->RemoveRenderGroupMask(0xFFFFFFFFu, "other");
  shape->AddRenderGroup("one too many", "other");
  EXPECT_EQ(shape->FindBinding("other")->mask, 1u);

  cBoundingBox box;
  cJQRefPtr<cShape> empty;
  empty = new cShape();
  box.mvMin = box.mvMax = cVector3{1, 1, 1};
  empty->AddBounds(box);
  EXPECT_EQ(box.mvMin, (cVector3{0, 0, 0})) << "a shape without levels adds the origin";
}

TEST_F(ShapeTest, RecordsOfEachVersionRead) {
  // Versions 1-4: no referent block; 5: it; 6: lod numbers; 7: the level
  // list; 8: the named flag. With no entries, each reads one binding.
  for (uint32 v = 1; v <= 8; ++v) {
    Bytes b;
    b.b = Prefix(v);
    if (v >= 7) b.u32(2).u32(0).u32(15);
    b.u32(0);  // no geometry entries
    b.u32(1).str("Body").str("skin").u8(0).u32(2).str("Practical").str("Far").u32(9);
    cJQRefPtr<cShape> s;
    s = new cShape();
    cSGMemoryReader in(reinterpret_cast<const uint8*>(b.b.data()), b.b.size());
    ASSERT_TRUE(s->Read(in, nullptr)) << v;
    EXPECT_EQ(in.BytesLeft(), 0u) << v;
    const cMaterialBinding* binding = s->FindBinding("body");
    ASSERT_NE(binding, nullptr) << v;
    EXPECT_EQ(binding->mask, 0b11u) << v;
    EXPECT_EQ(binding->value, 9u) << v;
    EXPECT_NE(binding->material.Get(), -1) << v;
    EXPECT_EQ(s->GetLODLevels(), (v >= 7 ? std::deque<sint32>{0, 15} : std::deque<sint32>{15})) << v;
  }
}

TEST_F(ShapeTest, BindingIteratorsComeFromThePoolAndWalkInKeyOrder) {
  shape->SetMaterialBinding("skin", "body");
  shape->SetBindingValue(4, "head");
  const size_t before = JQSmallBlocksInUse();
  std::vector<std::string> walked;
  {
    cJQIteratorRange range;
    shape->GetMaterialBindings(range);
    EXPECT_EQ(JQSmallBlocksInUse(), before + 2);
    for (; !range.AtEnd(); range.Next()) {
      const char* subset = nullptr;
      sint32 material = -1;
      uint32 mask = 0, value = 0;
      static_cast<cMaterialBindingIterator*>(range.GetBegin())->Get(subset, material, mask, value);
      EXPECT_EQ(reinterpret_cast<const cMaterialBinding*>(range.Current())->value, value);
      walked.push_back(std::string(subset) + (material != -1 ? "+material" : "") + ":" + std::to_string(value));
    }
  }
  EXPECT_EQ(JQSmallBlocksInUse(), before);
  std::vector<std::string> expected;
  for (const auto& [key, binding] : shape->GetBindings())
    expected.push_back(std::string(binding.subset.GetString()) + (binding.material.Get() != -1 ? "+material" : "") +
                       ":" + std::to_string(binding.value));
  EXPECT_EQ(walked, expected);
  EXPECT_EQ(walked.size(), 2u);
}

TEST_F(ShapeTest, BindingsRoundTripAndAllGroupsWins) {
  shape->SetMaterialBinding("skin", "body");
  shape->AddRenderGroupMask((1u << 1) | (1u << 4), "body");  // names made below
  fakes.groups.names = {"Practical", "A", "B", "C", "D"};
  shape->SetBindingValue(3, "body");
  shape->AddRenderGroupMask(0xFFFFFFFFu, "all");
  cSGMemoryWriter w;
  ASSERT_TRUE(shape->Write(w, nullptr));
  const std::string& bytes = w.mBytes;
  EXPECT_NE(bytes.find(std::string("\x01\x41\x01\x44", 4)), std::string::npos) << "groups 1 and 4 by name";

  cJQRefPtr<cShape> back;
  back = new cShape();
  cSGMemoryReader in(reinterpret_cast<const uint8*>(bytes.data()), bytes.size());
  ASSERT_TRUE(back->Read(in, nullptr));
  ASSERT_NE(back->FindBinding("body"), nullptr);
  EXPECT_EQ(back->FindBinding("body")->mask, (1u << 1) | (1u << 4));
  EXPECT_EQ(back->FindBinding("body")->value, 3u);
  EXPECT_STREQ(back->GetMaterialBindingName("body"), shape->GetMaterialBindingName("body"));
  EXPECT_EQ(back->FindBinding("all")->mask, 0xFFFFFFFFu);
}

TEST_F(ShapeTest, DamagedRecordsFailAndLeaveTheShapeAsItWas) {
  shape->SetMaterialBinding("skin", "body");
  shape->SetBindingValue(5, "body");
  cSGMemoryWriter w;
  ASSERT_TRUE(shape->Write(w, nullptr));
  const std::string good = w.mBytes;

  cJQRefPtr<cShape> target;
  target = new cShape();
  target->SetBindingValue(1, "kept");
  for (size_t cut = 0; cut < good.size(); ++cut) {
    cSGMemoryReader in(reinterpret_cast<const uint8*>(good.data()), cut);
    EXPECT_FALSE(target->Read(in, nullptr)) << cut;
    EXPECT_EQ(target->GetBindings().size(), 1u) << cut;
    EXPECT_NE(target->FindBinding("kept"), nullptr) << cut;
  }
  // Counts larger than the bytes left: levels, entries, bindings, groups.
  const std::string prefix = Prefix(8);
  struct Case {
    const char* what;
    std::string tail;
  } cases[] = {
      {"level list", Bytes().u32(0x40000000).b},
      {"entries", Bytes().u32(0).u32(0x10000000).b},
      {"bindings", Bytes().u32(0).u32(0).u32(0x20000000).b},
      {"group names", Bytes().u32(0).u32(0).u32(1).str("a").str("").u8(0).u32(0xFFFFFFF0u).b},
      {"version 9", std::string()},
      {"unnamed entry without a reader", Bytes().u32(0).u32(1).u32(0).u8(0).u32(0).u32(0).b},
  };
  for (const Case& c : cases) {
    std::string bytes = prefix + c.tail;
    if (std::string(c.what) == "version 9") bytes[6 + 4] = 9;
    cSGMemoryReader in(reinterpret_cast<const uint8*>(bytes.data()), bytes.size());
    EXPECT_FALSE(target->Read(in, nullptr)) << c.what;
    EXPECT_NE(target->FindBinding("kept"), nullptr) << c.what;
  }
}

TEST_F(ShapeTest, NamedEntriesAreRecordedAndTriedByLevel) {
  // No geometry is found without packages: the names are still recorded,
  // and a single named entry adds its LOD variants' names and puts 0 first.
  struct Case {
    bool use;
    std::deque<sint32> levels;
    size_t names;
  } cases[] = {{true, {0, 15}, 2}, {false, {0, 0}, 2}};
  for (const Case& c : cases) {
    SGShapesProvideLODSwitch(c.use ? 1 : 0);
    Bytes b;
    b.b = Prefix(8);
    b.u32(0).u32(1).u32(0).u8(1).str("chair_body").u32(0);
    cJQRefPtr<cShape> s;
    s = new cShape();
    cSGMemoryReader in(reinterpret_cast<const uint8*>(b.b.data()), b.b.size());
    ASSERT_TRUE(s->Read(in, nullptr));
    EXPECT_TRUE(s->GetLevels().empty());
    EXPECT_EQ(s->GetLODLevels(), c.levels) << c.use;
    ASSERT_EQ(s->GetGeometryNames().size(), c.names);
    EXPECT_EQ(s->GetGeometryNames()[0].name, "chair_body");
    EXPECT_EQ(s->GetGeometryNames()[1].name, "chairLOD15_body");
    EXPECT_EQ(s->GetGeometryNames()[1].lod, 15);
  }
}

}  // namespace

namespace {

TEST_F(ShapeTest, ResourceRecordsRoundTripThroughTheSerializer) {
  shape->SetMaterialBinding("skin", "body");
  fakes.groups.names = {"Practical", "Far"};  // groups 0 and 1 have names
  shape->AddRenderGroupMask(0x3, "body");
  const sint32 levels[] = {0, 15};
  shape->SetLODLevels(2, levels);
  cSGMemoryWriter out;
  ASSERT_TRUE(SGWriteResourceRecord(&shape->GetResourcePart(), out));
  cJQRefPtr<cShape> back(new cShape());
  cSGMemoryReader in(reinterpret_cast<const uint8*>(out.mBytes.data()), out.mBytes.size());
  ASSERT_TRUE(SGReadResourceRecord(&back->GetResourcePart(), in));
  ASSERT_NE(back->FindBinding("body"), nullptr);
  EXPECT_EQ(back->FindBinding("body")->mask, 0x3u);
  EXPECT_EQ(back->GetLODLevels(), (std::deque<sint32>{0, 15}));
  // Cut anywhere, the record fails and the shape keeps what it had.
  for (size_t cut = 0; cut < out.mBytes.size(); ++cut) {
    cSGMemoryReader part(reinterpret_cast<const uint8*>(out.mBytes.data()), cut);
    EXPECT_FALSE(SGReadResourceRecord(&back->GetResourcePart(), part)) << cut;
    EXPECT_NE(back->FindBinding("body"), nullptr) << cut;
  }
}

}  // namespace
