#pragma once
// The audio service's interfaces: the service itself (posting sound requests,
// the tick lists, the sound systems and the players), the sound request, the
// objects it ticks, forwards to and offers requests to, and its settings store
// and handler registry. Header-only so that modules built before the sound
// modules (the window controls, the pattern screens) can post requests; the
// audio module in sound/ implements them.
//
//   cIKVAudioService* audio = JQGetAudioService();
//   if (audio) audio->Post(1, soundId, 0, 0, 0);   // play an interface sound
#include <cstdint>
#include <mutex>
#include <vector>

#include "framework/core/JQCriticalSection.h"
#include "framework/core/JQMessage.h"
#include "framework/core/JQString.h"
#include "framework/core/JQSystemService.h"
#include "framework/util/JQAny.h"

// The message type of every sound request.
constexpr uint32 kMsgSoundRequest = 0xDB53383B;

constexpr uint32 kIIDSoundRequest = 0x5B523BA4;
constexpr uint32 kIIDSoundUpdatable = 0x5B34F0AF;
constexpr uint32 kIIDSoundSystem = 0xC9D25F29;
constexpr uint32 kIIDSoundListener = 0x406077D2;
constexpr uint32 kIIDSoundListenerEx = 0x5B30E7B3;
constexpr uint32 kIIDSoundReverb = 0xAB79E31C;
// A player: the command handler's interface, offered every dispatched request.
constexpr uint32 kIIDSoundPlayer = 0xBB523BB2;
constexpr uint32 kIIDSoundSettings = 0x5D4C6B90;
constexpr uint32 kIIDSoundHandlerRegistry = 0x3DF613A1;
// The audio service's message-listener interface.
constexpr uint32 kIIDKVAudioMessageListener = 0x452294AA;

// Request kinds used across the program: 1 plays an interface sound (word 1 =
// sound id), 5 the text-entry and grid sounds.
constexpr uint32 kSoundRequestPlay = 1;
constexpr uint32 kSoundRequestControl = 5;

// Tick periods of AddUpdatable: the fast list (every tick) and anything else
// (the slow list, every 250 ms).
constexpr sint32 kSoundTickFast = 20;
constexpr sint32 kSoundTickSlow = 250;

// A sound request: a framework message of type kMsgSoundRequest with a kind;
// data words 0..3 of the message are the request's words 1..4.
class cIKVSoundRequest : public cIJQUnknown {
 public:
  virtual bool HasKind() = 0;
  virtual uint32 GetKind() = 0;
  virtual void SetKind(uint32 kind) = 0;
  // The request's message part; no reference added.
  virtual cIJQMessage* GetMessage() = 0;

 protected:
  ~cIKVSoundRequest() = default;
};

// Anything the audio service ticks (voices, the sound system). A false
// answer ends that tick's walk of its list.
class cIKVSoundUpdatable : public cIJQUnknown {
 public:
  virtual bool Update(sint32 elapsedMs) = 0;

 protected:
  ~cIKVSoundUpdatable() = default;
};

// A player takes requests the audio service dispatches; true ends the
// dispatch of that request.
class cIKVSoundPlayer : public cIJQUnknown {
 public:
  virtual bool Execute(cIKVSoundRequest* request) = 0;

 protected:
  ~cIKVSoundPlayer() = default;
};

// A sound system (the sound output): master volume 0..1 and a user flag.
class cIKVSoundSystem : public cIJQUnknown {
 public:
  virtual bool SetVolume(sint32 volume) = 0;
  virtual sint32 GetVolume() = 0;
  virtual bool SetFlag() = 0;
  virtual bool ClearFlag() = 0;
  virtual bool GetFlag() = 0;

 protected:
  ~cIKVSoundSystem() = default;
};

class cIKVSoundListenerEx;

// The listener: position and orientation (forward then up). Out pointers
// may be null.
class cIKVSoundListener : public cIJQUnknown {
 public:
  virtual bool Start() = 0;
  virtual bool Stop() = 0;
  virtual bool Apply() = 0;
  virtual bool GetPosition(float* x, float* y, float* z) = 0;
  virtual bool SetPosition(float x, float y, float z) = 0;
  virtual bool GetOrientation(float* fx, float* fy, float* fz, float* ux, float* uy, float* uz) = 0;
  virtual bool SetOrientation(float fx, float fy, float fz, float ux, float uy, float uz) = 0;
  // No reference added.
  virtual cIKVSoundListenerEx* GetListenerEx() = 0;

 protected:
  ~cIKVSoundListener() = default;
};

// The listener's motion, all twelve values at once (position, motion,
// forward, up), the rolloff and two auxiliary values.
class cIKVSoundListenerEx : public cIJQUnknown {
 public:
  virtual bool GetMotion(float* x, float* y, float* z) = 0;
  virtual bool SetMotion(float x, float y, float z) = 0;
  virtual bool GetAll(float* px, float* py, float* pz, float* mx, float* my, float* mz, float* fx, float* fy,
                      float* fz, float* ux, float* uy, float* uz) = 0;
  virtual bool SetAll(float px, float py, float pz, float mx, float my, float mz, float fx, float fy, float fz,
                      float ux, float uy, float uz) = 0;
  virtual float GetAux1() = 0;
  virtual bool SetAux1(float value) = 0;
  virtual float GetRolloff() = 0;
  virtual bool SetRolloff(float rolloff) = 0;
  virtual float GetAux2() = 0;
  virtual bool SetAux2(float value) = 0;

 protected:
  ~cIKVSoundListenerEx() = default;
};

// Reverb of the sound library's voice classes; level 0..1.
class cIKVSoundReverb : public cIJQUnknown {
 public:
  virtual bool SetReverb(sint32 classMask, float level, sint32 type, sint32 decay, sint32 damping) = 0;
  virtual bool SetReverbLevel(sint32 classMask, float level) = 0;

 protected:
  ~cIKVSoundReverb() = default;
};

// Named property sets of 32-bit ids kept as resources, one per table key;
// 0xCC3014EE is the default table.
constexpr uint32 kSoundSettingsDefaultTable = 0xCC3014EE;

class cIKVSoundSettings : public cIJQUnknown {
 public:
  virtual bool Load(uint32 table) = 0;
  virtual bool Unload(uint32 table) = 0;
  virtual bool IsLoaded(uint32 table) = 0;
  virtual bool SetUint(uint32 table, uint32 id, uint32 value) = 0;
  virtual bool SetValue(uint32 table, uint32 id, const AnyValue& value) = 0;
  virtual bool GetValue(uint32 table, uint32 id, AnyValue& out) = 0;
  virtual bool HasValue(uint32 table, uint32 id) = 0;
  // On the default table, followed by a notification request.
  virtual bool SetDefaultUint(uint32 id, uint32 value) = 0;
  virtual bool SetUint(uint32 id, uint32 value) = 0;
  virtual bool SetValue(uint32 id, const AnyValue& value) = 0;
  virtual bool GetValue(uint32 id, AnyValue& out) = 0;
  virtual bool HasValue(uint32 id) = 0;
  virtual bool RemoveDefaultValue(uint32 id) = 0;
  // Posts a request of the kind with this object and the words.
  virtual bool Notify(uint32 kind, uint32 w1, uint32 w2, uint32 w3, uint32 w4) = 0;

 protected:
  ~cIKVSoundSettings() = default;
};

// Lists of handler functions by 32-bit key, without duplicates.
using tKVSoundHandler = bool (*)(uint32 key, cIKVSoundRequest* request);
using tKVSoundHandlerList = std::vector<tKVSoundHandler>;

class cIKVSoundHandlerRegistry : public cIJQUnknown {
 public:
  virtual bool AddKey(uint32 key) = 0;
  virtual bool RemoveKey(uint32 key) = 0;
  virtual bool HasKey(uint32 key) = 0;
  virtual bool AddHandler(uint32 key, tKVSoundHandler handler) = 0;
  virtual bool RemoveHandler(uint32 key, tKVSoundHandler handler) = 0;
  virtual bool HasHandlers(uint32 key) = 0;
  // Null when the key is missing.
  virtual const tKVSoundHandlerList* GetHandlers(uint32 key) = 0;
  virtual bool RemoveHandlerEverywhere(tKVSoundHandler handler) = 0;
  virtual bool FindKeyOf(tKVSoundHandler handler, uint32* key) = 0;

 protected:
  ~cIKVSoundHandlerRegistry() = default;
};

// Called for each ticked object by ForEachUpdatable; false ends the walk of
// that list.
using tKVUpdatableCallback = bool (*)(cIKVSoundUpdatable* object, uintptr_t a, uintptr_t user);

class cIKVAudioService : public cIJQUnknown {
 public:
  // No reference added.
  virtual cIKVSoundListener* GetListener() = 0;
  virtual cIKVSoundListenerEx* GetListenerEx() = 0;
  // A request made and dispatched at once (under the service lock).
  virtual bool PlayNow(uint32 kind, cIJQUnknown* object) = 0;
  virtual bool PlayNow(uint32 kind, cIJQUnknown* object, uint32 w1, uint32 w2, uint32 w3, uint32 w4) = 0;
  virtual bool PlayNow(uint32 kind, uint32 w1, uint32 w2, uint32 w3, uint32 w4) = 0;
  // Offers the request to the players; true when one took it.
  virtual bool Dispatch(cIKVSoundRequest* request) = 0;
  // A request made and queued for the next tick; false when it cannot be
  // queued (no running timer).
  virtual bool Post(uint32 kind, cIJQUnknown* object) = 0;
  virtual bool Post(uint32 kind, cIJQUnknown* object, uint32 w1, uint32 w2, uint32 w3, uint32 w4) = 0;
  virtual bool Post(uint32 kind, uint32 w1, uint32 w2, uint32 w3, uint32 w4) = 0;
  // The queue takes its own reference.
  virtual bool PostRequest(cIKVSoundRequest* request) = 0;
  virtual bool CreateRequest(uint32 kind, uint32 iid, void** out, uint32 w1, uint32 w2, uint32 w3, uint32 w4) = 0;
  virtual bool CreateRequest(uint32 iid, void** out) = 0;
  virtual bool AddPlayer(cIKVSoundPlayer* player) = 0;
  virtual bool RemovePlayer(cIKVSoundPlayer* player) = 0;
  virtual bool Update(sint32 elapsedMs) = 0;
  virtual bool IsTimerRunning() = 0;
  virtual void SetBasePath(const cIJQString& path) = 0;
  virtual void GetBasePath(cIJQString* out) = 0;
  virtual bool IsEnabled() = 0;
  virtual void SetEnabled(bool enabled) = 0;
  // File extensions, compared lower-case, trimmed, without a leading '.'.
  virtual bool RegisterExtension(const char* text, uint32 classId) = 0;
  virtual bool LookupExtension(const char* text, uint32* classId) = 0;
  virtual uint32 GetExtensionCount() = 0;
  virtual bool GetExtensionClassAt(uint32 index, uint32* classId) = 0;
  virtual bool GetExtensionTextAt(uint32 index, cIJQString* out) = 0;
  virtual sint32 GetLevel() = 0;
  virtual bool BroadcastLevel(sint32 ignored) = 0;
  virtual bool AddUpdatable(cIKVSoundUpdatable* object, sint32 periodMs) = 0;
  virtual bool RemoveUpdatable(cIKVSoundUpdatable* object) = 0;
  virtual bool ForEachUpdatable(tKVUpdatableCallback callback, uintptr_t a, uintptr_t user) = 0;
  virtual void EnableTicking() = 0;
  virtual void DisableTicking() = 0;
  virtual bool AddSoundSystem(cIKVSoundSystem* system) = 0;
  virtual bool RemoveSoundSystem(cIKVSoundSystem* system) = 0;
  virtual bool HasSoundSystem(cIKVSoundSystem* system) = 0;
  virtual uint32 GetSoundSystemCount() = 0;
  virtual bool FindVoice(sint32 userValue, uint32 iid, void** out) = 0;
  virtual bool HasVoice(sint32 userValue) = 0;
  virtual cJQCriticalSection* GetServiceLock() = 0;
  // Milliseconds since Start (0 before).
  virtual uint32 GetTime() = 0;
  // No reference added / with a reference.
  virtual cIKVSoundSettings* GetSoundSettings() = 0;
  virtual bool GetSoundSettings(cIKVSoundSettings** out) = 0;
  virtual cIKVSoundHandlerRegistry* GetHandlerRegistry() = 0;
  virtual bool GetHandlerRegistry(cIKVSoundHandlerRegistry** out) = 0;
  // Held until the end of the next dispatch.
  virtual bool KeepAlive(cIJQUnknown* object) = 0;
  virtual bool StopAllVoices() = 0;
  virtual void SetUserFlag(bool flag) = 0;
  virtual bool GetUserFlag() = 0;
  virtual uint32 GetTimerThreadId() = 0;
  virtual bool SetTimerDelay(uint32 value) = 0;
  virtual void SetTimerRunning(bool running) = 0;

 protected:
  ~cIKVAudioService() = default;
};

// The audio service (cached; no reference for the caller); null without it.
// Unlike the other accessors, this one is called from two threads: the main thread (interface
// sounds) and the audio service's callback thread (a setting the command handler changes
// announces itself through it). The cache's three fields are read and written together under
// a lock of its own, so that neither thread sees one call's pointer stamped with another's
// generation (a service that has left the table handed out as current); the look-up itself
// runs outside the lock.
inline cIKVAudioService* JQGetAudioService() {
  static std::mutex lock;
  static sJQServiceCache<cIKVAudioService> cache;
  const uint32 generation = JQServiceTableGeneration();
  {
    std::lock_guard<std::mutex> hold(lock);
    if (cache.mbLookedUp && cache.mnGeneration == generation) return cache.mpService;
  }
  cJQServicePtr<cIKVAudioService> holder(kServiceIdAudio, kIIDAudioService);
  cIKVAudioService* const found = holder.get();
  std::lock_guard<std::mutex> hold(lock);
  cache.mpService = found;
  cache.mnGeneration = generation;
  cache.mbLookedUp = true;
  return found;
}
