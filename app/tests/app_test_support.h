#pragma once
// A per-test temp tree (application folder, game data, home folder with XDG
// folders, templates), a registry file written by the test, a framework with
// the directory and dictionary services, and an application whose command
// line and neighbours the test controls.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/KVApplication.h"
#include "framework/core/JQDictionary.h"
#include "framework/core/JQFrameWork.h"
#include "framework/util/JQCommandLine.h"
#include "framework/util/JQDirectoryService.h"
#include "platform/win/JQWinMessageBox.h"
#include "platform/win/JQWinRegistry.h"

namespace nAppTest {

namespace fs = std::filesystem;

inline void WriteFile(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

inline std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Prints the crash reports the program wrote anywhere under `root` (the
// crash handler's "KV2Brightfold <time>.txt" files in Logs/, up to their raw
// stack data), so that a run that crashed shows where before its folder goes.
inline void PrintCrashReports(const fs::path& root) {
  std::error_code ec;
  for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!it->is_regular_file(ec) || name.rfind("KV2Brightfold ", 0) != 0 || it->path().extension() != ".txt") continue;
    std::string text = ReadFile(it->path());
    text = text.substr(0, text.find("Stack data:"));
    std::fprintf(stderr, "---- %s\n%s----\n", it->path().c_str(), text.c_str());
  }
}

// Registry text for the game's App Paths entry and key.
inline std::string GameRegistry(const std::string& installPath, const std::string& extraGameValues = "") {
  return "[HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\Qels2.exe]\n"
         "\"Game Registry\"=sz:\"Software\\\\HV Games\\\\The Qels 2\"\n"
         "\"Path\"=sz:\"" +
         installPath +
         "\"\n"
         "[HKEY_LOCAL_MACHINE\\Software\\HV Games\\The Qels 2]\n" +
         extraGameValues;
}

// The application with the command line of the test.
class cTestApplication : public cKVApplication {
 public:
  cTestApplication() : cKVApplication(kCLSIDKVApplication, "") {}
  cJQCommandLine mCommandLine{"KV2Roomwright"};
  std::vector<std::string> mCalls;

 protected:
  cJQCommandLine* GetCommandLineForFolders() override { return &mCommandLine; }
  void RunLogSettingsScripts() override { mCalls.push_back("logscripts"); }
  // No graphics device on the test's framework.
  bool SetUpDevice() override { return true; }
};

class cAppTree : public testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/kvapp-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root = pattern;
    home = root / "home";
    appDir = root / "tool" / "bin";
    dataDir = root / "tool" / "data";
    gameDir = root / "Game";
    fs::create_directories(home / "Documents");
    fs::create_directories(appDir);
    fs::create_directories(dataDir / "Res");
    fs::create_directories(dataDir / "Sys");
    fs::create_directories(gameDir / "KVData");
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home / ".config").c_str(), 1);
    setenv("XDG_DOCUMENTS_DIR", (home / "Documents").c_str(), 1);
    // Named mutexes lock files in a folder of this test's own: a tool started
    // by a test running beside this one must not look like a busy sibling.
    setenv("JQ_RUNTIME_DIR", (root / "run").c_str(), 1);
    registryFile = root / "registry.txt";
    nJQWin::JQSetRegistryFile(registryFile.c_str());
    // Message boxes are recorded, whatever display the environment names.
    nJQWin::JQSetMessageBoxBackend(&nJQWin::JQScriptedMessageBox());
    JQSetFrameWork(&framework);
    directories = new cJQDirectoryService;
    directories->AddRef();
    framework.RegisterService(directories);
    directories->SetAppDirectory(cJQString((appDir.string() + "/").c_str()));
    dictionary = new cJQDictionaryService;
    dictionary->AddRef();
    framework.RegisterService(dictionary);
  }

  void TearDown() override {
    app.reset();
    JQSetDataFolders(nullptr);
    framework.UnregisterService(dictionary);
    framework.UnregisterService(directories);
    dictionary->Release();
    directories->Release();
    JQSetFrameWork(nullptr);
    nJQWin::JQSetRegistryFile(nullptr);
    nJQWin::JQSetMessageBoxBackend(nullptr);
    unsetenv("JQ_RUNTIME_DIR");
    std::error_code ec;
    fs::remove_all(root, ec);
  }

  void WriteRegistry(const std::string& text) {
    WriteFile(registryFile, text);
    nJQWin::JQSetRegistryFile(registryFile.c_str());
  }

  void WriteIni(const std::string& text) { WriteFile(appDir / "KV2Roomwright.ini", text); }
  // The ini that points the data folder at the tool's data.
  void PointIniAtData() { WriteIni("[Directories]\nGameDataDir = " + dataDir.string() + "\n"); }

  cTestApplication& App() {
    if (!app) app = std::make_unique<cTestApplication>();
    return *app;
  }
  void AddWords(const std::vector<std::string>& words) {
    for (const auto& w : words) App().mCommandLine.InsertWord(cJQString(w.c_str()), App().mCommandLine.GetWordCount());
  }

  std::string Folder(uint32 id) {
    cJQString out;
    App().GetFolderPath(id, &out, true, false);
    return out.ToChar();
  }
  std::vector<std::string> FolderList(uint32 id) {
    tJQStringList list;
    App().GetFolderPathList(id, &list, true, false);
    std::vector<std::string> out;
    for (auto& s : list) out.push_back(s.ToChar());
    return out;
  }
  std::string UserData() { return (home / "Documents" / "HV Games" / "The Qels 2").string() + "/"; }

  fs::path root, home, appDir, dataDir, gameDir, registryFile;
  cJQFrameWork framework;
  cJQDirectoryService* directories = nullptr;
  cJQDictionaryService* dictionary = nullptr;
  std::unique_ptr<cTestApplication> app;
};

}  // namespace nAppTest
