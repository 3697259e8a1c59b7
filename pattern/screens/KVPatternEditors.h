#pragma once
// The four screens that show one pattern, each a cKVPatternWindow: the floor,
// wall and terrain-paint editors (their selections as radio groups, a preview
// of the image on the 3D preview's floor, wall or terrain, and the save
// through the pattern's build) and the roof viewer, which cannot save.
#include "pattern/screens/KVPatternWindow.h"

// Radio buttons of the settings groups.
enum : uint32 {
  kKVFloorCategoryFirstID = 4865,  // 4865-4872
  kKVFloorSoundFirstID = 4881,     // 4881-4888, no 4884
  kKVFloorTilingFirstID = 4897,    // 4897-4899
  kKVWallCategoryFirstID = 4609,   // 4609-4616
  kKVTerrainSoundFirstID = 5377,   // 5377-5379
};

class cKVFloorPatternWindow : public cKVPatternWindow {
 public:
  using cKVPatternWindow::cKVPatternWindow;
  bool Create() override;
  bool OnCommand(JQValueWord p1, JQValueWord p2) override;
  void LoadFromEntry() override;
  void ShowPreview(cImageData* image) override;
  bool BuildPattern();

  sint32 GetCategory() const { return mnCategory; }
  sint32 GetSound() const { return mnSound; }
  sint32 GetTiling() const { return mnTiling; }

 private:
  void UpdateGroups();
  sint32 mnCategory = 16;
  sint32 mnSound = 8;
  sint32 mnTiling = 0;
};

class cKVWallPatternWindow : public cKVPatternWindow {
 public:
  using cKVPatternWindow::cKVPatternWindow;
  bool Create() override;
  bool OnCommand(JQValueWord p1, JQValueWord p2) override;
  void Refresh() override;
  void LoadFromEntry() override;
  void ShowPreview(cImageData* image) override;
  bool BuildPattern();

  sint32 GetCategory() const { return mnCategory; }

 private:
  sint32 mnCategory = 8;
};

class cKVTerrainPaintWindow : public cKVPatternWindow {
 public:
  using cKVPatternWindow::cKVPatternWindow;
  bool Create() override;
  bool ProcessMessage(cJQWinMessage* message) override;
  bool OnCommand(JQValueWord p1, JQValueWord p2) override;
  void Refresh() override;
  void LoadFromEntry() override;
  void ShowPreview(cImageData* image) override;
  bool BuildPattern();

  sint32 GetSound() const { return mnSound; }

 private:
  sint32 mnSound = 3;
};

class cKVRoofPatternWindow : public cKVPatternWindow {
 public:
  using cKVPatternWindow::cKVPatternWindow;
  bool OnCommand(JQValueWord p1, JQValueWord p2) override;
  void Refresh() override;
};

// The screen makers of modes 6 (wall editor), 7 (floor editor), 8 (roof
// viewer) and 9 (terrain-paint editor): the created screen with one
// reference, or null when it could not be created.
cIJQWin* KVMakeWallPatternScreen(cIKVMainWindow* mainWindow);
cIJQWin* KVMakeFloorPatternScreen(cIKVMainWindow* mainWindow);
cIJQWin* KVMakeRoofPatternScreen(cIKVMainWindow* mainWindow);
cIJQWin* KVMakeTerrainPaintScreen(cIKVMainWindow* mainWindow);
// Puts the four makers into the main window's screen-maker table.
void KVRegisterPatternEditorScreens();
