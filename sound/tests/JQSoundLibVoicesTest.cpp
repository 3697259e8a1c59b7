// Voices and channels: choice, handles, volume, fades, pitch, positions and speaker gains.
#include <cmath>

#include <random>

#include "sound/tests/JQSoundLibTestUtil.h"

using namespace nJQSound;
using namespace nJQSoundLibTest;

namespace {

const VoiceBinding& Binding(int32_t i) { return Lib().bindings[i]; }
const VoiceRecord& Voice(int32_t i) { return Lib().voices[i]; }

TEST_F(SoundLib, CentsToPitchDoublesPerOctaveAndSaturates) {
  struct Case {
    int32_t cents;
    uint16_t pitch;
  } cases[] = {{0, 4096}, {1200, 8192}, {-1200, 2048}, {-1, 4088}, {2400, 16384}, {-2400, 1024},
               {4800, 0xFFFF}, {100000, 0xFFFF}, {-100000, 0}};
  for (const Case& c : cases) EXPECT_EQ(CentsToPitch(c.cents), c.pitch) << c.cents;
  EXPECT_EQ(CentsTableT(0), 0);
  EXPECT_EQ(CentsTableT(255), 255);
  EXPECT_EQ(CentsTableT(127), static_cast<uint8_t>(std::floor(256 * (std::pow(2.0, 128 / 256.0) - 1))));
}

TEST_F(SoundLib, PitchMultipliersSaturateInsteadOfWrappingToStale) {
  Start();
  SoundParams sp;
  sp.basePitch = 2400;  // factor 16384
  const ChannelHandle h = Play(1, sp);
  ASSERT_GE(h, 0);
  const int32_t leader = h & 0xFF;
  EXPECT_EQ(Voice(leader).effectivePitch, 16384);
  EXPECT_EQ(SetChannelPitch(h, 4096), 0);  // unchanged
  EXPECT_EQ(SetChannelPitch(h, 0x4000), leader);
  EXPECT_EQ(Voice(leader).effectivePitch, 0xFFFF);
  EXPECT_EQ(SetChannelPitch(h, 2048), leader);
  EXPECT_EQ(Voice(leader).effectivePitch, 8192);
}

TEST_F(SoundLib, HandlesOfStoppedOrReusedVoicesAreRefused) {
  EXPECT_EQ(SetChannelVolume(0, 10), kSoundErrNotStarted);
  EXPECT_EQ(IsChannelStopped(0), kSoundErrNotStarted);
  Start(1, 2);
  const ChannelHandle a = Play(1);
  ASSERT_GE(a, 0);
  EXPECT_EQ(IsChannelStopped(a), 0);
  EXPECT_EQ(StopChannel(a), 0);
  EXPECT_EQ(IsChannelStopped(a), 1);
  const ChannelHandle b = Play(1);
  const ChannelHandle c = Play(1);
  ASSERT_GE(c, 0);
  EXPECT_NE(b, a);
  EXPECT_NE(c, a);
  for (ChannelHandle bad : {a, -1, 0x12345600 | 0x40}) {
    EXPECT_EQ(SetChannelVolume(bad, 10), kSoundErrHandle) << bad;
    EXPECT_EQ(GetChannelVolume(bad), kSoundErrHandle) << bad;
    EXPECT_EQ(StopChannel(bad), kSoundErrHandle) << bad;
  }
  // The serial restarts at 0 instead of turning negative.
  Lib().serial = 0x7FFFFF00;
  StopChannel(b);
  const ChannelHandle d = Play(1);
  EXPECT_GE(d, 0);
  EXPECT_LT(d, 0x100);
}

TEST_F(SoundLib, AStereoSoundWithTooFewFreeVoicesFailsAndCutsNothing) {
  Start(1, 4);
  ChannelHandle h[3];
  for (ChannelHandle& x : h) ASSERT_GE(x = Play(1), 0);
  EXPECT_EQ(Play(2), kSoundErrNoResource);
  for (ChannelHandle x : h) EXPECT_EQ(IsChannelStopped(x), 0);
  // A lower priority asked directly still cuts nothing marked 101.
  int16_t picked[6];
  EXPECT_EQ(AllocateVoices(0, 4, 2, 50, picked), kSoundErrNoResource);
  for (ChannelHandle x : h) EXPECT_EQ(IsChannelStopped(x), 0);
  // A voice of a lower priority is taken, its sound stopped first.
  Lib().voices[h[0] & 0xFF].priority = 20;
  const int32_t leader = AllocateVoices(0, 4, 2, 50, picked);
  ASSERT_GE(leader, 0);
  EXPECT_EQ(IsChannelStopped(h[0]), 1);
  EXPECT_EQ(IsChannelStopped(h[1]), 0);
}

TEST_F(SoundLib, FreeVoicesLongestFreeFirst) {
  Start(1, 3);
  const ChannelHandle a = Play(1), b = Play(1);
  EXPECT_EQ(a & 0xFF, 0);
  EXPECT_EQ(b & 0xFF, 1);
  TickVoices();
  StopChannel(a);  // freed at tick 1; voice 2 has been free since 0
  EXPECT_EQ(Play(1) & 0xFF, 2);
  EXPECT_EQ(Play(1) & 0xFF, 0);
}

TEST_F(SoundLib, ChannelVolumeAndFadeToBelowZeroStopsTheSound) {
  Start();
  const ChannelHandle h = Play(2);
  ASSERT_GE(h, 0);
  EXPECT_EQ(SetChannelVolume(h, 100), h & 0xFF);
  EXPECT_EQ(GetChannelVolume(h), 100);
  EXPECT_NEAR(Voice(Voice(h & 0xFF).members[1]).fadeLevel, 100 / 127.0f, 1e-6);
  SetChannelVolume(h, 127);
  EXPECT_EQ(FadeChannelVolume(h, 50, -1), h & 0xFF);
  for (int i = 0; i < 49; ++i) TickVoices();
  EXPECT_EQ(IsChannelStopped(h), 0);
  TickVoices();
  TickVoices();
  EXPECT_EQ(IsChannelStopped(h), 1);
  // Ticks below 1 count as 1: a fade of one step.
  const ChannelHandle g = Play(1);
  FadeChannelVolume(g, 0, 64);
  TickVoices();
  EXPECT_EQ(GetChannelVolume(g), 64);
  EXPECT_EQ(Voice(g & 0xFF).fadeStep, 0.0f);
}

// Fades against the level they must have at each tick: from the channel volume v0 to v1 over
// t ticks the level is v0 + (v1 - v0) x k / t after tick k, the fade is over exactly at tick t
// with the level at v1, and every tick's gain reaches the voice's mixing record; a fade below
// 0 stops the sound at the tick its level falls below 0. Seeded random fades and the edges.
TEST_F(SoundLib, FadesFollowTheirLevelAtEveryTickAndEndOnTheirLastTick) {
  Start();
  std::mt19937 rng(1220);
  struct Case {
    int32_t from, to, ticks;
  };
  std::vector<Case> cases = {{127, 0, 50}, {0, 127, 50}, {127, -1, 50}, {64, 64, 10}, {0, 127, 1},
                             {127, 0, 3},  {1, 0, 1000}, {100, -1, 7},  {0, -1, 1}};
  for (int i = 0; i < 200; ++i)
    cases.push_back({static_cast<int32_t>(rng() % 128), static_cast<int32_t>(rng() % 129) - 1,
                     1 + static_cast<int32_t>(rng() % 300)});
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.from << " -> " << c.to << " over " << c.ticks);
    const ChannelHandle h = Play(1);
    ASSERT_GE(h, 0);
    const int32_t v = h & 0xFF;
    ASSERT_EQ(SetChannelVolume(h, c.from), v);
    ASSERT_EQ(FadeChannelVolume(h, c.ticks, c.to), v);
    const double from = c.from / 127.0, to = c.to / 127.0;
    for (int32_t k = 1; k <= c.ticks; ++k) {
      TickVoices();
      const double level = from + (to - from) * k / c.ticks;
      if (level < 0) {
        ASSERT_EQ(IsChannelStopped(h), 1) << "tick " << k;
        break;
      }
      ASSERT_EQ(IsChannelStopped(h), 0) << "tick " << k;
      ASSERT_NEAR(Voice(v).fadeLevel, level, 1e-5) << "tick " << k;
      ASSERT_NEAR(Lib().mix.records[v].targetGains[0], Voice(v).fadeLevel * Lib().speakerGains[0][0] / 255.0, 1e-5);
      if (k == c.ticks) {
        EXPECT_EQ(Voice(v).fadeStep, 0.0f) << "the fade is over";
        EXPECT_EQ(GetChannelVolume(h), c.to);
      }
    }
    if (IsChannelStopped(h) == 0) StopChannel(h);
  }
}

// Levels past 0..127 are clamped: a level above 127 never amplifies, and none reads back as
// an error code (-8 is "no such channel") or wraps to a negative value. A fade to any level
// below 0 still fades out and stops.
TEST_F(SoundLib, ChannelVolumesBeyondTheirRangeAreClamped) {
  Start();
  const struct {
    int32_t volume, expected;
  } cases[] = {{-8, 0}, {-1000, 0}, {INT32_MIN, 0}, {128, 127}, {1000, 127}, {INT32_MAX, 127}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.volume);
    const ChannelHandle h = Play(1);
    ASSERT_GE(h, 0);
    EXPECT_EQ(SetChannelVolume(h, c.volume), h & 0xFF);
    EXPECT_EQ(GetChannelVolume(h), c.expected);
    EXPECT_LE(Voice(h & 0xFF).computedVolume, 1.0f);
    SetChannelVolume(h, 64);
    EXPECT_EQ(FadeChannelVolume(h, 1, c.volume), h & 0xFF);
    TickVoices();
    if (c.volume < 0) {
      EXPECT_EQ(IsChannelStopped(h), 1);
    } else {
      EXPECT_EQ(GetChannelVolume(h), c.expected);
      StopChannel(h);
    }
  }
}

TEST_F(SoundLib, SpeakerGainRowsOfTheFourLayouts) {
  struct Case {
    int32_t mode;
    int32_t step;             // azimuth >> 8
    uint8_t gains[6];
  } cases[] = {
      {0, 0, {127}},
      {0, 0xC0, {127}},
      {1, 0x40, {255, 0}},        // right speaker at 90 degrees
      {1, 0xC0, {0, 255}},        // left at 270
      {1, 0x00, {180, 180}},      // ahead: both at sin 45
      {2, 0x20, {255, 0, 0, 0}},  // 45
      {2, 0x40, {180, 180, 0, 0}},
      {2, 0x00, {180, 0, 0, 180}},  // between 315 and 45
      {3, 0x00, {255, 0, 0, 0, 0, 0}},
      {3, 0x10, {180, 180, 0, 0, 0, 0}},  // between centre and 45
      {3, 0xF0, {180, 0, 0, 0, 180, 0}},  // between 315 and centre
      {3, 0xA0, {0, 0, 0, 255, 0, 0}},    // 225
  };
  int32_t lastMode = -1;
  for (const Case& c : cases) {
    if (c.mode != lastMode) {
      JQSoundLibResetForTests();
      SetMemoryBlock(0, mBlock.data(), static_cast<uint32_t>(mBlock.size()));
      Start(c.mode);
      lastMode = c.mode;
    }
    for (int32_t sp = 0; sp < Lib().outputChannels; ++sp)
      EXPECT_NEAR(Lib().speakerGains[sp][c.step], c.gains[sp], 1) << "mode " << c.mode << " step " << c.step << " speaker " << sp;
  }
  EXPECT_EQ(Lib().outputChannels, 6);
  EXPECT_NEAR(SeriesSin(3.14159265 / 6), 0.5, 1e-6);
  EXPECT_NEAR(SeriesCos(3.14159265 / 3), 0.5, 1e-6);
}

// Every entry of the pan tables against constant-power pair panning written out with the
// standard sine: between the speakers around an azimuth b (degrees), the lower speaker gets
// round(255 sin t) and the upper round(255 cos t), t = (b - upper) / (lower - upper) x 90
// degrees; no other speaker sounds; a mono output is half gain everywhere. No azimuth jumps:
// neighbouring steps differ by no more than the steepest pair allows.
TEST_F(SoundLib, PanTablesFollowConstantPowerPairPanningAtEveryStep) {
  const std::vector<std::vector<double>> angles = {{0}, {90, 270}, {45, 135, 225, 315}, {0, 45, 135, 225, 315}};
  for (int32_t mode = 0; mode < 4; ++mode) {
    SCOPED_TRACE(mode);
    JQSoundLibResetForTests();
    SetMemoryBlock(0, mBlock.data(), static_cast<uint32_t>(mBlock.size()));
    Start(mode);
    const std::vector<double>& a = angles[static_cast<size_t>(mode)];
    const int32_t n = static_cast<int32_t>(a.size());
    for (int32_t i = 0; i < 256; ++i) {
      std::vector<double> expect(static_cast<size_t>(Lib().outputChannels), 0.0);
      if (mode == 0) {
        expect[0] = 127;
      } else {
        const double b = i * 360.0 / 256.0;
        int32_t lower = n - 1, upper = 0;
        double la = a[n - 1] - 360, ua = a[0];
        if (b >= a[n - 1]) {
          la = a[n - 1], ua = a[0] + 360;
        } else if (b >= a[0]) {
          for (int32_t k = 0; k + 1 < n; ++k)
            if (b >= a[k] && b < a[k + 1]) lower = k, upper = k + 1, la = a[k], ua = a[k + 1];
        }
        const double t = (b - ua) / (la - ua) * M_PI / 2;
        expect[lower] = std::round(255 * std::sin(t));
        expect[upper] = std::round(255 * std::cos(t));
      }
      for (int32_t sp = 0; sp < Lib().outputChannels; ++sp) {
        ASSERT_NEAR(Lib().speakerGains[sp][i], expect[sp], 0.5) << "step " << i << " speaker " << sp;
        // The steepest slope: a quarter sine over the 32 steps of a 45-degree pair.
        if (i > 0) {
          ASSERT_LE(std::abs(Lib().speakerGains[sp][i] - Lib().speakerGains[sp][i - 1]), 14) << i;
        }
      }
    }
  }
}

TEST_F(SoundLib, PositionsOfMonoAndStereoSounds) {
  Start(2);  // quad
  SoundParams sp;
  sp.directions[0] = static_cast<int16_t>(0xC000);
  sp.directions[1] = 0x4000;
  const ChannelHandle h = Play(2, sp);
  ASSERT_GE(h, 0);
  const VoiceRecord& l = Voice(h & 0xFF);
  EXPECT_EQ(Voice(l.members[0]).azimuth, 0xC000);
  EXPECT_EQ(Voice(l.members[1]).azimuth, 0x4000);
  EXPECT_EQ(l.deviations[0], -0x2000);
  EXPECT_EQ(l.deviations[1], 0x2000);
  // A stereo sound keeps its position.
  EXPECT_EQ(SetChannelPosition(h, 0x1000, 0), h & 0xFF);
  EXPECT_EQ(Voice(l.members[0]).azimuth, 0xC000);

  // A mono sound straight to the left: the unsigned angle indexes the table.
  JQSoundLibResetForTests();
  SetMemoryBlock(0, mBlock.data(), static_cast<uint32_t>(mBlock.size()));
  Start(1);
  const ChannelHandle m = Play(1);
  EXPECT_EQ(SetChannelPosition(m, 0xC000, 0x7000), m & 0xFF);
  EXPECT_EQ(Voice(m & 0xFF).elevation, 0x3FFF);
  EXPECT_FLOAT_EQ(Binding(m & 0xFF).gains[0], 0.0f);
  EXPECT_FLOAT_EQ(Binding(m & 0xFF).gains[1], 1.0f);
  SetChannelPosition(m, -0x4000, -0x7000);
  EXPECT_FLOAT_EQ(Binding(m & 0xFF).gains[1], 1.0f);
  EXPECT_EQ(Voice(m & 0xFF).elevation, -0x4000);
  SetChannelVolume(m, 127);
  SetChannelDryLevel(m, 127);
  EXPECT_FLOAT_EQ(Binding(m & 0xFF).targetGains[1], 1.0f);
}

TEST_F(SoundLib, MonoOutputPlaysEveryVoiceAtHalfGain) {
  Start(0);
  SoundParams sp;
  sp.directions[0] = 0x4000;
  for (int32_t channels : {1, 2}) {
    const ChannelHandle h = Play(channels, sp);
    ASSERT_GE(h, 0);
    const VoiceRecord& l = Voice(h & 0xFF);
    for (int32_t k = 0; k < channels; ++k) {
      EXPECT_EQ(Voice(l.members[k]).azimuth, 0);
      EXPECT_FLOAT_EQ(Binding(l.members[k]).gains[0], 127 / 255.0f);
    }
  }
}

TEST_F(SoundLib, SixChannelSoundSendsItsLastChannelToTheLowFrequencyOutput) {
  Start(3);
  const ChannelHandle h = Play(6);
  ASSERT_GE(h, 0);
  const VoiceRecord& l = Voice(h & 0xFF);
  const VoiceBinding& lfe = Binding(l.members[5]);
  for (int32_t i = 0; i < 5; ++i) EXPECT_EQ(lfe.gains[i], 0.0f);
  EXPECT_EQ(lfe.gains[5], 1.0f);
  EXPECT_EQ(Binding(l.members[0]).gains[5], 0.0f);
  EXPECT_EQ(Voice(l.members[1]).azimuth, 0);  // centre
}

TEST_F(SoundLib, VolumeSendAndDefaults) {
  SoundParams sp;
  PlayParams pp;
  sp.basePitch = 5;
  pp.tempo = 7;
  InitSoundParams(&sp);
  InitPlayParams(&pp);
  EXPECT_EQ(sp.basePitch, 0);
  EXPECT_EQ(sp.volume, 127);
  EXPECT_EQ(pp.pitchBend, 64);
  EXPECT_EQ(pp.tempo, 4096);
  EXPECT_EQ(pp.lowPassCutoff, 65535);
  Start();
  SetReverb(0x10, 100, 30, -1, -1);
  sp.sendScale = 64;
  sp.volume = 64;
  pp.volume = 127;
  const ChannelHandle h = Play(1, sp, pp);
  const VoiceRecord& v = Voice(h & 0xFF);
  EXPECT_EQ(v.effectiveSend, (100 * 127 * 64) >> 6);
  EXPECT_NEAR(v.computedVolume, 127.0f * 64 / 16129.0f, 1e-6);
  EXPECT_EQ(SetChannelSend(h, 0, 10), h & 0xFF);
  EXPECT_EQ(v.effectiveSend, (100 * 10 * 64) >> 6);
}

}  // namespace
