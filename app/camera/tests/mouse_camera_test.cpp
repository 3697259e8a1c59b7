// The mouse and Maya cameras: drags turn, pan and zoom from the drag's start,
// the pitch stays within a quarter turn, an empty scene is framed round the
// origin, the viewer follows the angles and the offset, the look vector
// sets the angles, the bindings of both schemes, the Maya zoom by
// horizontal drags and its reset key, and a field of view reported as 0.
#include <gtest/gtest.h>

#include <cmath>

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

}  // namespace mousecamera
