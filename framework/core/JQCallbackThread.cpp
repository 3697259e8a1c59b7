#include "framework/core/JQCallbackThread.h"

#include <algorithm>

#include "platform/win/JQWinTime.h"

namespace {

constexpr uint32 kSaturated = 0xFFFFFFFFu;
// The longest single sleep, in milliseconds, that fits the microsecond sleep.
constexpr uint32 kLongestSleepMs = 0xFFFFFFFFu / 1000;

// The entry whose function this thread is running (CallingEntry).
struct sCalling {
  cWKCallbackThread* thread = nullptr;
  uint32 id = 0;
};
thread_local sCalling tCalling;

}  // namespace

cWKCallbackThread::cWKCallbackThread() : mnClockStart(nJQWin::GetTickCount64()), mWakeUp(false) {
  mThread.SetName("cWKCallbackThread");
}

cWKCallbackThread::~cWKCallbackThread() {
  {
    cJQLockHolder holder(mLock);
    mbRunning.store(false);
    mEntries.clear();
    mPending.clear();
  }
  if (mThread.IsRunning()) {
    mThread.Resume();
    mThread.Wake();
    mWakeUp.Signal();
    mThread.Join();
  }
}

bool cWKCallbackThread::QueryInterface(uint32 iid, void** out) {
  if (iid != kIIDJQUnknown && iid != kIIDJQCallbackThread) return false;
  *out = static_cast<cIJQUnknown*>(this);
  AddRef();
  return true;
}

uint32 cWKCallbackThread::AddRef() {
  if (!mbCounted) return 1;
  return mnRefCount.fetch_add(1) + 1;
}

uint32 cWKCallbackThread::Release() {
  if (!mbCounted) return 1;
  uint32 current = mnRefCount.load();
  while (current > 1) {
    if (mnRefCount.compare_exchange_weak(current, current - 1)) return current - 1;
  }
  uint32 threadId = 0;
  if (mThread.GetThreadId(&threadId) && threadId == JQGetCurrentThreadId()) {
    // Released from one of its own callbacks: the thread cannot join itself,
    // and its loop still uses the object after the call returns. Stop it the
    // way destruction does and let the loop delete the object when it ends.
    cJQLockHolder holder(mLock);
    mbRunning.store(false);
    mEntries.clear();
    mPending.clear();
    mbDeleteWhenDone = true;
    return 0;
  }
  delete this;
  return 0;
}

uint64 cWKCallbackThread::Now64() const { return nJQWin::GetTickCount64() - mnClockStart; }

uint32 cWKCallbackThread::Now() const { return static_cast<uint32>(Now64()); }

uint32 cWKCallbackThread::AddCallback(tJQCallbackFunction function, uintptr_t userData, uint32 intervalMs,
                                      bool oneShot, bool fixedRate) {
  if (!mbRunning.load()) return 0;
  cJQLockHolder holder(mLock);
  uint32 id = mnNextId++;
  bool wasEmpty = mEntries.empty();
  const uint64 due = Now64() + intervalMs;
  mEntries.push_back(sEntry{id, function, userData, oneShot, intervalMs, due, fixedRate});
  if (wasEmpty) {
    if (!mThread.IsRunning()) mThread.Start(static_cast<cIJQRunnable*>(this));
    mThread.Resume();
    // Latching: an idle thread that has not yet begun to wait still sees it.
    mWakeUp.Signal();
  }
  // A thread asleep until this entry is due or later looks at the list by
  // itself in time; any other is woken (the wake-up latches, so a thread
  // that has yet to begin its sleep still sees it).
  if (!mbSleepKnown || due < mnSleepUntil) mThread.Wake();
  return id;
}

bool cWKCallbackThread::RemoveCallback(uint32 id) {
  if (!mbRunning.load()) return false;
  cJQLockHolder holder(mLock);
  auto matches = [id](const sEntry& entry) { return entry.id == id; };
  bool removed = false;
  if (auto it = std::find_if(mEntries.begin(), mEntries.end(), matches); it != mEntries.end()) {
    mEntries.erase(it);
    removed = true;
  }
  if (auto it = std::find_if(mPending.begin(), mPending.end(), matches); it != mPending.end()) {
    mPending.erase(it);
    removed = true;
  }
  return removed;
}

bool cWKCallbackThread::GetEntryDue(uint32 id, uint32* due) const {
  cJQLockHolder holder(mLock);
  for (const sEntry& entry : mEntries) {
    if (entry.id == id) {
      *due = static_cast<uint32>(entry.due);
      return true;
    }
  }
  return false;
}

uint32 cWKCallbackThread::Run(cIJQThread*) {
  while (mbRunning.load()) {
    for (;;) {
      uint64 before;
      uint64 shortest = kSaturated;
      {
        cJQLockHolder holder(mLock);
        // Awake: entries added from here on wake the next sleep.
        mbSleepKnown = false;
        if (mEntries.empty() || !mbRunning.load()) break;
        before = Now64();
        mPending.clear();
        for (size_t i = 0; i < mEntries.size();) {
          sEntry& entry = mEntries[i];
          if (entry.due <= before) {
            mPending.push_back(entry);
            if (entry.oneShot) {
              mEntries.erase(mEntries.begin() + static_cast<std::ptrdiff_t>(i));
              continue;
            }
            // A fixed-rate entry keeps its phase; others wait a full interval.
            entry.due = (entry.fixedRate ? entry.due : before) + entry.interval;
          }
          ++i;
        }
        for (const sEntry& entry : mEntries) {
          const uint64 wait = entry.due > before ? entry.due - before : 0;
          shortest = std::min(shortest, wait);
        }
      }
      for (;;) {
        sEntry call;
        {
          cJQLockHolder holder(mLock);
          if (mPending.empty()) break;
          call = mPending.front();
          mPending.pop_front();
        }
        tCalling = sCalling{this, call.id};
        call.function(call.userData);
        tCalling = sCalling{};
      }
      bool more;
      uint32 microseconds = 0;
      {
        cJQLockHolder holder(mLock);
        more = !mEntries.empty() && mbRunning.load();
        if (more) {
          // Sleep until the next entry is due; when the calls used up that
          // time (or an entry is behind), back off for 10 milliseconds, so
          // that an entry slower than its interval cannot keep the thread
          // busy.
          const uint64 now = Now64();
          const uint64 spent = now - before;
          const uint32 sleepMs =
              static_cast<uint32>(std::min<uint64>(spent < shortest ? shortest - spent : 10, kLongestSleepMs));
          microseconds = sleepMs * 1000;
          mbSleepKnown = true;
          mnSleepUntil = now + sleepMs;
        }
      }
      if (!more) continue;  // the check at the top ends the pass loop
      if (tSleepFunction sleep = mpPassSleep.load())
        sleep(microseconds);
      else
        JQSleepMicroseconds(microseconds);
    }
    if (!mbRunning.load()) break;
    // Idle until AddCallback adds to the empty list.
    mWakeUp.Wait(cJQEvent::kInfinite);
  }
  if (mbDeleteWhenDone) delete this;
  return 0;
}

cWKCallbackThread* cWKCallbackThread::CallingEntry(uint32* id) {
  if (id) *id = tCalling.id;
  return tCalling.thread;
}

cWKCallbackThread* JQGetDefaultCallbackThread() {
  static cWKCallbackThread sDefault;
  return &sDefault;
}
