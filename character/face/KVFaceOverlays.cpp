// What the face system asks the skin catalogue: the overlay entries of the
// blend stack (one per bin, switched off by subtype and bin, asked whether a
// family is on), the hair-tone descriptor of the current hair tone, the
// neutral face per age and gender, and the tones and overlays a material
// definition names.
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "character/face/KVFaceSystem.h"
#include "character/skins/KVSkinCatalog.h"
#include "persist/KVPersistSystem.h"
#include "scenegraph/core/SGCore.h"
#include "scenegraph/core/SGMaterialDefinition.h"
#include "scenegraph/materials/MaterialManager.h"

namespace {

// What an overlay descriptor tells of itself.
struct sOverlayInfo {
  uint32 subtype = 0;
  uint32 bin = 0;
  cKVGuid family;
};

// The subtype, bin and family of a texture or mesh overlay descriptor; false
// for any other kind or a descriptor without the kind's interface.
bool ReadOverlay(cKVCharacterDescriptor* descriptor, sOverlayInfo& out) {
  if (!descriptor) return false;
  const uint32 kind = descriptor->GetKind();
  if (kind == kDescriptorKindTextureOverlay) {
    void* p = nullptr;
    if (!descriptor->QueryInterface(kIIDTextureOverlayDescriptor, &p) || !p) return false;
    auto* overlay = static_cast<cIKVTextureOverlayDescriptor*>(p);
    out = {overlay->GetSubtype(), overlay->GetBin(), overlay->GetFamily()};
    overlay->Release();
    return true;
  }
  if (kind == kDescriptorKindMeshOverlay) {
    void* p = nullptr;
    if (!descriptor->QueryInterface(kIIDMeshOverlayDescriptor, &p) || !p) return false;
    auto* overlay = static_cast<cIKVMeshOverlayDescriptor*>(p);
    out = {overlay->GetSubtype(), overlay->GetBin(), overlay->GetFamily()};
    overlay->Release();
    return true;
  }
  return false;
}

// The first descriptor of the overlay query, read; false when the answer is
// empty or its first descriptor is no overlay.
bool FirstOverlay(cIKVSkinCatalog* catalog, uint8 ageMask, uint8 genderMask, const cKVGuid* skinTone,
                  const cKVGuid* hairTone, const cKVGuid& family, sOverlayInfo& out) {
  if (!catalog) return false;
  tKVDescriptorList found;
  catalog->FindOverlays(found, ageMask, genderMask, 1, skinTone, hairTone, &family, 0xFFFF);
  return !found.empty() && ReadOverlay(found.front(), out);
}

bool SameGuid(const cKVGuid& a, const cKVGuid& b) { return a == b; }

// A decimal count: an optional sign and digits; anything that is no number,
// or a negative one, reads as 0; larger than the signed 32-bit range, as the
// largest count.
sint32 ReadCount(const char* text) {
  if (!text) return 0;
  errno = 0;
  char* end = nullptr;
  const long long value = std::strtoll(text, &end, 10);
  if (end == text || value <= 0) return 0;
  if (errno == ERANGE || value > INT_MAX) return INT_MAX;
  return sint32(value);
}

// The index of an overlay parameter name: "cafOverlay" followed by the
// decimal form of the index exactly as "%d" writes it; -1 otherwise.
sint32 OverlayParameterIndex(const char* name) {
  static const char kPrefix[] = "cafOverlay";
  const size_t prefix = sizeof(kPrefix) - 1;
  if (!name || std::strncmp(name, kPrefix, prefix) != 0) return -1;
  const char* digits = name + prefix;
  const size_t length = std::strlen(digits);
  if (length == 0 || length > 10 || (digits[0] == '0' && length > 1)) return -1;
  long long value = 0;
  for (const char* c = digits; *c; ++c) {
    if (*c < '0' || *c > '9') return -1;
    value = value * 10 + (*c - '0');
  }
  return value > INT_MAX ? -1 : sint32(value);
}

}  // namespace

void cKVFaceSystem::ZeroOverlayWeights(sint32 subtype, sint32 bin) {
  cIKVSkinCatalog* catalog = KVGetSkinCatalog();
  if (!catalog) return;
  auto& stack = mpTables->blendStack;
  for (size_t i = stack.size(); i-- > 0;) {
    sKVBlendEntry& entry = stack[i];
    if (entry.kind != kBlendOverlay) continue;
    sOverlayInfo info;
    if (!FirstOverlay(catalog, 0xFF, 0xFF, &mSkinTone, &mHairTone, KVParseGuidString(entry.name.c_str()), info))
      continue;
    if (info.subtype == uint32(subtype) && (bin == -1 || info.bin == uint32(bin))) entry.value = 0.0f;
  }
}

void cKVFaceSystem::SetOverlay(const char* family, bool on) {
  auto& stack = mpTables->blendStack;
  const std::string text(family ? family : "");
  const float32 value = on ? 1.0f : 0.0f;
  // On an empty stack the entry is appended without asking the catalogue.
  if (stack.empty()) {
    stack.push_back({text, kBlendOverlay, 0, value, {}});
    return;
  }
  // Otherwise the family's bin decides which entry it replaces; a family
  // the catalogue does not hold changes nothing.
  cIKVSkinCatalog* catalog = KVGetSkinCatalog();
  sOverlayInfo wanted;
  if (!FirstOverlay(catalog, 0xFF, 0xFF, nullptr, nullptr, KVParseGuidString(text.c_str()), wanted)) return;
  for (sKVBlendEntry& entry : stack) {
    if (entry.kind != kBlendOverlay) continue;
    sOverlayInfo held;
    if (!FirstOverlay(catalog, 0xFF, 0xFF, nullptr, nullptr, KVParseGuidString(entry.name.c_str()), held)) continue;
    if (held.bin == wanted.bin) {
      entry.name = text;
      entry.value = value;
      return;
    }
  }
  stack.push_back({text, kBlendOverlay, 0, value, {}});
}

cIKVHairToneDescriptor* cKVFaceSystem::FindHairToneDescriptor() {
  cIKVSkinCatalog* catalog = KVGetSkinCatalog();
  if (!catalog) return nullptr;
  tKVHairToneList tones;
  catalog->FindHairTones(tones, 0xFF, 0xFF, 1, 0xFFFFFFFFu, nullptr);
  for (cIKVHairToneDescriptor* tone : tones)
    if (tone && SameGuid(tone->GetFamily(), mHairTone)) return tone;
  return nullptr;
}

bool cKVFaceSystem::IsOverlayFamilyOn(sint32 age, sint32 gender, const char* family) {
  cIKVSkinCatalog* catalog = KVGetSkinCatalog();
  if (!catalog) return false;
  const cKVGuid familyKey = KVParseGuidString(family ? family : "");
  cKVGuid fallback = mHairTone;
  if (cIKVHairToneDescriptor* tone = FindHairToneDescriptor()) fallback = tone->GetProxy();
  const bool retry = !SameGuid(fallback, mHairTone);
  const uint8 ageFlag = age >= 0 && age <= 5 ? uint8(1u << age) : 0;
  const uint8 genderCode = gender == 1 ? 1 : 2;
  // The retry's age mask is AgeIndexToFlag's, cut to the query's eight bits.
  const uint8 retryAge = uint8(AgeIndexToFlag(uint32(age)) & 0xFF);
  auto query = [&](const cKVGuid& key, sOverlayInfo& out) {
    tKVDescriptorList found;
    catalog->FindOverlays(found, ageFlag, genderCode, 1, &mSkinTone, &mHairTone, &key, 0xFFFF);
    if (found.empty() && retry)
      catalog->FindOverlays(found, retryAge, genderCode, 1, &mSkinTone, &fallback, &key, 0xFFFF);
    return !found.empty() && ReadOverlay(found.front(), out);
  };

  sOverlayInfo target;
  if (!query(familyKey, target)) return false;

  // Whether each overlay name is on, the latest entry of a name deciding.
  tKVFaceNameMap<bool> onByName;
  const auto& stack = mpTables->blendStack;
  for (const sKVBlendEntry& entry : stack)
    if (entry.kind == kBlendOverlay) onByName[entry.name] = entry.value > 0.5f;
  for (const sKVBlendEntry& entry : stack) {
    if (entry.kind != kBlendOverlay) continue;
    auto on = onByName.find(entry.name);
    if (on == onByName.end() || !on->second) continue;
    sOverlayInfo held;
    if (query(KVParseGuidString(entry.name.c_str()), held) && SameGuid(held.family, familyKey) &&
        held.bin == target.bin)
      return true;
  }
  return false;
}

cShape* cKVFaceSystem::GetNeutralFace(sint32 age, sint32 gender) {
  // Ages past 5 (and negative ones) have no place among the twelve.
  if (age < 0 || age > 5) return nullptr;
  auto& cache = mpTables->neutralFaces;
  if (cache.empty()) cache.resize(kFaceAgeGenderPlaces);
  cJQRefPtr<cShape>& place = cache[KVFaceAgeGenderKey(uint32(age), uint32(gender))];
  if (place) return place.get();

  cIKVSkinCatalog* catalog = KVGetSkinCatalog();
  if (!catalog) return nullptr;
  tKVFaceNeutralList neutrals;
  catalog->FindFaceNeutrals(neutrals, uint8(AgeIndexToFlag(uint32(age))), gender == 1 ? 1 : 2, 0xFF);
  if (neutrals.empty() || !neutrals.front()) return nullptr;
  const cJQResourceKey key = neutrals.front()->GetShapeKey();

  cIKVPersistSystem* persistRaw = nullptr;
  if (!JQLookupService(kResourceManagerService, kIIDPersistSystem, reinterpret_cast<void**>(&persistRaw)) ||
      !persistRaw)
    return nullptr;
  cJQRefPtr<cIKVPersistSystem> persist;
  persist.Attach(persistRaw);
  cIJQResourceManager* manager = persist->GetResourceManager();
  if (!manager) return nullptr;
  place.Clear();
  void* p = nullptr;
  if (!manager->LoadResourceUncached(key, kIIDShape, &p) || !p) return nullptr;
  place.Attach(static_cast<cShape*>(p));
  place->ReloadLODsByName();
  return place.get();
}

void cKVFaceSystem::ApplyMaterialAppearance(const char* materialName, bool clearFirst) {
  if (clearFirst) ClearHistory();
  if (!materialName) return;
  auto* manager = dynamic_cast<cMaterialManager*>(GetMaterialManager());
  if (!manager) return;
  // A name the manager does not know gets a dummy definition without
  // parameters, which changes nothing.
  cMaterialInfo info;
  const cMaterialInfo* found = manager->GetMaterialInfo(&info, manager->GetMaterialHandle(materialName));
  if (!found || !found->definition) return;
  // Held while SetOverlay runs: nothing here may let it go mid-walk.
  cJQRefPtr<cMaterialDefinition> definition(found->definition);

  if (const char* text = definition->GetParameterValue("cafHairTone")) SetHairTone(KVParseGuidString(text));
  if (const char* text = definition->GetParameterValue("cafSkinTone")) SetSkinTone(KVParseGuidString(text));
  const char* countText = definition->GetParameterValue("cafNumOverlays");
  if (!countText) return;
  const sint32 count = ReadCount(countText);
  // Only the overlay parameters the material has are walked, in index
  // order, so that a stored count far larger than the list costs nothing.
  std::vector<std::pair<sint32, std::string>> overlays;
  for (uint32 i = 0; i < definition->GetParameterCount(); ++i) {
    const auto [name, value] = definition->GetParameter(i);
    const sint32 index = OverlayParameterIndex(name);
    if (index >= 0 && index < count) overlays.emplace_back(index, value ? value : "");
  }
  std::stable_sort(overlays.begin(), overlays.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  for (const auto& [index, value] : overlays) {
    // The family is the text before the first comma; without a comma, empty.
    const size_t comma = value.find(',');
    SetOverlay(comma == std::string::npos ? "" : value.substr(0, comma).c_str(), true);
  }
}
