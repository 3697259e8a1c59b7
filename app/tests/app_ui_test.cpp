// The UI toolkit in the running program: after a headless start the base
// window class is made by its class id through the program's COM object.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "app/KVFrameWork.h"
#include "app/tests/app_program_run.h"
#include "app/tests/app_test_support.h"
#include "framework/core/JQCOM.h"
#include "framework/core/JQRunFrameWork.h"
#include "framework/util/JQCommandLine.h"
#include "framework/util/JQTraceOutput.h"
#include "platform/win/display/JQDisplayBackend.h"
#include "graphics/canvas/JQGraphic4WindowHost.h"
#include "ui/controls/JQWinControlsIf.h"
#include "ui/controls/JQWinCtrlMgr.h"
#include "draw2d/device/JQDrawSurfaceIf.h"
#include "persist/JQResourceManager.h"
#include "ui/script/JQWinScriptKeys.h"
#include "ui/script/JQWinScriptMgr.h"
#include "ui/manager/JQWinMgrW32.h"
#include "ui/window/JQWin.h"

using namespace nAppTest;

namespace {

// At its first tick (start-up done) reports on stderr what the COM object makes
// of the window class, then ends the run as usual.
class cWindowCheckApplication : public cKVApplication {
 public:
  cWindowCheckApplication() : cKVApplication(kCLSIDKVApplication, "") {}
  bool Tick(uint32 passNumber) override {
    if (!mbChecked) {
      mbChecked = true;
      cIJQWin* window = nullptr;
      const bool made = JQCOMInstance()->CreateObject(kJQWinClassID, kIIDJQWin, reinterpret_cast<void**>(&window));
      uint32 flags = 0;
      for (uint32 bit = 0; window && bit < 32; ++bit)
        if (window->GetFlag(1u << bit)) flags |= 1u << bit;
      std::fprintf(stderr, "window[%d|%x]\n", made && window, flags);
      if (window) {
        void* handler = nullptr;
        std::fprintf(stderr, "handler[%d]\n", window->QueryInterface(0xE98B2F57, &handler) && handler == window);
        if (handler) window->Release();
        std::fprintf(stderr, "released[%u]\n", window->Release());
      }
      std::fflush(stderr);
    }
    return EndRunAfterCheck(passNumber);
  }

 private:
  bool mbChecked = false;
};

// At its first tick reports the window manager service: whether it runs with its
// link to the output window, and its main window's area beside the output
// window's client size.
class cManagerCheckApplication : public cKVApplication {
 public:
  cManagerCheckApplication() : cKVApplication(kCLSIDKVApplication, "") {}
  bool Tick(uint32 passNumber) override {
    if (!mbChecked) {
      mbChecked = true;
      auto* mgr = dynamic_cast<cJQWinMgrW32*>(JQGetWinMgr());
      cIJQWin* main = mgr ? mgr->GetMainWindow() : nullptr;
      nJQWin::RECT client{0, 0, 0, 0};
      if (mgr && mgr->GetOutputObject()) {
        cJQRefPtr<cIJQWindowHost> host;
        if (mgr->GetOutputObject()->QueryInterface(kIIDJQGraphic4WindowHost, host.AsOutVoid()) && host)
          host->GetClientRect(&client);
      }
      cJQRect area;
      if (main) main->GetArea(&area);
      std::fprintf(stderr, "manager[%d|%d|%d|%d,%d,%d,%d|%d,%d]\n", mgr != nullptr, mgr && mgr->IsStarted(),
                   mgr && mgr->HasOutputLink(), area.left, area.top, area.right, area.bottom,
                   int(client.right - client.left), int(client.bottom - client.top));
      std::fflush(stderr);
    }
    return EndRunAfterCheck(passNumber);
  }

 private:
  bool mbChecked = false;
};

// At its first tick reports the window manager and the control manager
// services (running) and, for each landed window class, whether the COM
// object makes it by class id and interface.
class cControlsCheckApplication : public cKVApplication {
 public:
  cControlsCheckApplication() : cKVApplication(kCLSIDKVApplication, "") {}
  bool Tick(uint32 passNumber) override {
    if (!mbChecked) {
      mbChecked = true;
      auto* controls = dynamic_cast<cJQWinCtrlMgr*>(JQGetWinCtrlMgr());
      uint8 r = 0, g = 0, b = 0;
      if (controls) controls->GetColorRGB(0x28963F93, &r, &g, &b);
      std::fprintf(stderr, "services[%d|%d|%d|%d]\n", JQGetWinMgr() != nullptr, controls != nullptr,
                   controls && controls->IsStarted(), int(r));
      const uint32 classes[][2] = {{kJQWinCtrlMgrClassID, kIIDJQWinCtrlMgr}, {kJQWinFlatRectClassID, kIIDJQWinFlatRect},
                                   {kJQWinTextClassID, kIIDJQWinText},       {kJQWinBMPClassID, kIIDJQWinBMP},
                                   {kJQWinOutlineClassID, kIIDJQWinOutline}, {kJQWinClassID, kIIDJQWin},
                                   {kJQWinAcceleratorClassID, kIIDJQWinAccelerator}, {0x84174448, kIIDJQWinMgr}};
      std::string made;
      for (const auto& c : classes) {
        cIJQUnknown* object = nullptr;
        const bool ok = JQCOMInstance()->CreateObject(c[0], c[1], reinterpret_cast<void**>(&object)) && object;
        made += ok ? '1' : '0';
        if (object) object->Release();
      }
      std::fprintf(stderr, "classes[%s]\n", made.c_str());
      std::fflush(stderr);
    }
    return EndRunAfterCheck(passNumber);
  }

 private:
  bool mbChecked = false;
};

// At its first tick loads the sample layout of the tool's UI package through
// the UI-script manager and reports what it made, the UI image the package
// holds, and how many segments of the resource manager hold the layout.
class cScriptCheckApplication : public cKVApplication {
 public:
  cScriptCheckApplication() : cKVApplication(kCLSIDKVApplication, "") {}
  bool Tick(uint32 passNumber) override {
    if (!mbChecked) {
      mbChecked = true;
      cIJQWinScriptMgr* scripts = JQGetWinScriptMgr();
      const cJQResourceKey key{0, kUIScriptGroup, 0x5A000001, 0};
      cIJQWin* panel = scripts ? scripts->Load(&key, nullptr, 0x5A000001) : nullptr;
      cIJQWin* main = JQGetWinMgr() ? JQGetWinMgr()->GetMainWindow() : nullptr;
      uint32 clsid = 0;
      JQWinScriptGetUIntProperty(panel, kWinPropScriptClassID, &clsid);
      cIJQWin* text = panel ? panel->FindChildByID(0x5A000002) : nullptr;
      std::fprintf(stderr, "layout[%d|%s|%x|%d|%s]\n", panel != nullptr, panel ? panel->GetCaption().ToChar() : "",
                   clsid, panel && panel->GetParent() == main, text ? text->GetCaption().ToChar() : "");
      cIJQDrawSurface* image = JQWinScriptGetUIImage(0x499DB772, 0x5A000001);
      std::fprintf(stderr, "image[%d|%d]\n", image ? image->GetWidth() : 0, image ? image->GetHeight() : 0);
      if (image) image->Release();
      uint32 holding = 0;
      cJQServicePtr<cIJQResourceManager> resources(kResourceManagerService, kIIDResourceManager);
      for (uint32 i = 0; resources && i < resources->GetSegmentCount(); ++i)
        if (cJQDBSegment* s = resources->GetSegmentAt(i); s && s->HasRecord(key)) ++holding;
      std::fprintf(stderr, "segments[%u]\n", holding);
      if (panel) {
        if (panel->GetParent()) panel->GetParent()->DestroyChild(panel);
        panel->Release();
      }
      std::fflush(stderr);
    }
    return EndRunAfterCheck(passNumber);
  }

 private:
  bool mbChecked = false;
};

}  // namespace

TEST(ProgramWindows, AHeadlessStartLoadsTheSampleLayoutFromTheToolsUIPackage) {
  const fs::path root = MakeHeadlessHome("kvscript");
  ASSERT_FALSE(root.empty());
  EXPECT_EXIT(RunFrameWorkAndExit(new cScriptCheckApplication()), testing::ExitedWithCode(0),
              "layout\\[1\\|Roomwright sample layout\\|c2afa76e\\|1\\|Sample layout\\]\nimage\\[16\\|16\\]\n"
              "segments\\[1\\]");
  std::error_code ec;
  fs::remove_all(root, ec);
}

TEST(ProgramWindows, AHeadlessStartRunsBothServicesAndMakesEveryLandedControlClass) {
  const fs::path root = MakeHeadlessHome("kvctl");
  ASSERT_FALSE(root.empty());
  EXPECT_EXIT(RunFrameWorkAndExit(new cControlsCheckApplication()), testing::ExitedWithCode(0),
              "services\\[1\\|1\\|1\\|192\\]\nclasses\\[11111111\\]");
  std::error_code ec;
  fs::remove_all(root, ec);
}

TEST(ProgramWindows, AHeadlessStartRunsTheWindowManagerWithAMainWindowSizedWithTheOutputWindow) {
  const fs::path root = MakeHeadlessHome("kvmgr");
  ASSERT_FALSE(root.empty());
  // The device set-up gives the output window the tool's client size.
  EXPECT_EXIT(RunFrameWorkAndExit(new cManagerCheckApplication()), testing::ExitedWithCode(0),
              "manager\\[1\\|1\\|1\\|0,0,792,566\\|792,566\\]");
  std::error_code ec;
  fs::remove_all(root, ec);
}

TEST(ProgramWindows, AHeadlessStartMakesTheBaseWindowByItsClassId) {
  const fs::path root = MakeHeadlessHome("kvwin");
  ASSERT_FALSE(root.empty());
  EXPECT_EXIT(RunFrameWorkAndExit(new cWindowCheckApplication()), testing::ExitedWithCode(0),
              "window\\[1\\|8903\\]\nhandler\\[1\\]\nreleased\\[0\\]");
  std::error_code ec;
  fs::remove_all(root, ec);
}
