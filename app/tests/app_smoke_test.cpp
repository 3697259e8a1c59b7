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

#include "app/screens/KVImageImportDialog.h"
#include "app/screens/KVScriptDialog.h"
#include "app/tests/app_program_driver.h"
#include "app/tests/app_test_support.h"
#include "framework/core/JQSystemService.h"
#include "image/converter/JQImageConverter.h"
#include "pattern/KVPackageRegistry.h"
#include "pattern/KVPatternCatalog.h"
#include "pattern/screens/KVPatternListWindow.h"
#include "pattern/screens/KVPatternEditors.h"
#include "pattern/screens/KVPatternWindow.h"
#include "persist/JQDBPackageFile.h"
#include "persist/JQResourceManager.h"
#include "scenegraph/core/SGCore.h"
#include "ui/controls/JQWinTextEntryIf.h"
#include "ui/manager/JQWinMgr.h"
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

// The road's steps inside modal loops.
cModalHand* gHand = nullptr;

// Clicks just inside the top-left corner of the modal window's control `id`
// (in a window holding `marker`) once the control is there and enabled. A
// dialog's buttons are sized to their captions: that point is on the button.
std::function<bool()> ClickInModal(cProgramDriver& d, uint32 id, uint32 marker) {
  return [&d, id, marker] {
    cIJQWin* dialog = ModalWindow();
    cIJQWin* control = dialog && dialog->FindDescendantByID(marker) ? dialog->FindDescendantByID(id) : nullptr;
    if (!control || !control->IsVisible() || !control->IsEnabled()) return false;
    const cJQRect& r = control->GetScreenAreaRef();
    // What the dialog says goes to the report.
    if (cIJQWin* text = dialog->FindDescendantByID(kKVDialogTextID))
      std::fprintf(stderr, "dialog[%s]\n", text->GetCaption().ToChar());
    return d.Click(r.left + 3, r.top + 3);
  };
}

// The third button of a question or notice (the one that confirms).
std::function<bool()> ConfirmDialog(cProgramDriver& d) { return ClickInModal(d, kKVDialogButton2ID, kKVDialogTextID); }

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
    // Back to the menu through the screen's menu button (the lists' back
    // button), where the screen has one (screens not built yet show nothing).
    if (d.Find(kKVListBack)) {
      d.ClickWindow(kKVListBack);
    } else if (d.Find(kKVMenuButtonID)) {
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

fs::path RoadUserData() { return gRoadRoot / "Documents" / "HV Games" / "The Qels 2"; }

// The pattern's texts typed into the floor editor.
constexpr const char* kRugName = "Road rug";

std::string FieldText(cProgramDriver& d, uint32 id) {
  cIJQWin* w = d.Find(id);
  cIJQWinTextEdit* field = nullptr;
  if (!w || !w->QueryInterface(kIIDJQWinTextEdit, reinterpret_cast<void**>(&field)) || !field) return "?";
  std::string text = field->GetTextData() ? std::string(field->GetTextData(), field->GetTextLength()) : "";
  field->Release();
  return text;
}

// The main menu's floor button opens the floor list, the stand-in's floor on
// its first tile and selected.
bool FloorListShown(sRoad& road, std::string& why) {
  cProgramDriver& d = road.driver;
  if (!d.ClickWindow(2) || !d.PassUntil([&] { return d.Screen() == kKVPatternModeFloorList; }, 50)) {
    why = "the floor list did not open; screen " + std::to_string(d.Screen());
    return false;
  }
  d.Pass();
  // The first tile (its button carries the grid's id as well).
  cIJQWin* grid = d.Find(kKVListGrid);
  cIJQWin* first = grid ? (grid->FindChildByID(kKVTileRootID) ? grid->FindChildByID(kKVTileRootID) : grid->GetParent())
                        : nullptr;
  cIJQWin* details = d.Find(kKVListDetails);
  if (!first || !first->IsVisible() || !details || !details->IsVisible()) {
    why = "no first tile or no details";
    return false;
  }
  if (!d.Frame()) {
    why = "no frame";
    return false;
  }
  return true;
}

// "New" opens the image import dialog on the floors' folder; its first row
// (the home's picture) selected and imported opens the floor editor.
bool PictureImported(sRoad& road, std::string& why) {
  cProgramDriver& d = road.driver;
  gHand->actions = {[&d] {
                      cIJQWin* dialog = ModalWindow();
                      cIJQWin* list = dialog ? dialog->FindDescendantByID(kKVImportList) : nullptr;
                      if (!list) return false;
                      const cJQRect& r = list->GetScreenAreaRef();
                      // A frame lays the list's rows out, as the screen's drawing does.
                      d.Frame();
                      return d.Click(r.left + 20, r.top + 8);
                    },
                    ClickInModal(d, kKVImportButton, kKVImportList)};
  if (!d.ClickWindow(kKVListNew) ||
      !d.PassUntil([&] { return d.Screen() == kKVPatternModeFloorEditor; }, 100)) {
    why = "no floor editor after the import; screen " + std::to_string(d.Screen()) + ", actions left " +
          std::to_string(gHand->actions.size());
    return false;
  }
  cJQString image;
  d.Main()->GetImageName(image);
  if (image.StdString() != "rug.bmp") {
    why = "the working image is \"" + image.StdString() + "\"";
    return false;
  }
  return true;
}

// Name, price and description typed into the floor editor, and its settings chosen.
bool FloorTextsTyped(sRoad& road, std::string& why) {
  cProgramDriver& d = road.driver;
  d.Pass();
  if (!d.TypeIntoFields({{kKVPatternNameID, u"Road rug"}, {kKVPatternPriceID, u"25"}, {kKVPatternDescriptionID, u"A grey rug"}}, why)) return false;
  // A floor needs its category, sound and tiling chosen: wood, the first
  // sound, 1 x 1.
  for (uint32 id : {kKVFloorCategoryFirstID, kKVFloorSoundFirstID, kKVFloorTilingFirstID}) {
    if (!d.ClickWindow(id)) {
      why = "no setting " + std::to_string(id);
      return false;
    }
    d.Pass();
  }
  const std::string name = FieldText(d, kKVPatternNameID), price = FieldText(d, kKVPatternPriceID),
                    description = FieldText(d, kKVPatternDescriptionID);
  why = name + "|" + price + "|" + description;
  return name == kRugName && price == "25" && description == "A grey rug";
}

// The preview, its grid turned off, shows the picture's grey at the view's
// centre.
bool PreviewShowsThePicture(sRoad& road, std::string& why) {
  cProgramDriver& d = road.driver;
  constexpr uint32 kGridOff = 0x110C;
  if (!d.ClickWindow(kGridOff)) {
    why = "no grid button";
    return false;
  }
  d.Pass();
  d.Pass();
  sint32 x = 0, y = 0;
  if (!d.CentreOf(d.Find(kKVPreviewViewChildId), &x, &y) || !d.Frame()) {
    why = "no preview or no frame";
    return false;
  }
  const uint32 c = d.At(x, y);
  char text[64];
  std::snprintf(text, sizeof text, "the preview's centre is %06x", c);
  why = text;
  for (int shift : {0, 8, 16}) {
    const int part = int((c >> shift) & 0xFF);
    if (part < 0x80 - 12 || part > 0x80 + 12) return false;
  }
  return true;
}

// Save: the save question and the saved notice confirmed; the floor list
// comes back.
bool FloorSaved(sRoad& road, std::string& why) {
  cProgramDriver& d = road.driver;
  gHand->actions = {ConfirmDialog(d), ConfirmDialog(d)};
  if (!d.ClickWindow(kKVPatternSaveID) ||
      !d.PassUntil([&] { return d.Screen() == kKVPatternModeFloorList; }, 100)) {
    why = "the floor list did not come back; screen " + std::to_string(d.Screen()) + ", actions left " +
          std::to_string(gHand->actions.size());
    return false;
  }
  return true;
}

// The new package in "Downloads/" holds the entry, texture, material and
// texts; its digest is in the user's registry entry; the catalogue lists the
// floor; the working image is gone.
bool PackageWritten(sRoad& road, std::string& why) {
  cProgramDriver& d = road.driver;
  d.Pass();
  std::vector<fs::path> packages;
  std::error_code ec;
  for (auto& e : fs::directory_iterator(RoadUserData() / "Downloads", ec))
    if (e.path().filename().string().rfind("floor_", 0) == 0 && e.path().extension() == ".package")
      packages.push_back(e.path());
  if (packages.size() != 1) {
    why = std::to_string(packages.size()) + " floor packages in Downloads/";
    return false;
  }
  cJQRefPtr<cJQDBSegmentPackedFile> file(new cJQDBSegmentPackedFile());
  file->Init();
  file->SetPath(cJQString(packages[0].c_str()));
  if (!file->Open(true, false)) {
    why = "the package does not open";
    return false;
  }
  cJQResourceKeyList keys;
  file->GetKeyList(&keys);
  file->Close();
  file->Shutdown();
  uint32 entry = 0, texture = 0, material = 0, texts = 0;
  cJQResourceKey entryKey;
  for (const cJQResourceKey& k : keys) {
    if (k.mnType == kTypeFloorWallEntry) ++entry, entryKey = k;
    texture += k.mnType == kClsidImageData;
    material += k.mnType == kClsidMaterialDefinition;
    texts += k.mnType == kTypeStringSet;
  }
  why = "entry, texture, material, texts: " + std::to_string(entry) + std::to_string(texture) +
        std::to_string(material) + std::to_string(texts);
  if (!entry || !texture || !material || !texts) return false;

  cIKVPackageRegistry* registry = KVRegisteredPackageRegistry();
  cIJQResourceManager* resources = KVResourceManagerOr(nullptr);
  cJQDBSegment* found = nullptr;
  if (!registry || !resources || !resources->FindSegmentWithKey(entryKey, &found) || !found) {
    why = "the package's segment is not open";
    return false;
  }
  cJQRefPtr<cJQDBSegment> segment;
  segment.Attach(found);
  cKVGuid digest;
  uint16 index = 99;
  if (!registry->DigestPackage(segment.get(), digest) || !registry->FindEntryOfDigest(digest, index) || index != 0) {
    why = "the digest is not in the user's registry (" + std::to_string(index) + ")";
    return false;
  }
  cJQServicePtr<cIKVPatternCatalog> catalog(kPatternCatalogService, kIIDPatternCatalog);
  tKVEntryList floors;
  if (catalog) catalog->GetFloorWallEntries(floors, 0);
  bool listed = false;
  for (auto* e : floors) listed = listed || e->GetKey() == entryKey;
  if (!listed) {
    why = "the catalogue does not list the floor";
    return false;
  }
  if (fs::exists(RoadPatterns() / "Old Patterns" / "rug.bmp") || fs::exists(gRoadRoot / "elsewhere" / "rug.bmp")) {
    why = "the working image is still there";
    return false;
  }
  return true;
}

// The list's tabs open the other lists, and its back button the menu.
bool TabsOpenTheLists(sRoad& road, std::string& why) {
  cProgramDriver& d = road.driver;
  const std::pair<uint32, sint32> tabs[] = {{kKVListTabWalls, kKVPatternModeWallList},
                                            {kKVListTabRoofs, kKVPatternModeRoofList},
                                            {kKVListTabTerrain, kKVPatternModeTerrainList},
                                            {kKVListTabFloors, kKVPatternModeFloorList}};
  for (const auto& [tab, screen] : tabs) {
    const sint32 wanted = screen;  // a lambda takes no structured binding before clang 16
    if (!d.ClickWindow(tab) || !d.PassUntil([&] { return d.Screen() == wanted; }, 50)) {
      why = "tab " + std::to_string(tab) + " did not open screen " + std::to_string(screen);
      return false;
    }
  }
  if (!d.ClickWindow(kKVListBack) || !d.PassUntil([&] { return d.Screen() == kKVScreenMainMenu; }, 50)) {
    why = "the back button did not open the menu";
    return false;
  }
  return true;
}

const std::vector<sStep>& Road() {
  static const std::vector<sStep> road = {
      {"main menu", &MainMenuShown},
      {"pattern folders", &PatternFoldersKept},
      {"menu screens", &MenuScreensOpenAndClose},
      {"floor list", &FloorListShown},
      {"picture imported", &PictureImported},
      {"floor texts", &FloorTextsTyped},
      {"preview", &PreviewShowsThePicture},
      {"saved", &FloorSaved},
      {"package", &PackageWritten},
      {"tabs", &TabsOpenTheLists},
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
  cJQRefPtr<cModalHand> hand(new cModalHand(0x7E5702A9));
  gHand = hand.get();
  JQFrameWorkInstance()->JoinIdleList(hand.get());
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
  JQFrameWorkInstance()->LeaveIdleList(hand.get());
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
              "step\\[main menu\\|1\\](.|\n)*step\\[pattern folders\\|1\\](.|\n)*step\\[menu screens\\|1\\](.|\n)*"
              "step\\[floor list\\|1\\](.|\n)*step\\[picture imported\\|1\\](.|\n)*step\\[floor texts\\|1\\](.|\n)*"
              "step\\[preview\\|1\\](.|\n)*step\\[saved\\|1\\](.|\n)*step\\[package\\|1\\](.|\n)*"
              "step\\[tabs\\|1\\](.|\n)*step\\[leave question\\|1\\](.|\n)*"
              "road\\[0\\|0\\]");
  DropRunHome(root, owner);
}
