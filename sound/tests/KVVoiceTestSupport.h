#pragma once
// The voice tests' fixture: the manual sound device and the library in manual
// passes, the audio service on a manual clock, the sound system service made
// on demand, WAVE images in memory read by our record reader, and a 10 ms
// step that advances the device, runs a mixer pass and ticks the audio service.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "persist/KVPersistLoadQueue.h"
#include "platform/sound/JQSoundBackend.h"
#include "platform/sound/manual/JQManualSound.h"
#include "sound/KVSoundReaders.h"
#include "sound/KVSoundSystem.h"
#include "sound/KVSoundVoice.h"
#include "sound/lib/JQSoundLibInternal.h"
#include "sound/tests/KVAudioTestSupport.h"

namespace nKVVoiceTest {

using Bytes = std::vector<uint8_t>;
using nAudioTest::AudioFixture;

inline void Add16(Bytes& b, uint32_t v) {
  b.push_back(uint8_t(v));
  b.push_back(uint8_t(v >> 8));
}
inline void Add32(Bytes& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
}
inline void AddTag(Bytes& b, const char* tag) {
  for (int i = 0; i < 4; ++i) b.push_back(uint8_t(tag[i]));
}

// A RIFF/WAVE image of PCM data.
inline Bytes Wave(uint16_t channels, uint16_t bits, uint32_t rate, const Bytes& data) {
  Bytes b;
  AddTag(b, "RIFF");
  Add32(b, uint32_t(4 + 8 + 16 + 8 + data.size()));
  AddTag(b, "WAVE");
  AddTag(b, "fmt ");
  Add32(b, 16);
  Add16(b, 1);
  Add16(b, channels);
  Add32(b, rate);
  Add32(b, rate * channels * bits / 8);
  Add16(b, uint16_t(channels * bits / 8));
  Add16(b, bits);
  AddTag(b, "data");
  Add32(b, uint32_t(data.size()));
  b.insert(b.end(), data.begin(), data.end());
  return b;
}

// 16-bit mono samples of one value.
inline Bytes Flat16(size_t bytes, int16_t value) {
  Bytes b(bytes);
  for (size_t i = 0; i + 1 < bytes; i += 2) std::memcpy(&b[i], &value, 2);
  return b;
}

// The record PCM reader over a record holding the image; one reference for the caller.
inline cIKVSoundStream* Reader(const Bytes& image) {
  auto* record = new cKVRawRecordStream(cJQResourceKey{0x2026960B, 1, 2, 0}, uint32_t(image.size()),
                                        uint32_t(image.size()), false);
  if (!image.empty()) std::memcpy(record->GetBuffer(), image.data(), image.size());
  record->AddRef();
  cIKVSoundStream* reader = KVCreateRecordWaveReader();
  reader->SetSource(record);
  record->Release();
  return reader;
}

class cStopCounter final : public nAudioTest::cCounted<cIKVSoundVoiceStopListener> {
 public:
  bool QueryInterface(uint32, void**) override { return false; }
  void OnVoiceStopped(cIKVSoundVoice* voice) override {
    ++stops;
    last = voice;
  }
  int stops = 0;
  cIKVSoundVoice* last = nullptr;
};

// Doubles every sample it sees; counts its calls.
class cDoubler final : public nAudioTest::cCounted<cIKVSoundEffect> {
 public:
  bool QueryInterface(uint32 iid, void** out) override {
    if (iid != kIIDSoundEffect && iid != kIIDJQUnknown) return false;
    *out = static_cast<cIKVSoundEffect*>(this);
    AddRef();
    return true;
  }
  void Begin(void*) override { ++begins; }
  void End(void*) override { ++ends; }
  void Process(void*, const float* in, float* out, uint32 frames) override {
    ++processed;
    for (uint32 i = 0; i < frames; ++i) out[i] = 2 * in[i];
  }
  std::atomic<int> begins{0}, ends{0}, processed{0};
};

class SoundVoices : public AudioFixture {
 protected:
  void SetUp() override {
    nJQSound::JQSoundLibResetForTests();
    nJQDSound::JQForgetSoundBackendChoice();
    ASSERT_TRUE(nJQDSound::JQSelectSoundBackend("manual"));
    nJQDSound::JQManualSoundReset();
    nJQSound::JQSoundLibSetManualPasses(true);
    AudioFixture::SetUp();
    JQGetModuleCOMDirector()->AddSubDirector(KVGetSoundSystemDirector());
    StartService();
  }
  void TearDown() override {
    StopSystem();
    AudioFixture::TearDown();
    nJQSound::JQSoundLibResetForTests();
    nJQSound::JQSoundLibSetManualPasses(false);
    nJQDSound::JQManualSoundReset();
    nJQDSound::JQForgetSoundBackendChoice();
  }
  bool StartSystem() {
    system = new cKVSoundSystem();
    system->AddRef();
    framework.RegisterService(static_cast<cIJQSystemService*>(system));
    return system->Start();
  }
  void StopSystem() {
    if (!system) return;
    system->Stop();
    framework.UnregisterService(static_cast<cIJQSystemService*>(system));
    system->Release();
    system = nullptr;
  }
  cJQRefPtr<cKVSoundVoice> MakeVoice(bool threeD = false) {
    cIJQUnknown* made = threeD ? KVNewSound3DVoiceObject() : KVNewSoundVoiceObject();
    return cJQRefPtr<cKVSoundVoice>(static_cast<cKVSoundVoice*>(static_cast<cIKVSoundVoice*>(made)));
  }
  cJQRefPtr<cKVSoundVoice> VoiceOn(const Bytes& image, bool threeD = false) {
    cJQRefPtr<cKVSoundVoice> v = MakeVoice(threeD);
    EXPECT_TRUE(v->Init());
    cIKVSoundStream* stream = Reader(image);
    v->SetSource(stream, 2);
    stream->Release();
    return v;
  }
  // One 10 ms step: 441 device frames, a mixer pass, and every other step a
  // 20 ms audio-service tick. Returns what the device played.
  std::vector<int16_t> Step(int steps = 1) {
    std::vector<int16_t> played;
    for (int i = 0; i < steps; ++i) {
      nJQDSound::JQManualSoundAdvance(441);
      nJQSound::MixerPass(mixNow += 10);
      if ((++stepCount & 1) == 0) Tick(now + 20);
      std::vector<int16_t> more = nJQDSound::JQManualSoundTakePlayed();
      played.insert(played.end(), more.begin(), more.end());
    }
    return played;
  }
  nJQSound::VoiceRecord& ChannelVoice(cKVSoundVoice* v) { return nJQSound::Lib().voices[v->Channel() & 0xFF]; }

  cKVSoundSystem* system = nullptr;
  uint32_t mixNow = 1000;
  int stepCount = 0;
};

}  // namespace nKVVoiceTest
