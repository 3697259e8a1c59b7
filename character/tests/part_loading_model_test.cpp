// Part resource loading against a model of its queue: seeded worlds of
// parts (some missing, some outside the category, some whose model is no
// resource node), materials (some missing) with texture parameters in mixed
// case and groups, and descriptions whose lists name them, with and without
// the naked outfit's lists. A reference written from what the loading must
// do gives the background loads in order, and LoadParts' answer; the real
// code runs with its load requests recorded and is compared with it, for
// every category (the default, the skin category with its substitute) and
// several part-kind masks, twice in a row, and after the description's lists
// changed.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "character/KVCharacterSearch.h"
#include "character/tests/character_scene_parts_fixture.h"
#include "scenegraph/core/SGMaterialDefinition.h"
#include "scenegraph/core/SGTransformNode.h"
#include "scenegraph/geometry/DisplayList.h"
#include "scenegraph/geometry/GeometryNode.h"
#include "scenegraph/materials/MaterialManager.h"
#include "scenegraph/materials/TextureManager.h"
#include "scenegraph/nodes/NodeHelpers.h"
#include "scenegraph/nodes/PreviewMeshes.h"
#include "scenegraph/nodes/ResourceNode.h"
#include "scenegraph/nodes/SGNodesDirector.h"
#include "scenegraph/nodes/Shape.h"
#include "scenegraph/nodes/ShapeRefNode.h"

namespace part_loading_model_test {

using namespace kvchartest;

std::vector<cJQResourceKey> gRequests;
std::vector<uint32> gTimes;
void Record(const cJQResourceKey& key, uint32 time) {
  gRequests.push_back(key);
  gTimes.push_back(time);
}

constexpr uint16 kSwim = 8;
const uint32 kKinds[] = {1, 2, 4, 8, 0x10, 0x20};

std::string Lower(std::string text) {
  for (char& c : text) c = char(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// What the test knows of the world it wrote.
struct PartInfo {
  uint16 mask = 0;
  cJQResourceKey model;
  std::vector<std::pair<std::string, cJQResourceKey>> overrides;  // subset, material
};

class PartLoadingModel : public ScenePartsFixture {
 protected:
  void SetUp() override {
    ScenePartsFixture::SetUp();
    if (HasFatalFailure()) return;
    gRequests.clear();
    gTimes.clear();
    KVSetPartLoadRequest(&Record);
  }
  void TearDown() override {
    KVSetPartLoadRequest(nullptr);
    mHeldParts.clear();
    ScenePartsFixture::TearDown();
  }

  static cJQRefPtr<cTransformNode> Node(const char* name, cCompositionTreeNode* parent) {
    return charscenetest::NamedNode(name, parent);
  }
  // A shape of one mesh group whose subset of that name is bound to the
  // material (by name), saved under the name.
  cJQRefPtr<cShape> BoundSphere(const std::string& name, const char* group, const std::string& material) {
    cGeometryNode* made = nullptr;
    EXPECT_TRUE(BuildSphereMesh(&made, 1.0f, 4, group, false));
    cJQRefPtr<cGeometryNode> geometry;
    geometry.Attach(made);
    made->Rebuild();
    cJQRefPtr<cShape> shape(new cShape());
    shape->SetLOD(geometry.get(), 0);
    shape->SetMaterialBinding(material.c_str(), group);
    SaveScene(geometry->GetResourcePart(), name + "_gmnd");
    SaveScene(shape->GetResourcePart(), name + "_shpe");
    return shape;
  }
  // A part model "<name>_cres": a "top" shape on "spine" bound to the first
  // material and a "bottom" shape on "pelvis" bound to the second.
  cJQResourceKey Model(const std::string& name, const std::string& top, const std::string& bottom) {
    cJQRefPtr<cResourceNode> model(new cResourceNode());
    cJQRefPtr<cTransformNode> spine = Node("spine", model.get());
    cJQRefPtr<cTransformNode> pelvis = Node("pelvis", model.get());
    cJQRefPtr<cShapeRefNode> upper(new cShapeRefNode()), lower(new cShapeRefNode());
    spine->AddChild(upper.get());
    pelvis->AddChild(lower.get());
    upper->AddShape(BoundSphere(name + "Top", "top", top).get());
    lower->AddShape(BoundSphere(name + "Bottom", "bottom", bottom).get());
    return SaveScene(model->GetResourcePart(), name + "_cres");
  }
  cJQResourceKey Material(const std::string& name, const std::vector<std::pair<std::string, std::string>>& params) {
    cJQRefPtr<cMaterialDefinition> d(new cMaterialDefinition());
    d->SetMaterialName(name.c_str());
    d->SetDefinitionName("StandardMaterial");
    for (const auto& [n, v] : params) d->SetParameter(n.c_str(), v.c_str());
    return SaveScene(*d, name + "_txmt");
  }
  cJQResourceKey Part(const std::string& name, uint8 kind, const PartInfo& info) {
    auto d = Make<cKVSkinDescriptor>(kTypeSkin);
    d->SetAge(kAdult), d->SetGender(kMale), d->SetOutfit(kind), d->SetCategory(info.mask);
    d->SetResourceKey(info.model);
    for (const auto& [subset, material] : info.overrides) {
      cKVDescriptorOverride entry;
      entry.SetSubset(subset.c_str());
      entry.SetResourceKey(material);
      d->AddOverride(entry);
    }
    d->SetName(name.c_str());
    const cJQResourceKey key{kTypeSkin, kSkinCatalogGroup, mNextInstance++, 0};
    d->SetKey(key);
    EXPECT_TRUE(mCatalog->AddDescriptor(d.get(), mSegment.get())) << name;
    mHeldParts.push_back(cJQRefPtr<cKVCharacterDescriptor>(d.get()));
    mPartInfo[key] = info;
    return key;
  }

  // ------------------------------------------------------------ the world

  // The textures a material's parameters name, read from the material as
  // it loads (its stored values), in parameter order; none when it does not
  // load.
  std::optional<std::vector<std::string>> TextureValues(const cJQResourceKey& key) {
    void* p = nullptr;
    if (!mPersist->GetResource(key, kIIDMaterialDefinition, &p, 0, 0) || !p) return std::nullopt;
    cJQRefPtr<cMaterialDefinition> material;
    material.Attach(static_cast<cMaterialDefinition*>(static_cast<cIJQUnknown*>(p)));
    std::vector<std::string> values;
    for (uint32 i = 0; i < material->GetParameterCount(); ++i) {
      const auto [name, value] = material->GetParameter(i);
      if (name && value && Lower(name).find("texturename") != std::string::npos) values.push_back(value);
    }
    return values;
  }
  bool Loads(const cJQResourceKey& key, uint32 iid) {
    void* p = nullptr;
    if (!mPersist->GetResource(key, iid, &p, 0, 0) || !p) return false;
    static_cast<cIJQUnknown*>(p)->Release();
    return true;
  }
  // The model's shapes' bound material names, shapes in tree order, when
  // the model is a resource node.
  std::optional<std::vector<std::string>> BoundMaterials(const cJQResourceKey& model) {
    void* p = nullptr;
    if (!mPersist->GetResource(model, kIIDResourceNode, &p, 0, 0) || !p) return std::nullopt;
    cJQRefPtr<cResourceNode> node;
    node.Attach(static_cast<cResourceNode*>(static_cast<cIJQUnknown*>(p)));
    std::vector<std::string> names;
    std::vector<cShape*> shapes;
    GatherPlacedShapes(node.get(), shapes);
    for (cShape* shape : shapes)
      for (const auto& entry : shape->GetBindings())
        if (const char* n = shape->GetMaterialBindingName(entry.second.subset.GetString()); n && *n) names.push_back(n);
    return names;
  }

  // ------------------------------------------------------------ the reference

  struct Expected {
    std::vector<cJQResourceKey> requests;
    bool result = true;
  };

  void Textures(const cJQResourceKey& material, Expected& out) {
    auto values = TextureValues(material);
    if (!values) return;
    for (const std::string& v : *values) {
      cJQResourceKey key = ResourceKeyFromName((v + "_txtr").c_str(), 0, nullptr);
      out.requests.push_back(key);
      if (key.mnGroup != kDefaultResourceGroup) {
        key.mnGroup = kDefaultResourceGroup;
        out.requests.push_back(key);
      }
    }
  }
  const tKVPartKeyList* ListOf(const tKVPartLists& lists, uint32 kind, uint32 category) {
    auto found = lists.find((category << 16) | kind);
    return found == lists.end() ? nullptr : &found->second;
  }
  // The naked outfit's material for an override's subset, if any.
  std::optional<cJQResourceKey> Naked(const tKVPartLists& lists, uint32 kind, const std::string& subset) {
    const tKVPartKeyList* list = ListOf(lists, kind, kSkinCategory);
    if (!list && (kind == 4 || kind == 8 || kind == 0x10))
      for (uint32 k : {4u, 0x10u, 8u})
        if ((list = ListOf(lists, k, kSkinCategory))) break;
    if (!list || list->empty()) return std::nullopt;
    auto found = mPartInfo.find(list->front());
    if (found == mPartInfo.end()) return std::nullopt;
    const auto& overrides = found->second.overrides;
    if (overrides.size() == 1) return overrides[0].second;
    for (const auto& [s, material] : overrides)
      if (Lower(s) == Lower(subset)) return material;
    return std::nullopt;
  }
  uint32 ListCategory(uint32 category, uint32 kind) {
    if ((mCatalog->GetPartTypeFlags(kind) & 1) && category == kSkinCategory) return kSwim;
    return category;
  }
  bool Worn(const PartInfo& part, uint32 category) { return part.mask == 0 || (part.mask & category); }

  Expected Prefetch(const tKVPartLists& lists, uint32 category, uint32 kinds) {
    Expected out;
    if (category == 0xFFFF) category = kCasual1;
    for (uint32 kind : {1u, 2u, 4u, 0x10u, 8u, 0x20u}) {
      if (kinds != 0 && kinds != 0xFFFFFFFF && !(kinds & kind)) continue;
      const uint32 c = ListCategory(category, kind);
      const tKVPartKeyList* list = ListOf(lists, kind, c);
      if (!list) continue;
      for (const cJQResourceKey& key : *list) {
        auto part = mPartInfo.find(key);
        if (part == mPartInfo.end() || !Worn(part->second, c)) continue;
        out.requests.push_back(part->second.model);
        for (const auto& [subset, material] : part->second.overrides) {
          if (auto naked = Naked(lists, kind, subset)) out.requests.push_back(*naked);
          Textures(material, out);
        }
      }
    }
    return out;
  }
  // A part whose model is no resource node is passed over and the walk goes
  // on (the answer stays true).
  Expected Load(const tKVPartLists& lists, uint32 category, uint32 kind) {
    Expected out;
    const uint32 c = ListCategory(category, kind);
    const tKVPartKeyList* list = ListOf(lists, kind, c);
    if (!list) return out;
    for (const cJQResourceKey& key : *list) {
      auto part = mPartInfo.find(key);
      if (part == mPartInfo.end() || !Worn(part->second, c)) continue;
      if (!Loads(part->second.model, kIIDJQUnknown)) {
        out.result = false;
        return out;
      }
      auto bound = BoundMaterials(part->second.model);
      if (!bound) continue;
      if (part->second.overrides.empty()) {
        for (const std::string& name : *bound) {
          cJQResourceKey material = ResourceKeyFromName((name + "_txmt").c_str(), 0, nullptr);
          material.mnGroup = kDefaultResourceGroup;
          Textures(material, out);
        }
        continue;
      }
      for (const auto& [subset, material] : part->second.overrides) {
        if (!Loads(material, kIIDMaterialDefinition)) {
          out.result = false;
          return out;
        }
        if (auto naked = Naked(lists, kind, subset)) Textures(*naked, out);
        Textures(material, out);
      }
    }
    return out;
  }

  // ------------------------------------------------------------ seeded worlds

  struct World {
    std::vector<cJQResourceKey> materials;                // saved and missing
    std::map<uint32, std::vector<cJQResourceKey>> parts;  // by kind, descriptors and missing keys
  };

  World MakeWorld(std::mt19937& rng) {
    World w;
    auto below = [&](uint32 n) { return uint32(rng()) % n; };
    const char* names[] = {"TextureName", "TEXTURENAME", "texturename", "Texture_Name", "SpecPower", "baseTextureNameX"};
    const char* values[] = {"plainTex", "#0x7F001234!groupTex", "shared!namedGroupTex", "otherTex"};
    std::vector<std::string> savedNames;
    for (uint32 m = 0; m < 7; ++m) {
      std::vector<std::pair<std::string, std::string>> params;
      // Leading letters keep the parameters in one order, however the
      // material sorts its names.
      for (uint32 p = below(4), letter = 0; p > 0; --p, ++letter)
        params.emplace_back(std::string(1, char('a' + letter)) + names[below(6)],
                            std::string(values[below(4)]) + std::to_string(m));
      const std::string name = "mat" + std::to_string(m);
      w.materials.push_back(Material(name, params));
      savedNames.push_back(name);
    }
    w.materials.push_back(ResourceKeyFromName("missingMat_txmt", 0, nullptr));
    // Models: resource nodes bound to saved (or unknown) material names, a
    // material saved as a model (no resource node), and a missing one.
    std::vector<cJQResourceKey> models;
    for (uint32 m = 0; m < 3; ++m) {
      auto pick = [&] { return below(5) == 0 ? std::string("unknownMat") : savedNames[below(uint32(savedNames.size()))]; };
      models.push_back(Model("model" + std::to_string(m), pick(), pick()));
    }
    models.push_back(w.materials[0]);
    models.push_back(kAbsent);
    const uint16 masks[] = {0, kCasual1, kCasual2, uint16(kCasual1 | kSwim), kSwim, kSkinCategory};
    const char* subsets[] = {"top", "TOP", "bottom", "face"};
    for (uint32 kind : kKinds) {
      // Every category mask once, and once more at random; most parts have
      // overrides.
      for (uint32 n = 0; n < 7; ++n) {
        PartInfo info;
        info.mask = masks[n < 6 ? n : below(6)];
        // Mostly loadable models, so that LoadParts walks on.
        info.model = below(4) ? models[below(3)] : models[3 + below(2)];
        for (uint32 o = below(5) ? 1 + below(3) : 0; o > 0; --o) {
          const cJQResourceKey material =
              below(8) ? w.materials[below(7)] : w.materials.back();  // now and then a missing one
          info.overrides.emplace_back(subsets[below(4)], material);
        }
        w.parts[kind].push_back(Part("k" + std::to_string(kind) + "p" + std::to_string(n), uint8(kind), info));
      }
      w.parts[kind].push_back({kTypeSkin, kSkinCatalogGroup, 0xDEAD0 + kind, 0});  // no such descriptor
    }
    return w;
  }

  // Lists of a description over the world: per kind, for Casual1, Swim and
  // the skin category, each present or not, of one to four parts.
  void Dress(cKVCharacterDescription& d, const World& w, std::mt19937& rng) {
    auto below = [&](uint32 n) { return uint32(rng()) % n; };
    d.ClearPartLists();
    for (uint32 kind : kKinds)
      for (uint16 category : {kCasual1, kSwim, kSkinCategory}) {
        // The naked outfit's lists are missing often, so that the outfit
        // kinds fall back on each other's.
        if (below(category == kSkinCategory ? 2 : 3) == 0) continue;
        const auto& pool = w.parts.at(kind);
        for (uint32 n = 1 + below(4); n > 0; --n) d.AddPartKey(uint16(kind), category, pool[below(uint32(pool.size()))]);
      }
  }

  std::string Text(const std::vector<cJQResourceKey>& keys) {
    std::string text;
    char b[64];
    for (const cJQResourceKey& k : keys)
      std::snprintf(b, sizeof b, "%08x:%08x:%08x:%x ", k.mnType, k.mnGroup, k.mnInstance, k.mnInstanceHigh), text += b;
    return text;
  }

  void Compare(cKVCharacterDescription& d, const std::string& why) {
    SCOPED_TRACE(why);
    const tKVPartLists lists = d.GetPartLists();
    for (uint32 category : {uint32(kCasual1), uint32(kSwim), uint32(kSkinCategory), uint32(kCasual2), 0xFFFFu}) {
      for (uint32 kinds : {0u, 0xFFFFFFFFu, 1u, 2u, 4u, 8u, 0x10u, 0x20u, 0x1Cu, 0x23u}) {
        const Expected expected = Prefetch(lists, category, kinds);
        gRequests.clear(), gTimes.clear();
        d.PrefetchParts(uint16(category), kinds);
        EXPECT_EQ(Text(gRequests), Text(expected.requests)) << "prefetch " << category << " " << kinds;
        for (uint32 t : gTimes) EXPECT_EQ(t, 60000u);
      }
      if (category == 0xFFFF) continue;
      for (uint32 kind : kKinds) {
        const Expected expected = Load(lists, category, kind);
        gRequests.clear();
        EXPECT_EQ(d.LoadParts(uint16(category), kind), expected.result) << "load " << category << " " << kind;
        EXPECT_EQ(Text(gRequests), Text(expected.requests)) << "load " << category << " " << kind;
      }
    }
    EXPECT_EQ(d.GetPartLists(), lists) << "the lists are left as they were";
  }

  std::map<cJQResourceKey, PartInfo, cJQResourceKeyLess> mPartInfo;
  std::vector<cJQRefPtr<cKVCharacterDescriptor>> mHeldParts;
  uint32 mNextInstance = 0x800;
};

TEST_F(PartLoadingModel, SeededDescriptionsRequestWhatTheReferenceRequests) {
  std::mt19937 rng(0x126126);
  const World world = MakeWorld(rng);
  ASSERT_FALSE(HasFailure());
  for (uint32 round = 0; round < 16; ++round) {
    auto d = Adult();
    Dress(*d, world, rng);
    Compare(*d, "round " + std::to_string(round));
    // The same description again: the same requests, none lost or added by
    // what the first pass loaded.
    Compare(*d, "round " + std::to_string(round) + ", again");
    // Its lists changed between passes: the requests follow the new lists.
    Dress(*d, world, rng);
    Compare(*d, "round " + std::to_string(round) + ", re-dressed");
    // Without the naked top and with both other naked outfit lists, whose
    // order then decides the tops' naked materials.
    d->ClearPartList(4, kSkinCategory);
    for (uint32 kind : {8u, 0x10u})
      if (!d->GetPartList(uint16(kind), kSkinCategory))
        d->AddPartKey(uint16(kind), kSkinCategory, world.parts.at(kind)[rng() % 7]);
    Compare(*d, "round " + std::to_string(round) + ", no naked top");
    if (HasFailure()) break;
  }
}

// A node's reference count, read by taking and giving back one.
uint32 Count(cCompositionTreeNode* node) {
  node->AddRef();
  return node->Release();
}

TEST_F(PartLoadingModel, TouchSkeletonLoadsAndCachesTheSkeletonAndKeepsNoReference) {
  cJQRefPtr<cResourceNode> skeleton(new cResourceNode());
  Node("spine", skeleton.get());
  const cJQResourceKey key = SaveScene(skeleton->GetResourcePart(), "auskel_cres");
  skeleton.Clear();
  mPersist->UncacheResource(key);
  ASSERT_FALSE(mPersist->IsResourceCached(key));

  auto d = Adult();
  d->SetSkeletonKey(key);
  cJQRefPtr<cTransformNode> given = Node("given", nullptr);
  const uint32 givenCount = Count(given.get());
  d->TouchSkeleton(given.get());
  EXPECT_TRUE(mPersist->IsResourceCached(key));
  EXPECT_EQ(Count(given.get()), givenCount);
  EXPECT_FALSE(given->HasChildren());
  EXPECT_TRUE(gRequests.empty()) << "fetched at once, not queued";
  // The caches hold the skeleton; touching it again takes and gives back
  // one reference.
  void* p = nullptr;
  ASSERT_TRUE(mPersist->GetResource(key, kIIDCompositionTreeNode, &p, 0, 0) && p);
  cJQRefPtr<cCompositionTreeNode> cached;
  cached.Attach(static_cast<cCompositionTreeNode*>(static_cast<cIJQUnknown*>(p)));
  const uint32 count = Count(cached.get());
  d->TouchSkeleton(nullptr);
  EXPECT_EQ(Count(cached.get()), count);
  // A skeleton that does not exist: nothing happens.
  d->SetSkeletonKey(kAbsent);
  d->TouchSkeleton(given.get());
  EXPECT_FALSE(mPersist->IsResourceCached(kAbsent));
}

}  // namespace part_loading_model_test
