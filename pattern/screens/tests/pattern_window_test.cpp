// The pattern editor window's shared behaviour on the UI test stack: the
// digits-only price, placeholders, Tab order, the preview keys, the back and
// quit buttons with the discard question, the working image's path (where the
// picture import puts it) and its removal when the tool quits.
#include <gtest/gtest.h>

#include "app/screens/KVImageImportDialog.h"
#include "app/screens/KVTileView.h"
#include "framework/core/JQMessageServer.h"
#include "framework/util/JQHash.h"
#include "pattern/screens/tests/PatternScreensTestStack.h"
#include "ui/window/JQWinUtil.h"

using namespace nPatternScreensTest;

namespace {

// Each test opens its editor through Make, then drives it either with queued input, which follows
// the focus, or with commands handed straight to the screen. The made vector owns the screens, so
// the plain pointers the tests use last as long as their entry in it.
class PatternWindow : public testing::Test, protected cPatternScreensStack {
 protected:
  void SetUp() override { StartWorld(); }
  void TearDown() override {
    // Screens go first, then the preview they may be using, then the world under both.
    for (auto& s : made) DropScreen(s.get());
    made.clear();
    preview = nullptr;
    StopWorld();
  }
  template <class T>
  T* Make(sint32 mode, bool withPreview = true) {
    // Set the controller's fields, such as imageName, before this call if the new screen is to
    // open with them.
    cJQRefPtr<T> screen = MakeScreen<T>(mode, withPreview);
    made.emplace_back(static_cast<cIJQWin*>(screen.get()));
    return screen.get();
  }
  void Key(uint32 message, uint32 vk) {
    // Queued rather than sent to a window, so the focus decides who gets the key, as with real
    // input.
    Push(message, vk, 0);
    Pump();
  }
  bool Command(cIJQWin* screen, uint32 id) {
    // Skips the button itself and gives the screen the command a click would send; the result
    // tells whether the screen handled it.
    cJQWinMessage command(kWinMsgCommand, kKVButtonCommandSource, id, 0);
    return screen->ProcessMessage(&command);
  }

  std::vector<cJQRefPtr<cIJQWin>> made;
};

TEST_F(PatternWindow, ThePriceFieldKeepsOnlyDigitsWithTheCaretAtTheEnd) {
  auto* screen = Make<cKVFloorPatternWindow>(kKVPatternModeFloorEditor);
  cIJQWinTextEdit* price = Field(screen, kKVPatternPriceID);
  ASSERT_NE(price, nullptr);
  EXPECT_EQ(TextOf(price), "Enter a price") << "an empty field shows its placeholder";
  mgr->SetFocus(price->GetWindow());
  Pump();
  EXPECT_EQ(TextOf(price), "");
  Type(u"1a2 3");
  Pump();
  EXPECT_EQ(TextOf(price), "123");
  EXPECT_EQ(price->GetCaretPos(), 3u);
  // Blanks at both ends and every byte of 0x80 and above go as well.
  const std::string pasted = " 4\xC3\xA9" "5\t";
  // The text is six bytes: a blank, 4, the two bytes of an accented letter, 5 and a tab. Only 4
  // and 5 remain. Nothing is pumped before the check, so the cleaning must be done by the time
  // SetText returns.
  price->SetText(pasted.data(), uint32(pasted.size()), true);
  EXPECT_EQ(TextOf(price), "45");
  EXPECT_EQ(price->GetCaretPos(), 2u);
  // The other fields keep what is typed; the name is one line (Enter adds
  // no line break to it), the description takes several.
  cIJQWinTextEdit* name = Field(screen, kKVPatternNameID);
  mgr->SetFocus(name->GetWindow());
  Type(u"Oak\r 2");
  Pump();
  EXPECT_EQ(TextOf(name), "Oak 2");
  cIJQWinTextEdit* description = Field(screen, kKVPatternDescriptionID);
  mgr->SetFocus(description->GetWindow());
  Type(u"Two\rlines");
  Pump();
  // Either line break character will do; what matters is that Enter was kept.
  EXPECT_NE(TextOf(description).find_first_of("\r\n"), std::string::npos) << TextOf(description);
}

TEST_F(PatternWindow, APlaceholderEmptiesOnFocusAndUserTextStays) {
  auto* screen = Make<cKVFloorPatternWindow>(kKVPatternModeFloorEditor);
  cIJQWinTextEdit* name = Field(screen, kKVPatternNameID);
  cIJQWinTextEdit* description = Field(screen, kKVPatternDescriptionID);
  ASSERT_TRUE(name && description);
  EXPECT_EQ(TextOf(name), "Enter a name");
  EXPECT_EQ(TextOf(description), "Enter a description");
  mgr->SetFocus(name->GetWindow());
  Pump();
  EXPECT_EQ(TextOf(name), "");
  Type(u"Oak");
  Pump();
  mgr->SetFocus(description->GetWindow());
  Pump();
  EXPECT_EQ(TextOf(description), "");
  EXPECT_EQ(TextOf(name), "Oak");
  // Back into the name: the user's text stays and the caret goes to its end.
  name->SetCaretPos(0);
  // The caret was put at 0 just before, so finding it at 3 shows that gaining the focus moved it.
  mgr->SetFocus(name->GetWindow());
  Pump();
  EXPECT_EQ(TextOf(name), "Oak");
  EXPECT_EQ(name->GetCaretPos(), 3u);
}

TEST_F(PatternWindow, TabMovesNamePriceDescriptionAndSkipsADisabledPrice) {
  auto* screen = Make<cKVFloorPatternWindow>(kKVPatternModeFloorEditor);
  cIJQWin* name = Field(screen, kKVPatternNameID)->GetWindow();
  cIJQWin* price = Field(screen, kKVPatternPriceID)->GetWindow();
  cIJQWin* description = Field(screen, kKVPatternDescriptionID)->GetWindow();
  struct {
    cIJQWin* from;
    cIJQWin* to;
  } const cases[] = {{name, price}, {price, description}, {description, name}};
  // Each case sets the focus itself, so a wrong move in one does not spoil the next. The last one
  // checks that Tab wraps from the description to the name.
  for (const auto& c : cases) {
    mgr->SetFocus(c.from);
    Key(nJQWin::WM_KEYDOWN, 9);
    Key(nJQWin::WM_KEYUP, 9);
    EXPECT_EQ(mgr->GetFocus(), c.to) << c.from->GetID();
  }
  // With the price disabled, Tab from the name has to land on the description instead of stopping
  // at a field that takes no input.
  ASSERT_TRUE(nJQWinUtil::EnableChildByID(screen, kKVPatternPriceID, false));
  mgr->SetFocus(name);
  Key(nJQWin::WM_KEYDOWN, 9);
  EXPECT_EQ(mgr->GetFocus(), description);
  // Escape in a field gives the focus to the screen.
  Key(nJQWin::WM_KEYDOWN, 27);
  // The focus was in the description, where the Tab before had left it.
  EXPECT_EQ(mgr->GetFocus(), static_cast<cIJQWin*>(screen));
}

TEST_F(PatternWindow, ThePreviewKeysTurnAndZoomUntilReleasedButNotFromAField) {
  auto* screen = Make<cKVFloorPatternWindow>(kKVPatternModeFloorEditor);
  ASSERT_EQ(screen->GetPreview(), static_cast<cIKVPreviewView*>(preview.get()));
  mgr->SetFocus(screen);
  Key(nJQWin::WM_KEYDOWN, 190);
  // The preview records each rate it is given, so the vector shows the calls in order and not just
  // the last speed.
  EXPECT_EQ(preview->rotation, std::vector<float>{1.0f});
  Key(nJQWin::WM_KEYDOWN, 190);  // held: the speed stays
  Key(nJQWin::WM_KEYUP, 190);
  // The repeated key-down passes the same rate again instead of adding to it, and the release
  // passes 0 to stop.
  EXPECT_EQ(preview->rotation, (std::vector<float>{1.0f, 1.0f, 0.0f}));
  struct {
    uint32 key;
    bool zoom;
    float rate;
  } const cases[] = {{188, false, -1.0f}, {107, true, 1.0f}, {187, true, 1.0f}, {109, true, -1.0f}, {189, true, -1.0f}};
  for (const auto& c : cases) {
    // Both records are emptied so that each case sees just its own pair of calls: the rate on
    // press, then 0 on release.
    preview->rotation.clear();
    preview->zoom.clear();
    Key(nJQWin::WM_KEYDOWN, c.key);
    Key(nJQWin::WM_KEYUP, c.key);
    EXPECT_EQ(c.zoom ? preview->zoom : preview->rotation, (std::vector<float>{c.rate, 0.0f})) << c.key;
  }
  // Typed into a field, the period never turns the preview.
  cIJQWinTextEdit* name = Field(screen, kKVPatternNameID);
  mgr->SetFocus(name->GetWindow());
  preview->rotation.clear();
  // With the focus in a field the key belongs to the text, so no rate may reach the preview.
  Key(nJQWin::WM_KEYDOWN, 190);
  Type(u".");
  Pump();
  EXPECT_TRUE(preview->rotation.empty());
  EXPECT_EQ(TextOf(name), ".");
  Key(nJQWin::WM_KEYUP, 190);
  // The release is passed on even though no turn was started here. Otherwise a key held while the
  // focus moved into a field would leave the preview turning.
  EXPECT_EQ(preview->rotation, std::vector<float>{0.0f}) << "a release stops the preview from anywhere";
}

TEST_F(PatternWindow, ScreensWithoutAPreviewControlGoOn) {
  auto* screen = Make<cKVFloorPatternWindow>(kKVPatternModeFloorEditor, false);
  EXPECT_TRUE(screen->IsPatternWindowCreated());
  EXPECT_EQ(screen->GetPreview(), nullptr) << "the script's stand-in window is no preview";
  mgr->SetFocus(screen);
  // Without a preview control the keys have nothing to drive, and the screen has to get through
  // both messages all the same.
  Key(nJQWin::WM_KEYDOWN, 190);
  Key(nJQWin::WM_KEYUP, 190);
  EXPECT_NE(screen->FindDescendantByID(kKVPatternThumbnailID), nullptr);
}

TEST_F(PatternWindow, TheMainMenuButtonAsksAndOnlyTheThirdButtonLeaves) {
  // Set before the screen is made, so that the editor opens with this working image.
  controller.imageName = cJQString("work");
  const std::string image = WriteWorkingImage("work.bmp", 16, 16);
  auto* screen = Make<cKVFloorPatternWindow>(kKVPatternModeFloorEditor);
  // "No" keeps the screen and the working image.
  answers.buttons = {kKVDialogButton1ID};
  EXPECT_TRUE(Command(screen, kKVPatternMenuButtonID));
  // The number of recorded texts is the number of questions asked; it is compared again below to
  // tell a question that was shown from one that was not.
  ASSERT_EQ(answers.texts.size(), 1u);
  EXPECT_EQ(answers.texts[0], "Discard the changes to this pattern?");
  EXPECT_TRUE(std::filesystem::exists(image));
  EXPECT_TRUE(controller.requested.empty());
  // A question that cannot be shown deletes nothing.
  ASSERT_TRUE(framework.UnregisterService(scripts));
  EXPECT_TRUE(Command(screen, kKVPatternMenuButtonID));
  ASSERT_TRUE(framework.RegisterService(scripts));
  EXPECT_EQ(answers.texts.size(), 1u);
  EXPECT_TRUE(std::filesystem::exists(image));
  EXPECT_TRUE(controller.requested.empty());
  // "Yes" deletes the working image and goes to the main menu.
  answers.buttons = {kKVDialogButton2ID};
  EXPECT_TRUE(Command(screen, kKVPatternMenuButtonID));
  EXPECT_FALSE(std::filesystem::exists(image));
  // Exactly one request, so neither of the two earlier attempts left one behind.
  EXPECT_EQ(controller.requested, std::vector<sint32>{kKVPatternModeMainMenu});
  // The quit button asks the controller to quit the tool.
  EXPECT_TRUE(Command(screen, kKVPatternQuitButtonID));
  EXPECT_EQ(controller.requested.back(), kKVPatternModeQuitRequest);
  // Still two questions: this screen sends the quit request without asking anything itself.
  EXPECT_EQ(answers.texts.size(), 2u);
}

TEST_F(PatternWindow, WorkingImageNamesGiveOneSafePathInTheProjectsFolder) {
  auto* screen = Make<cKVFloorPatternWindow>(kKVPatternModeFloorEditor);
  // Folders are cut off at either kind of slash, and the ending is added unless the name already
  // has it in small letters, so Tex.BMP becomes Tex.BMP.bmp.
  struct {
    const char* name;
    const char* file;
  } const cases[] = {{"Tex", "Tex.bmp"},           {"Tex.bmp", "Tex.bmp"}, {"Tex.BMP", "Tex.BMP.bmp"},
                     {"../../etc/evil", "evil.bmp"}, {"C:\\x\\y.bmp", "y.bmp"}};
  for (const auto& c : cases) {
    controller.imageName = cJQString(c.name);
    // Makes the open screen take up the new image name; GetWorkingImagePath is asked only after
    // it.
    screen->FillTextsFromEntry();
    std::string path;
    screen->GetWorkingImagePath(path);
    EXPECT_EQ(path, ProjectsFolder() + "/" + c.file) << c.name;
  }
  EXPECT_TRUE(std::filesystem::is_directory(ProjectsFolder())) << "the folders are made";
  // The path is shown as the system writes paths, with '/'.
  controller.imageName = cJQString("Tex");
  screen->FillTextsFromEntry();
  WriteWorkingImage("Tex.bmp", 8, 8);
  // The file has to exist under the current name before the reload, which then fills in the path
  // field checked below.
  screen->ReloadImage();
  std::string expected = ProjectsFolder() + "/Tex.bmp";
  for (char& ch : expected)
    if (ch == '\\') ch = '/';
  EXPECT_EQ(TextOf(Field(screen, kKVPatternImagePathID)), expected);
}

TEST_F(PatternWindow, TheQuitMessageDeletesTheWorkingImage) {
  controller.imageName = cJQString("work");
  const std::string image = WriteWorkingImage("work.bmp", 8, 8);
  auto* screen = Make<cKVFloorPatternWindow>(kKVPatternModeFloorEditor);
  auto send = [](uint32 type) {
    cJQRefPtr<cJQMessage> message(JQNewMessage());
    ASSERT_TRUE(message);
    message->SetType(type);
    JQGetMessageServer()->Send(message.get());
  };
  // A message of the neighbouring type must leave the image alone, which shows that the screen
  // looks at the type.
  send(kMsgKVToolQuit + 1);
  EXPECT_TRUE(std::filesystem::exists(image));
  send(kMsgKVToolQuit);
  EXPECT_FALSE(std::filesystem::exists(image));
  // A destroyed screen listens no more.
  WriteWorkingImage("work.bmp", 8, 8);
  // The image was written again after the first quit removed it, so its survival shows that the
  // destroyed window no longer reacts. The object itself is still held by made.
  screen->Destroy();
  send(kMsgKVToolQuit);
  EXPECT_TRUE(std::filesystem::exists(image));
}


// A picture imported from a pattern folder is the working image the editor
// opens, whatever its name: names the editor cleans up as file names and
// endings in other letters included. The tool's quit leaves no copy behind.
TEST_F(PatternWindow, AnImportedPictureIsTheEditorsWorkingImageUnderAnyName) {
  // The import dialog's list is made through the class director, so its class must be registered
  // before a dialog is created.
  JQGetModuleCOMDirector()->RegisterClass(kCLSIDKVTileView, &KVNewTileView);
  const std::string folder = tree.Path("User/Projects/Patterns/Floors");
  std::filesystem::create_directories(folder);
  const char* const names[] = {"plain.bmp", "old wall.bmp", "fa\xC3\xA7" "ade.bmp", "Brick.BMP",
                               "x:y.bmp",   "con.bmp",      ".dot.bmp",               "a..b.bmp"};
  for (const char* name : names) {
    std::vector<uint8> px(8 * 6 * 4, 0x80);
    ASSERT_TRUE(JQImageWritePixels32((folder + "/" + name).c_str(), px.data(), 8, 6, false)) << name;
  }
  // Each name gets its own dialog and editor, and the folder is checked at the end of each round,
  // so a copy left behind is blamed on the right name.
  for (const char* name : names) {
    cJQRefPtr<cKVImageImportDialog> dialog(new cKVImageImportDialog(false));
    ASSERT_TRUE(dialog->CreateDialogWindow(nullptr));
    cJQRefPtr<cIJQWin> window(dialog->GetWindow());
    dialog->SetFolder(cJQString("Projects/Patterns/Floors"));
    dialog->ChoosePreview();
    dialog->FillList();
    cIKVTileView* list = dialog->GetList();
    ASSERT_NE(list, nullptr);
    sint32 row = -1;
    // Rows are found by the hash of the file name, so the order in which the list sorts them does
    // not matter.
    ASSERT_TRUE(list->FindItemById(HashStringCRC24(name, false), &row)) << name;
    ASSERT_TRUE(list->Select(row, true, false, false));
    // Select moved the highlight; this message tells the dialog about it, as the list would,
    // before the import button is pressed.
    cJQWinMessage select(kWinMsgCommand, JQValueWord(kMsgTileViewSelect), JQValueWord(kKVImportList), 0);
    dialog->OnCommand(window.get(), &select);
    cJQWinMessage click(kWinMsgCommand, JQValueWord(kBtnNotifyClick), JQValueWord(kKVImportButton), 0);
    ASSERT_TRUE(dialog->OnButton(window.get(), &click));
    window->Destroy();
    // The chosen name outlives the dialog's window. It goes straight into the controller, where
    // the editor made next finds it.
    dialog->GetFileName(&controller.imageName);
    EXPECT_STREQ(controller.imageName.ToChar(), name);

    auto* screen = Make<cKVFloorPatternWindow>(kKVPatternModeFloorEditor);
    std::string path;
    screen->GetWorkingImagePath(path);
    cJQRefPtr<cImageData> image;
    // Loading from the path the editor works out shows that the import put its copy in that very
    // place, even for a name that had to be changed to serve as a file name.
    EXPECT_TRUE(LoadPatternImage(path.c_str(), image.AsOutParam(), false)) << name << ": " << path;
    cJQRefPtr<cJQMessage> quit(JQNewMessage());
    ASSERT_TRUE(quit);
    quit->SetType(kMsgKVToolQuit);
    JQGetMessageServer()->Send(quit.get());
    // The entry leaves made right after the screen is dropped, so TearDown does not drop it again.
    // The pointer must not be used after that.
    DropScreen(screen);
    made.pop_back();
    std::error_code ec;
    // On an error is_empty returns false, so a folder that is missing fails the check as well as
    // one that still holds a file.
    EXPECT_TRUE(std::filesystem::is_empty(ProjectsFolder(), ec)) << name << ": a copy is left";
  }
}

}  // namespace
