/*
 * Implements a list control whose rows are child windows, each holding text or image cells laid
 * out from left to right by column width. Adding rows, changing cell text and scrolling mark
 * sorting or placing as pending; the next Draw sorts first and places second, so a row's number
 * can change at a drawing. The row list, the selection, the id index and the rows' window IDs hold
 * the same row numbers and must be changed together. Row presses arrive as posted messages, go
 * through Select and are passed on to the parent as command messages.
 */
#include "app/screens/KVTileView.h"

#include <algorithm>
#include <new>
#include <string>

#include "draw2d/JQPaintContextIf.h"
#include "draw2d/device/JQDrawSurfaceIf.h"
#include "fonts/JQFontIf.h"
#include "framework/core/JQCOM.h"
#include "framework/util/JQHash.h"
#include "framework/util/KVAudioServiceIf.h"
#include "ui/controls/JQWinControlsIf.h"
#include "ui/controls/JQWinFontText.h"
#include "ui/controls/JQWinValueCtrlsIf.h"
#include "ui/manager/JQWinMgr.h"

namespace {

// Windows virtual key codes, compared with the key word of a key-down message.
constexpr uint32 kKeyPageUp = 0x21, kKeyPageDown = 0x22, kKeyEnd = 0x23, kKeyHome = 0x24, kKeyUp = 0x26,
                 kKeyDown = 0x28;
// The window flag the rows and the scroll bar are given (alpha blending).
constexpr uint32 kRowWindowFlag = 0x4;

// Replaces the top byte whatever it held: 0x00336699 and 0x80336699 both give 0xFF336699.
uint32 Opaque(uint32 colour) { return 0xFF000000u | (colour & 0x00FFFFFFu); }

// Case-insensitive byte comparison, as stricmp.
int CompareNoCase(const char* pa, const char* pb) {
  // Only A to Z are folded, and bytes compare as unsigned, so bytes from 0x80 up sort after all
  // ASCII. The loop ends at the first difference or at a shared end, so neither pointer runs past
  // its terminator: "ab" against "abc" gives 0 - 'c', which is negative.
  for (;; ++pa, ++pb) {
    int ca = uint8(*pa), cb = uint8(*pb);
    if (ca >= 'A' && ca <= 'Z') ca += 'a' - 'A';
    if (cb >= 'A' && cb <= 'Z') cb += 'a' - 'A';
    if (ca != cb || ca == 0) return ca - cb;
  }
}

// True while a modal window runs that does not contain `view`. A row's press
// notice that arrives then was posted by a click routed before the dialog
// showed (in the same frame as the click that opened it): acted on, it would
// change the list's selection behind the dialog and tell the screen of a
// press. The manager cannot hold such notices back itself (they are the
// control's own message type), so the control drops them.
bool IsBehindModalWindow(cJQWin* view) {
  auto* mgr = dynamic_cast<cJQWinMgr*>(view->GetWindowMgr());
  // A manager of another class, or none at all, counts as having no modal window, and the notice
  // is then handled as usual.
  if (!mgr || !mgr->IsModal()) return false;
  cIJQWin* modal = mgr->GetModalWindow();
  return modal && modal != view && !view->HasAncestor(modal);
}

}  // namespace

// ==== Rows =====================================================================================

cKVTileViewItem::cKVTileViewItem(uint32 itemId) : mnItemId(itemId) {}

cKVTileViewItem::~cKVTileViewItem() { mCells.clear(); }

// The pointer leads into mCells, so it holds only until a cell is added or the cells are cleared.
// A column outside the row gives null, which the setters and getters below use as their range
// check.
const cKVTileViewItem::sCell* cKVTileViewItem::GetCell(sint32 column) const {
  return column >= 0 && column < sint32(mCells.size()) ? &mCells[size_t(column)] : nullptr;
}

// Starts from fullText each time and not from the shortened text, so a cell that is widened later
// can show more again. Without a font nothing can be measured and the text stays whole.
cJQString cKVTileViewItem::Fit(const sCell& cell) const {
  if (!cell.font) return cell.fullText;
  return nJQWinText::Shorten(cell.font, cell.fullText, cell.width);
}

bool cKVTileViewItem::AddTextCell(const cIJQString& text, uint32 data, cIJQFont* font, sint32 alignment, sint32 width,
                                  const sKVTileColours& colours) {
  // The row must have its size before its first cell, because its width is the limit. The sum is
  // made in 64 bits so that a large width cannot wrap past the test. In a row 300 wide with 200
  // used, a cell of 100 fits and one of 101 is refused.
  if (sint64(mnUsedWidth) + width > GetWidth()) return false;
  sCell cell;
  cell.fullText.Assign(text);
  cell.data = data;
  cell.font = font;
  cell.width = width;
  cell.textColours = colours;
  cell.alignment = alignment;
  // Fit reads the font, the width and the full text, so it comes after all three are set.
  cell.displayText = Fit(cell);
  mCells.push_back(std::move(cell));
  mnUsedWidth += width;
  return true;
}

bool cKVTileViewItem::AddImageCell(cIJQDrawSurface* image, uint32 data, sint32 alignment, sint32 width) {
  if (sint64(mnUsedWidth) + width > GetWidth()) return false;
  sCell cell;
  // The image is a strip of four equal frames side by side, one for each draw state; Draw picks
  // the frame.
  cell.image = image;
  cell.data = data;
  cell.width = width;
  cell.alignment = alignment;
  mCells.push_back(std::move(cell));
  mnUsedWidth += width;
  return true;
}

// An image cell takes the text too, and GetCellText gives it back, but Draw shows the image as
// long as there is one.
bool cKVTileViewItem::SetCellText(sint32 column, const cIJQString& text) {
  if (!GetCell(column)) return false;
  sCell& cell = mCells[size_t(column)];
  cell.fullText.Assign(text);
  cell.displayText = Fit(cell);
  SetDirty();
  return true;
}

bool cKVTileViewItem::SetCellWidth(sint32 column, sint32 width) {
  if (!GetCell(column)) return false;
  sCell& cell = mCells[size_t(column)];
  cell.width = width;
  // The width decides how much text fits, so the shown text is made again from the full one.
  if (cell.font) cell.displayText = Fit(cell);
  SetDirty();
  return true;
}

bool cKVTileViewItem::SetCellImage(sint32 column, cIJQDrawSurface* image) {
  if (!GetCell(column)) return false;
  mCells[size_t(column)].image = image;
  SetDirty();
  return true;
}

// The data is not drawn, so the row is not marked dirty. It may be a sort value, which the control
// takes care of in its own SetCellData.
bool cKVTileViewItem::SetCellData(sint32 column, uint32 data) {
  if (!GetCell(column)) return false;
  mCells[size_t(column)].data = data;
  return true;
}

bool cKVTileViewItem::GetCellData(sint32 column, uint32* out) {
  const sCell* cell = GetCell(column);
  if (!cell) return false;
  if (out) *out = cell->data;
  return true;
}

bool cKVTileViewItem::GetCellImage(sint32 column, cIJQDrawSurface** out) {
  const sCell* cell = GetCell(column);
  if (!cell) return false;
  // Handed out without a reference of its own: the cell keeps the image, and a caller that needs
  // it longer must add a reference.
  if (out) *out = cell->image.get();
  return true;
}

bool cKVTileViewItem::GetCellText(sint32 column, cIJQString& out) {
  const sCell* cell = GetCell(column);
  if (!cell) return false;
  out.Assign(cell->fullText);
  return true;
}

void cKVTileViewItem::SetAllTextColours(const sKVTileColours& colours) {
  for (sCell& cell : mCells) cell.textColours = colours;
  SetDirty();
}

// Changes the row's flag and look only. The list of selected rows belongs to the control, and Sort
// rebuilds that list from these flags, so the two must be changed together.
void cKVTileViewItem::SetSelected(bool on) {
  mbSelected = on;
  SetDirty();
}

void cKVTileViewItem::SetEnabled(bool on) {
  mbDisabled = !on;
  SetDirty();
}

void cKVTileViewItem::SetSelectedBackground(uint32 colour, bool use) {
  mbSelectedBackgroundUsed = use;
  // The selected colour is stored as the window's own fill colour, and Draw reads it back from
  // there. 0x336699 is split into 0x33, 0x66 and 0x99.
  if (use) SetFillColor(uint8(colour >> 16), uint8(colour >> 8), uint8(colour));
}

void cKVTileViewItem::SetHighlightedBackground(uint32 colour, bool use) {
  mbHighlightedBackgroundUsed = use;
  if (use) mnHighlightedBackground = colour;
}

void cKVTileViewItem::SetNormalBackground(uint32 colour, bool use) {
  mbNormalBackgroundUsed = use;
  if (use) mnNormalBackground = colour;
}

void cKVTileViewItem::SetDisabledBackground(uint32 colour, bool use) {
  mbDisabledBackgroundUsed = use;
  if (use) mnDisabledBackground = colour;
}

// The order is the priority: a disabled row looks disabled even when it is selected or under the
// mouse. The result indexes both the text colours and the image frames.
sint32 cKVTileViewItem::GetDrawState() const {
  if (mbDisabled) return kTileStateDisabled;
  if (mbSelected) return kTileStateSelected;
  if (mbHighlighted) return kTileStateHighlighted;
  return kTileStateNormal;
}

bool cKVTileViewItem::Create() {
  if (!cJQWin::Create()) return false;
  SetFlag(kRowWindowFlag, true);
  return true;
}

bool cKVTileViewItem::Destroy() {
  // The cells and the sum of their widths are reset together, because adding a cell measures
  // against that sum.
  mCells.clear();
  mnUsedWidth = 0;
  return cJQWin::Destroy();
}

bool cKVTileViewItem::ProcessMessage(cJQWinMessage* message) {
  // The wheel goes to the owner (the control) as it came.
  if (message && message->type == kWinMsgMouseWheel) {
    SendMessageTo(mpOwner, kWinMsgMouseWheel, message->p1, message->p2, message->p3);
    return true;
  }
  return cJQWin::ProcessMessage(message);
}

bool cKVTileViewItem::OnKeyDown(JQValueWord key, JQValueWord flags) {
  // Sent, not posted, so the row can return the owner's answer. The arrow keys thus reach the
  // control even when a row receives them.
  return SendMessageTo(mpOwner, kWinMsgKeyDown, key, flags, 0);
}

bool cKVTileViewItem::OnMouseDownL(sint32, sint32, uint32 modifiers) {
  // Posted, so the row's own mouse handling is over before the control changes the selection. The
  // row is named by its window ID, which must therefore match its index in the control's list.
  PostMessageTo(mpParent, kMsgTileItemNotify, kTileItemLeftPress, GetID(), modifiers);
  return true;
}

bool cKVTileViewItem::OnMouseDownR(sint32, sint32, uint32 modifiers) {
  PostMessageTo(mpParent, kMsgTileItemNotify, kTileItemRightPress, GetID(), modifiers);
  return true;
}

bool cKVTileViewItem::OnMouseEnter(cIJQWin*) {
  mbHighlighted = true;
  SetDirty();
  return false;
}

bool cKVTileViewItem::OnMouseExit(cIJQWin*) {
  mbHighlighted = false;
  SetDirty();
  return false;
}

// Paints at most one background and then the cells from left to right. Without a paint context
// there is nothing to do, and the call still counts as handled.
bool cKVTileViewItem::Draw() {
  cIJQPaintContext* pc = GetDrawContext();
  if (!pc) return true;
  // The drawing rectangle: the row, one pixel shorter at the top and at the
  // bottom with a normal background.
  cJQDrawRect rect{0, 0, GetWidth(), GetHeight()};
  if (mbNormalBackgroundUsed) {
    // Neighbouring rows thus show a gap of two pixels between their fills. The gap stays when the
    // selected or another colour wins below, since only the flag of the normal background is
    // tested.
    rect.top += 1;
    rect.bottom -= 1;
  }
  // Only the first background that applies.
  bool fill = true;
  uint32 colour = 0;
  // A state without a colour of its own falls through to the next: a row both disabled and
  // selected, with only the selected and normal colours in use, gets the selected one.
  if (mbDisabled && mbDisabledBackgroundUsed)
    colour = mnDisabledBackground;
  else if (mbSelected && mbSelectedBackgroundUsed)
    colour = GetFillColorWord();
  else if (mbHighlighted && mbHighlightedBackgroundUsed)
    colour = mnHighlightedBackground;
  else if (mbNormalBackgroundUsed)
    colour = mnNormalBackground;
  else
    fill = false;
  // Nothing between here and PopAttributes may return, or the context would keep this row's
  // attributes.
  pc->PushAttributes();
  if (fill) {
    pc->SetColor(Opaque(colour));
    pc->FillRect(rect);
  }
  const sint32 state = GetDrawState();
  const sint32 rowHeight = GetHeight();
  sint32 x = 0;
  for (const sCell& cell : mCells) {
    // The position moves on before the tests below, so a cell that is skipped still takes up its
    // column and the later cells stay in place.
    const sint32 cellX = x;
    x += cell.width;
    sint32 w = 0, h = 0;
    if (cell.image) {
      // One frame of the four: an image 64 wide has frames of 16, and state 2 is read from x 32 up
      // to 48.
      w = cell.image->GetWidth() / 4;
      h = cell.image->GetHeight();
    } else {
      if (cell.displayText.IsEmpty() || !cell.font) continue;
      h = nJQWinText::LineHeight(cell.font);
      w = nJQWinText::Width(cell.font, cell.displayText.ToChar());
    }
    // A cell too tall for the row or too wide for its column is left out, not clipped. An image is
    // measured by its frame, not by the whole strip.
    if (h > rowHeight || w > cell.width) continue;
    sint32 px = cellX;
    if (cell.alignment == kTileAlignRight)
      px = cellX + (cell.width - w);
    else if (cell.alignment == kTileAlignCentre)
      px = cellX + (cell.width - w) / 2;
    px += rect.left;
    // Centred in the full row height and then moved by the inset: a row of 20 with content of 12
    // gives 4, or 5 with a normal background.
    const sint32 py = (rowHeight - h) / 2 + rect.top;
    if (cell.image) {
      // The fill above left its own colour as the current one.
      pc->SetColor(0xFFFFFFFF);
      pc->DrawImage(cell.image.get(), {state * w, 0, state * w + w, h}, {px, py, px + w, py + h});
    } else if (cIJQDrawSurface* surface = GetTargetSurface()) {
      // The text goes straight to the target surface and not through the paint context. Flushing
      // first keeps the order, so that the background lands before the text and not over it.
      pc->Flush();
      // The target's drawing is already translated to this window's origin.
      const cJQDrawRect clip{0, 0, GetWidth(), GetHeight()};
      nJQWinText::Draw(cell.font, surface, px, py, cell.displayText.ToChar(),
                       MapColor(cell.textColours.c[state] & 0x00FFFFFFu), kJQWinFontOwnColor, &clip);
    }
  }
  pc->PopAttributes();
  return true;
}

// ==== The control ==============================================================================

cKVTileView::cKVTileView() {
  // This font serves the cells that are added without one of their own.
  if (cIJQWinCtrlMgr* controls = JQGetWinCtrlMgr()) mpFont = controls->GetFont(kDefaultFontID);
}

cKVTileView::~cKVTileView() = default;

bool cKVTileView::QueryInterface(uint32 iid, void** out) {
  if (!out) return false;
  if (iid == kIIDKVTileView) {
    *out = static_cast<cIKVTileView*>(this);
    // The caller owns this reference and must release it.
    AddRef();
    return true;
  }
  return cJQWin::QueryInterface(iid, out);
}

// A row number is a position in mItems and changes with Sort and RemoveItem, so it must not be
// kept across either. Numbers outside the list give null, which the methods below rely on as their
// range check.
cKVTileViewItem* cKVTileView::GetRow(sint32 row) const { return RowInRange(row) ? mItems[size_t(row)].get() : nullptr; }

void cKVTileView::SetVisibleRows(sint32 rows) {
  mnVisibleRows = rows;
  // Five rows of 20 with a vertical padding of 4 give 5 * 20 + 2 * 4 = 108.
  if (IsCreated()) SetHeight(mnRowHeight * rows + 2 * mnVPadding);
  // With rows in the list the shown ones change: they are placed again at
  // the next drawing (else rows past the new count stay shown below the
  // control), and the scroll bar follows the new count.
  mbLayoutPending = true;
  // This call may create the bar but leaves the height of an existing one alone, so PlaceScrollBar
  // has to follow.
  UpdateScrollBar();
  PlaceScrollBar();
  Invalidate();
}

void cKVTileView::SetFont(cIJQFont* font) {
  mpFont = font;
  // The row height comes from the font. Rows already in the list keep the size and the cell fonts
  // they were added with, so the font belongs before the first item.
  mnRowHeight = font ? nJQWinText::LineHeight(font) : 0;
}

void cKVTileView::SetBackgroundImage(cIJQDrawSurface* image, bool held) {
  mBackgroundImage = image;
  mbBackgroundImageHeld = held;
}

void cKVTileView::SetHPadding(sint32 pixels) {
  if (pixels == mnHPadding) return;
  mnHPadding = pixels;
  if (IsCreated()) {
    SetHeight(mnRowHeight * mnVisibleRows + 2 * mnVPadding);
    Invalidate();
  }
}

void cKVTileView::SetVPadding(sint32 pixels) {
  if (pixels == mnVPadding) return;
  mnVPadding = pixels;
  if (IsCreated()) Invalidate();
}

bool cKVTileView::AddColumn(sint32 width) {
  // The columns and the padding on both sides must fit the control, so it needs its width first.
  // With a width of 200, a padding of 5 and one column of 100, another of 90 just fits and 91 is
  // refused.
  sint64 total = sint64(width) + 2 * sint64(mnHPadding);
  for (const sColumn& c : mColumns) total += c.width;
  if (width < 0 || total > GetWidth()) return false;
  mColumns.push_back({width, kTileAlignLeft});
  return true;
}

bool cKVTileView::SetColumnWidth(sint32 column, sint32 width) {
  if (column < 0 || column >= sint32(mColumns.size()) || width < 0) return false;
  sint64 total = width;
  // The column's own old width is left out of the sum, since the new one replaces it.
  for (sint32 k = 0; k < sint32(mColumns.size()); ++k)
    if (k != column) total += mColumns[size_t(k)].width;
  if (total > sint64(GetWidth()) - 2 * sint64(mnHPadding)) return false;
  mColumns[size_t(column)].width = width;
  // A row that has no cell in this column yet answers false and is passed over; it gets the new
  // width when that cell is added.
  for (const auto& row : mItems) row->SetCellWidth(column, width);
  Invalidate();
  return true;
}

sint32 cKVTileView::GetColumnWidth(sint32 column) {
  return column >= 0 && column < sint32(mColumns.size()) ? mColumns[size_t(column)].width : 0;
}

bool cKVTileView::SetColumnAlignment(sint32 column, sint32 alignment) {
  if (column < 0 || column >= sint32(mColumns.size())) return false;
  // Cells copy the alignment when they are made, so this reaches only the cells added later.
  mColumns[size_t(column)].alignment = alignment;
  return true;
}

// A hidden bar still counts, because the control was widened for it and stays that wide.
sint32 cKVTileView::ScrollBarWidth() const {
  return mScrollBar ? mScrollBar->GetWindow()->GetWidth() : 0;
}

// Makes a row together with its first cell; the others come through AddCell. The text pointer must
// be set when `image` is false.
bool cKVTileView::AddItem(uint32 id, bool image, cIJQDrawSurface* picture, const cIJQString* text,
                          const sKVTileColours& colours, cIJQFont* font, uint32 data) {
  if (mColumns.empty()) return false;
  cJQRefPtr<cKVTileViewItem> row(new (std::nothrow) cKVTileViewItem(id));
  if (!row) return false;
  sint32 width = GetWidth() - 2 * mnHPadding;
  // The control grew by the bar and its gap, and this takes the same amount off again, so rows are
  // equally wide before and after the bar appears. With a padding of 4, a bar of 16 and a gap of
  // 2, a control of 302 becomes 320: 302 - 8 and 320 - 8 - 18 both give 294.
  if (mScrollBar) width -= ScrollBarWidth() + mnScrollBarGap;
  // Must come before the cell is added, because the cell is checked against the row's width.
  row->SetSize(width, mnRowHeight);
  // The index the row will have once it is appended below.
  row->SetID(uint32(mItems.size()));
  if (!AddChild(row.get())) return false;
  const sColumn& column = mColumns.front();
  const bool added = image ? row->AddImageCell(picture, data, column.alignment, column.width)
                           : row->AddTextCell(*text, data, font ? font : mpFont, column.alignment, column.width,
                                              colours);
  if (!added) {
    // The row is already a child window here. Left in, it would stay in the window tree without an
    // entry in the list.
    RemoveChild(row.get());
    return false;
  }
  // The colours are copied into the row now, so a later change of the control's row colours
  // reaches only rows added after it.
  if (mSelectedColour.used) row->SetSelectedBackground(mSelectedColour.colour, true);
  if (mHighlightedColour.used) row->SetHighlightedBackground(mHighlightedColour.colour, true);
  if (mDisabledColour.used) row->SetDisabledBackground(mDisabledColour.colour, true);
  if (mNormalColour.used) row->SetNormalBackground(mNormalColour.colour, true);
  // Hidden until the next placing shows the visible ones.
  row->Hide();
  mItems.push_back(row);
  // Id 0 stands for no id. When an id is used twice, the later row takes over the entry.
  if (id != 0) mIdIndex[id] = sint32(mItems.size()) - 1;
  // Only now does the count include the new row, which may be the one that makes the bar
  // necessary.
  UpdateScrollBar();
  mbSortPending = true;
  mbLayoutPending = true;
  Invalidate();
  return true;
}

bool cKVTileView::AddImageItem(cIJQDrawSurface* image, uint32 data, uint32 id) {
  return AddItem(id, true, image, nullptr, sKVTileColours{}, nullptr, data);
}

bool cKVTileView::AddTextItem(const cIJQString& text, const sKVTileColours& colours, cIJQFont* font, uint32 data,
                              uint32 id) {
  return AddItem(id, false, nullptr, &text, colours, font, data);
}

bool cKVTileView::AddTextItemDefaultColours(const cIJQString& text, cIJQFont* font, uint32 data, uint32 id) {
  return AddTextItem(text, kKVTileDefaultColours, font, data, id);
}

bool cKVTileView::AddCell(sint32 row, bool image, cIJQDrawSurface* picture, const cIJQString* text,
                          const sKVTileColours& colours, cIJQFont* font, uint32 data) {
  cKVTileViewItem* item = GetRow(row);
  if (!item) return false;
  // Cells fill the columns in order: a row with two cells gets column 2 next, and is refused when
  // the control has only two columns.
  const sint32 index = item->GetCellCount();
  if (index >= sint32(mColumns.size())) return false;
  const sColumn& column = mColumns[size_t(index)];
  const bool added = image ? item->AddImageCell(picture, data, column.alignment, column.width)
                           : item->AddTextCell(*text, data, font ? font : mpFont, column.alignment, column.width,
                                               colours);
  if (!added) return false;
  mbSortPending = true;
  Invalidate();
  return true;
}

bool cKVTileView::AddImageCell(sint32 row, cIJQDrawSurface* image, uint32 data) {
  return AddCell(row, true, image, nullptr, sKVTileColours{}, nullptr, data);
}

bool cKVTileView::AddTextCell(sint32 row, const cIJQString& text, const sKVTileColours& colours, cIJQFont* font,
                              uint32 data) {
  return AddCell(row, false, nullptr, &text, colours, font, data);
}

bool cKVTileView::AddTextCellDefaultColours(sint32 row, const cIJQString& text, cIJQFont* font, uint32 data) {
  return AddTextCell(row, text, kKVTileDefaultColours, font, data);
}

void cKVTileView::RemoveAllItems(bool notify) {
  // Done while the rows are still in the list, so that their selected flags can be cleared. The
  // parent, if notified, gets row -1.
  Select(-1, false, notify, false);
  mnTopIndex = 0;
  for (const auto& row : mItems) {
    row->Hide();
    DeleteChildLater(row.get());
  }
  mItems.clear();
  mIdIndex.clear();
  // Reset here, because UpdateScrollBar only hides a bar that is no longer wanted and leaves its
  // values as they were.
  if (mScrollBar) {
    mScrollBar->SetMin(0, true);
    mScrollBar->SetMax(0, true);
    mScrollBar->SetValue(0, false);
  }
  UpdateScrollBar();
  Invalidate();
}

bool cKVTileView::RemoveItem(sint32 row) {
  if (!RowInRange(row)) return false;
  // Only the removed row leaves the selection: a Select(row, false) would
  // clear every row in single-select mode, so removing any row dropped the
  // selected one. The change is notified all the same.
  if (IsSelectedRow(row)) mSelection.erase(std::find(mSelection.begin(), mSelection.end(), row));
  mItems[size_t(row)]->SetSelected(false);
  // The notice is posted, so when the parent handles it this number may already name the row that
  // moved up.
  Notify(kMsgTileViewSelect, row);
  // This reference keeps the row alive after the list gives it up, as its id is still read and its
  // window hidden below.
  cJQRefPtr<cKVTileViewItem> gone = mItems[size_t(row)];
  mItems.erase(mItems.begin() + row);
  if (gone->GetItemId() != 0) {
    auto it = mIdIndex.find(gone->GetItemId());
    // With an id used twice, the entry may name another row, and then it must stay.
    if (it != mIdIndex.end() && it->second == row) mIdIndex.erase(it);
  }
  // Out of the list at once; the window itself goes after the current message.
  gone->Hide();
  DeleteChildLater(gone.get());
  // The rows behind the gap move up by one, and the IDs, the selection and the id index have to
  // follow. After removing row 2, a selected row 5 becomes 4 and a selected row 1 stays.
  for (sint32 k = row; k < sint32(mItems.size()); ++k) mItems[size_t(k)]->SetID(uint32(k));
  for (sint32& s : mSelection)
    if (s > row) --s;
  for (auto& [id, index] : mIdIndex)
    if (index > row) --index;
  const sint32 count = sint32(mItems.size());
  // Keeps the last page full: with 11 rows and 4 shown the last top index is 7; after one is
  // removed it is 6.
  if (count > mnVisibleRows && mnTopIndex >= count - mnVisibleRows)
    --mnTopIndex;
  else if (count <= mnVisibleRows)
    mnTopIndex = 0;
  UpdateScrollBar();
  mbLayoutPending = true;
  Invalidate();
  return true;
}

bool cKVTileView::SetItemEnabled(sint32 row, bool enabled) {
  cKVTileViewItem* item = GetRow(row);
  if (!item) return false;
  item->SetEnabled(enabled);
  item->Invalidate();
  return true;
}

bool cKVTileView::SetItemTextColours(sint32 row, const sKVTileColours& colours) {
  cKVTileViewItem* item = GetRow(row);
  if (!item) return false;
  item->SetAllTextColours(colours);
  item->Invalidate();
  return true;
}

bool cKVTileView::GetItemId(sint32 row, uint32* out) {
  cKVTileViewItem* item = GetRow(row);
  if (!item) return false;
  if (out) *out = item->GetItemId();
  return true;
}

// Gives the row's place at this moment. A sort still pending may move it at the next drawing, so
// look the id up again instead of keeping the number.
bool cKVTileView::FindItemById(uint32 id, sint32* row) {
  auto it = mIdIndex.find(id);
  if (it == mIdIndex.end()) return false;
  if (row) *row = it->second;
  return true;
}

bool cKVTileView::GetCellText(sint32 row, sint32 column, cIJQString& out) {
  cKVTileViewItem* item = GetRow(row);
  return item && item->GetCellText(column, out);
}

bool cKVTileView::GetCellImage(sint32 row, sint32 column, cIJQDrawSurface** out) {
  cKVTileViewItem* item = GetRow(row);
  return item && item->GetCellImage(column, out);
}

bool cKVTileView::GetCellData(sint32 row, sint32 column, uint32* out) {
  cKVTileViewItem* item = GetRow(row);
  return item && item->GetCellData(column, out);
}

bool cKVTileView::SetCellText(sint32 row, sint32 column, const cIJQString& text) {
  cKVTileViewItem* item = GetRow(row);
  if (!item || !item->SetCellText(column, text)) return false;
  // The text may be a sort key, so the row can move at the next drawing.
  mbSortPending = true;
  item->Invalidate();
  return true;
}

bool cKVTileView::SetCellImage(sint32 row, sint32 column, cIJQDrawSurface* image) {
  cKVTileViewItem* item = GetRow(row);
  if (!item || !item->SetCellImage(column, image)) return false;
  // Sort keys use text and data only, so a new image needs a redraw but no sort.
  item->Invalidate();
  return true;
}

bool cKVTileView::SetCellData(sint32 row, sint32 column, uint32 data) {
  cKVTileViewItem* item = GetRow(row);
  if (!item || !item->SetCellData(column, data)) return false;
  // Nothing is invalidated here: the new order shows at the next drawing that something else
  // brings about.
  mbSortPending = true;
  return true;
}

void cKVTileView::SetMultiSelect(bool multi, bool plainClickReplaces) {
  mbMultiSelect = multi;
  mbPlainClickReplaces = plainClickReplaces;
}

bool cKVTileView::IsSelectedRow(sint32 row) const {
  return std::find(mSelection.begin(), mSelection.end(), row) != mSelection.end();
}

void cKVTileView::PlayClick() {
  cIKVAudioService* audio = JQGetAudioService();
  if (!audio) return;
  // The sound's id is the 24-bit hash of its name with the top byte set to 0xFF.
  const uint32 id = HashStringCRC24("ui_secondary_button", false) | 0xFF000000u;
  audio->Post(kSoundRequestPlay, id, 0, 0, 0);
}

bool cKVTileView::Notify(uint32 code, sint32 value) {
  // Posted, so the parent acts after the calling method has finished its changes. The cast through
  // sint64 keeps the sign of -1, the value for no row.
  return PostMessageTo(mpParent, kWinMsgCommand, code, GetID(), JQValueWord(sint64(value)));
}

bool cKVTileView::Select(sint32 row, bool select, bool notify, bool sound) {
  // Compared before anything changes, so the click sounds only when the row's state will differ.
  if (sound && IsSelectedRow(row) != select) PlayClick();
  // From here on -1 stands for any row outside the list: the whole selection is cleared and the
  // parent, if notified, gets -1.
  if (!RowInRange(row)) row = -1;
  if (!mbMultiSelect && select) {
    const sint32 current = GetSelected();
    if (cKVTileViewItem* item = GetRow(current)) item->SetSelected(false);
  }
  if (row != -1) {
    if (!mbMultiSelect) {
      DeselectAll();
      if (select) mSelection.insert(mSelection.begin(), row);
    } else if (IsSelectedRow(row)) {
      // A row selected again is moved to the front, so the list runs from the latest choice to the
      // oldest.
      mSelection.erase(std::find(mSelection.begin(), mSelection.end(), row));
      if (select) mSelection.insert(mSelection.begin(), row);
    } else if (select) {
      mSelection.insert(mSelection.begin(), row);
      // Over the limit the oldest choice gives way. With a limit of 2 and rows 5, 3 selected,
      // choosing 7 gives 7, 5, 3; row 3 is then unmarked and dropped.
      if (uint32(mSelection.size()) > mnMaxSelections) {
        if (cKVTileViewItem* item = GetRow(mSelection.back())) item->SetSelected(false);
        mSelection.pop_back();
      }
    }
    if (select) {
      // Scrolls just far enough to show the row: with 5 rows shown from the top, row 7 gives 7 - 5
      // + 1 = 3, so rows 3 to 7 are visible.
      if (row < mnTopIndex)
        ScrollTo(row);
      else if (row >= mnTopIndex + mnVisibleRows)
        ScrollTo(row - mnVisibleRows + 1);
    }
    // Comes last, because DeselectAll above may have cleared this same row's flag.
    mItems[size_t(row)]->SetSelected(select);
  } else {
    DeselectAll();
  }
  if (notify) Notify(kMsgTileViewSelect, row);
  Invalidate();
  return true;
}

void cKVTileView::DeselectAll() {
  // The flags are cleared first, since the list is what tells which rows carry them.
  for (sint32 row : mSelection)
    if (cKVTileViewItem* item = GetRow(row)) item->SetSelected(false);
  mSelection.clear();
}

void cKVTileView::GetSelection(std::vector<sint32>* out) {
  if (out) *out = mSelection;
}

void cKVTileView::SetSelectedRowColour(uint32 colour, bool use) {
  mSelectedColour.used = use;
  if (use) mSelectedColour.colour = colour;
}
void cKVTileView::SetHighlightedRowColour(uint32 colour, bool use) {
  mHighlightedColour.used = use;
  if (use) mHighlightedColour.colour = colour;
}
void cKVTileView::SetNormalRowColour(uint32 colour, bool use) {
  mNormalColour.used = use;
  if (use) mNormalColour.colour = colour;
}
void cKVTileView::SetDisabledRowColour(uint32 colour, bool use) {
  mDisabledColour.used = use;
  if (use) mDisabledColour.colour = colour;
}

// ---- Scrolling ------------------------------------------------------------------------------

void cKVTileView::SetScrollBar(bool whenNeeded, bool always, cIJQDrawSurface* arrows, cIJQDrawSurface* container,
                               cIJQDrawSurface* thumb, sint32 gap) {
  mbScrollBarWhenNeeded = whenNeeded;
  mbScrollBarAlways = always;
  mArrowsImage = arrows;
  mContainerImage = container;
  mThumbImage = thumb;
  if (mScrollBar) {
    // The old bar and gap are taken off before the images and the gap change, and the new ones
    // added after, because new images can change the bar's width. With 320, a bar of 16 and a gap
    // of 2, the control goes to 302; a bar of 20 with a gap of 4 then makes it 326.
    SetWidth(GetWidth() - ScrollBarWidth() - mnScrollBarGap);
    mnScrollBarGap = gap;
    mScrollBar->SetArrowsImage(arrows);
    mScrollBar->SetContainerImage(container);
    mScrollBar->SetThumbImage(thumb);
    SetWidth(GetWidth() + ScrollBarWidth() + mnScrollBarGap);
  } else {
    mnScrollBarGap = gap;
  }
  UpdateScrollBar();
}

void cKVTileView::PlaceScrollBar() {
  if (!mScrollBar) return;
  cIJQWin* bar = mScrollBar->GetWindow();
  bar->SetHeight(mnRowHeight * mnVisibleRows + 2 * mnVPadding);
  // Against the right edge: a bar of 16 in a control of 320 stands at x 304.
  bar->MoveTo(GetWidth() - bar->GetWidth(), 0);
}

void cKVTileView::UpdateScrollBar() {
  const sint32 count = sint32(mItems.size());
  const bool wanted = (count > mnVisibleRows && mbScrollBarWhenNeeded) || mbScrollBarAlways;
  if (!wanted) {
    // The bar is only hidden. It and the extra width stay, so the rows need no new size when it is
    // wanted again.
    if (mScrollBar) mScrollBar->GetWindow()->Hide();
    return;
  }
  if (!mScrollBar) {
    cIJQCOM* com = JQCOMInstance();
    cJQRefPtr<cIJQWinScrollbar2> bar;
    // Without a bar the list still works, and the next update tries to create it again.
    if (!com || !com->CreateObject(kJQWinScrollbar2ClassID, kIIDJQWinScrollbar2, bar.AsOutVoid()) || !bar) return;
    cIJQWin* window = bar->GetWindow();
    window->SetFlag(kRowWindowFlag, true);
    bar->SetVertical(true);
    window->SetID(kTileViewScrollBarId);
    if (mArrowsImage) bar->SetArrowsImage(mArrowsImage.get());
    if (mContainerImage) bar->SetContainerImage(mContainerImage.get());
    if (mThumbImage) bar->SetThumbImage(mThumbImage.get());
    window->SetHeight(mnRowHeight * mnVisibleRows + 2 * mnVPadding);
    if (!AddChild(window)) return;
    // The created bar keeps the width its images give it; size it again so
    // that the widening below uses that width.
    window->SetHeight(mnRowHeight * mnVisibleRows + 2 * mnVPadding);
    // Set only once the bar is a child window. The width sums elsewhere rely on this: a bar in
    // mScrollBar means the control has been widened for it.
    mScrollBar = bar;
    SetWidth(GetWidth() + window->GetWidth() + mnScrollBarGap);
    window->MoveTo(GetWidth() - window->GetWidth(), 0);
  }
  mScrollBar->GetWindow()->Show();
  // The limits go in before the position, so the position is set against the current row count.
  mScrollBar->SetMin(0, true);
  mScrollBar->SetMax(count, true);
  mScrollBar->SetVisibleRange(mnVisibleRows, true);
  if (mScrollBar) mScrollBar->SetValue(mnTopIndex, false);
}

// Takes the index as it comes; keeping it between 0 and the last full page is up to the callers.
void cKVTileView::ScrollTo(sint32 index) {
  SetTopIndex(index);
  if (mScrollBar) mScrollBar->SetValue(index, false);
  Invalidate();
}

bool cKVTileView::ScrollUp() {
  if (mnTopIndex <= 0) return false;
  ScrollTo(mnTopIndex - 1);
  return true;
}

bool cKVTileView::ScrollDown() {
  if (!CanScrollDown()) return false;
  ScrollTo(mnTopIndex + 1);
  return true;
}

bool cKVTileView::CanScrollUp() { return mnTopIndex > 0; }

bool cKVTileView::CanScrollDown() {
  const sint32 count = sint32(mItems.size());
  // The last top index is the one that still fills the page: 6 for 10 rows with 4 shown.
  return count > mnVisibleRows && mnTopIndex < count - mnVisibleRows;
}

bool cKVTileView::ScrollToItem(sint32 row) {
  const sint32 count = sint32(mItems.size());
  // A row outside the list (a negative one too) moves nothing: taken as a
  // first row it would scroll the list above its top and show no row.
  if (count <= mnVisibleRows || row < 0 || row >= count) return false;
  // The row goes to the top when a full page starts there; nearer the end it is brought in at the
  // bottom. With 10 rows, 4 shown from the top, row 6 makes the top 6 and row 8 makes it 8 - 4 + 1
  // = 5. A row of the last page that is already visible moves nothing.
  if (row + mnVisibleRows <= count)
    ScrollTo(row);
  else if (row >= mnTopIndex + mnVisibleRows)
    ScrollTo(row - mnVisibleRows + 1);
  return true;
}

void cKVTileView::SetTopIndex(sint32 index) {
  // The notice carries the index being left, not the new one.
  if (index != mnTopIndex) Notify(kMsgTileViewTopChanged, mnTopIndex);
  mnTopIndex = index;
  mbLayoutPending = true;
}

// ---- Sorting --------------------------------------------------------------------------------

void cKVTileView::AddSortKey(sint32 column, bool ascending, tKVTileCompare compare) {
  // Keys are asked in the order they were added, so the first one weighs most.
  mSortKeys.push_back({column, ascending, compare});
  mbSortPending = true;
}

void cKVTileView::Sort() {
  mbSortPending = false;
  if (mSortKeys.empty() || mItems.empty()) return;
  // The numbers in it are about to become wrong. It is filled again below from the rows' own
  // flags, so afterwards it runs in row order and no longer by latest choice.
  mSelection.clear();
  // The keys' values are copied out of the rows first, into one flat table
  // (row by row, key by key), so that comparing reads that table instead of
  // following each row to its cells.
  const size_t keys = mSortKeys.size();
  struct sValue {
    std::string text;
    uint32 data = 0;
    bool present = false;
  };
  std::vector<sValue> values(mItems.size() * keys);
  for (size_t r = 0; r < mItems.size(); ++r) {
    for (size_t k = 0; k < keys; ++k) {
      const cKVTileViewItem::sCell* cell = mItems[r]->GetCell(mSortKeys[k].column);
      // With 2 keys, row 2 and key 1 are found at 2 * 2 + 1 = 5.
      sValue& v = values[r * keys + k];
      if (!cell) continue;
      v.data = cell->data;
      // A compare function works on the cell's data, so the cell counts even when its text is
      // empty.
      if (mSortKeys[k].compare) {
        v.present = true;
      } else if (!cell->fullText.IsEmpty()) {
        // An empty text never decides.
        v.present = true;
        v.text.assign(cell->fullText.Data(), cell->fullText.Length());
      }
    }
  }
  struct sEntry {
    uint32 index;
    uint32 id;
  };
  std::vector<sEntry> order(mItems.size());
  for (size_t r = 0; r < mItems.size(); ++r) order[r] = {uint32(r), mItems[r]->GetItemId()};
  // A key decides when both rows have its value (a cell, and for a text key a
  // text that is not empty): the first deciding key orders the pair. Keys
  // that skip make no strict weak order; the stable sort stays inside the
  // list for any comparison that answers a pair the same way each time, and
  // ties keep their order.
  auto before = [&](const sEntry& a, const sEntry& b) {
    const sValue* va = &values[size_t(a.index) * keys];
    const sValue* vb = &values[size_t(b.index) * keys];
    for (size_t k = 0; k < keys; ++k) {
      if (!va[k].present || !vb[k].present) continue;
      const sSortKey& key = mSortKeys[k];
      if (key.compare) {
        // The function is told the direction and has to apply it itself; unlike the text result
        // below, its answer is not turned round here.
        const sint8 r = key.compare(va[k].data, vb[k].data, a.id, b.id, key.ascending);
        if (r != 0) return r < 0;
        continue;
      }
      const int c = CompareNoCase(va[k].text.c_str(), vb[k].text.c_str());
      // "apple" against "Bread" gives a negative c: ascending puts apple first, descending answers
      // false here and true for the swapped pair.
      if (c != 0) return (c < 0) == key.ascending;
    }
    return false;
  };
  std::stable_sort(order.begin(), order.end(), before);
  std::vector<cJQRefPtr<cKVTileViewItem>> sorted;
  sorted.reserve(mItems.size());
  std::vector<sint32> newIndex(mItems.size());
  for (size_t k = 0; k < order.size(); ++k) {
    // Moving empties the entries of mItems, so nothing may read the list until the swap below.
    sorted.push_back(std::move(mItems[order[k].index]));
    // Maps old index to new: an order of 2, 0, 1 gives newIndex 1, 2, 0.
    newIndex[order[k].index] = sint32(k);
  }
  mItems.swap(sorted);
  size_t withId = 0;
  for (sint32 k = 0; k < sint32(mItems.size()); ++k) {
    cKVTileViewItem* row = mItems[size_t(k)].get();
    row->SetID(uint32(k));
    if (row->IsSelected()) mSelection.push_back(k);
    if (row->GetItemId() != 0) ++withId;
  }
  // The id index holds each row with an id by its new index. When every
  // entry names a row of its own id and there are as many entries as rows
  // with ids (the ids are unique), the entries only move to the new indexes;
  // otherwise the index is emptied and filled again from the rows in order.
  bool moved = withId == mIdIndex.size();
  for (auto it = mIdIndex.begin(); moved && it != mIdIndex.end(); ++it) {
    if (it->second < 0 || it->second >= sint32(newIndex.size())) {
      moved = false;
      break;
    }
    // The entry is changed before its id is checked. Stopping halfway leaves old and new indexes
    // mixed, which does no harm because the index is then emptied and refilled.
    it->second = newIndex[size_t(it->second)];
    moved = mItems[size_t(it->second)]->GetItemId() == it->first;
  }
  if (!moved) {
    mIdIndex.clear();
    for (sint32 k = 0; k < sint32(mItems.size()); ++k)
      if (const uint32 id = mItems[size_t(k)]->GetItemId(); id != 0) mIdIndex[id] = k;
  }
  mbLayoutPending = true;
}

// ---- Window ---------------------------------------------------------------------------------

bool cKVTileView::ProcessMessage(cJQWinMessage* message) {
  if (!message) return false;
  if (message->type == kScrollbar2MsgChanged) {
    if (uint32(message->p2) == kTileViewScrollBarId && mScrollBar) {
      sint32 value = 0;
      // The position is read from the bar, not taken from the message.
      mScrollBar->GetValue(&value);
      ScrollTo(value);
    }
    return true;
  }
  if (message->type == kMsgTileItemNotify) {
    uint32 forward = 0;
    switch (uint32(message->p1)) {
      case kTileItemLeftPress: forward = kMsgTileViewItemLeftPress; break;
      case kTileItemRightPress: forward = kMsgTileViewItemRightPress; break;
      case kTileItemOtherPress: forward = kMsgTileViewItemOtherPress; break;
      default: return true;
    }
    if (IsBehindModalWindow(this)) return true;
    // The row's ID at the time of the press. The list may have become shorter since, and Select
    // treats a number outside it as no row.
    const sint32 row = sint32(uint32(message->p2));
    const uint32 modifiers = uint32(message->p3);
    bool select = true;
    if (mbMultiSelect) {
      // With Shift or Ctrl, or where plain clicks do not replace, the press toggles the row;
      // otherwise the rest is cleared first. In single-select mode `select` stays true, so
      // pressing the selected row keeps it selected.
      if ((modifiers & (kWinModShift | kWinModCtrl)) || !mbPlainClickReplaces)
        select = !IsSelectedRow(row);
      else
        DeselectAll();
    }
    Select(row, select, true, true);
    // Posted after the selection notice from Select, so the parent learns of the new selection
    // before the press.
    Notify(forward, row);
    return true;
  }
  return cJQWin::ProcessMessage(message);
}

bool cKVTileView::OnKeyDown(JQValueWord key, JQValueWord flags) {
  const bool modified = (uint32(flags) & (kWinModShift | kWinModCtrl)) != 0;
  // True when a move leaves just the target row selected. Otherwise Up and Down add to the
  // selection, Page Up and Page Down do nothing, and Home and End only scroll.
  const bool replacing = !mbMultiSelect || (!modified && mbPlainClickReplaces);
  const sint32 current = GetSelected();
  const sint32 count = sint32(mItems.size());
  switch (uint32(key)) {
    case kKeyUp:
      if (current > 0) {
        if (replacing) DeselectAll();
        Select(current - 1, true, true, true);
      }
      return true;
    case kKeyDown:
      // Compared as unsigned, so a current row of -1 becomes the largest number and fails the
      // test, in an empty list as well.
      if (uint32(current) < uint32(count - 1)) {
        if (replacing) DeselectAll();
        Select(current + 1, true, true, true);
      }
      return true;
    case kKeyPageUp:
      if (count > 0 && replacing) {
        // Worked out from the current row before the selection is cleared, and held at the first
        // row: 2 with 5 rows shown gives 0.
        const sint32 target = std::max(current - mnVisibleRows, 0);
        DeselectAll();
        Select(target, true, true, true);
      }
      return true;
    case kKeyPageDown:
      if (count > 0 && replacing) {
        // Held at the last row: from 8 in a list of 10, with 5 shown, the target is 9 and not 13.
        const sint32 target = std::min(current + mnVisibleRows, count - 1);
        DeselectAll();
        Select(target, true, true, true);
      }
      return true;
    case kKeyHome:
      if (count > 0) {
        if (replacing) {
          DeselectAll();
          Select(0, true, true, true);
        } else {
          ScrollToItem(0);
        }
      }
      return true;
    case kKeyEnd:
      if (count > 0) {
        if (replacing) {
          DeselectAll();
          Select(count - 1, true, true, true);
        } else {
          ScrollToItem(count - 1);
        }
      }
      return true;
    default:
      // Keys the list has no use for go to its owner, and still count as handled here.
      SendMessageTo(mpOwner, kWinMsgKeyDown, key, flags, 0);
      return true;
  }
}

bool cKVTileView::OnMouseWheel(sint32, sint32, uint32, sint32 delta) {
  // One row for each wheel message, however large the delta: -240 moves down by a single row.
  if (delta < 0)
    ScrollDown();
  else
    ScrollUp();
  return true;
}

bool cKVTileView::Destroy() {
  if (IsCreated()) {
    // Dropped before the base class destroys the window. From then on the scroll bar helpers find
    // no bar and leave it alone.
    mScrollBar.Clear();
    mArrowsImage.Clear();
    mContainerImage.Clear();
    mThumbImage.Clear();
    mBackgroundImage.Clear();
  }
  return cJQWin::Destroy();
}

void cKVTileView::SetArea(sint32 left, sint32 top, sint32 right, sint32 bottom) {
  cJQWin::SetArea(left, top, right, bottom);
  // The bar hangs on the right edge, so it must be placed again after the width has changed.
  PlaceScrollBar();
}

void cKVTileView::PlaceRows() {
  // Counts only the rows shown, so the top row stands at 0: with top index 3, 4 rows shown and a
  // height of 20, rows 3 to 6 get 0, 20, 40 and 60.
  sint32 y = 0;
  for (sint32 k = 0; k < sint32(mItems.size()); ++k) {
    cKVTileViewItem* row = mItems[size_t(k)].get();
    if (k >= mnTopIndex && k < mnTopIndex + mnVisibleRows) {
      row->MoveTo(0, y);
      row->Show();
      y += mnRowHeight;
    } else {
      row->Hide();
    }
  }
}

bool cKVTileView::Draw() {
  // Sort marks the layout as pending, so it has to run before that test. Both come before the
  // early returns below, because a control without a background must place its rows too.
  if (mbSortPending) Sort();
  if (mbLayoutPending) {
    PlaceRows();
    mbLayoutPending = false;
  }
  if (mbNoBackground) return true;
  cIJQPaintContext* pc = GetDrawContext();
  if (!pc) return true;
  const cJQDrawRect rect{0, 0, GetWidth(), GetHeight()};
  if (mBackgroundImage) {
    // With a held image neither the image nor the fill colour is painted.
    if (!mbBackgroundImageHeld) {
      cIJQDrawSurface* image = mBackgroundImage.get();
      pc->PushAttributes();
      pc->SetColor(0xFFFFFFFF);
      // The whole image is stretched over the whole control, including the strip under the scroll
      // bar.
      pc->DrawImage(image, {0, 0, image->GetWidth(), image->GetHeight()}, rect);
      pc->PopAttributes();
    }
    return true;
  }
  pc->PushAttributes();
  pc->SetColor(GetFillColorOpaque());
  pc->FillRect(rect);
  pc->PopAttributes();
  return true;
}

cIJQUnknown* KVNewTileView() {
  cKVTileView* view = new (std::nothrow) cKVTileView();
  // Null when memory runs out. The object is handed out by its window interface; QueryInterface
  // leads from there to the tile view's own.
  return view ? static_cast<cIJQWin*>(view) : nullptr;
}
