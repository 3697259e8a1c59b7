// The floor, wall and terrain-paint editors driven as a user drives them:
// clicks into the fields and typed text, Tab and Escape, clicks on the
// settings buttons, reload, save, discard and back to the menu, with the
// dialogs answered as they open; pictures imported under the editor's
// working image name in between (good ones, 1 x 1, cut short, too large,
// not a picture at all), switches from one kind of editor to another with
// changes that were never saved, and saved patterns opened again to be
// changed or copied. A plain model of the editor follows every step; after
// each one the selections and the buttons toggled, the field texts and the
// focus, the dialogs shown, the screens asked for, the working image file,
// the thumbnail, what the preview shows and the packages written are
// compared with it, and each saved pattern is read back from the catalogue.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <set>

#include "draw2d/device/JQDrawSurfaceIf.h"
#include "pattern/KVPatternExport.h"
#include "pattern/KVPatternText.h"
#include "pattern/screens/tests/PatternScreensTestStack.h"
#include "scenegraph/core/SGTexture.h"
#include "scenegraph/materials/TextureManager.h"
#include "ui/controls/JQWinControlsIf.h"
#include "ui/controls/JQWinValueCtrlUtil.h"
#include "ui/window/JQWinUtil.h"

using namespace nPatternScreensTest;

namespace {

const char* const kFieldsMissing = "Please fill in every field and choose one button in every group.";
const char* const kSaveQuestion = "Save this pattern?";
const char* const kImageNotice =
    "The picture cannot be used for a pattern. Please choose a picture in a supported format.";
const char* const kSaved = "The pattern was saved.";
const char* const kDiscardQuestion = "Discard the changes to this pattern?";
const char* const kReplaceQuestion = "A pattern of that name exists already. Replace it?";
const std::string kNamePlaceholder = "Enter a name", kPricePlaceholder = "Enter a price",
                  kDescriptionPlaceholder = "Enter a description";

// One radio group: its buttons and the values they stand for.
struct sGroup {
  std::vector<uint32> ids;
  std::vector<sint32> values;
};
const sGroup kFloorCategories{{4865, 4866, 4867, 4868, 4869, 4870, 4871, 4872}, {10, 14, 13, 12, 9, 11, 15, 17}};
const sGroup kFloorSounds{{4881, 4882, 4883, 4885, 4886, 4887, 4888}, {0, 1, 2, 4, 5, 6, 7}};
const sGroup kFloorTilings{{4897, 4898, 4899}, {1, 2, 5}};
const sGroup kWallCategories{{4609, 4610, 4611, 4612, 4613, 4614, 4615, 4616}, {0, 1, 2, 3, 4, 5, 6, 7}};
const sGroup kTerrainSounds{{5377, 5378, 5379}, {0, 1, 2}};

enum eField { kNoField, kName, kPrice, kDescription };
const uint32 kFieldIDs[] = {0, kKVPatternNameID, kKVPatternPriceID, kKVPatternDescriptionID};

// What is in the working image file.
enum eImage { kImageNone, kImageGood, kImageOne, kImageCut, kImageHuge, kImageJunk };

// The editor as its rules describe it.
struct sModel {
  sint32 mode = kKVPatternModeFloorEditor;
  sint32 category = 16, sound = 8, tiling = 0;
  std::string texts[4];
  eField focus = kNoField;  // kNoField: no field has it, or it is not known
  bool thumbnail = false;
  sint32 thumbnailWidth = 0;
  size_t previews = 0;
  uint32 divisor = 0;
  uint32 previewWidth = 0;  // the width of the image the preview shows
  sint32 edit = 0;          // 0 a new pattern, 1 a change of the entry, 2 a copy of it

  bool Floor() const { return mode == kKVPatternModeFloorEditor; }
  bool Wall() const { return mode == kKVPatternModeWallEditor; }
  bool Terrain() const { return mode == kKVPatternModeTerrainEditor; }
  sint32 ListScreen() const {
    return Floor() ? kKVPatternModeFloorList : Wall() ? kKVPatternModeWallList : kKVPatternModeTerrainList;
  }
  const char* PreviewKind() const { return Floor() ? "floor:" : Wall() ? "wall:" : "terrain:"; }
  std::vector<const sGroup*> Groups() const {
    if (Floor()) return {&kFloorCategories, &kFloorSounds, &kFloorTilings};
    if (Wall()) return {&kWallCategories};
    return {&kTerrainSounds};
  }
  sint32* ValueOf(const sGroup* g) {
    if (g == &kFloorCategories || g == &kWallCategories) return &category;
    if (g == &kFloorTilings) return &tiling;
    return &sound;
  }
  void Open(sint32 m) {
    *this = sModel();
    mode = m;
    if (Wall()) category = 8;
    if (Terrain()) sound = 3;
    texts[kName] = kNamePlaceholder;
    texts[kPrice] = Terrain() ? "1" : kPricePlaceholder;
    texts[kDescription] = kDescriptionPlaceholder;
  }
  // The field took the focus: its placeholder goes.
  void Focus(eField f) {
    focus = f;
    const std::string& placeholder = f == kName    ? kNamePlaceholder
                                     : f == kPrice ? kPricePlaceholder
                                                   : kDescriptionPlaceholder;
    if (texts[f] == placeholder) texts[f].clear();
  }
  void Typed(const std::string& utf8) {
    if (focus == kNoField) return;
    std::string& t = texts[focus];
    t += utf8;
    if (focus == kPrice && !Terrain()) {
      std::string digits;
      for (char c : t)
        if (c >= '0' && c <= '9') digits += c;
      t = digits;
    }
  }
  // The image read for thumbnail and preview.
  void Shown(sint32 width) {
    previewWidth = uint32(width);
    thumbnail = true;
    const sint32 factor = Floor() && tiling == 2 ? 2 : Floor() && tiling == 5 ? 5 : 1;
    thumbnailWidth = 256 * factor;
    ++previews;
    divisor = uint32(tiling > 0 ? tiling : 1);
  }
  // Whether the save finds something missing.
  bool Missing(const std::string& imageName) const {
    if (texts[kName].empty() || texts[kName] == kNamePlaceholder || imageName.empty()) return true;
    if (Floor() && (category == 16 || sound == 8 || tiling == 0)) return true;
    if (Wall() && category == 8) return true;
    if (Terrain()) return false;
    const std::string& price = texts[kPrice];
    if (price.empty() || price == kPricePlaceholder) return true;
    uint64 value = 0;
    for (char c : price)
      if ((value = value * 10 + uint64(c - '0')) > 0xFFFFFFFFull) return true;
    return false;
  }
};

std::string Utf8(const std::u16string& text) {
  std::string out;
  for (char16_t c : text) {
    if (c < 0x80) {
      out += char(c);
    } else if (c < 0x800) {
      out += char(0xC0 | (c >> 6));
      out += char(0x80 | (c & 0x3F));
    } else {
      out += char(0xE0 | (c >> 12));
      out += char(0x80 | ((c >> 6) & 0x3F));
      out += char(0x80 | (c & 0x3F));
    }
  }
  return out;
}

// The controls' clock: a second passes between two steps, so that no two
// clicks of the test ever make a double click.
uint32 gModelClock = 0;
uint32 ModelClock() { return gModelClock; }

class PatternEditorsModel : public testing::Test, protected cPatternScreensStack {
 protected:
  void SetUp() override {
    StartWorld();
    // Started as the scene graph system starts it: handles are handed out.
    TextureManagerInstance().Start();
    JQWinSetControlClock(&ModelClock);
    keep.stack = this;
    keep.winMgr = mgr;
    framework.JoinIdleList(&keep);
  }
  void TearDown() override {
    framework.LeaveIdleList(&keep);
    Close();
    JQWinSetControlClock(nullptr);
    StopWorld();
  }
  void Close() {
    if (screen) DropScreen(static_cast<cIJQWin*>(screen.get()));
    screen = nullptr;
    preview = nullptr;
  }
  void Open(sint32 mode) {
    Close();
    controller.requested.clear();
    if (mode == kKVPatternModeFloorEditor)
      screen = MakeScreen<cKVFloorPatternWindow>(mode).get();
    else if (mode == kKVPatternModeWallEditor)
      screen = MakeScreen<cKVWallPatternWindow>(mode).get();
    else
      screen = MakeScreen<cKVTerrainPaintWindow>(mode).get();
    Pump();
  }
  // A click in a control: at its bottom right corner for a field, in the
  // middle for a button.
  void ClickOn(uint32 id, bool field = false) {
    cIJQWin* w = screen->FindDescendantByID(id);
    ASSERT_NE(w, nullptr) << id;
    const cJQRect r = w->GetScreenAreaRef();
    const sint32 x = field ? r.right - 2 : (r.left + r.right) / 2;
    Click(x, field ? r.bottom - 2 : (r.top + r.bottom) / 2);
    Pump();
    Tick();
    Pump();
    if (field) {
      // A text longer than the field scrolls: Ctrl+End takes the caret to
      // the end, wherever the click put it.
      Push(nJQWin::WM_KEYDOWN, 17, 0);
      Push(nJQWin::WM_KEYDOWN, 35, 0);
      Push(nJQWin::WM_KEYUP, 35, 0);
      Push(nJQWin::WM_KEYUP, 17, 0);
      Pump();
    }
  }
  void Key(uint32 vk) {
    Push(nJQWin::WM_KEYDOWN, vk, 0);
    Pump();
    Push(nJQWin::WM_KEYUP, vk, 0);
    Pump();
  }
  std::set<std::string> Downloads() {
    std::set<std::string> out;
    std::error_code ec;
    for (auto& e : std::filesystem::directory_iterator(tree.Path("User/Downloads"), ec))
      out.insert(e.path().filename().string());
    return out;
  }
  std::string WorkingImage() {
    std::string path;
    screen->GetWorkingImagePath(path);
    return path;
  }
  // Writes the working image of the editor's image name as `kind`.
  void Import(eImage kind, sint32 w, sint32 h) {
    const std::string path = WorkingImage();
    std::filesystem::remove(path);
    if (kind == kImageNone) return;
    if (kind == kImageJunk) {
      std::ofstream(path, std::ios::binary) << "BM not a picture at all";
      return;
    }
    if (kind == kImageOne) w = h = 1;
    if (kind == kImageHuge) w = 2049, h = 3;
    std::vector<uint8> px(size_t(w) * h * 4);
    for (size_t i = 0; i < px.size(); ++i) px[i] = uint8(i * 7 + 13);
    ASSERT_TRUE(JQImageWritePixels32(path.c_str(), px.data(), w, h, false));
    if (kind == kImageCut) std::filesystem::resize_file(path, std::filesystem::file_size(path) / 2);
  }
  sint32 ThumbnailWidth() {
    cJQRefPtr<cIJQWinBMP> bmp;
    cIJQWin* w = screen->FindDescendantByID(kKVPatternThumbnailID);
    if (!w || !w->QueryInterface(kIIDJQWinBMP, bmp.AsOutVoid())) return -1;
    cJQRefPtr<cIJQDrawSurface> picture;
    if (!bmp->QueryImage(kIIDJQDrawSurface, picture.AsOutVoid()) || !picture) return 0;
    return picture->GetWidth();
  }
  // The width of the texture the shared preview material shows (0: none),
  // its device texture made again as after the device was lost: the preview
  // must keep its picture through that.
  uint32 PreviewTextureWidth() {
    cTextureManager& textures = TextureManagerInstance();
    if (!textures.IsTextureRegistered("tempImageDataName")) return 0;
    cSGTextureBase* texture = textures.GetTexture(textures.GetTextureHandle("tempImageDataName"));
    if (!texture) return 0;
    texture->ReleaseDeviceResources();
    texture->CreateDeviceResources();
    return texture->GetWidth();
  }
  sint32 Category() const {
    if (auto* f = dynamic_cast<cKVFloorPatternWindow*>(screen.get())) return f->GetCategory();
    if (auto* w = dynamic_cast<cKVWallPatternWindow*>(screen.get())) return w->GetCategory();
    return -1;
  }
  sint32 Sound() const {
    if (auto* f = dynamic_cast<cKVFloorPatternWindow*>(screen.get())) return f->GetSound();
    if (auto* t = dynamic_cast<cKVTerrainPaintWindow*>(screen.get())) return t->GetSound();
    return -1;
  }
  sint32 Tiling() const {
    auto* f = dynamic_cast<cKVFloorPatternWindow*>(screen.get());
    return f ? f->GetTiling() : -1;
  }
  std::vector<cJQRefPtr<cKVPatternCatalogEntry>> AllEntries() {
    std::vector<cJQRefPtr<cKVPatternCatalogEntry>> out;
    for (sint32 selector : {0, 1, 2})
      for (auto& e : Entries(selector)) out.push_back(e);
    return out;
  }

  cKeepAnswering keep;
  cJQRefPtr<cKVPatternWindow> screen;
};

TEST_F(PatternEditorsModel, FollowsItsModelThroughSeededInput) {
  const sint32 modes[] = {kKVPatternModeFloorEditor, kKVPatternModeWallEditor, kKVPatternModeTerrainEditor};
  const std::u16string names[] = {u"Oak", u"Slate tiles", std::u16string(300, u'n'), u"../..\\a/b:c*?<>|",
                                  u" ",   u"Caf\u00e9",   u"Enter a name",           u"Enter a namE"};
  const std::u16string prices[] = {u"12", u"1a2 3", u"99999999999", u"x", u"0", u"4294967295", u"4294967296"};
  const std::u16string descriptions[] = {u"Warm", u"Enter a description", u"", u"\u00e9t\u00e9"};
  const char* const imageNames[] = {"work", "My Floor", "../../escape", "x.bmp", "C:\\pics\\tile.BMP", ""};
  size_t savedPatterns = 0, changes = 0;
  // The patterns saved so far, as the editor had them.
  struct sSaved {
    cJQRefPtr<cKVPatternCatalogEntry> entry;
    sModel model;
    sint32 width;
  };
  std::vector<sSaved> saves;
  for (uint32 seed = 1; seed <= 20; ++seed) {
    std::mt19937 random(seed * 2654435761u);
    auto pick = [&](sint32 lo, sint32 hi) { return std::uniform_int_distribution<sint32>(lo, hi)(random); };
    std::string imageName = imageNames[pick(0, 4)];
    eImage image = kImageNone;
    sint32 imageWidth = 0;
    controller.imageName = cJQString(imageName.c_str());
    controller.document = nullptr;
    controller.value1 = 0;
    sModel model;
    // A new editor of a kind over the working image there is.
    auto open = [&](sint32 mode) {
      Open(mode);
      model.Open(mode);
      const bool readable = !imageName.empty() && (image == kImageGood || image == kImageOne);
      if (readable) model.Shown(imageWidth);
    };
    std::error_code ec;
    std::filesystem::remove_all(ProjectsFolder(), ec);
    open(modes[pick(0, 2)]);
    for (int step = 0; step < 40; ++step) {
      const int op = pick(0, 19);
      gModelClock += 1000;
      std::vector<std::string> expectedTexts;
      std::vector<sint32> expectedRequests;
      std::string what;
      answers.texts.clear();
      answers.buttons.clear();
      controller.requested.clear();
      const size_t registeredBefore = registry.registered;
      const std::set<std::string> packagesBefore = Downloads();
      const auto entriesBefore = AllEntries();
      bool saved = false;
      if (op <= 3) {
        // Click into a field (the terrain paint's price is disabled) and type.
        eField f = eField(pick(1, 3));
        if (f == kPrice && model.Terrain()) f = kName;
        const std::u16string typed = f == kName    ? names[pick(0, 7)]
                                     : f == kPrice ? prices[pick(0, 6)]
                                                   : descriptions[pick(0, 3)];
        what = "type into " + std::to_string(f) + ": " + Utf8(typed).substr(0, 20);
        // A click into the field that has the focus already would land
        // on the text; only a field that gets the focus is clicked.
        cIJQWin* window = Field(screen.get(), kFieldIDs[f])->GetWindow();
        if (mgr->GetFocus() != window) {
          ClickOn(kFieldIDs[f], true);
          model.Focus(f);
        }
        model.focus = f;
        Type(typed);
        Pump();
        model.Typed(Utf8(typed));
      } else if (op == 4) {
        what = "tab";
        if (model.focus != kNoField) {
          Key(9);
          const eField next = model.focus == kName    ? (model.Terrain() ? kDescription : kPrice)
                              : model.focus == kPrice ? kDescription
                                                      : kName;
          model.Focus(next);
        }
      } else if (op == 5) {
        what = "escape";
        if (model.focus != kNoField) {
          Key(27);
          if (!model.Terrain()) {
            EXPECT_EQ(mgr->GetFocus(), static_cast<cIJQWin*>(screen.get()));
            model.focus = kNoField;
          }
        }
      } else if (op <= 8) {
        // A settings button of the editor's groups.
        const auto groups = model.Groups();
        const sGroup* g = groups[size_t(pick(0, sint32(groups.size()) - 1))];
        const size_t i = size_t(pick(0, sint32(g->ids.size()) - 1));
        what = "button " + std::to_string(g->ids[i]);
        ClickOn(g->ids[i]);
        *model.ValueOf(g) = g->values[i];
        // The tiling reloads the working image as it is now.
        if (g == &kFloorTilings && !imageName.empty() && (image == kImageGood || image == kImageOne))
          model.Shown(imageWidth);
      } else if (op <= 10) {
        // A picture imported under the working image's name; mostly the
        // reload button follows.
        image = eImage(pick(1, 5));
        imageWidth = pick(2, 40);
        what = "import " + std::to_string(image);
        if (!imageName.empty()) {
          Import(image, imageWidth, pick(2, 40));
          if (image == kImageOne) imageWidth = 1;
        } else {
          image = kImageNone;
        }
        if (pick(0, 3) != 0) {
          what += " and reload";
          ClickOn(kKVPatternReloadID);
          if (!imageName.empty() && (image == kImageGood || image == kImageOne)) model.Shown(imageWidth);
        }
      } else if (op <= 12) {
        // Save, the question answered yes mostly.
        const bool yes = pick(0, 4) != 0;
        what = std::string("save, ") + (yes ? "yes" : "no");
        if (model.Missing(imageName)) {
          expectedTexts = {kFieldsMissing};
        } else {
          expectedTexts = {kSaveQuestion};
          answers.buttons = {yes ? kKVDialogButton2ID : kKVDialogButton1ID};
          if (yes && model.edit == 1) expectedTexts.push_back(kReplaceQuestion);
          if (yes) {
            if (image == kImageGood || image == kImageOne) {
              expectedTexts.push_back(kSaved);
              expectedRequests = {model.ListScreen()};
              saved = true;
            } else {
              expectedTexts.push_back(kImageNotice);
            }
          }
        }
        ClickOn(kKVPatternSaveID);
        // The field that had the focus gets it back when the dialogs close.
        if (model.focus != kNoField) model.Focus(model.focus);
      } else if (op == 13 && pick(0, 4) == 0) {
        // Quit: the controller asks and sends the quit message itself.
        what = "quit";
        expectedRequests = {kKVPatternModeQuitRequest};
        ClickOn(kKVPatternQuitButtonID);
      } else if (op == 13) {
        // Discard or back to the menu; yes leaves the editor.
        const bool menu = pick(0, 1) == 1, yes = pick(0, 1) == 1;
        what = std::string(menu ? "menu" : "discard") + (yes ? ", yes" : ", no");
        expectedTexts = {kDiscardQuestion};
        answers.buttons = {yes ? kKVDialogButton2ID : kKVDialogButton1ID};
        if (yes) expectedRequests = {menu ? kKVPatternModeMainMenu : model.ListScreen()};
        ClickOn(menu ? kKVPatternMenuButtonID : kKVPatternDiscardID);
        if (model.focus != kNoField) model.Focus(model.focus);
        if (yes && !imageName.empty()) image = kImageNone;
      } else if (op >= 16 && op <= 18) {
        // The form filled in as a user finishing it would: a name and a
        // price typed, a button of every group pressed.
        what = "fill in";
        for (eField f : {kName, kPrice}) {
          if (f == kPrice && model.Terrain()) continue;
          if (mgr->GetFocus() != Field(screen.get(), kFieldIDs[f])->GetWindow()) {
            ClickOn(kFieldIDs[f], true);
            model.Focus(f);
            gModelClock += 1000;
          }
          model.focus = f;
          if (f == kPrice) {
            // The price typed before is rubbed out first.
            for (size_t i = model.texts[kPrice].size(); i > 0; --i) {
              Push(nJQWin::WM_KEYDOWN, 8, 0);
              Push(nJQWin::WM_KEYUP, 8, 0);
            }
            Pump();
            model.texts[kPrice].clear();
          }
          const std::u16string typed = f == kName ? names[pick(0, 5)] : prices[pick(0, 1)];
          Type(typed);
          Pump();
          model.Typed(Utf8(typed));
        }
        for (const sGroup* g : model.Groups()) {
          const size_t i = size_t(pick(0, sint32(g->ids.size()) - 1));
          ClickOn(g->ids[i]);
          *model.ValueOf(g) = g->values[i];
          if (g == &kFloorTilings && !imageName.empty() && (image == kImageGood || image == kImageOne))
            model.Shown(imageWidth);
        }
      } else if (op == 19) {
        // A saved pattern opened to be changed or copied.
        what = "open a saved pattern";
        if (!saves.empty()) {
          const sSaved& pattern = saves[size_t(pick(0, sint32(saves.size()) - 1))];
          controller.document = static_cast<cIJQUnknown*>(pattern.entry.get());
          controller.value1 = pick(1, 2);
          what += controller.value1 == 1 ? " to change it" : " to copy it";
          Open(pattern.model.mode);
          model.Open(pattern.model.mode);
          model.edit = controller.value1;
          model.category = pattern.model.category;
          model.sound = pattern.model.sound;
          model.tiling = pattern.model.tiling;
          model.texts[kName] = pattern.model.texts[kName];
          if (!model.Terrain()) model.texts[kPrice] = pattern.model.texts[kPrice];
          model.texts[kDescription] = pattern.model.texts[kDescription] == kDescriptionPlaceholder
                                          ? std::string()
                                          : pattern.model.texts[kDescription];
          // The entry's picture is the working image now.
          imageName = screen->GetImageName().ToChar();
          controller.imageName = cJQString(imageName.c_str());
          image = kImageGood;
          imageWidth = pattern.width;
          model.Shown(imageWidth);
        }
      } else if (op == 14) {
        // Another kind of editor, the changes left unsaved.
        const sint32 mode = modes[pick(0, 2)];
        what = "switch to " + std::to_string(mode);
        controller.document = nullptr;
        controller.value1 = 0;
        open(mode);
      } else {
        // A new pattern: another picture name, imported, and an editor.
        imageName = imageNames[pick(0, 5)];
        controller.imageName = cJQString(imageName.c_str());
        image = imageName.empty() ? kImageNone : eImage(pick(1, 5));
        imageWidth = pick(2, 40);
        what = "new pattern " + imageName + " " + std::to_string(image);
        controller.document = nullptr;
        controller.value1 = 0;
        // The picture goes where an editor of the new name looks for it;
        // then the editor is opened afresh over it.
        Open(modes[pick(0, 2)]);
        if (!imageName.empty()) Import(image, imageWidth, pick(2, 40));
        if (image == kImageOne) imageWidth = 1;
        open(controller.mode);
      }
      SCOPED_TRACE(testing::Message() << "seed " << seed << " step " << step << ": " << what);

      // What the editor holds.
      EXPECT_EQ(TextOf(Field(screen.get(), kKVPatternNameID)), model.texts[kName]);
      EXPECT_EQ(TextOf(Field(screen.get(), kKVPatternPriceID)), model.texts[kPrice]);
      EXPECT_EQ(TextOf(Field(screen.get(), kKVPatternDescriptionID)), model.texts[kDescription]);
      if (model.focus != kNoField) {
        EXPECT_EQ(mgr->GetFocus(), Field(screen.get(), kFieldIDs[model.focus])->GetWindow());
      }
      if (model.Floor()) {
        EXPECT_EQ(Category(), model.category);
        EXPECT_EQ(Sound(), model.sound);
        EXPECT_EQ(Tiling(), model.tiling);
      } else if (model.Wall()) {
        EXPECT_EQ(Category(), model.category);
      } else {
        EXPECT_EQ(Sound(), model.sound);
      }
      for (const sGroup* g : model.Groups())
        for (size_t i = 0; i < g->ids.size(); ++i)
          EXPECT_EQ(nJQWinUtil::IsButtonToggledByID(screen.get(), g->ids[i]), g->values[i] == *model.ValueOf(g))
              << g->ids[i];
      // What it showed and asked.
      EXPECT_EQ(answers.texts, expectedTexts);
      EXPECT_EQ(controller.requested, expectedRequests);
      const bool fileThere = !imageName.empty() && std::filesystem::exists(WorkingImage());
      if (saved) image = kImageNone;
      EXPECT_EQ(fileThere, image != kImageNone);
      EXPECT_EQ(ThumbnailWidth(), model.thumbnail ? model.thumbnailWidth : 0);
      ASSERT_NE(preview, nullptr);
      EXPECT_EQ(preview->shown.size(), model.previews);
      if (model.previews) {
        EXPECT_EQ(preview->shown.back(), std::string(model.PreviewKind()) + "temp_pattern_thumbnail");
        if (model.Floor()) {
          EXPECT_EQ(preview->floorDivisor, model.divisor);
        }
      }
      if (model.previews) {
        EXPECT_EQ(PreviewTextureWidth(), model.previewWidth);
      }
      // What it wrote.
      const std::set<std::string> packages = Downloads();
      // A change replaces the old pattern's package.
      EXPECT_EQ(packages.size(), packagesBefore.size() + (saved && model.edit != 1 ? 1 : 0));
      EXPECT_EQ(registry.registered, registeredBefore + (saved ? 1 : 0));
      if (saved) {
        ++savedPatterns;
        std::set<std::string> old;
        for (auto& e : entriesBefore) old.insert(e->GetName() + "|" + std::to_string(e->GetGroup()));
        std::vector<cJQRefPtr<cKVPatternCatalogEntry>> added;
        for (auto& e : AllEntries())
          if (!old.count(e->GetName() + "|" + std::to_string(e->GetGroup()))) added.push_back(e);
        ASSERT_EQ(added.size(), 1u);
        cKVPatternCatalogEntry* e = added[0].get();
        if (model.edit == 1) {
          ++changes;
          for (size_t i = 0; i < saves.size(); ++i)
            if (saves[i].entry.get() == controller.document.get()) {
              for (auto& left : AllEntries()) EXPECT_NE(left->GetGroup(), saves[i].entry->GetGroup());
              saves.erase(saves.begin() + sint32(i));
              break;
            }
        }
        saves.push_back({added[0], model, imageWidth});
        EXPECT_EQ(e->GetName(), model.texts[kName]);
        EXPECT_EQ(e->GetDescription(),
                  model.texts[kDescription] == kDescriptionPlaceholder ? std::string() : model.texts[kDescription]);
        if (model.Terrain()) {
          auto* t = dynamic_cast<cKVTerrainPaintCatalogEntry*>(e);
          ASSERT_NE(t, nullptr);
          EXPECT_EQ(e->GetCost(), 1u);
          EXPECT_EQ(t->msSoundSuffix, KVTerrainSoundWord(model.sound));
        } else {
          auto* f = dynamic_cast<cKVFloorWallCatalogEntry*>(e);
          ASSERT_NE(f, nullptr);
          EXPECT_EQ(std::to_string(e->GetCost()), std::to_string(std::stoull(model.texts[kPrice])));
          EXPECT_EQ(f->msSubsort,
                    model.Floor() ? KVFloorCategoryWord(model.category) : KVWallCategoryWord(model.category));
          if (model.Floor()) {
            EXPECT_EQ(f->msSurfaceType, KVFloorSoundWord(model.sound));
            EXPECT_EQ(GetFloorMaterialScale(f), model.tiling);
          }
        }
      }
      if (testing::Test::HasFailure()) return;
    }
    Close();
  }
  EXPECT_GT(savedPatterns, 0u);
  EXPECT_GT(changes, 0u);
}

// The preview's picture outlives its device texture: made again (as after
// the device was lost), the texture shows the same picture, in every editor.
TEST_F(PatternEditorsModel, ThePreviewKeepsItsPictureWhenTheDeviceTextureIsMadeAgain) {
  const struct {
    sint32 mode, width;
  } cases[] = {{kKVPatternModeFloorEditor, 20}, {kKVPatternModeWallEditor, 12}, {kKVPatternModeTerrainEditor, 1}};
  controller.imageName = cJQString("work");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    WriteWorkingImage("work.bmp", c.width, c.width == 1 ? 1 : 10);
    Open(c.mode);
    ASSERT_NE(preview, nullptr);
    EXPECT_EQ(preview->shown.size(), 1u);
    for (int rebuild = 0; rebuild < 2; ++rebuild) EXPECT_EQ(PreviewTextureWidth(), uint32(c.width)) << rebuild;
  }
}

// Names at the ends of what a user types, each into a new floor pattern
// whose other fields are filled in: an empty one is missing; a long one, one
// of path characters and one of blanks are stored whole, as typed, and the
// package is named by the save alone.
TEST_F(PatternEditorsModel, NamesOfAnyLengthAndCharactersAreStoredWhole) {
  const struct {
    std::u16string typed;
    bool missing;
  } cases[] = {{u"", true},
               {std::u16string(300, u'n'), false},
               {std::u16string(4000, u'w'), false},
               {u"../../x\\y:z*?\"<>|", false},
               {u"   ", false}};
  for (const auto& c : cases) {
    const std::string name = Utf8(c.typed);
    SCOPED_TRACE(name.substr(0, 20) + " (" + std::to_string(name.size()) + ")");
    controller.imageName = cJQString("work");
    WriteWorkingImage("work.bmp", 8, 8);
    Open(kKVPatternModeFloorEditor);
    for (auto [field, text] :
         {std::pair{kKVPatternNameID, c.typed}, std::pair{kKVPatternPriceID, std::u16string(u"7")}}) {
      gModelClock += 1000;
      ClickOn(field, true);
      Type(text);
      Pump();
    }
    EXPECT_EQ(TextOf(Field(screen.get(), kKVPatternNameID)), name);
    for (uint32 button : {4866u, 4883u, 4899u}) ClickOn(button);
    const std::set<std::string> before = Downloads();
    answers.texts.clear();
    ClickOn(kKVPatternSaveID);
    const std::vector<std::string> expected =
        c.missing ? std::vector<std::string>{kFieldsMissing} : std::vector<std::string>{kSaveQuestion, kSaved};
    EXPECT_EQ(answers.texts, expected);
    const std::set<std::string> after = Downloads();
    ASSERT_EQ(after.size(), before.size() + (c.missing ? 0 : 1));
    if (c.missing) continue;
    for (const std::string& file : after)
      if (!before.count(file)) {
        EXPECT_EQ(file.rfind("floor_", 0), 0u) << file;
      }
    size_t found = 0;
    for (auto& e : Entries(0)) found += e->GetName() == name;
    EXPECT_EQ(found, 1u);
  }
}

// A floor entry whose material cannot be found opens with no tiling chosen
// (its other selections taken as usual): the editor cannot know the tiling,
// and the save asks for one rather than storing a guess.
TEST_F(PatternEditorsModel, AFloorWhoseMaterialIsMissingOpensWithNoTiling) {
  cJQRefPtr<cKVFloorWallCatalogEntry> entry(new cKVFloorWallCatalogEntry());
  entry->SetKind(kEntryKindFloor);
  entry->msMaterial = "##0x7f00beef!nosuchmaterial";
  entry->msSubsort = KVFloorCategoryWord(13);
  entry->msSurfaceType = KVFloorSoundWord(5);
  controller.document = static_cast<cIJQUnknown*>(entry.get());
  controller.value1 = 1;
  Open(kKVPatternModeFloorEditor);
  auto* floor = dynamic_cast<cKVFloorPatternWindow*>(screen.get());
  ASSERT_NE(floor, nullptr);
  EXPECT_EQ(floor->GetCategory(), 13);
  EXPECT_EQ(floor->GetSound(), 5);
  EXPECT_EQ(floor->GetTiling(), 0);
  for (uint32 id : kFloorTilings.ids) EXPECT_FALSE(nJQWinUtil::IsButtonToggledByID(screen.get(), id)) << id;
  controller.document = nullptr;
}

}  // namespace
