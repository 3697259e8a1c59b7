// The grid driven by real mouse, wheel and key input on the headless display
// against a model of what the user sees and what the owner is told: the hit
// part, cell or heading, clicks on headings and margins, the selection in
// each unit, the double-click stopwatch, the current cell moved by the
// arrows, scrolling by keys and wheel, the visible counts of windows from
// empty to huge, and the selection band and headings read back from the
// frame. Cells are added, cleared, sorted and rows deleted between the
// steps. Also where selection entries go when the grid is sorted.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <map>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "ui/controls/JQWinScrollbar.h"
#include "ui/tests/support/UIGridFixture.h"

using namespace nUITest;
using namespace nJQWin;

namespace {

class GridInputModel : public cGridFixture {};

// What the user should see of a grid with columns of 40 and rows of 20,
// given margins, heading bands, scroll bars made on demand, lines past the
// last used ones and fixed counts, and what its owner should hear.
struct sGridModel {
  static constexpr sint32 kColumnWidth = 40, kRowHeight = 20;
  struct sNote {
    uint32 type;
    sint32 part, column, row;
    JQValueWord p2;
    bool operator==(const sNote&) const = default;
  };

  std::map<std::pair<sint32, sint32>, std::string> cells;  // {column, row} -> text
  std::vector<cJQWinGridPos> selection;
  uint32 unit = kGridSelectRows, maximum = 2147483647u;
  cJQWinGridHit lastClick{-1, 0, 0}, lastHover{-1, 0, 0};
  bool stopwatch = false;
  uint32 started = 0;
  sint32 left = 0, top = 0, width = 0, height = 0;
  // Margins left, top, right, bottom and the heading bands.
  sint32 margins[4] = {0, 0, 0, 0};
  bool columnHeadings = false, rowHeadings = false;
  sint32 headingHeight = 20, headingWidth = 80;
  float32 visibleColumns = 0, visibleRows = 0;
  // The cell area's size as the last layout measured it (scrolling uses it).
  sint64 cellWidth = 0, cellHeight = 0;
  // Scroll bars: allowed ("fhscroll", "fvscroll"), present, and thickness
  // (the horizontal bar's height, the vertical bar's width); [0] is the
  // horizontal bar (columns), [1] the vertical one (rows).
  bool barsAllowed[2] = {false, false}, bars[2] = {false, false};
  sint32 thickness[2] = {0, 0};
  std::vector<sNote> notes;
  std::vector<uint32> sounds;

  bool Any() const { return !cells.empty(); }
  sint32 LastColumn() const {
    sint32 last = 0;
    for (const auto& [at, text] : cells) last = std::max(last, at.first);
    return last;
  }
  sint32 FirstColumn() const {
    sint32 first = INT32_MAX;
    for (const auto& [at, text] : cells) first = std::min(first, at.first);
    return first;
  }
  sint32 LastRow() const {
    sint32 last = 0;
    for (const auto& [at, text] : cells) last = std::max(last, at.second);
    return last;
  }
  // Lines past the last used one ("fdpastlastcol", "fdpastlastrow") and
  // fixed counts, [0] for columns and [1] for rows.
  bool past[2] = {false, false};
  sint32 counts[2] = {-1, -1};
  // The first 64 columns are 40 wide, the others take the default width.
  static sint32 Size(bool rows, sint64 i) { return rows ? kRowHeight : i < 64 ? kColumnWidth : 100; }
  sint64 Sum(bool rows, sint64 first, sint64 end) const {
    sint64 sum = 0;
    for (sint64 i = first; i < end; ++i) sum += Size(rows, i);
    return sum;
  }
  bool Unbounded(bool rows) const { return past[rows] && counts[rows] <= 0; }
  sint64 UsedEnd(bool rows) const { return Any() ? sint64(rows ? LastRow() : LastColumn()) + 1 : 0; }
  sint64 End(bool rows) const {
    if (counts[rows] > 0) return counts[rows];
    return past[rows] ? sint64(INT32_MAX) + 1 : UsedEnd(rows);
  }
  float32 Visible(bool rows, sint64 first, sint64 end, sint64 area) const {
    float32 visible = 0;
    sint64 sum = 0;
    for (sint64 i = first; i < end; ++i) {
      const sint32 size = Size(rows, i);
      if (sum + size > area) {
        const float32 part = float32(area - sum) / float32(size);
        if (part > 0.05f) visible += part;
        break;
      }
      sum += size;
      visible += 1;
    }
    return visible;
  }
  cJQRect CellArea() const {
    return {margins[0] + (rowHeadings ? headingWidth : 0), margins[1] + (columnHeadings ? headingHeight : 0),
            width - margins[2] - (bars[1] ? thickness[1] : 0), height - margins[3] - (bars[0] ? thickness[0] : 0)};
  }
  // The layout runs once more when it made or removed a bar, at most two deep.
  void Relayout(sint32 depth = 1) {
    if (depth > 2) return;
    const cJQRect area = CellArea();
    cellWidth = area.right - area.left;
    cellHeight = area.bottom - area.top;
    visibleColumns = Visible(false, left, End(false), cellWidth);
    visibleRows = Visible(true, top, End(true), cellHeight);
    bool changed = false;
    for (bool rows : {true, false}) {
      if (!barsAllowed[rows]) continue;
      const sint64 total = past[rows] ? std::max(counts[rows], 0) : UsedEnd(rows);
      const bool need = Unbounded(rows) || float64(total) > float64(rows ? visibleRows : visibleColumns);
      if (need != bars[rows]) changed = true;
      bars[rows] = need;
    }
    if (changed) Relayout(depth + 1);
  }
  // A bar's rectangle in window coordinates, empty without the bar; a
  // window too small for it gets one of no width or height.
  cJQRect Bar(bool rows) const {
    if (!bars[rows]) return {0, 0, 0, 0};
    const sint32 vw = bars[1] ? thickness[1] : 0, hh = bars[0] ? thickness[0] : 0;
    cJQRect r = rows ? cJQRect{width - vw, columnHeadings ? margins[1] + headingHeight : 0, width, height - hh}
                     : cJQRect{rowHeadings ? margins[0] + headingWidth + 1 : 0, height - hh, width - vw, height};
    r.right = std::max(r.right, r.left);
    r.bottom = std::max(r.bottom, r.top);
    return r;
  }
  bool OnBar(sint32 x, sint32 y) const {
    for (bool rows : {false, true}) {
      const cJQRect r = Bar(rows);
      if (x >= r.left && x < r.right && y >= r.top && y < r.bottom) return true;
    }
    return false;
  }
  // A bar's range and position: without end 0 ... the visible count, else
  // up to where the last lines fill the view.
  std::pair<sint32, sint32> BarRangeAndValue(bool rows) const {
    const sint32 visible = sint32(rows ? visibleRows : visibleColumns);
    sint64 last = visible;
    if (!Unbounded(rows)) {
      const sint64 total = past[rows] ? counts[rows] : UsedEnd(rows);
      last = std::max<sint64>(0, total - visible);
    }
    return {sint32(last), sint32(std::clamp<sint64>(rows ? top : left, 0, last))};
  }

  bool Matches(const cJQWinGridPos& e, sint32 c, sint32 r) const {
    if (unit == kGridSelectColumns) return e.column == c;
    if (unit == kGridSelectRows) return e.row == r;
    return e.column == c && e.row == r;
  }
  bool IsSelected(sint32 c, sint32 r) const {
    return std::any_of(selection.begin(), selection.end(), [&](const cJQWinGridPos& e) { return Matches(e, c, r); });
  }
  void SetSelected(sint32 c, sint32 r, bool on) {
    if (IsSelected(c, r) == on) return;
    if (!on) {
      std::erase_if(selection, [&](const cJQWinGridPos& e) { return Matches(e, c, r); });
    } else if (selection.size() < maximum) {
      selection.push_back({c, r});
    }
  }

  // Window coordinates to {part, column, row}.
  cJQWinGridHit Hit(sint32 x, sint32 y) const {
    if (x < 0 || y < 0 || x >= width || y >= height) return {kGridHitOutside, 0, 0};
    const cJQRect area = CellArea();
    cJQWinGridHit hit{kGridHitNone, 0, 0};
    if (x >= area.left && x < area.right && y >= area.top && y < area.bottom) {
      hit.part = kGridHitCell;
    } else if (columnHeadings && rowHeadings) {
      const bool inColumnBand = y >= margins[1] && y < margins[1] + headingHeight;
      const bool inRowBand = x >= margins[0] && x < margins[0] + headingWidth;
      hit.part = inColumnBand ? (inRowBand ? kGridHitCorner : kGridHitColumnHeading)
                              : (inRowBand ? kGridHitRowHeading : kGridHitNone);
    }
    if (hit.part != kGridHitCell && hit.part != kGridHitRowHeading && hit.part != kGridHitColumnHeading) return hit;
    const sint32 columns = sint32(std::ceil(visibleColumns)), rows = sint32(std::ceil(visibleRows));
    for (sint32 i = 0; i < columns; ++i)
      if (area.left + Sum(false, left, sint64(left) + i + 1) > x) {
        hit.column = left + i;
        break;
      }
    for (sint32 j = 0; j < rows; ++j)
      if (area.top + Sum(true, top, sint64(top) + j + 1) > y) {
        hit.row = top + j;
        break;
      }
    if (hit.part == kGridHitColumnHeading) hit.row = 0;
    if (hit.part == kGridHitRowHeading) hit.column = 0;
    return hit;
  }

  void Press(uint32 now, sint32 x, sint32 y, uint32 mods) {
    bool twice = false;
    if (stopwatch && now - started < 500) {
      twice = true;
      stopwatch = false;
    } else {
      stopwatch = true;
      started = now;
    }
    const cJQWinGridHit hit = Hit(x, y);
    if (hit.part == kGridHitRowHeading) {
      // The row's used columns.
      selection.clear();
      if (Any())
        for (sint32 c = FirstColumn(); c <= LastColumn(); ++c) SetSelected(c, hit.row, true);
    } else if (hit.part == kGridHitColumnHeading) {
      // The column in every row that holds a cell.
      selection.clear();
      std::set<sint32> rows;
      for (const auto& [at, text] : cells) rows.insert(at.second);
      for (sint32 r : rows) SetSelected(hit.column, r, true);
    } else if (hit.part == kGridHitCell) {
      if (mods == 0) {
        selection.clear();
        SetSelected(hit.column, hit.row, true);
      } else if (mods == kWinModCtrl) {
        SetSelected(hit.column, hit.row, !IsSelected(hit.column, hit.row));
      } else if (mods == kWinModShift) {
        if (selection.empty()) {
          SetSelected(hit.column, hit.row, true);
        } else {
          const cJQWinGridPos from = selection.back();
          for (sint32 c = std::min(from.column, hit.column); c <= std::max(from.column, hit.column); ++c)
            for (sint32 r = std::min(from.row, hit.row); r <= std::max(from.row, hit.row); ++r) SetSelected(c, r, true);
        }
      }
    }
    const bool moved = !(hit == lastClick);
    lastClick = hit;
    if (moved) twice = false;
    if (twice) {
      notes.push_back({kGridMsgDoubleClick, hit.part, hit.column, hit.row, 0});
      return;
    }
    notes.push_back({kGridMsgClick, hit.part, hit.column, hit.row, 0});
    if (moved) notes.push_back({kGridMsgCurrentCell, -1, hit.column, hit.row, 0});
  }

  void Hover(sint32 x, sint32 y) {
    const cJQWinGridHit hit = Hit(x, y);
    if (hit.part == kGridHitNone) return;
    const bool reported =
        hit.part == kGridHitCell || hit.part == kGridHitRowHeading || hit.part == kGridHitColumnHeading;
    if (reported && !(hit == lastHover)) notes.push_back({kGridMsgHover, hit.part, hit.column, hit.row, 0});
    lastHover = hit;
  }

  void SetLine(bool rows, sint64 v) {
    v = std::max<sint64>(v, 0);
    if (!past[rows])
      v = std::min(v, UsedEnd(rows) == 0 ? 0 : UsedEnd(rows) - 1);
    else if (counts[rows] > 0)
      v = std::min<sint64>(v, counts[rows] - 1);
    (rows ? top : left) = sint32(v);
  }
  void SetLeft(sint64 c) { SetLine(false, c); }
  void SetTop(sint64 r) { SetLine(true, r); }
  void Scroll(bool rows, sint64 delta) {
    sint32& first = rows ? top : left;
    if (Unbounded(rows)) {
      first = sint32(std::clamp<sint64>(sint64(first) + delta, 0, INT32_MAX));
      return;
    }
    const sint64 end = End(rows);
    const sint64 area = rows ? cellHeight : cellWidth;
    sint64 next = std::max<sint64>(std::min(sint64(first) + delta, end - 1), 0);
    // Back up while the lines from `next` to the end leave room below.
    while (next > 0 && Sum(rows, next, end) < area) --next;
    first = sint32(next);
  }

  void Key(uint32 key, uint32 mods) {
    switch (key) {
      case VK_PRIOR:
      case VK_NEXT: {
        const sint32 sign = key == VK_PRIOR ? -1 : 1;
        if (mods & kWinModAlt)
          Scroll(false, sign * sint32(visibleColumns));
        else
          Scroll(true, sign * sint32(visibleRows));
        break;
      }
      case VK_END:
        for (bool rows : {false, true}) {
          if (!past[rows])
            SetLine(rows, Any() ? (rows ? LastRow() : LastColumn()) : 0);
          else if (counts[rows] > 0)
            SetLine(rows, counts[rows] - 1);
        }
        break;
      case VK_HOME:
        SetLeft(0);
        SetTop(0);
        break;
      case VK_LEFT:
      case VK_UP:
      case VK_RIGHT:
      case VK_DOWN:
        Arrow(key, mods);
        break;
      default:
        break;
    }
    notes.push_back({kGridMsgKey, -1, 0, 0, JQValueWord(key)});
  }

  void Arrow(uint32 key, uint32 mods) {
    cJQWinGridPos at = selection.empty() ? cJQWinGridPos{0, 1} : selection.back();
    if (key == VK_LEFT || key == VK_UP) {
      sint32& v = key == VK_LEFT ? at.column : at.row;
      if (v <= 0) {
        sounds.push_back(2);
        return;
      }
      --v;
    } else {
      const bool rows = key == VK_DOWN;
      sint32& v = rows ? at.row : at.column;
      if (Unbounded(rows)) {
        if (v < INT32_MAX) ++v;
      } else if (past[rows]) {
        if (v >= counts[rows] - 1) {  // the edge of a fixed count sounds
          sounds.push_back(2);
          return;
        }
        ++v;
      } else if (v < UsedEnd(rows) - 1) {
        ++v;  // at the edge the cell stays and is reported again
      }
    }
    if (!(mods & kWinModShift)) selection.clear();
    notes.push_back({kGridMsgCurrentCell, -1, at.column, at.row, 0});
    SetSelected(at.column, at.row, true);
    if (key == VK_LEFT && at.column < left) SetLeft(at.column);
    if (key == VK_UP && at.row < top) SetTop(at.row);
    if (key == VK_RIGHT && float64(at.column) >= float64(left) + visibleColumns)
      SetLeft(sint64(float64(at.column) - float64(visibleColumns) + 1.0));
    if (key == VK_DOWN && float64(at.row) >= float64(top) + visibleRows)
      SetTop(sint64(float64(at.row) - float64(visibleRows) + 1.0));
  }

  // Clearing a cell drops the entries that name it.
  void Clear(sint32 c, sint32 r) {
    cells.erase({c, r});
    std::erase_if(selection, [&](const cJQWinGridPos& e) { return e.column == c && e.row == r; });
  }
  void DeleteRow(sint32 row) {
    std::map<std::pair<sint32, sint32>, std::string> next;
    for (const auto& [at, text] : cells) {
      const auto [c, r] = at;
      if (r == row)
        std::erase_if(selection, [&](const cJQWinGridPos& e) { return e.column == c && e.row == r; });
      else
        next[{c, r > row ? r - 1 : r}] = text;
    }
    cells = next;
  }

  // Texts in order with ASCII letters taken without regard to case, the
  // shorter first when one is the start of the other.
  static sint32 Compare(const std::string& a, const std::string& b) {
    for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
      const int x = std::tolower(uint8(a[i])), y = std::tolower(uint8(b[i]));
      if (x != y) return x < y ? -1 : 1;
    }
    return a.size() == b.size() ? 0 : a.size() < b.size() ? -1 : 1;
  }
  // byColumn: the cells of column `key` order the rows, and the key column
  // alone or, with `whole`, every column moves its cells to the new rows.
  // Otherwise the same with rows and columns exchanged. The positions
  // without a key cell follow the sorted ones in their order, and after them
  // the positions that only selection entries name.
  void Sort(bool byColumn, sint32 key, bool descending, bool whole) {
    const auto line = [&](sint32 c, sint32 r) { return byColumn ? c : r; };
    const auto along = [&](sint32 c, sint32 r) { return byColumn ? r : c; };
    const auto moves = [&](sint32 c, sint32 r) { return whole || line(c, r) == key; };
    std::vector<std::pair<sint32, std::string>> keys;  // {position, text}, in position order
    for (const auto& [at, text] : cells)
      if (line(at.first, at.second) == key) keys.push_back({along(at.first, at.second), text});
    std::sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::stable_sort(keys.begin(), keys.end(), [&](const auto& a, const auto& b) {
      return descending ? Compare(b.second, a.second) < 0 : Compare(a.second, b.second) < 0;
    });
    std::map<sint32, sint32> target;
    sint32 next = 0;
    for (const auto& [position, text] : keys) target[position] = next++;
    std::set<sint32> keyless, named;
    for (const auto& [at, text] : cells)
      if (moves(at.first, at.second) && !target.count(along(at.first, at.second)))
        keyless.insert(along(at.first, at.second));
    for (sint32 position : keyless) target[position] = next++;
    for (const cJQWinGridPos& e : selection)
      if (moves(e.column, e.row) && !target.count(along(e.column, e.row))) named.insert(along(e.column, e.row));
    for (sint32 position : named) target[position] = next++;
    std::map<std::pair<sint32, sint32>, std::string> sorted;
    for (const auto& [at, text] : cells) {
      auto to = at;
      if (moves(at.first, at.second)) (byColumn ? to.second : to.first) = target.at(along(at.first, at.second));
      sorted[to] = text;
    }
    cells = sorted;
    for (cJQWinGridPos& e : selection)
      if (moves(e.column, e.row)) (byColumn ? e.row : e.column) = target.at(along(e.column, e.row));
  }
};

std::string GridInputDescribe(const std::vector<sGridModel::sNote>& notes) {
  std::string out;
  for (const auto& n : notes)
    out += "{" + std::to_string(n.type & 0xF) + " " + std::to_string(n.part) + " " + std::to_string(n.column) + "," +
           std::to_string(n.row) + "} ";
  return out;
}

}  // namespace

TEST_F(GridInputModel, SeededInputMatchesTheModel) {
  const uint32 kFill = 0x00C800;
  // Plain; margins with both heading bands; column headings alone (their
  // band is then no part); lines past the last used ones, up to fixed counts
  // or without end. Then the same with scroll bars made on demand, and row
  // headings alone.
  struct sLook {
    sint32 margins[4];
    bool columnHeadings, rowHeadings;
    bool past;
    sint32 columns, rows;
    bool bars;
  } looks[] = {{{0, 0, 0, 0}, false, false, false, -1, -1, false}, {{3, 4, 5, 6}, true, true, false, -1, -1, false},
               {{2, 2, 2, 2}, true, false, false, -1, -1, false},  {{0, 0, 0, 0}, false, false, true, 15, 25, false},
               {{3, 4, 5, 6}, true, true, true, -1, -1, false},    {{0, 0, 0, 0}, false, false, false, -1, -1, true},
               {{3, 4, 5, 6}, true, true, false, -1, -1, true},    {{0, 0, 0, 0}, false, false, true, 15, 25, true},
               {{3, 4, 5, 6}, true, true, true, -1, -1, true},     {{1, 3, 2, 4}, false, true, false, -1, -1, true}};
  const uint32 seeds[] = {11u,  23u,  37u,  41u,  53u,  67u,  71u,  83u,  97u,  101u,
                          103u, 107u, 109u, 113u, 127u, 131u, 137u, 139u, 149u, 151u};
  // The bars' thickness, from a grid that needs both.
  sint32 thickness[2] = {0, 0};
  {
    cJQRefPtr<cSoundGrid> probe = Make({10, 10, 210, 170});
    probe->AddStyle(kGridHScroll | kGridVScroll | kGridPastLastCol | kGridPastLastRow);
    probe->UpdateLayout();
    ASSERT_NE(probe->GetHScrollBar(), nullptr);
    ASSERT_NE(probe->GetVScrollBar(), nullptr);
    thickness[0] = probe->GetHScrollBar()->GetWindow()->GetHeight();
    thickness[1] = probe->GetVScrollBar()->GetWindow()->GetWidth();
    ASSERT_GT(thickness[0], 0);
    ASSERT_GT(thickness[1], 0);
    owner->DestroyChild(probe);
  }
  for (size_t run = 0; run < std::size(seeds); ++run) {
    const uint32 seed = seeds[run];
    const sLook& look = looks[run % std::size(looks)];
    std::mt19937 rng(seed);
    const auto pick = [&](sint32 n) { return sint32(rng() % uint32(n)); };
    cJQRefPtr<cSoundGrid> g = Make({10, 10, 210, 170});
    g->SetFillColorNative(g->MapRGB(0, 200, 0));
    g->RemoveStyle(kGridColLines | kGridRowLines | kGridOutline);
    g->SetSound(2, 0x77);
    mgr->SetFocus(g);
    sGridModel m;
    std::copy(std::begin(look.margins), std::end(look.margins), m.margins);
    m.columnHeadings = look.columnHeadings;
    m.rowHeadings = look.rowHeadings;
    m.headingWidth = 30;
    m.past[0] = m.past[1] = look.past;
    m.counts[0] = look.columns;
    m.counts[1] = look.rows;
    if (look.past) g->AddStyle(kGridPastLastCol | kGridPastLastRow);
    if (look.bars) g->AddStyle(kGridHScroll | kGridVScroll);
    m.barsAllowed[0] = m.barsAllowed[1] = look.bars;
    std::copy(std::begin(thickness), std::end(thickness), m.thickness);
    g->SetFixedCounts(look.columns > 0, look.rows > 0);
    g->SetCounts(look.columns, look.rows);
    g->SetMargins(m.margins[0], m.margins[1], m.margins[2], m.margins[3]);
    g->SetHeadingSizes(m.headingHeight, m.headingWidth);
    g->ShowHeadings(m.columnHeadings, m.rowHeadings);
    m.unit = uint32(pick(3));
    m.maximum = seed == 23u ? 3u : 2147483647u;
    g->SetSelectionRule(m.unit, m.maximum);
    m.width = 200;
    m.height = 160;
    // Short texts that often compare equal (a stable sort keeps their order)
    // or differ only in case.
    static const char* const kTexts[] = {"a", "A", "ab", "Ab", "b", "B", "ba", "c", "ab1", "a"};
    const auto put = [&](sint32 c, sint32 r) {
      const std::string text = kTexts[pick(10)];
      ASSERT_TRUE(g->SetCellText(c, r, text.c_str(), -1, 1, false));
      m.cells[{c, r}] = text;
    };
    for (sint32 i = 0; i < 30; ++i) put(pick(12), pick(20));
    g->UpdateLayout();
    m.Relayout();
    notices.clear();

    const sint32 sizes[] = {0, 1, 5, 39, 40, 41, 79, 81, 200, 230, 100000, 1 << 28};
    for (sint32 step = 0; step < 400; ++step) {
      const sint32 what = pick(100);
      std::string action;
      bool sorted = false;
      if (what < 35 && m.width > 0 && m.height > 0) {
        // A press and release at a point of the grid on the screen, often on a line boundary.
        const sint32 w = std::min(m.width, 220), h = std::min(m.height, 180);
        sint32 x = pick(w), y = pick(h);
        const cJQRect area = m.CellArea();
        if (pick(3) == 0) x = std::clamp(area.left + ((x - area.left) / 40) * 40 + (pick(2) ? 0 : 39), 0, w - 1);
        if (pick(3) == 0) y = std::clamp(area.top + ((y - area.top) / 20) * 20 + (pick(2) ? 0 : 19), 0, h - 1);
        static const uint32 kMods[] = {0, 0, 0, kWinModCtrl, kWinModShift, kWinModCtrl | kWinModShift};
        const uint32 mods = kMods[pick(6)];
        static const uint32 kWaits[] = {0, 100, 300, 499, 500, 800};
        gGridClock += kWaits[pick(6)];
        if (m.OnBar(x, y)) continue;  // the bar's own business
        WPARAM keys = MK_LBUTTON;
        if (mods & kWinModShift) keys |= MK_SHIFT;
        if (mods & kWinModCtrl) keys |= MK_CONTROL;
        Push(WM_LBUTTONDOWN, keys, MAKELPARAM(10 + x, 10 + y));
        Push(WM_LBUTTONUP, keys & ~WPARAM(MK_LBUTTON), MAKELPARAM(10 + x, 10 + y));
        Pump();
        m.Press(gGridClock, x, y, mods);
        action = "click " + std::to_string(x) + "," + std::to_string(y) + " mods " + std::to_string(mods);
      } else if (what < 40 && m.width > 0 && m.height > 0) {
        const sint32 x = pick(std::min(m.width, 220)), y = pick(std::min(m.height, 180));
        if (m.OnBar(x, y)) continue;
        Move(10 + x, 10 + y);
        Pump();
        m.Hover(x, y);
        action = "move " + std::to_string(x) + "," + std::to_string(y);
      } else if (what < 70) {
        static const uint32 kKeys[] = {VK_LEFT, VK_RIGHT, VK_UP,    VK_DOWN, VK_LEFT, VK_RIGHT,
                                       VK_UP,   VK_DOWN,  VK_PRIOR, VK_NEXT, VK_HOME, VK_END};
        static const uint32 kMods[] = {0, 0, kWinModShift, kWinModAlt};
        const uint32 key = kKeys[pick(12)], mods = kMods[pick(4)];
        cJQWinMessage down(kWinMsgKeyDown, key, mods);
        EXPECT_TRUE(mgr->RouteKeyEvent(&down));
        Pump();
        m.Key(key, mods);
        action = "key " + std::to_string(key) + " mods " + std::to_string(mods);
      } else if (what < 78 && m.width > 0 && m.height > 0) {
        static const sint32 kDeltas[] = {-360, -240, -120, -100, -99, 99, 100, 120, 240, -1000, 1000};
        const sint32 delta = kDeltas[pick(11)];
        const sint32 x = pick(std::min(m.width, 220)), y = pick(std::min(m.height, 180));
        if (m.OnBar(x, y)) continue;
        Wheel(10 + x, 10 + y, delta);
        Pump();
        m.Scroll(true, delta / -100);
        action = "wheel " + std::to_string(delta);
      } else if (what < 86) {
        const sint32 c = pick(12), r = pick(20);
        put(c, r);
        action = "put " + std::to_string(c) + "," + std::to_string(r);
      } else if (what < 92) {
        const sint32 c = pick(12), r = pick(20);
        EXPECT_TRUE(g->ClearCell(c, r));
        m.Clear(c, r);
        action = "clear " + std::to_string(c) + "," + std::to_string(r);
      } else if (what < 94) {
        const sint32 r = pick(20);
        EXPECT_TRUE(g->DeleteRows(r, 1, 3));
        m.DeleteRow(r);
        action = "delete row " + std::to_string(r);
      } else if (what < 97) {
        const bool byColumn = pick(2), descending = pick(2), whole = pick(2);
        const sint32 key = byColumn ? pick(12) : pick(20);
        ASSERT_TRUE(byColumn ? g->SortByColumn(key, descending, whole, nullptr)
                             : g->SortByRow(key, descending, whole, nullptr));
        m.Sort(byColumn, key, descending, whole);
        action = std::string(byColumn ? "sort by column " : "sort by row ") + std::to_string(key) +
                 (descending ? " descending" : "") + (whole ? " whole" : "");
        sorted = true;
      } else {
        // Lines without end are counted up to the window's size: keep it sane.
        m.width = sizes[pick(look.past ? 11 : 12)];
        m.height = sizes[pick(look.past ? 11 : 12)];
        g->SetArea(10, 10, 10 + m.width, 10 + m.height);
        action = "size " + std::to_string(m.width) + "x" + std::to_string(m.height);
      }
      g->UpdateLayout();
      m.Relayout();

      const std::string where = "seed " + std::to_string(seed) + " step " + std::to_string(step) + ": " + action;
      ASSERT_EQ(Selection(g), m.selection) << where;
      if (sorted) {
        ASSERT_EQ(g->GetCellCount(), m.cells.size()) << where;
        for (const auto& [at, text] : m.cells) {
          cJQString got;
          ASSERT_TRUE(g->GetCellText(at.first, at.second, &got)) << where << " " << at.first << "," << at.second;
          ASSERT_EQ(std::string(got.ToChar()), text) << where << " " << at.first << "," << at.second;
        }
      }
      sint32 c = 0, r = 0;
      g->GetTopLeft(&c, &r);
      ASSERT_EQ((cJQWinGridPos{c, r}), (cJQWinGridPos{m.left, m.top})) << where;
      float32 vc = 0, vr = 0;
      g->GetVisibleCounts(&vc, &vr);
      ASSERT_EQ(vc, m.visibleColumns) << where;
      ASSERT_EQ(vr, m.visibleRows) << where;
      for (bool rows : {false, true}) {
        const std::string which = where + (rows ? " vertical bar" : " horizontal bar");
        cIJQWinScrollbar* bar = rows ? g->GetVScrollBar() : g->GetHScrollBar();
        ASSERT_EQ(bar != nullptr, m.bars[rows]) << which;
        if (!bar) continue;
        cIJQWin* window = bar->GetWindow();
        const cJQRect r = m.Bar(rows);
        ASSERT_EQ((std::vector<sint32>{window->GetLeft(), window->GetTop(), window->GetRight(), window->GetBottom()}),
                  (std::vector<sint32>{r.left, r.top, r.right, r.bottom}))
            << which;
        sint32 minimum = -1, maximum = -1;
        bar->GetRange(&minimum, &maximum);
        const auto [last, value] = m.BarRangeAndValue(rows);
        ASSERT_EQ(minimum, 0) << which;
        ASSERT_EQ(maximum, last) << which;
        ASSERT_EQ(bar->GetValue(), value) << which;
      }
      std::vector<sGridModel::sNote> got;
      for (const sNotice& n : notices)
        got.push_back({n.type, n.type == kGridMsgKey || n.type == kGridMsgCurrentCell ? -1 : n.part, n.column, n.row,
                       n.type == kGridMsgKey ? n.p2 : 0});
      ASSERT_EQ(GridInputDescribe(got), GridInputDescribe(m.notes)) << where;
      ASSERT_EQ(got, m.notes) << where;
      ASSERT_EQ(g->sounds, m.sounds) << where;
      notices.clear();
      m.notes.clear();

      // Now and then the frame: selected cells of the visible spans are
      // filled black, the others white, and the window's fill lies beyond;
      // a heading of each visible line is white (no text), the corner and
      // the band past the last heading show the fill.
      if (step % 25 == 24 && m.width > 0 && m.height > 0) {
        Frame();
        const cJQRect area = m.CellArea();
        const auto check = [&](sint64 x, sint64 y, uint32 expected, const std::string& what) {
          if (x < 10 || y < 10 || x >= 10 + m.width || y >= 10 + m.height || x >= 235 || y >= 195) return;
          ASSERT_EQ(At(sint32(x), sint32(y)) & 0xFFFFFF, expected) << where << " " << what;
        };
        sint64 endColumn = m.left + sint64(std::ceil(m.visibleColumns));
        sint64 endRow = m.top + sint64(std::ceil(m.visibleRows));
        if (!m.past[0]) endColumn = std::min(endColumn, m.UsedEnd(false));
        if (!m.past[1]) endRow = std::min(endRow, m.UsedEnd(true));
        for (sint64 col = m.left; col <= endColumn && col - m.left < 8; ++col)
          for (sint64 row = m.top; row <= endRow && row - m.top < 12; ++row) {
            const sint64 x = 10 + area.left + m.Sum(false, m.left, col) + m.Size(false, col) - 2;
            const sint64 y = 10 + area.top + m.Sum(true, m.top, row) + 18;
            if (x >= 10 + area.right || y >= 10 + area.bottom) continue;
            if ((col == endColumn) != (row == endRow)) continue;  // beside the span: fill or a neighbour
            uint32 expected = kFill;
            if (col < endColumn) expected = m.IsSelected(sint32(col), sint32(row)) ? 0x000000u : 0xFFFFFFu;
            check(x, y, expected, "cell " + std::to_string(col) + "," + std::to_string(row));
          }
        if (m.columnHeadings && m.rowHeadings && m.margins[0] + m.headingWidth < area.right &&
            m.margins[1] + m.headingHeight < area.bottom) {
          check(10 + m.margins[0] + 2, 10 + m.margins[1] + 2, kFill, "corner");
          const sint32 lastHeading = m.left + sint32(m.visibleColumns);
          for (sint32 col = m.left; col <= lastHeading + 1; ++col) {
            const sint64 x = 10 + area.left + m.Sum(false, m.left, col) + 20;
            if (x >= 10 + area.right) break;
            check(x, 10 + m.margins[1] + 2, col <= lastHeading ? 0xFFFFFFu : kFill,
                  "column heading " + std::to_string(col));
          }
          const sint32 lastRowHeading = m.top + sint32(m.visibleRows);
          for (sint32 row = m.top; row <= lastRowHeading + 1; ++row) {
            const sint64 y = 10 + area.top + m.Sum(true, m.top, row) + 10;
            if (y >= 10 + area.bottom) break;
            check(10 + m.margins[0] + 2, y, row <= lastRowHeading ? 0xFFFFFFu : kFill,
                  "row heading " + std::to_string(row));
          }
        }
      }
    }
    owner->DestroyChild(g);
  }
}

// Where the selection goes when the grid is sorted: an entry follows the row
// (column) it names, also when the cell it names is empty, and an entry on a
// line without any cell goes after the sorted lines instead of staying on a
// number that now shows another line.
TEST_F(GridInputModel, SortMovesTheSelectionWithItsLines) {
  struct sCell {
    sint32 column, row;
    const char* text;
  };
  // Column 0 orders rows 0 ("b") and 1 ("a"); column 2 rides along.
  const std::vector<sCell> twoRows = {{0, 0, "b"}, {0, 1, "a"}, {2, 0, "x0"}, {2, 1, "x1"}, {2, 2, "x2"}};
  // Key cells in rows 2 and 4 only: rows 0, 1 and 3 are empty.
  const std::vector<sCell> lowGap = {{0, 2, "b"}, {0, 4, "a"}, {2, 2, "x2"}, {2, 4, "x4"}};
  // Row 0 orders columns 0 ("b") and 1 ("a").
  const std::vector<sCell> twoColumns = {{0, 0, "b"}, {1, 0, "a"}, {0, 2, "y0"}, {1, 2, "y1"}};
  struct Case {
    const char* name;
    const std::vector<sCell>* cells;
    bool byColumn, whole;
    uint32 unit;
    std::vector<cJQWinGridPos> before, after;
  } cases[] = {
      // The selected empty cell (1, 0) lies inside the used range: it follows row 0 to row 1.
      {"empty cell in a whole row", &twoRows, true, true, kGridSelectCells, {{1, 0}, {2, 1}}, {{1, 1}, {2, 0}}},
      // A selected row named by a column past the used ones follows its row too.
      {"row entry past the used columns", &twoRows, true, true, kGridSelectRows, {{6, 1}}, {{6, 0}}},
      // The sorted rows take 0 and 1 and the selected empty row 0 goes after
      // them, to 2, instead of staying on row 0, which now shows the former row 4.
      {"entry on an empty row", &lowGap, true, true, kGridSelectRows, {{0, 0}, {0, 2}}, {{0, 2}, {0, 1}}},
      {"empty key cell, key column alone", &lowGap, true, false, kGridSelectCells, {{0, 1}, {0, 4}}, {{0, 2}, {0, 0}}},
      {"empty cell in a whole column", &twoColumns, false, true, kGridSelectCells, {{0, 1}, {1, 2}}, {{1, 1}, {0, 2}}},
  };
  for (const Case& c : cases) {
    cJQRefPtr<cSoundGrid> g = Make({10, 10, 210, 170});
    g->SetSelectionRule(c.unit, 100);
    for (const sCell& cell : *c.cells) ASSERT_TRUE(g->SetCellText(cell.column, cell.row, cell.text, -1, 1, false));
    for (const cJQWinGridPos& e : c.before) ASSERT_TRUE(g->SetSelected(e.column, e.row, true)) << c.name;
    ASSERT_TRUE(c.byColumn ? g->SortByColumn(0, false, c.whole, nullptr) : g->SortByRow(0, false, c.whole, nullptr));
    EXPECT_EQ(Selection(g), c.after) << c.name;
    EXPECT_EQ(g->GetCellCount(), c.cells->size()) << c.name;
    owner->DestroyChild(g);
  }
}

// In drop-down mode the grid holds the capture: a press and release on its
// scroll bar are handed to the bar, which scrolls the grid, and the capture
// comes back to the grid, which reports nothing and keeps its selection.
TEST_F(GridInputModel, DropDownHandsBarPressesToTheBar) {
  cJQRefPtr<cSoundGrid> g = Make({10, 10, 210, 170});
  g->AddStyle(kGridVScroll);
  Fill(g, 3, 40);
  ASSERT_NE(g->GetVScrollBar(), nullptr);
  g->EnableDropDown();
  cIJQWinScrollbar* bar = g->GetVScrollBar();
  cIJQWin* window = bar->GetWindow();
  notices.clear();
  // On the track below the thumb, in window coordinates of the owner.
  const sint32 x = 10 + window->GetLeft() + 3, y = 10 + window->GetBottom() - 30;
  Down(x, y);
  Up(x, y);
  Pump();
  sint32 column = -1, row = -1;
  g->GetTopLeft(&column, &row);
  EXPECT_GT(row, 0);
  EXPECT_EQ(row, bar->GetValue());
  EXPECT_EQ(mgr->GetCapture(), static_cast<cIJQWin*>(g.get()));
  EXPECT_TRUE(notices.empty());
  EXPECT_EQ(g->GetSelectionCount(), 0u);
  // Hovering a cell still makes it the selection.
  Move(10 + 30, 10 + 30);
  Pump();
  EXPECT_EQ(Selection(g), (std::vector<cJQWinGridPos>{{0, row + 1}}));
}
