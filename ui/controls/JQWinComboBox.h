#pragma once
// cJQWinCombo: the combo box (class kJQWinComboClassID 0x59B, script
// "JQWinCombo", interface cIJQWinCombo 0x412CE496): a single-line text-edit
// field (child 0x53430D98) with an arrow button at its right end, its own
// items (text and data) and a selection whose text the field shows. The
// button, a click on a field that is not editable, or Alt+Down drops a
// drop-mode list box (0x53430D99) below the combo box and runs it modally;
// the picked row becomes the selection and the owner is told
// (Command {kComboNotifySelChanged, ID, 0}).
#include <vector>

#include "framework/core/JQString.h"
#include "ui/controls/JQWinListBox.h"
#include "ui/controls/JQWinTextEntryIf.h"
#include "ui/window/JQWin.h"

constexpr uint32 kComboNotifySelChanged = 0xE8711255;
constexpr uint32 kComboEditID = 0x53430D98;
constexpr uint32 kComboListID = 0x53430D99;
// The style bit: the drop-down is at least as wide as the widest item + 8.
constexpr uint32 kComboAutoWidth = 0x1;
constexpr uint32 kComboColorUnset = 0xDEADBEEF;
// The control manager's default arrow strip.
constexpr uint32 kComboArrowImageID = 0x68963ED8;

class cIJQWinCombo : public cIJQUnknown {
 public:
  virtual cIJQWin* GetWindow() = 0;
  // The field's interface, made when missing; no reference added.
  virtual cIJQWinTextEdit* GetEdit() = 0;
  virtual cIJQWinTextEdit* GetEditField() = 0;
  virtual void AddStyle(uint32 bits) = 0;
  virtual void SetStyleBits(uint32 style) = 0;
  virtual void RemoveStyle(uint32 bits) = 0;
  virtual bool HasStyle(uint32 bits) = 0;
  virtual uint32 GetStyle() = 0;
  virtual void SetFont(cIJQFont* font) = 0;
  virtual bool GetFontID(uint32* out) = 0;
  virtual void SetFontID(uint32 id) = 0;
  virtual bool SetColor(uint32 index, uint32 argb) = 0;
  virtual bool GetColor(uint32 index, uint32* out) = 0;
  virtual bool ResetColor(uint32 index) = 0;
  virtual bool IsEditable() = 0;
  virtual void SetEditable(bool on) = 0;
  virtual bool RemoveItem(sint32 index) = 0;
  virtual bool RemoveItemByText(const cIJQString& text) = 0;
  virtual bool RemoveItems(sint32 first, sint32 count) = 0;
  virtual void RemoveAllItems() = 0;
  virtual bool InsertItem(const cIJQString& text, sint32 index, uint32 data) = 0;
  virtual bool SetSelection(sint32 index, bool notify) = 0;
  // False (with an empty text) when the selection names no item.
  virtual bool GetSelectionText(sint32* index, cIJQString* text) = 0;
  virtual sint32 GetSelection() = 0;
  virtual bool GetItem(sint32 index, cIJQString* text, uint32* data) = 0;
  virtual bool GetItemText(sint32 index, cIJQString* text) = 0;
  virtual bool FindItem(sint32* index, cIJQWinListMatcher* matcher) = 0;
  virtual bool FindItemByData(sint32* index, uint32 data) = 0;
  virtual bool GetItemCount(sint32* out) = 0;
  virtual void SetArrowImage(cIJQDrawSurface* image, const cJQRect* frames) = 0;
  virtual bool GetArrowImage(cIJQDrawSurface** image, cJQRect* frames) = 0;
  virtual bool SetButtonColorNative(uint32 pixel) = 0;
  virtual bool GetButtonColorNative(uint32* out) = 0;
  virtual void SetButtonGutter(uint8 gutter) = 0;
  virtual void GetButtonGutter(uint8* out) = 0;
  virtual void SetGutters(uint8 x, uint8 y) = 0;
  virtual void GetGutters(uint8* x, uint8* y) = 0;
  // {minimum width, minimum height, maximum width, maximum height}.
  virtual void GetMinSize(cJQRect* out) = 0;
  virtual bool SetColorNative(uint32 index, uint32 pixel) = 0;
  virtual bool GetColorNative(uint32 index, uint32* out) = 0;
  virtual uint32 MapColorAt(uint32 index) = 0;
  virtual bool ResetColor2(uint32 index) = 0;
  virtual bool SetSelectionColorNative(uint32 pixel) = 0;
  virtual bool GetSelectionColorNative(uint32* out) = 0;
  virtual void SetHighlightAlpha(float32 alpha) = 0;
  virtual float32 GetHighlightAlpha() = 0;
  virtual bool SetFrameColorNative(uint32 pixel) = 0;
  virtual bool GetFrameColorNative(uint32* out) = 0;

 protected:
  ~cIJQWinCombo() = default;
};

class cJQWinCombo : public cJQWin, public cIJQWinCombo {
 public:
  explicit cJQWinCombo(bool editable = true);
  ~cJQWinCombo() override;

  bool QueryInterface(uint32 iid, void** out) override;
  uint32 AddRef() override { return cJQWin::AddRef(); }
  uint32 Release() override { return cJQWin::Release(); }

  // -- cIJQWinCombo
  cIJQWin* GetWindow() override { return this; }
  cIJQWinTextEdit* GetEdit() override { return GetEditField(); }
  cIJQWinTextEdit* GetEditField() override;
  void AddStyle(uint32 bits) override;
  void SetStyleBits(uint32 style) override;
  void RemoveStyle(uint32 bits) override;
  bool HasStyle(uint32 bits) override { return (mnStyle & bits) != 0; }
  uint32 GetStyle() override { return mnStyle; }
  void SetFont(cIJQFont* font) override;
  bool GetFontID(uint32* out) override;
  void SetFontID(uint32 id) override;
  bool SetColor(uint32 index, uint32 argb) override;
  bool GetColor(uint32 index, uint32* out) override;
  bool ResetColor(uint32 index) override { return SetColor(index, kComboColorUnset); }
  bool IsEditable() override { return mbEditable; }
  void SetEditable(bool on) override;
  bool RemoveItem(sint32 index) override;
  bool RemoveItemByText(const cIJQString& text) override;
  bool RemoveItems(sint32 first, sint32 count) override;
  void RemoveAllItems() override;
  bool InsertItem(const cIJQString& text, sint32 index, uint32 data) override;
  bool SetSelection(sint32 index, bool notify) override;
  bool GetSelectionText(sint32* index, cIJQString* text) override;
  sint32 GetSelection() override { return mnSelection; }
  bool GetItem(sint32 index, cIJQString* text, uint32* data) override;
  bool GetItemText(sint32 index, cIJQString* text) override { return GetItem(index, text, nullptr); }
  bool FindItem(sint32* index, cIJQWinListMatcher* matcher) override;
  bool FindItemByData(sint32* index, uint32 data) override;
  bool GetItemCount(sint32* out) override;
  void SetArrowImage(cIJQDrawSurface* image, const cJQRect* frames) override;
  bool GetArrowImage(cIJQDrawSurface** image, cJQRect* frames) override;
  bool SetButtonColorNative(uint32 pixel) override { return SetColorNative(5, pixel); }
  bool GetButtonColorNative(uint32* out) override { return GetColorNative(5, out); }
  void SetButtonGutter(uint8 gutter) override;
  void GetButtonGutter(uint8* out) override;
  void SetGutters(uint8 x, uint8 y) override;
  void GetGutters(uint8* x, uint8* y) override;
  void GetMinSize(cJQRect* out) override;
  bool SetColorNative(uint32 index, uint32 pixel) override;
  bool GetColorNative(uint32 index, uint32* out) override;
  uint32 MapColorAt(uint32 index) override;
  bool ResetColor2(uint32 index) override { return ResetColor(index); }
  bool SetSelectionColorNative(uint32 pixel) override { return SetColorNative(3, pixel); }
  bool GetSelectionColorNative(uint32* out) override { return GetColorNative(3, out); }
  void SetHighlightAlpha(float32 alpha) override;
  float32 GetHighlightAlpha() override;
  bool SetFrameColorNative(uint32 pixel) override { return SetColorNative(4, pixel); }
  bool GetFrameColorNative(uint32* out) override { return GetColorNative(4, out); }

  // -- Window operations.
  bool ProcessMessage(cJQWinMessage* message) override;
  bool Create() override;
  bool Destroy() override;
  void SetArea(sint32 left, sint32 top, sint32 right, sint32 bottom) override;
  uint32 SetFlag(uint32 mask, bool on) override;
  bool Draw() override;
  void SetFillColorNative(uint32 pixel) override;
  bool OnKeyDown(JQValueWord key, JQValueWord modifiers) override;
  bool OnKeyUp(JQValueWord key, JQValueWord modifiers) override;
  bool OnMouseDownL(sint32 x, sint32 y, uint32 modifiers) override;

  // -- Window-level operations added after the window's, in this order.
  // The field's window, null without one.
  virtual cIJQWin* GetEditFieldRaw();
  virtual void CreateEditField();
  virtual sJQWinListItem* GetItemRecord(sint32 index);
  virtual void Layout(sint32 width, sint32 height);
  // Runs the drop-down list modally; false when it is already down.
  virtual bool DropDown();
  virtual bool Notify();

  // -- State for the control's users and tests.
  bool IsDropped() const { return mbDropped; }
  sint32 GetCurrentFrameX() const { return mnCurrentFrameX; }
  cJQRect GetButtonRect() const { return {mnButtonX, mnButtonY, mnButtonX + mnFrameW, mnButtonY + mnFrameH}; }
  cIJQFont* GetFontRef() const { return mpFont; }
  // The width of the widest item text (measured again when the items changed).
  sint32 GetWidestText();

 protected:
  sint32 Count() const { return sint32(mItems.size()); }
  cIJQWinTextEdit* FieldIf();

  uint32 mnStyle = 0;
  std::vector<sJQWinListItem> mItems;
  sint32 mnSelection = -1;
  bool mbDropped = false;
  // The list while it is down: item changes reach it too, so that a picked
  // row names the item it shows.
  cJQWinListBox* mpDropList = nullptr;
  uint32 mnFontID = 0;
  cIJQFont* mpFont = nullptr;  // counted
  uint32 mColors[6] = {kComboColorUnset, kComboColorUnset, kComboColorUnset,
                       kComboColorUnset, 0xFF000000,       kComboColorUnset};
  bool mbEditable = true;
  bool mbFieldClipboardOff = false;  // SetEditable(false) took the field's clipboard keys
  cIJQDrawSurface* mpArrowImage = nullptr;  // counted
  sint32 mnFrameLeft = 0, mnFrameTop = 0, mnFrameW = 16, mnFrameH = 8;
  sint32 mnButtonX = 0, mnButtonY = 0;
  sint32 mnCurrentFrameX = 0;
  uint8 mnButtonGutter = 1;
  uint8 mnGutterX = 3, mnGutterY = 0;
  bool mbWidthsDirty = true;
  sint32 mnWidest = 0;
};

// The class factory of kJQWinComboClassID (count 0; editable).
cIJQUnknown* JQNewWinCombo();
