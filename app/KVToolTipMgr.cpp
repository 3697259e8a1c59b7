/*
 * Drives one help balloon from value messages and two timers. Init creates the window, registers
 * the listener and opens a gate for each timer; a due timer merely posts a message through its
 * gate, and DoMessage does the work on the window. A show request fills the balloon and starts the
 * timers, a later tick makes it visible, and a hide or time-out message takes it down. Shutdown
 * takes all this apart, and Init can then set it up again with new gates.
 */
#include "app/KVToolTipMgr.h"

#include <map>
#include <mutex>

#include "app/screens/KVScreensIf.h"
#include "app/screens/KVToolTipWindow.h"
#include "draw2d/device/JQDrawSurfaceIf.h"
#include "framework/core/JQCOM.h"
#include "ui/controls/JQWinToolTip.h"
#include "ui/manager/JQWinMgr.h"
#include "ui/script/JQWinScriptKeys.h"

namespace {

// Init and Shutdown both walk this table, so what is registered is also removed. DoMessage does
// not handle the last two types and returns false for them.
constexpr uint32 kListenedTypes[] = {kMsgToolTipTick,    kMsgToolTipShow,   kMsgToolTipShow2, kMsgToolTipHide,
                                     kMsgToolTipTimeout, kMsgToolTipOther5, kMsgToolTipOther6};
constexpr sint32 kAreaInset = 16;

// The open timer gates: gate -> the value message its callback posts.
struct sGates {
  std::mutex lock;
  std::map<uintptr_t, uint32> open;
  // Numbers are not reused, so a late callback holding a closed gate's number finds nothing.
  // Counting starts at 1, which leaves 0 to mean no gate.
  uintptr_t next = 1;
};
sGates& Gates() {
  // Allocated once and not freed, so the lock and the table remain usable for a callback that runs
  // while static objects are being destroyed.
  static sGates* gates = new sGates();
  return *gates;
}

uintptr_t OpenGate(uint32 type) {
  sGates& gates = Gates();
  std::lock_guard<std::mutex> hold(gates.lock);
  const uintptr_t gate = gates.next++;
  gates.open[gate] = type;
  return gate;
}

// Returns once no callback is posting through the gate; none posts after.
void CloseGate(uintptr_t gate) {
  sGates& gates = Gates();
  std::lock_guard<std::mutex> hold(gates.lock);
  gates.open.erase(gate);
}

}  // namespace

void cKVToolTipMgr::FireTimer(uintptr_t gate) {
  // The callback thread: only a posted value message, while the gate is open.
  sGates& gates = Gates();
  // The lock is held across Post, which is what makes CloseGate wait for a callback in progress.
  // If it were released earlier, a message could still be posted after the gate had closed. Since
  // the mutex is not recursive, nothing called from Post may open or close a gate on this thread.
  std::lock_guard<std::mutex> hold(gates.lock);
  const auto it = gates.open.find(gate);
  if (it == gates.open.end()) return;
  if (cIJQValueMessageServer* values = JQGetValueMessageServer()) {
    const cJQValueMessage message(it->second);
    values->Post(&message, false);
  }
}

cKVToolTipMgr::cKVToolTipMgr() : cJQSystemService(0, 0) {}

cKVToolTipMgr::~cKVToolTipMgr() {
  // Shutdown returns at once on a manager that is not initialised, so the timers are stopped below
  // in either case.
  Shutdown();
  mTickTimer.Stop();
  mTimeoutTimer.Stop();
}

bool cKVToolTipMgr::QueryInterface(uint32 iid, void** out) {
  if (!out) return false;
  // The cast matters with several base classes: the caller uses the pointer as this interface, so
  // it must be the address of that base.
  if (iid == kIIDKVToolTipMgr) {
    *out = static_cast<cIKVToolTipMgr*>(this);
    AddRef();
    return true;
  }
  return cJQSystemService::QueryInterface(iid, out);
}

uint32 cKVToolTipMgr::GetTickPeriod() const {
  uint32 period = 0;
  mTickTimer.GetInterval(&period);
  return period;
}

bool cKVToolTipMgr::Init() {
  if (mbInitialised) return true;
  cIJQWinMgr* mgr = JQGetWinMgr();
  // Reports success but leaves mbInitialised false, so a later call tries again once there is a
  // window manager.
  if (!mgr) return true;
  if (cIJQValueMessageServer* values = JQGetValueMessageServer())
    for (uint32 type : kListenedTypes) values->AddListener(static_cast<cIJQValueMessageListener*>(this), type);
  cIJQCOM* com = JQCOMInstance();
  // Failure to create the balloon does not fail Init; mTip stays null and show requests are then
  // accepted without effect.
  if (com && com->CreateObject(kCLSIDKVToolTipWindow, kIIDKVToolTipWindow, mTip.AsOutVoid()) && mTip) {
    mTip->SetTextFont(kKVToolTipTextFont);
    mTip->SetTitleFont(kKVToolTipTitleFont);
    mTip->GetWindow()->Hide();
  }
  // The background: a surface class where the program has one, else the
  // balloon's frame picture of the tool's UI package.
  if (!com || !com->CreateObject(kCLSIDKVToolTipBackground, kIIDJQDrawSurface, mBackground.AsOutVoid()))
    mBackground.Attach(JQWinScriptGetUIImage(kKVUIImageGroup, kCLSIDKVToolTipBackground));
  if (mTip && mBackground) mTip->SetFrameImage(mBackground.get(), 8, 6);
  if (cIJQWin* main = mgr->GetMainWindow(); main && mTip) main->AddChild(mTip->GetWindow());

  // Each callback carries its gate's number, so the gates must be open before SetCallback. The
  // timers get their periods here but start only with a show request.
  mnTickGate = OpenGate(kMsgToolTipTick);
  mnTimeoutGate = OpenGate(kMsgToolTipTimeout);
  mTickTimer.SetCallback(&cKVToolTipMgr::FireTimer, mnTickGate);
  mTimeoutTimer.SetCallback(&cKVToolTipMgr::FireTimer, mnTimeoutGate);
  mTickTimer.SetInterval(kKVToolTipTickPeriod);
  mTimeoutTimer.SetInterval(kKVToolTipTimeoutPeriod);
  mbInitialised = true;
  return true;
}

bool cKVToolTipMgr::Shutdown() {
  if (!mbInitialised) return true;
  // The order matters: stop the timers, close the gates, which waits for a callback that is
  // posting, and only then cancel the queued posts. Cancelling before the gates close would let
  // one more message into the queue.
  mTickTimer.Stop();
  mTimeoutTimer.Stop();
  CloseGate(mnTickGate);
  CloseGate(mnTimeoutGate);
  mnTickGate = mnTimeoutGate = 0;
  if (cIJQValueMessageServer* values = JQGetValueMessageServer()) {
    for (uint32 type : kListenedTypes) values->RemoveListener(static_cast<cIJQValueMessageListener*>(this), type);
    values->CancelPostsTo(static_cast<cIJQValueMessageListener*>(this));
  }
  // The local pointer takes over the reference and keeps the window alive until it has been
  // detached from its parent and destroyed.
  if (cJQRefPtr<cIKVToolTipWindow> tip = std::move(mTip)) {
    cIJQWin* win = tip->GetWindow();
    if (cIJQWin* parent = win->GetParent()) parent->RemoveChild(win);
    win->Destroy();
  }
  mBackground.Clear();
  mbShowing = false;
  mbInitialised = false;
  return true;
}

void cKVToolTipMgr::HideTip() {
  mTickTimer.Stop();
  mTimeoutTimer.Stop();
  if (mTip && mTip->GetWindow()->IsVisible()) mTip->GetWindow()->Hide();
  // A tick posted before the timers stopped can still arrive; with the flag cleared it does
  // nothing instead of showing the balloon again.
  mbShowing = false;
}

bool cKVToolTipMgr::DoMessage(cJQValueMessage* message) {
  if (!message) return false;
  switch (message->mnType) {
    case kMsgToolTipShow:
    case kMsgToolTipShow2: {
      // The record belongs to the sender and is read only here.
      auto* request = reinterpret_cast<sJQToolTipRequest*>(message->mnWord1);
      // The message counts as handled, but tipId is not set and a balloon already on screen stays
      // as it is.
      if (!request || !request->text || request->text->Length() == 0 || !mTip) return true;
      const std::string text(request->text->Data(), request->text->Length());
      // "Save|Writes the file|more" gives the title "Save" and the body "Writes the file";
      // whatever follows a second bar is dropped. Without a bar the whole text is the title and
      // the body stays empty.
      const size_t bar = text.find('|');
      const std::string title = text.substr(0, bar);
      std::string body;
      if (bar != std::string::npos) {
        body = text.substr(bar + 1);
        body = body.substr(0, body.find('|'));
      }
      mTip->SetTextFont(kKVToolTipTextFont);
      mTip->SetTitleFont(kKVToolTipTitleFont);
      mTip->SetTitle(cJQString(title.c_str()));
      mTip->SetBody(cJQString(body.c_str()));
      cIJQWinMgr* mgr = JQGetWinMgr();
      if (cIJQWin* main = mgr ? mgr->GetMainWindow() : nullptr) {
        // The balloon's area is the main window's, drawn in on each side: 0, 0, 800, 600 becomes
        // 16, 16, 784, 584.
        cJQRect area;
        main->GetArea(&area);
        mTip->SetArea(cJQRect{area.left + kAreaInset, area.top + kAreaInset, area.right - kAreaInset,
                              area.bottom - kAreaInset});
      }
      mTip->SetOffsets(cJQRect{-8, -8, 8, 8});
      mTip->SetAnchor(cKVPoint{(request->anchorLeft + request->anchorRight) / 2,
                               (request->anchorTop + request->anchorBottom) / 2});
      // Both timers are stopped first so that a previous tip's time-out does not run on and hide
      // this one. With kTipNoTimeout the time-out timer simply stays stopped.
      mTickTimer.Stop();
      mTimeoutTimer.Stop();
      request->tipId = 1;
      mTickTimer.SetInterval(kKVToolTipShownTickPeriod);
      mTickTimer.Start();
      if (!(request->flags & kTipNoTimeout)) mTimeoutTimer.Start();
      mbShowing = true;
      return true;
    }
    case kMsgToolTipHide:
    case kMsgToolTipTimeout:
      HideTip();
      return true;
    case kMsgToolTipTick:
      if (mbShowing && mTip) {
        cIJQWin* win = mTip->GetWindow();
        // A balloon that moved or changed lays out again; a hidden one shows.
        if (auto* balloon = dynamic_cast<cKVToolTipWindow*>(win); balloon && win->IsVisible() && balloon->GetDirty()) {
          balloon->Layout();
          win->Invalidate();
        }
        if (!win->IsVisible()) win->Show();
      }
      return true;
    default: return false;
  }
}

cIJQUnknown* KVNewToolTipMgr() {
  // The AddRef below supplies the reference that is handed to the caller.
  auto* manager = new cKVToolTipMgr();
  manager->AddRef();
  return static_cast<cIJQSystemService*>(manager);
}
