#pragma once
// The sound voice's main interface, as far as the audio service and the sound
// command handler call it (start and stop, the user value). Header-only so
// that modules built before the sound modules can hold voices; the voice
// classes in sound/ implement it and add the rest of its operations after
// these, in this order.
#include "framework/core/JQString.h"
#include "framework/core/JQUnknown.h"

class cIKVSoundStream;

constexpr uint32 kIIDSoundVoice = 0x206077D2;
constexpr uint32 kIIDSoundVoiceSource = 0x09D002D2;
constexpr uint32 kIIDSoundVoiceEffects = 0x4B79C1A9;
constexpr uint32 kIIDSoundPlayPosition = 0xEC3A1141;
constexpr uint32 kIIDSoundStreaming = 0x0C60E969;
constexpr uint32 kIIDSoundVoiceNotify = 0xE9D00A9A;
constexpr uint32 kIIDSound3DParams = 0x306077D2;
constexpr uint32 kIIDSound3DVoice = 0x6B0446EB;
constexpr uint32 kIIDSoundEffect = 0x0B79C113;
// The voice classes (made by class id through the COM object).
constexpr uint32 kClsidKVSoundVoice = 0xA99B181A;
constexpr uint32 kClsidKVSound3DVoice = 0x8B0446DF;

class cIKVSoundVoice : public cIJQUnknown {
 public:
  virtual bool Init() = 0;
  virtual bool Shutdown() = 0;
  virtual bool Reserved5(sint32 a, sint32 b, sint32 c, sint32 d) = 0;
  // volume 0..1024; mode 1 restarts a voice that already plays.
  virtual bool Play(sint32 volume, bool loop, sint32 mode) = 0;
  virtual bool IsPlaying() = 0;
  virtual bool Stop() = 0;
  virtual bool StopNow() = 0;
  virtual bool Reserved10() = 0;
  virtual sint32 Reserved11() = 0;
  virtual sint32 GetUserValue() = 0;
  virtual void SetUserValue(sint32 value) = 0;

  // The rest of the voice's operations. The bodies here answer "no" so that
  // stand-ins which only start and stop need not spell them out; the voice
  // classes override every one.
  virtual bool Prepare() { return false; }
  virtual bool Close() { return false; }
  virtual bool IsPrepared() { return false; }
  virtual bool Pause() { return false; }
  virtual bool Resume() { return false; }
  virtual bool IsPaused() { return false; }
  virtual sint32 GetVolume() { return 0; }
  virtual bool SetVolume(sint32) { return false; }
  // target -1 fades to silence and stops the voice afterwards.
  virtual bool FadeVolume(sint32, sint32, sint32, sint32) { return false; }
  virtual bool IsFading() { return false; }
  virtual sint32 GetPan() { return 0; }
  virtual bool SetPan(sint32) { return false; }
  virtual sint32 GetRate() { return 0; }
  virtual bool SetRate(sint32) { return false; }
  virtual sint32 GetFormatRate() { return 0; }
  virtual bool SetReverb(sint32, sint32) { return false; }
  virtual bool SetSend(sint32, sint32) { return false; }
  virtual sint32 GetUserValue2() { return 0; }
  virtual void SetUserValue2(sint32) {}
  virtual void SetName(const cIJQString&) {}
  virtual void GetName(cIJQString&) {}
  virtual bool OpenByName(const char*, sint32, sint32) { return false; }
  virtual bool OpenByName(const cIJQString&, sint32) { return false; }
  virtual ~cIKVSoundVoice() = default;
  virtual bool ApplyAll() { return false; }
  virtual bool ApplyRate(sint32) { return false; }
  virtual bool ApplyPan(sint32) { return false; }
  virtual bool ApplyVolume(sint32) { return false; }
  virtual bool FadeTo(sint32, sint32) { return false; }
  virtual bool ApplyDryLevel(float) { return false; }
  virtual bool ApplySend(float) { return false; }
  virtual bool ApplyLowPass(sint32) { return false; }
  virtual bool ApplyHighPass(sint32) { return false; }
  virtual bool ApplyTempo(float) { return false; }
};

// The voice's source: mode 2 plays the whole sound from one buffer, 1
// streams it in chunks.
class cIKVSoundVoiceSource : public cIJQUnknown {
 public:
  virtual bool SetSource(cIKVSoundStream* stream, sint32 mode) = 0;
  // No reference added.
  virtual cIKVSoundStream* GetSource() = 0;

 protected:
  ~cIKVSoundVoiceSource() = default;
};

// A processing object inserted into a voice's channel. `state` is the
// object's per-channel state inside the library's node; Process turns
// `frames` samples of `in` into `out`.
class cIKVSoundEffect : public cIJQUnknown {
 public:
  virtual void Begin(void* state) = 0;
  virtual void End(void* state) = 0;
  virtual void Process(void* state, const float* in, float* out, uint32 frames) = 0;

 protected:
  ~cIKVSoundEffect() = default;
};

// Levels as 0..1 floats, cutoffs in Hz, tempo as a factor. Keys 40, 80, 120,
// 160, 200 and 240 are the library's own and refused.
class cIKVSoundVoiceEffects : public cIJQUnknown {
 public:
  virtual bool SetDryLevel(float level) = 0;
  virtual bool SetSendLevel(float level) = 0;
  virtual bool SetLowPass(sint32 hz) = 0;
  virtual bool SetHighPass(sint32 hz) = 0;
  virtual bool SetTempo(float tempo) = 0;
  virtual bool CreateEffect(uint32 classId, sint32 key) = 0;
  virtual bool AttachEffect(cIJQUnknown* effect, sint32 key) = 0;
  virtual bool RemoveEffect(sint32 key) = 0;
  virtual bool QueryEffect(sint32 key, uint32 iid, void** out) = 0;

 protected:
  ~cIKVSoundVoiceEffects() = default;
};

class cIKVSoundPlayPosition : public cIJQUnknown {
 public:
  virtual bool GetPositionMs(sint32* ms) = 0;

 protected:
  ~cIKVSoundPlayPosition() = default;
};

class cIKVSoundStreaming : public cIJQUnknown {
 public:
  virtual void SetChunkSize(sint32 bytes) = 0;
  virtual void SetReadyCapacity(float buffers) = 0;

 protected:
  ~cIKVSoundStreaming() = default;
};

class cIKVSoundVoiceStopListener;

// The completion listener, told when the voice stops (the voice keeps a
// reference to it).
class cIKVSoundVoiceNotify : public cIJQUnknown {
 public:
  virtual bool SetListener(cIKVSoundVoiceStopListener* listener) = 0;
  virtual bool ClearListener() = 0;
  virtual sint32 Reserved5() = 0;

 protected:
  ~cIKVSoundVoiceNotify() = default;
};

// What a completion listener implements.
class cIKVSoundVoiceStopListener : public cIJQUnknown {
 public:
  virtual void OnVoiceStopped(cIKVSoundVoice* voice) = 0;

 protected:
  ~cIKVSoundVoiceStopListener() = default;
};

// A 3D voice's place. Out pointers may be null.
class cIKVSound3DParams : public cIJQUnknown {
 public:
  virtual cIKVSoundVoice* GetVoice() = 0;
  virtual bool GetPosition(float* x, float* y, float* z) = 0;
  virtual bool SetPosition(float x, float y, float z) = 0;
  virtual bool GetSecondVector(float* x, float* y, float* z) = 0;
  virtual bool SetSecondVector(float x, float y, float z) = 0;
  virtual bool GetBoth(float* px, float* py, float* pz, float* sx, float* sy, float* sz) = 0;
  virtual bool SetBoth(float px, float py, float pz, float sx, float sy, float sz) = 0;
  virtual void Unused10() = 0;
  virtual bool GetMinDistance(float* d) = 0;
  virtual bool SetMinDistance(float d) = 0;
  virtual bool GetMaxDistance(float* d) = 0;
  virtual bool SetMaxDistance(float d) = 0;
  virtual bool SetRelative(bool relative) = 0;
  virtual bool GetRelative() = 0;

 protected:
  ~cIKVSound3DParams() = default;
};

class cIKVSound3DVoice : public cIJQUnknown {
 public:
  virtual bool Recompute() = 0;
  virtual bool SetRolloff(float x, float y, float z) = 0;
  virtual bool GetRolloff(float* x, float* y, float* z) = 0;
  virtual bool SetRolloffAll(float r) = 0;
  virtual float GetRolloffLength() = 0;

 protected:
  ~cIKVSound3DVoice() = default;
};
