// The mouse and Maya cameras: drags turn, pan and zoom from the drag's start,
// the pitch stays within a quarter turn, an empty scene is framed round the
// origin, the viewer follows the angles and the offset, the look vector
// sets the angles, the bindings of both schemes, the Maya zoom by
// horizontal drags and its reset key, a field of view reported as 0, and
// random window input through the manager against a model of the binder and
// the cameras.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <random>

#include "app/camera/KVMouseCameraController.h"
#include "app/camera/tests/camera_test_support.h"
#include "graphics/JQGraphic4Events.h"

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

namespace mousecamera {

// ---------------------------------------------------------------- through the manager's input

// The real mouse and Maya controllers under class ids of their own (the
// world's director makes recording cameras for the usual ones).
constexpr uint32 kClassRealMouse = 0x7E57C0D1, kClassRealMaya = 0x7E57C0D2;
class RealCameraDirector final : public cJQCOMDirector {
 public:
  RealCameraDirector() {
    RegisterClass(kClassRealMouse, &KVNewMouseCameraController);
    RegisterClass(kClassRealMaya, &KVNewMayaCameraController);
  }
  uint32 GetDirectorId() override { return 0x7E57CA02; }
};

// Counts the "ViewerUpdated" events the manager passes on.
class UpdateCounter final : public cJQAttributeObject {
 public:
  void HandleEvent(uint32 id, uintptr_t p1, cAttributeValue* p2, cIJQAttributeObject* sender) override {
    if (id == kMsgViewerUpdated) ++count;
    cJQAttributeObject::HandleEvent(id, p1, p2, sender);
  }
  int count = 0;
};

using BinderModel = BinderGestureModel;

// One mouse or Maya camera as its description has it: the bindings of its
// scheme and the state its messages change.
struct OrbitModel {
  bool maya = false;
  float yaw = 1.275f, pitch = 0.145f, yaw0 = 0, pitch0 = 0;
  cVector3 offset, offset0, zoomOffset0;
  sint32 sx = 0, sy = 0, zx = 0;
  cVector3 coi, target;
  uint32 steps = 5;
  float nearClip = 1.0f, farClip = 100.0f;

  // The message and the factor of a binding; 0 for an unbound key.
  uint32 Bound(const BinderModel::Emit& e, float& factor) const {
    struct B {
      bool maya;
      sint32 state, modifiers;
      float factor;
      uint32 start, cont;
    };
    static const B kBindings[] = {
        {false, 0, 0, 1.0f, kMsgCameraStartRotMovement, kMsgCameraContinueRotMovement},
        {false, 0, 1, 1.0f, kMsgCameraStartZoomMovement, kMsgCameraContinueZoomMovement},
        {false, 0, 2, 1.0f, kMsgCameraStartTransMovement, kMsgCameraContinueTransMovement},
        {false, 2, 0, 1.0f, kMsgCameraStartTransMovement, kMsgCameraContinueTransMovement},
        {false, 4, 0, -0.5f, kMsgCameraStartZoomMovement, kMsgCameraContinueZoomMovement},
        {false, 4, 4, -1.0f, kMsgCameraStartZoomMovement, kMsgCameraContinueZoomMovement},
        {true, 0, 4, 1.0f, kMsgCameraStartRotMovement, kMsgCameraContinueRotMovement},
        {true, 5, 4, 1.0f, kMsgCameraStartZoomMovement, kMsgCameraContinueZoomMovement},
        {true, 2, 4, 1.0f, kMsgCameraStartTransMovement, kMsgCameraContinueTransMovement},
    };
    for (const B& b : kBindings)
      if (b.maya == maya && b.state == e.state && b.modifiers == e.modifiers && (e.phase == 1 || e.phase == 2)) {
        factor = b.factor;
        return e.phase == 1 ? b.start : b.cont;
      }
    return 0;
  }
  bool Take(const BinderModel::Emit& e) {
    float factor = 1.0f;
    const uint32 id = Bound(e, factor);
    if (!id) return false;
    const sint32 x = sint32(float(e.w0) * factor), y = sint32(float(e.w1) * factor);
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
    return true;
  }
  void Reset() { yaw = 1.275f, pitch = 0.145f, steps = 5; }
  // The empty scene: centred on the origin, 1.2 x sqrt(3) away.
  void Frame() {
    coi = target = cVector3(0, 0, 0);
    offset = cVector3(0, 1.2f * cVector3(1, 1, 1).Length(), 0);
    pitch = 0.01745329f * 11.140845f, yaw = 0.01745329f * 65.253525f;
  }
  // The glide: (target - coi) x ms x 0.02 / steps, at least 0.01 while
  // farther than that, never past the target.
  void Glide(uint32 ms) { coi = GlidePoint(coi, target, ms, float(steps)); }
};

// Seeded random input as the program delivers it: window input events
// through the camera manager and the input binder it makes for the current
// camera (presses and releases of each button with and without modifiers,
// releases without presses, drags of every length and direction, a lost
// capture, wheel steps, the F key and other keys, input while another button
// is held), frame steps of 0 ms to 2^32 - 1 ms, camera switches between a
// mouse, a Maya and the animated camera, locks, new COI targets, re-framing,
// activation of the output window and script reloads with clips at their
// extremes. After every step each camera is compared with the model: the
// angles (pitch within a quarter turn), the offset, the COI and its target;
// after each frame the viewer's transform (finite, orthonormal, at the COI
// plus the rotated negative offset), its field of view and clips from the
// script; the animated camera leaves the viewer alone and post-processing is
// on exactly while it is current; every frame is reported once.
TEST_F(MouseCamera, RandomInputThroughTheManagerFollowsTheModel) {
  static RealCameraDirector director;
  JQGetModuleCOMDirector()->AddSubDirector(&director);
  for (uint32 seed : {1u, 77u, 2024u, 90001u}) {
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    auto manager = NewManager();
    ASSERT_TRUE(manager);
    manager->AddCameraType("Orbit", kClassRealMouse);
    manager->AddCameraType("Modeller", kClassRealMaya);
    // The script, with the clips of both cameras; every load adds the file
    // to the list the manager runs once more.
    auto load = [&](const char* turnNear, const char* turnFar, const char* modelNear, const char* modelFar) {
      manager->LoadCameraScript(cJQString(
          WriteScript("cameras.txt", std::string("version 4\ncamera Turn Orbit\nzoom 0 (1 2)\nclip (") + turnNear +
                                         " 2) (" + turnFar + " 3)\ncamera Model Modeller\nclip (" + modelNear +
                                         ") (" + modelFar + ")\ncamera Cinema Animated\n")
              .c_str()));
    };
    load("0.0001", "1000000000", "-1", "0");
    int loads = 1;
    ASSERT_EQ(manager->GetCameraCount(), 3);
    auto* turn = dynamic_cast<cKVMouseCameraController*>(manager->GetCamera(0));
    auto* model = dynamic_cast<cKVMouseCameraController*>(manager->GetCamera(1));
    ASSERT_TRUE(turn && model);
    ASSERT_EQ(dynamic_cast<cKVMayaCameraController*>(turn), nullptr);
    ASSERT_NE(dynamic_cast<cKVMayaCameraController*>(model), nullptr);
    cKVMouseCameraController* real[2] = {turn, model};
    OrbitModel orbit[2];
    orbit[1].maya = true;
    orbit[0].nearClip = 0.0001f, orbit[0].farClip = 1e9f;
    orbit[1].nearClip = -1.0f, orbit[1].farClip = 0.0f;

    cJQRefPtr<cTransformNode> root(new cTransformNode());
    cJQRefPtr<cViewerRefNode> viewer(new cViewerRefNode());
    viewer->SetViewCount(1);
    root->AddChild(viewer.get());
    manager->SetViewer(viewer.get());
    for (OrbitModel& o : orbit) o.Frame();
    cJQRefPtr<UpdateCounter> counter(new UpdateCounter());
    ASSERT_TRUE(manager->Connect(kMsgViewerUpdated, counter.get(), kMsgViewerUpdated));

    std::mt19937 random(seed);
    auto pick = [&random](sint32 lo, sint32 hi) { return std::uniform_int_distribution<sint32>(lo, hi)(random); };
    sint32 current = 0, locks = 0, px = 400, py = 300, updates = 0, postProcessing = PostProcessing();
    uint32 held = 0, modifiers = 0;  // bits 20-22, 16-18
    BinderModel binder;
    cRigidTransform lastView;

    auto select = [&](sint32 index) {
      if (index == current || index < -1 || index > 2) return;
      if (current == 2) postProcessing = 0;
      current = index;
      if (current == 2) postProcessing = 1;
      if (current >= 0) binder = BinderModel();
    };
    // A frame of the current camera as the model has it.
    auto frame = [&](uint32 ms) {
      if (current < 0) return;
      ++updates;
      if (current == 2) return;
      OrbitModel& o = orbit[current];
      o.Glide(ms);
      const double a = -double(kJQPi) * o.pitch, b = -double(kJQPi) * o.yaw;
      auto rotate = [a, b](const cVector3& v) {
        const double y = v.y * std::cos(a) - v.z * std::sin(a), z = v.y * std::sin(a) + v.z * std::cos(a);
        return cVector3(float(v.x * std::cos(b) - y * std::sin(b)), float(v.x * std::sin(b) + y * std::cos(b)),
                        float(z));
      };
      cRigidTransform local;
      viewer->GetLocalTransform(local);
      const cVector3 expected = o.coi + rotate(-o.offset);
      EXPECT_LT((local.mvTranslation - expected).Length(), 1e-3f * (1.0f + o.offset.Length() + o.coi.Length()))
          << "viewer position";
      cVector3 axes[3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
      for (cVector3& v : axes) {
        const cVector3 want = rotate(v);
        local.mqRotation.RotateVector(v);
        EXPECT_TRUE(std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z));
        EXPECT_LT((v - want).Length(), 1e-3f) << "viewer orientation";
        EXPECT_NEAR(v.Length(), 1.0f, 1e-4f);
      }
      EXPECT_NEAR(cVector3::Dot(axes[0], axes[1]), 0.0f, 1e-4f);
      EXPECT_LT((cVector3::Cross(axes[0], axes[1]) - axes[2]).Length(), 1e-4f);
      EXPECT_TRUE(std::isfinite(local.mvTranslation.x) && std::isfinite(local.mvTranslation.y) &&
                  std::isfinite(local.mvTranslation.z));
      const cViewerView& view = viewer->GetView(0);
      EXPECT_NEAR(view.fov, 60.0f * kKVDegreesToRadians, 1e-6f);
      EXPECT_EQ(view.nearClip, o.nearClip);
      EXPECT_EQ(view.farClip, o.farClip);
    };

    for (int step = 0; step < 3000; ++step) {
      const int what = pick(0, 27) >= 20 ? 5 : pick(0, 19);
      SCOPED_TRACE(testing::Message() << "step " << step << " input " << what << " camera " << current);
      viewer->GetLocalTransform(lastView);
      // The modifiers held change now and then, also in the middle of a drag.
      if (pick(0, 9) == 0) modifiers = uint32(std::array<int, 8>{0, 0, 0, 1, 2, 4, 4, 3}[size_t(pick(0, 7))]) << 16;
      sJQInputEvent event{0, px, py, 0};
      bool input = true;
      if (what <= 2) {  // a press, the button's bit with it or not
        if (held && pick(0, 1)) held = 0;
        const uint32 bit = 1u << (20 + what);
        held |= bit;
        event.code = 7 + what;
        event.flags = (pick(0, 3) ? held : held & ~bit) | modifiers;
      } else if (what <= 4) {  // a release, also of a button that was not down
        const int button = pick(0, 2);
        held &= ~(1u << (20 + button));
        event.code = 10 + button;
        event.flags = held | modifiers;
      } else if (what <= 9) {  // a move of any length; at times the capture is lost
        const sint32 reach = std::array<sint32, 4>{2, 40, 600, 6000}[size_t(pick(0, 3))];
        px = std::clamp(px + pick(-reach, reach), -32768, 32767);
        py = std::clamp(py + pick(-reach, reach), -32768, 32767);
        if (pick(0, 9) == 0) held = 0;
        event = sJQInputEvent{13, px, py, held | modifiers};
      } else if (what == 10) {  // a wheel step
        const sint32 delta = std::array<sint32, 6>{120, -120, 240, -360, 32767, -32768}[size_t(pick(0, 5))];
        event = sJQInputEvent{14, px, py, (uint32(delta) & 0xFFFF) | held | modifiers};
      } else if (what == 11) {  // a key: F (70) or G, down or up, with and without the repeat word
        event = sJQInputEvent{pick(0, 3) ? 5 : 6, pick(0, 3) ? 70 : 71, pick(0, 4) ? 0 : 1, uint32(pick(0, 1))};
      } else {
        input = false;
      }

      if (input) {
        bool expected = false;
        if (current >= 0 && locks == 0) {
          if (event.code == 5 || event.code == 6) {
            // Only the Maya camera binds a key: F, modifier 0, pressed.
            if (current == 1 && event.code == 5 && event.word1 == 70 && event.word2 == 0) {
              orbit[1].Reset();
              expected = true;
            }
          } else {
            expected = binder.Gesture(event.code, event.word1, event.word2, event.flags,
                                      [&](const BinderModel::Emit& e) {
                                        return current < 2 && orbit[current].Take(e);
                                      });
          }
        }
        EXPECT_EQ(manager->ProcessMessage(event), expected);
      } else if (what <= 14) {  // a frame through the manager: at most 100 ms
        const uint32 ms = std::array<uint32, 10>{0, 1, 7, 16, 33, 100, 101, 1000, 5000, 0xFFFFFFFFu}[size_t(pick(0, 9))];
        manager->Update(ms);
        if (locks == 0) frame(std::min(ms, 100u));
      } else if (what == 15) {  // a frame of any length given to the current camera itself
        const uint32 ms = std::array<uint32, 6>{0, 3, 250, 2000, 60000, 0xFFFFFFFFu}[size_t(pick(0, 5))];
        if (cIKVCameraController* camera = manager->GetCurrentCamera()) camera->Update(ms, viewer.get());
        frame(ms);
      } else if (what == 16) {
        const sint32 index = pick(-1, 3);
        if (pick(0, 2) == 0) {
          manager->NextCamera();
          select(current >= 2 ? 0 : current + 1);
        } else {
          manager->SetCurrentCamera(index);
          select(index);
        }
      } else if (what == 17) {  // a new target, near or far
        const int i = pick(0, 1);
        const float reach = pick(0, 1) ? 10.0f : 100000.0f;
        const cVector3 t(reach * float(pick(-100, 100)) / 100, reach * float(pick(-100, 100)) / 100,
                         float(pick(-5, 5)));
        real[i]->SetTargetCOI(t);
        orbit[i].target = t;
      } else if (what == 18) {
        if (pick(0, 7) == 0) {
          manager->Lock();
          ++locks;
        } else {
          manager->Unlock();
          if (locks) --locks;
        }
      } else if (pick(0, 3) == 0) {
        // The script again with clips at their extremes: each run of the
        // list configures every camera and gives it a frame of 0 ms without
        // the viewer; then the first camera is current.
        const char* kNear[] = {"0", "-1", "0.000001", "50"};
        const char* kFar[] = {"0", "1e30", "0.000001", "100"};
        const int tn = pick(0, 3), tf = pick(0, 3), mn = pick(0, 3), mf = pick(0, 3);
        load(kNear[tn], kFar[tf], kNear[mn], kFar[mf]);
        ++loads;
        orbit[0].nearClip = std::stof(kNear[tn]), orbit[0].farClip = std::stof(kFar[tf]);
        orbit[1].nearClip = std::stof(kNear[mn]), orbit[1].farClip = std::stof(kFar[mf]);
        for (int run = 0; run < loads; ++run)
          for (int i = 0; i < 3; ++i) {
            if (i < 2) orbit[i].Glide(0);
            if (i == current) ++updates;
          }
        select(0);
      } else if (pick(0, 1)) {
        manager->SetViewer(viewer.get());
        for (OrbitModel& o : orbit) o.Frame();
      } else {  // the output window gained or lost activation: nothing of these cameras changes
        cJQGraphic4CanvasEventData data(sJQKindEvent{pick(1, 3)});
        manager->HandleEvent(kMsgCanvasEvent, 0, &data, nullptr);
      }

      for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i ? "maya" : "mouse");
        const OrbitModel& o = orbit[i];
        EXPECT_NEAR(real[i]->GetYaw(), o.yaw, 1e-5f * (1.0f + std::fabs(o.yaw)));
        EXPECT_NEAR(real[i]->GetPitch(), o.pitch, 1e-6f);
        EXPECT_LE(std::fabs(real[i]->GetPitch()), 0.5f);
        EXPECT_LT((real[i]->GetOffset() - o.offset).Length(), 1e-3f);
        EXPECT_LT((real[i]->COI().GetCurrent() - o.coi).Length(), 1e-3f * (1.0f + o.coi.Length()));
        EXPECT_EQ(real[i]->COI().GetTarget(), o.target);
        EXPECT_EQ(real[i]->COI().GetSteps(), o.steps);
        EXPECT_EQ(real[i]->GetFieldOfView(), 0.0f);
      }
      if (current == 2 || current < 0 || (locks && what != 15)) {
        cRigidTransform now;
        viewer->GetLocalTransform(now);
        EXPECT_EQ(now.mvTranslation, lastView.mvTranslation) << "the viewer is left alone";
      }
      ASSERT_EQ(manager->GetCurrentIndex(), current);
      EXPECT_EQ(PostProcessing(), postProcessing);
      EXPECT_EQ(counter->count, updates);
      if (HasFailure()) break;
    }
    manager->Disconnect(kMsgViewerUpdated, counter.get(), kMsgViewerUpdated);
    manager->Shutdown();
    EXPECT_EQ(PostProcessing(), postProcessing == 1 ? 0 : postProcessing) << "off after the animated camera";
    if (HasFailure()) return;
  }
}

}  // namespace mousecamera
