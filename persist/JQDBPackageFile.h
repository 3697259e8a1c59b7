#pragma once
// cJQDBSegmentPackedFile: the segment kind that keeps all its records in one
// package file ("DBPF"). Records are never moved once written: new contents go
// to newly allocated space and the old area is freed; a flush writes the
// compressed-record directory, index, hole list and header.
//
// Guarantees kept for the user's data:
//  - a package that cannot be read is never reinitialised or truncated at
//    open; only an empty file, or one this segment just created, is given a
//    new header;
//  - replacing a record writes the new bytes first and frees the old area only
//    after the index points at the new ones; a failed write keeps the old
//    record;
//  - with deferred freeing (the default) a failed flush leaves the header on
//    disk describing the previous state, whose areas are untouched (or, when
//    it failed after writing the header, the new one: the areas of both stay
//    untouched until a flush succeeds);
//  - compaction writes a new file, syncs it and renames it over the package.
//
// Compression while writing: with more than one worker thread allowed
// (JQDBSetWorkerCount), WriteRecord, and the Close of a record stream written
// to, copy a record that is to be compressed, hand it to the workers and
// return; the records are stored in the order of the calls, by the writing
// thread, at later calls (every other operation first stores all of them), so
// the file is the same whatever the number of workers. A record that cannot
// be stored then (no room, a failed file write) keeps the key's previous
// contents, as a failed write always does, and the failure is reported by the
// next WriteRecord, record Close, Flush or Close: WriteRecord and a record's
// Close then answer false and do not write their own record either; Flush and
// Close answer false before committing anything, so the package on disk keeps
// its last flushed state (after a failed Flush the caller may Revert, or Flush
// again to save the other changes; a failed Close drops them). With one thread every
// record is compressed and stored within its own call, which reports its
// failures.
#include <deque>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "persist/JQDBCompression.h"
#include "persist/JQDBFileIO.h"
#include "persist/JQDBIndex.h"
#include "persist/JQDBPackageFormat.h"
#include "persist/JQDBPackedStreams.h"
#include "persist/JQDBSegment.h"

constexpr uint32 kIIDJQDBSegmentPackedFile = 0x286D4A6A;
constexpr uint32 kClsidJQDBSegmentPackedFile = 0x086D4A89;

// Options word bits.
enum : uint32 {
  kJQDBOptCompactAtFlush = 0x01,
  kJQDBOptReuseFreeSpace = 0x02,
  kJQDBOptInPlace = 0x08,
  kJQDBOptDeferFree = 0x10,
  kJQDBOptDefault = 0x13,
};

struct sJQDBHole {
  uint32 mnOffset;
  uint32 mnSize;
  bool operator==(const sJQDBHole&) const = default;
};

struct sJQDBPackageStatistics {
  uint64 mnFileSize = 0;
  uint64 mnStoredBytes = 0;
  uint64 mnUncompressedBytes = 0;
  uint32 mnZero = 0;
  uint32 mnHeaderSize = kJQDBHeaderSize;
  uint32 mnIndexOffset = 0, mnIndexSize = 0;
  uint32 mnHoleListOffset = 0, mnHoleListSize = 0;
  uint32 mnDirectoryOffset = 0, mnDirectorySize = 0;
  std::vector<sJQDBHole> mReusable, mDeferred;
  uint64 mnReusableBytes = 0, mnDeferredBytes = 0;
};

class cJQDBRecordFileView;
struct sJQDBPendingWrites;

class cJQDBSegmentPackedFile : public cJQDBSegment {
 public:
  static constexpr uint32 kSmallRecordLimit = 512;
  // Bytes a read of a small record takes along from behind it (see
  // ReadSmallStored).
  static constexpr uint32 kFollowingBytes = 128;
  static constexpr uint32 kMinCompressSize = 50;
  static constexpr uint32 kMaxCompressSize = 16000000;
  static constexpr uint32 kFastModeSize = 250000;
  static constexpr cJQResourceKey kDirectoryKey{kTypeCompressionDirectory, kTypeCompressionDirectory,
                                               0x286B1F03, 0};

  cJQDBSegmentPackedFile();

  bool QueryInterface(uint32 iid, void** out) override;

  // ---- segment interface
  bool Init() override;
  bool Shutdown() override;
  bool Open(bool read, bool write) override;
  bool SetOpenMode(bool read, bool write) override;
  bool IsOpen() override { return mnAccess != 0; }
  bool IsOpenForWrite() override { return (mnAccess & 2) != 0; }
  bool Close() override;
  bool Flush() override;
  void GetPath(cJQString& out) override { out.AssignChars(mPath.data(), uint32(mPath.size())); }
  bool SetPath(const cJQString& path) override;
  uint32 GetGroupId() override { return mnGroupId; }
  bool SetGroupId(const uint32* group) override {
    if (group) mnGroupId = *group;
    return true;
  }

  // ---- package interface
  cJQDBSegment* GetSegmentFace() { return this; }
  uint32 GetBaseOffset() const { return mnBaseOffset; }
  bool SetBaseOffset(uint32 offset);
  const std::string& GetPathText() const { return mPath; }
  void GetUserWords(uint32& a, uint32& b);
  void GetPendingUserWords(uint32& a, uint32& b);
  void SetPendingUserWords(uint32 a, uint32 b);
  bool GetReservedWords(uint32& w24, uint32& w28);
  bool SetFileBufferSizes(sint32 readSize, sint32 writeSize);
  bool SetOptions(uint32 options);
  uint32 GetOptions() const { return mnOptions; }
  void SetCompactionRatio(float ratio) { mfCompactionRatio = ratio; }
  void SetAcceptInconsistentHoles(bool on) { mbAcceptInconsistentHoles = on; }
  // Kept for callers; a package that cannot be read is never replaced.
  void SetRecreateDamaged(bool on) { mbRecreateDamaged = on; }
  bool IsRecordOpen(const cJQResourceKey& key);
  // Wraps the record's stream in a new file view (one reference for the caller).
  bool MakeRecordFileView(cJQDBRecord* record, cJQDBRecordFileView** out);
  bool ImportRecordFromFile(const cJQResourceKey& key, const std::string& path);
  bool ExportRecordToFile(const cJQResourceKey& key, const std::string& path);
  cIJQDBFile* GetFile() { return mpFile.get(); }
  bool Revert();
  // Also true while written records wait to be stored.
  bool IsModified() const {
    return mbIndexModified || mbFreeSpaceModified || mbHeaderModified || !mPendingWrites.empty();
  }
  uint32 GetStoredSize(const cJQResourceKey& key);
  uint32 ReadRecordStored(const cJQResourceKey& key, void* buffer, uint32& size);
  bool WriteRecordStored(const cJQResourceKey& key, const void* data, uint32 size);
  uint32 GetRecordOffset(const cJQResourceKey& key);
  uint32 CountTypes();
  uint32 CountGroups();
  void SetTrackTypesAndGroups(bool on);
  sint32 CopyRecordsWithFile(const std::string& path, cIJQKeyFilter* filter, bool fromOther, bool keep);
  uint32 CopyRecords(cJQDBSegment* other, cIJQKeyFilter* filter, bool fromOther, bool keep);
  virtual bool Compact();
  bool VerifyCompressedRecords();
  void SetCompressAll(bool on) { mbCompressAll = on; }
  void SetCompressedType(uint32 type, bool add);
  void SetCompressedGroup(uint32 group, bool add);
  bool IsRecordCompressed(const cJQResourceKey& key);
  bool SetUncompressedSize(const cJQResourceKey& key, bool compressed, uint32 size);
  uint32 GetCompressedSize(const cJQResourceKey& key);
  bool AllocateSpace(uint32& offset, uint32 size);
  bool FreeSpace(uint32 offset, uint32 size);
  bool GetFreeSpace(uint32& count, uint64& bytes);
  uint32 GetIndexMinorVersion() const { return mHeader.Get(kHdrIndexMinor); }
  void SetAnyInstanceHighFallback(bool on) { mbAnyHighFallback = on; }
  void SetZeroInstanceHighFallback(bool on) { mbZeroHighFallback = on; }
  bool GetStatistics(sJQDBPackageStatistics& out);
  bool GetRecordCommitted(const cJQResourceKey& key);
  // The record's stored bytes lie inside the file (and a compressed record's
  // size is one the codec can produce).
  bool IsRecordReadable(const cJQResourceKey& key);
  bool OpenRecordForWrite(const cJQResourceKey& key, cJQDBRecord** out);
  bool ReadAt(void* buffer, uint32 offset, uint32 size);
  uint32 ReadAtUpTo(void* buffer, uint32 offset, uint32 size);
  bool WriteAt(const void* data, uint32 offset, uint32 size);

  // The file system every file of this segment (package, spill files,
  // compaction copies) goes through; the host's by default.
  void SetFileSystem(cIJQDBFileSystem* fs) { mpFileSystem = fs ? fs : JQDBDefaultFileSystem(); }
  cIJQDBFileSystem* GetFileSystem() const { return mpFileSystem; }
  const cJQDBHeader& GetHeader() const { return mHeader; }

 protected:
  ~cJQDBSegmentPackedFile() override;

  bool DoHasRecord(const cJQResourceKey& key) override;
  uint32 DoGetRecordSize(const cJQResourceKey& key) override;
  bool DoOpenRecord(const cJQResourceKey& key, cJQDBRecord** out, uint32 access) override;
  bool DoCreateRecord(const cJQResourceKey& key, cJQDBRecord** out) override;
  bool DoCloseRecord(cJQDBRecord* record) override;
  bool DoAbortRecord(cJQDBRecord* record) override;
  bool DoDeleteRecord(const cJQResourceKey& key) override;
  uint32 DoReadRecord(const cJQResourceKey& key, void* buffer, uint32& size) override;
  bool DoWriteRecord(const cJQResourceKey& key, const void* data, uint32 size) override;
  uint32 DoGetRecordCount(cIJQKeyFilter* filter) override;
  uint32 DoGetKeyList(cJQResourceKeyList* out, cIJQKeyFilter* filter) override;
  uint32 DoGetStamp() override;

  bool IsCompacting() const { return mbCompacting; }

 private:
  using tHoleSet = std::map<uint32, uint32>;  // offset -> size
  using tOpenTable = std::multimap<cJQResourceKey, cJQDBPackedRecord*, cJQResourceKeyLess>;

  // Opens when an open was requested, then stores the records that wait.
  void OpenOnDemand();
  void OpenIfRequested();
  // Stores every waiting record, in order (its work finished here or waited
  // for); a record that cannot be stored sets the failure flag.
  void StorePendingWrites();
  // Stores the first waiting record: false when there is none, or when it is
  // not finished and `wait` is false.
  bool StoreFirstPendingWrite(bool wait);
  // Stores the waiting records whose work is done, up to the first that is not.
  void StoreFinishedWrites();
  // Makes a copy of the record wait for its turn after the others (and for
  // its work when `compress`); keeps what waits bounded.
  void QueueWrite(const cJQResourceKey& key, const uint8* data, uint32 size, bool compress);
  // Drops waiting records without storing them (revert).
  void DropPendingWrites();
  // The failure flag of waiting records, cleared.
  bool TakeWriteFailure();
  // The flush itself (Flush first stores the waiting records).
  bool FlushChanges();
  bool SyncNewName();
  bool LoadFromFile();
  bool LoadIndexAndHoles();
  bool ReadCompressedDirectory();
  void DropLoadedState();
  void MakeIndexWritable();
  const sJQDBIndexEntry* FindEntry(const cJQResourceKey& key, cJQResourceKey* found = nullptr) const;
  tOpenTable::iterator FindOpen(cJQDBRecord* record);
  bool HasOpenWriter(const cJQResourceKey& key);
  bool ShouldCompress(const cJQResourceKey& key, uint32 size) const;
  // Compresses when the policy says so and the result is worth keeping.
  bool TryCompress(const cJQResourceKey& key, const uint8* data, uint32 size, std::vector<uint8>& out);
  // Writes new stored bytes, then replaces the key's entry, then frees the old
  // area. On failure the key's previous entry stays.
  bool StoreBytes(const cJQResourceKey& key, const uint8* stored, uint32 storedSize, uint32 uncompressedSize);
  bool CommitWriter(cJQDBRecordWriter* writer);
  void RemoveEntryAndFree(const cJQResourceKey& key);
  void FreeArea(uint32 offset, uint32 size, bool committed);
  void CountKey(const cJQResourceKey& key, sint32 delta);
  static void InsertHole(tHoleSet& set, uint32 offset, uint32 size);
  bool InPlaceStep();
  bool WriteCompressedDirectory();
  bool WriteIndex();
  bool WriteHoleList();
  bool WriteHeader();
  bool CompactionRecommended();
  bool CloseInternal(bool flush);
  uint64 FileSize() { return mpFile && mpFile->IsOpen() ? mpFile->GetSize() : 0; }
  void DropUnsafeHoles();
  cJQResourceKey IndexCacheKey() const;
  // Loads header, index and holes from the cache segment's record when it is
  // current; false (nothing changed) otherwise.
  bool LoadFromIndexCache();
  struct sIndexCacheContents {
    cJQDBHeader mHeader;
    std::unique_ptr<cJQDBIndex> mpIndex;
    std::vector<uint32> mHoles;  // offset, size pairs
    uint32 mnStamp = 0;
  };
  // Reads the cache segment's record for this package when its stamp matches
  // the file (of `fileSize` bytes).
  bool ReadIndexCache(uint64 fileSize, sIndexCacheContents& out);
  // The same for a closed package, its size taken by path.
  bool ReadClosedIndexFromCache(sIndexCacheContents& out);
  void WriteIndexCache();
  bool LayoutHasSharedAreas();
  bool EntryReadable(const sJQDBIndexEntry& e);
  // The stored bytes of a small record (at most kSmallRecordLimit) being
  // opened, in the package's small-read buffer until the next call; null when
  // they cannot be read. In a package open only for reading, the read takes
  // along up to kFollowingBytes of what follows the record, and the next call
  // is answered from those when its record lies inside them: a key list
  // stored right behind the record that uses it (they are written together)
  // then opens without a read of its own. Only the next call can use them.
  const uint8* ReadSmallStored(uint32 offset, uint32 size);
  void ReleaseArea(tHoleSet& set, uint32 offset, uint32 size);

  bool mbInitialised = false;
  uint32 mnGroupId = 0;
  uint32 mnAccess = 0;
  bool mbRequestRead = false, mbRequestWrite = false;
  bool mbAcceptInconsistentHoles = false;
  bool mbRecreateDamaged = true;
  std::unique_ptr<cJQDBIndex> mpIndex;
  bool mbIndexModified = false;
  std::string mPath;
  cIJQDBFileSystem* mpFileSystem;
  std::unique_ptr<cIJQDBFile> mpFile;
  uint64 mnSizeSeen = 0;  // the largest file size seen since the file was opened (EntryReadable)
  // ReadSmallStored's buffer; the bytes at [mnFollowingOffset, +mnFollowingLength)
  // of the package lie at mpFollowing.
  uint8 mSmallRead[kSmallRecordLimit + kFollowingBytes];
  const uint8* mpFollowing = nullptr;
  uint32 mnFollowingOffset = 0, mnFollowingLength = 0;
  uint32 mnBaseOffset = 0;
  sint32 mnReadBufferSize = -1, mnWriteBufferSize = -1;
  uint32 mnPendingUserA = 0, mnPendingUserB = 0;
  tOpenTable mOpenRecords;
  cJQDBHeader mHeader;
  bool mbHeaderModified = false;
  uint32 mnOptions = kJQDBOptDefault;
  float mfCompactionRatio = 0.15f;
  tHoleSet mReusable, mDeferred, mMerged;
  bool mbFreeSpaceModified = false;
  bool mbMergedValid = false;
  bool mbCompacting = false;
  // The in-place mode wrote "BUSY" over the magic since the file was opened
  // or last given its header: the state on disk no longer opens.
  bool mbBusyOnDisk = false;
  bool mbCompactionSyncFailed = false;  // the last compaction renamed, but its folder sync failed
  bool mbCompactionLostChanges = false;  // the last compaction could neither save the changes nor rename
  bool mbTrack = false;
  std::map<uint32, uint32> mTypeCounts, mGroupCounts;
  bool mbAnyHighFallback = false, mbZeroHighFallback = false;
  bool mbCompressAll = true;
  std::unique_ptr<std::set<uint32>> mpCompressedTypes, mpCompressedGroups;
  uint32 mnCachedStamp = 0;
  bool mbSharedAreas = false;
  bool mbIndexFromCache = false;
  // The file got its first header at this open: its name in the folder is
  // made durable by the next flush, or at the close.
  bool mbNameUnsynced = false;
  cJQCompressor mCompressor;
  // Output buffer of the encoder, kept between records up to this size.
  static constexpr size_t kKeptScratchSize = 1u << 20;
  std::vector<uint8> mCompressScratch;
  // Records written and not yet stored, in the order of the writes; their
  // bytes in all; the failure flag; set while they are being stored.
  static constexpr size_t kMostPendingBytes = 64u << 20;
  std::deque<std::shared_ptr<sJQDBPendingWrites>> mPendingWrites;
  size_t mnPendingBytes = 0;
  bool mbWriteFailed = false;
  bool mbStoringPending = false;
};
