#pragma once
// cJQWinLineInput: the one-line text field (class kJQWinLineInputClassID,
// script "JQWinLineInput"). A UTF-8 string with a caret, a selection,
// horizontal scrolling, an optional byte limit, outline and highlight
// styles, refusal sounds and two notifications (text changed, Return). A
// read-only field hands its clicks to a combo-box parent.
#include <string>

#include "ui/controls/JQWinTextEntryIf.h"
#include "ui/window/JQWin.h"

class cJQWinLineInput : public cJQWin, public cIJQWinLineInput {
 public:
  explicit cJQWinLineInput(bool editable = true);
  ~cJQWinLineInput() override;

  bool QueryInterface(uint32 iid, void** out) override;
  uint32 AddRef() override { return cJQWin::AddRef(); }
  uint32 Release() override { return cJQWin::Release(); }

  // cIJQWinLineInput.
  cIJQWin* GetWindow() override { return this; }
  void SetFont(cIJQFont* font) override;
  bool SetColor(uint32 index, uint32 pixel) override;
  bool SetTextColor(uint32 pixel) override { return SetColor(0, pixel); }
  bool GetColor(uint32 index, uint32* out) override;
  bool ResetColor(uint32 index) override;
  void SetFilled(bool on) override;
  bool GetFilled() override { return mbFilled; }
  void SetOutlineStyle(uint32 style) override;
  void GetOutlineStyle(uint32* out) override;
  bool SetOutlineColorNative0(uint32 pixel) override { return SetOutlineColorNative(0, pixel); }
  bool SetOutlineColorNative(uint32 index, uint32 pixel) override;
  bool GetOutlineColorNative(uint32 index, uint32* out) override;
  void SetOutlined(bool on) override { SetOutlineStyle(on ? 1 : 0); }
  void SetHighlightColorNative(uint32 pixel) override;
  void GetHighlightColorNative(uint32* out) override;
  void SetHighlightAlpha(float32 alpha) override;
  void GetHighlightAlpha(float32* out) override;
  uint32 GetText(cIJQString& out) override;
  void SetTextChars(const char* text) override;
  void SetText(const cIJQString* text) override;
  void AssignText(const cIJQString* text) override { SetText(text); }
  void SetCaretPos(uint32 position) override;
  void GetCaretPos(uint32* out) override;
  bool IsEditable() override { return mbEditable; }
  void SetEditable(bool on) override;
  void SetCharLimit(uint32 limit) override { mnLimit = limit; }
  void GetCharLimit(uint32* out) override;
  void SetSelection(uint32 start, sint32 length) override;
  void GetSelection(uint32* start, sint32* length) override;
  void SetGutters(uint8 left, uint8 top, uint8 right, uint8 bottom) override;
  void GetGutters(uint8* out) override;
  void GetSizeHints(sint32* out) override;
  bool SetSound(uint32 index, uint32 id) override;
  // Plays the sound of the slot; virtual so that a product (or a test) can
  // watch or replace the refusal sounds.
  void PlaySound(uint32 index) override;

  // Window operations.
  bool Create() override;
  bool Destroy() override;
  void SetArea(sint32 left, sint32 top, sint32 right, sint32 bottom) override;
  uint32 SetFlag(uint32 mask, bool on) override;
  bool Draw() override;
  bool OnCharacter(uint8 character) override;
  bool OnKeyDown(JQValueWord key, JQValueWord modifiers) override;
  bool OnSetFocus(cIJQWin* previous) override;
  bool OnKillFocus(cIJQWin* next) override;
  bool OnMouseDownL(sint32 x, sint32 y, uint32 modifiers) override;
  bool OnMouseUpL(sint32 x, sint32 y, uint32 modifiers) override;
  bool OnMouseMove(sint32 x, sint32 y, uint32 modifiers) override;

  // The byte offset nearest to the window x (from the first visible character).
  uint32 PositionFromX(sint32 x);
  void ScrollToCaret();
  uint32 GetFirstVisible() const { return mnFirstVisible; }
  uint32 GetSelectionEnd() const { return mnSelEnd; }
  cIJQFont* GetFontRef() const { return mpFont; }
  const cJQString& GetTextRef() const { return msText; }

 private:
  bool DeleteAt(uint32 position, uint32 count);
  bool InsertBytes(const char* bytes, uint32 count, uint32 at);
  void DeleteSelection();
  void Notify(uint32 code);
  void ApplyTextCursor(bool on);
  sint32 Width(uint32 from, uint32 to);
  sint32 TextAreaWidth() { return GetWidth() - mGutters[0] - mGutters[2]; }

  sint32 mnEncoding = 0;
  uint32 mnCaret = 0;
  uint32 mnAnchor = 0;
  uint32 mnSelEnd = 0;
  uint32 mnFirstVisible = 0;
  // Where the pointer last set the selection end (press or move) while held.
  sint32 mnPointerX = 0;
  cJQString msText;
  bool mbNotifying = false;
  uint32 mnTextSets = 0;  // counts SetText calls: a change handler may replace the text
  // Counts changes of the text, caret or selection: a change handler may make its own.
  uint32 mnEdits = 0;
  cIJQFont* mpFont = nullptr;  // counted
  sint32 mnTextHeight = 1;
  uint32 mColors[3] = {0, 0, 0xFFFFFFFF};
  uint32 mnOutlineStyle = 1;
  uint32 mOutlineColors[4] = {0, 0, 0, 0};
  uint32 mnHighlight = kJQWinTextColorUnset;
  float32 mfHighlightAlpha = 1.0f;
  bool mbFilled = true;
  bool mbEditable;
  uint32 mnLimit = 0xFFFFFFFF;
  uint8 mGutters[4] = {2, 0, 2, 0};
  uint32 mSounds[3] = {0, 0, 0};
  std::string mPending;  // bytes of a multi-byte character being typed
};

cIJQUnknown* JQNewWinLineInput();
