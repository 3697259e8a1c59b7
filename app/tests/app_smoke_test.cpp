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
#include <malloc.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "app/screens/KVImageImportDialog.h"
#include "app/screens/KVScriptDialog.h"
#include "app/tests/app_program_driver.h"
#include "app/tests/app_test_support.h"
#include "draw2d/JQDraw2DServiceIf.h"
#include "draw2d/device/JQDraw2DTypes.h"
#include "fonts/JQFont.h"
#include "fonts/JQFontManagerIf.h"
#include "framework/core/JQMessageServer.h"
#include "framework/core/JQSystemService.h"
#include "graphics/device/JQGraphic4TextureManager.h"
#include "image/converter/JQImageConverter.h"
#include "pattern/KVPackageRegistry.h"
#include "pattern/KVPatternCatalog.h"
#include "pattern/screens/KVPatternListWindow.h"
#include "pattern/screens/KVPatternEditors.h"
#include "pattern/screens/KVPatternWindow.h"
#include "persist/JQDBPackageFile.h"
#include "persist/JQResourceManager.h"
#include "persist/KVStringSet.h"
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

// The modal hand's action that clicks the first row of the image import
// dialog's list, once the dialog is there; a frame lays the list's rows out
// first, as the screen's drawing does.
std::function<bool()> ClickFirstPicture(cProgramDriver& d) {
  return [&d] {
    cIJQWin* dialog = ModalWindow();
    cIJQWin* list = dialog ? dialog->FindDescendantByID(kKVImportList) : nullptr;
    if (!list) return false;
    const cJQRect& r = list->GetScreenAreaRef();
    d.Frame();
    return d.Click(r.left + 20, r.top + 8);
  };
}

// "New" opens the image import dialog on the floors' folder; its first row
// (the home's picture) selected and imported opens the floor editor.
bool PictureImported(sRoad& road, std::string& why) {
  cProgramDriver& d = road.driver;
  gHand->actions = {ClickFirstPicture(d), ClickInModal(d, kKVImportButton, kKVImportList)};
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

// ---- A long session ------------------------------------------------------------------------------
//
// One started program repeats the user's whole path round after round: the
// menu's screens opened and closed, a floor, wall or terrain paint (in turn)
// imported from a picture, previewed, saved into Downloads/ and opened again
// from its list, every second one deleted, the list's tabs switched. At each
// sample what the process and the program's layers hold is recorded (open
// files, threads, memory, the device's live objects, windows and timers,
// services and queued messages, cached resources, catalogue entries, fonts
// and glyphs, files in the home and temporary folders, the reads of the last
// round); after the first sample (the warm-up) nothing may grow but what the
// kept patterns hold, every kept pattern stays listed and the oldest still
// opens. The suite runs six rounds sampled every two; KV_SOAK_ROUNDS=N (20 or
// more) runs N rounds sampled every ten.

using tSample = std::map<std::string, long long>;

long long CountFiles(const fs::path& folder, bool recursive) {
  long long n = 0;
  std::error_code ec;
  if (recursive) {
    for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) ++n;
  } else {
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) ++n;
  }
  return n;
}

class cServiceCounter final : public cIJQServiceEnumerator {
 public:
  bool QueryInterface(uint32, void**) override { return false; }
  uint32 AddRef() override { return 1; }
  uint32 Release() override { return 1; }
  bool OnService(cIJQUnknown*, uintptr_t, uintptr_t) override {
    ++count;
    return true;
  }
  long long count = 0;
};

tSample Measure() {
  tSample s;
  s["fds"] = CountFiles("/proc/self/fd", false);
  s["threads"] = CountFiles("/proc/self/task", false);
  {
    std::ifstream statm("/proc/self/statm");
    long long size = 0, resident = 0;
    statm >> size >> resident;
    s["resident pages"] = resident;
  }
  {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
      for (const char* key : {"RssAnon:", "RssFile:", "RssShmem:", "VmSize:"})
        if (line.rfind(key, 0) == 0) s[key] = std::atoll(line.c_str() + std::strlen(key));
    std::ifstream maps("/proc/self/maps");
    long long n = 0;
    while (std::getline(maps, line)) ++n;
    s["maps"] = n;
  }
  const struct mallinfo2 heap = mallinfo2();
  s["heap bytes"] = (long long)heap.uordblks;
  s["heap arena bytes"] = (long long)heap.arena;
  s["mapped heap bytes"] = (long long)heap.hblkhd;
  if (cJQGraphic4System* system = JQGraphic4GetCurrentSystem()) {
    if (cJQGraphic4Device* device = system->GetActiveDevice()) {
      if (nJQD3D9::IDirect3DDevice9* d3d = device->GetDirect3DDevice()) {
        d3d->AddRef();
        s["device objects"] = d3d->Release();
        s["ff programs"] = nJQD3D9::JQD3D9FixedFunctionProgramCount(d3d);
        s["video bytes used"] = (long long)nJQD3D9::JQD3D9GetVideoMemoryBudget() - d3d->GetAvailableTextureMem();
      }
      if (cJQGraphic4TextureManager* textures = device->GetTextureManagerObject())
        s["device resources"] = textures->GetCount();
    }
  }
  if (auto* mgr = dynamic_cast<cJQWinMgr*>(JQGetWinMgr())) {
    s["windows"] = (long long)mgr->GetRegisteredCount();
    s["timer windows"] = (long long)mgr->GetTimerWindowCount();
    s["posted"] = (long long)mgr->GetPostedCount();
    s["delete later"] = (long long)mgr->GetDeleteLaterCount();
  }
  cServiceCounter services;
  JQFrameWorkInstance()->ForEachService(&services, 0, 0);
  s["services"] = services.count;
  if (cIJQMessageServer* server = JQGetMessageServer()) {
    s["queued messages"] = server->GetQueueSize();
    if (auto* concrete = dynamic_cast<cJQMessageServer*>(server)) s["directed"] = (long long)concrete->DirectedCount();
  }
  if (cIJQResourceManager* resources = KVResourceManagerOr(nullptr)) {
    cJQResourceKeyList keys;
    s["cached resources"] = resources->GetCachedKeys(&keys, nullptr);
    s["segments"] = resources->GetSegmentCount();
  }
  cJQServicePtr<cIKVPatternCatalog> catalog(kPatternCatalogService, kIIDPatternCatalog);
  if (catalog) {
    tKVEntryList list, all;
    for (sint32 selector : {0, 1}) {
      catalog->GetFloorWallEntries(list, selector);
      all.insert(all.end(), list.begin(), list.end());
    }
    catalog->GetRoofEntries(list), all.insert(all.end(), list.begin(), list.end());
    catalog->GetTerrainPaintEntries(list), all.insert(all.end(), list.begin(), list.end());
    s["catalogue entries"] = (long long)all.size();
  }
  cJQServicePtr<cIJQDraw2DService> draw(kDraw2DService, kIIDJQDraw2DService);
  if (draw) {
    uint32 records = 0, loaded = 0, bytes = 0, tracked = 0, trackedBytes = 0;
    draw->GetCachedStats(&records, &loaded, &bytes);
    draw->GetTrackedStats(&tracked, &trackedBytes);
    s["cached surfaces"] = records;
    s["tracked resources"] = tracked;
  }
  cJQServicePtr<cIJQFontManager> fonts(kServiceIdFontManager, kIIDJQFontManager);
  if (fonts) {
    cIJQFont* list[256] = {};
    const sint32 n = fonts->GetFontList(list, 256);
    long long glyphs = 0;
    for (sint32 i = 0; i < n && i < 256; ++i)
      if (list[i] && list[i]->GetGlyphCache()) glyphs += (long long)list[i]->GetGlyphCache()->glyphs.size();
    s["fonts"] = n;
    s["glyphs"] = glyphs;
  }
  s["downloads"] = CountFiles(RoadUserData() / "Downloads", false);
  s["temp files"] = CountFiles(gRoadRoot / "tmp", true);
  s["home files"] = CountFiles(gRoadRoot, true) - s["downloads"] - s["temp files"];
  return s;
}

// The name in the entry's texts ("" without them).
std::string EntryName(cKVPatternCatalogEntry* entry) {
  cIJQResourceManager* resources = KVResourceManagerOr(nullptr);
  cJQRefPtr<cKVStringSet> texts;
  if (!entry || !resources ||
      !resources->GetResource(entry->GetStringSetKey(), kIIDKVStringSet, texts.AsOutVoid(), 0, 0) || !texts)
    return "";
  cJQString name;
  texts->GetString(name, 1, 0);
  return name.StdString();
}

cKVPatternListWindow* ListWindow(cProgramDriver& d) {
  return d.Main() ? dynamic_cast<cKVPatternListWindow*>(d.Main()->GetScreenWindow()) : nullptr;
}

// The tile of the pattern named `name` in the list shown clicked, paging
// there; false when the list does not hold it.
bool SelectNamed(cProgramDriver& d, const std::string& name, std::string& why) {
  cKVPatternListWindow* list = ListWindow(d);
  if (!list) {
    why = "no list";
    return false;
  }
  size_t index = list->GetEntries().size();
  for (size_t i = 0; i < list->GetEntries().size(); ++i)
    if (EntryName(list->GetEntries()[i].get()) == name) index = i;
  if (index == list->GetEntries().size()) {
    why = "\"" + name + "\" is not listed";
    return false;
  }
  const size_t perPage = size_t(std::max(list->GetTilesPerPage(), 1));
  for (int guard = 0; size_t(list->GetPage()) < index / perPage && guard < 100; ++guard) {
    if (!d.ClickWindow(kKVListNext)) d.ClickWindow(kKVListTerrainNext);
    d.Pass();
  }
  cIJQWinBtn* tile = list->GetTile(index % perPage);
  sint32 x = 0, y = 0;
  if (!tile || !d.CentreOf(tile->GetWindow(), &x, &y) || !d.Click(x, y)) {
    why = "no tile for \"" + name + "\"";
    return false;
  }
  d.Pass();
  return true;
}

// The three kinds a user makes: the menu button of the kind's list, the
// list and editor screens, and the settings a save needs.
struct sSoakKind {
  const char* name;
  uint32 menuButton;
  sint32 list, editor;
  std::vector<uint32> settings;
};
const sSoakKind kSoakKinds[] = {
    {"Rug", 2, kKVPatternModeFloorList, kKVPatternModeFloorEditor,
     {kKVFloorCategoryFirstID, kKVFloorSoundFirstID, kKVFloorTilingFirstID}},
    {"Paper", 1, kKVPatternModeWallList, kKVPatternModeWallEditor, {kKVWallCategoryFirstID}},
    {"Lawn", 4, kKVPatternModeTerrainList, kKVPatternModeTerrainEditor, {kKVTerrainSoundFirstID}},
};

// "New" in the list of the kind: the first picture of the picker imported
// opens the kind's editor on it.
bool SoakImported(cProgramDriver& d, const sSoakKind& kind, std::string& why) {
  gHand->actions = {ClickFirstPicture(d), ClickInModal(d, kKVImportButton, kKVImportList)};
  if (!d.ClickWindow(kKVListNew) || !d.PassUntil([&] { return d.Screen() == kind.editor; }, 100)) {
    why = std::string(kind.name) + ": no editor after the import; screen " + std::to_string(d.Screen());
    return false;
  }
  return true;
}

// The pattern `name` of the list shown opened again: its editor shows its
// name and its picture, and leaves without a change back to the list.
bool OpenedAgain(cProgramDriver& d, const sSoakKind& kind, const std::string& name, std::string& why) {
  if (!SelectNamed(d, name, why)) return false;
  if (!d.ClickWindow(kKVListChange) || !d.PassUntil([&] { return d.Screen() == kind.editor; }, 50)) {
    why = name + " does not open";
    return false;
  }
  d.Pass();
  if (FieldText(d, kKVPatternNameID) != name) {
    why = "the editor shows \"" + FieldText(d, kKVPatternNameID) + "\" for \"" + name + "\"";
    return false;
  }
  if (!d.Frame()) {
    why = "no frame of " + name;
    return false;
  }
  gHand->actions = {ConfirmDialog(d)};
  if (!d.ClickWindow(kKVPatternDiscardID) || !d.PassUntil([&] { return d.Screen() == kind.list; }, 100)) {
    why = "the editor of " + name + " did not go back to the list";
    return false;
  }
  d.Pass();
  return true;
}

// One round of the user's path with a pattern of `kind`; `keep` keeps the
// saved pattern, else it is deleted again.
bool SoakRound(sRoad& road, int round, const sSoakKind& kind, bool keep, std::vector<std::string>& kept,
               std::string& why) {
  cProgramDriver& d = road.driver;
  if (!MenuScreensOpenAndClose(road, why)) return false;
  if (!d.ClickWindow(kind.menuButton) || !d.PassUntil([&] { return d.Screen() == kind.list; }, 50)) {
    why = std::string(kind.name) + ": no list";
    return false;
  }
  d.Pass();
  if (!SoakImported(d, kind, why)) return false;
  d.Pass();
  const std::string name = std::string(kind.name) + " " + std::to_string(round);
  const std::u16string typed(name.begin(), name.end());
  if (!d.TypeIntoFields({{kKVPatternNameID, typed}, {kKVPatternPriceID, u"25"}, {kKVPatternDescriptionID, u"Made 0123456789"}},
                        why))
    return false;
  for (uint32 id : kind.settings) {
    d.ClickWindow(id);
    d.Pass();
  }
  // The preview drawn.
  d.Pass();
  if (!d.Frame()) {
    why = "no frame in the editor";
    return false;
  }
  gHand->actions = {ConfirmDialog(d), ConfirmDialog(d)};
  if (!d.ClickWindow(kKVPatternSaveID) || !d.PassUntil([&] { return d.Screen() == kind.list; }, 100)) {
    why = name + " was not saved; screen " + std::to_string(d.Screen()) + ", actions left " +
          std::to_string(gHand->actions.size());
    return false;
  }
  d.Pass();
  if (!OpenedAgain(d, kind, name, why)) return false;
  if (keep) {
    kept.push_back(name);
  } else {
    if (!SelectNamed(d, name, why)) return false;
    gHand->actions = {ConfirmDialog(d)};
    if (!d.ClickWindow(kKVListDelete) || !d.PassUntil([&] { return gHand->actions.empty(); }, 100)) {
      why = "no delete question";
      return false;
    }
    d.Pass();
    std::string ignored;
    if (SelectNamed(d, name, ignored)) {
      why = "\"" + name + "\" is still listed after its delete";
      return false;
    }
  }
  return TabsOpenTheLists(road, why);
}

// The session's length: KV_SOAK_ROUNDS rounds (sampled every ten), else six
// sampled every two.
int SoakRounds() {
  const char* text = getenv("KV_SOAK_ROUNDS");
  const int rounds = text ? std::atoi(text) : 0;
  return rounds >= 20 ? rounds : 6;
}
int SoakInterval() { return SoakRounds() >= 20 ? 10 : 2; }

// The read calls and bytes of the process so far (/proc/self/io).
std::pair<long long, long long> ReadsSoFar() {
  std::ifstream io("/proc/self/io");
  std::string line;
  long long calls = 0, bytes = 0;
  while (std::getline(io, line)) {
    if (line.rfind("syscr:", 0) == 0) calls = std::atoll(line.c_str() + 6);
    if (line.rfind("rchar:", 0) == 0) bytes = std::atoll(line.c_str() + 6);
  }
  return {calls, bytes};
}

// The counts of messages waiting in the queues when a sample is taken.
const char* const kWaitingCounts[] = {"posted", "delete later", "queued messages", "directed"};

// What may grow between two samples: what the kept patterns hold (one
// package in Downloads/, its open file and segment, its catalogue entry, a
// few cached resources) and the memory figures within their noise; the rest
// stays as the warm-up left it. Figures not named here are only reported.
bool WithinBounds(const std::string& name, long long first, long long value, long long keptSince) {
  if (name == "downloads" || name == "fds" || name == "segments" || name == "catalogue entries")
    return value == first + keptSince;
  if (name == "cached resources") return value <= first + 4 * keptSince;
  if (name == "heap bytes") return value <= first + first / 4 + (4 << 20);
  // Messages waiting at the moment of a sample: one a timer or a worker posted
  // a moment before may be there or not; what stays queued only ever grows.
  for (const char* waiting : kWaitingCounts)
    if (name == waiting) return value <= first;
  for (const char* same : {"threads", "device objects", "video bytes used", "device resources", "ff programs",
                           "windows", "timer windows", "services", "cached surfaces", "tracked resources", "fonts",
                           "glyphs", "home files", "temp files"})
    if (name == same) return value == first;
  return true;
}

[[noreturn]] void RunTheSession() {
  std::thread([] {
    std::this_thread::sleep_for(std::chrono::seconds(SoakRounds() * 6 + 60));
    std::fprintf(stderr, "session[timed out at %s]\n", gStep.load());
    std::fflush(stderr);
    std::_Exit(124);
  }).detach();
  sRoad road;
  int code = 0;
  if (!road.driver.Start(nullptr, code)) std::_Exit(code & 0xFF);
  cJQRefPtr<cModalHand> hand(new cModalHand(0x7E5702AA));
  gHand = hand.get();
  JQFrameWorkInstance()->JoinIdleList(hand.get());
  std::string why;
  int failures = 0;
  if (!MainMenuShown(road, why)) {
    std::fprintf(stderr, "session[no menu|%s]\n", why.c_str());
    ++failures;
  }
  std::vector<std::string> kept;
  std::vector<tSample> samples;
  const int rounds = SoakRounds();
  for (int round = 1; round <= rounds && !failures; ++round) {
    gStep = "round";
    const auto before = ReadsSoFar();
    if (!SoakRound(road, round, kSoakKinds[(round - 1) % 3], round % 2 == 1, kept, why)) {
      std::fprintf(stderr, "round[%d|0|%s]\n", round, why.c_str());
      ++failures;
      break;
    }
    if (round % SoakInterval() != 0) continue;
    const auto after = ReadsSoFar();
    tSample sample = Measure();
    // Open files and threads at their fewest over a few frames: a worker may
    // hold one of its own for a moment (a load or a write still under way on a
    // busy machine), which is no growth; what a leak holds stays.
    for (int look = 0; look < 3; ++look) {
      road.driver.PassUntil([] { return false; }, 2);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      const tSample again = Measure();
      for (const char* name : {"fds", "threads"}) sample[name] = std::min(sample[name], again.at(name));
    }
    sample["kept"] = (long long)kept.size();
    sample["round reads"] = after.first - before.first;
    sample["round bytes read"] = after.second - before.second;
    std::string line;
    for (const auto& [name, value] : sample) line += " " + name + "=" + std::to_string(value);
    std::fprintf(stderr, "sample[%d|%s]\n", round, line.c_str());
    // Every kept pattern is listed.
    cJQServicePtr<cIKVPatternCatalog> catalog(kPatternCatalogService, kIIDPatternCatalog);
    std::set<std::string> listed;
    tKVEntryList entries;
    for (sint32 selector : {0, 1}) {
      if (catalog) catalog->GetFloorWallEntries(entries, selector);
      for (auto* e : entries) listed.insert(EntryName(e));
    }
    if (catalog) catalog->GetTerrainPaintEntries(entries);
    for (auto* e : entries) listed.insert(EntryName(e));
    for (const std::string& name : kept)
      if (!listed.count(name)) {
        std::fprintf(stderr, "kept[%s|not listed]\n", name.c_str());
        ++failures;
      }
    // The oldest kept pattern still opens from its list.
    if (!kept.empty()) {
      const std::string& oldest = kept.front();
      const sSoakKind* kind = &kSoakKinds[0];
      for (const sSoakKind& k : kSoakKinds)
        if (oldest.rfind(std::string(k.name) + " ", 0) == 0) kind = &k;
      cProgramDriver& d = road.driver;
      if (!d.ClickWindow(kind->menuButton) || !d.PassUntil([&] { return d.Screen() == kind->list; }, 50) ||
          !OpenedAgain(d, *kind, oldest, why) || !d.ClickWindow(kKVListBack) ||
          !d.PassUntil([&] { return d.Screen() == kKVScreenMainMenu; }, 50)) {
        std::fprintf(stderr, "kept[%s|does not open: %s]\n", oldest.c_str(), why.c_str());
        ++failures;
      }
    }
    // After the warm-up (the first sample) nothing grows but what the kept
    // patterns hold.
    if (!samples.empty()) {
      const tSample& first = samples.front();
      const long long keptSince = sample["kept"] - first.at("kept");
      // Open files, threads and waiting messages that still look grown are
      // counted again after more frames before they count as grown.
      for (int tries = 0; tries < 20; ++tries) {
        bool within = WithinBounds("fds", first.at("fds"), sample["fds"], keptSince) &&
                      WithinBounds("threads", first.at("threads"), sample["threads"], keptSince);
        for (const char* waiting : kWaitingCounts)
          if (first.count(waiting) && sample.count(waiting))
            within = within && WithinBounds(waiting, first.at(waiting), sample[waiting], keptSince);
        if (within) break;
        road.driver.PassUntil([] { return false; }, 3);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        const tSample again = Measure();
        sample["fds"] = again.at("fds");
        sample["threads"] = again.at("threads");
        for (const char* waiting : kWaitingCounts)
          if (again.count(waiting)) sample[waiting] = again.at(waiting);
      }
      for (const auto& [name, value] : sample)
        if (first.count(name) && !WithinBounds(name, first.at(name), value, keptSince)) {
          std::fprintf(stderr, "grows[%s|%lld -> %lld at round %d]\n", name.c_str(), first.at(name), value, round);
          ++failures;
        }
    }
    samples.push_back(std::move(sample));
  }
  JQFrameWorkInstance()->LeaveIdleList(hand.get());
  code = road.driver.Finish();
  std::fprintf(stderr, "session[%d|%d]\n", failures, code);
  std::fflush(stderr);
  std::_Exit(failures ? 3 : code & 0xFF);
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

TEST(ProgramRoad, ALongSessionKeepsOnlyWhatTheUserSaves) {
  testing::FLAGS_gtest_death_test_style = "threadsafe";
  bool owner = false;
  const fs::path root = MakeRunHome("kvsoak", &owner);
  ASSERT_FALSE(root.empty());
  gRoadRoot = root;
  // Temporary files go to a folder of the run's own, where they are counted.
  fs::create_directories(root / "tmp");
  setenv("TMPDIR", (root / "tmp").c_str(), 1);
  // A picture for each kind, as the user's own.
  const std::vector<uint8> pixels(4 * 4 * 4, 0x80);
  for (const char* folder : {"Floors", "Walls", "Terrain Paints"}) {
    fs::create_directories(RoadPatterns() / folder);
    ASSERT_TRUE(JQImageWritePixels32((RoadPatterns() / folder / "picture.bmp").c_str(), pixels.data(), 4, 4, false));
  }
  EXPECT_EXIT(RunTheSession(), testing::ExitedWithCode(0), "session\\[0\\|0\\]");
  unsetenv("TMPDIR");
  DropRunHome(root, owner);
}
