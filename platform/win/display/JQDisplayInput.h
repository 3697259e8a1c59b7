#pragma once
// The display's input devices as the clipboard, keyboard and cursor calls need them: change
// notices of the desktop clipboard, lock-key and mouse-button facts, and cursor images.
// One implementation per display back end (display/headless/JQHeadlessInput.cpp,
// display/sdl/JQSdlInput.cpp); the one matching the back end in use is handed out.
// Clipboard text itself moves through the back end's SetClipboardText/GetClipboardText.
#include "platform/win/JQWinCursorFile.h"
#include "platform/win/JQWinTypes.h"

namespace nJQWin {

class cIJQDisplayInput {
 public:
  virtual ~cIJQDisplayInput() = default;

  // `changed` is called (on the thread that pumps the display's events) whenever the
  // desktop clipboard may have new contents. Set once; later calls replace it.
  virtual void WatchClipboard(void (*changed)()) = 0;

  // Toggle state of a lock key (VK_CAPITAL, VK_NUMLOCK, VK_SCROLL): 1 on, 0 off, -1 when
  // the back end cannot tell (the state kept from delivered input then holds).
  virtual int LockKeyToggled(int virtualKey) = 0;
  // Whether the user swapped the left and right mouse buttons.
  virtual bool MouseButtonsSwapped() = 0;

  // Cursor images: the back end's own objects, or null when it cannot make one.
  // `systemId` is a Windows IDC_* number.
  virtual void* CreateSystemCursor(unsigned systemId) = 0;
  virtual void* CreateColorCursor(const sJQCursorFrame& frame) = 0;
  virtual void DestroyCursor(void* cursor) = 0;
  // Shows the image as the mouse cursor; null: the back end's default arrow.
  virtual void SetCursor(void* cursor) = 0;

  // Text input and the desktop's input method (JQWinIme.cpp): whether text input runs, and
  // starting or stopping it; dropping the input method's running composition; where the
  // composition is shown (client coordinates of the window); whether the program may set
  // the composition string.
  virtual bool TextInputOn() = 0;
  virtual void SetTextInput(bool on) = 0;
  virtual void ClearComposition() = 0;
  virtual void SetTextInputRect(HWND hwnd, const RECT& area) = 0;
  virtual bool TakesCompositionString() = 0;
};

// The implementation for JQGetDisplayBackend()'s back end (never null).
cIJQDisplayInput* JQGetDisplayInput();

}  // namespace nJQWin
