#pragma once
// A fixture for the value controls (sliders, scroll bars, spinners): the UI
// controls stack (a started control manager), a logging owner window over
// the whole main window that the controls report to, and the controls'
// repeat clock set to the test's own. Plus grid images of flat cells, so
// every cell can be found where a control draws it.
#include <gtest/gtest.h>

#include "draw2d/JQDrawSurface.h"
#include "ui/controls/JQWinCtrlMgr.h"
#include "ui/controls/JQWinValueCtrlUtil.h"
#include "ui/tests/support/UIControlsStack.h"
#include "ui/tests/support/UILogWin.h"

namespace nUITest {

class cUIValueControlsFixture : public testing::Test, protected cUIControlsStack {
 protected:
  // Starts a width x height UI with the control manager, the owner window
  // and `clock` as the control clock. Check HasFatalFailure() after it.
  void StartValueControls(sint32 width, sint32 height, tJQWinControlClock clock) {
    StartControls(width, height);
    ASSERT_FALSE(HasFatalFailure());
    owner = new cLogWin(90, {0, 0, width, height});
    ASSERT_TRUE(main->AddChild(owner));
    JQWinSetControlClock(clock);
  }
  void StopValueControls() {
    JQWinSetControlClock(nullptr);
    if (main) main->DestroyChildren();
    owner = nullptr;
    StopControls();
  }

  // A control of type T with ID 12, owned by the owner window, in `area`.
  template <class T>
  cJQRefPtr<T> Add(cJQRect area) {
    cJQRefPtr<T> control(new T());
    control->SetID(12);
    control->SetOwner(owner);
    control->SetAreaRect(area);
    EXPECT_TRUE(owner->AddChild(control));
    return control;
  }
  // How many command notifications with `code` the owner has had.
  size_t Commands(uint32 code) const {
    size_t n = 0;
    for (const cJQWinMessage& m : owner->Of(kWinMsgCommand)) n += m.p1 == code;
    return n;
  }
  // Real input through the output window: a move (with the left button held
  // or not), a left press and release at a point, a key pressed and let go.
  void MoveTo(sint32 x, sint32 y, bool held) {
    Push(nJQWin::WM_MOUSEMOVE, held ? nJQWin::MK_LBUTTON : 0, nJQWin::MAKELPARAM(x, y));
    Pump();
  }
  void Press(sint32 x, sint32 y) {
    Push(nJQWin::WM_LBUTTONDOWN, nJQWin::MK_LBUTTON, nJQWin::MAKELPARAM(x, y));
    Pump();
  }
  void Release(sint32 x, sint32 y) {
    Push(nJQWin::WM_LBUTTONUP, 0, nJQWin::MAKELPARAM(x, y));
    Pump();
  }
  void Key(int vk) {
    Push(nJQWin::WM_KEYDOWN, nJQWin::WPARAM(vk), 1);
    Push(nJQWin::WM_KEYUP, nJQWin::WPARAM(vk), 0xC0000001);
    Pump();
  }
  // An image of `columns` x `rows` flat cells of w x h, cell (c, r) in
  // colour(r * columns + c).
  static cJQRefPtr<cIJQDrawSurface> CellGrid(sint32 columns, sint32 rows, sint32 w, sint32 h,
                                             uint32 (*colour)(sint32)) {
    cJQRefPtr<cIJQDrawSurface> s;
    cIJQUnknown* object = JQNewDrawSurface();
    EXPECT_TRUE(object && object->QueryInterface(kIIDJQDrawSurface, s.AsOutVoid()));
    EXPECT_TRUE(s->Create(columns * w, rows * h, kPixelFormatA8R8G8B8, 32));
    for (sint32 y = 0; y < rows * h; ++y)
      for (sint32 x = 0; x < columns * w; ++x) s->SetPixel(x, y, 0xFF000000u | colour((y / h) * columns + x / w));
    return s;
  }

  cJQRefPtr<cLogWin> owner;
};

}  // namespace nUITest
