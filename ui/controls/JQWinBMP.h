#pragma once
// cJQWinBMP: the image window (class kJQWinBMPClassID, script "JQWinBMP").
// Shows one image, a part of it, or the image stretched as a nine-grid, over
// the fill colour or not, and reports left-button and mouse-move events to
// its owner (kMsgBMPMouseDown, kMsgBMPMouseUp, kMsgBMPMouseMove).
#include "ui/controls/JQWinControlsIf.h"
#include "ui/window/JQWin.h"

enum : uint32 {
  kWinBMPNotify = 0x1,
  kWinBMPNoBackground = 0x2,
  kWinBMPMouseTransparent = 0x4,
  kWinBMPNineGrid = 0x8,
  kWinBMPSourceRect = 0x10,
  kWinBMPSourceRectShifted = 0x20,
};

class cJQWinBMP : public cJQWin, public cIJQWinBMP {
 public:
  cJQWinBMP() = default;
  ~cJQWinBMP() override;

  bool QueryInterface(uint32 iid, void** out) override;
  uint32 AddRef() override { return cJQWin::AddRef(); }
  uint32 Release() override { return cJQWin::Release(); }

  cIJQWin* GetWindow() override { return this; }
  bool SetImage(cIJQDrawSurface* image) override;
  bool QueryImage(uint32 iid, void** out) override;
  bool SetAlpha(bool on, float32 alpha) override;
  bool GetAlpha(bool* on, float32* alpha) override;
  bool SetSourceRect(const cJQRect& rect) override;
  bool GetSourceRect(cJQRect* out) override;
  bool HasStyle(uint32 bits) override { return (mnStyle & bits) != 0; }
  bool SetStyle(uint32 bits, bool on) override;

  bool Create() override;
  bool Destroy() override;
  bool ProcessMessage(cJQWinMessage* message) override;
  bool HitTestScreen(sint32 x, sint32 y) override;
  bool OnKeyDown(JQValueWord key, JQValueWord modifiers) override;
  bool OnKeyUp(JQValueWord key, JQValueWord modifiers) override;
  bool OnMouseDownL(sint32 x, sint32 y, uint32 modifiers) override;
  bool OnMouseUpL(sint32 x, sint32 y, uint32 modifiers) override;
  bool OnMouseMove(sint32 x, sint32 y, uint32 modifiers) override;
  bool Draw() override;

  cIJQDrawSurface* GetImageRef() const { return mpImage; }

 private:
  // The source rectangle from the window size, clamped to the image.
  void SourceFromWindow();
  // The background and the image, drawn inside the window's clip.
  void DrawContent(cIJQPaintContext* pc, sint32 w, sint32 h);

  cIJQDrawSurface* mpImage = nullptr;  // counted
  bool mbAlphaOn = false;
  float32 mfAlpha = 0.5f;
  cJQRect mSource;
  uint32 mnStyle = kWinBMPNoBackground | kWinBMPSourceRect;
};

cIJQUnknown* JQNewWinBMP();
