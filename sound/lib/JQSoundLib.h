// The sound library: a flat interface of plain functions over process-wide state.
//
// Every entry returns a signed 32-bit result; a negative value is one of the error codes
// below, zero or a positive value is success or the asked-for value. Levels are 0..127,
// pitch factors unsigned 16-bit 4.12 fixed point (4096 = unchanged), angles 16-bit
// (0x10000 a full turn, 0 ahead, 0x4000 right, 0xC000 left).
//
// A playing sound is named by a ChannelHandle, (serial << 8) | leader voice index. The
// client brackets every channel operation with LockMixer / UnlockMixer (they nest).
#pragma once
#include <cstdint>

namespace nJQSound {

using ChannelHandle = int32_t;

// Result codes.
inline constexpr int32_t kSoundOk = 0;
inline constexpr int32_t kSoundErrDevice = -1;           // DirectSound, a buffer or a format failed
inline constexpr int32_t kSoundErrArgument = -5;         // flag not 0, unknown kind, unsupported mode
inline constexpr int32_t kSoundErrHardwareChannels = -7; // a hardware voice asked for more than one channel
inline constexpr int32_t kSoundErrHandle = -8;           // the handle names no playing channel
inline constexpr int32_t kSoundErrNoResource = -9;       // no voice, slot, pool memory or hardware buffer
inline constexpr int32_t kSoundErrNotStarted = -10;      // not started; at the probe: no driver
inline constexpr int32_t kSoundErrQueueFull = -13;
inline constexpr int32_t kSoundErrNotStartedShutdown = -14;
inline constexpr int32_t kSoundErrNoBufferKey = -15;
inline constexpr int32_t kSoundErrDeviceInUse = -18;

// Voice-class flags.
inline constexpr uint16_t kClassStatic = 0x01;    // whole-sound buffer
inline constexpr uint16_t kClassStreamed = 0x02;  // streamed buffer
inline constexpr uint16_t kClassSoftware = 0x04;
inline constexpr uint16_t kClassHardware = 0x10;
inline constexpr uint16_t kClassMarker20 = 0x20;
inline constexpr uint16_t kClassMarker80 = 0x80;

inline constexpr int kMaxVoiceClasses = 3;

// The writable part of the configuration.
struct ConfigWritable {
  uint16_t mixRate = 44100;
  uint8_t softwareVoices = 32;
  uint8_t hardwareVoices = 0;
  uint8_t latencyAdjustment = 0;     // 255: 10 ms less, 1: 20 ms more, 2: 50 ms more
  uint8_t equalPriorityStealing = 1;
  uint8_t allowSSE = 1;
  uint8_t useHardwareReverb = 0;
  uint8_t resamplingQuality = 25;    // 0..100; 50 and above: cubic
  uint8_t streamSlots = 16;          // at most 32
  uint8_t speakers = 2;              // 1, 2, 4 or 5
  uint8_t lowFrequency = 0;
  uint8_t classCount = 1;
  uint16_t classList[kMaxVoiceClasses] = {0x24, 0, 0};
  uint16_t threeChannelAngles[3] = {0, 0, 0};  // used in the order third, first, second
};

// The configuration record: the probe part (written by the probe, never taken back by
// SetConfig), then the writable part.
struct Config {
  uint16_t lowestMixRate = 11025;
  uint16_t highestMixRate = 48000;
  uint8_t fewestSpeakers = 1;
  uint8_t mostSpeakers = 2;
  uint8_t mostSoftwareVoices = 128;
  uint8_t mostHardwareVoices = 0;
  uint8_t hardwareReverbAvailable = 0;
  uint8_t templateCount = 1;
  uint16_t templates[kMaxVoiceClasses] = {0x24, 0, 0};
  ConfigWritable writable;
};

struct SoundParams {
  int16_t basePitch = 0;          // cents
  uint8_t volume = 127;
  uint8_t sendScale = 0;
  uint8_t bendRange = 0;          // semitones
  uint8_t decoderContinuity = 0;
  uint16_t wantedClassFlags = 0;  // 0 = any
  int16_t directions[6] = {};     // 16-bit angle of each source channel
  const void* timeStretchTables[6] = {};
};

struct PlayParams {
  uint8_t volume = 127;
  uint8_t pitchBend = 64;
  uint8_t dryLevel = 127;
  uint8_t sendLevel = 127;
  int16_t azimuth = 0;
  int16_t elevation = 0;
  uint16_t pitchMultiplier = 4096;
  uint16_t tempo = 4096;
  uint16_t lowPassCutoff = 65535;
  uint16_t highPassCutoff = 0;
};

// ---- Configuration and lifecycle ----------------------------------------------------------
int32_t SetMemoryBlock(int32_t flag, void* block, uint32_t size);
int32_t GetConfig(Config* out);
int32_t SetConfig(const Config* config);
int32_t IsOutputModeSupported(int32_t mode, int32_t* out);
int32_t SelectOutputMode(int32_t mode);
int32_t GetOutputMode(int32_t* out);
int32_t GetSupportedMixRate(int32_t flag, int32_t wanted, int32_t* out);
int32_t SetMixRate(int32_t flag, int32_t rate);
int32_t GetMixRate(int32_t flag, int32_t* out);
int32_t GetMaxVoiceCount(int32_t kind, int32_t* out);
int32_t SetVoiceCount(int32_t kind, int32_t count);
int32_t GetVoiceCount(int32_t kind, int32_t* out);
int32_t IsHardwareReverbAvailable(int32_t* out);
int32_t SetUseHardwareReverb(int32_t use);
int32_t GetUseHardwareReverb(int32_t* out);
int32_t SetStreamSlotCount(int32_t count);
int32_t StartOutput(int32_t flags);
int32_t IsOutputStarted();
int32_t StopOutput();
int32_t SetMasterVolume(int32_t volume);
// A software reverb program (caller-owned; must stay valid while SetReverb builds from it).
struct ReverbProgram {
  const uint8_t* bytes;
  uint32_t length;
};
// decay: for the hardware class the decay time (x 2^-24 x 100 s, -1 unchanged); for the
// software class with type 1 a pointer to a ReverbProgram (pointer-sized for that reason).
int32_t SetReverb(int32_t mask, int32_t level, int32_t type, intptr_t decay, int32_t damping);
int32_t SetReverbLevel(int32_t mask, int32_t level);
int32_t LockMixer();
int32_t UnlockMixer();
int32_t GetOutputDelay();
int32_t MapDeviceResult(int32_t result);

// ---- Channels -------------------------------------------------------------------------------
int32_t InitSoundParams(SoundParams* out);
int32_t InitPlayParams(PlayParams* out);
int32_t SetChannelVolume(ChannelHandle handle, int32_t volume);
int32_t FadeChannelVolume(ChannelHandle handle, int32_t ticks, int32_t volume);
int32_t GetChannelVolume(ChannelHandle handle);
int32_t SetChannelPitch(ChannelHandle handle, int32_t multiplier);
int32_t SetChannelPosition(ChannelHandle handle, int32_t azimuth, int32_t elevation);
int32_t SetChannelSend(ChannelHandle handle, int32_t slot, int32_t level);
int32_t SetChannelDryLevel(ChannelHandle handle, int32_t level);
int32_t IsChannelStopped(ChannelHandle handle);

// ---- Processing nodes, filters and caller effects ---------------------------------------------
// A node of a voice's processing chain. process(node, frames, a, b, channel) asks its input
// (if any) for the frames into `a`, handing `b` as the input's scratch, then turns `a` into
// `b` and returns the frames produced: 0 means nothing now (silence), negative that the
// source ended. Every node kind starts with this header.
struct ProcessingNode;
using NodeProcessFn = int32_t (*)(ProcessingNode* node, uint32_t frames, float* a, float* b, uint8_t channel);
using NodeReleaseFn = void (*)(ProcessingNode* node);
struct ProcessingNode {
  NodeProcessFn process;
  NodeReleaseFn release;    // or null
  ProcessingNode* input;    // towards the source
  ProcessingNode* input2;   // adders
  ProcessingNode* output;   // towards the output
  ProcessingNode* output2;
  uint16_t key;             // chains are ordered by ascending key from the head
  uint8_t channel;          // handed to the input's process call
  uint8_t spare;
};

// Asks the node's input for `frames` into `a` (the input's scratch is `b`); a node without an
// input works on what is in `a` and gets `frames`.
int32_t PullInput(ProcessingNode* node, uint32_t frames, float* a, float* b);

// A caller effect: a node of nodeSize bytes (at least the header) made for every member of a
// software channel; the constructor sees the cleared node, the user data and the member's
// channel index.
struct EffectRecord {
  void (*construct)(ProcessingNode* node, void* user, int32_t channel);
  uint32_t nodeSize;
  uint16_t key;
  void* user;
  NodeProcessFn process;
  NodeReleaseFn release;
};

int32_t SetChannelLowPass(ChannelHandle handle, int32_t cutoff);
int32_t SetChannelHighPass(ChannelHandle handle, int32_t cutoff);
int32_t SetChannelTempo(ChannelHandle handle, int32_t tempo);
int32_t AddChannelEffect(ChannelHandle handle, const EffectRecord* effect);
int32_t RemoveChannelEffect(ChannelHandle handle, int32_t key);

// ---- Streams ----------------------------------------------------------------------------------
// Format codes.
inline constexpr uint8_t kFormatPcm16 = 8;
inline constexpr uint8_t kFormatPcm8 = 9;
inline constexpr uint8_t kFormatAdpcm = 10;

struct SoundFormat {
  uint16_t rate;
  uint8_t channels;
  uint8_t formatCode;
};

// What QueueStreamBuffer reads: the length in frames of each channel (bit 31: the buffer
// continues the previous one), then one data pointer per channel (planar data).
inline constexpr uint32_t kStreamContinues = 0x80000000u;
struct StreamBuffer {
  uint32_t reserved0;
  uint32_t length;
  uint32_t reserved1;
  const void* data[6];
};

using StreamBufferDoneFn = void (*)(const void* data, void* user);
using StreamConsumedFn = void (*)(int32_t slot, uint32_t frames, void* user);

// Size of a stream record whose queue holds `entries` entries (-5 for fewer than 1).
int32_t GetStreamRecordSize(int32_t entries);
int32_t OpenStream(StreamBufferDoneFn bufferDone, StreamConsumedFn consumed, void* user, void* record, uint32_t size);
int32_t PlayStream(int32_t slot, const SoundFormat* format, const SoundParams* sound, const PlayParams* play);
int32_t QueueStreamBuffer(int32_t slot, const StreamBuffer* buffer);
int32_t GetStreamQueuedBytes(int32_t slot);
int32_t StopStream(int32_t slot);
int32_t CloseStream(int32_t slot);

// ---- Capture log --------------------------------------------------------------------------------
// Receives each mixed piece as interleaved big-endian 16-bit samples.
using CaptureCallback = void (*)(uint32_t frames, const uint8_t* buffer);
// On: a new "sndlog%i.aif" in the working directory (unless a callback is set); off: the
// file is finished.
int32_t EnableCapture(int32_t on);
// A callback takes the place of the file from then on; null returns to the file.
int32_t SetCaptureCallback(CaptureCallback callback);

}  // namespace nJQSound
