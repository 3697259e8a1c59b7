// The program shut down while a tool screen is still open: headless, in a
// clean home with a picture in the floors' folder, the floor list's "new"
// imports it and opens the floor editor (its 3D preview, its working image,
// its tool-quit listener); then the run ends without the screen being closed
// first, either at once (a road that stops midway) or through the leave
// question asked on the editor. The framework's shutdown must end with code
// 0 and no crash. A signal that comes while a dialog's loop runs ends the
// run as a signal without a dialog does. Each run is a death test's child
// that reports on stderr.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "app/screens/KVImageImportDialog.h"
#include "app/screens/KVScriptDialog.h"
#include "app/tests/app_program_driver.h"
#include "app/tests/app_test_support.h"
#include "framework/core/JQSystemService.h"
#include "image/converter/JQImageConverter.h"
#include "pattern/screens/KVPatternListWindow.h"
#include "ui/manager/JQWinMgr.h"

using namespace nAppTest;

namespace {

// Clicks just inside the top-left corner of the modal window's control `id`
// once it is there and enabled (a frame lays list rows out first).
std::function<bool()> ClickInModal(cProgramDriver& d, uint32 id, sint32 dx, sint32 dy) {
  return [&d, id, dx, dy] {
    cIJQWin* dialog = ModalWindow();
    cIJQWin* control = dialog ? dialog->FindDescendantByID(id) : nullptr;
    if (!control || !control->IsVisible() || !control->IsEnabled()) return false;
    d.Frame();
    const cJQRect& r = control->GetScreenAreaRef();
    return d.Click(r.left + dx, r.top + dy);
  };
}

// Ends the child with "`tag`[timed out]" (exit 124) should it still run after
// 90 s, and starts the program in it ("start[0|code]", exit 3, when it does
// not start).
void StartWithAWatchdog(cProgramDriver& d, const char* tag) {
  std::thread([tag] {
    std::this_thread::sleep_for(std::chrono::seconds(90));
    std::fprintf(stderr, "%s[timed out]\n", tag);
    std::fflush(stderr);
    std::_Exit(124);
  }).detach();
  int code = 0;
  if (!d.Start(nullptr, code)) {
    std::fprintf(stderr, "start[0|%d]\n", code);
    std::fflush(stderr);
    std::_Exit(3);
  }
}

enum eEnd { kEndAtOnce, kEndThroughTheLeaveQuestion };

[[noreturn]] void ShutDownWithTheEditorOpen(eEnd end) {
  cProgramDriver d;
  StartWithAWatchdog(d, "shutdown");
  cJQRefPtr<cModalHand> hand(new cModalHand(0x7E5702AC));
  JQFrameWorkInstance()->JoinIdleList(hand.get());
  d.PassUntil([&] { return d.Screen() == kKVScreenMainMenu; });
  d.ClickWindow(2);
  d.PassUntil([&] { return d.Screen() == kKVPatternModeFloorList; }, 50);
  d.Pass();
  hand->actions = {ClickInModal(d, kKVImportList, 20, 8), ClickInModal(d, kKVImportButton, 3, 3)};
  d.ClickWindow(kKVListNew);
  d.PassUntil([&] { return d.Screen() == kKVPatternModeFloorEditor; }, 100);
  d.Pass();
  const sint32 screen = d.Screen();
  if (end == kEndThroughTheLeaveQuestion) {
    // The close request, then "Yes" (the third button) of the question.
    hand->actions = {ClickInModal(d, kKVDialogButton2ID, 3, 3)};
    d.Push(nJQWin::WM_CLOSE, 0, 0);
    d.PassUntil([&] { return d.Quit(); }, 100);
  }
  JQFrameWorkInstance()->LeaveIdleList(hand.get());
  hand = nullptr;
  const int code = d.Finish();
  std::fprintf(stderr, "shutdown[%d|%d|%d]\n", screen, int(d.Quit()), code);
  std::fflush(stderr);
  std::_Exit(code & 0xFF);
}

}  // namespace

TEST(ProgramShutdown, WithTheFloorEditorStillOpenEndsWithoutACrash) {
  testing::FLAGS_gtest_death_test_style = "threadsafe";
  const struct {
    const char* name;
    eEnd end;
    const char* report;
  } cases[] = {
      {"the run ends at once", kEndAtOnce, "shutdown\\[7\\|0\\|0\\]"},
      {"the leave question is answered on the editor", kEndThroughTheLeaveQuestion, "shutdown\\[7\\|1\\|0\\]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    bool owner = false;
    const fs::path root = MakeRunHome("kvshutdown", &owner);
    ASSERT_FALSE(root.empty());
    const std::vector<uint8> pixels(4 * 4 * 4, 0x80);
    const fs::path floors = root / "Documents" / "HV Games" / "The Qels 2" / "Projects" / "Patterns" / "Floors";
    fs::create_directories(floors);
    ASSERT_TRUE(JQImageWritePixels32((floors / "rug.bmp").c_str(), pixels.data(), 4, 4, false));
    EXPECT_EXIT(ShutDownWithTheEditorOpen(c.end), testing::ExitedWithCode(0), c.report);
    DropRunHome(root, owner);
  }
}

namespace {

enum eDialog { kLeaveQuestion, kComeForwardNotice, kNoticeOverTheLeaveQuestion };

// The log records of the run in the run home `root`.
std::string RunLog(const fs::path& root) {
  std::string text;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(root / "Documents" / "HV Games" / "The Qels 2" / "Logs", ec))
    if (entry.path().filename().string().rfind("Roomwright-log", 0) == 0) text += ReadFile(entry.path());
  return text;
}

// Opens the dialog(s) on the main menu and raises `signal` from inside the
// innermost dialog's loop. Reports "signal[depth|quit|quit code|exit code|
// logged]"; a loop that goes on 200 passes after the signal reports
// "signal[held]".
[[noreturn]] void SignalDuringADialog(eDialog dialog, int signal, const fs::path& root) {
  cProgramDriver d;
  StartWithAWatchdog(d, "signal");
  cJQRefPtr<cModalHand> hand(new cModalHand(0x7E5702AD));
  JQFrameWorkInstance()->JoinIdleList(hand.get());
  d.PassUntil([&] { return d.Screen() == kKVScreenMainMenu; });
  d.Pass();
  const int wanted = dialog == kNoticeOverTheLeaveQuestion ? 2 : 1;
  int depth = 0, after = 0;
  auto modalDepth = [] {
    auto* mgr = dynamic_cast<cJQWinMgr*>(JQGetWinMgr());
    return mgr ? mgr->GetModalDepth() : 0;
  };
  auto signalInside = [&, signal] {
    if (modalDepth() < wanted) return false;
    depth = modalDepth();
    raise(signal);
    return true;
  };
  auto notLong = [&] {
    if (++after < 200) return false;
    std::fprintf(stderr, "signal[held]\n");
    std::fflush(stderr);
    std::_Exit(5);
    return true;
  };
  const nJQWin::UINT comeForward = d.App()->GetRegisteredMessage();
  if (dialog == kNoticeOverTheLeaveQuestion) {
    // The notice opens from the question's loop.
    hand->actions = {[&] {
                       if (modalDepth() < 1) return false;
                       nJQWin::PostMessageA(d.Handle(), comeForward, 0, 0);
                       return true;
                     },
                     signalInside, notLong};
  } else {
    hand->actions = {signalInside, notLong};
  }
  if (dialog == kComeForwardNotice)
    nJQWin::PostMessageA(d.Handle(), comeForward, 0, 0);
  else
    d.Push(nJQWin::WM_CLOSE, 0, 0);
  d.PassUntil([&] { return d.Quit(); }, 100);
  JQFrameWorkInstance()->LeaveIdleList(hand.get());
  hand = nullptr;
  const int code = d.Finish();
  const bool logged = RunLog(root).find("leaving on a signal") != std::string::npos;
  std::fprintf(stderr, "signal[%d|%d|%d|%d|%d]\n", depth, int(d.Quit()), d.QuitCode(), code, int(logged));
  std::fflush(stderr);
  std::_Exit(code & 0xFF);
}

}  // namespace

TEST(ProgramShutdown, ASignalDuringADialogEndsItsLoopsAndTheRunWithCodeZero) {
  testing::FLAGS_gtest_death_test_style = "threadsafe";
  const struct {
    const char* name;
    eDialog dialog;
    int signal;
    const char* report;
  } cases[] = {
      {"SIGTERM during the leave question", kLeaveQuestion, SIGTERM, "signal\\[1\\|1\\|0\\|0\\|1\\]"},
      {"SIGINT during the come-forward notice", kComeForwardNotice, SIGINT, "signal\\[1\\|1\\|0\\|0\\|1\\]"},
      {"SIGTERM during a notice over the leave question", kNoticeOverTheLeaveQuestion, SIGTERM,
       "signal\\[2\\|1\\|0\\|0\\|1\\]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    bool owner = false;
    const fs::path root = MakeRunHome("kvsignal", &owner);
    ASSERT_FALSE(root.empty());
    EXPECT_EXIT(SignalDuringADialog(c.dialog, c.signal, root), testing::ExitedWithCode(0), c.report);
    DropRunHome(root, owner);
  }
}

namespace {

// A signal while the start-up sequence still runs (the first screen and its
// progress bar) ends the run as a signal later does.
[[noreturn]] void SignalDuringTheStartUp(const fs::path& root) {
  cProgramDriver d;
  StartWithAWatchdog(d, "signal");
  const bool running = d.App()->IsStartupRunning();
  raise(SIGTERM);
  const bool quit = d.PassUntil([&] { return d.Quit(); }, 100);
  const int code = d.Finish();
  const bool logged = RunLog(root).find("leaving on a signal") != std::string::npos;
  std::fprintf(stderr, "signal[%d|%d|%d|%d|%d]\n", int(running), int(quit), d.QuitCode(), code, int(logged));
  std::fflush(stderr);
  std::_Exit(code & 0xFF);
}

}  // namespace

TEST(ProgramShutdown, ASignalDuringTheStartUpEndsTheRunWithCodeZero) {
  testing::FLAGS_gtest_death_test_style = "threadsafe";
  bool owner = false;
  const fs::path root = MakeRunHome("kvsignal", &owner);
  ASSERT_FALSE(root.empty());
  EXPECT_EXIT(SignalDuringTheStartUp(root), testing::ExitedWithCode(0), "signal\\[1\\|1\\|0\\|0\\|1\\]");
  DropRunHome(root, owner);
}
