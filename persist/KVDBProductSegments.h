#pragma once
// The program's segment classes: cKVPackageSegment over a package file and
// cKVFolderSegment over a folder of record files. Both add edit sessions
// (changes committed or thrown away as a whole) and the product segment
// interface (origin class, own group, per-type modes, key mappers); the
// package segment also routes every stored key through its mappers.
#include <map>
#include <vector>

#include "persist/JQDBDirectoryFiles.h"
#include "persist/JQDBPackageFile.h"
#include "persist/KVPersistSegmentIf.h"

constexpr uint32 kTypeMappingBypass = 0x50544250;

// What the product segments need of the persistence system. Installed once by
// the owner of the segments (none by default: the calls are then skipped).
class cIKVSegmentHost {
 public:
  virtual ~cIKVSegmentHost() = default;
  virtual void NoteKeyInSegment(cJQDBSegment* segment, const cJQResourceKey& key, uint32 expected) = 0;
  virtual void RemoveSegment(cJQDBSegment* segment) = 0;
  virtual void RegisterSegment(cJQDBSegment* segment) = 0;
  virtual void UncacheResource(const cJQResourceKey& key) = 0;
  // A diagnostic of the product folder segment (trace group "Production").
  virtual void Report(const char* message) = 0;
};
void KVSetSegmentHost(cIKVSegmentHost* host);
cIKVSegmentHost* KVGetSegmentHost();

class cKVPackageSegment final : public cJQDBSegmentPackedFile,
                                public cIKVSegmentEditing,
                                public cIKVPersistSegment,
                                public cIJQPersistContext {
 public:
  cKVPackageSegment();

  bool QueryInterface(uint32 iid, void** out) override;
  uint32 AddRef() override { return cJQDBSegmentPackedFile::AddRef(); }
  uint32 Release() override { return cJQDBSegmentPackedFile::Release(); }

  // Segment overrides.
  bool Open(bool read, bool write) override;
  // An explicit mode ends a pending write-on-first-write (below), except
  // that a package open for reading only and asked to write gets one.
  bool SetOpenMode(bool read, bool write) override;
  // A package found on disk is opened for reading only; with `writable` the
  // program's first write into it reopens it for writing. A package already
  // open for writing stays so.
  void OpenForReadingUntilWritten(bool writable);
  // The reopen of a package opened for reading until written; nothing for any
  // other package. Every write into the segment calls it first.
  void OpenForWriting();
  bool IsReadUntilWritten();
  bool CloseRecord(cJQDBRecord* record) override;
  bool Close() override;
  bool Flush() override;
  bool Compact() override;
  bool Shutdown() override;
  // The packed-file interface's last operation: the own group.
  uint32 GetOwnGroupWord() { return mnOwnGroup; }

  // Editing.
  cJQDBSegment* GetSegment() override { return this; }
  bool BeginEditing() override;
  bool IsEditing() override { return mbEditing; }
  bool IsUnchanged() override { return !IsModified(); }
  bool Commit() override;
  bool StopEditing(bool keep) override;
  void SetDeleteIfEmpty(bool on) override { mbDeleteIfEmpty = on; }

  // Product segment.
  uint32 GetOwnGroup() override { return mnOwnGroup; }
  void SetOwnGroup(uint32 group) override { mnOwnGroup = group; }
  uint32 GetOriginClass() override { return mnOriginClass; }
  void SetOriginClass(uint32 origin) override { mnOriginClass = origin; }
  void AddReadMapper(cIKVKeyMapper* mapper) override;
  void AddWriteMapper(cIKVKeyMapper* mapper) override;
  bool MapKeyForWrite(const cJQResourceKey& key, cJQResourceKey& out) override;
  bool MapKeyForRead(const cJQResourceKey& key, cJQResourceKey& out) override;
  bool SetTypeMode(uint32 type, uint32 mode) override;
  uint32 GetTypeMode(uint32 type) override;

  // Persistence context.
  uint32 GetContextGroup() override { return mnContextGroup; }
  void SetContextGroup(uint32 group) override { mnContextGroup = group; }
  bool IsMappingBypassed() const { return mbBypass; }

 protected:
  bool DoOpenRecord(const cJQResourceKey& key, cJQDBRecord** out, uint32 access) override;
  bool DoCreateRecord(const cJQResourceKey& key, cJQDBRecord** out) override;
  bool DoDeleteRecord(const cJQResourceKey& key) override;
  bool DoWriteRecord(const cJQResourceKey& key, const void* data, uint32 size) override;

 private:
  ~cKVPackageSegment() override;
  static bool MapWith(std::vector<cIKVKeyMapper*>& list, bool bypass, const cJQResourceKey& key, cJQResourceKey& out);

  // Installed as the segment's key translator: stored keys are the mapped ones.
  struct sTranslator final : cIJQDBKeyTranslator {
    cKVPackageSegment* mpOwner = nullptr;
    bool QueryInterface(uint32, void**) override { return false; }
    uint32 AddRef() override { return 1; }  // lives as long as its owner
    uint32 Release() override { return 1; }
    bool ToStored(const cJQResourceKey& in, cJQResourceKey& out) override { return mpOwner->MapKeyForWrite(in, out); }
    bool FromStored(const cJQResourceKey& in, cJQResourceKey& out) override { return mpOwner->MapKeyForRead(in, out); }
  } mTranslator;

  bool mbEditing = false, mbDeleteIfEmpty = false, mbCompactionPending = false;
  bool mbWriteOnFirstWrite = false;
  uint32 mnOwnGroup = 0, mnOriginClass = 0, mnContextGroup = 0;
  bool mbBypass = false;
  std::vector<cIKVKeyMapper*> mReadMappers, mWriteMappers;
  std::map<uint32, uint32> mTypeModes;
};

// The open mode of a segment found on disk (the data-folder scan, a package
// taken in by path): a package segment is read until the program writes into
// it, so that only packages the program writes are ever opened for writing;
// any other segment is opened for reading and, when `writable`, writing.
void KVSetFoundSegmentOpenMode(cJQDBSegment* segment, bool writable);
// True for a package segment that waits for its first write to be opened for
// writing.
bool KVIsReadUntilWritten(cJQDBSegment* segment);

class cKVFolderSegment final : public cJQDBSegmentDirectoryFiles, public cIKVSegmentEditing, public cIKVPersistSegment {
 public:
  cKVFolderSegment() = default;

  bool QueryInterface(uint32 iid, void** out) override;
  uint32 AddRef() override { return cJQDBSegmentDirectoryFiles::AddRef(); }
  uint32 Release() override { return cJQDBSegmentDirectoryFiles::Release(); }

  bool Flush() override;
  bool Shutdown() override;
  void Report(const char* message) override;

  // Editing.
  cJQDBSegment* GetSegment() override { return this; }
  bool BeginEditing() override;
  bool IsEditing() override { return mpEdit != nullptr; }
  bool IsUnchanged() override;
  bool Commit() override;
  bool StopEditing(bool keep) override;
  void SetDeleteIfEmpty(bool on) override { mbSpare = on; }

  // Product segment: the own group is the folder's default group.
  uint32 GetOwnGroup() override { return GetDefaultGroup(); }
  void SetOwnGroup(uint32 group) override { SetDefaultGroup(group); }
  uint32 GetOriginClass() override { return mnOriginClass; }
  void SetOriginClass(uint32 origin) override { mnOriginClass = origin; }
  void AddReadMapper(cIKVKeyMapper*) override {}
  void AddWriteMapper(cIKVKeyMapper*) override {}
  bool MapKeyForWrite(const cJQResourceKey& key, cJQResourceKey& out) override {
    out = key;
    return false;
  }
  bool MapKeyForRead(const cJQResourceKey& key, cJQResourceKey& out) override {
    out = key;
    return false;
  }
  bool SetTypeMode(uint32 type, uint32 mode) override;
  uint32 GetTypeMode(uint32 type) override;

 protected:
  ~cKVFolderSegment() override;
  bool DoHasRecord(const cJQResourceKey& key) override;
  uint32 DoGetRecordSize(const cJQResourceKey& key) override;
  bool DoOpenRecord(const cJQResourceKey& key, cJQDBRecord** out, uint32 access) override;
  bool DoCreateRecord(const cJQResourceKey& key, cJQDBRecord** out) override;
  bool DoCloseRecord(cJQDBRecord* record) override;
  bool DoAbortRecord(cJQDBRecord* record) override;
  bool DoDeleteRecord(const cJQResourceKey& key) override;
  uint32 DoReadRecord(const cJQResourceKey& key, void* buffer, uint32& size) override;
  bool DoWriteRecord(const cJQResourceKey& key, const void* data, uint32 size) override;
  uint32 DoGetKeyList(cJQResourceKeyList* out, cIJQKeyFilter* filter) override;

 private:
  bool IsDeleted(const cJQResourceKey& key);
  bool Routed(const cJQResourceKey& key) const { return mpEdit && key.mnType != kTypeCompressionDirectory; }
  void Adopt(cJQDBRecord* record);

  std::vector<cJQResourceKey> mDeleted;
  bool mbDeletedNeedsSort = false;
  bool mbSpare = false;
  cJQDBSegmentDirectoryFiles* mpEdit = nullptr;
  uint32 mnOriginClass = 0;
  std::map<uint32, uint32> mTypeModes;
};
