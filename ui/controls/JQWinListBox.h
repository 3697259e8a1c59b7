#pragma once
// cJQWinListBox: the single-selection list of text rows (class
// kJQWinListBoxClassID 0x598, script "JQWinListBox", interface cIJQWinListBox
// 0x4132242B). Each row is a text and a 32-bit data word. The list shows the
// rows that fit, keeps one selected row and a top row, scrolls with a
// vertical scroll-bar child (looked up by ID, never held), sorts through the
// locale's text comparison on request and tells its owner about selection
// changes and chosen rows. In drop mode it is the combo box's drop-down:
// it captures the mouse from Create on, selects the row under the pointer,
// and ends its modal loop with the picked row (EndDrop).
//
// A row's text may begin with a colour prefix "#rrggbb" (drawn in that
// colour, the prefix hidden); "##" draws a single "#".
#include <string>
#include <vector>

#include "framework/core/JQString.h"
#include "ui/controls/JQWinControlsIf.h"
#include "ui/controls/JQWinValueCtrlUtil.h"
#include "ui/window/JQWin.h"

// Notification codes (first word of the Command to the owner: {code, ID, selection}).
constexpr uint32 kListBoxNotifySelChanged = 0x08710E0F;
constexpr uint32 kListBoxNotifyChosen = 0x08710E10;
// The scroll-bar children's window IDs (the horizontal one is never made).
constexpr uint32 kListBoxVScrollID = 0x4377EA2C;
constexpr uint32 kListBoxHScrollID = 0x4377EA2D;
// The unset marker of the six colours.
constexpr uint32 kListBoxColorUnset = 0xDEADBEEF;
// The drop-down's default nine-grid frame image of the control manager.
constexpr uint32 kListBoxDropFrameImageID = 0xE8963EE5;

// Colour slots.
enum : uint32 {
  kListBoxColorText = 0,
  kListBoxColorDisabled = 1,
  kListBoxColorSelectedText = 2,
  kListBoxColorSelection = 3,
  kListBoxColorFrame = 4,
  kListBoxColorFrame2 = 5,
};

// A row: its text and the caller's data word.
struct sJQWinListItem {
  cJQString text;
  uint32 data = 0;
};

// FindItem's matcher: true for the item looked for.
class cIJQWinListMatcher {
 public:
  virtual bool Match(const sJQWinListItem& item) = 0;

 protected:
  ~cIJQWinListMatcher() = default;
};

// The exact, case-sensitive text match.
class cJQWinListTextMatcher : public cIJQWinListMatcher {
 public:
  explicit cJQWinListTextMatcher(const cIJQString& text) : mText(text) {}
  bool Match(const sJQWinListItem& item) override { return mText.Equals(item.text, true); }

 private:
  const cIJQString& mText;
};

class cIJQWinListBox : public cIJQUnknown {
 public:
  virtual cIJQWin* GetWindow() = 0;
  virtual bool RemoveItems(sint32 first, sint32 count) = 0;
  virtual bool RemoveItemByText(const cIJQString& text) = 0;
  virtual bool RemoveAllItems() = 0;
  // index -2 (or past the end) appends; another negative index inserts at 0.
  virtual bool InsertItem(const cIJQString& text, sint32 index, uint32 data) = 0;
  virtual bool SetItem(const cIJQString& text, sint32 index, uint32 data) = 0;
  virtual bool SetItemText(const cIJQString& text, sint32 index) = 0;
  virtual bool FitHeightToRows() = 0;
  virtual bool SetSelection(sint32 index, bool notify) = 0;
  virtual bool SelectItemByData(uint32 data, bool notify) = 0;
  virtual sint32 GetSelection() = 0;
  virtual uint32 GetSelectedData() = 0;
  virtual void EnableSorting() = 0;
  virtual bool IsSorted() = 0;
  virtual void Sort() = 0;
  virtual void SetDropMode(bool on) = 0;
  virtual bool GetDropMode() = 0;
  virtual void GetTextArea(cJQRect* out) = 0;
  virtual bool SelectPrevious() = 0;
  virtual bool SelectNext() = 0;
  virtual bool ScrollToTop() = 0;
  virtual bool ScrollToBottom() = 0;
  virtual bool PageUp() = 0;
  virtual bool PageDown() = 0;
  virtual bool IsRowVisible(sint32 index) = 0;
  virtual void EnsureVisible(sint32 index) = 0;
  virtual bool SelectByFirstChar(uint8 character) = 0;
  virtual void SetTopIndex(sint32 index) = 0;
  virtual sint32 GetItemCount() = 0;
  virtual sint32 GetRowHeight() = 0;
  virtual sint32 GetVisibleRows() = 0;
  virtual sint32 GetTopIndex() = 0;
  virtual sint32 RowFromPoint(sint32 x, sint32 y, bool clamp) = 0;
  virtual void SetScrollbars(bool vertical, bool horizontal) = 0;
  virtual bool GetScrollbars(bool* vertical, bool* horizontal) = 0;
  virtual void SetBackgroundImage(cIJQDrawSurface* image) = 0;
  virtual void SetFontID(uint32 id) = 0;
  virtual bool GetFontID(uint32* out) = 0;
  virtual void SetFont(cIJQFont* font) = 0;
  virtual bool SetColorNative(uint32 index, uint32 pixel) = 0;
  virtual bool GetColorNative(uint32 index, uint32* out) = 0;
  virtual bool ResetColor(uint32 index) = 0;
  virtual void SetHighlightSelection(bool on) = 0;
  virtual bool GetHighlightSelection() = 0;
  virtual void SetHighlightOpacity(float32 opacity) = 0;
  virtual bool FitDropDown() = 0;
  virtual bool FitWidthToItems() = 0;
  // data may be null.
  virtual bool GetItem(sint32 index, cIJQString* text, uint32* data) = 0;
  virtual bool FindItem(sint32* index, cIJQWinListMatcher* matcher) = 0;
  virtual void SetOutline(bool on) = 0;
  virtual bool GetOutline() = 0;
  virtual void SetSunken(bool on) = 0;
  virtual bool GetSunken() = 0;
  virtual void SetScrollbarGutters(sint8 x, sint8 y) = 0;
  virtual void GetScrollbarGutters(sint8* x, sint8* y) = 0;
  virtual void SetGutters(sint8 x, sint8 y) = 0;
  virtual void GetGutters(sint8* x, sint8* y) = 0;
  virtual void SetMinRowHeight(uint8 height) = 0;
  // An empty rectangle stands for the whole image.
  virtual void SetScrollbarImage(cIJQDrawSurface* image, const cJQRect& source) = 0;
  virtual bool Reserved(JQValueWord, JQValueWord) = 0;
  virtual void SetPostNotifications(bool on) = 0;
  virtual bool GetPostNotifications() = 0;
  virtual bool SetColor(uint32 index, uint32 argb) = 0;
  virtual bool GetColor(uint32 index, uint32* out) = 0;
  virtual bool ResetColor2(uint32 index) = 0;
  virtual void SetSelectionColorNative(uint32 pixel) = 0;
  virtual bool GetSelectionColorNative(uint32* out) = 0;
  virtual void SetFrameColorsNative(uint32 first, uint32 second) = 0;
  virtual bool GetFrameColorsNative(uint32* first, uint32* second) = 0;

 protected:
  ~cIJQWinListBox() = default;
};

class cJQWinListBox : public cJQWin, public cIJQWinListBox {
 public:
  explicit cJQWinListBox(bool dropMode = false);
  ~cJQWinListBox() override;

  bool QueryInterface(uint32 iid, void** out) override;
  uint32 AddRef() override { return cJQWin::AddRef(); }
  uint32 Release() override { return cJQWin::Release(); }

  // -- cIJQWinListBox
  cIJQWin* GetWindow() override { return this; }
  bool RemoveItems(sint32 first, sint32 count) override;
  bool RemoveItemByText(const cIJQString& text) override;
  bool RemoveAllItems() override;
  bool InsertItem(const cIJQString& text, sint32 index, uint32 data) override;
  bool SetItem(const cIJQString& text, sint32 index, uint32 data) override;
  bool SetItemText(const cIJQString& text, sint32 index) override;
  bool FitHeightToRows() override;
  bool SetSelection(sint32 index, bool notify) override;
  bool SelectItemByData(uint32 data, bool notify) override;
  sint32 GetSelection() override { return mnSelection; }
  uint32 GetSelectedData() override;
  void EnableSorting() override;
  bool IsSorted() override { return mbSorted; }
  void Sort() override;
  void SetDropMode(bool on) override { mbDropMode = on; }
  bool GetDropMode() override { return mbDropMode; }
  void GetTextArea(cJQRect* out) override;
  bool SelectPrevious() override;
  bool SelectNext() override;
  bool ScrollToTop() override;
  bool ScrollToBottom() override;
  bool PageUp() override;
  bool PageDown() override;
  bool IsRowVisible(sint32 index) override { return index >= mnTop && index < mnTop + mnVisibleRows; }
  void EnsureVisible(sint32 index) override;
  bool SelectByFirstChar(uint8 character) override;
  void SetTopIndex(sint32 index) override;
  sint32 GetItemCount() override { return Count(); }
  sint32 GetRowHeight() override { return mnRowHeight; }
  sint32 GetVisibleRows() override { return mnVisibleRows; }
  sint32 GetTopIndex() override { return mnTop; }
  sint32 RowFromPoint(sint32 x, sint32 y, bool clamp) override;
  void SetScrollbars(bool vertical, bool horizontal) override {
    mbAllowV = vertical;
    mbAllowH = horizontal;
  }
  bool GetScrollbars(bool* vertical, bool* horizontal) override;
  void SetBackgroundImage(cIJQDrawSurface* image) override;
  void SetFontID(uint32 id) override;
  bool GetFontID(uint32* out) override;
  void SetFont(cIJQFont* font) override;
  bool SetColorNative(uint32 index, uint32 pixel) override;
  bool GetColorNative(uint32 index, uint32* out) override;
  bool ResetColor(uint32 index) override { return SetColor(index, kListBoxColorUnset); }
  void SetHighlightSelection(bool on) override { mbHighlightSelection = on; }
  bool GetHighlightSelection() override { return mbHighlightSelection; }
  void SetHighlightOpacity(float32 opacity) override;
  bool FitDropDown() override;
  bool FitWidthToItems() override;
  bool GetItem(sint32 index, cIJQString* text, uint32* data) override;
  bool FindItem(sint32* index, cIJQWinListMatcher* matcher) override;
  void SetOutline(bool on) override;
  bool GetOutline() override { return mbOutline; }
  void SetSunken(bool on) override;
  bool GetSunken() override { return mbSunken; }
  void SetScrollbarGutters(sint8 x, sint8 y) override;
  void GetScrollbarGutters(sint8* x, sint8* y) override;
  void SetGutters(sint8 x, sint8 y) override;
  void GetGutters(sint8* x, sint8* y) override;
  void SetMinRowHeight(uint8 height) override;
  void SetScrollbarImage(cIJQDrawSurface* image, const cJQRect& source) override;
  bool Reserved(JQValueWord, JQValueWord) override { return false; }
  void SetPostNotifications(bool on) override { mbPostNotifications = on; }
  bool GetPostNotifications() override { return mbPostNotifications; }
  bool SetColor(uint32 index, uint32 argb) override;
  bool GetColor(uint32 index, uint32* out) override;
  bool ResetColor2(uint32 index) override { return ResetColor(index); }
  void SetSelectionColorNative(uint32 pixel) override;
  bool GetSelectionColorNative(uint32* out) override;
  void SetFrameColorsNative(uint32 first, uint32 second) override;
  bool GetFrameColorsNative(uint32* first, uint32* second) override;

  // -- Window operations.
  bool Create() override;
  bool Destroy() override;
  void SetArea(sint32 left, sint32 top, sint32 right, sint32 bottom) override;
  uint32 SetFlag(uint32 mask, bool on) override;
  bool Draw() override;
  bool OnKeyDown(JQValueWord key, JQValueWord modifiers) override;
  bool OnKeyUp(JQValueWord key, JQValueWord modifiers) override;
  bool OnMouseDownL(sint32 x, sint32 y, uint32 modifiers) override;
  bool OnMouseUpL(sint32 x, sint32 y, uint32 modifiers) override;
  bool OnMouseMove(sint32 x, sint32 y, uint32 modifiers) override;
  // Drop mode: a drop-down that loses the mouse capture (to the application's
  // deactivation or to another window, not to its own scroll bar) ends as
  // cancelled; it could not hear the click beside it that ends it otherwise.
  bool OnCaptureChanged(cIJQWin* old, cIJQWin* now) override;

  // -- Window-level operations added after the window's, in this order.
  virtual bool RemoveItemByTextString(const cJQString& text) { return RemoveItemByText(text); }
  // SelectByFirstChar unless the list holds the mouse capture; false. A
  // multi-byte character is collected first and matched whole.
  virtual bool TypeAhead(uint8 character);
  virtual void SetFrameImage(cIJQDrawSurface* image);
  virtual bool CopyItemText(sint32 index, cJQString* out);
  virtual bool FindItemByText(sint32* index, const cIJQString& text);
  virtual void Relayout();
  virtual sJQWinListItem* GetItemRecord(sint32 index);
  virtual void InsertRecord(sint32 position, const sJQWinListItem& record);
  virtual void UpdateScrollbar();
  virtual void PlaceScrollbar();
  virtual bool CreateScrollbar(bool vertical, bool horizontal);
  virtual void RemoveScrollbars(bool vertical, bool horizontal);
  virtual bool NotifySelectionChanged();
  virtual bool NotifyItemChosen();
  // Drop mode: ends the modal loop that runs the list with the row (-1: none).
  virtual bool EndDrop(sint32 index);
  virtual bool NotifySelectionChanged2() { return NotifySelectionChanged(); }
  virtual bool NotifyItemChosen2() { return NotifyItemChosen(); }

  // -- State for the control's users and tests.
  cIJQFont* GetFontRef() const { return mpFont; }
  cIJQDrawSurface* GetFrameImage() const { return mpFrameImage; }
  float32 GetHighlightOpacity() const { return mfOpacity; }
  bool IsScrollbarTracking() const { return mbScrollTracking; }
  bool GetFitHeight() const { return mbFitHeight; }
  bool GetFitWidth() const { return mbFitWidth; }
  void SetFitHeight(bool on) { mbFitHeight = on; }
  void SetFitWidth(bool on) { mbFitWidth = on; }
  // The vertical scroll bar (no reference), null without one.
  cIJQWinScrollbar* GetScrollbar();
  // The text as a row draws it: the prefix removed; the colour it asks for
  // (when it has one) in *argb. False when the text carries no colour.
  static bool ApplyColorPrefix(const cJQString& text, cJQString* drawn, uint32* argb);

 protected:
  sint32 Count() const { return sint32(mItems.size()); }
  // The drop-down fitting after a change of the items (drop mode only).
  void DropRefit();
  // Relayout after a change of the row height or the margins, the top row
  // and the scroll bar brought in line with the rows shown.
  void RelayoutRows();
  void UpdateScrollPosition();
  cIJQWin* FindScrollbarWindow(uint32 id);
  bool ForwardToScrollbar(uint32 type, sint32 x, sint32 y, uint32 modifiers, bool giveCapture);
  bool OnMouseDownDrop(sint32 x, sint32 y, uint32 modifiers);
  bool OnMouseUpDrop(sint32 x, sint32 y, uint32 modifiers);
  bool OnMouseMoveDrop(sint32 x, sint32 y, uint32 modifiers);
  bool Notify(uint32 code);

  std::vector<sJQWinListItem> mItems;
  float32 mfOpacity = 1.0f;
  cIJQFont* mpFont = nullptr;  // counted
  uint32 mnFontID = 0;
  uint32 mColors[6] = {kListBoxColorUnset, kListBoxColorUnset, kListBoxColorUnset,
                       kListBoxColorUnset, kListBoxColorUnset, kListBoxColorUnset};
  sint32 mnSelection = -1;
  sint32 mnVisibleRows = 0;
  sint32 mnTop = 0;
  sint32 mnRowHeight = 10;
  uint8 mnMinRowHeight = 0;
  bool mbSorted = false;
  bool mbOutline = false;
  bool mbSunken = false;
  bool mbDropMode = false;
  bool mbFitHeight = true;
  bool mbFitWidth = false;
  cIJQDrawSurface* mpFrameImage = nullptr;  // counted
  cIJQDrawSurface* mpBackImage = nullptr;   // counted
  bool mbDoubleClickPending = false;
  // Bytes of a multi-byte character being typed for TypeAhead.
  std::string msTyped;
  sint32 mnLastClicked = -1;
  sint8 mnScrollGutterX = 3, mnScrollGutterY = 0;
  sint8 mnGutterX = 3, mnGutterY = 1;
  bool mbAllowV = true, mbAllowH = false;
  bool mbHighlightSelection = true;
  cIJQDrawSurface* mpScrollImage = nullptr;  // counted
  cJQRect mScrollSource;
  cJQWinStopwatch mClickTimer;
  bool mbPostNotifications = false;
  bool mbScrollTracking = false;
};

// The class factory of kJQWinListBoxClassID (count 0; drop mode off).
cIJQUnknown* JQNewWinListBox();
// The list box of the control manager's style 0x28963E36 (one reference).
cIJQWinListBox* JQWinMakeStyledListBox(cIJQWinCtrlMgr* mgr);
