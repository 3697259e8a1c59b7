/*
 * Turns zoom levels, orientations, a centre of interest and a pitch blend into the viewer's
 * transform, clip planes and field of view. Bound keys and gestures arrive in HandleQuery and key
 * actions in DoMessage; both set targets or speeds, which Update steps toward with smoothing
 * before ComputeTransform reads them. The flags mbFreeZoom and mbFreeOrientation decide whether
 * distance and heading follow the tables or a value in between, and choosing a level or an
 * orientation clears its flag. ResetPosition supplies the defaults, Configure lays the script's
 * settings over them, and SetViewer frames the scene. Slot 0 of the saved positions doubles as the
 * carrier for the state streams.
 */
#include "app/camera/KVGameCameraController.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>

#include "framework/core/JQCOM.h"
#include "framework/core/JQMessage.h"
#include "framework/core/JQSystemService.h"
#include "framework/core/JQValueMessage.h"
#include "framework/util/JQAny.h"
#include "framework/util/JQPropertyMap.h"
#include "framework/util/JQPropertyService.h"
#include "framework/util/JQStream.h"
#include "math/BoundingBox.h"
#include "persist/KVCommonSystemIf.h"
#include "scenegraph/core/SGNodeSearch.h"
#include "scenegraph/core/SGTransformNode.h"
#include "scenegraph/nodes/PreviewMeshes.h"
#include "scenegraph/nodes/SceneQueries.h"
#include "scenegraph/nodes/Shape.h"
#include "scenegraph/nodes/ViewerRefNode.h"

namespace {

constexpr float kPi = 3.14159265f;
constexpr float kHalfPi = 1.5707964f;
constexpr float kRadians = kKVDegreesToRadians;

// The defaults of ResetPosition.
const std::vector<float>& DefaultZoomDistances() {
  // Farthest first. The level search and the clamping rely on distances that fall from front to
  // back, so a higher zoom index means a closer camera.
  static const std::vector<float> values{56.0f, 40.0f, 20.0f, 15.0f, 10.0f};
  return values;
}
const std::vector<float>& DefaultZoomFovs() {
  // One entry for each default distance; Update reads the table only when the two counts agree.
  static const std::vector<float> values{32.2f * kRadians, 28.6f * kRadians, 23.0f * kRadians, 22.3f * kRadians,
                                         21.8f * kRadians};
  return values;
}
const std::vector<float>& DefaultOrientations() {
  // Ascending, 45 degrees apart. The search in ContinueRotMovement depends on the ascending order.
  static const std::vector<float> values{10.0f * kRadians,  55.0f * kRadians,  100.0f * kRadians, 145.0f * kRadians,
                                         190.0f * kRadians, 235.0f * kRadians, 280.0f * kRadians, 325.0f * kRadians};
  return values;
}

// The camera key actions the controller listens for while current.
constexpr uint32 kKeyActions[] = {
    nKVCameraKey::kZoomIn,          nKVCameraKey::kZoomOut,          nKVCameraKey::kZoomInStart,
    nKVCameraKey::kZoomOutStart,    nKVCameraKey::kZoomStop1,        nKVCameraKey::kZoomStop2,
    nKVCameraKey::kRotateLeftStart, nKVCameraKey::kRotateRightStart, nKVCameraKey::kRotateLeftStop,
    nKVCameraKey::kRotateRightStop, nKVCameraKey::kPanRightStart,    nKVCameraKey::kPanLeftStart,
    nKVCameraKey::kPanRightStop,    nKVCameraKey::kPanLeftStop,      nKVCameraKey::kPanForwardStart,
    nKVCameraKey::kPanBackStart,    nKVCameraKey::kPanForwardStop,   nKVCameraKey::kPanBackStop,
    nKVCameraKey::kSavePosition,    nKVCameraKey::kRestorePosition,  nKVCameraKey::kRestorePositionNow,
    nKVCameraKey::kUnused1,         nKVCameraKey::kUnused2,
};

// The key codes of the digit keys 4 to 9 address saved positions 1 to 6.
constexpr sint32 kSavedPositionKeyBase = 51;

// NaN fails both comparisons and comes back unchanged, so callers that may meet one test for it
// themselves.
float Clamp(float v, float lo, float hi) { return v < lo ? lo : (v > hi ? hi : v); }

// A float truncated toward zero to a whole number, held to the range of
// sint32 (NaN gives 0). The keyboard speeds come from the camera script and
// may lie beyond that range, where a plain conversion is undefined.
sint32 TruncateToInt(float v) {
  // NaN is the one value that is not equal to itself.
  if (!(v == v)) return 0;
  // This is 2 to the power of 31, one more than the largest sint32, which a float cannot hold
  // exactly; hence the comparison includes the bound.
  if (v >= 2147483648.0f) return std::numeric_limits<sint32>::max();
  if (v <= -2147483648.0f) return std::numeric_limits<sint32>::min();
  return static_cast<sint32>(v);
}

// The quaternion components compared as ordered float keys, 31 apart at
// most; a quaternion equals its negation.
bool SameVector(const cVector3& a, const cVector3& b) {
  return MathFloatNearlyEqual(a.x, b.x) && MathFloatNearlyEqual(a.y, b.y) && MathFloatNearlyEqual(a.z, b.z);
}
bool SameRotation(const cQuaternion& a, const cQuaternion& b) {
  // Both signs are tried because q and -q describe the same rotation.
  auto same = [](const cQuaternion& p, const cQuaternion& q) {
    return MathFloatNearlyEqual(p.x, q.x) && MathFloatNearlyEqual(p.y, q.y) && MathFloatNearlyEqual(p.z, q.z) &&
           MathFloatNearlyEqual(p.w, q.w);
  };
  return same(a, b) || same(a, cQuaternion(-b.x, -b.y, -b.z, -b.w));
}

// The notice carries nothing but its type, and without a message server it is silently dropped.
void PostNotice(uint32 type) {
  cIJQMessageServer* server = JQGetMessageServer();
  if (!server) return;
  cJQRefPtr<cJQMessage> message(JQNewMessage());
  message->SetType(type);
  server->Post(message.get(), false);
}

cCompositionTreeNode* TopmostAncestor(cCompositionTreeNode* node) {
  while (node && node->GetParent()) node = node->GetParent();
  // A node without a parent is its own topmost ancestor; null gives null.
  return node;
}

// Looks only above the node: a node is not its own ancestor, so TrackSubject compares the two for
// equality separately.
bool HasAncestor(cCompositionTreeNode* node, cCompositionTreeNode* ancestor) {
  for (cCompositionTreeNode* p = node ? node->GetParent() : nullptr; p; p = p->GetParent())
    if (p == ancestor) return true;
  return false;
}

bool HasView(cViewerRefNode* viewer) { return viewer && viewer->GetViewCount() >= 1; }

// The values the key bindings send. The binder keeps pointers to them, so
// they live as long as the program.
struct sBindingValues {
  // Indices 0 and 1 serve left and up, 2 and 3 right and down, each pair without and with modifier
  // 1. Index 4 is the release. SetInputBinder computes its index from this order.
  cAttributeValueF1 axis[5]{cAttributeValueF1(1.0f), cAttributeValueF1(2.0f), cAttributeValueF1(-1.0f),
                            cAttributeValueF1(-2.0f), cAttributeValueF1(0.0f)};
  cAttributeValueInt keys[6]{cAttributeValueInt(52), cAttributeValueInt(53), cAttributeValueInt(54),
                             cAttributeValueInt(55), cAttributeValueInt(56), cAttributeValueInt(57)};
};
sBindingValues& BindingValues() {
  // Allocated once and never freed, so the pointers held by binders stay valid even during the
  // program's shutdown.
  static sBindingValues* values = new sBindingValues();
  return *values;
}

}  // namespace

// ---------------------------------------------------------------- life cycle

cKVGameCameraController::cKVGameCameraController() {
  // Everything zero, all steps 10 (the smoothed values' default), the
  // pitch-table flag set and the roll the identity.
}

cKVGameCameraController::~cKVGameCameraController() = default;

bool cKVGameCameraController::QueryInterface(uint32 iid, void** out) {
  if (!out) return false;
  if (iid == kIIDKVGameCameraController) {
    *out = static_cast<cIKVGameCameraController*>(this);
  } else if (iid == kIIDJQWinMsgHandler) {
    *out = static_cast<cIJQWinMsgHandler*>(this);
  } else if (iid == kIIDKVGameCameraControllerObject) {
    *out = this;
  } else {
    // The base takes its own reference for the ids it answers, so this path must not reach the
    // AddRef below.
    return cKVCameraControllerBase::QueryInterface(iid, out);
  }
  AddRef();
  return true;
}

bool cKVGameCameraController::Init() {
  // Every value has a default before the first listener is added and a message can arrive.
  ResetPosition();
  cJQServicePtr<cIKVCommonSystem> common(kCommonSystemService, kIIDCommonSystem);
  mpEffects = common ? common->GetEffectsSystem() : nullptr;
  if (cIJQValueMessageServer* server = JQGetValueMessageServer()) {
    server->AddListener(this, kMsgWinDispatchBegin);
    server->AddListener(this, kMsgWinDispatchEnd);
    // Set only when the listeners were added; Shutdown reads it, so a second Shutdown removes
    // nothing twice.
    mbValueListening = true;
  }
  for (uint32 type : kKeyActions) AddMessageType(type);
  return true;
}

bool cKVGameCameraController::Shutdown() {
  if (mbValueListening) {
    if (cIJQValueMessageServer* server = JQGetValueMessageServer()) {
      server->RemoveListener(this, kMsgWinDispatchBegin);
      server->RemoveListener(this, kMsgWinDispatchEnd);
    }
    mbValueListening = false;
  }
  return cKVCameraControllerBase::Shutdown();
}

// Sets targets throughout and lets SnapAll at the end carry them into the current values. The
// order matters in places: the tables go in before the index that is clamped or wrapped against
// their size.
void cKVGameCameraController::ResetPosition() {
  // The keyboard values are outside SnapAll, so their current values are zeroed here by hand.
  for (cJQSmoothedFloat* key : {&mKeyRotation, &mKeyZoom}) {
    key->SetTarget(0.0f);
    key->SetCurrent(0.0f);
    key->SetSteps(20);
    key->SetMinChange(0.05f);
  }
  mKeyTranslation.SetTarget(cVector3());
  mKeyTranslation.SetCurrent(cVector3());
  mKeyTranslation.SetSteps(20);
  mKeyTranslation.SetMinChange(0.05f);
  mfKeyboardRotationSpeed = 5.0f;
  // With a translation speed of 0 the pan keys move nothing until the script sets one.
  mfKeyboardTranslationSpeed = 0.0f;
  mfKeyboardZoomSpeed = 5.0f;
  mfKeyboardZoomScale = 1.0f;
  SetSubject(nullptr, nullptr, 0);
  SetTracking(false);
  SetSubjectOffset(cVector3());
  mnZoomDragY = 0;
  mfSlope = 0.6f;
  mfWheelFactor = 2.0f;
  mnOrientationIndex = 0;
  mVelocity = cVector3();
  mnCOILead = 7;
  mCOI.SetSteps(7);
  mfAxisRepeat = 1.0f;
  mbFreeZoom = mbFreeOrientation = mbFramed = mbInputDispatchActive = false;
  mCOI.SetMinChange(0.01f);
  mHeading.SetSteps(8);
  mHeading.SetMinChange(0.01f);
  // Holds only until the orientation table supplies the heading, in SetViewer or in Update.
  mHeading.SetTarget(JQWrapAngle(kPi / 4.0f));
  const struct {
    cJQSmoothedFloat* value;
    float target;
  } values[] = {
      {&mDistance, 0.0f}, {&mNearClip, 1.0f}, {&mFarClip, 100.0f}, {&mFieldOfView, kPi / 6.0f}, {&mPitchBlend, 0.5f}};
  for (const auto& v : values) {
    v.value->SetSteps(7);
    v.value->SetMinChange(0.01f);
    v.value->SetTarget(v.target);
  }
  mRoll = cQuaternion::Identity();
  mfHeadingOffset = 0.0f;
  SetZoomLevels(DefaultZoomDistances(), DefaultZoomFovs());
  SetZoomIndex(0);
  // With these tables empty Update falls back to a near plane of 1 and a far plane of 100, and
  // ComputeTransform to the slope.
  mNearClips.clear();
  mFarClips.clear();
  mMinPitches.clear();
  mMaxPitches.clear();
  SetOrientations(DefaultOrientations());
  SetOrientationIndex(0);
  // Clearing the mark is enough: RestorePosition and SaveState ignore the other fields of a slot
  // that is not valid.
  for (sKVCameraPosition& saved : mSaved) saved.valid = 0;
  mfDeadZone = 1.0f;
  SnapAll();
}

// Takes over only what the definition sets. An empty list, or a smoothing, slope or wheel value
// that is not above 0, leaves the present setting, so configuring a camera again does not put it
// back to its defaults.
void cKVGameCameraController::Configure(const cKVCameraDefinition& definition) {
  cKVCameraControllerBase::Configure(definition);
  // Clip planes, pitches and fields of view have one entry per zoom level, so they are taken only
  // together with the distances.
  if (!definition.mZoomDistances.empty()) {
    // The fields of view are replaced even by an empty list; Update then uses 60 degrees.
    SetZoomLevels(definition.mZoomDistances, definition.mFieldsOfView);
    // A default beyond the last level is clamped to it, which is why the distances must be set
    // first.
    SetZoomIndex(static_cast<sint32>(definition.mnDefaultZoom));
    if (!definition.mNearClips.empty()) SetClipTables(definition.mNearClips, definition.mFarClips);
    if (!definition.mMinPitches.empty()) SetPitchTables(definition.mMinPitches, definition.mMaxPitches);
  }
  // A minimum change below 0 (or not a number) would move a value away from
  // its target: such a setting keeps the values as they are.
  auto minChangeOf = [this](const char* name, float& out) { return GetParameter(name, &out) && out >= 0.0f; };
  float value = 0.0f;
  if (minChangeOf("defaultminchange", value)) {
    // The cast gives the list a single element type, as mHeading is of another class than the
    // rest.
    for (cJQSmoothedFloat* f : {static_cast<cJQSmoothedFloat*>(&mHeading), &mDistance, &mNearClip, &mFarClip,
                                &mFieldOfView, &mPitchBlend, &mKeyRotation, &mKeyZoom})
      f->SetMinChange(value);
    mCOI.SetMinChange(value);
    mKeyTranslation.SetMinChange(value);
  }
  if (!definition.mOrientations.empty()) {
    SetOrientations(definition.mOrientations);
    SetOrientationIndex(static_cast<sint32>(definition.mnDefaultOrientation));
  }
  // Testing above 0 before the cast keeps a negative number from becoming a huge count of steps.
  if (definition.mnSmoothing1 > 0) SetSmoothing(static_cast<uint32>(definition.mnSmoothing1));
  if (definition.mnSmoothing2 > 0) SetHeadingSmoothing(static_cast<uint32>(definition.mnSmoothing2));
  if (definition.mfSlope > 0.0f) SetSlope(definition.mfSlope);
  if (definition.mfWheel > 0.0f) SetWheelFactor(definition.mfWheel);
  // Only a complete set of four is used, and SetConstraint may still refuse it.
  if (definition.mConstraint.size() == 4)
    SetConstraint(definition.mConstraint[0], definition.mConstraint[1], definition.mConstraint[2],
                  definition.mConstraint[3]);
  if (GetParameter("keyboardrotationspeed", &value)) mfKeyboardRotationSpeed = value;
  if (GetParameter("keyboardtranslationspeed", &value)) mfKeyboardTranslationSpeed = value;
  if (GetParameter("keyboardzoomspeed", &value)) mfKeyboardZoomSpeed = value;
  if (GetParameter("keyboardzoomscale", &value)) mfKeyboardZoomScale = value;
  // The steps are truncated to whole numbers within the range of sint32 (a
  // plain conversion of a value beyond it is undefined).
  float steps = 0.0f, minChange = 0.0f;
  // Steps and minimum change are accepted as a pair: if one is missing, or the change is negative,
  // neither is altered. Steps of 20.7 become 20.
  if (GetParameter("keyboardrotationlerpsteps", &steps) && minChangeOf("keyboardrotationlerpminchange", minChange)) {
    mKeyRotation.SetSteps(static_cast<uint32>(TruncateToInt(steps)));
    mKeyRotation.SetMinChange(minChange);
  }
  if (GetParameter("keyboardtranslationlerpsteps", &steps) &&
      minChangeOf("keyboardtranslationlerpminchange", minChange)) {
    mKeyTranslation.SetSteps(static_cast<uint32>(TruncateToInt(steps)));
    mKeyTranslation.SetMinChange(minChange);
  }
  if (GetParameter("keyboardzoomlerpsteps", &steps) && minChangeOf("keyboardzoomlerpminchange", minChange)) {
    mKeyZoom.SetSteps(static_cast<uint32>(TruncateToInt(steps)));
    mKeyZoom.SetMinChange(minChange);
  }
  if (GetParameter("SubjectTrackingDeadZoneMagnitude", &value)) mfDeadZone = value;
}

void cKVGameCameraController::RemoveCOIMarker() {
  // The pointer is kept after the removal; a second call finds no parent and does nothing.
  if (!mpCOIMarker) return;
  if (cCompositionTreeNode* parent = mpCOIMarker->GetParent()) parent->RemoveChild(mpCOIMarker.get());
}

// Takes any earlier marker out of the scene first, so repeated activation never shows two. The
// marker for the centre of interest is made only when the property "visualizeCOI" exists, is a
// boolean and is true.
void cKVGameCameraController::Activate(bool active, cViewerRefNode* viewer) {
  RemoveCOIMarker();
  // Keys go only to the current camera, so the release of a key held when
  // this camera was switched away never reaches it: without a reset it would
  // go on turning, zooming or panning when it is switched back.
  SetWindowActive(active);
  if (active && viewer) {
    bool visualize = false;
    cJQServicePtr<cIJQPropertyMapString> properties(kPropertyService, kIIDJQPropertyMapString);
    if (properties) {
      AnyValue* value = properties->GetValue("visualizeCOI");
      if (value && value->GetTypeId() == kAnyTypeBoolean) visualize = static_cast<AnyBoolean*>(value)->Get();
    }
    cCompositionTreeNode* root = viewer->GetSceneNode();
    cIJQCOM* com = JQCOMInstance();
    if (visualize && root && com) {
      cJQRefPtr<cShapeRefNode> node;
      cJQRefPtr<cShape> shape;
      cJQRefPtr<cGeometryNode> sphere;
      if (com->CreateObject(kClassShapeRefNode, kIIDShapeRefNode, node.AsOutVoid()) && node &&
          com->CreateObject(kClassShape, kIIDShape, shape.AsOutVoid()) && shape) {
        cGeometryNode* made = nullptr;
        if (BuildSphereMesh(&made, 0.1f, 32, "subset0", false)) {
          // Takes over the reference that came with the finished mesh, so it is released with the
          // smart pointer.
          sphere.Attach(made);
          shape->SetLOD(sphere.get(), 0);
        }
        SetNodeName(shape.get(), "VisCameraCOI");
        node->AddShape(shape.get());
        root->AddChild(node.get());
        // Kept so that Update can move the marker to the centre of interest after each smoothing
        // step.
        mpCOIMarker = node;
      }
    }
  }
  cKVCameraControllerBase::Activate(active, viewer);
}

// Zeroes targets and current values alike: with the target alone the motion would run on through
// its remaining steps. The velocity goes too, because ApplyVelocity would keep pushing the centre
// of interest with it.
void cKVGameCameraController::StopKeyboardMotion() {
  for (cJQSmoothedFloat* key : {&mKeyRotation, &mKeyZoom}) {
    key->SetTarget(0.0f);
    key->SetCurrent(0.0f);
  }
  mKeyTranslation.SetTarget(cVector3());
  mKeyTranslation.SetCurrent(cVector3());
  mVelocity = cVector3();
}

void cKVGameCameraController::SetWindowActive(bool) {
  // Gaining and losing activation are treated the same, so the argument is not read.
  StopKeyboardMotion();
  // A key held while the window changed its activation is never seen
  // released: the arrow keys' acceleration starts again, or the next press
  // would move by the step of a key held all along.
  mfAxisRepeat = 1.0f;
}

// ---------------------------------------------------------------- settings

void cKVGameCameraController::SetTracking(bool on) {
  // Switching off forgets only the node that was found. The subject and its name stay, so
  // switching on again starts a new search for the same subject.
  mbTracking = on;
  if (!on) mpTrackedNode.Clear();
}

void cKVGameCameraController::SetSubject(cCompositionTreeNode* subject, const char* name, sint32 maskBit) {
  mpSubject = subject;
  // The cached node belongs to the former subject and must be looked up anew.
  mpTrackedNode.Clear();
  // A null name becomes an empty one, and TrackSubject does nothing with an empty name.
  msSubjectName = name ? name : "";
  mnSubjectMaskBit = maskBit;
}

void cKVGameCameraController::SetZoomLevels(const std::vector<float>& distances,
                                            const std::vector<float>& fieldsOfView) {
  // The zoom index is left alone and may lie outside the new table until SetZoomIndex is called;
  // LevelDistance reads the last level in that case.
  mZoomDistances = distances;
  mZoomFovs = fieldsOfView;
}

void cKVGameCameraController::SetZoomIndex(sint32 index) {
  // With five levels an index of 9 becomes 4 and -1 becomes 0. Without levels there is nothing to
  // clamp against, and only a negative index is corrected.
  const sint32 count = GetZoomLevelCount();
  if (count == 0) {
    if (index < 0) mnZoomIndex = 0;
  } else {
    mnZoomIndex = index < 0 ? 0 : (index > count - 1 ? count - 1 : index);
  }
  // Choosing a level ends free zooming. Callers that want a free distance must set the flag after
  // this call, not before.
  mbFreeZoom = false;
}

void cKVGameCameraController::SetClipTables(const std::vector<float>& nearClips, const std::vector<float>& farClips) {
  // The sizes are not compared here; Update uses the two tables only when both match the number of
  // zoom levels.
  mNearClips = nearClips;
  mFarClips = farClips;
}

void cKVGameCameraController::SetPitchTables(const std::vector<float>& minPitches,
                                             const std::vector<float>& maxPitches) {
  mMinPitches.clear();
  mMaxPitches.clear();
  // The definition holds pitches in degrees as written, the tables hold radians: 45 becomes about
  // 0.785.
  for (float p : minPitches) mMinPitches.push_back(p * kRadians);
  for (float p : maxPitches) mMaxPitches.push_back(p * kRadians);
}

void cKVGameCameraController::SetOrientationIndex(sint32 index) {
  mnOrientationIndex = index;
  const sint32 count = static_cast<sint32>(mOrientations.size());
  if (count > 0) {
    // The remainder keeps the sign of the index, hence the correction after it: with eight
    // orientations 8 becomes 0, and -1 stays -1 and is then raised to 7.
    mnOrientationIndex %= count;
    if (mnOrientationIndex < 0) mnOrientationIndex += count;
  }
  mbFreeOrientation = false;
}

void cKVGameCameraController::SetSmoothing(uint32 steps) {
  mDistance.SetSteps(steps);
  mNearClip.SetSteps(steps);
  mFarClip.SetSteps(steps);
  // ApplyVelocity multiplies the velocity by this number to decide how far ahead of the centre of
  // interest it aims.
  mnCOILead = steps;
}

void cKVGameCameraController::SetConstraint(float a, float b, float c, float d) {
  // Written as negations so that NaN is refused as well. Each pair must sum to less than 1: 0.5
  // with 0.5 is turned down and the earlier constraint stays.
  if (!(a + c < 1.0f) || !(b + d < 1.0f)) return;
  mConstraint = {a, b, c, d};
}

// Runs from 0 at the farthest level to 1 at the nearest. With the default levels a distance of 33
// gives 1 - (33 - 10) / 46 = 0.5.
float cKVGameCameraController::GetZoomFraction() {
  if (mZoomDistances.empty()) return 1.0f;
  const float first = mZoomDistances.front(), last = mZoomDistances.back();
  // Equal ends, including a single level, would divide by zero below.
  if (first == last) return 1.0f;
  const float current = mDistance.GetCurrent();
  if (current > first) return 0.0f;
  if (current < last) return 1.0f;
  return 1.0f - (current - last) / std::fabs(first - last);
}

bool cKVGameCameraController::GetZoomRange(float& nearest, float& farthest) {
  if (mZoomDistances.empty()) return false;
  nearest = mZoomDistances.back();
  farthest = mZoomDistances.front();
  return true;
}

// ---------------------------------------------------------------- zoom levels

void cKVGameCameraController::ZoomPosition(sint32& lower, sint32& upper, float& fraction, float distance) {
  // Finds the two levels around a distance and how far it lies between them. With the defaults, 30
  // stops at level 2 (distance 20), so lower is 1, upper is 2 and the fraction is (40 - 30) / (40
  // - 20) = 0.5. Exactly 40 gives levels 0 and 1 with fraction 1. Nearer than the last level, both
  // are the last one.
  lower = upper = 0;
  fraction = 0.0f;
  const sint32 count = GetZoomLevelCount();
  if (count < 2) return;
  sint32 i = 0;
  while (i < count && !(distance >= mZoomDistances[static_cast<size_t>(i)])) ++i;
  lower = i == 0 ? 0 : i - 1;
  upper = lower + 1 < count - 1 ? lower + 1 : count - 1;
  const float a = mZoomDistances[static_cast<size_t>(lower)], b = mZoomDistances[static_cast<size_t>(upper)];
  // Equal neighbouring distances (or the last level twice) give no span.
  if (a == b) return;
  // The clamp matters beyond the farthest level, where the quotient would be negative.
  fraction = Clamp((a - distance) / (a - b), 0.0f, 1.0f);
}

float cKVGameCameraController::ClampDistance(float distance) {
  // Without levels nothing limits the distance. With the default ones 70 becomes 56 and 5 becomes
  // 10.
  if (mZoomDistances.empty()) return distance;
  const float first = mZoomDistances.front(), last = mZoomDistances.back();
  if (distance > first) distance = first;
  if (distance < last) distance = last;
  return distance;
}

// The first level that is not farther than the distance, so the next closer one for a distance in
// between: 30 gives level 2 (distance 20) with the defaults. Anything nearer than the last but one
// gives the last level.
sint32 cKVGameCameraController::LevelOfDistance(float distance) const {
  const sint32 count = static_cast<sint32>(mZoomDistances.size());
  for (sint32 i = 0; i < count - 1; ++i)
    if (distance >= mZoomDistances[static_cast<size_t>(i)]) return i;
  return count > 0 ? count - 1 : 0;
}

// The distance table must not be empty, since count - 1 would wrap around; callers test for that
// first.
float cKVGameCameraController::LevelDistance() const {
  const size_t count = mZoomDistances.size();
  const size_t at = mnZoomIndex < 0 ? 0 : static_cast<size_t>(mnZoomIndex);
  return mZoomDistances[at < count ? at : count - 1];
}

// Needs at least one orientation, as the remainder by zero is undefined; callers test for that
// first.
size_t cKVGameCameraController::OrientationSlot() const {
  const sint32 count = static_cast<sint32>(mOrientations.size());
  const sint32 slot = mnOrientationIndex % count;
  return static_cast<size_t>(slot < 0 ? slot + count : slot);
}

// ---------------------------------------------------------------- per update

void cKVGameCameraController::SnapAll() {
  // Covers the values that make up the view. The keyboard values are left out, so a held key goes
  // on acting after a snap.
  mHeading.Snap();
  mDistance.Snap();
  mNearClip.Snap();
  mFarClip.Snap();
  mFieldOfView.Snap();
  mPitchBlend.Snap();
  mCOI.Snap();
}

void cKVGameCameraController::ApplyVelocity(uint32, cViewerRefNode*) {
  // The target is placed ahead of the current point again on every update, so smoothing never
  // catches up while the velocity lasts. A velocity of 0.2 with a lead of 7 aims 1.4 units ahead.
  if (mVelocity.Length() > 0.001f)
    mCOI.SetTarget(mCOI.GetCurrent() + mVelocity * static_cast<float>(mnCOILead));
  else
    mCOI.SetTarget(mCOI.GetTarget());
}

void cKVGameCameraController::Update(uint32 milliseconds, cViewerRefNode* viewer) {
  // 1. Input dispatch running: no keyboard motion.
  if (mbInputDispatchActive) StopKeyboardMotion();

  // 2-4. Keyboard rotation, zoom and pan.
  mKeyRotation.Step(milliseconds);
  // The truncated value is used as a mouse movement, so a speed that has decayed below 1 no longer
  // turns the camera.
  ContinueRotMovement(TruncateToInt(mKeyRotation.GetCurrent()), 0);

  // Testing the value from before the step lets the update in which the motion reaches zero still
  // pass through the zoom code.
  const float zoomBefore = mKeyZoom.GetCurrent();
  mKeyZoom.Step(milliseconds);
  if (zoomBefore != 0.0f) {
    // ContinueZoomMovement scales by the wheel factor, so the keyboard's own scale stands in for
    // it during this one call and the wheel's is put back.
    const float wheel = mfWheelFactor;
    mfWheelFactor = mfKeyboardZoomScale;
    // ContinueZoomMovement expects a position and subtracts the last one. With a last position of
    // 100 and a speed of 5 it receives 105 and sees a movement of 5.
    ContinueZoomMovement(TruncateToInt(mKeyZoom.GetCurrent() + static_cast<float>(mnZoomDragY)));
    mfWheelFactor = wheel;
  }

  // The value from before the step decides, so there is one last call with a pan of zero when the
  // motion ends. That call sets the velocity to zero; without it the centre of interest would
  // drift on.
  const cVector3 panBefore = mKeyTranslation.GetCurrent();
  mKeyTranslation.Step(milliseconds);
  if (!(panBefore == cVector3())) {
    const cVector3& pan = mKeyTranslation.GetCurrent();
    MoveToRelative(cVector3(pan.x, pan.y, 0.0f));
  }

  // 5. Motion from MoveToRelative.
  ApplyVelocity(milliseconds, viewer);

  // 6. The distance of the level (or the free one).
  if (!mZoomDistances.empty()) {
    const float d = mbFreeZoom ? mfFreeDistance : LevelDistance();
    // Only the target is set; the shown distance follows in the smoothing below.
    mDistance.SetTarget(ClampDistance(d));
  }

  // 7. The subject.
  TrackSubject(viewer);

  // 8. The heading of the selected orientation.
  if (!mOrientations.empty()) {
    // The index is wrapped again here because the table may have been replaced since the index was
    // set.
    const sint32 count = static_cast<sint32>(mOrientations.size());
    mnOrientationIndex %= count;
    if (mnOrientationIndex < 0) mnOrientationIndex += count;
  }
  if (!mOrientations.empty() && !mbFreeOrientation) mHeading.SetTarget(JQWrapAngle(mOrientations[OrientationSlot()]));

  // 9. Clip planes and field of view of the level, between the two levels
  // around the distance.
  sint32 lower = 0, upper = 0;
  float f = 0.0f;
  // Looked up at the target distance, so clip planes and field of view head for their final values
  // while the distance is still moving.
  ZoomPosition(lower, upper, f, mDistance.GetTarget());
  const size_t levels = mZoomDistances.size();
  float nearClip = 1.0f, farClip = 100.0f, fov = 60.0f * kRadians;
  auto between = [&](const std::vector<float>& table) {
    const float a = table[static_cast<size_t>(lower)], b = table[static_cast<size_t>(upper)];
    return a + (b - a) * f;
  };
  // Equal sizes guarantee that both level indices lie inside the tables; otherwise the fixed
  // values above stay.
  if (levels > 0 && mNearClips.size() == levels && mFarClips.size() == levels) {
    nearClip = between(mNearClips);
    farClip = between(mFarClips);
  }
  if (levels > 0 && mZoomFovs.size() == levels) fov = between(mZoomFovs);
  mNearClip.SetTarget(nearClip);
  mFarClip.SetTarget(farClip);
  mFieldOfView.SetTarget(fov);

  // 10. Smoothing.
  BeforeSmoothing();
  // All values are stepped before the transform is computed, so that one picture never mixes old
  // and new ones.
  mPitchBlend.Step(milliseconds);
  mDistance.Step(milliseconds);
  mCOI.Step(milliseconds);
  mHeading.Step(milliseconds);
  mNearClip.Step(milliseconds);
  mFarClip.Step(milliseconds);
  mFieldOfView.Step(milliseconds);

  // 11. The COI marker.
  if (mpCOIMarker) mpCOIMarker->SetTranslation(mCOI.GetCurrent());

  // 12. The viewer.
  cIKVCameraManagerFull* manager = KVCameraManagerFull(GetManager());
  // The manager stops its own per-frame call during a lock. This test covers an Update called from
  // elsewhere, where the values may advance but the viewer must stay put.
  const bool locked = manager && manager->IsLocked();
  if (!locked && HasView(viewer)) {
    // The position is computed in world space, while the viewer takes a local transform. The
    // transform nodes between it and the topmost node are therefore set to identity; the topmost
    // node itself is not touched.
    cCompositionTreeNode* top = TopmostAncestor(viewer);
    for (cCompositionTreeNode* p = viewer->GetParent(); p && p != top; p = p->GetParent())
      if (auto* transform = dynamic_cast<cTransformNode*>(p)) transform->SetTransform(cRigidTransform());
    cVector3 position;
    cQuaternion orientation;
    ComputeTransform(position, orientation, mDistance.GetCurrent(), true);
    // A level whose field of view is exactly 0 asks for a parallel view. Its half size is a fifth
    // of the distance: at 40 it reaches from -8 to 8.
    if (fov == 0.0f) {
      const float h = mDistance.GetCurrent() * 0.2f;
      viewer->SetViewOrthographic(0, -h, h, -h, h, mNearClip.GetCurrent(), mFarClip.GetCurrent());
    } else {
      viewer->SetViewFOV(0, mFieldOfView.GetCurrent());
      viewer->SetViewNearFar(0, mNearClip.GetCurrent(), mFarClip.GetCurrent());
    }
    ApplyTransform(viewer, position, orientation);
    // Sent after the transform is in place, so that listeners reading the viewer find the new
    // view.
    NotifyViewerUpdated();
  }

  // 13. The effects system's zoom level.
  if (mpEffects) {
    // Uses the shown distance, unlike the lookup above, so effects follow the visible zoom. Levels
    // count from 1 here: 30 with the default distances gives 1 + 0.5 + 1 = 2.5.
    ZoomPosition(lower, upper, f, mDistance.GetCurrent());
    mpEffects->SetZoomLevel(static_cast<float>(lower) + f + 1.0f);
  }
}

// Places the camera on a sphere around the look-at point from heading, pitch and distance, then
// turns it toward that point. With useCurrent it yields the view shown now, without it the view
// the camera is heading for.
void cKVGameCameraController::ComputeTransform(cVector3& position, cQuaternion& orientation, float distance,
                                               bool useCurrent) {
  auto value = [useCurrent](const cJQSmoothedFloat& v) { return useCurrent ? v.GetCurrent() : v.GetTarget(); };
  const float h = value(mHeading) + mfHeadingOffset;
  // The camera's horizontal distance from the look-at point, its height over
  // it and its up direction: from the slope (a tangent) with the world's up,
  // or from the pitch angle of the tables.
  float t = mfSlope;
  // Splits the distance into a horizontal and a vertical part whose ratio is the slope. With a
  // slope of 0.6 and a distance of 40 the camera stands about 34.3 away and 20.6 up.
  float o = distance / std::sqrt(t * t + 1.0f);
  float rise = t * o;
  cVector3 up(0, 0, 1);
  if (mbUsePitchTables && !mMinPitches.empty()) {
    sint32 lower = 0, upper = 0;
    float f = 0.0f;
    ZoomPosition(lower, upper, f, distance);
    // A pitch table shorter than the zoom levels is read at its last entry.
    auto at = [](const std::vector<float>& table, sint32 i) {
      return table[std::min(static_cast<size_t>(i), table.size() - 1)];
    };
    // Without maxima the minima serve as both limits, and the pitch blend has no effect.
    const std::vector<float>& maxima = mMaxPitches.empty() ? mMinPitches : mMaxPitches;
    // Interpolated twice: first each limit between the two zoom levels, then between the limits by
    // the pitch blend. Limits of 30 and 60 degrees with a blend of 0.5 give 45.
    const float pmin = at(mMinPitches, lower) + (at(mMinPitches, upper) - at(mMinPitches, lower)) * f;
    const float pmax = at(maxima, lower) + (at(maxima, upper) - at(maxima, lower)) * f;
    // Below a quarter turn this is the slope's formula with t = tan(pitch).
    // It also holds at 90 degrees, whose float lies just past a quarter
    // turn (the tangent there is a huge negative number that would put the
    // camera under the ground), and the up direction, the world's up made
    // orthogonal to the view, keeps the heading when looking straight down.
    // A pitch beyond a quarter turn looks straight down (or up).
    const float pitch = Clamp(pmin + value(mPitchBlend) * (pmax - pmin), -kHalfPi, kHalfPi);
    const float c = std::cos(pitch), s = std::sin(pitch);
    o = distance * c;
    rise = distance * s;
    up = cVector3(-std::cos(h) * s, -std::sin(h) * s, c);
  }
  // The offset is added only here. TrackSubject and TakeOverView subtract it before storing a
  // centre of interest, so the three must stay in step.
  const cVector3 look = (useCurrent ? mCOI.GetCurrent() : mCOI.GetTarget()) + mSubjectOffset;
  // The heading points from the look-at point to the camera: at heading 0 the camera stands on the
  // positive x side and looks along negative x.
  position = cVector3(look.x + o * std::cos(h), look.y + o * std::sin(h), look.z + rise);
  const cQuaternion rotation = cMatrix3::FromDirectionAndUp(look - position, up).ToQuaternion();
  orientation = mRoll;
  orientation.Combine(rotation);
}

void cKVGameCameraController::ApplyTransform(cViewerRefNode* viewer, const cVector3& position,
                                             const cQuaternion& orientation) {
  // Position and orientation are stored even without a viewer.
  SetPosition(position);
  SetOrientation(orientation);
  if (!viewer) return;
  cRigidTransform local;
  viewer->GetLocalTransform(local);
  // A view that has not noticeably changed is not written again, so a resting camera posts no
  // notice on every update.
  if (SameVector(mPosition, local.mvTranslation) && SameRotation(mOrientation, local.mqRotation)) return;
  viewer->SetTransform(cRigidTransform(mPosition, mOrientation));
  PostNotice(kMsgCameraTransformChanged);
}

// Moves the centre of interest after a named node under the subject. Needs tracking switched on, a
// subject, a name and a viewer with a view, as the decision is made in screen coordinates.
void cKVGameCameraController::TrackSubject(cViewerRefNode* viewer) {
  if (!mbTracking || !mpSubject || msSubjectName.empty() || !HasView(viewer)) return;
  cCompositionTreeNode* subject = mpSubject.get();
  cCompositionTreeNode* node = mpTrackedNode.get();
  // The node found last is reused while it is the subject or still hangs under it; after it was
  // moved elsewhere the search runs again.
  if (!(node && (node == subject || HasAncestor(node, subject)))) {
    node = FindTransformNodeByName(msSubjectName.c_str(), subject, mnSubjectMaskBit);
    // A subject without a node of that name is followed itself.
    if (!node) node = subject;
    mpTrackedNode = node;
  }
  cRigidTransform world;
  node->GetWorldTransform(world);
  // ComputeTransform adds the offset back, so the camera ends up looking at the node and not
  // beside it.
  const cVector3 p = world.mvTranslation - mSubjectOffset;
  const cVector3 a = viewer->WorldToScreen(mCOI.GetTarget(), 0);
  const cVector3 b = viewer->WorldToScreen(p, 0);
  const float dx = a.x - b.x, dy = a.y - b.y;
  // Small movements are ignored by their length on the screen, so the same motion counts for less
  // from far away. With the default zone of 1 a shift of 3 by 4 has length 5 and is followed.
  if (std::sqrt(dx * dx + dy * dy) > mfDeadZone) SetTargetCOI(p);
}

// ---------------------------------------------------------------- viewer

void cKVGameCameraController::SetViewer(cViewerRefNode* viewer) {
  if (!viewer) return;
  // LoadState sets this flag, so a restored view is not replaced by a framing of the whole scene.
  if (!mbFramed) {
    cBoundingBox box = cBoundingBox::Empty();
    // Starts from an inverted box; in a scene without bounds it stays inverted, and the test below
    // then leaves the centre of interest alone.
    AccumulateSceneBounds(box, 31, nullptr, TopmostAncestor(viewer));
    if (box.mvMin.x <= box.mvMax.x && box.mvMin.y <= box.mvMax.y && box.mvMin.z <= box.mvMax.z) {
      const cVector3 centre = box.mvMin + (box.mvMax - box.mvMin) * 0.5f;
      mCOI.SetCurrent(centre);
      mCOI.SetTarget(centre);
    }
    if (!mZoomDistances.empty()) {
      // The distance starts at the farthest level while the index selects the middle one, so the
      // camera glides in. With the defaults it runs from 56 to level 2, which is 20.
      mDistance.SetCurrent(mZoomDistances.front());
      SetZoomIndex(GetZoomLevelCount() / 2);
    }
  }
  if (!mOrientations.empty()) {
    const float heading = JQWrapAngle(mOrientations[OrientationSlot()]);
    // Current value and target are set together, so a new viewer does not open with a turn.
    mHeading.SetCurrent(heading);
    mHeading.SetTarget(heading);
  }
  SetZoomIndex(mnZoomIndex);
}

// The reverse of ComputeTransform: reads heading, pitch, distance and centre of interest out of
// the viewer's present view, so that the camera can go on from there without a jump. Does nothing
// without a view.
void cKVGameCameraController::TakeOverView(cViewerRefNode* viewer) {
  if (!HasView(viewer)) return;
  const cRigidTransform view = viewer->GetViewWorldTransform(0);
  const float viewFov = viewer->GetView(0).fov;
  const cVector3 euler = view.mqRotation.ToEulerAngles();
  float ex = euler.x;
  const float ez = euler.z;
  mRoll = cQuaternion::Identity();
  mfHeadingOffset = 0.0f;
  float pitch;
  if (mbUsePitchTables && !mMinPitches.empty() && !mMaxPitches.empty()) {
    // The limits of the nearest level are used here because the distance, and with it the level,
    // is not known yet.
    pitch = Clamp(-ex, mMinPitches.back(), mMaxPitches.back());
  } else {
    // Without the tables the camera looks down at the angle whose tangent
    // is the slope (as the transform reads it): the view is taken at that
    // angle, so that a view the camera made is taken over unchanged.
    pitch = std::atan(mfSlope);
    // The angle is changed as well, since the direction to the centre of interest is built from it
    // below.
    ex = -pitch;
  }
  // At an Euler angle of 0 the view runs along positive y, so the camera stands on the negative y
  // side of its target, a quarter turn back. The heading describes that side.
  mHeading.SetTarget(JQWrapAngle(ez - kHalfPi));
  mFieldOfView.SetCurrent(viewFov);
  mFieldOfView.SetTarget(viewFov);

  // A level view has no distance to derive: the distance is kept.
  const float sine = std::sin(pitch);
  // Height divided by the sine of the pitch is the length of the line of sight down to height 0. A
  // height of 20.58 at a slope of 0.6 (sine about 0.5145) gives 40, which matches the split in
  // ComputeTransform.
  const float d = sine != 0.0f ? ClampDistance((view.mvTranslation.z - mSubjectOffset.z) / sine)
                               : ClampDistance(mDistance.GetTarget());
  mfFreeDistance = d;
  mDistance.SetCurrent(d);
  mDistance.SetTarget(d);

  // Goes forward from the camera by the distance to reach the look-at point, then takes off the
  // offset that ComputeTransform will add.
  cVector3 coi =
      view.mvTranslation + cMatrix3::FromEulerAngles(cVector3(ex, 0.0f, ez)) * cVector3(0.0f, d, 0.0f) - mSubjectOffset;
  coi.z = 0.0f;
  mCOI.SetCurrent(coi);
  mCOI.SetTarget(coi);

  const sint32 i = LevelOfDistance(d);
  // The level is remembered so that later zoom steps start from a neighbour of this distance. The
  // flag must follow, because SetZoomIndex clears it.
  SetZoomIndex(i);
  mbFreeZoom = true;

  // The level's pitch limits at the distance, interpolated as the transform
  // reads them (between the two levels around the distance; the last level
  // alone uses its own), so that the view taken over keeps its pitch.
  const size_t at = static_cast<size_t>(i);
  if (!mMinPitches.empty() && !mMaxPitches.empty()) {
    sint32 lower = 0, upper = 0;
    float r = 0.0f;
    ZoomPosition(lower, upper, r, d);
    auto limit = [](const std::vector<float>& table, sint32 level) {
      return table[std::min(static_cast<size_t>(level), table.size() - 1)];
    };
    const float pmin = limit(mMinPitches, lower) + (limit(mMinPitches, upper) - limit(mMinPitches, lower)) * r;
    const float pmax = limit(mMaxPitches, lower) + (limit(mMaxPitches, upper) - limit(mMaxPitches, lower)) * r;
    // Equal limits leave the blend as it is.
    if (pmax != pmin) {
      // Inverts the blend in ComputeTransform: limits of 30 and 60 degrees with a pitch of 45 give
      // 0.5. A pitch outside the limits ends at 0 or 1.
      const float blend = (std::min(pmax, std::max(pitch, pmin)) - pmin) / (pmax - pmin);
      mPitchBlend.SetCurrent(blend);
      mPitchBlend.SetTarget(blend);
    }
  }
  if (!mNearClips.empty() && !mFarClips.empty() && at < mNearClips.size() && at < mFarClips.size()) {
    mNearClip.SetTarget(mNearClips[at]);
    mFarClip.SetTarget(mFarClips[at]);
  }
  // Carries the heading and clip targets into the current values, so nothing glides after the
  // takeover.
  SnapAll();
}

cViewerRefNode* cKVGameCameraController::ManagerViewer() {
  cIKVCameraManagerFull* manager = KVCameraManagerFull(GetManager());
  cViewerRefNode* viewer = manager ? manager->GetViewer() : nullptr;
  // A viewer without a view counts as none, so callers need just one null test before reading view
  // 0.
  return HasView(viewer) ? viewer : nullptr;
}

// ---------------------------------------------------------------- input

void cKVGameCameraController::ContinueZoomMovement(sint32 y) {
  // Without levels there is neither a starting distance nor a limit, so dragging and the wheel do
  // nothing.
  if (mZoomDistances.empty()) return;
  // The difference of two positions may lie beyond sint32.
  const int64_t dy = static_cast<int64_t>(y) - mnZoomDragY;
  mnZoomDragY = y;
  // Continues from the free distance when there is one, so successive small movements add up.
  const float d0 = mbFreeZoom ? mfFreeDistance : LevelDistance();
  // The step grows with the distance, and the added 10 keeps it from vanishing close up. At
  // distance 40 with a wheel factor of 2, a movement of 1 takes off 1 * 2 * 50 * 0.02 = 2 and
  // gives 38.
  float d = ClampDistance(d0 - static_cast<float>(dy) * mfWheelFactor * (d0 + 10.0f) * 0.02f);
  // An endless wheel factor (a damaged camera script) times a movement of
  // zero is not a number; no movement keeps the distance, where NaN would
  // stay in the free distance through every later wheel step.
  if (std::isnan(d)) d = ClampDistance(d0);
  mfFreeDistance = d;
  // Keeps the index near the free distance for later level steps. Setting the flag has to come
  // second, since this call clears it.
  SetZoomIndex(LevelOfDistance(d));
  mbFreeZoom = true;
}

void cKVGameCameraController::ContinueRotMovement(sint32 dx, sint32 dy) {
  if (dx != 0 && dy != 0) {
    // Only the stronger direction counts, so a mostly sideways drag does not tilt: 10 by -4
    // becomes a pure turn. Movements of equal size keep both.
    const sint32 ax = std::abs(dx), ay = std::abs(dy);
    if (ax > ay)
      dy = 0;
    else if (ax < ay)
      dx = 0;
  }
  if (dx != 0) {
    // A movement of 100 turns by 0.3 radians. The cap of 3 stays below half a turn, beyond which
    // the shorter way round would be the opposite direction.
    const float a = Clamp(static_cast<float>(dx) * 0.003f, -3.0f, 3.0f);
    const float turned = mHeading.GetCurrent() - a;
    mHeading.SetTarget(JQWrapAngle(turned));
    // Looks for the first orientation at or above the new heading, so later rotate commands
    // continue from near it. Past the last one the index equals the count, which
    // SetOrientationIndex wraps to 0.
    sint32 index = 0;
    const sint32 count = static_cast<sint32>(mOrientations.size());
    while (index < count && !(turned <= mOrientations[static_cast<size_t>(index)])) ++index;
    SetOrientationIndex(index);
    // Must come after SetOrientationIndex, which clears it; otherwise Update would pull the
    // heading to the table's value.
    mbFreeOrientation = true;
  }
  // A movement of 100 shifts the blend by half its range. The result stays between 0 and 1 and
  // therefore within the pitch limits.
  if (dy != 0) mPitchBlend.SetTarget(Clamp(mPitchBlend.GetCurrent() - static_cast<float>(dy) * 0.005f, 0.0f, 1.0f));
}

void cKVGameCameraController::AxisMove(float value, bool forward) {
  // Manual movement ends tracking, or the subject would pull the centre of interest back.
  SetTracking(false);
  // A value of 0 is the release and resets the acceleration. Each further event raises the factor
  // by 1: the first press works with 2, the next repeat with 3.
  if (value == 0.0f)
    mfAxisRepeat = 1.0f;
  else
    mfAxisRepeat += 1.0f;
  cViewerRefNode* viewer = ManagerViewer();
  if (!viewer) return;
  const float k = forward ? 0.0032f : 0.002f;
  // The step scales with distance and field of view, so it looks similar at each zoom. With 30
  // degrees, distance 40, a first press of 1 and the sideways factor, it is about 0.63. A release
  // gives 0, which makes the current point the target and ends the glide.
  const float s = -(std::sqrt(viewer->GetView(0).fov * 30.0f) * mDistance.GetCurrent() * mfAxisRepeat * value * k);
  // A field of view below 0 or not a number (a damaged camera script) gives
  // no step: the centre of interest stays rather than turning into NaN,
  // which no later move would mend.
  if (!std::isfinite(s)) return;
  const float h = mHeading.GetCurrent();
  const cVector3& c = mCOI.GetCurrent();
  // The heading points toward the camera, so the negative step of a positive value moves away from
  // it; the other branch moves at right angles to that.
  if (forward)
    mCOI.SetTarget(c + cVector3(s * std::cos(h), s * std::sin(h), 0.0f));
  else
    mCOI.SetTarget(c + cVector3(-s * std::sin(h), s * std::cos(h), 0.0f));
}

// Converts an offset on the screen into a ground velocity. It sets no target itself: ApplyVelocity
// uses the velocity in Update until another call replaces it or StopKeyboardMotion clears it.
void cKVGameCameraController::MoveToRelative(const cVector3& offset) {
  SetTracking(false);
  cViewerRefNode* viewer = ManagerViewer();
  if (!viewer) return;
  const cVector3 s = viewer->WorldToScreen(mCOI.GetCurrent(), 0);
  const cVector3 w1 = viewer->ScreenToWorld(s, 0);
  // Keeps the depth of the centre of interest, so the offset is measured in the world at that
  // distance. Both points take the same conversion, so their difference comes from the offset
  // alone.
  const cVector3 w2 = viewer->ScreenToWorld(cVector3(s.x + offset.x, s.y + offset.y, s.z), 0);
  cVector3 d = w2 - w1;
  viewer->GetViewWorldTransform(0).mqRotation.RotateVectorInverse(d);
  const float h = mHeading.GetCurrent() + mfHeadingOffset;
  const float c = std::cos(h), sn = std::sin(h);
  // The movement in the view's own axes is turned by the heading into the ground plane. Height
  // stays 0, so panning never lifts the centre of interest.
  mVelocity = cVector3(-(d.z * c + d.x * sn), d.x * c - d.z * sn, 0.0f);
}

bool cKVGameCameraController::HandleQuery(uint32 id, uintptr_t p1, cAttributeValue* value) {
  // A missing value has kind 0. The cases that read a value compare the kind first, and the casts
  // in the helpers above are valid only after that test.
  const uint32 kind = value ? value->GetTypeId() : 0;
  auto f1 = [value]() { return static_cast<cAttributeValueF1*>(value)->Data()[0]; };
  auto f4 = [value](uint32 i) { return static_cast<cAttributeValueF4*>(value)->Data()[i]; };
  auto f3 = [&]() {
    const float* v = static_cast<cAttributeValueF3*>(value)->Data();
    return cVector3(v[0], v[1], v[2]);
  };
  auto gesture = [value]() { return static_cast<cJQGestureValue*>(value); };
  auto integer = [value]() { return static_cast<cAttributeValueInt*>(value)->mnValue; };
  switch (id) {
    case kMsgCameraZoomIn:
      // A free distance already has the next closer level as its index, so leaving free zoom is
      // the whole step. From a free 30 with the default levels (index 2), zooming in goes to 20
      // and zooming out to level 1, which is 40.
      if (mbFreeZoom)
        mbFreeZoom = false;
      else
        SetZoomIndex(mnZoomIndex + 1);
      return true;
    case kMsgCameraZoomOut:
      SetZoomIndex(mnZoomIndex - 1);
      return true;
    case kMsgCameraZoomInMax:
      // Without levels this asks for -1, which becomes 0.
      SetZoomIndex(GetZoomLevelCount() - 1);
      return true;
    case kMsgCameraZoomOutMax:
      SetZoomIndex(0);
      return true;
    case kMsgCameraRotateLeft:
      SetOrientationIndex(mnOrientationIndex + 1);
      return true;
    case kMsgCameraRotateRight:
      SetOrientationIndex(mnOrientationIndex - 1);
      return true;
    case kMsgCameraMoveTo:
      if (kind != kTypeIdCameraValueFloat3) break;
      SetTracking(false);
      SetTargetCOI(f3());
      return true;
    case kMsgCameraMoveToImmediateAndStopMotion:
      if (kind != kTypeIdCameraValueFloat3) break;
      SetTracking(false);
      mCOI.SetCurrent(f3());
      SetTargetCOI(f3());
      // Stops every glide, including those of heading, distance and pitch, and not just the one of
      // the centre of interest.
      SnapAll();
      return true;
    case kMsgCameraMoveToRelative:
      if (kind != kTypeIdCameraValueFloat3) break;
      MoveToRelative(f3());
      return true;
    case kMsgCameraOrientRelative:
      if (kind != kTypeIdCameraValueQuaternion) break;
      mRoll = cQuaternion(f4(0), f4(1), f4(2), f4(3));
      return true;
    case kMsgCameraStartHeadingRelative:
      if (kind != kTypeIdCameraValueFloat) break;
      // The old offset is folded into the heading before the new one replaces it, so a second
      // relative turn starts from where the first one ended.
      mHeading.SetTarget(JQWrapAngle(mHeading.GetTarget() + mfHeadingOffset));
      mHeading.SetCurrent(mHeading.GetCurrent() + mfHeadingOffset);
      mfHeadingOffset = f1();
      return true;
    case kMsgCameraContHeadingRelative:
      if (kind != kTypeIdCameraValueFloat) break;
      mfHeadingOffset = f1();
      return true;
    case kMsgCameraAxis1:
    case kMsgCameraAxis2:
      if (kind != kTypeIdCameraValueFloat) break;
      AxisMove(f1(), id == kMsgCameraAxis2);
      return true;
    case kMsgCameraStartZoomMovement:
      if (kind != kTypeIdCameraValueMousePosition) break;
      // Sets the reference position, so the first movement afterwards is measured from here and
      // not from an earlier drag.
      mnZoomDragY = gesture()->mnSecond;
      return true;
    case kMsgCameraContinueZoomMovement:
      if (kind != kTypeIdCameraValueMousePosition) break;
      ContinueZoomMovement(gesture()->mnSecond);
      return true;
    case kMsgCameraContinueRotMovement:
      if (kind != kTypeIdCameraValueMousePosition) break;
      ContinueRotMovement(gesture()->mnFirst, gesture()->mnSecond);
      return true;
    case kMsgCameraSavePosition:
      if (kind != kTypeIdCameraValueInteger) break;
      // The bound keys send 52 to 57 and so reach slots 1 to 6. Slot 0 is the one that
      // CaptureState and the state streams overwrite.
      SavePosition(integer() - kSavedPositionKeyBase);
      return true;
    case kMsgCameraRestorePosition:
      if (kind != kTypeIdCameraValueInteger) break;
      RestorePosition(integer() - kSavedPositionKeyBase);
      return true;
    case kMsgCameraRestorePositionWithoutInterpolation:
      if (kind != kTypeIdCameraValueInteger) break;
      RestorePosition(integer() - kSavedPositionKeyBase);
      SnapAll();
      return true;
    default:
      break;
  }
  return cKVCameraControllerBase::HandleQuery(id, p1, value);
}

bool cKVGameCameraController::DoMessage(cIJQMessage* message) {
  if (!message) return true;
  // The same number has two uses: a multiplier for the pan keys and a position number for the
  // saved-position keys.
  const uint32 n = static_cast<uint32>(message->GetData0());
  const float pan = static_cast<float>(n) * mfKeyboardTranslationSpeed;
  // Starts from the present target so that each key changes only its own axis: holding right and
  // then forward pans diagonally, and releasing one keeps the other going.
  cVector3 t = mKeyTranslation.GetTarget();
  switch (message->GetType()) {
    case nKVCameraKey::kZoomIn:
      HandleQuery(kMsgCameraZoomIn, 0, nullptr);
      break;
    case nKVCameraKey::kZoomOut:
      HandleQuery(kMsgCameraZoomOut, 0, nullptr);
      break;
    case nKVCameraKey::kZoomInStart:
      mKeyZoom.SetTarget(mfKeyboardZoomSpeed);
      break;
    case nKVCameraKey::kZoomOutStart:
      mKeyZoom.SetTarget(-mfKeyboardZoomSpeed);
      break;
    case nKVCameraKey::kZoomStop1:
    case nKVCameraKey::kZoomStop2:
      // Only the target goes to zero, so the motion fades out over the smoothing steps.
      mKeyZoom.SetTarget(0.0f);
      break;
    case nKVCameraKey::kRotateLeftStart:
      mKeyRotation.SetTarget(mfKeyboardRotationSpeed);
      break;
    case nKVCameraKey::kRotateRightStart:
      mKeyRotation.SetTarget(-mfKeyboardRotationSpeed);
      break;
    case nKVCameraKey::kRotateLeftStop:
    case nKVCameraKey::kRotateRightStop:
      mKeyRotation.SetTarget(0.0f);
      break;
    case nKVCameraKey::kPanRightStart:
      t.x = pan;
      mKeyTranslation.SetTarget(t);
      break;
    case nKVCameraKey::kPanLeftStart:
      t.x = -pan;
      mKeyTranslation.SetTarget(t);
      break;
    case nKVCameraKey::kPanRightStop:
    case nKVCameraKey::kPanLeftStop:
      t.x = 0.0f;
      mKeyTranslation.SetTarget(t);
      break;
    case nKVCameraKey::kPanForwardStart:
      t.y = pan;
      mKeyTranslation.SetTarget(t);
      break;
    case nKVCameraKey::kPanBackStart:
      t.y = -pan;
      mKeyTranslation.SetTarget(t);
      break;
    case nKVCameraKey::kPanForwardStop:
    case nKVCameraKey::kPanBackStop:
      t.y = 0.0f;
      mKeyTranslation.SetTarget(t);
      break;
    case nKVCameraKey::kSavePosition:
    case nKVCameraKey::kRestorePosition:
    case nKVCameraKey::kRestorePositionNow: {
      // Brings the number into the range of the key codes that HandleQuery expects: 0 becomes 52,
      // which is slot 1.
      cAttributeValueInt key(static_cast<sint32>(n + 52));
      const uint32 type = message->GetType();
      HandleQuery(type == nKVCameraKey::kSavePosition      ? kMsgCameraSavePosition
                  : type == nKVCameraKey::kRestorePosition ? kMsgCameraRestorePosition
                                                           : kMsgCameraRestorePositionWithoutInterpolation,
                  0, &key);
      break;
    }
    default:
      break;
  }
  return true;
}

bool cKVGameCameraController::DoMessage(cJQValueMessage* message) {
  if (!message) return false;
  // Update stops keyboard motion while this flag is set, so the begin message must be followed by
  // its end message for held keys to act again.
  if (message->mnType == kMsgWinDispatchBegin)
    mbInputDispatchActive = true;
  else if (message->mnType == kMsgWinDispatchEnd)
    mbInputDispatchActive = false;
  else
    return false;
  return true;
}

bool cKVGameCameraController::ProcessMessage(cJQWinMessage* message) {
  if (!message) return false;
  // The window message is repacked as a value message so that both routes set the same flag in one
  // place.
  cJQValueMessage value(message->type, message->p1, message->p2, message->p3);
  return DoMessage(&value);
}

void cKVGameCameraController::SetInputBinder(cIJQMouseGestureBinder* binder) {
  // Without a binder no bindings are made and the earlier ones are untouched.
  if (!binder) return;
  sBindingValues& v = BindingValues();
  for (sint32 modifier : {0, 1}) {
    binder->BindEvent(187, modifier, 2, kMsgCameraZoomIn, nullptr);
    binder->BindEvent(189, modifier, 2, kMsgCameraZoomOut, nullptr);
  }
  binder->BindEvent(107, 0, 2, kMsgCameraZoomIn, nullptr);
  binder->BindEvent(109, 0, 2, kMsgCameraZoomOut, nullptr);
  binder->BindEvent(188, 0, 2, kMsgCameraRotateLeft, nullptr);
  binder->BindEvent(190, 0, 2, kMsgCameraRotateRight, nullptr);
  // Arrows: 1.0 (2.0 with modifier 1) while held, 0.0 when released; left
  // and up positive.
  const struct {
    sint32 key;
    uint32 message;
    sint32 sign;  // 0: value indices 0 and 1 (+1, +2); 2: indices 2 and 3
  } arrows[] = {{37, kMsgCameraAxis1, 0}, {39, kMsgCameraAxis1, 2}, {38, kMsgCameraAxis2, 0}, {40, kMsgCameraAxis2, 2}};
  for (const auto& a : arrows) {
    for (sint32 modifier : {0, 1}) {
      // The right arrow with modifier 1 gives 2 + 1 = 3, the value -2. The address must stay valid
      // as long as the binding does, hence the shared values.
      cAttributeValue* held = &v.axis[a.sign + modifier];
      binder->BindEvent(a.key, modifier, 1, a.message, held);
      binder->BindEvent(a.key, modifier, 2, a.message, held);
      // The release sends 0, which AxisMove needs to reset its acceleration.
      binder->BindEvent(a.key, modifier, 4, a.message, &v.axis[4]);
    }
  }
  for (sint32 key = 52; key <= 57; ++key) {
    // Key code 52 has entry 0 and 57 entry 5, each holding its own code as the value.
    cAttributeValue* code = &v.keys[key - 52];
    binder->BindEvent(key, 2, 2, kMsgCameraSavePosition, code);
    binder->BindEvent(key, 0, 2, kMsgCameraRestorePosition, code);
    binder->BindEvent(key, 1, 2, kMsgCameraRestorePositionWithoutInterpolation, code);
  }
  // One wheel notch is 120 units, so a notch counts as a movement of 1.
  constexpr float kWheelScale = 1.0f / 120.0f;
  for (sint32 m = 0; m < 8; ++m) {
    // The last number differs for each combination: the start gestures get 13, 49, 85 and so on,
    // the continue gestures 22, 58, 94.
    binder->BindGestureKey(sJQGestureKey{4, 1, m, kWheelScale, 4 + 9 * 1 + 36 * m}, kMsgCameraStartZoomMovement);
    binder->BindGestureKey(sJQGestureKey{4, 2, m, kWheelScale, 4 + 9 * 2 + 36 * m}, kMsgCameraContinueZoomMovement);
  }
}

// ---------------------------------------------------------------- saved positions

void cKVGameCameraController::SavePosition(sint32 index) {
  // Any index outside the slots is ignored, which also covers integers from HandleQuery that
  // belong to no slot.
  if (index < 0 || index >= static_cast<sint32>(kKVSavedPositionCount)) return;
  sKVCameraPosition& r = mSaved[index];
  r.valid = 1;
  r.zoomIndex = mnZoomIndex;
  r.freeZoom = mbFreeZoom ? 1 : 0;
  // The current values are stored, not the targets, so a position saved in mid-glide is the view
  // seen at that moment.
  r.distance = mDistance.GetCurrent();
  r.orientationIndex = mnOrientationIndex;
  r.freeOrientation = mbFreeOrientation ? 1 : 0;
  r.heading = mHeading.GetCurrent();
  r.nearClip = mNearClip.GetCurrent();
  r.farClip = mFarClip.GetCurrent();
  r.fieldOfView = mFieldOfView.GetCurrent();
  r.pitchBlend = mPitchBlend.GetCurrent();
  const cVector3& c = mCOI.GetCurrent();
  r.coi[0] = c.x;
  r.coi[1] = c.y;
  r.coi[2] = c.z;
  PostNotice(kMsgCameraPositionSaved);
}

void cKVGameCameraController::RestorePosition(sint32 index) {
  if (index < 0 || index >= static_cast<sint32>(kKVSavedPositionCount)) return;
  const sKVCameraPosition r = mSaved[index];
  // A slot that was never filled leaves the camera as it is.
  if (!r.valid) return;
  SetZoomIndex(r.zoomIndex);
  // Set after SetZoomIndex, which clears the flag; the orientation flag below follows the same
  // order.
  mbFreeZoom = r.freeZoom != 0;
  // Clamped because the zoom levels may have changed since the position was saved.
  mfFreeDistance = ClampDistance(r.distance);
  SetOrientationIndex(r.orientationIndex);
  mbFreeOrientation = r.freeOrientation != 0;
  mHeading.SetTarget(JQWrapAngle(r.heading));
  mNearClip.SetTarget(r.nearClip);
  mFarClip.SetTarget(r.farClip);
  mFieldOfView.SetTarget(r.fieldOfView);
  mPitchBlend.SetTarget(r.pitchBlend);
  // Only targets are set from here on, so the camera glides to the position. Callers that want it
  // at once follow with SnapAll.
  mDistance.SetTarget(mfFreeDistance);
  SetTargetCOI(cVector3(r.coi[0], r.coi[1], r.coi[2]));
  SetTracking(false);
}

// Overwrites slot 0 and returns a reference to it, so the record changes with the next capture,
// save or load; copy it to keep it.
const sKVCameraPosition& cKVGameCameraController::CaptureState() {
  SavePosition(0);
  return mSaved[0];
}

void cKVGameCameraController::RestoreState(const sKVCameraPosition& record) {
  // The record passes through slot 0 and replaces what was captured there.
  mSaved[0] = record;
  RestorePosition(0);
}

void cKVGameCameraController::CopyStateFrom(cIJQUnknown* other) {
  if (!other) return;
  cKVGameCameraController* from = nullptr;
  // Only an object of this very class answers this id, which makes reading its private fields
  // below valid.
  if (!other->QueryInterface(kIIDKVGameCameraControllerObject, reinterpret_cast<void**>(&from)) || !from) return;
  cJQRefPtr<cKVGameCameraController> hold;
  // Takes over the reference from QueryInterface. It stands before the test for the same object so
  // that the reference is returned on that path too.
  hold.Attach(from);
  if (from == this) return;
  mRoll = from->mRoll;
  mfHeadingOffset = from->mfHeadingOffset;
  // Each target first (a value that never had one takes it as its current
  // too), then the current: the copy shows what the other camera shows now,
  // also where this camera had no centre of interest yet.
  mHeading.SetTarget(JQWrapAngle(from->mHeading.GetTarget()));
  mHeading.SetCurrent(from->mHeading.GetCurrent());
  const struct {
    cJQSmoothedFloat* to;
    const cJQSmoothedFloat* from;
  } pairs[] = {{&mDistance, &from->mDistance},
               {&mNearClip, &from->mNearClip},
               {&mFarClip, &from->mFarClip},
               {&mFieldOfView, &from->mFieldOfView},
               {&mPitchBlend, &from->mPitchBlend}};
  for (const auto& p : pairs) {
    p.to->SetTarget(p.from->GetTarget());
    p.to->SetCurrent(p.from->GetCurrent());
  }
  mCOI.SetTarget(from->mCOI.GetTarget());
  mCOI.SetCurrent(from->mCOI.GetCurrent());
}

// ---------------------------------------------------------------- state streams

namespace {

// Version 4 is what SaveState writes. It differs from 3 by two reserved words at the end of each
// record.
constexpr uint8 kStateVersion = 4;
// Written as zeros and skipped unread when loading.
constexpr uint32 kStateHeaderBytes = 64;

// The whole stream is read into this before the camera is touched, so a truncated one changes
// nothing.
struct sReadState {
  uint8 version = 0;
  // Versions 3 and above.
  uint32 count = 0;
  sKVCameraPosition records[kKVSavedPositionCount];
  // Versions below 3.
  uint32 zoomIndex = 0, orientationIndex = 0;
  float coi[3] = {0, 0, 0};
  float pitchBlend = 0.0f;
};

// A read counts only when the call succeeded and the stream shows no error; the two helpers below
// follow the same rule.
bool ReadByte(cJQIStream& s, uint8& v) { return s.ReadUInt8(v) && !s.HasError(); }
bool ReadWord(cJQIStream& s, uint32& v) { return s.ReadUInt32(v) && !s.HasError(); }
bool ReadFloat(cJQIStream& s, float& v) { return s.ReadFloat32(v) && !s.HasError(); }

bool ReadRecord(cJQIStream& s, uint8 version, sKVCameraPosition& r) {
  if (!ReadByte(s, r.valid)) return false;
  // An empty slot consists of this one byte.
  if (!r.valid) return true;
  uint32 zoom = 0, orientation = 0;
  if (!ReadWord(s, zoom) || !ReadByte(s, r.freeZoom) || !ReadFloat(s, r.distance) || !ReadWord(s, orientation) ||
      !ReadByte(s, r.freeOrientation) || !ReadFloat(s, r.heading) || !ReadFloat(s, r.pitchBlend) ||
      !ReadFloat(s, r.coi[0]) || !ReadFloat(s, r.coi[1]) || !ReadFloat(s, r.coi[2]))
    return false;
  // The bits are taken as a signed number, so damaged data can give a negative index; LoadState
  // brings it into range.
  r.zoomIndex = static_cast<sint32>(zoom);
  r.orientationIndex = static_cast<sint32>(orientation);
  if (version >= 4) return ReadWord(s, r.reserved[0]) && ReadWord(s, r.reserved[1]);
  // Version 3 records end before these words, so they get a fixed filling.
  r.reserved[0] = r.reserved[1] = 0xFFFFFFFFu;
  return true;
}

// A saved state comes from outside: a value that is not a finite number
// would stay in the camera (a free zoom or orientation never replaces it).
bool FiniteRecord(const sKVCameraPosition& r) {
  // The clip planes and field of view are not tested because the stream does not hold them.
  return std::isfinite(r.distance) && std::isfinite(r.heading) && std::isfinite(r.pitchBlend) &&
         std::isfinite(r.coi[0]) && std::isfinite(r.coi[1]) && std::isfinite(r.coi[2]);
}

bool ReadState(cJQIStream& s, sReadState& out) {
  if (!s.Skip(kStateHeaderBytes) || s.HasError() || !ReadByte(s, out.version)) return false;
  if (out.version >= 3) {
    uint8 count = 0;
    if (!ReadByte(s, count)) return false;
    // A count of 8 or more is read as seven records, so the number in the stream cannot lead past
    // them.
    out.count = count >= 8 ? 7 : count;
    for (uint32 i = 0; i < out.count; ++i)
      if (!ReadRecord(s, out.version, out.records[i])) return false;
    return true;
  }
  // The older layout holds a single position: two indices and the centre of interest. Only version
  // 2 adds the pitch blend after them.
  if (!ReadWord(s, out.zoomIndex) || !ReadWord(s, out.orientationIndex) || !ReadFloat(s, out.coi[0]) ||
      !ReadFloat(s, out.coi[1]) || !ReadFloat(s, out.coi[2]))
    return false;
  if (out.version == 2 && !ReadFloat(s, out.pitchBlend)) return false;
  return true;
}

}  // namespace

bool cKVGameCameraController::SaveState(cJQOStream& stream) {
  // The present view travels as slot 0, which LoadState restores first. What the slot held before
  // is lost.
  SavePosition(0);
  const uint8 zeros[kStateHeaderBytes] = {};
  bool ok = stream.WriteBytes(zeros, kStateHeaderBytes);
  // The write stands before "&& ok" so that it is carried out even after an earlier one failed;
  // the failure is still remembered.
  ok = stream.WriteUInt8(kStateVersion) && ok;
  ok = stream.WriteUInt8(static_cast<uint8>(kKVSavedPositionCount)) && ok;
  for (const sKVCameraPosition& r : mSaved) {
    ok = stream.WriteUInt8(r.valid ? 1 : 0) && ok;
    // ReadRecord expects nothing after the mark of an empty slot. A filled one takes 43 bytes, the
    // mark included.
    if (!r.valid) continue;
    ok = stream.WriteUInt32(static_cast<uint32>(r.zoomIndex)) && ok;
    ok = stream.WriteUInt8(r.freeZoom) && ok;
    ok = stream.WriteFloat32(r.distance) && ok;
    ok = stream.WriteUInt32(static_cast<uint32>(r.orientationIndex)) && ok;
    ok = stream.WriteUInt8(r.freeOrientation) && ok;
    ok = stream.WriteFloat32(r.heading) && ok;
    ok = stream.WriteFloat32(r.pitchBlend) && ok;
    for (float c : r.coi) ok = stream.WriteFloat32(c) && ok;
    ok = stream.WriteUInt32(r.reserved[0]) && ok;
    ok = stream.WriteUInt32(r.reserved[1]) && ok;
  }
  // A stream that refused a write (a full disk) is reported.
  return ok && !stream.HasError();
}

bool cKVGameCameraController::LoadState(cJQIStream& stream) {
  sReadState read;
  // Nothing in the camera has been changed up to this point.
  if (!ReadState(stream, read)) return false;

  const bool levels = !mZoomDistances.empty();
  if (read.version >= 3) {
    const sint32 count = GetZoomLevelCount();
    const sint32 orientations = static_cast<sint32>(mOrientations.size());
    for (uint32 i = 0; i < read.count; ++i) {
      sKVCameraPosition r = read.records[i];
      // A record with values that are not numbers is dropped.
      if (r.valid && !FiniteRecord(r)) r.valid = 0;
      if (r.valid) {
        // The levels may differ from those at the time of saving, so the index is brought into the
        // present table; distance and orientation get the same care.
        r.zoomIndex = count == 0 ? 0 : std::clamp(r.zoomIndex, 0, count - 1);
        r.distance = ClampDistance(r.distance);
        r.pitchBlend = Clamp(r.pitchBlend, 0.0f, 1.0f);
        if (orientations > 0) {
          r.orientationIndex %= orientations;
          if (r.orientationIndex < 0) r.orientationIndex += orientations;
        }
        // The stream has no clip planes or field of view. These stand in until the next Update
        // works them out from the distance.
        r.nearClip = mNearClips.empty() ? 1.0f : mNearClips.front();
        r.farClip = mFarClips.empty() ? 100.0f : mFarClips.front();
        r.fieldOfView = mZoomFovs.empty() ? 60.0f * kRadians : mZoomFovs.front();
      }
      mSaved[i] = r;
    }
    // Slots beyond the stream's count keep their contents. If slot 0 came in empty or was dropped,
    // this call changes nothing.
    RestorePosition(0);
    SnapAll();
    // After the snap only the shown distance is moved back to the farthest level, so the camera
    // zooms in to its restored place.
    if (levels) mDistance.SetCurrent(mZoomDistances.front());
  } else {
    // A number too large for a signed index turns negative and ends at level 0.
    SetZoomIndex(static_cast<sint32>(read.zoomIndex));
    if (levels) mDistance.SetCurrent(mZoomDistances.front());
    if (!mNearClips.empty()) mNearClip.SetCurrent(mNearClips.front());
    if (!mFarClips.empty()) mFarClip.SetCurrent(mFarClips.front());
    SetOrientationIndex(static_cast<sint32>(read.orientationIndex));
    if (!mOrientations.empty()) mHeading.SetCurrent(mOrientations[OrientationSlot()]);
    const cVector3 coi(read.coi[0], read.coi[1], read.coi[2]);
    // A centre of interest or a pitch blend that is not a number is not taken.
    if (std::isfinite(coi.x) && std::isfinite(coi.y) && std::isfinite(coi.z)) {
      mCOI.SetCurrent(coi);
      mCOI.SetTarget(coi);
    }
    if (read.version == 2 && std::isfinite(read.pitchBlend)) {
      const float blend = Clamp(read.pitchBlend, 0.0f, 1.0f);
      mPitchBlend.SetCurrent(blend);
      mPitchBlend.SetTarget(blend);
    }
    // The older versions carry no saved positions, so those of the previous state are dropped.
    for (sKVCameraPosition& saved : mSaved) saved.valid = 0;
  }
  // A later SetViewer now keeps the restored centre of interest and does not frame the scene.
  mbFramed = true;
  return true;
}

cIJQUnknown* KVNewGameCameraController() { return static_cast<cIKVCameraController*>(new cKVGameCameraController()); }
