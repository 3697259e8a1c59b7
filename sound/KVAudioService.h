#pragma once
// The audio service: the program-wide front of the sound code. It takes sound
// requests (posted into a queue, or played at once), and on a 20 ms callback
// timer drains the queue, offers each request to its players and ticks its
// updatable objects (a fast list every tick, a slow list every 250 ms). It
// keeps the registered sound systems and forwards listener, level and reverb
// settings to all of them, and keeps the table of file extensions voices use
// to pick a stream class.
//
// Threads: the timer's callback thread runs Update; posting, PlayNow and the
// setters run on the caller's thread. Lists changed from inside a walk of
// that list (a voice stopping itself in its Update) are changed when the
// outermost walk ends. Every list holds a reference to each object in it.
#include <map>
#include <string>
#include <vector>

#include "framework/core/JQQueue.h"
#include "framework/util/JQCallbackTimer.h"
#include "framework/util/JQTimer.h"
#include "framework/util/KVAudioServiceIf.h"

constexpr uint32 kClsidKVAudioService = 0xE41CE9FD;
constexpr sint32 kAudioServicePriority = 500000;
constexpr uint32 kAudioTimerPeriodMs = 20;
constexpr uint32 kAudioSlowPeriodMs = 250;
// The framework thread level of the callback thread (above normal).
constexpr sint32 kAudioTimerThreadLevel = 4;

class cKVAudioService final : public cIKVAudioService,
                              public cJQSystemService,
                              public cIJQMessageListener,
                              public cIKVSoundListener,
                              public cIKVSoundListenerEx,
                              public cIKVSoundReverb {
 public:
  // The base path is the directory service's data directory when there is one.
  cKVAudioService();
  ~cKVAudioService() override;

  bool QueryInterface(uint32 iid, void** out) override;
  JQ_SERVICE_REFCOUNT()

  // -- System service. Start registers the request listener and, when
  // enabled, makes the queue, the settings store, the handler registry, the
  // clocks and the 20 ms timer; always true. Stop tears all of it down.
  bool Start() override;
  bool Stop() override;
  bool Tick(uint32) override { return false; }
  bool Idle(uint32) override { return true; }

  // -- Message listener: requests of kMsgSoundRequest go to Dispatch while
  // a sound system is registered; false otherwise.
  bool DoMessage(cIJQMessage* message) override;

  // -- cIKVAudioService.
  cIKVSoundListener* GetListener() override { return this; }
  cIKVSoundListenerEx* GetListenerEx() override { return this; }
  bool PlayNow(uint32 kind, cIJQUnknown* object) override;
  bool PlayNow(uint32 kind, cIJQUnknown* object, uint32 w1, uint32 w2, uint32 w3, uint32 w4) override;
  bool PlayNow(uint32 kind, uint32 w1, uint32 w2, uint32 w3, uint32 w4) override;
  bool Dispatch(cIKVSoundRequest* request) override;
  bool Post(uint32 kind, cIJQUnknown* object) override;
  bool Post(uint32 kind, cIJQUnknown* object, uint32 w1, uint32 w2, uint32 w3, uint32 w4) override;
  bool Post(uint32 kind, uint32 w1, uint32 w2, uint32 w3, uint32 w4) override;
  bool PostRequest(cIKVSoundRequest* request) override;
  bool CreateRequest(uint32 kind, uint32 iid, void** out, uint32 w1, uint32 w2, uint32 w3, uint32 w4) override;
  bool CreateRequest(uint32 iid, void** out) override;
  bool AddPlayer(cIKVSoundPlayer* player) override;
  bool RemovePlayer(cIKVSoundPlayer* player) override;
  bool Update(sint32 elapsedMs) override;
  bool IsTimerRunning() override { return mbTimerRunning.load(); }
  void SetBasePath(const cIJQString& path) override;
  void GetBasePath(cIJQString* out) override;
  bool IsEnabled() override { return mbEnabled.load(); }
  void SetEnabled(bool enabled) override { mbEnabled.store(enabled); }
  bool RegisterExtension(const char* text, uint32 classId) override;
  bool LookupExtension(const char* text, uint32* classId) override;
  uint32 GetExtensionCount() override;
  bool GetExtensionClassAt(uint32 index, uint32* classId) override;
  bool GetExtensionTextAt(uint32 index, cIJQString* out) override;
  sint32 GetLevel() override { return mnLevel; }
  bool BroadcastLevel(sint32 ignored) override;
  bool AddUpdatable(cIKVSoundUpdatable* object, sint32 periodMs) override;
  bool RemoveUpdatable(cIKVSoundUpdatable* object) override;
  bool ForEachUpdatable(tKVUpdatableCallback callback, uintptr_t a, uintptr_t user) override;
  void EnableTicking() override { mbTicking.store(true); }
  void DisableTicking() override { mbTicking.store(false); }
  bool AddSoundSystem(cIKVSoundSystem* system) override;
  bool RemoveSoundSystem(cIKVSoundSystem* system) override;
  bool HasSoundSystem(cIKVSoundSystem* system) override;
  uint32 GetSoundSystemCount() override;
  bool FindVoice(sint32 userValue, uint32 iid, void** out) override;
  bool HasVoice(sint32 userValue) override;
  cJQCriticalSection* GetServiceLock() override { return &mServiceLock; }
  uint32 GetTime() override;
  cIKVSoundSettings* GetSoundSettings() override { return mpSettings; }
  bool GetSoundSettings(cIKVSoundSettings** out) override;
  cIKVSoundHandlerRegistry* GetHandlerRegistry() override { return mpRegistry; }
  bool GetHandlerRegistry(cIKVSoundHandlerRegistry** out) override;
  bool KeepAlive(cIJQUnknown* object) override;
  bool StopAllVoices() override;
  void SetUserFlag(bool flag) override { mbUserFlag.store(flag); }
  bool GetUserFlag() override { return mbUserFlag.load(); }
  uint32 GetTimerThreadId() override;
  bool SetTimerDelay(uint32 value) override;
  void SetTimerRunning(bool running) override { mbTimerRunning.store(running); }

  // -- Listener: kept here and forwarded to every sound system.
  bool Apply() override;
  bool GetPosition(float* x, float* y, float* z) override;
  bool SetPosition(float x, float y, float z) override;
  bool GetOrientation(float* fx, float* fy, float* fz, float* ux, float* uy, float* uz) override;
  bool SetOrientation(float fx, float fy, float fz, float ux, float uy, float uz) override;
  bool GetMotion(float* x, float* y, float* z) override;
  bool SetMotion(float x, float y, float z) override;
  bool GetAll(float* px, float* py, float* pz, float* mx, float* my, float* mz, float* fx, float* fy, float* fz,
              float* ux, float* uy, float* uz) override;
  bool SetAll(float px, float py, float pz, float mx, float my, float mz, float fx, float fy, float fz, float ux,
              float uy, float uz) override;
  float GetAux1() override { return mfAux1; }
  bool SetAux1(float value) override;
  float GetRolloff() override { return mfRolloff; }
  bool SetRolloff(float rolloff) override;
  float GetAux2() override { return mfAux2; }
  bool SetAux2(float value) override;

  // -- Reverb: every sound system is asked; true only when all agreed.
  bool SetReverb(sint32 classMask, float level, sint32 type, sint32 decay, sint32 damping) override;
  bool SetReverbLevel(sint32 classMask, float level) override;

  // The timer's work: Update with the milliseconds since the last call (0
  // when the clock went backwards). Nothing once stopping.
  void OnTimer();

  // For tests: a clock read instead of the service clock; when set before
  // Start, Start makes no callback timer (the test calls OnTimer) and the
  // timer counts as running.
  using tClock = uint32 (*)(uintptr_t user);
  void UseManualClock(tClock clock, uintptr_t user) {
    mpManualClock = clock;
    mnManualClockUser = user;
  }
  // Objects in the fast and slow lists.
  size_t FastCount();
  size_t SlowCount();
  size_t PlayerCount();

 private:
  static void TimerCallback(uintptr_t user);
  // The walk of one tick list; stops at the first false.
  void TickList(std::vector<cIKVSoundUpdatable*>& list, sint32 elapsedMs);
  // Lowers the updatable walk count; the outermost walk applies the pending
  // changes.
  void EndUpdatableWalk();
  void EndPlayerWalk();
  // The sound systems' interface `iid`, each with a reference, for a
  // forwarding walk.
  template <class T>
  std::vector<cJQRefPtr<T>> SystemsAs(uint32 iid);
  static bool NormaliseExtension(const char* text, std::string& out);
  // A request of the kind (with the words when given) holding the object in
  // object reference 1 or 2 (0: none).
  cJQRefPtr<cIKVSoundRequest> MakeRequest(uint32 kind, cIJQUnknown* object, int objectSlot, const uint32* words);

  bool mbBasePathSet = false;
  cJQString msBasePath;
  cJQMessageQueue* mpQueue = nullptr;  // counted; the pointer under mQueueLock
  cJQCriticalSection mQueueLock;
  std::atomic<bool> mbEnabled{true};
  std::atomic<bool> mbTimerRunning{false};
  cWKTimer* mpServiceClock = nullptr;
  cJQCallbackTimer* mpTimer = nullptr;
  cJQCriticalSection mServiceLock;
  std::atomic<bool> mbTicking{true};

  // Tick lists and the changes waiting for the end of a walk (counted).
  std::vector<cIKVSoundUpdatable*> mFast, mSlow, mPendingFast, mPendingSlow, mPendingRemovals;
  volatile sint32 mnWalkCount = 0;
  volatile sint32 mnPendingCount = 0;
  cJQCriticalSection mUpdatableLock;

  std::vector<cIKVSoundSystem*> mSystems;  // counted
  volatile sint32 mnSystemWalkCount = 0;
  cJQCriticalSection mSystemLock;

  // Newest first (counted).
  std::vector<cIKVSoundPlayer*> mPlayers, mPendingPlayerAdds, mPendingPlayerRemovals;
  volatile sint32 mnPlayerWalkCount = 0;
  cJQCriticalSection mPlayerLock;

  std::map<std::string, uint32> mExtensions;
  cJQCriticalSection mExtensionLock;

  std::vector<cIJQUnknown*> mKeepAlive;  // counted
  volatile sint32 mnKeepAliveWalkCount = 0;
  cJQCriticalSection mKeepAliveLock;

  cIKVSoundSettings* mpSettings = nullptr;         // counted
  cIKVSoundHandlerRegistry* mpRegistry = nullptr;  // counted
  sint32 mnLevel = 1024;
  float mPosition[3] = {0, 0, 0};
  float mForward[3] = {0, 1, 0};
  float mUp[3] = {0, 0, 0};
  float mMotion[3] = {0, 0, 0};
  float mfAux1 = 0.0f;
  float mfRolloff = 1.0f;
  float mfAux2 = 0.0f;
  std::atomic<bool> mbStopping{false};
  std::atomic<bool> mbUserFlag{false};

  uint32 mnLastTime = 0;
  uint32 mnSlowMark = 0;
  tClock mpManualClock = nullptr;
  uintptr_t mnManualClockUser = 0;
};

cIJQUnknown* KVNewAudioServiceObject();
