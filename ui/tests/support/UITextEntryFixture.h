#pragma once
// The text-entry tests' fixture: the UI device stack with a started control
// manager whose default font is DejaVu Sans, an owner window that logs what
// the controls send, and text controls that record the sounds they play.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fonts/JQFontIf.h"
#include "framework/util/JQClipboardService.h"
#include "ui/controls/JQWinCtrlMgr.h"
#include "ui/controls/JQWinLineInput.h"
#include "ui/controls/JQWinTextEdit.h"
#include "ui/controls/JQWinValueCtrlUtil.h"
#include "ui/tests/support/UIDeviceStack.h"
#include "ui/tests/support/UILogWin.h"

namespace nUITest {

inline const char* const kTextEntryFont = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

// A text edit that records its sounds.
class cSoundEdit : public cJQWinTextEdit {
 public:
  explicit cSoundEdit(uint32 flags = kTextEditFactoryFlags) : cJQWinTextEdit(flags) {}
  void PlaySound(uint32 index) override {
    sounds.push_back(index);
    cJQWinTextEdit::PlaySound(index);
  }
  std::string Text() { return std::string(GetTextData(), GetTextLength()); }
  std::vector<uint32> sounds;
};

// A line input that records its sounds.
class cSoundLineInput : public cJQWinLineInput {
 public:
  void PlaySound(uint32 index) override {
    sounds.push_back(index);
    cJQWinLineInput::PlaySound(index);
  }
  std::string Text() { return std::string(GetTextRef().Data(), GetTextRef().Length()); }
  std::vector<uint32> sounds;
};

inline uint32 gTextEntryClock = 0;
inline uint32 TextEntryClock() { return gTextEntryClock; }

class cTextEntryFixture : public testing::Test, protected cUIDeviceStack {
 protected:
  void SetUp() override {
    StartUI(200, 160);
    ASSERT_FALSE(HasFatalFailure());
    ctrl = new cJQWinCtrlMgr();
    ctrl->AddRef();
    framework.RegisterService(ctrl);
    ASSERT_TRUE(ctrl->Start());
    font = MakeFont(12);
    ASSERT_NE(font, nullptr) << "fonts-dejavu-core is needed";
    ctrl->SetFont(kDefaultFontID, font);
    main = mgr->GetMainWindow();
    ASSERT_NE(main, nullptr);
    owner = new cLogWin(90, {0, 0, 200, 160});
    ASSERT_TRUE(main->AddChild(owner));
    gTextEntryClock = 10000;
    JQWinSetControlClock(&TextEntryClock);
  }
  void TearDown() override {
    JQWinSetControlClock(nullptr);
    if (main) main->DestroyChildren();
    if (clipboard) {
      clipboard->Stop();
      framework.UnregisterService(clipboard);
      clipboard->Release();
      clipboard = nullptr;
    }
    owner = nullptr;
    if (font) font->Release();
    ctrl->Stop();
    framework.UnregisterService(ctrl);
    ctrl->Release();
    StopUI();
  }
  // A started headless clipboard service (clipboard 0), stopped at the end.
  cIJQClipboardService* StartClipboard() {
    clipboard = new cJQClipboardService();
    clipboard->AddRef();
    framework.RegisterService(clipboard);
    EXPECT_TRUE(clipboard->Start());
    return clipboard;
  }
  // Clipboard 0's text; empty when it holds none.
  std::string ClipboardText() {
    cJQString s;
    if (!clipboard->GetText(s, 0)) return {};
    return std::string(s.Data(), s.Length());
  }
  // An open font of the size (counted; null when the font file is missing).
  cIJQFont* MakeFont(sint32 size) {
    cIJQFont* f = fonts->CreateFontFromFile(cJQString(kTextEntryFont), size, 0, false);
    if (f && !f->Open()) {
      f->Release();
      return nullptr;
    }
    return f;
  }
  // A created edit of the flags on the owner, with the area given.
  cJQRefPtr<cSoundEdit> Edit(uint32 flags, cJQRect area = {10, 10, 190, 150}) {
    cJQRefPtr<cSoundEdit> edit(new cSoundEdit(flags));
    edit->SetID(21);
    edit->SetOwner(owner);
    edit->SetAreaRect(area);
    EXPECT_TRUE(owner->AddChild(edit));
    edit->Create();
    return edit;
  }
  cJQRefPtr<cSoundLineInput> Input(cJQRect area = {10, 10, 110, 30}) {
    cJQRefPtr<cSoundLineInput> input(new cSoundLineInput());
    input->SetID(22);
    input->SetOwner(owner);
    input->SetArea(area.left, area.top, area.right, area.bottom);
    EXPECT_TRUE(owner->AddChild(input));
    input->Create();
    return input;
  }
  // Notifications of a type the owner got.
  size_t Count(uint32 type) const { return owner->Of(type).size(); }
  size_t CountCommand(uint32 code) const {
    size_t n = 0;
    for (const cJQWinMessage& m : owner->Of(kWinMsgCommand)) n += m.p1 == code;
    return n;
  }
  static void TypeBytes(cIJQWin* w, const std::string& bytes) {
    for (char c : bytes) w->OnCharacter(uint8(c));
  }

  cJQWinCtrlMgr* ctrl = nullptr;
  cJQClipboardService* clipboard = nullptr;
  cIJQFont* font = nullptr;
  cIJQWin* main = nullptr;
  cJQRefPtr<cLogWin> owner;
};

}  // namespace nUITest
