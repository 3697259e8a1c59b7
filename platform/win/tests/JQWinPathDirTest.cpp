/*
 * Checks path resolving, folder creation and removal, file searches, change notifications and
 * volume information on a file system where letter case counts. Tests make entries in one
 * spelling, ask for them in another, and compare the spelling, result code or last error that
 * comes back. Win puts paths into backslash form, and List runs a whole search to its end for the
 * search tests. The last error is read directly after the call that sets it, since a later call
 * may overwrite it.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "platform/win/JQWinFile.h"
#include "platform/win/JQWinPath.h"
#include "platform/win/JQWinSync.h"
#include "platform/win/tests/JQWinTestUtil.h"

using namespace nJQWin;
using nJQWinTest::cTempDir;
using nJQWinTest::WriteText;

namespace {

// Turns every slash around, those of the temporary folder's own path included, so the call under
// test gets no forward slash at all.
std::string Win(std::string p) {
  std::replace(p.begin(), p.end(), '/', '\\');
  return p;
}

TEST(Resolver, FindsTheRealSpellingWhateverTheCaseAndSeparators) {
  cTempDir dir;
  mkdir((dir / "Res").c_str(), 0755);
  mkdir((dir / "Res/Config").c_str(), 0755);
  WriteText(dir / "Res/Config/GlobalProps.XML", "x");
  std::string out;
  EXPECT_EQ(JQResolvePath(Win(dir / "res\\CONFIG\\globalprops.xml").c_str(), out), kJQResolveFound);
  EXPECT_EQ(out, dir / "Res/Config/GlobalProps.XML");
  // Doubled separators shrink to one, while the trailing one is kept: "RES//config/" comes out as
  // "Res/Config/".
  EXPECT_EQ(JQResolvePath((dir / "RES//config/").c_str(), out), kJQResolveFound);
  EXPECT_EQ(out, dir / "Res/Config/");

  // Only the last part may be missing for kJQResolveParentFound. With "res/nothing/New.txt" the
  // gap is a folder on the way, which gives kJQResolvePathNotFound, as the empty path does.
  EXPECT_EQ(JQResolvePath((dir / "res/config/New.txt").c_str(), out), kJQResolveParentFound);
  EXPECT_EQ(out, dir / "Res/Config/New.txt") << "a new name keeps its case inside the real folder";
  EXPECT_EQ(JQResolvePath((dir / "res/nothing/New.txt").c_str(), out), kJQResolvePathNotFound);
  EXPECT_EQ(JQResolvePath("", out), kJQResolvePathNotFound);
}

// A file in the middle of a path is no folder: nothing below it can exist or be made,
// whatever the letter case it is named in.
TEST(Resolver, AFileOnTheWayIsAMissingFolder) {
  cTempDir dir;
  mkdir((dir / "Res").c_str(), 0755);
  WriteText(dir / "Res/Pack.dat", "x");
  std::string out;
  // The file is named exactly, in another case, and two levels above the end of the path; each
  // form must fail alike.
  for (const char* path : {"Res/Pack.dat/new.txt", "res/PACK.DAT/new.txt", "Res/Pack.dat/sub/new.txt"}) {
    EXPECT_EQ(JQResolvePath((dir / path).c_str(), out), kJQResolvePathNotFound) << path;
    EXPECT_EQ(GetFileAttributesA((dir / path).c_str()), INVALID_FILE_ATTRIBUTES) << path;
    // The error has to be "path not found" and not "file not found", because it is the folder part
    // that is unusable.
    EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND) << path;
  }
  EXPECT_EQ(JQResolvePath((dir / "res/new.txt").c_str(), out), kJQResolveParentFound) << "a real folder";
}

TEST(Resolver, SeesEntriesMadeAfterAnEarlierLookupOfTheFolder) {
  cTempDir dir;
  std::string out;
  // This lookup reads the folder while the file is absent. What it learned must not hide the file
  // made next, nor keep it alive after the unlink.
  EXPECT_EQ(JQResolvePath((dir / "LATE.txt").c_str(), out), kJQResolveParentFound);
  WriteText(dir / "late.TXT", "x");
  EXPECT_EQ(JQResolvePath((dir / "LATE.txt").c_str(), out), kJQResolveFound);
  EXPECT_EQ(out, dir / "late.TXT");
  unlink((dir / "late.TXT").c_str());
  EXPECT_EQ(JQResolvePath((dir / "LATE.txt").c_str(), out), kJQResolveParentFound);
}

TEST(Resolver, FoldsLettersBeyondAscii) {
  // The two cases of the letter differ in their second byte, C3 89 against C3 A9, so folding A to
  // Z alone would call these names different.
  EXPECT_TRUE(JQNamesEqualNoCase("\xC3\x89t\xC3\xA9.TXT", "\xC3\xA9T\xC3\x89.txt"));  // Été / éTÉ
  EXPECT_TRUE(JQNamesEqualNoCase("\xD0\x94\xD0\xBE\xD0\xBC", "\xD0\xB4\xD0\x9E\xD0\x9C"));  // Дом / дОМ
  // A name that is only the beginning of the other is not equal to it.
  EXPECT_FALSE(JQNamesEqualNoCase("a.txt", "a.tx"));
}

// Names of stray bytes (valid on Linux, not UTF-8) are compared as the bytes they are:
// an over-long form of a letter is not that letter, so a file named so is never taken
// for the plain name, nor listed for a pattern of it.
TEST(Resolver, OverlongBytesInANameAreNotTheLetterTheyEncode) {
  EXPECT_FALSE(JQNamesEqualNoCase("\xC1\xA1.txt", "a.txt"));   // 'a' in two bytes
  EXPECT_FALSE(JQNamesEqualNoCase("\xE0\x81\xA1", "A"));       // 'a' in three
  // Decoded as a NUL, C0 80 would end the first name after its "x" and make the two look equal.
  EXPECT_FALSE(JQNamesEqualNoCase("x\xC0\x80y", "x"));          // NUL in two
  // The stray bytes still equal themselves, and the plain letters around them fold as usual.
  EXPECT_TRUE(JQNamesEqualNoCase("\xC1\xA1.TXT", "\xC1\xA1.txt"));

  cTempDir dir;
  WriteText(dir / "\xC1\xA1.txt", "stray");
  std::string out;
  // kJQResolveParentFound means the folder is there but no such entry, so the stray name was not
  // taken for "a.txt".
  EXPECT_EQ(JQResolvePath((dir / "A.TXT").c_str(), out), kJQResolveParentFound);
  EXPECT_EQ(CreateFileA((dir / "a.txt").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr),
            INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  WIN32_FIND_DATAA fd;
  EXPECT_EQ(FindFirstFileA((dir / "a*").c_str(), &fd), INVALID_HANDLE_VALUE);
  // The star takes any bytes, so this pattern does reach the file, and its name must come back
  // byte for byte.
  HANDLE h = FindFirstFileA((dir / "*.TXT").c_str(), &fd);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_STREQ(fd.cFileName, "\xC1\xA1.txt");
  FindClose(h);
}

TEST(Directories, CreateWithParentsAndRemoveOnlyWhenEmpty) {
  cTempDir dir;
  std::string deep = dir / "a/b/c";
  // CreateDirectoryA makes the last part only, and "a/b" is not there yet; SHCreateDirectoryExA
  // below makes the parents too.
  EXPECT_FALSE(CreateDirectoryA(deep.c_str(), nullptr));
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
  EXPECT_EQ(SHCreateDirectoryExA(nullptr, Win(deep).c_str(), nullptr), static_cast<int>(ERROR_SUCCESS));
  EXPECT_TRUE(nJQWinTest::Exists(deep));
  // "A/B/C" must resolve to the existing "a/b/c"; a lookup by exact case would build a second tree
  // beside it.
  EXPECT_EQ(SHCreateDirectoryExA(nullptr, (dir / "A/B/C").c_str(), nullptr), static_cast<int>(ERROR_ALREADY_EXISTS));
  EXPECT_FALSE(CreateDirectoryA((dir / "A/b").c_str(), nullptr));
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);

  WriteText(dir / "a/file", "x");
  EXPECT_EQ(SHCreateDirectoryExA(nullptr, (dir / "a/file/sub").c_str(), nullptr), static_cast<int>(ERROR_PATH_NOT_FOUND));
  // At this point "a" still holds the folder "b" and the file, so it must stay.
  EXPECT_FALSE(RemoveDirectoryA((dir / "a").c_str()));
  EXPECT_EQ(GetLastError(), ERROR_DIR_NOT_EMPTY);
  // A file is refused with an error of its own, apart from that for a folder with contents.
  EXPECT_FALSE(RemoveDirectoryA((dir / "a/file").c_str()));
  EXPECT_EQ(GetLastError(), ERROR_DIRECTORY);
  EXPECT_TRUE(RemoveDirectoryA((dir / "A/B/C").c_str()));
  EXPECT_FALSE(nJQWinTest::Exists(deep));
}

// Returns the names in the order the search delivers them, or an empty list when it cannot start.
// If attrs is given, its entry i belongs to name i.
std::vector<std::string> List(const std::string& pattern, std::vector<DWORD>* attrs = nullptr) {
  std::vector<std::string> names;
  WIN32_FIND_DATAA fd;
  HANDLE h = FindFirstFileA(pattern.c_str(), &fd);
  if (h == INVALID_HANDLE_VALUE) return names;
  // FindFirstFileA has already filled in the first entry, so it is stored before FindNextFileA is
  // asked for another.
  do {
    names.push_back(fd.cFileName);
    if (attrs) attrs->push_back(fd.dwFileAttributes);
  } while (FindNextFileA(h, &fd));
  // Shows that the search ran out of entries instead of failing midway; it has to be read before
  // FindClose.
  EXPECT_EQ(GetLastError(), ERROR_NO_MORE_FILES);
  FindClose(h);
  return names;
}

TEST(Search, PatternsMatchWithoutCaseAndIncludeDotEntries) {
  cTempDir dir;
  WriteText(dir / "One.TXT", "1");
  WriteText(dir / "two.txt", "22");
  WriteText(dir / "noext", "");
  mkdir((dir / "Sub").c_str(), 0755);

  auto all = List(dir / "*");
  // A search promises no order, so the names are sorted by byte value: dots first, then capitals,
  // then small letters, which puts "Sub" before "noext".
  std::sort(all.begin(), all.end());
  EXPECT_EQ(all, (std::vector<std::string>{".", "..", "One.TXT", "Sub", "noext", "two.txt"}));
  auto starDotStar = List(Win(dir / "*.*"));
  EXPECT_EQ(starDotStar.size(), all.size()) << "*.* matches names without a dot too";

  auto txt = List(dir / "*.txt");
  std::sort(txt.begin(), txt.end());
  EXPECT_EQ(txt, (std::vector<std::string>{"One.TXT", "two.txt"}));
  EXPECT_EQ(List(dir / "t?o.*"), (std::vector<std::string>{"two.txt"}));
  EXPECT_EQ(List(dir / "ONE.txt"), (std::vector<std::string>{"One.TXT"})) << "a plain name finds that entry";

  std::vector<DWORD> attrs;
  auto sub = List(dir / "s*", &attrs);
  ASSERT_EQ(sub.size(), 1u);
  EXPECT_TRUE(attrs[0] & FILE_ATTRIBUTE_DIRECTORY);

  WIN32_FIND_DATAA fd;
  // No match in an existing folder and a folder that does not exist are told apart by the error
  // alone.
  EXPECT_EQ(FindFirstFileA((dir / "*.none").c_str(), &fd), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(FindFirstFileA((dir / "missing/*").c_str(), &fd), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
  HANDLE h = FindFirstFileA((dir / "two.txt").c_str(), &fd);
  EXPECT_EQ(fd.nFileSizeLow, 2u);
  FindClose(h);
}

// '?' stands for one character, also one that takes several bytes in UTF-8, and a
// name pattern ending in ".*" finds the name without any extension too, as "*.*" does.
TEST(Search, QuestionMarksAreCharactersAndADotStarMayMatchNothing) {
  cTempDir dir;
  // The first name has three characters before its dot but five bytes. The last three names end in
  // bytes that are not valid UTF-8.
  for (const char* name : {"\xC3\xA9t\xC3\xA9.txt", "a.txt", "Brick", "Brick.bmp", "Bricks.bmp", "x\xE2\x82\xAC",
                           "o\xC0\xAF", "q\xE0\x80\xAF", "u\xFF\xFE"})
    WriteText(dir / name, "");
  struct sCase {
    const char* pattern;
    std::vector<std::string> names;
  };
  // "?.txt" finds only "a.txt", as the accented name has three characters there. "brick.*" leaves
  // out "Bricks.bmp", whose "s" stands where the dot or the end should be, while "Brick*.*" takes
  // all three. "o?" finds nothing because two stray bytes need two question marks.
  const sCase cases[] = {
      {"?.txt", {"a.txt"}},
      {"?T\xC3\x89.*", {"\xC3\xA9t\xC3\xA9.txt"}},
      {"?t?.TXT", {"\xC3\xA9t\xC3\xA9.txt"}},
      {"*?.txt", {"a.txt", "\xC3\xA9t\xC3\xA9.txt"}},
      {"x?", {"x\xE2\x82\xAC"}},
      // Bytes that are no UTF-8 (over-long forms among them) are one character each.
      {"o??", {"o\xC0\xAF"}},
      {"o?", {}},
      {"q???", {"q\xE0\x80\xAF"}},
      {"u??", {"u\xFF\xFE"}},
      {"brick.*", {"Brick", "Brick.bmp"}},
      {"Brick*.*", {"Brick", "Brick.bmp", "Bricks.bmp"}},
      {"*.bmp", {"Brick.bmp", "Bricks.bmp"}},
      {"Brick.b*", {"Brick.bmp"}},
  };
  for (const auto& c : cases) {
    auto found = List(dir / c.pattern);
    // Both sides are sorted, as neither the folder's order nor the order in the table matters.
    std::sort(found.begin(), found.end());
    auto want = c.names;
    std::sort(want.begin(), want.end());
    EXPECT_EQ(found, want) << c.pattern;
  }
}

TEST(Search, SymbolicLinksAreReportedNotFollowed) {
  cTempDir dir;
  mkdir((dir / "real").c_str(), 0755);
  WriteText(dir / "real/inside", "x");
  ASSERT_EQ(symlink((dir / "real").c_str(), (dir / "link").c_str()), 0);
  // The target "gone" is never made, so this link can be reported only by looking at the link
  // itself.
  ASSERT_EQ(symlink((dir / "gone").c_str(), (dir / "dangling").c_str()), 0);
  std::vector<DWORD> attrs;
  auto names = List(dir / "*", &attrs);
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] == "link" || names[i] == "dangling") {
      EXPECT_TRUE(attrs[i] & FILE_ATTRIBUTE_REPARSE_POINT) << names[i];
      // Code that descends into whatever has the directory bit would otherwise leave the tree
      // through a link, or run in circles.
      EXPECT_FALSE(attrs[i] & FILE_ATTRIBUTE_DIRECTORY) << names[i] << " must not look like a folder";
    }
  }
  // An exact comparison: the reparse point bit stands alone, although the target is a folder.
  EXPECT_EQ(GetFileAttributesA((dir / "link").c_str()), FILE_ATTRIBUTE_REPARSE_POINT);
  // Deleting the link removes the link only.
  EXPECT_TRUE(DeleteFileA((dir / "link").c_str()));
  // Had the deletion gone through the link, the target or its contents would have suffered.
  EXPECT_TRUE(nJQWinTest::Exists(dir / "real/inside"));
}

// The names-and-kinds search gives what the full search gives: the same entries in the
// same order, the same folder and link kinds, the same errors.
TEST(Search, NameSearchAgreesWithTheFullSearch) {
  cTempDir dir;
  WriteText(dir / "One.TXT", "1");
  WriteText(dir / "two.txt", "22");
  WriteText(dir / "\xc3\x84rger.Txt", "3");  // "Ärger.Txt": folded beyond ASCII
  WriteText(dir / "bad\xff.txt", "4");        // not UTF-8: matched byte for byte
  mkdir((dir / "Sub.txt").c_str(), 0755);
  ASSERT_EQ(symlink((dir / "Sub.txt").c_str(), (dir / "link.txt").c_str()), 0);
  ASSERT_EQ(symlink((dir / "gone").c_str(), (dir / "dangling").c_str()), 0);
  // A hidden entry must still be listed by both searches, and it is part of the counts below.
  SetFileAttributesA((dir / "two.txt").c_str(), FILE_ATTRIBUTE_HIDDEN);

  struct sFound {
    std::string name;
    bool directory, link;
    bool operator==(const sFound&) const = default;
  };
  // Both lambdas take the last error straight after the first call and reduce each entry to name,
  // folder and link, so the results can be compared directly.
  const auto full = [](const std::string& pattern, DWORD* error) {
    std::vector<sFound> out;
    WIN32_FIND_DATAA fd;
    HANDLE h = FindFirstFileA(pattern.c_str(), &fd);
    *error = GetLastError();
    if (h == INVALID_HANDLE_VALUE) return out;
    do {
      out.push_back({fd.cFileName, (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0,
                     (fd.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0});
    } while (FindNextFileA(h, &fd));
    FindClose(h);
    return out;
  };
  const auto names = [](const std::string& pattern, DWORD* error) {
    std::vector<sFound> out;
    sJQFindName found;
    HANDLE h = JQFindFirstName(pattern.c_str(), &found);
    *error = GetLastError();
    if (h == INVALID_HANDLE_VALUE) return out;
    do {
      out.push_back({found.name, found.directory != 0, found.link != 0});
    } while (JQFindNextName(h, &found));
    EXPECT_EQ(GetLastError(), ERROR_NO_MORE_FILES);
    FindClose(h);
    return out;
  };
  // The count guards against both searches being wrong in the same way. "*" gives 9: the two dot
  // entries and the seven made above. "*.TXT" gives 6, losing the dot entries and "dangling".
  const struct {
    std::string pattern;
    size_t count;
  } cases[] = {
      {dir / "*", 9},           {Win(dir / "*.*"), 9},           {dir / "*.TXT", 6},
      {dir / "\xc3\xa4*", 1},   {dir / "bad\xff*", 1},         {dir / "t?o.*", 1},
      {dir / "SUB.TXT", 1},     {dir / "LINK.txt", 1},          {dir / "dangling", 1},
      {dir / "*.none", 0},      {dir / "missing/*", 0},         {dir / "", 0},
  };
  for (const auto& c : cases) {
    DWORD fullError = 0, nameError = 0;
    const std::vector<sFound> expected = full(c.pattern, &fullError);
    const std::vector<sFound> got = names(c.pattern, &nameError);
    EXPECT_EQ(got.size(), c.count) << c.pattern;
    // Compared unsorted, so the order of the entries must agree as well.
    EXPECT_TRUE(got == expected) << c.pattern;
    // The errors are compared only when nothing was found, since a successful call need not set
    // the last error.
    if (c.count == 0) {
      EXPECT_EQ(nameError, fullError) << c.pattern;
    }
  }
  DWORD error = 0;
  const std::vector<sFound> sub = names(dir / "sub.txt", &error);
  ASSERT_EQ(sub.size(), 1u);
  EXPECT_EQ(sub[0], (sFound{"Sub.txt", true, false}));
  const std::vector<sFound> link = names(dir / "link.TXT", &error);
  ASSERT_EQ(link.size(), 1u);
  EXPECT_EQ(link[0], (sFound{"link.txt", false, true})) << "a link to a folder is no folder";
  // A null pattern must be turned down with an error before anything is searched.
  EXPECT_EQ(JQFindFirstName(nullptr, nullptr), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST(ChangeNotification, SignalsOnAChangeOfTheAskedKindAndRearms) {
  cTempDir dir;
  mkdir((dir / "sub").c_str(), 0755);
  // A manual-reset event, unset at first; it stays quiet until the end of the test.
  HANDLE stop = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  HANDLE change = FindFirstChangeNotificationA(dir.Path().c_str(), TRUE, FILE_NOTIFY_CHANGE_FILE_NAME);
  ASSERT_NE(change, INVALID_HANDLE_VALUE);
  // When both are signalled, a wait for either reports the lower index, so the change handle comes
  // first.
  HANDLE both[2] = {change, stop};
  EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, 20), WAIT_TIMEOUT);
  WriteText(dir / "sub/new.txt", "x");  // inside the subtree
  // The 3000 ms are only an upper limit; the wait returns as soon as the change is reported.
  EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, 3000), WAIT_OBJECT_0);
  EXPECT_TRUE(FindNextChangeNotification(change));
  // Let the creation's trailing events settle, then re-arm and see quiet.
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  // Takes up a signal left over from the creation without waiting; the call after it arms the
  // handle again, so that the next wait starts from quiet.
  WaitForSingleObject(change, 0);
  FindNextChangeNotification(change);
  EXPECT_EQ(WaitForSingleObject(change, 30), WAIT_TIMEOUT);
  SetEvent(stop);
  // Index 1 proves more than that the event was set: a signalled change handle would have won with
  // index 0.
  EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, 1000), WAIT_OBJECT_0 + 1);
  EXPECT_TRUE(FindCloseChangeNotification(change));

  EXPECT_EQ(FindFirstChangeNotificationA((dir / "missing").c_str(), FALSE, FILE_NOTIFY_CHANGE_FILE_NAME),
            INVALID_HANDLE_VALUE);
  // A filter of 0 asks for no kind of change at all and is refused as a bad parameter, even though
  // the folder exists.
  EXPECT_EQ(FindFirstChangeNotificationA(dir.Path().c_str(), FALSE, 0), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  CloseHandle(stop);
}

// A folder named through a symbolic link (a data folder kept elsewhere) is watched
// as the folder it names, its subfolders too.
TEST(ChangeNotification, WatchesAFolderNamedThroughALink) {
  cTempDir dir;
  ASSERT_EQ(mkdir((dir / "Real").c_str(), 0755), 0);
  ASSERT_EQ(mkdir((dir / "Real/sub").c_str(), 0755), 0);
  // The link's target is relative, so it is looked up from the folder holding the link.
  ASSERT_EQ(symlink("Real", (dir / "Data").c_str()), 0);
  // The lower-case "data" makes the call find the link's real spelling before it can follow it.
  HANDLE change = FindFirstChangeNotificationA((dir / "data").c_str(), TRUE, FILE_NOTIFY_CHANGE_FILE_NAME);
  ASSERT_NE(change, INVALID_HANDLE_VALUE) << GetLastError();
  EXPECT_EQ(WaitForSingleObject(change, 20), WAIT_TIMEOUT);
  // Written through the real path and one level down, so the watch must be on the target folder
  // and its subtree, not on the link.
  WriteText(dir / "Real/sub/new.txt", "x");
  EXPECT_EQ(WaitForSingleObject(change, 3000), WAIT_OBJECT_0);
  EXPECT_TRUE(FindCloseChangeNotification(change));
}

}  // namespace

namespace {
TEST(Volume, NativeFileSystemsReportTheNameWhoseFolderTimesAreTrusted) {
  nJQWinTest::cTempDir dir;
  char fs[64] = {};
  DWORD maxComponent = 0;
  // Parts of the answer that are not wanted are passed as null; the call must still succeed.
  ASSERT_TRUE(GetVolumeInformationA(dir.Path().c_str(), nullptr, 0, nullptr, &maxComponent, nullptr, fs, sizeof fs));
  EXPECT_GE(maxComponent, 255u);
  // The name depends on where the temporary folder lives, so the test asks only that there is one.
  EXPECT_FALSE(std::string(fs).empty());
  char procFs[64] = {};
  // /proc is made up by the kernel and holds no stored files, which makes it a handy example of a
  // file system that must not be reported as "NTFS".
  ASSERT_TRUE(GetVolumeInformationA("/proc", nullptr, 0, nullptr, nullptr, nullptr, procFs, sizeof procFs));
  EXPECT_STRNE(procFs, "NTFS") << "a pseudo file system is not trusted";
}
}  // namespace
