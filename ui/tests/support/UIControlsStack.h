#pragma once
// The UI device stack with a started control manager: controls drawn through
// the headless device and driven by synthetic input, plus helpers for test
// images (strips of solid frames) and the DejaVu font.
#include <gtest/gtest.h>

#include <climits>

#include "draw2d/JQDrawSurface.h"
#include "fonts/JQFontIf.h"
#include "ui/controls/JQWinCtrlMgr.h"
#include "ui/tests/support/UIDeviceStack.h"
#include "ui/tests/support/UILogWin.h"

namespace nUITest {

class cUIControlsStack : public cUIDeviceStack {
 public:
  void StartControls(sint32 width, sint32 height) {
    StartUI(width, height);
    if (testing::Test::HasFatalFailure()) return;
    ctrl = new cJQWinCtrlMgr();
    ctrl->AddRef();
    framework.RegisterService(ctrl);
    ASSERT_TRUE(ctrl->Start());
    main = mgr->GetMainWindow();
    ASSERT_NE(main, nullptr);
  }
  void StopControls() {
    if (main) main->DestroyChildren();
    if (mgr) mgr->ProcessDeleteLater();
    if (ctrl) {
      ctrl->Stop();
      framework.UnregisterService(ctrl);
      ctrl->Release();
      ctrl = nullptr;
    }
    StopUI();
  }

  // An A8R8G8B8 memory surface.
  static cJQRefPtr<cIJQDrawSurface> Memory(sint32 w, sint32 h) {
    cJQRefPtr<cIJQDrawSurface> s;
    cIJQUnknown* object = JQNewDrawSurface();
    EXPECT_TRUE(object && object->QueryInterface(kIIDJQDrawSurface, s.AsOutVoid()));
    EXPECT_TRUE(s->Create(w, h, kPixelFormatA8R8G8B8, 32));
    return s;
  }
  // A strip of `frames` solid frames of w x h, frame k in colours[k].
  static cJQRefPtr<cIJQDrawSurface> Strip(sint32 frames, sint32 w, sint32 h, const uint32* colours) {
    cJQRefPtr<cIJQDrawSurface> s = Memory(frames * w, h);
    for (sint32 k = 0; k < frames; ++k)
      for (sint32 y = 0; y < h; ++y)
        for (sint32 x = 0; x < w; ++x) s->SetPixel(k * w + x, y, 0xFF000000u | colours[k]);
    return s;
  }
  // The DejaVu font at a size, opened; registered as the default and button fonts.
  cIJQFont* UseFont(sint32 size = 12) {
    cIJQFont* font = fonts->CreateFontFromFile(cJQString("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"), size, 0,
                                               false);
    EXPECT_NE(font, nullptr) << "fonts-dejavu-core is needed";
    if (!font) return nullptr;
    EXPECT_TRUE(font->Open());
    ctrl->SetFont(kDefaultFontID, font);
    ctrl->SetFont(kButtonFontID, font);
    font->Release();
    return font;
  }
  // Posted window messages delivered.
  void Deliver() {
    Pump();
    mgr->DispatchPostedMessages();
  }
  void Down(sint32 x, sint32 y) { Push(nJQWin::WM_LBUTTONDOWN, nJQWin::MK_LBUTTON, nJQWin::MAKELPARAM(x, y)); }
  void Up(sint32 x, sint32 y) { Push(nJQWin::WM_LBUTTONUP, 0, nJQWin::MAKELPARAM(x, y)); }
  void Move(sint32 x, sint32 y, bool leftDown = false) {
    Push(nJQWin::WM_MOUSEMOVE, leftDown ? nJQWin::MK_LBUTTON : 0, nJQWin::MAKELPARAM(x, y));
  }
  // The bounding box of the frame's pixels that differ from `background` in `in`.
  cJQRect InkBox(uint32 background, const cJQRect& in) const {
    cJQRect box{INT_MAX, INT_MAX, INT_MIN, INT_MIN};
    for (sint32 y = in.top; y < in.bottom; ++y)
      for (sint32 x = in.left; x < in.right; ++x)
        if ((At(x, y) & 0xFFFFFF) != background)
          box = {std::min(box.left, x), std::min(box.top, y), std::max(box.right, x + 1), std::max(box.bottom, y + 1)};
    return box;
  }

  cJQWinCtrlMgr* ctrl = nullptr;
  cIJQWin* main = nullptr;
};

}  // namespace nUITest
