// The window manager's registry and queue against a plain model: seeded
// sequences of new windows, posted and broadcast records, dispatch rounds
// (nested ones among them), timer ticks, focus, capture and hover changes and
// deletions, where the windows' own handlers post again, delete themselves or
// others, leave the tree or run a nested dispatch. After every step each
// window must have got the records the model names, in its order, and be
// alive or freed as the model says; focus, capture and hover must name the
// model's windows, and nothing may be left in the delete-later list.
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <map>
#include <random>
#include <set>
#include <string>

#include "ui/tests/support/UILogWin.h"
#include "ui/tests/ui_test_support.h"

using namespace nUITest;

namespace {

using ManagerModel = cLightManager;

constexpr uint32 kRecord = 1000;     // a posted record: p1 action, p2 argument, p3 sequence
constexpr uint32 kBroadcast = 1001;  // the same, broadcast: only window p2 acts
constexpr int kMain = -2;            // the main window in the model's slots
constexpr int kNone = -1;

enum eAction : uint32 {
  kNothing,
  kPostSelf,
  kDeleteSelf,
  kDeleteOther,
  kNestedDispatch,
  kLeaveTree,
  kFocusSelf,
  kActions
};
enum eTimerAction : int { kTimerNothing, kTimerLeaveSet, kTimerDeleteSelf, kTimerLeaveTree, kTimerActions };

// ---- Targeted checks ----------------------------------------------------------------------

// A window that takes itself out of the tree inside a broadcast or a timer
// message (a layout reloaded from its own window, a tip that closes when its
// time is up) lives until its handler returns, as it does for a record sent or
// posted to it alone.
TEST_F(ManagerModel, AWindowLeavingTheTreeInsideABroadcastOrItsTimerLivesUntilItReturns) {
  for (const bool timer : {false, true}) {
    SCOPED_TRACE(timer ? "timer" : "broadcast");
    bool freed = false, freedInside = false, handled = false;
    cLogWin* raw = nullptr;
    {
      auto w = Win(1, {}, main, &freed);
      raw = w.get();
    }
    raw->onMessage = [&](cLogWin* self, cJQWinMessage* m) {
      if (m->type != (timer ? uint32(kWinMsgTimer) : 500u) || handled) return;
      handled = true;
      self->GetParent()->RemoveChild(self);
      freedInside = freed;
    };
    if (timer) {
      raw->SetFlag(winflag_timer, true);
      mgr->SendTimerMessages();
    } else {
      mgr->PostMessage(nullptr, 500, 0, 0, 0);
      mgr->DispatchPostedMessages();
    }
    EXPECT_TRUE(handled);
    EXPECT_FALSE(freedInside) << "freed inside its own message";
    EXPECT_TRUE(freed);
    EXPECT_EQ(mgr->GetTimerWindowCount(), 0u);
  }
}

// ---- The model ----------------------------------------------------------------------------

struct sNode {
  cLogWin* raw = nullptr;
  bool freed = false;          // the real window's destructor ran
  std::vector<long> got;       // what the real window got: sequences, -1 for a timer
  // The model's view.
  bool alive = true;           // registered
  bool created = true;
  int parent = kMain;          // kNone once out of the tree
  int owner = kMain;
  std::vector<int> children;   // order does not matter here
  int holds = 0;               // deliveries on the stack
  bool accept = true;          // winflag_acceptfocus
  int timerAction = kTimerNothing;
  std::vector<long> expect;
};

struct sRecord {
  int target;  // kNone: broadcast
  uint32 action;
  int arg;
  long seq;
};

class cModelRun {
 public:
  cModelRun(cJQWinMgrW32* mgr, cIJQWin* main, uint32 seed) : mpMgr(mgr), mpMain(main), mRng(seed) {}

  void Run(int steps) {
    mpMgr->SetFocus(nullptr);
    mpMgr->SetHoverWindow(nullptr);
    for (int step = 0; step < steps && !testing::Test::HasFailure(); ++step) {
      mLastOp.clear();
      Step();
      mHistory.push_back(mLastOp);
      Compare(step);
      if (testing::Test::HasFailure()) {
        std::string recent;
        for (size_t i = mHistory.size() > 24 ? mHistory.size() - 24 : 0; i < mHistory.size(); ++i)
          recent += "\n  " + mHistory[i];
        ADD_FAILURE() << "the steps before:" << recent;
      }
    }
    // Everything goes: nothing may keep a window alive.
    for (size_t i = 0; i < mNodes.size(); ++i)
      if (!mNodes[i].freed && mNodes[i].raw->GetParent()) mNodes[i].raw->GetParent()->RemoveChild(mNodes[i].raw);
    mpMgr->DispatchPostedMessages();
    mpMgr->DispatchPostedMessages();
    for (size_t i = 0; i < mNodes.size(); ++i) EXPECT_TRUE(mNodes[i].freed) << "window " << i << " kept alive";
  }

 private:
  int Rand(int n) { return int(mRng() % uint32(n)); }

  cIJQWin* Ptr(int i) { return i == kMain ? mpMain : i == kNone ? nullptr : mNodes[size_t(i)].raw; }
  int Index(cIJQWin* w) {
    if (!w) return kNone;
    if (w == mpMain) return kMain;
    for (size_t i = 0; i < mNodes.size(); ++i)
      if (!mNodes[i].freed && mNodes[i].raw == w) return int(i);
    return -100;  // a window the model does not know (a freed one)
  }

  int LiveWindow() {
    std::vector<int> live;
    for (size_t i = 0; i < mNodes.size(); ++i)
      if (mNodes[i].alive) live.push_back(int(i));
    return live.empty() ? kNone : live[size_t(Rand(int(live.size())))];
  }

  // ---- The model's rules ----

  bool Registered(int i) { return i == kMain || (i >= 0 && mNodes[size_t(i)].alive); }
  bool Below(int w, int top) {  // w is top or lies under it
    for (int x = w; x >= 0; x = mNodes[size_t(x)].parent)
      if (x == top) return true;
    return w == top;
  }
  bool TakesFocus(int i) {
    if (i == kMain) return mpMain->GetFlag(winflag_acceptfocus);
    return i >= 0 && mNodes[size_t(i)].alive && mNodes[size_t(i)].accept && mNodes[size_t(i)].created;
  }
  void SetFocus(int i) {
    if (i == mFocus) return;
    if (i != kNone && !TakesFocus(i)) return;
    mFocus = i;
  }
  void Forget(int w) {
    if (mCapture >= 0 && Registered(mCapture) && Below(mCapture, w)) mCapture = kNone;
    if (mFocus != kNone) {
      if (!Registered(mFocus)) {
        SetFocus(kMain);
      } else if (mFocus >= 0 && Below(mFocus, w)) {
        const int owner = mNodes[size_t(w)].owner;
        SetFocus(owner != kNone && owner != w ? owner : kMain);
        auto inside = [&] { return mFocus >= 0 && Below(mFocus, w); };
        if (inside()) SetFocus(kMain);
        if (inside()) SetFocus(kNone);
      }
    }
    if (mHover >= 0 && (!Registered(mHover) || Below(mHover, w))) mHover = kNone;
  }
  void Detach(int w) {
    sNode& n = mNodes[size_t(w)];
    if (n.parent >= 0) {
      auto& c = mNodes[size_t(n.parent)].children;
      c.erase(std::find(c.begin(), c.end(), w));
    }
    n.parent = kNone;
  }
  // Taken out by its parent (RemoveChild): the list's reference goes.
  void RemoveFromParent(int w) {
    if (mNodes[size_t(w)].parent == kNone) return;
    if (Registered(w)) {
      if (mHover >= 0 && Below(mHover, w)) mHover = kNone;
      Forget(w);
    }
    Detach(w);
    Released(w);
  }
  void Released(int w) {
    sNode& n = mNodes[size_t(w)];
    if (n.alive && n.holds == 0 && n.parent == kNone) Free(w);
  }
  // A child taken out by its parent and handed to the manager, while a
  // reference of the parent's keeps it for the call.
  void Orphaned(int c) {
    mNodes[size_t(c)].holds++;
    RemoveFromParent(c);
    DeleteLater(c);
    mNodes[size_t(c)].holds--;
    Released(c);
  }
  void Free(int w) {
    sNode& n = mNodes[size_t(w)];
    if (!n.alive) return;
    const std::vector<int> children = n.children;
    for (int c : children) Orphaned(c);
    n.created = false;
    mTimers.erase(n.raw);
    Forget(w);
    n.alive = false;
    mLater.erase(std::remove(mLater.begin(), mLater.end(), w), mLater.end());
  }
  void Destroy(int w) {
    sNode& n = mNodes[size_t(w)];
    if (!n.created) return;
    n.created = false;
    mTimers.erase(n.raw);
    if (mCapture == w) mCapture = kNone;
    const std::vector<int> children = n.children;
    for (int c : children) Orphaned(c);
  }
  bool Pending(int w) {
    for (int x = w; x >= 0; x = mNodes[size_t(x)].parent)
      if (std::find(mLater.begin(), mLater.end(), x) != mLater.end()) return true;
    return false;
  }
  void DeleteLater(int w) {
    if (mLock < 1) {
      DeleteNow(w);
    } else if (!Pending(w)) {
      mLater.push_back(w);
    }
  }
  void DeleteNow(int w) {
    if (w < 0) return;
    Forget(w);
    if (!Registered(w)) return;
    sNode& n = mNodes[size_t(w)];
    n.holds++;
    if (n.parent != kNone) {
      Destroy(w);
      RemoveFromParent(w);
      DeleteLater(w);
    } else {
      Destroy(w);
    }
    n.holds--;
    Released(w);
  }
  void EndLock() {
    if (--mLock > 0) return;
    const std::vector<int> later = std::move(mLater);
    mLater.clear();
    for (int w : later)
      if (Registered(w)) DeleteNow(w);
  }

  void Act(int self, uint32 action, int arg, bool broadcast) {
    switch (action) {
      case kPostSelf:
        mQueue.push_back({self, kNothing, 0, mnSeq++});
        break;
      case kDeleteSelf:
        DeleteLater(self);
        break;
      case kDeleteOther:
        if (arg >= 0 && Registered(arg)) DeleteLater(arg);
        break;
      case kNestedDispatch:
        if (!broadcast) Dispatch();
        break;
      case kLeaveTree:
        if (broadcast && !mNodes[size_t(self)].children.empty()) break;
        RemoveFromParent(self);
        break;
      case kFocusSelf:
        SetFocus(self);
        break;
    }
  }

  void Deliver(const sRecord& r) {
    if (r.target >= 0) {
      if (!Registered(r.target)) return;
      sNode& n = mNodes[size_t(r.target)];
      n.expect.push_back(r.seq);
      n.holds++;
      Act(r.target, r.action, r.arg, false);
      n.holds--;
      Released(r.target);
      return;
    }
    ++mLock;
    std::vector<int> snapshot;
    for (size_t i = 0; i < mNodes.size(); ++i)
      if (mNodes[i].alive) snapshot.push_back(int(i));
    for (int i : snapshot) {
      if (!Registered(i)) continue;
      sNode& n = mNodes[size_t(i)];
      n.expect.push_back(r.seq);
      if (i != r.arg) continue;
      n.holds++;
      Act(i, r.action, r.arg, true);
      n.holds--;
      Released(i);
    }
    EndLock();
  }

  void Dispatch() {
    if (mRound <= 0) {
      mRound = int(mQueue.size());
      if (mRound == 0) return;
    }
    while (mRound > 0) {
      --mRound;
      if (mQueue.empty()) {
        mRound = 0;
        break;
      }
      const sRecord r = mQueue.front();
      mQueue.pop_front();
      Deliver(r);
    }
    --mRound;
  }

  void Timers() {
    if (mTimers.empty()) return;
    // The set in pointer order; windows that leave it are passed by.
    cIJQWin* last = nullptr;
    bool first = true;
    for (;;) {
      auto it = first ? mTimers.begin() : mTimers.upper_bound(last);
      first = false;
      if (it == mTimers.end()) break;
      last = it->first;
      const int i = it->second;
      sNode& n = mNodes[size_t(i)];
      n.expect.push_back(-1);
      n.holds++;
      switch (n.timerAction) {
        case kTimerLeaveSet:
          mTimers.erase(n.raw);
          break;
        case kTimerDeleteSelf:
          DeleteLater(i);
          break;
        case kTimerLeaveTree:
          RemoveFromParent(i);
          break;
      }
      n.holds--;
      Released(i);
    }
  }

  // ---- The real windows' handlers ----

  void Handle(int self, cJQWinMessage* m) {
    sNode& n = mNodes[size_t(self)];
    cLogWin* raw = n.raw;
    if (m->type == kRecord || m->type == kBroadcast) {
      n.got.push_back(long(m->p3));
      const bool broadcast = m->type == kBroadcast;
      if (broadcast && int(m->p2) != self) return;
      const uint32 action = uint32(m->p1);
      const int arg = int(m->p2);
      switch (action) {
        case kPostSelf:
          mpMgr->PostMessage(raw, kRecord, kNothing, 0, JQValueWord(mnRealSeq++));
          break;
        case kDeleteSelf:
          mpMgr->DeleteWindowLater(raw);
          break;
        case kDeleteOther:
          if (arg >= 0 && !mNodes[size_t(arg)].freed) mpMgr->DeleteWindowLater(mNodes[size_t(arg)].raw);
          break;
        case kNestedDispatch:
          if (!broadcast) mpMgr->DispatchPostedMessages();
          break;
        case kLeaveTree:
          if (broadcast && !ChildIDs(raw).empty()) break;
          if (cIJQWin* parent = raw->GetParent()) parent->RemoveChild(raw);
          break;
        case kFocusSelf:
          mpMgr->SetFocus(raw);
          break;
      }
      EXPECT_FALSE(n.freed) << "window " << self << " freed inside its own record (" << mLastOp << ")";
    } else if (m->type == kWinMsgTimer) {
      n.got.push_back(-1);
      switch (n.timerAction) {
        case kTimerLeaveSet:
          raw->SetFlag(winflag_timer, false);
          break;
        case kTimerDeleteSelf:
          mpMgr->DeleteWindowLater(raw);
          break;
        case kTimerLeaveTree:
          if (cIJQWin* parent = raw->GetParent()) parent->RemoveChild(raw);
          break;
      }
      EXPECT_FALSE(n.freed) << "window " << self << " freed inside its own timer (" << mLastOp << ")";
    }
  }

  // ---- Steps ----

  void Post(int target, uint32 action, int arg) {
    const long seq = mnSeq++;
    mQueue.push_back({target, action, arg, seq});
    mpMgr->PostMessage(Ptr(target), target == kNone ? kBroadcast : kRecord, action, JQValueWord(uint32(arg)),
                       JQValueWord(seq));
  }

  void Step() {
    // The model hands out sequences for posts its handlers make in the same
    // order as the real handlers do; both counters stay in step.
    mnRealSeq = mnSeq;
    switch (Rand(16)) {
      case 0:
      case 1: {  // a new window under the main window or a live window
        if (mNodes.size() >= 48) break;
        const int parent = Rand(3) == 0 ? LiveWindow() : kMain;
        const int index = int(mNodes.size());
        mNodes.emplace_back();
        sNode& n = mNodes.back();
        n.accept = Rand(4) != 0;
        n.timerAction = Rand(kTimerActions);
        n.parent = n.owner = parent == kNone ? kMain : parent;
        mLastOp = "new " + std::to_string(index) + " under " + std::to_string(n.parent);
        {
          cJQRefPtr<cLogWin> w(new cLogWin(uint32(index + 1), {}, &n.freed));
          n.raw = w.get();
          w->SetFlag(winflag_acceptfocus, n.accept);
          w->onMessage = [this, index](cLogWin*, cJQWinMessage* m) { Handle(index, m); };
          EXPECT_TRUE(Ptr(n.parent)->AddChild(w));
        }
        if (n.parent >= 0) mNodes[size_t(n.parent)].children.push_back(index);
        break;
      }
      case 2:
      case 3:
      case 4: {  // a record for a window (perhaps a freed one)
        if (mNodes.empty()) break;
        const int target = Rand(int(mNodes.size()));
        const uint32 action = uint32(Rand(kActions));
        const int arg = Rand(int(mNodes.size()));
        mLastOp = "post " + std::to_string(target) + " action " + std::to_string(action) + " arg " +
                  std::to_string(arg);
        // A freed target's pointer names no window now, or a new one at the
        // same address, which the record then is for.
        int to = target;
        if (mNodes[size_t(target)].freed && Index(mNodes[size_t(target)].raw) >= 0) to = Index(mNodes[size_t(target)].raw);
        Post(to, action, arg);
        break;
      }
      case 5: {  // a broadcast; one window acts on it
        const int arg = mNodes.empty() ? 0 : Rand(int(mNodes.size()));
        uint32 action = uint32(Rand(kActions));
        if (action == kNestedDispatch) action = kNothing;
        mLastOp = "broadcast arg " + std::to_string(arg) + " action " + std::to_string(action);
        Post(kNone, action, arg);
        break;
      }
      case 6:
      case 7:
        mLastOp = "dispatch";
        Dispatch();
        mpMgr->DispatchPostedMessages();
        break;
      case 8: {  // a timer window joins or leaves the set
        const int w = LiveWindow();
        if (w == kNone) break;
        const bool on = Rand(3) != 0;
        mLastOp = "timer " + std::to_string(w) + (on ? " on" : " off");
        if (on)
          mTimers[mNodes[size_t(w)].raw] = w;
        else
          mTimers.erase(mNodes[size_t(w)].raw);
        mNodes[size_t(w)].raw->SetFlag(winflag_timer, on);
        break;
      }
      case 9:
        mLastOp = "tick";
        Timers();
        mpMgr->SendTimerMessages();
        break;
      case 10: {
        const int w = Rand(5) == 0 ? (Rand(2) ? kMain : kNone) : LiveWindow();
        mLastOp = "focus " + std::to_string(w);
        SetFocus(w);
        mpMgr->SetFocus(Ptr(w));
        break;
      }
      case 11: {
        const int w = LiveWindow();
        if (w == kNone) break;
        mLastOp = "capture " + std::to_string(w);
        if (Rand(3) == 0 && mCapture != kNone) {
          mpMgr->ReleaseCapture(Ptr(mCapture));
          mCapture = kNone;
        } else {
          mpMgr->SetCapture(Ptr(w));
          mCapture = w;
        }
        break;
      }
      case 12: {
        const int w = Rand(4) == 0 ? kNone : LiveWindow();
        mLastOp = "hover " + std::to_string(w);
        mpMgr->SetHoverWindow(Ptr(w));
        mHover = w;
        break;
      }
      case 13: {
        const int w = LiveWindow();
        if (w == kNone) break;
        mLastOp = "delete " + std::to_string(w);
        DeleteLater(w);
        mpMgr->DeleteWindowLater(Ptr(w));
        break;
      }
      case 14: {
        const int w = LiveWindow();
        if (w == kNone) break;
        mLastOp = "remove " + std::to_string(w);
        cIJQWin* parent = Ptr(w)->GetParent();
        RemoveFromParent(w);
        if (parent) parent->RemoveChild(Ptr(w));
        break;
      }
      case 15: {  // a tick of the service: the queue, then the timers
        mLastOp = "service tick";
        Dispatch();
        Timers();
        mpMgr->Tick(0);
        break;
      }
    }
  }

  void Compare(int step) {
    SCOPED_TRACE("step " + std::to_string(step) + ": " + mLastOp);
    for (size_t i = 0; i < mNodes.size(); ++i) {
      const sNode& n = mNodes[i];
      EXPECT_EQ(n.freed, !n.alive) << "window " << i;
      EXPECT_EQ(n.got, n.expect) << "window " << i;
      if (n.alive && !n.freed) {
        EXPECT_TRUE(mpMgr->IsRegistered(n.raw)) << "window " << i;
        EXPECT_EQ(Index(n.raw->GetParent()), n.parent == kNone ? kNone : n.parent) << "window " << i;
      }
    }
    EXPECT_EQ(Index(mpMgr->GetFocus()), mFocus);
    EXPECT_EQ(Index(mpMgr->GetCapture()), mCapture);
    EXPECT_EQ(Index(mpMgr->GetHoverWindow()), mHover);
    EXPECT_EQ(mpMgr->GetPostedCount(), mQueue.size());
    EXPECT_EQ(mpMgr->GetTimerWindowCount(), mTimers.size());
    EXPECT_EQ(mpMgr->GetDeleteLaterCount(), 0u);
    EXPECT_EQ(mpMgr->GetDeleteLockDepth(), 0);
    EXPECT_EQ(mpMgr->GetRegisteredCount(),
              1 + size_t(std::count_if(mNodes.begin(), mNodes.end(), [](const sNode& n) { return n.alive; })));
  }

  cJQWinMgrW32* mpMgr;
  cIJQWin* mpMain;
  std::mt19937 mRng;
  std::deque<sNode> mNodes;
  std::deque<sRecord> mQueue;
  std::map<cIJQWin*, int> mTimers;
  std::vector<int> mLater;
  int mRound = 0;
  int mLock = 0;
  int mFocus = kNone, mCapture = kNone, mHover = kNone;
  long mnSeq = 1, mnRealSeq = 1;
  std::string mLastOp;
  std::vector<std::string> mHistory;
};

}  // namespace

TEST_F(ManagerModel, TheRegistryAndTheQueueFollowTheirModelThroughSeededSequences) {
  for (uint32 seed = 1; seed <= 40 && !HasFailure(); ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    cModelRun run(mgr, main, seed);
    run.Run(400);
  }
}
