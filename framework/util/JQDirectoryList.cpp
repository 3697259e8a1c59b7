/*
 * Lists folders by pattern and creates, removes, copies or changes whole folder trees. Everything
 * that reads a folder goes through JQFindFirst, JQFindNext and JQFindClose, which wrap one
 * platform search handle. cJQDirectoryList keeps the result of a scan, while its name lists search
 * again on each call. The tree functions work from a complete listing of each folder, taken before
 * they change anything in it, and refuse roots and symbolic links as starting points. Names are
 * appended directly to folder paths, so a folder path must end in a separator before it is used.
 */
#include "framework/util/JQDirectoryList.h"

#include <cctype>
#include <cstring>

#include "framework/util/JQFileSystem.h"
#include "framework/util/JQPath.h"
#include "platform/win/JQWinFile.h"

namespace {

// Null or empty text becomes a lone separator, so callers for which an empty path is an error have
// to test for it first.
std::string WithSeparator(const char* text) {
  std::string result = text ? text : "";
  if (result.empty() || !JQIsPathSeparator(result.back())) result += kJQPathSeparator;
  return result;
}

void FillFindData(cJQFindData& search, const nJQWin::sJQFindName& found) {
  search.msName = found.name;
  search.mbDirectory = found.directory != 0;
  search.mbLink = found.link != 0;
}

bool IsDotName(const cJQString& name) { return name == "."; }
bool IsDotDotName(const cJQString& name) { return name == ".."; }

// A file-system root: "/", "\", "X:", "X:\" or "\\server\" forms; tree walks
// refuse them.
bool IsRootOrEmpty(const cIJQString& path) {
  std::string text(path.Data(), path.Length());
  // Extra separators at the end are dropped, but the one in "C:\" is kept, because "C:" and "C:\"
  // are both recognised as roots below.
  while (text.size() > 1 && JQIsPathSeparator(text.back()) && !(text.size() == 3 && text[1] == ':')) {
    text.pop_back();
  }
  if (text.empty()) return true;
  if (text.size() == 1 && JQIsPathSeparator(text[0])) return true;
  // Reading text[1] is valid even for a single character, as std::string gives a terminating zero
  // at that position.
  if (std::isalpha(static_cast<unsigned char>(text[0])) && text[1] == ':' &&
      (text.size() == 2 || (text.size() == 3 && JQIsPathSeparator(text[2])))) {
    return true;
  }
  if (text.size() >= 2 && JQIsPathSeparator(text[0]) && JQIsPathSeparator(text[1])) {
    // "\\server" or "\\server\share" name no folder of their own.
    size_t separators = 0;
    // "\\server" has no further separator and "\\server\share" has one, so both are refused;
    // "\\server\share\dir" has two and may be walked.
    for (size_t i = 2; i < text.size(); ++i) separators += JQIsPathSeparator(text[i]) ? 1 : 0;
    return separators <= 1;
  }
  return false;
}

// A path that is itself a symbolic link: tree walks do not go through it.
bool IsLink(const cIJQString& path) {
  std::string text(path.Data(), path.Length());
  while (text.size() > 1 && JQIsPathSeparator(text.back())) text.pop_back();
  const nJQWin::DWORD attributes = nJQWin::GetFileAttributesA(text.c_str());
  // A path whose attributes cannot be read counts as no link; the caller's own file operations
  // then decide what happens.
  return attributes != nJQWin::INVALID_FILE_ATTRIBUTES && (attributes & nJQWin::FILE_ATTRIBUTE_REPARSE_POINT);
}

// Whether folder + name names the entry itself. Every '\' of a path is a
// separator here, and a name on this file system may hold one (no Windows name
// can): folder + "..\x" would name "x" beside the folder. The tree walks leave
// such an entry alone, so that they never reach outside the tree.
bool IsReachableName(const cJQString& name) { return std::memchr(name.Data(), '\\', name.Length()) == nullptr; }

// The entries of a folder without "." and "..", with their kinds and links;
// `unreachable` counts the entries left out for their names.
struct sEntry {
  cJQString name;
  bool directory;
  bool link;
};

// Appends to out and expects folder to end in a separator. False means that the search could not
// start; entries skipped for their names are reported through unreachable only, so callers must
// check it as well.
bool ListFolder(const std::string& folder, std::vector<sEntry>& out, uint32& unreachable) {
  unreachable = 0;
  cJQFindData* search = JQFindFirst((folder + "*").c_str());
  if (!search) return false;
  do {
    // In a do/while loop, continue still evaluates the condition, so the search moves on to the
    // next entry.
    if (search->mbDirectory && (IsDotName(search->msName) || IsDotDotName(search->msName))) continue;
    if (!IsReachableName(search->msName)) {
      ++unreachable;
      continue;
    }
    out.push_back({search->msName, search->mbDirectory, search->mbLink});
  } while (JQFindNext(search));
  JQFindClose(search);
  return true;
}

}  // namespace

// ---------------------------------------------------------------- searches

cJQFindData* JQFindFirst(const char* pattern) {
  // Names and kinds are all a search keeps, so the platform need not examine each entry.
  nJQWin::sJQFindName data;
  nJQWin::HANDLE handle = nJQWin::JQFindFirstName(pattern ? pattern : "", &data);
  if (handle == nJQWin::INVALID_HANDLE_VALUE) return nullptr;
  // The new search already holds the first entry, which is why callers loop with do/while. The
  // caller owns it and must end it with JQFindClose, which closes the handle and frees the object.
  auto* search = new cJQFindData;
  search->msPattern = pattern;
  search->mpHandle = handle;
  FillFindData(*search, data);
  return search;
}

bool JQFindNext(cJQFindData* search) {
  if (!search) return false;
  nJQWin::sJQFindName data;
  // At the end the search keeps its last entry and stays open, so it still has to be closed.
  if (!nJQWin::JQFindNextName(search->mpHandle, &data)) return false;
  FillFindData(*search, data);
  return true;
}

void JQFindClose(cJQFindData* search) {
  if (!search) return;
  nJQWin::FindClose(search->mpHandle);
  delete search;
}

// ---------------------------------------------------------------- listing

cJQDirectoryList::cJQDirectoryList(const char* directory, bool scanNow, bool includeDotDot, bool includeDot)
    : mbIncludeDotDot(includeDotDot), mbIncludeDot(includeDot) {
  SetDirectory(directory, scanNow);
}

cJQDirectoryList::~cJQDirectoryList() = default;

bool cJQDirectoryList::SetDirectory(const char* directory, bool rescan) {
  // The added separator lets Scan append the pattern, and GetEntryPath the name, without looking
  // at the path again.
  msDirectory = WithSeparator(directory).c_str();
  if (rescan) Scan();
  return true;
}

void cJQDirectoryList::SetPattern(const char* pattern, bool rescan) {
  msPattern = (pattern && *pattern) ? pattern : "*";
  if (rescan) Scan();
}

bool cJQDirectoryList::Scan() {
  // The old entries go first, so a search that cannot start leaves an empty list. Pointers from
  // GetEntry are invalid from here on.
  mEntries.clear();
  mnCount = 0;
  cJQFindData* search = JQFindFirst((msDirectory.StdString() + msPattern.StdString()).c_str());
  if (!search) return false;
  // "." and ".." go in front whether the search gave them or not: a Windows search
  // gives them first, while this file system gives them wherever the folder holds them.
  bool sawDot = false, sawDotDot = false;
  do {
    const sint32 kind = search->mbDirectory ? kDirEntryDirectory : kDirEntryFile;
    if (search->mbDirectory && IsDotName(search->msName)) {
      sawDot = true;
      continue;
    } else if (search->mbDirectory && IsDotDotName(search->msName)) {
      sawDotDot = true;
      continue;
    }
    // The entry points back to this list for its folder, so it must not outlive the list.
    mEntries.push_back({this, std::move(search->msName), kind});  // the next entry assigns it afresh
    ++mnCount;
  } while (JQFindNext(search));
  JQFindClose(search);
  // With the pattern "*" the dot entries are added on request even if the search gave none; with a
  // narrower pattern they must have been found. Inserting ".." first and "." second leaves "." at
  // the front.
  const bool everything = msPattern == "*";
  if (mbIncludeDotDot && (sawDotDot || everything)) {
    mEntries.insert(mEntries.begin(), {this, cJQString(".."), kDirEntryDirectory});
    ++mnCount;
  }
  if (mbIncludeDot && (sawDot || everything)) {
    mEntries.insert(mEntries.begin(), {this, cJQString("."), kDirEntryDirectory});
    ++mnCount;
  }
  return true;
}

cJQDirectoryEntry* cJQDirectoryList::GetEntry(sint32 index) {
  if (index < 0 || index >= mnCount) return nullptr;
  return &mEntries[size_t(index)];
}

bool cJQDirectoryList::HasEntryNamed(const char* name) const {
  for (const auto& entry : mEntries) {
    if (entry.msName == name) return true;
  }
  return false;
}

void cJQDirectoryList::GetEntryPath(const cJQDirectoryEntry& entry, cIJQString& out) {
  cJQString path;
  // The folder is the owner's present one, so after SetDirectory without a rescan the old entries
  // would be joined to the new folder.
  if (entry.mpOwner) path = entry.mpOwner->msDirectory;
  path += entry.msName;
  out.Assign(path);
}

bool cJQDirectoryList::ListNames(std::vector<cJQString>& out, uint32 flags) {
  cJQFindData* search = JQFindFirst((msDirectory.StdString() + msPattern.StdString()).c_str());
  if (!search) return false;
  // Names are appended to what out already holds. With two names there before, start is 2, so "."
  // ends up at index 2 and ".." at 3, behind the caller's own names.
  const size_t start = out.size();
  bool sawDot = false, sawDotDot = false;
  do {
    if (search->mbDirectory && IsDotName(search->msName)) {
      sawDot = true;  // put in front below, as in Scan
    } else if (search->mbDirectory && IsDotDotName(search->msName)) {
      sawDotDot = true;
    } else if (search->mbDirectory ? (flags & kDirListDirectories) : (flags & kDirListFiles)) {
      out.push_back(search->msName);
    }
  } while (JQFindNext(search));
  JQFindClose(search);
  const bool everything = msPattern == "*";
  if ((flags & kDirListDotDot) && (sawDotDot || everything)) out.insert(out.begin() + start, cJQString(".."));
  if ((flags & kDirListDot) && (sawDot || everything)) out.insert(out.begin() + start, cJQString("."));
  return true;
}

bool cJQDirectoryList::GetFiles(std::vector<cJQString>& out) { return ListNames(out, kDirListFiles); }

bool cJQDirectoryList::GetDirectories(std::vector<cJQString>& out, uint32 dotFlags) {
  // Only the two low bits of the caller's flags pass, so no other listing flag can slip in.
  return ListNames(out, (dotFlags & 3) | kDirListDirectories);
}

// Walks the tree depth first, adding a folder's files before those of its subfolders. The list
// object itself is moved from folder to folder, so afterwards it stands at the last folder
// visited, not at the starting one.
bool cJQDirectoryList::CollectFiles(const char* directory, std::vector<cJQString>& out, bool includeTopLevel) {
  ++mnDepth;
  SetDirectory(directory, true);
  // The nested calls overwrite msDirectory, so this level keeps its own copy for building paths.
  const std::string folder = msDirectory.StdString();
  // mnDepth grows with each nested call, which lets files of subfolders in even when those of the
  // top folder are left out.
  if (includeTopLevel || mnDepth > 1) {
    std::vector<cJQString> files;
    GetFiles(files);
    for (const auto& name : files)
      if (IsReachableName(name)) out.push_back(cJQString((folder + name.StdString()).c_str()));
  }
  const cJQString pattern = msPattern;
  // The pattern is meant for files: "*.txt" would hide most subfolders. It is put back before the
  // recursion, so that deeper levels filter their files by it again.
  msPattern = "*";
  std::vector<cJQString> folders;
  GetDirectories(folders, 0);  // links are no directories: never followed
  msPattern = pattern;
  for (const auto& name : folders) {
    if (!IsReachableName(name)) continue;
    CollectFiles((folder + name.StdString() + kJQPathSeparator).c_str(), out, includeTopLevel);
  }
  --mnDepth;
  return true;
}

// ---------------------------------------------------------------- tree functions

bool DirectoryExists(const cIJQString& path) {
  // Existence is tested by starting a search inside the folder, so a folder that cannot be
  // searched counts as missing.
  cJQFindData* search = JQFindFirst((WithSeparator(path.ToChar()) + "*").c_str());
  if (!search) return false;
  JQFindClose(search);
  return true;
}

bool PathHasMatch(const cIJQString& pattern) {
  cJQFindData* search = JQFindFirst(pattern.ToChar());
  if (!search) return false;
  JQFindClose(search);
  return true;
}

bool CreateDirectoryPath(const cIJQString& path) {
  if (path.Length() == 0) return false;
  const std::string full = WithSeparator(path.ToChar());
  size_t index = 0;
  if (full.size() > 2 && full[0] == '\\' && full[1] == '\\' && full[2] != '\\') {
    // A network path: "\\server\" is taken over without a test.
    const size_t third = full.find_first_of("\\/", 2);
    // Skips past the server name, so for "\\server\share\dir" the first prefix tested is
    // "\\server\share\".
    index = third == std::string::npos ? full.size() : third + 1;
  }
  std::vector<std::string> created;
  // Each separator ends one prefix: "/a/b" was extended to "/a/b/", so "/a/" and then "/a/b/" are
  // tested and created if missing. The leading separator alone is skipped.
  for (; index < full.size(); ++index) {
    if (!JQIsPathSeparator(full[index])) continue;
    const std::string prefix = full.substr(0, index + 1);
    if (index == 0 || DirectoryExists(cJQString(prefix.c_str()))) continue;
    // Something else may create the folder between the test and this call; that counts as success
    // if a folder is really there.
    if (!nJQWin::CreateDirectoryA(prefix.c_str(), nullptr) &&
        !(nJQWin::GetLastError() == nJQWin::ERROR_ALREADY_EXISTS && DirectoryExists(cJQString(prefix.c_str())))) {
      const uint32 error = nJQWin::GetLastError();
      // The folders made so far are removed deepest first, since a parent can go only once it is
      // empty. The error code is saved around this because the removals may change it.
      for (auto it = created.rbegin(); it != created.rend(); ++it) nJQWin::RemoveDirectoryA(it->c_str());
      nJQWin::SetLastError(error);
      return false;
    }
    created.push_back(prefix);
  }
  return true;
}

bool EnsureDirectoryExists(const cIJQString& path) {
  return DirectoryExists(path) || CreateDirectoryPath(path);
}

bool RemoveDirectoryTree(const cIJQString& path, bool recursive) {
  if (IsRootOrEmpty(path) || IsLink(path)) return false;
  const std::string folder = WithSeparator(path.ToChar());
  // An empty folder is gone with this one call, and only a failure leads on to emptying it.
  if (nJQWin::RemoveDirectoryA(folder.c_str())) return true;
  if (!recursive) return false;
  const uint32 error = nJQWin::GetLastError();
  // Emptying the folder cannot cure these errors, so nothing inside is touched.
  if (error == nJQWin::ERROR_FILE_NOT_FOUND || error == nJQWin::ERROR_PATH_NOT_FOUND ||
      error == nJQWin::ERROR_WRITE_PROTECT || !DirectoryExists(path)) {
    return false;
  }
  std::vector<sEntry> entries;
  uint32 unreachable = 0;
  ListFolder(folder, entries, unreachable);
  // Subfolders go before files, and the first failure stops the work; what was removed until then
  // stays removed.
  for (const auto& entry : entries) {
    if (entry.directory && !RemoveDirectoryTree(cJQString((folder + entry.name.StdString()).c_str()), true)) {
      return false;
    }
  }
  for (const auto& entry : entries) {
    // Links are removed themselves, never what they point to.
    if (!entry.directory && !JQDeleteFile(cJQString((folder + entry.name.StdString()).c_str()))) return false;
  }
  // An entry left alone keeps the folder.
  return unreachable == 0 && nJQWin::RemoveDirectoryA(folder.c_str()) != 0;
}

bool CopyDirectoryTree(const cIJQString& source, const cIJQString& target, bool overwrite) {
  if (IsRootOrEmpty(source) || IsLink(source) || target.Length() == 0) return false;
  cJQString from(source), to(target);
  JQNormalizeDirectoryPath(from, kJQPathSeparator);
  JQNormalizeDirectoryPath(to, kJQPathSeparator);
  std::vector<sEntry> entries;
  uint32 unreachable = 0;
  if (!ListFolder(from.StdString(), entries, unreachable)) return false;
  // A source folder without entries counts as copied, and no target folder is made for it.
  if (entries.empty()) return unreachable == 0;
  bool ok = EnsureDirectoryExists(to) && unreachable == 0;
  for (const auto& entry : entries) {
    if (entry.link) continue;  // never followed, so not copied
    const cJQString s((from.StdString() + entry.name.StdString()).c_str());
    const cJQString t((to.StdString() + entry.name.StdString()).c_str());
    if (entry.directory) {
      // The call stands before "&& ok" so that it runs even after an earlier failure: one bad
      // entry makes the result false but does not stop the rest from being copied.
      ok = CopyDirectoryTree(s, t, overwrite) && ok;
    } else {
      ok = JQCopyFile(s, t, overwrite) && ok;
    }
  }
  return ok;
}

bool SetAttributesInTree(const cIJQString& path, uint32 request, bool set) {
  if (IsRootOrEmpty(path) || IsLink(path)) return false;
  cJQString folder(path);
  JQNormalizeDirectoryPath(folder, kJQPathSeparator);
  std::vector<sEntry> entries;
  uint32 unreachable = 0;
  if (!ListFolder(folder.StdString(), entries, unreachable)) return false;
  bool ok = unreachable == 0;
  for (const auto& entry : entries) {
    if (entry.link) continue;
    const cJQString child((folder.StdString() + entry.name.StdString()).c_str());
    // Only files get the attribute change; folders are just walked through. As in the copy, the
    // call comes first so that a failure does not skip later entries.
    ok = (entry.directory ? SetAttributesInTree(child, request, set) : JQSetFileAttributes(child, request, set)) && ok;
  }
  return ok;
}

bool ListLogicalDrives(std::vector<cJQString>& names, std::vector<sint32>& types) {
  // The two lists run in parallel, with types[i] belonging to names[i], so both are emptied
  // together. The single root "/" stands as one fixed drive.
  names.clear();
  types.clear();
  names.push_back(cJQString("/"));
  types.push_back(kDriveTypeFixed);
  return true;
}
