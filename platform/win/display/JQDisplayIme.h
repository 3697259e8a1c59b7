#pragma once
// The input-method side of the display back ends (JQWinIme.cpp): a back end tells what the
// desktop's input method did, gets the WM_IME_* messages that say so, in order, and lets
// each message's change wait until the message is taken from the window's queue.
#include <memory>
#include <string>
#include <vector>

#include "platform/win/JQWinIme.h"

namespace nJQWin {

// What one message changes in its window's input context when it is taken from the queue.
struct sJQImeChange {
  enum eKind { kStart, kCompose, kResult, kEnd, kCandidates, kCloseCandidates };
  eKind kind = kStart;
  std::u16string text;  // the composition or the result
  std::vector<BYTE> attributes;
  LONG cursor = 0;
  DWORD listIndex = 0;
  sJQImeCandidateList list;
};

struct sJQImeMessage {
  HWND hwnd;
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
  std::shared_ptr<const sJQImeChange> change{};
};

// The messages of one step of the desktop's input method for a top-level window, appended to
// `out` in the order they are to be delivered. A composition starts one when none runs; a
// result also starts one first, and ends it; a cancel is nothing when none runs.
void JQImeFeedComposition(HWND hwnd, std::u16string text, std::vector<BYTE> attributes, LONG cursor,
                          std::vector<sJQImeMessage>& out);
void JQImeFeedResult(HWND hwnd, const std::u16string& text, std::vector<sJQImeMessage>& out);
void JQImeFeedCancel(HWND hwnd, std::vector<sJQImeMessage>& out);
void JQImeFeedCandidates(HWND hwnd, DWORD listIndex, const sJQImeCandidateList& list,
                         std::vector<sJQImeMessage>& out);
void JQImeFeedCloseCandidates(HWND hwnd, std::vector<sJQImeMessage>& out);
// Whether a composition fed for the window runs (a text-input event then ends it).
bool JQImeFeedComposing(HWND hwnd);
// Call just before the message enters the window's queue.
void JQImeExpect(const sJQImeMessage& message);

// The queue's side: a message was taken from a queue (its change applies now); a window went.
bool JQImeIsMessage(UINT message);
void JQImeMessageTaken(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
void JQImeForgetWindow(HWND hwnd);
// The default procedure's part (DefWindowProcA) for an input-method message that the window
// left to it: a WM_IME_COMPOSITION with a result sends each of the result's units as
// WM_IME_CHAR, and WM_IME_CHAR sends its unit as WM_CHAR, so that what was typed through a
// composition reaches a window that does not handle compositions, in place among its input.
LRESULT JQImeDefWindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

// UTF-8 as UTF-16 (malformed bytes skipped); `unitOfCharacter`, when given, gets for every
// character index the unit index it starts at, plus the total at the end.
std::u16string JQImeUtf16(const char* utf8, std::vector<LONG>* unitOfCharacter = nullptr);

}  // namespace nJQWin
