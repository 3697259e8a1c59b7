/*
 * Parses a text of input steps and plays them back as window messages. Init reads the file once
 * and sets mbScripted, which turns the rest on. PumpEvents then asks ScriptTarget for a window and
 * has RunScriptLocked add the steps that are due, while ScriptWaitLocked shortens WaitEvents so
 * that a sleeping thread returns in time for the next one. Due times are tick counts compared by
 * signed difference.
 */
#include "platform/win/display/headless/JQHeadlessScript.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

#include "platform/win/JQWinMessages.h"
#include "platform/win/JQWinTime.h"
#include "platform/win/display/headless/JQHeadlessDisplay.h"

namespace nJQWin {

namespace {

// A decimal number in [low, high] and nothing else.
bool ReadNumber(std::istringstream& in, long low, long high, int& out) {
  std::string word;
  if (!(in >> word)) return false;
  char* end = nullptr;
  errno = 0;
  const long value = std::strtol(word.c_str(), &end, 10);
  // The whole word must be used up, so "12ab" fails instead of passing as 12. strtol reports
  // overflow through errno, which is why it is cleared beforehand.
  if (errno != 0 || end == word.c_str() || *end != 0 || value < low || value > high) return false;
  out = static_cast<int>(value);
  return true;
}

bool AtEnd(std::istringstream& in) {
  std::string rest;
  // Trailing blanks pass, but a further word does not: "click 1 2 3" is refused.
  return !(in >> rest);
}

// Strict UTF-8 to UTF-16 units.
bool ToUtf16(const std::string& text, std::u16string& out) {
  for (size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    unsigned long cp;
    size_t n;
    // The lead byte gives the length and the first bits; a stray continuation byte, or 0xF8 and
    // above, is refused.
    if (c < 0x80) {
      cp = c;
      n = 1;
    } else if ((c & 0xE0) == 0xC0) {
      cp = c & 0x1F;
      n = 2;
    } else if ((c & 0xF0) == 0xE0) {
      cp = c & 0x0F;
      n = 3;
    } else if ((c & 0xF8) == 0xF0) {
      cp = c & 0x07;
      n = 4;
    } else {
      return false;
    }
    if (i + n > text.size()) return false;
    for (size_t k = 1; k < n; ++k) {
      const unsigned char d = static_cast<unsigned char>(text[i + k]);
      if ((d & 0xC0) != 0x80) return false;
      // Each further byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
      cp = (cp << 6) | (d & 0x3F);
    }
    // The smallest code point for each length, indexed by n, so overlong forms fail: C0 80 decodes
    // to 0, below 0x80.
    static const unsigned long kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < kLeast[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    if (cp >= 0x10000) {
      // Needs a surrogate pair: U+1F600 leaves 0xF600, which gives 0xD83D and 0xDE00.
      cp -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (cp >> 10));
      out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    } else {
      out += static_cast<char16_t>(cp);
    }
    i += n;
  }
  return true;
}

}  // namespace

// Stops at the first bad line with the earlier steps still in `out`, so callers must go by the
// return value.
bool JQParseHeadlessScript(const std::string& text, sJQHeadlessScript& out, std::string& error) {
  out = sJQHeadlessScript{};
  std::istringstream lines(text);
  std::string line;
  for (int number = 1; std::getline(lines, line); ++number) {
    // Without this, a file with CRLF line ends would type a carriage return after each text.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::istringstream in(line);
    std::string word;
    if (!(in >> word) || word[0] == '#') continue;
    sJQScriptStep step;
    bool ok = true;
    if (word == "wait") {
      step.kind = sJQScriptStep::kWait;
      ok = ReadNumber(in, 0, 3600000, step.a) && AtEnd(in);
    } else if (word == "click" || word == "move") {
      step.kind = word == "click" ? sJQScriptStep::kClick : sJQScriptStep::kMove;
      ok = ReadNumber(in, -32768, 32767, step.a) && ReadNumber(in, -32768, 32767, step.b) && AtEnd(in);
    } else if (word == "key") {
      step.kind = sJQScriptStep::kKey;
      ok = ReadNumber(in, 1, 254, step.a) && AtEnd(in);
    } else if (word == "type") {
      step.kind = sJQScriptStep::kType;
      // The rest of the line after one separating space.
      const size_t at = line.find("type") + 4;
      // Just one separator is dropped, so further leading spaces are typed. A bare "type", with or
      // without that one space, gives empty text and is refused.
      const std::string typed = at < line.size() ? line.substr(at + 1) : std::string();
      ok = !typed.empty() && ToUtf16(typed, step.text);
    } else if (word == "close") {
      step.kind = sJQScriptStep::kClose;
      ok = AtEnd(in);
    } else if (word == "end") {
      int limit = 0;
      ok = ReadNumber(in, 0, 3600000, limit) && AtEnd(in);
      if (ok) out.endAfter = static_cast<DWORD>(limit);
      // "end" adds no step, so it may stand on any line, and the last one wins.
      if (ok) continue;
    } else {
      error = "line " + std::to_string(number) + ": unknown step \"" + word + "\"";
      return false;
    }
    if (!ok) {
      error = "line " + std::to_string(number) + ": \"" + line + "\" is not a well-formed " + word + " step";
      return false;
    }
    out.steps.push_back(step);
  }
  return true;
}

// ---- The back end's side ----

bool cJQHeadlessDisplay::Init() {
  const char* path = std::getenv(kJQHeadlessInputVariable);
  // An unset or empty variable means an unscripted run, not a failure.
  if (!path || !*path) return true;
  std::ifstream file(path, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(file)), {});
  std::string error;
  if (!file.good() && !file.eof()) error = "it cannot be read";
  else if (!file.is_open()) error = "it cannot be opened";
  if (error.empty() && !JQParseHeadlessScript(text, mScript, error)) error = error.empty() ? "malformed" : error;
  if (!error.empty()) {
    std::fprintf(stderr, "The headless input script \"%s\" (%s) cannot be used: %s\n", path,
                 kJQHeadlessInputVariable, error.c_str());
    return false;
  }
  mbScripted = true;
  return true;
}

HWND cJQHeadlessDisplay::ScriptTarget() {
  // The most recently made visible top-level window.
  std::vector<HWND> visible;
  {
    std::lock_guard lk(mLock);
    for (const auto& [hwnd, native] : mWindows)
      if (native.visible) visible.push_back(hwnd);
  }
  HWND target = nullptr;
  // The map is ordered by handle, so this settles on the visible window with the highest handle
  // that IsWindow still accepts.
  for (HWND hwnd : visible)
    if (IsWindow(hwnd)) target = hwnd;
  return target;
}

void cJQHeadlessDisplay::RunScriptLocked(std::deque<MSG>& events, HWND target) {
  if (!mbScripted) return;
  const DWORD now = GetTickCount();
  if (!mbScriptStarted) {
    // No step is used up until there is a window to receive it.
    if (!target) return;
    mbScriptStarted = true;
    mnScriptDue = now;
  }
  auto push = [&](UINT message, WPARAM wParam, LPARAM lParam) { events.push_back(MSG{target, message, wParam, lParam, 0, {}}); };
  // Steps run in one go until a wait moves the due time past now. The signed difference survives
  // the counter's wrap: due 0xFFFFFFF0 and now 0x10 give 32, so the step is due.
  while (mnScriptNext < mScript.steps.size() && static_cast<int32_t>(now - mnScriptDue) >= 0) {
    // The index moves on before the target is checked: an input step that comes due while no
    // window is visible is used up and sends nothing.
    const sJQScriptStep& step = mScript.steps[mnScriptNext++];
    switch (step.kind) {
      case sJQScriptStep::kWait:
        // Counted from now, so a late pump shifts the rest of the script: a wait of 500 taken up
        // at tick 1040 ends at 1540.
        mnScriptDue = now + static_cast<DWORD>(step.a);
        break;
      case sJQScriptStep::kMove:
        if (target) push(WM_MOUSEMOVE, 0, MAKELPARAM(step.a, step.b));
        break;
      case sJQScriptStep::kClick:
        if (target) {
          push(WM_MOUSEMOVE, 0, MAKELPARAM(step.a, step.b));
          push(WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(step.a, step.b));
          push(WM_LBUTTONUP, 0, MAKELPARAM(step.a, step.b));
        }
        break;
      case sJQScriptStep::kKey:
        if (target) {
          push(WM_KEYDOWN, static_cast<WPARAM>(step.a), 1);
          // Repeat count 1 with bits 30 and 31 set, as a key-up message has them: the key was down
          // and is being released.
          push(WM_KEYUP, static_cast<WPARAM>(step.a), 0xC0000001);
        }
        break;
      case sJQScriptStep::kType:
        if (target)
          for (char16_t unit : step.text) push(WM_CHAR, static_cast<WPARAM>(unit), 1);
        break;
      case sJQScriptStep::kClose:
        if (target) push(WM_CLOSE, 0, 0);
        break;
    }
  }
  if (!mbScriptEndSet && mnScriptNext == mScript.steps.size()) {
    mbScriptEndSet = true;
    // Set once, in the pass that takes the last step: taken at tick 5000 with the default limit,
    // the run ends at 65000. A closing wait adds nothing, as its time is not waited out first.
    mnScriptEnd = now + mScript.endAfter;
  }
  if (mbScriptEndSet && !mbScriptEnded && static_cast<int32_t>(now - mnScriptEnd) >= 0) {
    mbScriptEnded = true;
    std::fprintf(stderr, "The headless input script has ended and the run still goes: it is ended (exit code %d)\n",
                 kJQExitScriptEnded);
    // Only noted here, as mLock is held; PumpEvents posts the quit after it has delivered this
    // pass's events.
    mbPostQuit = true;
  }
}

DWORD cJQHeadlessDisplay::ScriptWaitLocked(DWORD milliseconds) {
  if (!mbScripted || mbScriptEnded) return milliseconds;
  // Before the clock starts, look again soon; afterwards until the next due time.
  DWORD until = 20;
  if (mbScriptStarted) {
    const DWORD now = GetTickCount();
    // mnScriptEnd is valid here, because the pass that uses up the steps also sets it.
    const DWORD due = mnScriptNext < mScript.steps.size() ? mnScriptDue : mnScriptEnd;
    until = static_cast<int32_t>(due - now) > 0 ? due - now : 0;
  }
  return milliseconds == INFINITE ? until : std::min(milliseconds, until);
}

}  // namespace nJQWin
