#pragma once
// The record writer: one live window back into one "LEGACY" record of a UI
// script (a single line, "<LEGACY " ... ">\n"), from the class and interface
// ids the record reader stored on the window, its generic state, its typed
// script properties and, through the control's own interface, the keys of its
// class. Reading the written record back gives an equal window for every key
// both sides know.
#include "framework/core/JQString.h"
#include "ui/window/JQWinIf.h"

// One row of the class-name table: class id, interface id and script name.
struct sJQWinScriptClassName {
  uint32 clsid;
  uint32 iid;
  const char* name;
};
// The 22 rows, walked in order (the plain window last).
extern const sJQWinScriptClassName kJQWinScriptClassNames[22];

// A row of a style table: the switch key of a bit mask, written always or
// only when current and default style differ in the mask. Ends with a row
// without key.
struct sJQWinScriptStyleRow {
  uint32 mask;
  const char* key;
  bool always;
};

// Writes one record (always succeeds once it runs).
void JQWinScriptWriteRecord(cIJQWin* window, cIJQString& out);
// "clsid=" and "iid="; returns the interface id that selects the class writer.
uint32 JQWinScriptWriteClassIDs(cIJQWin* window, cIJQString& out);
// The generic keys any record may carry.
void JQWinScriptWriteGenericKeys(cIJQWin* window, cIJQString& out);
// The "wparam" of one property (nothing outside the script range or for a
// kind without a type name); always true so that a property walk goes on.
bool JQWinScriptWriteTypedProperty(cIJQWin* window, uint32 id, cIJQUnknown* value, cIJQString& out);
// The five XML characters replaced by their entities.
cJQString JQWinScriptEscapeXML(const cIJQString& text);
// key="escaped text" and a blank.
void JQWinScriptWriteQuoted(const char* key, cIJQString& out, const cIJQString& text);
void JQWinScriptWriteStyleTable(const sJQWinScriptStyleRow* table, uint32 style, uint32 defaultStyle,
                                cIJQString& out);
// The numbered font property n as written text: a font id by the font's name
// (its number when unknown), a font name as it is. False when nothing was written.
bool JQWinScriptGetFontProperty(cIJQWin* window, cIJQString& out, uint32 n);
// The control manager's name of a font id (the string of its item table
// under the id); false when it has none.
bool JQWinScriptRegisteredFontName(uint32 fontId, cIJQString& out);
// The name of the registered font of the id; "0x%08x" for an unknown id but
// the default font id, which writes nothing and answers false.
bool JQWinScriptFontName(uint32 fontId, cIJQString& out);

// The class keys of the control interface `iid` (one of the twenty control
// rows of the table): false and nothing written when the id is not such a row
// or the window does not answer it.
bool JQWinScriptWriteClassKeys(cIJQWin* window, uint32 iid, cIJQString& out);

// The value forms shared by the generic and the class writers: each appends
// the key, "=", the value and a blank.
namespace nJQWinScriptWrite {
void Key(cIJQString& out, const char* key, const char* format, ...) JQ_PRINTF_FORMAT(3, 4);
void Text(cIJQString& out, const char* key, const cIJQString& value);  // written as it is
void Switch(cIJQString& out, const char* key, uint32 value);          // "yes" when the low byte is set
void OnOff(cIJQString& out, const char* key, bool on);
void Number(cIJQString& out, const char* key, sint32 value);
void Hex(cIJQString& out, const char* key, uint32 value);
void Pair(cIJQString& out, const char* key, sint32 a, sint32 b);
void Rect(cIJQString& out, const char* key, sint32 left, sint32 top, sint32 right, sint32 bottom);
void Colour(cIJQString& out, const char* key, uint32 r, uint32 g, uint32 b);
// A native pixel value split by the render canvas.
void PixelColour(cIJQString& out, const char* key, uint32 pixel);
void ResourcePair(cIJQString& out, const char* key, uint32 group, uint32 instance);
// The bare word and a blank (no "=").
void Bare(cIJQString& out, const char* word);
}  // namespace nJQWinScriptWrite
