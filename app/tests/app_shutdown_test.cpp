// The program shut down while a tool screen is still open: headless, in a
// clean home with a picture in the floors' folder, the floor list's "new"
// imports it and opens the floor editor (its 3D preview, its working image,
// its tool-quit listener); then the run ends without the screen being closed
// first, either at once (a road that stops midway) or through the leave
// question asked on the editor. The framework's shutdown must end with code
// 0 and no crash. Each run is a death test's child that reports on stderr.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <functional>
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

enum eEnd { kEndAtOnce, kEndThroughTheLeaveQuestion };

[[noreturn]] void ShutDownWithTheEditorOpen(eEnd end) {
  std::thread([] {
    std::this_thread::sleep_for(std::chrono::seconds(90));
    std::fprintf(stderr, "shutdown[timed out]\n");
    std::fflush(stderr);
    std::_Exit(124);
  }).detach();
  cProgramDriver d;
  int code = 0;
  if (!d.Start(nullptr, code)) {
    std::fprintf(stderr, "start[0|%d]\n", code);
    std::fflush(stderr);
    std::_Exit(3);
  }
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
  code = d.Finish();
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
