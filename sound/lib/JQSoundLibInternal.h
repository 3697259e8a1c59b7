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
// With a stream slot, a class without a decoder for the format is refused (-5). anyClass
// tells whether any class matched at all.
int32_t StartVoices(const SoundParams& sound, const PlayParams& play, int32_t channels, uint32_t rate,
                    uint8_t formatCode, int32_t streamSlot = -1, VoiceChainFn chain = nullptr,
                    void* chainContext = nullptr, bool* anyClass = nullptr);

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

// ---- Software mixing and processing nodes -------------------------------------------------------
inline constexpr uint32_t kPieceFrames = 256;
// Scratch frames: a resampler at 4.0 asks 4 x 256 + 4 frames of its input for one piece, and
// the time-stretch node pulls its own input in steps no larger than the scratch.
inline constexpr uint32_t kScratchFrames = 4096;

// Chain keys.
inline constexpr uint16_t kKeyDecoder = 240, kKeyTimeStretch = 200, kKeyResampler = 160, kKeyHighPass = 80,
                          kKeyLowPass = 40;
inline constexpr uint16_t kHwKeyDecoder = 5, kHwKeyTimeStretch = 4, kHwKeyHighPass = 3, kHwKeyLowPass = 2,
                          kHwKeyConverter = 1;

struct MixingRecord {
  uint8_t state;  // 0 free, 1 built, 2 playing
  bool gainsChanged;
  float gains[6], targetGains[6];
  float send, targetSend;
  float lastSample;
  ProcessingNode* head;
  ProcessingNode* decoder;
  ProcessingNode* timeStretch;
  ProcessingNode* resampler;
  ProcessingNode* lowPass;
  ProcessingNode* highPass;
};

using MulAddFn = void (*)(float* dst, const float* src, float gain, uint32_t n);

// The software reverb graph built from a program's variant.
struct ReverbGraph {
  ProcessingNode** nodes;
  uint32_t count;
  ProcessingNode* slots[7];  // slot s feeds bus s - 1
  int32_t inputIndex;
  int32_t variant;
};

struct MixingState {
  bool built;
  int32_t channels;
  bool interleave;
  int32_t softwareVoices;
  uint32_t rate;
  float* bus[6];
  float residual[6];
  ProcessingNode* converter[6];
  float* reverbBus;
  float reverbResidual;
  bool reverbActive;
  uint32_t reverbIdle;
  ReverbGraph reverb;
  float* scratch[2];
  int16_t* planes[6];
  void (*voiceEnd)(int32_t index);
  MulAddFn mulAdd;
  float byteTable[256];
  MixingRecord* records;  // one per voice (hardware voices keep their stream chain here)
  int32_t recordCount;
  void* block;            // buses, scratch and planes
};

// Multiply-add kernels: dst[i] += gain x src[i]. The SSE form takes sixteen frames per step
// while both pointers are 16-byte aligned; both give the same bits.
void MulAddScalar(float* dst, const float* src, float gain, uint32_t n);
void MulAddSse(float* dst, const float* src, float gain, uint32_t n);
// 16-bit samples to floats, eight per step.
void Convert16(float* dst, const int16_t* src, uint32_t n);
// Float to saturated 16-bit (round to nearest, ties to even).
int16_t ConvertSample(float x);

// Node kinds.
ProcessingNode* MakeOutputConverter(uint16_t key);
ProcessingNode* MakeResampler(uint32_t ratio, bool cubic);
void SetResamplerRatio(ProcessingNode* node, uint32_t ratio);
ProcessingNode* MakeOnePole(float c, float g, uint16_t key);
void SetOnePole(ProcessingNode* node, float c, float g);
struct FirTaps {
  float t[5];  // t4 at the centre
};
FirTaps FirLowPass(float f);
FirTaps FirHighPass(float f);
FirTaps FirBandPass(float f1, float f2);
ProcessingNode* MakeFir(const FirTaps& taps, uint16_t key);
void SetFir(ProcessingNode* node, const FirTaps& taps);
// Time-stretch over a table; it waits for the queued frames of the stream playing on the voice.
ProcessingNode* MakeTimeStretch(const uint8_t* table, float factor, int32_t voice, uint16_t key);
void SetTimeStretchFactor(ProcessingNode* node, float factor);
// Resampling kernels over a window (sample index 0 at w[0]).
float LinearKernel(const float* w, uint32_t pos, uint32_t fraction);
float CubicKernel(const float* w, uint32_t pos, uint32_t fraction);
// Frees a node after its release operation.
void FreeNode(ProcessingNode* node);

// Chains: insert by key from the head, unlink.
void InsertNode(ProcessingNode** head, ProcessingNode* node);
void UnlinkNode(ProcessingNode** head, ProcessingNode* node);
ProcessingNode* FindNode(ProcessingNode* head, uint16_t key);

int32_t SetUpSoftwareMixing(uint32_t rate, int32_t softwareVoices, int32_t channels, bool interleave);
void FreeSoftwareMixing();
void MixBlock(int16_t** planes, uint32_t frames);
int32_t RampGains(MixingRecord& record);
void ReleaseMixingRecord(int32_t index);
// Builds the members' records of a software sound (decoder, time-stretch); -9 on pool
// exhaustion (nothing is left built), -5 when a stream has no decoder for the format.
int32_t BuildSoftwareVoices(int32_t leader, const SoundParams& sound, int32_t streamSlot);
// Builds a streamed hardware voice's chain (decoder, time-stretch, output converter).
int32_t BuildHardwareChain(int32_t index, const SoundParams& sound, int32_t streamSlot);
int32_t RunHardwareChain(void* context, int16_t* out, uint32_t frames);
void FreeVoiceChain(int32_t index);
const VoiceBindingOps* SoftwareBindingOps();
// A software voice's new target gains (the mixer ramps to them).
void SetSoftwareGains(int32_t index, const float* targets);

// ---- Software reverb ----------------------------------------------------------------------------
// Pulls nest as deep as the longest chain of links: deeper programs are refused.
inline constexpr uint32_t kMaxReverbDepth = 1024;
struct ReverbLayout {
  uint8_t version;
  int32_t variant;
  uint32_t nodes[7], links[7];
  uint32_t nodeOffset[7], linkOffset[7];
};
// Checks the whole program against its length (counts, kinds, codes, links, cycles) and
// picks the variant for the channel count; -5 for a program that cannot be used.
int32_t ValidateReverbProgram(const uint8_t* bytes, uint32_t length, int32_t channels, ReverbLayout* out);
// Builds the graph (all or nothing; a refused program leaves the previous graph).
int32_t BuildReverbGraph(const ReverbProgram* program);
void RemoveReverbGraph();
void ProcessReverb(uint32_t frames);
int32_t ReverbSlot(int32_t variant, int32_t channels, int32_t code);
// The further buses that get bus `bus`'s signal; returns their count.
int32_t ReverbSpread(int32_t variant, int32_t channels, int32_t bus, int32_t out[6]);
uint32_t NextPrime(uint32_t x);
double SeriesSqrt1p(double x);
uint32_t AllPassLineLength(uint32_t rate, int32_t ms);
struct ResonatorCoefficients {
  bool through;
  double inGain, fb1, fb2;
};
ResonatorCoefficients ResonatorSetUp(double rate, double centre, double bandwidth, double gain);

// ---- Capture log -----------------------------------------------------------------------------------
struct CaptureState {
  bool on;
  CaptureCallback callback;
  nJQWin::HANDLE file;
  uint32_t frames;
  uint32_t channels;
  uint32_t rate;
  uint8_t buffer[kPieceFrames * 6 * 2];
};
void OpenCapture();
void WriteCapture(int16_t* const* planes, uint32_t frames);
void FinishCapture();
void AiffExtendedRate(uint32_t rate, uint8_t out[10]);
void AiffHeader(uint32_t channels, uint32_t frames, uint32_t rate, uint8_t out[82]);

// ---- Streams and decoders ------------------------------------------------------------------------
struct StreamQueueEntry {
  uint32_t sequence;
  uint32_t length;  // frames, bit 31 the continuation flag
  const void* data[6];
};

struct StreamRecord {
  int32_t handle;
  uint32_t nextSequence;
  uint32_t retired;
  uint32_t takenByAll;
  uint32_t taken[6];
  uint16_t readIndex[6];
  uint16_t queued[6];
  uint16_t capacity;
  uint8_t reportingChannel;
  uint16_t retireIndex;
  uint16_t writeIndex;
  uint32_t framesQueued;
  uint32_t framesUnreported;
  StreamRecord* self;
  StreamBufferDoneFn bufferDone;
  StreamConsumedFn consumed;
  void* user;
  SoundFormat format;
  const void* timeStretch[6];
  StreamQueueEntry* Entries() { return reinterpret_cast<StreamQueueEntry*>(this + 1); }
};

inline constexpr int32_t kMaxStreamSlots = 32;
inline constexpr int32_t kMaxStreamEvents = 96;

struct StreamEvent {
  uint16_t kind;  // 1 buffer done, 0 consumed
  uint16_t slot;
  uintptr_t value;  // the buffer's first data pointer, or frames
};

struct StreamState {
  StreamRecord* slots[kMaxStreamSlots];
  StreamEvent events[kMaxStreamEvents];
  int32_t eventCount;
};

enum class DecoderFamily : uint8_t { None, Pcm8, Pcm16, Adpcm, Lpc };
// The decoder family of a format code for a voice class (hardware streams read unknown codes
// as 16-bit PCM).
DecoderFamily FormatDecoder(uint8_t code, bool hardware);
// A streamed decoder node for a voice's channel; null when the family has none or the pool is
// exhausted.
ProcessingNode* MakeStreamDecoder(DecoderFamily family, int32_t voice, uint8_t continuity, uint16_t key);
// The stream slot playing on the voice's leader (the hint, where it was found before, is
// tried first), or -1.
int32_t FindVoiceStream(int32_t voice, int32_t hint = -1);
const void* NextStreamBuffer(int32_t slot, int32_t channel, uint32_t* length, bool* flag, bool* got);
void NoteStreamConsumed(int32_t slot, int32_t channel, uint32_t frames);
void DeliverStreamEvents();
void QueueStreamEvent(uint16_t kind, int32_t slot, uintptr_t value);
// Decodes one ADPCM frame (15 bytes, or 61 for a raw 0xEE frame) into 28 samples, with the
// history in y1 (y[-1]) and y2 (y[-2]); returns the bytes read.
uint32_t DecodeAdpcmFrame(const uint8_t* data, float* out, float& y1, float& y2);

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
  MixingState mix = {};
  StreamState streams = {};
  CaptureState capture = {};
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
