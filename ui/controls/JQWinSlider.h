#pragma once
// cJQWinSlider: the slider (class kJQWinSliderClassID, script "JQWinSlider").
// A thumb travels along a horizontal or vertical track and stands for an
// integer between a minimum and a maximum. The value is not stored: it is
// derived from the thumb's float position (0.0 .. 1.0). The scroll bar
// derives from it and replaces Layout and SetThumbImage.
#include "ui/controls/JQWinValueCtrlsIf.h"
#include "ui/window/JQWin.h"

class cJQWinSlider : public cJQWin, public cIJQWinSlider {
 public:
  cJQWinSlider();
  ~cJQWinSlider() override;

  // kIIDJQWinSlider: the slider interface; other ids as the window.
  bool QueryInterface(uint32 iid, void** out) override;
  uint32 AddRef() override { return cJQWin::AddRef(); }
  uint32 Release() override { return cJQWin::Release(); }

  // cIJQWinSlider.
  cIJQWin* GetWindow() override { return this; }
  sint32 GetValue() override;
  bool SetValue(sint32 value) override;
  void SetMin(sint32 value) override;
  sint32 GetMin() override { return mnMin; }
  void SetMax(sint32 value) override;
  sint32 GetMax() override { return mnMax; }
  void SetOrientation(sint32 orientation) override { mnOrientation = orientation; }
  bool GetOrientation(sint32* out) override;
  bool SetThumbImage(cIJQDrawSurface* image, const cJQRect* rect) override;
  bool GetThumbImage(cIJQDrawSurface** image, cJQRect* frame) override;

  // Window-level operations of the slider family.
  // The position of a pointer (window coordinates) with the thumb centred
  // on it, clamped to the track; 0.0 for a track of no length.
  virtual bool PointToPosition(float32* out, sint32 x, sint32 y);
  virtual void ComputeThumb();
  virtual void Layout();
  virtual sint32 GetThumbWidth();
  virtual sint32 GetThumbHeight();
  // False while a change runs, for the current position and for a position
  // that is not finite; else clamps to 0.0 .. 1.0, moves the thumb, notifies.
  virtual bool SetPosition(float32 position);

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

  float32 GetPosition() const { return mfPosition; }
  sint32 GetTrackStart() const { return mnTrackStart; }
  sint32 GetTrackEnd() const { return mnTrackEnd; }
  sint32 GetThumbCoord() const { return mnThumbCoord; }
  const cJQRect& GetThumbRect() const { return mThumbRect; }
  bool IsHorizontal() const { return mnOrientation == 1; }

 protected:
  // Sends a Command {code, window ID, 0} to the owner.
  void Notify(uint32 code);
  // The inverted opaque fill colour.
  uint32 InvertedFill();

  sint32 mnOrientation = 2;
  sint32 mnMin = 0;
  sint32 mnMax = 32;
  float32 mfPosition = 0.0f;
  sint32 mnTrackStart = 0;
  sint32 mnThumbCoord = 0;
  sint32 mnTrackEnd = 0;
  cJQRect mThumbRect;
  bool mbBusy = false;
  cIJQDrawSurface* mpThumbImage = nullptr;  // counted
  cJQRect mThumbFrame{0, 0, 16, 16};
};

// The class factory of kJQWinSliderClassID (count 0; the window face).
cIJQUnknown* JQNewWinSlider();
