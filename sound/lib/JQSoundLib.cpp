// The library's interface, configuration, memory pool, lock and start/stop sequences.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "platform/win/JQWinSync.h"
#include "sound/lib/JQSoundLibInternal.h"

namespace nJQSound {

// Keeps one process-wide state and takes it from configuration through start to stop. The first
// GetConfig probes the device and fills in the limits; each setter edits a copy of the record and
// sends it through SetConfig to ValidateConfig, which trims it to those limits. StartOutput turns
// the selected mode and the wanted hardware voices into such a record, then InitLibrary lays the
// pool over the caller's block and starts the mixer. The block has to be set before each
// StartOutput, because StopOutput forgets it. The mutex exists only while the library is started,
// and voice records are walked under it.
LibState& Lib() {
  // Never destroyed: the exit hook and the mixer thread may use it while the process ends.
  static LibState* state = new LibState;
  return *state;
}

// ---- Memory pool ------------------------------------------------------------------------------
namespace {
MemoryPool* Pool() { return static_cast<MemoryPool*>(Lib().block); }
uint8_t* BlockBytes() { return static_cast<uint8_t*>(Lib().block); }
// The table grows downwards from the block's end, 8 bytes a step, while allocations grow upwards
// from dataBase: descriptor 0 lies at tableEnd, descriptor 1 at tableEnd - 8.
PoolDescriptor* Descriptor(uint32_t i) {
  return reinterpret_cast<PoolDescriptor*>(BlockBytes() + Pool()->tableEnd - 8 * i);
}
}  // namespace

bool PoolInit(void* block, uint32_t size) {
  // Head, alignment, one descriptor and room for the smallest allocation.
  if (!block || size < 128) return false;
  std::memset(block, 0, size);
  auto* pool = static_cast<MemoryPool*>(block);
  const uintptr_t base = reinterpret_cast<uintptr_t>(block);
  // Rounds the address itself, not the offset, up to 16. Since block lengths are multiples of 16
  // too, every pointer handed out is 16-byte aligned whatever the alignment of the caller's block.
  const uintptr_t data = (base + sizeof(MemoryPool) + 15) & ~uintptr_t{15};
  pool->dataBase = static_cast<uint32_t>(data - base);
  pool->tableEnd = size - 8;
  pool->size = size;
  // Limits count from dataBase, not from the start of the block, so the 47 bytes held back must
  // cover dataBase. If the head grew until dataBase passed 47, the last allocation could run into
  // the descriptor table.
  pool->freeLimit = static_cast<int32_t>(size) - 47;
  pool->lowestFreeLimit = static_cast<int32_t>(size) - 15;
  pool->count = 0;
  return true;
}

void* PoolAlloc(uint32_t n) {
  MemoryPool* pool = Pool();
  // The upper bound is itself a multiple of 16, so the rounding below can neither wrap nor leave
  // the signed 32-bit range.
  if (!pool || n == 0 || n > 0x7FFFFFF0u) return nullptr;
  const uint32_t len = (n + 15) & ~15u;
  const int64_t limit = static_cast<int64_t>(pool->freeLimit) - 8;  // after the new descriptor
  // First gap in block order, else above the last block.
  uint32_t at = 0;
  // Descriptors stay sorted by offset, and `at` is the end of the block before `pos`. With blocks
  // at 0..32 and 64..96, a request for 20 bytes becomes 32, fits at offset 32 and takes position
  // 1.
  uint32_t pos = 0;
  for (; pos < pool->count; ++pos) {
    const PoolDescriptor* d = Descriptor(pos);
    if (static_cast<int64_t>(at) + len <= d->offset) break;
    at = d->offset + d->length;
  }
  if (static_cast<int64_t>(at) + len > limit) return nullptr;
  // Moves from the top down, so that no descriptor is overwritten before it has been copied.
  for (uint32_t i = pool->count; i > pos; --i) *Descriptor(i) = *Descriptor(i - 1);
  *Descriptor(pos) = {at, len};
  ++pool->count;
  pool->freeLimit -= 8;
  const PoolDescriptor* last = Descriptor(pool->count - 1);
  // Thanks to the sorting the last descriptor is the highest block, so this is the room left above
  // everything in use. PoolFree never raises the recorded minimum, which makes it a peak for
  // PoolPeakUse.
  const int32_t freeNow = pool->freeLimit - static_cast<int32_t>(last->offset + last->length);
  pool->lowestFreeLimit = std::min(pool->lowestFreeLimit, freeNow);
  return BlockBytes() + pool->dataBase + at;
}

// Finds the block by its exact start; a pointer into the middle of one matches nothing and is
// ignored. Only used blocks are recorded, so neighbouring gaps merge by themselves once a
// descriptor is removed.
void PoolFree(void* p) {
  MemoryPool* pool = Pool();
  if (!pool || !p) return;
  const intptr_t off = static_cast<uint8_t*>(p) - (BlockBytes() + pool->dataBase);
  for (uint32_t i = 0; i < pool->count; ++i) {
    if (static_cast<intptr_t>(Descriptor(i)->offset) != off) continue;
    for (uint32_t j = i; j + 1 < pool->count; ++j) *Descriptor(j) = *Descriptor(j + 1);
    --pool->count;
    pool->freeLimit += 8;
    return;
  }
}

int32_t PoolPeakUse() {
  MemoryPool* pool = Pool();
  if (!pool) return 0;
  // A percentage of the whole block: size 1000 with a lowest limit of 400 gives 60. The product is
  // formed in 64 bits because 100 times a large pool would overflow 32.
  return static_cast<int32_t>((static_cast<int64_t>(pool->size) - pool->lowestFreeLimit) * 100 / pool->size);
}

// ---- Lock -----------------------------------------------------------------------------------
int32_t LockMixer() {
  // Does nothing before the start, when there is no mutex. A Win32 mutex may be taken again by the
  // thread that owns it, so public functions can lock inside a caller's lock, but each lock needs
  // its own unlock.
  if (Lib().mutex) nJQWin::WaitForSingleObject(Lib().mutex, nJQWin::INFINITE);
  return 0;
}

int32_t UnlockMixer() {
  if (Lib().mutex) nJQWin::ReleaseMutex(Lib().mutex);
  return 0;
}

// ---- Configuration --------------------------------------------------------------------------
int32_t MapDeviceResult(int32_t result) {
  switch (result) {
    case 0: return 0;
    case -19: return -1;
    case -18: return -7;
    case -15: return -8;
    case -14: return -4;
    case -10: return -9;
    case -9: return -2;
    case -6: return -2;
    case -8: return -10;
    case -7: return -11;
    default: return -6;
  }
}

namespace {
uint32_t ReadCpuFlags() {
  uint32_t flags = 0;
#if defined(__x86_64__) || defined(__i386__)
  __builtin_cpu_init();
  if (__builtin_cpu_supports("sse")) flags |= 1;
#endif
  return flags;
}
}  // namespace

int32_t ProbeDevice() {
  LibState& s = Lib();
  // A failure is remembered like a success, so the device is not tried again until the test reset
  // clears the flag.
  if (s.probed) return s.probeResult;
  std::memset(s.modeTable, 0, sizeof(s.modeTable));
  uint32_t hw = 0, speakers = 0;
  uint8_t reverb = 0;
  s.probeResult = ProbeDirectSound(&hw, &speakers, s.modeTable, &reverb);
  s.probed = true;
  s.probeHardware3D = hw;
  s.probeSpeakers = speakers;
  s.probeReverb = reverb;
  Config& c = s.config;
  c.lowestMixRate = 11025;
  c.highestMixRate = 48000;
  c.fewestSpeakers = 1;
  // At least one speaker, even when the probe reports none, so that the later clamp has a valid
  // range.
  c.mostSpeakers = static_cast<uint8_t>(speakers ? speakers : 1);
  c.mostSoftwareVoices = 128;
  c.mostHardwareVoices = static_cast<uint8_t>(std::min<uint32_t>(hw, 255));
  c.hardwareReverbAvailable = reverb;
  if (hw > 0) {
    c.templateCount = 3;
    c.templates[0] = 0x24;
    c.templates[1] = 0x91;
    c.templates[2] = 0x92;
  } else {
    c.templateCount = 1;
    c.templates[0] = 0x24;
    c.templates[1] = c.templates[2] = 0;
  }
  c.writable.useHardwareReverb = reverb;
  s.cpuFlags = ReadCpuFlags();
  return s.probeResult;
}

int32_t GetConfig(Config* out) {
  LibState& s = Lib();
  if (!s.configFilled) {
    // The defaults are written once, on the first call; later calls only copy the record. The
    // result is the raw probe code, which callers pass through MapDeviceResult where they report
    // it.
    s.configFilled = true;
    s.config.writable.latencyAdjustment = 0;
    s.config.writable.equalPriorityStealing = 1;
    ProbeDevice();
    s.shadow = s.config.writable;
  }
  if (out) *out = s.config;
  return s.probeResult;
}

// Works in place on the stored record; `shadow` holds the last accepted settings.
void ValidateConfig() {
  LibState& s = Lib();
  ConfigWritable& w = s.config.writable;
  const Config& c = s.config;
  s.validated = true;
  // The resampling quality is handed to the resampler set-up of the software mixer.
  if (s.started) {
    const uint8_t quality = w.resamplingQuality;
    // While running, every other change is undone from the shadow, since the voices and the mixer
    // were set up from those values.
    w = s.shadow;
    w.resamplingQuality = quality;
    s.shadow.resamplingQuality = quality;
    return;
  }
  s.hardwareInUse = s.staticHardwareClass = s.streamedHardwareClass = false;
  w.speakers = std::clamp(w.speakers, c.fewestSpeakers, std::max(c.fewestSpeakers, c.mostSpeakers));
  w.mixRate = std::clamp(w.mixRate, c.lowestMixRate, c.highestMixRate);
  w.softwareVoices = std::min(w.softwareVoices, c.mostSoftwareVoices);
  w.hardwareVoices = std::min(w.hardwareVoices, c.mostHardwareVoices);
  w.streamSlots = std::min<uint8_t>(w.streamSlots, 32);
  if (!c.hardwareReverbAvailable) w.useHardwareReverb = 0;
  if (w.speakers == 2 || w.speakers == 4) w.lowFrequency = 0;
  if (w.speakers == 6 && !w.lowFrequency) {
    w.speakers = 5;
    w.lowFrequency = 1;
  }
  // A channel handle keeps the voice index in its low 8 bits, so 256 voices is the ceiling.
  // Hardware voices give way: 128 software and 200 hardware become 128 and 128.
  if (w.softwareVoices + w.hardwareVoices > 256) w.hardwareVoices = static_cast<uint8_t>(256 - w.softwareVoices);
  // Compacts the list in place; n never passes i, so no unread entry is overwritten. Without
  // hardware voices {0x31, 0x32, 0x24} shrinks to {0x24, 0, 0} with a count of 1.
  int32_t n = 0;
  for (int32_t i = 0; i < w.classCount && i < kMaxVoiceClasses; ++i) {
    const uint16_t cls = w.classList[i];
    if (cls & kClassHardware) {
      if (w.hardwareVoices == 0) continue;
      s.hardwareInUse = true;
      if (cls & kClassStatic) s.staticHardwareClass = true;
      else if (cls & kClassStreamed) s.streamedHardwareClass = true;
    }
    w.classList[n++] = cls;
  }
  for (int32_t i = n; i < kMaxVoiceClasses; ++i) w.classList[i] = 0;
  w.classCount = static_cast<uint8_t>(n);
  if (!s.hardwareInUse) w.hardwareVoices = 0;
  if (w.allowSSE && (s.cpuFlags & 1)) {
    s.cpuFlags = 1;
  } else {
    s.cpuFlags = 0;
    w.allowSSE = 0;
  }
  s.shadow = w;
}

int32_t SetConfig(const Config* config) {
  if (!config) return kSoundErrArgument;
  // A class count beyond the list would read past it.
  if (config->writable.classCount > kMaxVoiceClasses) return kSoundErrArgument;
  // Must come before the assignment: the first fill writes defaults into the writable part and
  // would otherwise overwrite the caller's values.
  GetConfig(nullptr);
  Lib().config.writable = config->writable;
  ValidateConfig();
  return 0;
}

int32_t SetMemoryBlock(int32_t flag, void* block, uint32_t size) {
  if (flag != 0) return kSoundErrArgument;
  Lib().block = block;
  Lib().blockSize = size;
  return 0;
}

int32_t IsOutputModeSupported(int32_t mode, int32_t* out) {
  const int32_t r = GetConfig(nullptr);
  if (r < 0) return MapDeviceResult(r);
  // A mode outside 0..8 is answered with 0 and is not an error.
  if (out) *out = (mode >= 0 && mode < 9 && Lib().modeTable[mode] == 1) ? 1 : 0;
  return 0;
}

int32_t SelectOutputMode(int32_t mode) {
  int32_t supported = 0;
  if (IsOutputModeSupported(mode, &supported) < 0 || !supported) return kSoundErrArgument;
  // Only remembered here; StartOutput reads it, so a running output keeps its speakers.
  Lib().outputMode = mode;
  return 0;
}

int32_t GetOutputMode(int32_t* out) {
  if (out) *out = Lib().outputMode;
  return 0;
}

int32_t GetSupportedMixRate(int32_t flag, int32_t wanted, int32_t* out) {
  if (flag != 0) return kSoundErrArgument;
  GetConfig(nullptr);
  if (out) *out = std::clamp<int32_t>(wanted, Lib().config.lowestMixRate, Lib().config.highestMixRate);
  return 0;
}

int32_t SetMixRate(int32_t flag, int32_t rate) {
  if (flag != 0) return kSoundErrArgument;
  Config c;
  GetConfig(&c);
  // The field has 16 bits, so a rate that doesn't fit, negative ones included, becomes 65535,
  // which validation then lowers to the highest rate, 48000.
  c.writable.mixRate = static_cast<uint16_t>((rate >= 0x10000 || rate < 0) ? 0xFFFF : rate);
  return SetConfig(&c);
}

int32_t GetMixRate(int32_t flag, int32_t* out) {
  if (flag != 0) return kSoundErrArgument;
  GetConfig(nullptr);
  if (out) *out = Lib().config.writable.mixRate;
  return 0;
}

int32_t GetMaxVoiceCount(int32_t kind, int32_t* out) {
  GetConfig(nullptr);
  int32_t v;
  if (kind == 0) v = Lib().config.mostSoftwareVoices;
  else if (kind == 3) v = Lib().config.mostHardwareVoices;
  else return kSoundErrArgument;
  if (out) *out = v;
  return 0;
}

int32_t SetVoiceCount(int32_t kind, int32_t count) {
  if (kind == 0) {
    Config c;
    GetConfig(&c);
    // Clamped before the cast, or 300 would wrap to 44. Validation then applies the real limit of
    // 128.
    c.writable.softwareVoices = static_cast<uint8_t>(std::clamp(count, 0, 255));
    return SetConfig(&c);
  }
  if (kind == 3) {
    // Kept outside the configuration as a wish; StartOutput turns it into a voice count and a
    // class list.
    Lib().wantedHardwareVoices = count;
    return 0;
  }
  return kSoundErrArgument;
}

int32_t GetVoiceCount(int32_t kind, int32_t* out) {
  GetConfig(nullptr);
  int32_t v;
  if (kind == 0) v = Lib().config.writable.softwareVoices;
  else if (kind == 3) v = Lib().started ? Lib().config.writable.hardwareVoices : Lib().wantedHardwareVoices;
  else return kSoundErrArgument;
  if (out) *out = v;
  return 0;
}

int32_t IsHardwareReverbAvailable(int32_t* out) {
  GetConfig(nullptr);
  if (out) *out = Lib().config.hardwareReverbAvailable == 1 ? 1 : 0;
  return 0;
}

int32_t SetUseHardwareReverb(int32_t use) {
  Config c;
  GetConfig(&c);
  c.writable.useHardwareReverb = use ? 1 : 0;
  return SetConfig(&c);
}

int32_t GetUseHardwareReverb(int32_t* out) {
  GetConfig(nullptr);
  if (out) *out = Lib().config.writable.useHardwareReverb;
  return 0;
}

int32_t SetStreamSlotCount(int32_t count) {
  Config c;
  GetConfig(&c);
  c.writable.streamSlots = static_cast<uint8_t>(std::clamp(count, 0, 255));
  return SetConfig(&c);
}

// ---- Start and stop -------------------------------------------------------------------------
int32_t InitLibrary(void* block, uint32_t size) {
  LibState& s = Lib();
  if (s.started) return 0;
  if (!block) return kSoundErrNoResource;
  s.block = block;
  s.blockSize = size;
  if (!PoolInit(block, size)) return kSoundErrNoResource;
  if (!s.validated) ValidateConfig();
  s.mutex = nJQWin::CreateMutexA(nullptr, nJQWin::FALSE, nullptr);
  if (!s.mutex) return kSoundErrNoResource;
  s.started = true;
  s.streams = StreamState{};
  const ConfigWritable& w = s.config.writable;
  LockMixer();
  s.voiceTotal = w.softwareVoices + w.hardwareVoices;
  // No voices at all is a valid configuration: the pointer stays null, and only a null with a
  // positive total counts as failure below.
  s.voices = s.voiceTotal > 0
                 ? static_cast<VoiceRecord*>(PoolAlloc(sizeof(VoiceRecord) * static_cast<uint32_t>(s.voiceTotal)))
                 : nullptr;
  UnlockMixer();
  int32_t result = 0;
  if (s.voiceTotal > 0 && !s.voices) result = kSoundErrNoResource;
  if (result == 0) {
    s.tick = 0;
    s.masterVolume = 1.0f;
    result = StartMixer();
    // StopMixer also runs after a failed StartMixer, so it has to cope with a start that got only
    // part of the way.
    if (result < 0) StopMixer();
  }
  if (result == 0) {
    SetUpSpeakerLayout();
    // The layout step reports failure only through this pointer staying null.
    if (!s.speakerGains) result = kSoundErrNoResource;
    else return 0;
    StopMixer();
  }
  // A failed start leaves the library stopped with its mutex closed.
  s.voices = nullptr;
  // The voice records are not returned to the pool here; the next InitLibrary clears the whole
  // block anyway.
  s.voiceTotal = 0;
  s.started = false;
  nJQWin::CloseHandle(s.mutex);
  s.mutex = nullptr;
  return result;
}

int32_t ShutdownLibrary() {
  LibState& s = Lib();
  if (!s.started) return kSoundErrNotStartedShutdown;
  // Done while the library still counts as started: mask 0 selects both classes and type 0 removes
  // the software reverb graph, which SetReverb would skip after the stop.
  SetReverb(0, 0, 0, -1, -1);
  LockMixer();
  PoolFree(s.speakerGains);
  s.speakerGains = nullptr;
  for (int32_t i = 0; i < s.voiceTotal; ++i)
    if (s.voices[i].state == 1 && s.voices[i].leader == -1) StopChannel(s.voices[i].handle);
  UnlockMixer();
  // Called with the lock released, since a mixer thread waiting for the lock could not finish. The
  // voice records are freed only after this, when the mixer no longer needs them.
  StopMixer();
  LockMixer();
  PoolFree(s.voices);
  s.voices = nullptr;
  s.voiceTotal = 0;
  UnlockMixer();
  s.started = false;
  nJQWin::CloseHandle(s.mutex);
  s.mutex = nullptr;
  // Still readable after the frees, because the peak lives in the block's head and the block stays
  // attached until StopOutput.
  return PoolPeakUse();
}

int32_t StartOutput(int32_t /*flags*/) {
  LibState& s = Lib();
  if (s.started) return 0;
  Config c;
  const int32_t r = GetConfig(&c);
  if (r < 0) return MapDeviceResult(r);
  ConfigWritable& w = c.writable;
  // Without wanted hardware voices only the software class is offered; otherwise the two hardware
  // classes, static and streamed, stand ahead of it.
  if (s.wantedHardwareVoices <= 0) {
    w.classCount = 1;
    w.classList[0] = 0x24;
    w.classList[1] = w.classList[2] = 0;
  } else {
    w.classCount = 3;
    w.classList[0] = 0x31;
    w.classList[1] = 0x32;
    w.classList[2] = 0x24;
    w.hardwareVoices = static_cast<uint8_t>(std::min(s.wantedHardwareVoices, 255));
  }
  static const uint8_t kSpeakers[4] = {1, 2, 4, 5};
  // Modes 0 to 3 give 1, 2, 4 and 5 speakers, mode 3 with the low-frequency channel as well.
  // Validation may still lower the count to what the device reported.
  w.speakers = kSpeakers[std::clamp(s.outputMode, 0, 3)];
  w.lowFrequency = s.outputMode == 3 ? 1 : 0;
  SetConfig(&c);
  // A failed start is reported, so that the client does not run silent believing it plays.
  return InitLibrary(s.block, s.blockSize);
}

int32_t IsOutputStarted() { return Lib().started ? 1 : 0; }

int32_t StopOutput() {
  ShutdownLibrary();
  // The memory belongs to the caller and is not freed. Starting again without a new SetMemoryBlock
  // fails with kSoundErrNoResource.
  Lib().block = nullptr;
  Lib().blockSize = 0;
  return 0;
}

int32_t SetMasterVolume(int32_t volume) {
  LibState& s = Lib();
  if (!s.started) return kSoundErrNotStarted;
  volume = std::clamp(volume, 0, 127);  // more would be a gain above 1
  LockMixer();
  s.masterVolume = static_cast<float>(volume) / 127.0f;
  for (int32_t i = 0; i < s.voiceTotal; ++i) {
    if (s.voices[i].state != 1) continue;
    s.voices[i].computedVolume = ComputeVoiceVolume(i);
    ApplyVoiceGain(i);
  }
  UnlockMixer();
  return 0;
}

namespace {
// Which classes a mask selects: bit 0 software, bit 1 hardware.
int32_t ReverbClasses(int32_t mask, int32_t hardwareBits) {
  // A mask with none of bits 3 to 8 means both classes. The hardware bits depend on the caller:
  // 0x100 selects the hardware class in SetReverbLevel but nothing in SetReverb.
  if ((mask & 0x1F8) == 0) return 3;
  return ((mask & 0x10) ? 1 : 0) | ((mask & hardwareBits) ? 2 : 0);
}
}  // namespace

int32_t SetReverb(int32_t mask, int32_t level, int32_t type, intptr_t decay, int32_t damping) {
  LibState& s = Lib();
  const int32_t classes = ReverbClasses(mask, 0x80);
  // The hardware class reads the decay as a 32-bit number; software type 1 as a program.
  const auto decay32 = static_cast<int32_t>(decay);
  for (int32_t c = 0; c < 2; ++c) {
    if (!(classes & (1 << c))) continue;
    s.reverb[c].type = type;
    // For software type 1 the decay is a pointer, so 0 is stored instead of a truncated address.
    s.reverb[c].decay = c == 1 || type != 1 ? decay32 : 0;
    s.reverb[c].damping = damping;
  }
  int32_t result = 0;
  if (s.started) {
    LockMixer();
    if ((classes & 2) && s.hardwareInUse && s.config.writable.useHardwareReverb)
      SetHardwareReverb(type, decay32, damping);
    if (classes & 1) {
      if (type == 1) result = BuildReverbGraph(reinterpret_cast<const ReverbProgram*>(decay));
      else RemoveReverbGraph();
    }
    UnlockMixer();
  }
  // Type 0 turns the sends down to 0 whatever level was given. An error from building the graph
  // takes precedence over this call's result.
  const int32_t r = SetReverbLevel(mask, type == 0 ? 0 : level);
  return result < 0 ? result : r;
}

int32_t SetReverbLevel(int32_t mask, int32_t level) {
  LibState& s = Lib();
  const int32_t classes = ReverbClasses(mask, 0x180);
  for (int32_t c = 0; c < 2; ++c)
    if (classes & (1 << c)) s.reverb[c].level = std::clamp(level, 0, 127);
  // The level is stored even when stopped; with the library running, the leader voices get their
  // sends renewed at once.
  if (s.started) {
    LockMixer();
    for (int32_t i = 0; i < s.voiceTotal; ++i)
      if (s.voices[i].state == 1 && s.voices[i].leader == -1) ApplyVoiceSend(i);
    UnlockMixer();
  }
  return 0;
}

// ---- Tests ------------------------------------------------------------------------------------
void JQSoundLibResetForTests() {
  LibState& s = Lib();
  // Stops first, while the block, mutex and voices are still known; clearing the fields below
  // would lose them.
  if (s.started) StopOutput();
  FinishCapture();
  s.capture.on = false;
  s.capture.callback = nullptr;
  s.config = Config{};
  s.shadow = ConfigWritable{};
  s.configFilled = s.validated = s.probed = false;
  s.probeResult = 0;
  s.block = nullptr;
  s.blockSize = 0;
  s.outputMode = 1;
  s.wantedHardwareVoices = 0;
  s.serial = 0;
  for (auto& r : s.reverb) r = {};
  s.out.reverbType = s.out.reverbDecay = s.out.reverbDamping = 0;
  s.out.frequenciesRead = false;
}

// The reset above leaves this flag as it is, so a test that sets it has to clear it itself.
void JQSoundLibSetManualPasses(bool manual) { Lib().manualPasses = manual; }

}  // namespace nJQSound
