#pragma once
// cJQWinTextEdit: the multi-line (or single-line) text entry control (class
// kJQWinTextEditClassID, script "JQWinTextEdit"). It keeps its text as one
// UTF-8 string broken into lines (at newlines, or wrapped by the font's line
// fitting) in a table of line starts, with a caret, a selection, vertical
// and horizontal scrolling, undo and redo stacks, clipboard keys, own or
// supplied scroll bars, a blinking caret and a password display. Positions
// are byte offsets and always lie at character starts.
#include <string>
#include <vector>

#include "framework/util/JQCallbackTimer.h"
#include "ui/controls/JQWinTextEntryIf.h"
#include "ui/controls/JQWinValueCtrlUtil.h"
#include "ui/window/JQWin.h"

class cIJQClipboardService;
class cIJQWinScrollbar;

class cJQWinTextEdit : public cJQWin, public cIJQWinTextEdit {
 public:
  // One entry of the undo or redo stack.
  struct sUndoRecord {
    bool inserted = false;
    uint32 insertPos = 0;
    uint32 insertLength = 0;
    bool deleted = false;
    uint32 deletePos = 0;
    std::string deletedText;
    uint32 caret[5] = {0, 0, 0, 0, 0};  // line, column, position, anchor, selection end
  };

  explicit cJQWinTextEdit(uint32 flags = kTextEditFactoryFlags);
  ~cJQWinTextEdit() override;

  bool QueryInterface(uint32 iid, void** out) override;
  uint32 AddRef() override { return cJQWin::AddRef(); }
  uint32 Release() override { return cJQWin::Release(); }

  // cIJQWinTextEdit (and the window operations it shares).
  bool Create() override;
  bool Destroy() override;
  cIJQWin* GetWindow() override { return this; }
  void SetArea(sint32 left, sint32 top, sint32 right, sint32 bottom) override;
  void GetTextRect(cJQRect* out) override;
  cIJQFont* GetFont() override { return mpFont; }
  void SetFont(cIJQFont* font) override;
  void SetFontID(uint32 id) override;
  bool GetFontID(uint32* out) override;
  bool SetColorNative(uint32 index, uint32 native) override;
  bool SetTextColorNative(uint32 native) override { return SetColorNative(0, native); }
  bool GetColorNative(uint32 index, uint32* out) override;
  bool SetColor(uint32 index, uint32 argb) override;
  bool GetColor(uint32 index, uint32* out) override;
  bool ResetColor(uint32 index) override;
  void SetCaretColor(uint32 native) override { SetColorNative(kTextEditColorCaret, native); }
  void GetCaretColor(uint32* out) override { GetColorNative(kTextEditColorCaret, out); }
  bool SetFillColorValue(uint32 rgb) override;
  void SetFillColorNative(uint32 pixel) override;
  void GetHighlightColor(uint32* out) override { GetColorNative(kTextEditColorHighlight, out); }
  void SetHighlightColor(uint32 native) override { SetColorNative(kTextEditColorHighlight, native); }
  void GetBackgroundImage(cIJQDrawSurface** image, bool* nineGrid) override;
  void SetBackgroundImage(cIJQDrawSurface* image, bool nineGrid) override;
  bool ScrollLineUp() override;
  bool ScrollLineDown() override;
  bool ScrollToTop() override;
  bool ScrollToBottom() override;
  bool ScrollPageUp() override;
  bool ScrollPageDown() override;
  sint32 GetMaxText() override { return mnMaxBytes; }
  void SetMaxText(sint32 bytes) override { mnMaxBytes = bytes; }
  sint32 GetMaxGlyphs() override { return mnMaxChars; }
  void SetMaxGlyphs(sint32 characters) override { mnMaxChars = characters; }
  uint32 GetTopLine() override { return mnTopLine; }
  uint32 GetLineCount() override { return uint32(mLineStarts.size()); }
  sint32 GetLineHeight() override { return mnLineHeight; }
  void SetOutline(bool on, uint32 native) override;
  void GetOutline(bool* on, uint32* native) override;
  sint32 GetLeftGutter() override { return mnLeftGutter; }
  void SetLeftGutter(sint32 pixels) override;
  sint32 GetTopGutter() override { return mnTopGutter; }
  void SetTopGutter(sint32 pixels) override;
  void FitHeightToLines() override;
  void GetText(char* buffer, uint32* size) override;
  void WriteText(cIJQString& sink) override { sink.AppendChars(msText.Data(), msText.Length()); }
  const char* GetTextData() override { return msText.Data(); }
  uint32 GetTextLength() override { return msText.Length(); }
  void SetTextString(const cIJQString& text, bool notify) override;
  void SetText(const char* bytes, uint32 length, bool notify) override;
  uint32 InsertTextAtLineCol(const char* bytes, uint32 length, uint32 line, uint32 column) override;
  uint32 InsertText(const char* bytes, uint32 length, uint32 position) override;
  bool DeleteChar(uint32 position, bool backward, cIJQString* deleted) override;
  uint32 DeleteLineColRange(uint32 line0, uint32 column0, uint32 line1, uint32 column1) override;
  uint32 DeleteAtLineCol(uint32 line, uint32 column, uint32 count, cIJQString* deleted) override;
  uint32 DeleteRange(uint32 position, uint32 count, cIJQString* deleted) override;
  sint32 Find(const char* bytes, uint32 length, uint32 start, bool forward) override;
  void PosFromPoint(uint32* position, sint32 x, sint32 y) override;
  void ColumnFromX(uint32 line, uint32* column, sint32 x) override;
  void LineColFromPoint(uint32* line, uint32* column, sint32 x, sint32 y) override;
  void PointFromLineCol(uint32 line, uint32 column, sint32* x, sint32* y) override;
  void PosToLineCol(uint32* line, uint32* column, uint32 position) override;
  bool LineColToPos(uint32 line, uint32 column, uint32* position) override;
  uint32 GetLineLength(uint32 line) override;
  void SetInsertMode(bool insert) override;
  bool IsInsertMode() override { return (mnFlags & kTextEditOverwrite) == 0; }
  void SetCaretPos(uint32 position) override;
  uint32 GetCaretPos() override { return mnCaretPos; }
  void SetCaretLineCol(uint32 line, uint32 column) override;
  void GetCaretLineCol(uint32* line, uint32* column) override;
  void MoveCaret(sint32 characters) override;
  void MoveCaretWords(sint32 words) override;
  void SetCaretPeriod(uint32 milliseconds) override;
  uint32 GetCaretPeriod() override { return mnCaretPeriod; }
  void GetSelection(uint32* anchor, uint32* end) override;
  void SetSelection(uint32 anchor, uint32 end) override;
  void AddFlags(uint32 bits) override;
  void SetFlags(uint32 flags) override;
  void RemoveFlags(uint32 bits) override;
  bool HasFlags(uint32 bits) override { return (mnFlags & bits) != 0; }
  uint32 GetFlags() override { return mnFlags; }
  void SetMaxUndo(uint32 records) override { mnMaxUndo = records; }
  uint32 GetMaxUndo() override { return mnMaxUndo; }
  bool Undo() override;
  bool Redo() override;
  void GetVScrollImage(cIJQDrawSurface** image, cJQRect* rect) override;
  void GetHScrollImage(cIJQDrawSurface** image, cJQRect* rect) override;
  void SetVScrollImage(cIJQDrawSurface* image, const cJQRect* rect) override;
  void SetHScrollImage(cIJQDrawSurface* image, const cJQRect* rect) override;
  bool SetVScrollbar(cIJQWinScrollbar2* bar) override;
  bool SetHScrollbar(cIJQWinScrollbar2* bar) override;
  bool IsVScrollbarVisible() override;
  bool IsHScrollbarVisible() override;
  bool SetSound(uint32 index, uint32 id) override;

  // Window operations.
  bool ProcessMessage(cJQWinMessage* message) override;
  uint32 SetFlag(uint32 mask, bool on) override;
  void Show() override;
  cJQString& GetCaption() override { return msText; }
  void SetCaption(const cIJQString& caption) override { SetTextString(caption, false); }
  bool Draw() override;
  bool OnCharacter(uint8 character) override;
  bool OnKeyDown(JQValueWord key, JQValueWord modifiers) override;
  bool OnKeyUp(JQValueWord key, JQValueWord modifiers) override;
  bool OnSetFocus(cIJQWin* previous) override;
  bool OnKillFocus(cIJQWin* next) override;
  bool OnMouseDownL(sint32 x, sint32 y, uint32 modifiers) override;
  bool OnMouseDownR(sint32 x, sint32 y, uint32 modifiers) override;
  bool OnMouseUpL(sint32 x, sint32 y, uint32 modifiers) override;
  bool OnMouseMove(sint32 x, sint32 y, uint32 modifiers) override;
  bool OnMouseWheel(sint32 x, sint32 y, uint32 modifiers, sint32 delta) override;

  // The edit's own operations.
  bool ScrollLeft();
  bool ScrollRight();
  // Moves the caret n characters (a Thai cell counts as one).
  void StepCaret(sint32 n);
  // Plays the sound of the slot (0 filtered, 1 refused, 2 boundary, 3 nothing
  // to undo); virtual so that a product (or a test) can watch or replace them.
  virtual void PlaySound(uint32 index);
  // Inserts bytes as typed text: the selection replaced, overwrite, the
  // filters and limits, an undo record, the change notification.
  void InsertTyped(const char* bytes, uint32 length);
  // One auto-scroll step (what a tick of the scroll timer posts).
  void AutoScrollStep();
  void KeepCaretVisible();
  // The layout of the whole text made afresh, for comparison with the table.
  std::vector<uint32> FreshLayout();
  const std::vector<uint32>& GetLineStarts() const { return mLineStarts; }
  size_t GetUndoCount() const { return mUndo.size(); }
  size_t GetRedoCount() const { return mRedo.size(); }
  sint32 GetFirstVisibleByte() const { return mnFirstVisible; }
  sint32 GetHorizontalOffset() const { return mnHOffset; }
  sint32 GetTextWidth() const { return mnTextWidth; }
  sint32 GetVisibleLines() const { return mnVisibleLines; }
  bool IsCaretShown() const { return mbCaretShown; }
  bool IsCaretTimerRunning() const { return mCaretTimer.IsActive(); }
  bool IsScrollTimerRunning() const { return mScrollTimer.IsActive(); }
  const std::string& GetPasswordText() const { return mPasswordText; }
  cIJQWin* GetVBarWindow();
  cIJQWin* GetHBarWindow();

 private:
  struct sEdit {
    uint32 position;
    uint32 removed;
    uint32 inserted;
  };
  void Init(uint32 flags);
  bool IsNavigable() const { return (mnFlags & (kTextEditEditable | kTextEditClipboard)) != 0; }
  bool IsFocus() { return GetFocusWindow() == static_cast<cIJQWin*>(this); }
  // Line breaking.
  uint32 NextLineLength(uint32 start);
  void Layout(uint32 fromLine, const sEdit* edit = nullptr);
  // The line to lay out again from after an edit at the position.
  uint32 RelayoutLine(uint32 position);
  void Metrics();
  void DeriveCaretLineCol();
  void KeepOffNewline();
  uint32 LineStart(uint32 line) const { return mLineStarts.empty() ? 0 : mLineStarts[line]; }
  uint32 LineEnd(uint32 line) const;
  uint32 LineOf(uint32 position) const;
  // Horizontal scroll in pixels: the offset, or in single-line mode the
  // width of the text before the first visible byte.
  sint32 HScroll();
  sint32 Width(uint32 from, uint32 to);
  // SetCaretLineCol without ending a run of Up and Down moves.
  void PlaceCaret(uint32 line, uint32 column);
  // Text changes. The edit's own editing inserts and removes through these
  // (its undo records describe the change); the interface's InsertText,
  // DeleteChar and DeleteRange are the owner's and empty both histories.
  uint32 InsertBytes(const char* bytes, uint32 length, uint32 position);
  bool RemoveChar(uint32 position, bool backward, cIJQString* deleted);
  uint32 RemoveRange(uint32 position, uint32 count, cIJQString* deleted);
  void ForgetHistory();
  std::string Filter(const char* bytes, uint32 length, uint32 position, bool* filtered);
  uint32 RemoveBytes(uint32 position, uint32 count, cIJQString* deleted, bool resetTop);
  void AfterChange(uint32 position, const sEdit& edit);
  void SaveCaret(uint32* out) const;
  void RestoreCaret(const uint32* in);
  void PushUndo(sUndoRecord&& record);
  bool ApplyRecord(std::vector<sUndoRecord>& from, std::vector<sUndoRecord>& to);
  void NotifyChanged();
  void Notify(uint32 type, JQValueWord p2, JQValueWord p3);
  void AfterCaretMove(bool shift);
  void ShowCaretNow();
  void MoveLines(sint32 lines, bool shift);
  void SelectWord();
  bool DeleteSelectionRecorded();
  // Scroll bars.
  void CreateOwnBar(bool vertical);
  void RemoveOwnBar(bool vertical);
  void ShowHideBars();
  void PlaceBars();
  void UpdateBars(bool ranges);
  sint32 WidestLine();
  void ApplyBarImage(bool vertical);
  bool AttachBar(cIJQWinScrollbar2* bar, bool vertical);
  // Timers.
  void StartBlink();
  void StopBlink();
  void UpdateBlink();
  static void BlinkTick(uintptr_t self);
  static void ScrollTick(uintptr_t self);
  void ApplyCursorForFlags();
  const std::string& PasswordText();

  cJQString msText;
  std::string mPasswordText;
  uint8 mnPasswordChar = '*';
  std::vector<uint32> mLineStarts;
  uint32 mnCaretLine = 0;
  uint32 mnCaretCol = 0;
  uint32 mnCaretPos = 0;
  uint32 mnAnchor = 0;
  uint32 mnSelEnd = 0;
  uint32 mnFlags = 0;
  sint32 mnEncoding = 8;
  std::string mPending;
  sint32 mnLeftGutter = 5;
  sint32 mnTopGutter = 0;
  sint32 mnTextWidth = 0;
  sint32 mnTextHeight = 0;
  sint32 mnVisibleLines = 0;
  uint32 mnTopLine = 0;
  sint32 mnPreferredX = -1;
  sint32 mnFirstVisible = 0;
  sint32 mnHOffset = 0;
  cIJQDrawSurface* mpBackground = nullptr;  // counted
  bool mbNineGrid = true;
  uint32 mnMaxUndo = 0x4000;
  std::vector<sUndoRecord> mUndo, mRedo;
  cIJQFont* mpFont = nullptr;  // counted
  uint32 mnFontID = 0;
  uint32 mColors[kTextEditColorCount] = {};
  sint32 mnLineHeight = 1;
  sint32 mnMaxBytes = -1;
  sint32 mnMaxChars = 0;
  cIJQWinScrollbar* mpOwnBar[2] = {nullptr, nullptr};        // counted; [0] vertical, [1] horizontal
  cIJQDrawSurface* mpBarImage[2] = {nullptr, nullptr};       // counted
  cJQRect mBarImageRect[2];
  cJQWinStopwatch mClickWatch;
  bool mbClickWatchRunning = false;
  uint32 mnDoubleClickMs = 500;
  uint32 mnCaretPeriod = 1000;
  bool mbCaretShown = false;
  cJQCallbackTimer mCaretTimer;
  cJQCallbackTimer mScrollTimer;
  uint32 mSounds[4] = {0, 0, 0, 0};
  cIJQClipboardService* mpClipboard = nullptr;               // counted
  cIJQWinScrollbar2* mpAttachedBar[2] = {nullptr, nullptr};  // counted
  cIJQWinScrollbar2* mpSuppliedBar[2] = {nullptr, nullptr};  // counted
  sint32 mnMetricsDepth = 0;
  bool mbSettingBars = false;  // the edit is giving its own bars their values
};

cIJQUnknown* JQNewWinTextEdit();
