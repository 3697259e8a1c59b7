// The main window's screen state driven through real input, as the tool's
// main loop runs it: every pass drains the input and runs the framework's
// passes, where the application's tick calls UpdateScreen (and a dialog's
// modal loop runs the same passes). Seeded sequences of clicks on the menu,
// the screens' buttons and the questions, keys, Alt+F4, close requests and
// clicks that come in the same frame are compared, after every step, with a
// small model of the tool: which screen is shown, which question is open,
// which windows are in the tree, where the focus is and what was written.
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "app/screens/KVMainWindow.h"
#include "app/screens/tests/ScreensTestStack.h"
#include "framework/core/JQSystemService.h"
#include "ui/controls/JQWinBtn.h"

using namespace nScreensTest;
using namespace nJQWin;

namespace {

// A test screen laid out by its own UI script: the screens' exit and
// back-to-menu buttons (taken by the main window's hook), "go" (asks for the
// next screen), "stay" (asks for the screen it is) and "save" (asks a
// question on the screen, as the editors ask before they drop work, and
// writes a file when it is answered "Yes").
constexpr uint32 kProbeScript = 0x7E57A001;
constexpr uint32 kProbeGoID = 0x21;
constexpr uint32 kProbeStayID = 0x22;
constexpr uint32 kProbeSaveID = 0x23;
constexpr uint32 kProbeBaseID = 0x5000;  // screen s has ID 0x5000 + s

const char kProbeText[] =
    "<LEGACY clsid=JQWinFlatRect id=0xA0 area=\"(0,0,792,566)\" fillcolor=(40,40,40)>\n"
    "<LEGACY clsid=JQWinBtn id=0x21 area=\"(20,20,120,50)\" caption=\"Go\" autosize=no>\n"
    "<LEGACY clsid=JQWinBtn id=0x22 area=\"(20,70,120,100)\" caption=\"Stay\" autosize=no>\n"
    "<LEGACY clsid=JQWinBtn id=0x23 area=\"(20,120,120,150)\" caption=\"Save\" autosize=no>\n"
    "<LEGACY clsid=JQWinBtn id=0x4E8C7F75 area=\"(20,500,120,530)\" caption=\"Menu\" autosize=no>\n"
    "<LEGACY clsid=JQWinBtn id=0x2E8C7F61 area=\"(672,500,772,530)\" caption=\"Exit\" autosize=no>\n";

sint32 GoTarget(sint32 screen) { return screen == 9 ? 2 : screen + 1; }

// What the probe screens share with the test.
struct sProbeWorld {
  int live = 0;  // probe screens not yet freed
  std::filesystem::path folder;
  int saves = 0;
};
sProbeWorld gWorld;

class cProbeScreen final : public cJQWin {
 public:
  cProbeScreen(cIKVMainWindow* main, sint32 screen) : mpMain(main), mnScreen(screen) {
    ++gWorld.live;
    SetID(kProbeBaseID + uint32(screen));
  }
  ~cProbeScreen() override { --gWorld.live; }
  bool Create() override {
    if (!cJQWin::Create()) return false;
    SetAreaRect({0, 0, 792, 566});
    return CreateWindowFromScript(kProbeScript, this, nullptr, nullptr, true);
  }
  bool OnCommand(JQValueWord p1, JQValueWord p2) override {
    if (uint32(p1) != kBtnNotifyClick) return false;
    switch (uint32(p2)) {
      case kProbeGoID:
        mpMain->RequestScreen(GoTarget(mnScreen));
        return true;
      case kProbeStayID:
        mpMain->RequestScreen(mnScreen);
        return true;
      case kProbeSaveID: {
        cJQRefPtr<cIJQWin> self(static_cast<cIJQWin*>(this));
        cJQRefPtr<cKVMessageDialog> question(new cKVMessageDialog(kKVScriptQuestion));
        question->SetText(3, 7, kKVLeaveEditorGroup);
        if (question->DoModal(this, true) == 2) {
          std::ofstream(gWorld.folder / ("save-" + std::to_string(++gWorld.saves))) << mnScreen;
        }
        return true;
      }
      default:
        return false;
    }
  }

 private:
  cIKVMainWindow* mpMain;
  sint32 mnScreen;
};

cIJQWin* MakeProbe(cIKVMainWindow* main, sint32 screen) {
  cJQRefPtr<cProbeScreen> probe(new cProbeScreen(main, screen));
  if (!probe->Create()) return nullptr;
  probe->AddRef();
  return probe.get();
}
template <sint32 kScreen>
cIJQWin* MakeProbeOf(cIKVMainWindow* main) {
  return MakeProbe(main, kScreen);
}

// The application's tick: the main window's update at every pass.
class cScreenTicker final : public cJQSystemService {
 public:
  cScreenTicker() : cJQSystemService(0x7E57A002, -100) {}
  JQ_SERVICE_REFCOUNT()
  bool Tick(uint32) override {
    if (window && window->IsMainWindowCreated()) window->UpdateScreen();
    return true;
  }
  cKVMainWindow* window = nullptr;
};

// One step of input.
enum class eAct {
  kMenu,    // a menu button (1 to 4)
  kExit,    // the exit button of the screen shown
  kBack,    // a probe's back-to-menu button
  kGo,      // a probe's "go"
  kStay,    // a probe's "stay"
  kSave,    // a probe's "save"
  kNo,      // the open question's "No"
  kYes,     // the open question's "Yes"
  kEscape,  // Escape pressed and released
  kEnter,   // Enter pressed and released
  kAltF4,   // Alt+F4
  kClose,   // the output window's close box
};
struct sStep {
  eAct act;
  uint32 arg = 0;
  bool sameFrame = false;  // comes in the same frame as the step before
};

const char* Name(eAct a) {
  static const char* names[] = {"menu", "exit", "back",   "go",    "stay",   "save",
                                "no",   "yes",  "escape", "enter", "alt+f4", "close"};
  return names[int(a)];
}

// The model: what the tool shows after a frame's input was taken and its
// passes ran.
struct sModel {
  sint32 shown = kKVScreenMainMenu;
  enum eQuestion { kNoQuestion, kLeaveQuestion, kSaveQuestion } question = kNoQuestion;
  sint32 pendingScreen = 0;   // asked for while a question was open
  bool leavePending = false;  // the leave asked for while a question was open
  bool ended = false;
  int saves = 0;

  bool OnProbe() const { return shown >= 2 && shown <= 9; }
  // Input that comes in the same frame is taken by the windows as they are
  // before any command runs; the commands then run in order. A command that
  // opens a question ends the frame's later commands (they were meant for
  // the windows behind it). `Apply` gets one frame's steps.
  void Apply(const std::vector<sStep>& frame) {
    sint32 request = 0;  // the last screen asked for in this frame
    bool leave = false;  // the leave asked for (and not overridden)
    // A question open when the frame starts takes all its input: the clicks
    // after its answer were meant for it too.
    const bool questionAtStart = question != kNoQuestion;
    for (const sStep& s : frame) {
      if (questionAtStart && question == kNoQuestion) continue;
      if (question != kNoQuestion) {
        // Only the question's buttons count while it is open.
        if (s.act == eAct::kNo || s.act == eAct::kYes) {
          if (question == kSaveQuestion && s.act == eAct::kYes) ++saves;
          if (question == kLeaveQuestion && s.act == eAct::kYes) {
            ended = true;
            return;
          }
          question = kNoQuestion;
          // What was asked for before the question opened comes now.
          if (leavePending) {
            leavePending = false;
            question = kLeaveQuestion;
            pendingScreen = 0;
          } else if (pendingScreen) {
            if (pendingScreen != shown) shown = pendingScreen;
            pendingScreen = 0;
          }
        }
        continue;
      }
      switch (s.act) {
        case eAct::kMenu:
          if (shown == kKVScreenMainMenu) request = sint32(s.arg) + 1, leave = false;
          break;
        case eAct::kExit:
          leave = true, request = 0;
          break;
        case eAct::kBack:
          if (OnProbe()) request = kKVScreenMainMenu, leave = false;
          break;
        case eAct::kGo:
          if (OnProbe()) request = GoTarget(shown), leave = false;
          break;
        case eAct::kStay:
          if (OnProbe()) request = shown, leave = false;
          break;
        case eAct::kSave:
          if (OnProbe()) {
            question = kSaveQuestion;
            // The screen's own question: what the frame asked for before it
            // waits for its answer.
            leavePending = leave;
            pendingScreen = leave ? 0 : request;
            request = 0, leave = false;
          }
          break;
        case eAct::kAltF4:
        case eAct::kClose:
          leave = true, request = 0;
          break;
        default:
          break;
      }
    }
    if (question != kNoQuestion) return;
    if (leave) {
      question = kLeaveQuestion;
    } else if (request && request != shown) {
      shown = request;
    }
  }
};

class MainWindowModel : public testing::Test, protected cScreensStack {
 protected:
  void SetUp() override {
    StartScreens(792, 566, {{{kUIScriptType, 0xA99D8A11, kProbeScript, 0}, kProbeText}});
    if (HasFatalFailure()) return;
    UseFont(10);
    gWorld = {};
    mnLastShown = 0;
    gWorld.folder = tree.Path("saves");
    std::filesystem::remove_all(gWorld.folder);
    std::filesystem::create_directories(gWorld.folder);
    KVSetScreenMaker(2, &MakeProbeOf<2>);
    KVSetScreenMaker(3, &MakeProbeOf<3>);
    KVSetScreenMaker(4, &MakeProbeOf<4>);
    KVSetScreenMaker(5, &MakeProbeOf<5>);
    KVSetScreenMaker(6, &MakeProbeOf<6>);
    KVSetScreenMaker(7, &MakeProbeOf<7>);
    KVSetScreenMaker(8, &MakeProbeOf<8>);
    KVSetScreenMaker(9, &MakeProbeOf<9>);
    window = new cKVMainWindow();
    ASSERT_TRUE(window->Create());
    window->SetArea(0, 0, 792, 566);
    ASSERT_TRUE(main->AddChild(window.get()));
    ticker = new cScreenTicker();
    ticker->window = window.get();
    ASSERT_TRUE(framework.JoinTickList(ticker.get()));
    driver = new cDriver(this);
    ASSERT_TRUE(framework.JoinIdleList(driver.get()));
    window->RequestScreen(kKVScreenMainMenu);
    Frames(2);
    quits.clear();
  }
  void TearDown() override {
    if (driver) framework.LeaveIdleList(driver.get());
    if (ticker) framework.LeaveTickList(ticker.get());
    for (sint32 s = kKVFirstMadeScreen; s <= kKVLastMadeScreen; ++s) KVSetScreenMaker(s, nullptr);
    if (window) {
      window->Destroy();
      main->RemoveChild(window.get());
      window = nullptr;
    }
    StopScreens();
  }

  // One pass of the main loop, as many times as asked.
  void Frames(int n) {
    for (int i = 0; i < n; ++i) {
      Pump();
      framework.RunIdlePass();
    }
  }

  // The centre of a button of the window shown (a question's when one is up).
  bool ButtonCentre(uint32 id, sint32* x, sint32* y) {
    cIJQWin* question = window->FindDescendantByID(kKVDialogRootID);
    if ((id == kKVDialogButton1ID || id == kKVDialogButton2ID) && question) return CentreOf(question, id, x, y);
    return CentreOf(window.get(), id, x, y);
  }
  // The step's input pushed (taken at the next drain).
  void PushStep(const sStep& s) {
    sint32 x = 0, y = 0;
    auto click = [&](uint32 id) {
      if (ButtonCentre(id, &x, &y)) Click(x, y);
    };
    switch (s.act) {
      case eAct::kMenu:
        // The menu's button, or where it would be when the menu is not up.
        if (!ButtonCentre(s.arg, &x, &y)) x = 396, y = 178 + sint32(s.arg - 1) * 56;
        Click(x, y);
        break;
      case eAct::kExit:
        click(kKVExitButtonID);
        break;
      case eAct::kBack:
        click(kKVMenuButtonID);
        break;
      case eAct::kGo:
        click(kProbeGoID);
        break;
      case eAct::kStay:
        click(kProbeStayID);
        break;
      case eAct::kSave:
        click(kProbeSaveID);
        break;
      case eAct::kNo:
        click(kKVDialogButton1ID);
        break;
      case eAct::kYes:
        click(kKVDialogButton2ID);
        break;
      case eAct::kEscape:
      case eAct::kEnter: {
        const WPARAM key = s.act == eAct::kEscape ? VK_ESCAPE : VK_RETURN;
        Push(WM_KEYDOWN, key, 0);
        Push(WM_KEYUP, key, 0);
        break;
      }
      case eAct::kAltF4:
        // The keyboard state follows the pushed input: the keys go up only
        // after the presses were taken (the driver's next pass).
        Push(WM_SYSKEYDOWN, VK_MENU, 0);
        Push(WM_SYSKEYDOWN, 0x73, 0);
        altHeld = true;
        break;
      case eAct::kClose:
        Push(WM_CLOSE, 0, 0);
        break;
    }
  }

  // The tool's state against the model's.
  void Check(const sModel& model, const std::string& where) {
    SCOPED_TRACE(where);
    std::set<std::string> files;
    for (const auto& f : std::filesystem::directory_iterator(gWorld.folder)) files.insert(f.path().filename().string());
    EXPECT_EQ(int(files.size()), model.saves) << "written only when a save was answered \"Yes\"";
    if (model.ended) {
      EXPECT_FALSE(window->IsMainWindowCreated());
      EXPECT_EQ(quits, std::vector<int>{0});
      EXPECT_EQ(gWorld.live, 0) << "no screen outlives the leave";
      return;
    }
    EXPECT_TRUE(window->IsMainWindowCreated());
    EXPECT_TRUE(quits.empty());
    EXPECT_EQ(window->GetCurrentScreen(), model.shown);
    // The window tree: the screen shown, and the leave question beside it
    // when it is open; the screen's own question inside the screen.
    std::vector<uint32> children;
    window->ForEachChild(
        kIIDJQWin,
        [](cIJQWin*, uint32 id, void*, void* user) {
          static_cast<std::vector<uint32>*>(user)->push_back(id);
          return true;
        },
        &children);
    std::sort(children.begin(), children.end());
    std::vector<uint32> expected{model.shown == kKVScreenMainMenu ? 0u : kProbeBaseID + uint32(model.shown)};
    if (model.question == sModel::kLeaveQuestion) expected.push_back(kKVDialogRootID);
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(children, expected);
    cIJQWin* screen = window->GetScreenWindow();
    ASSERT_NE(screen, nullptr);
    EXPECT_EQ(screen->GetParent(), window.get());
    EXPECT_EQ(screen->FindChildByID(kKVDialogRootID) != nullptr, model.question == sModel::kSaveQuestion);
    EXPECT_EQ(gWorld.live, model.OnProbe() ? 1 : 0) << "the screens left before are gone";
    // A screen that stays shown is the same window (asking for the screen
    // shown builds nothing).
    if (model.shown == mnLastShown) {
      EXPECT_EQ(screen->GetSerial(), mnLastSerial) << "the screen shown was rebuilt";
    }
    mnLastShown = model.shown;
    mnLastSerial = screen->GetSerial();
    EXPECT_EQ(mgr->IsModal(), model.question != sModel::kNoQuestion);
    // The focus is on a window of the tree, never on one that went.
    if (cIJQWin* focus = mgr->GetFocus()) {
      EXPECT_TRUE(mgr->IsRegistered(focus));
      EXPECT_TRUE(focus == main || focus->HasAncestor(main));
    }
  }

  // Runs the frames of steps: each frame's input is pushed when the tool has
  // settled (at the top level or inside a question's loop), and the tool is
  // compared with the model before the next frame.
  class cDriver final : public cJQSystemService {
   public:
    explicit cDriver(MainWindowModel* test) : cJQSystemService(0x7E57A003, 0), mpTest(test) {}
    JQ_SERVICE_REFCOUNT()
    bool Idle(uint32) override {
      if (mpTest->altHeld) {
        mpTest->altHeld = false;
        mpTest->Push(WM_SYSKEYUP, 0x73, 0);
        mpTest->Push(WM_KEYUP, VK_MENU, 0);
      }
      if (!running) {
        // A question left open when the run stopped is answered "No", so
        // that its loop (and the run) ends.
        cIJQWin* q = mpTest->window->FindDescendantByID(kKVDialogRootID);
        if (q && q->GetFlag(winflag_modal) && q != mpEnded) {
          mpEnded = q;
          EndModalDialog(q, 1);
        }
        return true;
      }
      if (++mnSettle < 4) return true;
      mnSettle = 0;
      mpTest->Check(model, trace);
      if (testing::Test::HasFailure() || frames.empty() || model.ended) {
        running = false;
        return true;
      }
      const std::vector<sStep> frame = frames.front();
      frames.pop_front();
      for (const sStep& s : frame) {
        trace += std::string(s.sameFrame ? "+" : " ") + Name(s.act);
        if (s.act == eAct::kMenu) trace += std::to_string(s.arg);
        mpTest->PushStep(s);
      }
      model.Apply(frame);
      return true;
    }
    bool running = false;
    std::deque<std::vector<sStep>> frames;
    sModel model;
    std::string trace;

   private:
    MainWindowModel* mpTest;
    int mnSettle = 0;
    cIJQWin* mpEnded = nullptr;
  };

  // Runs the frames to their end (or the first difference).
  void Run(std::deque<std::vector<sStep>> frames) {
    driver->frames = std::move(frames);
    driver->running = true;
    for (int guard = 0; driver->running && guard < 20000; ++guard) Frames(1);
    EXPECT_FALSE(driver->running) << "the run ended";
    Frames(8);
    if (HasFailure()) ADD_FAILURE() << "steps:" << driver->trace;
  }
  void Restart() {
    TearDown();
    SetUp();
  }

  cJQRefPtr<cKVMainWindow> window;
  cJQRefPtr<cScreenTicker> ticker;
  cJQRefPtr<cDriver> driver;
  bool altHeld = false;
  sint32 mnLastShown = 0;
  uint32 mnLastSerial = 0;
};

}  // namespace

// A probe's "go" and "save" clicked in the same frame: the screen's question
// opens, and the screen it belongs to stays until it is answered; the switch
// asked for comes after the answer.
TEST_F(MainWindowModel, ASwitchAskedForBeforeAScreensQuestionWaitsForItsAnswer) {
  for (eAct answer : {eAct::kYes, eAct::kNo}) {
    SCOPED_TRACE(Name(answer));
    Run({
        {{eAct::kMenu, 2}},
        {{eAct::kGo}, {eAct::kSave, 0, true}},
        {{eAct::kEscape}},
        {{answer}},
        {{eAct::kBack}},
    });
    Restart();
    if (HasFatalFailure()) return;
  }
}

// Leaving asked for in the same frame as a screen's question: the leave
// question follows the screen's question, never on top of it.
TEST_F(MainWindowModel, ALeaveAskedForBeforeAScreensQuestionFollowsIt) {
  Run({{{eAct::kMenu, 1}}, {{eAct::kExit}, {eAct::kSave, 0, true}}, {{eAct::kYes}}, {{eAct::kNo}}, {{eAct::kGo}}});
}

// Alt+F4 and the close box ask to leave on every screen, also right after
// the switch that took the window with the focus away.
TEST_F(MainWindowModel, AltF4AsksToLeaveAfterEverySwitch) {
  Run({{{eAct::kAltF4}},
       {{eAct::kNo}},
       {{eAct::kMenu, 1}},
       {{eAct::kAltF4}},
       {{eAct::kNo}},
       {{eAct::kGo}},
       {{eAct::kClose}},
       {{eAct::kNo}},
       {{eAct::kBack}},
       {{eAct::kAltF4}},
       {{eAct::kNo}}});
}

// Seeded sequences of every kind of input, single and in pairs within one
// frame, against the model.
TEST_F(MainWindowModel, SeededSequencesFollowTheModel) {
  const eAct acts[] = {eAct::kMenu, eAct::kExit, eAct::kBack,   eAct::kGo,    eAct::kStay,  eAct::kSave,
                       eAct::kNo,   eAct::kYes,  eAct::kEscape, eAct::kEnter, eAct::kAltF4, eAct::kClose};
  for (uint32 seed = 1; seed <= 4; ++seed) {
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    std::mt19937 random(seed);
    std::deque<std::vector<sStep>> frames;
    for (int i = 0; i < 30; ++i) {
      std::vector<sStep> frame;
      const int count = random() % 4 == 0 ? 2 : 1;
      for (int k = 0; k < count; ++k) {
        eAct act = acts[random() % std::size(acts)];
        // "Yes" to the leave question ends the run: it is drawn rarely.
        if (act == eAct::kYes && random() % 3 == 0) act = eAct::kNo;
        // Keys and the close box act as the frame's input is taken, before
        // its clicks' commands run: they come first in a frame.
        if (k > 0 && (act == eAct::kAltF4 || act == eAct::kClose || act == eAct::kEscape || act == eAct::kEnter))
          act = eAct::kGo;
        frame.push_back({act, 1 + uint32(random() % 4), k > 0});
      }
      frames.push_back(frame);
    }
    Run(frames);
    if (HasFailure()) return;
    // The next seed starts again from the menu.
    Restart();
    if (HasFatalFailure()) return;
  }
}
