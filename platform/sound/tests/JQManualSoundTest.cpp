// The DirectSound-shaped layer on the manual device: cursors, locks, status, loss and
// restore, the mixing of volume, frequency and 3D direction, hardware buffers and property
// sets, all against a clock the test advances.
#include <cmath>
#include <cstring>
#include <string>
#include <memory>
#include <cstdlib>
#include <algorithm>
#include <vector>
#include <random>

#include "platform/sound/manual/JQManualSound.h"
#include "platform/sound/tests/JQSoundTestUtil.h"

using namespace nJQDSound;
using namespace nJQSoundTest;

namespace {

class ManualSound : public ::testing::Test {
 protected:
  void SetUp() override {
    UseBackend("manual");
    JQManualSoundReset();
  }
  void TearDown() override {
    if (mDs) mDs->Release();
    JQManualSoundReset();
    JQForgetSoundBackendChoice();
  }
  // A device with a 44,100 Hz primary format of `channels` channels.
  void Open(int channels = 2) {
    ASSERT_EQ(DirectSoundCreate(nullptr, &mDs, nullptr), DS_OK);
    ASSERT_EQ(mDs->SetCooperativeLevel(nullptr, DSSCL_PRIORITY), DS_OK);
    ASSERT_EQ(SetPrimary(mDs, channels, 44100), DS_OK);
    ASSERT_TRUE(JQManualSoundIsOpen());
  }
  std::vector<int16_t> Advance(size_t frames) {
    EXPECT_TRUE(JQManualSoundAdvance(frames));
    return JQManualSoundTakePlayed();
  }
  IDirectSound* mDs = nullptr;
};

std::vector<int16_t> Ramp(size_t n, int16_t start = 1, int16_t step = 1) {
  std::vector<int16_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<int16_t>(start + step * static_cast<int>(i));
  return v;
}

TEST_F(ManualSound, LoopingBufferCursorsWrapAndLockPiecesMeetAtTheWrap) {
  Open();
  // 1,000 mono frames (2,000 bytes), each sample its own frame number + 1.
  IDirectSoundBuffer* b = MakeBuffer(mDs, Ramp(1000), 1, 44100, DSBCAPS_GETCURRENTPOSITION2);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(Status(b), 0u);
  ASSERT_EQ(b->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
  EXPECT_EQ(Status(b), DSBSTATUS_PLAYING | DSBSTATUS_LOOPING);
  std::vector<int16_t> out = Advance(600);
  EXPECT_EQ(PlayCursor(b), 1200u);
  EXPECT_EQ(out[0], 1);
  EXPECT_EQ(out[2 * 599 + 1], 600);
  out = Advance(600);  // across the wrap: frames 600..999, then 0..199
  EXPECT_EQ(PlayCursor(b), 400u);
  EXPECT_EQ(out[2 * 399], 1000);
  EXPECT_EQ(out[2 * 400], 1);

  // A lock across the end comes in two pieces: the buffer's tail and its head.
  void *p1 = nullptr, *p2 = nullptr;
  DWORD n1 = 0, n2 = 0;
  ASSERT_EQ(b->Lock(1600, 800, &p1, &n1, &p2, &n2, 0), DS_OK);
  EXPECT_EQ(n1, 400u);
  EXPECT_EQ(n2, 400u);
  EXPECT_EQ(static_cast<int16_t*>(p1)[0], 801);  // the locked bytes hold what the buffer held
  EXPECT_EQ(static_cast<int16_t*>(p2)[0], 1);
  for (DWORD i = 0; i < n1 / 2; ++i) static_cast<int16_t*>(p1)[i] = -7;
  for (DWORD i = 0; i < n2 / 2; ++i) static_cast<int16_t*>(p2)[i] = -9;
  ASSERT_EQ(b->Unlock(p1, n1, p2, n2), DS_OK);
  // From the write cursor (frame 200): 300 frames in one piece.
  ASSERT_EQ(b->Lock(0, 600, &p1, &n1, &p2, &n2, DSBLOCK_FROMWRITECURSOR), DS_OK);
  EXPECT_EQ(n1, 600u);
  EXPECT_EQ(n2, 0u);
  EXPECT_EQ(p2, nullptr);
  EXPECT_EQ(static_cast<int16_t*>(p1)[0], 201);
  ASSERT_EQ(b->Unlock(p1, n1, nullptr, 0), DS_OK);

  out = Advance(1000);  // frames 200..999 then 0..199: the new samples play
  EXPECT_EQ(out[0], 201);
  EXPECT_EQ(out[2 * 599], 800);
  EXPECT_EQ(out[2 * 600], -7);
  EXPECT_EQ(out[2 * 799 + 1], -7);
  EXPECT_EQ(out[2 * 800], -9);
  EXPECT_EQ(out[2 * 999], -9);

  // Stop keeps the cursor; nothing more plays until Play.
  ASSERT_EQ(b->Stop(), DS_OK);
  EXPECT_EQ(Status(b), 0u);
  out = Advance(50);
  EXPECT_EQ(PlayCursor(b), 400u);
  EXPECT_EQ(out[0], 0);
  ASSERT_EQ(b->Play(0, 0, 0), DS_OK);
  EXPECT_EQ(Status(b), DSBSTATUS_PLAYING);
  EXPECT_EQ(Advance(1)[0], 201);
  b->Release();
}

TEST_F(ManualSound, OneShotBufferStopsAtItsEndWithTheCursorAtTheStart) {
  Open();
  IDirectSoundBuffer* b = MakeBuffer(mDs, Ramp(100, 10), 1, 44100, 0);
  ASSERT_EQ(b->Play(0, 0, 0), DS_OK);
  std::vector<int16_t> out = Advance(150);
  EXPECT_EQ(out[2 * 99], 109);
  EXPECT_EQ(out[2 * 100], 0);
  EXPECT_EQ(Status(b), 0u);
  EXPECT_EQ(PlayCursor(b), 0u);
  b->Release();
}

TEST_F(ManualSound, BadLocksAndUnlocksAreRefused) {
  Open();
  IDirectSoundBuffer* b = MakeBuffer(mDs, Ramp(100), 1, 44100, 0);  // 200 bytes
  void *p1 = nullptr, *p2 = nullptr;
  DWORD n1 = 0, n2 = 0;
  struct Case {
    DWORD offset, bytes, flags;
    bool second;
  };
  const Case cases[] = {
      {200, 10, 0, true},    // offset at the end
      {0, 201, 0, true},     // longer than the buffer
      {10, 0, 0, true},      // nothing
      {150, 100, 0, false},  // wraps, but no second pointer
      {0, 10, 0x80, true},   // unknown flag
  };
  for (const Case& c : cases) {
    EXPECT_EQ(b->Lock(c.offset, c.bytes, &p1, &n1, c.second ? &p2 : nullptr, c.second ? &n2 : nullptr, c.flags),
              DSERR_INVALIDPARAM)
        << c.offset << " " << c.bytes;
    EXPECT_EQ(p1, nullptr);
  }
  EXPECT_EQ(b->Lock(0, 10, nullptr, &n1, nullptr, nullptr, 0), DSERR_INVALIDPARAM);
  ASSERT_EQ(b->Lock(0, 10, &p1, &n1, &p2, &n2, 0), DS_OK);
  int16_t other[5];
  EXPECT_EQ(b->Unlock(other, 10, nullptr, 0), DSERR_INVALIDPARAM);  // not a locked piece
  EXPECT_EQ(b->Unlock(p1, 12, nullptr, 0), DSERR_INVALIDPARAM);     // more than was locked
  EXPECT_EQ(b->Unlock(p1, 10, nullptr, 0), DS_OK);
  EXPECT_EQ(b->Unlock(p1, 10, nullptr, 0), DSERR_INVALIDPARAM);  // already given back
  b->Release();
}

TEST_F(ManualSound, LostDeviceReportsLostBuffersUntilRestoreSucceeds) {
  Open();
  IDirectSoundBuffer* b = MakeBuffer(mDs, Ramp(100, 5), 1, 44100, 0);
  ASSERT_EQ(b->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
  Advance(10);
  JQManualSoundLoseDevice(/*comesBack=*/false);
  EXPECT_EQ(Status(b), DSBSTATUS_BUFFERLOST);
  void *p1 = nullptr, *p2 = nullptr;
  DWORD n1 = 0, n2 = 0;
  EXPECT_EQ(b->Lock(0, 10, &p1, &n1, &p2, &n2, 0), DSERR_BUFFERLOST);
  EXPECT_EQ(b->Play(0, 0, DSBPLAY_LOOPING), DSERR_BUFFERLOST);
  EXPECT_EQ(b->GetCurrentPosition(&n1, &n2), DSERR_BUFFERLOST);
  EXPECT_FALSE(JQManualSoundAdvance(10));  // the device plays nothing
  EXPECT_EQ(b->Restore(), DSERR_BUFFERLOST);  // not back yet
  EXPECT_EQ(Status(b), DSBSTATUS_BUFFERLOST);
  // A buffer made while the device is away is lost from the start.
  WAVEFORMATEXTENSIBLE f = JQMakeWaveFormat(1, 44100);
  DSBUFFERDESC desc{sizeof(DSBUFFERDESC), 0, 64, 0, &f.Format, {}};
  IDirectSoundBuffer* later = nullptr;
  ASSERT_EQ(mDs->CreateSoundBuffer(&desc, &later, nullptr), DS_OK);
  EXPECT_EQ(Status(later), DSBSTATUS_BUFFERLOST);

  JQManualSoundDeviceReturns();
  ASSERT_EQ(b->Restore(), DS_OK);
  EXPECT_EQ(Status(b), 0u);  // restored buffers are stopped
  ASSERT_EQ(b->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
  std::vector<int16_t> out = Advance(2);
  EXPECT_EQ(out[0], 15);  // it goes on where it was
  // Restoring a buffer that is not lost changes nothing: it plays on from where it is.
  ASSERT_EQ(b->Restore(), DS_OK);
  EXPECT_EQ(Status(b), DSBSTATUS_PLAYING | DSBSTATUS_LOOPING);
  EXPECT_EQ(Advance(1)[0], 17);
  EXPECT_EQ(Status(later), DSBSTATUS_BUFFERLOST);  // each buffer is restored on its own
  ASSERT_EQ(later->Restore(), DS_OK);
  EXPECT_EQ(Status(later), 0u);
  later->Release();
  b->Release();
}

TEST_F(ManualSound, HalfFrequencyAndAttenuationMixedWithASecondBuffer) {
  Open();
  // Mono at half its rate with -6 dB (gain 10^(-600/2000) = 0.501187): every output frame
  // is half a source frame further, linearly between neighbours, on both speakers.
  IDirectSoundBuffer* slow =
      MakeBuffer(mDs, {1000, 3000, 5000, 7000, 9000, 11000}, 1, 44100, DSBCAPS_CTRLVOLUME | DSBCAPS_CTRLFREQUENCY);
  ASSERT_EQ(slow->SetFrequency(22050), DS_OK);
  ASSERT_EQ(slow->SetVolume(-600), DS_OK);
  // A stereo buffer at full level and its own rate adds its left and right samples.
  IDirectSoundBuffer* stereo = MakeBuffer(mDs, {100, -100, 200, -200, 300, -300, 400, -400, 500, -500, 600, -600,
                                                 700, -700, 800, -800},
                                          2, 44100, 0);
  ASSERT_EQ(slow->Play(0, 0, 0), DS_OK);
  ASSERT_EQ(stereo->Play(0, 0, 0), DS_OK);
  const std::vector<int16_t> out = Advance(7);
  // By hand: 0.501187 x (1000, 2000, 3000, ... 7000), rounded.
  const int slowPart[7] = {501, 1002, 1504, 2005, 2506, 3007, 3508};
  for (int f = 0; f < 7; ++f) {
    EXPECT_EQ(out[2 * f], slowPart[f] + 100 * (f + 1)) << f;
    EXPECT_EQ(out[2 * f + 1], slowPart[f] - 100 * (f + 1)) << f;
  }
  EXPECT_EQ(PlayCursor(slow), 6u);  // 3.5 source frames: the cursor is on frame 3

  EXPECT_EQ(slow->SetVolume(1), DSERR_INVALIDPARAM);
  EXPECT_EQ(slow->SetVolume(-10001), DSERR_INVALIDPARAM);
  EXPECT_EQ(slow->SetFrequency(99), DSERR_INVALIDPARAM);
  EXPECT_EQ(slow->SetFrequency(200001), DSERR_INVALIDPARAM);
  EXPECT_EQ(stereo->SetVolume(-100), DSERR_CONTROLUNAVAIL);
  EXPECT_EQ(stereo->SetFrequency(1000), DSERR_CONTROLUNAVAIL);
  slow->Release();
  stereo->Release();
}

TEST_F(ManualSound, ThreeDimensionalPositionsPanBetweenTheFrontSpeakers) {
  Open();
  IDirectSoundBuffer* b = MakeBuffer(mDs, std::vector<int16_t>(64, 10000), 1, 44100, DSBCAPS_CTRL3D);
  IDirectSound3DBuffer* b3 = nullptr;
  ASSERT_EQ(b->QueryInterface(IID_IDirectSound3DBuffer, reinterpret_cast<void**>(&b3)), S_OK);
  ASSERT_EQ(b->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
  struct Case {
    float x, y, z;
    int left, right;
  };
  const Case cases[] = {
      {-1, 0, 0, 10000, 0},        // left
      {0, 0, 1, 7071, 7071},       // ahead: equal power, -3 dB each
      {1, 0, 0, 0, 10000},         // right
      {0, 0, 0, 7071, 7071},       // at the listener: no direction
      {0, 5, 0, 7071, 7071},       // straight above
      {-2, 0, 2, 9737, 2280},      // 45 degrees left (pan -0.707), distance ignored
  };
  for (const Case& c : cases) {
    ASSERT_EQ(b3->SetPosition(c.x, c.y, c.z, DS3D_IMMEDIATE), DS_OK);
    const std::vector<int16_t> out = Advance(1);
    EXPECT_NEAR(out[0], c.left, 1) << c.x << "," << c.y << "," << c.z;
    EXPECT_NEAR(out[1], c.right, 1) << c.x << "," << c.y << "," << c.z;
  }
  EXPECT_EQ(b3->SetPosition(0, 0, 1, DS3D_DEFERRED), DSERR_INVALIDPARAM);
  EXPECT_EQ(b3->SetPosition(NAN, 0, 1, DS3D_IMMEDIATE), DSERR_INVALIDPARAM);
  b3->Release();
  b->Release();

  // 3D buffers are mono; a buffer without CTRL3D has no 3D interface.
  HRESULT hr = DS_OK;
  EXPECT_EQ(MakeBuffer(mDs, std::vector<int16_t>(8), 2, 44100, DSBCAPS_CTRL3D, &hr), nullptr);
  EXPECT_EQ(hr, DSERR_INVALIDPARAM);
  IDirectSoundBuffer* flat = MakeBuffer(mDs, std::vector<int16_t>(8), 1, 44100, 0);
  void* none = reinterpret_cast<void*>(1);
  EXPECT_EQ(flat->QueryInterface(IID_IDirectSound3DBuffer, &none), E_NOINTERFACE);
  EXPECT_EQ(none, nullptr);
  flat->Release();
}

TEST_F(ManualSound, CreationFailsAsToldAndLeavesNothingOpen) {
  for (HRESULT told : {DSERR_ALLOCATED, DSERR_NODRIVER}) {
    sJQManualSoundOptions o;
    o.createResult = told;
    JQManualSoundSetOptions(o);
    IDirectSound* ds = reinterpret_cast<IDirectSound*>(1);
    EXPECT_EQ(DirectSoundCreate(nullptr, &ds, nullptr), told);
    EXPECT_EQ(ds, nullptr);
    EXPECT_FALSE(JQManualSoundIsOpen());
  }
  JQManualSoundReset();
  Open();
  // The manual device is one: a second object finds it in use.
  IDirectSound* second = nullptr;
  EXPECT_EQ(DirectSoundCreate(nullptr, &second, nullptr), DSERR_ALLOCATED);
  // Only the default device exists.
  const GUID other = {1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
  EXPECT_EQ(DirectSoundCreate(&other, &second, nullptr), DSERR_NODRIVER);
  EXPECT_EQ(DirectSoundCreate(nullptr, nullptr, nullptr), DSERR_INVALIDPARAM);
  // After its release the device can be made again.
  mDs->Release();
  mDs = nullptr;
  EXPECT_FALSE(JQManualSoundIsOpen());
  ASSERT_EQ(DirectSoundCreate(nullptr, &second, nullptr), DS_OK);
  second->Release();
}

TEST_F(ManualSound, PrimaryFormatsAndCooperativeLevels) {
  ASSERT_EQ(DirectSoundCreate(nullptr, &mDs, nullptr), DS_OK);
  EXPECT_EQ(SetPrimary(mDs, 2, 44100), DSERR_PRIOLEVELNEEDED);  // no level set
  ASSERT_EQ(mDs->SetCooperativeLevel(nullptr, DSSCL_NORMAL), DS_OK);
  EXPECT_EQ(SetPrimary(mDs, 2, 44100), DSERR_PRIOLEVELNEEDED);
  EXPECT_EQ(mDs->SetCooperativeLevel(nullptr, 0), DSERR_INVALIDPARAM);
  ASSERT_EQ(mDs->SetCooperativeLevel(nullptr, DSSCL_PRIORITY), DS_OK);
  // Mono, stereo, quad (mask 0x33) and 5.1 (mask 0x3F) as the extensible form.
  for (int channels : {1, 2, 4, 6}) {
    ASSERT_EQ(SetPrimary(mDs, channels, 44100), DS_OK) << channels;
    EXPECT_EQ(JQManualSoundFormat().channels, channels);
  }
  DSBUFFERDESC desc{sizeof(DSBUFFERDESC), DSBCAPS_PRIMARYBUFFER, 0, 0, nullptr, {}};
  IDirectSoundBuffer* primary = nullptr;
  ASSERT_EQ(mDs->CreateSoundBuffer(&desc, &primary, nullptr), DS_OK);
  WAVEFORMATEXTENSIBLE f = JQMakeWaveFormat(6, 44100);
  f.Format.wFormatTag = WAVE_FORMAT_PCM;  // six channels need the extensible form
  EXPECT_EQ(primary->SetFormat(&f.Format), DSERR_BADFORMAT);
  f = JQMakeWaveFormat(6, 44100);
  f.dwChannelMask = 0x3;  // two speakers for six channels
  EXPECT_EQ(primary->SetFormat(&f.Format), DSERR_BADFORMAT);
  f = JQMakeWaveFormat(2, 44100);
  f.Format.nBlockAlign = 3;
  EXPECT_EQ(primary->SetFormat(&f.Format), DSERR_INVALIDPARAM);
  f = JQMakeWaveFormat(3, 44100);  // three-channel output is not offered
  EXPECT_EQ(primary->SetFormat(&f.Format), DSERR_BADFORMAT);
  EXPECT_EQ(JQManualSoundFormat().channels, 6);  // the refusals changed nothing
  EXPECT_EQ(primary->SetFormat(nullptr), DSERR_INVALIDPARAM);
  void *p1, *p2;
  DWORD n1, n2;
  EXPECT_EQ(primary->Lock(0, 4, &p1, &n1, &p2, &n2, 0), DSERR_INVALIDCALL);
  primary->Release();

  // A six-channel secondary buffer plays channel for channel into the 5.1 output.
  IDirectSoundBuffer* six = MakeBuffer(mDs, {1, 2, 3, 4, 5, 6}, 6, 44100, 0);
  EXPECT_EQ(six->SetFormat(&f.Format), DSERR_INVALIDCALL);  // secondary buffers keep theirs
  ASSERT_EQ(six->Play(0, 0, 0), DS_OK);
  EXPECT_EQ(Advance(1), (std::vector<int16_t>{1, 2, 3, 4, 5, 6}));
  six->Release();
}

TEST_F(ManualSound, HardwareBuffersAndReverbPropertySetsWhenOffered) {
  sJQManualSoundOptions o;
  o.hardware3DBuffers = 2;
  o.reverbPropertySets = true;
  JQManualSoundSetOptions(o);
  Open();
  DSCAPS caps{};
  EXPECT_EQ(mDs->GetCaps(&caps), DSERR_INVALIDPARAM);  // dwSize not set
  caps.dwSize = sizeof(caps);
  ASSERT_EQ(mDs->GetCaps(&caps), DS_OK);
  EXPECT_EQ(caps.dwMaxHw3DAllBuffers, 2u);
  EXPECT_EQ(caps.dwFreeHw3DAllBuffers, 2u);
  EXPECT_EQ(caps.dwFlags & DSCAPS_EMULDRIVER, 0u);
  EXPECT_EQ(caps.dwMinSecondarySampleRate, 100u);
  EXPECT_EQ(caps.dwMaxSecondarySampleRate, 200000u);

  const DWORD hw = DSBCAPS_GLOBALFOCUS | DSBCAPS_CTRLVOLUME | DSBCAPS_CTRLFREQUENCY | DSBCAPS_CTRL3D |
                   DSBCAPS_LOCHARDWARE;
  IDirectSoundBuffer* a = MakeBuffer(mDs, std::vector<int16_t>(64, 4000), 1, 22050, hw);
  IDirectSoundBuffer* b = MakeBuffer(mDs, std::vector<int16_t>(64, 100), 1, 22050, hw);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  HRESULT hr = DS_OK;
  EXPECT_EQ(MakeBuffer(mDs, std::vector<int16_t>(64), 1, 22050, hw, &hr), nullptr);
  EXPECT_EQ(hr, DSERR_ALLOCATED);  // both hardware voices are taken
  ASSERT_EQ(mDs->GetCaps(&caps), DS_OK);
  EXPECT_EQ(caps.dwFreeHw3DAllBuffers, 0u);
  IDirectSoundBuffer* dup = nullptr;
  EXPECT_EQ(mDs->DuplicateSoundBuffer(a, &dup), DSERR_ALLOCATED);
  b->Release();
  ASSERT_EQ(mDs->DuplicateSoundBuffer(a, &dup), DS_OK);  // a hardware voice again

  // Hardware buffers really play (through the same mixer), the duplicate from the shared data.
  ASSERT_EQ(dup->Play(0, 0, DSBPLAY_LOCHARDWARE), DS_OK);
  EXPECT_NEAR(Advance(1)[0], 2828, 1);  // a 3D buffer at the listener: -3 dB on each side
  EXPECT_EQ(dup->Play(0, 0, DSBPLAY_LOCHARDWARE | DSBPLAY_LOCSOFTWARE), DSERR_INVALIDPARAM);

  IKsPropertySet* props = nullptr;
  ASSERT_EQ(a->QueryInterface(IID_IKsPropertySet, reinterpret_cast<void**>(&props)), S_OK);
  ULONG support = 0;
  ASSERT_EQ(props->QuerySupport(DSPROPSETID_EAX_ReverbProperties, 0, &support), S_OK);
  EXPECT_EQ(support, KSPROPERTY_SUPPORT_GET | KSPROPERTY_SUPPORT_SET);
  EXPECT_EQ(props->QuerySupport(DSPROPSETID_EAXBUFFER_ReverbProperties, 2, &support), E_NOTIMPL);
  EXPECT_EQ(support, 0u);
  uint32_t environment = 5;
  float mix = 0.25f;
  ASSERT_EQ(props->Set(DSPROPSETID_EAX_ReverbProperties, 1, nullptr, 0, &environment, 4), S_OK);
  ASSERT_EQ(props->Set(DSPROPSETID_EAXBUFFER_ReverbProperties, 1, nullptr, 0, &mix, 4), S_OK);
  EXPECT_EQ(props->Set(DSPROPSETID_EAX_ReverbProperties, 1, nullptr, 0, nullptr, 4), DSERR_INVALIDPARAM);
  EXPECT_EQ(props->Set(IID_IDirectSound, 1, nullptr, 0, &environment, 4), E_NOTIMPL);
  const std::vector<sJQManualPropertySet> sets = JQManualSoundPropertySets();
  ASSERT_EQ(sets.size(), 2u);
  EXPECT_TRUE(sets[0].set == DSPROPSETID_EAX_ReverbProperties);
  EXPECT_EQ(sets[0].id, 1u);
  EXPECT_EQ(sets[0].data, (std::vector<uint8_t>{5, 0, 0, 0}));
  EXPECT_TRUE(sets[1].set == DSPROPSETID_EAXBUFFER_ReverbProperties);
  props->Release();

  // Software buffers have no property set; software buffers do not take LOCHARDWARE plays.
  IDirectSoundBuffer* soft = MakeBuffer(mDs, std::vector<int16_t>(8), 1, 22050, DSBCAPS_CTRL3D);
  EXPECT_EQ(soft->QueryInterface(IID_IKsPropertySet, reinterpret_cast<void**>(&props)), E_NOINTERFACE);
  EXPECT_EQ(soft->Play(0, 0, DSBPLAY_LOCHARDWARE), DSERR_INVALIDCALL);
  soft->Release();
  dup->Release();
  a->Release();
}

TEST_F(ManualSound, BuffersOutlivingTheDeviceObjectReportLost) {
  Open();
  IDirectSoundBuffer* b = MakeBuffer(mDs, Ramp(10), 1, 44100, 0);
  mDs->Release();
  mDs = nullptr;
  EXPECT_FALSE(JQManualSoundIsOpen());
  EXPECT_EQ(Status(b), DSBSTATUS_BUFFERLOST);
  EXPECT_EQ(b->Restore(), DSERR_BUFFERLOST);
  EXPECT_EQ(b->Play(0, 0, 0), DSERR_BUFFERLOST);
  EXPECT_EQ(b->Release(), 0u);
}

TEST_F(ManualSound, BufferDescriptionsAreChecked) {
  Open();
  WAVEFORMATEXTENSIBLE f = JQMakeWaveFormat(1, 44100);
  struct Case {
    DWORD size, flags, bytes;
    WORD tag, bits;
    DWORD rate;
    HRESULT expected;
  };
  const Case cases[] = {
      {sizeof(DSBUFFERDESC), 0, 64, WAVE_FORMAT_PCM, 16, 44100, DS_OK},
      {sizeof(DSBUFFERDESC) - 4, 0, 64, WAVE_FORMAT_PCM, 16, 44100, DSERR_INVALIDPARAM},
      {sizeof(DSBUFFERDESC), 0, 2, WAVE_FORMAT_PCM, 16, 44100, DSERR_INVALIDPARAM},   // below the minimum
      {sizeof(DSBUFFERDESC), 0, 65, WAVE_FORMAT_PCM, 16, 44100, DSERR_INVALIDPARAM},  // not whole frames
      {sizeof(DSBUFFERDESC), 0, DSBSIZE_MAX + 1, WAVE_FORMAT_PCM, 16, 44100, DSERR_INVALIDPARAM},
      {sizeof(DSBUFFERDESC), 0, 64, 2, 16, 44100, DSERR_BADFORMAT},              // not PCM
      {sizeof(DSBUFFERDESC), 0, 64, WAVE_FORMAT_PCM, 24, 44100, DSERR_BADFORMAT},
      {sizeof(DSBUFFERDESC), 0, 64, WAVE_FORMAT_PCM, 16, 50, DSERR_BADFORMAT},
      {sizeof(DSBUFFERDESC), DSBCAPS_LOCHARDWARE, 64, WAVE_FORMAT_PCM, 16, 44100, DSERR_ALLOCATED},  // none offered
      {sizeof(DSBUFFERDESC), DSBCAPS_LOCHARDWARE | DSBCAPS_LOCSOFTWARE, 64, WAVE_FORMAT_PCM, 16, 44100,
       DSERR_INVALIDPARAM},
  };
  for (const Case& c : cases) {
    f = JQMakeWaveFormat(1, c.rate, c.bits == 24 ? 24 : 16);
    f.Format.wFormatTag = c.tag;
    if (c.bits == 24) f.Format.wBitsPerSample = 24;
    DSBUFFERDESC desc{c.size, c.flags, c.bytes, 0, &f.Format, {}};
    IDirectSoundBuffer* b = reinterpret_cast<IDirectSoundBuffer*>(1);
    EXPECT_EQ(mDs->CreateSoundBuffer(&desc, &b, nullptr), c.expected) << c.size << " " << c.bytes << " " << c.tag;
    if (SUCCEEDED(c.expected))
      b->Release();
    else
      EXPECT_EQ(b, nullptr);
  }
  DSBUFFERDESC noFormat{sizeof(DSBUFFERDESC), 0, 64, 0, nullptr, {}};
  IDirectSoundBuffer* b = nullptr;
  EXPECT_EQ(mDs->CreateSoundBuffer(&noFormat, &b, nullptr), DSERR_INVALIDPARAM);
  EXPECT_EQ(mDs->CreateSoundBuffer(nullptr, &b, nullptr), DSERR_INVALIDPARAM);
}

TEST_F(ManualSound, EightBitBuffersPlayAsSixteenBit) {
  Open(1);
  WAVEFORMATEXTENSIBLE f = JQMakeWaveFormat(1, 44100, 8);
  DSBUFFERDESC desc{sizeof(DSBUFFERDESC), 0, 4, 0, &f.Format, {}};
  IDirectSoundBuffer* b = nullptr;
  ASSERT_EQ(mDs->CreateSoundBuffer(&desc, &b, nullptr), DS_OK);
  void *p1, *p2;
  DWORD n1, n2;
  ASSERT_EQ(b->Lock(0, 4, &p1, &n1, &p2, &n2, 0), DS_OK);
  EXPECT_EQ(static_cast<uint8_t*>(p1)[0], 0x80);  // a new 8-bit buffer holds silence
  const uint8_t samples[4] = {0x80, 0xFF, 0x00, 0x90};
  std::memcpy(p1, samples, 4);
  ASSERT_EQ(b->Unlock(p1, 4, nullptr, 0), DS_OK);
  ASSERT_EQ(b->Play(0, 0, 0), DS_OK);
  EXPECT_EQ(Advance(4), (std::vector<int16_t>{0, 127 * 256, -128 * 256, 16 * 256}));
  b->Release();
}


// Long seeded sequences of Play, Stop, frequency and volume changes, Lock and Unlock (also
// wrapping, whole, empty and past the end), duplicates and releases while playing, checked
// against a model of the cursors advanced by the manual clock. The frequencies are the output
// rate times a power of two, so that a cursor moves by an exact number of quarter frames.
TEST_F(ManualSound, RandomSequencesFollowTheCursorModel) {
  Open();
  const DWORD rates[] = {11025, 22050, 44100, 88200, 176400};
  for (unsigned seed = 1; seed <= 6; ++seed) {
    std::srand(seed);
    auto rnd = [](unsigned n) { return static_cast<unsigned>(std::rand()) % n; };
    const DWORD frames = 4 + rnd(300);
    const DWORD size = frames * 2;
    auto data = std::make_shared<std::vector<int16_t>>(Ramp(frames, static_cast<int16_t>(seed * 100)));
    struct sModel {
      IDirectSoundBuffer* b;
      uint64_t quarter = 0;  // cursor in quarter frames
      DWORD rate = 44100;
      LONG volume = 0;
      bool playing = false, looping = false;
    };
    std::vector<sModel> voices;
    voices.push_back({MakeBuffer(mDs, *data, 1, 44100, DSBCAPS_CTRLFREQUENCY | DSBCAPS_CTRLVOLUME)});
    ASSERT_NE(voices[0].b, nullptr);
    for (int step = 0; step < 3000; ++step) {
      sModel& v = voices[rnd(static_cast<unsigned>(voices.size()))];
      const std::string where = "seed " + std::to_string(seed) + " step " + std::to_string(step);
      switch (rnd(9)) {
        case 0: {
          const bool loop = rnd(2) != 0;
          ASSERT_EQ(v.b->Play(0, 0, loop ? DSBPLAY_LOOPING : 0), DS_OK) << where;
          v.playing = true;
          v.looping = loop;
          break;
        }
        case 1:
          ASSERT_EQ(v.b->Stop(), DS_OK) << where;
          v.playing = false;
          break;
        case 2:
          v.rate = rates[rnd(5)];
          ASSERT_EQ(v.b->SetFrequency(v.rate == 44100 && rnd(2) ? DSBFREQUENCY_ORIGINAL : v.rate), DS_OK) << where;
          break;
        case 3:
          v.volume = rnd(3) == 0 ? -600 : 0;
          ASSERT_EQ(v.b->SetVolume(v.volume), DS_OK) << where;
          break;
        case 4: {
          // Any region, valid or not; a valid one is written through and must land.
          const DWORD flags = rnd(6) == 0 ? DSBLOCK_ENTIREBUFFER : rnd(6) == 0 ? DSBLOCK_FROMWRITECURSOR : 0;
          DWORD offset = rnd(5) == 0 ? size + rnd(3) : rnd(size / 2) * 2;
          DWORD bytes = rnd(5) == 0 ? rnd(2) * (size + 2) : (1 + rnd(size / 2)) * 2;
          void *p1 = nullptr, *p2 = nullptr;
          DWORD n1 = 0, n2 = 0;
          const HRESULT hr = v.b->Lock(offset, bytes, &p1, &n1, &p2, &n2, flags);
          if (flags & DSBLOCK_FROMWRITECURSOR) offset = static_cast<DWORD>(v.quarter / 4) * 2;
          if (flags & DSBLOCK_ENTIREBUFFER) bytes = size;
          const bool valid = offset < size && bytes != 0 && bytes <= size;
          ASSERT_EQ(hr, valid ? DS_OK : DSERR_INVALIDPARAM) << where << " " << offset << "+" << bytes;
          if (!valid) break;
          const DWORD first = std::min(bytes, size - offset);
          ASSERT_EQ(n1, first) << where;
          ASSERT_EQ(n2, bytes - first) << where;
          ASSERT_EQ(std::memcmp(p1, data->data() + offset / 2, n1), 0) << where;
          if (n2) {
            ASSERT_EQ(std::memcmp(p2, data->data(), n2), 0) << where;
          }
          for (DWORD i = 0; i < n1 / 2; ++i) {
            const auto value = static_cast<int16_t>(rnd(60000) - 30000);
            static_cast<int16_t*>(p1)[i] = value;
            (*data)[offset / 2 + i] = value;
          }
          for (DWORD i = 0; i < n2 / 2; ++i) {
            const auto value = static_cast<int16_t>(rnd(60000) - 30000);
            static_cast<int16_t*>(p2)[i] = value;
            (*data)[i] = value;
          }
          ASSERT_EQ(v.b->Unlock(p1, n1, p2, n2), DS_OK) << where;
          break;
        }
        case 5:
          if (voices.size() < 4) {
            IDirectSoundBuffer* d = nullptr;
            ASSERT_EQ(mDs->DuplicateSoundBuffer(v.b, &d), DS_OK) << where;
            voices.push_back({d});
          } else {
            // The newest duplicate goes, playing or not.
            voices.back().b->Release();
            voices.pop_back();
          }
          break;
        default: {
          // The clock runs; with one voice playing at the output rate and full level, the
          // output is its samples.
          const size_t n = 1 + rnd(rnd(4) == 0 ? 3 * frames : 40);
          int audible = 0;
          const sModel* solo = nullptr;
          for (const sModel& m : voices)
            if (m.playing) ++audible, solo = &m;
          std::vector<int16_t> expect;
          const bool check = audible == 1 && solo->rate == 44100 && solo->volume == 0 && solo->quarter % 4 == 0;
          if (check || audible == 0) {
            sModel m = audible ? *solo : sModel{};
            for (size_t f = 0; f < n; ++f) {
              const int16_t sample = m.playing ? (*data)[m.quarter / 4] : 0;
              expect.push_back(sample);
              expect.push_back(sample);
              if (!m.playing) continue;
              m.quarter += 4;
              if (m.quarter >= 4ull * frames) {
                if (m.looping) m.quarter %= 4ull * frames;
                else m.playing = false, m.quarter = 0;
              }
            }
          }
          const std::vector<int16_t> out = Advance(n);
          ASSERT_EQ(out.size(), 2 * n) << where;
          if (!expect.empty()) {
            ASSERT_EQ(out, expect) << where;
          }
          for (sModel& m : voices) {
            if (!m.playing) continue;
            const uint64_t stepQ = 4ull * m.rate / 44100;
            const uint64_t end = 4ull * frames;
            for (size_t f = 0; f < n && m.playing; ++f) {
              m.quarter += stepQ;
              if (m.quarter >= end) {
                if (m.looping) m.quarter %= end;
                else m.playing = false, m.quarter = 0;
              }
            }
          }
        }
      }
      for (const sModel& m : voices) {
        ASSERT_EQ(PlayCursor(m.b), static_cast<DWORD>(m.quarter / 4) * 2) << where;
        ASSERT_EQ(Status(m.b), m.playing ? DSBSTATUS_PLAYING | (m.looping ? DSBSTATUS_LOOPING : 0) : 0u) << where;
      }
    }
    for (sModel& m : voices) m.b->Release();
  }
}


// The device core's mixing against a plain reference written from its rules: an attenuation
// of v hundredths of a decibel scales by 10^(v / 2000) (-10000: silence); a buffer read at f Hz
// into an output of r Hz moves by f / r frames per output frame (32.32 fixed point, linear
// between neighbours, the frame after the last being the first for a loop and the last itself
// otherwise); 8-bit samples are (b - 128) x 256; mono plays on both front speakers, or by its
// 3D direction at cos / sin of (x / |p| + 1) x pi / 4; stereo on a mono output at half each;
// the sum saturates at the 16-bit limits. Seeded random buffers, rates (also not dividing the
// output rate, at the limits and 0 = the buffer's own), volumes at and between their limits,
// buffers shorter than one advance, loops of odd lengths, and Stop, Play, volume, frequency
// and position changes between two advances.
TEST_F(ManualSound, MixingMatchesAReferenceMixerOnSeededRandomBuffers) {
  ASSERT_EQ(DirectSoundCreate(nullptr, &mDs, nullptr), DS_OK);
  ASSERT_EQ(mDs->SetCooperativeLevel(nullptr, DSSCL_PRIORITY), DS_OK);
  struct sRef {
    IDirectSoundBuffer* b = nullptr;
    IDirectSound3DBuffer* b3 = nullptr;
    std::vector<uint8_t> bytes;
    int channels = 1, bits = 16;
    DWORD rate = 44100, frames = 0, frequency = 44100;
    LONG volume = 0;
    float pos[3] = {0, 0, 0};
    bool playing = false, looping = false;
    uint64_t cursor = 0;
    double Sample(DWORD frame, int c) const {
      const size_t at = static_cast<size_t>(frame) * channels * bits / 8 + static_cast<size_t>(c) * bits / 8;
      if (bits == 8) return (bytes[at] - 128) * 256.0;
      return static_cast<int16_t>(static_cast<uint16_t>(bytes[at] | (bytes[at + 1] << 8)));
    }
  };
  std::mt19937 rng(20261220);
  auto pick = [&](uint32_t n) { return static_cast<uint32_t>(rng() % n); };
  const DWORD outputRates[] = {8000, 11025, 22050, 44100, 48000, 96000};
  const DWORD frequencies[] = {DSBFREQUENCY_MIN, DSBFREQUENCY_MAX, 7919, 22050, 44100, 48000, 100000, 44101, 12345};
  const LONG volumes[] = {DSBVOLUME_MIN, DSBVOLUME_MAX, -1, -9999, -600, -2000, -3333};
  for (int round = 0; round < 30; ++round) {
    const int outChannels = 1 + static_cast<int>(pick(2));
    const DWORD outRate = outputRates[pick(6)];
    ASSERT_EQ(SetPrimary(mDs, outChannels, outRate), DS_OK);
    std::vector<sRef> refs(1 + pick(4));
    for (sRef& r : refs) {
      const bool threeD = pick(3) == 0;
      r.channels = threeD ? 1 : 1 + static_cast<int>(pick(2));
      r.bits = pick(2) ? 16 : 8;
      r.rate = pick(2) ? outRate : frequencies[pick(9)];
      r.frequency = r.rate;
      r.frames = pick(4) == 0 ? 1 + pick(8) : 1 + pick(3000);  // also shorter than one advance
      r.frames = std::max<DWORD>(r.frames, static_cast<DWORD>(DSBSIZE_MIN / (r.channels * r.bits / 8)));
      r.bytes.resize(static_cast<size_t>(r.frames) * r.channels * r.bits / 8);
      // Loud enough that a few buffers together saturate.
      for (uint8_t& x : r.bytes) x = static_cast<uint8_t>(pick(256));
      WAVEFORMATEXTENSIBLE f = JQMakeWaveFormat(r.channels, r.rate, r.bits);
      const DWORD flags = DSBCAPS_CTRLVOLUME | DSBCAPS_CTRLFREQUENCY | (threeD ? DSBCAPS_CTRL3D : 0);
      DSBUFFERDESC desc{sizeof(DSBUFFERDESC), flags, static_cast<DWORD>(r.bytes.size()), 0, &f.Format, {}};
      ASSERT_EQ(mDs->CreateSoundBuffer(&desc, &r.b, nullptr), DS_OK);
      void *p1 = nullptr, *p2 = nullptr;
      DWORD n1 = 0, n2 = 0;
      ASSERT_EQ(r.b->Lock(0, 0, &p1, &n1, &p2, &n2, DSBLOCK_ENTIREBUFFER), DS_OK);
      std::memcpy(p1, r.bytes.data(), n1);
      ASSERT_EQ(r.b->Unlock(p1, n1, p2, n2), DS_OK);
      if (threeD) {
        ASSERT_EQ(r.b->QueryInterface(IID_IDirectSound3DBuffer, reinterpret_cast<void**>(&r.b3)), S_OK);
      }
    }
    for (int step = 0; step < 40; ++step) {
      const std::string where = "round " + std::to_string(round) + " step " + std::to_string(step);
      // Changes between two advances.
      for (sRef& r : refs) {
        switch (pick(8)) {
          case 0:
            r.looping = pick(2) != 0;
            ASSERT_EQ(r.b->Play(0, 0, r.looping ? DSBPLAY_LOOPING : 0), DS_OK) << where;
            r.playing = true;
            break;
          case 1:
            ASSERT_EQ(r.b->Stop(), DS_OK) << where;
            r.playing = false;
            break;
          case 2:
            r.volume = pick(2) ? volumes[pick(7)] : -static_cast<LONG>(pick(10001));
            ASSERT_EQ(r.b->SetVolume(r.volume), DS_OK) << where;
            break;
          case 3:
            if (pick(4) == 0) {
              ASSERT_EQ(r.b->SetFrequency(DSBFREQUENCY_ORIGINAL), DS_OK) << where;
              r.frequency = r.rate;
            } else {
              r.frequency = pick(2) ? frequencies[pick(9)] : DSBFREQUENCY_MIN + pick(DSBFREQUENCY_MAX - DSBFREQUENCY_MIN + 1);
              ASSERT_EQ(r.b->SetFrequency(r.frequency), DS_OK) << where;
            }
            break;
          case 4:
            if (r.b3) {
              for (float& c : r.pos) c = static_cast<float>(static_cast<int>(pick(21)) - 10) / 4.0f;
              ASSERT_EQ(r.b3->SetPosition(r.pos[0], r.pos[1], r.pos[2], DS3D_IMMEDIATE), DS_OK) << where;
            }
            break;
          default: break;
        }
      }
      const size_t n = pick(5) == 0 ? 1 + pick(4) : 1 + pick(700);
      std::vector<double> acc(n * static_cast<size_t>(outChannels), 0.0);
      for (sRef& r : refs) {
        if (!r.playing) continue;
        const double g = r.volume <= DSBVOLUME_MIN ? 0.0 : std::pow(10.0, r.volume / 2000.0);
        double gains[2][2] = {{0, 0}, {0, 0}};  // [source channel][output channel]
        if (r.channels == 1 && outChannels == 1) {
          gains[0][0] = g;
        } else if (r.channels == 1 && r.b3) {
          const double len = std::sqrt(double(r.pos[0]) * r.pos[0] + double(r.pos[1]) * r.pos[1] +
                                       double(r.pos[2]) * r.pos[2]);
          const double pan = len > 1e-6 ? r.pos[0] / len : 0.0;
          gains[0][0] = g * std::cos((pan + 1) * M_PI / 4);
          gains[0][1] = g * std::sin((pan + 1) * M_PI / 4);
        } else if (r.channels == 1) {
          gains[0][0] = gains[0][1] = g;
        } else if (outChannels == 1) {
          gains[0][0] = gains[1][0] = g / 2;
        } else {
          gains[0][0] = gains[1][1] = g;
        }
        const uint64_t stepFixed = (static_cast<uint64_t>(r.frequency) << 32) / outRate;
        const uint64_t end = static_cast<uint64_t>(r.frames) << 32;
        for (size_t k = 0; k < n && r.playing; ++k) {
          const DWORD i = static_cast<DWORD>(r.cursor >> 32);
          const DWORD next = i + 1 < r.frames ? i + 1 : r.looping ? 0 : i;
          const double frac = static_cast<uint32_t>(r.cursor) / 4294967296.0;
          for (int c = 0; c < r.channels; ++c) {
            const double s = r.Sample(i, c) + (r.Sample(next, c) - r.Sample(i, c)) * frac;
            for (int o = 0; o < outChannels; ++o) acc[k * outChannels + o] += s * gains[c][o];
          }
          r.cursor += stepFixed;
          if (r.cursor >= end) {
            if (r.looping) {
              r.cursor %= end;
            } else {
              r.playing = false;
              r.cursor = 0;
            }
          }
        }
      }
      const std::vector<int16_t> out = Advance(n);
      ASSERT_EQ(out.size(), acc.size()) << where;
      for (size_t k = 0; k < acc.size(); ++k) {
        const double expect = std::clamp(acc[k], -32768.0, 32767.0);
        ASSERT_NEAR(out[k], expect, 1.0) << where << " sample " << k;
      }
      for (const sRef& r : refs) {
        ASSERT_EQ(PlayCursor(r.b), static_cast<DWORD>(r.cursor >> 32) * r.channels * r.bits / 8) << where;
        ASSERT_EQ(Status(r.b), r.playing ? DSBSTATUS_PLAYING | (r.looping ? DSBSTATUS_LOOPING : 0) : 0u) << where;
      }
    }
    for (sRef& r : refs) {
      if (r.b3) r.b3->Release();
      r.b->Release();
    }
  }
}

}  // namespace
