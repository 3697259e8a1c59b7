#pragma once
// Directory listing and tree operations. Entries come in the order the file
// system gives them. Symbolic links are listed as files and never followed:
// tree walks (remove, copy, attributes, collect) do not descend into them,
// and refuse a starting path that is a link. An entry whose name holds '\'
// cannot be named by a path (the '\' is a separator there, so "..\x" would
// name an entry outside the folder): tree walks leave it alone, which fails a
// removal, copy or attribute change of its tree, and collecting skips it.
#include <string>
#include <vector>

#include "framework/core/JQString.h"
#include "framework/core/JQTypes.h"

constexpr sint32 kDirEntryDirectory = 4;
constexpr sint32 kDirEntryFile = 8;

// Flags of ListNames.
constexpr uint32 kDirListDot = 1;
constexpr uint32 kDirListDotDot = 2;
constexpr uint32 kDirListDirectories = 4;
constexpr uint32 kDirListFiles = 8;

// Drive types of ListLogicalDrives.
constexpr sint32 kDriveTypeOther = 0;
constexpr sint32 kDriveTypeFixed = 1;
constexpr sint32 kDriveTypeRemovable = 2;
constexpr sint32 kDriveTypeCDROM = 3;
constexpr sint32 kDriveTypeRAMDisk = 4;
constexpr sint32 kDriveTypeRemote = 5;

class cJQDirectoryList;

struct cJQDirectoryEntry {
  cJQDirectoryList* mpOwner = nullptr;
  cJQString msName;
  sint32 mnKind = kDirEntryFile;
};

class cJQDirectoryList {
 public:
  explicit cJQDirectoryList(const char* directory = "", bool scanNow = false, bool includeDotDot = false,
                            bool includeDot = false);
  ~cJQDirectoryList();
  cJQDirectoryList(const cJQDirectoryList&) = delete;
  cJQDirectoryList& operator=(const cJQDirectoryList&) = delete;

  // Stores the directory (a separator appended when missing). True.
  bool SetDirectory(const char* directory, bool rescan);
  // "*" when empty.
  void SetPattern(const char* pattern, bool rescan);
  const cJQString& GetDirectory() const { return msDirectory; }
  const cJQString& GetPattern() const { return msPattern; }

  // Rebuilds the entries from the disk; false when no search starts (also for
  // a folder with no match).
  bool Scan();
  sint32 GetEntryCount() const { return mnCount; }
  // The entry at a 0-based index, or null.
  cJQDirectoryEntry* GetEntry(sint32 index);
  bool HasEntryNamed(const char* name) const;
  // The owner's directory followed by the entry's name.
  static void GetEntryPath(const cJQDirectoryEntry& entry, cIJQString& out);

  // Appends names read afresh from the disk (flags: 1 ".", 2 "..",
  // 4 directories, 8 files). False when no search starts.
  bool ListNames(std::vector<cJQString>& out, uint32 flags);
  bool GetFiles(std::vector<cJQString>& out);
  bool GetDirectories(std::vector<cJQString>& out, uint32 dotFlags);
  // Appends the full paths of the files of the tree (the listing's pattern
  // applies to file names); files of a folder come before those of its
  // subfolders. True.
  bool CollectFiles(const char* directory, std::vector<cJQString>& out, bool includeTopLevel);

 private:
  std::vector<cJQDirectoryEntry> mEntries;
  sint32 mnCount = 0;
  cJQString msDirectory;
  cJQString msPattern{"*"};
  bool mbIncludeDotDot = false;
  bool mbIncludeDot = false;
  sint32 mnDepth = 0;
};

// One running search.
struct cJQFindData {
  cJQString msName;
  bool mbDirectory = false;
  bool mbLink = false;
  cJQString msPattern;
  void* mpHandle = nullptr;
};

cJQFindData* JQFindFirst(const char* pattern);
bool JQFindNext(cJQFindData* search);
void JQFindClose(cJQFindData* search);

bool DirectoryExists(const cIJQString& path);
// A search for the pattern finds at least one entry.
bool PathHasMatch(const cIJQString& pattern);
// Creates the folder with every missing parent; a failure removes again what
// this call created.
bool CreateDirectoryPath(const cIJQString& path);
bool EnsureDirectoryExists(const cIJQString& path);
// Removes the folder; with `recursive` its contents first. An empty path or a
// file-system root is refused.
bool RemoveDirectoryTree(const cIJQString& path, bool recursive);
// Copies the tree; a source without entries creates nothing. The result is the
// AND of every step; a failure does not stop the others. An empty path or a
// source that is a file-system root is refused.
bool CopyDirectoryTree(const cIJQString& source, const cIJQString& target, bool overwrite);
// JQSetFileAttributes on every file of the tree (folders are not changed).
bool SetAttributesInTree(const cIJQString& path, uint32 request, bool set);
// Drive roots and their types; here the one root "/" of type fixed.
bool ListLogicalDrives(std::vector<cJQString>& names, std::vector<sint32>& types);
