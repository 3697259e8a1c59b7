#pragma once
// cJQWinScrollbar2: the image scroll bar (class kJQWinScrollbar2ClassID,
// script "JQWinScrollbar2"), independent of the slider family. Document
// model: the value ranges over [minimum, maximum - visible range], the thumb
// length shows the visible range, arrows step by an increment and the track
// pages by the visible range less an overlap. Drawn from three images of four
// state versions each (arrows, container, thumb) or from flat bevelled shapes.
// Auto-repeat runs on a callback timer (300 ms, then every 70 ms) whose tick
// only posts kScrollbar2RepeatTick to the window; the step runs on the window
// thread.
#include "framework/util/JQCallbackTimer.h"
#include "ui/controls/JQWinValueCtrlsIf.h"
#include "ui/window/JQWin.h"

// Parts of the image scroll bar.
enum : uint8 {
  kScrollbar2PartNone = 0,
  kScrollbar2PartFirstArrow = 1,
  kScrollbar2PartTrackBefore = 2,
  kScrollbar2PartTrackAfter = 3,
  kScrollbar2PartSecondArrow = 4,
  kScrollbar2PartThumb = 5,
};

constexpr uint32 kScrollbar2FirstRepeatMs = 300;
constexpr uint32 kScrollbar2RepeatMs = 70;

class cJQWinScrollbar2 : public cJQWin, public cIJQWinScrollbar2 {
 public:
  cJQWinScrollbar2();
  ~cJQWinScrollbar2() override;

  bool QueryInterface(uint32 iid, void** out) override;
  uint32 AddRef() override { return cJQWin::AddRef(); }
  uint32 Release() override { return cJQWin::Release(); }

  // cIJQWinScrollbar2.
  cIJQWin* GetWindow() override { return this; }
  void SetVertical(bool vertical) override;
  void GetVertical(bool* out) override;
  bool SetValue(sint32 value, bool notify) override;
  void GetValue(sint32* out) override;
  sint32 GetValueDirect() override { return mnValue; }
  void SetMin(sint32 minimum, bool notify) override;
  void GetMin(sint32* out) override;
  void SetMax(sint32 maximum, bool notify) override;
  void GetMax(sint32* out) override;
  void SetVisibleRange(sint32 range, bool notify) override;
  void GetVisibleRange(sint32* out) override;
  void SetPageOverlap(sint32 overlap) override;
  void GetPageOverlap(sint32* out) override;
  void SetIncrement(sint32 increment) override;
  void GetIncrement(sint32* out) override;
  void SetArrowsImage(cIJQDrawSurface* image) override;
  cIJQDrawSurface* GetArrowsImage() override { return mpArrows; }
  void SetContainerImage(cIJQDrawSurface* image) override;
  cIJQDrawSurface* GetContainerImage() override { return mpContainer; }
  void SetThumbImage(cIJQDrawSurface* image) override;
  cIJQDrawSurface* GetThumbImage() override { return mpThumb; }
  void GetPreferredSize(sint32* width, sint32* height) override;

  // Window operations.
  bool ProcessMessage(cJQWinMessage* message) override;
  uint32 SetFlag(uint32 mask, bool on) override;
  bool Create() override;
  bool Destroy() override;
  void SetArea(sint32 left, sint32 top, sint32 right, sint32 bottom) override;
  bool Draw() override;
  bool OnMouseDownL(sint32 x, sint32 y, uint32 modifiers) override;
  bool OnMouseUpL(sint32 x, sint32 y, uint32 modifiers) override;
  bool OnMouseMove(sint32 x, sint32 y, uint32 modifiers) override;
  bool OnMouseExit(cIJQWin* next) override;
  bool OnCaptureChanged(cIJQWin* oldCapture, cIJQWin* newCapture) override;

  // Metrics and thumb (each recomputed when marked dirty).
  void Measure();
  void ComputeThumb();
  uint8 HitTest(sint32 x, sint32 y);
  sint32 GetArrowLength() const { return mnArrowLength; }
  sint32 GetThumbPosition();
  sint32 GetThumbLength();
  uint8 GetHotPart() const { return mnHotPart; }
  uint8 GetPressedPart() const { return mnPressedPart; }
  // The repeat timer's tick (timer thread): the period becomes 70 ms and a
  // kScrollbar2RepeatTick is posted to the window.
  static void RepeatTick(uintptr_t self);
  cJQCallbackTimer& GetRepeatTimer() { return mRepeat; }

 private:
  enum : uint8 { kDirtyMetrics = 0x1, kDirtyThumb = 0x2 };
  void StoreImage(cIJQDrawSurface*& slot, cIJQDrawSurface* image);
  // The step of a part (1-4), with notification.
  void StepPart(uint8 part);
  sint32 BarLength() { return mbVertical ? GetHeight() : GetWidth(); }
  void DrawImages(cIJQPaintContext* pc, sint32 w, sint32 h);
  void DrawFlat(cIJQPaintContext* pc, sint32 w, sint32 h);
  uint32 StateOf(uint8 part);

  sint32 mnValue = 0;
  sint32 mnMin = 0;
  sint32 mnMax = 256;
  sint32 mnVisible = 16;
  sint32 mnOverlap = 1;
  sint32 mnIncrement = 1;
  cIJQDrawSurface* mpArrows = nullptr;     // counted
  cIJQDrawSurface* mpContainer = nullptr;  // counted
  cIJQDrawSurface* mpThumb = nullptr;      // counted
  sint32 mnArrowLength = 0;
  sint32 mnContainerCap = 0;
  sint32 mnThumbCap = 0;
  sint32 mnPreferredWidth = 0;
  sint32 mnPreferredHeight = 0;
  sint32 mnThumbPosition = 0;
  sint32 mnThumbLength = 1;
  sint32 mnDragOffset = 0;
  uint8 mnDirty = 0;
  bool mbVertical = true;
  uint8 mnHotPart = kScrollbar2PartNone;
  uint8 mnPressedPart = kScrollbar2PartNone;
  cJQCallbackTimer mRepeat;
};

// The class factory of kJQWinScrollbar2ClassID (count 0; the interface).
cIJQUnknown* JQNewWinScrollbar2();
