/*
 * Holds the loaded pattern entries in one map per kind and works on the packages behind them.
 * Start registers the factory for the entry types, so it comes before Load, which asks the
 * resource manager for each entry and sorts it by kind. FileNewEntry and DeleteEntryPackage change
 * packages but leave the maps alone; a caller shows the result with Clear and then Load, as
 * KVBuildPattern does. Each map holds one reference per entry, and the lists handed out only
 * borrow the pointers.
 */
#include "pattern/KVPatternCatalog.h"

#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <string>

#include "framework/core/JQCOM.h"
#include "framework/core/JQFrameWork.h"
#include "framework/util/JQFileSystem.h"
#include "persist/KVDataFolders.h"
#include "persist/KVPersistSystem.h"

uint32 KVNewUniqueId() {
  cIJQFrameWork* fw = JQFrameWorkInstance();
  cIJQCOM* com = fw ? fw->GetCOM() : nullptr;
  uint32 id = 0;
  if (!com || !com->NewUniqueId(&id)) return 0;
  return id;
}

bool KVNewUniqueIds(uint32* out, uint32 count) {
  cIJQFrameWork* fw = JQFrameWorkInstance();
  cIJQCOM* com = fw ? fw->GetCOM() : nullptr;
  return com && com->NewUniqueIds(out, count);
}

// Resolves links and relative parts through realpath, which fails for a folder that does not
// exist; the result is then empty. The closing slash lets callers compare whole folder names by
// prefix.
static std::string RealDirectory(const std::string& path) {
  char buffer[PATH_MAX];
  if (!::realpath(path.c_str(), buffer)) return "";
  std::string s = buffer;
  if (s.empty() || s.back() != '/') s += '/';
  return s;
}

bool KVPathIsInDownloads(const char* path) {
  if (!path || !*path) return false;
  cJQString downloads;
  if (!GetDataFolderPath(kDataFolderDownloads, &downloads, true, false) || downloads.IsEmpty()) return false;
  const std::string folder = RealDirectory(downloads.ToChar());
  std::string p = path;
  for (char& c : p)
    if (c == '\\') c = '/';
  const size_t slash = p.find_last_of('/');
  if (folder.empty() || slash == std::string::npos) return false;
  // The file's real folder (links resolved) must be Downloads/ or below it.
  const std::string dir = RealDirectory(p.substr(0, slash + 1));
  const std::string name = p.substr(slash + 1);
  // A last part of ".." must be refused here: for "Downloads/.." the folder before the slash is
  // Downloads itself, though the path means its parent.
  if (dir.empty() || name.empty() || name == "." || name == "..") return false;
  // Both sides end in a slash, so "/u/Downloads/sub/" matches the folder "/u/Downloads/" while
  // "/u/Downloads2/" does not.
  return dir.compare(0, folder.size(), folder) == 0;
}

cIJQResourceManager* KVResourceManagerOr(cIJQResourceManager* given) {
  if (given) return given;
  cIJQResourceManager* manager = nullptr;
  if (!JQLookupService(kResourceManagerService, kIIDResourceManager, reinterpret_cast<void**>(&manager)) || !manager)
    return nullptr;
  manager->Release();  // the service table keeps it alive
  return manager;
}

// The manager is kept as a plain pointer without a reference, so one passed in must outlive the
// catalogue.
cKVPatternCatalog::cKVPatternCatalog(cIJQResourceManager* manager)
    : cJQSystemService(kPatternCatalogService, kPatternCatalogPriority), mpManager(manager) {}

cKVPatternCatalog::~cKVPatternCatalog() { Clear(); }

bool cKVPatternCatalog::QueryInterface(uint32 iid, void** out) {
  if (!out) return false;
  if (iid == kIIDPatternCatalog) {
    *out = static_cast<cIKVPatternCatalog*>(this);
    AddRef();
    return true;
  }
  return cJQSystemService::QueryInterface(iid, out);
}

cIJQResourceManager* cKVPatternCatalog::Manager() {
  return KVResourceManagerOr(mpManager);
}

bool cKVPatternCatalog::Start() {
  if (!cJQSystemService::Start()) return false;
  cIJQResourceManager* manager = Manager();
  if (!manager) return false;
  cJQRefPtr<cIJQPersistResourceFactory> factory(new cKVPatternCatalogEntryFactory());
  for (uint32 type : {kTypeFloorWallEntry, kTypeRoofEntry, kTypeFenceEntry, kTypePrvhEntry, kTypeTerrainPaintEntry})
    if (!manager->RegisterResourceFactory(kClsidPatternCatalogEntryFactory, type, factory.get())) return false;
  return true;
}

bool cKVPatternCatalog::Stop() {
  Clear();
  return cJQSystemService::Stop();
}

// Takes the map's own reference before releasing the one it replaces, so putting the same entry in
// again cannot destroy it. For two entries with one instance id, the later one wins.
void cKVPatternCatalog::Put(tMap& map, cKVPatternCatalogEntry* entry) {
  entry->AddRef();
  auto [it, inserted] = map.emplace(entry->GetInstance(), entry);
  if (!inserted) {
    it->second->Release();
    it->second = entry;
  }
}

sint32 cKVPatternCatalog::Load() {
  mnLoaded = 0;
  cIJQResourceManager* manager = Manager();
  if (manager) {
    cJQResourceKeyList keys;
    for (uint32 type : {kTypeFloorWallEntry, kTypeRoofEntry, kTypeFenceEntry, kTypePrvhEntry, kTypeTerrainPaintEntry})
      manager->GetSegmentKeysOfType(&keys, type);
    for (const cJQResourceKey& key : keys) {
      void* p = nullptr;
      if (!manager->GetResource(key, kIIDPatternCatalogEntry, &p) || !p) continue;
      cJQRefPtr<cKVPatternCatalogEntry> entry;
      entry.Attach(static_cast<cKVPatternCatalogEntry*>(p));
      const sint32 kind = entry->GetKind();
      // Indexed by kind, like the maps below: 1 is floor, 2 wall and 6 terrain paint. Kind 0 has
      // an interface but no map, so such an entry is counted yet appears in no list.
      static const uint32 kKindIid[7] = {kIIDFloorWallCatalogEntry, kIIDFloorWallCatalogEntry,
                                         kIIDFloorWallCatalogEntry, kIIDRoofCatalogEntry,
                                         kIIDFenceCatalogEntry,     kIIDPrvhCatalogEntry,
                                         kIIDTerrainPaintCatalogEntry};
      // Guards both seven-element tables against a kind outside 0 to 6.
      if (kind < 0 || kind > 6) continue;
      void* k = nullptr;
      if (!entry->QueryInterface(kKindIid[kind], &k)) continue;  // a "type" naming another class
      static_cast<cKVPatternCatalogEntry*>(k)->Release();
      tMap* maps[7] = {nullptr, &mFloors, &mWalls, &mRoofs, &mFences, &mPrvhs, &mTerrainPaints};
      if (maps[kind]) Put(*maps[kind], entry.get());
      ++mnLoaded;
    }
  }
  mbLoaded = true;
  return mnLoaded;
}

// Pointers from earlier lists may be dead after this. mbLoaded stays set, so once a load has run
// the lists remain empty until Load is called again.
void cKVPatternCatalog::Clear() {
  for (tMap* map : {&mFloors, &mWalls, &mRoofs, &mFences, &mPrvhs, &mTerrainPaints}) {
    for (auto& [id, entry] : *map) entry->Release();
    map->clear();
  }
}

// Entries come out in ascending instance id, the map's order, which decides the template
// CloneTemplateMaterial tries first.
void cKVPatternCatalog::List(tKVEntryList& out, tMap& map) {
  out.clear();
  if (!mbLoaded) Load();
  for (auto& [id, entry] : map) out.push_back(entry);
}

void cKVPatternCatalog::GetFloorWallEntries(tKVEntryList& out, sint32 selector) {
  out.clear();
  if (selector == 0) List(out, mFloors);
  else if (selector == 1) List(out, mWalls);
}

bool cKVPatternCatalog::FileNewEntry(cKVPatternCatalogEntry* entry, cJQDBSegment* segment) {
  cIJQResourceManager* manager = Manager();
  if (!entry || !manager) return false;
  cJQResourceKey key = entry->GetKey();
  if (key.mnInstance == 0) {
    key.mnInstance = KVNewUniqueId();
    if (key.mnInstance == 0) return false;
  }
  if (key.mnGroup == 0) key.mnGroup = kPatternCatalogDefaultGroup;
  // The kind decides the type: KVBuildPattern passes type 0 and has it filled in here. A kind
  // without a type leaves the key's own, and 0 is then refused.
  if (const uint32 type = KVEntryTypeForKind(entry->GetKind())) key.mnType = type;
  if (key.mnType == 0) return false;
  cJQRefPtr<cJQDBSegment> target(segment);
  // Without a segment the entry goes back into the package that already holds its key; a key found
  // nowhere fails.
  if (!segment) {
    cJQDBSegment* found = nullptr;
    if (!manager->FindSegmentWithKey(key, &found) || !found) return false;
    target.Attach(found);
  }
  if (target->HasRecord(key)) manager->UncacheResource(key);
  // The completed key is set before saving, so a caller can read it from the entry and clean up
  // even when the save fails.
  entry->SetKey(key);
  manager->AddResourceAs(key, entry);
  if (!manager->SaveResourceToSegment(entry, key, target.get())) {
    manager->UncacheResource(key);
    return false;
  }
  return target->Flush();
}

bool cKVPatternCatalog::DeleteEntryPackage(cKVPatternCatalogEntry* entry) {
  cIJQResourceManager* manager = Manager();
  if (!entry || !manager) return false;
  const cJQResourceKey key = entry->GetKey();
  if (key.mnInstance == 0 || key.mnGroup == 0) return false;
  cJQDBSegment* found = nullptr;
  if (!manager->FindSegmentWithKey(key, &found) || !found) return false;
  cJQRefPtr<cJQDBSegment> segment;
  segment.Attach(found);
  // The path is read while the segment is still registered and open, because both the check and
  // the final file deletion need it.
  cJQString path;
  segment->GetPath(path);
  if (!KVIsDeletablePatternPackage(key, path)) return false;
  manager->UncacheResource(key);
  manager->RemoveSegment(segment.get());
  if (segment->IsOpen()) segment->Close();
  return JQDeleteFile(path);
}

bool KVIsDeletablePatternPackage(const cJQResourceKey& key, const cIJQString& path) {
  // Only the user's own downloaded patterns may be deleted: a package of the
  // game (or anywhere else) is refused, and so is a read-only package file
  // (its attribute, whoever runs the program), whose segment stays loaded.
  return key.mnInstance != 0 && key.mnGroup != 0 && KVPathIsInDownloads(path.ToChar()) &&
         JQCheckFileAttributes(path, kJQAttrWritable);
}

// The class reaches cIJQUnknown through two bases, so the cast picks which one is returned.
cIJQUnknown* KVNewPatternCatalog() { return static_cast<cIJQSystemService*>(new cKVPatternCatalog()); }
