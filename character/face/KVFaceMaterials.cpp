// Face and skin material building: the bare skin of the current age,
// gender and tones from the skin catalogue, with the texture overlays that
// are switched on in the blend stack on top, merged by the skin compositor
// into one material. BuildSkinMaterial leaves the composite in the material
// manager with the face's appearance stamped into it; BuildCustomFaceMaterial
// rebuilds the composite of a "QelSkin" material for the current face and
// stores a clone of it under a new name in a package segment.
#include <strings.h>

#include <cctype>
#include <climits>
#include <cstdio>
#include <string>
#include <vector>

#include "character/face/KVFaceSystem.h"
#include "character/skins/KVSkinCatalog.h"
#include "character/skins/KVSkinCompositing.h"
#include "persist/JQResourceKey.h"
#include "persist/KVPersistSystem.h"
#include "scenegraph/core/SGCore.h"
#include "scenegraph/core/SGHandles.h"
#include "scenegraph/core/SGImageData.h"
#include "scenegraph/core/SGMaterialDefinition.h"
#include "scenegraph/materials/MaterialManager.h"

namespace {

// Whether each overlay name is on: the last overlay entry of a name decides.
using tActiveOverlays = tKVFaceNameMap<bool>;

uint8 AgeFlag(sint32 age) { return age >= 0 && age <= 5 ? uint8(1u << age) : 0; }
uint8 GenderFlag(sint32 gender) { return gender == 1 ? 1 : 2; }

void CollectActiveOverlays(const tKVFaceVector<sKVBlendEntry>& stack, tActiveOverlays& out) {
  for (const sKVBlendEntry& entry : stack)
    if (entry.kind == kBlendOverlay) out[entry.name] = entry.value > 0.5f;
}

bool IsOn(const tActiveOverlays& active, const sKVBlendEntry& entry) {
  if (entry.kind != kBlendOverlay) return false;
  auto found = active.find(entry.name);
  return found != active.end() && found->second;
}

// What a material adds as a layer: its material name less a final "_txmt".
std::string LayerName(const cMaterialDefinition& material) {
  return KVMaterialNameLessSuffix(material.GetMaterialName());
}

// The first layer: the "face" material of the first skin with overrides
// among the catalogue's skins of the age, gender, tones and skin category
// (those flagged 0x08 left out); the skins of the default skin tone when
// none is left. Empty when no skin gives a face material.
std::string FaceBaseLayer(cIKVSkinCatalog* catalog, uint8 ageFlag, uint8 genderFlag, const cKVGuid& skinTone,
                          const cKVGuid& hairTone) {
  const uint32 category = catalog->GetSkinCategory();
  tKVSkinList found, skins;
  catalog->FindSkins(found, ageFlag, genderFlag, &skinTone, &hairTone, 0, 2, uint16(category), nullptr);
  for (cIKVSkinDescriptor* skin : found) {
    if (!skin || (skin->GetCategory() & category) != category) continue;
    cKVCharacterDescriptor* base = skin->GetDescriptor();
    if (base && (base->GetFlags() & 0x08)) continue;
    skins.push_back(skin);
  }
  if (skins.empty()) {
    const cKVGuid defaultSkinTone = KVParseGuidString("00000002-0000-0000-0000-000000000000");
    catalog->FindSkins(skins, ageFlag, genderFlag, &defaultSkinTone, nullptr, 0, 2, uint16(category), nullptr);
  }
  tKVOverrideList overrides;
  for (cIKVSkinDescriptor* skin : skins) {
    if (!skin) continue;
    skin->GetOverrides(overrides);
    if (!overrides.empty()) break;
  }
  for (cKVDescriptorOverride* o : overrides) {
    if (!o || strcasecmp(o->GetSubset(), "face") != 0) continue;
    cJQResourceKey key;
    cJQRefPtr<cMaterialDefinition> material = KVLoadFaceMaterial(o->GetResourceKey(key));
    if (material) return LayerName(*material);
  }
  return {};
}

// The layers of the texture overlays switched on, one per bin (the one met
// last in the blend stack), ordered by layer. With `fallbacks` (the skin
// material) an overlay the tones do not find is asked for with the hair
// tone's proxy and then the default hair tone, and the overlay names go to
// `names` as "name,".
void AppendOverlayLayers(cKVFaceSystem& face, cIKVSkinCatalog* catalog, const tActiveOverlays& active, uint8 ageFlag,
                         uint8 genderFlag, bool fallbacks, std::vector<std::string>& layers,
                         tKVFaceVector<std::string>* names) {
  const cKVGuid skinTone = face.GetSkinTone(), hairTone = face.GetHairTone();
  const cKVGuid defaultHairTone{ageFlag == 16 ? 5u : 1u, 0, 0, 0};
  tKVFaceMap<uint32, cIKVTextureOverlayDescriptor*> byBin;
  tKVFaceVector<uint32> binOrder;
  tKVTextureOverlayList found;
  for (const sKVBlendEntry& entry : face.Tables().blendStack) {
    if (!IsOn(active, entry)) continue;
    if (names) names->push_back(entry.name + ",");
    const cKVGuid family = KVParseGuidString(entry.name.c_str());
    auto ask = [&](const cKVGuid& hair) {
      catalog->FindTextureOverlays(found, ageFlag, genderFlag, 1, &skinTone, &hair, &family, 0xFF, 0xFFFF);
    };
    ask(hairTone);
    if (fallbacks && found.empty()) {
      if (cIKVHairToneDescriptor* tone = face.FindHairToneDescriptor()) ask(cKVGuid(tone->GetProxy()));
      if (found.empty()) ask(defaultHairTone);
    }
    if (found.empty() || !found.front()) continue;
    cIKVTextureOverlayDescriptor* overlay = found.front();
    const uint32 bin = overlay->GetBin();
    if (byBin.find(bin) == byBin.end()) binOrder.push_back(bin);
    byBin[bin] = overlay;
  }
  tKVFaceVector<cIKVTextureOverlayDescriptor*> sorted;
  for (uint32 bin : binOrder) {
    cIKVTextureOverlayDescriptor* overlay = byBin[bin];
    const uint32 layer = overlay->GetLayer();
    auto at = sorted.begin();
    while (at != sorted.end() && !((*at)->GetLayer() > layer)) ++at;
    sorted.insert(at, overlay);
  }
  for (cIKVTextureOverlayDescriptor* overlay : sorted) {
    cJQResourceKey key;
    cJQRefPtr<cMaterialDefinition> material = KVLoadFaceMaterial(overlay->GetMaterialKey(key));
    if (material) layers.push_back(LayerName(*material));
  }
}

// The layers merged by the skin compositor; the composite's definition as
// the material manager holds it (no reference added), or null.
cMaterialDefinition* Composite(cMaterialManager* materials, const std::vector<std::string>& layers, bool rebuild) {
  std::string name;
  const sint32 handle = CompositeSkinMaterial(layers, name, rebuild);
  if (handle == -1) return nullptr;
  cMaterialInfo info;
  return materials->GetMaterialInfo(&info, handle)->definition;
}

std::string Decimal(sint32 value) {
  char text[16];
  std::snprintf(text, sizeof text, "%d", value);
  return text;
}

// A signed decimal number: leading white space skipped, an optional sign,
// the digits up to the first other character; 0 without digits. Values past
// the 32-bit range stop at its ends.
sint32 ReadDecimal(const char* text) {
  while (std::isspace(static_cast<unsigned char>(*text))) ++text;
  bool negative = false;
  if (*text == '+' || *text == '-') negative = *text++ == '-';
  long long value = 0;
  for (; *text >= '0' && *text <= '9'; ++text) {
    value = value * 10 + (*text - '0');
    if (value > 1LL + INT_MAX) value = 1LL + INT_MAX;
  }
  if (negative) value = -value;
  return value > INT_MAX ? INT_MAX : sint32(value);
}

cMaterialManager* Materials() { return dynamic_cast<cMaterialManager*>(GetMaterialManager()); }

}  // namespace

const char* cKVFaceSystem::BuildSkinMaterial(sint32 age, sint32 gender, sint32 rebuild) {
  const uint8 ageFlag = AgeFlag(age), genderFlag = GenderFlag(gender);
  tActiveOverlays active;
  CollectActiveOverlays(mpTables->blendStack, active);

  // The bound meshes of every level of the neutral face, built again.
  if (cShape* neutral = GetNeutralFace(age, gender)) {
    cJQRefPtr<cShape> held(neutral);
    std::vector<sint32> levels;
    neutral->GetLODs(levels);
    for (sint32 level : levels) {
      cKVFaceVariant* variant = GetFaceVariant(age, gender, uint32(level));
      if (!variant) continue;
      variant->boundMeshes.clear();
      const auto& stack = mpTables->blendStack;
      for (size_t i = 0; i < stack.size(); ++i)
        if (IsOn(active, stack[i])) BuildBoundMesh(stack[i], *variant);
    }
  }

  cIKVSkinCatalog* catalog = KVGetSkinCatalog();
  cMaterialManager* materials = Materials();
  if (!catalog || !materials) return nullptr;
  std::vector<std::string> layers{FaceBaseLayer(catalog, ageFlag, genderFlag, mSkinTone, mHairTone)};
  tKVFaceVector<std::string> names;
  AppendOverlayLayers(*this, catalog, active, ageFlag, genderFlag, true, layers, &names);
  cMaterialDefinition* composite = Composite(materials, layers, rebuild != 0);
  // Without a composite there is nothing to stamp or name.
  if (!composite) return nullptr;

  composite->SetParameter("paramAge", Decimal(age).c_str());
  composite->SetParameter("paramGender", Decimal(gender).c_str());
  composite->SetParameter("cafNumOverlays", Decimal(sint32(names.size())).c_str());
  for (size_t i = 0; i < names.size(); ++i)
    composite->SetParameter(("cafOverlay" + Decimal(sint32(i))).c_str(), names[i].c_str());
  cJQString text;
  cKVGuid::ToString(mHairTone, text);
  composite->SetParameter("cafHairTone", text.ToChar());
  cKVGuid::ToString(mSkinTone, text);
  composite->SetParameter("cafSkinTone", text.ToChar());
  return composite->GetMaterialName();
}

const char* cKVFaceSystem::BuildCustomFaceMaterial(const char* sourceName, cJQDBSegment* segment, const char* newName,
                                                   uint32 group, uint32) {
  cMaterialManager* materials = Materials();
  cIKVSkinCatalog* catalog = KVGetSkinCatalog();
  if (!materials || !catalog || !sourceName) return nullptr;
  // A name the manager does not know gives an empty definition, whose type
  // is empty.
  const cMaterialHandle handle(sourceName);
  cMaterialInfo info;
  cJQRefPtr<cMaterialDefinition> source(materials->GetMaterialInfo(&info, handle.Get())->definition);
  if (!source) return nullptr;
  const char* type = source->GetDefinitionName();
  if (!type || !*type || strcasecmp(type, "QelSkin") != 0) return nullptr;

  // Everything the clone takes from the source is read first, so that a
  // source that lacks some of it builds nothing.
  const char* ageText = source->FindParameterValue("paramAge");
  const char* genderText = source->FindParameterValue("paramGender");
  if (!ageText || !genderText) return nullptr;
  const sint32 age = ReadDecimal(ageText), gender = ReadDecimal(genderText);
  const char* countText = source->FindParameterValue("cafNumOverlays");
  const std::string count = countText ? countText : "0";
  tKVFaceVector<std::string> overlays;
  if (countText) {
    const sint32 n = ReadDecimal(countText);
    // The count cannot name more overlays than the source has parameters.
    if (n > 0 && uint32(n) > source->GetParameterCount()) return nullptr;
    for (sint32 i = 0; i < n; ++i) {
      const char* value = source->FindParameterValue(("cafOverlay" + Decimal(i)).c_str());
      if (!value) return nullptr;
      overlays.emplace_back(value);
    }
  }

  const uint8 ageFlag = AgeFlag(age), genderFlag = GenderFlag(gender);
  tActiveOverlays active;
  CollectActiveOverlays(mpTables->blendStack, active);
  std::vector<std::string> layers{FaceBaseLayer(catalog, ageFlag, genderFlag, mSkinTone, mHairTone)};
  AppendOverlayLayers(*this, catalog, active, ageFlag, genderFlag, false, layers, nullptr);
  cMaterialDefinition* composite = Composite(materials, layers, false);
  if (!composite) return nullptr;
  cJQRefPtr<cMaterialDefinition> clone;
  clone.Attach(composite->Clone());

  std::string name;
  if (newName && *newName) {
    name = newName;
  } else {
    do {
      ++mnCustomFaceCounter;
      char text[96];
      std::snprintf(text, sizeof text, "ss_customFace_0x%x_%d_%d_cmpm", mnCustomFaceCounter, age, gender);
      name = text;
    } while (materials->MaterialExists(name.c_str()));
  }

  clone->SetMaterialName(name.c_str());
  clone->SetParameter("eyeGizmoEnable", "true");
  clone->SetParameter("cafNumOverlays", count.c_str());
  for (size_t i = 0; i < overlays.size(); ++i)
    clone->SetParameter(("cafOverlay" + Decimal(sint32(i))).c_str(), overlays[i].c_str());
  materials->RegisterMaterialDefinition(clone.get(), 2);

  // Saved as "<name>_txmt" for the caller's group; the resource manager's
  // caches keep nothing of it.
  bool saved = false;
  if (segment) {
    cJQString resourceName;
    WriteResourceNameText(resourceName, (name + "_txmt").c_str(), group, nullptr);
    clone->SetResourceName(resourceName.ToChar(), segment);
    clone->SetModified(true);
    saved = clone->SaveToSegment();
    cJQResourceKey key;
    clone->GetKey(&key);
    cIKVPersistSystem* persist = nullptr;
    if (JQLookupService(kResourceManagerService, kIIDPersistSystem, reinterpret_cast<void**>(&persist)) && persist) {
      cJQRefPtr<cIKVPersistSystem> held;
      held.Attach(persist);
      if (cIJQResourceManager* manager = persist->GetResourceManager()) manager->UncacheResource(key);
    }
  }
  // The caller would store shapes naming a material that was never written.
  if (!saved) return nullptr;
  return clone->GetMaterialName();
}
