#pragma once
// Input-method composition: the input-method manager calls (Imm*) and the WM_IME_* messages
// for the top-level windows of the display back end.
//
// Every top-level window has one input context. The display back end feeds it what the
// desktop's input method does (SDL2: its text-editing and text-input events; headless: what
// tests push with JQHeadlessPushComposition and its siblings) as WM_IME_STARTCOMPOSITION,
// WM_IME_COMPOSITION, WM_IME_ENDCOMPOSITION and WM_IME_NOTIFY messages through the window's
// queue, in order with the rest of its input. The composition, attributes, cursor, result and
// candidate lists that a message announces become what ImmGetCompositionStringW and
// ImmGetCandidateListW read when that message is taken from the queue, so a window procedure
// reads the state its message describes even when several changes wait in the queue.
//
// Compositions are cut to kJQImeMaxComposition UTF-16 units (never inside a surrogate pair);
// attributes are kept one per unit (missing ones are ATTR_INPUT); the cursor is clamped to
// the composition. A composition that the desktop starts opens the context again (the user
// turned the input method on at the desktop). A window that leaves WM_IME_COMPOSITION to
// DefWindowProcA still gets the result typed: WM_IME_CHAR, then WM_CHAR, for each unit.
#include <string>
#include <vector>

#include "platform/win/JQWinTypes.h"

namespace nJQWin {

using HIMC = void*;

// WM_IME_COMPOSITION's lParam flags and ImmGetCompositionStringW's indexes.
inline constexpr DWORD GCS_COMPREADSTR = 0x0001, GCS_COMPSTR = 0x0008, GCS_COMPATTR = 0x0010,
                       GCS_CURSORPOS = 0x0080, GCS_RESULTSTR = 0x0800;
// ImmSetCompositionStringW's index: the composition string.
inline constexpr DWORD SCS_SETSTR = GCS_COMPREADSTR | GCS_COMPSTR;
// Composition attributes.
inline constexpr BYTE ATTR_INPUT = 0, ATTR_TARGET_CONVERTED = 1, ATTR_CONVERTED = 2, ATTR_TARGET_NOTCONVERTED = 3,
                      ATTR_INPUT_ERROR = 4;
// WM_IME_NOTIFY's wParam.
inline constexpr WPARAM IMN_OPENCANDIDATE = 0x0003, IMN_CLOSECANDIDATE = 0x0004, IMN_CHANGECANDIDATE = 0x0005;
// ImmNotifyIME's actions and values.
inline constexpr DWORD NI_OPENCANDIDATE = 0x0010, NI_CLOSECANDIDATE = 0x0011, NI_SELECTCANDIDATESTR = 0x0012,
                       NI_COMPOSITIONSTR = 0x0015;
inline constexpr DWORD CPS_COMPLETE = 0x0001, CPS_CANCEL = 0x0004;
// Candidate list styles.
inline constexpr DWORD IME_CAND_UNKNOWN = 0, IME_CAND_READ = 1, IME_CAND_CODE = 2;
// WM_IME_SETCONTEXT's lParam bit: the system shows its own composition window.
inline constexpr LPARAM ISC_SHOWUICOMPOSITIONWINDOW = LPARAM(0x80000000u);
// ImmGetCompositionStringW's errors.
inline constexpr LONG IMM_ERROR_NODATA = -1, IMM_ERROR_GENERAL = -2;
// COMPOSITIONFORM styles.
inline constexpr DWORD CFS_DEFAULT = 0x0000, CFS_RECT = 0x0001, CFS_POINT = 0x0002;

// The longest composition a context keeps, in UTF-16 units.
inline constexpr size_t kJQImeMaxComposition = 256;

// A candidate list as ImmGetCandidateListW writes it: the header, one offset per entry (from
// the start of the list), then the entries as zero-terminated UTF-16 strings.
struct CANDIDATELIST {
  DWORD dwSize;
  DWORD dwStyle;
  DWORD dwCount;
  DWORD dwSelection;
  DWORD dwPageStart;
  DWORD dwPageSize;
  DWORD dwOffset[1];
};

struct COMPOSITIONFORM {
  DWORD dwStyle;
  POINT ptCurrentPos;
  RECT rcArea;
};

// The input context of the window's top-level window; null for a window that does not exist.
HIMC ImmGetContext(HWND hwnd);
BOOL ImmReleaseContext(HWND hwnd, HIMC context);
// Open: the context is open and the display takes text input.
BOOL ImmGetOpenStatus(HIMC context);
// Opening also starts the display's text input. Closing cancels a running composition; the
// display's text input keeps running, since typed characters (WM_CHAR) come through it.
BOOL ImmSetOpenStatus(HIMC context, BOOL open);
// NI_COMPOSITIONSTR with CPS_CANCEL in index (the composition is dropped: an empty WM_IME_COMPOSITION
// and WM_IME_ENDCOMPOSITION follow) or CPS_COMPLETE (the composition becomes the result);
// NI_OPENCANDIDATE, NI_CLOSECANDIDATE and NI_SELECTCANDIDATESTR (list index, candidate) for
// lists the context holds. FALSE for anything else.
BOOL ImmNotifyIME(HIMC context, DWORD action, DWORD index, DWORD value);
// SCS_SETSTR: the composition becomes the text (bytes, two per unit); the messages follow
// through the queue. FALSE when the display's input method cannot take a string (SDL2).
BOOL ImmSetCompositionStringW(HIMC context, DWORD index, const void* composition, DWORD compositionBytes,
                              const void* reading, DWORD readingBytes);
// GCS_COMPSTR, GCS_RESULTSTR (bytes), GCS_COMPATTR (one byte per unit) and GCS_CURSORPOS
// (the cursor in units; the buffer is not used). With bufferBytes 0 the size needed; else the
// bytes copied (at most bufferBytes). IMM_ERROR_GENERAL for another index or no context.
LONG ImmGetCompositionStringW(HIMC context, DWORD index, void* buffer, DWORD bufferBytes);
// The list of the index: with bufferBytes 0 (or no list buffer) its size in bytes; else the
// size when it fits, 0 when it does not. 0 for a list the context does not hold (SDL2 gives
// none: the desktop's input method shows its own).
DWORD ImmGetCandidateListW(HIMC context, DWORD index, CANDIDATELIST* list, DWORD bufferBytes);
// Where the composition is shown (client coordinates of the window): the display's text-input
// rectangle follows it.
BOOL ImmSetCompositionWindow(HIMC context, const COMPOSITIONFORM* form);

// ---- Headless back end: input-method activity that tests feed ----
// Each call queues its messages for the window as the desktop's input method would send them
// (FALSE when the window does not exist or the headless back end is not in use):
// a composition (WM_IME_STARTCOMPOSITION first when none runs, then WM_IME_COMPOSITION with
// string, attributes and cursor);
BOOL JQHeadlessPushComposition(HWND hwnd, const std::u16string& text, const std::vector<BYTE>& attributes,
                               LONG cursor);
// a commit (WM_IME_STARTCOMPOSITION when none runs, WM_IME_COMPOSITION with the result,
// WM_IME_ENDCOMPOSITION);
BOOL JQHeadlessPushResult(HWND hwnd, const std::u16string& text);
// a composition given up (an empty WM_IME_COMPOSITION and WM_IME_ENDCOMPOSITION; nothing
// when none runs);
BOOL JQHeadlessPushCancel(HWND hwnd);
// a candidate list opened (WM_IME_NOTIFY with IMN_OPENCANDIDATE, then IMN_CHANGECANDIDATE)
// or changed (IMN_CHANGECANDIDATE), the list's bit in lParam; and all lists closed. A code
// list (IME_CAND_CODE) of one entry is read as that entry's first unit in dwOffset[0].
struct sJQImeCandidateList {
  DWORD style = IME_CAND_READ;
  DWORD selection = 0;
  DWORD pageStart = 0;
  DWORD pageSize = 0;
  std::vector<std::u16string> entries;
};
BOOL JQHeadlessPushCandidates(HWND hwnd, DWORD listIndex, const sJQImeCandidateList& list);
BOOL JQHeadlessPushCloseCandidates(HWND hwnd);
// The headless display's text-input rectangle (client coordinates; empty until one is set).
RECT JQHeadlessTextInputRect();

}  // namespace nJQWin
