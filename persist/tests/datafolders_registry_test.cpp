// Installation look-ups over the registry: App Paths entries and expansions.
#include <gtest/gtest.h>

#include <cstring>

#include "persist/KVInstallLookups.h"
#include "persist/tests/support/ResourceTestSupport.h"
#include "platform/win/JQWinRegistry.h"

namespace {

// Returns void because ASSERT_EQ needs that; a failed assertion leaves only this helper, not the
// calling test. A null name writes the default value of the key.
void SetText(const char* key, const char* name, const char* value) {
  nJQWin::HKEY h = nullptr;
  ASSERT_EQ(nJQWin::RegCreateKeyExA(nJQWin::HKEY_LOCAL_MACHINE, key, 0, nullptr, 0, nJQWin::KEY_ALL_ACCESS, nullptr, &h,
                                    nullptr),
            nJQWin::ERROR_SUCCESS);
  // The stored size includes the terminating zero, as REG_SZ data should.
  nJQWin::RegSetValueExA(h, name, 0, nJQWin::REG_SZ, reinterpret_cast<const nJQWin::BYTE*>(value),
                         nJQWin::DWORD(strlen(value) + 1));
  nJQWin::RegCloseKey(h);
}

void SetNumber(const char* key, const char* name, uint32 value) {
  nJQWin::HKEY h = nullptr;
  nJQWin::RegCreateKeyExA(nJQWin::HKEY_LOCAL_MACHINE, key, 0, nullptr, 0, nJQWin::KEY_ALL_ACCESS, nullptr, &h, nullptr);
  nJQWin::RegSetValueExA(h, name, 0, nJQWin::REG_DWORD, reinterpret_cast<const nJQWin::BYTE*>(&value), 4);
  nJQWin::RegCloseKey(h);
}

// Ends in a separator, so an entry name can be appended directly.
constexpr const char* kAppPaths = "Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\";

TEST(InstallLookups, AppPathsAndExpansions) {
  // The registry is redirected to a file in a temporary tree, so the test starts from its own keys
  // only.
  jqrestest::TempTree tree;
  nJQWin::JQSetRegistryFile(tree.Path("registry.txt").c_str());
  const std::string game = std::string(kAppPaths) + "Qels2.exe";
  SetText(game.c_str(), "Game Registry", "Software\\HV Games\\The Qels 2");
  SetText(game.c_str(), "Path", "C:\\Game");
  SetText(game.c_str(), nullptr, "C:\\Games\\Qels2\\Qels2.exe");
  SetNumber(game.c_str(), "Installed", 1);
  // The path buffer has 8 bytes on purpose: "C:\Game" is 7 characters and its terminator takes the
  // last one.
  char gameKey[260], path[8], full[260];
  // The lengths go in as the buffer sizes, so they have to be set before the call.
  uint32 gameKeyLength = sizeof gameKey, pathLength = sizeof path, fullLength = sizeof full, installed = 0;
  EXPECT_TRUE(ReadAppPathsEntry("Qels2.exe", gameKey, &gameKeyLength, path, &pathLength, full, &fullLength, &installed));
  EXPECT_STREQ(gameKey, "Software\\HV Games\\The Qels 2");
  EXPECT_STREQ(path, "C:\\Game") << "a value that fills the buffer exactly is terminated inside it";
  EXPECT_STREQ(full, "C:\\Games\\Qels2\\Qels2.exe");
  EXPECT_EQ(installed, 1u);
  EXPECT_FALSE(ReadAppPathsEntry("Missing.exe", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr));

  // The middle name is empty, yet it keeps its place: the result has three slots, and EP3 stays at
  // index 2.
  SetText("Software\\HV Games\\The Qels 2", "EPsInstalled", "EP1,,EP3");
  const std::string ep1 = std::string(kAppPaths) + "EP1";
  SetText(ep1.c_str(), "Path", "C:\\EP1");
  SetNumber(ep1.c_str(), "Installed", 1);
  const std::string ep3 = std::string(kAppPaths) + "EP3";
  SetText(ep3.c_str(), "Path", "C:\\EP3");
  // EP3 has a path but is marked as not installed, so its slot must be null although the path
  // could be read.
  SetNumber(ep3.c_str(), "Installed", 0);
  char** paths = nullptr;
  uint32 count = 0;
  ASSERT_TRUE(GetInstalledExpansionPaths("Software\\HV Games\\The Qels 2", &paths, &count));
  ASSERT_EQ(count, 3u);
  ASSERT_NE(paths[0], nullptr);
  EXPECT_STREQ(paths[0], "C:\\EP1");
  EXPECT_EQ(paths[1], nullptr) << "an empty name between two commas";
  EXPECT_EQ(paths[2], nullptr) << "not installed";
  // The array and its strings come from the look-up and are handed back with the same count, null
  // slots included.
  FreeRegistryTextArray(paths, count);
  // Ends the redirection while the temporary tree still exists, so that later tests don't use its
  // file.
  nJQWin::JQSetRegistryFile(nullptr);
}

}  // namespace
