// The custom script window drawn end to end: a child of the main window of
// the UI fixture (headless device, render canvas, window manager), the frame
// read back.
#include <gtest/gtest.h>

#include "ui/script/JQWinCustom.h"
#include "ui/tests/support/UIDeviceStack.h"

using namespace nUITest;

namespace {

class CustomDraw : public testing::Test, protected cUIDeviceStack {
 protected:
  void SetUp() override {
    StartUI(96, 64);
    ASSERT_FALSE(HasFatalFailure());
    main = mgr->GetMainWindow();
    ASSERT_NE(main, nullptr);
  }
  void TearDown() override {
    if (main) main->DestroyChildren();
    StopUI();
  }
  cIJQWin* main = nullptr;
};

}  // namespace

TEST_F(CustomDraw, FillsItsAreaWithItsOpaqueFillColour) {
  for (bool buffered : {false, true}) {
    cJQRefPtr<cJQWinCustom> custom(new cJQWinCustom());
    custom->SetArea(10, 8, 40, 30);
    custom->SetFillColor(0x10, 0x20, 0x30);
    custom->SetFlag(winflag_pbuff, buffered);
    ASSERT_TRUE(main->AddChild(custom));
    Frame();
    EXPECT_EQ(At(10, 8), 0x102030u) << buffered;
    EXPECT_EQ(At(39, 29), 0x102030u) << buffered;
    EXPECT_EQ(At(9, 18), 0u) << buffered;
    EXPECT_EQ(At(40, 18), 0u) << buffered;
    EXPECT_EQ(At(20, 30), 0u) << buffered;
    main->RemoveChild(custom);
  }
}
