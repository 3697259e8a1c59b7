/*
 * Keeps every five-word Post in a list, in call order, so that a test can compare what a control
 * asked for with what it expected. Callers reach the audio interface through QueryInterface, and
 * references taken that way count on the one object. The remaining calls return fixed answers,
 * leave no trace in the list and do not write their out parameters.
 */
#pragma once
// An audio service that records the plain requests posted to it (kind and
// the four words) and does nothing else; registered under the audio
// service's id so that the controls find it as they find the real one.
#include <array>
#include <vector>

#include "framework/core/JQSystemService.h"
#include "framework/util/KVAudioServiceIf.h"

namespace nScreensTest {

class cRecordingAudio : public cJQSystemService, public cIKVAudioService {
 public:
  cRecordingAudio() : cJQSystemService(kServiceIdAudio, 0) {}

  bool QueryInterface(uint32 iid, void** out) override {
    // The cast matters: with two bases, the audio interface may sit at a different address from
    // the object itself, and a void pointer carries no type to correct it later. The reference
    // added here is the caller's to release.
    if (iid == kIIDAudioService) {
      *out = static_cast<cIKVAudioService*>(this);
      AddRef();
      return true;
    }
    // Other ids go to the base, so the object still answers as a system service.
    return cJQSystemService::QueryInterface(iid, out);
  }
  // Forwarding both calls to the base keeps a single count for the object.
  uint32 AddRef() override { return cJQSystemService::AddRef(); }
  uint32 Release() override { return cJQSystemService::Release(); }

  bool Post(uint32 kind, uint32 w1, uint32 w2, uint32 w3, uint32 w4) override {
    // Post(7, 1, 2, 3, 4) appends {7, 1, 2, 3, 4}. Equal posts are kept as separate entries, and
    // the true answer tells the caller the request was accepted.
    posts.push_back({kind, w1, w2, w3, w4});
    return true;
  }
  // Nothing here empties the list, so a test that checks one step has to clear it or remember its
  // size before that step.
  std::vector<std::array<uint32, 5>> posts;

  // -- Everything else answers nothing.
  cIKVSoundListener* GetListener() override { return nullptr; }
  cIKVSoundListenerEx* GetListenerEx() override { return nullptr; }
  // Sounds asked for through PlayNow are refused and not recorded, so an empty list does not prove
  // that a control stayed silent.
  bool PlayNow(uint32, cIJQUnknown*) override { return false; }
  bool PlayNow(uint32, cIJQUnknown*, uint32, uint32, uint32, uint32) override { return false; }
  bool PlayNow(uint32, uint32, uint32, uint32, uint32) override { return false; }
  bool Dispatch(cIKVSoundRequest*) override { return false; }
  bool Post(uint32, cIJQUnknown*) override { return false; }
  // Passing an object as the second argument selects this overload, which records nothing, unlike
  // the one taking four plain words.
  bool Post(uint32, cIJQUnknown*, uint32, uint32, uint32, uint32) override { return false; }
  bool PostRequest(cIKVSoundRequest*) override { return false; }
  // The out pointer stays as the caller left it, so the false answer must be checked before using
  // it.
  bool CreateRequest(uint32, uint32, void**, uint32, uint32, uint32, uint32) override { return false; }
  bool CreateRequest(uint32, void**) override { return false; }
  bool AddPlayer(cIKVSoundPlayer*) override { return false; }
  bool RemovePlayer(cIKVSoundPlayer*) override { return false; }
  bool Update(sint32) override { return false; }
  bool IsTimerRunning() override { return false; }
  void SetBasePath(const cIJQString&) override {}
  void GetBasePath(cIJQString*) override {}
  // Stays true even after SetEnabled(false), so a control that asks first still goes on to post.
  bool IsEnabled() override { return true; }
  void SetEnabled(bool) override {}
  bool RegisterExtension(const char*, uint32) override { return false; }
  bool LookupExtension(const char*, uint32*) override { return false; }
  uint32 GetExtensionCount() override { return 0; }
  bool GetExtensionClassAt(uint32, uint32*) override { return false; }
  bool GetExtensionTextAt(uint32, cIJQString*) override { return false; }
  sint32 GetLevel() override { return 0; }
  bool BroadcastLevel(sint32) override { return false; }
  bool AddUpdatable(cIKVSoundUpdatable*, sint32) override { return false; }
  bool RemoveUpdatable(cIKVSoundUpdatable*) override { return false; }
  // The callback is never run.
  bool ForEachUpdatable(tKVUpdatableCallback, uintptr_t, uintptr_t) override { return false; }
  void EnableTicking() override {}
  void DisableTicking() override {}
  bool AddSoundSystem(cIKVSoundSystem*) override { return false; }
  bool RemoveSoundSystem(cIKVSoundSystem*) override { return false; }
  bool HasSoundSystem(cIKVSoundSystem*) override { return false; }
  uint32 GetSoundSystemCount() override { return 0; }
  bool FindVoice(sint32, uint32, void**) override { return false; }
  bool HasVoice(sint32) override { return false; }
  // There is no lock to hand out; a caller must test for null before entering it.
  cJQCriticalSection* GetServiceLock() override { return nullptr; }
  // Time stands still, so a difference between two readings is 0.
  uint32 GetTime() override { return 0; }
  cIKVSoundSettings* GetSoundSettings() override { return nullptr; }
  bool GetSoundSettings(cIKVSoundSettings**) override { return false; }
  cIKVSoundHandlerRegistry* GetHandlerRegistry() override { return nullptr; }
  bool GetHandlerRegistry(cIKVSoundHandlerRegistry**) override { return false; }
  bool KeepAlive(cIJQUnknown*) override { return false; }
  bool StopAllVoices() override { return false; }
  void SetUserFlag(bool) override {}
  bool GetUserFlag() override { return false; }
  uint32 GetTimerThreadId() override { return 0; }
  bool SetTimerDelay(uint32) override { return false; }
  // Ignored: IsTimerRunning still answers false after a true here.
  void SetTimerRunning(bool) override {}
};

}  // namespace nScreensTest
