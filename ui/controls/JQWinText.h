#pragma once
// cJQWinText: the static text (class kJQWinTextClassID, script "JQWinText").
// Shows its caption in one font at one of nine alignments, wrapped to the
// width or not, optionally over an opaque fill, and can size itself to its
// text. It takes no focus; keys go to its owner, and with the notify style
// mouse messages go to its parent in the parent's coordinates.
#include "ui/controls/JQWinControlsIf.h"
#include "ui/window/JQWin.h"

// Style bits of the static text.
enum : uint32 {
  kWinTextNotify = 0x1,
  kWinTextWrapped = 0x2,
  kWinTextOpaque = 0x4,
  kWinTextDebugOutline = 0x8,
  kWinTextDefaultColors = 0x10000000,
};

class cJQWinText : public cJQWin, public cIJQWinText {
 public:
  cJQWinText();
  ~cJQWinText() override;

  bool QueryInterface(uint32 iid, void** out) override;
  uint32 AddRef() override { return cJQWin::AddRef(); }
  uint32 Release() override { return cJQWin::Release(); }

  // cIJQWinText.
  cIJQWin* GetWindow() override { return this; }
  bool SetText(const cIJQString& text) override;
  bool AutoFit(bool fitWidth, bool byLines) override;
  bool HasStyle(uint32 bits) override { return (mnStyle & bits) != 0; }
  bool SetStyle(uint32 bits, bool on) override;
  bool SetColor(uint32 index, uint32 argb) override;
  bool SetColorNative(uint32 index, uint32 pixel) override;
  bool SetTextColorNative(uint32 pixel) override { return SetColorNative(0, pixel); }
  bool GetColor(uint32 index, uint32* out) override;
  bool GetColorNative(uint32 index, uint32* out) override;
  bool GetTextColorNative(uint32* out) override { return GetColorNative(0, out); }
  bool ResetColor(uint32 index) override;
  bool ResetTextColor() override { return ResetColor(0); }
  bool SetOpaque(bool on) override { return SetStyle(kWinTextOpaque, on); }
  bool IsOpaque() override { return HasStyle(kWinTextOpaque); }
  bool SetFont(cIJQFont* font) override;
  bool SetFontID(uint32 id) override;
  bool GetFontID(uint32* out) override;
  bool SetAlignment(uint32 alignment) override;
  bool GetAlignment(uint32* out) override;
  bool SetGutters(sint32 x, sint32 y) override;
  bool GetGutters(sint32* x, sint32* y) override;
  bool SetTextOffsets(sint32 x, sint32 y) override;
  bool GetTextOffsets(sint32* x, sint32* y) override;
  bool SetDebugOutline(bool on, uint32 rgb) override;
  bool GetDebugOutline(bool* on, uint32* rgb) override;

  // Window operations.
  bool ProcessMessage(cJQWinMessage* message) override;
  bool Create() override;
  bool Destroy() override;
  void SetArea(sint32 left, sint32 top, sint32 right, sint32 bottom) override;
  void SetCaption(const cIJQString& caption) override;
  bool Draw() override;
  void SetFillColorNative(uint32 pixel) override;
  bool OnKeyDown(JQValueWord key, JQValueWord modifiers) override;
  bool OnKeyUp(JQValueWord key, JQValueWord modifiers) override;

  cIJQFont* GetFontRef() const { return mpFont; }
  const cJQRect& GetTextRect() const { return mTextRect; }
  // The measured extent of the caption (AutoFit's measure).
  cJQRect Measure(bool fitWidth, bool byLines);

 private:
  void Layout();
  void UpdateDefaultColorsBit();

  cIJQFont* mpFont = nullptr;  // counted
  uint32 mnFontID = 0;
  sint8 mnGutterX = 2, mnGutterY = 2;
  sint8 mnOffsetX = 0, mnOffsetY = 0;
  cJQRect mTextRect{0, 0, 8, 8};
  uint32 mnStyle = kWinTextWrapped | kWinTextOpaque;
  uint32 mnDebugColor = 0;
  uint32 mnAlignment = 0;
  uint32 mColors[2] = {kJQWinTextColorUnset, kJQWinTextColorUnset};
  uint32 mnHorizontalClass = 0;
};

cIJQUnknown* JQNewWinText();
