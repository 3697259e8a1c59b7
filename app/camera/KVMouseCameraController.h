#pragma once
// The inspection cameras: "Mouse" turns the camera around a centre of
// interest, pans it and moves it nearer or farther with the mouse; "Maya"
// is the same camera with the modifier-held scheme of modelling tools,
// horizontal-drag zooming and a reset key. The angles follow the mouse
// directly; only the centre of interest glides.
#include "app/camera/KVGameCameraController.h"

class cKVMouseCameraController : public cKVCameraControllerBase {
 public:
  cKVMouseCameraController();

  const cAttributeInfoTable& GetAttributeInfoTable() override { return KVMouseCameraInfoTable(); }
  // The drag messages (values are mouse positions; other kinds are not
  // taken).
  bool HandleQuery(uint32 id, uintptr_t p1, cAttributeValue* value) override;

  bool Init() override { return true; }
  void Configure(const cKVCameraDefinition& definition) override;
  void ResetPosition() override;
  // Frames the whole tree of the viewer.
  void SetViewer(cViewerRefNode* viewer) override;
  void Update(uint32 milliseconds, cViewerRefNode* viewer) override;
  bool SaveState(cJQOStream&) override { return true; }
  bool LoadState(cJQIStream&) override { return true; }
  void SetInputBinder(cIJQMouseGestureBinder* binder) override;

  // The class's own operations.
  virtual void SetTargetCOI(const cVector3& coi) { mCOI.SetTarget(coi); }
  virtual void SetCOI(const cVector3& coi) {
    mCOI.SetTarget(coi);
    mCOI.SetCurrent(coi);
  }
  // Yaw and pitch from the look direction; the offset's y grows by the
  // look vector's length.
  virtual void SetLookVector(const cVector3& look, const cVector3& offset);
  virtual void GetCurrentCOI(cVector3& out) { out = mCOI.GetCurrent(); }
  virtual void SetLastCOI(const cVector3& coi) { mLastCOI = coi; }
  virtual void SetOffset(const cVector3& offset) { mOffset = offset; }

  float GetYaw() const { return mfYaw; }
  float GetPitch() const { return mfPitch; }
  const cVector3& GetOffset() const { return mOffset; }
  const cVector3& GetLastCOI() const { return mLastCOI; }
  const cJQSmoothedVector3& COI() const { return mCOI; }
  float GetNearClip() const { return mfNearClip; }
  float GetFarClip() const { return mfFarClip; }

 protected:
  ~cKVMouseCameraController() override = default;
  void StartDrag(sint32 x, sint32 y);

  cVector3 mLastCOI;
  cVector3 mOffset;
  sint32 mnDragStartX = 0, mnDragStartY = 0;
  cJQSmoothedVector3 mCOI;
  float mfYaw = 0.0f;
  float mfPitch = 0.0f;
  float mfYawAtStart = 0.0f, mfPitchAtStart = 0.0f;
  cVector3 mOffsetAtStart;
  float mfFieldOfViewDegrees = 60.0f;
  float mfNearClip = 1.0f, mfFarClip = 100.0f;
};

class cKVMayaCameraController final : public cKVMouseCameraController {
 public:
  const cAttributeInfoTable& GetAttributeInfoTable() override { return KVMayaCameraInfoTable(); }
  // Zoom drags follow the horizontal movement from their own start; "Reset"
  // resets the angles; the rest is the mouse camera's.
  bool HandleQuery(uint32 id, uintptr_t p1, cAttributeValue* value) override;
  void SetInputBinder(cIJQMouseGestureBinder* binder) override;

 private:
  ~cKVMayaCameraController() override = default;

  sint32 mnZoomStartX = 0, mnZoomStartY = 0;
  cVector3 mOffsetAtZoomStart;
};

// The class factories: a new controller (count 0).
cIJQUnknown* KVNewMouseCameraController();
cIJQUnknown* KVNewMayaCameraController();
