#include "pattern/KVModelMaterialService.h"

#include <strings.h>

#include <algorithm>

#include "framework/core/JQString.h"
#include "framework/util/JQFileSystem.h"
#include "framework/util/JQPropertySet.h"
#include "framework/util/JQStream.h"
#include "pattern/KVCatalogEntries.h"
#include "pattern/KVPatternCatalog.h"
#include "persist/JQDBDirectoryFiles.h"
#include "persist/JQDBPackageFile.h"
#include "persist/KVDataFolders.h"
#include "platform/win/JQWinPath.h"

namespace {

bool EqualNoCase(const std::string& a, const std::string& b) {
  return a.size() == b.size() && strcasecmp(a.c_str(), b.c_str()) == 0;
}

void PutGuid(cIJQPropertyMapString& set, const char* name, const cKVGuid& guid) {
  cJQString text;
  cKVGuid::ToString(guid, text);
  KVPutStringProperty(set, name, text.ToChar());
}

void GetGuid(cIJQPropertyMapString& set, const char* name, cKVGuid& out) {
  std::string text;
  if (KVGetStringProperty(set, name, text)) out = KVParseGuidString(text.c_str());
}

cKVModelMaterialEntry* EntryOf(cIJQUnknown* resource) {
  void* p = nullptr;
  if (!resource || !resource->QueryInterface(kIIDModelMaterialEntry, &p)) return nullptr;
  return static_cast<cKVModelMaterialEntry*>(p);
}

}  // namespace

// ---------------------------------------------------------------- records

bool cKVModelMaterialEntry::QueryInterface(uint32 iid, void** out) {
  if (!out) return false;
  if (iid == kIIDJQUnknown || iid == kIIDJQPersistResource || iid == kIIDModelMaterialEntry) {
    *out = this;
    AddRef();
    return true;
  }
  return false;
}

void cKVModelMaterialEntry::WriteProperties(cIJQPropertyMapString& set) {
  if (mnKind == 0) KVPutStringProperty(set, "type", "none");
  KVPutUintProperty(set, "flags", mnFlags);
  KVPutStringProperty(set, "name", msName);
  PutGuid(set, "creator", mCreator);
}

bool cKVModelMaterialEntry::ReadProperties(cIJQPropertyMapString& set) {
  KVGetUintProperty(set, "flags", mnFlags);
  KVGetStringProperty(set, "name", msName);
  GetGuid(set, "creator", mCreator);
  return true;
}

void cKVModelMaterialEntry::CopyFrom(const cKVModelMaterialEntry& other) {
  msName = other.msName;
  mnKind = other.mnKind;
  mCreator = other.mCreator;
  mnFlags = other.mnFlags;
  mKey = other.mKey;
}

bool cKVModelMaterial::QueryInterface(uint32 iid, void** out) {
  if (!out) return false;
  if (iid == kIIDModelMaterial) {
    *out = this;
    AddRef();
    return true;
  }
  return cKVModelMaterialEntry::QueryInterface(iid, out);
}

bool cKVModelMaterial::IsSameMaterial(const cKVModelMaterial& other) const {
  return EqualNoCase(msName, other.msName) || mFamily == other.mFamily;
}

void cKVModelMaterial::WriteProperties(cIJQPropertyMapString& set) {
  cKVModelMaterialEntry::WriteProperties(set);
  if (mnKind == 1) KVPutStringProperty(set, "type", "modelMaterial");
  KVPutUintProperty(set, "objectGUID", mnObjectGUID);
  KVPutStringProperty(set, "modelName", msModelName);
  KVPutUintProperty(set, "materialStateFlags", mnMaterialStateFlags);
  KVPutSintProperty(set, "objectStateIndex", mnObjectStateIndex);
  PutGuid(set, "family", mFamily);
  KVPutStringProperty(set, "subsetName", msSubsetName);
  KVPutBoolProperty(set, "defaultMaterial", mbDefaultMaterial);
}

bool cKVModelMaterial::ReadProperties(cIJQPropertyMapString& set) {
  cKVModelMaterialEntry::ReadProperties(set);
  KVGetUintProperty(set, "objectGUID", mnObjectGUID);
  KVGetStringProperty(set, "modelName", msModelName);
  KVGetUintProperty(set, "materialStateFlags", mnMaterialStateFlags);
  KVGetSintProperty(set, "objectStateIndex", mnObjectStateIndex);
  GetGuid(set, "family", mFamily);
  KVGetStringProperty(set, "subsetName", msSubsetName);
  if (!KVGetBoolProperty(set, "defaultMaterial", mbDefaultMaterial)) mbDefaultMaterial = false;
  return true;
}

void cKVModelMaterial::CopyFrom(const cKVModelMaterialEntry& other) {
  cKVModelMaterialEntry::CopyFrom(other);
  if (auto* o = dynamic_cast<const cKVModelMaterial*>(&other)) {
    mnObjectGUID = o->mnObjectGUID;
    msModelName = o->msModelName;
    msSubsetName = o->msSubsetName;
    mbDefaultMaterial = o->mbDefaultMaterial;
    mnMaterialStateFlags = o->mnMaterialStateFlags;
    mnObjectStateIndex = o->mnObjectStateIndex;
    mFamily = o->mFamily;
  }
}

bool KVWriteModelMaterialBytes(cKVModelMaterialEntry* record, cJQOStream& stream) {
  return record &&
         KVWritePropertyRecordBytes(stream, [record](cIJQPropertyMapString& set) { record->WriteProperties(set); });
}

bool KVReadModelMaterialBytes(cKVModelMaterialEntry* record, cJQIStream& stream) {
  return record &&
         KVReadPropertyRecordBytes(stream, [record](cIJQPropertyMapString& set) { return record->ReadProperties(set); });
}

// ---------------------------------------------------------------- factory

bool cKVModelMaterialFactory::CreateResource(uint32 type, uint32 iid, void** out) {
  if (type != kTypeModelMaterial) return false;
  cJQRefPtr<cKVModelMaterial> record(new cKVModelMaterial());
  record->SetType(type);
  return record->QueryInterface(iid, out);
}

bool cKVModelMaterialFactory::ReadResource(cIJQUnknown* resource, cIJQUnknown* record) {
  if (KVRecordType(record) != kTypeModelMaterial) return false;
  return cJQPersistResourceFactory::ReadResource(resource, record);
}

bool cKVModelMaterialFactory::WriteResource(cIJQUnknown* resource, cIJQUnknown* record) {
  if (KVRecordType(record) != kTypeModelMaterial) return false;
  return cJQPersistResourceFactory::WriteResource(resource, record);
}

bool cKVModelMaterialFactory::ReadFromStream(cIJQUnknown* resource, cJQIStream& stream) {
  cJQRefPtr<cKVModelMaterialEntry> record;
  record.Attach(EntryOf(resource));
  return record && KVReadModelMaterialBytes(record.get(), stream);
}

bool cKVModelMaterialFactory::WriteToStream(cIJQUnknown* resource, cJQOStream& stream) {
  cJQRefPtr<cKVModelMaterialEntry> record;
  record.Attach(EntryOf(resource));
  return record && KVWriteModelMaterialBytes(record.get(), stream);
}

// ---------------------------------------------------------------- service

std::string KVNormalizeModelName(const char* name) {
  std::string s = name ? name : "";
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  static const std::string kSuffix = "_cres";
  if (s.size() < kSuffix.size() || s.compare(s.size() - kSuffix.size(), kSuffix.size(), kSuffix) != 0) s += kSuffix;
  return s;
}

cKVModelMaterialService::cKVModelMaterialService(cIJQResourceManager* manager)
    : cJQSystemService(kModelMaterialService, kModelMaterialServicePriority), mpManager(manager) {
  JQInsertMessageType(mTypes, kMsgReloadModelMaterials);
}

cKVModelMaterialService::~cKVModelMaterialService() { Clear(); }

bool cKVModelMaterialService::QueryInterface(uint32 iid, void** out) {
  if (!out) return false;
  if (iid == kIIDModelMaterialService) {
    *out = static_cast<cIKVModelMaterialService*>(this);
    AddRef();
    return true;
  }
  return cJQSystemService::QueryInterface(iid, out);
}

cIJQResourceManager* cKVModelMaterialService::Manager() {
  return KVResourceManagerOr(mpManager);
}

bool cKVModelMaterialService::OpenRecordsSegment(cIJQResourceManager* manager) {
  tJQStringList folders;
  GetDataFolderPathList(kDataFolderCatalogMaterials, &folders, true, false);
  mpSegment.Clear();
  // A "materials.package" in the folder (the last one found serves); the
  // persistence system lists the catalogue's packages itself, so this one is
  // not added to the resource manager. It opens on demand and for reading
  // only: the persistence system has a segment of its own on the same file,
  // and a game package is never written.
  for (const cJQString& folder : folders) {
    cJQString path(folder);
    KVAppendPath(path, "materials.package");
    if (!JQFileExists(path)) continue;
    // The package segment opens the path as spelled; game data copied from
    // another system may spell the file (or its folders) in another case.
    std::string real;
    if (nJQWin::JQResolvePath(path.ToChar(), real) == nJQWin::kJQResolveFound) path = cJQString(real.c_str());
    cJQRefPtr<cJQDBSegment> segment;
    if (!JQPersistCreateObject(kClsidJQDBSegmentPackedFile, kIIDJQDBSegment, segment.AsOutVoid()) || !segment)
      segment = static_cast<cJQDBSegment*>(new cJQDBSegmentPackedFile());
    segment->Init();
    if (!segment->SetPath(path) || !segment->SetOpenMode(true, false)) continue;
    mpSegment = segment;
  }
  if (mpSegment) return true;
  // Else one ".matle" file per record in each folder that exists; the last
  // one serves and joins the resource manager.
  for (const cJQString& folder : folders) {
    const uint32 attributes = JQGetFileAttributeWord(folder);
    if (attributes == kJQInvalidFileAttributes || !(attributes & kJQFileAttributeDirectory)) continue;
    cJQRefPtr<cJQDBSegment> segment;
    if (!JQPersistCreateObject(kClsidJQDBSegmentDirectoryFiles, kIIDJQDBSegment, segment.AsOutVoid()) || !segment)
      segment = static_cast<cJQDBSegment*>(new cJQDBSegmentDirectoryFiles());
    auto* files = dynamic_cast<cJQDBSegmentDirectoryFiles*>(segment.get());
    if (!files) continue;
    files->Init();
    files->AddTypeExtension(kTypeModelMaterial, "matle");
    // As above: the segment lists and writes the folder as spelled.
    std::string real;
    cJQString path(folder);
    if (nJQWin::JQResolvePath(folder.ToChar(), real) == nJQWin::kJQResolveFound) path = cJQString(real.c_str());
    if (!files->SetPath(path) || !files->Open(true, true)) continue;
    mpSegment = segment;
  }
  if (!mpSegment) return false;
  manager->AddSegment(mpSegment.get());
  return true;
}

bool cKVModelMaterialService::Start() {
  if (!cJQSystemService::Start()) return false;
  cIJQResourceManager* manager = Manager();
  if (!manager) return false;
  cJQRefPtr<cIJQPersistResourceFactory> factory(new cKVModelMaterialFactory());
  if (!manager->RegisterResourceFactory(kClsidModelMaterialFactory, kTypeModelMaterial, factory.get())) return false;
  if (!OpenRecordsSegment(manager)) return false;
  JQAddListenerTypes(mTypes, this);
  mbListening = true;
  return true;
}

bool cKVModelMaterialService::Stop() {
  Clear();
  if (mbListening) {
    JQRemoveListenerTypes(mTypes, this);
    mbListening = false;
  }
  return cJQSystemService::Stop();
}

bool cKVModelMaterialService::DoMessage(cIJQMessage* message) {
  if (message && message->GetType() == kMsgReloadModelMaterials) LoadAll();
  return true;
}

void cKVModelMaterialService::IndexRecord(cKVModelMaterial* record) {
  if (!record) return;
  const std::string name = KVNormalizeModelName(record->GetModelName().c_str());
  tListPtr& list = mByObject[record->GetObjectGUID()][name];
  if (!list) list = std::make_shared<tList>();
  const bool duplicate = std::any_of(list->begin(), list->end(), [&](const cJQRefPtr<cKVModelMaterial>& r) {
    return r.get() == record || (EqualNoCase(r->GetSubsetName(), record->GetSubsetName()) &&
                                 EqualNoCase(r->GetName(), record->GetName()));
  });
  if (!duplicate) {
    list->emplace_back(record);
    ++mnCount;
  }
  mByModel[name] = list;
}

uint32 cKVModelMaterialService::LoadKeys(cIJQResourceManager* manager, const cJQResourceKeyList& keys,
                                          cJQDBSegment* segment) {
  for (const cJQResourceKey& key : keys) {
    if (key.mnType != kTypeModelMaterial) continue;
    void* p = nullptr;
    const bool found = segment ? manager->GetResourceFrom(key, kIIDModelMaterialEntry, &p, 0, 0, segment)
                               : manager->GetResource(key, kIIDModelMaterialEntry, &p);
    if (!found || !p) continue;
    cJQRefPtr<cKVModelMaterialEntry> entry;
    entry.Attach(static_cast<cKVModelMaterialEntry*>(p));
    if (entry->GetKind() != 1) continue;
    void* m = nullptr;
    if (!entry->QueryInterface(kIIDModelMaterial, &m) || !m) continue;
    cJQRefPtr<cKVModelMaterial> material;
    material.Attach(static_cast<cKVModelMaterial*>(m));
    IndexRecord(material.get());
  }
  return mnCount;
}

uint32 cKVModelMaterialService::LoadAll() {
  mnCount = 0;
  cIJQResourceManager* manager = Manager();
  if (!manager) return 0;
  cJQResourceKeyList keys;
  manager->GetSegmentKeysOfType(&keys, kTypeModelMaterial);
  return LoadKeys(manager, keys, nullptr);
}

uint32 cKVModelMaterialService::LoadFromSegment(cJQDBSegment* segment) {
  mnCount = 0;
  cIJQResourceManager* manager = Manager();
  if (!manager || !segment) return 0;
  cJQResourceKeyList keys;
  segment->GetKeyList(&keys);
  return LoadKeys(manager, keys, segment);
}

void cKVModelMaterialService::Clear() {
  mByModel.clear();
  mByObject.clear();
}

bool cKVModelMaterialService::FileNewRecord(cKVModelMaterialEntry* record, cJQDBSegment* segment) {
  cIJQResourceManager* manager = Manager();
  if (!record || !manager) return false;
  cJQResourceKey key;
  record->GetKey(&key);
  if (key.mnInstance == 0) {
    key.mnInstance = KVNewUniqueId();
    if (key.mnInstance == 0) return false;
  }
  if (key.mnGroup == 0) key.mnGroup = kModelMaterialDefaultGroup;
  if (record->GetKind() == 1) key.mnType = kTypeModelMaterial;
  if (key.mnType == 0) return false;
  cJQRefPtr<cJQDBSegment> target(segment);
  if (!target) {
    cJQDBSegment* found = nullptr;
    if (manager->FindSegmentWithKey(key, &found) && found) target.Attach(found);
    else target = mpSegment;
  }
  if (!target) return false;
  if (manager->IsResourceCached(key)) manager->UncacheResource(key);
  record->SetKey(key);
  manager->AddResourceAs(key, record);
  if (!manager->SaveResourceToSegment(record, key, target.get())) {
    manager->UncacheResource(key);
    return false;
  }
  return true;
}

bool cKVModelMaterialService::DeleteRecord(cKVModelMaterial* record) {
  if (!record) return false;
  const std::string name = KVNormalizeModelName(record->GetModelName().c_str());
  auto object = mByObject.find(record->GetObjectGUID());
  if (object != mByObject.end()) {
    auto entry = object->second.find(name);
    if (entry != object->second.end()) {
      tList& list = *entry->second;
      list.erase(std::remove_if(list.begin(), list.end(),
                                [&](const cJQRefPtr<cKVModelMaterial>& r) { return r.get() == record; }),
                 list.end());
      mByModel[name] = entry->second;
    }
  }
  cJQResourceKey key;
  record->GetKey(&key);
  if (key.mnInstance == 0 || key.mnGroup == 0) return false;
  cIJQResourceManager* manager = Manager();
  if (!manager) return false;
  if (manager->IsResourceCached(key)) manager->UncacheResource(key);
  cJQRefPtr<cJQDBSegment> segment;
  cJQDBSegment* found = nullptr;
  if (manager->FindSegmentWithKey(key, &found) && found) segment.Attach(found);
  else segment = mpSegment;
  return segment && segment->DeleteRecord(key);
}

void cKVModelMaterialService::AppendMatches(tKVModelMaterialList& out, const tList& list, const char* subset,
                                            const cKVGuid* creator) {
  for (const cJQRefPtr<cKVModelMaterial>& r : list) {
    if (subset && strcasecmp(r->GetSubsetName().c_str(), subset) != 0) continue;
    if (creator && !(r->GetCreator() == *creator)) continue;
    out.push_back(r);
  }
}

void cKVModelMaterialService::FindByModel(tKVModelMaterialList& out, const char* model, const char* subset,
                                          const cKVGuid* creator) {
  out.clear();
  auto it = mByModel.find(KVNormalizeModelName(model));
  if (it != mByModel.end() && it->second) AppendMatches(out, *it->second, subset, creator);
}

void cKVModelMaterialService::FindByObject(tKVModelMaterialList& out, uint32 objectId, const char* model,
                                           const char* subset, const cKVGuid* creator) {
  out.clear();
  auto visit = [&](const tByName& byName) {
    if (objectId != 0 && model) {
      auto it = byName.find(KVNormalizeModelName(model));
      if (it != byName.end()) AppendMatches(out, *it->second, subset, creator);
      return;
    }
    for (const auto& [name, list] : byName) AppendMatches(out, *list, subset, creator);
  };
  if (objectId == 0) {
    for (const auto& [id, byName] : mByObject) visit(byName);
  } else {
    auto it = mByObject.find(objectId);
    if (it != mByObject.end()) visit(it->second);
  }
}

cIJQUnknown* KVNewModelMaterialService() { return static_cast<cIJQSystemService*>(new cKVModelMaterialService()); }
