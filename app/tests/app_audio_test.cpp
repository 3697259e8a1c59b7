// The audio module in the running program: its director follows the
// connection registry's in the top director's list, and after a headless
// start (in a child process) the audio service is registered at priority
// 500000 with its timer running; a posted interface sound is accepted,
// drained by the timer and dropped, since no sound system or player is
// registered; the settings store has loaded its default table.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>

#include "app/KVMainDirector.h"
#include "app/tests/app_program_run.h"
#include "app/tests/app_test_support.h"
#include "framework/core/JQConnectionRegistry.h"
#include "framework/util/KVAudioServiceIf.h"
#include "sound/KVAudioDirector.h"
#include "sound/KVSoundRequest.h"

using namespace nAppTest;

namespace {

TEST(KVMainDirectorAudio, FollowsTheConnectionRegistry) {
  std::vector<uint32> ids;
  for (cIJQCOMDirector* d : KVGetMainDirector()->SubDirectors()) ids.push_back(d->GetDirectorId());
  auto at = [&](uint32 id) { return std::find(ids.begin(), ids.end(), id) - ids.begin(); };
  ASSERT_LT(size_t(at(kKVAudioDirectorID)), ids.size());
  EXPECT_GT(at(kKVAudioDirectorID), at(kJQConnectionModuleDirectorID));
}

// At its first tick (start-up done) reports the audio service (with the
// sound system service registered with it), posts a kind-1
// request and waits for the timer to drain it, then ends the run as usual.
class cAudioCheckApplication : public cKVApplication {
 public:
  cAudioCheckApplication() : cKVApplication(kCLSIDKVApplication, "") {}
  bool Tick(uint32 passNumber) override {
    if (!mbReported) {
      mbReported = true;
      cJQRefPtr<cIJQSystemService> service;
      JQFrameWorkInstance()->LookupService(kServiceIdAudio, kIIDJQSystemService, service.AsOutVoid());
      cIKVAudioService* audio = JQGetAudioService();
      if (service && audio) {
        std::fprintf(stderr, "audio service[%d|%d|%u]\n", service->GetPriority(), int(audio->IsTimerRunning()),
                     audio->GetSoundSystemCount());
        const bool posted = audio->Post(kSoundRequestPlay, 0xFF000123, 0, 0, 0);
        bool drained = false;
        for (int i = 0; i < 300 && !drained; ++i) {
          drained = KVSoundRequestPoolInfo().blocksInUse == 0;
          if (!drained) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        std::fprintf(stderr, "posted[%d] drained[%d]\n", int(posted), int(drained));
        cIKVSoundSettings* settings = audio->GetSoundSettings();
        std::fprintf(stderr, "default settings[%d]\n",
                     settings ? int(settings->IsLoaded(kSoundSettingsDefaultTable)) : -1);
      }
      std::fflush(stderr);
    }
    return EndRunAfterCheck(passNumber);
  }

 private:
  bool mbReported = false;
};

TEST(ProgramAudio, AHeadlessStartRunsTheAudioServiceWhichDropsAPostedSound) {
  const fs::path root = MakeHeadlessHome("kvaudio");
  ASSERT_FALSE(root.empty());
  EXPECT_EXIT(RunFrameWorkAndExit(new cAudioCheckApplication()), testing::ExitedWithCode(0),
              "audio service\\[500000\\|1\\|1\\]\nposted\\[1\\] drained\\[1\\]\ndefault settings\\[1\\]\n");
  std::error_code ec;
  fs::remove_all(root, ec);
}

}  // namespace
