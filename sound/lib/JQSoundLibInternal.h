// The sound library's process-wide state and its internal operations, shared by the
// library's files and open to its tests.
#pragma once
#include <atomic>
#include <cstdint>

#include "platform/sound/JQDSound.h"
#include "platform/win/JQWinTypes.h"
#include "sound/lib/JQSoundLib.h"

namespace nJQSound {

using nJQDSound::IDirectSound;
using nJQDSound::IDirectSound3DBuffer;
using nJQDSound::IDirectSoundBuffer;
using nJQDSound::IKsPropertySet;

// ---- Memory pool in the caller's block -------------------------------------------------------
// The head of the block: offsets from the block's start and sizes in bytes.
struct MemoryPool {
  uint32_t dataBase;         // first 16-byte boundary at least 24 bytes into the block
  uint32_t tableEnd;         // block size - 8: the first descriptor; the table grows downward
  uint32_t size;
  int32_t freeLimit;         // data offsets must end at or below it
  int32_t lowestFreeLimit;   // lowest free space seen
  uint32_t count;            // descriptors
};
struct PoolDescriptor {
  uint32_t offset;  // from the data base
  uint32_t length;
};
// Builds the pool in a cleared block; false when the block cannot hold its head and table.
bool PoolInit(void* block, uint32_t size);
void* PoolAlloc(uint32_t n);
void PoolFree(void* p);
int32_t PoolPeakUse();

// ---- Voices ----------------------------------------------------------------------------------
struct VoiceRecord {
  ChannelHandle handle;   // on the leader; -1 on the other members
  int16_t members[6];     // on the leader; entry 0 is the leader
  int16_t leader;         // -1 on the leader
  uint16_t azimuth;
  int16_t elevation;
  uint16_t sourceRate;
  uint8_t formatCode;
  uint8_t channels;
  uint16_t classFlags;
  uint8_t priority;
  uint32_t startTick;
  uint8_t volume;
  float fadeStep, fadeTarget, fadeLevel;
  int32_t envelopeStep, envelopeLevel;  // 16.16
  uint32_t envelopeCountdown;
  float computedVolume;
  int16_t deviations[6];
  uint8_t lowFrequency;
  uint8_t dryLevel, sendScale, sendLevel;
  uint16_t effectiveSend;
  uint8_t pitchBend;
  uint16_t bendRange;  // cents
  uint8_t state;       // 0 free, 1 playing
  uint16_t tempo;
  int32_t baseCents;
  uint16_t cachedPitch;  // 0: stale
  uint16_t pitchMultiplier;
  uint16_t effectivePitch;
};

// What a streamed hardware voice's chain produces for a piece: samples written into `out`
// (frames 16-bit mono). Results below 2 give silence; a negative result means the source
// ended.
using VoiceChainFn = int32_t (*)(void* context, int16_t* out, uint32_t frames);

struct VoiceBinding;
struct VoiceBindingOps {
  void (*release)(VoiceBinding&);
  void (*setFrequency)(VoiceBinding&, uint32_t pitch);
  void (*setSend)(VoiceBinding&, uint32_t send);
  void (*setLatency)(VoiceBinding&, uint32_t ms);
  int32_t (*freeSpace)(VoiceBinding&);
  int32_t (*start)(VoiceBinding&);
  int32_t (*finished)(VoiceBinding&);
  int32_t (*fill)(VoiceBinding&, uint32_t frames);
};

struct VoiceBinding {
  float gains[6];        // per speaker
  float targetGains[6];  // software voices: what the mixer ramps to
  // Hardware voice output state.
  bool hardware;
  bool streaming;
  bool looping;
  float frequencyFactor;  // recorded rate / 4096
  uint32_t frequency;
  uint32_t latencyMs;
  uint32_t latencyFrames;
  uint32_t written;      // position in the hardware ring, frames
  int32_t endCountdown;  // -1: not running
  bool ended;
  IDirectSoundBuffer* buffer;
  IDirectSound3DBuffer* buffer3D;
  IKsPropertySet* props;
  VoiceChainFn chain;
  void* chainContext;
  const VoiceBindingOps* ops;
};

int32_t MatchVoiceClass(int32_t* cursor, uint16_t wanted, int32_t channels);
int32_t AllocateVoices(int32_t first, int32_t end, int32_t n, uint8_t priority, int16_t* picked);
void FreeVoice(int32_t index);
int32_t ResolveChannel(ChannelHandle handle);
int32_t StopChannel(ChannelHandle handle);
float ComputeVoiceVolume(int32_t index);
void ApplyVoiceGain(int32_t index);
void ApplyVoicePosition(int32_t index);
uint16_t ComputeVoicePitch(int32_t leader);
uint16_t CentsToPitch(int32_t cents);
uint8_t CentsTableT(int32_t j);
void ApplyVoicePitch(int32_t leader);
void ApplyVoiceSend(int32_t leader);
void BuildSpeakerGainTable();
void SetUpSpeakerLayout();
void TickVoices();
double SeriesSin(double x);
double SeriesCos(double x);
uint16_t LayoutAngle(int32_t mode, int32_t channels, int32_t i);
uint16_t NominalAngle(int32_t channels, int32_t i);
// The voice part of starting a sound: classes tried in list order, voices taken and set
// up, the binding started. The handle, or the last failure.
int32_t StartVoices(const SoundParams& sound, const PlayParams& play, int32_t channels, uint32_t rate,
                    uint8_t formatCode, VoiceChainFn chain = nullptr, void* chainContext = nullptr);

// ---- Output ----------------------------------------------------------------------------------
int32_t ProbeDirectSound(uint32_t* hardware3D, uint32_t* speakers, uint8_t* modeTable, uint8_t* reverbAvailable);
int32_t StartMixer();
void StopMixer();
int32_t OpenDirectSound();
int32_t CreateOutputBuffer(int32_t channels, uint32_t rate);
void UpdateOutputBuffer();
void FillOutput(int16_t* out, uint32_t frames);
void MixToOutput(int16_t* out, uint32_t frames);
// One pass of the mixer thread's loop body at the given time (ms).
void MixerPass(uint32_t now);
int32_t SetHardwareReverb(int32_t type, int32_t decay, int32_t damping);
uint32_t HardwareReverbEnvironment(int32_t type);
int16_t VolumeAttenuation(int32_t volume);
uint16_t QuarterWaveSine(int32_t i);
int32_t StartHardwareVoice(int32_t index, uint16_t classFlags, VoiceChainFn chain, void* context);
void ReleaseBinding(int32_t index);
void PollHardwareVoices();
void RefillHardwareStreams();

struct ReverbRecord {
  int32_t level;
  int32_t type;
  int32_t decay;
  int32_t damping;
};

struct OutputState {
  IDirectSound* ds;
  IDirectSoundBuffer* primary;
  IDirectSoundBuffer* output;
  uint32_t bytesPerFrame;
  uint32_t length;  // frames
  uint32_t half;
  uint32_t lastWritten;
  uint32_t blockCount;
  uint32_t framesEmitted;
  uint32_t blockRemaining;
  uint32_t currentStart, previousStart;
  uint32_t shortPeak, longPeak;
  int32_t decayCountdown;
  uint32_t margin;
  uint32_t baseWriteAhead;
  uint32_t passCount;
  // Hardware reverb.
  IDirectSoundBuffer* reverbBuffer;
  IKsPropertySet* reverbProps;
  bool reverbAvailable;
  int32_t reverbType, reverbDecay, reverbDamping;
  uint32_t minFrequency, maxFrequency;
  bool frequenciesRead;
  int16_t* scratch[2];
  void* scratchRaw[2];
};

struct LibState {
  bool started = false;
  Config config;
  ConfigWritable shadow;
  bool configFilled = false;
  bool validated = false;
  void* block = nullptr;
  uint32_t blockSize = 0;
  int32_t outputMode = 1;
  int32_t wantedHardwareVoices = 0;
  float masterVolume = 1.0f;
  bool probed = false;
  int32_t probeResult = 0;
  uint8_t modeTable[9] = {};
  uint32_t probeSpeakers = 0;
  uint32_t probeHardware3D = 0;
  uint8_t probeReverb = 0;
  uint32_t cpuFlags = 0;  // bit 0 SSE, bit 1 3DNow!
  bool hardwareInUse = false, staticHardwareClass = false, streamedHardwareClass = false;
  nJQWin::HANDLE mutex = nullptr;
  // Voices.
  VoiceRecord* voices = nullptr;
  int32_t voiceTotal = 0;
  int32_t serial = 0;
  uint32_t tick = 0;
  int32_t outputChannels = 2;
  int32_t speakerMode = 1;
  uint8_t (*speakerGains)[256] = nullptr;  // per speaker
  ReverbRecord reverb[2] = {};  // 0 software, 1 hardware
  // Output.
  OutputState out = {};
  VoiceBinding* bindings = nullptr;
  void** staticBuffers = nullptr;
  std::atomic<bool> running{false};
  std::atomic<bool> alive{false};
  nJQWin::HANDLE thread = nullptr;
  bool exitHookRegistered = false;
  bool manualPasses = false;  // tests: no thread, passes run by MixerPass
};

LibState& Lib();
int32_t InitLibrary(void* block, uint32_t size);
int32_t ShutdownLibrary();
int32_t ProbeDevice();
void ValidateConfig();

// Tests: stop everything and forget the probe, so the next GetConfig probes again.
void JQSoundLibResetForTests();
// Tests: when set, StartMixer starts no thread; passes are run with MixerPass.
void JQSoundLibSetManualPasses(bool manual);

}  // namespace nJQSound
