#pragma once
// cKVPreviewView: the 3D preview control of the pattern screens. It shows
// the pattern being edited on a unit square (floor, wall or terrain paint),
// the grid of the game's tiles over it and a thin black edge behind it,
// under a camera the user turns (left drag), zooms (right drag) and pans
// (both buttons), or drives with the screen's hold buttons. Its small scene
// (scene -> {viewer, model -> {pattern, grid, black sides}}) is drawn by the
// viewer node inside the control's rectangle during the window draw pass.
// The camera tuning comes from the captions of the hidden settings window
// 48093 below the control (kKVPreviewSettingsId).
#include "app/screens/KVPreviewViewIf.h"
#include "app/screens/KVWindowSettings.h"
#include "framework/core/JQUnknown.h"
#include "math/MathTypes.h"
#include "ui/window/JQWin.h"

class cIKVMainWindow;
class cTransformNode;
class cShapeRefNode;
class cImageData;

// The settings window below the control.
constexpr uint32 kKVPreviewSettingsId = 48093;
// The hold and toggle buttons of the screens that carry the control.
enum : uint32 {
  kKVPreviewResetButton = 0x1106,
  kKVPreviewZoomInButton = 0x1107,
  kKVPreviewZoomOutButton = 0x1108,
  kKVPreviewTurnLeftButton = 0x1109,
  kKVPreviewTurnRightButton = 0x110A,
  kKVPreviewGridOnButton = 0x110B,
  kKVPreviewGridOffButton = 0x110C,
};
// The most grid cells a side a tile count of the settings may ask for.
constexpr uint32 kKVPreviewMaxTiles = 256;
// The viewer's render type for the preview.
constexpr uint32 kKVPreviewRenderType = 11;
// The grid texture (transparent, black lines at its border) and the
// materials the control makes.
constexpr const char* kKVFloorGridTexture = "floor-grid";
constexpr const char* kKVGridMaterial = "uberGrid";
constexpr const char* kKVBlackSideMaterial = "blackSide";
constexpr const char* kKVWallMaskMaterial = "wallSolid_mask";

class cKVPreviewView : public cJQWin, public cIKVPreviewView {
 public:
  cKVPreviewView();
  ~cKVPreviewView() override;

  // kIIDKVPreviewView gives the preview interface (a reference added);
  // everything else goes to the window.
  bool QueryInterface(uint32 iid, void** out) override;
  uint32 AddRef() override { return cJQWin::AddRef(); }
  uint32 Release() override { return cJQWin::Release(); }

  // -- cIKVPreviewView
  cIJQWin* GetWindow() override { return this; }
  float GetFieldOfView() override { return mfFieldOfView; }
  bool IsEmpty() override { return !mScene; }
  cViewerRefNode* GetViewer() override { return mViewer.get(); }
  void SetFlags(uint32 mask, bool on) override { mnFlags = on ? mnFlags | mask : mnFlags & ~mask; }
  void SetScene(cSceneNode* scene) override;
  void ShowWall(const char* materialName) override;
  void ShowFloor(const char* materialName, uint32 divisor) override;
  void ShowTerrainPaint(const char* materialName) override;
  void SetRotationRate(float factor) override { mfRotationRate = factor * mfRotationSpeed; }
  void SetZoomRate(float factor) override { mfZoomRate = factor * mfZoomSpeed; }
  void PlaceCamera(const cRigidTransform& orientation, const cVector3& target, float distance) override;
  void SetClipPlanes(float nearPlane, float farPlane) override {
    mfNearClip = nearPlane;
    mfFarClip = farPlane;
  }

  // -- Window
  bool ProcessMessage(cJQWinMessage* message) override;
  bool Create() override;
  bool Destroy() override;
  void SetArea(sint32 left, sint32 top, sint32 right, sint32 bottom) override;
  bool Draw() override;
  bool OnMouseDownL(sint32 x, sint32 y, uint32 modifiers) override;
  bool OnMouseDownR(sint32 x, sint32 y, uint32 modifiers) override;
  bool OnMouseUpL(sint32 x, sint32 y, uint32 modifiers) override;
  bool OnMouseUpR(sint32 x, sint32 y, uint32 modifiers) override;
  bool OnMouseMove(sint32 x, sint32 y, uint32 modifiers) override;
  // The mouse taken away in the middle of a drag (the application switched
  // away from, a dialog or another window taking it): the drag ends and the
  // cursor it hid shows again, as the button's release would have done.
  bool OnCaptureChanged(cIJQWin* previous, cIJQWin* next) override;

  // The main window the grid asks for the current screen (not counted);
  // Create takes the application's when none was given.
  void SetHost(cIKVMainWindow* host) { mpHost = host; }
  // Reads the camera settings once (until that succeeds); false while the
  // settings window is missing.
  bool LoadCameraSettings();
  // The camera back at (0, -6, 0), the model unturned.
  void ResetCamera();

  // -- State, for the screens and their tests.
  struct sTuning {
    float zoomMax = -1.0f, zoomMin = -12.0f, maxRotation = 1.4f;
    float zoomSpeed = 0.05f, rotationSpeed = 0.01f, translationSpeed = 0.05f;
    uint32 floorTiles = 3, terrainTiles = 3, wallTiles = 3;
  };
  sTuning GetTuning() const;
  uint32 GetFlags() const { return mnFlags; }
  bool IsGridOn() const { return mbGridOn; }
  float GetZoomRate() const { return mfZoomRate; }
  float GetRotationRate() const { return mfRotationRate; }
  const cVector3& GetCameraPosition() const { return mvCameraPosition; }
  const cQuaternion& GetModelRotation() const { return mqModelRotation; }
  const cKVWindowSettings& GetSettings() const { return mSettings; }
  cSceneNode* GetScene() const { return mScene.get(); }
  cTransformNode* GetModel() const { return mModel.get(); }
  cShapeRefNode* GetGrid() const { return mGrid.get(); }
  // The node of the pattern square (null until a Show call built one).
  cShapeRefNode* GetPatternNode() const { return mPattern.get(); }
  bool IsRotating() const { return mbRotating; }
  bool IsZooming() const { return mbZooming; }
  // One drag step as the mouse gives it (the bounds of the settings apply).
  void RotateModel(bool aboutZ, float radians);
  void Zoom(float distance);
  void Pan(float right, float up);

 private:
  enum eKind { kFloor, kWall, kTerrainPaint };
  // Removes the old viewer, grid and model and makes what is missing.
  bool SetUpScene();
  // The viewer's view over the control's rectangle on the current target.
  void PlaceViewport();
  void ShowPattern(eKind kind, const char* materialName, uint32 divisor);
  void RebuildGrid();
  void BuildBlackSides();
  bool OnButton(uint32 id, bool down);
  // Ends a mouse drag: both drag flags cleared, the cursor the drag hid
  // shown again.
  void EndDrag();

  cIKVMainWindow* mpHost = nullptr;  // not counted
  cJQRefPtr<cSceneNode> mScene;
  cJQRefPtr<cViewerRefNode> mViewer;
  cJQRefPtr<cTransformNode> mModel;
  cJQRefPtr<cShapeRefNode> mGrid;
  cJQRefPtr<cShapeRefNode> mPattern;
  uint32 mnFlags = 0;
  sint32 mnLastX = 0, mnLastY = 0;
  float mfFieldOfView = 0.2f;
  float mfNearClip = 0.01f, mfFarClip = 500.0f;
  float mfZoomRate = 0.0f, mfRotationRate = 0.0f;
  bool mbRotating = false, mbZooming = false;
  bool mbSettingsLoaded = false;
  float mfZoomMaxValue = -1.0f, mfZoomMinValue = -12.0f, mfMaxRotation = 1.4f;
  float mfZoomSpeed = 0.05f, mfRotationSpeed = 0.01f, mfTranslationSpeed = 0.05f;
  uint32 mnNumFloorTiles = 3, mnNumTPTiles = 3, mnNumWallTiles = 3;
  bool mbGridOn = true;
  cVector3 mvCameraPosition{0.0f, -6.0f, 0.0f};
  cQuaternion mqModelRotation;
  cKVWindowSettings mSettings;
};

// The class factory (class kCLSIDKVPreviewView): a new control, count 0,
// handed out as its preview interface.
cIJQUnknown* KVNewPreviewView();

// The grid texture "floor-grid": 32 x 32, transparent black inside, opaque
// black lines two pixels wide along its border (so a grid of cells that each
// show the whole texture has lines at every cell edge). One reference.
cImageData* KVMakeFloorGridImage();
