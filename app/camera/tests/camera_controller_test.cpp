// The controller base, the camera message layer and the animated controller:
// the orientation hemisphere, parameters by name in any case, listening for
// message types only while current, the input bindings, the message tables
// of the four classes, links and the "ConnectionChanged" flag, and
// post-processing following the animated camera.
#include <gtest/gtest.h>

#include "app/camera/tests/camera_test_support.h"
#include "framework/util/JQHash.h"
#include "framework/util/JQMemoryStream.h"

namespace {

using namespace cameratest;

// A binder that records the gesture bindings it is given.
class BindingRecorder final : public cIJQMouseGestureBinder {
 public:
  // The recorder takes no part in reference counting: AddRef and Release both answer 1 and delete
  // nothing, so a test can keep it on the stack.
  bool QueryInterface(uint32, void**) override { return false; }
  uint32 AddRef() override { return 1; }
  uint32 Release() override { return 1; }
  bool Dispatch(const sJQInputEvent&, cIJQAttributeObject*) override { return false; }
  // The binding kinds other than gesture keys leave only a fixed word. That is enough to make an
  // unexpected one show up in a compared list, and an empty list means that none of the four Bind
  // calls was made.
  bool BindEvent(sint32, sint32, sint32, uint32, cAttributeValue*) override { return Note("event"); }
  bool BindEventKey(const sJQEventKey&, uint32, cAttributeValue*) override { return Note("event key"); }
  bool BindGesture(sint32, sint32, sint32, uint32) override { return Note("gesture"); }
  // Writes the key as state, phase, modifiers, factor and key, then the message id as eight hex
  // digits. State 0, phase 1, modifiers 0, factor 1 and key 9 give "{0,1,0,1,9}"; %g prints a
  // factor of 1.0 as plain 1, which the expected strings rely on.
  bool BindGestureKey(const sJQGestureKey& k, uint32 id) override {
    char text[96];
    std::snprintf(text, sizeof text, "{%d,%d,%d,%g,%d} %08X", k.state, k.phase, k.modifiers, k.factor, k.key, id);
    return Note(text);
  }
  bool DispatchEventTable(cIJQAttributeObject*, sint32, sint32, sint32, uint32) override { return false; }
  bool DispatchGesture(cIJQAttributeObject*, sint32, sint32, sint32, uint32) override { return false; }
  // Returns true so that the caller sees its binding accepted.
  bool Note(const std::string& s) {
    bindings.push_back(s);
    return true;
  }
  std::vector<std::string> bindings;
};

using CameraController = World;

// The rows run on one camera, so what a row stores decides the sign of the next and their order
// matters. The first row relies on the identity a new camera starts with: (0,0,0,-1) has dot -1
// with it and is negated. The third has dot -0.36 - 0.64 = -1 with the second and comes back as
// the second, the same rotation.
TEST_F(CameraController, OrientationStaysInTheHemisphereOfThePreviousOne) {
  cJQRefPtr<RecordingCamera> camera(new RecordingCamera("game"));
  const struct {
    cQuaternion given, stored;
  } steps[] = {
      {{0, 0, 0, -1}, {0, 0, 0, 1}},
      {{0.6f, 0, 0, 0.8f}, {0.6f, 0, 0, 0.8f}},
      {{-0.6f, 0, 0, -0.8f}, {0.6f, 0, 0, 0.8f}},
      {{0, 0.8f, 0, -0.6f}, {0, -0.8f, 0, 0.6f}},  // dot -0.48: negated
      {{1, 0, 0, 0}, {1, 0, 0, 0}},                // dot 0: kept
  };
  for (const auto& s : steps) {
    camera->SetOrientation(s.given);
    cQuaternion out;
    camera->GetOrientation(out);
    // Exact comparison works because a quaternion is stored as given or with its signs flipped,
    // with no rounding step between.
    EXPECT_EQ(out, s.stored);
  }
  camera->SetPosition(cVector3(1, 2, 3));
  camera->ResetPosition();
  // The nines show whether the getters write at all: an untouched position would sum to 27 and one
  // that was not reset to 6. The last row left (1,0,0,0) as orientation, so the identity below can
  // only come from the reset.
  cVector3 position(9, 9, 9);
  cQuaternion orientation(9, 9, 9, 9);
  camera->GetPosition(position);
  camera->GetOrientation(orientation);
  EXPECT_EQ(position.x + position.y + position.z, 0.0f);
  EXPECT_EQ(orientation, cQuaternion(0, 0, 0, 1));
  EXPECT_EQ(camera->GetFieldOfView(), 0.0f);
}

TEST_F(CameraController, ParametersAreFoundByNameInAnyCase) {
  cJQRefPtr<RecordingCamera> camera(new RecordingCamera("game"));
  cKVCameraDefinition definition;
  // The map holds hashes, not names, so the other spellings are found only if the lookup brings
  // the name to the same case before hashing it.
  definition.mParameters[HashStringCRC32("zoomspeed", false)] = 2.5f;
  camera->Configure(definition);
  float value = 0;
  for (const char* name : {"zoomspeed", "ZOOMSPEED", "ZoomSpeed"}) {
    EXPECT_TRUE(camera->HasParameter(name)) << name;
    // Cleared on each pass, so that the 2.5 read for the previous spelling cannot satisfy the
    // check.
    value = 0;
    EXPECT_TRUE(camera->GetParameter(name, &value)) << name;
    EXPECT_EQ(value, 2.5f);
  }
  // The output pointer is optional: with null the call only tells whether the parameter exists.
  EXPECT_TRUE(camera->GetParameter("zoomSpeed", nullptr));
  EXPECT_FALSE(camera->HasParameter("zoom"));
  // A miss must leave the caller's value alone, so a default set beforehand survives, here the 7.
  value = 7;
  EXPECT_FALSE(camera->GetParameter("zoom", &value));
  EXPECT_EQ(value, 7.0f);
  EXPECT_FALSE(camera->HasParameter(nullptr));
  // Configure replaces the whole map.
  camera->Configure(cKVCameraDefinition());
  EXPECT_FALSE(camera->HasParameter("zoomspeed"));
}

TEST_F(CameraController, MessageTypesAreListenedForOnlyWhileActive) {
  cJQRefPtr<RecordingCamera> camera(new RecordingCamera("game"));
  // An empty set: activation changes nothing.
  camera->Activate(true, nullptr);
  camera->Activate(false, nullptr);
  EXPECT_EQ(mServer->ListenerCount(0x1234), 0u);
  // Types form a set: a second add of the same type is refused. Adding while inactive only records
  // the type; the listening starts with the next activation.
  EXPECT_TRUE(camera->AddMessageType(0x1234));
  EXPECT_FALSE(camera->AddMessageType(0x1234));
  EXPECT_TRUE(camera->AddMessageType(0x5678));
  camera->Activate(true, nullptr);
  EXPECT_EQ(mServer->ListenerCount(0x1234), 1u);
  EXPECT_EQ(mServer->ListenerCount(0x5678), 1u);
  camera->Activate(false, nullptr);
  EXPECT_EQ(mServer->ListenerCount(0x1234), 0u);
  // Activated again so that Shutdown meets a listening camera: it has to drop the listeners
  // itself, without Activate(false) before it.
  camera->Activate(true, nullptr);
  EXPECT_TRUE(camera->Shutdown());
  EXPECT_EQ(mServer->ListenerCount(0x5678), 0u);
  // The base takes a message and does nothing with it.
  cJQRefPtr<cJQMessage> message(new cJQMessage());
  message->SetType(0x1234);
  // The qualified name bypasses virtual dispatch, so the base's own DoMessage runs whatever
  // RecordingCamera overrides. The other calls written this way do the same.
  EXPECT_TRUE(camera->cKVCameraControllerBase::DoMessage(message.get()));
}

TEST_F(CameraController, TheBaseBindsTheTwoRotationInputs) {
  cJQRefPtr<RecordingCamera> camera(new RecordingCamera("game"));
  BindingRecorder binder;
  camera->cKVCameraControllerBase::SetInputBinder(&binder);
  // The vectors are compared whole, so the order of the two bindings and the absence of a third
  // are checked too.
  EXPECT_EQ(binder.bindings, (std::vector<std::string>{"{0,1,0,1,9} 9C17E418", "{0,2,0,1,18} BC17E41C"}));
  // A null binder has to be accepted as well.
  camera->cKVCameraControllerBase::SetInputBinder(nullptr);
}

TEST_F(CameraController, TheLayerSendsViewerUpdatedAlongItsLinksOnly) {
  cJQRefPtr<RecordingCamera> camera(new RecordingCamera("game"));
  cJQRefPtr<ViewerUpdatedCounter> listener(new ViewerUpdatedCounter());
  cJQConnectionRegistry* registry = JQGetConnectionRegistry();
  ASSERT_TRUE(registry);
  // No link: the send is a bit test.
  EXPECT_FALSE(camera->HasConnections());
  camera->cKVCameraControllerBase::Update(16, nullptr);
  EXPECT_EQ(listener->count, 0);

  ASSERT_TRUE(camera->Connect(kMsgViewerUpdated, listener.get(), kMsgViewerUpdated));
  EXPECT_TRUE(camera->HasConnections());
  // The base's Update sends the notice once and the direct call once more, hence the count of 2.
  // No viewer is needed for it.
  camera->cKVCameraControllerBase::Update(16, nullptr);
  camera->NotifyViewerUpdated();
  EXPECT_EQ(listener->count, 2);
  ASSERT_TRUE(camera->Disconnect(kMsgViewerUpdated, listener.get(), kMsgViewerUpdated));
  EXPECT_FALSE(camera->HasConnections()) << "cleared by ConnectionChanged";
  camera->NotifyViewerUpdated();
  EXPECT_EQ(listener->count, 2);

  // The layer answers no message, and attributes do nothing.
  for (uint32 id : {kMsgCameraOrient, kMsgCameraEndRotMovement, kMsgCameraZoomIn})
    EXPECT_FALSE(camera->cKVCameraControllerBase::HandleQuery(id, 0, nullptr));
  // The zoom message is described in this camera's table, yet both calls refuse it: an entry in
  // the table does not mean that the class answers.
  cAttributeValueF1 value(3);
  EXPECT_FALSE(camera->SetAttribute(kMsgCameraZoomIn, 0, &value));
  EXPECT_FALSE(camera->GetAttribute(&value, kMsgCameraZoomIn, 0));

  // Interfaces: the controller, the attribute object with and without a
  // reference; nothing else.
  void* out = nullptr;
  EXPECT_TRUE(camera->QueryInterface(kIIDKVCameraController, &out));
  EXPECT_EQ(out, static_cast<cIKVCameraController*>(camera.get()));
  // Gives back the reference the successful query added; without this the camera would outlive its
  // smart pointer.
  camera->Release();
  const uint32 count = camera->GetRefCount();
  EXPECT_TRUE(camera->QueryInterface(kIIDJQAttributeObjectNoRef, &out));
  EXPECT_EQ(camera->GetRefCount(), count);
  EXPECT_TRUE(camera->QueryInterface(kIIDJQAttributeObject, &out));
  EXPECT_EQ(camera->GetRefCount(), count + 1);
  camera->Release();
  EXPECT_FALSE(camera->QueryInterface(kIIDKVAnimatedCameraController, &out));
  EXPECT_FALSE(camera->QueryInterface(0x452294AA, &out));
}

TEST_F(CameraController, EachClassHasItsMessageTable) {
  const cAttributeInfoTable* tables[] = {&KVCameraCommonInfoTable(), &KVGameCameraInfoTable(),
                                         &KVMouseCameraInfoTable(), &KVMayaCameraInfoTable()};
  const uint32 base = JQAttributeObjectInfoTable().Count();
  EXPECT_EQ(base, 2u);
  // The common messages, the six movements, then each class's own.
  const uint32 counts[] = {base + 12, base + 12 + 6 + 9, base + 12 + 6 + 1, base + 12 + 6 + 2};
  // With a base of 2 the totals are 14 common, 29 game, 21 mouse and 22 Maya. A message added to
  // the common table raises all four, one added to a single class only its own.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(tables[i]->Count(), counts[i]) << i;
  for (const cAttributeInfoTable* t : tables) {
    EXPECT_TRUE(t->Contains(kMsgConnectionChanged));
    EXPECT_TRUE(t->Contains(kMsgAttributeInfosUpdated));
  }
  const struct {
    uint32 id;
    bool common, game, mouse, maya;
    uint32 valueType, count, size;
  } rows[] = {
      {kMsgCameraZoomIn, true, true, true, true, 0x7B256782, 1, 4},
      {kMsgCameraMoveTo, true, true, true, true, 0x7B5B330C, 1, 4},
      {kMsgCameraOrient, true, true, true, true, 0x5B5B331A, 1, 4},
      {kMsgCameraStartHeadingRelative, true, true, true, true, 0xBB22DD17, 1, 4},
      {kMsgViewerUpdated, true, true, true, true, 0x7B256782, 2, 12},
      {kMsgCameraAxis1, false, true, false, false, 0xBB22DD17, 1, 4},
      {kMsgCameraStartRotMovement, false, true, true, true, 0x5B661BFD, 1, 4},
      {kMsgCameraEndRotMovement, false, true, false, false, 0x7B256782, 1, 4},
      {kMsgCameraRestorePosition, false, true, false, false, 0x7B22DD0F, 1, 4},
      {kMsgCameraMouseEvent, false, false, true, true, 0xFB637610, 2, 8},
      {kMsgCameraReset, false, false, false, true, 0x7B256782, 1, 4},
  };
  for (const auto& r : rows) {
    // Same order as the tables array, since one index walks both.
    const bool in[] = {r.common, r.game, r.mouse, r.maya};
    for (int i = 0; i < 4; ++i) {
      const cAttributeInfo& info = tables[i]->Find(r.id);
      if (!in[i]) {
        // Compared by address: a miss returns the one shared empty descriptor, not a copy of it.
        EXPECT_EQ(&info, &cAttributeInfoTable::Empty()) << Hex(r.id) << " " << i;
        continue;
      }
      // The row's count is checked against the field called category and its size against
      // lastWord, so "ViewerUpdated" must hold 2 and 12 there. The index count is 1 in every row.
      EXPECT_EQ((std::vector<uint32>{info.id, info.indexCount, info.valueTypeId, info.category, info.lastWord}),
                (std::vector<uint32>{r.id, 1, r.valueType, r.count, r.size}))
          << Hex(r.id) << " " << i;
    }
    // Entered in the program-wide registry as well.
    EXPECT_EQ(cJQAttributeInfoRegistry::Get().count(r.id), 1u) << Hex(r.id);
  }
  EXPECT_STREQ(KVGameCameraInfoTable().Find(kMsgCameraMoveToImmediateAndStopMotion).name,
               "MoveToImmediateAndStopMotion");
  // A controller answers from its class's table; an unknown id gives the
  // empty descriptor.
  cJQRefPtr<RecordingCamera> camera(new RecordingCamera("game"));
  cAttributeInfo info;
  EXPECT_TRUE(camera->GetAttributeInfo(&info, kMsgCameraContHeadingRelative));
  EXPECT_STREQ(info.name, "ContHeadingRelative");
  // This id is in the game camera's table only. The miss also overwrites the descriptor filled by
  // the successful call above, which is why its id reads 0 afterwards.
  EXPECT_FALSE(camera->GetAttributeInfo(&info, kMsgCameraAxis1));
  EXPECT_EQ(info.id, 0u);
  EXPECT_EQ(camera->GetAttributeInfoCount(), base + 12);
}

TEST_F(CameraController, TheAnimatedCameraSwitchesPostProcessing) {
  cJQRefPtr<cIKVCameraController> animated;
  ASSERT_TRUE(mCom.CreateObject(kClassKVAnimatedCameraController, kIIDKVCameraController, animated.AsOutVoid()));
  void* out = nullptr;
  ASSERT_TRUE(animated->QueryInterface(kIIDKVAnimatedCameraController, &out));
  // The query was only a test of the interface, so its reference goes straight back; the smart
  // pointer keeps the object alive.
  animated->Release();
  auto* controller = static_cast<cKVCameraControllerBase*>(animated.get());

  // Through the manager: on while "Animated" is current, off otherwise.
  auto manager = NewManager();
  manager->LoadCameraScript(
      cJQString(WriteScript("cameras.txt", "camera Cinema Animated\nsetparam Bloom 1\ncamera Live Live\n").c_str()));
  ASSERT_EQ(manager->GetCameraCount(), 2);
  // Loading the script makes its first camera current, so post-processing is on before any camera
  // has been selected by name.
  EXPECT_EQ(manager->GetCurrentIndex(), 0);
  EXPECT_EQ(PostProcessing(), 1);
  EXPECT_TRUE(manager->GetCamera(0)->HasParameter("bloom"));
  manager->SetCurrentCameraByName("Live");
  EXPECT_EQ(PostProcessing(), 0);
  manager->SetCurrentCameraByName("Cinema");
  EXPECT_EQ(PostProcessing(), 1);
  manager->SetCurrentCameraByName("Live");
  EXPECT_EQ(PostProcessing(), 0);
  manager->Shutdown();

  // No input: no bindings, no message taken, nothing moves on reset.
  BindingRecorder binder;
  // From here on the camera created directly is tested by itself; it was never added to the
  // manager.
  animated->SetInputBinder(&binder);
  EXPECT_TRUE(binder.bindings.empty());
  EXPECT_FALSE(controller->HandleQuery(kMsgCameraZoomIn, 0, nullptr));
  EXPECT_TRUE(controller->GetMessageTypes().empty());
  // Unlike the base, whose reset returns to the origin, this camera stays where its user placed
  // it: y is still 2 after the reset.
  controller->SetPosition(cVector3(1, 2, 3));
  animated->ResetPosition();
  cVector3 position;
  animated->GetPosition(position);
  EXPECT_EQ(position.y, 2.0f);
  EXPECT_TRUE(animated->Init());
  EXPECT_TRUE(animated->Shutdown());
  EXPECT_EQ(animated->GetFieldOfView(), 0.0f);
  // The class adds no messages of its own, so its count is that of the common table.
  EXPECT_EQ(controller->GetAttributeInfoCount(), KVCameraCommonInfoTable().Count());

  // Every update sends "ViewerUpdated", although nothing moved; the state
  // is empty both ways.
  cJQRefPtr<ViewerUpdatedCounter> listener(new ViewerUpdatedCounter());
  controller->Connect(kMsgViewerUpdated, listener.get(), kMsgViewerUpdated);
  animated->Update(16, nullptr);
  animated->Update(16, nullptr);
  EXPECT_EQ(listener->count, 2);
  cJQRefPtr<cJQMemoryStream> stream(new cJQMemoryStream());
  EXPECT_TRUE(animated->SaveState(*stream));
  EXPECT_TRUE(animated->LoadState(*stream));
  // Saving wrote no bytes, so loading succeeded on an empty stream.
  EXPECT_EQ(stream->GetSize(), 0u);
}

}  // namespace
