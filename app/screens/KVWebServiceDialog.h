#pragma once
// cKVWebServiceDialog: the dialog windows of the content-exchange web
// service, built from one UI script (0x6CA51461): the login form, a text page
// with a scrolling text field, a checklist of items on a tile view, an upload
// with a byte-exact progress bar and a wait with an animated progress bar.
// A caller makes it by class id, calls one mode operation with a parent
// window, runs it modally (or lets the web service's messages end it) and
// reads the result, the status words, the login texts or the checklist map.
//
// Faces: the window-event handler of the dialog window, the dialog
// operations, the login operation, and a framework-message listener for the
// job and timer messages of the upload and wait modes. Messages for the
// caller's job (cancel, done) go to the job-message target.
#include <initializer_list>
#include <map>
#include <string>
#include <vector>

#include "app/screens/KVWinEventHandler.h"
#include "framework/core/JQMessage.h"
#include "framework/core/JQString.h"
#include "ui/window/JQWinIf.h"

class cIJQWinTextEdit;
class cIJQWinSlider;
class cIKVTileView;
class cIJQDrawSurface;
class cIJQCOMDirector;

constexpr uint32 kCLSIDKVWebServiceDialog = 0x4CBC9FC0;
constexpr uint32 kKVWebServiceDialogDirectorId = 0xCDE2EEFC;
constexpr uint32 kIIDKVWebServiceDialog = 0x6CBC9FE1;
constexpr uint32 kIIDKVWebLoginDialog = 0x2C76F0F1;
constexpr uint32 kIIDKVWebDialogListener = 0x452294AA;
constexpr uint32 kKVWebDialogScript = 0x6CA51461;

// Control ids of the dialog script.
enum : uint32 {
  kKVWebDialogRootID = 0x1000,
  kKVWebCancelID = 0x1001,
  kKVWebOKID = 0x1002,
  kKVWebTitleID = 0x1003,
  kKVWebDetailID = 0x1004,
  kKVWebExtraButtonID = 0x1005,
  kKVWebLoginGroupID = 0x2000,
  kKVWebRememberID = 0x2001,
  kKVWebNameID = 0x2002,
  kKVWebPasswordID = 0x2003,
  kKVWebTextGroupID = 0x3000,
  kKVWebTextFieldID = 0x3001,
  kKVWebChecklistGroupID = 0x4000,
  kKVWebChecklistID = 0x4001,
  kKVWebProgressGroupID = 0x5000,
  kKVWebProgressBarID = 0x5001,
  kKVWebProgressFrameID = 0x5002,
};

// Modes.
enum : uint32 { kKVWebModeNone = 0, kKVWebModeLogin = 1, kKVWebModeText = 2, kKVWebModeChecklist = 3,
                kKVWebModeUpload = 4, kKVWebModeWait = 5 };

// Framework messages of the upload and wait modes.
constexpr uint32 kMsgKVWebUploadDone = 0x6D226C4A;     // the upload finished: the full bar, then closed
constexpr uint32 kMsgKVWebUploadEnded = 0x4E0B6857;    // the upload ended otherwise: closed
constexpr uint32 kMsgKVWebCancelRequest = 0x0C4DE331;  // with a value: the upload's job is cancelled
constexpr uint32 kMsgKVWebWaitTick = 0xCD7C23C1;       // the wait animation's tick {stamp, interval}
constexpr uint32 kMsgKVWebWaitDone = 0x6D29F531;       // the waited-for job is done: closed
constexpr uint32 kMsgKVWebWaitCancel = 0x6D29F540;     // the wait was cancelled (to the job target)
constexpr uint32 kMsgKVWebWaitEnded = 0xCE0AAF2F;      // the wait ended otherwise: closed
constexpr uint32 kMsgKVWebUploadCancel = 0xCD254A35;   // the upload was cancelled (to the job target)
// The framed window's cancel command.
constexpr uint32 kKVWebCancelCommand = 0x42B7C353;
// Window messages of the web client, as the web service hands them to its target.
constexpr uint32 kMsgKVWebJobDone = 0x789AF322;
constexpr uint32 kMsgKVWebJobProgress = 0x789AF323;
// The password fields' font of the control manager.
constexpr uint32 kKVPasswordFontID = 0xAD76C7CB;
// The UI images: the checklist's row image and its check images.
constexpr uint32 kKVWebRowImage = 0xAC76E159;
constexpr uint32 kKVWebCheckedImage = 0xC9090525;
constexpr uint32 kKVWebUncheckedImage = 0xC9090520;
// The texts of the dialog.
constexpr uint32 kKVWebDialogTextGroup = 0x7FA7DC7C;
// The wait animation's step and interval (seconds).
constexpr sint32 kKVWebWaitStep = 40;
constexpr uint32 kKVWebWaitInterval = 1;

// The checklist: item name -> checked (the caller's map).
using tKVChecklist = std::map<std::string, uint8>;

class cIKVWebServiceDialog : public cIJQUnknown {
 public:
  virtual bool ShowText(cIJQWin* parent, const char* text) = 0;
  virtual void GetScrollRange(sint32* first, sint32* last) = 0;
  // False (nothing changed) for a last position below the first.
  virtual bool SetScrollRange(sint32 first, sint32 last) = 0;
  virtual bool ShowChecklist(cIJQWin* parent, tKVChecklist* items) = 0;
  virtual bool FillChecklist() = 0;
  virtual bool ReadChecklist() = 0;
  virtual uint32 GetResult() = 0;
  virtual void ClearResult() = 0;
  virtual bool ShowUpload(cIJQWin* parent, uint32 expectedBytes) = 0;
  virtual uint32 GetUploadStatus() = 0;
  virtual bool ShowWait(cIJQWin* parent, uint32 expectedBytes) = 0;
  virtual uint32 GetWaitStatus() = 0;
  // Puts the progress position on the bar again (wait mode).
  virtual void ApplyProgress() = 0;
  virtual bool RunModal() = 0;
  virtual bool CloseDialog() = 0;
  // Where the messages for the caller's job go (held by reference; null: nowhere).
  virtual void SetJobTarget(cIJQMessageListener* target) = 0;

 protected:
  ~cIKVWebServiceDialog() = default;
};

class cIKVWebLoginDialog : public cIJQUnknown {
 public:
  virtual bool ShowLogin(cIJQWin* parent, const char* name, const char* password) = 0;

 protected:
  ~cIKVWebLoginDialog() = default;
};

class cKVWebServiceDialog : public cKVWinEventHandler,
                            public cIKVWebServiceDialog,
                            public cIKVWebLoginDialog,
                            public cIJQMessageListener {
 public:
  cKVWebServiceDialog();
  ~cKVWebServiceDialog() override;

  bool QueryInterface(uint32 iid, void** out) override;
  uint32 AddRef() override { return cKVWinEventHandler::AddRef(); }
  uint32 Release() override { return cKVWinEventHandler::Release(); }

  // -- Window handler.
  bool HandleMessage(cIJQWin* window, cJQWinMessage* message) override;
  // Builds the dialog window from its script under the parent and centres it.
  bool CreateDialogWindow(cIJQWin* parent);

  // -- Operations.
  bool ShowLogin(cIJQWin* parent, const char* name, const char* password) override;
  bool ShowText(cIJQWin* parent, const char* text) override;
  void GetScrollRange(sint32* first, sint32* last) override;
  bool SetScrollRange(sint32 first, sint32 last) override;
  bool ShowChecklist(cIJQWin* parent, tKVChecklist* items) override;
  bool FillChecklist() override;
  bool ReadChecklist() override;
  uint32 GetResult() override { return mnResult; }
  void ClearResult() override { mnResult = 0; }
  bool ShowUpload(cIJQWin* parent, uint32 expectedBytes) override;
  uint32 GetUploadStatus() override { return mnUploadStatus; }
  bool ShowWait(cIJQWin* parent, uint32 expectedBytes) override;
  uint32 GetWaitStatus() override { return mnWaitStatus; }
  void ApplyProgress() override;
  bool RunModal() override;
  bool CloseDialog() override;
  void SetJobTarget(cIJQMessageListener* target) override { mJobTarget = target; }

  // -- Framework messages (job and timer).
  bool DoMessage(cIJQMessage* message) override;

  // -- State for callers and tests.
  uint32 GetMode() const { return mnMode; }
  cIJQWin* GetDialogWindow() const { return mWindow.get(); }
  const cJQString& GetName() const { return msName; }
  const cJQString& GetPassword() const { return msPassword; }
  bool GetRememberMe() const { return mbRememberMe; }
  uint32 GetChecklistResult() const { return mnChecklistResult; }
  sint32 GetProgress() const { return mnProgress; }
  sint32 GetProgressEnd() const { return mnProgressEnd; }
  cIJQMessageListener* GetJobTarget() const { return mJobTarget.get(); }

 protected:
  // The current time in seconds (tests replace the clock).
  virtual uint32 Now();
  // The remember-me question; the message box's answer.
  virtual sint32 AskRememberMe(const cJQString& question);
  // The web service's remember-me setting.
  virtual bool GetServiceAutoLogin();
  virtual void SetServiceAutoLogin(bool on);
  // The web service's message target (the dialog window in modes 4 and 5).
  virtual void SetServiceTarget(cIJQWin* window);

 private:
  bool BeginMode(cIJQWin* parent, uint32 mode);
  bool Fail();
  void UpdateControls();
  cIJQWin* Control(uint32 id);
  template <class T>
  cJQRefPtr<T> ControlAs(uint32 id, uint32 iid);
  void Cancel();
  void StoreLogin();
  void UpdateOK();
  void SetBar(sint32 value);
  void CountBytes(uint32 bytes);
  void StartListening(std::initializer_list<uint32> types);
  void StopListening();
  void PostToTarget(uint32 type);
  void Repost(cIJQMessage* message);
  // Hides and ends the dialog window (the modal loop, when one runs, ends).
  void CloseWindow();
  void SetControlFlag(uint32 id, uint32 flag, bool on);
  bool OnTextFocus(cIJQWin* focus);

  cJQRefPtr<cIJQWin> mWindow;
  bool mbFocusDone = false;
  uint32 mnMode = kKVWebModeNone;
  uint32 mnResult = 2;
  cJQString msName, msPassword, msText, msPreviousText;
  cJQRefPtr<cIJQWinTextEdit> mNameField, mPasswordField;
  bool mbRememberMe = false;
  bool mbNameUntouched = true, mbPasswordUntouched = true, mbCheckPending = true;
  sint32 mnProgress = 0, mnProgressEnd = 0;
  uint32 mnExpectedBytes = 0;
  sint32 mnProgressMax = 0;
  uint32 mnUploadStatus = 3, mnWaitStatus = 3;
  cJQRefPtr<cIJQMessageListener> mJobTarget;
  sint32 mnScrollFirst = 0, mnScrollLast = 0;
  cJQRefPtr<cIKVTileView> mChecklist;
  // The checks as the list held them when its window went (name, checked).
  std::vector<std::pair<std::string, uint8>> mClosedChecks;
  cJQRefPtr<cIJQDrawSurface> mCheckedImage, mUncheckedImage;
  uint64 mnBytesReceived = 0;
  tKVChecklist* mpItems = nullptr;
  uint32 mnChecklistResult = 2;
  std::vector<uint32> mListening;
  bool mbModal = false;
  bool mbCancelled = false;
};

// The class factory: a new dialog (count 0).
cIJQUnknown* KVNewWebServiceDialog();
// The dialog's module director (id 0xCDE2EEFC): it registers only the dialog's class.
cIJQCOMDirector* KVGetWebServiceDialogDirector();
