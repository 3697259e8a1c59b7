#include "framework/util/JQCallbackTimer.h"

#include <unordered_map>
#include <vector>

#include "framework/core/JQCriticalSection.h"

namespace {

// The live timers by serial number, and their lock; made on first use and
// kept to the end of the process so that late calls and late destructions
// still find them. A call names its timer by serial rather than by address:
// a timer made where a destroyed one lived must not take that one's calls.
struct cTimerRegistry {
  cJQCriticalSection lock;
  std::unordered_map<uintptr_t, cJQCallbackTimer*> timers;
  uintptr_t nextSerial = 1;
};

cTimerRegistry& Registry() {
  static cTimerRegistry* registry = new cTimerRegistry();
  return *registry;
}

}  // namespace

// The references on callback threads that a timer gives up while it holds the
// registry lock. They are released only after the lock is left: the last one
// destroys the thread, which joins it, and the thread may at that moment be
// in a trampoline waiting for the registry lock. Declared before the lock
// holder, so that it goes after it.
struct cJQCallbackTimer::sReleases {
  std::vector<cWKCallbackThread*> threads;
  sReleases() = default;
  sReleases(const sReleases&) = delete;
  sReleases& operator=(const sReleases&) = delete;
  void Add(cWKCallbackThread* thread) {
    if (thread) threads.push_back(thread);
  }
  ~sReleases() {
    for (cWKCallbackThread* thread : threads) thread->Release();
  }
};

// ---------------------------------------------------------------------------
// cJQTimerService
// ---------------------------------------------------------------------------

cJQTimerService::cJQTimerService()
    : cJQSystemService(kTimerService, kJQTimerServicePriority), mpThread(new cWKCallbackThread()) {
  mpThread->SetCounted(true);
  mpThread->AddRef();
}

cJQTimerService::~cJQTimerService() {
  // Timers still bound to the thread hold their own references.
  if (mpThread) mpThread->Release();
  mpThread = nullptr;
}

bool cJQTimerService::QueryInterface(uint32 iid, void** out) {
  if (iid == kIIDJQTimerService || iid == kIIDJQUnknown) {
    *out = static_cast<cIJQTimerService*>(this);
    AddRef();
    return true;
  }
  return cJQSystemService::QueryInterface(iid, out);
}

// ---------------------------------------------------------------------------
// cJQCallbackTimer
// ---------------------------------------------------------------------------

cJQCallbackTimer::cJQCallbackTimer() {
  {
    cJQLockHolder holder(Registry().lock);
    mnSerial = Registry().nextSerial++;
    Registry().timers.emplace(mnSerial, this);
  }
  mpThread = JQGetDefaultCallbackThread();
  mbEnabled = false;
  Enable(true);
}

cJQCallbackTimer::~cJQCallbackTimer() {
  sReleases releases;
  cJQLockHolder holder(Registry().lock);
  Registry().timers.erase(mnSerial);
  if (mbActive) StopLocked(releases);
  ForgetEntryThread(releases);
  if (mpHeld) {
    mpHeld->Release();
    mpHeld = nullptr;
  }
  mpFunction = nullptr;
  mnUserData = 0;
  ReleaseServiceThread(releases);
  mpThread = nullptr;
}

void cJQCallbackTimer::ForgetEntryThread(sReleases& releases) {
  releases.Add(mpEntryThread);
  mpEntryThread = nullptr;
}

void cJQCallbackTimer::ReleaseServiceThread(sReleases& releases) {
  if (mbThreadHeld) releases.Add(mpThread);
  mbThreadHeld = false;
}

bool cJQCallbackTimer::Enable(bool enable) {
  sReleases releases;
  cJQLockHolder holder(Registry().lock);
  if (enable == mbEnabled) return true;
  mbEnabled = enable;
  if (!enable) {
    ReleaseServiceThread(releases);
    mpThread = JQGetDefaultCallbackThread();
    return true;
  }
  cIJQTimerService* service = nullptr;
  if (!JQLookupService(kTimerService, kIIDJQTimerService, reinterpret_cast<void**>(&service)) || !service) {
    mbEnabled = false;
    ReleaseServiceThread(releases);
    mpThread = JQGetDefaultCallbackThread();
    return false;
  }
  cWKCallbackThread* thread = service->GetCallbackThread();
  if (thread) thread->AddRef();
  ReleaseServiceThread(releases);
  if (thread) {
    mpThread = thread;
    mbThreadHeld = true;
  } else {
    mpThread = JQGetDefaultCallbackThread();
  }
  service->Release();
  return true;
}

bool cJQCallbackTimer::SetCallback(tJQTimerFunction function, uintptr_t userData) {
  cJQLockHolder holder(Registry().lock);
  mpFunction = function;
  mnUserData = userData;
  return true;
}

bool cJQCallbackTimer::IsActive() const {
  cJQLockHolder holder(Registry().lock);
  return mbActive;
}

bool cJQCallbackTimer::GetSpareValue(uint32* out) const {
  if (out) *out = mnSpareValue;
  return true;
}

bool cJQCallbackTimer::GetInterval(uint32* out) const {
  if (out) *out = mnInterval;
  return true;
}

bool cJQCallbackTimer::StartEntry(uint32 interval, cIJQUnknown* object, bool oneShot, sReleases& releases) {
  cJQLockHolder holder(Registry().lock);
  if (mbActive || !mpFunction) return false;
  if (object) {
    object->AddRef();
    if (mpHeld) mpHeld->Release();
    mpHeld = object;
  }
  uint32 due = mnInterval;
  if (oneShot) {
    if (interval != 0) due = interval;
  } else if (interval != 0) {
    mnInterval = interval;
    due = interval;
  }
  mbActive = true;
  mbOneShot = oneShot;
  ForgetEntryThread(releases);
  mpEntryThread = mpThread;
  mpEntryThread->AddRef();
  mnEntryId = mpThread->AddCallback(&Trampoline, mnSerial, due, oneShot, false);
  if (mnEntryId == 0) {
    ForgetEntryThread(releases);
    mbActive = false;
    mbOneShot = false;
    if (object && mpHeld == object) {
      mpHeld->Release();
      mpHeld = nullptr;
    }
    return false;
  }
  return true;
}

bool cJQCallbackTimer::Start(uint32 interval, cIJQUnknown* object) {
  sReleases releases;
  return StartEntry(interval, object, false, releases);
}

bool cJQCallbackTimer::StartOnce(uint32 delay, cIJQUnknown* object) {
  sReleases releases;
  return StartEntry(delay, object, true, releases);
}

bool cJQCallbackTimer::StopLocked(sReleases& releases) {
  if (mnEntryId != 0 && mpEntryThread) mpEntryThread->RemoveCallback(mnEntryId);
  ForgetEntryThread(releases);
  if (mpHeld) {
    mpHeld->Release();
    mpHeld = nullptr;
  }
  mnEntryId = 0;
  mbActive = false;
  mbOneShot = false;
  return true;
}

bool cJQCallbackTimer::Stop() {
  sReleases releases;
  cJQLockHolder holder(Registry().lock);
  return StopLocked(releases);
}

template <class tStore>
bool cJQCallbackTimer::Restart(tStore store) {
  sReleases releases;
  cJQLockHolder holder(Registry().lock);
  // The held object survives the restart.
  cIJQUnknown* held = mpHeld;
  if (held) held->AddRef();
  store();
  if (mbActive) {
    const bool oneShot = mbOneShot;
    StopLocked(releases);
    if (oneShot)
      StartEntry(0, nullptr, true, releases);
    else
      StartEntry(0, nullptr, false, releases);
  }
  if (mpHeld != held) {
    if (mpHeld) mpHeld->Release();
    mpHeld = held;
  } else if (held) {
    held->Release();
  }
  return true;
}

bool cJQCallbackTimer::SetSpareValue(uint32 value) {
  return Restart([&] { mnSpareValue = value; });
}

bool cJQCallbackTimer::SetInterval(uint32 milliseconds) {
  return Restart([&] { mnInterval = milliseconds; });
}

void cJQCallbackTimer::Trampoline(uintptr_t serial) {
  tJQTimerFunction function;
  uintptr_t userData;
  cIJQUnknown* held;
  {
    cJQLockHolder holder(Registry().lock);
    // A timer destroyed after its call was scheduled is skipped.
    auto found = Registry().timers.find(serial);
    if (found == Registry().timers.end()) return;
    cJQCallbackTimer* timer = found->second;
    function = timer->mpFunction;
    userData = timer->mnUserData;
    held = timer->mpHeld;
    if (held) held->AddRef();
    // Only the call of the current entry ends a one-shot start: a call that
    // was already on its way when Stop ran, with the timer started again
    // since, leaves the new entry (and its held object) alone.
    uint32 callingId = 0;
    cWKCallbackThread* calling = cWKCallbackThread::CallingEntry(&callingId);
    if (timer->mbOneShot && calling == timer->mpEntryThread && callingId == timer->mnEntryId) {
      if (timer->mpHeld) {
        timer->mpHeld->Release();
        timer->mpHeld = nullptr;
      }
      timer->mnEntryId = 0;
      timer->mbActive = false;
      timer->mbOneShot = false;
    }
  }
  if (function) function(userData);
  if (held) held->Release();
}
