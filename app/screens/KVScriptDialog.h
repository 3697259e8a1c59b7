#pragma once
// Window trees and modal dialogs from the tool's UI scripts.
//
// CreateWindowFromScript builds a script's window tree under a parent,
// picking the script's variant for the screen size when the tool's packages
// hold one, and adjusts the controls it made: framed windows lose their
// default keys, buttons take no keyboard focus, and text-entry fields take
// the scroll bars placed inside them.
//
// cKVScriptDialog is the base of the tool's modal dialogs: it loads its
// script, centres the dialog (window 0x10000) on its parent, runs the window
// manager's modal loop and turns the button that ended it (0x10001 to
// 0x10003) into result 0 to 2. Result 4 means the dialog was not shown.
// cKVMessageDialog shows one text (control 0x10005); cKVTwoFieldDialog asks
// for two texts (fields 0x10100 and 0x10200), the first optionally limited to
// characters allowed in file names.
#include "framework/core/JQString.h"
#include "ui/controls/JQWinEventHandler.h"
#include "ui/script/JQWinScriptIf.h"

// Control IDs the dialog scripts use.
constexpr uint32 kKVDialogRootID = 0x10000;
constexpr uint32 kKVDialogButton0ID = 0x10001;
constexpr uint32 kKVDialogButton1ID = 0x10002;
constexpr uint32 kKVDialogButton2ID = 0x10003;
constexpr uint32 kKVDialogTextID = 0x10005;
constexpr uint32 kKVDialogField1ID = 0x10100;
constexpr uint32 kKVDialogField2ID = 0x10200;

// The tool's dialog scripts.
constexpr uint32 kKVScriptNotice = 0xBECA0020;
constexpr uint32 kKVScriptQuestion = 0xBECA0021;
constexpr uint32 kKVScriptTwoFields = 0xBECA0023;

// Results.
constexpr sint32 kKVDialogNotShown = 4;
constexpr sint32 kKVDialogFieldMissing = 3;

// The screen size the script variants are chosen by: the window manager's
// main window, or 800 x 600 when it is smaller than 1024 x 768 (either side).
struct sKVScriptScreenSize {
  uint32 width = 0, height = 0;
};
void InitScriptScreenSize();
const sKVScriptScreenSize& KVScriptScreenSize();
// Forgets the size (it is found again at the next use).
void KVResetScriptScreenSize();
// The group of a script's variant for a screen size: "0x%.4u%.4u" read as a
// hexadecimal number (1024 x 768 gives 0x10240768).
uint32 KVScriptVariantGroup(uint32 width, uint32 height);

// Builds the script's tree under the parent (null: the manager's main
// window). With a handler, a framed root window takes it; with `out`, the
// caller receives the list of the windows made (one reference). False when
// there is no script manager or nothing was loaded.
bool CreateWindowFromScript(uint32 scriptId, cIJQWin* parent, cIJQWinEventHandler* handler,
                            cIJQWinScriptItemList** out, bool sizeVariant);
// Ends the modal loop running on the window with the result.
bool EndModalDialog(cIJQWin* window, uint32 result);

class cKVScriptDialog : public cJQWinEventHandlerBase {
 public:
  cKVScriptDialog(uint32 scriptId, bool keepLoaded);
  ~cKVScriptDialog() override;

  // Buttons 0x10001 to 0x10003 end the loop; always false, so the window
  // handles the message too.
  bool HandleMessage(cIJQWin* window, cJQWinMessage* message) override;
  bool HandleEvent(cIJQWin*, uint32, JQValueWord, JQValueWord, JQValueWord) override { return false; }

  // 0, 1 or 2 from the ending button (through the result handlers), the
  // loop's value when something else ended it, 4 when not shown.
  sint32 DoModal(cIJQWin* parent, bool centre);
  // Hides, removes and destroys the dialog window. True.
  virtual bool Close();
  virtual bool OnInit(cIJQWin*) { return true; }
  virtual sint32 OnResult2(cIJQWin*) { return 2; }
  virtual sint32 OnResult1(cIJQWin*) { return 1; }
  virtual sint32 OnResult0(cIJQWin*) { return 0; }

  cIJQWin* GetDialogWindow() const { return mpWindow; }
  bool IsLoaded() const { return mbLoaded; }
  uint32 GetScriptId() const { return mnScriptId; }

 protected:
  uint32 mnScriptId;
  cIJQWin* mpWindow = nullptr;  // counted
  bool mbKeepLoaded;
  bool mbLoaded = false;

 private:
  // Destroys what a load left behind when it held no dialog window.
  void DropLoaded(cIJQWinScriptItemList* list);
};

class cKVMessageDialog : public cKVScriptDialog {
 public:
  explicit cKVMessageDialog(uint32 scriptId) : cKVScriptDialog(scriptId, false) {}
  void SetText(const cIJQString& text) { msText.Assign(text); }
  // The localized text {0x2026960B, group, a << 16 | b & 0xFFFF}; false,
  // keeping the text, when there is none.
  bool SetText(uint32 a, uint32 b, uint32 group);
  const cJQString& GetText() const { return msText; }
  bool OnInit(cIJQWin* window) override;

 private:
  cJQString msText;
};

class cKVTwoFieldDialog : public cKVScriptDialog {
 public:
  cKVTwoFieldDialog(uint32 scriptId, bool fileNameFilter) : cKVScriptDialog(scriptId, true), mbFilter(fileNameFilter) {}
  bool HandleMessage(cIJQWin* window, cJQWinMessage* message) override;
  bool OnInit(cIJQWin* window) override;
  // 2 with both fields filled, 3 when one is empty or shows its hint.
  sint32 OnResult2(cIJQWin* window) override;

  void SetHints(const cIJQString& first, const cIJQString& second) {
    msHint1.Assign(first);
    msHint2.Assign(second);
  }
  const cJQString& GetFirst() const { return msFirst; }
  const cJQString& GetSecond() const { return msSecond; }

 private:
  cJQString msFirst, msSecond, msHint1, msHint2;
  bool mbCleared1 = false, mbCleared2 = false;
  bool mbFilter;
  bool mbInitialised = false;
};

// A message hook that swallows the characters a file name cannot hold
// (" * / : < > ? \ | and the full stop).
class cKVFileNameKeyFilter : public cIJQWinMsgHook {
 public:
  bool QueryInterface(uint32 iid, void** out) override;
  uint32 AddRef() override { return ++mnRefCount; }
  uint32 Release() override;
  bool HookMessage(cIJQWin* window, cJQWinMessage* message) override;

 private:
  virtual ~cKVFileNameKeyFilter() = default;
  uint32 mnRefCount = 0;
};
