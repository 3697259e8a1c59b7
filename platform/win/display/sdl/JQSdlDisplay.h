#pragma once
// The SDL2 display back end: top-level windows are SDL windows (made for OpenGL drawing),
// SDL's events become window messages, the clipboard and cursor are SDL's.
#include <SDL.h>

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/win/JQWinMessages.h"
#include "platform/win/display/JQDisplayBackend.h"
#include "platform/win/display/JQDisplayIme.h"

namespace nJQWin {

// One window message made from an SDL event; an input-method message carries the change of
// its window's input context (JQImeExpect before it is delivered).
struct sJQSdlMessage {
  HWND hwnd;
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
  std::shared_ptr<const sJQImeChange> ime{};
};

// The virtual-key code of an SDL key (0 when it has none).
int JQSdlVirtualKey(SDL_Keycode key);
// The virtual-key code of a key event: as above (the keypad's digit and point keys without
// Num Lock being the navigation keys printed on them), else for a letter or digit key whose
// layout gives another character, the code of the letter or digit at its place.
int JQSdlVirtualKey(const SDL_Keysym& key);
// Window messages for one SDL event; `window` finds the HWND of an SDL window id (null when
// none). Geometry changes are reported through `geometry` (hwnd, x, y, w, h) instead.
// Keys become key messages as Windows makes them (PC scan codes, extended keys, system keys,
// AltGr as Ctrl and Alt); presses of Backspace, Tab, Enter and Escape are followed by the
// characters Windows types for them, which SDL's text input leaves out.
// Text editing (also the extended event for long compositions) becomes WM_IME_STARTCOMPOSITION
// once and WM_IME_COMPOSITION with string, attributes (all input) and cursor; an empty
// editing text gives the running composition up; text input ends a running composition with
// its result (instead of WM_CHAR, so nothing is typed twice); other text input is WM_CHAR.
void JQSdlTranslateEvent(const SDL_Event& e, HWND (*window)(void* ctx, Uint32 id), void* ctx,
                         std::vector<sJQSdlMessage>& out, bool* geometryChanged);

class cJQSdlDisplay : public cIJQDisplayBackend {
 public:
  const char* Name() const override { return "sdl"; }
  // Windows (JQSdlWindow.cpp).
  bool Init() override;
  void Shutdown() override;
  bool CreateNativeWindow(HWND hwnd, const sJQNativeWindowDesc& desc) override;
  void DestroyNativeWindow(HWND hwnd) override;
  void ShowNativeWindow(HWND hwnd, int showCommand) override;
  void SetNativeTitle(HWND hwnd, const char* title) override;
  void SetNativeGeometry(HWND hwnd, int x, int y, int width, int height) override;
  void SetNativeMinimumSize(HWND hwnd, int width, int height) override;
  void* GetNativeHandle(HWND hwnd) override;

  // Events, clipboard and cursor (JQSdlEvents.cpp).
  void PumpEvents(cIJQDisplayEventSink& sink) override;
  bool WaitEvents(DWORD milliseconds) override;
  void Wake() override;
  bool SetClipboardText(const char* text) override;
  bool GetClipboardText(std::string& out) override;
  void SetCursorVisible(bool visible) override;
  void WarpCursor(HWND hwnd, int x, int y) override;

  HWND WindowOf(Uint32 id);

 private:
  std::mutex mLock;
  std::map<HWND, SDL_Window*> mWindows;
  Uint32 mWakeEvent = 0;
};

}  // namespace nJQWin
