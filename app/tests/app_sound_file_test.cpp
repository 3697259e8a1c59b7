// The pattern screens' sound samples in the running program: after a headless
// start with the null sound device writing what it plays to a WAVE file, the
// sound-file service is registered, and the terrain sound button's sample
// ("Brightfold/grass.XA" in the game's sound folder) plays once; its voice goes
// when it ends, and the WAVE file then holds the sound.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <thread>
#include <vector>

#include "app/tests/app_program_run.h"
#include "app/tests/app_test_support.h"
#include "pattern/KVSoundFilePlayback.h"
#include "sound/KVFloorSounds.h"
#include "sound/KVSoundFileServiceIf.h"
#include "sound/KVSoundVoice.h"

using namespace nAppTest;

namespace {

class cSampleApplication : public cKVApplication {
 public:
  cSampleApplication() : cKVApplication(kCLSIDKVApplication, "") {}
  bool Tick(uint32 passNumber) override {
    if (!mbDone) {
      mbDone = true;
      cJQRefPtr<cIJQSystemService> files;
      JQFrameWorkInstance()->LookupService(kServiceIdSoundFile, kIIDJQSystemService, files.AsOutVoid());
      std::fprintf(stderr, "sound files[%d]\n", files ? files->GetPriority() : -1);
      const bool played = KVPlayPatternSoundSample(5377);
      bool gone = false;
      // Generous: a loaded machine can hold the mixer thread back for seconds.
      for (int i = 0; i < 2000 && !gone; ++i) {
        gone = cKVSoundVoice::LiveVoiceCount() == 0;
        if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      std::fprintf(stderr, "played[%d] gone[%d]\n", int(played), int(gone));
      std::fflush(stderr);
    }
    return EndRunAfterCheck(passNumber);
  }

 private:
  bool mbDone = false;
};

uint32 Le32(const std::vector<uint8>& b, size_t at) {
  return uint32(b[at]) | uint32(b[at + 1]) << 8 | uint32(b[at + 2]) << 16 | uint32(b[at + 3]) << 24;
}

// From the first to the last sample above a twentieth of the peak, in ms.
template <class T>
double SpanMs(const std::vector<T>& samples, size_t stride, uint32 rate, int* peakOut = nullptr) {
  int peak = 0;
  for (size_t i = 0; i < samples.size(); i += stride) peak = std::max(peak, std::abs(int(samples[i])));
  size_t first = SIZE_MAX, last = 0;
  for (size_t i = 0, n = 0; i < samples.size(); i += stride, ++n)
    if (std::abs(int(samples[i])) > peak / 20) {
      first = std::min(first, n);
      last = n;
    }
  if (peakOut) *peakOut = peak;
  return first == SIZE_MAX ? 0.0 : (last - first + 1) * 1000.0 / rate;
}

TEST(ProgramSoundFiles, TheTerrainSampleReachesTheSoundOutput) {
  const fs::path root = MakeHeadlessHome("kvsoundfile");
  ASSERT_FALSE(root.empty());
  const std::vector<uint8> grass = KVFloorSoundFile(7);
  ASSERT_STREQ(kKVFloorSoundNames[7], "Brightfold/grass.XA");
  fs::create_directories(root / "Game" / "Res" / "Sound" / "Brightfold");
  std::ofstream(root / "Game" / "Res" / "Sound" / "Brightfold" / "grass.XA", std::ios::binary)
      .write(reinterpret_cast<const char*>(grass.data()), std::streamsize(grass.size()));
  // The death test's child runs this body again in a home of its own: the file
  // the device writes is named once, by the parent, and the child inherits it.
  if (!std::getenv("JQ_SOUND_WAV"))
    setenv("JQ_SOUND_WAV", ("/tmp/kvsoundfile-played-" + std::to_string(::getpid()) + ".wav").c_str(), 1);
  const fs::path wav = std::getenv("JQ_SOUND_WAV");
  setenv("JQ_SOUND", "null", 1);
  EXPECT_EXIT(RunFrameWorkAndExit(new cSampleApplication()), testing::ExitedWithCode(0),
              "sound files\\[499998\\]\nplayed\\[1\\] gone\\[1\\]\n");
  unsetenv("JQ_SOUND_WAV");

  std::ifstream in(wav, std::ios::binary);
  const std::vector<uint8> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_GT(bytes.size(), 44u);
  ASSERT_EQ(std::memcmp(bytes.data(), "RIFF", 4), 0);
  const uint32 channels = bytes[22] | bytes[23] << 8;
  const uint32 rate = Le32(bytes, 24);
  ASSERT_EQ(channels, 2u);
  size_t at = 12;
  while (at + 8 <= bytes.size() && std::memcmp(&bytes[at], "data", 4) != 0) at += 8 + Le32(bytes, at + 4);
  ASSERT_LE(at + 8, bytes.size());
  std::vector<sint16> played((bytes.size() - at - 8) / 2);
  std::memcpy(played.data(), &bytes[at + 8], played.size() * 2);
  int peak = 0;
  const double playedMs = SpanMs(played, 2, rate, &peak);
  const double soundMs = SpanMs(KVSynthesizeFloorSound(7), 1, kKVFloorSoundRate);
  EXPECT_GT(peak, 1000);
  EXPECT_NEAR(playedMs, soundMs, 15.0);
  std::error_code ec;
  fs::remove_all(root, ec);
  fs::remove(wav, ec);
}

}  // namespace
