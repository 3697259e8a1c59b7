#pragma once
// Helpers of the tool screens: show, enable and toggle the windows below a
// root window by ID. A root without such a descendant gives false.
#include "ui/window/JQWinIf.h"

namespace nJQWinUtil {

// When the descendant's visibility differs from `show`, sets it and, with
// `invalidate`, invalidates the window. True when the window exists.
bool ShowChildByID(cIJQWin* root, uint32 id, bool show, bool invalidate);
bool IsChildVisibleByID(cIJQWin* root, uint32 id);
// As ShowChildByID for the enabled flag, without invalidation.
bool EnableChildByID(cIJQWin* root, uint32 id, bool enable);
// The descendant's button face (interface 0x8810) toggled on or off (true
// when the button exists), and its toggled bit; false when there is no such
// button.
bool SetButtonToggleByID(cIJQWin* root, uint32 id, bool on);
bool IsButtonToggledByID(cIJQWin* root, uint32 id);

}  // namespace nJQWinUtil
