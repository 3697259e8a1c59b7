#pragma once
// cJQWinOptGrp: the option group (class kJQWinOptGrpClassID, script
// "JQWinOptGrp"). A container of check buttons of which one is the selected
// item, like radio buttons: an optional caption (a static text child), items
// laid out in columns from the top left (automatic fill) or left where they
// were put (manual fill), a background image or fill, four edges, fonts and
// label colours for caption and items. A click on an item selects it, and
// every change of the selection is posted to the owner.
#include "ui/controls/JQWinValueCtrlsIf.h"
#include "ui/window/JQWin.h"

// Style bits of the option group.
enum : uint32 {
  kOptGrpCaption = 0x1,
  kOptGrpItemCaptions = 0x2,
  kOptGrpFill = 0x4,
  kOptGrpEdges = 0x8,
  kOptGrpCaptionColor = 0x100000,
  kOptGrpCaptionDisabledColor = 0x400000,
  kOptGrpItemColor = 0x1000000,
  kOptGrpItemHighlightColor = 0x2000000,
  kOptGrpItemDisabledColor = 0x4000000,
};
// The control manager's style ids of the parts the group makes.
constexpr uint32 kOptGrpItemStyleID = 0xA8963E4B;
constexpr uint32 kOptGrpCaptionStyleID = 0x48963E33;

class cJQWinOptGrp : public cJQWin, public cIJQWinOptGrp {
 public:
  cJQWinOptGrp();
  ~cJQWinOptGrp() override;

  bool QueryInterface(uint32 iid, void** out) override;
  uint32 AddRef() override { return cJQWin::AddRef(); }
  uint32 Release() override { return cJQWin::Release(); }

  // cIJQWinOptGrp.
  cIJQWin* GetWindow() override { return this; }
  bool HasStyle(uint32 bits) override { return (mnStyle & bits) != 0; }
  bool SetStyle(uint32 bits, bool on) override;
  bool SetGaps(uint8 horizontal, uint8 vertical) override;
  bool GetGaps(uint8* horizontal, uint8* vertical) override;
  bool SetCaptionFont(cIJQFont* font) override;
  bool SetItemFont(cIJQFont* font) override;
  bool GetCaptionFontID(uint32* out) override;
  bool SetCaptionFontID(uint32 id) override;
  bool GetItemFontID(uint32* out) override;
  bool SetItemFontID(uint32 id) override;
  bool SetColorNative(uint32 index, uint32 pixel) override;
  bool GetColorNative(uint32 index, uint32* out) override;
  bool GetColorValue(uint32 index, uint32* out) override;
  bool GetColorValueOr(uint32 index, uint32* out) override { return GetColorValue(index, out); }
  bool SetColorValue(uint32 index, uint32 rgb) override;
  bool SetColorValueAlias(uint32 index, uint32 rgb) override { return SetColorValue(index, rgb); }
  bool TakeColorFromFont(uint32 index) override;
  bool GetSelectedItem(uint32* out) override;
  bool SelectItem(uint32 id) override;
  bool AddItem(uint32 id, const cIJQString& caption, uint32 ignored, cIJQDrawSurface* image,
               const cJQRect* rect) override;
  bool RemoveItem(uint32 id) override;
  bool MoveItem(uint32 id, sint32 x, sint32 y) override;
  bool SizeItem(uint32 id, sint32 width, sint32 height) override;
  bool GetItem(uint32 id, cIJQWinBtn** out) override;
  bool SetBackImage(cIJQDrawSurface* image) override;
  bool SetEdgeColorsNative(uint32 left, uint32 top, uint32 right, uint32 bottom) override;
  bool GetEdgeColorsNative(uint32* left, uint32* top, uint32* right, uint32* bottom) override;
  bool SetCaptionResource(uint32 value) override {
    mnCaptionResource = value;
    return true;
  }
  bool SizeToContent() override;
  bool Reserved1() override { return false; }
  bool Reserved2() override { return false; }
  bool GetPreferredArea(cJQRect* out) override;
  bool SetAutoFill(uint32 mode, sint32 columnHeight) override;
  bool GetAutoFill(uint32* mode, sint32* columnHeight) override;

  // Window operations.
  bool Create() override;
  bool Destroy() override;
  void SetArea(sint32 left, sint32 top, sint32 right, sint32 bottom) override;
  uint32 SetFlag(uint32 mask, bool on) override;
  void SetCaption(const cIJQString& caption) override;
  bool Draw() override;
  bool OnKeyDown(JQValueWord key, JQValueWord modifiers) override;
  bool OnKeyUp(JQValueWord key, JQValueWord modifiers) override;
  bool OnCommand(JQValueWord p1, JQValueWord p2) override;

  // Places the caption and, in automatic mode, the items in columns.
  void Arrange(sint32 width, sint32 height);
  cJQRect MeasureAutomatic();
  cJQRect MeasureManual();
  bool EnsureCaptionFont();
  bool EnsureItemFont();
  bool CreateCaption();
  sint32 GetColumnHeight() const { return mnColumnHeight; }

 private:
  // The item buttons in the order they were added (the back of the child
  // list first), each with a reference.
  std::vector<cIJQWinBtn*> Items();
  static void ReleaseItems(std::vector<cIJQWinBtn*>& items);
  // The caption child, with a reference (null without one).
  cIJQWinText* CaptionText();
  void UpdateCaptionColors();
  void UpdateItemColors();
  uint32 FontColor(cIJQFont* font);

  uint32 mnStyle = kOptGrpCaption | kOptGrpItemCaptions | kOptGrpEdges;
  uint32 mnCaptionResource = 0;
  uint32 mnFillMode = 0;
  sint32 mnColumnHeight = 128;
  uint8 mnGapH = 4, mnGapV = 4;
  uint32 mnSelected = 0;
  cIJQDrawSurface* mpBackImage = nullptr;  // counted
  uint32 mnCaptionFontID = 0, mnItemFontID = 0;
  cIJQFont* mpCaptionFont = nullptr;  // counted
  cIJQFont* mpItemFont = nullptr;     // counted
  uint32 mColors[9] = {kOptGrpNoColor, kOptGrpNoColor, kOptGrpNoColor, kOptGrpNoColor, kOptGrpNoColor, 0, 0, 0, 0};
};

// The class factory of kJQWinOptGrpClassID (count 0; the interface).
cIJQUnknown* JQNewWinOptGrp();
