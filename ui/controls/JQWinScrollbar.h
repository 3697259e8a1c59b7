#pragma once
// cJQWinScrollbar: the classic scroll bar (class kJQWinScrollbarClassID,
// script "JQWinScrollbar"), a slider with two arrow buttons at the ends of
// its track, line and page steps, a part hit test and auto-repeat while an
// arrow or the track is held (paced by draw passes). Drawn from a strip of
// 12 equal cells or, without one, in the fill colour and its inverse.
#include "ui/controls/JQWinSlider.h"
#include "ui/controls/JQWinValueCtrlUtil.h"

// Parts of the scroll bar.
enum : uint32 {
  kScrollbarPartNone = 0,
  kScrollbarPartFirstArrow = 1,
  kScrollbarPartSecondArrow = 2,
  kScrollbarPartTrackBefore = 3,
  kScrollbarPartTrackAfter = 4,
  kScrollbarPartThumb = 5,
};

// The time between repeated steps while a part is held, in ms.
constexpr uint32 kScrollbarRepeatMs = 200;

class cJQWinScrollbar : public cJQWinSlider, public cIJQWinScrollbar {
 public:
  cJQWinScrollbar();
  ~cJQWinScrollbar() override = default;

  // kIIDJQWinScrollbar and kIIDJQWinSlider; other ids as the window.
  bool QueryInterface(uint32 iid, void** out) override;
  uint32 AddRef() override { return cJQWin::AddRef(); }
  uint32 Release() override { return cJQWin::Release(); }

  // cIJQWinScrollbar (and the slider's entries of the same names).
  cIJQWin* GetWindow() override { return this; }
  cIJQWinSlider* GetSlider() override { return this; }
  bool SetValue(sint32 value) override { return cJQWinSlider::SetValue(value); }
  sint32 GetValue() override { return cJQWinSlider::GetValue(); }
  void SetRange(sint32 minimum, sint32 maximum) override;
  void GetRange(sint32* minimum, sint32* maximum) override;
  void SetOrientation(sint32 orientation) override;
  sint32 GetOrientation() override { return mnOrientation; }
  bool GetOrientation(sint32* out) override { return cJQWinSlider::GetOrientation(out); }
  bool SetPageSize(sint32 size) override;
  sint32 GetPageSize() override;
  bool SetLineSize(sint32 size) override;
  sint32 GetLineSize() override;
  void SetStepCounts(uint32 lines, uint32 pages) override;
  void GetStepCounts(uint32* lines, uint32* pages) override;
  bool SetImage(const cJQRect* rect, cIJQDrawSurface* image, uint32 reserved) override;
  bool GetImage(cJQRect* rect, cIJQDrawSurface** image, uint32* reserved) override;
  bool GetSizeHints(sint32* hints) override;

  // The slider's operations replaced.
  bool SetThumbImage(cIJQDrawSurface* image, const cJQRect* rect) override;
  void Layout() override;

  // Window-level operations added after the slider's.
  virtual void LineUp();
  virtual void LineDown();
  virtual void PageUp();
  virtual void PageDown();
  virtual bool HitTestPart(uint32* part, sint32 x, sint32 y);
  virtual sint32 GetArrowWidth() { return GetThumbWidth(); }
  virtual sint32 GetArrowHeight() { return GetThumbHeight(); }
  // 0 for an empty range.
  virtual uint32 GetLineIndex();
  virtual sint32 LineIndexToValue(uint32 index);
  virtual uint32 GetPageIndex();
  virtual sint32 PageIndexToValue(uint32 index);

  // Window operations.
  bool Draw() override;
  bool OnMouseDownL(sint32 x, sint32 y, uint32 modifiers) override;
  bool OnMouseUpL(sint32 x, sint32 y, uint32 modifiers) override;
  bool OnMouseMove(sint32 x, sint32 y, uint32 modifiers) override;

  uint32 GetPressedPart() const { return mnPressedPart; }
  bool IsRepeatArmed() const { return mbRepeatArmed; }

 private:
  // The range as a count of steps: max - min, saturated to 0 .. 2^32 - 1.
  uint32 RangeCount() const;
  // value + delta (64-bit, saturated), then SetValue.
  void StepBy(sint64 delta);
  void StepPart(uint32 part);
  uint32 IndexOf(uint32 count);
  sint32 IndexToValue(uint32 index, uint32 count);

  uint32 mnLineCount = 0;
  uint32 mnPageCount = 0;
  cJQWinStopwatch mRepeat;
  uint32 mnPressedPart = kScrollbarPartNone;
  bool mbRepeatArmed = true;
};

// The class factory of kJQWinScrollbarClassID (count 0; the scroll bar interface).
cIJQUnknown* JQNewWinScrollbar();
