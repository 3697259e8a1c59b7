#pragma once
// One snapshot of a folder's entries (sub-folders and files), kept packed in
// one buffer; reused from a record of the cache segment while the folder's
// time stamp (trusted on NTFS volumes only) is unchanged.
#include <vector>

#include "framework/core/JQString.h"

class cIKVPersistSystem;

constexpr uint32 kTypeKVFolderListing = 0x8CF2E796;

class cKVFolderListing {
 public:
  cKVFolderListing(const char* folder, cIKVPersistSystem* persist);
  cKVFolderListing(const cKVFolderListing&) = delete;
  cKVFolderListing& operator=(const cKVFolderListing&) = delete;

  bool First();
  bool Next();
  // 4 folder, 8 file.
  uint32 GetKind() const;
  cJQString GetPath() const;
  const char* GetName() const;
  uint32 GetCount() const { return uint32(mEntries.size()); }
  bool TakenFromCache() const { return mbFromCache; }

 private:
  std::vector<char> mBuffer;
  std::vector<uint32> mEntries;  // offsets of the kind bytes
  size_t mnCursor = 0;
  cJQString msFolder;
  bool mbFromCache = false;
};

// The folder's modification time on NTFS volumes, else 0.
uint32 GetFolderTimeStamp(const char* folder);
