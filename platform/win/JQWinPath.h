#pragma once
// The case-insensitive path resolver.
//
// Game data copied from Windows differs in letter case from the names the program
// asks for. JQResolvePath turns a path with '\' or '/' separators into the real
// on-disk spelling: each part is taken as given when it exists, else the folder is
// searched for a name equal without regard to case (ASCII and UTF-8 simple case
// folding). Folder listings are cached per folder and refreshed when the folder
// changes (its modification time moves). A path whose parts are all in cached listings
// resolves from them and is confirmed with one stat (two when the listings spell it
// otherwise: an entry of the exact spelling wins); only a part the listings lack (or
// an answer the disk does not confirm) makes the careful walk that stats every part.
#include <sys/stat.h>

#include <string>

namespace nJQWin {

enum eJQResolveResult {
  kJQResolveFound = 0,          // the whole path exists; out is its real spelling
  kJQResolveParentFound = 1,    // every folder exists; the last part does not (out keeps it as given)
  kJQResolvePathNotFound = 2,   // a folder on the way is missing or is a file (out is the path with '/' only)
};

// Resolves path (relative paths stay relative). Separators become '/', repeated
// separators collapse, a trailing separator is kept. "." and ".." parts are kept as
// they are (they exist in every folder).
eJQResolveResult JQResolvePath(const char* path, std::string& out);
// The same, also giving the lstat of the path found (filled when the answer is
// kJQResolveFound), which spares the caller a second look at the entry.
eJQResolveResult JQResolvePath(const char* path, std::string& out, struct stat* found);
// Separators to '/', without touching the disk.
std::string JQToPosixPath(const char* path);
// Drops every cached folder listing (tests; after bulk changes made outside the program).
void JQFlushPathCache();
// Drops the cached listing of one folder (and of every folder below it with
// `subtree`): the directory watcher calls it when it sees a change there.
void JQForgetFolderListings(const char* folder, bool subtree);
// Drops the cached listing of the folder holding the entry at `realPath` (its
// real spelling) and the entry's own: the program's own creations, deletions
// and renames call it, so the next look-up lists the folder again.
void JQForgetListingOf(const std::string& realPath);
// Case-insensitive comparison of two UTF-8 names (ASCII letters and the Latin-1,
// Latin Extended-A, Greek and Cyrillic letters of UTF-8 fold).
bool JQNamesEqualNoCase(const char* a, const char* b);
// The form JQNamesEqualNoCase compares: names equal without regard to case fold alike.
std::string JQFoldName(const char* name);

}  // namespace nJQWin
