// Input-method composition: scripted headless compositions, results and candidate lists
// delivered in order through the window's queue, each message reading the state it
// announces; the context calls and their errors; and the SDL2 back end's translation of
// synthetic text-editing and text-input events under SDL's dummy video driver.
#include <gtest/gtest.h>

#include <SDL.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "platform/win/JQWinIme.h"
#include "platform/win/JQWinMessages.h"
#include "platform/win/display/JQDisplayIme.h"
#include "platform/win/display/JQDisplayInput.h"
#include "platform/win/display/sdl/JQSdlDisplay.h"

namespace nJQWin {
cIJQDisplayInput* JQSdlDisplayInput();

namespace {

// What the window procedure read at each input-method message.
struct sSeen {
  UINT message;
  WPARAM wParam;
  std::u16string composition, result;
  std::vector<BYTE> attributes;
  LONG cursor;
  DWORD candidates;  // entries of list 0 (size 0: none)
};
std::vector<sSeen> gSeen;

std::u16string ReadString(HIMC c, DWORD index) {
  const LONG bytes = ImmGetCompositionStringW(c, index, nullptr, 0);
  std::u16string s(size_t(std::max<LONG>(bytes, 0)) / 2, u'\0');
  if (!s.empty()) ImmGetCompositionStringW(c, index, s.data(), DWORD(s.size() * 2));
  return s;
}

LRESULT Proc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  const bool ime = (message >= WM_IME_STARTCOMPOSITION && message <= WM_IME_COMPOSITION) || message == WM_IME_NOTIFY;
  if (!ime) return DefWindowProcA(hwnd, message, wParam, lParam);
  HIMC c = ImmGetContext(hwnd);
  sSeen seen{message, wParam, ReadString(c, GCS_COMPSTR), ReadString(c, GCS_RESULTSTR), {}, 0, 0};
  const LONG n = ImmGetCompositionStringW(c, GCS_COMPATTR, nullptr, 0);
  seen.attributes.resize(size_t(std::max<LONG>(n, 0)));
  if (n > 0) ImmGetCompositionStringW(c, GCS_COMPATTR, seen.attributes.data(), DWORD(n));
  seen.cursor = ImmGetCompositionStringW(c, GCS_CURSORPOS, nullptr, 0);
  if (DWORD size = ImmGetCandidateListW(c, 0, nullptr, 0)) {
    std::vector<DWORD> buffer(size / 4 + 1);
    auto* list = reinterpret_cast<CANDIDATELIST*>(buffer.data());
    if (ImmGetCandidateListW(c, 0, list, size) == size) seen.candidates = list->dwCount;
  }
  ImmReleaseContext(hwnd, c);
  gSeen.push_back(seen);
  return 0;
}

HWND MakeWindow() {
  static bool registered = false;
  if (!registered) {
    WNDCLASSA wc{};
    wc.lpfnWndProc = Proc;
    wc.lpszClassName = "jqimetest";
    RegisterClassA(&wc);
    registered = true;
  }
  return CreateWindowExA(0, "jqimetest", "ime", WS_OVERLAPPEDWINDOW, 0, 0, 100, 50, nullptr, nullptr, nullptr,
                         nullptr);
}

void Pump() {
  MSG m;
  while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&m);
}

class HeadlessIme : public testing::Test {
 protected:
  void SetUp() override {
    window = MakeWindow();
    ASSERT_NE(window, nullptr);
    Pump();
    gSeen.clear();
  }
  void TearDown() override { DestroyWindow(window); }
  HWND window = nullptr;
};

TEST_F(HeadlessIme, ScriptedStepsArriveInOrderEachReadingItsOwnState) {
  const std::u16string pair = u"\xD83D\xDE00";
  ASSERT_TRUE(JQHeadlessPushComposition(window, u"ka", {ATTR_INPUT, ATTR_INPUT}, 2));
  ASSERT_TRUE(JQHeadlessPushComposition(window, u"\x304B", {ATTR_TARGET_CONVERTED}, 9));  // cursor clamped
  ASSERT_TRUE(JQHeadlessPushInput(window, WM_USER, 0, 0));  // other input keeps its place
  ASSERT_TRUE(JQHeadlessPushResult(window, u"\x304B" + pair));
  ASSERT_TRUE(JQHeadlessPushCancel(window));  // none runs: nothing
  Pump();
  struct {
    UINT message;
    std::u16string composition, result;
    std::vector<BYTE> attributes;
    LONG cursor;
  } want[] = {
      {WM_IME_STARTCOMPOSITION, u"", u"", {}, 0},
      {WM_IME_COMPOSITION, u"ka", u"", {ATTR_INPUT, ATTR_INPUT}, 2},
      {WM_IME_COMPOSITION, u"\x304B", u"", {ATTR_TARGET_CONVERTED}, 1},
      {WM_IME_COMPOSITION, u"", u"\x304B" + pair, {}, 0},
      {WM_IME_ENDCOMPOSITION, u"", u"\x304B" + pair, {}, 0},
  };
  ASSERT_EQ(gSeen.size(), std::size(want));
  for (size_t i = 0; i < gSeen.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(gSeen[i].message, want[i].message);
    EXPECT_EQ(gSeen[i].composition, want[i].composition);
    EXPECT_EQ(gSeen[i].result, want[i].result);
    EXPECT_EQ(gSeen[i].attributes, want[i].attributes);
    EXPECT_EQ(gSeen[i].cursor, want[i].cursor);
  }
}

// A window that leaves the input-method messages to the default procedure
// still gets what was typed through a composition: each unit of the result
// as WM_IME_CHAR, then as WM_CHAR, in place among the rest of its input.
std::vector<std::pair<UINT, WPARAM>> gTyped;
LRESULT DefaultImeProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_CHAR || message == WM_IME_CHAR || message == WM_USER) gTyped.push_back({message, wParam});
  return DefWindowProcA(hwnd, message, wParam, lParam);
}

TEST(HeadlessImeDefault, AResultNobodyHandlesArrivesAsTypedCharacters) {
  WNDCLASSA wc{};
  wc.lpfnWndProc = DefaultImeProc;
  wc.lpszClassName = "jqimedefault";
  RegisterClassA(&wc);
  HWND window = CreateWindowExA(0, "jqimedefault", "ime", WS_OVERLAPPEDWINDOW, 0, 0, 100, 50, nullptr, nullptr,
                                nullptr, nullptr);
  ASSERT_NE(window, nullptr);
  Pump();
  gTyped.clear();
  const std::u16string pair = u"\xD83D\xDE00";
  ASSERT_TRUE(JQHeadlessPushComposition(window, u"ka", {}, 2));
  ASSERT_TRUE(JQHeadlessPushResult(window, u"\x304B" + pair));
  ASSERT_TRUE(JQHeadlessPushInput(window, WM_USER, 7, 0));
  ASSERT_TRUE(JQHeadlessPushComposition(window, u"x", {}, 1));
  ASSERT_TRUE(JQHeadlessPushCancel(window));  // given up: nothing typed
  ASSERT_TRUE(JQHeadlessPushResult(window, u"y"));
  Pump();
  const std::vector<std::pair<UINT, WPARAM>> want = {
      {WM_IME_CHAR, 0x304B}, {WM_CHAR, 0x304B}, {WM_IME_CHAR, 0xD83D}, {WM_CHAR, 0xD83D},
      {WM_IME_CHAR, 0xDE00}, {WM_CHAR, 0xDE00}, {WM_USER, 7},          {WM_IME_CHAR, 'y'},
      {WM_CHAR, 'y'}};
  EXPECT_EQ(gTyped, want);
  DestroyWindow(window);
  Pump();
}

// The desktop's UTF-8 text in UTF-16 units, with the unit each character
// starts at: malformed bytes are dropped, an over-long form among them (it
// would otherwise type the ASCII character or the zero it spells).
TEST(ImeText, DesktopTextBecomesUnitsAndMalformedBytesAreDropped) {
  const struct {
    const char* utf8;
    std::u16string units;
    std::vector<LONG> starts;
  } rows[] = {
      {"a\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80z", u"a\u00e9\u4e2d\U0001F600z", {0, 1, 2, 3, 5, 6}},
      {"\xED\x9F\xBF\xEE\x80\x80\xEF\xBF\xBF\xF4\x8F\xBF\xBF", u"\uD7FF\uE000\uFFFF\U0010FFFF", {0, 1, 2, 3, 5}},
      {"a\xC0\xAF" "b", u"ab", {0, 1, 2}},                      // over-long '/'
      {"\xC1\x81\xE0\x80\x80\xE0\x9F\xBF\xF0\x80\x80\xAF" "c", u"c", {0, 1}},  // over-long 'A', zero, U+07FF, '/'
      {"\xED\xA0\x80\xF4\x90\x80\x80\xF8\x88\x80\x80\x80" "d", u"d", {0, 1}},  // surrogate, past U+10FFFF
      {"\x80\xBF" "e\xFF\xFE", u"e", {0, 1}},
      {"f\xE2\x82", u"f", {0, 1}},                               // cut at the end
      {"\xE2\x82" "g", u"g", {0, 1}},                            // cut in the middle
  };
  for (const auto& row : rows) {
    std::vector<LONG> starts;
    EXPECT_EQ(JQImeUtf16(row.utf8, &starts), row.units) << row.utf8;
    EXPECT_EQ(starts, row.starts) << row.utf8;
  }
}

TEST_F(HeadlessIme, LongCompositionsAreCutAtACharacterBoundary) {
  // A pair straddling the limit is dropped whole; missing attributes are input.
  std::u16string text(kJQImeMaxComposition - 1, u'a');
  text += u"\xD83D\xDE00zz";
  ASSERT_TRUE(JQHeadlessPushComposition(window, text, {ATTR_INPUT_ERROR}, LONG(text.size())));
  Pump();
  ASSERT_EQ(gSeen.size(), 2u);
  const sSeen& seen = gSeen[1];
  EXPECT_EQ(seen.composition, std::u16string(kJQImeMaxComposition - 1, u'a'));
  ASSERT_EQ(seen.attributes.size(), kJQImeMaxComposition - 1);
  EXPECT_EQ(seen.attributes[0], ATTR_INPUT_ERROR);
  EXPECT_EQ(seen.attributes[1], ATTR_INPUT);
  EXPECT_EQ(seen.cursor, LONG(kJQImeMaxComposition - 1));
  ASSERT_TRUE(JQHeadlessPushCancel(window));
  Pump();
  ASSERT_EQ(gSeen.size(), 4u);
  EXPECT_EQ(gSeen[2].message, WM_IME_COMPOSITION);
  EXPECT_EQ(gSeen[2].composition, u"");
  EXPECT_EQ(gSeen[3].message, WM_IME_ENDCOMPOSITION);
}

TEST_F(HeadlessIme, CandidateListsOpenChangeAndClose) {
  sJQImeCandidateList list;
  list.selection = 1;
  list.pageSize = 9;
  list.entries = {u"\x4E00", u"\x4E8C\x4E09", u""};
  ASSERT_TRUE(JQHeadlessPushCandidates(window, 0, list));
  list.selection = 2;
  ASSERT_TRUE(JQHeadlessPushCandidates(window, 0, list));
  ASSERT_TRUE(JQHeadlessPushCloseCandidates(window));
  Pump();
  std::vector<std::pair<WPARAM, DWORD>> got;
  for (const sSeen& s : gSeen) got.push_back({s.wParam, s.candidates});
  EXPECT_EQ(got, (std::vector<std::pair<WPARAM, DWORD>>{
                     {IMN_OPENCANDIDATE, 3}, {IMN_CHANGECANDIDATE, 3}, {IMN_CHANGECANDIDATE, 3}, {IMN_CLOSECANDIDATE, 0}}));

  // The list's layout: header, offsets, zero-terminated strings; too small a buffer gives 0.
  ASSERT_TRUE(JQHeadlessPushCandidates(window, 2, list));
  Pump();
  HIMC c = ImmGetContext(window);
  EXPECT_EQ(ImmGetCandidateListW(c, 0, nullptr, 0), 0u) << "no list 0";
  const DWORD size = ImmGetCandidateListW(c, 2, nullptr, 0);
  ASSERT_EQ(size, DWORD(offsetof(CANDIDATELIST, dwOffset) + 3 * 4 + (2 + 3 + 1) * 2));
  std::vector<DWORD> buffer(size / 4 + 1);
  auto* l = reinterpret_cast<CANDIDATELIST*>(buffer.data());
  EXPECT_EQ(ImmGetCandidateListW(c, 2, l, size - 1), 0u);
  ASSERT_EQ(ImmGetCandidateListW(c, 2, l, size), size);
  EXPECT_EQ(l->dwCount, 3u);
  EXPECT_EQ(l->dwSelection, 2u);
  EXPECT_EQ(l->dwPageSize, 9u);
  DWORD offsets[3];
  std::memcpy(offsets, reinterpret_cast<char*>(l) + offsetof(CANDIDATELIST, dwOffset), sizeof offsets);
  const auto* at = reinterpret_cast<const char16_t*>(reinterpret_cast<char*>(l) + offsets[1]);
  EXPECT_EQ(std::u16string(at), u"\x4E8C\x4E09");

  // Selecting through the context: the list changes; a candidate past the end is refused.
  EXPECT_TRUE(ImmNotifyIME(c, NI_SELECTCANDIDATESTR, 2, 0));
  EXPECT_FALSE(ImmNotifyIME(c, NI_SELECTCANDIDATESTR, 2, 3));
  EXPECT_FALSE(ImmNotifyIME(c, NI_SELECTCANDIDATESTR, 5, 0));
  Pump();
  ASSERT_EQ(ImmGetCandidateListW(c, 2, l, size), size);
  EXPECT_EQ(l->dwSelection, 0u);

  // A code list of one entry carries its code in the offset word.
  sJQImeCandidateList code;
  code.style = IME_CAND_CODE;
  code.pageSize = 1;
  code.entries = {u"\x3042"};
  ASSERT_TRUE(JQHeadlessPushCandidates(window, 1, code));
  Pump();
  const DWORD codeSize = ImmGetCandidateListW(c, 1, nullptr, 0);
  ASSERT_EQ(codeSize, DWORD(sizeof(CANDIDATELIST)));
  ASSERT_EQ(ImmGetCandidateListW(c, 1, l, codeSize), codeSize);
  EXPECT_EQ(l->dwOffset[0], 0x3042u);
  ImmReleaseContext(window, c);
}

TEST_F(HeadlessIme, ContextCallsAndTheirErrors) {
  HIMC c = ImmGetContext(window);
  ASSERT_NE(c, nullptr);
  EXPECT_TRUE(ImmGetOpenStatus(c));

  // A string set by the program arrives as a composition; cancelling drops it.
  const char16_t text[] = u"ab";
  ASSERT_TRUE(ImmSetCompositionStringW(c, SCS_SETSTR, text, 4, nullptr, 0));
  EXPECT_FALSE(ImmSetCompositionStringW(c, GCS_COMPSTR | 0x1000, text, 4, nullptr, 0));
  Pump();
  ASSERT_EQ(gSeen.size(), 2u);
  EXPECT_EQ(gSeen[1].composition, u"ab");
  EXPECT_TRUE(ImmNotifyIME(c, NI_COMPOSITIONSTR, CPS_CANCEL, 0));
  Pump();
  ASSERT_EQ(gSeen.size(), 4u);
  EXPECT_EQ(gSeen[2].composition, u"");
  EXPECT_EQ(gSeen[3].message, WM_IME_ENDCOMPOSITION);

  // Completing turns the composition into the result.
  ASSERT_TRUE(JQHeadlessPushComposition(window, u"xy", {}, 1));
  Pump();
  EXPECT_TRUE(ImmNotifyIME(c, NI_COMPOSITIONSTR, CPS_COMPLETE, 0));
  Pump();
  ASSERT_GE(gSeen.size(), 2u);
  EXPECT_EQ(gSeen[gSeen.size() - 2].result, u"xy");
  EXPECT_EQ(gSeen.back().message, WM_IME_ENDCOMPOSITION);

  // Closing cancels a running composition; a new one opens the context again.
  ASSERT_TRUE(JQHeadlessPushComposition(window, u"q", {}, 1));
  Pump();
  gSeen.clear();
  EXPECT_TRUE(ImmSetOpenStatus(c, FALSE));
  EXPECT_FALSE(ImmGetOpenStatus(c));
  Pump();
  ASSERT_EQ(gSeen.size(), 2u);
  EXPECT_EQ(gSeen[1].message, WM_IME_ENDCOMPOSITION);
  ASSERT_TRUE(JQHeadlessPushComposition(window, u"r", {}, 1));
  EXPECT_TRUE(ImmGetOpenStatus(c));

  // The composition window's place becomes the display's text-input rectangle.
  COMPOSITIONFORM form{CFS_RECT, {3, 4}, {3, 4, 50, 20}};
  EXPECT_TRUE(ImmSetCompositionWindow(c, &form));
  const RECT r = JQHeadlessTextInputRect();
  EXPECT_EQ(r.left, 3);
  EXPECT_EQ(r.bottom, 20);

  EXPECT_EQ(ImmGetCompositionStringW(c, 0x4000, nullptr, 0), IMM_ERROR_GENERAL);
  EXPECT_FALSE(ImmNotifyIME(c, 0x99, 0, 0));
  ImmReleaseContext(window, c);

  // No context: every call fails.
  DestroyWindow(window);
  EXPECT_EQ(ImmGetContext(window), nullptr);
  EXPECT_FALSE(ImmGetOpenStatus(c));
  EXPECT_FALSE(ImmSetOpenStatus(c, TRUE));
  EXPECT_FALSE(ImmNotifyIME(c, NI_COMPOSITIONSTR, CPS_CANCEL, 0));
  EXPECT_EQ(ImmGetCompositionStringW(c, GCS_COMPSTR, nullptr, 0), IMM_ERROR_GENERAL);
  EXPECT_EQ(ImmGetCandidateListW(c, 0, nullptr, 0), 0u);
  EXPECT_FALSE(JQHeadlessPushComposition(window, u"a", {}, 0));
  window = MakeWindow();
}

// ---- SDL2 ----

HWND const kSdlWindow = reinterpret_cast<HWND>(0x5151);
HWND SdlLookup(void*, Uint32) { return kSdlWindow; }

class SdlIme : public testing::Test {
 protected:
  void SetUp() override {
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    SDL_SetHint(SDL_HINT_IME_SUPPORT_EXTENDED_TEXT, "1");
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) GTEST_SKIP() << "no dummy video driver: " << SDL_GetError();
    SDL_StartTextInput();
    SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
  }
  void TearDown() override {
    std::vector<sJQSdlMessage> rest;
    Feed(Editing(""), rest);  // no composition left running for the next test
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    unsetenv("SDL_VIDEODRIVER");
  }
  static SDL_Event Editing(const char* text, int start = 0) {
    SDL_Event e;
    std::memset(&e, 0, sizeof e);
    e.type = SDL_TEXTEDITING;
    e.edit.windowID = 1;
    std::strncpy(e.edit.text, text, sizeof e.edit.text - 1);
    e.edit.start = start;
    return e;
  }
  static SDL_Event Input(const char* text) {
    SDL_Event e;
    std::memset(&e, 0, sizeof e);
    e.type = SDL_TEXTINPUT;
    e.text.windowID = 1;
    std::strncpy(e.text.text, text, sizeof e.text.text - 1);
    return e;
  }
  // The event through SDL's queue and the translation (the pump's way).
  static void Feed(SDL_Event e, std::vector<sJQSdlMessage>& out) {
    ASSERT_EQ(SDL_PushEvent(&e), 1) << SDL_GetError();
    SDL_Event got;
    while (SDL_PollEvent(&got)) {
      bool geometry = false;
      if (got.type == SDL_TEXTEDITING || got.type == SDL_TEXTEDITING_EXT || got.type == SDL_TEXTINPUT)
        JQSdlTranslateEvent(got, SdlLookup, nullptr, out, &geometry);
      if (got.type == SDL_TEXTEDITING_EXT) SDL_free(got.editExt.text);
    }
  }
  static std::vector<UINT> Messages(const std::vector<sJQSdlMessage>& out) {
    std::vector<UINT> m;
    for (const auto& x : out) m.push_back(x.message);
    return m;
  }
};

TEST_F(SdlIme, EditingAndInputBecomeCompositionMessages) {
  struct sStep {
    SDL_Event event;
    std::vector<UINT> messages;
    std::u16string text;  // of the last message's change
    LONG cursor;
    LPARAM flags;         // of the WM_IME_COMPOSITION
  } steps[] = {
      // Text typed outside a composition stays WM_CHAR.
      {Input("a"), {WM_CHAR}, u"", 0, 0},
      // The first editing starts the composition; the cursor counts characters, as units.
      {Editing("\xF0\x9F\x98\x80x", 1), {WM_IME_STARTCOMPOSITION, WM_IME_COMPOSITION}, u"\xD83D\xDE00x", 2,
       LPARAM(GCS_COMPSTR | GCS_COMPATTR | GCS_CURSORPOS)},
      {Editing("\xE3\x81\x8B", 1), {WM_IME_COMPOSITION}, u"\x304B", 1, LPARAM(GCS_COMPSTR | GCS_COMPATTR | GCS_CURSORPOS)},
      // The text input that ends it is the result, not WM_CHAR: nothing typed twice.
      {Input("\xE5\x8A\xA0"), {WM_IME_COMPOSITION, WM_IME_ENDCOMPOSITION}, u"", 0, LPARAM(GCS_RESULTSTR)},
      // The empty editing after a commit changes nothing.
      {Editing(""), {}, u"", 0, 0},
      // A composition given up: an empty composition and the end.
      {Editing("k"), {WM_IME_STARTCOMPOSITION, WM_IME_COMPOSITION}, u"k", 0,
       LPARAM(GCS_COMPSTR | GCS_COMPATTR | GCS_CURSORPOS)},
      {Editing(""), {WM_IME_COMPOSITION, WM_IME_ENDCOMPOSITION}, u"", 0, LPARAM(GCS_COMPSTR | GCS_COMPATTR | GCS_CURSORPOS)},
  };
  for (size_t i = 0; i < std::size(steps); ++i) {
    SCOPED_TRACE(i);
    std::vector<sJQSdlMessage> out;
    Feed(steps[i].event, out);
    EXPECT_EQ(Messages(out), steps[i].messages);
    for (const auto& m : out) {
      EXPECT_EQ(m.hwnd, kSdlWindow);
      if (m.message != WM_IME_COMPOSITION) continue;
      EXPECT_EQ(m.lParam, steps[i].flags);
      ASSERT_NE(m.ime, nullptr);
      if (m.lParam == LPARAM(GCS_RESULTSTR)) {
        EXPECT_EQ(m.ime->text, u"\x52A0");
      } else {
        EXPECT_EQ(m.ime->text, steps[i].text);
        EXPECT_EQ(m.ime->cursor, steps[i].cursor);
        EXPECT_EQ(m.ime->attributes, std::vector<BYTE>(steps[i].text.size(), ATTR_INPUT));
      }
    }
  }
}

// Seeded runs of the desktop's editing and text-input events (empty, short,
// longer than an editing event holds, with characters of every UTF-8 length)
// against the rules: a start only when no composition runs, each editing a
// composition of its text, an empty one a cancel, and every text input typed
// exactly once, as WM_CHAR outside a composition or as the result inside.
TEST_F(SdlIme, SeededEventRunsTypeEveryTextOnceAndKeepCompositionsWhole) {
  static const char* const kPieces[] = {"a", "Z", "\xC3\xA9", "\xE3\x81\x8B", "\xE4\xB8\xAD", "\xF0\x9F\x98\x80"};
  for (uint32_t seed = 1; seed <= 20; ++seed) {
    SCOPED_TRACE(seed);
    uint32_t state = seed * 2654435761u;
    auto below = [&](uint32_t n) {
      state = state * 1664525u + 1013904223u;
      return (state >> 8) % n;
    };
    std::u16string typedIn, typedOut;
    bool composing = false;
    for (int step = 0; step < 120; ++step) {
      SCOPED_TRACE(step);
      const uint32_t kind = below(3);
      std::string text;
      const uint32_t pieces = below(4) == 0 ? 0 : kind == 2 ? 1 + below(60) : 1 + below(6);
      for (uint32_t i = 0; i < pieces; ++i) text += kPieces[below(6)];
      std::vector<sJQSdlMessage> out;
      SDL_Event e;
      if (kind == 0) {
        e = Input(text.c_str());
      } else if (kind == 1 || text.size() <= 31) {
        e = Editing(text.c_str(), int(below(8)) - 2);
      } else {
        std::memset(&e, 0, sizeof e);
        e.type = SDL_TEXTEDITING_EXT;
        e.editExt.windowID = 1;
        e.editExt.text = SDL_strdup(text.c_str());
        e.editExt.start = int(below(80));
      }
      Feed(e, out);
      const std::u16string units = JQImeUtf16(text.c_str());
      std::vector<UINT> want;
      if (kind == 0) {
        typedIn += units;
        if (composing) {
          want = {WM_IME_COMPOSITION, WM_IME_ENDCOMPOSITION};
        } else {
          want.assign(units.size(), WM_CHAR);
        }
        composing = false;
      } else if (units.empty()) {
        if (composing) want = {WM_IME_COMPOSITION, WM_IME_ENDCOMPOSITION};
        composing = false;
      } else {
        if (!composing) want.push_back(WM_IME_STARTCOMPOSITION);
        want.push_back(WM_IME_COMPOSITION);
        composing = true;
      }
      ASSERT_EQ(Messages(out), want) << text;
      for (const sJQSdlMessage& m : out) {
        if (m.message == WM_CHAR) typedOut += char16_t(m.wParam);
        if (m.message != WM_IME_COMPOSITION) continue;
        ASSERT_NE(m.ime, nullptr);
        if (m.lParam == LPARAM(GCS_RESULTSTR)) {
          typedOut += m.ime->text;
        } else if (kind != 0 && !units.empty()) {
          // The whole composition, cut only past what a context keeps, the cursor inside it.
          EXPECT_EQ(m.ime->text, units.substr(0, std::min(units.size(), kJQImeMaxComposition)));
          EXPECT_GE(m.ime->cursor, 0);
          EXPECT_LE(size_t(m.ime->cursor), m.ime->text.size());
        } else {
          EXPECT_TRUE(m.ime->text.empty());
        }
      }
    }
    EXPECT_EQ(typedOut, typedIn);
    std::vector<sJQSdlMessage> rest;
    Feed(Editing(""), rest);
  }
}

TEST_F(SdlIme, LongCompositionsComeWholeInTheExtendedEvent) {
  std::string text;
  for (int i = 0; i < 40; ++i) text += "\xE3\x81\x82";  // 120 bytes: past an editing event's text
  SDL_Event e;
  std::memset(&e, 0, sizeof e);
  e.type = SDL_TEXTEDITING_EXT;
  e.editExt.windowID = 1;
  e.editExt.text = SDL_strdup(text.c_str());
  e.editExt.start = 40;
  std::vector<sJQSdlMessage> out;
  Feed(e, out);
  ASSERT_EQ(Messages(out), (std::vector<UINT>{WM_IME_STARTCOMPOSITION, WM_IME_COMPOSITION}));
  EXPECT_EQ(out[1].ime->text, std::u16string(40, u'\x3042'));
  EXPECT_EQ(out[1].ime->cursor, 40);
}

TEST_F(SdlIme, OpenStatusIsTextInputAndNoCandidateListsOrStrings) {
  cIJQDisplayInput* input = JQSdlDisplayInput();
  input->SetTextInput(false);
  EXPECT_FALSE(input->TextInputOn());
  input->SetTextInput(true);
  EXPECT_TRUE(input->TextInputOn());
  EXPECT_FALSE(input->TakesCompositionString()) << "the desktop's input method owns its composition";
  input->SetTextInputRect(kSdlWindow, RECT{10, 20, 60, 40});  // accepted without a focused window
  input->ClearComposition();
  EXPECT_TRUE(input->TextInputOn()) << "dropping a composition keeps text input running";
}

}  // namespace
}  // namespace nJQWin
