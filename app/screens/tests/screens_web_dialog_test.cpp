// The web service's dialog on the screens' test stack with the tool's own
// dialog script: the login form's OK button and its password field (drawn as
// asterisks from the start, nothing copied), the remember-me question, the
// upload bar, the wait animation and its cancel, the text page and the
// checklist, and the module director.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "app/screens/KVTileView.h"
#include "app/screens/KVWebServiceDialog.h"
#include "app/screens/tests/ScreensTestStack.h"
#include "framework/core/JQMessageServer.h"
#include "framework/util/JQClipboardService.h"
#include "ui/controls/JQWinBtn.h"
#include "ui/controls/JQWinDlg.h"
#include "ui/controls/JQWinTextEntryIf.h"
#include "ui/controls/JQWinValueCtrlsIf.h"

using namespace nScreensTest;

namespace {

// The dialog with a clock, a remember-me setting and a question of the test's own.
class cTestWebDialog final : public cKVWebServiceDialog {
 public:
  uint32 now = 100;
  bool serviceAutoLogin = false;
  sint32 answer = sint32(kMsgBoxNo);
  std::vector<std::string> questions;
  cIJQWin* serviceTarget = nullptr;

 protected:
  uint32 Now() override { return now; }
  sint32 AskRememberMe(const cJQString& question) override {
    questions.push_back(question.StdString());
    return answer;
  }
  bool GetServiceAutoLogin() override { return serviceAutoLogin; }
  void SetServiceAutoLogin(bool on) override { serviceAutoLogin = on; }
  void SetServiceTarget(cIJQWin* window) override { serviceTarget = window; }
};

// A job-message target that records the types it gets.
class cRecordingTarget final : public cIJQMessageListener {
 public:
  bool QueryInterface(uint32, void**) override { return false; }
  uint32 AddRef() override { return ++refs; }
  uint32 Release() override { return --refs; }
  bool DoMessage(cIJQMessage* message) override {
    types.push_back(message->GetType());
    return true;
  }
  uint32 refs = 1;
  std::vector<uint32> types;
};

class cTileViewClasses : public cJQCOMDirector {
 public:
  cTileViewClasses() { RegisterClass(kCLSIDKVTileView, &KVNewTileView); }
  uint32 GetDirectorId() override { return 0x7E571300; }
};

class WebDialog : public testing::Test, protected cScreensStack {
 protected:
  void SetUp() override {
    StartScreens(640, 480);
    if (HasFatalFailure()) return;
    JQGetModuleCOMDirector()->AddSubDirector(&classes);
    UseFont(10);
    dialog = new cTestWebDialog();
  }
  void TearDown() override {
    if (dialog) dialog->CloseDialog();
    dialog.Clear();
    if (clipboard) {
      clipboard->Stop();
      framework.UnregisterService(clipboard);
      clipboard->Release();
    }
    StopScreens();
  }
  cIJQWin* Root() { return dialog->GetDialogWindow(); }
  cIJQWin* Find(uint32 id) { return Root() ? Root()->FindDescendantByID(id) : nullptr; }
  cJQRefPtr<cIJQWinTextEdit> Edit(uint32 id) {
    cJQRefPtr<cIJQWinTextEdit> edit;
    if (cIJQWin* w = Find(id)) w->QueryInterface(kIIDJQWinTextEdit, edit.AsOutVoid());
    return edit;
  }
  sint32 Bar() {
    cJQRefPtr<cIJQWinSlider> bar;
    if (cIJQWin* w = Find(kKVWebProgressBarID)) w->QueryInterface(kIIDJQWinSlider, bar.AsOutVoid());
    return bar ? bar->GetValue() : -1;
  }
  // A key pressed in the focus, routed as the window manager routes it, with its character.
  void Key(uint32 key, uint32 modifiers = 0, char character = 0) {
    cJQWinMessage down(kWinMsgKeyDown, key, modifiers, 0);
    mgr->RouteKeyEvent(&down);
    if (character) {
      cJQWinMessage c(kWinMsgCharacter, JQValueWord(uint8(character)), 0, 0);
      mgr->RouteKeyEvent(&c);
    }
    cJQWinMessage up(kWinMsgKeyUp, key, modifiers, 0);
    mgr->RouteKeyEvent(&up);
  }
  void Type(const std::string& text) {
    for (char c : text) Key(uint32(std::toupper(uint8(c))), 0, c);
  }
  void Command(uint32 code, uint32 id, JQValueWord value = 0) {
    mgr->SendMessage(Root(), kWinMsgCommand, code, id, value);
  }
  // One pass of the main loop: the framework's ticks and the queued framework messages.
  void Pass() {
    Tick();
    JQGetMessageServer()->ProcessQueued(0);
  }
  void Window(uint32 type, JQValueWord p1, JQValueWord p2) { mgr->SendMessage(Root(), type, p1, p2, 0); }
  void SendFrameworkMessage(uint32 type, bool withValue = false) {
    cJQRefPtr<cJQMessage> m(JQNewMessage());
    m->SetType(type);
    if (withValue) m->SetData0(1);
    JQGetMessageServer()->Send(m.get());
  }

  cTileViewClasses classes;
  cRecordingTarget target;  // outlives the dialog
  cJQRefPtr<cTestWebDialog> dialog;
  cJQClipboardService* clipboard = nullptr;
};

}  // namespace

TEST_F(WebDialog, TheDirectorMakesTheDialogByClassIdAtItsFourFaces) {
  cIJQCOMDirector* director = KVGetWebServiceDialogDirector();
  EXPECT_EQ(director->GetDirectorId(), kKVWebServiceDialogDirectorId);
  JQGetModuleCOMDirector()->AddSubDirector(director);
  cJQRefPtr<cIJQUnknown> made;
  ASSERT_TRUE(JQCOMInstance()->CreateObject(kCLSIDKVWebServiceDialog, kIIDJQUnknown, made.AsOutVoid()));
  for (uint32 iid : {kIIDJQWinEventHandler, kIIDKVWebServiceDialog, kIIDKVWebLoginDialog, kIIDKVWebDialogListener}) {
    cJQRefPtr<cIJQUnknown> face;
    EXPECT_TRUE(made->QueryInterface(iid, face.AsOutVoid())) << std::hex << iid;
  }
}

TEST_F(WebDialog, OKStaysDisabledUntilBothLoginFieldsHoldText) {
  ASSERT_TRUE(dialog->ShowLogin(main, "", ""));
  ASSERT_NE(Root(), nullptr);
  EXPECT_EQ(Root()->GetParent(), main);
  EXPECT_TRUE(Find(kKVWebLoginGroupID)->IsVisible());
  EXPECT_FALSE(Find(kKVWebProgressGroupID)->IsVisible());
  cIJQWin* ok = Find(kKVWebOKID);
  EXPECT_FALSE(ok->IsEnabled());
  mgr->SetFocus(Find(kKVWebNameID));
  Type("joe");
  EXPECT_FALSE(ok->IsEnabled()) << "the password is still empty";
  Key(9);  // Tab to the password field
  EXPECT_EQ(mgr->GetFocus(), Find(kKVWebPasswordID));
  Type("pw");
  EXPECT_TRUE(ok->IsEnabled());
  Key(8);
  Key(8);
  EXPECT_FALSE(ok->IsEnabled());
  Type("x");
  Key(13);
  EXPECT_EQ(dialog->GetResult(), 0u);
  EXPECT_EQ(dialog->GetName().StdString(), "joe");
  EXPECT_EQ(dialog->GetPassword().StdString(), "x");
  EXPECT_EQ(Root(), nullptr) << "closed";

  // Stored texts: OK at once, and the first key in an untouched field replaces its text.
  ASSERT_TRUE(dialog->ShowLogin(main, "ann", "stored"));
  EXPECT_TRUE(Find(kKVWebOKID)->IsEnabled());
  mgr->SetFocus(Find(kKVWebNameID));
  Type("bo");
  EXPECT_EQ(std::string(Edit(kKVWebNameID)->GetTextData(), Edit(kKVWebNameID)->GetTextLength()), "bo");
  Key(27);
  EXPECT_EQ(dialog->GetResult(), 1u) << "Escape";
}

TEST_F(WebDialog, ThePasswordIsDrawnAsAsterisksFromTheStartAndNeverCopied) {
  clipboard = new cJQClipboardService();
  clipboard->AddRef();
  framework.RegisterService(clipboard);
  ASSERT_TRUE(clipboard->Start());
  clipboard->SetText(cJQString("before"), true, 0);
  ASSERT_TRUE(dialog->ShowLogin(main, "ann", "secret"));
  auto password = Edit(kKVWebPasswordID);
  ASSERT_TRUE(password);
  EXPECT_TRUE(password->HasFlags(kTextEditPassword));
  EXPECT_FALSE(password->HasFlags(kTextEditClipboard));
  const cJQRect r = Find(kKVWebPasswordID)->GetScreenAreaRef();
  auto region = [&] {
    std::vector<uint32> out;
    for (sint32 y = r.top; y < r.bottom; ++y)
      for (sint32 x = r.left; x < r.right; ++x) out.push_back(At(x, y));
    return out;
  };
  Frame();
  const std::vector<uint32> shown = region();
  ASSERT_GT(std::count_if(shown.begin(), shown.end(), [&](uint32 p) { return p != shown.front(); }), 10)
      << "the field shows some text";
  // The same field showing six asterisks in clear.
  password->RemoveFlags(kTextEditPassword);
  password->SetText("******", 6, false);
  Frame();
  EXPECT_EQ(region(), shown);
  password->SetText("secret", 6, false);
  password->AddFlags(kTextEditPassword);
  // Selected whole and copied: the clipboard keeps what it had.
  mgr->SetFocus(Find(kKVWebPasswordID));
  password->SetSelection(0, 6);
  cJQWinMessage copy(kWinMsgKeyDown, 'C', kWinModCtrl, 0);
  Find(kKVWebPasswordID)->ProcessMessage(&copy);
  cJQString text;
  clipboard->GetText(text, 0);
  EXPECT_EQ(text.StdString(), "before");
}

TEST_F(WebDialog, SwitchingRememberMeOnAsksFirstAndKeepsTheSettingUnlessAccepted) {
  const struct {
    bool serviceBefore, checked;
    sint32 answer;
    size_t questions;
    bool serviceAfter;
  } cases[] = {
      {false, true, sint32(kMsgBoxNo), 1, false},
      {false, true, sint32(kMsgBoxYes), 1, true},
      {true, false, sint32(kMsgBoxNo), 0, false},  // switching off asks nothing
      {false, false, sint32(kMsgBoxYes), 0, false},
  };
  for (const auto& c : cases) {
    dialog->serviceAutoLogin = c.serviceBefore;
    dialog->answer = c.answer;
    dialog->questions.clear();
    ASSERT_TRUE(dialog->ShowLogin(main, "ann", "pw"));
    cJQRefPtr<cIJQWinBtn> box;
    ASSERT_TRUE(Find(kKVWebRememberID)->QueryInterface(kIIDJQWinBtn, box.AsOutVoid()));
    EXPECT_EQ(box->IsToggled(), c.serviceBefore);
    Command(kBtnNotifyToggled, kKVWebRememberID, c.checked ? 1 : 0);
    Command(kBtnNotifyClick, kKVWebOKID);
    EXPECT_EQ(dialog->questions.size(), c.questions);
    EXPECT_EQ(dialog->serviceAutoLogin, c.serviceAfter);
    EXPECT_EQ(dialog->GetResult(), 0u);
  }
}

TEST_F(WebDialog, TheUploadBarCountsBytesAndNeverGoesBack) {
  ASSERT_TRUE(dialog->ShowUpload(main, 1000));
  EXPECT_EQ(dialog->serviceTarget, Root()) << "the web service's messages come to the dialog";
  EXPECT_TRUE(Find(kKVWebProgressGroupID)->IsVisible());
  EXPECT_FALSE(Find(kKVWebOKID)->IsVisible());
  const struct {
    uint32 type;
    JQValueWord p1, p2;
    sint32 bar;
  } steps[] = {
      {kMsgKVWebJobDone, 0, 250, 25},  {kMsgKVWebJobDone, 0, 250, 50},
      {kMsgKVWebJobProgress, 1, 100, 60},  // progress is not counted into the received bytes
      {kMsgKVWebJobDone, 0, 0, 60},    // 50 computed: never backwards
      {kMsgKVWebJobDone, 1, 900, 60},  // not a counted job
      {kMsgKVWebJobDone, 0, 9000, 100},  // never past the maximum
  };
  EXPECT_EQ(Bar(), 1);
  for (const auto& s : steps) {
    Window(s.type, s.p1, s.p2);
    EXPECT_EQ(Bar(), s.bar) << s.p2;
  }
  // The upload's end: the full bar stays for about a second, then the dialog closes.
  ASSERT_TRUE(dialog->ShowUpload(main, 1000));
  Window(kMsgKVWebJobDone, 0, 500);
  dialog->SetJobTarget(&target);
  SendFrameworkMessage(kMsgKVWebUploadDone);
  EXPECT_EQ(Bar(), 100);
  Pass();
  EXPECT_NE(Root(), nullptr);
  dialog->now += 2;
  Pass();
  Pass();
  EXPECT_EQ(Root(), nullptr);
  EXPECT_EQ(dialog->GetUploadStatus(), 1u);
  EXPECT_EQ(target.types, std::vector<uint32>{kMsgKVWebUploadDone});

  // Without an expected size the bar shows 1 until the end; a computed 0 shows as 1.
  for (uint32 expected : {0u, 1000u}) {
    ASSERT_TRUE(dialog->ShowUpload(main, expected));
    Window(kMsgKVWebJobDone, 0, expected ? 1 : 500);
    EXPECT_EQ(Bar(), 1) << expected;
  }
}

TEST_F(WebDialog, TheWaitAnimationStepsByFortyThenStartsOver) {
  ASSERT_TRUE(dialog->ShowWait(main, 0));
  std::vector<sint32> bars;
  Pass();  // not a second yet
  EXPECT_EQ(Bar(), 1);
  for (int i = 0; i < 6; ++i) {
    ++dialog->now;
    Pass();
    bars.push_back(Bar());
  }
  EXPECT_EQ(bars, (std::vector<sint32>{40, 80, 100, 0, 40, 80}));
  // The waited-for job ends: closed, and the animation lets go.
  SendFrameworkMessage(kMsgKVWebWaitDone);
  EXPECT_EQ(Root(), nullptr);
  EXPECT_EQ(dialog->GetWaitStatus(), 2u);
  ++dialog->now;
  Pass();
  Pass();
  EXPECT_EQ(JQGetMessageServer()->GetQueueSize(), 0u);
}

// Two keys in one frame while the login form runs modal: the first one that
// ends the form decides, and a quick Enter behind an Escape does not turn the
// cancelled form into a login.
TEST_F(WebDialog, OnlyTheFirstKeyThatEndsAModalLoginCounts) {
  struct sCase {
    uint32 first, second, result;
  };
  for (const sCase& c : {sCase{27, 13, 1}, sCase{13, 27, 0}}) {
    SCOPED_TRACE(testing::Message() << c.first << " then " << c.second);
    ASSERT_TRUE(dialog->ShowLogin(main, "ann", "stored"));
    ASSERT_TRUE(Find(kKVWebOKID)->IsEnabled());
    Push(nJQWin::WM_KEYDOWN, c.first, 1);
    Push(nJQWin::WM_KEYDOWN, c.second, 1);
    EXPECT_TRUE(dialog->RunModal());
    EXPECT_EQ(dialog->GetResult(), c.result);
    EXPECT_EQ(Root(), nullptr) << "closed";
  }
}

TEST_F(WebDialog, EscapeDuringAWaitPostsTheCancelOnceAndNothingAfter) {
  ASSERT_TRUE(dialog->ShowWait(main, 4096));
  dialog->SetJobTarget(&target);
  mgr->SetFocus(Root());
  Key(27);
  EXPECT_EQ(Root(), nullptr);
  Pass();
  EXPECT_EQ(target.types, std::vector<uint32>{kMsgKVWebWaitCancel});
  EXPECT_EQ(dialog->GetJobTarget(), nullptr);
  // A job-done arriving later reaches no target, and the animation stays stopped.
  cJQWinMessage done(kMsgKVWebJobDone, 0, 10, 0);
  dialog->HandleMessage(nullptr, &done);
  for (int i = 0; i < 3; ++i) {
    ++dialog->now;
    Pass();
  }
  EXPECT_EQ(target.types, std::vector<uint32>{kMsgKVWebWaitCancel});
  EXPECT_EQ(target.refs, 1u);
}

TEST_F(WebDialog, TheTextPageAndTheChecklist) {
  ASSERT_TRUE(dialog->ShowText(main, "Terms of use."));
  sint32 first = -1, last = -1;
  dialog->GetScrollRange(&first, &last);
  EXPECT_EQ(first, 0);
  EXPECT_EQ(last, 13);
  EXPECT_FALSE(dialog->SetScrollRange(5, 2));
  EXPECT_TRUE(Find(kKVWebTextGroupID)->IsVisible());
  EXPECT_FALSE(Find(kKVWebLoginGroupID)->IsVisible());
  auto field = Edit(kKVWebTextFieldID);
  EXPECT_EQ(std::string(field->GetTextData(), field->GetTextLength()), "Terms of use.");
  EXPECT_EQ(field->GetMaxText(), 256);
  Command(kBtnNotifyClick, kKVWebOKID);
  EXPECT_EQ(dialog->GetResult(), 0u);

  tKVChecklist items{{"Brick floor", 1}, {"Stone wall", 0}};
  ASSERT_TRUE(dialog->ShowChecklist(main, &items));
  cJQRefPtr<cIKVTileView> list;
  ASSERT_TRUE(Find(kKVWebChecklistID)->QueryInterface(kIIDKVTileView, list.AsOutVoid()));
  ASSERT_EQ(list->GetItemCount(), 2);
  cJQString name;
  ASSERT_TRUE(list->GetCellText(1, 1, name));
  EXPECT_EQ(name.StdString(), "Stone wall");
  // Choosing a row changes its check; Enter accepts.
  Command(kMsgTileViewItemLeftPress, kKVWebChecklistID, 1);
  Command(kMsgTileViewItemLeftPress, kKVWebChecklistID, 0);
  EXPECT_TRUE(dialog->ReadChecklist());
  EXPECT_EQ(items, (tKVChecklist{{"Brick floor", 0}, {"Stone wall", 1}}));
  mgr->SetFocus(Root());
  Key(13);
  EXPECT_EQ(dialog->GetChecklistResult(), 0u);
  EXPECT_EQ(Root(), nullptr);
}

// The checklist driven by its rows' presses and real keys against its rules
// over seeded sequences: a press on a row turns its check over (again on a row already chosen), the arrow keys,
// Home and End only move the choice, Enter and OK accept (0), Escape and cancel
// refuse (1); the checks read back into the map after the dialog has gone.
TEST_F(WebDialog, TheChecklistFollowsClicksAndKeysAndReadsBackAfterItCloses) {
  constexpr uint32 kUp = 0x26, kDown = 0x28, kHome = 0x24, kEnd = 0x23;
  enum eStep { kClick, kKeyUp, kKeyDown, kKeyHome, kKeyEnd, kStepCount };
  enum eEnd { kEnter, kEscape, kOK, kCancelButton, kEndCount };
  const std::vector<std::string> names{"Brick floor", "Grass", "Marble", "Stone wall"};
  for (uint32 seed = 1; seed <= 12; ++seed) {
    SCOPED_TRACE(seed);
    std::mt19937 random(seed);
    tKVChecklist items;
    std::vector<uint8> checks;
    for (const std::string& name : names) {
      checks.push_back(uint8(random() % 2));
      items[name] = checks.back();
    }
    ASSERT_TRUE(dialog->ShowChecklist(main, &items));
    cJQRefPtr<cIKVTileView> list;
    ASSERT_TRUE(Find(kKVWebChecklistID)->QueryInterface(kIIDKVTileView, list.AsOutVoid()));
    ASSERT_EQ(list->GetItemCount(), sint32(names.size()));
    Root()->Show();  // as the modal loop shows it
    sint32 selected = -1;
    for (int step = 0; step < 16; ++step) {
      const auto kind = eStep(random() % kStepCount);
      const sint32 last = sint32(names.size()) - 1;
      if (kind == kClick) {
        const sint32 row = sint32(random() % names.size());
        // A row's press as the row reports it to its list.
        mgr->SendMessage(list->GetWindow(), kMsgTileItemNotify, kTileItemLeftPress, JQValueWord(row), 0);
        selected = row;
        checks[size_t(row)] ^= 1;
      } else {
        mgr->SetFocus(list->GetWindow());
        const uint32 key = kind == kKeyUp ? kUp : kind == kKeyDown ? kDown : kind == kKeyHome ? kHome : kEnd;
        Key(key);
        if (kind == kKeyUp && selected > 0) --selected;
        if (kind == kKeyDown && selected >= 0 && selected < last) ++selected;  // nothing chosen: stays
        if (kind == kKeyHome) selected = 0;
        if (kind == kKeyEnd) selected = last;
      }
      Deliver();
      Pass();
      Deliver();
      ASSERT_EQ(list->GetSelected(), selected) << "step " << step;
      for (sint32 row = 0; row <= last; ++row) {
        uint32 on = 9;
        ASSERT_TRUE(list->GetCellData(row, 0, &on));
        EXPECT_EQ(on, checks[size_t(row)]) << "step " << step << " row " << row;
      }
    }
    const auto end = eEnd(random() % kEndCount);
    if (end == kEnter || end == kEscape) {
      mgr->SetFocus(list->GetWindow());
      Key(end == kEnter ? 13 : 27);
    } else {
      Command(kBtnNotifyClick, end == kOK ? kKVWebOKID : kKVWebCancelID);
    }
    Pass();
    EXPECT_EQ(Root(), nullptr);
    EXPECT_EQ(dialog->GetChecklistResult(), end == kEnter || end == kOK ? 0u : 1u);
    EXPECT_TRUE(dialog->ReadChecklist());
    for (size_t k = 0; k < names.size(); ++k) EXPECT_EQ(items[names[k]], checks[k]) << names[k];
  }
}

TEST_F(WebDialog, ModesFailWithoutTheirControlsAndLeaveNothingOnScreen) {
  // A dialog script of the right id but without the mode controls, searched first.
  Package("Game/Res/UI/Override.package",
          {{{kUIScriptType, kUIScriptGroup, kKVWebDialogScript, 0},
            "<LEGACY clsid=JQWinGen id=0x1000 area=\"(0,0,200,100)\"><children>"
            "<LEGACY clsid=JQWinText id=0x1003 area=\"(10,10,190,30)\"></children>"}});
  const uint32 before = main->GetChildCount();
  tKVChecklist items{{"a", 1}};
  EXPECT_FALSE(dialog->ShowLogin(main, "ann", "pw"));
  EXPECT_FALSE(dialog->ShowText(main, "text"));
  EXPECT_FALSE(dialog->ShowChecklist(main, &items));
  EXPECT_FALSE(dialog->ShowUpload(main, 10));
  EXPECT_FALSE(dialog->ShowWait(main, 10));
  EXPECT_EQ(Root(), nullptr);
  EXPECT_EQ(main->GetChildCount(), before);
  EXPECT_FALSE(dialog->RunModal());
}
