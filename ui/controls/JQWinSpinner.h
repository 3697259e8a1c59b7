#pragma once
// cJQWinSpinner: the spinner (class kJQWinSpinnerClassID, script
// "JQWinSpinner"). An integer between a minimum and a maximum, shown in a
// digit box (the caption) and stepped with an up and a down button, the
// arrow keys, Home and End, and auto-repeat while a button is held (paced by
// draw passes: 400 ms, then 50 ms less each time down to 50 ms). Every change
// is sent to the owner. With the autonumber styles the spinner writes the
// value into its caption, plain, grouped or as currency by the locale.
#include "ui/controls/JQWinValueCtrlUtil.h"
#include "ui/controls/JQWinValueCtrlsIf.h"
#include "ui/window/JQWin.h"

// Style bits of the spinner.
enum : uint32 {
  kSpinnerEdges = 0x1,
  kSpinnerFill = 0x2,
  kSpinnerAutoNumber = 0x1000,
  kSpinnerAutoNumberComma = 0x2000,
  kSpinnerAutoNumberCurrency = 0x4000,
  kSpinnerImageRect = 0x8000,
};

// Parts of the spinner.
enum : uint32 {
  kSpinnerPartNone = 0,
  kSpinnerPartUp = 1,
  kSpinnerPartDown = 2,
};

constexpr uint32 kSpinnerFirstRepeatMs = 400;
constexpr uint32 kSpinnerFastestRepeatMs = 50;

class cJQWinSpinner : public cJQWin, public cIJQWinSpinner {
 public:
  cJQWinSpinner();
  ~cJQWinSpinner() override;

  bool QueryInterface(uint32 iid, void** out) override;
  uint32 AddRef() override { return cJQWin::AddRef(); }
  uint32 Release() override { return cJQWin::Release(); }

  // cIJQWinSpinner.
  cIJQWin* GetWindow() override { return this; }
  bool SetDigitsPlacement(sint32 placement) override;
  bool GetDigitsPlacement(sint32* out) override;
  bool SetStyle(uint32 bits, bool on) override;
  bool HasStyle(uint32 bits) override { return (mnStyle & bits) != 0; }
  bool GetValue(sint32* out) override;
  bool SetValue(sint32 value) override;
  bool SetRange(sint32 minimum, sint32 maximum) override;
  bool GetRange(sint32* minimum, sint32* maximum) override;
  bool SetStep(sint32 step) override;
  bool GetStep(sint32* out) override;
  bool SetButtonImageRect(cIJQDrawSurface* image, const cJQRect* rect) override;
  bool SetButtonImage(cIJQDrawSurface* image) override;
  bool GetButtonImage(cIJQDrawSurface** out) override;
  bool SetImageRect(const cJQRect& rect) override;
  bool GetImageRect(cJQRect* out) override;
  bool SetFont(cIJQFont* font) override;
  bool SetFontID(uint32 id) override;
  bool GetFontID(uint32* out) override;
  bool SetTextColorValue(uint32 index, uint32 rgb) override;
  bool SetTextColorNative(uint32 index, uint32 pixel) override;
  bool GetTextColorValue(uint32 index, uint32* out) override;
  bool GetTextColorNative(uint32 index, uint32* out) override;
  bool ResetTextColor(uint32 index) override;
  bool SetTextAlign(uint32 align) override;
  bool GetTextAlign(uint32* out) override;
  bool SetPadding(uint8 horizontal, uint8 vertical) override;
  bool GetPadding(uint8* horizontal, uint8* vertical) override;
  bool SetEdgeColorsNative(uint32 left, uint32 top, uint32 right, uint32 bottom) override;
  bool GetEdgeColorsNative(uint32* left, uint32* top, uint32* right, uint32* bottom) override;
  bool SetEdgeColorValue(uint32 index, const uint32* rgb) override;
  bool GetEdgeColorValue(uint32 index, uint32* out) override;

  // Window operations.
  bool Create() override;
  bool Destroy() override;
  void SetArea(sint32 left, sint32 top, sint32 right, sint32 bottom) override;
  bool Draw() override;
  bool OnKeyDown(JQValueWord key, JQValueWord modifiers) override;
  bool OnKeyUp(JQValueWord key, JQValueWord modifiers) override;
  bool OnMouseDownL(sint32 x, sint32 y, uint32 modifiers) override;
  bool OnMouseUpL(sint32 x, sint32 y, uint32 modifiers) override;
  bool OnMouseMove(sint32 x, sint32 y, uint32 modifiers) override;
  bool OnCaptureChanged(cIJQWin* oldCapture, cIJQWin* newCapture) override;
  uint32 SetFlag(uint32 mask, bool on) override;

  // The part at a point (window coordinates); false outside the window.
  bool HitTest(sint32 x, sint32 y, uint32* part);
  // The caption from the value (autonumber styles only).
  void UpdateText();
  sint32 GetButtonWidth() const { return mnButtonWidth; }
  sint32 GetButtonHeight() const { return mnButtonHeight; }
  uint32 GetRepeatDelay() const { return mnRepeatDelay; }
  uint32 GetPressedPart() const { return mnPressedPart; }
  uint32 GetHoverPart() const { return mnHoverPart; }
  // The face of the bevelled buttons drawn without a button image (0xRRGGBB).
  void SetBevelColor(uint32 rgb) { mnBevelColor = rgb; }

 private:
  void ComputeButtonMetrics();
  void ReapplyArea() { SetArea(mArea.left, mArea.top, mArea.right, mArea.bottom); }
  // value + delta in 64 bits, saturated, then SetValue.
  void StepBy(sint64 delta);
  void StepPart(uint32 part);

  uint32 mnStyle = kSpinnerAutoNumber;
  sint32 mnPlacement = 0;
  cJQWinStopwatch mRepeat;
  uint32 mnRepeatDelay = kSpinnerFirstRepeatMs;
  uint32 mnPressedPart = kSpinnerPartNone;
  uint32 mnHoverPart = kSpinnerPartNone;
  sint32 mnMin = 0, mnMax = 0, mnValue = 0;
  sint32 mnStep = 1;
  cIJQFont* mpFont = nullptr;  // counted
  uint32 mnFontID = kDefaultFontID;
  sint16 mnTextHeight = 0;
  uint8 mnAlign = 2;
  uint32 mTextColors[3] = {kSpinnerNoColor, kSpinnerNoColor, kSpinnerNoColor};
  cIJQDrawSurface* mpImage = nullptr;  // counted
  cJQRect mImageRect;
  sint16 mnFrameX = 0, mnFrameY = 0;
  sint32 mnButtonWidth = 0, mnButtonHeight = 0;
  uint8 mnPadH = 4, mnPadV = 1;
  uint32 mEdgeColors[4] = {0, 0, 0, 0};
  sint16 mnLargestButton = 16, mnSmallestButton = 8;
  uint32 mnBevelColor = 0xC0C0C0;
};

// The class factory of kJQWinSpinnerClassID (count 0; the interface).
cIJQUnknown* JQNewWinSpinner();
