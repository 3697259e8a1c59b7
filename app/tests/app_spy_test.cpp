// The spy tool in the running program: started with the switch "JQSpy", the
// program opens "JQSpy++" on Shift + Pause (the spy director's key filter is
// installed at the end of start-up); started without it, the same keys open
// nothing. Each run is a death test's child that reports on stderr.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "app/tests/app_program_driver.h"
#include "ui/debug/JQSpy.h"

using namespace nAppTest;

namespace {

// The spy windows among the main window's children.
int CountSpies(cProgramDriver& d) {
  cIJQWinMgr* mgr = d.Windows();
  cIJQWin* main = mgr ? mgr->GetMainWindow() : nullptr;
  int count = 0;
  if (!main) return -1;
  main->ForEachChild(
      kIIDJQWin,
      [](cIJQWin*, uint32 id, void*, void* user) {
        if (id == kJQSpyWindowID) ++*static_cast<int*>(user);
        return true;
      },
      &count);
  return count;
}

[[noreturn]] void RunWithShiftPause(bool withSwitch) {
  std::thread([] {
    std::this_thread::sleep_for(std::chrono::seconds(90));
    std::fprintf(stderr, "spy[timed out]\n");
    std::fflush(stderr);
    std::_Exit(124);
  }).detach();
  cProgramDriver d;
  int code = 0;
  if (!d.Start(nullptr, code, withSwitch ? std::vector<std::string>{"-JQSpy"} : std::vector<std::string>{})) {
    std::fprintf(stderr, "start[0|%d]\n", code);
    std::fflush(stderr);
    std::_Exit(code & 0xFF);
  }
  d.PassUntil([&] { return d.Screen() == kKVScreenMainMenu; });
  const int before = CountSpies(d);
  // The modifiers are read when the key is dispatched: Shift stays down
  // until the passes have run.
  d.Push(nJQWin::WM_KEYDOWN, nJQWin::VK_SHIFT, 0);
  d.Push(nJQWin::WM_KEYDOWN, nJQWin::VK_PAUSE, 0);
  d.Pass();
  d.Pass();
  d.Push(nJQWin::WM_KEYUP, nJQWin::VK_PAUSE, 0);
  d.Push(nJQWin::WM_KEYUP, nJQWin::VK_SHIFT, 0);
  d.Pass();
  const int after = CountSpies(d);
  code = d.Finish();
  std::fprintf(stderr, "spy[%d|%d|%d]\n", before, after, code);
  std::fflush(stderr);
  std::_Exit(0);
}

}  // namespace

TEST(ProgramSpy, TheSwitchJQSpyOpensTheSpyOnShiftPause) {
  testing::FLAGS_gtest_death_test_style = "threadsafe";
  bool owner = false;
  const std::filesystem::path root = MakeRunHome("kvspy", &owner);
  ASSERT_FALSE(root.empty());
  EXPECT_EXIT(RunWithShiftPause(true), testing::ExitedWithCode(0), "spy\\[0\\|1\\|0\\]");
  DropRunHome(root, owner);
}

TEST(ProgramSpy, WithoutTheSwitchShiftPauseOpensNothing) {
  testing::FLAGS_gtest_death_test_style = "threadsafe";
  bool owner = false;
  const std::filesystem::path root = MakeRunHome("kvspy", &owner);
  ASSERT_FALSE(root.empty());
  EXPECT_EXIT(RunWithShiftPause(false), testing::ExitedWithCode(0), "spy\\[0\\|0\\|0\\]");
  DropRunHome(root, owner);
}
