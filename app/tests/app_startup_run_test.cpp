// The start-up of the running program, headless and in-process: the progress
// bar across the seven stages, the imports of "*.Qels2Import" (names, order,
// stale ids, refusals, failures that keep the import), the pattern folders
// with their default thumbnails, the fonts, colours and texts of the control
// manager, the come-forward notice, and a SIGTERM that leaves as the leave
// question does. Also the pure rules: the first screen's place and the
// import's target names.
#include <gmock/gmock.h>

#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "app/tests/app_program_driver.h"
#include "app/tests/app_test_support.h"
#include "net/exchange/KVPackageFiles.h"
#include "pattern/KVPackageRegistry.h"
#include "persist/JQDBPackageFile.h"
#include "persist/JQResourceManager.h"
#include "platform/win/JQWinMessages.h"
#include "ui/controls/JQWinControlsIf.h"
#include "ui/controls/JQWinValueCtrlsIf.h"
#include "ui/script/JQWinScriptIf.h"

using namespace nAppTest;

namespace {

TEST(FirstScreen, IsCentredAsAnEightHundredBySixHundredScreen) {
  const struct {
    nJQWin::RECT client;
    sint32 x, y;
  } cases[] = {
      {{0, 0, 800, 600}, 0, 0},      {{0, 0, 1001, 600}, 100, 0}, {{50, 40, 1074, 808}, 112, 84},
      {{0, 0, 792, 566}, -4, -17},   {{0, 0, 601, 401}, -99, -99},
  };
  for (const auto& c : cases) {
    sint32 x = 7, y = 7;
    KVPlaceFirstScreen(c.client, &x, &y);
    EXPECT_EQ(x, c.x) << c.client.right;
    EXPECT_EQ(y, c.y) << c.client.bottom;
  }
}

TEST(ImportNames, TakeTheIdAndTheFourDigitSuffixWhenTheContentIsNotInstalled) {
  const uint32 id[4] = {0x0123ABCD, 0, 0xFFFFFFFF, 42};
  const std::string hex = "0123abcd00000000ffffffff0000002a";
  const struct {
    const char* file;
    bool hasId, installed;
    std::string target;
  } cases[] = {
      {"pattern_1234.Qels2Import", true, false, hex + "_1234.Qels2Tmp"},
      {"pattern_12a4.Qels2Import", true, false, hex + ".Qels2Tmp"},
      {"pattern_123.Qels2Import", true, false, hex + ".Qels2Tmp"},
      {"pattern_12345.Qels2Import", true, false, hex + ".Qels2Tmp"},
      {"a_1_2345.Qels2Import", true, false, hex + "_2345.Qels2Tmp"},
      {"_0000.Qels2Import", true, false, hex + "_0000.Qels2Tmp"},
      {"pattern_1234.Qels2Import", false, false, "rug.package"},
      {"pattern_1234.Qels2Import", true, true, "rug.package"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(KVImportTargetName(c.file, "rug.package", c.hasId, id, c.installed), c.target) << c.file;
}

TEST(NeedsDesktop, OnlyWithoutABackEndNamedAndWithoutADisplay) {
  EXPECT_TRUE(KVNeedsDesktop(nullptr, nullptr, nullptr));
  EXPECT_TRUE(KVNeedsDesktop("", "", ""));
  EXPECT_FALSE(KVNeedsDesktop("headless", nullptr, nullptr));
  EXPECT_FALSE(KVNeedsDesktop(nullptr, ":0", nullptr));
  EXPECT_FALSE(KVNeedsDesktop(nullptr, nullptr, "wayland-0"));
}

// ---- The running program ---------------------------------------------------------------------

fs::path gRoot;
fs::path UserData() { return gRoot / "Documents" / "HV Games" / "The Qels 2"; }
fs::path Teleport() { return UserData() / "Teleport"; }
fs::path Downloads() { return UserData() / "Downloads"; }
fs::path Patterns() { return UserData() / "Projects" / "Patterns"; }

// A database package of one record of the group.
bool MakePackage(const fs::path& path, uint32 group) {
  cJQRefPtr<cJQDBSegmentPackedFile> p(new cJQDBSegmentPackedFile());
  p->Init();
  p->SetPath(cJQString(path.c_str()));
  if (!p->Open(true, true)) return false;
  const std::string bytes = "record of " + path.filename().string();
  const bool ok = p->WriteRecord(cJQResourceKey{0x0B10B000, group, 1, 0}, bytes.data(), uint32(bytes.size()));
  p->Close();
  p->Shutdown();
  return ok;
}

// An import file of the kind holding the package `inner` (its name is the
// package name) with the content id. Without an id, the manifest's check
// value is blanked out. `rename` replaces the packaged name by one of the
// same length.
bool MakeImport(const std::string& file, const fs::path& inner, const char* kind, const uint32* id,
                const std::string& rename = "") {
  cJQRefPtr<cKVPackageFileWriter> writer;
  cIJQUnknown* made = KVNewPackageFileWriter();
  made->AddRef();
  made->QueryInterface(kClsidKVPackageFileWriter, writer.AsOutVoid());
  made->Release();
  sKVCheckValue check;
  if (id)
    for (int i = 0; i < 4; ++i) check.words[i] = id[i];
  const fs::path path = Teleport() / file;
  if (!writer->SetPath(path.c_str()) || !writer->SetPackageType(kind) ||
      !writer->AddFile("package", inner.c_str(), check, "a pattern") || !writer->Write(true))
    return false;
  std::string bytes = ReadFile(path);
  if (!id) {
    const size_t at = bytes.find("<Crc>"), end = bytes.find("</Crc>");
    if (at == std::string::npos || end == std::string::npos) return false;
    bytes.replace(at, end + 6 - at, std::string(end + 6 - at, ' '));
  }
  if (!rename.empty()) {
    const size_t at = bytes.find(inner.filename().string());
    if (at == std::string::npos || rename.size() != inner.filename().string().size()) return false;
    bytes.replace(at, rename.size(), rename);
  }
  WriteFile(path, bytes);
  return true;
}

constexpr uint32 kNewId[4] = {1, 2, 3, 4};
constexpr uint32 kSecondId[4] = {0xA, 0xB, 0xC, 0xD};
constexpr uint32 kStaleId[4] = {5, 6, 7, 8};
constexpr uint32 kInstalledId[4] = {9, 9, 9, 9};
const std::string kNewName = "00000001000000020000000300000004_1234.Qels2Tmp";
const std::string kSecondName = "0000000a0000000b0000000c0000000d.Qels2Tmp";
const std::string kStaleName = "00000005000000060000000700000008.Qels2Tmp";

// The bytes of the user's own "case.package" before the run.
std::string gUserCasePackage;

// The import files of the run, made before it starts.
void MakeImports() {
  const fs::path work = gRoot / "work";
  fs::create_directories(work);
  fs::create_directories(Teleport());
  fs::create_directories(Downloads());
  for (const char* name : {"first.package", "second.package", "stale.package", "plain.package", "failflush.package",
                           "taken.package", "ab_evil.package", "roof.package", "installed.package"})
    ASSERT_TRUE(MakePackage(work / name, 0x7F000101)) << name;
  ASSERT_TRUE(MakeImport("a_pattern_1234.Qels2Import", work / "first.package", "Floor", kNewId));
  ASSERT_TRUE(MakeImport("b_pattern_12a4.Qels2Import", work / "second.package", "Wall", kSecondId));
  ASSERT_TRUE(MakeImport("c_stale.Qels2Import", work / "stale.package", "TerrainPaint", kStaleId));
  ASSERT_TRUE(MakeImport("d_plain.Qels2Import", work / "plain.package", "Floor", nullptr));
  ASSERT_TRUE(MakeImport("e_roof.Qels2Import", work / "roof.package", "Roof", nullptr));
  WriteFile(Teleport() / "f_empty.Qels2Import", "");
  ASSERT_TRUE(MakeImport("g_failflush.Qels2Import", work / "failflush.package", "Floor", nullptr));
  ASSERT_TRUE(MakeImport("h_taken.Qels2Import", work / "taken.package", "Floor", nullptr));
  WriteFile(Downloads() / "taken.package", "the user's own file");
  // The user's package of the same name in other letters: the same package to
  // the game and to the persistence system, which has it open.
  fs::create_directories(work / "other");
  ASSERT_TRUE(MakePackage(work / "other" / "Case.package", 0x7F000101));
  ASSERT_TRUE(MakePackage(Downloads() / "case.package", 0x7F000202));
  ASSERT_TRUE(MakeImport("h_case.Qels2Import", work / "other" / "Case.package", "Floor", nullptr));
  gUserCasePackage = ReadFile(Downloads() / "case.package");
  ASSERT_TRUE(MakeImport("j_installed.Qels2Import", work / "installed.package", "Wall", kInstalledId));
  ASSERT_TRUE(MakeImport("i_evil.Qels2Import", work / "ab_evil.package", "Floor", nullptr, "../evil.package"));
  // The first one's package is no database package: it stays for a later
  // start, and the imports after it go on.
  WriteFile(work / "zz.package", "no package at all");
  ASSERT_TRUE(MakeImport("a0_broken.Qels2Import", work / "zz.package", "Floor", nullptr));
  // The pattern folders: walls already hold a picture; an obsolete folder
  // with entries.
  WriteFile(Patterns() / "Walls" / "mine.bmp", "mine");
  WriteFile(Patterns() / "Old Patterns" / "old.txt", "old");
}

// The application whose flush of an imported package fails for one name.
class cImportApplication : public cKVApplication {
 public:
  cImportApplication() : cKVApplication(kCLSIDKVApplication, "") {}

 protected:
  bool FlushImportedPackage(cJQDBSegment* segment) override {
    cJQString path;
    segment->GetPath(path);
    if (path.StdString().find("failflush") != std::string::npos) return false;
    return cKVApplication::FlushImportedPackage(segment);
  }
};

std::atomic<const char*> gStage{"start"};

void Report(const char* name, bool ok, const std::string& detail = "") {
  std::fprintf(stderr, "%s[%d%s%s]\n", name, ok, detail.empty() ? "" : "|", detail.c_str());
}

bool Exists(const fs::path& p) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(p, ec));
}

[[noreturn]] void RunTheStartUp() {
  std::thread([] {
    std::this_thread::sleep_for(std::chrono::seconds(90));
    std::fprintf(stderr, "timed out in %s\n", gStage.load());
    std::fflush(stderr);
    std::_Exit(124);
  }).detach();
  cProgramDriver d;
  int code = 0;
  if (!d.Start(new cImportApplication(), code)) {
    std::fprintf(stderr, "start[0|%d]\n", code);
    std::fflush(stderr);
    std::_Exit(code & 0xFF);
  }
  // The stale id: known to the user's registry under a package that is gone.
  // The installed id: known under the stand-in's catalogue, which is open.
  // The shipped id: held by a shipped entry (made from the open packages)
  // and by the user's registry under a package that is gone.
  cKVGuid shipped{0, 0, 0, 0};
  bool hasShipped = false;
  if (cIKVPackageRegistry* registry = KVRegisteredPackageRegistry()) {
    registry->RegisterUserName("gone", cKVGuid{5, 6, 7, 8});
    registry->RegisterUserName("StandInCatalog", cKVGuid{9, 9, 9, 9});
    const std::string shippedRegistry = (gRoot / "work" / "ShippedRegistry").string();
    cJQServicePtr<cIJQResourceManager> manager(kResourceManagerService, kIIDResourceManager);
    uint16 entry = 0;
    if (manager && registry->AddEntryFromOpenPackages(sKVVersionTriple{1, 0, 0}, shippedRegistry.c_str()))
      for (uint32 i = 0, n = manager->GetSegmentCount(); i < n && !hasShipped; ++i)
        hasShipped = registry->DigestPackage(manager->GetSegmentAt(i), shipped) &&
                     registry->FindEntryOfDigest(shipped, entry) && entry != 0;
    if (hasShipped) registry->RegisterUserName("gone shipped", shipped);
    const uint32 id[4] = {shipped.d0, shipped.d1, shipped.d2, shipped.d3};
    hasShipped = hasShipped && MakePackage(gRoot / "work" / "shipped.package", 0x7F000101) &&
                 MakeImport("k_shipped.Qels2Import", gRoot / "work" / "shipped.package", "Floor", id);
  }

  // The bar at full scale 100: 5 after Start, then one position per stage.
  gStage = "progress";
  cJQRefPtr<cIJQWinSlider> bar;
  cIJQWin* barWindow = d.Find(kKVProgressBarID);
  if (barWindow) barWindow->QueryInterface(kIIDJQWinSlider, bar.AsOutVoid());
  std::string positions;
  if (bar) {
    positions = std::to_string(bar->GetValue());
    bar->SetMax(100);
    KVProgressScale() = 100;
    for (int i = 0; i < 6; ++i) {
      d.Pass();
      positions += "," + std::to_string(bar->GetValue());
    }
  }
  Report("progress", positions == "5,20,30,40,60,80,100", positions);
  gStage = "menu";
  const bool menu = d.PassUntil([&] { return d.Screen() == kKVScreenMainMenu; });
  Report("menu", menu && !d.Find(kKVProgressBarID) && !d.App()->IsStartupRunning());

  // Imports.
  gStage = "imports";
  auto gone = [](const std::string& f) { return !Exists(Teleport() / f); };
  auto kept = [](const std::string& f) { return Exists(Teleport() / f); };
  Report("import id and suffix", Exists(Downloads() / kNewName) && gone("a_pattern_1234.Qels2Import") && gone(kNewName));
  Report("import second in order", Exists(Downloads() / kSecondName) && gone("b_pattern_12a4.Qels2Import"));
  cJQString name;
  cIKVPackageRegistry* registry = KVRegisteredPackageRegistry();
  Report("import stale id forgotten", Exists(Downloads() / kStaleName) && gone("c_stale.Qels2Import") && registry &&
                                          !registry->GetNameOfDigest(cKVGuid{5, 6, 7, 8}, name));
  Report("import installed id by name", Exists(Downloads() / "installed.package") && gone("j_installed.Qels2Import"));
  // Dropped from the user's registry, the shipped id is still installed: the
  // import keeps its package's name.
  char shippedHex[40] = {};
  std::snprintf(shippedHex, sizeof shippedHex, "%08x%08x%08x%08x", shipped.d0, shipped.d1, shipped.d2, shipped.d3);
  Report("import shipped id installed", hasShipped && Exists(Downloads() / "shipped.package") &&
                                            !Exists(Downloads() / (std::string(shippedHex) + ".Qels2Tmp")) &&
                                            gone("k_shipped.Qels2Import") && registry &&
                                            registry->IsKnownDigest(shipped),
         std::to_string(hasShipped) + "|" + shippedHex);
  Report("import without id by name", Exists(Downloads() / "plain.package") && gone("d_plain.Qels2Import"));
  Report("import other kind kept", kept("e_roof.Qels2Import") && !Exists(Downloads() / "roof.package"));
  Report("import empty kept", kept("f_empty.Qels2Import"));
  Report("import failed flush kept", kept("g_failflush.Qels2Import") && !Exists(Downloads() / "failflush.package") &&
                                         gone("failflush.package"));
  Report("import never overwrites", kept("h_taken.Qels2Import") &&
                                        ReadFile(Downloads() / "taken.package") == "the user's own file" &&
                                        gone("taken.package"));
  auto noneNamed = [](const std::string& prefix) {
    for (const auto& e : fs::directory_iterator(Downloads()))
      if (e.path().filename().string().rfind(prefix, 0) == 0) return false;
    return true;
  };
  Report("import never takes over a name in other letters",
         kept("h_case.Qels2Import") && ReadFile(Downloads() / "case.package") == gUserCasePackage &&
             noneNamed("Case.package") && gone("Case.package"));
  Report("import unsafe name refused", kept("i_evil.Qels2Import") && !Exists(UserData() / "evil.package") &&
                                           !Exists(Downloads() / "../evil.package"));
  Report("import broken package kept", kept("a0_broken.Qels2Import") && gone("zz.package") &&
                                          !Exists(Downloads() / "zz.package"));
  // The new packages are registered in the user's entry (by name without extension).
  uint16 entry = 0;
  const std::string stem = kNewName.substr(0, kNewName.rfind('.'));
  const bool registered = registry && registry->FindEntryOfName(stem.c_str(), entry);
  Report("import registered", registered && entry == 0, std::to_string(registered) + "|" + std::to_string(entry));

  // Pattern folders.
  gStage = "folders";
  const std::string folders = std::to_string(Exists(Patterns() / "Floors" / "Sample.bmp")) +
                              std::to_string(Exists(Patterns() / "Terrain Paints" / "Sample.bmp")) +
                              std::to_string(!Exists(Patterns() / "Walls" / "Sample.bmp")) +
                              std::to_string(!Exists(Patterns() / "Old Patterns"));
  Report("folders", folders == "1111", folders);

  // Fonts, colours and texts of the control manager.
  gStage = "controls";
  cIJQWinCtrlMgr* controls = JQGetWinCtrlMgr();
  uint8 r = 0, g = 0, b = 0;
  if (controls) controls->GetColorRGB(0x88963FB4, &r, &g, &b);
  auto text = [controls](uint32 id) {
    cIJQUnknown* object = controls ? controls->GetObject(id) : nullptr;
    cJQRefPtr<cIJQString> s;
    if (object) object->QueryInterface(kIIDJQString, s.AsOutVoid());
    return s ? std::string(cJQString(*s).ToChar()) : std::string("(none)");
  };
  auto item = [controls](uint32 id) {
    cIJQUnknown* object = controls ? controls->GetItem(id) : nullptr;
    cJQRefPtr<cIJQString> s;
    if (object) object->QueryInterface(kIIDJQString, s.AsOutVoid());
    return s ? std::string(cJQString(*s).ToChar()) : std::string("(none)");
  };
  const bool font = controls && controls->GetFont(0x68963C4C) != nullptr;
  cJQTagTokenizer* tokenizer = JQGetWinScriptMgr() ? JQGetWinScriptMgr()->GetTokenizer() : nullptr;
  // A style name is a symbol of the UI scripts: defining it again is refused.
  const bool symbol = tokenizer && !tokenizer->DefineValue("button9", 1);
  Report("controls", r == 26 && g == 32 && b == 107 && font && symbol,
         std::to_string(r) + "," + std::to_string(g) + "," + std::to_string(b) + "|" + std::to_string(font) +
             std::to_string(symbol));
  Report("texts", text(0x5377BE31) == "..." && text(0x5301814A) == "OK" && text(0x5301814C) == "Yes" &&
                      text(0x53018146) == "Abort" && item(0x68963C4C) == "main9",
         text(0x5301814A) + "|" + item(0x68963C4C));

  // Another copy asks this one to come forward: the notice, ended by its OK.
  gStage = "come forward";
  nJQWin::PostMessageA(d.Handle(), d.App()->GetRegisteredMessage(), 0, 0);
  cKVMainWindow* main = d.Main();
  d.Click((main->GetWidth() - 360) / 2 + 130 + 3, (main->GetHeight() - 150) / 2 + 108 + 3);
  d.Pass();
  Report("come forward", !d.Find(0x10000) && d.Screen() == kKVScreenMainMenu);

  // SIGTERM leaves as the leave question does.
  gStage = "signal";
  raise(SIGTERM);
  const bool quit = d.PassUntil([&] { return d.Quit(); }, 50);
  code = d.Finish();
  Report("signal", quit && d.QuitCode() == 0 && code == 0);
  std::fflush(stderr);
  std::_Exit(code & 0xFF);
}

}  // namespace

TEST(ProgramStartUp, ProgressImportsFoldersControlsNoticeAndSignal) {
  testing::FLAGS_gtest_death_test_style = "threadsafe";
  bool owner = false;
  gRoot = MakeRunHome("kvstart", &owner);
  ASSERT_FALSE(gRoot.empty());
  MakeImports();
  if (HasFatalFailure()) return;
  std::string expected;
  for (const char* name :
       {"progress", "menu", "import id and suffix", "import second in order", "import stale id forgotten",
        "import installed id by name", "import shipped id installed", "import without id by name",
        "import other kind kept", "import empty kept", "import failed flush kept",
        "import never overwrites", "import never takes over a name in other letters", "import unsafe name refused",
        "import broken package kept", "import registered",
        "folders", "controls", "texts", "come forward", "signal"})
    expected += std::string(name) + "\\[1[^\n]*\n(.|\n)*";
  EXPECT_EXIT(RunTheStartUp(), testing::ExitedWithCode(0), expected);
  DropRunHome(gRoot, owner);
}
