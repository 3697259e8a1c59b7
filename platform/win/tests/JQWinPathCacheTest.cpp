// The resolver's cached folder listings against changes made after they were taken.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "platform/win/JQWinFile.h"
#include "platform/win/JQWinInternal.h"
#include "platform/win/JQWinPath.h"
#include "platform/win/tests/JQWinTestUtil.h"

using namespace nJQWin;
using nJQWinTest::cTempDir;

namespace {

TEST(PathCache, ListingsTakenEarlierNeverHideChanges) {
  cTempDir dir;
  ASSERT_EQ(::mkdir((dir / "Res").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir((dir / "Res/Catalog").c_str(), 0755), 0);
  std::ofstream(dir / "Res/Catalog/Old.PNG") << "x";
  std::string out;
  // Resolving in another case lists the folders on the way.
  ASSERT_EQ(JQResolvePath((dir / "res\\catalog\\old.png").c_str(), out), kJQResolveFound);
  EXPECT_EQ(out, dir / "Res/Catalog/Old.PNG");
  ASSERT_EQ(JQResolvePath((dir / "RES/CATALOG/OLD.png").c_str(), out), kJQResolveFound);  // from the listings

  // A file made after the listings were taken is found.
  std::ofstream(dir / "Res/Catalog/New.Png") << "y";
  EXPECT_EQ(JQResolvePath((dir / "res/catalog/NEW.PNG").c_str(), out), kJQResolveFound);
  EXPECT_EQ(out, dir / "Res/Catalog/New.Png");

  // A renamed folder is not found under its old name, and is under its new one.
  ASSERT_EQ(std::rename((dir / "Res/Catalog").c_str(), (dir / "Res/Shelf").c_str()), 0);
  EXPECT_EQ(JQResolvePath((dir / "res/catalog/old.png").c_str(), out), kJQResolvePathNotFound);
  EXPECT_EQ(JQResolvePath((dir / "res/SHELF/old.png").c_str(), out), kJQResolveFound);
  EXPECT_EQ(out, dir / "Res/Shelf/Old.PNG");

  // A removed file is no longer found; its folder still is.
  ASSERT_EQ(std::remove((dir / "Res/Shelf/Old.PNG").c_str()), 0);
  EXPECT_EQ(JQResolvePath((dir / "res/shelf/OLD.PNG").c_str(), out), kJQResolveParentFound);
  EXPECT_EQ(out, dir / "Res/Shelf/OLD.PNG");

  // Two names that differ only in case: the one given exactly wins.
  std::ofstream(dir / "Res/Shelf/twin") << "a";
  std::ofstream(dir / "Res/Shelf/TWIN") << "b";
  EXPECT_EQ(JQResolvePath((dir / "res/shelf/TWIN").c_str(), out), kJQResolveFound);
  EXPECT_EQ(out, dir / "Res/Shelf/TWIN");
  EXPECT_EQ(JQResolvePath((dir / "res/shelf/twin").c_str(), out), kJQResolveFound);
  EXPECT_EQ(out, dir / "Res/Shelf/twin");
}

// A listing holds "Map.txt"; "map.txt" is made beside it behind the program's back.
// The exact spelling is what a caller naming "map.txt" gets, and writing it leaves
// the listed file alone.
TEST(PathCache, AnEntryOfTheExactSpellingMadeAfterTheListingWins) {
  cTempDir dir;
  const std::string shelf = dir / "Shelf";
  ASSERT_EQ(::mkdir(shelf.c_str(), 0755), 0);
  std::ofstream(shelf + "/Map.txt") << "listed";
  std::string out;
  ASSERT_EQ(JQResolvePath((shelf + "/map.txt").c_str(), out), kJQResolveFound);  // lists the folder
  ASSERT_EQ(out, shelf + "/Map.txt");

  std::ofstream(shelf + "/map.txt") << "exact";
  ASSERT_EQ(JQResolvePath((shelf + "/map.txt").c_str(), out), kJQResolveFound);
  EXPECT_EQ(out, shelf + "/map.txt");
  ASSERT_EQ(JQResolvePath((shelf + "/Map.txt").c_str(), out), kJQResolveFound);
  EXPECT_EQ(out, shelf + "/Map.txt");

  HANDLE h = CreateFileA((shelf + "/map.txt").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  DWORD done = 0;
  ASSERT_TRUE(WriteFile(h, "new", 3, &done, nullptr));
  CloseHandle(h);
  EXPECT_EQ(nJQWinTest::ReadText(shelf + "/Map.txt"), "listed");
  EXPECT_EQ(nJQWinTest::ReadText(shelf + "/map.txt"), "new");
}

// Sets a folder's modification time back to a fixed old one, as a file system
// with coarse time stamps would leave it after a change in the same tick.
void SetOldTime(const std::string& folder) {
  const timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, folder.c_str(), old, 0), 0);
}

TEST(PathCache, ChangesThatLeaveTheFolderTimeAreSeenAfterTheWatcherOrTheProgramsOwnWrites) {
  cTempDir dir;
  const std::string shelf = dir / "Shelf";
  ASSERT_EQ(::mkdir(shelf.c_str(), 0755), 0);
  std::ofstream(shelf + "/A.txt") << "a";
  SetOldTime(shelf);
  std::string out;
  ASSERT_EQ(JQResolvePath((shelf + "/a.TXT").c_str(), out), kJQResolveFound);  // lists the folder

  // Made behind the program's back, the folder's time put back: the listing
  // cannot tell, until the directory watcher reports a change there.
  std::ofstream(shelf + "/B.txt") << "b";
  SetOldTime(shelf);
  EXPECT_EQ(JQResolvePath((shelf + "/b.TXT").c_str(), out), kJQResolveParentFound);
  JQForgetFolderListings(dir.Path().c_str(), true);
  ASSERT_EQ(JQResolvePath((shelf + "/b.TXT").c_str(), out), kJQResolveFound);
  EXPECT_EQ(out, shelf + "/B.txt");

  // The program's own creations, renames and removals drop the listing at once.
  HANDLE h = CreateFileA((shelf + "/C.txt").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  CloseHandle(h);
  SetOldTime(shelf);
  ASSERT_EQ(JQResolvePath((shelf + "/c.TXT").c_str(), out), kJQResolveFound);
  EXPECT_EQ(out, shelf + "/C.txt");
  ASSERT_TRUE(MoveFileA((shelf + "/C.txt").c_str(), (shelf + "/D.txt").c_str()));
  SetOldTime(shelf);
  ASSERT_EQ(JQResolvePath((shelf + "/d.TXT").c_str(), out), kJQResolveFound);
  EXPECT_EQ(out, shelf + "/D.txt");
  EXPECT_EQ(JQResolvePath((shelf + "/c.TXT").c_str(), out), kJQResolveParentFound);
  ASSERT_TRUE(CreateDirectoryA((shelf + "/Sub").c_str(), nullptr));
  SetOldTime(shelf);
  EXPECT_EQ(JQResolvePath((shelf + "/SUB").c_str(), out), kJQResolveFound);
  EXPECT_EQ(out, shelf + "/Sub");
}

// A folder made behind the program's back after its parent was listed: the
// parent's listing, older than the folder's time, is read again, so lookups
// below the new folder in any letter case are answered from the listings and
// not by the part-by-part walk every time.
TEST(PathCache, AFolderMadeAfterItsParentWasListedIsFoundFromTheListings) {
  cTempDir dir;
  const std::string res = dir / "Res";
  ASSERT_EQ(::mkdir(res.c_str(), 0755), 0);
  std::ofstream(res + "/Old.txt") << "a";
  SetOldTime(res);
  std::string out;
  ASSERT_EQ(JQResolvePath((dir / "res/OLD.TXT").c_str(), out), kJQResolveFound);  // lists the folders

  ASSERT_EQ(::mkdir((res + "/New").c_str(), 0755), 0);
  std::ofstream(res + "/New/File.txt") << "b";
  for (const char* path : {"Res/New/FILE.TXT", "res/NEW/file.txt", "RES/new/File.Txt"}) {
    SCOPED_TRACE(path);
    const uint64_t walks = detail::ResolverWalks();
    ASSERT_EQ(JQResolvePath((dir / path).c_str(), out), kJQResolveFound);
    EXPECT_EQ(out, res + "/New/File.txt");
    EXPECT_EQ(detail::ResolverWalks(), walks);
  }
}

}  // namespace
