// The tool's whole road, headless: the program built in-process as
// KVRunProgram builds it, in a clean home (first run: the stand-in game),
// driven pass by pass with input pushed into the output window and frames
// read back. It reaches the main menu from the start-up screen, opens every
// screen the menu offers and comes back, and leaves through the leave
// question with exit code 0.
//
// The road is a table of steps (Road()), each reporting "step[name|1]" or
// "step[name|0|why]" on stderr and run in order until one fails. The pattern
// screens' steps join the table, before the leave question, as those screens
// arrive: the floor list (menu button 2), "new" and the image import dialog
// (select the floor picture of the run's home, import), the floor editor
// (name, price and description typed), a preview frame showing the
// picture's colour at the view's centre, save and confirm; then the package
// in "Downloads/" read with its entry, texture, material and texts, its
// digest in the user's registry, the catalogue listing it, the working image
// gone; and every other screen opened from the menu and its tabs and closed.
#include <gmock/gmock.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "app/tests/app_program_driver.h"
#include "app/tests/app_test_support.h"
#include "image/converter/JQImageConverter.h"
#include "ui/window/JQWinIf.h"

using namespace nAppTest;

namespace {

// The leave question's script (0xBECA0021): 360 x 150, centred on the main
// window; "Yes" (result 2) placed at (196, 108) and sized to its caption: a
// point just inside its top-left corner is on it.
constexpr sint32 kQuestionWidth = 360, kQuestionHeight = 150;
constexpr sint32 kYesX = 196 + 3, kYesY = 108 + 3;
// The main menu's fill colour (its script).
constexpr uint32 kMenuColour = 0x284060;

struct sRoad {
  cProgramDriver driver;
  int failures = 0;
};

using tStep = std::function<bool(sRoad&, std::string&)>;

struct sStep {
  const char* name;
  tStep run;
};

bool MainMenuShown(sRoad& road, std::string& why) {
  cProgramDriver& d = road.driver;
  if (!d.PassUntil([&] { return d.Screen() == kKVScreenMainMenu; })) {
    why = "the main menu did not come; screen " + std::to_string(d.Screen());
    return false;
  }
  d.Pass();
  if (d.Find(kKVProgressBarID)) {
    why = "the start-up screen is still there";
    return false;
  }
  cIJQWin* title = d.Find(kKVMenuEnglishID);
  if (!title || !title->IsVisible()) {
    cIJQWin* other = d.Find(kKVMenuOtherID);
    cIJQWin* button = d.Find(1);
    why = "no English title (" + std::to_string(title != nullptr) + std::to_string(other != nullptr) +
          std::to_string(other && other->IsVisible()) + std::to_string(button != nullptr) + ")";
    return false;
  }
  if (!d.Frame()) {
    why = "no frame";
    return false;
  }
  // The menu fills the window: its colour at a corner away from the controls.
  if (d.At(20, 20) != kMenuColour) {
    char text[64];
    std::snprintf(text, sizeof text, "the menu's corner is %06x", d.At(20, 20));
    why = text;
    return false;
  }
  return true;
}

// Every screen the menu opens, and back to the menu.
bool MenuScreensOpenAndClose(sRoad& road, std::string& why) {
  cProgramDriver& d = road.driver;
  for (uint32 button = 1; button <= 4; ++button) {
    const sint32 screen = sint32(button) + 1;
    if (!d.ClickWindow(button)) {
      why = "no menu button " + std::to_string(button);
      return false;
    }
    if (!d.PassUntil([&] { return d.Screen() == screen; }, 50)) {
      why = "button " + std::to_string(button) + " did not open screen " + std::to_string(screen);
      return false;
    }
    // Back to the menu through the screen's menu button, where the screen
    // has one (screens not built yet show nothing).
    if (d.Find(kKVMenuButtonID)) {
      d.ClickWindow(kKVMenuButtonID);
    } else {
      std::fprintf(stderr, "screen[%d|not built]\n", screen);
      d.Main()->RequestScreen(kKVScreenMainMenu);
    }
    if (!d.PassUntil([&] { return d.Screen() == kKVScreenMainMenu; }, 50)) {
      why = "screen " + std::to_string(screen) + " did not go back to the menu";
      return false;
    }
  }
  return true;
}

// The output window's close request, then "Yes" of the leave question: the
// run quits with 0.
bool LeaveQuestionEndsTheRun(sRoad& road, std::string& why) {
  cProgramDriver& d = road.driver;
  cKVMainWindow* main = d.Main();
  if (!main || !d.Push(nJQWin::WM_CLOSE, 0, 0)) {
    why = "no close request";
    return false;
  }
  if (!d.PassUntil([&] { return main->GetRequestedScreen() == kKVScreenLeaveAsked; }, 50)) {
    why = "the close request asked nothing";
    return false;
  }
  // The question's modal loop runs in the next tick and takes the click.
  d.Click((main->GetWidth() - kQuestionWidth) / 2 + kYesX, (main->GetHeight() - kQuestionHeight) / 2 + kYesY);
  d.TickPass();
  if (!d.PassUntil([&] { return d.Quit(); }, 50)) {
    why = "the run did not quit; requested screen " + std::to_string(main->GetRequestedScreen());
    return false;
  }
  if (d.QuitCode() != 0) {
    why = "quit with " + std::to_string(d.QuitCode());
    return false;
  }
  return true;
}

fs::path gRoadRoot;
fs::path RoadPatterns() { return gRoadRoot / "Documents" / "HV Games" / "The Qels 2" / "Projects" / "Patterns"; }

// The pattern folders as the start-up left them: the user's picture in
// "Floors/" (so no sample there), samples in the other two, and the obsolete
// folder, here a link to a folder elsewhere, neither followed nor removed.
bool PatternFoldersKept(sRoad&, std::string& why) {
  std::error_code ec;
  const bool floor = fs::exists(RoadPatterns() / "Floors" / "rug.bmp") && !fs::exists(RoadPatterns() / "Floors" / "Sample.bmp");
  const bool samples = fs::exists(RoadPatterns() / "Walls" / "Sample.bmp") &&
                       fs::exists(RoadPatterns() / "Terrain Paints" / "Sample.bmp");
  const bool link = fs::is_symlink(fs::symlink_status(RoadPatterns() / "Old Patterns", ec)) &&
                    fs::exists(gRoadRoot / "elsewhere" / "keep.txt");
  why = std::to_string(floor) + std::to_string(samples) + std::to_string(link);
  return floor && samples && link;
}

const std::vector<sStep>& Road() {
  static const std::vector<sStep> road = {
      {"main menu", &MainMenuShown},
      {"pattern folders", &PatternFoldersKept},
      {"menu screens", &MenuScreensOpenAndClose},
      {"leave question", &LeaveQuestionEndsTheRun},
  };
  return road;
}

// The step running now, for the watchdog's report.
std::atomic<const char*> gStep{"start"};

[[noreturn]] void RunTheRoad() {
  // A step that never ends (a modal loop waiting for input that never
  // comes) ends the child instead of hanging the test.
  std::thread([] {
    std::this_thread::sleep_for(std::chrono::seconds(90));
    std::fprintf(stderr, "step[%s|0|timed out]\n", gStep.load());
    std::fflush(stderr);
    std::_Exit(124);
  }).detach();
  sRoad road;
  int code = 0;
  if (!road.driver.Start(nullptr, code)) {
    std::fprintf(stderr, "start[0|%d]\n", code);
    std::fflush(stderr);
    std::_Exit(code & 0xFF);
  }
  for (const sStep& step : Road()) {
    std::string why;
    gStep = step.name;
    const bool ok = step.run(road, why);
    std::fprintf(stderr, ok ? "step[%s|1]\n" : "step[%s|0|%s]\n", step.name, why.c_str());
    if (!ok) {
      ++road.failures;
      break;
    }
  }
  code = road.driver.Finish();
  std::fprintf(stderr, "road[%d|%d]\n", road.failures, code);
  std::fflush(stderr);
  std::_Exit(code & 0xFF);
}

}  // namespace

TEST(ProgramRoad, FromTheStartUpScreenThroughTheMenuToTheLeaveQuestion) {
  testing::FLAGS_gtest_death_test_style = "threadsafe";
  bool owner = false;
  const fs::path root = MakeRunHome("kvroad", &owner);
  ASSERT_FALSE(root.empty());
  gRoadRoot = root;
  // A picture in the floors' folder, and the obsolete folder as a link.
  const std::vector<uint8> pixels(4 * 4 * 4, 0x80);
  fs::create_directories(RoadPatterns() / "Floors");
  ASSERT_TRUE(JQImageWritePixels32((RoadPatterns() / "Floors" / "rug.bmp").c_str(), pixels.data(), 4, 4, false));
  WriteFile(root / "elsewhere" / "keep.txt", "keep");
  std::error_code ec;
  if (!fs::is_symlink(fs::symlink_status(RoadPatterns() / "Old Patterns", ec)))
    fs::create_directory_symlink(root / "elsewhere", RoadPatterns() / "Old Patterns");
  EXPECT_EXIT(RunTheRoad(), testing::ExitedWithCode(0),
              "step\\[main menu\\|1\\](.|\n)*step\\[pattern folders\\|1\\](.|\n)*step\\[menu screens\\|1\\](.|\n)*step\\[leave question\\|1\\](.|\n)*"
              "road\\[0\\|0\\]");
  DropRunHome(root, owner);
}
