// The drag-and-drop manager driven by synthetic input over windows of the UI
// fixture's main window: arming and the 3-pixel threshold, the order of the
// drag notifications to targets and source, Escape, drops by the carrying
// button, attaching, the source's private-buffer flag and drags whose source
// has no size.
#include <gtest/gtest.h>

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
