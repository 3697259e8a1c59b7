#pragma once
// What tests do to the headless display's input devices besides pushing messages
// (JQHeadlessPushInput): another program copying text, the user swapping mouse buttons.
#include "platform/win/JQWinTypes.h"

namespace nJQWin {

// Puts the text (any bytes, taken as UTF-8) on the desktop clipboard as another program
// would and tells the clipboard watcher; FALSE when the headless back end is not in use.
BOOL JQHeadlessCopyFromOtherProgram(const char* text);
// Sets the answer of the swapped-mouse-buttons question (initially not swapped).
void JQHeadlessSetMouseButtonsSwapped(bool swapped);
// The system cursor id of the image the headless display shows now (0 for a colour
// cursor or the default arrow).
unsigned JQHeadlessShownSystemCursor();

}  // namespace nJQWin
