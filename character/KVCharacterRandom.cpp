// Random characters: every genetics trait whose valid-parts bit is clear is
// drawn, from fixed tables or among the skin catalogue's descriptors that
// pass the caller's masks, and the face is built in the face system.
#include <ctime>
#include <memory>

#include "character/KVCharacterDescription.h"
#include "character/KVCharacterSearch.h"
#include "character/face/KVFaceSystemIf.h"
#include "character/skins/KVSkinCatalog.h"
#include "framework/core/JQRandom.h"
#include "scenegraph/nodes/Shape.h"

// Named, so that the module's batched build keeps these apart.
namespace kvrandom {

constexpr float32 kTeenStretch = 0.94f;
constexpr char kDefaultSkinColor[] = "b9a94827-7544-450c-a8f4-6f643ae89a71";
constexpr char kDefaultHairColor[] = "00000001-0000-0000-0000-000000000000";
// Single-bit life-stage codes, the same values as in the code column of kLifeStages; mnAge holds
// one of them after a draw and is compared with them directly.
constexpr uint8 kBaby = 0x20, kToddler = 0x01, kChild = 0x02;
constexpr uint8 kMale = 2, kFemale = 1;
constexpr uint32 kPartFlagPlainTwin = 0x2;    // a part with a plainer stand-in of its family
constexpr uint32 kCategoryFlagPlain = 0x1;  // categories that take the stand-in
constexpr uint32 kCategoryFlagNoOutfit = 0x2;

// One drawable life stage: the code goes to mnAge, the stretch to mfStretch, and the skeleton name
// gets "_cres" appended before it is parsed into a key.
struct sLifeStageRow {
  uint8 code;
  const char* skeleton;
  float32 stretch;
};
// Randomize draws a row with Draw(6), so that number and the row count must change together.
// Stages 0x08 and 0x10 share "auskel", which therefore comes up in two of six draws.
constexpr sLifeStageRow kLifeStages[] = {
    {0x20, "buskel", 1.0f}, {0x01, "puskel", 1.0f}, {0x02, "cuskel", 1.0f},
    {0x04, "tuskel", kTeenStretch}, {0x08, "auskel", 1.0f}, {0x10, "auskel", 1.0f},
};

// Draws from the source: a value in 0 to n-1 (0 for n 0).
uint32 Draw(uint32 n) { return KVCharacterRandom().NextBelow(n); }

// Whether descriptor flags pass the masks.
struct sMasks {
  uint32 required, excluded;
  bool Pass(uint32 flags) const {
    // One shared bit satisfies the required mask, and all ones switches that test off. With
    // required 0x6 and excluded 0x8, flags 0x2 pass while 0xA and 0 fail. A required mask of 0
    // passes nothing.
    return ((flags & required) != 0 || required == 0xFFFFFFFFu) && (flags & excluded) == 0;
  }
};

// Keeps the order and drops null entries, so whatever Pick draws from the result can be
// dereferenced.
template <class List>
List Filtered(const List& in, const sMasks& masks) {
  List out;
  for (auto* item : in)
    if (item && masks.Pass(item->GetDescriptor()->GetFlags())) out.push_back(item);
  return out;
}

// The list must not be empty: Draw returns 0 for a size of 0, and index 0 would then be out of
// bounds. Callers test for that first.
template <class List>
auto* Pick(const List& candidates) {
  return candidates[Draw(uint32(candidates.size()))];
}

std::string GuidText(const cKVGuid& guid) {
  cJQString text;
  cKVGuid::ToString(guid, text);
  return text.ToChar();
}

cKVGuid ParsedGuid(const char* text) {
  cKVGuid guid;
  kvproduct::KVParseGuidString(text, guid);
  return guid;
}

}  // namespace kvrandom

// One source shared by all callers, seeded on the first call from the processor time used so far;
// each draw moves the sequence on for everyone.
cJQRandom& KVCharacterRandom() {
  static cJQRandom source(static_cast<uint32>(std::clock()));
  return source;
}

// The order of the steps matters: life stage and gender narrow the tone queries, and the tones
// then narrow the part queries. Each step sets its valid bit when done, so a trait whose bit is
// already set keeps its value.
void cKVCharacterDescription::Randomize(uint32 requiredMask, uint32 excludedMask) {
  using namespace kvrandom;
  const sMasks masks{requiredMask, excludedMask};
  cIKVSkinCatalog* catalog = KVGetSkinCatalog();
  cIKVFaceSystem* face = GetFaceSystem();
  auto clear = [this](uint16 bit) { return (mnValidParts & bit) == 0; };
  auto done = [this](uint16 bits) { mnValidParts = uint16(mnValidParts | bits); };

  if (clear(kValidLifeStage)) {
    const sLifeStageRow& row = kLifeStages[Draw(6)];
    mnAge = row.code;
    cJQResourceKey skeleton;
    ParseResourceName(skeleton, (std::string(row.skeleton) + "_cres").c_str(), 0, nullptr);
    mSkeletonKey = skeleton;
    mfStretch = row.stretch;
    done(kValidLifeStage);
  }
  if (clear(kValidGender)) {
    mnGender = Draw(100) < 50 ? kMale : kFemale;
    done(kValidGender);
  }
  if (clear(kValidFitness)) {
    // Draw(100) gives 0 to 99, so 0 to 74 yield fitness 0 (75 in 100) and 75 to 99 yield 2.
    mnFitness = Draw(100) < 75 ? 0 : 2;
    done(kValidFitness);
  }
  if (clear(kValidSkinColor)) {
    tKVSkinToneList tones;
    if (catalog) catalog->FindSkinTones(tones, mnAge, mnGender, mnSpecies, 0, nullptr);
    tones = Filtered(tones, masks);
    // The list is also empty without a catalogue, so the fixed default covers both that case and
    // masks that let nothing through.
    SetSkinGuid(tones.empty() ? ParsedGuid(kDefaultSkinColor) : Pick(tones)->GetFamily());
    done(kValidSkinColor);
  }
  if (clear(kValidHairColor)) {
    tKVHairToneList tones;
    if (catalog) catalog->FindHairTones(tones, mnAge, mnGender, mnSpecies, 0, nullptr);
    tones = Filtered(tones, masks);
    SetHairGuid(tones.empty() ? ParsedGuid(kDefaultHairColor) : Pick(tones)->GetFamily());
    done(kValidHairColor);
  }

  // Runs whichever bits are set, and before any part is filed below. Without a catalogue the
  // function ends right after it with the face and outfit bits untouched, so a later call can
  // still draw those.
  ResetDefaultParts();
  if (!catalog) return;
  const uint32 skinCategory = catalog->GetSkinCategory();
  const uint32 defaultCategory = catalog->GetDefaultCategory();
  const std::vector<uint32> categories = catalog->GetCategories();
  tKVSkinList found;
  // Returns the one shared list, so a result lasts only until the next call; callers filter it
  // into a copy or finish with it first.
  auto find = [&](uint8 kind, uint32 category) -> tKVSkinList& {
    catalog->FindSkins(found, mnAge, mnGender, &mSkinGuid, &mHairGuid, mnSpecies, kind, uint16(category), nullptr);
    return found;
  };

  // Set only for stage 0x20 when the skin category has no kind 1 part; it then selects the kind 2
  // substitute below and skips the face build.
  bool babyWithoutFace = false;
  if (mnAge == kBaby) babyWithoutFace = find(1, skinCategory).empty();

  if (clear(kValidFaceParts)) {
    if (babyWithoutFace) {
      // The first kind 2 part is filed as kind 1 in every category, the skin category included;
      // the masks play no part here.
      if (!find(2, skinCategory).empty()) {
        const cJQResourceKey key = KVPartKey(found.front());
        for (uint32 c : categories) {
          ClearPartList(1, c);
          AddPartKey(1, c, key);
        }
      }
    } else {
      // Drawn once from the default category, so the other categories show the same part or one of
      // its family; the skin category keeps what it has.
      const tKVSkinList candidates = Filtered(find(1, defaultCategory), masks);
      if (!candidates.empty()) {
        cIKVSkinDescriptor* chosen = Pick(candidates);
        const cJQResourceKey chosenKey = KVPartKey(chosen);
        const cKVGuid family = chosen->GetFamily();
        const bool hidden = (chosen->GetDescriptor()->GetFlags() & kPartFlagPlainTwin) != 0;
        for (uint32 c : categories) {
          if (c == skinCategory) continue;
          ClearPartList(1, c);
          cJQResourceKey filed = chosenKey;
          if (hidden && (catalog->GetCategoryFlags(c) & kCategoryFlagPlain)) {
            for (cIKVSkinDescriptor* part : find(1, c)) {
              if (part->GetFamily() == family && !(part->GetDescriptor()->GetFlags() & kPartFlagPlainTwin)) {
                filed = KVPartKey(part);
                break;
              }
            }
          }
          AddPartKey(1, c, filed);
        }
      }
    }
    done(kValidFaceParts);
  }

  if (clear(kValidFaceAndBodySkin) && !babyWithoutFace) {
    if (face) RandomizeFace(*catalog, *face, masks.required, masks.excluded);
    done(kValidFaceAndBodySkin | kValidEyeColor);
  }

  if (clear(kValidOutfitParts)) {
    for (uint32 c : categories) {
      if (c == skinCategory || (catalog->GetCategoryFlags(c) & kCategoryFlagNoOutfit)) continue;
      // Clears the competing kinds before filing, so that a kind 8 part does not stay beside a
      // kind 4 or 0x10 part. The candidates must not be empty.
      auto fileAs = [&](uint8 kind, const tKVSkinList& candidates, std::initializer_list<uint16> dropped) {
        for (uint16 k : dropped) ClearPartList(k, c);
        AddPartKey(kind, c, KVPartKey(Pick(candidates)));
      };
      // Values 51 to 99 try a kind 8 part first, 49 in 100; when none passes the masks, the
      // separate kinds are tried instead.
      if (Draw(100) > 50) {
        const tKVSkinList whole = Filtered(find(8, c), masks);
        if (!whole.empty()) {
          fileAs(8, whole, {8, 0x10, 4});
          continue;
        }
      }
      const tKVSkinList tops = Filtered(find(4, c), masks);
      if (!tops.empty()) fileAs(4, tops, {8, 4});
      const tKVSkinList bottoms = Filtered(find(0x10, c), masks);
      if (!bottoms.empty()) {
        fileAs(0x10, bottoms, {8, 0x10});
      } else {
        // Without a kind 0x10 part, a kind 8 part replaces even the kind 4 part just filed; if
        // there is none either, that one stays alone.
        const tKVSkinList whole = Filtered(find(8, c), masks);
        if (!whole.empty()) fileAs(8, whole, {8, 0x10, 4});
      }
    }
    done(kValidOutfitParts);
  }
}

// Feeds the face system step by step: tones, overlays and archetype first, then the material and
// the variants built from them.
void cKVCharacterDescription::RandomizeFace(cIKVSkinCatalog& catalog, cIKVFaceSystem& face, uint32 requiredMask,
                                            uint32 excludedMask) {
  using namespace kvrandom;
  const sMasks masks{requiredMask, excludedMask};
  face.ClearHistory();
  face.SetSkinTone(mSkinGuid);
  face.SetHairTone(mHairGuid);

  tKVDescriptorList overlays;
  catalog.FindOverlays(overlays, mnAge, mnGender, mnSpecies, &mSkinGuid, &mHairGuid, nullptr,
                       uint16(catalog.GetDefaultCategory()));
  // Ends before the archetype and the builds, so only the history and the tones have changed.
  if (overlays.empty()) return;

  // Overlay families by kind: 0, 1, 3 and 5.
  std::vector<cKVGuid> pools[4];
  auto poolOf = [&pools](uint32 kind) -> std::vector<cKVGuid>* {
    switch (kind) {
      case 0: return &pools[0];
      case 1: return &pools[1];
      case 3: return &pools[2];
      case 5: return &pools[3];
      default: return nullptr;
    }
  };
  for (cKVCharacterDescriptor* d : overlays) {
    if (!d || !masks.Pass(d->GetFlags())) continue;
    void* p = nullptr;
    if (d->QueryInterface(kIIDTextureOverlayDescriptor, &p) && p) {
      auto* texture = static_cast<cIKVTextureOverlayDescriptor*>(p);
      // Only the low 16 bits choose the pool: subtype 0x00050003 is kind 3 and goes to pools[2].
      // Families are not merged, so one listed twice is twice as likely to be drawn.
      if (auto* pool = poolOf(texture->GetSubtype() & 0xFFFF)) pool->push_back(texture->GetFamily());
      texture->Release();
    } else if (d->QueryInterface(kIIDMeshOverlayDescriptor, &p) && p) {
      auto* mesh = static_cast<cIKVMeshOverlayDescriptor*>(p);
      if (auto* pool = poolOf(mesh->GetSubtype() & 0xFFFF)) pool->push_back(mesh->GetFamily());
      mesh->Release();
    }
  }
  // Needs a filled pool; returns the drawn family so that the caller can record it, as is done for
  // the eyes.
  auto apply = [&face](const std::vector<cKVGuid>& pool) {
    const cKVGuid family = pool[Draw(uint32(pool.size()))];
    face.SetOverlay(GuidText(family).c_str(), true);
    return family;
  };
  if (!pools[1].empty()) apply(pools[1]);
  if (!pools[2].empty()) SetEyeGuid(apply(pools[2]));
  // Values 26 to 99 pass, 74 in 100; the kind 5 draw below passes for 91 to 99, 9 in 100.
  if (mnGender == kMale && mnAge != kToddler && mnAge != kChild && !pools[0].empty() && Draw(100) > 25)
    apply(pools[0]);
  if (!pools[3].empty() && Draw(100) > 90) apply(pools[3]);

  tKVFaceArchetypeList archetypes;
  catalog.FindFaceArchetypes(archetypes, mnAge, mnGender, mnSpecies);
  archetypes = Filtered(archetypes, masks);
  if (!archetypes.empty()) face.ApplyArchetype(GuidText(Pick(archetypes)->GetFamily()).c_str(), 1.0f);

  // The face system is given indices, not the stored codes: gender 2 becomes 0 and gender 1
  // becomes 1.
  const sint32 age = AgeFlagToIndex(mnAge), gender = mnGender == kFemale ? 1 : 0;
  const char* built = face.BuildSkinMaterial(age, gender, 0);
  // Copied at once, so later face system calls cannot change it; null becomes empty, which leaves
  // the neutral face's binding alone.
  const std::string material = built ? built : "";
  if (cShape* neutral = face.GetNeutralFace(age, gender); neutral && !material.empty())
    neutral->SetMaterialBinding(material.c_str(), "face");
  face.BuildFaceVariants(age, gender, true);
}
