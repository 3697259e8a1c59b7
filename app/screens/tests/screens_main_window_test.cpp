// The tool's main window on the UI test stack: screen switching with the
// main menu and screens from the maker table, the shared values, the leave
// question ended by each of its buttons (and not shown), Alt+F4, the output
// window's close request through the close-event relay, the main menu's
// title by language, and frames and the leave question through window
// resizes.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <vector>

#include "app/screens/KVMainWindow.h"
#include "app/screens/tests/ScreensTestStack.h"
#include "framework/core/JQMessageServer.h"
#include "framework/util/JQLocale.h"

using namespace nScreensTest;
using namespace nJQWin;

namespace {

constexpr uint32 kMadeScreenID = 0x333;

cIJQWin* MakeTestScreen(cIKVMainWindow*) {
  cIJQWin* w = new nUITest::cLogWin(kMadeScreenID, {0, 0, 10, 10});
  w->AddRef();
  return w;
}

// Counts the framework messages of one type.
class cCounter final : public cIJQMessageListener {
 public:
  bool QueryInterface(uint32, void**) override { return false; }
  uint32 AddRef() override { return 2; }
  uint32 Release() override { return 1; }
  bool DoMessage(cIJQMessage*) override {
    ++count;
    return true;
  }
  int count = 0;
};

// A tooltip manager that counts its starts and stops.
class cFakeToolTips final : public cJQSystemService {
 public:
  cFakeToolTips() : cJQSystemService(0x22C010CD, 0) {}
  JQ_SERVICE_REFCOUNT()
  bool Start() override {
    ++starts;
    return true;
  }
  bool Stop() override {
    ++stops;
    return true;
  }
  static inline int starts = 0, stops = 0;
};

cIJQUnknown* MakeFakeToolTips() {
  cIJQUnknown* service = static_cast<cIJQSystemService*>(new cFakeToolTips());
  service->AddRef();
  return service;
}

// Runs its actions one per idle pass (a modal loop's passes too); an
// action that returns false is tried again at the next pass.
class cIdleHand final : public cJQSystemService {
 public:
  cIdleHand() : cJQSystemService(0x7E5701B3, 0) {}
  JQ_SERVICE_REFCOUNT()
  bool Idle(uint32) override {
    if (!actions.empty() && actions.front()()) actions.erase(actions.begin());
    return true;
  }
  std::vector<std::function<bool()>> actions;
};

class MainWindow : public testing::Test, protected cScreensStack {
 protected:
  void SetUp() override {
    StartScreens(792, 566);
    if (HasFatalFailure()) return;
    UseFont(10);
    window = new cKVMainWindow();
    ASSERT_TRUE(window->Create());
    window->SetArea(0, 0, 792, 566);
    ASSERT_TRUE(main->AddChild(window.get()));
  }
  void TearDown() override {
    for (sint32 s = kKVFirstMadeScreen; s <= kKVLastMadeScreen; ++s) KVSetScreenMaker(s, nullptr);
    if (window) {
      window->Destroy();
      main->RemoveChild(window.get());
      window = nullptr;
    }
    StopScreens();
  }
  void ShowScreen(sint32 screen) {
    window->RequestScreen(screen);
    window->UpdateScreen();
  }
  // Posted window messages and the value messages delivered.
  void DeliverAll() {
    Deliver();
    if (valueServer) valueServer->ProcessQueued(0);
  }
  // Pushes a click on the leave question's button (the question centred on
  // the main window, as it will be); the question's loop takes it.
  void ClickQuestionButton(uint32 id) {
    cIJQWinScriptItemList* list = nullptr;
    ASSERT_TRUE(CreateWindowFromScript(kKVScriptQuestion, window.get(), nullptr, &list, true));
    cJQRefPtr<cIJQWinScriptItemList> hold;
    hold.Attach(list);
    cIJQWin* root = window->FindChildByID(kKVDialogRootID);
    ASSERT_NE(root, nullptr);
    root->MoveTo((window->GetWidth() - root->GetWidth()) / 2, (window->GetHeight() - root->GetHeight()) / 2);
    sint32 x = 0, y = 0;
    ASSERT_TRUE(CentreOf(root, id, &x, &y));
    hold = nullptr;
    Click(x, y);
  }
  // Alt+F4 pressed (the keyboard state follows the pushed input, so the
  // keys are released only after the presses were taken).
  void AltF4Down() {
    Push(WM_SYSKEYDOWN, VK_MENU, 0);
    Push(WM_SYSKEYDOWN, 0x73, 0);
  }
  void AltF4Up() {
    Push(WM_SYSKEYUP, 0x73, 0);
    Push(WM_KEYUP, VK_MENU, 0);
    Pump();
  }

  // The output window's client area and the window tree at a new size, as
  // the window manager fits its main window to it.
  void Resize(sint32 w, sint32 h) {
    MoveWindow(Handle(), 0, 0, w, h, FALSE);
    Pump();
    main->SetArea(0, 0, w, h);
    window->SetArea(0, 0, w, h);
  }

  cJQRefPtr<cKVMainWindow> window;
};

}  // namespace

TEST_F(MainWindow, LeavingBeforeAnyScreenQuitsAtOnce) {
  Pump();
  quits.clear();
  window->RequestScreen(kKVScreenLeaveRequested);
  EXPECT_FALSE(window->IsMainWindowCreated());
  Pump();
  EXPECT_EQ(quits, std::vector<int>{0});
  EXPECT_EQ(main->FindChildByID(kKVDialogRootID), nullptr) << "no question was asked";
}

TEST_F(MainWindow, ScreensSwitchAtUpdateAndTheMenuButtonsAskForScreens) {
  // The shared values start as the screens expect them.
  EXPECT_EQ(window->GetValue1(), 0);
  EXPECT_EQ(window->GetValue2(), kKVFloorFilterAll);
  EXPECT_EQ(window->GetValue3(), kKVWallFilterAll);
  window->RequestScreen(kKVScreenMainMenu);
  EXPECT_EQ(window->GetCurrentScreen(), kKVScreenNone) << "the change waits for the update";
  window->UpdateScreen();
  EXPECT_EQ(window->GetCurrentScreen(), kKVScreenMainMenu);
  cIJQWin* menu = window->GetScreenWindow();
  ASSERT_NE(menu, nullptr);
  cJQRefPtr<cIJQUnknown> face;
  EXPECT_TRUE(menu->QueryInterface(kIIDKVMainMenu, face.AsOutVoid()));
  EXPECT_EQ(menu->GetParent(), window.get());
  EXPECT_EQ(menu->GetWidth(), 792);
  EXPECT_EQ(menu->GetHeight(), 566);
  for (uint32 id : {1u, 2u, 3u, 4u, kKVExitButtonID}) EXPECT_NE(menu->FindDescendantByID(id), nullptr) << id;
  EXPECT_NE(window->GetCloseRelay(), nullptr) << "the first menu starts the close-event relay";

  // Asking for the current screen again changes nothing.
  ShowScreen(kKVScreenMainMenu);
  EXPECT_EQ(window->GetScreenWindow(), menu);

  // A click on the floor button asks for screen 3, which the maker table makes.
  ASSERT_TRUE(KVSetScreenMaker(3, &MakeTestScreen));
  EXPECT_FALSE(KVSetScreenMaker(10, &MakeTestScreen));
  sint32 x = 0, y = 0;
  ASSERT_TRUE(CentreOf(menu, 2, &x, &y));
  Click(x, y);
  DeliverAll();
  EXPECT_EQ(window->GetRequestedScreen(), 3);
  window->UpdateScreen();
  EXPECT_EQ(window->GetCurrentScreen(), 3);
  ASSERT_NE(window->GetScreenWindow(), nullptr);
  EXPECT_EQ(window->GetScreenWindow()->GetID(), kMadeScreenID);
  mgr->ProcessDeleteLater();
  EXPECT_EQ(window->FindChildByID(0), nullptr) << "the menu went";

  // The screens' back-to-menu button, through the hook on the screen window.
  cJQWinMessage back(kWinMsgCommand, 0x287259F6, kKVMenuButtonID, 0);
  EXPECT_TRUE(window->GetScreenWindow()->ProcessMessage(&back));
  EXPECT_EQ(window->GetRequestedScreen(), kKVScreenMainMenu);
  // An empty slot makes no screen.
  ShowScreen(4);
  EXPECT_EQ(window->GetCurrentScreen(), 4);
  EXPECT_EQ(window->GetScreenWindow(), nullptr);

  // Values handed on: the document by reference, the image name by copy.
  cJQRefPtr<nUITest::cLogWin> document(new nUITest::cLogWin(1));
  window->SetDocument(document.get());
  EXPECT_EQ(document->GetRefCount(), 2u);
  EXPECT_EQ(window->GetDocument(), static_cast<cIJQUnknown*>(static_cast<cIJQWin*>(document.get())));
  window->SetImageName(cJQString("brick.bmp"));
  cJQString name;
  window->GetImageName(name);
  EXPECT_STREQ(name.ToChar(), "brick.bmp");
  window->SetDocument(nullptr);
  EXPECT_EQ(document->GetRefCount(), 1u);
}

TEST_F(MainWindow, TheLeaveQuestionsSecondButtonStaysAndTheOthersLeave) {
  cCounter leaving;
  JQGetMessageServer()->AddListener(&leaving, kMsgKVLeaving);
  ShowScreen(kKVScreenMainMenu);
  // The exit button: a question, answered "No" (the second button).
  sint32 x = 0, y = 0;
  ASSERT_TRUE(CentreOf(window->GetScreenWindow(), kKVExitButtonID, &x, &y));
  Click(x, y);
  DeliverAll();
  EXPECT_EQ(window->GetRequestedScreen(), kKVScreenLeaveRequested);
  window->UpdateScreen();
  EXPECT_EQ(window->GetRequestedScreen(), kKVScreenLeaveAsked);
  ClickQuestionButton(kKVDialogButton1ID);
  valueServer->ProcessQueued(0);
  EXPECT_EQ(window->GetRequestedScreen(), kKVScreenMainMenu);
  EXPECT_EQ(leaving.count, 0);
  EXPECT_EQ(window->FindChildByID(kKVDialogRootID), nullptr);

  // The script manager gone: the question cannot be shown (4), which leaves.
  scripts->Stop();
  framework.UnregisterService(scripts);
  window->RequestScreen(kKVScreenLeaveRequested);
  window->UpdateScreen();
  DeliverAll();
  EXPECT_EQ(window->GetRequestedScreen(), kKVScreenLeave);
  EXPECT_EQ(leaving.count, 1);
  framework.RegisterService(scripts);
  ASSERT_TRUE(scripts->Start());

  // "Yes" leaves too: the leaving message, then at the update the window
  // goes and the framework quits with 0.
  window->RequestScreen(kKVScreenLeaveRequested);
  window->UpdateScreen();
  ClickQuestionButton(kKVDialogButton2ID);
  valueServer->ProcessQueued(0);
  EXPECT_EQ(window->GetRequestedScreen(), kKVScreenLeave);
  EXPECT_EQ(leaving.count, 2);
  Pump();
  quits.clear();
  window->UpdateScreen();
  EXPECT_FALSE(window->IsMainWindowCreated());
  Pump();
  EXPECT_EQ(quits, std::vector<int>{0});
  JQGetMessageServer()->RemoveListener(&leaving, kMsgKVLeaving);
}

// Clicks that come after the leave was asked for and before its question is
// up (the same frame): the exit button again, or a menu button. The question
// decides what comes next, and it is asked once.
TEST_F(MainWindow, ClicksWhileTheLeaveQuestionIsComingAskItOnce) {
  cCounter leaving;
  JQGetMessageServer()->AddListener(&leaving, kMsgKVLeaving);
  ASSERT_TRUE(KVSetScreenMaker(3, &MakeTestScreen));
  ShowScreen(kKVScreenMainMenu);
  cIJQWin* menu = window->GetScreenWindow();
  sint32 exitX = 0, exitY = 0, floorX = 0, floorY = 0;
  ASSERT_TRUE(CentreOf(menu, kKVExitButtonID, &exitX, &exitY));
  ASSERT_TRUE(CentreOf(menu, 2, &floorX, &floorY));
  Click(exitX, exitY);
  Deliver();
  window->UpdateScreen();
  ASSERT_EQ(window->GetRequestedScreen(), kKVScreenLeaveAsked);
  Click(exitX, exitY);
  Click(floorX, floorY);
  Deliver();
  window->UpdateScreen();
  EXPECT_EQ(window->GetRequestedScreen(), kKVScreenLeaveAsked);
  EXPECT_EQ(window->GetCurrentScreen(), kKVScreenMainMenu);
  // One question, answered "No": the menu stays, and no second question
  // follows (it would wait for a click that never comes).
  ClickQuestionButton(kKVDialogButton1ID);
  valueServer->ProcessQueued(0);
  EXPECT_EQ(window->GetRequestedScreen(), kKVScreenMainMenu);
  EXPECT_EQ(window->FindChildByID(kKVDialogRootID), nullptr);
  EXPECT_EQ(leaving.count, 0);
  window->UpdateScreen();
  EXPECT_EQ(window->GetCurrentScreen(), kKVScreenMainMenu);
  // Leaving outright (as on a signal) is not held back by a pending question.
  window->RequestScreen(kKVScreenLeaveRequested);
  window->UpdateScreen();
  window->RequestScreen(kKVScreenLeave);
  EXPECT_EQ(window->GetRequestedScreen(), kKVScreenLeave);
  window->UpdateScreen();
  EXPECT_FALSE(window->IsMainWindowCreated());
  valueServer->ProcessQueued(0);
  EXPECT_EQ(window->FindChildByID(kKVDialogRootID), nullptr) << "no question after the leave";
  JQGetMessageServer()->RemoveListener(&leaving, kMsgKVLeaving);
}

TEST_F(MainWindow, AQuitWhileTheLeaveQuestionIsUpEndsTheRunWithItsOwnCode) {
  ShowScreen(kKVScreenMainMenu);
  window->RequestScreen(kKVScreenLeaveRequested);
  window->UpdateScreen();
  Pump();
  quits.clear();
  // The program is asked to quit (a script's end, code 9) while the
  // question's loop runs: the loop ends and leaves the quit to the main loop.
  PostQuitMessage(9);
  valueServer->ProcessQueued(0);
  EXPECT_EQ(window->FindChildByID(kKVDialogRootID), nullptr);
  EXPECT_EQ(window->GetRequestedScreen(), kKVScreenLeave);
  window->UpdateScreen();
  EXPECT_FALSE(window->IsMainWindowCreated());
  Pump();
  EXPECT_EQ(quits, std::vector<int>{9}) << "the main loop gets the quit with its code, not a second one with 0";
}

TEST_F(MainWindow, AltF4AsksToLeaveExceptDuringAModalLoop) {
  ShowScreen(kKVScreenMainMenu);
  mgr->SetFocus(window.get());
  // F4 alone goes to the window's own handling.
  Push(WM_KEYDOWN, 0x73, 0);
  Push(WM_KEYUP, 0x73, 0);
  Pump();
  EXPECT_EQ(window->GetRequestedScreen(), kKVScreenMainMenu);
  // During a modal loop Alt+F4 does nothing; the dialog ends with its button.
  cJQRefPtr<cKVMessageDialog> notice(new cKVMessageDialog(kKVScriptNotice));
  {
    cIJQWinScriptItemList* list = nullptr;
    ASSERT_TRUE(CreateWindowFromScript(kKVScriptNotice, window.get(), nullptr, &list, true));
    cJQRefPtr<cIJQWinScriptItemList> hold;
    hold.Attach(list);
    cIJQWin* root = window->FindChildByID(kKVDialogRootID);
    root->MoveTo((792 - root->GetWidth()) / 2, (566 - root->GetHeight()) / 2);
    sint32 x = 0, y = 0;
    ASSERT_TRUE(CentreOf(root, kKVDialogButton2ID, &x, &y));
    hold = nullptr;
    AltF4Down();
    Click(x, y);
  }
  EXPECT_EQ(notice->DoModal(window.get(), true), 2);
  AltF4Up();
  EXPECT_EQ(window->GetRequestedScreen(), kKVScreenMainMenu);
  // Outside a modal loop it asks to leave.
  mgr->SetFocus(window.get());
  AltF4Down();
  Pump();
  AltF4Up();
  EXPECT_EQ(window->GetRequestedScreen(), kKVScreenLeaveRequested);
}

TEST_F(MainWindow, TheOutputWindowsCloseRequestAsksToLeave) {
  ShowScreen(kKVScreenMainMenu);
  Pump();
  quits.clear();
  Push(WM_CLOSE, 0, 0);
  Pump();
  EXPECT_EQ(window->GetRequestedScreen(), kKVScreenLeaveRequested);
  EXPECT_TRUE(quits.empty()) << "the close was taken: the question decides";
  // While the question is pending, a second close changes nothing.
  window->UpdateScreen();
  Push(WM_CLOSE, 0, 0);
  Pump();
  EXPECT_EQ(window->GetRequestedScreen(), kKVScreenLeaveAsked);
  // Once the window is gone, the relay is gone with it: the close quits.
  window->Destroy();
  EXPECT_EQ(window->GetCloseRelay(), nullptr);
  Push(WM_CLOSE, 0, 0);
  Pump();
  EXPECT_EQ(quits, std::vector<int>{0});
}

TEST_F(MainWindow, TheMenuShowsTheTitleOfTheLanguage) {
  const struct {
    bool service;
    uint32 language;
    bool english;
  } cases[] = {{false, 0, true}, {true, 1, true}, {true, 2, false}, {true, 6, false}};
  for (const auto& c : cases) {
    cJQLocaleService* locale = nullptr;
    if (c.service) {
      locale = new cJQLocaleService();
      locale->AddRef();
      ASSERT_TRUE(locale->SetLanguage(c.language));
      framework.RegisterService(locale);
    }
    cJQRefPtr<cKVMainMenu> menu(new cKVMainMenu(window.get()));
    ASSERT_TRUE(menu->Create());
    ASSERT_NE(menu->FindDescendantByID(kKVMenuEnglishID), nullptr);
    EXPECT_EQ(menu->FindDescendantByID(kKVMenuEnglishID)->IsVisible(), c.english) << c.language;
    EXPECT_EQ(menu->FindDescendantByID(kKVMenuOtherID)->IsVisible(), !c.english) << c.language;
    // Buttons 1 to 4 ask for screens 2 to 5; others are not the menu's.
    for (uint32 id = 1; id <= 4; ++id) {
      EXPECT_TRUE(menu->OnCommand(0x287259F6, id));
      EXPECT_EQ(window->GetRequestedScreen(), sint32(id) + 1);
    }
    EXPECT_FALSE(menu->OnCommand(0x287259F6, 5));
    EXPECT_FALSE(menu->OnCommand(0x287259F7, 1));
    menu->Destroy();
    if (locale) {
      framework.UnregisterService(locale);
      locale->Release();
    }
  }
}

TEST_F(MainWindow, TheToolTipManagerRunsWhileTheWindowIsCreated) {
  // Without a maker nothing is started.
  EXPECT_EQ(window->GetToolTipManager(), nullptr);
  KVSetToolTipManagerMaker(&MakeFakeToolTips);
  cFakeToolTips::starts = cFakeToolTips::stops = 0;
  cJQRefPtr<cKVMainWindow> second(new cKVMainWindow());
  ASSERT_TRUE(second->Create());
  EXPECT_TRUE(second->Create()) << "once";
  EXPECT_EQ(cFakeToolTips::starts, 1);
  EXPECT_NE(second->GetToolTipManager(), nullptr);
  second->Destroy();
  EXPECT_EQ(cFakeToolTips::stops, 1);
  EXPECT_EQ(second->GetToolTipManager(), nullptr);
  EXPECT_EQ(second->GetCurrentScreen(), kKVScreenLeave);
  KVSetToolTipManagerMaker(nullptr);
}

TEST_F(MainWindow, EveryFrameShowsOnlyTheWindowsOwnDrawingThroughResizes) {
  // Frames drawn over a back buffer left red: where no control of the
  // screen draws (a window larger than the menu's layout) the main window's
  // own clearing shows, never what the buffer held before.
  ShowScreen(kKVScreenMainMenu);
  auto reds = [&] { return std::count(pixels.begin(), pixels.end(), 0xFF0000u); };
  Frame(0xFFFF0000);
  const std::vector<uint32> before = pixels;
  EXPECT_EQ(reds(), 0);
  struct sSize {
    sint32 w, h;
  };
  for (const sSize size : {sSize{1000, 700}, {2000, 100}, {100, 2000}, {1, 1}, {793, 567}}) {
    SCOPED_TRACE(testing::Message() << size.w << " x " << size.h);
    Resize(size.w, size.h);
    Frame(0xFFFF0000);
    ASSERT_EQ(frameWidth, uint32(size.w));
    EXPECT_EQ(window->GetScreenWindow()->GetWidth(), size.w) << "the screen follows the window";
    EXPECT_EQ(window->GetScreenWindow()->GetHeight(), size.h);
    EXPECT_EQ(reds(), 0);
    if (size.w > 900 && size.h > 650) {
      EXPECT_EQ(At(900, 650), 0u) << std::hex << At(900, 650);
    }
  }
  // Back at the first size: the first frame again.
  Resize(792, 566);
  Frame(0xFFFF0000);
  ASSERT_EQ(pixels.size(), before.size());
  EXPECT_TRUE(pixels == before);
}

TEST_F(MainWindow, TheLeaveQuestionStaysReachableWhenTheWindowShrinksUnderIt) {
  // The question opens centred on a large window; the window is made small
  // while the question runs its loop: the question comes back into the
  // window, where its "No" button can be clicked.
  ShowScreen(kKVScreenMainMenu);
  Resize(2000, 1200);
  Frame();
  cJQRefPtr<cIdleHand> hand(new cIdleHand());
  ASSERT_TRUE(framework.JoinIdleList(hand.get()));
  cJQRect placed;
  bool clicked = false;
  hand->actions = {[&] {
                     cIJQWin* dialog = window->FindChildByID(kKVDialogRootID);
                     if (!dialog || !dialog->GetFlag(winflag_modal)) return false;
                     Resize(792, 566);
                     Frame();
                     placed = dialog->GetScreenAreaRef();
                     sint32 x = 0, y = 0;
                     EXPECT_TRUE(CentreOf(dialog, kKVDialogButton1ID, &x, &y));
                     clicked = x >= 0 && y >= 0 && x < 792 && y < 566;
                     // A button out of reach: the loop is ended all the same.
                     if (clicked)
                       Click(x, y);
                     else
                       EndModalDialog(dialog, 1);
                     return true;
                   }};
  window->RequestScreen(kKVScreenLeaveRequested);
  window->UpdateScreen();
  DeliverAll();
  framework.LeaveIdleList(hand.get());
  EXPECT_TRUE(hand->actions.empty()) << "the question was shown";
  EXPECT_TRUE(clicked) << "the question at " << placed.left << "," << placed.top << " - " << placed.right << ","
                       << placed.bottom;
  EXPECT_EQ(placed.left, (792 - 360) / 2);
  EXPECT_EQ(placed.top, (566 - 150) / 2);
  EXPECT_EQ(window->GetRequestedScreen(), kKVScreenMainMenu) << "\"No\" keeps the menu";
  EXPECT_TRUE(window->IsMainWindowCreated());
}
