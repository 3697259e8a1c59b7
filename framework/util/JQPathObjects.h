#pragma once
// A file-system path held as its four parts (drive, directory, name,
// extension) plus a full-path string, and two file-system helpers: special
// folders and the writability test.
#include "framework/core/JQString.h"
#include "framework/core/JQTypes.h"

// Composition mask bits.
constexpr uint32 kJQPathDrive = 1;
constexpr uint32 kJQPathDirectory = 2;
constexpr uint32 kJQPathName = 4;
constexpr uint32 kJQPathExtension = 8;
constexpr uint32 kJQPathAll = 15;

class cJQPathSpec {
 public:
  cJQPathSpec() = default;
  explicit cJQPathSpec(const char* path);

  // The full path becomes the text made absolute (an absolute text is taken
  // unchanged); then it is split into all four parts. True.
  bool SetPath(const char* path);
  // As SetPath, but the parts are split only when the new full path is not empty.
  void AssignPath(const char* path);

  // The object's own strings, normalised on the way.
  const cJQString& GetDriveString();
  const cJQString& GetDirectoryString();
  const cJQString& GetName() const { return msName; }
  const cJQString& GetExtension();
  // As above, but an empty part is first split out of the full path again.
  const cJQString& FetchDrive();
  const cJQString& FetchDirectory();
  const cJQString& FetchName();

  // Empties the full path, then appends the selected parts in the order drive,
  // directory, name, extension (normalising the stored parts on the way).
  void BuildPath(uint32 mask);
  const cJQString& GetPathString();
  void GetPath(cIJQString& out);
  void GetDirectory(cIJQString& out);
  void GetFileName(cIJQString& out);

  // Each replaces parts only when the text differs from what the object gives.
  bool SetDirectory(const char* text);
  bool SetName(const char* text, bool split);
  bool SetFileName(const char* text);
  bool SetExtension(const char* text, bool split);

  bool Exists();
  bool IsDirectory();
  bool IsFullFilePath();

  // Three-way comparisons.
  sint32 CompareDrives(cJQPathSpec& other);
  sint32 CompareDirectories(cJQPathSpec& other);
  sint32 CompareNames(cJQPathSpec& other);
  sint32 CompareExtensions(cJQPathSpec& other);
  sint32 Compare(cJQPathSpec& other, bool byParts);
  sint32 CompareDirectoryPaths(cJQPathSpec& other, bool byParts);

  // Empty stays empty; otherwise exactly two characters, the first 'C' when it
  // is no letter, the second ':'.
  void NormalizeDrive();
  // Empty stays empty; a separator in front and at the end.
  void NormalizeDirectory();
  // A non-empty text without a leading '.' gets one.
  void EnsureLeadingDot();

 private:
  cJQString msDrive;
  cJQString msDirectory;
  cJQString msName;
  cJQString msExtension;
  cJQString msFullPath;
};

// Kinds of GetSpecialFolder.
constexpr sint32 kSpecialFolderWindows = 0;
constexpr sint32 kSpecialFolderRecycleBin = 1;
constexpr sint32 kSpecialFolderFonts = 2;
constexpr sint32 kSpecialFolderProgram = 3;
constexpr sint32 kSpecialFolderDesktop = 4;
constexpr sint32 kSpecialFolderCommonDesktop = 5;
constexpr sint32 kSpecialFolderAppData = 6;
constexpr sint32 kSpecialFolderCommonAppData = 7;
constexpr sint32 kSpecialFolderDocuments = 8;
constexpr sint32 kSpecialFolderCommonDocuments = 9;
constexpr sint32 kSpecialFolderMusic = 10;
constexpr sint32 kSpecialFolderCommonMusic = 11;
constexpr sint32 kSpecialFolderPrograms = 12;
constexpr sint32 kSpecialFolderCommonPrograms = 13;

// The folder of the kind, ending with a separator; with `create` the folder is
// made when missing (the result is then whether it exists). Kind 0, the
// system's own folder, is "/usr/share/" here.
bool GetSpecialFolder(sint32 kind, cIJQString& out, bool create);
// An existing path: whether it is a plain file this process may write (the
// read-only attribute, the owner's write bit, counts for every user). A missing
// one: whether its folder takes new entries. Nothing is opened or made.
bool IsFileWritable(const cIJQString& path);
