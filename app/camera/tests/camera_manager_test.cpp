// The camera manager and the configuration's camera building, with
// recording controllers: the script run and its reload, switching, the
// per-frame update with its clamp and lock, removal, name lookups, input,
// the background colour, saved state, the output window's canvas events,
// the "ViewerUpdated" relay, and the common system's start and stop.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>

#include "app/camera/KVGameCameraController.h"
#include "app/camera/KVMouseCameraController.h"
#include "app/camera/tests/camera_test_support.h"
#include "common/services/KVCommonSystem.h"
#include "framework/util/JQMemoryStream.h"
#include "graphics/JQGraphic4Events.h"
#include "graphics/device/JQGraphic4OutputWindow.h"

namespace {

using namespace cameratest;

// Shared by most of the tests: Live, Build and Orbit get the indices 0, 1 and 2. The first two
// name their type on the camera line; Orbit uses the block form, with "type" before "end". A line
// applies to the camera declared last, so the zoom distances 10 and 20 and the parameter belong to
// Live alone.
constexpr const char* kThreeCameras =
    "camera Live Live\n"
    "zoom 0 (10 20)\n"
    "setparam Speed 3\n"
    "camera Build Build\n"
    "camera Orbit\n"
    "type Mouse\n"
    "end\n";

// The exchange hands out the recorded lines and leaves the log empty, so an expectation sees just
// the calls since the last Take. Tests also call it with the result dropped, to discard the lines
// of their setup.
std::vector<std::string> Take() { return std::exchange(Log(), {}); }

// The log lines that contain a word.
std::vector<std::string> With(const std::vector<std::string>& lines, const std::string& word) {
  std::vector<std::string> out;
  for (const std::string& l : lines)
    if (l.find(word) != std::string::npos) out.push_back(l);
  return out;
}

// An attribute object that records the events it gets.
class EventRecorder final : public cJQAttributeObject {
 public:
  // The base handles the event first. Connection notices are left out, so that connecting the
  // recorder does not count as an event; an event without a value is recorded with type id 0.
  void HandleEvent(uint32 id, uintptr_t p1, cAttributeValue* p2, cIJQAttributeObject* sender) override {
    cJQAttributeObject::HandleEvent(id, p1, p2, sender);
    if (id != kMsgConnectionChanged) events.push_back(Hex(id) + " " + Hex(p2 ? p2->GetTypeId() : 0));
  }
  std::vector<std::string> events;
};

using CameraManager = World;

TEST_F(CameraManager, LoadingAScriptBuildsTheCamerasAndActivatesTheFirst) {
  auto manager = NewManager();
  ASSERT_TRUE(manager);
  manager->LoadCameraScript(cJQString(WriteScript("cameras.txt", kThreeCameras).c_str()));
  ASSERT_EQ(manager->GetCameraCount(), 3);
  EXPECT_EQ(manager->GetCurrentIndex(), 0);
  // Each camera is completely built and configured before the next one is begun, and the first is
  // activated only after all three exist. The input binder follows the activation.
  EXPECT_EQ(Take(), (std::vector<std::string>{
                        "game Init", "Live SetName", "Live SetManager", "Live Configure", "Live Update 0",
                        "game Init", "Build SetName", "Build SetManager", "Build Configure", "Build Update 0",
                        "mouse Init", "Orbit SetName", "Orbit SetManager", "Orbit Configure", "Orbit Update 0",
                        "Live Activate true", "Live SetInputBinder"}));
  EXPECT_EQ(Recording(manager.get(), 0)->mDefinition.mZoomDistances, (std::vector<float>{10, 20}));
  float speed = 0;
  // The script wrote "Speed"; the lookup finds it under another letter case.
  EXPECT_TRUE(manager->GetCamera(0)->GetParameter("SPEED", &speed));
  EXPECT_EQ(speed, 3.0f);
  EXPECT_TRUE(manager->GetInputBinder());

  // Again, with the same names: the three are configured anew and camera 0
  // stays current without another activation.
  RecordingCamera* live = Recording(manager.get(), 0);
  Take();
  // The extra Build line carries the only zoom list for that camera, so the single value 7 below
  // also shows that nothing from the first run is added to it.
  WriteScript("cameras.txt", std::string(kThreeCameras) + "camera Build Build\nzoom 0 (7)\n");
  manager->LoadCameraScript(cJQString((mFolder / "cameras.txt").string().c_str()));
  EXPECT_EQ(manager->GetCameraCount(), 3);
  EXPECT_EQ(manager->GetCurrentIndex(), 0);
  // The same address, not just an equal name: the reload works on the controller that is already
  // there.
  EXPECT_EQ(Recording(manager.get(), 0), live);
  const std::vector<std::string> log = Take();
  EXPECT_TRUE(With(log, "Init").empty());
  EXPECT_TRUE(With(log, "Activate").empty());
  EXPECT_FALSE(With(log, "Orbit Configure").empty());
  // A name declared twice configures its camera twice, the later last.
  EXPECT_EQ(Recording(manager.get(), 1)->mDefinition.mZoomDistances, std::vector<float>{7});
  manager->Shutdown();
}

TEST_F(CameraManager, ATypeChangedOnReloadKeepsTheControllerAndClassZeroMakesNoCamera) {
  auto manager = NewManager();
  const std::string path = WriteScript("cameras.txt", "camera Live Live\nzoom 0 (1)\n");
  manager->LoadCameraScript(cJQString(path.c_str()));
  RecordingCamera* live = Recording(manager.get(), 0);
  ASSERT_TRUE(live);
  EXPECT_EQ(live->msKind, "game");

  // The camera "Live" is now of type "Mouse"; an unclosed block leaves a
  // definition without a class (and the parser's error), which makes no camera.
  WriteScript("cameras.txt", "camera Live Mouse\nzoom 0 (5 6)\ncamera Broken\nzoom 0 (1)\n");
  // The dirty flag makes the next Update run the script again, without another LoadCameraScript.
  // That path is the one tested from here on.
  manager->GetFileParser()->SetDirty(true);
  Take();
  manager->Update(16);
  ASSERT_EQ(manager->GetCameraCount(), 1);
  EXPECT_EQ(Recording(manager.get(), 0), live);
  // The controller is made once, from the first type. The reload replaces its definition, so the
  // new class and the zoom list 5, 6 arrive while the object itself stays a game controller.
  EXPECT_EQ(live->msKind, "game");
  EXPECT_EQ(live->mDefinition.mZoomDistances, (std::vector<float>{5, 6}));
  EXPECT_EQ(live->mDefinition.mnControllerClass, kClassKVMouseCameraController);
  // The reload clears the flag; otherwise each later Update would parse the file again.
  EXPECT_FALSE(manager->GetFileParser()->IsDirty());

  // A type added at run time; a class nobody registered is skipped.
  manager->AddCameraType("Custom", kClassKVMayaCameraController);
  manager->AddCameraType("Ghost", 0x0BADC0DE);
  // Ghost is a type the script accepts, but its class cannot be made, so Ghosty takes no index and
  // Top directly follows Live at 1. Live stays in the list although this script no longer names
  // it.
  WriteScript("cameras.txt", "camera Ghosty Ghost\ncamera Top Custom\n");
  manager->GetFileParser()->SetDirty(true);
  manager->Update(16);
  ASSERT_EQ(manager->GetCameraCount(), 2);
  EXPECT_EQ(Recording(manager.get(), 1)->msKind, "maya");
  EXPECT_STREQ(manager->GetCamera(1)->GetName(), "Top");
  manager->Shutdown();
}

TEST_F(CameraManager, SwitchingWrapsAndTheSameIndexActivatesNothing) {
  auto manager = NewManager();
  manager->LoadCameraScript(cJQString(WriteScript("cameras.txt", kThreeCameras).c_str()));
  Take();
  // Camera 0 is already current from loading, so neither a deactivation nor an activation may be
  // logged.
  manager->SetCurrentCamera(0);
  EXPECT_TRUE(Take().empty());

  // The steps run on from each other, starting at camera 0. Next wraps from 2 to 0 and previous
  // from 0 to 2. With no current camera (-1), next starts at the first camera, 0, and previous at
  // the last, 3 - 1 = 2.
  const struct {
    const char* step;
    sint32 current;
  } steps[] = {{"next", 1}, {"next", 2}, {"next", 0}, {"previous", 2}, {"previous", 1},
               {"-1", -1},  {"previous", 2}, {"-1", -1}, {"next", 0}, {"name orbit", 2}};
  for (const auto& s : steps) {
    const std::string step = s.step;
    if (step == "next")
      manager->NextCamera();
    else if (step == "previous")
      manager->PreviousCamera();
    else if (step == "-1")
      manager->SetCurrentCamera(-1);
    else
      EXPECT_TRUE(manager->SetCurrentCameraByName("orbit"));
    EXPECT_EQ(manager->GetCurrentIndex(), s.current) << step;
  }
  Take();
  // The switch: the old camera off, then the new one on with its binder.
  manager->SetCurrentCamera(0);
  EXPECT_EQ(Take(), (std::vector<std::string>{"Orbit Activate false", "Live Activate true", "Live SetInputBinder"}));
  // Orbit was current before the switch, so it is now the previous camera; the refused indices
  // below must not disturb the selection.
  EXPECT_EQ(manager->GetPreviousCamera(), manager->GetCamera(2));
  // Outside -1 to count - 1: refused.
  for (sint32 index : {3, -2, 100}) {
    manager->SetCurrentCamera(index);
    EXPECT_EQ(manager->GetCurrentIndex(), 0);
  }
  EXPECT_TRUE(Take().empty());
  EXPECT_FALSE(manager->SetCurrentCameraByName("nobody"));
  EXPECT_EQ(manager->FindCameraByName("live"), 0);
  EXPECT_EQ(manager->FindCameraByName("BUILD"), 1);
  // The whole name has to match; a leading part of it finds nothing.
  EXPECT_EQ(manager->FindCameraByName("Buil"), -1);
  EXPECT_EQ(manager->GetCamera(-1), nullptr);
  EXPECT_EQ(manager->GetCamera(3), nullptr);
  manager->Shutdown();

  // Without cameras nothing happens.
  auto empty = NewManager();
  // An empty list has no camera to wrap to, so all three calls must leave the index at -1.
  empty->NextCamera();
  empty->PreviousCamera();
  empty->SetCurrentCamera(0);
  EXPECT_EQ(empty->GetCurrentIndex(), -1);
  EXPECT_EQ(empty->GetCurrentCamera(), nullptr);
  empty->Shutdown();
}

TEST_F(CameraManager, UpdateClampsTheTimeAndTheLockStopsUpdatesButNotTheReload) {
  auto manager = NewManager();
  const std::string path = WriteScript("cameras.txt", kThreeCameras);
  manager->LoadCameraScript(cJQString(path.c_str()));
  Take();
  // Times above 100 are handed on as 100, while 99 and 0 pass unchanged. The largest 32-bit value
  // must also give 100: read as a signed number it would be -1 and slip under the limit.
  for (const auto& [given, handed] : {std::pair{250u, "100"}, std::pair{100u, "100"}, std::pair{99u, "99"},
                                      std::pair{0xFFFFFFFFu, "100"}, std::pair{0u, "0"}}) {
    manager->Update(given);
    EXPECT_EQ(Take(), std::vector<std::string>{std::string("Live Update ") + handed}) << given;
  }
  // Locks are counted: two calls here need two Unlocks before updates reach the camera again.
  manager->Lock();
  manager->Lock();
  EXPECT_TRUE(manager->IsLocked());
  WriteScript("cameras.txt", std::string(kThreeCameras) + "camera Fourth Maya\n");
  manager->GetFileParser()->SetDirty(true);
  manager->Update(10);
  // The fourth camera proves that the script was run again while the manager was locked.
  EXPECT_EQ(manager->GetCameraCount(), 4);
  // The reload logs lines of its own, so the test looks for the timed update alone instead of
  // expecting an empty log.
  EXPECT_TRUE(With(Take(), "Live Update 10").empty());
  EXPECT_EQ(manager->GetCurrentIndex(), 0);
  manager->Unlock();
  EXPECT_TRUE(manager->IsLocked());
  manager->Unlock();
  manager->Unlock();  // stays at 0
  EXPECT_FALSE(manager->IsLocked());
  // The surplus Unlock must not have pushed the count below zero; an update now goes through as
  // usual.
  manager->Update(10);
  EXPECT_EQ(Take(), std::vector<std::string>{"Live Update 10"});
  manager->Shutdown();
}

TEST_F(CameraManager, RemovingCamerasKeepsTheCurrentOneNamed) {
  auto manager = NewManager();
  manager->LoadCameraScript(
      cJQString(WriteScript("cameras.txt", std::string(kThreeCameras) + "camera Fourth Maya\n").c_str()));
  // The current camera removed with others left: camera 0 becomes current.
  manager->SetCurrentCamera(1);
  Take();
  // The order matters: the camera is switched off while it still has its manager, then loses it,
  // and only then does camera 0 take over.
  manager->RemoveCamera(1);
  EXPECT_EQ(Take(), (std::vector<std::string>{"Build Activate false", "Build SetManager null", "Live Activate true",
                                              "Live SetInputBinder"}));
  EXPECT_EQ(manager->GetCameraCount(), 3);
  EXPECT_EQ(manager->GetCurrentIndex(), 0);

  // A camera below the current one: the index moves down with it.
  manager->SetCurrentCamera(2);  // Fourth
  Take();
  // The list is Live, Orbit, Fourth with 2 current. Without Live, Fourth sits at 1, so the index
  // must drop by one. Fourth stays current throughout, which is why no Activate line may appear.
  manager->RemoveCamera(0);
  EXPECT_EQ(Take(), std::vector<std::string>{"Live SetManager null"});
  EXPECT_EQ(manager->GetCurrentIndex(), 1);
  EXPECT_STREQ(manager->GetCurrentCamera()->GetName(), "Fourth");
  // Outside the list: refused.
  manager->RemoveCamera(2);
  manager->RemoveCamera(-1);
  EXPECT_EQ(manager->GetCameraCount(), 2);
  // The last camera: none current afterwards.
  manager->RemoveCamera(1);
  manager->RemoveCamera(0);
  EXPECT_EQ(manager->GetCameraCount(), 0);
  EXPECT_EQ(manager->GetCurrentIndex(), -1);
  manager->Shutdown();
}

TEST_F(CameraManager, InputReachesTheCurrentCameraThroughTheBinder) {
  auto manager = NewManager();
  // The same event is sent with no camera, with a current camera and with none selected; only the
  // second may be taken.
  const sJQInputEvent leftDrag{13, 5, 7, 1u << 20};
  EXPECT_FALSE(manager->ProcessMessage(leftDrag)) << "no camera";
  manager->LoadCameraScript(cJQString(WriteScript("cameras.txt", kThreeCameras).c_str()));
  Take();
  // The base binds "StartRotMovement" to the begin of a left drag.
  EXPECT_TRUE(manager->ProcessMessage(leftDrag));
  EXPECT_EQ(Take(), std::vector<std::string>{"Live Query " + Hex(kMsgCameraStartRotMovement) + " " +
                                             Hex(kTypeIdCameraValueMousePosition)});
  manager->Lock();
  // The lock stops input as well as updates: the message is reported as not handled and the
  // camera's log stays empty.
  EXPECT_FALSE(manager->ProcessMessage(sJQInputEvent{13, 9, 9, 1u << 20}));
  manager->Unlock();
  EXPECT_TRUE(Take().empty());
  manager->SetCurrentCamera(-1);
  // Drops the deactivation that the switch to -1 logged, so the empty log below speaks for the
  // message alone.
  Take();
  EXPECT_FALSE(manager->ProcessMessage(leftDrag)) << "no current camera";
  EXPECT_TRUE(Take().empty());
  manager->Shutdown();
}

TEST_F(CameraManager, ViewerAndBackgroundColour) {
  auto manager = NewManager();
  manager->SetBackgroundColor(1, 2, 3);  // no viewer: nothing
  manager->LoadCameraScript(cJQString(WriteScript("cameras.txt", kThreeCameras).c_str()));
  cJQRefPtr<cViewerRefNode> viewer(new cViewerRefNode());
  cViewerClearSettings clear;
  // Distinct values for everything but the colour, so the checks below show that setting the
  // background colour rewrites only the colour and leaves flags, depth and stencil alone.
  clear.mnFlags = 3;
  clear.mfDepth = 0.5f;
  clear.mnStencil = 7;
  viewer->SetClearSettings(clear);
  Take();
  // Every camera gets the viewer, in list order, not just the current one; a later switch
  // therefore finds it in place.
  manager->SetViewer(viewer.get());
  EXPECT_EQ(manager->GetViewer(), viewer.get());
  EXPECT_EQ(Take(), (std::vector<std::string>{"Live SetViewer viewer", "Build SetViewer viewer",
                                              "Orbit SetViewer viewer"}));
  manager->SetViewer(viewer.get());  // the same viewer: every camera again
  EXPECT_EQ(Take().size(), 3u);
  manager->Update(5);
  EXPECT_EQ(Take(), std::vector<std::string>{"Live Update 5 viewer"});

  // The low eight bits of each argument; alpha 1.
  manager->SetBackgroundColor(0x1FF, 128, 0x300);
  cViewerClearSettings out;
  viewer->GetClearSettings(out);
  EXPECT_EQ(out.mnFlags, 3u);
  EXPECT_FLOAT_EQ(out.mColor[0], 1.0f);
  EXPECT_FLOAT_EQ(out.mColor[1], 128 * 0.003921569f);
  EXPECT_EQ(out.mColor[2], 0.0f);
  EXPECT_EQ(out.mColor[3], 1.0f);
  EXPECT_EQ(out.mfDepth, 0.5f);
  EXPECT_EQ(out.mnStencil, 7u);
  manager->Shutdown();
  // Shutdown lets go of the viewer, although the test still holds it.
  EXPECT_EQ(manager->GetViewer(), nullptr);
}

TEST_F(CameraManager, SavedStateHoldsTheLiveCamera) {
  auto manager = NewManager();
  cJQRefPtr<cJQMemoryStream> stream(new cJQMemoryStream());
  EXPECT_FALSE(manager->SaveState(*stream)) << "no Live camera";
  // A failed save still writes its first byte, so a caller cannot take an unchanged stream as the
  // sign of failure.
  EXPECT_EQ(stream->GetSize(), 1u);

  manager->LoadCameraScript(cJQString(WriteScript("cameras.txt", kThreeCameras).c_str()));
  Recording(manager.get(), 0)->mnState = 0xC0FFEE;
  stream = new cJQMemoryStream();
  ASSERT_TRUE(manager->SaveState(*stream));
  const std::vector<uint8> saved(stream->GetData(), stream->GetData() + stream->GetSize());
  // One leading byte of 1, the name's length in four bytes with the low byte first, the name
  // without a terminator, then the camera's own state, also low byte first: 1 + 4 + 4 + 4 = 13
  // bytes. Build and Orbit are not in it.
  EXPECT_EQ(saved, (std::vector<uint8>{1, 4, 0, 0, 0, 'L', 'i', 'v', 'e', 0xEE, 0xFF, 0xC0, 0}));

  // Each load starts with the state at 0 and an empty log, so a value left by an earlier load
  // cannot pass for a restored one. The read position comes back with the result, to show how far
  // the manager got.
  auto load = [&](std::vector<uint8> bytes) {
    cJQRefPtr<cJQMemoryStream> in(new cJQMemoryStream());
    in->WriteBytes(bytes.data(), static_cast<uint32>(bytes.size()));
    Recording(manager.get(), 0)->mnState = 0;
    Take();
    const bool loaded = manager->LoadState(*in);
    return std::pair{loaded, in->GetReadPosition()};
  };
  EXPECT_EQ(load(saved), (std::pair{true, 13u}));
  EXPECT_EQ(Recording(manager.get(), 0)->mnState, 0xC0FFEEu);
  EXPECT_EQ(Take(), std::vector<std::string>{"Live LoadState"});

  std::vector<uint8> lower = saved;
  // Offset 5 is the first letter of the name, after the leading byte and the four length bytes.
  lower[5] = 'l';  // names are found without regard to case
  EXPECT_TRUE(load(lower).first);

  // Refused without touching the cameras: another first byte (nothing more
  // read), a name no camera has, a name longer than the stream, a stream
  // that ends inside the length.
  const struct {
    // The second number is the most the manager may have read. For "None" it is 1 + 4 + 4 = 9,
    // which leaves the four state bytes unread; for the length 0x7FFFFFFF, it is the nine bytes
    // the stream holds.
    std::vector<uint8> bytes;
    uint32 read;
  } refused[] = {
      {{2, 4, 0, 0, 0, 'L', 'i', 'v', 'e', 1, 0, 0, 0}, 1},
      {{1, 4, 0, 0, 0, 'N', 'o', 'n', 'e', 1, 0, 0, 0}, 9},
      {{1, 0xFF, 0xFF, 0xFF, 0x7F, 'L', 'i', 'v', 'e'}, 9},
      {{1, 4, 0}, 3},
      {{}, 0},
  };
  for (const auto& r : refused) {
    const auto [loaded, position] = load(r.bytes);
    EXPECT_FALSE(loaded);
    EXPECT_LE(position, r.read);
    EXPECT_EQ(Recording(manager.get(), 0)->mnState, 0u);
    EXPECT_TRUE(With(Take(), "LoadState").empty());
  }
  manager->Shutdown();
}

TEST_F(CameraManager, CanvasEventsReachEveryCamera) {
  // The output window as a registered (not started) service.
  auto* window = new cJQGraphic4OutputWindow();
  // The test holds its own reference until the Release at the end, so the window can still be used
  // after the manager's shutdown and after it is unregistered.
  window->AddRef();
  ASSERT_TRUE(mFrameWork.RegisterService(window));
  auto manager = NewManager();
  manager->LoadCameraScript(cJQString(WriteScript("cameras.txt", kThreeCameras).c_str()));
  Take();
  // Kind 1 makes every camera's window active and kind 2 inactive, in list order and whichever
  // camera is current. Kind 3 is an event the cameras are not told about.
  for (const auto& [kind, expected] : {std::pair{1, "true"}, std::pair{2, "false"}, std::pair{3, ""}}) {
    cJQGraphic4CanvasEventData data(sJQKindEvent{kind});
    window->SendEvent(kMsgCanvasEvent, 0, &data);
    const std::vector<std::string> log = Take();
    if (*expected)
      EXPECT_EQ(log, (std::vector<std::string>{std::string("Live SetWindowActive ") + expected,
                                               std::string("Build SetWindowActive ") + expected,
                                               std::string("Orbit SetWindowActive ") + expected}))
          << kind;
    else
      EXPECT_TRUE(log.empty()) << kind;
  }
  manager->Shutdown();
  cJQGraphic4CanvasEventData data(sJQKindEvent{1});
  // Sent after the shutdown on purpose: no link to the manager may be left to receive it.
  window->SendEvent(kMsgCanvasEvent, 0, &data);
  EXPECT_FALSE(window->HasConnections()) << "unregistered at shutdown";
  mFrameWork.UnregisterService(window);
  window->Release();
}

TEST_F(CameraManager, TheCurrentCamerasViewerUpdatedIsPassedOn) {
  auto manager = NewManager();
  manager->LoadCameraScript(cJQString(WriteScript("cameras.txt", kThreeCameras).c_str()));
  cJQRefPtr<EventRecorder> listener(new EventRecorder());
  // The recorder listens to the manager, not to a camera, so what it gets has been passed on by
  // the manager.
  manager->Connect(kMsgViewerUpdated, listener.get(), kMsgViewerUpdated);
  manager->Update(1);
  EXPECT_EQ(listener->events, std::vector<std::string>{Hex(kMsgViewerUpdated) + " " + Hex(0x7B256782)});
  // Another camera's notice is not passed on; after the switch it is.
  listener->events.clear();
  // Called on the camera directly, because the manager's own Update would only reach the current
  // one.
  manager->GetCamera(1)->Update(1, nullptr);
  EXPECT_TRUE(listener->events.empty());
  manager->NextCamera();
  // Both cameras send their notice, the old one first; exactly one arriving shows that the link
  // moved with the switch and was not merely added to.
  manager->GetCamera(0)->Update(1, nullptr);
  manager->GetCamera(1)->Update(1, nullptr);
  EXPECT_EQ(listener->events.size(), 1u);
  auto* live = static_cast<cIJQAttributeObject*>(Recording(manager.get(), 0));
  EXPECT_FALSE(live->HasConnections()) << "the old camera's link is gone";
  manager->Shutdown();

  // The manager's table: the base entries, "ViewerUpdated" and "CanvasEvent".
  cAttributeInfo info;
  EXPECT_TRUE(manager->GetAttributeInfo(&info, kMsgViewerUpdated));
  EXPECT_EQ((std::vector<uint32>{info.indexCount, info.valueTypeId, info.category, info.lastWord}),
            (std::vector<uint32>{1, 0x7B256782, 2, 12}));
  EXPECT_TRUE(manager->GetAttributeInfo(&info, kMsgCanvasEvent));
  EXPECT_EQ((std::vector<uint32>{info.indexCount, info.valueTypeId, info.category, info.lastWord}),
            (std::vector<uint32>{1, 0x7B637514, 2, 4}));
  // Exactly two entries more than the base table, so the manager's own two were added without
  // replacing a base entry.
  EXPECT_EQ(manager->GetAttributeInfoCount(), JQAttributeObjectInfoTable().Count() + 2);
}

TEST_F(CameraManager, TheCommonSystemMakesTheManagerAndItsStopShutsTheCamerasDown) {
  cJQRefPtr<cIJQSystemService> common;
  common.Attach(static_cast<cIJQSystemService*>(KVNewCommonSystem()));
  common->AddRef();
  ASSERT_TRUE(mFrameWork.RegisterService(common.get()));
  ASSERT_TRUE(common->Start());
  // The interface is looked up by service and interface id, so the test depends on the
  // registration and the start above having worked.
  cJQServicePtr<cIKVCommonSystem> system(kCommonSystemService, kIIDCommonSystem);
  ASSERT_TRUE(system);
  cIKVCameraManagerFull* manager = KVCameraManagerFull(system->GetCameraManager());
  ASSERT_NE(manager, nullptr);
  manager->LoadCameraScript(cJQString(WriteScript("cameras.txt", kThreeCameras).c_str()));
  EXPECT_EQ(manager->GetCameraCount(), 3);
  Take();
  common->Stop();
  const std::vector<std::string> log = Take();
  // Stop shuts the cameras down in list order. The current one is switched off before anything
  // else is logged, and afterwards the common system no longer hands out a manager.
  EXPECT_EQ(With(log, "Shutdown"), (std::vector<std::string>{"Live Shutdown", "Build Shutdown", "Orbit Shutdown"}));
  EXPECT_EQ(log.front(), "Live Activate false");
  EXPECT_EQ(system->GetCameraManager(), nullptr);
  mFrameWork.UnregisterService(common.get());

  // A configuration alone: no manager in the common system, nothing to shut down.
  cJQRefPtr<cKVCameraConfig> config(new cKVCameraConfig());
  EXPECT_TRUE(config->ShutdownCameras());
}

// Seeded random sequences of adds, removals (the current camera among
// them), switches by index, name, next and previous (out-of-range indices
// too), viewer changes and updates, against a plain model of the list and
// the current index: after every step exactly the current camera is active,
// the previous camera is the one that was current before the last switch,
// only the current camera gets the update, and removed cameras lose their
// manager. Real game, mouse and animated controllers take part beside the
// recording ones.
TEST_F(CameraManager, RandomSwitchingAndRemovalFollowAPlainModel) {
  // Fixed seeds make a failing run repeatable; the trace below names the seed, the step and the
  // chosen action.
  for (uint32 seed : {2u, 19u, 555u}) {
    auto manager = NewManager();
    std::mt19937 random(seed);
    auto pick = [&random](sint32 lo, sint32 hi) { return std::uniform_int_distribution<sint32>(lo, hi)(random); };
    // The model holds references of its own, so cameras stay valid for the checks after the
    // manager has let go of them.
    std::vector<cJQRefPtr<cIKVCameraController>> model;  // the list as it should be
    sint32 current = -1;
    // Only ever compared as an address, never followed, because the camera it names may since have
    // been removed.
    cIKVCameraController* previous = nullptr;
    std::map<std::string, bool> active;  // from the recording cameras' Activate calls
    cJQRefPtr<cTransformNode> root(new cTransformNode());
    cJQRefPtr<cViewerRefNode> viewer(new cViewerRefNode());
    viewer->SetViewCount(1);
    root->AddChild(viewer.get());
    int made = 0;
    // The manager's switching rules in small: the same index, an empty list and anything outside
    // -1 to count - 1 change nothing. Going to -1 records the camera left, and going on from -1
    // records nothing, so after 2, -1, 0 the previous camera is still the one at 2.
    auto select = [&](sint32 index) {
      if (index == current || model.empty() || index < -1 || index >= sint32(model.size())) return;
      if (current >= 0) previous = model[size_t(current)].get();
      current = index;
    };
    for (int step = 0; step < 500; ++step) {
      // Eleven equally likely values: two add a camera, three update, and the other six actions
      // get one each, so the list tends to grow while removals still happen.
      const int what = pick(0, 10);
      SCOPED_TRACE(testing::Message() << "seed " << seed << " step " << step << " input " << what);
      Take();
      switch (what) {
        case 0:
        case 1: {
          // The counter never goes back, so no name is used twice, even after a removal; the map
          // of active cameras relies on that.
          const std::string name = "C" + std::to_string(made++);
          cJQRefPtr<cIKVCameraController> camera;
          // Half of the cameras are recording ones; the three real kinds share the other half.
          const int kind = pick(0, 5);
          if (kind == 0)
            camera = cJQRefPtr<cIKVCameraController>(new cKVGameCameraController());
          else if (kind == 1)
            camera = cJQRefPtr<cIKVCameraController>(
                static_cast<cIKVCameraController*>(KVNewMouseCameraController()));
          else if (kind == 2)
            camera = cJQRefPtr<cIKVCameraController>(
                static_cast<cIKVCameraController*>(KVNewAnimatedCameraController()));
          else
            camera = cJQRefPtr<cIKVCameraController>(new RecordingCamera("rec"));
          // These cameras do not come from a script, so the test itself initialises and names them
          // before adding. Adding selects nothing: the model's current index stays as it was.
          camera->Init();
          camera->SetName(name.c_str());
          manager->AddCamera(camera.get());
          model.push_back(camera);
          break;
        }
        case 2: {
          // Both ends of the range, -1 and the count, are invalid and must leave the list alone.
          const sint32 index = pick(-1, sint32(model.size()));
          manager->RemoveCamera(index);
          if (index >= 0 && index < sint32(model.size())) {
            // Noted before the model changes. A current camera is deselected while its index is
            // still valid, which also records it as the previous one; only then is it erased. With
            // 2 current, removing 0 lowers the index to 1, and removing 2 itself selects camera 0
            // if one is left.
            const bool wasCurrent = index == current;
            if (wasCurrent) select(-1);
            // Keeps the camera alive past the erase, so that its manager pointer can be checked
            // and it can be shut down.
            cJQRefPtr<cIKVCameraController> gone = model[size_t(index)];
            model.erase(model.begin() + index);
            EXPECT_EQ(static_cast<cKVCameraControllerBase*>(gone.get())->GetManager(), nullptr);
            if (index < current) --current;
            if (wasCurrent && !model.empty()) select(0);
            gone->Shutdown();
          }
          break;
        }
        case 3: {
          const sint32 index = pick(-2, sint32(model.size()) + 1);
          manager->SetCurrentCamera(index);
          select(index);
          break;
        }
        case 4:
          manager->NextCamera();
          // From the last camera to 0, otherwise one up, which also turns -1 into 0. With a single
          // camera this asks for the current index again, and select ignores it.
          if (!model.empty()) select(current >= sint32(model.size()) - 1 ? 0 : current + 1);
          break;
        case 5:
          manager->PreviousCamera();
          // Both 0 and -1 lead to the last camera.
          if (!model.empty()) select(current > 0 ? current - 1 : sint32(model.size()) - 1);
          break;
        case 6: {
          // Asked for in lower case while the names begin with a capital, so each hit needs a
          // search that ignores case. Numbers of removed cameras and the two not yet given out
          // must find nothing.
          const std::string name = "c" + std::to_string(pick(0, made + 1));
          sint32 found = -1;
          for (size_t i = 0; i < model.size() && found < 0; ++i)
            if (name == "c" + std::string(model[i]->GetName()).substr(1)) found = sint32(i);
          EXPECT_EQ(manager->SetCurrentCameraByName(name.c_str()), found >= 0);
          if (found >= 0) select(found);
          break;
        }
        case 7:
          // One time in three the viewer is taken away, so updates also run without one.
          manager->SetViewer(pick(0, 2) ? viewer.get() : nullptr);
          break;
        default: {
          const uint32 times[] = {0, 16, 100, 5000, 0xFFFFFFFFu};
          manager->Update(times[pick(0, 4)]);
          // Only the current camera is updated.
          for (const std::string& line : With(Take(), " Update ")) {
            ASSERT_GE(current, 0) << line;
            EXPECT_EQ(line.substr(0, line.find(' ')), model[size_t(current)]->GetName()) << line;
          }
          break;
        }
      }
      // Read without emptying; the Take at the start of the next step does that. Only recording
      // cameras write here.
      for (const std::string& line : Log()) {
        const size_t space = line.find(' ');
        // The call keeps its leading space, which is why the prefixes below begin with one.
        const std::string call = line.substr(space);
        if (call.rfind(" Activate true", 0) == 0) active[line.substr(0, space)] = true;
        if (call.rfind(" Activate false", 0) == 0) active[line.substr(0, space)] = false;
      }
      ASSERT_EQ(manager->GetCameraCount(), sint32(model.size()));
      for (size_t i = 0; i < model.size(); ++i) {
        ASSERT_EQ(manager->GetCamera(sint32(i)), model[i].get()) << i;
        if (dynamic_cast<RecordingCamera*>(model[i].get())) {
          // A name not yet in the map reads as false, which is right for a camera that was never
          // activated. The real controllers log nothing, so they are left out.
          EXPECT_EQ(active[model[i]->GetName()], sint32(i) == current) << model[i]->GetName();
        }
      }
      ASSERT_EQ(manager->GetCurrentIndex(), current);
      EXPECT_EQ(manager->GetPreviousCamera(), previous);
      // Leaves at the first failing step, since the model and the manager have parted and later
      // steps would only repeat the difference.
      if (HasFailure()) break;
    }
    manager->Shutdown();
    for (auto& camera : model) {
      // The manager's shutdown must cut the link of every camera still in the list, including
      // those that were never current.
      EXPECT_EQ(static_cast<cKVCameraControllerBase*>(camera.get())->GetManager(), nullptr);
      camera->Shutdown();
    }
  }
}

}  // namespace
