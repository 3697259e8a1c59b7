/*
 * Runs a program's life cycle over a table of reference-counted services kept by id and by
 * priority. RunStartup starts the services band by band from the highest priority down,
 * RunMainLoop alternates window messages with passes over the tick and idle lists unless the
 * application runs its own loop, and RunShutdown stops the bands in the opposite order and drops
 * the references. mLock guards the table and the lists. Band, tick, idle and hook calls run
 * outside it on copies, so that the called objects may change the originals.
 */
#include "framework/core/JQFrameWork.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "framework/core/JQApp.h"
#include "framework/core/JQSystemUtil.h"
#include "platform/win/JQWinMessageBox.h"
#include "platform/win/JQWinMessages.h"
#include "platform/win/JQWinSystem.h"
#include "platform/win/JQWinThread.h"

namespace {

constexpr uint32 kIIDOStream = 0xC51B11CB;
constexpr uint32 kIIDIStream = 0x051B11BD;

// Drops one reference per entry, so a service listed three times is released three times. Outside
// the destructor it is given lists local to a call, since a Release can run a destructor that
// calls back into the framework.
void ReleaseList(std::vector<cIJQSystemService*>& list) {
  for (cIJQSystemService* service : list) service->Release();
  list.clear();
}

// References taken for a walk, released when the walk ends (also when a
// service throws).
struct sSnapshot {
  std::vector<cIJQSystemService*> services;
  ~sSnapshot() { ReleaseList(services); }
};

// Runs at scope exit (also when a tick or idle call throws).
template <class F>
struct sAtExit {
  F action;
  ~sAtExit() { action(); }
};
template <class F>
sAtExit(F) -> sAtExit<F>;

// The application global lives with the other globals; the framework reads it.
cIJQApp* Application() { return JQGetApplicationGlobal(); }

}  // namespace

// ---- Construction ----

cJQFrameWork::cJQFrameWork() {
  mpInstance = nJQWin::GetModuleHandleA(nullptr);
  if (JQGetFrameWorkPlugins().copyCommandLine) mpCommandLine = JQGetFrameWorkPlugins().copyCommandLine(nullptr);
  if (JQGetFrameWorkPlugins().createThrowConfirmation) mpThrowConfirmation = JQGetFrameWorkPlugins().createThrowConfirmation();
}

cJQFrameWork::~cJQFrameWork() {
  if (mpThrowConfirmation) mpThrowConfirmation->Release();
  for (sStdStream& stream : mStreams) {
    if (stream.object) stream.object->Release();
    stream = sStdStream{};
  }
  if (mpCommandLine && JQGetFrameWorkPlugins().destroyCommandLine) JQGetFrameWorkPlugins().destroyCommandLine(mpCommandLine);
  mpCommandLine = nullptr;
  // References still held when no shutdown ran.
  ReleaseList(mIdleList);
  ReleaseList(mIdleRelease);
  ReleaseList(mTickList);
  ReleaseList(mTickRelease);
  // Each map holds its own reference, so a registered service is released once per map. After
  // RunShutdown has emptied the maps these loops find nothing.
  for (auto& entry : mServicesById) entry.second->Release();
  for (auto& entry : mServicesByPriority) entry.second->Release();
  for (cIJQLifeCycleHooks* hooks : mHooks) hooks->Release();
}

bool cJQFrameWork::QueryInterface(uint32 iid, void** out) {
  // Both ids give the cIJQFrameWork base, so the object shows one identity pointer whichever of
  // the two is asked for.
  if (iid == kIIDJQUnknown || iid == kIIDJQFrameWork) {
    *out = static_cast<cIJQFrameWork*>(this);
  } else if (iid == kIIDJQFrameWorkW32) {
    *out = static_cast<cIJQFrameWorkW32*>(this);
  } else {
    return false;
  }
  AddRef();
  return true;
}

uint32 cJQFrameWork::AddRef() {
  cJQLockHolder holder(mLock);
  return ++mnRefCount;
}

uint32 cJQFrameWork::Release() {
  cJQLockHolder holder(mLock);
  // The last reference is not taken off: a count of 2 becomes 1, but at 1 this answers 0, leaves
  // the count alone and deletes nothing.
  if (mnRefCount < 2) return 0;
  return --mnRefCount;
}

uint32 cJQFrameWork::GetRefCount() {
  cJQLockHolder holder(mLock);
  return mnRefCount;
}

// ---- Service table ----

bool cJQFrameWork::RegisterService(cIJQSystemService* service) {
  if (!service) return false;
  cJQLockHolder holder(mLock);
  // Refused during a walk or lookup, as an insertion made by a called service would change the
  // maps in the middle of it.
  if (mbWalkingServices || mbLookingUp) return false;
  sint32 priority = service->GetPriority();
  uint32 id = service->GetServiceId();
  if (mServicesById.count(id)) return false;
  // One reference for each of the two maps; UnregisterService gives both back.
  service->AddRef();
  mServicesByPriority.emplace(priority, service);
  service->AddRef();
  mServicesById.emplace(id, service);
  JQBumpServiceTableGeneration();
  return true;
}

bool cJQFrameWork::UnregisterService(cIJQSystemService* service) {
  // Collects one entry per reference to give back, so that the releases happen after the lock is
  // left.
  std::vector<cIJQSystemService*> released;
  {
    cJQLockHolder holder(mLock);
    if (mbWalkingServices || mbLookingUp) return false;
    // A service taken out during a pass stays alive until the outermost pass
    // ends, as the pass holds plain pointers.
    auto leave = [&](std::vector<cIJQSystemService*>& list, std::vector<cIJQSystemService*>& releaseList,
                     sint32 nesting) {
      auto it = std::find(list.begin(), list.end(), service);
      if (it == list.end()) return;
      list.erase(it);
      (nesting > 0 ? releaseList : released).push_back(service);
    };
    if (!mbCopyingIdle) leave(mIdleList, mIdleRelease, mnIdleNesting);
    if (!mbCopyingTick) leave(mTickList, mTickRelease, mnTickNesting);
    mbWalkingServices = true;
    for (auto it = mServicesByPriority.begin(); it != mServicesByPriority.end(); ++it) {
      if (it->second == service) {
        released.push_back(service);
        // The iterator is invalid after the erase, so the loop must end before it is advanced.
        mServicesByPriority.erase(it);
        break;
      }
    }
    mbWalkingServices = false;
    mbLookingUp = true;
    for (auto it = mServicesById.begin(); it != mServicesById.end(); ++it) {
      if (it->second == service) {
        released.push_back(service);
        mServicesById.erase(it);
        break;
      }
    }
    mbLookingUp = false;
  }
  // The generation changes before the releases, so that cached accessors can notice the removal
  // before a destructor runs. A service found nowhere leaves it unchanged, and the answer is still
  // true.
  if (!released.empty()) JQBumpServiceTableGeneration();
  ReleaseList(released);
  return true;
}

bool cJQFrameWork::LookupService(uint32 serviceId, uint32 iid, void** out) {
  cJQLockHolder holder(mLock);
  auto it = mServicesById.find(serviceId);
  if (it == mServicesById.end()) return false;
  // While this is set RegisterService and UnregisterService refuse, so the service's
  // QueryInterface cannot remove the entry in use.
  mbLookingUp = true;
  bool found = it->second->QueryInterface(iid, out);
  mbLookingUp = false;
  return found;
}

// Copies the pointers in priority order and adds a reference to each under one lock, so no service
// can go away in between. The caller owes the releases, which sSnapshot makes.
void cJQFrameWork::SnapshotServices(std::vector<cIJQSystemService*>& out, bool ascending) {
  cJQLockHolder holder(mLock);
  mbWalkingServices = true;
  out.reserve(mServicesByPriority.size());
  if (ascending) {
    for (auto& entry : mServicesByPriority) out.push_back(entry.second);
  } else {
    for (auto it = mServicesByPriority.rbegin(); it != mServicesByPriority.rend(); ++it) out.push_back(it->second);
  }
  for (cIJQSystemService* service : out) service->AddRef();
  mbWalkingServices = false;
}


// Visits the services from the highest priority down without holding the lock. One registered
// during the walk is not visited; one unregistered still is, as the snapshot keeps it alive. A
// null enumerator visits nothing and the result is still true.
bool cJQFrameWork::ForEachService(cIJQServiceEnumerator* enumerator, uintptr_t a, uintptr_t b) {
  sSnapshot snapshot;
  std::vector<cIJQSystemService*>& services = snapshot.services;
  SnapshotServices(services, false);
  for (cIJQSystemService* service : services) {
    void* unknown = nullptr;
    if (enumerator && service->QueryInterface(kIIDJQUnknown, &unknown)) {
      auto* object = static_cast<cIJQUnknown*>(unknown);
      enumerator->OnService(object, a, b);
      // Gives back the reference of the query, so an enumerator that keeps the object must add its
      // own.
      object->Release();
    }
  }
  return true;
}

// ---- Hooks ----

bool cJQFrameWork::AttachHooks(cIJQLifeCycleHooks* hooks) {
  if (!hooks) return false;
  cJQLockHolder holder(mLock);
  if (mbCopyingHooks) return false;
  // Refusing a second attach keeps it at one reference and one call per notification for a hooks
  // object.
  if (std::find(mHooks.begin(), mHooks.end(), hooks) != mHooks.end()) return false;
  hooks->AddRef();
  mHooks.push_back(hooks);
  return true;
}

bool cJQFrameWork::DetachHooks(cIJQLifeCycleHooks* hooks) {
  {
    cJQLockHolder holder(mLock);
    if (mbCopyingHooks) return false;
    auto it = std::find(mHooks.begin(), mHooks.end(), hooks);
    if (it == mHooks.end()) return false;
    mHooks.erase(it);
  }
  // Released after the lock is left, because this may be the last reference and the destructor may
  // call the framework.
  hooks->Release();
  return true;
}

// Calls one hook function on the attached objects in attach order, outside the lock. The
// references of the copy let an object detach itself or another during the walk: a detached one
// stays alive and is still called this time.
bool cJQFrameWork::NotifyHooks(eHook hook) {
  std::vector<cIJQLifeCycleHooks*> copy;
  {
    cJQLockHolder holder(mLock);
    if (mbCopyingHooks) return false;
    mbCopyingHooks = true;
    copy = mHooks;
    for (cIJQLifeCycleHooks* hooks : copy) hooks->AddRef();
    mbCopyingHooks = false;
  }
  sAtExit release{[&copy] {
    for (cIJQLifeCycleHooks* hooks : copy) hooks->Release();
  }};
  for (cIJQLifeCycleHooks* hooks : copy) {
    switch (hook) {
      case kHookPreFrameWorkInit: hooks->PreFrameWorkInit(); break;
      case kHookPostFrameWorkInit: hooks->PostFrameWorkInit(); break;
      case kHookPostAppInit: hooks->PostAppInit(); break;
      case kHookPreAppShutdown: hooks->PreAppShutdown(); break;
      case kHookPostAppShutdown: hooks->PostAppShutdown(); break;
      case kHookPostSystemShutdown: hooks->PostSystemShutdown(); break;
      case kHookOnAbortiveQuit: hooks->OnAbortiveQuit(); break;
    }
  }
  return true;
}

// ---- Tick and idle lists ----

bool cJQFrameWork::JoinTickList(cIJQSystemService* service) {
  if (!service) return false;
  cJQLockHolder holder(mLock);
  if (mbCopyingTick) return false;
  sint32 priority = service->GetTickPriority();
  uint32 id = service->GetServiceId();
  // The list runs from high to low tick priority and a newcomer goes behind its equals: in 10, 5,
  // 5, 1 a new 5 lands before the 1. If its id is met on the way, the list stays as it is and the
  // answer is true.
  auto it = mTickList.begin();
  for (; it != mTickList.end(); ++it) {
    if ((*it)->GetServiceId() == id) return true;
    if ((*it)->GetTickPriority() < priority) break;
  }
  service->AddRef();
  mTickList.insert(it, service);
  return true;
}

bool cJQFrameWork::LeaveTickList(cIJQSystemService* service) {
  {
    cJQLockHolder holder(mLock);
    if (mbCopyingTick) return false;
    auto it = std::find(mTickList.begin(), mTickList.end(), service);
    if (it == mTickList.end()) return false;
    mTickList.erase(it);
    if (mnTickNesting > 0) {
      mTickRelease.push_back(service);  // keeps the list's reference until the pass ends
      return true;
    }
  }
  service->Release();
  return true;
}

bool cJQFrameWork::JoinIdleList(cIJQSystemService* service) {
  if (!service) return false;
  cJQLockHolder holder(mLock);
  if (mbCopyingIdle) return false;
  // Unlike the tick list, this one compares pointers, keeps the order of joining and answers false
  // for a service already in it.
  if (std::find(mIdleList.begin(), mIdleList.end(), service) != mIdleList.end()) return false;
  service->AddRef();
  mIdleList.push_back(service);
  return true;
}

bool cJQFrameWork::LeaveIdleList(cIJQSystemService* service) {
  {
    cJQLockHolder holder(mLock);
    if (mbCopyingIdle) return false;
    auto it = std::find(mIdleList.begin(), mIdleList.end(), service);
    if (it == mIdleList.end()) return false;
    mIdleList.erase(it);
    if (mnIdleNesting > 0) {
      // A running pass may still have this pointer in its copy, so the list's reference is kept
      // until the outermost pass ends.
      mIdleRelease.push_back(service);
      return true;
    }
  }
  service->Release();
  return true;
}

sint32 cJQFrameWork::GetIdlePassInterval() {
  cJQLockHolder holder(mLock);
  return mnIdleInterval;
}

void cJQFrameWork::SetIdlePassInterval(sint32 interval) {
  cJQLockHolder holder(mLock);
  // RunIdlePass divides by this value, so 0 and negative intervals become 1, which makes idle
  // calls due on every pass.
  mnIdleInterval = interval < 1 ? 1 : interval;
}

// Ticks from a copy of the list, since a Tick may join, leave or unregister services or start a
// nested pass. Changes show from the next copy on, so a service that leaves before its turn is
// still ticked in this pass.
void cJQFrameWork::RunTickPass(uint32 passNumber) {
  cIJQSystemService* const* services;
  size_t count;
  {
    cJQLockHolder holder(mLock);
    size_t depth = static_cast<size_t>(++mnTickNesting);
    // Each nesting depth has its own buffer, which later passes reuse. Growing the outer vector
    // moves the inner ones but not their heap storage, so the data pointers held by outer passes
    // stay valid.
    if (mTickCopies.size() < depth) mTickCopies.resize(depth);
    std::vector<cIJQSystemService*>& copy = mTickCopies[depth - 1];
    mbCopyingTick = true;
    copy.assign(mTickList.begin(), mTickList.end());
    mbCopyingTick = false;
    // The buffer of this depth stays put while deeper passes use theirs.
    services = copy.data();
    count = copy.size();
  }
  sAtExit done{[this] {
    std::vector<cIJQSystemService*> released;
    {
      cJQLockHolder holder(mLock);
      // Only the outermost pass gives the references back, as the copies of outer passes can still
      // point at services that left.
      if (mnTickNesting == 1 && !mTickRelease.empty()) released.swap(mTickRelease);
      --mnTickNesting;
    }
    ReleaseList(released);
  }};
  for (size_t i = 0; i < count; ++i) services[i]->Tick(passNumber);
}

void cJQFrameWork::RunIdlePass() {
  uint32 pass;
  {
    cJQLockHolder holder(mLock);
    // The counter moves before the ticks, so a pass nested in a Tick gets the next number.
    pass = mnPassCounter++;
  }
  RunTickPass(pass);
  cIJQSystemService* const* services = nullptr;
  size_t count = 0;
  uint32 idlePass = 0;
  {
    cJQLockHolder holder(mLock);
    // The depth goes up even when no idle calls are due, because the exit action below lowers it
    // either way.
    size_t depth = static_cast<size_t>(++mnIdleNesting);
    // With an interval of 3 and no nested passes, tick passes 0 and 1 leave the counter at 1 and 2
    // and nothing idles; pass 2 brings it to 3, and 3 % 3 == 0 runs the idle calls.
    if (mnPassCounter % static_cast<uint32>(mnIdleInterval) == 0) {
      idlePass = ++mnIdlePassNumber;
      if (mIdleCopies.size() < depth) mIdleCopies.resize(depth);
      std::vector<cIJQSystemService*>& copy = mIdleCopies[depth - 1];
      mbCopyingIdle = true;
      copy.assign(mIdleList.begin(), mIdleList.end());
      mbCopyingIdle = false;
      services = copy.data();
      count = copy.size();
    }
  }
  sAtExit done{[this] {
    std::vector<cIJQSystemService*> released;
    {
      cJQLockHolder holder(mLock);
      if (mnIdleNesting == 1 && !mIdleRelease.empty()) released.swap(mIdleRelease);
      --mnIdleNesting;
    }
    ReleaseList(released);
  }};
  for (size_t i = 0; i < count; ++i) services[i]->Idle(idlePass);
}

// ---- Quitting ----

void cJQFrameWork::RequestQuit(sint32 exitCode) {
  cJQLockHolder holder(mLock);
  // In this mode no message is posted: the loop polls OwnLoopQuitRequested, and a later request
  // replaces the exit code of an earlier one.
  if (mbOwnLoop) {
    mbQuitRequested = true;
    mnRequestedExitCode = exitCode;
    return;
  }
  // WM_QUIT goes to the queue of the thread that runs the life cycle, also when
  // another thread asks (a quit posted to the asking thread's own queue would
  // never reach the loop).
  uint32 caller = nJQWin::GetCurrentThreadId();
  if (mnMainThreadId == 0 || mnMainThreadId == caller) {
    nJQWin::PostQuitMessage(exitCode);
  } else {
    nJQWin::PostThreadMessageA(mnMainThreadId, nJQWin::WM_QUIT, static_cast<nJQWin::WPARAM>(exitCode), 0);
  }
}

bool cJQFrameWork::OwnLoopQuitRequested(sint32* exitCode) {
  // The exit code is written only when the answer is true, so callers must not read it otherwise.
  cJQLockHolder holder(mLock);
  if (!mbOwnLoop || !mbQuitRequested) return false;
  *exitCode = mnRequestedExitCode;
  return true;
}

// Ends the process without stopping the bands or running RunShutdown; the hooks get this one call
// before std::exit.
void cJQFrameWork::AbortiveQuit(sint32 exitCode) {
  nJQWin::OutputDebugStringA("cJQFrameWork::AbortiveQuit()\n");
  NotifyHooks(kHookOnAbortiveQuit);
  nJQWin::OutputDebugStringA("cJQFrameWork::AbortiveQuit(): Calling exit().\n");
  std::exit(exitCode);
}

// ---- Settings, streams and the Windows side ----

void cJQFrameWork::SetTraceLevel(sint32 level) {
  mnTraceLevel = level;
  // The longest 32-bit value, -2147483648, takes 11 characters plus the terminator, so 16 bytes
  // are enough.
  char text[16];
  std::snprintf(text, sizeof(text), "%d", level);
  JQSetEnvironment("JQFRAMEWORK_DEBUG_LEVEL", text);
}

// Makes the stream on first use; kinds 0 and 1 are output, 2 is input. The index is not checked
// here, so callers must pass 0 to 2 and hold mLock. If creation or the query fails, the slot stays
// empty, the answer is null and the next call tries again.
cIJQUnknown* cJQFrameWork::StdStream(sint32 kind) {
  sStdStream& stream = mStreams[kind];
  if (!stream.object && JQGetFrameWorkPlugins().createNullStream) {
    cIJQUnknown* created = JQGetFrameWorkPlugins().createNullStream(kind);
    if (created) {
      void* iface = nullptr;
      if (created->QueryInterface(kind == 2 ? kIIDIStream : kIIDOStream, &iface)) {
        stream.object = created;
        stream.iface = iface;
      }
      created->Release();  // the stream keeps the reference of the query
    }
  }
  return stream.object;
}

// The pointer is lent without a reference for the caller; SetStdStream drops the framework's own
// reference when it replaces the stream.
cJQOStream* cJQFrameWork::GetOutStream0() {
  cJQLockHolder holder(mLock);
  StdStream(0);
  return static_cast<cJQOStream*>(mStreams[0].iface);
}

cJQOStream* cJQFrameWork::GetOutStream1() {
  cJQLockHolder holder(mLock);
  StdStream(1);
  return static_cast<cJQOStream*>(mStreams[1].iface);
}

cJQIStream* cJQFrameWork::GetInStream() {
  cJQLockHolder holder(mLock);
  StdStream(2);
  return static_cast<cJQIStream*>(mStreams[2].iface);
}

bool cJQFrameWork::QueryStdStream(sint32 kind, uint32 iid, void** out) {
  cJQLockHolder holder(mLock);
  if (!out || kind < 0 || kind > 2) return false;
  cIJQUnknown* stream = StdStream(kind);
  return stream && stream->QueryInterface(iid, out);
}

bool cJQFrameWork::SetStdStream(sint32 kind, cIJQUnknown* object) {
  cIJQUnknown* old = nullptr;
  bool result = true;
  {
    cJQLockHolder holder(mLock);
    if (kind < 0 || kind > 2) return false;
    old = mStreams[kind].object;
    // The slot is cleared first, so an object without the needed interface leaves it empty and
    // gives false. A null object also empties it but gives true.
    mStreams[kind] = sStdStream{};
    if (object) {
      void* iface = nullptr;
      // The slot keeps the reference taken by this query; the caller's own reference is not
      // touched.
      result = object->QueryInterface(kind == 2 ? kIIDIStream : kIIDOStream, &iface);
      if (result) mStreams[kind] = sStdStream{object, iface};
    }
  }
  if (old) old->Release();
  return result;
}

void cJQFrameWork::SetAppObject(cIJQApp* app) {
  cJQLockHolder holder(mLock);
  JQSetApplicationGlobal(app);
}

cIJQApp* cJQFrameWork::GetAppObject() { return Application(); }

void cJQFrameWork::ShowExceptionBox(const char* text) {
  // MessageBoxA runs a message loop of its own until the box is closed, so ticking is switched off
  // for that time.
  SetTicking(false);
  nJQWin::MessageBoxA(nullptr, text ? text : "??? Unknown exception ???", "Exception encountered",
                      nJQWin::MB_OK | nJQWin::MB_ICONWARNING);
  SetTicking(true);
}

tJQWindowHandle cJQFrameWork::GetMainWindow() {
  cJQLockHolder holder(mLock);
  return mpMainWindow;
}

void cJQFrameWork::SetMainWindow(tJQWindowHandle window) {
  cJQLockHolder holder(mLock);
  mpMainWindow = window;
}

// ---- Bands ----

bool cJQFrameWork::StartSystemBand() {
  // An application that is also a service joins the table here, in time to be started in the band
  // of its priority. The table takes its own references, so the one from the query is given back.
  if (cIJQApp* app = Application()) {
    void* service = nullptr;
    if (app->QueryInterface(kIIDJQSystemService, &service)) {
      auto* appService = static_cast<cIJQSystemService*>(service);
      RegisterService(appService);
      appService->Release();
    }
  }
  sSnapshot snapshot;
  std::vector<cIJQSystemService*>& services = snapshot.services;
  SnapshotServices(services, false);
  for (cIJQSystemService* service : services) {
    // Priorities fall along the walk, so the first service at or below the top of the application
    // band ends it. A failed Start just leaves the service unmarked.
    if (service->GetPriority() <= kJQAppBandHighest) break;
    if (service->Start()) service->SetRunning(true);
  }
  return true;
}

bool cJQFrameWork::StartApplicationBand() {
  sSnapshot snapshot;
  std::vector<cIJQSystemService*>& services = snapshot.services;
  SnapshotServices(services, false);
  bool result = true;
  for (cIJQSystemService* service : services) {
    sint32 priority = service->GetPriority();
    if (priority > kJQAppBandHighest) continue;
    if (priority < kJQAppBandLowest) break;
    if (service->Start()) {
      service->SetRunning(true);
      continue;
    }
    // A failed Start is passed over unless the service answers to the application interface; then
    // the band ends at once and the startup fails.
    void* app = nullptr;
    if (service->QueryInterface(kIIDJQApp, &app)) {
      static_cast<cIJQApp*>(app)->Release();
      result = false;
      break;
    }
  }
  return result;
}

bool cJQFrameWork::StartLateBand() {
  sSnapshot snapshot;
  std::vector<cIJQSystemService*>& services = snapshot.services;
  SnapshotServices(services, false);
  for (cIJQSystemService* service : services) {
    // This band has no lower limit, so the walk goes to the end and skips the higher bands.
    if (service->GetPriority() < kJQAppBandLowest && service->Start()) service->SetRunning(true);
  }
  return true;
}

bool cJQFrameWork::StopLateBand() {
  sSnapshot snapshot;
  std::vector<cIJQSystemService*>& services = snapshot.services;
  // Ascending order stops the lowest priority first, the reverse of the start. A failed Stop makes
  // the result false and leaves the service marked as running, but the rest are still stopped.
  SnapshotServices(services, true);
  bool result = true;
  for (cIJQSystemService* service : services) {
    if (service->GetPriority() >= kJQAppBandLowest) break;
    if (service->Stop()) {
      service->SetRunning(false);
    } else {
      result = false;
    }
  }
  return result;
}

bool cJQFrameWork::StopApplicationBand() {
  sSnapshot snapshot;
  std::vector<cIJQSystemService*>& services = snapshot.services;
  SnapshotServices(services, true);
  bool result = true;
  for (cIJQSystemService* service : services) {
    sint32 priority = service->GetPriority();
    if (priority < kJQAppBandLowest) continue;
    // Priorities rise along this walk, so late services are skipped and the first one of the
    // system band ends it.
    if (priority >= kJQSystemBandLowest) break;
    if (service->Stop()) {
      service->SetRunning(false);
    } else {
      result = false;
    }
  }
  return result;
}

bool cJQFrameWork::StopSystemBand() {
  sSnapshot snapshot;
  std::vector<cIJQSystemService*>& services = snapshot.services;
  SnapshotServices(services, true);
  bool result = true;
  for (cIJQSystemService* service : services) {
    // There is no upper limit here, so the walk goes on to the highest priority.
    if (service->GetPriority() < kJQSystemBandLowest) continue;
    if (service->Stop()) {
      service->SetRunning(false);
    } else {
      result = false;
    }
  }
  return result;
}

// ---- Message loop ----

sint32 cJQFrameWork::PumpMessages() {
  for (;;) {
    // With ticking off there is no pass to run, so the thread sleeps until a message arrives
    // instead of spinning.
    if (!IsTicking()) nJQWin::WaitMessage();
    nJQWin::MSG msg{};
    // The queue is emptied before the next pass, so a pass never runs between two messages that
    // are already waiting.
    while (nJQWin::PeekMessageA(&msg, nullptr, 0, 0, nJQWin::PM_REMOVE) || msg.message == nJQWin::WM_QUIT) {
      if (msg.message == nJQWin::WM_QUIT) {
        sint32 code = static_cast<sint32>(msg.wParam);
        JQSetExitCode(code);
        return code;
      }
      nJQWin::TranslateMessage(&msg);
      nJQWin::DispatchMessageA(&msg);
      // Clearing the message keeps the WM_QUIT test from reading an old one when the next peek
      // finds nothing.
      msg = nJQWin::MSG{};
    }
    if (IsTicking()) RunIdlePass();
    sint32 requested;
    if (OwnLoopQuitRequested(&requested)) {
      JQSetExitCode(requested);
      return requested;
    }
  }
}

// ---- Life cycle ----

bool cJQFrameWork::RunStartup(const cJQCommandLine* commandLine, bool ownLoop) {
  SetState(0);
  {
    cJQLockHolder holder(mLock);
    if (JQGetFrameWorkPlugins().copyCommandLine) {
      // Copied before the held line is destroyed, so the argument may be the held line itself.
      cJQCommandLine* copy = JQGetFrameWorkPlugins().copyCommandLine(commandLine);
      if (mpCommandLine && JQGetFrameWorkPlugins().destroyCommandLine) JQGetFrameWorkPlugins().destroyCommandLine(mpCommandLine);
      mpCommandLine = copy;
      if (mpCommandLine && JQGetFrameWorkPlugins().setProgramPath) JQGetFrameWorkPlugins().setProgramPath(mpCommandLine);
    }
    mbOwnLoop = ownLoop;
    // RequestQuit posts WM_QUIT to this thread, so the main loop must run on the thread that ran
    // the startup.
    mnMainThreadId = nJQWin::GetCurrentThreadId();
  }
  // mCOM starts before the application creates its services, and then enters the table like
  // another service.
  if (mCOM.Start()) mCOM.SetRunning(true);
  {
    void* service = nullptr;
    if (mCOM.QueryInterface(kIIDJQSystemService, &service)) {
      auto* comService = static_cast<cIJQSystemService*>(service);
      RegisterService(comService);
      comService->Release();
    }
  }
  cIJQApp* app = Application();
  if (app) {
    app->CreateServices();
    app->RegisterDirectors();
    app->CompleteSetup();
  }
  SetState(1);
  // A refusal comes before the first hook call and before the bands start, so mCOM is stopped here
  // and no band has to be.
  if (app && !app->PrepareStart()) {
    mCOM.Stop();
    JQSetExitCode(-1);
    return false;
  }
  NotifyHooks(kHookPreFrameWorkInit);
  SetState(2);
  SetState(3);
  StartSystemBand();
  NotifyHooks(kHookPostFrameWorkInit);
  SetState(4);
  if (!StartApplicationBand()) {
    JQSetExitCode(-1);
    return false;
  }
  // Ticking goes on once the application band is up, so the late services start with it already
  // on.
  SetTicking(true);
  SetState(5);
  StartLateBand();
  SetState(6);
  if (app) app->OnStarted();
  NotifyHooks(kHookPostAppInit);
  // Code called during startup may have set an exit code; any value but 0 makes the startup answer
  // false.
  return JQGetExitCode() == 0;
}

bool cJQFrameWork::RunMainLoop() {
  cIJQApp* app = Application();
  SetState(7);
  // PumpMessages is the default loop, used without an application or when RunOwnLoop answers
  // false.
  if (!app || !app->RunOwnLoop()) PumpMessages();
  return JQGetExitCode() == 0;
}

bool cJQFrameWork::RunShutdown() {
  cIJQApp* app = Application();
  SetState(8);
  SetState(9);
  SetState(10);
  NotifyHooks(kHookPreAppShutdown);
  if (app) app->OnShutdown();
  // The bands stop in the reverse of their start order, with hooks told in between. Ticking stays
  // on until the system band has been stopped.
  StopLateBand();
  SetState(11);
  StopApplicationBand();
  NotifyHooks(kHookPostAppShutdown);
  SetState(12);
  StopSystemBand();
  SetTicking(false);
  NotifyHooks(kHookPostSystemShutdown);
  // Every reference is dropped after leaving the lock, so that a service's
  // destructor may still call the framework.
  std::vector<cIJQSystemService*> released;
  std::vector<cIJQLifeCycleHooks*> hooks;
  {
    cJQLockHolder holder(mLock);
    // A service is gathered once per reference held: one that is registered and on the tick list
    // appears three times.
    released.insert(released.end(), mIdleList.begin(), mIdleList.end());
    released.insert(released.end(), mIdleRelease.begin(), mIdleRelease.end());
    released.insert(released.end(), mTickList.begin(), mTickList.end());
    released.insert(released.end(), mTickRelease.begin(), mTickRelease.end());
    mIdleList.clear();
    mIdleRelease.clear();
    mTickList.clear();
    mTickRelease.clear();
    for (auto& entry : mServicesById) released.push_back(entry.second);
    mServicesById.clear();
    for (auto& entry : mServicesByPriority) released.push_back(entry.second);
    mServicesByPriority.clear();
  }
  // The table is empty from here on: cached accessors must not hand out a
  // service while (or after) its destructor runs.
  JQBumpServiceTableGeneration();
  ReleaseList(released);
  {
    cJQLockHolder holder(mLock);
    // Swapping the list out lets the hooks be released outside the lock, after the services.
    hooks.swap(mHooks);
  }
  for (cIJQLifeCycleHooks* hook : hooks) hook->Release();
  {
    cJQLockHolder holder(mLock);
    // Comes after the services' references are dropped, so destructors run by those releases have
    // finished before this Stop.
    mCOM.Stop();
  }
  SetState(13);
  SetState(14);
  JQReleaseGlobals();
  return JQGetExitCode() == 0;
}
