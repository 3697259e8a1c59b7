#pragma once
// The common tests' world: a temporary data tree with its data-folder
// table, a framework with a started COM object, a test director that
// supplies the classes the tests need (fakes of the objects made outside this
// library), a log service that captures log lines, and a registry file of
// the test's own.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include "common/services/KVCommonSystem.h"
#include "framework/core/JQCOM.h"
#include "framework/core/JQDirector.h"
#include "framework/core/JQFrameWork.h"
#include "framework/core/JQTrace.h"
#include "persist/JQResourceDirectors.h"
#include "persist/tests/support/ResourceTestSupport.h"
#include "platform/win/JQWinRegistry.h"
#include "ui/controls/JQWinControlsIf.h"

namespace commontest {

// What the fakes were asked, in order.
inline std::vector<std::string>& Calls() {
  static std::vector<std::string> calls;
  return calls;
}

inline std::vector<std::string>& LogLines() {
  static std::vector<std::string> lines;
  return lines;
}

// A control handler of the window control manager, counted, that attaches
// and detaches without a word; a test's handler says which controls it makes
// (CreateControl).
class CtrlHandlerBase : public cIJQWinCtrlHandler, public cJQRefCountMT {
 public:
  bool QueryInterface(uint32 iid, void** out) override {
    if (iid != kIIDJQUnknown && iid != kIIDJQWinCtrlHandler) return false;
    *out = static_cast<cIJQWinCtrlHandler*>(this);
    AddRef();
    return true;
  }
  uint32 AddRef() override { return cJQRefCountMT::AddRef(); }
  uint32 Release() override { return cJQRefCountMT::Release(); }
  bool Attach() override { return true; }
  void Detach() override {}
};

// The effects system as a recording fake.
class EffectsFake final : public cIKVEffectsSystem, public cJQRefCountMT {
 public:
  bool QueryInterface(uint32 iid, void** out) override {
    if (iid != kIIDJQUnknown && iid != kIIDKVEffectsSystem) return false;
    *out = static_cast<cIKVEffectsSystem*>(this);
    AddRef();
    return true;
  }
  uint32 AddRef() override { return cJQRefCountMT::AddRef(); }
  uint32 Release() override { return cJQRefCountMT::Release(); }
  bool Start() override { return Calls().push_back("effects Start"), true; }
  bool Shutdown() override { return Calls().push_back("effects Shutdown"), true; }
  void LoadSource(const char* config, const char* effects) override {
    Calls().push_back(std::string("LoadSource ") + (config ? config : "null") + " " + (effects ? effects : "null"));
  }
  void SetBinaryEffectsLoaded(uint32 zero, bool loaded) override {
    Calls().push_back("SetBinaryEffectsLoaded " + std::to_string(zero) + " " + (loaded ? "true" : "false"));
  }
  bool CreateEffect(const char*, cIKVEffect**) override { return false; }
  void SetZoomLevel(float) override {}
  void RegisterCollider(const char* name, cIKVEffectCollider* collider) override {
    Calls().push_back(std::string("RegisterCollider ") + name + (collider ? "" : " null"));
  }
  void RegisterModifier(const char* name, cIKVEffectModifier* modifier) override {
    Calls().push_back(std::string("RegisterModifier ") + name + (modifier ? "" : " null"));
  }
  cIJQCommandParser* GetCommandParser() override { return Calls().push_back("GetCommandParser"), nullptr; }
};

// The camera manager and the render-target texture manager as recording fakes.
template <class Interface, uint32 kIID>
class OwnedFake final : public Interface, public cJQRefCountMT {
 public:
  explicit OwnedFake(const char* name) : mName(name) {}
  bool QueryInterface(uint32 iid, void** out) override {
    if (iid != kIIDJQUnknown && iid != kIID) return false;
    *out = static_cast<Interface*>(this);
    AddRef();
    return true;
  }
  uint32 AddRef() override { return cJQRefCountMT::AddRef(); }
  uint32 Release() override { return cJQRefCountMT::Release(); }
  bool Init() override { return Calls().push_back(mName + " Init"), true; }
  bool Shutdown() override { return Calls().push_back(mName + " Shutdown"), true; }

 private:
  std::string mName;
};
using CameraManagerFake = OwnedFake<cIKVCameraManager, kIIDKVCameraManager>;
using TextureManagerFake = OwnedFake<cIKVRenderTargetTextureManager, kIIDKVRenderTargetTextureManager>;

// Supplies the fakes by class id while `supply` is set.
struct FakeClasses {
  static bool& Supply() {
    static bool supply = true;
    return supply;
  }
  static cIJQUnknown* NewEffects() {
    return Supply() ? static_cast<cIKVEffectsSystem*>(new EffectsFake()) : nullptr;
  }
  static cIJQUnknown* NewCameraManager() {
    return Supply() ? static_cast<cIKVCameraManager*>(new CameraManagerFake("camera manager")) : nullptr;
  }
  static cIJQUnknown* NewTextureManager() {
    return Supply() ? static_cast<cIKVRenderTargetTextureManager*>(new TextureManagerFake("texture manager"))
                    : nullptr;
  }
};

class FakeDirector final : public cJQCOMDirector {
 public:
  FakeDirector() {
    RegisterClass(kClassKVEffectsSystem, &FakeClasses::NewEffects);
    RegisterClass(kClassKVCameraManager, &FakeClasses::NewCameraManager);
    RegisterClass(kClassKVRenderTargetTextureManager, &FakeClasses::NewTextureManager);
  }
  uint32 GetDirectorId() override { return 0x7E570001; }
};

// A running logging service whose lines the capture keeps.
class LogServiceFake final : public cJQSystemService {
 public:
  LogServiceFake() : cJQSystemService(kServiceIdLog, 0) { SetRunning(true); }
  static bool Capture(cIJQUnknown*, const char* file, sint32 line, const char* group, sint32 level,
                      const char* format, va_list* args) {
    char text[1024];
    va_list copy;
    va_copy(copy, *args);
    std::vsnprintf(text, sizeof text, format, copy);
    va_end(copy);
    LogLines().push_back(std::string(group) + "|" + std::to_string(level) + "|" + file + "|" +
                         std::to_string(line) + "|" + text);
    return true;
  }
};

// One framework for the whole program (the module director keeps the first
// framework's COM object), a COM object bound to the module director with
// the fake director below it, the data folders and the log capture.
class World : public ::testing::Test {
 public:
  static cJQFrameWork& SharedFrameWork() {
    static cJQFrameWork* framework = new cJQFrameWork();
    return *framework;
  }
  void SetUp() override {
    Calls().clear();
    LogLines().clear();
    FakeClasses::Supply() = true;
    mFolders.Setup();
    JQSetDataFolders(&mFolders);
    JQSetFrameWork(&mFrameWork);
    ASSERT_TRUE(mCom.Start());
    JQGetModuleCOMDirector()->AddSubDirector(JQGetResourceModuleDirector());  // the segment kinds
    JQGetModuleCOMDirector()->AddSubDirector(&mDirector);
    mLog = new LogServiceFake();
    mLog->AddRef();
    mFrameWork.RegisterService(mLog);
    sJQTraceOutputs outputs;
    outputs.log = &LogServiceFake::Capture;
    mSavedOutputs = JQGetTraceOutputs();
    JQSetTraceOutputs(outputs);
    nJQWin::JQSetRegistryFile(mTree.Path("registry.txt").c_str());
  }
  void TearDown() override {
    nJQWin::JQSetRegistryFile(nullptr);
    JQSetTraceOutputs(mSavedOutputs);
    mFrameWork.UnregisterService(mLog);
    mLog->Release();
    mCom.Stop();
    JQResetModuleCOMDirector();
    JQSetFrameWork(nullptr);
    JQSetDataFolders(nullptr);
  }

  jqrestest::TempTree mTree;
  jqrestest::TestDataFolders mFolders{mTree};
  cJQFrameWork& mFrameWork = SharedFrameWork();
  cJQCOM mCom;
  FakeDirector mDirector;
  LogServiceFake* mLog = nullptr;
  sJQTraceOutputs mSavedOutputs;
};

}  // namespace commontest
