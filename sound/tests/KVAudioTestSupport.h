/*
 * Surrounds a real audio service with fakes and lets a test drive it by hand. The test hands fakes
 * to the service, the service calls them during a tick or dispatch, and the test then reads their
 * public logs and counters. The hooks onUpdate and onExecute run inside the service's own walk, so
 * a test can change lists or block from there. The fakes share one counting base that starts at
 * zero, so a holder or the service has to take the first reference. A fixture test runs SetUp,
 * StartService, its ticks, then StopService, which TearDown repeats if needed.
 */
#pragma once
// Stand-ins for the audio service's tests: ticked objects, voices, players
// and sound systems that record what they are asked, and a fixture with a
// framework, the COM object with the audio director's classes, and a started
// audio service on a manual clock.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "framework/core/JQCOM.h"
#include "framework/core/JQDirector.h"
#include "framework/core/JQFrameWork.h"
#include "framework/core/JQSystemService.h"
#include "framework/util/KVAudioServiceIf.h"
#include "framework/util/KVSoundVoiceIf.h"
#include "sound/KVAudioDirector.h"
#include "sound/KVAudioService.h"
#include "sound/KVSoundFileServiceIf.h"
#include "sound/KVSoundRequest.h"

namespace nAudioTest {

// Holds a new object.
template <class T>
cJQRefPtr<T> Make(T* object) {
  // The holder takes the first reference, so a new object's count goes from 0 to 1. Tests rely on
  // that when they expect a count of 1 after the service has let go.
  return cJQRefPtr<T>(object);
}

// Counting with a flag set when the object is destroyed.
template <class tBase>
class cCounted : public tBase {
 public:
  uint32 AddRef() override { return ++mnCount; }
  uint32 Release() override {
    // The new count is kept in a local variable because the object may be gone by the return,
    // through the delete below or another thread's last Release.
    const uint32 left = --mnCount;
    // Objects must come from new. One on the stack or inside another object would be deleted
    // wrongly.
    if (left == 0) delete this;
    return left;
  }
  // Virtual so that `delete this` in the base also destroys the derived fake.
  virtual ~cCounted() {
    if (mpFreed) *mpFreed = true;
  }
  uint32 Count() const { return mnCount.load(); }
  // Points to a flag in the test that has to outlive the object, since it is written during
  // destruction.
  bool* mpFreed = nullptr;

 private:
  // Atomic because the timer's callback thread and the test thread can both take and drop
  // references.
  std::atomic<uint32> mnCount{0};
};

// A ticked object: records each elapsed value; `onUpdate` decides the answer.
class cFakeUpdatable : public cCounted<cIKVSoundUpdatable> {
 public:
  bool QueryInterface(uint32 iid, void** out) override {
    // A refusal leaves *out untouched and takes no reference.
    if (iid != kIIDJQUnknown && iid != kIIDSoundUpdatable) return false;
    *out = static_cast<cIKVSoundUpdatable*>(this);
    AddRef();
    return true;
  }
  bool Update(sint32 elapsedMs) override {
    // Recorded before the hook runs, so a tick counts even when the hook ends the walk or removes
    // the object.
    ticks.push_back(elapsedMs);
    // Without a hook the answer is true, which lets the walk go on to the next object.
    return onUpdate ? onUpdate(this) : true;
  }
  // Has no lock. While the real timer runs, the callback thread writes it, so a test should count
  // with atomics instead.
  std::vector<sint32> ticks;
  std::function<bool(cFakeUpdatable*)> onUpdate;
};

// A voice that is also ticked: records Stop and StopNow.
class cFakeVoice : public cCounted<cIKVSoundVoice>, public cIKVSoundUpdatable {
 public:
  explicit cFakeVoice(sint32 userValue = 0) : mnUser(userValue) {}
  // The two interfaces are separate bases with their own addresses, so the cast has to match the
  // id asked for. The plain unknown id goes through the voice side.
  bool QueryInterface(uint32 iid, void** out) override {
    if (iid == kIIDJQUnknown || iid == kIIDSoundVoice)
      *out = static_cast<cIKVSoundVoice*>(this);
    else if (iid == kIIDSoundUpdatable)
      *out = static_cast<cIKVSoundUpdatable*>(this);
    else
      return false;
    AddRef();
    return true;
  }
  // Both bases declare AddRef and Release. These overrides lead them to one count, so a reference
  // taken through Ticked() keeps the whole voice alive.
  uint32 AddRef() override { return cCounted<cIKVSoundVoice>::AddRef(); }
  uint32 Release() override { return cCounted<cIKVSoundVoice>::Release(); }
  bool Init() override { return true; }
  bool Shutdown() override { return true; }
  bool Reserved5(sint32, sint32, sint32, sint32) override { return false; }
  bool Play(sint32, bool, sint32) override { return true; }
  bool IsPlaying() override { return false; }
  bool Stop() override {
    ++stops;
    return true;
  }
  bool StopNow() override {
    // Counted apart from Stop, so a test can tell which of the two the service chose.
    ++stopNows;
    return true;
  }
  bool Reserved10() override { return false; }
  sint32 Reserved11() override { return 0; }
  // The value by which the service's HasVoice and FindVoice pick a voice.
  sint32 GetUserValue() override { return mnUser; }
  void SetUserValue(sint32 value) override { mnUser = value; }
  bool Update(sint32) override { return true; }
  // Gives the interface for AddUpdatable without taking a reference.
  cIKVSoundUpdatable* Ticked() { return this; }

  int stops = 0, stopNows = 0;

 private:
  sint32 mnUser;
};

// A sound-file service that answers every call without doing anything; a
// test's stand-in derives from it and records the calls it cares about
// (GetVoice and PlaySound).
class cSoundFilesStub : public cJQSystemService, public cIKVSoundFileService {
 public:
  // The id set here is a default. A test can change it with SetServiceId before registering, as
  // the cache test does to get an id of its own.
  cSoundFilesStub() : cJQSystemService(kServiceIdSoundFile, 499998) {}
  // Answers its own interface here and leaves the remaining ids to the service base.
  bool QueryInterface(uint32 iid, void** out) override {
    if (iid == kIIDSoundFileService) {
      *out = static_cast<cIKVSoundFileService*>(this);
      AddRef();
      return true;
    }
    return cJQSystemService::QueryInterface(iid, out);
  }
  JQ_SERVICE_REFCOUNT()
  bool GetResource(const cJQResourceKey&, uint32, void**) override { return false; }
  void SetLevel(sint32) override {}
  // Fixed: a value given to SetLevel is not kept.
  sint32 GetLevel() override { return 1024; }
  uint32 GetAliasId(uint32) override { return 0; }
  bool SetAlias(uint32, uint32, uint32) override { return true; }
  bool SetWord1(uint32) override { return true; }
  // Answers true without writing the value, so a caller has to set its variable beforehand.
  // GetWord2 does the same.
  bool GetWord1(uint32*) override { return true; }
  bool SetWord2(uint32) override { return true; }
  bool GetWord2(uint32*) override { return true; }
  bool CacheVoice(uint32, uint32, cIKVSoundVoice*) override { return true; }
  bool UncacheVoice(uint32, uint32) override { return true; }
  bool UncacheVoiceObject(cIKVSoundVoice*) override { return true; }
  bool AddProvider(cIJQUnknown*) override { return true; }
  bool RemoveProvider(cIJQUnknown*) override { return true; }
  bool GetVoiceByName(const char*, uint32, uint32, uint32, void**) override { return false; }
  bool PlaySoundAt(uint32, uint32, sint32) override { return true; }
  bool PlayAlias(uint32, uint32) override { return true; }
  bool PlayAliasAt(uint32, sint32) override { return true; }
  bool TrackPlaying(cIKVSoundVoice*) override { return true; }
  bool OpenStream(uint32, uint32, uint32, uint32, uint32, void**) override { return false; }
  bool AddSource(cIJQUnknown*, uint32) override { return true; }
  bool RemoveSourceKey(uint32) override { return true; }
  bool RemoveSource(cIJQUnknown*) override { return true; }
  bool QuerySource(uint32, uint32, void**) override { return false; }
  bool SetStreamHandler(uint32, uint32, cIJQUnknown*) override { return true; }
  bool RemoveStreamHandler(uint32, uint32) override { return true; }
  bool RemoveStreamHandlerObject(cIJQUnknown*) override { return true; }
};

// One request as a player saw it.
struct sSeen {
  uint32 kind;
  uint32 w1, w2;
  // Tells a second word that was never set from one that is 0.
  bool hasW2;
  // These pointers hold no reference. They are for comparing, and may be followed only while the
  // test itself keeps the object.
  cIJQUnknown* object1;
  cIJQUnknown* object2;
};

// Logs each request it is offered, then gives the fixed answer from its constructor: true takes
// the request and ends the dispatch, false passes it on.
class cRecordingPlayer : public cCounted<cIKVSoundPlayer> {
 public:
  explicit cRecordingPlayer(bool takes = false) : mbTakes(takes) {}
  bool QueryInterface(uint32 iid, void** out) override {
    if (iid != kIIDJQUnknown && iid != kIIDSoundPlayer) return false;
    *out = static_cast<cIKVSoundPlayer*>(this);
    AddRef();
    return true;
  }
  bool Execute(cIKVSoundRequest* request) override {
    cIJQMessage* m = request->GetMessage();
    // QueryObject1 hands out a reference, which this holder releases when Execute returns. It
    // stays null if the request has no first object.
    cJQRefPtr<cIJQUnknown> first;
    // Asked for by the plain unknown id, so the recorded pointer can be compared with the object's
    // own cIJQUnknown pointer.
    if (m->HasObject1()) m->QueryObject1(kIIDJQUnknown, first.AsOutVoid());
    seen.push_back({request->GetKind(), uint32(m->GetData0()), uint32(m->GetData1()), m->HasData1(), first.get(),
                    m->GetObject2()});
    // Runs after the record is stored, so the hook already finds this request in `seen`. It has no
    // influence on the answer.
    if (onExecute) onExecute(request);
    return mbTakes;
  }
  std::vector<sSeen> seen;
  std::function<void(cIKVSoundRequest*)> onExecute;

 private:
  bool mbTakes;
};

// A sound system with the listener, extended listener and reverb interfaces;
// every call is written to `calls`.
class cFakeSoundSystem : public cCounted<cIKVSoundSystem>,
                         public cIKVSoundListener,
                         public cIKVSoundListenerEx,
                         public cIKVSoundReverb {
 public:
  // One object stands behind four interfaces. Each branch casts to its own base, and all of them
  // share the count that AddRef raises below.
  bool QueryInterface(uint32 iid, void** out) override {
    if (iid == kIIDJQUnknown || iid == kIIDSoundSystem)
      *out = static_cast<cIKVSoundSystem*>(this);
    else if (iid == kIIDSoundListener)
      *out = static_cast<cIKVSoundListener*>(this);
    else if (iid == kIIDSoundListenerEx)
      *out = static_cast<cIKVSoundListenerEx*>(this);
    else if (iid == kIIDSoundReverb)
      *out = static_cast<cIKVSoundReverb*>(this);
    else
      return false;
    AddRef();
    return true;
  }
  uint32 AddRef() override { return cCounted<cIKVSoundSystem>::AddRef(); }
  uint32 Release() override { return cCounted<cIKVSoundSystem>::Release(); }
  bool SetVolume(sint32 v) override { return Note("volume " + std::to_string(v)); }
  // Does not return what SetVolume was given. Tests read the volume from `calls`.
  sint32 GetVolume() override { return 0; }
  bool SetFlag() override { return true; }
  bool ClearFlag() override { return true; }
  bool GetFlag() override { return false; }
  bool Start() override { return true; }
  bool Stop() override { return true; }
  bool Apply() override { return Note("apply"); }
  // The getters leave the floats untouched, so values read back through the service cannot have
  // come from this fake.
  bool GetPosition(float*, float*, float*) override { return true; }
  bool SetPosition(float x, float y, float z) override { return Note("position " + Three(x, y, z)); }
  bool GetOrientation(float*, float*, float*, float*, float*, float*) override { return true; }
  bool SetOrientation(float fx, float fy, float fz, float ux, float uy, float uz) override {
    return Note("orientation " + Three(fx, fy, fz) + " " + Three(ux, uy, uz));
  }
  // Hands out itself without an extra reference, so the caller must not release it.
  cIKVSoundListenerEx* GetListenerEx() override { return this; }
  bool GetMotion(float*, float*, float*) override { return true; }
  bool SetMotion(float x, float y, float z) override { return Note("motion " + Three(x, y, z)); }
  bool GetAll(float*, float*, float*, float*, float*, float*, float*, float*, float*, float*, float*,
              float*) override {
    return true;
  }
  bool SetAll(float, float, float, float, float, float, float, float, float, float, float, float) override {
    // A short marker without numbers. It shows that the twelve values came in one call and not
    // split up.
    return Note("all");
  }
  float GetAux1() override { return 0; }
  // Cut to a whole number for the log: 2.0 gives "aux1 2", while 0.5 would give "aux1 0".
  bool SetAux1(float v) override { return Note("aux1 " + std::to_string(int(v))); }
  float GetRolloff() override { return 0; }
  bool SetRolloff(float v) override { return Note("rolloff " + std::to_string(int(v))); }
  float GetAux2() override { return 0; }
  bool SetAux2(float v) override { return Note("aux2 " + std::to_string(int(v))); }
  bool SetReverb(sint32 mask, float, sint32, sint32, sint32) override {
    Note("reverb " + std::to_string(mask));
    // The call is in the log even when it is refused. Only the mask is noted, not the other
    // arguments.
    return !refuseReverb;
  }
  bool SetReverbLevel(sint32 mask, float) override {
    Note("reverb level " + std::to_string(mask));
    return !refuseReverb;
  }

  std::vector<std::string> calls;
  bool refuseReverb = false;

 private:
  // Always true, so a setter can log and answer in one statement.
  bool Note(const std::string& call) {
    calls.push_back(call);
    return true;
  }
  static std::string Three(float x, float y, float z) {
    // Fractions are dropped, so 1.9 is logged as 1. Tests should pass whole numbers.
    return std::to_string(int(x)) + "," + std::to_string(int(y)) + "," + std::to_string(int(z));
  }
};

// A framework with the COM object and the audio director's classes; `Start`
// makes, registers and starts the audio service on the fixture's manual
// clock (the tests drive its timer with Tick).
class AudioFixture : public testing::Test {
 protected:
  void SetUp() override {
    // The framework is made known before the COM object starts, and the audio classes are added
    // last, before a service asks for its helpers.
    JQSetFrameWork(&framework);
    ASSERT_TRUE(com.Start());
    JQGetModuleCOMDirector()->AddSubDirector(KVGetAudioDirector());
  }
  void TearDown() override {
    // The service goes first, while the COM object and the framework it uses are still there. The
    // global framework pointer is cleared before the member it points to is destroyed.
    StopService();
    com.Stop();
    JQSetFrameWork(nullptr);
    // Drops the sub-director added in SetUp, so that they do not pile up from test to test.
    JQResetModuleCOMDirector();
  }

  void StartService(bool manualClock = true) {
    service = new cKVAudioService();
    // The fixture's own reference, given back in StopService. It keeps `service` usable after a
    // direct call to Stop.
    service->AddRef();
    // Has to come before Start, so that the first elapsed time is counted from `now`. The address
    // of `now` travels as an integer and ReadClock turns it back.
    if (manualClock) service->UseManualClock(&ReadClock, reinterpret_cast<uintptr_t>(&now));
    framework.RegisterService(service);
    // A failure here leaves only this helper. The test body goes on, with `service` set but not
    // started.
    ASSERT_TRUE(service->Start());
  }
  void StopService() {
    // Makes a second call harmless: a test may stop the service itself and TearDown still calls
    // this.
    if (!service) return;
    // Stopped while still registered and held, then unregistered, then released. The release may
    // destroy it, so it comes last.
    service->Stop();
    framework.UnregisterService(service);
    service->Release();
    service = nullptr;
  }
  // One timer call at the clock value `at`.
  void Tick(uint32 at) {
    // `at` is a point in time, not a step: Tick(20) followed by Tick(40) gives 20 ms each. It is
    // stored first because the service reads the clock during OnTimer.
    now = at;
    // The whole tick runs on the calling thread and is finished on return, so its results can be
    // checked at once.
    service->OnTimer();
  }
  static uint32 ReadClock(uintptr_t user) { return *reinterpret_cast<uint32*>(user); }

  cJQFrameWork framework;
  cJQCOM com;
  cKVAudioService* service = nullptr;
  // Not atomic. Tick may run on another thread, as in the cache test, but the calls must not
  // overlap; that test joins its thread before the next one.
  uint32 now = 0;
};

}  // namespace nAudioTest
