// The "_shpe" stored form against an independent writer and reader of the
// form: seeded shapes (level lists at the 16- and 32-bit limits, bindings
// whose subset names differ only in case, masks with named, unnamed and all
// groups, values at the limits) written by the shape and by the reference
// writer byte for byte, read back field by field, then damaged records
// (cuts at every byte, counts and string lengths past the record, bad
// versions) that must fail and leave the shape as it was.
#include <algorithm>
#include <bit>
#include <cctype>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "framework/core/JQCOM.h"
#include "framework/core/JQDirector.h"
#include "scenegraph/core/SGSystem.h"
#include "scenegraph/core/SGMaterialDefinition.h"
#include "scenegraph/geometry/SGGeometryDirector.h"
#include "scenegraph/materials/MaterialManager.h"
#include "persist/JQResourceKey.h"
#include "scenegraph/geometry/GeometryDataContainer.h"
#include "scenegraph/materials/NameTable.h"
#include "scenegraph/nodes/PreviewMeshes.h"
#include "scenegraph/nodes/Shape.h"
#include "scenegraph/core/tests/sg_test_support.h"
#include "scenegraph/nodes/tests/geometry_classes_support.h"
#include "scenegraph/nodes/tests/nodes_test_support.h"

namespace {

// The stream's little-endian words and base-128-length strings.
struct Out {
  std::string b;
  void u8(uint8 v) { b.push_back(char(v)); }
  void u32(uint32 v) {
    for (int i = 0; i < 4; ++i) u8(uint8(v >> (8 * i)));
  }
  void str(const std::string& s) {
    uint32 n = uint32(s.size());
    do {
      u8(uint8((n & 0x7F) | (n > 0x7F ? 0x80 : 0)));
      n >>= 7;
    } while (n);
    b += s;
  }
  void desc(const std::string& name, uint32 id, uint32 version) {
    str(name);
    u32(id);
    u32(version);
  }
};

// Where the reader found each count and string length, for the damage cases.
struct Offsets {
  std::vector<size_t> counts, strings;
};

struct In {
  const std::string& b;
  size_t at = 0;
  Offsets* marks = nullptr;
  bool ok = true;
  uint8 u8() {
    if (at >= b.size()) return ok = false, 0;
    return uint8(b[at++]);
  }
  uint32 u32() {
    uint32 v = 0;
    for (int i = 0; i < 4; ++i) v |= uint32(u8()) << (8 * i);
    return v;
  }
  uint32 count() {
    if (marks) marks->counts.push_back(at);
    return u32();
  }
  std::string str() {
    if (marks) marks->strings.push_back(at);
    uint32 n = 0;
    for (int shift = 0; ok; shift += 7) {
      const uint8 c = u8();
      n |= uint32(c & 0x7F) << shift;
      if (!(c & 0x80)) break;
    }
    if (!ok || n > b.size() - at) return ok = false, std::string();
    std::string s = b.substr(at, n);
    at += n;
    return s;
  }
};

struct Binding {
  std::string subset, material;
  bool all = false;
  std::vector<std::string> groups;
  uint32 value = 0;
  bool operator==(const Binding&) const = default;
};

// A stored shape with named geometry entries {lod, name}, as the form lays
// it out.
struct Stored {
  std::vector<sint32> levels;
  std::vector<std::pair<uint32, std::string>> entries;
  std::vector<Binding> bindings;
  bool operator==(const Stored&) const = default;
};

std::string Lower(std::string s) {
  for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// The form from its fields: descriptor at version 8, the resource block,
// the referent descriptor, the object-graph form as given, the level list,
// the named entries, the bindings.
std::string ReferenceWrite(const std::string& objectGraph, const Stored& s) {
  Out o;
  o.desc("cShape", 0xFC6EB1F7, 8);
  o.desc("cSGResource", 0, 2);
  o.str("");
  o.desc("cReferentNode", 0, 1);
  o.b += objectGraph;
  o.u32(uint32(s.levels.size()));
  for (sint32 l : s.levels) o.u32(uint32(l));
  o.u32(uint32(s.entries.size()));
  for (const auto& [lod, name] : s.entries) {
    o.u32(lod);
    o.u8(1);
    o.str(name);
  }
  o.u32(uint32(s.bindings.size()));
  for (const Binding& b : s.bindings) {
    o.str(b.subset);
    o.str(b.material);
    o.u8(b.all ? 1 : 0);
    o.u32(uint32(b.groups.size()));
    for (const std::string& g : b.groups) o.str(g);
    o.u32(b.value);
  }
  return o.b;
}

// The form read field by field; false when it does not parse to the end.
bool ReferenceRead(const std::string& bytes, size_t objectGraphSize, Stored& s, Offsets* marks) {
  In in{bytes};
  in.marks = marks;
  if (in.str() != "cShape" || in.u32() != 0xFC6EB1F7 || in.u32() != 8) return false;
  if (in.str() != "cSGResource" || in.u32() != 0 || in.u32() != 2) return false;
  in.str();
  if (in.str() != "cReferentNode" || in.u32() != 0 || in.u32() != 1) return false;
  in.at += objectGraphSize;
  const uint32 n = in.count();
  for (uint32 i = 0; i < n && in.ok; ++i) s.levels.push_back(sint32(in.u32()));
  const uint32 m = in.count();
  for (uint32 i = 0; i < m && in.ok; ++i) {
    const uint32 lod = in.u32();
    if (in.u8() != 1) return false;  // unnamed entries need the serializer
    s.entries.push_back({lod, in.str()});
  }
  const uint32 k = in.count();
  for (uint32 i = 0; i < k && in.ok; ++i) {
    Binding b;
    b.subset = in.str();
    b.material = in.str();
    b.all = in.u8() != 0;
    const uint32 g = in.count();
    for (uint32 j = 0; j < g && in.ok; ++j) b.groups.push_back(in.str());
    b.value = in.u32();
    s.bindings.push_back(b);
  }
  return in.ok && in.at == bytes.size();
}

// Loading by name through the resource manager: geometry saved by our own
// writer into the manager's segment under a plain name and its level-15
// variant.
class ShapeNameModelTest : public nodetest::GeometryByNameTest {
 protected:
  void SetUp() override {
    GeometryByNameTest::SetUp();
    SaveSpheres({"desk_top_gmnd", "deskLOD15_top_gmnd"}, "top");
  }
  // A version 8 record of one named entry at level 0, empty level list.
  static std::string Record(const std::string& objectGraph, const std::string& name) {
    Out o;
    o.desc("cShape", 0xFC6EB1F7, 8);
    o.desc("cSGResource", 0, 2);
    o.str("");
    o.desc("cReferentNode", 0, 1);
    o.b += objectGraph;
    o.u32(0);
    o.u32(1);
    o.u32(0);
    o.u8(1);
    o.str(name);
    o.u32(0);
    return o.b;
  }
};

TEST_F(ShapeNameModelTest, NamesAreFoundWithoutRegardToCaseMissingOnesAddNothingAndNodesAreShared) {
  std::string objectGraph;
  {
    cJQRefPtr<cShape> s(new cShape());
    cSGMemoryWriter w;
    ASSERT_TRUE(s->Write(w, nullptr));
    objectGraph = w.mBytes.substr(15 + 21 + 22, w.mBytes.size() - (15 + 21 + 22) - 12);
  }
  struct Case {
    const char* name;
    bool use;
    bool found;
    sint32 lod;
    const char* geometry;
  } cases[] = {
      {"desk_top_gmnd", true, true, 15, "deskLOD15_top_gmnd"},
      {"desk_top_gmnd", false, true, 0, "desk_top_gmnd"},
      {"DESK_Top_gmnd", true, true, 15, "deskLOD15_top_gmnd"},
      {"Desk_TOP_gmnd", false, true, 0, "desk_top_gmnd"},
      {"desk_leg_gmnd", true, false, 0, nullptr},
      {"desk_leg_gmnd", false, false, 0, nullptr},
  };
  for (const Case& c : cases) {
    SGShapesProvideLODSwitch(c.use ? 1 : 0);
    const std::string bytes = Record(objectGraph, c.name);
    cJQRefPtr<cShape> first(new cShape()), second(new cShape());
    for (cShape* s : {first.get(), second.get()}) {
      cSGMemoryReader in(reinterpret_cast<const uint8*>(bytes.data()), bytes.size());
      ASSERT_TRUE(s->Read(in, nullptr)) << c.name;
      // The name as stored, then its level-15 variant.
      ASSERT_EQ(s->GetGeometryNames().size(), 2u) << c.name;
      EXPECT_EQ(s->GetGeometryNames()[0].name, c.name);
      EXPECT_EQ(s->GetGeometryNames()[1].lod, 15);
    }
    if (!c.found) {
      EXPECT_TRUE(first->GetLevels().empty()) << c.name << " " << c.use;
      continue;
    }
    ASSERT_EQ(first->GetLevels().size(), 1u) << c.name << " " << c.use;
    EXPECT_EQ(first->GetLevels()[0].lod, c.lod) << c.name << " " << c.use;
    EXPECT_STREQ(first->GetLevels()[0].geometry->GetResourcePart().GetResourceName(), c.geometry)
        << c.name << " " << c.use;
    // The manager holds the node once: both shapes share it.
    ASSERT_EQ(second->GetLevels().size(), 1u);
    EXPECT_EQ(second->GetLevels()[0].geometry.get(), first->GetLevels()[0].geometry.get()) << c.name;

    // Written back as it stands: the level list with the 0 put in front,
    // the found level stored by the geometry's own name.
    Stored want;
    want.levels = {0, c.lod};
    want.entries = {{uint32(c.lod), c.geometry}};
    cSGMemoryWriter w;
    ASSERT_TRUE(first->Write(w, nullptr));
    EXPECT_EQ(w.mBytes, ReferenceWrite(objectGraph, want)) << c.name << " " << c.use;
    Stored parsed;
    ASSERT_TRUE(ReferenceRead(w.mBytes, objectGraph.size(), parsed, nullptr));
    EXPECT_EQ(parsed, want);
    // Read again: without levels of detail the record is stable; with them
    // the variant's own name is tried as level 15 ("deskLOD15LOD15_top")
    // and then as the plain level 0, which finds it.
    cJQRefPtr<cShape> third(new cShape());
    cSGMemoryReader in(reinterpret_cast<const uint8*>(w.mBytes.data()), w.mBytes.size());
    ASSERT_TRUE(third->Read(in, nullptr));
    ASSERT_EQ(third->GetLevels().size(), 1u);
    EXPECT_EQ(third->GetLevels()[0].geometry.get(), first->GetLevels()[0].geometry.get()) << c.name;
    EXPECT_EQ(third->GetLevels()[0].lod, 0);
    const std::deque<sint32> thirdLevels = c.use ? std::deque<sint32>{0, 0, 15} : std::deque<sint32>{0, 0};
    EXPECT_EQ(third->GetLODLevels(), thirdLevels);
    if (!c.use) {
      cSGMemoryWriter again;
      ASSERT_TRUE(third->Write(again, nullptr));
      EXPECT_EQ(again.mBytes, w.mBytes) << c.name;
    }
  }
}

class ShapeFormModelTest : public nodetest::GeometryClassesTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(StartClasses());
    SGShapesProvideLODSwitch(0);
    MaterialManagerInstance().Start();
    // Defined materials; an undefined one gets a stand-in of its name.
    for (const char* name : {"model_skin", "model_metal", "*mat!model_wood", "model_wood"}) {
      cJQRefPtr<cMaterialDefinition> d(new cMaterialDefinition());
      d->SetMaterialName(name);
      d->SetDefinitionName("StandardMaterial");
      MaterialManagerInstance().RegisterMaterialDefinition(d.get(), kMaterialLoaded);
    }
  }
  void TearDown() override {
    MaterialManagerInstance().Shutdown();
    SGShapesProvideLODSwitch(-1);
    StopClasses();
  }
  // The object-graph form of an empty shape as our writer makes it.
  std::string ObjectGraph() {
    cJQRefPtr<cShape> s(new cShape());
    cSGMemoryWriter w;
    EXPECT_TRUE(s->Write(w, nullptr));
    Out head;
    head.desc("cShape", 0xFC6EB1F7, 8);
    head.desc("cSGResource", 0, 2);
    head.str("");
    head.desc("cReferentNode", 0, 1);
    EXPECT_EQ(w.mBytes.compare(0, head.b.size(), head.b), 0);
    return w.mBytes.substr(head.b.size(), w.mBytes.size() - head.b.size() - 12);
  }
  static bool Read(cShape* s, const std::string& bytes) {
    cSGMemoryReader in(reinterpret_cast<const uint8*>(bytes.data()), bytes.size());
    return s->Read(in, nullptr) && in.BytesLeft() == 0;
  }

  nodetest::ProvidedFakes fakes;
};

// The registry holds four groups; bit 6 has no name.
const char* const kGroups[] = {"Practical", "Far", "Near", "Water"};

TEST_F(ShapeFormModelTest, SeededShapesMatchTheReferenceFormAndReadBackFieldByField) {
  const std::string objectGraph = ObjectGraph();
  static const sint32 kLevels[] = {0, 1, 15, 30, 31, -1, INT32_MIN, INT32_MAX, 0x7FFF, 0x8000, 0xFFFF, 0x10000};
  static const char* const kSubsets[] = {"Body", "BODY", "body", "Head", "hair_lod", "Arm"};
  static const char* const kMaterials[] = {"model_skin", "model_metal", "", "*mat!model_wood", "model_undefined"};
  static const uint32 kValues[] = {0, 1, 0xFFFF, 0x10000, 0x7FFFFFFF, 0xFFFFFFFF};
  static const uint32 kMasks[] = {1u << 0, 1u << 1, 1u << 3, 1u << 6, (1u << 1) | (1u << 3), 0xFFFFFFFFu};
  std::mt19937 rng(1221);
  for (int round = 0; round < 120; ++round) {
    fakes.groups.names.assign(std::begin(kGroups), std::end(kGroups));
    cJQRefPtr<cShape> shape(new cShape());
    // The model: the level list, and the bindings by lower-cased subset.
    std::vector<sint32> levels;
    for (uint32 i = rng() % 5; i > 0; --i) levels.push_back(kLevels[rng() % std::size(kLevels)]);
    shape->SetLODLevels(uint32(levels.size()), levels.data());
    struct Model {
      std::string material;
      uint32 mask = 0, value = 0;
    };
    std::map<std::string, Model> model;
    for (uint32 op = rng() % 7; op > 0; --op) {
      const char* subset = kSubsets[rng() % std::size(kSubsets)];
      Model& m = model[Lower(subset)];
      switch (rng() % 4) {
        case 0: {
          const char* material = kMaterials[rng() % std::size(kMaterials)];
          shape->SetMaterialBinding(material, subset);
          m.material = material;
          break;
        }
        case 1: {
          const uint32 mask = kMasks[rng() % std::size(kMasks)];
          shape->AddRenderGroupMask(mask, subset);
          m.mask |= mask;
          break;
        }
        case 2: {
          const uint32 value = kValues[rng() % std::size(kValues)];
          shape->SetBindingValue(value, subset);
          m.value = value;
          break;
        }
        default: {
          const uint32 group = rng() % 4;
          shape->AddRenderGroup(kGroups[group], subset);
          m.mask |= 1u << group;
        }
      }
    }
    ASSERT_EQ(fakes.groups.names.size(), 4u);

    // Written as the form lays it out, bindings ordered by the number of
    // the subset's name handle.
    Stored expected;
    expected.levels = levels;
    std::vector<std::pair<sint32, std::string>> order;
    for (const auto& [subset, m] : model) {
      cNameHandle handle(subset.c_str());
      order.push_back({handle.Get(), subset});
    }
    std::sort(order.begin(), order.end());
    for (const auto& [number, subset] : order) {
      const Model& m = model[subset];
      Binding b;
      b.subset = subset;
      // (An undefined material is bound to a stand-in of its name.)
      const std::string& reported = m.material;
      b.material = reported.rfind("*", 0) == 0 && reported.find('!') != std::string::npos
                       ? reported.substr(reported.find('!') + 1)
                       : reported;
      b.all = m.mask == 0xFFFFFFFFu;
      for (uint32 bit = 0; bit < 32; ++bit)
        if ((m.mask >> bit) & 1) b.groups.push_back(bit < 4 ? kGroups[bit] : "");
      b.value = m.value;
      expected.bindings.push_back(b);
    }
    cSGMemoryWriter w;
    ASSERT_TRUE(shape->Write(w, nullptr)) << round;
    const std::string bytes = w.mBytes;
    ASSERT_EQ(bytes, ReferenceWrite(objectGraph, expected)) << "round " << round;
    Stored parsed;
    Offsets marks;
    ASSERT_TRUE(ReferenceRead(bytes, objectGraph.size(), parsed, &marks)) << round;
    EXPECT_EQ(parsed, expected) << round;

    // Read back: the level list ([15] for none), each binding with what it
    // had to apply; group names for bits without a name add no group and
    // register nothing.
    cJQRefPtr<cShape> back(new cShape());
    ASSERT_TRUE(Read(back.get(), bytes)) << round;
    EXPECT_EQ(fakes.groups.names.size(), 4u) << "round " << round << ": reading registers no group";
    const std::deque<sint32> wantLevels =
        levels.empty() ? std::deque<sint32>{kDefaultLODLevel} : std::deque<sint32>(levels.begin(), levels.end());
    EXPECT_EQ(back->GetLODLevels(), wantLevels) << round;
    Stored again = expected;
    again.levels.assign(wantLevels.begin(), wantLevels.end());
    again.bindings.clear();
    for (const Binding& b : expected.bindings) {
      const cMaterialBinding* got = back->FindBinding(b.subset.c_str());
      if (b.material.empty() && b.groups.empty() && b.value == 0) {
        EXPECT_EQ(got, nullptr) << round << " " << b.subset << ": nothing stored, nothing bound";
        continue;
      }
      ASSERT_NE(got, nullptr) << round << " " << b.subset;
      uint32 mask = b.all ? 0xFFFFFFFFu : 0;
      for (const std::string& g : b.groups)
        for (uint32 i = 0; i < 4; ++i)
          if (g == kGroups[i]) mask |= 1u << i;
      EXPECT_EQ(got->mask, mask) << round << " " << b.subset;
      EXPECT_EQ(got->value, b.value) << round << " " << b.subset;
      const char* material = back->GetMaterialBindingName(b.subset.c_str());
      EXPECT_EQ(std::string(material ? material : ""), b.material) << round << " " << b.subset;
      Binding written = b;
      written.groups.clear();
      for (uint32 bit = 0; bit < 32; ++bit)
        if ((mask >> bit) & 1) written.groups.push_back(bit < 4 ? kGroups[bit] : "");
      again.bindings.push_back(written);
    }
    EXPECT_EQ(back->GetBindings().size(), again.bindings.size()) << round;
    cSGMemoryWriter w2;
    ASSERT_TRUE(back->Write(w2, nullptr));
    EXPECT_EQ(w2.mBytes, ReferenceWrite(objectGraph, again)) << "round " << round << ": written again";

    // Damage: every cut, every count and string length past the record,
    // versions outside 1 to 8. Each fails and the target keeps its state.
    cJQRefPtr<cShape> target(new cShape());
    target->SetBindingValue(3, "kept");
    const sint32 keptLevels[] = {7};
    target->SetLODLevels(1, keptLevels);
    auto expectRefused = [&](const std::string& damaged, const std::string& what) {
      EXPECT_FALSE(Read(target.get(), damaged)) << round << " " << what;
      EXPECT_EQ(target->GetBindings().size(), 1u) << round << " " << what;
      EXPECT_NE(target->FindBinding("KEPT"), nullptr) << round << " " << what;
      EXPECT_EQ(target->GetLODLevels(), std::deque<sint32>{7}) << round << " " << what;
    };
    for (size_t cut = 0; cut < bytes.size(); ++cut) expectRefused(bytes.substr(0, cut), "cut " + std::to_string(cut));
    for (size_t at : marks.counts) {
      for (uint32 huge : {0xFFFFFFFFu, 0x80000000u, 0x10000u, 0xFFFFu}) {
        std::string damaged = bytes;
        for (int i = 0; i < 4; ++i) damaged[at + i] = char(huge >> (8 * i));
        expectRefused(damaged, "count at " + std::to_string(at));
      }
    }
    for (size_t at : marks.strings) {
      std::string damaged = bytes;
      damaged.replace(at, 1, std::string("\xFF\xFF\xFF\xFF\x0F", 5));
      expectRefused(damaged, "string at " + std::to_string(at));
    }
    for (uint32 version : {0u, 9u, 0x108u, 0x80000008u, 0xFFFFFFFFu}) {
      std::string damaged = bytes;
      for (int i = 0; i < 4; ++i) damaged[1 + 6 + 4 + i] = char(version >> (8 * i));
      expectRefused(damaged, "version " + std::to_string(version));
    }
  }
}

// Subset names that differ only in case are one binding, stored under the
// lower-cased text; a mixed-case name read back finds it under any case.
TEST_F(ShapeFormModelTest, SubsetsDifferingOnlyInCaseAreOneBinding) {
  fakes.groups.names.assign(std::begin(kGroups), std::end(kGroups));
  cJQRefPtr<cShape> shape(new cShape());
  shape->SetMaterialBinding("model_skin", "Torso");
  shape->SetBindingValue(5, "TORSO");
  shape->AddRenderGroup("far", "torso");
  ASSERT_EQ(shape->GetBindings().size(), 1u);
  cSGMemoryWriter w;
  ASSERT_TRUE(shape->Write(w, nullptr));
  Stored parsed;
  ASSERT_TRUE(ReferenceRead(w.mBytes, ObjectGraph().size(), parsed, nullptr));
  ASSERT_EQ(parsed.bindings.size(), 1u);
  EXPECT_EQ(parsed.bindings[0].subset, "torso");
  EXPECT_EQ(parsed.bindings[0].groups, std::vector<std::string>{"Far"});
  EXPECT_EQ(parsed.bindings[0].value, 5u);

  // A stored record holding both cases merges them on reading.
  Stored two;
  two.levels = {0};
  two.bindings = {{"Torso", "model_skin", false, {"Near"}, 0}, {"TORSO", "", false, {"Water"}, 9}};
  cJQRefPtr<cShape> back(new cShape());
  ASSERT_TRUE(Read(back.get(), ReferenceWrite(ObjectGraph(), two)));
  ASSERT_EQ(back->GetBindings().size(), 1u);
  const cMaterialBinding* b = back->FindBinding("tOrSo");
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->mask, (1u << 2) | (1u << 3));
  EXPECT_EQ(b->value, 9u);
  EXPECT_NE(b->material.Get(), -1);
}

// A level list longer than 16 bits can count, and a binding value and
// subset name past one length byte, round trip byte for byte.
TEST_F(ShapeFormModelTest, LongLevelListsAndLongNamesRoundTrip) {
  std::vector<sint32> levels(70000);
  for (size_t i = 0; i < levels.size(); ++i) levels[i] = sint32(i * 2654435761u);
  const std::string subset(300, 'q');
  cJQRefPtr<cShape> shape(new cShape());
  shape->SetLODLevels(uint32(levels.size()), levels.data());
  shape->SetBindingValue(0xFFFFFFFFu, subset.c_str());
  Stored want;
  want.levels = levels;
  want.bindings = {{subset, "", false, {}, 0xFFFFFFFFu}};
  cSGMemoryWriter w;
  ASSERT_TRUE(shape->Write(w, nullptr));
  const std::string objectGraph = ObjectGraph();
  ASSERT_EQ(w.mBytes, ReferenceWrite(objectGraph, want));
  cJQRefPtr<cShape> back(new cShape());
  ASSERT_TRUE(Read(back.get(), w.mBytes));
  EXPECT_EQ(back->GetLODLevels(), std::deque<sint32>(levels.begin(), levels.end()));
  ASSERT_NE(back->FindBinding(subset.c_str()), nullptr);
  EXPECT_EQ(back->FindBinding(subset.c_str())->value, 0xFFFFFFFFu);
  cSGMemoryWriter again;
  ASSERT_TRUE(back->Write(again, nullptr));
  EXPECT_EQ(again.mBytes, w.mBytes);
}

// Mask bits without a registered group are written with empty names; read
// back they set no bit and register nothing, while named bits and the
// all-groups flag come back as they were.
TEST_F(ShapeFormModelTest, BitsWithoutAGroupNameReadBackAsNoGroup) {
  fakes.groups.names = {"Practical", "Far"};
  cJQRefPtr<cShape> shape(new cShape());
  shape->AddRenderGroupMask((1u << 1) | (1u << 5), "body");
  shape->AddRenderGroupMask(0xFFFFFFFFu, "all");
  shape->AddRenderGroupMask(1u << 9, "bare");
  cSGMemoryWriter w;
  ASSERT_TRUE(shape->Write(w, nullptr));
  cJQRefPtr<cShape> back(new cShape());
  ASSERT_TRUE(Read(back.get(), w.mBytes));
  EXPECT_EQ(fakes.groups.names.size(), 2u);
  ASSERT_NE(back->FindBinding("body"), nullptr);
  EXPECT_EQ(back->FindBinding("body")->mask, 1u << 1);
  ASSERT_NE(back->FindBinding("all"), nullptr);
  EXPECT_EQ(back->FindBinding("all")->mask, 0xFFFFFFFFu);
  ASSERT_NE(back->FindBinding("bare"), nullptr) << "the binding itself is kept";
  EXPECT_EQ(back->FindBinding("bare")->mask, 0u);
}

}  // namespace
