#pragma once
// Mouse cursors: the shared system cursors, cursors read from .cur/.ani files, cursors made
// from two monochrome masks, the cursor shown, and the show/hide display count (ShowCursor,
// declared with the messages).
//
// The display count follows Windows: it starts at 0, each ShowCursor(TRUE) adds one and
// each ShowCursor(FALSE) takes one away, and the cursor is drawn while the count is 0 or
// more. Images come from the display back end (platform/win/display/JQDisplayInput.h).
#include "platform/win/JQWinCursorFile.h"
#include "platform/win/JQWinMessages.h"
#include "platform/win/JQWinTypes.h"

namespace nJQWin {

struct sJQCursorTag;
using HCURSOR = sJQCursorTag*;

// System cursor ids (Windows' IDC_* resource numbers).
inline constexpr unsigned IDC_ARROW = 32512, IDC_IBEAM = 32513, IDC_WAIT = 32514, IDC_CROSS = 32515,
                          IDC_UPARROW = 32516, IDC_SIZENWSE = 32642, IDC_SIZENESW = 32643, IDC_SIZEWE = 32644,
                          IDC_SIZENS = 32645, IDC_SIZEALL = 32646, IDC_NO = 32648, IDC_HAND = 32649,
                          IDC_APPSTARTING = 32650, IDC_HELP = 32651;

inline constexpr DWORD CURSOR_SHOWING = 0x1;
inline constexpr DWORD ERROR_RESOURCE_NAME_NOT_FOUND = 1814;

struct CURSORINFO {
  DWORD cbSize;
  DWORD flags;  // CURSOR_SHOWING while the display count is 0 or more
  HCURSOR hCursor;
  POINT ptScreenPos;
};

// A shared system cursor (made once, never destroyed); instance must be null. Null with
// ERROR_RESOURCE_NAME_NOT_FOUND for an id that is no system cursor.
HCURSOR LoadCursorA(HINSTANCE instance, unsigned systemId);
// Reads a .cur or .ani file with our own reader (an animated cursor shows its first step).
// Null with the file's open error, or ERROR_INVALID_DATA for a file that is not a whole,
// consistent cursor file (nothing else changes).
HCURSOR LoadCursorFromFileA(const char* path);
// A cursor made from Windows' two monochrome planes (rows top first, each row padded to a
// 16-bit boundary, most significant bit leftmost). Per pixel, AND 1 + XOR 0 is see-through,
// AND 0 + XOR 0 black, AND 0 + XOR 1 white; AND 1 + XOR 1 would invert the screen, which
// the display's colour cursors cannot do, so it is drawn black (as in cursor files). The
// hot spot is moved onto the nearest pixel of the image (the display's cursors need it
// there). The instance is not used. Null with ERROR_INVALID_PARAMETER for a missing plane or
// a side of 0 or above kJQCursorMaxSide.
HCURSOR CreateCursor(HINSTANCE instance, int hotX, int hotY, int width, int height, const void* andPlane,
                     const void* xorPlane);
// Cursors made from files or masks go; shared system cursors stay (FALSE). The shown cursor
// becomes the default arrow when it goes.
BOOL DestroyCursor(HCURSOR cursor);
// Shows the cursor (null: none of ours, the display's default arrow); returns the previous.
HCURSOR SetCursor(HCURSOR cursor);
HCURSOR GetCursor();
BOOL GetCursorInfo(CURSORINFO* info);
// The first frame of a cursor made from a file, or the image of one made from masks (FALSE
// for system cursors and unknown handles).
BOOL JQGetCursorFrame(HCURSOR cursor, sJQCursorFrame* out);

// Whether the user swapped the left and right mouse buttons (GetSystemMetrics(SM_SWAPBUTTON)).
BOOL JQAreMouseButtonsSwapped();

}  // namespace nJQWin
