#pragma once
// The pattern catalogue service: registers the entry factory with the
// resource manager, reads every catalogue entry of the open packages into six
// lists keyed by instance id, files a new pattern's entry into its package,
// and deletes a pattern's whole package (only one that lies in Downloads/).
#include <map>
#include <vector>

#include "framework/core/JQSystemService.h"
#include "pattern/KVCatalogEntries.h"
#include "persist/JQResourceManager.h"

constexpr uint32 kClsidPatternCatalog = 0x4C8CC5B8;
constexpr uint32 kPatternCatalogService = kServiceIdPatternCatalog;  // interface kIIDPatternCatalog
constexpr sint32 kPatternCatalogPriority = -3000000;
constexpr uint32 kPatternCatalogDefaultGroup = 0x4C8CC5C0;

using tKVEntryList = std::vector<cKVPatternCatalogEntry*>;  // borrowed pointers

class cIKVPatternCatalog : public cIJQUnknown {
 public:
  virtual bool FileNewEntry(cKVPatternCatalogEntry* entry, cJQDBSegment* segment) = 0;
  virtual bool DeleteEntryPackage(cKVPatternCatalogEntry* entry) = 0;
  virtual sint32 Load() = 0;
  virtual void Clear() = 0;
  // Selector 0 floors, 1 walls; any other leaves the list empty.
  virtual void GetFloorWallEntries(tKVEntryList& out, sint32 selector) = 0;
  virtual void GetRoofEntries(tKVEntryList& out) = 0;
  virtual void GetFenceEntries(tKVEntryList& out) = 0;
  virtual void GetPrvhEntries(tKVEntryList& out) = 0;
  virtual void GetTerrainPaintEntries(tKVEntryList& out) = 0;

 protected:
  ~cIKVPatternCatalog() = default;
};

class cKVPatternCatalog final : public cJQSystemService, public cIKVPatternCatalog {
 public:
  // Without a manager, the framework's resource manager service is used.
  explicit cKVPatternCatalog(cIJQResourceManager* manager = nullptr);
  bool QueryInterface(uint32 iid, void** out) override;
  JQ_SERVICE_REFCOUNT()

  bool Start() override;
  bool Stop() override;

  bool FileNewEntry(cKVPatternCatalogEntry* entry, cJQDBSegment* segment) override;
  bool DeleteEntryPackage(cKVPatternCatalogEntry* entry) override;
  sint32 Load() override;
  void Clear() override;
  void GetFloorWallEntries(tKVEntryList& out, sint32 selector) override;
  void GetRoofEntries(tKVEntryList& out) override { List(out, mRoofs); }
  void GetFenceEntries(tKVEntryList& out) override { List(out, mFences); }
  void GetPrvhEntries(tKVEntryList& out) override { List(out, mPrvhs); }
  void GetTerrainPaintEntries(tKVEntryList& out) override { List(out, mTerrainPaints); }

  sint32 GetLoadedCount() const { return mnLoaded; }
  bool IsLoaded() const { return mbLoaded; }

 private:
  using tMap = std::map<uint32, cKVPatternCatalogEntry*>;
  ~cKVPatternCatalog() override;
  cIJQResourceManager* Manager();
  void List(tKVEntryList& out, tMap& map);
  static void Put(tMap& map, cKVPatternCatalogEntry* entry);

  cIJQResourceManager* mpManager;
  sint32 mnLoaded = 0;
  bool mbLoaded = false;
  tMap mFloors, mWalls, mRoofs, mFences, mPrvhs, mTerrainPaints;
};

// The given resource manager, else the program's resource manager service
// (borrowed; null when there is none).
cIJQResourceManager* KVResourceManagerOr(cIJQResourceManager* given);

// A fresh unique id from the framework COM object (0 without one).
uint32 KVNewUniqueId();
// `count` fresh unique ids at once; false without a COM object.
bool KVNewUniqueIds(uint32* out, uint32 count);
// True when the real location of `path` lies inside the user's Downloads/
// data folder.
bool KVPathIsInDownloads(const char* path);
// True when the catalogue's delete takes the package at `path` that holds the
// entry of `key`: a key with instance and group, a package in Downloads/ and
// writable (the user's own downloaded patterns only).
bool KVIsDeletablePatternPackage(const cJQResourceKey& key, const cIJQString& path);

// The class factory: a new catalogue over the framework's resource manager
// (count 0) as its system-service interface.
cIJQUnknown* KVNewPatternCatalog();
