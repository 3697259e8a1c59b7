// The UI toolkit in the running program: after a headless start the base
// window class is made by its class id through the program's COM object.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "app/KVFrameWork.h"
#include "app/tests/app_test_support.h"
#include "framework/core/JQCOM.h"
#include "framework/core/JQRunFrameWork.h"
#include "framework/util/JQCommandLine.h"
#include "framework/util/JQTraceOutput.h"
#include "platform/win/display/JQDisplayBackend.h"
#include "ui/window/JQWin.h"

using namespace nAppTest;

namespace {

// At its first tick (start-up done) reports on stderr what the COM object makes
// of the window class, then ends the run as usual.
class cWindowCheckApplication : public cKVApplication {
 public:
  cWindowCheckApplication() : cKVApplication(kCLSIDKVApplication, "") {}
  bool Tick(uint32 passNumber) override {
    if (!mbChecked) {
      mbChecked = true;
      cIJQWin* window = nullptr;
      const bool made = JQCOMInstance()->CreateObject(kJQWinClassID, kIIDJQWin, reinterpret_cast<void**>(&window));
      uint32 flags = 0;
      for (uint32 bit = 0; window && bit < 32; ++bit)
        if (window->GetFlag(1u << bit)) flags |= 1u << bit;
      std::fprintf(stderr, "window[%d|%x]\n", made && window, flags);
      if (window) {
        void* handler = nullptr;
        std::fprintf(stderr, "handler[%d]\n", window->QueryInterface(0xE98B2F57, &handler) && handler == window);
        if (handler) window->Release();
        std::fprintf(stderr, "released[%u]\n", window->Release());
      }
      std::fflush(stderr);
    }
    return cKVApplication::Tick(passNumber);
  }

 private:
  bool mbChecked = false;
};

[[noreturn]] void RunProgramAndMakeAWindow() {
  std::string problem;
  if (!nJQWin::JQOpenDisplayBackend(problem)) std::_Exit(90);
  JQInstallTraceOutput();
  sJQFrameWorkPlugins plugins;
  JQFillCommandLinePlugins(plugins);
  JQSetFrameWorkPlugins(plugins);
  char name[] = "KV2Roomwright";
  char* argv[] = {name, nullptr};
  auto* commandLine = new cJQCommandLine(1, argv);
  commandLine->AddRef();
  cJQRefPtr<cKVFrameWork> framework(new cKVFrameWork);
  cJQRefPtr<cWindowCheckApplication> application(new cWindowCheckApplication());
  const sint32 result = JQRunFrameWork(framework.get(), static_cast<cIJQApp*>(application.get()), commandLine);
  std::_Exit(result & 0xFF);
}

}  // namespace

TEST(ProgramWindows, AHeadlessStartMakesTheBaseWindowByItsClassId) {
  testing::FLAGS_gtest_death_test_style = "threadsafe";
  char pattern[] = "/tmp/kvwin-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const fs::path root = pattern;
  fs::create_directories(root / "run");
  fs::create_directories(root / "Game" / "KVData");
  setenv("HOME", root.c_str(), 1);
  setenv("XDG_CONFIG_HOME", (root / ".config").c_str(), 1);
  setenv("XDG_DATA_HOME", (root / ".local/share").c_str(), 1);
  setenv("XDG_RUNTIME_DIR", (root / "run").c_str(), 1);
  setenv("XDG_DOCUMENTS_DIR", (root / "Documents").c_str(), 1);
  unsetenv("JQ_REGISTRY_FILE");
  setenv("JQ_DISPLAY", "headless", 1);
  WriteFile(root / ".config" / "roomwright" / "registry.txt", GameRegistry((root / "Game").string() + "/"));
  EXPECT_EXIT(RunProgramAndMakeAWindow(), testing::ExitedWithCode(0),
              "window\\[1\\|8903\\]\nhandler\\[1\\]\nreleased\\[0\\]");
  std::error_code ec;
  fs::remove_all(root, ec);
}
