// The UI toolkit in the running program: after a headless start the base
// window class is made by its class id through the program's COM object.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "app/KVFrameWork.h"
#include "app/tests/app_program_run.h"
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

}  // namespace

TEST(ProgramWindows, AHeadlessStartMakesTheBaseWindowByItsClassId) {
  const fs::path root = MakeHeadlessHome("kvwin");
  ASSERT_FALSE(root.empty());
  EXPECT_EXIT(RunFrameWorkAndExit(new cWindowCheckApplication()), testing::ExitedWithCode(0),
              "window\\[1\\|8903\\]\nhandler\\[1\\]\nreleased\\[0\\]");
  std::error_code ec;
  fs::remove_all(root, ec);
}
