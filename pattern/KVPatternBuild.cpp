#include "pattern/KVPatternBuild.h"

#include <unistd.h>

#include <cctype>
#include <vector>

#include "framework/util/JQDirectoryList.h"
#include "framework/util/JQFileSystem.h"
#include "framework/util/JQHash.h"
#include "pattern/KVPatternHelpers.h"
#include "pattern/KVPatternText.h"
#include "persist/KVDataFolders.h"
#include "persist/KVPersistSystem.h"
#include "persist/KVStringSet.h"
#include "scenegraph/core/SGImageData.h"
#include "scenegraph/core/SGMaterialDefinition.h"
#include "scenegraph/core/SGSystem.h"

const sKVPatternMessageText& KVPatternMessageText(eKVPatternMessage message) {
  static const sKVPatternMessageText kTexts[] = {
      {kNoticeDialogScript, kPatternTextGroup, 3, 4},
      {kQuestionDialogScript, kPatternTextGroup, 3, 5},
      {kQuestionDialogScript, kPatternTextGroup, 4, 11},
      {kNoticeDialogScript, kPatternFailureTextGroup, 8, 10},
      {kNoticeDialogScript, kPatternFailureTextGroup, 8, 3},
  };
  return kTexts[message <= kPatternMsgFailureNotice ? message : kPatternMsgFailureNotice];
}

bool KVParsePrice(const std::string& text, uint32& out) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  if (i < text.size() && text[i] == '+') ++i;
  uint64 value = 0;
  size_t digits = 0;
  for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i, ++digits) {
    value = value * 10 + uint64(text[i] - '0');
    if (value > 0xFFFFFFFFull) return false;
  }
  if (!digits) return false;
  out = uint32(value);
  return true;
}

uint32 KVGroupFromGuid(const cKVGuid& guid) {
  cJQString text;
  cKVGuid::ToString(guid, text);
  return HashStringCRC24(text.ToChar(), true) | kResourceGroupTextFlag;
}

namespace {

// Shows the busy cursor for the build and restores the arrow on every exit.
class cBusyCursor {
 public:
  explicit cBusyCursor(cIKVPatternDialogs* dialogs) : mpDialogs(dialogs) {
    if (mpDialogs) mpDialogs->SetCursor(kCursorBusy);
  }
  ~cBusyCursor() {
    if (mpDialogs) mpDialogs->SetCursor(kCursorArrow);
  }

 private:
  cIKVPatternDialogs* mpDialogs;
};

bool Missing(bool exists, const std::string& text, const std::string& placeholder) {
  return exists && (text.empty() || text == placeholder);
}

// The new package while it is written; unless committed, it is closed,
// removed from the persistence system and deleted with every key it filed.
class cNewPackage {
 public:
  cNewPackage(cIKVPersistSystem* persist) : mpPersist(persist) {}
  ~cNewPackage() {
    if (!mSegment) return;
    if (!mbCommitted) {
      cIJQResourceManager* manager = mpPersist->GetResourceManager();
      for (const cJQResourceKey& key : mKeys) manager->UncacheResource(key);
      manager->RemoveSegment(mSegment.get());
      if (mSegment->IsOpen()) mSegment->Close();
      if (!msPath.empty()) ::unlink(msPath.c_str());
    }
  }
  bool Create(const cJQString& folder, const std::string& name) {
    // A package of that name that already exists (the persistence system
    // would hand out its open segment) is never written into: a failure would
    // then delete someone else's package.
    std::string existing = folder.ToChar();
    if (!existing.empty() && existing.back() != '/' && existing.back() != '\\') existing += '/';
    if (JQFileExists(cJQString((existing + name + ".package").c_str()))) return false;
    cJQDBSegment* segment = nullptr;
    if (!mpPersist->CreateSegment(kIIDJQDBSegment, reinterpret_cast<void**>(&segment), 1, folder.ToChar(),
                                  name.c_str(), kSegmentKindPackage, true) ||
        !segment)
      return false;
    mSegment.Attach(segment);
    cJQString path;
    mSegment->GetPath(path);
    msPath = path.ToChar();
    return true;
  }
  void Track(const cJQResourceKey& key) { mKeys.push_back(key); }
  void Commit() { mbCommitted = true; }
  cJQDBSegment* Segment() { return mSegment.get(); }
  const std::string& Path() const { return msPath; }
  const std::vector<cJQResourceKey>& Keys() const { return mKeys; }

 private:
  cIKVPersistSystem* mpPersist;
  cJQRefPtr<cJQDBSegment> mSegment;
  std::string msPath;
  std::vector<cJQResourceKey> mKeys;
  bool mbCommitted = false;
};

bool Gate(sKVPatternServices& s, eKVPatternWriteStep step) { return !s.writeGate || s.writeGate(step); }

// Names an SG resource within the package and writes it.
bool WriteSGResource(cSGResource* resource, const std::string& name, cNewPackage& package) {
  if (!resource->SetResourceName(name.c_str(), package.Segment())) return false;
  cJQResourceKey key;
  resource->GetKey(&key);
  package.Track(key);
  resource->SetModified(true);
  return resource->SaveToSegment();
}

cMaterialDefinition* CloneTemplateMaterial(cIKVPatternCatalog* catalog, cIJQResourceManager* manager,
                                           sint32 selector) {
  if (!catalog || !manager) return nullptr;
  tKVEntryList list;
  catalog->GetFloorWallEntries(list, selector);
  // The first listed entry whose material can be read: an entry whose
  // material is in no open package (its package lost it, or it lives in a
  // package that is not installed) is passed over, or it would stop every
  // save of its kind.
  for (cKVPatternCatalogEntry* entry : list) {
    auto* floorWall = dynamic_cast<cKVFloorWallCatalogEntry*>(entry);
    if (!floorWall) continue;
    const std::string name = floorWall->msMaterial + "_txmt";
    const cJQResourceKey key = ResourceKeyFromName(name.c_str(), 0, nullptr);
    void* p = nullptr;
    if (!manager->LoadResourceUncached(key, kIIDMaterialDefinition, &p) || !p) continue;
    auto* source = static_cast<cMaterialDefinition*>(p);
    cMaterialDefinition* copy = source->Clone();
    source->Release();
    if (copy) return copy;
  }
  return nullptr;
}

}  // namespace

bool KVBuildPattern(const sKVPatternInputs& in, sKVPatternServices& s, sKVPatternResult* result) {
  const bool floor = in.kind == kEntryKindFloor, wall = in.kind == kEntryKindWall,
             terrain = in.kind == kEntryKindTerrainPaint;
  if (!floor && !wall && !terrain) return false;
  auto show = [&](eKVPatternMessage m) { return s.dialogs ? s.dialogs->ShowMessage(m) : kDialogNotShown; };

  // 1-2. Inputs: anything missing ends the build after the notice.
  bool missing = Missing(in.hasNameField, in.name, in.namePlaceholder) || in.imagePath.empty();
  if (floor) missing = missing || in.category == 16 || in.sound == 8 || in.tiling == 0;
  if (wall) missing = missing || in.category == 8;
  if (!terrain) missing = missing || Missing(in.hasPriceField, in.price, in.pricePlaceholder);
  std::string description = in.hasDescriptionField ? in.description : "";
  if (description == in.descriptionPlaceholder) description.clear();
  const std::string priceText = terrain ? "1" : in.price;
  uint32 cost = 1;
  if (!missing && !terrain && !KVParsePrice(priceText, cost)) missing = true;
  if (missing) {
    show(kPatternMsgFieldsMissing);
    return false;
  }

  // 3-4. The save question, and for a change the replace question; the old
  // package is removed only after the new one is safely written.
  if (show(kPatternMsgSaveQuestion) != kDialogConfirm) return false;
  const bool replace = in.editFlag == 1 && in.selectedEntry;
  if (in.editFlag == 1 && show(kPatternMsgReplaceQuestion) != kDialogConfirm) return false;

  // 5. The working image (twice for a terrain paint: texture and detail).
  cJQRefPtr<cImageData> texture, detail;
  {
    cImageData* image = nullptr;
    if (!LoadPatternImage(in.imagePath.c_str(), &image, true)) {
      show(kPatternMsgImageNotice);
      return false;
    }
    texture.Attach(image);
    if (terrain) {
      image = nullptr;
      if (!LoadPatternImage(in.imagePath.c_str(), &image, true)) {
        show(kPatternMsgImageNotice);
        return false;
      }
      detail.Attach(image);
    }
  }

  // 6-7.
  cBusyCursor busy(s.dialogs);
  cIKVPersistSystem* persist = s.persist ? s.persist : JQGetPersistSystem();
  if (!persist) return false;
  cIJQResourceManager* manager = persist->GetResourceManager();

  // 8-10. The new package in Downloads/.
  cJQString downloads;
  if (!GetDataFolderPath(kDataFolderDownloads, &downloads, true, false) || downloads.IsEmpty()) {
    show(kPatternMsgFailureNotice);
    return false;
  }
  EnsureDirectoryExists(downloads);
  // Package number, entry guid and entry instance, from one batch.
  uint32 ids[3] = {0, 0, 0};
  const bool haveIds = s.uniqueIds ? s.uniqueIds(ids, 3) : KVNewUniqueIds(ids, 3);
  const uint32 number = haveIds ? ids[0] : 0;
  char packageName[64];
  std::snprintf(packageName, sizeof packageName, floor ? "floor_%lx" : wall ? "wall_%lx" : "terrainPaint_%lx",
                static_cast<unsigned long>(number));
  cNewPackage package(persist);
  if (!haveIds || number == 0 || ids[2] == 0 || !Gate(s, kPatternStepCreatePackage) || !package.Create(downloads, packageName)) {
    show(kPatternMsgFailureNotice);
    return false;
  }
  auto fail = [&]() {
    show(kPatternMsgFailureNotice);
    return false;  // the package is removed as `package` goes
  };

  // 11. A group no package uses yet, from a new identifier; a group that the
  // persistence system already knows asks for another identifier.
  uint32 group = 0;
  for (int attempt = 0; attempt < 16 && !group; ++attempt) {
    cKVGuid guid;
    if (!(s.newGuid ? s.newGuid(guid) : cKVGuid::Create(guid))) return fail();
    const uint32 g = KVGroupFromGuid(guid);
    cJQResourceKeyList known;
    cJQDBSegment* owner = nullptr;
    const bool owned = manager->FindSegmentByGroupId(g, &owner) && owner;
    if (owner) owner->Release();
    if (persist->CollectKeysOfGroup(known, g) == 0 && !owned) group = g;
  }
  if (!group) return fail();
  cJQString prefix;
  FormatGroupKeyPrefix(prefix, group, nullptr, 0, nullptr);
  const std::string base = std::string(prefix.ToChar()) + packageName;
  // The images carry the base name as their internal name; the resource names add the suffix.
  texture->SetText(base.c_str());
  if (detail) detail->SetText((base + "_detail").c_str());

  // 12. The text list.
  const cJQResourceKey stringsKey{kTypeStringSet, group, 123, 0};
  {
    cJQRefPtr<cKVStringSet> strings(new cKVStringSet());
    strings->SetString(cJQString(in.name.c_str()), 1, 0);
    strings->SetString(cJQString(description.c_str()), 2, 0);
    strings->SetString(cJQString(priceText.c_str()), 3, 0);
    // Group and id are set in place: a new key through SetKey would empty the list.
    if (strings->GetGroup() == 0) strings->SetGroup(group);
    if (strings->GetId() == 0) strings->SetId(uint16(stringsKey.mnInstance));
    package.Track(stringsKey);
    if (!Gate(s, kPatternStepTextList) || !persist->SaveResource(strings.get(), package.Segment())) return fail();
  }

  // 13-14. The material, cloned from the catalogue's first floor or wall.
  cJQRefPtr<cMaterialDefinition> material;
  if (!terrain) {
    material.Attach(CloneTemplateMaterial(s.catalog, manager, floor ? 0 : 1));
    if (!material) return fail();
    material->SetParameter("stdMatBaseTextureName", base.c_str());
    if (floor) {
      char tiling[16];
      std::snprintf(tiling, sizeof tiling, "%d", in.tiling);
      material->SetParameter("floorMaterialScaleU", tiling);
      material->SetParameter("floorMaterialScaleV", tiling);
    }
    material->SetParameter("stdMatBaseTextureEnabled", "true");
    material->SetMaterialName(base.c_str());
  }

  // 15-16. Textures and material.
  if (!Gate(s, kPatternStepTexture) || !WriteSGResource(texture.get(), base + "_txtr", package)) return fail();
  if (terrain &&
      (!Gate(s, kPatternStepDetailTexture) || !WriteSGResource(detail.get(), base + "_detail_txtr", package)))
    return fail();
  if (material && (!Gate(s, kPatternStepMaterial) || !WriteSGResource(material.get(), base + "_txmt", package)))
    return fail();

  // 17. The catalogue entry.
  cJQRefPtr<cKVPatternCatalogEntry> entry;
  if (terrain) {
    auto* e = new cKVTerrainPaintCatalogEntry();
    e->msTextureName = base;
    e->msSoundSuffix = KVTerrainSoundWord(in.sound);
    e->mnShowInCatalog = 1;
    e->mnBrushWidth = 3;
    entry = e;
  } else {
    auto* e = new cKVFloorWallCatalogEntry();
    e->SetKind(floor ? kEntryKindFloor : kEntryKindWall);
    e->SetCrapScore(0.0f);
    e->msMaterial = base;
    e->msSubsort = floor ? KVFloorCategoryWord(in.category) : KVWallCategoryWord(in.category);
    if (floor) e->msSurfaceType = KVFloorSoundWord(in.sound);
    e->msFilename = std::string(25, 'a');
    e->mnShowInCatalog = 1;
    entry = e;
  }
  entry->SetName(in.name.c_str());
  entry->SetDescription(description.c_str());
  entry->SetCost(cost);
  entry->SetGuid(ids[1]);
  entry->SetDeprecated(0);
  entry->SetNicenessMultiplier(1.0f);
  entry->SetStringSetKey(stringsKey);
  entry->SetKey({0, group, ids[2], 0});
  if (!s.catalog || !Gate(s, kPatternStepEntry) || !s.catalog->FileNewEntry(entry.get(), package.Segment())) {
    if (s.catalog) package.Track(entry->GetKey());
    return fail();
  }
  package.Track(entry->GetKey());

  // 18. File the keys and write the package to disk; the package registry
  // hears of the package only once it is safely there.
  for (const cJQResourceKey& key : package.Keys()) persist->NoteKeyInSegment(package.Segment(), key, 1);
  if (!Gate(s, kPatternStepFlush) || !package.Segment()->Flush()) return fail();
  package.Commit();
  if (cIKVPackageRegistry* registry = s.registry ? s.registry : KVRegisteredPackageRegistry())
    registry->RegisterPackage(package.Segment());
  if (result) {
    result->packageName = packageName;
    result->packagePath = package.Path();
    result->baseName = base;
    result->group = group;
  }

  // Only now is the old pattern of a change removed.
  if (replace) {
    const bool removed = s.catalog->DeleteEntryPackage(in.selectedEntry);
    if (result) result->oldPackageRemoved = removed;
  }
  if (s.catalog) {
    s.catalog->Clear();
    s.catalog->Load();
  }
  return true;
}
