#pragma once
// cJQDBSegmentMultiPackage: a read-only segment presenting every package file
// found under one folder (by default "*.dat", subfolders included) as one
// segment. A key held by several packages is served by the last one listed.
#include <unordered_map>
#include <vector>

#include "persist/JQDBPackageFile.h"

constexpr uint32 kIIDJQDBSegmentMultiPackage = 0xE90F85F3;
constexpr uint32 kClsidJQDBSegmentMultiPackage = 0x090F8619;

class cJQDBSegmentMultiPackage : public cJQDBSegment {
 public:
  cJQDBSegmentMultiPackage();

  bool QueryInterface(uint32 iid, void** out) override;

  bool Init() override {
    mbInitialised = true;
    return true;
  }
  bool Shutdown() override;
  bool Open(bool read, bool write) override;
  bool SetOpenMode(bool, bool) override { return false; }
  bool IsOpen() override { return mbOpen; }
  bool IsOpenForWrite() override { return false; }
  bool Close() override;
  bool Flush() override { return true; }
  void GetPath(cJQString& out) override { out = mFolder; }
  bool SetPath(const cJQString& path) override;
  uint32 GetGroupId() override { return mnGroupId; }
  bool SetGroupId(const uint32* group) override {
    if (group) mnGroupId = *group;
    return true;
  }

  void SetPattern(const cJQString& pattern) { mPattern = pattern; }
  // Copies every package's records into a new package at `path`; 0xFFFFFFFF
  // when that package cannot be made or opened.
  uint32 MergeInto(const cJQString& path, cIJQKeyFilter* filter);
  uint32 CopyAllInto(cJQDBSegment* target, cIJQKeyFilter* filter);
  bool FindSegmentForKey(const cJQResourceKey& key, cJQDBSegment** out);
  uint32 GetPackageCount() const { return uint32(mPackages.size()); }
  cJQDBSegment* GetPackage(uint32 index) const { return mPackages[index]; }
  void AssignKey(const cJQResourceKey& key, cJQDBSegment* package) {
    if (package) mKeyMap[key] = package;
  }
  void RemoveKey(const cJQResourceKey& key) { mKeyMap.erase(key); }
  void SetFileSystem(cIJQDBFileSystem* fs) { mpFileSystem = fs ? fs : JQDBDefaultFileSystem(); }

 protected:
  ~cJQDBSegmentMultiPackage() override;
  bool DoHasRecord(const cJQResourceKey& key) override;
  uint32 DoGetRecordSize(const cJQResourceKey& key) override;
  bool DoOpenRecord(const cJQResourceKey& key, cJQDBRecord** out, uint32 access) override;
  bool DoCreateRecord(const cJQResourceKey&, cJQDBRecord**) override { return false; }
  bool DoCloseRecord(cJQDBRecord* record) override;
  bool DoAbortRecord(cJQDBRecord* record) override;
  bool DoDeleteRecord(const cJQResourceKey&) override { return false; }
  uint32 DoReadRecord(const cJQResourceKey& key, void* buffer, uint32& size) override;
  bool DoWriteRecord(const cJQResourceKey&, const void*, uint32) override { return false; }
  // The keys served (a key held by several packages counts once); with a
  // filter, only those it accepts.
  uint32 DoGetRecordCount(cIJQKeyFilter* filter) override;
  uint32 DoGetKeyList(cJQResourceKeyList* out, cIJQKeyFilter* filter) override;

 private:
  cJQDBSegment* Serving(const cJQResourceKey& key) const;
  // Closes, shuts down and releases every package; the caller holds the lock.
  void ClosePackages();

  bool mbInitialised = false;
  uint32 mnGroupId = 0;
  cJQString mFolder;
  cJQString mPattern{"*.dat"};
  bool mbOpen = false;
  std::vector<cJQDBSegment*> mPackages;
  std::unordered_map<cJQResourceKey, cJQDBSegment*, cJQResourceKeyHash> mKeyMap;
  cIJQDBFileSystem* mpFileSystem;
};
