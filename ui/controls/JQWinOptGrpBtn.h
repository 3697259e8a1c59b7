/*
 * Gives the option group one button type to compile against, whichever branch the preprocessor
 * takes. With the control's own header present that header supplies cIJQWinBtn and its constants;
 * otherwise the declarations below do, so the two sets never meet in one translation unit. Callers
 * hold a counted interface pointer, go through GetWindow for the window side and use the other
 * calls for toggle state, images, fonts, colours and tips.
 */
#pragma once
// The button interface through which the option group drives its items (the
// check buttons the control manager makes for style 0xA8963E4B). The button
// control brings it; until that control is in the tree the same interface is
// declared here, slot for slot, so the group builds either way.
#if __has_include("ui/controls/JQWinBtn.h")
#include "ui/controls/JQWinBtn.h"
#else
#include "framework/core/JQString.h"
#include "ui/controls/JQWinControlsIf.h"

constexpr uint32 kBtnNotifyClick = 0x287259F6;
enum : uint32 { kBtnKindCheck = 4 };
// Separate bits for the style calls, so they can be joined: 0x1 | 0x4 gives 0x5. HasStyle and
// SetStyle take such a mask, not an index.
enum : uint32 { kBtnToggled = 0x1, kBtnShowCaption = 0x4 };

// The order of the functions is the contract. A virtual call goes by its slot, so a function
// added, removed or moved here makes the later calls land on the wrong functions of a button built
// against the other declaration.
class cIJQWinBtn : public cIJQUnknown {
 public:
  virtual cIJQWin* GetWindow() = 0;
  virtual bool HasStyle(uint32 bits) = 0;
  virtual bool SetStyle(uint32 bits, bool on) = 0;
  virtual bool ToggleOn() = 0;
  virtual bool ToggleOff() = 0;
  virtual bool IsToggled() = 0;
  virtual bool SetToggle(bool on) = 0;
  virtual bool GetToggle() = 0;
  virtual uint32 GetKind() = 0;
  virtual bool SetImage(uint32 kind, cIJQDrawSurface* image, const cJQRect* rect) = 0;
  virtual bool SetKind(uint32 kind) = 0;
  virtual sint32 GetFrameWidth() = 0;
  virtual sint32 GetFrameHeight() = 0;
  virtual bool GetFrameRect(cJQRect* out) = 0;
  virtual bool ReplaceImage(cIJQDrawSurface* image) = 0;
  virtual bool GetImage(cIJQDrawSurface** out) = 0;
  virtual bool SetFont(cIJQFont* font) = 0;
  virtual bool SetFontID(uint32 id) = 0;
  virtual bool GetFontID(uint32* out) = 0;
  virtual bool SetColorRGB(uint32 index, uint32 rgb) = 0;
  virtual bool SetColor(uint32 index, uint32 pixel) = 0;
  virtual bool GetColorRGB(uint32 index, uint32* out) = 0;
  virtual bool GetColor(uint32 index, uint32* out) = 0;
  virtual bool ResetColor(uint32 index) = 0;
  virtual bool SetCaptionAlign(uint32 alignment) = 0;
  virtual bool GetCaptionAlign(uint32* out) = 0;
  virtual bool SetGutters(uint8 left, uint8 top, uint8 right, uint8 bottom) = 0;
  virtual bool SetGuttersHV(uint8 horizontal, uint8 vertical) = 0;
  virtual bool GetGutters(uint8* left, uint8* top, uint8* right, uint8* bottom) = 0;
  virtual bool GetGuttersHV(uint8* left, uint8* top) = 0;
  virtual bool SizeToContent() = 0;
  virtual bool GetSizeHints(sint32* width, sint32* height, sint32* maxWidth, sint32* maxHeight) = 0;
  virtual bool SetTipText(const cIJQString& text) = 0;
  virtual bool GetTipText(cIJQString* out) = 0;
  virtual bool ClearTipText() = 0;
  virtual bool SetTipFlags(uint32 flags) = 0;
  virtual bool GetTipFlags(uint32* out) = 0;
  virtual bool SetTipOffsets(sint16 x, sint16 y) = 0;
  virtual bool GetTipOffsets(sint16* x, sint16* y) = 0;
  virtual bool SetTipColor(uint32 index, uint8 r, uint8 g, uint8 b) = 0;
  virtual bool GetTipColor(uint32 index, uint8* r, uint8* g, uint8* b) = 0;
  virtual bool Flash(sint32 count, uint32 period) = 0;
  virtual bool SetSound(uint32 index, uint32 id) = 0;
  virtual uint32 GetSound(uint32 index) = 0;
  virtual void SetID(uint32 id) = 0;
  virtual uint32 GetID() = 0;
  virtual void SetCaption(const cIJQString& caption) = 0;
  virtual cJQString& GetCaption() = 0;
  virtual bool NotifyClick() = 0;
  virtual bool NotifyRightClick() = 0;

 protected:
  // Protected and not virtual, so a holder of the interface cannot delete the button through it
  // and has to give back its reference instead.
  ~cIJQWinBtn() = default;
};
#endif
