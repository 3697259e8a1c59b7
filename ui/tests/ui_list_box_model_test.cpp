// The list box and the combo box driven as a user drives them: pointer
// moves, presses, releases and double clicks, the wheel, keys with Shift or
// Control held, typed text, the pointer leaving and the focus moving away,
// all pushed into the output window and routed by the window manager, mixed
// with the owner's calls (rows added, inserted, removed and cleared, sorting,
// selection and top row set, resizes from nothing to far taller than the
// screen, another row height). A plain model of each control follows every
// step; after each one the rows, the selection, the top row, the rows shown,
// the scroll bar, the capture and the notices and forwarded keys the owner
// got are compared with it, and now and then the drawn selection bar is read
// back from the screen. The combo box's drop-down is followed inside its
// modal loop: hover, keys, clicks on rows, beside the list and on its scroll
// bar, until the pick or the cancel ends it.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "ui/controls/JQWinComboBox.h"
#include "ui/controls/JQWinFontText.h"
#include "ui/controls/JQWinScrollbar.h"
#include "ui/controls/JQWinTextEdit.h"
#include "ui/tests/support/UIListFixture.h"

using namespace nUITest;
using namespace nJQWin;

namespace {

constexpr uint32 kFill = 0xFAFAF0;
constexpr uint32 kBar = 0x2050C0;
constexpr sint32 kDoubleClickMs = 750;

class ListModel : public cListFixture {
 protected:
  // Every message waiting, dispatched; stops before the end request of a
  // modal loop (the loop that runs the drop-down takes it) and tells so.
  bool PumpUntilEnd() {
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE)) {
      if (msg.message == kJQWinEndModalMessage) return true;
      PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE);
      if (msg.message == WM_QUIT) continue;
      TranslateMessage(&msg);
      DispatchMessageA(&msg);
    }
    return false;
  }
  size_t KeysTo(uint32 type) const { return owner->Of(type).size(); }
};

struct sRow {
  std::string text;
  uint32 data;
};

// The list box as its rules describe it.
struct sListModel {
  std::vector<sRow> rows;
  sint32 sel = -1, top = 0, vis = 0, rh = 1, height = 0, gy = 1;
  bool bar = false, allowBar = true;
  sint32 lastClicked = -1;
  bool pending = false;
  uint32 lastClickAt = 0;
  std::vector<sint64> changed, chosen;

  sint32 Count() const { return sint32(rows.size()); }
  void Relayout() { vis = std::max((height - 2 * gy) / rh, 0); }
  void SetTop(sint32 i) { top = std::max(std::min(i, Count() - vis), 0); }
  bool Visible(sint32 i) const { return i >= top && i < top + vis; }
  void EnsureVisible(sint32 i) {
    if (i < top)
      SetTop(i);
    else if (i >= top + vis)
      SetTop(i - vis + 1);
  }
  void Select(sint32 i, bool notify) {
    if (i != -1) {
      i = std::max(i, 0);
      if (i >= Count()) i = Count() - 1;
    }
    if (i != sel) {
      sel = i;
      if (i >= 0 && !Visible(i)) EnsureVisible(i);
    }
    if (notify) changed.push_back(sel);
  }
  void Insert(sint32 at, sRow row) {
    const bool wasEmpty = rows.empty();
    const sint32 pos = (at == -2 || at >= Count()) ? Count() : std::max(at, 0);
    rows.insert(rows.begin() + pos, row);
    if (lastClicked >= pos) ++lastClicked;
    if (!wasEmpty || sel == -1) {
      if (sel != -1 && sel >= pos) Select(sel + 1, true);
    } else {
      Select(0, true);
    }
    if (!bar && Count() > vis && allowBar) bar = true;
  }
  bool Remove(sint32 first, sint32 n) {
    if (first < 0 || n < 0) return false;
    if (n == 0) return true;
    const sint32 old = Count();
    if (first >= old) return false;
    n = std::min(n, old - first);
    rows.erase(rows.begin() + first, rows.begin() + first + n);
    if (lastClicked >= first + n)
      lastClicked -= n;
    else if (lastClicked >= first)
      lastClicked = -1;
    SetTop(first < top ? top - 1 : top);
    if (sel >= first + n)
      Select(sel - n, true);
    else if (sel >= first)
      Select(std::min(first, old - 1), true);
    if (bar && Count() <= vis) {
      bar = false;
      SetTop(0);
    }
    return true;
  }
  void Clear() {
    rows.clear();
    sel = -1;
    lastClicked = -1;
    top = 0;
    bar = false;
  }
  // RowFromPoint with clamping, y in the list's own coordinates.
  sint32 RowAt(sint32 y) const {
    if (rows.empty()) return -1;
    if (y < 0) y = 0;
    if (y >= height) y = height - 1;
    sint32 row = (y - gy) / rh + top;
    if (row < 0) row = 0;
    if (row >= Count()) row = Count() - 1;
    return row;
  }
  bool PageUp() {
    if (rows.empty()) return false;
    const sint32 t = std::max(top - vis + 1, 0);
    SetTop(t);
    Select(t, false);
    return true;
  }
  void PageDown() {
    if (top < Count() - vis) {
      const sint32 t = top + vis - 1;
      SetTop(t);
      Select(t + vis, false);
    }
  }
};

std::string RandomText(std::mt19937& rng) {
  std::string text;
  const int n = std::uniform_int_distribution<int>(1, 3)(rng);
  for (int i = 0; i < n; ++i) text.push_back(char('a' + std::uniform_int_distribution<int>(0, 5)(rng)));
  return text;
}

}  // namespace

// A normal list box on the owner, clicked, double-clicked, keyed and scrolled
// through its bar, while the owner changes its rows and its size.
TEST_F(ListModel, NormalListFollowsItsModelThroughRoutedInput) {
  const sint32 lineHeight = font->GetLineHeight(0, 0);
  for (uint32 seed = 1; seed <= 6; ++seed) {
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    std::mt19937 rng(seed * 7919u);
    auto pick = [&](sint32 lo, sint32 hi) { return std::uniform_int_distribution<sint32>(lo, hi)(rng); };
    owner->got.clear();
    const sint32 L = 20, T = 20, W = 120;
    sListModel m;
    m.rh = lineHeight;
    m.height = 100;
    m.Relayout();
    cJQRefPtr<cJQWinListBox> list = List(0, {L, T, L + W, T + m.height});
    list->SetGutters(6, 1);
    list->SetFillColor(uint8(kFill >> 16), uint8(kFill >> 8), uint8(kFill));
    list->SetColor(kListBoxColorSelection, 0xFF000000u | kBar);
    ASSERT_EQ(list->GetRowHeight(), m.rh);
    ASSERT_EQ(list->GetVisibleRows(), m.vis);
    const sint32 initial = pick(0, 12);
    for (sint32 i = 0; i < initial; ++i) {
      sRow row{RandomText(rng), uint32(1000 + i)};
      list->InsertItem(cJQString(row.text.c_str()), -2, row.data);
      m.Insert(-2, row);
    }
    uint32 nextData = 2000;
    mgr->SetFocus(owner);
    bool focus = false, capture = false, shift = false, control = false, posted = false;
    size_t downs = 0, ups = 0;  // the keys the owner has been given
    auto overList = [&](sint32 x, sint32 y) {
      return x >= L && x < L + W && y >= T && y < T + m.height && y < 200 && x < 240;
    };
    auto overBar = [&](sint32 x, sint32 y) { return m.bar && overList(x, y) && x >= L + W - 16; };
    for (int step = 0; step < 300; ++step) {
      const sint32 op = pick(0, 40) == 0 ? pick(20, 21) : pick(0, 19);
      SCOPED_TRACE(testing::Message() << "step " << step << " op " << op);
      bool barTouched = false;
      // A point near the list most of the time, anywhere now and then.
      auto someX = [&] { return pick(0, 5) == 0 ? pick(0, 239) : pick(L - 4, L + W + 3); };
      auto someY = [&] {
        return pick(0, 5) == 0 ? pick(0, 199) : pick(T - 4, std::min(T + std::min(m.height, 180) + 3, 199));
      };
      switch (op) {
        case 0:
        case 1: {  // a press and a release, sometimes on the same row twice in quick succession
          const sint32 x = someX(), y = someY();
          const sint32 clicks = pick(0, 2) == 0 ? 2 : 1;
          for (sint32 c = 0; c < clicks; ++c) {
            if (c == 1) gListClock += uint32(pick(0, 1) ? pick(0, kDoubleClickMs - 1) : pick(kDoubleClickMs, 3000));
            Move(x, y);
            Down(x, y);
            Pump();
            if (capture || (overList(x, y) && !overBar(x, y))) {
              focus = true;
              capture = true;
              const sint32 row = m.RowAt(y - T);
              if (row < m.Count() && row != m.sel) m.Select(row, true);
              if (row >= 0 && row == m.lastClicked && gListClock - m.lastClickAt < uint32(kDoubleClickMs))
                m.pending = true;
              else
                m.lastClicked = row;
              m.lastClickAt = gListClock;
            } else if (overBar(x, y)) {
              focus = false;
              barTouched = true;
            } else {
              focus = false;
            }
            const sint32 rx = pick(0, 3) == 0 ? someX() : x, ry = pick(0, 3) == 0 ? someY() : y;
            Move(rx, ry, true);
            Up(rx, ry);
            Pump();
            if (capture) {
              capture = false;
              if (m.pending) {
                m.chosen.push_back(m.sel);
                m.lastClicked = -1;
                m.pending = false;
              }
            }
          }
          break;
        }
        case 2: {  // moves, a drag, the wheel, the pointer leaving: nothing in a normal list
          const sint32 x = someX(), y = someY();
          const sint32 k = pick(0, 3);
          if (k == 0) Move(x, y);
          if (k == 1) {
            Move(x, y);
            Wheel(x, y, pick(0, 1) ? 120 : -240);
          }
          if (k == 2) Push(WM_MOUSELEAVE, 0, 0);
          if (k == 3) Move(x, y, true);
          Pump();
          if (k == 1 && overBar(x, y)) barTouched = true;
          break;
        }
        case 3:
        case 4:
        case 5:
        case 6: {  // a key with the focus where the clicks left it
          static const UINT keys[] = {VK_UP, VK_DOWN, VK_PRIOR, VK_NEXT, VK_RETURN, VK_ESCAPE, VK_HOME, VK_END, 'Q'};
          const UINT key = keys[pick(0, 8)];
          if (pick(0, 4) == 0) {
            shift = !shift;
            Push(shift ? WM_KEYDOWN : WM_KEYUP, VK_SHIFT, shift ? 1 : 0xC0000001);
            ++(shift ? downs : ups);
          }
          if (pick(0, 6) == 0) {
            control = !control;
            Push(control ? WM_KEYDOWN : WM_KEYUP, VK_CONTROL, control ? 1 : 0xC0000001);
            ++(control ? downs : ups);
          }
          Push(WM_KEYDOWN, WPARAM(key), 1);
          Push(WM_KEYUP, WPARAM(key), 0xC0000001);
          Pump();
          ++ups;
          if (!focus) {
            ++downs;
            break;
          }
          const sint32 before = m.sel;
          switch (key) {
            case VK_RETURN:
              m.Select(m.sel, true);
              m.chosen.push_back(m.sel);
              break;
            case VK_PRIOR:
              m.PageUp();
              break;
            case VK_NEXT:
              m.PageDown();
              break;
            case VK_UP:
              if (!m.rows.empty() && m.sel > 0) m.Select(m.sel - 1, false);
              break;
            case VK_DOWN:
              if (!m.rows.empty() && m.sel < m.Count() - 1) m.Select(m.sel + 1, false);
              break;
            default:
              ++downs;  // the owner's to handle
              break;
          }
          if (key == VK_PRIOR || key == VK_NEXT || key == VK_UP || key == VK_DOWN)
            if (m.sel != before) m.Select(m.sel, true);
          break;
        }
        case 7: {  // typed text: the list box leaves characters to others
          Type(pick(0, 1) ? u"b" : u"\u00e9c");
          Pump();
          break;
        }
        case 8: {  // the focus moves elsewhere, or to the list
          if (capture) break;
          if (pick(0, 1)) {
            mgr->SetFocus(owner);
            focus = false;
          } else {
            mgr->SetFocus(list);
            focus = true;
          }
          break;
        }
        case 9:
        case 10: {  // the owner adds or inserts a row
          sRow row{RandomText(rng), nextData++};
          const sint32 at = pick(0, 3) == 0 ? -2 : pick(-3, m.Count() + 2);
          ASSERT_TRUE(list->InsertItem(cJQString(row.text.c_str()), at, row.data));
          m.Insert(at, row);
          break;
        }
        case 11: {  // the owner removes rows: the selected one, the top one, a range, or outside the rows
          sint32 first = pick(-1, m.Count()), n = pick(0, 3);
          const sint32 k = pick(0, 3);
          if (k == 0 && m.sel >= 0) first = m.sel, n = 1;
          if (k == 1) first = m.top, n = pick(1, 2);
          if (k == 2 && m.Count() > 0) first = m.Count() - 1, n = pick(1, 5);
          const bool ok = m.Remove(first, n);
          ASSERT_EQ(list->RemoveItems(first, n), ok) << first << " " << n;
          break;
        }
        case 12:
          if (pick(0, 5) == 0) {
            ASSERT_TRUE(list->RemoveAllItems());
            m.Clear();
          }
          break;
        case 13: {  // the owner selects, or sets the top row
          if (pick(0, 1)) {
            const sint32 at = pick(0, 5) == 0 ? (pick(0, 1) ? -1 : pick(-9, -2)) : pick(0, m.Count() + 2);
            const bool notify = pick(0, 1);
            ASSERT_TRUE(list->SetSelection(at, notify));
            m.Select(at, notify);
          } else {
            const sint32 at = pick(-3, m.Count() + 3);
            list->SetTopIndex(at);
            m.SetTop(at);
          }
          break;
        }
        case 14: {  // sorting: the rows in order, the selected row kept and told
          if (pick(0, 2) != 0) break;
          const sRow kept = m.sel >= 0 ? m.rows[size_t(m.sel)] : sRow{};
          const sint32 was = m.sel;
          list->Sort();
          std::vector<sRow> sorted = m.rows;
          std::stable_sort(sorted.begin(), sorted.end(), [](const sRow& a, const sRow& b) { return a.text < b.text; });
          // Equal texts may come in any order: take the list's.
          for (sint32 i = 0; i < m.Count(); ++i) {
            cJQString text;
            uint32 data = 0;
            ASSERT_TRUE(list->GetItem(i, &text, &data));
            ASSERT_EQ(std::string(text.ToChar()), sorted[size_t(i)].text) << "row " << i;
            sorted[size_t(i)].data = data;
          }
          m.rows = sorted;
          m.lastClicked = -1;
          if (was >= 0) {
            const auto it = std::find_if(m.rows.begin(), m.rows.end(),
                                         [&](const sRow& r) { return r.text == kept.text && r.data == kept.data; });
            ASSERT_NE(it, m.rows.end());
            m.Select(sint32(it - m.rows.begin()), true);
          }
          break;
        }
        case 15: {  // a new height, from nothing to far taller than the screen
          static const sint32 heights[] = {0, 1, 2, 3, 14, 15, 40, 77, 100, 150, 179, 100000};
          m.height = heights[pick(0, sint32(std::size(heights)) - 1)];
          list->SetArea(L, T, L + W, T + m.height);
          m.Relayout();
          m.SetTop(m.top);
          break;
        }
        case 21:  // notices posted instead of sent: the owner hears them when the posts are delivered
          posted = !posted;
          list->SetPostNotifications(posted);
          break;
        case 20:  // vertical scroll bars allowed or not (one that is up stays)
          m.allowBar = !m.allowBar;
          list->SetScrollbars(m.allowBar, false);
          break;
        case 16: {  // another row height
          const sint32 minimum = pick(0, 2) ? 0 : pick(1, 40);
          list->SetMinRowHeight(uint8(minimum));
          m.rh = std::max(minimum, lineHeight);
          m.Relayout();
          m.SetTop(m.top);
          break;
        }
        case 17: {  // a press on the scroll bar: the bar moves the rows, the list follows it when drawn
          if (!m.bar) break;
          const sint32 x = L + W - 8;
          const sint32 y = T + (pick(0, 1) ? 3 : std::min(m.height, 180) - 3);
          Move(x, y);
          Down(x, y);
          Move(x, y, true);
          Up(x, y);
          Pump();
          focus = false;
          barTouched = true;
          break;
        }
        default: {  // a drawing pass, read back: the selection bar where the selected row is shown
          Frame();
          if (m.height > 4) {
            for (sint32 r = 0; r < m.vis && m.top + r < m.Count(); ++r) {
              const sint32 y = T + m.gy + r * m.rh + m.rh / 2;
              if (y >= std::min(T + m.height - 2, 199)) break;
              const uint32 expected = (m.top + r == m.sel) ? kBar : kFill;
              ASSERT_EQ(At(L + 4, y) & 0xFFFFFF, expected) << "row " << m.top + r;
            }
          }
          break;
        }
      }
      ASSERT_FALSE(HasFatalFailure());
      if (barTouched) {
        // Keys are the list's or the owner's here, not the bar's.
        mgr->SetFocus(owner);
        focus = false;
        // The bar holds no capture after its release; the next drawing pass
        // takes its value as the top row.
        Frame();
        ASSERT_NE(list->GetScrollbar(), nullptr);
        m.top = list->GetTopIndex();
        ASSERT_LE(m.top, std::max(m.Count() - m.vis, 0));
        ASSERT_GE(m.top, 0);
      }
      // The rows, the selection, the top row and the rows shown.
      ASSERT_EQ(list->GetItemCount(), m.Count());
      for (sint32 i = 0; i < m.Count(); ++i) {
        cJQString text;
        uint32 data = 0;
        ASSERT_TRUE(list->GetItem(i, &text, &data));
        ASSERT_EQ(std::string(text.ToChar()), m.rows[size_t(i)].text) << "row " << i;
        ASSERT_EQ(data, m.rows[size_t(i)].data) << "row " << i;
      }
      ASSERT_EQ(list->GetSelection(), m.sel);
      ASSERT_EQ(list->GetVisibleRows(), m.vis);
      // A list too low for a single row shows none: its top row is left
      // to it (no bar range exists for it to follow).
      if (m.vis == 0) m.top = list->GetTopIndex();
      ASSERT_EQ(list->GetTopIndex(), m.top);
      ASSERT_EQ(list->GetScrollbar() != nullptr, m.bar);
      if (cIJQWinScrollbar* bar = list->GetScrollbar()) {
        if (m.vis > 0) {
          sint32 lo = -1, hi = -1;
          bar->GetRange(&lo, &hi);
          ASSERT_EQ(hi, std::max(m.Count() - m.vis, 0));
          ASSERT_EQ(bar->GetValue(), m.top);
        }
      }
      ASSERT_EQ(mgr->GetCapture() == static_cast<cIJQWin*>(list.get()), capture);
      ASSERT_EQ(mgr->GetFocus() == static_cast<cIJQWin*>(list.get()), focus);
      // The notices and the keys the owner got.
      mgr->DispatchPostedMessages();
      ASSERT_EQ(Notes(kListBoxNotifySelChanged), m.changed);
      ASSERT_EQ(Notes(kListBoxNotifyChosen), m.chosen);
      for (const cJQWinMessage& c : owner->Of(kWinMsgCommand)) ASSERT_EQ(uint32(c.p2), 31u);
      ASSERT_EQ(KeysTo(kWinMsgKeyDown), downs);
      ASSERT_EQ(KeysTo(kWinMsgKeyUp), ups);
    }
    if (shift) Push(WM_KEYUP, VK_SHIFT, 0xC0000001);
    if (control) Push(WM_KEYUP, VK_CONTROL, 0xC0000001);
    Pump();
    owner->RemoveChild(list);
    mgr->ProcessDeleteLater();
  }
}

// Rows made higher (or lower) while the scroll bar is up: the bar's range
// follows the rows shown, so the last rows can still be scrolled to, and a
// row selected at the end stays in view through the next drawing pass.
TEST_F(ListModel, TheScrollBarFollowsANewRowHeight) {
  const sint32 lineHeight = font->GetLineHeight(0, 0);
  struct sCase {
    const char* name;
    std::function<void(cJQWinListBox*)> change;
  };
  const sCase cases[] = {
      {"a higher minimum row height", [](cJQWinListBox* l) { l->SetMinRowHeight(40); }},
      {"wider gutters", [](cJQWinListBox* l) { l->SetGutters(6, 30); }},
      {"a lower row height again",
       [](cJQWinListBox* l) {
         l->SetMinRowHeight(40);
         l->SetTopIndex(l->GetItemCount());
         l->SetMinRowHeight(0);
       }},
  };
  for (const sCase& c : cases) {
    SCOPED_TRACE(c.name);
    cJQRefPtr<cJQWinListBox> list = List(0, {20, 20, 140, 20 + 2 + 8 * lineHeight});
    list->SetGutters(6, 1);
    for (sint32 i = 0; i < 12; ++i) list->InsertItem(cJQString("row"), -2, 0);
    list->SetFillColor(uint8(kFill >> 16), uint8(kFill >> 8), uint8(kFill));
    list->SetColor(kListBoxColorSelection, 0xFF000000u | kBar);
    ASSERT_EQ(list->GetVisibleRows(), 8);
    ASSERT_NE(list->GetScrollbar(), nullptr);
    c.change(list);
    const sint32 rows = list->GetVisibleRows();
    sint32 lo = -1, hi = -1;
    list->GetScrollbar()->GetRange(&lo, &hi);
    EXPECT_EQ(hi, 12 - rows);
    EXPECT_LE(list->GetTopIndex(), 12 - rows);
    // The last row selected from the keyboard, then drawn.
    mgr->SetFocus(list);
    list->SetSelection(10, false);
    Push(WM_KEYDOWN, VK_DOWN, 1);
    Push(WM_KEYUP, VK_DOWN, 0xC0000001);
    Pump();
    ASSERT_EQ(list->GetSelection(), 11);
    Frame();
    EXPECT_EQ(list->GetTopIndex(), 12 - rows);
    EXPECT_TRUE(list->IsRowVisible(11));
    sint8 gx = 0, gy = 0;
    list->GetGutters(&gx, &gy);
    const sint32 rh = list->GetRowHeight();
    EXPECT_EQ(At(24, 20 + gy + (rows - 1) * rh + rh / 2) & 0xFFFFFF, kBar);
    owner->RemoveChild(list);
    mgr->ProcessDeleteLater();
  }
}

namespace {

// The combo box and the drop-down list it runs, as their rules describe them.
struct sComboModel {
  std::vector<std::string> items;
  sint32 sel = -1;
  std::string field;
  size_t notices = 0;
  bool editable = true, autoWidth = false;

  sint32 Count() const { return sint32(items.size()); }
  bool Select(sint32 i, bool notify) {
    if (i < 0 || i >= Count()) return false;
    sel = i;
    field = items[size_t(i)];
    if (notify) ++notices;
    return true;
  }
};

}  // namespace

// A combo box on the main window: keys with the focus on it, clicks on its
// button and on its field (editable or not), the owner's changes to its
// items; and each drop-down followed inside its modal loop, where the list
// shows the items under the combo box, fitted to the room below, with the
// combo's selection, follows the pointer and the keys, and ends with a row,
// a click beside it, Enter or Escape.
TEST_F(ListModel, ComboAndItsDropDownFollowTheirModelThroughRoutedInput) {
  constexpr uint32 kStep = 0x7F001001;
  const sint32 lh = font->GetLineHeight(0, 0);
  const sint32 L = 20, T = 20, W = 120, H = 20;
  size_t drops = 0, longDrops = 0;
  for (uint32 seed = 1; seed <= 6; ++seed) {
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    std::mt19937 rng(seed * 104729u);
    auto pick = [&](sint32 lo, sint32 hi) { return std::uniform_int_distribution<sint32>(lo, hi)(rng); };
    owner->got.clear();
    sComboModel m;
    cJQRefPtr<cJQWinCombo> combo(new cJQWinCombo(true));
    combo->SetID(41);
    combo->SetOwner(owner);
    combo->SetAreaRect({L, T, L + W, T + H});
    combo->SetColor(3, 0xFF000000u | kBar);
    const sint32 initial = pick(0, 20);
    for (sint32 i = 0; i < initial; ++i) {
      m.items.push_back(RandomText(rng) + std::to_string(i));
      ASSERT_TRUE(combo->InsertItem(cJQString(m.items.back().c_str()), -2, uint32(i)));
    }
    ASSERT_TRUE(owner->AddChild(combo));
    size_t downs = 0;  // the keys the owner has been given
    mgr->SetFocus(combo);

    // One drop-down, opened by `open`: followed step by step from inside
    // its modal loop, ended by the input the model says ends it.
    auto dropDown = [&](const std::function<void()>& open) {
      ++drops;
      // The list as the combo box makes it: the items appended, fitted to
      // the room below the combo box when created.
      struct sDrop {
        std::vector<std::string> rows;
        sint32 sel = -1, top = 0, vis = 0, height = H, width = W, lh = 1;
        bool bar = false;
        sint32 Count() const { return sint32(rows.size()); }
        void SetTop(sint32 i) { top = std::max(std::min(i, Count() - vis), 0); }
        void Select(sint32 i) {
          if (i != -1) {
            i = std::max(i, 0);
            if (i >= Count()) i = Count() - 1;
          }
          if (i == sel) return;
          sel = i;
          if (i >= 0 && !(i >= top && i < top + vis)) SetTop(i < top ? i : i - vis + 1);
        }
        void Resize(sint32 h) {
          if (h == height) return;
          height = h;
          vis = height / lh;
          SetTop(top);
        }
        void Fit() {
          if (Count() < vis || Count() == 0) return;
          const sint32 available = 200 - (T + H) - 2;
          if (Count() * lh <= available) {
            Resize(Count() * lh);
            vis = Count();
            SetTop(0);
            bar = false;
          } else {
            Resize(available);
            vis = available / lh;
            bar = true;
            Resize(vis * lh);
          }
        }
        void Insert(sint32 pos, const std::string& text) {
          rows.insert(rows.begin() + pos, text);
          if (sel != -1 && sel >= pos) Select(sel + 1);
          Fit();
          if (!bar && Count() > vis) bar = true;
        }
        void Remove(sint32 first, sint32 n) {
          if (n == 0) return;
          const sint32 old = Count();
          rows.erase(rows.begin() + first, rows.begin() + first + n);
          SetTop(first < top ? top - 1 : top);
          if (sel >= first + n)
            Select(sel - n);
          else if (sel >= first)
            Select(std::min(first, old - 1));
          Fit();
          if (bar && Count() <= vis) {
            bar = false;
            SetTop(0);
          }
        }
      } d;
      d.lh = lh;
      d.width = W;
      if (m.autoWidth) {
        sint32 widest = 0;
        for (const std::string& t : m.items) widest = std::max(widest, nJQWinText::Width(font, t.c_str()));
        d.width = std::min(std::max(W, widest + 8), 240 - 16);
      }
      d.vis = H / lh;
      for (const std::string& t : m.items) {
        // Appended before the list is placed: nothing limits its height yet.
        d.rows.push_back(t);
        if (d.Count() >= d.vis) {
          d.height = d.Count() * lh;
          d.vis = d.Count();
        }
      }
      d.Fit();
      if (d.bar) ++longDrops;
      d.Select(m.sel);
      d.SetTop(0);
      if (d.sel >= 0 && !(d.sel >= d.top && d.sel < d.top + d.vis)) d.SetTop(d.sel - d.vis + 1);
      sint32 expected = -2;  // the result the model expects (-2: not ended yet)
      bool ran = false;
      owner->onMessage = [&](cLogWin*, cJQWinMessage* message) {
        if (message->type != kStep) return;
        ran = true;
        cIJQWinListBox* list = nullptr;
        ASSERT_TRUE(main->GetChildAs(kComboListID, kIIDJQWinListBox, reinterpret_cast<void**>(&list)) && list);
        list->Release();
        cIJQWin* lw = list->GetWindow();
        // The list as it drops: under the combo box, fitted, the selection shown.
        EXPECT_TRUE(combo->IsDropped());
        EXPECT_EQ(lw->GetLeft(), L);
        EXPECT_EQ(lw->GetTop(), T + H);
        EXPECT_EQ(lw->GetWidth(), d.width);
        const sint32 steps = pick(0, 12);
        for (sint32 k = 0; k <= steps && expected == -2; ++k) {
          SCOPED_TRACE(testing::Message() << "in the drop-down, step " << k);
          const bool last = k == steps;
          const sint32 op = last ? pick(4, 7) : pick(0, 11);
          const sint32 lx = pick(-6, d.width + 5), ly = pick(-6, d.height + 5);
          const bool inside = lx >= 0 && lx < d.width && ly >= 0 && ly < d.height;
          const bool onBar = d.bar && inside && lx >= d.width - 16;
          const sint32 count = d.Count();
          switch (op) {
            case 0:
            case 1:
            case 2: {  // the pointer moves: the row under it is selected
              Move(L + lx, T + H + ly);
              if (inside && !onBar) {
                const sint32 row = ly / lh + d.top;
                if (row >= 0 && row != d.sel && row < count) d.Select(row);
              }
              break;
            }
            case 3: {  // keys that move the selection, and some it ignores
              static const UINT keys[] = {VK_UP, VK_DOWN, VK_PRIOR, VK_NEXT, VK_HOME, VK_END, 'Q', VK_TAB};
              const UINT key = keys[pick(0, 7)];
              Push(WM_KEYDOWN, WPARAM(key), 1);
              Push(WM_KEYUP, WPARAM(key), 0xC0000001);
              if (key == VK_UP && count > 0 && d.sel > 0) d.Select(d.sel - 1);
              if (key == VK_DOWN && count > 0 && d.sel < count - 1) d.Select(d.sel + 1);
              if (key == VK_PRIOR && count > 0) {
                const sint32 t = std::max(d.top - d.vis + 1, 0);
                d.SetTop(t);
                d.Select(t);
              }
              if (key == VK_NEXT && d.top < count - d.vis) {
                const sint32 t = d.top + d.vis - 1;
                d.SetTop(t);
                d.Select(t + d.vis);
              }
              break;
            }
            case 4:
            case 5: {       // a click: on a row it picks it, beside the list it cancels
              if (onBar) {  // the bar's own: it scrolls, the drop-down goes on
                if (last) {
                  Push(WM_KEYDOWN, VK_ESCAPE, 1);
                  expected = -1;
                  break;
                }
                Move(L + lx, T + H + ly);
                Click(L + lx, T + H + ly);
                break;
              }
              Move(L + lx, T + H + ly);
              Click(L + lx, T + H + ly);
              if (!inside || count == 0)
                expected = -1;
              else
                expected = std::min(std::max(std::min(ly, d.height - 1) / lh + d.top, 0), count - 1);
              break;
            }
            case 6:  // Enter picks the selected row
              Push(WM_KEYDOWN, VK_RETURN, 1);
              expected = d.sel;
              break;
            case 7:  // Escape cancels
              Push(WM_KEYDOWN, VK_ESCAPE, 1);
              expected = -1;
              break;
            case 8:  // the wheel and the pointer leaving change nothing
              Wheel(L + lx, T + H + ly, pick(0, 1) ? 120 : -120);
              Push(WM_MOUSELEAVE, 0, 0);
              break;
            case 9:  // a drawing pass, read back: the bar on the selected row only
              Frame();
              for (sint32 r = 0; r < d.vis && d.top + r < count; ++r) {
                const sint32 y = T + H + r * lh + lh / 2;
                if (y >= 200) break;
                EXPECT_EQ((At(L + 2, y) & 0xFFFFFF) == kBar, d.top + r == d.sel) << "row " << d.top + r;
              }
              break;
            default: {  // the owner changes the items meanwhile; the list shows the change
              const sint32 k = pick(0, 3);
              if (k == 0 || count == 0) {
                const sint32 at = pick(0, 1) ? -2 : pick(0, count);
                const std::string text = "new" + std::to_string(k) + RandomText(rng);
                ASSERT_TRUE(combo->InsertItem(cJQString(text.c_str()), at, 0));
                const sint32 pos = at == -2 ? count : at;
                m.items.insert(m.items.begin() + pos, text);
                d.Insert(pos, text);
              } else if (k == 1) {
                const sint32 at = pick(0, 2) == 0 && d.sel >= 0 ? d.sel : pick(0, count - 1);
                ASSERT_TRUE(combo->RemoveItem(at));
                m.items.erase(m.items.begin() + at);
                d.Remove(at, 1);
              } else if (k == 2) {
                const sint32 first = pick(0, count - 1), n = std::min(pick(0, 6), count - first);
                ASSERT_TRUE(combo->RemoveItems(first, n));
                m.items.erase(m.items.begin() + first, m.items.begin() + first + n);
                d.Remove(first, n);
              } else if (pick(0, 3) == 0) {
                combo->RemoveAllItems();
                m.items.clear();
                m.sel = -1;
                d.rows.clear();
                d.sel = -1;
                d.top = 0;
                d.vis = d.height / lh;
                d.bar = false;
              }
              break;
            }
          }
          if (expected != -2) return;  // the loop takes the end
          if (PumpUntilEnd()) {
            ADD_FAILURE() << "the drop-down ended early, op " << op;
            expected = -3;
            return;
          }
          if (onBar && (op == 4 || op == 5)) {
            // The bar scrolled the rows: the next drawing pass takes its value.
            Frame();
            d.top = list->GetTopIndex();
            EXPECT_LE(d.top, std::max(d.Count() - d.vis, 0));
          }
          EXPECT_EQ(list->GetItemCount(), d.Count());
          EXPECT_EQ(list->GetSelection(), d.sel) << "op " << op;
          EXPECT_EQ(list->GetTopIndex(), d.top) << "op " << op;
          EXPECT_EQ(list->GetVisibleRows(), d.vis) << "op " << op;
          EXPECT_EQ(lw->GetHeight(), d.height) << "op " << op;
          EXPECT_EQ(static_cast<cJQWinListBox*>(list)->GetScrollbar() != nullptr, d.bar) << "op " << op;
          EXPECT_EQ(mgr->GetCapture(), lw);
          EXPECT_EQ(mgr->GetFocus(), lw);
          EXPECT_TRUE(owner->Of(kWinMsgCommand).size() == m.notices) << "no notices while the list is down";
          if (HasFailure()) {
            Push(WM_KEYDOWN, VK_ESCAPE, 1);
            expected = -3;
            return;
          }
        }
        if (expected == -2) {  // not ended: Escape
          Push(WM_KEYDOWN, VK_ESCAPE, 1);
          expected = -1;
        }
      };
      mgr->PostMessage(owner, kStep, 0, 0, 0);
      open();
      Pump();
      owner->onMessage = nullptr;
      ASSERT_TRUE(ran) << "the drop-down did not open";
      ASSERT_NE(expected, -3);
      ASSERT_FALSE(combo->IsDropped());
      EXPECT_EQ(main->FindChildByID(kComboListID), nullptr);
      m.Select(expected, true);
      Push(WM_KEYUP, VK_ESCAPE, 0xC0000001);
      Push(WM_KEYUP, VK_RETURN, 0xC0000001);
      Pump();
    };

    bool focusCombo = true;
    for (int step = 0; step < 60; ++step) {
      const sint32 op = pick(0, 11);
      SCOPED_TRACE(testing::Message() << "step " << step << " op " << op);
      switch (op) {
        case 0:
        case 1: {  // keys on the combo box
          if (!focusCombo) {
            mgr->SetFocus(combo);
            focusCombo = true;
          }
          static const UINT keys[] = {VK_UP, VK_DOWN, VK_HOME, 'Q', VK_RETURN};
          const UINT key = keys[pick(0, 4)];
          Push(WM_KEYDOWN, WPARAM(key), 1);
          Push(WM_KEYUP, WPARAM(key), 0xC0000001);
          Pump();
          if (key == VK_UP)
            m.Select(m.sel - 1, true);
          else if (key == VK_DOWN)
            m.Select(m.sel + 1, true);
          else
            ++downs;
          break;
        }
        case 2:
        case 3: {  // Alt+Down drops the list
          if (!focusCombo) {
            mgr->SetFocus(combo);
            focusCombo = true;
          }
          dropDown([&] {
            Push(WM_SYSKEYDOWN, VK_MENU, 0x20000001);
            Push(WM_SYSKEYDOWN, VK_DOWN, 0x20000001);
          });
          ++downs;  // Alt alone is the owner's
          Push(WM_SYSKEYUP, VK_DOWN, 0xE0000001);
          Push(WM_KEYUP, VK_MENU, 0xC0000001);
          Pump();
          break;
        }
        case 4:
        case 5: {  // a click on the button drops the list
          dropDown([&] {
            Move(L + W - 5, T + 10);
            Click(L + W - 5, T + 10);
          });
          focusCombo = true;
          break;
        }
        case 6: {  // a click on the field: the field's when editable, else the list drops
          if (m.editable) {
            // The field takes the click and the typing; the selection stays.
            Move(L + 30, T + 10);
            Click(L + 30, T + 10);
            Push(WM_KEYDOWN, VK_END, 1);
            Push(WM_KEYUP, VK_END, 0xC0000001);
            const bool ascii = pick(0, 1);
            Type(ascii ? u"zq" : u"\u00e9");
            Pump();
            focusCombo = false;
            m.field += ascii ? "zq" : "\xc3\xa9";
          } else {
            dropDown([&] {
              Move(L + 30, T + 10);
              Click(L + 30, T + 10);
            });
            focusCombo = false;
          }
          break;
        }
        case 7: {  // the owner adds or inserts an item
          const sint32 at = pick(0, 2) == 0 ? -2 : pick(-2, m.Count() + 1);
          const std::string text = RandomText(rng) + "n" + std::to_string(step);
          const bool ok = at == -2 || at >= 0;
          ASSERT_EQ(combo->InsertItem(cJQString(text.c_str()), at, 0), ok);
          if (ok) m.items.insert(m.items.begin() + ((at == -2 || at >= m.Count()) ? m.Count() : at), text);
          break;
        }
        case 8: {  // the owner removes items: the selected one, a range, all
          const sint32 k = pick(0, 4);
          if (k == 0 && m.Count() > 0) {
            const sint32 at = m.sel >= 0 && m.sel < m.Count() ? m.sel : pick(0, m.Count() - 1);
            ASSERT_TRUE(combo->RemoveItem(at));
            m.items.erase(m.items.begin() + at);
          } else if (k <= 2) {
            const sint32 first = pick(-1, m.Count()), n = pick(0, 4);
            const bool ok = first >= 0 && first < m.Count();
            ASSERT_EQ(combo->RemoveItems(first, n), ok);
            if (ok) m.items.erase(m.items.begin() + first, m.items.begin() + std::min(first + n, m.Count()));
          } else if (k == 3 && pick(0, 2) == 0) {
            combo->RemoveAllItems();
            m.items.clear();
            m.sel = -1;
          }
          break;
        }
        case 9: {  // the owner selects
          const sint32 at = pick(-2, m.Count() + 1);
          const bool notify = pick(0, 1);
          ASSERT_EQ(combo->SetSelection(at, notify), m.Select(at, notify));
          break;
        }
        case 10:  // the field editable or not
          m.editable = !m.editable;
          combo->SetEditable(m.editable);
          break;
        default:  // the list as wide as the widest item, or as the combo box
          m.autoWidth = !m.autoWidth;
          if (m.autoWidth)
            combo->AddStyle(kComboAutoWidth);
          else
            combo->RemoveStyle(kComboAutoWidth);
          break;
      }
      ASSERT_FALSE(HasFatalFailure());
      sint32 count = -1;
      ASSERT_TRUE(combo->GetItemCount(&count));
      ASSERT_EQ(count, m.Count());
      for (sint32 i = 0; i < m.Count(); ++i) {
        cJQString text;
        ASSERT_TRUE(combo->GetItemText(i, &text));
        ASSERT_EQ(std::string(text.ToChar()), m.items[size_t(i)]) << "item " << i;
      }
      ASSERT_EQ(combo->GetSelection(), m.sel);
      cIJQWinTextEdit* field = combo->GetEditField();
      ASSERT_EQ(std::string(field->GetTextData(), field->GetTextLength()), m.field);
      ASSERT_EQ(Notes(kComboNotifySelChanged).size(), m.notices);
      for (const cJQWinMessage& c : owner->Of(kWinMsgCommand)) ASSERT_EQ(uint32(c.p2), 41u);
      ASSERT_EQ(KeysTo(kWinMsgKeyDown), downs);
      ASSERT_EQ(mgr->GetCapture(), nullptr);
    }
    owner->RemoveChild(combo);
    mgr->ProcessDeleteLater();
  }
  EXPECT_GT(drops, 30u);
  EXPECT_GT(longDrops, 5u);
}

// The owner, told of the row picked in the drop-down, acts on the combo box
// at once: the list has gone by then, so the combo box takes it as it would
// at any other time (disabled, or dropped again).
TEST_F(ListModel, TheOwnerActsOnTheComboBoxWhenToldOfThePick) {
  constexpr uint32 kPick = 0x7F001002;
  struct sCase {
    const char* name;
    std::function<void(cJQWinCombo*)> react;
    bool enabled;
  };
  size_t drops = 0;
  const sCase cases[] = {
      {"disables it", [](cJQWinCombo* c) { c->SetFlag(winflag_enabled, false); }, false},
      {"drops it again",
       [&](cJQWinCombo* c) {
         Push(WM_KEYDOWN, VK_ESCAPE, 1);
         EXPECT_TRUE(c->DropDown());
       },
       true},
  };
  for (const sCase& c : cases) {
    SCOPED_TRACE(c.name);
    drops = 0;
    cJQRefPtr<cJQWinCombo> combo(new cJQWinCombo(true));
    combo->SetID(41);
    combo->SetOwner(owner);
    combo->SetAreaRect({20, 20, 140, 40});
    for (const char* t : {"alpha", "beta", "gamma"}) combo->InsertItem(cJQString(t), -2, 0);
    ASSERT_TRUE(owner->AddChild(combo));
    owner->onMessage = [&](cLogWin*, cJQWinMessage* m) {
      if (m->type == kPick) {
        ++drops;
        mgr->EndModal(main->FindChildByID(kComboListID), 2);
      }
      if (m->type == kWinMsgCommand && uint32(m->p1) == kComboNotifySelChanged && drops == 1) {
        EXPECT_EQ(main->FindChildByID(kComboListID), nullptr);
        EXPECT_FALSE(combo->IsDropped());
        c.react(combo);
      }
    };
    const uint32 before = uint32(owner->Of(kWinMsgCommand).size());
    mgr->PostMessage(owner, kPick, 0, 0, 0);
    Move(135, 30);
    Click(135, 30);
    Pump();
    owner->onMessage = nullptr;
    Push(WM_KEYUP, VK_ESCAPE, 0xC0000001);
    Pump();
    EXPECT_EQ(drops, 1u);
    EXPECT_EQ(combo->GetSelection(), 2);
    EXPECT_EQ(owner->Of(kWinMsgCommand).size() - before, 1u);
    EXPECT_EQ(combo->GetFlag(winflag_enabled), c.enabled);
    EXPECT_EQ(combo->GetEditFieldRaw()->GetFlag(winflag_enabled), c.enabled);
    EXPECT_FALSE(combo->IsDropped());
    EXPECT_EQ(main->FindChildByID(kComboListID), nullptr);
    EXPECT_EQ(mgr->GetCapture(), nullptr);
    owner->RemoveChild(combo);
    mgr->ProcessDeleteLater();
  }
}

// The application loses the activation while the list is down: the list
// loses the mouse capture with it, so it could not hear a click beside it any
// more. The drop-down ends as cancelled; the combo box keeps its selection
// and takes the next click again. Handing the capture to its own scroll bar
// and back does not end it.
TEST_F(ListModel, ADropDownThatLosesTheCaptureEndsCancelled) {
  constexpr uint32 kStep = 0x7F001003;
  for (const int items : {40, 6}) {
    SCOPED_TRACE(testing::Message() << items << " items");
    owner->got.clear();
    cJQRefPtr<cJQWinCombo> combo(new cJQWinCombo(true));
    combo->SetID(41);
    combo->SetOwner(owner);
    combo->SetAreaRect({20, 20, 140, 40});
    for (int i = 0; i < items; ++i) combo->InsertItem(cJQString(("item " + std::to_string(i)).c_str()), -2, 0);
    ASSERT_TRUE(owner->AddChild(combo));
    combo->SetSelection(3, false);
    bool endedByDeactivation = false, stillDownAfterBar = false;
    owner->onMessage = [&](cLogWin*, cJQWinMessage* m) {
      if (m->type != kStep) return;
      cJQWinListBox* list = static_cast<cJQWinListBox*>(main->FindChildByID(kComboListID));
      ASSERT_NE(list, nullptr);
      ASSERT_EQ(list->GetScrollbar() != nullptr, items > 10);
      if (list->GetScrollbar()) {
        // A press and release on the bar's lower arrow: the bar holds the
        // capture for it and gives it back.
        const sint32 barX = list->GetRight() - 8, barY = list->GetBottom() - 3;
        Move(barX, barY);
        Click(barX, barY);
      }
      stillDownAfterBar = !PumpUntilEnd() && mgr->GetCapture() == list;
      Push(WM_ACTIVATE, WA_INACTIVE, 0);
      endedByDeactivation = PumpUntilEnd();
      if (!endedByDeactivation) Push(WM_KEYDOWN, VK_ESCAPE, 1);
    };
    mgr->PostMessage(owner, kStep, 0, 0, 0);
    Move(135, 30);
    Click(135, 30);
    Pump();
    owner->onMessage = nullptr;
    Push(WM_ACTIVATE, WA_ACTIVE, 0);
    Push(WM_KEYUP, VK_ESCAPE, 0xC0000001);
    Pump();
    EXPECT_TRUE(stillDownAfterBar);
    EXPECT_TRUE(endedByDeactivation);
    EXPECT_FALSE(combo->IsDropped());
    EXPECT_EQ(combo->GetSelection(), 3);
    EXPECT_TRUE(Notes(kComboNotifySelChanged).empty());
    EXPECT_EQ(main->FindChildByID(kComboListID), nullptr);
    // The next click drops the list again, and a row picks.
    owner->onMessage = [&](cLogWin*, cJQWinMessage* m) {
      if (m->type != kStep) return;
      cJQWinListBox* list = static_cast<cJQWinListBox*>(main->FindChildByID(kComboListID));
      ASSERT_NE(list, nullptr);
      EXPECT_EQ(mgr->GetCapture(), list);
      Push(WM_KEYDOWN, VK_DOWN, 1);
      Push(WM_KEYDOWN, VK_RETURN, 1);
    };
    mgr->PostMessage(owner, kStep, 0, 0, 0);
    Move(135, 30);
    Click(135, 30);
    Pump();
    owner->onMessage = nullptr;
    Push(WM_KEYUP, VK_DOWN, 0xC0000001);
    Push(WM_KEYUP, VK_RETURN, 0xC0000001);
    Pump();
    EXPECT_EQ(combo->GetSelection(), 4);
    EXPECT_EQ(Notes(kComboNotifySelChanged).size(), 1u);
    owner->RemoveChild(combo);
    mgr->ProcessDeleteLater();
  }
}

// The highlight alpha set while the selection colour is still unset (before
// Create gives it the control manager's): the alpha goes with the control
// manager's selection colour, not with the bytes of the unset marker, and
// Create keeps it.
TEST_F(ListModel, AComboHighlightAlphaSetBeforeTheSelectionColour) {
  uint8 r = 0, g = 0, b = 0;
  ctrl->GetColorRGB(0x88963FB4, &r, &g, &b);
  const uint32 rgb = uint32(r) << 16 | uint32(g) << 8 | b;
  const struct {
    float32 alpha;
    uint32 byte;
  } cases[] = {{1.0f, 0xFF}, {0.5f, 0x7F}, {0.0f, 0x00}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.alpha);
    cJQRefPtr<cJQWinCombo> combo(new cJQWinCombo(true));
    combo->SetHighlightAlpha(c.alpha);
    uint32 colour = 0;
    ASSERT_TRUE(combo->GetColor(3, &colour));
    EXPECT_EQ(colour, c.byte << 24 | rgb);
    combo->SetAreaRect({20, 20, 140, 40});
    ASSERT_TRUE(owner->AddChild(combo));
    ASSERT_TRUE(combo->GetColor(3, &colour));
    EXPECT_EQ(colour, c.byte << 24 | rgb);
    EXPECT_FLOAT_EQ(combo->GetHighlightAlpha(), float32(c.byte) / 255.0f);
    owner->RemoveChild(combo);
  }
}

// Two quick clicks at one place with the owner's change to the rows in
// between: a double click when both clicks land on the same item, none when
// the change moved another item under the pointer.
TEST_F(ListModel, ADoubleClickNeedsBothClicksOnTheSameItem) {
  struct sCase {
    const char* name;
    std::function<void(cJQWinListBox*)> change;
    bool chosen;
  };
  const sCase cases[] = {
      {"nothing changed", [](cJQWinListBox*) {}, true},
      {"a row inserted above", [](cJQWinListBox* l) { l->InsertItem(cJQString("new"), 0, 99); }, false},
      {"a row inserted below", [](cJQWinListBox* l) { l->InsertItem(cJQString("new"), 4, 99); }, true},
      {"a row removed above", [](cJQWinListBox* l) { l->RemoveItems(0, 1); }, false},
      {"a row removed below", [](cJQWinListBox* l) { l->RemoveItems(3, 2); }, true},
      {"the clicked row removed", [](cJQWinListBox* l) { l->RemoveItems(2, 1); }, false},
      {"sorted", [](cJQWinListBox* l) { l->Sort(); }, false},
      {"emptied and filled again",
       [](cJQWinListBox* l) {
         l->RemoveAllItems();
         for (const char* t : {"e", "d", "x", "b", "a"}) l->InsertItem(cJQString(t), -2, 0);
       },
       false},
  };
  for (const sCase& c : cases) {
    SCOPED_TRACE(c.name);
    cJQRefPtr<cJQWinListBox> list = List(0, {10, 10, 110, 110});
    for (const char* t : {"e", "d", "x", "b", "a"}) list->InsertItem(cJQString(t), -2, 0);
    const sint32 rh = list->GetRowHeight();
    const sint32 x = 40, y = 10 + 1 + 2 * rh + rh / 2;  // row 2
    Move(x, y);
    Click(x, y);
    Pump();
    ASSERT_EQ(list->GetSelection(), 2);
    c.change(list);
    owner->got.clear();
    gListClock += 200;
    Click(x, y);
    Pump();
    EXPECT_EQ(Notes(kListBoxNotifyChosen).size(), c.chosen ? 1u : 0u);
    gListClock += 5000;
    owner->RemoveChild(list);
  }
}
