// The web service's dialog on the screens' test stack with the tool's own
// dialog script: the login form's OK button and its password field (drawn as
// asterisks from the start, nothing copied), the remember-me question, the
// upload bar, the wait animation and its cancel, the text page and the
// checklist, and the module director; then the login, upload and wait modes
// against models of their rules over seeded sequences of real input and of
// the web service's messages, Escape, Enter and the close box in every mode,
// and what a mode's end leaves for the messages that come late.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <vector>

#include "app/screens/KVTileView.h"
#include "app/screens/KVWebServiceDialog.h"
#include "app/screens/tests/ScreensTestStack.h"
#include "app/screens/tests/WebDialogTestSupport.h"
#include "framework/core/JQMessageServer.h"
#include "framework/util/JQClipboardService.h"
#include "framework/util/JQLogService.h"
#include "framework/util/JQTextStream.h"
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
  uint32 secondsPerLook = 0;  // how far the clock goes on each time it is read
  bool serviceAutoLogin = false;
  sint32 answer = sint32(kMsgBoxNo);
  std::vector<std::string> questions;
  cIJQWin* serviceTarget = nullptr;

 protected:
  uint32 Now() override { return now += secondsPerLook; }
  sint32 AskRememberMe(const cJQString& question) override {
    questions.push_back(question.StdString());
    return answer;
  }
  bool GetServiceAutoLogin() override { return serviceAutoLogin; }
  void SetServiceAutoLogin(bool on) override { serviceAutoLogin = on; }
  void SetServiceTarget(cIJQWin* window) override { serviceTarget = window; }
};

using cRecordingTarget = webdialogtest::cRecordingJobTarget;

// Everything logged, at every level and in every group, while it lives.
class cLogCapture final : public cJQOTextStream {
 public:
  std::string text;
  bool Flush() override { return true; }
  bool WriteCString(const char* t) override {
    text += t;
    return true;
  }
};

class cCapturedLog {
 public:
  cCapturedLog() {
    mLog->AddRef();
    mLog->CreateStreamReporter("Capture", mOut.get());
    mLog->SetReporterGroupLevel("Capture", "AnyGroup", kJQLogAll);
    mLog->SetReporterGroupLevel("Capture", "NoGroup", kJQLogAll);
    mLog->SetLevel(kJQLogAll);
  }
  ~cCapturedLog() { Stop(); }
  // Everything logged until now.
  const std::string& Stop() {
    if (mLog) {
      mLog->Stop();
      mLog->Release();
      mLog = nullptr;
    }
    return mOut->text;
  }

 private:
  cJQLogService* mLog = new cJQLogService();
  cJQRefPtr<cLogCapture> mOut{new cLogCapture()};
};

// The references held on an object besides the caller's.
template <class T>
uint32 Refs(T* object) {
  const uint32 count = object->AddRef();
  object->Release();
  return count - 1;
}

using cTileViewClasses = webdialogtest::cTileViewClasses;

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

// The login form driven by real keys and clicks over seeded sequences against
// its rules: the first key in an untouched field replaces its text, Tab goes
// between the fields, OK (and Enter) works only while both fields hold text
// and hands both on with result 0, Escape, Cancel and the close box end it
// with result 1 and hand nothing on, and remember-me is asked about before it
// is switched on. The typed password reaches no log and stays nowhere once the
// dialog goes on to another mode.
TEST_F(WebDialog, TheLoginFormFollowsItsRulesOverSeededInput) {
  cCapturedLog log;
  JQ_LOG("WebDialogTest", kJQLogInfo, "capture on");

  enum eStep { kType, kBackspace, kTab, kRemember, kEnter, kOKButton, kEscape, kCancelButton, kCloseBox };
  const char* const kGiven[][2] = {{"", ""}, {"ann", ""}, {"", "stored"}, {"ann", "stored"}};
  for (uint32 seed = 1; seed <= 16; ++seed) {
    SCOPED_TRACE(seed);
    std::mt19937 random(seed);
    const char* givenName = kGiven[seed % 4][0];
    const char* givenPassword = kGiven[seed % 4][1];
    const bool serviceBefore = random() % 2;
    dialog->serviceAutoLogin = serviceBefore;
    dialog->answer = random() % 2 ? sint32(kMsgBoxYes) : sint32(kMsgBoxNo);
    dialog->questions.clear();
    ASSERT_TRUE(dialog->ShowLogin(main, givenName, givenPassword));
    Root()->Show();
    mgr->SetFocus(Root());  // the dialog hands the focus to the name field

    // The model.
    std::string texts[2] = {givenName, givenPassword};
    bool untouched[2] = {true, true};
    int focus = 0;  // 0 name, 1 password, -1 neither
    bool remember = serviceBefore;
    bool ok = !texts[0].empty() && !texts[1].empty();
    const uint32 fields[2] = {kKVWebNameID, kKVWebPasswordID};
    auto check = [&](int step) {
      for (int f = 0; f < 2; ++f) {
        auto edit = Edit(fields[f]);
        ASSERT_TRUE(edit);
        EXPECT_EQ(std::string(edit->GetTextData(), edit->GetTextLength()), texts[f]) << "step " << step;
      }
      if (focus >= 0) {
        EXPECT_EQ(mgr->GetFocus(), Find(fields[focus])) << "step " << step;
      } else {
        EXPECT_NE(mgr->GetFocus(), Find(fields[0])) << "step " << step;
        EXPECT_NE(mgr->GetFocus(), Find(fields[1])) << "step " << step;
      }
      EXPECT_EQ(Find(kKVWebOKID)->IsEnabled(), ok) << "step " << step;
      EXPECT_EQ(dialog->GetRememberMe(), remember) << "step " << step;
    };
    check(-1);
    // The first key in an untouched field empties it.
    auto touch = [&] {
      if (focus < 0) return false;
      if (untouched[focus]) texts[focus].clear();
      untouched[focus] = false;
      return true;
    };
    bool ended = false, accepted = false;
    for (int step = 0; step < 40 && !ended; ++step) {
      // The endings come less often than the editing.
      static const eStep kEndings[] = {kEnter, kEnter, kOKButton, kOKButton, kEnter, kEscape, kCancelButton, kCloseBox};
      const uint32 roll = random() % 40;
      const eStep kind = roll < 20 ? kType : roll < 24 ? kBackspace : roll < 30 ? kTab : roll < 32 ? kRemember
                                                                                    : kEndings[roll - 32];
      sint32 x = 0, y = 0;
      switch (kind) {
        case kType: {
          const char c = "qzjxk"[random() % 5];
          if (touch()) texts[focus] += c;
          Key(uint32(std::toupper(uint8(c))), 0, c);
          break;
        }
        case kBackspace:
          if (touch() && !texts[focus].empty()) texts[focus].pop_back();
          Key(8);
          break;
        case kTab:
          focus = focus == 0 ? 1 : 0;
          Key(9);
          break;
        case kRemember:
          ASSERT_TRUE(CentreOf(Root(), kKVWebRememberID, &x, &y));
          Click(x, y);
          Deliver();
          remember = !remember;
          break;
        case kEnter:
        case kOKButton:
          if (kind == kEnter) {
            Key(13);
          } else {
            ASSERT_TRUE(CentreOf(Root(), kKVWebOKID, &x, &y));
            Click(x, y);
            Deliver();
            // A click on a disabled button takes the focus off the fields.
            if (!ok) focus = -1;
          }
          ended = accepted = ok;  // a disabled OK does nothing else
          break;
        case kEscape:
        case kCancelButton:
        case kCloseBox:
          if (kind == kEscape) {
            Key(27);
          } else if (kind == kCancelButton) {
            ASSERT_TRUE(CentreOf(Root(), kKVWebCancelID, &x, &y));
            Click(x, y);
            Deliver();
          } else {
            Command(kKVWebCancelCommand, 0);
          }
          ended = true;
          break;
        default: break;
      }
      ok = !texts[0].empty() && !texts[1].empty();
      if (!ended) check(step);
    }
    if (!ended) Key(27);
    EXPECT_EQ(Root(), nullptr) << "closed";
    bool serviceAfter = serviceBefore;
    size_t questions = 0;
    if (accepted && remember != serviceBefore) {
      questions = remember ? 1 : 0;
      if (!remember || dialog->answer == sint32(kMsgBoxYes)) serviceAfter = remember;
    }
    EXPECT_EQ(dialog->GetResult(), accepted ? 0u : 1u);
    EXPECT_EQ(dialog->GetName().StdString(), accepted ? texts[0] : std::string(givenName));
    EXPECT_EQ(dialog->GetPassword().StdString(), accepted ? texts[1] : std::string(givenPassword));
    EXPECT_EQ(dialog->questions.size(), questions);
    EXPECT_EQ(dialog->serviceAutoLogin, serviceAfter);
    // Another mode of the same dialog keeps no password.
    ASSERT_TRUE(dialog->ShowText(main, "Terms of use."));
    EXPECT_TRUE(dialog->GetPassword().IsEmpty());
    dialog->CloseDialog();
  }
  // A password of its own, typed and handed on, then an upload on the same dialog.
  ASSERT_TRUE(dialog->ShowLogin(main, "", ""));
  Root()->Show();
  mgr->SetFocus(Root());
  Type("ann");
  Key(9);
  Type("zqxjsecret");
  Key(13);
  EXPECT_EQ(dialog->GetResult(), 0u);
  EXPECT_EQ(dialog->GetPassword().StdString(), "zqxjsecret");
  ASSERT_TRUE(dialog->ShowUpload(main, 10));
  EXPECT_TRUE(dialog->GetPassword().IsEmpty());
  EXPECT_EQ(dialog->GetName().StdString(), "ann");
  dialog->CloseDialog();
  const std::string& logged = log.Stop();
  ASSERT_NE(logged.find("capture on"), std::string::npos) << "the log was captured";
  EXPECT_EQ(logged.find("secret"), std::string::npos) << logged;
}

// The upload driven over seeded sequences of the web service's window
// messages (posted to the dialog window as the service posts them) and the
// user's cancel, against its rules: a counted job-done (status 0) adds its
// bytes, a progress (status 1) shows the bytes plus its own, the bar reads
// received / expected x maximum in 64 bits, never goes back, never passes the
// maximum and shows at least 1, and without an expected size stays at 1; a
// cancel request with a value sends one cancel; Escape and the close box post
// one cancel and let the job go. Once the upload has ended no late message
// changes its outcome or reaches the caller, and the dialog is let go.
TEST_F(WebDialog, TheUploadFollowsItsRulesOverSeededMessages) {
  const uint32 kExpected[] = {0, 1, 1000, 4096, 0x80000000u, 0xFFFFFFFFu};
  enum eEnd { kEscape, kCloseBox, kEnded, kDone, kEndCount };
  for (uint32 seed = 1; seed <= 18; ++seed) {
    SCOPED_TRACE(seed);
    std::mt19937 random(seed);
    const uint32 expected = kExpected[seed % 6];
    ASSERT_TRUE(dialog->ShowUpload(main, expected));
    dialog->SetJobTarget(&target);
    target.types.clear();
    cIJQWin* const window = Root();
    EXPECT_EQ(dialog->serviceTarget, window);
    EXPECT_TRUE(Find(kKVWebProgressGroupID)->IsVisible());
    EXPECT_TRUE(Find(kKVWebDetailID)->IsVisible());
    for (uint32 id : {kKVWebOKID, kKVWebCancelID, kKVWebExtraButtonID, kKVWebLoginGroupID, kKVWebTextGroupID,
                      kKVWebChecklistGroupID})
      EXPECT_FALSE(Find(id)->IsVisible()) << std::hex << id;

    // The model.
    uint64 received = 0;
    sint32 bar = 1;
    std::vector<uint32> sent;
    auto show = [&](uint64 bytes) {
      if (expected == 0) return;
      const uint64 computed = std::min<uint64>(100, bytes * 100 / expected);
      bar = std::max<sint32>(1, std::min<sint32>(100, std::max<sint32>(bar, sint32(computed))));
    };
    auto bytes = [&]() -> uint32 {
      switch (random() % 4) {
        case 0: return uint32(random() % 2000);
        case 1: return uint32(random());  // up to 2^32 - 1: the sum passes 2^32
        case 2: return expected / 4;
        default: return 0;
      }
    };
    Root()->Show();
    EXPECT_EQ(Bar(), 1);
    for (int step = 0; step < 14; ++step) {
      switch (random() % 4) {
        case 0:
        case 1: {
          static const uint32 kStatuses[] = {0, 0, 0, 7, 8};  // mostly done, else failed or cancelled
          const uint32 status = kStatuses[random() % 5];
          const uint32 n = bytes();
          mgr->PostMessage(window, kMsgKVWebJobDone, status, n, 0);
          Deliver();
          if (status == 0) {
            received += n;
            show(received);
          }
          break;
        }
        case 2: {
          const uint32 status = random() % 3 ? 1 : 0;
          const uint32 n = bytes();
          mgr->PostMessage(window, kMsgKVWebJobProgress, status, n, 0);
          Deliver();
          if (status == 1) show(received + n);
          break;
        }
        default: {
          const bool value = random() % 2;
          SendFrameworkMessage(kMsgKVWebCancelRequest, value);
          if (value) sent.push_back(kMsgKVWebUploadCancel);
          break;
        }
      }
      ASSERT_EQ(Bar(), bar) << "step " << step << " received " << received;
      ASSERT_EQ(target.types, sent) << "step " << step;
    }

    const auto end = eEnd(random() % kEndCount);
    uint32 status = 3;
    if (end == kEscape || end == kCloseBox) {
      if (end == kEscape) {
        mgr->SetFocus(Root());
        Key(27);
      } else {
        Command(kKVWebCancelCommand, 0);
      }
      sent.push_back(kMsgKVWebUploadCancel);
      EXPECT_EQ(dialog->GetJobTarget(), nullptr) << "the job is let go";
    } else if (end == kEnded) {
      SendFrameworkMessage(kMsgKVWebUploadEnded);
      status = 2;
    } else {
      // A bar not yet full is filled and stays for about a second; then the
      // end goes on to the caller.
      SendFrameworkMessage(kMsgKVWebUploadDone);
      if (bar < 100) {
        EXPECT_EQ(Bar(), 100);
        Pass();
        EXPECT_NE(Root(), nullptr);
        dialog->now += 2;
        Pass();
      }
      Pass();
      sent.push_back(kMsgKVWebUploadDone);
      status = 1;
    }
    Pass();
    EXPECT_EQ(Root(), nullptr) << "closed";
    EXPECT_EQ(dialog->serviceTarget, nullptr);
    EXPECT_EQ(dialog->GetUploadStatus(), status);
    EXPECT_EQ(target.types, sent);
    EXPECT_EQ(Refs(dialog.get()), 1u) << "ended: nothing holds the dialog but its caller";

    // Late: the service's messages for the gone window, the ends, a cancel request.
    mgr->PostMessage(window, kMsgKVWebJobDone, 0, 100, 0);
    Deliver();
    for (uint32 type : {kMsgKVWebUploadEnded, kMsgKVWebUploadDone, kMsgKVWebCancelRequest})
      SendFrameworkMessage(type, true);
    for (int i = 0; i < 3; ++i) {
      dialog->now += 2;
      Pass();
    }
    EXPECT_EQ(dialog->GetUploadStatus(), status) << "end " << end;
    EXPECT_EQ(target.types, sent);
    EXPECT_EQ(Refs(dialog.get()), 1u) << "nothing holds the dialog but its caller";
    dialog->now = 100;
  }
  dialog->SetJobTarget(nullptr);
  EXPECT_EQ(target.refs, 1u);
}

// The wait driven over seeded passes of the main loop, job-done messages of
// the web service and the user's cancel, against its rules: the bar steps
// once a second (the start and 0 become 40, a position below the end grows
// by 40, the end becomes 0), a counted job-done tells the caller the job is
// done, Escape and the close box post one cancel and stop the animation, the
// caller's done closes it. Nothing late changes the outcome or reaches the
// caller, the animation lets go and so does the message server.
TEST_F(WebDialog, TheWaitFollowsItsRulesOverSeededPasses) {
  enum eEnd { kEscape, kCloseBox, kDone, kEndCount };
  for (uint32 seed = 1; seed <= 12; ++seed) {
    SCOPED_TRACE(seed);
    std::mt19937 random(seed);
    dialog->now = 100;
    ASSERT_TRUE(dialog->ShowWait(main, uint32(random() % 100000)));
    dialog->SetJobTarget(&target);
    target.types.clear();
    cIJQWin* const window = Root();
    EXPECT_TRUE(Find(kKVWebProgressGroupID)->IsVisible());
    EXPECT_FALSE(Find(kKVWebOKID)->IsVisible());

    // The model.
    sint32 bar = 1;
    uint32 stamp = dialog->now;
    std::vector<uint32> sent;
    auto pass = [&] {
      Pass();
      if (dialog->now >= stamp + 1) {
        stamp = dialog->now;
        bar = bar <= 1 ? 40 : bar < 100 ? std::min(100, bar + 40) : 0;
      }
    };
    Root()->Show();
    for (int step = 0; step < 16; ++step) {
      if (random() % 3) {
        static const uint32 kSeconds[] = {0, 1, 1, 2};
        dialog->now += kSeconds[random() % 4];
      } else {
        const uint32 status = random() % 3 ? 0 : 6;
        mgr->PostMessage(window, kMsgKVWebJobDone, status, random() % 5000, 0);
        Deliver();
        if (status == 0) sent.push_back(kMsgKVWebWaitDone);
      }
      pass();
      ASSERT_EQ(Bar(), bar) << "step " << step;
      ASSERT_EQ(target.types, sent) << "step " << step;
    }

    const auto end = eEnd(random() % kEndCount);
    uint32 status = 2;
    if (end == kDone) {
      SendFrameworkMessage(kMsgKVWebWaitDone);
    } else {
      if (end == kEscape) {
        mgr->SetFocus(Root());
        Key(27);
      } else {
        Command(kKVWebCancelCommand, 0);
      }
      sent.push_back(kMsgKVWebWaitCancel);
      status = 3;
    }
    EXPECT_EQ(Root(), nullptr) << "closed";
    const sint32 shown = dialog->GetProgress();
    for (int i = 0; i < 3; ++i) {
      ++dialog->now;
      Pass();
    }
    EXPECT_EQ(dialog->GetProgress(), shown) << "the animation stopped";
    EXPECT_EQ(dialog->GetWaitStatus(), status);
    EXPECT_EQ(target.types, sent);
    EXPECT_EQ(Refs(dialog.get()), 1u) << "ended: nothing holds the dialog but its caller";

    // Late: a job-done for the gone window, the caller's done.
    mgr->PostMessage(window, kMsgKVWebJobDone, 0, 100, 0);
    Deliver();
    SendFrameworkMessage(kMsgKVWebWaitDone);
    for (int i = 0; i < 3; ++i) {
      ++dialog->now;
      Pass();
    }
    EXPECT_EQ(dialog->GetWaitStatus(), status) << "end " << end;
    EXPECT_EQ(target.types, sent);
    EXPECT_EQ(JQGetMessageServer()->GetQueueSize(), 0u);
    EXPECT_EQ(Refs(dialog.get()), 1u) << "nothing holds the dialog but its caller";
  }
  dialog->SetJobTarget(nullptr);
  EXPECT_EQ(target.refs, 1u);
}

// Escape, Enter and the close box in each mode, on a dialog whose previous
// login was accepted: each mode's outcome is its own. Escape and the close
// box end every mode (the text page keeps the selection as its scroll range;
// the upload and the wait post one cancel); Enter ends the login and the
// checklist only.
TEST_F(WebDialog, EscapeEnterAndTheCloseBoxInEachMode) {
  enum eKey { kEscape, kEnter, kCloseBox };
  const struct {
    uint32 mode;
    eKey key;
    bool closes;
    uint32 result;  // the mode's outcome: the result, the checklist's flag, the upload or wait status
    uint32 posted;  // to the job target, 0 for nothing
  } cases[] = {
      {kKVWebModeLogin, kEscape, true, 1, 0},       {kKVWebModeLogin, kEnter, true, 0, 0},
      {kKVWebModeLogin, kCloseBox, true, 1, 0},     {kKVWebModeText, kEscape, true, 2, 0},
      {kKVWebModeText, kEnter, false, 2, 0},        {kKVWebModeText, kCloseBox, true, 2, 0},
      {kKVWebModeChecklist, kEscape, true, 1, 0},   {kKVWebModeChecklist, kEnter, true, 0, 0},
      {kKVWebModeChecklist, kCloseBox, true, 1, 0}, {kKVWebModeUpload, kEscape, true, 3, kMsgKVWebUploadCancel},
      {kKVWebModeUpload, kEnter, false, 3, 0},      {kKVWebModeUpload, kCloseBox, true, 3, kMsgKVWebUploadCancel},
      {kKVWebModeWait, kEscape, true, 3, kMsgKVWebWaitCancel},
      {kKVWebModeWait, kEnter, false, 3, 0},
      {kKVWebModeWait, kCloseBox, true, 3, kMsgKVWebWaitCancel},
  };
  tKVChecklist items{{"Brick floor", 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "mode " << c.mode << " key " << c.key);
    ASSERT_TRUE(dialog->ShowLogin(main, "ann", "pw"));
    Command(kBtnNotifyClick, kKVWebOKID);
    ASSERT_EQ(dialog->GetResult(), 0u);
    target.types.clear();
    bool shown = false;
    switch (c.mode) {
      case kKVWebModeLogin: shown = dialog->ShowLogin(main, "ann", "pw"); break;
      case kKVWebModeText: shown = dialog->ShowText(main, "Terms of use."); break;
      case kKVWebModeChecklist: shown = dialog->ShowChecklist(main, &items); break;
      case kKVWebModeUpload: shown = dialog->ShowUpload(main, 1000); break;
      default: shown = dialog->ShowWait(main, 1000); break;
    }
    ASSERT_TRUE(shown);
    dialog->SetJobTarget(&target);
    Root()->Show();
    mgr->SetFocus(Root());
    if (c.mode == kKVWebModeText) Edit(kKVWebTextFieldID)->SetSelection(2, 7);
    if (c.key == kCloseBox)
      Command(kKVWebCancelCommand, 0);
    else
      Key(c.key == kEscape ? 27 : 13);
    Pass();
    EXPECT_EQ(Root() == nullptr, c.closes);
    const uint32 outcome = c.mode == kKVWebModeChecklist ? dialog->GetChecklistResult()
                           : c.mode == kKVWebModeUpload  ? dialog->GetUploadStatus()
                           : c.mode == kKVWebModeWait    ? dialog->GetWaitStatus()
                                                         : dialog->GetResult();
    EXPECT_EQ(outcome, c.result);
    EXPECT_EQ(target.types, c.posted ? std::vector<uint32>{c.posted} : std::vector<uint32>{});
    if (c.mode == kKVWebModeText && c.closes) {
      sint32 first = -1, last = -1;
      dialog->GetScrollRange(&first, &last);
      EXPECT_EQ(first, 2);
      EXPECT_EQ(last, 7);
    }
    dialog->CloseDialog();
    Pass();
  }
  dialog->SetJobTarget(nullptr);
}

// The upload and the wait run modally until their job ends them or the user
// cancels: the loop lets go, the caller reads the outcome, and a late end
// after a cancel changes nothing.
TEST_F(WebDialog, TheUploadAndTheWaitRunModalUntilTheJobOrTheUserEndsThem) {
  const struct {
    uint32 mode;
    bool escape;
    uint32 status;
    uint32 posted;
  } cases[] = {
      {kKVWebModeUpload, false, 1, kMsgKVWebUploadDone},
      {kKVWebModeUpload, true, 3, kMsgKVWebUploadCancel},
      {kKVWebModeWait, false, 2, kMsgKVWebWaitDone},  // the job-done, passed on
      {kKVWebModeWait, true, 3, kMsgKVWebWaitCancel},
  };
  dialog->secondsPerLook = 1;
  // The modal loop's idle passes deliver the framework's messages, as in the program.
  ASSERT_TRUE(server->Start());
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "mode " << c.mode << " escape " << c.escape);
    const bool upload = c.mode == kKVWebModeUpload;
    ASSERT_TRUE(upload ? dialog->ShowUpload(main, 1000) : dialog->ShowWait(main, 1000));
    dialog->SetJobTarget(&target);
    target.types.clear();
    cIJQWin* const window = Root();
    if (c.escape) {
      Push(nJQWin::WM_KEYDOWN, 27, 1);
    } else {
      // The web service's job-done for the window, then the job's own end.
      mgr->PostMessage(window, kMsgKVWebJobDone, 0, 400, 0);
      cJQRefPtr<cJQMessage> end(JQNewMessage());
      end->SetType(upload ? kMsgKVWebUploadDone : kMsgKVWebWaitDone);
      JQGetMessageServer()->Post(end.get(), false);
    }
    EXPECT_TRUE(dialog->RunModal());
    EXPECT_EQ(Root(), nullptr);
    EXPECT_EQ(upload ? dialog->GetUploadStatus() : dialog->GetWaitStatus(), c.status);
    SendFrameworkMessage(upload ? kMsgKVWebUploadEnded : kMsgKVWebWaitDone);
    for (int i = 0; i < 3; ++i) Pass();
    EXPECT_EQ(upload ? dialog->GetUploadStatus() : dialog->GetWaitStatus(), c.status) << "late";
    EXPECT_EQ(target.types, c.posted ? std::vector<uint32>{c.posted} : std::vector<uint32>{});
    EXPECT_EQ(Refs(dialog.get()), 1u);
    EXPECT_EQ(JQGetMessageServer()->GetQueueSize(), 0u);
  }
  server->Stop();
  dialog->SetJobTarget(nullptr);
}

// A mode started on the dialog right after another (in the same pass of the
// main loop) is driven by its own messages only: the previous wait's
// animation and the previous upload's full-bar countdown, still queued for
// the dialog, end with their mode.
TEST_F(WebDialog, AModeStartedRightAfterAnotherIsDrivenByItsOwnMessagesOnly) {
  // The wait ends by its job and the next wait starts at once.
  ASSERT_TRUE(dialog->ShowWait(main, 0));
  Pass();
  SendFrameworkMessage(kMsgKVWebWaitDone);
  ASSERT_EQ(Root(), nullptr);
  ASSERT_TRUE(dialog->ShowWait(main, 0));
  std::vector<sint32> bars;
  for (int i = 0; i < 5; ++i) {
    ++dialog->now;
    Pass();
    bars.push_back(Bar());
  }
  EXPECT_EQ(bars, (std::vector<sint32>{40, 80, 100, 0, 40})) << "one step a second";
  dialog->CloseDialog();
  Pass();

  // The upload's end fills the bar; the caller closes it and starts the next upload.
  ASSERT_TRUE(dialog->ShowUpload(main, 1000));
  dialog->SetJobTarget(&target);
  target.types.clear();
  SendFrameworkMessage(kMsgKVWebUploadDone);
  EXPECT_EQ(Bar(), 100);
  dialog->CloseDialog();
  ASSERT_TRUE(dialog->ShowUpload(main, 1000));
  for (int i = 0; i < 3; ++i) {
    dialog->now += 2;
    Pass();
  }
  EXPECT_NE(Root(), nullptr) << "the second upload still runs";
  EXPECT_EQ(Bar(), 1);
  EXPECT_EQ(dialog->GetUploadStatus(), 3u);
  EXPECT_TRUE(target.types.empty());
  EXPECT_EQ(JQGetMessageServer()->GetQueueSize(), 0u);
  dialog->CloseDialog();
  dialog->SetJobTarget(nullptr);
}

// A modal upload whose window goes while it runs (its screen is taken down)
// has failed: the loop answers so, and a late end of its job does not turn it
// into a finished upload.
TEST_F(WebDialog, AnUploadWhoseWindowWentStaysFailed) {
  ASSERT_TRUE(server->Start());
  dialog->secondsPerLook = 1;
  ASSERT_TRUE(dialog->ShowUpload(main, 1000));
  dialog->SetJobTarget(&target);
  target.types.clear();
  // The caller's job is asked to cancel, and its screen takes the dialog's window down meanwhile.
  cIJQWin* const window = Root();
  target.onMessage = [&](uint32) { window->Destroy(); };
  SendFrameworkMessage(kMsgKVWebCancelRequest, true);
  target.onMessage = nullptr;
  ASSERT_EQ(target.types, std::vector<uint32>{kMsgKVWebUploadCancel});
  EXPECT_FALSE(dialog->RunModal());
  EXPECT_EQ(dialog->GetUploadStatus(), 3u);
  SendFrameworkMessage(kMsgKVWebUploadDone);
  for (int i = 0; i < 4; ++i) Pass();
  EXPECT_EQ(dialog->GetUploadStatus(), 3u) << "still failed";
  EXPECT_EQ(target.types, std::vector<uint32>{kMsgKVWebUploadCancel});
  server->Stop();
  dialog->SetJobTarget(nullptr);
}
