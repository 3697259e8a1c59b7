// The controls' sound hook in the UI test fixture: a click on a window that
// plays its sound through the hook, as the buttons do (kind 1), and a key on
// one that plays the entry sound (kind 5), reach a recording player of the
// audio service on the fixture's framework.
#include <gtest/gtest.h>

#include "sound/tests/KVAudioTestSupport.h"
#include "ui/controls/JQWinControlsIf.h"
#include "ui/tests/support/UIDeviceStack.h"
#include "ui/tests/support/UILogWin.h"

using namespace nAudioTest;
using namespace nUITest;

namespace {

class ControlSound : public testing::Test, protected cUIDeviceStack {
 protected:
  void SetUp() override { StartUI(96, 64); }
  void TearDown() override {
    if (audio) {
      audio->Stop();
      framework.UnregisterService(audio);
      audio->Release();
      audio = nullptr;
    }
    StopUI();
  }
  void StartAudio() {
    audio = new cKVAudioService();
    audio->AddRef();
    audio->UseManualClock(&ReadClock, reinterpret_cast<uintptr_t>(&now));
    framework.RegisterService(audio);
    ASSERT_TRUE(audio->Start());
    system = new cFakeSoundSystem();
    player = new cRecordingPlayer();
    audio->AddSoundSystem(system);
    audio->AddPlayer(player);
  }
  static uint32 ReadClock(uintptr_t user) { return *reinterpret_cast<uint32*>(user); }

  cKVAudioService* audio = nullptr;
  cJQRefPtr<cFakeSoundSystem> system;
  cJQRefPtr<cRecordingPlayer> player;
  uint32 now = 0;
};

TEST_F(ControlSound, AClickAndAKeyPostTheirRequestsThroughTheHook) {
  StartAudio();
  cIJQWin* main = mgr->GetMainWindow();
  cJQRefPtr<cLogWin> button(new cLogWin(1, {10, 10, 40, 30}));
  ASSERT_TRUE(main->AddChild(button));
  std::vector<bool> posted;
  button->onMessage = [&](cLogWin*, cJQWinMessage* m) {
    if (m->type == kWinMsgMouseUpL) posted.push_back(JQWinPlayControlSound(kJQWinSoundButton, 0xFF0000AA));
    if (m->type == kWinMsgKeyDown) posted.push_back(JQWinPlayControlSound(kJQWinSoundEntry, 0xFF0000BB));
  };
  Click(15, 12);
  Pump();
  Push(nJQWin::WM_KEYDOWN, 37, 0);
  Pump();
  ASSERT_EQ(posted, std::vector<bool>({true, true}));
  EXPECT_TRUE(player->seen.empty()) << "queued for the audio timer";
  now = 20;
  audio->OnTimer();
  ASSERT_EQ(player->seen.size(), 2u);
  EXPECT_EQ(player->seen[0].kind, 1u);
  EXPECT_EQ(player->seen[0].w1, 0xFF0000AAu);
  EXPECT_EQ(player->seen[1].kind, 5u);
  EXPECT_EQ(player->seen[1].w1, 0xFF0000BBu);
  // The sound id 0 plays nothing.
  EXPECT_FALSE(JQWinPlayControlSound(kJQWinSoundButton, 0));
}

TEST_F(ControlSound, WithoutAnAudioServiceTheHookPlaysNothing) {
  EXPECT_FALSE(JQWinPlayControlSound(kJQWinSoundButton, 0xFF0000AA));
}

}  // namespace
