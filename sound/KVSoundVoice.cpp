#include "sound/KVSoundVoice.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <mutex>
#include <new>
#include <string>

#include "framework/core/JQAllocator.h"
#include "framework/core/JQCOM.h"
#include "framework/core/JQSystemService.h"
#include "sound/KVSoundSystem.h"

namespace lib = nJQSound;

namespace {

// Sources longer than this are streamed.
constexpr uint32 kWholeSoundLimit = 70000;
// The most buffers a voice keeps queued on its library stream.
constexpr sint32 kMaxQueued = 8;
// A looping whole sound keeps two passes queued and is topped up every 20 ms tick; a pass
// shorter than this (in source time, so that even at the resampler's fastest it outlasts a
// tick) is played from a buffer that holds it repeated, so the queue never runs dry between
// ticks.
constexpr uint32 kShortestLoopPassMs = 200;
// Keys the library uses for its own processing nodes.
constexpr sint32 kReservedKeys[] = {40, 80, 120, 160, 200, 240};

// ---- The buffer pools ----------------------------------------------------------------------

struct sBufferPools {
  std::mutex lock;
  cJQBlockPool large{32768, 16};
  cJQBlockPool small{8192, 15};
};

// Lives for the whole process: buffers may go late in shutdown.
sBufferPools& Pools() {
  static sBufferPools* pools = new sBufferPools();
  return *pools;
}

// ---- Shared services -------------------------------------------------------------------------

struct sShared {
  std::mutex lock;
  sint32 voices = 0;
  cIKVAudioService* audio = nullptr;    // counted
  cIKVSoundSystem* system = nullptr;    // counted
};

sShared& Shared() {
  static sShared* shared = new sShared();
  return *shared;
}

// See cKVSoundVoice::SetOutputClosing.
std::atomic<bool> gOutputClosing{false};

// Mixer lock for the length of a scope.
struct sMixerLock {
  sMixerLock() { lib::LockMixer(); }
  ~sMixerLock() { lib::UnlockMixer(); }
  sMixerLock(const sMixerLock&) = delete;
  sMixerLock& operator=(const sMixerLock&) = delete;
};

sint32 Clamp1024(sint32 v) { return std::clamp<sint32>(v, 0, 1024); }
// The channel direction of a pan: 0 is 0xC000 (left), 512 straight ahead, 1024 0x4000 (right).
int16_t PanAngle(sint32 pan) { return static_cast<int16_t>(Clamp1024(pan) * 32768 / 1024 - 0x4000); }

sint64 NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// The whole-sound buffer repeated `times` times: frame after frame for interleaved data,
// each channel's half after its own for split (planar) data.
tKVSoundBufferPtr RepeatBuffer(const cKVSoundBuffer& from, uint32 times, bool planar);

}  // namespace

// ---- cKVSoundBuffer ----------------------------------------------------------------------------

cKVSoundBuffer::~cKVSoundBuffer() { Free(); }

void cKVSoundBuffer::Free() {
  if (!mpData) return;
  if (mnClass == 16 || mnClass == 15) {
    sBufferPools& pools = Pools();
    std::lock_guard<std::mutex> hold(pools.lock);
    (mnClass == 16 ? pools.large : pools.small).Free(mpData);
  } else {
    delete[] mpData;
  }
  mpData = nullptr;
  mnCapacity = 0;
  mnClass = 0;
}

bool cKVSoundBuffer::Resize(uint32 size) {
  if (mpData && size <= mnCapacity) {
    mnSize = size;
    return true;
  }
  Free();
  if (size == 32768 || size == 8192) {
    sBufferPools& pools = Pools();
    std::lock_guard<std::mutex> hold(pools.lock);
    mpData = static_cast<uint8*>(size == 32768 ? pools.large.Allocate() : pools.small.Allocate());
    mnClass = size == 32768 ? 16 : 15;
  } else {
    mpData = new (std::nothrow) uint8[size ? size : 1];
    mnClass = 0;
  }
  if (!mpData) {
    mnClass = 0;
    mnSize = 0;
    return false;
  }
  mnCapacity = size;
  mnSize = size;
  return true;
}

namespace {
tKVSoundBufferPtr RepeatBuffer(const cKVSoundBuffer& from, uint32 times, bool planar) {
  const uint32 size = from.Size();
  auto made = std::make_shared<cKVSoundBuffer>();
  if (!made->Resize(size * times)) return nullptr;
  const uint32 parts = planar ? 2 : 1;
  const uint32 part = size / parts;
  for (uint32 p = 0; p < parts; ++p)
    for (uint32 t = 0; t < times; ++t)
      std::memcpy(made->Data() + p * part * times + t * part, from.Data() + p * part, part);
  made->mbConverted = from.mbConverted;
  return made;
}
}  // namespace

// ---- Effects -----------------------------------------------------------------------------------

// An attached effect. It is also the user data of the library's effect
// record, so the key and voice travel with the record (voices attaching
// effects on several threads share nothing).
struct sKVVoiceEffect {
  cIKVSoundEffect* effect = nullptr;  // counted
  sint32 key = 0;
  cKVSoundVoice* voice = nullptr;
};

namespace {

// The voice's part of an effect node: the effect (counted by the node), its
// key and the voice's user value.
struct sEffectState {
  cIKVSoundEffect* effect;
  sint32 key;
  sint32 userValue;
};
struct sEffectNode {
  lib::ProcessingNode header;
  sEffectState state;
};

void EffectConstruct(lib::ProcessingNode* node, void* user, int32_t) {
  auto* entry = static_cast<sKVVoiceEffect*>(user);
  auto* n = reinterpret_cast<sEffectNode*>(node);
  n->state.effect = entry->effect;
  n->state.effect->AddRef();
  n->state.key = entry->key;
  n->state.userValue = entry->voice ? entry->voice->GetUserValue() : 0;
  n->state.effect->Begin(&n->state);
}

int32_t EffectProcess(lib::ProcessingNode* node, uint32_t frames, float* a, float* b, uint8_t) {
  const int32_t n = lib::PullInput(node, frames, a, b);
  if (n <= 0) return n;
  auto* en = reinterpret_cast<sEffectNode*>(node);
  if (en->state.effect) en->state.effect->Process(&en->state, a, b, static_cast<uint32>(n));
  return n;
}

void EffectRelease(lib::ProcessingNode* node) {
  auto* en = reinterpret_cast<sEffectNode*>(node);
  if (!en->state.effect) return;
  en->state.effect->End(&en->state);
  en->state.effect->Release();
  en->state.effect = nullptr;
}

bool IsReservedKey(sint32 key) {
  return std::find(std::begin(kReservedKeys), std::end(kReservedKeys), key) != std::end(kReservedKeys);
}

}  // namespace

// ---- cKVSoundVoice: object -------------------------------------------------------------------

cKVSoundVoice::cKVSoundVoice() = default;

cKVSoundVoice::~cKVSoundVoice() {
  if (Flag(kInitialised)) Shutdown();
  DropEffects();
  if (mpStream) mpStream->Release();
  if (mpListener) mpListener->Release();
}

bool cKVSoundVoice::QueryInterface(uint32 iid, void** out) {
  if (!out) return false;
  switch (iid) {
    case kIIDJQUnknown:  // also the voice's interface number 1
    case kIIDSoundVoice: *out = static_cast<cIKVSoundVoice*>(this); break;
    case kIIDSoundUpdatable: *out = static_cast<cIKVSoundUpdatable*>(this); break;
    case kIIDSoundVoiceSource: *out = static_cast<cIKVSoundVoiceSource*>(this); break;
    case kIIDSoundVoiceEffects: *out = static_cast<cIKVSoundVoiceEffects*>(this); break;
    case kIIDSoundPlayPosition: *out = static_cast<cIKVSoundPlayPosition*>(this); break;
    case kIIDSoundStreaming: *out = static_cast<cIKVSoundStreaming*>(this); break;
    case kIIDSoundVoiceNotify: *out = static_cast<cIKVSoundVoiceNotify*>(this); break;
    default: *out = nullptr; return false;
  }
  AddRef();
  return true;
}

uint32 cKVSoundVoice::AddRef() { return mnRefs.fetch_add(1) + 1; }

uint32 cKVSoundVoice::Release() {
  const uint32 left = mnRefs.fetch_sub(1) - 1;
  if (left == 0) delete this;
  return left;
}

void cKVSoundVoice::SetOutputClosing(bool closing) { gOutputClosing = closing; }

sint32 cKVSoundVoice::LiveVoiceCount() {
  std::lock_guard<std::mutex> hold(Shared().lock);
  return Shared().voices;
}

cIKVAudioService* cKVSoundVoice::SharedAudio() {
  std::lock_guard<std::mutex> hold(Shared().lock);
  return Shared().audio;
}

cIKVSoundSystem* cKVSoundVoice::SharedSoundSystem() {
  sShared& shared = Shared();
  std::lock_guard<std::mutex> hold(shared.lock);
  if (!shared.system && shared.audio) {
    cJQServicePtr<cIKVSoundSystem> system(kSoundSystemService, kIIDSoundSystem);
    if (system) {
      shared.system = system.get();
      shared.system->AddRef();
    }
  }
  return shared.system;
}

cJQCriticalSection* cKVSoundVoice::ServiceLock() {
  cIKVAudioService* audio = SharedAudio();
  return audio ? audio->GetServiceLock() : nullptr;
}

sint64 cKVSoundVoice::NowMicros() {
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

sint32 cKVSoundVoice::ReadyCount() {
  cJQLockHolder hold(mBufferLock);
  return mnReady;
}

sint32 cKVSoundVoice::QueuedCount() {
  cJQLockHolder hold(mBufferLock);
  return mnQueued;
}

// ---- Init and Shutdown ---------------------------------------------------------------------

bool cKVSoundVoice::Init() {
  if (Flag(kInitialised)) return true;
  {
    sShared& shared = Shared();
    std::lock_guard<std::mutex> hold(shared.lock);
    if (shared.voices == 0 || !shared.audio) {
      if (!shared.audio) {
        cJQServicePtr<cIKVAudioService> audio(kServiceIdAudio, kIIDAudioService);
        if (!audio) return false;
        shared.audio = audio.get();
        shared.audio->AddRef();
      }
    }
    ++shared.voices;
  }
  SharedSoundSystem();
  lib::InitPlayParams(&mPlayParams);
  lib::InitSoundParams(&mSoundParams);
  // The library's queue holds one entry less than its record: a record of 9
  // entries takes the 8 buffers a voice queues.
  const int32_t size = lib::GetStreamRecordSize(kMaxQueued + 1);
  mRecord.assign(static_cast<size_t>(size) / sizeof(uint64) + 1, 0);
  SetFlag(kInitialised, true);
  return true;
}

bool cKVSoundVoice::Shutdown() {
  if (!Flag(kInitialised)) return true;
  {
    cJQLockHolder service(ServiceLock());
    cJQLockHolder voice(mVoiceLock);
    if (Flag(kPlaying)) StopNow();
    if (Flag(kPrepared)) Close();
    if (mpStream) {
      mpStream->Close();
      mpStream->Release();
      mpStream = nullptr;
    }
    SetFlag(kInitialised, false);
  }
  sShared& shared = Shared();
  cIKVAudioService* audio = nullptr;
  cIKVSoundSystem* system = nullptr;
  {
    std::lock_guard<std::mutex> hold(shared.lock);
    if (--shared.voices <= 0) {
      shared.voices = 0;
      audio = std::exchange(shared.audio, nullptr);
      system = std::exchange(shared.system, nullptr);
    }
  }
  if (system) system->Release();
  if (audio) audio->Release();
  return true;
}

// ---- Source, Prepare and reading -------------------------------------------------------------

bool cKVSoundVoice::SetSource(cIKVSoundStream* stream, sint32 mode) {
  cJQLockHolder service(ServiceLock());
  cJQLockHolder voice(mVoiceLock);
  if (stream == mpStream) return true;
  if (Flag(kPlaying)) Stop();
  if (Flag(kPrepared)) Close();
  mnSourceMode = mode;
  SetFlag(kLoop, false);
  if (stream) stream->AddRef();
  if (mpStream) mpStream->Release();
  mpStream = stream;
  return true;
}

bool cKVSoundVoice::Prepare() {
  cJQLockHolder voice(mVoiceLock);
  if (Flag(kPrepared)) return true;
  if (!Flag(kInitialised) || !mpStream || !mpStream->Open()) return false;
  const sKVSoundFormat* f = mpStream->GetFormat();
  // Only what the library can play: one or two channels of 8 or 16 bits at a
  // rate it can carry.
  if (!f || f->mnChannels < 1 || f->mnChannels > 2 || (f->mnBitsPerSample != 8 && f->mnBitsPerSample != 16) ||
      f->mnSamplesPerSec == 0 || f->mnSamplesPerSec > 65535) {
    mpStream->Close();
    return false;
  }
  if (mnSourceMode != 1 && mpStream->GetLength() > kWholeSoundLimit) mnSourceMode = 1;
  SetFlag(kEndOfData, false);
  mStreamFormat = *f;
  mFormat.rate = static_cast<uint16_t>(f->mnSamplesPerSec);
  mFormat.channels = static_cast<uint8_t>(f->mnChannels);
  mFormat.formatCode = f->mnBitsPerSample == 8 ? lib::kFormatPcm8 : lib::kFormatPcm16;
  mnBytesPerFrame = f->mnChannels * f->mnBitsPerSample / 8;
  SetRate(mFormat.rate);
  if (ReadChunk()) {
    SetFlag(kPrepared, true);
    return true;
  }
  try {
    mpStream->Close();
  } catch (...) {
    mpStream->Release();
    mpStream = nullptr;
  }
  return false;
}

bool cKVSoundVoice::ReadChunk() {
  if (!mpStream) return false;
  uint32 size = mnSourceMode == 1 ? static_cast<uint32>(mnChunkSize) : mpStream->GetLength();
  // A streamed read asks for whole frames: the part of a frame that a read would end inside
  // is dropped below, and the next read would start in the middle of a frame.
  if (mnSourceMode == 1 && mnBytesPerFrame > 0) {
    const uint32 frame = static_cast<uint32>(mnBytesPerFrame);
    size = std::max(size - size % frame, frame);
  }
  auto buffer = std::make_shared<cKVSoundBuffer>();
  if (size == 0 || !buffer->Resize(size)) {
    if (!Flag(kLoop)) SetFlag(kEndOfData, true);
    return false;
  }
  uint32 got = mpStream->Read(buffer->Data(), size);
  // A read ending inside a frame keeps whole frames only.
  if (mnBytesPerFrame > 0) got -= got % static_cast<uint32>(mnBytesPerFrame);
  if (got == 0) {
    if (!Flag(kLoop)) {
      SetFlag(kEndOfData, true);
      return false;
    }
    if (mnSourceMode == 1) {
      // A stream that cannot go back to its start has no next pass: the voice ends with
      // what it read (else it would wait for data forever, holding its channel).
      if (!mpStream->Rewind()) {
        SetFlag(kEndOfData, true);
        return false;
      }
      SetFlag(kEndOfData, false);
    }
    return true;
  }
  buffer->Resize(got);
  if (mnSourceMode == 2 && !Flag(kLoop)) SetFlag(kEndOfData, true);
  cJQLockHolder hold(mBufferLock);
  mReady.push_back(std::move(buffer));
  ++mnReady;
  return true;
}

bool cKVSoundVoice::Close() {
  cJQLockHolder voice(mVoiceLock);
  if (!Flag(kInitialised) || !Flag(kPrepared)) return false;
  if (Flag(kPlaying)) Stop();
  if (mpStream) mpStream->Close();
  {
    cJQLockHolder hold(mBufferLock);
    mReady.clear();
    mQueued.clear();
    mSinglePass = nullptr;
    mnReady = mnQueued = 0;
  }
  SetFlag(kPrepared, false);
  return true;
}

// ---- The library stream ------------------------------------------------------------------------

bool cKVSoundVoice::OpenLibraryStream() {
  mnFramesConsumed = 0;
  // The channel starts at the voice's own levels and direction (ApplyAll sets them again):
  // started at the library's defaults, its first frames would glide from full volume, centre,
  // to them, a burst even at volume 0.
  Compute3D();
  if (!Flag(kStopWhenFaded)) mPlayParams.volume = static_cast<uint8_t>(Clamp1024(EffectiveVolume(mnVolume)) * 127 / 1024);
  mPlayParams.azimuth = PanAngle(mnPan);
  mPlayParams.dryLevel = static_cast<uint8_t>(std::clamp(static_cast<sint32>(mfDryLevel * 127), 0, 127));
  mPlayParams.sendLevel = static_cast<uint8_t>(std::clamp(static_cast<sint32>(mfSendLevel * 127), 0, 127));
  sMixerLock mixer;
  if (mnStreamIndex < 0) {
    const int32_t size = lib::GetStreamRecordSize(kMaxQueued + 1);
    mnStreamIndex = lib::OpenStream(&OnBufferDone, &OnConsumed, this, mRecord.data(), static_cast<uint32_t>(size));
    if (mnStreamIndex < 0) {
      mnStreamIndex = -1;
      return false;
    }
  }
  if (mFormat.channels == 2) {
    mSoundParams.directions[0] = static_cast<int16_t>(0xC000);
    mSoundParams.directions[1] = 0x4000;
  }
  mSoundParams.sendScale = 127;
  mnChannel = lib::PlayStream(mnStreamIndex, &mFormat, &mSoundParams, &mPlayParams);
  if (mnChannel < 0) {
    lib::CloseStream(mnStreamIndex);
    mnStreamIndex = -1;
    mnChannel = -1;
    return false;
  }
  return true;
}

void cKVSoundVoice::CloseLibraryStream() {
  {
    sMixerLock mixer;
    if (mnStreamIndex >= 0) {
      if (mnChannel >= 0) lib::StopStream(mnStreamIndex);
      lib::CloseStream(mnStreamIndex);
    }
    mnStreamIndex = -1;
    mnChannel = -1;
  }
  // The library holds none of the queued buffers any more.
  cJQLockHolder hold(mBufferLock);
  mQueued.clear();
  mnQueued = 0;
}

bool cKVSoundVoice::QueueNextBuffer() {
  tKVSoundBufferPtr buffer;
  {
    cJQLockHolder hold(mBufferLock);
    if (mReady.empty() || !mReady.front() || !mReady.front()->Data()) return false;
    buffer = mReady.front();
    mQueued.push_back(buffer);
    if (mnSourceMode == 1) {
      mReady.pop_front();
      --mnReady;
    }
  }
  // Signed samples, planar channels (once per buffer: a looping whole sound
  // queues the same buffer again).
  const uint32 bytes = buffer->Size();
  const bool eightBit = mFormat.formatCode == lib::kFormatPcm8;
  if (!buffer->mbConverted) {
    uint8* d = buffer->Data();
    if (eightBit)
      for (uint32 i = 0; i < bytes; ++i) d[i] = static_cast<uint8>(d[i] - 128);
    if (mFormat.channels == 2) {
      const uint32 sample = eightBit ? 1 : 2;
      const uint32 frames = bytes / (2 * sample);
      mSplitScratch.assign(d, d + bytes);
      const uint8* src = mSplitScratch.data();
      uint8* left = d;
      uint8* right = buffer->SecondHalf();
      for (uint32 i = 0; i < frames; ++i) {
        std::memcpy(left + i * sample, src + (2 * i) * sample, sample);
        std::memcpy(right + i * sample, src + (2 * i + 1) * sample, sample);
      }
    }
    buffer->mbConverted = true;
  }
  lib::StreamBuffer record{};
  record.length = (mnBytesPerFrame > 0 ? bytes / static_cast<uint32>(mnBytesPerFrame) : 0) & ~lib::kStreamContinues;
  record.data[0] = buffer->Data();
  record.data[1] = mFormat.channels == 2 ? buffer->SecondHalf() : nullptr;
  int32_t result;
  {
    sMixerLock mixer;
    result = lib::QueueStreamBuffer(mnStreamIndex, &record);
  }
  cJQLockHolder hold(mBufferLock);
  if (result < 0) {
    // Refused (a full queue gives -13): the buffer stays ready for a later Update.
    auto it = std::find(mQueued.rbegin(), mQueued.rend(), buffer);
    if (it != mQueued.rend()) mQueued.erase(std::next(it).base());
    if (mnSourceMode == 1) {
      mReady.push_front(buffer);
      ++mnReady;
    }
    return false;
  }
  ++mnQueued;
  return true;
}

void cKVSoundVoice::OnBufferDone(const void* data, void* user) {
  auto* self = static_cast<cKVSoundVoice*>(user);
  cJQLockHolder hold(self->mBufferLock);
  while (!self->mQueued.empty()) {
    const bool match = self->mQueued.front()->Data() == data;
    self->mQueued.pop_front();
    if (self->mnQueued > 0) --self->mnQueued;
    if (match) break;
  }
}

void cKVSoundVoice::OnConsumed(int32_t, uint32_t frames, void* user) {
  auto* self = static_cast<cKVSoundVoice*>(user);
  self->mnFramesConsumed += frames;
  self->mnPlayClockStart = NowMicros();
}

// ---- Play, Update, Stop --------------------------------------------------------------------------

bool cKVSoundVoice::Play(sint32 volume, bool loop, sint32 mode) {
  if (!Flag(kInitialised) && !Init()) return false;
  cIKVAudioService* audio = SharedAudio();
  if (!audio || gOutputClosing.load()) return false;
  cJQLockHolder service(audio->GetServiceLock());
  // A restart stops the voice first, before the voice lock is taken (see below).
  if (mode == 1 && Flag(kPlaying)) Stop();
  {
    cJQLockHolder voice(mVoiceLock);
    SetVolume(volume);
    SetFlag(kLoop, loop);
    mnPlayMode = mode;
    // A whole sound is read already (by an earlier play too): it is at its end exactly when
    // it does not loop. Playing, no longer looping, it ends with what is queued; a streamed
    // one finds its end when its reads run out.
    if (mnSourceMode == 2 && Flag(kPrepared)) SetFlag(kEndOfData, !loop);
    // A streamed one that has read its last chunk reads on from its start once it loops
    // (it reads ahead of the play: without this it ended all the same, soon after the loop
    // was asked for).
    else if (mnSourceMode == 1 && loop) SetFlag(kEndOfData, false);
    // Mode 0 on a playing voice changes only the volume and the loop flag.
    if (Flag(kPlaying)) return true;
    if (!Flag(kPrepared) && !Prepare()) return false;
    if (mnSourceMode == 2 && mnBytesPerFrame > 0) {
      // Not playing: no part of the ready buffer is on the library's queue, so it may be
      // swapped for one holding a short pass repeated (looping), or back (not looping).
      cJQLockHolder hold(mBufferLock);
      if (!mReady.empty() && mReady.front() && mReady.front()->Data()) {
        tKVSoundBufferPtr& ready = mReady.front();
        if (!Flag(kLoop) && mSinglePass) {
          ready = std::move(mSinglePass);
          mSinglePass = nullptr;
        } else if (Flag(kLoop) && !mSinglePass) {
          const uint32 shortest = std::max<uint32>(1, uint32(mFormat.rate) * kShortestLoopPassMs / 1000);
          const uint32 frames = ready->Size() / static_cast<uint32>(mnBytesPerFrame);
          const bool planar = ready->mbConverted && mFormat.channels == 2;
          if (frames > 0 && frames < shortest) {
            if (tKVSoundBufferPtr longer = RepeatBuffer(*ready, (shortest + frames - 1) / frames, planar)) {
              mSinglePass = std::move(ready);
              ready = std::move(longer);
            }
          }
        }
      }
    }
    bool ok = OpenLibraryStream();
    if (ok) {
      ApplyAll();
      ok = QueueNextBuffer();
    }
    if (!ok) {
      // Not playing yet, so Stop would leave an open library stream behind.
      CloseLibraryStream();
      Stop();
      return false;
    }
    SetFlag(kPlaying, true);
    mnPlayClockStart = NowMicros();
    AddRef();  // held until StopNow
  }
  // The tick list's lock is an audio-service lock, taken before a voice lock
  // (the tick walks the voices under it), so the voice lock is let go first;
  // the service lock keeps a StopNow or a tick from coming in between.
  audio->AddUpdatable(static_cast<cIKVSoundUpdatable*>(this), kSoundTickFast);
  return true;
}

bool cKVSoundVoice::Update(sint32) {
  cJQLockHolder voice(mVoiceLock);
  if (Flag(kPlaying) && mnSourceMode == 1 && !Flag(kEndOfData) && ReadyCount() < mnReadyCapacity) ReadChunk();
  if (Flag(kPlaying) && (Flag(kLoop) || mnSourceMode == 1)) {
    // A looping whole sound keeps its next pass queued behind the one playing, so that the
    // decoder moves on to it at the loop point instead of starving until the next Update.
    const sint32 limit = mnSourceMode == 1 ? kMaxQueued : 2;
    if (ReadyCount() > 0 && QueuedCount() < limit) QueueNextBuffer();
  }
  if (Flag(kPlaying)) {
    bool stopped = false;
    if (Flag(kStopWhenFaded)) {
      sMixerLock mixer;
      stopped = lib::IsChannelStopped(mnChannel) != 0;
    }
    if ((Flag(kEndOfData) && QueuedCount() == 0) || stopped) Stop();
  }
  return true;
}

bool cKVSoundVoice::StopNow() {
  if (!Flag(kInitialised)) return false;
  cIKVAudioService* audio = SharedAudio();
  bool release = false;
  {
    cJQLockHolder service(audio ? audio->GetServiceLock() : nullptr);
    decltype(mpListener) listener = nullptr;
    {
      cJQLockHolder voice(mVoiceLock);
      if (!Flag(kPlaying)) return true;
      CloseLibraryStream();
      SetFlag(kPlaying, false);
      SetFlag(kStopWhenFaded, false);
      if (mnSourceMode == 1) Close();
      // Held through the notice: its owner may let go of it meanwhile (SetListener on
      // another thread, or the listener itself from inside the notice).
      {
        std::lock_guard<std::mutex> hold(mListenerLock);
        listener = mpListener;
        if (listener) listener->AddRef();
      }
      release = true;
    }
    // The listener hears of the stop without this call's voice lock (still under the service
    // lock; a stop from the voice's own tick still holds the tick's): one that plays the voice
    // again takes the tick list's lock, which the tick takes before the voice lock.
    if (listener) {
      listener->OnVoiceStopped(this);
      listener->Release();
    }
    // As in Play: the tick list's lock without the voice lock. A listener that played the
    // voice again has put it back in the tick list: it stays there, or its new play would
    // never be ticked (never refilled, never seen to end, holding its channel).
    if (audio && !Flag(kPlaying)) audio->RemoveUpdatable(static_cast<cIKVSoundUpdatable*>(this));
  }
  if (release) Release();  // the reference taken at Play; may be the last
  return true;
}

bool cKVSoundVoice::IsPlaying() {
  if (!Flag(kPlaying)) return false;
  sMixerLock mixer;
  return lib::IsChannelStopped(mnChannel) == 0;
}

// ---- Pause, volume, pan, rate ----------------------------------------------------------------

bool cKVSoundVoice::Pause() {
  if (!Flag(kInitialised)) return false;
  if (mnPauseCount == 0) {
    {
      sMixerLock mixer;
      lib::SetChannelPitch(mnChannel, 0);
    }
    ++mnPauseCount;
  }
  return true;
}

bool cKVSoundVoice::Resume() {
  if (!Flag(kInitialised) || mnPauseCount <= 0) return false;
  ApplyRate(mnRate);
  --mnPauseCount;
  return true;
}

sint32 cKVSoundVoice::GetVolume() {
  if (!Flag(kPlaying)) return mnVolume;
  sMixerLock mixer;
  const int32_t v = lib::GetChannelVolume(mnChannel);
  return v < 0 ? 0 : v * 1024 / 127;
}

bool cKVSoundVoice::SetVolume(sint32 volume) {
  mnVolume = volume;
  if (Flag(kPlaying)) return ApplyVolume(volume);
  return true;
}

bool cKVSoundVoice::FadeVolume(sint32 start, sint32 target, sint32 milliseconds, sint32) {
  if (!Flag(kInitialised) || !Flag(kPlaying)) return true;
  SetVolume(start);
  mnFadeEndMs = NowMs() + milliseconds;
  if (target == -1) {
    SetFlag(kStopWhenFaded, true);
    target = 0;
  }
  const bool faded = FadeTo(target, milliseconds);
  // The level faded to is the voice's volume from now on: a 3D voice applies its volume again
  // whenever it or the listener moves, and with the start kept it went back to it (a sound
  // faded out came back, one faded in fell silent again).
  if (!Flag(kStopWhenFaded)) mnVolume = target;
  return faded;
}

bool cKVSoundVoice::IsFading() { return Flag(kInitialised) && Flag(kPlaying) && NowMs() < mnFadeEndMs; }

bool cKVSoundVoice::SetPan(sint32 pan) {
  mnPan = pan;
  return Flag(kPlaying) ? ApplyPan(pan) : true;
}

bool cKVSoundVoice::SetRate(sint32 hz) {
  mnRate = hz;
  // A paused voice plays at pitch 0: the new rate waits for Resume, which applies it.
  return Flag(kPlaying) && mnPauseCount == 0 ? ApplyRate(hz) : true;
}

bool cKVSoundVoice::SetReverb(sint32 level, sint32 classMask) {
  if (!Flag(kInitialised)) return false;
  return lib::SetReverb(classMask, level, 40, -1, -1) >= 0;
}

bool cKVSoundVoice::SetSend(sint32 level, sint32 index) {
  if (!Flag(kInitialised)) return false;
  sMixerLock mixer;
  return lib::SetChannelSend(mnChannel, index, std::clamp<sint32>(level, 0, 127)) >= 0;
}

void cKVSoundVoice::SetName(const cIJQString& name) { msName.Assign(name); }
void cKVSoundVoice::GetName(cIJQString& out) { out.Assign(msName); }

bool cKVSoundVoice::OpenByName(const char* text, sint32, sint32 mode) {
  cJQString name(text ? text : "");
  return OpenByName(name, mode);
}

bool cKVSoundVoice::OpenByName(const cIJQString& name, sint32 mode) {
  if (!Flag(kInitialised)) return false;
  cIKVAudioService* audio = SharedAudio();
  if (!audio) return false;
  std::string text(name.Data() ? name.Data() : "", name.Length());
  const size_t dot = text.rfind('.');
  if (dot == std::string::npos) return false;
  std::string ext = text.substr(dot);
  for (char& c : ext) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  uint32 classId = 0;
  if (!audio->LookupExtension(ext.c_str(), &classId)) return false;
  cIJQCOM* com = JQCOMInstance();
  if (!com) return false;
  cJQRefPtr<cIKVSoundStream> stream;
  if (!com->CreateObject(classId, kIIDSoundStream, stream.AsOutVoid()) || !stream) return false;
  stream->SetName(text.c_str());
  return SetSource(stream.get(), mode);
}

// ---- Apply slots -----------------------------------------------------------------------------

bool cKVSoundVoice::ApplyAll() {
  Compute3D();
  ApplyVolume(mnVolume);
  ApplyPan(mnPan);
  // A paused voice (paused before it played, or stopped while paused) starts held, as it
  // reports itself, until Resume.
  if (mnPauseCount > 0) {
    sMixerLock mixer;
    lib::SetChannelPitch(mnChannel, 0);
  } else {
    ApplyRate(mnRate);
  }
  ApplyDryLevel(mfDryLevel);
  ApplySend(mfSendLevel);
  ApplyLowPass(mnLowPass);
  ApplyHighPass(mnHighPass);
  ApplyTempo(mfTempo);
  return true;
}

bool cKVSoundVoice::ApplyRate(sint32 hz) {
  if (mnStreamIndex < 0 || mFormat.rate == 0) return false;
  hz = std::clamp<sint32>(hz, 1000, 100000);
  const sint32 pitch = std::clamp<sint32>(static_cast<sint32>(sint64(hz) * 4096 / mFormat.rate), 0, 0xFFFF);
  sMixerLock mixer;
  return lib::SetChannelPitch(mnChannel, pitch) >= 0;
}

bool cKVSoundVoice::ApplyPan(sint32 pan) {
  const int16_t angle = PanAngle(pan);
  sMixerLock mixer;
  return lib::SetChannelPosition(mnChannel, angle, 0) >= 0;
}

bool cKVSoundVoice::ApplyVolume(sint32 volume) {
  if (Flag(kStopWhenFaded)) return true;
  const sint32 v = Clamp1024(EffectiveVolume(volume)) * 127 / 1024;
  sMixerLock mixer;
  return lib::SetChannelVolume(mnChannel, v) >= 0;
}

bool cKVSoundVoice::FadeTo(sint32 target, sint32 milliseconds) {
  // A 3D voice fades to the target at its distance, as ApplyVolume sets it (else a distant
  // sound faded in played at full level until its next recompute).
  const sint32 t = Flag(kStopWhenFaded) ? -1 : Clamp1024(EffectiveVolume(target)) * 127 / 1024;
  sMixerLock mixer;
  return lib::FadeChannelVolume(mnChannel, milliseconds / 10, t) >= 0;
}

bool cKVSoundVoice::ApplyDryLevel(float level) {
  sMixerLock mixer;
  return lib::SetChannelDryLevel(mnChannel, static_cast<sint32>(level * 127)) >= 0;
}

bool cKVSoundVoice::ApplySend(float level) {
  sMixerLock mixer;
  return lib::SetChannelSend(mnChannel, 0, static_cast<sint32>(level * 127)) >= 0;
}

// Cutoffs are clamped into 0..65535 Hz (masked, 70,000 Hz would filter at 4,464 Hz and a
// negative high-pass cutoff, meaning none, would cut nearly everything).
bool cKVSoundVoice::ApplyLowPass(sint32 hz) {
  sMixerLock mixer;
  return lib::SetChannelLowPass(mnChannel, std::clamp<sint32>(hz, 0, 0xFFFF)) >= 0;
}

bool cKVSoundVoice::ApplyHighPass(sint32 hz) {
  sMixerLock mixer;
  return lib::SetChannelHighPass(mnChannel, std::clamp<sint32>(hz, 0, 0xFFFF)) >= 0;
}

bool cKVSoundVoice::ApplyTempo(float tempo) {
  if (!(tempo > 0.0f)) return false;
  sMixerLock mixer;
  // Clamped before the conversion: a tempo near 0 gives a factor past any integer.
  return lib::SetChannelTempo(mnChannel, static_cast<sint32>(std::min(4096 / tempo, 65535.0f))) >= 0;
}

// ---- Effects -----------------------------------------------------------------------------------

bool cKVSoundVoice::SetDryLevel(float level) {
  mfDryLevel = std::clamp(level, 0.0f, 1.0f);
  return Flag(kPlaying) ? ApplyDryLevel(mfDryLevel) : true;
}

bool cKVSoundVoice::SetSendLevel(float level) {
  mfSendLevel = std::clamp(level, 0.0f, 1.0f);
  return Flag(kPlaying) ? ApplySend(mfSendLevel) : true;
}

bool cKVSoundVoice::SetLowPass(sint32 hz) {
  mnLowPass = hz;
  return Flag(kPlaying) ? ApplyLowPass(hz) : true;
}

bool cKVSoundVoice::SetHighPass(sint32 hz) {
  mnHighPass = hz;
  return Flag(kPlaying) ? ApplyHighPass(hz) : true;
}

bool cKVSoundVoice::SetTempo(float tempo) {
  if (!(tempo > 0.0f)) return false;
  mfTempo = tempo;
  return Flag(kPlaying) ? ApplyTempo(tempo) : true;
}

bool cKVSoundVoice::CreateEffect(uint32 classId, sint32 key) {
  if (IsReservedKey(key)) return false;
  cIJQCOM* com = JQCOMInstance();
  if (!com) return false;
  cJQRefPtr<cIJQUnknown> effect;
  if (!com->CreateObject(classId, kIIDSoundEffect, effect.AsOutVoid()) || !effect) return false;
  return AttachEffect(effect.get(), key);
}

bool cKVSoundVoice::AttachEffect(cIJQUnknown* object, sint32 key) {
  if (!object || IsReservedKey(key)) return false;
  cIKVSoundEffect* effect = nullptr;
  if (!object->QueryInterface(kIIDSoundEffect, reinterpret_cast<void**>(&effect)) || !effect) return false;
  sKVVoiceEffect* entry = nullptr;
  {
    cJQLockHolder hold(mEffectLock);
    if (mEffects.count(key)) {
      effect->Release();
      return false;
    }
    auto made = std::make_unique<sKVVoiceEffect>();
    made->effect = effect;  // the map's reference
    made->key = key;
    made->voice = this;
    entry = made.get();
    mEffects.emplace(key, std::move(made));
  }
  lib::EffectRecord record{};
  record.construct = &EffectConstruct;
  record.nodeSize = sizeof(sEffectNode);
  record.key = static_cast<uint16_t>(key);
  record.user = entry;
  record.process = &EffectProcess;
  record.release = &EffectRelease;
  int32_t result;
  {
    sMixerLock mixer;
    result = lib::AddChannelEffect(mnChannel, &record);
  }
  if (result < 0) {
    cJQLockHolder hold(mEffectLock);
    auto it = mEffects.find(key);
    if (it != mEffects.end()) {
      it->second->effect->Release();
      mEffects.erase(it);
    }
    return false;
  }
  return true;
}

bool cKVSoundVoice::RemoveEffect(sint32 key) {
  if (IsReservedKey(key)) return false;
  std::unique_ptr<sKVVoiceEffect> entry;
  {
    cJQLockHolder hold(mEffectLock);
    auto it = mEffects.find(key);
    if (it == mEffects.end()) return false;
    entry = std::move(it->second);
    mEffects.erase(it);
  }
  {
    sMixerLock mixer;
    lib::RemoveChannelEffect(mnChannel, key);
  }
  if (entry->effect) entry->effect->Release();
  return true;
}

bool cKVSoundVoice::QueryEffect(sint32 key, uint32 iid, void** out) {
  if (IsReservedKey(key) || !out) return false;
  cJQLockHolder hold(mEffectLock);
  auto it = mEffects.find(key);
  if (it == mEffects.end() || !it->second->effect) return false;
  return it->second->effect->QueryInterface(iid, out);
}

void cKVSoundVoice::DropEffects() {
  cJQLockHolder hold(mEffectLock);
  for (auto& [key, entry] : mEffects)
    if (entry->effect) entry->effect->Release();
  mEffects.clear();
}

// ---- Position and notification -----------------------------------------------------------------

bool cKVSoundVoice::GetPositionMs(sint32* ms) {
  if (!Flag(kInitialised) || mFormat.rate == 0) {
    if (ms) *ms = 0;
    return false;
  }
  sint64 value = mnFramesConsumed.load() * 1000 / mFormat.rate;
  value += std::min<sint64>((NowMicros() - mnPlayClockStart.load()) / 1000, 100);
  value -= lib::GetOutputDelay();
  if (value < 0) value = 0;
  if (ms) *ms = static_cast<sint32>(std::min<sint64>(value, 0x7FFFFFFF));
  return true;
}

bool cKVSoundVoice::SetListener(cIKVSoundVoiceStopListener* listener) {
  if (listener) listener->AddRef();
  cIKVSoundVoiceStopListener* old = nullptr;
  {
    // A stop on another thread may be telling the old listener right now: it took its own
    // reference under this lock, so letting go of ours here cannot free it under the notice.
    // (Not the voice lock: a stop from the tick holds that through the notice.)
    std::lock_guard<std::mutex> hold(mListenerLock);
    old = std::exchange(mpListener, listener);
  }
  if (old) old->Release();
  return true;
}

cIJQUnknown* KVNewSoundVoiceObject() { return static_cast<cIKVSoundVoice*>(new cKVSoundVoice()); }
cIJQUnknown* KVNewSound3DVoiceObject() { return static_cast<cIKVSoundVoice*>(new cKVSound3DVoice()); }

// ---- cKVSound3DVoice -----------------------------------------------------------------------------

bool cKVSound3DVoice::QueryInterface(uint32 iid, void** out) {
  if (!out) return false;
  if (iid == kIIDSound3DParams) {
    *out = static_cast<cIKVSound3DParams*>(this);
  } else if (iid == kIIDSound3DVoice) {
    *out = static_cast<cIKVSound3DVoice*>(this);
  } else {
    return cKVSoundVoice::QueryInterface(iid, out);
  }
  AddRef();
  return true;
}

bool cKVSound3DVoice::Update(sint32 elapsedMs) {
  // Held across the 3D step so a stop inside the base Update cannot free it.
  AddRef();
  cKVSoundVoice::Update(elapsedMs);
  if (mb3DChanged.exchange(false)) Recompute();
  Release();
  return true;
}

float cKVSound3DVoice::AxisGain(float d, float r, float minDistance, float maxDistance) {
  // A distance that is not a number (a position that is not one) is heard nowhere; its gain
  // would reach the volume's integer conversion.
  if (std::isnan(d)) return 0.0f;
  if (d < minDistance || r == 0.0f) return 1.0f;
  if (d > maxDistance) return 0.0f;
  // A minimum distance of 0 never divides: everything inside the maximum is heard whole.
  if (minDistance <= 0.0f) return 1.0f;
  return 1.0f / (r * (d / minDistance - 1.0f) + 1.0f);
}

void cKVSound3DVoice::Direction(const float t[3], sint32* azimuth, sint32* elevation) {
  constexpr double kPi = 3.14159265358979323846;
  const double length = std::sqrt(double(t[0]) * t[0] + double(t[1]) * t[1] + double(t[2]) * t[2]);
  if (length == 0.0 || !std::isfinite(length)) {
    // At the listener: straight ahead.
    *azimuth = 0;
    *elevation = 0;
    return;
  }
  double angle = std::atan2(t[1], t[0]) - kPi / 2;
  if (angle < 0) angle += 2 * kPi;
  *azimuth = static_cast<sint32>((2 * kPi - angle) * 10430.378);
  *elevation = static_cast<sint32>(std::asin(std::clamp(t[2] / length, -1.0, 1.0)) * 5215.189);
}

void cKVSound3DVoice::Compute3D() {
  cIKVSoundSystem* system = SharedSoundSystem();
  cIKVSoundDevice* device = nullptr;
  if (!system || !system->QueryInterface(kIIDSoundDevice, reinterpret_cast<void**>(&device)) || !device) return;
  sKVVector3 listener, forward, up, hearing;
  float m[9];
  float rolloff[3];
  device->GetListener(&listener, &forward, &up);
  device->GetHearingPoint(&hearing);
  device->GetListenerMatrix(m);
  device->GetRolloffFactors(&rolloff[0], &rolloff[1], &rolloff[2]);
  device->Release();
  auto transform = [&](const sKVVector3& origin, float t[3]) {
    float v[3] = {mPos[0], mPos[1], mPos[2]};
    if (!mbRelative) {
      v[0] -= origin.x;
      v[1] -= origin.y;
      v[2] -= origin.z;
    }
    for (int r = 0; r < 3; ++r) t[r] = m[r * 3] * v[0] + m[r * 3 + 1] * v[1] + m[r * 3 + 2] * v[2];
  };
  float t[3];
  transform(listener, t);
  sint32 azimuth = 0, elevation = 0;
  Direction(t, &azimuth, &elevation);
  {
    sMixerLock mixer;
    lib::SetChannelPosition(mnChannel, static_cast<int16_t>(azimuth), static_cast<int16_t>(elevation));
  }
  transform(hearing, t);
  float gain = 1.0f;
  for (int a = 2; a >= 0; --a)
    gain *= AxisGain(std::fabs(t[a]), rolloff[a] * mRolloff[a], mfMinDistance, mfMaxDistance);
  mfAttenuation = gain;
}

bool cKVSound3DVoice::Recompute() {
  cJQLockHolder voice(mVoiceLock);
  if (Flag(kPlaying)) {
    Compute3D();
    if (!Flag(kStopWhenFaded)) ApplyVolume(mnVolume);
  }
  mb3DChanged = false;
  return true;
}

namespace {
void Put3(const float* v, float* x, float* y, float* z) {
  if (x) *x = v[0];
  if (y) *y = v[1];
  if (z) *z = v[2];
}
}  // namespace

bool cKVSound3DVoice::GetPosition(float* x, float* y, float* z) {
  Put3(mPos, x, y, z);
  return true;
}
bool cKVSound3DVoice::SetPosition(float x, float y, float z) {
  mPos[0] = x, mPos[1] = y, mPos[2] = z;
  mb3DChanged = true;
  return true;
}
bool cKVSound3DVoice::GetSecondVector(float* x, float* y, float* z) {
  Put3(mSecond, x, y, z);
  return true;
}
bool cKVSound3DVoice::SetSecondVector(float x, float y, float z) {
  mSecond[0] = x, mSecond[1] = y, mSecond[2] = z;
  mb3DChanged = true;
  return true;
}
bool cKVSound3DVoice::GetBoth(float* px, float* py, float* pz, float* sx, float* sy, float* sz) {
  Put3(mPos, px, py, pz);
  Put3(mSecond, sx, sy, sz);
  return true;
}
bool cKVSound3DVoice::SetBoth(float px, float py, float pz, float sx, float sy, float sz) {
  SetPosition(px, py, pz);
  return SetSecondVector(sx, sy, sz);
}
bool cKVSound3DVoice::GetMinDistance(float* d) {
  if (d) *d = mfMinDistance;
  return true;
}
bool cKVSound3DVoice::SetMinDistance(float d) {
  mfMinDistance = d;
  mb3DChanged = true;
  return true;
}
bool cKVSound3DVoice::GetMaxDistance(float* d) {
  if (d) *d = mfMaxDistance;
  return true;
}
bool cKVSound3DVoice::SetMaxDistance(float d) {
  mfMaxDistance = d;
  mb3DChanged = true;
  return true;
}
bool cKVSound3DVoice::SetRelative(bool relative) {
  mbRelative = relative;
  return true;
}
bool cKVSound3DVoice::SetRolloff(float x, float y, float z) {
  mRolloff[0] = x, mRolloff[1] = y, mRolloff[2] = z;
  mb3DChanged = true;
  return true;
}
bool cKVSound3DVoice::GetRolloff(float* x, float* y, float* z) {
  Put3(mRolloff, x, y, z);
  return true;
}
bool cKVSound3DVoice::SetRolloffAll(float r) { return SetRolloff(r, r, r); }
float cKVSound3DVoice::GetRolloffLength() {
  return std::sqrt(mRolloff[0] * mRolloff[0] + mRolloff[1] * mRolloff[1] + mRolloff[2] * mRolloff[2]);
}
