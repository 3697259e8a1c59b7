// Skin materials of worn parts checked against a model of the base-layer
// search: seeded pools of naked-outfit parts (kinds, ages, genders, tones
// and override subsets), seeded descriptions (which skin-category lists
// they carry, and whether the first key loads) and seeded worn parts whose
// "QelSkin" layers are composited over the base layer the model predicts.
#include <gtest/gtest.h>

#include <strings.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "character/tests/character_scene_parts_fixture.h"
#include "scenegraph/core/SGMaterialDefinition.h"
#include "scenegraph/core/SGNodeSearch.h"
#include "scenegraph/core/SGTransformNode.h"
#include "scenegraph/geometry/DisplayList.h"
#include "scenegraph/geometry/GeometryNode.h"
#include "scenegraph/materials/MaterialManager.h"
#include "scenegraph/materials/NameTable.h"
#include "scenegraph/materials/TextureManager.h"
#include "scenegraph/nodes/NodeHelpers.h"
#include "scenegraph/nodes/PreviewMeshes.h"
#include "scenegraph/nodes/ResourceNode.h"
#include "scenegraph/nodes/ShapeRefNode.h"
#include "scenegraph/nodes/SkinAttachment.h"

namespace charparts_model_test {

using namespace kvchartest;

constexpr uint8 kFemale = 1;

struct OverrideSpec {
  std::string subset;
  std::string material;
};

// A naked-outfit part of the pool as the model sees it.
struct PoolPart {
  cJQResourceKey key;
  uint8 kind, age, gender;
  bool baseTone;  // the base skins' tone, else tone A
  std::vector<OverrideSpec> overrides;
};

// No catalogue of the parts fixture: every skin-category part is the
// test's own, so the model knows the whole catalogue.
class PartMaterials : public ScenePartsFixture {
 protected:
  bool WithCatalogue() override { return false; }
  void TearDown() override {
    KVSetCharacterClock(nullptr);
    ScenePartsFixture::TearDown();
  }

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
  // A part model: a "top" shape on "spine" and a "bottom" shape on "pelvis".
  cJQResourceKey Model(const std::string& name, uint32 code) {
    cJQRefPtr<cResourceNode> model(new cResourceNode());
    model->SetUserData(code);
    cJQRefPtr<cTransformNode> spine = charscenetest::NamedNode("spine", model.get());
    cJQRefPtr<cTransformNode> pelvis = charscenetest::NamedNode("pelvis", model.get());
    cJQRefPtr<cShapeRefNode> upper(new cShapeRefNode()), lower(new cShapeRefNode());
    spine->AddChild(upper.get());
    pelvis->AddChild(lower.get());
    upper->AddShape(SavedSphere(name + "Top", "top").get());
    lower->AddShape(SavedSphere(name + "Bottom", "bottom").get());
    return SaveScene(model->GetResourcePart(), name + "_cres");
  }
  void SavedMaterial(const std::string& name, const char* kind, bool withTexture = true) {
    cJQRefPtr<cMaterialDefinition> d(new cMaterialDefinition());
    d->SetMaterialName(name.c_str());
    d->SetDefinitionName(kind);
    // A texture name that names no texture: composites are named and
    // registered, their layers left out.
    if (withTexture) d->SetParameter("stdMatBaseTextureName", (name + "Tex").c_str());
    mMaterialKeys[name] = SaveScene(*d, name + "_txmt");
  }
  cJQResourceKey Descriptor(const std::string& name, uint8 kind, uint16 category, const cJQResourceKey& model,
                            const std::vector<OverrideSpec>& overrides, uint8 age, uint8 gender,
                            const cKVGuid& skinTone, uint32 flags = 0) {
    auto d = Make<cKVSkinDescriptor>(kTypeSkin);
    d->SetFlags(flags);
    d->SetAge(age), d->SetGender(gender), d->SetOutfit(kind), d->SetCategory(category);
    d->SetSkinTone(skinTone);
    d->SetResourceKey(model);
    for (const OverrideSpec& o : overrides) {
      cKVDescriptorOverride entry;
      entry.SetSubset(o.subset.c_str());
      entry.SetResourceKey(mMaterialKeys.at(o.material));
      d->AddOverride(entry);
    }
    d->SetName(name.c_str());
    const cJQResourceKey key{kTypeSkin, kSkinCatalogGroup, mNextInstance++, 0};
    d->SetKey(key);
    EXPECT_TRUE(mCatalog->AddDescriptor(d.get(), mSegment.get())) << name;
    mHeld.push_back(cJQRefPtr<cKVCharacterDescriptor>(d.get()));
    mParts[name] = key;
    mNames[key.mnInstance] = name;
    return key;
  }
  static cJQRefPtr<cCompositionTreeNode> Root() {
    cJQRefPtr<cCompositionTreeNode> root(charscenetest::NamedNode("root", nullptr).get());
    charscenetest::NamedNode("spine", root.get());
    charscenetest::NamedNode("pelvis", root.get());
    return root;
  }
  static std::string Bound(cCompositionTreeNode* root, const char* bone, const char* subset) {
    cTransformNode* node = FindTransformNodeByName(bone, root, -1);
    cShapeRefNode* n = node ? FindShapeRefNodeInChildren(node) : nullptr;
    cShape* shape = n && n->GetShapeCount() ? n->GetShape(0) : nullptr;
    const char* name = shape ? shape->GetMaterialBindingName(subset) : nullptr;
    return name && *name ? name : "-";
  }

  std::map<std::string, cJQResourceKey> mMaterialKeys;
  uint32 mNextInstance = 0x400;
};

// The model's pick among a descriptor's overrides: the only one whatever
// its subset, else the first of the subset (ignoring case).
std::string PickOverride(const PoolPart& part, const std::string& subset) {
  if (part.overrides.size() == 1) return part.overrides[0].material;
  for (const OverrideSpec& o : part.overrides)
    if (strcasecmp(o.subset.c_str(), subset.c_str()) == 0) return o.material;
  return "";
}

TEST_F(PartMaterials, SkinLayersGoOverTheBaseLayerTheSearchFinds) {
  std::mt19937 random(2417);
  const char* baseSubsets[] = {"top", "TOP", "face", "bottom", "body"};
  for (int i = 0; i < 6; ++i) SavedMaterial("base" + std::to_string(i), "StandardMaterial");
  for (int i = 0; i < 4; ++i) SavedMaterial("layer" + std::to_string(i), "QelSkin");
  SavedMaterial("plain", "StandardMaterial");

  // The pool of skin-category parts, in catalogue (key) order.
  const uint8 poolKinds[] = {1, 2, 4, 8, 0x10};
  const uint8 ages[] = {kAdult, kElder, uint8(kAdult | kElder)};
  const uint8 genders[] = {kMale, kFemale, uint8(kMale | kFemale)};
  std::vector<PoolPart> pool;
  for (int i = 0; i < 24; ++i) {
    PoolPart p;
    p.kind = poolKinds[random() % 5];
    p.age = ages[random() % 3];
    p.gender = genders[random() % 3];
    p.baseTone = random() % 3 != 0;
    const int overrides = int(random() % 4);
    for (int o = 0; o < overrides; ++o)
      p.overrides.push_back({baseSubsets[random() % 5], "base" + std::to_string(random() % 6)});
    const std::string name = "pool" + std::to_string(i);
    p.key = Descriptor(name, p.kind, kSkinCategory, Model(name, 3), p.overrides, p.age, p.gender,
                       p.baseTone ? kDefaultSkin : kSkinA);
    pool.push_back(p);
  }
  auto poolPart = [&](const cJQResourceKey& key) -> const PoolPart* {
    for (const PoolPart& p : pool)
      if (p.key == key) return &p;
    return nullptr;
  };
  const cJQResourceKey wornModel = Model("worn", 7);

  const uint8 wornKinds[] = {1, 2, 4, 8, 0x10, 0x20};
  const char* wornSubsets[] = {"top", "bottom", "face"};
  for (uint32 seed = 1; seed <= 150; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    const uint8 kind = wornKinds[random() % 6];
    const uint8 age = random() % 2 ? kAdult : kElder;
    const uint8 gender = random() % 2 ? kMale : kFemale;

    auto d = Adult();
    d->SetAge(age), d->SetGender(gender);
    // The model's skin-category lists by part kind (absent when not there).
    std::map<uint16, std::vector<cJQResourceKey>> lists;
    for (uint16 code : {uint16(kind), uint16(4), uint16(0x10), uint16(8)}) {
      if (lists.count(code) || random() % 3 == 0) continue;
      std::vector<cJQResourceKey> keys;
      keys.push_back(random() % 5 == 0 ? kAbsent : pool[random() % pool.size()].key);
      if (random() % 2) keys.push_back(pool[random() % pool.size()].key);
      for (const cJQResourceKey& k : keys) d->AddPartKey(code, kSkinCategory, k);
      lists[code] = keys;
    }
    // The lists the description's reset to the defaults gives (that
    // operation's own choice), read off a twin.
    auto twin = Adult();
    twin->SetAge(age), twin->SetGender(gender);
    twin->ResetDefaultParts();

    // The worn part: one to three overrides, "QelSkin" layers and now and
    // then a plain material.
    std::vector<OverrideSpec> worn;
    const int count = 1 + int(random() % 3);
    for (int o = 0; o < count; ++o)
      worn.push_back({wornSubsets[random() % 3], random() % 5 == 0 ? "plain" : "layer" + std::to_string(random() % 4)});
    const cJQResourceKey wornKey = Descriptor("worn" + std::to_string(seed), kind, kCasual1, wornModel, worn, age,
                                              gender, Guid(0x77));

    // The model: subsets visited in name order, "bottom" filed as "top".
    std::map<std::string, std::vector<std::string>> filed;
    for (const OverrideSpec& o : worn) filed[o.subset == "bottom" ? "top" : o.subset].push_back(o.material);
    const bool outfit = kind == 4 || kind == 8 || kind == 0x10;
    bool reset = false;
    std::string expectTop = "-";
    std::string trace;
    for (const auto& [subset, materials] : filed) {
      std::vector<std::string> layers;
      std::string plain;
      bool looked = false;
      for (const std::string& m : materials) {
        if (m == "plain") {
          plain = m;
          continue;
        }
        if (!looked) {
          looked = true;
          auto fromLists = [&]() -> const PoolPart* {
            auto list = lists.find(kind);
            if (list == lists.end() && outfit)
              for (uint16 c : {uint16(4), uint16(0x10), uint16(8)})
                if ((list = lists.find(c)) != lists.end()) break;
            if (list == lists.end() || list->second.empty()) return nullptr;
            return poolPart(list->second.front());
          };
          const PoolPart* source = fromLists();
          if (!source) {
            reset = true;
            for (uint16 c : {uint16(2), uint16(1), uint16(4), uint16(0x10), uint16(8)}) {
              const tKVPartKeyList* l = twin->GetPartList(c, kSkinCategory);
              if (l && !l->empty()) lists[c] = *l;
              else lists.erase(c);
            }
            source = fromLists();
          }
          std::string base = source ? PickOverride(*source, subset) : "";
          if (base.empty()) {
            const std::vector<uint8> kinds = outfit ? std::vector<uint8>{8, 0x10, 4} : std::vector<uint8>{1};
            const PoolPart* found = nullptr;
            for (uint8 k : kinds) {
              for (const PoolPart& p : pool)
                if ((p.age & age) && (p.gender & gender) && p.baseTone && (p.kind & k)) {
                  found = &p;
                  break;
                }
              if (found) break;
            }
            if (found) base = PickOverride(*found, subset);
          }
          trace += " " + subset + ":base=" + base;
          if (!base.empty()) layers.push_back(base);
        }
        layers.push_back(m);
      }
      std::string name = plain;
      if (!layers.empty()) {
        name.clear();
        for (size_t i = 0; i < layers.size(); ++i) name += (i ? "_" : "") + layers[i];
      }
      // The last material assigned to a subset is the one it shows.
      if (subset == "top" && !name.empty()) expectTop = name;
    }
    // Plain materials are assigned as they come, before the subset's
    // composite; the composite (when there are layers) is assigned last.

    cJQRefPtr<cCompositionTreeNode> root = Root();
    ASSERT_EQ(d->BuildPartMaterials({wornKey}, root.get(), kCasual1, kind, 0), 1u);
    EXPECT_EQ(Bound(root.get(), "spine", "top"), expectTop) << trace;
    EXPECT_EQ(Bound(root.get(), "pelvis", "bottom"), expectTop) << trace;
    // The description's skin-category lists after the build: the reset
    // ran exactly when the model ran it.
    for (uint16 c : {uint16(2), uint16(1), uint16(4), uint16(0x10), uint16(8)}) {
      const tKVPartKeyList* l = d->GetPartList(c, kSkinCategory);
      auto want = lists.find(c);
      EXPECT_EQ(l ? Names(*l) : "none", want == lists.end() ? "none" : Names(want->second))
          << "kind " << c << (reset ? " after a reset" : "") << trace;
    }
  }
}

// The parts each kind puts on a model, checked against a model of the
// kind order, the skin-category substitution, the part codes a reset takes
// off, the honour-overrides skips, the category test and the default
// refills (the part-list lookups themselves asked of an identical twin).
TEST_F(PartMaterials, ApplyPartsPutsOnWhatTheModelPredicts) {
  std::mt19937 random(9103);
  constexpr uint16 kSwim = 8, kTryOn = 0x400;
  const uint32 kinds[] = {1, 2, 4, 0x10, 8, 0x20};
  const std::map<uint32, uint32> codeOf = {{1, 10}, {2, 9}, {4, 7}, {0x10, 8}, {8, 3}, {0x20, 5}};
  const std::map<uint32, std::vector<uint32>> resetCodes = {{1, {10, 4}}, {2, {9}},    {4, {7, 8}},
                                                            {0x10, {7, 8}}, {8, {3}}, {0x20, {5}}};
  const uint16 categories[] = {kCasual1, kSwim, kSkinCategory};
  struct Made {
    std::string ext;  // the extension's name
    uint32 code;
    uint16 category;
    bool loads;  // its model loads
  };
  std::map<cJQResourceKey, Made> made;
  std::map<std::pair<uint32, uint16>, std::vector<cJQResourceKey>> byKindAndCategory;
  for (uint32 kind : kinds)
    for (uint16 category : categories)
      for (int i = 0; i < 2; ++i) {
        const std::string name = "k" + std::to_string(kind) + "c" + std::to_string(category) + "_" + std::to_string(i);
        const bool loads = i == 0 || random() % 3 != 0;
        const cJQResourceKey model = loads ? Model(name, codeOf.at(kind)) : kAbsent;
        const cJQResourceKey key =
            Descriptor(name, uint8(kind), category, model, {}, kAdult, kMale, kSkinA, random() % 2 ? 0x4 : 0);
        made[key] = {std::to_string(sint32(model.mnInstance)), codeOf.at(kind), category, loads};
        byKindAndCategory[{kind, category}].push_back(key);
      }
  // Parts already on the model, one per part code.
  std::map<uint32, cJQResourceKey> preWorn;
  for (uint32 code : {3u, 4u, 5u, 7u, 8u, 9u, 10u}) {
    const std::string name = "pre" + std::to_string(code);
    const cJQResourceKey model = Model(name, code);
    preWorn[code] = Descriptor(name, 0x40, 0, model, {}, kAdult, kMale, Guid(0x77));
    made[preWorn[code]] = {std::to_string(sint32(model.mnInstance)), code, 0, true};
  }

  for (uint32 seed = 1; seed <= 120; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    const uint16 asked = std::vector<uint16>{0xFFFF, kCasual1, kSwim, kSkinCategory, kTryOn, kTryOn | kCasual1}[random() % 6];
    uint32 kindsAsked = 0;
    switch (random() % 3) {
      case 0: kindsAsked = random() % 2 ? 0 : 0xFFFFFFFF; break;
      case 1: kindsAsked = kinds[random() % 6]; break;
      default: kindsAsked = random() % 0x80; break;
    }
    const bool reset = random() % 4 != 0;
    const uint8 honour = uint8(random() % 2);

    // The description and its twin, given the same lists.
    auto d = Adult();
    auto twin = Adult();
    for (auto* desc : {d.get(), twin.get()}) desc->SetHonourOverrides(honour);
    std::vector<std::pair<uint32, uint16>> lists;
    for (uint32 kind : kinds)
      for (uint16 category : categories) {
        const uint32 pick = random() % 5;
        if (pick < 2) continue;
        const auto& own = byKindAndCategory[{kind, category}];
        cJQResourceKey key = pick == 2   ? own[random() % own.size()]
                             : pick == 3 ? byKindAndCategory[{kind, categories[random() % 3]}][random() % 2]
                                         : (random() % 2 ? kAbsent : own[0]);
        for (auto* desc : {d.get(), twin.get()}) desc->AddPartKey(uint16(kind), category, key);
      }
    std::vector<std::pair<uint8, uint16>> overrideLists;
    for (uint8 kind : {uint8(4), uint8(8), uint8(0x10)})
      for (uint16 category : categories)
        if (random() % 6 == 0) {
          overrideLists.emplace_back(kind, category);
          for (auto* desc : {d.get(), twin.get()}) desc->AddOverrideKey(kind, category, preWorn[3]);
        }

    cJQRefPtr<cCompositionTreeNode> root = Root();
    // The model: the extensions on the root by name, with their codes.
    std::map<std::string, uint32> worn;
    for (const auto& [code, key] : preWorn) {
      ASSERT_EQ(d->BuildPartMaterials({key}, root.get(), kCasual1, 0x20, 0), 1u);
      worn[made[key].ext] = code;
    }

    auto build = [&](const tKVPartKeyList& keys, uint16 category) {
      uint32 applied = 0;
      for (const cJQResourceKey& key : keys) {
        auto m = made.find(key);
        if (m == made.end()) continue;
        const uint16 c = m->second.category;
        if (c != 0 && !(category & kTryOn) && !(category & c)) continue;
        if (!m->second.loads) continue;
        worn.emplace(m->second.ext, m->second.code);
        ++applied;
      }
      return applied;
    };
    std::string trace;
    auto applyOne = [&](uint16 k, uint32 kind) {
      if ((kind == 1 || kind == 2) && k == kSkinCategory) k = kSwim;
      trace += " " + std::to_string(kind) + "@" + std::to_string(k);
      if (reset)
        for (uint32 code : resetCodes.at(kind))
          std::erase_if(worn, [&](const auto& w) { return w.second == code; });
      const bool halves = kind == 4 || kind == 0x10;
      auto hasOverrides = [&](uint8 of) {
        return std::find(overrideLists.begin(), overrideLists.end(), std::make_pair(of, k)) != overrideLists.end();
      };
      if (honour && halves && hasOverrides(8)) return;
      if (honour && kind == 8 && (hasOverrides(4) || hasOverrides(0x10))) return;
      tKVPartKeyList keys;
      bool usedDefault = false;
      if (halves) {
        tKVPartKeyList bottoms;
        bool a = false, b = false;
        const bool tops = twin->GetPartKeys(k, 4, keys, true, &a);
        const bool lows = twin->GetPartKeys(k, 0x10, bottoms, true, &b);
        if (!tops && !lows) return;
        usedDefault = a || b;
        if (!twin->ValidatePartList(keys)) keys.clear(), twin->GetDefaultPartKeys(k, 4, keys);
        if (!twin->ValidatePartList(bottoms)) bottoms.clear(), twin->GetDefaultPartKeys(k, 0x10, bottoms);
        keys.insert(keys.end(), bottoms.begin(), bottoms.end());
      } else {
        if (!twin->GetPartKeys(k, kind, keys, true, &usedDefault)) return;
        if (!twin->ValidatePartList(keys)) keys.clear(), twin->GetDefaultPartKeys(k, kind, keys);
      }
      trace += "[" + Names(keys) + "]";
      if (build(keys, usedDefault ? uint16(k | kSkinCategory) : k) == 0 && !keys.empty()) {
        keys.clear();
        if (halves) twin->GetDefaultPartKeys(k, 4, keys), twin->GetDefaultPartKeys(k, 0x10, keys);
        else twin->GetDefaultPartKeys(k, kind, keys);
        trace += "retry[" + Names(keys) + "]";
        if (!keys.empty()) build(keys, k);
      }
    };
    const uint16 k = asked == 0xFFFF ? kCasual1 : asked;
    for (uint32 kind : {1u, 2u, 4u, 0x10u, 8u, 0x20u})
      if (kindsAsked == 0 || kindsAsked == 0xFFFFFFFF || (kindsAsked & kind)) applyOne(k, kind);

    EXPECT_TRUE(d->ApplyParts(root.get(), asked, kindsAsked, reset, 0));
    std::vector<std::string> want, have;
    for (const auto& w : worn) want.push_back(w.first);
    for (cSkinExtension* s = GetNextSkinExtension(root.get(), nullptr); s; s = GetNextSkinExtension(root.get(), s))
      have.emplace_back(s->GetName());
    std::sort(want.begin(), want.end());
    std::sort(have.begin(), have.end());
    EXPECT_EQ(have, want) << "kinds " << kindsAsked << " in " << asked << (reset ? " reset" : "")
                          << (honour ? " honour" : "") << trace;
  }
}

uint32 gNow = 0;
uint32 CountingClock() { return ++gNow; }

// Seeded wearing and taking off of fourteen parts with the cache on,
// against a model of the cache: a hit re-attaches without loading (and is
// stamped when it was parked), a new key evicts the smallest stamp once
// eleven are held, a part taken off is stamped, a pass-through loads afresh.
TEST_F(PartMaterials, TheCacheKeepsAndEvictsAsTheModelDoes) {
  std::vector<cJQResourceKey> keys;
  std::vector<uint32> codes;
  std::map<std::string, size_t> byExt;
  for (int i = 0; i < 14; ++i) {
    const std::string name = "c" + std::to_string(i);
    const uint32 code = i % 2 ? 7 : 9;
    const cJQResourceKey model = Model(name, code);
    keys.push_back(Descriptor(name, 4, 0, model, {}, kAdult, kMale, Guid(0x77)));
    codes.push_back(code);
    byExt[std::to_string(sint32(model.mnInstance))] = size_t(i);
  }
  KVSetCharacterClock(&CountingClock);
  for (uint32 seed = 1; seed <= 60; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    gNow = 0;
    uint32 now = 0;
    auto d = Adult();
    cJQRefPtr<cCompositionTreeNode> root = Root();
    d->SetModelRoot(root.get());
    d->SetKeepMaterialCache(1);
    std::map<size_t, uint32> stamps;  // cached part -> stamp
    std::set<size_t> worn;
    std::string steps;
    for (int step = 0; step < 50; ++step) {
      if (random() % 3) {
        const size_t k = random() % keys.size();
        const uint32 pass = random() % 5 == 0 ? 1 : 0;
        steps += " +" + std::to_string(k) + (pass ? "p" : "");
        if (pass == 0 && stamps.count(k)) {
          if (!worn.count(k)) stamps[k] = ++now;
        } else {
          if (!stamps.count(k) && stamps.size() >= 11) {
            auto oldest = std::min_element(stamps.begin(), stamps.end(),
                                           [](const auto& a, const auto& b) { return a.second < b.second; });
            stamps.erase(oldest);
          }
          stamps[k] = ++now;
        }
        worn.insert(k);
        ASSERT_EQ(d->BuildPartMaterials({keys[k]}, root.get(), kCasual1, 4, pass), 1u) << steps;
      } else {
        const uint32 code = random() % 2 ? 7 : 9;
        steps += " -" + std::to_string(code);
        // Parts are taken off in the root's order, each cached one stamped.
        for (cSkinExtension* s = GetNextSkinExtension(root.get(), nullptr); s; s = GetNextSkinExtension(root.get(), s)) {
          const size_t k = byExt.at(s->GetName());
          if (codes[k] != code) continue;
          worn.erase(k);
          if (stamps.count(k)) stamps[k] = ++now;
        }
        d->RemovePartNodes(root.get(), code);
      }
      std::map<size_t, uint32> cached;
      for (const auto& [key, entry] : d->GetMaterialCache())
        cached[size_t(std::find(keys.begin(), keys.end(), key) - keys.begin())] = entry.timeStamp;
      ASSERT_EQ(cached, stamps) << steps;
      std::set<size_t> on;
      for (cSkinExtension* s = GetNextSkinExtension(root.get(), nullptr); s; s = GetNextSkinExtension(root.get(), s))
        on.insert(byExt.at(s->GetName()));
      ASSERT_EQ(on, worn) << steps;
    }
  }
}

// The base skin texture for seeded ages, genders and species over a seeded
// pool of body parts: the first body of the base tone found, its first
// override whose material names a texture; else the mannequin, uncached.
TEST_F(PartMaterials, BaseSkinTextureFollowsTheFirstBodyFound) {
  std::mt19937 random(5501);
  for (int i = 0; i < 4; ++i) SavedMaterial("skin" + std::to_string(i), "StandardMaterial", i != 0);
  const uint8 ages[] = {kChild, kTeen, kAdult, kElder};
  struct Body {
    uint8 kind, age, gender;
    bool baseTone;
    std::vector<OverrideSpec> overrides;
  };
  // First, a child's body whose first material names no texture and a
  // teen girl's that has only such a material.
  std::vector<Body> pool = {{2, kChild, 3, true, {{"body", "skin0"}, {"face", "skin2"}}},
                            {2, kTeen, 1, true, {{"body", "skin0"}}}};
  for (size_t i = 0; i < pool.size(); ++i)
    Descriptor("fixed" + std::to_string(i), pool[i].kind, kSkinCategory, kPresent, pool[i].overrides, pool[i].age,
               pool[i].gender, kDefaultSkin);
  for (int i = 0; i < 16; ++i) {
    Body b{uint8(random() % 3 ? 2 : 4), uint8(ages[random() % 4] | (random() % 2 ? ages[random() % 4] : 0)),
           uint8(1 + random() % 3), random() % 3 != 0, {}};
    // Often a first material without a texture name, to be passed over.
    for (int o = int(random() % 3); o > 0; --o)
      b.overrides.push_back({"body", b.overrides.empty() && random() % 2 ? "skin0" : "skin" + std::to_string(random() % 4)});
    const std::string name = "body" + std::to_string(i);
    Descriptor(name, b.kind, kSkinCategory, kPresent, b.overrides, b.age, b.gender, b.baseTone ? kDefaultSkin : kSkinA);
    pool.push_back(b);
  }
  for (uint32 seed = 1; seed <= 40; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    auto d = Adult();
    std::map<uint32, std::string> answered;
    for (int ask = 0; ask < 6; ++ask) {
      const uint8 age = ages[random() % 4], gender = uint8(1 + random() % 2), species = uint8(random() % 2);
      d->SetAge(age), d->SetGender(gender), d->SetSpecies(species);
      std::string want = "uuface-mannequin-uu";
      for (const Body& b : pool) {
        if (!(b.age & age) || !(b.gender & gender) || !b.baseTone || !(b.kind & 2)) continue;
        for (const OverrideSpec& o : b.overrides)
          if (o.material != "skin0") {
            want = o.material + "Tex";
            break;
          }
        break;
      }
      const uint32 key = uint32(age) << 16 | uint32(gender) << 8 | species;
      if (want != "uuface-mannequin-uu") answered[key] = want;
      EXPECT_STREQ(d->GetSkinBaseTextureName(), want.c_str()) << int(age) << "/" << int(gender);
    }
    std::map<uint32, std::string> cached(d->GetSkinTextureNames().begin(), d->GetSkinTextureNames().end());
    EXPECT_EQ(cached, answered);
  }
}

// Which material kind a worn part's plain material ends up as, by life
// stage and part kind, and a hair part's composite made hair.
TEST_F(PartMaterials, MaterialKindsByLifeStageAndPartKind) {
  constexpr uint8 kBaby = 0x20;
  struct Case {
    uint8 age;
    uint8 kind;
    const char* material;
    const char* after;
  };
  const Case cases[] = {
      {kBaby, 1, "StandardMaterial", "QelStandardMaterial"},
      {kBaby, 2, "StandardMaterial", "QelStandardMaterial"},
      {kBaby, 4, "StandardMaterial", "StandardMaterial"},
      {kBaby, 0x20, "StandardMaterial", "StandardMaterial"},
      {kAdult, 2, "StandardMaterial", "StandardMaterial"},
      {kAdult, 1, "StandardMaterial", "StandardMaterial"},
      {kBaby, 1, "QelStandardMaterial", "QelHair"},
      {kAdult, 1, "QelStandardMaterial", "QelHair"},
      {kAdult, 2, "QelStandardMaterial", "QelStandardMaterial"},
      {kBaby, 2, "QelHair", "QelHair"},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string name = "kindcase" + std::to_string(n++);
    SCOPED_TRACE(name);
    SavedMaterial(name, c.material);
    const cJQResourceKey part =
        Descriptor(name, c.kind, 0, Model(name, 7), {{"bottom", name}}, kAdult, kMale, Guid(0x77));
    auto d = Adult();
    d->SetAge(c.age);
    cJQRefPtr<cCompositionTreeNode> root = Root();
    ASSERT_EQ(d->BuildPartMaterials({part}, root.get(), kCasual1, c.kind, 0), 1u);
    EXPECT_EQ(Bound(root.get(), "spine", "top"), name);
    EXPECT_EQ(Bound(root.get(), "pelvis", "bottom"), name);
    cMaterialInfo info;
    cMaterialDefinition* m = mMaterials->GetMaterialInfo(&info, mMaterials->GetMaterialHandle(name.c_str()))->definition;
    ASSERT_NE(m, nullptr);
    const char* kind = m->GetDefinitionName();
    if (std::string(c.after) == c.material) {
      // Nothing was registered for it: the manager answers its stand-in.
      EXPECT_TRUE(!kind || std::string(kind) == c.material) << kind;
      continue;
    }
    EXPECT_STREQ(kind, c.after);
    cJQResourceKey key;
    m->GetKey(&key);
    EXPECT_EQ(key, mMaterialKeys[name]) << "the registered copy keeps the source's key";
  }
  // A hair part's composite skin layers are made hair; another kind's stay
  // skin.
  for (uint8 kind : {uint8(1), uint8(2)}) {
    const std::string name = "hairlayer" + std::to_string(kind);
    SavedMaterial(name, "QelSkin");
    SavedMaterial(name + "b", "QelSkin");
    const cJQResourceKey part = Descriptor(name, kind, 0, Model(name, 7), {{"top", name}, {"top", name + "b"}},
                                           kAdult, kMale, Guid(0x77));
    auto d = Adult();
    cJQRefPtr<cCompositionTreeNode> root = Root();
    ASSERT_EQ(d->BuildPartMaterials({part}, root.get(), kCasual1, kind, 0), 1u);
    const std::string composite = Bound(root.get(), "spine", "top");
    EXPECT_EQ(composite, name + "_" + name + "b");
    cMaterialInfo info;
    cMaterialDefinition* m =
        mMaterials->GetMaterialInfo(&info, mMaterials->GetMaterialHandle(composite.c_str()))->definition;
    ASSERT_NE(m, nullptr);
    EXPECT_STREQ(m->GetDefinitionName(), kind == 1 ? "QelHair" : "QelSkin");
  }
}

}  // namespace charparts_model_test
