// The spy driven as a developer drives it, compared with a model written from
// what the spy must show: seeded runs of window changes (made, renamed, moved,
// hidden, put elsewhere in the tree, reordered, destroyed) and of key presses
// in the spy's tree, after each timer pass the spy's tree against the model's
// (node texts, nesting, dimmed colours, the selected and expanded nodes); the
// message log of a window as real mouse and key input reaches it, also after
// the window dies; the inspector's flag buttons and size edit used with the
// mouse and keys; the More list; the key filter; the paint profiler's
// pixels; and the test runner with a fake test service, its rows, buttons and
// drags pressed with the mouse.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "framework/util/JQCommandLine.h"
#include "draw2d/JQPaintContextIf.h"
#include "ui/controls/JQWinClassDirector.h"
#include "ui/controls/JQWinGen.h"
#include "ui/controls/JQWinGridIf.h"
#include "ui/controls/JQWinListBox.h"
#include "ui/controls/JQWinTreeView.h"
#include "ui/debug/JQSpy.h"
#include "ui/debug/JQSpyTestWindow.h"
#include "ui/debug/JQSpyTools.h"
#include "ui/tests/support/UISpyStack.h"
#include "ui/tests/ui_test_support.h"

using namespace nUITest;
using namespace nJQWin;

namespace {

// A small fixed generator: the runs are the same on every machine.
class cRand {
 public:
  explicit cRand(uint32 seed) : mnState(seed * 2654435761u + 1) {}
  uint32 Next() {
    mnState ^= mnState << 13;
    mnState ^= mnState >> 17;
    mnState ^= mnState << 5;
    return mnState;
  }
  uint32 Below(uint32 n) { return n ? Next() % n : 0; }

 private:
  uint32 mnState;
};

// The per-channel average of two packed colours, halves rounded up.
uint32 DimOf(uint32 a, uint32 b) {
  uint32 out = 0;
  for (int shift = 0; shift < 32; shift += 8) {
    const uint32 x = (a >> shift) & 0xFF, y = (b >> shift) & 0xFF;
    out |= ((x + y + 1) / 2) << shift;
  }
  return out;
}

class SpyModel : public testing::Test, protected cUISpyStack {
 protected:
  void SetUp() override {
    StartSpyStack();
    if (HasFatalFailure()) return;
    cJQWinTreeView::ForgetLastClick();
  }
  void TearDown() override { StopSpyStack(); }

  // Shift + Pause through the output window, with the switch on.
  cJQSpyWindow* OpenSpyByKeys() {
    if (!mbFilter) {
      const char* words[] = {"roomwright", "-JQSpy"};
      cJQCommandLine line(2, words);
      EXPECT_TRUE(JQSpyInstallKeyFilter(&line));
      mbFilter = true;
    }
    Push(WM_KEYDOWN, VK_SHIFT, 0);
    Push(WM_KEYDOWN, VK_PAUSE, 0);
    Push(WM_KEYUP, VK_PAUSE, 0);
    Push(WM_KEYUP, VK_SHIFT, 0);
    Pump();
    for (cIJQWin* w : Children(main))
      if (w->GetID() == kJQSpyWindowID) return Handler<cJQSpyWindow>(w);
    return nullptr;
  }
  void Key(uint32 key) {
    Push(WM_KEYDOWN, WPARAM(key), 0);
    Push(WM_KEYUP, WPARAM(key), 0);
    Pump();
  }
  // A left click at a window point, as the display delivers it.
  void ClickIn(cIJQWin* w, sint32 x, sint32 y) {
    w->WindowToScreen(&x, &y);
    Move(x, y);
    Click(x, y);
    Pump();
  }

  bool mbFilter = false;
};

// ---- The model of the window tree -------------------------------------------------------------

struct sModelWin {
  cJQRefPtr<cJQWin> win;  // null for the main window
  uint32 id = 0;
  std::string caption;
  bool visible = true;
  sModelWin* parent = nullptr;
  std::vector<sModelWin*> children;  // from the front
};

// What the spy's tree shows of one window: fixed when the tree was last built.
struct sShown {
  const sModelWin* window;
  uint64 serial;  // which window it was (a later one may come at its address)
  std::string text;
  bool dimmed;
  std::vector<sShown> children;
};

class cTreeModel {
 public:
  explicit cTreeModel(cIJQWin* main) : mpMain(main) {
    mRoot.id = main->GetID();
    mRoot.caption = main->GetCaption().ToChar();
  }
  sModelWin* Root() { return &mRoot; }
  std::vector<sModelWin*> All() {
    std::vector<sModelWin*> out;
    Collect(&mRoot, &out);
    return out;
  }
  cIJQWin* Real(const sModelWin* m) const { return m->win ? static_cast<cIJQWin*>(m->win.get()) : mpMain; }

  sModelWin* Make(cIJQWinMgr* mgr, sModelWin* parent, uint32 id, const std::string& caption, const cJQRect& area) {
    auto owned = std::make_unique<sModelWin>();
    sModelWin* m = owned.get();
    mStore.push_back(std::move(owned));
    m->win = NewWin(mgr, id, area);
    m->id = id;
    m->caption = caption;
    m->win->SetCaption(cJQString(caption.c_str()));
    EXPECT_TRUE(Real(parent)->AddChild(m->win));
    Attach(m, parent);
    return m;
  }
  void Rename(sModelWin* m, const std::string& caption) {
    m->caption = caption;
    m->win->SetCaption(cJQString(caption.c_str()));
  }
  void SetVisible(sModelWin* m, bool on) {
    m->visible = on;
    if (on)
      m->win->Show();
    else
      m->win->Hide();
  }
  // Bringing a window to the front brings its parents to the front of theirs.
  void Front(sModelWin* m) {
    m->win->BringToFront();
    for (sModelWin* at = m; at->parent; at = at->parent) {
      auto& list = at->parent->children;
      list.erase(std::find(list.begin(), list.end(), at));
      list.insert(list.begin(), at);
    }
  }
  void Back(sModelWin* m) {
    m->win->SendToBack();
    auto& list = m->parent->children;
    list.erase(std::find(list.begin(), list.end(), m));
    list.push_back(m);
  }
  void Reparent(sModelWin* m, sModelWin* to) {
    cJQRefPtr<cJQWin> hold(m->win);
    EXPECT_TRUE(Real(m->parent)->RemoveChild(m->win));
    EXPECT_TRUE(Real(to)->AddChild(m->win));
    Detach(m);
    Attach(m, to);
  }
  // Destroyed with its subtree; the model lets go of them (they are freed).
  void Destroy(cIJQWinMgr* mgr, sModelWin* m, bool later) {
    if (later)
      Real(m->parent)->DestroyChild(m->win);
    else
      Real(m->parent)->RemoveChild(m->win);
    Detach(m);
    std::vector<sModelWin*> gone;
    Collect(m, &gone);
    for (sModelWin* g : gone) g->win = nullptr;
    mgr->ProcessDeleteLater();
  }
  bool Inside(const sModelWin* m, const sModelWin* ancestor) const {
    for (const sModelWin* at = m; at; at = at->parent)
      if (at == ancestor) return true;
    return false;
  }

  // The tree the spy must build now.
  sShown Build() const { return BuildFrom(&mRoot, true); }
  // Same windows in the same places (texts and colours aside).
  static bool SameShape(const sShown& a, const sShown& b) {
    if (a.window != b.window || a.serial != b.serial || a.children.size() != b.children.size()) return false;
    for (size_t i = 0; i < a.children.size(); ++i)
      if (!SameShape(a.children[i], b.children[i])) return false;
    return true;
  }

 private:
  static void Collect(sModelWin* m, std::vector<sModelWin*>* out) {
    out->push_back(m);
    for (sModelWin* c : m->children) Collect(c, out);
  }
  static void Attach(sModelWin* m, sModelWin* parent) {
    m->parent = parent;
    parent->children.insert(parent->children.begin(), m);
  }
  static void Detach(sModelWin* m) {
    auto& list = m->parent->children;
    list.erase(std::find(list.begin(), list.end(), m));
    m->parent = nullptr;
  }
  sShown BuildFrom(const sModelWin* m, bool ancestorsVisible) const {
    const bool visible = ancestorsVisible && m->visible;
    char text[128];
    std::snprintf(text, sizeof text, "%08x [%s] \"%s\"", m->id, m->win ? "unknown" : JQSpyInterfaceName(mpMain),
                  m->caption.substr(0, 16).c_str());
    sShown s{m, Real(m)->GetSerial(), text, !visible, {}};
    for (const sModelWin* c : m->children) s.children.push_back(BuildFrom(c, visible));
    return s;
  }

  cIJQWin* mpMain;
  sModelWin mRoot;
  std::vector<std::unique_ptr<sModelWin>> mStore;
};

// The spy's view as the model expects it: the tree of the last build, the
// selected window and the expanded ones.
struct sSpyView {
  sShown tree;
  const sModelWin* selected = nullptr;
  std::set<const sModelWin*> expanded;
};

// The rows the tree shows: the top node, and the children of expanded nodes.
void ShownRows(const sShown& s, const std::set<const sModelWin*>& expanded, std::vector<const sShown*>* rows) {
  rows->push_back(&s);
  if (expanded.count(s.window))
    for (const sShown& c : s.children) ShownRows(c, expanded, rows);
}
const sShown* ParentOf(const sShown& in, const sModelWin* w) {
  for (const sShown& c : in.children) {
    if (c.window == w) return &in;
    if (const sShown* p = ParentOf(c, w)) return p;
  }
  return nullptr;
}
const sShown* FindShown(const sShown& in, const sModelWin* w) {
  if (in.window == w) return &in;
  for (const sShown& c : in.children)
    if (const sShown* f = FindShown(c, w)) return f;
  return nullptr;
}

// A timer pass: the spy rebuilds when the windows or their places changed;
// the selected and expanded windows that are still there keep their states,
// and the parents of the selected one open to show it.
void ModelTimerPass(const cTreeModel& model, sSpyView* view) {
  sShown now = model.Build();
  if (cTreeModel::SameShape(now, view->tree)) return;
  std::set<const sModelWin*> expanded;
  const sModelWin* selected = nullptr;
  // Only windows of the old tree carry a state, and only to themselves.
  for (const sModelWin* w : view->expanded) {
    const sShown* old = FindShown(view->tree, w);
    const sShown* fresh = FindShown(now, w);
    if (old && fresh && fresh->serial == old->serial) expanded.insert(w);
  }
  if (view->selected) {
    const sShown* old = FindShown(view->tree, view->selected);
    const sShown* fresh = FindShown(now, view->selected);
    if (old && fresh && fresh->serial == old->serial) {
      selected = view->selected;
      for (const sShown* p = ParentOf(now, selected); p; p = ParentOf(now, p->window)) expanded.insert(p->window);
    }
  }
  view->tree = std::move(now);
  view->selected = selected;
  view->expanded = std::move(expanded);
}

// A key in the focused tree: rows by Home, End, Up and Down; Right opens a
// closed node, with children or not (else goes down a row); Left closes an
// open one (else goes to the parent's row).
void ModelTreeKey(uint32 key, sSpyView* view) {
  std::vector<const sShown*> rows;
  ShownRows(view->tree, view->expanded, &rows);
  const sShown* current = view->selected ? FindShown(view->tree, view->selected) : nullptr;
  sint32 at = 0;
  for (size_t i = 0; current && i < rows.size(); ++i)
    if (rows[i] == current) at = sint32(i);
  sint32 r = at;
  switch (key) {
    case VK_HOME: r = 0; break;
    case VK_END: r = sint32(rows.size()) - 1; break;
    case VK_UP: r = at - 1; break;
    case VK_DOWN: r = at + 1; break;
    case VK_RIGHT:
      if (current && !view->expanded.count(current->window)) {
        view->expanded.insert(current->window);
        return;
      }
      r = at + 1;
      break;
    case VK_LEFT:
      if (current && view->expanded.count(current->window)) {
        view->expanded.erase(current->window);
        return;
      }
      if (current) {
        const sShown* parent = ParentOf(view->tree, current->window);
        for (size_t i = 0; parent && i < rows.size(); ++i)
          if (rows[i] == parent) r = sint32(i);
      }
      break;
    default: break;
  }
  r = std::clamp(r, 0, sint32(rows.size()) - 1);
  view->selected = rows[size_t(r)]->window;
}

// The spy's tree against the model's, node by node.
void ExpectTree(cIJQWinTreeView* tree, sint32 node, const sShown& want, const sSpyView& view, uint32 c0, uint32 c1,
                const std::string& where) {
  const std::string at = where + "/" + want.text;
  EXPECT_EQ(std::string(tree->GetNodeText(node).ToChar()), want.text) << at;
  EXPECT_EQ(tree->GetNodeColor(node, 0), want.dimmed ? DimOf(c0, c1) : c0) << at;
  EXPECT_EQ(tree->IsSelected(node), view.selected == want.window) << at;
  EXPECT_EQ(tree->IsExpanded(node), view.expanded.count(want.window) != 0) << at;
  const sint32 count = tree->GetChildCount(node);
  ASSERT_EQ(count, sint32(want.children.size())) << at;
  std::vector<sint32> ids(size_t(std::max(count, 1)));
  if (count) {
    ASSERT_TRUE(tree->GetChildIDs(node, ids.data()));
  }
  for (sint32 i = 0; i < count; ++i) ExpectTree(tree, ids[size_t(i)], want.children[size_t(i)], view, c0, c1, at);
}

void ExpectSpyShows(cJQSpyWindow* spy, const sSpyView& view, const std::string& step) {
  cIJQWinTreeView* tree = spy->GetTree();
  ASSERT_EQ(tree->GetChildCount(0), 1) << step;
  sint32 top = 0;
  ASSERT_TRUE(tree->GetChildIDs(0, &top));
  ExpectTree(tree, top, view.tree, view, tree->GetDefaultColor(0), tree->GetDefaultColor(1), step);
  EXPECT_EQ(tree->GetSelectionCount(), view.selected ? 1 : 0) << step;
}

std::string Caption(cRand& rand) {
  std::string s;
  const uint32 n = rand.Below(24);
  for (uint32 i = 0; i < n; ++i) s += char('a' + rand.Below(26));
  return s;
}

}  // namespace

// Seeded runs of window changes and tree keys. After every timer pass the
// tree holds exactly what the model says: windows added, gone or put
// elsewhere rebuild it (a window moved into its front sibling keeps its place
// in the walk but not its parent); renames, moves and hiding alone do not.
TEST_F(SpyModel, TreeFollowsWindowChangesAndKeysAsTheModelSays) {
  cJQSpyWindow* spy = OpenSpyByKeys();
  ASSERT_NE(spy, nullptr);
  // The tree takes the keys: a click on its right edge, away from boxes.
  cIJQWin* treeWindow = spy->GetTree()->GetWindow();
  cTreeModel model(main);
  sSpyView view;
  for (uint32 seed : {1u, 2u, 3u, 4u, 5u, 6u}) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    cRand rand(seed);
    Tick();
    ModelTimerPass(model, &view);
    ClickIn(treeWindow, treeWindow->GetWidth() - 30, treeWindow->GetHeight() - 4);
    ASSERT_EQ(mgr->GetFocus(), treeWindow);
    Key(VK_HOME);
    ModelTreeKey(VK_HOME, &view);
    uint32 nextID = 0x100 * seed;
    for (int step = 0; step < 60; ++step) {
      const std::string where = "step " + std::to_string(step);
      const uint32 changes = rand.Below(3);
      for (uint32 c = 0; c < changes; ++c) {
        std::vector<sModelWin*> all = model.All();
        std::vector<sModelWin*> others(all.begin() + 1, all.end());
        const uint32 what = others.empty() ? 0 : rand.Below(9);
        sModelWin* pick = others.empty() ? nullptr : others[rand.Below(uint32(others.size()))];
        switch (what) {
          default:
          case 0:
          case 1: {
            sModelWin* parent = all[rand.Below(uint32(all.size()))];
            const sint32 x = sint32(rand.Below(500)), y = sint32(rand.Below(500));
            model.Make(mgr, parent, ++nextID, Caption(rand), {x, y, x + 40, y + 30});
            break;
          }
          case 2: model.Rename(pick, Caption(rand)); break;
          case 3: pick->win->MoveTo(sint32(rand.Below(500)), sint32(rand.Below(500))); break;
          case 4: model.SetVisible(pick, !pick->visible); break;
          case 5: {
            std::vector<sModelWin*> to;
            for (sModelWin* w : all)
              if (!model.Inside(w, pick) && w != pick->parent) to.push_back(w);
            if (!to.empty()) model.Reparent(pick, to[rand.Below(uint32(to.size()))]);
            break;
          }
          case 6: model.Front(pick); break;
          case 7: model.Back(pick); break;
          case 8: model.Destroy(mgr, pick, rand.Below(2) == 0); break;
        }
      }
      Tick();
      ModelTimerPass(model, &view);
      ExpectSpyShows(spy, view, where);
      if (HasFatalFailure()) return;
      static const uint32 kKeys[] = {VK_HOME, VK_END, VK_UP, VK_DOWN, VK_DOWN, VK_RIGHT, VK_RIGHT, VK_LEFT};
      for (uint32 k = rand.Below(4); k > 0; --k) {
        const uint32 key = kKeys[rand.Below(sizeof kKeys / sizeof kKeys[0])];
        Key(key);
        ModelTreeKey(key, &view);
      }
      ExpectSpyShows(spy, view, where + " keys");
      if (HasFatalFailure()) return;
    }
    while (!model.Root()->children.empty()) model.Destroy(mgr, model.Root()->children.front(), false);
  }
}

// The plain case of the runs above: a window put into its front sibling is
// in the same place of the depth-first walk, yet no longer the main window's
// child.
TEST_F(SpyModel, AWindowPutIntoItsFrontSiblingMovesInTheTree) {
  cJQSpyWindow* spy = OpenSpyByKeys();
  ASSERT_NE(spy, nullptr);
  cJQRefPtr<cJQWin> back = NewWin(mgr, 0xB, {0, 0, 20, 20});
  cJQRefPtr<cJQWin> front = NewWin(mgr, 0xF, {0, 0, 20, 20});
  ASSERT_TRUE(main->AddChild(back));
  ASSERT_TRUE(main->AddChild(front));
  Tick();
  cIJQWinTreeView* tree = spy->GetTree();
  const sint32 mainNode = spy->FindNode(main);
  ASSERT_EQ(tree->GetParentID(spy->FindNode(back)), mainNode);
  // main: front, back  ->  main: front: back
  ASSERT_TRUE(main->RemoveChild(back));
  ASSERT_TRUE(front->AddChild(back));
  Tick();
  EXPECT_EQ(tree->GetParentID(spy->FindNode(back)), spy->FindNode(front));
  EXPECT_EQ(tree->GetChildCount(spy->FindNode(main)), 1);
  front->RemoveChild(back);
  main->RemoveChild(front);
}

// ---- The test runner ---------------------------------------------------------------------------

namespace {

constexpr const char* kRunnerFontFile = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

// A row as the runner must show it: the name padded to 32 characters, the
// running column and the result column, 8 characters each.
std::string ModelRow(const std::string& name, bool running, sint32 result) {
  std::string row = name;
  if (row.size() < 32) row.append(32 - row.size(), ' ');
  row += running ? " | running  | " : " |          | ";
  row += result == 1 ? "pass    " : result == 0 ? "    fail" : "   ?    ";
  return row;
}

}  // namespace

class SpyRunnerModel : public SpyModel {
 protected:
  void SetUp() override {
    SpyModel::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(fonts->AddFontFile(cJQString(kRunnerFontFile)));
    tests = cJQRefPtr<cRecordingSpyTests>(new cRecordingSpyTests(2, true));
    framework.RegisterService(tests.get());
  }
  void TearDown() override {
    framework.UnregisterService(tests.get());
    SpyModel::TearDown();
  }
  // The rows the service's tests give now.
  std::vector<std::string> Rows() {
    std::vector<std::string> rows;
    for (const std::string& n : tests->names)
      rows.push_back(ModelRow(n, tests->running.count(n) != 0, tests->results.count(n) ? tests->results[n] : 2));
    return rows;
  }
  // A press and release of the left button on a window point; posted
  // notifications delivered.
  void Press(cIJQWin* w, sint32 x, sint32 y) {
    ClickIn(w, x, y);
    Deliver();
  }
  void PressButton(cIJQWin* runner, uint32 id) {
    cIJQWin* button = runner->FindChildByID(id);
    ASSERT_NE(button, nullptr);
    Press(button, button->GetWidth() / 2, button->GetHeight() / 2);
  }
  // A click on a row of the list (a point the list itself maps to the row).
  bool PressRow(cIJQWinListBox* list, sint32 row) {
    cIJQWin* w = list->GetWindow();
    for (sint32 y = 0; y < w->GetHeight(); ++y)
      if (list->RowFromPoint(w->GetWidth() / 2, y, false) == row) {
        Press(w, w->GetWidth() / 2, y + list->GetRowHeight() / 2);
        return true;
      }
    return false;
  }
  static std::vector<std::string> Shown(cIJQWinListBox* list) {
    std::vector<std::string> out;
    for (sint32 i = 0; i < list->GetItemCount(); ++i) {
      cJQString text;
      list->GetItem(i, &text, nullptr);
      out.push_back(text.ToChar());
    }
    return out;
  }

  cJQRefPtr<cRecordingSpyTests> tests;
};

// Seeded runs of the runner: the service's tests change, the timer refreshes,
// the user clicks rows, Start, Stop and All, and drags the window by its title
// band. The list shows the rows of the last refresh; a refresh that changed a
// row keeps the selected test selected while it is listed (also when its own
// row changed: Start makes it "running", and Stop must then find it); Start
// and Stop ask the service about the selected row's test only.
TEST_F(SpyRunnerModel, ListSelectionCommandsAndDragsFollowTheModel) {
  for (uint32 seed : {11u, 12u, 13u, 14u}) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    cRand rand(seed);
    tests->names.clear();
    tests->running.clear();
    tests->results.clear();
    tests->calls.clear();
    for (uint32 i = 0; i < 3 + rand.Below(3); ++i) tests->names.push_back("test_" + std::to_string(seed) + "_" + std::to_string(i));
    cJQRefPtr<cIJQWin> runner;
    ASSERT_TRUE(JQGetSpyDirector()->CreateObject(kJQSpyTestWindowClassID, kIIDJQWin, runner.AsOutVoid()));
    ASSERT_TRUE(main->AddChild(runner));
    cIJQWinListBox* list = static_cast<cJQSpyTestWindow*>(runner.get())->GetList();
    ASSERT_NE(list, nullptr);
    std::vector<std::string> shown = Rows();
    std::string selected = tests->names.front();  // row 0 is selected at the start
    cJQRect area = runner->GetAreaRef();
    uint32 counter = 0;
    auto refreshed = [&] {
      const std::vector<std::string> now = Rows();
      if (now == shown) return;
      shown = now;
      if (std::find(tests->names.begin(), tests->names.end(), selected) == tests->names.end()) selected.clear();
    };
    auto selectedRow = [&]() -> sint32 {
      for (size_t i = 0; i < shown.size() && !selected.empty(); ++i)
        if (shown[i].compare(0, selected.size(), selected) == 0 && shown[i][selected.size()] == ' ') return sint32(i);
      return -1;
    };
    for (int step = 0; step < 40; ++step) {
      const std::string where = "step " + std::to_string(step);
      const std::vector<std::string> calls = tests->calls;
      std::vector<std::string> expectCalls = calls;
      switch (rand.Below(8)) {
        case 0: {  // the service's state changes
          const std::string& n = tests->names[rand.Below(uint32(tests->names.size()))];
          if (rand.Below(2))
            tests->results[n] = sint32(rand.Below(3));
          else if (tests->running.count(n))
            tests->running.erase(n);
          else
            tests->running.insert(n);
          break;
        }
        case 1: {  // a test comes or goes
          if (rand.Below(2) && tests->names.size() > 1) {
            const uint32 at = rand.Below(uint32(tests->names.size()));
            tests->running.erase(tests->names[at]);
            tests->names.erase(tests->names.begin() + at);
          } else {
            tests->names.insert(tests->names.begin() + rand.Below(uint32(tests->names.size() + 1)),
                                "new_" + std::to_string(seed) + "_" + std::to_string(++counter));
          }
          break;
        }
        case 2:  // the timer's refresh
          mgr->PostMessage(runner, kJQSpyTestRefreshMsg, 0, 0, 0);
          Deliver();
          refreshed();
          break;
        case 3: {  // a click on a row
          const sint32 row = sint32(rand.Below(uint32(shown.size())));
          ASSERT_TRUE(PressRow(list, row)) << where;
          const std::string name = shown[size_t(row)].substr(0, 32);
          selected = name.substr(0, name.find_last_not_of(' ') + 1);
          break;
        }
        case 4:
        case 5: {  // Start or Stop
          const bool start = rand.Below(2) == 0;
          if (!selected.empty()) {
            const bool running = tests->running.count(selected) != 0;
            if (start && !running) expectCalls.push_back("start " + selected);
            if (!start && running) expectCalls.push_back("stop " + selected);
          }
          PressButton(runner, start ? kJQSpyTestStartID : kJQSpyTestStopID);
          if (start && !selected.empty()) tests->running.insert(selected);
          if (!start) tests->running.erase(selected);
          refreshed();
          break;
        }
        case 6:  // All
          expectCalls.push_back("all");
          PressButton(runner, kJQSpyTestAllID);
          for (const std::string& n : tests->names) tests->running.insert(n);
          refreshed();
          break;
        case 7: {  // a drag by the title band, in a few moves
          sint32 x = 200 + sint32(rand.Below(60)), y = 4 + sint32(rand.Below(10));
          runner->WindowToScreen(&x, &y);
          Move(x, y);
          Down(x, y);
          sint32 dx = 0, dy = 0;
          for (uint32 m = 1 + rand.Below(4); m > 0; --m) {
            dx += sint32(rand.Below(41)) - 20;
            dy += sint32(rand.Below(41)) - 20;
            Move(x + dx, y + dy, true);
          }
          Up(x + dx, y + dy);
          Pump();
          area = {area.left + dx, area.top + dy, area.right + dx, area.bottom + dy};
          break;
        }
      }
      EXPECT_EQ(tests->calls, expectCalls) << where;
      EXPECT_EQ(Shown(list), shown) << where;
      EXPECT_EQ(list->GetSelection(), selectedRow()) << where;
      EXPECT_EQ(runner->GetAreaRef(), area) << where;
      EXPECT_EQ(mgr->GetCapture(), nullptr) << where;
      if (HasFailure()) break;
    }
    main->DestroyChild(runner);
    mgr->ProcessDeleteLater();
  }
}

// The plain case: Start on the selected test makes its row "running"; the
// row stays selected, and Stop stops that test. The selected test is found by
// its whole name, not by the 32 characters Start and Stop ask about.
TEST_F(SpyRunnerModel, StartThenStopActOnTheSameTest) {
  tests->names = {"walk", "swim"};
  cJQRefPtr<cIJQWin> runner;
  ASSERT_TRUE(JQGetSpyDirector()->CreateObject(kJQSpyTestWindowClassID, kIIDJQWin, runner.AsOutVoid()));
  ASSERT_TRUE(main->AddChild(runner));
  cIJQWinListBox* list = static_cast<cJQSpyTestWindow*>(runner.get())->GetList();
  ASSERT_TRUE(PressRow(list, 1));
  ASSERT_EQ(list->GetSelection(), 1);
  PressButton(runner, kJQSpyTestStartID);
  EXPECT_EQ(Shown(list)[1], ModelRow("swim", true, 2));
  EXPECT_EQ(list->GetSelection(), 1);
  PressButton(runner, kJQSpyTestStopID);
  EXPECT_EQ(tests->calls, (std::vector<std::string>{"start swim", "stop swim"}));
  EXPECT_EQ(list->GetSelection(), 1);

  // Two names alike in their first 32 characters: the row of the selected
  // one stays selected when its result comes.
  const std::string prefix = "a_name_of_thirty_two_characters_";
  ASSERT_EQ(prefix.size(), 32u);
  tests->names = {prefix + "one", prefix + "two"};
  mgr->PostMessage(runner, kJQSpyTestRefreshMsg, 0, 0, 0);
  Deliver();
  ASSERT_TRUE(PressRow(list, 1));
  tests->results[prefix + "two"] = 1;
  mgr->PostMessage(runner, kJQSpyTestRefreshMsg, 0, 0, 0);
  Deliver();
  EXPECT_EQ(Shown(list)[1], ModelRow(prefix + "two", false, 1));
  EXPECT_EQ(list->GetSelection(), 1);
}

// ---- The message log ---------------------------------------------------------------------------

// Seeded runs of real input over a window whose log was opened from the
// spy's tree with the keyboard (Home, Right, Down to its row, Enter). The log
// numbers its rows 1, 2, 3 ...; clicks give MouseDownL and MouseUpL rows with
// the point in the window's coordinates, keys KeyDown and KeyUp rows with the
// key code; mouse moves and paints give none. Once the window is destroyed
// and the log has drawn, later input adds nothing and the rows stay.
TEST_F(SpyModel, MessageLogRowsFollowRealInputAsTheModelSays) {
  for (uint32 seed : {21u, 22u, 23u}) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    cRand rand(seed);
    cJQRefPtr<cLogWin> target(new cLogWin(0x7000 + seed, {40, 60, 240, 220}));
    ASSERT_TRUE(main->AddChild(target));
    cJQSpyWindow* spy = OpenSpyByKeys();
    ASSERT_NE(spy, nullptr);
    Tick();
    cIJQWin* treeWindow = spy->GetTree()->GetWindow();
    ClickIn(treeWindow, treeWindow->GetWidth() - 30, treeWindow->GetHeight() - 4);
    ASSERT_EQ(mgr->GetFocus(), treeWindow);
    // The main window's row, opened; the target is its front child.
    for (uint32 key : {VK_HOME, VK_RIGHT, VK_DOWN, VK_RETURN}) Key(key);
    cIJQWin* logWindow = nullptr;
    for (cIJQWin* w : Children(main))
      if (std::string(w->GetCaption().ToChar()).rfind("JQMessages: ", 0) == 0) logWindow = w;
    ASSERT_NE(logWindow, nullptr);
    auto* log = Handler<cJQSpyMessageLog>(logWindow);
    ASSERT_NE(log, nullptr);
    ASSERT_EQ(log->GetTarget(), static_cast<cIJQWin*>(target.get()));
    const sint32 first = log->GetRowCount();

    std::vector<std::string> model;  // the rows of clicks and keys, in order
    bool alive = true;
    const int destroyAt = 18 + int(rand.Below(10));
    for (int step = 0; step < 30; ++step) {
      const sint32 x = 40 + sint32(rand.Below(200)), y = 60 + sint32(rand.Below(160));
      switch (rand.Below(5)) {
        case 0:  // a storm of moves
          for (uint32 m = 0; m < 5 + rand.Below(20); ++m) Move(40 + sint32(rand.Below(200)), 60 + sint32(rand.Below(160)));
          Pump();
          break;
        case 1:
        case 2:  // a click
          Move(x, y);
          Click(x, y);
          Pump();
          if (alive) {
            char text[32];
            std::snprintf(text, sizeof text, "%d, %d", x - 40, y - 60);
            model.push_back(std::string("MouseDownL ") + text);
            model.push_back(std::string("MouseUpL ") + text);
          }
          break;
        case 3: {  // a key, with the window focused by an earlier click
          if (mgr->GetFocus() != static_cast<cIJQWin*>(target.get())) break;
          const uint32 key = 'A' + rand.Below(26);
          Push(WM_KEYDOWN, WPARAM(key), 0);
          Push(WM_KEYUP, WPARAM(key), 0);
          Pump();
          char text[32];
          std::snprintf(text, sizeof text, "key = %x,", key);
          model.push_back(std::string("KeyDown ") + text);
          model.push_back(std::string("KeyUp ") + text);
          break;
        }
        case 4:  // a frame
          Frame();
          break;
      }
      if (step == destroyAt) {
        main->DestroyChild(target);
        target = nullptr;
        mgr->ProcessDeleteLater();
        Frame();
        alive = false;
        EXPECT_EQ(log->GetTarget(), nullptr);
      }
      // The log against the model.
      std::vector<std::string> got;
      for (sint32 row = 1; row <= log->GetRowCount(); ++row) {
        ASSERT_EQ(log->CellText(0, row), std::to_string(row));
        const std::string type = log->CellText(1, row), data = log->CellText(2, row);
        EXPECT_NE(type, "0000000d");
        EXPECT_NE(type, "00000016");
        EXPECT_NE(type, "MouseMove");
        if (row <= first) continue;
        if (type == "MouseDownL" || type == "MouseUpL") got.push_back(type + " " + data);
        if (type == "KeyDown" || type == "KeyUp") got.push_back(type + " " + data.substr(0, data.find(',') + 1));
      }
      ASSERT_EQ(got, model) << "step " << step;
    }
    const sint32 rows = log->GetRowCount();
    for (cIJQWin* w : Children(main)) {
      if (w->GetID() == kJQSpyWindowID || w == logWindow) main->DestroyChild(w);
    }
    mgr->ProcessDeleteLater();
    if (target) main->DestroyChild(target);
    mgr->ProcessDeleteLater();
    EXPECT_GT(rows, first);
    EXPECT_FALSE(alive);
  }
}

// ---- The inspector ---------------------------------------------------------------------------

namespace {

// A point of a node's text in the tree window (after a draw): where a click
// reaches the node and not its box.
bool NodeTextPoint(cJQWinTreeView* tree, sint32 node, sint32* px, sint32* py) {
  cJQRect text;
  if (!tree->GetNodeRects(node, nullptr, nullptr, &text) || text.Width() <= 0) return false;
  sint32 gx = 0, gy = 0;
  tree->GetGutters(&gx, &gy);
  for (sint32 y = 0; y < tree->GetHeight(); ++y)
    for (sint32 x = 0; x < tree->GetWidth(); ++x) {
      const sint32 cx = x + tree->GetHorizontalOffset() - gx, cy = y - gy;
      if (tree->NodeAtPoint(x, y) == node && cx > text.left && cx < text.right - 1 && cy > text.top &&
          cy < text.bottom - 1) {
        *px = x;
        *py = y;
        return true;
      }
    }
  return false;
}

struct sFlagRow {
  const char* label;
  uint32 mask;
};
constexpr sFlagRow kModelFlags[] = {
    {"Visible", 0x1},         {"Enabled", 0x2},          {"Moveable", 0x100},     {"PBuff", 0x10000},
    {"PBuffTrans", 0x20000},  {"PBuffErase", 0x40000},   {"MouseTrans", 0x80000}, {"IgnoreMouse", 0x200000},
    {"FadeEffects", 0x20},    {"DelayedPlot", 0x8000000}, {"AcceptFocus", 0x8000}, {"AlphaBlend", 0x4},
    {"PreMulAlpha", 0x40},    {"AlphaTest", 0x100000},
};

}  // namespace

// The inspector opened with a right click on the window's node; its flag
// buttons pressed with the mouse in a seeded order switch the window's flags
// and show the new state, the size typed into its edit resizes the window at
// the same corner, and once the window is gone its buttons change nothing.
TEST_F(SpyModel, InspectorFlagButtonsAndSizeEditFollowTheModel) {
  cJQRefPtr<cLogWin> owner(new cLogWin(0x99, {0, 0, 10, 10}));
  cJQRefPtr<cLogWin> target(new cLogWin(0x1234, {30, 40, 130, 90}));
  ASSERT_TRUE(main->AddChild(owner));
  ASSERT_TRUE(main->AddChild(target));
  target->SetOwner(owner);
  cJQSpyWindow* spy = OpenSpyByKeys();
  ASSERT_NE(spy, nullptr);
  Tick();
  auto* tree = static_cast<cJQWinTreeView*>(spy->GetTree()->GetWindow());
  ClickIn(tree, tree->GetWidth() - 30, tree->GetHeight() - 4);
  for (uint32 key : {VK_HOME, VK_RIGHT}) Key(key);
  Frame();
  const sint32 node = spy->FindNode(target);
  sint32 x = 0, y = 0;
  ASSERT_TRUE(NodeTextPoint(tree, node, &x, &y));
  tree->WindowToScreen(&x, &y);
  Move(x, y);
  Push(WM_RBUTTONDOWN, MK_RBUTTON, MAKELPARAM(x, y));
  Push(WM_RBUTTONUP, 0, MAKELPARAM(x, y));
  Pump();
  cIJQWin* window = Children(main).front();
  auto* inspector = Handler<cJQSpyInspector>(window);
  ASSERT_NE(inspector, nullptr);
  ASSERT_EQ(inspector->GetTarget(), static_cast<cIJQWin*>(target.get()));
  // Room for every row.
  window->SetArea(560, 0, 1024, 720);
  Frame();
  cIJQWin* grid = inspector->GetGrid()->GetWindow();
  cJQRect view;
  grid->GetScreenArea(&view);

  uint32 flags = 0;
  for (const sFlagRow& f : kModelFlags)
    if (target->GetFlag(f.mask)) flags |= f.mask;
  auto expectFlags = [&](const std::string& where) {
    for (const sFlagRow& f : kModelFlags) {
      uint32 bit = 0;
      while (!(f.mask & (1u << bit))) ++bit;
      cIJQWin* button = grid->FindDescendantByID(kJQSpyFlagButtonBaseID + bit);
      ASSERT_NE(button, nullptr) << f.label;
      EXPECT_EQ(target->GetFlag(f.mask), (flags & f.mask) != 0) << where << " " << f.label;
      EXPECT_STREQ(button->GetCaption().ToChar(), (flags & f.mask) ? "Yes" : "No") << where << " " << f.label;
    }
  };
  auto press = [&](uint32 id) {
    cIJQWin* button = grid->FindDescendantByID(id);
    if (!button) return false;
    cJQRect r;
    button->GetScreenArea(&r);
    if (r.left < view.left || r.top < view.top || r.right > view.right || r.bottom > view.bottom) return false;
    Move((r.left + r.right) / 2, (r.top + r.bottom) / 2);
    Click((r.left + r.right) / 2, (r.top + r.bottom) / 2);
    Deliver();
    return true;
  };
  expectFlags("start");
  cRand rand(31);
  for (int step = 0; step < 30; ++step) {
    const sFlagRow& f = kModelFlags[rand.Below(sizeof kModelFlags / sizeof kModelFlags[0])];
    uint32 bit = 0;
    while (!(f.mask & (1u << bit))) ++bit;
    ASSERT_TRUE(press(kJQSpyFlagButtonBaseID + bit)) << f.label;
    flags ^= f.mask;
    expectFlags("step " + std::to_string(step) + " " + f.label);
  }

  // The size edit: the text replaced by typing, Enter.
  cIJQWin* size = grid->FindDescendantByID(kJQSpySizeEditID);
  ASSERT_NE(size, nullptr);
  struct {
    const char16_t* typed;
    sint32 width, height;
  } sizes[] = {{u"300 , 200", 300, 200}, {u"5", 300, 200}, {u"64,32", 64, 32}, {u"0 , 9", 64, 32}};
  const sint32 left = target->GetLeft(), top = target->GetTop();
  for (const auto& s : sizes) {
    cJQRect r;
    size->GetScreenArea(&r);
    Move(r.left + 4, (r.top + r.bottom) / 2);
    Click(r.left + 4, (r.top + r.bottom) / 2);
    Pump();
    ASSERT_EQ(mgr->GetFocus(), size);
    Key(VK_END);
    for (int i = 0; i < 16; ++i) Key(VK_BACK);
    Type(s.typed);
    Key(VK_RETURN);
    Deliver();
    EXPECT_EQ(target->GetAreaRef(), (cJQRect{left, top, left + s.width, top + s.height}));
  }

  // The target goes: the buttons change nothing and nothing breaks (the
  // window is held here, so its flags can be read).
  main->DestroyChild(target);
  mgr->ProcessDeleteLater();
  const uint32 shown = flags;
  flags = 0;
  for (const sFlagRow& f : kModelFlags)
    if (target->GetFlag(f.mask)) flags |= f.mask;
  const uint32 before = flags;
  for (const sFlagRow& f : kModelFlags) {
    uint32 bit = 0;
    while (!(f.mask & (1u << bit))) ++bit;
    press(kJQSpyFlagButtonBaseID + bit);
  }
  press(kJQSpyRepaintButtonID);
  press(kJQSpyOwnerFindButtonID);
  press(kJQSpyBreakButtonID);
  Frame();
  for (const sFlagRow& f : kModelFlags) {
    uint32 bit = 0;
    while (!(f.mask & (1u << bit))) ++bit;
    EXPECT_EQ(target->GetFlag(f.mask), (before & f.mask) != 0) << "gone " << f.label;
    EXPECT_STREQ(grid->FindDescendantByID(kJQSpyFlagButtonBaseID + bit)->GetCaption().ToChar(),
                 (shown & f.mask) ? "Yes" : "No")
        << "gone " << f.label;
  }
}

// ---- The paint profiler ------------------------------------------------------------------------

namespace {

// A window that fills itself with one colour.
class cModelFillWin final : public cJQWin {
 public:
  cModelFillWin(cIJQWinMgr* mgr, uint32 id, cJQRect area, uint32 argb)
      : cJQWin(mgr, mgr->GetKeyboard()), mnColor(argb) {
    SetID(id);
    SetAreaRect(area);
  }
  bool Draw() override {
    cIJQPaintContext* pc = GetDrawContext();
    if (!pc) return false;
    pc->SetColor(mnColor);
    pc->FillRect({0, 0, GetWidth(), GetHeight()});
    return true;
  }

 private:
  uint32 mnColor;
};

}  // namespace

// A profiled window draws itself once (the profiler takes the paint and draws
// it), and its children are drawn as without the profiler: the same pixels.
TEST_F(SpyModel, AProfiledWindowAndItsChildrenLookTheSame) {
  for (bool buffered : {false, true}) {
    SCOPED_TRACE(buffered ? "with a private buffer" : "without a buffer");
    cJQRefPtr<cJQWin> parent(new cModelFillWin(mgr, 0xA, {10, 10, 70, 70}, 0xFF00FF00));
    cJQRefPtr<cJQWin> child(new cModelFillWin(mgr, 0xB, {10, 10, 30, 30}, 0xFFFF0000));
    parent->SetFlag(winflag_pbuff, buffered);
    ASSERT_TRUE(main->AddChild(parent));
    ASSERT_TRUE(parent->AddChild(child));
    Frame();
    const std::vector<uint32> plain = pixels;
    EXPECT_EQ(At(15, 15) & 0xFFFFFF, 0x00FF00u);
    EXPECT_EQ(At(25, 25) & 0xFFFFFF, 0xFF0000u);
    cJQRefPtr<cJQSpyPaintProfiler> onParent(new cJQSpyPaintProfiler());
    cJQRefPtr<cJQSpyPaintProfiler> onChild(new cJQSpyPaintProfiler());
    parent->AddMessageHook(onParent.get());
    child->AddMessageHook(onChild.get());
    for (int pass = 0; pass < 2; ++pass) {
      parent->Invalidate();
      child->Invalidate();
      Frame();
      EXPECT_TRUE(pixels == plain) << "pass " << pass;
    }
    EXPECT_GE(onParent->GetPaints(), 2u);
    EXPECT_GE(onChild->GetPaints(), 2u);
    if (buffered) {
      EXPECT_GE(onParent->GetBuffered(), 2u);
    }
    parent->RemoveMessageHook(onParent.get());
    child->RemoveMessageHook(onChild.get());
    main->RemoveChild(parent);
  }
}

// ---- A window whose owner has gone -----------------------------------------------------------

namespace {

// A window in storage of its own that stays readable after the window is
// freed: what a freed owner's pointer still points at.
alignas(std::max_align_t) unsigned char gOwnerSlot[4096];

class cSlotOwnerWin final : public cJQWin {
 public:
  cSlotOwnerWin(cIJQWinMgr* mgr, uint32 id) : cJQWin(mgr, mgr->GetKeyboard()) { SetID(id); }
  static void* operator new(size_t size) {
    if (size > sizeof gOwnerSlot) throw std::bad_alloc();
    return gOwnerSlot;
  }
  static void operator delete(void*) {}
};

}  // namespace

// The window's owner is no ancestor of it and has been freed: the owner
// pointer the window keeps names no window. The inspector opened on it (a
// right click on its node) says "None" rather than reading the freed owner.
TEST_F(SpyModel, TheInspectorOfAWindowWhoseOwnerIsGoneShowsNoOwner) {
  cJQRefPtr<cLogWin> target(new cLogWin(0x1234, {30, 40, 130, 90}));
  ASSERT_TRUE(main->AddChild(target));
  {
    cJQRefPtr<cJQWin> owner(new cSlotOwnerWin(mgr, 0x99));
    ASSERT_TRUE(main->AddChild(owner));
    target->SetOwner(owner);
    main->RemoveChild(owner);
  }  // freed
  ASSERT_FALSE(mgr->IsRegistered(target->GetOwner()));
  cJQSpyWindow* spy = OpenSpyByKeys();
  ASSERT_NE(spy, nullptr);
  Tick();
  auto* tree = static_cast<cJQWinTreeView*>(spy->GetTree()->GetWindow());
  ClickIn(tree, tree->GetWidth() - 30, tree->GetHeight() - 4);
  for (uint32 key : {VK_HOME, VK_RIGHT}) Key(key);
  Frame();
  sint32 x = 0, y = 0;
  ASSERT_TRUE(NodeTextPoint(tree, spy->FindNode(target), &x, &y));
  tree->WindowToScreen(&x, &y);
  Move(x, y);
  Push(WM_RBUTTONDOWN, MK_RBUTTON, MAKELPARAM(x, y));
  Push(WM_RBUTTONUP, 0, MAKELPARAM(x, y));
  Pump();
  auto* inspector = Handler<cJQSpyInspector>(Children(main).front());
  ASSERT_NE(inspector, nullptr);
  EXPECT_EQ(inspector->CellText(0, 8), "NotifyTgt");
  EXPECT_EQ(inspector->CellText(1, 8), "None");
  EXPECT_EQ(inspector->CellText(0, 9), "Visible");
}

// ---- The More list ---------------------------------------------------------------------------

// "Show addresses" chosen from the More list with the mouse and keys: after
// the next timer pass the nodes show addresses; chosen again, IDs.
TEST_F(SpyModel, ShowAddressesFromTheMoreListChangesTheNodesAtTheNextPass) {
  cJQRefPtr<cJQWin> a = NewWin(mgr, 0xA, {0, 0, 40, 40});
  ASSERT_TRUE(main->AddChild(a));
  cJQSpyWindow* spy = OpenSpyByKeys();
  ASSERT_NE(spy, nullptr);
  Tick();
  char address[32];
  std::snprintf(address, sizeof address, "%p [", static_cast<void*>(static_cast<cIJQWin*>(a.get())));
  auto text = [&] { return std::string(spy->GetTree()->GetNodeText(spy->FindNode(a)).ToChar()); };
  ASSERT_EQ(text(), "0000000a [unknown] \"\"");
  cIJQWin* more = spy->GetWindow()->FindChildByID(kJQSpyMoreButtonID);
  ASSERT_NE(more, nullptr);
  for (bool on : {true, false}) {
    // The button's click posts its command; the list then runs modally and
    // reads the keys that wait in the queue (Down three times: the third
    // row; Enter; an Escape that ends the loop should the list miss the rest).
    cJQRect r;
    more->GetScreenArea(&r);
    Move((r.left + r.right) / 2, (r.top + r.bottom) / 2);
    Click((r.left + r.right) / 2, (r.top + r.bottom) / 2);
    Pump();
    for (WPARAM key : {WPARAM(VK_DOWN), WPARAM(VK_DOWN), WPARAM(VK_DOWN), WPARAM(VK_RETURN), WPARAM(VK_ESCAPE)}) {
      Push(WM_KEYDOWN, key, 0);
      Push(WM_KEYUP, key, 0);
    }
    mgr->DispatchPostedMessages();
    Pump();
    EXPECT_EQ(spy->IsShowingAddresses(), on);
    EXPECT_FALSE(mgr->IsModal());
    Tick();
    Tick();
    if (on) {
      EXPECT_EQ(text().rfind(address, 0), 0u) << text();
    } else {
      EXPECT_EQ(text(), "0000000a [unknown] \"\"");
    }
  }
  main->RemoveChild(a);
}

// ---- The key filter --------------------------------------------------------------------------

// Keys through the output window with the switch on: only Shift + Pause and
// Shift + Break open a spy, with or without a focused window, and the key
// goes no further; every other key reaches the focused window.
TEST_F(SpyModel, TheKeyFilterTakesOnlyItsCombination) {
  const char* words[] = {"roomwright", "-JQSpy"};
  cJQCommandLine line(2, words);
  ASSERT_TRUE(JQSpyInstallKeyFilter(&line));
  cJQRefPtr<cLogWin> target(new cLogWin(7, {0, 0, 50, 50}));
  ASSERT_TRUE(main->AddChild(target));
  struct sCase {
    uint32 key;
    bool shift, ctrl, alt;
    bool opens;
  } cases[] = {
      {VK_PAUSE, true, false, false, true},   {VK_CANCEL, true, false, false, true},
      {VK_PAUSE, true, true, false, true},    {VK_PAUSE, false, false, false, false},
      {VK_PAUSE, false, true, false, false},  {VK_CANCEL, false, true, false, false},
      {'P', true, false, false, false},       {VK_SHIFT, true, false, false, false},
      {VK_PAUSE, false, false, true, false},
  };
  for (bool focused : {true, false}) {
    for (const sCase& c : cases) {
      SCOPED_TRACE(std::to_string(c.key) + (c.shift ? " shift" : "") + (c.ctrl ? " ctrl" : "") +
                   (c.alt ? " alt" : "") + (focused ? " focused" : " no focus"));
      mgr->SetFocus(focused ? static_cast<cIJQWin*>(target.get()) : nullptr);
      target->got.clear();
      size_t spies = 0;
      for (cIJQWin* w : Children(main)) spies += w->GetID() == kJQSpyWindowID;
      if (c.shift) Push(WM_KEYDOWN, VK_SHIFT, 0);
      if (c.ctrl) Push(WM_KEYDOWN, VK_CONTROL, 0);
      if (c.alt) Push(WM_SYSKEYDOWN, VK_MENU, 0);
      Push(c.alt ? WM_SYSKEYDOWN : WM_KEYDOWN, WPARAM(c.key), 0);
      Push(c.alt ? WM_SYSKEYUP : WM_KEYUP, WPARAM(c.key), 0);
      if (c.alt) Push(WM_KEYUP, VK_MENU, 0);
      if (c.ctrl) Push(WM_KEYUP, VK_CONTROL, 0);
      if (c.shift) Push(WM_KEYUP, VK_SHIFT, 0);
      Pump();
      size_t now = 0;
      for (cIJQWin* w : Children(main)) now += w->GetID() == kJQSpyWindowID;
      EXPECT_EQ(now, spies + (c.opens ? 1 : 0));
      bool reached = false;
      for (const cJQWinMessage& m : target->Of(kWinMsgKeyDown)) reached |= uint32(m.p1) == c.key;
      if (focused) {
        EXPECT_EQ(reached, !c.opens);
      }
    }
  }
}
