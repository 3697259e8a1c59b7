// The SDL2 display back end's event translation (no display needed: events are made here).
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "platform/win/display/sdl/JQSdlDisplay.h"

namespace nJQWin {
namespace {

HWND const kWindow = reinterpret_cast<HWND>(0x1234);
HWND Lookup(void*, Uint32 id) { return id == 7 ? kWindow : nullptr; }

std::vector<sJQSdlMessage> Translate(const SDL_Event& e, bool* geometry = nullptr) {
  std::vector<sJQSdlMessage> out;
  bool g = false;
  JQSdlTranslateEvent(e, Lookup, nullptr, out, &g);
  if (geometry) *geometry = g;
  return out;
}

SDL_Event Key(Uint32 type, SDL_Keycode sym, Uint16 mod = 0, Uint8 repeat = 0) {
  SDL_Event e;
  std::memset(&e, 0, sizeof e);
  e.type = type;
  e.key.windowID = 7;
  e.key.keysym.sym = sym;
  e.key.keysym.mod = mod;
  e.key.keysym.scancode = SDL_SCANCODE_A;
  e.key.repeat = repeat;
  return e;
}

TEST(SdlDisplay, KeysBecomeVirtualKeyMessages) {
  struct {
    SDL_Event e;
    UINT message;
    WPARAM vk;
    bool repeatBit, upBit;
  } cases[] = {
      {Key(SDL_KEYDOWN, SDLK_a), WM_KEYDOWN, 'A', false, false},
      {Key(SDL_KEYDOWN, SDLK_a, 0, 1), WM_KEYDOWN, 'A', true, false},
      {Key(SDL_KEYUP, SDLK_RETURN), WM_KEYUP, VK_RETURN, true, true},
      {Key(SDL_KEYDOWN, SDLK_F4, KMOD_LALT), WM_SYSKEYDOWN, VK_F1 + 3, false, false},
      {Key(SDL_KEYDOWN, SDLK_KP_5, KMOD_NUM), WM_KEYDOWN, VK_NUMPAD0 + 5, false, false},
      {Key(SDL_KEYDOWN, SDLK_LEFTBRACKET), WM_KEYDOWN, VK_OEM_4, false, false},
  };
  for (const auto& c : cases) {
    auto out = Translate(c.e);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].hwnd, kWindow);
    EXPECT_EQ(out[0].message, c.message);
    EXPECT_EQ(out[0].wParam, c.vk);
    EXPECT_EQ((out[0].lParam >> 30) & 1, c.repeatBit ? 1 : 0);
    EXPECT_EQ((out[0].lParam >> 31) & 1, c.upBit ? 1 : 0);
    EXPECT_EQ(out[0].lParam & 0xffff, 1);  // repeat count
  }
  // Letter and digit keys of layouts that give other characters keep the codes of their
  // place (a Russian layout's Ctrl+C, the AZERTY digit row), as Windows gives them.
  struct {
    SDL_Keycode sym;
    SDL_Scancode place;
    WPARAM vk;  // 0: no message
  } layouts[] = {
      {0x0441, SDL_SCANCODE_C, 'C'},           // Cyrillic es on the C key
      {0x044F, SDL_SCANCODE_Z, 'Z'},           // Cyrillic ya on the Z key
      {0x03C9, SDL_SCANCODE_V, 'V'},           // Greek omega on the V key
      {SDLK_AMPERSAND, SDL_SCANCODE_1, '1'},   // AZERTY digit row
      {0x00E0, SDL_SCANCODE_0, '0'},           // AZERTY a-grave on the 0 key
      {SDLK_q, SDL_SCANCODE_A, 'Q'},           // the character decides where it is a known one
      {0x00F6, SDL_SCANCODE_SEMICOLON, 0},     // German o-umlaut: no code of its own here
  };
  for (const auto& c : layouts) {
    SDL_Event e = Key(SDL_KEYDOWN, c.sym);
    e.key.keysym.scancode = c.place;
    auto out = Translate(e);
    if (!c.vk) {
      EXPECT_TRUE(out.empty()) << c.sym;
      continue;
    }
    ASSERT_EQ(out.size(), 1u) << c.sym;
    EXPECT_EQ(out[0].message, UINT(WM_KEYDOWN));
    EXPECT_EQ(out[0].wParam, c.vk) << c.sym;
  }
  // Keys without a virtual key, and events for windows we do not know, give nothing.
  EXPECT_TRUE(Translate(Key(SDL_KEYDOWN, SDLK_AUDIOPLAY)).empty());
  SDL_Event other = Key(SDL_KEYDOWN, SDLK_a);
  other.key.windowID = 99;
  EXPECT_TRUE(Translate(other).empty());
}

// The key messages' facts as Windows gives them: the code of the key (the keypad by Num
// Lock, F13 to F24), the PC scan code and extended-key bit of its place, system keys (Alt
// held, F10) unless Ctrl is held too, and the Alt context bit on system keys.
TEST(SdlDisplay, KeyMessagesCarryWindowsKeyFacts) {
  constexpr Uint16 kAlt = KMOD_LALT, kCtrlAlt = KMOD_LCTRL | KMOD_LALT;
  struct {
    Uint32 type;
    SDL_Keycode sym;
    SDL_Scancode place;
    Uint16 mod;
    UINT message;
    int vk;
    int scan;
    bool extended, context;
  } cases[] = {
      {SDL_KEYDOWN, SDLK_a, SDL_SCANCODE_A, 0, WM_KEYDOWN, 'A', 0x1E, false, false},
      {SDL_KEYDOWN, SDLK_1, SDL_SCANCODE_1, 0, WM_KEYDOWN, '1', 0x02, false, false},
      {SDL_KEYDOWN, SDLK_0, SDL_SCANCODE_0, 0, WM_KEYDOWN, '0', 0x0B, false, false},
      {SDL_KEYDOWN, SDLK_LSHIFT, SDL_SCANCODE_LSHIFT, KMOD_LSHIFT, WM_KEYDOWN, VK_SHIFT, 0x2A, false, false},
      {SDL_KEYDOWN, SDLK_RSHIFT, SDL_SCANCODE_RSHIFT, KMOD_RSHIFT, WM_KEYDOWN, VK_SHIFT, 0x36, false, false},
      {SDL_KEYDOWN, SDLK_LCTRL, SDL_SCANCODE_LCTRL, KMOD_LCTRL, WM_KEYDOWN, VK_CONTROL, 0x1D, false, false},
      {SDL_KEYDOWN, SDLK_RCTRL, SDL_SCANCODE_RCTRL, KMOD_RCTRL, WM_KEYDOWN, VK_CONTROL, 0x1D, true, false},
      // The Alt key's own press is a system key; its release once Alt is up is not.
      {SDL_KEYDOWN, SDLK_LALT, SDL_SCANCODE_LALT, KMOD_LALT, WM_SYSKEYDOWN, VK_MENU, 0x38, false, true},
      {SDL_KEYDOWN, SDLK_RALT, SDL_SCANCODE_RALT, KMOD_RALT, WM_SYSKEYDOWN, VK_MENU, 0x38, true, true},
      {SDL_KEYUP, SDLK_LALT, SDL_SCANCODE_LALT, 0, WM_KEYUP, VK_MENU, 0x38, false, false},
      {SDL_KEYDOWN, SDLK_x, SDL_SCANCODE_X, kAlt, WM_SYSKEYDOWN, 'X', 0x2D, false, true},
      {SDL_KEYUP, SDLK_x, SDL_SCANCODE_X, kAlt, WM_SYSKEYUP, 'X', 0x2D, false, true},
      {SDL_KEYDOWN, SDLK_x, SDL_SCANCODE_X, kCtrlAlt, WM_KEYDOWN, 'X', 0x2D, false, false},
      {SDL_KEYDOWN, SDLK_q, SDL_SCANCODE_Q, KMOD_MODE, WM_KEYDOWN, 'Q', 0x10, false, false},  // AltGr held
      {SDL_KEYDOWN, SDLK_F10, SDL_SCANCODE_F10, 0, WM_SYSKEYDOWN, VK_F1 + 9, 0x44, false, false},
      {SDL_KEYUP, SDLK_F10, SDL_SCANCODE_F10, 0, WM_SYSKEYUP, VK_F1 + 9, 0x44, false, false},
      {SDL_KEYDOWN, SDLK_F10, SDL_SCANCODE_F10, KMOD_LCTRL, WM_KEYDOWN, VK_F1 + 9, 0x44, false, false},
      {SDL_KEYDOWN, SDLK_F12, SDL_SCANCODE_F12, 0, WM_KEYDOWN, VK_F1 + 11, 0x58, false, false},
      {SDL_KEYDOWN, SDLK_F13, SDL_SCANCODE_F13, 0, WM_KEYDOWN, VK_F1 + 12, 0x64, false, false},
      {SDL_KEYDOWN, SDLK_F24, SDL_SCANCODE_F24, 0, WM_KEYDOWN, VK_F1 + 23, 0x76, false, false},
      {SDL_KEYDOWN, SDLK_PRINTSCREEN, SDL_SCANCODE_PRINTSCREEN, 0, WM_KEYDOWN, VK_SNAPSHOT, 0x37, true, false},
      {SDL_KEYDOWN, SDLK_PAUSE, SDL_SCANCODE_PAUSE, 0, WM_KEYDOWN, VK_PAUSE, 0x45, false, false},
      {SDL_KEYDOWN, SDLK_NUMLOCKCLEAR, SDL_SCANCODE_NUMLOCKCLEAR, KMOD_NUM, WM_KEYDOWN, VK_NUMLOCK, 0x45, true, false},
      {SDL_KEYDOWN, SDLK_LEFT, SDL_SCANCODE_LEFT, 0, WM_KEYDOWN, VK_LEFT, 0x4B, true, false},
      {SDL_KEYDOWN, SDLK_DELETE, SDL_SCANCODE_DELETE, 0, WM_KEYDOWN, VK_DELETE, 0x53, true, false},
      // The keypad: digits with Num Lock, the navigation keys printed on them without.
      {SDL_KEYDOWN, SDLK_KP_4, SDL_SCANCODE_KP_4, KMOD_NUM, WM_KEYDOWN, VK_NUMPAD0 + 4, 0x4B, false, false},
      {SDL_KEYDOWN, SDLK_KP_4, SDL_SCANCODE_KP_4, 0, WM_KEYDOWN, VK_LEFT, 0x4B, false, false},
      {SDL_KEYUP, SDLK_KP_8, SDL_SCANCODE_KP_8, 0, WM_KEYUP, VK_UP, 0x48, false, false},
      {SDL_KEYDOWN, SDLK_KP_0, SDL_SCANCODE_KP_0, 0, WM_KEYDOWN, VK_INSERT, 0x52, false, false},
      {SDL_KEYDOWN, SDLK_KP_1, SDL_SCANCODE_KP_1, 0, WM_KEYDOWN, VK_END, 0x4F, false, false},
      {SDL_KEYDOWN, SDLK_KP_3, SDL_SCANCODE_KP_3, 0, WM_KEYDOWN, VK_NEXT, 0x51, false, false},
      {SDL_KEYDOWN, SDLK_KP_5, SDL_SCANCODE_KP_5, 0, WM_KEYDOWN, VK_CLEAR, 0x4C, false, false},
      {SDL_KEYDOWN, SDLK_KP_9, SDL_SCANCODE_KP_9, 0, WM_KEYDOWN, VK_PRIOR, 0x49, false, false},
      {SDL_KEYDOWN, SDLK_KP_PERIOD, SDL_SCANCODE_KP_PERIOD, 0, WM_KEYDOWN, VK_DELETE, 0x53, false, false},
      {SDL_KEYDOWN, SDLK_KP_PERIOD, SDL_SCANCODE_KP_PERIOD, KMOD_NUM, WM_KEYDOWN, VK_DECIMAL, 0x53, false, false},
      {SDL_KEYUP, SDLK_KP_ENTER, SDL_SCANCODE_KP_ENTER, 0, WM_KEYUP, VK_RETURN, 0x1C, true, false},
      {SDL_KEYDOWN, SDLK_KP_DIVIDE, SDL_SCANCODE_KP_DIVIDE, 0, WM_KEYDOWN, VK_DIVIDE, 0x35, true, false},
      {SDL_KEYDOWN, SDLK_KP_MULTIPLY, SDL_SCANCODE_KP_MULTIPLY, 0, WM_KEYDOWN, VK_MULTIPLY, 0x37, false, false},
  };
  for (const auto& c : cases) {
    SDL_Event e = Key(c.type, c.sym, c.mod);
    e.key.keysym.scancode = c.place;
    auto out = Translate(e);
    ASSERT_EQ(out.size(), 1u) << c.sym;
    EXPECT_EQ(out[0].message, c.message) << c.sym << " mod " << c.mod;
    EXPECT_EQ(out[0].wParam, WPARAM(c.vk)) << c.sym << " mod " << c.mod;
    EXPECT_EQ((out[0].lParam >> 16) & 0xff, c.scan) << c.sym;
    EXPECT_EQ((out[0].lParam >> 24) & 1, c.extended ? 1 : 0) << c.sym;
    EXPECT_EQ((out[0].lParam >> 29) & 1, c.context ? 1 : 0) << c.sym << " mod " << c.mod;
  }
  // A keypad key released after Num Lock changed is released with the code it was pressed with.
  for (Uint16 pressMod : {Uint16(KMOD_NUM), Uint16(0)}) {
    SDL_Event e = Key(SDL_KEYDOWN, SDLK_KP_8, pressMod);
    e.key.keysym.scancode = SDL_SCANCODE_KP_8;
    auto pressed = Translate(e);
    e.type = SDL_KEYUP;
    e.key.keysym.mod = Uint16(pressMod ^ KMOD_NUM);
    auto released = Translate(e);
    ASSERT_EQ(pressed.size(), 1u);
    ASSERT_EQ(released.size(), 1u);
    EXPECT_EQ(released[0].wParam, pressed[0].wParam) << pressMod;
    EXPECT_EQ(released[0].wParam, WPARAM(pressMod ? VK_NUMPAD0 + 8 : VK_UP));
  }
  // AltGr is Ctrl and the right Alt, pressed and released together.
  for (Uint32 type : {Uint32(SDL_KEYDOWN), Uint32(SDL_KEYUP)}) {
    SDL_Event e = Key(type, SDLK_MODE, type == SDL_KEYDOWN ? KMOD_MODE : 0);
    e.key.keysym.scancode = SDL_SCANCODE_RALT;
    auto out = Translate(e);
    const UINT message = type == SDL_KEYDOWN ? WM_KEYDOWN : WM_KEYUP;
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].message, message);
    EXPECT_EQ(out[0].wParam, WPARAM(VK_CONTROL));
    EXPECT_EQ((out[0].lParam >> 24) & 1, 0);
    EXPECT_EQ(out[1].message, message);
    EXPECT_EQ(out[1].wParam, WPARAM(VK_MENU));
    EXPECT_EQ((out[1].lParam >> 16) & 0x1ff, 0x138);  // the right Alt: extended
    EXPECT_EQ((out[1].lParam >> 31) & 1, type == SDL_KEYUP ? 1 : 0);
  }
}

// The characters Windows types for Backspace, Tab, Enter and Escape, which SDL's text input
// never carries, follow their key presses (also repeated ones); releases type nothing.
TEST(SdlDisplay, ControlKeysTypeTheirCharacters) {
  struct {
    SDL_Keycode sym;
    SDL_Scancode place;
    Uint16 mod;
    Uint8 repeat;
    UINT message;  // of the character; 0: none
    WPARAM c;
  } cases[] = {
      {SDLK_RETURN, SDL_SCANCODE_RETURN, 0, 0, WM_CHAR, 0x0D},
      {SDLK_RETURN, SDL_SCANCODE_RETURN, 0, 1, WM_CHAR, 0x0D},
      {SDLK_KP_ENTER, SDL_SCANCODE_KP_ENTER, KMOD_NUM, 0, WM_CHAR, 0x0D},
      {SDLK_RETURN, SDL_SCANCODE_RETURN, KMOD_LCTRL, 0, WM_CHAR, 0x0A},
      {SDLK_RETURN, SDL_SCANCODE_RETURN, KMOD_LALT, 0, WM_SYSCHAR, 0x0D},
      {SDLK_BACKSPACE, SDL_SCANCODE_BACKSPACE, 0, 0, WM_CHAR, 0x08},
      {SDLK_BACKSPACE, SDL_SCANCODE_BACKSPACE, KMOD_RCTRL, 0, WM_CHAR, 0x7F},
      {SDLK_TAB, SDL_SCANCODE_TAB, KMOD_LSHIFT, 0, WM_CHAR, 0x09},
      {SDLK_TAB, SDL_SCANCODE_TAB, KMOD_LCTRL, 0, 0, 0},
      {SDLK_ESCAPE, SDL_SCANCODE_ESCAPE, 0, 0, WM_CHAR, 0x1B},
      {SDLK_a, SDL_SCANCODE_A, 0, 0, 0, 0},  // printable: SDL's text input types it
  };
  for (const auto& c : cases) {
    SDL_Event e = Key(SDL_KEYDOWN, c.sym, c.mod, c.repeat);
    e.key.keysym.scancode = c.place;
    auto out = Translate(e);
    ASSERT_EQ(out.size(), c.message ? 2u : 1u) << c.sym << " mod " << c.mod;
    if (!c.message) continue;
    EXPECT_EQ(out[1].message, c.message) << c.sym << " mod " << c.mod;
    EXPECT_EQ(out[1].wParam, c.c) << c.sym << " mod " << c.mod;
    EXPECT_EQ(out[1].lParam, out[0].lParam) << c.sym;  // the key's own lParam, as Windows gives it
    e.type = SDL_KEYUP;
    EXPECT_EQ(Translate(e).size(), 1u) << c.sym;
  }
}

TEST(SdlDisplay, TextBecomesUtf16Characters) {
  SDL_Event e;
  std::memset(&e, 0, sizeof e);
  e.type = SDL_TEXTINPUT;
  e.text.windowID = 7;
  std::strcpy(e.text.text, "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80");  // a é € and U+1F600
  auto out = Translate(e);
  std::vector<WPARAM> chars;
  for (const auto& m : out) {
    EXPECT_EQ(m.message, WM_CHAR);
    chars.push_back(m.wParam);
  }
  EXPECT_EQ(chars, (std::vector<WPARAM>{'a', 0xE9, 0x20AC, 0xD83D, 0xDE00}));
  std::strcpy(e.text.text, "\xE2\x82");  // cut short
  EXPECT_TRUE(Translate(e).empty());
  // Bytes that name no character (a surrogate, past U+10FFFF) type nothing, not stray halves.
  for (const char* bad : {"\xED\xA0\x80", "\xF4\x90\x80\x80", "\xF7\xBF\xBF\xBF"}) {
    std::strcpy(e.text.text, bad);
    EXPECT_TRUE(Translate(e).empty()) << bad;
  }
}

TEST(SdlDisplay, MouseAndWindowEvents) {
  SDL_Event e;
  std::memset(&e, 0, sizeof e);
  e.type = SDL_MOUSEBUTTONDOWN;
  e.button.windowID = 7;
  e.button.button = SDL_BUTTON_LEFT;
  e.button.clicks = 1;
  e.button.x = 3;
  e.button.y = 40000;  // past 16 bits: kept as its low word, as Windows packs it
  auto out = Translate(e);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].message, WM_LBUTTONDOWN);
  // A button's own message tells it down (pressed) or up (released), whatever SDL's state
  // after the later events says; motion tells the buttons its event carries.
  EXPECT_EQ(out[0].wParam & (MK_LBUTTON | MK_RBUTTON | MK_MBUTTON), WPARAM(MK_LBUTTON));
  EXPECT_EQ(out[0].lParam & 0xffff, 3);
  EXPECT_EQ((out[0].lParam >> 16) & 0xffff, 40000 & 0xffff);
  e.button.clicks = 2;
  e.button.button = SDL_BUTTON_RIGHT;
  EXPECT_EQ(Translate(e)[0].message, WM_RBUTTONDBLCLK);
  // A quick run of clicks: every second one is a double click.
  const UINT runOfClicks[] = {WM_RBUTTONDOWN, WM_RBUTTONDBLCLK, WM_RBUTTONDOWN, WM_RBUTTONDBLCLK, WM_RBUTTONDOWN};
  for (Uint8 clicks = 1; clicks <= 5; ++clicks) {
    e.button.clicks = clicks;
    EXPECT_EQ(Translate(e)[0].message, runOfClicks[clicks - 1]) << int(clicks);
  }
  e.type = SDL_MOUSEBUTTONUP;
  e.button.button = SDL_BUTTON_MIDDLE;
  EXPECT_EQ(Translate(e)[0].message, WM_MBUTTONUP);
  EXPECT_EQ(Translate(e)[0].wParam & MK_MBUTTON, 0u);

  std::memset(&e, 0, sizeof e);
  e.type = SDL_MOUSEMOTION;
  e.motion.windowID = 7;
  e.motion.state = SDL_BUTTON_LMASK | SDL_BUTTON_RMASK;
  out = Translate(e);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].message, WM_MOUSEMOVE);
  EXPECT_EQ(out[0].wParam & (MK_LBUTTON | MK_RBUTTON | MK_MBUTTON), WPARAM(MK_LBUTTON | MK_RBUTTON));

  std::memset(&e, 0, sizeof e);
  e.type = SDL_MOUSEWHEEL;
  e.wheel.windowID = 7;
  e.wheel.y = -1;
  out = Translate(e);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].message, WM_MOUSEWHEEL);
  EXPECT_EQ(short(out[0].wParam >> 16), -120);
  // A sideways scroll turns no wheel (a turn of 0 reads as one way to the controls); a fast
  // spin keeps its sign within the 16 bits.
  struct {
    Sint32 x, y;
    Uint32 direction;
    int delta;  // 0: no message
  } wheels[] = {{1, 0, SDL_MOUSEWHEEL_NORMAL, 0},       {-2, 0, SDL_MOUSEWHEEL_NORMAL, 0},
                {0, 2, SDL_MOUSEWHEEL_NORMAL, 240},     {0, 1, SDL_MOUSEWHEEL_FLIPPED, -120},
                {0, 300, SDL_MOUSEWHEEL_NORMAL, 32767}, {0, -300, SDL_MOUSEWHEEL_NORMAL, -32768}};
  for (const auto& c : wheels) {
    e.wheel.x = c.x;
    e.wheel.y = c.y;
    e.wheel.direction = c.direction;
    out = Translate(e);
    if (!c.delta) {
      EXPECT_TRUE(out.empty()) << c.x << "," << c.y;
      continue;
    }
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(short(out[0].wParam >> 16), c.delta) << c.y;
  }

  std::memset(&e, 0, sizeof e);
  e.type = SDL_WINDOWEVENT;
  e.window.windowID = 7;
  struct {
    Uint8 event;
    UINT message;
  } windowCases[] = {{SDL_WINDOWEVENT_CLOSE, WM_CLOSE},
                     {SDL_WINDOWEVENT_FOCUS_GAINED, WM_ACTIVATE},
                     {SDL_WINDOWEVENT_EXPOSED, WM_PAINT},
                     {SDL_WINDOWEVENT_LEAVE, WM_MOUSELEAVE}};
  for (const auto& c : windowCases) {
    e.window.event = c.event;
    out = Translate(e);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].message, c.message);
  }
  bool geometry = false;
  e.window.event = SDL_WINDOWEVENT_SIZE_CHANGED;
  EXPECT_TRUE(Translate(e, &geometry).empty());
  EXPECT_TRUE(geometry);
}

// The wheel's point is a screen point: the window's position is added to the
// window-relative mouse position the event carries (not to where the mouse is after the
// later events already pumped).
TEST(SdlDisplay, TheWheelCarriesAScreenPoint) {
  setenv("SDL_VIDEODRIVER", "dummy", 1);
  if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) GTEST_SKIP() << "no dummy video driver: " << SDL_GetError();
  SDL_Window* w = SDL_CreateWindow("wheel", 100, 50, 64, 48, SDL_WINDOW_HIDDEN);
  if (!w) {
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    GTEST_SKIP() << "no window: " << SDL_GetError();
  }
  int left = 0, top = 0, x = 0, y = 0;
  SDL_GetWindowPosition(w, &left, &top);
  SDL_GetMouseState(&x, &y);
  SDL_Event e;
  std::memset(&e, 0, sizeof e);
  e.type = SDL_MOUSEWHEEL;
  e.wheel.windowID = SDL_GetWindowID(w);
  e.wheel.y = 1;
  e.wheel.mouseX = x + 30;
  e.wheel.mouseY = y - 70;  // above the window
  std::vector<sJQSdlMessage> out;
  bool g = false;
  JQSdlTranslateEvent(e, [](void*, Uint32) { return kWindow; }, nullptr, out, &g);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(GET_X_LPARAM(out[0].lParam), x + 30 + left);
  EXPECT_EQ(GET_Y_LPARAM(out[0].lParam), y - 70 + top);
  EXPECT_NE(left + top, 0);
  SDL_DestroyWindow(w);
  SDL_QuitSubSystem(SDL_INIT_VIDEO);
  unsetenv("SDL_VIDEODRIVER");
}

// SDL counts a click as the second of a double click within 32 pixels of the first (meant for
// touch screens); Windows only within a 4-pixel square around it.
TEST(SdlDisplay, DoubleClicksNeedTheWindowsNearness) {
  setenv("SDL_VIDEODRIVER", "dummy", 1);
  cJQSdlDisplay display;
  if (!display.Init()) {
    unsetenv("SDL_VIDEODRIVER");
    GTEST_SKIP() << "no dummy video driver: " << SDL_GetError();
  }
  const char* radius = SDL_GetHint(SDL_HINT_MOUSE_DOUBLE_CLICK_RADIUS);
  EXPECT_STREQ(radius ? radius : "(SDL's 32)", "2");
  display.Shutdown();
  unsetenv("SDL_VIDEODRIVER");
}

TEST(SdlDisplay, HeadlessStaysTheDefault) {
  // Tests run with JQ_DISPLAY=headless; without a choice the back end is the headless one.
  EXPECT_NE(JQDisplayBackendNames().find("sdl"), std::string::npos);
  EXPECT_STREQ(JQGetDisplayBackend()->Name(), "headless");
}

}  // namespace
}  // namespace nJQWin
