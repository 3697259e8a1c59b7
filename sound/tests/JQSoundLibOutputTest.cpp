// The output: buffer sizes, the write-ahead and its margin, the block clock, the output
// delay, lost buffers, hardware reverb and hardware voices, and the real mixer thread.
#include <cmath>
#include <cstring>

#include "platform/win/JQWinThread.h"
#include "sound/tests/JQSoundLibTestUtil.h"

using namespace nJQSound;
using namespace nJQSoundLibTest;

namespace {

OutputState& Out() { return Lib().out; }

// Runs passes 10 ms apart from `now`; returns the time after the last.
uint32_t Passes(uint32_t now, int n, uint32_t step = 10) {
  for (int i = 0; i < n; ++i) MixerPass(now += step);
  return now;
}

TEST_F(SoundLib, OutputBufferIsHalfASecondInStepsOf16Frames) {
  struct Case {
    int32_t rate;
    uint32_t length;
  } cases[] = {{44100, 22048}, {22050, 11024}, {11025, 5504}, {48000, 24000}};
  for (const Case& c : cases) {
    JQSoundLibResetForTests();
    SetMemoryBlock(0, mBlock.data(), static_cast<uint32_t>(mBlock.size()));
    SetMixRate(0, c.rate);
    Start();
    EXPECT_EQ(Out().length, c.length) << c.rate;
    EXPECT_EQ(Out().half, c.length / 2) << c.rate;
    EXPECT_EQ(Out().bytesPerFrame, 4u);
    EXPECT_EQ(nJQDSound::JQManualSoundFormat().rate, static_cast<uint32_t>(c.rate));
  }
}

TEST_F(SoundLib, FirstPassWritesTheWriteAheadAndLaterPassesFollowTheCursor) {
  Start();
  MixerPass(1000);
  EXPECT_EQ(Out().lastWritten, 1984u);  // 45 ms at 44,100 Hz, down to a multiple of 16
  ASSERT_TRUE(nJQDSound::JQManualSoundAdvance(500));
  MixerPass(1010);
  // The first pass decayed the margin to 10 ms: 40 ms ahead now.
  EXPECT_EQ(Out().margin, 10u);
  EXPECT_EQ(Out().lastWritten, (500u + 1764u) & ~15u);
  // Latency adjustments change the base write-ahead.
  struct Case {
    uint8_t adjust;
    uint32_t ahead;
  } cases[] = {{255, 20}, {1, 50}, {2, 80}, {0, 30}};
  for (const Case& c : cases) {
    JQSoundLibResetForTests();
    Config cfg;
    GetConfig(&cfg);
    cfg.writable.latencyAdjustment = c.adjust;
    SetConfig(&cfg);
    SetMemoryBlock(0, mBlock.data(), static_cast<uint32_t>(mBlock.size()));
    ASSERT_EQ(StartOutput(0), 0);
    EXPECT_EQ(Out().baseWriteAhead, c.ahead);
  }
}

TEST_F(SoundLib, WriterAheadOrTooFarBehindWritesNothing) {
  Start();
  MixerPass(1000);
  const uint32_t written = Out().lastWritten;
  // The writer ahead of the target (cursor went nowhere, margin cut).
  Out().margin = 0;
  MixerPass(1010);
  EXPECT_EQ(Out().lastWritten, written);
  EXPECT_EQ(Out().margin, 0u);
  // A gap of more than half the buffer is not real.
  Out().margin = 15;
  ASSERT_TRUE(nJQDSound::JQManualSoundAdvance(15000));
  MixerPass(1020);
  EXPECT_EQ(Out().lastWritten, written);
}

TEST_F(SoundLib, MarginFollowsTheWorstPassIntervalAndDecays) {
  Start();
  uint32_t now = 1000;
  auto pass = [&](uint32_t interval) {
    nJQDSound::JQManualSoundAdvance(441);
    MixerPass(now += interval);
  };
  EXPECT_EQ(Out().margin, 15u);
  pass(10);  // first pass: decays at once, the long-term peak to the short-term one
  EXPECT_EQ(Out().margin, 10u);
  EXPECT_EQ(Out().decayCountdown, 3000);
  struct Step {
    uint32_t interval;
    uint32_t margin, longPeak;
  } steps[] = {{350, 10, 10}, {120, 120, 120}, {10, 120, 120}, {60, 120, 120}, {300, 200, 300}};
  for (const Step& s : steps) {
    pass(s.interval);
    EXPECT_EQ(Out().margin, s.margin) << s.interval;
    EXPECT_EQ(Out().longPeak, s.longPeak) << s.interval;
  }
  // The first decay keeps what was seen since the last; the next falls to 60 seen since.
  while (Out().decayCountdown > 1) pass(10);
  pass(10);
  EXPECT_EQ(Out().margin, 200u);
  pass(60);
  while (Out().decayCountdown > 1) pass(10);
  pass(10);
  EXPECT_EQ(Out().margin, 60u);
  while (Out().decayCountdown > 1) pass(10);
  pass(10);
  EXPECT_EQ(Out().margin, 10u);
}

TEST_F(SoundLib, BlockClockGives432And448FramesAt44100) {
  Start();
  std::vector<int16_t> buffer(2 * 4410);
  const uint32_t tick0 = Lib().tick;
  std::vector<uint32_t> sizes;
  uint32_t emitted = 0;
  for (int i = 0; i < 10; ++i) {
    FillOutput(buffer.data(), Out().blockRemaining ? Out().blockRemaining : 1);
    sizes.push_back(Out().framesEmitted - emitted);
    emitted = Out().framesEmitted;
    FillOutput(buffer.data(), Out().blockRemaining);
  }
  for (uint32_t s : sizes) EXPECT_TRUE(s == 432 || s == 448) << s;
  EXPECT_EQ(Lib().tick - tick0, 10u);
  EXPECT_EQ(sizes[0], 432u);
  EXPECT_EQ(sizes[1], 448u);
  // Ten blocks stay within a block of 100 ms.
  EXPECT_LE(4410u - emitted, 16u);
  // The counters restart after 30000 blocks.
  Out().blockCount = 29999;
  Out().framesEmitted = static_cast<uint32_t>(44100ull * 29999 / 100) & ~15u;
  Out().blockRemaining = 0;
  FillOutput(buffer.data(), 1);
  EXPECT_EQ(Out().blockCount, 0u);
  EXPECT_EQ(Out().framesEmitted, 0u);
}

TEST_F(SoundLib, OutputDelayFromTheCursors) {
  EXPECT_EQ(GetOutputDelay(), 0);
  Start();
  MixerPass(1000);
  EXPECT_EQ(GetOutputDelay(), 1984 * 1000 / 44100);
  ASSERT_TRUE(nJQDSound::JQManualSoundAdvance(882));
  EXPECT_EQ(GetOutputDelay(), (1984 - 882) * 1000 / 44100);
  // Behind the play cursor: across the buffer's end.
  Out().lastWritten = 100;
  EXPECT_EQ(GetOutputDelay(), (100 - 882 + 22048) * 1000 / 44100);
}

TEST_F(SoundLib, ALostOutputBufferIsRestoredAndWritingResumesAtTheNewCursor) {
  Start();
  MixerPass(1000);
  nJQDSound::JQManualSoundLoseDevice(true);
  MixerPass(1010);  // restores
  MixerPass(1020);  // plays again
  ASSERT_TRUE(nJQDSound::JQManualSoundIsOpen());
  nJQDSound::DWORD status = 0;
  Out().output->GetStatus(&status);
  EXPECT_TRUE(status & nJQDSound::DSBSTATUS_PLAYING);
  ASSERT_TRUE(nJQDSound::JQManualSoundAdvance(3000));
  MixerPass(1030);
  nJQDSound::DWORD play = 0, write = 0;
  Out().output->GetCurrentPosition(&play, &write);
  const uint32_t cursor = write / 4;
  EXPECT_EQ(Out().lastWritten, (cursor + 1764) & ~15u);  // margin decayed to 10 ms
}

TEST_F(SoundLib, HardwareReverbEnvironmentsAndProperties) {
  EXPECT_EQ(SetHardwareReverb(10, -1, -1), -1);  // not available
  Offer(8, true);
  Start(1, 16, 4);
  int32_t avail = 0;
  IsHardwareReverbAvailable(&avail);
  EXPECT_EQ(avail, 1);
  ASSERT_TRUE(Out().reverbAvailable);
  struct Case {
    int32_t type;
    uint32_t environment;
  } envs[] = {{0, 1}, {1, 1}, {2, 1}, {3, 11}, {30, 0}, {42, 9}, {55, 10}, {76, 25}, {100, 10}, {120, 10}, {121, 9}};
  for (const Case& c : envs) EXPECT_EQ(HardwareReverbEnvironment(c.type), c.environment) << c.type;

  auto setsAfter = [](size_t from) {
    auto all = nJQDSound::JQManualSoundPropertySets();
    return std::vector<nJQDSound::sJQManualPropertySet>(all.begin() + static_cast<long>(from), all.end());
  };
  size_t before = nJQDSound::JQManualSoundPropertySets().size();
  ASSERT_EQ(SetHardwareReverb(0, 0x1000000, 0x800000), 0);
  auto sets = setsAfter(before);
  ASSERT_EQ(sets.size(), 2u);  // environment and volume only
  uint32_t env = 0;
  float volume = 1;
  std::memcpy(&env, sets[0].data.data(), 4);
  std::memcpy(&volume, sets[1].data.data(), 4);
  EXPECT_EQ(sets[0].id, 1u);
  EXPECT_EQ(env, 1u);
  EXPECT_EQ(volume, 0.0f);

  before = nJQDSound::JQManualSoundPropertySets().size();
  ASSERT_EQ(SetHardwareReverb(42, 0x1000000, 0x800000), 0);
  sets = setsAfter(before);
  ASSERT_EQ(sets.size(), 4u);
  float decay = 0, damping = 0;
  std::memcpy(&env, sets[0].data.data(), 4);
  std::memcpy(&volume, sets[1].data.data(), 4);
  std::memcpy(&decay, sets[2].data.data(), 4);
  std::memcpy(&damping, sets[3].data.data(), 4);
  EXPECT_EQ(env, 9u);
  EXPECT_EQ(volume, 1.0f);
  EXPECT_FLOAT_EQ(decay, 100.0f);
  EXPECT_FLOAT_EQ(damping, 0.5f);
  EXPECT_TRUE(sets[0].set == nJQDSound::DSPROPSETID_EAX_ReverbProperties);
}

struct TestNode {
  int32_t result = 100;
  int16_t value = 1000;
  uint32_t frames = 0;
};
int32_t Produce(void* context, int16_t* out, uint32_t frames) {
  auto* n = static_cast<TestNode*>(context);
  for (uint32_t i = 0; i < frames; ++i) out[i] = n->value;
  n->frames += frames;
  return n->result;
}

TEST_F(SoundLib, StereoOnHardwareFailsAndGoesToSoftware) {
  Offer(8, false);
  Start(1, 16, 4);
  SoundParams sp;
  sp.wantedClassFlags = kClassHardware;
  EXPECT_EQ(Play(2, sp), kSoundErrHardwareChannels);
  const ChannelHandle h = Play(2);
  ASSERT_GE(h, 0);
  EXPECT_LT(h & 0xFF, 16);
  EXPECT_EQ(Lib().voices[h & 0xFF].classFlags, 0x24);
  // A mono sound takes the streamed hardware class: the whole-sound one has no key.
  TestNode node;
  const ChannelHandle m = Play(1, {}, {}, Produce, &node);
  ASSERT_GE(m, 0);
  EXPECT_GE(m & 0xFF, 16);
  EXPECT_EQ(Lib().voices[m & 0xFF].classFlags & 0x13, 0x12);
}

TEST_F(SoundLib, HardwareVoiceFrequencyLatencyVolumeSendAndPosition) {
  Offer(8, true);
  SetUseHardwareReverb(1);
  Start(1, 16, 4);
  SetReverb(0x80, 127, 40, -1, -1);
  TestNode node;
  SoundParams sp;
  sp.sendScale = 127;
  const ChannelHandle h = Play(1, sp, {}, Produce, &node);
  ASSERT_GE(h, 0);
  const int32_t i = h & 0xFF;
  VoiceBinding& b = Lib().bindings[i];
  ASSERT_TRUE(b.hardware);
  EXPECT_EQ(b.frequency, 22050u);
  EXPECT_EQ(b.latencyMs, 100u);
  EXPECT_EQ(b.written, b.latencyFrames);
  struct Case {
    uint32_t pitch;
    uint32_t frequency;
  } freqs[] = {{4096, 22050}, {8192, 44100}, {2048, 11025}, {1, 100}, {0, 100}};
  for (const Case& c : freqs) {
    b.ops->setFrequency(b, c.pitch);
    EXPECT_EQ(b.frequency, c.frequency) << c.pitch;
  }
  // A streamed hardware voice is capped at twice its rate.
  EXPECT_EQ(SetChannelPitch(h, 0x4000), i);
  EXPECT_EQ(b.frequency, 44100u);
  struct Lat {
    uint32_t ms, frames;
  } lats[] = {{100, 4400}, {10, 432}, {1, 32}};
  for (const Lat& l : lats) {
    b.ops->setLatency(b, l.ms);
    EXPECT_EQ(b.latencyFrames, l.frames) << l.ms;
  }
  struct Att {
    int32_t volume;
    int16_t attenuation;
  } atts[] = {{0, -10000}, {1, -4200}, {64, -601}, {127, 0}, {200, 0}};
  for (const Att& a : atts) EXPECT_EQ(VolumeAttenuation(a.volume), a.attenuation) << a.volume;
  // The reverb mix is the send over 32767.
  const size_t before = nJQDSound::JQManualSoundPropertySets().size();
  EXPECT_EQ(SetChannelSend(h, 0, 64), i);
  auto sets = nJQDSound::JQManualSoundPropertySets();
  ASSERT_EQ(sets.size(), before + 1);
  float mix = 0;
  std::memcpy(&mix, sets.back().data.data(), 4);
  EXPECT_TRUE(sets.back().set == nJQDSound::DSPROPSETID_EAXBUFFER_ReverbProperties);
  EXPECT_FLOAT_EQ(mix, static_cast<float>((127 * 64 * 127) >> 6) / 32767.0f);
  // Quarter-wave table.
  EXPECT_EQ(QuarterWaveSine(0), 0);
  EXPECT_EQ(QuarterWaveSine(128), 46340);
  EXPECT_EQ(QuarterWaveSine(256), 65535);
  EXPECT_EQ(SetChannelPosition(h, 0x4000, 0), i);
  EXPECT_EQ(SetChannelPosition(h, 0xC000, 0x2000), i);
}

// What a hardware voice sounds like on the device, against the two conversions written out:
// channel volume v gives the attenuation table's entry a, which the device turns into the gain
// 10^(a / 2000) (silence at -10000); azimuth az gives the direction (sin az, 0, cos az) in
// 1/1024 turns through the quarter-wave table, which the device pans between the front
// speakers at cos / sin of (x / |p| + 1) x pi / 4.
TEST_F(SoundLib, HardwareVoiceLevelsAndDirectionsReachTheDevice) {
  Offer(8, false);
  Start(1, 16, 4);
  TestNode node;
  node.value = 10000;
  const ChannelHandle h = Play(1, {}, {}, Produce, &node);
  ASSERT_GE(h, 0);
  ASSERT_TRUE(Lib().bindings[h & 0xFF].hardware);
  // Past the silent latency the ring starts with (100 ms).
  uint32_t now = 1000;
  for (int i = 0; i < 15; ++i) {
    nJQDSound::JQManualSoundAdvance(441);
    now = Passes(now, 1);
  }
  const int32_t volumes[] = {127, 100, 64, 1, 0};
  const uint16_t azimuths[] = {0, 0x4000, 0xC000, 0x2000, 0xE000, 0x8000, 0x1234};
  for (int32_t v : volumes) {
    for (uint16_t az : azimuths) {
      SCOPED_TRACE(testing::Message() << "volume " << v << " azimuth " << az);
      ASSERT_GE(SetChannelVolume(h, v), 0);
      ASSERT_GE(SetChannelPosition(h, static_cast<int16_t>(az), 0), 0);
      nJQDSound::JQManualSoundTakePlayed();
      for (int i = 0; i < 4; ++i) {
        nJQDSound::JQManualSoundAdvance(441);
        now = Passes(now, 1);
      }
      const std::vector<int16_t> played = nJQDSound::JQManualSoundTakePlayed();
      ASSERT_GE(played.size(), 200u);
      const int32_t a = VolumeAttenuation(v);
      const double gain = a <= -10000 ? 0.0 : std::pow(10.0, a / 2000.0);
      // The direction in 1/1024 turns, through S[i] = min(65535, floor(65536 sin(i pi / 512))).
      auto sine = [](int32_t k) {
        k &= 1023;
        const int32_t quarter = k >> 8, r = k & 255;
        const int32_t i = (quarter & 1) ? 256 - r : r;
        const double v = std::min(65535.0, std::floor(65536 * std::sin(i * M_PI / 512))) / 65536;
        return quarter >= 2 ? -v : v;
      };
      const double px = sine(256) * sine(az >> 6), pz = sine(256) * sine((az >> 6) + 256);
      const double x = px / std::sqrt(px * px + pz * pz);
      const double left = 10000 * gain * std::cos((x + 1) * M_PI / 4);
      const double right = 10000 * gain * std::sin((x + 1) * M_PI / 4);
      for (size_t k = played.size() - 200; k < played.size(); k += 2) {
        ASSERT_NEAR(played[k], left, 2) << "frame " << k / 2;
        ASSERT_NEAR(played[k + 1], right, 2) << "frame " << k / 2;
      }
    }
  }
  ASSERT_EQ(StopChannel(h), 0);
}

// A streamed hardware voice plays its source in order through many wraps of its ring, at its
// rate and after rate changes (up, down, to the lowest): no sample is skipped or played twice
// out of order. The source counts 1, 2, 3 ... (wrapping past 20000); hard left at full
// volume, so the left output carries the ring's samples, stepping by the rate over the mix rate.
TEST_F(SoundLib, HardwareStreamPlaysItsSourceInOrderAcrossWrapsAndRateChanges) {
  Offer(8, false);
  Start(1, 16, 4);
  struct Counter {
    int32_t next = 0;
  } counter;
  auto produce = [](void* context, int16_t* out, uint32_t frames) -> int32_t {
    auto* c = static_cast<Counter*>(context);
    for (uint32_t i = 0; i < frames; ++i) out[i] = static_cast<int16_t>(1 + c->next++ % 20000);
    return static_cast<int32_t>(frames);
  };
  PlayParams pp;
  pp.azimuth = static_cast<int16_t>(0xC000);
  const ChannelHandle h = Play(1, {}, pp, produce, &counter);
  ASSERT_GE(h, 0);
  ASSERT_TRUE(Lib().bindings[h & 0xFF].hardware);
  uint32_t now = 1000;
  std::vector<int16_t> left;
  auto run = [&](int steps) {
    for (int i = 0; i < steps; ++i) {
      nJQDSound::JQManualSoundAdvance(441);
      now = Passes(now, 1);
      const std::vector<int16_t> played = nJQDSound::JQManualSoundTakePlayed();
      for (size_t k = 0; k < played.size(); k += 2)
        if (!left.empty() || played[k] != 0) left.push_back(played[k]);
    }
  };
  // 44,100 Hz (pitch 8192 on a 22,050 Hz voice): one ring sample per output frame.
  const uint32_t pitches[] = {8192, 4096, 8192, 2048, 8192, 1, 8192};
  for (uint32_t pitch : pitches) {
    SCOPED_TRACE(pitch);
    ASSERT_GE(SetChannelPitch(h, static_cast<int32_t>(pitch)), 0);
    const size_t from = left.size();
    run(pitch == 1 ? 5 : 120);  // 1.2 s: more than three wraps of the ring at 44,100 Hz
    ASSERT_GT(left.size(), from + 1000);
    // Steps of 0 or 1, except where the count wraps (the device interpolates across it).
    for (size_t k = std::max<size_t>(from, 5); k < left.size(); ++k) {
      const int32_t d = left[k] - left[k - 1];
      bool wrap = false;
      for (size_t j = k - 5; j < k; ++j) wrap = wrap || left[j] >= 19990;
      ASSERT_TRUE(d == 0 || d == 1 || wrap) << "output frame " << k << ": " << left[k - 1] << " then " << left[k];
    }
  }
  ASSERT_EQ(StopChannel(h), 0);
}

TEST_F(SoundLib, HardwareStreamIsRefilledAndPlaysOutAfterItsSourceEnds) {
  Offer(8, false);
  Start(1, 16, 4);
  TestNode node;
  const ChannelHandle h = Play(1, {}, {}, Produce, &node);
  ASSERT_GE(h, 0);
  VoiceBinding& b = Lib().bindings[h & 0xFF];
  uint32_t now = Passes(1000, 1);
  EXPECT_EQ(node.frames, 0u);  // the ring holds the latency already
  nJQDSound::JQManualSoundAdvance(441);
  now = Passes(now, 1);
  EXPECT_GT(node.frames, 0u);
  EXPECT_EQ(b.endCountdown, -1);
  node.result = -1;  // the source ends
  nJQDSound::JQManualSoundAdvance(441);
  now = Passes(now, 1);
  EXPECT_GE(b.endCountdown, 0);
  int passes = 0;
  while (IsChannelStopped(h) == 0 && passes < 200) {
    nJQDSound::JQManualSoundAdvance(441);
    now = Passes(now, 1);
    ++passes;
  }
  EXPECT_EQ(IsChannelStopped(h), 1);
  EXPECT_GT(passes, 5);  // what was in the ring played out first
}

TEST_F(SoundLib, HardwareVoicesAreRefusedWhenTheDeviceHasNoneLeft) {
  Offer(2, false);
  Config c;
  GetConfig(&c);   // probed with two hardware buffers
  Offer(1, false);  // the device has one left when playing starts
  Start(1, 16, 4);
  int32_t count = 0;
  GetVoiceCount(3, &count);
  EXPECT_EQ(count, 2);
  TestNode node;
  SoundParams sp;
  sp.wantedClassFlags = kClassHardware | kClassStatic;
  EXPECT_EQ(Play(1, sp), kSoundErrNoBufferKey);
  sp.wantedClassFlags = kClassHardware | kClassStreamed;
  const ChannelHandle a = Play(1, sp, {}, Produce, &node);
  ASSERT_GE(a, 0);
  // The device refuses the second buffer: the voice is given back, nothing is cut.
  EXPECT_EQ(Play(1, sp, {}, Produce, &node), kSoundErrNoResource);
  EXPECT_EQ(Lib().voices[17].state, 0);
  EXPECT_EQ(IsChannelStopped(a), 0);
  // Without a wanted class the sound goes to software.
  const ChannelHandle b = Play(1, {}, {}, Produce, &node);
  ASSERT_GE(b, 0);
  EXPECT_LT(b & 0xFF, 16);
}

TEST(SoundLibThread, MixerThreadRunsOnTheNullDeviceAndStopsCleanly) {
  JQSoundLibResetForTests();
  nJQDSound::JQForgetSoundBackendChoice();
  ASSERT_TRUE(nJQDSound::JQSelectSoundBackend("null"));
  JQSoundLibSetManualPasses(false);
  std::vector<uint8_t> block(1 << 20);
  SetMemoryBlock(0, block.data(), static_cast<uint32_t>(block.size()));
  ASSERT_EQ(StartOutput(0), 0);
  SoundParams sp;
  PlayParams pp;
  LockMixer();
  const ChannelHandle h = StartVoices(sp, pp, 2, 22050, 0);
  FadeChannelVolume(h, 30, -1);
  UnlockMixer();
  ASSERT_GE(h, 0);
  nJQWin::Sleep(1000);
  LockMixer();
  const uint32_t ticks = Lib().tick;
  const int32_t stopped = IsChannelStopped(h);
  UnlockMixer();
  EXPECT_GT(ticks, 20u);  // about 100 blocks of 10 ms were mixed
  EXPECT_EQ(stopped, 1);  // the fade ran on the mixer thread
  EXPECT_GE(GetOutputDelay(), 0);
  EXPECT_EQ(StopOutput(), 0);
  EXPECT_FALSE(Lib().alive.load());
  EXPECT_EQ(Lib().thread, nullptr);
  nJQDSound::JQForgetSoundBackendChoice();
}

}  // namespace
