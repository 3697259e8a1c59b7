/*
 * Lays out a list of folders as tabs in one or more overlapping rows, each row being a child
 * window. Changes to the folders, font or image mostly just set mbLayoutNeeded; Layout later
 * rebuilds the rows from mFolders when the control is created, drawn or asked to select. The row
 * at index 0 is the front one, shown lowest, and holds the current selection. A click first
 * selects a tab in its row, then travels to the control, which clears the other rows, brings that
 * row to the front and notifies the owner.
 */
#include "ui/controls/JQWinFolders.h"

#include <algorithm>
#include <new>

#include "draw2d/JQPaintContextIf.h"
#include "draw2d/device/JQDrawSurfaceIf.h"
#include "fonts/JQFontIf.h"
#include "ui/controls/JQWinTextEntryUtil.h"

namespace {

// Replaces a counted reference in a slot; passing null just releases it. The new object gains its
// reference before the old one loses its own, so an object kept alive only through the old one
// survives the swap.
template <class T>
void Hold(T*& slot, T* object) {
  if (object == slot) return;
  if (object) object->AddRef();
  if (slot) slot->Release();
  slot = object;
}

sint32 TextWidthIn(cIJQFont* font, const cIJQString& text) {
  if (!font) return 0;
  // The scope has to outlive the measuring call, so that the font reads the text as UTF-8
  // throughout.
  nJQTextEntry::cUTF8Scope scope(font);
  return nJQTextEntry::Measure(font, text.Data(), text.Length());
}

// The control manager's font of the id (0: the default font), or null.
cIJQFont* ManagerFont(uint32 id) {
  cIJQWinCtrlMgr* controls = JQGetWinCtrlMgr();
  return controls ? controls->GetFont(id ? id : kDefaultFontID) : nullptr;
}

}  // namespace

// -- The row.

cJQWinFolderRow::~cJQWinFolderRow() {
  Hold<cIJQDrawSurface>(mpImage, nullptr);
  Hold<cIJQFont>(mpFont, nullptr);
}

bool cJQWinFolderRow::QueryInterface(uint32 iid, void** out) {
  if (!out) return false;
  if (iid == kIIDJQWinFolderRow) {
    *out = static_cast<cIJQWinFolderRow*>(this);
    AddRef();
    return true;
  }
  return cJQWin::QueryInterface(iid, out);
}

// The image holds two tab pictures side by side, the normal one on the left and the selected one
// on the right. An image of 64 by 20 gives a half width of 32 and a row height of 20. Without an
// image both are 0.
void cJQWinFolderRow::SetTabImage(cIJQDrawSurface* image) {
  Hold(mpImage, image);
  mnHalfWidth = image ? image->GetWidth() / 2 : 0;
  mnRowHeight = image ? image->GetHeight() : 0;
}

void cJQWinFolderRow::SetFont(cIJQFont* font) { Hold(mpFont, font); }

// Room for the text, a cap at either end and 10 spare pixels: a text of 40 with caps of 8 needs
// 66. Layout uses the same formula to plan the rows, so the two must change together.
sint32 cJQWinFolderRow::TabWidth(const cIJQString& text) {
  return TextWidthIn(mpFont, text) + 2 * JQFolderCapWidth(mnHalfWidth) + 10;
}

bool cJQWinFolderRow::CanFit(const cIJQString& text) {
  const sint32 width = TabWidth(text);
  if (mTabs.empty() && width > GetWidth()) return true;
  return UsedWidth() + width <= GetWidth();
}

// Appends the tab right after the used width, or refuses and leaves the row unchanged. An exact
// fit is accepted: with 60 of 100 pixels used, a tab of 40 still goes in.
bool cJQWinFolderRow::AddTab(const cIJQString& text, uint32 value) {
  if (!mpFont) return false;
  const sint32 width = TabWidth(text);
  const sint32 used = UsedWidth();
  if (used + width > GetWidth()) return false;
  sJQFolder tab;
  tab.text.Assign(text);
  tab.startX = used;
  tab.endX = used + width;
  tab.height = mnRowHeight;
  tab.value = value;
  mTabs.push_back(std::move(tab));
  return true;
}

// Hands out the spare width one pixel at a time, starting at the first tab and going round, and
// shifts the later tabs along so that no gap opens. In a row of 100, tabs at 0-40 and 40-90 share
// 10 spare pixels and end up at 0-45 and 45-100.
void cJQWinFolderRow::Justify() {
  // A row without tabs has nothing to stretch.
  if (mTabs.empty()) return;
  size_t next = 0;
  while (UsedWidth() < GetWidth()) {
    mTabs[next].endX += 1;
    for (size_t i = next + 1; i < mTabs.size(); ++i) {
      mTabs[i].startX += 1;
      mTabs[i].endX += 1;
    }
    next = (next + 1) % mTabs.size();
  }
}

// Returns false when nothing is selected; a null out merely tests for a selection.
bool cJQWinFolderRow::GetSelectedText(cIJQString* out) {
  if (mnSelected < 0 || size_t(mnSelected) >= mTabs.size()) return false;
  if (out) out->Assign(mTabs[size_t(mnSelected)].text);
  return true;
}

bool cJQWinFolderRow::GetSelectedValue(uint32* out) {
  if (mnSelected < 0 || size_t(mnSelected) >= mTabs.size()) return false;
  if (out) *out = mTabs[size_t(mnSelected)].value;
  return true;
}

// The first match wins among duplicates. Without a match the earlier selection stays, so
// SelectWith clears it itself.
bool cJQWinFolderRow::SelectByValue(uint32 value) {
  for (size_t i = 0; i < mTabs.size(); ++i) {
    if (mTabs[i].value != value) continue;
    mnSelected = sint32(i);
    return true;
  }
  return false;
}

bool cJQWinFolderRow::SelectByText(const cIJQString& text) {
  for (size_t i = 0; i < mTabs.size(); ++i) {
    if (!mTabs[i].text.Equals(text, true)) continue;
    mnSelected = sint32(i);
    return true;
  }
  return false;
}

bool cJQWinFolderRow::Create() {
  const bool ok = cJQWin::Create();
  // A font or image set beforehand, as MakeRow does, is kept; the manager's defaults fill in what
  // is missing.
  if (!mpFont) SetFont(ManagerFont(kDefaultFontID));
  if (!mpImage) {
    if (cIJQWinCtrlMgr* controls = JQGetWinCtrlMgr()) SetTabImage(controls->GetImage(kFolderTabImage));
  }
  return ok;
}

bool cJQWinFolderRow::Destroy() {
  Hold<cIJQDrawSurface>(mpImage, nullptr);
  Hold<cIJQFont>(mpFont, nullptr);
  return cJQWin::Destroy();
}

// Draws the tab picture in three slices, with fixed caps and a stretched middle, then the text on
// top. With a half width of 32 and caps of 8, a tab at 10-80 gets its caps at 10-18 and 72-80, and
// source columns 8-24 fill the space between.
void cJQWinFolderRow::DrawTab(const sJQFolder& tab, bool selected, bool first, bool last) {
  cIJQPaintContext* pc = GetDrawContext();
  sint32 left = tab.startX, right = tab.endX;
  if (selected) {
    // A selected tab grows over its neighbours by 2 pixels a side, but not past the first or last
    // tab's outer edge, where the row ends.
    if (!first) left -= 2;
    if (!last) right += 2;
  }
  const sint32 c = JQFolderCapWidth(mnHalfWidth);
  if (pc && mpImage && mnHalfWidth > 0) {
    const sint32 sx = selected ? mnHalfWidth : 0;
    const sint32 h = mnRowHeight;
    // Limiting the cap to half the picture keeps the two source slices from overlapping; the
    // clamps on the next line keep a very narrow tab from getting a reversed middle.
    const sint32 cap = std::min(c, mnHalfWidth / 2);
    const sint32 innerLeft = std::min(left + cap, right), innerRight = std::max(innerLeft, right - cap);
    pc->PushAttributes();
    pc->SetColor(0xFFFFFFFF);
    pc->DrawImage(mpImage, {sx, 0, sx + cap, h},
                  {left, 0, innerLeft, h});
    if (innerRight > innerLeft && mnHalfWidth > 2 * cap)
      pc->DrawImage(mpImage, {sx + cap, 0, sx + mnHalfWidth - cap, h},
                    {innerLeft, 0, innerRight, h});
    pc->DrawImage(mpImage, {sx + mnHalfWidth - cap, 0, sx + mnHalfWidth, h},
                  {innerRight, 0, right, h});
    pc->PopAttributes();
  }
  cIJQDrawSurface* surface = GetTargetSurface();
  if (mpFont && surface && tab.text.Length() > 0) {
    // The text goes straight to the surface and not through the paint context, so pending images
    // must be drawn first or they could cover it.
    if (pc) pc->Flush();
    nJQTextEntry::cUTF8Scope scope(mpFont);
    const sint32 y = (tab.height - mpFont->GetLineHeight(0, 0)) / 2;
    const cJQDrawRect clip{std::max(0, left), 0, right, GetHeight()};
    mpFont->DrawText(surface, left + c, y, tab.text.Data(), sint32(tab.text.Length()), kJQWinFontOwnColor,
                     kJQWinFontOwnColor, &clip, nullptr);
  }
}

// The selected tab comes last because its widened sides overlap the neighbours.
bool cJQWinFolderRow::Draw() {
  const size_t n = mTabs.size();
  for (size_t i = 0; i < n; ++i)
    if (sint32(i) != mnSelected) DrawTab(mTabs[i], false, i == 0, i + 1 == n);
  if (mnSelected >= 0 && size_t(mnSelected) < n)
    DrawTab(mTabs[size_t(mnSelected)], true, mnSelected == 0, size_t(mnSelected) + 1 == n);
  return true;
}

// Selects the tab under the click and passes the click to the parent even when no tab was hit. The
// selection must be set first, since the folders control relies on it when it handles the message.
bool cJQWinFolderRow::OnMouseDownL(sint32 x, sint32 y, uint32 modifiers) {
  for (size_t i = 0; i < mTabs.size(); ++i) {
    // Both ends count as inside, so a shared border goes to the earlier tab: with tabs at 0-45 and
    // 45-100, x = 45 picks the first.
    if (x < mTabs[i].startX || x > mTabs[i].endX) continue;
    mnSelected = sint32(i);
    break;
  }
  if (!mpParent) return false;
  const sint32 px = x + GetLeft(), py = y + GetTop();
  // Positions travel as 16-bit words, with negative ones in two's complement, and the modifiers
  // sit in the upper half of their word.
  cJQWinMessage m(kWinMsgMouseDownL, JQValueWord(uint16(sint16(px))), JQValueWord(uint16(sint16(py))),
                  JQValueWord(modifiers & 0xFFFF) << 16);
  return mpParent->ProcessMessage(&m);
}

// -- The folders control.

cJQWinFolders::cJQWinFolders() { cJQWin::SetArea(16, 16, 32, 32); }

cJQWinFolders::~cJQWinFolders() {
  // The rows go first, while the base window can still detach its children.
  RemoveRows();
  Hold<cIJQDrawSurface>(mpImage, nullptr);
  Hold<cIJQFont>(mpFont, nullptr);
}

bool cJQWinFolders::QueryInterface(uint32 iid, void** out) {
  if (!out) return false;
  if (iid == kIIDJQWinFolders) {
    *out = static_cast<cIJQWinFolders*>(this);
    AddRef();
    return true;
  }
  return cJQWin::QueryInterface(iid, out);
}

void cJQWinFolders::AddFolder(const cIJQString& text, uint32 value) {
  sJQFolder folder;
  folder.text.Assign(text);
  folder.value = value;
  mFolders.push_back(std::move(folder));
  mbLayoutNeeded = true;
}

// An index at or past the end appends.
void cJQWinFolders::InsertFolder(uint32 index, const cIJQString& text, uint32 value) {
  sJQFolder folder;
  folder.text.Assign(text);
  folder.value = value;
  if (index >= mFolders.size())
    mFolders.push_back(std::move(folder));
  else
    mFolders.insert(mFolders.begin() + index, std::move(folder));
  mbLayoutNeeded = true;
}

void cJQWinFolders::RemoveFolders(uint32 first, uint32 count) {
  if (first < mFolders.size()) {
    // The end is cut to the list: with 5 folders, first 3 and count 10 remove folders 3 and 4.
    const size_t last = std::min<size_t>(mFolders.size(), size_t(first) + count);
    mFolders.erase(mFolders.begin() + first, mFolders.begin() + sint32(last));
    DeselectRows();
  }
  mbLayoutNeeded = true;
}

void cJQWinFolders::ClearFolders() {
  mFolders.clear();
  DeselectRows();
  mbLayoutNeeded = true;
}

void cJQWinFolders::DeselectRows() {
  // Until the next layout the rows still hold the old tabs: a selected one
  // may name a folder that is gone. The new rows start without a selection.
  for (cJQWinFolderRow* row : mRows) row->Deselect();
}

// Asking the front row is enough, because both clicks and SelectWith move the selected row there.
bool cJQWinFolders::GetSelectedText(cIJQString* out) {
  return !mRows.empty() && mRows.front()->GetSelectedText(out);
}

bool cJQWinFolders::GetSelectedValue(uint32* out) {
  return !mRows.empty() && mRows.front()->GetSelectedValue(out);
}

void cJQWinFolders::SetFont(cIJQFont* font) {
  Hold(mpFont, font);
  mbLayoutNeeded = true;
  Invalidate();
}

bool cJQWinFolders::GetFontID(uint32* out) {
  if (out) *out = mnFontID;
  return mnFontID != 0;
}

// Before creation, and with no font set, just the id is stored; Create then fetches the font for
// it.
void cJQWinFolders::SetFontID(uint32 id) {
  mnFontID = id;
  if (IsCreated() || mpFont) SetFont(ManagerFont(id));
}

void cJQWinFolders::SetTabImage(cIJQDrawSurface* image) {
  Hold(mpImage, image);
  mnHalfWidth = image ? image->GetWidth() / 2 : 0;
  mnRowHeight = image ? image->GetHeight() : 0;
  mbLayoutNeeded = true;
  Invalidate();
}

bool cJQWinFolders::GetFolderCount(uint32* out) {
  if (out) *out = uint32(mFolders.size());
  return true;
}

bool cJQWinFolders::GetFolder(uint32 index, cIJQString* text, uint32* value) {
  if (index >= mFolders.size()) return false;
  if (text) text->Assign(mFolders[index].text);
  if (value) *value = mFolders[index].value;
  return true;
}

bool cJQWinFolders::GetFolderText(uint32 index, cIJQString* text) { return GetFolder(index, text, nullptr); }

cJQWinFolderRow* cJQWinFolders::MakeRow(bool sortable) {
  cJQWinFolderRow* row = new (std::nothrow) cJQWinFolderRow();
  if (!row) return nullptr;
  // This reference belongs to mRows and is given back in RemoveRows.
  row->AddRef();
  row->SetFont(mpFont);
  row->SetTabImage(mpImage);
  row->cJQWin::SetArea(0, 0, GetWidth(), mnRowHeight);
  AddChild(row);
  row->SetFlag(winflag_sortable, sortable);
  mRows.push_back(row);
  return row;
}

// The list is emptied before the rows are detached, so code that runs during RemoveChild doesn't
// meet a row that is on its way out.
void cJQWinFolders::RemoveRows() {
  std::vector<cJQWinFolderRow*> rows = std::move(mRows);
  mRows.clear();
  for (cJQWinFolderRow* row : rows) {
    RemoveChild(row);
    row->Release();
  }
  mnRowCount = 0;
}

// Rebuilds the rows from the folder list: measure the tabs, estimate the row count, deal the tabs
// out, then stretch each row to full width. A false return leaves mbLayoutNeeded set, so the next
// draw or selection tries again.
bool cJQWinFolders::Layout() {
  if (!mbLayoutNeeded) return true;
  if (!IsCreated() || !mpFont) return false;
  RemoveRows();
  const sint32 width = GetWidth();
  const sint32 cap = JQFolderCapWidth(mnHalfWidth);
  sint32 widest = 0, sum = 0;
  for (const sJQFolder& folder : mFolders) {
    const sint32 w = TextWidthIn(mpFont, folder.text) + 2 * cap + 10;
    widest = std::max(widest, w);
    sum += w;
  }
  // A folder wider than the control fits no row, and the placing loop below would keep adding rows
  // for it without end. The old rows are already gone at this point.
  if (widest > width) return false;
  // With no folders there is nothing to divide: one empty row.
  sint32 n = 1;
  // Rounds up to the fewest rows that could hold the total: a sum of 250 in a width of 100 gives
  // 3. Tabs can't be split, so more rows may be needed.
  if (sum > 0 && width > 0) n = std::max(1, (sum + width - 1) / width);
  for (sint32 i = 0; i < n; ++i)
    if (!MakeRow(true)) return false;
  size_t start = 0;
  for (const sJQFolder& folder : mFolders) {
    bool placed = false;
    while (!placed) {
      for (size_t r = start; r < mRows.size(); ++r) {
        if (!mRows[r]->AddTab(folder.text, folder.value)) continue;
        // The next folder starts at the following row, which spreads the tabs evenly. With a width
        // of 100 and three tabs of 60, two rows are planned; the first two tabs take one each, and
        // the third finds no room and gets a new row.
        start = (r + 1) % mRows.size();
        placed = true;
        break;
      }
      if (placed) break;
      // No row from the start on took it: one more row, and the search
      // begins again at the first.
      if (!MakeRow(false)) return false;
      start = 0;
    }
  }
  for (cJQWinFolderRow* row : mRows) row->Justify();
  mnRowCount = sint32(mRows.size());
  // Neighbouring rows overlap by 4 pixels: three rows of height 20 take 16 * 3 + 4 = 52.
  SetHeight((mnRowHeight - 4) * mnRowCount + 4);
  Arrange();
  Invalidate();
  mbLayoutNeeded = false;
  return true;
}

// Places the last row at the top and row 0 at the bottom. Going from back to front while raising
// each row leaves row 0 above the others, so it covers the overlap. Three rows of height 20 put
// row 2 at 0, row 1 at 16 and row 0 at 32.
void cJQWinFolders::Arrange() {
  const sint32 n = sint32(mRows.size());
  for (sint32 i = n - 1; i >= 0; --i) {
    cJQWinFolderRow* row = mRows[size_t(i)];
    row->MoveTo(0, (n - 1 - i) * (mnRowHeight - 4));
    BringChildToFront(row);
  }
}

// The other rows keep their order: A B C D with index 2 becomes C A B D. Positions on screen don't
// change until Arrange runs.
void cJQWinFolders::MoveRowToFront(size_t index) {
  if (index == 0 || index >= mRows.size()) return;
  cJQWinFolderRow* row = mRows[index];
  mRows.erase(mRows.begin() + sint32(index));
  mRows.insert(mRows.begin(), row);
}

// Looks for the key row by row, clearing the rows that don't match, and brings the matching row to
// the front. Rows after the match aren't cleared, which relies on the old selection sitting in the
// front row. Without a match nothing stays selected.
bool cJQWinFolders::SelectWith(bool (*match)(cJQWinFolderRow*, const void*), const void* key) {
  if (mbLayoutNeeded) Layout();
  for (size_t i = 0; i < mRows.size(); ++i) {
    if (match(mRows[i], key)) {
      MoveRowToFront(i);
      Arrange();
      Invalidate();
      return true;
    }
    mRows[i]->Deselect();
  }
  return false;
}

bool cJQWinFolders::SelectFolderByValue(uint32 value) {
  // A lambda without captures converts to the plain function pointer, so the value travels through
  // the key. Its address stays valid because SelectWith uses it only during the call.
  return SelectWith([](cJQWinFolderRow* row, const void* key) { return row->SelectByValue(*static_cast<const uint32*>(key)); },
                    &value);
}

bool cJQWinFolders::SelectFolderByText(const cIJQString& text) {
  return SelectWith(
      [](cJQWinFolderRow* row, const void* key) { return row->SelectByText(*static_cast<const cIJQString*>(key)); },
      &text);
}

bool cJQWinFolders::Create() {
  if (IsCreated()) return true;
  const bool ok = cJQWin::Create();
  if (!mpFont) Hold(mpFont, ManagerFont(mnFontID));
  if (!mpImage) {
    if (cIJQWinCtrlMgr* controls = JQGetWinCtrlMgr()) {
      Hold(mpImage, controls->GetImage(kFolderTabImage));
      mnHalfWidth = mpImage ? mpImage->GetWidth() / 2 : 0;
      mnRowHeight = mpImage ? mpImage->GetHeight() : 0;
    }
  }
  // Layout refuses to run before the window is created and has a font, so it comes last.
  if (mbLayoutNeeded) Layout();
  return ok;
}

// mnFontID is kept, so a later Create can fetch the font again.
bool cJQWinFolders::Destroy() {
  Hold<cIJQDrawSurface>(mpImage, nullptr);
  Hold<cIJQFont>(mpFont, nullptr);
  return cJQWin::Destroy();
}

// Paints nothing itself: the tabs are drawn by the child rows, which just need to be up to date
// and in place.
bool cJQWinFolders::Draw() {
  if (mbLayoutNeeded) Layout();
  Arrange();
  return true;
}

// Runs after the clicked row has set its own selection, and works out from y which row that was.
bool cJQWinFolders::OnMouseDownL(sint32, sint32 y, uint32) {
  // Until the next layout the rows still show the tabs of folders that went:
  // the row's click on one of those selects no folder.
  if (mbLayoutNeeded) {
    for (cJQWinFolderRow* row : mRows) {
      const sint32 selected = row->GetSelected();
      if (selected < 0 || size_t(selected) >= row->GetTabs().size()) continue;
      const sJQFolder& tab = row->GetTabs()[size_t(selected)];
      const bool listed = std::any_of(mFolders.begin(), mFolders.end(), [&](const sJQFolder& folder) {
        return folder.value == tab.value && folder.text.Equals(tab.text, true);
      });
      if (!listed) row->Deselect();
    }
  }
  // Without a tab image taller than the overlap there are no rows to hit.
  const sint32 pitch = mnRowHeight - 4;
  if (pitch <= 0 || mRows.empty()) return false;
  if (y >= mnRowCount * pitch + 4) return false;
  // Rows are counted from the top on screen but from the bottom in mRows. With 3 rows and a pitch
  // of 16, y = 35 gives 3 - (2 + 1) = 0, the front row. At y = 50, in its last 4 pixels, the
  // result would be -1, hence the lower limit of 0.
  const sint32 index = std::max(0, mnRowCount - (y / pitch + 1));
  if (size_t(index) >= mRows.size()) return false;
  for (size_t i = 0; i < mRows.size(); ++i)
    if (i != size_t(index)) mRows[i]->Deselect();
  MoveRowToFront(size_t(index));
  Arrange();
  // Sent after the row has moved to the front, so an owner that asks for the selection in response
  // gets the new one. Clicking the tab that is already selected notifies again.
  SendMessageTo(mpOwner, kWinMsgCommand, kFoldersNotifySelect, GetID(), 0);
  Invalidate();
  return false;
}

cIJQUnknown* JQNewWinFolders() {
  cJQWinFolders* folders = new (std::nothrow) cJQWinFolders();
  return folders ? static_cast<cIJQWin*>(folders) : nullptr;
}
