// The drag-and-drop manager driven by synthetic input over windows of the UI
// fixture's main window: arming and the 3-pixel threshold, the order of the
// drag notifications to targets and source, Escape, drops by the carrying
// button, attaching, the source's private-buffer flag, drags whose source
// has no size, handlers and tree changes that end a drag, and a model of the
// rules fed seeded random input.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <utility>

#include "framework/core/JQCOM.h"
#include "ui/controls/JQWinClassDirector.h"
#include "ui/controls/JQWinDragDropMgr.h"
#include "ui/controls/JQWinTreeView.h"
#include "ui/tests/support/UIControlsStack.h"

using namespace nUITest;
using namespace nJQWin;

namespace {

// A logging window that can tell how many hooks it carries.
class cHookWin : public cLogWin {
 public:
  using cLogWin::cLogWin;
  size_t Hooks() const { return mHooks.size(); }
};

bool IsDragMessage(uint32 type) {
  for (uint32 t : {kMsgDragStart, kMsgDragEnter, kMsgDragLeave, kMsgDragOver, kMsgDragDrop, kMsgDragCancel})
    if (t == type) return true;
  return false;
}

class DragDrop : public testing::Test, protected cUIControlsStack {
 protected:
  void SetUp() override {
    StartControls(200, 120);
    ASSERT_FALSE(HasFatalFailure());
    dd = new cJQWinDragDropMgr();
    dd->AddRef();
    ASSERT_TRUE(dd->Create());
    source = Win(1, {10, 10, 40, 40});
    b = Win(2, {60, 10, 90, 40});
    c = Win(3, {110, 10, 140, 40});
    ASSERT_TRUE(dd->Attach(source, true));
  }
  void TearDown() override {
    dd->Destroy();
    dd->Release();
    source = b = c = nullptr;
    StopControls();
  }
  cJQRefPtr<cHookWin> Win(uint32 id, cJQRect area) {
    cJQRefPtr<cHookWin> w(new cHookWin(id, area));
    w->onMessage = [this](cLogWin* self, cJQWinMessage* m) {
      if (IsDragMessage(m->type)) log.push_back({self->GetID(), m->type});
    };
    EXPECT_TRUE(main->AddChild(w));
    return w;
  }
  void Press(sint32 x, sint32 y) {
    Push(WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(x, y));
    Pump();
  }
  void MoveTo(sint32 x, sint32 y) {
    Push(WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(x, y));
    Pump();
  }
  void Release(sint32 x, sint32 y) {
    Push(WM_LBUTTONUP, 0, MAKELPARAM(x, y));
    Pump();
  }
  // Presses at (20, 20) on the source and moves 4 pixels: a started drag.
  void Start() {
    Press(20, 20);
    MoveTo(24, 20);
    ASSERT_TRUE(dd->IsDragging());
    ASSERT_FALSE(dd->GetDragRecord()->pending);
  }

  cJQWinDragDropMgr* dd = nullptr;
  cJQRefPtr<cHookWin> source, b, c;
  std::vector<std::pair<uint32, uint32>> log;  // {window ID, notification}
};

using tDragLog = std::vector<std::pair<uint32, uint32>>;

}  // namespace

TEST_F(DragDrop, APressAndReleaseWithoutMovingSendsNothing) {
  Press(20, 20);
  EXPECT_TRUE(dd->IsDragging());
  EXPECT_TRUE(dd->GetDragRecord()->pending);
  EXPECT_EQ(dd->GetDragRecord()->type, kDragTypeWindow);
  EXPECT_EQ(dd->GetDragRecord()->grabX, 10);
  Release(20, 20);
  EXPECT_FALSE(dd->IsDragging());
  EXPECT_TRUE(log.empty());
  EXPECT_EQ(source->Of(kWinMsgMouseDownL).size(), 1u);
  EXPECT_EQ(source->Of(kWinMsgMouseUpL).size(), 1u);
}

TEST_F(DragDrop, TheDragStartsPastThreePixels) {
  struct sCase {
    sint32 dx, dy;
    bool starts;
  };
  const sCase cases[] = {{3, 3, false}, {-3, 3, false}, {4, 0, true}, {0, -4, true}};
  for (const sCase& k : cases) {
    SCOPED_TRACE(testing::Message() << k.dx << ", " << k.dy);
    log.clear();
    source->got.clear();
    mgr->SetFocus(source);
    Press(20, 20);
    MoveTo(20 + k.dx, 20 + k.dy);
    EXPECT_EQ(!dd->GetDragRecord()->pending, k.starts);
    EXPECT_EQ(log, k.starts ? (tDragLog{{1, kMsgDragStart}}) : tDragLog{});
    EXPECT_EQ(mgr->GetCapture(), k.starts ? dd->GetDragWindow() : nullptr);
    EXPECT_EQ(dd->GetDragWindow()->GetParent() == main, k.starts);
    // Escape ends it: cancel to the source only when it had started.
    Push(WM_KEYDOWN, VK_ESCAPE, 1);
    Pump();
    // Unstarted, the key reached the source, whose hook ends the armed drag silently.
    EXPECT_FALSE(dd->IsDragging());
    EXPECT_EQ(mgr->GetCapture(), nullptr);
    EXPECT_EQ(log, k.starts ? (tDragLog{{1, kMsgDragStart}, {1, kMsgDragCancel}}) : tDragLog{});
    Release(20 + k.dx, 20 + k.dy);
    Frame();
    EXPECT_EQ(dd->GetDragWindow()->GetParent(), nullptr);
  }
}

TEST_F(DragDrop, TargetsGetLeaveEnterAndOverInOrderAndTheDrop) {
  Start();
  log.clear();
  MoveTo(70, 20);
  EXPECT_EQ(log, (tDragLog{{2, kMsgDragEnter}, {1, kMsgDragEnter}, {2, kMsgDragOver}, {1, kMsgDragOver}}));
  // The picture of the source was made at the first step: the window takes its size.
  EXPECT_EQ(dd->GetDragWindow()->GetWidth(), 30);
  EXPECT_NE(dd->GetDragRecord()->image.get(), nullptr);
  EXPECT_EQ(dd->GetDragRecord()->x, 70);
  log.clear();
  MoveTo(120, 22);
  EXPECT_EQ(log, (tDragLog{{2, kMsgDragLeave},
                       {1, kMsgDragLeave},
                       {3, kMsgDragEnter},
                       {1, kMsgDragEnter},
                       {3, kMsgDragOver},
                       {1, kMsgDragOver}}));
  // Over nothing: leave, then over to the source alone.
  log.clear();
  MoveTo(180, 100);
  EXPECT_EQ(log, (tDragLog{{3, kMsgDragLeave}, {1, kMsgDragLeave}, {1, kMsgDragOver}}));
  MoveTo(75, 25);
  log.clear();
  Release(75, 25);
  EXPECT_EQ(log, (tDragLog{{2, kMsgDragDrop}, {1, kMsgDragDrop}}));
  const cJQWinDragRecord* record = dd->GetDragRecord();
  EXPECT_EQ(record->type, 0u);
  EXPECT_EQ(record->source.get(), nullptr);
  EXPECT_EQ(record->target.get(), nullptr);
  EXPECT_EQ(record->image.get(), nullptr);
  // The drag window leaves at the next draw; the drop does not touch the
  // capture, the next move gives it up.
  Frame();
  EXPECT_EQ(dd->GetDragWindow()->GetParent(), nullptr);
  MoveTo(80, 25);
  EXPECT_EQ(mgr->GetCapture(), nullptr);
}

TEST_F(DragDrop, EscapeCancelsToTargetAndSourceAndGivesTheBufferFlagBack) {
  EXPECT_FALSE(source->GetFlag(winflag_pbuff));
  Start();
  // The source keeps a private buffer until its picture is made.
  EXPECT_TRUE(source->GetFlag(winflag_pbuff));
  MoveTo(70, 20);
  EXPECT_FALSE(source->GetFlag(winflag_pbuff));
  log.clear();
  Push(WM_KEYDOWN, VK_ESCAPE, 1);
  Pump();
  EXPECT_EQ(log, (tDragLog{{2, kMsgDragCancel}, {1, kMsgDragCancel}}));
  EXPECT_EQ(mgr->GetCapture(), nullptr);
  // Escape before the first step: the flag comes back all the same.
  Release(70, 20);
  Start();
  EXPECT_TRUE(source->GetFlag(winflag_pbuff));
  Push(WM_KEYDOWN, VK_ESCAPE, 1);
  Pump();
  EXPECT_FALSE(dd->IsDragging());
  EXPECT_FALSE(source->GetFlag(winflag_pbuff));
  // A source that had the flag keeps it.
  Release(24, 20);
  source->SetFlag(winflag_pbuff, true);
  Start();
  MoveTo(70, 20);
  Release(70, 20);
  EXPECT_TRUE(source->GetFlag(winflag_pbuff));
  // A drag begun started never changed the flag: its first step leaves it alone.
  cJQWinDragRecord record;
  dd->InitDragRecord(&record, 0x1234, nullptr, source, kDragTagLeft, 5, 5, nullptr, nullptr);
  ASSERT_TRUE(dd->BeginDrag(&record, 0));
  Push(WM_MOUSEMOVE, 0, MAKELPARAM(17, 17));
  Pump();
  EXPECT_NE(dd->GetDragRecord()->image.get(), nullptr);
  EXPECT_TRUE(source->GetFlag(winflag_pbuff));
  EXPECT_TRUE(dd->CancelDrag());
}

TEST_F(DragDrop, ARightButtonDragIsDroppedByTheRightButtonOnly) {
  cJQWinDragRecord record;
  const cJQVariant payload(uint32(5));
  dd->InitDragRecord(&record, 0x1234, &payload, source, kDragTagRight, 5, 5, nullptr, nullptr);
  ASSERT_TRUE(dd->BeginDrag(&record, 0));
  // Shown at once at the grab point, 16 x 16 without a picture; no notification.
  cIJQWin* window = dd->GetDragWindow();
  EXPECT_EQ(window->GetParent(), main);
  EXPECT_EQ(window->GetAreaRef(), (cJQRect{15, 15, 31, 31}));
  EXPECT_TRUE(log.empty());
  Release(20, 20);
  EXPECT_TRUE(dd->IsDragging());
  EXPECT_TRUE(log.empty());
  Push(WM_RBUTTONUP, 0, MAKELPARAM(20, 20));
  Pump();
  EXPECT_FALSE(dd->IsDragging());
  EXPECT_EQ(log, (tDragLog{{1, kMsgDragDrop}}));
  // A record of type 0 changes nothing.
  record.type = 0;
  EXPECT_TRUE(dd->BeginDrag(&record, 0));
  EXPECT_FALSE(dd->IsDragging());
  EXPECT_TRUE(dd->BeginDrag(nullptr, 0));
}

TEST_F(DragDrop, SourcesWithoutSizeOrWithoutASourceAreNotScaled) {
  struct sCase {
    const char* name;
    bool withSource;
  };
  for (const sCase& k : {sCase{"a source of no size", true}, sCase{"no source", false}}) {
    SCOPED_TRACE(k.name);
    cJQRefPtr<cHookWin> flat = Win(9, {50, 60, 50, 60});
    cJQWinDragRecord record;
    dd->InitDragRecord(&record, 0x1234, nullptr, k.withSource ? flat.get() : nullptr, kDragTagLeft, 5, 5, nullptr,
                       nullptr);
    ASSERT_TRUE(dd->BeginDrag(&record, 0));
    cIJQWin* window = dd->GetDragWindow();
    const cJQRect start = window->GetAreaRef();
    // The pointer 2 pixels into the drag window: the window moves by (2 - 5, 2 - 5).
    Push(WM_MOUSEMOVE, 0, MAKELPARAM(start.left + 2, start.top + 2));
    Pump();
    EXPECT_EQ(window->GetLeft(), start.left - 3);
    EXPECT_EQ(window->GetTop(), start.top - 3);
    EXPECT_TRUE(dd->CancelDrag());
    Frame();
    main->RemoveChild(flat);
  }
}

TEST_F(DragDrop, AttachingTwicePutsOneHookAndOnlyAttachedWindowsArm) {
  const size_t hooks = source->Hooks();
  EXPECT_TRUE(dd->Attach(source, true));
  EXPECT_EQ(source->Hooks(), hooks);
  EXPECT_EQ(dd->GetAttachedCount(), 1u);
  // Detaching a window that is not attached changes nothing.
  EXPECT_TRUE(dd->Attach(b, false));
  EXPECT_EQ(dd->GetAttachedCount(), 1u);
  Press(70, 20);
  EXPECT_FALSE(dd->IsDragging());
  Release(70, 20);
  // By ID below the main window.
  EXPECT_TRUE(dd->AttachByID(2, nullptr, true));
  EXPECT_FALSE(dd->AttachByID(77, nullptr, true));
  Press(70, 20);
  EXPECT_TRUE(dd->IsDragging());
  Release(70, 20);
  EXPECT_TRUE(dd->Attach(source, false));
  EXPECT_EQ(source->Hooks(), hooks - 1);
  Press(20, 20);
  EXPECT_FALSE(dd->IsDragging());
  Release(20, 20);
  // Faces: one object, one count.
  cJQRefPtr<cIJQWinDragDropMgr> face;
  ASSERT_TRUE(dd->GetDragWindow()->QueryInterface(kIIDJQWinDragDropMgr, face.AsOutVoid()));
  EXPECT_EQ(face.get(), static_cast<cIJQWinDragDropMgr*>(dd));
  void* other = nullptr;
  EXPECT_FALSE(dd->QueryInterface(0x12345678, &other));
  // Before Create (and after Destroy) everything but Create refuses.
  EXPECT_TRUE(dd->Destroy());
  EXPECT_FALSE(dd->Destroy());
  EXPECT_FALSE(dd->CancelDrag());
  EXPECT_FALSE(dd->BeginDrag(nullptr, 0));
  EXPECT_TRUE(dd->Create());
}

TEST_F(DragDrop, AServiceCreatedAgainShowsItsDragWindowAndTakesEscape) {
  // Stopped and started again, as the service may be.
  ASSERT_TRUE(dd->Destroy());
  ASSERT_TRUE(dd->Create());
  ASSERT_TRUE(dd->Attach(source, true));
  Start();
  cIJQWin* window = dd->GetDragWindow();
  EXPECT_EQ(window->GetParent(), main);
  EXPECT_TRUE(window->IsVisible());
  EXPECT_EQ(mgr->GetFocus(), window);
  MoveTo(70, 20);
  log.clear();
  Push(WM_KEYDOWN, VK_ESCAPE, 1);
  Pump();
  EXPECT_FALSE(dd->IsDragging());
  EXPECT_EQ(log, (tDragLog{{2, kMsgDragCancel}, {1, kMsgDragCancel}}));
  Release(70, 20);
}

TEST_F(DragDrop, AnArmedDragEndsSilentlyWhenTheButtonIsUpOrAnotherAttachedWindowIsReached) {
  cJQRefPtr<cHookWin> other = Win(4, {42, 10, 52, 40});
  ASSERT_TRUE(dd->Attach(other, true));
  struct sCase {
    const char* name;
    std::function<void()> run;
  };
  const sCase cases[] = {
      // The release went to a window without the hook: back over the source
      // with no button held, the pointer far from the grab point.
      {"hovering back over the source after a release elsewhere",
       [&] {
         Press(11, 20);
         MoveTo(5, 20);
         Release(5, 20);
         EXPECT_TRUE(dd->IsDragging());
         Push(WM_MOUSEMOVE, 0, MAKELPARAM(20, 20));
         Pump();
       }},
      // The first move leaves the source straight onto another attached window.
      {"a move onto another attached window",
       [&] {
         Press(38, 20);
         MoveTo(45, 20);
         EXPECT_FALSE(dd->IsDragging());
         Release(45, 20);
       }},
  };
  for (const sCase& k : cases) {
    SCOPED_TRACE(k.name);
    Frame();
    log.clear();
    k.run();
    EXPECT_FALSE(dd->IsDragging());
    EXPECT_TRUE(log.empty());
    EXPECT_EQ(mgr->GetCapture(), nullptr);
    EXPECT_EQ(dd->GetDragWindow()->GetParent(), nullptr);
    // A later press and release on the source sends nothing either.
    Press(20, 20);
    Release(20, 20);
    EXPECT_TRUE(log.empty());
    EXPECT_FALSE(dd->IsDragging());
  }
}

TEST_F(DragDrop, NotificationsStopWithTheDragAndNeverReachADestroyedWindow) {
  cJQRefPtr<cLogWin> dialog(new cLogWin(50, {150, 80, 190, 110}));
  bool sourceSawItsRecord = false;
  source->onMessage = [&](cLogWin* self, cJQWinMessage* m) {
    if (!IsDragMessage(m->type)) return;
    log.push_back({self->GetID(), m->type});
    // The drop carries the whole record: what was dragged, from where, onto what.
    const auto* record = reinterpret_cast<const cJQWinDragRecord*>(uintptr_t(m->p1));
    if (m->type == kMsgDragDrop)
      sourceSawItsRecord = record->source.get() == self && record->type == kDragTypeWindow &&
                           record->target.get() == b.get() && record->x == 70;
  };
  struct sCase {
    const char* name;
    std::function<void()> run;
    tDragLog expected;
    bool sourceSeesItsRecord;  // in its drop
  };
  const sCase cases[] = {
      // The target asks the user before it takes the drop: the dialog's loop
      // takes the mouse capture from the drag window meanwhile.
      {"a drop handler that runs a dialog",
       [&] {
         b->onMessage = [&](cLogWin* self, cJQWinMessage* m) {
           if (!IsDragMessage(m->type)) return;
           log.push_back({self->GetID(), m->type});
           if (m->type == kMsgDragDrop) {
             mgr->EndModal(dialog, 1);
             EXPECT_EQ(mgr->DoModal(dialog), 1u);
           }
         };
         Start();
         MoveTo(70, 20);
         log.clear();
         Release(70, 20);
       },
       {{2, kMsgDragDrop}, {1, kMsgDragDrop}},
       true},
      // The target ends the drag as soon as it is entered.
      {"a target that cancels on entering",
       [&] {
         c->onMessage = [&](cLogWin* self, cJQWinMessage* m) {
           if (!IsDragMessage(m->type)) return;
           log.push_back({self->GetID(), m->type});
           if (m->type == kMsgDragEnter) dd->CancelDrag();
         };
         Start();
         log.clear();
         MoveTo(120, 20);
       },
       {{3, kMsgDragEnter}, {3, kMsgDragCancel}, {1, kMsgDragCancel}},
       false},
      // The source goes while its drag runs: the target still hears of the
      // drag, the destroyed source does not.
      {"the source destroyed mid-drag",
       [&] {
         Start();
         MoveTo(70, 20);
         log.clear();
         main->DestroyChild(source);
         mgr->ProcessDeleteLater();
         MoveTo(120, 20);
         Release(120, 20);
       },
       {{2, kMsgDragLeave}},
       false},
  };
  for (const sCase& k : cases) {
    SCOPED_TRACE(k.name);
    sourceSawItsRecord = false;
    k.run();
    EXPECT_EQ(log, k.expected);
    EXPECT_EQ(sourceSawItsRecord, k.sourceSeesItsRecord);
    EXPECT_FALSE(dd->IsDragging());
    Frame();
    EXPECT_EQ(mgr->GetCapture(), nullptr);
    EXPECT_EQ(dd->GetDragWindow()->GetParent(), nullptr);
    EXPECT_EQ(mgr->GetModalDepth(), 0);
    b->onMessage = c->onMessage = [this](cLogWin* self, cJQWinMessage* m) {
      if (IsDragMessage(m->type)) log.push_back({self->GetID(), m->type});
    };
    log.clear();
  }
}

namespace {

// A plain model of the drag rules fed the same real input as the windows
// (pushed into the output window and pumped): which window the input
// reaches, the state of the drag, the capture, and which notification each
// window gets, in which order, with which position and record. Windows are
// destroyed and made anew, dialogs run and the capture is taken between and
// during drags.
class DragDropModel : public DragDrop {
 protected:
  enum eState { kIdle, kArmed, kStarted };
  enum eReaction { kNone, kDialogOnEnter, kDialogOnDrop };
  static constexpr uint32 kDragWin = 0xFFFF;  // the drag window as a focus holder
  struct sWin {
    uint32 id = 0;
    cJQRect area;       // in main-window (screen) coordinates
    uint32 parent = 0;  // 0: the main window
    bool attached = false, hidden = false, disabled = false, alive = true;
    cJQRefPtr<cLogWin> win;
    eReaction reaction = kNone;
  };
  struct sNote {
    uint32 window, type;
    sint32 x, y;
    uint32 source, target;  // the record's at delivery (0: none)
    bool operator==(const sNote&) const = default;
    friend void PrintTo(const sNote& n, std::ostream* os) {
      *os << "{" << n.window << " " << std::hex << n.type << std::dec << " @" << n.x << "," << n.y << " s" << n.source
          << " t" << n.target << "}";
    }
  };

  void SetUp() override {
    DragDrop::SetUp();
    ASSERT_FALSE(HasFatalFailure());
    // The fixture's windows make way for the model's.
    dd->Attach(source, false);
    for (cIJQWin* w : {source.get(), b.get(), c.get()}) main->RemoveChild(w);
    source = b = c = nullptr;
  }

  sWin* Find(uint32 id) {
    for (sWin& w : world)
      if (w.id == id) return &w;
    return nullptr;
  }
  bool Alive(uint32 id) {
    sWin* w = Find(id);
    return w && w->alive;
  }
  void Add(uint32 id, cJQRect area, uint32 parent, bool attached, bool hidden, bool disabled) {
    sWin w;
    w.id = id;
    w.area = area;
    w.parent = parent;
    w.attached = attached;
    w.hidden = hidden;
    w.disabled = disabled;
    cIJQWin* parentWin = parent ? Find(parent)->win.get() : main;
    cJQRect local = area;
    if (parent) {
      const cJQRect& p = Find(parent)->area;
      local = {area.left - p.left, area.top - p.top, area.right - p.left, area.bottom - p.top};
    }
    freed[id] = false;
    w.win = new cLogWin(id, local, &freed[id]);
    w.win->onMessage = [this](cLogWin* self, cJQWinMessage* m) { Delivered(self, m); };
    EXPECT_TRUE(parentWin->AddChild(w.win));
    if (hidden) w.win->SetFlag(winflag_visible, false);
    if (disabled) w.win->SetFlag(winflag_enabled, false);
    if (attached) {
      EXPECT_TRUE(dd->Attach(w.win, true));
    }
    world.push_back(w);
  }
  void MakeWorld() {
    world.clear();
    Add(1, {10, 10, 40, 40}, 0, true, false, false);      // a source
    Add(4, {42, 10, 52, 40}, 0, true, false, false);      // another, next to it
    Add(2, {60, 10, 90, 40}, 0, false, false, false);     // plain targets
    Add(3, {110, 10, 140, 40}, 0, false, false, false);
    Add(5, {60, 60, 90, 90}, 0, false, true, false);      // hidden
    Add(6, {110, 60, 140, 90}, 0, false, false, true);    // disabled
    Add(7, {150, 60, 190, 110}, 0, false, false, false);  // a parent
    Add(8, {155, 65, 175, 85}, 7, false, false, false);   // and its child
    nextId = 20;
  }

  void Delivered(cLogWin* self, cJQWinMessage* m) {
    if (!IsDragMessage(m->type)) return;
    EXPECT_TRUE(self->GetFlag(winflag_created)) << "window " << self->GetID() << " was destroyed";
    const auto* record = reinterpret_cast<const cJQWinDragRecord*>(uintptr_t(m->p1));
    EXPECT_EQ(record, dd->GetDragRecord());
    actual.push_back({self->GetID(), m->type, sint32(m->p2), sint32(m->p3),
                      record && record->source ? record->source->GetID() : 0,
                      record && record->target ? record->target->GetID() : 0});
    sWin* me = Find(self->GetID());
    if (!me) return;
    if ((me->reaction == kDialogOnEnter && m->type == kMsgDragEnter) ||
        (me->reaction == kDialogOnDrop && m->type == kMsgDragDrop)) {
      me->reaction = kNone;
      RunDialog();
    }
  }
  void RunDialog() {
    cJQRefPtr<cLogWin> dialog(new cLogWin(99, {150, 0, 195, 20}));
    mgr->EndModal(dialog, 1);
    EXPECT_EQ(mgr->DoModal(dialog), 1u);
  }

  // -- The model.
  // The window a press (or a move) at a point reaches without a capture.
  uint32 InputAt(sint32 x, sint32 y, bool move) {
    uint32 hit = 0;
    for (sWin& w : world) {
      if (!w.alive || w.parent || w.hidden || (w.disabled && !move) || !Inside(w.area, x, y)) continue;
      hit = w.id;
      for (sWin& child : world)
        if (child.alive && child.parent == w.id && !child.hidden && Inside(child.area, x, y)) hit = child.id;
    }
    return hit;
  }
  // The drop target at a point: the windows the drag finds from the source's parent.
  uint32 TargetAt(sint32 x, sint32 y) {
    uint32 hit = 0;
    for (sWin& w : world) {
      if (!w.alive || w.parent || w.id == src || w.hidden || !Inside(w.area, x, y)) continue;
      hit = w.id;
      for (sWin& child : world)
        if (child.alive && child.parent == w.id && !child.hidden && Inside(child.area, x, y)) hit = child.id;
    }
    return hit;
  }
  static bool Inside(const cJQRect& r, sint32 x, sint32 y) {
    return x >= r.left && x < r.right && y >= r.top && y < r.bottom;
  }
  // One notification to the target and then the source; false when a
  // handler's dialog ended the drag.
  bool Notify(uint32 type, uint32 target) {
    for (uint32 w : {target, src}) {
      sWin* win = w ? Find(w) : nullptr;
      if (!win || !win->alive) continue;
      expected.push_back({w, type, rx, ry, src, this->target});
      if (win->reaction == kDialogOnEnter && type == kMsgDragEnter) {
        Cancel();
        return false;
      }
      // The dialog takes the capture; the drop goes on.
      if (win->reaction == kDialogOnDrop && type == kMsgDragDrop) dragCapture = false;
    }
    return true;
  }
  void Cancel() {
    if (state == kStarted) {
      state = kIdle;  // a nested end does nothing more
      Notify(kMsgDragCancel, target);
    }
    state = kIdle;
    dragCapture = false;
  }
  void Arm(uint32 w, sint32 x, sint32 y) {
    state = kArmed;
    src = w;
    gx = x;
    gy = y;
    rx = ry = 0;
    target = 0;
    steps = 0;
  }
  void ModelPress(bool left, sint32 x, sint32 y) {
    (left ? lDown : rDown) = true;
    if (dragCapture) {
      focus = kDragWin;
      if (state == kStarted) Cancel();
      return;
    }
    const uint32 w = InputAt(x, y, false);
    focus = w;
    sWin* win = Find(w);
    if (left && win && win->attached) Arm(w, x, y);
  }
  void ModelRelease(bool left, sint32 x, sint32 y) {
    (left ? lDown : rDown) = false;
    if (dragCapture) {
      if (left && state == kStarted) {
        Notify(kMsgDragDrop, target);
        state = kIdle;
      }
      return;
    }
    if (!left || state != kArmed) return;
    sWin* win = Find(InputAt(x, y, false));
    if (win && win->attached) state = kIdle;
  }
  void ModelMove(sint32 x, sint32 y) {
    if (dragCapture) {
      if (state == kStarted)
        Step(x, y);
      else
        dragCapture = false;
      return;
    }
    if (state != kArmed) return;
    sWin* win = Find(InputAt(x, y, true));
    if (!win || !win->attached) return;
    if (win->id != src || !lDown) {
      state = kIdle;
      return;
    }
    if (std::abs(x - gx) <= 3 && std::abs(y - gy) <= 3) return;
    state = kStarted;
    dragCapture = true;
    Notify(kMsgDragStart, 0);
    focus = kDragWin;
  }
  void Step(sint32 x, sint32 y) {
    ++steps;
    rx = x;
    ry = y;
    const uint32 previous = target;
    sWin* source = Find(src);
    const uint32 now = source && source->alive ? TargetAt(x, y) : 0;
    target = now;
    if (previous && previous != now && !Notify(kMsgDragLeave, previous)) return;
    if (now && now != previous && !Notify(kMsgDragEnter, now)) return;
    Notify(kMsgDragOver, now);
  }
  void ModelKey(uint32 key) {
    if (focus == kDragWin) {
      if (key == VK_ESCAPE && state == kStarted) Cancel();
      return;
    }
    sWin* win = Find(focus);
    if (win && win->alive && win->attached && state != kIdle) Cancel();
  }
  void ModelFrame() {
    if (state == kStarted) return;
    dragCapture = false;
    if (focus == kDragWin) focus = 0;
  }

  // -- The input and the changes, done to the real windows and the model.
  void Mouse(UINT message, sint32 x, sint32 y) {
    WPARAM keys = 0;
    const bool down = message == WM_LBUTTONDOWN || message == WM_RBUTTONDOWN;
    const bool l = message == WM_LBUTTONDOWN ? true : message == WM_LBUTTONUP ? false : lDown;
    const bool r = message == WM_RBUTTONDOWN ? true : message == WM_RBUTTONUP ? false : rDown;
    if (l) keys |= MK_LBUTTON;
    if (r) keys |= MK_RBUTTON;
    if (message == WM_MOUSEMOVE) ModelMove(x, y);
    if (down) ModelPress(message == WM_LBUTTONDOWN, x, y);
    if (message == WM_LBUTTONUP || message == WM_RBUTTONUP) ModelRelease(message == WM_LBUTTONUP, x, y);
    lastX = x;
    lastY = y;
    Push(message, keys, MAKELPARAM(x, y));
    Pump();
  }
  // A capture given up posts a move at the last point.
  void CaptureGivenUp() { ModelMove(lastX, lastY); }
  void Destroy(uint32 id) {
    sWin* w = Find(id);
    const sWin copy = *w;
    w->alive = false;
    cIJQWin* parent = copy.parent ? Find(copy.parent)->win.get() : main;
    EXPECT_TRUE(parent->DestroyChild(copy.win));
    mgr->ProcessDeleteLater();
    w->win = nullptr;
    if (focus == id) focus = copy.parent;
    // A new window takes its place.
    Add(nextId++, copy.area, copy.parent, copy.attached, copy.hidden, copy.disabled);
  }
  // A point somewhere: in a window, near the grab point, over the main window or outside it.
  std::pair<sint32, sint32> Point(std::mt19937& rng) {
    auto in = [&](sint32 lo, sint32 hi) { return std::uniform_int_distribution<sint32>(lo, hi - 1)(rng); };
    const sint32 pick = in(0, 10);
    if (pick < 4 && state == kArmed) return {gx + in(-6, 7), gy + in(-6, 7)};
    if (pick < 7) {
      // Sources are pressed on more often than the rest.
      std::vector<sWin*> alive;
      for (sWin& w : world)
        if (w.alive && (pick > 2 || state != kIdle || w.attached)) alive.push_back(&w);
      const sWin* w = alive[size_t(in(0, sint32(alive.size())))];
      return {in(w->area.left, w->area.right), in(w->area.top, w->area.bottom)};
    }
    if (pick < 9) return {in(0, 200), in(0, 120)};
    return {in(0, 2) ? in(-20, 0) : in(200, 230), in(-20, 140)};
  }
  std::string Describe(const std::vector<sNote>& notes) {
    std::ostringstream os;
    for (const sNote& n : notes) PrintTo(n, &os);
    return os.str();
  }

  std::vector<sWin> world;
  std::map<uint32, bool> freed;
  std::vector<sNote> actual, expected;
  uint32 nextId = 20;
  eState state = kIdle;
  uint32 src = 0, target = 0, focus = 0;
  sint32 gx = 0, gy = 0, rx = 0, ry = 0, steps = 0, lastX = 0, lastY = 0;
  bool lDown = false, rDown = false, dragCapture = false;
};

}  // namespace

TEST_F(DragDropModel, RandomInputAndTreeChangesFollowTheRules) {
  cIJQWin* dragWindow = dd->GetDragWindow();
  for (uint32 seed = 1; seed <= 24; ++seed) {
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    std::mt19937 rng(seed);
    auto chance = [&](sint32 percent) { return std::uniform_int_distribution<sint32>(0, 99)(rng) < percent; };
    MakeWorld();
    state = kIdle;
    src = target = focus = 0;
    lDown = rDown = dragCapture = false;
    std::string history;
    for (int step = 0; step < 90; ++step) {
      const eState before = state;
      const auto [x, y] = Point(rng);
      std::ostringstream what;
      const sint32 action = std::uniform_int_distribution<sint32>(0, 99)(rng);
      if (action < 16 && !lDown) {
        what << "pressL " << x << "," << y;
        Mouse(WM_LBUTTONDOWN, x, y);
      } else if (action < 55) {
        what << "move " << x << "," << y;
        Mouse(WM_MOUSEMOVE, x, y);
      } else if (action < 68 && lDown) {
        what << "releaseL " << x << "," << y;
        Mouse(WM_LBUTTONUP, x, y);
      } else if (action < 71) {
        what << (rDown ? "releaseR " : "pressR ") << x << "," << y;
        Mouse(rDown ? WM_RBUTTONUP : WM_RBUTTONDOWN, x, y);
      } else if (action < 76) {
        const uint32 key = chance(60) ? VK_ESCAPE : 'A';
        what << "key " << key;
        ModelKey(key);
        Push(WM_KEYDOWN, key, 1);
        Push(WM_KEYUP, key, 0xC0000001);
        Pump();
      } else if (action < 80) {
        what << "frame";
        ModelFrame();
        Frame();
        Pump();
      } else if (action < 83) {
        // Another window takes the capture and gives it up.
        cLogWin* other = Find(2) && Alive(2) ? Find(2)->win.get() : world.back().win.get();
        what << "capture to " << other->GetID();
        if (state == kStarted) Cancel();
        dragCapture = false;
        mgr->SetCapture(other);
        mgr->ReleaseCapture(other);
        CaptureGivenUp();
        Pump();
      } else if (action < 86) {
        what << "dialog";
        if (state == kStarted) Cancel();
        RunDialog();
        Pump();
      } else if (action < 90) {
        // The current target, or any window but the parent, goes.
        std::vector<uint32> ids;
        for (sWin& w : world)
          if (w.alive && w.id != 7 && !w.attached) ids.push_back(w.id);
        const uint32 id = state == kStarted && Alive(target) && target != 7 && chance(70)
                              ? target
                              : ids[size_t(std::uniform_int_distribution<size_t>(0, ids.size() - 1)(rng))];
        what << "destroy " << id;
        Destroy(id);
      } else if (action < 93 && state != kIdle && Alive(src)) {
        what << "destroy the source " << src;
        Destroy(src);
      } else if (action < 97) {
        // A window answers its next enter or drop with a dialog.
        std::vector<sWin*> plain;
        for (sWin& w : world)
          if (w.alive && !w.attached) plain.push_back(&w);
        sWin* w = plain[size_t(std::uniform_int_distribution<size_t>(0, plain.size() - 1)(rng))];
        w->reaction = chance(50) ? kDialogOnEnter : kDialogOnDrop;
        what << "reaction of " << w->id;
      } else {
        what << "move " << x << "," << y;
        Mouse(WM_MOUSEMOVE, x, y);
      }
      // An ended drag's window goes at the next frame.
      if (before == kStarted && state != kStarted) {
        ModelFrame();
        Frame();
        Pump();
        what << " +frame";
      }
      history += what.str() + "; ";
      SCOPED_TRACE(history);
      EXPECT_EQ(Describe(actual), Describe(expected));
      actual.clear();
      expected.clear();
      EXPECT_EQ(dd->IsDragging(), state != kIdle);
      if (state != kIdle) {
        EXPECT_EQ(dd->GetDragRecord()->pending != 0, state == kArmed);
        EXPECT_EQ(dd->GetDragRecord()->source->GetID(), src);
      }
      EXPECT_EQ(mgr->GetCapture(), dragCapture ? dragWindow : nullptr);
      EXPECT_EQ(mgr->GetFocus() == dragWindow, focus == kDragWin);
      if (state == kIdle) {
        for (sWin& w : world) {
          if (w.alive && w.attached) {
            EXPECT_FALSE(w.win->GetFlag(winflag_pbuff)) << w.id;
          }
        }
      }
      // The picture of a living source is made at the first step: the drag
      // window takes its size and keeps the grabbed spot under the pointer.
      if (state == kStarted && steps > 0 && Alive(src)) {
        const cJQRect& area = Find(src)->area;
        EXPECT_EQ(dragWindow->GetWidth(), area.Width());
        EXPECT_EQ(dragWindow->GetHeight(), area.Height());
        EXPECT_EQ(dragWindow->GetLeft(), rx - (gx - area.left));
        EXPECT_EQ(dragWindow->GetTop(), ry - (gy - area.top));
      }
      if (HasFailure()) break;
    }
    if (HasFailure()) break;
    // Every window goes; none is held by the drag or the manager afterwards.
    Cancel();
    dd->CancelDrag();
    if (lDown) Mouse(WM_LBUTTONUP, 0, 0);
    if (rDown) Mouse(WM_RBUTTONUP, 0, 0);
    Frame();
    Pump();
    EXPECT_EQ(Describe(actual), Describe(expected));
    actual.clear();
    expected.clear();
    for (sWin& w : world) w.win = nullptr;
    main->DestroyChildren();
    mgr->ProcessDeleteLater();
    ASSERT_TRUE(dd->Destroy());
    for (const auto& [id, gone] : freed) EXPECT_TRUE(gone) << "window " << id;
    freed.clear();
    ASSERT_TRUE(dd->Create());
  }
}

TEST(DragDropService, TheClassDirectoryMakesTheServiceAndTheTreeView) {
  cJQFrameWork framework;
  JQSetFrameWork(&framework);
  cJQRefPtr<cIJQSystemService> service;
  ASSERT_TRUE(JQGetWinClassDirector()->CreateObject(kJQWinDragDropMgrClassID, kIIDJQSystemService,
                                                    service.AsOutVoid()));
  EXPECT_EQ(service->GetServiceId(), kServiceIdJQWinDragDropMgr);
  EXPECT_EQ(service->GetPriority(), 1249999);
  EXPECT_EQ(service->GetTickPriority(), 1249999);
  // Every face answers the four ids and nothing else.
  for (uint32 iid : {kIIDJQWin, kIIDJQSystemService, kIIDJQWinDragDropMgr, kIIDJQWinMsgHook}) {
    cJQRefPtr<cIJQUnknown> face;
    EXPECT_TRUE(service->QueryInterface(iid, face.AsOutVoid())) << std::hex << iid;
  }
  cJQRefPtr<cIJQUnknown> none;
  EXPECT_FALSE(service->QueryInterface(kIIDJQUnknown, none.AsOutVoid()));
  // Started without a window manager it still creates; stopped, it refuses.
  EXPECT_TRUE(service->Start());
  EXPECT_TRUE(service->Stop());
  EXPECT_FALSE(service->Stop());
  cJQRefPtr<cIJQWin> tree;
  ASSERT_TRUE(JQGetWinClassDirector()->CreateObject(kJQWinTreeViewClassID, kIIDJQWin, tree.AsOutVoid()));
  cJQRefPtr<cIJQWinTreeView> face;
  EXPECT_TRUE(tree->QueryInterface(kIIDJQWinTreeView, face.AsOutVoid()));
  face = nullptr;
  tree = nullptr;
  service = nullptr;
  JQSetFrameWork(nullptr);
  JQResetModuleCOMDirector();
}
