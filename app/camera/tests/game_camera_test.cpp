// The game-style camera: its state after Init and the first glide, zooming
// at both ends and between levels, rotating round the orientations, drags,
// smoothing per update, the zoom position between levels, orthographic
// views, the digit keys through the input binder, saved positions and the
// state stream, subject tracking on the headless device, the camera key
// actions and the effects system's zoom level; the guarded cases
// (distances out of order, empty lists, truncated streams, damaged script
// values); and random window input through the camera manager against the
// rules written out plainly.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>

#include "app/camera/KVCameraClasses.h"
#include "app/camera/KVGameCameraController.h"
#include "app/camera/tests/camera_test_support.h"
#include "framework/core/JQValueMessageServer.h"
#include "framework/util/JQHash.h"
#include "framework/util/JQMemoryStream.h"
#include "graphics/JQGraphic4Events.h"
#include "graphics/device/JQGraphic4Device.h"
#include "graphics/device/JQGraphic4OutputWindow.h"
#include "graphics/device/JQGraphic4System.h"
#include "persist/tests/support/ServiceFakes.h"
#include "scenegraph/core/SGCore.h"
#include "scenegraph/core/SGNodeSearch.h"
#include "scenegraph/core/SGTransformNode.h"
#include "scenegraph/geometry/SGGeometryDirector.h"
#include "scenegraph/materials/NameTable.h"
#include "scenegraph/materials/SGMaterialsDirector.h"
#include "scenegraph/nodes/SGNodesDirector.h"
#include "scenegraph/nodes/SceneNode.h"

namespace gamecamera {

using namespace cameratest;

constexpr float kDeg = kKVDegreesToRadians;

// The effects system as a recording fake: the zoom levels it was given.
class EffectsFake final : public cIKVEffectsSystem {
 public:
  bool QueryInterface(uint32, void**) override { return false; }
  uint32 AddRef() override { return ++refs; }
  uint32 Release() override { return --refs; }
  bool Start() override { return true; }
  bool Shutdown() override { return true; }
  void LoadSource(const char*, const char*) override {}
  void SetBinaryEffectsLoaded(uint32, bool) override {}
  bool CreateEffect(const char*, cIKVEffect**) override { return false; }
  void SetZoomLevel(float level) override { levels.push_back(level); }
  void RegisterCollider(const char*, cIKVEffectCollider*) override {}
  void RegisterModifier(const char*, cIKVEffectModifier*) override {}
  cIJQCommandParser* GetCommandParser() override { return nullptr; }
  uint32 refs = 1;
  std::vector<float> levels;
};

// The common system as far as the camera asks it: the effects system.
class CommonSystemFake final : public jqrestest::CommonSystemStub {
 public:
  cIKVEffectsSystem* GetEffectsSystem() override { return effects; }
  cIKVEffectsSystem* effects = nullptr;
};

// The camera world with a viewer under a root node and the scene graph's
// name table.
class GameCamera : public World {
 public:
  void SetUp() override {
    World::SetUp();
    SGMaterialsInstall();
    SGResetAccessorCaches();
    NameTableInstance().Shutdown();
    NameTableInstance().Init();
    mRoot = new cTransformNode();
    mViewer = new cViewerRefNode();
    mViewer->SetViewCount(1);
    mRoot->AddChild(mViewer.get());
  }
  void TearDown() override {
    mViewer.Clear();
    mRoot.Clear();
    NameTableInstance().Shutdown();
    NameTableInstance().Init();
    World::TearDown();
  }
  static cJQRefPtr<cKVGameCameraController> NewCamera() {
    cJQRefPtr<cKVGameCameraController> camera(new cKVGameCameraController());
    camera->Init();
    return camera;
  }
  static bool Query(cKVGameCameraController* camera, uint32 id, cAttributeValue* value = nullptr) {
    return camera->HandleQuery(id, 0, value);
  }
  static bool Drag(cKVGameCameraController* camera, uint32 id, sint32 x, sint32 y) {
    cJQGestureValue value(x, y);
    return camera->HandleQuery(id, 0, &value);
  }
  static void Key(cKVGameCameraController* camera, uint32 type, uint32 n = 0) {
    cJQRefPtr<cJQMessage> message(JQNewMessage());
    message->SetType(type);
    message->SetData0(n);
    camera->DoMessage(message.get());
  }

  cJQRefPtr<cTransformNode> mRoot;
  cJQRefPtr<cViewerRefNode> mViewer;
};

// With a headless graphics device: its back buffer (64 x 48) is what the
// viewer projects onto.
class GameCameraOnDevice : public GameCamera {
 public:
  void SetUp() override {
    GameCamera::SetUp();
    ASSERT_NO_FATAL_FAILURE(mDevice.Start(64, 48));
    ASSERT_TRUE(mDevice.system->GetActiveDevice()->IsReady());
  }
  void TearDown() override {
    mDevice.Stop();
    GameCamera::TearDown();
  }

  cameratest::HeadlessDevice mDevice;
};

TEST_F(GameCamera, InitStateAndTheFirstUpdateGlide) {
  auto camera = NewCamera();
  EXPECT_NEAR(camera->GetCurrentHeading(), 45 * kDeg, 1e-6f);
  EXPECT_EQ(camera->GetTargetHeading(), camera->GetCurrentHeading());
  EXPECT_EQ(camera->GetCurrentDistance(), 0.0f);
  EXPECT_NEAR(camera->GetFieldOfView(), 30 * kDeg, 1e-6f);
  EXPECT_EQ(camera->FieldOfView().GetTarget(), camera->GetFieldOfView());
  EXPECT_EQ(camera->GetSlope(), 0.6f);
  cVector3 coi(9, 9, 9);
  camera->GetCurrentCOI(coi);
  EXPECT_EQ(coi, cVector3(0, 0, 0));
  EXPECT_EQ(camera->GetZoomLevelCount(), 5);
  EXPECT_EQ(camera->GetMessageTypes().size(), 23u);

  // One seventh of the gap in 50 ms, two sevenths in 100 ms.
  camera->Update(50, nullptr);
  EXPECT_EQ(camera->Distance().GetTarget(), 56.0f);
  EXPECT_NEAR(camera->FieldOfView().GetTarget(), 32.2f * kDeg, 1e-6f);
  EXPECT_NEAR(camera->GetCurrentDistance(), 8.0f, 1e-4f);
  // The field of view's seventh (0.0055) is below its minChange: it moves
  // by 0.01.
  EXPECT_NEAR(camera->GetFieldOfView(), 30 * kDeg + 0.01f, 1e-6f);
  auto other = NewCamera();
  other->Update(100, nullptr);
  EXPECT_NEAR(other->GetCurrentDistance(), 16.0f, 1e-4f);

  for (int i = 0; i < 200; ++i) camera->Update(100, nullptr);
  EXPECT_EQ(camera->GetCurrentDistance(), 56.0f);
  EXPECT_NEAR(camera->GetFieldOfView(), 32.2f * kDeg, 1e-6f);
}

TEST_F(GameCamera, ZoomingAtBothEndsAndBetweenLevels) {
  auto camera = NewCamera();
  const struct {
    uint32 message;
    sint32 index;
  } steps[] = {
      {kMsgCameraZoomOut, 0}, {kMsgCameraZoomIn, 1},     {kMsgCameraZoomIn, 2},  {kMsgCameraZoomInMax, 4},
      {kMsgCameraZoomIn, 4},  {kMsgCameraZoomOutMax, 0}, {kMsgCameraZoomOut, 0},
  };
  for (const auto& s : steps) {
    EXPECT_TRUE(Query(camera.get(), s.message));
    EXPECT_EQ(camera->GetZoomIndex(), s.index) << Hex(s.message);
  }
  camera->Update(0, nullptr);
  EXPECT_EQ(camera->Distance().GetTarget(), 56.0f);

  // A wheel step from level 1 (40): 40 - 1 x 2 x 50 x 0.02 = 38, between
  // levels 1 and 2; the next ZoomIn only ends the free zoom.
  EXPECT_TRUE(Query(camera.get(), kMsgCameraZoomIn));
  EXPECT_TRUE(Drag(camera.get(), kMsgCameraStartZoomMovement, 0, 0));
  EXPECT_TRUE(Drag(camera.get(), kMsgCameraContinueZoomMovement, 0, 1));
  EXPECT_TRUE(camera->IsFreeZoom());
  EXPECT_EQ(camera->GetZoomIndex(), 2);
  camera->Update(0, nullptr);
  EXPECT_NEAR(camera->Distance().GetTarget(), 38.0f, 1e-4f);
  EXPECT_TRUE(Query(camera.get(), kMsgCameraZoomIn));
  EXPECT_FALSE(camera->IsFreeZoom());
  EXPECT_EQ(camera->GetZoomIndex(), 2);
}

TEST_F(GameCamera, RotatingWrapsRoundTheOrientationsAndDragsTurnOrTilt) {
  auto camera = NewCamera();
  camera->SetOrientationIndex(7);
  EXPECT_TRUE(Query(camera.get(), kMsgCameraRotateLeft));
  EXPECT_EQ(camera->GetOrientationIndex(), 0);
  EXPECT_TRUE(Query(camera.get(), kMsgCameraRotateRight));
  EXPECT_EQ(camera->GetOrientationIndex(), 7);

  // (2000, 10): mostly horizontal, the turn clamped to 3 radians.
  const float heading = camera->GetCurrentHeading();
  const float blend = camera->PitchBlend().GetTarget();
  EXPECT_TRUE(Drag(camera.get(), kMsgCameraContinueRotMovement, 2000, 10));
  EXPECT_NEAR(camera->GetTargetHeading(), JQWrapAngle(heading - 3.0f), 1e-5f);
  EXPECT_EQ(camera->PitchBlend().GetTarget(), blend);
  EXPECT_TRUE(camera->IsFreeOrientation());
  // (10, 20): mostly vertical, only the pitch blend (0.1 down).
  const float target = camera->GetTargetHeading();
  EXPECT_TRUE(Drag(camera.get(), kMsgCameraContinueRotMovement, 10, 20));
  EXPECT_EQ(camera->GetTargetHeading(), target);
  EXPECT_NEAR(camera->PitchBlend().GetTarget(), camera->PitchBlend().GetCurrent() - 0.1f, 1e-6f);
  // A free orientation keeps its heading through updates.
  camera->Update(0, nullptr);
  EXPECT_EQ(camera->GetTargetHeading(), target);
}

TEST_F(GameCamera, DefaultMinChangeDecidesWhatSnaps) {
  const struct {
    float minChange;
    bool snaps;
  } cases[] = {{0.01f, true}, {0.001f, false}};
  for (const auto& c : cases) {
    auto camera = NewCamera();
    cKVCameraDefinition definition;
    definition.mParameters[HashStringCRC32("defaultminchange", true)] = c.minChange;
    camera->Configure(definition);
    camera->Update(0, nullptr);  // the COI's first target: where it is
    cAttributeValueF3 to(0.005f, 0.0f, 0.0f);
    EXPECT_TRUE(Query(camera.get(), kMsgCameraMoveTo, &to));
    camera->Update(50, nullptr);
    cVector3 coi;
    camera->GetCurrentCOI(coi);
    EXPECT_EQ(coi.x == 0.005f, c.snaps) << c.minChange;
    EXPECT_EQ(camera->KeyTranslation().GetMinChange(), c.minChange);
  }
}

TEST_F(GameCamera, ZoomPositionBetweenLevels) {
  auto camera = NewCamera();
  camera->SetZoomLevels({56, 40, 20}, {});
  const struct {
    float d;
    sint32 lower, upper;
    float f;
  } cases[] = {{48, 0, 1, 0.5f}, {56, 0, 1, 0.0f}, {70, 0, 1, 0.0f},
               {30, 1, 2, 0.5f}, {20, 1, 2, 1.0f}, {10, 2, 2, 0.0f}};
  for (const auto& c : cases) {
    sint32 lower = -1, upper = -1;
    float f = -1;
    camera->ZoomPosition(lower, upper, f, c.d);
    EXPECT_EQ(lower, c.lower) << c.d;
    EXPECT_EQ(upper, c.upper) << c.d;
    EXPECT_EQ(f, c.f) << c.d;
  }
  float nearest = 0, farthest = 0;
  EXPECT_TRUE(camera->GetZoomRange(nearest, farthest));
  EXPECT_EQ(nearest, 20.0f);
  EXPECT_EQ(farthest, 56.0f);
  EXPECT_EQ(camera->ClampDistance(100), 56.0f);
  EXPECT_EQ(camera->ClampDistance(5), 20.0f);
}

TEST_F(GameCameraOnDevice, AZeroFieldOfViewGivesAnOrthographicView) {
  auto camera = NewCamera();
  cKVCameraDefinition definition;
  definition.mZoomDistances = {30, 10};
  definition.mFieldsOfView = {0, 0};
  camera->Configure(definition);
  camera->Update(100, mViewer.get());
  const cViewerView& view = mViewer->GetView(0);
  EXPECT_EQ(view.projectionType, kViewProjectionOrthographic);
  const float h = camera->GetCurrentDistance() * 0.2f;
  EXPECT_NEAR(view.orthoRight, h, 1e-5f);
  EXPECT_NEAR(view.orthoBottom, -h, 1e-5f);

  // The viewer took the camera's transform; the camera looks at the COI.
  cRigidTransform local;
  mViewer->GetLocalTransform(local);
  cVector3 position;
  camera->GetPosition(position);
  EXPECT_EQ(local.mvTranslation, position);
  cVector3 forward(0, 1, 0);
  local.mqRotation.RotateVector(forward);
  const cVector3 toCOI = (cVector3() - position).Normalized();
  EXPECT_NEAR(cVector3::Dot(forward, toCOI), 1.0f, 1e-5f);
  EXPECT_NEAR(position.z / std::sqrt(position.x * position.x + position.y * position.y), 0.6f, 1e-4f);
}

TEST_F(GameCamera, DigitKeysThroughTheBinderSaveAndRestorePositions) {
  auto camera = NewCamera();
  cJQRefPtr<cJQMouseGestureBinder> binder(new cJQMouseGestureBinder());
  camera->SetInputBinder(binder.get());
  auto* context = static_cast<cIJQAttributeObject*>(camera.get());
  auto press = [&](sint32 key, sint32 modifier) {
    return binder->Dispatch(sJQInputEvent{5, key, modifier, 0}, context);
  };
  cAttributeValueF3 start(1, 2, 0);
  Query(camera.get(), kMsgCameraMoveToImmediateAndStopMotion, &start);
  const size_t queued = mServer->GetQueueSize();
  EXPECT_TRUE(press(52, 2));  // key 4 with modifier 2: saved position 1
  EXPECT_TRUE(camera->GetSavedPosition(1).valid);
  EXPECT_FALSE(camera->GetSavedPosition(0).valid);
  EXPECT_EQ(camera->GetSavedPosition(1).coi[1], 2.0f);
  EXPECT_EQ(mServer->GetQueueSize(), queued + 1);  // the "position saved" notice

  cAttributeValueF3 away(8, 8, 0);
  Query(camera.get(), kMsgCameraMoveToImmediateAndStopMotion, &away);
  camera->SetTracking(true);
  EXPECT_TRUE(press(52, 0));  // modifier 0: restored with smoothing
  cVector3 target, current;
  camera->GetTargetCOI(target);
  camera->GetCurrentCOI(current);
  EXPECT_EQ(target, cVector3(1, 2, 0));
  EXPECT_EQ(current, cVector3(8, 8, 0));
  EXPECT_FALSE(camera->IsTracking());

  Query(camera.get(), kMsgCameraMoveToImmediateAndStopMotion, &away);
  EXPECT_TRUE(press(52, 1));  // modifier 1: without smoothing
  camera->GetCurrentCOI(current);
  EXPECT_EQ(current, cVector3(1, 2, 0));

  // Key 9 addresses saved position 6; other keys and out-of-range indices
  // do nothing.
  EXPECT_TRUE(press(57, 2));
  EXPECT_TRUE(camera->GetSavedPosition(6).valid);
  EXPECT_FALSE(press(51, 2));
  cAttributeValueInt beyond(59);
  EXPECT_TRUE(Query(camera.get(), kMsgCameraSavePosition, &beyond));
  cAttributeValueF1 wrongKind(52);
  EXPECT_FALSE(Query(camera.get(), kMsgCameraSavePosition, &wrongKind));
}

TEST_F(GameCamera, TheArrowAndWheelBindingsDriveAxesAndZoom) {
  auto camera = NewCamera();
  cJQRefPtr<cJQMouseGestureBinder> binder(new cJQMouseGestureBinder());
  camera->SetInputBinder(binder.get());
  auto* context = static_cast<cIJQAttributeObject*>(camera.get());
  // "=" zooms in, "-" out; "," and "." rotate.
  EXPECT_TRUE(binder->Dispatch(sJQInputEvent{5, 187, 1, 0}, context));
  EXPECT_EQ(camera->GetZoomIndex(), 1);
  EXPECT_TRUE(binder->Dispatch(sJQInputEvent{5, 189, 0, 0}, context));
  EXPECT_EQ(camera->GetZoomIndex(), 0);
  EXPECT_TRUE(binder->Dispatch(sJQInputEvent{5, 188, 0, 0}, context));
  EXPECT_EQ(camera->GetOrientationIndex(), 1);
  // The left arrow pans (no viewer yet: only the tracking ends).
  camera->SetTracking(true);
  EXPECT_TRUE(binder->Dispatch(sJQInputEvent{5, 37, 0, 0}, context));
  EXPECT_FALSE(camera->IsTracking());
  // A wheel notch of 120 is one unit of zoom drag: 56 - 2 x 66 x 0.02.
  EXPECT_TRUE(binder->Dispatch(sJQInputEvent{14, 0, 0, 120}, context));
  EXPECT_TRUE(camera->IsFreeZoom());
  camera->Update(0, nullptr);
  EXPECT_NEAR(camera->Distance().GetTarget(), 56.0f - 2.0f * 66.0f * 0.02f, 1e-4f);
}

TEST_F(GameCamera, AStateRoundTripGlidesInFromTheFarthestDistance) {
  auto camera = NewCamera();
  camera->SetOrientationIndex(3);
  Query(camera.get(), kMsgCameraZoomIn);
  Query(camera.get(), kMsgCameraZoomIn);
  cAttributeValueF3 at(4, -2, 0);
  Query(camera.get(), kMsgCameraMoveToImmediateAndStopMotion, &at);
  for (int i = 0; i < 100; ++i) camera->Update(100, nullptr);
  camera->SavePosition(2);
  cJQRefPtr<cJQMemoryStream> stream(new cJQMemoryStream());
  EXPECT_TRUE(camera->SaveState(stream->Out()));
  // 64 header bytes, version, count, two valid records of 43 bytes and
  // five invalid ones of one.
  EXPECT_EQ(stream->GetSize(), 64u + 2u + 2 * 43u + 5u);
  EXPECT_EQ(stream->GetData()[64], 4);
  EXPECT_EQ(stream->GetData()[65], 7);

  auto loaded = NewCamera();
  EXPECT_TRUE(loaded->LoadState(stream->In()));
  EXPECT_TRUE(loaded->IsFramed());
  EXPECT_EQ(loaded->GetZoomIndex(), 2);
  EXPECT_EQ(loaded->GetOrientationIndex(), 3);
  EXPECT_EQ(loaded->Distance().GetTarget(), 20.0f);
  EXPECT_EQ(loaded->GetCurrentDistance(), 56.0f);
  cVector3 coi;
  loaded->GetCurrentCOI(coi);
  EXPECT_EQ(coi, cVector3(4, -2, 0));
  EXPECT_TRUE(loaded->GetSavedPosition(2).valid);
  EXPECT_EQ(loaded->GetSavedPosition(2).reserved[0], 0u);
  // Near, far and field of view come from the tables, not the stream.
  EXPECT_NEAR(loaded->FieldOfView().GetTarget(), 32.2f * kDeg, 1e-6f);
  EXPECT_EQ(loaded->NearClip().GetTarget(), 1.0f);

  // A framed camera keeps the loaded COI when it gets its viewer.
  loaded->SetViewer(mViewer.get());
  loaded->GetCurrentCOI(coi);
  EXPECT_EQ(coi, cVector3(4, -2, 0));
}

TEST_F(GameCamera, OlderStateVersions) {
  for (uint8 version : {1, 2}) {
    cJQRefPtr<cJQMemoryStream> stream(new cJQMemoryStream());
    const uint8 zeros[64] = {};
    stream->WriteBytes(zeros, 64);
    stream->WriteUInt8(version);
    stream->WriteUInt32(9);   // zoom index: clamped to 4
    stream->WriteUInt32(10);  // orientation: wrapped to 2
    for (float c : {1.0f, 2.0f, 3.0f}) stream->WriteFloat32(c);
    stream->WriteFloat32(1.5f);  // version 2: pitch blend, clamped to 1
    auto camera = NewCamera();
    camera->SavePosition(4);
    EXPECT_TRUE(camera->LoadState(stream->In()));
    EXPECT_EQ(camera->GetZoomIndex(), 4);
    EXPECT_EQ(camera->GetOrientationIndex(), 2);
    EXPECT_NEAR(camera->GetCurrentHeading(), 100 * kDeg, 1e-6f);
    EXPECT_EQ(camera->GetCurrentDistance(), 56.0f);
    EXPECT_EQ(camera->PitchBlend().GetTarget(), version == 2 ? 1.0f : 0.5f);
    EXPECT_FALSE(camera->GetSavedPosition(4).valid);
    EXPECT_TRUE(camera->IsFramed());
  }
}

// A saved state is read from outside: values that are not numbers, and a
// pitch blend outside [0, 1], must not leave the camera at NaN or past its
// level's pitch limits (the record is free-zoom and free-orientation, so
// nothing later would replace its values).
TEST_F(GameCamera, SavedStatesWithValuesThatAreNotNumbersLeaveTheCameraUsable) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  const struct {
    const char* what;
    uint8 version;
    float distance, heading, blend, coi[3];
  } cases[] = {
      {"distance", 4, nan, 1.0f, 0.5f, {0, 0, 0}},      {"heading", 4, 30.0f, inf, 0.5f, {0, 0, 0}},
      {"pitch blend", 4, 30.0f, 1.0f, nan, {0, 0, 0}},  {"coi", 3, 30.0f, 1.0f, 0.5f, {1, nan, 0}},
      {"blend 7", 4, 30.0f, 1.0f, 7.0f, {0, 0, 0}},     {"blend -3", 4, 30.0f, 1.0f, -3.0f, {0, 0, 0}},
      {"old coi", 2, 0, 0, 0.5f, {nan, 0, 0}},          {"old blend", 2, 0, 0, nan, {0, 0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    cJQRefPtr<cJQMemoryStream> stream(new cJQMemoryStream());
    const uint8 zeros[64] = {};
    stream->WriteBytes(zeros, 64);
    stream->WriteUInt8(c.version);
    if (c.version >= 3) {
      stream->WriteUInt8(1);
      stream->WriteUInt8(1);     // valid
      stream->WriteUInt32(1);    // zoom index
      stream->WriteUInt8(1);     // free zoom
      stream->WriteFloat32(c.distance);
      stream->WriteUInt32(2);    // orientation index
      stream->WriteUInt8(1);     // free orientation
      stream->WriteFloat32(c.heading);
      stream->WriteFloat32(c.blend);
      for (float v : c.coi) stream->WriteFloat32(v);
      if (c.version >= 4) {
        stream->WriteUInt32(0);
        stream->WriteUInt32(0);
      }
    } else {
      stream->WriteUInt32(1);
      stream->WriteUInt32(2);
      for (float v : c.coi) stream->WriteFloat32(v);
      stream->WriteFloat32(c.blend);
    }
    auto camera = NewCamera();
    camera->SetPitchTables({20, 20, 20, 20, 20}, {60, 60, 60, 60, 60});
    ASSERT_TRUE(camera->LoadState(stream->In()));
    for (int i = 0; i < 30; ++i) {
      camera->Update(100, mViewer.get());
      Drag(camera.get(), kMsgCameraContinueZoomMovement, 0, i % 3);
    }
    cVector3 position, coi;
    cQuaternion orientation;
    camera->GetPosition(position);
    camera->GetOrientation(orientation);
    camera->GetCurrentCOI(coi);
    for (float v : {position.x, position.y, position.z, orientation.x, orientation.w, coi.x, coi.y, coi.z,
                    camera->GetCurrentDistance(), camera->GetCurrentHeading(), camera->PitchBlend().GetCurrent()})
      EXPECT_TRUE(std::isfinite(v));
    EXPECT_GE(camera->PitchBlend().GetTarget(), 0.0f);
    EXPECT_LE(camera->PitchBlend().GetTarget(), 1.0f);
    // The camera stays within the level's pitch: 20 to 60 degrees down.
    const float rise = position.z - coi.z, d = camera->GetCurrentDistance();
    EXPECT_GE(rise, d * std::sin(20 * kDeg) - 1e-3f);
    EXPECT_LE(rise, d * std::sin(60 * kDeg) + 1e-3f);
  }
}

TEST_F(GameCameraOnDevice, TrackingIgnoresMovesInsideTheDeadZone) {
  cJQRefPtr<cTransformNode> subject(new cTransformNode());
  cJQRefPtr<cTransformNode> head(new cTransformNode());
  SetNodeName(head.get(), "Head");
  subject->AddChild(head.get());
  mRoot->AddChild(subject.get());
  head->SetTranslation(cVector3(3, 4, 0));

  auto camera = NewCamera();
  camera->Update(100, mViewer.get());
  camera->SetSubject(subject.get(), "head", -1);
  camera->SetTracking(true);
  camera->Update(0, mViewer.get());
  cVector3 target;
  camera->GetTargetCOI(target);
  EXPECT_EQ(target, cVector3(3, 4, 0));

  head->SetTranslation(cVector3(3.0001f, 4, 0));  // far below a pixel
  camera->Update(0, mViewer.get());
  camera->GetTargetCOI(target);
  EXPECT_EQ(target, cVector3(3, 4, 0));

  head->SetTranslation(cVector3(6, 4, 0));
  camera->Update(0, mViewer.get());
  camera->GetTargetCOI(target);
  EXPECT_EQ(target, cVector3(6, 4, 0));

  // An explicit move ends the tracking.
  cAttributeValueF3 to(0, 0, 0);
  Query(camera.get(), kMsgCameraMoveTo, &to);
  EXPECT_FALSE(camera->IsTracking());
}

TEST_F(GameCamera, KeyActionsAndDispatchNoticesStopKeyboardMotion) {
  auto camera = NewCamera();
  Key(camera.get(), nKVCameraKey::kZoomInStart);
  EXPECT_EQ(camera->KeyZoom().GetTarget(), 5.0f);
  Key(camera.get(), nKVCameraKey::kRotateRightStart);
  EXPECT_EQ(camera->KeyRotation().GetTarget(), -5.0f);
  Key(camera.get(), nKVCameraKey::kZoomIn);
  EXPECT_EQ(camera->GetZoomIndex(), 1);
  Key(camera.get(), nKVCameraKey::kSavePosition, 2);  // saved position 3
  EXPECT_TRUE(camera->GetSavedPosition(3).valid);

  // Keyboard rotation turns the heading through the update.
  const float heading = camera->GetTargetHeading();
  for (int i = 0; i < 5; ++i) camera->Update(100, nullptr);
  EXPECT_NE(camera->GetTargetHeading(), heading);
  EXPECT_TRUE(camera->IsFreeOrientation());

  camera->SetWindowActive(true);
  EXPECT_EQ(camera->KeyZoom().GetTarget(), 0.0f);
  EXPECT_EQ(camera->KeyRotation().GetCurrent(), 0.0f);

  // Between the window manager's dispatch notices each update cancels the
  // keyboard motion first.
  cJQValueMessage begin(kMsgWinDispatchBegin), end(kMsgWinDispatchEnd);
  EXPECT_TRUE(camera->DoMessage(&begin));
  Key(camera.get(), nKVCameraKey::kRotateLeftStart);
  camera->Update(100, nullptr);
  EXPECT_EQ(camera->KeyRotation().GetTarget(), 0.0f);
  cJQWinMessage winEnd(kMsgWinDispatchEnd);
  EXPECT_TRUE(camera->ProcessMessage(&winEnd));
  Key(camera.get(), nKVCameraKey::kRotateLeftStart);
  camera->Update(100, nullptr);
  EXPECT_EQ(camera->KeyRotation().GetTarget(), 5.0f);
  (void)end;
}

// A key held while the camera is switched away has its release sent to the
// camera then current: switched back, this camera must not go on moving.
TEST_F(GameCamera, AKeyHeldAcrossACameraSwitchStopsTheMotion) {
  const uint32 keys[] = {nKVCameraKey::kRotateLeftStart, nKVCameraKey::kZoomInStart,
                         nKVCameraKey::kPanForwardStart};
  for (uint32 key : keys) {
    SCOPED_TRACE(key);
    auto camera = NewCamera();
    camera->Update(0, nullptr);
    camera->SnapAll();
    Key(camera.get(), key, 1);
    for (int i = 0; i < 3; ++i) camera->Update(100, nullptr);
    camera->Activate(false, mViewer.get());
    camera->Activate(true, mViewer.get());
    camera->SnapAll();
    const float heading = camera->GetTargetHeading();
    const float distance = camera->Distance().GetTarget();
    const cVector3 pan = camera->KeyTranslation().GetCurrent();
    for (int i = 0; i < 5; ++i) camera->Update(100, nullptr);
    EXPECT_EQ(camera->GetTargetHeading(), heading);
    EXPECT_EQ(camera->Distance().GetTarget(), distance);
    EXPECT_EQ(camera->KeyRotation().GetTarget(), 0.0f);
    EXPECT_EQ(camera->KeyZoom().GetTarget(), 0.0f);
    EXPECT_EQ(camera->KeyTranslation().GetTarget().y, 0.0f);
    EXPECT_EQ(pan.y, 0.0f);
  }
}

// Keyboard speeds come from the camera script: a speed beyond the range of
// whole numbers still turns and zooms the way its key says (as far as the
// drag clamps allow), like a small one.
TEST_F(GameCamera, KeyboardSpeedsBeyondWholeNumbersKeepTheirDirection) {
  for (float speed : {5.0f, 3.0e9f, 1.0e20f}) {
    SCOPED_TRACE(speed);
    cKVCameraDefinition definition;
    definition.mParameters[HashStringCRC32("keyboardrotationspeed", true)] = speed;
    definition.mParameters[HashStringCRC32("keyboardzoomspeed", true)] = speed;
    auto camera = NewCamera();
    camera->Configure(definition);
    camera->Update(0, nullptr);
    camera->SnapAll();
    // Each update of a held rotation key turns the heading target by at
    // most 3 radians from the heading: left lowers it, right raises it.
    for (const auto& key : {std::pair<uint32, float>{nKVCameraKey::kRotateLeftStart, -1.0f},
                            {nKVCameraKey::kRotateRightStart, 1.0f}}) {
      camera->SetWindowActive(true);
      Key(camera.get(), key.first);
      float turned = 0.0f;
      for (int i = 0; i < 4; ++i) {
        const float heading = camera->GetCurrentHeading();
        camera->Update(100, nullptr);
        const float turn = std::remainder(camera->GetTargetHeading() - heading, 2 * kJQPi) * key.second;
        EXPECT_GE(turn, -1e-4f);
        EXPECT_LE(turn, 3.0f + 1e-4f);
        turned += turn;
      }
      EXPECT_GT(turned, 0.0f);
    }
    // Zooming in brings the camera nearer, zooming out takes it farther.
    for (const auto& key : {std::pair<uint32, float>{nKVCameraKey::kZoomInStart, -1.0f},
                            {nKVCameraKey::kZoomOutStart, 1.0f}}) {
      camera->SetWindowActive(true);
      const float distance = camera->Distance().GetTarget();
      Key(camera.get(), key.first);
      for (int i = 0; i < 10; ++i) camera->Update(100, nullptr);
      EXPECT_GT((camera->Distance().GetTarget() - distance) * key.second, 0.0f);
      EXPECT_GE(camera->Distance().GetTarget(), 10.0f);
      EXPECT_LE(camera->Distance().GetTarget(), 56.0f);
    }
  }
}

TEST_F(GameCamera, ApplyTransformPostsOnlyRealChanges) {
  auto camera = NewCamera();
  const size_t queued = mServer->GetQueueSize();
  const cQuaternion q(0, 0, 0.6f, 0.8f);
  camera->ApplyTransform(mViewer.get(), cVector3(1, 2, 3), q);
  EXPECT_EQ(mServer->GetQueueSize(), queued + 1);
  // The same transform, and its negated rotation, change nothing.
  camera->ApplyTransform(mViewer.get(), cVector3(1, 2, 3), cQuaternion(0, 0, -0.6f, -0.8f));
  EXPECT_EQ(mServer->GetQueueSize(), queued + 1);
  camera->ApplyTransform(nullptr, cVector3(5, 5, 5), q);
  EXPECT_EQ(mServer->GetQueueSize(), queued + 1);
  cVector3 position;
  camera->GetPosition(position);
  EXPECT_EQ(position, cVector3(5, 5, 5));
}

TEST_F(GameCamera, TakeOverViewDerivesTheStateFromTheViewer) {
  // A camera made by another controller: the new one takes it over.
  auto source = NewCamera();
  cKVCameraDefinition definition;
  definition.mZoomDistances = {56, 40, 20};
  definition.mFieldsOfView = {30 * kDeg, 30 * kDeg, 30 * kDeg};
  definition.mMinPitches = {20, 30, 40};
  definition.mMaxPitches = {60, 60, 60};
  source->Configure(definition);
  for (int i = 0; i < 100; ++i) source->Update(100, mViewer.get());
  cVector3 sourcePosition;
  source->GetPosition(sourcePosition);

  auto camera = NewCamera();
  camera->Configure(definition);
  camera->TakeOverView(mViewer.get());
  EXPECT_TRUE(camera->IsFreeZoom());
  EXPECT_NEAR(camera->GetCurrentDistance(), 56.0f, 1e-3f);
  cVector3 coi;
  camera->GetCurrentCOI(coi);
  EXPECT_NEAR(coi.x, 0.0f, 1e-3f);
  EXPECT_NEAR(coi.y, 0.0f, 1e-3f);
  EXPECT_NEAR(camera->GetCurrentHeading(), source->GetCurrentHeading(), 1e-4f);
  EXPECT_NEAR(camera->PitchBlend().GetCurrent(), 0.5f, 1e-3f);
  camera->Update(0, mViewer.get());
  cVector3 position;
  camera->GetPosition(position);
  EXPECT_NEAR(position.x, sourcePosition.x, 1e-2f);
  EXPECT_NEAR(position.z, sourcePosition.z, 1e-2f);

  // CopyStateFrom takes another game camera's values; other objects are
  // ignored.
  auto copy = NewCamera();
  copy->CopyStateFrom(static_cast<cIKVCameraController*>(camera.get()));
  EXPECT_EQ(copy->GetCurrentDistance(), camera->GetCurrentDistance());
  EXPECT_EQ(copy->GetCurrentHeading(), camera->GetCurrentHeading());
  cJQRefPtr<cIJQUnknown> animated(KVNewAnimatedCameraController());
  auto untouched = NewCamera();
  untouched->CopyStateFrom(animated.get());
  EXPECT_EQ(untouched->GetCurrentDistance(), 0.0f);
}

TEST_F(GameCamera, TheEffectsSystemGetsTheZoomLevelAfterEveryUpdate) {
  EffectsFake effects;
  auto* common = new CommonSystemFake();
  common->AddRef();
  common->effects = &effects;
  ASSERT_TRUE(mFrameWork.RegisterService(common));
  {
    auto camera = NewCamera();
    EXPECT_EQ(camera->GetEffectsSystem(), &effects);
    camera->SetZoomIndex(1);
    for (int i = 0; i < 100; ++i) camera->Update(100, nullptr);
    ASSERT_FALSE(effects.levels.empty());
    EXPECT_NEAR(effects.levels.back(), 2.0f, 1e-5f);  // level 1 reached: 0 + 1 + 1
  }
  mFrameWork.UnregisterService(common);
  common->Release();
  // Without a common system nothing is called.
  auto camera = NewCamera();
  EXPECT_EQ(camera->GetEffectsSystem(), nullptr);
}

TEST_F(GameCamera, TheVisualizeCOIPropertyAddsAMarkerWhileActive) {
  JQGetModuleCOMDirector()->AddSubDirector(SGGetGeometryCOMDirector());
  JQGetModuleCOMDirector()->AddSubDirector(SGGetNodesCOMDirector());
  cJQRefPtr<cSceneNode> scene(new cSceneNode());
  scene->AddChild(mRoot.get());
  auto camera = NewCamera();
  // Without the property no marker.
  camera->Activate(true, mViewer.get());
  EXPECT_EQ(camera->GetCOIMarker(), nullptr);
  camera->Activate(false, mViewer.get());

  static_cast<cIJQPropertyMapString*>(mProperties)->SetValue("visualizeCOI", AnyBoolean(true));
  camera->Activate(true, mViewer.get());
  cShapeRefNode* marker = camera->GetCOIMarker();
  ASSERT_NE(marker, nullptr);
  EXPECT_EQ(marker->GetParent(), scene.get());
  ASSERT_EQ(marker->GetShapeCount(), 1u);
  EXPECT_STREQ(GetNodeName(marker->GetShape(0)), "VisCameraCOI");
  cAttributeValueF3 to(2, 3, 0);
  Query(camera.get(), kMsgCameraMoveToImmediateAndStopMotion, &to);
  camera->Update(0, mViewer.get());
  cRigidTransform local;
  marker->GetLocalTransform(local);
  EXPECT_EQ(local.mvTranslation, cVector3(2, 3, 0));
  // Deactivation takes it out of the scene; the viewer outside a scene gets
  // none.
  camera->Activate(false, mViewer.get());
  EXPECT_EQ(marker->GetParent(), nullptr);
  scene->RemoveChild(mRoot.get());
  camera->Activate(true, mViewer.get());
  EXPECT_EQ(marker->GetParent(), nullptr);
  camera->Activate(false, mViewer.get());
}

// The mended cases: distances out of order, empty lists, truncated streams.
TEST_F(GameCamera, DistancesOutOfOrderReadOnlyTheTables) {
  auto camera = NewCamera();
  cKVCameraDefinition definition;
  definition.mZoomDistances = {10, 56, 20};
  definition.mNearClips = {1, 2, 3};
  definition.mFarClips = {100, 200, 300};
  definition.mFieldsOfView = {10 * kDeg, 20 * kDeg, 30 * kDeg};
  camera->Configure(definition);
  for (sint32 level = 0; level < 3; ++level) {
    camera->SetZoomIndex(level);
    camera->Update(100, mViewer.get());
    const float n = camera->NearClip().GetTarget(), f = camera->FarClip().GetTarget();
    EXPECT_TRUE(n >= 1 && n <= 3) << level << " " << n;
    EXPECT_TRUE(f >= 100 && f <= 300) << level << " " << f;
    EXPECT_TRUE(std::isfinite(camera->GetCurrentDistance()));
  }
  sint32 lower = 0, upper = 0;
  float fraction = 0;
  camera->ZoomPosition(lower, upper, fraction, 5.0f);  // below every level
  EXPECT_EQ(lower, 2);
  EXPECT_EQ(upper, 2);
  EXPECT_EQ(fraction, 0.0f);
}

TEST_F(GameCamera, EmptyListsLeaveTheStateUnchanged) {
  auto camera = NewCamera();
  camera->Update(100, nullptr);
  camera->SetZoomLevels({}, {});
  camera->SetOrientations({});
  const float distance = camera->Distance().GetTarget();
  EXPECT_EQ(camera->ClampDistance(33.0f), 33.0f);
  EXPECT_EQ(camera->GetZoomFraction(), 1.0f);
  float a = 0, b = 0;
  EXPECT_FALSE(camera->GetZoomRange(a, b));
  for (uint32 message :
       {kMsgCameraZoomIn, kMsgCameraZoomOut, kMsgCameraZoomInMax, kMsgCameraZoomOutMax, kMsgCameraRotateLeft}) {
    EXPECT_TRUE(Query(camera.get(), message));
    EXPECT_EQ(camera->GetZoomIndex(), 0);
  }
  EXPECT_TRUE(Drag(camera.get(), kMsgCameraContinueZoomMovement, 0, 40));
  EXPECT_FALSE(camera->IsFreeZoom());
  EXPECT_TRUE(Drag(camera.get(), kMsgCameraContinueRotMovement, 100, 0));
  camera->Update(100, mViewer.get());
  EXPECT_EQ(camera->Distance().GetTarget(), distance);
  EXPECT_EQ(camera->NearClip().GetTarget(), 1.0f);
  EXPECT_EQ(camera->FieldOfView().GetTarget(), 60 * kDeg);

  // Taking over a level view with no pitch table, and at the last level
  // with equal limits: finite values, nothing divided by zero.
  camera->SetZoomLevels({40, 20}, {});
  camera->SetPitchTables({30, 45}, {30, 45});
  mViewer->SetTransform(cRigidTransform(cVector3(0, -30, 0), cQuaternion::Identity()));
  camera->TakeOverView(mViewer.get());
  EXPECT_TRUE(std::isfinite(camera->GetCurrentDistance()));
  EXPECT_TRUE(std::isfinite(camera->PitchBlend().GetCurrent()));
  camera->SetUsePitchTables(false);
  camera->SetSlope(0.0f);
  camera->TakeOverView(mViewer.get());
  cVector3 coi;
  camera->GetCurrentCOI(coi);
  EXPECT_TRUE(std::isfinite(coi.x) && std::isfinite(coi.y));
  EXPECT_TRUE(std::isfinite(camera->GetCurrentDistance()));
}

// Pitch tables up to a view straight down (and beyond it, taken as straight
// down): the camera stays above the COI at the distance, and looking
// straight down the picture still turns with the heading.
TEST_F(GameCamera, PitchTablesUpToStraightDownKeepTheCameraAboveTheCOI) {
  for (float degrees : {45.0f, 80.0f, 90.0f, 120.0f}) {
    SCOPED_TRACE(degrees);
    auto camera = NewCamera();
    cKVCameraDefinition definition;
    definition.mZoomDistances = {56, 40, 20};
    definition.mMinPitches = {degrees, degrees, degrees};
    definition.mMaxPitches = {degrees, degrees, degrees};
    camera->Configure(definition);
    for (int i = 0; i < 100; ++i) camera->Update(100, mViewer.get());
    ASSERT_EQ(camera->GetCurrentDistance(), 56.0f);
    cRigidTransform view;
    mViewer->GetLocalTransform(view);
    const float pitch = std::min(degrees, 90.0f) * kDeg;
    EXPECT_NEAR(view.mvTranslation.z, 56.0f * std::sin(pitch), 1e-3f);
    EXPECT_NEAR(std::hypot(view.mvTranslation.x, view.mvTranslation.y), 56.0f * std::cos(pitch), 1e-3f);
    // The view looks at the COI (the camera's local +Y).
    cVector3 forward(0, 1, 0);
    view.mqRotation.RotateVector(forward);
    const cVector3 toCOI = -view.mvTranslation * (1.0f / view.mvTranslation.Length());
    EXPECT_NEAR(cVector3::Dot(forward, toCOI), 1.0f, 1e-5f);
    if (degrees < 90.0f) continue;
    // Straight down, the picture's up (local +Z) points along the heading
    // away from the camera, for every heading.
    for (int turn = 0; turn < 2; ++turn) {
      const float h = camera->GetCurrentHeading();
      mViewer->GetLocalTransform(view);
      cVector3 up(0, 0, 1);
      view.mqRotation.RotateVector(up);
      EXPECT_NEAR(up.x, -std::cos(h), 1e-4f) << turn;
      EXPECT_NEAR(up.y, -std::sin(h), 1e-4f) << turn;
      EXPECT_TRUE(Query(camera.get(), kMsgCameraRotateLeft));
      for (int i = 0; i < 100; ++i) camera->Update(100, mViewer.get());
    }
  }
}

// A minimum change below 0 in the definition's parameters is refused: the
// values keep their own and still reach their targets.
TEST_F(GameCamera, AMinimumChangeBelowZeroKeepsTheDefaults) {
  const struct {
    const char* name;
    float value;
    float distanceMinChange, keyRotationMinChange;
  } cases[] = {
      {"defaultminchange", -0.5f, 0.01f, 0.05f},
      {"defaultminchange", 0.2f, 0.2f, 0.2f},
      {"keyboardrotationlerpminchange", -1.0f, 0.01f, 0.05f},
      {"keyboardrotationlerpminchange", 0.5f, 0.01f, 0.5f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.value));
    auto camera = NewCamera();
    cKVCameraDefinition definition;
    definition.mParameters[HashStringCRC32(c.name, true)] = c.value;
    definition.mParameters[HashStringCRC32("keyboardrotationlerpsteps", true)] = 10.0f;
    camera->Configure(definition);
    EXPECT_EQ(camera->Distance().GetMinChange(), c.distanceMinChange);
    EXPECT_EQ(camera->KeyRotation().GetMinChange(), c.keyRotationMinChange);
    for (int i = 0; i < 1000; ++i) camera->Update(16, nullptr);
    EXPECT_EQ(camera->GetCurrentDistance(), 56.0f);
    EXPECT_EQ(camera->GetCurrentHeading(), camera->GetTargetHeading());
  }
}

// The keyboard glide steps come from the camera script as floats and are
// truncated to whole numbers; values beyond the 32-bit range (or not a
// number) are held to it instead of an undefined conversion.
TEST_F(GameCamera, KeyboardLerpStepsBeyondWholeNumbersAreHeldToTheirRange) {
  const float inf = std::numeric_limits<float>::infinity();
  const struct {
    float steps;
    uint32 expected;
  } cases[] = {{12.7f, 12},        {-3.0f, 4294967293u}, {3e9f, 2147483647u},
               {inf, 2147483647u}, {-inf, 2147483648u},  {std::nanf(""), 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.steps);
    auto camera = NewCamera();
    cKVCameraDefinition definition;
    for (const char* kind : {"rotation", "translation", "zoom"}) {
      definition.mParameters[HashStringCRC32((std::string("keyboard") + kind + "lerpsteps").c_str(), true)] = c.steps;
      definition.mParameters[HashStringCRC32((std::string("keyboard") + kind + "lerpminchange").c_str(), true)] = 0.1f;
    }
    camera->Configure(definition);
    EXPECT_EQ(camera->KeyRotation().GetSteps(), c.expected);
    EXPECT_EQ(camera->KeyTranslation().GetSteps(), c.expected);
    EXPECT_EQ(camera->KeyZoom().GetSteps(), c.expected);
    camera->Shutdown();
  }
}

// An output stream that takes `room` bytes and refuses the rest.
class ShortStream final : public cJQOStream {
 public:
  explicit ShortStream(uint32 room) : mnRoom(room) {}
  bool Flush() override { return true; }
  bool WriteBytes(const void*, uint32 count) override {
    if (count > mnRoom) return mbFailed = true, false;
    mnRoom -= count;
    return true;
  }
  bool HasError() override { return mbFailed; }

 private:
  uint32 mnRoom;
  bool mbFailed = false;
};

TEST_F(GameCamera, ShortenedListsAndRefusedWrites) {
  // Fewer levels and orientations than the indices set before: read within
  // the lists.
  auto camera = NewCamera();
  camera->SetZoomIndex(4);
  camera->SetOrientationIndex(7);
  camera->SetZoomLevels({30, 10}, {});
  camera->SetOrientations({0.5f, 1.5f});
  camera->Update(100, mViewer.get());
  EXPECT_EQ(camera->Distance().GetTarget(), 10.0f);
  EXPECT_EQ(camera->GetTargetHeading(), 1.5f);
  EXPECT_TRUE(Drag(camera.get(), kMsgCameraContinueZoomMovement, 0, 1));
  camera->SetViewer(mViewer.get());
  EXPECT_EQ(camera->GetCurrentHeading(), 1.5f);

  // A stream that refuses a write makes SaveState answer false.
  for (uint32 room : {0u, 64u, 70u}) {
    ShortStream stream(room);
    EXPECT_FALSE(camera->SaveState(stream)) << room;
  }
  ShortStream enough(1000);
  EXPECT_TRUE(camera->SaveState(enough));
}

TEST_F(GameCamera, ATruncatedStateStreamChangesNothing) {
  auto source = NewCamera();
  cAttributeValueF3 at(4, -2, 0);
  Query(source.get(), kMsgCameraMoveToImmediateAndStopMotion, &at);
  source->SavePosition(5);
  cJQRefPtr<cJQMemoryStream> full(new cJQMemoryStream());
  ASSERT_TRUE(source->SaveState(full->Out()));
  const uint32 size = full->GetSize();
  std::vector<uint8> bytes(full->GetData(), full->GetData() + size);

  // Unknown version bytes are read as the versions they fall into; counts
  // above 7 read 7.
  for (uint32 cut : {0u, 10u, 64u, 65u, 66u, 80u, size - 1}) {
    auto camera = NewCamera();
    camera->Update(100, nullptr);
    cJQRefPtr<cJQMemoryStream> stream(new cJQMemoryStream());
    if (cut) stream->WriteBytes(bytes.data(), cut);
    EXPECT_FALSE(camera->LoadState(stream->In())) << cut;
    EXPECT_FALSE(camera->IsFramed()) << cut;
    EXPECT_FALSE(camera->GetSavedPosition(0).valid) << cut;
    EXPECT_EQ(camera->Distance().GetTarget(), 56.0f) << cut;
  }
  bytes[65] = 200;  // a count above 7 reads seven records
  auto camera = NewCamera();
  cJQRefPtr<cJQMemoryStream> stream(new cJQMemoryStream());
  stream->WriteBytes(bytes.data(), size);
  EXPECT_TRUE(camera->LoadState(stream->In()));
  EXPECT_TRUE(camera->GetSavedPosition(5).valid);
  EXPECT_EQ(stream->GetReadPosition(), size);
}

// Seeded random input of every kind the game camera takes (zoom and rotate
// messages, wheel and drag zooming, rotation drags of any size, held and
// released zoom and rotate keys, saved positions, window activation and the
// dispatch notices) between updates of 0 to 2^32 - 1 ms, checked after every
// step against a model computed here from the camera's formulas: the zoom and
// orientation levels and their free modes, the distance, heading and pitch
// blend targets and their glide. The model adopts the camera's glide values
// after each comparison so that float rounding cannot make it drift. All
// values stay finite and inside their limits.
TEST_F(GameCamera, RandomInputFollowsTheModel) {
  const std::vector<float> distances{56, 40, 20, 15, 10};
  std::vector<float> orientations;
  for (float d : {10, 55, 100, 145, 190, 235, 280, 325}) orientations.push_back(d * kDeg);
  struct sModel {
    sint32 zoom = 0, orientation = 0, dragY = 0;
    bool freeZoom = false, freeOrientation = false;
    float freeDistance = 0;
    float headingCur = 0, headingTgt = 0, distCur = 0, distTgt = 0, blendCur = 0, blendTgt = 0;
    float keyRotCur = 0, keyRotTgt = 0, keyZoomCur = 0, keyZoomTgt = 0;
  };
  struct sSaved {
    bool valid = false;
    sint32 zoom = 0, orientation = 0;
    bool freeZoom = false, freeOrientation = false;
    float distance = 0, heading = 0, blend = 0;
  };
  // A smoothed value's step over a gap; a snap lands on the target itself.
  auto stepOver = [](float cur, float tgt, float gap, uint32 steps, float minChange, uint32 ms) {
    const float step = gap * (float(ms) * 0.02f / float(steps));
    if (step * step < minChange * minChange)
      return gap * gap <= minChange * minChange ? tgt : cur + (gap > 0 ? minChange : -minChange);
    return step * step <= gap * gap ? cur + step : tgt;
  };
  auto glide = [&stepOver](float cur, float tgt, uint32 steps, float minChange, uint32 ms) {
    return stepOver(cur, tgt, tgt - cur, steps, minChange, ms);
  };
  auto glideAngle = [&stepOver](float cur, float tgt, uint32 steps, float minChange, uint32 ms) {
    cur = JQWrapAngle(cur);
    float gap = std::fmod(tgt - cur, 2 * kJQPi);
    if (gap >= kJQPi) gap -= 2 * kJQPi;
    if (gap < -kJQPi) gap += 2 * kJQPi;
    return stepOver(cur, tgt, gap, steps, minChange, ms);
  };
  for (uint32 seed : {5u, 77u, 31337u}) {
    auto camera = NewCamera();
    camera->SetViewer(mViewer.get());
    camera->Update(16, mViewer.get());
    camera->SnapAll();
    std::mt19937 random(seed);
    auto pick = [&random](sint32 lo, sint32 hi) { return std::uniform_int_distribution<sint32>(lo, hi)(random); };
    sModel m;
    sSaved saved[7];
    auto adopt = [&]() {
      m.headingCur = camera->Heading().GetCurrent();
      m.headingTgt = camera->Heading().GetTarget();
      m.distCur = camera->Distance().GetCurrent();
      m.distTgt = camera->Distance().GetTarget();
      m.blendCur = camera->PitchBlend().GetCurrent();
      m.blendTgt = camera->PitchBlend().GetTarget();
      m.keyRotCur = camera->KeyRotation().GetCurrent();
      m.keyZoomCur = camera->KeyZoom().GetCurrent();
    };
    m.zoom = camera->GetZoomIndex();
    m.orientation = camera->GetOrientationIndex();
    adopt();
    auto setZoom = [&](sint32 i) {
      m.zoom = std::clamp(i, 0, sint32(distances.size()) - 1);
      m.freeZoom = false;
    };
    auto setOrientation = [&](sint32 i) {
      const sint32 n = sint32(orientations.size());
      m.orientation = ((i % n) + n) % n;
      m.freeOrientation = false;
    };
    auto level = [&](float d) {
      for (size_t i = 0; i + 1 < distances.size(); ++i)
        if (d >= distances[i]) return sint32(i);
      return sint32(distances.size()) - 1;
    };
    auto zoomTo = [&](sint32 y, float wheel) {
      const sint32 dy = y - m.dragY;
      m.dragY = y;
      const float d0 = m.freeZoom ? m.freeDistance : distances[size_t(m.zoom)];
      const float d = std::clamp(d0 - float(dy) * wheel * (d0 + 10.0f) * 0.02f, 10.0f, 56.0f);
      m.freeDistance = d;
      setZoom(level(d));
      m.freeZoom = true;
    };
    auto rotate = [&](sint32 dx, sint32 dy) {
      if (dx != 0 && dy != 0) {
        if (std::abs(dx) > std::abs(dy))
          dy = 0;
        else if (std::abs(dx) < std::abs(dy))
          dx = 0;
      }
      if (dx != 0) {
        const float a = std::clamp(float(dx) * 0.003f, -3.0f, 3.0f);
        const float turned = m.headingCur - a;
        m.headingTgt = JQWrapAngle(turned);
        sint32 i = 0;
        while (i < sint32(orientations.size()) && !(turned <= orientations[size_t(i)])) ++i;
        setOrientation(i);
        m.freeOrientation = true;
      }
      if (dy != 0) m.blendTgt = std::clamp(m.blendCur - float(dy) * 0.005f, 0.0f, 1.0f);
    };
    // Without interpolation every glide value snaps, even when the record
    // is out of range or was never saved.
    auto restore = [&](sint32 i, bool snap) {
      if (snap) m.headingCur = m.headingTgt, m.blendCur = m.blendTgt, m.distCur = m.distTgt;
      if (i < 0 || i >= 7 || !saved[i].valid) return;
      const sSaved& r = saved[i];
      setZoom(r.zoom);
      m.freeZoom = r.freeZoom;
      m.freeDistance = std::clamp(r.distance, 10.0f, 56.0f);
      setOrientation(r.orientation);
      m.freeOrientation = r.freeOrientation;
      m.headingTgt = JQWrapAngle(r.heading);
      m.blendTgt = r.blend;
      m.distTgt = m.freeDistance;
      if (snap) m.headingCur = m.headingTgt, m.blendCur = m.blendTgt, m.distCur = m.distTgt;
    };
    for (int step = 0; step < 1500; ++step) {
      const int what = pick(0, 19);
      SCOPED_TRACE(testing::Message() << "seed " << seed << " step " << step << " input " << what);
      switch (what) {
        case 0: ASSERT_TRUE(Query(camera.get(), kMsgCameraZoomIn));
          if (m.freeZoom) m.freeZoom = false; else setZoom(m.zoom + 1);
          break;
        case 1: ASSERT_TRUE(Query(camera.get(), kMsgCameraZoomOut)); setZoom(m.zoom - 1); break;
        case 2: ASSERT_TRUE(Query(camera.get(), kMsgCameraZoomInMax)); setZoom(4); break;
        case 3: ASSERT_TRUE(Query(camera.get(), kMsgCameraZoomOutMax)); setZoom(0); break;
        case 4: ASSERT_TRUE(Query(camera.get(), kMsgCameraRotateLeft)); setOrientation(m.orientation + 1); break;
        case 5: ASSERT_TRUE(Query(camera.get(), kMsgCameraRotateRight)); setOrientation(m.orientation - 1); break;
        case 6: {
          const sint32 y = pick(-400, 400);
          ASSERT_TRUE(Drag(camera.get(), kMsgCameraStartZoomMovement, 0, y));
          m.dragY = y;
          break;
        }
        case 7: {
          const sint32 y = m.dragY + pick(-30, 30) * (pick(0, 5) == 0 ? 20 : 1);
          ASSERT_TRUE(Drag(camera.get(), kMsgCameraContinueZoomMovement, 0, y));
          zoomTo(y, 2.0f);
          break;
        }
        case 8: {
          const sint32 dx = pick(0, 3) == 0 ? pick(-5000, 5000) : pick(-40, 40);
          const sint32 dy = pick(0, 2) == 0 ? 0 : pick(-200, 200);
          ASSERT_TRUE(Drag(camera.get(), kMsgCameraContinueRotMovement, dx, dy));
          rotate(dx, dy);
          break;
        }
        case 9: {
          const uint32 keys[] = {nKVCameraKey::kZoomInStart, nKVCameraKey::kZoomOutStart, nKVCameraKey::kZoomStop1,
                                 nKVCameraKey::kZoomStop2};
          const uint32 key = keys[pick(0, 3)];
          Key(camera.get(), key);
          m.keyZoomTgt = key == nKVCameraKey::kZoomInStart ? 5.0f : key == nKVCameraKey::kZoomOutStart ? -5.0f : 0.0f;
          break;
        }
        case 10: {
          const uint32 keys[] = {nKVCameraKey::kRotateLeftStart, nKVCameraKey::kRotateRightStart,
                                 nKVCameraKey::kRotateLeftStop, nKVCameraKey::kRotateRightStop};
          const uint32 key = keys[pick(0, 3)];
          Key(camera.get(), key);
          m.keyRotTgt = key == nKVCameraKey::kRotateLeftStart ? 5.0f : key == nKVCameraKey::kRotateRightStart ? -5.0f : 0.0f;
          break;
        }
        case 11: {
          const sint32 v = pick(50, 59);
          cAttributeValueInt value(v);
          ASSERT_TRUE(Query(camera.get(), kMsgCameraSavePosition, &value));
          const sint32 i = v - 51;
          if (i >= 0 && i < 7)
            saved[i] = {true, m.zoom, m.orientation, m.freeZoom, m.freeOrientation, m.distCur, m.headingCur, m.blendCur};
          break;
        }
        case 12: {
          const sint32 v = pick(50, 59);
          const bool snap = pick(0, 1) == 1;
          cAttributeValueInt value(v);
          ASSERT_TRUE(Query(camera.get(), snap ? kMsgCameraRestorePositionWithoutInterpolation : kMsgCameraRestorePosition, &value));
          restore(v - 51, snap);
          break;
        }
        case 13:
          if (pick(0, 1)) {
            camera->SetWindowActive(pick(0, 1) == 1);
          } else {
            cJQValueMessage begin(kMsgWinDispatchBegin), end(kMsgWinDispatchEnd);
            camera->DoMessage(&begin);
            camera->Update(0, mViewer.get());
            camera->DoMessage(&end);
            // The update ran with keyboard motion cancelled first.
            m.keyRotCur = m.keyRotTgt = m.keyZoomCur = m.keyZoomTgt = 0;
            m.distTgt = std::clamp(m.freeZoom ? m.freeDistance : distances[size_t(m.zoom)], 10.0f, 56.0f);
            if (!m.freeOrientation) m.headingTgt = JQWrapAngle(orientations[size_t(m.orientation)]);
            m.blendCur = glide(m.blendCur, m.blendTgt, 7, 0.01f, 0);
            m.distCur = glide(m.distCur, m.distTgt, 7, 0.01f, 0);
            m.headingCur = glideAngle(m.headingCur, m.headingTgt, 8, 0.01f, 0);
            break;
          }
          m.keyRotCur = m.keyRotTgt = m.keyZoomCur = m.keyZoomTgt = 0;
          break;
        default: {
          const uint32 times[] = {0, 1, 16, 50, 100, 1000, 100000, 0xFFFFFFFFu};
          const uint32 ms = times[pick(0, 7)];
          camera->Update(ms, mViewer.get());
          m.keyRotCur = glide(m.keyRotCur, m.keyRotTgt, 20, 0.05f, ms);
          rotate(sint32(m.keyRotCur), 0);
          const float zoomBefore = m.keyZoomCur;
          m.keyZoomCur = glide(m.keyZoomCur, m.keyZoomTgt, 20, 0.05f, ms);
          if (zoomBefore != 0.0f) zoomTo(sint32(m.keyZoomCur + float(m.dragY)), 1.0f);
          m.distTgt = std::clamp(m.freeZoom ? m.freeDistance : distances[size_t(m.zoom)], 10.0f, 56.0f);
          if (!m.freeOrientation) m.headingTgt = JQWrapAngle(orientations[size_t(m.orientation)]);
          m.blendCur = glide(m.blendCur, m.blendTgt, 7, 0.01f, ms);
          m.distCur = glide(m.distCur, m.distTgt, 7, 0.01f, ms);
          m.headingCur = glideAngle(m.headingCur, m.headingTgt, 8, 0.01f, ms);
          cVector3 position;
          cQuaternion orientation;
          camera->GetPosition(position);
          camera->GetOrientation(orientation);
          EXPECT_TRUE(std::isfinite(position.x) && std::isfinite(position.y) && std::isfinite(position.z));
          EXPECT_TRUE(std::isfinite(orientation.x) && std::isfinite(orientation.w));
          EXPECT_GT(position.z, camera->COI().GetCurrent().z);
          break;
        }
      }
      EXPECT_EQ(camera->GetZoomIndex(), m.zoom);
      EXPECT_EQ(camera->IsFreeZoom(), m.freeZoom);
      EXPECT_EQ(camera->GetOrientationIndex(), m.orientation);
      EXPECT_EQ(camera->IsFreeOrientation(), m.freeOrientation);
      EXPECT_NEAR(camera->Distance().GetTarget(), m.distTgt, 1e-3f);
      EXPECT_NEAR(camera->Distance().GetCurrent(), m.distCur, 1e-3f);
      EXPECT_NEAR(camera->PitchBlend().GetTarget(), m.blendTgt, 1e-5f);
      EXPECT_NEAR(camera->PitchBlend().GetCurrent(), m.blendCur, 1e-5f);
      EXPECT_NEAR(std::remainder(camera->Heading().GetTarget() - m.headingTgt, 2 * kJQPi), 0.0f, 1e-4f);
      EXPECT_NEAR(std::remainder(camera->Heading().GetCurrent() - m.headingCur, 2 * kJQPi), 0.0f, 1e-4f);
      EXPECT_NEAR(camera->KeyRotation().GetCurrent(), m.keyRotCur, 1e-5f);
      EXPECT_NEAR(camera->KeyZoom().GetCurrent(), m.keyZoomCur, 1e-5f);
      // The limits.
      EXPECT_GE(camera->Distance().GetTarget(), 10.0f);
      EXPECT_LE(camera->Distance().GetTarget(), 56.0f);
      EXPECT_GE(camera->PitchBlend().GetTarget(), 0.0f);
      EXPECT_LE(camera->PitchBlend().GetTarget(), 1.0f);
      EXPECT_GE(camera->Heading().GetTarget(), 0.0f);
      EXPECT_LT(camera->Heading().GetTarget(), 2 * kJQPi);
      EXPECT_TRUE(std::isfinite(camera->Heading().GetCurrent()));
      EXPECT_TRUE(std::isfinite(camera->Distance().GetCurrent()));
      if (HasFailure()) return;
      adopt();
    }
  }
}

// Random camera definitions (one to six zoom levels in any order, field of
// view, clip and pitch lists of matching or other lengths, pitches up to
// straight down and below the horizon, unusual smoothing) driven by random
// input, views taken over, state round trips and copies: every value stays
// finite, the indices stay inside their lists and the distance target
// inside the configured range.
TEST_F(GameCamera, RandomDefinitionsAndInputKeepEveryValueFinite) {
  for (uint32 seed = 1; seed <= 40; ++seed) {
    std::mt19937 random(seed);
    auto pick = [&random](sint32 lo, sint32 hi) { return std::uniform_int_distribution<sint32>(lo, hi)(random); };
    auto real = [&random](float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(random); };
    auto list = [&](size_t n, float lo, float hi) {
      std::vector<float> v;
      for (size_t i = 0; i < n; ++i) v.push_back(real(lo, hi));
      return v;
    };
    cKVCameraDefinition d;
    const size_t levels = size_t(pick(1, 6));
    d.mZoomDistances = list(levels, 1.0f, 100.0f);
    if (pick(0, 1)) std::sort(d.mZoomDistances.rbegin(), d.mZoomDistances.rend());
    auto length = [&]() { return pick(0, 3) == 0 ? size_t(pick(0, 7)) : levels; };
    d.mFieldsOfView = list(length(), 0.0f, 1.5f);
    if (pick(0, 1)) {
      d.mNearClips = list(length(), 0.1f, 2.0f);
      d.mFarClips = list(length(), 50.0f, 500.0f);
    }
    if (pick(0, 2)) {
      d.mMinPitches = list(length(), -30.0f, 90.0f);
      d.mMaxPitches = list(length(), -30.0f, 90.0f);
    }
    d.mnDefaultZoom = uint32(pick(0, sint32(levels) - 1));
    if (pick(0, 1)) {
      d.mOrientations = list(size_t(pick(1, 9)), -7.0f, 7.0f);
      d.mnDefaultOrientation = uint32(pick(0, sint32(d.mOrientations.size()) - 1));
    }
    d.mnSmoothing1 = pick(-1, 30);
    d.mnSmoothing2 = pick(-1, 30);
    d.mfSlope = real(-1.0f, 3.0f);
    d.mfWheel = real(-1.0f, 5.0f);
    const float nearest = *std::min_element(d.mZoomDistances.begin(), d.mZoomDistances.end());
    const float farthest = *std::max_element(d.mZoomDistances.begin(), d.mZoomDistances.end());
    const float first = d.mZoomDistances.front(), last = d.mZoomDistances.back();

    auto camera = NewCamera();
    camera->Configure(d);
    camera->Update(0, nullptr);
    camera->SetViewer(mViewer.get());
    for (int step = 0; step < 300; ++step) {
      const int what = pick(0, 14);
      SCOPED_TRACE(testing::Message() << "seed " << seed << " step " << step << " input " << what);
      switch (what) {
        case 0: Query(camera.get(), pick(0, 1) ? kMsgCameraZoomIn : kMsgCameraZoomOut); break;
        case 1: Query(camera.get(), pick(0, 1) ? kMsgCameraRotateLeft : kMsgCameraRotateRight); break;
        case 2: Drag(camera.get(), kMsgCameraContinueZoomMovement, 0, pick(-300, 300)); break;
        case 3: Drag(camera.get(), kMsgCameraContinueRotMovement, pick(-3000, 3000), pick(-300, 300)); break;
        case 4: Key(camera.get(), pick(0, 1) ? nKVCameraKey::kZoomInStart : nKVCameraKey::kRotateRightStart); break;
        case 5: Key(camera.get(), pick(0, 1) ? nKVCameraKey::kZoomStop1 : nKVCameraKey::kRotateLeftStop); break;
        case 6: {
          cAttributeValueInt value(pick(50, 58));
          Query(camera.get(), pick(0, 1) ? kMsgCameraSavePosition : kMsgCameraRestorePositionWithoutInterpolation,
                &value);
          break;
        }
        case 7: camera->TakeOverView(mViewer.get()); break;
        case 8: {
          cJQRefPtr<cJQMemoryStream> stream(new cJQMemoryStream());
          ASSERT_TRUE(camera->SaveState(stream->Out()));
          ASSERT_TRUE(camera->LoadState(stream->In()));
          break;
        }
        case 9: {
          auto other = NewCamera();
          other->Configure(d);
          other->CopyStateFrom(static_cast<cIKVGameCameraController*>(camera.get()));
          other->Update(16, nullptr);
          camera->CopyStateFrom(static_cast<cIKVGameCameraController*>(other.get()));
          other->Shutdown();
          break;
        }
        case 10: {
          cAttributeValueF1 value(real(-4.0f, 4.0f));
          Query(camera.get(), pick(0, 1) ? kMsgCameraStartHeadingRelative : kMsgCameraContHeadingRelative, &value);
          break;
        }
        default: {
          const uint32 times[] = {0, 16, 100, 100000, 0xFFFFFFFFu};
          camera->Update(times[pick(0, 4)], mViewer.get());
          cVector3 position;
          cQuaternion orientation;
          camera->GetPosition(position);
          camera->GetOrientation(orientation);
          ASSERT_TRUE(std::isfinite(position.x) && std::isfinite(position.y) && std::isfinite(position.z));
          ASSERT_TRUE(std::isfinite(orientation.x) && std::isfinite(orientation.y) &&
                      std::isfinite(orientation.z) && std::isfinite(orientation.w));
          cRigidTransform local;
          mViewer->GetLocalTransform(local);
          ASSERT_TRUE(std::isfinite(local.mvTranslation.x) && std::isfinite(local.mqRotation.w));
          break;
        }
      }
      const float values[] = {camera->Heading().GetCurrent(),  camera->Heading().GetTarget(),
                              camera->Distance().GetCurrent(), camera->Distance().GetTarget(),
                              camera->PitchBlend().GetCurrent(), camera->PitchBlend().GetTarget(),
                              camera->NearClip().GetCurrent(), camera->FarClip().GetCurrent(),
                              camera->FieldOfView().GetCurrent(), camera->COI().GetCurrent().x,
                              camera->COI().GetCurrent().y,    camera->COI().GetCurrent().z};
      for (float v : values) ASSERT_TRUE(std::isfinite(v)) << v;
      ASSERT_GE(camera->GetZoomIndex(), 0);
      ASSERT_LT(camera->GetZoomIndex(), sint32(levels));
      ASSERT_GE(camera->GetOrientationIndex(), 0);
      ASSERT_LT(size_t(camera->GetOrientationIndex()), d.mOrientations.empty() ? 8 : d.mOrientations.size());
      if (first >= last) {
        // Distances listed farthest first: the target keeps to their range.
        EXPECT_GE(camera->Distance().GetTarget(), nearest - 1e-3f);
        EXPECT_LE(camera->Distance().GetTarget(), farthest + 1e-3f);
      }
      EXPECT_GE(camera->PitchBlend().GetTarget(), 0.0f);
      EXPECT_LE(camera->PitchBlend().GetTarget(), 1.0f);
      if (HasFailure()) return;
    }
    camera->Shutdown();
  }
}

// ---------------------------------------------------------------- through the manager's input

// The real game controller under a class id of its own (the world's director
// makes recording cameras for the usual one).
constexpr uint32 kClassRealGame = 0x7E57C0D3;
class RealGameDirector final : public cJQCOMDirector {
 public:
  RealGameDirector() { RegisterClass(kClassRealGame, &KVNewGameCameraController); }
  uint32 GetDirectorId() override { return 0x7E57CA03; }
};

using GestureModel = BinderGestureModel;

// The rules of the game camera written out plainly: zoom levels and their
// limits, orientation steps, the glide of every smoothed value, the arrow
// pan, the wheel, saved positions and the eye transform.
struct GameRules {
  // The configuration.
  std::vector<float> distances, fovs, nears, fars, minPitch, maxPitch, orientations;
  uint32 steps1 = 7, steps2 = 8;
  float slope = 0.6f, wheel = 2.0f;
  // The state.
  sint32 zoom = 0, orientation = 0, dragY = 0;
  bool freeZoom = false, freeOrientation = false;
  float freeDistance = 0, axisRepeat = 1;
  bool framed = false;
  struct Value {
    float cur = 0, tgt = 0;
  } heading, distance, nearClip, farClip, fov, blend;
  cVector3 coiCur, coiTgt;
  struct Saved {
    bool valid = false;
    sint32 zoom = 0, orientation = 0;
    bool freeZoom = false, freeOrientation = false;
    float distance = 0, heading = 0, nearClip = 0, farClip = 0, fov = 0, blend = 0;
    cVector3 coi;
  } saved[7];
  float fovTarget = 0;  // of the last frame: 0 means an orthographic view

  static float Wrap(float a) { return JQWrapAngle(a); }
  float Clamp(float d) const {
    if (d > distances.front()) d = distances.front();
    if (d < distances.back()) d = distances.back();
    return d;
  }
  sint32 LevelOf(float d) const {
    for (size_t i = 0; i + 1 < distances.size(); ++i)
      if (d >= distances[i]) return sint32(i);
    return sint32(distances.size()) - 1;
  }
  void SetZoom(sint32 i) {
    zoom = std::clamp(i, 0, sint32(distances.size()) - 1);
    freeZoom = false;
  }
  void SetOrientation(sint32 i) {
    const sint32 n = sint32(orientations.size());
    orientation = ((i % n) + n) % n;
    freeOrientation = false;
  }
  void Around(float d, sint32& lower, sint32& upper, float& f) const {
    lower = upper = 0, f = 0;
    const sint32 n = sint32(distances.size());
    if (n < 2) return;
    sint32 i = 0;
    while (i < n && !(d >= distances[size_t(i)])) ++i;
    lower = i == 0 ? 0 : i - 1;
    upper = std::min(lower + 1, n - 1);
    const float a = distances[size_t(lower)], b = distances[size_t(upper)];
    if (a != b) f = std::clamp((a - d) / (a - b), 0.0f, 1.0f);
  }
  // The glide: (target - current) x ms x 0.02 / steps, at least 0.01 while
  // farther than that, never past the target.
  static float Over(float cur, float tgt, float gap, uint32 steps, uint32 ms) {
    if (steps == 0) return tgt;
    const float step = gap * (float(ms) * 0.02f / float(steps));
    if (step * step < 0.0001f) return gap * gap <= 0.0001f ? tgt : cur + (gap > 0 ? 0.01f : -0.01f);
    return step * step <= gap * gap ? cur + step : tgt;
  }
  static void Glide(Value& v, uint32 steps, uint32 ms) { v.cur = Over(v.cur, v.tgt, v.tgt - v.cur, steps, ms); }
  static void GlideAngle(Value& v, uint32 steps, uint32 ms) {
    v.cur = Wrap(v.cur);
    float gap = std::fmod(v.tgt - v.cur, 2 * kJQPi);
    if (gap >= kJQPi) gap -= 2 * kJQPi;
    if (gap < -kJQPi) gap += 2 * kJQPi;
    v.cur = Over(v.cur, v.tgt, gap, steps, ms);
  }
  void GlideCOI(uint32 ms) { coiCur = GlidePoint(coiCur, coiTgt, ms, 7.0f); }
  void SnapAll() {
    for (Value* v : {&heading, &distance, &nearClip, &farClip, &fov, &blend}) v->cur = v->tgt;
    coiCur = coiTgt;
  }

  // A frame of ms milliseconds.
  void Frame(uint32 ms) {
    distance.tgt = Clamp(freeZoom ? freeDistance : distances[size_t(zoom)]);
    if (!freeOrientation) heading.tgt = Wrap(orientations[size_t(orientation)]);
    sint32 lower, upper;
    float f;
    Around(distance.tgt, lower, upper, f);
    auto between = [&](const std::vector<float>& t) {
      return t[size_t(lower)] + (t[size_t(upper)] - t[size_t(lower)]) * f;
    };
    const bool clips = nears.size() == distances.size() && fars.size() == distances.size();
    nearClip.tgt = clips ? between(nears) : 1.0f;
    farClip.tgt = clips ? between(fars) : 100.0f;
    fov.tgt = fovTarget = fovs.size() == distances.size() ? between(fovs) : 60.0f * kDeg;
    Glide(blend, 7, ms);
    Glide(distance, steps1, ms);
    GlideCOI(ms);
    GlideAngle(heading, steps2, ms);
    Glide(nearClip, steps1, ms);
    Glide(farClip, steps1, ms);
    Glide(fov, 7, ms);
  }
  // The eye of the current values: its position, looking at the COI.
  cVector3 Eye() const {
    const float d = distance.cur, h = heading.cur;
    float o = d / std::sqrt(slope * slope + 1.0f), rise = slope * o;
    if (!minPitch.empty()) {
      sint32 lower, upper;
      float f;
      Around(d, lower, upper, f);
      const float pmin = minPitch[size_t(lower)] + (minPitch[size_t(upper)] - minPitch[size_t(lower)]) * f;
      const float pmax = maxPitch[size_t(lower)] + (maxPitch[size_t(upper)] - maxPitch[size_t(lower)]) * f;
      const float pitch = std::clamp(pmin + blend.cur * (pmax - pmin), -1.5707964f, 1.5707964f);
      o = d * std::cos(pitch), rise = d * std::sin(pitch);
    }
    return coiCur + cVector3(o * std::cos(h), o * std::sin(h), rise);
  }

  // Configure with the definition's lists (an orientation of -1: the
  // definition lists none), then the update of 0 ms without a viewer that
  // follows it.
  void Configure(sint32 defaultZoom, sint32 defaultOrientation) {
    SetZoom(defaultZoom);
    if (defaultOrientation >= 0) SetOrientation(defaultOrientation);
    Frame(0);
  }
  // The manager's viewer arrives (the scene holds nothing to frame; a
  // loaded state keeps its distance and level).
  void SetViewer() {
    if (!framed) {
      distance.cur = distances.front();
      SetZoom(sint32(distances.size()) / 2);
    }
    heading.cur = heading.tgt = Wrap(orientations[size_t(orientation)]);
    SetZoom(zoom);
  }
  // The camera's state written and read back: every saved position made
  // consistent with the lists, position 0 (the present state) restored at
  // once, the distance gliding in from the farthest level.
  void SaveAndLoad() {
    Save(0);
    for (Saved& r : saved) {
      if (!r.valid) continue;
      r.zoom = std::clamp(r.zoom, 0, sint32(distances.size()) - 1);
      r.distance = Clamp(r.distance);
      r.blend = std::clamp(r.blend, 0.0f, 1.0f);
      r.nearClip = nears.empty() ? 1.0f : nears.front();
      r.farClip = fars.empty() ? 100.0f : fars.front();
      r.fov = fovs.empty() ? 60.0f * kDeg : fovs.front();
    }
    Restore(0, true);
    distance.cur = distances.front();
    framed = true;
  }

  void Wheel(sint32 y) {
    const sint32 dy = y - dragY;
    dragY = y;
    const float d0 = freeZoom ? freeDistance : distances[size_t(zoom)];
    float d = Clamp(d0 - float(dy) * wheel * (d0 + 10.0f) * 0.02f);
    // A change that is not a number (an endless wheel factor times no
    // movement) leaves the distance where it was.
    if (std::isnan(d)) d = Clamp(d0);
    freeDistance = d;
    SetZoom(LevelOf(d));
    freeZoom = true;
  }
  void Axis(float v, bool forward, float viewFov) {
    axisRepeat = v == 0.0f ? 1.0f : axisRepeat + 1.0f;
    const float k = forward ? 0.0032f : 0.002f;
    const float s = -(std::sqrt(viewFov * 30.0f) * distance.cur * axisRepeat * v * k);
    // A step that is not a finite number (a field of view below 0 or not a
    // number) moves nothing.
    if (!std::isfinite(s)) return;
    const float h = heading.cur;
    coiTgt = forward ? coiCur + cVector3(s * std::cos(h), s * std::sin(h), 0.0f)
                     : coiCur + cVector3(-s * std::sin(h), s * std::cos(h), 0.0f);
  }
  void Save(sint32 i) {
    saved[i] = Saved{true,         zoom,         orientation, freeZoom, freeOrientation, distance.cur,
                     heading.cur,  nearClip.cur, farClip.cur, fov.cur,  blend.cur,       coiCur};
  }
  void Restore(sint32 i, bool snap) {
    if (saved[i].valid) {
      const Saved r = saved[i];
      SetZoom(r.zoom);
      freeZoom = r.freeZoom;
      freeDistance = Clamp(r.distance);
      SetOrientation(r.orientation);
      freeOrientation = r.freeOrientation;
      heading.tgt = Wrap(r.heading);
      nearClip.tgt = r.nearClip, farClip.tgt = r.farClip, fov.tgt = r.fov, blend.tgt = r.blend;
      distance.tgt = freeDistance;
      coiTgt = r.coi;
    }
    if (snap) SnapAll();
  }
};

// Damaged camera scripts through the manager's input: a field of view below
// 0 or not a number makes the arrow keys pan by nothing instead of turning
// the centre of interest into NaN (which no later pan would mend), and an
// endless wheel factor with a wheel movement of zero keeps the distance
// instead of jumping to the nearest level with a distance that is NaN.
TEST_F(GameCamera, DamagedScriptValuesLeaveTheCameraUsable) {
  static RealGameDirector director;
  JQGetModuleCOMDirector()->AddSubDirector(&director);
  const struct {
    const char* fov;
    const char* wheel;
  } kCases[] = {{"-30", "2"}, {"1e39-1e39", "2"}, {"1e39", "2"}, {"30", "1e39"}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(testing::Message() << "fov " << c.fov << " wheel " << c.wheel);
    auto manager = NewManager();
    manager->AddCameraType("Game", kClassRealGame);
    manager->LoadCameraScript(cJQString(WriteScript("cameras.txt", std::string("version 4\ncamera Live Game\n") +
                                                                       "zoom 1 (56 40 20)\nfov (" + c.fov + " " +
                                                                       c.fov + " " + c.fov + ")\nwheel " + c.wheel +
                                                                       "\n")
                                            .c_str()));
    auto* camera = dynamic_cast<cKVGameCameraController*>(manager->GetCamera(0));
    ASSERT_NE(camera, nullptr);
    manager->SetViewer(mViewer.get());
    for (int frame = 0; frame < 30; ++frame) manager->Update(100);
    const float fov = mViewer->GetView(0).fov;
    const bool panable = std::isfinite(std::sqrt(fov * 30.0f) * 40.0f);
    // The left arrow down, then up.
    cVector3 before;
    camera->GetTargetCOI(before);
    EXPECT_TRUE(manager->ProcessMessage(sJQInputEvent{5, 37, 0, 0}));
    EXPECT_TRUE(manager->ProcessMessage(sJQInputEvent{6, 37, 0, 0}));
    manager->Update(16);
    cVector3 coi;
    camera->GetTargetCOI(coi);
    EXPECT_TRUE(std::isfinite(coi.x) && std::isfinite(coi.y) && std::isfinite(coi.z));
    if (!panable) {
      EXPECT_EQ(coi, before);
    }
    // Half a notch: a wheel movement of 0 units.
    const float distance = camera->Distance().GetTarget();
    EXPECT_TRUE(manager->ProcessMessage(sJQInputEvent{14, 0, 0, 60}));
    manager->Update(16);
    EXPECT_EQ(camera->GetZoomIndex(), 1);
    EXPECT_EQ(camera->Distance().GetTarget(), distance);
    // A whole notch toward the screen: the nearest distance.
    EXPECT_TRUE(manager->ProcessMessage(sJQInputEvent{14, 0, 0, 120}));
    manager->Update(16);
    EXPECT_EQ(camera->Distance().GetTarget(), std::string(c.wheel) == "2" ? 40.0f - 2.0f * 50.0f * 0.02f : 20.0f);
    cRigidTransform local;
    mViewer->GetLocalTransform(local);
    EXPECT_TRUE(std::isfinite(local.mvTranslation.x) && std::isfinite(local.mvTranslation.z));
    manager->Shutdown();
  }
}

// An arrow key held while the output window loses its activation never
// sees its release: the acceleration of the held key ends with the window's
// activation, as the keyboard motion does, so that the next press moves by
// the step of a first press and not by that of a key held all along.
TEST_F(GameCamera, AWindowActivationEndsTheArrowKeyAcceleration) {
  static RealGameDirector director;
  JQGetModuleCOMDirector()->AddSubDirector(&director);
  auto manager = NewManager();
  manager->AddCameraType("Game", kClassRealGame);
  manager->LoadCameraScript(
      cJQString(WriteScript("cameras.txt", "version 4\ncamera Live Game\nzoom 0 (56 40 20)\n").c_str()));
  auto* camera = dynamic_cast<cKVGameCameraController*>(manager->GetCamera(0));
  ASSERT_NE(camera, nullptr);
  manager->SetViewer(mViewer.get());
  for (int frame = 0; frame < 30; ++frame) manager->Update(100);
  // The step of one press of the left arrow: its COI target minus the COI.
  auto press = [&]() {
    cVector3 from, to;
    camera->GetCurrentCOI(from);
    EXPECT_TRUE(manager->ProcessMessage(sJQInputEvent{5, 37, 0, 0}));
    camera->GetTargetCOI(to);
    return (to - from).Length();
  };
  const float first = press();  // a first press: the acceleration goes from 1 to 2
  EXPECT_NEAR(first, std::sqrt(mViewer->GetView(0).fov * 30.0f) * camera->GetCurrentDistance() * 2 * 0.002f, 1e-4f);
  for (int repeat = 0; repeat < 20; ++repeat) manager->ProcessMessage(sJQInputEvent{5, 37, 0, 1});
  for (sint32 kind : {2, 1}) {
    cJQGraphic4CanvasEventData data(sJQKindEvent{kind});
    manager->HandleEvent(kMsgCanvasEvent, 0, &data, nullptr);
  }
  EXPECT_NEAR(press(), first, 1e-4f);
  // While the window stays active a held key keeps accelerating.
  EXPECT_NEAR(press(), first * 1.5f, 1e-4f);
  manager->Shutdown();
}

// NaN and the endless values compare equal to themselves.
inline bool SameFloat(float a, float b, float tolerance) {
  if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
  if (std::isinf(a) || std::isinf(b)) return a == b;
  return std::fabs(a - b) <= tolerance * (1.0f + std::fabs(b));
}

// Seeded random input as the program delivers it: window input events
// through the camera manager and the input binder it makes for the current
// camera (the zoom, rotate, arrow and digit keys with every modifier, down
// with and without the repeat flag and up, keys held while the window loses
// its activation or the camera changes, other keys, wheel steps to the
// 16-bit limits with modifiers changing between them, button presses,
// releases and drags to the 16-bit limits with a lost capture now and then),
// frames of 0 ms to 2^32 - 1 ms, camera switches between two game cameras
// and the animated one, locks, the viewer handed again, the manager's state
// written and read back, and script reloads with a first field of view, a
// wheel factor and smoothing at their ends (0, below 0, not a number,
// endless). After every step both game cameras are compared
// with the rules: zoom and orientation levels and their free modes, every
// target and current value, the COI and the saved positions; after every
// frame the viewer's eye, orientation, field of view and clips. Nothing that
// the view shows becomes NaN and the limits hold.
TEST_F(GameCamera, RandomInputThroughTheManagerFollowsTheRules) {
  static RealGameDirector director;
  JQGetModuleCOMDirector()->AddSubDirector(&director);
  const char* kFov[] = {"32.2", "0", "-30", "1e39-1e39", "1e39"};
  const char* kWheel[] = {"2", "0", "-1", "1e39-1e39", "1e39", "1000000"};
  const char* kSmoothing[] = {"5 9", "0 0", "-3 -3", "1 1", "100000 100000"};
  auto number = [](const char* text) {
    if (!std::strcmp(text, "1e39-1e39")) return std::numeric_limits<float>::quiet_NaN();
    if (!std::strcmp(text, "1e39")) return std::numeric_limits<float>::infinity();
    return std::stof(text);
  };
  for (uint32 seed : {3u, 41u, 2718u, 65536u}) {
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    auto manager = NewManager();
    ASSERT_TRUE(manager);
    manager->AddCameraType("Game", kClassRealGame);
    auto load = [&](const char* fov, const char* wheel, const char* smoothing) {
      manager->LoadCameraScript(cJQString(
          WriteScript("cameras.txt", std::string("version 4\ncamera Live Game\nzoom 1 (56 40 20 15 10)\nfov (") +
                                         fov + " 28.6 23 22.3 21.8)\nclip (1 1 0.5 0.5 0.5) (100 100 80 60 50)\n" +
                                         "pitch (20 25 30 35 40) (40 45 50 60 90)\n" +
                                         "orientation 2 (10 55 100 145 190 235 280 325)\nsmoothing " +
                                         smoothing + "\nwheel " + wheel + "\ncamera Build Game\nzoom 0 (30 10)\ncamera Cinema Animated\n")
              .c_str()));
    };
    GameRules rules[2];
    {
      GameRules& live = rules[0];
      live.distances = {56, 40, 20, 15, 10};
      live.fovs = {32.2f * kDeg, 28.6f * kDeg, 23 * kDeg, 22.3f * kDeg, 21.8f * kDeg};
      live.nears = {1, 1, 0.5f, 0.5f, 0.5f};
      live.fars = {100, 100, 80, 60, 50};
      for (float p : {20, 25, 30, 35, 40}) live.minPitch.push_back(p * kDeg);
      for (float p : {40, 45, 50, 60, 90}) live.maxPitch.push_back(p * kDeg);
      for (float o : {10, 55, 100, 145, 190, 235, 280, 325}) live.orientations.push_back(o * kDeg);
      live.steps1 = 5, live.steps2 = 9;
      GameRules& build = rules[1];
      build.distances = {30, 10};
      build.orientations = live.orientations;
      // After Init: the defaults of a reset camera, all at their targets.
      for (GameRules& r : rules) {
        r.heading = {JQWrapAngle(kJQPi / 4), JQWrapAngle(kJQPi / 4)};
        r.nearClip = {1, 1}, r.farClip = {100, 100}, r.fov = {kJQPi / 6, kJQPi / 6}, r.blend = {0.5f, 0.5f};
      }
    }
    auto configure = [&](int runs) {
      for (int run = 0; run < runs; ++run) {
        rules[0].Configure(1, 2);
        rules[1].Configure(0, -1);
      }
    };
    load("32.2", "2", "5 9");
    int loads = 1;
    configure(1);
    ASSERT_EQ(manager->GetCameraCount(), 3);
    cKVGameCameraController* real[2] = {dynamic_cast<cKVGameCameraController*>(manager->GetCamera(0)),
                                        dynamic_cast<cKVGameCameraController*>(manager->GetCamera(1))};
    ASSERT_TRUE(real[0] && real[1]);

    cJQRefPtr<cTransformNode> root(new cTransformNode());
    cJQRefPtr<cViewerRefNode> viewer(new cViewerRefNode());
    viewer->SetViewCount(1);
    root->AddChild(viewer.get());
    manager->SetViewer(viewer.get());
    for (GameRules& r : rules) r.SetViewer();

    std::mt19937 random(seed);
    auto pick = [&random](sint32 lo, sint32 hi) { return std::uniform_int_distribution<sint32>(lo, hi)(random); };
    sint32 current = 0, locks = 0, px = 400, py = 300;
    uint32 held = 0, modifiers = 0;
    GestureModel gesture;
    auto select = [&](sint32 index) {
      if (index == current || index < -1 || index > 2) return;
      // The camera switched from and the one switched to let go of held keys.
      for (sint32 i : {current, index})
        if (i >= 0 && i < 2) rules[i].axisRepeat = 1.0f;
      current = index;
      if (current >= 0) gesture = GestureModel();
    };
    // The key bindings of the game camera: what a key event does to the
    // current camera's rules; false when nothing is bound.
    auto keyAction = [&](GameRules& r, sint32 key, sint32 modifier, sint32 sub) {
      const bool zoomKeys = modifier <= 1 && (key == 187 || key == 189);
      const bool padKeys = modifier == 0 && (key == 107 || key == 109 || key == 188 || key == 190);
      if (sub == 2 && (zoomKeys || padKeys)) {
        if (key == 187 || key == 107) {
          if (r.freeZoom)
            r.freeZoom = false;
          else
            r.SetZoom(r.zoom + 1);
        } else if (key == 189 || key == 109) {
          r.SetZoom(r.zoom - 1);
        } else {
          r.SetOrientation(r.orientation + (key == 188 ? 1 : -1));
        }
        return true;
      }
      if (key >= 37 && key <= 40 && modifier <= 1) {
        const float sign = key == 37 || key == 38 ? 1.0f : -1.0f;
        const float v = sub == 4 ? 0.0f : sign * float(modifier + 1);
        r.Axis(v, key == 38 || key == 40, viewer->GetView(0).fov);
        return true;
      }
      if (key >= 52 && key <= 57 && sub == 2) {
        if (modifier == 2) r.Save(key - 51);
        if (modifier <= 1) r.Restore(key - 51, modifier == 1);
        return true;
      }
      return false;
    };
    auto check = [&](int i) {
      SCOPED_TRACE(i ? "Build" : "Live");
      GameRules& r = rules[i];
      cKVGameCameraController* c = real[i];
      EXPECT_EQ(c->GetZoomIndex(), r.zoom);
      EXPECT_EQ(c->IsFreeZoom(), r.freeZoom);
      EXPECT_EQ(c->GetOrientationIndex(), r.orientation);
      EXPECT_EQ(c->IsFreeOrientation(), r.freeOrientation);
      const struct {
        const char* name;
        const cJQSmoothedFloat& real;
        GameRules::Value& rule;
      } values[] = {{"distance", c->Distance(), r.distance}, {"near", c->NearClip(), r.nearClip},
                    {"far", c->FarClip(), r.farClip},        {"fov", c->FieldOfView(), r.fov},
                    {"blend", c->PitchBlend(), r.blend}};
      for (const auto& v : values) {
        EXPECT_TRUE(SameFloat(v.real.GetTarget(), v.rule.tgt, 1e-5f)) << v.name << " " << v.real.GetTarget();
        EXPECT_TRUE(SameFloat(v.real.GetCurrent(), v.rule.cur, 1e-4f)) << v.name << " " << v.real.GetCurrent();
      }
      EXPECT_NEAR(std::remainder(c->Heading().GetTarget() - r.heading.tgt, 2 * kJQPi), 0.0f, 1e-4f);
      EXPECT_NEAR(std::remainder(c->Heading().GetCurrent() - r.heading.cur, 2 * kJQPi), 0.0f, 1e-4f);
      EXPECT_LT((c->COI().GetTarget() - r.coiTgt).Length(), 1e-3f * (1.0f + r.coiTgt.Length()));
      EXPECT_LT((c->COI().GetCurrent() - r.coiCur).Length(), 1e-3f * (1.0f + r.coiCur.Length()));
      // The limits, and nothing the eye depends on is NaN.
      EXPECT_GE(c->Distance().GetTarget(), r.distances.back());
      EXPECT_LE(c->Distance().GetTarget(), r.distances.front());
      EXPECT_GE(c->Heading().GetTarget(), 0.0f);
      EXPECT_LT(c->Heading().GetTarget(), 2 * kJQPi);
      const cVector3 coi = c->COI().GetTarget();
      EXPECT_TRUE(std::isfinite(coi.x) && std::isfinite(coi.y) && std::isfinite(coi.z)) << "COI target";
      for (uint32 k = 1; k < 7; ++k) {
        EXPECT_EQ(c->GetSavedPosition(k).valid != 0, r.saved[k].valid);
        if (r.saved[k].valid) {
          EXPECT_EQ(c->GetSavedPosition(k).zoomIndex, r.saved[k].zoom);
        }
      }
      // The rules take the camera's glide values so that float rounding
      // cannot make them drift apart.
      for (const auto& v : values) v.rule.cur = v.real.GetCurrent();
      r.heading.cur = c->Heading().GetCurrent();
      r.coiCur = c->COI().GetCurrent();
      r.coiTgt = c->COI().GetTarget();
    };
    // The viewer after a frame of the current game camera.
    auto checkViewer = [&](const GameRules& r) {
      cRigidTransform local;
      viewer->GetLocalTransform(local);
      const cVector3 eye = r.Eye();
      EXPECT_TRUE(std::isfinite(local.mvTranslation.x) && std::isfinite(local.mvTranslation.y) &&
                  std::isfinite(local.mvTranslation.z))
          << "eye";
      EXPECT_LT((local.mvTranslation - eye).Length(), 1e-4f * (1.0f + eye.Length())) << "eye";
      cVector3 forward(0, 1, 0), up(0, 0, 1);
      local.mqRotation.RotateVector(forward);
      local.mqRotation.RotateVector(up);
      cVector3 look = r.coiCur - eye;
      look = look * (1.0f / look.Length());
      EXPECT_LT((forward - look).Length(), 1e-3f) << "the eye looks at the COI";
      EXPECT_NEAR(cVector3::Dot(forward, up), 0.0f, 1e-4f);
      EXPECT_GE(up.z, -1e-4f) << "upright";
      const cViewerView& view = viewer->GetView(0);
      if (r.fovTarget == 0.0f) {
        const float h = r.distance.cur * 0.2f;
        EXPECT_EQ(view.projectionType, kViewProjectionOrthographic);
        EXPECT_NEAR(view.orthoTop, h, 1e-4f);
        EXPECT_NEAR(view.orthoLeft, -h, 1e-4f);
      } else {
        EXPECT_EQ(view.projectionType, kViewProjectionPerspective);
        EXPECT_TRUE(SameFloat(view.fov, r.fov.cur, 1e-4f)) << view.fov;
      }
      EXPECT_NEAR(view.nearClip, r.nearClip.cur, 1e-4f);
      EXPECT_NEAR(view.farClip, r.farClip.cur, 1e-3f);
    };
    for (int i = 0; i < 2; ++i) check(i);

    for (int step = 0; step < 2500; ++step) {
      const int what = pick(0, 19);
      SCOPED_TRACE(testing::Message() << "step " << step << " input " << what << " camera " << current);
      if (pick(0, 9) == 0) modifiers = uint32(std::array<int, 8>{0, 0, 0, 1, 2, 4, 4, 7}[size_t(pick(0, 7))]) << 16;
      bool input = true, expected = false;
      sJQInputEvent event{0, px, py, 0};
      if (what <= 4) {  // a key down (with the repeat flag or not) or up
        static const sint32 kKeys[] = {187, 189, 107, 109, 188, 190, 37, 38, 39, 40, 52, 53, 57, 51, 58, 70};
        event = sJQInputEvent{what <= 3 ? 5 : 6, kKeys[pick(0, 15)], pick(0, 2), uint32(pick(0, 1))};
      } else if (what <= 6) {  // a button down or up
        const int button = pick(0, 2);
        if (what == 5) {
          held |= 1u << (20 + button);
          event.code = 7 + button;
        } else {
          held &= ~(1u << (20 + button));
          event.code = 10 + button;
        }
        event.flags = held | modifiers;
      } else if (what == 7) {  // a move of any length; at times the capture is lost
        const sint32 reach = std::array<sint32, 4>{2, 40, 600, 70000}[size_t(pick(0, 3))];
        px = std::clamp(px + pick(-reach, reach), -32768, 32767);
        py = std::clamp(py + pick(-reach, reach), -32768, 32767);
        if (pick(0, 5) == 0) held = 0;
        event = sJQInputEvent{13, px, py, held | modifiers};
      } else if (what <= 9) {  // a wheel step
        const sint32 delta = std::array<sint32, 7>{120, -120, 60, 240, -360, 32767, -32768}[size_t(pick(0, 6))];
        event = sJQInputEvent{14, px, py, (uint32(delta) & 0xFFFF) | held | modifiers};
      } else {
        input = false;
      }

      if (input) {
        if (current >= 0 && locks == 0) {
          if (event.code == 5 || event.code == 6) {
            if (current < 2) {
              GameRules& r = rules[current];
              if (event.code == 5) {
                if (event.flags == 1) expected = keyAction(r, event.word1, event.word2, 1);
                if (keyAction(r, event.word1, event.word2, 2)) expected = true;
              } else {
                expected = keyAction(r, event.word1, event.word2, 4);
              }
            }
          } else {
            expected = gesture.Gesture(event.code, event.word1, event.word2, event.flags,
                                       [&](const GestureModel::Emit& e) {
                                         if (current == 2 || e.state != 4) return false;
                                         // The binding's scale: a notch of 120 is one unit.
                                         const sint32 y = sint32(float(e.w1) * (1.0f / 120.0f));
                                         if (e.phase == 1) rules[current].dragY = y;
                                         if (e.phase == 2) rules[current].Wheel(y);
                                         return e.phase == 1 || e.phase == 2;
                                       });
          }
        }
        EXPECT_EQ(manager->ProcessMessage(event), expected);
      } else if (what <= 12) {  // a frame through the manager: at most 100 ms
        const uint32 ms = std::array<uint32, 8>{0, 1, 16, 33, 100, 101, 5000, 0xFFFFFFFFu}[size_t(pick(0, 7))];
        manager->Update(ms);
        if (locks == 0 && current >= 0 && current < 2) {
          rules[current].Frame(std::min(ms, 100u));
          checkViewer(rules[current]);
        }
      } else if (what == 13) {  // a frame of any length given to the current camera itself
        const uint32 ms = std::array<uint32, 6>{0, 3, 250, 2000, 60000, 0xFFFFFFFFu}[size_t(pick(0, 5))];
        if (cIKVCameraController* camera = manager->GetCurrentCamera()) camera->Update(ms, viewer.get());
        if (current >= 0 && current < 2) {
          rules[current].Frame(ms);
          if (locks == 0) checkViewer(rules[current]);
        }
      } else if (what == 14) {
        const sint32 index = pick(-1, 3);
        if (pick(0, 2) == 0) {
          manager->NextCamera();
          select(current >= 2 ? 0 : current + 1);
        } else {
          manager->SetCurrentCamera(index);
          select(index);
        }
      } else if (what == 15) {
        if (pick(0, 5) == 0) {
          manager->Lock();
          ++locks;
        } else {
          manager->Unlock();
          if (locks) --locks;
        }
      } else if (what == 16) {  // the output window gains or loses activation: held keys count as released
        const sint32 kind = pick(1, 3);
        cJQGraphic4CanvasEventData data(sJQKindEvent{kind});
        manager->HandleEvent(kMsgCanvasEvent, 0, &data, nullptr);
        if (kind <= 2)
          for (GameRules& r : rules) r.axisRepeat = 1.0f;
      } else if (what == 17) {
        manager->SetViewer(viewer.get());
        for (GameRules& r : rules) r.SetViewer();
      } else if (what == 18) {  // the manager's state written and read back: the camera "Live"
        cJQRefPtr<cJQMemoryStream> stream(new cJQMemoryStream());
        ASSERT_TRUE(manager->SaveState(stream->Out()));
        ASSERT_TRUE(manager->LoadState(stream->In()));
        rules[0].SaveAndLoad();
      } else if (pick(0, 1) == 0) {
        // The script again with the first field of view, the wheel factor and
        // the smoothing at their ends: each run of the list configures every
        // camera and gives it a frame of 0 ms without the viewer; then the
        // first camera is current. A wheel factor or smoothing not above 0 is
        // not taken.
        const char* fov = kFov[pick(0, 4)];
        const char* wheel = kWheel[pick(0, 5)];
        const sint32 smoothing = pick(0, 4);
        load(fov, wheel, kSmoothing[smoothing]);
        ++loads;
        const sint32 steps[][2] = {{5, 9}, {0, 0}, {-3, -3}, {1, 1}, {100000, 100000}};
        if (steps[smoothing][0] > 0) rules[0].steps1 = uint32(steps[smoothing][0]);
        if (steps[smoothing][1] > 0) rules[0].steps2 = uint32(steps[smoothing][1]);
        rules[0].fovs[0] = number(fov) * kDeg;
        if (number(wheel) > 0.0f) rules[0].wheel = number(wheel);
        configure(loads);
        select(0);
      }
      for (int i = 0; i < 2; ++i) check(i);
      ASSERT_EQ(manager->GetCurrentIndex(), current);
      if (HasFailure()) break;
    }
    manager->Shutdown();
    if (HasFailure()) return;
  }
}

}  // namespace gamecamera
