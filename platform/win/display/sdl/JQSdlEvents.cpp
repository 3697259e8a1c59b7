// SDL2 back end: events into window messages, waking, clipboard and cursor.
#include <algorithm>
#include <cstring>

#include "platform/win/display/sdl/JQSdlDisplay.h"

namespace nJQWin {

namespace {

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

// Appends the UTF-16 units of one UTF-8 text as WM_CHAR messages.
void TextMessages(HWND hwnd, const char* text, std::vector<sJQSdlMessage>& out) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
  while (*p) {
    unsigned cp;
    int n;
    if (*p < 0x80) { cp = *p; n = 1; }
    else if ((*p >> 5) == 6) { cp = *p & 0x1f; n = 2; }
    else if ((*p >> 4) == 14) { cp = *p & 0x0f; n = 3; }
    else if ((*p >> 3) == 30) { cp = *p & 0x07; n = 4; }
    else { ++p; continue; }
    int i = 1;
    for (; i < n && (p[i] & 0xc0) == 0x80; ++i) cp = (cp << 6) | (p[i] & 0x3f);
    p += i;
    if (i < n) continue;  // cut short: dropped
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out.push_back({hwnd, WM_CHAR, WPARAM(0xD800 + (cp >> 10)), 1});
      out.push_back({hwnd, WM_CHAR, WPARAM(0xDC00 + (cp & 0x3ff)), 1});
    } else {
      out.push_back({hwnd, WM_CHAR, WPARAM(cp), 1});
    }
  }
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
      const int vk = JQSdlVirtualKey(e.key.keysym);
      if (!h || vk == 0) return;
      const bool down = e.type == SDL_KEYDOWN;
      const bool alt = (e.key.keysym.mod & KMOD_ALT) != 0 && vk != VK_MENU;
      // Repeat count 1, scan code, previous state (bit 30) and transition (bit 31).
      LPARAM lp = 1 | (LPARAM(e.key.keysym.scancode & 0xff) << 16);
      if (alt) lp |= LPARAM(1) << 29;
      if (!down || e.key.repeat) lp |= LPARAM(1) << 30;
      if (!down) lp |= LPARAM(1) << 31;
      UINT msg = down ? (alt ? WM_SYSKEYDOWN : WM_KEYDOWN) : (alt ? WM_SYSKEYUP : WM_KEYUP);
      out.push_back({h, msg, WPARAM(vk), lp});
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
      int x = 0, y = 0;
      SDL_GetMouseState(&x, &y);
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
