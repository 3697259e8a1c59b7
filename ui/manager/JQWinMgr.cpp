#include "ui/manager/JQWinMgr.h"

#include <algorithm>
#include <utility>

#include "framework/core/JQCOM.h"
#include "framework/util/JQCursor.h"

namespace {

// True when a window that nobody holds yet (count 0) would be freed by a
// reference taken and dropped again.
bool IsUnowned(cIJQWin* window) {
  auto* base = dynamic_cast<cJQWin*>(window);
  return base && base->GetRefCount() == 0;
}

// Keeps a window alive for a scope unless nobody holds it yet.
class cHoldWin {
 public:
  explicit cHoldWin(cIJQWin* window) : mp(window && !IsUnowned(window) ? window : nullptr) {
    if (mp) mp->AddRef();
  }
  ~cHoldWin() {
    if (mp) mp->Release();
  }
  cHoldWin(const cHoldWin&) = delete;
  cHoldWin& operator=(const cHoldWin&) = delete;

 private:
  cIJQWin* mp;
};

cIJQWin* AsWindow(JQValueWord word) { return reinterpret_cast<cIJQWin*>(word); }

// The message words of a toolkit message that name windows (bit 0 p1, bit 1
// p2, bit 2 p3), and whether the message is void when such a window is gone.
uint32 WindowWords(uint32 type, bool* dropWhenGone) {
  *dropWhenGone = false;
  switch (type) {
    case kWinMsgChildDelete:
    case kWinMsgDlgEnd:
      *dropWhenGone = true;
      return 0x1;
    case kWinMsgChildRemove:
    case kWinMsgKillFocus:
    case kWinMsgSetFocus:
    case kWinMsgMouseEnter:
    case kWinMsgMouseExit:
    case kWinMsgKeyPreview:
    case kWinMsgKeyBubble:
      return 0x1;
    case kWinMsgCaptureChanged:
      return 0x3;
    case kWinMsgCharacter:
    case kWinMsgKeyDown:
    case kWinMsgKeyUp:
      return 0x4;
    default:
      return 0;
  }
}

JQValueWord& Word(cJQWinMessage& m, int index) { return index == 0 ? m.p1 : index == 1 ? m.p2 : m.p3; }

// The point of a routed mouse message: whole words for the wheel, the low
// halves otherwise.
void PointOf(const cJQWinMessage& m, sint32* x, sint32* y) {
  if (m.type == kWinMsgMouseWheel) {
    *x = sint32(uint32(m.p1));
    *y = sint32(uint32(m.p2));
  } else {
    *x = JQWinMsgX(m);
    *y = JQWinMsgY(m);
  }
}

void SetPoint(cJQWinMessage& m, sint32 x, sint32 y) {
  m.p1 = JQValueWord(uint32(x));
  m.p2 = JQValueWord(uint32(y));
}

// Marks the routing of one input event on the calling thread.
class cRouting {
 public:
  explicit cRouting(sint32& depth) : mDepth(depth) { ++mDepth; }
  ~cRouting() { --mDepth; }
  cRouting(const cRouting&) = delete;
  cRouting& operator=(const cRouting&) = delete;

 private:
  sint32& mDepth;
};

}  // namespace

// ---- Counted slots ------------------------------------------------------------------------

void cJQWinMgr::sWinRef::Set(cIJQWin* window, bool own) {
  if (window == p) {
    if (window && own && !held) {
      window->AddRef();
      held = true;
    }
    return;
  }
  cIJQWin* old = p;
  const bool oldHeld = held;
  p = window;
  held = window && (own || !IsUnowned(window));
  if (held) window->AddRef();
  if (old && oldHeld) old->Release();
}

// ---- Service ------------------------------------------------------------------------------

cJQWinMgr::cJQWinMgr() : cJQSystemService(kWinMgrService, kJQWinMgrPriority) { mTimerNext = mTimers.end(); }

cJQWinMgr::~cJQWinMgr() {
  for (cIJQWinMsgHook* filter : mFilters) filter->Release();
  mFilters.clear();
  if (mpCursors) {
    mpCursors->Shutdown();
    std::exchange(mpCursors, nullptr)->Release();
  }
}

bool cJQWinMgr::QueryInterface(uint32 iid, void** out) {
  if (!out) return false;
  if (iid == kIIDJQWinMgr) {
    *out = static_cast<cIJQWinMgr*>(this);
    AddRef();
    return true;
  }
  return cJQSystemService::QueryInterface(iid, out);
}

bool cJQWinMgr::Start() {
  if (mbStarted) return true;
  mbStarted = true;
  mpFramework = JQFrameWorkInstance();
  if (!mMain.p) {
    // The manager's own root window; the manager holds its only reference.
    auto* main = new cJQWin(this, &mKeyboard);
    mMain.Set(main, true);
    main->Create();
  }
  if (mpFramework) mpFramework->JoinTickList(this);
  if (!mpCursors) {
    cIJQCursorManager* cursors = nullptr;
    if (cIJQCOM* com = JQCOMInstance())
      if (!com->CreateObject(kClassJQCursorManager, kIIDJQCursorManager, reinterpret_cast<void**>(&cursors)))
        cursors = nullptr;
    if (!cursors) {
      cursors = new cJQCursorManager();
      cursors->AddRef();
    }
    mpCursors = cursors;
    mpCursors->Init();
  }
  mStopwatch.Restart();
  return true;
}

bool cJQWinMgr::Stop() {
  if (!mbStarted) return true;
  mbStarted = false;
  mCapture.Set(nullptr);
  mModal.Set(nullptr);
  mHover.Set(nullptr);
  // The references go only after every slot is cleared: a window freed here
  // may call back into the manager.
  cIJQWin* main = mMain.p;
  const bool mainHeld = mMain.held;
  mMain.p = nullptr;
  mMain.held = false;
  if (main) main->Destroy();
  cIJQCursorManager* cursors = std::exchange(mpCursors, nullptr);
  if (cursors) cursors->Shutdown();
  cIJQWin* focus = mFocus.p;
  const bool focusHeld = mFocus.held;
  mFocus.p = nullptr;
  mFocus.held = false;
  if (mpFramework) mpFramework->LeaveTickList(this);
  if (focus && focusHeld) focus->Release();
  if (cursors) cursors->Release();
  if (main && mainHeld) main->Release();
  return true;
}

bool cJQWinMgr::Tick(uint32) {
  DispatchPostedMessages();
  SendTimerMessages();
  return true;
}

// ---- Main window and drawing --------------------------------------------------------------

bool cJQWinMgr::SetMainWindow(cIJQWin* window) {
  if (window == mMain.p) return true;
  mMain.Set(window, true);
  return true;
}

bool cJQWinMgr::QueryMainWindow(uint32 iid, void** out) {
  return mMain.p && out ? mMain.p->QueryInterface(iid, out) : false;
}

void cJQWinMgr::DrawWindows() {
  if (mbDrawingEnabled && mMain.p) mMain.p->Redraw();
}

void cJQWinMgr::FitMainWindow(sint32 width, sint32 height) {
  if (mMain.p) mMain.p->SetArea(0, 0, width, height);
}

// ---- Synthetic input (no operating-system side here) --------------------------------------

bool cJQWinMgr::PostEvent(uint32, JQValueWord, JQValueWord) { return false; }

bool cJQWinMgr::PostMouseEvent(uint32 type, sint32 x, sint32 y, uint32 modifiers) {
  return PostEvent(type, modifiers, JQValueWord((uint32(y) << 16) | (uint32(x) & 0xFFFF)));
}

bool cJQWinMgr::PostKeyEvent(uint32 type, JQValueWord key, JQValueWord value) { return PostEvent(type, key, value); }

void cJQWinMgr::SetMousePos(sint32 x, sint32 y) {
  mnMouseX = x;
  mnMouseY = y;
}

void cJQWinMgr::GetMousePos(sint32* x, sint32* y) {
  if (x) *x = mnMouseX;
  if (y) *y = mnMouseY;
}

void cJQWinMgr::GetMousePosIn(cIJQWin* window, sint32* x, sint32* y) {
  sint32 px = mnMouseX, py = mnMouseY;
  if (window) window->ScreenToWindow(&px, &py);
  if (x) *x = px;
  if (y) *y = py;
}

// ---- Registry -----------------------------------------------------------------------------

bool cJQWinMgr::RegisterWindow(cIJQWin* window) {
  if (!window) return false;
  {
    std::lock_guard lock(mRegistryLock);
    if (mRegistry.count(window)) return false;
  }
  if (window->GetSerial() == 0) window->SetSerial(mnNextSerial++);
  std::lock_guard lock(mRegistryLock);
  mRegistry.emplace(window, mnNextStamp++);
  return true;
}

bool cJQWinMgr::UnregisterWindow(cIJQWin* window) {
  {
    std::lock_guard lock(mRegistryLock);
    if (!window || mRegistry.erase(window) == 0) return false;
  }
  // Lists that keep the window without a reference let it go with its registration.
  mLater.erase(std::remove_if(mLater.begin(), mLater.end(), [&](const auto& e) { return e.first == window; }),
               mLater.end());
  RemoveTimerWindow(window);
  mModalResults.erase(window);
  return true;
}

bool cJQWinMgr::IsRegistered(cIJQWin* window) { return StampOf(window) != 0; }

uint64 cJQWinMgr::StampOf(cIJQWin* window) {
  if (!window) return 0;
  std::lock_guard lock(mRegistryLock);
  auto it = mRegistry.find(window);
  return it == mRegistry.end() ? 0 : it->second;
}

size_t cJQWinMgr::GetRegisteredCount() {
  std::lock_guard lock(mRegistryLock);
  return mRegistry.size();
}

std::vector<std::pair<cIJQWin*, uint64>> cJQWinMgr::SnapshotRegistry() {
  std::lock_guard lock(mRegistryLock);
  return {mRegistry.begin(), mRegistry.end()};
}

void cJQWinMgr::ForgetWindow(cIJQWin* window) {
  if (!window) return;
  cIJQWin* capture = mCapture.p;
  if (capture && IsRegistered(capture) && (capture == window || capture->HasAncestor(window))) ReleaseCapture(capture);
  cIJQWin* focus = mFocus.p;
  if (focus) {
    if (!IsRegistered(focus)) {
      SetFocus(mMain.p);
    } else if (focus == window || focus->HasAncestor(window)) {
      cIJQWin* owner = window->GetOwner();
      SetFocus(owner && owner != window ? owner : mMain.p);
      // An owner that takes no focus leaves it inside the window that goes
      // (keys would go on into it, and the focus reference would keep it
      // alive): the main window takes it, else nobody does.
      auto inside = [&] { return mFocus.p && (mFocus.p == window || mFocus.p->HasAncestor(window)); };
      if (inside() && mMain.p != window) SetFocus(mMain.p);
      if (inside()) SetFocus(nullptr);
    }
  }
  cIJQWin* hover = mHover.p;
  if (hover && (!IsRegistered(hover) || hover == window || hover->HasAncestor(window))) mHover.Set(nullptr);
}

// ---- Sending and posting ------------------------------------------------------------------

bool cJQWinMgr::SendMessage(cIJQWin* window, uint32 type, JQValueWord p1, JQValueWord p2, JQValueWord p3) {
  cJQWinMessage message(type, p1, p2, p3);
  return SendMessageRecord(window, &message);
}

bool cJQWinMgr::SendMessageRecord(cIJQWin* window, cJQWinMessage* message) {
  if (!message || !IsRegistered(window)) return false;
  // Held for the call: its handler may let go of the window.
  cHoldWin hold(window);
  return window->ProcessMessage(message);
}

bool cJQWinMgr::PostMessage(cIJQWin* window, uint32 type, JQValueWord p1, JQValueWord p2, JQValueWord p3) {
  const cJQWinMessage message(type, p1, p2, p3);
  return PostMessageRecord(window, &message);
}

bool cJQWinMgr::PostMessageRecord(cIJQWin* window, const cJQWinMessage* message) {
  if (!message) return false;
  sPosted record;
  record.target = window;
  record.message = *message;
  {
    std::lock_guard lock(mRegistryLock);
    auto stampOf = [&](cIJQWin* w) -> uint64 {
      auto it = mRegistry.find(w);
      return it == mRegistry.end() ? 0 : it->second;
    };
    if (window) record.stamp = stampOf(window);
    bool drop = false;
    const uint32 words = WindowWords(message->type, &drop);
    for (int i = 0; i < 3; ++i)
      if ((words & (1u << i)) && Word(record.message, i)) record.wordStamps[i] = stampOf(AsWindow(Word(record.message, i)));
  }
  record.input = RoutingDepth() > 0;
  cJQLockHolder holder(mQueueLock);
  record.serial = mnPostSerial++;
  mPosted.push_back(record);
  return true;
}

sint32& cJQWinMgr::RoutingDepth() {
  thread_local sint32 depth = 0;
  return depth;
}

uint64 cJQWinMgr::NextPostSerial() {
  cJQLockHolder holder(mQueueLock);
  return mnPostSerial;
}

bool cJQWinMgr::IsInputBehindModal(const sPosted& record) {
  cIJQWin* modal = mModal.p;
  cIJQWin* target = record.target;
  if (!record.input || !modal || !target || record.serial >= mnModalPostMark) return false;
  // Commands and input messages; other records (deletions, timer ticks,
  // notices of the windows' own) are delivered whatever posted them.
  const uint32 type = record.message.type;
  if (type < kWinMsgCommand || type > kWinMsgMouseWheel) return false;
  return target != modal && !target->HasAncestor(modal);
}

size_t cJQWinMgr::GetPostedCount() {
  cJQLockHolder holder(mQueueLock);
  return mPosted.size() - mnPostedHead;
}

void cJQWinMgr::DispatchPostedMessages() {
  if (mnRound <= 0) {
    cJQLockHolder holder(mQueueLock);
    mnRound = sint32(mPosted.size() - mnPostedHead);
    if (mnRound == 0) return;
  }
  while (mnRound > 0) {
    --mnRound;
    sPosted record;
    {
      cJQLockHolder holder(mQueueLock);
      if (mnPostedHead >= mPosted.size()) {
        mnRound = 0;
        break;
      }
      record = mPosted[mnPostedHead++];
      if (mnPostedHead == mPosted.size()) {
        mPosted.clear();
        mnPostedHead = 0;
      } else if (mnPostedHead >= 64 && mnPostedHead * 2 >= mPosted.size()) {
        mPosted.erase(mPosted.begin(), mPosted.begin() + sint64(mnPostedHead));
        mnPostedHead = 0;
      }
    }
    Deliver(record);
  }
  --mnRound;
}

void cJQWinMgr::Deliver(sPosted& record) {
  // Words naming windows must still name the registration they named when posted.
  bool dropWhenGone = false;
  const uint32 words = WindowWords(record.message.type, &dropWhenGone);
  for (int i = 0; i < 3; ++i) {
    if (!(words & (1u << i))) continue;
    JQValueWord& word = Word(record.message, i);
    if (!word || IsSameRegistration(AsWindow(word), record.wordStamps[i])) continue;
    if (dropWhenGone) return;
    word = 0;
  }
  if (record.target) {
    if (!IsSameRegistration(record.target, record.stamp)) return;
    if (IsInputBehindModal(record)) return;
    cJQWinMessage message = record.message;
    cHoldWin hold(record.target);
    record.target->ProcessMessage(&message);
    return;
  }
  // A broadcast: every window registered now, deletions deferred to its end.
  BeginDeleteLock();
  for (const auto& [window, stamp] : SnapshotRegistry()) {
    if (!IsSameRegistration(window, stamp)) continue;
    cJQWinMessage message = record.message;
    // Held for the call, as a record of its own is: a window that takes
    // itself out of the tree from its handler lives until it returns.
    cHoldWin hold(window);
    window->ProcessMessage(&message);
  }
  EndDeleteLock();
}

// ---- Routing ------------------------------------------------------------------------------

bool cJQWinMgr::RouteMouseEvent(cJQWinMessage* message) {
  if (!message) return false;
  const cRouting routing(RoutingDepth());
  if (message->type == kWinMsgMouseExit) {
    if (!mCapture.p) SetHoverWindow(nullptr);
    return true;
  }
  sint32 x = 0, y = 0;
  PointOf(*message, &x, &y);
  mnMouseX = x;
  mnMouseY = y;
  mnMouseModifiers = JQWinMsgModifiers(*message);
  if (cIJQWin* capture = mCapture.p) {
    cHoldWin hold(capture);
    const uint32 type = message->type;
    if (type != kWinMsgMouseMove && !capture->IsEnabled()) {
      SetHoverWindow(mMain.p ? mMain.p->ChildFromPoint(x, y) : nullptr);
      return false;
    }
    // As in the tree's own routing, a capture window that a focus or hover
    // handler closed or took out of the tree takes neither the hover nor the
    // message.
    const cJQWinStanding standing(capture, mMain.p);
    auto gone = [&] { return !IsRegistered(capture) || standing.Gone(); };
    if (type == kWinMsgMouseDownL || type == kWinMsgMouseDownR) {
      capture->BringToFront();
      SetFocus(capture);
      if (gone()) return false;
    }
    sint32 lx = x, ly = y;
    capture->ScreenToWindow(&lx, &ly);
    SetPoint(*message, lx, ly);
    SetHoverWindow(capture);
    if (gone()) return false;
    return capture->ProcessMessage(message);
  }
  if (cIJQWin* modal = mModal.p) {
    const bool move = message->type == kWinMsgMouseMove;
    if (modal->HitTestScreen(x, y) && modal->IsVisible() && (move || modal->IsEnabled())) {
      cHoldWin hold(modal);
      return modal->RouteMouseMessage(message);
    }
    if (kHoverOutsideModal) SetHoverWindow(mMain.p ? mMain.p->ChildFromPoint(x, y) : nullptr);
    return false;
  }
  if (!mMain.p) return false;
  cHoldWin hold(mMain.p);
  return mMain.p->RouteMouseMessage(message);
}

bool cJQWinMgr::RouteKeyEvent(cJQWinMessage* message) {
  if (!message) return false;
  const cRouting routing(RoutingDepth());
  if (message->type == kWinMsgKeyDown) mKeyboard.KeyDown(uint32(message->p1));
  if (message->type == kWinMsgKeyUp) mKeyboard.KeyUp(uint32(message->p1));
  cIJQWin* target = nullptr;
  if (mFocus.p && mFocus.p->IsEnabled())
    target = mFocus.p;
  else if (mMain.p && mMain.p->IsEnabled())
    target = mMain.p;
  // While a modal window runs its loop the keys stay with it, as the mouse
  // does: a focus that fell out of it (its field disabled under a panel that
  // takes no focus, a focus cleared, a dialog that takes none) would hand
  // them to the windows behind it, whose shortcuts would act meanwhile. A
  // modal window that is hidden (closing) or disabled takes them no more than
  // it takes the mouse.
  if (cIJQWin* modal = mModal.p; modal && target && target != modal && !target->HasAncestor(modal))
    target = modal->IsVisible() && modal->IsEnabled() ? modal : nullptr;
  if (!target) return false;
  cHoldWin hold(target);
  // A handler on the road may close the target or take it out of the tree
  // (a field whose preview closes its panel): the rest of the road passes it
  // by, for a destroyed window must take no more keys.
  const cJQWinStanding standing(target, mMain.p);
  auto gone = [&] { return !IsRegistered(target) || standing.Gone(); };
  // Preview: the filters, then the target and its ancestors, until one takes it.
  // Each window is held while it handles the message and its parent is read
  // after: a dialog that closes itself on a key it lets go on ends the walk.
  // As the bubbling, the walk ends after the modal window: the windows
  // behind a dialog (the screen that opened it, an outer dialog behind a
  // message box) would act on their shortcuts and take the dialog's keys.
  {
    cJQWinMessage preview(kWinMsgKeyPreview, JQValueWord(target), message->type, JQValueWord(message));
    if (RunMessageFilters(&preview)) return true;
    for (cIJQWin* w = target; w;) {
      cHoldWin holdStep(w);
      cJQWinMessage copy = preview;
      if (w->ProcessMessage(&copy)) return true;
      if (w == mModal.p) break;
      w = w->GetParent();
    }
  }
  if (!gone() && target->ProcessMessage(message)) return true;
  // Bubbling: the target and its ancestors up to the modal window (or the root).
  cJQWinMessage bubble(kWinMsgKeyBubble, JQValueWord(target), message->type, JQValueWord(message));
  for (cIJQWin* w = gone() ? nullptr : target; w;) {
    cHoldWin holdStep(w);
    cJQWinMessage copy = bubble;
    if (w->ProcessMessage(&copy)) return true;
    if (w == mModal.p) break;
    w = w->GetParent();
  }
  return RunMessageFilters(&bubble);
}

// ---- Hover, capture, focus ----------------------------------------------------------------

cIJQWin* cJQWinMgr::WindowFromPoint(sint32 x, sint32 y) { return mMain.p ? mMain.p->ChildFromPoint(x, y) : nullptr; }

bool cJQWinMgr::SetHoverWindow(cIJQWin* window) {
  if (window == mHover.p) return false;
  cIJQWin* old = IsRegistered(mHover.p) ? mHover.p : nullptr;
  cIJQWin* next = IsRegistered(window) ? window : nullptr;
  cHoldWin holdOld(old), holdNext(next);
  // The hover changes before each window hears of it: a window that hides
  // itself when the pointer leaves it would otherwise be told twice, and one
  // that hides itself when the pointer comes would stay the hover window.
  const cJQWinStanding standing(next, mMain.p);
  mHover.Set(nullptr);
  if (old) SendMessage(old, kWinMsgMouseExit, JQValueWord(next), 0, 0);
  // A handler of the exit chose the hover window itself; that call told it.
  if (mHover.p) return true;
  // Or it closed the next window, took it out of the tree or hid it (a
  // pop-up that closes when the pointer leaves it, taking its sub-panel
  // along): nothing is entered.
  if (next && (!IsRegistered(next) || standing.Gone() || standing.Hidden())) return true;
  mHover.Set(next);
  if (next) SendMessage(next, kWinMsgMouseEnter, JQValueWord(old), 0, 0);
  return true;
}

bool cJQWinMgr::SetCapture(cIJQWin* window) {
  cIJQWin* old = mCapture.p;
  if (window == old) return true;
  if (old && !kCaptureTakeover) return false;
  cHoldWin holdOld(old), holdNew(window);
  mCapture.Set(window);
  if (old) SendMessage(old, kWinMsgCaptureChanged, JQValueWord(old), JQValueWord(window), 0);
  if (window) SendMessage(window, kWinMsgCaptureChanged, JQValueWord(old), JQValueWord(window), 0);
  return true;
}

bool cJQWinMgr::ReleaseCapture(cIJQWin* window) {
  if (!window || window != mCapture.p) return false;
  mCapture.Set(nullptr);
  // Hover and cursor catch up with a fresh move at the last position.
  PostMouseEvent(kWinMsgMouseMove, mnMouseX, mnMouseY, mnMouseModifiers);
  return true;
}

cIJQWin* cJQWinMgr::SetFocus(cIJQWin* window) {
  if (window == mFocus.p) return mFocus.p;
  // A destroyed window takes no keys: the focus reference would also keep it alive.
  if (window && (!IsRegistered(window) || !window->GetFlag(winflag_acceptfocus) || !window->GetFlag(winflag_created)))
    return mFocus.p;
  cIJQWin* old = mFocus.p;
  cHoldWin holdOld(old), holdNew(window);
  const cJQWinStanding standing(window, mMain.p);
  if (old) SendMessage(old, kWinMsgKillFocus, JQValueWord(window), 0, 0);
  // The kill-focus handler may close the window that was to take the focus
  // or take it out of the tree: it takes no keys. The old window, told that
  // it lost the focus, keeps none: nobody has it.
  if (window && (!IsRegistered(window) || standing.Gone())) {
    if (old && mFocus.p == old) mFocus.Set(nullptr);
    return mFocus.p;
  }
  // Or it moved the focus itself (a pop-up that closes when it loses the
  // focus hands it to its owner): the window that was told it has it is
  // told it loses it again, to this window.
  if (mFocus.p != old) {
    thread_local int depth = 0;
    if (depth > 8) return mFocus.p;
    ++depth;
    SetFocus(window);
    --depth;
    return mFocus.p;
  }
  mFocus.Set(window);
  if (window) SendMessage(window, kWinMsgSetFocus, JQValueWord(old), 0, 0);
  return mFocus.p;
}

// ---- Timers -------------------------------------------------------------------------------

void cJQWinMgr::AddTimerWindow(cIJQWin* window) {
  const uint64 stamp = StampOf(window);
  if (!stamp) return;
  mTimers[window] = stamp;
}

void cJQWinMgr::RemoveTimerWindow(cIJQWin* window) {
  auto it = mTimers.find(window);
  if (it == mTimers.end()) return;
  if (it == mTimerNext) ++mTimerNext;
  mTimers.erase(it);
}

void cJQWinMgr::SendTimerMessages() {
  if (mTimers.empty()) return;
  const uint32 elapsed = GetElapsedMs();
  mTimerNext = mTimers.begin();
  while (mTimerNext != mTimers.end()) {
    auto current = mTimerNext++;
    cIJQWin* window = current->first;
    if (!IsSameRegistration(window, current->second)) continue;
    cJQWinMessage message(kWinMsgTimer, elapsed, 0, 0);
    // Held for the call: a window whose time is up may leave the tree.
    cHoldWin hold(window);
    window->ProcessMessage(&message);
  }
}

// ---- Filters ------------------------------------------------------------------------------

void cJQWinMgr::AddMessageFilter(cIJQWinMsgHook* filter) {
  if (!filter || std::find(mFilters.begin(), mFilters.end(), filter) != mFilters.end()) return;
  filter->AddRef();
  mFilters.push_back(filter);
}

void cJQWinMgr::RemoveMessageFilter(cIJQWinMsgHook* filter) {
  auto it = std::find(mFilters.begin(), mFilters.end(), filter);
  if (it == mFilters.end()) return;
  mFilters.erase(it);
  filter->Release();
}

bool cJQWinMgr::RunMessageFilters(cJQWinMessage* message) {
  if (mFilters.empty()) return false;
  // A copy: a filter may add or remove filters.
  std::vector<cIJQWinMsgHook*> filters = mFilters;
  for (cIJQWinMsgHook* f : filters) f->AddRef();
  bool taken = false;
  for (cIJQWinMsgHook* f : filters) {
    if (f->HookMessage(nullptr, message)) {
      taken = true;
      break;
    }
  }
  for (cIJQWinMsgHook* f : filters) f->Release();
  return taken;
}

// ---- Deleting windows ---------------------------------------------------------------------

bool cJQWinMgr::DeleteWindowLater(cIJQWin* window) {
  if (mnDeleteLock < 1) return DeleteWindowNow(window);
  if (!IsPendingDelete(window)) mLater.emplace_back(window, StampOf(window));
  return true;
}

bool cJQWinMgr::DeleteWindowNow(cIJQWin* window) {
  if (!window) return false;
  ForgetWindow(window);
  if (!IsRegistered(window)) return false;
  cIJQWin* parent = window->GetParent();
  if (parent && IsRegistered(parent)) return parent->DestroyChild(window);
  window->AddRef();
  window->Destroy();
  window->Release();
  return true;
}

bool cJQWinMgr::IsPendingDelete(cIJQWin* window) {
  for (cIJQWin* w = window; w; w = w->GetParent())
    for (const auto& entry : mLater)
      if (entry.first == w) return true;
  return false;
}

sint32 cJQWinMgr::EndDeleteLock() {
  if (mnDeleteLock <= 0) return mnDeleteLock = 0;
  if (--mnDeleteLock == 0) ProcessDeleteLater();
  return mnDeleteLock;
}

bool cJQWinMgr::ProcessDeleteLater() {
  if (mnDeleteRunning > 0) return false;
  ++mnDeleteRunning;
  if (mnDeleteLock < 1) {
    std::vector<std::pair<cIJQWin*, uint64>> later = std::move(mLater);
    mLater.clear();
    for (const auto& [window, stamp] : later)
      if (IsSameRegistration(window, stamp)) DeleteWindowNow(window);
  }
  --mnDeleteRunning;
  return true;
}

void cJQWinMgr::InvalidateAll() {
  for (const auto& [window, stamp] : SnapshotRegistry())
    if (IsSameRegistration(window, stamp)) window->SetDirty();
}

// ---- Access -------------------------------------------------------------------------------

cIJQWinMgr* JQGetWinMgr() {
  static sJQServiceCache<cIJQWinMgr> cache;
  return JQCachedService(cache, kWinMgrService, kIIDJQWinMgr);
}
