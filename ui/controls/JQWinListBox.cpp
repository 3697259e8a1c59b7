/*
 * Shows rows of text with a data value each, either as a normal list that notifies its owner or as
 * a drop-down that captures the mouse and reports its result through EndDrop. Item changes adjust
 * the selection, the last clicked row and the top row, then refit a drop-down and bring the scroll
 * bar up to date. Relayout derives row height and visible row count, so it must run before
 * anything that uses them. The top row is shared with the scroll bar: SetTopIndex writes it to the
 * bar, and Draw reads it back from there.
 */
#include "ui/controls/JQWinListBox.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "draw2d/JQPaintContextIf.h"
#include "draw2d/raster/JQControlDraw.h"
#include "framework/core/JQCOM.h"
#include "framework/core/JQFrameWork.h"
#include "framework/util/JQLocale.h"
#include "ui/controls/JQWinFontText.h"
#include "ui/controls/JQWinScrollbar.h"
#include "ui/controls/JQWinTextEntryUtil.h"
#include "ui/controls/JQWinValueCtrlsIf.h"

namespace {

// Control manager colours the list box takes at Create and its fill colour.
constexpr uint32 kListBoxFillColorID = 0x28963FA8;
constexpr uint32 kListBoxStyleTextColorID = 0x08963FB7;

uint32 CtrlColorARGB(cIJQWinCtrlMgr* ctrl, uint32 id) {
  // Without a manager the three channels stay 0.
  uint8 r = 0, g = 0, b = 0;
  if (ctrl) ctrl->GetColorRGB(id, &r, &g, &b);
  return JQWinOpaque(r, g, b);
}

template <class T>
void Hold(T*& slot, T* value) {
  // One helper for storing, replacing and, with a null value, letting go of a counted pointer. The
  // slot ends up null after a release, so Destroy followed by the destructor releases nothing
  // twice. Taking the new reference first keeps a shared object alive during the exchange.
  if (value == slot) return;
  if (value) value->AddRef();
  if (slot) slot->Release();
  slot = value;
}

bool IsHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
// Expects a character that IsHexDigit has accepted; others give a meaningless number. For example
// 'b' gives 11.
uint32 HexValue(char c) {
  if (c >= '0' && c <= '9') return uint32(c - '0');
  if (c >= 'a' && c <= 'f') return uint32(c - 'a' + 10);
  return uint32(c - 'A' + 10);
}

// A mouse message's x or y word.
JQValueWord MouseWord(sint32 v) { return JQValueWord(uint16(sint16(v))); }

}  // namespace

cJQWinListBox::cJQWinListBox(bool dropMode) : mbDropMode(dropMode) {
  cIJQWinCtrlMgr* ctrl = JQGetWinCtrlMgr();
  // White remains when there is no control manager to ask.
  uint8 r = 255, g = 255, b = 255;
  if (ctrl) ctrl->GetColorRGB(kListBoxFillColorID, &r, &g, &b);
  SetFillColor(r, g, b);
  if (dropMode)
    mbOutline = true;
  else
    mbSunken = true;
}

cJQWinListBox::~cJQWinListBox() {
  Hold<cIJQFont>(mpFont, nullptr);
  Hold<cIJQDrawSurface>(mpFrameImage, nullptr);
  Hold<cIJQDrawSurface>(mpBackImage, nullptr);
  Hold<cIJQDrawSurface>(mpScrollImage, nullptr);
}

bool cJQWinListBox::QueryInterface(uint32 iid, void** out) {
  if (!out) return false;
  if (iid == kIIDJQWinListBox) {
    *out = static_cast<cIJQWinListBox*>(this);
    AddRef();
    return true;
  }
  return cJQWin::QueryInterface(iid, out);
}

// ---- Items ---------------------------------------------------------------------------------

void cJQWinListBox::DropRefit() {
  // The two flags are set by the first call of FitDropDown and FitWidthToItems. A drop-down that
  // was never fitted keeps its size when its items change.
  if (!mbDropMode) return;
  if (mbFitHeight) FitDropDown();
  if (mbFitWidth) FitWidthToItems();
}

// The count is cut to the rows that exist: with 10 rows, removing 5 from row 8 removes 2. Zero
// rows is a success without effect, while a start outside the list fails.
bool cJQWinListBox::RemoveItems(sint32 first, sint32 count) {
  if (first < 0 || count < 0) return false;
  if (count == 0) return true;
  const sint32 oldCount = Count();
  if (first >= oldCount) return false;
  count = std::min(count, oldCount - first);
  mItems.erase(mItems.begin() + first, mItems.begin() + first + count);
  // The row clicked last follows its item: a click on the row that another
  // item moved into is no second click on the first one.
  if (mnLastClicked >= first + count)
    mnLastClicked -= count;
  else if (mnLastClicked >= first)
    mnLastClicked = -1;
  SetTopIndex(first < mnTop ? mnTop - 1 : mnTop);
  // The selection follows its item. With rows 2 and 3 removed, selection 5 becomes 3; a removed
  // selection passes to the row that moved into the gap, or to the new last one, and an emptied
  // list ends at -1 through the clamp in SetSelection.
  if (mnSelection >= first + count)
    SetSelection(mnSelection - count, true);
  else if (mnSelection >= first)
    SetSelection(std::min(first, oldCount - 1), true);
  DropRefit();
  // This comes after the refit, which may have changed the number of visible rows or already
  // removed the bar.
  if (GetScrollbar()) {
    if (Count() <= mnVisibleRows) {
      RemoveScrollbars(true, false);
      SetTopIndex(0);
    } else {
      PlaceScrollbar();
      UpdateScrollbar();
    }
  }
  Invalidate();
  return true;
}

bool cJQWinListBox::RemoveItemByText(const cIJQString& text) {
  sint32 index = -1;
  if (!FindItemByText(&index, text)) return false;
  return RemoveItems(index, 1);
}

bool cJQWinListBox::RemoveAllItems() {
  mItems.clear();
  // The selection is cleared directly instead of through SetSelection, so the owner gets no
  // notification.
  mnSelection = -1;
  mnLastClicked = -1;
  mnTop = 0;
  Relayout();
  RemoveScrollbars(true, true);
  Invalidate();
  return true;
}

bool cJQWinListBox::InsertItem(const cIJQString& text, sint32 index, uint32 data) {
  sJQWinListItem record;
  record.text.Assign(text);
  record.data = data;
  const sint32 count = Count();
  const bool wasEmpty = count == 0;
  // Both -2 and an index past the end append; other negative values insert at the front.
  if (index == -2 || index >= count)
    index = count;
  else if (index < 0)
    index = 0;
  InsertRecord(index, record);
  if (mnLastClicked >= index) ++mnLastClicked;
  // A selection at or below the new row moves down with its item: selection 3 becomes 4 after an
  // insertion at row 1. With no selection (-1) none is made, even for the first item. Only an
  // empty list whose selection was something other than -1 selects row 0.
  if (!wasEmpty || mnSelection == -1) {
    if (mnSelection != -1 && mnSelection >= index) SetSelection(mnSelection + 1, true);
  } else {
    SetSelection(0, true);
  }
  DropRefit();
  // The first row too many brings the bar in; in the other cases an existing bar just gets its new
  // range.
  if (!GetScrollbar() && Count() > mnVisibleRows) {
    CreateScrollbar(true, false);
  } else {
    PlaceScrollbar();
    UpdateScrollbar();
  }
  Invalidate();
  return true;
}

void cJQWinListBox::InsertRecord(sint32 position, const sJQWinListItem& record) {
  position = std::clamp(position, 0, Count());
  mItems.insert(mItems.begin() + position, record);
}

bool cJQWinListBox::SetItem(const cIJQString& text, sint32 index, uint32 data) {
  if (mItems.empty()) return false;
  // Here -2 or an index past the end means the last row, since nothing is appended. Text and data
  // are replaced in place, so the selection does not move.
  if (index == -2 || index >= Count())
    index = Count() - 1;
  else if (index < 0)
    index = 0;
  mItems[size_t(index)].text.Assign(text);
  mItems[size_t(index)].data = data;
  DropRefit();
  Invalidate();
  return true;
}

bool cJQWinListBox::SetItemText(const cIJQString& text, sint32 index) {
  if (mItems.empty()) return false;
  if (index == -2 || index >= Count())
    index = Count() - 1;
  else if (index < 0)
    index = 0;
  mItems[size_t(index)].text.Assign(text);
  DropRefit();
  Invalidate();
  return true;
}

// Unlike the setters this does not bend an index into range: a wrong one fails and leaves the
// outputs alone. Either output may be null.
bool cJQWinListBox::GetItem(sint32 index, cIJQString* text, uint32* data) {
  if (index < 0 || index >= Count()) return false;
  if (text) text->Assign(mItems[size_t(index)].text);
  if (data) *data = mItems[size_t(index)].data;
  return true;
}

// The first match from the top wins. Without one, *index keeps its value, which is why
// RemoveItemByText starts with -1.
bool cJQWinListBox::FindItem(sint32* index, cIJQWinListMatcher* matcher) {
  if (!matcher) return false;
  for (sint32 i = 0; i < Count(); ++i) {
    if (matcher->Match(mItems[size_t(i)])) {
      if (index) *index = i;
      return true;
    }
  }
  return false;
}

bool cJQWinListBox::FindItemByText(sint32* index, const cIJQString& text) {
  cJQWinListTextMatcher matcher(text);
  return FindItem(index, &matcher);
}

bool cJQWinListBox::CopyItemText(sint32 index, cJQString* out) {
  if (index < 0 || index >= Count()) return false;
  if (out) *out = mItems[size_t(index)].text;
  return true;
}

// The pointer leads into mItems itself, so an insertion, a removal or a sort can leave it dangling
// or on another item. Use it at once and do not keep it.
sJQWinListItem* cJQWinListBox::GetItemRecord(sint32 index) {
  return index >= 0 && index < Count() ? &mItems[size_t(index)] : nullptr;
}

// ---- Selection and scrolling ---------------------------------------------------------------

bool cJQWinListBox::SetSelection(sint32 index, bool notify) {
  // -1 means no selection; other values are bent into range, so with 5 rows -7 gives 0 and 9 gives
  // 4. In an empty list the upper bound is -1, which again means none.
  if (index != -1) {
    if (index < 0) index = 0;
    if (index >= Count()) index = Count() - 1;
  }
  if (index != mnSelection) {
    mnSelection = index;
    if (index >= 0 && !IsRowVisible(index)) EnsureVisible(index);
  }
  // The message goes out even when the row did not change. OnKeyDown builds on this: it moves
  // silently and then reports once. A drop-down sends none of these and reports through EndDrop.
  if (notify && !mbDropMode) NotifySelectionChanged();
  Invalidate();
  return true;
}

bool cJQWinListBox::SelectItemByData(uint32 data, bool notify) {
  for (sint32 i = 0; i < Count(); ++i)
    if (mItems[size_t(i)].data == data) return SetSelection(i, notify);
  return false;
}

// Gives 0 without a selection, which a caller cannot tell from a row whose data is 0.
uint32 cJQWinListBox::GetSelectedData() {
  return mnSelection >= 0 && mnSelection < Count() ? mItems[size_t(mnSelection)].data : 0;
}

void cJQWinListBox::EnableSorting() {
  if (mbSorted) return;
  mbSorted = true;
  Sort();
}

void cJQWinListBox::Sort() {
  // Sorting moves items between indices, so the selected item is remembered by text and data and
  // looked up again afterwards.
  const bool selected = mnSelection >= 0 && mnSelection < Count();
  cJQString remembered;
  uint32 rememberedData = 0;
  if (selected) {
    remembered = mItems[size_t(mnSelection)].text;
    rememberedData = mItems[size_t(mnSelection)].data;
  }
  cJQServicePtr<cIJQLocaleService> service(kServiceIdLocale, kIIDJQLocaleService);
  cIJQLocale* locale = service ? service->GetLocale(0) : nullptr;
  if (locale) {
    std::sort(mItems.begin(), mItems.end(), [locale](const sJQWinListItem& a, const sJQWinListItem& b) {
      return locale->Compare(a.text, b.text, true) < 0;
    });
  } else {
    // Without the locale service the byte order stands in.
    std::sort(mItems.begin(), mItems.end(),
              [](const sJQWinListItem& a, const sJQWinListItem& b) { return a.text.Compare(b.text, true) < 0; });
  }
  if (selected) {
    // Rows may share a text: the selected one is the row of that text with
    // its data too (rows equal in both cannot be told apart).
    cJQWinListTextMatcher matcher(remembered);
    sint32 index = -1;
    for (sint32 i = 0; i < Count(); ++i) {
      if (!matcher.Match(mItems[size_t(i)])) continue;
      if (index < 0) index = i;
      if (mItems[size_t(i)].data == rememberedData) {
        index = i;
        break;
      }
    }
    if (index >= 0) SetSelection(index, true);
  }
  // Another item may stand in the row clicked last now.
  mnLastClicked = -1;
  Invalidate();
}

void cJQWinListBox::GetTextArea(cJQRect* out) {
  if (!out) return;
  cJQRect r{mnGutterX, mnGutterY, GetWidth() - mnGutterX, GetHeight() - mnGutterY};
  // The bar and its gutter come off the right side: width 200, gutter 4, bar 16 and scroll gutter
  // 2 leave a right edge of 178.
  if (cIJQWinScrollbar* bar = GetScrollbar()) r.right -= bar->GetWindow()->GetWidth() + mnScrollGutterX;
  *out = r;
}

bool cJQWinListBox::SelectPrevious() {
  if (mItems.empty() || mnSelection <= 0) return false;
  // Moves without a notification; OnKeyDown sends it when the selection really changed.
  SetSelection(mnSelection - 1, false);
  return true;
}

bool cJQWinListBox::SelectNext() {
  // Without a selection (-1) the step leads to row 0.
  if (mItems.empty() || mnSelection >= Count() - 1) return false;
  SetSelection(mnSelection + 1, false);
  return true;
}

bool cJQWinListBox::ScrollToTop() {
  if (mItems.empty()) return false;
  SetTopIndex(0);
  return true;
}

bool cJQWinListBox::ScrollToBottom() {
  SetTopIndex(Count() > mnVisibleRows ? Count() - mnVisibleRows : 0);
  return true;
}

bool cJQWinListBox::PageUp() {
  if (mItems.empty()) return false;
  // One row stays in view for orientation: from top 10 with 5 visible rows the new top is 6, and
  // the old top row is now the last one shown.
  const sint32 t = std::max(mnTop - mnVisibleRows + 1, 0);
  SetTopIndex(t);
  SetSelection(t, false);
  return true;
}

bool cJQWinListBox::PageDown() {
  // Once the last rows are showing, neither the view nor the selection moves. Before that, with
  // top 0 and 5 visible rows, the top goes to 4 and the selection to 9, or to the last row if
  // there are fewer.
  if (mnTop < Count() - mnVisibleRows) {
    const sint32 t = mnTop + mnVisibleRows - 1;
    SetTopIndex(t);
    SetSelection(t + mnVisibleRows, false);
  }
  return true;
}

// Scrolls only as far as needed: with 5 visible rows and top 0, row 7 gives top 3. An index of -1
// ends at top 0 through the clamp in SetTopIndex, so Create can pass an empty selection.
void cJQWinListBox::EnsureVisible(sint32 index) {
  if (index < mnTop)
    SetTopIndex(index);
  else if (index >= mnTop + mnVisibleRows)
    SetTopIndex(index - mnVisibleRows + 1);
  UpdateScrollPosition();
}

bool cJQWinListBox::SelectByFirstChar(uint8 character) {
  // Compares the first byte exactly, so case matters, and starts from the top each time: repeating
  // a character finds the same row again.
  for (sint32 i = 0; i < Count(); ++i) {
    const cJQString& text = mItems[size_t(i)].text;
    if (text.Length() > 0 && uint8(text.Data()[0]) == character) return SetSelection(i, true);
  }
  return false;
}

bool cJQWinListBox::TypeAhead(uint8 character) {
  if (character < 0x80) {
    // A single-byte character ends whatever multi-byte one was under way. While the window holds
    // the mouse capture no row is selected, here or below.
    msTyped.clear();
    if (!HasCapture()) SelectByFirstChar(character);
    return false;
  }
  // UTF-8 arrives a byte at a time: a lead byte alone would match every row
  // that begins with another character of the same lead.
  if (nJQTextEntry::IsTrail(character)) {
    if (msTyped.empty()) return false;
    msTyped.push_back(char(character));
  } else {
    msTyped.assign(1, char(character));
    // A byte that cannot begin a character is forgotten at once, so trail bytes after it are
    // ignored too.
    if (nJQTextEntry::SequenceLength(character) == 0) msTyped.clear();
    return false;
  }
  // Waits for the remaining bytes; the whole sequence is then compared with the start of each row.
  if (msTyped.size() < size_t(nJQTextEntry::SequenceLength(uint8(msTyped[0])))) return false;
  std::string sequence;
  sequence.swap(msTyped);
  if (HasCapture()) return false;
  for (sint32 i = 0; i < Count(); ++i) {
    const cJQString& text = mItems[size_t(i)].text;
    if (text.Length() >= sequence.size() && std::equal(sequence.begin(), sequence.end(), text.Data())) {
      SetSelection(i, true);
      break;
    }
  }
  return false;
}

void cJQWinListBox::SetTopIndex(sint32 index) {
  // A top past count - visible rows would leave rows above it hidden with
  // room to spare below; when all rows fit that bound is 0.
  mnTop = std::max(std::min(index, Count() - mnVisibleRows), 0);
  UpdateScrollPosition();
}

void cJQWinListBox::UpdateScrollPosition() {
  // The bar must hold the same value as mnTop, because Draw takes the top row from the bar and
  // would otherwise undo the scroll.
  if (cIJQWinScrollbar* bar = GetScrollbar()) bar->SetValue(mnTop);
  Invalidate();
}

sint32 cJQWinListBox::RowFromPoint(sint32, sint32 y, bool clamp) {
  if (mItems.empty()) return -1;
  if (clamp) {
    if (y < 0) y = 0;
    if (y >= GetHeight()) y = GetHeight() - 1;
  }
  // With gutter 2, row height 10 and top row 3, y = 25 gives 23 / 10 + 3 = row 5. With clamp a
  // point beside the rows gives the nearest one; without it -1. An empty list gives -1 either way.
  sint32 row = (y - mnGutterY) / std::max(mnRowHeight, 1) + mnTop;
  if (row < 0) return clamp ? 0 : -1;
  if (row >= Count()) return clamp ? Count() - 1 : -1;
  return row;
}

bool cJQWinListBox::GetScrollbars(bool* vertical, bool* horizontal) {
  // Reports which bars are allowed, not which ones exist at the moment.
  if (vertical) *vertical = mbAllowV;
  if (horizontal) *horizontal = mbAllowH;
  return true;
}

// ---- Look ----------------------------------------------------------------------------------

void cJQWinListBox::SetBackgroundImage(cIJQDrawSurface* image) { Hold(mpBackImage, image); }
void cJQWinListBox::SetFrameImage(cIJQDrawSurface* image) { Hold(mpFrameImage, image); }

void cJQWinListBox::SetFontID(uint32 id) {
  mnFontID = id;
  // Before creation only the id is kept and Create fetches the font from it. A font already set is
  // replaced right away. An id of 0 stands for the default font.
  if (!IsCreated() && !mpFont) return;
  cIJQWinCtrlMgr* ctrl = JQGetWinCtrlMgr();
  if (ctrl) SetFont(ctrl->GetFont(id ? id : kDefaultFontID));
}

bool cJQWinListBox::GetFontID(uint32* out) {
  if (out) *out = mnFontID;
  return mnFontID != 0;
}

void cJQWinListBox::SetFont(cIJQFont* font) {
  Hold(mpFont, font);
  // The line height is part of the row height, so the visible row count and the bar's range change
  // with the font.
  RelayoutRows();
  Invalidate();
}

bool cJQWinListBox::SetColor(uint32 index, uint32 argb) {
  if (index >= 6) return false;
  if (mColors[index] != argb) {
    // Colours are kept as ARGB; the native variants convert on the way in and out.
    mColors[index] = argb;
    Invalidate();
  }
  return true;
}

bool cJQWinListBox::GetColor(uint32 index, uint32* out) {
  if (index >= 6 || mColors[index] == kListBoxColorUnset) return false;
  if (out) *out = mColors[index];
  return true;
}

bool cJQWinListBox::SetColorNative(uint32 index, uint32 pixel) {
  if (index >= 6) return false;
  return SetColor(index, UnmapColor(pixel));
}

bool cJQWinListBox::GetColorNative(uint32 index, uint32* out) {
  if (index >= 6 || mColors[index] == kListBoxColorUnset) return false;
  if (out) *out = MapColor(mColors[index]);
  return true;
}

void cJQWinListBox::SetHighlightOpacity(float32 opacity) {
  // Written as a negated comparison because any comparison with NaN is false, so NaN also ends at
  // 0.
  if (!(opacity >= 0.0f)) opacity = 0.0f;  // NaN too
  mfOpacity = std::min(opacity, 1.0f);
  Invalidate();
}

void cJQWinListBox::SetOutline(bool on) {
  // Outline and sunken edge exclude each other: each setter clears the other style, even when
  // called with false, so the later call decides.
  mbOutline = on;
  mbSunken = false;
  Invalidate();
}

void cJQWinListBox::SetSunken(bool on) {
  mbSunken = on;
  mbOutline = false;
  Invalidate();
}

void cJQWinListBox::SetScrollbarGutters(sint8 x, sint8 y) {
  mnScrollGutterX = x;
  mnScrollGutterY = y;
  RelayoutRows();
  Invalidate();
}

void cJQWinListBox::GetScrollbarGutters(sint8* x, sint8* y) {
  if (x) *x = mnScrollGutterX;
  if (y) *y = mnScrollGutterY;
}

void cJQWinListBox::SetGutters(sint8 x, sint8 y) {
  mnGutterX = x;
  mnGutterY = y;
  RelayoutRows();
  Invalidate();
}

void cJQWinListBox::GetGutters(sint8* x, sint8* y) {
  if (x) *x = mnGutterX;
  if (y) *y = mnGutterY;
}

void cJQWinListBox::SetMinRowHeight(uint8 height) {
  // This is a lower bound only; the background image or the font can still make the rows higher.
  mnMinRowHeight = height;
  RelayoutRows();
  Invalidate();
}

void cJQWinListBox::SetScrollbarImage(cIJQDrawSurface* image, const cJQRect& source) {
  // Kept even without a bar, so that CreateScrollbar can dress one made later. An empty source
  // rectangle stands for the whole image.
  Hold(mpScrollImage, image);
  mScrollSource = source;
  if (cIJQWinScrollbar* bar = GetScrollbar()) {
    cJQRect rect = source;
    if (rect.IsEmpty() && image) rect = {0, 0, image->GetWidth(), image->GetHeight()};
    bar->SetImage(&rect, image, 0);
  }
}

void cJQWinListBox::SetSelectionColorNative(uint32 pixel) {
  mColors[kListBoxColorSelection] = UnmapColor(pixel);
  Invalidate();
}

bool cJQWinListBox::GetSelectionColorNative(uint32* out) { return GetColorNative(kListBoxColorSelection, out); }

void cJQWinListBox::SetFrameColorsNative(uint32 first, uint32 second) {
  mColors[kListBoxColorFrame] = UnmapColor(first);
  mColors[kListBoxColorFrame2] = UnmapColor(second);
  Invalidate();
}

bool cJQWinListBox::GetFrameColorsNative(uint32* first, uint32* second) {
  // The pair is only given out complete: one unset colour fails the call and leaves both outputs
  // alone.
  if (mColors[kListBoxColorFrame] == kListBoxColorUnset || mColors[kListBoxColorFrame2] == kListBoxColorUnset)
    return false;
  if (first) *first = MapColor(mColors[kListBoxColorFrame]);
  if (second) *second = MapColor(mColors[kListBoxColorFrame2]);
  return true;
}

// ---- Layout and the scroll bar ---------------------------------------------------------------

void cJQWinListBox::Relayout() {
  // The row height is the largest of the set minimum, the background image and the font's line
  // height. Only whole rows count as visible: height 100 with gutter 2 and 16-pixel rows gives 96
  // / 16 = 6.
  sint32 height = mnMinRowHeight;
  if (mpBackImage) height = std::max(height, mpBackImage->GetHeight());
  if (mpFont) height = std::max(height, mpFont->GetLineHeight(0, 0));
  // A row is at least one pixel high: the row lookups divide by it.
  mnRowHeight = std::max(height, 1);
  mnVisibleRows = std::max((GetHeight() - 2 * mnGutterY) / mnRowHeight, 0);
}

// Another row height or other margins show another number of rows: the top
// row stays within the rows and the scroll bar's range follows (each drawing
// pass takes the bar's value as the top row, so a stale range would hold the
// rows back from the last ones).
void cJQWinListBox::RelayoutRows() {
  Relayout();
  SetTopIndex(mnTop);
  UpdateScrollbar();
}

bool cJQWinListBox::FitHeightToRows() {
  if (mnRowHeight == 0) return false;
  const sint32 rows = std::max((GetHeight() - 2 * mnGutterY) / mnRowHeight, 0);
  // Trims the window to whole rows: with gutter 2 and 16-pixel rows, height 75 holds 4 rows and
  // becomes 4 + 64 = 68.
  const sint32 height = 2 * mnGutterY + rows * mnRowHeight;
  if (height != GetHeight()) {
    SetHeight(height);
    mnVisibleRows = rows;
  }
  PlaceScrollbar();
  UpdateScrollbar();
  Invalidate();
  return true;
}

cIJQWin* cJQWinListBox::FindScrollbarWindow(uint32 id) {
  cIJQWin* child = FindChildByID(id);
  // One handed over for deletion counts as gone.
  if (child && mpMgr && mpMgr->IsPendingDelete(child)) return nullptr;
  return child;
}

cIJQWinScrollbar* cJQWinListBox::GetScrollbar() {
  cIJQWin* child = FindScrollbarWindow(kListBoxVScrollID);
  if (!child) return nullptr;
  cIJQWinScrollbar* bar = nullptr;
  if (!child->QueryInterface(kIIDJQWinScrollbar, reinterpret_cast<void**>(&bar)) || !bar) return nullptr;
  bar->Release();  // the child list holds it
  return bar;
}

bool cJQWinListBox::CreateScrollbar(bool vertical, bool) {
  // FindScrollbarWindow passes over a bar that awaits deletion, so a new one can be made before
  // the old one is gone.
  if (!vertical || !mbAllowV || FindScrollbarWindow(kListBoxVScrollID)) return false;
  cIJQWinScrollbar* bar = nullptr;
  if (cIJQWinCtrlMgr* ctrl = JQGetWinCtrlMgr()) bar = ctrl->CreateScrollbar(kListBoxVScrollID, 2, 0, 0, 0);
  if (!bar) {
    cJQWinScrollbar* made = new (std::nothrow) cJQWinScrollbar();
    if (!made) return false;
    bar = made;
    // The reference taken here pairs with the Release after AddChild, which runs for a bar from
    // either source. Once added, the bar lives by the child list's hold on it.
    bar->AddRef();
    bar->GetWindow()->SetID(kListBoxVScrollID);
    bar->SetOrientation(2);
  }
  if (mpScrollImage) {
    cJQRect rect = mScrollSource;
    if (rect.IsEmpty()) rect = {0, 0, mpScrollImage->GetWidth(), mpScrollImage->GetHeight()};
    bar->SetImage(&rect, mpScrollImage, 0);
  }
  cIJQWin* window = bar->GetWindow();
  // The width must be set before PlaceScrollbar, which keeps it and lines the bar up with the
  // right edge over the full height.
  window->SetWidth(16);
  const bool added = AddChild(window);
  if (added) BringChildToFront(window);
  bar->Release();
  if (!added) return false;
  PlaceScrollbar();
  UpdateScrollbar();
  return true;
}

void cJQWinListBox::PlaceScrollbar() {
  cIJQWinScrollbar* bar = GetScrollbar();
  if (!bar) return;
  cIJQWin* window = bar->GetWindow();
  window->SetArea(GetWidth() - window->GetWidth(), 0, GetWidth(), GetHeight());
}

void cJQWinListBox::UpdateScrollbar() {
  cIJQWinScrollbar* bar = GetScrollbar();
  // Without visible rows there is no page size, and the division below would be by zero.
  if (!bar || mnVisibleRows == 0) return;
  // The largest top row is the range's end: 20 rows with 6 visible give the range 0 to 14 and a
  // second step count of 20 / 6 + 1 = 4. The range goes in before the value, so that the value is
  // set against the new bounds.
  const sint32 m = std::max(Count() - mnVisibleRows, 0);
  bar->SetRange(0, m);
  bar->SetStepCounts(uint32(m), uint32(Count() / mnVisibleRows + 1));
  bar->SetValue(mnTop);
}

void cJQWinListBox::RemoveScrollbars(bool vertical, bool horizontal) {
  if (vertical) {
    // The bar is deleted later rather than here, since its own message may still be running (see
    // ForwardToScrollbar). For GetScrollbar it is gone as soon as it awaits deletion.
    if (cIJQWin* bar = FindScrollbarWindow(kListBoxVScrollID)) DeleteChildLater(bar);
    // A press the bar held goes with it: the drop-down's moves and releases
    // are its own again (a later bar starts without one).
    mbScrollTracking = false;
  }
  if (horizontal)
    if (cIJQWin* bar = FindScrollbarWindow(kListBoxHScrollID)) DeleteChildLater(bar);
}

// ---- Notifications -------------------------------------------------------------------------

bool cJQWinListBox::Notify(uint32 code) {
  if (mbDropMode || !mpOwner) return false;
  // Posting lets the owner react after the current handling has finished, sending before it goes
  // on. The selection is widened with its sign, so -1 stays -1.
  if (mbPostNotifications) return PostMessageTo(mpOwner, kWinMsgCommand, code, GetID(), JQValueWord(sint64(mnSelection)));
  return SendMessageTo(mpOwner, kWinMsgCommand, code, GetID(), JQValueWord(sint64(mnSelection)));
}

bool cJQWinListBox::NotifySelectionChanged() { return Notify(kListBoxNotifySelChanged); }
bool cJQWinListBox::NotifyItemChosen() { return Notify(kListBoxNotifyChosen); }

bool cJQWinListBox::EndDrop(sint32 index) {
  if (!mbDropMode || !mpMgr) return false;
  // The result is posted, so the handler that ends the drop-down can still finish. An index of -1
  // means cancelled and travels as 0xFFFFFFFF.
  mpMgr->PostEvent(kWinMsgDlgEnd, JQValueWord(static_cast<cIJQWin*>(this)), JQValueWord(uint32(index)));
  return true;
}

// ---- Drop-down fitting ---------------------------------------------------------------------

bool cJQWinListBox::FitDropDown() {
  if (!mbDropMode) return false;
  // Set before the early return below, so that later item changes try the fit again even if there
  // is nothing to fit yet.
  mbFitHeight = true;
  const sint32 count = Count();
  if (count < mnVisibleRows || count == 0) return false;
  const sint64 parentHeight = GetParent() ? GetParent()->GetHeight() : 0x7FFFFFFF;
  // Two pixels stay free below the list, and without a parent the height is practically unlimited.
  // In a parent 300 high with the list at 100, 198 are available: 10 rows of 16 with gutter 2 need
  // 164 and fit, while 20 rows need 324 and get a scroll bar.
  const sint64 available = std::max<sint64>(parentHeight - GetTop() - 2, 0);
  const sint64 needed = sint64(count) * mnRowHeight + 2 * mnGutterY;
  if (needed <= available) {
    SetSize(GetWidth(), sint32(needed));
    mnVisibleRows = count;
    SetTopIndex(0);
    RemoveScrollbars(true, false);
  } else {
    SetSize(GetWidth(), sint32(available));
    mnVisibleRows = std::max(sint32((available - 2 * mnGutterY) / mnRowHeight), 0);
    CreateScrollbar(true, false);
    // Cuts the available height down to whole rows: of 198 pixels with gutter 2 and 16-pixel rows,
    // 12 rows and a height of 196 remain.
    FitHeightToRows();
  }
  PlaceScrollbar();
  UpdateScrollbar();
  Invalidate();
  return true;
}

bool cJQWinListBox::FitWidthToItems() {
  if (!mbDropMode) return false;
  mbFitWidth = true;
  // The widths below need a font, and this may run before Create has fetched one.
  if (!mpFont)
    if (cIJQWinCtrlMgr* ctrl = JQGetWinCtrlMgr()) SetFont(ctrl->GetFont(kDefaultFontID));
  sint32 widest = 1;
  if (!mItems.empty()) {
    widest = 0;
    for (const sJQWinListItem& item : mItems) widest = std::max(widest, nJQWinText::Width(mpFont, item.text.ToChar()));
  }
  SetWidth(widest + 2 * mnGutterX);
  return true;
}

// ---- Window operations ---------------------------------------------------------------------

bool cJQWinListBox::Create() {
  if (IsCreated()) return true;
  cIJQWinCtrlMgr* ctrl = JQGetWinCtrlMgr();
  if (!mpFont && ctrl) SetFont(ctrl->GetFont(mnFontID ? mnFontID : kDefaultFontID));
  static constexpr struct {
    uint32 index, id;
  } kDefaults[] = {{4, 0xA8963FAD}, {5, 0x08963FAF}, {1, 0x08963FB9}, {2, 0x28963FBC}, {3, 0x88963FB4}};
  // Pairs of colour slot and manager colour id. Only slots still unset are filled, so colours
  // chosen before Create stay; slot 0 is not in the table and keeps its value.
  for (const auto& d : kDefaults)
    if (mColors[d.index] == kListBoxColorUnset && ctrl) mColors[d.index] = CtrlColorARGB(ctrl, d.id);
  if (mbDropMode) {
    // FitDropDown reads row height and visible rows, so they are computed first.
    Relayout();
    if (mbFitHeight) FitDropDown();
    if (mbFitWidth) FitWidthToItems();
    SetTopIndex(0);
    EnsureVisible(mnSelection);
    // With the capture the drop-down also receives presses outside its area, which OnMouseDownDrop
    // turns into a cancel.
    SetCapture();
    if (!mpFrameImage && ctrl) SetFrameImage(ctrl->GetImage(kListBoxDropFrameImageID));
  }
  PlaceScrollbar();
  UpdateScrollbar();
  Relayout();
  return cJQWin::Create();
}

bool cJQWinListBox::Destroy() {
  if (IsCreated()) {
    Hide();
    Hold<cIJQDrawSurface>(mpFrameImage, nullptr);
    Hold<cIJQDrawSurface>(mpBackImage, nullptr);
    Hold<cIJQFont>(mpFont, nullptr);
    Hold<cIJQDrawSurface>(mpScrollImage, nullptr);
  }
  return cJQWin::Destroy();
}

void cJQWinListBox::SetArea(sint32 left, sint32 top, sint32 right, sint32 bottom) {
  const sint32 oldWidth = GetWidth(), oldHeight = GetHeight();
  cJQWin::SetArea(left, top, right, bottom);
  // The new visible row count has to be known before the bar's range is set. A mere move changes
  // no size and skips the bar.
  Relayout();
  if (GetWidth() != oldWidth || GetHeight() != oldHeight) {
    PlaceScrollbar();
    UpdateScrollbar();
  }
  // More rows may fit now: the top index stays within the rows (without a
  // scroll bar nothing else would bring the rows above it back).
  if (GetHeight() != oldHeight) SetTopIndex(mnTop);
  Invalidate();
}

uint32 cJQWinListBox::SetFlag(uint32 mask, bool on) {
  if (mask == winflag_enabled) {
    // The bars are enabled and disabled along with the list.
    if (cIJQWin* bar = FindChildByID(kListBoxVScrollID)) bar->SetFlag(mask, on);
    if (cIJQWin* bar = FindChildByID(kListBoxHScrollID)) bar->SetFlag(mask, on);
  }
  return cJQWin::SetFlag(mask, on);
}

// A row may begin with a colour: "#FF8000Title" draws "Title" in 0xFFFF8000. A doubled sign
// escapes it, so "##1" draws "#1" in the row's own colour. A single sign with fewer than six
// characters after it draws nothing. The result is true only when *argb was meant to be set.
bool cJQWinListBox::ApplyColorPrefix(const cJQString& text, cJQString* drawn, uint32* argb) {
  const char* s = text.Data();
  const uint32 length = text.Length();
  if (length == 0 || s[0] != '#') {
    if (drawn) *drawn = text;
    return false;
  }
  if (length >= 2 && s[1] == '#') {
    if (drawn) *drawn = cJQString(s + 1, length - 1);
    return false;
  }
  if (length < 7) {
    if (drawn) *drawn = cJQString();
    return false;
  }
  if (drawn) *drawn = cJQString(s + 7, length - 7);
  // Six hexadecimal digits give the colour; anything else keeps the row's own
  // colour (the prefix stays hidden either way).
  for (uint32 i = 1; i < 7; ++i)
    if (!IsHexDigit(s[i])) return false;
  uint32 rgb = 0;
  for (uint32 i = 1; i < 7; ++i) rgb = rgb << 4 | HexValue(s[i]);
  if (argb) *argb = 0xFF000000u | rgb;
  return true;
}

bool cJQWinListBox::Draw() {
  cIJQPaintContext* pc = GetDrawContext();
  if (!pc) return true;
  cJQDrawRect R{0, 0, GetWidth(), GetHeight()};
  if (cIJQWinScrollbar* bar = GetScrollbar()) {
    R.right -= mnScrollGutterX + bar->GetWindow()->GetWidth();
    // The bar's value wins over mnTop, which is how dragging the bar scrolls the rows.
    mnTop = std::clamp(bar->GetValue(), 0, std::max(Count() - 1, 0));
  }
  pc->PushAttributes();
  if (mpBackImage) {
    pc->SetColor(0xFFFFFFFF);
    pc->DrawImage(mpBackImage, {0, 0, mpBackImage->GetWidth(), mpBackImage->GetHeight()}, R);
  } else {
    pc->SetColor(GetFillColorOpaque());
    pc->FillRect(R);
  }
  if (mbDropMode && mpFrameImage) {
    // The frame image is a grid of three by three equal cells; a 48 by 48 image has cells of 16 by
    // 16.
    const cJQDrawRect cell{0, 0, mpFrameImage->GetWidth() / 3, mpFrameImage->GetHeight() / 3};
    pc->SetColor(0xFFFFFFFF);
    DrawNineGridImage(pc, mpFrameImage, cell, R, 0);
  }
  const bool enabled = GetFlag(winflag_enabled);
  if (mbHighlightSelection && mfOpacity != 0.0f && mnSelection >= 0 && IsRowVisible(mnSelection) &&
      mnSelection < Count()) {
    // With gutter 2, top row 3 and 16-pixel rows, the bar of row 5 starts at 2 + 2 * 16 = 34. It
    // leaves a pixel free on the left and right, where the frame runs.
    const sint32 t = R.top + mnGutterY + (mnSelection - mnTop) * mnRowHeight;
    // Only a fully opaque bar is drawn.
    if (mfOpacity == 1.0f) {
      pc->SetColor(mColors[kListBoxColorSelection]);
      pc->FillRect({R.left + 1, t, R.right - 1, std::min(t + mnRowHeight, R.bottom)});
    }
  }
  cIJQDrawSurface* surface = GetTargetSurface();
  if (mpFont && surface) {
    // The rows are written straight to the surface, so the fills queued so far have to be out
    // before them.
    pc->Flush();
    const cJQDrawRect clip{0, 0, GetWidth(), GetHeight()};
    sint32 top = R.top + mnGutterY + (mnRowHeight - mpFont->GetLineHeight(0, 0)) / 2;
    for (sint32 row = mnTop, shown = 0; shown < mnVisibleRows && row < Count(); ++row, ++shown, top += mnRowHeight) {
      const cJQDrawRect box{R.left + mnGutterX, top, R.right - mnGutterX, std::min(top + mnRowHeight, R.bottom)};
      uint32 colour = mColors[kListBoxColorDisabled];
      if (enabled)
        colour = (row == mnSelection && mbHighlightSelection) ? mColors[kListBoxColorSelectedText]
                                                              : mColors[kListBoxColorText];
      cJQString text;
      uint32 prefixed = 0;
      // The prefix is evaluated first in the condition because it also strips the text, which a
      // disabled list needs as well. A prefix colour beats even the selected text colour, but a
      // disabled list ignores it.
      if (ApplyColorPrefix(mItems[size_t(row)].text, &text, &prefixed) && enabled) colour = prefixed;
      if (text.Length() == 0) continue;
      // Most rows fit whole: one measure; a longer one is cut at the last byte that fits.
      const sint32 room = box.right - box.left;
      const uint32 bytes = nJQWinText::Width(mpFont, text.ToChar()) <= room ? text.Length()
                                                                          : nJQWinText::FittingBytes(mpFont, text, room);
      if (bytes == 0) continue;
      const cJQString shownText(text.Data(), bytes);
      const uint32 pixel = colour == kListBoxColorUnset ? 0 : MapColor(colour);
      nJQWinText::Draw(mpFont, surface, box.left, box.top, shownText.ToChar(), pixel, kJQWinFontOwnColor, &clip);
    }
  }
  // The edge is drawn over the rows and around R, which leaves out the scroll bar. The sunken edge
  // needs both frame colours, the outline only the first.
  if (mbSunken) {
    if (mColors[kListBoxColorFrame] != kListBoxColorUnset && mColors[kListBoxColorFrame2] != kListBoxColorUnset)
      DrawBevelEdges(pc, R, mColors[kListBoxColorFrame], mColors[kListBoxColorFrame2]);
  } else if (mbOutline && mColors[kListBoxColorFrame] != kListBoxColorUnset) {
    DrawFrameRect(pc, R, mColors[kListBoxColorFrame], 1);
  }
  pc->PopAttributes();
  return true;
}

// ---- Keys ----------------------------------------------------------------------------------

bool cJQWinListBox::OnKeyDown(JQValueWord key, JQValueWord modifiers) {
  switch (key) {
    case 13:
      // Reports the selection again even if unchanged, so a normal list's owner gets the selection
      // message before the chosen one. A drop-down ends with the selected row instead.
      SetSelection(mnSelection, true);
      if (!mbDropMode) return NotifyItemChosen();
      EndDrop(mnSelection);
      return true;
    case 27:
      if (!mbDropMode) return SendMessageTo(mpOwner, kWinMsgKeyDown, key, modifiers, 0);
      EndDrop(-1);
      return true;
    case 33:
    case 34:
    case 38:
    case 40: {
      // The four movements change the selection silently. Comparing with the old row makes one
      // notification of a step that changed it, and none at either end of the list.
      const sint32 before = mnSelection;
      if (key == 33) PageUp();
      if (key == 34) PageDown();
      if (key == 38) SelectPrevious();
      if (key == 40) SelectNext();
      if (mnSelection != before) SetSelection(mnSelection, true);
      return true;
    }
    default:
      // A drop-down swallows other keys, while a normal list passes them to its owner and returns
      // the answer.
      if (mbDropMode) return true;
      return SendMessageTo(mpOwner, kWinMsgKeyDown, key, modifiers, 0);
  }
}

bool cJQWinListBox::OnKeyUp(JQValueWord key, JQValueWord modifiers) {
  if (mbDropMode) return true;
  return SendMessageTo(mpOwner, kWinMsgKeyUp, key, modifiers, 0);
}

// ---- Mouse ---------------------------------------------------------------------------------

bool cJQWinListBox::OnMouseDownL(sint32 x, sint32 y, uint32 modifiers) {
  if (mbDropMode) return OnMouseDownDrop(x, y, modifiers);
  // Clamping makes a press below the last row select that last row.
  const sint32 row = RowFromPoint(x, y, true);
  SetCapture();
  if (row < Count() && row != mnSelection) SetSelection(row, true);
  cIJQWinCtrlMgr* ctrl = JQGetWinCtrlMgr();
  // Without a manager, two presses within 750 ms on the same row make a double click.
  const uint32 doubleClickMs = ctrl ? ctrl->GetSetting() : 750;
  // A list without rows has nothing to choose: its row -1 is never a double click.
  if (row >= 0 && row == mnLastClicked && mClickTimer.GetElapsed() < doubleClickMs)
    mbDoubleClickPending = true;
  else
    mnLastClicked = row;
  mClickTimer.Restart();
  return true;
}

bool cJQWinListBox::OnMouseUpL(sint32 x, sint32 y, uint32 modifiers) {
  if (mbDropMode) return OnMouseUpDrop(x, y, modifiers);
  if (!HasCapture()) return true;
  ReleaseCapture();
  if (mbDoubleClickPending) {
    NotifyItemChosen();
    mnLastClicked = -1;
    mbDoubleClickPending = false;
  }
  return true;
}

bool cJQWinListBox::OnMouseMove(sint32 x, sint32 y, uint32 modifiers) {
  if (mbDropMode) return OnMouseMoveDrop(x, y, modifiers);
  return false;
}

bool cJQWinListBox::OnCaptureChanged(cIJQWin* old, cIJQWin* now) {
  // Only while its own modal loop runs: the capture goes with the window
  // when the drop-down is over.
  if (mbDropMode && old == static_cast<cIJQWin*>(this) && now != old && GetFlag(winflag_modal)) {
    cIJQWin* bar = FindScrollbarWindow(kListBoxVScrollID);
    // ForwardToScrollbar lends the capture to the list's own bar, which must not close the list.
    // Losing it to another window cancels.
    if (!bar || now != bar) EndDrop(-1);
  }
  return cJQWin::OnCaptureChanged(old, now);
}

bool cJQWinListBox::ForwardToScrollbar(uint32 type, sint32 x, sint32 y, uint32 modifiers, bool giveCapture) {
  cIJQWin* bar = FindScrollbarWindow(kListBoxVScrollID);
  if (!bar) return false;
  // Hold the bar: the message may end up removing it.
  cJQRefPtr<cIJQWin> hold(bar);
  // During a drag the bar expects to hold the capture, so it gets it back for the length of the
  // message. Whether it still holds it afterwards tells if the drag goes on; then the list takes
  // the capture again. A press that makes the bar capture thus starts the tracking, and a release
  // that makes it let go ends it.
  if (giveCapture && mpMgr) mpMgr->SetCapture(bar);
  MapPointTo(bar, &x, &y);
  const bool answer = SendMessageTo(bar, type, MouseWord(x), MouseWord(y), JQValueWord(modifiers) << 16);
  mbScrollTracking = mpMgr && mpMgr->GetCapture() == bar;
  SetCapture();
  return answer;
}

bool cJQWinListBox::OnMouseDownDrop(sint32 x, sint32 y, uint32 modifiers) {
  const sint32 row = RowFromPoint(x, y, true);
  // This test has to decide about outside presses, because the clamped row above names a row for
  // them too.
  if (!HitTestLocal(x, y)) {
    EndDrop(-1);
    return true;
  }
  if (cIJQWin* bar = FindScrollbarWindow(kListBoxVScrollID)) {
    sint32 bx = x, by = y;
    MapPointTo(bar, &bx, &by);
    if (bar->HitTestLocal(bx, by)) return ForwardToScrollbar(kWinMsgMouseDownL, x, y, modifiers, false);
  }
  // A drop-down chooses on the press, so a release over the rows has nothing left to do.
  EndDrop(row);
  return true;
}

bool cJQWinListBox::OnMouseUpDrop(sint32 x, sint32 y, uint32 modifiers) {
  bool onBar = false;
  if (cIJQWin* bar = FindScrollbarWindow(kListBoxVScrollID)) {
    sint32 bx = x, by = y;
    MapPointTo(bar, &bx, &by);
    onBar = HitTestLocal(x, y) && bar->HitTestLocal(bx, by);
  }
  // While the bar is tracked it gets the release wherever the pointer is, or its drag would never
  // end.
  if (mbScrollTracking || onBar) return ForwardToScrollbar(kWinMsgMouseUpL, x, y, modifiers, mbScrollTracking);
  return true;
}

bool cJQWinListBox::OnMouseMoveDrop(sint32 x, sint32 y, uint32 modifiers) {
  const bool inside = HitTestLocal(x, y);
  // A bar being dragged keeps receiving moves outside the list; hovering counts only inside.
  if (!mbScrollTracking && !inside) return true;
  cIJQWin* bar = FindScrollbarWindow(kListBoxVScrollID);
  bool onBar = false;
  if (bar) {
    sint32 bx = x, by = y;
    MapPointTo(bar, &bx, &by);
    onBar = bar->HitTestLocal(bx, by);
  }
  if (!bar || (!mbScrollTracking && !onBar)) {
    // Hover selection.
    const sint32 row = (y - mnGutterY) / std::max(mnRowHeight, 1) + mnTop;
    // The row under the pointer becomes the selection without a notification. Below the last row
    // the selection stays as it was.
    if (row >= 0 && row != mnSelection && row < Count()) SetSelection(row, false);
    return true;
  }
  return ForwardToScrollbar(kWinMsgMouseMove, x, y, modifiers, mbScrollTracking);
}

// ---- Factories -----------------------------------------------------------------------------

cIJQUnknown* JQNewWinListBox() {
  cJQWinListBox* list = new (std::nothrow) cJQWinListBox(false);
  return list ? static_cast<cIJQWin*>(list) : nullptr;
}

cIJQWinListBox* JQWinMakeStyledListBox(cIJQWinCtrlMgr* mgr) {
  cIJQWinListBox* list = nullptr;
  cIJQFrameWork* framework = JQFrameWorkInstance();
  cIJQCOM* com = framework ? framework->GetCOM() : nullptr;
  // If the framework cannot supply the object, the list is made directly and referenced here, so
  // the caller has a reference to release in that case too.
  if (!com || !com->CreateObject(kJQWinListBoxClassID, kIIDJQWinListBox, reinterpret_cast<void**>(&list)) || !list) {
    cJQWinListBox* made = new (std::nothrow) cJQWinListBox(false);
    if (!made) return nullptr;
    list = made;
    list->AddRef();
  }
  // Without a manager there are no colours or fonts to take, and the list goes back unstyled.
  if (!mgr) return list;
  cIJQWin* window = list->GetWindow();
  uint8 r = 0, g = 0, b = 0;
  mgr->GetColorRGB(0xA8963FB2, &r, &g, &b);
  window->SetFillColor(r, g, b);
  list->SetFont(mgr->GetFont(kDefaultFontID));
  list->SetColorNative(0, mgr->GetColorNative(kListBoxStyleTextColorID));
  list->SetColorNative(2, mgr->GetColorNative(0x28963FBC));
  list->SetColorNative(1, mgr->GetColorNative(0x08963FB9));
  list->SetSelectionColorNative(mgr->GetColorNative(0x88963FB4));
  // Draw paints the selection bar only at full opacity.
  list->SetHighlightOpacity(1.0f);
  list->SetOutline(true);
  // This call clears the outline set just before it, so the finished list has the sunken edge, for
  // which the two frame colours follow.
  list->SetSunken(true);
  list->SetFrameColorsNative(mgr->GetColorNative(kColorDarkEdge), mgr->GetColorNative(kColorLightEdge));
  return list;
}
