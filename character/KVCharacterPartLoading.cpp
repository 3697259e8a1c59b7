// Bringing the resources of a description's parts into memory before the
// model is dressed: each part's model, the materials of its overrides (and
// the naked outfit's material for the same subset, which composite skins
// layer over) and the textures those materials name. PrefetchParts queues
// background loads with the persistence system; LoadParts loads at once.
#include <strings.h>

#include <cctype>
#include <string>
#include <vector>

#include "character/KVCharacterDescription.h"
#include "character/KVCharacterSearch.h"
#include "character/skins/KVSkinCatalog.h"
#include "framework/core/JQNodeIds.h"
#include "persist/KVPersistSystem.h"
#include "scenegraph/core/SGCore.h"
#include "scenegraph/core/SGMaterialDefinition.h"
#include "scenegraph/nodes/ResourceNode.h"
#include "scenegraph/nodes/Shape.h"

namespace {

// Background loads are given this long (ms).
constexpr uint32 kLoadTime = 60000;
// PrefetchParts visits the kinds in this order. Each value is a single bit, so a partKinds mask
// picks a kind with a bitwise and.
constexpr uint32 kLoadKindOrder[] = {1, 2, 4, 0x10, 8, 0x20};

// Without a persistence system the request is dropped silently.
void RequestThroughPersist(const cJQResourceKey& key, uint32 time) {
  if (cIKVPersistSystem* persist = JQGetPersistSystem()) persist->RequestLoad(key, 0, time, false, false);
}
// Never null, because KVSetPartLoadRequest puts the default back when given null; Queue therefore
// calls it unchecked.
tKVPartLoadRequest gRequest = &RequestThroughPersist;

// Background loads in this file go through here, so a replaced request function sees each of them.
void Queue(cIKVPersistSystem&, const cJQResourceKey& key) { gRequest(key, kLoadTime); }

// Matches anywhere in the name and in any case: "stdMatBaseTextureName" is lowered to
// "stdmatbasetexturename" and passes. The cast to unsigned char is needed because tolower is
// undefined for negative char values.
bool ContainsTextureName(const char* name) {
  if (!name) return false;
  std::string lower = name;
  for (char& c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
  return lower.find("texturename") != std::string::npos;
}

// The skin category's list that a part kind takes its naked-outfit
// materials from: the kind's own, for outfit kinds else 4, 16 or 8.
const tKVPartKeyList* NakedList(cKVCharacterDescription& d, uint32 kind, uint16 skinCategory) {
  const tKVPartKeyList* list = d.GetPartList(uint16(kind), skinCategory);
  if (!list && (kind == 4 || kind == 8 || kind == 0x10))
    for (uint16 k : {uint16(4), uint16(0x10), uint16(8)})
      if ((list = d.GetPartList(k, skinCategory))) break;
  return list;
}

// The naked outfit's material key for the subset: of the list's first
// part, its only override or the one of the subset. False when none.
bool NakedMaterial(const tKVPartKeyList* list, const char* subset, cJQResourceKey& out) {
  if (!list || list->empty()) return false;
  // Only the first part counts, even when the list holds more.
  cJQRefPtr<cIKVSkinDescriptor> naked = KVLoadSkinDescriptor(list->front());
  if (!naked) return false;
  tKVOverrideList overrides;
  naked->GetOverrides(overrides);
  // A lone override is taken without comparing its subset, so the result may belong to another
  // subset than the one asked for.
  if (overrides.size() == 1 && overrides[0]) {
    overrides[0]->GetResourceKey(out);
    return true;
  }
  for (cKVDescriptorOverride* o : overrides) {
    if (o && subset && strcasecmp(o->GetSubset(), subset) == 0) {
      o->GetResourceKey(out);
      return true;
    }
  }
  return false;
}

// The category a kind's list is looked up in: the naked outfit stands for
// the substitute category for kinds flagged so.
uint16 ListCategory(cIKVSkinCatalog* catalog, uint16 category, uint32 kind) {
  if (catalog && (catalog->GetPartTypeFlags(kind) & 0x1) && category == uint16(catalog->GetSkinCategory()))
    return uint16(catalog->GetSubstituteCategory());
  return category;
}

// A mask of 0 fits every category; otherwise one shared bit is enough, so mask 6 accepts category
// 2 but not category 8.
bool InCategory(cIKVSkinDescriptor& part, uint16 category) {
  const uint16 mask = part.GetCategory();
  return mask == 0 || (mask & category);
}

}  // namespace

void KVSetPartLoadRequest(tKVPartLoadRequest request) { gRequest = request ? request : &RequestThroughPersist; }

// The definition is fetched at once because its parameters name the textures, but the textures
// themselves are only queued. False means the definition could not be had; a material without
// texture parameters still gives true.
bool cKVCharacterDescription::PreloadMaterialTextures(const cJQResourceKey& materialKey) {
  cIKVPersistSystem* persist = JQGetPersistSystem();
  if (!persist) return false;
  void* p = nullptr;
  if (!persist->GetResource(materialKey, kIIDMaterialDefinition, &p, 0, 0) || !p) return false;
  cJQRefPtr<cMaterialDefinition> material;
  // Attach takes over the reference that GetResource handed out, so no extra AddRef is made. The
  // pointer goes through cIJQUnknown first, since a direct cast from void* would skip any base
  // class offset.
  material.Attach(static_cast<cMaterialDefinition*>(static_cast<cIJQUnknown*>(p)));
  for (uint32 i = 0; i < material->GetParameterCount(); ++i) {
    const auto [name, value] = material->GetParameter(i);
    if (!ContainsTextureName(name) || !value) continue;
    cJQResourceKey key;
    // The parameter holds a bare name, so a value of "body" is looked up as "body_txtr".
    ParseResourceName(key, (std::string(value) + "_txtr").c_str(), 0, nullptr);
    Queue(*persist, key);
    // A texture named in another group is also requested from the default group. The test avoids
    // queuing the same key twice.
    if (key.mnGroup != kDefaultResourceGroup) {
      key.mnGroup = kDefaultResourceGroup;
      Queue(*persist, key);
    }
  }
  return true;
}

// A category of 0xFFFF means the catalog's default. Kinds of 0 or 0xFFFFFFFF mean all; otherwise
// the value is a mask, so 0x14 visits kinds 4 and 0x10. Failures are skipped, as nothing is
// reported to the caller.
void cKVCharacterDescription::PrefetchParts(uint16 category, uint32 partKinds) {
  cIKVSkinCatalog* catalog = KVGetSkinCatalog();
  cIKVPersistSystem* persist = JQGetPersistSystem();
  if (!catalog || !persist) return;
  if (category == 0xFFFF) category = uint16(catalog->GetDefaultCategory());
  const uint16 skinCategory = uint16(catalog->GetSkinCategory());
  for (uint32 kind : kLoadKindOrder) {
    if (partKinds != 0 && partKinds != 0xFFFFFFFF && !(partKinds & kind)) continue;
    const uint16 listCategory = ListCategory(catalog, category, kind);
    const tKVPartKeyList* found = GetPartList(uint16(kind), listCategory);
    if (!found) continue;
    // The loop runs over a copy, so a change to the description's list during the loads cannot
    // invalidate the iteration.
    const tKVPartKeyList keys = *found;
    for (const cJQResourceKey& partKey : keys) {
      cJQRefPtr<cIKVSkinDescriptor> part = KVLoadSkinDescriptor(partKey);
      if (!part || !InCategory(*part, listCategory)) continue;
      cJQResourceKey modelKey;
      Queue(*persist, part->GetResourceKey(modelKey));
      tKVOverrideList overrides;
      part->GetOverrides(overrides);
      for (cKVDescriptorOverride* o : overrides) {
        if (!o) continue;
        cJQResourceKey naked;
        // The naked material is only queued, without a look at its textures; the override's own
        // material is fetched on the spot by PreloadMaterialTextures.
        if (NakedMaterial(NakedList(*this, kind, skinCategory), o->GetSubset(), naked)) Queue(*persist, naked);
        cJQResourceKey own;
        PreloadMaterialTextures(o->GetResourceKey(own));
      }
    }
  }
}

// Takes one kind, not a mask, and a real category, as 0xFFFF is not translated here. Returns false
// at the first model or override material that cannot be had, leaving later parts unvisited;
// having nothing to load counts as success. Textures still go through Queue.
bool cKVCharacterDescription::LoadParts(uint16 category, uint32 partKind) {
  cIKVSkinCatalog* catalog = KVGetSkinCatalog();
  cIKVPersistSystem* persist = JQGetPersistSystem();
  if (!catalog || !persist) return true;
  const uint16 skinCategory = uint16(catalog->GetSkinCategory());
  const uint16 listCategory = ListCategory(catalog, category, partKind);
  const tKVPartKeyList* found = GetPartList(uint16(partKind), listCategory);
  if (!found) return true;
  const tKVPartKeyList keys = *found;
  for (const cJQResourceKey& partKey : keys) {
    cJQRefPtr<cIKVSkinDescriptor> part = KVLoadSkinDescriptor(partKey);
    if (!part || !InCategory(*part, listCategory)) continue;
    cJQResourceKey modelKey;
    part->GetResourceKey(modelKey);
    void* p = nullptr;
    if (!persist->GetResource(modelKey, kIIDJQUnknown, &p, 0, 0) || !p) return false;
    cJQRefPtr<cIJQUnknown> model;
    // Held right away so that the reference is dropped on each way out of the loop body, including
    // the continue below.
    model.Attach(static_cast<cIJQUnknown*>(p));
    void* n = nullptr;
    // A model that is no resource node has nothing to resolve; the other
    // parts are still visited.
    if (!model->QueryInterface(kIIDResourceNode, &n) || !n) continue;
    cJQRefPtr<cResourceNode> node;
    node.Attach(static_cast<cResourceNode*>(static_cast<cIJQUnknown*>(n)));

    tKVOverrideList overrides;
    part->GetOverrides(overrides);
    // Without overrides the materials are the ones the model's own shapes are bound to, found by
    // walking its shapes.
    if (overrides.empty()) {
      std::vector<cShape*> shapes;
      GatherPlacedShapes(node.get(), shapes);
      for (cShape* shape : shapes) {
        for (const auto& entry : shape->GetBindings()) {
          const cMaterialBinding& binding = entry.second;
          const char* material = shape->GetMaterialBindingName(binding.subset.GetString());
          if (!material || !*material) continue;
          cJQResourceKey key;
          ParseResourceName(key, (std::string(material) + "_txmt").c_str(), 0, nullptr);
          // Set after parsing, so the default group is used whatever group the name gave.
          key.mnGroup = kDefaultResourceGroup;
          PreloadMaterialTextures(key);
        }
      }
      continue;
    }
    for (cKVDescriptorOverride* o : overrides) {
      if (!o) continue;
      cJQResourceKey own;
      o->GetResourceKey(own);
      void* m = nullptr;
      // This fetch decides whether the call fails, since the results of PreloadMaterialTextures
      // are ignored below. A missing naked material does not fail it.
      if (!persist->GetResource(own, kIIDMaterialDefinition, &m, 0, 0) || !m) return false;
      // Only the presence of the material mattered, so the reference is given back at once.
      static_cast<cIJQUnknown*>(m)->Release();
      cJQResourceKey naked;
      if (NakedMaterial(NakedList(*this, partKind, skinCategory), o->GetSubset(), naked))
        PreloadMaterialTextures(naked);
      PreloadMaterialTextures(own);
    }
  }
  return true;
}

// Fetches the skeleton resource and drops the reference at once; a failure is passed over
// silently.
void cKVCharacterDescription::TouchSkeleton(cCompositionTreeNode*) {
  cIKVPersistSystem* persist = JQGetPersistSystem();
  void* p = nullptr;
  if (persist && persist->GetResource(mSkeletonKey, kIIDCompositionTreeNode, &p, 0, 0) && p)
    static_cast<cIJQUnknown*>(p)->Release();
}
