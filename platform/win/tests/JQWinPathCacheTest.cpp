// The resolver's cached folder listings against changes made after they were taken.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <string>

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

}  // namespace
