#pragma once
// What the window manager's message box needs of a message-box dialog, and the
// two dialog behaviours that belong to the modal mechanism (the dialog classes
// of the controls call them).
#include "ui/window/JQWinIf.h"

class cIJQWinBtn;
class cIJQWinText;

constexpr uint32 kIIDJQWinMsgBox = 0x0000057C;
constexpr uint32 kJQWinDlgClassID = 0x00000593;
// Framework message asking listeners for a message-box provider: data word 0
// the interface id (kIIDJQWinMsgBox), data word 1 the address of a
// cIJQUnknown* where a listener may store a provider (with a reference).
constexpr uint32 kMsgMessageBoxRequest = 0x62BA7B44;

// A message-box dialog: the manager sets it up and runs its window modally.
class cIJQWinMsgBox : public cIJQUnknown {
 public:
  // The dialog's window (no reference added).
  virtual cIJQWin* GetWindow() = 0;
  virtual bool SetMessage(const char* message, uint32 buttons) = 0;
  virtual bool SetMessageAndTitle(const char* message, const char* title, uint32 buttons) = 0;
  virtual bool Destroy() = 0;
  virtual void SetTitleColor(uint8 r, uint8 g, uint8 b) = 0;
  virtual void SetTitleColorNative(uint32 pixel) = 0;
  virtual cIJQWinBtn* GetFirstButton() = 0;
  virtual cIJQWinBtn* GetLastButton() = 0;
  virtual cIJQWinText* GetTitleControl() = 0;
  virtual cIJQWinText* GetMessageControl() = 0;

 protected:
  ~cIJQWinMsgBox() = default;
};

// A dialog's key handler: the child whose tag is MakeTag(key, modifiers) gets
// the focus and is sent KeyDown {key, modifiers, 0}; its answer is returned.
// False when no child has that tag.
bool JQWinDlgOnKeyDown(cIJQWin* dialog, JQValueWord key, JQValueWord modifiers);
// A dialog's end operation: the manager's EndModal (dialog, code).
bool JQWinDlgEndDialog(cIJQWin* dialog, uint32 code);
