// The mouse and Maya cameras: drags turn, pan and zoom from the drag's start,
// the pitch stays within a quarter turn, an empty scene is framed round the
// origin, the viewer follows the angles and the offset, the look vector
// sets the angles, the bindings of both schemes, the Maya zoom by
// horizontal drags and its reset key, and a field of view reported as 0.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

#include "app/camera/KVMouseCameraController.h"
#include "app/camera/tests/camera_test_support.h"

namespace mousecamera {

using namespace cameratest;

// Records the bindings it is given as text.
class BindingList final : public cIJQMouseGestureBinder {
 public:
  bool QueryInterface(uint32, void**) override { return false; }
  uint32 AddRef() override { return 1; }
  uint32 Release() override { return 1; }
  bool Dispatch(const sJQInputEvent&, cIJQAttributeObject*) override { return false; }
  bool BindEvent(sint32 key, sint32 modifier, sint32 event, uint32 id, cAttributeValue* value) override {
    char text[64];
    std::snprintf(text, sizeof text, "key %d %d %d %08X%s", key, modifier, event, id, value ? " value" : "");
    return Note(text);
  }
  bool BindEventKey(const sJQEventKey&, uint32, cAttributeValue*) override { return Note("event key"); }
  bool BindGesture(sint32, sint32, sint32, uint32) override { return Note("gesture"); }
  bool BindGestureKey(const sJQGestureKey& k, uint32 id) override {
    char text[96];
    std::snprintf(text, sizeof text, "{%d,%d,%d,%g,%d} %08X", k.state, k.phase, k.modifiers, k.factor, k.key, id);
    return Note(text);
  }
  bool DispatchEventTable(cIJQAttributeObject*, sint32, sint32, sint32, uint32) override { return false; }
  bool DispatchGesture(cIJQAttributeObject*, sint32, sint32, sint32, uint32) override { return false; }
  bool Note(const std::string& s) {
    list.push_back(s);
    return true;
  }
  std::vector<std::string> list;
};

using MouseCamera = World;

cJQRefPtr<cKVMouseCameraController> NewMouse() {
  return cJQRefPtr<cKVMouseCameraController>(
      static_cast<cKVMouseCameraController*>(static_cast<cIKVCameraController*>(KVNewMouseCameraController())));
}
cJQRefPtr<cKVMouseCameraController> NewMaya() {
  return cJQRefPtr<cKVMouseCameraController>(
      static_cast<cKVMouseCameraController*>(static_cast<cIKVCameraController*>(KVNewMayaCameraController())));
}
bool Drag(cKVMouseCameraController* camera, uint32 id, sint32 x, sint32 y) {
  cJQGestureValue value(x, y);
  return camera->HandleQuery(id, 0, &value);
}

TEST_F(MouseCamera, DragsTurnPanAndZoomFromTheirStart) {
  auto camera = NewMouse();
  EXPECT_EQ(camera->GetYaw(), 1.275f);
  EXPECT_EQ(camera->GetPitch(), 0.145f);
  EXPECT_EQ(camera->COI().GetSteps(), 5u);
  camera->SetOffset(cVector3(0, 10, 0));

  // 400 pixels to the right: half a turn.
  EXPECT_TRUE(Drag(camera.get(), kMsgCameraStartRotMovement, 100, 100));
  EXPECT_TRUE(Drag(camera.get(), kMsgCameraContinueRotMovement, 300, 100));
  EXPECT_TRUE(Drag(camera.get(), kMsgCameraContinueRotMovement, 500, 100));
  EXPECT_NEAR(camera->GetYaw(), 2.275f, 1e-6f);
  // The pitch stops at a quarter turn either way.
  EXPECT_TRUE(Drag(camera.get(), kMsgCameraContinueRotMovement, 100, 2000));
  EXPECT_EQ(camera->GetPitch(), 0.5f);
  EXPECT_TRUE(Drag(camera.get(), kMsgCameraContinueRotMovement, 100, -2000));
  EXPECT_EQ(camera->GetPitch(), -0.5f);

  // A pan of 100 pixels moves the offset one unit sideways (and up for a
  // vertical drag).
  EXPECT_TRUE(Drag(camera.get(), kMsgCameraStartTransMovement, 0, 0));
  EXPECT_TRUE(Drag(camera.get(), kMsgCameraContinueTransMovement, 100, -100));
  EXPECT_NEAR(camera->GetOffset().x, 1.0f, 1e-6f);
  EXPECT_NEAR(camera->GetOffset().z, 1.0f, 1e-6f);
  EXPECT_EQ(camera->GetOffset().y, 10.0f);
  // A zoom drag of 100 pixels down: one unit closer.
  EXPECT_TRUE(Drag(camera.get(), kMsgCameraStartZoomMovement, 0, 0));
  EXPECT_TRUE(Drag(camera.get(), kMsgCameraContinueZoomMovement, 50, 100));
  EXPECT_NEAR(camera->GetOffset().y, 9.0f, 1e-6f);
  EXPECT_NEAR(camera->GetOffset().x, 1.0f, 1e-6f);

  // Other kinds of value, and messages of the game camera, are not taken.
  cAttributeValueF1 wrong(1);
  EXPECT_FALSE(camera->HandleQuery(kMsgCameraContinueRotMovement, 0, &wrong));
  EXPECT_FALSE(camera->HandleQuery(kMsgCameraZoomIn, 0, nullptr));
  EXPECT_FALSE(camera->HandleQuery(kMsgCameraReset, 0, nullptr));
  EXPECT_EQ(camera->GetFieldOfView(), 0.0f);
}

TEST_F(MouseCamera, AnEmptySceneIsFramedRoundTheOriginAndTheViewerFollows) {
  auto camera = NewMouse();
  cJQRefPtr<cTransformNode> root(new cTransformNode());
  cJQRefPtr<cViewerRefNode> viewer(new cViewerRefNode());
  viewer->SetViewCount(1);
  root->AddChild(viewer.get());
  camera->SetCOI(cVector3(5, 5, 5));
  camera->SetViewer(viewer.get());
  cVector3 coi;
  camera->GetCurrentCOI(coi);
  EXPECT_EQ(coi, cVector3(0, 0, 0));
  EXPECT_NEAR(camera->GetOffset().y, 1.2f * std::sqrt(3.0f), 1e-5f);
  EXPECT_NEAR(camera->GetPitch(), 35.0f / 180.0f, 1e-6f);
  EXPECT_NEAR(camera->GetYaw(), 205.0f / 180.0f, 1e-6f);

  // The viewer stands at the offset behind the COI, looking along its +Y.
  cKVCameraDefinition definition;
  definition.mNearClips = {0.5f, 2};
  definition.mFarClips = {500};
  camera->Configure(definition);
  camera->SetTargetCOI(cVector3(10, 0, 0));
  camera->Update(50, viewer.get());
  EXPECT_NEAR(camera->GetLastCOI().x, 2.0f, 1e-5f);  // 10 x 50 x 0.02 / 5 steps
  cRigidTransform local;
  viewer->GetLocalTransform(local);
  cVector3 forward(0, 1, 0);
  local.mqRotation.RotateVector(forward);
  const cVector3 toCOI = (camera->GetLastCOI() - local.mvTranslation).Normalized();
  EXPECT_NEAR(cVector3::Dot(forward, toCOI), 1.0f, 1e-5f);
  EXPECT_NEAR((camera->GetLastCOI() - local.mvTranslation).Length(), camera->GetOffset().y, 1e-4f);
  EXPECT_NEAR(local.mvTranslation.z, camera->GetOffset().y * std::sin(35.0f * kKVDegreesToRadians), 1e-4f);
  const cViewerView& view = viewer->GetView(0);
  EXPECT_NEAR(view.fov, 60 * kKVDegreesToRadians, 1e-6f);
  EXPECT_EQ(view.nearClip, 0.5f);
  EXPECT_EQ(view.farClip, 500.0f);
  // The view is at 60 degrees, the camera reports 0.
  EXPECT_EQ(camera->GetFieldOfView(), 0.0f);
}

TEST_F(MouseCamera, TheLookVectorSetsTheAngles) {
  auto camera = NewMouse();
  const struct {
    cVector3 look;
    float yaw, pitch, distance;
  } cases[] = {
      {{0, -5, 0}, 0.0f, 0.0f, 5.0f},  // looking back along -Y from +Y
      {{0, 0, 0}, 0.0f, 0.0f, 0.0f},   // no direction: along +Y
      {{3, 0, 0}, -0.5f, 0.0f, 3.0f},
  };
  for (const auto& c : cases) {
    camera->SetLookVector(c.look, cVector3(1, 2, 3));
    EXPECT_NEAR(camera->GetYaw(), c.yaw, 1e-6f) << c.look.x << c.look.y << c.look.z;
    EXPECT_NEAR(camera->GetPitch(), c.pitch, 1e-6f);
    EXPECT_NEAR(camera->GetOffset().y, 2.0f + c.distance, 1e-6f);
  }
  // Straight down: a quarter turn of pitch (the heading is arbitrary).
  camera->SetLookVector(cVector3(0, 0, -2), cVector3());
  EXPECT_NEAR(camera->GetPitch(), -0.5f, 1e-6f);
}

TEST_F(MouseCamera, TheBindingsOfBothSchemes) {
  BindingList mouse, maya;
  NewMouse()->SetInputBinder(&mouse);
  NewMaya()->SetInputBinder(&maya);
  const std::string rotS = Hex(kMsgCameraStartRotMovement), rotC = Hex(kMsgCameraContinueRotMovement);
  const std::string zoomS = Hex(kMsgCameraStartZoomMovement), zoomC = Hex(kMsgCameraContinueZoomMovement);
  const std::string panS = Hex(kMsgCameraStartTransMovement), panC = Hex(kMsgCameraContinueTransMovement);
  EXPECT_EQ(mouse.list, (std::vector<std::string>{
                            "{0,1,0,1,9} " + rotS,
                            "{0,2,0,1,18} " + rotC,
                            "{0,1,1,1,45} " + zoomS,
                            "{0,2,1,1,54} " + zoomC,
                            "{0,1,2,1,81} " + panS,
                            "{0,2,2,1,90} " + panC,
                            "{2,1,0,1,11} " + panS,
                            "{2,2,0,1,20} " + panC,
                            "{4,1,0,-0.5,13} " + zoomS,
                            "{4,2,0,-0.5,22} " + zoomC,
                            "{4,1,4,-1,157} " + zoomS,
                            "{4,2,4,-1,166} " + zoomC,
                        }));
  EXPECT_EQ(maya.list, (std::vector<std::string>{
                           "{0,1,4,1,153} " + rotS,
                           "{0,2,4,1,162} " + rotC,
                           "{5,1,4,1,158} " + zoomS,
                           "{5,2,4,1,167} " + zoomC,
                           "{2,1,4,1,155} " + panS,
                           "{2,2,4,1,164} " + panC,
                           "key 70 0 2 " + Hex(kMsgCameraReset),
                       }));
}

TEST_F(MouseCamera, MayaZoomsByHorizontalDragsAndResetsByItsKey) {
  auto camera = NewMaya();
  camera->SetOffset(cVector3(0, 10, 0));
  camera->SetCOI(cVector3(1, 1, 0));
  EXPECT_TRUE(Drag(camera.get(), kMsgCameraStartZoomMovement, 100, 100));
  EXPECT_TRUE(Drag(camera.get(), kMsgCameraContinueZoomMovement, 200, 300));
  EXPECT_NEAR(camera->GetOffset().y, 9.0f, 1e-6f);  // x moved 100: one unit closer

  EXPECT_TRUE(Drag(camera.get(), kMsgCameraStartRotMovement, 0, 0));
  EXPECT_TRUE(Drag(camera.get(), kMsgCameraContinueRotMovement, 40, 40));
  EXPECT_NE(camera->GetYaw(), 1.275f);

  // "F" through the binder: the angles and the COI smoothing reset, the
  // offset and the COI stay.
  cJQRefPtr<cJQMouseGestureBinder> binder(new cJQMouseGestureBinder());
  camera->SetInputBinder(binder.get());
  EXPECT_TRUE(binder->Dispatch(sJQInputEvent{5, 70, 0, 0}, static_cast<cIJQAttributeObject*>(camera.get())));
  EXPECT_EQ(camera->GetYaw(), 1.275f);
  EXPECT_EQ(camera->GetPitch(), 0.145f);
  EXPECT_EQ(camera->COI().GetSteps(), 5u);
  EXPECT_NEAR(camera->GetOffset().y, 9.0f, 1e-6f);
  cVector3 coi;
  camera->GetCurrentCOI(coi);
  EXPECT_EQ(coi, cVector3(1, 1, 0));
  EXPECT_EQ(camera->GetFieldOfView(), 0.0f);
}

// Seeded random drags of every kind (each mouse scheme's starts and
// continues, in any order, with continues that had no start), resets, COI
// moves and updates of 0 to 2^32 - 1 ms, checked after every step against the
// formulas computed here: yaw and pitch follow the rotation drag from its
// start, the pitch stays within a quarter turn, pan and zoom move the offset
// from their own starts, the COI glides as a smoothed vector, and the viewer
// stands at the COI plus the rotated negative offset (pitch about X, then yaw
// about Z). Nothing becomes NaN; a drag back to its start restores the angles
// and the offset of that start.
TEST_F(MouseCamera, RandomDragsAndUpdatesFollowTheFormulas) {
  cJQRefPtr<cTransformNode> root(new cTransformNode());
  cJQRefPtr<cViewerRefNode> viewer(new cViewerRefNode());
  viewer->SetViewCount(1);
  root->AddChild(viewer.get());
  const uint32 kMessages[] = {kMsgCameraStartRotMovement,    kMsgCameraContinueRotMovement,
                              kMsgCameraStartTransMovement,  kMsgCameraContinueTransMovement,
                              kMsgCameraStartZoomMovement,   kMsgCameraContinueZoomMovement};
  for (bool maya : {false, true}) {
    for (uint32 seed : {3u, 11u, 4242u}) {
      auto camera = maya ? NewMaya() : NewMouse();
      std::mt19937 random(seed);
      auto pick = [&random](sint32 lo, sint32 hi) { return std::uniform_int_distribution<sint32>(lo, hi)(random); };
      // The model.
      float yaw = 1.275f, pitch = 0.145f, yaw0 = 0, pitch0 = 0;
      cVector3 offset(0, 8, 0), offset0, zoomOffset0;
      sint32 sx = 0, sy = 0, zx = 0;
      cVector3 coi(1, 2, 0), target = coi;
      camera->SetOffset(offset);
      camera->SetCOI(coi);
      for (int step = 0; step < 600; ++step) {
        SCOPED_TRACE(testing::Message() << (maya ? "maya" : "mouse") << " seed " << seed << " step " << step);
        const int what = pick(0, 11);
        const sint32 x = pick(-3000, 3000), y = pick(-3000, 3000);
        if (what < 6) {
          const uint32 id = kMessages[what];
          ASSERT_TRUE(Drag(camera.get(), id, x, y));
          if (id == kMsgCameraStartZoomMovement && maya) {
            zx = x, zoomOffset0 = offset;
          } else if (id == kMsgCameraStartRotMovement || id == kMsgCameraStartTransMovement ||
                     id == kMsgCameraStartZoomMovement) {
            yaw0 = yaw, pitch0 = pitch, offset0 = offset, sx = x, sy = y;
          } else if (id == kMsgCameraContinueRotMovement) {
            yaw = yaw0 + float(x - sx) * 0.0025f;
            pitch = std::clamp(pitch0 + float(y - sy) * 0.0025f, -0.5f, 0.5f);
          } else if (id == kMsgCameraContinueTransMovement) {
            offset = offset0 + cVector3(float(x - sx) * 0.01f, 0, -float(y - sy) * 0.01f);
          } else if (maya) {
            offset = zoomOffset0;
            offset.y -= float(x - zx) * 0.01f;
          } else {
            offset = offset0;
            offset.y -= float(y - sy) * 0.01f;
          }
        } else if (what == 6) {
          // A rotation drag that comes back to where it started.
          ASSERT_TRUE(Drag(camera.get(), kMsgCameraStartRotMovement, x, y));
          const float yawBefore = yaw, pitchBefore = pitch;
          ASSERT_TRUE(Drag(camera.get(), kMsgCameraContinueRotMovement, x + pick(-900, 900), y + pick(-900, 900)));
          ASSERT_TRUE(Drag(camera.get(), kMsgCameraContinueRotMovement, x, y));
          EXPECT_EQ(camera->GetYaw(), yawBefore);
          EXPECT_EQ(camera->GetPitch(), pitchBefore);
          yaw0 = yaw, pitch0 = pitch, offset0 = offset, sx = x, sy = y;
        } else if (what == 7) {
          target = cVector3(float(pick(-50, 50)), float(pick(-50, 50)), float(pick(-5, 5)));
          camera->SetTargetCOI(target);
        } else if (what == 8 && maya) {
          ASSERT_TRUE(camera->HandleQuery(kMsgCameraReset, 0, nullptr));
          yaw = 1.275f, pitch = 0.145f;
        } else {
          const uint32 times[] = {0, 1, 16, 50, 100, 1000, 100000, 0xFFFFFFFFu};
          const uint32 ms = times[pick(0, 7)];
          // The smoothed vector's step: 5 steps, minimum change 0.01.
          const cVector3 gap = target - coi;
          const float f = float(ms) * 0.02f / 5.0f;
          const float stepSq = gap.SquaredLength() * f * f, gapSq = gap.SquaredLength();
          if (stepSq < 0.0001f)
            coi = gapSq <= 0.0001f ? target : coi + gap * (0.01f / std::sqrt(gapSq));
          else if (stepSq <= gapSq)
            coi = coi + gap * f;
          else
            coi = target;
          camera->Update(ms, viewer.get());
          EXPECT_NEAR((camera->GetLastCOI() - coi).Length(), 0.0f, 1e-3f);
          // The viewer: pitch about X, then yaw about Z, applied to -offset.
          const float a = -kJQPi * pitch, b = -kJQPi * yaw;
          auto rotate = [a, b](cVector3 v) {
            const cVector3 p(v.x, v.y * std::cos(a) - v.z * std::sin(a), v.y * std::sin(a) + v.z * std::cos(a));
            return cVector3(p.x * std::cos(b) - p.y * std::sin(b), p.x * std::sin(b) + p.y * std::cos(b), p.z);
          };
          cRigidTransform local;
          viewer->GetLocalTransform(local);
          const cVector3 expected = coi + rotate(-offset);
          EXPECT_LT((local.mvTranslation - expected).Length(), 1e-3f * (1.0f + offset.Length() + coi.Length()));
          for (const cVector3& axis : {cVector3(1, 0, 0), cVector3(0, 1, 0), cVector3(0, 0, 1)}) {
            cVector3 v = axis;
            local.mqRotation.RotateVector(v);
            EXPECT_LT((v - rotate(axis)).Length(), 1e-4f);
          }
          EXPECT_TRUE(std::isfinite(local.mvTranslation.x) && std::isfinite(local.mvTranslation.y) &&
                      std::isfinite(local.mvTranslation.z));
        }
        EXPECT_NEAR(camera->GetYaw(), yaw, 1e-5f);
        EXPECT_NEAR(camera->GetPitch(), pitch, 1e-6f);
        EXPECT_GE(camera->GetPitch(), -0.5f);
        EXPECT_LE(camera->GetPitch(), 0.5f);
        EXPECT_LT((camera->GetOffset() - offset).Length(), 1e-4f);
        if (HasFailure()) return;
      }
    }
  }
}

}  // namespace mousecamera
