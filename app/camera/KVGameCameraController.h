#pragma once
// The game-style camera (types "SmoothQels1", "Neighborhood", "Live" and
// "Build"): an orbiting camera that looks down at a centre of interest (COI)
// on the ground from a heading, at one of a list of zoom distances, with a
// pitch that follows the zoom level. Every change glides through smoothed
// values. Keyboard, wheel, drag and axis messages drive it; it can follow a
// subject node, keeps seven saved positions, writes and reads its state and
// can derive its state from an existing camera transform.
#include <string>
#include <vector>

#include "app/camera/KVCameraControllerBase.h"
#include "common/services/KVEffectsSystem.h"
#include "framework/core/JQWinMsgHandler.h"
#include "framework/util/JQSmoothed.h"
#include "scenegraph/nodes/ShapeRefNode.h"

// The smoothed vector over the math module's vector.
using cJQSmoothedVector3 = cJQSmoothedVector3T<cVector3>;

// The identity query: answered with the controller object itself.
constexpr uint32 kIIDKVGameCameraControllerObject = 0x4DDFFA06;

// Notices the controller posts to the object-message server (no data).
constexpr uint32 kMsgCameraTransformChanged = 0xAD07F2CE;
constexpr uint32 kMsgCameraPositionSaved = 0xED5059D3;

// The window manager's value messages around its input dispatch; while one
// runs the camera cancels its keyboard motion.
constexpr uint32 kMsgWinDispatchBegin = 0x62BA7B42;
constexpr uint32 kMsgWinDispatchEnd = 0x62BA7B43;

// The camera key actions (message types on the object-message server while
// the camera is current; the first data word is a count).
namespace nKVCameraKey {
constexpr uint32 kZoomIn = 0xCCA298C4;
constexpr uint32 kZoomOut = 0x2CA298E9;
constexpr uint32 kZoomInStart = 0x6D41F7AB;
constexpr uint32 kZoomOutStart = 0xAD41F8D8;
constexpr uint32 kZoomStop1 = 0xED409660;
constexpr uint32 kZoomStop2 = 0xED40965A;
constexpr uint32 kRotateLeftStart = 0x4CA2991E;
constexpr uint32 kRotateRightStart = 0x0CA29915;
constexpr uint32 kRotateLeftStop = 0x4CA2991F;
constexpr uint32 kRotateRightStop = 0x0CA29916;
constexpr uint32 kPanRightStart = 0x8CA29985;
constexpr uint32 kPanLeftStart = 0x4CA2994F;
constexpr uint32 kPanRightStop = 0x8CA29986;
constexpr uint32 kPanLeftStop = 0x4CA29940;
constexpr uint32 kPanForwardStart = 0x2CA299BD;
constexpr uint32 kPanBackStart = 0xACA299BB;
constexpr uint32 kPanForwardStop = 0x2CA299BE;
constexpr uint32 kPanBackStop = 0xACA299BC;
constexpr uint32 kSavePosition = 0xACA2982A;
constexpr uint32 kRestorePosition = 0xCCA29895;
constexpr uint32 kRestorePositionNow = 0x6DD2FA03;
constexpr uint32 kUnused1 = 0xCCA2977C;
constexpr uint32 kUnused2 = 0x2CA2978B;
}  // namespace nKVCameraKey

// One saved position: 64 bytes in this order (the layout RestoreState takes).
struct sKVCameraPosition {
  uint8 valid = 0;
  sint32 zoomIndex = 0;
  uint8 freeZoom = 0;
  float distance = 0.0f;
  sint32 orientationIndex = 0;
  uint8 freeOrientation = 0;
  float heading = 0.0f;
  float nearClip = 0.0f;
  float farClip = 0.0f;
  float fieldOfView = 0.0f;
  float pitchBlend = 0.0f;
  float coi[3] = {0.0f, 0.0f, 0.0f};
  uint32 reserved[2] = {0, 0};
};
static_assert(sizeof(sKVCameraPosition) == 64, "a saved position is 64 bytes");

constexpr uint32 kKVSavedPositionCount = 7;

class cIKVGameCameraController : public cIJQUnknown {
 public:
  virtual void SetTracking(bool on) = 0;
  virtual void SetUsePitchTables(bool on) = 0;
  // Holds the node; null clears the subject.
  virtual void SetSubject(cCompositionTreeNode* subject, const char* name, sint32 maskBit) = 0;
  virtual void SetSubjectOffset(const cVector3& offset) = 0;
  // Distances farthest first; fields of view in radians.
  virtual void SetZoomLevels(const std::vector<float>& distances, const std::vector<float>& fieldsOfView) = 0;
  virtual void SetZoomIndex(sint32 index) = 0;
  virtual void SetClipTables(const std::vector<float>& nearClips, const std::vector<float>& farClips) = 0;
  // Degrees, stored as radians.
  virtual void SetPitchTables(const std::vector<float>& minPitches, const std::vector<float>& maxPitches) = 0;
  virtual void SetSlope(float slope) = 0;
  virtual void SetWheelFactor(float factor) = 0;
  virtual void SetOrientations(const std::vector<float>& headings) = 0;
  virtual void SetOrientationIndex(sint32 index) = 0;
  virtual void SetSmoothing(uint32 steps) = 0;
  virtual void SetHeadingSmoothing(uint32 steps) = 0;
  virtual void SetConstraint(float a, float b, float c, float d) = 0;
  virtual void TakeOverView(cViewerRefNode* viewer) = 0;
  virtual bool IsTracking() = 0;
  virtual bool GetUsePitchTables() = 0;
  virtual float GetZoomFraction() = 0;
  virtual bool GetZoomRange(float& nearest, float& farthest) = 0;
  virtual sint32 GetZoomLevelCount() = 0;
  virtual void GetTargetCOI(cVector3& out) = 0;
  virtual void GetCurrentCOI(cVector3& out) = 0;
  virtual float GetTargetHeading() = 0;
  virtual float GetCurrentHeading() = 0;
  virtual float GetCurrentDistance() = 0;
  virtual float GetCurrentNearClip() = 0;
  virtual float GetCurrentFarClip() = 0;
  virtual void ApplyTransform(cViewerRefNode* viewer, const cVector3& position, const cQuaternion& orientation) = 0;
  virtual const sKVCameraPosition& CaptureState() = 0;
  virtual void RestoreState(const sKVCameraPosition& record) = 0;

 protected:
  ~cIKVGameCameraController() = default;
};

class cKVGameCameraController : public cKVCameraControllerBase,
                                public cIKVGameCameraController,
                                public cIJQValueMessageListener,
                                public cIJQWinMsgHandler {
 public:
  cKVGameCameraController();

  // kIIDKVGameCameraController, kIIDJQWinMsgHandler, the identity query
  // (the object itself), then the base's ids.
  bool QueryInterface(uint32 iid, void** out) override;
  uint32 AddRef() override { return cKVCameraControllerBase::AddRef(); }
  uint32 Release() override { return cKVCameraControllerBase::Release(); }
  const cAttributeInfoTable& GetAttributeInfoTable() override { return KVGameCameraInfoTable(); }

  // The camera messages (values checked by kind; a wrong kind is not taken).
  bool HandleQuery(uint32 id, uintptr_t p1, cAttributeValue* value) override;
  // The camera key actions.
  bool DoMessage(cIJQMessage* message) override;
  // The dispatch notices, as value messages and as window messages.
  bool DoMessage(cJQValueMessage* message) override;
  bool ProcessMessage(cJQWinMessage* message) override;

  // cIKVCameraController.
  bool Init() override;
  bool Shutdown() override;
  void Configure(const cKVCameraDefinition& definition) override;
  void Activate(bool active, cViewerRefNode* viewer) override;
  void SetWindowActive(bool active) override;
  void ResetPosition() override;
  void SetViewer(cViewerRefNode* viewer) override;
  void Update(uint32 milliseconds, cViewerRefNode* viewer) override;
  // False when the stream refused a write.
  bool SaveState(cJQOStream& stream) override;
  // Reads the whole state first: a stream that ends early (or fails) gives
  // false and changes nothing.
  bool LoadState(cJQIStream& stream) override;
  void SetInputBinder(cIJQMouseGestureBinder* binder) override;
  float GetFieldOfView() override { return mFieldOfView.GetCurrent(); }

  // cIKVGameCameraController.
  void SetTracking(bool on) override;
  void SetUsePitchTables(bool on) override { mbUsePitchTables = on; }
  void SetSubject(cCompositionTreeNode* subject, const char* name, sint32 maskBit) override;
  void SetSubjectOffset(const cVector3& offset) override { mSubjectOffset = offset; }
  void SetZoomLevels(const std::vector<float>& distances, const std::vector<float>& fieldsOfView) override;
  void SetZoomIndex(sint32 index) override;
  void SetClipTables(const std::vector<float>& nearClips, const std::vector<float>& farClips) override;
  void SetPitchTables(const std::vector<float>& minPitches, const std::vector<float>& maxPitches) override;
  void SetSlope(float slope) override { mfSlope = slope; }
  void SetWheelFactor(float factor) override { mfWheelFactor = factor; }
  void SetOrientations(const std::vector<float>& headings) override { mOrientations = headings; }
  void SetOrientationIndex(sint32 index) override;
  void SetSmoothing(uint32 steps) override;
  void SetHeadingSmoothing(uint32 steps) override { mHeading.SetSteps(steps); }
  void SetConstraint(float a, float b, float c, float d) override;
  void TakeOverView(cViewerRefNode* viewer) override;
  bool IsTracking() override { return mbTracking; }
  bool GetUsePitchTables() override { return mbUsePitchTables; }
  float GetZoomFraction() override;
  bool GetZoomRange(float& nearest, float& farthest) override;
  sint32 GetZoomLevelCount() override { return static_cast<sint32>(mZoomDistances.size()); }
  void GetTargetCOI(cVector3& out) override { out = mCOI.GetTarget(); }
  void GetCurrentCOI(cVector3& out) override { out = mCOI.GetCurrent(); }
  float GetTargetHeading() override { return mHeading.GetTarget(); }
  float GetCurrentHeading() override { return mHeading.GetCurrent(); }
  float GetCurrentDistance() override { return mDistance.GetCurrent(); }
  float GetCurrentNearClip() override { return mNearClip.GetCurrent(); }
  float GetCurrentFarClip() override { return mFarClip.GetCurrent(); }
  void ApplyTransform(cViewerRefNode* viewer, const cVector3& position, const cQuaternion& orientation) override;
  const sKVCameraPosition& CaptureState() override;
  void RestoreState(const sKVCameraPosition& record) override;

  // The class's own operations.
  virtual void SetTargetCOI(const cVector3& coi) { mCOI.SetTarget(coi); }
  virtual void ApplyVelocity(uint32 milliseconds, cViewerRefNode* viewer);
  // Every smoothed camera value at its target.
  virtual void SnapAll();
  // Indices outside 0 to 6 are ignored; restoring an invalid record does
  // nothing.
  virtual void SavePosition(sint32 index);
  virtual void RestorePosition(sint32 index);
  // From another game controller (found by the identity query); nothing for
  // another kind of object.
  virtual void CopyStateFrom(cIJQUnknown* other);
  // The zoom levels around a distance: lower and upper level and the
  // fraction between them (0, 0, 0 with fewer than two levels).
  virtual void ZoomPosition(sint32& lower, sint32& upper, float& fraction, float distance);
  // The distance limited to [last, first] zoom distance (unchanged without
  // levels).
  virtual float ClampDistance(float distance);
  virtual void BeforeSmoothing() {}
  virtual void ComputeTransform(cVector3& position, cQuaternion& orientation, float distance, bool useCurrent);

  // State for callers and tests.
  sint32 GetZoomIndex() const { return mnZoomIndex; }
  sint32 GetOrientationIndex() const { return mnOrientationIndex; }
  bool IsFreeZoom() const { return mbFreeZoom; }
  bool IsFreeOrientation() const { return mbFreeOrientation; }
  bool IsFramed() const { return mbFramed; }
  float GetSlope() const { return mfSlope; }
  float GetWheelFactor() const { return mfWheelFactor; }
  float GetDeadZone() const { return mfDeadZone; }
  const cVector3& GetVelocity() const { return mVelocity; }
  const std::vector<float>& GetConstraint() const { return mConstraint; }
  const sKVCameraPosition& GetSavedPosition(uint32 index) const { return mSaved[index < 7 ? index : 0]; }
  const cJQSmoothedAngle& Heading() const { return mHeading; }
  const cJQSmoothedFloat& Distance() const { return mDistance; }
  const cJQSmoothedFloat& NearClip() const { return mNearClip; }
  const cJQSmoothedFloat& FarClip() const { return mFarClip; }
  const cJQSmoothedFloat& FieldOfView() const { return mFieldOfView; }
  const cJQSmoothedFloat& PitchBlend() const { return mPitchBlend; }
  const cJQSmoothedVector3& COI() const { return mCOI; }
  const cJQSmoothedFloat& KeyRotation() const { return mKeyRotation; }
  const cJQSmoothedFloat& KeyZoom() const { return mKeyZoom; }
  const cJQSmoothedVector3& KeyTranslation() const { return mKeyTranslation; }
  cShapeRefNode* GetCOIMarker() const { return mpCOIMarker.get(); }
  cIKVEffectsSystem* GetEffectsSystem() const { return mpEffects.get(); }

 protected:
  ~cKVGameCameraController() override;

 private:
  // The message handlers of the Algorithms.
  void ContinueZoomMovement(sint32 y);
  void ContinueRotMovement(sint32 dx, sint32 dy);
  void AxisMove(float value, bool forward);
  void MoveToRelative(const cVector3& offset);
  void TrackSubject(cViewerRefNode* viewer);
  // Keyboard rotation, zoom and pan stopped, the velocity cleared.
  void StopKeyboardMotion();
  // The first level whose distance the given one reaches (below the last),
  // else the last; 0 without levels.
  sint32 LevelOfDistance(float distance) const;
  // The distance of the current level and the slot of the current
  // orientation, read within the lists (which a caller may have shortened
  // since the index was set); both lists must not be empty.
  float LevelDistance() const;
  size_t OrientationSlot() const;
  // The manager's viewer (null without a manager or viewer).
  cViewerRefNode* ManagerViewer();
  void RemoveCOIMarker();

  std::vector<float> mConstraint;
  sint32 mnZoomIndex = 0;
  float mfFreeDistance = 0.0f;
  std::vector<float> mZoomDistances;
  std::vector<float> mNearClips, mFarClips;
  std::vector<float> mMinPitches, mMaxPitches;
  float mfSlope = 0.0f;
  float mfWheelFactor = 0.0f;
  cJQSmoothedAngle mHeading;
  cJQSmoothedFloat mDistance;
  cJQSmoothedFloat mNearClip;
  cJQSmoothedFloat mFarClip;
  cJQSmoothedFloat mFieldOfView;
  cJQSmoothedFloat mPitchBlend;
  cJQSmoothedVector3 mCOI;
  cJQRefPtr<cShapeRefNode> mpCOIMarker;
  std::vector<float> mZoomFovs;
  std::vector<float> mOrientations;
  sint32 mnOrientationIndex = 0;
  cVector3 mVelocity;
  uint32 mnCOILead = 0;
  float mfAxisRepeat = 0.0f;
  cJQRefPtr<cCompositionTreeNode> mpSubject;
  cJQRefPtr<cCompositionTreeNode> mpTrackedNode;
  std::string msSubjectName;
  sint32 mnSubjectMaskBit = 0;
  cVector3 mSubjectOffset;
  cQuaternion mRoll = cQuaternion::Identity();
  float mfHeadingOffset = 0.0f;
  bool mbFreeZoom = false;
  bool mbFreeOrientation = false;
  bool mbTracking = false;
  bool mbFramed = false;
  bool mbUsePitchTables = true;
  bool mbInputDispatchActive = false;
  sint32 mnZoomDragY = 0;
  cJQSmoothedFloat mKeyRotation;
  cJQSmoothedFloat mKeyZoom;
  cJQSmoothedVector3 mKeyTranslation;
  float mfKeyboardRotationSpeed = 0.0f;
  float mfKeyboardZoomSpeed = 0.0f;
  float mfKeyboardZoomScale = 0.0f;
  float mfKeyboardTranslationSpeed = 0.0f;
  sKVCameraPosition mSaved[kKVSavedPositionCount];
  cJQRefPtr<cIKVEffectsSystem> mpEffects;
  float mfDeadZone = 0.0f;
  bool mbValueListening = false;
};

// The class factory: a new controller (count 0).
cIJQUnknown* KVNewGameCameraController();
