// The packed-path handler (keys of "packed:/" paths, records read through the
// resource manager, relative paths) and the packing of the material scripts
// into their package.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "command/JQCommandError.h"
#include "persist/JQDBPackageFile.h"
#include "scenegraph/core/tests/sg_test_support.h"
#include "scenegraph/materials/PackedScripts.h"

namespace {

// Covers packed scripts from both ends: reading them through cKVPackedPathHandler and writing them
// into a package with SGPackMaterialScripts. A path such as packed:/config.matShad is turned into
// a resource key, and the record under that key holds the script's text. ScriptKey makes the same
// key from a plain name; the tests use it to place records, to compare keys and to open the
// records of a written package, so reader and packer have to agree on it. The handler tests use
// records set in the fixture's segment, the packing tests real files in a temporary folder.
cJQResourceKey ScriptKey(const char* name) { return ResourceKeyFromName(name, kTypeMaterialScriptText, nullptr); }

// Only the last extension goes, so a.b.c gives a.b, and a folder stays part of the name. The
// prefix has to match in case, stand at the very start and include the slash.
TEST(PackedPathKey, TheTextAfterThePrefixWithoutItsLastExtensionIsAScriptName) {
  const struct {
    const char* path;
    const char* name;  // null: not a packed path
  } kCases[] = {
      {"packed:/shaders/basic.fx", "shaders/basic"},
      {"packed:/config.matShad", "config"},
      {"packed:/StandardMaterial.matShad", "standardmaterial"},
      {"packed:/a.b.c", "a.b"},
      {"packed:/plain", "plain"},
      {"shaders/basic.fx", nullptr},
      {"Packed:/config.matShad", nullptr},
      {"packed:", nullptr},
      {"/packed:/config.matShad", nullptr},
  };
  for (const auto& c : kCases) {
    cJQResourceKey key{};
    EXPECT_EQ(SGPackedPathKey(c.path, key), c.name != nullptr) << c.path;
    if (!c.name) continue;
    const cJQResourceKey expected = ScriptKey(c.name);
    // Compared with the number itself and not with expected.mnType, so the check does not follow a
    // changed kTypeMaterialScriptText.
    EXPECT_EQ(key.mnType, 0xCD7FE87Au) << c.path;
    EXPECT_EQ(key.mnGroup, expected.mnGroup) << c.path;
    EXPECT_EQ(key.mnInstance, expected.mnInstance) << c.path;
    EXPECT_EQ(key.mnInstanceHigh, expected.mnInstanceHigh) << c.path;
  }
}

class PackedPaths : public sgtest::SceneGraphTest {
 protected:
  cJQRefPtr<cKVPackedPathHandler> handler{new cKVPackedPathHandler()};
};

TEST_F(PackedPaths, RecordsAreReadThroughTheResourceManager) {
  mSegment->mRecords[ScriptKey("config")] = "include StandardMaterial.matShad\n";
  mSegment->mRecords[ScriptKey("empty")] = "";
  // The prefix alone decides: the missing script counts as absolute too, while a path from the
  // root of the disk does not.
  for (const char* path : {"packed:/config.matShad", "packed:/missing.matShad", "config.matShad", "/abs/config.matShad"})
    EXPECT_EQ(handler->IsAbsolutePath(path), strncmp(path, "packed:/", 8) == 0) << path;
  EXPECT_TRUE(handler->Exists("packed:/config.matShad"));
  EXPECT_TRUE(handler->Exists("packed:/CONFIG.txt")) << "names are found without regard to case, any extension";
  EXPECT_FALSE(handler->Exists("packed:/missing.matShad"));
  EXPECT_FALSE(handler->Exists("config.matShad"));

  std::vector<char> bytes;
  ASSERT_TRUE(handler->ReadFile("packed:/config.matShad", bytes));
  const std::string text = "include StandardMaterial.matShad\n";
  ASSERT_EQ(bytes.size(), text.size() + 1) << "the record and one zero byte";
  EXPECT_EQ(std::string(bytes.data(), text.size()), text);
  EXPECT_EQ(bytes.back(), 0);
  // The buffer still holds the 34 bytes of the previous read. Exactly one zero byte afterwards
  // shows that ReadFile replaces the content, and that an empty record is a success, unlike a
  // missing one.
  ASSERT_TRUE(handler->ReadFile("packed:/empty.matShad", bytes));
  EXPECT_EQ(bytes, std::vector<char>(1, 0));
  EXPECT_FALSE(handler->ReadFile("packed:/missing.matShad", bytes));
  EXPECT_FALSE(handler->ReadFile("config.matShad", bytes));

  // The name takes the place of whatever follows the last slash of the base: packed:/shaders/a.fx
  // keeps packed:/shaders/ and gains b.fx. A base without a slash leaves the name alone. No record
  // for b.fx exists, so resolving does not depend on one.
  const struct {
    const char *name, *base, *resolved;
  } kResolve[] = {
      {"StandardMaterial.matShad", "packed:/config.matShad", "packed:/StandardMaterial.matShad"},
      {"b.fx", "packed:/shaders/a.fx", "packed:/shaders/b.fx"},
      {"b.fx", "nowhere", "b.fx"},
  };
  for (const auto& r : kResolve) {
    cJQString out;
    handler->ResolvePath(r.name, r.base, out);
    EXPECT_STREQ(out.ToChar(), r.resolved);
  }
  cJQString translated;
  EXPECT_FALSE(handler->TranslatePath("packed:/config.matShad", translated));
}

// A command parser reading through the handler: includes are found beside
// the including script, and a script that is not packed is a script error.
TEST_F(PackedPaths, AParserIncludesScriptsBesideTheIncludingOne) {
  // Second.matShad resolves against packed:/config.matShad to packed:/Second.matShad, whose key
  // ignores case and so finds the record stored as second.
  mSegment->mRecords[ScriptKey("config")] = "include Second.matShad\nset fromConfig 1\n";
  mSegment->mRecords[ScriptKey("second")] = "set fromSecond 2\n";
  mSegment->mRecords[ScriptKey("broken")] = "include Missing.matShad\n";
  cJQRefPtr<cJQCommandParser> parser(new cJQCommandParser());
  ASSERT_TRUE(parser->RegisterBuiltinCommands(true));
  parser->SetFileAccess(handler.get());
  ASSERT_NO_THROW(parser->ParseFile("packed:/config.matShad", 0));
  EXPECT_STREQ(parser->LookupVariable("fromConfig"), "1");
  EXPECT_STREQ(parser->LookupVariable("fromSecond"), "2");
  // The broken script itself is found; the exception comes from its include and has to travel out
  // through the outer ParseFile.
  EXPECT_THROW(parser->ParseFile("packed:/broken.matShad", 0), cIJQExceptionBase);
  EXPECT_THROW(parser->ParseFile("/tmp/config.matShad", 0), cIJQExceptionBase) << "plain paths are not read";
  parser->Shutdown();
}

class PackMaterialScripts : public ::testing::Test {
 protected:
  void SetUp() override {
    // A writable array, because mkdtemp replaces the X characters in place.
    char pattern[] = "/tmp/jq-pack-scripts-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root = pattern;
    std::filesystem::create_directories(root / "src");
  }
  void TearDown() override {
    // With an error code remove_all does not throw, so a failed cleanup cannot fail a test.
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
  }
  // The temporary stream closes at the end of the statement, so the file is complete when Write
  // returns.
  void Write(const char* name, const std::string& text) { std::ofstream(root / "src" / name, std::ios::binary) << text; }
  std::filesystem::path root;
};

// The inotify descriptors the process holds: one per folder a watcher watches.
size_t WatchDescriptors() {
  // Each entry in this folder is a link whose target tells the kind of descriptor. One that cannot
  // be read gives an empty path and is not counted.
  size_t count = 0;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", ec))
    if (std::filesystem::read_symlink(entry.path(), ec).string() == "anon_inode:inotify") ++count;
  return count;
}

// The handler's watcher holds it by no reference: a handler watching its
// packages goes with its last owner and stops the watcher (whose thread
// would otherwise watch on until the process ends).
TEST_F(PackMaterialScripts, AWatchingHandlerGoesWithItsLastOwnerAndStopsItsWatcher) {
  // Taken as a baseline, since the process may already hold descriptors of this kind.
  const size_t before = WatchDescriptors();
  auto* handler = new cKVPackedPathHandler();
  // The test's only reference, so the Release below is the last one unless the watcher holds
  // another.
  handler->AddRef();
  handler->WatchPackages((root / "src").c_str(), nullptr);
  // The watcher's thread opens its descriptor at a time of its own, so this waits in steps of 10
  // ms, for about 5 seconds at most.
  for (int i = 0; i < 500 && WatchDescriptors() == before; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(WatchDescriptors(), before + 1) << "the watcher's thread watches the folder";
  handler->Release();
  // Checked without waiting: the descriptor must be closed by the time Release returns.
  EXPECT_EQ(WatchDescriptors(), before) << "the watcher stopped with the handler";
}

// The extension counts in any case, while the text file and the folder named like a script are
// left out, which leaves two records. The out folder does not exist beforehand, so packing has to
// create it.
TEST_F(PackMaterialScripts, EveryScriptOfTheFolderBecomesATextRecordOfItsName) {
  Write("config.matShad", "include Other.matShad\n");
  Write("Other.MATSHAD", "set x 1\n");
  Write("notes.txt", "not a script");
  std::filesystem::create_directories(root / "src" / "sub.matShad");
  std::string error;
  const std::string package = (root / "out" / "Scripts.package").string();
  ASSERT_TRUE(SGPackMaterialScripts((root / "src").string(), package, error)) << error;
  cJQRefPtr<cJQDBSegmentPackedFile> file(new cJQDBSegmentPackedFile());
  ASSERT_TRUE(file->Init());
  ASSERT_TRUE(file->SetPath(cJQString(package.c_str())));
  ASSERT_TRUE(file->Open(true, false));
  cJQResourceKeyList keys;
  file->GetKeyList(&keys, nullptr);
  EXPECT_EQ(keys.size(), 2u);
  for (const auto& [name, text] : {std::pair{"config", "include Other.matShad\n"}, {"other", "set x 1\n"}}) {
    cJQDBRecord* record = nullptr;
    ASSERT_TRUE(file->OpenRecord(ScriptKey(name), &record, 1)) << name;
    // Sized from the record, so the comparison also shows that the package stores no extra zero
    // byte; the one ReadFile returns is added on reading.
    std::string bytes(record->GetSize(), '\0');
    EXPECT_TRUE(record->Read(bytes.data(), uint32(bytes.size())));
    EXPECT_EQ(bytes, text);
    record->Close();
    record->Release();
  }
  file->Close();
}

TEST_F(PackMaterialScripts, BadFoldersAndClashingNamesWriteNothing) {
  const std::string package = (root / "Scripts.package").string();
  std::string error;
  EXPECT_FALSE(SGPackMaterialScripts((root / "missing").string(), package, error));
  EXPECT_NE(error, "");
  error.clear();
  EXPECT_FALSE(SGPackMaterialScripts((root / "src").string(), package, error)) << "no scripts";
  EXPECT_NE(error.find("no material scripts"), std::string::npos) << error;
  Write("a.matShad", "set a 1\n");
  // Both files give the script name a, because keys ignore case. This needs a file system that
  // keeps the two names apart.
  Write("A.matshad", "set a 2\n");
  error.clear();
  EXPECT_FALSE(SGPackMaterialScripts((root / "src").string(), package, error));
  EXPECT_NE(error.find("taken by another script"), std::string::npos) << error;
  EXPECT_FALSE(std::filesystem::exists(package));
  // Leaves one valid script, so the next failure can only come from the target path, where
  // a.matShad is a file and cannot serve as a folder.
  std::filesystem::remove(root / "src" / "A.matshad");
  error.clear();
  EXPECT_FALSE(SGPackMaterialScripts((root / "src").string(), (root / "src" / "a.matShad" / "x.package").string(), error))
      << "a target under a file";
  EXPECT_NE(error.find("cannot write"), std::string::npos) << error;
}

}  // namespace
