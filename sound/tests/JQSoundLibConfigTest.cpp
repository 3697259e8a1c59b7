// Configuration, memory pool, start and stop of the sound library.
#include <cstring>

#include "sound/tests/JQSoundLibTestUtil.h"

using namespace nJQSound;
using namespace nJQSoundLibTest;

namespace {

TEST_F(SoundLib, EntriesRefuseBadFlagsAndKindsAndClampRates) {
  int32_t v = 0;
  // The entries are called while this array is built, so the loop below just compares results
  // already stored.
  struct Case {
    const char* what;
    int32_t result;
  } cases[] = {
      {"SetMemoryBlock flag 1", SetMemoryBlock(1, mBlock.data(), 4096)},
      {"SetVoiceCount kind 1", SetVoiceCount(1, 4)},
      {"GetMaxVoiceCount kind 2", GetMaxVoiceCount(2, &v)},
      {"GetVoiceCount kind 5", GetVoiceCount(5, &v)},
      {"SetMixRate flag 1", SetMixRate(1, 22050)},
      {"GetMixRate flag 1", GetMixRate(1, &v)},
      {"GetSupportedMixRate flag 1", GetSupportedMixRate(1, 22050, &v)},
      {"SelectOutputMode 7", SelectOutputMode(7)},
  };
  for (const Case& c : cases) EXPECT_EQ(c.result, kSoundErrArgument) << c.what;

  ASSERT_EQ(SetMixRate(0, 70000), 0);  // stored as 0xFFFF, then clamped
  ASSERT_EQ(GetMixRate(0, &v), 0);
  EXPECT_EQ(v, 48000);
  ASSERT_EQ(SetMixRate(0, 8000), 0);
  GetMixRate(0, &v);
  EXPECT_EQ(v, 11025);
  GetSupportedMixRate(0, 96000, &v);
  EXPECT_EQ(v, 48000);
  GetSupportedMixRate(0, 22050, &v);
  EXPECT_EQ(v, 22050);
}

TEST_F(SoundLib, ProbeFindsEveryOutputModeTheDeviceAccepts) {
  for (int32_t mode = 0; mode < 4; ++mode) {
    int32_t supported = -1;
    ASSERT_EQ(IsOutputModeSupported(mode, &supported), 0);
    EXPECT_EQ(supported, 1) << mode;  // the manual device takes six-channel primaries
  }
  Config c;
  ASSERT_EQ(GetConfig(&c), 0);
  EXPECT_EQ(c.mostSpeakers, 5);
  // Without hardware voices there is a single template; the validation test, which offers 200,
  // sees three.
  EXPECT_EQ(c.mostHardwareVoices, 0);
  EXPECT_EQ(c.templateCount, 1);
  EXPECT_EQ(c.writable.mixRate, 44100);
  EXPECT_EQ(c.writable.classList[0], 0x24);
}

// GetConfig passes the raw probe result on, while the other entries return it mapped: -10 becomes
// -9 and -18 becomes -7.
TEST_F(SoundLib, ProbeFailuresReachTheClientMapped) {
  struct Case {
    nJQDSound::HRESULT create;
    int32_t probe, mapped;
  } cases[] = {{nJQDSound::DSERR_NODRIVER, -10, -9}, {nJQDSound::DSERR_ALLOCATED, -18, -7}};
  for (const Case& c : cases) {
    // Resets the library so that the next GetConfig probes again and meets the new create result.
    JQSoundLibResetForTests();
    nJQDSound::sJQManualSoundOptions o;
    o.createResult = c.create;
    nJQDSound::JQManualSoundSetOptions(o);
    Config cfg;
    EXPECT_EQ(GetConfig(&cfg), c.probe);
    int32_t supported = 7;
    EXPECT_EQ(IsOutputModeSupported(1, &supported), c.mapped);
    // With a block in place, StartOutput fails on the device and not for want of memory.
    SetMemoryBlock(0, mBlock.data(), static_cast<uint32_t>(mBlock.size()));
    EXPECT_EQ(StartOutput(0), c.mapped);
    EXPECT_EQ(IsOutputStarted(), 0);
  }
  // Several device results share one client code: -9 and -6 both give -2, and the positive 5 ends
  // at -6 like -3.
  struct Map {
    int32_t in, out;
  } maps[] = {{0, 0},    {-19, -1},  {-18, -7}, {-15, -8},  {-14, -4}, {-10, -9},
              {-9, -2},  {-6, -2},   {-8, -10}, {-7, -11},  {-3, -6},  {5, -6}};
  for (const Map& m : maps) EXPECT_EQ(MapDeviceResult(m.in), m.out) << m.in;
}

TEST_F(SoundLib, ValidationClampsVoiceTotalsAndDropsHardwareClassesWithoutVoices) {
  Offer(200, false);
  int32_t v = 0;
  ASSERT_EQ(GetMaxVoiceCount(3, &v), 0);
  EXPECT_EQ(v, 200);
  Config c;
  GetConfig(&c);
  EXPECT_EQ(c.templateCount, 3);
  // 128 and 200 ask for 328 voices. The total is cut to 256 at the expense of the hardware share,
  // which drops to 128. A handle keeps the voice index in its low byte, so 256 is the most it can
  // tell apart.
  c.writable.softwareVoices = 128;
  c.writable.hardwareVoices = 200;
  c.writable.classCount = 2;
  // The hardware class 0x32 stands first, so that dropping it later has to move 0x24 into its
  // place.
  c.writable.classList[0] = 0x32;
  c.writable.classList[1] = 0x24;
  ASSERT_EQ(SetConfig(&c), 0);
  GetConfig(&c);
  EXPECT_EQ(c.writable.softwareVoices + c.writable.hardwareVoices, 256);
  EXPECT_EQ(c.writable.hardwareVoices, 128);
  EXPECT_TRUE(Lib().streamedHardwareClass);

  // Without hardware voices the hardware class goes, the ones after it move down.
  c.writable.hardwareVoices = 0;
  ASSERT_EQ(SetConfig(&c), 0);
  GetConfig(&c);
  EXPECT_EQ(c.writable.classCount, 1);
  EXPECT_EQ(c.writable.classList[0], 0x24);
  EXPECT_FALSE(Lib().hardwareInUse);

  // Speakers and their low-frequency flag; slots; a class count beyond the list.
  c.writable.speakers = 6;
  c.writable.lowFrequency = 0;
  c.writable.streamSlots = 40;
  SetConfig(&c);
  GetConfig(&c);
  EXPECT_EQ(c.writable.speakers, 5);  // clamped to the most speakers
  EXPECT_EQ(c.writable.streamSlots, 32);
  // With four speakers the low-frequency flag is cleared, and the call reports no error for it.
  c.writable.speakers = 4;
  c.writable.lowFrequency = 1;
  SetConfig(&c);
  GetConfig(&c);
  EXPECT_EQ(c.writable.lowFrequency, 0);
  // Unlike the values above, too large a class count is refused and not clamped.
  c.writable.classCount = 9;
  EXPECT_EQ(SetConfig(&c), kSoundErrArgument);
}

// SetConfig still returns 0 for changes it undoes, so a caller has to read the configuration back
// to see what took effect.
TEST_F(SoundLib, ChangesWhileStartedAreUndoneButTheResamplingQuality) {
  Start();
  Config c;
  GetConfig(&c);
  c.writable.mixRate = 22050;
  c.writable.resamplingQuality = 80;
  c.writable.softwareVoices = 3;
  ASSERT_EQ(SetConfig(&c), 0);
  GetConfig(&c);
  EXPECT_EQ(c.writable.mixRate, 44100);
  EXPECT_EQ(c.writable.softwareVoices, 32);
  EXPECT_EQ(c.writable.resamplingQuality, 80);
}

TEST_F(SoundLib, PoolRoundsRecordsAndKeepsItsPeak) {
  std::vector<uint8_t> block(4096);
  SetMemoryBlock(0, block.data(), 4096);
  LibState& s = Lib();
  // The pool calls work on the block in the library state, so the test puts its own there without
  // starting output.
  s.block = block.data();
  ASSERT_TRUE(PoolInit(block.data(), 4096));
  const MemoryPool* pool = static_cast<MemoryPool*>(s.block);
  EXPECT_GE(pool->dataBase, 24u);
  EXPECT_EQ(pool->freeLimit, 4096 - 47);
  // Records are rounded up to 16 bytes: 1 takes 16 and 20 takes 32, which explains the distances
  // below. Each record also costs a descriptor, which lowers freeLimit.
  uint8_t* a = static_cast<uint8_t*>(PoolAlloc(1));
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(a) % 16, 0u);
  EXPECT_EQ(pool->freeLimit, 4096 - 47 - 8);  // one 8-byte descriptor
  uint8_t* b = static_cast<uint8_t*>(PoolAlloc(20));
  EXPECT_EQ(b - a, 16);  // the 1-byte record took 16 bytes
  uint8_t* c = static_cast<uint8_t*>(PoolAlloc(16));
  EXPECT_EQ(c - b, 32);
  // The 20-byte record leaves a gap of 32 bytes, just enough for 30 rounded up.
  PoolFree(b);
  EXPECT_EQ(static_cast<uint8_t*>(PoolAlloc(30)), b);  // the gap is taken first
  // Rounded up, the four live records now hold 3072 of the 4096 bytes, so 2000 more can't fit.
  uint8_t* big = static_cast<uint8_t*>(PoolAlloc(3000));
  ASSERT_NE(big, nullptr);
  const int32_t peak = PoolPeakUse();
  EXPECT_GT(peak, 70);
  EXPECT_EQ(PoolAlloc(2000), nullptr);  // exhausted
  PoolFree(a);
  PoolFree(b);
  PoolFree(c);
  PoolFree(big);
  PoolFree(big);  // unknown now: ignored
  // With all descriptors given back, freeLimit returns to its first value, while the peak has to
  // outlast the frees.
  EXPECT_EQ(pool->count, 0u);
  EXPECT_EQ(pool->freeLimit, 4096 - 47);
  EXPECT_EQ(PoolPeakUse(), peak);
  // The block is a local of this test, so the library must not keep a pointer to it.
  s.block = nullptr;
}

// Each refused start has to leave the library stopped and able to start again, which the last call
// with the full block checks.
TEST_F(SoundLib, BlocksTooSmallForThePoolOrTheVoicesAreRefused) {
  std::vector<uint8_t> tiny(40);
  SetMemoryBlock(0, tiny.data(), 40);
  EXPECT_EQ(StartOutput(0), kSoundErrNoResource);
  EXPECT_EQ(IsOutputStarted(), 0);
  EXPECT_EQ(Lib().mutex, nullptr);
  std::vector<uint8_t> small(2048);  // holds the head, not 32 voice records
  SetMemoryBlock(0, small.data(), 2048);
  EXPECT_EQ(StartOutput(0), kSoundErrNoResource);
  EXPECT_EQ(IsOutputStarted(), 0);
  SetMemoryBlock(0, nullptr, 0);
  EXPECT_EQ(StartOutput(0), kSoundErrNoResource);
  SetMemoryBlock(0, mBlock.data(), static_cast<uint32_t>(mBlock.size()));
  EXPECT_EQ(StartOutput(0), 0);
}

TEST_F(SoundLib, AFailedStartIsReportedAndTheNextStartWorks) {
  // Probing first means the create results set below strike StartOutput itself and not the probe.
  Config c;
  ASSERT_EQ(GetConfig(&c), 0);  // probed while the device was there
  struct Case {
    nJQDSound::HRESULT create;
    int32_t result;
  } cases[] = {{nJQDSound::DSERR_NODRIVER, kSoundErrNotStarted}, {nJQDSound::DSERR_ALLOCATED, kSoundErrDeviceInUse}};
  for (const Case& k : cases) {
    nJQDSound::sJQManualSoundOptions o;
    o.createResult = k.create;
    nJQDSound::JQManualSoundSetOptions(o);
    EXPECT_EQ(StartOutput(0), k.result);
    EXPECT_EQ(IsOutputStarted(), 0);
    EXPECT_EQ(Lib().mutex, nullptr);
    EXPECT_EQ(SetMasterVolume(100), kSoundErrNotStarted);
  }
  nJQDSound::JQManualSoundSetOptions({});
  // The device refuses the output format: a device failure, the library stays stopped.
  nJQDSound::JQManualSoundLoseDevice(false);
  EXPECT_EQ(StartOutput(0), kSoundErrDevice);
  EXPECT_EQ(IsOutputStarted(), 0);
  EXPECT_EQ(Lib().mutex, nullptr);
  nJQDSound::JQManualSoundDeviceReturns();
  EXPECT_EQ(StartOutput(0), 0);
  EXPECT_TRUE(nJQDSound::JQManualSoundIsOpen());
  EXPECT_EQ(StartOutput(0), 0);  // while started: nothing changes
  EXPECT_EQ(StopOutput(), 0);
  EXPECT_FALSE(nJQDSound::JQManualSoundIsOpen());
  EXPECT_EQ(StopOutput(), 0);  // stopped already
  // StopOutput may be repeated, but shutting down when nothing is started reports an error.
  EXPECT_EQ(ShutdownLibrary(), kSoundErrNotStartedShutdown);
}

TEST_F(SoundLib, MasterVolumeIsClampedToFullGain) {
  Start();
  struct Case {
    int32_t volume;
    float master;
  } cases[] = {{127, 1.0f}, {200, 1.0f}, {0, 0.0f}, {-5, 0.0f}};
  for (const Case& c : cases) {
    ASSERT_EQ(SetMasterVolume(c.volume), 0);
    EXPECT_FLOAT_EQ(Lib().masterVolume, c.master) << c.volume;
  }
  SetMasterVolume(127);
  const ChannelHandle h = Play(1);
  ASSERT_GE(h, 0);
  SetMasterVolume(300);
  // The low byte of the handle is the voice index. Unclamped, 300 would be a master factor of 300
  // / 127, about 2.36.
  EXPECT_FLOAT_EQ(Lib().voices[h & 0xFF].computedVolume, 1.0f);
}

TEST_F(SoundLib, ReverbMasksSelectTheClasses) {
  // In these cases 0x10 picks software, 0x80 hardware and 0 both, while 0x8 matches neither and
  // leaves the cleared state.
  struct Case {
    int32_t mask;
    bool software, hardware;
  } cases[] = {{0, true, true}, {0x10, true, false}, {0x80, false, true}, {0x90, true, true}, {0x8, false, false}};
  for (const Case& c : cases) {
    Lib().reverb[0] = Lib().reverb[1] = {};
    SetReverb(c.mask, 90, 40, 100, 200);
    EXPECT_EQ(Lib().reverb[0].type == 40, c.software) << c.mask;
    EXPECT_EQ(Lib().reverb[1].type == 40, c.hardware) << c.mask;
    EXPECT_EQ(Lib().reverb[0].level, c.software ? 90 : 0) << c.mask;
  }
  SetReverb(0, 90, 0, -1, -1);  // type 0 sets level 0
  EXPECT_EQ(Lib().reverb[0].level, 0);
  // 0x100 reaches the hardware entry as well, and the software level keeps the 0 from the call
  // above.
  SetReverbLevel(0x100, 55);
  EXPECT_EQ(Lib().reverb[1].level, 55);
  EXPECT_EQ(Lib().reverb[0].level, 0);
}

TEST_F(SoundLib, LockNestsOnOneThread) {
  Start();
  LockMixer();
  LockMixer();
  // Two locks need two unlocks; after just one the mutex would still be held.
  UnlockMixer();
  UnlockMixer();
  MixerPass(10);  // would block on a mutex still held
  SUCCEED();
}

}  // namespace
