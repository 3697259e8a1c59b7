// The audio service's accessor used from two threads at once: it is reached from the main
// thread (interface sounds) and from the callback thread (a setting the command handler changes
// announces itself through it), the only accessor called off the main thread. Each round makes
// its cache stale (a service comes and goes, which changes the service table) and then lets
// both threads fill it without any ordering between them, so that ThreadSanitizer sees every
// access the two calls make to the cache, whichever thread runs first. Without the sanitizer
// the rounds check that both threads get the registered service.
#include <gtest/gtest.h>

#include <thread>

#include "sound/KVSoundHandlers.h"
#include "sound/KVSoundSettings.h"
#include "sound/tests/KVAudioTestSupport.h"

using namespace nAudioTest;

namespace {

class cCacheTestFiles : public cSoundFilesStub {
 public:
  bool GetVoice(uint32, uint32, uint32, uint32, uint32, void**) override { return false; }
  bool PlaySound(uint32, uint32) override { return true; }
};

class AudioServiceCache : public AudioFixture {
 protected:
  // Registers and unregisters a passing service of an id of its own: the table changes, the
  // caches are stale.
  void ChangeServiceTable() {
    passing->SetServiceId(0x5A17C0DE);
    framework.RegisterService(passing.get());
    framework.UnregisterService(passing.get());
  }
  cJQRefPtr<cCacheTestFiles> passing = Make(new cCacheTestFiles());
};

constexpr int kCacheRounds = 8;

// The program's case: the callback thread drains a setting change for the command handler,
// whose announcement goes through the accessor, while the main thread posts an interface
// sound through it.
TEST_F(AudioServiceCache, TheCallbackThreadAnnouncesASettingWhileTheMainThreadPosts) {
  StartService();
  auto system = Make(new cFakeSoundSystem());
  service->AddSoundSystem(system.get());
  cJQRefPtr<cIKVSoundPlayer> handler;
  ASSERT_TRUE(JQCOMInstance()->CreateObject(0x7DC495CC, kIIDSoundPlayer, handler.AsOutVoid()));
  auto recorder = Make(new cRecordingPlayer());
  service->AddPlayer(handler.get());
  service->AddPlayer(recorder.get());  // newest first: sees every request before the handler
  cIKVAudioService* const expected = service;
  uint32 at = 0;
  for (int round = 0; round < kCacheRounds; ++round) {
    ASSERT_TRUE(JQGetAudioService()->Post(kSoundCommandSetUint, 0x100 + uint32(round), uint32(round), 0, 0));
    ChangeServiceTable();
    at += 20;
    std::thread callback([&] { Tick(at); });
    cIKVAudioService* audio = JQGetAudioService();
    EXPECT_EQ(audio, expected) << "round " << round;
    if (audio) audio->Post(1, 0x200 + uint32(round), 0, 0, 0);
    callback.join();
  }
  Tick(at + 20);  // drains the last round's announcement
  int commands = 0, announcements = 0, sounds = 0;
  for (const sSeen& seen : recorder->seen) {
    commands += seen.kind == kSoundCommandSetUint;
    announcements += seen.kind == kSoundSettingsChanged;
    sounds += seen.kind == 1;
  }
  EXPECT_EQ(commands, kCacheRounds);
  EXPECT_EQ(announcements, kCacheRounds) << "each setting the handler changed was announced";
  EXPECT_EQ(sounds, kCacheRounds);
  service->RemovePlayer(recorder.get());
  service->RemovePlayer(handler.get());
}

}  // namespace
