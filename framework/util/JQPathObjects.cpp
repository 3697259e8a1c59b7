/*
 * Keeps a path as four parts beside one composed string, and finds special folders and tests
 * whether a file can be written. Setting a path resolves the text and splits it; the getters
 * normalise the stored parts in place, and BuildPath composes them into msFullPath. That string is
 * shared scratch: asking for the directory or the file name leaves a partial path in it, and the
 * Fetch methods split whatever it holds at that moment. The comparisons rebuild or normalise both
 * objects, so they change the other object too.
 */
#include "framework/util/JQPathObjects.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <string>

#include "framework/util/JQDirectoryList.h"
#include "framework/util/JQFile.h"
#include "framework/util/JQFileSystem.h"
#include "framework/util/JQPath.h"
#include "platform/win/JQWinFile.h"
#include "platform/win/JQWinPath.h"
#include "platform/win/JQWinSystem.h"

namespace {

// Separator kinds of a text: 1 when it holds '/', plus 2 when it holds '\'.
int SeparatorKinds(const cJQString& text) {
  // The bits combine: "a/b" gives 1, "a\b" gives 2, "a\b/c" gives 3 and a text without separators
  // gives 0.
  int kinds = 0;
  for (char c : text.View()) {
    if (c == '/') kinds |= 1;
    if (c == '\\') kinds |= 2;
  }
  return kinds;
}

// Works on a copy, so a comparison leaves the stored separators as they were.
cJQString WithForwardSlashes(const cJQString& text) {
  cJQString copy(text);
  for (uint32 i = 0; i < copy.Length(); ++i) {
    if (copy.MutableData()[i] == '\\') copy.MutableData()[i] = '/';
  }
  return copy;
}

sint32 CompareWholePaths(const cJQString& a, const cJQString& b) {
  const int ka = SeparatorKinds(a), kb = SeparatorKinds(b);
  // Two mixed texts (3 and 3) are folded as well, since their separators may differ at the same
  // place. "a\b" (2) and "a/b" (1) are both compared as "a/b".
  if (ka != 0 && kb != 0 && (ka != kb || ka == 3)) {
    return WithForwardSlashes(a).Compare(WithForwardSlashes(b), false);
  }
  return a.Compare(b, false);
}

// Turns a null text into an empty one; callers pass a null output for a part they don't want.
void SplitInto(const char* text, cJQString* drive, cJQString* directory, cJQString* name, cJQString* extension) {
  JQSplitPath(cJQString(text ? text : ""), drive, directory, name, extension);
}

}  // namespace

cJQPathSpec::cJQPathSpec(const char* path) { SetPath(path); }

bool cJQPathSpec::SetPath(const char* path) {
  cJQString resolved;
  // When the text can't be resolved, the full path keeps its earlier content and the parts are
  // split from that again, which drops changes made to them since.
  if (JQResolvePath(resolved, cJQString(path ? path : ""), nullptr)) msFullPath = resolved;
  SplitInto(msFullPath.ToChar(), &msDrive, &msDirectory, &msName, &msExtension);
  return true;
}

void cJQPathSpec::AssignPath(const char* path) {
  cJQString resolved;
  if (JQResolvePath(resolved, cJQString(path ? path : ""), nullptr)) msFullPath = resolved;
  // A failed resolve over a non-empty full path still reaches this split, which then works on the
  // old path.
  if (!msFullPath.IsEmpty()) SplitInto(msFullPath.ToChar(), &msDrive, &msDirectory, &msName, &msExtension);
}

void cJQPathSpec::NormalizeDrive() {
  if (msDrive.IsEmpty()) return;
  // Sized before the pointer is taken, because resizing may move the characters. "d" becomes "d:"
  // with its case kept, and "7x" becomes "C:".
  msDrive.Resize(2);
  char* d = msDrive.MutableData();
  // The cast is needed because isalpha is undefined for negative char values.
  if (!std::isalpha(static_cast<unsigned char>(d[0]))) d[0] = 'C';
  d[1] = ':';
}

void cJQPathSpec::NormalizeDirectory() {
  if (msDirectory.IsEmpty()) return;
  // A directory that is one lone separator passes both tests and stays a single character.
  if (!JQIsPathSeparator(msDirectory[0])) msDirectory.InsertChars(0, &kJQPathSeparator, 1);
  if (!JQIsPathSeparator(msDirectory[msDirectory.Length() - 1])) msDirectory += kJQPathSeparator;
}

// Repeating the call changes nothing, which lets the getter run it on each read: "txt" becomes
// ".txt" and then stays so.
void cJQPathSpec::EnsureLeadingDot() {
  if (!msExtension.IsEmpty() && msExtension[0] != '.') msExtension.InsertChars(0, ".", 1);
}

// The result refers to the member itself, so later changes to the drive show through it.
const cJQString& cJQPathSpec::GetDriveString() {
  NormalizeDrive();
  return msDrive;
}

const cJQString& cJQPathSpec::GetDirectoryString() {
  NormalizeDirectory();
  return msDirectory;
}

const cJQString& cJQPathSpec::GetExtension() {
  EnsureLeadingDot();
  return msExtension;
}

const cJQString& cJQPathSpec::FetchDrive() {
  // The full path may be partial here: after GetFileName it holds just name and extension, so no
  // drive can be recovered from it.
  if (msDrive.IsEmpty() && !msFullPath.IsEmpty()) SplitInto(msFullPath.ToChar(), &msDrive, nullptr, nullptr, nullptr);
  return GetDriveString();
}

const cJQString& cJQPathSpec::FetchDirectory() {
  if (msDirectory.IsEmpty() && !msFullPath.IsEmpty()) {
    SplitInto(msFullPath.ToChar(), nullptr, &msDirectory, nullptr, nullptr);
  }
  return GetDirectoryString();
}

const cJQString& cJQPathSpec::FetchName() {
  if (msName.IsEmpty() && !msFullPath.IsEmpty()) SplitInto(msFullPath.ToChar(), nullptr, nullptr, &msName, nullptr);
  return msName;
}

// The parts are the source and the old full path is discarded. With name "a" and extension "txt",
// the mask 4 + 8 = 12 gives "a.txt".
void cJQPathSpec::BuildPath(uint32 mask) {
  msFullPath.Clear();
  if (mask & kJQPathDrive) msFullPath += GetDriveString();
  if (mask & kJQPathDirectory) msFullPath += GetDirectoryString();
  if (mask & kJQPathName) msFullPath += msName;
  if (mask & kJQPathExtension) msFullPath += GetExtension();
}

const cJQString& cJQPathSpec::GetPathString() {
  BuildPath(kJQPathAll);
  return msFullPath;
}

void cJQPathSpec::GetPath(cIJQString& out) {
  BuildPath(kJQPathAll);
  out.Assign(msFullPath);
}

// Leaves msFullPath without name and extension until the next full build.
void cJQPathSpec::GetDirectory(cIJQString& out) {
  BuildPath(kJQPathDrive | kJQPathDirectory);
  out.Assign(msFullPath);
}

void cJQPathSpec::GetFileName(cIJQString& out) {
  BuildPath(kJQPathName | kJQPathExtension);
  out.Assign(msFullPath);
}

// Replaces drive and directory together and keeps name and extension. The test compares the text
// with the normalised drive plus directory. msFullPath isn't rebuilt from the new parts here; the
// next BuildPath does that.
bool cJQPathSpec::SetDirectory(const char* text) {
  cJQString current;
  GetDirectory(current);
  if (current.EqualsCString(text ? text : "")) return true;
  SplitInto(text, &msDrive, &msDirectory, nullptr, nullptr);
  return true;
}

// With split, just the name part of the text is taken; without it the text is stored as given,
// including separators or dots.
bool cJQPathSpec::SetName(const char* text, bool split) {
  if (msName.EqualsCString(text ? text : "")) return true;
  if (split) {
    SplitInto(text, nullptr, nullptr, &msName, nullptr);
  } else {
    msName = text ? text : "";
  }
  return true;
}

// Name and extension are replaced as a pair, so a text without an extension doesn't keep the old
// one on purpose of the split.
bool cJQPathSpec::SetFileName(const char* text) {
  cJQString current;
  GetFileName(current);
  if (current.EqualsCString(text ? text : "")) return true;
  SplitInto(text, nullptr, nullptr, &msName, &msExtension);
  return true;
}

bool cJQPathSpec::SetExtension(const char* text, bool split) {
  // The stored extension has its dot by now, so "txt" differs from ".txt" and goes on to be
  // stored, ending as ".txt" again.
  if (GetExtension().EqualsCString(text ? text : "")) return true;
  if (split) {
    SplitInto(text, nullptr, nullptr, nullptr, &msExtension);
  } else {
    msExtension = text ? text : "";
    EnsureLeadingDot();
  }
  return true;
}

// Composes the path from the current parts first, so changes made through the setters count.
bool cJQPathSpec::Exists() {
  cJQString path;
  GetPath(path);
  return JQFileExists(path);
}

bool cJQPathSpec::IsDirectory() {
  cJQString path;
  GetPath(path);
  return DirectoryExists(path);
}

bool cJQPathSpec::IsFullFilePath() {
  // A path that names just a directory is refused before anything is rebuilt.
  if (msName.IsEmpty()) return false;
  cJQString path;
  GetPath(path);
  return JQIsAbsolutePath(path);
}

// Both drives are normalised first, so "c" and "c:" compare as the same text.
sint32 cJQPathSpec::CompareDrives(cJQPathSpec& other) {
  return GetDriveString().Compare(other.GetDriveString(), false);
}

sint32 cJQPathSpec::CompareDirectories(cJQPathSpec& other) {
  const cJQString& a = GetDirectoryString();
  const cJQString& b = other.GetDirectoryString();
  const int ka = SeparatorKinds(a), kb = SeparatorKinds(b);
  // Texts are compared as they stand when one has no separator or both use the same single kind;
  // otherwise folded copies are used, so "\a\" meets "/a/" as equal text.
  if (ka == 0 || kb == 0 || (ka == kb && ka != 3)) return a.Compare(b, true);
  return WithForwardSlashes(a).Compare(WithForwardSlashes(b), false);
}

sint32 cJQPathSpec::CompareNames(cJQPathSpec& other) { return msName.Compare(other.msName, false); }

sint32 cJQPathSpec::CompareExtensions(cJQPathSpec& other) {
  return GetExtension().Compare(other.GetExtension(), false);
}

// By parts, the first difference decides and later parts aren't looked at. Otherwise both objects
// rebuild their full paths, and the copies are compared as whole texts.
sint32 cJQPathSpec::Compare(cJQPathSpec& other, bool byParts) {
  if (byParts) {
    sint32 result = CompareDrives(other);
    if (result == 0) result = CompareDirectories(other);
    if (result == 0) result = CompareNames(other);
    if (result == 0) result = CompareExtensions(other);
    return result;
  }
  cJQString a, b;
  GetPath(a);
  other.GetPath(b);
  return CompareWholePaths(a, b);
}

// Name and extension play no role in either mode.
sint32 cJQPathSpec::CompareDirectoryPaths(cJQPathSpec& other, bool byParts) {
  if (byParts) {
    const sint32 result = CompareDrives(other);
    return result != 0 ? result : CompareDirectories(other);
  }
  cJQString a, b;
  GetDirectory(a);
  other.GetDirectory(b);
  return CompareWholePaths(a, b);
}

// ---------------------------------------------------------------- helpers

bool GetSpecialFolder(sint32 kind, cIJQString& out, bool create) {
  // The row is the kind; the columns are the first choice and the fallback, so kind 5 tries the
  // common desktop and then the user's own. Rows 0 and 3 are placeholders that keep the numbering,
  // as those kinds are handled before the table is read.
  static const int kFolders[][2] = {
      {-1, -1},                                                     // 0 the system's own folder
      {nJQWin::CSIDL_BITBUCKET, nJQWin::CSIDL_DESKTOP},             // 1
      {nJQWin::CSIDL_FONTS, nJQWin::CSIDL_DESKTOP},                 // 2
      {-1, -1},                                                     // 3 the program's folder
      {nJQWin::CSIDL_DESKTOPDIRECTORY, nJQWin::CSIDL_COMMON_DESKTOPDIRECTORY},
      {nJQWin::CSIDL_COMMON_DESKTOPDIRECTORY, nJQWin::CSIDL_DESKTOPDIRECTORY},
      {nJQWin::CSIDL_APPDATA, nJQWin::CSIDL_COMMON_APPDATA},
      {nJQWin::CSIDL_COMMON_APPDATA, nJQWin::CSIDL_APPDATA},
      {nJQWin::CSIDL_PERSONAL, nJQWin::CSIDL_COMMON_DOCUMENTS},
      {nJQWin::CSIDL_COMMON_DOCUMENTS, nJQWin::CSIDL_PERSONAL},
      {nJQWin::CSIDL_MYMUSIC, nJQWin::CSIDL_COMMON_MUSIC},
      {nJQWin::CSIDL_COMMON_MUSIC, nJQWin::CSIDL_MYMUSIC},
      {nJQWin::CSIDL_PROGRAMS, nJQWin::CSIDL_COMMON_PROGRAMS},
      {nJQWin::CSIDL_COMMON_PROGRAMS, nJQWin::CSIDL_PROGRAMS},
  };
  // Guards the table index below; out is left untouched on this and the other early failures.
  if (kind < 0 || kind > kSpecialFolderCommonPrograms) return false;
  std::string folder;
  if (kind == kSpecialFolderWindows) {
    folder = "/usr/share/";
  } else if (kind == kSpecialFolderProgram) {
    char module[1024];
    const nJQWin::DWORD length = nJQWin::GetModuleFileNameA(nullptr, module, sizeof(module));
    // A length equal to the buffer size means the module path was cut off, so it can't be used.
    if (length == 0 || length >= sizeof(module)) return false;
    cJQString directory;
    if (!JQGetPathDirectory(cJQString(module, length), directory)) return false;
    folder = directory.StdString();
  } else {
    char path[nJQWin::kJQFolderPathBytes];
    for (int choice = 0; choice < 2 && folder.empty(); ++choice) {
      path[0] = 0;
      // A non-negative result is success. An empty path counts as no answer and moves on to the
      // fallback.
      if (nJQWin::SHGetFolderPathA(nullptr, kFolders[kind][choice], nullptr, 0, path) >= 0 && path[0]) {
        folder = path;
      }
    }
    if (folder.empty()) return false;
  }
  if (!JQIsPathSeparator(folder.back())) folder += kJQPathSeparator;
  out.AssignChars(folder.data(), static_cast<uint32>(folder.size()));
  // Out is already filled here, so the caller has the path even when making the folder fails.
  if (create) return EnsureDirectoryExists(out);
  return true;
}

bool IsFileWritable(const cIJQString& path) {
  // Asked of the system without opening the file for writing or making one
  // (a watcher of the folder would see a write, and a read-only or network
  // volume may react): a file is writable when it is a plain file (links
  // followed) without the read-only attribute (the owner's write bit, honoured
  // for every user) that this process may write; a missing one when its folder
  // exists and this process may make entries in it.
  std::string real;
  const nJQWin::eJQResolveResult found = nJQWin::JQResolvePath(cJQString(path).ToChar(), real);
  if (found == nJQWin::kJQResolveFound) {
    // The owner's write bit is tested apart from faccessat because root passes the access check
    // without it. AT_EACCESS asks with the effective ids, which are the ones an open would use.
    struct stat st{};
    return ::stat(real.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & S_IWUSR) &&
           ::faccessat(AT_FDCWD, real.c_str(), W_OK, AT_EACCESS) == 0;
  }
  if (found != nJQWin::kJQResolveParentFound) return false;
  const size_t slash = real.rfind('/');
  // Cuts off the last name: "/a/b" gives "/a", "/b" gives "/" and a bare "b" gives ".".
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : real.substr(0, slash);
  // Making an entry in a folder needs search permission as well as write permission.
  return ::faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) == 0;
}
