// SDL2 back end: events into window messages, waking, clipboard and cursor.
#include <algorithm>
#include <atomic>
#include <cstring>

#include "platform/win/display/sdl/JQSdlDisplay.h"

namespace nJQWin {

namespace {

// The codes the keypad's digit and point keys were pressed with (0: not pressed).
std::atomic<int> gKeypadPressed[SDL_SCANCODE_KP_PERIOD - SDL_SCANCODE_KP_1 + 1];

LPARAM PointParam(int x, int y) { return LPARAM((DWORD(WORD(short(y))) << 16) | DWORD(WORD(short(x)))); }

// The MK_ flags of a mouse message. SDL's mouse state is the one after every event
// pumped so far, so events that carry their own button state (motion) give it, and a
// button's own event has that button down (pressed) or up (released) as Windows reports it.
WPARAM MouseKeys(Uint32 b = SDL_GetMouseState(nullptr, nullptr)) {
  const SDL_Keymod m = SDL_GetModState();
  WPARAM k = 0;
  if (b & SDL_BUTTON_LMASK) k |= MK_LBUTTON;
  if (b & SDL_BUTTON_RMASK) k |= MK_RBUTTON;
  if (b & SDL_BUTTON_MMASK) k |= MK_MBUTTON;
  if (m & KMOD_SHIFT) k |= MK_SHIFT;
  if (m & KMOD_CTRL) k |= MK_CONTROL;
  return k;
}

// Appends the UTF-16 units of one UTF-8 text as WM_CHAR messages (malformed bytes, surrogate
// code points and code points past U+10FFFF are dropped, as for a composition's result).
void TextMessages(HWND hwnd, const char* text, std::vector<sJQSdlMessage>& out) {
  for (char16_t unit : JQImeUtf16(text)) out.push_back({hwnd, WM_CHAR, WPARAM(unit), 1});
}

// Where a key sits on a PC keyboard: its scan code (bits 16-23 of a key message's lParam)
// and whether it is one of the extended keys (bit 24). 0: none known.
struct sPcKey {
  BYTE scan;
  bool extended;
};
sPcKey PcKey(SDL_Scancode s) {
  static const BYTE kLetters[26] = {0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17, 0x24, 0x25, 0x26, 0x32,
                                    0x31, 0x18, 0x19, 0x10, 0x13, 0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C};
  if (s >= SDL_SCANCODE_A && s <= SDL_SCANCODE_Z) return {kLetters[s - SDL_SCANCODE_A], false};
  if (s >= SDL_SCANCODE_1 && s <= SDL_SCANCODE_0) return {BYTE(0x02 + (s - SDL_SCANCODE_1)), false};
  if (s >= SDL_SCANCODE_F1 && s <= SDL_SCANCODE_F10) return {BYTE(0x3B + (s - SDL_SCANCODE_F1)), false};
  if (s >= SDL_SCANCODE_F13 && s <= SDL_SCANCODE_F23) return {BYTE(0x64 + (s - SDL_SCANCODE_F13)), false};
  switch (s) {
    case SDL_SCANCODE_RETURN: return {0x1C, false};
    case SDL_SCANCODE_ESCAPE: return {0x01, false};
    case SDL_SCANCODE_BACKSPACE: return {0x0E, false};
    case SDL_SCANCODE_TAB: return {0x0F, false};
    case SDL_SCANCODE_SPACE: return {0x39, false};
    case SDL_SCANCODE_MINUS: return {0x0C, false};
    case SDL_SCANCODE_EQUALS: return {0x0D, false};
    case SDL_SCANCODE_LEFTBRACKET: return {0x1A, false};
    case SDL_SCANCODE_RIGHTBRACKET: return {0x1B, false};
    case SDL_SCANCODE_BACKSLASH: case SDL_SCANCODE_NONUSHASH: return {0x2B, false};
    case SDL_SCANCODE_SEMICOLON: return {0x27, false};
    case SDL_SCANCODE_APOSTROPHE: return {0x28, false};
    case SDL_SCANCODE_GRAVE: return {0x29, false};
    case SDL_SCANCODE_COMMA: return {0x33, false};
    case SDL_SCANCODE_PERIOD: return {0x34, false};
    case SDL_SCANCODE_SLASH: return {0x35, false};
    case SDL_SCANCODE_NONUSBACKSLASH: return {0x56, false};
    case SDL_SCANCODE_CAPSLOCK: return {0x3A, false};
    case SDL_SCANCODE_F11: return {0x57, false};
    case SDL_SCANCODE_F12: return {0x58, false};
    case SDL_SCANCODE_F24: return {0x76, false};
    case SDL_SCANCODE_PRINTSCREEN: return {0x37, true};
    case SDL_SCANCODE_SCROLLLOCK: return {0x46, false};
    case SDL_SCANCODE_PAUSE: return {0x45, false};
    case SDL_SCANCODE_INSERT: return {0x52, true};
    case SDL_SCANCODE_HOME: return {0x47, true};
    case SDL_SCANCODE_PAGEUP: return {0x49, true};
    case SDL_SCANCODE_DELETE: return {0x53, true};
    case SDL_SCANCODE_END: return {0x4F, true};
    case SDL_SCANCODE_PAGEDOWN: return {0x51, true};
    case SDL_SCANCODE_RIGHT: return {0x4D, true};
    case SDL_SCANCODE_LEFT: return {0x4B, true};
    case SDL_SCANCODE_DOWN: return {0x50, true};
    case SDL_SCANCODE_UP: return {0x48, true};
    case SDL_SCANCODE_NUMLOCKCLEAR: return {0x45, true};
    case SDL_SCANCODE_KP_DIVIDE: return {0x35, true};
    case SDL_SCANCODE_KP_MULTIPLY: return {0x37, false};
    case SDL_SCANCODE_KP_MINUS: return {0x4A, false};
    case SDL_SCANCODE_KP_PLUS: return {0x4E, false};
    case SDL_SCANCODE_KP_ENTER: return {0x1C, true};
    case SDL_SCANCODE_KP_1: return {0x4F, false};
    case SDL_SCANCODE_KP_2: return {0x50, false};
    case SDL_SCANCODE_KP_3: return {0x51, false};
    case SDL_SCANCODE_KP_4: return {0x4B, false};
    case SDL_SCANCODE_KP_5: return {0x4C, false};
    case SDL_SCANCODE_KP_6: return {0x4D, false};
    case SDL_SCANCODE_KP_7: return {0x47, false};
    case SDL_SCANCODE_KP_8: return {0x48, false};
    case SDL_SCANCODE_KP_9: return {0x49, false};
    case SDL_SCANCODE_KP_0: return {0x52, false};
    case SDL_SCANCODE_KP_PERIOD: return {0x53, false};
    case SDL_SCANCODE_APPLICATION: return {0x5D, true};
    case SDL_SCANCODE_LCTRL: return {0x1D, false};
    case SDL_SCANCODE_LSHIFT: return {0x2A, false};
    case SDL_SCANCODE_LALT: return {0x38, false};
    case SDL_SCANCODE_LGUI: return {0x5B, true};
    case SDL_SCANCODE_RCTRL: return {0x1D, true};
    case SDL_SCANCODE_RSHIFT: return {0x36, false};
    case SDL_SCANCODE_RALT: case SDL_SCANCODE_MODE: return {0x38, true};
    case SDL_SCANCODE_RGUI: return {0x5C, true};
    default: return {0, false};
  }
}

// A key message's lParam: repeat count 1, scan code, extended key (bit 24), Alt held
// (bit 29, system key messages only), previous state (bit 30) and transition (bit 31).
LPARAM KeyParam(sPcKey key, bool down, bool repeat, bool context) {
  LPARAM lp = 1 | (LPARAM(key.scan) << 16);
  if (key.extended) lp |= LPARAM(1) << 24;
  if (context) lp |= LPARAM(1) << 29;
  if (!down || repeat) lp |= LPARAM(1) << 30;
  if (!down) lp |= LPARAM(1) << 31;
  return lp;
}

// A composition the desktop's input method shows, or gives up (empty text).
void EditingMessages(HWND hwnd, const char* text, int start, std::vector<sJQSdlMessage>& out) {
  std::vector<sJQImeMessage> made;
  std::vector<LONG> unitOf;
  std::u16string units = JQImeUtf16(text, &unitOf);
  if (units.empty()) {
    JQImeFeedCancel(hwnd, made);
  } else {
    const size_t character = size_t(std::max(start, 0));
    const LONG cursor = character < unitOf.size() ? unitOf[character] : unitOf.back();
    JQImeFeedComposition(hwnd, std::move(units), {}, cursor, made);
  }
  for (sJQImeMessage& m : made) out.push_back({m.hwnd, m.message, m.wParam, m.lParam, std::move(m.change)});
}

}  // namespace

int JQSdlVirtualKey(SDL_Keycode k) {
  if (k >= SDLK_a && k <= SDLK_z) return int('A' + (k - SDLK_a));
  if (k >= SDLK_0 && k <= SDLK_9) return int('0' + (k - SDLK_0));
  if (k >= SDLK_F1 && k <= SDLK_F12) return VK_F1 + int(k - SDLK_F1);
  if (k >= SDLK_F13 && k <= SDLK_F24) return VK_F1 + 12 + int(k - SDLK_F13);
  if (k >= SDLK_KP_1 && k <= SDLK_KP_9) return VK_NUMPAD0 + 1 + int(k - SDLK_KP_1);
  switch (k) {
    case SDLK_KP_0: return VK_NUMPAD0;
    case SDLK_BACKSPACE: return VK_BACK;
    case SDLK_TAB: return VK_TAB;
    case SDLK_RETURN: case SDLK_KP_ENTER: return VK_RETURN;
    case SDLK_ESCAPE: return VK_ESCAPE;
    case SDLK_SPACE: return VK_SPACE;
    case SDLK_PAGEUP: return VK_PRIOR;
    case SDLK_PAGEDOWN: return VK_NEXT;
    case SDLK_END: return VK_END;
    case SDLK_HOME: return VK_HOME;
    case SDLK_LEFT: return VK_LEFT;
    case SDLK_UP: return VK_UP;
    case SDLK_RIGHT: return VK_RIGHT;
    case SDLK_DOWN: return VK_DOWN;
    case SDLK_INSERT: return VK_INSERT;
    case SDLK_DELETE: return VK_DELETE;
    case SDLK_LSHIFT: case SDLK_RSHIFT: return VK_SHIFT;
    case SDLK_LCTRL: case SDLK_RCTRL: return VK_CONTROL;
    case SDLK_LALT: case SDLK_RALT: return VK_MENU;
    case SDLK_PAUSE: return VK_PAUSE;
    case SDLK_PRINTSCREEN: return VK_SNAPSHOT;
    case SDLK_CAPSLOCK: return VK_CAPITAL;
    case SDLK_NUMLOCKCLEAR: return VK_NUMLOCK;
    case SDLK_SCROLLLOCK: return VK_SCROLL;
    case SDLK_KP_MULTIPLY: return VK_MULTIPLY;
    case SDLK_KP_PLUS: return VK_ADD;
    case SDLK_KP_MINUS: return VK_SUBTRACT;
    case SDLK_KP_PERIOD: return VK_DECIMAL;
    case SDLK_KP_DIVIDE: return VK_DIVIDE;
    case SDLK_SEMICOLON: return VK_OEM_1;
    case SDLK_EQUALS: return VK_OEM_PLUS;
    case SDLK_COMMA: return VK_OEM_COMMA;
    case SDLK_MINUS: return VK_OEM_MINUS;
    case SDLK_PERIOD: return VK_OEM_PERIOD;
    case SDLK_SLASH: return VK_OEM_2;
    case SDLK_BACKQUOTE: return VK_OEM_3;
    case SDLK_LEFTBRACKET: return VK_OEM_4;
    case SDLK_BACKSLASH: return VK_OEM_5;
    case SDLK_RIGHTBRACKET: return VK_OEM_6;
    case SDLK_QUOTE: return VK_OEM_7;
    case SDLK_LGUI: return VK_LWIN;
    case SDLK_RGUI: return VK_RWIN;
    case SDLK_APPLICATION: return VK_APPS;
    default: return 0;
  }
}

// The virtual-key code of a key event. A layout whose letter or digit keys give other
// characters (Cyrillic, Greek, the AZERTY digit row) still gives the letters' and digits'
// codes by the key's place, as those codes do not depend on the layout; other keys of
// such characters have none.
int JQSdlVirtualKey(const SDL_Keysym& key) {
  // Without Num Lock the keypad's digit and point keys are the navigation keys printed on them.
  if (!(key.mod & KMOD_NUM)) {
    switch (key.sym) {
      case SDLK_KP_0: return VK_INSERT;
      case SDLK_KP_1: return VK_END;
      case SDLK_KP_2: return VK_DOWN;
      case SDLK_KP_3: return VK_NEXT;
      case SDLK_KP_4: return VK_LEFT;
      case SDLK_KP_5: return VK_CLEAR;
      case SDLK_KP_6: return VK_RIGHT;
      case SDLK_KP_7: return VK_HOME;
      case SDLK_KP_8: return VK_UP;
      case SDLK_KP_9: return VK_PRIOR;
      case SDLK_KP_PERIOD: return VK_DELETE;
      default: break;
    }
  }
  if (const int vk = JQSdlVirtualKey(key.sym)) return vk;
  if (key.sym & SDLK_SCANCODE_MASK) return 0;  // a key that gives no character
  const SDL_Scancode s = key.scancode;
  if (s >= SDL_SCANCODE_A && s <= SDL_SCANCODE_Z) return int('A' + (s - SDL_SCANCODE_A));
  if (s >= SDL_SCANCODE_1 && s <= SDL_SCANCODE_9) return int('1' + (s - SDL_SCANCODE_1));
  if (s == SDL_SCANCODE_0) return '0';
  return 0;
}

void JQSdlTranslateEvent(const SDL_Event& e, HWND (*window)(void*, Uint32), void* ctx,
                         std::vector<sJQSdlMessage>& out, bool* geometryChanged) {
  *geometryChanged = false;
  switch (e.type) {
    case SDL_KEYDOWN: case SDL_KEYUP: {
      HWND h = window(ctx, e.key.windowID);
      if (!h) return;
      const bool down = e.type == SDL_KEYDOWN;
      const bool repeat = e.key.repeat != 0;
      const SDL_Keysym& key = e.key.keysym;
      // AltGr is Ctrl and the right Alt together, as on Windows: a left Ctrl, then the Alt.
      if (key.sym == SDLK_MODE) {
        const UINT msg = down ? WM_KEYDOWN : WM_KEYUP;
        out.push_back({h, msg, WPARAM(VK_CONTROL), KeyParam({0x1D, false}, down, repeat, false)});
        out.push_back({h, msg, WPARAM(VK_MENU), KeyParam({0x38, true}, down, repeat, false)});
        return;
      }
      int vk = JQSdlVirtualKey(key);
      // A keypad key's code follows Num Lock: its repeats and release keep the code of its
      // press, so that Num Lock switched while the key is held leaves no key down.
      if (key.scancode >= SDL_SCANCODE_KP_1 && key.scancode <= SDL_SCANCODE_KP_PERIOD) {
        std::atomic<int>& pressed = gKeypadPressed[key.scancode - SDL_SCANCODE_KP_1];
        if (down && !repeat) pressed.store(vk);
        else if (const int was = down ? pressed.load() : pressed.exchange(0)) vk = was;
      }
      if (vk == 0) return;
      // SDL's modifiers are those after this event (an Alt key's own press has Alt down). A
      // key with Alt held, and F10, are system keys, except with Ctrl (or AltGr) held as well.
      const bool altGr = (key.mod & KMOD_MODE) != 0;
      const bool alt = (key.mod & KMOD_ALT) != 0 || altGr;
      const bool ctrl = (key.mod & KMOD_CTRL) != 0 || altGr;
      const bool system = !ctrl && (alt || vk == VK_F1 + 9);
      const UINT msg = down ? (system ? WM_SYSKEYDOWN : WM_KEYDOWN) : (system ? WM_SYSKEYUP : WM_KEYUP);
      const LPARAM lp = KeyParam(PcKey(key.scancode), down, repeat, system && alt);
      out.push_back({h, msg, WPARAM(vk), lp});
      // SDL's text input leaves out control characters; the ones Windows types for these
      // keys follow the press (a text edit's newlines come from Enter's character).
      // Ctrl changes some of them; Ctrl with Alt (or AltGr) types none.
      if (down && !(ctrl && alt)) {
        int c = 0;
        switch (vk) {
          case VK_BACK: c = ctrl ? 0x7F : 0x08; break;
          case VK_TAB: c = ctrl ? 0 : 0x09; break;
          case VK_RETURN: c = ctrl ? 0x0A : 0x0D; break;
          case VK_ESCAPE: c = 0x1B; break;
          default: break;
        }
        if (c) out.push_back({h, system ? WM_SYSCHAR : WM_CHAR, WPARAM(c), lp});
      }
      return;
    }
    case SDL_TEXTINPUT: {
      HWND h = window(ctx, e.text.windowID);
      if (!h) return;
      if (!JQImeFeedComposing(h)) {
        TextMessages(h, e.text.text, out);
        return;
      }
      std::vector<sJQImeMessage> made;
      JQImeFeedResult(h, JQImeUtf16(e.text.text), made);
      for (sJQImeMessage& m : made) out.push_back({m.hwnd, m.message, m.wParam, m.lParam, std::move(m.change)});
      return;
    }
    case SDL_TEXTEDITING: {
      HWND h = window(ctx, e.edit.windowID);
      if (h) EditingMessages(h, e.edit.text, e.edit.start, out);
      return;
    }
    case SDL_TEXTEDITING_EXT: {
      HWND h = window(ctx, e.editExt.windowID);
      if (h) EditingMessages(h, e.editExt.text, e.editExt.start, out);
      return;
    }
    case SDL_MOUSEMOTION: {
      HWND h = window(ctx, e.motion.windowID);
      if (h) out.push_back({h, WM_MOUSEMOVE, MouseKeys(e.motion.state), PointParam(e.motion.x, e.motion.y)});
      return;
    }
    case SDL_MOUSEBUTTONDOWN: case SDL_MOUSEBUTTONUP: {
      HWND h = window(ctx, e.button.windowID);
      if (!h) return;
      const bool down = e.type == SDL_MOUSEBUTTONDOWN;
      // Every second click of a quick run is a double click, as Windows starts counting again
      // after one (SDL counts on: 3 is a plain press, 4 a double click again).
      const bool twice = down && e.button.clicks >= 2 && e.button.clicks % 2 == 0;
      UINT msg;
      switch (e.button.button) {
        case SDL_BUTTON_LEFT: msg = twice ? WM_LBUTTONDBLCLK : down ? WM_LBUTTONDOWN : WM_LBUTTONUP; break;
        case SDL_BUTTON_RIGHT: msg = twice ? WM_RBUTTONDBLCLK : down ? WM_RBUTTONDOWN : WM_RBUTTONUP; break;
        case SDL_BUTTON_MIDDLE: msg = twice ? WM_MBUTTONDBLCLK : down ? WM_MBUTTONDOWN : WM_MBUTTONUP; break;
        default: return;
      }
      Uint32 buttons = SDL_GetMouseState(nullptr, nullptr) & ~SDL_BUTTON(e.button.button);
      if (down) buttons |= SDL_BUTTON(e.button.button);
      out.push_back({h, msg, MouseKeys(buttons), PointParam(e.button.x, e.button.y)});
      return;
    }
    case SDL_MOUSEWHEEL: {
      HWND h = window(ctx, e.wheel.windowID);
      // A sideways scroll (or a step of a smooth one too small to count) turns no wheel: a
      // wheel message of no turn would read as a turn one way.
      if (!h || e.wheel.y == 0) return;
      // Where the mouse was when the wheel turned (SDL's state is the one after every event
      // pumped so far), relative to the window.
      int x = e.wheel.mouseX, y = e.wheel.mouseY;
      // The wheel message carries a screen point: the window's position is added.
      if (SDL_Window* w = SDL_GetWindowFromID(e.wheel.windowID)) {
        int left = 0, top = 0;
        SDL_GetWindowPosition(w, &left, &top);
        x += left;
        y += top;
      }
      // In 120ths of a notch, within the message's 16 bits (a fast spin must not turn round).
      const long long turn = e.wheel.y;
      const long long notches = e.wheel.direction == SDL_MOUSEWHEEL_FLIPPED ? -turn : turn;
      const int delta = int(std::clamp(notches * 120, -32768LL, 32767LL));
      out.push_back({h, WM_MOUSEWHEEL, (WPARAM(WORD(short(delta))) << 16) | MouseKeys(), PointParam(x, y)});
      return;
    }
    case SDL_WINDOWEVENT: {
      HWND h = window(ctx, e.window.windowID);
      if (!h) return;
      switch (e.window.event) {
        case SDL_WINDOWEVENT_CLOSE: out.push_back({h, WM_CLOSE, 0, 0}); return;
        case SDL_WINDOWEVENT_FOCUS_GAINED: out.push_back({h, WM_ACTIVATE, WA_ACTIVE, 0}); return;
        case SDL_WINDOWEVENT_FOCUS_LOST: out.push_back({h, WM_ACTIVATE, WA_INACTIVE, 0}); return;
        case SDL_WINDOWEVENT_LEAVE: out.push_back({h, WM_MOUSELEAVE, 0, 0}); return;
        case SDL_WINDOWEVENT_EXPOSED: out.push_back({h, WM_PAINT, 0, 0}); return;
        case SDL_WINDOWEVENT_MINIMIZED: out.push_back({h, WM_SIZE, SIZE_MINIMIZED, 0}); return;
        case SDL_WINDOWEVENT_MAXIMIZED: out.push_back({h, WM_SIZE, SIZE_MAXIMIZED, 0}); return;
        case SDL_WINDOWEVENT_RESTORED: out.push_back({h, WM_SIZE, SIZE_RESTORED, 0}); return;
        case SDL_WINDOWEVENT_MOVED: case SDL_WINDOWEVENT_SIZE_CHANGED: *geometryChanged = true; return;
        default: return;
      }
    }
    default:
      return;
  }
}

// The desktop clipboard changed (JQSdlInput.cpp tells the clipboard watcher).
void JQSdlClipboardUpdated();

namespace {
HWND FindWindowOf(void* ctx, Uint32 id) { return static_cast<cJQSdlDisplay*>(ctx)->WindowOf(id); }
}  // namespace

void cJQSdlDisplay::PumpEvents(cIJQDisplayEventSink& sink) {
  SDL_Event e;
  std::vector<sJQSdlMessage> messages;
  while (SDL_PollEvent(&e)) {
    if (e.type == mWakeEvent) continue;
    if (e.type == SDL_CLIPBOARDUPDATE) {
      JQSdlClipboardUpdated();
      continue;
    }
    if (e.type == SDL_DISPLAYEVENT) {
      // A monitor was added, removed or turned: every top-level window hears of it.
      std::vector<HWND> windows;
      {
        std::lock_guard lk(mLock);
        for (auto& w : mWindows) windows.push_back(w.first);
      }
      for (HWND h : windows) sink.DeliverInput(h, WM_DISPLAYCHANGE, 32, 0);
      continue;
    }
    bool geometry = false;
    messages.clear();
    JQSdlTranslateEvent(e, FindWindowOf, this, messages, &geometry);
    if (geometry) {
      HWND h = WindowOf(e.window.windowID);
      SDL_Window* w = static_cast<SDL_Window*>(GetNativeHandle(h));
      if (h && w) {
        int x, y, width, height;
        SDL_GetWindowPosition(w, &x, &y);
        SDL_GetWindowSize(w, &width, &height);
        sink.NativeGeometryChanged(h, x, y, width, height);
      }
    }
    // The extended editing event's text belongs to the one who takes the event.
    if (e.type == SDL_TEXTEDITING_EXT) SDL_free(e.editExt.text);
    for (const auto& m : messages) {
      if (m.ime) JQImeExpect({m.hwnd, m.message, m.wParam, m.lParam, m.ime});
      sink.DeliverInput(m.hwnd, m.message, m.wParam, m.lParam);
    }
  }
}

bool cJQSdlDisplay::WaitEvents(DWORD milliseconds) {
  // Waits without taking the event, so that PumpEvents sees it.
  if (milliseconds == INFINITE) return SDL_WaitEventTimeout(nullptr, -1) == 1;
  return SDL_WaitEventTimeout(nullptr, int(milliseconds)) == 1;
}

void cJQSdlDisplay::Wake() {
  SDL_Event e;
  std::memset(&e, 0, sizeof e);
  e.type = mWakeEvent;
  SDL_PushEvent(&e);
}

bool cJQSdlDisplay::SetClipboardText(const char* text) { return SDL_SetClipboardText(text ? text : "") == 0; }

bool cJQSdlDisplay::GetClipboardText(std::string& out) {
  out.clear();
  if (!SDL_HasClipboardText()) return false;
  char* t = SDL_GetClipboardText();
  if (!t) return false;
  out = t;
  SDL_free(t);
  return true;
}

void cJQSdlDisplay::SetCursorVisible(bool visible) { SDL_ShowCursor(visible ? SDL_ENABLE : SDL_DISABLE); }

void cJQSdlDisplay::WarpCursor(HWND hwnd, int x, int y) {
  if (SDL_Window* w = static_cast<SDL_Window*>(GetNativeHandle(hwnd))) SDL_WarpMouseInWindow(w, x, y);
}

}  // namespace nJQWin
