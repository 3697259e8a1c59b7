/*
 * Declares a push button as one object with two faces: the window that the toolkit drives through
 * Draw, ProcessMessage and the key and mouse handlers, and an interface for code that sets the
 * button up. Both faces work on the same fields and the same reference count. Toggle calls and
 * style queries meet in mnStyle, a single word that holds look and live state together. The
 * results of layout are kept in the source, image and caption fields, which the getters for users
 * and tests read back.
 */
#pragma once
// cJQWinBtn: the push button (class kJQWinBtnClassID 0x22ECFC47, script
// "JQWinBtn", interface cIJQWinBtn 0x8810). One class for four kinds: label,
// standard push button, toggle button and check box / radio button. Drawn from
// an image strip of four or eight frames (sliced by nine-grid when stretched)
// or as a bevelled box in the fill colour; an optional single-line or wrapped
// caption; up to three sounds; tooltips through the tooltip messages;
// flashing through a callback timer that only posts kBtnFlashTick. Clicks and
// state changes go to the owner as posted Command messages {code, window ID,
// state}.
#include "framework/core/JQString.h"
#include "framework/util/JQCallbackTimer.h"
#include "ui/controls/JQWinControlsIf.h"
#include "ui/window/JQWin.h"

// Notification codes (first word of the posted Command).
constexpr uint32 kBtnNotifyClick = 0x287259F6;
constexpr uint32 kBtnNotifyRightClick = 0x287259F0;
constexpr uint32 kBtnNotifyToggled = 0x287259F7;
constexpr uint32 kBtnNotifyPressed = 0x287259F8;
constexpr uint32 kBtnNotifyHighlight = 0x287259F9;
// The flash timer's posted window message.
constexpr uint32 kBtnFlashTick = 0xC7EC278E;

// Kinds.
enum : uint32 { kBtnKindUnset = 0, kBtnKindLabel = 1, kBtnKindStandard = 2, kBtnKindToggle = 3, kBtnKindCheck = 4 };

// Style and state bits.
enum : uint32 {
  // The toggle state lives in the same word as the style, so code that replaces mnStyle as a whole
  // also replaces the state. Change single bits through SetStyle.
  kBtnToggled = 0x1,
  kBtnTriggerOnDown = 0x2,
  kBtnShowCaption = 0x4,
  kBtnNoFill = 0x10,
  kBtnAutoSize = 0x20,
  kBtnWrapCaption = 0x40,
  kBtnShiftCaption = 0x80,
  kBtnTips = 0x100,
  kBtnTipNoDelay = 0x200,
  kBtnTipNoTimeout = 0x400,
  kBtnRightClick = 0x800,
  kBtnPressed = 0x1000,
  kBtnHighlighted = 0x2000,
  kBtnSpaceHeld = 0x4000,
  kBtnTrack = 0x10000000,
};
// 0x6A0 is 0x400 + 0x200 + 0x80 + 0x20, that is kBtnTipNoTimeout, kBtnTipNoDelay, kBtnShiftCaption
// and kBtnAutoSize. kBtnShowCaption and kBtnTips are not part of it, so they stay off until
// something sets them.
constexpr uint32 kBtnStyleDefault = 0x6A0;
// The unset marker of the six colours.
constexpr uint32 kBtnColorUnset = 0x08000000;
// Default look of the control manager.
constexpr uint32 kButtonImageID = 0xE8963EF1;

// Callers hold this face by reference count. The destructor is protected and not virtual, so
// delete on a cIJQWinBtn pointer does not compile and Release is the way to let go.
class cIJQWinBtn : public cIJQUnknown {
 public:
  // cJQWinBtn answers with its own this pointer and adds no reference, so a caller that keeps the
  // window must AddRef it.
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
  // With a reference (null without an image).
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
  // The window's ID and caption (the same operations as the window face's).
  virtual void SetID(uint32 id) = 0;
  virtual uint32 GetID() = 0;
  virtual void SetCaption(const cIJQString& caption) = 0;
  virtual cJQString& GetCaption() = 0;
  virtual bool NotifyClick() = 0;
  virtual bool NotifyRightClick() = 0;

 protected:
  ~cIJQWinBtn() = default;
};

// Both bases bring their own QueryInterface, AddRef and Release, and the two faces also meet in
// the ID and caption calls. One override here serves both, so a call ends in the same code
// whichever face it comes through.
class cJQWinBtn : public cJQWin, public cIJQWinBtn {
 public:
  cJQWinBtn();
  // Stops the flash timer even when the button was never created.
  ~cJQWinBtn() override;

  bool QueryInterface(uint32 iid, void** out) override;
  // Forwards to the window's counter, so references taken through either face add up in one count.
  // With a count per face, the button could go away while the other face is still held.
  uint32 AddRef() override { return cJQWin::AddRef(); }
  uint32 Release() override { return cJQWin::Release(); }

  // -- cIJQWinBtn
  cIJQWin* GetWindow() override { return this; }
  // True when at least one of the given bits is set, not when all of them are: HasStyle(0x300) is
  // true with just kBtnTipNoDelay (0x200) on. Test bits one at a time where all of them matter.
  bool HasStyle(uint32 bits) override { return (mnStyle & bits) != 0; }
  bool SetStyle(uint32 bits, bool on) override;
  // The toggle setters are thin names for SetStyle on kBtnToggled, so a change to how toggling
  // works belongs in SetStyle, where it reaches them together.
  bool ToggleOn() override { return SetStyle(kBtnToggled, true); }
  bool ToggleOff() override { return SetStyle(kBtnToggled, false); }
  bool IsToggled() override { return HasStyle(kBtnToggled); }
  bool SetToggle(bool on) override { return SetStyle(kBtnToggled, on); }
  bool GetToggle() override { return HasStyle(kBtnToggled); }
  uint32 GetKind() override { return mnKind; }
  bool SetImage(uint32 kind, cIJQDrawSurface* image, const cJQRect* rect) override;
  bool SetKind(uint32 kind) override;
  // mFrame is the rectangle of a single frame, not of the whole strip; GetFrameIndex relies on
  // this when it divides by the width.
  sint32 GetFrameWidth() override { return mFrame.Width(); }
  sint32 GetFrameHeight() override { return mFrame.Height(); }
  bool GetFrameRect(cJQRect* out) override;
  bool ReplaceImage(cIJQDrawSurface* image) override;
  bool GetImage(cIJQDrawSurface** out) override;
  bool SetFont(cIJQFont* font) override;
  bool SetFontID(uint32 id) override;
  bool GetFontID(uint32* out) override;
  bool SetColorRGB(uint32 index, uint32 rgb) override;
  bool SetColor(uint32 index, uint32 pixel) override;
  bool GetColorRGB(uint32 index, uint32* out) override;
  bool GetColor(uint32 index, uint32* out) override;
  bool ResetColor(uint32 index) override;
  bool SetCaptionAlign(uint32 alignment) override;
  bool GetCaptionAlign(uint32* out) override;
  bool SetGutters(uint8 left, uint8 top, uint8 right, uint8 bottom) override;
  // Horizontal goes to left and right, vertical to top and bottom: (4, 2) becomes SetGutters(4, 2,
  // 4, 2).
  bool SetGuttersHV(uint8 horizontal, uint8 vertical) override {
    return SetGutters(horizontal, vertical, horizontal, vertical);
  }
  bool GetGutters(uint8* left, uint8* top, uint8* right, uint8* bottom) override;
  bool GetGuttersHV(uint8* left, uint8* top) override;
  bool SizeToContent() override;
  bool GetSizeHints(sint32* width, sint32* height, sint32* maxWidth, sint32* maxHeight) override;
  bool SetTipText(const cIJQString& text) override;
  bool GetTipText(cIJQString* out) override;
  bool ClearTipText() override;
  bool SetTipFlags(uint32 flags) override;
  bool GetTipFlags(uint32* out) override;
  bool SetTipOffsets(sint16 x, sint16 y) override;
  bool GetTipOffsets(sint16* x, sint16* y) override;
  bool SetTipColor(uint32 index, uint8 r, uint8 g, uint8 b) override;
  bool GetTipColor(uint32 index, uint8* r, uint8* g, uint8* b) override;
  bool Flash(sint32 count, uint32 period) override;
  bool SetSound(uint32 index, uint32 id) override;
  // An index of 3 or more gives 0, the same answer as a slot still at its initial value, so 0 does
  // not tell the two cases apart.
  uint32 GetSound(uint32 index) override { return index < 3 ? mSounds[index] : 0; }
  // The cJQWin:: qualifier is needed: an unqualified call would come back to this override and
  // recurse without end.
  void SetID(uint32 id) override { cJQWin::SetID(id); }
  uint32 GetID() override { return cJQWin::GetID(); }
  void SetCaption(const cIJQString& caption) override;
  // Hands out the window's own string by reference. Text changed through it does not pass through
  // SetCaption, so the button's override there does not run.
  cJQString& GetCaption() override { return cJQWin::GetCaption(); }
  bool NotifyClick() override;
  bool NotifyRightClick() override;

  // -- Window operations.
  bool ProcessMessage(cJQWinMessage* message) override;
  bool Create() override;
  bool Destroy() override;
  void SetArea(sint32 left, sint32 top, sint32 right, sint32 bottom) override;
  uint32 SetFlag(uint32 mask, bool on) override;
  void SetTag(uint32 tag) override;
  bool Draw() override;
  bool OnKeyDown(JQValueWord key, JQValueWord modifiers) override;
  bool OnKeyUp(JQValueWord key, JQValueWord modifiers) override;
  bool OnMouseDownL(sint32 x, sint32 y, uint32 modifiers) override;
  bool OnMouseDownR(sint32 x, sint32 y, uint32 modifiers) override;
  bool OnMouseUpL(sint32 x, sint32 y, uint32 modifiers) override;
  bool OnMouseUpR(sint32 x, sint32 y, uint32 modifiers) override;
  bool OnMouseMove(sint32 x, sint32 y, uint32 modifiers) override;
  bool OnCaptureChanged(cIJQWin* oldCapture, cIJQWin* newCapture) override;
  bool OnKillFocus(cIJQWin* next) override;
  bool OnMouseEnter(cIJQWin* previous) override;
  bool OnMouseExit(cIJQWin* next) override;

  // -- Layout results, for the control's users and tests.
  bool Layout(sint32 width, sint32 height);
  sint32 GetSourceX() const { return mnSourceX; }
  // Counts frames from the left edge of the first one: with mFrame.left 10, a frame width of 20
  // and a source x of 50, (50 - 10) / 20 gives frame 2. The width test keeps an empty frame from
  // dividing by zero and answers 0.
  sint32 GetFrameIndex() const { return mFrame.Width() > 0 ? (mnSourceX - mFrame.left) / mFrame.Width() : 0; }
  uint32 GetFrameMode() const { return mnFrameMode; }
  // The four fields are 16 bits wide but the sums are done in int, so right and bottom do not wrap
  // even when position plus size passes 32767.
  cJQRect GetCaptionRect() const { return {mnCaptionX, mnCaptionY, mnCaptionX + mnCaptionW, mnCaptionY + mnCaptionH}; }
  sint32 GetImageOffsetX() const { return mnImageX; }
  sint32 GetImageOffsetY() const { return mnImageY; }
  sint32 GetFlashCount() const { return mnFlashCount; }
  bool IsFlashTimerActive() const { return mFlashTimer.IsActive(); }
  uint32 GetTipId() const { return mnTipId; }
  // Borrowed: no reference is added, so the pointer is good for as long as the button keeps this
  // font.
  cIJQFont* GetFontRef() const { return mpFont; }
  uint32 GetStyleBits() const { return mnStyle; }
  // The sound-play hook the button uses: the number of sounds asked so far.
  uint32 GetSoundRequests() const { return mnSoundRequests; }

 protected:
  void MeasureCaption();
  void PlaceCaption(const cJQRect& box);
  void PlaySound(uint32 index);
  void ShowTip();
  void HideTip();
  void StopFlash();
  void PostNotice(uint32 code, uint32 value);
  void DrawImage(cIJQPaintContext* pc);
  void DrawPlain(cIJQPaintContext* pc);
  void DrawCaption(cIJQPaintContext* pc);
  // Static, so it has no this pointer: the button comes in as an integer. That integer holds no
  // reference, which is why the timer has to be stopped before the button goes away.
  static void FlashCallback(uintptr_t self);

  uint32 mnStyle = kBtnStyleDefault;
  // Caption position and size are kept in 16 bits, so layout values have to fit in -32768 to
  // 32767.
  sint16 mnCaptionX = 0, mnCaptionY = 0, mnCaptionW = 0, mnCaptionH = 0;
  uint32 mnCaptionAlign = 0;
  uint16 mnWrapAlign = 1;
  uint8 mGutters[4] = {0, 0, 0, 0};
  cIJQFont* mpFont = nullptr;  // counted
  uint32 mnFontID = 0;
  // The unset marker has a bit above the low 24, so a plain 0x00RRGGBB value, black included,
  // cannot be mistaken for it.
  uint32 mColors[6] = {kBtnColorUnset, kBtnColorUnset, kBtnColorUnset,
                       kBtnColorUnset, kBtnColorUnset, kBtnColorUnset};
  uint32 mSounds[3] = {0, 0, 0};
  uint32 mnKind = kBtnKindUnset;
  uint32 mnFrameMode = 0;
  cJQRect mFrame;
  sint32 mnSourceX = 0;
  sint32 mnImageX = 0, mnImageY = 0;
  cIJQDrawSurface* mpImage = nullptr;  // counted
  cJQString msTipText;
  uint32 mnTipId = 0;
  uint32 mnTipFlags = 0;
  sint16 mnTipX = 0, mnTipY = 0;
  uint32 mTipColors[3] = {0, 0xFFFFE0, 0};
  sint32 mnFlashCount = 0;
  // Held by value, so the timer object lives exactly as long as the button that its callback works
  // on.
  cJQCallbackTimer mFlashTimer;
  uint32 mnSoundRequests = 0;
};

// The maker that the class directory registers under kJQWinBtnClassID.
cIJQUnknown* JQNewWinBtn();
