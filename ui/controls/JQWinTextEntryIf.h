/*
 * Declares the contract between text controls and the windows that own them; it holds no state
 * itself. An owner calls down through one of the two abstract classes and hears back through
 * messages. The line input reports with command codes and its window ID, while the text edit sends
 * its own interface pointer, so a handler can query the sender directly. The text edit is steered
 * by one word of flag bits and a table of colour slots, both numbered here. cJQWinTextEdit
 * implements the second interface and forwards its reference counting to its window base.
 */
#pragma once
// The interfaces of the text-entry controls: the single-line input
// (cIJQWinLineInput) and the text edit (cIJQWinTextEdit), their flags,
// notification codes and message types. Operation order is fixed (callers
// use the slots by position).
#include "ui/controls/JQWinControlsIf.h"

// A forward declaration is enough because the interfaces below only pass pointers to it; code that
// calls the scroll bar needs the full type.
class cIJQWinScrollbar2;

// -- Single-line input: Command codes sent to the owner {code, window ID, 0}.
constexpr uint32 kLineInputNotifyChanged = 0xA871112F;
constexpr uint32 kLineInputNotifyReturn = 0xA8711130;
// The combo box's interface: a read-only input hands its clicks to such a parent.
constexpr uint32 kIIDJQWinCombo = 0x412CE496;
// The text cursor of the cursor manager.
constexpr uint32 kJQWinTextCursor = 3;
// Control manager colours of the line input.
constexpr uint32 kColorTextDisabled = 0x08963FB9;
constexpr uint32 kColorTextSelected = 0x28963FBC;
// The text colour of the text edit preset.
constexpr uint32 kColorTextEdit = 0x08963FB7;

class cIJQWinLineInput : public cIJQUnknown {
 public:
  // The interface does not derive from cIJQWin, so window operations have to go through the
  // pointer returned here.
  virtual cIJQWin* GetWindow() = 0;
  virtual void SetFont(cIJQFont* font) = 0;
  virtual bool SetColor(uint32 index, uint32 pixel) = 0;
  virtual bool SetTextColor(uint32 pixel) = 0;
  virtual bool GetColor(uint32 index, uint32* out) = 0;
  virtual bool ResetColor(uint32 index) = 0;
  virtual void SetFilled(bool on) = 0;
  virtual bool GetFilled() = 0;
  virtual void SetOutlineStyle(uint32 style) = 0;
  virtual void GetOutlineStyle(uint32* out) = 0;
  virtual bool SetOutlineColorNative0(uint32 pixel) = 0;
  virtual bool SetOutlineColorNative(uint32 index, uint32 pixel) = 0;
  virtual bool GetOutlineColorNative(uint32 index, uint32* out) = 0;
  virtual void SetOutlined(bool on) = 0;
  virtual void SetHighlightColorNative(uint32 pixel) = 0;
  virtual void GetHighlightColorNative(uint32* out) = 0;
  virtual void SetHighlightAlpha(float32 alpha) = 0;
  virtual void GetHighlightAlpha(float32* out) = 0;
  virtual uint32 GetText(cIJQString& out) = 0;
  virtual void SetTextChars(const char* text) = 0;
  virtual void SetText(const cIJQString* text) = 0;
  virtual void AssignText(const cIJQString* text) = 0;
  virtual void SetCaretPos(uint32 position) = 0;
  virtual void GetCaretPos(uint32* out) = 0;
  virtual bool IsEditable() = 0;
  virtual void SetEditable(bool on) = 0;
  virtual void SetCharLimit(uint32 limit) = 0;
  virtual void GetCharLimit(uint32* out) = 0;
  // A selection here is a start and a signed length, whereas the text edit below takes two
  // positions, so values cannot be carried over from one control to the other unchanged.
  virtual void SetSelection(uint32 start, sint32 length) = 0;
  virtual void GetSelection(uint32* start, sint32* length) = 0;
  virtual void SetGutters(uint8 left, uint8 top, uint8 right, uint8 bottom) = 0;
  virtual void GetGutters(uint8* out) = 0;
  virtual void GetSizeHints(sint32* out) = 0;
  virtual bool SetSound(uint32 index, uint32 id) = 0;
  virtual void PlaySound(uint32 index) = 0;

 protected:
  // Protected and not virtual, so deleting through an interface pointer does not compile; holders
  // give up their reference with Release.
  ~cIJQWinLineInput() = default;
};

// -- Text edit.

// Edit flags.
enum : uint32 {
  // Each flag is a single bit, so they combine with OR. The factory value 0x11FF is 0x1FF, the
  // nine bits from here to kTextEditAllowUndo, plus 0x1000 for the clipboard; the single-line,
  // password, overwrite and notification bits start clear.
  kTextEditEditable = 0x1,
  kTextEditWrapped = 0x2,
  kTextEditHScroll = 0x4,
  kTextEditVScroll = 0x8,
  kTextEditOutline = 0x10,
  kTextEditOpaque = 0x20,
  kTextEditCaretVisible = 0x40,
  kTextEditAllowInsert = 0x80,
  kTextEditAllowUndo = 0x100,
  // Also changes the unit of horizontal scrolling: the edit then tracks the first visible byte and
  // derives the pixel offset from the width of the text before it.
  kTextEditSingleLine = 0x200,
  kTextEditNotifyReturn = 0x400,
  kTextEditNotifyChange = 0x800,
  // Either this bit or kTextEditEditable makes the edit navigable, so clearing only the editable
  // bit does not end navigation while this one is set.
  kTextEditClipboard = 0x1000,
  // Concerns the display, for which the edit keeps a separate string; GetTextData and WriteText
  // still work from the real text.
  kTextEditPassword = 0x2000,
  // Insert mode is the absence of this bit: IsInsertMode tests it alone and does not look at
  // kTextEditAllowInsert.
  kTextEditOverwrite = 0x4000,
  kTextEditNotifyLostFocus = 0x8000,
  kTextEditShowSelection = 0x10000,
  kTextEditNotifyGotFocus = 0x20000,
};
// The class directory's factory makes edits with these flags.
constexpr uint32 kTextEditFactoryFlags = 0x11FF;

// Notifications to the owner {type, edit interface, p2, p3}.
constexpr uint32 kMsgTextEditKey = 0x9B1552D5;
constexpr uint32 kMsgTextEditClick = 0x9B1552D6;
constexpr uint32 kMsgTextEditRightClick = 0x9B1552D7;
constexpr uint32 kMsgTextEditChanged = 0x9B1552D8;
constexpr uint32 kMsgTextEditLostFocus = 0x9B1552D9;
constexpr uint32 kMsgTextEditGotFocus = 0x9B1552DA;
// Posted by the edit's timers to itself.
constexpr uint32 kMsgTextEditCaretBlink = 0x631B56CC;
// The timer tick only posts this; the scroll step itself runs when the edit handles the message.
constexpr uint32 kMsgTextEditAutoScroll = 0x631B56CD;

// The text edit's colour slots.
enum : uint32 {
  kTextEditColorText = 0,
  kTextEditColorTextBkg = 1,
  kTextEditColorDisabled = 2,
  kTextEditColorDisabledBkg = 3,
  kTextEditColorHilited = 4,
  kTextEditColorHilitedBkg = 5,
  kTextEditColorCaret = 6,
  kTextEditColorHighlight = 7,
  kTextEditColorOutline = 8,
  // Must stay last and equal to the number of slots, since it sizes the edit's colour array.
  kTextEditColorCount = 9,
};

class cIJQWinTextEdit : public cIJQUnknown {
 public:
  virtual bool Create() = 0;
  virtual bool Destroy() = 0;
  virtual cIJQWin* GetWindow() = 0;
  virtual void SetArea(sint32 left, sint32 top, sint32 right, sint32 bottom) = 0;
  virtual void GetTextRect(cJQRect* out) = 0;
  // cJQWinTextEdit returns its font without adding a reference, so a caller that keeps the pointer
  // must add its own.
  virtual cIJQFont* GetFont() = 0;
  virtual void SetFont(cIJQFont* font) = 0;
  virtual void SetFontID(uint32 id) = 0;
  virtual bool GetFontID(uint32* out) = 0;
  virtual bool SetColorNative(uint32 index, uint32 native) = 0;
  virtual bool SetTextColorNative(uint32 native) = 0;
  virtual bool GetColorNative(uint32 index, uint32* out) = 0;
  virtual bool SetColor(uint32 index, uint32 argb) = 0;
  virtual bool GetColor(uint32 index, uint32* out) = 0;
  virtual bool ResetColor(uint32 index) = 0;
  virtual void SetCaretColor(uint32 native) = 0;
  virtual void GetCaretColor(uint32* out) = 0;
  virtual bool SetFillColorValue(uint32 rgb) = 0;
  virtual void SetFillColorNative(uint32 pixel) = 0;
  virtual void GetHighlightColor(uint32* out) = 0;
  // Writes slot 7, which is separate from the hilited text and background slots 4 and 5.
  virtual void SetHighlightColor(uint32 native) = 0;
  virtual void GetBackgroundImage(cIJQDrawSurface** image, bool* nineGrid) = 0;
  virtual void SetBackgroundImage(cIJQDrawSurface* image, bool nineGrid) = 0;
  virtual bool ScrollLineUp() = 0;
  virtual bool ScrollLineDown() = 0;
  virtual bool ScrollToTop() = 0;
  virtual bool ScrollToBottom() = 0;
  virtual bool ScrollPageUp() = 0;
  virtual bool ScrollPageDown() = 0;
  virtual sint32 GetMaxText() = 0;
  // Counts bytes, while SetMaxGlyphs counts characters: in UTF-8 "é" uses two of this limit but
  // one of the other. Both setters only store the number, so text already present is not shortened
  // by the call.
  virtual void SetMaxText(sint32 bytes) = 0;
  virtual sint32 GetMaxGlyphs() = 0;
  virtual void SetMaxGlyphs(sint32 characters) = 0;
  virtual uint32 GetTopLine() = 0;
  // Counts entries of the line table, so a wrapped paragraph contributes several lines and the
  // result can change without any edit to the text.
  virtual uint32 GetLineCount() = 0;
  virtual sint32 GetLineHeight() = 0;
  virtual void SetOutline(bool on, uint32 native) = 0;
  virtual void GetOutline(bool* on, uint32* native) = 0;
  virtual sint32 GetLeftGutter() = 0;
  virtual void SetLeftGutter(sint32 pixels) = 0;
  virtual sint32 GetTopGutter() = 0;
  virtual void SetTopGutter(sint32 pixels) = 0;
  virtual void FitHeightToLines() = 0;
  virtual void GetText(char* buffer, uint32* size) = 0;
  virtual void WriteText(cIJQString& sink) = 0;
  // Points into the edit's own string, so take the length from GetTextLength and do not keep the
  // pointer across a text change.
  virtual const char* GetTextData() = 0;
  virtual uint32 GetTextLength() = 0;
  // The window's SetCaption comes through here with notify false.
  virtual void SetTextString(const cIJQString& text, bool notify) = 0;
  virtual void SetText(const char* bytes, uint32 length, bool notify) = 0;
  virtual uint32 InsertTextAtLineCol(const char* bytes, uint32 length, uint32 line, uint32 column) = 0;
  // Empties the undo and redo stacks, as do DeleteChar and DeleteRange. Records store byte
  // positions: three bytes inserted at 0 would leave a record for position 5 pointing at text that
  // now starts at 8.
  virtual uint32 InsertText(const char* bytes, uint32 length, uint32 position) = 0;
  virtual bool DeleteChar(uint32 position, bool backward, cIJQString* deleted) = 0;
  virtual uint32 DeleteLineColRange(uint32 line0, uint32 column0, uint32 line1, uint32 column1) = 0;
  virtual uint32 DeleteAtLineCol(uint32 line, uint32 column, uint32 count, cIJQString* deleted) = 0;
  virtual uint32 DeleteRange(uint32 position, uint32 count, cIJQString* deleted) = 0;
  virtual sint32 Find(const char* bytes, uint32 length, uint32 start, bool forward) = 0;
  virtual void PosFromPoint(uint32* position, sint32 x, sint32 y) = 0;
  virtual void ColumnFromX(uint32 line, uint32* column, sint32 x) = 0;
  virtual void LineColFromPoint(uint32* line, uint32* column, sint32 x, sint32 y) = 0;
  virtual void PointFromLineCol(uint32 line, uint32 column, sint32* x, sint32* y) = 0;
  virtual void PosToLineCol(uint32* line, uint32* column, uint32 position) = 0;
  virtual bool LineColToPos(uint32 line, uint32 column, uint32* position) = 0;
  virtual uint32 GetLineLength(uint32 line) = 0;
  virtual void SetInsertMode(bool insert) = 0;
  virtual bool IsInsertMode() = 0;
  // Positions are byte offsets at character starts. In "aéb" the valid ones are 0, 1, 3 and the
  // end, 4; offset 2 falls inside the "é".
  virtual void SetCaretPos(uint32 position) = 0;
  virtual uint32 GetCaretPos() = 0;
  virtual void SetCaretLineCol(uint32 line, uint32 column) = 0;
  virtual void GetCaretLineCol(uint32* line, uint32* column) = 0;
  virtual void MoveCaret(sint32 characters) = 0;
  virtual void MoveCaretWords(sint32 words) = 0;
  virtual void SetCaretPeriod(uint32 milliseconds) = 0;
  virtual uint32 GetCaretPeriod() = 0;
  virtual void GetSelection(uint32* anchor, uint32* end) = 0;
  virtual void SetSelection(uint32 anchor, uint32 end) = 0;
  virtual void AddFlags(uint32 bits) = 0;
  virtual void SetFlags(uint32 flags) = 0;
  virtual void RemoveFlags(uint32 bits) = 0;
  // True when at least one of the given bits is set, not all: asking for 0x3 succeeds with only
  // kTextEditEditable on. A zero mask gives false.
  virtual bool HasFlags(uint32 bits) = 0;
  virtual uint32 GetFlags() = 0;
  // Stores the limit without touching the stacks at that moment; an edit starts with 0x4000, or
  // 16384 records.
  virtual void SetMaxUndo(uint32 records) = 0;
  virtual uint32 GetMaxUndo() = 0;
  virtual bool Undo() = 0;
  virtual bool Redo() = 0;
  virtual void GetVScrollImage(cIJQDrawSurface** image, cJQRect* rect) = 0;
  virtual void GetHScrollImage(cIJQDrawSurface** image, cJQRect* rect) = 0;
  virtual void SetVScrollImage(cIJQDrawSurface* image, const cJQRect* rect) = 0;
  virtual void SetHScrollImage(cIJQDrawSurface* image, const cJQRect* rect) = 0;
  virtual bool SetVScrollbar(cIJQWinScrollbar2* bar) = 0;
  virtual bool SetHScrollbar(cIJQWinScrollbar2* bar) = 0;
  virtual bool IsVScrollbarVisible() = 0;
  virtual bool IsHScrollbarVisible() = 0;
  virtual bool SetSound(uint32 index, uint32 id) = 0;

 protected:
  ~cIJQWinTextEdit() = default;
};
