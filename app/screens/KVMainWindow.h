#pragma once
// cKVMainWindow: the one top-level window of the tool's user interface. It
// shows one screen at a time (a child window chosen by a screen number),
// switches screens at UpdateScreen when a screen asked for another, hands
// values from one screen to the next, and guards leaving the program: Alt+F4,
// a close request of the output window and the screens' exit buttons lead to
// a confirmation dialog.
//
// cKVMainMenu: screen 1, built from a UI script, whose four buttons open
// screens 2 to 5.
#include "app/screens/KVScreensIf.h"
#include "framework/core/JQMessage.h"
#include "framework/core/JQValueMessage.h"
#include "ui/window/JQWin.h"

// The main window's leave question: a value message it posts to itself.
constexpr uint32 kMsgKVConfirmLeave = 0x6E8A41BB;
// Sent to the framework's message server when the user confirmed leaving.
constexpr uint32 kMsgKVLeaving = 0xCEA6F2DB;
// The screens' exit and back-to-menu buttons.
constexpr uint32 kKVExitButtonID = 0x2E8C7F61;
constexpr uint32 kKVMenuButtonID = 0x4E8C7F75;
// The main menu's script and its two language variants of the title.
constexpr uint32 kKVScriptMainMenu = 0xBECA0005;
constexpr uint32 kKVMenuEnglishID = 0xAA;
constexpr uint32 kKVMenuOtherID = 0xBB;
// The cursors shown while a screen is made and afterwards.
constexpr uint32 kKVCursorBusy = 15;
constexpr uint32 kKVCursorNormal = 1;
// The leave questions: (list, entry) of a group.
constexpr uint32 kKVLeaveListGroup = 0x7F8760BB;
constexpr uint32 kKVLeaveEditorGroup = 0x7FFFBB23;

class cKVMainWindow : public cJQWin, public cIKVMainWindow, public cIJQWinMsgHook {
 public:
  cKVMainWindow();
  ~cKVMainWindow() override;

  // kIIDKVMainWindow and kIIDJQWinMsgHook besides the window's own.
  bool QueryInterface(uint32 iid, void** out) override;
  uint32 AddRef() override { return cJQWin::AddRef(); }
  uint32 Release() override { return cJQWin::Release(); }

  // -- cIKVMainWindow
  cIJQWin* GetWindow() override { return this; }
  bool UpdateScreen() override;
  void RequestScreen(sint32 screen) override;
  sint32 GetCurrentScreen() override { return mnCurrentScreen; }
  void SetValue1(sint32 value) override { mnValue1 = value; }
  sint32 GetValue1() override { return mnValue1; }
  void SetValue2(sint32 value) override { mnValue2 = value; }
  sint32 GetValue2() override { return mnValue2; }
  void SetValue3(sint32 value) override { mnValue3 = value; }
  sint32 GetValue3() override { return mnValue3; }
  void SetDocument(cIJQUnknown* document) override { mDocument = document; }
  cIJQUnknown* GetDocument() override { return mDocument.get(); }
  void SetImageName(const cIJQString& name) override { msImageName.Assign(name); }
  void GetImageName(cIJQString& out) override { out.Assign(msImageName); }

  // -- The screens' hook: the exit and menu buttons.
  bool HookMessage(cIJQWin* window, cJQWinMessage* message) override;

  // -- Window
  bool ProcessMessage(cJQWinMessage* message) override;
  bool Create() override;
  bool Destroy() override;
  bool Draw() override;

  // The framework listener that the close-event relay talks to (no reference added).
  cIJQMessageListener* GetFrameworkListener() { return &mFrameworkListener; }
  cIJQValueMessageListener* GetValueListener() { return &mValueListener; }
  cIJQWin* GetScreenWindow() const { return mScreen.get(); }
  sint32 GetRequestedScreen() const { return mnRequestedScreen; }
  bool IsMainWindowCreated() const { return mbCreated; }
  cIJQUnknown* GetCloseRelay() const { return mCloseRelay.get(); }
  cIJQUnknown* GetToolTipManager() const { return mToolTipManager.get(); }

  // True while a leave is asked for or its question is open.
  bool IsLeavePending() const;
  // The output window's close request: true when it was taken.
  bool OnCloseRequest();
  // The leave question (the value message's work).
  void ConfirmLeave();

 private:
  class cFrameworkListener : public cIJQMessageListener {
   public:
    explicit cFrameworkListener(cKVMainWindow* owner) : mpOwner(owner) {}
    bool QueryInterface(uint32 iid, void** out) override;
    uint32 AddRef() override { return mpOwner->AddRef(); }
    uint32 Release() override { return mpOwner->Release(); }
    bool DoMessage(cIJQMessage* message) override;

   private:
    cKVMainWindow* mpOwner;
  };
  class cValueListener : public cIJQValueMessageListener {
   public:
    explicit cValueListener(cKVMainWindow* owner) : mpOwner(owner) {}
    bool QueryInterface(uint32 iid, void** out) override;
    uint32 AddRef() override { return mpOwner->AddRef(); }
    uint32 Release() override { return mpOwner->Release(); }
    bool DoMessage(cJQValueMessage* message) override;

   private:
    cKVMainWindow* mpOwner;
  };

  // Destroys this window and tells the framework to quit with code 0 (unless
  // a quit ended the leave question: that one ends the run with its code).
  void Leave();
  void SetCursorId(uint32 id);
  void StartCloseRelay();
  void StopCloseRelay();
  // The new screen's window with one reference, or null.
  cJQRefPtr<cIJQWin> MakeScreen(sint32 screen);
  void DropScreen(bool later);
  // Gives this window the keyboard focus when no window has it, so that the
  // keys' preview (Alt+F4) reaches it.
  void TakeFocusIfNone();
  // Centres the modal dialogs among this window's and the screen's children.
  void CentreModalDialogs();

  bool mbCreated = false;
  bool mbQuitPending = false;  // the leave question was ended by a quit
  sint32 mnRequestedScreen = kKVScreenNone;
  sint32 mnCurrentScreen = kKVScreenNone;
  sint32 mnValue2 = kKVFloorFilterAll;
  sint32 mnValue3 = kKVWallFilterAll;
  sint32 mnValue1 = 0;
  sint32 mnDrawnWidth = -1, mnDrawnHeight = -1;  // the size at the last Draw
  cJQRefPtr<cIJQWin> mScreen;
  cJQRefPtr<cIKVMainWindowAccess> mApplication;
  cJQRefPtr<cIJQUnknown> mApplicationLink;
  cJQRefPtr<cIJQUnknown> mCloseRelay;
  cJQRefPtr<cIJQUnknown> mToolTipManager;
  cJQRefPtr<cIJQUnknown> mDocument;
  cJQString msImageName;
  cFrameworkListener mFrameworkListener{this};
  cValueListener mValueListener{this};
};

class cIKVMainMenu : public cIJQUnknown {
 public:
  virtual cIJQWin* GetWindow() = 0;

 protected:
  ~cIKVMainMenu() = default;
};

class cKVMainMenu : public cJQWin, public cIKVMainMenu {
 public:
  // The main window it asks for screens (not counted); null: the
  // application's.
  explicit cKVMainMenu(cIKVMainWindow* mainWindow = nullptr) : mpMainWindow(mainWindow) {}

  bool QueryInterface(uint32 iid, void** out) override;
  uint32 AddRef() override { return cJQWin::AddRef(); }
  uint32 Release() override { return cJQWin::Release(); }
  cIJQWin* GetWindow() override { return this; }

  bool Create() override;
  bool Destroy() override;
  // Buttons 1 to 4 ask for screens 2 to 5.
  bool OnCommand(JQValueWord p1, JQValueWord p2) override;

 private:
  bool mbCreated = false;
  cIKVMainWindow* mpMainWindow = nullptr;  // not counted
};
