/*
 * Takes sound requests to the registered players and ticks updatable objects, driven by one
 * periodic timer. Post queues a request that the next Update drains through DoMessage and
 * Dispatch, while PlayNow calls Dispatch at once on the caller's thread. The service lock covers
 * Start, Stop, ticks and dispatch; the lists have locks of their own. The service, updatable and
 * player locks are taken again by a thread that already holds them, so they must be re-enterable.
 * List changes made during a walk are parked until the outermost walk ends.
 */
#include "sound/KVAudioService.h"

#include <algorithm>
#include <cctype>

#include "framework/core/JQCOM.h"
#include "framework/core/JQDirectoryServiceIf.h"
#include "framework/core/JQMessageServer.h"
#include "framework/util/KVSoundVoiceIf.h"
#include "sound/KVSoundHandlers.h"
#include "sound/KVSoundRequest.h"
#include "sound/KVSoundSettings.h"

namespace {

// Swaps the list out before releasing anything, so a Release that leads back into the service
// finds an empty list instead of changing the one being walked.
template <class T>
void ReleaseAll(std::vector<T*>& list) {
  std::vector<T*> taken;
  taken.swap(list);
  for (T* object : taken) object->Release();
}

// Removes the first entry of the object (and its reference); whether it was there.
template <class T>
bool RemoveFirst(std::vector<T*>& list, T* object) {
  auto it = std::find(list.begin(), list.end(), object);
  if (it == list.end()) return false;
  // The entry goes before the reference does, so the list never holds a pointer to a freed object.
  // A caller that uses the object afterwards must hold a reference of its own.
  list.erase(it);
  object->Release();
  return true;
}

// Each entry owns one reference, taken here and given back by RemoveFirst or ReleaseAll.
// Duplicates are not checked for; the callers that care do that themselves.
template <class T>
void Append(std::vector<T*>& list, T* object) {
  object->AddRef();
  list.push_back(object);
}

}  // namespace

cKVAudioService::cKVAudioService() : cJQSystemService(kServiceIdAudio, kAudioServicePriority) {
  // The directory service may not exist yet at this point. Start asks again unless SetBasePath has
  // been called in between.
  cJQServicePtr<cIJQDirectoryService> directories(kServiceIdDirectory, kIIDJQDirectoryService);
  if (directories) msBasePath = directories->GetDataDirectory();
}

cKVAudioService::~cKVAudioService() {
  // A service freed without Stop still lets go of what it holds.
  if (mpTimer) {
    // The timer goes before the lists, so that nothing ticks them while they are being emptied.
    mpTimer->Stop();
    delete mpTimer;
    mpTimer = nullptr;
  }
  delete mpServiceClock;
  mpServiceClock = nullptr;
  ReleaseAll(mPlayers);
  ReleaseAll(mPendingPlayerAdds);
  ReleaseAll(mPendingPlayerRemovals);
  ReleaseAll(mFast);
  ReleaseAll(mSlow);
  ReleaseAll(mPendingFast);
  ReleaseAll(mPendingSlow);
  ReleaseAll(mPendingRemovals);
  ReleaseAll(mSystems);
  ReleaseAll(mKeepAlive);
  if (mpSettings) mpSettings->Release();
  if (mpRegistry) mpRegistry->Release();
  if (mpQueue) mpQueue->Release();
}

// Each interface is a separate base of this class, so the cast must name the right one for the
// pointer to be usable through void**. An unknown id leaves *out as it was.
bool cKVAudioService::QueryInterface(uint32 iid, void** out) {
  if (!out) return false;
  void* answer = nullptr;
  switch (iid) {
    case kIIDJQUnknown:
    case kIIDAudioService: answer = static_cast<cIKVAudioService*>(this); break;
    case kIIDJQSystemService: answer = static_cast<cIJQSystemService*>(this); break;
    case kIIDKVAudioMessageListener: answer = static_cast<cIJQMessageListener*>(this); break;
    case kIIDSoundListener: answer = static_cast<cIKVSoundListener*>(this); break;
    case kIIDSoundListenerEx: answer = static_cast<cIKVSoundListenerEx*>(this); break;
    case kIIDSoundReverb: answer = static_cast<cIKVSoundReverb*>(this); break;
    default: return false;
  }
  *out = answer;
  // The caller owns this reference and must release it.
  AddRef();
  return true;
}

// ---------------------------------------------------------------------------
// Start and Stop
// ---------------------------------------------------------------------------

bool cKVAudioService::Start() {
  cJQLockHolder hold(mServiceLock);
  // A service started again after Stop ticks, drains and takes objects off
  // its lists as before.
  mbStopping.store(false);
  // A path given through SetBasePath survives a restart; otherwise the data directory is read
  // afresh each time.
  if (!mbBasePathSet) {
    cJQServicePtr<cIJQDirectoryService> directories(kServiceIdDirectory, kIIDJQDirectoryService);
    if (directories) msBasePath = directories->GetDataDirectory();
  }
  if (cIJQMessageServer* server = JQGetMessageServer())
    server->AddListener(static_cast<cIJQMessageListener*>(this), kMsgSoundRequest);

  // A second Start while the timer runs skips this block, so there is never a second timer beside
  // a running one.
  if (mbEnabled.load() && !mbTimerRunning.load()) {
    {
      // The queue pointer is changed by Start and Stop with both the service lock and the queue
      // lock held. Holding either one is therefore enough to read it, as Update does with the
      // first and PostRequest with the second.
      cJQLockHolder queue(mQueueLock);
      if (!mpQueue) {
        mpQueue = new cJQMessageQueue();
        mpQueue->AddRef();
      }
    }
    // If an object can't be created its pointer stays null, and GetSoundSettings or
    // GetHandlerRegistry then answers false. The service starts all the same.
    if (cIJQCOM* com = JQCOMInstance()) {
      if (!mpSettings)
        com->CreateObject(kClsidKVSoundSettings, kIIDSoundSettings, reinterpret_cast<void**>(&mpSettings));
      if (!mpRegistry)
        com->CreateObject(kClsidKVSoundHandlerRegistry, kIIDSoundHandlerRegistry,
                          reinterpret_cast<void**>(&mpRegistry));
    }
    if (!mpServiceClock) mpServiceClock = new cWKTimer(kWKTimerMilliseconds);
    mpServiceClock->Restart();
    // Both marks are read after the clock restarts and before the timer starts, so the first tick
    // measures from here and not from an earlier run.
    mnLastTime = GetTime();
    mnSlowMark = mnLastTime;
    // With a manual clock no timer is made and ticks have to come from a caller. The running flag
    // is set anyway, because Update and PostRequest refuse to work without it.
    if (mpManualClock) {
      mbTimerRunning.store(true);
    } else {
      mpTimer = new cJQCallbackTimer();
      mpTimer->SetInterval(kAudioTimerPeriodMs);
      mpTimer->SetCallback(&TimerCallback, reinterpret_cast<uintptr_t>(this));
      // The timer holds the service while it runs, so that a call already on
      // its way never finds the service gone.
      mbTimerRunning.store(mpTimer->Start(kAudioTimerPeriodMs, static_cast<cIKVAudioService*>(this)));
      if (cWKCallbackThread* thread = mpTimer->GetCallbackThread()) thread->SetPriority(kAudioTimerThreadLevel);
    }
  }
  return true;
}

bool cKVAudioService::Stop() {
  // Set before waiting for the lock, because PostRequest and RemoveUpdatable read it without
  // taking the service lock and should see it at once.
  mbStopping.store(true);
  // The service lock is kept through the whole teardown: a timer call that
  // is already waiting for it then finds stopping set and does nothing.
  cJQLockHolder hold(mServiceLock);
  if (mpTimer) mpTimer->Stop();
  if (mpServiceClock) mpServiceClock->Stop();
  if (cIJQMessageServer* server = JQGetMessageServer())
    server->RemoveListener(static_cast<cIJQMessageListener*>(this), kMsgSoundRequest);
  if (mpTimer) {
    delete mpTimer;
    mpTimer = nullptr;
  }
  delete mpServiceClock;
  mpServiceClock = nullptr;
  {
    // Parked adds and removals own references too, so they are released along with the list
    // itself.
    cJQLockHolder players(mPlayerLock);
    ReleaseAll(mPlayers);
    ReleaseAll(mPendingPlayerAdds);
    ReleaseAll(mPendingPlayerRemovals);
  }
  {
    cJQLockHolder updatables(mUpdatableLock);
    // Own references for the length of the loop, so a voice that drops other references while
    // stopping can't free an object still to be visited. Stopping is already set, so a
    // RemoveUpdatable call made from StopNow returns without touching the lists.
    std::vector<cJQRefPtr<cIKVSoundUpdatable>> listed;
    for (cIKVSoundUpdatable* object : mFast) listed.emplace_back(object);
    for (cIKVSoundUpdatable* object : mSlow) listed.emplace_back(object);
    for (cIKVSoundUpdatable* object : listed) {
      cJQRefPtr<cIKVSoundVoice> voice;
      if (object->QueryInterface(kIIDSoundVoice, voice.AsOutVoid()) && voice) voice->StopNow();
    }
    ReleaseAll(mFast);
    ReleaseAll(mSlow);
    ReleaseAll(mPendingFast);
    ReleaseAll(mPendingSlow);
    ReleaseAll(mPendingRemovals);
    mnPendingCount = 0;
  }
  // Cleared so that the next Start passes its check and builds a new timer and clock.
  mbTimerRunning.store(false);
  {
    cJQLockHolder systems(mSystemLock);
    ReleaseAll(mSystems);
  }
  {
    cJQLockHolder extensions(mExtensionLock);
    mExtensions.clear();
  }
  {
    cJQLockHolder keep(mKeepAliveLock);
    ReleaseAll(mKeepAlive);
  }
  if (mpSettings) mpSettings->Release();
  mpSettings = nullptr;
  if (mpRegistry) mpRegistry->Release();
  mpRegistry = nullptr;
  // The pointer is taken away under the queue lock, so a PostRequest on another thread either
  // finishes its push first or finds null. Clearing and releasing can then happen outside that
  // lock.
  cJQMessageQueue* queue = nullptr;
  {
    cJQLockHolder queueHold(mQueueLock);
    queue = mpQueue;
    mpQueue = nullptr;
  }
  if (queue) {
    queue->Clear();
    queue->Release();
  }
  return true;
}

// ---------------------------------------------------------------------------
// The timer and Update
// ---------------------------------------------------------------------------

void cKVAudioService::TimerCallback(uintptr_t user) { reinterpret_cast<cKVAudioService*>(user)->OnTimer(); }

// Measures the time since the previous tick and passes it on. With the last time at 1000 and now
// at 1016, Update gets 16. If the clock reads lower than before, it gets 0 instead of a huge
// wrapped difference.
void cKVAudioService::OnTimer() {
  cJQLockHolder hold(mServiceLock);
  if (mbStopping.load()) return;
  const uint32 now = GetTime();
  const sint32 elapsed = now >= mnLastTime ? sint32(now - mnLastTime) : 0;
  Update(elapsed);
  mnLastTime = now;
}

// Milliseconds from the manual clock if one is set, else from the service clock, or 0 when neither
// exists, as before Start and after Stop.
uint32 cKVAudioService::GetTime() {
  cJQLockHolder hold(mServiceLock);
  if (mpManualClock) return mpManualClock(mnManualClockUser);
  return mpServiceClock ? uint32(mpServiceClock->GetElapsed()) : 0;
}

bool cKVAudioService::Update(sint32 elapsedMs) {
  cJQLockHolder hold(mServiceLock);
  // Also checked here because Update can be called without going through OnTimer.
  if (mbStopping.load() || !mbTimerRunning.load()) return false;

  // Drain the requests posted since the last tick.
  if (mpQueue) {
    cIJQMessage* message = nullptr;
    // Runs until the queue is empty, so a request posted by a player during the drain is handled
    // in this same tick. PopFront leaves the message's reference with this loop, which gives it
    // back after use.
    while (mpQueue->PopFront(&message) && message) {
      DoMessage(message);
      message->Release();
      message = nullptr;
    }
  }

  // With ticking off, requests are still drained above; just the two lists stand still.
  if (mbTicking.load()) {
    cJQLockHolder updatables(mUpdatableLock);
    // The lock does not keep out the thread that holds it, so an object could change the lists
    // from inside its own Update. The raised count makes AddUpdatable and RemoveUpdatable park
    // such changes.
    JQAtomicAdd(&mnWalkCount, 1);
    TickList(mFast, elapsedMs);
    // The slow-list clock: the service clock's time at the last slow tick.
    const uint32 time = GetTime();
    // Guards the unsigned subtraction below after the clock has gone back. With the mark at 500
    // and the time at 20, the difference would wrap to 4294966816 and set off a slow tick at once;
    // moving the mark to 20 gives 0.
    if (time < mnSlowMark) mnSlowMark = time;
    if (time - mnSlowMark > kAudioSlowPeriodMs) {
      mnSlowMark = time;
      TickList(mSlow, elapsedMs);
    }
    EndUpdatableWalk();
  }
  return true;
}

void cKVAudioService::TickList(std::vector<cIKVSoundUpdatable*>& list, sint32 elapsedMs) {
  // Changes made during the walk wait for its end, so the list stays as it
  // is; each object is held by the list until then.
  for (size_t i = 0; i < list.size(); ++i) {
    // An object that returns false ends this pass over the list; those after it are not called
    // until the list is next ticked.
    if (!list[i]->Update(elapsedMs)) break;
  }
}

void cKVAudioService::EndUpdatableWalk() {
  cJQLockHolder updatables(mUpdatableLock);
  // The count after the decrement: walks can nest, and only the outermost one, which brings it to
  // 0, applies the parked changes.
  if (JQAtomicAdd(&mnWalkCount, -1) != 0) return;
  // Taken into local lists while the count is 0, so the calls below act on the real lists
  // directly. The parked references are released after each call, which keeps the object alive
  // through it.
  std::vector<cIKVSoundUpdatable*> removals, fast, slow;
  removals.swap(mPendingRemovals);
  fast.swap(mPendingFast);
  slow.swap(mPendingSlow);
  mnPendingCount = 0;
  // Removals come first, then fast adds, then slow ones. An object both removed and added during a
  // walk therefore ends up listed, and one added to both ends up on the slow list.
  for (cIKVSoundUpdatable* object : removals) {
    RemoveUpdatable(object);
    object->Release();
  }
  for (cIKVSoundUpdatable* object : fast) {
    AddUpdatable(object, kSoundTickFast);
    object->Release();
  }
  for (cIKVSoundUpdatable* object : slow) {
    AddUpdatable(object, kSoundTickSlow);
    object->Release();
  }
}

// ---------------------------------------------------------------------------
// Tick lists
// ---------------------------------------------------------------------------

bool cKVAudioService::AddUpdatable(cIKVSoundUpdatable* object, sint32 periodMs) {
  // Any period other than kSoundTickFast selects the slow list; the number itself is not stored.
  if (!object) return false;
  cJQLockHolder updatables(mUpdatableLock);
  if (mnWalkCount > 0) {
    Append(periodMs == kSoundTickFast ? mPendingFast : mPendingSlow, object);
    JQAtomicAdd(&mnPendingCount, 1);
    return true;
  }
  cJQRefPtr<cIKVSoundUpdatable> hold(object);  // the removal may drop the list's reference
  // Taken off both lists before it is appended, so adding an object again moves it instead of
  // having it ticked twice.
  RemoveUpdatable(object);
  Append(periodMs == kSoundTickFast ? mFast : mSlow, object);
  return true;
}

bool cKVAudioService::RemoveUpdatable(cIKVSoundUpdatable* object) {
  // During Stop the lists belong to the teardown, which releases every entry itself, so a removal
  // asked for by a stopping voice has nothing to do.
  if (mbStopping.load() || !object) return true;
  cJQLockHolder updatables(mUpdatableLock);
  if (mnWalkCount > 0) {
    Append(mPendingRemovals, object);
    JQAtomicAdd(&mnPendingCount, 1);
    return true;
  }
  RemoveFirst(mFast, object);
  RemoveFirst(mSlow, object);
  return true;
}

bool cKVAudioService::ForEachUpdatable(tKVUpdatableCallback callback, uintptr_t a, uintptr_t user) {
  if (!callback) return false;
  cJQLockHolder updatables(mUpdatableLock);
  // Lets the callback add or remove updatables without disturbing the index loops; the changes
  // take effect in EndUpdatableWalk.
  JQAtomicAdd(&mnWalkCount, 1);
  bool result = true;
  for (size_t i = 0; i < mFast.size(); ++i) {
    result = callback(mFast[i], a, user);
    if (!result) break;
  }
  for (size_t i = 0; i < mSlow.size(); ++i) {
    result = callback(mSlow[i], a, user);
    if (!result) break;
  }
  EndUpdatableWalk();
  return result;
}

// Counts what is on the list now; objects parked during a walk are not included until it ends.
size_t cKVAudioService::FastCount() {
  cJQLockHolder updatables(mUpdatableLock);
  return mFast.size();
}

size_t cKVAudioService::SlowCount() {
  cJQLockHolder updatables(mUpdatableLock);
  return mSlow.size();
}

namespace {

struct sVoiceSearch {
  sint32 userValue;
  cIKVSoundVoice* found;  // counted
};

// Objects that are not voices are passed over. On a match the reference from QueryInterface moves
// into search->found, and whoever started the search must release it.
bool MatchVoice(cIKVSoundUpdatable* object, uintptr_t, uintptr_t user) {
  auto* search = reinterpret_cast<sVoiceSearch*>(user);
  cIKVSoundVoice* voice = nullptr;
  if (!object->QueryInterface(kIIDSoundVoice, reinterpret_cast<void**>(&voice)) || !voice) return true;
  if (voice->GetUserValue() == search->userValue) {
    search->found = voice;
    return false;
  }
  voice->Release();
  return true;
}

bool CollectVoice(cIKVSoundUpdatable* object, uintptr_t, uintptr_t user) {
  auto* voices = reinterpret_cast<std::vector<cJQRefPtr<cIKVSoundVoice>>*>(user);
  cIKVSoundVoice* voice = nullptr;
  if (object->QueryInterface(kIIDSoundVoice, reinterpret_cast<void**>(&voice)) && voice) {
    // The smart pointer takes a reference of its own, so the one from QueryInterface is released
    // right after.
    voices->emplace_back(voice);
    voice->Release();
  }
  return true;
}

}  // namespace

bool cKVAudioService::FindVoice(sint32 userValue, uint32 iid, void** out) {
  sVoiceSearch search{userValue, nullptr};
  ForEachUpdatable(&MatchVoice, 0, reinterpret_cast<uintptr_t>(&search));
  if (!search.found) return false;
  // The search's reference keeps the voice alive until the caller's interface has been fetched. A
  // null out gives false even when the voice exists; HasVoice answers that question.
  const bool ok = out && search.found->QueryInterface(iid, out);
  search.found->Release();
  return ok;
}

bool cKVAudioService::HasVoice(sint32 userValue) {
  sVoiceSearch search{userValue, nullptr};
  ForEachUpdatable(&MatchVoice, 0, reinterpret_cast<uintptr_t>(&search));
  if (!search.found) return false;
  search.found->Release();
  return true;
}

bool cKVAudioService::StopAllVoices() {
  // Voices are gathered first and stopped after the walk is over. StopNow then runs without the
  // updatable lock held by this call, and a removal it causes is not parked on account of this
  // walk.
  std::vector<cJQRefPtr<cIKVSoundVoice>> voices;
  ForEachUpdatable(&CollectVoice, 0, reinterpret_cast<uintptr_t>(&voices));
  for (auto& voice : voices) voice->StopNow();
  return true;
}

// ---------------------------------------------------------------------------
// Requests and players
// ---------------------------------------------------------------------------

bool cKVAudioService::DoMessage(cIJQMessage* message) {
  // Reached from Update for queued messages. It finds the request again by asking the message for
  // its request interface, the reverse of the GetMessage call in PostRequest.
  if (!message || message->GetType() != kMsgSoundRequest) return false;
  cJQRefPtr<cIKVSoundRequest> request;
  if (!message->QueryInterface(kIIDSoundRequest, request.AsOutVoid()) || !request) return false;
  // Without a sound system the queued request is dropped, not kept for later. PlayNow goes
  // straight to Dispatch and does not make this check.
  if (GetSoundSystemCount() == 0) return false;
  return Dispatch(request.get());
}

bool cKVAudioService::CreateRequest(uint32 kind, uint32 iid, void** out, uint32 w1, uint32 w2, uint32 w3,
                                    uint32 w4) {
  return KVCreateSoundRequest(kind, iid, out, w1, w2, w3, w4);
}

bool cKVAudioService::CreateRequest(uint32 iid, void** out) { return KVCreateEmptySoundRequest(iid, out); }

bool cKVAudioService::PostRequest(cIKVSoundRequest* request) {
  if (!request) return false;
  // Held over both the check and the push, so Stop can't take the queue away between them.
  cJQLockHolder queue(mQueueLock);
  // Without a running timer nothing would ever drain the queue.
  if (!mbTimerRunning.load() || mbStopping.load() || !mpQueue) return false;
  return mpQueue->PushBack(request->GetMessage());
}

// Builds the request for Post and PlayNow. Null words make an empty request, while otherwise all
// four are read. Slot 1 or 2 picks the object reference to fill and 0 fills neither. On failure
// the result is an empty pointer, which the callers turn into false.
cJQRefPtr<cIKVSoundRequest> cKVAudioService::MakeRequest(uint32 kind, cIJQUnknown* object, int objectSlot,
                                                        const uint32* words) {
  cJQRefPtr<cIKVSoundRequest> request;
  const bool made = words ? CreateRequest(kind, kIIDSoundRequest, request.AsOutVoid(), words[0], words[1],
                                          words[2], words[3])
                          : CreateRequest(kIIDSoundRequest, request.AsOutVoid());
  if (!made || !request) return {};
  // The empty form of CreateRequest is not given the kind, so it has to be set here.
  request->SetKind(kind);
  if (objectSlot == 1) request->GetMessage()->SetObject1(object);
  if (objectSlot == 2) request->GetMessage()->SetObject2(object);
  return request;
}

// The object goes into the request's first object reference; with words, into
// its second.
bool cKVAudioService::Post(uint32 kind, cIJQUnknown* object) {
  cJQRefPtr<cIKVSoundRequest> request = MakeRequest(kind, object, 1, nullptr);
  // True means the request was queued, not that a player took it; the outcome of the later
  // Dispatch is not reported back.
  return request && PostRequest(request.get());
}

bool cKVAudioService::Post(uint32 kind, cIJQUnknown* object, uint32 w1, uint32 w2, uint32 w3, uint32 w4) {
  const uint32 words[4] = {w1, w2, w3, w4};
  cJQRefPtr<cIKVSoundRequest> request = MakeRequest(kind, object, 2, words);
  return request && PostRequest(request.get());
}

bool cKVAudioService::Post(uint32 kind, uint32 w1, uint32 w2, uint32 w3, uint32 w4) {
  const uint32 words[4] = {w1, w2, w3, w4};
  cJQRefPtr<cIKVSoundRequest> request = MakeRequest(kind, nullptr, 0, words);
  return request && PostRequest(request.get());
}

// Handles the request before returning, on the calling thread, and answers whether a player took
// it. The service lock makes it wait for a tick in progress on another thread.
bool cKVAudioService::PlayNow(uint32 kind, cIJQUnknown* object) {
  cJQLockHolder hold(mServiceLock);
  cJQRefPtr<cIKVSoundRequest> request = MakeRequest(kind, object, 1, nullptr);
  return request && Dispatch(request.get());
}

bool cKVAudioService::PlayNow(uint32 kind, cIJQUnknown* object, uint32 w1, uint32 w2, uint32 w3, uint32 w4) {
  cJQLockHolder hold(mServiceLock);
  const uint32 words[4] = {w1, w2, w3, w4};
  cJQRefPtr<cIKVSoundRequest> request = MakeRequest(kind, object, 2, words);
  return request && Dispatch(request.get());
}

bool cKVAudioService::PlayNow(uint32 kind, uint32 w1, uint32 w2, uint32 w3, uint32 w4) {
  cJQLockHolder hold(mServiceLock);
  const uint32 words[4] = {w1, w2, w3, w4};
  cJQRefPtr<cIKVSoundRequest> request = MakeRequest(kind, nullptr, 0, words);
  return request && Dispatch(request.get());
}

// Offers the request to the players in list order until one accepts it. AddPlayer inserts at the
// front, so the player added last is asked first.
bool cKVAudioService::Dispatch(cIKVSoundRequest* request) {
  if (!request) return false;
  cJQLockHolder hold(mServiceLock);
  bool taken = false;
  {
    cJQLockHolder players(mPlayerLock);
    // A player may add or remove players from inside Execute; the raised count parks those changes
    // so the index loop stays valid.
    JQAtomicAdd(&mnPlayerWalkCount, 1);
    for (size_t i = 0; i < mPlayers.size(); ++i) {
      if (mPlayers[i]->Execute(request)) {
        taken = true;
        break;
      }
    }
    EndPlayerWalk();
  }
  std::vector<cIJQUnknown*> kept;
  {
    cJQLockHolder keep(mKeepAliveLock);
    // Swapped out under the lock and released outside it, so a destructor that calls KeepAlive
    // again neither waits on the lock nor changes the list being walked.
    kept.swap(mKeepAlive);
  }
  for (cIJQUnknown* object : kept) object->Release();
  return taken;
}

void cKVAudioService::EndPlayerWalk() {
  cJQLockHolder players(mPlayerLock);
  if (JQAtomicAdd(&mnPlayerWalkCount, -1) != 0) return;
  std::vector<cIKVSoundPlayer*> adds, removals;
  adds.swap(mPendingPlayerAdds);
  removals.swap(mPendingPlayerRemovals);
  // Adds are applied before removals, the other way round from EndUpdatableWalk. A player both
  // added and removed during one walk therefore ends up off the list.
  for (cIKVSoundPlayer* player : adds) {
    AddPlayer(player);
    player->Release();
  }
  for (cIKVSoundPlayer* player : removals) {
    RemovePlayer(player);
    player->Release();
  }
}

bool cKVAudioService::AddPlayer(cIKVSoundPlayer* player) {
  if (!player) return false;
  cJQLockHolder players(mPlayerLock);
  if (mnPlayerWalkCount > 0) {
    Append(mPendingPlayerAdds, player);
    return true;
  }
  // Keeps the player alive if the list held its last reference, since RemoveFirst releases that
  // one before the new one is taken.
  cJQRefPtr<cIKVSoundPlayer> hold(player);
  RemoveFirst(mPlayers, player);
  player->AddRef();
  // Adding A and then B gives the order B, A. Adding A again moves it to the front and gives A, B.
  mPlayers.insert(mPlayers.begin(), player);
  return true;
}

bool cKVAudioService::RemovePlayer(cIKVSoundPlayer* player) {
  if (!player) return false;
  cJQLockHolder players(mPlayerLock);
  if (mnPlayerWalkCount > 0) {
    Append(mPendingPlayerRemovals, player);
    return true;
  }
  RemoveFirst(mPlayers, player);
  return true;
}

size_t cKVAudioService::PlayerCount() {
  cJQLockHolder players(mPlayerLock);
  return mPlayers.size();
}

// Holds the object until a Dispatch has finished with the players, so something a player still
// uses is not freed in the middle of handling a request. The same object may be held more than
// once, with one reference for each call.
bool cKVAudioService::KeepAlive(cIJQUnknown* object) {
  if (!object) return false;
  cJQLockHolder keep(mKeepAliveLock);
  Append(mKeepAlive, object);
  return true;
}

// ---------------------------------------------------------------------------
// Base path and extensions
// ---------------------------------------------------------------------------

void cKVAudioService::SetBasePath(const cIJQString& path) {
  cJQLockHolder hold(mServiceLock);
  msBasePath = path.ToChar();
  // Tells Start to leave this path alone instead of reading the data directory again.
  mbBasePathSet = true;
}

void cKVAudioService::GetBasePath(cIJQString* out) {
  cJQLockHolder hold(mServiceLock);
  if (out) out->AssignCString(msBasePath.ToChar());
}

// Gives registration and lookup the same key for different spellings: ".WAV" becomes ".wav" and
// then "wav". One leading dot is removed, so "." leaves nothing and is refused.
bool cKVAudioService::NormaliseExtension(const char* text, std::string& out) {
  if (!text) return false;
  cJQString s(text);
  s.MakeLower();
  s.Trim();
  out = s.StdString();
  if (!out.empty() && out[0] == '.') out.erase(0, 1);
  return !out.empty();
}

bool cKVAudioService::RegisterExtension(const char* text, uint32 classId) {
  std::string key;
  if (!NormaliseExtension(text, key)) return false;
  cJQLockHolder extensions(mExtensionLock);
  // Registering the same extension again replaces its class id.
  mExtensions[key] = classId;
  return true;
}

bool cKVAudioService::LookupExtension(const char* text, uint32* classId) {
  std::string key;
  if (!NormaliseExtension(text, key)) return false;
  cJQLockHolder extensions(mExtensionLock);
  auto it = mExtensions.find(key);
  if (it == mExtensions.end()) return false;
  // A null classId is allowed, for a caller who just wants to know whether the extension is
  // registered.
  if (classId) *classId = it->second;
  return true;
}

uint32 cKVAudioService::GetExtensionCount() {
  cJQLockHolder extensions(mExtensionLock);
  return uint32(mExtensions.size());
}

bool cKVAudioService::GetExtensionClassAt(uint32 index, uint32* classId) {
  cJQLockHolder extensions(mExtensionLock);
  if (index >= mExtensions.size()) return false;
  // The index is a position in the map, so it can refer to another entry after a registration. A
  // caller listing the extensions should not register any on the way.
  auto it = std::next(mExtensions.begin(), index);
  if (classId) *classId = it->second;
  return true;
}

bool cKVAudioService::GetExtensionTextAt(uint32 index, cIJQString* out) {
  cJQLockHolder extensions(mExtensionLock);
  if (index >= mExtensions.size()) return false;
  auto it = std::next(mExtensions.begin(), index);
  if (out) out->AssignCString(it->first.c_str());
  return true;
}

// ---------------------------------------------------------------------------
// Sound systems and forwarding
// ---------------------------------------------------------------------------

bool cKVAudioService::AddSoundSystem(cIKVSoundSystem* system) {
  if (!system) return false;
  cJQLockHolder systems(mSystemLock);
  // A system is listed once however often it is added, so forwarded calls reach it once and one
  // RemoveSoundSystem takes it off.
  if (std::find(mSystems.begin(), mSystems.end(), system) == mSystems.end()) Append(mSystems, system);
  return true;
}

bool cKVAudioService::RemoveSoundSystem(cIKVSoundSystem* system) {
  cJQLockHolder systems(mSystemLock);
  return system && RemoveFirst(mSystems, system);
}

bool cKVAudioService::HasSoundSystem(cIKVSoundSystem* system) {
  cJQLockHolder systems(mSystemLock);
  return std::find(mSystems.begin(), mSystems.end(), system) != mSystems.end();
}

uint32 cKVAudioService::GetSoundSystemCount() {
  cJQLockHolder systems(mSystemLock);
  return uint32(mSystems.size());
}

// The caller must hold the system lock, since the list is read without taking it here. Systems
// that lack the interface are left out. The result holds its own references, so the calls that
// follow do not depend on the list staying the same.
template <class T>
std::vector<cJQRefPtr<T>> cKVAudioService::SystemsAs(uint32 iid) {
  std::vector<cJQRefPtr<T>> result;
  for (cIKVSoundSystem* system : mSystems) {
    T* face = nullptr;
    if (system->QueryInterface(iid, reinterpret_cast<void**>(&face)) && face) {
      result.emplace_back(face);
      face->Release();
    }
  }
  return result;
}

// Every forwarding walk holds the sound-system lock with its walk count
// raised, and asks each system for the interface afresh.
#define KV_FORWARD(Interface, iid, call)                              \
  cJQLockHolder systems(mSystemLock);                                 \
  JQAtomicAdd(&mnSystemWalkCount, 1);                                 \
  bool all = true;                                                    \
  for (auto& face : SystemsAs<Interface>(iid))                        \
    if (!face->call) all = false;                                     \
  JQAtomicAdd(&mnSystemWalkCount, -1);

bool cKVAudioService::BroadcastLevel(sint32) {
  // The systems take a 0..1 volume: the level's full scale 1024 is 1.
  const sint32 volume = std::clamp(mnLevel, 0, 1024) / 1024;
  KV_FORWARD(cIKVSoundSystem, kIIDSoundSystem, SetVolume(volume))
  (void)all;
  return true;
}

bool cKVAudioService::Apply() {
  // What the systems answer is ignored here and in the listener setters below; they return true
  // even with no system present.
  KV_FORWARD(cIKVSoundListener, kIIDSoundListener, Apply())
  (void)all;
  return true;
}

bool cKVAudioService::GetPosition(float* x, float* y, float* z) {
  if (x) *x = mPosition[0];
  if (y) *y = mPosition[1];
  if (z) *z = mPosition[2];
  return true;
}

bool cKVAudioService::SetPosition(float x, float y, float z) {
  // The service's own copy is written first and is what GetPosition reads, so no system is needed
  // to get the value back.
  mPosition[0] = x;
  mPosition[1] = y;
  mPosition[2] = z;
  KV_FORWARD(cIKVSoundListener, kIIDSoundListener, SetPosition(x, y, z))
  (void)all;
  return true;
}

bool cKVAudioService::GetOrientation(float* fx, float* fy, float* fz, float* ux, float* uy, float* uz) {
  float* outs[6] = {fx, fy, fz, ux, uy, uz};
  const float values[6] = {mForward[0], mForward[1], mForward[2], mUp[0], mUp[1], mUp[2]};
  // Entries 0 to 2 are the forward vector and 3 to 5 the up vector. Null pointers are skipped, so
  // a caller can ask for just some of them.
  for (int i = 0; i < 6; ++i)
    if (outs[i]) *outs[i] = values[i];
  return true;
}

bool cKVAudioService::SetOrientation(float fx, float fy, float fz, float ux, float uy, float uz) {
  mForward[0] = fx;
  mForward[1] = fy;
  mForward[2] = fz;
  mUp[0] = ux;
  mUp[1] = uy;
  mUp[2] = uz;
  KV_FORWARD(cIKVSoundListener, kIIDSoundListener, SetOrientation(fx, fy, fz, ux, uy, uz))
  (void)all;
  return true;
}

bool cKVAudioService::GetMotion(float* x, float* y, float* z) {
  if (x) *x = mMotion[0];
  if (y) *y = mMotion[1];
  if (z) *z = mMotion[2];
  return true;
}

bool cKVAudioService::SetMotion(float x, float y, float z) {
  mMotion[0] = x;
  mMotion[1] = y;
  mMotion[2] = z;
  // Motion belongs to the extended listener interface, so a system that offers only the plain one
  // does not receive it.
  KV_FORWARD(cIKVSoundListenerEx, kIIDSoundListenerEx, SetMotion(x, y, z))
  (void)all;
  return true;
}

bool cKVAudioService::GetAll(float* px, float* py, float* pz, float* mx, float* my, float* mz, float* fx, float* fy,
                             float* fz, float* ux, float* uy, float* uz) {
  GetPosition(px, py, pz);
  GetMotion(mx, my, mz);
  return GetOrientation(fx, fy, fz, ux, uy, uz);
}

bool cKVAudioService::SetAll(float px, float py, float pz, float mx, float my, float mz, float fx, float fy, float fz,
                             float ux, float uy, float uz) {
  const float values[12] = {px, py, pz, mx, my, mz, fx, fy, fz, ux, uy, uz};
  // The array is cut in threes: 0 to 2 position, 3 to 5 motion, 6 to 8 forward and 9 to 11 up. The
  // order of the values above must match these ranges.
  std::copy(values, values + 3, mPosition);
  std::copy(values + 3, values + 6, mMotion);
  std::copy(values + 6, values + 9, mForward);
  std::copy(values + 9, values + 12, mUp);
  // One walk under one lock hold gives each system the whole set before the next is visited, and
  // no other forwarded call can come between the parts. Apply is not called from here.
  cJQLockHolder systems(mSystemLock);
  JQAtomicAdd(&mnSystemWalkCount, 1);
  for (cIKVSoundSystem* system : mSystems) {
    cJQRefPtr<cIKVSoundListenerEx> ex;
    if (system->QueryInterface(kIIDSoundListenerEx, ex.AsOutVoid()) && ex) ex->SetMotion(mx, my, mz);
    cJQRefPtr<cIKVSoundListener> listener;
    if (system->QueryInterface(kIIDSoundListener, listener.AsOutVoid()) && listener) {
      listener->SetOrientation(fx, fy, fz, ux, uy, uz);
      listener->SetPosition(px, py, pz);
    }
  }
  JQAtomicAdd(&mnSystemWalkCount, -1);
  return true;
}

bool cKVAudioService::SetAux1(float value) {
  mfAux1 = value;
  KV_FORWARD(cIKVSoundListenerEx, kIIDSoundListenerEx, SetAux1(value))
  (void)all;
  return true;
}

bool cKVAudioService::SetRolloff(float rolloff) {
  mfRolloff = rolloff;
  KV_FORWARD(cIKVSoundListenerEx, kIIDSoundListenerEx, SetRolloff(rolloff))
  (void)all;
  return true;
}

bool cKVAudioService::SetAux2(float value) {
  mfAux2 = value;
  KV_FORWARD(cIKVSoundListenerEx, kIIDSoundListenerEx, SetAux2(value))
  (void)all;
  return true;
}

bool cKVAudioService::SetReverb(sint32 classMask, float level, sint32 type, sint32 decay, sint32 damping) {
  // Unlike the listener values, reverb settings are not stored here. The result is false if a
  // system with the reverb interface refuses, and true when no system offers it, since nothing
  // then refused.
  KV_FORWARD(cIKVSoundReverb, kIIDSoundReverb, SetReverb(classMask, level, type, decay, damping))
  return all;
}

bool cKVAudioService::SetReverbLevel(sint32 classMask, float level) {
  KV_FORWARD(cIKVSoundReverb, kIIDSoundReverb, SetReverbLevel(classMask, level))
  return all;
}

#undef KV_FORWARD

// ---------------------------------------------------------------------------
// Held objects and the timer
// ---------------------------------------------------------------------------

bool cKVAudioService::GetSoundSettings(cIKVSoundSettings** out) {
  // Null before the first successful Start and again after Stop, so a caller must be ready for
  // false. On success the caller gets a reference of its own to release.
  if (!out || !mpSettings) return false;
  *out = mpSettings;
  mpSettings->AddRef();
  return true;
}

bool cKVAudioService::GetHandlerRegistry(cIKVSoundHandlerRegistry** out) {
  if (!out || !mpRegistry) return false;
  *out = mpRegistry;
  mpRegistry->AddRef();
  return true;
}

uint32 cKVAudioService::GetTimerThreadId() {
  cJQLockHolder hold(mServiceLock);
  // Stays 0 when there is no timer or callback thread, for instance with a manual clock.
  uint32 id = 0;
  if (mpTimer && mpTimer->GetCallbackThread()) mpTimer->GetCallbackThread()->GetThreadId(&id);
  return id;
}

bool cKVAudioService::SetTimerDelay(uint32 value) {
  cJQLockHolder hold(mServiceLock);
  if (!mpTimer) return false;
  return mpTimer->SetSpareValue(value);
}

// Returns the same base that QueryInterface gives for kIIDJQUnknown, so both ways of getting the
// object's identity yield equal pointers.
cIJQUnknown* KVNewAudioServiceObject() { return static_cast<cIKVAudioService*>(new cKVAudioService()); }
