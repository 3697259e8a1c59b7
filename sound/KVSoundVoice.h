#pragma once
// Sound voices: a voice plays one sound stream through one library stream and
// channel. It reads PCM from the stream into buffers, queues them on the
// library stream, keeps volume, pan, rate, fades, pause and the channel's
// processing, and tells an optional listener when it stops. The 3D voice adds
// a position relative to the sound system's listener, from which it derives
// the channel's direction and a distance attenuation.
//
// Source modes: 2 reads the whole sound into one buffer, 1 streams it in
// chunks (any source longer than 70,000 bytes is streamed).
//
// Threads and locks. Play, Stop and the setters run on the caller's thread,
// Update on the audio service's timer thread, the buffer-done and consumed
// callbacks on the library's mixer thread. Locks are always taken in this
// order: the audio service's lock, the voice lock, the library's mixer lock,
// the buffer lock; the mixer-thread callbacks take only the buffer lock.
#include <atomic>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "framework/core/JQCriticalSection.h"
#include "framework/core/JQString.h"
#include "framework/util/KVAudioServiceIf.h"
#include "framework/util/KVSoundStreamIf.h"
#include "framework/util/KVSoundVoiceIf.h"
#include "sound/lib/JQSoundLib.h"

class cKVSoundSystem;
struct sKVVoiceEffect;

// Sample memory of a voice, reference counted. Requests of 32,768 and 8,192
// bytes come from two process-wide block pools; other sizes from the heap.
class cKVSoundBuffer {
 public:
  cKVSoundBuffer() = default;
  ~cKVSoundBuffer();
  cKVSoundBuffer(const cKVSoundBuffer&) = delete;
  cKVSoundBuffer& operator=(const cKVSoundBuffer&) = delete;
  // Sets the requested size; new memory only when there is none or the size
  // grows past what the buffer holds. False when memory runs out.
  bool Resize(uint32 size);
  uint8* Data() const { return mpData; }
  // data + requested size / 2: where a split buffer's second channel starts.
  uint8* SecondHalf() const { return mpData ? mpData + mnSize / 2 : nullptr; }
  uint32 Size() const { return mnSize; }
  // The samples were made signed and planar (done once; a looping whole
  // buffer is queued again and again).
  bool mbConverted = false;

  // For tests: the allocation class of the memory (0 heap, 16 and 15 the
  // pools' page classes).
  uint32 AllocationClass() const { return mnClass; }

 private:
  void Free();
  uint8* mpData = nullptr;
  uint32 mnCapacity = 0;
  uint32 mnSize = 0;
  uint32 mnClass = 0;
};
using tKVSoundBufferPtr = std::shared_ptr<cKVSoundBuffer>;

class cKVSoundVoice : public cIKVSoundVoice,
                      public cIKVSoundUpdatable,
                      public cIKVSoundVoiceSource,
                      public cIKVSoundVoiceEffects,
                      public cIKVSoundPlayPosition,
                      public cIKVSoundStreaming,
                      public cIKVSoundVoiceNotify {
 public:
  cKVSoundVoice();
  ~cKVSoundVoice() override;

  bool QueryInterface(uint32 iid, void** out) override;
  uint32 AddRef() override;
  uint32 Release() override;

  // -- cIKVSoundVoice.
  bool Init() override;
  bool Shutdown() override;
  bool Reserved5(sint32, sint32, sint32, sint32) override { return false; }
  bool Play(sint32 volume, bool loop, sint32 mode) override;
  bool IsPlaying() override;
  bool Stop() override { return StopNow(); }
  bool StopNow() override;
  bool Reserved10() override { return Stop(); }
  sint32 Reserved11() override { return 0; }
  sint32 GetUserValue() override { return mnUserValue; }
  void SetUserValue(sint32 value) override { mnUserValue = value; }
  bool Prepare() override;
  bool Close() override;
  bool IsPrepared() override { return Flag(kPrepared); }
  bool Pause() override;
  bool Resume() override;
  bool IsPaused() override { return mnPauseCount > 0; }
  sint32 GetVolume() override;
  bool SetVolume(sint32 volume) override;
  bool FadeVolume(sint32 start, sint32 target, sint32 milliseconds, sint32 ignored) override;
  bool IsFading() override;
  sint32 GetPan() override { return mnPan; }
  bool SetPan(sint32 pan) override;
  sint32 GetRate() override { return mnRate; }
  bool SetRate(sint32 hz) override;
  sint32 GetFormatRate() override { return mFormat.rate; }
  bool SetReverb(sint32 level, sint32 classMask) override;
  bool SetSend(sint32 level, sint32 index) override;
  sint32 GetUserValue2() override { return mnUserValue2; }
  void SetUserValue2(sint32 value) override { mnUserValue2 = value; }
  void SetName(const cIJQString& name) override;
  void GetName(cIJQString& out) override;
  bool OpenByName(const char* text, sint32 ignored, sint32 mode) override;
  bool OpenByName(const cIJQString& name, sint32 mode) override;
  bool ApplyAll() override;
  bool ApplyRate(sint32 hz) override;
  bool ApplyPan(sint32 pan) override;
  bool ApplyVolume(sint32 volume) override;
  bool FadeTo(sint32 target, sint32 milliseconds) override;
  bool ApplyDryLevel(float level) override;
  bool ApplySend(float level) override;
  bool ApplyLowPass(sint32 hz) override;
  bool ApplyHighPass(sint32 hz) override;
  bool ApplyTempo(float tempo) override;

  // -- cIKVSoundUpdatable.
  bool Update(sint32 elapsedMs) override;

  // -- cIKVSoundVoiceSource.
  bool SetSource(cIKVSoundStream* stream, sint32 mode) override;
  cIKVSoundStream* GetSource() override { return mpStream; }

  // -- cIKVSoundVoiceEffects.
  bool SetDryLevel(float level) override;
  bool SetSendLevel(float level) override;
  bool SetLowPass(sint32 hz) override;
  bool SetHighPass(sint32 hz) override;
  bool SetTempo(float tempo) override;
  bool CreateEffect(uint32 classId, sint32 key) override;
  bool AttachEffect(cIJQUnknown* effect, sint32 key) override;
  bool RemoveEffect(sint32 key) override;
  bool QueryEffect(sint32 key, uint32 iid, void** out) override;

  // -- cIKVSoundPlayPosition.
  bool GetPositionMs(sint32* ms) override;

  // -- cIKVSoundStreaming.
  void SetChunkSize(sint32 bytes) override { mnChunkSize = bytes > 0 ? bytes : mnChunkSize; }
  void SetReadyCapacity(float buffers) override { mnReadyCapacity = static_cast<sint32>(buffers); }

  // -- cIKVSoundVoiceNotify.
  bool SetListener(cIKVSoundVoiceStopListener* listener) override;
  bool ClearListener() override { return false; }
  sint32 Reserved5() override { return 0; }

  // For tests.
  sint32 SourceMode() const { return mnSourceMode; }
  sint32 ReadyCount();
  sint32 QueuedCount();
  sint32 Channel() const { return mnChannel; }
  bool AtEndOfData() const { return Flag(kEndOfData); }
  // The number of initialised voices of the process.
  static sint32 LiveVoiceCount();
  // Set by the sound system while it ends the voices before closing its output: a voice
  // played again from its stop notice then is refused (it would play on a library about to
  // stop, keeping a stream slot that the restarted library hands to another voice).
  static void SetOutputClosing(bool closing);

 protected:
  enum : uint32 {
    kLoop = 1,
    kPlaying = 2,
    kPrepared = 4,
    kStopWhenFaded = 8,
    kInitialised = 16,
    kEndOfData = 32,
  };
  bool Flag(uint32 bit) const { return (mnFlags.load() & bit) != 0; }
  void SetFlag(uint32 bit, bool on) {
    if (on)
      mnFlags.fetch_or(bit);
    else
      mnFlags.fetch_and(~bit);
  }
  // The 3D voice's state before ApplyAll applies the stored values.
  virtual void Compute3D() {}
  // The volume given to the channel for a stored volume.
  virtual sint32 EffectiveVolume(sint32 volume) { return volume; }

  bool ReadChunk();
  bool OpenLibraryStream();
  void CloseLibraryStream();
  bool QueueNextBuffer();
  void DropEffects();
  static void OnBufferDone(const void* data, void* user);
  static void OnConsumed(int32_t slot, uint32_t frames, void* user);
  static sint64 NowMicros();
  static cIKVAudioService* SharedAudio();
  static cIKVSoundSystem* SharedSoundSystem();

  // A shared-service lock for the caller's thread (null without the service).
  cJQCriticalSection* ServiceLock();

  nJQSound::PlayParams mPlayParams{};
  nJQSound::SoundFormat mFormat{};
  nJQSound::SoundParams mSoundParams{};
  sint32 mnStreamIndex = -1;
  nJQSound::ChannelHandle mnChannel = -1;
  sint32 mnUserValue = 0;
  sKVSoundFormat mStreamFormat{};
  sint32 mnBytesPerFrame = 0;
  std::atomic<sint64> mnFramesConsumed{0};
  cJQCriticalSection mBufferLock;
  std::vector<uint64> mRecord;
  std::list<tKVSoundBufferPtr> mReady, mQueued;
  // A looping whole sound with a short pass plays a ready buffer holding the pass repeated;
  // this is the pass as read, put back for a play without the loop.
  tKVSoundBufferPtr mSinglePass;
  sint32 mnQueued = 0;
  sint32 mnReady = 0;
  sint32 mnReadyCapacity = 16;
  cIKVSoundStream* mpStream = nullptr;  // counted
  sint32 mnSourceMode = 2;
  sint32 mnPlayMode = 0;
  std::atomic<uint32> mnRefs{0};
  sint32 mnPauseCount = 0;
  cJQString msName;
  std::atomic<uint32> mnFlags{0};
  sint32 mnChunkSize = 32768;
  sint32 mnRate = 0, mnVolume = 0, mnPan = 0;
  sint32 mnUserValue2 = 0;
  sint64 mnFadeEndMs = 0;
  cIKVSoundVoiceStopListener* mpListener = nullptr;  // counted; guarded by mListenerLock
  // Guards only the listener pointer, and is held for nothing else: a stop told from the
  // tick holds the voice lock through the notice, and the owner changing the listener meanwhile
  // must not wait for that notice to end.
  std::mutex mListenerLock;
  std::atomic<sint64> mnPlayClockStart{0};           // microseconds
  std::map<sint32, std::unique_ptr<sKVVoiceEffect>> mEffects;
  cJQCriticalSection mEffectLock;
  float mfDryLevel = 1.0f;
  float mfSendLevel = 0.0f;
  sint32 mnLowPass = 0xFFFF;
  sint32 mnHighPass = 0;
  float mfTempo = 1.0f;
  // Serialises Play, Update, StopNow and Close.
  cJQCriticalSection mVoiceLock;
  // Scratch of the channel split (per voice: voices queue from several threads).
  std::vector<uint8> mSplitScratch;
};

class cKVSound3DVoice final : public cKVSoundVoice, public cIKVSound3DParams, public cIKVSound3DVoice {
 public:
  cKVSound3DVoice() = default;

  bool QueryInterface(uint32 iid, void** out) override;
  uint32 AddRef() override { return cKVSoundVoice::AddRef(); }
  uint32 Release() override { return cKVSoundVoice::Release(); }

  bool Update(sint32 elapsedMs) override;

  // -- cIKVSound3DParams.
  cIKVSoundVoice* GetVoice() override { return this; }
  bool GetPosition(float* x, float* y, float* z) override;
  bool SetPosition(float x, float y, float z) override;
  bool GetSecondVector(float* x, float* y, float* z) override;
  bool SetSecondVector(float x, float y, float z) override;
  bool GetBoth(float* px, float* py, float* pz, float* sx, float* sy, float* sz) override;
  bool SetBoth(float px, float py, float pz, float sx, float sy, float sz) override;
  void Unused10() override {}
  bool GetMinDistance(float* d) override;
  bool SetMinDistance(float d) override;
  bool GetMaxDistance(float* d) override;
  bool SetMaxDistance(float d) override;
  bool SetRelative(bool relative) override;
  bool GetRelative() override { return mbRelative; }

  // -- cIKVSound3DVoice.
  bool Recompute() override;
  bool SetRolloff(float x, float y, float z) override;
  bool GetRolloff(float* x, float* y, float* z) override;
  bool SetRolloffAll(float r) override;
  float GetRolloffLength() override;

  // The last computation's result (1 when nothing attenuates).
  float Attenuation() const { return mfAttenuation; }
  // The distance factor of one axis: 1 inside the minimum distance or without
  // rolloff, 0 beyond the maximum, else 1 / (r (d / min - 1) + 1).
  static float AxisGain(float d, float r, float minDistance, float maxDistance);
  // The channel direction of a listener-space vector (16-bit angles).
  static void Direction(const float t[3], sint32* azimuth, sint32* elevation);

 protected:
  void Compute3D() override;
  sint32 EffectiveVolume(sint32 volume) override { return static_cast<sint32>(volume * mfAttenuation); }

 private:
  float mPos[3] = {0, 0, 0};
  float mSecond[3] = {0, 0, 0};
  float mfMinDistance = 0.0f, mfMaxDistance = 0.0f;
  float mfAttenuation = 1.0f;
  float mRolloff[3] = {1, 1, 1};
  bool mbRelative = false;
  std::atomic<bool> mb3DChanged{false};
};

cIJQUnknown* KVNewSoundVoiceObject();
cIJQUnknown* KVNewSound3DVoiceObject();
