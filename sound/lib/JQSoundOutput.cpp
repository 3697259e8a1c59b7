// The output towards DirectSound: the device probe, the primary and the looping output
// buffer, the mixer thread with its self-adjusting write-ahead, the 10 ms block clock, the
// hardware reverb and the hardware voices.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "platform/sound/JQMMSystem.h"
#include "platform/sound/JQWaveWriter.h"
#include "platform/win/JQWinSync.h"
#include "platform/win/JQWinThread.h"
#include "sound/lib/JQSoundLibInternal.h"

namespace nJQSound {

using namespace nJQDSound;

namespace {
// Null is accepted and the pointer is cleared afterwards, so the clean-up paths below can run on a
// half-opened device and can run twice.
template <typename T>
void ReleaseRef(T*& p) {
  if (p) p->Release();
  p = nullptr;
}

// Keeps apart the two failures that have their own library codes, a device held by another user
// and a missing driver; the rest become the general device error.
int32_t CreateResult(HRESULT hr) {
  if (hr == DSERR_ALLOCATED) return kSoundErrDeviceInUse;
  if (hr == DSERR_NODRIVER) return kSoundErrNotStarted;
  return kSoundErrDevice;
}

// DirectSound on the default device with the priority level. The layer takes a null
// window, as the program has no foreground window to give.
int32_t CreateDevice(IDirectSound** out) {
  *out = nullptr;
  // The cooperative level is part of creating the device: without the priority level, the
  // SetFormat call on the primary buffer in CreateOutputBuffer would be refused.
  const HRESULT hr = DirectSoundCreate(nullptr, out, nullptr);
  if (FAILED(hr)) return CreateResult(hr);
  if (FAILED((*out)->SetCooperativeLevel(nullptr, DSSCL_PRIORITY))) {
    ReleaseRef(*out);
    return kSoundErrDevice;
  }
  return 0;
}

// The description carries no size and no format, because DirectSound rejects a primary buffer that
// is created with either. The format is set later through SetFormat.
int32_t CreatePrimary(IDirectSound* ds, DWORD flags, IDirectSoundBuffer** out) {
  DSBUFFERDESC desc{};
  desc.dwSize = sizeof(desc);
  desc.dwFlags = DSBCAPS_PRIMARYBUFFER | flags;
  return FAILED(ds->CreateSoundBuffer(&desc, out, nullptr)) ? kSoundErrDevice : 0;
}

// A 16-bit mono 3D buffer in hardware.
HRESULT CreateHardware3D(IDirectSound* ds, DWORD flags, DWORD bytes, DWORD rate, IDirectSoundBuffer** out) {
  WAVEFORMATEXTENSIBLE f = JQMakeWaveFormat(1, rate);
  DSBUFFERDESC desc{};
  desc.dwSize = sizeof(desc);
  desc.dwFlags = flags;
  desc.dwBufferBytes = bytes;
  desc.lpwfxFormat = &f.Format;
  return ds->CreateSoundBuffer(&desc, out, nullptr);
}

// Releases the previous reverb objects and makes new ones; with verify, hardware reverb is
// available only when the listener reverb set answers get and set.
bool SetUpHardwareReverb(IDirectSound* ds, bool verify) {
  OutputState& o = Lib().out;
  // The property set was obtained from the buffer, so it goes first. The 128-byte buffer holds no
  // sound; it exists to give access to the reverb property set.
  ReleaseRef(o.reverbProps);
  ReleaseRef(o.reverbBuffer);
  o.reverbAvailable = false;
  if (FAILED(CreateHardware3D(ds, DSBCAPS_GLOBALFOCUS | DSBCAPS_CTRL3D | DSBCAPS_LOCHARDWARE, 128, 11025,
                              &o.reverbBuffer)) ||
      FAILED(o.reverbBuffer->QueryInterface(IID_IKsPropertySet, reinterpret_cast<void**>(&o.reverbProps)))) {
    ReleaseRef(o.reverbProps);
    ReleaseRef(o.reverbBuffer);
    return false;
  }
  // Without verify, getting the property-set interface is enough to mark the reverb available.
  // With it, both the get and the set bit must be present, so a driver that answers only one of
  // them counts as having no reverb.
  if (verify) {
    ULONG support = 0;
    const HRESULT hr = o.reverbProps->QuerySupport(DSPROPSETID_EAX_ReverbProperties, 0, &support);
    const ULONG both = KSPROPERTY_SUPPORT_GET | KSPROPERTY_SUPPORT_SET;
    if (FAILED(hr) || (support & both) != both) {
      ReleaseRef(o.reverbProps);
      ReleaseRef(o.reverbBuffer);
      return false;
    }
  }
  o.reverbAvailable = true;
  return true;
}

void ReleaseHardwareReverb() {
  OutputState& o = Lib().out;
  ReleaseRef(o.reverbProps);
  ReleaseRef(o.reverbBuffer);
  o.reverbAvailable = false;
}

// Works on any partly opened state. The buffers are let go before the device object they were
// created from, and the output is stopped first so that nothing loops during the release.
void CloseDevice() {
  OutputState& o = Lib().out;
  ReleaseHardwareReverb();
  if (o.output) o.output->Stop();
  ReleaseRef(o.output);
  ReleaseRef(o.primary);
  ReleaseRef(o.ds);
}

// Hundredths of a decibel, the scale DirectSound uses for volume, indexed by a linear volume.
// Entry 127 is full level, entry 64, about half, is -601 or roughly 6 dB down, and entry 0 is the
// DirectSound minimum instead of a point on the curve.
const int16_t kAttenuation[128] = {
    -10000, -4200, -3700, -3300, -3000, -2800, -2615, -2458, -2353, -2260, -2175, -2098, -2027, -1962, -1901, -1843,
    -1790,  -1739, -1691, -1646, -1602, -1561, -1522, -1484, -1448, -1413, -1380, -1347, -1316, -1286, -1257, -1229,
    -1202,  -1175, -1150, -1125, -1100, -1077, -1054, -1031, -1009, -988,  -967,  -947,  -927,  -907,  -888,  -870,
    -851,   -834,  -816,  -799,  -782,  -765,  -749,  -733,  -717,  -702,  -687,  -672,  -657,  -643,  -629,  -615,
    -601,   -588,  -574,  -561,  -548,  -535,  -523,  -510,  -498,  -486,  -474,  -462,  -451,  -439,  -428,  -417,
    -406,   -395,  -384,  -374,  -363,  -353,  -343,  -333,  -323,  -313,  -303,  -293,  -284,  -274,  -265,  -255,
    -246,   -237,  -228,  -219,  -210,  -202,  -193,  -185,  -176,  -168,  -159,  -151,  -143,  -135,  -127,  -119,
    -111,   -103,  -95,   -88,   -80,   -73,   -65,   -58,   -50,   -43,   -36,   -29,   -22,   -14,   -7,    0};

void ExitHook() {
  // Stops the mixer thread while everything it uses is still there.
  if (Lib().started) StopOutput();
}
}  // namespace

// Volumes outside 0 to 127 are clamped to the ends, so the table is not read out of bounds.
int16_t VolumeAttenuation(int32_t volume) { return kAttenuation[std::clamp(volume, 0, 127)]; }

// Maps 0 to 256 onto 0 to 90 degrees as a 16-bit fraction. Step 128 gives floor(65536 * 0.7071) =
// 46340; step 256 would give 65536, which does not fit, hence the cap at 65535.
uint16_t QuarterWaveSine(int32_t i) {
  i = std::clamp(i, 0, 256);
  return static_cast<uint16_t>(std::min(65535.0, std::floor(65536.0 * std::sin(i * 3.14159265358979323846 / 512))));
}

// ---- Probe and open ---------------------------------------------------------------------------
int32_t ProbeDirectSound(uint32_t* hardware3D, uint32_t* speakers, uint8_t* modeTable, uint8_t* reverbAvailable) {
  // Uses the same shared state as the real output, so it must not run while the output is open,
  // and it closes everything again before it returns.
  OutputState& o = Lib().out;
  *hardware3D = 0;
  *speakers = 0;
  *reverbAvailable = 0;
  int32_t r = CreateDevice(&o.ds);
  if (r < 0) return r;
  DSCAPS caps{};
  caps.dwSize = sizeof(caps);
  if (FAILED(o.ds->GetCaps(&caps)) || CreatePrimary(o.ds, 0, &o.primary) < 0) {
    CloseDevice();
    return kSoundErrDevice;
  }
  *hardware3D = caps.dwMaxHw3DAllBuffers;
  // Caps the rate at 44100 Hz and replaces a reported 0 with 11025 Hz, since a rate of 0 would
  // give a buffer of no length.
  uint32_t rate = caps.dwMaxSecondarySampleRate;
  if (rate > 44100) rate = 44100;
  if (rate == 0) rate = 11025;
  // The two tables run in parallel. Six channels count as five speakers, because the low-frequency
  // channel is counted separately, as in the channel sum in OpenDirectSound.
  static const int32_t kChannels[4] = {1, 2, 4, 6};
  static const uint32_t kSpeakers[4] = {1, 2, 4, 5};
  for (int32_t m = 0; m < 4; ++m) {
    // Layouts are tried from small to large and a later success overwrites the speaker count, so
    // the largest working one is reported. A failed layout leaves its modeTable entry as the
    // caller passed it.
    if (CreateOutputBuffer(kChannels[m], rate) == 0) {
      modeTable[m] = 1;
      *speakers = kSpeakers[m];
    }
    // Released in every round, as CreateOutputBuffer can fail at SetFormat before it reaches its
    // own release of the previous buffer.
    ReleaseRef(o.output);
  }
  *reverbAvailable = SetUpHardwareReverb(o.ds, true) ? 1 : 0;
  CloseDevice();
  return 0;
}

// Needs the device and the primary buffer to exist. Returns 0 or the failing HRESULT, not a
// library error code, so callers compare with 0.
int32_t CreateOutputBuffer(int32_t channels, uint32_t rate) {
  OutputState& o = Lib().out;
  WAVEFORMATEXTENSIBLE f{};
  // Up to two channels fit the plain PCM format. Above that the extensible form is needed, since
  // only it carries the mask that assigns channels to speakers.
  f.Format.wFormatTag = channels <= 2 ? WAVE_FORMAT_PCM : WAVE_FORMAT_EXTENSIBLE;
  f.Format.nChannels = static_cast<WORD>(channels);
  f.Format.nSamplesPerSec = rate;
  f.Format.nBlockAlign = static_cast<WORD>(channels * 2);
  f.Format.nAvgBytesPerSec = f.Format.nBlockAlign * rate;
  f.Format.wBitsPerSample = 16;
  if (channels > 2) {
    // The size of the fields that the extensible form adds after the basic wave format.
    f.Format.cbSize = 22;
    f.Samples.wValidBitsPerSample = 16;
    f.dwChannelMask = channels == 4 ? KSAUDIO_SPEAKER_QUAD : KSAUDIO_SPEAKER_5POINT1;
    f.SubFormat = KSDATAFORMAT_SUBTYPE_PCM;
  }
  const HRESULT hr = o.primary->SetFormat(&f.Format);
  if (FAILED(hr)) return hr;
  o.bytesPerFrame = static_cast<uint32_t>(channels) * 2;
  // Half a second in frames, rounded down to a multiple of 16: 44100 * 500 / 16000 is 1378, times
  // 16 is 22048. UpdateOutputBuffer works in steps of 16 frames and relies on the buffer end
  // falling on one.
  o.length = rate * 500 / 16000 * 16;
  o.half = o.length / 2;
  DSBUFFERDESC desc{};
  desc.dwSize = sizeof(desc);
  desc.dwFlags = DSBCAPS_GETCURRENTPOSITION2 | DSBCAPS_GLOBALFOCUS;
  desc.dwBufferBytes = o.bytesPerFrame * o.length;
  desc.lpwfxFormat = &f.Format;
  ReleaseRef(o.output);
  const HRESULT hr2 = o.ds->CreateSoundBuffer(&desc, &o.output, nullptr);
  if (FAILED(hr2)) return hr2;
  // The block clock restarts together with the buffer. A remainder kept from another rate would
  // make the first blocks the wrong length.
  o.blockCount = o.framesEmitted = o.blockRemaining = 0;
  return 0;
}

int32_t OpenDirectSound() {
  LibState& s = Lib();
  OutputState& o = s.out;
  const int32_t channels = s.config.writable.speakers + s.config.writable.lowFrequency;
  // The channel count includes the low-frequency channel and must be the one given to
  // CreateOutputBuffer below, as mixing and buffer share the same frame layout.
  int32_t r = SetUpSoftwareMixing(s.config.writable.mixRate, s.config.writable.softwareVoices, channels, channels > 1);
  if (r < 0) return r;
  r = CreateDevice(&o.ds);
  if (r < 0) return r;
  // The primary buffer comes first because CreateOutputBuffer sets its format. It gets 3D control
  // only when hardware voices are in use.
  bool ok = CreatePrimary(o.ds, s.hardwareInUse ? DSBCAPS_CTRL3D : 0, &o.primary) == 0 &&
            CreateOutputBuffer(channels, s.config.writable.mixRate) == 0;
  if (ok && s.hardwareInUse) {
    SetUpHardwareReverb(o.ds, s.config.writable.useHardwareReverb != 0);
    // Sends the settings remembered by SetHardwareReverb, so a reverb chosen before the device was
    // opened takes effect now.
    if (o.reverbAvailable) SetHardwareReverb(o.reverbType, o.reverbDecay, o.reverbDamping);
  }
  if (ok) {
    void *p1 = nullptr, *p2 = nullptr;
    DWORD n1 = 0, n2 = 0;
    // Locking the whole buffer from offset 0 yields a single region, so clearing the first pointer
    // is enough. The silence is what plays until the first mixer pass writes something.
    ok = SUCCEEDED(o.output->Lock(0, 0, &p1, &n1, &p2, &n2, DSBLOCK_ENTIREBUFFER));
    if (ok) {
      std::memset(p1, 0, n1);
      o.output->Unlock(p1, n1, p2, n2);
      ok = SUCCEEDED(o.output->Play(0, 0, DSBPLAY_LOOPING));
    }
  }
  if (!ok) {
    CloseDevice();
    return kSoundErrDevice;
  }
  return 0;
}

// ---- Mixer --------------------------------------------------------------------------------------
namespace {
DWORD WINAPI_MixerThread(void*) {
  LibState& s = Lib();
  // Raises the timer resolution to 1 ms so the short sleeps below are accurate; it has to be
  // paired with the timeEndPeriod call at the end.
  timeBeginPeriod(1);
  uint32_t next = timeGetTime();
  while (s.running.load()) {
    MixerPass(timeGetTime());
    // Passes follow a fixed 10 ms grid, not a fixed pause: if the pass took 3 ms, the wait is 7
    // ms. After an overrun of, say, 14 ms the wait would be -4, so it sleeps 1 ms and catches up.
    // The signed difference also survives the wrap of the millisecond counter.
    const int32_t wait = static_cast<int32_t>(next - timeGetTime()) + 10;
    nJQWin::Sleep(static_cast<DWORD>(wait < 0 || wait > 200 ? 1 : wait));
    next += 10;
  }
  timeEndPeriod(1);
  s.alive.store(false);
  return 0;
}
}  // namespace

int32_t StartMixer() {
  LibState& s = Lib();
  OutputState& o = s.out;
  const int32_t total = s.voiceTotal;
  // One binding for each voice, software voices first and hardware voices after them; the hardware
  // loops further down start at softwareVoices.
  s.bindings = total > 0 ? static_cast<VoiceBinding*>(PoolAlloc(sizeof(VoiceBinding) * static_cast<uint32_t>(total)))
                         : nullptr;
  if (total > 0 && !s.bindings) return kSoundErrNoResource;
  if (s.staticHardwareClass) {
    s.staticBuffers = static_cast<void**>(PoolAlloc(256 * sizeof(void*)));
    if (!s.staticBuffers) return kSoundErrNoResource;
  }
  if (s.streamedHardwareClass) {
    for (int32_t i = 0; i < 2; ++i) {
      // Room for 4096 samples of 16 bits, the largest piece HwFill asks for, plus 32 bytes of
      // slack. Aligning to 16 moves the start by at most 23 bytes. The raw pointer is kept because
      // that is the one PoolFree needs.
      o.scratchRaw[i] = PoolAlloc(8224);
      if (!o.scratchRaw[i]) return kSoundErrNoResource;
      const uintptr_t p = (reinterpret_cast<uintptr_t>(o.scratchRaw[i]) + 8 + 15) & ~uintptr_t{15};
      o.scratch[i] = reinterpret_cast<int16_t*>(p);
    }
  }
  // Milliseconds written ahead of the hardware write cursor, before the measured margin is added.
  // A higher value tolerates later passes at the price of more delay.
  switch (s.config.writable.latencyAdjustment) {
    case 255: o.baseWriteAhead = 20; break;
    case 1: o.baseWriteAhead = 50; break;
    case 2: o.baseWriteAhead = 80; break;
    default: o.baseWriteAhead = 30; break;
  }
  // An exit handler cannot be removed again, so it is registered once even if the mixer is started
  // several times.
  if (!s.exitHookRegistered) {
    s.exitHookRegistered = true;
    std::atexit(ExitHook);
  }
  const int32_t r = OpenDirectSound();
  if (r < 0) return r;
  o.lastWritten = 0;
  o.decayCountdown = 0;
  // With zero start times, the first pass sees the whole tick count as its interval, normally far
  // above 300, and the margin update ignores it. As the decay countdown is also zero, the first
  // completed update brings the margin from 15 to 10.
  o.currentStart = o.previousStart = 0;
  o.shortPeak = 10;
  o.longPeak = 15;
  o.margin = 15;
  o.passCount = 0;
  // Both flags are set before the thread exists, since its loop ends at once when it finds running
  // false.
  s.running.store(true);
  s.alive.store(true);
  // No thread is made in this mode; the passes have to come from direct calls to MixerPass.
  if (s.manualPasses) return 0;
  s.thread = nJQWin::CreateThread(nullptr, 0, WINAPI_MixerThread, nullptr, 0, nullptr);
  if (!s.thread) {
    s.running.store(false);
    s.alive.store(false);
    CloseDevice();
    return kSoundErrDevice;
  }
  // A late pass lets the hardware play past the written data, so the thread runs ahead of ordinary
  // ones.
  nJQWin::SetThreadPriority(s.thread, nJQWin::THREAD_PRIORITY_TIME_CRITICAL);
  nJQWin::SetThreadDescriptionA(s.thread, "sound mixer");
  return 0;
}

void StopMixer() {
  LibState& s = Lib();
  OutputState& o = s.out;
  s.running.store(false);
  // Joined without the library lock held: the thread takes it for every pass.
  if (s.thread) {
    nJQWin::WaitForSingleObject(s.thread, nJQWin::INFINITE);
    nJQWin::CloseHandle(s.thread);
    s.thread = nullptr;
  }
  s.alive.store(false);
  // Hardware bindings own buffers of the device and must be released before CloseDevice. The
  // mixing memory and the bindings go last, when no pass can use them any more.
  LockMixer();
  if (s.bindings)
    for (int32_t i = 0; i < s.voiceTotal; ++i)
      if (s.bindings[i].hardware) ReleaseBinding(i);
  UnlockMixer();
  CloseDevice();
  LockMixer();
  FinishCapture();
  FreeSoftwareMixing();
  PoolFree(s.bindings);
  s.bindings = nullptr;
  PoolFree(s.staticBuffers);
  s.staticBuffers = nullptr;
  for (int32_t i = 0; i < 2; ++i) {
    PoolFree(o.scratchRaw[i]);
    o.scratchRaw[i] = nullptr;
    o.scratch[i] = nullptr;
  }
  UnlockMixer();
}

// One step of the mixer, under the lock from the output update to the last stream refill. Finished
// static voices are looked for only on every fourth pass, about every 40 ms; streams are refilled
// on each pass, as they would otherwise run dry.
void MixerPass(uint32_t now) {
  LibState& s = Lib();
  OutputState& o = s.out;
  o.previousStart = o.currentStart;
  o.currentStart = now;
  LockMixer();
  UpdateOutputBuffer();
  if (s.staticHardwareClass && (o.passCount & 3) == 0) PollHardwareVoices();
  if (s.streamedHardwareClass) RefillHardwareStreams();
  ++o.passCount;
  UnlockMixer();
}

void UpdateOutputBuffer() {
  LibState& s = Lib();
  OutputState& o = s.out;
  if (!o.output) return;
  DWORD status = 0;
  if (FAILED(o.output->GetStatus(&status))) return;
  // A lost or stopped buffer is only revived here. Nothing is written and lastWritten stays, so
  // the next pass carries on from the same place.
  if (status & DSBSTATUS_BUFFERLOST) {
    o.output->Restore();
    return;
  }
  if (!(status & DSBSTATUS_PLAYING)) {
    o.output->Play(0, 0, DSBPLAY_LOOPING);
    return;
  }
  DWORD play = 0, write = 0;
  if (FAILED(o.output->GetCurrentPosition(&play, &write))) return;
  const uint32_t rate = s.config.writable.mixRate;
  const uint32_t cursor = write / o.bytesPerFrame;
  // Where the written data should end. At 44100 Hz with 30 ms plus a margin of 15, that is 1984
  // frames ahead; from cursor 1000 it gives 2984, rounded down to 2976.
  uint32_t target = cursor + static_cast<uint32_t>((o.baseWriteAhead + o.margin) * 0.001 * rate);
  target &= ~15u;
  // One subtraction is enough: the write-ahead is at most 80 + 200 ms, less than the half second
  // the buffer holds.
  if (target >= o.length) target -= o.length;
  // Tells a target that is ahead from one that is behind, around the ring. With length 22048,
  // going from 21600 to 320 gives -21280, a wrap, and 448 + 320 frames are written. Going from 96
  // to 21984 gives more than half, so the target is really behind and there is nothing to do.
  const int32_t diff = static_cast<int32_t>(target) - static_cast<int32_t>(o.lastWritten);
  const int32_t half = static_cast<int32_t>(o.half);
  if ((diff < 0 && diff > -half) || diff > half) return;
  // Callers split at the buffer end, so the locked range does not wrap and the second region stays
  // unused.
  auto piece = [&](uint32_t from, uint32_t to) {
    if (to <= from) return;
    void *p1 = nullptr, *p2 = nullptr;
    DWORD n1 = 0, n2 = 0;
    if (FAILED(o.output->Lock(from * o.bytesPerFrame, (to - from) * o.bytesPerFrame, &p1, &n1, &p2, &n2, 0))) return;
    FillOutput(static_cast<int16_t*>(p1), n1 / o.bytesPerFrame);
    o.output->Unlock(p1, n1, p2, n2);
  };
  if (diff >= 0) {
    piece(o.lastWritten, target);
  } else {
    piece(o.lastWritten, o.length);
    piece(0, target);
  }
  // Margin: follows the worst pass interval at once, decays every 3000 passes.
  const uint32_t interval = o.currentStart - o.previousStart;
  // An interval above 300 ms does not raise the margin. A 40 ms one raises it to 40 at once, and
  // it stays there until a whole later window of 3000 passes has had a lower peak, for instance
  // 12, which then becomes the margin.
  if (interval < 301) {
    o.shortPeak = std::max(o.shortPeak, interval);
    if (interval > o.longPeak) {
      o.longPeak = interval;
      o.margin = interval;
    }
  }
  if (--o.decayCountdown <= 0) {
    o.longPeak = std::min(o.longPeak, o.shortPeak);
    o.shortPeak = 10;
    o.decayCountdown = 3000;
    o.margin = std::max<uint32_t>(o.longPeak, 10);
  }
  o.margin = std::min<uint32_t>(o.margin, 200);
  o.lastWritten = target;
}

void FillOutput(int16_t* out, uint32_t frames) {
  LibState& s = Lib();
  OutputState& o = s.out;
  const uint32_t rate = s.config.writable.mixRate;
  const uint32_t channels = o.bytesPerFrame / 2;
  while (frames > 0) {
    // A block can be spread over several calls; blockRemaining carries the rest over, so the
    // voices are ticked once for each 10 ms and before its frames are mixed.
    if (o.blockRemaining == 0) {
      ++o.blockCount;
      TickVoices();
      // Counting from the total keeps the average exact although blocks are multiples of 16. At
      // 44100 Hz, 441 frames are due and 432 are emitted; then 882 - 432 = 450 gives 448, so the
      // remainder is carried forward.
      const uint64_t due = static_cast<uint64_t>(rate) * o.blockCount / 100;
      const uint32_t block = static_cast<uint32_t>(due - o.framesEmitted) & ~15u;
      o.blockRemaining = block;
      o.framesEmitted += block;
      // Restarting the count every 300 seconds keeps the numbers small and drops at most 15 frames
      // of remainder.
      if (o.blockCount >= 30000) o.blockCount = o.framesEmitted = 0;
      if (block == 0) continue;
    }
    const uint32_t m = std::min(o.blockRemaining, frames);
    o.blockRemaining -= m;
    MixToOutput(out, m);
    DeliverStreamEvents();
    out += static_cast<size_t>(m) * channels;
    frames -= m;
  }
}

int32_t GetOutputDelay() {
  LibState& s = Lib();
  if (!s.started) return 0;
  LockMixer();
  OutputState& o = s.out;
  int32_t delay = 0;
  DWORD play = 0, write = 0;
  if (o.output && SUCCEEDED(o.output->GetCurrentPosition(&play, &write))) {
    // Distance from the play cursor to the end of the written data, around the ring: 320 - 21600 +
    // 22048 = 768 frames, or 17 ms at 44100 Hz. It is 0 when stopped or when the position cannot
    // be read.
    int32_t d = static_cast<int32_t>(o.lastWritten) - static_cast<int32_t>(play / o.bytesPerFrame);
    if (d < 0) d += static_cast<int32_t>(o.length);
    delay = static_cast<int32_t>(static_cast<int64_t>(d) * 1000 / s.config.writable.mixRate);
  }
  UnlockMixer();
  return delay;
}

// ---- Hardware reverb ----------------------------------------------------------------------------
uint32_t HardwareReverbEnvironment(int32_t type) {
  // Several types share an environment, and unlisted ones fall back to 9. Results stay within 0 to
  // 25.
  if (type >= 100 && type <= 120) return 10;
  switch (type) {
    case 0: case 1: case 2: return 1;
    case 3: return 11;
    case 5: return 4;
    case 10: return 2;
    case 13: return 19;
    case 15: return 15;
    case 17: return 17;
    case 20: return 16;
    case 23: return 20;
    case 25: return 12;
    case 27: return 14;
    case 30: return 0;
    case 32: return 5;
    case 33: return 3;
    case 34: return 18;
    case 35: return 21;
    case 36: return 8;
    case 37: return 13;
    case 38: return 6;
    case 40: return 7;
    case 50: return 9;
    case 55: return 10;
    case 60: return 22;
    case 70: return 24;
    case 73: return 23;
    case 76: return 25;
    default: return 9;
  }
}

int32_t SetHardwareReverb(int32_t type, int32_t decay, int32_t damping) {
  OutputState& o = Lib().out;
  // Stored before the availability check, so the settings survive a call made with no reverb open
  // and OpenDirectSound can apply them.
  o.reverbType = type;
  o.reverbDecay = decay;
  o.reverbDamping = damping;
  if (!o.reverbAvailable || !o.reverbProps) return -1;
  // The size sent is that of the argument's type, so callers must pass exactly a 32-bit integer or
  // a float; a double would send 8 bytes.
  auto set = [&](ULONG id, auto value) {
    return SUCCEEDED(o.reverbProps->Set(DSPROPSETID_EAX_ReverbProperties, id, nullptr, 0, &value, sizeof(value)));
  };
  uint32_t env = HardwareReverbEnvironment(type);
  // Type 2 maps to the same environment as 0 and 1 but counts as on.
  const bool off = type == 0 || type == 1;
  if (!set(1, env)) return -1;
  if (!set(2, off ? 0.0f : 1.0f)) return -1;
  if (off) return 0;
  // Both values are fractions of 16777216, and -1 leaves the property untouched. A decay of 335544
  // is sent as about 2.0, a damping of 8388608 as 0.5.
  if (decay != -1 && !set(3, static_cast<float>(decay * 100.0 / 16777216.0))) return -1;
  if (damping != -1 && !set(4, static_cast<float>(damping / 16777216.0))) return -1;
  return 0;
}

// ---- Hardware voices ----------------------------------------------------------------------------
namespace {
// Also used for a binding that was only partly built. Clearing ops makes a later ReleaseBinding
// skip the release.
void HwRelease(VoiceBinding& b) {
  if (b.buffer) b.buffer->Stop();
  ReleaseRef(b.props);
  ReleaseRef(b.buffer3D);
  ReleaseRef(b.buffer);
  b.hardware = false;
  b.ops = nullptr;
}

// Pitch 4096 plays at the source rate, so 8192 with a 22050 Hz source gives 44100 Hz, limited to
// what the device allows. The latency is fixed in time, so its frame count must follow each change
// of rate.
void HwSetFrequency(VoiceBinding& b, uint32_t pitch) {
  const OutputState& o = Lib().out;
  const long f = std::lround(pitch * b.frequencyFactor);
  b.frequency = static_cast<uint32_t>(
      std::clamp<long>(f, static_cast<long>(o.minFrequency), static_cast<long>(o.maxFrequency)));
  if (b.buffer) b.buffer->SetFrequency(b.frequency);
  b.latencyFrames = b.frequency * b.latencyMs / 1000;
}

// Relies on the frequency being set already; with a frequency of 0 the latency becomes 0 frames.
// At 22050 Hz, 100 ms is 2205, rounded down to 2192.
void HwSetLatency(VoiceBinding& b, uint32_t ms) {
  b.latencyMs = ms;
  b.latencyFrames = (b.frequency * ms / 1000) & ~15u;
}

// Scales 0 to 32767 onto 0 to 1. A voice opened without the hardware reverb has no property set
// and ignores the call.
void HwSetSend(VoiceBinding& b, uint32_t send) {
  if (!b.props) return;
  float mix = static_cast<float>(send) / 32767.0f;
  b.props->Set(DSPROPSETID_EAXBUFFER_ReverbProperties, 1, nullptr, 0, &mix, sizeof(mix));
}

// Must match the 0x8000 bytes of 16-bit mono that StartHardwareVoice allocates.
constexpr uint32_t kRingFrames = 16384;

int32_t HwFreeSpace(VoiceBinding& b) {
  DWORD play = 0, write = 0;
  if (!b.buffer || FAILED(b.buffer->GetCurrentPosition(&play, &write))) return 0;
  // How far the written position is ahead of the cursor, around the ring. Within half the
  // ring it is ahead: the space is what is left of the latency, none when a lower rate has
  // shortened the latency below what is written already (filling the wrapped difference
  // would write over the samples still to play). Further on, it has fallen behind: the
  // latency and the gap.
  const int32_t ring = static_cast<int32_t>(kRingFrames);
  const int32_t cursor = static_cast<int32_t>((write / 2) & ~15u);
  int32_t ahead = (static_cast<int32_t>(b.written) - cursor) % ring;
  if (ahead < 0) ahead += ring;
  const int32_t latency = static_cast<int32_t>(b.latencyFrames);
  // With a latency of 2192 and 1600 frames written ahead, 592 are free. If the cursor has
  // overtaken the written position by 160, ahead is 16224 and the result is 2192 + 160 = 2352.
  // This reading needs the latency to stay below half the ring.
  if (ahead < ring / 2) return std::max(0, latency - ahead);
  return (latency + ring - ahead) % ring;
}

int32_t HwStart(VoiceBinding& b) {
  if (!b.buffer) return kSoundErrDevice;
  // A stream starts with one latency of silence and its write position right behind it, so the
  // first refill has that long before its samples are due. Other buffers are played once, without
  // looping.
  if (b.streaming) {
    void *p1 = nullptr, *p2 = nullptr;
    DWORD n1 = 0, n2 = 0;
    if (b.latencyFrames > 0 && SUCCEEDED(b.buffer->Lock(0, b.latencyFrames * 2, &p1, &n1, &p2, &n2, 0))) {
      std::memset(p1, 0, n1);
      b.buffer->Unlock(p1, n1, p2, n2);
    }
    b.written = b.latencyFrames % kRingFrames;
    if (FAILED(b.buffer->Play(0, 0, DSBPLAY_LOOPING))) return kSoundErrDevice;
  } else if (FAILED(b.buffer->Play(0, 0, DSBPLAY_LOCHARDWARE))) {
    return kSoundErrDevice;
  }
  return 0;
}

// A looping stream buffer does not stop by itself, so its end comes from the flag HwFill sets. For
// other voices, a missing buffer or a failing status counts as finished, so the channel does not
// hang.
int32_t HwFinished(VoiceBinding& b) {
  if (b.streaming) return b.ended ? 1 : 0;
  DWORD status = 0;
  if (!b.buffer || FAILED(b.buffer->GetStatus(&status))) return 1;
  return (status & DSBSTATUS_PLAYING) ? 0 : 1;
}

int32_t HwFill(VoiceBinding& b, uint32_t frames) {
  // Negative means the stream has not ended. After the end it counts the frames that follow until
  // the last real samples have played: with a latency of 2192 and steps of 256, the ninth call
  // returns -1.
  if (b.endCountdown >= 0) {
    b.endCountdown -= static_cast<int32_t>(frames);
    if (b.endCountdown <= 0) {
      b.ended = true;
      return -1;
    }
  }
  if (frames == 0 || !b.buffer) return 0;
  void *p1 = nullptr, *p2 = nullptr;
  DWORD n1 = 0, n2 = 0;
  // The lock may wrap: from position 16300, 256 frames come back as 84 and 172, which is why both
  // regions are filled.
  if (FAILED(b.buffer->Lock(b.written * 2, frames * 2, &p1, &n1, &p2, &n2, 0))) return 0;
  int16_t* scratch = Lib().out.scratch[0];
  auto piece = [&](void* dst, DWORD bytes) {
    if (!dst || bytes == 0) return;
    const uint32_t n = bytes / 2;
    for (uint32_t done = 0; done < n;) {
      const uint32_t m = std::min<uint32_t>(n - done, 4096);
      int32_t r = b.chain ? b.chain(b.chainContext, scratch, m) : 0;
      // A chain result below 2 means the scratch content is not used and silence is written
      // instead. A negative one also starts the end countdown, once; the chain can still be called
      // while it runs.
      if (r < 2) std::memset(scratch, 0, m * 2);
      if (r < 0 && b.endCountdown < 0) b.endCountdown = static_cast<int32_t>(b.latencyFrames);
      std::memcpy(static_cast<int16_t*>(dst) + done, scratch, m * 2);
      done += m;
    }
  };
  piece(p1, n1);
  piece(p2, n2);
  b.buffer->Unlock(p1, n1, p2, n2);
  b.written = (b.written + frames) % kRingFrames;
  return 0;
}

// The order must match the fields of VoiceBindingOps. Several of these functions have the same
// signature, so a swap would still compile.
const VoiceBindingOps kHardwareOps = {HwRelease, HwSetFrequency, HwSetSend, HwSetLatency,
                                      HwFreeSpace, HwStart, HwFinished, HwFill};
}  // namespace

int32_t StartHardwareVoice(int32_t index, uint16_t classFlags, VoiceChainFn chain, void* context) {
  LibState& s = Lib();
  OutputState& o = s.out;
  VoiceBinding& b = s.bindings[index];
  if (!o.ds) return kSoundErrDevice;
  // Asked until it succeeds once, then kept for later voices; HwSetFrequency clamps to these
  // limits.
  if (!o.frequenciesRead) {
    DSCAPS caps{};
    caps.dwSize = sizeof(caps);
    if (SUCCEEDED(o.ds->GetCaps(&caps))) {
      o.minFrequency = caps.dwMinSecondarySampleRate;
      o.maxFrequency = caps.dwMaxSecondarySampleRate;
      o.frequenciesRead = true;
    }
  }
  // Wipes the pointers without releasing them, so an earlier binding at this index must have gone
  // through ReleaseBinding first.
  std::memset(&b, 0, sizeof(b));
  b.hardware = true;
  b.endCountdown = -1;
  b.frequencyFactor = s.voices[index].sourceRate / 4096.0f;
  b.latencyMs = 100;
  if (classFlags & kClassStatic) {
    // Whole-sound buffers are found by key; this system registers none.
    b.hardware = false;
    return kSoundErrNoBufferKey;
  }
  b.streaming = true;
  b.looping = true;
  b.chain = chain;
  b.chainContext = context;
  // The rate here is only the one the buffer is created with; frequency control lets
  // HwSetFrequency change it. If an interface is missing, what was obtained so far is released.
  if (FAILED(CreateHardware3D(o.ds,
                              DSBCAPS_GLOBALFOCUS | DSBCAPS_CTRLVOLUME | DSBCAPS_CTRLFREQUENCY | DSBCAPS_CTRL3D |
                                  DSBCAPS_LOCHARDWARE,
                              0x8000, 22050, &b.buffer)) ||
      FAILED(b.buffer->QueryInterface(IID_IDirectSound3DBuffer, reinterpret_cast<void**>(&b.buffer3D))) ||
      (s.config.writable.useHardwareReverb &&
       FAILED(b.buffer->QueryInterface(IID_IKsPropertySet, reinterpret_cast<void**>(&b.props))))) {
    HwRelease(b);
    return kSoundErrNoResource;
  }
  // Set last, so the loops below, which test ops, pass over a voice that failed to open. Playback
  // has not begun yet; that is left to HwStart.
  b.ops = &kHardwareOps;
  return 0;
}

void ReleaseBinding(int32_t index) {
  LibState& s = Lib();
  if (!s.bindings) return;
  VoiceBinding& b = s.bindings[index];
  // The buffer goes before the chain, because filling the buffer calls the chain.
  if (b.ops && b.ops->release) b.ops->release(b);
  b.ops = nullptr;
  // A hardware voice's stream chain goes with its buffer.
  FreeVoiceChain(index);
}

void PollHardwareVoices() {
  LibState& s = Lib();
  for (int32_t i = s.config.writable.softwareVoices; i < s.voiceTotal; ++i) {
    VoiceBinding& b = s.bindings[i];
    if (s.voices[i].state == 1 && b.ops && b.ops->finished && b.ops->finished(b)) StopChannel(s.voices[i].handle);
  }
}

void RefillHardwareStreams() {
  LibState& s = Lib();
  for (int32_t i = s.config.writable.softwareVoices; i < s.voiceTotal; ++i) {
    VoiceBinding& b = s.bindings[i];
    if (s.voices[i].state != 1 || !b.ops || !b.streaming) continue;
    // Refills in steps of at most 256 frames so that stream events are delivered in between. With
    // 600 frames free and a cursor that stands still, the steps are 256, 256 and 88, and the last
    // one ends the loop.
    for (;;) {
      const int32_t a = b.ops->freeSpace(b);
      const int32_t filled = b.ops->fill(b, static_cast<uint32_t>(std::min(a, 256)));
      DeliverStreamEvents();
      if (filled < 0) {
        StopChannel(s.voices[i].handle);
        break;
      }
      if (a <= 256) break;
    }
  }
}

}  // namespace nJQSound
