// The image import dialog on the UI test fixture: its list of a folder's BMP
// pictures, the list look from the settings captions, the notes for an empty
// folder and for pictures it cannot read, and whole modal runs driven by
// synthetic keys and by steps taken between the loop's passes.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <set>

#include "app/screens/KVImageImportDialog.h"
#include "app/screens/KVTileView.h"
#include "app/screens/tests/ScreensTestStack.h"
#include "framework/core/JQSystemService.h"
#include "framework/util/JQFileSystem.h"
#include "framework/util/JQHash.h"
#include "image/converter/JQImageConverter.h"
#include "pattern/KVImageResampler.h"
#include "pattern/KVPatternExport.h"
#include "pattern/KVPatternHelpers.h"
#include "pattern/KVPatternSurface.h"
#include "platform/win/JQWinPath.h"
#include "scenegraph/core/SGImageData.h"
#include "ui/controls/JQWinControlsIf.h"
#include "ui/controls/JQWinFontText.h"
#include "ui/controls/JQWinTextEntryIf.h"
#include "ui/window/JQWinUtil.h"

using namespace nScreensTest;
using namespace nJQWin;

namespace {

constexpr uint32 kRow24Script = 0xBECA7108;     // kListBoxRowHeight=24
constexpr uint32 kRowBadScript = 0xBECA7109;    // kListBoxRowHeight=-3
constexpr uint32 kNoSettingsScript = 0xBECA710A;

std::string ListScript(const std::string& settings) {
  return "<LEGACY clsid=JQWinGen id=0x10000 area=\"(0,0,400,300)\">"
         "<children>"
         "<LEGACY clsid=0xAC17CE2A id=0x1003 area=\"(10,10,210,250)\" winflag_pbuff=no>" +
         settings + "</children>";
}

class cTileViewClass final : public cJQCOMDirector {
 public:
  cTileViewClass() { RegisterClass(kCLSIDKVTileView, &KVNewTileView); }
  uint32 GetDirectorId() override { return 0x7E5701A8; }
};

// Takes one step between two passes of the modal loop (after the pass's
// posted messages went out); ends the loop with 99 when the steps run out
// without an end.
class cStepper final : public cJQSystemService {
 public:
  cStepper() : cJQSystemService(0x7E5701A9, 0) {}
  std::vector<std::function<void()>> steps;
  cIJQWin* window = nullptr;
  bool Idle(uint32) override {
    if (next < steps.size()) {
      steps[next++]();
    } else if (++extra == 200) {
      ADD_FAILURE() << "the dialog did not end";
      EndModalDialog(window, 99);
    }
    return true;
  }

 private:
  size_t next = 0;
  uint32 extra = 0;
};

class ImageImport : public testing::Test, protected cScreensStack {
 protected:
  void SetUp() override {
    StartScreens(640, 480,
                 {{{kUIScriptType, 0xA99D8A11, kRow24Script, 0},
                   ListScript("<LEGACY clsid=JQWin id=0xCCCC winflag_visible=no><children>"
                              "<LEGACY clsid=JQWin caption=\"kListBoxRowHeight=24\">"
                              "<LEGACY clsid=JQWin caption=\"kListBoxFont=68963C4C\">"
                              "<LEGACY clsid=JQWin caption=\"kListBoxSelectedRowColor=1,2,3\">"
                              "</children>")},
                  {{kUIScriptType, 0xA99D8A11, kRowBadScript, 0},
                   ListScript("<LEGACY clsid=JQWin id=0xCCCC winflag_visible=no><children>"
                              "<LEGACY clsid=JQWin caption=\"kListBoxRowHeight=-3\">"
                              "</children>")},
                  {{kUIScriptType, 0xA99D8A11, kNoSettingsScript, 0}, ListScript("")}});
    if (HasFatalFailure()) return;
    JQGetModuleCOMDirector()->AddSubDirector(&tileViews);
    font = UseFont(10);
    ctrl->SetFont(kKVImportFallbackFont, font);
    std::filesystem::create_directories(tree.Path("User/Pictures"));
    dialog = new cKVImageImportDialog(false);
  }
  void TearDown() override {
    if (stepper) framework.LeaveIdleList(stepper.get());
    Close();
    dialog.Clear();
    StopScreens();
  }

  // Destroys the dialog window (held meanwhile: the handler's reference
  // goes while the window is destroyed).
  void Close() {
    cJQRefPtr<cIJQWin> window(dialog ? dialog->GetWindow() : nullptr);
    if (window) window->Destroy();
  }
  std::string Picture(const char* name) const { return tree.Path(std::string("User/Pictures/") + name); }
  void WriteBmp(const char* name, sint32 w, sint32 h, uint32 argb = 0xFF3366CC) {
    std::vector<uint8> px(size_t(w) * h * 4);
    for (size_t i = 0; i < px.size(); i += 4) std::memcpy(&px[i], &argb, 4);
    ASSERT_TRUE(JQImageWritePixels32(Picture(name).c_str(), px.data(), w, h, false));
  }
  void WriteText(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
  }
  void Open(const char* folder = "Pictures") {
    ASSERT_TRUE(dialog->CreateDialogWindow(nullptr));
    ASSERT_NE(dialog->GetWindow(), nullptr);
    EXPECT_EQ(dialog->GetWindow()->GetParent(), nullptr) << "the dialog window stands alone until it runs";
    dialog->SetFolder(cJQString(folder));
  }
  std::set<std::string> Names() {
    std::set<std::string> out;
    cIKVTileView* list = dialog->GetList();
    for (sint32 row = 0; list && row < list->GetItemCount(); ++row) {
      cJQString name;
      list->GetCellText(row, 1, name);
      uint32 id = 0;
      list->GetItemId(row, &id);
      EXPECT_EQ(id, HashStringCRC24(name.ToChar(), false)) << name.ToChar();
      out.insert(name.StdString());
    }
    return out;
  }
  bool Visible(uint32 id) { return nJQWinUtil::IsChildVisibleByID(dialog->GetWindow(), id); }
  bool ImportEnabled() {
    cIJQWin* button = dialog->GetWindow()->FindDescendantByID(kKVImportButton);
    return button && button->IsEnabled();
  }
  sint32 RowOf(const char* name) {
    cIKVTileView* list = dialog->GetList();
    sint32 row = -1;
    list->FindItemById(HashStringCRC24(name, false), &row);
    return row;
  }
  // Runs the dialog with the steps taken between the loop's passes.
  sint32 RunWith(std::vector<std::function<void()>> steps) {
    stepper = new cStepper();
    stepper->steps = std::move(steps);
    stepper->window = dialog->GetWindow();
    framework.JoinIdleList(stepper.get());
    const sint32 result = dialog->Run();
    framework.LeaveIdleList(stepper.get());
    return result;
  }

  cTileViewClass tileViews;
  cIJQFont* font = nullptr;
  cJQRefPtr<cKVImageImportDialog> dialog;
  cJQRefPtr<cStepper> stepper;
};

}  // namespace

TEST_F(ImageImport, ListsTheBmpPicturesOfTheFolderWithTheirCase) {
  WriteBmp("A.BMP", 8, 8);
  WriteBmp("b.bmp", 8, 8);
  WriteText(Picture("c.txt"), "not a picture");
  WriteText(Picture("d.bmpx"), "not a picture");
  Open();
  // The list's look from the shipped settings captions.
  EXPECT_EQ(dialog->GetRowHeight(), 20);
  EXPECT_EQ(dialog->GetTextColours()[kTileStateNormal], 0xFF182030u);
  EXPECT_EQ(dialog->GetSelectedRowColour(), 0xFF3060A0u);
  ASSERT_NE(dialog->GetList(), nullptr);
  EXPECT_EQ(dialog->GetList()->GetColumnCount(), 2);
  EXPECT_EQ(dialog->GetList()->GetColumnWidth(0), 3);
  dialog->FillList();
  EXPECT_EQ(Names(), (std::set<std::string>{"A.BMP", "b.bmp"}));
  EXPECT_FALSE(Visible(kKVImportNoPictureNote));
  // The folder text: the path with '/' (as the tool writes paths), shortened to the field.
  cJQRefPtr<cIJQWinTextEdit> field;
  ASSERT_TRUE(dialog->GetWindow()->FindDescendantByID(kKVImportFolderText)
                  ->QueryInterface(kIIDJQWinTextEdit, field.AsOutVoid()));
  const cJQString text(field->GetTextData(), field->GetTextLength());
  EXPECT_EQ(text.StdString().find('\\'), std::string::npos) << text.ToChar();
  EXPECT_NE(text.StdString().find("Pictures/"), std::string::npos) << text.ToChar();
  EXPECT_LE(nJQWinText::Width(field->GetFont(), text.ToChar()), field->GetWindow()->GetWidth());
}

TEST_F(ImageImport, AFolderWithoutPicturesShowsItsNoteAndKeepsImportOff) {
  WriteText(Picture("c.txt"), "not a picture");
  for (const char* folder : {"Pictures", "Nowhere"}) {
    dialog = new cKVImageImportDialog(false);
    Open(folder);
    dialog->FillList();
    EXPECT_EQ(dialog->GetList()->GetItemCount(), 0) << folder;
    EXPECT_TRUE(Visible(kKVImportNoPictureNote)) << folder;
    EXPECT_FALSE(ImportEnabled()) << folder;
    Close();
  }
}

TEST_F(ImageImport, TheRowHeightComesFromTheSettingsElseFromTheFont) {
  const sint32 fontHeight = nJQWinText::LineHeight(font);
  ASSERT_NE(fontHeight, 24);
  struct sCase {
    uint32 script;
    bool attached;
    sint32 rowHeight;
  } cases[] = {{kRow24Script, true, 24}, {kRowBadScript, true, fontHeight}, {kNoSettingsScript, false, 0}};
  for (const sCase& c : cases) {
    cJQRefPtr<cKVImageImportDialog> handler(new cKVImageImportDialog(false));
    cIJQWinScriptItemList* items = nullptr;
    ASSERT_TRUE(CreateWindowFromScript(c.script, main, handler.get(), &items, false));
    cJQRefPtr<cIJQWinScriptItemList> hold;
    hold.Attach(items);
    EXPECT_EQ(handler->GetWindow() != nullptr && handler->GetList() != nullptr, c.attached) << std::hex << c.script;
    EXPECT_EQ(handler->GetRowHeight(), c.rowHeight) << std::hex << c.script;
    if (c.attached) {
      EXPECT_EQ(handler->GetList()->GetRowHeight(), c.rowHeight);
      EXPECT_EQ(handler->GetList()->GetVisibleRows(), 240 / c.rowHeight);
    } else {
      EXPECT_EQ(handler->GetSelectedRowColour(), 0xFF000000u) << "no settings window: the defaults stay";
    }
    if (c.script == kRow24Script) {
      EXPECT_EQ(handler->GetSelectedRowColour(), 0xFF010203u);
    }
  }
}

TEST_F(ImageImport, EnterWithoutASelectionDoesNothingAndEscapeCancels) {
  WriteBmp("b.bmp", 8, 8);
  Open();
  cJQWinMessage enter(kWinMsgCharacter, 13);
  dialog->FillList();
  EXPECT_FALSE(dialog->HandleMessage(dialog->GetWindow(), &enter));
  Push(WM_CHAR, 13, 1);
  Push(WM_CHAR, 27, 1);
  EXPECT_EQ(dialog->Run(), 0);
  EXPECT_FALSE(std::filesystem::exists(tree.Path("User/Projects"))) << "nothing was imported";
  cJQString name;
  dialog->GetFileName(&name);
  EXPECT_TRUE(name.IsEmpty());
}

// Enter stands for the import button: on a picture the dialog could not read
// (the button is off and the note shows) it imports nothing, so no editor
// opens on a picture that cannot become a pattern.
TEST_F(ImageImport, EnterOnAPictureItCannotReadImportsNothing) {
  WriteBmp("wide.bmp", 2049, 16);
  WriteText(Picture("text.bmp"), "not a picture at all");
  Open();
  bool stillRunning = true;
  std::vector<std::function<void()>> steps;
  for (const char* name : {"wide.bmp", "text.bmp"}) {
    steps.push_back([this, name] { ASSERT_TRUE(dialog->GetList()->Select(RowOf(name), true, true, false)) << name; });
    steps.push_back([this, name] {
      EXPECT_TRUE(Visible(kKVImportUnreadableNote)) << name;
      EXPECT_FALSE(ImportEnabled()) << name;
      Push(WM_CHAR, 13, 1);
    });
    steps.push_back([&, name] {
      stillRunning = stillRunning && mgr->GetModalWindow() == dialog->GetWindow();
      EXPECT_TRUE(stillRunning) << name;
    });
  }
  steps.push_back([this] { Push(WM_CHAR, 27, 1); });
  EXPECT_EQ(RunWith(std::move(steps)), 0);
  EXPECT_TRUE(stillRunning);
  EXPECT_FALSE(std::filesystem::exists(tree.Path("User/Projects"))) << "nothing was imported";
}

TEST_F(ImageImport, PicturesItCannotReadShowTheirNoteAndKeepImportOff) {
  WriteBmp("wide.bmp", 2049, 16);
  WriteBmp("good.bmp", 64, 32);
  WriteBmp("large.bmp", 1100, 550, 0xFF3366CC);
  std::ifstream in(Picture("good.bmp"), std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  WriteText(Picture("cut.bmp"), bytes.substr(0, bytes.size() / 2));
  Open();
  auto select = [this](const char* name) {
    return [this, name] { ASSERT_TRUE(dialog->GetList()->Select(RowOf(name), true, true, false)) << name; };
  };
  auto unreadable = [this](const char* name) {
    return [this, name] {
      EXPECT_TRUE(Visible(kKVImportUnreadableNote)) << name;
      EXPECT_FALSE(ImportEnabled()) << name;
      EXPECT_FALSE(dialog->GetPreview()->IsVisible()) << name;
    };
  };
  const sint32 result = RunWith({
      [this] {
        EXPECT_FALSE(Visible(kKVImportPreviewMenu));
        EXPECT_FALSE(ImportEnabled());
      },
      select("wide.bmp"), unreadable("wide.bmp"), select("cut.bmp"), unreadable("cut.bmp"), select("good.bmp"),
      [this] {
        EXPECT_FALSE(Visible(kKVImportUnreadableNote));
        EXPECT_TRUE(ImportEnabled());
        cIJQWin* preview = dialog->GetPreview();
        ASSERT_NE(preview, nullptr);
        EXPECT_EQ(preview->GetID(), kKVImportPreview);
        EXPECT_TRUE(preview->IsVisible());
        // 64 x 32 fitted into the 272 x 272 control: 272 x 136.
        cJQRefPtr<cIJQWinBMP> bmp;
        ASSERT_TRUE(preview->QueryInterface(kIIDJQWinBMP, bmp.AsOutVoid()));
        cJQRefPtr<cIJQDrawSurface> image;
        ASSERT_TRUE(bmp->QueryImage(kIIDJQDrawSurface, image.AsOutVoid()));
        EXPECT_EQ(image->GetWidth(), 272);
        EXPECT_EQ(image->GetHeight(), 136);
      },
      select("large.bmp"),
      [this] {
        // 1100 x 550 averaged down and fitted: 272 x 136, the colour kept.
        cJQRefPtr<cIJQWinBMP> bmp;
        ASSERT_TRUE(dialog->GetPreview()->QueryInterface(kIIDJQWinBMP, bmp.AsOutVoid()));
        cJQRefPtr<cIJQDrawSurface> image;
        ASSERT_TRUE(bmp->QueryImage(kIIDJQDrawSurface, image.AsOutVoid()));
        EXPECT_EQ(image->GetWidth(), 272);
        EXPECT_EQ(image->GetHeight(), 136);
        ASSERT_TRUE(image->Lock(0x8040));
        uint32 centre = 0;
        std::memcpy(&centre, image->GetBits() + 68 * image->GetPitch() + 4 * 136, 4);
        image->Unlock(0x8040);
        EXPECT_EQ(centre & 0xFFFFFF, 0x3366CCu) << std::hex << centre;
      },
      [this] { EndModalDialog(dialog->GetWindow(), 0); },
  });
  EXPECT_EQ(result, 0);
}

TEST_F(ImageImport, AnImportCopiesThePictureAndRunGivesOne) {
  WriteBmp("A.BMP", 16, 16);
  WriteBmp("b.bmp", 16, 16, 0xFF10E020);
  Open();
  const sint32 result = RunWith({
      [this] { ASSERT_TRUE(dialog->GetList()->Select(RowOf("b.bmp"), true, true, false)); },
      [this] {
        ASSERT_TRUE(ImportEnabled());
        Push(WM_CHAR, 13, 1);  // Enter with a row selected imports it
      },
  });
  EXPECT_EQ(result, 1);
  cJQString name;
  dialog->GetFileName(&name);
  EXPECT_STREQ(name.ToChar(), "b.bmp");
  cJQString selected;
  dialog->GetSelectedName(&selected);
  EXPECT_STREQ(selected.ToChar(), "b.bmp");
  // The copy lies in the tool's folder of old patterns (its texts are not
  // loaded here, so no level of their own) and equals the source.
  const std::string copy = tree.Path("User/Projects/b.bmp");
  ASSERT_TRUE(std::filesystem::exists(copy));
  EXPECT_EQ(std::filesystem::file_size(copy), std::filesystem::file_size(Picture("b.bmp")));
  EXPECT_FALSE(std::filesystem::exists(tree.Path("User/Projects/A.BMP")));
}

// Two keys in one frame: the first one that ends the dialog decides, and a
// later one neither copies the picture nor changes the answer (an Escape
// followed by a quick Enter must not overwrite the working image behind a
// cancelled dialog).
TEST_F(ImageImport, OnlyTheFirstEndingKeyOfAFrameCounts) {
  struct sCase {
    uint32 first, second;
    sint32 result;
    bool copied;
  };
  for (const sCase& c : {sCase{27, 13, 0, false}, sCase{13, 27, 1, true}, sCase{13, 13, 1, true}}) {
    SCOPED_TRACE(testing::Message() << c.first << " then " << c.second);
    std::filesystem::remove_all(tree.Path("User/Projects"));
    WriteBmp("d.bmp", 16, 16);
    Open();
    const sint32 result = RunWith({
        [this] { ASSERT_TRUE(dialog->GetList()->Select(RowOf("d.bmp"), true, true, false)); },
        [&] {
          ASSERT_TRUE(ImportEnabled());
          Push(WM_CHAR, c.first, 1);
          Push(WM_CHAR, c.second, 1);
        },
    });
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(std::filesystem::exists(tree.Path("User/Projects/d.bmp")), c.copied);
    Close();
    if (stepper) framework.LeaveIdleList(stepper.get());
    stepper.Clear();
    dialog = new cKVImageImportDialog(false);
  }
}

TEST_F(ImageImport, ACopyThatFailsShowsItsNoticeAndRunGivesZero) {
  WriteBmp("c.bmp", 16, 16);
  // A file where the projects folder should be: the target folder cannot be
  // made, so the copy fails.
  WriteText(tree.Path("User/Projects"), "not a folder");
  Open();
  cIJQWin* notice = nullptr;
  const sint32 result = RunWith({
      [this] { ASSERT_TRUE(dialog->GetList()->Select(RowOf("c.bmp"), true, true, false)); },
      [this] { Push(WM_CHAR, 13, 1); },
      // Inside the notice's own loop: it is the modal window now.
      [&] {
        notice = mgr->GetModalWindow();
        ASSERT_NE(notice, nullptr);
        ASSERT_NE(notice, dialog->GetWindow());
        EndModalDialog(notice, 2);
      },
  });
  EXPECT_NE(notice, nullptr) << "no notice was shown";
  EXPECT_EQ(result, 0);
  EXPECT_TRUE(std::filesystem::is_regular_file(tree.Path("User/Projects"))) << "the file in the way is kept";
}

TEST_F(ImageImport, TheListBoxInterfaceReachesTheDialog) {
  cIKVToolListBox* box = nullptr;
  ASSERT_TRUE(dialog->QueryInterface(kIIDKVToolListBox, reinterpret_cast<void**>(&box)));
  cJQRefPtr<cIKVToolListBox> hold;
  hold.Attach(box);
  EXPECT_TRUE(box->ListOperation3()) << "creates the dialog window";
  EXPECT_EQ(box->GetWindow(), dialog->GetWindow());
  box->SetFolder(cJQString("Pictures"));
  cJQString folder;
  box->GetFolder(&folder);
  EXPECT_STREQ(folder.ToChar(), "Pictures");
  EXPECT_TRUE(box->ListOperation6());
  EXPECT_EQ(dialog->GetWindow()->GetLeft(), (640 - 560) / 2);
  EXPECT_EQ(dialog->GetWindow()->GetTop(), (480 - 414) / 2);
}

// The preview of a large picture is the picture read by the pattern reader,
// averaged over whole blocks and fitted to the control, pixel for pixel as
// the plain steps make it (the averaging follows the reader's rows): rows of
// 24 bits and of 32 bits with alpha, bottom-up files both.
TEST_F(ImageImport, APreviewIsTheBlockAverageOfThePictureFitted) {
  const struct {
    const char* name;
    sint32 w, h;
    bool withAlpha;
    sint32 fittedW, fittedH, block;
  } cases[] = {{"wide.bmp", 1100, 550, false, 272, 136, 4}, {"tall.bmp", 700, 1300, true, 146, 272, 4},
               {"odd.bmp", 613, 619, true, 269, 272, 2}};
  for (const auto& c : cases) {
    std::vector<uint8> px(size_t(c.w) * c.h * 4);
    for (size_t i = 0; i < px.size(); ++i) px[i] = uint8((i * 2654435761u) >> 11);
    ASSERT_TRUE(JQImageWritePixels32(Picture(c.name).c_str(), px.data(), c.w, c.h, c.withAlpha));
  }
  Open();
  dialog->ChoosePreview();
  dialog->FillList();
  cJQWinMessage select(kWinMsgCommand, JQValueWord(kMsgTileViewSelect), JQValueWord(kKVImportList), 0);
  for (const auto& c : cases) {
    // The plain steps.
    cJQRefPtr<cImageData> image;
    ASSERT_TRUE(LoadPatternImage(Picture(c.name).c_str(), image.AsOutParam(), false)) << c.name;
    cJQRefPtr<cIJQImageSurface> averaged;
    averaged.Attach(KVCreateSurface(c.w / c.block, c.h / c.block));
    ASSERT_TRUE(averaged && averaged->Lock(kJQSurfaceLockWrite));
    const sKVPixelView a = KVSurfaceView(averaged.get());
    BoxReduceImage32(a.bits, a.pitch, image->GetLevelData(0), sint32(image->GetPitch(0)), a.width, a.height, c.block);
    averaged->Unlock(kJQSurfaceLockWrite);
    cJQRefPtr<cIJQImageSurface> expected;
    ASSERT_TRUE(CreateScaledSurface(averaged.get(), c.fittedW, c.fittedH, kIIDJQDrawSurface,
                                    reinterpret_cast<void**>(expected.AsOutParam())));

    // The dialog's.
    cIKVTileView* list = dialog->GetList();
    list->DeselectAll();
    ASSERT_TRUE(list->Select(RowOf(c.name), true, false, false)) << c.name;
    ASSERT_TRUE(dialog->OnCommand(dialog->GetWindow(), &select));
    ASSERT_TRUE(dialog->GetPreview()->IsVisible()) << c.name;
    cJQRefPtr<cIJQWinBMP> bmp;
    ASSERT_TRUE(dialog->GetPreview()->QueryInterface(kIIDJQWinBMP, bmp.AsOutVoid()));
    cJQRefPtr<cIJQDrawSurface> shown;
    ASSERT_TRUE(bmp->QueryImage(kIIDJQDrawSurface, shown.AsOutVoid()));
    ASSERT_EQ(shown->GetWidth(), c.fittedW) << c.name;
    ASSERT_EQ(shown->GetHeight(), c.fittedH) << c.name;
    ASSERT_TRUE(shown->Lock(0x8040));
    ASSERT_TRUE(expected->Lock(kJQSurfaceLockRead));
    const sKVPixelView e = KVSurfaceView(expected.get());
    sint32 differing = 0;
    for (sint32 y = 0; y < c.fittedH; ++y)
      differing += std::memcmp(shown->GetBits() + size_t(y) * shown->GetPitch(), e.bits + size_t(y) * e.pitch,
                               size_t(c.fittedW) * 4) != 0;
    expected->Unlock(kJQSurfaceLockRead);
    shown->Unlock(0x8040);
    EXPECT_EQ(differing, 0) << c.name << ": rows unlike the plain steps'";
  }
}

// A read-only picture (from a disc, or a download kept read-only) gives a
// working image the editor can delete after a save, a discard or a quit, and
// the same picture can be imported again, also over a read-only copy left by
// an earlier run.
TEST_F(ImageImport, AReadOnlyPictureGivesAWorkingImageThatCanBeReplacedAndDeleted) {
  WriteBmp("ro.bmp", 16, 16);
  namespace fs = std::filesystem;
  const fs::perms readOnly = fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read;
  fs::permissions(Picture("ro.bmp"), readOnly);
  const std::string copy = tree.Path("User/Projects/ro.bmp");
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    dialog = new cKVImageImportDialog(false);
    Open();
    cIJQWin* notice = nullptr;
    const sint32 result = RunWith({
        [this] { ASSERT_TRUE(dialog->GetList()->Select(RowOf("ro.bmp"), true, true, false)); },
        [this] { Push(WM_CHAR, 13, 1); },
        [&] {
          notice = mgr->GetModalWindow();
          if (notice && notice != dialog->GetWindow()) EndModalDialog(notice, 2);
        },
    });
    EXPECT_EQ(result, 1);
    ASSERT_TRUE(fs::exists(copy));
    EXPECT_EQ(fs::file_size(copy), fs::file_size(Picture("ro.bmp")));
    EXPECT_TRUE(JQCheckFileAttributes(cJQString(copy.c_str()), kJQAttrWritable));
    EXPECT_EQ(fs::status(Picture("ro.bmp")).permissions() & fs::perms::owner_write, fs::perms::none)
        << "the user's picture is left as it was";
    Close();
    // The editor deletes its working image after a save; the next round
    // starts from a read-only copy left by an earlier run instead.
    if (round == 0) {
      EXPECT_TRUE(JQDeleteFile(cJQString(copy.c_str())));
      EXPECT_FALSE(fs::exists(copy));
      fs::copy_file(Picture("ro.bmp"), copy);
      fs::permissions(copy, readOnly);
    }
  }
}

// Picture names as a desktop gives them: blanks and characters beyond
// Latin-1, and names at the file-name limit of 255 bytes whose ending is not
// written ".bmp" (the working image adds its own ending). Each is imported to
// the path where the editor looks for its working image.
TEST_F(ImageImport, PicturesOfAnyNameUpToTheFileNameLimitAreImported) {
  const std::string names[] = {
      "Ünï cødé 名前.bmp",
      std::string(251, 'x') + ".BMP",
      std::string(251, 'y') + ".bmp",
      // Three-byte characters up to the limit.
      std::string(50, 'w') + [] { std::string s; for (int i = 0; i < 67; ++i) s += "名"; return s; }() + ".Bmp",
  };
  for (const std::string& name : names) {
    ASSERT_LE(name.size(), 255u);
    WriteBmp(name.c_str(), 4, 4);
  }
  for (const std::string& name : names) {
    SCOPED_TRACE(name.size());
    dialog = new cKVImageImportDialog(false);
    Open();
    bool notice = false;
    const sint32 result = RunWith({
        [&] { ASSERT_TRUE(dialog->GetList()->Select(RowOf(name.c_str()), true, true, false)); },
        [&] {
          EXPECT_TRUE(ImportEnabled());
          Push(WM_CHAR, 13, 1);
        },
        [&] {
          if (cIJQWin* modal = mgr->GetModalWindow(); modal && modal != dialog->GetWindow()) {
            notice = true;
            EndModalDialog(modal, 2);
          }
        },
    });
    EXPECT_EQ(result, 1);
    EXPECT_FALSE(notice) << "no failure notice";
    const std::string copy = KVWorkingImagePath(tree.Path("User/Projects"), name.c_str());
    const std::string file = std::filesystem::path(copy).filename().string();
    EXPECT_LE(file.size(), 255u);
    // The name kept is the picture's up to a whole character.
    ASSERT_GT(file.size(), 4u);
    const std::string kept = file.substr(0, file.size() - 4);
    EXPECT_EQ(name.compare(0, kept.size(), kept), 0);
    EXPECT_TRUE(kept.size() == name.size() || (uint8(name[kept.size()]) & 0xC0) != 0x80);
    ASSERT_TRUE(std::filesystem::exists(copy));
    EXPECT_EQ(std::filesystem::file_size(copy), std::filesystem::file_size(Picture(name.c_str())));
    cJQRefPtr<cImageData> image;
    EXPECT_TRUE(LoadPatternImage(copy.c_str(), image.AsOutParam(), false)) << "the editor reads its working image";
    Close();
  }
}

// Names as Linux gives them: any bytes but '/' and NUL. Each picture is made
// under a plain name and renamed (the platform's files are found whatever the
// letter case, and it reads '\' as a separator), and each one's import copies
// exactly that picture, which differs from every other in size.
TEST_F(ImageImport, PicturesNamedWithAnyBytesImportExactlyThatPicture) {
  const std::string names[] = {"caf\xE9.bmp",          // Latin-1, not UTF-8
                               "caf\xC3\xA9.bmp",      // one code point
                               "cafe\xCC\x81.bmp",     // the same letter as two
                               "Case.bmp", "case.bmp", "new\nline.bmp", "-dash.bmp", "trail .bmp",
                               "C:x.bmp", "NUL.bmp"};
  sint32 height = 1;
  for (const std::string& name : names) {
    WriteBmp("made.bmp", 4, height++);
    std::filesystem::rename(Picture("made.bmp"), Picture(name.c_str()));
  }
  ASSERT_EQ(symlink("Case.bmp", Picture("link.bmp").c_str()), 0);
  ASSERT_EQ(symlink("loop.bmp", Picture("loop.bmp").c_str()), 0);
  nJQWin::JQFlushPathCache();
  auto bytes = [](const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  };
  Open();
  dialog->FillList();
  std::set<std::string> expected(std::begin(names), std::end(names));
  expected.insert({"link.bmp", "loop.bmp"});
  EXPECT_EQ(Names(), expected) << "every picture listed once";
  Close();
  for (const std::string& name : expected) {
    SCOPED_TRACE(name);
    std::filesystem::remove_all(tree.Path("User/Projects"));
    dialog = new cKVImageImportDialog(false);
    Open();
    const bool readable = name != "loop.bmp";
    const sint32 result = RunWith({
        [&] { ASSERT_TRUE(dialog->GetList()->Select(RowOf(name.c_str()), true, true, false)); },
        [&] {
          EXPECT_EQ(ImportEnabled(), readable);
          EXPECT_EQ(Visible(kKVImportUnreadableNote), !readable);
          if (readable) Push(WM_CHAR, 13, 1);
          else EndModalDialog(dialog->GetWindow(), 0);
        },
    });
    EXPECT_EQ(result, readable ? 1 : 0);
    if (readable) {
      cJQString chosen;
      dialog->GetFileName(&chosen);
      EXPECT_EQ(chosen.StdString(), name);
      const std::string copy = KVWorkingImagePath(tree.Path("User/Projects"), name.c_str());
      EXPECT_EQ(bytes(copy), bytes(Picture(name.c_str())));
      EXPECT_FALSE(bytes(copy).empty());
    }
    Close();
  }
}

// A name holding '\' cannot be named by a path here: joined to its folder it
// names another file (back\slash.bmp reads back/slash.bmp). It is listed,
// told unreadable, and never previewed nor imported.
TEST_F(ImageImport, APictureNamedWithABackslashIsListedButNeverReadInsteadOfAnother) {
  WriteBmp("made.bmp", 4, 4, 0xFF10E020);
  std::filesystem::rename(Picture("made.bmp"), Picture("back\\slash.bmp"));
  std::filesystem::create_directories(Picture("back"));
  WriteBmp("back/slash.bmp", 8, 8);
  nJQWin::JQFlushPathCache();
  Open();
  const sint32 result = RunWith({
      [&] { ASSERT_TRUE(dialog->GetList()->Select(RowOf("back\\slash.bmp"), true, true, false)); },
      [&] {
        EXPECT_TRUE(Visible(kKVImportUnreadableNote));
        EXPECT_FALSE(ImportEnabled());
        EXPECT_FALSE(dialog->GetPreview()->IsVisible());
        Push(WM_CHAR, 13, 1);
      },
      [&] { EndModalDialog(dialog->GetWindow(), 0); },
  });
  EXPECT_EQ(result, 0);
  EXPECT_FALSE(std::filesystem::exists(tree.Path("User/Projects/slash.bmp")));
  EXPECT_FALSE(std::filesystem::exists(tree.Path("User/Projects/back\\slash.bmp")));
}
