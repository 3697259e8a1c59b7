// The tile view against a reference written from its rules, step by step:
// seeded runs mixing the program's calls (Select with every flag, the first
// shown row set directly, ScrollToItem, ScrollUp/Down, rows enabled and
// renamed, rows added and removed, all rows removed) with real input pushed
// into the output window (clicks of both buttons with and without
// modifiers, keys, the wheel, moves of the pointer, the scroll bar moved),
// with the shown-row count and the scroll bar's rules changed on the way,
// in lists of one to five shown rows, with and without paddings, single
// and multiple selection, with and without a sort key.
// After every step the control must agree with the reference on the rows
// and their ids, the selection (most recent first, or row order after a
// sort), the first shown row, every notice its parent was told in order,
// the click sounds, its scroll bar (shown, range, page and position), the
// rows' states (selected, under the pointer, disabled) and on the frame:
// each shown row's background and text in the colours of its state, the
// control's fill below the last row and nothing outside the control.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>

#include "app/screens/KVTileView.h"
#include "app/screens/tests/RecordingAudio.h"
#include "app/screens/tests/ScreensTestStack.h"
#include "ui/controls/JQWinValueCtrlsIf.h"

using namespace nUITest;
using namespace nScreensTest;

namespace {

constexpr uint32 kViewId = 0x61;
constexpr sint32 kLeft = 10, kTop = 10, kWidth = 200;
constexpr uint32 kFill = 0x203040;
constexpr uint32 kVkPageUp = 0x21, kVkPageDown = 0x22, kVkEnd = 0x23, kVkHome = 0x24, kVkUp = 0x26, kVkDown = 0x28;
// Row backgrounds and text colours, by draw state: normal, selected,
// highlighted, disabled.
constexpr uint32 kBack[4] = {0x00A000, 0x0000B0, 0x700070, 0x505050};
constexpr sKVTileColours kText{{0xFFFFFF00, 0xFF00FFFF, 0xFFFF8000, 0xFFC0C0C0}};
// Every row: a text cell, then an image cell whose strip has one frame per
// draw state, centred in its column.
constexpr sint32 kTextColumn = 150, kImageColumn = kWidth - kTextColumn, kFrame = 10;
constexpr uint32 kFrames[4] = {0xD01010, 0x10D010, 0x1010D0, 0xD0D0D0};

// A notice as the parent reads it: the notification id and its p3.
using tNote = std::pair<uint32, sint32>;

// The list's rules, with the scroll bar's (a position clamped to
// [minimum, maximum - page] that reports a change to the list at once).
struct sRef {
  struct sRow {
    uint32 id;
    std::string text;
    bool disabled = false;
  };
  std::vector<sRow> rows;
  sint32 top = 0, visible = 1;
  bool multi = false, plainReplaces = true;
  uint32 maxSelections = 0xFFFFFFFF;
  sint32 sort = 0;  // 0 none, 1 ascending, -1 descending
  bool sortPending = false;
  std::vector<sint32> selection;
  uint32 hoverId = 0;  // the row under the pointer (0: none)
  bool barWhenNeeded = true, barAlways = false;
  sint32 gap = 3;
  struct {
    bool exists = false, shown = false;
    sint32 min = 0, max = 256, page = 16, value = 0;
  } bar;
  std::vector<tNote> notes;
  sint32 sounds = 0;

  sint32 Count() const { return sint32(rows.size()); }
  bool Selected(sint32 row) const { return std::find(selection.begin(), selection.end(), row) != selection.end(); }
  bool Shown(sint32 row) const { return row >= top && row < top + visible && row < Count(); }
  sint32 State(sint32 row) const {
    if (rows[size_t(row)].disabled) return 3;
    if (Selected(row)) return 1;
    return rows[size_t(row)].id == hoverId ? 2 : 0;
  }

  void SetTop(sint32 index) {
    if (index != top) notes.push_back({kMsgTileViewTopChanged, top});
    top = index;
  }
  void BarValue(sint32 v, bool notify) {
    const sint32 clamped = std::max(std::min(v, bar.max - bar.page), bar.min);
    if (clamped == bar.value) return;
    bar.value = clamped;
    if (notify) ScrollTo(bar.value);
  }
  void ScrollTo(sint32 index) {
    SetTop(index);
    if (bar.exists) BarValue(index, false);
  }
  void UpdateBar() {
    if (!((Count() > visible && barWhenNeeded) || barAlways)) {
      bar.shown = false;
      return;
    }
    bar.exists = bar.shown = true;
    if (bar.min != 0) bar.min = 0, BarValue(bar.value, true);
    if (bar.max != Count()) bar.max = Count(), BarValue(bar.value, true);
    if (bar.page != visible) bar.page = visible, BarValue(bar.value, true);
    BarValue(top, false);
  }
  bool CanDown() const { return Count() > visible && top < Count() - visible; }

  void Select(sint32 row, bool select, bool notify, bool sound) {
    if (sound && Selected(row) != select) ++sounds;
    if (row < 0 || row >= Count()) row = -1;
    if (row == -1) {
      selection.clear();
    } else {
      if (!multi) {
        selection.clear();
        if (select) selection.insert(selection.begin(), row);
      } else if (Selected(row)) {
        selection.erase(std::find(selection.begin(), selection.end(), row));
        if (select) selection.insert(selection.begin(), row);
      } else if (select) {
        selection.insert(selection.begin(), row);
        if (uint32(selection.size()) > maxSelections) selection.pop_back();
      }
      if (select) {
        if (row < top)
          ScrollTo(row);
        else if (row >= top + visible)
          ScrollTo(row - visible + 1);
      }
    }
    if (notify) notes.push_back({kMsgTileViewSelect, row});
  }
  void Press(sint32 row, bool modified, bool right) {
    bool select = true;
    if (multi) {
      if (modified || !plainReplaces)
        select = !Selected(row);
      else
        selection.clear();
    }
    Select(row, select, true, true);
    notes.push_back({right ? kMsgTileViewItemRightPress : kMsgTileViewItemLeftPress, row});
  }
  bool ScrollToItem(sint32 row) {
    if (Count() <= visible || row < 0 || row >= Count()) return false;
    if (row + visible <= Count())
      ScrollTo(row);
    else if (row >= top + visible)
      ScrollTo(row - visible + 1);
    return true;
  }
  void Key(uint32 key, bool modified) {
    const bool replacing = !multi || (!modified && plainReplaces);
    const sint32 current = selection.empty() ? -1 : selection.front(), count = Count();
    auto pick = [&](sint32 target) {
      selection.clear();
      Select(target, true, true, true);
    };
    switch (key) {
      case kVkUp:
        if (current > 0) {
          if (replacing) selection.clear();
          Select(current - 1, true, true, true);
        }
        break;
      case kVkDown:
        if (current >= 0 && current < count - 1) {
          if (replacing) selection.clear();
          Select(current + 1, true, true, true);
        }
        break;
      case kVkPageUp:
        if (count > 0 && replacing) pick(std::max(current - visible, 0));
        break;
      case kVkPageDown:
        if (count > 0 && replacing) pick(std::min(current + visible, count - 1));
        break;
      case kVkHome:
      case kVkEnd:
        if (count > 0) {
          const sint32 target = key == kVkHome ? 0 : count - 1;
          if (replacing)
            pick(target);
          else
            ScrollToItem(target);
        }
        break;
    }
  }
  void Add(uint32 id, std::string text) {
    rows.push_back({id, std::move(text)});
    UpdateBar();
    sortPending = true;
  }
  bool Remove(sint32 row) {
    if (row < 0 || row >= Count()) return false;
    if (Selected(row)) selection.erase(std::find(selection.begin(), selection.end(), row));
    notes.push_back({kMsgTileViewSelect, row});
    if (rows[size_t(row)].id == hoverId) hoverId = 0;
    rows.erase(rows.begin() + row);
    for (sint32& s : selection)
      if (s > row) --s;
    if (Count() > visible && top >= Count() - visible)
      --top;
    else if (Count() <= visible)
      top = 0;
    UpdateBar();
    return true;
  }
  void RemoveAll(bool notify) {
    selection.clear();
    if (notify) notes.push_back({kMsgTileViewSelect, -1});
    top = 0;
    rows.clear();
    hoverId = 0;
    if (bar.exists) {
      bar.min = 0;
      if (bar.max != 0) bar.max = 0, BarValue(bar.value, true);
      BarValue(0, false);
    }
    UpdateBar();
  }
  // The row shown at a point of the rows' area (its left edge at x 0), or -1.
  sint32 RowAt(sint32 x, sint32 y, sint32 rowHeight) const {
    if (x < 0 || x >= kWidth || y < 0 || y >= visible * rowHeight) return -1;
    const sint32 row = top + y / rowHeight;
    return row < Count() ? row : -1;
  }
  void Point(sint32 x, sint32 y, sint32 rowHeight) {
    const sint32 row = RowAt(x, y, rowHeight);
    hoverId = row < 0 ? 0 : rows[size_t(row)].id;
  }
  // What drawing does first: the sort, then the rows placed (a hidden row
  // is no longer under the pointer).
  void Draw() {
    if (sortPending && sort != 0 && !rows.empty()) {
      std::vector<uint32> marked;
      for (sint32 s : selection) marked.push_back(rows[size_t(s)].id);
      std::stable_sort(rows.begin(), rows.end(), [&](const sRow& a, const sRow& b) {
        return sort > 0 ? a.text < b.text : a.text > b.text;
      });
      selection.clear();
      for (sint32 k = 0; k < Count(); ++k)
        if (std::find(marked.begin(), marked.end(), rows[size_t(k)].id) != marked.end()) selection.push_back(k);
    }
    sortPending = false;
    for (sint32 k = 0; k < Count(); ++k)
      if (rows[size_t(k)].id == hoverId && !Shown(k)) hoverId = 0;
  }
};

class TileViewModel : public testing::Test, protected cScreensStack {
 protected:
  void SetUp() override {
    StartScreens(320, 240);
    if (HasFatalFailure()) return;
    font = UseFont(12);
    ASSERT_NE(font, nullptr);
    parent = Win(0x77, {0, 0, 320, 240}, main);
    audio = new cRecordingAudio();
    audio->AddRef();
    framework.RegisterService(audio);
  }
  void TearDown() override {
    if (audio) {
      framework.UnregisterService(audio);
      audio->Release();
      audio = nullptr;
    }
    if (view) parent->RemoveChild(view.get());
    view = nullptr;
    strip = nullptr;
    parent = nullptr;
    StopScreens();
  }
  // Paddings widen and heighten the control; the rows keep kWidth.
  void MakeView(sint32 visible, sint32 rowHeight, sint32 hPad = 0, sint32 vPad = 0) {
    if (view) {
      parent->RemoveChild(view.get());
      mgr->ProcessDeleteLater();
    }
    view = static_cast<cKVTileView*>(static_cast<cIJQWin*>(KVNewTileView()));
    view->SetID(kViewId);
    view->SetArea(kLeft, kTop, kLeft + kWidth + 2 * hPad, kTop + 10);
    ASSERT_TRUE(parent->AddChild(view.get()));
    view->SetRowHeight(rowHeight);
    view->SetVPadding(vPad);
    view->SetHPadding(hPad);
    view->SetVisibleRows(visible);
    view->SetFillColor(uint8(kFill >> 16), uint8(kFill >> 8), uint8(kFill));
    view->SetNormalRowColour(kBack[0], true);
    view->SetSelectedRowColour(kBack[1], true);
    view->SetHighlightedRowColour(kBack[2], true);
    view->SetDisabledRowColour(kBack[3], true);
    view->SetScrollBar(true, false, nullptr, nullptr, nullptr, 3);
    ASSERT_TRUE(view->AddColumn(kTextColumn));
    ASSERT_TRUE(view->AddColumn(kImageColumn));
    ASSERT_TRUE(view->SetColumnAlignment(1, kTileAlignCentre));
    strip = Strip(4, kFrame, kFrame, kFrames);
  }
  void Settle() {
    Deliver();
    Deliver();
  }
  std::vector<tNote> Notes() const {
    std::vector<tNote> out;
    for (const cJQWinMessage& m : parent->got)
      if (m.type == kWinMsgCommand && uint32(m.p2) == kViewId) out.push_back({uint32(m.p1), sint32(m.p3)});
    return out;
  }
  sint32 Sounds() const {
    sint32 n = 0;
    for (const auto& p : audio->posts) n += p[0] == kSoundRequestPlay && p[1] == kTileViewClickSound;
    return n;
  }
  bool HasPixel(uint32 colour, const cJQRect& in) const {
    for (sint32 y = in.top; y < in.bottom; ++y)
      for (sint32 x = in.left; x < in.right; ++x)
        if ((At(x, y) & 0xFFFFFF) == (colour & 0xFFFFFF)) return true;
    return false;
  }

  cIJQFont* font = nullptr;
  cJQRefPtr<cLogWin> parent;
  cJQRefPtr<cKVTileView> view;
  cRecordingAudio* audio = nullptr;
  cJQRefPtr<cIJQDrawSurface> strip;
};

}  // namespace

TEST_F(TileViewModel, SeededCallsAndInputAgreeWithTheReference) {
  const struct {
    sint32 visible, rowHeight;
    bool multi, plainReplaces;
    uint32 maxSelections;
    sint32 sort;
    uint32 seed;
    bool small = false;  // the list kept at zero to three rows
    sint32 hPad = 0, vPad = 0;
  } runs[] = {
      {1, 18, false, true, 0xFFFFFFFF, 0, 11},
      {3, 18, true, true, 2, 1, 12},
      {5, 16, false, true, 0xFFFFFFFF, -1, 13},
      {3, 20, true, false, 0xFFFFFFFF, 1, 14},
      {2, 18, true, true, 0xFFFFFFFF, 0, 15},
      {4, 17, false, true, 0xFFFFFFFF, 1, 16},
      {1, 20, true, true, 1, -1, 17},
      {1, 18, false, true, 0xFFFFFFFF, 1, 18, true},
      {2, 16, true, true, 0xFFFFFFFF, 0, 19, true},
      {3, 18, false, true, 0xFFFFFFFF, 1, 20, false, 6, 4},
      {2, 17, true, true, 3, 0, 21, true, 3, 5},
  };
  for (const auto& run : runs) {
    SCOPED_TRACE(testing::Message() << "seed " << run.seed);
    MakeView(run.visible, run.rowHeight, run.hPad, run.vPad);
    ASSERT_FALSE(HasFatalFailure());
    const sint32 pw = 2 * run.hPad, ph = 2 * run.vPad;
    const sint32 rh = run.rowHeight;
    view->SetMultiSelect(run.multi, run.plainReplaces);
    view->SetMaxSelections(run.maxSelections);
    if (run.sort != 0) view->AddSortKey(0, run.sort > 0, nullptr);
    sRef ref;
    ref.visible = run.visible;
    ref.multi = run.multi;
    ref.plainReplaces = run.plainReplaces;
    ref.maxSelections = run.maxSelections;
    ref.sort = run.sort;
    // Park the pointer away from the list.
    Move(300, 230);
    Settle();
    Frame();
    uint32 seed = run.seed, nextId = 1;
    sint32 tallest = run.visible;
    std::vector<uint32> passedOn;  // keys the owner must be given
    auto rnd = [&seed](uint32 n) {
      seed = seed * 1103515245u + 12345u;
      return (seed >> 16) % n;
    };
    auto name = [&](uint32 id) {
      std::string s = "H";
      for (int k = 0; k < 3; ++k) s += char('a' + rnd(26));
      return s + std::to_string(id);
    };
    for (sint32 step = 0; step < 250; ++step) {
      parent->got.clear();
      passedOn.clear();
      ref.notes.clear();
      audio->posts.clear();
      ref.sounds = 0;
      const sint32 count = ref.Count();
      std::string did;
      uint32 what = rnd(20);
      if (run.small && count >= 3 && what <= 2) what = 3;
      if (what <= 2 || (count == 0 && what <= 5)) {
        const sint32 n = sint32(rnd(3)) + 1;
        for (sint32 k = 0; k < n; ++k) {
          const uint32 id = nextId++;
          const std::string text = name(id);
          ASSERT_TRUE(view->AddTextItem(cJQString(text.c_str()), kText, nullptr, 0, id));
          ASSERT_TRUE(view->AddImageCell(view->GetItemCount() - 1, strip.get(), id));
          ref.Add(id, text);
        }
        did = "add " + std::to_string(n);
      } else if (what == 3) {
        const sint32 row = sint32(rnd(uint32(count + 2))) - 1;
        ASSERT_EQ(view->RemoveItem(row), ref.Remove(row)) << row;
        did = "remove " + std::to_string(row);
      } else if (what == 4 && rnd(4) == 0) {
        const bool notify = rnd(2) == 0;
        view->RemoveAllItems(notify);
        ref.RemoveAll(notify);
        did = "remove all";
      } else if (what <= 7) {
        // A press of either button anywhere on the rows' area, and below
        // the list; with Ctrl or Shift in multiple selection.
        const sint32 dx = sint32(rnd(kWidth)), dy = sint32(rnd(uint32(ref.visible * rh + 12)));
        const bool right = rnd(4) == 0;
        const uint32 mod = run.multi && rnd(2) == 0 ? (rnd(2) ? nJQWin::MK_CONTROL : nJQWin::MK_SHIFT) : 0;
        const nJQWin::LPARAM at = nJQWin::MAKELPARAM(kLeft + dx, kTop + dy);
        Push(right ? nJQWin::WM_RBUTTONDOWN : nJQWin::WM_LBUTTONDOWN,
             mod | (right ? nJQWin::MK_RBUTTON : nJQWin::MK_LBUTTON), at);
        Push(right ? nJQWin::WM_RBUTTONUP : nJQWin::WM_LBUTTONUP, mod, at);
        Settle();
        const sint32 row = ref.RowAt(dx, dy, rh);
        ref.Point(dx, dy, rh);
        if (row >= 0) ref.Press(row, mod != 0, right);
        did = std::string(right ? "right " : "") + "press " + std::to_string(dx) + "," + std::to_string(dy) +
              (mod ? " mod" : "");
      } else if (what <= 10) {
        // The list's keys, and two it passes on to its owner.
        const uint32 keys[] = {kVkUp, kVkDown, kVkPageUp, kVkPageDown, kVkHome, kVkEnd, 0x41, 0x0D};
        const uint32 key = keys[rnd(8)];
        const int mod = run.multi && rnd(3) == 0 ? (rnd(2) ? nJQWin::VK_CONTROL : nJQWin::VK_SHIFT) : 0;
        // Keys reach the list through the row a click focused, or the list
        // itself.
        cIJQWin* focus = mgr->GetFocus();
        if (!focus || (focus != view.get() && !focus->HasAncestor(view.get()))) mgr->SetFocus(view.get());
        if (mod) Push(nJQWin::WM_KEYDOWN, nJQWin::WPARAM(mod), 1);
        Push(nJQWin::WM_KEYDOWN, key, 1);
        Push(nJQWin::WM_KEYUP, key, 0xC0000001);
        if (mod) Push(nJQWin::WM_KEYUP, nJQWin::WPARAM(mod), 0xC0000001);
        Settle();
        ref.Key(key, mod != 0);
        if (mod) passedOn.push_back(uint32(mod));
        if (key == 0x41 || key == 0x0D) passedOn.push_back(key);
        did = "key " + std::to_string(key) + (mod ? " mod" : "");
      } else if (what == 11) {
        const sint32 dx = sint32(rnd(kWidth)), dy = sint32(rnd(uint32(ref.visible * rh)));
        const bool down = rnd(2) == 0;
        Wheel(kLeft + dx, kTop + dy, down ? -120 : 120);
        Settle();
        ref.Point(dx, dy, rh);
        if (down) {
          if (ref.CanDown()) ref.ScrollTo(ref.top + 1);
        } else if (ref.top > 0) {
          ref.ScrollTo(ref.top - 1);
        }
        did = down ? "wheel down" : "wheel up";
      } else if (what == 12) {
        // The pointer moves: over a row, below the rows, or off the list.
        const sint32 dx = sint32(rnd(kWidth + 40)) - 20, dy = sint32(rnd(uint32(ref.visible * rh + 30))) - 10;
        Move(kLeft + dx, kTop + dy);
        Settle();
        ref.Point(dx, dy, rh);
        did = "move " + std::to_string(dx) + "," + std::to_string(dy);
      } else if (what == 13) {
        const sint32 row = sint32(rnd(uint32(count + 2))) - 1;
        const bool select = rnd(3) != 0, notify = rnd(2) == 0, sound = rnd(2) == 0;
        ASSERT_TRUE(view->Select(row, select, notify, sound));
        ref.Select(row, select, notify, sound);
        did = "Select " + std::to_string(row) + (select ? " on" : " off") + (notify ? " notify" : "") +
              (sound ? " sound" : "");
      } else if (what == 14 && rnd(5) == 0) {
        // The scroll bar's rules and gap changed.
        const bool whenNeeded = rnd(3) != 0, always = rnd(3) == 0;
        const sint32 gap = sint32(rnd(5));
        view->SetScrollBar(whenNeeded, always, nullptr, nullptr, nullptr, gap);
        ref.barWhenNeeded = whenNeeded;
        ref.barAlways = always;
        ref.gap = gap;
        ref.UpdateBar();
        did = "SetScrollBar " + std::to_string(whenNeeded) + std::to_string(always) + " gap " + std::to_string(gap);
      } else if (what == 14 && rnd(4) == 0) {
        // Fewer or more rows shown.
        const sint32 visible = sint32(rnd(5)) + 1;
        view->SetVisibleRows(visible);
        ref.visible = visible;
        ref.UpdateBar();
        did = "SetVisibleRows " + std::to_string(visible);
      } else if (what == 14) {
        // The first shown row set by the program, past the last full page
        // too (a partly filled window, or none at all).
        const sint32 index = sint32(rnd(uint32(count + 1)));
        view->SetTopIndex(index);
        ref.SetTop(index);
        did = "SetTopIndex " + std::to_string(index);
      } else if (what == 15) {
        const sint32 row = sint32(rnd(uint32(count + 2))) - 1;
        ASSERT_EQ(view->ScrollToItem(row), ref.ScrollToItem(row)) << row;
        did = "ScrollToItem " + std::to_string(row);
      } else if (what == 16) {
        const bool down = rnd(2) == 0;
        ASSERT_EQ(view->CanScrollDown(), ref.CanDown());
        ASSERT_EQ(view->CanScrollUp(), ref.top > 0);
        if (down) {
          const bool can = ref.CanDown();
          ASSERT_EQ(view->ScrollDown(), can);
          if (can) ref.ScrollTo(ref.top + 1);
        } else {
          const bool can = ref.top > 0;
          ASSERT_EQ(view->ScrollUp(), can);
          if (can) ref.ScrollTo(ref.top - 1);
        }
        did = down ? "ScrollDown" : "ScrollUp";
      } else if (what == 17) {
        const sint32 row = sint32(rnd(uint32(count + 1)));
        const bool enabled = rnd(2) == 0;
        ASSERT_EQ(view->SetItemEnabled(row, enabled), row < count);
        if (row < count) ref.rows[size_t(row)].disabled = !enabled;
        did = "enable " + std::to_string(row);
      } else if (what == 18 && count > 0) {
        const sint32 row = sint32(rnd(uint32(count)));
        // Now and then a name far wider than its column: drawn shortened
        // inside it (the image column beside it shows only its frame), kept
        // whole.
        std::string text = name(ref.rows[size_t(row)].id);
        if (rnd(3) == 0) text.insert(4, 30, 'w');
        ASSERT_TRUE(view->SetCellText(row, 0, cJQString(text.c_str())));
        ref.rows[size_t(row)].text = text;
        ref.sortPending = true;
        did = "rename " + std::to_string(row);
      } else {
        // The scroll bar moved by its user.
        cIJQWinScrollbar2* bar = view->GetScrollBar();
        if (!bar || !bar->GetWindow()->IsVisible()) continue;
        const sint32 value = sint32(rnd(uint32(count + 1)));
        bar->SetValue(value, true);
        Settle();
        ref.BarValue(value, true);
        did = "bar " + std::to_string(value);
      }
      Settle();
      Frame();
      ref.Draw();
      SCOPED_TRACE(testing::Message() << "step " << step << ": " << did);
      ASSERT_EQ(view->GetItemCount(), ref.Count());
      std::vector<sint32> selection;
      view->GetSelection(&selection);
      ASSERT_EQ(selection, ref.selection);
      ASSERT_EQ(view->GetSelected(), ref.selection.empty() ? -1 : ref.selection.front());
      ASSERT_EQ(view->GetTopIndex(), ref.top);
      ASSERT_EQ(Notes(), ref.notes);
      std::vector<uint32> keysOut;
      for (const cJQWinMessage& m : parent->Of(kWinMsgKeyDown)) keysOut.push_back(uint32(m.p1));
      ASSERT_EQ(keysOut, passedOn);
      ASSERT_EQ(Sounds(), ref.sounds);
      cIJQWinScrollbar2* bar = view->GetScrollBar();
      ASSERT_EQ(bar != nullptr, ref.bar.exists);
      if (bar) {
        ASSERT_EQ(bar->GetWindow()->IsVisible(), ref.bar.shown);
        sint32 min = -1, max = -1, page = -1, value = -1;
        bar->GetMin(&min);
        bar->GetMax(&max);
        bar->GetVisibleRange(&page);
        bar->GetValue(&value);
        ASSERT_EQ(min, ref.bar.min);
        ASSERT_EQ(max, ref.bar.max);
        ASSERT_EQ(page, ref.bar.page);
        ASSERT_EQ(value, ref.bar.value);
        // Beside the rows, past the gap; the control widened by both.
        cIJQWin* barWin = bar->GetWindow();
        ASSERT_EQ(view->GetWidth(), kWidth + pw + ref.gap + barWin->GetWidth());
        ASSERT_EQ(barWin->GetLeft(), kWidth + pw + ref.gap);
        ASSERT_EQ(barWin->GetTop(), 0);
        ASSERT_EQ(barWin->GetHeight(), ref.visible * rh + ph);
      } else {
        ASSERT_EQ(view->GetWidth(), kWidth + pw);
      }
      for (sint32 k = 0; k < ref.Count(); ++k) {
        SCOPED_TRACE(testing::Message() << "row " << k);
        const sRef::sRow& want = ref.rows[size_t(k)];
        cKVTileViewItem* row = view->GetRow(k);
        ASSERT_EQ(row->GetItemId(), want.id);
        ASSERT_EQ(row->GetID(), uint32(k));
        sint32 found = -1;
        ASSERT_TRUE(view->FindItemById(want.id, &found));
        ASSERT_EQ(found, k);
        cJQString text;
        ASSERT_TRUE(view->GetCellText(k, 0, text));
        ASSERT_STREQ(text.ToChar(), want.text.c_str());
        ASSERT_EQ(row->IsSelected(), ref.Selected(k));
        ASSERT_EQ(row->IsDisabled(), want.disabled);
        ASSERT_EQ(row->IsHighlighted(), want.id == ref.hoverId);
        ASSERT_EQ(row->IsVisible(), ref.Shown(k));
        if (!ref.Shown(k)) continue;
        ASSERT_EQ(row->GetTop(), (k - ref.top) * rh);
        const sint32 y0 = kTop + (k - ref.top) * rh;
        const sint32 state = ref.State(k);
        ASSERT_EQ(At(kLeft + kWidth - 3, y0 + rh / 2) & 0xFFFFFF, kBack[state]) << "state " << state;
        ASSERT_TRUE(HasPixel(kText.c[state], {kLeft, y0 + 1, kLeft + 100, y0 + rh - 1})) << "state " << state;
        // One pixel lower: a row with a normal background draws inset.
        const cJQRect frame{kLeft + kTextColumn + (kImageColumn - kFrame) / 2, y0 + 1 + (rh - kFrame) / 2, 0, 0};
        ASSERT_EQ(InkBox(kBack[state], {kLeft + kTextColumn, y0 + 1, kLeft + kWidth, y0 + rh - 1}),
                  (cJQRect{frame.left, frame.top, frame.left + kFrame, frame.top + kFrame}));
        ASSERT_EQ(At(frame.left + kFrame / 2, frame.top + kFrame / 2) & 0xFFFFFF, kFrames[state]);
      }
      for (uint32 id = 1; id < nextId; ++id) {
        const bool present =
            std::any_of(ref.rows.begin(), ref.rows.end(), [id](const sRef::sRow& r) { return r.id == id; });
        ASSERT_EQ(view->FindItemById(id, nullptr), present) << "id " << id;
      }
      // The control's fill where no row is shown; nothing below the control
      // (below the tallest it has been: a parent that draws nothing of its
      // own keeps what was drawn where a shortened control was).
      for (sint32 slot = std::max(0, ref.Count() - ref.top); slot < ref.visible; ++slot)
        ASSERT_EQ(At(kLeft + kWidth / 2, kTop + slot * rh + rh / 2) & 0xFFFFFF, kFill) << "slot " << slot;
      ASSERT_EQ(view->GetHeight(), rh * ref.visible + ph);
      if (pw > 0) {
        ASSERT_EQ(At(kLeft + kWidth + pw / 2, kTop + rh / 2) & 0xFFFFFF, kFill) << "beside the rows";
      }
      if (ph > 0) {
        ASSERT_EQ(At(kLeft + kWidth / 2, kTop + rh * ref.visible + ph / 2) & 0xFFFFFF, kFill) << "below the rows";
      }
      tallest = std::max(tallest, ref.visible);
      ASSERT_EQ(InkBox(0, {0, kTop + rh * tallest + ph, 320, 240}).left, INT_MAX);
    }
  }
}
