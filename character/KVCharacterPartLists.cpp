// The description's part lists as the model build reads them: the keys for
// one part kind of a category with the skin category and the catalogue
// standing in, the catalogue's default part with its hair-colour fallback,
// the check that every part of a list can be used, and the refill of the
// skin category's body lists from the catalogue.
#include "character/KVCharacterDescription.h"
#include "character/KVCharacterSearch.h"
#include "character/skins/KVSkinCatalog.h"
#include "persist/KVPersistSystem.h"

namespace {

// Default parts are flagged 0x4 in the descriptor base.
constexpr uint32 kPartFlagDefault = 0x4;
// The hair colours tried when the catalogue has parts but none is a default:
// the elders' one and everybody else's.
constexpr char kElderFallbackHair[] = "00000005-0000-0000-0000-000000000000";
constexpr char kFallbackHair[] = "00000001-0000-0000-0000-000000000000";
constexpr uint8 kLifeStageElder = 0x10;

// The part kinds ResetDefaultParts refills, in its order.
constexpr uint32 kResetKinds[] = {2, 1, 4, 0x10, 8};

// Whether a record of the key exists in an open segment.
bool PartResourceExists(cIKVPersistSystem& persist, const cJQResourceKey& key) {
  cIJQResourceManager* manager = persist.GetResourceManager();
  return manager && manager->IsResourceInSegments(key);
}

// Every key of the descriptor that a usable part needs: its resource, its
// shape when it names one, and each override's resource.
bool PartResourcesExist(cIKVPersistSystem& persist, cIKVSkinDescriptor& part) {
  cJQResourceKey key;
  if (!PartResourceExists(persist, part.GetResourceKey(key))) return false;
  part.GetShapeKey(key);
  if (!(key == cJQResourceKey()) && !PartResourceExists(persist, key)) return false;
  tKVOverrideList overrides;
  part.GetOverrides(overrides);
  for (cKVDescriptorOverride* o : overrides) {
    if (!o || !PartResourceExists(persist, o->GetResourceKey(key))) return false;
  }
  return true;
}

}  // namespace

cJQRefPtr<cIKVSkinDescriptor> KVLoadSkinDescriptor(const cJQResourceKey& key) {
  cJQRefPtr<cIKVSkinDescriptor> held;
  cIKVPersistSystem* persist = JQGetPersistSystem();
  void* p = nullptr;
  if (persist && persist->GetResource(key, kIIDSkinDescriptor, &p, 0, 0) && p)
    held.Attach(static_cast<cIKVSkinDescriptor*>(p));
  return held;
}

cJQResourceKey KVPartKey(cIKVSkinDescriptor* part) {
  cJQResourceKey key;
  if (part && part->GetDescriptor()) part->GetDescriptor()->GetKey(&key);
  return key;
}

bool cKVCharacterDescription::GetPartKeys(uint16 category, uint32 partKind, tKVPartKeyList& out, bool allowDefault,
                                          bool* usedDefault) {
  const uint16 kind = uint16(partKind);
  const tKVPartKeyList* list = nullptr;
  if (mnHonourOverrides) list = GetPartList(uint16(partKind << 8), category);
  if (!list) list = GetPartList(kind, category);
  if (list && (kind != 2 || ValidatePartList(*list))) {
    out = *list;
    return true;
  }
  if (!allowDefault) return false;
  // A whole outfit and its two halves exclude each other's stand-ins.
  if ((kind == 4 || kind == 0x10) && GetPartList(8, category)) return false;
  if (kind == 8 && (GetPartList(4, category) || GetPartList(0x10, category))) return false;

  cIKVSkinCatalog* catalog = KVGetSkinCatalog();
  if (!catalog) return false;
  const uint16 skinCategory = uint16(catalog->GetSkinCategory());
  if (const tKVPartKeyList* skinList = GetPartList(kind, skinCategory)) {
    if (kind != 2 || ValidatePartList(*skinList)) {
      out = *skinList;
      if (usedDefault) *usedDefault = true;
      return true;
    }
  }
  if (kind != 1 && kind != 2) return false;

  tKVSkinList found;
  catalog->FindSkins(found, mnAge, mnGender, &mSkinGuid, &mHairGuid, mnSpecies, uint8(kind), skinCategory, nullptr);
  if (found.empty()) return false;
  out.push_back(KVPartKey(found.front()));
  if (usedDefault) *usedDefault = true;
  return true;
}

bool cKVCharacterDescription::GetDefaultPartKeys(uint16 category, uint32 partKind, tKVPartKeyList& out) {
  cIKVSkinCatalog* catalog = KVGetSkinCatalog();
  if (!catalog) return false;
  tKVSkinList found;
  // A second query runs only after the hair colour changed to the fallback,
  // which the check below then finds in place: at most two queries.
  for (;;) {
    catalog->FindSkins(found, mnAge, mnGender, &mSkinGuid, &mHairGuid, mnSpecies, uint8(partKind), category, nullptr);
    if (found.empty()) return false;
    for (cIKVSkinDescriptor* part : found) {
      if (part->GetDescriptor()->GetFlags() & kPartFlagDefault) {
        out.push_back(KVPartKey(part));
        return true;
      }
    }
    cKVGuid fallback;
    kvproduct::KVParseGuidString(mnAge == kLifeStageElder ? kElderFallbackHair : kFallbackHair, fallback);
    if (mHairGuid == fallback) return false;
    SetHairGuid(fallback);
  }
}

bool cKVCharacterDescription::ValidatePartList(const tKVPartKeyList& keys) {
  if (keys.empty()) return true;
  cIKVPersistSystem* persist = JQGetPersistSystem();
  if (!persist) return false;
  for (const cJQResourceKey& key : keys) {
    cJQRefPtr<cIKVSkinDescriptor> part = KVLoadSkinDescriptor(key);
    if (!part || !PartResourcesExist(*persist, *part)) return false;
  }
  return true;
}

void cKVCharacterDescription::ResetDefaultParts() {
  cIKVSkinCatalog* catalog = KVGetSkinCatalog();
  if (!catalog) return;
  const cKVGuid skin = mSkinGuid, hair = mHairGuid;
  const uint8 age = mnAge, gender = mnGender, species = mnSpecies;
  const uint32 fitness = mnFitness;
  const uint32 skinCategory = catalog->GetSkinCategory();
  tKVSkinList found;
  for (uint32 kind : kResetKinds) {
    ClearPartList(uint16(kind), skinCategory);
    catalog->FindSkins(found, age, gender, &skin, &hair, species, uint8(kind), uint16(skinCategory), nullptr);
    if (found.empty()) continue;
    cIKVSkinDescriptor* chosen = nullptr;
    for (cIKVSkinDescriptor* part : found) {
      if (part->GetFitness() == fitness) {
        chosen = part;
        break;
      }
    }
    if (!chosen) {
      for (cIKVSkinDescriptor* part : found)
        if (part->GetFitness() == 0) chosen = part;  // the last of fitness 0
    }
    if (!chosen) chosen = found.front();
    AddPartKey(uint16(kind), skinCategory, KVPartKey(chosen));
  }
}
