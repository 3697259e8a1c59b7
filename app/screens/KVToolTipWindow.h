#pragma once
// cKVToolTipWindow: the balloon that shows help for the control under the
// mouse: a title line and a body text, optionally an icon and a progress
// bar, inside a frame drawn from one picture (a 5 x 5 grid of cells: corners,
// edges, two inside bands, and the pointer cells in the fifth row and
// column), with a pointer that points at the control. It wraps both texts,
// sizes itself, chooses the side of its anchor point that fits inside the
// allowed area and renders the balloon once into an off-screen surface of
// the 2D service; drawing blits that surface.
#include <string>
#include <vector>

#include "app/screens/KVScreensIf.h"
#include "ui/window/JQWin.h"

class cIJQFont;

constexpr uint32 kKVToolTipWindowID = 0x2AAB8CC1;
// The balloon's frame picture in the tool's UI package.
constexpr uint32 kKVToolTipFrameImage = 0x14416190;

// Dirty bits.
enum : uint32 { kKVTipDirtyTexts = 0x1, kKVTipDirtyPosition = 0x2, kKVTipDirtySurface = 0x4 };
// Sides of the anchor the balloon lies on.
enum : uint8 { kKVTipLeft = 0, kKVTipAbove = 1, kKVTipRight = 2, kKVTipBelow = 3, kKVTipNoSide = 4 };

class cKVToolTipWindow : public cJQWin, public cIKVToolTipWindow {
 public:
  cKVToolTipWindow();
  ~cKVToolTipWindow() override;

  bool QueryInterface(uint32 iid, void** out) override;
  uint32 AddRef() override { return cJQWin::AddRef(); }
  uint32 Release() override { return cJQWin::Release(); }

  // -- cIKVToolTipWindow
  cIJQWin* GetWindow() override { return this; }
  void SetFrameImage(cIJQDrawSurface* image, sint32 marginX, sint32 marginY) override;
  cIJQDrawSurface* GetFrameImage() override { return mFrame.get(); }
  void SetTitle(const cIJQString& text) override;
  void GetTitle(cIJQString& out) override { out.Assign(msTitle); }
  void SetBody(const cIJQString& text) override;
  void GetBody(cIJQString& out) override { out.Assign(msBody); }
  void SetTitleFont(uint32 fontId) override;
  void SetTextFont(uint32 fontId) override;
  void SetIconImage(cIJQDrawSurface* image) override;
  cIJQDrawSurface* GetIconImage() override { return mIcon.get(); }
  void SetProgressBar(cIJQDrawSurface* image, sint32 count, float32 fraction) override;
  void SetAnchor(const cKVPoint& point) override;
  cKVPoint GetAnchor() override { return mAnchor; }
  void SetOffsets(const cJQRect& offsets) override;
  cJQRect GetOffsets() override { return mOffsets; }
  void SetArea(const cJQRect& area) override;
  void SetArea(sint32 left, sint32 top, sint32 right, sint32 bottom) override {
    cJQWin::SetArea(left, top, right, bottom);
  }
  cJQRect GetArea() override { return mAllowed; }
  void GetArea(cJQRect* out) override { cJQWin::GetArea(out); }
  void SetWrapWidth(sint32 pixels) override { mnWrapWidth = pixels; }
  uint32 GetTextFontId() override { return mnTextFontId; }

  // -- Window
  bool ProcessMessage(cJQWinMessage* message) override;
  bool Create() override;
  bool Destroy() override;
  void Show() override;
  bool Draw() override;

  // Lays out what is dirty (texts, position, surface); nothing dirty afterwards.
  void Layout();

  // -- The layout's results, for the window's users and tests (screen
  // coordinates for the window, box and pointer rectangles).
  uint32 GetDirty() const { return mnDirty; }
  uint8 GetSide() const { return mnSide; }
  const cJQRect& GetWindowRect() const { return mWindowRect; }
  const cJQRect& GetBoxRect() const { return mBoxRect; }
  const cJQRect& GetPointerRect() const { return mPointerRect; }
  // Relative to the content's top left.
  const cJQRect& GetTitleRect() const { return mTitleRect; }
  const cJQRect& GetBodyRect() const { return mBodyRect; }
  const cJQRect& GetBarRect() const { return mBarRect; }
  sint32 GetContentWidth() const { return mnContentWidth; }
  sint32 GetContentHeight() const { return mnContentHeight; }
  sint32 GetTitleBlockHeight() const { return mnTitleBlockHeight; }
  float32 GetBarFraction() const { return mfBarFraction; }
  // The widths the last layout tried for the title, in order.
  const std::vector<sint32>& GetTitleWidthsTried() const { return mTitleWidths; }
  cIJQDrawSurface* GetSurface() const { return mSurface.get(); }

 private:
  struct sWrapped {
    std::vector<std::u16string> lines;
    sint32 width = 0, height = 0;
  };
  // The text wrapped at the first width from `start` (growing by 10, at most
  // up to `limit`) at which the font fits it; at `limit` when none does.
  sWrapped Wrap(cIJQFont* font, const cJQString& text, sint32 start, sint32 limit, std::vector<sint32>* tried);
  void LayoutTexts();
  void LayoutPosition();
  void RenderSurface();
  void CellSize(sint32* cw, sint32* ch) const;
  static cJQRefPtr<cIJQFont> ControlFont(uint32 id);
  // The control manager's font `id`, or its default font when it has none.
  static cJQRefPtr<cIJQFont> ControlFontOrDefault(uint32 id);
  void KeyMagenta(cIJQDrawSurface* image);

  cJQRect mAllowed;
  cKVPoint mAnchor;
  cJQString msTitle, msBody;
  cJQRect mOffsets{-28, -28, 28, 28};
  uint32 mnDirty = 0;
  sint32 mnWrapWidth = 240;
  uint32 mnTextFontId = 0;
  cJQRefPtr<cIJQDrawSurface> mFrame, mIcon;
  cJQRefPtr<cIJQFont> mTitleFont, mTextFont;
  cJQRefPtr<cIJQDrawSurface> mBar, mSurface;
  sint32 mnMarginX = 0, mnMarginY = 0;
  uint8 mnSide = kKVTipNoSide;
  cJQRect mWindowRect, mBoxRect, mPointerRect;
  cJQRect mTitleRect, mBodyRect, mBarRect;
  sint32 mnContentWidth = 0, mnContentHeight = 0, mnBoxWidth = 0, mnBoxHeight = 0, mnTitleBlockHeight = 0;
  sint32 mnBarCount = 0;
  float32 mfBarFraction = 0.0f;
  sWrapped mTitleLines, mBodyLines;
  std::vector<sint32> mTitleWidths;
};

// The class factory (class kCLSIDKVToolTipWindow): a new balloon, count 0.
cIJQUnknown* KVNewToolTipWindow();
