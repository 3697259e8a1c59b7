/*
 * Builds the message tables of the camera controllers and supplies the behaviour they share. Each
 * table is made on its first request, which also enters its messages in the program-wide registry.
 * A controller using the base's activation listens for the types in mMessageTypes from
 * Activate(true) until Activate(false) or Shutdown, so the set has to be filled beforehand.
 * Parameters come from the camera's definition and are found by the same name hash that the script
 * command "setparam" stores them under.
 */
#include "app/camera/KVCameraControllerBase.h"

#include "framework/util/JQHash.h"

namespace {

// An entry that gives no count and size gets 1 and 4; "ViewerUpdated" and "MouseEvent" pass their
// own.
constexpr cAttributeInfo Message(uint32 id, const char* name, uint32 valueType, uint32 count = 1,
                                 uint32 size = 4) {
  return {id, name, 1, valueType, count, size};
}

// The messages every controller class declares.
constexpr cAttributeInfo kCommonMessages[] = {
    Message(kMsgCameraZoomIn, "ZoomIn", kTypeIdCameraValueNone),
    Message(kMsgCameraZoomOut, "ZoomOut", kTypeIdCameraValueNone),
    Message(kMsgCameraRotateLeft, "RotateLeft", kTypeIdCameraValueNone),
    Message(kMsgCameraRotateRight, "RotateRight", kTypeIdCameraValueNone),
    Message(kMsgCameraMoveTo, "MoveTo", kTypeIdCameraValueFloat3),
    Message(kMsgCameraMoveToImmediateAndStopMotion, "MoveToImmediateAndStopMotion", kTypeIdCameraValueFloat3),
    Message(kMsgCameraMoveToRelative, "MoveToRelative", kTypeIdCameraValueFloat3),
    Message(kMsgCameraOrient, "Orient", kTypeIdCameraValueQuaternion),
    Message(kMsgCameraOrientRelative, "OrientRelative", kTypeIdCameraValueQuaternion),
    Message(kMsgCameraStartHeadingRelative, "StartHeadingRelative", kTypeIdCameraValueFloat),
    Message(kMsgCameraContHeadingRelative, "ContHeadingRelative", kTypeIdCameraValueFloat),
    Message(kMsgViewerUpdated, "ViewerUpdated", kTypeIdCameraValueNone, 2, 12),
};

// The six mouse movements of the game, mouse and Maya controllers.
constexpr cAttributeInfo kMovementMessages[] = {
    Message(kMsgCameraStartTransMovement, "StartTransMovement", kTypeIdCameraValueMousePosition),
    Message(kMsgCameraContinueTransMovement, "ContinueTransMovement", kTypeIdCameraValueMousePosition),
    Message(kMsgCameraStartZoomMovement, "StartZoomMovement", kTypeIdCameraValueMousePosition),
    Message(kMsgCameraContinueZoomMovement, "ContinueZoomMovement", kTypeIdCameraValueMousePosition),
    Message(kMsgCameraStartRotMovement, "StartRotMovement", kTypeIdCameraValueMousePosition),
    Message(kMsgCameraContinueRotMovement, "ContinueRotMovement", kTypeIdCameraValueMousePosition),
};

// The game controller's own.
constexpr cAttributeInfo kGameMessages[] = {
    Message(kMsgCameraAxis1, "Axis1", kTypeIdCameraValueFloat),
    Message(kMsgCameraAxis2, "Axis2", kTypeIdCameraValueFloat),
    Message(kMsgCameraAxis7, "Axis7", kTypeIdCameraValueFloat),
    Message(kMsgCameraEndRotMovement, "EndRotMovement", kTypeIdCameraValueNone),
    Message(kMsgCameraZoomInMax, "ZoomInMax", kTypeIdCameraValueNone),
    Message(kMsgCameraZoomOutMax, "ZoomOutMax", kTypeIdCameraValueNone),
    Message(kMsgCameraSavePosition, "SavePosition", kTypeIdCameraValueInteger),
    Message(kMsgCameraRestorePosition, "RestorePosition", kTypeIdCameraValueInteger),
    Message(kMsgCameraRestorePositionWithoutInterpolation, "RestorePositionWithoutInterpolation",
            kTypeIdCameraValueInteger),
};

// Kept apart from the groups because the mouse and Maya tables use it but the game table does not.
constexpr cAttributeInfo kMouseEventMessage =
    Message(kMsgCameraMouseEvent, "MouseEvent", kTypeIdCameraValueMouseEvent, 2, 8);
constexpr cAttributeInfo kResetMessage = Message(kMsgCameraReset, "Reset", kTypeIdCameraValueNone);

// A class table: the framework's base table (taken before any camera
// message enters the registry), then the groups, each message also entered
// in the registry.
template <class... tGroups>
cAttributeInfoTable BuildTable(const tGroups&... groups) {
  cAttributeInfoTable table(JQAttributeObjectInfoTable(), {});
  // Generic because the groups are arrays of different lengths and so of different types. The
  // comma fold below runs them from left to right, so entries go in by group and, within a group,
  // in array order.
  auto enter = [&table](const auto& group) {
    for (const cAttributeInfo& info : group) {
      cJQAttributeInfoRegistry::Get(info.id, info);
      table.Enter(info);
    }
  };
  (enter(groups), ...);
  return table;
}

// Names an array type so that a braced temporary can be passed as a group; from a bare braced list
// the template could not deduce its parameter.
template <size_t N>
using tGroup = cAttributeInfo[N];

}  // namespace

const cAttributeInfoTable& KVCameraCommonInfoTable() {
  // A local static is initialised once, even when several threads ask at the same time, and later
  // calls return the same table.
  static const cAttributeInfoTable table = BuildTable(kCommonMessages);
  return table;
}

const cAttributeInfoTable& KVGameCameraInfoTable() {
  static const cAttributeInfoTable table = BuildTable(kCommonMessages, kMovementMessages, kGameMessages);
  return table;
}

const cAttributeInfoTable& KVMouseCameraInfoTable() {
  static const cAttributeInfoTable table = BuildTable(kCommonMessages, kMovementMessages, tGroup<1>{kMouseEventMessage});
  return table;
}

const cAttributeInfoTable& KVMayaCameraInfoTable() {
  static const cAttributeInfoTable table =
      BuildTable(kCommonMessages, kMovementMessages, tGroup<2>{kMouseEventMessage, kResetMessage});
  return table;
}

// ---------------------------------------------------------------- controller base

bool cKVCameraControllerBase::QueryInterface(uint32 iid, void** out) {
  if (!out) return false;
  if (iid == kIIDKVCameraController) {
    *out = static_cast<cIKVCameraController*>(this);
    AddRef();
    return true;
  }
  // These ids go to the attribute object because the class has several bases, and the pointer
  // handed out must be that of the base which belongs to the id.
  if (iid == kIIDJQUnknown || iid == kIIDJQAttributeObject || iid == kIIDJQAttributeObjectNoRef)
    return cJQAttributeObject::QueryInterface(iid, out);
  return false;
}

void cKVCameraControllerBase::SetOrientation(const cQuaternion& orientation) {
  cQuaternion q = orientation;
  // q and -q are the same rotation. Keeping the sign near the previous value avoids a jump between
  // stored quaternions and the long way round when blending. With (0, 0, 0, 1) stored, a new (0,
  // 0, 0, -1) has the dot product -1 and is stored as (0, 0, 0, 1).
  if (cQuaternion::Dot(q, mOrientation) < 0.0f) q = {-q.x, -q.y, -q.z, -q.w};
  mOrientation = q;
}

bool cKVCameraControllerBase::Shutdown() {
  // Run without asking whether the camera is active: the message server's reference would
  // otherwise keep a listening controller alive.
  JQRemoveListenerTypes(mMessageTypes, this);
  return true;
}

void cKVCameraControllerBase::SetManager(cIKVCameraManager* manager) {
  // Setting the same manager again leaves its reference count untouched.
  if (mpManager.get() != manager) mpManager = manager;
}

void cKVCameraControllerBase::Activate(bool active, cViewerRefNode*) {
  if (active)
    JQAddListenerTypes(mMessageTypes, this);
  else
    JQRemoveListenerTypes(mMessageTypes, this);
}

void cKVCameraControllerBase::ResetPosition() {
  mPosition = cVector3(0.0f, 0.0f, 0.0f);
  // Assigned directly, not through SetOrientation, which would store the identity as (0, 0, 0, -1)
  // if the old w were negative.
  mOrientation = cQuaternion(0.0f, 0.0f, 0.0f, 1.0f);
}

void cKVCameraControllerBase::SetInputBinder(cIJQMouseGestureBinder* binder) {
  if (!binder) return;
  // One key starts a rotation and the other continues it. A controller that overrides this without
  // calling the base gets neither binding, as the animated one does.
  binder->BindGestureKey(sJQGestureKey{0, 1, 0, 1.0f, 9}, kMsgCameraStartRotMovement);
  binder->BindGestureKey(sJQGestureKey{0, 2, 0, 1.0f, 18}, kMsgCameraContinueRotMovement);
}

bool cKVCameraControllerBase::HasParameter(const char* name) {
  return name && mParameters.count(HashStringCRC32(name, true)) != 0;
}

bool cKVCameraControllerBase::GetParameter(const char* name, float* out) {
  if (!name) return false;
  auto it = mParameters.find(HashStringCRC32(name, true));
  if (it == mParameters.end()) return false;
  // `out` may be null, which makes the call a plain test for the name. When the name is missing,
  // `*out` keeps its value, so a caller can set a default beforehand.
  if (out) *out = it->second;
  return true;
}

// The base's Update consists of this call, so it sends the notice each time, whether or not the
// position or orientation changed.
void cKVCameraControllerBase::NotifyViewerUpdated() {
  cAttributeValueNone none(kTypeIdCameraValueNone);
  SendEvent(kMsgViewerUpdated, 0, &none);
}
