// The debug console in the running program: the application's log set-up
// makes it a service and the "AppConsole" reporter, and the start-up message
// makes its window over the main window, with its commands in the cheat system;
// the web service's dialog class is the program's too.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

#include "app/KVDebugConsole.h"
#include "app/screens/KVWebServiceDialog.h"
#include "framework/core/JQCOM.h"
#include "app/tests/app_program_run.h"
#include "command/KVCheatSystem.h"
#include "framework/core/JQMessageServer.h"
#include "framework/util/JQLog.h"
#include "ui/manager/JQWinMgr.h"

using namespace nAppTest;

namespace {

class cConsoleCheckApplication : public cKVApplication {
 public:
  cConsoleCheckApplication() : cKVApplication(kCLSIDKVApplication, "") {}
  bool Tick(uint32 passNumber) override {
    if (!mbChecked) {
      mbChecked = true;
      cJQServicePtr<cIKVDebugConsole> console(kKVDebugConsoleService, kIIDKVDebugConsole);
      const bool before = console && console->GetWindow() != nullptr;
      cJQRefPtr<cJQMessage> message(JQNewMessage());
      message->SetType(kMsgCreateDebugConsole);
      if (cIJQMessageServer* server = JQGetMessageServer()) server->Send(message.get());
      cIJQWin* window = console ? console->GetWindow() : nullptr;
      cIJQWin* main = JQGetWinMgr() ? JQGetWinMgr()->GetMainWindow() : nullptr;
      cJQServicePtr<cIKVCheatSystem> cheats(kKVCheatSystemService, kIIDKVCheatSystem);
      const bool commands = cheats && cheats->GetParser()->CommandExists("history");
      // Text logged to the console reaches its pending output.
      JQ_LOG("ConsoleCheck", kJQLogAlways, "console check record");
      std::fprintf(stderr, "console[%d|%d|%d|%d|%d|%d]\n", console != nullptr, before, window != nullptr,
                   window && console->IsVisible(), window && main && window->GetParent() == main, commands);
      // The web service's dialog is made by its class id (its module director is the main director's).
      cIJQUnknown* dialog = nullptr;
      const bool made = JQCOMInstance()->CreateObject(kCLSIDKVWebServiceDialog, kIIDKVWebServiceDialog,
                                                      reinterpret_cast<void**>(&dialog)) && dialog;
      if (dialog) dialog->Release();
      std::fprintf(stderr, "dialog[%d]\n", made);
      std::fflush(stderr);
      return EndRunAfterCheck(passNumber);
    }
    return cKVApplication::Tick(passNumber);
  }

 private:
  bool mbChecked = false;
};

}  // namespace

TEST(ProgramConsole, AHeadlessStartShowsTheConsoleWhenTheStartUpMessageIsSent) {
  const fs::path root = MakeHeadlessHome("kvconsole");
  ASSERT_FALSE(root.empty());
  EXPECT_EXIT(RunFrameWorkAndExit(new cConsoleCheckApplication()), testing::ExitedWithCode(0),
              "console\\[1\\|0\\|1\\|1\\|1\\|1\\]\ndialog\\[1\\]");
  std::error_code ec;
  fs::remove_all(root, ec);
}
