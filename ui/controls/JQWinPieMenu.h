#pragma once
// cJQWinPieMenu: the radial pop-up menu (class kJQWinPieMenuClassID
// 0x86CB8B28, interface cIJQWinPieMenu 0x1AAD4A4A). A centre (an image and a
// caption) with item labels at the eight compass points around it and extra
// items stacked above and below. Opened at a point, it tracks the pointer,
// makes the item under it hot (by the label's rectangle or by the angle from
// the centre) and reports the choice to its owner, or returns it from a
// modal run. An owner-draw object (cIJQWinPieMenuOwnerDraw 0x66E06F17) may
// measure and draw the caption and the items.
#include <vector>

#include "framework/core/JQString.h"
#include "ui/controls/JQWinControlsIf.h"
#include "ui/window/JQWin.h"

constexpr uint32 kIIDJQWinPieMenu = 0x1AAD4A4A;
constexpr uint32 kIIDJQWinPieMenuOwnerDraw = 0x66E06F17;
// Notifications: Command {code, p2, 0} sent to the owner.
constexpr uint32 kPieMenuNotifyMouseMove = 0x1AAD67D4;
constexpr uint32 kPieMenuNotifyHotChanged = 0x1AAD67D5;
constexpr uint32 kPieMenuNotifyChosen = 0x1AAD67D6;
constexpr uint32 kPieMenuNotifyCancelled = 0x1AAD67D7;
constexpr uint32 kPieMenuNotifyChar = 0x1AAD67D8;
constexpr uint32 kPieMenuNotifyKey = 0x1AAD67D9;
// The control manager's default centre image.
constexpr uint32 kPieMenuDefaultImage = 0xA8963EE8;

class cIJQWinPieMenu;

// An item: its label text or window, whether it is enabled, its direction
// (radians counter-clockwise from east) and its label rectangle in menu
// coordinates.
struct sJQWinPieItem {
  cJQString text;
  cIJQWin* window = nullptr;  // counted
  uint8 enabled = 1;
  float32 angle = 0.0f;
  sint32 x = 0, y = 0;
  sint32 width = 0, height = 0;
};

// Measuring and drawing hooks a menu's user may supply. Rectangles are
// {left, top, right, bottom}; x, y, width, height are a label's.
class cIJQWinPieMenuOwnerDraw : public cIJQUnknown {
 public:
  virtual bool MeasureItem(cIJQWinPieMenu* menu, sint32 index, const sJQWinPieItem& item, cJQRect* out) = 0;
  virtual bool MeasureCaption(cIJQWinPieMenu* menu, const cIJQString& caption, cJQRect* out) = 0;
  virtual bool DrawItem(cIJQWinPieMenu* menu, sint32 index, const cIJQString& caption, sint32 x, sint32 y,
                        sint32 width, sint32 height, uint32 colour, uint32 fill) = 0;
  virtual void GetItemTextOffset(cIJQWinPieMenu* menu, sint32 index, const sJQWinPieItem& item, sint32* dx,
                                 sint32* dy) = 0;
  virtual void AfterDrawItem(cIJQWinPieMenu* menu, sint32 index, const cIJQString& caption, sint32 x, sint32 y,
                             sint32 width, sint32 height, uint32 colour, uint32 fill) = 0;
  virtual bool DrawCaption(cIJQWinPieMenu* menu, const cIJQString& caption, sint32 x, sint32 y, sint32 width,
                           sint32 height, uint32 colour, uint32 fill) = 0;
  virtual void GetCaptionTextOffset(cIJQWinPieMenu* menu, const sJQWinPieItem* item, sint32* dx, sint32* dy) = 0;
  virtual void AfterDrawCaption(cIJQWinPieMenu* menu, const cIJQString& caption, sint32 x, sint32 y, sint32 width,
                                sint32 height, uint32 colour, uint32 fill) = 0;

 protected:
  ~cIJQWinPieMenuOwnerDraw() = default;
};

class cIJQWinPieMenu : public cIJQUnknown {
 public:
  virtual cIJQWin* GetWindow() = 0;
  virtual float32 GetPi() = 0;
  virtual void ClearItems() = 0;
  virtual void AddItem(const cIJQString& text, cIJQWin* window) = 0;
  virtual void SetHotItem(sint32 index, bool commit) = 0;
  virtual sint32 GetHotItem() = 0;
  virtual void Layout() = 0;
  virtual void Relayout() = 0;
  virtual sint32 GetItemCount() = 0;
  virtual sint32 ItemFromPoint(sint32 x, sint32 y) = 0;
  virtual void EnableItem(sint32 index, bool enabled) = 0;
  virtual float32 GetLastDistance() = 0;
  virtual float32 GetLastAngle() = 0;
  virtual sint32 GetInnerRadius() = 0;
  virtual void SetInnerRadius(sint32 radius) = 0;
  virtual sint32 GetHotItem2() = 0;
  virtual uint32 GetCancelDistance() = 0;
  virtual void SetCancelDistance(uint32 distance) = 0;
  virtual bool GetCancelDistanceOn() = 0;
  virtual void SetCancelDistanceOn(bool on) = 0;
  virtual bool IsOpen() = 0;
  // The menu window's position in its parent.
  virtual sint32 GetMenuLeft() = 0;
  virtual sint32 GetMenuTop() = 0;
  virtual sint32 GetCentreX() = 0;
  virtual sint32 GetCentreY() = 0;
  virtual sint32 GetCentreOffsetX() = 0;
  virtual sint32 GetCentreOffsetY() = 0;
  virtual sint32 GetHotItemCentreX() = 0;
  virtual sint32 GetHotItemCentreY() = 0;
  virtual void SetCaption(const cIJQString& caption) = 0;
  virtual void GetCaption(cIJQString* out) = 0;
  virtual void SetCentreImage(cIJQDrawSurface* image) = 0;
  virtual void SetFont(cIJQFont* font) = 0;
  // No reference added.
  virtual cIJQFont* GetFont() = 0;
  virtual void SetNormalColor(uint8 r, uint8 g, uint8 b) = 0;
  virtual void SetNormalColorNative(uint32 pixel) = 0;
  virtual void SetHotColor(uint8 r, uint8 g, uint8 b) = 0;
  virtual void SetHotColorNative(uint32 pixel) = 0;
  virtual void SetPressedColor(uint8 r, uint8 g, uint8 b) = 0;
  virtual void SetPressedColorNative(uint32 pixel) = 0;
  virtual void SetRotation(sint32 steps) = 0;
  virtual void SetCentreMargin(sint32 margin) = 0;
  virtual void SetSecondClickChooses(bool on) = 0;
  virtual void SetMenuArea(sint32 left, sint32 top, sint32 right, sint32 bottom) = 0;
  // Open, RunModal and Close; the chosen item or -1.
  virtual uint32 Popup(sint32 x, sint32 y, bool pressed, sint32 closeMode) = 0;
  virtual void Open(sint32 x, sint32 y, bool pressed, sint32 closeMode) = 0;
  virtual uint32 RunModal() = 0;
  virtual void Close() = 0;
  virtual void Place(sint32 x, sint32 y, bool pressed, sint32 closeMode) = 0;
  virtual void RemoveItemWindows() = 0;
  virtual void SetItemDistances(sint32 axis, sint32 diagonal) = 0;
  virtual void End(sint32 result) = 0;
  virtual void EndWithHotItem() = 0;
  virtual void SetOwnerDraw(cIJQWinPieMenuOwnerDraw* hooks) = 0;

 protected:
  ~cIJQWinPieMenu() = default;
};

class cJQWinPieMenu : public cJQWin, public cIJQWinPieMenu {
 public:
  cJQWinPieMenu() = default;
  ~cJQWinPieMenu() override;

  bool QueryInterface(uint32 iid, void** out) override;
  uint32 AddRef() override { return cJQWin::AddRef(); }
  uint32 Release() override { return cJQWin::Release(); }

  // -- cIJQWinPieMenu
  cIJQWin* GetWindow() override { return this; }
  float32 GetPi() override { return 3.1415927f; }
  void ClearItems() override;
  void AddItem(const cIJQString& text, cIJQWin* window) override;
  void SetHotItem(sint32 index, bool commit) override;
  sint32 GetHotItem() override { return mnHot; }
  void Layout() override;
  void Relayout() override;
  sint32 GetItemCount() override { return sint32(mItems.size()); }
  sint32 ItemFromPoint(sint32 x, sint32 y) override;
  void EnableItem(sint32 index, bool enabled) override;
  float32 GetLastDistance() override { return mfLastDistance; }
  float32 GetLastAngle() override { return mfLastAngle; }
  sint32 GetInnerRadius() override { return mnInnerRadius; }
  void SetInnerRadius(sint32 radius) override { mnInnerRadius = radius; }
  sint32 GetHotItem2() override { return mnHot; }
  uint32 GetCancelDistance() override { return mnCancelDistance; }
  void SetCancelDistance(uint32 distance) override { mnCancelDistance = distance; }
  bool GetCancelDistanceOn() override { return mnCancelDistanceOn != 0; }
  void SetCancelDistanceOn(bool on) override { mnCancelDistanceOn = on ? 1 : 0; }
  bool IsOpen() override { return mbOpen; }
  sint32 GetMenuLeft() override { return mnLeft; }
  sint32 GetMenuTop() override { return mnTop; }
  sint32 GetCentreX() override { return mnCentreX; }
  sint32 GetCentreY() override { return mnCentreY; }
  sint32 GetCentreOffsetX() override { return mnOffsetX; }
  sint32 GetCentreOffsetY() override { return mnOffsetY; }
  sint32 GetHotItemCentreX() override;
  sint32 GetHotItemCentreY() override;
  void SetCaption(const cIJQString& caption) override { msCaption.Assign(caption); }
  void GetCaption(cIJQString* out) override {
    if (out) out->Assign(msCaption);
  }
  // The window's own GetCaption(), which the overload above would hide.
  using cJQWin::GetCaption;
  void SetCentreImage(cIJQDrawSurface* image) override;
  void SetFont(cIJQFont* font) override;
  cIJQFont* GetFont() override { return mpFont; }
  void SetNormalColor(uint8 r, uint8 g, uint8 b) override { mnNormalColor = MapRGB(r, g, b); }
  void SetNormalColorNative(uint32 pixel) override { mnNormalColor = pixel; }
  void SetHotColor(uint8 r, uint8 g, uint8 b) override { mnHotColor = MapRGB(r, g, b); }
  void SetHotColorNative(uint32 pixel) override { mnHotColor = pixel; }
  void SetPressedColor(uint8 r, uint8 g, uint8 b) override { mnPressedColor = MapRGB(r, g, b); }
  void SetPressedColorNative(uint32 pixel) override { mnPressedColor = pixel; }
  void SetRotation(sint32 steps) override { mnRotation = steps; }
  void SetCentreMargin(sint32 margin) override { mnCentreMargin = margin; }
  void SetSecondClickChooses(bool on) override { mnSecondClickChooses = on ? 1 : 0; }
  void SetMenuArea(sint32 left, sint32 top, sint32 right, sint32 bottom) override {
    cJQWin::SetArea(left, top, right, bottom);
  }
  uint32 Popup(sint32 x, sint32 y, bool pressed, sint32 closeMode) override;
  void Open(sint32 x, sint32 y, bool pressed, sint32 closeMode) override;
  uint32 RunModal() override;
  void Close() override;
  void Place(sint32 x, sint32 y, bool pressed, sint32 closeMode) override;
  void RemoveItemWindows() override;
  void SetItemDistances(sint32 axis, sint32 diagonal) override {
    mnAxisDistance = axis;
    mnDiagonalDistance = diagonal;
  }
  void End(sint32 result) override;
  void EndWithHotItem() override { End(mnHot); }
  void SetOwnerDraw(cIJQWinPieMenuOwnerDraw* hooks) override;

  // -- Window operations.
  bool Create() override;
  bool Destroy() override;
  bool Draw() override;
  bool OnCharacter(uint8 character) override;
  bool OnKeyDown(JQValueWord key, JQValueWord modifiers) override;
  bool OnMouseDownL(sint32 x, sint32 y, uint32 modifiers) override;
  bool OnMouseUpL(sint32 x, sint32 y, uint32 modifiers) override;
  bool OnMouseDownR(sint32, sint32, uint32) override { return false; }
  bool OnMouseUpR(sint32, sint32, uint32) override { return false; }
  bool OnMouseMove(sint32 x, sint32 y, uint32 modifiers) override;

  // -- Window-level operations added after the window's.
  virtual void DrawLabelFrame(uint32 colour, sint32 x, sint32 y, sint32 width, sint32 height);
  virtual void DrawLabel(const cJQString& text, sint32 index, uint32 length, cIJQFont* font, uint32 colour,
                         uint32 fill, sint32 x, sint32 y, sint32 width, sint32 height);

  // -- State for the control's users and tests.
  const sJQWinPieItem* GetItemRecord(sint32 index) const {
    return index >= 0 && index < sint32(mItems.size()) ? &mItems[size_t(index)] : nullptr;
  }
  sint32 GetSectorCount() const { return mnSectors; }
  sint32 GetMenuWidth() const { return mnMenuWidth; }
  sint32 GetMenuHeight() const { return mnMenuHeight; }
  bool IsActive() const { return mbActive; }
  bool IsPressed() const { return mbPressed; }
  bool IsShifted() const { return mbShifted; }
  bool IsOpenedPressed() const { return mbOpenedPressed; }
  cJQRect GetCaptionRect() const { return {mnCaptionX, mnCaptionY, mnCaptionX + mnCaptionW, mnCaptionY + mnCaptionH}; }
  uint32 GetNormalColorNative() const { return mnNormalColor; }
  uint32 GetHotColorNative() const { return mnHotColor; }
  uint32 GetPressedColorNative() const { return mnPressedColor; }

 protected:
  void NotifyOwner(uint32 code, JQValueWord p2);
  // The label size the item asks for: its window's, the owner draw's, or the
  // text extent grown by 3 on every side.
  void MeasureItem(sint32 index, sint32* width, sint32* height);

  sint32 mnHot = -1;
  uint32 mnNormalColor = 0;
  uint32 mnHotColor = 0;
  uint32 mnPressedColor = 0;
  cIJQFont* mpFont = nullptr;          // counted
  cIJQDrawSurface* mpImage = nullptr;  // counted
  cJQString msCaption;
  sint32 mnImageX = 0, mnImageY = 0, mnImageW = 0, mnImageH = 0;
  sint32 mnCaptionX = 0, mnCaptionY = 0, mnCaptionW = 0, mnCaptionH = 0;
  sint32 mnCentreX = 0, mnCentreY = 0;
  sint32 mnOffsetX = 0, mnOffsetY = 0;
  sint32 mnLeft = 0, mnTop = 0;
  sint32 mnMenuWidth = 0, mnMenuHeight = 0;
  bool mbOpen = false;
  bool mbActive = false;
  bool mbPressed = false;
  bool mbShifted = false;
  bool mbOpenedPressed = false;
  sint32 mnSectors = 0;
  sint32 mnRotation = 0;
  sint32 mnInnerRadius = 0;
  float32 mfLastDistance = 0.0f, mfLastAngle = 0.0f;
  sint32 mnCentreMargin = 8;
  sint32 mnSecondClickChooses = 1;
  uint32 mnCancelDistance = 0;
  sint32 mnCancelDistanceOn = 0;
  sint32 mnCloseMode = 1;
  sint32 mnAxisDistance = 40;
  sint32 mnDiagonalDistance = 20;
  bool mbModal = false;
  // Counts the openings: an owner that opens the menu again from the handler
  // of a choice's notice keeps it open.
  uint32 mnOpenings = 0;
  cIJQWinPieMenuOwnerDraw* mpOwnerDraw = nullptr;  // counted
  std::vector<sJQWinPieItem> mItems;
};

// The class factory of kJQWinPieMenuClassID (count 0; the window face).
cIJQUnknown* JQNewWinPieMenu();
