// The floor, wall and terrain-paint editors and the roof viewer on the UI
// test stack with the stand-in installation: selections taken from entries,
// the tiling's thumbnail and preview, the roof viewer's save, the terrain
// paint's fixed price, a failed export, a floor saved end to end, a double
// click on save that saves once, and typed texts of every script read back
// from the package's bytes.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "draw2d/device/JQDrawSurfaceIf.h"
#include "pattern/KVPatternExport.h"
#include "pattern/KVPatternText.h"
#include "pattern/screens/tests/PatternScreensTestStack.h"
#include "pattern/tests/package_reader.h"
#include "persist/tests/support/PackageBytes.h"
#include "persist/tests/support/PackageCheck.h"
#include "scenegraph/materials/MaterialManager.h"
#include "scenegraph/materials/TextureManager.h"
#include "ui/controls/JQWinControlsIf.h"
#include "ui/window/JQWinUtil.h"

using namespace nPatternScreensTest;

namespace {

// The road's questions answered "yes" without a screen.
class cYesDialogs final : public cIKVPatternDialogs {
 public:
  sint32 ShowMessage(eKVPatternMessage) override { return kDialogConfirm; }
  void SetCursor(uint32) override {}
};

class PatternEditors : public testing::Test, protected cPatternScreensStack {
 protected:
  void SetUp() override { StartWorld(); }
  void TearDown() override {
    for (auto& s : made) DropScreen(s.get());
    made.clear();
    preview = nullptr;
    StopWorld();
  }
  template <class T>
  T* Make(sint32 mode, bool* created = nullptr) {
    cJQRefPtr<T> screen = MakeScreen<T>(mode, true, created);
    made.emplace_back(static_cast<cIJQWin*>(screen.get()));
    return screen.get();
  }
  bool Command(cIJQWin* screen, uint32 id) {
    cJQWinMessage command(kWinMsgCommand, kKVButtonCommandSource, id, 0);
    return screen->ProcessMessage(&command);
  }
  std::vector<std::string> Downloads() {
    std::vector<std::string> out;
    std::error_code ec;
    for (auto& e : std::filesystem::directory_iterator(tree.Path("User/Downloads"), ec))
      out.push_back(e.path().filename().string());
    return out;
  }
  // A synthetic click in the middle of a control, and the messages pumped.
  void ClickOn(cIJQWin* screen, uint32 id) {
    cIJQWin* window = screen->FindDescendantByID(id);
    ASSERT_NE(window, nullptr) << id;
    const cJQRect r = window->GetScreenAreaRef();
    Click((r.left + r.right) / 2, (r.top + r.bottom) / 2);
    Pump();
    // The button's posted command goes out with the window manager's tick.
    Tick();
    Pump();
  }
  // The buttons of a group that are toggled.
  std::vector<uint32> Toggled(cIJQWin* screen, std::initializer_list<uint32> ids) {
    std::vector<uint32> out;
    for (uint32 id : ids)
      if (nJQWinUtil::IsButtonToggledByID(screen, id)) out.push_back(id);
    return out;
  }
  // The thumbnail's picture width (0 without one).
  sint32 ThumbnailWidth(cIJQWin* screen) {
    cJQRefPtr<cIJQWinBMP> bmp;
    cIJQWin* w = screen->FindDescendantByID(kKVPatternThumbnailID);
    if (!w || !w->QueryInterface(kIIDJQWinBMP, bmp.AsOutVoid())) return 0;
    cJQRefPtr<cIJQDrawSurface> picture;
    if (!bmp->QueryImage(kIIDJQDrawSurface, picture.AsOutVoid()) || !picture) return 0;
    return picture->GetWidth();
  }
  // A floor pattern built by the save road (tiling and category as given);
  // its catalogue entry.
  cJQRefPtr<cKVPatternCatalogEntry> BuildFloor(sint32 tiling, sint32 category) {
    sKVPatternInputs in;
    in.kind = kEntryKindFloor;
    in.name = "Oak planks";
    in.price = "12";
    in.description = "Warm boards";
    in.category = category;
    in.sound = 5;
    in.tiling = tiling;
    in.imagePath = WriteWorkingImage("source.bmp", 32, 32);
    cYesDialogs dialogs;
    sKVPatternServices services;
    services.catalog = catalog;
    services.registry = &registry;
    services.dialogs = &dialogs;
    // Ids run on across the builds of one test: each pattern is new.
    services.uniqueIds = [&](uint32* out, uint32 count) {
      for (uint32 i = 0; i < count; ++i) out[i] = ++nextId;
      return true;
    };
    sKVPatternResult result;
    EXPECT_TRUE(KVBuildPattern(in, services, &result));
    std::filesystem::remove(in.imagePath);
    for (auto& e : Entries(0))
      if (e->GetGroup() == result.group) return e;
    return {};
  }

  std::vector<cJQRefPtr<cIJQWin>> made;
  uint32 nextId = 0x00C0DE00;
};

TEST_F(PatternEditors, AFloorEntrysSelectionsAndTextsFillTheEditor) {
  cJQRefPtr<cKVPatternCatalogEntry> entry = BuildFloor(3, 13);
  ASSERT_TRUE(entry);
  controller.document = static_cast<cIJQUnknown*>(entry.get());
  controller.value1 = 1;
  auto* screen = Make<cKVFloorPatternWindow>(kKVPatternModeFloorEditor);
  EXPECT_TRUE(screen->IsPatternWindowCreated());
  // "floorMaterialScaleU" 3 shows tiling 1.
  EXPECT_EQ(screen->GetTiling(), 1);
  EXPECT_EQ(Toggled(screen, {4897, 4898, 4899}), std::vector<uint32>{4897});
  EXPECT_EQ(screen->GetCategory(), 13);
  EXPECT_EQ(Toggled(screen, {4865, 4866, 4867, 4868, 4869, 4870, 4871, 4872}), std::vector<uint32>{4867});
  EXPECT_EQ(screen->GetSound(), 5);
  EXPECT_EQ(Toggled(screen, {4881, 4882, 4883, 4885, 4886, 4887, 4888}), std::vector<uint32>{4886});
  EXPECT_EQ(TextOf(Field(screen, kKVPatternNameID)), "Oak planks");
  EXPECT_EQ(TextOf(Field(screen, kKVPatternPriceID)), "12");
  EXPECT_EQ(TextOf(Field(screen, kKVPatternDescriptionID)), "Warm boards");
  // The entry's texture became the working image, shown on the preview's floor.
  std::string path;
  screen->GetWorkingImagePath(path);
  EXPECT_TRUE(std::filesystem::exists(path)) << path;
  EXPECT_EQ(preview->shown, std::vector<std::string>{"floor:temp_pattern_thumbnail"});
  EXPECT_TRUE(nJQWinUtil::IsChildVisibleByID(screen, kKVPatternFloorGroupID));
  EXPECT_FALSE(nJQWinUtil::IsChildVisibleByID(screen, kKVPatternWallGroupID));
  EXPECT_FALSE(nJQWinUtil::IsChildVisibleByID(screen, kKVPatternTerrainGroupID));
}

// Each stored floor sound word selects its button; a word no button stands
// for ("grass", or none at all) leaves the sound unchosen, and the save asks
// for one rather than storing the pattern without its sound.
TEST_F(PatternEditors, AFloorSoundWordWithoutAButtonIsLeftForTheUserToChoose) {
  cJQRefPtr<cKVPatternCatalogEntry> entry = BuildFloor(2, 13);
  ASSERT_TRUE(entry);
  auto* floor = dynamic_cast<cKVFloorWallCatalogEntry*>(entry.get());
  ASSERT_NE(floor, nullptr);
  const std::initializer_list<uint32> sounds = {4881, 4882, 4883, 4885, 4886, 4887, 4888};
  struct Case {
    const char* word;
    sint32 sound;
    std::vector<uint32> toggled;
  };
  const Case cases[] = {
      {"cpet", 2, {4883}}, {"marble", 7, {4888}}, {"wood", 0, {4881}}, {"grass", 8, {}}, {"", 8, {}}, {"Wood", 8, {}},
  };
  controller.document = static_cast<cIJQUnknown*>(floor);
  controller.value1 = 1;
  for (const Case& c : cases) {
    floor->msSurfaceType = c.word;
    auto* screen = Make<cKVFloorPatternWindow>(kKVPatternModeFloorEditor);
    EXPECT_EQ(screen->GetSound(), c.sound) << c.word;
    EXPECT_EQ(Toggled(screen, sounds), c.toggled) << c.word;
  }

  floor->msSurfaceType = "grass";
  const size_t packages = Downloads().size();
  auto* screen = Make<cKVFloorPatternWindow>(kKVPatternModeFloorEditor);
  answers.buttons = {kKVDialogButton2ID};
  EXPECT_TRUE(Command(screen, kKVPatternSaveID));
  EXPECT_EQ(answers.texts, std::vector<std::string>{"Please fill in every field and choose one button in every group."});
  EXPECT_EQ(Downloads().size(), packages);
  EXPECT_TRUE(controller.requested.empty());
}

// Each tiling a pattern was saved with comes back selected, with the
// thumbnail scale and the floor preview's tile count it stands for.
TEST_F(PatternEditors, EachStoredTilingIsReadBack) {
  const struct {
    sint32 tiling;
    uint32 button;
  } cases[] = {{1, 4897}, {2, 4898}, {5, 4899}};
  for (const auto& c : cases) {
    cJQRefPtr<cKVPatternCatalogEntry> entry = BuildFloor(c.tiling, 13);
    ASSERT_TRUE(entry) << c.tiling;
    EXPECT_EQ(GetFloorMaterialScale(dynamic_cast<cKVFloorWallCatalogEntry*>(entry.get())), c.tiling);
    controller.document = static_cast<cIJQUnknown*>(entry.get());
    controller.value1 = 1;
    auto* screen = Make<cKVFloorPatternWindow>(kKVPatternModeFloorEditor);
    EXPECT_EQ(screen->GetTiling(), c.tiling);
    EXPECT_EQ(Toggled(screen, {4897, 4898, 4899}), std::vector<uint32>{c.button}) << c.tiling;
    const sint32 side = screen->FindDescendantByID(kKVPatternThumbnailID)->GetWidth();
    EXPECT_EQ(ThumbnailWidth(screen), c.tiling * side) << c.tiling;
    EXPECT_EQ(preview->floorDivisor, uint32(c.tiling)) << c.tiling;
  }
}

TEST_F(PatternEditors, ASubsortWithACapitalLetterSelectsNoCategoryAndTheSaveWarns) {
  auto floors = Entries(0);
  ASSERT_FALSE(floors.empty());
  auto* floor = dynamic_cast<cKVFloorWallCatalogEntry*>(floors[0].get());
  ASSERT_NE(floor, nullptr);
  floor->msSubsort = "Wood";
  controller.document = static_cast<cIJQUnknown*>(floor);
  auto* screen = Make<cKVFloorPatternWindow>(kKVPatternModeFloorEditor);
  EXPECT_EQ(screen->GetCategory(), 16);
  EXPECT_TRUE(Toggled(screen, {4865, 4866, 4867, 4868, 4869, 4870, 4871, 4872}).empty());
  EXPECT_EQ(screen->GetTiling(), 1);
  answers.buttons = {kKVDialogButton2ID};
  EXPECT_TRUE(Command(screen, kKVPatternSaveID));
  EXPECT_EQ(answers.texts, std::vector<std::string>{"Please fill in every field and choose one button in every group."});
  EXPECT_TRUE(Downloads().empty());
  EXPECT_TRUE(controller.requested.empty());
}

TEST_F(PatternEditors, Tiling2DoublesTheThumbnailScaleAndHalvesThePreviewRepeats) {
  controller.imageName = cJQString("work");
  WriteWorkingImage("work.bmp", 64, 64);
  auto* screen = Make<cKVFloorPatternWindow>(kKVPatternModeFloorEditor);
  const sint32 side = screen->FindDescendantByID(kKVPatternThumbnailID)->GetWidth();
  EXPECT_EQ(ThumbnailWidth(screen), side) << "no tiling chosen: scale 1";
  EXPECT_EQ(preview->floorDivisor, 1u) << "no tiling shows as tiling 1";
  ASSERT_TRUE(Command(screen, 4897));
  const float once = preview->FloorRepeats();
  EXPECT_EQ(ThumbnailWidth(screen), side);
  ASSERT_TRUE(Command(screen, 4898));
  EXPECT_EQ(screen->GetTiling(), 2);
  EXPECT_EQ(Toggled(screen, {4897, 4898, 4899}), std::vector<uint32>{4898});
  EXPECT_EQ(ThumbnailWidth(screen), 2 * side);
  EXPECT_FLOAT_EQ(preview->FloorRepeats() * 2.0f, once);
  ASSERT_TRUE(Command(screen, 4899));
  EXPECT_EQ(ThumbnailWidth(screen), 5 * side);
  EXPECT_EQ(preview->floorDivisor, 5u);
  // The preview's texture and material are registered.
  EXPECT_TRUE(TextureManagerInstance().IsTextureRegistered("tempImageDataName"));
  EXPECT_TRUE(MaterialManagerInstance().HasMaterial("temp_pattern_thumbnail"));
  // The thumbnail is drawn: its pixels differ from the screen's fill.
  Frame();
  const cJQRect r = screen->FindDescendantByID(kKVPatternThumbnailID)->GetScreenAreaRef();
  const cJQRect ink = InkBox(0x284060, r);
  EXPECT_EQ(ink.left, r.left);
  EXPECT_EQ(ink.top, r.top);
  EXPECT_EQ(ink.right, r.right);
  EXPECT_EQ(ink.bottom, r.bottom);
  // An unreadable working image changes nothing.
  std::ofstream(ProjectsFolder() + "/work.bmp", std::ios::trunc) << "BM broken";
  preview->shown.clear();
  EXPECT_EQ(screen->ReloadImage(), 0);
  EXPECT_TRUE(preview->shown.empty());
  EXPECT_EQ(ThumbnailWidth(screen), 5 * side);
}

TEST_F(PatternEditors, TheWallEditorTakesItsCategoryAndShowsTheWall) {
  auto walls = Entries(1);
  ASSERT_FALSE(walls.empty());
  controller.document = static_cast<cIJQUnknown*>(walls[0].get());  // the stand-in's "brick" wall
  auto* screen = Make<cKVWallPatternWindow>(kKVPatternModeWallEditor);
  EXPECT_EQ(screen->GetCategory(), 0);
  EXPECT_EQ(Toggled(screen, {4609, 4610, 4611, 4612, 4613, 4614, 4615, 4616}), std::vector<uint32>{4609});
  ASSERT_FALSE(preview->shown.empty());
  EXPECT_EQ(preview->shown.back(), "wall:temp_pattern_thumbnail");
  EXPECT_TRUE(nJQWinUtil::IsChildVisibleByID(screen, kKVPatternWallGroupID));
  EXPECT_FALSE(nJQWinUtil::IsChildVisibleByID(screen, kKVPatternFloorGroupID));
  ASSERT_TRUE(Command(screen, 4614));
  EXPECT_EQ(screen->GetCategory(), 5);
  EXPECT_EQ(Toggled(screen, {4609, 4610, 4611, 4612, 4613, 4614, 4615, 4616}), std::vector<uint32>{4614});
  // Discard, answered "yes": the working image goes and the wall list comes.
  std::string path;
  screen->GetWorkingImagePath(path);
  ASSERT_TRUE(std::filesystem::exists(path));
  answers.buttons = {kKVDialogButton2ID};
  ASSERT_TRUE(Command(screen, kKVPatternDiscardID));
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_EQ(controller.requested, std::vector<sint32>{kKVPatternModeWallList});
}

TEST_F(PatternEditors, TheRoofViewerCannotSave) {
  controller.imageName = cJQString("roof");
  WriteWorkingImage("roof.bmp", 16, 16);
  auto* screen = Make<cKVRoofPatternWindow>(kKVPatternModeRoofViewer);
  EXPECT_FALSE(nJQWinUtil::IsChildVisibleByID(screen, kKVPatternPriceID));
  EXPECT_FALSE(nJQWinUtil::IsChildVisibleByID(screen, kKVPatternTerrainHiddenID)) << "no price label without a price";
  EXPECT_TRUE(Command(screen, kKVPatternSaveID));
  EXPECT_TRUE(answers.texts.empty());
  EXPECT_TRUE(Downloads().empty());
  EXPECT_TRUE(controller.requested.empty());
  // Discard goes back to the roof list at once, without a question.
  EXPECT_TRUE(Command(screen, kKVPatternDiscardID));
  EXPECT_TRUE(answers.texts.empty());
  EXPECT_EQ(controller.requested, std::vector<sint32>{kKVPatternModeRoofList});
}

TEST_F(PatternEditors, TheTerrainPaintPriceIsAFixedDisabledOne) {
  auto paints = Entries(2);
  ASSERT_FALSE(paints.empty());
  auto* paint = dynamic_cast<cKVTerrainPaintCatalogEntry*>(paints[0].get());
  paint->msSoundSuffix = "dirt";
  controller.document = static_cast<cIJQUnknown*>(paint);
  auto* screen = Make<cKVTerrainPaintWindow>(kKVPatternModeTerrainEditor);
  cIJQWinTextEdit* price = Field(screen, kKVPatternPriceID);
  ASSERT_NE(price, nullptr);
  EXPECT_EQ(TextOf(price), "1");
  EXPECT_FALSE(price->GetWindow()->IsEnabled());
  EXPECT_FALSE(price->GetWindow()->GetFlag(winflag_acceptfocus));
  EXPECT_FALSE(nJQWinUtil::IsChildVisibleByID(screen, kKVPatternTerrainHiddenID));
  EXPECT_EQ(screen->GetSound(), 1);
  ASSERT_FALSE(preview->shown.empty());
  EXPECT_EQ(preview->shown.back(), "terrain:temp_pattern_thumbnail");
  // Its price field is never filtered; Escape is taken and does nothing.
  price->SetText("x1", 2, true);
  EXPECT_EQ(TextOf(price), "x1");
  mgr->SetFocus(Field(screen, kKVPatternNameID)->GetWindow());
  Push(nJQWin::WM_KEYDOWN, 27, 0);
  Pump();
  EXPECT_EQ(mgr->GetFocus(), Field(screen, kKVPatternNameID)->GetWindow());
  // Without an entry the sound is none.
  controller.document = nullptr;
  auto* fresh = Make<cKVTerrainPaintWindow>(kKVPatternModeTerrainEditor);
  EXPECT_EQ(fresh->GetSound(), 3);
  EXPECT_TRUE(Toggled(fresh, {5377, 5378, 5379}).empty());
}

// The settings a user picks with the mouse: each editor shows its own
// settings and a click on one of its buttons chooses that value.
TEST_F(PatternEditors, EachEditorsSettingsButtonsCanBeClicked) {
  controller.imageName = cJQString("work");
  WriteWorkingImage("work.bmp", 16, 16);
  {
    auto* floor = Make<cKVFloorPatternWindow>(kKVPatternModeFloorEditor);
    ClickOn(floor, 4898);
    EXPECT_EQ(floor->GetTiling(), 2);
    ClickOn(floor, 4867);
    EXPECT_EQ(floor->GetCategory(), 13);
    DropScreen(floor);
    made.pop_back();
  }
  {
    auto* wall = Make<cKVWallPatternWindow>(kKVPatternModeWallEditor);
    ClickOn(wall, 4611);
    EXPECT_EQ(wall->GetCategory(), 2);
    DropScreen(wall);
    made.pop_back();
  }
  auto* paint = Make<cKVTerrainPaintWindow>(kKVPatternModeTerrainEditor);
  EXPECT_TRUE(nJQWinUtil::IsChildVisibleByID(paint, kKVPatternTerrainGroupID));
  ClickOn(paint, 5379);
  EXPECT_EQ(paint->GetSound(), 2);
  EXPECT_EQ(Toggled(paint, {5377, 5378, 5379}), std::vector<uint32>{5379});
}

TEST_F(PatternEditors, AnEntryWhoseTextureCannotBeExportedGoesBackToItsList) {
  auto paints = Entries(2);
  ASSERT_FALSE(paints.empty());
  auto* paint = dynamic_cast<cKVTerrainPaintCatalogEntry*>(paints[0].get());
  paint->msTextureName = "no_such_texture";
  controller.document = static_cast<cIJQUnknown*>(paint);
  controller.mode = kKVPatternModeTerrainEditor;
  cIJQWin* made = KVMakeTerrainPaintScreen(&controller);
  EXPECT_EQ(made, nullptr);
  if (made) made->Release();
  EXPECT_EQ(answers.texts, std::vector<std::string>{
                               "That did not work: the picture could not be read, or the result could not be written."});
  EXPECT_EQ(controller.requested, std::vector<sint32>{kKVPatternModeTerrainList});
  EXPECT_FALSE(std::filesystem::exists(ProjectsFolder() + "/no_such_texture.bmp"));
}

TEST_F(PatternEditors, AFloorSavedFromABitmapBecomesARegisteredPackageAndTheListComes) {
  controller.imageName = cJQString("work");
  const std::string image = WriteWorkingImage("work.bmp", 64, 48);
  auto* screen = Make<cKVFloorPatternWindow>(kKVPatternModeFloorEditor);
  struct {
    uint32 field;
    std::u16string text;
  } const typed[] = {{kKVPatternNameID, u"Oak planks"}, {kKVPatternPriceID, u"15"}, {kKVPatternDescriptionID, u"Warm"}};
  for (const auto& t : typed) {
    mgr->SetFocus(Field(screen, t.field)->GetWindow());
    Type(t.text);
    Pump();
  }
  for (uint32 button : {4867u, 4886u, 4898u}) ASSERT_TRUE(Command(screen, button));
  answers.buttons = {kKVDialogButton2ID, kKVDialogButton2ID};
  ASSERT_TRUE(Command(screen, kKVPatternSaveID));
  EXPECT_EQ(answers.texts, (std::vector<std::string>{"Save this pattern?",
                                                      "The pattern was saved."}));
  const std::vector<std::string> downloads = Downloads();
  ASSERT_EQ(downloads.size(), 1u);
  EXPECT_EQ(downloads[0].rfind("floor_", 0), 0u);
  EXPECT_EQ(std::filesystem::path(downloads[0]).extension(), ".package");
  const jqpkgcheck::Result check = jqpkgcheck::CheckPackageFile(tree.Path("User/Downloads/" + downloads[0]));
  EXPECT_TRUE(check.ok()) << check.error;
  const refpkg::Package game = refpkg::Read(refpkg::FileBytes(tree.Path("User/Downloads/" + downloads[0])));
  EXPECT_TRUE(game.ok()) << game.Problems();
  EXPECT_GE(check.records.size(), 4u) << "text list, texture, material and entry";
  EXPECT_EQ(registry.registered, 1u);
  EXPECT_FALSE(std::filesystem::exists(image));
  EXPECT_EQ(controller.requested, std::vector<sint32>{kKVPatternModeFloorList});
  // The catalogue lists the new floor with the editor's selections.
  cKVFloorWallCatalogEntry* made = nullptr;
  for (auto& e : Entries(0))
    if (e->GetName() == "Oak planks") made = dynamic_cast<cKVFloorWallCatalogEntry*>(e.get());
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(made->msSubsort, KVFloorCategoryWord(13));
  EXPECT_EQ(made->msSurfaceType, KVFloorSoundWord(5));
  EXPECT_EQ(made->GetCost(), 15u);
  EXPECT_EQ(GetFloorMaterialScale(made), 2);
}

// A double click on save: both clicks are taken before the save question
// shows, and the second one's command reaches the editor while the question
// waits. It must not start a second save inside the first: the user would be
// asked twice and, after the pattern was saved, be told its picture cannot be
// used. A new pattern and a change (whose old package goes) alike.
TEST_F(PatternEditors, ADoubleClickOnSaveSavesOnceAndAsksOnce) {
  cKeepAnswering keep;
  keep.stack = this;
  keep.winMgr = mgr;
  framework.JoinIdleList(&keep);
  const cJQRefPtr<cKVPatternCatalogEntry> original = BuildFloor(2, 13);
  ASSERT_NE(original, nullptr);
  struct sCase {
    sint32 editFlag;
    std::vector<std::string> texts;
  };
  for (const sCase& c : {sCase{0, {"Save this pattern?", "The pattern was saved."}},
                         sCase{1, {"Save this pattern?", "A pattern of that name exists already. Replace it?",
                                   "The pattern was saved."}}}) {
    SCOPED_TRACE(c.editFlag);
    const std::vector<std::string> before = Downloads();
    controller.requested.clear();
    controller.value1 = c.editFlag;
    if (c.editFlag == 0) {
      controller.document = nullptr;
      controller.imageName = cJQString("work");
      WriteWorkingImage("work.bmp", 16, 16);
    } else {
      controller.document = static_cast<cIJQUnknown*>(original.get());
    }
    auto* screen = Make<cKVFloorPatternWindow>(kKVPatternModeFloorEditor);
    if (c.editFlag == 0) {
      for (auto [field, text] : {std::pair{kKVPatternNameID, u"Slate"}, std::pair{kKVPatternPriceID, u"8"}}) {
        mgr->SetFocus(Field(screen, field)->GetWindow());
        Type(text);
        Pump();
      }
      for (uint32 button : {4869u, 4886u, 4897u}) ClickOn(screen, button);
    }
    answers.texts.clear();
    DoubleClickOn(screen, kKVPatternSaveID);
    EXPECT_EQ(answers.texts, c.texts);
    EXPECT_EQ(Downloads().size(), before.size() + (c.editFlag == 1 ? 0 : 1)) << "one new package";
    EXPECT_EQ(controller.requested, std::vector<sint32>{kKVPatternModeFloorList});
    DropScreen(screen);
    made.pop_back();
  }
  framework.LeaveIdleList(&keep);
}

TEST_F(PatternEditors, CopiesAreNewPackagesThatOutliveTheOriginal) {
  const cJQRefPtr<cKVPatternCatalogEntry> original = BuildFloor(2, 13);
  ASSERT_NE(original, nullptr);
  const cJQResourceKey originalKey = original->GetKey();
  // Copied twice: the editor opens with the original's texts and picture,
  // and each save writes a package of its own.
  for (int copy = 0; copy < 2; ++copy) {
    SCOPED_TRACE(copy);
    controller.document = static_cast<cIJQUnknown*>(original.get());
    controller.value1 = 2;
    controller.requested.clear();
    auto* screen = Make<cKVFloorPatternWindow>(kKVPatternModeFloorEditor);
    EXPECT_EQ(screen->GetCategory(), 13);
    EXPECT_EQ(screen->GetTiling(), 2);
    answers.texts.clear();
    answers.buttons = {kKVDialogButton2ID, kKVDialogButton2ID};
    ASSERT_TRUE(Command(screen, kKVPatternSaveID));
    EXPECT_EQ(answers.texts, (std::vector<std::string>{"Save this pattern?", "The pattern was saved."}));
    EXPECT_EQ(controller.requested, std::vector<sint32>{kKVPatternModeFloorList});
  }
  std::vector<cJQRefPtr<cKVPatternCatalogEntry>> copies;
  for (auto& e : Entries(0))
    if (e->GetName() == "Oak planks" && !(e->GetKey() == originalKey)) copies.push_back(e);
  ASSERT_EQ(copies.size(), 2u);
  EXPECT_NE(copies[0]->GetGroup(), copies[1]->GetGroup());
  EXPECT_NE(copies[0]->GetGroup(), original->GetGroup());
  EXPECT_EQ(Downloads().size(), 3u);

  // The original deleted: the copies stay whole, texts and picture.
  ASSERT_TRUE(catalog->DeleteEntryPackage(original.get()));
  catalog->Clear();
  catalog->Load();
  EXPECT_EQ(Downloads().size(), 2u);
  size_t left = 0;
  for (auto& e : Entries(0)) {
    if (e->GetName() != "Oak planks") continue;
    ++left;
    EXPECT_FALSE(e->GetKey() == originalKey);
    auto* floor = dynamic_cast<cKVFloorWallCatalogEntry*>(e.get());
    ASSERT_NE(floor, nullptr);
    EXPECT_EQ(floor->msSubsort, KVFloorCategoryWord(13));
    EXPECT_EQ(GetFloorMaterialScale(floor), 2);
    EXPECT_EQ(e->GetCost(), 12u);
    cIJQImageSurface* thumbnail = nullptr;
    EXPECT_TRUE(MakeCatalogThumbnail(e.get(), &thumbnail, 32, 32) && thumbnail);
    if (thumbnail) thumbnail->Release();
  }
  EXPECT_EQ(left, 2u);
}

// The texts of a text-list record read by hand: the 64-byte name, form
// 0xFFFD, the count, then {language id, text, 0, description, 0} each.
std::vector<std::string> StoredTexts(const std::vector<uint8_t>& b) {
  std::vector<std::string> out;
  if (b.size() < 68 || b[64] != 0xFD || b[65] != 0xFF) return out;
  const size_t count = size_t(b[66] | b[67] << 8);
  size_t at = 68;
  for (size_t i = 0; i < count && at < b.size(); ++i) {
    ++at;  // language id
    std::string text;
    while (at < b.size() && b[at]) text += char(b[at++]);
    ++at;
    while (at < b.size() && b[at]) ++at;  // description
    ++at;
    out.push_back(text);
  }
  return out;
}

// The text values of a name-keyed property set in its binary form, read by
// hand: magic, version, count, then {type id, key (length, bytes), value}.
std::map<std::string, std::string> StoredStrings(const std::vector<uint8_t>& b) {
  std::map<std::string, std::string> out;
  size_t at = 0;
  auto u32 = [&](uint32& v) {
    if (at + 4 > b.size()) return false;
    v = pkgbytes::Le32(&b[at]);
    at += 4;
    return true;
  };
  auto text = [&](std::string& s) {
    uint32 n = 0;
    if (!u32(n) || at + n > b.size()) return false;
    s.assign(b.begin() + at, b.begin() + at + n);
    at += n;
    return true;
  };
  uint32 magic = 0, count = 0;
  if (!u32(magic) || magic != 0xCBE750E0u) return out;
  at += 2;  // version
  if (!u32(count)) return out;
  for (uint32 i = 0; i < count; ++i) {
    uint32 type = 0;
    std::string key, value;
    if (!u32(type) || !text(key)) break;
    if (type == 0x0B8BEA18u) {
      if (!text(value)) break;
      out[key] = value;
    } else if (type == 0xCBA908E1u) {
      ++at;
    } else {
      at += 4;  // the 32-bit kinds
    }
  }
  return out;
}

TEST_F(PatternEditors, TypedNamesAndDescriptionsReachThePackageByteForByte) {
  // Typed as the display delivers text (UTF-16 units, an emoji as a
  // surrogate pair); each is stored as its UTF-8 bytes, whole.
  const struct {
    std::u16string typed;
    std::string utf8;
  } names[] = {
      {u"Caf\u00e9 cr\u00e8me", "Caf\xC3\xA9 cr\xC3\xA8me"},
      {u"\u0414\u0443\u0431", "\xD0\x94\xD1\x83\xD0\xB1"},
      {u"\u6A61\u6728", "\xE6\xA9\xA1\xE6\x9C\xA8"},
      {u"Oak \U0001F333", "Oak \xF0\x9F\x8C\xB3"},
      {u"e\u0301", "e\xCC\x81"},
      {u"\u05E4\u05E8\u202E", "\xD7\xA4\xD7\xA8\xE2\x80\xAE"},
      {u"  spaced  ", "  spaced  "},
      {u"../..\\a/b:c*d?e\"f<g>h|i", "../..\\a/b:c*d?e\"f<g>h|i"},
      {u"Oak", "Oak"},
      {u"OAK", "OAK"},
      {u"Oak", "Oak"},
  };
  std::set<std::string> packages;
  for (const auto& n : names) {
    SCOPED_TRACE(n.utf8);
    controller.imageName = cJQString("work");
    WriteWorkingImage("work.bmp", 16, 16);
    auto* screen = Make<cKVFloorPatternWindow>(kKVPatternModeFloorEditor);
    for (auto [field, text] : {std::pair{kKVPatternNameID, n.typed}, std::pair{kKVPatternPriceID, std::u16string(u"5")},
                               std::pair{kKVPatternDescriptionID, u"About " + n.typed + u"\rline"}}) {
      mgr->SetFocus(Field(screen, field)->GetWindow());
      Pump();
      Type(text);
      Pump();
    }
    for (uint32 button : {4867u, 4886u, 4898u}) ASSERT_TRUE(Command(screen, button));
    answers.buttons = {kKVDialogButton2ID, kKVDialogButton2ID};
    ASSERT_TRUE(Command(screen, kKVPatternSaveID));
    // One more package each time: a name, however it is spelt, never
    // replaces another pattern's package.
    std::string added;
    for (const std::string& d : Downloads())
      if (packages.insert(d).second) added = d;
    ASSERT_FALSE(added.empty());
    EXPECT_EQ(packages.size(), Downloads().size());
    const pkgbytes::Package package = pkgbytes::ReadPackageFile(tree.Path("User/Downloads/" + added));
    ASSERT_TRUE(package.ok()) << package.Problems();
    // As the game reads it, with each compressed block checked against the
    // codec's own encoding.
    const refpkg::Package game = refpkg::Read(refpkg::FileBytes(tree.Path("User/Downloads/" + added)));
    EXPECT_TRUE(game.ok()) << game.Problems();
    const std::string description = "About " + n.utf8 + "\nline";
    bool sawTexts = false, sawEntry = false;
    for (const auto& [key, record] : package.records) {
      if (key.type == kTypeStringSet) {
        sawTexts = true;
        EXPECT_EQ(StoredTexts(record.bytes), (std::vector<std::string>{n.utf8, description, "5"}));
      }
      if (key.type == kTypeFloorWallEntry) {
        sawEntry = true;
        const auto strings = StoredStrings(record.bytes);
        EXPECT_EQ(strings.count("name") ? strings.at("name") : "", n.utf8);
        EXPECT_EQ(strings.count("description") ? strings.at("description") : "", description);
      }
    }
    EXPECT_TRUE(sawTexts && sawEntry);
    DropScreen(made.back().get());
    made.pop_back();
  }
  // The catalogue lists every one of them, the same name twice included.
  std::multiset<std::string> typed, listed;
  for (const auto& n : names) typed.insert(n.utf8);
  for (auto& e : Entries(0))
    if (typed.count(e->GetName())) listed.insert(e->GetName());
  EXPECT_EQ(listed, typed);
}

}  // namespace
