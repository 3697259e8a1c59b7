// Bound meshes of mesh overlays over the fixture's neutral face (stitching
// by mask, copy, averaged and follow entries, the candidate lists, distinct
// vertices, material overrides, numbers too large for the vertex map), and
// the skin and custom face materials (the face base layer, the overlay
// layers in bin and layer order, the appearance parameters, the names, the
// save into a package of our writer and what happens when it fails).
#include <algorithm>
#include <cctype>
#include <cstring>
#include <limits>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "character/face/tests/face_test_support.h"
#include "character/face/tests/face_materials_support.h"
#include "persist/JQResourceKey.h"
#include "scenegraph/core/SGMaterialDefinition.h"
#include "scenegraph/materials/MaterialManager.h"
#include "scenegraph/materials/TextureManager.h"

using namespace facetest;

// Named, so that the unity build keeps these apart from the other files.
namespace facematerials {

using Strings = std::vector<std::string>;

TEST(FaceBoundCandidates, ACloserCandidateDropsTheLastEntryEvenWhenTheListIsNotFull) {
  struct Case {
    std::vector<float32> before;
    float32 offered;
    std::vector<float32> after;
  };
  const Case cases[] = {
      {{}, 2.0f, {2.0f}},
      {{4.0f}, 1.0f, {1.0f}},                    // the former entry dropped
      {{1.0f}, 4.0f, {1.0f, 4.0f}},              // appended while short
      {{1.0f}, 1.0f, {1.0f, 1.0f}},              // an equal distance goes after
      {{1.0f, 3.0f}, 2.0f, {1.0f, 2.0f}},        // before 3.0, which is dropped
      {{1.0f, 2.0f, 3.0f}, 0.5f, {0.5f, 1.0f, 2.0f}},
      {{1.0f, 2.0f, 3.0f}, 3.0f, {1.0f, 2.0f, 3.0f}},  // full: dropped
      {{1.0f, 2.0f, 3.0f}, 9.0f, {1.0f, 2.0f, 3.0f}},
  };
  for (const Case& c : cases) {
    tKVFaceVector<sKVBoundCandidate> list;
    for (float32 d : c.before) list.push_back({d, 7});
    KVOfferBoundCandidate(list, 3, c.offered, 9);
    std::vector<float32> after;
    for (const auto& e : list) after.push_back(e.distance);
    EXPECT_EQ(after, c.after) << c.offered;
  }
}

TEST(FaceMaterialNames, OnlyALowerCaseFinalTxmtIsRemoved) {
  const std::pair<const char*, const char*> cases[] = {
      {"skin_face_txmt", "skin_face"}, {"skin_face_TXMT", "skin_face_TXMT"}, {"hat_Txmt", "hat_Txmt"},
      {"_txmt", ""}, {"txmt", "txmt"}, {"a_txmt_txmt", "a_txmt"}, {"", ""}};
  for (const auto& [in, out] : cases) EXPECT_EQ(KVMaterialNameLessSuffix(in), out) << in;
  EXPECT_EQ(KVMaterialNameLessSuffix(nullptr), "");
}

constexpr cKVGuid kBeard{0xBEA4D, 0, 0, 1};
constexpr uint32 kOtherGroup = 0x12345678;

// The skin catalogue's materials and overlays, a material manager and a
// texture manager the compositor uses.
class FaceMaterials : public FaceVariantsWithMaterials {
 protected:
  // A material definition of the material name saved under the resource
  // name into the scene package; its key.
  cJQResourceKey SaveMaterial(const std::string& resource, const std::string& material) {
    cJQRefPtr<cMaterialDefinition> d(new cMaterialDefinition());
    d->SetMaterialName(material.c_str());
    d->SetDefinitionName("StandardMaterial");
    const cJQResourceKey key = SaveScene(*d, resource.c_str());
    mPersist->PurgeCaches();
    return key;
  }
  static cJQResourceKey InGroup(cJQResourceKey key, uint32 group) {
    key.mnGroup = group;
    return key;
  }

  struct Override {
    const char* subset;
    cJQResourceKey key;
  };
  static cKVDescriptorOverride MakeOverride(const Override& o) {
    cKVDescriptorOverride out;
    out.SetSubset(o.subset);
    out.SetResourceKey(o.key);
    return out;
  }

  // A skin of part type 2 (bare skin) of every age.
  cJQRefPtr<cKVCharacterDescriptor> Skin(uint16 category, uint32 flags, const std::vector<Override>& overrides,
                                         uint8 gender = 3, const cKVGuid& skinTone = {}) {
    auto d = Make<cKVSkinDescriptor>(kTypeSkin);
    d->SetOutfit(2), d->SetCategory(category), d->SetSkinTone(skinTone);
    for (const Override& o : overrides) {
      cKVDescriptorOverride made = MakeOverride(o);
      d->AddOverride(made);
    }
    d->SetName("skin"), d->SetAge(0x3F), d->SetGender(gender), d->SetSpecies(1), d->SetFlags(flags);
    return cJQRefPtr<cKVCharacterDescriptor>(d.get());
  }
  cJQRefPtr<cKVCharacterDescriptor> Tattoo(const cKVGuid& family, uint32 bin, uint32 layer,
                                           const cJQResourceKey& material, const cKVGuid& hairTone = {}) {
    cJQRefPtr<cKVCharacterDescriptor> d = Overlay("tattoo", family, 1, bin, false, hairTone);
    auto* t = dynamic_cast<cKVTextureOverlayDescriptor*>(d.get());
    t->SetLayer(layer), t->SetMaterialKey(material);
    return d;
  }
  cJQRefPtr<cKVCharacterDescriptor> MeshOverlay(const cKVGuid& family, const cJQResourceKey& shape,
                                                const cJQResourceKey& mask, uint16 category = 0x1234,
                                                const std::vector<Override>& overrides = {}) {
    cJQRefPtr<cKVCharacterDescriptor> d = Overlay("beard", family, 2, 7, true);
    auto* m = dynamic_cast<cKVMeshOverlayDescriptor*>(d.get());
    m->SetShapeKey(shape), m->SetMaskShapeKey(mask), m->SetCategory(category);
    for (const Override& o : overrides) {
      cKVDescriptorOverride made = MakeOverride(o);
      m->AddOverride(made);
    }
    return d;
  }

  void Push(const cKVGuid& family, bool on) {
    mFace->Tables().blendStack.push_back({GuidText(family), kBlendOverlay, 0, on ? 1.0f : 0.0f, {}});
  }
  cMaterialDefinition* Definition(const char* name) {
    cMaterialInfo info;
    return mMaterials->GetMaterialInfo(&info, mMaterials->GetMaterialHandle(name))->definition;
  }
  std::string Param(const char* material, const char* name) {
    cMaterialDefinition* d = Definition(material);
    const char* v = d ? d->FindParameterValue(name) : nullptr;
    return v ? v : "<none>";
  }
  static std::string Text(const char* name) { return name ? name : "<null>"; }

};

// ---------------------------------------------------------------- bound meshes

// The overlay: o0 0.0009 above the quad's first corner, o1 on its last
// corner, o2 over the quad's middle, o3 near the chin; six indices over the
// four positions.
std::vector<FaceGroup> BeardGroups() {
  FaceGroup g{{{0, 0, 0.0009f, 0, 0, 1, 0, 0},
               {1, 1, 0, 0, 0, 1, 0, 0},
               {0.5f, 0.5f, 0.5f, 0, 0, 1, 0, 0},
               {1, 0, 1.9f, 0, 0, 1, 0, 0}},
              {0, 1, 2, 3, 1, 0}};
  return {g};
}
// A mask over the same positions with the alphas given.
std::vector<FaceGroup> MaskGroups(const std::vector<uint32>& alphas) {
  std::vector<FaceGroup> groups = BeardGroups();
  groups[0].colours = true;
  groups[0].indices = {0, 1, 2, 3};
  for (size_t k = 0; k < 4; ++k) groups[0].vertices[k].colour = (alphas[k] << 24) | 0x00FFFFFFu;
  return groups;
}

uint32 FaceEntry(uint32 group, uint32 index, uint32 flags = 0) { return (index << 16) | (group << 2) | flags; }
uint32 FollowEntry(uint32 vertex) { return (vertex << 16) | kBoundVertexFollow; }
std::vector<std::pair<uint16, uint32>> Map(const sKVBoundMesh& mesh) {
  std::vector<std::pair<uint16, uint32>> out;
  for (const sKVBoundVertex& e : mesh.vertexMap) out.emplace_back(e.vertex, e.flags);
  return out;
}

TEST_F(FaceMaterials, WithoutAMaskEveryOverlayVertexIsStitched) {
  const cJQResourceKey hat = SaveMaterial("hat_txmt", "hatMaterial");
  const cJQResourceKey cap = SaveMaterial("cap_TXMT", "capMaterial");
  WriteStandardCatalog(false, {MeshOverlay(kBeard, SaveShape("beard", BeardGroups()), {}, 0x1234,
                                           {{"hat", InGroup(hat, kOtherGroup)},  // found by the retry
                                            {"cap", cap},
                                            {"lost", {0x49596978, kOtherGroup, 1, 2}}})});
  cKVFaceVariant& v = Adult();
  mFace->BuildBoundMesh({GuidText(kBeard), kBlendOverlay, 0, 1.0f, {}}, v);
  ASSERT_EQ(v.boundMeshes.size(), 1u);
  const sKVBoundMesh& mesh = v.boundMeshes[0];
  // Four distinct vertices; six indices.
  ASSERT_EQ(mesh.base.size(), 4u);
  EXPECT_EQ(mesh.base[3], (sKVFacePoint{1, 0, 1.9f}));
  EXPECT_EQ(mesh.output, mesh.base);
  EXPECT_EQ(std::vector<uint16>(mesh.indices.begin(), mesh.indices.end()), (std::vector<uint16>{0, 1, 2, 3, 1, 0}));
  EXPECT_EQ(std::vector<uint32>(mesh.placements.begin(), mesh.placements.end()),
            (std::vector<uint32>{0x00000, 0x10000, 0x20000, 0x30000}));
  EXPECT_EQ(std::vector<uint8>(mesh.marks.begin(), mesh.marks.end()), (std::vector<uint8>{1, 1, 1, 1}));
  EXPECT_EQ(mesh.category, 0x1234u);
  ASSERT_TRUE(mesh.shape);
  // The face records, first of each position: quad corners (0,0) (0,1)
  // (0,2) (0,5), chin corners (2,0) (2,1) (2,2).
  EXPECT_EQ(Map(mesh), (std::vector<std::pair<uint16, uint32>>{
                           {0, FaceEntry(0, 0, kBoundVertexCopy)},  // 0.0009 away: one copy entry
                           {1, FaceEntry(0, 5, kBoundVertexCopy)},
                           // Equal distances: the first three; the fourth finds the list full.
                           {2, FaceEntry(0, 0)}, {2, FaceEntry(0, 1)}, {2, FaceEntry(0, 2)},
                           // Each closer record dropped the last entry: 4.61, 3.61, 5.61, 4.61,
                           // 1.01, 0.01, 2.01 leave 0.01, 1.01, 2.01.
                           {3, FaceEntry(2, 1)}, {3, FaceEntry(2, 0)}, {3, FaceEntry(2, 2)}}));
  // Overrides: the resource name less a final "_txmt" of that spelling; a
  // material that cannot be had binds none.
  EXPECT_EQ(Text(mesh.shape->GetMaterialBindingName("hat")), "hat");
  // The manager spells material names in lower case; the ending stayed.
  EXPECT_EQ(Text(mesh.shape->GetMaterialBindingName("cap")), "cap_txmt");
  ASSERT_NE(mesh.shape->FindBinding("lost"), nullptr);
  EXPECT_EQ(mesh.shape->GetMaterialBindingName("lost"), nullptr);
}

TEST_F(FaceMaterials, MaskAlphaAbove128StitchesAndTheOthersFollow) {
  WriteStandardCatalog(false, {MeshOverlay(kBeard, SaveShape("beard", BeardGroups()),
                                           SaveShape("mask", MaskGroups({128, 255, 127, 0}))),
                               MeshOverlay({7, 7, 7, 7}, SaveShape("beard2", BeardGroups()),
                                           SaveShape("mask2", MaskGroups({127, 127, 0, 3})))});
  cKVFaceVariant& v = Adult();
  mFace->BuildBoundMesh({GuidText(kBeard), kBlendOverlay, 0, 1.0f, {}}, v);
  ASSERT_EQ(v.boundMeshes.size(), 1u);
  EXPECT_EQ(std::vector<uint8>(v.boundMeshes[0].marks.begin(), v.boundMeshes[0].marks.end()),
            (std::vector<uint8>{1, 1, 0, 0}));
  EXPECT_EQ(Map(v.boundMeshes[0]), (std::vector<std::pair<uint16, uint32>>{{0, FaceEntry(0, 0, kBoundVertexCopy)},
                                                                          {1, FaceEntry(0, 5, kBoundVertexCopy)},
                                                                          {2, FollowEntry(0)},
                                                                          {2, FollowEntry(1)},
                                                                          {3, FollowEntry(0)},
                                                                          {3, FollowEntry(1)}}));
  // No opaque mask vertex: nothing is stitched, so nothing is placed and no
  // vertex has an entry; the record is still made.
  mFace->BuildBoundMesh({GuidText(cKVGuid{7, 7, 7, 7}), kBlendOverlay, 0, 1.0f, {}}, v);
  ASSERT_EQ(v.boundMeshes.size(), 2u);
  EXPECT_EQ(v.boundMeshes[1].base.size(), 4u);
  EXPECT_EQ(std::vector<uint8>(v.boundMeshes[1].marks.begin(), v.boundMeshes[1].marks.end()),
            (std::vector<uint8>{0, 0, 0, 0}));
  EXPECT_TRUE(v.boundMeshes[1].vertexMap.empty());

  // The transfer moves the stitched vertices with the face and the others
  // with them.
  for (auto& r : v.groups[0]) r.position[2] += 1.0f;
  mFace->TransferFaceVertices(v, v.boundMeshes[0]);
  EXPECT_FLOAT_EQ(v.boundMeshes[0].output[0].z, 1.0f);
  EXPECT_NEAR(v.boundMeshes[0].output[2].z, 1.5f, 0.001f);
  EXPECT_NEAR(v.boundMeshes[0].output[3].z, 2.9f, 0.001f);
}

TEST_F(FaceMaterials, OverlaysThatCannotBeBoundMakeNoRecord) {
  cJQRefPtr<cShape> bare(new cShape());
  const cJQResourceKey noLevels = SaveScene(bare->GetResourcePart(), "bare_shpe");
  mPersist->PurgeCaches();
  const cJQResourceKey beard = SaveShape("beard", BeardGroups());
  const cKVGuid noShape{1, 1, 1, 1}, levelless{2, 2, 2, 2}, levellessMask{3, 3, 3, 3};
  WriteStandardCatalog(false, {MeshOverlay(noShape, {0xFC6EB1F7, 5, 5, 5}, {}),
                               MeshOverlay(levelless, noLevels, {}), MeshOverlay(levellessMask, beard, noLevels)});
  cKVFaceVariant& v = Adult();
  for (const cKVGuid& family : {cKVGuid{9, 9, 9, 9}, noShape, levelless, levellessMask})
    mFace->BuildBoundMesh({GuidText(family), kBlendOverlay, 0, 1.0f, {}}, v);
  EXPECT_TRUE(v.boundMeshes.empty());
}

TEST_F(FaceMaterials, NumbersTooLargeForTheVertexMapMakeNoRecord) {
  // 70,000 distinct positions in two groups: distinct numbers past 16 bits.
  std::vector<FaceGroup> many(2);
  for (uint32 k = 0; k < 70000; ++k) {
    FaceGroup& g = many[k / 35000];
    g.indices.push_back(uint16(g.vertices.size()));
    g.vertices.push_back({float32(k), 5, 5, 0, 0, 1, 0, 0});
  }
  many[0].normals = many[1].normals = false;
  const cKVGuid large{4, 4, 4, 4};
  WriteStandardCatalog(false, {MeshOverlay(kBeard, SaveShape("beard", BeardGroups()), {}),
                               MeshOverlay(large, SaveShape("many", many), {})});
  mFace->BuildBoundMesh({GuidText(large), kBlendOverlay, 0, 1.0f, {}}, Adult());
  EXPECT_TRUE(Adult().boundMeshes.empty());

  // A face of 300 groups of one record each: a candidate in group 256 or
  // later cannot be named; one nearer the first groups can.
  cKVFaceVariant wide(3, 0, 0);
  wide.groups.resize(300);
  for (uint32 g = 0; g < 300; ++g) {
    sKVFaceVertex r;
    r.base[0] = r.position[0] = float32(g) - 299.0f;  // the last group at x = 0
    r.positionItem = uint16(g);
    wide.groups[g].push_back(r);
  }
  const sKVBlendEntry entry{GuidText(kBeard), kBlendOverlay, 0, 1.0f, {}};
  mFace->BuildBoundMesh(entry, wide);
  EXPECT_TRUE(wide.boundMeshes.empty());
  for (uint32 g = 0; g < 300; ++g) wide.groups[g][0].base[0] = float32(g);  // the first group at x = 0
  mFace->BuildBoundMesh(entry, wide);
  ASSERT_EQ(wide.boundMeshes.size(), 1u);
  EXPECT_EQ(wide.boundMeshes[0].vertexMap.front().flags, FaceEntry(0, 0, kBoundVertexCopy));
}

// ---------------------------------------------------------------- skin materials

constexpr cKVGuid kT1{0x71, 0, 0, 1}, kT2{0x72, 0, 0, 2}, kT3{0x73, 0, 0, 3}, kT4{0x74, 0, 0, 4},
    kT5{0x75, 0, 0, 5}, kLost{0x76, 0, 0, 6}, kProxied{0x77, 0, 0, 7}, kDefaulted{0x78, 0, 0, 8};
constexpr cKVGuid kHair{0x4A, 1, 2, 3}, kProxy{0x50, 1, 2, 3};

class FaceSkinMaterials : public FaceMaterials {
 protected:
  // Skins: one of category 0 and one flagged 0x08 (both passed over), one
  // without overrides, then the chosen one, whose "FACE" override names a
  // material of another group that only the default group has. Overlays
  // tat1 to tat5 of layers 3, 1, 2, 5, 1 in bins 1, 2, 3, 1, 4, one whose
  // material is missing, one found by the hair tone's proxy and one by the
  // default hair tone.
  void WriteSkinCatalog(std::vector<cJQRefPtr<cKVCharacterDescriptor>> more = {}) {
    const cJQResourceKey face = SaveMaterial("skin_face_txmt", "skin_face_txmt");
    const cJQResourceKey wrong = SaveMaterial("wrong_txmt", "wrong");
    std::vector<cJQRefPtr<cKVCharacterDescriptor>> d{
        Skin(0, 0, {{"face", wrong}}),
        Skin(128, 0x08, {{"face", wrong}}),
        Skin(128 | 1, 0, {}),
        Skin(128, 0, {{"body", wrong}, {"FACE", InGroup(face, kOtherGroup)}, {"face", wrong}}),
        Tattoo(kT1, 1, 3, SaveMaterial("tat1_txmt", "tat1")),
        Tattoo(kT2, 2, 1, SaveMaterial("tat2_txmt", "tat2")),
        Tattoo(kT3, 3, 2, SaveMaterial("tat3_txmt", "tat3")),
        Tattoo(kT4, 1, 5, SaveMaterial("tat4_txmt", "tat4")),
        Tattoo(kT5, 4, 1, SaveMaterial("tat5_txmt", "tat5")),
        Tattoo(kLost, 5, 1, {0x49596978, kOtherGroup, 99, 99}),
        Tattoo(kProxied, 6, 9, SaveMaterial("proxied_txmt", "proxied"), kProxy),
        Tattoo(kDefaulted, 7, 9, SaveMaterial("defaulted_txmt", "defaulted"), cKVGuid{1, 0, 0, 0}),
        HairTone("hair", kHair, kProxy)};
    for (auto& m : more) d.push_back(m);
    WriteStandardCatalog(false, d);
    mFace->SetHairTone(kHair);
  }
  std::string Build(const std::vector<std::pair<cKVGuid, bool>>& stack, sint32 age = 3, sint32 gender = 0) {
    mFace->Tables().blendStack.clear();
    for (const auto& [family, on] : stack) Push(family, on);
    return Text(mFace->BuildSkinMaterial(age, gender, 0));
  }
};

TEST_F(FaceSkinMaterials, LayersInBinAndLayerOrder) {
  WriteSkinCatalog();
  struct Case {
    std::vector<std::pair<cKVGuid, bool>> stack;
    std::string composite;
  };
  const Case cases[] = {
      {{}, "skin_face"},
      {{{kT1, true}, {kT2, true}, {kT3, true}}, "skin_face_tat2_tat3_tat1"},  // layers 3, 1, 2
      {{{kT1, true}, {kT2, true}, {kT4, true}}, "skin_face_tat2_tat4"},      // tat4 takes bin 1
      {{{kT5, true}, {kT2, true}}, "skin_face_tat5_tat2"},                    // equal layers: bin order
      {{{kT1, true}, {kT1, false}}, "skin_face"},                             // on, then off
      {{{kT2, false}, {kT2, true}}, "skin_face_tat2"},                        // off, then on
      {{{kLost, true}, {cKVGuid{0xDEAD, 0, 0, 0}, true}, {kT3, true}}, "skin_face_tat3"},
      {{{kProxied, true}, {kDefaulted, true}}, "skin_face_proxied_defaulted"},
  };
  for (const Case& c : cases) EXPECT_EQ(Build(c.stack), c.composite);
}

TEST_F(FaceSkinMaterials, TheCompositeIsStampedWithTheFaceAppearance) {
  WriteSkinCatalog();
  const cKVGuid skinTone{0x5C, 0, 0, 1};
  mFace->SetSkinTone(skinTone);
  ASSERT_EQ(Build({{kT2, false}, {kT2, true}, {kLost, true}, {kT1, true}, {kT1, false}}), "skin_face_tat2");
  const char* c = "skin_face_tat2";
  EXPECT_EQ(Param(c, "paramAge"), "3");
  EXPECT_EQ(Param(c, "paramGender"), "0");
  // Every entry of an overlay that is on counts, with a comma after it;
  // an overlay without a layer counts too.
  EXPECT_EQ(Param(c, "cafNumOverlays"), "3");
  EXPECT_EQ(Param(c, "cafOverlay0"), GuidText(kT2) + ",");
  EXPECT_EQ(Param(c, "cafOverlay1"), GuidText(kT2) + ",");
  EXPECT_EQ(Param(c, "cafOverlay2"), GuidText(kLost) + ",");
  EXPECT_EQ(Param(c, "cafOverlay3"), "<none>");
  EXPECT_EQ(Param(c, "cafHairTone"), FamilyName(kHair));
  EXPECT_EQ(Param(c, "cafSkinTone"), FamilyName(skinTone));
  // The appearance reads back onto the blend stack.
  mFace->ApplyMaterialAppearance(c, true);
  EXPECT_EQ(mFace->GetBlendStackSize(), 2u);
  EXPECT_EQ(mFace->GetSkinTone(), skinTone);
}

TEST_F(FaceSkinMaterials, TheFaceBaseFollowsAgeGenderAndTheDefaultSkinTone) {
  const cJQResourceKey male = SaveMaterial("male_txmt", "male_face");
  const cJQResourceKey female = SaveMaterial("female_txmt", "female_face");
  const cJQResourceKey fallback = SaveMaterial("fallback_txmt", "fallback_face");
  const cKVGuid tone{0x70, 0, 0, 0}, defaultTone{2, 0, 0, 0};
  WriteStandardCatalog(false, {Skin(128, 0, {{"face", male}}, 2, tone), Skin(128, 0, {{"face", female}}, 1, tone),
                               // Found only through the default skin tone, and then unfiltered.
                               Skin(0, 0x08, {{"face", fallback}}, 3, defaultTone)});
  mFace->SetSkinTone(tone);
  EXPECT_EQ(Text(mFace->BuildSkinMaterial(3, 0, 0)), "male_face");
  EXPECT_EQ(Text(mFace->BuildSkinMaterial(3, 2, 0)), "male_face");
  EXPECT_EQ(Param("male_face", "paramGender"), "2");
  EXPECT_EQ(Text(mFace->BuildSkinMaterial(3, 1, 0)), "female_face");
  // Age index 6 asks with age flag 0: no skin, no face base, no composite.
  EXPECT_EQ(Text(mFace->BuildSkinMaterial(6, 0, 0)), "<null>");
  mFace->SetSkinTone({0x71, 0, 0, 0});
  EXPECT_EQ(Text(mFace->BuildSkinMaterial(3, 0, 0)), "fallback_face");
}

TEST_F(FaceSkinMaterials, BoundMeshesAreBuiltAgainForEveryLevel) {
  WriteSkinCatalog({MeshOverlay(kBeard, SaveShape("beard", BeardGroups()), {})});
  Build({{kBeard, true}});
  EXPECT_EQ(Adult().boundMeshes.size(), 1u);
  Build({{kBeard, true}, {kBeard, true}});
  EXPECT_EQ(Adult().boundMeshes.size(), 2u);
  Build({{kBeard, true}, {kBeard, false}});
  EXPECT_TRUE(Adult().boundMeshes.empty());
}

// Seeded blend stacks against a reference of the layers worked out here:
// overlay entries switched on and off by values around 0.5 (NaN among
// them), the same family spelt in upper case, modifier and marker entries
// of an overlay's name (which switch nothing), overlays without a catalogue
// answer or without a material, and the two hair-tone fallbacks. The
// composite is the face base followed by one layer per bin (the overlay
// met last), in layer order with ties in bin order; "cafNumOverlays"
// counts every entry of an overlay that is on, and "cafOverlay"i names it.
TEST_F(FaceSkinMaterials, SeededStacksMatchAReferenceOfTheLayers) {
  WriteSkinCatalog();
  struct Known {
    cKVGuid family;
    uint32 bin, layer;
    const char* layerName;  // null: no material
  };
  const Known known[] = {{kT1, 1, 3, "tat1"},          {kT2, 2, 1, "tat2"},         {kT3, 3, 2, "tat3"},
                         {kT4, 1, 5, "tat4"},          {kT5, 4, 1, "tat5"},         {kLost, 5, 1, nullptr},
                         {kProxied, 6, 9, "proxied"},  {kDefaulted, 7, 9, "defaulted"}};
  const cKVGuid unknown{0xDEAD, 0, 0, 0};
  const float32 values[] = {1.0f, 0.0f, 0.5f, 0.50001f, -1.0f, std::numeric_limits<float32>::quiet_NaN(), 0.75f};
  auto lower = [](std::string t) {
    for (char& c : t) c = char(std::tolower(static_cast<unsigned char>(c)));
    return t;
  };
  for (uint32 seed = 1; seed <= 60; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    auto& stack = mFace->Tables().blendStack;
    stack.clear();
    const size_t n = random() % 13;
    for (size_t k = 0; k < n; ++k) {
      const size_t which = random() % (std::size(known) + 1);
      std::string name = GuidText(which < std::size(known) ? known[which].family : unknown);
      if (random() % 4 == 0)
        for (char& c : name) c = char(std::toupper(static_cast<unsigned char>(c)));
      const sint32 kind = random() % 6 == 0 ? kBlendModifier : random() % 8 == 0 ? kBlendMarker : kBlendOverlay;
      stack.push_back({name, kind, 0, values[random() % std::size(values)], {}});
    }

    // The reference.
    std::map<std::string, bool> on;
    for (const sKVBlendEntry& e : stack)
      if (e.kind == kBlendOverlay) on[lower(e.name)] = e.value > 0.5f;
    std::vector<std::string> names;
    std::vector<uint32> binOrder;
    std::map<uint32, const Known*> byBin;
    for (const sKVBlendEntry& e : stack) {
      if (e.kind != kBlendOverlay || !on[lower(e.name)]) continue;
      names.push_back(e.name + ",");
      for (const Known& k : known)
        if (lower(GuidText(k.family)) == lower(e.name)) {
          if (!byBin.count(k.bin)) binOrder.push_back(k.bin);
          byBin[k.bin] = &k;
        }
    }
    std::vector<const Known*> sorted;
    for (uint32 bin : binOrder) sorted.push_back(byBin[bin]);
    std::stable_sort(sorted.begin(), sorted.end(), [](const Known* a, const Known* b) { return a->layer < b->layer; });
    std::string composite = "skin_face";
    for (const Known* k : sorted)
      if (k->layerName) composite += std::string("_") + k->layerName;

    const char* built = mFace->BuildSkinMaterial(3, 0, 0);
    ASSERT_NE(built, nullptr);
    EXPECT_EQ(std::string(built), composite);
    EXPECT_EQ(Param(built, "cafNumOverlays"), std::to_string(names.size()));
    for (size_t i = 0; i < names.size(); ++i)
      EXPECT_EQ(Param(built, ("cafOverlay" + std::to_string(i)).c_str()), names[i]) << i;
  }
}

// ---------------------------------------------------------------- custom face materials

class FaceCustomMaterials : public FaceSkinMaterials {
 protected:
  void SetUp() override {
    FaceSkinMaterials::SetUp();
    if (HasFatalFailure()) return;
    WriteSkinCatalog();
    mFace->Tables().blendStack.clear();
    Push(kT2, true);
    Push(kProxied, true);  // no proxy fallback here: no layer
    mFace->SetCustomFaceCounter(0x1f);
  }
  void Source(const char* name, const char* type, const std::vector<std::pair<const char*, const char*>>& params) {
    cJQRefPtr<cMaterialDefinition> d(new cMaterialDefinition());
    d->SetMaterialName(name);
    d->SetDefinitionName(type);
    for (const auto& [key, value] : params) d->SetParameter(key, value);
    mMaterials->RegisterMaterialDefinition(d.get(), 2);
  }
  // A package of our writer at the path under the tree, opened.
  cJQRefPtr<cJQDBSegmentPackedFile> Package(const std::string& relative, bool write) {
    cJQRefPtr<cJQDBSegmentPackedFile> p(new cJQDBSegmentPackedFile());
    p->Init();
    p->SetPath(cJQString(Path(relative).c_str()));
    EXPECT_TRUE(p->Open(true, write)) << relative;
    return p;
  }
  // The material definition of the resource name, read from a package.
  cJQRefPtr<cMaterialDefinition> ReadBack(const std::string& relative, const std::string& resourceName) {
    cJQRefPtr<cJQDBSegmentPackedFile> p = Package(relative, false);
    mPersist->AddSegment(p.get());
    mExtraSegments.push_back(cJQRefPtr<cJQDBSegment>(p.get()));
    cJQRefPtr<cMaterialDefinition> d;
    void* out = nullptr;
    const cJQResourceKey key = ResourceKeyFromName(resourceName.c_str(), 0, nullptr);
    if (mPersist->GetResource(key, kIIDMaterialDefinition, &out) && out)
      d.Attach(static_cast<cMaterialDefinition*>(static_cast<cIJQUnknown*>(out)));
    return d;
  }
};

TEST_F(FaceCustomMaterials, ACustomFaceMaterialIsSavedIntoAPackageAndReadBack) {
  Source("look", "qelSKIN", {{"paramAge", " 4"}, {"paramGender", "1x"}, {"cafNumOverlays", "2"},
                             {"cafOverlay0", "a,"}, {"cafOverlay1", "b,"}, {"cafOverlay2", "past the count"}});
  Source("ss_customFace_0x20_4_1_cmpm", "StandardMaterial", {});  // the first name is taken
  cJQRefPtr<cJQDBSegmentPackedFile> package = Package("User/Faces.package", true);
  // Material names are spelled in lower case by the manager; the resource
  // name keeps the case.
  const std::string name = "ss_customFace_0x21_4_1_cmpm";
  EXPECT_STRCASEEQ(mFace->BuildCustomFaceMaterial("look", package.get(), nullptr, kDefaultResourceGroup, 0),
                   name.c_str());
  EXPECT_EQ(mFace->GetCustomFaceCounter(), 0x21u);
  // Registered with the flags 2, a clone of the composite of the current face.
  cMaterialDefinition* clone = Definition(name.c_str());
  ASSERT_NE(clone, nullptr);
  EXPECT_EQ(mMaterials->GetEntry(mMaterials->GetMaterialHandle(name.c_str()))->flags, 2u);
  EXPECT_EQ(Text(clone->GetDefinitionName()), "QelSkin");
  EXPECT_EQ(Param(name.c_str(), "eyeGizmoEnable"), "true");
  EXPECT_EQ(Param(name.c_str(), "cafNumOverlays"), "2");
  EXPECT_EQ(Param(name.c_str(), "cafOverlay1"), "b,");
  EXPECT_EQ(Param(name.c_str(), "cafOverlay2"), "<none>");
  EXPECT_EQ(Param(name.c_str(), "numTexturesToComposite"), "2");  // skin_face and tat2
  // The resource manager's caches keep nothing of it.
  const cJQResourceKey key = ResourceKeyFromName((name + "_txmt").c_str(), 0, nullptr);
  EXPECT_FALSE(mPersist->GetResourceManager()->IsResourceCached(key));
  ASSERT_TRUE(package->Flush());
  package->Close();

  cJQRefPtr<cMaterialDefinition> stored = ReadBack("User/Faces.package", name + "_txmt");
  ASSERT_TRUE(stored);
  EXPECT_STRCASEEQ(stored->GetMaterialName(), name.c_str());
  EXPECT_EQ(Text(stored->GetResourceName()), name + "_txmt");
  EXPECT_EQ(Text(stored->FindParameterValue("cafOverlay0")), "a,");
  EXPECT_EQ(Text(stored->FindParameterValue("eyeGizmoEnable")), "true");
}

TEST_F(FaceCustomMaterials, NamesGivenAndResourceNamesOfGroups) {
  Source("look", "QelSkin", {{"paramAge", "3"}, {"paramGender", "0"}});
  cJQRefPtr<cJQDBSegmentPackedFile> package = Package("User/Groups.package", true);
  struct Case {
    uint32 group;
    const char* name;
    std::string resource;
  };
  const Case cases[] = {{kDefaultResourceGroup, "plain", "plain_txmt"},
                        {0, "zero", "zero_txmt"},
                        {0xABCD, "grouped", "#0x0000abcd!grouped_txmt"}};
  for (const Case& c : cases)
    EXPECT_STRCASEEQ(mFace->BuildCustomFaceMaterial("look", package.get(), c.name, c.group, 0), c.name);
  EXPECT_EQ(mFace->GetCustomFaceCounter(), 0x1fu);  // names given: the counter stays
  // A source without "cafNumOverlays" gives "0" and no overlays.
  EXPECT_EQ(Param("plain", "cafNumOverlays"), "0");
  EXPECT_EQ(Param("plain", "cafOverlay0"), "<none>");
  ASSERT_TRUE(package->Flush());
  package->Close();
  for (const Case& c : cases) {
    cJQRefPtr<cMaterialDefinition> stored = ReadBack("User/Groups.package", c.resource);
    ASSERT_TRUE(stored) << c.resource;
    EXPECT_EQ(Text(stored->GetResourceName()), c.resource);
  }
}

TEST_F(FaceCustomMaterials, SourcesThatCannotBeCopiedAndFailingSavesGiveNull) {
  Source("standard", "StandardMaterial", {{"paramAge", "3"}, {"paramGender", "0"}});
  Source("noAge", "QelSkin", {{"paramGender", "0"}});
  Source("noGender", "QelSkin", {{"paramAge", "3"}});
  Source("gap", "QelSkin", {{"paramAge", "3"}, {"paramGender", "0"}, {"cafNumOverlays", "2"}, {"cafOverlay1", "b,"}});
  Source("huge", "QelSkin", {{"paramAge", "3"}, {"paramGender", "0"}, {"cafNumOverlays", "2000000000"},
                             {"cafOverlay0", "a,"}});
  Source("good", "QelSkin", {{"paramAge", "3"}, {"paramGender", "0"}});
  cJQRefPtr<cJQDBSegmentPackedFile> package = Package("User/Faces.package", true);
  for (const char* source : {"unknown", "standard", "noAge", "noGender", "gap", "huge"}) {
    EXPECT_EQ(mFace->BuildCustomFaceMaterial(source, package.get(), nullptr, kDefaultResourceGroup, 0), nullptr)
        << source;
  }
  EXPECT_EQ(mFace->BuildCustomFaceMaterial(nullptr, package.get(), nullptr, kDefaultResourceGroup, 0), nullptr);
  EXPECT_EQ(mFace->GetCustomFaceCounter(), 0x1fu);  // nothing was built
  // No segment, or one that cannot be written: null, and nothing cached.
  EXPECT_EQ(mFace->BuildCustomFaceMaterial("good", nullptr, nullptr, kDefaultResourceGroup, 0), nullptr);
  ASSERT_TRUE(package->Flush());
  package->Close();
  cJQRefPtr<cJQDBSegmentPackedFile> readOnly = Package("User/Faces.package", false);
  EXPECT_EQ(mFace->BuildCustomFaceMaterial("good", readOnly.get(), "kept", kDefaultResourceGroup, 0), nullptr);
  EXPECT_FALSE(mPersist->GetResourceManager()->IsResourceCached(ResourceKeyFromName("kept_txmt", 0, nullptr)));
  readOnly->Close();
  // With a writable segment the same source builds.
  cJQRefPtr<cJQDBSegmentPackedFile> writable = Package("User/Faces.package", true);
  EXPECT_STRCASEEQ(mFace->BuildCustomFaceMaterial("good", writable.get(), nullptr, kDefaultResourceGroup, 0),
                   "ss_customFace_0x21_3_0_cmpm");
  writable->Close();
}

}  // namespace facematerials
