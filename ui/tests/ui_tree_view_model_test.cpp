// The tree view driven as a user drives it, against a plain model of what it
// should do: presses on expand boxes, icons, texts and the gaps between them
// (with Ctrl, and twice within and past the double-click time), right
// presses, the wheel, keys with and without the focus, and drags of the
// selection between rows, above and below them and out of the window, with an
// owner that allows or refuses them and moves the nodes where they were
// dropped. The owner's own calls come in between: nodes added under any
// parent, removed with their subtrees (the selection's ancestors, the top
// row's, the whole tree), moved, expanded and collapsed, selected, renamed,
// and the window resized. After every step the nodes, the selection, the
// rows, the top row and the scroll bars, and every notice the owner got are
// compared with the model; now and then the drawn rows are read back.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "ui/controls/JQWinFontText.h"
#include "ui/controls/JQWinScrollbar.h"
#include "ui/controls/JQWinTreeView.h"
#include "ui/tests/support/UIControlsStack.h"

using namespace nUITest;
using namespace nJQWin;

namespace {

uint32 gTreeClock = 0;
uint32 TreeClock() { return gTreeClock; }

constexpr sint32 kTreeID = 7;

// A notice as the owner got it (the drag query's answer address is not kept).
struct sNote {
  uint32 type;
  sint64 p1, p2, p3;
  bool operator==(const sNote&) const = default;
};
std::string Describe(const std::vector<sNote>& notes) {
  std::ostringstream out;
  for (const sNote& n : notes)
    out << std::hex << n.type << std::dec << "(" << n.p1 << "," << n.p2 << "," << n.p3 << ") ";
  return out.str();
}

// The tree view as its rules describe it, with the default look: icons of
// 11 in their column, boxes of 9, icon gutter 3, gutters 3, tree lines on.
struct sTreeModel {
  struct sNode {
    sint32 parent = -1;
    std::vector<sint32> kids;
    std::string text;
    bool expanded = false, selected = false;
    bool box = false;  // an expand box as the last drawing pass that drew the node left it
  };
  std::map<sint32, sNode> nodes;
  std::vector<sint32> selection;  // in selection order; a collapse leaves entries until the next draw
  bool purge = false;
  bool showRoot = false, multi = false;
  sint32 width = 0, height = 0, rh = 16;
  sint32 top = 0;
  std::vector<sint32> rows;
  bool bar = false, hbar = false;
  sint32 barMax = 0, hbarMax = 0, whole = 0, pageRows = 0, visibleW = 0, visibleH = 0;
  std::vector<sint32> drawn;  // rows of the last drawing pass
  std::vector<sNote> notes;
  sint32 nextID = 1;
  // The double click's memory.
  sint32 lastNode = -1, lastPart = 0;
  uint32 lastTime = 0;
  bool dropAbove = false;
  std::vector<sint32> dragged;
  std::function<sint32(const std::string&)> textWidth;

  bool Has(sint32 id) const { return nodes.count(id) > 0; }
  bool InSubtree(sint32 n, sint32 topID) const {
    for (; n != -1; n = nodes.at(n).parent)
      if (n == topID) return true;
    return false;
  }
  sint32 Depth(sint32 id) const {
    sint32 d = 0;
    for (sint32 p = nodes.at(id).parent; p > 0; p = nodes.at(p).parent) ++d;
    return d;
  }
  // An owner that removes a node when told, during a drag, of the n-th change of the selection.
  bool running = false;
  sint32 spoilAfter = -1, spoilNode = -1;
  void Note(uint32 type, sint64 p1, sint64 p2, sint64 p3 = 0) {
    notes.push_back({type, p1, p2, p3});
    if (type == kTreeMsgSelectionChanged && running && spoilAfter > 0 && --spoilAfter == 0) Remove(spoilNode);
  }

  void Layout() {
    rows.clear();
    std::vector<sint32> stack{0};
    while (!stack.empty()) {
      const sint32 id = stack.back();
      stack.pop_back();
      const sNode& n = nodes.at(id);
      const bool hiddenRoot = id == 0 && !showRoot;
      if (!hiddenRoot) rows.push_back(id);
      if (n.expanded || hiddenRoot) stack.insert(stack.end(), n.kids.rbegin(), n.kids.rend());
    }
    const sint32 count = sint32(rows.size());
    const sint32 fit = std::max(0, (height - 6) / rh), cw = ContentWidth();
    // Bars of 16: each may make room for the other one short.
    hbar = cw + 6 > width;
    bar = count > fit;
    if (hbar && !bar)
      bar = count + (16 + rh - 1) / rh > fit;
    else if (bar && !hbar)
      hbar = cw + 6 + 16 > width;
    barMax = bar ? count - fit + (hbar ? (16 + rh - 1) / rh : 0) : 0;
    hbarMax = hbar ? cw + 6 - width + (bar ? 16 : 0) : 0;
    top = bar ? std::clamp(top, 0, barMax) : 0;
    visibleH = std::max(0, std::min<sint32>(height - 6 - (hbar ? 16 : 0), std::min(count * rh, height + rh)));
    visibleW = std::max(0, std::min(width - 6 - (bar ? 16 : 0), cw));
    whole = visibleH / rh;
    pageRows = (visibleH + rh - 1) / rh;
  }
  // Whether a point of the tree view lies on one of its scroll bars.
  bool OnBar(sint32 x, sint32 y) const { return (bar && x >= width - 16) || (hbar && y >= height - 16); }
  sint32 RowOf(sint32 id) const {
    auto it = std::find(rows.begin(), rows.end(), id);
    return it == rows.end() ? -1 : sint32(it - rows.begin());
  }
  // The content's width: the widest row's text end.
  sint32 ContentWidth() const {
    sint32 w = 0;
    for (sint32 id : rows) {
      const sint32 x = id == 0 ? 12 : 13 * (Depth(id) + 1);
      w = std::max(w, x + 3 + 11 + textWidth(nodes.at(id).text) + 3);
    }
    return w;
  }
  // The node under a point of the tree view, -1 for none.
  sint32 NodeAt(sint32 x, sint32 y) const {
    x -= 3;
    y -= 3;
    if (x < 0 || y < 0 || x >= visibleW || y >= visibleH) return -1;
    const sint32 row = top + y / rh;
    if (row > top + pageRows - 1 || row >= sint32(rows.size())) return -1;
    return rows[size_t(row)];
  }
  // Where a shown node's parts lie in the tree view.
  sint32 BoxX(sint32 id) const { return 3 + (id == 0 ? 0 : Depth(id) * 13 + 1); }
  sint32 RowY(sint32 id) const { return 3 + (RowOf(id) - top) * rh; }
  // The part of a drawn row under a point: 3 box, 1 icon, 2 text, 0 none.
  sint32 PartAt(sint32 id, sint32 x, sint32 y) const {
    const sint32 bx = BoxX(id), y0 = RowY(id);
    const sint32 boxTop = y0 + (rh - 9) / 2, iconTop = y0 + (rh - 11) / 2;
    if (nodes.at(id).box && x >= bx && x < bx + 9 && y >= boxTop && y < boxTop + 9) return 3;
    if (x >= bx + 12 && x < bx + 23 && y >= iconTop && y < iconTop + 11) return 1;
    if (x >= bx + 26 && x < bx + 29 + textWidth(nodes.at(id).text) && y >= y0 && y < y0 + rh) return 2;
    return 0;
  }

  void Frame() {
    Layout();
    if (rows.empty()) return;
    if (purge) {
      const size_t before = selection.size();
      std::erase_if(selection, [&](sint32 id) { return !nodes.at(id).selected; });
      purge = false;
      if (selection.size() != before) Note(kTreeMsgSelectionChanged, kTreeID, 0);
    }
    for (sint32 id : drawn)
      if (Has(id)) nodes[id].box = false;
    drawn.clear();
    const sint32 content = std::min<sint32>(sint32(rows.size()) * rh, height + rh);
    for (sint32 row = top; row < sint32(rows.size()) && (row - top) * rh < content; ++row) {
      sNode& n = nodes[rows[size_t(row)]];
      n.box = !n.kids.empty();
      drawn.push_back(rows[size_t(row)]);
    }
  }

  void SetExpanded(sint32 id, bool on) {
    if (nodes[id].expanded == on) return;
    nodes[id].expanded = on;
    Note(on ? kTreeMsgNodeExpanded : kTreeMsgNodeCollapsed, kTreeID, id);
  }
  bool EnsureVisible(sint32 id) {
    Layout();
    if (RowOf(id) < 0) {
      std::vector<sint32> up;
      for (sint32 p = nodes[id].parent; p != -1; p = nodes[p].parent) up.push_back(p);
      for (auto it = up.rbegin(); it != up.rend(); ++it) SetExpanded(*it, true);
      Layout();
    }
    const sint32 row = RowOf(id);
    if (row < 0) return false;
    if (!bar) return true;
    if (row < top)
      top = row;
    else if (row >= top + whole)
      top = std::clamp(row - whole + 1, 0, barMax);
    return true;
  }
  void Select(sint32 id, bool exclusive) {
    if (!Has(id)) return;
    sNode& n = nodes[id];
    if (n.selected && selection.size() == 1 && selection[0] == id) return;
    bool changed = false;
    const bool others = !selection.empty() && !(selection.size() == 1 && selection[0] == id);
    if (others && (exclusive || !multi)) {
      for (sint32 s : selection) nodes[s].selected = false;
      selection.clear();
      changed = true;
    }
    if (!n.selected) {
      EnsureVisible(id);
      nodes[id].selected = true;
      std::erase(selection, id);
      selection.push_back(id);
      changed = true;
    }
    if (changed) Note(kTreeMsgSelectionChanged, kTreeID, 0);
  }
  bool Deselect(sint32 id) {
    if (!Has(id) || !nodes[id].selected) return false;
    nodes[id].selected = false;
    std::erase(selection, id);
    Note(kTreeMsgSelectionChanged, kTreeID, 0);
    return true;
  }
  void Clear() {
    if (selection.empty()) return;
    for (sint32 s : selection) nodes[s].selected = false;
    selection.clear();
    Note(kTreeMsgSelectionChanged, kTreeID, 0);
  }
  // A box press, or the activation of a node with a box (or the root).
  void Toggle(sint32 id) {
    sNode& n = nodes[id];
    if (!n.box && id != 0) return;
    n.expanded = !n.expanded;
    if (!n.expanded) {
      std::vector<sint32> stack(n.kids);
      while (!stack.empty()) {
        const sint32 k = stack.back();
        stack.pop_back();
        nodes[k].selected = false;
        stack.insert(stack.end(), nodes[k].kids.begin(), nodes[k].kids.end());
      }
      purge = true;
    }
    Note(n.expanded ? kTreeMsgNodeExpanded : kTreeMsgNodeCollapsed, kTreeID, id);
  }

  sint32 Add(sint32 parent, sint32 position, const std::string& text) {
    if (!Has(parent) || (position >= 0 && !Has(position))) return -1;
    std::vector<sint32>& kids = nodes[parent].kids;
    size_t at = kids.size();
    if (position == kTreePosFirst) {
      at = 0;
    } else if (position == kTreePosSorted) {
      at = 0;
      while (at < kids.size() && nodes[kids[at]].text < text) ++at;
    } else if (position >= 0) {
      auto it = std::find(kids.begin(), kids.end(), position);
      if (it != kids.end()) at = size_t(it - kids.begin());
    }
    kids.insert(kids.begin() + std::ptrdiff_t(at), nextID);
    nodes[nextID].parent = parent;
    nodes[nextID].text = text;
    return nextID++;
  }
  bool Move(sint32 id, sint32 parent, sint32 position) {
    if (!Has(id) || !Has(parent) || id == 0 || InSubtree(parent, id)) return false;
    std::erase(nodes[nodes[id].parent].kids, id);
    std::vector<sint32>& kids = nodes[parent].kids;
    size_t at = 0;
    if (position == kTreePosLast) {
      at = kids.size();
    } else if (position > 0) {
      auto it = std::find(kids.begin(), kids.end(), position);
      if (it != kids.end()) at = size_t(it - kids.begin()) + 1;
    }
    kids.insert(kids.begin() + std::ptrdiff_t(at), id);
    nodes[id].parent = parent;
    return true;
  }
  bool Remove(sint32 id) {
    if (!Has(id)) return false;
    std::vector<sint32> order, stack{id};
    while (!stack.empty()) {
      const sint32 n = stack.back();
      stack.pop_back();
      order.push_back(n);
      stack.insert(stack.end(), nodes[n].kids.rbegin(), nodes[n].kids.rend());
    }
    if (id != 0) std::erase(nodes[nodes[id].parent].kids, id);
    for (sint32 n : order) Deselect(n);
    for (sint32 n : order)
      if (n != 0) {
        std::erase(selection, n);
        nodes.erase(n);
      }
    if (id == 0) nodes[0].kids.clear();
    drawn.clear();
    return true;
  }

  // A left press at a point of the tree view at a time.
  void PressL(sint32 x, sint32 y, bool ctrl, uint32 now, uint32 doubleTime) {
    Layout();
    const sint32 id = NodeAt(x, y);
    if (id < 0) return;
    const sint32 part = PartAt(id, x, y);  // the rectangles of the last drawing pass
    EnsureVisible(id);
    const bool twice = lastNode == id && now - lastTime <= doubleTime;
    lastNode = id;
    lastTime = now;
    if (part == 3) {
      Toggle(id);
      lastPart = 0;
    } else if (part != 0) {
      if (twice && lastPart == part) {
        Note(kTreeMsgNodeActivated, kTreeID, id);
        Toggle(id);
      } else {
        lastPart = part;
        if (ctrl && multi) {
          if (nodes[id].selected)
            Deselect(id);
          else
            Select(id, false);
        } else {
          Select(id, true);
        }
      }
    }
    Note(kTreeMsgClick, id, 0);
  }
  void PressR(sint32 x, sint32 y) {
    Layout();
    const sint32 id = NodeAt(x, y);
    if (id < 0) return;
    const sint32 part = PartAt(id, x, y);
    EnsureVisible(id);
    if (part == 1 || part == 2) {
      Select(id, true);
      Note(kTreeMsgRightClick, id, 0);
      Note(kTreeMsgClick, id, 0);
    }
  }
  void Wheel(sint32 delta) {
    Layout();
    if (!bar) return;
    if (delta < 0 && top + whole < sint32(rows.size()))
      ++top;
    else if (delta > 0 && top > 0)
      --top;
  }
  void Key(uint32 key) {
    if (key == VK_ESCAPE) return Clear();
    if (key == VK_RETURN) {
      std::vector<sint32> ids;
      for (sint32 s : selection)
        if (nodes[s].selected) ids.push_back(s);
      for (sint32 id : ids) {
        Note(kTreeMsgNodeActivated, kTreeID, id);
        Toggle(id);
      }
      return;
    }
    if (key < VK_PRIOR || key > VK_DOWN) return;
    Layout();
    if (rows.empty()) return;
    const sint32 current = selection.empty() ? -1 : selection.back();
    sint32 r = current >= 0 && RowOf(current) >= 0 ? RowOf(current) : 0;
    switch (key) {
      case VK_PRIOR: r -= whole; break;
      case VK_NEXT: r += whole; break;
      case VK_END: r = sint32(rows.size()) - 1; break;
      case VK_HOME: r = 0; break;
      case VK_LEFT:
        if (current >= 0 && nodes[current].expanded)
          SetExpanded(current, false);
        else if (current >= 0 && nodes[current].parent >= 0 && RowOf(nodes[current].parent) >= 0)
          r = RowOf(nodes[current].parent);
        break;
      case VK_UP: r -= 1; break;
      case VK_RIGHT:
        if (current >= 0 && !nodes[current].expanded)
          SetExpanded(current, true);
        else
          r += 1;
        break;
      case VK_DOWN: r += 1; break;
    }
    r = std::clamp(r, 0, sint32(rows.size()) - 1);
    Select(rows[size_t(r)], true);
  }
  // A drop target asked for at a point of the tree view.
  void Over(sint32 x, sint32 y) {
    Layout();
    const sint32 ly = y + rh / 4;
    const sint32 id = NodeAt(x, ly);
    const bool above = id >= 0 && ly - RowY(id) < rh / 2;
    if (above == dropAbove && id == (selection.empty() ? -1 : selection.front())) return;
    bool counts = id >= 0;
    for (sint32 d : dragged)
      if (counts && Has(d) && InSubtree(id, d)) counts = false;
    dropAbove = above;
    if (counts)
      Select(id, true);
    else
      Clear();
  }
  // The end of a drag: the drop where a node is selected.
  void Drop() {
    if (!selection.empty()) {
      const sint32 target = selection.front();
      sint32 parent = target, position = kTreePosFirst;
      if (dropAbove && nodes[target].parent >= 0) {
        parent = nodes[target].parent;
        const std::vector<sint32>& kids = nodes[parent].kids;
        for (auto it = std::find(kids.begin(), kids.end(), target); it != kids.begin();) {
          --it;
          if (std::find(dragged.begin(), dragged.end(), *it) == dragged.end()) {
            position = *it;
            break;
          }
        }
      }
      Clear();
      for (sint32 d : dragged) Select(d, false);
      Note(kTreeMsgNodesDropped, kTreeID, parent, position);
      // The owner moves the nodes there.
      for (sint32 d : dragged) Move(d, parent, position);
    }
    dropAbove = false;
    dragged.clear();
  }
};

class TreeViewModel : public testing::Test, protected cUIControlsStack {
 protected:
  void SetUp() override {
    StartControls(360, 260);
    ASSERT_FALSE(HasFatalFailure());
    font = UseFont(12);
    ASSERT_NE(font, nullptr);
    owner = new cLogWin(90, {0, 0, 360, 260});
    ASSERT_TRUE(main->AddChild(owner));
    cJQWinTreeView::ForgetLastClick();
    gTreeClock = 50000;
    JQWinSetControlClock(&TreeClock);
    owner->takes.insert(kTreeMsgDragQuery);
    owner->onMessage = [this](cLogWin*, cJQWinMessage* m) {
      if (m->type < kTreeMsgSelectionChanged || m->type > kTreeMsgNodesDropped) return;
      if (m->type == kTreeMsgDragQuery) {
        *reinterpret_cast<uint8*>(uintptr_t(m->p2)) = allow;
        dragRunning = allow != 0;
        notes.push_back({m->type, sint64(m->p1), 0, 0});
        return;
      }
      notes.push_back({m->type, sint64(m->p1), sint64(m->p2), sint64(m->p3)});
      if (m->type == kTreeMsgSelectionChanged && dragRunning && spoilAfter > 0 && --spoilAfter == 0)
        tree->RemoveNode(spoilNode);
      if (m->type == kTreeMsgNodesDropped)
        for (sint32 id : carried) tree->MoveNode(id, sint32(m->p2), sint32(m->p3));
    };
  }
  void TearDown() override {
    JQWinSetControlClock(nullptr);
    tree = nullptr;
    owner = nullptr;
    StopControls();
  }

  cIJQFont* font = nullptr;
  cJQRefPtr<cLogWin> owner;
  cJQRefPtr<cJQWinTreeView> tree;
  std::vector<sNote> notes;
  std::vector<sint32> carried;  // the nodes of the running drag, for the owner's moves
  uint8 allow = 1;
  bool dragRunning = false;
  sint32 spoilAfter = -1, spoilNode = -1;
};

// The model and the tree view agree on everything the user and the owner see.
void Compare(cJQWinTreeView* tree, sTreeModel& m, const std::string& where) {
  for (const auto& [id, n] : m.nodes) {
    ASSERT_EQ(tree->GetParentID(id), n.parent) << where << " node " << id;
    std::vector<sint32> kids(size_t(tree->GetChildCount(id)));
    if (!kids.empty()) tree->GetChildIDs(id, kids.data());
    ASSERT_EQ(kids, n.kids) << where << " node " << id;
    ASSERT_EQ(tree->IsExpanded(id), n.expanded) << where << " node " << id;
    ASSERT_EQ(tree->IsSelected(id), n.selected) << where << " node " << id;
  }
  ASSERT_EQ(tree->GetParentID(m.nextID), -1) << where;
  std::vector<sint32> selected(size_t(tree->GetSelectionCount()) + 1, -9);
  tree->GetSelectedIDs(selected.data());
  selected.pop_back();
  ASSERT_EQ(selected, m.selection) << where;
  tree->Relayout();
  m.Layout();
  ASSERT_EQ(tree->GetRowCount(), sint32(m.rows.size())) << where;
  for (size_t r = 0; r < m.rows.size(); ++r) ASSERT_EQ(tree->NodeAtRow(sint32(r)), m.rows[r]) << where << " row " << r;
  cIJQWinScrollbar* across = tree->GetScrollbar(false);
  ASSERT_EQ(across != nullptr, m.hbar) << where;
  if (across) {
    sint32 lo = -1, hi = -1;
    across->GetRange(&lo, &hi);
    ASSERT_EQ(hi, m.hbarMax) << where;
    ASSERT_EQ(across->GetValue(), 0) << where;
  }
  ASSERT_EQ(tree->GetHorizontalOffset(), 0) << where;
  cIJQWinScrollbar* bar = tree->GetScrollbar(true);
  ASSERT_EQ(bar != nullptr, m.bar) << where;
  ASSERT_EQ(tree->GetTopRow(), m.top) << where;
  ASSERT_EQ(tree->GetWholeRows(), m.whole) << where;
  if (bar) {
    sint32 lo = -1, hi = -1;
    bar->GetRange(&lo, &hi);
    ASSERT_EQ(hi, m.barMax) << where;
    ASSERT_EQ(bar->GetValue(), m.top) << where;
  }
  ASSERT_FALSE(tree->IsDropAbove()) << where;
}

}  // namespace

TEST_F(TreeViewModel, FollowsItsModelThroughSeededInputAndOwnerCalls) {
  const uint32 doubleTime = ctrl->GetSetting();
  for (uint32 seed = 1; seed <= 10; ++seed) {
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    std::mt19937 rng(seed * 7919u);
    const auto pick = [&](sint32 n) { return sint32(rng() % uint32(n)); };
    notes.clear();
    cJQWinTreeView::ForgetLastClick();
    tree = new cJQWinTreeView();
    tree->SetID(kTreeID);
    tree->SetOwner(owner);
    sTreeModel m;
    m.showRoot = seed % 3 == 0;
    m.multi = seed % 2 == 0;
    m.width = seed % 4 == 1 ? 110 : 300;  // narrow: a horizontal bar comes and goes
    m.height = 120;
    tree->SetAreaRect({0, 0, m.width, m.height});
    ASSERT_TRUE(owner->AddChild(tree));
    ASSERT_TRUE(tree->Create());
    tree->SetStyle(kTreeStyleShowRoot, m.showRoot);
    tree->SetStyle(kTreeStyleMultiSelect, m.multi);
    tree->SetRowHeight(16);
    ASSERT_TRUE(tree->SetNodeText(0, cJQString("r")));
    m.nodes[0].expanded = true;
    m.nodes[0].text = "r";
    m.textWidth = [this](const std::string& s) { return nJQWinText::Width(font, s.c_str()); };
    mgr->SetFocus(tree);
    bool focus = true;
    // A start of a few branches.
    for (sint32 i = 0; i < 30; ++i) {
      const sint32 parent = i < 4 ? 0 : 1 + pick(i);
      const std::string text(1, char('a' + pick(6)));
      ASSERT_EQ(tree->AddNode(parent, kTreePosLast, cJQString(text.c_str()), 0), m.Add(parent, kTreePosLast, text));
    }
    for (sint32 id = 1; id < m.nextID; id += 1 + id % 2) {
      tree->SetExpanded(id, true);
      m.SetExpanded(id, true);
    }
    notes.clear();
    m.notes.clear();
    Frame();
    m.Frame();

    // A node that is there, picked to hit the cases that matter most.
    const auto someNode = [&]() -> sint32 {
      const sint32 k = pick(10);
      if (k == 0 && !m.selection.empty()) {  // the selection or one of its ancestors
        sint32 id = m.selection[size_t(pick(sint32(m.selection.size())))];
        for (sint32 up = pick(3); up > 0 && m.nodes[id].parent > 0; --up) id = m.nodes[id].parent;
        return id;
      }
      m.Layout();
      if (k == 1 && !m.rows.empty()) {  // the top row or one of its ancestors
        sint32 id = m.rows[size_t(std::min<sint32>(m.top, sint32(m.rows.size()) - 1))];
        if (pick(2) && m.nodes[id].parent > 0) id = m.nodes[id].parent;
        return id;
      }
      auto it = m.nodes.begin();
      std::advance(it, pick(sint32(m.nodes.size())));
      return it->first;
    };
    // A point on a shown row: a part of it or the gap between box and icon.
    const auto rowPoint = [&](sint32* x, sint32* y, bool* onRow) {
      m.Layout();
      *onRow = !m.rows.empty() && pick(8) != 0;
      if (!*onRow) {
        *x = pick(m.width - 20);
        *y = pick(m.height);
      } else {
        const sint32 row = std::min<sint32>(m.top + pick(std::max(m.pageRows, 1)), sint32(m.rows.size()) - 1);
        const sint32 id = m.rows[size_t(row)];
        const sint32 bx = m.BoxX(id), y0 = m.RowY(id);
        static const sint32 kDx[] = {4, 10, 15, 27, 28};  // box, gap, icon, text, text
        *x = bx + kDx[pick(5)];
        *y = y0 + 4 + pick(8);
      }
      // The bars' own input is theirs: the points stay off them.
      if (m.bar) *x = std::min(*x, m.width - 17);
      if (m.hbar) *y = std::min(*y, m.height - 17);
    };

    for (sint32 step = 0; step < 260; ++step) {
      std::string action;
      const sint32 what = pick(100);
      if (what < 24) {
        // A left press and release, sometimes with Ctrl, sometimes soon after the last.
        Frame();
        m.Frame();
        sint32 x = 0, y = 0;
        bool onRow = false;
        rowPoint(&x, &y, &onRow);
        static const uint32 kWaits[] = {0, 50, 300, 749, 750, 751, 2000};
        gTreeClock += kWaits[pick(7)];
        const bool withCtrl = pick(4) == 0;
        const WPARAM keys = withCtrl ? MK_CONTROL : 0;
        Push(WM_LBUTTONDOWN, MK_LBUTTON | keys, MAKELPARAM(x, y));
        Push(WM_LBUTTONUP, keys, MAKELPARAM(x, y));
        Pump();
        m.PressL(x, y, withCtrl, gTreeClock, doubleTime);
        focus = x < m.width && y < m.height;  // a press gives the window under it the focus
        action = "press " + std::to_string(x) + "," + std::to_string(y) + (withCtrl ? " ctrl" : "");
      } else if (what < 30) {
        Frame();
        m.Frame();
        sint32 x = 0, y = 0;
        bool onRow = false;
        rowPoint(&x, &y, &onRow);
        Push(WM_RBUTTONDOWN, MK_RBUTTON, MAKELPARAM(x, y));
        Push(WM_RBUTTONUP, 0, MAKELPARAM(x, y));
        Pump();
        m.PressR(x, y);
        focus = x < m.width && y < m.height;  // a press gives the window under it the focus
        action = "right press " + std::to_string(x) + "," + std::to_string(y);
      } else if (what < 36) {
        Frame();
        m.Frame();
        const sint32 delta = pick(2) ? 120 : -120;
        m.Layout();
        Wheel(10 + pick(m.width - 40), 3 + pick(std::max(1, m.height - 6 - (m.hbar ? 16 : 0))), delta);
        Pump();
        m.Wheel(delta);
        action = "wheel " + std::to_string(delta);
      } else if (what < 54) {
        static const uint32 kKeys[] = {VK_UP,   VK_DOWN, VK_LEFT, VK_RIGHT, VK_UP,     VK_DOWN, VK_LEFT, VK_RIGHT,
                                       VK_HOME, VK_END,  VK_NEXT, VK_PRIOR, VK_RETURN, VK_ESCAPE, 'A',   VK_SPACE};
        static const uint32 kMods[] = {0, 0, kWinModShift, kWinModCtrl};
        const uint32 key = kKeys[pick(16)], mods = kMods[pick(4)];
        cJQWinMessage down(kWinMsgKeyDown, key, mods);
        mgr->RouteKeyEvent(&down);
        cJQWinMessage up(kWinMsgKeyUp, key, mods);
        mgr->RouteKeyEvent(&up);
        Pump();
        if (focus) m.Key(key);
        action = "key " + std::to_string(key) + " mods " + std::to_string(mods) + (focus ? "" : " unfocused");
      } else if (what < 62) {
        // A drag: a press on a row, moves with the button held over rows,
        // near their edges and out of the window, and the release.
        Frame();
        m.Frame();
        sint32 x = 0, y = 0;
        bool onRow = false;
        rowPoint(&x, &y, &onRow);
        gTreeClock += 2000;
        allow = pick(5) != 0;
        Push(WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(x, y));
        std::vector<std::pair<sint32, sint32>> path;
        for (sint32 k = 3 + pick(4); k > 0; --k) {
          sint32 px = 0, py = 0;
          bool on = false;
          rowPoint(&px, &py, &on);
          if (on) py = py - 4 - pick(8) + pick(17);      // anywhere in the row, near its top and bottom edges
          if (pick(k > 1 ? 6 : 12) == 0) px = m.width + 20;  // out of the window
          path.push_back({px, py});
        }
        for (const auto& [px, py] : path) Push(WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(px, py));
        Push(WM_LBUTTONUP, 0, MAKELPARAM(path.back().first, path.back().second));
        // The model: the press, then each move starts the drag or, once it
        // runs, picks the drop target; the release drops.
        m.PressL(x, y, false, gTreeClock, doubleTime);
        focus = x < m.width && y < m.height;  // a press gives the window under it the focus
        // Now and then the owner removes the dragged node, its parent, the
        // top row or another node while the drag runs.
        spoilAfter = m.spoilAfter = pick(3) == 0 ? 1 + pick(3) : -1;
        spoilNode = m.spoilNode = someNode();
        if (pick(2) && !m.selection.empty()) {
          spoilNode = m.spoilNode = m.selection.front();
          if (pick(2) && m.nodes[spoilNode].parent > 0) spoilNode = m.spoilNode = m.nodes[spoilNode].parent;
        }
        const sint32 spoiling = spoilAfter > 0 ? spoilNode : -1;
        bool running = false;
        for (const auto& [px, py] : path) {
          if (running) {
            m.Over(px, py);
            continue;
          }
          m.Layout();
          // Until the drag runs, a move outside the tree goes to the window under it.
          if (px < 0 || py < 0 || px >= m.width || py >= m.height || m.OnBar(px, py)) continue;
          if (m.selection.empty()) continue;
          const sint32 over = m.NodeAt(px, py);
          if (over >= 0 && m.nodes[over].selected) continue;
          m.Note(kTreeMsgDragQuery, kTreeID, 0);
          if (!allow) continue;
          m.dragged = m.selection;
          m.running = true;
          m.Clear();
          running = true;
        }
        carried = m.dragged;
        Pump();
        if (running) m.Drop();
        m.running = dragRunning = false;
        carried.clear();
        action = "drag from " + std::to_string(x) + "," + std::to_string(y) + (allow ? "" : " refused") + " to";
        if (spoiling >= 0) action += " removing " + std::to_string(spoiling);
        for (const auto& [px, py] : path) action += " " + std::to_string(px) + "," + std::to_string(py);
      } else if (what < 66) {
        // A rename: the rows' widths, and where a press still finds a text, follow it.
        const sint32 id = someNode();
        static const char* const kTexts[] = {"a", "ab", "abcdef", "W", "mm"};
        const std::string text = kTexts[pick(5)];
        ASSERT_TRUE(tree->SetNodeText(id, cJQString(text.c_str())));
        m.nodes[id].text = text;
        action = "rename " + std::to_string(id) + " " + text;
      } else if (what < 77) {
        const sint32 parent = pick(12) == 0 ? m.nextID + 3 : someNode();
        const sint32 k = pick(4);
        const std::string text(1, char('a' + pick(6)));
        const sint32 position = k == 0 ? kTreePosFirst : k == 1 ? kTreePosLast : k == 2 ? kTreePosSorted : someNode();
        // Deep branches are kept within the window's width.
        if (m.Has(parent) && parent > 0 && m.Depth(parent) >= 9) continue;
        ASSERT_EQ(tree->AddNode(parent, position, cJQString(text.c_str()), 0), m.Add(parent, position, text));
        action = "add under " + std::to_string(parent) + " at " + std::to_string(position);
      } else if (what < 82) {
        const sint32 id = pick(40) == 0 ? 0 : someNode();
        ASSERT_EQ(tree->RemoveNode(id), m.Remove(id));
        action = "remove " + std::to_string(id);
      } else if (what < 86) {
        const sint32 id = someNode(), parent = someNode();
        const sint32 position = pick(3) == 0 ? kTreePosLast : pick(3) == 0 ? kTreePosFirst : someNode();
        if (m.Has(parent) && parent > 0 && m.Depth(parent) >= 7) continue;
        ASSERT_EQ(tree->MoveNode(id, parent, position), m.Move(id, parent, position));
        action = "move " + std::to_string(id) + " to " + std::to_string(parent) + " at " + std::to_string(position);
      } else if (what < 91) {
        const sint32 id = someNode();
        const bool on = pick(2);
        ASSERT_TRUE(tree->SetExpanded(id, on));
        m.SetExpanded(id, on);
        action = std::string(on ? "expand " : "collapse ") + std::to_string(id);
      } else if (what < 94) {
        const sint32 id = someNode();
        const bool exclusive = pick(2);
        ASSERT_TRUE(tree->SelectNode(id, exclusive));
        m.Select(id, exclusive);
        action = "select " + std::to_string(id) + (exclusive ? " exclusive" : "");
      } else if (what < 96) {
        const sint32 id = someNode();
        ASSERT_EQ(tree->EnsureVisible(id), m.EnsureVisible(id));
        action = "ensure visible " + std::to_string(id);
      } else if (what < 98) {
        static const sint32 kHeights[] = {22, 40, 70, 120, 200, 250};
        m.height = kHeights[pick(6)];
        tree->SetArea(0, 0, m.width, m.height);
        action = "height " + std::to_string(m.height);
      } else {
        focus = !focus;
        mgr->SetFocus(focus ? static_cast<cIJQWin*>(tree) : nullptr);
        ASSERT_EQ(mgr->GetFocus(), focus ? static_cast<cIJQWin*>(tree) : nullptr);
        action = focus ? "focus back" : "focus away";
      }
      const std::string where = "step " + std::to_string(step) + ": " + action;
      ASSERT_EQ(Describe(notes), Describe(m.notes)) << where;
      ASSERT_NO_FATAL_FAILURE(Compare(tree, m, where));
      notes.clear();
      m.notes.clear();

      // Now and then the drawn rows: a selected node's text box is filled
      // with the selection colour (black) and another's is white; a
      // collapsed node's box shows the plus's upright, an open one's not.
      if (step % 9 == 8) {
        Frame();
        m.Frame();
        ASSERT_EQ(Describe(notes), Describe(m.notes)) << where << " draw";
        notes.clear();
        m.notes.clear();
        for (sint32 row = m.top; row < std::min<sint32>(m.top + m.whole, sint32(m.rows.size())); ++row) {
          const sint32 id = m.rows[size_t(row)];
          const sint32 bx = m.BoxX(id), y0 = m.RowY(id);
          if (bx + 27 >= 3 + m.visibleW) continue;  // scrolled out of sight to the right
          const uint32 fill = At(bx + 27, y0 + m.rh - 1) & 0xFFFFFF;
          ASSERT_EQ(fill, m.nodes[id].selected ? 0x000000u : 0xFFFFFFu)
              << where << " row " << row << " of " << m.rows.size() << " view " << tree->GetSourceRect().Width();
          if (!m.nodes[id].kids.empty()) {
            const uint32 upright = At(bx + 4, y0 + (m.rh - 9) / 2 + 2) & 0xFFFFFF;
            ASSERT_EQ(upright, m.nodes[id].expanded ? 0xFFFFFFu : 0x000000u) << where << " box of row " << row;
          }
        }
      }
    }
    owner->RemoveChild(tree);
    tree = nullptr;
  }
}

// The tree's pieces the model above leans on, each on its own.
TEST_F(TreeViewModel, TheDefaultPenDrawsLinesAndBoxesBlack) {
  tree = new cJQWinTreeView();
  tree->SetID(kTreeID);
  tree->SetAreaRect({0, 0, 200, 120});
  ASSERT_TRUE(owner->AddChild(tree));
  ASSERT_TRUE(tree->Create());
  tree->SetRowHeight(16);
  const sint32 a = tree->AddNode(0, kTreePosLast, cJQString("a"), 0);
  tree->AddNode(a, kTreePosLast, cJQString("b"), 0);
  tree->AddNode(0, kTreePosLast, cJQString("c"), 0);
  Frame();
  // Row 0's box lies at {1, 3, 10, 12} of the content, which starts at the gutters (3, 3).
  struct sPixel {
    const char* what;
    sint32 x, y;
  } pixels[] = {{"box, left edge", 4, 10}, {"box, top edge", 8, 6}, {"plus, upright", 8, 8},
                {"plus, bar", 6, 10},      {"the leaf's line from its row's top", 8, 21}};
  for (const sPixel& p : pixels) EXPECT_EQ(At(p.x, p.y) & 0xFFFFFF, 0u) << p.what;
  EXPECT_EQ(At(5, 7) & 0xFFFFFF, 0xFFFFFFu) << "inside the box";
}

TEST_F(TreeViewModel, AShownRootShowsAllOfItsText) {
  tree = new cJQWinTreeView();
  tree->SetID(kTreeID);
  tree->SetAreaRect({0, 0, 200, 120});
  ASSERT_TRUE(owner->AddChild(tree));
  ASSERT_TRUE(tree->Create());
  tree->SetStyle(kTreeStyleShowRoot, true);
  ASSERT_TRUE(tree->SetNodeText(0, cJQString("Patterns")));
  const sint32 width = nJQWinText::Width(font, "Patterns");
  for (bool withChild : {false, true}) {
    SCOPED_TRACE(withChild ? "with a short child" : "alone");
    if (withChild) tree->AddNode(0, kTreePosLast, cJQString("x"), 0);
    Frame();
    // The text box starts past the box, gutters and icon column: 26 in the
    // content, the text 3 further in.
    tree->Relayout();
    EXPECT_GE(tree->GetSourceRect().Width(), 26 + width + 3);
    const cJQRect ink = InkBox(0xFFFFFF, {3 + 26, 3, 3 + 26 + width + 3, 3 + tree->GetRowHeight()});
    EXPECT_LT(ink.left, 3 + 26 + 6);
    EXPECT_GT(ink.right, 3 + 26 + width - 3);
  }
}

TEST_F(TreeViewModel, LeftAndRightCloseAndOpenNodesWithoutChildrenToo) {
  tree = new cJQWinTreeView();
  tree->SetID(kTreeID);
  tree->SetOwner(owner);
  tree->SetAreaRect({0, 0, 200, 120});
  ASSERT_TRUE(owner->AddChild(tree));
  ASSERT_TRUE(tree->Create());
  tree->SetStyle(kTreeStyleMultiSelect, true);
  const sint32 a = tree->AddNode(0, kTreePosLast, cJQString("a"), 0);
  const sint32 b = tree->AddNode(0, kTreePosLast, cJQString("b"), 0);
  const sint32 c = tree->AddNode(b, kTreePosLast, cJQString("c"), 0);
  mgr->SetFocus(tree);
  const auto key = [&](uint32 k) {
    notes.clear();
    cJQWinMessage down(kWinMsgKeyDown, k, 0);
    mgr->RouteKeyEvent(&down);
    Pump();
    return Describe(notes);
  };
  const auto selected = [&] {
    std::vector<sint32> ids(size_t(tree->GetSelectionCount()));
    if (!ids.empty()) tree->GetSelectedIDs(ids.data());
    return ids;
  };
  const std::string changed = Describe({{kTreeMsgSelectionChanged, kTreeID, 0, 0}});
  tree->SelectNode(a, true);
  // A leaf opens and closes in place, telling the owner (which may fill it).
  EXPECT_EQ(key(VK_RIGHT), Describe({{kTreeMsgNodeExpanded, kTreeID, a, 0}}));
  EXPECT_TRUE(tree->IsExpanded(a));
  EXPECT_EQ(selected(), std::vector<sint32>{a});
  EXPECT_EQ(key(VK_RIGHT), changed) << "an open node moves on like Down";
  EXPECT_EQ(selected(), std::vector<sint32>{b});
  EXPECT_EQ(key(VK_UP), changed);
  EXPECT_EQ(key(VK_LEFT), Describe({{kTreeMsgNodeCollapsed, kTreeID, a, 0}}));
  EXPECT_FALSE(tree->IsExpanded(a));
  EXPECT_EQ(key(VK_LEFT), "") << "the hidden root has no row to go to";
  // With more than one node selected, the node opened or closed is left
  // selected alone, as after any other navigation key.
  tree->SelectNode(c, false);  // opens b
  tree->SetExpanded(b, false);
  tree->SelectNode(b, false);
  ASSERT_EQ(selected(), (std::vector<sint32>{a, c, b}));
  EXPECT_EQ(key(VK_RIGHT),
            Describe({{kTreeMsgNodeExpanded, kTreeID, b, 0}, {kTreeMsgSelectionChanged, kTreeID, 0, 0}}));
  EXPECT_EQ(selected(), std::vector<sint32>{b});
  tree->SelectNode(a, false);
  EXPECT_EQ(key(VK_LEFT), Describe({{kTreeMsgSelectionChanged, kTreeID, 0, 0}})) << "a is closed: to the root";
  tree->SelectNode(c, false);
  tree->SelectNode(b, false);
  EXPECT_EQ(key(VK_LEFT),
            Describe({{kTreeMsgNodeCollapsed, kTreeID, b, 0}, {kTreeMsgSelectionChanged, kTreeID, 0, 0}}));
  EXPECT_EQ(selected(), std::vector<sint32>{b});
}

// A chain thousands of nodes deep: opening it to show the deepest node,
// drawing, moving along it with keys and removing the middle of it, which
// holds the selection.
TEST_F(TreeViewModel, AVeryDeepChain) {
  tree = new cJQWinTreeView();
  tree->SetID(kTreeID);
  tree->SetOwner(owner);
  tree->SetAreaRect({0, 0, 200, 120});
  ASSERT_TRUE(owner->AddChild(tree));
  ASSERT_TRUE(tree->Create());
  constexpr sint32 kDepth = 2000;
  std::vector<sint32> chain{0};
  for (sint32 i = 0; i < kDepth; ++i) chain.push_back(tree->AddNode(chain.back(), kTreePosLast, cJQString("n"), 0));
  notes.clear();
  ASSERT_TRUE(tree->SelectNode(chain.back(), true));
  EXPECT_EQ(notes.size(), size_t(kDepth)) << "every closed ancestor opened, then the selection";
  tree->Relayout();
  EXPECT_EQ(tree->GetRowCount(), kDepth);
  EXPECT_TRUE(tree->IsNodeVisible(chain.back()));
  Frame();
  mgr->SetFocus(tree);
  const auto key = [&](uint32 k) {
    cJQWinMessage down(kWinMsgKeyDown, k, 0);
    mgr->RouteKeyEvent(&down);
    Pump();
    return tree->GetFirstSelected();
  };
  const sint32 whole = tree->GetWholeRows();  // less the horizontal bar the width needs
  ASSERT_GT(whole, 0);
  EXPECT_NE(tree->GetScrollbar(false), nullptr);
  EXPECT_EQ(key(VK_PRIOR), chain[size_t(kDepth - whole)]);
  EXPECT_EQ(key(VK_UP), chain[size_t(kDepth - whole - 1)]);
  EXPECT_EQ(key(VK_HOME), chain[1]);
  EXPECT_EQ(key(VK_END), chain.back());
  EXPECT_EQ(key(VK_LEFT), chain[kDepth - 1]) << "a leaf goes to its parent";
  EXPECT_EQ(key(VK_LEFT), chain[kDepth - 1]) << "which closes";
  EXPECT_FALSE(tree->IsExpanded(chain[kDepth - 1]));
  EXPECT_EQ(key(VK_RIGHT), chain[kDepth - 1]) << "and opens again";
  EXPECT_EQ(key(VK_DOWN), chain.back());
  notes.clear();
  ASSERT_TRUE(tree->RemoveNode(chain[kDepth / 2]));
  EXPECT_EQ(Describe(notes), Describe({{kTreeMsgSelectionChanged, kTreeID, 0, 0}}));
  EXPECT_EQ(tree->GetSelectionCount(), 0);
  tree->Relayout();
  EXPECT_EQ(tree->GetRowCount(), kDepth / 2 - 1);
  EXPECT_LT(tree->GetTopRow(), tree->GetRowCount());
  Frame();
  ASSERT_TRUE(tree->RemoveAllNodes());
  tree->Relayout();
  EXPECT_EQ(tree->GetRowCount(), 0);
}
