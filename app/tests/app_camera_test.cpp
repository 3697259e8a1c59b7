// The cameras in the running program: the common director makes the camera
// classes the program hands in, the common system's start makes the camera
// manager, and a camera script given to it builds its cameras (an animated
// and a game-style one).
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "app/camera/KVCameraInterfaces.h"
#include "app/tests/app_program_run.h"
#include "app/tests/app_test_support.h"
#include "framework/core/JQCOM.h"

using namespace nAppTest;

namespace {

// At its first tick gives the common system's camera manager a script and
// reports what it built on stderr, then ends the run as usual.
class cCameraCheckApplication : public cKVApplication {
 public:
  explicit cCameraCheckApplication(std::string script) : cKVApplication(kCLSIDKVApplication, ""), msScript(script) {}
  bool Tick(uint32 passNumber) override {
    if (!mbReported) {
      mbReported = true;
      cJQServicePtr<cIKVCommonSystem> common(kCommonSystemService, kIIDCommonSystem);
      cIKVCameraManagerFull* manager = common ? KVCameraManagerFull(common->GetCameraManager()) : nullptr;
      std::fprintf(stderr, "manager[%d]\n", manager != nullptr);
      for (uint32 clsid : {kClassKVCameraConfig, kClassKVAnimatedCameraController, kClassKVGameCameraController,
                           kClassKVMouseCameraController, kClassKVMayaCameraController}) {
        void* object = nullptr;
        const bool made = JQCOMInstance()->CreateObject(clsid, kIIDJQUnknown, &object) && object;
        if (made) static_cast<cIJQUnknown*>(object)->Release();
        std::fprintf(stderr, "class[%08x|%d]\n", clsid, made);
      }
      if (manager) {
        manager->LoadCameraScript(cJQString(msScript.c_str()));
        cIKVCameraController* current = manager->GetCurrentCamera();
        std::fprintf(stderr, "cameras[%d|%s]\n", manager->GetCameraCount(), current ? current->GetName() : "none");
      }
      std::fflush(stderr);
    }
    return EndRunAfterCheck(passNumber);
  }

 private:
  std::string msScript;
  bool mbReported = false;
};

TEST(ProgramCameras, TheCommonSystemsManagerRunsACameraScript) {
  const fs::path root = MakeHeadlessHome("kvcamera");
  ASSERT_FALSE(root.empty());
  const fs::path script = root / "cameras.txt";
  WriteFile(script, "version 4\ncamera Cinema Animated\ncamera Live Live\n");
  EXPECT_EXIT(RunFrameWorkAndExit(new cCameraCheckApplication(script.string())), testing::ExitedWithCode(0),
              "manager\\[1\\]\nclass\\[cb12bac8\\|1\\]\nclass\\[cd374e0f\\|1\\]\nclass\\[0af75334\\|1\\]\n"
              "class\\[8af06940\\|1\\]\nclass\\[aafc73d2\\|1\\]\ncameras\\[2\\|Cinema\\]\n");
  std::error_code ec;
  fs::remove_all(root, ec);
}

}  // namespace
