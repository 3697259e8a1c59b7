#pragma once
// One snapshot of a folder's entries (sub-folders and files), kept packed in
// one buffer; reused from a record of the cache segment while the folder's
// time stamp (trusted on NTFS volumes only) is unchanged.
#include <dirent.h>

#include <vector>

#include "framework/core/JQString.h"

class cIKVPersistSystem;

constexpr uint32 kTypeKVFolderListing = 0x8CF2E796;

// What the folder scan learnt of an entry (from the one look at the entry
// itself, links not followed), so that its users need not look again.
struct sKVFolderEntryFacts {
  bool known = false;     // false for a listing taken from the cache segment
  bool regular = false;   // a plain file (not a link, device, ...)
  bool ownerWrite = false;  // the owner's write bit (clear: read-only attribute)
  uint64 size = 0;
  sint64 modified = 0;    // modification time, seconds since 1970
};

class cKVFolderListing {
 public:
  cKVFolderListing(const char* folder, cIKVPersistSystem* persist);
  ~cKVFolderListing();
  cKVFolderListing(const cKVFolderListing&) = delete;
  cKVFolderListing& operator=(const cKVFolderListing&) = delete;

  bool First();
  bool Next();
  // 4 folder, 8 file.
  uint32 GetKind() const;
  cJQString GetPath() const;
  const char* GetName() const;
  // The folder as held, ending in a separator; GetPath is it followed by the
  // entry's name.
  const cJQString& GetFolder() const { return msFolder; }
  // The current entry's facts; `known` is false when none were gathered.
  const sKVFolderEntryFacts& GetFacts() const;
  // Whether the current entry, a plain file as the scan found it in the
  // folder it read, may be opened for reading and writing by this process.
  // False when the listing was not scanned here, or when the folder was
  // given in another letter case than its own (the entry's path then does
  // not open as it is).
  bool MayBeReadAndWritten() const;
  uint32 GetCount() const { return uint32(mEntries.size()); }
  bool TakenFromCache() const { return mbFromCache; }

 private:
  bool ScanDirectly();
  void ScanWithDirectoryList();

  std::vector<char> mBuffer;
  std::vector<uint32> mEntries;  // offsets of the kind bytes
  std::vector<sKVFolderEntryFacts> mFacts;  // one per entry when scanned here, else empty
  size_t mnCursor = 0;
  DIR* mpFolder = nullptr;  // the folder read, kept open for MayBeReadAndWritten
  bool mbFolderAsGiven = false;  // the folder's real path is the one given
  cJQString msFolder;
  bool mbFromCache = false;
};

// The folder's modification time on NTFS volumes, else 0.
uint32 GetFolderTimeStamp(const char* folder);
