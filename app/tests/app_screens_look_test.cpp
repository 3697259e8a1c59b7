// What the user sees of the tool's screens, read back from the headless
// device's frames of the whole program (built in-process as KVRunProgram
// builds it, in a clean home): the main menu's title and the leave
// question's text are drawn and the menu's buttons fill their rectangles,
// the dialog title bar's close box shows its picture, the image import
// dialog shows its folder with '/' below its title bar, a dialog opened on
// the floor editor covers the 3D preview where it lies over it, a chosen
// setting shows as chosen (in its own colour, its row labelled), a saved
// floor's picture stays inside the list's thumbnail, the import list's
// background reaches its bottom, the stand-in floor shows its picture in the
// list and when copied, and the exchange dialog's contents lie below its
// title bar.
//
// The road is a table of steps, each reporting "look[name|1]" or
// "look[name|0|why]" on stderr; the parent expects every step to pass.
// KV_LOOK_FRAMES=<folder> writes the frames the steps read as PNG files.
#include <gmock/gmock.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "app/screens/KVImageImportDialog.h"
#include "app/screens/KVPreviewViewIf.h"
#include "app/screens/KVScriptDialog.h"
#include "app/screens/KVWebServiceDialog.h"
#include "app/tests/app_program_driver.h"
#include "image/converter/JQImageConverter.h"
#include "pattern/screens/KVPatternEditors.h"
#include "pattern/screens/KVPatternListWindow.h"
#include "pattern/screens/KVPatternWindow.h"
#include "ui/controls/JQWinGenTitleBar.h"
#include "ui/controls/JQWinTextEntryIf.h"
#include "ui/window/JQWinIf.h"

using namespace nAppTest;
namespace fs = std::filesystem;

namespace {

constexpr uint32 kMenuColour = 0x284060;      // the main menu's fill (its script)
constexpr uint32 kDialogColour = 0xE0E6F0;    // the question's fill (its script)
constexpr uint32 kCloseBoxFace = 0x4858C8;    // the normal close box's face (its picture)
constexpr uint32 kMenuRootID = 0xA0;          // the main menu's backdrop (its script)

struct sLook {
  cProgramDriver driver;
  fs::path home;
};

cModalHand* gHand = nullptr;

// The frame just read, as a PNG in KV_LOOK_FRAMES when that is set.
void KeepFrame(cProgramDriver& d, const char* name) {
  const char* folder = getenv("KV_LOOK_FRAMES");
  if (!folder || !*folder) return;
  std::vector<uint8> bytes(size_t(d.Width()) * d.Height() * 4);
  for (uint32 y = 0; y < d.Height(); ++y)
    for (uint32 x = 0; x < d.Width(); ++x) {
      const uint32 c = d.At(sint32(x), sint32(y));
      uint8* p = &bytes[(size_t(y) * d.Width() + x) * 4];
      p[0] = uint8(c), p[1] = uint8(c >> 8), p[2] = uint8(c >> 16), p[3] = 0xFF;
    }
  const std::string path = std::string(folder) + "/" + name + ".png";
  JQImageWritePixels32(path.c_str(), bytes.data(), sint32(d.Width()), sint32(d.Height()), false);
}

// Pixels of `area` (screen coordinates) that `ink` accepts.
int CountIn(cProgramDriver& d, const cJQRect& area, const std::function<bool(uint32)>& ink) {
  int n = 0;
  for (sint32 y = area.top; y < area.bottom; ++y)
    for (sint32 x = area.left; x < area.right; ++x) n += ink(d.At(x, y)) ? 1 : 0;
  return n;
}

bool Dark(uint32 c) { return ((c >> 16) & 0xFF) < 0x60 && ((c >> 8) & 0xFF) < 0x60 && (c & 0xFF) < 0x60; }

std::string Hex(uint32 v) {
  char text[16];
  std::snprintf(text, sizeof text, "%06x", v);
  return text;
}

// Clicks just inside the top-left corner of the modal window's control `id`
// once it is there (a dialog's buttons are sized to their captions).
bool ClickModalControl(cProgramDriver& d, uint32 id) {
  cIJQWin* dialog = ModalWindow();
  cIJQWin* control = dialog ? dialog->FindDescendantByID(id) : nullptr;
  if (!control || !control->IsVisible()) return false;
  const cJQRect& r = control->GetScreenAreaRef();
  return d.Click(r.left + 3, r.top + 3);
}

// The main menu's title is drawn in its text control over the menu's fill.
bool MenuTitleDrawn(sLook& look, std::string& why) {
  cProgramDriver& d = look.driver;
  if (!d.PassUntil([&] { return d.Screen() == kKVScreenMainMenu; })) {
    why = "no main menu";
    return false;
  }
  d.Pass();
  cIJQWin* title = d.Find(kKVMenuEnglishID);
  if (!title || !d.Frame()) {
    why = "no title or no frame";
    return false;
  }
  KeepFrame(d, "menu");
  const int ink = CountIn(d, title->GetScreenAreaRef(), [](uint32 c) { return c != kMenuColour; });
  // The first menu button fills its layout's rectangle (296, 160)-(496, 196)
  // of the menu: near its right end the button's face, not the menu.
  cIJQWin* menu = d.Find(kMenuRootID);
  const cJQRect m = menu ? menu->GetScreenAreaRef() : cJQRect{};
  const uint32 face = d.At(m.left + 486, m.top + 178);
  why = std::to_string(ink) + " title pixels, button end " + Hex(face);
  return menu && ink >= 40 && face != kMenuColour;
}

// The leave question shows its question in dark text on its fill and has no
// close box (closing it would count as "Yes"); "No" goes back.
bool LeaveQuestionReadable(sLook& look, std::string& why) {
  cProgramDriver& d = look.driver;
  int ink = -1;
  bool closeBox = true;
  std::string caption;
  gHand->actions = {[&] {
                      cIJQWin* dialog = ModalWindow();
                      cIJQWin* text = dialog ? dialog->FindDescendantByID(kKVDialogTextID) : nullptr;
                      if (!text || !d.Frame()) return false;
                      KeepFrame(d, "question");
                      caption = text->GetCaption().ToChar();
                      ink = CountIn(d, text->GetScreenAreaRef(), &Dark);
                      // No close box: closing the question would answer it.
                      cIJQWin* close = dialog->FindDescendantByID(kGenCloseButtonID);
                      closeBox = close && close->IsVisible();
                      return true;
                    },
                    [&] { return ClickModalControl(d, kKVDialogButton1ID); }};
  if (!d.Push(nJQWin::WM_CLOSE, 0, 0)) {
    why = "no close request";
    return false;
  }
  d.PassUntil([&] { return gHand->actions.empty(); }, 100);
  d.Pass();
  why = "\"" + caption + "\": " + std::to_string(ink) + " dark text pixels, close box " +
        (closeBox ? "shown" : "none") + ", screen " + std::to_string(d.Screen());
  return !caption.empty() && ink >= 40 && !closeBox && d.Screen() == kKVScreenMainMenu;
}

// The bottom of the title bar of a framed window (-1 without one).
sint32 TitleBarBottom(cIJQWin* window) {
  sint32 bottom = -1;
  window->ForEachChild(
      kIIDJQWin,
      [](cIJQWin*, uint32, void* child, void* user) {
        auto* w = static_cast<cIJQWin*>(child);
        void* bar = nullptr;
        if (w->QueryInterface(kIIDJQWinGenTitleBar, &bar) && bar) {
          static_cast<cIJQUnknown*>(bar)->Release();
          *static_cast<sint32*>(user) = w->GetScreenAreaRef().bottom;
        }
        return true;
      },
      &bottom);
  return bottom;
}

// The import dialog opened by the floor list's "new" names its folder with
// '/' below its title bar, whose close box shows its picture; its first
// picture imported opens the floor editor.
bool ImportFolderWithSlashes(sLook& look, std::string& why) {
  cProgramDriver& d = look.driver;
  std::string folder;
  sint32 barBottom = -1, fieldTop = -1;
  uint32 face = 0, mark = 0, listBottom = 0;
  gHand->actions = {[&] {
                      cIJQWin* dialog = ModalWindow();
                      cIJQWin* list = dialog ? dialog->FindDescendantByID(kKVImportList) : nullptr;
                      cIJQWin* field = dialog ? dialog->FindDescendantByID(kKVImportFolderText) : nullptr;
                      cIJQWinTextEdit* edit = nullptr;
                      if (!list || !field || !field->QueryInterface(kIIDJQWinTextEdit, reinterpret_cast<void**>(&edit)) ||
                          !edit)
                        return false;
                      if (edit->GetTextData()) folder.assign(edit->GetTextData(), edit->GetTextLength());
                      edit->Release();
                      // The folder line lies below the title bar.
                      barBottom = TitleBarBottom(dialog);
                      fieldTop = field->GetScreenAreaRef().top;
                      d.Frame();  // lays the list's rows out, as the screen's drawing does
                      KeepFrame(d, "import");
                      // The title bar's close box shows its picture: the face and the cross.
                      if (cIJQWin* close = dialog->FindDescendantByID(kGenCloseButtonID)) {
                        const cJQRect& r = close->GetScreenAreaRef();
                        face = d.At(r.left + 2, r.top + 8);
                        mark = d.At(r.left + 7, r.top + 7);
                      }
                      const cJQRect& r = list->GetScreenAreaRef();
                      // The list's background reaches below its one row, to its bottom.
                      listBottom = d.At(r.left + 20, r.bottom - 4);
                      return d.Click(r.left + 20, r.top + 8);
                    },
                    [&] { return ClickModalControl(d, kKVImportButton); }};
  if (!d.ClickWindow(2) || !d.PassUntil([&] { return d.Screen() == kKVPatternModeFloorList; }, 50)) {
    why = "no floor list";
    return false;
  }
  d.Pass();
  if (!d.ClickWindow(kKVListNew) ||
      !d.PassUntil([&] { return d.Screen() == kKVPatternModeFloorEditor; }, 100)) {
    why = "no floor editor; folder \"" + folder + "\"";
    return false;
  }
  why = "\"" + folder + "\", title bar bottom " + std::to_string(barBottom) + ", folder line top " +
        std::to_string(fieldTop) + ", close box " + Hex(face) + "/" + Hex(mark) + ", list bottom " + Hex(listBottom);
  return folder.find('\\') == std::string::npos && folder.find("/Patterns/Floors/") != std::string::npos &&
         barBottom > 0 && fieldTop >= barBottom && face == kCloseBoxFace && mark == 0xFFFFFF &&
         listBottom == 0xFFFFFF;
}

// "Discard" on the floor editor asks its question over the 3D preview: where
// the question lies over the preview (away from its controls) the frame
// shows the question's fill, not the preview. "No" keeps the editor.
bool QuestionCoversThePreview(sLook& look, std::string& why) {
  cProgramDriver& d = look.driver;
  int covered = 0, overlap = 0;
  std::string first;
  d.Pass();
  d.Pass();
  gHand->actions = {[&] {
                      cIJQWin* dialog = ModalWindow();
                      cIJQWin* preview = d.Find(kKVPreviewViewChildId);
                      if (!dialog || !dialog->FindDescendantByID(kKVDialogTextID) || !preview) return false;
                      // Two frames: the question is drawn on a frame of its own and the
                      // preview goes on drawing on every frame.
                      d.Frame();
                      if (!d.Frame()) return false;
                      KeepFrame(d, "over-preview");
                      // The question's area inside its frame.
                      const cJQRect& outer = dialog->GetScreenAreaRef();
                      const cJQRect q{outer.left + 4, outer.top + 4, outer.right - 4, outer.bottom - 4};
                      const cJQRect& p = preview->GetScreenAreaRef();
                      const cJQRect both{std::max(q.left, p.left), std::max(q.top, p.top),
                                         std::min(q.right, p.right), std::min(q.bottom, p.bottom)};
                      std::vector<cJQRect> controls;
                      dialog->ForEachChild(
                          kIIDJQWin,
                          [](cIJQWin*, uint32, void* child, void* user) {
                            static_cast<std::vector<cJQRect>*>(user)->push_back(
                                static_cast<cIJQWin*>(child)->GetScreenAreaRef());
                            return true;
                          },
                          &controls);
                      for (sint32 y = both.top; y < both.bottom; y += 2)
                        for (sint32 x = both.left; x < both.right; x += 2) {
                          bool onControl = false;
                          for (const cJQRect& c : controls)
                            onControl = onControl || (x >= c.left - 1 && x <= c.right && y >= c.top - 1 && y <= c.bottom);
                          if (onControl) continue;
                          ++overlap;
                          if (d.At(x, y) == kDialogColour)
                            ++covered;
                          else if (first.empty())
                            first = std::to_string(x) + "," + std::to_string(y) + " " + Hex(d.At(x, y));
                        }
                      return true;
                    },
                    [&] { return ClickModalControl(d, kKVDialogButton1ID); }};
  if (!d.ClickWindow(kKVPatternDiscardID)) {
    why = "no discard button";
    return false;
  }
  d.PassUntil([&] { return gHand->actions.empty(); }, 100);
  d.Pass();
  why = std::to_string(covered) + " of " + std::to_string(overlap) + " points show the question" +
        (first.empty() ? "" : "; first other: " + first) + "; screen " + std::to_string(d.Screen());
  return overlap > 100 && covered == overlap && d.Screen() == kKVPatternModeFloorEditor;
}

// A chosen floor category shows as chosen: its button sunken (dark left
// edge) and blue while the other categories stay raised and grey; the
// editor's three rows of choices carry their labels.
bool ChosenSettingShows(sLook& look, std::string& why) {
  cProgramDriver& d = look.driver;
  if (!d.ClickWindow(kKVFloorCategoryFirstID)) {
    why = "no category button";
    return false;
  }
  d.Pass();
  d.Push(nJQWin::WM_MOUSEMOVE, 0, nJQWin::MAKELPARAM(2, 2));  // nothing highlighted
  d.Pass();
  cIJQWin* chosen = d.Find(kKVFloorCategoryFirstID);
  cIJQWin* other = d.Find(kKVFloorCategoryFirstID + 1);
  if (!chosen || !other || !d.Frame()) {
    why = "no buttons or no frame";
    return false;
  }
  KeepFrame(d, "settings");
  const cJQRect& c = chosen->GetScreenAreaRef();
  const cJQRect& o = other->GetScreenAreaRef();
  const uint32 chosenEdge = d.At(c.left, (c.top + c.bottom) / 2), otherEdge = d.At(o.left, (o.top + o.bottom) / 2);
  // The faces, beside the captions: the chosen one in its own colour (blue), the others grey.
  const uint32 chosenFace = d.At(c.left + 3, c.top + 4), otherFace = d.At(o.left + 3, o.top + 4);
  auto blueness = [](uint32 v) { return sint32(v & 0xFF) - sint32((v >> 16) & 0xFF); };
  // Each row of choices has its label above it.
  int labelled = 0;
  for (uint32 label : {0x1330u, 0x1331u, 0x1332u})
    if (cIJQWin* w = d.Find(label); w && w->IsVisible())
      labelled += CountIn(d, w->GetScreenAreaRef(), [](uint32 v) { return ((v >> 16) & 0xFF) > 0xA0 && ((v >> 8) & 0xFF) > 0xA0; }) >= 20;
  why = "left edges " + Hex(chosenEdge) + " (chosen) and " + Hex(otherEdge) + ", faces " + Hex(chosenFace) + " and " +
        Hex(otherFace) + ", " + std::to_string(labelled) + " rows labelled";
  return (chosenEdge & 0xFF) < (otherEdge & 0xFF) && blueness(chosenFace) >= 60 && blueness(otherFace) == 0 &&
         labelled == 3;
}

// Saved with the 2 x 2 tiling and selected in the floor list, the floor's
// picture in the details stays inside its thumbnail control.
bool DetailsThumbnailStaysInside(sLook& look, std::string& why) {
  cProgramDriver& d = look.driver;
  if (!d.TypeIntoFields({{kKVPatternNameID, u"Look"}, {kKVPatternPriceID, u"20"}, {kKVPatternDescriptionID, u"Grey"}}, why)) return false;
  for (uint32 id : {uint32(kKVFloorSoundFirstID), uint32(kKVFloorTilingFirstID + 1)}) {
    d.ClickWindow(id);
    d.Pass();
  }
  // The save question's "Yes", then the saved notice's "OK".
  cIJQWin* first = nullptr;
  gHand->actions = {[&] {
                      first = ModalWindow();
                      return first && first->FindDescendantByID(kKVDialogTextID) &&
                             ClickModalControl(d, kKVDialogButton2ID);
                    },
                    [&] {
                      cIJQWin* next = ModalWindow();
                      return next && next != first && next->FindDescendantByID(kKVDialogTextID) &&
                             ClickModalControl(d, kKVDialogButton2ID);
                    }};
  if (!d.ClickWindow(kKVPatternSaveID) || !d.PassUntil([&] { return d.Screen() == kKVPatternModeFloorList; }, 100)) {
    why = "the floor list did not come back; screen " + std::to_string(d.Screen());
    return false;
  }
  d.Pass();
  // The saved floor is the second tile (the list puts the cheapest first: the stand-in at 10).
  if (!d.ClickWindow(kKVListGrid + 1)) {
    why = "no second tile";
    return false;
  }
  d.Pass();
  d.Pass();
  cIJQWin* thumbnail = d.Find(kKVListThumbnail);
  if (!thumbnail || !thumbnail->IsVisible() || !d.Frame()) {
    why = "no thumbnail or no frame";
    return false;
  }
  KeepFrame(d, "details");
  const cJQRect& t = thumbnail->GetScreenAreaRef();
  const uint32 inside = d.At((t.left + t.right) / 2, (t.top + t.bottom) / 2);
  const uint32 right = d.At(t.right + 4, t.top + 20), below = d.At(t.left + 20, t.bottom + 2);
  why = "inside " + Hex(inside) + ", right of it " + Hex(right) + ", below it " + Hex(below);
  return inside != kMenuColour && right == kMenuColour && below == kMenuColour;
}

// The stand-in floor (the first tile) shows its picture on its tile and in
// the details; copied, it opens the floor editor with its picture.
bool StandInFloorShowsItsPicture(sLook& look, std::string& why) {
  cProgramDriver& d = look.driver;
  if (!d.ClickWindow(kKVListGrid)) {
    why = "no first tile";
    return false;
  }
  d.Pass();
  d.Pass();
  cIJQWin* button = d.Find(kKVListGrid);
  cIJQWin* tile = button ? button->GetParent() : nullptr;
  cIJQWin* image = tile ? tile->FindChildByID(3) : nullptr;
  cIJQWin* details = d.Find(kKVListThumbnail);
  if (!image || !details || !d.Frame()) {
    why = "no tile picture, no details or no frame";
    return false;
  }
  KeepFrame(d, "stand-in floor");
  const cJQRect& i = image->GetScreenAreaRef();
  const cJQRect& b = button->GetScreenAreaRef();
  const cJQRect& t = details->GetScreenAreaRef();
  const uint32 picture = d.At((i.left + i.right) / 2, (i.top + i.bottom) / 2), face = d.At(b.left + 5, b.top + 5);
  const uint32 detail = d.At((t.left + t.right) / 2, (t.top + t.bottom) / 2);
  why = "tile picture " + Hex(picture) + " on face " + Hex(face) + ", details " + Hex(detail);
  if (picture == face || detail == kMenuColour) return false;
  if (!d.ClickWindow(kKVListCopy) || !d.PassUntil([&] { return d.Screen() == kKVPatternModeFloorEditor; }, 100)) {
    why += "; no floor editor";
    return false;
  }
  d.Pass();
  d.Pass();
  cIJQWin* thumbnail = d.Find(kKVPatternThumbnailID);
  if (!thumbnail || !d.Frame()) {
    why += "; no editor thumbnail or no frame";
    return false;
  }
  KeepFrame(d, "stand-in copy");
  const cJQRect& e = thumbnail->GetScreenAreaRef();
  const uint32 copied = d.At((e.left + e.right) / 2, (e.top + e.bottom) / 2);
  why += ", copy's thumbnail " + Hex(copied);
  return copied != kMenuColour;
}

// The exchange dialog's layout puts its title text and everything else
// below its title bar, and its buttons inside its frame.
bool WebDialogBelowItsBar(sLook& look, std::string& why) {
  cProgramDriver& d = look.driver;
  cIJQWinScriptItemList* list = nullptr;
  if (!CreateWindowFromScript(kKVWebDialogScript, nullptr, nullptr, &list, false) || !list) {
    why = "no dialog layout";
    return false;
  }
  d.Pass();
  cIJQWin* main = JQGetWinMgr() ? JQGetWinMgr()->GetMainWindow() : nullptr;
  cIJQWin* dialog = main ? main->FindChildByID(kKVWebDialogRootID) : nullptr;
  cIJQWin* title = dialog ? dialog->FindDescendantByID(kKVWebTitleID) : nullptr;
  cIJQWin* ok = dialog ? dialog->FindDescendantByID(kKVWebOKID) : nullptr;
  const sint32 bar = dialog ? TitleBarBottom(dialog) : -1;
  const sint32 titleTop = title ? title->GetScreenAreaRef().top : -1;
  const sint32 okBottom = ok ? ok->GetScreenAreaRef().bottom : 0x7FFF;
  const sint32 frameBottom = dialog ? dialog->GetScreenAreaRef().bottom : -1;
  list->Release();  // the list destroys the windows it made
  why = "title bar bottom " + std::to_string(bar) + ", title top " + std::to_string(titleTop) + ", OK bottom " +
        std::to_string(okBottom) + " in a frame ending at " + std::to_string(frameBottom);
  return bar > 0 && titleTop >= bar && okBottom <= frameBottom;
}

struct sStep {
  const char* name;
  bool (*run)(sLook&, std::string&);
};

const sStep kSteps[] = {
    {"menu title", &MenuTitleDrawn},
    {"leave question", &LeaveQuestionReadable},
    {"import folder", &ImportFolderWithSlashes},
    {"question over preview", &QuestionCoversThePreview},
    {"chosen setting", &ChosenSettingShows},
    {"details thumbnail", &DetailsThumbnailStaysInside},
    {"stand-in floor", &StandInFloorShowsItsPicture},
    {"web dialog", &WebDialogBelowItsBar},
};

std::atomic<const char*> gStep{"start"};

[[noreturn]] void LookAtTheScreens(const fs::path& home) {
  std::thread([] {
    std::this_thread::sleep_for(std::chrono::seconds(90));
    std::fprintf(stderr, "look[%s|0|timed out]\n", gStep.load());
    std::fflush(stderr);
    std::_Exit(124);
  }).detach();
  sLook look;
  look.home = home;
  int code = 0;
  if (!look.driver.Start(nullptr, code)) {
    std::fprintf(stderr, "start[0|%d]\n", code);
    std::fflush(stderr);
    std::_Exit(code & 0xFF);
  }
  cJQRefPtr<cModalHand> hand(new cModalHand(0x7E5702AB));
  gHand = hand.get();
  JQFrameWorkInstance()->JoinIdleList(hand.get());
  int failures = 0;
  for (const sStep& step : kSteps) {
    std::string why;
    gStep = step.name;
    const bool ok = step.run(look, why);
    std::fprintf(stderr, ok ? "look[%s|1]\n" : "look[%s|0|%s]\n", step.name, why.c_str());
    if (!ok) ++failures;
    if (!ok && !gHand->actions.empty()) break;  // a dialog still open: the next steps cannot run
  }
  JQFrameWorkInstance()->LeaveIdleList(hand.get());
  gHand->actions.clear();
  look.driver.Finish();
  std::fprintf(stderr, "looked[%d]\n", failures);
  std::fflush(stderr);
  std::_Exit(failures ? 1 : 0);
}

}  // namespace

TEST(ScreensLook, TextsDialogsAndThePreviewShowWhatTheUserNeeds) {
  testing::FLAGS_gtest_death_test_style = "threadsafe";
  bool owner = false;
  const fs::path root = MakeRunHome("kvlook", &owner);
  ASSERT_FALSE(root.empty());
  // A picture of the floors' folder for the import dialog to list.
  const fs::path floors = root / "Documents" / "HV Games" / "The Qels 2" / "Projects" / "Patterns" / "Floors";
  fs::create_directories(floors);
  const std::vector<uint8> pixels(8 * 8 * 4, 0x80);
  ASSERT_TRUE(JQImageWritePixels32((floors / "grey.bmp").c_str(), pixels.data(), 8, 8, false));
  EXPECT_EXIT(LookAtTheScreens(root), testing::ExitedWithCode(0),
              testing::AllOf(testing::HasSubstr("look[menu title|1]"), testing::HasSubstr("look[leave question|1]"),
                             testing::HasSubstr("look[import folder|1]"),
                             testing::HasSubstr("look[question over preview|1]"),
                             testing::HasSubstr("look[chosen setting|1]"),
                             testing::HasSubstr("look[details thumbnail|1]"),
                             testing::HasSubstr("look[stand-in floor|1]"),
                             testing::HasSubstr("look[web dialog|1]")));
  DropRunHome(root, owner);
}
