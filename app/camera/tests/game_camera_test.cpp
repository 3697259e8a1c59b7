// The game-style camera: its state after Init and the first glide, zooming
// at both ends and between levels, rotating round the orientations, drags,
// smoothing per update, the zoom position between levels, orthographic
// views, the digit keys through the input binder, saved positions and the
// state stream, subject tracking on the headless device, the camera key
// actions and the effects system's zoom level; and the guarded cases
// (distances out of order, empty lists, truncated streams).
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "app/camera/KVCameraClasses.h"
#include "app/camera/KVGameCameraController.h"
#include "app/camera/tests/camera_test_support.h"
#include "framework/core/JQValueMessageServer.h"
#include "framework/util/JQHash.h"
#include "framework/util/JQMemoryStream.h"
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
    mWindow = new cJQGraphic4OutputWindow();
    mWindow->AddRef();
    ASSERT_TRUE(mWindow->Start());
    mWindow->SetClientSize(64, 48);
    mSystem = new cJQGraphic4System();
    mSystem->AddRef();
    mSystem->SetOutputWindow(mWindow);
    ASSERT_TRUE(mSystem->InitService());
    cJQGraphic4Device* device = mSystem->GetActiveDevice();
    ASSERT_NE(device, nullptr);
    cJQGraphic4DeviceSettings settings;
    ASSERT_TRUE(device->Create(settings));
    ASSERT_TRUE(device->IsReady());
  }
  void TearDown() override {
    if (mSystem) {
      mSystem->Stop();
      mSystem->Release();
    }
    if (mWindow) {
      mWindow->Stop();
      mWindow->Release();
    }
    GameCamera::TearDown();
  }

  cJQGraphic4OutputWindow* mWindow = nullptr;
  cJQGraphic4System* mSystem = nullptr;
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

}  // namespace gamecamera

