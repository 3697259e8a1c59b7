// Dressing a model: the part keys chosen per part kind and outfit category,
// each part's model attached to the model root as a skin extension of its
// own, the subsets' materials (composite skin materials for the subsets
// that show skin), the parts taken off again, and the base skin texture of
// uncustomised skin materials. Parts taken off are parked in the material
// cache (detached, their attachments recorded) so that dressing the same
// model again re-attaches them without loading anything.
#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "character/KVCharacterDescription.h"
#include "character/KVCharacterSearch.h"
#include "character/skins/KVSkinCatalog.h"
#include "character/skins/KVSkinCompositing.h"
#include "framework/core/JQNodeIds.h"
#include "framework/core/JQThread.h"
#include "persist/KVPersistSystem.h"
#include "scenegraph/core/SGCore.h"
#include "scenegraph/core/SGHandles.h"
#include "scenegraph/core/SGImageData.h"
#include "scenegraph/core/SGMaterialDefinition.h"
#include "scenegraph/geometry/GeometryDataContainer.h"
#include "scenegraph/geometry/GeometryNode.h"
#include "scenegraph/materials/MaterialManager.h"
#include "scenegraph/nodes/ResourceNode.h"
#include "scenegraph/nodes/Shape.h"
#include "scenegraph/nodes/ShapeRefNode.h"
#include "scenegraph/nodes/SkinAttachment.h"

namespace {

// The platform's process clock (milliseconds since the process started),
// which stands in for the standard clock function here: a cheap read, where
// the processor-time clock costs a system call per stamp.
uint32 ProcessorClock() { return JQClock(); }
tKVCharacterClock gClock = &ProcessorClock;

// The material cache holds at most this many parts.
constexpr size_t kMaterialCacheLimit = 11;
constexpr uint16 kCategoryTryOn = 0x400;
constexpr uint8 kLifeStageBaby = 0x20;
constexpr char kDefaultSkinTexture[] = "uuface-mannequin-uu";
constexpr char kBaseSkinTone[] = "00000002-0000-0000-0000-000000000000";
// Subtrees whose node has this mask bit set are left out of the model's
// node searches.
constexpr sint32 kPartsSearchMaskBit = 14;

// The part kinds in the order they are applied.
constexpr uint32 kApplyKindOrder[] = {1, 2, 4, 0x10, 8, 0x20};

bool IsSingleKind(uint32 kind) {
  for (uint32 k : kApplyKindOrder)
    if (k == kind) return true;
  return false;
}

bool SameText(const char* a, const char* b) { return a && b && strcasecmp(a, b) == 0; }

cMaterialManager* Materials() { return dynamic_cast<cMaterialManager*>(GetMaterialManager()); }

// The material definition of the key through the persistence system, held.
cJQRefPtr<cMaterialDefinition> LoadMaterial(const cJQResourceKey& key) {
  cJQRefPtr<cMaterialDefinition> held;
  cIKVPersistSystem* persist = JQGetPersistSystem();
  void* p = nullptr;
  if (persist && persist->GetResource(key, kIIDMaterialDefinition, &p, 0, 0) && p)
    held.Attach(static_cast<cMaterialDefinition*>(static_cast<cIJQUnknown*>(p)));
  return held;
}

// The resource node of the key, held; null when it is none.
cJQRefPtr<cResourceNode> LoadResourceNode(const cJQResourceKey& key) {
  cJQRefPtr<cResourceNode> held;
  cIKVPersistSystem* persist = JQGetPersistSystem();
  void* p = nullptr;
  if (persist && persist->GetResource(key, kIIDResourceNode, &p, 0, 0) && p)
    held.Attach(static_cast<cResourceNode*>(static_cast<cIJQUnknown*>(p)));
  return held;
}

const char* KindOf(const cMaterialDefinition& material) {
  const char* type = material.GetDefinitionName();
  return type ? type : "";
}

// A copy of the material of another kind registered under the same name, so
// that the name now stands for the copy; the copy (held by the manager).
cJQRefPtr<cMaterialDefinition> RegisterCloneOfKind(cMaterialDefinition& source, const char* kind, bool copyKey) {
  cJQRefPtr<cMaterialDefinition> clone;
  cMaterialManager* materials = Materials();
  if (!materials) return clone;
  clone.Attach(source.Clone());
  if (!clone) return clone;
  clone->SetDefinitionName(kind);
  if (copyKey) {
    cJQResourceKey key;
    source.GetKey(&key);
    clone->SetKey(key);
  }
  materials->RegisterMaterialDefinition(clone.get(), 2);
  return clone;
}

// The material to use for a subset from a descriptor's overrides: the only
// override whatever its subset, else the first one for the subset.
cJQRefPtr<cMaterialDefinition> OverrideMaterialFor(cIKVSkinDescriptor* part, const std::string& subset) {
  cJQRefPtr<cMaterialDefinition> none;
  if (!part) return none;
  tKVOverrideList overrides;
  part->GetOverrides(overrides);
  cJQResourceKey key;
  if (overrides.size() == 1 && overrides[0]) return LoadMaterial(overrides[0]->GetResourceKey(key));
  for (cKVDescriptorOverride* o : overrides)
    if (o && SameText(o->GetSubset(), subset.c_str())) return LoadMaterial(o->GetResourceKey(key));
  return none;
}

struct sFiledMaterial {
  cSkinExtension* part;
  cJQRefPtr<cMaterialDefinition> material;
};

// The material by name on the part's subsets; "top" covers "bottom" too.
void AssignMaterial(cSkinExtension* part, const char* materialName, const std::string& subset) {
  ApplySkinMaterial(part, materialName, subset.c_str());
  if (subset == "top") ApplySkinMaterial(part, materialName, "bottom");
}

}  // namespace

void KVSetCharacterClock(tKVCharacterClock clock) { gClock = clock ? clock : &ProcessorClock; }
uint32 KVCharacterClockNow() { return gClock(); }

// ---------------------------------------------------------------- ApplyParts

bool cKVCharacterDescription::ApplyParts(cCompositionTreeNode* root, uint16 category, uint32 partKind, bool reset,
                                         uint32 passThrough) {
  if (!root) return false;
  cIKVSkinCatalog* catalog = KVGetSkinCatalog();
  if (category == 0xFFFF) {
    if (!catalog) return true;
    category = uint16(catalog->GetDefaultCategory());
  }
  if (!IsSingleKind(partKind)) {
    for (uint32 kind : kApplyKindOrder)
      if (partKind == 0 || partKind == 0xFFFFFFFF || (partKind & kind)) ApplyParts(root, category, kind, reset, passThrough);
    return true;
  }
  if (!catalog) return true;
  const uint16 skinCategory = uint16(catalog->GetSkinCategory());
  if ((catalog->GetPartTypeFlags(partKind) & 0x1) && category == skinCategory)
    category = uint16(catalog->GetSubstituteCategory());

  if (reset) {
    switch (partKind) {
      case 1:
        RemovePartNodes(root, 10);
        RemovePartNodes(root, 4);
        break;
      case 2:
        RemovePartNodes(root, 9);
        break;
      case 4:
      case 0x10:
        RemovePartNodes(root, 7);
        RemovePartNodes(root, 8);
        break;
      case 8:
        RemovePartNodes(root, 3);
        break;
      case 0x20:
        RemovePartNodes(root, 5);
        break;
    }
  }

  const bool halves = partKind == 4 || partKind == 0x10;
  if (mnHonourOverrides) {
    if (halves && GetPartList(0x800, category)) return true;
    if (partKind == 8 && (GetPartList(0x400, category) || GetPartList(0x1000, category))) return true;
  }

  tKVPartKeyList keys;
  bool usedDefault = false;
  if (halves) {
    tKVPartKeyList bottoms;
    bool topDefault = false, bottomDefault = false;
    const bool haveTops = GetPartKeys(category, 4, keys, true, &topDefault);
    const bool haveBottoms = GetPartKeys(category, 0x10, bottoms, true, &bottomDefault);
    if (!haveTops && !haveBottoms) return true;
    usedDefault = topDefault || bottomDefault;
    if (!ValidatePartList(keys)) {
      keys.clear();
      GetDefaultPartKeys(category, 4, keys);
    }
    if (!ValidatePartList(bottoms)) {
      bottoms.clear();
      GetDefaultPartKeys(category, 0x10, bottoms);
    }
    keys.insert(keys.end(), bottoms.begin(), bottoms.end());
  } else {
    if (!GetPartKeys(category, partKind, keys, true, &usedDefault)) return true;
    if (!ValidatePartList(keys)) {
      keys.clear();
      GetDefaultPartKeys(category, partKind, keys);
    }
  }

  const uint16 buildCategory = usedDefault ? uint16(category | skinCategory) : category;
  if (BuildPartMaterials(keys, root, buildCategory, partKind, passThrough) == 0 && !keys.empty()) {
    keys.clear();
    if (halves) {
      GetDefaultPartKeys(category, 4, keys);
      GetDefaultPartKeys(category, 0x10, keys);
    } else {
      GetDefaultPartKeys(category, partKind, keys);
    }
    if (!keys.empty()) BuildPartMaterials(keys, root, category, partKind, passThrough);
  }
  return true;
}

// ---------------------------------------------------------------- BuildPartMaterials

uint32 cKVCharacterDescription::BuildPartMaterials(const tKVPartKeyList& keys, cCompositionTreeNode* root,
                                                   uint16 category, uint32 partKind, uint32 passThrough) {
  if (!root) return 0;
  uint32 applied = 0;
  // Subset name -> the parts and materials filed under it, in filing order.
  std::map<std::string, std::vector<sFiledMaterial>> filed;
  // The parts whose descriptors have overrides stay held until their
  // materials are assigned.
  std::vector<cJQRefPtr<cSkinExtension>> dressed;

  for (const cJQResourceKey& partKey : keys) {
    if (mModelRoot && passThrough == 0) {
      auto cached = mMaterialCache.find(partKey);
      if (cached != mMaterialCache.end() && cached->second.modelRoot == root && cached->second.part) {
        sKVMaterialCacheEntry& entry = cached->second;
        cSkinExtension* part = entry.part.get();
        if (!part->GetOwner()) {
          root->AddExtension(part);
          for (uint32 i = part->GetPairCount(); i-- > 0;) {
            auto* node = dynamic_cast<cShapeRefNode*>(part->GetPairFirst(i));
            auto* shape = dynamic_cast<cShape*>(part->GetPairSecond(i));
            if (node && shape && !node->HasShape(shape)) node->AddShape(shape);
          }
          for (auto& [parent, child] : entry.attachments)
            if (parent && child && !child->GetParent()) parent->AddChild(child.get());
          entry.attachments.clear();
          entry.timeStamp = KVCharacterClockNow();
        }
        ++applied;
        continue;
      }
    }

    cJQRefPtr<cIKVSkinDescriptor> descriptor = KVLoadSkinDescriptor(partKey);
    if (!descriptor) continue;
    const uint16 partCategory = descriptor->GetCategory();
    if (partCategory != 0 && !(category & kCategoryTryOn) && !(category & partCategory)) continue;

    cJQResourceKey modelKey;
    descriptor->GetResourceKey(modelKey);
    cJQRefPtr<cResourceNode> model = LoadResourceNode(modelKey);
    if (!model) {
      modelKey.mnGroup = mnPartGroup;
      model = LoadResourceNode(modelKey);
    }
    if (!model) continue;

    char name[16];
    std::snprintf(name, sizeof name, "%d", sint32(modelKey.mnInstance));
    cSkinExtension* part = FindSkinExtensionByName(root, name);
    if (!part) part = ::AttachSkin(root, name, model.get(), model->GetUserData(), kPartsSearchMaskBit);
    if (!part) continue;

    if (mModelRoot && mnKeepMaterialCache) {
      if (mMaterialCache.find(partKey) == mMaterialCache.end() && mMaterialCache.size() >= kMaterialCacheLimit) {
        auto oldest = mMaterialCache.begin();
        for (auto it = mMaterialCache.begin(); it != mMaterialCache.end(); ++it)
          if (it->second.timeStamp < oldest->second.timeStamp) oldest = it;
        mMaterialCache.erase(oldest);
      }
      sKVMaterialCacheEntry& entry = mMaterialCache[partKey];
      // Nodes recorded for an earlier part of the key are that part's; every
      // other cached part placed on them records them too.
      if (entry.part.get() != part) entry.attachments.clear();
      entry.modelRoot = root;
      entry.part = part;
      entry.timeStamp = KVCharacterClockNow();
    }
    ++applied;

    tKVOverrideList overrides;
    descriptor->GetOverrides(overrides);
    if (overrides.empty()) {
      for (uint32 i = 0; i < part->GetPairCount(); ++i) {
        auto* shape = dynamic_cast<cShape*>(part->GetPairSecond(i));
        cGeometryNode* geometry = shape ? shape->GetFirstGeometry() : nullptr;
        if (!geometry) continue;
        cJQRefPtr<cGeometryDataContainer> data;
        data.Attach(geometry->GetDataContainer());
        if (!data) continue;
        for (uint32 g = 0; g < data->GetGroupCount(); ++g) {
          const char* material = shape->GetMaterialBindingName(data->GetGroupInfo(g).msName.c_str());
          if (material && *material) RestoreCompositeSkinTextures(material, GetSkinBaseTextureName());
        }
      }
      continue;
    }
    dressed.emplace_back(part);
    for (cKVDescriptorOverride* o : overrides) {
      if (!o) continue;
      cJQResourceKey materialKey;
      cJQRefPtr<cMaterialDefinition> material = LoadMaterial(o->GetResourceKey(materialKey));
      if (!material) continue;
      std::string subset = o->GetSubset();
      if (subset == "bottom") subset = "top";
      filed[subset].push_back({part, material});
    }
  }

  if (filed.empty()) return applied;
  cIKVSkinCatalog* catalog = KVGetSkinCatalog();
  const uint16 skinCategory = catalog ? uint16(catalog->GetSkinCategory()) : 0;
  for (auto& [subset, entries] : filed) {
    std::vector<std::string> layers;
    bool baseLooked = false;
    for (sFiledMaterial& f : entries) {
      const char* kind = KindOf(*f.material);
      if (!SameText(kind, "QelSkin")) {
        cJQRefPtr<cMaterialDefinition> use = f.material;
        if (mnAge == kLifeStageBaby && (partKind == 1 || partKind == 2) && SameText(kind, "StandardMaterial"))
          use = RegisterCloneOfKind(*f.material, "QelStandardMaterial", true);
        else if (partKind == 1 && SameText(kind, "QelStandardMaterial"))
          use = RegisterCloneOfKind(*f.material, "QelHair", true);
        if (use) AssignMaterial(f.part, use->GetMaterialName(), subset);
        continue;
      }
      if (!baseLooked) {
        baseLooked = true;
        std::string base = FindBaseSkinLayer(subset, partKind, skinCategory);
        if (!base.empty()) layers.push_back(base);
      }
      layers.emplace_back(f.material->GetMaterialName());
    }
    if (layers.empty()) continue;
    std::string compositeName;
    const sint32 handle = CompositeSkinMaterial(layers, compositeName, passThrough != 0);
    if (compositeName.empty()) continue;
    if (partKind == 1) {
      cMaterialManager* materials = Materials();
      cMaterialInfo info;
      cMaterialDefinition* composite =
          materials && handle != -1 ? materials->GetMaterialInfo(&info, handle)->definition : nullptr;
      const char* type = composite ? composite->GetDefinitionName() : nullptr;
      if (composite && type && *type && !SameText(type, "QelHair")) {
        cJQRefPtr<cMaterialDefinition> clone = RegisterCloneOfKind(*composite, "QelHair", false);
        if (clone) compositeName = clone->GetMaterialName();
      }
    }
    for (sFiledMaterial& f : entries) AssignMaterial(f.part, compositeName.c_str(), subset);
  }
  return applied;
}

std::string cKVCharacterDescription::FindBaseSkinLayer(const std::string& subset, uint32 partKind, uint16 skinCategory) {
  const bool outfitKind = partKind == 4 || partKind == 8 || partKind == 0x10;
  auto fromLists = [&]() -> cJQRefPtr<cIKVSkinDescriptor> {
    const tKVPartKeyList* list = GetPartList(uint16(partKind), skinCategory);
    if (!list && outfitKind)
      for (uint16 kind : {uint16(4), uint16(0x10), uint16(8)})
        if ((list = GetPartList(kind, skinCategory))) break;
    if (!list || list->empty()) return {};
    return KVLoadSkinDescriptor(list->front());
  };
  cJQRefPtr<cIKVSkinDescriptor> source = fromLists();
  if (!source) {
    ResetDefaultParts();
    source = fromLists();
  }
  if (cJQRefPtr<cMaterialDefinition> m = OverrideMaterialFor(source.get(), subset)) return m->GetMaterialName();

  cIKVSkinCatalog* catalog = KVGetSkinCatalog();
  if (!catalog) return {};
  cKVGuid baseTone;
  kvproduct::KVParseGuidString(kBaseSkinTone, baseTone);
  const std::vector<uint8> kinds = outfitKind ? std::vector<uint8>{8, 0x10, 4} : std::vector<uint8>{1};
  tKVSkinList found;
  for (uint8 kind : kinds) {
    catalog->FindSkins(found, mnAge, mnGender, &baseTone, nullptr, 0, kind, skinCategory, nullptr);
    if (!found.empty()) break;
  }
  if (found.empty()) return {};
  if (cJQRefPtr<cMaterialDefinition> m = OverrideMaterialFor(found.front(), subset)) return m->GetMaterialName();
  return {};
}

// ---------------------------------------------------------------- RemovePartNodes

void cKVCharacterDescription::RemovePartNodes(cCompositionTreeNode* root, uint32 partCode) {
  if (!root) return;
  std::vector<cJQRefPtr<cSkinExtension>> matching;
  for (cSkinExtension* s = GetNextSkinExtension(root, nullptr); s; s = GetNextSkinExtension(root, s))
    if (s->GetValue() == partCode) matching.emplace_back(s);

  for (cJQRefPtr<cSkinExtension>& part : matching) {
    sKVMaterialCacheEntry* entry = nullptr;
    for (auto& [key, e] : mMaterialCache)
      if (e.part.get() == part.get()) entry = &e;
    if (!entry) {
      DetachSkin(part.get());
      continue;
    }
    entry->timeStamp = KVCharacterClockNow();
    std::vector<cShapeRefNode*> nodes;
    for (uint32 i = part->GetPairCount(); i-- > 0;) {
      auto* node = dynamic_cast<cShapeRefNode*>(part->GetPairFirst(i));
      auto* shape = dynamic_cast<cShape*>(part->GetPairSecond(i));
      if (!node) continue;
      if (shape) node->RemoveShape(shape);
      if (std::find(nodes.begin(), nodes.end(), node) == nodes.end()) nodes.push_back(node);
    }
    // Records of nodes that are back in the tree, or that the part is not
    // placed on (an earlier part of the key's), are done with; a node of the
    // part still off the tree (taken off with a part parked under another
    // entry) stays recorded here too.
    std::erase_if(entry->attachments, [&](const auto& a) {
      return !a.second || a.second->GetParent() ||
             std::find(nodes.begin(), nodes.end(), a.second.get()) == nodes.end();
    });
    // Only nodes the part alone filled come off: a shape node that still
    // carries other parts' shapes stays where it is. A node that comes off
    // may also be the place of other cached parts (parked before, their
    // shapes went off it while it still carried this one's; taken off
    // after it; or this part under another key): each of those records it
    // too, so that whichever of them is worn again first puts the node back
    // in the tree with its shapes.
    for (cShapeRefNode* node : nodes) {
      cCompositionTreeNode* parent = node->GetParent();
      if (!parent || node->GetShapeCount() != 0) continue;
      entry->attachments.emplace_back(parent, node);
      for (auto& [key, other] : mMaterialCache) {
        if (&other == entry || !other.part) continue;
        bool placed = false;
        for (uint32 i = 0; i < other.part->GetPairCount() && !placed; ++i)
          placed = other.part->GetPairFirst(i) == node;
        const bool recorded = std::any_of(other.attachments.begin(), other.attachments.end(),
                                          [&](const auto& a) { return a.second.get() == node; });
        if (placed && !recorded) other.attachments.emplace_back(parent, node);
      }
      parent->RemoveChild(node);
    }
    if (cObjectGraphNode* owner = part->GetOwner()) owner->RemoveExtension(part.get());
  }
}

// ---------------------------------------------------------------- GetSkinBaseTextureName

const char* cKVCharacterDescription::GetSkinBaseTextureName() {
  const uint32 key = (uint32(mnAge) << 16) | (uint32(mnGender) << 8) | mnSpecies;
  auto cached = mSkinTextureNames.find(key);
  if (cached != mSkinTextureNames.end()) return cached->second.c_str();
  cIKVSkinCatalog* catalog = KVGetSkinCatalog();
  if (!catalog) return kDefaultSkinTexture;
  cKVGuid baseTone;
  kvproduct::KVParseGuidString(kBaseSkinTone, baseTone);
  tKVSkinList found;
  catalog->FindSkins(found, mnAge, mnGender, &baseTone, nullptr, mnSpecies, 2, uint16(catalog->GetSkinCategory()),
                     nullptr);
  if (found.empty()) return kDefaultSkinTexture;
  tKVOverrideList overrides;
  found.front()->GetOverrides(overrides);
  for (cKVDescriptorOverride* o : overrides) {
    if (!o) continue;
    cJQResourceKey materialKey;
    cJQRefPtr<cMaterialDefinition> material = LoadMaterial(o->GetResourceKey(materialKey));
    const char* texture = material ? material->FindParameterValue("stdMatBaseTextureName") : nullptr;
    if (!texture) continue;
    return (mSkinTextureNames[key] = texture).c_str();
  }
  return kDefaultSkinTexture;
}
