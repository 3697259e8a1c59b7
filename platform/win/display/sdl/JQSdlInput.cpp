// SDL2 back end: clipboard-update events, lock keys and cursor images.
#include <SDL.h>

#include <atomic>

#include "platform/win/JQWinMessages.h"
#include "platform/win/display/JQDisplayInput.h"

namespace nJQWin {

namespace {

std::atomic<void (*)()> gClipboardWatcher{nullptr};

// The SDL cursor nearest to each Windows system cursor (SDL has no up arrow or help cursor:
// the arrow stands in).
SDL_SystemCursor SdlSystemCursor(unsigned id) {
  switch (id) {
    case 32515: return SDL_SYSTEM_CURSOR_CROSSHAIR;
    case 32513: return SDL_SYSTEM_CURSOR_IBEAM;
    case 32648: return SDL_SYSTEM_CURSOR_NO;
    case 32646: return SDL_SYSTEM_CURSOR_SIZEALL;
    case 32643: return SDL_SYSTEM_CURSOR_SIZENESW;
    case 32645: return SDL_SYSTEM_CURSOR_SIZENS;
    case 32642: return SDL_SYSTEM_CURSOR_SIZENWSE;
    case 32644: return SDL_SYSTEM_CURSOR_SIZEWE;
    case 32514: return SDL_SYSTEM_CURSOR_WAIT;
    case 32650: return SDL_SYSTEM_CURSOR_WAITARROW;
    case 32649: return SDL_SYSTEM_CURSOR_HAND;
    default: return SDL_SYSTEM_CURSOR_ARROW;
  }
}

class cJQSdlInput final : public cIJQDisplayInput {
 public:
  void WatchClipboard(void (*changed)()) override { gClipboardWatcher.store(changed); }
  int LockKeyToggled(int virtualKey) override {
    const SDL_Keymod mod = SDL_GetModState();
    switch (virtualKey) {
      case VK_CAPITAL: return (mod & KMOD_CAPS) ? 1 : 0;
      case VK_NUMLOCK: return (mod & KMOD_NUM) ? 1 : 0;
      case VK_SCROLL: return (mod & KMOD_SCROLL) ? 1 : 0;
      default: return -1;
    }
  }
  // SDL does not tell whether the buttons are swapped; it reports them as the user sees
  // them, so the physical left button is always SDL's left button.
  bool MouseButtonsSwapped() override { return false; }
  void* CreateSystemCursor(unsigned systemId) override { return SDL_CreateSystemCursor(SdlSystemCursor(systemId)); }
  void* CreateColorCursor(const sJQCursorFrame& frame) override {
    if (frame.width <= 0 || frame.height <= 0 ||
        frame.argb.size() != static_cast<size_t>(frame.width) * static_cast<size_t>(frame.height))
      return nullptr;
    SDL_Surface* s = SDL_CreateRGBSurfaceWithFormatFrom(const_cast<std::uint32_t*>(frame.argb.data()), frame.width,
                                                        frame.height, 32, frame.width * 4, SDL_PIXELFORMAT_ARGB8888);
    if (!s) return nullptr;
    SDL_Cursor* c = SDL_CreateColorCursor(s, frame.hotX, frame.hotY);
    SDL_FreeSurface(s);
    return c;
  }
  void DestroyCursor(void* cursor) override {
    if (cursor) SDL_FreeCursor(static_cast<SDL_Cursor*>(cursor));
  }
  void SetCursor(void* cursor) override {
    SDL_SetCursor(cursor ? static_cast<SDL_Cursor*>(cursor) : SDL_GetDefaultCursor());
  }
  bool TextInputOn() override { return SDL_IsTextInputActive() == SDL_TRUE; }
  void SetTextInput(bool on) override {
    if (on)
      SDL_StartTextInput();
    else
      SDL_StopTextInput();
  }
  void ClearComposition() override { SDL_ClearComposition(); }
  // SDL keeps one rectangle, relative to the window that has the keyboard focus.
  void SetTextInputRect(HWND, const RECT& area) override {
    SDL_Rect r{int(area.left), int(area.top), int(area.right - area.left), int(area.bottom - area.top)};
    SDL_SetTextInputRect(&r);
  }
  // The desktop's input method owns its composition.
  bool TakesCompositionString() override { return false; }
};

}  // namespace

// Called from the back end's event pump, outside SDL's own event dispatch, so that the
// watcher may read the clipboard (which can wait for the desktop's answer).
void JQSdlClipboardUpdated() {
  if (auto watcher = gClipboardWatcher.load()) watcher();
}

cIJQDisplayInput* JQSdlDisplayInput() {
  static cJQSdlInput* input = new cJQSdlInput;  // lives for the whole process
  return input;
}

}  // namespace nJQWin
