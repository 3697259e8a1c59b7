#pragma once
// The 3D preview control's interface: the pattern editors show a material on
// its wall, floor or terrain square and drive its rotation and zoom speeds.
#include "framework/core/JQUnknown.h"
#include "math/MathTypes.h"
#include "math/Transform.h"
#include "ui/window/JQWinIf.h"

class cSceneNode;
class cViewerRefNode;

constexpr uint32 kCLSIDKVPreviewView = 0x8EA9A149;
constexpr uint32 kIIDKVPreviewView = 0x8EA9A14E;
// The child id the editor screens give their preview control.
constexpr uint32 kKVPreviewViewChildId = 0x4EA9EA03;

class cIKVPreviewView : public cIJQUnknown {
 public:
  // No reference added.
  virtual cIJQWin* GetWindow() = 0;
  virtual float GetFieldOfView() = 0;
  // True while no scene is held.
  virtual bool IsEmpty() = 0;
  // The camera node or null; no reference added.
  virtual cViewerRefNode* GetViewer() = 0;
  virtual void SetFlags(uint32 mask, bool on) = 0;
  virtual void SetScene(cSceneNode* scene) = 0;
  virtual void ShowWall(const char* materialName) = 0;
  // divisor: how many floor tiles one copy of the image covers (1 when 0).
  virtual void ShowFloor(const char* materialName, uint32 divisor) = 0;
  virtual void ShowTerrainPaint(const char* materialName) = 0;
  // Rates are factors of the view's "kRotationSpeed" and "kZoomSpeed".
  virtual void SetRotationRate(float factor) = 0;
  virtual void SetZoomRate(float factor) = 0;
  virtual void PlaceCamera(const cRigidTransform& orientation, const cVector3& target,
                           float distance) = 0;
  virtual void SetClipPlanes(float nearPlane, float farPlane) = 0;

 protected:
  ~cIKVPreviewView() = default;
};
