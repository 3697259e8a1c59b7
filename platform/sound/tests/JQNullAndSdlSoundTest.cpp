// The real-time back ends: the null device's thread consumes at the real rate and writes
// what it played to JQ_SOUND_WAV; the SDL2 device plays under SDL's dummy driver (skipped
// when SDL audio cannot start) and reports no driver without leaving anything open.
#include <SDL.h>
#include <stdlib.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <thread>
#include <vector>

#include "platform/sound/tests/JQSoundTestUtil.h"
#include "platform/win/tests/JQWinTestUtil.h"

using namespace nJQDSound;
using namespace nJQSoundTest;

namespace {

using Clock = std::chrono::steady_clock;

uint32_t Le32(const std::vector<uint8_t>& b, size_t at) {
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}

class RealTimeSound : public ::testing::Test {
 protected:
  void TearDown() override {
    unsetenv("JQ_SOUND_WAV");
    JQForgetSoundBackendChoice();
  }
};

TEST_F(RealTimeSound, BackEndIsChosenOnceByName) {
  JQForgetSoundBackendChoice();
  EXPECT_FALSE(JQSelectSoundBackend("speakers"));
  EXPECT_EQ(JQSoundBackendNames(), "manual null sdl");
  if (const char* env = getenv("JQ_SOUND"); env && std::string(env) == "null") {
    EXPECT_EQ(JQSoundBackendName(), "null");  // the test environment's choice
  }
  EXPECT_FALSE(JQSelectSoundBackend("manual"));  // too late: chosen
  JQForgetSoundBackendChoice();
  ASSERT_TRUE(JQSelectSoundBackend("null"));
  EXPECT_EQ(JQSoundBackendName(), "null");

  // An unknown name in the environment: no back end, so no driver (and a line on stderr).
  const char* env = getenv("JQ_SOUND");
  const std::string saved = env ? env : "";
  setenv("JQ_SOUND", "speakers", 1);
  JQForgetSoundBackendChoice();
  IDirectSound* ds = reinterpret_cast<IDirectSound*>(1);
  EXPECT_EQ(DirectSoundCreate(nullptr, &ds, nullptr), DSERR_NODRIVER);
  EXPECT_EQ(ds, nullptr);
  EXPECT_EQ(JQSoundBackendName(), "");
  if (env)
    setenv("JQ_SOUND", saved.c_str(), 1);
  else
    unsetenv("JQ_SOUND");
}

TEST_F(RealTimeSound, NullDeviceWritesOneSecondOfWhatItPlayed) {
  UseBackend("null");
  nJQWinTest::cTempDir dir;
  const std::string wav = dir / "played.wav";
  setenv("JQ_SOUND_WAV", wav.c_str(), 1);
  IDirectSound* ds = nullptr;
  ASSERT_EQ(DirectSoundCreate(nullptr, &ds, nullptr), DS_OK);
  ASSERT_EQ(ds->SetCooperativeLevel(nullptr, DSSCL_PRIORITY), DS_OK);
  // The null device has no hardware and says it is emulated.
  DSCAPS caps{};
  caps.dwSize = sizeof(caps);
  ASSERT_EQ(ds->GetCaps(&caps), DS_OK);
  EXPECT_EQ(caps.dwMaxHw3DAllBuffers, 0u);
  EXPECT_NE(caps.dwFlags & DSCAPS_EMULDRIVER, 0u);
  std::vector<int16_t> tone(2 * 441);
  for (size_t i = 0; i < tone.size(); ++i) tone[i] = static_cast<int16_t>((i % 20) * 1000 - 10000);
  IDirectSoundBuffer* b = MakeBuffer(ds, tone, 2, 44100, DSBCAPS_GETCURRENTPOSITION2);

  const auto before = Clock::now();
  ASSERT_EQ(SetPrimary(ds, 2, 44100), DS_OK);  // opens the device
  ASSERT_EQ(b->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  b->Release();
  EXPECT_EQ(ds->Release(), 0u);  // closes it: the file is complete
  const double seconds = std::chrono::duration<double>(Clock::now() - before).count();

  std::ifstream in(wav, std::ios::binary);
  const std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), {});
  ASSERT_GE(file.size(), 44u);
  EXPECT_EQ(std::string(file.begin(), file.begin() + 4), "RIFF");
  EXPECT_EQ(Le32(file, 4), file.size() - 8);
  EXPECT_EQ(std::string(file.begin() + 8, file.begin() + 16), "WAVEfmt ");
  EXPECT_EQ(Le32(file, 16), 16u);
  EXPECT_EQ(file[20] | (file[21] << 8), 1);   // PCM
  EXPECT_EQ(file[22] | (file[23] << 8), 2);   // channels
  EXPECT_EQ(Le32(file, 24), 44100u);
  EXPECT_EQ(Le32(file, 28), 176400u);
  EXPECT_EQ(file[32] | (file[33] << 8), 4);   // block align
  EXPECT_EQ(file[34] | (file[35] << 8), 16);  // bits
  EXPECT_EQ(std::string(file.begin() + 36, file.begin() + 40), "data");
  const uint32_t frames = Le32(file, 40) / 4;
  EXPECT_EQ(file.size(), 44u + frames * 4u);
  // Exactly the real time the device was open: at least the second slept, at most the
  // time measured around it.
  EXPECT_GE(frames, 44100u - 1);
  EXPECT_LE(frames, static_cast<uint32_t>(seconds * 44100) + 1);
  // Silence until Play, then the looping tone, frame for frame from its start.
  const int16_t* played = reinterpret_cast<const int16_t*>(file.data() + 44);
  size_t first = 0;
  while (first < frames * 2u && played[first] == 0) ++first;
  ASSERT_LT(first + 2 * tone.size(), frames * 2u);
  for (size_t i = 0; i < 2 * tone.size(); ++i) ASSERT_EQ(played[first + i], tone[i % tone.size()]) << i;
}

TEST_F(RealTimeSound, NullDeviceDrainsAOneShotBufferAtTheRealRate) {
  UseBackend("null");
  IDirectSound* ds = nullptr;
  ASSERT_EQ(DirectSoundCreate(nullptr, &ds, nullptr), DS_OK);
  ASSERT_EQ(ds->SetCooperativeLevel(nullptr, DSSCL_PRIORITY), DS_OK);
  ASSERT_EQ(SetPrimary(ds, 2, 22050), DS_OK);
  IDirectSoundBuffer* b = MakeBuffer(ds, std::vector<int16_t>(2205, 100), 1, 22050, 0);  // 0.1 s
  HRESULT hr = DS_OK;
  EXPECT_EQ(MakeBuffer(ds, std::vector<int16_t>(8), 1, 22050, DSBCAPS_LOCHARDWARE, &hr), nullptr);
  EXPECT_EQ(hr, DSERR_ALLOCATED);  // no hardware buffers on the null device
  const auto start = Clock::now();
  ASSERT_EQ(b->Play(0, 0, 0), DS_OK);
  DWORD status = DSBSTATUS_PLAYING;
  while ((status & DSBSTATUS_PLAYING) && Clock::now() - start < std::chrono::seconds(5)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(b->GetStatus(&status), DS_OK);
  }
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
  EXPECT_EQ(status, 0u);
  EXPECT_GE(took, 90);  // not faster than real time
  b->Release();
  ds->Release();
}

TEST_F(RealTimeSound, NullDeviceMixesWhileBuffersChangeOnAnotherThread) {
  // The device's thread mixes while this thread writes, retunes, moves, starts, stops,
  // duplicates and releases buffers (a race here shows under the thread sanitizer).
  UseBackend("null");
  IDirectSound* ds = nullptr;
  ASSERT_EQ(DirectSoundCreate(nullptr, &ds, nullptr), DS_OK);
  ASSERT_EQ(ds->SetCooperativeLevel(nullptr, DSSCL_PRIORITY), DS_OK);
  ASSERT_EQ(SetPrimary(ds, 2, 48000), DS_OK);
  const DWORD flags = DSBCAPS_CTRLVOLUME | DSBCAPS_CTRLFREQUENCY | DSBCAPS_CTRL3D | DSBCAPS_GETCURRENTPOSITION2;
  IDirectSoundBuffer* stream = MakeBuffer(ds, std::vector<int16_t>(4800, 1000), 1, 48000, flags);
  IDirectSound3DBuffer* at = nullptr;
  ASSERT_EQ(stream->QueryInterface(IID_IDirectSound3DBuffer, reinterpret_cast<void**>(&at)), S_OK);
  ASSERT_EQ(stream->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
  const auto start = Clock::now();
  int round = 0;
  while (Clock::now() - start < std::chrono::milliseconds(300)) {
    void *p1 = nullptr, *p2 = nullptr;
    DWORD n1 = 0, n2 = 0;
    ASSERT_EQ(stream->Lock(0, 960, &p1, &n1, &p2, &n2, DSBLOCK_FROMWRITECURSOR), DS_OK);
    std::memset(p1, round & 0x7F, n1);
    if (p2) std::memset(p2, round & 0x7F, n2);
    ASSERT_EQ(stream->Unlock(p1, n1, p2, n2), DS_OK);
    ASSERT_EQ(stream->SetVolume(-(round % 3000)), DS_OK);
    ASSERT_EQ(stream->SetFrequency(24000 + (round % 48) * 1000), DS_OK);
    ASSERT_EQ(at->SetPosition(static_cast<float>(round % 7) - 3.0f, 0, 1, DS3D_IMMEDIATE), DS_OK);
    IDirectSoundBuffer* shot = nullptr;
    ASSERT_EQ(ds->DuplicateSoundBuffer(stream, &shot), DS_OK);
    ASSERT_EQ(shot->Play(0, 0, 0), DS_OK);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    DWORD status = 0;
    ASSERT_EQ(shot->GetStatus(&status), DS_OK);
    shot->Release();
    ++round;
  }
  EXPECT_EQ(Status(stream), DSBSTATUS_PLAYING | DSBSTATUS_LOOPING);
  at->Release();
  stream->Release();
  ds->Release();
}

TEST_F(RealTimeSound, SdlDevicePlaysUnderTheDummyDriver) {
  UseBackend("sdl");
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  IDirectSound* ds = nullptr;
  const HRESULT created = DirectSoundCreate(nullptr, &ds, nullptr);
  unsetenv("SDL_AUDIODRIVER");
  if (FAILED(created)) GTEST_SKIP() << "SDL audio cannot start here";
  ASSERT_EQ(ds->SetCooperativeLevel(nullptr, DSSCL_PRIORITY), DS_OK);
  DSCAPS caps{};
  caps.dwSize = sizeof(caps);
  ASSERT_EQ(ds->GetCaps(&caps), DS_OK);
  EXPECT_EQ(caps.dwMaxHw3DAllBuffers, 0u);  // honest: no hardware voices
  ASSERT_EQ(SetPrimary(ds, 2, 44100), DS_OK);
  // Three seconds of looping mono: the play cursor tells the frames the device took.
  IDirectSoundBuffer* b = MakeBuffer(ds, std::vector<int16_t>(3 * 44100, 50), 1, 44100, DSBCAPS_GETCURRENTPOSITION2);
  IKsPropertySet* props = nullptr;
  EXPECT_EQ(b->QueryInterface(IID_IKsPropertySet, reinterpret_cast<void**>(&props)), E_NOINTERFACE);
  const auto start = Clock::now();
  ASSERT_EQ(b->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  const DWORD frames = PlayCursor(b) / 2;
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  // The dummy driver takes 1,024 frames per period on a timer: about the real rate, give or
  // take a few periods (46,080 frames in 1,000 ms at 44,100 Hz here).
  EXPECT_GE(frames, 44100u * 8 / 10);
  EXPECT_LE(frames, static_cast<DWORD>(seconds * 44100) + 8 * 1024);
  EXPECT_EQ(Status(b), DSBSTATUS_PLAYING | DSBSTATUS_LOOPING);
  b->Release();
  ds->Release();
}

TEST_F(RealTimeSound, SdlWithoutADriverIsNoDriverAndLeavesNothingOpen) {
  UseBackend("sdl");
  setenv("SDL_AUDIODRIVER", "no-such-driver", 1);
  IDirectSound* ds = reinterpret_cast<IDirectSound*>(1);
  EXPECT_EQ(DirectSoundCreate(nullptr, &ds, nullptr), DSERR_NODRIVER);
  unsetenv("SDL_AUDIODRIVER");
  EXPECT_EQ(ds, nullptr);
  EXPECT_EQ(SDL_WasInit(SDL_INIT_AUDIO), 0u);
}

}  // namespace
