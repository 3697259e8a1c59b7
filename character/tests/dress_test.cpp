// Dressing a model: parts of our own writer (a "_cres" model per part whose
// shapes hang on the bones "spine" and "pelvis", materials as "_txmt"
// resources, skin descriptors filed in the catalogue) applied to a model
// root, with the material cache's stamps from a counting clock, parts taken
// off and re-attached, the base skin texture, and the part resources
// prefetched and loaded with the queued keys recorded.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <random>
#include <set>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "character/KVCharacterSearch.h"
#include "character/skins/KVSkinBlockImage.h"
#include "character/tests/character_parts_support.h"
#include "character/tests/character_scene_support.h"
#include "framework/core/JQNodeIds.h"
#include "graphics/JQGraphic4Events.h"
#include "graphics/device/JQGraphic4Device.h"
#include "graphics/device/JQGraphic4OutputWindow.h"
#include "graphics/device/JQGraphic4System.h"
#include "image/d3dx/JQImageD3DXCodec.h"
#include "platform/d3d9/JQD3D9.h"
#include "platform/d3dx/JQD3DX.h"
#include "scenegraph/core/SGExtension.h"
#include "scenegraph/core/SGImageData.h"
#include "scenegraph/core/SGMaterialDefinition.h"
#include "scenegraph/core/SGNodeSearch.h"
#include "scenegraph/core/SGProceduralTextures.h"
#include "scenegraph/core/SGSystem.h"
#include "scenegraph/core/SGTransformNode.h"
#include "scenegraph/core/tests/texture_test_support.h"
#include "scenegraph/geometry/DisplayList.h"
#include "scenegraph/geometry/GeometryNode.h"
#include "scenegraph/geometry/SGGeometryDirector.h"
#include "scenegraph/materials/MaterialManager.h"
#include "scenegraph/materials/MaterialParser.h"
#include "scenegraph/materials/NameTable.h"
#include "scenegraph/materials/SGMaterialsDirector.h"
#include "scenegraph/materials/TextureManager.h"
#include "scenegraph/nodes/LightAccess.h"
#include "scenegraph/nodes/NodeHelpers.h"
#include "scenegraph/nodes/PreviewMeshes.h"
#include "scenegraph/nodes/ResourceNode.h"
#include "scenegraph/nodes/SGNodesDirector.h"
#include "scenegraph/nodes/SceneNode.h"
#include "scenegraph/nodes/ShapeRefNode.h"
#include "scenegraph/nodes/SkinAttachment.h"
#include "scenegraph/nodes/ViewerRefNode.h"

namespace dress_test {

using namespace kvchartest;

uint32 gNow = 0;
uint32 CountingClock() { return ++gNow; }

std::vector<std::pair<cJQResourceKey, uint32>> gQueued;
void RecordRequest(const cJQResourceKey& key, uint32 time) { gQueued.emplace_back(key, time); }

constexpr uint8 kBaby = 0x20;
constexpr uint32 kPartCode = 7;

struct OverrideSpec {
  const char* subset;
  const char* material;  // by its name
};

class Dress : public PartsFixture {
 protected:
  void SetUp() override {
    charscenetest::RenewSceneNames();
    PartsFixture::SetUp();
    if (HasFatalFailure()) return;
    charscenetest::RegisterSceneClasses();
    if (HasFatalFailure()) return;
    SGShapesProvideLODSwitch(0);
    mList = new cDisplayList();
    SGShapesProvideDisplayList(mList.get());
    mScene = AddPackageSegment("Game/Res/Sims3D/Parts.package");
    ASSERT_TRUE(mScene);
    BeforeManagers();
    if (HasFatalFailure()) return;
    mTextures.Attach(MakeTextures());
    mMaterials.Attach(MakeMaterials());
    SGProvideTextureManager(mTextures.get());
    SGProvideMaterialManager(mMaterials.get());
    SGResetAccessorCaches();
    mTextures->Start();
    mMaterials->Start();
    gNow = 0;
    gQueued.clear();
    KVSetCharacterClock(&CountingClock);
    KVSetPartLoadRequest(&RecordRequest);
  }
  void TearDown() override {
    KVSetCharacterClock(nullptr);
    KVSetPartLoadRequest(nullptr);
    PartsFixture::TearDown();
    if (mMaterials) mMaterials->Shutdown();
    if (mTextures) mTextures->Shutdown();
    SGProvideMaterialManager(nullptr);
    SGProvideTextureManager(nullptr);
    AfterManagers();
    SGShapesProvideDisplayList(nullptr);
    mList.Clear();
    SGShapesProvideLODSwitch(-1);
    SGResetAccessorCaches();
    NameTableInstance().Shutdown();
  }

  virtual void BeforeManagers() {}
  virtual void AfterManagers() {}
  // The texture and material managers the test provides, each handed over
  // with one reference, which the fixture adopts (a new manager's is the
  // self reference it is made with).
  virtual cTextureManager* MakeTextures() { return new cTextureManager(); }
  virtual cMaterialManager* MakeMaterials() { return new cMaterialManager(); }

  cJQResourceKey SaveScene(cSGResource& resource, const std::string& name) {
    return charscenetest::SaveToScenePackage(resource, name, mScene.get(), mPersist);
  }

  static cJQRefPtr<cTransformNode> Node(const char* name, cCompositionTreeNode* parent) {
    return charscenetest::NamedNode(name, parent);
  }

  // A sphere shape of one mesh group, saved under the name.
  cJQRefPtr<cShape> SavedSphere(const std::string& name, const char* group) {
    cGeometryNode* made = nullptr;
    EXPECT_TRUE(BuildSphereMesh(&made, 1.0f, 4, group, false));
    cJQRefPtr<cGeometryNode> geometry;
    geometry.Attach(made);
    made->Rebuild();
    cJQRefPtr<cShape> shape(new cShape());
    shape->SetLOD(geometry.get(), 0);
    SaveScene(geometry->GetResourcePart(), name + "_gmnd");
    SaveScene(shape->GetResourcePart(), name + "_shpe");
    return shape;
  }

  // A part model "<name>_cres": a "top" shape on "spine" and a "bottom"
  // shape on "pelvis"; its user data is the part code.
  cJQResourceKey Model(const std::string& name, uint32 code = kPartCode) {
    cJQRefPtr<cResourceNode> model(new cResourceNode());
    model->SetUserData(code);
    cJQRefPtr<cTransformNode> spine = Node("spine", model.get());
    cJQRefPtr<cTransformNode> pelvis = Node("pelvis", model.get());
    cJQRefPtr<cShapeRefNode> upper(new cShapeRefNode()), lower(new cShapeRefNode());
    spine->AddChild(upper.get());
    pelvis->AddChild(lower.get());
    upper->AddShape(SavedSphere(name + "Top", "top").get());
    lower->AddShape(SavedSphere(name + "Bottom", "bottom").get());
    return SaveScene(model->GetResourcePart(), name + "_cres");
  }

  // A material "<name>_txmt" of the kind with optional parameters.
  cJQResourceKey SavedMaterial(const std::string& name, const char* kind,
                               std::initializer_list<std::pair<const char*, const char*>> parameters = {}) {
    cJQRefPtr<cMaterialDefinition> d(new cMaterialDefinition());
    d->SetMaterialName(name.c_str());
    d->SetDefinitionName(kind);
    for (const auto& [n, v] : parameters) d->SetParameter(n, v);
    const cJQResourceKey key = SaveScene(*d, name + "_txmt");
    mMaterialKeys[name] = key;
    return key;
  }

  // A skin descriptor filed in the catalogue (and stored in the character
  // package) for an adult man; its key.
  cJQResourceKey Descriptor(const char* name, uint8 kind, uint16 category, const cJQResourceKey& model,
                            std::initializer_list<OverrideSpec> overrides = {}, uint8 age = kAdult,
                            const cKVGuid& skinTone = cKVGuid()) {
    auto d = Make<cKVSkinDescriptor>(kTypeSkin);
    d->SetAge(age), d->SetGender(kMale), d->SetOutfit(kind), d->SetCategory(category);
    d->SetSkinTone(skinTone);
    d->SetResourceKey(model);
    for (const OverrideSpec& o : overrides) {
      cKVDescriptorOverride entry;
      entry.SetSubset(o.subset);
      entry.SetResourceKey(mMaterialKeys.at(o.material));
      d->AddOverride(entry);
    }
    d->SetName(name);
    const cJQResourceKey key{kTypeSkin, kSkinCatalogGroup, mNextInstance++, 0};
    d->SetKey(key);
    EXPECT_TRUE(mCatalog->AddDescriptor(d.get(), mSegment.get())) << name;
    mParts[name] = key;
    mNames[key.mnInstance] = name;
    mHeld.push_back(cJQRefPtr<cKVCharacterDescriptor>(d.get()));
    return key;
  }

  // A model root with the bones the parts hang on.
  static cJQRefPtr<cCompositionTreeNode> Root() {
    cJQRefPtr<cCompositionTreeNode> root(Node("root", nullptr).get());
    Node("spine", root.get());
    Node("pelvis", root.get());
    return root;
  }
  static cShapeRefNode* ShapesOn(cCompositionTreeNode* root, const char* bone) {
    cTransformNode* node = FindTransformNodeByName(bone, root, -1);
    return node ? FindShapeRefNodeInChildren(node) : nullptr;
  }
  static uint32 ShapeCount(cCompositionTreeNode* root, const char* bone) {
    cShapeRefNode* n = ShapesOn(root, bone);
    return n ? n->GetShapeCount() : 0;
  }
  // The extension names of the root in list order.
  static std::string Skins(cCompositionTreeNode* root) {
    std::string text;
    for (cSkinExtension* s = GetNextSkinExtension(root, nullptr); s; s = GetNextSkinExtension(root, s))
      text += (text.empty() ? "" : " ") + std::string(s->GetName());
    return text;
  }
  // The material bound to the subset of the shape on the bone ("-" for none).
  static std::string Bound(cCompositionTreeNode* root, const char* bone, const char* subset) {
    cShapeRefNode* n = ShapesOn(root, bone);
    cShape* shape = n && n->GetShapeCount() ? n->GetShape(0) : nullptr;
    const char* name = shape ? shape->GetMaterialBindingName(subset) : nullptr;
    return name && *name ? name : "-";
  }
  std::string KindInManager(const char* name) {
    cMaterialInfo info;
    cMaterialDefinition* d = mMaterials->GetMaterialInfo(&info, mMaterials->GetMaterialHandle(name))->definition;
    const char* kind = d ? d->GetDefinitionName() : nullptr;
    return kind ? kind : "";
  }
  cJQResourceKey KeyInManager(const char* name) {
    cMaterialInfo info;
    cMaterialDefinition* d = mMaterials->GetMaterialInfo(&info, mMaterials->GetMaterialHandle(name))->definition;
    cJQResourceKey key;
    if (d) d->GetKey(&key);
    return key;
  }
  // The model instance in decimal, as the part's extension is named.
  static std::string Named(const cJQResourceKey& model) { return std::to_string(sint32(model.mnInstance)); }

  cJQRefPtr<cDisplayList> mList;
  cJQRefPtr<cJQDBSegmentPackedFile> mScene;
  cJQRefPtr<cTextureManager> mTextures;
  cJQRefPtr<cMaterialManager> mMaterials;
  std::map<std::string, cJQResourceKey> mMaterialKeys;
  uint32 mNextInstance = 0x400;
};

TEST_F(Dress, ApplyPartsOrderOverridesAndSkinCategory) {
  // One part per kind in Casual1, each its own model.
  const uint32 kinds[] = {1, 2, 4, 0x10, 8, 0x20};
  std::map<uint32, std::string> modelOfKind;
  auto d = Adult();
  const std::map<uint32, uint32> codes = {{1, 10}, {2, 9}, {4, 7}, {0x10, 8}, {8, 3}, {0x20, 5}};
  for (uint32 kind : kinds) {
    const std::string name = "k" + std::to_string(kind);
    const cJQResourceKey model = Model(name, codes.at(kind));
    modelOfKind[kind] = Named(model);
    Descriptor(name.c_str(), uint8(kind), 0, model);
    List(*d, uint16(kind), kCasual1, {name.c_str()});
  }
  // The order the parts were applied in: their cache stamps.
  auto order = [&](cKVCharacterDescription& desc) {
    std::vector<std::pair<uint32, std::string>> stamped;
    for (const auto& [key, entry] : desc.GetMaterialCache()) stamped.emplace_back(entry.timeStamp, Names(tKVPartKeyList{key}));
    std::sort(stamped.begin(), stamped.end());
    std::string text;
    for (const auto& s : stamped) text += (text.empty() ? "" : " ") + s.second;
    return text;
  };

  struct Case {
    const char* why;
    uint32 kinds;
    bool overridesTops;  // a kind-8 override list (code 0x800) in Casual1
    uint8 honour;
    const char* applied;
  };
  const Case cases[] = {
      {"kind 0: all six, 16 before 8", 0, false, 1, "k1 k2 k4 k16 k8 k32"},
      {"kind -1: the same", 0xFFFFFFFF, false, 1, "k1 k2 k4 k16 k8 k32"},
      {"several bits in the fixed order, 4 bringing 16", 0x2C, false, 1, "k4 k16 k8 k32"},
      {"an override list of outfits suppresses 4 and 16", 0x1C, true, 1, "k8"},
      {"not when overrides are not honoured", 0x14, true, 0, "k4 k16"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    auto desc = Adult();
    for (uint32 kind : kinds) List(*desc, uint16(kind), kCasual1, {("k" + std::to_string(kind)).c_str()});
    if (c.overridesTops) Overrides(*desc, 8, kCasual1, {"k8"});
    desc->SetHonourOverrides(c.honour);
    cJQRefPtr<cCompositionTreeNode> root = Root();
    desc->SetModelRoot(root.get());
    desc->SetKeepMaterialCache(1);
    EXPECT_TRUE(desc->ApplyParts(root.get(), kCasual1, c.kinds, true, 0));
    EXPECT_EQ(order(*desc), c.applied);
  }

  // No root: nothing.
  EXPECT_FALSE(d->ApplyParts(nullptr, kCasual1, 0, true, 0));
}

TEST_F(Dress, BottomIsFiledAsTopAndBabiesGetConvertedStandardMaterials) {
  SavedMaterial("shirt", "StandardMaterial");
  SavedMaterial("jeans", "StandardMaterial");
  SavedMaterial("babyhair", "QelStandardMaterial");
  const cJQResourceKey model = Model("outfit");
  const cJQResourceKey part = Descriptor("P", 4, 0, model, {{"top", "shirt"}, {"bottom", "jeans"}});

  {
    SCOPED_TRACE("an adult: bottom filed as top, the last material filed wins on both");
    auto d = Adult();
    cJQRefPtr<cCompositionTreeNode> root = Root();
    void* p = nullptr;
    EXPECT_TRUE(mPersist->GetResource(mMaterialKeys["shirt"], kIIDMaterialDefinition, &p, 0, 0) && p);
    // The loaded definition carries a reference (and holds the scene
    // package it came from): given back at the end of the scope.
    cJQRefPtr<cMaterialDefinition> shirt;
    shirt.Attach(static_cast<cMaterialDefinition*>(static_cast<cIJQUnknown*>(p)));
    EXPECT_EQ(d->BuildPartMaterials({part}, root.get(), kCasual1, 4, 0), 1u);
    EXPECT_EQ(Skins(root.get()), Named(model));
    EXPECT_EQ(Bound(root.get(), "spine", "top"), "jeans");
    EXPECT_EQ(Bound(root.get(), "pelvis", "bottom"), "jeans");
    EXPECT_NE(KindInManager("shirt"), "QelStandardMaterial") << "an adult keeps the standard material";
  }

  struct Case {
    const char* why;
    uint8 age;
    uint32 kind;
    const char* material;
    const char* kindAfter;
  };
  const Case cases[] = {
      {"a baby's kind-2 standard material", kBaby, 2, "shirt", "QelStandardMaterial"},
      {"a baby's kind-1 standard material", kBaby, 1, "jeans", "QelStandardMaterial"},
      {"kind-1 QelStandardMaterial becomes hair", kAdult, 1, "babyhair", "QelHair"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    const cJQResourceKey m = Model(std::string("m") + c.material + std::to_string(c.kind));
    const cJQResourceKey p = Descriptor(c.why, uint8(c.kind), 0, m, {{"top", c.material}});
    auto d = Adult();
    d->SetAge(c.age);
    cJQRefPtr<cCompositionTreeNode> root = Root();
    EXPECT_EQ(d->BuildPartMaterials({p}, root.get(), kCasual1, c.kind, 0), 1u);
    EXPECT_EQ(KindInManager(c.material), c.kindAfter);
    EXPECT_EQ(KeyInManager(c.material), mMaterialKeys[c.material]) << "the clone keeps the source's key";
    EXPECT_EQ(Bound(root.get(), "spine", "top"), c.material);
  }
}

TEST_F(Dress, CategoryTestAndBadParts) {
  const cJQResourceKey model = Model("any");
  const cJQResourceKey anyCategory = Descriptor("any", 4, 0, model);
  const cJQResourceKey casual2 = Descriptor("casual2", 4, kCasual2, Model("c2"));
  const cJQResourceKey noModel = Descriptor("noModel", 4, 0, kAbsent);
  // A model key naming a material: it loads, but as no resource node.
  const cJQResourceKey notANode = Descriptor("notANode", 4, 0, SavedMaterial("notANode", "StandardMaterial"));
  struct Case {
    const char* why;
    cJQResourceKey key;
    uint16 category;
    uint32 applied;
  };
  const Case cases[] = {
      {"category 0 in Casual1", anyCategory, kCasual1, 1},
      {"category 0 in Casual2", anyCategory, kCasual2, 1},
      {"category 0 in the skin category", anyCategory, kSkinCategory, 1},
      {"Casual2 part in Casual1: skipped", casual2, kCasual1, 0},
      {"Casual2 part in TryOn", casual2, 0x400, 1},
      {"Casual2 part in Casual1 and Casual2", casual2, kCasual1 | kCasual2, 1},
      {"a key of no descriptor", kAbsent, kCasual1, 0},
      {"a key of another kind of record", kPresent, kCasual1, 0},
      {"a model that does not load", noModel, kCasual1, 0},
      {"a model that is no resource node", notANode, kCasual1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    auto d = Adult();
    cJQRefPtr<cCompositionTreeNode> root = Root();
    EXPECT_EQ(d->BuildPartMaterials({c.key}, root.get(), c.category, 4, 0), c.applied);
    EXPECT_EQ(GetNextSkinExtension(root.get(), nullptr) != nullptr, c.applied != 0);
  }
  // Bad keys around a good one: the good one is still applied.
  auto d = Adult();
  cJQRefPtr<cCompositionTreeNode> root = Root();
  EXPECT_EQ(d->BuildPartMaterials({kAbsent, notANode, anyCategory, noModel}, root.get(), kCasual1, 4, 0), 1u);
  EXPECT_EQ(Skins(root.get()), Named(model));
  EXPECT_EQ(ShapeCount(root.get(), "spine"), 1u);
}

TEST_F(Dress, TheCacheKeepsElevenPartsAndEvictsTheSmallestStamp) {
  std::vector<cJQResourceKey> keys;
  for (int i = 0; i < 12; ++i) {
    const std::string name = "c" + std::to_string(i);
    keys.push_back(Descriptor(name.c_str(), 4, 0, Model(name)));
  }
  auto d = Adult();
  cJQRefPtr<cCompositionTreeNode> root = Root();
  d->SetModelRoot(root.get());
  d->SetKeepMaterialCache(1);
  EXPECT_EQ(d->BuildPartMaterials({keys.begin(), keys.begin() + 11}, root.get(), kCasual1, 4, 0), 11u);
  ASSERT_EQ(d->GetMaterialCache().size(), 11u);
  // c5 gets the smallest stamp, c0 a large one.
  d->GetMaterialCache()[keys[5]].timeStamp = 0;
  d->GetMaterialCache()[keys[0]].timeStamp = 1000;
  EXPECT_EQ(d->BuildPartMaterials({keys[11]}, root.get(), kCasual1, 4, 0), 1u);
  EXPECT_EQ(d->GetMaterialCache().size(), 11u);
  EXPECT_EQ(d->GetMaterialCache().count(keys[5]), 0u);
  EXPECT_EQ(d->GetMaterialCache().count(keys[0]), 1u);
  EXPECT_EQ(d->GetMaterialCache().count(keys[11]), 1u);

  // A key already cached evicts nothing.
  EXPECT_EQ(d->BuildPartMaterials({keys[11]}, root.get(), kCasual1, 4, 1), 1u);
  EXPECT_EQ(d->GetMaterialCache().size(), 11u);

  // Without the cache enabled nothing is filed.
  auto plain = Adult();
  cJQRefPtr<cCompositionTreeNode> other = Root();
  plain->SetModelRoot(other.get());
  EXPECT_EQ(plain->BuildPartMaterials({keys[0]}, other.get(), kCasual1, 4, 0), 1u);
  EXPECT_TRUE(plain->GetMaterialCache().empty());
}

TEST_F(Dress, RemovedPartsAreParkedAndReattachedFromTheCache) {
  const cJQResourceKey model = Model("cached");
  const cJQResourceKey part = Descriptor("cached", 4, 0, model);
  const cJQResourceKey other = Descriptor("other", 4, 0, Model("other", 9));
  auto d = Adult();
  cJQRefPtr<cCompositionTreeNode> root = Root();
  d->SetModelRoot(root.get());
  d->SetKeepMaterialCache(1);
  ASSERT_EQ(d->BuildPartMaterials({part, other}, root.get(), kCasual1, 4, 0), 2u);
  cSkinExtension* first = FindSkinExtensionByName(root.get(), Named(model).c_str());
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(ShapeCount(root.get(), "spine"), 2u);

  // Parked: off the root, its shapes off the bones; the other part stays.
  d->RemovePartNodes(root.get(), kPartCode);
  EXPECT_EQ(FindSkinExtensionByName(root.get(), Named(model).c_str()), nullptr);
  EXPECT_EQ(ShapeCount(root.get(), "spine"), 1u);
  ASSERT_EQ(d->GetMaterialCache().count(part), 1u);
  EXPECT_EQ(d->GetMaterialCache()[part].part.get(), first);
  const uint32 parkedAt = d->GetMaterialCache()[part].timeStamp;

  // The descriptor goes: pass-through 0 re-attaches from the cache without
  // it.
  ASSERT_TRUE(mSegment->DeleteRecord(part));
  mPersist->UncacheResource(part);
  EXPECT_EQ(d->BuildPartMaterials({part}, root.get(), kCasual1, 4, 0), 1u);
  EXPECT_EQ(FindSkinExtensionByName(root.get(), Named(model).c_str()), first);
  EXPECT_EQ(ShapeCount(root.get(), "spine"), 2u);
  EXPECT_GT(d->GetMaterialCache()[part].timeStamp, parkedAt);
  // Already on the root: nothing more, still counted.
  EXPECT_EQ(d->BuildPartMaterials({part}, root.get(), kCasual1, 4, 0), 1u);
  EXPECT_EQ(ShapeCount(root.get(), "spine"), 2u);

  // Pass-through 1 loads afresh: without the descriptor nothing is applied.
  d->RemovePartNodes(root.get(), kPartCode);
  EXPECT_EQ(d->BuildPartMaterials({part}, root.get(), kCasual1, 4, 1), 0u);
  EXPECT_EQ(FindSkinExtensionByName(root.get(), Named(model).c_str()), nullptr);

  // With its descriptor back, a new extension is attached and cached.
  const cJQResourceKey again = Descriptor("cached2", 4, 0, model);
  EXPECT_EQ(d->BuildPartMaterials({again}, root.get(), kCasual1, 4, 1), 1u);
  cSkinExtension* fresh = FindSkinExtensionByName(root.get(), Named(model).c_str());
  ASSERT_NE(fresh, nullptr);
  EXPECT_NE(fresh, first);
  EXPECT_EQ(ShapeCount(root.get(), "spine"), 2u);

  // A part that is not cached is discarded.
  d->GetMaterialCache().clear();
  d->RemovePartNodes(root.get(), 9);
  EXPECT_EQ(ShapeCount(root.get(), "spine"), 1u);
  EXPECT_EQ(Skins(root.get()), Named(model));
}

// Two cached parts whose shapes share the bones' shape nodes, both taken
// off: the shared nodes come off with the part taken off last, and wearing
// either part again alone puts them back, its shapes in the tree.
TEST_F(Dress, APartWornAgainAloneHangsInTheTreeAfterASharedNodeCameOff) {
  const cJQResourceKey first = Descriptor("first", 4, 0, Model("first"));
  const cJQResourceKey second = Descriptor("second", 4, 0, Model("second"));
  for (const cJQResourceKey& again : {first, second}) {
    auto d = Adult();
    cJQRefPtr<cCompositionTreeNode> root = Root();
    d->SetModelRoot(root.get());
    d->SetKeepMaterialCache(1);
    ASSERT_EQ(d->BuildPartMaterials({first, second}, root.get(), kCasual1, 4, 0), 2u);
    ASSERT_EQ(ShapeCount(root.get(), "spine"), 2u);
    d->RemovePartNodes(root.get(), kPartCode);
    EXPECT_EQ(ShapesOn(root.get(), "spine"), nullptr);
    ASSERT_EQ(d->BuildPartMaterials({again}, root.get(), kCasual1, 4, 0), 1u);
    EXPECT_EQ(ShapeCount(root.get(), "spine"), 1u) << Names(tKVPartKeyList{again});
    EXPECT_EQ(ShapeCount(root.get(), "pelvis"), 1u) << Names(tKVPartKeyList{again});
    // The other one joins it on the same nodes.
    ASSERT_EQ(d->BuildPartMaterials({first, second}, root.get(), kCasual1, 4, 0), 2u);
    EXPECT_EQ(ShapeCount(root.get(), "spine"), 2u);
  }
}

// Seeded runs of dressing and taking off parts with the cache enabled,
// checked after every step against a plain model of what the root wears:
// which parts are on it, and that every worn part's shapes hang in the tree
// (reachable from the bones), none of a part taken off, with a skin colour
// change now and then (which empties the cache). Two of the keys share one
// model, so that they share its extension while both are worn. Taking off
// everything and dropping the cache gives the models' shapes back their
// reference counts.
TEST_F(Dress, RandomDressingAndUndressingFollowsTheModel) {
  struct Spec {
    const char* model;
    uint32 code;
  };
  const Spec specs[] = {{"m0", 7}, {"m1", 7}, {"m2", 9}, {"m0", 7}, {"m3", 9}};
  std::map<std::string, cJQResourceKey> models;
  std::vector<cJQResourceKey> keys;
  std::vector<std::string> modelOf;
  for (size_t i = 0; i < std::size(specs); ++i) {
    if (!models.count(specs[i].model)) models[specs[i].model] = Model(specs[i].model, specs[i].code);
    keys.push_back(Descriptor(("k" + std::to_string(i)).c_str(), 4, 0, models[specs[i].model]));
    modelOf.push_back(Named(models[specs[i].model]));
  }
  // The distinct shapes reachable from a bone through its shape reference
  // nodes (extensions of one model share its shapes).
  auto reachable = [](cCompositionTreeNode* root, const char* bone) {
    cTransformNode* node = FindTransformNodeByName(bone, root, -1);
    std::set<cShape*> shapes;
    for (cCompositionTreeNode* c = node ? node->GetFirstChild() : nullptr; c; c = c->GetNextSibling())
      if (auto* refs = dynamic_cast<cShapeRefNode*>(c))
        for (uint32 i = 0; i < refs->GetShapeCount(); ++i) shapes.insert(refs->GetShape(i));
    return shapes.size();
  };
  auto sortedSkins = [](cCompositionTreeNode* root) {
    std::vector<std::string> names;
    for (cSkinExtension* s = GetNextSkinExtension(root, nullptr); s; s = GetNextSkinExtension(root, s))
      names.emplace_back(s->GetName());
    std::sort(names.begin(), names.end());
    return names;
  };

  // The models' shapes and their reference counts before any dressing.
  std::vector<cJQRefPtr<cResourceNode>> loaded;
  std::vector<std::pair<cShape*, uint32>> counts;
  for (const auto& [name, key] : models) {
    void* p = nullptr;
    ASSERT_TRUE(mPersist->GetResource(key, kIIDResourceNode, &p, 0, 0) && p) << name;
    loaded.emplace_back();
    loaded.back().Attach(static_cast<cResourceNode*>(static_cast<cIJQUnknown*>(p)));
    for (const char* bone : {"spine", "pelvis"}) {
      cTransformNode* node = FindTransformNodeByName(bone, loaded.back().get(), -1);
      cShapeRefNode* refs = node ? FindShapeRefNodeInChildren(node) : nullptr;
      ASSERT_TRUE(refs && refs->GetShapeCount() == 1) << name << " " << bone;
      counts.emplace_back(refs->GetShape(0), refs->GetShape(0)->GetRefCount());
    }
  }
  for (uint32 seed = 1; seed <= 100; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    auto d = Adult();
    cJQRefPtr<cCompositionTreeNode> root = Root();
    d->SetModelRoot(root.get());
    d->SetKeepMaterialCache(1);
    // The model: the extensions made (by their model's name and code), which
    // are worn, and the extension each key is cached with.
    struct Ext {
      std::string name;
      uint32 code;
      bool worn;
    };
    std::vector<Ext> exts;
    std::map<size_t, size_t> cached;  // key index -> extension index
    std::vector<size_t> onRoot;       // the worn extensions in the root's order
    std::mt19937 random(seed);
    std::string steps;
    for (int step = 0; step < 60; ++step) {
      const uint32 pick = random() % 12;
      if (pick == 0) {
        // A new skin colour empties the cache: parked parts are dropped, and
        // worn ones are discarded when taken off.
        steps += " s";
        d->SetSkinGuid(d->GetSkinGuid() == kSkinA ? kSkinB : kSkinA);
        cached.clear();
      } else if (pick >= 4) {
        const size_t k = random() % keys.size();
        const uint32 pass = random() % 4 == 0 ? 1 : 0;
        steps += " +" + std::to_string(k) + (pass ? "p" : "");
        ASSERT_EQ(d->BuildPartMaterials({keys[k]}, root.get(), kCasual1, 4, pass), 1u) << steps;
        // Extensions join the head of the root's list; a name is looked up
        // from the head.
        auto wear = [&](size_t e) {
          if (exts[e].worn) return;
          exts[e].worn = true;
          onRoot.insert(onRoot.begin(), e);
        };
        if (pass == 0 && cached.count(k)) {
          wear(cached[k]);
        } else {
          auto same = std::find_if(onRoot.begin(), onRoot.end(), [&](size_t e) { return exts[e].name == modelOf[k]; });
          size_t e = same != onRoot.end() ? *same : exts.size();
          if (e == exts.size()) exts.push_back({modelOf[k], specs[k].code, false});
          wear(e);
          cached[k] = e;
        }
      } else {
        const uint32 code = random() % 2 ? 7 : 9;
        steps += " -" + std::to_string(code);
        d->RemovePartNodes(root.get(), code);
        for (Ext& e : exts)
          if (e.code == code) e.worn = false;
        std::erase_if(onRoot, [&](size_t e) { return !exts[e].worn; });
      }
      std::vector<std::string> worn;
      for (const Ext& e : exts)
        if (e.worn) worn.push_back(e.name);
      std::sort(worn.begin(), worn.end());
      ASSERT_EQ(sortedSkins(root.get()), worn) << steps;
      const size_t models = size_t(std::unique(worn.begin(), worn.end()) - worn.begin());
      ASSERT_EQ(reachable(root.get(), "spine"), models) << steps;
      ASSERT_EQ(reachable(root.get(), "pelvis"), models) << steps;
      // A parked part records at most the nodes it was placed on.
      for (auto& [key, entry] : d->GetMaterialCache())
        ASSERT_LE(entry.attachments.size(), entry.part->GetPairCount()) << steps;
    }
    // Everything taken off: nothing is left on the bones or the root.
    d->RemovePartNodes(root.get(), 7);
    d->RemovePartNodes(root.get(), 9);
    EXPECT_EQ(Skins(root.get()), "") << steps;
    EXPECT_EQ(reachable(root.get(), "spine"), size_t(0)) << steps;
    // With the parked parts dropped from the cache no reference is left.
    d->SetKeepMaterialCache(0);
    for (const auto& [shape, count] : counts) EXPECT_EQ(shape->GetRefCount(), count) << steps;
  }
}

TEST_F(Dress, SkinBaseTextureNameIsCachedButTheMannequinIsNot) {
  SavedMaterial("noTexture", "StandardMaterial");
  SavedMaterial("bodySkin", "StandardMaterial", {{"stdMatBaseTextureName", "adultBodyTex"}});
  Descriptor("base", 2, kSkinCategory, Model("base"), {{"face", "noTexture"}, {"body", "bodySkin"}}, kAdult,
             kDefaultSkin);

  auto adult = Adult();
  EXPECT_STREQ(adult->GetSkinBaseTextureName(), "adultBodyTex");
  EXPECT_EQ(adult->GetSkinTextureNames().size(), 1u);
  adult->GetSkinTextureNames().begin()->second = "changed";
  EXPECT_STREQ(adult->GetSkinBaseTextureName(), "changed") << "answered from the cache";

  auto elder = Adult();
  elder->SetAge(kElder);
  for (int i = 0; i < 2; ++i) {
    EXPECT_STREQ(elder->GetSkinBaseTextureName(), "uuface-mannequin-uu");
    EXPECT_TRUE(elder->GetSkinTextureNames().empty());
  }
}

TEST_F(Dress, PrefetchQueuesModelsNakedMaterialsAndTextures) {
  SavedMaterial("nakedTop", "QelSkin", {{"stdMatBaseTextureName", "nakedTex"}});
  SavedMaterial("shirt", "StandardMaterial",
                {{"stdMatBaseTEXTURENAME", "shirtTex"}, {"stdMatNormalMapTextureName", "shirtBump"},
                 {"stdMatSpecPower", "3"}});
  const cJQResourceKey nakedModel = Model("naked");
  const cJQResourceKey topModel = Model("top"), bottomModel = Model("bottom"), outfitModel = Model("outfit");
  Descriptor("naked", 4, kSkinCategory, nakedModel, {{"top", "nakedTop"}});
  Descriptor("top", 4, kCasual1, topModel, {{"top", "shirt"}});
  Descriptor("bottom", 0x10, kCasual1, bottomModel);
  Descriptor("outfit", 8, 0, outfitModel);
  Descriptor("elsewhere", 4, kCasual2, Model("elsewhere"));
  auto d = Adult();
  List(*d, 4, kSkinCategory, {"naked"});
  List(*d, 4, kCasual1, {"elsewhere", "top"});
  List(*d, 0x10, kCasual1, {"bottom"});
  List(*d, 8, kCasual1, {"outfit"});

  auto texture = [](const char* name, uint32 group) {
    cJQResourceKey key = ResourceKeyFromName((std::string(name) + "_txtr").c_str(), 0, nullptr);
    key.mnGroup = group;
    return key;
  };

  d->PrefetchParts(kCasual1, 0x1C);
  std::vector<cJQResourceKey> expected = {
      topModel,                                    // "elsewhere" is in Casual2: skipped
      mMaterialKeys["nakedTop"],                   // the naked outfit's material for "top"
      // The override's textures; names without a group part are in the
      // default group already and queued once.
      texture("shirtTex", kDefaultResourceGroup), texture("shirtBump", kDefaultResourceGroup),
      bottomModel,
      outfitModel,
  };
  std::vector<cJQResourceKey> got;
  for (const auto& [key, time] : gQueued) {
    got.push_back(key);
    EXPECT_EQ(time, 60000u);
  }
  EXPECT_EQ(got, expected);

  EXPECT_FALSE(d->PreloadMaterialTextures(kAbsent));
}

TEST_F(Dress, LoadPartsVisitsEveryPart) {
  SavedMaterial("shirt", "StandardMaterial", {{"textureName", "shirtTex"}});
  const cJQResourceKey missingMaterialKey = ResourceKeyFromName("missing_txmt", 0, nullptr);
  mMaterialKeys["missing"] = missingMaterialKey;
  Descriptor("good", 4, 0, Model("good"), {{"top", "shirt"}});
  Descriptor("noModel", 4, 0, kAbsent);
  Descriptor("notANode", 4, 0, SavedMaterial("notANode", "StandardMaterial"));
  Descriptor("noMaterial", 4, 0, Model("noMaterial"), {{"top", "missing"}});
  Descriptor("elsewhere", 4, kCasual2, kAbsent);
  // What loading the good part alone queues: its material's texture, in
  // the group the stored name carries and once more in the default group.
  auto d = Adult();
  List(*d, 4, kCasual1, {"good"});
  EXPECT_TRUE(d->LoadParts(kCasual1, 4));
  const auto good = gQueued;
  ASSERT_EQ(good.size(), 2u);
  EXPECT_NE(good[0].first.mnGroup, kDefaultResourceGroup);
  cJQResourceKey inDefault = good[0].first;
  inDefault.mnGroup = kDefaultResourceGroup;
  EXPECT_EQ(good[1].first, inDefault);

  struct Case {
    const char* why;
    std::initializer_list<const char*> parts;
    bool result;
    bool queuesGood;
  };
  const Case cases[] = {
      {"a missing model fails", {"noModel", "good"}, false, false},
      {"a missing material fails", {"noMaterial", "good"}, false, false},
      {"a model that is no resource node is passed over", {"notANode", "good"}, true, true},
      {"a part outside the category is skipped", {"elsewhere", "good"}, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    gQueued.clear();
    auto desc = Adult();
    List(*desc, 4, kCasual1, c.parts);
    EXPECT_EQ(desc->LoadParts(kCasual1, 4), c.result);
    EXPECT_EQ(gQueued, c.queuesGood ? good : decltype(gQueued){});
  }
  EXPECT_TRUE(Adult()->LoadParts(kCasual1, 4)) << "no list";
}

// The same with a headless graphics device, on which composite skin
// textures are made.
class DressOnDevice : public Dress {
 protected:
  void BeforeManagers() override {
    JQD3DXSetImageCodec(JQImageD3DXCodec());
    nJQD3D9::JQD3D9SetVideoMemoryBudget(32u << 20);
    mWindow = new cJQGraphic4OutputWindow();
    mWindow->AddRef();
    ASSERT_TRUE(mWindow->Start());
    mWindow->SetClientSize(64, 48);
    mSystem = new cJQGraphic4System();
    mSystem->AddRef();
    mSystem->SetOutputWindow(mWindow);
    ASSERT_TRUE(mSystem->InitService()) << nJQD3D9::JQD3D9LastContextError();
    cJQGraphic4Device* device = mSystem->GetActiveDevice();
    ASSERT_NE(device, nullptr);
    cJQGraphic4DeviceSettings settings;
    ASSERT_TRUE(device->Create(settings));
    ASSERT_TRUE(device->IsReady());
  }
  void AfterManagers() override {
    if (mSystem) {
      mSystem->Stop();
      mSystem->Release();
    }
    if (mWindow) {
      mWindow->Stop();
      mWindow->Release();
    }
    mSystem = nullptr;
    mWindow = nullptr;
    nJQD3D9::JQD3D9SetVideoMemoryBudget(0);
  }

  // An 8 x 8 ARGB texture "<name>_txtr" whose pixel (x, y) is f(x, y).
  template <class F>
  void Texture(const std::string& name, F f) {
    cJQRefPtr<cImageData> image(new cImageData());
    image->Init(8, 8, 1, kImageFormatA8R8G8B8, 1.0f, 1);
    for (uint32 y = 0; y < 8; ++y)
      for (uint32 x = 0; x < 8; ++x) {
        const uint32 v = f(x, y);
        std::memcpy(image->GetLevelData(0) + y * image->GetPitch(0) + 4 * x, &v, 4);
      }
    SaveScene(*image, name + "_txtr");
  }
  // The texture's level 0 made on the device, decoded to ARGB pixels
  // (DXT1 blocks or 32-bit pixels); empty when it cannot be made.
  std::vector<uint32> DevicePixels(const std::string& name) {
    if (!mTextures->IsTextureRegistered(name.c_str())) return {};
    auto* t = dynamic_cast<cSGProceduralTexture*>(mTextures->GetTexture(mTextures->GetTextureHandle(name.c_str())));
    if (!t) return {};
    t->CreateDeviceResources();
    if (!t->IsCreated()) return {};
    cIJQGraphic4Texture* device = t->GetDeviceTexture();
    const uint32 w = device->GetLevelWidth(0), h = device->GetLevelHeight(0);
    const std::vector<uint8> bytes = sgtest::ReadSurface(device->GetLevelSurface(0, 0));
    std::vector<uint32> pixels(size_t(w) * h);
    if (bytes.size() == size_t(w) * h / 2) {
      for (uint32 by = 0; by < h / 4; ++by)
        for (uint32 bx = 0; bx < w / 4; ++bx) {
          uint32 block[16];
          kvskinblock::DecodeColourBlock(bytes.data() + 8 * (by * (w / 4) + bx), block, false);
          for (uint32 k = 0; k < 16; ++k) pixels[(4 * by + k / 4) * w + 4 * bx + k % 4] = block[k];
        }
    } else if (bytes.size() == size_t(w) * h * 4) {
      std::memcpy(pixels.data(), bytes.data(), bytes.size());
    } else {
      return {};
    }
    mWidth = w;
    return pixels;
  }

  cJQGraphic4OutputWindow* mWindow = nullptr;
  cJQGraphic4System* mSystem = nullptr;
  uint32 mWidth = 0;
};

TEST_F(DressOnDevice, ASkinSubsetIsCompositedOverTheNakedOutfitsLayer) {
  // The naked outfit's skin: opaque red. The worn part's "QelSkin" layer:
  // blue on the right half, see-through on the left.
  Texture("skinBaseTex", [](uint32, uint32) { return 0xFFFF0000u; });
  Texture("tattooTex", [](uint32 x, uint32) { return x < 4 ? 0x000000FFu : 0xFF0000FFu; });
  SavedMaterial("nakedskin", "StandardMaterial", {{"stdMatBaseTextureName", "skinBaseTex"}});
  SavedMaterial("tattoo", "QelSkin", {{"stdMatBaseTextureName", "tattooTex"}});
  const cJQResourceKey naked = Descriptor("naked", 4, kSkinCategory, Model("naked"), {{"top", "nakedskin"}});
  const cJQResourceKey worn = Descriptor("worn", 4, kCasual1, Model("worn"), {{"top", "tattoo"}});
  (void)naked;

  auto d = Adult();
  List(*d, 4, kSkinCategory, {"naked"});
  cJQRefPtr<cCompositionTreeNode> root = Root();
  ASSERT_EQ(d->BuildPartMaterials({worn}, root.get(), kCasual1, 4, 0), 1u);

  // Both subsets of the part show the composite of the two layers.
  const std::string composite = Bound(root.get(), "spine", "top");
  EXPECT_EQ(composite, "nakedskin_tattoo");
  EXPECT_EQ(Bound(root.get(), "pelvis", "bottom"), composite);
  EXPECT_EQ(KindInManager(composite.c_str()), "QelSkin");

  const std::vector<uint32> pixels = DevicePixels(composite + "-diffuse");
  ASSERT_EQ(pixels.size(), 64u);
  for (uint32 y : {0u, 3u, 7u}) {
    EXPECT_EQ(pixels[y * mWidth + 1] & 0xFFFFFF, 0xFF0000u) << "the base layer shows through at row " << y;
    EXPECT_EQ(pixels[y * mWidth + 6] & 0xFFFFFF, 0x0000FFu) << "the worn layer covers it at row " << y;
  }

  // Without a naked outfit list the catalogue's parts stand in (reset to
  // the defaults): none of them has a "top" skin, so the worn layer alone
  // is the material.
  auto bare = Adult();
  cJQRefPtr<cCompositionTreeNode> other = Root();
  ASSERT_EQ(bare->BuildPartMaterials({worn}, other.get(), kCasual1, 4, 0), 1u);
  EXPECT_EQ(Bound(other.get(), "spine", "top"), "tattoo");
}

// The same with the program's own texture and material managers, which the
// display list and the material scripts draw with. (They live for the
// whole run: the reference taken here keeps them alive.)
class DressDrawn : public DressOnDevice {
 protected:
  cTextureManager* MakeTextures() override {
    TextureManagerInstance().AddRef();
    return &TextureManagerInstance();
  }
  cMaterialManager* MakeMaterials() override {
    MaterialManagerInstance().AddRef();
    return &MaterialManagerInstance();
  }
};

// The dressed model drawn through a viewer on the headless device: the
// worn part's spheres show the composite of the naked outfit's red skin and
// the part's blue layer; around them the viewer's clear colour.
TEST_F(DressDrawn, ADressedModelIsDrawnThroughAViewer) {
  Texture("skinBaseTex", [](uint32, uint32) { return 0xFFFF0000u; });
  Texture("tattooTex", [](uint32 x, uint32) { return x < 4 ? 0x000000FFu : 0xFF0000FFu; });
  // Unlit, so that the pixels are the texels (the composite takes the
  // naked skin's parameters).
  SavedMaterial("nakedskin", "StandardMaterial",
                {{"stdMatBaseTextureName", "skinBaseTex"}, {"stdMatLightingEnabled", "false"}});
  SavedMaterial("tattoo", "QelSkin", {{"stdMatBaseTextureName", "tattooTex"}});
  Descriptor("naked", 4, kSkinCategory, Model("naked"), {{"top", "nakedskin"}});
  const cJQResourceKey worn = Descriptor("worn", 4, kCasual1, Model("worn"), {{"top", "tattoo"}});

  // The material scripts the program ships, run by a parser of the test's
  // own that the material manager builds shaders with.
  auto* parser = new cMaterialParser();
  parser->AddRef();
  ASSERT_TRUE(parser->RegisterBuiltinCommands(true));
  mMaterials->SetParser(parser->GetMaterialFace());
  struct Unset {
    cMaterialManager* materials;
    cMaterialParser* parser;
    ~Unset() {
      materials->SetParser(nullptr);
      parser->Release();
    }
  } unset{mMaterials.get(), parser};
  const std::string scripts =
      std::filesystem::canonical(std::string(JQ_TEST_SOURCE_DIR) + "/../../data/Res/Materials/config.matShad").string();
  try {
    parser->ParseFile(scripts.c_str(), 0);
  } catch (const cIJQExceptionBase& e) {
    FAIL() << e.GetText();
  }
  cJQRefPtr<cMaterialDefinition> standard(new cMaterialDefinition());
  standard->SetMaterialName("StandardMaterial");
  standard->SetDefinitionName("StandardMaterial");
  mMaterials->RegisterMaterialDefinition(standard.get(), kMaterialLoaded);

  // The scene graph service whose display list the viewer draws, told of
  // the device.
  cJQRefPtr<cSceneGraphSystem> service(new cSceneGraphSystem());
  ASSERT_TRUE(mFramework.RegisterService(service.get()));
  service->Start();
  struct Stop {
    cJQFrameWork& framework;
    cSceneGraphSystem* service;
    cDisplayList* own;
    ~Stop() {
      SGShapesProvideDisplayList(own);
      service->Stop();
      framework.UnregisterService(service);
    }
  } stop{mFramework, service.get(), mList.get()};
  auto* list = dynamic_cast<cDisplayList*>(GetDisplayList());
  ASSERT_NE(list, nullptr);
  SGShapesProvideDisplayList(list);
  cJQGraphic4DeviceEventData created;
  created.data.kind = 1;
  list->HandleEvent(kMsgCurrentDeviceEvent, 0, &created, nullptr);
  list->SetLightAccess(SGNodesLightAccess());

  // The dressed model and a viewer 6 along -y looking along +y, clearing to
  // black. The model is turned a quarter about z so that the spheres show
  // the texture's middle columns, where the two layers meet.
  auto d = Adult();
  List(*d, 4, kSkinCategory, {"naked"});
  cJQRefPtr<cCompositionTreeNode> root = Root();
  auto* turned = dynamic_cast<cTransformNode*>(root.get());
  ASSERT_NE(turned, nullptr);
  turned->SetRotation(cQuaternion::FromAxisAngle({0, 0, 1}, 1.5707964f));
  cJQRefPtr<cSceneNode> scene(new cSceneNode());
  scene->AddChild(root.get());
  ASSERT_EQ(d->BuildPartMaterials({worn}, root.get(), kCasual1, 4, 0), 1u);
  ASSERT_EQ(Bound(root.get(), "spine", "top"), "nakedskin_tattoo");
  cJQRefPtr<cViewerRefNode> viewer(new cViewerRefNode());
  viewer->SetViewCount(1);
  viewer->SetTranslation({0, -6, 0});
  viewer->SetClearSettings(cViewerClearSettings{3, {0, 0, 0, 1}, 1.0f, 0});
  scene->AddChild(viewer.get());

  cJQGraphic4Device* device = mSystem->GetActiveDevice();
  ASSERT_TRUE(viewer->RenderViews());
  device->Finish();
  const std::vector<uint32> pixels = sgtest::ReadTarget(device->GetRenderTarget(0));
  ASSERT_EQ(pixels.size(), 64u * 48);
  uint32 red = 0, blue = 0, clear = 0;
  float redX = 0, blueX = 0;
  for (uint32 i = 0; i < pixels.size(); ++i) {
    const uint32 p = pixels[i], r = (p >> 16) & 0xFF, g = (p >> 8) & 0xFF, b = p & 0xFF;
    if ((p & 0xFFFFFF) == 0) {
      ++clear;
    } else if (r > 2 * b + 16 && r > 2 * g + 16) {
      ++red;
      redX += float(i % 64);
    } else if (b > 2 * r + 16 && b > 2 * g + 16) {
      ++blue;
      blueX += float(i % 64);
    }
  }
  // The corners show the clear colour; the spheres show both layers, each
  // on its own side.
  for (uint32 corner : {0u, 63u, 47u * 64, 47u * 64 + 63}) EXPECT_EQ(pixels[corner] & 0xFFFFFF, 0u) << corner;
  EXPECT_GT(clear, 200u);
  ASSERT_GT(red, 20u) << "the naked outfit's skin shows through the layer";
  ASSERT_GT(blue, 20u) << "the part's layer covers the skin";
  EXPECT_GT(std::fabs(redX / float(red) - blueX / float(blue)), 4.0f);
}

}  // namespace dress_test
