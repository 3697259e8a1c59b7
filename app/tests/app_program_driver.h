#pragma once
// The program built in-process as KVRunProgram builds it (headless), driven
// pass by pass: the framework's start-up, then passes of dispatched messages
// and a tick pass, input pushed into the output window as the display
// delivers it, controls found by id, frames drawn and read back, and the
// framework's shutdown. Meant for a death test's child (the program's
// globals live for the process); the child reports its findings on stderr.
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "app/KVApplication.h"
#include "app/KVFrameWork.h"
#include "app/KVProgram.h"
#include "app/screens/KVMainWindow.h"
#include "app/tests/app_test_support.h"
#include "framework/core/JQApp.h"
#include "framework/core/JQFrameWork.h"
#include "framework/core/JQSystemService.h"
#include "framework/util/JQCommandLine.h"
#include "graphics/JQGraphic4Events.h"
#include "graphics/device/JQGraphic4Device.h"
#include "graphics/device/JQGraphic4OutputWindow.h"
#include "graphics/device/JQGraphic4System.h"
#include "platform/d3d9/JQD3D9.h"
#include "platform/win/JQWinMessages.h"
#include "ui/manager/JQWinMgr.h"
#include "ui/window/JQWinIf.h"

namespace nAppTest {

// The home folder of a program run in a death test: made by the parent (and
// named to the child, which runs the test body again, through
// KV_TEST_RUN_ROOT), with the environment of a clean headless run.
inline std::filesystem::path MakeRunHome(const char* prefix, bool* owner) {
  std::filesystem::path root;
  *owner = false;
  if (const char* inherited = getenv("KV_TEST_RUN_ROOT")) {
    root = inherited;
  } else {
    std::string pattern = std::string("/tmp/") + prefix + "-XXXXXX";
    if (!mkdtemp(pattern.data())) return {};
    root = pattern;
    setenv("KV_TEST_RUN_ROOT", root.c_str(), 1);
    *owner = true;
  }
  std::filesystem::create_directories(root / "run");
  setenv("HOME", root.c_str(), 1);
  setenv("XDG_CONFIG_HOME", (root / ".config").c_str(), 1);
  setenv("XDG_DATA_HOME", (root / ".local/share").c_str(), 1);
  setenv("XDG_RUNTIME_DIR", (root / "run").c_str(), 1);
  setenv("XDG_DOCUMENTS_DIR", (root / "Documents").c_str(), 1);
  unsetenv("JQ_REGISTRY_FILE");
  unsetenv("JQ_HEADLESS_INPUT");
  setenv("JQ_DISPLAY", "headless", 1);
  setenv("JQ_SOUND", "null", 1);
  return root;
}
inline void DropRunHome(const std::filesystem::path& root, bool owner) {
  if (!owner) return;
  if (testing::Test::HasFailure()) nAppTest::PrintCrashReports(root);
  unsetenv("KV_TEST_RUN_ROOT");
  std::error_code ec;
  std::filesystem::remove_all(root, ec);
}

class cProgramDriver {
 public:
  // Prepares the run as KVRunProgram does and starts the framework with the
  // application (the program's own when null) and the command line's words
  // after the program name. False when the run stopped before or during
  // start-up; `code` is then its exit code.
  bool Start(cKVApplication* made, int& code, std::vector<std::string> words = {}) {
    cJQRefPtr<cKVApplication> application(made);
    words.insert(words.begin(), "KV2Roomwright");
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    cJQCommandLine* commandLine = nullptr;
    code = KVPrepareProgramRun(int(words.size()), argv.data(), &commandLine);
    if (code != -1) return false;
    mCommandLine = commandLine;
    mFramework = new cKVFrameWork;
    mApplication = application ? application.get() : new cKVApplication(kCLSIDKVApplication, "");
    JQSetFrameWork(mFramework.get());
    void* app = nullptr;
    if (mApplication->QueryInterface(kIIDJQApp, &app)) {
      mpApp = static_cast<cIJQApp*>(app);
      JQSetApplication(mpApp);
    }
    if (!mFramework->RunStartup(mCommandLine, false)) {
      code = Finish();
      return false;
    }
    return true;
  }

  // Dispatches every waiting message (a WM_QUIT ends the run: true is kept
  // in Quit()), then one tick pass, as the framework's loop does.
  void Pass() {
    if (mbQuit) return;
    nJQWin::MSG msg{};
    while (nJQWin::PeekMessageA(&msg, nullptr, 0, 0, nJQWin::PM_REMOVE)) {
      if (msg.message == nJQWin::WM_QUIT) {
        mbQuit = true;
        mnQuitCode = int(msg.wParam);
        return;
      }
      nJQWin::TranslateMessage(&msg);
      nJQWin::DispatchMessageA(&msg);
    }
    if (mFramework->IsTicking()) mFramework->RunIdlePass();
  }
  // A tick pass alone (input pushed before it waits for what the tick opens,
  // such as a modal question's loop).
  void TickPass() {
    if (!mbQuit && mFramework->IsTicking()) mFramework->RunIdlePass();
  }
  // Passes until `done` holds or `limit` passes ran; true when it held.
  bool PassUntil(const std::function<bool()>& done, int limit = 400) {
    for (int i = 0; i < limit && !mbQuit; ++i) {
      if (done()) return true;
      Pass();
    }
    return done();
  }
  bool Quit() const { return mbQuit; }
  int QuitCode() const { return mnQuitCode; }

  // Shuts the framework down; the run's exit code.
  int Finish() {
    if (mbFinished) return mnExit;
    mbFinished = true;
    if (mbQuit) JQSetExitCode(mnQuitCode);
    mFramework->RunShutdown();
    if (mpApp) mpApp->Release();
    mpApp = nullptr;
    mnExit = JQGetExitCode();
    if (mCommandLine) mCommandLine->Release();
    mCommandLine = nullptr;
    return mnExit;
  }

  cKVApplication* App() { return mApplication.get(); }
  cIJQWinMgr* Windows() { return JQGetWinMgr(); }
  cKVMainWindow* Main() {
    cIKVMainWindow* main = mApplication ? mApplication->GetMainWindow() : nullptr;
    return main ? dynamic_cast<cKVMainWindow*>(main) : nullptr;
  }
  sint32 Screen() {
    cKVMainWindow* main = Main();
    return main ? main->GetCurrentScreen() : -1;
  }
  // A window of the main window's tree by id (null when there is none).
  cIJQWin* Find(uint32 id) {
    cKVMainWindow* main = Main();
    return main ? main->FindDescendantByID(id) : nullptr;
  }
  // The centre of a window in the output window's client area.
  bool CentreOf(cIJQWin* window, sint32* x, sint32* y) {
    if (!window) return false;
    const cJQRect& r = window->GetScreenAreaRef();
    *x = (r.left + r.right) / 2;
    *y = (r.top + r.bottom) / 2;
    return true;
  }

  nJQWin::HWND Handle() {
    cIJQFrameWork* framework = JQFrameWorkInstance();
    void* out = nullptr;
    if (!framework || !framework->LookupService(kJQGraphic4OutputWindowService, kIIDJQGraphic4OutputWindow, &out) ||
        !out)
      return nullptr;
    auto* output = static_cast<cJQGraphic4OutputWindow*>(static_cast<cJQAttributeObject*>(out));
    nJQWin::HWND handle = output->GetWindowHandle();
    output->Release();
    return handle;
  }
  bool Push(nJQWin::UINT message, nJQWin::WPARAM wParam, nJQWin::LPARAM lParam) {
    return nJQWin::JQHeadlessPushInput(Handle(), message, wParam, lParam) != 0;
  }
  bool Click(sint32 x, sint32 y) {
    return Push(nJQWin::WM_MOUSEMOVE, 0, nJQWin::MAKELPARAM(x, y)) &&
           Push(nJQWin::WM_LBUTTONDOWN, nJQWin::MK_LBUTTON, nJQWin::MAKELPARAM(x, y)) &&
           Push(nJQWin::WM_LBUTTONUP, 0, nJQWin::MAKELPARAM(x, y));
  }
  bool ClickWindow(uint32 id) {
    sint32 x = 0, y = 0;
    return CentreOf(Find(id), &x, &y) && Click(x, y);
  }
  bool Type(const std::u16string& text) {
    for (char16_t unit : text)
      if (!Push(nJQWin::WM_CHAR, nJQWin::WPARAM(unit), 1)) return false;
    return true;
  }
  // Clicks each field of `fields` (id, text) and types its text, a pass
  // before and after; false, with the field in `why`, at a field not found.
  bool TypeIntoFields(std::initializer_list<std::pair<uint32, std::u16string>> fields, std::string& why) {
    for (const auto& [id, text] : fields) {
      if (!ClickWindow(id)) {
        why = "no field " + std::to_string(id);
        return false;
      }
      Pass();
      Type(text);
      Pass();
    }
    return true;
  }

  // A frame drawn as the output window's paint draws it, read back as
  // 0x00RRGGBB rows of Width().
  bool Frame() {
    cJQGraphic4System* system = JQGraphic4GetCurrentSystem();
    cJQGraphic4Device* device = system ? system->GetActiveDevice() : nullptr;
    nJQD3D9::IDirect3DDevice9* d3d = device ? device->GetDirect3DDevice() : nullptr;
    if (!d3d) return false;
    d3d->Clear(0, nullptr, nJQD3D9::D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0);
    device->BeginScene();
    cJQGraphic4RenderSceneEventData scene(sJQKindEvent{1});
    system->SendEvent(kMsgCurrentDeviceRenderSceneEvent, 0, &scene);
    device->EndScene();
    using namespace nJQD3D9;
    IDirect3DSurface9* target = nullptr;
    if (d3d->GetRenderTarget(0, &target) != D3D_OK || !target) return false;
    D3DSURFACE_DESC desc{};
    target->GetDesc(&desc);
    IDirect3DSurface9* copy = nullptr;
    bool ok = d3d->CreateOffscreenPlainSurface(desc.Width, desc.Height, desc.Format, D3DPOOL_SYSTEMMEM, &copy,
                                              nullptr) == D3D_OK &&
              copy && d3d->GetRenderTargetData(target, copy) == D3D_OK;
    if (ok) {
      mPixels.assign(size_t(desc.Width) * desc.Height, 0);
      D3DLOCKED_RECT locked{};
      copy->LockRect(&locked, nullptr, D3DLOCK_READONLY);
      for (UINT y = 0; y < desc.Height; ++y)
        for (UINT x = 0; x < desc.Width; ++x)
          mPixels[size_t(y) * desc.Width + x] =
              reinterpret_cast<const uint32*>(static_cast<const uint8*>(locked.pBits) + size_t(y) * locked.Pitch)[x] &
              0xFFFFFF;
      copy->UnlockRect();
      mnWidth = desc.Width;
      mnHeight = desc.Height;
    }
    if (copy) copy->Release();
    target->Release();
    return ok;
  }
  uint32 At(sint32 x, sint32 y) const {
    if (x < 0 || y < 0 || uint32(x) >= mnWidth || uint32(y) >= mnHeight) return 0xFFFFFFFF;
    return mPixels[size_t(y) * mnWidth + size_t(x)];
  }
  uint32 Width() const { return mnWidth; }
  uint32 Height() const { return mnHeight; }

 private:
  cJQRefPtr<cKVFrameWork> mFramework;
  cJQRefPtr<cKVApplication> mApplication;
  cIJQApp* mpApp = nullptr;
  cJQCommandLine* mCommandLine = nullptr;
  bool mbQuit = false, mbFinished = false;
  int mnQuitCode = 0, mnExit = 0;
  std::vector<uint32> mPixels;
  uint32 mnWidth = 0, mnHeight = 0;
};

// Takes a road's steps inside modal loops: between two passes of any loop
// (the framework's idle list) the first waiting action runs; an action
// answers false until what it waits for is there.
class cModalHand final : public cJQSystemService {
 public:
  explicit cModalHand(uint32 serviceId) : cJQSystemService(serviceId, 0) {}
  bool Idle(uint32) override {
    if (!actions.empty() && actions.front()()) actions.erase(actions.begin());
    return true;
  }
  std::vector<std::function<bool()>> actions;
};

// The window the window manager runs modally, or null.
inline cIJQWin* ModalWindow() {
  auto* mgr = dynamic_cast<cJQWinMgr*>(JQGetWinMgr());
  return mgr && mgr->IsModal() ? mgr->GetModalWindow() : nullptr;
}

}  // namespace nAppTest
