#pragma once
// The program's resource manager: the framework resource manager plus a
// registry of the package segments it opened or created. Each registered
// segment has a number (from 5000), a normalized path and the list of groups
// its records belong to; buckets of segments by group answer which segments
// may hold a key. It discovers the packages of the data folders, keeps their
// group lists in "Groups.cache", creates and writes new packages, and keeps
// the resource names stored in packages.
#include <atomic>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "framework/core/JQFrameWork.h"
#include "framework/core/JQThread.h"
#include "framework/util/JQStream.h"
#include "framework/util/JQTimer.h"
#include "persist/JQDBFileIO.h"
#include "persist/JQResourceManager.h"
#include "persist/KVDataFolders.h"
#include "persist/KVKeyedObjectCache.h"
#include "persist/KVPersistSegmentIf.h"
#include "persist/KVPersistLoadQueue.h"

constexpr uint32 kIIDPersistSystem = 0x9AF5E924;
constexpr sint32 kPersistSystemPriority = 1750001;
constexpr uint32 kTypeTextEntry = 0x2026960B;
constexpr uint32 kTypeDescriptionEntry = 0x4D45F8E6;
constexpr uint32 kIIDKVTextEntryFactory = 0xA56B8E23;
constexpr uint32 kTypeNameMap = 0x4E6D6150;       // 'NmaP'
constexpr uint32 kGroupNameMap = 0x52737256;      // 'RsrV'
constexpr uint32 kTypeGroupCache = 0x4B565053;    // 'KVPS'
constexpr uint32 kGroupCacheVersion = 4;

// Segment kinds.
enum : uint32 { kSegmentKindAuto = 0, kSegmentKindPackage = 1, kSegmentKindFiles = 2, kSegmentKindLoose = 3 };

// Listener of the persistence system's events (codes 0 to 10).
class cIKVPersistListener : public cIJQUnknown {
 public:
  virtual void OnPersistEvent(uint32 code, const cJQResourceKey& key) = 0;

 protected:
  ~cIKVPersistListener() = default;
};

// The text-entry factories' load by key (key, interface, out, language id, unused).
class cIKVTextEntryFactory : public cIJQUnknown {
 public:
  virtual bool LoadByKey(const cJQResourceKey& key, uint32 iid, void** out, uint32 language, uint32 unused) = 0;

 protected:
  ~cIKVTextEntryFactory() = default;
};

// The group-announcement service (0x7A3E667D, interface 0x7A3E566D):
// OpenFolder tells its announcement object of every group of the packages it
// found. No module of this program registers one.
constexpr uint32 kGroupAnnouncementService = 0x7A3E667D;
constexpr uint32 kIIDGroupAnnouncementService = 0x7A3E566D;

class cIKVGroupAnnouncer {
 public:
  virtual bool AnnounceGroup(uint32 group, uint32 flags) = 0;

 protected:
  ~cIKVGroupAnnouncer() = default;
};

class cIKVGroupAnnouncementService : public cIJQUnknown {
 public:
  // The announcement object, owned by the service (no reference added).
  virtual cIKVGroupAnnouncer* GetAnnouncer() = 0;

 protected:
  ~cIKVGroupAnnouncementService() = default;
};

class cIKVResourceFile;

class cIKVPersistSystem : public cIJQUnknown {
 public:
  virtual cIJQResourceManager* GetResourceManager() = 0;
  virtual sint32 GetResourceByNumber(uint32 type, cIKVResourceFile* file, uint32 number, uint32 iid, void** out) = 0;
  virtual bool GetResource(const cJQResourceKey& key, uint32 iid, void** out, uint32 a = 0, uint32 b = 0) = 0;
  virtual bool RequestLoad(const cJQResourceKey& key, uint32 priority, uint32 time, bool keep, bool followLinks) = 0;
  virtual bool TakeLoadedResource(const cJQResourceKey& key, uint32 iid, void** out, bool* fromLoader) = 0;
  virtual bool IsLoaded(const cJQResourceKey& key) = 0;
  virtual bool IsPending(const cJQResourceKey& key) = 0;
  virtual uint32 GroupIdFromName(const char* text) = 0;
  virtual uint32 GroupIdFromString(const cIJQString& text) = 0;
  virtual void Reserved2(uint32, uint32) {}
  virtual bool SaveResource(cJQPersistResource* resource, cJQDBSegment* segment) = 0;
  virtual bool DeleteResource(const cJQResourceKey& key) = 0;
  virtual bool SegmentExists(const cIJQString& folder, const cIJQString& name, uint32 kind) = 0;
  virtual void SetDefaultSegmentKind(uint32 kind) = 0;
  virtual bool CreateSegment(uint32 iid, void** out, uint32 origin, const char* folder, const char* name, uint32 kind,
                             bool addExtension) = 0;
  virtual bool CreateSegmentS(uint32 iid, void** out, uint32 origin, const cIJQString& folder, const cIJQString& name,
                              uint32 kind, bool addExtension) = 0;
  virtual bool DeleteSegmentsOfName(const cIJQString& name) = 0;
  virtual void MakeSegmentWritable(cJQDBSegment* segment) = 0;
  virtual void MakeNameWritable(const cIJQString& name) = 0;
  virtual bool IsSegmentWritable(cJQDBSegment* segment) = 0;
  virtual void CollectWritableSegments(std::vector<cJQDBSegment*>& out) = 0;
  virtual bool SegmentHasGroup(cJQDBSegment* segment, uint32 group) = 0;
  virtual bool GetSegmentPath(cJQDBSegment* segment, cIJQString& out) = 0;
  virtual uint32 ScoreSegment(cJQDBSegment* segment, const cJQResourceKey& key) = 0;
  virtual bool FindBestSegment(const cJQResourceKey& key, uint32 iid, void** out) = 0;
  virtual bool FindBestSegmentForKey(const cJQResourceKey& key, uint32 iid, void** out) = 0;
  virtual uint32 CollectKeysOfGroup(cJQResourceKeyList& out, uint32 group) = 0;
  virtual uint32 CollectKeysOfTypeAndGroup(cJQResourceKeyList& out, uint32 type, uint32 group) = 0;
  virtual bool CopyRecord(const cJQResourceKey& sourceKey, cJQDBSegment* source, const cJQResourceKey& targetKey,
                          cJQDBSegment* target) = 0;
  virtual bool CopySegment(cJQDBSegment* target, cJQDBSegment* source, cIKVKeyMapper* mapper,
                           cIJQKeyFilter* filter) = 0;
  virtual void PurgeOwnCaches() = 0;
  virtual void TrimOwnCaches() = 0;
  virtual void ClearCacheReadThrough() = 0;
  virtual void CloseAllSegments() = 0;
  virtual bool OpenResources(uint32 mask) = 0;
  virtual void AddScanExclusion(uint32 mask, const char* folder) = 0;
  virtual bool RegisterSegment(cJQDBSegment* segment) = 0;
  virtual bool OpenPackageFile(const cIJQString& path) = 0;
  virtual bool OpenFolder(const cIJQString& path) = 0;
  virtual void CopyBucket(uint32 bucket, std::vector<cJQDBSegment*>& out) = 0;
  virtual bool BeginEdit(const std::vector<cJQDBSegment*>& segments) = 0;
  virtual bool CommitEdit(const std::vector<cJQDBSegment*>& segments, bool keepBackups) = 0;
  virtual bool EndEdit(const std::vector<cJQDBSegment*>& segments) = 0;
  virtual bool Lock() = 0;
  virtual bool Unlock() = 0;
  virtual bool SetResourceName(cJQDBSegment* segment, const cJQResourceKey& key, const char* name) = 0;
  virtual bool GetResourceName(cJQDBSegment* segment, const cJQResourceKey& key, cIJQString& out) = 0;
  virtual bool WriteResourceNames(cJQDBSegment* segment) = 0;
  virtual bool NoteKeyInSegment(cJQDBSegment* segment, const cJQResourceKey& key, uint32 expected) = 0;
  virtual bool GetKeyedCacheValue(uint32 cacheId, const cJQResourceKey& key, cIJQUnknown** out) = 0;
  virtual void SetKeyedCacheValue(uint32 cacheId, const cJQResourceKey& key, cIJQUnknown* value) = 0;
  virtual bool IsVersionSigFound() = 0;
  virtual void AddListener(cIKVPersistListener* listener) = 0;
  virtual void RemoveListener(cIKVPersistListener* listener) = 0;
  virtual void SetPurgeInterval(uint32 milliseconds) = 0;
  virtual uint32 GetPurgeInterval() = 0;
  virtual bool OpenResourcesInBackground() = 0;
  virtual void WaitForBackgroundOpen() = 0;
  // Records of resource files (status codes 0, -1, -91, -92, -97, -98).
  virtual bool OpenFileResource(cIKVResourceFile* file, uint32 type, uint32 number, uint32 iid, void** out,
                                sint32* status) = 0;
  virtual bool CreateMemoryRecord(uint32 iid, void** out) = 0;
  virtual bool StoreRecordInResourceFile(cIKVResourceFile* file, cIJQUnknown* record, uint32 type, uint32 number,
                                         const char* text) = 0;
  virtual sint32 WriteResourceRecord(cIJQStreamObject* object, cIKVResourceFile* file, uint32 number) = 0;
  virtual sint32 ReadResourceRecord(cIJQStreamObject* object, cIKVResourceFile* file, uint32 number,
                                    cIJQUnknown* extra) = 0;
  virtual bool GetNumberedStringList(const cJQResourceKey& key, uint32 iid, void** out) = 0;

 protected:
  ~cIKVPersistSystem() = default;
};

class cKVPersistSystem final : public cJQResourceManager, public cIKVPersistSystem, public cIJQLifeCycleHooks {
 public:
  cKVPersistSystem();

  bool QueryInterface(uint32 iid, void** out) override;
  uint32 AddRef() override { return cJQSystemService::AddRef(); }
  uint32 Release() override { return cJQSystemService::Release(); }

  // System service.
  sint32 GetPriority() override { return kPersistSystemPriority; }
  bool Start() override;
  bool Stop() override;
  bool Tick(uint32 n) override;
  bool Idle(uint32 n) override;

  // Life-cycle hooks: only the one before application shutdown works.
  bool PreFrameWorkInit() override { return true; }
  bool PostFrameWorkInit() override { return true; }
  bool PostAppInit() override { return true; }
  bool PreAppShutdown() override;
  bool PostAppShutdown() override { return true; }
  bool PostSystemShutdown() override { return true; }
  bool OnAbortiveQuit() override { return true; }
  bool OnReserved() override { return true; }

  // Manager overrides.
  bool GetResource(const cJQResourceKey& key, uint32 iid, void** out, uint32 a = 0, uint32 b = 0) override;
  bool GetResourceFrom(const cJQResourceKey& key, uint32 iid, void** out, uint32 a, uint32 b,
                       cJQDBSegment* segment) override;
  bool LoadResourceUncached(const cJQResourceKey& key, uint32 iid, void** out, uint32 a = 0, uint32 b = 0) override;
  bool IsResourceInSegments(const cJQResourceKey& key) override;
  bool AddSegmentFirst(cJQDBSegment* segment) override;
  bool RemoveSegment(cJQDBSegment* segment) override;
  bool FindSegmentWithKey(const cJQResourceKey& key, cJQDBSegment** out) override;
  bool OpenResourceRecord(const cJQResourceKey& key, cJQDBRecord** out, bool forWriting) override;
  bool FindInCaches(const cJQResourceKey& key, uint32 iid, void** out) override;
  bool LoadResourceFromSegments(const cJQResourceKey& key, uint32 iid, void** out, uint32 a, uint32 b,
                                cJQDBSegment* segment) override;
  void CancelSpecLoads();
  bool QueryRecordStamp(const cJQResourceKey& key, uint32& stamp);
  void RemoveSegmentsUnderPath(const cIJQString& path);

  // The product interface.
  cIJQResourceManager* GetResourceManager() override { return this; }
  sint32 GetResourceByNumber(uint32 type, cIKVResourceFile* file, uint32 number, uint32 iid, void** out) override;
  bool RequestLoad(const cJQResourceKey& key, uint32 priority, uint32 time, bool keep, bool followLinks) override;
  bool TakeLoadedResource(const cJQResourceKey& key, uint32 iid, void** out, bool* fromLoader) override;
  bool IsLoaded(const cJQResourceKey& key) override;
  bool IsPending(const cJQResourceKey& key) override;
  cKVPersistSpecLoader* GetSpecLoader() { return mpSpecLoader; }
  uint32 GroupIdFromName(const char* text) override;
  uint32 GroupIdFromString(const cIJQString& text) override { return GroupIdFromName(text.ToChar()); }
  bool SaveResource(cJQPersistResource* resource, cJQDBSegment* segment) override;
  bool DeleteResource(const cJQResourceKey& key) override;
  bool SegmentExists(const cIJQString& folder, const cIJQString& name, uint32 kind) override;
  void SetDefaultSegmentKind(uint32 kind) override { mnDefaultSegmentKind = kind; }
  bool CreateSegment(uint32 iid, void** out, uint32 origin, const char* folder, const char* name, uint32 kind,
                     bool addExtension) override;
  bool CreateSegmentS(uint32 iid, void** out, uint32 origin, const cIJQString& folder, const cIJQString& name,
                      uint32 kind, bool addExtension) override {
    return CreateSegment(iid, out, origin, folder.ToChar(), name.ToChar(), kind, addExtension);
  }
  bool DeleteSegmentsOfName(const cIJQString& name) override;
  void MakeSegmentWritable(cJQDBSegment* segment) override;
  void MakeNameWritable(const cIJQString& name) override;
  bool IsSegmentWritable(cJQDBSegment* segment) override;
  void CollectWritableSegments(std::vector<cJQDBSegment*>& out) override;
  bool SegmentHasGroup(cJQDBSegment* segment, uint32 group) override;
  bool GetSegmentPath(cJQDBSegment* segment, cIJQString& out) override;
  uint32 ScoreSegment(cJQDBSegment* segment, const cJQResourceKey& key) override;
  bool FindBestSegment(const cJQResourceKey& key, uint32 iid, void** out) override;
  bool FindBestSegmentForKey(const cJQResourceKey& key, uint32 iid, void** out) override;
  uint32 CollectKeysOfGroup(cJQResourceKeyList& out, uint32 group) override;
  uint32 CollectKeysOfTypeAndGroup(cJQResourceKeyList& out, uint32 type, uint32 group) override;
  bool CopyRecord(const cJQResourceKey& sourceKey, cJQDBSegment* source, const cJQResourceKey& targetKey,
                  cJQDBSegment* target) override;
  bool CopySegment(cJQDBSegment* target, cJQDBSegment* source, cIKVKeyMapper* mapper, cIJQKeyFilter* filter) override;
  void PurgeOwnCaches() override;
  void TrimOwnCaches() override;
  void ClearCacheReadThrough() override {}
  void CloseAllSegments() override;
  bool OpenResources(uint32 mask) override;
  void AddScanExclusion(uint32 mask, const char* folder) override;
  bool RegisterSegment(cJQDBSegment* segment) override;
  bool OpenPackageFile(const cIJQString& path) override;
  bool OpenFolder(const cIJQString& path) override;
  void CopyBucket(uint32 bucket, std::vector<cJQDBSegment*>& out) override;
  bool BeginEdit(const std::vector<cJQDBSegment*>& segments) override;
  bool CommitEdit(const std::vector<cJQDBSegment*>& segments, bool keepBackups) override;
  bool EndEdit(const std::vector<cJQDBSegment*>& segments) override;
  bool Lock() override;
  bool Unlock() override;
  bool SetResourceName(cJQDBSegment* segment, const cJQResourceKey& key, const char* name) override;
  bool GetResourceName(cJQDBSegment* segment, const cJQResourceKey& key, cIJQString& out) override;
  bool WriteResourceNames(cJQDBSegment* segment) override;
  bool NoteKeyInSegment(cJQDBSegment* segment, const cJQResourceKey& key, uint32 expected) override;
  // The value is a framework variant (cJQVariant).
  bool GetKeyedCacheValue(uint32 cacheId, const cJQResourceKey& key, cIJQUnknown** out) override;
  void SetKeyedCacheValue(uint32 cacheId, const cJQResourceKey& key, cIJQUnknown* value) override;
  void FlushKeyedCaches();
  bool IsVersionSigFound() override { return mbVersionSigFound; }
  void AddListener(cIKVPersistListener* listener) override;
  void RemoveListener(cIKVPersistListener* listener) override;
  void SetPurgeInterval(uint32 ms) override { mnPurgeInterval = ms; }
  uint32 GetPurgeInterval() override { return mnPurgeInterval; }
  bool OpenResourcesInBackground() override;
  void WaitForBackgroundOpen() override;
  bool OpenFileResource(cIKVResourceFile* file, uint32 type, uint32 number, uint32 iid, void** out,
                        sint32* status) override;
  bool CreateMemoryRecord(uint32 iid, void** out) override;
  bool StoreRecordInResourceFile(cIKVResourceFile* file, cIJQUnknown* record, uint32 type, uint32 number,
                                 const char* text) override;
  sint32 WriteResourceRecord(cIJQStreamObject* object, cIKVResourceFile* file, uint32 number) override;
  sint32 ReadResourceRecord(cIJQStreamObject* object, cIKVResourceFile* file, uint32 number,
                            cIJQUnknown* extra) override;
  bool GetNumberedStringList(const cJQResourceKey& key, uint32 iid, void** out) override;

  // Internal steps, public for the support classes and tests.
  bool ScanFolder(uint32 origin, const cJQString& folder, bool recursive, const std::vector<std::string>* exclusions,
                  std::vector<cJQDBSegment*>* outList);
  void ConfigureSegment(const cJQString& path, const cJQString& name, uint32 origin, uint32 kind, cJQDBSegment* segment);
  cJQString MakePortablePath(const cJQString& path);
  void LoadGroupCache();
  void SaveGroupCache();
  // The file system the system's own files go through ("Groups.cache", the
  // files of new packages, the backups of a commit), also given to the package
  // segments it sets up; tests put in one that fails.
  void SetFileSystem(cIJQDBFileSystem* fs) { mpFileSystem = fs ? fs : JQDBDefaultFileSystem(); }
  const std::vector<uint32>* GetSegmentGroups(cJQDBSegment* segment);
  void FileSegmentGroups(cJQDBSegment* segment);
  uint32 GetSegmentCountOfKind(uint32 kind) const { return kind < 4 ? mnSegmentCounts[kind] : 0; }
  uint32 GetRegisteredCount();
  bool LoadNameMap(cJQDBSegment* segment);
  // Tells every listener; with none, touches nothing but the count.
  void SendEvent(uint32 code, const cJQResourceKey& key) {
    if (mnListenerCount.load(std::memory_order_acquire) != 0) SendEventToListeners(code, key);
  }
  void SendEventToListeners(uint32 code, const cJQResourceKey& key);
  // Makes the segment object of a kind (1 package, 2 and 3 folders).
  virtual bool CreateSegmentObject(uint32 kind, cJQDBSegment** out);
  cIJQResourceCache* GetOwnCache(uint32 index) { return index < 4 ? mpCaches[index] : nullptr; }
  // The thread id of the main thread (the constructing thread).
  uint32 GetMainThreadId() const { return mnMainThreadId; }

 protected:
  ~cKVPersistSystem() override;

 private:
  struct sGroupCacheEntry {
    uint32 stamp = 0;
    uint32 ownGroup = 0;
    std::vector<uint32> groups;
    bool operator==(const sGroupCacheEntry&) const = default;
  };
  static std::string NormalizedPath(const cJQString& path);
  static uint32 OwnGroupOf(cJQDBSegment* segment);
  std::vector<cJQDBSegment*>& Bucket(uint32 bucket);
  void DropBucketsOf(const std::vector<uint32>& groups);
  void DropAllBuckets();
  void TakeIntoRegistry(cJQDBSegment* segment, bool writable);
  bool IsRegistered(cJQDBSegment* segment) const;
  uint32 PortableStamp(const cJQString& portable);
  // MakePortablePath on a plain text (the pass keeps the folders it is made
  // against, see sPassFacts).
  std::string PortablePathOf(const std::string& path);
  // Takes the folders MakePortablePath compares against once for a pass
  // (true), or forgets them and the pass's entry (false).
  void KeepPassFolders(bool keep);
  // The group-cache stamp of a package file now: its modification time, 1
  // when that is 0 or cannot be read.
  uint32 CurrentStamp(const cJQString& path);
  std::vector<uint32>* CachedGroupsFor(const cJQString& path, uint32 ownGroup);
  std::vector<uint32>* ResetGroupCacheEntry(const cJQString& path, uint32 ownGroup);
  bool ScoreBest(const std::vector<cJQDBSegment*>& segments, const cJQResourceKey& key, uint32 iid, void** out);
  void ReleaseOwnCaches();
  bool IsMainThread() const;
  // `found`: a segment found on disk (read until written, see
  // KVSetFoundSegmentOpenMode), not one the program creates to write into.
  bool SetUpNewSegment(cJQDBSegment* segment, const cJQString& path, const cJQString& name, uint32 origin,
                       uint32 kind, bool writable, bool registerIt, bool found);
  // Whether a package file found by the scan may be taken in: an empty file,
  // one that cannot be read and one that is no package are skipped with one
  // log line each and never opened for writing.
  bool IsPackageFileUsable(const cJQString& path);
  // Whether a package the scan lists is known usable and writable without the
  // full examination: its list in "Groups.cache" was made from this very file
  // (stamp), its facts allow writing, and it may be opened for reading and
  // writing.
  bool IsKnownWritablePackage(const class cKVFolderListing& listing, const std::string& portable, uint32 stamp);
  // Closes a package segment held open for reading whose file has changed
  // since its group list was made, so that its keys are read again.
  void CloseIfFileChanged(cJQDBSegment* segment, const std::string& path, const std::string& portable);
  // Takes in one entry the scan found: a segment of an earlier pass found
  // again, or a new segment set up and registered.
  void TakeInEntry(uint32 origin, uint32 kind, const std::string& path, const std::string& portable,
                   const char* entryName, bool writable, std::vector<cJQDBSegment*>* outList);
  static uint32 ThreadBody(void* self);

  bool mbVersionSigFound = false;
  uint32 mnSegmentCounts[4] = {0, 0, 0, 0};
  uint32 mnNextSegmentNumber = 5000;
  cIKVTextEntryFactory* mpTextEntryFactory = nullptr;
  cIKVTextEntryFactory* mpDescriptionFactory = nullptr;
  std::vector<cJQDBSegment*> mSegments;
  cIJQResourceCache* mpCaches[4] = {nullptr, nullptr, nullptr, nullptr};
  uint32 mnDefaultSegmentKind = kSegmentKindPackage;
  cIJQDBFileSystem* mpFileSystem = JQDBDefaultFileSystem();
  std::unordered_map<std::string, cJQDBSegment*> mPathMap;
  std::unordered_map<uint32, std::vector<cJQDBSegment*>> mGroupBuckets;
  std::unordered_map<uint32, std::vector<uint32>*> mSegmentGroups;
  std::unordered_map<std::string, sGroupCacheEntry> mGroupCache;
  // The cache as read whole from its file at the start of the open pass (and
  // that file's path), so that an unchanged cache is not written again.
  std::unordered_map<std::string, sGroupCacheEntry> mLoadedGroupCache;
  std::string mLoadedGroupCachePath;
  bool mbOpening = false;
  // What the open pass already knows, so the group look-ups of the segment it
  // is taking in need not find it again: the user data and root folders as
  // MakePortablePath compares them (known while a pass runs), and the path,
  // portable path and file stamp (0: not known) of the entry being taken in.
  struct sPassFacts {
    bool rootsKnown = false;
    std::string userFolder, rootFolder;
    const std::string* entryPath = nullptr;
    const std::string* entryPortable = nullptr;
    uint32 entryStamp = 0;
    // The paths of "Qels3D/" and "Objects/" the context group is found with.
    bool contextFoldersKnown = false;
    std::vector<std::string> qels3DFolders, objectsFolders;
  } mPass;
  std::unordered_map<std::string, cJQDBSegment*> mPreviousSegments;
  std::unordered_map<std::string, cJQDBSegment*> mCreatedSegments;
  std::map<uint32, std::map<uint32, std::map<std::pair<uint32, uint32>, cJQString>>> mNameMaps;
  cKVPersistSpecLoader* mpSpecLoader = nullptr;
  class cIKVSegmentHost* mpSegmentHost = nullptr;
  cWKTimer mPurgeTimer;
  uint32 mnPurgeInterval = 0;
  cJQThread* mpThread = nullptr;
  std::vector<cIKVPersistListener*> mListeners;
  // mListeners.size(), changed under mCounterLock: events with no listener
  // to hear them take no lock.
  std::atomic<size_t> mnListenerCount{0};
  std::unordered_map<uint32, std::unique_ptr<cKVKeyedObjectCache>> mKeyedCaches;
  bool mbKeyedCachesDirty = false;
  std::map<uint32, std::vector<std::string>> mScanExclusions;
  uint32 mnMainThreadId = 0;
};

// The persistence system service, or null (no reference added).
cIKVPersistSystem* JQGetPersistSystem();
// Makes the given system the one JQGetPersistSystem answers (null: back to
// the framework's service); for programs and tests without a framework.
void JQSetPersistSystem(cIKVPersistSystem* system);
