// Merging one description into another: the traits and part lists that the
// other's valid-parts mask names are taken over, the skin only in a tone the
// catalogue offers, hair parts fitted to the resulting hair colour; the own
// key stays.
#include <vector>

#include "character/KVCharacterDescription.h"
#include "character/KVCharacterSearch.h"
#include "character/skins/KVSkinCatalog.h"

namespace {

// The skin guid a merge falls back to when the other's tone is not offered.
constexpr char kDefaultSkinGuid[] = "00000002-0000-0000-0000-000000000000";
// The skin category's lists the skin bit takes over, in this order.
constexpr uint16 kSkinKinds[] = {8, 0x10, 4, 1, 2, 0x20};

bool HasEntries(const tKVPartKeyList* list) { return list && !list->empty(); }

}  // namespace

bool cKVCharacterDescription::MergeFrom(cKVCharacterDescription* other) {
  // A description merged with itself already holds everything it would take;
  // going through the steps would drop each list before copying it from
  // itself and so empty it.
  if (!other || other == this) return true;
  cKVCharacterDescription& o = *other;

  const uint16 ownMask = mnValidParts;
  cJQResourceKey ownKey;
  GetKey(&ownKey);
  const uint16 mask = o.GetValidParts();
  SetValidParts(mask);
  SetActiveCategory(o.GetActiveCategory());

  if (mask & kValidSpecies) SetSpecies(o.GetSpecies());
  if (mask & kValidLifeStage) {
    SetAge(o.GetAge());
    SetSkeletonKey(o.GetSkeletonKey());
    SetStretch(o.GetStretch());
  }
  if (mask & kValidGender) SetGender(o.GetGender());
  if (mask & kValidFitness) SetFitness(o.GetFitness());
  if (mask & kValidHairColor) SetHairGuid(o.GetHairGuid());

  cIKVSkinCatalog* catalog = KVGetSkinCatalog();
  const uint32 skinCategory = catalog ? catalog->GetSkinCategory() : 0;
  const std::vector<uint32> categories = catalog ? catalog->GetCategories() : std::vector<uint32>();

  // Drops the own list (or override list) of the kind in the category and
  // appends the other's keys in order.
  auto takeList = [&](uint16 kind, uint32 category) {
    ClearPartList(kind, category);
    if (const tKVPartKeyList* list = o.GetPartList(kind, uint16(category))) {
      const tKVPartKeyList keys = *list;
      for (const cJQResourceKey& key : keys) AddPartKey(kind, category, key);
    }
  };
  auto takeOverrides = [&](uint8 kind, uint32 category) {
    ClearOverrideList(kind, category);
    if (const tKVPartKeyList* list = o.GetPartList(uint16(kind << 8), uint16(category))) {
      const tKVPartKeyList keys = *list;
      for (const cJQResourceKey& key : keys) AddOverrideKey(kind, category, key);
    }
  };

  if (mask & kValidSkinColor) {
    bool offered = false;
    if (catalog) {
      tKVSkinToneList tones;
      catalog->FindSkinTones(tones, mnAge, mnGender, mnSpecies, 0, nullptr);
      for (cIKVSkinToneDescriptor* tone : tones) {
        if (tone->GetFamily() == o.GetSkinGuid()) {
          offered = true;
          break;
        }
      }
    }
    if (offered) {
      SetSkinGuid(o.GetSkinGuid());
      for (uint16 kind : kSkinKinds) takeList(kind, skinCategory);
    } else {
      cKVGuid fallback;
      kvproduct::KVParseGuidString(kDefaultSkinGuid, fallback);
      SetSkinGuid(fallback);
      for (uint16 kind : kSkinKinds) ClearPartList(kind, skinCategory);
      ResetDefaultParts();
    }
  }

  if (mask & kValidEyeColor) {
    SetEyeGuid(o.GetEyeGuid());
    for (uint32 c : categories)
      if (c != skinCategory) takeList(0x20, c);
  }

  if (mask & kValidFaceAndBodySkin) {
    for (uint32 c : categories)
      if (c != skinCategory && HasEntries(o.GetPartList(2, uint16(c)))) takeList(2, c);
  }

  if (mask & kValidFaceParts) {
    for (uint32 c : categories) {
      takeOverrides(1, c);
      if (c == skinCategory) continue;
      const tKVPartKeyList* list = o.GetPartList(1, uint16(c));
      if (!HasEntries(list)) continue;
      const tKVPartKeyList fitted = FitHairParts(*list);
      if (fitted.empty()) continue;
      ClearPartList(1, c);
      for (const cJQResourceKey& key : fitted) AddPartKey(1, c, key);
    }
  }

  if (mask & kValidOutfitParts) {
    // Each kind in a pass of its own; a part list of the other replaces the
    // own lists it cannot be worn with.
    struct Pass {
      uint8 kind;
      std::vector<uint16> dropped;
    };
    const Pass passes[] = {{4, {4, 8}}, {0x10, {0x10, 8}}, {8, {4, 0x10, 8}}};
    for (const Pass& pass : passes) {
      for (uint32 c : categories) {
        takeOverrides(pass.kind, c);
        if (c == skinCategory || !HasEntries(o.GetPartList(pass.kind, uint16(c)))) continue;
        for (uint16 kind : pass.dropped) ClearPartList(kind, c);
        takeList(pass.kind, c);
      }
    }
  }

  SetCreator(o.GetCreator());
  SetValidParts(uint16(ownMask | mask));
  return SetKey(ownKey);
}

tKVPartKeyList cKVCharacterDescription::FitHairParts(const tKVPartKeyList& keys) {
  tKVPartKeyList fitted;
  cIKVSkinCatalog* catalog = KVGetSkinCatalog();
  tKVSkinList found;
  for (const cJQResourceKey& key : keys) {
    cJQRefPtr<cIKVSkinDescriptor> part = KVLoadSkinDescriptor(key);
    if (!part) continue;
    const cKVGuid& tone = part->GetHairTone();
    if (tone == cKVGuid() || tone == mHairGuid || !catalog) {
      fitted.push_back(key);
      continue;
    }
    catalog->FindSkins(found, mnAge, mnGender, &mSkinGuid, &mHairGuid, mnSpecies, part->GetOutfit(),
                       part->GetCategory(), nullptr);
    if (found.empty()) {
      fitted.push_back(key);
      continue;
    }
    cIKVSkinDescriptor* same = nullptr;
    for (cIKVSkinDescriptor* candidate : found) {
      if (candidate->GetFamily() == part->GetFamily()) {
        same = candidate;
        break;
      }
    }
    if (same) fitted.push_back(KVPartKey(same));
    else if (fitted.empty()) fitted.push_back(key);
  }
  return fitted;
}
