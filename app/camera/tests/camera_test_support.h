#pragma once
// The camera tests' world: one framework for the program (the module
// director keeps the first framework's COM object), a COM object with the
// command-parser classes, the input binder, the camera classes and recording
// controllers in place of the game, mouse and Maya controllers; a property
// service and a message server; a temporary folder for scripts.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/camera/KVAnimatedCameraController.h"
#include "app/camera/KVCameraConfig.h"
#include "app/camera/KVCameraControllerBase.h"
#include "app/camera/KVCameraManager.h"
#include "command/JQCommandParserDirector.h"
#include "framework/core/JQCOM.h"
#include "framework/core/JQConnectionRegistry.h"
#include "framework/core/JQDirector.h"
#include "framework/core/JQFrameWork.h"
#include "framework/core/JQMessageServer.h"
#include "framework/util/JQAny.h"
#include "framework/util/JQPropertyService.h"
#include "framework/util/JQStream.h"
#include "graphics/device/JQGraphic4Device.h"
#include "graphics/device/JQGraphic4OutputWindow.h"
#include "graphics/device/JQGraphic4System.h"
#include "math/MathTypes.h"

namespace cameratest {

inline std::vector<std::string>& Log() {
  static std::vector<std::string> log;
  return log;
}

inline std::string Hex(uint32 v) {
  char text[16];
  std::snprintf(text, sizeof text, "%08X", v);
  return text;
}

// A controller that writes every call into the log as "<name> <operation>"
// (its class kind while it has no name yet) and then does what the base
// does. Its saved state is one 32-bit word.
class RecordingCamera : public cKVCameraControllerBase {
 public:
  explicit RecordingCamera(const char* kind) : msKind(kind) {}
  void Note(const std::string& what) {
    const std::string name = GetName();
    Log().push_back((name.empty() ? msKind : name) + " " + what);
  }
  bool Init() override { return Note("Init"), true; }
  bool Shutdown() override { return Note("Shutdown"), cKVCameraControllerBase::Shutdown(); }
  void SetManager(cIKVCameraManager* manager) override {
    Note(manager ? "SetManager" : "SetManager null");
    cKVCameraControllerBase::SetManager(manager);
  }
  void SetName(const char* name) override {
    cKVCameraControllerBase::SetName(name);
    Note("SetName");
  }
  void Configure(const cKVCameraDefinition& definition) override {
    cKVCameraControllerBase::Configure(definition);
    mDefinition = definition;
    Note("Configure");
  }
  void Activate(bool active, cViewerRefNode* viewer) override {
    Note(std::string("Activate ") + (active ? "true" : "false") + (viewer ? " viewer" : ""));
    cKVCameraControllerBase::Activate(active, viewer);
  }
  void SetWindowActive(bool active) override { Note(std::string("SetWindowActive ") + (active ? "true" : "false")); }
  void SetViewer(cViewerRefNode* viewer) override { Note(viewer ? "SetViewer viewer" : "SetViewer null"); }
  void Update(uint32 ms, cViewerRefNode* viewer) override {
    Note("Update " + std::to_string(ms) + (viewer ? " viewer" : ""));
    cKVCameraControllerBase::Update(ms, viewer);
  }
  bool SaveState(cJQOStream& stream) override {
    Note("SaveState");
    return stream.WriteUInt32(mnState);
  }
  bool LoadState(cJQIStream& stream) override {
    Note("LoadState");
    uint32 value = 0;
    if (!stream.ReadUInt32(value)) return false;
    mnState = value;
    return true;
  }
  void SetInputBinder(cIJQMouseGestureBinder* binder) override {
    Note("SetInputBinder");
    cKVCameraControllerBase::SetInputBinder(binder);
  }
  bool HandleQuery(uint32 id, uintptr_t, cAttributeValue* value) override {
    Note("Query " + Hex(id) + " " + Hex(value ? value->GetTypeId() : 0));
    return true;
  }

  std::string msKind;
  cKVCameraDefinition mDefinition;
  uint32 mnState = 0;
};

struct RecordingClasses {
  static cIJQUnknown* Game() { return static_cast<cIKVCameraController*>(new RecordingCamera("game")); }
  static cIJQUnknown* Mouse() { return static_cast<cIKVCameraController*>(new RecordingCamera("mouse")); }
  static cIJQUnknown* Maya() { return static_cast<cIKVCameraController*>(new RecordingCamera("maya")); }
};

class CameraDirector final : public cJQCOMDirector {
 public:
  CameraDirector() {
    RegisterClass(kClassKVCameraConfig, &KVNewCameraConfig);
    RegisterClass(kClassKVCameraManager, &KVNewCameraManager);
    RegisterClass(kClassKVAnimatedCameraController, &KVNewAnimatedCameraController);
    RegisterClass(kClassKVGameCameraController, &RecordingClasses::Game);
    RegisterClass(kClassKVMouseCameraController, &RecordingClasses::Mouse);
    RegisterClass(kClassKVMayaCameraController, &RecordingClasses::Maya);
  }
  uint32 GetDirectorId() override { return 0x7E57CA01; }
};

class World : public ::testing::Test {
 public:
  static cJQFrameWork& SharedFrameWork() {
    static cJQFrameWork* framework = new cJQFrameWork();
    return *framework;
  }
  void SetUp() override {
    Log().clear();
    JQSetFrameWork(&mFrameWork);
    ASSERT_TRUE(mCom.Start());
    JQGetModuleCOMDirector()->AddSubDirector(&JQCommandParserDirector());
    JQGetModuleCOMDirector()->AddSubDirector(JQGetConnectionModuleDirector());
    JQGetModuleCOMDirector()->AddSubDirector(&mDirector);
    mProperties = new cJQPropertyService();
    mProperties->AddRef();
    ASSERT_TRUE(mFrameWork.RegisterService(mProperties));
    mServer = new cJQMessageServer();
    mServer->AddRef();
    ASSERT_TRUE(mFrameWork.RegisterService(mServer));
    mFolder = std::filesystem::temp_directory_path() /
              ("kvcamera-" + std::to_string(::getpid()) + "-" + std::to_string(sCounter++));
    std::filesystem::create_directories(mFolder);
  }
  void TearDown() override {
    std::error_code error;
    std::filesystem::remove_all(mFolder, error);
    mFrameWork.UnregisterService(mServer);
    mServer->Release();
    mFrameWork.UnregisterService(mProperties);
    mProperties->Release();
    mCom.Stop();
    JQResetModuleCOMDirector();
    JQSetFrameWork(nullptr);
  }

  // Writes a script file in the test's folder and returns its path.
  std::string WriteScript(const std::string& name, const std::string& text) {
    const std::filesystem::path path = mFolder / name;
    std::ofstream(path, std::ios::binary) << text;
    return path.string();
  }
  // "enablePostProcessing" as the property service holds it (-1: absent).
  int PostProcessing() {
    AnyValue* value = static_cast<cIJQPropertyMapString*>(mProperties)->GetValue("enablePostProcessing");
    if (!value || value->GetTypeId() != kAnyTypeBoolean) return -1;
    return static_cast<AnyBoolean*>(value)->Get() ? 1 : 0;
  }
  // A started manager made by class id as the common system makes it.
  cJQRefPtr<cKVCameraManager> NewManager() {
    cJQRefPtr<cIKVCameraManager> made;
    EXPECT_TRUE(mCom.CreateObject(kClassKVCameraManager, kIIDKVCameraManager, made.AsOutVoid()));
    auto* manager = static_cast<cKVCameraManager*>(KVCameraManagerFull(made.get()));
    if (manager) manager->Init();
    return cJQRefPtr<cKVCameraManager>(manager);
  }

  cJQFrameWork& mFrameWork = SharedFrameWork();
  cJQCOM mCom;
  CameraDirector mDirector;
  cJQPropertyService* mProperties = nullptr;
  cJQMessageServer* mServer = nullptr;
  std::filesystem::path mFolder;
  static inline int sCounter = 0;
};

// The recording camera at an index of a manager (null for another class).
inline RecordingCamera* Recording(cIKVCameraManagerFull* manager, sint32 index) {
  return dynamic_cast<RecordingCamera*>(manager->GetCamera(index));
}

// The input binder's gesture machine as the input module describes it:
// gesture state, modifiers, stored words, latches and wheel sum; each input
// event becomes a list of (state, phase, modifiers, words) emits. The camera
// models of the tests run it beside the real binder.
struct BinderGestureModel {
  struct Emit {
    sint32 state, phase, modifiers, w0, w1;
  };
  sint32 state = -1, modifiers = -1, s[2] = {0, 0}, wheel = 0;
  bool latch[3] = {false, false, false};

  // `answer` says whether the camera took the exact key of an emit.
  template <class tAnswer>
  bool Gesture(sint32 code, sint32 x, sint32 y, uint32 flags, tAnswer answer) {
    sint32 w[2] = {x, y};
    const sint32 c = sint32((flags >> 16) & 7), e = state, m = modifiers;
    if (code >= 7 && code <= 9) latch[code - 7] = true;
    if (code >= 10 && code <= 12) latch[0] = latch[1] = latch[2] = false;
    sint32 d;
    if (code == 7) {
      d = latch[2] ? 5 : latch[1] ? 7 : 3;
    } else if (code == 8) {
      d = latch[2] ? 6 : latch[0] ? 7 : 3;
    } else if (code == 9) {
      d = latch[0] ? 5 : latch[1] ? 6 : 3;
    } else if (code == 14 && e != 2) {
      d = 4;
      const sint32 delta = sint16(flags & 0xFFFF);
      wheel = e == 4 ? wheel + delta : delta;
      w[0] = 0, w[1] = wheel;
    } else {
      const bool l = flags >> 20 & 1, r = flags >> 21 & 1, mid = flags >> 22 & 1;
      d = l && mid ? 5 : mid && r ? 6 : l ? (r ? 7 : 0) : r ? 1 : mid && e != 4 ? 2 : 3;
    }
    bool result = false;
    if (d == e && c == m) {
      if (w[0] != s[0] || w[1] != s[1]) result = answer(Emit{d, 2, c, w[0], w[1]});
    } else {
      const sint32* end = d == 4 || e == 4 ? s : w;
      answer(Emit{e, 3, m, end[0], end[1]});
      if (d == 4 && e != 4) {
        result = answer(Emit{d, 1, c, 0, 0});
        if (result) answer(Emit{d, 2, c, w[0], w[1]});
      } else {
        result = answer(Emit{d, 1, c, w[0], w[1]});
      }
      state = d, modifiers = c;
    }
    s[0] = w[0], s[1] = w[1];
    return result;
  }
};

// A glided point's next place: (target - point) x ms x 0.02 / steps, at
// least 0.01 while farther than that, never past the target.
inline cVector3 GlidePoint(const cVector3& point, const cVector3& target, uint32 ms, float steps) {
  const cVector3 gap = target - point;
  const float f = float(ms) * 0.02f / steps;
  const cVector3 step(gap.x * f, gap.y * f, gap.z * f);
  const float stepSq = step.SquaredLength(), gapSq = gap.SquaredLength();
  if (stepSq < 0.0001f) return gapSq <= 0.0001f ? target : point + gap * (0.01f / std::sqrt(gapSq));
  return stepSq <= gapSq ? point + step : target;
}

// Counts the "ViewerUpdated" notices with the empty value.
class ViewerUpdatedCounter final : public cJQAttributeObject {
 public:
  void HandleEvent(uint32 id, uintptr_t p1, cAttributeValue* p2, cIJQAttributeObject* sender) override {
    cJQAttributeObject::HandleEvent(id, p1, p2, sender);
    if (id == kMsgViewerUpdated && p2 && p2->GetTypeId() == kTypeIdCameraValueNone) ++count;
  }
  int count = 0;
};

// A headless graphics device whose back buffer (the window's client area,
// `width` x `height`) is what the viewer projects onto.
struct HeadlessDevice {
  void Start(sint32 width, sint32 height) {
    window = new cJQGraphic4OutputWindow();
    window->AddRef();
    ASSERT_TRUE(window->Start());
    window->SetClientSize(width, height);
    system = new cJQGraphic4System();
    system->AddRef();
    system->SetOutputWindow(window);
    ASSERT_TRUE(system->InitService());
    cJQGraphic4Device* device = system->GetActiveDevice();
    ASSERT_NE(device, nullptr);
    cJQGraphic4DeviceSettings settings;
    ASSERT_TRUE(device->Create(settings));
  }
  void Stop() {
    if (system) {
      system->Stop();
      system->Release();
      system = nullptr;
    }
    if (window) {
      window->Stop();
      window->Release();
      window = nullptr;
    }
  }

  cJQGraphic4OutputWindow* window = nullptr;
  cJQGraphic4System* system = nullptr;
};

}  // namespace cameratest
