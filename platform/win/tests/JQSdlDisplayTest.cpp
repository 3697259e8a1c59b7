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
      {Key(SDL_KEYDOWN, SDLK_KP_5), WM_KEYDOWN, VK_NUMPAD0 + 5, false, false},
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
// window-relative mouse position.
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
  std::vector<sJQSdlMessage> out;
  bool g = false;
  JQSdlTranslateEvent(e, [](void*, Uint32) { return kWindow; }, nullptr, out, &g);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(GET_X_LPARAM(out[0].lParam), x + left);
  EXPECT_EQ(GET_Y_LPARAM(out[0].lParam), y + top);
  EXPECT_NE(left + top, 0);
  SDL_DestroyWindow(w);
  SDL_QuitSubSystem(SDL_INIT_VIDEO);
  unsetenv("SDL_VIDEODRIVER");
}

TEST(SdlDisplay, HeadlessStaysTheDefault) {
  // Tests run with JQ_DISPLAY=headless; without a choice the back end is the headless one.
  EXPECT_NE(JQDisplayBackendNames().find("sdl"), std::string::npos);
  EXPECT_STREQ(JQGetDisplayBackend()->Name(), "headless");
}

}  // namespace
}  // namespace nJQWin
