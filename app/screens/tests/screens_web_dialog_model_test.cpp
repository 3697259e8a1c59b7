// The web service's dialog as one state machine across its modes, driven by
// seeded sequences of the caller's requests (a mode started while another
// still runs, the caller closing a running transfer), the user's Escape,
// Enter, OK and close box, the web service's window messages and the job's
// framework messages, with passes of the main loop between them. After each
// step a model written from the dialog's rules says what is on screen
// (the window, each group and button, OK's state, the bar), each mode's
// outcome (the result, the checklist's flag, the upload and wait status),
// what the caller's job got and whom the web service reports to.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "app/screens/KVTileView.h"
#include "app/screens/KVWebServiceDialog.h"
#include "app/screens/tests/ScreensTestStack.h"
#include "app/screens/tests/WebDialogTestSupport.h"
#include "framework/core/JQMessageServer.h"
#include "ui/controls/JQWinBtn.h"
#include "ui/controls/JQWinDlg.h"
#include "ui/controls/JQWinTextEntryIf.h"
#include "ui/controls/JQWinValueCtrlsIf.h"

using namespace nScreensTest;

namespace {

// The dialog with a clock, a remember-me setting and a web-service target of the test's own.
class cModelWebDialog final : public cKVWebServiceDialog {
 public:
  uint32 now = 100;
  cIJQWin* serviceTarget = nullptr;

 protected:
  uint32 Now() override { return now; }
  sint32 AskRememberMe(const cJQString&) override { return sint32(kMsgBoxNo); }
  bool GetServiceAutoLogin() override { return false; }
  void SetServiceAutoLogin(bool) override {}
  void SetServiceTarget(cIJQWin* window) override { serviceTarget = window; }
};

using cModelJobTarget = webdialogtest::cRecordingJobTarget;

using cModelTileClasses = webdialogtest::cTileViewClasses;

// What the dialog should be, from its rules.
struct sDialogModel {
  bool open = false;
  uint32 mode = kKVWebModeNone;
  bool okEnabled = false;
  uint32 result = 2, checklist = 2, upload = 3, wait = 3;
  sint32 bar = 0;
  uint64 received = 0;
  uint32 tickStamp = 0;
  bool ticking = false;
  bool hasJobTarget = false;
  // The upload's end, reposted to the dialog: the stamps of the copies in flight.
  std::vector<std::optional<uint32>> doneInFlight;
  // What the caller's job got, and what was posted to it for the next pass.
  std::vector<uint32> sent, queued;
};

class WebDialogModel : public testing::Test, protected cScreensStack {
 protected:
  void SetUp() override {
    StartScreens(640, 480);
    if (HasFatalFailure()) return;
    JQGetModuleCOMDirector()->AddSubDirector(&classes);
    UseFont(10);
    dialog = new cModelWebDialog();
  }
  void TearDown() override {
    if (dialog) {
      dialog->CloseDialog();
      dialog->SetJobTarget(nullptr);
    }
    dialog.Clear();
    StopScreens();
  }
  cIJQWin* Root() { return dialog->GetDialogWindow(); }
  cIJQWin* Find(uint32 id) { return Root() ? Root()->FindDescendantByID(id) : nullptr; }
  sint32 Bar() {
    cJQRefPtr<cIJQWinSlider> bar;
    if (cIJQWin* w = Find(kKVWebProgressBarID)) w->QueryInterface(kIIDJQWinSlider, bar.AsOutVoid());
    return bar ? bar->GetValue() : -1;
  }
  void Key(uint32 key) {
    mgr->SetFocus(Root());
    cJQWinMessage down(kWinMsgKeyDown, key, 0, 0);
    mgr->RouteKeyEvent(&down);
    cJQWinMessage up(kWinMsgKeyUp, key, 0, 0);
    mgr->RouteKeyEvent(&up);
  }
  void Command(uint32 code, uint32 id) { mgr->SendMessage(Root(), kWinMsgCommand, code, id, 0); }
  void Framework(uint32 type, bool withValue = false) {
    cJQRefPtr<cJQMessage> m(JQNewMessage());
    m->SetType(type);
    if (withValue) m->SetData0(1);
    JQGetMessageServer()->Send(m.get());
  }
  void Pass() {
    Tick();
    JQGetMessageServer()->ProcessQueued(0);
  }

  cModelTileClasses classes;
  cModelJobTarget target;  // outlives the dialog
  cJQRefPtr<cModelWebDialog> dialog;
};

}  // namespace

TEST_F(WebDialogModel, EveryModeFollowsTheModelOverSeededRequestsInputAndJobMessages) {
  enum eStep {
    kShow, kEscape, kCloseBox, kEnter, kOK, kJobDone, kJobFailed, kProgress, kUploadDone, kUploadEnded,
    kWaitDone, kWaitEnded, kCancelRequest, kCallerClose, kSecond
  };
  constexpr uint32 kExpected = 1000;  // bytes; the bar's maximum is 100
  tKVChecklist items{{"Brick floor", 1}, {"Oak wall", 0}};
  for (uint32 seed = 1; seed <= 60; ++seed) {
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    std::mt19937 random(seed);
    // A dialog of its own for each sequence, as the caller makes one by class id.
    dialog = new cModelWebDialog();
    sDialogModel m;
    target.types.clear();
    std::string trail;

    // The model's rules.
    auto close = [&] {
      m.open = false;
      m.ticking = false;
      m.doneInFlight.clear();
    };
    auto callerClose = [&] {  // CloseDialog: the state is reset whatever ran
      close();
      m.upload = 2;
      m.wait = 0;
    };
    auto show = [&](uint64 bytes) {
      const sint32 computed = sint32(std::min<uint64>(100, bytes * 100 / kExpected));
      m.bar = std::max(1, std::min(100, std::max(m.bar, computed)));
    };
    auto uploadDone = [&](std::optional<uint32> stamp) {
      if (!m.open || m.mode != kKVWebModeUpload) return;
      if (m.bar < 100) {
        m.bar = 100;
        m.doneInFlight.push_back(dialog->now);
      } else if (stamp && *stamp >= dialog->now) {
        m.doneInFlight.push_back(stamp);
      } else {
        close();
        if (m.hasJobTarget) m.sent.push_back(kMsgKVWebUploadDone);
        m.upload = 1;
      }
    };
    auto pass = [&] {
      Pass();
      m.sent.insert(m.sent.end(), m.queued.begin(), m.queued.end());
      m.queued.clear();
      if (m.open && m.ticking && dialog->now >= m.tickStamp + kKVWebWaitInterval) {
        m.tickStamp = dialog->now;
        m.bar = m.bar <= 1 ? kKVWebWaitStep : m.bar < 100 ? std::min(100, m.bar + kKVWebWaitStep) : 0;
      }
      std::vector<std::optional<uint32>> due;
      due.swap(m.doneInFlight);
      for (const auto& stamp : due) uploadDone(stamp);
    };
    auto start = [&](uint32 mode) {
      if (m.open) callerClose();
      m.result = 2;
      bool ok = false;
      const bool full = random() % 3 != 0;
      switch (mode) {
        case kKVWebModeLogin: ok = dialog->ShowLogin(main, "ann", full ? "pw" : ""); break;
        case kKVWebModeText: ok = dialog->ShowText(main, "Terms of use."); break;
        case kKVWebModeChecklist: ok = dialog->ShowChecklist(main, &items); break;
        case kKVWebModeUpload: ok = dialog->ShowUpload(main, kExpected); break;
        default: ok = dialog->ShowWait(main, kExpected); break;
      }
      ASSERT_TRUE(ok) << "mode " << mode;
      Root()->Show();
      dialog->SetJobTarget(&target);
      m.hasJobTarget = true;
      m.open = true;
      m.mode = mode;
      m.okEnabled = mode != kKVWebModeLogin || full;
      if (mode == kKVWebModeChecklist) m.checklist = 2;
      if (mode == kKVWebModeUpload) m.upload = 3;
      if (mode == kKVWebModeWait) {
        m.wait = 3;
        m.ticking = true;
        m.tickStamp = dialog->now;
      }
      if (mode == kKVWebModeUpload || mode == kKVWebModeWait) {
        m.bar = 1;
        m.received = 0;
      }
    };
    auto cancel = [&] {
      switch (m.mode) {
        case kKVWebModeLogin: m.result = 1; break;
        case kKVWebModeChecklist: m.checklist = 1; break;
        case kKVWebModeUpload:
        case kKVWebModeWait:
          if (m.hasJobTarget) m.queued.push_back(m.mode == kKVWebModeUpload ? kMsgKVWebUploadCancel : kMsgKVWebWaitCancel);
          m.hasJobTarget = false;
          break;
        default: break;
      }
      close();
    };
    auto check = [&](int step) {
      SCOPED_TRACE(testing::Message() << "step " << step << " after" << trail);
      ASSERT_EQ(Root() != nullptr, m.open);
      EXPECT_EQ(dialog->GetResult(), m.result);
      EXPECT_EQ(dialog->GetChecklistResult(), m.checklist);
      EXPECT_EQ(dialog->GetUploadStatus(), m.upload);
      EXPECT_EQ(dialog->GetWaitStatus(), m.wait);
      EXPECT_EQ(target.types, m.sent);
      EXPECT_EQ(dialog->GetJobTarget() != nullptr, m.hasJobTarget);
      const bool progress = m.mode == kKVWebModeUpload || m.mode == kKVWebModeWait;
      EXPECT_EQ(dialog->serviceTarget, m.open && progress ? Root() : nullptr);
      if (!m.open) return;
      EXPECT_EQ(dialog->GetMode(), m.mode);
      const struct {
        uint32 id;
        bool shown;
      } visible[] = {{kKVWebTitleID, true},
                     {kKVWebDetailID, progress},
                     {kKVWebLoginGroupID, m.mode == kKVWebModeLogin},
                     {kKVWebTextGroupID, m.mode == kKVWebModeText},
                     {kKVWebChecklistGroupID, m.mode == kKVWebModeChecklist},
                     {kKVWebProgressGroupID, progress},
                     {kKVWebOKID, !progress},
                     {kKVWebCancelID, !progress},
                     {kKVWebExtraButtonID, !progress}};
      for (const auto& v : visible) {
        cIJQWin* w = Find(v.id);
        ASSERT_NE(w, nullptr) << std::hex << v.id;
        EXPECT_EQ(w->IsVisible(), v.shown) << std::hex << v.id;
      }
      if (m.mode == kKVWebModeLogin) {
        EXPECT_EQ(Find(kKVWebOKID)->IsEnabled(), m.okEnabled);
      }
      if (progress) {
        EXPECT_EQ(Bar(), m.bar);
      }
    };

    ASSERT_NO_FATAL_FAILURE(start(1 + random() % 5));
    check(-1);
    for (int step = 0; step < 30; ++step) {
      // The endings come less often than the messages of a running job.
      static const eStep kSteps[] = {kShow,      kEscape,     kCloseBox,      kEnter,        kOK,
                                     kCallerClose, kSecond,   kUploadDone,    kUploadEnded,  kWaitDone,
                                     kWaitEnded, kCancelRequest, kJobDone,    kJobDone,      kJobDone,
                                     kJobFailed, kProgress,   kProgress,      kCancelRequest, kWaitEnded};
      const auto kind = random() % 3 ? kSteps[7 + random() % 13] : kSteps[random() % 20];
      trail += " " + std::to_string(kind);
      const bool open = m.open;
      switch (kind) {
        case kShow:
        case kSecond: ASSERT_NO_FATAL_FAILURE(start(1 + random() % 5)); break;
        case kEscape:
        case kCloseBox:
          if (!open) break;
          kind == kEscape ? Key(27) : Command(kKVWebCancelCommand, 0);
          cancel();
          break;
        case kEnter:
          if (!open) break;
          Key(13);
          if (m.mode == kKVWebModeLogin && m.okEnabled) {
            m.result = 0;
            close();
          } else if (m.mode == kKVWebModeChecklist) {
            m.checklist = 0;
            close();
          }
          break;
        case kOK:
          // A disabled or hidden button reports no click.
          if (!open || m.mode >= kKVWebModeUpload || !m.okEnabled) break;
          Command(kBtnNotifyClick, kKVWebOKID);
          if (m.mode == kKVWebModeChecklist)
            m.checklist = 0;
          else
            m.result = 0;
          close();
          break;
        case kJobDone:
        case kJobFailed:
        case kProgress: {
          if (!open) break;
          static const uint32 kBytes[] = {0, 100, 250, 999, 5000};
          const uint32 n = kBytes[random() % 5];
          const uint32 type = kind == kProgress ? kMsgKVWebJobProgress : kMsgKVWebJobDone;
          const uint32 status = kind == kProgress ? 1 : kind == kJobDone ? 0 : 7;
          mgr->PostMessage(Root(), type, status, n, 0);
          Deliver();
          if (kind == kJobDone) {
            m.received += n;
            if (m.mode == kKVWebModeUpload) show(m.received);
            if (m.mode == kKVWebModeWait && m.hasJobTarget) m.queued.push_back(kMsgKVWebWaitDone);
          } else if (kind == kProgress && m.mode == kKVWebModeUpload) {
            show(m.received + n);
          }
          break;
        }
        case kUploadDone:
          Framework(kMsgKVWebUploadDone);
          uploadDone(std::nullopt);
          break;
        case kUploadEnded:
          Framework(kMsgKVWebUploadEnded);
          if (m.open && m.mode == kKVWebModeUpload) {
            close();
            m.upload = 2;
          }
          break;
        case kWaitDone:
          Framework(kMsgKVWebWaitDone);
          if (m.open && m.mode == kKVWebModeWait) {
            close();
            m.wait = 2;
          }
          break;
        case kWaitEnded:
          // Not among the messages the wait listens for.
          Framework(kMsgKVWebWaitEnded);
          break;
        case kCancelRequest: {
          const bool value = random() % 2;
          Framework(kMsgKVWebCancelRequest, value);
          if (value && m.open && m.mode == kKVWebModeUpload && m.hasJobTarget) m.sent.push_back(kMsgKVWebUploadCancel);
          break;
        }
        case kCallerClose:
          dialog->CloseDialog();
          callerClose();
          break;
        default: break;
      }
      if (HasFatalFailure()) return;
      static const uint32 kSeconds[] = {0, 0, 1, 2};
      dialog->now += kSeconds[random() % 4];
      // Now and then several steps fall in one pass of the main loop.
      if (random() % 3) pass();
      check(step);
      if (HasFatalFailure()) return;
    }
    dialog->CloseDialog();
    Pass();
    EXPECT_EQ(JQGetMessageServer()->GetQueueSize(), 0u);
  }
  dialog->SetJobTarget(nullptr);
  EXPECT_EQ(target.refs, 1u);
}

// The caller's job starts the next mode from inside the running modal loop
// (its wait is told the job is done and goes on to an upload or back to the
// login): the wait's window goes and the web service no longer reports to it,
// the loop lets go, and the new mode stays on screen for its own loop.
TEST_F(WebDialogModel, AModeStartedFromInsideTheModalLoopOutlivesIt) {
  ASSERT_TRUE(server->Start());
  for (const uint32 next : {kKVWebModeUpload, kKVWebModeLogin}) {
    SCOPED_TRACE(testing::Message() << "next mode " << next);
    const uint32 before = main->GetChildCount();
    ASSERT_TRUE(dialog->ShowWait(main, 1000));
    dialog->SetJobTarget(&target);
    cIJQWin* const wait = Root();
    bool started = false;
    target.onMessage = [&](uint32 type) {
      if (type != kMsgKVWebWaitDone || started) return;
      started = next == kKVWebModeUpload ? dialog->ShowUpload(main, 1000) : dialog->ShowLogin(main, "ann", "pw");
    };
    mgr->PostMessage(wait, kMsgKVWebJobDone, 0, 400, 0);
    EXPECT_TRUE(dialog->RunModal());
    target.onMessage = nullptr;
    ASSERT_TRUE(started);
    ASSERT_NE(Root(), nullptr) << "the new mode is still there";
    EXPECT_NE(Root(), wait);
    EXPECT_EQ(dialog->GetMode(), next);
    EXPECT_EQ(dialog->serviceTarget, next == kKVWebModeUpload ? Root() : nullptr);
    EXPECT_EQ(main->GetChildCount(), before + 1) << "the wait's window is gone";
    // The new mode runs to its end in a loop of its own.
    if (next == kKVWebModeUpload) {
      cJQRefPtr<cJQMessage> end(JQNewMessage());
      end->SetType(kMsgKVWebUploadEnded);
      JQGetMessageServer()->Post(end.get(), false);
    } else {
      Push(nJQWin::WM_KEYDOWN, 27, 1);
    }
    EXPECT_TRUE(dialog->RunModal());
    EXPECT_EQ(Root(), nullptr);
    EXPECT_EQ(next == kKVWebModeUpload ? dialog->GetUploadStatus() : dialog->GetResult(),
              next == kKVWebModeUpload ? 2u : 1u);
    EXPECT_EQ(dialog->serviceTarget, nullptr);
    EXPECT_EQ(main->GetChildCount(), before);
  }
  server->Stop();
}
