#pragma once
// The sound system service: the one client of the sound library. It starts
// the library's output with the program's settings, owns the library's memory
// block, keeps the listener that 3D voices read (position, orientation,
// hearing point, attenuation factors and the matrix into listener space), and
// offers master volume, reverb and the output configuration. After Start it
// registers with the audio service, which forwards listener, volume and
// reverb settings to it and ticks it every 20 ms.
//
// Threads: Start, Stop and the setters run on the main thread; Update (the
// matrix rebuild) on the audio service's timer thread. The listener fields
// are guarded by one lock, so a rebuild sees one consistent set of vectors.
#include <atomic>
#include <vector>

#include "framework/core/JQCriticalSection.h"
#include "framework/core/JQDirector.h"
#include "framework/core/JQSystemService.h"
#include "framework/util/KVAudioServiceIf.h"

constexpr uint32 kClsidKVSoundSystem = 0x499B183A;
constexpr uint32 kSoundSystemService = 0xE99B3207;
constexpr uint32 kIIDSoundDevice = 0x899B182D;
constexpr uint32 kKVSoundSystemDirectorID = 0x29A6F77E;
constexpr uint32 kSoundSystemMemoryBytes = 200000;

struct sKVVector3 {
  float x = 0, y = 0, z = 0;
};

// The output configuration and the listener as voices read it.
class cIKVSoundDevice : public cIJQUnknown {
 public:
  virtual bool IsStereoAvailable() = 0;
  virtual bool SetCaptureCallback(void (*callback)(uint32_t frames, const uint8_t* buffer)) = 0;
  virtual bool ClearCaptureCallback() = 0;
  virtual bool GetListenerMatrix(float* out9) = 0;
  virtual bool SetRolloffFactors(float x, float y, float z) = 0;
  virtual bool GetRolloffFactors(float* x, float* y, float* z) = 0;
  virtual bool IsOutputModeSupported(sint32 mode) = 0;
  virtual bool SelectOutputMode(sint32 mode) = 0;
  virtual bool GetOutputMode(sint32* mode) = 0;
  virtual bool GetSupportedMixRate(sint32 wanted, sint32* actual) = 0;
  virtual bool SetMixRate(sint32 rate) = 0;
  virtual bool GetMixRate(sint32* rate) = 0;
  virtual bool GetMaxVoiceCount(sint32 kind, sint32* n) = 0;
  virtual bool SetVoiceCount(sint32 kind, sint32 n) = 0;
  virtual bool GetVoiceCount(sint32 kind, sint32* n) = 0;
  virtual bool GetUseHardwareReverb() = 0;
  virtual bool SetUseHardwareReverb(bool use) = 0;
  virtual bool GetLibraryHardwareReverb() = 0;
  virtual bool SetStreamSlotCount(sint32 n) = 0;
  // True when the point differed (and was stored).
  virtual bool SetHearingPoint(const sKVVector3& point) = 0;
  // True when the up vector differed; the hearing point is not touched.
  virtual bool SetListener(const sKVVector3& position, const sKVVector3& forward, const sKVVector3& up) = 0;
  virtual bool GetHearingPoint(sKVVector3* out) = 0;
  virtual bool GetListener(sKVVector3* position, sKVVector3* forward, sKVVector3* up) = 0;

 protected:
  ~cIKVSoundDevice() = default;
};

class cKVSoundSystem final : public cJQSystemService,
                             public cIKVSoundUpdatable,
                             public cIKVSoundSystem,
                             public cIKVSoundDevice,
                             public cIKVSoundListener,
                             public cIKVSoundListenerEx,
                             public cIKVSoundReverb {
 public:
  cKVSoundSystem();
  ~cKVSoundSystem() override;

  bool QueryInterface(uint32 iid, void** out) override;
  JQ_SERVICE_REFCOUNT()

  // -- System service (and the listener's Start/Stop).
  bool Start() override;
  bool Stop() override;
  bool Tick(uint32) override { return true; }
  bool Idle(uint32) override { return true; }
  sint32 GetTickPriority() override { return 0; }

  // -- cIKVSoundUpdatable: rebuilds the listener matrix when the listener changed.
  bool Update(sint32 elapsedMs) override;

  // -- cIKVSoundSystem: master volume 0..1.
  bool SetVolume(sint32 volume) override;
  sint32 GetVolume() override;
  bool SetFlag() override;
  bool ClearFlag() override;
  bool GetFlag() override;

  // -- cIKVSoundDevice.
  bool IsStereoAvailable() override;
  bool SetCaptureCallback(void (*callback)(uint32_t frames, const uint8_t* buffer)) override;
  bool ClearCaptureCallback() override;
  bool GetListenerMatrix(float* out9) override;
  bool SetRolloffFactors(float x, float y, float z) override;
  bool GetRolloffFactors(float* x, float* y, float* z) override;
  bool IsOutputModeSupported(sint32 mode) override;
  bool SelectOutputMode(sint32 mode) override;
  bool GetOutputMode(sint32* mode) override;
  bool GetSupportedMixRate(sint32 wanted, sint32* actual) override;
  bool SetMixRate(sint32 rate) override;
  bool GetMixRate(sint32* rate) override;
  bool GetMaxVoiceCount(sint32 kind, sint32* n) override;
  bool SetVoiceCount(sint32 kind, sint32 n) override;
  bool GetVoiceCount(sint32 kind, sint32* n) override;
  bool GetUseHardwareReverb() override { return mbUseHardwareReverb; }
  bool SetUseHardwareReverb(bool use) override;
  bool GetLibraryHardwareReverb() override;
  bool SetStreamSlotCount(sint32 n) override;
  bool SetHearingPoint(const sKVVector3& point) override;
  bool SetListener(const sKVVector3& position, const sKVVector3& forward, const sKVVector3& up) override;
  bool GetHearingPoint(sKVVector3* out) override;
  bool GetListener(sKVVector3* position, sKVVector3* forward, sKVVector3* up) override;

  // -- cIKVSoundListener.
  bool Apply() override { return true; }
  bool GetPosition(float* x, float* y, float* z) override;
  bool SetPosition(float x, float y, float z) override;
  bool GetOrientation(float* fx, float* fy, float* fz, float* ux, float* uy, float* uz) override;
  bool SetOrientation(float fx, float fy, float fz, float ux, float uy, float uz) override;
  cIKVSoundListenerEx* GetListenerEx() override { return this; }

  // -- cIKVSoundListenerEx.
  bool GetMotion(float* x, float* y, float* z) override;
  bool SetMotion(float x, float y, float z) override;
  bool GetAll(float* px, float* py, float* pz, float* mx, float* my, float* mz, float* fx, float* fy, float* fz,
              float* ux, float* uy, float* uz) override;
  bool SetAll(float px, float py, float pz, float mx, float my, float mz, float fx, float fy, float fz, float ux,
              float uy, float uz) override;
  float GetAux1() override;
  bool SetAux1(float value) override;
  // The length of the rolloff-factor vector.
  float GetRolloff() override;
  bool SetRolloff(float rolloff) override;
  float GetAux2() override;
  bool SetAux2(float value) override;

  // -- cIKVSoundReverb: level 0..1.
  bool SetReverb(sint32 classMask, float level, sint32 type, sint32 decay, sint32 damping) override;
  bool SetReverbLevel(sint32 classMask, float level) override;

  // For tests and the voices: whether the orientation waits for a rebuild.
  bool IsOrientationPending();
  bool HoldsMemoryBlock() const { return !mBlock.empty(); }
  bool HoldsAudioService() const { return mpAudio != nullptr; }

  // The change test of the listener setters: a differs from b when a
  // component's ordered integer forms are more than 32 units below or 31 above.
  static bool Differs(const sKVVector3& stored, const sKVVector3& wanted);

 private:
  void RebuildMatrix();
  // Undoes what a Start did so far (output started here, block, audio service).
  void UndoStart(bool outputStartedHere);

  std::atomic<bool> mbRunning{false};
  std::vector<uint8_t> mBlock;
  float mfMasterVolume = 0.0f;
  cJQCriticalSection mListenerLock;  // the listener fields below
  sKVVector3 mForward{0, 1, 0}, mUp{0, 0, 1}, mPosition, mHearing, mMotion;
  float mMatrix[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  sKVVector3 mRolloff{1, 1, 1};
  float mfAux1 = 0.0f, mfAux2 = 0.0f;
  std::atomic<bool> mbUserFlag{false};
  bool mbOrientationPending = false;
  bool mbUseHardwareReverb = false;
  cIKVAudioService* mpAudio = nullptr;  // counted, from Start to Stop
};

cIJQUnknown* KVNewSoundSystemObject();

// The sound system module's director: the service class and the two voice
// classes; at start it creates the service and adds it to the framework.
class cKVSoundSystemDirector final : public cJQCOMDirector {
 public:
  cKVSoundSystemDirector();
  uint32 GetDirectorId() override { return kKVSoundSystemDirectorID; }
  // True when the service was made.
  bool OnStart(cIJQCOM* com) override;
};

cKVSoundSystemDirector* KVGetSoundSystemDirector();
