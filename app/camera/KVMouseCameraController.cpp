/*
 * Turns mouse drags into an orbit around a centre of interest and writes the resulting camera to
 * view 0 of a viewer. The state is a yaw and a pitch in half turns plus an offset in camera space,
 * whose y is the distance to the centre. A Start message records this state and the mouse
 * position; Continue messages rebuild the state from that record, so a Start has to come first.
 * Drags change only the state, and Update composes the transform from it. The second controller
 * reuses this with its own zoom drag, reset and bindings.
 */
#include "app/camera/KVMouseCameraController.h"

#include <algorithm>
#include <cmath>

#include "math/BoundingBox.h"
#include "scenegraph/nodes/SceneQueries.h"
#include "scenegraph/nodes/ViewerRefNode.h"

namespace {

// Half turns per pixel of a rotation drag; units per pixel of pan and zoom.
constexpr float kTurnPerPixel = 0.0025f;
constexpr float kUnitsPerPixel = 0.01f;
// Framing: 35 and 205 degrees in half turns, computed as the degrees were.
constexpr float kFramedPitch = 0.01745329f * 11.140845f;
constexpr float kFramedYaw = 0.01745329f * 65.253525f;
constexpr float kFramedDistanceFactor = 1.2f;

// The mouse position of a message, null for a value of another kind.
cJQGestureValue* Position(cAttributeValue* value) {
  return value && value->GetTypeId() == kTypeIdCameraValueMousePosition ? static_cast<cJQGestureValue*>(value)
                                                                        : nullptr;
}

// A mouse binding: the record's code is source + 9 x phase + 36 x modifier.
void BindMouse(cIJQMouseGestureBinder* binder, sint32 source, sint32 modifier, float scale, uint32 start, uint32 cont) {
  // Phase 1 starts a drag and phase 2 continues it: source 2 without modifier gives the codes 11
  // and 20, source 4 with modifier 4 gives 157 and 166.
  binder->BindGestureKey(sJQGestureKey{source, 1, modifier, scale, source + 9 + 36 * modifier}, start);
  binder->BindGestureKey(sJQGestureKey{source, 2, modifier, scale, source + 18 + 36 * modifier}, cont);
}

}  // namespace

cKVMouseCameraController::cKVMouseCameraController() {
  mCOI.SetSteps(10);
  mfFieldOfViewDegrees = 60.0f;
  mfNearClip = 1.0f;
  mfFarClip = 100.0f;
  ResetPosition();
}

// Yaw 1.275 is 229.5 degrees and pitch 0.145 is 26.1 degrees. The offset and the centre itself
// keep their values, so a reset turns the view without changing the distance.
void cKVMouseCameraController::ResetPosition() {
  mfYaw = 1.275f;
  mfPitch = 0.145f;
  mCOI.SetSteps(5);
  mCOI.SetMinChange(0.01f);
}

void cKVMouseCameraController::Configure(const cKVCameraDefinition& definition) {
  cKVCameraControllerBase::Configure(definition);
  // Just the first level of each clip list is used; an empty list keeps the earlier value.
  if (!definition.mNearClips.empty()) mfNearClip = definition.mNearClips.front();
  if (!definition.mFarClips.empty()) mfFarClip = definition.mFarClips.front();
}

void cKVMouseCameraController::Update(uint32 milliseconds, cViewerRefNode* viewer) {
  // Stepping comes before the reads below, so the transform uses this update's centre; it runs
  // even without a viewer, which keeps the glide going.
  mCOI.Step(milliseconds);
  mLastCOI = mCOI.GetCurrent();
  if (viewer && viewer->GetViewCount() >= 1) {
    const cQuaternion yaw = cQuaternion::FromAxisAngle(cVector3(0, 0, 1), -kJQPi * mfYaw);
    const cQuaternion pitch = cQuaternion::FromAxisAngle(cVector3(1, 0, 0), -kJQPi * mfPitch);
    // Pitch has to come before yaw: the tilt is about the camera's own x axis, then the turn is
    // about the world's z axis, which keeps the horizon level.
    cQuaternion orientation = pitch;
    orientation.Combine(yaw);
    // The camera looks along its +y axis, so the negated offset, once rotated, leads from the
    // centre back to the camera.
    cVector3 back = -mOffset;
    orientation.RotateVector(back);
    viewer->SetTransform(cRigidTransform(mCOI.GetCurrent() + back, orientation));
    viewer->SetViewFOV(0, mfFieldOfViewDegrees * kKVDegreesToRadians);
    viewer->SetViewNearFar(0, mfNearClip, mfFarClip);
  }
  NotifyViewerUpdated();
}

// Frames the whole scene, not just the viewer's own branch: a box of 3 x 4 x 12 has a diagonal of
// 13, giving a distance of 15.6. Any pan is dropped because x and z of the offset become 0.
void cKVMouseCameraController::SetViewer(cViewerRefNode* viewer) {
  if (!viewer) return;
  cCompositionTreeNode* root = viewer;
  while (root->GetParent()) root = root->GetParent();
  cBoundingBox box = cBoundingBox::Empty();
  AccumulateSceneBounds(box, 31, nullptr, root);
  cVector3 centre(0, 0, 0), size(1, 1, 1);
  // A box with min above max on some axis holds nothing; the unit size at the origin then stands
  // in, giving a distance of about 2.08.
  if (box.mvMin.x <= box.mvMax.x && box.mvMin.y <= box.mvMax.y && box.mvMin.z <= box.mvMax.z) {
    size = box.mvMax - box.mvMin;
    centre = box.mvMin + size * 0.5f;
  }
  // Current and target are set together so that the centre jumps to the scene instead of gliding
  // there.
  mCOI.SetCurrent(centre);
  mCOI.SetTarget(centre);
  mOffset = cVector3(0.0f, kFramedDistanceFactor * size.Length(), 0.0f);
  mfPitch = kFramedPitch;
  mfYaw = kFramedYaw;
}

// The look vector leads from the centre to the camera. With look (0, -10, 0) and a zero offset,
// both angles are 0 and the offset's y is 10, so Update puts the camera at the centre plus (0,
// -10, 0). A look of almost no length would divide by zero, so it falls back to the +y direction.
void cKVMouseCameraController::SetLookVector(const cVector3& look, const cVector3& offset) {
  const float n = look.Length();
  const cVector3 d = n > 1e-8f ? look * (-1.0f / n) : cVector3(0, 1, 0);
  // The clamp keeps rounding from pushing asin out of its range, which would give NaN. The factor
  // is -1/pi: it turns radians into half turns and undoes the negative sign Update applies.
  mfPitch = std::asin(std::clamp(d.z, -1.0f, 1.0f)) * -0.31830987f;
  mfYaw = std::atan2(-d.x, d.y) * -0.31830987f;
  mOffset = cVector3(offset.x, offset.y + n, offset.z);
  // The drag record is renewed too; otherwise a Continue message without a new Start would bring
  // back the old view.
  mfYawAtStart = mfYaw;
  mfPitchAtStart = mfPitch;
  mOffsetAtStart = mOffset;
}

void cKVMouseCameraController::StartDrag(sint32 x, sint32 y) {
  mfYawAtStart = mfYaw;
  mfPitchAtStart = mfPitch;
  mOffsetAtStart = mOffset;
  mnDragStartX = x;
  mnDragStartY = y;
}

bool cKVMouseCameraController::HandleQuery(uint32 id, uintptr_t p1, cAttributeValue* value) {
  cJQGestureValue* p = Position(value);
  switch (id) {
    case kMsgCameraStartRotMovement:
    case kMsgCameraStartTransMovement:
    case kMsgCameraStartZoomMovement:
      // A value of another kind leaves the switch and goes to the base class instead of being
      // taken.
      if (!p) break;
      StartDrag(p->mnFirst, p->mnSecond);
      return true;
    case kMsgCameraContinueRotMovement:
      if (!p) break;
      // Measured from the start of the drag, not from the last message, so rounding doesn't build
      // up: 100 pixels add 0.25 half turns, or 45 degrees.
      mfYaw = mfYawAtStart + static_cast<float>(p->mnFirst - mnDragStartX) * kTurnPerPixel;
      // The limits are straight up and straight down (90 degrees either way), so the view can't
      // tip over.
      mfPitch =
          std::clamp(mfPitchAtStart + static_cast<float>(p->mnSecond - mnDragStartY) * kTurnPerPixel, -0.5f, 0.5f);
      return true;
    case kMsgCameraContinueTransMovement:
      if (!p) break;
      mOffset = mOffsetAtStart + cVector3(static_cast<float>(p->mnFirst - mnDragStartX) * kUnitsPerPixel, 0.0f,
                                          -static_cast<float>(p->mnSecond - mnDragStartY) * kUnitsPerPixel);
      return true;
    case kMsgCameraContinueZoomMovement:
      if (!p) break;
      // The whole starting offset is restored first, so a zoom keeps the pan; moving 100 pixels
      // towards larger y then shortens the distance by 1 unit.
      mOffset = mOffsetAtStart;
      mOffset.y -= static_cast<float>(p->mnSecond - mnDragStartY) * kUnitsPerPixel;
      return true;
    default:
      break;
  }
  return cKVCameraControllerBase::HandleQuery(id, p1, value);
}

void cKVMouseCameraController::SetInputBinder(cIJQMouseGestureBinder* binder) {
  if (!binder) return;
  // Each Start is paired with its Continue under the same source and modifier, since Continue
  // reads what Start recorded.
  BindMouse(binder, 0, 0, 1.0f, kMsgCameraStartRotMovement, kMsgCameraContinueRotMovement);
  BindMouse(binder, 0, 1, 1.0f, kMsgCameraStartZoomMovement, kMsgCameraContinueZoomMovement);
  BindMouse(binder, 0, 2, 1.0f, kMsgCameraStartTransMovement, kMsgCameraContinueTransMovement);
  BindMouse(binder, 2, 0, 1.0f, kMsgCameraStartTransMovement, kMsgCameraContinueTransMovement);
  BindMouse(binder, 4, 0, -0.5f, kMsgCameraStartZoomMovement, kMsgCameraContinueZoomMovement);
  BindMouse(binder, 4, 4, -1.0f, kMsgCameraStartZoomMovement, kMsgCameraContinueZoomMovement);
}

// ---------------------------------------------------------------- Maya

bool cKVMayaCameraController::HandleQuery(uint32 id, uintptr_t p1, cAttributeValue* value) {
  cJQGestureValue* p = Position(value);
  switch (id) {
    // Zoom here follows horizontal movement and has its own start record, apart from the one
    // StartDrag fills: 50 pixels towards larger x shorten the distance by 0.5.
    case kMsgCameraStartZoomMovement:
      if (!p) break;
      mnZoomStartX = p->mnFirst;
      mnZoomStartY = p->mnSecond;
      mOffsetAtZoomStart = mOffset;
      return true;
    case kMsgCameraContinueZoomMovement:
      if (!p) break;
      mOffset = mOffsetAtZoomStart;
      mOffset.y -= static_cast<float>(p->mnFirst - mnZoomStartX) * kUnitsPerPixel;
      return true;
    // Needs no mouse position, so the value's kind isn't checked.
    case kMsgCameraReset:
      ResetPosition();
      return true;
    default:
      return cKVMouseCameraController::HandleQuery(id, p1, value);
  }
  // Reached just by zoom messages with a wrong value; they skip the parent's zoom handling and go
  // straight to the base.
  return cKVCameraControllerBase::HandleQuery(id, p1, value);
}

// Doesn't call the parent's version, so these bindings replace the parent's set rather than add to
// it.
void cKVMayaCameraController::SetInputBinder(cIJQMouseGestureBinder* binder) {
  if (!binder) return;
  BindMouse(binder, 0, 4, 1.0f, kMsgCameraStartRotMovement, kMsgCameraContinueRotMovement);
  BindMouse(binder, 5, 4, 1.0f, kMsgCameraStartZoomMovement, kMsgCameraContinueZoomMovement);
  BindMouse(binder, 2, 4, 1.0f, kMsgCameraStartTransMovement, kMsgCameraContinueTransMovement);
  binder->BindEvent(70, 0, 2, kMsgCameraReset, nullptr);
}

cIJQUnknown* KVNewMouseCameraController() { return static_cast<cIKVCameraController*>(new cKVMouseCameraController()); }

cIJQUnknown* KVNewMayaCameraController() { return static_cast<cIKVCameraController*>(new cKVMayaCameraController()); }
