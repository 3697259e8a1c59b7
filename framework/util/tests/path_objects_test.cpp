// Path objects, special folders and the writability test.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>

#include "framework/core/JQString.h"
#include "framework/util/JQFileSystem.h"
#include "framework/util/JQPathObjects.h"
#include "file_fixture.h"

TEST(PathSpec, SplitsAndComposes) {
  // The last dot divides name and extension, so "file.tar.bak" keeps "file.tar" as its name.
  cJQPathSpec spec("C:\\dir\\file.tar.bak");
  EXPECT_EQ(spec.GetDriveString(), "C:");
  EXPECT_EQ(spec.GetDirectoryString(), "\\dir\\");
  EXPECT_EQ(spec.GetName(), "file.tar");
  EXPECT_EQ(spec.GetExtension(), ".bak");

  cJQPathSpec unix("/home/u/notes.txt");
  EXPECT_EQ(unix.GetDriveString(), "");
  EXPECT_EQ(unix.GetDirectoryString(), "/home/u/");
  EXPECT_EQ(unix.GetPathString(), "/home/u/notes.txt");
  EXPECT_TRUE(unix.IsFullFilePath());

  // Parts set one by one are normalised when the path is composed.
  cJQPathSpec parts;
  parts.SetDirectory("x:a/b/");  // drive x:, directory a/b/
  // With false the text is taken whole and not split as a path. The dot missing from "txt" in the
  // next call is added when the path is composed.
  parts.SetName("n", false);
  parts.SetExtension("txt", false);
  cJQString path;
  parts.GetPath(path);
  EXPECT_EQ(path, "x:/a/b/n.txt");
  // GetPath has normalised the stored parts as well, so the directory given as "a/b/" now starts
  // with a separator.
  EXPECT_EQ(parts.GetDirectoryString(), "/a/b/");
  parts.GetDirectory(path);
  EXPECT_EQ(path, "x:/a/b/");
  parts.GetFileName(path);
  EXPECT_EQ(path, "n.txt");
}

TEST(PathSpec, NormalisedDrives) {
  cJQPathSpec a;
  // A drive must be a letter: "1:" becomes "C:", while "q:" below is kept with its case.
  a.SetDirectory("1:\\x\\");
  EXPECT_EQ(a.GetDriveString(), "C:");
  EXPECT_EQ(a.GetDirectoryString(), "\\x\\");
  cJQPathSpec b;
  b.SetDirectory("q:\\");
  EXPECT_EQ(b.GetDriveString(), "q:");
}

TEST(PathSpec, Setters) {
  cJQPathSpec spec("/a/b/name.ext");
  spec.SetExtension("txt", true);  // no dot in the text: no extension
  EXPECT_EQ(spec.GetExtension(), "");
  spec.SetExtension("txt", false);
  EXPECT_EQ(spec.GetExtension(), ".txt");
  spec.SetDirectory("D:\\new");  // the last component is taken as a name and dropped
  EXPECT_EQ(spec.GetDriveString(), "D:");
  EXPECT_EQ(spec.GetDirectoryString(), "\\");
  EXPECT_EQ(spec.GetName(), "name");
  spec.SetFileName("other.dat");
  EXPECT_EQ(spec.GetName(), "other");
  EXPECT_EQ(spec.GetExtension(), ".dat");
  // With true the text is split as a path, and only "y" of "/x/y.z" becomes the name. With false,
  // below, a dot stays part of the name.
  spec.SetName("/x/y.z", true);
  EXPECT_EQ(spec.GetName(), "y");
  spec.SetName("plain.name", false);
  EXPECT_EQ(spec.GetName(), "plain.name");
}

TEST(PathSpec, Comparisons) {
  cJQPathSpec a, b, c;
  a.SetDirectory("\\A\\b\\");
  b.SetDirectory("\\a\\B\\");
  c.SetDirectory("/a/B/");
  EXPECT_NE(a.CompareDirectories(b), 0);  // one separator kind: case counts
  EXPECT_EQ(a.CompareDirectories(c), 0);  // kinds differ: case and kind ignored

  cJQPathSpec x("C:\\A\\x.txt"), y("c:/a/X.TXT");
  EXPECT_EQ(x.Compare(y, false), 0);
  EXPECT_EQ(x.Compare(y, true), 0);  // by parts: directories of different kinds ignore case
  cJQPathSpec z("C:\\a\\x.txt");
  EXPECT_EQ(x.Compare(z, false), 0);
  EXPECT_NE(x.Compare(z, true), 0);  // one separator kind: the directories' case counts
  // Names and extensions compare without regard to case even in the comparison by parts; the
  // directories here are identical.
  cJQPathSpec p("/data/File.TXT"), q("/data/file.txt");
  EXPECT_EQ(p.Compare(q, true), 0);
  EXPECT_EQ(p.CompareNames(q), 0);
  EXPECT_EQ(p.CompareExtensions(q), 0);
  EXPECT_EQ(p.CompareDirectoryPaths(q, false), 0);
  cJQPathSpec r("/data/other.txt");
  EXPECT_LT(p.Compare(r, false), 0);
}

TEST(PathSpec, RelativePathsBecomeAbsolute) {
  // A relative path is completed at construction, so the object holds a full path from then on.
  cJQPathSpec spec("rel/file.txt");
  EXPECT_TRUE(spec.IsFullFilePath());
  EXPECT_EQ(spec.GetPathString().StdString().front(), '/');
  cJQPathSpec keep("/a/b.c");
  keep.AssignPath("/x/y.z");
  EXPECT_EQ(keep.GetName(), "y");
  EXPECT_EQ(keep.GetDirectoryString(), "/x/");
}

class PathHelpers : public nJQTest::cTempFolderTest {};

namespace {
// Sets an environment variable for one test and restores it afterwards.
class cScopedEnv {
 public:
  // A null value removes the variable for the scope. The old value is copied before the change,
  // because setenv may invalidate the pointer that getenv returned.
  cScopedEnv(const char* name, const char* value) : msName(name) {
    const char* old = std::getenv(name);
    // Tells a variable that was unset from one that was empty, so that the destructor removes the
    // first and restores the second.
    mbHad = old != nullptr;
    if (old) msOld = old;
    if (value) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~cScopedEnv() {
    if (mbHad) {
      ::setenv(msName.c_str(), msOld.c_str(), 1);
    } else {
      ::unsetenv(msName.c_str());
    }
  }

 private:
  std::string msName, msOld;
  bool mbHad = false;
};
}  // namespace

TEST_F(PathHelpers, SpecialFolders) {
  const std::string home = msDir + "home";
  const std::string config = msDir + "config";
  // Home and config point into the test's own folder, so anything created lands there.
  // XDG_DOCUMENTS_DIR is removed so that the machine's setting can't redirect the documents
  // folder.
  cScopedEnv homeEnv("HOME", home.c_str());
  cScopedEnv configEnv("XDG_CONFIG_HOME", config.c_str());
  cScopedEnv documentsEnv("XDG_DOCUMENTS_DIR", nullptr);
  cJQString out("keep");
  // Indexes outside the known range are refused at both ends.
  EXPECT_FALSE(GetSpecialFolder(14, out, false));
  EXPECT_FALSE(GetSpecialFolder(-1, out, false));
  // With true a missing folder is created, which the stat call below confirms.
  ASSERT_TRUE(GetSpecialFolder(kSpecialFolderDocuments, out, true));
  EXPECT_EQ(out.StdString().back(), '/');
  struct stat st;
  EXPECT_EQ(::stat(out.ToChar(), &st), 0);  // made when missing
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  ASSERT_TRUE(GetSpecialFolder(kSpecialFolderProgram, out, false));
  EXPECT_EQ(out.StdString().back(), '/');
  ASSERT_TRUE(GetSpecialFolder(kSpecialFolderAppData, out, false));
  EXPECT_EQ(out.StdString(), msDir + "config/");
}

TEST_F(PathHelpers, IsFileWritable) {
  const cJQString missing(Path("new.txt").c_str());
  // A missing file counts as writable when it could be created. The last check has a missing
  // parent folder, so there it can't be.
  EXPECT_TRUE(IsFileWritable(missing));
  EXPECT_FALSE(JQFileExists(missing));  // nothing left behind
  nJQTest::WriteAll(Path("ro.txt"), "x");
  ::chmod(Path("ro.txt").c_str(), 0444);
  EXPECT_FALSE(IsFileWritable(cJQString(Path("ro.txt").c_str())));
  nJQTest::WriteAll(Path("rw.txt"), "x");
  EXPECT_TRUE(IsFileWritable(cJQString(Path("rw.txt").c_str())));
  // The test for writing must not truncate or change an existing file.
  EXPECT_EQ(nJQTest::ReadAll(Path("rw.txt")), "x");
  EXPECT_FALSE(IsFileWritable(cJQString(Path("no/dir.txt").c_str())));
}
