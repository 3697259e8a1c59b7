// Age skins: the description's face and body baked for its own life stage and
// every later one into scene resources of its package, one "skin" descriptor
// filed per baked node; and the aged copy of a description, which takes the
// new stage's skeleton, age skins and face part.
#include <strings.h>

#include <cstdio>
#include <string>
#include <vector>

#include "character/KVCharacterDescription.h"
#include "character/KVCharacterSearch.h"
#include "character/face/KVFaceResource.h"
#include "character/face/KVFaceSystemIf.h"
#include "character/skins/KVSkinCatalog.h"
#include "framework/core/JQNodeIds.h"
#include "persist/KVPersistSystem.h"
#include "scenegraph/core/SGCore.h"
#include "scenegraph/geometry/GeometryDataContainer.h"
#include "scenegraph/geometry/GeometryNode.h"
#include "scenegraph/materials/MaterialManager.h"
#include "scenegraph/nodes/ResourceNode.h"
#include "scenegraph/nodes/Shape.h"
#include "scenegraph/nodes/ShapeRefNode.h"
#include "scenegraph/nodes/SkinAttachment.h"

// Named, so that the module's batched build keeps these apart.
namespace kvageskins {

// BuildAgeSkins stores the shapes of the package's face under this name and cBakeRestorer removes
// them by it, so both must use the same constant.
constexpr char kTempArchetype[] = "tempArch";
constexpr uint8 kBaby = 0x20;
// A row number of kStages, while kBaby above is that row's life-stage code; the two must not be
// mixed up.
constexpr sint32 kBabyStage = 5;
// The value a baked node carries while it is written.
constexpr uint32 kBakedNodeValue = 9;
constexpr uint32 kAgeSkinFlags = 1;
constexpr uint8 kAgeSkinOutfit = 2;
constexpr uint32 kPartFlagDefault = 0x4;
// A chosen face part with this bit is swapped, in categories flagged kCategoryFlagPlain, for a
// part of the same family without the bit, if there is one.
constexpr uint32 kPartFlagPlainTwin = 0x2;
constexpr uint32 kCategoryFlagPlain = 0x1;

// A life stage by its face-system number: its code and the skeleton and
// stretch of the bake and of the aged copy (no aged copy for the baby).
struct sStage {
  uint8 code;
  // Skeleton names stand here without their "_cres" ending; SkeletonKey adds it.
  const char* bakeSkeleton;
  float32 bakeStretch;
  // Null makes MakeAgedCopy refuse the stage.
  const char* copySkeleton;
  float32 copyStretch;
};
// The row index is the stage number handed to the face system, so rows must not be reordered. The
// baby is the last row although it comes first in age. Row 2 is baked on "tuskel" but its aged
// copy stands on "auskel", both with stretch 0.94.
constexpr sStage kStages[6] = {
    {0x01, "puskel", 1.0f, "puskel", 1.0f},  {0x02, "cuskel", 1.0f, "cuskel", 1.0f},
    {0x04, "tuskel", 0.94f, "auskel", 0.94f}, {0x08, "auskel", 1.0f, "auskel", 1.0f},
    {0x10, "auskel", 1.0f, "auskel", 1.0f},  {0x20, "buskel", 1.0f, nullptr, 1.0f},
};

// The stages baked for a life-stage code, in order: its own and every later
// one; none for a code outside the table.
std::vector<sint32> StagesFrom(uint8 code) {
  // Row numbers by age, with the baby's row 5 in front. Code 0x04 gives 2, 3, 4; code 0x20 gives
  // all six.
  const sint32 order[] = {5, 0, 1, 2, 3, 4};
  std::vector<sint32> stages;
  for (sint32 stage : order) {
    // Once the matching stage is in the list, the list is no longer empty, and that lets every
    // later stage in.
    if (!stages.empty() || kStages[stage].code == code) stages.push_back(stage);
  }
  return stages;
}

// Compares the whole code, so a value with several stage bits set finds no row and gives null.
const sStage* StageOfCode(uint8 code) {
  for (const sStage& s : kStages)
    if (s.code == code) return &s;
  return nullptr;
}

cJQResourceKey SkeletonKey(const char* name) {
  cJQResourceKey key;
  ParseResourceName(key, (std::string(name) + "_cres").c_str(), 0, nullptr);
  return key;
}

// The name in its grouped text form.
std::string Grouped(const std::string& name, uint32 group) {
  cJQString text;
  WriteResourceNameText(text, name.c_str(), group, nullptr);
  return text.ToChar();
}

// After this the next request for the key has to read the stored record instead of the copy held
// in memory. Without a persist system or manager nothing is done.
void Uncache(const cJQResourceKey& key) {
  cIKVPersistSystem* persist = JQGetPersistSystem();
  cIJQResourceManager* manager = persist ? persist->GetResourceManager() : nullptr;
  if (manager) manager->UncacheResource(key);
}

// Names the resource, saves it into the segment and drops the cached copy
// of its key.
bool SaveNamed(cSGResource& resource, const std::string& name, uint32 group, cJQDBSegment* segment) {
  resource.SetResourceName(Grouped(name, group).c_str(), segment);
  resource.SetModified(true);
  // The save is tried only when the name was taken and the resource now belongs to this segment.
  // The cached copy is dropped below even when the save failed.
  const bool saved = resource.IsNamed() && resource.GetSegment() == segment && resource.SaveToSegment();
  cJQResourceKey key;
  resource.GetKey(&key);
  Uncache(key);
  return saved;
}

// The descriptor's flags, family and key, read while the catalogue holds it.
struct sPart {
  cJQResourceKey key;
  cKVGuid family, hairTone;
  uint32 flags = 0;
  bool found = false;
};
sPart PartOf(cIKVSkinDescriptor* part) {
  // A null part gives found == false, which lets MakeAgedCopy pass search results straight in and
  // test one flag.
  sPart out;
  if (!part) return out;
  out.key = KVPartKey(part);
  out.family = part->GetFamily();
  out.hairTone = part->GetHairTone();
  out.flags = part->GetDescriptor()->GetFlags();
  out.found = true;
  return out;
}

// Puts the description's life stage, stretch, skeleton key and hair colour
// back, and takes the temporary archetype's name off the face system, on
// every way out of the bake.
class cBakeRestorer {
 public:
  // Reads the values to put back at construction, so it has to be built before the first change to
  // the description.
  cBakeRestorer(cKVCharacterDescription& d, cIKVFaceSystem* face, bool archetype)
      : mD(d), mpFace(face), mbArchetype(archetype), mnAge(d.GetAge()), mfStretch(d.GetStretch()),
        mSkeleton(d.GetSkeletonKey()), mHair(d.GetHairGuid()) {}
  ~cBakeRestorer() {
    mD.SetAge(mnAge);
    mD.SetStretch(mfStretch);
    mD.SetSkeletonKey(mSkeleton);
    mD.SetHairGuid(mHair);
    // Done only for a bake that asked for the temporary archetype; other bakes stored no shapes
    // under that name.
    if (mbArchetype && mpFace) mpFace->RemoveNamedShapes(kTempArchetype);
  }
  cBakeRestorer(const cBakeRestorer&) = delete;
  cBakeRestorer& operator=(const cBakeRestorer&) = delete;

 private:
  // Held by reference: the description must outlive the restorer.
  cKVCharacterDescription& mD;
  cIKVFaceSystem* mpFace;
  bool mbArchetype;
  uint8 mnAge;
  float32 mfStretch;
  cJQResourceKey mSkeleton;
  cKVGuid mHair;
};

// The nodes AttachFace hands out, released with the list.
struct sNodeList {
  std::vector<cCompositionTreeNode*> nodes;
  sNodeList() = default;
  // A copied list would release the same nodes a second time.
  sNodeList(const sNodeList&) = delete;
  sNodeList& operator=(const sNodeList&) = delete;
  ~sNodeList() {
    for (cCompositionTreeNode* n : nodes)
      if (n) n->Release();
  }
};

}  // namespace kvageskins

// ---------------------------------------------------------------- export

bool cKVCharacterDescription::ExportModel(cCompositionTreeNode* node, cJQDBSegment* segment, const char* baseName,
                                          uint32 group) {
  using namespace kvageskins;
  // The node itself must be a resource node; its shapes are then gathered from the whole tree
  // below it.
  auto* model = dynamic_cast<cResourceNode*>(node);
  if (!model || !segment || !baseName) return false;
  const std::string base = baseName;
  cIKVFaceSystem* face = GetFaceSystem();
  auto* materials = dynamic_cast<cMaterialManager*>(GetMaterialManager());

  std::vector<cCompositionTreeNode*> nodes;
  GatherTreeNodes(model, nodes);
  // Numbers the shapes across all shape nodes of the model, not within one node. A null shape
  // still uses up its number.
  uint32 j = 0;
  for (cCompositionTreeNode* n : nodes) {
    auto* shapes = n->IsA(kIIDShapeRefNode) ? dynamic_cast<cShapeRefNode*>(n) : nullptr;
    if (!shapes) continue;
    for (uint32 s = 0; s < shapes->GetShapeCount(); ++s, ++j) {
      cShape* shape = shapes->GetShape(s);
      if (!shape) continue;
      // The face subset gets a custom face material of its own.
      const char* bound = shape->GetMaterialBindingName("face");
      if (face && bound && *bound && materials && materials->MaterialExists(bound)) {
        // The binding name is copied first, since the binding it was read from is replaced below.
        const std::string source = bound;
        const char* made = face->BuildCustomFaceMaterial(source.c_str(), segment, nullptr, group, 0);
        if (made) {
          const std::string custom = made;
          shape->SetMaterialBinding(custom.c_str(), "face");
        }
      }
      // Each level's geometry goes into a node of its own, so that the
      // geometry the shape shares with the face system keeps its name. The
      // shapes after the first name theirs by their number too: under one
      // name each shape's save would replace the one before, and every
      // shape would read back with the last shape's mesh.
      const std::string stem = j == 0 ? base : base + "_" + std::to_string(j);
      // With base "age3_0" the first shape's geometry stem is "age3_0" and the second's is
      // "age3_0_1".
      std::vector<sint32> levels;
      shape->GetLODs(levels);
      for (sint32 k : levels) {
        cGeometryNode* geometry = shape->GetLODGeometry(k);
        if (!geometry) continue;
        cJQRefPtr<cGeometryDataContainer> data;
        data.Attach(geometry->GetDataContainer());
        if (!data) continue;
        cJQRefPtr<cGeometryDataContainer> copy;
        // The node to be written gets a clone of the data, so naming and saving it do not touch
        // the container that the face system may share.
        copy.Attach(data->Clone());
        cJQRefPtr<cGeometryNode> written(new cGeometryNode());
        written->SetDataContainer(copy.get());
        char lod[32] = "";
        // Level 0 has no suffix. Stem "age3_0" gives "age3_0_gmnd" for level 0 and
        // "age3_0LOD2_gmnd" for level 2.
        if (k != 0) std::snprintf(lod, sizeof lod, "LOD%d", k);
        if (!SaveNamed(written->GetResourcePart(), stem + lod + "_gmnd", group, segment)) return false;
        Uncache(written->GetContainerKey());
        // The shape is pointed at the written node before the shape itself is saved, so the stored
        // shape refers to the exported geometry and not to the shared one.
        shape->SetLOD(written.get(), k);
      }
      // Shape names carry the number even for the first shape: base "age3_0" gives "age3_00_shpe".
      // A failure here or above ends the export with the earlier resources already handed to the
      // segment.
      if (!SaveNamed(shape->GetResourcePart(), base + std::to_string(j) + "_shpe", group, segment)) return false;
    }
  }
  // The model goes last, after the shapes it refers to have their final names.
  return SaveNamed(model->GetResourcePart(), base + "_cres", group, segment);
}

// Exports each model under prefix and position, such as "age3_0" and "age3_1", and stops at the
// first failure. An empty list succeeds if the flush does.
bool cKVCharacterDescription::ExportModels(const std::vector<cCompositionTreeNode*>& models, cJQDBSegment* segment,
                                           const char* prefix, uint32 group) {
  if (!segment) return false;
  bool ok = true;
  for (size_t i = 0; i < models.size() && ok; ++i) {
    char base[160];
    std::snprintf(base, sizeof base, "%s_%d", prefix ? prefix : "", int(i));
    ok = ExportModel(models[i], segment, base, group);
  }
  // Flush stands first in the condition so that it also runs after a failed export.
  return segment->Flush() && ok;
}

// ---------------------------------------------------------------- age skins

bool cKVCharacterDescription::BuildAgeSkins(cJQDBSegment* segment, uint32 group, bool archetype, bool ownStage,
                                            const cKVGuid* hairColor, const cKVGuid* skinColor) {
  using namespace kvageskins;
  cIKVPersistSystem* persist = JQGetPersistSystem();
  cIKVSkinCatalog* catalog = KVGetSkinCatalog();
  cIKVFaceSystem* face = GetFaceSystem();
  if (!persist || !catalog || !face || !segment) return false;
  // Must stay above every change to the description: each return from here on, failed or not,
  // passes through its destructor.
  const cBakeRestorer restore(*this, face, archetype);

  if (archetype) {
    face->ClearHistory();
    face->SetSkinTone(mSkinGuid);
    face->SetHairTone(mHairGuid);
    // The face material of the current age skins gives the face's
    // appearance; the face of the package becomes a temporary archetype.
    std::string material;
    if (const tKVPartKeyList* skins = GetPartList(2, uint16(catalog->GetDefaultCategory()))) {
      // Walks a copy of the key list, so the loop does not depend on the description's own list
      // while descriptors and models are loaded. The first skin whose model binds a material to
      // "face" decides.
      for (const cJQResourceKey& key : tKVPartKeyList(*skins)) {
        cJQRefPtr<cIKVSkinDescriptor> skin = KVLoadSkinDescriptor(key);
        if (!skin) continue;
        cJQResourceKey modelKey;
        void* p = nullptr;
        if (!persist->GetResource(skin->GetResourceKey(modelKey), kIIDResourceNode, &p, 0, 0) || !p) continue;
        cJQRefPtr<cResourceNode> model;
        model.Attach(static_cast<cResourceNode*>(p));
        cShape* shape = nullptr;
        cJQRefPtr<cGeometryDataContainer> level;
        FindShapeWithElement(FindShapeRefNode(model.get()), "face", shape, level);
        const char* name = shape ? shape->GetMaterialBindingName("face") : nullptr;
        if (!name || !*name) continue;
        material = name;
        break;
      }
    }
    if (!material.empty()) {
      face->ApplyMaterialAppearance(material.c_str(), true);
      void* p = nullptr;
      // The stored face has to be read here, before the block below writes the current variants
      // over the record with the same key.
      if (persist->GetResource({kTypeFaceResource, group, 1, 0}, kIIDFaceResource, &p, 0, 0) && p) {
        cJQRefPtr<cKVFaceResource> stored;
        stored.Attach(static_cast<cKVFaceResource*>(p));
        face->StoreNamedShapes(stored.get(), kTempArchetype);
        face->ApplyArchetype(kTempArchetype, 1.0f);
      }
    }
  }

  // The face resource of the package is written over its old record: a
  // save that fails leaves the old one in place.
  {
    cJQRefPtr<cKVFaceResource> current(new cKVFaceResource());
    face->ExportFaceVariants(current.get());
    current->SetKey({kTypeFaceResource, group, 1, 0});
    if (!persist->SaveResource(current.get(), segment)) return false;
  }

  const uint32 skinCategory = catalog->GetSkinCategory();
  // Uses the description's own age, so it must run before the loop changes that age. An age
  // outside the table gives no stages: then only the face resource is written.
  std::vector<sint32> stages = StagesFrom(mnAge);
  // The own stage is the first in the list, so cutting to one entry keeps just that one.
  if (ownStage && stages.size() > 1) stages.resize(1);
  const cKVGuid ownSkin = skinColor ? *skinColor : mSkinGuid;
  const uint8 gender = mnGender, species = mnSpecies;
  // The face system is given 1 for gender 1 and 0 for any other value.
  const sint32 faceGender = gender == 1 ? 1 : 0;
  // Runs on across all stages, so descriptors of different stages do not compete for the same key.
  uint32 instance = 1;
  for (sint32 stage : stages) {
    const sStage& row = kStages[stage];
    if (stage == kBabyStage) {
      tKVSkinList faces;
      // The baby stage is skipped when the catalogue has no matching baby face part. Baby can only
      // be the first stage, so mHairGuid is still the description's own colour here.
      catalog->FindSkins(faces, kBaby, gender, &mSkinGuid, &mHairGuid, species, 1, uint16(skinCategory), nullptr);
      if (faces.empty()) continue;
    }
    // The description itself is turned into the stage being baked; the restorer undoes this at the
    // end, not after each stage.
    SetAge(row.code);
    SetStretch(row.bakeStretch);
    SetSkeletonKey(SkeletonKey(row.bakeSkeleton));

    tKVHairToneList tones;
    catalog->FindHairTones(tones, row.code, gender, species, 0xFFFFFFFEu, nullptr);
    auto listed = [&tones](const cKVGuid& colour) {
      for (cIKVHairToneDescriptor* tone : tones)
        if (tone->GetFamily() == colour) return true;
      return false;
    };
    // The requested colour wins if this stage offers it; otherwise the current one stays if
    // offered, else the first offered one is taken. With no tones at all the current colour stays.
    // A replacement carries over as the starting colour of the next stage.
    if (hairColor && listed(*hairColor)) SetHairGuid(*hairColor);
    else if (!listed(mHairGuid) && !tones.empty()) SetHairGuid(tones.front()->GetFamily());
    const cKVGuid hair = mHairGuid;

    face->SetSkinTone(ownSkin);
    face->SetHairTone(hair);
    const char* built = face->BuildSkinMaterial(stage, faceGender, 0);
    // A null result becomes an empty name, which leaves the neutral face's binding as it is.
    const std::string material = built ? built : "";
    if (cShape* neutral = face->GetNeutralFace(stage, faceGender); neutral && !material.empty())
      neutral->SetMaterialBinding(material.c_str(), "face");
    face->BuildFaceVariants(stage, faceGender, true);

    sNodeList baked;
    AttachFace(uint32(stage), uint32(faceGender), &baked.nodes);
    // One entry per node, 0 for a node that is no model, so that values[i] matches nodes[i] when
    // the descriptors are made.
    std::vector<uint32> values;
    for (cCompositionTreeNode* n : baked.nodes) {
      auto* model = dynamic_cast<cResourceNode*>(n);
      values.push_back(model ? model->GetUserData() : 0);
      if (model) model->SetUserData(kBakedNodeValue);
    }
    char prefix[16];
    // ExportModels adds the position, so the first node of stage 3 is written as "age3_0".
    std::snprintf(prefix, sizeof prefix, "age%d", stage);
    if (!ExportModels(baked.nodes, segment, prefix, group)) return false;

    for (size_t i = 0; i < baked.nodes.size(); ++i) {
      auto* model = dynamic_cast<cResourceNode*>(baked.nodes[i]);
      if (!model) continue;
      cJQRefPtr<cKVSkinDescriptor> skin(new cKVSkinDescriptor());
      skin->SetFlags(kAgeSkinFlags);
      skin->SetSkinTone(ownSkin);
      skin->SetHairTone(hair);
      skin->SetAge(row.code);
      skin->SetGender(gender);
      skin->SetSpecies(species);
      skin->SetOutfit(kAgeSkinOutfit);
      // The category is the low half of the user data the node had before kBakedNodeValue replaced
      // it for the export.
      skin->SetCategory(uint16(values[i] & 0xFFFF));
      cJQResourceKey modelKey;
      // Read after the export, so the descriptor refers to the key under which the model was
      // saved.
      model->GetResourcePart().GetKey(&modelKey);
      skin->SetResourceKey(modelKey);
      // Looks for a free instance in the segment. If 1 and 2 are taken, the first descriptor gets
      // 3 and the search for the next starts at 4.
      cJQResourceKey key{kTypeSkin, group, instance, 0};
      while (segment->HasRecord(key)) key.mnInstance = ++instance;
      ++instance;
      skin->SetKey(key);
      if (!persist->SaveResource(skin.get(), segment)) return false;
    }
  }
  return segment->Flush();
}

// ---------------------------------------------------------------- aged copy

bool cKVCharacterDescription::MakeAgedCopy(uint8 lifeStage, cKVCharacterDescription* target, bool outfit) {
  using namespace kvageskins;
  if (!target) return false;
  // The target's old parts are declared invalid, and this description's mask is opened to
  // kValidAll for the merge so that its parts count as valid whatever its own mask says. The mask
  // is put back right after.
  target->SetValidParts(0);
  const uint16 ownMask = mnValidParts;
  mnValidParts = kValidAll;
  target->MergeFrom(this);
  mnValidParts = ownMask;

  const sStage* stage = StageOfCode(lifeStage);
  // An unknown code and the baby stage are refused here, when the target has already taken the
  // merged values.
  if (!stage || !stage->copySkeleton) return false;
  target->SetStretch(stage->copyStretch);
  target->SetAge(stage->code);
  target->SetSkeletonKey(SkeletonKey(stage->copySkeleton));

  cIKVSkinCatalog* catalog = KVGetSkinCatalog();
  cIKVPersistSystem* persist = JQGetPersistSystem();
  if (!catalog || !persist) return false;
  const std::vector<uint32> categories = catalog->GetCategories();

  const uint32 group = GetGroup();
  // A description without a group skips the package's age skins and keeps the lists the merge gave
  // it.
  if (group) {
    cJQResourceKey own;
    GetKey(&own);
    cIJQResourceManager* manager = persist->GetResourceManager();
    cJQDBSegment* found = nullptr;
    if (!manager || !manager->FindSegmentWithKey(own, &found) || !found) return false;
    cJQRefPtr<cJQDBSegment> segment;
    segment.Attach(found);
    // Lists the segment's skins whose age and gender equal the target's, so the target's age must
    // be set before it is called.
    auto collect = [&]() {
      tKVPartKeyList skins;
      cJQResourceKeyList keys;
      segment->GetKeyList(&keys, nullptr);
      for (const cJQResourceKey& key : keys) {
        if (key.mnType != kTypeSkin) continue;
        cJQRefPtr<cIKVSkinDescriptor> skin = KVLoadSkinDescriptor(key);
        if (skin && skin->GetDescriptor()->GetAge() == target->GetAge() &&
            skin->GetDescriptor()->GetGender() == target->GetGender())
          skins.push_back(key);
      }
      return skins;
    };
    tKVPartKeyList skins = collect();
    if (skins.empty()) {
      // The result is not tested; the second collect tells whether matching skins exist. The bake
      // starts at this description's own stage, so a target stage before that one is not baked.
      BuildAgeSkins(segment.get(), group, true, false, nullptr, nullptr);
      skins = collect();
    }
    // The same age skins are filed as part kind 2 in every category, replacing what the merge
    // brought.
    for (uint32 c : categories) {
      target->ClearPartList(2, c);
      for (const cJQResourceKey& key : skins) target->AddPartKey(2, c, key);
    }
  }

  target->ResetDefaultParts();

  // The face part of the new life stage.
  const uint32 defaultCategory = catalog->GetDefaultCategory();
  const uint32 skinCategory = catalog->GetSkinCategory();
  const uint8 age = target->GetAge(), gender = target->GetGender();
  const cKVGuid skinTone = target->GetSkinGuid(), hairTone = target->GetHairGuid();
  cKVGuid family;
  // The family of the first face part in the default category is the link by which the matching
  // face of the new age is looked up.
  if (const tKVPartKeyList* faces = target->GetPartList(1, uint16(defaultCategory)); faces && !faces->empty()) {
    if (cJQRefPtr<cIKVSkinDescriptor> first = KVLoadSkinDescriptor(faces->front())) family = first->GetFamily();
  }
  // For a baby source whose hair tone has an empty creator id, the family is dropped, which sends
  // the search to the branch that goes by tone and flags instead.
  if (!(family == cKVGuid()) && mnAge == kBaby) {
    tKVHairToneList tones;
    catalog->FindHairTones(tones, 0xFF, 0xFF, 1, 0xFFFFFFFFu, nullptr);
    for (cIKVHairToneDescriptor* tone : tones) {
      if (!(tone->GetFamily() == hairTone)) continue;
      if (tone->GetDescriptor()->GetCreator() == cKVGuid()) family = cKVGuid();
      break;
    }
  }
  sPart chosen;
  if (!(family == cKVGuid())) {
    const uint16 category = uint16(defaultCategory);
    // From strict to loose: family with hair tone, family with any hair tone, then any family with
    // the hair tone. Each search runs only if the one before found nothing.
    chosen = PartOf(FindCataloguePartByFamily(age, gender, skinTone, &hairTone, family, 1, category));
    if (!chosen.found) chosen = PartOf(FindCataloguePartByFamily(age, gender, skinTone, nullptr, family, 1, category));
    if (!chosen.found) chosen = PartOf(FindCataloguePart(age, gender, skinTone, &hairTone, 1, category));
    // Last, a part of any hair tone.
    if (!chosen.found) chosen = PartOf(FindCataloguePart(age, gender, skinTone, nullptr, 1, category));
  } else {
    tKVSkinList parts;
    catalog->FindSkins(parts, age, gender, &skinTone, &hairTone, 0, 1, uint16(defaultCategory), nullptr);
    if (!parts.empty()) {
      // The last part found is the fallback; the first one flagged kPartFlagDefault takes its
      // place.
      cIKVSkinDescriptor* pick = parts.back();
      for (cIKVSkinDescriptor* part : parts) {
        if (part->GetDescriptor()->GetFlags() & kPartFlagDefault) {
          pick = part;
          break;
        }
      }
      chosen = PartOf(pick);
    } else {
      // Nothing in the default category, so the skin category is searched. A part with the
      // target's fitness is preferred, then one with fitness 0; with neither, PartOf gets null and
      // the copy fails below.
      catalog->FindSkins(parts, age, gender, &skinTone, &hairTone, 0, 1, uint16(skinCategory), nullptr);
      cIKVSkinDescriptor* sameFitness = nullptr;
      cIKVSkinDescriptor* fitnessZero = nullptr;
      for (cIKVSkinDescriptor* part : parts) {
        if (!(part->GetCategory() & skinCategory)) continue;
        if (!sameFitness && part->GetFitness() == target->GetFitness()) sameFitness = part;
        if (!fitnessZero && part->GetFitness() == 0) fitnessZero = part;
      }
      chosen = PartOf(sameFitness ? sameFitness : fitnessZero);
    }
  }
  if (!chosen.found) return false;

  // The hair follows the chosen part, because the looser searches may have returned another tone.
  // The twins are then looked up with this new tone.
  target->SetHairGuid(chosen.hairTone);
  const cKVGuid newHair = target->GetHairGuid();
  tKVSkinList sameKind;
  catalog->FindSkins(sameKind, age, gender, &skinTone, &newHair, target->GetSpecies(), 1, uint16(defaultCategory),
                     nullptr);
  for (uint32 c : categories) {
    if (c == skinCategory) continue;
    // Kind 2 is not in this list, so the age skins filed above survive.
    for (uint16 kind : {uint16(1), uint16(4), uint16(0x10), uint16(8)}) target->ClearPartList(kind, c);
    // If no twin without the flag turns up, the chosen part itself is filed. With flags 0x6 and
    // category flags 0x1, for example, a part of the same family without 0x2 is looked for.
    cJQResourceKey filed = chosen.key;
    if ((chosen.flags & kPartFlagPlainTwin) && (catalog->GetCategoryFlags(c) & kCategoryFlagPlain)) {
      for (cIKVSkinDescriptor* part : sameKind) {
        if (part->GetFamily() == chosen.family && !(part->GetDescriptor()->GetFlags() & kPartFlagPlainTwin)) {
          filed = KVPartKey(part);
          break;
        }
      }
    }
    target->AddPartKey(1, c, filed);
  }

  if (outfit) {
    // 0xFFDF is the 16-bit mask with only bit 0x20 cleared; it is set before Randomize runs on the
    // target.
    target->SetValidParts(0xFFDF);
    target->Randomize(4, 0);
  }
  return true;
}
