// The data-folder table, the property files and the graphics-option listener.
#include <gtest/gtest.h>

#include <fstream>

#include "framework/util/JQAny.h"
#include "framework/util/JQCommandLine.h"
#include "framework/util/JQPropertyService.h"
#include "persist/KVConfigPropertyHelper.h"
#include "persist/KVGraphicsOptionListener.h"
#include "persist/tests/support/ResourceTestSupport.h"

namespace {

using namespace jqrestest;

// AddRef and Release return a constant, so no count ever reaches zero and a test can keep this
// object on the stack.
class Folders final : public cKVDataFolders {
 public:
  uint32 AddRef() override { return 1; }
  uint32 Release() override { return 1; }
  void LoadBaseDirectories() override {
    // msGame is read when this runs, so a test that wants another game directory assigns it before
    // calling RegisterStandardFolders.
    msBase[0] = msGame.c_str();
    msBase[3] = "/g/Base3/";
  }
  std::string msGame = "/g/Game/";
  // Borrowed, not owned. The tests declare the command line after the folders, so it is destroyed
  // first; they set this back to null before the block ends so that no dangling pointer remains.
  cJQCommandLine* mpLine = nullptr;
  bool mbRegistry = false;

 protected:
  cJQCommandLine* GetCommandLineForFolders() override { return mpLine; }
  // The value is written even when the lookup reports failure; mbRegistry alone decides which
  // result the caller sees.
  bool GetGameRegistryValue(cJQString& out) override {
    out = "x";
    return mbRegistry;
  }
};

// Returns a marker on failure, which keeps an undefined folder distinct from one whose path is an
// empty string.
std::string Path(cKVDataFolders& f, uint32 id, bool baseOnly = false) {
  cJQString out;
  return f.GetFolderPath(id, &out, true, baseOnly) ? out.StdString() : "<undefined>";
}

// A failed lookup gives one marker element, while a lookup that succeeds without finding a path
// gives an empty vector. The tests rely on that difference.
std::vector<std::string> List(cKVDataFolders& f, uint32 id) {
  tJQStringList out;
  std::vector<std::string> v;
  if (!f.GetFolderPathList(id, &out, true, false)) return {"<undefined>"};
  for (auto& s : out) v.push_back(s.StdString());
  return v;
}

TEST(DataFolders, StandardTableOverridesAndSearchLists) {
  Folders f;
  f.RegisterStandardFolders();
  // Defined after the standard table, yet Downloads below resolves to /u/Downloads/: parents are
  // looked up when a path is asked for, not when the child is registered.
  f.DefineFolder(kDataFolderUserData, 0, "/u/", false);
  // Acts as an override layer between Res and its children. Sound becomes /g/Game/ + Res/ +
  // Locale/French/ + Sound/, and a base-only lookup leaves the Locale/French/ step out.
  f.DefineFolder(kDataFolderLocalizedRes, kDataFolderRes, "Locale/French/", false);
  EXPECT_EQ(Path(f, kDataFolderDownloads), "/u/Downloads/");
  EXPECT_EQ(Path(f, kDataFileGroupsCache), "/u/Groups.cache");
  EXPECT_EQ(Path(f, kDataFolderSiblingDownloads), "/g/KV2Downloads/");
  EXPECT_EQ(Path(f, 0x8c9f7a34), "/u/Cameras/cameras.txt");
  EXPECT_EQ(Path(f, kDataFolderSound), "/g/Game/Res/Locale/French/Sound/");
  EXPECT_EQ(Path(f, kDataFolderSound, true), "/g/Game/Res/Sound/");
  EXPECT_TRUE(f.IsFolderDefined(kDataFolderSound));
  EXPECT_FALSE(f.IsFolderDefined(kDataFolderRes));
  EXPECT_EQ(Path(f, 0x6ced4870), "Characters/") << "an undefined parent leaves the bare name";
  EXPECT_TRUE(List(f, 0x6ced4870).empty());
  EXPECT_EQ(Path(f, 0x12345678), "<undefined>");
  // With no command line and no registry value, the logs folder falls back to msBase[3].
  EXPECT_EQ(Path(f, kDataFolderLogs), "/g/Base3/");
  EXPECT_FALSE(f.GetFolderPath(kDataFolderSys, nullptr, true, false));

  // A root with two names and a child with two names: four paths, child
  // names outermost, most recent first.
  f.DefineFolder(0x100, 0, "/r1/", false);
  // Defining an id again adds a name to it and keeps the earlier one.
  f.DefineFolder(0x100, 0, "/r2/", false);
  f.DefineFolder(0x101, 0x100, "a/", false);
  f.DefineFolder(0x101, 0x999, "b/", false);  // keeps its first parent
  EXPECT_EQ(List(f, 0x101), (std::vector<std::string>{"/r2/b/", "/r1/b/", "/r2/a/", "/r1/a/"}));
  // The single-path lookup gives the first entry of the search list.
  EXPECT_EQ(Path(f, 0x101), "/r2/b/");
  // A null name removes the id with both of its names, not just the latest.
  f.DefineFolder(0x101, 0, nullptr, false);
  EXPECT_EQ(Path(f, 0x101), "<undefined>");
  // A name that begins with a separator joins its parent without doubling it.
  f.DefineFolder(0x102, 0x100, "/c/", false);
  EXPECT_EQ(List(f, 0x102), (std::vector<std::string>{"/r2/c/", "/r1/c/"}));
  EXPECT_EQ(Path(f, 0x102), "/r2/c/");

  // Backslashes and a missing final separator make no difference to the match.
  EXPECT_FALSE(f.IsPathOutsideOverrideFolders(cJQString("\\g\\Game\\Res\\Locale\\French\\UI\\Fonts")));
  EXPECT_TRUE(f.IsPathOutsideOverrideFolders(cJQString("/g/Game/Res/UI/Fonts/")));
}

// The sibling downloads folder of a base directory longer than the path
// functions' part limits lies beside it all the same.
TEST(DataFolders, SiblingDownloadsOfALongBase) {
  Folders f;
  // The parent is 3 + 200 + 1 + 200 + 1 = 405 characters long, though no single component exceeds
  // 200.
  const std::string parent = "/g/" + std::string(200, 'p') + "/" + std::string(200, 'q') + "/";
  f.msGame = parent + "Game/";
  f.RegisterStandardFolders();
  EXPECT_EQ(Path(f, kDataFolderSiblingDownloads), parent + "KV2Downloads/");
  EXPECT_EQ(Path(f, kDataFolderAppRoot), parent + "Game/");
}

TEST(DataFolders, LogsFolderRules) {
  {
    Folders f;
    cJQCommandLine line("-logDir:C:\\logs\\here");
    f.mpLine = &line;
    f.RegisterStandardFolders();
    // The folder given on the command line wins over msBase[3]; its backslashes become slashes and
    // a final separator is added.
    EXPECT_EQ(Path(f, kDataFolderLogs), "C:/logs/here/");
    f.mpLine = nullptr;
  }
  {
    Folders f;
    // This mode moves the logs below the user data folder, which may still be undefined when the
    // table is registered.
    cJQCommandLine line("-userDataMode:Install");
    f.mpLine = &line;
    f.RegisterStandardFolders();
    f.DefineFolder(kDataFolderUserData, 0, "/u/", false);
    EXPECT_EQ(Path(f, kDataFolderLogs), "/u/Logs/");
    f.mpLine = nullptr;
  }
  {
    Folders f;
    // A successful registry lookup has the same effect as the install mode, here with no command
    // line at all.
    f.mbRegistry = true;
    f.RegisterStandardFolders();
    f.DefineFolder(kDataFolderUserData, 0, "/u/", false);
    EXPECT_EQ(Path(f, kDataFolderLogs), "/u/Logs/");
  }
}

class PropertyFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    mFolders.Setup();
    JQSetDataFolders(&mFolders);
    mTree.MakeDir("Game/Res/Config");
    mTree.MakeDir("User/Config");
    mTree.MakeDir("Game/Res/Locale/English/Config");
    mTarget = new cJQPropertyMapString();
  }
  // The global pointer is cleared before mFolders is destroyed. Helpers are locals of the test
  // body, so they are already gone when the target map is deleted.
  void TearDown() override {
    JQSetDataFolders(nullptr);
    delete mTarget;
  }
  // The body is written unescaped and unchecked, which lets a test produce malformed XML. The
  // temporary stream closes at the end of the statement, so the file is complete before a helper
  // reads it; a second call replaces the contents.
  void Xml(const std::string& relative, const std::string& body) {
    std::ofstream(mTree.Path(relative)) << "<?xml version=\"1.0\"?>\n<cJQPropertySetString>\n" << body << "</cJQPropertySetString>\n";
  }
  // Gives 0xDEAD for a missing value and for one of another type, so tests must not store that
  // number.
  uint32 U(const char* name) {
    AnyValue* v = mTarget->GetValue(name);
    return v && v->GetTypeId() == kAnyTypeUint32 ? static_cast<AnyUint32*>(v)->Get() : 0xDEAD;
  }
  TempTree mTree;
  // Built from mTree, so it has to stay declared after it.
  TestDataFolders mFolders{mTree};
  cJQPropertyMapString* mTarget = nullptr;
};

TEST_F(PropertyFilesTest, RevisionGateNameListsAndLocalizedValues) {
  Xml("Game/Res/Config/globalProps.xml",
      "<AnyUint32 type=\"0xeb61e4f7\" key=\"propertyRevision\">3</AnyUint32>\n<AnyUint32 type=\"0xeb61e4f7\" key=\"a\">1</AnyUint32>\n"
      "<AnyUint32 type=\"0xeb61e4f7\" key=\"b\">1</AnyUint32>\n");
  Xml("User/Config/userProps.xml",
      "<AnyUint32 type=\"0xeb61e4f7\" key=\"propertyRevision\">3</AnyUint32>\n<AnyUint32 type=\"0xeb61e4f7\" key=\"a\">2</AnyUint32>\n"
      "<AnyUint32 type=\"0xeb61e4f7\" key=\"b\">2</AnyUint32>\n");
  // The list holds a comment, a padded upper-case name and a blank line; only the name counts, and
  // it matches the key "a".
  std::ofstream(mTree.Path("Game/Res/Config/savedProps.txt")) << "# saved\n  A \n\n";
  Xml("Game/Res/Locale/English/Config/globalProps.xml",
      "<AnyUint32 type=\"0xeb61e4f7\" key=\"propertyRevision\">9</AnyUint32>\n<AnyUint32 type=\"0xeb61e4f7\" key=\"c\">7</AnyUint32>\n");
  cJQCommandLine line("");
  cKVConfigPropertyHelper helper(true, mTarget, &line);
  // Locating fills in the paths that loading then reads, so it comes first.
  helper.LocatePropertyFiles();
  helper.LoadPropertyFiles();
  helper.ApplyLocalizedProperties();
  EXPECT_EQ(U("a"), 2u) << "a listed name comes from the user file (any letter case)";
  EXPECT_EQ(U("b"), 1u) << "an unlisted name keeps the global value";
  EXPECT_EQ(U("c"), 7u);
  EXPECT_EQ(U("propertyRevision"), 3u) << "the localized file never changes the revision";

  // Another revision in the user file: nothing of it is taken.
  Xml("User/Config/userProps.xml",
      "<AnyUint32 type=\"0xeb61e4f7\" key=\"propertyRevision\">2</AnyUint32>\n<AnyUint32 type=\"0xeb61e4f7\" key=\"a\">5</AnyUint32>\n");
  cJQPropertyMapString fresh;
  cKVConfigPropertyHelper again(true, &fresh, &line);
  again.LocatePropertyFiles();
  cJQPropertyMapString set;
  // The set is loaded first because the user file is checked against the revision already in it: 3
  // here, against 2 in the user file.
  EXPECT_TRUE(again.LoadPropertyFile(set, again.GetPath(3)));
  EXPECT_FALSE(again.LoadUserProperties(set, again.GetPath(2)));
}

TEST_F(PropertyFilesTest, PropertyListAndSwitches) {
  Xml("Game/Res/Config/one.xml", "<AnyUint32 type=\"0xeb61e4f7\" key=\"x\">1</AnyUint32>\n");
  Xml("Game/Res/Config/globalProps.xml", "<AnyUint32 type=\"0xeb61e4f7\" key=\"g\">1</AnyUint32>\n");
  Xml("abs.xml", "<AnyUint32 type=\"0xeb61e4f7\" key=\"x\">2</AnyUint32>\n<AnyUint32 type=\"0xeb61e4f7\" key=\"y\">3</AnyUint32>\n");
  Xml("bad.xml", "<AnyUint32 key=");
  // Entries are separated by semicolons. A bare name is found in the Config folder and an absolute
  // path is used as given; the missing and the malformed file do not stop the others from loading.
  const std::string words = "-propertyList:one.xml;" + mTree.Path("abs.xml") + ";missing.xml;" + mTree.Path("bad.xml") +
                            " -propsNoLoad";
  cJQCommandLine line(words.c_str());
  cKVConfigPropertyHelper helper(true, mTarget, &line);
  helper.LocatePropertyFiles();
  helper.LoadPropertyFiles();
  EXPECT_FALSE(helper.IsUserLayerAllowed());
  EXPECT_TRUE(helper.IsSaveAllowed());
  EXPECT_EQ(U("x"), 2u) << "later files replace earlier values";
  EXPECT_EQ(U("y"), 3u);
  EXPECT_EQ(U("g"), 0xDEADu) << "with a property list the global file is not read";
}

TEST(GraphicsOptionListener, ReferencesAndMessages) {
  cJQRefPtr<cKVGraphicsOptionListener> listener(new cKVGraphicsOptionListener());
  // A non-null start value shows that a refused query leaves the output untouched.
  void* out = reinterpret_cast<void*>(0x1);
  EXPECT_FALSE(listener->QueryInterface(0x12345, &out));
  EXPECT_EQ(out, reinterpret_cast<void*>(0x1));
  ASSERT_TRUE(listener->QueryInterface(1, &out));
  // One reference belongs to the smart pointer and one to the successful query, which the Release
  // below gives back.
  EXPECT_EQ(listener->GetRefCount(), 2u);
  listener->Release();
  EXPECT_FALSE(listener->DoMessage(nullptr));
  EXPECT_TRUE(listener->Unregister()) << "true even without a property service";
}

}  // namespace
