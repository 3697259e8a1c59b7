#pragma once
// cJQDBSegmentDirectoryFiles: a segment whose records are the plain files of
// one directory. A record's key is carried by its file name: the instance
// (and, when it is not the default group, the group) as hexadecimal digits,
// the type by the extension through a table of type/extension pairs.
//
// A record written through this segment goes to a new file in the same
// directory and replaces the record file by a rename when it is closed; the
// old file is never truncated, and an aborted write leaves it as it was.
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "framework/core/JQRandom.h"
#include "framework/util/JQCallbackTimer.h"
#include "persist/JQDBFileIO.h"
#include "persist/JQDBRecord.h"
#include "persist/KVPersistSegmentIf.h"

constexpr uint32 kClsidJQDBSegmentDirectoryFiles = 0xA079CE1B;
// Type of the cached key list records of directories (in the cache segment).
constexpr uint32 kTypeDirectoryKeyListCache = 0xA079CE1B;
constexpr uint32 kIIDJQDBTypeExtensionTable = 0xA56C8CFD;
constexpr uint32 kIIDJQDBDirectoryFileRecord = 0x856C8D04;

class cIJQDictionary;

class cJQDBTypeExtensionTable : public cJQUnknown {
 public:
  bool QueryInterface(uint32 iid, void** out) override;
  bool Add(uint32 type, const cJQString& extension);
  bool TypeFromExtension(const char* extension, uint32& type) const;
  bool ExtensionFromType(uint32 type, cJQString& out) const;
  void Clear() { mPairs.clear(); }
  void CopyFrom(const cJQDBTypeExtensionTable& other) { mPairs = other.mPairs; }
  uint32 GetCount() const { return uint32(mPairs.size()); }

 private:
  std::multimap<uint32, cJQString> mPairs;
};

class cJQDBSegmentDirectoryFiles;

class cJQDBDirectoryFileRecord final : public cJQDBRecordStream {
 public:
  enum eMode : uint32 { kClosed = 0, kRead = 1, kWrite = 2, kCreate = 3 };
  cJQDBDirectoryFileRecord(cJQDBSegmentDirectoryFiles* segment);

  bool QueryInterface(uint32 iid, void** out) override;
  bool Open(const cJQResourceKey& key, const std::string& path, eMode mode);
  // Commits a write (the new file replaces the record file); false when that
  // fails, the record file then being unchanged.
  bool CloseFile();
  // Drops a write; the record file keeps its previous bytes.
  bool AbortFile();
  eMode GetMode() const { return meMode; }
  const std::string& GetFilePath() const { return mPath; }

  bool ReadBytes(void* buffer, uint32 count) override;
  bool WriteBytes(const void* data, uint32 count) override;
  uint32 GetSize() override;
  bool SetSize(uint32 size) override;
  uint32 GetPosition() override { return mbOpened ? mnPosition : 0; }
  bool SeekTo(uint32 position) override;
  bool SeekBy(sint32 delta) override;

 private:
  ~cJQDBDirectoryFileRecord() override;
  cIJQDBFileSystem* mpFs;
  std::unique_ptr<cIJQDBFile> mpFile;
  std::string mPath, mTempPath;
  eMode meMode = kClosed;
  bool mbOpened = false;
  uint32 mnPosition = 0;
};

class cJQDBSegmentDirectoryFiles : public cJQDBSegment, public cIJQDBSegmentDirectoryFiles {
 public:
  cJQDBSegmentDirectoryFiles();

  // The type/extension pairs come from the dictionary category "CN_DBSDF"
  // (key = group in hexadecimal, value = "type:ext,type:ext[:filenameasinstanceid],...")
  // of the framework's dictionary service; a dictionary set here is used
  // instead while it is set (null: the service again).
  static void SetConfigDictionary(cIJQDictionary* dictionary);

  bool QueryInterface(uint32 iid, void** out) override;
  uint32 AddRef() override { return cJQDBSegment::AddRef(); }
  uint32 Release() override { return cJQDBSegment::Release(); }

  // ---- segment interface
  bool Init() override {
    mbInitialised = true;
    return true;
  }
  bool Shutdown() override;
  bool Open(bool read, bool write) override;
  bool SetOpenMode(bool read, bool write) override {
    mbRequestRead = read;
    mbRequestWrite = write;
    return true;
  }
  bool IsOpen() override { return mnOpenMode != 0; }
  bool IsOpenForWrite() override { return (mnOpenMode & 2) != 0; }
  bool Close() override;
  bool Flush() override { return true; }
  void GetPath(cJQString& out) override { out = mDirectory; }
  bool SetPath(const cJQString& path) override;
  uint32 GetGroupId() override { return mnGroupId; }
  bool SetGroupId(const uint32* group) override;

  // ---- directory-files interface
  cJQDBSegment* GetSegment() override { return this; }
  void GetPath(cIJQString& out) override { out.Assign(mDirectory); }
  const cJQString& GetPathString() const { return mDirectory; }
  void SetDefaultGroup(uint32 group) override { mnDefaultGroup = group; }
  uint32 GetDefaultGroup() const { return mnDefaultGroup; }
  cJQDBTypeExtensionTable* GetTypeTable() { return mpTypes; }
  bool CopyTypeTable(cJQDBTypeExtensionTable** out);
  bool AddTypeExtension(uint32 type, const char* extension) override;
  void SetHexNameFlags(bool leading, bool trailing) {
    mbLeadingHex = leading;
    mbTrailingHex = trailing;
  }
  void SetNameAsInstance(bool on) { mbNameAsInstance = on; }
  bool GetRecordFileName(const cJQResourceKey& key, cIJQString& out) override;
  bool GetRecordFilePath(const cJQResourceKey& key, cJQString& out);
  bool GetKeyFromFileName(const cJQString& name, const cJQString& extension, cJQResourceKey& key);
  bool IsRecordFile(const cJQString& path);
  bool GetNextFreeKey(uint32 type, cJQResourceKey& key);
  // With no array, the number of entries; else fills up to `capacity` names.
  uint32 GetFileNames(cJQString* names, uint32 capacity);
  void SetFileNameMapper(cIJQDBFileNameMapper* mapper) override;
  cIJQDBFileNameMapper* GetFileNameMapper() const { return mpMapper; }
  bool GetAutoRefresh() const { return mbAutoRefresh; }
  bool SetAutoRefresh(bool on, uint32 periodSeconds);
  uint32 GetRefreshPeriod() const { return mnRefreshPeriod; }
  bool Refresh();
  void SetMatchWithoutInstanceHigh(bool on) override { mbMatchWithoutHigh = on; }
  void SetIgnoreInstanceHigh(bool on) override { mbIgnoreHigh = on; }
  // Diagnostics; nothing here, the product folder segment logs them.
  virtual void Report(const char* message);
  bool OpenRecordForWrite(const cJQResourceKey& key, cJQDBRecord** out);
  bool OpenRecordInternal(const cJQResourceKey& key, cJQDBRecord** out, uint32 access);
  bool BuildKeyList();
  bool AddOrRemoveFile(const cJQString& fileName, bool add);
  bool GetFileNameFromKey(const cJQResourceKey& key, cJQString& name, cJQString& extension);
  virtual bool MakeRecordFileName(const cJQResourceKey& key, cJQString& name, cJQString& extension);
  bool HasTypeExtensionTable() override { return mpTypes != nullptr; }
  bool TypeFromExtension(const char* extension, uint32& type) override {
    return mpTypes->TypeFromExtension(extension, type);
  }
  bool ExtensionFromType(uint32 type, cIJQString& extension) override;

  void SetFileSystem(cIJQDBFileSystem* fs) { mpFs = fs ? fs : JQDBDefaultFileSystem(); }
  cIJQDBFileSystem* GetFileSystem() const { return mpFs; }

 protected:
  ~cJQDBSegmentDirectoryFiles() override;

  bool DoHasRecord(const cJQResourceKey& key) override;
  uint32 DoGetRecordSize(const cJQResourceKey& key) override;
  bool DoOpenRecord(const cJQResourceKey& key, cJQDBRecord** out, uint32 access) override;
  bool DoCreateRecord(const cJQResourceKey& key, cJQDBRecord** out) override;
  bool DoCloseRecord(cJQDBRecord* record) override;
  bool DoAbortRecord(cJQDBRecord* record) override;
  bool DoDeleteRecord(const cJQResourceKey& key) override;
  uint32 DoReadRecord(const cJQResourceKey& key, void* buffer, uint32& size) override;
  bool DoWriteRecord(const cJQResourceKey&, const void*, uint32) override { return false; }
  uint32 DoGetRecordCount(cIJQKeyFilter* filter) override { return DoGetKeyList(nullptr, filter); }
  uint32 DoGetKeyList(cJQResourceKeyList* out, cIJQKeyFilter* filter) override;
  uint32 DoGetStamp() override { return 0; }
  bool DoGetRecordStamp(const cJQResourceKey& key, uint32& stamp) override;

 private:
  struct sEntry {
    cJQResourceKey mKey;
    cJQString mFileName;
    std::list<cJQDBDirectoryFileRecord*> mOpen;
  };
  struct sInstanceHash {
    size_t operator()(const cJQResourceKey& k) const { return k.mnInstance; }
  };
  void OpenOnDemand();
  sEntry* Lookup(const cJQResourceKey& key);
  void ForgetInstance(uint32 instance) { mFallbackCache.erase(instance); }
  bool CloseOrAbort(cJQDBRecord* record, bool commit);
  // The directory's record file names; false when it cannot be listed whole.
  bool ListRecordFiles(std::vector<cJQString>& names);

  bool mbInitialised = false;
  uint32 mnNextInstance = 1;
  uint32 mnOpenMode = 0;
  bool mbRequestRead = false, mbRequestWrite = false;
  cJQString mDirectory;
  uint32 mnDefaultGroup = 0;
  uint32 mnGroupId = 0;
  bool mbLeadingHex = true, mbTrailingHex = false, mbNameAsInstance = false;
  cJQDBTypeExtensionTable* mpTypes;
  std::unordered_map<cJQResourceKey, sEntry, sInstanceHash> mRecords;
  std::unordered_map<uint32, std::pair<bool, uint32>> mFallbackCache;
  cIJQDBFileNameMapper* mpMapper = nullptr;
  bool mbMatchWithoutHigh = false, mbIgnoreHigh = false;
  bool mbAutoRefresh = false;
  uint32 mnRefreshPeriod = 120;
  cIJQDBFileSystem* mpFs;
  // Auto refresh: one call of Refresh on the timer's callback thread after a
  // random delay of one to two periods, re-armed by every Refresh.
  std::unique_ptr<cJQCallbackTimer> mpRefreshTimer;
  cJQRandom mRandom;
  void StartRefreshTimer();
  // The directory's modification time, or 0 off NTFS volumes.
  uint32 GetDirectoryStamp();
  // Fills the record table from the cache segment's key list of this
  // directory; true when the whole list was current and read.
  bool ReadCachedKeyList(cJQDBSegment* cache, const cJQResourceKey& cacheKey, uint32 stamp);
  void WriteCachedKeyList(cJQDBSegment* cache, const cJQResourceKey& cacheKey, uint32 stamp);
  static void OnRefreshTimer(uintptr_t segment);

 public:
  // True while a timed refresh is pending.
  bool IsRefreshPending() const { return mpRefreshTimer && mpRefreshTimer->IsActive(); }
};

// A file name that may safely be joined to the segment's directory: no
// separators, no "..", no control characters, no leading dot, not empty.
bool JQDBIsSafeFileName(const char* name);
