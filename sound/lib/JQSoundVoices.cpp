// Voices and channels: the voice table, voice choice and stealing, per-voice volume, fade,
// pitch, send and position, the speaker layout and pan tables, and the per-block tick.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

#include "sound/lib/JQSoundLibInternal.h"

namespace nJQSound {

namespace {
constexpr double kPi = 3.14159265358979323846;

VoiceRecord& V(int32_t i) { return Lib().voices[i]; }
bool IsHardware(const VoiceRecord& v) { return (v.classFlags & kClassHardware) != 0; }

// Speaker angles in degrees, clockwise from ahead, per speaker mode.
const int32_t kSpeakerAngles[4][5] = {{0}, {90, 270}, {45, 135, 225, 315}, {0, 45, 135, 225, 315}};
const int32_t kSpeakerCount[4] = {1, 2, 4, 5};
}  // namespace

// Only angles above a full turn are folded back; negative ones are not. BuildSpeakerGainTable
// passes 0 to a quarter turn, where the dropped terms are far below one step of an 8-bit gain.
double SeriesCos(double x) {
  while (x > 2 * kPi) x -= 2 * kPi;
  const double x2 = x * x;
  return 1 - x2 / 2 + x2 * x2 / 24 - x2 * x2 * x2 / 720 + x2 * x2 * x2 * x2 / 40320 -
         2.755732e-7 * std::pow(x, 10) + 2.0876758e-9 * std::pow(x, 12);
}

double SeriesSin(double x) {
  while (x > 2 * kPi) x -= 2 * kPi;
  const double x2 = x * x;
  return x - x * x2 / 6 + x * x2 * x2 / 120 - x * x2 * x2 * x2 / 5040 + 2.7557319e-6 * std::pow(x, 9) -
         2.5052108e-8 * std::pow(x, 11) + 1.6059e-10 * std::pow(x, 13);
}

// Angles are 16-bit fractions of a turn, clockwise from ahead: 0x4000 is 90 degrees, 0xE000 is
// 315. StartVoices adds a channel's deviation from NominalAngle to this value.
uint16_t LayoutAngle(int32_t mode, int32_t channels, int32_t i) {
  if (channels == 3 || channels == 5) return 0x100;
  if (channels == 1 || mode == 0) return 0;
  if (mode == 1) {
    static const uint16_t k2[] = {0xC000, 0x4000};
    static const uint16_t k4[] = {0xC000, 0x4000, 0xC000, 0x4000};
    static const uint16_t k6[] = {0xC000, 0, 0x4000, 0xC000, 0x4000, 0};
    return channels == 2 ? k2[i] : channels == 4 ? k4[i] : k6[i];
  }
  static const uint16_t k2[] = {0xE000, 0x2000};
  static const uint16_t k4[] = {0xE000, 0x2000, 0xA000, 0x6000};
  static const uint16_t k6[] = {0xE000, 0, 0x2000, 0xA000, 0x6000, 0};
  return channels == 2 ? k2[i] : channels == 4 ? k4[i] : k6[i];
}

// The reference that StartVoices subtracts from a channel's given direction. One channel falls to
// the default 0, so its direction itself becomes the deviation.
uint16_t NominalAngle(int32_t channels, int32_t i) {
  const LibState& s = Lib();
  switch (channels) {
    case 2:
      if (s.speakerMode == 1) return i == 0 ? 0xC000 : 0x4000;
      return i == 0 ? 0xE000 : 0x2000;
    case 3: {
      static const int kOrder[3] = {2, 0, 1};
      return s.config.writable.threeChannelAngles[kOrder[i]];
    }
    case 4: {
      static const uint16_t k[] = {0xE000, 0x2000, 0xA000, 0x6000};
      return k[i];
    }
    case 5: {
      static const uint16_t k[] = {0xE000, 0, 0x2000, 0xA000, 0x6000};
      return k[i];
    }
    case 6: {
      static const uint16_t k[] = {0xE000, 0, 0x2000, 0xA000, 0x6000, 0};
      return k[i];
    }
    default: return 0;
  }
}

// Pans each of 256 azimuth steps between two neighbouring speakers with a sine and cosine pair,
// which keeps the summed power constant. The mode, output count and table memory have to be set
// first.
void BuildSpeakerGainTable() {
  LibState& s = Lib();
  const int32_t mode = s.speakerMode;
  const int32_t n = kSpeakerCount[mode];
  const int32_t* a = kSpeakerAngles[mode];
  // A step writes just its two speakers, so the rows start at zero; a low-frequency row stays
  // silent.
  for (int32_t sp = 0; sp < s.outputChannels; ++sp) std::memset(s.speakerGains[sp], 0, 256);
  for (int32_t i = 0; i < 256; ++i) {
    if (mode == 0) {
      s.speakerGains[0][i] = 127;
      continue;
    }
    const double b = i * 360.0 / 256.0;
    int32_t lower, upper;
    double la, ua;
    // Angles outside the first and last speaker pan across the wrap-around, and shifting one of
    // the two by 360 degrees keeps b between la and ua.
    if (b < a[0]) {
      lower = n - 1, upper = 0;
      la = a[n - 1] - 360.0, ua = a[0];
    } else if (b >= a[n - 1]) {
      lower = n - 1, upper = 0;
      la = a[n - 1], ua = a[0] + 360.0;
    } else {
      int32_t k = 0;
      while (!(b >= a[k] && b < a[k + 1])) ++k;
      lower = k, upper = k + 1;
      la = a[k], ua = a[k + 1];
    }
    // For two speakers at step 0, la is -90 and ua 90, so t is 45 degrees and both gains are 255 *
    // 0.707, rounded to 180.
    const double t = (b - ua) / (la - ua) * (kPi / 2);
    s.speakerGains[lower][i] = static_cast<uint8_t>(std::clamp(std::lround(255 * SeriesSin(t)), 0L, 255L));
    s.speakerGains[upper][i] = static_cast<uint8_t>(std::clamp(std::lround(255 * SeriesCos(t)), 0L, 255L));
  }
}

void SetUpSpeakerLayout() {
  LibState& s = Lib();
  const ConfigWritable& w = s.config.writable;
  s.outputChannels = w.speakers + w.lowFrequency;
  s.speakerMode = w.speakers >= 5 ? 3 : w.speakers >= 4 ? 2 : w.speakers >= 2 ? 1 : 0;
  // On a failed allocation the pointer stays null and no table is built; nothing is returned, so
  // the caller has to look at it.
  s.speakerGains = static_cast<uint8_t(*)[256]>(PoolAlloc(256u * static_cast<uint32_t>(s.outputChannels)));
  if (s.speakerGains) BuildSpeakerGainTable();
}

// ---- Voice choice -----------------------------------------------------------------------------
int32_t AllocateVoices(int32_t first, int32_t end, int32_t n, uint8_t priority, int16_t* picked) {
  LibState& s = Lib();
  // Steps of 256 keep the low byte free for the leader's index: serial 0x300 with leader 5 gives
  // handle 0x305. Restarting at 0 before overflow keeps handles non-negative, as ResolveChannel
  // requires.
  s.serial = s.serial > INT32_MAX - 256 ? 0 : s.serial + 256;
  if (n < 1 || n > 6) return kSoundErrArgument;
  end = std::min(end, s.voiceTotal);
  int32_t found = 0;
  bool taken[256] = {};
  for (; found < n; ++found) {
    int32_t best = -1;
    for (int32_t i = first; i < end; ++i) {
      if (V(i).state != 0 || taken[i]) continue;
      // For a free voice startTick is the tick it was freed. The signed difference still orders
      // two ticks after the counter wraps, if they lie less than half its range apart.
      if (best < 0 || static_cast<int32_t>(V(i).startTick - V(best).startTick) < 0) best = i;
    }
    if (best < 0) break;
    taken[best] = true;
    picked[found] = static_cast<int16_t>(best);
  }
  const bool equal = s.config.writable.equalPriorityStealing != 0;
  int32_t stolen = found;
  for (; stolen < n; ++stolen) {
    int32_t best = -1;
    for (int32_t i = first; i < end; ++i) {
      const VoiceRecord& v = V(i);
      if (v.state != 1 || taken[i] || v.priority >= 101) continue;
      if (equal ? v.priority > priority : v.priority >= priority) continue;
      if (best < 0 || v.priority < V(best).priority ||
          (v.priority == V(best).priority && static_cast<int32_t>(v.startTick - V(best).startTick) < 0))
        best = i;
    }
    if (best < 0) break;
    taken[best] = true;
    picked[stolen] = static_cast<int16_t>(best);
  }
  // Too few: nothing in play is cut.
  if (stolen < n) return kSoundErrNoResource;
  for (int32_t k = found; k < n; ++k) {
    const VoiceRecord& v = V(picked[k]);
    // Stopping one victim frees its whole sound, and a later pick may belong to it, hence the
    // state check. Members carry handle -1, so the stop goes through the leader's.
    if (v.state == 1) StopChannel(v.leader == -1 ? v.handle : V(v.leader).handle);
  }
  // Sorting makes the lowest index the leader and gives channel k the k-th lowest voice.
  std::sort(picked, picked + n);
  const int32_t leader = picked[0];
  for (int32_t k = 0; k < n; ++k) {
    VoiceRecord& v = V(picked[k]);
    std::memset(&v, 0, sizeof(v));
    v.state = 1;
    v.startTick = s.tick;
    v.priority = priority;
    v.handle = k == 0 ? (s.serial | leader) : -1;
    v.leader = static_cast<int16_t>(k == 0 ? -1 : leader);
  }
  // The memset left zeros, and 0 is a valid voice index, so unused slots need -1. Slot 0 is the
  // leader itself, so walks over the members cover it too.
  for (int32_t k = 0; k < 6; ++k) V(leader).members[k] = static_cast<int16_t>(k < n ? picked[k] : -1);
  return leader;
}

// Stamps the tick so AllocateVoices can order free voices by idle time. The member list stays
// intact, which StopChannel relies on while it walks it.
void FreeVoice(int32_t index) {
  V(index).state = 0;
  V(index).startTick = Lib().tick;
}

// The low byte finds the voice, then the whole handle is compared. A reused voice has another
// serial, so an old handle fails instead of reaching the new sound.
int32_t ResolveChannel(ChannelHandle handle) {
  const LibState& s = Lib();
  if (handle < 0 || !s.voices) return kSoundErrHandle;
  const int32_t index = handle & 0xFF;
  if (index >= s.voiceTotal) return kSoundErrHandle;
  const VoiceRecord& v = s.voices[index];
  if (v.state != 1 || v.handle != handle) return kSoundErrHandle;
  return index;
}

// Stops every voice of the sound. The binding is released while the voices still count as in use.
int32_t StopChannel(ChannelHandle handle) {
  const int32_t leader = ResolveChannel(handle);
  if (leader < 0) return leader;
  ReleaseBinding(leader);
  const VoiceRecord& l = V(leader);
  for (int32_t k = 5; k >= 0; --k)
    if (l.members[k] >= 0) FreeVoice(l.members[k]);
  FreeVoice(leader);
  return 0;
}

// ---- Volume, position, pitch, send ------------------------------------------------------------
float ComputeVoiceVolume(int32_t index) {
  const VoiceRecord& v = V(index);
  const int32_t env = std::clamp(v.envelopeLevel >> 16, 0, 127);
  const float fade = std::max(0.0f, v.fadeLevel);
  return static_cast<float>(env) * v.volume * fade / 16129.0f * Lib().masterVolume;
}

// Pushes computedVolume out, so callers refresh it first when a factor has changed. Hardware
// voices take one level from it, software voices a gain per output that also includes dryLevel.
void ApplyVoiceGain(int32_t index) {
  LibState& s = Lib();
  VoiceRecord& v = V(index);
  VoiceBinding& b = s.bindings[index];
  if (IsHardware(v)) {
    if (b.buffer) b.buffer->SetVolume(VolumeAttenuation(static_cast<int32_t>(std::lround(v.computedVolume * 127))));
    return;
  }
  for (int32_t i = 0; i < 6; ++i) b.targetGains[i] = v.computedVolume * v.dryLevel / 127.0f * b.gains[i];
  SetSoftwareGains(index, b.targetGains);
}

// Ends in ApplyVoiceGain, so computedVolume has to be current before this is called.
void ApplyVoicePosition(int32_t index) {
  LibState& s = Lib();
  VoiceRecord& v = V(index);
  VoiceBinding& b = s.bindings[index];
  for (float& g : b.gains) g = 0;
  if (v.lowFrequency) {
    b.gains[5] = 1.0f;
  } else {
    // The azimuth is an unsigned angle: 0xC000 is left, index 0xC0.
    const uint32_t step = static_cast<uint16_t>(v.azimuth) >> 8;
    for (int32_t i = 0; i < s.outputChannels && i < 6; ++i) b.gains[i] = s.speakerGains[i][step] / 255.0f;
    if (s.speakerMode == 3) b.gains[5] = 0;
  }
  if (IsHardware(v) && b.buffer3D) {
    const int32_t az = static_cast<uint16_t>(v.azimuth) >> 6;  // 1/1024 turns
    const int32_t el = v.elevation / 64;
    // Builds the full sine from its first quarter, with k in 1/1024 turns. The mask wraps negative
    // angles, and the second and fourth quarters run backwards, so the argument reaches 256
    // inclusive.
    auto sine = [](int32_t k) {
      k &= 1023;
      const int32_t r = k & 255;
      switch (k >> 8) {
        case 0: return QuarterWaveSine(r) / 65536.0f;
        case 1: return QuarterWaveSine(256 - r) / 65536.0f;
        case 2: return -QuarterWaveSine(r) / 65536.0f;
        default: return -QuarterWaveSine(256 - r) / 65536.0f;
      }
    };
    // A cosine is the sine a quarter turn, 256 steps, further on. The point lies at distance 1
    // with x right, y up and z ahead: azimuth 0x4000 at elevation 0 gives (1, 0, 0).
    const float ce = sine(el + 256), se = sine(el);
    b.buffer3D->SetPosition(ce * sine(az), se, ce * sine(az + 256), nJQDSound::DS3D_IMMEDIATE);
  }
  ApplyVoiceGain(index);
}

// The 8-bit fraction of 2^((j + 1) / 256): j = 127 gives 106. At j = 255 it would be 256, and the
// min keeps the cast from wrapping to 0.
uint8_t CentsTableT(int32_t j) {
  return static_cast<uint8_t>(std::min(255.0, std::floor(256.0 * (std::pow(2.0, (j + 1) / 256.0) - 1.0))));
}

// Turns cents into a factor where 4096 is 1.0. Whole octaves shift the base, the rest picks one of
// 256 steps. For 600 cents i is 127, the table gives 106, and 4096 * 362 >> 8 is 5792, about
// 1.414.
uint16_t CentsToPitch(int32_t c) {
  uint64_t base = 4096;
  if (c >= 1200) {
    const int32_t q = c / 1200;
    base = q >= 8 ? (uint64_t{4096} << 8) : (base << q);
    c -= 1200 * q;
  } else if (c <= -1200) {
    // Leaves a remainder of -1199 to 0: -2399 takes one octave and keeps -1199, -2400 takes two
    // and keeps 0. After 13 shifts no bit of 4096 is left.
    const int64_t k = (-1200 - static_cast<int64_t>(c)) / 1200 + 1;
    base = k >= 13 ? 0 : (base >> k);
    c = static_cast<int32_t>(c + 1200 * k);
  }
  int32_t i = (c * 13981) >> 16;
  // The shift rounds down, so -1199 cents come out as -256 and need this limit.
  if (i < -255) i = -255;
  // A negative remainder reads its step from the octave below, hence the extra halving: -1 cent
  // gives i = -1 and 4096 * 511 >> 9 = 4088.
  const uint64_t f = i >= 0 ? (base * (CentsTableT(i) + 256u)) >> 8 : (base * (CentsTableT(256 + i) + 256u)) >> 9;
  // Saturates: a factor of 65536 kept in 16 bits would read as 0, "stale".
  return static_cast<uint16_t>(std::min<uint64_t>(f, 0xFFFF));
}

// cachedPitch covers base and bend, and 0 means it must be computed again, so code that changes
// either has to zero it. The multiplier is applied on each call, which is why SetChannelPitch
// leaves the cache alone.
uint16_t ComputeVoicePitch(int32_t leader) {
  VoiceRecord& v = V(leader);
  if (v.cachedPitch == 0) {
    // 64 is the bend's centre. With a range of 200 cents, bend 0 gives -200 and bend 127 gives 63
    // * 200 >> 6 = 196.
    const int32_t cents = v.baseCents + (((v.pitchBend - 64) * v.bendRange) >> 6);
    v.cachedPitch = CentsToPitch(cents);
  }
  const uint32_t p = (static_cast<uint32_t>(v.pitchMultiplier) * v.cachedPitch) >> 12;
  v.effectivePitch = static_cast<uint16_t>(std::min<uint32_t>(p, 0xFFFF));
  return v.effectivePitch;
}

void ApplyVoicePitch(int32_t leader) {
  LibState& s = Lib();
  VoiceRecord& v = V(leader);
  uint32_t pitch = v.effectivePitch;
  if (IsHardware(v) && (v.classFlags & kClassStreamed)) pitch = std::min<uint32_t>(pitch, 8192);
  VoiceBinding& b = s.bindings[leader];
  if (b.ops && b.ops->setFrequency) b.ops->setFrequency(b, pitch);
}

// Reverb entry 1 serves hardware voices, entry 0 software ones. The shift makes a sendScale of 64
// neutral: level 90 and send 127 then give 11430.
void ApplyVoiceSend(int32_t leader) {
  LibState& s = Lib();
  VoiceRecord& v = V(leader);
  const int32_t level = s.reverb[IsHardware(v) ? 1 : 0].level;
  v.effectiveSend = static_cast<uint16_t>((level * v.sendLevel * v.sendScale) >> 6);
  VoiceBinding& b = s.bindings[leader];
  if (b.ops && b.ops->setSend) b.ops->setSend(b, v.effectiveSend);
}

// ---- Tick -------------------------------------------------------------------------------------
void TickVoices() {
  LibState& s = Lib();
  ++s.tick;
  for (int32_t i = 0; i < s.voiceTotal; ++i) {
    VoiceRecord& v = V(i);
    if (v.state != 1) continue;
    bool changed = false;
    if (v.fadeStep != 0) {
      v.fadeLevel += v.fadeStep;
      // The steps are rounded floats: after the fade's last tick the level can lie a hair
      // short of the target. Within half a step of it, the target is reached, so a fade over
      // n ticks ends on its n-th tick.
      const float half = std::fabs(v.fadeStep) * 0.5f;
      if ((v.fadeStep >= 0 && v.fadeLevel >= v.fadeTarget - half) ||
          (v.fadeStep < 0 && v.fadeLevel <= v.fadeTarget + half)) {
        v.fadeLevel = v.fadeTarget;
        v.fadeStep = 0;
      }
      changed = true;
      // A fade-out to stop takes the level below 0. The stop frees the whole sound, so this voice
      // is left alone afterwards and its later members fail the state check above.
      if (v.fadeLevel < 0) {
        StopChannel(v.leader == -1 ? v.handle : V(v.leader).handle);
        continue;
      }
    }
    --v.envelopeCountdown;
    if (v.envelopeStep != 0) {
      v.envelopeLevel += v.envelopeStep;
      changed = true;
    }
    if (changed) {
      v.computedVolume = ComputeVoiceVolume(i);
      ApplyVoiceGain(i);
    }
  }
}

// ---- Starting a sound --------------------------------------------------------------------------
int32_t MatchVoiceClass(int32_t* cursor, uint16_t wanted, int32_t channels) {
  const ConfigWritable& w = Lib().config.writable;
  while (*cursor < w.classCount) {
    const uint16_t cls = w.classList[(*cursor)++];
    uint16_t kind = cls & 0x71C;
    if (wanted & 0x71C) {
      kind &= wanted;
      if (!kind) continue;
    }
    uint16_t caps = cls & 0xE0;
    if (wanted & 0xE0) {
      caps &= wanted;
      if (!caps) continue;
    }
    uint16_t buf = 0;
    if (cls & kClassHardware) {
      buf = cls & 0x03;
      if (wanted & 0x03) {
        buf &= wanted;
        if (!buf) continue;
      }
    }
    uint16_t flags = kind | caps | buf;
    if (channels != 1) flags &= ~kClassMarker80;
    if (flags) return flags;
  }
  return 0;
}

// Tries the matching classes in list order until one plays, and returns the handle or the error of
// the last class tried. The mixer stays locked from the voice choice to the start, so a half-built
// sound is not mixed.
int32_t StartVoices(const SoundParams& sound, const PlayParams& play, int32_t channels, uint32_t rate,
                    uint8_t formatCode, int32_t streamSlot, VoiceChainFn chain, void* chainContext, bool* anyClass) {
  LibState& s = Lib();
  if (!s.started) return kSoundErrNotStarted;
  if (channels < 1 || channels > 6) return kSoundErrArgument;
  LockMixer();
  const int32_t software = s.config.writable.softwareVoices;
  int32_t cursor = 0;
  int32_t result = kSoundErrNoResource;
  if (anyClass) *anyClass = false;
  while (int32_t flags = MatchVoiceClass(&cursor, sound.wantedClassFlags, channels)) {
    if (anyClass) *anyClass = true;
    const bool hardware = (flags & kClassHardware) != 0;
    if (hardware && channels != 1) {
      result = kSoundErrHardwareChannels;
      continue;
    }
    // A stream needs a decoder for its format in this class, else its chain has no source.
    if (streamSlot >= 0 && FormatDecoder(formatCode, hardware) == DecoderFamily::None) {
      result = kSoundErrArgument;
      continue;
    }
    int16_t picked[6];
    // Software voices use the indices below softwareVoices, hardware voices those from there on.
    const int32_t leader =
        hardware ? AllocateVoices(software, s.voiceTotal, channels, 101, picked)
                 : AllocateVoices(0, software, channels, 101, picked);
    if (leader < 0) {
      result = leader;
      continue;
    }
    VoiceRecord& l = V(leader);
    l.sourceRate = static_cast<uint16_t>(std::min<uint32_t>(rate, 0xFFFF));
    l.formatCode = formatCode;
    l.channels = static_cast<uint8_t>(channels);
    l.baseCents = sound.basePitch;
    l.pitchMultiplier = play.pitchMultiplier;
    l.pitchBend = play.pitchBend;
    l.sendScale = sound.sendScale;
    l.sendLevel = play.sendLevel;
    l.bendRange = static_cast<uint16_t>(sound.bendRange * 100);
    l.tempo = play.tempo;
    for (int32_t k = 0; k < channels; ++k) {
      VoiceRecord& v = V(picked[k]);
      v.classFlags = static_cast<uint16_t>(flags);
      v.dryLevel = play.dryLevel;
      v.volume = sound.volume;
      v.fadeLevel = play.volume / 127.0f;
      v.fadeTarget = v.fadeLevel;
      v.fadeStep = 0;
      v.envelopeLevel = 127 << 16;
      v.envelopeStep = 0;
      v.envelopeCountdown = 0xFFFFFFFFu;
      v.lowFrequency = (channels == 6 && k == 5) ? 1 : 0;
      v.elevation = 0;
      v.computedVolume = s.masterVolume * v.fadeLevel;
      if (channels == 1) {
        v.azimuth = static_cast<uint16_t>(play.azimuth);
        v.elevation = static_cast<int16_t>(std::clamp<int32_t>(play.elevation, -0x4000, 0x3FFF));
      } else {
        v.azimuth = LayoutAngle(s.speakerMode, channels, k);
      }
      // The difference wraps in 16 bits and so goes the short way round: direction 0x1000 against
      // nominal 0xE000 gives 0x3000. It is stored because SetChannelPosition adds it again on
      // later moves.
      l.deviations[k] = static_cast<int16_t>(static_cast<uint16_t>(sound.directions[k]) - NominalAngle(channels, k));
      v.azimuth = static_cast<uint16_t>(v.azimuth + l.deviations[k]);
      if (s.speakerMode == 0) v.azimuth = 0;
      std::memset(&s.bindings[picked[k]], 0, sizeof(VoiceBinding));
    }
    int32_t r = 0;
    if (hardware) {
      VoiceChainFn fn = chain;
      void* context = chainContext;
      // Without a chain from the caller, a streamed hardware voice gets the library's own, with
      // the leader's index carried in the context pointer.
      if (!fn && (flags & kClassStreamed)) {
        r = BuildHardwareChain(leader, sound, streamSlot);
        fn = RunHardwareChain;
        context = reinterpret_cast<void*>(static_cast<intptr_t>(leader));
      }
      if (r == 0) r = StartHardwareVoice(leader, static_cast<uint16_t>(flags), fn, context);
    } else {
      r = BuildSoftwareVoices(leader, sound, streamSlot);
      if (r == 0) s.bindings[leader].ops = SoftwareBindingOps();
    }
    if (r == 0) {
      // Volume comes before position, because ApplyVoicePosition sends computedVolume out. Start
      // comes last, so the voice begins with volume, position, pitch and send in place.
      for (int32_t k = 0; k < channels; ++k) {
        V(picked[k]).computedVolume = ComputeVoiceVolume(picked[k]);
        ApplyVoicePosition(picked[k]);
      }
      ComputeVoicePitch(leader);
      ApplyVoicePitch(leader);
      ApplyVoiceSend(leader);
      VoiceBinding& b = s.bindings[leader];
      if (b.ops && b.ops->start) r = b.ops->start(b);
    }
    if (r == 0) {
      const int32_t handle = l.handle;
      UnlockMixer();
      return handle;
    }
    StopChannel(l.handle);
    result = r;
  }
  UnlockMixer();
  return result;
}

// ---- Channel entries ----------------------------------------------------------------------------
namespace {
// Started check and handle resolution; the leader index or an error.
int32_t Enter(ChannelHandle handle) {
  if (!Lib().started) return kSoundErrNotStarted;
  return ResolveChannel(handle);
}
template <typename F>
void ForMembers(int32_t leader, F f) {
  const VoiceRecord& l = V(leader);
  for (int32_t k = 0; k < 6; ++k)
    if (l.members[k] >= 0) f(l.members[k]);
}
}  // namespace

int32_t InitSoundParams(SoundParams* out) {
  if (out) *out = SoundParams{};
  return 0;
}

int32_t InitPlayParams(PlayParams* out) {
  if (out) *out = PlayParams{};
  return 0;
}

int32_t SetChannelVolume(ChannelHandle handle, int32_t volume) {
  const int32_t leader = Enter(handle);
  if (leader < 0) return leader;
  // Levels are 0..127: beyond, the level would amplify (and read back past 127 or as an
  // error code).
  const float level = static_cast<float>(std::clamp(volume, 0, 127)) / 127.0f;
  bool changed = false;
  ForMembers(leader, [&](int32_t i) {
    VoiceRecord& v = V(i);
    v.fadeStep = 0;
    v.fadeTarget = level;
    if (v.fadeLevel != level) {
      v.fadeLevel = level;
      v.computedVolume = ComputeVoiceVolume(i);
      ApplyVoiceGain(i);
      changed = true;
    }
  });
  if (changed && V(leader).effectiveSend > 0) ApplyVoiceSend(leader);
  return leader;
}

// Just stores target and step; TickVoices does the moving. From 0 to 127 over 4 ticks the step is
// 0.25. The minimum of one tick avoids a division by zero.
int32_t FadeChannelVolume(ChannelHandle handle, int32_t ticks, int32_t volume) {
  const int32_t leader = Enter(handle);
  if (leader < 0) return leader;
  // A target below 0 fades out and stops the sound; above 127 it is full level.
  const float target = static_cast<float>(std::clamp(volume, -1, 127)) / 127.0f;
  ticks = std::max(ticks, 1);
  ForMembers(leader, [&](int32_t i) {
    VoiceRecord& v = V(i);
    v.fadeTarget = target;
    v.fadeStep = (target - v.fadeLevel) / static_cast<float>(ticks);
  });
  return leader;
}

int32_t GetChannelVolume(ChannelHandle handle) {
  const int32_t leader = Enter(handle);
  if (leader < 0) return leader;
  // Reads the current level, also in mid-fade. Cutting off instead of rounding could return one
  // less than was set.
  return static_cast<int32_t>(std::lround(V(leader).fadeLevel * 127.0f));
}

int32_t SetChannelPitch(ChannelHandle handle, int32_t multiplier) {
  const int32_t leader = Enter(handle);
  if (leader < 0) return leader;
  VoiceRecord& v = V(leader);
  const uint16_t m = static_cast<uint16_t>(std::clamp(multiplier, 0, 0xFFFF));
  // An unchanged multiplier returns 0, a changed one the leader's index, so callers have to test
  // for negative results.
  if (v.pitchMultiplier == m) return 0;
  v.pitchMultiplier = m;
  ComputeVoicePitch(leader);
  ApplyVoicePitch(leader);
  return leader;
}

int32_t SetChannelPosition(ChannelHandle handle, int32_t azimuth, int32_t elevation) {
  const int32_t leader = Enter(handle);
  if (leader < 0) return leader;
  VoiceRecord& v = V(leader);
  if (v.channels != 1) return leader;
  v.elevation = static_cast<int16_t>(std::clamp(elevation, -0x4000, 0x3FFF));
  // Keeps the direction offset stored at the start; the cast wraps angles past a full turn.
  v.azimuth = static_cast<uint16_t>(azimuth + v.deviations[0]);
  if (Lib().speakerMode == 0) v.azimuth = 0;
  ApplyVoicePosition(leader);
  return leader;
}

int32_t SetChannelSend(ChannelHandle handle, int32_t /*slot*/, int32_t level) {
  const int32_t leader = Enter(handle);
  if (leader < 0) return leader;
  V(leader).sendLevel = static_cast<uint8_t>(std::clamp(level, 0, 127));
  ApplyVoiceSend(leader);
  return leader;
}

int32_t SetChannelDryLevel(ChannelHandle handle, int32_t level) {
  const int32_t leader = Enter(handle);
  if (leader < 0) return leader;
  ForMembers(leader, [&](int32_t i) {
    V(i).dryLevel = static_cast<uint8_t>(std::clamp(level, 0, 127));
    // The hardware path of ApplyVoiceGain doesn't use dryLevel, so there is nothing to push.
    if (!IsHardware(V(i))) ApplyVoiceGain(i);
  });
  return leader;
}

// A handle that doesn't resolve counts as stopped, even if its voice now plays another sound.
int32_t IsChannelStopped(ChannelHandle handle) {
  if (!Lib().started) return kSoundErrNotStarted;
  return ResolveChannel(handle) < 0 ? 1 : 0;
}

}  // namespace nJQSound
