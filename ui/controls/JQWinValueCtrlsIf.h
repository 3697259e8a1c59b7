#pragma once
// The interfaces of the value controls: the slider, the scroll bar built on
// it, the image scroll bar, the spinner and the option group; their
// notification codes and message types. Operation order is fixed (callers
// use the slots by position).
#include "ui/controls/JQWinControlsIf.h"

constexpr uint32 kIIDJQWinScrollbar2 = 0x4B42DA53;

// -- Slider and scroll bar: Command codes sent to the owner {code, window ID, 0}.
constexpr uint32 kSliderNotifyChanged = 0x887113A3;
constexpr uint32 kSliderNotifyReleased = 0x887113A4;

// -- Image scroll bar: message types sent to the owner {window, ID, value},
// and the repeat tick it posts to itself from the timer thread.
constexpr uint32 kScrollbar2MsgChanged = 0x4B42DCC7;
constexpr uint32 kScrollbar2MsgReleased = 0x4B42DCC8;
constexpr uint32 kScrollbar2RepeatTick = 0x8B443261;

// -- Spinner: the message type sent to the owner {ID, value, 0}.
constexpr uint32 kSpinnerMsgValue = 0x682876C9;
constexpr uint32 kSpinnerNoColor = 0xDEADBEEF;

// -- Option group.
constexpr uint32 kOptGrpMsgSelect = 0x88710F1C;  // Command {code, group ID, item ID}, posted
constexpr uint32 kOptGrpCaptionID = 0x02E3A3E5;
constexpr uint32 kOptGrpNoColor = 0x00FF00FF;

// The slider: an integer between a minimum and a maximum, derived from a
// float position 0.0 .. 1.0 of the thumb along its track.
class cIJQWinSlider : public cIJQUnknown {
 public:
  virtual cIJQWin* GetWindow() = 0;
  virtual sint32 GetValue() = 0;
  // False while a change runs or for the current value (compared before
  // clamping); else clamps, moves the thumb and notifies.
  virtual bool SetValue(sint32 value) = 0;
  virtual void SetMin(sint32 value) = 0;
  virtual sint32 GetMin() = 0;
  virtual void SetMax(sint32 value) = 0;
  virtual sint32 GetMax() = 0;
  // 1 horizontal, 2 vertical.
  virtual void SetOrientation(sint32 orientation) = 0;
  virtual bool GetOrientation(sint32* out) = 0;
  // A counted image (null: plain drawing) and its source rectangle (null:
  // the whole image). False for an orientation other than 1 or 2.
  virtual bool SetThumbImage(cIJQDrawSurface* image, const cJQRect* rect) = 0;
  // The image without a reference, and the first frame.
  virtual bool GetThumbImage(cIJQDrawSurface** image, cJQRect* frame) = 0;

 protected:
  ~cIJQWinSlider() = default;
};

// The classic scroll bar: arrows, track and thumb over the slider's model.
class cIJQWinScrollbar : public cIJQUnknown {
 public:
  virtual cIJQWin* GetWindow() = 0;
  // No reference added.
  virtual cIJQWinSlider* GetSlider() = 0;
  virtual bool SetValue(sint32 value) = 0;
  virtual sint32 GetValue() = 0;
  virtual void SetRange(sint32 minimum, sint32 maximum) = 0;
  virtual void GetRange(sint32* minimum, sint32* maximum) = 0;
  // 1 or 2; any other value is stored as 0.
  virtual void SetOrientation(sint32 orientation) = 0;
  virtual sint32 GetOrientation() = 0;
  // False for sizes below 1.
  virtual bool SetPageSize(sint32 size) = 0;
  virtual sint32 GetPageSize() = 0;
  virtual bool SetLineSize(sint32 size) = 0;
  virtual sint32 GetLineSize() = 0;
  virtual void SetStepCounts(uint32 lines, uint32 pages) = 0;
  virtual void GetStepCounts(uint32* lines, uint32* pages) = 0;
  // A strip of 12 cells (null rectangle: the whole image).
  virtual bool SetImage(const cJQRect* rect, cIJQDrawSurface* image, uint32 reserved) = 0;
  // The cell, the image (no reference) and 0; true when there is an image.
  virtual bool GetImage(cJQRect* rect, cIJQDrawSurface** image, uint32* reserved) = 0;
  // {minimum width, minimum height, maximum width, maximum height}.
  virtual bool GetSizeHints(sint32* hints) = 0;

 protected:
  ~cIJQWinScrollbar() = default;
};

// The skinnable scroll bar with a document model: the value ranges over
// [minimum, maximum - visible range].
class cIJQWinScrollbar2 : public cIJQUnknown {
 public:
  virtual cIJQWin* GetWindow() = 0;
  virtual void SetVertical(bool vertical) = 0;
  virtual void GetVertical(bool* out) = 0;
  virtual bool SetValue(sint32 value, bool notify) = 0;
  virtual void GetValue(sint32* out) = 0;
  virtual sint32 GetValueDirect() = 0;
  virtual void SetMin(sint32 minimum, bool notify) = 0;
  virtual void GetMin(sint32* out) = 0;
  virtual void SetMax(sint32 maximum, bool notify) = 0;
  virtual void GetMax(sint32* out) = 0;
  virtual void SetVisibleRange(sint32 range, bool notify) = 0;
  virtual void GetVisibleRange(sint32* out) = 0;
  virtual void SetPageOverlap(sint32 overlap) = 0;
  virtual void GetPageOverlap(sint32* out) = 0;
  virtual void SetIncrement(sint32 increment) = 0;
  virtual void GetIncrement(sint32* out) = 0;
  // Setters take a reference; getters give none.
  virtual void SetArrowsImage(cIJQDrawSurface* image) = 0;
  virtual cIJQDrawSurface* GetArrowsImage() = 0;
  virtual void SetContainerImage(cIJQDrawSurface* image) = 0;
  virtual cIJQDrawSurface* GetContainerImage() = 0;
  virtual void SetThumbImage(cIJQDrawSurface* image) = 0;
  virtual cIJQDrawSurface* GetThumbImage() = 0;
  virtual void GetPreferredSize(sint32* width, sint32* height) = 0;

 protected:
  ~cIJQWinScrollbar2() = default;
};

// The spinner: an integer stepped by buttons, arrow keys and auto-repeat.
class cIJQWinSpinner : public cIJQUnknown {
 public:
  virtual cIJQWin* GetWindow() = 0;
  // 0 no digit box, 1 digits left, 2 digits right.
  virtual bool SetDigitsPlacement(sint32 placement) = 0;
  virtual bool GetDigitsPlacement(sint32* out) = 0;
  virtual bool SetStyle(uint32 bits, bool on) = 0;
  virtual bool HasStyle(uint32 bits) = 0;
  virtual bool GetValue(sint32* out) = 0;
  virtual bool SetValue(sint32 value) = 0;
  virtual bool SetRange(sint32 minimum, sint32 maximum) = 0;
  virtual bool GetRange(sint32* minimum, sint32* maximum) = 0;
  virtual bool SetStep(sint32 step) = 0;
  virtual bool GetStep(sint32* out) = 0;
  virtual bool SetButtonImageRect(cIJQDrawSurface* image, const cJQRect* rect) = 0;
  virtual bool SetButtonImage(cIJQDrawSurface* image) = 0;
  // No reference added.
  virtual bool GetButtonImage(cIJQDrawSurface** out) = 0;
  virtual bool SetImageRect(const cJQRect& rect) = 0;
  virtual bool GetImageRect(cJQRect* out) = 0;
  virtual bool SetFont(cIJQFont* font) = 0;
  virtual bool SetFontID(uint32 id) = 0;
  virtual bool GetFontID(uint32* out) = 0;
  // Index 0 normal, 1 hover, 2 disabled.
  virtual bool SetTextColorValue(uint32 index, uint32 rgb) = 0;
  virtual bool SetTextColorNative(uint32 index, uint32 pixel) = 0;
  virtual bool GetTextColorValue(uint32 index, uint32* out) = 0;
  virtual bool GetTextColorNative(uint32 index, uint32* out) = 0;
  virtual bool ResetTextColor(uint32 index) = 0;
  // 0 left, 1 centre, 2 right.
  virtual bool SetTextAlign(uint32 align) = 0;
  virtual bool GetTextAlign(uint32* out) = 0;
  virtual bool SetPadding(uint8 horizontal, uint8 vertical) = 0;
  virtual bool GetPadding(uint8* horizontal, uint8* vertical) = 0;
  virtual bool SetEdgeColorsNative(uint32 left, uint32 top, uint32 right, uint32 bottom) = 0;
  virtual bool GetEdgeColorsNative(uint32* left, uint32* top, uint32* right, uint32* bottom) = 0;
  // Index 0 left, 1 top, 2 right, 3 bottom.
  virtual bool SetEdgeColorValue(uint32 index, const uint32* rgb) = 0;
  virtual bool GetEdgeColorValue(uint32 index, uint32* out) = 0;

 protected:
  ~cIJQWinSpinner() = default;
};

// The option group: a container of check buttons of which one is selected.
class cIJQWinOptGrp : public cIJQUnknown {
 public:
  virtual cIJQWin* GetWindow() = 0;
  virtual bool HasStyle(uint32 bits) = 0;
  virtual bool SetStyle(uint32 bits, bool on) = 0;
  virtual bool SetGaps(uint8 horizontal, uint8 vertical) = 0;
  virtual bool GetGaps(uint8* horizontal, uint8* vertical) = 0;
  virtual bool SetCaptionFont(cIJQFont* font) = 0;
  virtual bool SetItemFont(cIJQFont* font) = 0;
  virtual bool GetCaptionFontID(uint32* out) = 0;
  virtual bool SetCaptionFontID(uint32 id) = 0;
  virtual bool GetItemFontID(uint32* out) = 0;
  virtual bool SetItemFontID(uint32 id) = 0;
  // Slots 0 caption, 1 caption disabled, 2-4 item label normal,
  // highlighted, disabled, 5-8 left, top, right, bottom edge.
  virtual bool SetColorNative(uint32 index, uint32 pixel) = 0;
  virtual bool GetColorNative(uint32 index, uint32* out) = 0;
  virtual bool GetColorValue(uint32 index, uint32* out) = 0;
  virtual bool GetColorValueOr(uint32 index, uint32* out) = 0;
  virtual bool SetColorValue(uint32 index, uint32 rgb) = 0;
  virtual bool SetColorValueAlias(uint32 index, uint32 rgb) = 0;
  virtual bool TakeColorFromFont(uint32 index) = 0;
  virtual bool GetSelectedItem(uint32* out) = 0;
  virtual bool SelectItem(uint32 id) = 0;
  virtual bool AddItem(uint32 id, const cIJQString& caption, uint32 ignored, cIJQDrawSurface* image,
                       const cJQRect* rect) = 0;
  virtual bool RemoveItem(uint32 id) = 0;
  virtual bool MoveItem(uint32 id, sint32 x, sint32 y) = 0;
  virtual bool SizeItem(uint32 id, sint32 width, sint32 height) = 0;
  // The item with a reference.
  virtual bool GetItem(uint32 id, cIJQWinBtn** out) = 0;
  virtual bool SetBackImage(cIJQDrawSurface* image) = 0;
  virtual bool SetEdgeColorsNative(uint32 left, uint32 top, uint32 right, uint32 bottom) = 0;
  virtual bool GetEdgeColorsNative(uint32* left, uint32* top, uint32* right, uint32* bottom) = 0;
  virtual bool SetCaptionResource(uint32 value) = 0;
  virtual bool SizeToContent() = 0;
  virtual bool Reserved1() = 0;
  virtual bool Reserved2() = 0;
  // {minimum width, minimum height, maximum width, maximum height}.
  virtual bool GetPreferredArea(cJQRect* out) = 0;
  // 0 automatic, 1 manual.
  virtual bool SetAutoFill(uint32 mode, sint32 columnHeight) = 0;
  virtual bool GetAutoFill(uint32* mode, sint32* columnHeight) = 0;

 protected:
  ~cIJQWinOptGrp() = default;
};
