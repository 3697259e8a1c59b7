#pragma once
// The program's font set-up: the font manager's text encoding and render
// mode, the game's and the tool's UI font folders, and the scene graph's font
// source (fonts of the manager drawing into texture levels).
#include "framework/core/JQString.h"

class cIKVDataFolders;

// The data folder of the tool's UI fonts ("Res/UI/Fonts/" of the data folder).
constexpr uint32 kDataFolderUIFonts = 0xEC4F2A83;

// The first steps of setting up fonts and colours: when the font manager
// service runs, sets its encoding (-2) and default render mode (3), registers
// the game's "KVData/Res/UI/Fonts/" and the UI fonts data folder, and hands
// the manager to the scene graph. Answers the font-style file to read (the
// data folder's "FontStyle.ini" when it has one), empty without a manager.
cJQString KVSetUpFonts(cIKVDataFolders* folders);
// Takes the scene graph's font source back and releases its fonts.
void KVShutDownFonts();
