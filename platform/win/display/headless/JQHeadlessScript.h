#pragma once
// Scripted input of the headless display: a text file that the environment
// variable JQ_HEADLESS_INPUT names, read when the back end opens. Its steps
// are delivered to the visible top-level window in order, as the display
// would deliver a person's input, so that a headless run of the program can
// be driven from outside and always ends.
//
//   # a comment; blank lines are skipped
//   wait 500        the next step comes 500 ms after this one
//   click 462 329   left button pressed and released at a client point
//   move 10 20      the mouse moved to a client point
//   key 13          a key (virtual-key code, 1 to 254) pressed and released
//   type Floor 2    the rest of the line typed (UTF-8, sent as characters)
//   close           the window's close request (WM_CLOSE)
//   end 30000       a run still going 30 s after the last step ends with
//                   kJQExitScriptEnded (without this line: 60 s)
//
// The clock starts when a top-level window is first shown.
#include <string>
#include <vector>

#include "platform/win/JQWinTypes.h"

namespace nJQWin {

// The exit code of a scripted run that outlived its script.
constexpr int kJQExitScriptEnded = 9;
constexpr DWORD kJQDefaultScriptEnd = 60000;
constexpr const char* kJQHeadlessInputVariable = "JQ_HEADLESS_INPUT";

struct sJQScriptStep {
  enum eKind { kWait, kClick, kMove, kKey, kType, kClose };
  eKind kind = kWait;
  int a = 0, b = 0;      // milliseconds, a point or a key
  std::u16string text;   // typed text
};

struct sJQHeadlessScript {
  std::vector<sJQScriptStep> steps;
  DWORD endAfter = kJQDefaultScriptEnd;
};

// False with "line N: reason" for a malformed script (unknown step, missing
// or malformed numbers, numbers out of range, text that is not UTF-8).
bool JQParseHeadlessScript(const std::string& text, sJQHeadlessScript& out, std::string& error);

}  // namespace nJQWin
