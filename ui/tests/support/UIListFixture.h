#pragma once
// The list controls' fixture: the UI device stack with a started control
// manager (DejaVu Sans as the default font), an owner window that logs what
// the controls send, and the controls' test clock for double clicks.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ui/controls/JQWinListBox.h"
#include "ui/controls/JQWinValueCtrlUtil.h"
#include "ui/tests/support/UIControlsStack.h"

namespace nUITest {

inline uint32 gListClock = 0;
inline uint32 ListClock() { return gListClock; }

class cListFixture : public testing::Test, protected cUIControlsStack {
 protected:
  void SetUp() override {
    StartControls(240, 200);
    ASSERT_FALSE(HasFatalFailure());
    font = UseFont(12);
    ASSERT_NE(font, nullptr);
    owner = new cLogWin(90, {0, 0, 240, 200});
    ASSERT_TRUE(main->AddChild(owner));
    gListClock = 10000;
    JQWinSetControlClock(&ListClock);
  }
  void TearDown() override {
    JQWinSetControlClock(nullptr);
    owner = nullptr;
    StopControls();
  }
  // A created list box of `rows` rows "row 0" .. on the owner.
  cJQRefPtr<cJQWinListBox> List(sint32 rows, cJQRect area = {10, 10, 110, 110}, bool drop = false) {
    cJQRefPtr<cJQWinListBox> list(new cJQWinListBox(drop));
    list->SetID(31);
    list->SetOwner(owner);
    list->SetAreaRect(area);
    for (sint32 i = 0; i < rows; ++i) list->InsertItem(cJQString(("row " + std::to_string(i)).c_str()), -2, uint32(i));
    EXPECT_TRUE(owner->AddChild(list));
    return list;
  }
  static std::vector<std::string> Texts(cIJQWinListBox* list) {
    std::vector<std::string> out;
    for (sint32 i = 0; i < list->GetItemCount(); ++i) {
      cJQString text;
      list->GetItem(i, &text, nullptr);
      out.emplace_back(text.ToChar());
    }
    return out;
  }
  // The Command notifications of a code the owner got: their third words.
  std::vector<sint64> Notes(uint32 code) const {
    std::vector<sint64> out;
    for (const cJQWinMessage& m : owner->Of(kWinMsgCommand))
      if (uint32(m.p1) == code) out.push_back(sint64(m.p3));
    return out;
  }

  cIJQFont* font = nullptr;
  cJQRefPtr<cLogWin> owner;
};

}  // namespace nUITest
