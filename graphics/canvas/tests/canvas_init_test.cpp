// The render canvas's Init over a Direct3D double that records every device creation and can
// refuse windowed ones: without a width nothing is created, a windowed device when asked, the
// full-screen path (with a depth-stencil format) when the windowed device fails or was not
// asked, false when no mode fits; and the message box over the output window.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "framework/core/JQDirector.h"
#include "framework/core/JQFrameWork.h"
#include "framework/core/JQString.h"
#include "graphics/JQGraphic4Events.h"
#include "graphics/canvas/JQGraphic4Canvas.h"
#include "graphics/canvas/JQGraphic4CanvasSurface.h"
#include "graphics/device/JQGraphic4Device.h"
#include "graphics/device/JQGraphic4OutputWindow.h"
#include "graphics/device/JQGraphic4System.h"
#include "platform/d3d9/JQD3D9.h"
#include "platform/d3d9/tests/JQD3D9Forwarder.h"
#include "platform/win/JQWinMessageBox.h"

using namespace nJQD3D9;

namespace {

// Copied out of the present parameters at the moment of the call, so a record keeps what was asked
// for even when the attempt is refused or fails.
struct Creation {
  bool windowed;
  D3DFORMAT backBuffer;
  bool autoDepth;
  D3DFORMAT depth;
};

// The layer's Direct3D object, recording CreateDevice and refusing windowed devices on demand.
class Direct3DDouble final : public nJQD3D9Test::cForwardingDirect3D9 {
 public:
  // Static because the hook takes a plain function and the tests hold no pointer to the object it
  // makes. Both values outlive a test, so SetUp resets them.
  static inline bool refuseWindowed = false;
  static inline std::vector<Creation> created;

  using cForwardingDirect3D9::cForwardingDirect3D9;
  // A null from Direct3DCreate9 is passed on unwrapped, since CreateDevice forwards through real
  // without checking it.
  static IDirect3D9* Make(UINT sdk) {
    IDirect3D9* r = Direct3DCreate9(sdk);
    return r ? new Direct3DDouble(r) : nullptr;
  }
  HRESULT CreateDevice(UINT a, D3DDEVTYPE t, HWND w, DWORD b, D3DPRESENT_PARAMETERS* p,
                       IDirect3DDevice9** d) override {
    // Recorded before the refusal below, so a refused windowed attempt still counts; the fallback
    // test finds it at the front of the list.
    created.push_back({p->Windowed != 0, p->BackBufferFormat, p->EnableAutoDepthStencil != 0,
                       p->AutoDepthStencilFormat});
    if (refuseWindowed && p->Windowed) return D3DERR_NOTAVAILABLE;
    return real->CreateDevice(a, t, w, b, p, d);
  }
};

class CanvasInit : public ::testing::Test {
 protected:
  void SetUp() override {
    Direct3DDouble::refuseWindowed = false;
    Direct3DDouble::created.clear();
    // Set before the system is made and started, so that a Direct3D object it creates from here on
    // comes from Make.
    JQGraphic4SetDirect3DCreateHook(&Direct3DDouble::Make);
    JQSetFrameWork(&framework);
    window = new cJQGraphic4OutputWindow();
    window->AddRef();
    ASSERT_TRUE(window->Start());
    framework.RegisterService(window);
    system = new cJQGraphic4System();
    system->AddRef();
    system->SetOutputWindow(window);
    ASSERT_TRUE(system->InitService());
    canvas = new cJQGraphic4Canvas();
    canvas->AddRef();
    framework.RegisterService(canvas);
  }
  // Undoes SetUp in reverse: the canvas shuts down while the system and window still exist, and
  // the window goes last.
  void TearDown() override {
    canvas->Shutdown();
    framework.UnregisterService(canvas);
    canvas->Release();
    system->Stop();
    system->Release();
    framework.UnregisterService(window);
    window->Stop();
    window->Release();
    // The global pointer refers to a member of this fixture, which is destroyed after TearDown, so
    // it must not stay set.
    JQSetFrameWork(nullptr);
    // The module director caches the framework's class factory when first used: forget it.
    JQResetModuleCOMDirector();
    JQGraphic4SetDirect3DCreateHook(nullptr);
  }
  // Size and windowed flag are stored on the canvas first because its Init takes no arguments. The
  // result is Init's own, so tests can check failure as well as success.
  bool Init(sint32 width, sint32 height, uint8 windowed) {
    sJQCanvasDisplaySettings settings;
    settings.width = width;
    settings.height = height;
    settings.bitsPerPixel = 32;
    canvas->SetDisplaySettings(settings);
    canvas->SetWindowed(windowed);
    return canvas->Init();
  }
  std::string Title() {
    std::string title;
    window->GetTitle(&title);
    return title;
  }
  static bool IsDepthFormat(D3DFORMAT f) {
    static const std::set<D3DFORMAT> depth = {D3DFMT_D16_LOCKABLE, D3DFMT_D32, D3DFMT_D15S1, D3DFMT_D24S8,
                                              D3DFMT_D24X8, D3DFMT_D16};
    return depth.count(f) != 0;
  }

  cJQFrameWork framework;
  cJQGraphic4OutputWindow* window = nullptr;
  cJQGraphic4System* system = nullptr;
  cJQGraphic4Canvas* canvas = nullptr;
};

}  // namespace

TEST_F(CanvasInit, WithoutAWidthOnlyListens) {
  EXPECT_TRUE(Init(0, 0, 1));
  EXPECT_TRUE(Direct3DDouble::created.empty());
  EXPECT_NE(Title(), "JQGraphic4 App");
  // The listener is in place: a device made by others brings the screen surface to life.
  cJQGraphic4DeviceSettings settings;
  // Made directly on the system's device, not through the canvas. The double records this creation
  // too, which is why the list is checked for emptiness earlier.
  ASSERT_TRUE(system->GetActiveDevice()->Create(settings));
  EXPECT_TRUE(canvas->GetScreenSurface()->IsLive());
}

TEST_F(CanvasInit, WindowedWhenAskedOpensTheWindowAndAWindowedDevice) {
  EXPECT_TRUE(Init(64, 48, 1));
  // Exactly one creation: once the windowed device succeeds, no full-screen attempt follows.
  ASSERT_EQ(Direct3DDouble::created.size(), 1u);
  EXPECT_TRUE(Direct3DDouble::created[0].windowed);
  EXPECT_EQ(Title(), "JQGraphic4 App");
  EXPECT_EQ(window->GetStyle(), 15u);
  EXPECT_TRUE(system->GetActiveDevice()->IsReady());
  EXPECT_TRUE(canvas->GetScreenSurface()->IsLive());
  EXPECT_NE(canvas->GetDrawTarget(), nullptr);
}

TEST_F(CanvasInit, AFailingWindowedDeviceFallsBackToFullScreenWithADepthFormat) {
  Direct3DDouble::refuseWindowed = true;
  EXPECT_TRUE(Init(64, 48, 1));
  // A lower bound, as the number of full-screen attempts is left open; only the first and the last
  // record are examined.
  ASSERT_GE(Direct3DDouble::created.size(), 2u);
  EXPECT_TRUE(Direct3DDouble::created.front().windowed);
  const Creation& last = Direct3DDouble::created.back();
  EXPECT_FALSE(last.windowed);
  // Direct3D ignores the depth format unless this flag is set, so the format check below means
  // something only together with it.
  EXPECT_TRUE(last.autoDepth);
  EXPECT_TRUE(IsDepthFormat(last.depth)) << last.depth;
  EXPECT_TRUE(system->GetActiveDevice()->IsReady());
  EXPECT_TRUE(canvas->GetScreenSurface()->IsLive());
}

TEST_F(CanvasInit, WithoutTheWindowedFlagOnlyFullScreenIsTriedAndNoFittingModeFails) {
  // No display mode holds 100000 x 100000, so Init fails before any CreateDevice call. The same
  // canvas then succeeds with 64 x 48, so a failed Init does not block a later one.
  EXPECT_FALSE(Init(100000, 100000, 0));
  EXPECT_TRUE(Direct3DDouble::created.empty());
  EXPECT_TRUE(Init(64, 48, 0));
  // Without this, the loop below would pass on an empty list.
  ASSERT_FALSE(Direct3DDouble::created.empty());
  for (const Creation& c : Direct3DDouble::created) EXPECT_FALSE(c.windowed);
}

TEST_F(CanvasInit, TheMessageBoxIsShownOverTheOutputWindowOnTop) {
  nJQWin::JQSetMessageBoxBackend(&nJQWin::JQScriptedMessageBox());
  nJQWin::JQScriptedMessageBox().Clear();
  // Queued before the call, because the scripted box answers at once instead of waiting for a
  // user.
  nJQWin::JQScriptedMessageBox().QueueAnswer(7);
  cJQString text("Keep the pattern?"), caption("Roomwright");
  EXPECT_EQ(canvas->MessageBox(&text, &caption), 7);
  const auto records = nJQWin::JQScriptedMessageBox().Records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].owner, window->GetWindowHandle());
  EXPECT_EQ(records[0].text, "Keep the pattern?");
  EXPECT_EQ(records[0].caption, "Roomwright");
  // Masked, so other flags in the type do not matter.
  EXPECT_EQ(records[0].type & nJQWin::MB_TOPMOST, nJQWin::MB_TOPMOST);
  // The scripted box and the backend setting are shared beyond this test, so both are reset.
  nJQWin::JQScriptedMessageBox().Clear();
  nJQWin::JQSetMessageBoxBackend(nullptr);
}
