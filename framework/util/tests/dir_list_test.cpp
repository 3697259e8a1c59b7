// Directory listing and tree operations, on temporary trees with a symbolic
// link loop.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "framework/core/JQString.h"
#include "framework/util/JQDirectoryList.h"
#include "framework/util/JQFileSystem.h"
#include "file_fixture.h"

using nJQTest::ReadAll;
using nJQTest::WriteAll;

namespace {
cJQString S(const std::string& text) { return cJQString(text.c_str()); }

std::vector<std::string> Names(cJQDirectoryList& list) {
  std::vector<std::string> names;
  for (sint32 i = 0; i < list.GetEntryCount(); ++i) names.push_back(list.GetEntry(i)->msName.StdString());
  return names;
}

// The file system promises no order of entries, so lists are sorted before they are compared.
std::vector<std::string> Sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}
}  // namespace

class DirList : public nJQTest::cTempFolderTest {
 protected:
  // tree/a.txt, tree/b.dat, tree/sub/c.txt, tree/sub/deep/d.txt, tree/loop -> tree
  void MakeTree() {
    // mkdir makes one level at a time, so parents come before their subfolders.
    ASSERT_EQ(::mkdir(Path("tree").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(Path("tree/sub").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(Path("tree/sub/deep").c_str(), 0755), 0);
    WriteAll(Path("tree/a.txt"), "a");
    WriteAll(Path("tree/b.dat"), "b");
    WriteAll(Path("tree/sub/c.txt"), "c");
    WriteAll(Path("tree/sub/deep/d.txt"), "d");
    // The link points back to the folder it lies in, so a walk that followed links would go round
    // in it.
    ASSERT_EQ(::symlink(Path("tree").c_str(), Path("tree/loop").c_str()), 0);
  }
};

// The last two constructor flags let "." and ".." into the list; with both false the other entries
// stay the same.
TEST_F(DirList, DotRules) {
  MakeTree();
  cJQDirectoryList both(Path("tree").c_str(), true, true, true);
  std::vector<std::string> names = Names(both);
  ASSERT_GE(names.size(), 2u);
  EXPECT_EQ(Sorted(names), Sorted({".", "..", "a.txt", "b.dat", "sub", "loop"}));
  // The folder is kept with a separator at its end, so a name can be appended directly.
  EXPECT_EQ(both.GetDirectory().StdString(), Path("tree/"));

  // Asking by name goes through the link and sees a folder, while the listing below reports the
  // same entry as a file.
  EXPECT_TRUE(JQCheckFileAttributes(S(Path("tree/loop")), kJQAttrDirectory));  // tested by name: a folder
  cJQDirectoryList none(Path("tree").c_str(), true, false, false);
  EXPECT_EQ(Sorted(Names(none)), Sorted({"a.txt", "b.dat", "sub", "loop"}));
  for (sint32 i = 0; i < none.GetEntryCount(); ++i) {
    const cJQDirectoryEntry* entry = none.GetEntry(i);
    // The link to a folder is listed as a file: it is never followed.
    EXPECT_EQ(entry->mnKind, entry->msName == "sub" ? kDirEntryDirectory : kDirEntryFile) << entry->msName.StdString();
  }

  cJQDirectoryList pattern(Path("tree").c_str(), false, true, true);
  // No call to Scan is needed here: after SetPattern with true the list holds the matches. The
  // pattern applies to "." and ".." too, which is why they are absent although both flags are set.
  pattern.SetPattern("*.txt", true);
  EXPECT_EQ(Names(pattern), std::vector<std::string>{"a.txt"});
  // An empty pattern means everything and is stored as "*".
  pattern.SetPattern("", false);
  EXPECT_EQ(pattern.GetPattern(), "*");

  // A folder that does not exist makes Scan fail and leaves an empty list.
  cJQDirectoryList missing(Path("nothing").c_str(), false);
  EXPECT_FALSE(missing.Scan());
  EXPECT_EQ(missing.GetEntryCount(), 0);
}

TEST_F(DirList, EntriesByIndex) {
  MakeTree();
  cJQDirectoryList list(Path("tree").c_str(), true);
  const sint32 count = list.GetEntryCount();
  // The four are a.txt, b.dat, sub and loop: the dot entries stay out unless asked for.
  ASSERT_EQ(count, 4);
  const std::vector<std::string> forward = Names(list);
  std::vector<std::string> backward;
  // Walks the indexes from the end, so that an answer depending on the entry asked for before
  // would show up as a different list.
  for (sint32 i = count - 1; i >= 0; --i) backward.push_back(list.GetEntry(i)->msName.StdString());
  std::reverse(backward.begin(), backward.end());
  EXPECT_EQ(forward, backward);
  EXPECT_NE(list.GetEntry(count - 1), nullptr);
  // An index outside the list, on either side, gives null.
  EXPECT_EQ(list.GetEntry(count), nullptr);
  EXPECT_EQ(list.GetEntry(-1), nullptr);
  EXPECT_EQ(list.GetEntry(2)->msName.StdString(), forward[2]);
  EXPECT_TRUE(list.HasEntryNamed("a.txt"));
  // Names are compared with regard to case.
  EXPECT_FALSE(list.HasEntryNamed("A.TXT"));
  cJQString path;
  // The call is static, so the entry alone has to carry the folder it was found in.
  cJQDirectoryList::GetEntryPath(*list.GetEntry(0), path);
  EXPECT_EQ(path.StdString(), Path("tree/") + forward[0]);
}

TEST_F(DirList, NamesAndCollectedFiles) {
  MakeTree();
  cJQDirectoryList list(Path("tree").c_str());
  std::vector<cJQString> files, folders, dots;
  EXPECT_TRUE(list.GetFiles(files));
  EXPECT_EQ(files.size(), 3u);  // a.txt, b.dat and the link
  EXPECT_TRUE(list.GetDirectories(folders, 0));
  ASSERT_EQ(folders.size(), 1u);
  EXPECT_EQ(folders[0], "sub");
  EXPECT_TRUE(list.ListNames(dots, kDirListDot | kDirListDotDot));
  EXPECT_EQ(dots.size(), 2u);

  std::vector<cJQString> collected;
  cJQDirectoryList walker;
  // The pattern filters files but not the folders to walk: "sub" does not match "*.txt", and c.txt
  // below it is still found.
  walker.SetPattern("*.txt", false);
  EXPECT_TRUE(walker.CollectFiles(Path("tree").c_str(), collected, true));
  std::vector<std::string> paths;
  for (const auto& p : collected) paths.push_back(p.StdString());
  // Files of a folder before those of its subfolders; the link loop is not followed.
  EXPECT_EQ(paths, (std::vector<std::string>{Path("tree/a.txt"), Path("tree/sub/c.txt"), Path("tree/sub/deep/d.txt")}));
  collected.clear();
  walker.CollectFiles(Path("tree").c_str(), collected, false);
  EXPECT_EQ(collected.size(), 2u);
}

TEST_F(DirList, CreateWithRollback) {
  EXPECT_FALSE(CreateDirectoryPath(S("")));
  // Three missing levels are made in one call, and a separator at the end of an existing path does
  // no harm.
  EXPECT_TRUE(CreateDirectoryPath(S(Path("x/y/z"))));
  EXPECT_TRUE(DirectoryExists(S(Path("x/y/z"))));
  EXPECT_TRUE(EnsureDirectoryExists(S(Path("x/y/z/"))));

  // A file in the way makes a later step fail: what this call made goes again.
  ASSERT_EQ(::mkdir(Path("r").c_str(), 0755), 0);
  WriteAll(Path("r/blocker"), "x");
  // The steps are r, which exists, then m1, which is made, then back to r, then blocker, which is
  // a file, so nothing can be made below it. The call fails and removes m1 but not r.
  EXPECT_FALSE(CreateDirectoryPath(S(Path("r/m1/../blocker/n"))));
  EXPECT_FALSE(DirectoryExists(S(Path("r/m1"))));  // created, then removed again
  EXPECT_TRUE(DirectoryExists(S(Path("r"))));     // was there before: stays
  EXPECT_FALSE(DirectoryExists(S(Path("nothing"))));
  // A file with that name does not count as a folder.
  EXPECT_FALSE(DirectoryExists(S(Path("r/blocker"))));
}

TEST_F(DirList, RemoveTree) {
  MakeTree();
  // Without the recursive flag a folder with content is refused, and nothing in it is deleted.
  EXPECT_FALSE(RemoveDirectoryTree(S(Path("tree")), false));  // not empty
  EXPECT_TRUE(DirectoryExists(S(Path("tree/sub"))));
  WriteAll(Path("keep.txt"), "outside");
  ASSERT_EQ(::symlink(Path("keep.txt").c_str(), Path("tree/sub/link.txt").c_str()), 0);
  // A link to a folder is not gone through, not even as the starting path.
  EXPECT_FALSE(RemoveDirectoryTree(S(Path("tree/loop/")), true));
  EXPECT_FALSE(SetAttributesInTree(S(Path("tree/loop")), kJQAttrReadOnly, true));
  EXPECT_TRUE(DirectoryExists(S(Path("tree/sub/deep"))));
  EXPECT_TRUE(RemoveDirectoryTree(S(Path("tree")), true));
  EXPECT_FALSE(DirectoryExists(S(Path("tree"))));
  EXPECT_EQ(ReadAll(Path("keep.txt")), "outside");  // a link's target stays
  // Removing a tree that is already gone counts as a failure.
  EXPECT_FALSE(RemoveDirectoryTree(S(Path("tree")), true));

  // Empty paths, roots, bare drives and a bare server name are refused, with either kind of slash,
  // so that a missing folder name cannot turn into the removal of a whole drive.
  for (const char* refused : {"", "/", "\\", "C:", "C:\\", "//", "\\\\server"}) {
    EXPECT_FALSE(RemoveDirectoryTree(S(refused), true)) << refused;
  }
}

TEST_F(DirList, CopyTree) {
  MakeTree();
  EXPECT_TRUE(CopyDirectoryTree(S(Path("tree")), S(Path("copy")), false));
  EXPECT_EQ(ReadAll(Path("copy/a.txt")), "a");
  EXPECT_EQ(ReadAll(Path("copy/sub/deep/d.txt")), "d");
  struct stat st;
  // lstat looks at the entry itself and not at its target, so a copied link would be found even if
  // it led nowhere.
  EXPECT_NE(::lstat(Path("copy/loop").c_str(), &st), 0);  // links are not followed, nor copied

  WriteAll(Path("tree/a.txt"), "changed");
  // Without the overwrite flag a file that exists makes the copy report failure and keeps its old
  // content.
  EXPECT_FALSE(CopyDirectoryTree(S(Path("tree")), S(Path("copy")), false));  // a.txt exists
  EXPECT_EQ(ReadAll(Path("copy/a.txt")), "a");
  EXPECT_TRUE(CopyDirectoryTree(S(Path("tree")), S(Path("copy")), true));
  EXPECT_EQ(ReadAll(Path("copy/a.txt")), "changed");

  ASSERT_EQ(::mkdir(Path("empty").c_str(), 0755), 0);
  // Copying an empty folder succeeds but does not create the target.
  EXPECT_TRUE(CopyDirectoryTree(S(Path("empty")), S(Path("nocopy")), false));
  EXPECT_FALSE(DirectoryExists(S(Path("nocopy"))));
  // A root or an empty path as the source is refused.
  EXPECT_FALSE(CopyDirectoryTree(S("/"), S(Path("root")), false));
  EXPECT_FALSE(CopyDirectoryTree(S(""), S(Path("root")), false));
}

TEST_F(DirList, AttributesInTree) {
  MakeTree();
  // The flag reaches the files at every depth but not the folders; a read-only folder would no
  // longer let its entries be created or deleted.
  EXPECT_TRUE(SetAttributesInTree(S(Path("tree")), kJQAttrReadOnly, true));
  EXPECT_TRUE(JQCheckFileAttributes(S(Path("tree/sub/deep/d.txt")), kJQAttrReadOnly));
  EXPECT_TRUE(JQCheckFileAttributes(S(Path("tree/sub")), kJQAttrWritable));  // folders unchanged
  EXPECT_TRUE(SetAttributesInTree(S(Path("tree")), kJQAttrReadOnly, false));
  EXPECT_TRUE(JQCheckFileAttributes(S(Path("tree/a.txt")), kJQAttrWritable));
  EXPECT_FALSE(SetAttributesInTree(S(""), kJQAttrReadOnly, true));
}

// A name holding '\' is one no path of this system can name: the path layer
// takes the '\' for a separator, so folder + name means another entry, one
// outside the tree for "..\x". The walks leave such entries alone.
TEST_F(DirList, TreeWalksLeaveNamesHoldingABackslashAlone) {
  ASSERT_EQ(::mkdir(Path("outside").c_str(), 0755), 0);
  WriteAll(Path("outside.txt"), "keep");
  WriteAll(Path("outside/inner.txt"), "keep");
  ASSERT_EQ(::mkdir(Path("tree").c_str(), 0755), 0);
  WriteAll(Path("tree/plain.txt"), "p");
  // The escaped backslash is a single character, so this is one file inside tree. Taken as a path,
  // the name would mean the outside.txt written above; the texts "odd" and "keep" tell the two
  // apart.
  WriteAll(Path("tree/..\\outside.txt"), "odd");
  ASSERT_EQ(::mkdir(Path("tree/..\\outside").c_str(), 0755), 0);
  WriteAll(Path("tree/..\\outside/x.txt"), "odd");
  // Called after each walk that changes something, since a walk that took the '\' for a separator
  // would hit exactly these entries.
  auto untouched = [&] {
    EXPECT_EQ(ReadAll(Path("outside.txt")), "keep");
    EXPECT_EQ(ReadAll(Path("outside/inner.txt")), "keep");
    EXPECT_TRUE(JQCheckFileAttributes(S(Path("outside.txt")), kJQAttrWritable));
  };

  std::vector<cJQString> collected;
  cJQDirectoryList walker;
  // Collecting leaves the odd names out and still succeeds. The walks below that change, copy or
  // remove do the rest of their work but answer false, because part of the tree was left.
  EXPECT_TRUE(walker.CollectFiles(Path("tree").c_str(), collected, true));
  std::vector<std::string> paths;
  for (const auto& p : collected) paths.push_back(p.StdString());
  EXPECT_EQ(paths, std::vector<std::string>{Path("tree/plain.txt")});

  EXPECT_FALSE(SetAttributesInTree(S(Path("tree")), kJQAttrReadOnly, true));
  untouched();
  // Makes plain.txt writable again before the copy and the removal.
  SetAttributesInTree(S(Path("tree")), kJQAttrReadOnly, false);

  ASSERT_EQ(::mkdir(Path("dst").c_str(), 0755), 0);
  // The target lies one level below dst on purpose: "..\outside.txt" taken as a path from dst/copy
  // would land in dst, where the two lstat checks look.
  EXPECT_FALSE(CopyDirectoryTree(S(Path("tree")), S(Path("dst/copy")), true));
  EXPECT_EQ(ReadAll(Path("dst/copy/plain.txt")), "p");
  struct stat st;
  EXPECT_NE(::lstat(Path("dst/outside.txt").c_str(), &st), 0) << "written outside the copy";
  EXPECT_NE(::lstat(Path("dst/outside").c_str(), &st), 0) << "written outside the copy";
  untouched();

  // The tree cannot be removed whole; nothing outside it goes.
  EXPECT_FALSE(RemoveDirectoryTree(S(Path("tree")), true));
  untouched();
  // The skipped entries are still in the tree with their content, which is why the removal could
  // not finish.
  EXPECT_EQ(ReadAll(Path("tree/..\\outside.txt")), "odd");
  EXPECT_EQ(ReadAll(Path("tree/..\\outside/x.txt")), "odd");
}

TEST(DirDrives, OneFixedRoot) {
  // Both lists start with a stale entry, to show that the call replaces the contents instead of
  // appending.
  std::vector<cJQString> names{cJQString("old")};
  std::vector<sint32> types{9};
  EXPECT_TRUE(ListLogicalDrives(names, types));
  ASSERT_EQ(names.size(), 1u);
  EXPECT_EQ(names[0], "/");
  EXPECT_EQ(types[0], kDriveTypeFixed);
}
