// The face put onto a character's model, random characters, age skins baked
// into a package of our own writer and aged copies: over the face tests'
// catalogue (neutral faces, regions and an archetype of our own geometry),
// with skeletons of our own held in the resource caches, a face system and
// a character package.
#include <gtest/gtest.h>

#include <filesystem>
#include <algorithm>
#include <cctype>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "anim/runtime/ChoreoInterfaces.h"
#include "character/KVCharacterDescription.h"
#include "character/KVCharacterResourceFactory.h"
#include "character/KVCharacterSearch.h"
#include "character/face/KVFaceResource.h"
#include "character/face/tests/face_materials_support.h"
#include "framework/core/JQNodeIds.h"
#include "framework/core/JQRandom.h"
#include "scenegraph/core/SGExtension.h"
#include "scenegraph/core/SGTransformNode.h"
#include "scenegraph/core/SGMaterialDefinition.h"
#include "scenegraph/materials/MaterialManager.h"
#include "scenegraph/nodes/PreviewMeshes.h"
#include "scenegraph/materials/TextureManager.h"
#include "scenegraph/nodes/ResourceNode.h"
#include "scenegraph/nodes/ShapeRefNode.h"
#include "scenegraph/nodes/SkinAttachment.h"

namespace face_age_test {

using namespace facetest;

// The character package's group, as the persistence system gives it.
uint32 kGroup = 0;
constexpr uint8 kToddler = 0x01, kChild = 0x02, kTeen = 0x04, kAdult = 0x08, kElder = 0x10, kBaby = 0x20;
constexpr uint8 kMale = 2, kFemale = 1;
constexpr uint16 kCasual1 = 1, kSkinCategory = 128;

cKVGuid G(uint32 d0) { return {d0, 0, 0, 0}; }

cJQResourceKey NameKey(const std::string& name, uint32 type = 0) {
  cJQResourceKey key;
  ParseResourceName(key, name.c_str(), type, nullptr);
  return key;
}
std::string GroupedName(const std::string& name) {
  char text[32];
  std::snprintf(text, sizeof text, "#0x%08x!", kGroup);
  return text + name;
}

// An extension that answers the animation outlets' id.
class cOutletExtension final : public cExtension {
 public:
  bool QueryInterface(uint32 iid, void** out) override {
    if (out && iid == kIIDChannelUberOutlet) {
      *out = static_cast<cINodeExtension*>(this);
      AddRef();
      return true;
    }
    return cExtension::QueryInterface(iid, out);
  }
  cINodeExtension* Clone() override { return new cOutletExtension(); }
  const char* GetKeyName() override { return "outlet"; }
  cSGClassDescriptor GetClassDescriptor() const override { return {"cOutletExtension", 0x0BB901DB, 1}; }
  bool Read(cISGResourceReader&) override { return false; }
};

// A package whose records of one type cannot be created or written once
// `refused` is set.
class cRefusingPackage final : public cJQDBSegmentPackedFile {
 public:
  uint32 refused = 0;

 protected:
  bool DoCreateRecord(const cJQResourceKey& key, cJQDBRecord** out) override {
    return key.mnType != refused && cJQDBSegmentPackedFile::DoCreateRecord(key, out);
  }
  bool DoOpenRecord(const cJQResourceKey& key, cJQDBRecord** out, uint32 access) override {
    return (access == 1 || key.mnType != refused) && cJQDBSegmentPackedFile::DoOpenRecord(key, out, access);
  }
};

class FaceAge : public FaceVariantsWithMaterials {
 protected:
  void SetUp() override {
    FaceVariantsWithMaterials::SetUp();
    if (HasFatalFailure()) return;
    cJQRefPtr<cIJQPersistResourceFactory> faces(new cKVFaceResourceFactory());
    mPersist->RegisterResourceFactory(kFaceResourceFactoryId, kTypeFaceResource, faces.get());
    mCharacters = new cKVCharacterResourceFactory();
    for (uint32 type : cKVCharacterResourceFactory::kTypes)
      mPersist->RegisterResourceFactory(kClsidCharacterResourceFactory, type, mCharacters.get());
    mPackage = OpenPackage(new cJQDBSegmentPackedFile(), "User/Characters/Alex.package");
    kGroup = mPackage->GetGroupId();
    ASSERT_NE(kGroup, 0u);
  }
  void TearDown() override {
    mSkeletons.clear();
    FaceVariantsWithMaterials::TearDown();
  }

  cJQRefPtr<cJQDBSegmentPackedFile> OpenPackage(cJQDBSegmentPackedFile* made, const std::string& relative) {
    cJQRefPtr<cJQDBSegmentPackedFile> package(made);
    std::filesystem::create_directories(std::filesystem::path(Path(relative)).parent_path());
    package->Init();
    package->SetPath(cJQString(Path(relative).c_str()));
    EXPECT_TRUE(package->Open(true, true));
    mPersist->AddSegment(package.get());
    mExtraSegments.push_back(cJQRefPtr<cJQDBSegment>(package.get()));
    return package;
  }

  // A description of the character package's group.
  cJQRefPtr<cKVCharacterDescription> Description(uint8 age, uint8 gender) {
    cJQRefPtr<cKVCharacterDescription> held;
    void* p = nullptr;
    if (mCharacters->CreateResource(kTypeCharacterDescription, kIIDCharacterDescription, &p) && p)
      held.Attach(static_cast<cKVCharacterDescription*>(static_cast<cJQPersistResource*>(p)));
    held->SetKey({kTypeCharacterDescription, kGroup, 1, 0});
    held->SetAge(age);
    held->SetGender(gender);
    held->SetSpecies(1);
    held->SetSkeletonKey(NameKey("auskel_cres"));
    return held;
  }

  static cJQRefPtr<cTransformNode> Bone(const char* name, cCompositionTreeNode* parent, const cVector3& t,
                                        const cQuaternion& r = cQuaternion::Identity()) {
    cJQRefPtr<cTransformNode> n(new cTransformNode());
    SetNodeName(n.get(), name);
    n->SetTranslationRotation(t, r);
    parent->AddChild(n.get());
    return n;
  }
  // A skeleton "<name>_cres" held in the resource caches: "head" turned a
  // quarter about x holding "mouth_grip", with `glasses` a "glasses_grip"
  // on the root, and a named shape node placing a shape of its own, which
  // comes first in the model root (a copy takes the children in reverse).
  cResourceNode* Skeleton(const char* name, bool glasses = true) {
    cJQRefPtr<cResourceNode> root(new cResourceNode());
    cJQRefPtr<cShapeRefNode> shapes(new cShapeRefNode());
    SetNodeName(shapes.get(), "body_shapes");
    shapes->AddShape(MakeShape(MakeContainer(NeutralGroups()).get()).get());
    root->AddChild(shapes.get());
    if (glasses) Bone("glasses_grip", root.get(), {4, 5, 6}, {0, 0, 0.6f, 0.8f});
    cJQRefPtr<cTransformNode> head = Bone("head", root.get(), {0, 0, 0}, {0.70710678f, 0, 0, 0.70710678f});
    Bone("Mouth_Grip", head.get(), {1, 2, 3});
    EXPECT_TRUE(root->GetResourcePart().SetResourceName((std::string(name) + "_cres").c_str(), mScenePackage.get()));
    mSkeletons.emplace_back(root.get());
    return root.get();
  }
  void AllSkeletons() {
    for (const char* name : {"buskel", "puskel", "cuskel", "tuskel", "auskel"}) Skeleton(name);
  }

  // Writes the descriptors into the base "Skins/" folder's package, numbered
  // from 0x100 in order, and rescans.
  void WriteCatalogue(const std::vector<cJQRefPtr<cKVCharacterDescriptor>>& descriptors) {
    std::vector<kvskintest::Entry> entries;
    uint32 instance = 0x100;
    for (const auto& d : descriptors) {
      const cJQResourceKey key{cKVSkinCatalog::TypeOfKind(d->GetKind()), kSkinCatalogGroup, instance++, 0};
      entries.push_back({key, d.get()});
      mKeys[d->GetName()] = key;
    }
    ASSERT_TRUE(WriteCatalogPackage(BaseSkins() + "Parts.package", entries));
    mCatalog->Rescan();
  }
  cJQRefPtr<cKVCharacterDescriptor> Part(const char* name, uint8 age, uint8 kind, uint16 category,
                                         const cKVGuid& family = {}, const cKVGuid& hair = {}, uint32 flags = 1) {
    auto d = Make<cKVSkinDescriptor>(kTypeSkin);
    d->SetOutfit(kind), d->SetCategory(category), d->SetFamily(family), d->SetHairTone(hair);
    d->SetName(name), d->SetAge(age), d->SetGender(3), d->SetSpecies(1), d->SetFlags(flags);
    return cJQRefPtr<cKVCharacterDescriptor>(d.get());
  }
  cJQRefPtr<cKVCharacterDescriptor> Tone(const char* name, uint32 kind, const cKVGuid& family, uint8 age = 0x3F) {
    cJQRefPtr<cKVCharacterDescriptor> held;
    if (kind == kDescriptorKindSkinTone) {
      auto d = Make<cKVSkinToneDescriptor>(kTypeSkinTone);
      d->SetFamily(family);
      held = d.get();
    } else {
      auto d = Make<cKVHairToneDescriptor>(kTypeHairTone);
      d->SetFamily(family);
      held = d.get();
    }
    held->SetName(name), held->SetAge(age), held->SetGender(3), held->SetSpecies(1), held->SetFlags(1);
    return held;
  }
  cJQResourceKey K(const char* name) { return mKeys.at(name); }
  std::string Names(const tKVPartKeyList* keys) {
    if (!keys) return "none";
    std::string text;
    for (const cJQResourceKey& k : *keys) {
      std::string name = "?";
      for (const auto& [n, key] : mKeys)
        if (key == k) name = n;
      text += (text.empty() ? "" : " ") + name;
    }
    return text;
  }

  // The face system's neutral faces of every age (the adult's among the
  // standard catalogue), the regions "mouth" and "eyes", and the archetype
  // moving the quad up, applied at half weight.
  void FaceWithGrips(bool mouth = true) {
    std::vector<cJQRefPtr<cKVCharacterDescriptor>> more{
        Neutral(0x37, 3, SaveShape("youngNeutral", NeutralGroups())),
        Region("eyes", SaveShape("eyes", RegionGroups({{0.2f, 0.1f, 255}})))};
    if (mouth) more.push_back(Region("mouth", SaveShape("mouth", RegionGroups({{0.1f, 0.1f, 255}}))));
    WriteStandardCatalog(true, more);
    mFace->ApplyArchetype(FamilyName(kArchetypeFamily).c_str(), 0.5f);
    mFace->ReplayBlendStack(Adult());
  }

  cJQRefPtr<cKVCharacterResourceFactory> mCharacters;
  cJQRefPtr<cJQDBSegmentPackedFile> mPackage;
  std::vector<cJQRefPtr<cResourceNode>> mSkeletons;
  std::map<std::string, cJQResourceKey> mKeys;
};

// The nodes AttachFace hands out, released at the end.
struct Nodes {
  std::vector<cCompositionTreeNode*> list;
  ~Nodes() {
    for (cCompositionTreeNode* n : list) n->Release();
  }
};

struct Adjustment {
  std::string tag;
  float32 t[3];
  float32 r[4];
};
std::vector<Adjustment> Adjustments(cCompositionTreeNode* node) {
  std::vector<Adjustment> out;
  for (cINodeExtension* e = node->GetFirstExtension(); e; e = e->GetNext()) {
    void* p = nullptr;
    if (!e->QueryInterface(kIIDDataListExtension, &p) || !p) continue;
    cJQRefPtr<cDataListExtension> list;
    list.Attach(static_cast<cDataListExtension*>(static_cast<cIDataListAccess*>(p)));
    EXPECT_STREQ(list->GetListName(), "bone_adjust");
    Adjustment a{};
    cJQString tag;
    EXPECT_TRUE(list->GetString("bone_adjust_bone_tag", tag));
    a.tag = tag.ToChar();
    EXPECT_TRUE(list->GetVector3f("bone_adjust_translation", a.t));
    EXPECT_TRUE(list->GetQuaternionf("bone_adjust_rotation", a.r));
    out.push_back(a);
  }
  return out;
}
std::string SkinNames(cCompositionTreeNode* node) {
  std::string text;
  for (cSkinExtension* s = GetNextSkinExtension(node, nullptr); s; s = GetNextSkinExtension(node, s))
    text += (text.empty() ? "" : " ") + std::string(s->GetName());
  return text;
}
// The words of the text in ascending order (a copy takes extensions in
// reverse).
std::string Sorted(const std::string& text) {
  std::vector<std::string> words;
  std::istringstream in(text);
  for (std::string w; in >> w;) words.push_back(w);
  std::sort(words.begin(), words.end());
  std::string out;
  for (const std::string& w : words) out += (out.empty() ? "" : " ") + w;
  return out;
}
uint32 OutletCount(cCompositionTreeNode* root) {
  std::vector<cCompositionTreeNode*> nodes;
  GatherTreeNodes(root, nodes);
  uint32 n = 0;
  for (cCompositionTreeNode* node : nodes)
    for (cINodeExtension* e = node->GetFirstExtension(); e; e = e->GetNext()) {
      void* p = nullptr;
      if (e->QueryInterface(kIIDChannelUberOutlet, &p) && p) {
        static_cast<cIJQUnknown*>(p)->Release();
        ++n;
      }
    }
  return n;
}

// ---------------------------------------------------------------- AttachFace

TEST_F(FaceAge, TheFaceModelCarriesTheFaceAndTheGripsFittedToIt) {
  FaceWithGrips();
  cResourceNode* skeleton = Skeleton("auskel");
  // Skin extensions of the body (names in any case, "face" twice) and
  // outlets on the root and on a bone.
  for (const char* name : {"FACE", "face", "HAIR", "hat"}) {
    void* p = nullptr;
    ASSERT_TRUE(JQCOMInstance()->CreateObject(kClsidSkinExtension, kIIDSkinExtension, &p) && p);
    cJQRefPtr<cSkinExtension> skin;
    skin.Attach(static_cast<cSkinExtension*>(static_cast<cISkin*>(p)));
    skin->SetName(name);
    skeleton->AddExtension(skin.get());
  }
  skeleton->AddExtension(cJQRefPtr<cOutletExtension>(new cOutletExtension()).get());
  FindTransformNodeByName("head", skeleton, 14)->AddExtension(cJQRefPtr<cOutletExtension>(new cOutletExtension()).get());
  ASSERT_EQ(OutletCount(skeleton), 2u);
  // The base face has the mouth's bone (found without regard to case) but
  // not the glasses' bone.
  cJQRefPtr<cTransformNode> base(new cTransformNode());
  Bone("mouth_grip", base.get(), {10, 20, 30}, {0.5f, 0.5f, 0.5f, 0.5f});
  mFace->Tables().baseMeshes[NameKey("amFace_cres", 0xE519C933)] = cJQRefPtr<cCompositionTreeNode>(base.get());
  // One mesh bound to the face, of category 4.
  cJQRefPtr<cShape> bound = MakeShape(MakeContainer(NeutralGroups()).get());
  Adult().boundMeshes.emplace_back().shape = bound;
  Adult().boundMeshes.back().category = 4;

  auto d = Description(kAdult, kMale);
  // The model root's skins, in its order, less the first "face" and "HAIR".
  std::string remaining;
  {
    cCompositionTreeNode* made = nullptr;
    d->CreateModelRoot(&made);
    ASSERT_NE(made, nullptr);
    bool faceSeen = false;
    for (cSkinExtension* s = GetNextSkinExtension(made, nullptr); s; s = GetNextSkinExtension(made, s)) {
      const std::string name = s->GetName();
      if (name == "HAIR" || (!faceSeen && strcasecmp(name.c_str(), "face") == 0)) {
        faceSeen = faceSeen || name != "HAIR";
        continue;
      }
      remaining += (remaining.empty() ? "" : " ") + name;
    }
    made->Release();
  }
  ASSERT_EQ(remaining.size(), std::string("face hat").size());
  Nodes nodes;
  ASSERT_TRUE(d->AttachFace(3, 0, &nodes.list));
  ASSERT_EQ(nodes.list.size(), 2u);
  auto* faceModel = dynamic_cast<cResourceNode*>(nodes.list[0]);
  auto* boundModel = dynamic_cast<cResourceNode*>(nodes.list[1]);
  ASSERT_TRUE(faceModel && boundModel);
  EXPECT_NE(faceModel, boundModel);
  EXPECT_EQ(faceModel->GetUserData(), 0u);
  EXPECT_EQ(boundModel->GetUserData(), 4u);

  // The shape node is emptied and then given a copy of the neutral face (or
  // of the bound shape).
  for (auto [model, source] : {std::pair{faceModel, mFace->GetNeutralFace(3, 0)}, std::pair{boundModel, bound.get()}}) {
    cShapeRefNode* shapes = FindShapeRefNode(model);
    ASSERT_NE(shapes, nullptr);
    ASSERT_EQ(shapes->GetShapeCount(), 1u);
    EXPECT_NE(shapes->GetShape(0), source);
    EXPECT_EQ(shapes->GetShape(0)->GetFirstGeometry(), source->GetFirstGeometry());
    EXPECT_EQ(Sorted(SkinNames(model)), Sorted(remaining));
    EXPECT_EQ(OutletCount(model), 0u);
  }
  EXPECT_EQ(OutletCount(skeleton), 2u);  // the skeleton itself is untouched

  // The mouth: the base face's place plus the face point (0, 0, 0.5) turned
  // back by the head's quarter turn about x: (0, 0.5, 0). The glasses: the
  // bone's own place (the base face lacks it) plus the point (0, 0, 0.5)
  // under the untransformed root.
  const std::vector<Adjustment> adjustments = Adjustments(faceModel);
  ASSERT_EQ(adjustments.size(), 2u);
  std::map<std::string, Adjustment> byTag;
  for (const Adjustment& a : adjustments) byTag[a.tag] = a;
  ASSERT_EQ(byTag.count("Mouth_Grip"), 1u);
  ASSERT_EQ(byTag.count("glasses_grip"), 1u);
  const Adjustment& m = byTag["Mouth_Grip"];
  EXPECT_NEAR(m.t[0], 10.0f, 1e-5f);
  EXPECT_NEAR(m.t[1], 20.5f, 1e-5f);
  EXPECT_NEAR(m.t[2], 30.0f, 1e-5f);
  EXPECT_EQ(std::vector<float32>(m.r, m.r + 4), (std::vector<float32>{0.5f, 0.5f, 0.5f, 0.5f}));
  const Adjustment& g = byTag["glasses_grip"];
  EXPECT_EQ(std::vector<float32>(g.t, g.t + 3), (std::vector<float32>{4, 5, 6.5f}));
  EXPECT_EQ(std::vector<float32>(g.r, g.r + 4), (std::vector<float32>{0, 0, 0.6f, 0.8f}));
  EXPECT_TRUE(Adjustments(boundModel).empty());
}

TEST_F(FaceAge, GripsWithoutAFacePointOrABoneAreLeftOut) {
  FaceWithGrips(false);  // no "mouth" region
  Skeleton("auskel", false);  // no "glasses_grip" bone
  auto d = Description(kAdult, kMale);
  Nodes nodes;
  ASSERT_TRUE(d->AttachFace(3, 0, &nodes.list));
  ASSERT_EQ(nodes.list.size(), 1u);
  EXPECT_TRUE(Adjustments(nodes.list[0]).empty());

  // Without a skeleton there is no model.
  d->SetSkeletonKey(NameKey("nothing_cres"));
  Nodes none;
  EXPECT_FALSE(d->AttachFace(3, 0, &none.list));
  EXPECT_TRUE(none.list.empty());
}

// ---------------------------------------------------------------- Randomize

// Seeds spread over the generator's state, so that the first draws differ.
uint32 Seed(uint32 n) { return n * 0x9E3779B9u; }

// Genetics and lists as one text, for comparisons.
std::string State(cKVCharacterDescription& d) {
  char text[256];
  cJQString skin, hair, eye;
  cKVGuid::ToString(d.GetSkinGuid(), skin);
  cKVGuid::ToString(d.GetHairGuid(), hair);
  cKVGuid::ToString(d.GetEyeGuid(), eye);
  std::snprintf(text, sizeof text, "age %x gender %u fitness %u stretch %.2f skel %x skin %s hair %s eye %s valid %x",
                d.GetAge(), d.GetGender(), d.GetFitness(), double(d.GetStretch()), d.GetSkeletonKey().mnInstance,
                skin.ToChar(), hair.ToChar(), eye.ToChar(), d.GetValidParts());
  return text;
}
std::map<uint32, tKVPartKeyList> ListsOutside(cKVCharacterDescription& d, uint16 category) {
  std::map<uint32, tKVPartKeyList> out;
  for (const auto& [code, keys] : d.GetPartLists())
    if ((code >> 16) != category) out[code] = keys;
  return out;
}

TEST_F(FaceAge, WithEveryTraitFixedOnlyTheSkinCategoryIsRefilled) {
  WriteCatalogue({Part("body", kAdult, 2, kSkinCategory), Part("hat", kAdult, 4, kCasual1), Tone("tone", 2, G(7))});
  auto d = Description(kAdult, kMale);
  d->AddPartKey(4, kCasual1, {kTypeSkin, 1, 2, 3});
  d->AddPartKey(1, kSkinCategory, {kTypeSkin, 1, 2, 4});
  const std::string before = State(*d);
  const auto outside = ListsOutside(*d, kSkinCategory);
  d->Randomize(0xFFFFFFFF, 0);
  EXPECT_EQ(State(*d), before);
  EXPECT_EQ(ListsOutside(*d, kSkinCategory), outside);
  EXPECT_EQ(Names(d->GetPartList(2, kSkinCategory)), "body");
  EXPECT_EQ(d->GetPartList(1, kSkinCategory), nullptr);
  EXPECT_EQ(mFace->GetBlendStackSize(), 0u);
}

TEST_F(FaceAge, ALifeStageDrawnSetsItsSkeletonAndStretchAlone) {
  WriteCatalogue({Tone("tone", 2, G(7))});
  const std::map<uint8, std::pair<std::string, float32>> rows{
      {kBaby, {"buskel_cres", 1.0f}}, {kToddler, {"puskel_cres", 1.0f}}, {kChild, {"cuskel_cres", 1.0f}},
      {kTeen, {"tuskel_cres", 0.94f}}, {kAdult, {"auskel_cres", 1.0f}}, {kElder, {"auskel_cres", 1.0f}}};
  std::map<uint8, int> seen;
  for (uint32 seed = 1; seed <= 60; ++seed) {
    KVCharacterRandom().Seed(Seed(seed));
    auto d = Description(kAdult, kMale);
    d->SetValidParts(0xFFFF & ~kValidLifeStage);
    d->SetStretch(3.0f);
    d->Randomize(0xFFFFFFFF, 0);
    ASSERT_EQ(rows.count(d->GetAge()), 1u) << int(d->GetAge());
    ++seen[d->GetAge()];
    EXPECT_EQ(d->GetSkeletonKey(), NameKey(rows.at(d->GetAge()).first)) << int(d->GetAge());
    EXPECT_EQ(d->GetStretch(), rows.at(d->GetAge()).second);
    EXPECT_EQ(d->GetStretch() == 0.94f, d->GetAge() == kTeen);
    EXPECT_EQ(d->GetValidParts(), 0xFFFF);
    EXPECT_EQ(d->GetGender(), kMale);
  }
  EXPECT_EQ(seen.size(), 6u);  // every row drawn
  // The same seed draws the same stage.
  auto a = Description(kAdult, kMale), b = Description(kAdult, kMale);
  a->SetValidParts(0xFF7F), b->SetValidParts(0xFF7F);
  KVCharacterRandom().Seed(Seed(99));
  a->Randomize(0xFFFFFFFF, 0);
  KVCharacterRandom().Seed(Seed(99));
  b->Randomize(0xFFFFFFFF, 0);
  EXPECT_EQ(State(*a), State(*b));
}

TEST_F(FaceAge, AnEmptyCatalogueGivesTheDefaultColoursAndDropsOnlySkinLists) {
  WriteCatalogue({});
  KVCharacterRandom().Seed(Seed(5));
  auto d = Description(kAdult, kMale);
  d->AddPartKey(4, kCasual1, {kTypeSkin, 1, 2, 3});
  for (uint16 kind : {2, 1, 4, 0x10, 8}) d->AddPartKey(kind, kSkinCategory, {kTypeSkin, 1, 2, kind});
  d->SetValidParts(kValidLifeStage);  // an adult: a baby without face parts keeps the face bits clear
  d->Randomize(0xFFFFFFFF, 0);
  cJQString skin, hair;
  cKVGuid::ToString(d->GetSkinGuid(), skin);
  cKVGuid::ToString(d->GetHairGuid(), hair);
  EXPECT_STREQ(skin.ToChar(), "b9a94827-7544-450c-a8f4-6f643ae89a71");
  EXPECT_STREQ(hair.ToChar(), "00000001-0000-0000-0000-000000000000");
  EXPECT_EQ(d->GetPartLists().size(), 1u);
  EXPECT_EQ(d->GetPartList(4, kCasual1)->size(), 1u);
  EXPECT_EQ(d->GetValidParts(), 0x01FF);  // the species is never drawn
}

TEST_F(FaceAge, KindZeroOverlaysOnlyForMenPastChildhood) {
  // Only kind-0 overlays (subtype 0), of every age and gender.
  WriteStandardCatalog(false, {Overlay("stubble", G(0x50), 0, 1), Overlay("stubble2", G(0x51), 0x10000, 1, true)});
  struct Case {
    uint8 age, gender;
    bool may;
  };
  const Case cases[] = {{kAdult, kFemale, false}, {kToddler, kMale, false}, {kChild, kMale, false},
                        {kAdult, kMale, true},    {kElder, kMale, true}};
  for (const Case& c : cases) {
    int withOverlay = 0;
    for (uint32 seed = 1; seed <= 20; ++seed) {
      KVCharacterRandom().Seed(Seed(seed));
      auto d = Description(c.age, c.gender);
      d->SetValidParts(0xFFFF & ~kValidFaceAndBodySkin);
      d->Randomize(0xFFFFFFFF, 0);
      EXPECT_EQ(d->GetValidParts(), 0xFFFF);
      for (const std::string& entry : Stack())
        if (entry.find(" 3 ") != std::string::npos) ++withOverlay;
    }
    if (c.may) {
      EXPECT_GT(withOverlay, 0) << int(c.age) << " " << int(c.gender);
    } else {
      EXPECT_EQ(withOverlay, 0) << int(c.age) << " " << int(c.gender);
    }
  }
}

TEST_F(FaceAge, WithoutOverlaysNoArchetypeIsAppliedButTheFaceBitsAreSet) {
  WriteStandardCatalog(true);  // an archetype, no overlays
  KVCharacterRandom().Seed(Seed(3));
  auto d = Description(kAdult, kMale);
  d->SetValidParts(0xFFFF & ~(kValidFaceAndBodySkin | kValidEyeColor));
  mFace->ApplyArchetype("left over", 1.0f);
  d->Randomize(0xFFFFFFFF, 0);
  EXPECT_EQ(mFace->GetBlendStackSize(), 0u);  // the history was cleared, nothing added
  EXPECT_EQ(d->GetValidParts(), 0xFFFF);
}

TEST_F(FaceAge, AFaceTakesAnOverlayOfKindOneAndThenAnArchetype) {
  WriteStandardCatalog(true, {Overlay("mole", G(0x60), 1, 2), Overlay("scar", G(0x61), 2, 3)});
  auto e = Description(kAdult, kMale);
  e->SetValidParts(0xFFFF & ~kValidFaceAndBodySkin);
  e->Randomize(0xFFFFFFFF, 0);
  cJQString mole;
  cKVGuid::ToString(G(0x60), mole);
  EXPECT_EQ(Stack(), (std::vector<std::string>{std::string(mole.ToChar()) + " 3 1.00",
                                               FamilyName(kArchetypeFamily) + " 1 1.00"}));
}

TEST_F(FaceAge, TheEyeColourIsTheFamilyOfAnEyeOverlayThatPassesTheMasks) {
  // Eye overlays (kind 3) of three families, the third flagged 0x8, and a
  // face overlay (kind 1) of a fourth.
  auto flagged = Overlay("eyesC", G(0xE3), 3, 1, true);
  flagged->SetFlags(0x8);
  WriteStandardCatalog(false, {Overlay("eyesA", G(0xE1), 3, 1), Overlay("eyesB", G(0xE2), 3, 1, true), flagged,
                               Overlay("mole", G(0x60), 1, 2)});
  std::map<std::string, int> seen;
  const uint8 ages[] = {kToddler, kAdult, kElder};
  for (uint32 seed = 1; seed <= 150; ++seed) {
    KVCharacterRandom().Seed(Seed(seed));
    auto d = Description(ages[seed % 3], seed % 2 ? kMale : kFemale);
    d->SetValidParts(0xFFFF & ~(kValidFaceAndBodySkin | kValidEyeColor));
    d->Randomize(0xFFFFFFFF, 0x8);
    EXPECT_EQ(d->GetValidParts(), 0xFFFF);
    const std::string eye = FamilyName(d->GetEyeGuid());
    EXPECT_TRUE(eye == FamilyName(G(0xE1)) || eye == FamilyName(G(0xE2))) << eye << " seed " << seed;
    ++seen[eye];
  }
  EXPECT_EQ(seen.size(), 2u);
}

TEST_F(FaceAge, ACategoryWithTopsButNoBottomsEndsWithAWholeOutfit) {
  WriteCatalogue({Part("top", kAdult, 4, kCasual1), Part("dress", kAdult, 8, kCasual1),
                  Part("excluded", kAdult, 8, kCasual1, {}, {}, 0x9), Tone("tone", 2, G(7))});
  for (uint32 seed = 1; seed <= 12; ++seed) {
    KVCharacterRandom().Seed(Seed(seed));
    auto d = Description(kAdult, kMale);
    d->SetValidParts(0xFFFF & ~kValidOutfitParts);
    d->Randomize(0x1, 0x8);
    EXPECT_EQ(Names(d->GetPartList(8, kCasual1)), "dress") << seed;
    EXPECT_EQ(d->GetPartList(4, kCasual1), nullptr) << seed;
    EXPECT_EQ(d->GetPartList(0x10, kCasual1), nullptr) << seed;
  }
}

TEST_F(FaceAge, AFacePartWithAPlainTwinGivesWayToItInPlainCategories) {
  // "fancy" fits every category and has a plain twin of its family for
  // swimming; Swim and Sleep take plain parts, Casual1 does not.
  WriteCatalogue({Part("fancy", kAdult, 1, 0, G(0xFA), {}, 0x3), Part("plainSwim", kAdult, 1, 8, G(0xFA)),
                  Part("other", kAdult, 1, 8, G(0xFB))});
  auto d = Description(kAdult, kMale);
  d->SetValidParts(0xFFFF & ~kValidFaceParts);
  d->Randomize(0x1, 0);
  EXPECT_EQ(d->GetValidParts(), 0xFFFF);
  EXPECT_EQ(Names(d->GetPartList(1, kCasual1)), "fancy");
  EXPECT_EQ(Names(d->GetPartList(1, 8)), "plainSwim");
  EXPECT_EQ(Names(d->GetPartList(1, 16)), "fancy");  // Sleep has no twin
  EXPECT_EQ(Names(d->GetPartList(1, 1024)), "fancy");

  // Excluded, "fancy" leaves no candidate in the default category: no list
  // changes.
  auto e = Description(kAdult, kMale);
  e->AddPartKey(1, kCasual1, K("other"));
  e->SetValidParts(0xFFFF & ~kValidFaceParts);
  e->Randomize(0x1, 0x2);
  EXPECT_EQ(Names(e->GetPartList(1, kCasual1)), "other");
  EXPECT_EQ(e->GetPartList(1, 8), nullptr);
}

// Random characters over a catalogue drawn from a fixed seed: parts of every
// life stage, gender, kind, category, colour and flag combination. Every
// character made by Randomize, from every life stage and gender and with
// any set of traits fixed beforehand, keeps its fixed traits, draws the
// others from their tables, and dresses only in parts that the catalogue
// offers for the result and that pass the masks; the same seed makes the
// same character, and the draws follow their proportions. The catalogue
// searches are checked over the same parts.
class RandomCharacters : public FaceAge {
 protected:
  static constexpr uint32 kFlagBits[] = {0x1, 0x2, 0x4, 0x8};
  uint32 mState = 20261220;
  uint32 Next() { return (mState = mState * 1103515245u + 12345u) >> 8; }
  uint32 Below(uint32 n) { return Next() % n; }

  void SetUp() override {
    FaceAge::SetUp();
    if (HasFatalFailure()) return;
    const cKVGuid tones[] = {G(0x5C1), G(0x5C2), G(0x5C3)}, hairs[] = {G(0xB01), G(0xB02), G(0xB03)};
    const uint16 categories[] = {0, 1, 2, 4, 8, 16, 32, 64, 128, 256, 512, 1024, 1, 8, 128};
    const uint8 kinds[] = {1, 1, 2, 4, 8, 0x10};
    std::vector<cJQRefPtr<cKVCharacterDescriptor>> all;
    for (uint32 i = 0; i < 240; ++i) {
      auto d = Make<cKVSkinDescriptor>(kTypeSkin);
      const uint8 kind = kinds[Below(6)];
      d->SetName(("p" + std::to_string(i)).c_str());
      d->SetAge(uint8(1u << Below(6) | (Below(3) == 0 ? 1u << Below(6) : 0)));
      d->SetGender(uint8(1 + Below(3)));
      d->SetSpecies(uint8(Below(4) == 0 ? 0 : 1));
      d->SetOutfit(kind);
      d->SetCategory(kind == 2 ? uint16(128) : categories[Below(15)]);
      d->SetFamily(G(0xFA0 + Below(4)));
      d->SetSkinTone(Below(2) ? cKVGuid() : tones[Below(3)]);
      d->SetHairTone(Below(2) ? cKVGuid() : hairs[Below(3)]);
      d->SetFitness(Below(3));
      uint32 flags = 0;
      for (uint32 bit : kFlagBits) flags |= Below(3) == 0 ? bit : 0;
      d->SetFlags(flags);
      all.emplace_back(d.get());
    }
    for (uint32 i = 0; i < 12; ++i) {
      const bool skin = i < 6;
      cJQRefPtr<cKVCharacterDescriptor> t =
          Tone(((skin ? "s" : "h") + std::to_string(i)).c_str(), skin ? kDescriptorKindSkinTone : kDescriptorKindHairTone,
               skin ? tones[i % 3] : hairs[i % 3], uint8(Below(0x40)));
      t->SetGender(uint8(1 + Below(3)));
      t->SetFlags(kFlagBits[Below(4)] | (Below(2) ? kFlagBits[Below(4)] : 0));
      all.push_back(t);
    }
    WriteCatalogue(all);
    mHeldParts = all;
    tKVSkinList every;
    mCatalog->FindSkins(every, 0xFF, 0xFF, nullptr, nullptr, 0, 0, 0, nullptr);
    ASSERT_EQ(every.size(), 240u);
  }

  // The parts of the catalogue's query for the description, and those of
  // them that pass the masks.
  tKVSkinList Offered(cKVCharacterDescription& d, uint8 kind, uint16 category) {
    tKVSkinList found;
    mCatalog->FindSkins(found, d.GetAge(), d.GetGender(), &d.GetSkinGuid(), &d.GetHairGuid(), d.GetSpecies(), kind,
                        category, nullptr);
    return found;
  }
  static bool Pass(uint32 flags, uint32 required, uint32 excluded) {
    return ((flags & required) != 0 || required == 0xFFFFFFFFu) && (flags & excluded) == 0;
  }
  tKVPartKeyList Candidates(cKVCharacterDescription& d, uint8 kind, uint16 category, uint32 required,
                            uint32 excluded) {
    tKVPartKeyList keys;
    for (cIKVSkinDescriptor* p : Offered(d, kind, category))
      if (Pass(p->GetDescriptor()->GetFlags(), required, excluded)) keys.push_back(KVPartKey(p));
    return keys;
  }
  static bool Has(const tKVPartKeyList& keys, const cJQResourceKey& key) {
    return std::find(keys.begin(), keys.end(), key) != keys.end();
  }
  template <class List>
  std::set<std::string> Families(const List& tones, uint32 required, uint32 excluded) {
    std::set<std::string> out;
    for (auto* t : tones)
      if (Pass(t->GetDescriptor()->GetFlags(), required, excluded)) out.insert(FamilyName(t->GetFamily()));
    return out;
  }
  std::string Everything(cKVCharacterDescription& d) {
    std::string text = State(d);
    for (const auto& [code, keys] : d.GetPartLists()) text += " " + std::to_string(code) + ":" + Names(&keys);
    return text;
  }

  std::vector<cJQRefPtr<cKVCharacterDescriptor>> mHeldParts;
};

TEST_F(RandomCharacters, EveryCharacterKeepsItsFixedTraitsAndWearsOnlyOfferedParts) {
  const uint8 stages[] = {kBaby, kToddler, kChild, kTeen, kAdult, kElder};
  const uint16 drawable[] = {kValidSkinColor, kValidHairColor, kValidFaceParts, kValidOutfitParts,
                             kValidFitness,   kValidLifeStage, kValidGender,    kValidFaceAndBodySkin};
  const std::pair<uint32, uint32> masks[] = {{0xFFFFFFFF, 0}, {0x1, 0}, {0x3, 0x8}, {0xFFFFFFFF, 0x2}, {0x8, 0x4}};
  const std::map<uint8, std::pair<std::string, float32>> rows{
      {kBaby, {"buskel_cres", 1.0f}}, {kToddler, {"puskel_cres", 1.0f}}, {kChild, {"cuskel_cres", 1.0f}},
      {kTeen, {"tuskel_cres", 0.94f}}, {kAdult, {"auskel_cres", 1.0f}}, {kElder, {"auskel_cres", 1.0f}}};
  const std::vector<uint32>& categories = mCatalog->GetCategories();
  cKVGuid defaultSkin, defaultHair;
  kvproduct::KVParseGuidString("b9a94827-7544-450c-a8f4-6f643ae89a71", defaultSkin);
  kvproduct::KVParseGuidString("00000001-0000-0000-0000-000000000000", defaultHair);

  for (uint32 run = 0; run < 1200; ++run) {
    const uint8 age = stages[run % 6], gender = uint8(1 + (run / 6) % 2);
    const auto [required, excluded] = masks[(run / 12) % 5];
    uint16 fixed = kValidSpecies;
    for (uint16 bit : drawable) fixed = uint16(fixed | (Below(2) ? bit : 0));
    if (run % 7 == 0) fixed = kValidSpecies;  // everything drawn
    SCOPED_TRACE("run " + std::to_string(run) + " fixed " + std::to_string(fixed));

    auto d = Description(age, gender);
    d->SetFitness(1), d->SetStretch(1.25f), d->SetSkinGuid(G(0x5C2)), d->SetHairGuid(G(0xB03));
    d->SetValidParts(fixed);
    KVCharacterRandom().Seed(Seed(run + 1));
    d->Randomize(required, excluded);

    // Fixed traits stay; drawn ones come from their tables.
    if (fixed & kValidLifeStage) {
      EXPECT_EQ(d->GetAge(), age);
      EXPECT_EQ(d->GetStretch(), 1.25f);
      EXPECT_EQ(d->GetSkeletonKey(), NameKey("auskel_cres"));
    } else {
      ASSERT_EQ(rows.count(d->GetAge()), 1u);
      EXPECT_EQ(d->GetSkeletonKey(), NameKey(rows.at(d->GetAge()).first));
      EXPECT_EQ(d->GetStretch(), rows.at(d->GetAge()).second);
    }
    if (fixed & kValidGender) EXPECT_EQ(d->GetGender(), gender);
    else EXPECT_TRUE(d->GetGender() == kMale || d->GetGender() == kFemale);
    if (fixed & kValidFitness) EXPECT_EQ(d->GetFitness(), 1u);
    else EXPECT_TRUE(d->GetFitness() == 0 || d->GetFitness() == 2);
    EXPECT_EQ(d->GetSpecies(), 1u);

    tKVSkinToneList skinTones;
    mCatalog->FindSkinTones(skinTones, d->GetAge(), d->GetGender(), 1, 0, nullptr);
    tKVHairToneList hairTones;
    mCatalog->FindHairTones(hairTones, d->GetAge(), d->GetGender(), 1, 0, nullptr);
    const std::set<std::string> skins = Families(skinTones, required, excluded);
    const std::set<std::string> hairs = Families(hairTones, required, excluded);
    if (fixed & kValidSkinColor) EXPECT_EQ(d->GetSkinGuid(), G(0x5C2));
    else if (skins.empty()) EXPECT_EQ(d->GetSkinGuid(), defaultSkin);
    else EXPECT_EQ(skins.count(FamilyName(d->GetSkinGuid())), 1u) << FamilyName(d->GetSkinGuid());
    if (fixed & kValidHairColor) EXPECT_EQ(d->GetHairGuid(), G(0xB03));
    else if (hairs.empty()) EXPECT_EQ(d->GetHairGuid(), defaultHair);
    else EXPECT_EQ(hairs.count(FamilyName(d->GetHairGuid())), 1u) << FamilyName(d->GetHairGuid());

    // The skin category: one offered part per kind that has any.
    const bool babyWithoutFace = d->GetAge() == kBaby && Offered(*d, 1, kSkinCategory).empty();
    const tKVSkinList babyBodies = Offered(*d, 2, kSkinCategory);
    const bool babyFace = babyWithoutFace && !(fixed & kValidFaceParts) && !babyBodies.empty();
    const tKVPartKeyList babyBody{babyBodies.empty() ? cJQResourceKey() : KVPartKey(babyBodies.front())};
    for (uint8 kind : {2, 1, 4, 0x10, 8}) {
      const tKVPartKeyList* list = d->GetPartList(kind, kSkinCategory);
      if (kind == 1 && babyFace) {
        ASSERT_NE(list, nullptr);
        EXPECT_EQ(*list, babyBody);
        continue;
      }
      tKVPartKeyList offered;
      for (cIKVSkinDescriptor* p : Offered(*d, kind, kSkinCategory)) offered.push_back(KVPartKey(p));
      if (offered.empty()) {
        EXPECT_EQ(list, nullptr) << int(kind);
        continue;
      }
      ASSERT_NE(list, nullptr) << int(kind);
      ASSERT_EQ(list->size(), 1u) << int(kind);
      EXPECT_TRUE(Has(offered, list->front())) << int(kind) << " " << Names(list);
    }

    // The face part: the same candidate of the default category in every
    // outfit category, or its plain twin where the category asks for one.
    const tKVPartKeyList faces = Candidates(*d, 1, 1, required, excluded);
    const tKVPartKeyList* chosen = d->GetPartList(1, 1);
    for (uint32 c : categories) {
      if (c == kSkinCategory) continue;
      const tKVPartKeyList* list = d->GetPartList(1, uint16(c));
      if (fixed & kValidFaceParts) {
        EXPECT_EQ(list, nullptr) << c;
      } else if (babyWithoutFace) {
        if (babyBodies.empty()) EXPECT_EQ(list, nullptr) << c;
        else EXPECT_EQ(Names(list), Names(&babyBody)) << c;
      } else if (faces.empty()) {
        EXPECT_EQ(list, nullptr) << c;
      } else {
        ASSERT_NE(list, nullptr) << c;
        ASSERT_NE(chosen, nullptr);
        ASSERT_EQ(list->size(), 1u) << c;
        EXPECT_TRUE(Has(faces, chosen->front())) << Names(chosen);
        if (list->front() == chosen->front()) continue;
        // A twin: same family, without the flag, offered in that category.
        cJQRefPtr<cIKVSkinDescriptor> x = KVLoadSkinDescriptor(chosen->front());
        cJQRefPtr<cIKVSkinDescriptor> twin = KVLoadSkinDescriptor(list->front());
        ASSERT_TRUE(x && twin);
        EXPECT_TRUE(x->GetDescriptor()->GetFlags() & 0x2);
        EXPECT_TRUE(mCatalog->GetCategoryFlags(c) & 0x1) << c;
        EXPECT_EQ(twin->GetFamily(), x->GetFamily());
        EXPECT_FALSE(twin->GetDescriptor()->GetFlags() & 0x2);
        tKVPartKeyList offered;
        for (cIKVSkinDescriptor* p : Offered(*d, 1, uint16(c))) offered.push_back(KVPartKey(p));
        EXPECT_TRUE(Has(offered, list->front())) << c;
      }
    }

    // Outfits: a whole outfit or halves, each an offered candidate, in every
    // category that has candidates and may be dressed.
    for (uint32 c : categories) {
      if (c == kSkinCategory) continue;
      const tKVPartKeyList* top = d->GetPartList(4, uint16(c));
      const tKVPartKeyList* bottom = d->GetPartList(0x10, uint16(c));
      const tKVPartKeyList* whole = d->GetPartList(8, uint16(c));
      if ((fixed & kValidOutfitParts) || (mCatalog->GetCategoryFlags(c) & 0x2)) {
        EXPECT_TRUE(!top && !bottom && !whole) << c;
        continue;
      }
      EXPECT_FALSE(whole && (top || bottom)) << c;
      bool any = false;
      for (auto [kind, list] : {std::pair{uint8(4), top}, std::pair{uint8(0x10), bottom}, std::pair{uint8(8), whole}}) {
        const tKVPartKeyList candidates = Candidates(*d, kind, uint16(c), required, excluded);
        any = any || !candidates.empty();
        if (!list) continue;
        ASSERT_EQ(list->size(), 1u) << c << " " << int(kind);
        EXPECT_TRUE(Has(candidates, list->front())) << c << " " << int(kind) << " " << Names(list);
      }
      EXPECT_EQ(any, top || bottom || whole) << c;
    }
    // Nothing but those lists.
    for (const auto& [code, keys] : d->GetPartLists()) {
      const uint32 kind = code & 0xFFFF;
      EXPECT_TRUE(kind == 1 || kind == 4 || kind == 8 || kind == 0x10 || (kind == 2 && (code >> 16) == kSkinCategory))
          << std::hex << code;
    }

    // Every trait is set, but a baby without face parts keeps its face bits.
    uint16 expected = uint16(fixed | 0x1E7 | kValidFaceParts);
    if (!(fixed & kValidFaceAndBodySkin) && !babyWithoutFace) expected |= kValidFaceAndBodySkin | kValidEyeColor;
    EXPECT_EQ(d->GetValidParts(), expected);

    // The same seed makes the same character.
    if (run % 10 == 0) {
      auto again = Description(age, gender);
      again->SetFitness(1), again->SetStretch(1.25f), again->SetSkinGuid(G(0x5C2)), again->SetHairGuid(G(0xB03));
      again->SetValidParts(fixed);
      KVCharacterRandom().Seed(Seed(run + 1));
      again->Randomize(required, excluded);
      EXPECT_EQ(Everything(*again), Everything(*d));
    }
  }
}

// The two catalogue searches against the catalogue's rules applied to every
// part in key order, for every life stage, gender, colour, kind and
// category.
TEST_F(RandomCharacters, CatalogueSearchesPickWhatAFilterOfThePartsPicks) {
  const cKVGuid skinTones[] = {G(0x5C1), G(0x5C2), G(0x5C4)};
  const cKVGuid hairTones[] = {G(0xB01), G(0xB03)};
  const uint16 categories[] = {1, 2, 8, 128, 1024, 0};
  auto toneOk = [](const cKVGuid* q, const cKVGuid& v) { return !q || v == cKVGuid() || *q == v; };
  uint32 checked = 0, fallbacks = 0;
  for (uint8 age : {kBaby, kToddler, kChild, kTeen, kAdult, kElder})
    for (uint8 gender : {kFemale, kMale})
      for (const cKVGuid& skin : skinTones)
        for (const cKVGuid* hair : {&hairTones[0], &hairTones[1], static_cast<const cKVGuid*>(nullptr)})
          for (uint8 kind : {1, 2, 4, 8, 0x10})
            for (uint16 category : categories) {
              // Every part of the query, in key order.
              auto matches = [&](uint16 cat) {
                std::vector<cKVSkinDescriptor*> out;
                for (const auto& held : mHeldParts) {
                  auto* p = dynamic_cast<cKVSkinDescriptor*>(held.get());
                  if (!p || !(p->GetAge() & age) || !(p->GetGender() & gender)) continue;
                  if (!(p->GetOutfit() & kind)) continue;
                  if (cat && p->GetCategory() && !(p->GetCategory() & cat)) continue;
                  if (!toneOk(&skin, p->GetSkinTone()) || !toneOk(hair, p->GetHairTone())) continue;
                  out.push_back(p);
                }
                return out;
              };
              const auto parts = matches(category);
              cKVSkinDescriptor* expected = nullptr;
              for (cKVSkinDescriptor* p : parts)
                if (!expected && !(p->GetFlags() & 0x1)) expected = p;
              if (!expected) {
                const auto naked = matches(kSkinCategory);
                expected = naked.empty() ? nullptr : naked.front();
                ++fallbacks;
              }
              const std::string where = std::to_string(age) + "/" + std::to_string(gender) + "/" +
                                        FamilyName(skin) + "/" + (hair ? FamilyName(*hair) : "any") + "/" +
                                        std::to_string(kind) + "/" + std::to_string(category);
              cIKVSkinDescriptor* found = FindCataloguePart(age, gender, skin, hair, kind, category);
              EXPECT_EQ(std::string(found ? found->GetDescriptor()->GetName() : "none"),
                        std::string(expected ? expected->GetName() : "none")) << where;
              for (uint32 f = 0; f < 4; ++f) {
                const cKVGuid family = G(0xFA0 + f);
                cKVSkinDescriptor* first = nullptr;
                for (cKVSkinDescriptor* p : parts)
                  if (!first && p->GetFamily() == family) first = p;
                cIKVSkinDescriptor* byFamily = FindCataloguePartByFamily(age, gender, skin, hair, family, kind, category);
                EXPECT_EQ(std::string(byFamily ? byFamily->GetDescriptor()->GetName() : "none"),
                          std::string(first ? first->GetName() : "none"))
                    << where << " family " << f;
              }
              ++checked;
            }
  EXPECT_GT(fallbacks, 0u);
  EXPECT_GT(checked, 1000u);
}

TEST_F(RandomCharacters, DrawsFollowTheirProportions) {
  const uint32 runs = 6000;
  std::map<uint8, uint32> stages;
  uint32 men = 0, fit = 0, whole = 0, halves = 0;
  for (uint32 run = 0; run < runs; ++run) {
    auto d = Description(kAdult, kMale);
    d->SetValidParts(kValidSpecies | kValidFaceAndBodySkin);
    KVCharacterRandom().Seed(Seed(run + 7));
    d->Randomize(0xFFFFFFFF, 0);
    ++stages[d->GetAge()];
    men += d->GetGender() == kMale;
    fit += d->GetFitness() == 0;
    // Categories where every kind has a candidate: a whole outfit on the
    // coin's 49 values of 100 above 50, else both halves.
    for (uint32 c : mCatalog->GetCategories()) {
      if (c == kSkinCategory || (mCatalog->GetCategoryFlags(c) & 0x2)) continue;
      if (Candidates(*d, 4, uint16(c), 0xFFFFFFFF, 0).empty() || Candidates(*d, 0x10, uint16(c), 0xFFFFFFFF, 0).empty() ||
          Candidates(*d, 8, uint16(c), 0xFFFFFFFF, 0).empty())
        continue;
      if (d->GetPartList(8, uint16(c))) ++whole;
      else if (d->GetPartList(4, uint16(c)) && d->GetPartList(0x10, uint16(c))) ++halves;
      else ADD_FAILURE() << "category " << c << " of run " << run << " is not dressed";
    }
  }
  ASSERT_EQ(stages.size(), 6u);
  for (const auto& [stage, count] : stages) EXPECT_NEAR(count / double(runs), 1.0 / 6, 0.02) << int(stage);
  EXPECT_NEAR(men / double(runs), 0.50, 0.025);
  EXPECT_NEAR(fit / double(runs), 0.75, 0.025);
  ASSERT_GT(whole + halves, 500u);
  EXPECT_NEAR(whole / double(whole + halves), 0.49, 0.03);
}

// ---------------------------------------------------------------- age skins

cJQRefPtr<cKVSkinDescriptor> LoadSkin(cIKVPersistSystem* persist, const cJQResourceKey& key) {
  persist->GetResourceManager()->UncacheResource(key);
  void* p = nullptr;
  cJQRefPtr<cKVSkinDescriptor> held;
  if (persist->GetResource(key, kIIDJQPersistResource, &p) && p)
    held.Attach(dynamic_cast<cKVSkinDescriptor*>(static_cast<cJQPersistResource*>(p)));
  return held;
}

TEST_F(FaceAge, AnEldersAgeSkinNamesItsBakedModel) {
  // The elder's neutral face has levels 0 and 2.
  cJQRefPtr<cGeometryNode> near(new cGeometryNode()), far(new cGeometryNode());
  near->SetDataContainer(MakeContainer(NeutralGroups()).get());
  far->SetDataContainer(MakeContainer(NeutralGroups()).get());
  SaveScene(near->GetResourcePart(), "elderNear_gmnd");
  SaveScene(far->GetResourcePart(), "elderFar_gmnd");
  cJQRefPtr<cShape> elderFace(new cShape());
  elderFace->SetLOD(near.get(), 0);
  elderFace->SetLOD(far.get(), 2);
  const cJQResourceKey elderShape = SaveScene(elderFace->GetResourcePart(), "elderNeutral_shpe");
  mPersist->PurgeCaches();
  WriteStandardCatalog(false, {Neutral(kElder, 3, elderShape), HairTone("grey", G(0x6E), {})});
  AllSkeletons();
  // Instance 1 is taken.
  ASSERT_TRUE(mPackage->WriteRecord({kTypeSkin, kGroup, 1, 0}, "x", 1));

  auto d = Description(kElder, kMale);
  d->SetHairGuid(G(0xB0));  // not a tone of the elder: the bake takes grey
  d->SetSkinGuid(G(0x5C));
  d->SetStretch(1.5f);
  const std::string before = State(*d);
  ASSERT_TRUE(d->BuildAgeSkins(mPackage.get(), kGroup, false, false, nullptr, nullptr));
  EXPECT_EQ(State(*d), before);

  for (const char* name : {"age4_0_cres", "age4_00_shpe", "age4_0_gmnd", "age4_0LOD2_gmnd"})
    EXPECT_TRUE(mPackage->HasRecord(NameKey(GroupedName(name)))) << name;
  EXPECT_FALSE(mPackage->HasRecord(NameKey(GroupedName("age4_0LOD0_gmnd"))));
  EXPECT_FALSE(mPackage->HasRecord(NameKey(GroupedName("age3_0_cres"))));
  EXPECT_TRUE(mPackage->HasRecord({kTypeFaceResource, kGroup, 1, 0}));
  // The face system's own geometry keeps its name.
  EXPECT_STREQ(mFace->GetNeutralFace(4, 0)->GetFirstGeometry()->GetResourcePart().GetResourceName(),
               "elderNear_gmnd");

  EXPECT_FALSE(mPackage->HasRecord({kTypeSkin, kGroup, 3, 0}));
  cJQRefPtr<cKVSkinDescriptor> skin = LoadSkin(mPersist, {kTypeSkin, kGroup, 2, 0});
  ASSERT_TRUE(skin);
  cJQResourceKey model;
  EXPECT_EQ(skin->GetResourceKey(model), NameKey(GroupedName("age4_0_cres")));
  EXPECT_EQ(skin->GetAge(), kElder);
  EXPECT_EQ(skin->GetGender(), kMale);
  EXPECT_EQ(skin->GetSpecies(), 1);
  EXPECT_EQ(skin->GetOutfit(), 2);
  EXPECT_EQ(skin->GetCategory(), 0);
  EXPECT_EQ(skin->GetFlags(), 1u);
  EXPECT_EQ(skin->GetHairTone(), G(0x6E));
  EXPECT_EQ(skin->GetSkinTone(), G(0x5C));

  // The baked model reads back with the face on its shape node.
  mPersist->PurgeCaches();
  void* p = nullptr;
  ASSERT_TRUE(mPersist->GetResource(NameKey(GroupedName("age4_0_cres")), kIIDResourceNode, &p) && p);
  cJQRefPtr<cResourceNode> baked;
  baked.Attach(static_cast<cResourceNode*>(p));
  EXPECT_EQ(baked->GetUserData(), 9u);
  std::vector<cShape*> shapes;
  GatherPlacedShapes(baked.get(), shapes);
  ASSERT_EQ(shapes.size(), 1u);
  std::vector<std::string> geometry;
  for (const auto& g : shapes[0]->GetGeometryNames()) geometry.push_back(g.name + " " + std::to_string(g.lod));
  EXPECT_EQ(geometry, (std::vector<std::string>{GroupedName("age4_0_gmnd") + " 0", GroupedName("age4_0LOD2_gmnd") + " 2"}));
}

TEST_F(FaceAge, ABabyWithoutBabyFacePartsIsBakedFromToddlerOn) {
  WriteStandardCatalog(false, {Neutral(0x37, 3, SaveShape("youngNeutral", NeutralGroups()))});
  AllSkeletons();
  auto d = Description(kBaby, kFemale);
  ASSERT_TRUE(d->BuildAgeSkins(mPackage.get(), kGroup, false, false, nullptr, nullptr));
  std::vector<uint8> ages;
  for (uint32 instance = 1; instance <= 6; ++instance)
    if (cJQRefPtr<cKVSkinDescriptor> skin = LoadSkin(mPersist, {kTypeSkin, kGroup, instance, 0}))
      ages.push_back(skin->GetAge());
  EXPECT_EQ(ages, (std::vector<uint8>{kToddler, kChild, kTeen, kAdult, kElder}));
  EXPECT_FALSE(mPackage->HasRecord(NameKey(GroupedName("age5_0_cres"))));
  EXPECT_TRUE(mPackage->HasRecord(NameKey(GroupedName("age0_0_cres"))));
  EXPECT_EQ(d->GetAge(), kBaby);

  // With the own-stage flag only the own stage is baked: none for a baby
  // without face parts, the adult's for an adult.
  auto adult = Description(kAdult, kMale);
  cJQRefPtr<cJQDBSegmentPackedFile> other = OpenPackage(new cJQDBSegmentPackedFile(), "User/Characters/Own.package");
  ASSERT_TRUE(adult->BuildAgeSkins(other.get(), kGroup, false, true, nullptr, nullptr));
  EXPECT_TRUE(other->HasRecord(NameKey(GroupedName("age3_0_cres"))));
  EXPECT_FALSE(other->HasRecord(NameKey(GroupedName("age4_0_cres"))));
}

TEST_F(FaceAge, AFailedSaveRestoresTheDescriptionAndKeepsTheOldFace) {
  WriteStandardCatalog(false, {HairTone("grey", G(0x6E), {})});
  AllSkeletons();
  const cKVGuid grey = G(0x6E);
  const cJQResourceKey faceKey{kTypeFaceResource, kGroup, 1, 0};
  struct Case {
    uint32 refused;
    bool modelWritten;
  };
  for (const Case& c : {Case{kTypeSkin, true}, Case{kTypeFaceResource, false}, Case{0xE519C933, false}}) {
    SCOPED_TRACE(c.refused);
    auto* refusing = new cRefusingPackage();
    cJQRefPtr<cJQDBSegmentPackedFile> package =
        OpenPackage(refusing, "User/Characters/Refusing" + std::to_string(c.refused) + ".package");
    // The package's old face resource.
    ASSERT_TRUE(package->WriteRecord(faceKey, "old", 3));
    refusing->refused = c.refused;
    auto d = Description(kElder, kMale);
    d->SetHairGuid(G(0xB0));
    d->SetStretch(1.25f);
    const std::string before = State(*d);
    EXPECT_FALSE(d->BuildAgeSkins(package.get(), kGroup, true, false, &grey, nullptr));
    EXPECT_EQ(State(*d), before);
    EXPECT_EQ(package->HasRecord(NameKey(GroupedName("age4_0_cres"))), c.modelWritten);
    EXPECT_FALSE(package->HasRecord({kTypeSkin, kGroup, 1, 0}));
    char bytes[8] = {};
    uint32 size = sizeof bytes;
    package->ReadRecord(faceKey, bytes, size);
    EXPECT_EQ(std::string(bytes, size) == "old", c.refused == kTypeFaceResource);
  }
}

TEST_F(FaceAge, TheArchetypeFlagStartsFromTheCurrentFaceMaterialAndThePackagesFace) {
  WriteStandardCatalog(true);
  AllSkeletons();
  // The package's face.
  cJQRefPtr<cKVFaceResource> stored(new cKVFaceResource());
  mFace->ExportFaceVariants(stored.get());
  stored->SetKey({kTypeFaceResource, kGroup, 1, 0});
  ASSERT_TRUE(mPersist->SaveResource(stored.get(), mPackage.get()));
  // The face material of the current age skin names one overlay.
  cJQString mole;
  cKVGuid::ToString(G(0x60), mole);
  cJQRefPtr<cMaterialDefinition> material(new cMaterialDefinition());
  material->SetMaterialName("skin_face");
  material->SetDefinitionName("QelSkin");
  material->SetParameter("cafNumOverlays", "1");
  material->SetParameter("cafOverlay0", (std::string(mole.ToChar()) + ",1").c_str());
  mMaterials->RegisterMaterialDefinition(material.get(), 2);
  // The current age skin: a model whose shape has a "face" mesh group bound
  // to that material. A first age skin whose model is missing is passed over.
  cGeometryNode* made = nullptr;
  ASSERT_TRUE(BuildSphereMesh(&made, 1.0f, 4, "face", false));
  cJQRefPtr<cGeometryNode> sphere;
  sphere.Attach(made);
  made->Rebuild();
  cJQRefPtr<cShape> shape(new cShape());
  shape->SetLOD(sphere.get(), 0);
  shape->SetMaterialBinding("skin_face", "face");
  cJQRefPtr<cResourceNode> current(new cResourceNode());
  cJQRefPtr<cShapeRefNode> holder(new cShapeRefNode());
  holder->AddShape(shape.get());
  current->AddChild(holder.get());
  ASSERT_TRUE(current->GetResourcePart().SetResourceName("currentSkin_cres", mScenePackage.get()));
  tKVPartKeyList skins;
  for (const char* model : {"missing_cres", "currentSkin_cres"}) {
    auto a = Make<cKVSkinDescriptor>(kTypeSkin);
    a->SetAge(kAdult), a->SetGender(kMale), a->SetOutfit(2), a->SetResourceKey(NameKey(model));
    a->SetKey({kTypeSkin, kGroup, 40 + uint32(skins.size()), 0});
    ASSERT_TRUE(mPersist->SaveResource(a.get(), mPackage.get()));
    cJQResourceKey key;
    a->GetKey(&key);
    skins.push_back(key);
  }
  auto d = Description(kAdult, kMale);
  for (const cJQResourceKey& key : skins) d->AddPartKey(2, kCasual1, key);

  ASSERT_TRUE(d->BuildAgeSkins(mPackage.get(), kGroup, true, true, nullptr, nullptr));
  // The overlay of the material, then the package's face as an archetype.
  EXPECT_EQ(Stack(), (std::vector<std::string>{std::string(mole.ToChar()) + " 3 1.00", "tempArch 1 1.00"}));
  // The temporary name is gone again.
  for (const auto* table : {&mFace->Tables().firstNamed, &mFace->Tables().secondNamed})
    for (const auto& place : *table) EXPECT_EQ(place.count("tempArch"), 0u);
  // Only the adult was baked; its age skin follows the two filed before.
  EXPECT_TRUE(mPackage->HasRecord(NameKey(GroupedName("age3_0_cres"))));
  EXPECT_FALSE(mPackage->HasRecord(NameKey(GroupedName("age4_0_cres"))));
  EXPECT_TRUE(mPackage->HasRecord({kTypeSkin, kGroup, 1, 0}));
}

TEST_F(FaceAge, AnExportedFaceSubsetOfASkinMaterialNamesItsOwnCustomFaceMaterial) {
  // The catalogue's bare skin, whose "face" material is the first layer of
  // the face system's composite.
  cJQRefPtr<cMaterialDefinition> faceLayer(new cMaterialDefinition());
  faceLayer->SetMaterialName("face_layer");
  faceLayer->SetDefinitionName("StandardMaterial");
  cKVDescriptorOverride faceOverride;
  faceOverride.SetSubset("face");
  faceOverride.SetResourceKey(SaveScene(*faceLayer, "face_layer_txmt"));
  cJQRefPtr<cKVCharacterDescriptor> bareSkin = Part("bareSkin", 0x3F, 2, kSkinCategory, {}, {}, 0);
  dynamic_cast<cKVSkinDescriptor*>(bareSkin.get())->AddOverride(faceOverride);
  // A tattoo switched on, the second layer.
  cJQRefPtr<cMaterialDefinition> tattooLayer(new cMaterialDefinition());
  tattooLayer->SetMaterialName("tattoo_layer");
  tattooLayer->SetDefinitionName("StandardMaterial");
  cJQRefPtr<cKVCharacterDescriptor> tattoo = Overlay("tattoo", G(0x61), 1, 1);
  dynamic_cast<cKVTextureOverlayDescriptor*>(tattoo.get())->SetMaterialKey(SaveScene(*tattooLayer, "tattoo_layer_txmt"));
  WriteStandardCatalog(true, {bareSkin, tattoo});
  mFace->Tables().blendStack.push_back({GuidText(G(0x61)), kBlendOverlay, 0, 1.0f, {}});
  mFace->SetCustomFaceCounter(0);
  const auto source = [&](const char* name, const char* type) {
    cJQRefPtr<cMaterialDefinition> d(new cMaterialDefinition());
    d->SetMaterialName(name);
    d->SetDefinitionName(type);
    for (const auto& [key, value] : std::vector<std::pair<const char*, const char*>>{
             {"paramAge", "3"}, {"paramGender", "1"}, {"cafNumOverlays", "1"}, {"cafOverlay0", "a,"}})
      d->SetParameter(key, value);
    mMaterials->RegisterMaterialDefinition(d.get(), 2);
  };
  source("skin_face", "QelSkin");
  source("plain_face", "StandardMaterial");
  // One shape node of three shapes: the first binds its "face" and "body"
  // subsets to the skin material, the second its "face" to a material of
  // another type, the third its "face" to a material nobody registered.
  cGeometryNode* made = nullptr;
  ASSERT_TRUE(BuildSphereMesh(&made, 1.0f, 4, "face", false));
  cJQRefPtr<cGeometryNode> sphere;
  sphere.Attach(made);
  made->Rebuild();
  cJQRefPtr<cShapeRefNode> holder(new cShapeRefNode());
  const std::pair<const char*, const char*> faces[] = {{"skin_face", "skin_face"}, {"plain_face", nullptr},
                                                       {"unregistered", nullptr}};
  std::vector<cJQRefPtr<cShape>> shapes;
  for (const auto& [face, body] : faces) {
    cJQRefPtr<cShape> shape(new cShape());
    shape->SetLOD(sphere.get(), 0);
    shape->SetMaterialBinding(face, "face");
    if (body) shape->SetMaterialBinding(body, "body");
    holder->AddShape(shape.get());
    shapes.push_back(shape);
  }
  cJQRefPtr<cResourceNode> model(new cResourceNode());
  model->AddChild(holder.get());

  auto d = Description(kAdult, kFemale);
  ASSERT_TRUE(d->ExportModel(model.get(), mPackage.get(), "custom", kGroup));
  ASSERT_TRUE(mPackage->Flush());
  const std::string custom = "ss_customFace_0x1_3_1_cmpm";
  EXPECT_EQ(mFace->GetCustomFaceCounter(), 1u);  // one copy, for the skin material only
  // Material names are compared without regard to case (the manager spells
  // them in lower case).
  const auto lower = [](std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return text;
  };
  const std::vector<std::string> expected[] = {{lower(custom), "skin_face"}, {"plain_face", ""}, {"unregistered", ""}};
  const auto bindings = [&](cShape* shape) {
    const char* face = shape->GetMaterialBindingName("face");
    const char* body = shape->GetMaterialBindingName("body");
    return std::vector<std::string>{lower(face ? face : ""), lower(body ? body : "")};
  };
  for (size_t i = 0; i < shapes.size(); ++i) EXPECT_EQ(bindings(shapes[i].get()), expected[i]) << i;

  // The copy is registered: the face system's composite stamped with the
  // source's overlays and the eye gizmo, and written into the package for
  // the group.
  cMaterialInfo info;
  cMaterialDefinition* copy = mMaterials->GetMaterialInfo(&info, mMaterials->GetMaterialHandle(custom.c_str()))->definition;
  ASSERT_NE(copy, nullptr);
  EXPECT_STRCASEEQ(copy->GetDefinitionName(), "QelSkin");
  EXPECT_STREQ(copy->FindParameterValue("eyeGizmoEnable"), "true");
  EXPECT_STREQ(copy->FindParameterValue("cafOverlay0"), "a,");
  EXPECT_TRUE(mPackage->HasRecord(NameKey(GroupedName(custom + "_txmt"))));

  // The model read back from the package names the copy on its first shape.
  mPersist->RemoveSegment(mPackage.get());
  mPersist->AddSegment(mPackage.get());
  mPersist->PurgeCaches();
  void* p = nullptr;
  ASSERT_TRUE(mPersist->GetResource(NameKey(GroupedName("custom_cres")), kIIDResourceNode, &p) && p);
  cJQRefPtr<cResourceNode> stored;
  stored.Attach(static_cast<cResourceNode*>(p));
  std::vector<cShape*> placed;
  GatherPlacedShapes(stored.get(), placed);
  ASSERT_EQ(placed.size(), shapes.size());
  for (size_t i = 0; i < placed.size(); ++i) EXPECT_EQ(bindings(placed[i]), expected[i]) << i;
  // And the copy reads back from the package as written.
  p = nullptr;
  ASSERT_TRUE(mPersist->GetResource(NameKey(GroupedName(custom + "_txmt")), kIIDMaterialDefinition, &p) && p);
  cJQRefPtr<cMaterialDefinition> written;
  written.Attach(static_cast<cMaterialDefinition*>(static_cast<cIJQUnknown*>(p)));
  EXPECT_STRCASEEQ(written->GetMaterialName(), custom.c_str());
  EXPECT_STREQ(written->FindParameterValue("eyeGizmoEnable"), "true");
}

// Every shape of an exported model keeps its own geometry: a model whose
// shape node places three shapes of different meshes (the later ones with
// two levels) reads back with every shape naming stored geometry nodes of
// its own; the first shape's geometry keeps the plain name.
TEST_F(FaceAge, EachExportedShapeReadsBackWithItsOwnGeometry) {
  const char* const subsets[] = {"face", "hat", "beard"};
  cJQRefPtr<cShapeRefNode> holder(new cShapeRefNode());
  for (size_t s = 0; s < std::size(subsets); ++s) {
    cJQRefPtr<cShape> shape(new cShape());
    for (sint32 level = 0; level <= (s ? 1 : 0); ++level) {
      cGeometryNode* made = nullptr;
      ASSERT_TRUE(BuildSphereMesh(&made, 1.0f + float(s), 4, subsets[s], false));
      cJQRefPtr<cGeometryNode> sphere;
      sphere.Attach(made);
      made->Rebuild();
      shape->SetLOD(sphere.get(), level);
    }
    holder->AddShape(shape.get());
  }
  cJQRefPtr<cResourceNode> model(new cResourceNode());
  model->AddChild(holder.get());
  auto d = Description(kAdult, kFemale);
  ASSERT_TRUE(d->ExportModel(model.get(), mPackage.get(), "multi", kGroup));
  ASSERT_TRUE(mPackage->Flush());
  EXPECT_TRUE(mPackage->HasRecord(NameKey(GroupedName("multi_gmnd"))));

  mPersist->RemoveSegment(mPackage.get());
  mPersist->AddSegment(mPackage.get());
  mPersist->PurgeCaches();
  void* p = nullptr;
  ASSERT_TRUE(mPersist->GetResource(NameKey(GroupedName("multi_cres")), kIIDResourceNode, &p) && p);
  cJQRefPtr<cResourceNode> stored;
  stored.Attach(static_cast<cResourceNode*>(p));
  std::vector<cShape*> placed;
  GatherPlacedShapes(stored.get(), placed);
  ASSERT_EQ(placed.size(), std::size(subsets));
  // Each shape names its levels' geometry nodes (in the package's group as
  // read back); no two shapes share one, and every one is stored. (With a
  // shared name the last shape's mesh was read back for all three.)
  std::set<std::string> names;
  size_t named = 0;
  for (size_t s = 0; s < placed.size(); ++s) {
    for (const auto& level : placed[s]->GetGeometryNames()) {
      // The names the reader tries for levels the shape does not have
      // (such as its far level) name nothing.
      if (level.lod > 1) continue;
      ++named;
      const std::string name = level.name.substr(level.name.find('!') + 1);
      names.insert(name);
      EXPECT_TRUE(mPackage->HasRecord(NameKey(GroupedName(name)))) << name;
    }
  }
  EXPECT_EQ(names.size(), named) << "a geometry node shared by two shapes";
  EXPECT_GE(named, 5u);
  EXPECT_TRUE(names.count("multi_gmnd"));
  EXPECT_TRUE(names.count("multi_1LOD1_gmnd"));
}

// ---------------------------------------------------------------- aged copies

TEST_F(FaceAge, AgedCopiesTakeTheStagesSkeletonAgeSkinsAndFacePart) {
  const cKVGuid skin = G(0x5C), hair = G(0xB0), teenHair = G(0xB1), family = G(0xFA), plain = G(0xFB);
  WriteCatalogue({Tone("tone", kDescriptorKindSkinTone, skin), Part("childFace", kChild, 1, kCasual1, family, hair),
                  Part("teenFace", kTeen, 1, kCasual1, family, teenHair),
                  Part("teenDefault", kTeen, 1, kCasual1, plain, {}, 0x5), Part("teenOther", kTeen, 1, kCasual1, plain)});
  // Age skins of the package: two of the teen boy, one of the elder, one of
  // a teen girl.
  struct Filed {
    uint8 age, gender;
  };
  const Filed filed[] = {{kTeen, kMale}, {kElder, kMale}, {kTeen, kFemale}, {kTeen, kMale}};
  for (uint32 i = 0; i < std::size(filed); ++i) {
    auto a = Make<cKVSkinDescriptor>(kTypeSkin);
    a->SetAge(filed[i].age), a->SetGender(filed[i].gender), a->SetOutfit(2);
    a->SetKey({kTypeSkin, kGroup, 10 + i, 0});
    ASSERT_TRUE(mPersist->SaveResource(a.get(), mPackage.get()));
  }
  const tKVPartKeyList teenSkins{{kTypeSkin, kGroup, 10, 0}, {kTypeSkin, kGroup, 13, 0}};

  struct Case {
    const char* name;
    uint8 stage;
    bool saved, faceList;
    bool result;
    const char* face;  // the copy's face part in Casual1
    const char* skeleton;
    float32 stretch;
  };
  const Case cases[] = {
      {"teen", kTeen, true, true, true, "teenFace", "auskel_cres", 0.94f},
      {"teen without a face list", kTeen, true, false, true, "teenDefault", "auskel_cres", 0.94f},
      {"baby", kBaby, true, true, false, "childFace", "cuskel_cres", 1.5f},
      {"no segment", kTeen, false, true, false, "childFace", "auskel_cres", 0.94f},
      {"no face part", kElder, true, true, false, "childFace", "auskel_cres", 1.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto d = Description(kChild, kMale);
    d->SetSkinGuid(skin), d->SetHairGuid(hair), d->SetStretch(1.5f);
    d->SetSkeletonKey(NameKey("cuskel_cres"));
    d->SetValidParts(0x0123);
    if (c.faceList) d->AddPartKey(1, 0xFFFF, K("childFace"));
    d->SetKey({kTypeCharacterDescription, c.saved ? kGroup : 0x7F00BEEF, 1, 0});
    if (c.saved) {
      ASSERT_TRUE(mPersist->SaveResource(d.get(), mPackage.get()));
    }
    auto target = Description(kAdult, kFemale);
    target->SetKey({kTypeCharacterDescription, kGroup, 2, 0});

    EXPECT_EQ(d->MakeAgedCopy(c.stage, target.get(), false), c.result);
    EXPECT_EQ(d->GetValidParts(), 0x0123);
    EXPECT_EQ(target->GetValidParts(), 0xFFFF);
    cJQResourceKey own;
    target->GetKey(&own);
    EXPECT_EQ(own.mnInstance, 2u);
    EXPECT_EQ(target->GetGender(), kMale);
    EXPECT_EQ(target->GetSkeletonKey(), NameKey(c.skeleton));
    EXPECT_EQ(target->GetStretch(), c.stretch);
    EXPECT_EQ(Names(target->GetPartList(1, kCasual1)), c.face);
    if (c.result) {
      EXPECT_EQ(target->GetAge(), c.stage);
      EXPECT_EQ(target->GetHairGuid(), std::string(c.face) == "teenFace" ? teenHair : cKVGuid());
      EXPECT_EQ(Names(target->GetPartList(1, 2)), c.face);  // Casual2 too
      for (uint16 category : {kCasual1, uint16(2)}) {
        ASSERT_NE(target->GetPartList(2, category), nullptr);
        EXPECT_EQ(*target->GetPartList(2, category), teenSkins);
      }
      // The skin category's lists are refilled from the catalogue, which
      // has no body part.
      EXPECT_EQ(target->GetPartList(2, kSkinCategory), nullptr);
    }
  }
}

}  // namespace face_age_test
