/*
 * Runs the floor, wall and terrain-paint editors and the roof viewer on top of cKVPatternWindow.
 * Create turns the catalogue entry's stored words into the numbers behind the radio buttons, or
 * leaves a number no button stands for when nothing is chosen. OnCommand changes those numbers as
 * buttons are clicked, and BuildPattern hands them to SaveThroughRoad. LoadFromEntry exports the
 * entry's texture, and ShowPreview puts an image on the 3D preview under a temporary material. The
 * base window must be created first, because the settings are read from its entry and controller.
 */
#include "pattern/screens/KVPatternEditors.h"

#include <cstring>

#include "pattern/KVPatternExport.h"
#include "pattern/KVPatternText.h"
#include "pattern/KVSoundFilePlayback.h"
#include "ui/window/JQWinUtil.h"

namespace {

// The radio groups: button ids and the values they stand for.
constexpr uint32 kFloorCategoryIDs[] = {4865, 4866, 4867, 4868, 4869, 4870, 4871, 4872};
// Paired with the ids by position, and not in rising order: button 4866 at index 1 gives 14. The
// missing 16 is what Create uses for no category chosen; in the list's floor filter the same
// number means "all".
constexpr sint32 kFloorCategoryValues[] = {10, 14, 13, 12, 9, 11, 15, 17};
constexpr uint32 kFloorSoundIDs[] = {4881, 4882, 4883, 4885, 4886, 4887, 4888};
// Button 4884 and value 3 are both left out, so from index 3 on the position no longer equals the
// value: 4885 gives 4. The number 8 marks no sound chosen.
constexpr sint32 kFloorSoundValues[] = {0, 1, 2, 4, 5, 6, 7};
constexpr uint32 kFloorTilingIDs[] = {4897, 4898, 4899};
// The values are the tilings themselves, not positions, so button 4899 gives 5. The number 0 marks
// none chosen.
constexpr sint32 kFloorTilingValues[] = {1, 2, 5};
constexpr uint32 kWallCategoryIDs[] = {4609, 4610, 4611, 4612, 4613, 4614, 4615, 4616};
// Here the value equals the position. The number 8, one past the end, marks no category chosen.
constexpr sint32 kWallCategoryValues[] = {0, 1, 2, 3, 4, 5, 6, 7};
constexpr uint32 kTerrainSoundIDs[] = {5377, 5378, 5379};
// The number 3, one past the end, marks no sound chosen.
constexpr sint32 kTerrainSoundValues[] = {0, 1, 2};

// Both arrays share the length N, so a table with a missing id or value does not compile. `out` is
// written on a match only; a false result lets OnCommand try the next table with the same id.
template <size_t N>
bool ValueOfButton(const uint32 (&ids)[N], const sint32 (&values)[N], uint32 id, sint32* out) {
  for (size_t i = 0; i < N; ++i)
    if (ids[i] == id) {
      *out = values[i];
      return true;
    }
  return false;
}

// The query only proves that the entry answers `iid`; the typed pointer comes from the cast of the
// entry itself. The reference the query gave is therefore released here. A null entry, a refused
// id or a failed cast gives an empty pointer, which callers take as "not this kind".
template <class T>
cJQRefPtr<T> EntryAs(cKVPatternCatalogEntry* entry, uint32 iid) {
  cJQRefPtr<T> out;
  cIJQUnknown* face = nullptr;
  if (entry && entry->QueryInterface(iid, reinterpret_cast<void**>(&face)) && face) {
    out = dynamic_cast<T*>(static_cast<cIJQUnknown*>(entry));
    face->Release();
  }
  return out;
}

// Only the low 32 bits of the word are compared.
bool IsButtonCommand(JQValueWord p1) { return uint32(p1) == kKVButtonCommandSource; }

// The floor tiling an entry's material stores: any value other than 1, 2
// and 5 taken as 1; 0 (none chosen) when the material cannot be found, as
// the editor cannot know the tiling then.
sint32 EntryTiling(cKVFloorWallCatalogEntry* floor) {
  sint32 scale = 0;
  if (!floor || !FindFloorMaterialScale(floor, scale)) return 0;
  return scale == 1 || scale == 2 || scale == 5 ? scale : 1;
}

}  // namespace

// ---- Floor --------------------------------------------------------------------------------------

bool cKVFloorPatternWindow::Create() {
  // Create runs once: the window manager creates a window again when it is added.
  if (mbCreated) return true;
  // The base comes first: the entry and the controller used below belong to it.
  if (!cKVPatternWindow::Create()) return false;
  // Without a controller the window still counts as created, but its settings stay at their
  // initial values and no button group is set.
  if (!mController) return true;
  // None of these three numbers has a button, so a setting that finds no match below shows no
  // pressed button.
  mnCategory = 16;
  mnSound = 8;
  mnTiling = 0;
  if (auto floor = EntryAs<cKVFloorWallCatalogEntry>(mEntry.get(), kIIDFloorWallCatalogEntry)) {
    // The entry stores a word, not a number, so the search runs backwards: each value is turned
    // into its word until one equals the stored word. The value 16 is not in the table and cannot
    // be picked up here.
    for (sint32 value : kFloorCategoryValues)
      if (floor->msSubsort == KVFloorCategoryWord(value)) {
        mnCategory = value;
        break;
      }
    // Only a sound that has a button is taken. A stored word without one
    // ("grass", 3, which no floor sound button stands for and which the save
    // would store as no word at all) leaves the sound unchosen, so the save
    // asks for one instead of silently dropping the pattern's sound.
    for (sint32 value : kFloorSoundValues)
      if (floor->msSurfaceType == KVFloorSoundWord(value)) {
        mnSound = value;
        break;
      }
    mnTiling = EntryTiling(floor.get());
  }
  UpdateGroups();
  // ShowPreview passes mnTiling to the preview, so the image is loaded after the tiling has been
  // settled.
  ReloadImage();
  return true;
}

// The counts 8, 7 and 3 are the lengths of the tables and are written by hand. A table that gains
// a button needs its count changed here and in OnCommand.
void cKVFloorPatternWindow::UpdateGroups() {
  SetRadioGroup(kFloorCategoryIDs, kFloorCategoryValues, 8, mnCategory);
  SetRadioGroup(kFloorSoundIDs, kFloorSoundValues, 7, mnSound);
  SetRadioGroup(kFloorTilingIDs, kFloorTilingValues, 3, mnTiling);
}

// Reaches the texture in two steps, from the entry to its material and from there to the texture
// name. If either is missing it leaves without exporting anything.
void cKVFloorPatternWindow::LoadFromEntry() {
  auto floor = EntryAs<cKVFloorWallCatalogEntry>(mEntry.get(), kIIDFloorWallCatalogEntry);
  if (!floor) return;
  std::string texture;
  if (!GetMaterialTextureName(floor.get(), texture)) return;
  ExportEntryTexture(texture, kKVPatternModeFloorList);
}

void cKVFloorPatternWindow::ShowPreview(cImageData* image) {
  if (!MakePreviewMaterial(image) || !mPreview) return;
  // An unchosen tiling (0) is previewed as 1, while mnTiling itself stays 0, so the save still
  // receives "none chosen".
  mPreview->ShowFloor("temp_pattern_thumbnail", uint32(mnTiling > 0 ? mnTiling : 1));
}

// Button commands are sorted by id: save, discard, then the three setting tables, whose id ranges
// do not overlap. An id that fits none goes to HandleButtonCommand, and commands from other
// sources go to the base. Without a controller a button command is swallowed.
bool cKVFloorPatternWindow::OnCommand(JQValueWord p1, JQValueWord p2) {
  if (!IsButtonCommand(p1)) return cKVPatternWindow::OnCommand(p1, p2);
  if (!mController) return true;
  const uint32 id = uint32(p2);
  sint32 value = 0;
  if (id == kKVPatternSaveID) {
    BuildPattern();
  } else if (id == kKVPatternDiscardID) {
    DiscardAndReturn(kKVPatternModeFloorList);
  } else if (ValueOfButton(kFloorCategoryIDs, kFloorCategoryValues, id, &value)) {
    mnCategory = value;
    SetRadioGroup(kFloorCategoryIDs, kFloorCategoryValues, 8, mnCategory);
  } else if (ValueOfButton(kFloorSoundIDs, kFloorSoundValues, id, &value)) {
    mnSound = value;
    // The sample is looked up by button id, not by the stored value: button 4885 stores 4 but is
    // passed on as 4885.
    KVPlayPatternSoundSample(id);
    SetRadioGroup(kFloorSoundIDs, kFloorSoundValues, 7, mnSound);
  } else if (ValueOfButton(kFloorTilingIDs, kFloorTilingValues, id, &value)) {
    mnTiling = value;
    SetRadioGroup(kFloorTilingIDs, kFloorTilingValues, 3, mnTiling);
    // Of the three settings only the tiling changes what the preview shows, so only this branch
    // loads the image again.
    ReloadImage();
  } else {
    return HandleButtonCommand(uint32(p1), id);
  }
  return true;
}

// Passes the settings on as they are, unchosen numbers included. OnCommand ignores the result: the
// click counts as handled whether or not the save succeeded.
bool cKVFloorPatternWindow::BuildPattern() {
  sKVPatternInputs in;
  in.kind = kEntryKindFloor;
  in.category = mnCategory;
  in.sound = mnSound;
  in.tiling = mnTiling;
  return SaveThroughRoad(in, kKVPatternModeFloorList);
}

// ---- Wall ---------------------------------------------------------------------------------------

bool cKVWallPatternWindow::Create() {
  // Create runs once: the window manager creates a window again when it is added.
  if (mbCreated) return true;
  if (!cKVPatternWindow::Create()) return false;
  if (!mController) return true;
  // Stays 8 for a new pattern and for an entry whose word matches no wall button.
  mnCategory = 8;
  if (auto wall = EntryAs<cKVFloorWallCatalogEntry>(mEntry.get(), kIIDFloorWallCatalogEntry)) {
    for (sint32 value : kWallCategoryValues)
      if (wall->msSubsort == KVWallCategoryWord(value)) {
        mnCategory = value;
        break;
      }
  }
  SetRadioGroup(kWallCategoryIDs, kWallCategoryValues, 8, mnCategory);
  return true;
}

// The wall image is loaded here and not in Create, after the base has refreshed its own controls.
void cKVWallPatternWindow::Refresh() {
  cKVPatternWindow::Refresh();
  ReloadImage();
}

void cKVWallPatternWindow::LoadFromEntry() {
  auto wall = EntryAs<cKVFloorWallCatalogEntry>(mEntry.get(), kIIDFloorWallCatalogEntry);
  if (!wall) return;
  std::string texture;
  if (!GetMaterialTextureName(wall.get(), texture)) return;
  ExportEntryTexture(texture, kKVPatternModeWallList);
}

void cKVWallPatternWindow::ShowPreview(cImageData* image) {
  if (!MakePreviewMaterial(image) || !mPreview) return;
  mPreview->ShowWall("temp_pattern_thumbnail");
}

bool cKVWallPatternWindow::OnCommand(JQValueWord p1, JQValueWord p2) {
  if (!IsButtonCommand(p1)) return cKVPatternWindow::OnCommand(p1, p2);
  if (!mController) return true;
  const uint32 id = uint32(p2);
  sint32 value = 0;
  if (id == kKVPatternSaveID) {
    BuildPattern();
  } else if (id == kKVPatternDiscardID) {
    DiscardAndReturn(kKVPatternModeWallList);
  } else if (ValueOfButton(kWallCategoryIDs, kWallCategoryValues, id, &value)) {
    mnCategory = value;
    SetRadioGroup(kWallCategoryIDs, kWallCategoryValues, 8, mnCategory);
  } else {
    return HandleButtonCommand(uint32(p1), id);
  }
  return true;
}

// A wall has neither sound nor tiling; those inputs keep the defaults of sKVPatternInputs.
bool cKVWallPatternWindow::BuildPattern() {
  sKVPatternInputs in;
  in.kind = kEntryKindWall;
  in.category = mnCategory;
  return SaveThroughRoad(in, kKVPatternModeWallList);
}

// ---- Terrain paint ------------------------------------------------------------------------------

bool cKVTerrainPaintWindow::Create() {
  // Create runs once: the window manager creates a window again when it is added.
  if (mbCreated) return true;
  if (!cKVPatternWindow::Create()) return false;
  if (!mController) return true;
  // A new pattern starts with no sound. An entry whose suffix is none of the three words keeps the
  // member's initial 3, which comes to the same.
  if (!mEntry) {
    mnSound = 3;
  } else if (auto paint = EntryAs<cKVTerrainPaintCatalogEntry>(mEntry.get(), kIIDTerrainPaintCatalogEntry)) {
    if (paint->msSoundSuffix == "gravel") mnSound = 2;
    if (paint->msSoundSuffix == "dirt") mnSound = 1;
    if (paint->msSoundSuffix == "grass") mnSound = 0;
  }
  SetRadioGroup(kTerrainSoundIDs, kTerrainSoundValues, 3, mnSound);
  return true;
}

bool cKVTerrainPaintWindow::ProcessMessage(cJQWinMessage* message) {
  if (!message) return false;
  // The preview message carries the key message itself in p3, so p3 is tested before it is read. A
  // key-down with code 27 is reported as handled and does not reach the base window.
  if (message->type == kWinMsgKeyPreview && uint32(message->p2) == kKVKeyDown && message->p3 &&
      uint32(reinterpret_cast<const cJQWinMessage*>(message->p3)->p1) == 27)
    return true;
  // The price of a terrain paint is fixed: its field is never filtered.
  if (message->type == kKVButtonCommandSource || message->type == kMsgTextEditChanged ||
      message->type == kMsgTextEditLostFocus)
    return true;
  return cKVPatternWindow::ProcessMessage(message);
}

void cKVTerrainPaintWindow::Refresh() {
  cKVPatternWindow::Refresh();
  nJQWinUtil::ShowChildByID(this, kKVPatternTerrainHiddenID, false, false);
  if (mPrice) {
    // The fixed price is 1, the same figure the list's details show for a terrain paint. The field
    // loses keyboard focus and is disabled as well, so it cannot be edited.
    mPrice->SetText("1", 1, false);
    if (cIJQWin* w = mPrice->GetWindow()) w->SetFlag(winflag_acceptfocus, false);
    nJQWinUtil::EnableChildByID(this, kKVPatternPriceID, false);
  }
  ReloadImage();
}

// A terrain paint names its texture directly, so no material has to be looked up as for floors and
// walls.
void cKVTerrainPaintWindow::LoadFromEntry() {
  auto paint = EntryAs<cKVTerrainPaintCatalogEntry>(mEntry.get(), kIIDTerrainPaintCatalogEntry);
  if (!paint) return;
  ExportEntryTexture(paint->msTextureName, kKVPatternModeTerrainList);
}

void cKVTerrainPaintWindow::ShowPreview(cImageData* image) {
  if (!MakePreviewMaterial(image) || !mPreview) return;
  mPreview->ShowTerrainPaint("temp_pattern_thumbnail");
}

bool cKVTerrainPaintWindow::OnCommand(JQValueWord p1, JQValueWord p2) {
  if (!IsButtonCommand(p1)) return cKVPatternWindow::OnCommand(p1, p2);
  if (!mController) return true;
  const uint32 id = uint32(p2);
  sint32 value = 0;
  if (id == kKVPatternSaveID) {
    BuildPattern();
  } else if (id == kKVPatternDiscardID) {
    DiscardAndReturn(kKVPatternModeTerrainList);
  } else if (ValueOfButton(kTerrainSoundIDs, kTerrainSoundValues, id, &value)) {
    mnSound = value;
    KVPlayPatternSoundSample(id);
    SetRadioGroup(kTerrainSoundIDs, kTerrainSoundValues, 3, mnSound);
  } else {
    return HandleButtonCommand(uint32(p1), id);
  }
  return true;
}

bool cKVTerrainPaintWindow::BuildPattern() {
  sKVPatternInputs in;
  in.kind = kEntryKindTerrainPaint;
  in.sound = mnSound;
  return SaveThroughRoad(in, kKVPatternModeTerrainList);
}

// ---- Roof viewer --------------------------------------------------------------------------------

void cKVRoofPatternWindow::Refresh() {
  cKVPatternWindow::Refresh();
  nJQWinUtil::ShowChildByID(this, kKVPatternPriceID, false, false);
  // A roof has no price to show: the field's label goes with the field.
  nJQWinUtil::ShowChildByID(this, kKVPatternTerrainHiddenID, false, false);
}

// Save is taken and does nothing, so it cannot fall through to HandleButtonCommand. Discard asks
// for the roof list directly, where the editors go through DiscardAndReturn.
bool cKVRoofPatternWindow::OnCommand(JQValueWord p1, JQValueWord p2) {
  if (!IsButtonCommand(p1)) return cKVPatternWindow::OnCommand(p1, p2);
  if (!mController) return true;
  const uint32 id = uint32(p2);
  if (id == kKVPatternSaveID) return true;  // a roof cannot be saved
  if (id == kKVPatternDiscardID) {
    mController->RequestScreen(kKVPatternModeRoofList);
    return true;
  }
  return HandleButtonCommand(uint32(p1), id);
}

// ---- Screen makers ------------------------------------------------------------------------------

cIJQWin* KVMakeWallPatternScreen(cIKVMainWindow* mainWindow) {
  return KVMakePatternScreen<cKVWallPatternWindow>(mainWindow);
}
cIJQWin* KVMakeFloorPatternScreen(cIKVMainWindow* mainWindow) {
  return KVMakePatternScreen<cKVFloorPatternWindow>(mainWindow);
}
cIJQWin* KVMakeRoofPatternScreen(cIKVMainWindow* mainWindow) {
  return KVMakePatternScreen<cKVRoofPatternWindow>(mainWindow);
}
cIJQWin* KVMakeTerrainPaintScreen(cIKVMainWindow* mainWindow) {
  return KVMakePatternScreen<cKVTerrainPaintWindow>(mainWindow);
}

// The modes are the ones the list screens pass to RequestScreen when they open an editor or the
// roof viewer.
void KVRegisterPatternEditorScreens() {
  KVSetScreenMaker(kKVPatternModeWallEditor, &KVMakeWallPatternScreen);
  KVSetScreenMaker(kKVPatternModeFloorEditor, &KVMakeFloorPatternScreen);
  KVSetScreenMaker(kKVPatternModeRoofViewer, &KVMakeRoofPatternScreen);
  KVSetScreenMaker(kKVPatternModeTerrainEditor, &KVMakeTerrainPaintScreen);
}
