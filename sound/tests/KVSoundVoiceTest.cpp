// The sound system service and the voices over the manual sound device: the
// service's start, listener and matrix; voices on our record reader playing
// through the mixer, streaming, fades, rate, pan, effects, 3D attenuation,
// 8-bit stereo, what the mixer plays back (every sample once, loops, levels), the
// device's capture and configuration slots, a voice opened
// by file name, pause and resume, and voices started and stopped from two
// threads.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "sound/KVFloorSounds.h"
#include "sound/tests/KVVoiceTestSupport.h"

namespace nKVVoiceTest {

// ---- The sound system service ------------------------------------------------------------------

TEST(SoundSystemListener, HearingPointChangeTestUsesOrderedIntegers) {
  auto shifted = [](float f, sint32 units) {
    uint32 u;
    std::memcpy(&u, &f, 4);
    u += uint32(units);
    std::memcpy(&f, &u, 4);
    return f;
  };
  struct Case {
    const char* name;
    sint32 units;
    bool differs;
  } cases[] = {{"one unit", 1, false}, {"down 32", -32, true}, {"up 32", 32, false}, {"up 33", 33, true}};
  for (const Case& c : cases) {
    const sKVVector3 stored{5.0f, 1.0f, 2.0f};
    const sKVVector3 wanted{shifted(5.0f, c.units), 1.0f, 2.0f};
    EXPECT_EQ(cKVSoundSystem::Differs(stored, wanted), c.differs) << c.name;
    cJQRefPtr<cKVSoundSystem> s(new cKVSoundSystem());
    s->SetHearingPoint(stored);
    s->Update(0);
    EXPECT_EQ(s->SetHearingPoint(wanted), c.differs) << c.name;
    EXPECT_EQ(s->IsOrientationPending(), c.differs) << c.name;
  }
  // Across zero the ordered forms are close: -0.0 and +0.0 are the same point.
  EXPECT_FALSE(cKVSoundSystem::Differs({0.0f, 0, 0}, {-0.0f, 0, 0}));
}

TEST(SoundSystemListener, SetPositionMovesTheHearingPointAndSetListenerDoesNot) {
  cJQRefPtr<cKVSoundSystem> s(new cKVSoundSystem());
  cIKVSoundListener* listener = s.get();
  listener->SetPosition(1, 2, 3);
  sKVVector3 hearing;
  s->GetHearingPoint(&hearing);
  EXPECT_EQ(hearing.x, 1);
  EXPECT_EQ(hearing.z, 3);
  EXPECT_FALSE(s->SetListener({7, 8, 9}, {0, 1, 0}, {0, 0, 1}));  // up unchanged
  s->GetHearingPoint(&hearing);
  EXPECT_EQ(hearing.x, 1);
  float x = 0;
  listener->GetPosition(&x, nullptr, nullptr);
  EXPECT_EQ(x, 7);
  EXPECT_TRUE(s->SetListener({7, 8, 9}, {0, 1, 0}, {0, 1, 1}));
}

TEST(SoundSystemListener, MatrixIsTheInverseOfRightForwardUpOrZero) {
  cJQRefPtr<cKVSoundSystem> s(new cKVSoundSystem());
  float m[9];
  s->SetOrientation(0, 1, 0, 0, 0, 1);
  s->Update(0);
  s->GetListenerMatrix(m);
  const float identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  for (int i = 0; i < 9; ++i) EXPECT_FLOAT_EQ(m[i], identity[i]) << i;
  EXPECT_FALSE(s->IsOrientationPending());
  // Facing +x with z up: right is -y, so a point ahead (+x) lands on the forward axis.
  s->SetOrientation(1, 0, 0, 0, 0, 1);
  s->Update(0);
  s->GetListenerMatrix(m);
  EXPECT_NEAR(m[3] * 1 + m[4] * 0 + m[5] * 0, 1.0f, 1e-6);
  s->SetOrientation(0, 1, 0, 0, 1, 0);  // forward equal to up: singular
  s->Update(0);
  s->GetListenerMatrix(m);
  for (float v : m) EXPECT_EQ(v, 0.0f);
}

TEST_F(SoundVoices, StartRegistersAndStopReleasesEverything) {
  ASSERT_TRUE(StartSystem());
  EXPECT_EQ(nJQSound::IsOutputStarted(), 1);
  EXPECT_TRUE(service->HasSoundSystem(system));
  EXPECT_EQ(service->FastCount(), 1u);
  cIKVSoundSystem* sys = system;
  sys->SetVolume(1);
  EXPECT_FLOAT_EQ(nJQSound::Lib().masterVolume, 1.0f);
  EXPECT_EQ(sys->GetVolume(), 1);
  sys->SetVolume(0);
  EXPECT_FLOAT_EQ(nJQSound::Lib().masterVolume, 0.0f);
  // Reverb levels: outside 0..1 refused without a call; the level alone is not checked.
  cIKVSoundReverb* reverb = system;
  nJQSound::Lib().reverb[0].level = 5;
  EXPECT_FALSE(reverb->SetReverb(-1, 1.5f, 0, -1, -1));
  EXPECT_EQ(nJQSound::Lib().reverb[0].level, 5);
  EXPECT_TRUE(reverb->SetReverbLevel(-1, 1.5f));  // 190: the library keeps its 127
  EXPECT_EQ(nJQSound::Lib().reverb[0].level, 127);
  // Software reverb type 1 would read its program at the address the 32-bit
  // decay spells: refused without a call for every mask that picks the
  // software class; the hardware class alone takes the decay as a number.
  for (const sint32 mask : {0x10, 0, -1, 0x90, 0x7}) {
    SCOPED_TRACE(mask);
    nJQSound::Lib().reverb[0].type = 40;
    EXPECT_FALSE(reverb->SetReverb(mask, 0.5f, 1, 0x1234, 0));
    EXPECT_EQ(nJQSound::Lib().reverb[0].type, 40);
  }
  EXPECT_TRUE(reverb->SetReverb(0x80, 0.5f, 1, 0x1234, 0));
  EXPECT_EQ(nJQSound::Lib().reverb[1].type, 1);
  EXPECT_EQ(nJQSound::Lib().reverb[1].decay, 0x1234);
  EXPECT_EQ(nJQSound::Lib().reverb[0].type, 40);
  system->Stop();
  EXPECT_EQ(nJQSound::IsOutputStarted(), 0);
  EXPECT_FALSE(service->HasSoundSystem(system));
  EXPECT_EQ(service->FastCount(), 0u);
  EXPECT_FALSE(system->HoldsMemoryBlock());
  EXPECT_FALSE(system->HoldsAudioService());
}

TEST_F(SoundVoices, FailedStartLeavesTheServiceStoppedHoldingNothing) {
  nJQDSound::sJQManualSoundOptions o;
  o.createResult = nJQDSound::DSERR_ALLOCATED;
  nJQDSound::JQManualSoundSetOptions(o);
  nJQSound::JQSoundLibResetForTests();
  // The device is taken: no stereo output, the program runs silent.
  EXPECT_TRUE(StartSystem());
  EXPECT_FALSE(system->IsRunning());
  EXPECT_EQ(nJQSound::IsOutputStarted(), 0);
  EXPECT_FALSE(system->HoldsMemoryBlock());
  EXPECT_FALSE(service->HasSoundSystem(system));
  EXPECT_EQ(service->FastCount(), 0u);
  // A voice still prepares, but its play fails.
  cJQRefPtr<cKVSoundVoice> v = VoiceOn(Wave(1, 16, 22050, Flat16(4000, 1000)));
  EXPECT_TRUE(v->Prepare());
  EXPECT_FALSE(v->Play(1024, false, 0));
  EXPECT_FALSE(v->IsPlaying());
}

TEST_F(SoundVoices, AFailedStartOutputUndoesTheStart) {
  // The probe finds the device; then the device is taken before the output starts.
  int32_t stereo = 0;
  ASSERT_GE(nJQSound::IsOutputModeSupported(1, &stereo), 0);
  ASSERT_EQ(stereo, 1);
  nJQDSound::sJQManualSoundOptions o;
  o.createResult = nJQDSound::DSERR_ALLOCATED;
  nJQDSound::JQManualSoundSetOptions(o);
  EXPECT_FALSE(StartSystem());
  EXPECT_FALSE(system->IsRunning());
  EXPECT_EQ(nJQSound::IsOutputStarted(), 0);
  EXPECT_FALSE(system->HoldsMemoryBlock());
  EXPECT_FALSE(system->HoldsAudioService());
  EXPECT_FALSE(service->HasSoundSystem(system));
  EXPECT_EQ(service->FastCount(), 0u);
  // The device back: a second Start works.
  nJQDSound::JQManualSoundSetOptions(nJQDSound::sJQManualSoundOptions{});
  EXPECT_TRUE(system->Start());
  EXPECT_TRUE(system->IsRunning());
  EXPECT_TRUE(service->HasSoundSystem(system));
}

TEST_F(SoundVoices, NoAudioServiceMeansNoVoice) {
  StopService();
  cJQRefPtr<cKVSoundVoice> v = MakeVoice();
  EXPECT_FALSE(v->Init());
  EXPECT_FALSE(v->Play(1024, false, 0));
  cJQRefPtr<cKVSoundSystem> s(new cKVSoundSystem());
  EXPECT_FALSE(s->Start());
  EXPECT_FALSE(s->HoldsAudioService());
}

// ---- Voices ----------------------------------------------------------------------------------------

TEST_F(SoundVoices, AVoiceOnARecordPlaysThroughTheMixerAndStopsAtItsEnd) {
  ASSERT_TRUE(StartSystem());
  cJQRefPtr<cKVSoundVoice> v = VoiceOn(Wave(1, 16, 22050, Flat16(8820, 8000)));  // 200 ms
  cJQRefPtr<cStopCounter> listener(new cStopCounter());
  v->SetListener(listener.get());
  ASSERT_TRUE(v->Play(1024, false, 0));
  EXPECT_EQ(v->SourceMode(), 2);
  EXPECT_TRUE(v->IsPlaying());
  std::vector<int16_t> played = Step(40);
  int peak = 0;
  for (int16_t s : played) peak = std::max(peak, std::abs(int(s)));
  EXPECT_GT(peak, 1000);
  EXPECT_FALSE(v->IsPlaying());
  EXPECT_EQ(listener->stops, 1);
  EXPECT_EQ(listener->last, static_cast<cIKVSoundVoice*>(v.get()));
  EXPECT_EQ(service->FastCount(), 1u);  // only the sound system is ticked
  sint32 ms = 0;
  EXPECT_TRUE(v->GetPositionMs(&ms));
  EXPECT_GE(ms, 150);
}

TEST_F(SoundVoices, WholeSoundsUpTo70000BytesAndStreamsBeyond) {
  ASSERT_TRUE(StartSystem());
  cJQRefPtr<cKVSoundVoice> whole = VoiceOn(Wave(1, 16, 22050, Flat16(60000, 100)));
  ASSERT_TRUE(whole->Prepare());
  EXPECT_EQ(whole->SourceMode(), 2);
  EXPECT_EQ(whole->ReadyCount(), 1);
  cJQRefPtr<cKVSoundVoice> streamed = VoiceOn(Wave(1, 16, 22050, Flat16(70002, 100)));
  ASSERT_TRUE(streamed->Play(1024, false, 0));
  EXPECT_EQ(streamed->SourceMode(), 1);
  int mostReady = 0, mostQueued = 0;
  for (int i = 0; i < 200 && streamed->IsPlaying(); ++i) {
    Step();
    mostReady = std::max(mostReady, streamed->ReadyCount());
    mostQueued = std::max(mostQueued, streamed->QueuedCount());
  }
  EXPECT_FALSE(streamed->IsPlaying());
  EXPECT_LE(mostReady, 16);
  EXPECT_LE(mostQueued, 8);
  EXPECT_GE(mostQueued, 2);  // 70,002 bytes are three chunks
}

TEST_F(SoundVoices, AFullLibraryQueueKeepsTheBufferReady) {
  ASSERT_TRUE(StartSystem());
  // Small chunks of a long sound: the Update cycle queues up to the voice's 8,
  // and every queued buffer is really on the library stream.
  cJQRefPtr<cKVSoundVoice> v = VoiceOn(Wave(1, 16, 22050, Flat16(200000, 100)));
  v->SetChunkSize(512);
  ASSERT_TRUE(v->Play(1024, true, 0));
  for (int i = 0; i < 40; ++i) Tick(now + 20);  // no mixer pass: nothing is played back
  EXPECT_EQ(v->QueuedCount(), 8);
  // All 8 are on the library stream (in frames of 2 bytes; the start is already taken).
  EXPECT_GT(nJQSound::GetStreamQueuedBytes(0), 7 * 256);
  EXPECT_GT(v->ReadyCount(), 0);
  Step(20);
  EXPECT_TRUE(v->IsPlaying());
  EXPECT_TRUE(v->StopNow());
}

TEST_F(SoundVoices, PlayModesFadeRateAndPan) {
  ASSERT_TRUE(StartSystem());
  cJQRefPtr<cKVSoundVoice> v = VoiceOn(Wave(1, 16, 22050, Flat16(44100, 3000)));
  ASSERT_TRUE(v->Play(512, false, 0));
  const nJQSound::ChannelHandle first = v->Channel();
  // Mode 0 on a playing voice changes only the volume and loop flag.
  ASSERT_TRUE(v->Play(1024, true, 0));
  EXPECT_EQ(v->Channel(), first);
  EXPECT_EQ(nJQSound::GetChannelVolume(v->Channel()), 127);
  // Mode 1 restarts it.
  ASSERT_TRUE(v->Play(1024, false, 1));
  EXPECT_NE(v->Channel(), first);
  // ApplyRate(50) on 22,050 Hz: 1,000 Hz, pitch 1000 x 4096 / 22050.
  EXPECT_TRUE(v->ApplyRate(50));
  EXPECT_EQ(ChannelVoice(v.get()).pitchMultiplier, 185);
  // Pan 0 is hard left, 512 straight ahead.
  EXPECT_TRUE(v->SetPan(0));
  EXPECT_EQ(ChannelVoice(v.get()).azimuth, 0xC000);
  EXPECT_TRUE(v->SetPan(512));
  EXPECT_EQ(ChannelVoice(v.get()).azimuth, 0);
  // A tempo of 0 or less is refused; levels clamp.
  EXPECT_FALSE(v->SetTempo(0.0f));
  EXPECT_FALSE(v->SetTempo(-2.0f));
  EXPECT_TRUE(v->SetDryLevel(3.0f));
  EXPECT_EQ(ChannelVoice(v.get()).dryLevel, 127);
  // FadeVolume to -1: silent over 50 ticks, then the voice stops itself.
  v->SetRate(22050);
  EXPECT_TRUE(v->FadeVolume(1024, -1, 500, 0));
  EXPECT_TRUE(v->IsFading());
  Step(45);
  EXPECT_TRUE(v->IsPlaying());
  Step(15);
  EXPECT_FALSE(v->IsPlaying());
}

// Filter cutoffs past 0..65535 Hz are clamped, not wrapped: a low-pass above the range is no
// low-pass, a high-pass below 0 is no high-pass. So is the tempo's factor.
TEST_F(SoundVoices, FilterCutoffsAndTempoBeyondTheirRangeAreClamped) {
  ASSERT_TRUE(StartSystem());
  cJQRefPtr<cKVSoundVoice> v = VoiceOn(Wave(1, 16, 22050, Flat16(44100, 3000)));
  ASSERT_TRUE(v->Play(1024, true, 0));
  const nJQSound::MixingRecord& record = nJQSound::Lib().mix.records[v->Channel() & 0xFF];
  const struct {
    sint32 lowPass, highPass;
    bool lowPassNode, highPassNode;
  } cases[] = {
      {70000, -5, false, false},
      {INT32_MAX, INT32_MIN, false, false},
      {1000, 1000, true, true},
      {0x10000 + 1000, -0x10000 + 1000, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.lowPass << ", " << c.highPass);
    EXPECT_TRUE(v->SetLowPass(c.lowPass));
    EXPECT_TRUE(v->SetHighPass(c.highPass));
    EXPECT_EQ(record.lowPass != nullptr, c.lowPassNode);
    EXPECT_EQ(record.highPass != nullptr, c.highPassNode);
  }
  EXPECT_TRUE(v->SetTempo(1e-6f));
  EXPECT_EQ(ChannelVoice(v.get()).tempo, 0xFFFF);
  EXPECT_TRUE(v->SetTempo(2.0f));
  EXPECT_EQ(ChannelVoice(v.get()).tempo, 2048);
  v->StopNow();
}

TEST_F(SoundVoices, EffectsGoIntoTheChannelUnderTheirKeys) {
  ASSERT_TRUE(StartSystem());
  cJQRefPtr<cKVSoundVoice> v = VoiceOn(Wave(1, 16, 22050, Flat16(44100, 3000)));
  ASSERT_TRUE(v->Play(1024, true, 0));
  cJQRefPtr<cDoubler> fx(new cDoubler());
  EXPECT_FALSE(v->AttachEffect(fx.get(), 80));  // the library's key
  EXPECT_FALSE(v->RemoveEffect(7));             // nothing under it
  ASSERT_TRUE(v->AttachEffect(fx.get(), 7));
  EXPECT_FALSE(v->AttachEffect(fx.get(), 7));   // already there
  EXPECT_EQ(fx->begins.load(), 1);
  Step(6);
  EXPECT_GT(fx->processed.load(), 0);
  cJQRefPtr<cIKVSoundEffect> again;
  EXPECT_TRUE(v->QueryEffect(7, kIIDSoundEffect, again.AsOutVoid()));
  EXPECT_EQ(again.get(), static_cast<cIKVSoundEffect*>(fx.get()));
  again = nullptr;
  EXPECT_TRUE(v->RemoveEffect(7));
  EXPECT_EQ(fx->ends.load(), 1);
  EXPECT_EQ(fx->Count(), 1u);  // only the test's reference is left
  v->StopNow();
}

TEST_F(SoundVoices, EightBitStereoReachesTheRightChannels) {
  ASSERT_TRUE(StartSystem());
  for (int side = 0; side < 2; ++side) {
    Bytes data(22050 * 2);
    for (size_t i = 0; i < data.size(); i += 2) {
      data[i] = side == 0 ? 228 : 128;      // left: +100 (unsigned 8-bit)
      data[i + 1] = side == 1 ? 228 : 128;  // right
    }
    cJQRefPtr<cKVSoundVoice> v = VoiceOn(Wave(2, 8, 22050, data));
    ASSERT_TRUE(v->Play(1024, false, 0));
    std::vector<int16_t> played = Step(20);
    double energy[2] = {0, 0};
    for (size_t i = 0; i + 1 < played.size(); i += 2) {
      energy[0] += std::abs(played[i]);
      energy[1] += std::abs(played[i + 1]);
    }
    EXPECT_GT(energy[side], 10 * energy[1 - side] + 1) << "side " << side;
    v->StopNow();
    Step(30);  // what the device still holds of this side
  }
}

// ---- What the mixer plays back ---------------------------------------------------------------------

// A source of distinct 16-bit samples that sweeps the whole range (7 steps apart, modulo 2^16).
std::vector<int16_t> Sweep(size_t frames) {
  std::vector<int16_t> s(frames);
  for (size_t i = 0; i < frames; ++i) s[i] = int16_t(uint16_t((i + 1) * 7));
  return s;
}

Bytes Pcm16(const std::vector<int16_t>& samples) {
  Bytes b;
  for (int16_t v : samples) Add16(b, uint16_t(v));
  return b;
}

// Hard left at unity gain, at the mix rate (44,100 Hz), with no resampling: the left channel
// carries the source unchanged. What a played voice gives from its first non-zero frame on.
std::vector<int16_t> LeftFromFirstSound(const std::vector<int16_t>& played) {
  std::vector<int16_t> left;
  bool on = false;
  for (size_t i = 0; i < played.size(); i += 2) {
    on = on || played[i] != 0;
    if (on) left.push_back(played[i]);
  }
  return left;
}

TEST_F(SoundVoices, EverySampleReachesTheOutputOnceInOrder) {
  ASSERT_TRUE(StartSystem());
  struct Case {
    const char* name;
    size_t frames;
    bool loop;
    int steps;
    int mode;          // the source mode Prepare chooses
    sint32 chunk = 0;  // bytes per streamed read (0: the default)
  } cases[] = {
      {"whole sound", 3000, false, 20, 2},
      {"streamed past many chunks", 100000, false, 260, 1},
      {"whole sound looped", 5000, true, 40, 2},
      // Passes far shorter than a tick: the loop still plays without a gap.
      {"short whole sound looped", 100, true, 40, 2},
      {"one frame looped", 1, true, 40, 2},
      {"streamed sound looped", 40000, true, 300, 1},
      // A chunk size that splits a frame: no byte of the source is lost between two reads.
      {"streamed in chunks of an odd size", 100000, false, 260, 1, 32767},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Step(2);  // the mixer runs ahead of the device before the voice starts
    const std::vector<int16_t> source = Sweep(c.frames);
    cJQRefPtr<cKVSoundVoice> v = VoiceOn(Wave(1, 16, 44100, Pcm16(source)));
    cJQRefPtr<cStopCounter> listener(new cStopCounter());
    v->SetListener(listener.get());
    v->SetPan(0);
    if (c.chunk) v->SetChunkSize(c.chunk);
    ASSERT_TRUE(v->Play(1024, c.loop, 0));
    EXPECT_EQ(v->SourceMode(), c.mode);
    const std::vector<int16_t> left = LeftFromFirstSound(Step(c.steps));
    // Looped: the source again and again, with nothing between the passes.
    const size_t expected = c.loop ? left.size() : c.frames;
    ASSERT_GE(left.size(), expected);
    size_t wrong = 0, first = 0;
    for (size_t i = 0; i < expected; ++i)
      if (left[i] != source[i % c.frames] && wrong++ == 0) first = i;
    EXPECT_EQ(wrong, 0u) << "first wrong frame " << first << " of " << expected;
    if (c.loop) {
      EXPECT_GT(left.size(), 2 * c.frames);
      EXPECT_TRUE(v->IsPlaying());
      EXPECT_EQ(listener->stops, 0);
      v->StopNow();
    } else {
      for (size_t i = expected; i < left.size(); ++i) ASSERT_EQ(left[i], 0) << "after the end, frame " << i;
      EXPECT_FALSE(v->IsPlaying());
    }
    EXPECT_EQ(listener->stops, 1);
    Step(10);
  }
}

TEST_F(SoundVoices, ALoopTurnedOffEndsWithAWholePass) {
  ASSERT_TRUE(StartSystem());
  for (size_t frames : {size_t{5000}, size_t{40000}}) {  // a whole sound and a streamed one
    SCOPED_TRACE(frames);
    Step(2);
    const std::vector<int16_t> source = Sweep(frames);
    cJQRefPtr<cKVSoundVoice> v = VoiceOn(Wave(1, 16, 44100, Pcm16(source)));
    cJQRefPtr<cStopCounter> listener(new cStopCounter());
    v->SetListener(listener.get());
    v->SetPan(0);
    ASSERT_TRUE(v->Play(1024, true, 0));
    std::vector<int16_t> played = Step(10);
    ASSERT_TRUE(v->Play(1024, false, 0));  // the same voice, no longer looping
    const std::vector<int16_t> rest = Step(int(frames / 441) * 3 + 20);
    played.insert(played.end(), rest.begin(), rest.end());
    EXPECT_FALSE(v->IsPlaying());
    EXPECT_EQ(listener->stops, 1);
    // The sound ends after a whole pass: the last frame before the silence is the source's last.
    const std::vector<int16_t> left = LeftFromFirstSound(played);
    size_t end = left.size();
    while (end > 0 && left[end - 1] == 0) --end;
    ASSERT_GT(end, frames);
    EXPECT_EQ(end % frames, 0u);
    EXPECT_EQ(left[end - 1], source.back());
  }
}

// A looping streamed sound whose stream cannot go back to its start ends after what it
// read: it lets go of its library stream and tells its listener.
TEST_F(SoundVoices, ALoopThatCannotRewindEndsWithWhatItRead) {
  ASSERT_TRUE(StartSystem());
  const Bytes image = Wave(1, 16, 44100, Flat16(80000, 1000));
  auto* record = new cKVRawRecordStream(cJQResourceKey{0x2026960B, 1, 2, 0}, uint32_t(image.size()),
                                        uint32_t(image.size()), false);
  std::memcpy(record->GetBuffer(), image.data(), image.size());
  record->AddRef();
  cIKVSoundStream* stream = KVCreateRecordWaveReader();
  stream->SetSource(record);
  cJQRefPtr<cKVSoundVoice> v = MakeVoice();
  ASSERT_TRUE(v->Init());
  v->SetSource(stream, 1);
  stream->Release();
  cJQRefPtr<cStopCounter> listener(new cStopCounter());
  v->SetListener(listener.get());
  ASSERT_TRUE(v->Play(1024, true, 0));
  // The record changes under the stream: its header is no longer found, so no rewind works.
  std::memcpy(static_cast<uint8_t*>(record->GetBuffer()) + 12, "fmt_", 4);
  for (int i = 0; i < 400 && listener->stops == 0; ++i) Step();
  EXPECT_EQ(listener->stops, 1);
  EXPECT_FALSE(v->IsPlaying());
  EXPECT_LT(v->Channel(), 0) << "the library stream is let go";
  record->Release();
}

TEST_F(SoundVoices, VolumePanAndEightBitLevels) {
  ASSERT_TRUE(StartSystem());
  std::vector<int16_t> sine(4400);  // 44 whole periods: it starts and ends at 0
  for (size_t i = 0; i < sine.size(); ++i)
    sine[i] = int16_t(std::lround(32767 * std::sin(2 * 3.14159265358979 * 441 * double(i) / 44100)));
  Bytes eightBit(4410);
  for (size_t i = 0; i < eightBit.size(); ++i) eightBit[i] = uint8_t(i);
  struct Case {
    const char* name;
    Bytes image;
    sint32 volume, pan;
    bool silent;
  } cases[] = {
      {"volume 0", Wave(1, 16, 44100, Pcm16(sine)), 0, 512, true},
      {"8-bit silence", Wave(1, 8, 44100, Bytes(4410, 128)), 1024, 512, true},
      {"full-scale sine, centre", Wave(1, 16, 44100, Pcm16(sine)), 1024, 512, false},
      {"full-scale sine, hard left", Wave(1, 16, 44100, Pcm16(sine)), 1024, 0, false},
      {"8-bit sweep, hard left", Wave(1, 8, 44100, eightBit), 1024, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Step(2);
    cJQRefPtr<cKVSoundVoice> v = VoiceOn(c.image);
    v->SetPan(c.pan);
    ASSERT_TRUE(v->Play(c.volume, false, 0));
    const std::vector<int16_t> played = Step(20);
    EXPECT_FALSE(v->IsPlaying());
    int peak = 0;
    for (int16_t s : played) peak = std::max(peak, std::abs(int(s)));
    if (c.silent) {
      EXPECT_EQ(peak, 0);  // not even the first frames
      continue;
    }
    if (c.pan == 512) {
      // Equal levels on both sides, below full scale, and never wrapped: the output follows
      // the sine's shape (no jump between neighbouring frames beyond the sine's own slope).
      bool same = true;
      int jump = 0;
      for (size_t i = 0; i + 1 < played.size(); i += 2) {
        same = same && played[i] == played[i + 1];
        if (i >= 2) jump = std::max(jump, std::abs(played[i] - played[i - 2]));
      }
      EXPECT_TRUE(same);
      EXPECT_GT(peak, 20000);
      EXPECT_LT(peak, 32767);
      EXPECT_LT(jump, 2000);
      continue;
    }
    // Hard left at unity gain: the left channel is the source itself (8-bit as b - 128 x 256).
    const std::vector<int16_t> left = LeftFromFirstSound(played);
    std::vector<int16_t> source = sine;
    if (c.image[34] == 8)  // bits per sample of the image's format
      for (size_t i = 0; i < source.size(); ++i) source[i] = int16_t((int(eightBit[i]) - 128) * 256);
    // The 8-bit sweep starts at -32768 and the sine at 0: skip to the first non-zero source frame.
    size_t from = 0;
    while (source[from] == 0) ++from;
    ASSERT_GE(left.size(), source.size() - from);
    for (size_t i = from; i < source.size(); ++i) ASSERT_EQ(left[i - from], source[i]) << "frame " << i;
  }
}

TEST_F(SoundVoices, ThreeDAttenuationAndDirection) {
  EXPECT_NEAR(cKVSound3DVoice::AxisGain(3, 1, 1, 100), 1.0f / 3, 1e-6);
  EXPECT_EQ(cKVSound3DVoice::AxisGain(0.5f, 1, 1, 100), 1.0f);
  EXPECT_EQ(cKVSound3DVoice::AxisGain(101, 1, 1, 100), 0.0f);
  EXPECT_EQ(cKVSound3DVoice::AxisGain(50, 1, 0, 100), 1.0f);  // minimum 0 never divides
  // A position that is not a number (a damaged script or a failed placement) is heard nowhere:
  // a gain that is not a number would reach the volume's integer conversion.
  const float nan = std::numeric_limits<float>::quiet_NaN();
  EXPECT_EQ(cKVSound3DVoice::AxisGain(nan, 1, 1, 100), 0.0f);
  EXPECT_EQ(cKVSound3DVoice::AxisGain(nan, 1, 0, 100), 0.0f);
  sint32 az = -1, el = -1;
  const float here[3] = {0, 0, 0};
  cKVSound3DVoice::Direction(here, &az, &el);
  EXPECT_EQ(az, 0);
  EXPECT_EQ(el, 0);
  const float up[3] = {0, 0, 5};
  cKVSound3DVoice::Direction(up, &az, &el);
  EXPECT_EQ(el, 0x2000 - 1);  // 16384 / pi x asin(1), truncated

  ASSERT_TRUE(StartSystem());
  system->Update(0);
  cJQRefPtr<cKVSoundVoice> v = VoiceOn(Wave(1, 16, 22050, Flat16(44100, 3000)), true);
  auto* v3 = static_cast<cKVSound3DVoice*>(v.get());
  v3->SetMinDistance(1);
  v3->SetMaxDistance(100);
  v3->SetRolloffAll(1);
  v3->SetPosition(0, 3, 0);
  ASSERT_TRUE(v->Play(1024, true, 0));
  EXPECT_NEAR(v3->Attenuation(), 1.0f / 3, 1e-6);
  EXPECT_NEAR(nJQSound::GetChannelVolume(v->Channel()), 1024 / 3 * 127 / 1024, 1);
  // Moving the listener onto the voice: the walk after the rebuild recomputes it.
  cIKVSoundListener* listener = system;
  listener->SetPosition(0, 3, 0);
  Tick(now + 20);
  EXPECT_EQ(v3->Attenuation(), 1.0f);
  EXPECT_EQ(nJQSound::GetChannelVolume(v->Channel()), 127);
  v->StopNow();
}

TEST_F(SoundVoices, AThreeDVoiceThatStopsItselfInUpdate) {
  ASSERT_TRUE(StartSystem());
  cJQRefPtr<cKVSoundVoice> v = VoiceOn(Wave(1, 16, 22050, Flat16(882, 3000)), true);
  auto* v3 = static_cast<cKVSound3DVoice*>(v.get());
  ASSERT_TRUE(v->Play(1024, false, 0));
  v3->SetPosition(1, 1, 0);  // changed: the Update after the stop recomputes
  Step(20);
  EXPECT_FALSE(v->IsPlaying());
  EXPECT_EQ(service->FastCount(), 1u);
}

TEST_F(SoundVoices, BadStreamsAndUninitialisedVoices) {
  ASSERT_TRUE(StartSystem());
  cJQRefPtr<cKVSoundVoice> fresh = MakeVoice();
  sint32 ms = 7;
  EXPECT_FALSE(fresh->GetPositionMs(&ms));
  EXPECT_EQ(ms, 0);
  EXPECT_FALSE(fresh->Pause());
  EXPECT_FALSE(fresh->SetSend(10, 0));
  EXPECT_FALSE(fresh->Prepare());
  EXPECT_FALSE(fresh->Close());
  struct Case {
    const char* name;
    Bytes image;
  } cases[] = {
      {"empty data", Wave(1, 16, 22050, {})},
      {"not a wave", Bytes{'R', 'I', 'F'}},
      {"three channels", Wave(3, 16, 22050, Flat16(600, 1))},
      {"12 bits", Wave(1, 12, 22050, Flat16(600, 1))},
      {"rate 0", Wave(1, 16, 0, Flat16(600, 1))},
      {"rate 70000", Wave(1, 16, 70000, Flat16(600, 1))},
  };
  for (const Case& c : cases) {
    cJQRefPtr<cKVSoundVoice> v = VoiceOn(c.image);
    EXPECT_FALSE(v->Prepare()) << c.name;
    EXPECT_FALSE(v->IsPrepared()) << c.name;
    EXPECT_FALSE(v->Play(1024, false, 0)) << c.name;
  }
  // A read ending inside a frame keeps whole frames: 5 bytes of 16-bit mono are 2 frames.
  cJQRefPtr<cKVSoundVoice> odd = VoiceOn(Wave(1, 16, 22050, Bytes{1, 0, 2, 0, 3}));
  EXPECT_TRUE(odd->Prepare());
}

// ---- The output device's slots, and a voice's name, pause and resume ----------------------------

std::atomic<int> gCaptureCalls{0};
std::atomic<int> gCapturePeak{0};

// The capture hands out big-endian 16-bit frames of the two output channels.
void CountCapture(uint32_t frames, const uint8_t* buffer) {
  ++gCaptureCalls;
  for (uint32_t i = 0; i < frames * 2; ++i) {
    const int v = std::abs(int(int16_t(uint16_t(buffer[2 * i] << 8 | buffer[2 * i + 1]))));
    if (v > gCapturePeak) gCapturePeak = v;
  }
}

TEST_F(SoundVoices, CaptureCallbackSeesTheMixUntilCleared) {
  ASSERT_TRUE(StartSystem());
  cIKVSoundDevice* device = system;
  gCaptureCalls = 0;
  gCapturePeak = 0;
  ASSERT_TRUE(device->SetCaptureCallback(&CountCapture));
  cJQRefPtr<cKVSoundVoice> v = VoiceOn(Wave(1, 16, 22050, Flat16(44100, 8000)));
  ASSERT_TRUE(v->Play(1024, true, 0));
  Step(10);
  EXPECT_GT(gCaptureCalls.load(), 0);
  EXPECT_GT(gCapturePeak.load(), 1000);
  ASSERT_TRUE(device->ClearCaptureCallback());
  EXPECT_FALSE(nJQSound::Lib().capture.on);
  EXPECT_EQ(nJQSound::Lib().capture.file, nullptr);  // a callback capture never opens a log file
  const int calls = gCaptureCalls;
  Step(10);
  EXPECT_EQ(gCaptureCalls.load(), calls);
  v->StopNow();
}

TEST_F(SoundVoices, OutputConfigurationSlotsReachTheLibrary) {
  // Before the output starts the library takes configuration changes.
  cJQRefPtr<cKVSoundSystem> s(new cKVSoundSystem());
  cIKVSoundDevice* d = s.get();
  const nJQSound::Config& c = nJQSound::Lib().config;
  sint32 value = -1;
  EXPECT_TRUE(d->GetSupportedMixRate(1000000, &value));
  EXPECT_EQ(value, c.highestMixRate);
  EXPECT_TRUE(d->GetSupportedMixRate(1, &value));
  EXPECT_EQ(value, c.lowestMixRate);
  ASSERT_TRUE(d->SetMixRate(22050));
  EXPECT_TRUE(d->GetMixRate(&value));
  EXPECT_EQ(value, 22050);
  EXPECT_TRUE(d->GetMaxVoiceCount(0, &value));
  EXPECT_EQ(value, c.mostSoftwareVoices);
  EXPECT_TRUE(d->GetMaxVoiceCount(3, &value));
  EXPECT_EQ(value, c.mostHardwareVoices);
  EXPECT_FALSE(d->GetMaxVoiceCount(1, &value));  // only kinds 0 and 3
  ASSERT_TRUE(d->SetVoiceCount(0, 12));
  EXPECT_TRUE(d->GetVoiceCount(0, &value));
  EXPECT_EQ(value, 12);
  EXPECT_FALSE(d->SetVoiceCount(2, 12));
  ASSERT_TRUE(d->SetStreamSlotCount(5));
  EXPECT_EQ(c.writable.streamSlots, 5);
  // The stored flag is what was asked; the library's follows what the device offers.
  EXPECT_TRUE(d->SetUseHardwareReverb(true));
  EXPECT_TRUE(d->GetUseHardwareReverb());
  EXPECT_EQ(d->GetLibraryHardwareReverb(), c.hardwareReverbAvailable == 1);
  EXPECT_TRUE(d->SetUseHardwareReverb(false));
  EXPECT_FALSE(d->GetUseHardwareReverb());
  EXPECT_FALSE(d->GetLibraryHardwareReverb());
  // Output modes: stereo is offered by the device; mode 9 is outside the table.
  EXPECT_TRUE(d->IsStereoAvailable());
  EXPECT_TRUE(d->IsOutputModeSupported(1));
  EXPECT_FALSE(d->IsOutputModeSupported(9));
  EXPECT_FALSE(d->SelectOutputMode(9));
  s = nullptr;

  ASSERT_TRUE(StartSystem());
  d = system;
  EXPECT_TRUE(d->GetOutputMode(&value));
  EXPECT_EQ(value, 1);  // Start selects stereo
  EXPECT_FALSE(d->SelectOutputMode(-1));
  EXPECT_TRUE(d->GetOutputMode(&value));
  EXPECT_EQ(value, 1);
  EXPECT_TRUE(d->SelectOutputMode(1));
}

TEST_F(SoundVoices, OpenByNameTakesTheStreamClassOfTheExtension) {
  namespace fs = std::filesystem;
  ASSERT_TRUE(StartSystem());
  ASSERT_TRUE(service->RegisterExtension("xa", kCLSIDKVXAFileReader));
  const fs::path dir = fs::temp_directory_path() / ("kvopenbyname-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const std::vector<uint8> wood = KVFloorSoundFile(0);
  const std::string path = (dir / "wood.Xa").string();
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(wood.data()), std::streamsize(wood.size()));

  cJQRefPtr<cKVSoundVoice> fresh = MakeVoice();
  EXPECT_FALSE(fresh->OpenByName(path.c_str(), 0, 2));  // not initialised
  struct Case {
    const char* name;
    std::string text;
  } refused[] = {{"no extension", (dir / "wood").string()}, {"unknown extension", (dir / "wood.ogg").string()}};
  for (const Case& c : refused) {
    cJQRefPtr<cKVSoundVoice> v = MakeVoice();
    ASSERT_TRUE(v->Init());
    EXPECT_FALSE(v->OpenByName(c.text.c_str(), 0, 2)) << c.name;
    EXPECT_EQ(v->GetSource(), nullptr) << c.name;
  }

  cJQRefPtr<cKVSoundVoice> v = MakeVoice();
  ASSERT_TRUE(v->Init());
  ASSERT_TRUE(v->OpenByName(path.c_str(), 0, 2));
  ASSERT_NE(v->GetSource(), nullptr);
  cJQString name;
  EXPECT_TRUE(v->GetSource()->GetName(name));
  EXPECT_EQ(std::string(name.ToChar()), path);
  ASSERT_TRUE(v->Play(1024, false, 0));
  std::vector<int16_t> played = Step(60);
  int peak = 0;
  for (int16_t sample : played) peak = std::max(peak, std::abs(int(sample)));
  EXPECT_GT(peak, 500);
  EXPECT_FALSE(v->IsPlaying());
  fs::remove_all(dir);
}

TEST_F(SoundVoices, APausedVoiceHoldsItsPlaceUntilResumed) {
  ASSERT_TRUE(StartSystem());
  cJQRefPtr<cKVSoundVoice> fresh = MakeVoice();
  EXPECT_FALSE(fresh->Pause());
  EXPECT_FALSE(fresh->Resume());
  cJQRefPtr<cKVSoundVoice> v = VoiceOn(Wave(1, 16, 22050, Flat16(4410, 3000)));  // 100 ms
  ASSERT_TRUE(v->Play(1024, false, 0));
  Step(2);
  const uint16_t pitch = ChannelVoice(v.get()).pitchMultiplier;
  EXPECT_GT(pitch, 0);
  EXPECT_FALSE(v->Resume());  // not paused
  ASSERT_TRUE(v->Pause());
  EXPECT_TRUE(v->IsPaused());
  EXPECT_EQ(ChannelVoice(v.get()).pitchMultiplier, 0);
  EXPECT_TRUE(v->Pause());  // already paused: counted once
  Step(50);                 // five times the sound's length
  EXPECT_TRUE(v->IsPlaying());
  ASSERT_TRUE(v->Resume());
  EXPECT_FALSE(v->IsPaused());
  EXPECT_FALSE(v->Resume());
  EXPECT_EQ(ChannelVoice(v.get()).pitchMultiplier, pitch);
  Step(30);
  EXPECT_FALSE(v->IsPlaying());
}

TEST_F(SoundVoices, VoicesStartedAndStoppedFromTwoThreads) {
  ASSERT_TRUE(StartSystem());
  const Bytes image = Wave(1, 16, 22050, Flat16(4000, 500));
  std::atomic<bool> done{false};
  std::thread mixer([&] {
    uint32_t t = 5000;
    while (!done) {
      nJQDSound::JQManualSoundAdvance(441);
      nJQSound::MixerPass(t += 10);
      service->OnTimer();
      std::this_thread::yield();
    }
  });
  auto worker = [&] {
    for (int i = 0; i < 40; ++i) {
      cJQRefPtr<cKVSoundVoice> v = VoiceOn(image, i & 1);
      v->Play(1024, (i & 2) != 0, i & 1);
      std::this_thread::yield();
      v->StopNow();
      v->Shutdown();
    }
  };
  std::thread a(worker), b(worker);
  a.join();
  b.join();
  done = true;
  mixer.join();
  EXPECT_EQ(service->FastCount(), 1u);
  EXPECT_EQ(cKVSoundVoice::LiveVoiceCount(), 0);
}


// A pause outlives rate changes and a stop: the voice is held until Resume, as IsPaused says,
// whatever sets its rate in between.
TEST_F(SoundVoices, APauseHoldsThroughRateChangesAndANewPlay) {
  ASSERT_TRUE(StartSystem());
  cJQRefPtr<cKVSoundVoice> v = VoiceOn(Wave(1, 16, 22050, Flat16(4410, 3000)));  // 100 ms
  ASSERT_TRUE(v->Play(1024, false, 0));
  ASSERT_TRUE(v->Pause());
  EXPECT_TRUE(v->SetRate(11025));
  EXPECT_EQ(ChannelVoice(v.get()).pitchMultiplier, 0) << "a rate change while paused";
  Step(30);
  EXPECT_TRUE(v->IsPlaying());
  ASSERT_TRUE(v->Resume());
  EXPECT_EQ(ChannelVoice(v.get()).pitchMultiplier, 2048);  // the rate set while paused
  // Paused, stopped and played again: still paused, and a later Pause and Resume work.
  ASSERT_TRUE(v->Pause());
  ASSERT_TRUE(v->StopNow());
  ASSERT_TRUE(v->Play(1024, false, 0));
  EXPECT_TRUE(v->IsPaused());
  EXPECT_EQ(ChannelVoice(v.get()).pitchMultiplier, 0) << "played again while paused";
  Step(30);
  EXPECT_TRUE(v->IsPlaying());
  ASSERT_TRUE(v->Resume());
  EXPECT_EQ(ChannelVoice(v.get()).pitchMultiplier, 2048);
  ASSERT_TRUE(v->Pause());
  EXPECT_EQ(ChannelVoice(v.get()).pitchMultiplier, 0);
  ASSERT_TRUE(v->Resume());
  Step(30);
  EXPECT_FALSE(v->IsPlaying());
}

// Plays its voice once more from the stop notification.
class cReplayer final : public nAudioTest::cCounted<cIKVSoundVoiceStopListener> {
 public:
  bool QueryInterface(uint32, void**) override { return false; }
  void OnVoiceStopped(cIKVSoundVoice* voice) override {
    if (stops++ == 0) replayed = voice->Play(1024, false, 0);
  }
  int stops = 0;
  bool replayed = false;
};

// A voice played again from its own stop notification, whether the caller stopped it or it
// ended on its own in its tick: the new play is ticked, reaches its end and lets go of its
// channel and stream.
TEST_F(SoundVoices, AVoicePlayedAgainFromItsStopNotificationPlaysToItsEnd) {
  ASSERT_TRUE(StartSystem());
  for (bool stoppedByCaller : {true, false}) {
    for (sint32 bytes : {8820, 100000}) {  // a whole sound and a streamed one
      SCOPED_TRACE(testing::Message() << (stoppedByCaller ? "stopped" : "ended") << ", " << bytes << " bytes");
      cJQRefPtr<cKVSoundVoice> v = VoiceOn(Wave(1, 16, 22050, Flat16(bytes, 3000)));
      cJQRefPtr<cReplayer> listener(new cReplayer());
      v->SetListener(listener.get());
      ASSERT_TRUE(v->Play(1024, false, 0));
      if (stoppedByCaller) v->StopNow();
      for (int i = 0; i < 600 && listener->stops < 2; ++i) Step();
      EXPECT_TRUE(listener->replayed);
      EXPECT_EQ(listener->stops, 2);
      EXPECT_FALSE(v->IsPlaying());
      EXPECT_LT(v->Channel(), 0);
      EXPECT_EQ(service->FastCount(), 1u);  // only the sound system is ticked
      v->SetListener(nullptr);
    }
  }
}

// Stopping the sound system ends the voices playing through it: they are told, leave the
// tick list, and keep no stream slot that a restarted library hands to another voice.
TEST_F(SoundVoices, StoppingTheSoundSystemEndsTheVoicesPlayingThroughIt) {
  ASSERT_TRUE(StartSystem());
  cJQRefPtr<cKVSoundVoice> looping = VoiceOn(Wave(1, 16, 22050, Flat16(44100, 3000)));
  cJQRefPtr<cKVSoundVoice> streamed = VoiceOn(Wave(2, 16, 22050, Flat16(200000, 3000)));
  cJQRefPtr<cStopCounter> listener(new cStopCounter());
  looping->SetListener(listener.get());
  streamed->SetListener(listener.get());
  ASSERT_TRUE(looping->Play(1024, true, 0));
  ASSERT_TRUE(streamed->Play(1024, false, 0));
  Step(5);
  StopSystem();
  EXPECT_EQ(listener->stops, 2);
  EXPECT_EQ(service->FastCount(), 0u);
  EXPECT_LT(looping->Channel(), 0);
  EXPECT_LT(streamed->Channel(), 0);
  ASSERT_TRUE(StartSystem());
  cJQRefPtr<cKVSoundVoice> next = VoiceOn(Wave(1, 16, 22050, Flat16(44100, 3000)));
  ASSERT_TRUE(next->Play(1024, true, 0));
  // The old voices, stopped and shut down now, leave the new one playing.
  looping->StopNow();
  streamed->StopNow();
  looping->Shutdown();
  streamed->Shutdown();
  Step(5);
  EXPECT_TRUE(next->IsPlaying());
  EXPECT_EQ(listener->stops, 2);
  next->StopNow();
}

// The ends of short and odd sources: each voice stops by itself once, soon after its data,
// and lets go of its channel; a loop of one frame plays on until stopped.
TEST_F(SoundVoices, ShortAndOddSourcesEndOnceAndLetGo) {
  ASSERT_TRUE(StartSystem());
  const struct {
    const char* name;
    uint16_t channels, bits;
    uint32_t rate;
    size_t bytes;
    bool loop;
    sint32 mode;
  } cases[] = {
      {"streamed, ending at a chunk boundary", 1, 16, 44100, 3 * 32768, false, 1},
      {"streamed, shorter than a chunk", 1, 16, 44100, 100, false, 1},
      {"one frame", 1, 16, 44100, 2, false, 2},
      {"one frame streamed", 2, 8, 44100, 2, false, 1},
      {"one frame looped", 1, 16, 44100, 2, true, 2},
      {"one frame looped, streamed", 1, 16, 44100, 2, true, 1},
      {"8-bit mono at 8000 Hz", 1, 8, 8000, 800, false, 2},
      {"16-bit stereo at 7999 Hz", 2, 16, 7999, 3200, false, 2},
      {"8-bit stereo at 11025 Hz", 2, 8, 11025, 11025, false, 1},
      {"16-bit stereo at 48000 Hz", 2, 16, 48000, 48000, false, 2},
      {"at 1 Hz", 1, 16, 1, 2, false, 2},
      {"at 65535 Hz", 2, 16, 65535, 52428, false, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    cJQRefPtr<cKVSoundVoice> v = MakeVoice();
    ASSERT_TRUE(v->Init());
    cIKVSoundStream* stream = Reader(Wave(c.channels, c.bits, c.rate, Flat16(c.bytes, 3000)));
    v->SetSource(stream, c.mode);
    stream->Release();
    cJQRefPtr<cStopCounter> listener(new cStopCounter());
    v->SetListener(listener.get());
    ASSERT_TRUE(v->Play(1024, c.loop, 0));
    // The source's length in 10 ms steps, and slack for the queue and the device.
    const int steps = int(c.bytes / (c.channels * c.bits / 8) * 100 / c.rate) + 20;
    Step(steps);
    EXPECT_EQ(v->IsPlaying(), c.loop);
    EXPECT_EQ(listener->stops, c.loop ? 0 : 1);
    v->StopNow();
    EXPECT_EQ(listener->stops, 1);
    EXPECT_LT(v->Channel(), 0);
  }
  EXPECT_EQ(service->FastCount(), 1u);
}


// Sounds ending on every frame of a mixing piece: each plays its samples in order up to its
// end (its stop may cut at most the resampler's look-ahead of 4 frames), the stop fades out
// only the sample last played, over 16 frames, and nothing sounds after that.
TEST_F(SoundVoices, SoundsEndingAnywhereInAPieceEndInSilence) {
  ASSERT_TRUE(StartSystem());
  for (size_t frames = 3000; frames < 3300; ++frames) {
    SCOPED_TRACE(frames);
    Step(3);
    const std::vector<int16_t> source = Sweep(frames);
    cJQRefPtr<cKVSoundVoice> v = VoiceOn(Wave(1, 16, 44100, Pcm16(source)));
    v->SetPan(0);
    ASSERT_TRUE(v->Play(1024, false, 0));
    const std::vector<int16_t> left = LeftFromFirstSound(Step(20));
    ASSERT_FALSE(v->IsPlaying());
    ASSERT_GE(left.size(), frames + 16);
    size_t cut = 0;
    while (cut < frames && left[cut] == source[cut]) ++cut;
    ASSERT_GE(cut + 4, frames) << "first wrong frame " << cut;
    const double last = std::abs(double(source[cut - 1]));
    for (size_t k = cut; k < cut + 16; ++k)
      ASSERT_LE(std::abs(double(left[k])), last * double(16 - (k - cut)) / 17 + 1) << "frame " << k;
    for (size_t k = cut + 16; k < left.size(); ++k) ASSERT_EQ(left[k], 0) << "after the end, frame " << k;
  }
}

// A cross-fade of two voices over 500 ms (50 ticks of 10 ms): the one fading out on the left
// falls and the one fading in on the right rises, each tick's change gliding over 16 frames
// (no step larger than a tick's share of a ramp), and both are at their targets 16 frames
// into the 50th tick's block, 49 blocks after the first step.
TEST_F(SoundVoices, ACrossFadeGlidesEveryTickAndEndsOnItsLastTick) {
  ASSERT_TRUE(StartSystem());
  cJQRefPtr<cKVSoundVoice> out = VoiceOn(Wave(1, 16, 44100, Flat16(4 * 88200, 10000)));
  cJQRefPtr<cKVSoundVoice> in = VoiceOn(Wave(1, 16, 44100, Flat16(4 * 88200, 10000)));
  out->SetPan(0);
  in->SetPan(1024);
  ASSERT_TRUE(out->Play(1024, true, 0));
  ASSERT_TRUE(in->Play(0, true, 0));
  Step(10);
  ASSERT_TRUE(out->FadeVolume(1024, 0, 500, 0));
  ASSERT_TRUE(in->FadeVolume(0, 1024, 500, 0));
  const std::vector<int16_t> played = Step(80);
  size_t firstStep = 0, leftEnd = 0, rightEnd = 0;
  for (size_t f = 1; f < played.size() / 2; ++f) {
    const int32_t l0 = played[2 * f - 2], l1 = played[2 * f], r0 = played[2 * f - 1], r1 = played[2 * f + 1];
    ASSERT_LE(l1, l0) << "left rises at frame " << f;
    ASSERT_GE(r1, r0) << "right falls at frame " << f;
    ASSERT_LE(l0 - l1, 200 / 17 + 2) << "left jumps at frame " << f;
    ASSERT_LE(r1 - r0, 200 / 17 + 2) << "right jumps at frame " << f;
    if (!firstStep && l1 < 10000) firstStep = f;
    if (!leftEnd && l1 == 0) leftEnd = f;
    if (!rightEnd && r1 == 10000) rightEnd = f;
  }
  ASSERT_GT(firstStep, 0u);
  // 49 blocks of 432 or 448 frames, then the 16 frames of the last ramp.
  for (size_t end : {leftEnd, rightEnd}) {
    EXPECT_GE(end - firstStep, 49 * 432 + 15u);
    EXPECT_LE(end - firstStep, 49 * 448 + 15u);
  }
  out->StopNow();
  in->StopNow();
}

// A whole sound played looped, stopped, then played once by the same voice: the pass once,
// as read, and the voice ends; played once and then looped, it plays on.
TEST_F(SoundVoices, AWholeSoundLoopedThenPlayedOnceEndsAfterOnePass) {
  ASSERT_TRUE(StartSystem());
  for (size_t frames : {size_t{100}, size_t{5000}}) {  // far shorter than a tick, and longer
    SCOPED_TRACE(frames);
    const std::vector<int16_t> source = Sweep(frames);
    cJQRefPtr<cKVSoundVoice> v = VoiceOn(Wave(1, 16, 44100, Pcm16(source)));
    v->SetPan(0);
    ASSERT_TRUE(v->Play(1024, true, 0));
    Step(10);
    EXPECT_TRUE(v->IsPlaying());
    v->StopNow();
    Step(10);
    ASSERT_TRUE(v->Play(1024, false, 0));
    const std::vector<int16_t> left = LeftFromFirstSound(Step(int(frames / 441) + 20));
    EXPECT_FALSE(v->IsPlaying());
    size_t end = left.size();
    while (end > 0 && left[end - 1] == 0) --end;
    ASSERT_EQ(end, source.size());
    EXPECT_TRUE(std::equal(source.begin(), source.end(), left.begin()));
    Step(10);
    ASSERT_TRUE(v->Play(1024, true, 0));
    Step(int(frames / 441) * 4 + 20);
    EXPECT_TRUE(v->IsPlaying());
    v->StopNow();
  }
}

}  // namespace nKVVoiceTest
