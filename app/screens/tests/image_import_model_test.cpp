// The image import dialog over folders as a user's disk gives them, against
// a model of what it lists and imports: the rows are the folder's entries
// that are no folders and whose name ends in ".bmp" in any case, in the
// order the folder gives them, each under its own name; a row shows its
// picture and offers the import exactly when the entry is a picture the
// pattern reader takes; an import copies exactly that entry's bytes. The
// dialog is driven by mouse presses on its rows and buttons and by keys, in
// whole modal runs, also while its folder changes under it.
#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <vector>

#include "app/screens/KVImageImportDialog.h"
#include "app/screens/KVTileView.h"
#include "app/screens/tests/ScreensTestStack.h"
#include "framework/core/JQSystemService.h"
#include "framework/util/JQHash.h"
#include "pattern/KVPatternExport.h"
#include "pattern/KVPatternHelpers.h"
#include "scenegraph/core/SGImageData.h"
#include "platform/win/JQWinPath.h"
#include "ui/controls/JQWinFontText.h"
#include "ui/window/JQWinUtil.h"

using namespace nScreensTest;
using namespace nJQWin;
namespace fs = std::filesystem;

namespace nImportModelTest {

class cTileViewClass final : public cJQCOMDirector {
 public:
  cTileViewClass() { RegisterClass(kCLSIDKVTileView, &KVNewTileView); }
  uint32 GetDirectorId() override { return 0x7E5701B8; }
};

// One step between two passes of the modal loop; the loop is ended with 99
// when the steps run out without an end.
class cStepper final : public cJQSystemService {
 public:
  cStepper() : cJQSystemService(0x7E5701B9, 0) {}
  std::vector<std::function<void()>> steps;
  cIJQWin* window = nullptr;
  bool ended = false;
  bool Idle(uint32) override {
    if (next < steps.size()) {
      steps[next++]();
    } else if (++extra == 200) {
      ended = true;
      EndModalDialog(window, 99);
    }
    return true;
  }

 private:
  size_t next = 0;
  uint32 extra = 0;
};

// A BMP file written by hand: bottom-up rows padded to four bytes, 1, 4 or
// 8 bits with a grey palette, 16, 24 or 32 bits.
std::string Bmp(sint32 w, sint32 h, uint16 bits, uint8 seed) {
  const uint32 palette = bits <= 8 ? (1u << bits) * 4 : 0;
  const uint32 pitch = (uint32(w) * bits / 8 + 3) & ~3u;
  const uint32 offset = 14 + 40 + palette, size = offset + pitch * uint32(h);
  std::string out(size, '\0');
  auto put16 = [&](size_t at, uint16 v) { std::memcpy(&out[at], &v, 2); };
  auto put32 = [&](size_t at, uint32 v) { std::memcpy(&out[at], &v, 4); };
  out[0] = 'B';
  out[1] = 'M';
  put32(2, size);
  put32(10, offset);
  put32(14, 40);
  put32(18, uint32(w));
  put32(22, uint32(h));
  put16(26, 1);
  put16(28, bits);
  put32(34, pitch * uint32(h));
  for (uint32 i = 0; i < palette / 4; ++i) put32(54 + 4 * i, (i * 255 / (palette / 4 - 1)) * 0x010101u);
  for (uint32 i = offset; i < size; ++i) out[i] = char(uint8(i * 7 + seed));
  return out;
}

// A BMP header naming a size its few bytes do not hold.
std::string BmpHeaderOnly(sint32 w, sint32 h, uint16 bits) {
  std::string out = Bmp(1, 1, bits, 0).substr(0, 54);
  std::memcpy(&out[18], &w, 4);
  std::memcpy(&out[22], &h, 4);
  return out;
}

class ImageImportModel : public testing::Test, protected cScreensStack {
 protected:
  void SetUp() override {
    StartScreens(640, 480);
    if (HasFatalFailure()) return;
    JQGetModuleCOMDirector()->AddSubDirector(&tileViews);
    cIJQFont* font = UseFont(10);
    ctrl->SetFont(kKVImportFallbackFont, font);
    fs::create_directories(Folder());
  }
  void TearDown() override {
    if (stepper) framework.LeaveIdleList(stepper.get());
    Close();
    dialog.Clear();
    StopScreens();
  }

  std::string Folder() const { return tree.Path("User/Pictures"); }
  std::string Picture(const std::string& name) const { return Folder() + "/" + name; }
  void Write(const std::string& name, const std::string& bytes) {
    std::ofstream(Picture(name), std::ios::binary) << bytes;
  }
  static std::string Bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  void Open() {
    Close();
    dialog = new cKVImageImportDialog(false);
    ASSERT_TRUE(dialog->CreateDialogWindow(nullptr));
    dialog->SetFolder(cJQString("Pictures"));
  }
  void Close() {
    cJQRefPtr<cIJQWin> window(dialog ? dialog->GetWindow() : nullptr);
    if (window) window->Destroy();
  }
  // The rows' names in row order (each row's id the hash of its name).
  std::vector<std::string> Rows() {
    std::vector<std::string> out;
    cIKVTileView* list = dialog->GetList();
    for (sint32 row = 0; list && row < list->GetItemCount(); ++row) {
      cJQString name;
      list->GetCellText(row, 1, name);
      uint32 id = 0;
      list->GetItemId(row, &id);
      EXPECT_EQ(id, HashStringCRC24(name.ToChar(), false)) << name.ToChar();
      out.push_back(name.StdString());
    }
    return out;
  }
  // The model's rows: the folder's entries in the order the folder gives
  // them, without folders (a link is no folder, wherever it points), named
  // "*.bmp" in any case.
  std::vector<std::string> ModelRows() {
    std::vector<std::string> out;
    DIR* dir = opendir(Folder().c_str());
    if (!dir) return out;
    while (dirent* e = readdir(dir)) {
      const std::string name = e->d_name;
      if (name == "." || name == "..") continue;
      if (fs::is_directory(fs::symlink_status(Picture(name)))) continue;
      std::string tail = name.size() >= 4 ? name.substr(name.size() - 4) : std::string();
      std::transform(tail.begin(), tail.end(), tail.begin(), [](unsigned char c) { return char(std::tolower(c)); });
      if (tail == ".bmp") out.push_back(name);
    }
    closedir(dir);
    return out;
  }
  bool Visible(uint32 id) { return nJQWinUtil::IsChildVisibleByID(dialog->GetWindow(), id); }
  bool ImportEnabled() {
    cIJQWin* button = dialog->GetWindow()->FindDescendantByID(kKVImportButton);
    return button && button->IsEnabled();
  }
  // A mouse press on the row shown at `row` (rows are 20 pixels from the
  // list's top, the shipped settings' row height).
  void PressRow(sint32 row) {
    cIJQWin* list = dialog->GetList()->GetWindow();
    const cJQRect r = list->GetScreenAreaRef();
    Click(r.left + 40, r.top + (row - dialog->GetList()->GetTopIndex()) * dialog->GetRowHeight() +
                           dialog->GetRowHeight() / 2);
  }
  void PressButton(uint32 id) {
    sint32 x = 0, y = 0;
    ASSERT_TRUE(CentreOf(dialog->GetWindow(), id, &x, &y));
    Click(x, y);
  }
  sint32 RunWith(std::vector<std::function<void()>> steps) {
    if (stepper) framework.LeaveIdleList(stepper.get());
    stepper = new cStepper();
    stepper->steps = std::move(steps);
    stepper->window = dialog->GetWindow();
    framework.JoinIdleList(stepper.get());
    const sint32 result = dialog->Run();
    framework.LeaveIdleList(stepper.get());
    EXPECT_FALSE(stepper->ended) << "the dialog did not end";
    return result;
  }
  std::string Copy(const std::string& name) const { return KVWorkingImagePath(tree.Path("User/Projects"), name.c_str()); }

  cTileViewClass tileViews;
  cJQRefPtr<cKVImageImportDialog> dialog;
  cJQRefPtr<cStepper> stepper;
};

}  // namespace nImportModelTest

using namespace nImportModelTest;

// A folder of pictures of each kind the reader takes, of files that only
// look like pictures and of entries that are no files. Every row is pressed
// in turn: the picture shows, and the import is offered, exactly for the
// pictures; then a picture is imported by the import button.
TEST_F(ImageImportModel, EveryEntryIsListedAndShownAsTheModelSays) {
  const std::string good8 = Bmp(17, 9, 8, 1), good24 = Bmp(31, 7, 24, 2), good32 = Bmp(5, 12, 32, 3);
  auto topDown = [](std::string bmp) {
    sint32 h = 0;
    std::memcpy(&h, &bmp[22], 4);
    h = -h;
    std::memcpy(&bmp[22], &h, 4);
    return bmp;
  };
  std::string lowest = good24;
  const sint32 lowestHeight = INT32_MIN;
  std::memcpy(&lowest[22], &lowestHeight, 4);
  const std::map<std::string, std::pair<std::string, bool>> files = {
      // name: bytes, readable
      {"grey.bmp", {good8, true}},
      {"Colour Picture.BMP", {good24, true}},
      {"alpha.Bmp", {good32, true}},
      {".hidden.bmp", {good24, true}},
      {"Tw\xC3\xB6.bmp", {good32, true}},
      {"twin.bmp", {good8, true}},
      {"TWIN.bmp", {good24, true}},
      {"one bit.bmp", {Bmp(13, 5, 1, 4), true}},
      {"four bits.bmp", {Bmp(11, 6, 4, 5), true}},
      {"sixteen bits.bmp", {Bmp(7, 3, 16, 6), true}},
      {"top down.bmp", {topDown(Bmp(10, 4, 24, 7)), true}},
      {"largest.bmp", {Bmp(2048, 2048, 24, 8), true}},
      {"too tall.bmp", {Bmp(1, 2049, 24, 9), false}},
      {"lowest.bmp", {lowest, false}},
      {"zero.bmp", {"", false}},
      {"cut.bmp", {good24.substr(0, good24.size() - 20), false}},
      {"huge.bmp", {BmpHeaderOnly(2048, 2048, 32), false}},
      {"vast.bmp", {BmpHeaderOnly(0x7FFFFFFF, 0x7FFFFFFF, 24), false}},
      {"negative.bmp", {BmpHeaderOnly(-16, 16, 24), false}},
      {"text.bmp", {"BM this is no picture", false}},
      {"picture.png", {good24, false}},  // not listed
      {"picture.bmp.txt", {good24, false}},
  };
  for (const auto& [name, file] : files) Write(name, file.first);
  fs::create_directories(Picture("folder.bmp"));
  ASSERT_EQ(symlink("gone.bmp", Picture("dangling.bmp").c_str()), 0);
  ASSERT_EQ(symlink("loop.bmp", Picture("loop.bmp").c_str()), 0);
  ASSERT_EQ(symlink("alpha.Bmp", Picture("link.bmp").c_str()), 0);
  ASSERT_EQ(symlink(".", Picture("here.bmp").c_str()), 0);
  JQFlushPathCache();
  auto readable = [&](const std::string& name) {
    if (name == "link.bmp") return true;
    auto it = files.find(name);
    return it != files.end() && it->second.second;
  };

  Open();
  const std::vector<std::string> model = ModelRows();
  ASSERT_EQ(model.size(), 24u);
  std::vector<std::function<void()>> steps;
  steps.push_back([&] { EXPECT_EQ(Rows(), model); });
  for (size_t row = 0; row < model.size(); ++row) {
    steps.push_back([&, row] { dialog->GetList()->ScrollToItem(sint32(row)); });
    steps.push_back([&, row] { PressRow(sint32(row)); });
    steps.push_back([&, row] {
      const std::string& name = model[row];
      EXPECT_EQ(dialog->GetList()->GetSelected(), sint32(row)) << name;
      EXPECT_EQ(ImportEnabled(), readable(name)) << name;
      EXPECT_EQ(dialog->GetPreview()->IsVisible(), readable(name)) << name;
      EXPECT_EQ(Visible(kKVImportUnreadableNote), !readable(name)) << name;
    });
  }
  const sint32 chosen = sint32(std::find(model.begin(), model.end(), "TWIN.bmp") - model.begin());
  steps.push_back([&] { dialog->GetList()->ScrollToItem(chosen); });
  steps.push_back([&] { PressRow(chosen); });
  steps.push_back([&] { PressButton(kKVImportButton); });
  EXPECT_EQ(RunWith(std::move(steps)), 1);
  cJQString name;
  dialog->GetFileName(&name);
  EXPECT_STREQ(name.ToChar(), "TWIN.bmp");
  EXPECT_EQ(Bytes(Copy("TWIN.bmp")), good24) << "the picture chosen, not its twin of another case";
}

// The folder changes while the dialog is open: a picture that went away
// after it was shown is not imported (the failure notice, and 0); the next
// run lists the folder as it is then; a folder that went away or became a
// file or a link loop leaves every row unreadable, and Escape and the cancel
// button still end the dialog.
TEST_F(ImageImportModel, AFolderThatChangesUnderTheDialogNeverImportsWhatIsNotShown) {
  const std::string a = Bmp(8, 8, 24, 4), b = Bmp(9, 9, 24, 5);
  Write("a.bmp", a);
  Write("b.bmp", b);
  Open();
  cIJQWin* notice = nullptr;
  EXPECT_EQ(RunWith({
                [&] { PressRow(0); },
                [&] {
                  EXPECT_TRUE(ImportEnabled());
                  fs::remove(Picture(Rows()[0]));
                  Write("new.bmp", a);
                  PressButton(kKVImportButton);
                },
                [&] {
                  notice = mgr->GetModalWindow();
                  if (notice && notice != dialog->GetWindow()) EndModalDialog(notice, 2);
                },
            }),
            0);
  EXPECT_TRUE(notice && notice != dialog->GetWindow()) << "the failed copy is told";
  EXPECT_FALSE(fs::exists(tree.Path("User/Projects/a.bmp")) || fs::exists(tree.Path("User/Projects/b.bmp")));

  // The next run lists the folder afresh.
  EXPECT_EQ(RunWith({[&] { EXPECT_EQ(Rows(), ModelRows()); }, [&] { Push(WM_CHAR, 27, 1); }}), 0);

  struct sCase {
    const char* what;
    std::function<void()> change;
    std::function<void()> end;
  } cases[] = {
      {"removed", [&] { fs::remove_all(Folder()); }, [&] { Push(WM_CHAR, 27, 1); }},
      {"a file", [&] { fs::remove_all(Folder()); std::ofstream(Folder()) << "x"; },
       [&] { PressButton(kKVImportCancelButton); }},
      {"a link to itself", [&] { fs::remove_all(Folder()); fs::create_symlink("Pictures", Folder()); },
       [&] { Push(WM_CHAR, 27, 1); }},
  };
  for (const sCase& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(Folder());
    fs::create_directories(Folder());
    Write("a.bmp", a);
    Write("b.bmp", b);
    Open();
    EXPECT_EQ(RunWith({
                  [&] { c.change(); PressRow(1); },
                  [&] {
                    EXPECT_TRUE(Visible(kKVImportUnreadableNote));
                    EXPECT_FALSE(ImportEnabled());
                    Push(WM_CHAR, 13, 1);
                  },
                  [&] { EXPECT_EQ(mgr->GetModalWindow(), dialog->GetWindow()); c.end(); },
              }),
              0);
    // A run on the folder as it is now: no rows, the note.
    EXPECT_EQ(RunWith({[&] {
                         EXPECT_EQ(dialog->GetList()->GetItemCount(), 0);
                         EXPECT_TRUE(Visible(kKVImportNoPictureNote));
                         EXPECT_FALSE(ImportEnabled());
                         Push(WM_CHAR, 27, 1);
                       }}),
              0);
  }
  EXPECT_FALSE(fs::exists(tree.Path("User/Projects/a.bmp")) || fs::exists(tree.Path("User/Projects/b.bmp")));
}

// The list's look comes from the captions of the script's settings window.
// Damaged captions (numbers out of range or no numbers, keys without
// values, captions without '=', a list far longer than the keys the dialog
// reads, no settings at all, a script cut short) never stop the dialog: it
// lists the folder's pictures as the model says whenever it has its list,
// and Escape ends it.
namespace nImportModelTest {

struct sSettingsCase {
  const char* what;
  std::string settings;  // the children of the settings window, or a whole script
  bool wholeScript = false;
  // The list's row height: -1 the font's, 0 not looked at.
  sint32 rowHeight = 0;
};

std::string ImageImportModelBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string Caption(const std::string& text) { return "<LEGACY clsid=JQWin caption=\"" + text + "\">"; }

std::vector<sSettingsCase> SettingsCases() {
  std::string many;
  for (int i = 0; i < 3000; ++i) many += Caption("kListBoxOther" + std::to_string(i) + "=" + std::to_string(i));
  many += Caption("kListBoxRowHeight=22");
  const std::string script = ImageImportModelBytes(DataSource() + "/UI/A99D8A11/BECA0008_ImageImport.ui");
  return {
      {"huge row height", Caption("kListBoxRowHeight=2147483647"), false, 2147483647},
      {"row height beyond 32 bits", Caption("kListBoxRowHeight=99999999999")},
      {"row height above the list", Caption("kListBoxRowHeight=289"), false, 289},
      {"row height of one pixel", Caption("kListBoxRowHeight=1"), false, 1},
      {"row height no number", Caption("kListBoxRowHeight=abc"), false, -1},
      {"keys without values", Caption("kListBoxRowHeight=") + Caption("kListBoxFont=") +
                                  Caption("kListBoxSelectedRowColor=") + Caption("kListBoxScrollbarThumb=") +
                                  Caption("kListBoxScrollbarContainer="),
       false, -1},
      {"odd numbers", Caption("kListBoxFont=FFFFFFFFFFFF") + Caption("kListBoxTextColorNormal=-1,99999999999,x") +
                          Caption("kListBoxBgColorNormal=,,,,,,") + Caption("kListBoxScrollbarThumb=FFFFFFFF") +
                          Caption("kListBoxScrollbarContainer=zz")},
      {"no keys", Caption("=") + Caption("==") + Caption("no equals sign") + Caption("") +
                      Caption(std::string(20000, 'k') + "=" + std::string(20000, 'v'))},
      {"a long list", many, false, 22},
      {"empty settings", "", false, -1},
      {"script cut short", script.substr(0, script.find("kListBoxFont")), true},
      {"script without settings", script.substr(0, script.find("<LEGACY clsid=JQWin id=0xCCCC")) + "</children>", true},
  };
}

class ImageImportSettings : public ImageImportModel, public testing::WithParamInterface<sSettingsCase> {
 protected:
  void SetUp() override {
    const sSettingsCase& c = GetParam();
    std::string script = c.settings;
    if (!c.wholeScript) {
      script = ImageImportModelBytes(DataSource() + "/UI/A99D8A11/BECA0008_ImageImport.ui");
      const size_t from = script.find("<children>", script.find("id=0xCCCC")) + 10;
      const size_t to = script.find("</children>", from);
      script = script.substr(0, from) + c.settings + script.substr(to);
    }
    StartScreens(640, 480, {});
    if (HasFatalFailure()) return;
    // The damaged script is found before the shipped one.
    Package("Game/Res/UI/Damaged.package", {{{kUIScriptType, 0xA99D8A11, kKVScriptImageImport, 0}, script}});
    JQGetModuleCOMDirector()->AddSubDirector(&tileViews);
    ctrl->SetFont(kKVImportFallbackFont, UseFont(10));
    fs::create_directories(Folder());
  }
};

}  // namespace nImportModelTest

TEST_P(ImageImportSettings, DamagedSettingsNeverStopTheDialog) {
  Write("one.bmp", Bmp(6, 6, 24, 7));
  Write("two.BMP", Bmp(7, 7, 32, 8));
  Write("three.txt", Bmp(7, 7, 32, 8));
  dialog = new cKVImageImportDialog(false);
  if (!dialog->CreateDialogWindow(nullptr)) {
    EXPECT_EQ(dialog->Run(), 0) << "no window: nothing to run";
    return;
  }
  dialog->SetFolder(cJQString("Pictures"));
  const bool hasList = dialog->GetList() != nullptr;
  const sint32 rowHeight = GetParam().rowHeight;
  if (rowHeight != 0) {
    ASSERT_TRUE(hasList);
    EXPECT_EQ(dialog->GetList()->GetRowHeight(),
              rowHeight > 0 ? rowHeight : nJQWinText::LineHeight(ctrl->GetFont(0x68963C4C)));
  }
  EXPECT_EQ(RunWith({
                [&] {
                  if (hasList) {
                    EXPECT_EQ(Rows(), ModelRows());
                    PressRow(0);
                  }
                  Push(WM_KEYDOWN, VK_DOWN, 1);
                  Push(WM_KEYDOWN, VK_NEXT, 1);
                },
                [&] { Push(WM_CHAR, 27, 1); },
            }),
            0);
  EXPECT_FALSE(fs::exists(tree.Path("User/Projects")));
}

INSTANTIATE_TEST_SUITE_P(Captions, ImageImportSettings, testing::ValuesIn(nImportModelTest::SettingsCases()),
                         [](const testing::TestParamInfo<sSettingsCase>& info) {
                           std::string name;
                           for (const char* p = info.param.what; *p; ++p)
                             name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                           return name;
                         });

// Opened from the main menu the dialog shows its pictures in the menu's
// preview control, the other one hidden; the import is the same.
TEST_F(ImageImportModel, FromTheMenuThePictureShowsInTheMenusPreview) {
  const std::string picture = Bmp(12, 6, 24, 9);
  Write("menu.bmp", picture);
  dialog = new cKVImageImportDialog(true);
  ASSERT_TRUE(dialog->CreateDialogWindow(nullptr));
  dialog->SetFolder(cJQString("Pictures"));
  EXPECT_EQ(RunWith({
                [&] { PressRow(0); },
                [&] {
                  ASSERT_NE(dialog->GetPreview(), nullptr);
                  EXPECT_EQ(dialog->GetPreview()->GetID(), kKVImportPreviewMenu);
                  EXPECT_TRUE(Visible(kKVImportPreviewMenu));
                  EXPECT_FALSE(Visible(kKVImportPreview));
                  PressButton(kKVImportButton);
                },
            }),
            1);
  EXPECT_EQ(Bytes(Copy("menu.bmp")), picture);
}
