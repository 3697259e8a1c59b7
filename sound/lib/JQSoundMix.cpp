// Software mixing: the mixing state, the mixing records of the software voices, the block
// mixer with its gain ramps and declick residuals, the interleaving into the output, the
// software voice binding, and the channel entries that change a voice's chain.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "sound/lib/JQSoundLibInternal.h"

namespace nJQSound {

namespace {
MixingState& Mix() { return Lib().mix; }
VoiceRecord& MixVoice(int32_t i) { return Lib().voices[i]; }
bool IsHardwareVoice(int32_t i) { return (MixVoice(i).classFlags & kClassHardware) != 0; }

// Advances p by the size rounded up to 64, so a request of 100 bytes moves it on by 128. The
// result is 64-byte aligned only if p already was, which is why SetUpSoftwareMixing aligns the
// start of the block first.
float* Align64(uint8_t*& p, size_t bytes) {
  auto* r = reinterpret_cast<float*>(p);
  p += (bytes + 63) & ~size_t{63};
  return r;
}

// The input link is read before the node goes, because FreeNode gives its memory back. The named
// slots point into the same list, so they are cleared with the head. State, gains and lastSample
// keep their values.
void FreeChain(MixingRecord& r) {
  ProcessingNode* n = r.head;
  while (n) {
    ProcessingNode* next = n->input;
    FreeNode(n);
    n = next;
  }
  r.head = r.decoder = r.timeStretch = r.resampler = r.lowPass = r.highPass = nullptr;
}

// Calls f with a member's voice index and its position 0 to 5 in the leader's group. Negative
// entries are empty places and are skipped.
template <typename F>
void ForMixMembers(int32_t leader, F f) {
  const VoiceRecord& l = MixVoice(leader);
  for (int32_t k = 0; k < 6; ++k)
    if (l.members[k] >= 0) f(l.members[k], k);
}

// Forgets a node that is about to be freed from the record's slots.
void ForgetSlot(MixingRecord& r, const ProcessingNode* n) {
  for (ProcessingNode** slot : {&r.decoder, &r.timeStretch, &r.resampler, &r.lowPass, &r.highPass})
    if (*slot == n) *slot = nullptr;
}
}  // namespace

// ---- Set-up ----------------------------------------------------------------------------------
int32_t SetUpSoftwareMixing(uint32_t rate, int32_t softwareVoices, int32_t channels, bool interleave) {
  LibState& s = Lib();
  MixingState& m = s.mix;
  // Drops what an earlier set-up left, so calling this twice does not leak the old block, records
  // or converters.
  FreeSoftwareMixing();
  channels = std::clamp(channels, 1, 6);
  // The sum must match the Align64 calls below: one float bus per channel plus the reverb bus, two
  // scratch buffers and one 16-bit plane per channel, each rounded up to 64 bytes. The extra 64
  // leave room to align the start.
  const size_t bytes = 64 + static_cast<size_t>(channels + 1) * ((kPieceFrames * 4 + 63) & ~63u) +
                       2 * ((kScratchFrames * 4 + 63) & ~63u) +
                       static_cast<size_t>(channels) * ((kPieceFrames * 2 + 63) & ~63u);
  m.block = PoolAlloc(static_cast<uint32_t>(bytes));
  m.recordCount = s.voiceTotal;
  m.records = m.recordCount > 0
                  ? static_cast<MixingRecord*>(PoolAlloc(sizeof(MixingRecord) * static_cast<uint32_t>(m.recordCount)))
                  : nullptr;
  // Having no voices is valid: the records pointer then stays null, and the functions that need
  // records test for that.
  bool ok = m.block && (m.recordCount == 0 || m.records);
  for (int32_t c = 0; ok && c < channels; ++c) ok = (m.converter[c] = MakeOutputConverter(0)) != nullptr;
  if (!ok) {
    FreeSoftwareMixing();
    return kSoundErrNoResource;
  }
  std::memset(m.block, 0, bytes);
  if (m.records) std::memset(static_cast<void*>(m.records), 0, sizeof(MixingRecord) * static_cast<size_t>(m.recordCount));
  uint8_t* p = reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(m.block) + 63) & ~uintptr_t{63});
  for (int32_t c = 0; c < channels; ++c) m.bus[c] = Align64(p, kPieceFrames * 4);
  m.reverbBus = Align64(p, kPieceFrames * 4);
  m.scratch[0] = Align64(p, kScratchFrames * 4);
  m.scratch[1] = Align64(p, kScratchFrames * 4);
  for (int32_t c = 0; c < channels; ++c) m.planes[c] = reinterpret_cast<int16_t*>(Align64(p, kPieceFrames * 2));
  m.channels = channels;
  m.interleave = interleave;
  // MixBlock walks the records from 0 up to this count, so it must not exceed the array.
  m.softwareVoices = std::min(softwareVoices, m.recordCount);
  m.rate = rate;
  m.voiceEnd = FreeVoice;
  m.mulAdd = (s.cpuFlags & 1) ? MulAddSse : MulAddScalar;
  // Reads the index as a signed byte and scales it to the 16-bit range: 0x7F gives 32512, 0x80
  // gives -32768.
  for (int32_t b = 0; b < 256; ++b) m.byteTable[b] = static_cast<float>(static_cast<int8_t>(b)) * 256.0f;
  m.reverbActive = false;
  m.reverbIdle = 0;
  // Set last, once buses, planes and converters exist, because MixBlock and MixToOutput take it as
  // leave to use them.
  m.built = true;
  // Each start of the library begins a new capture file.
  if (s.capture.on) OpenCapture();
  return 0;
}

void FreeSoftwareMixing() {
  MixingState& m = Mix();
  RemoveReverbGraph();
  // The chains hang off the records, so they are freed before the record array itself.
  for (int32_t i = 0; m.records && i < m.recordCount; ++i) FreeChain(m.records[i]);
  for (ProcessingNode*& c : m.converter) {
    FreeNode(c);
    c = nullptr;
  }
  PoolFree(m.records);
  PoolFree(m.block);
  m = MixingState{};
}

// ---- Records ------------------------------------------------------------------------------------
void ReleaseMixingRecord(int32_t index) {
  MixingState& m = Mix();
  if (!m.records || index < 0 || index >= m.recordCount) return;
  MixingRecord& r = m.records[index];
  // A record already released has nothing sounding, so releasing it again adds nothing to the
  // residuals.
  if (r.state == 0 && !r.head) return;
  // The last value fades out over the next block's first 16 frames.
  for (int32_t c = 0; c < m.channels; ++c) m.residual[c] += r.lastSample * r.gains[c];
  m.reverbResidual += r.lastSample * r.send;
  FreeChain(r);
  r.state = 0;
  r.lastSample = 0;
}

int32_t BuildSoftwareVoices(int32_t leader, const SoundParams& sound, int32_t streamSlot) {
  MixingState& m = Mix();
  if (!m.records) return kSoundErrNoResource;
  const VoiceRecord& l = MixVoice(leader);
  const DecoderFamily family = FormatDecoder(l.formatCode, false);
  // A stream slot makes sense only with a decoder to read it.
  if (streamSlot >= 0 && family == DecoderFamily::None) return kSoundErrArgument;
  bool ok = true;
  ForMixMembers(leader, [&](int32_t i, int32_t k) {
    MixingRecord& r = m.records[i];
    // The chain is freed before the record is zeroed, since zeroing loses the head pointer. Both
    // steps also run for the members after a failure, so their old chains do not survive either.
    FreeChain(r);
    std::memset(static_cast<void*>(&r), 0, sizeof(r));
    if (!ok) return;
    if (family != DecoderFamily::None) {
      r.decoder = MakeStreamDecoder(family, i, sound.decoderContinuity, kKeyDecoder);
      if (!r.decoder) {
        ok = false;
        return;
      }
      InsertNode(&r.head, r.decoder);
    }
    if (const auto* table = static_cast<const uint8_t*>(sound.timeStretchTables[k])) {
      // A tempo of 4096 is normal speed: 6144 gives a factor of 1.5. The table comes from the
      // member's own position k, so members of one group can differ.
      r.timeStretch = MakeTimeStretch(table, l.tempo / 4096.0f, i, kKeyTimeStretch);
      if (!r.timeStretch) {
        ok = false;
        return;
      }
      InsertNode(&r.head, r.timeStretch);
    }
    // State 1 means built but silent. MixBlock skips it until SwStart sets 2.
    r.state = 1;
  });
  // One failed member undoes the whole group, so a sound never plays with some of its channels.
  if (!ok) {
    ForMixMembers(leader, [&](int32_t i, int32_t) {
      FreeChain(m.records[i]);
      m.records[i].state = 0;
    });
    return kSoundErrNoResource;
  }
  return 0;
}

// ---- Software voice binding -----------------------------------------------------------------------
namespace {
// A binding has no index of its own; its place in the bindings array is the leader's voice index.
// The reference must therefore be to an element of that array, not to a copy.
int32_t BindingIndex(const VoiceBinding& b) { return static_cast<int32_t>(&b - Lib().bindings); }

void SwRelease(VoiceBinding& b) {
  const int32_t leader = BindingIndex(b);
  // Goes through ReleaseMixingRecord rather than FreeVoiceChain so that each member leaves a
  // residual and fades instead of clicking.
  ForMixMembers(leader, [](int32_t i, int32_t) { ReleaseMixingRecord(i); });
  b.ops = nullptr;
}

void SwSetFrequency(VoiceBinding& b, uint32_t pitch) {
  LibState& s = Lib();
  MixingState& m = s.mix;
  const int32_t leader = BindingIndex(b);
  // The ratio is input frames per output frame in 16.16, and pitch 4096 plays at the source rate.
  // A 22050 Hz source mixed at 44100 Hz has a scale of 8, so pitch 4096 gives 0x8000, half an
  // input frame per output. The cap 0x40000 is four input frames per output.
  const double scale = MixVoice(leader).sourceRate * 16.0 / static_cast<double>(m.rate ? m.rate : 44100);
  const uint32_t ratio = static_cast<uint32_t>(std::min<double>(std::llround(pitch * scale), 0x40000));
  const bool cubic = s.config.writable.resamplingQuality >= 50;
  ForMixMembers(leader, [&](int32_t i, int32_t) {
    MixingRecord& r = m.records[i];
    // An existing resampler just gets the new ratio and keeps its position and history, so the
    // pitch changes without a break. It also keeps the kernel it was made with: the quality
    // setting counts only at creation. If the pool is empty the slot stays null, and the next call
    // tries again.
    if (r.resampler) {
      SetResamplerRatio(r.resampler, ratio);
    } else if ((r.resampler = MakeResampler(ratio, cubic)) != nullptr) {
      InsertNode(&r.head, r.resampler);
    }
  });
}

void SwSetSend(VoiceBinding& b, uint32_t send) {
  ForMixMembers(BindingIndex(b), [&](int32_t i, int32_t) {
    // Sets just the target; the send in use moves there in RampGains during the next block. The
    // value is scaled by the volume, so it must be set again when computedVolume changes.
    Mix().records[i].targetSend = static_cast<float>(send) * MixVoice(i).computedVolume / 32767.0f;
    Mix().records[i].gainsChanged = true;
  });
}

int32_t SwStart(VoiceBinding& b) {
  ForMixMembers(BindingIndex(b), [&](int32_t i, int32_t) {
    MixingRecord& r = Mix().records[i];
    // The first block starts at the target gains with no ramp, as there is no earlier sound to
    // move away from. Clearing gainsChanged keeps MixBlock from ramping anyway.
    std::memcpy(r.gains, r.targetGains, sizeof(r.gains));
    r.send = r.targetSend;
    r.lastSample = 0;
    r.gainsChanged = false;
    r.state = 2;
  });
  return 0;
}

// The entries go by position in VoiceBindingOps. Null marks an operation that software voices do
// not supply.
const VoiceBindingOps kSoftwareOps = {SwRelease, SwSetFrequency, SwSetSend, nullptr, nullptr, SwStart, nullptr, nullptr};
}  // namespace

const VoiceBindingOps* SoftwareBindingOps() { return &kSoftwareOps; }

// The targets array must fill the whole of targetGains, whatever the channel count. The gains in
// use are left alone and reach the targets through RampGains.
void SetSoftwareGains(int32_t index, const float* targets) {
  MixingState& m = Mix();
  if (!m.records || index >= m.recordCount) return;
  MixingRecord& r = m.records[index];
  std::memcpy(r.targetGains, targets, sizeof(r.targetGains));
  r.gainsChanged = true;
}

// ---- Mixing ---------------------------------------------------------------------------------------
int32_t RampGains(MixingRecord& r) {
  // Renders the voice's next 16 frames with moving gains and returns 16, or returns 0 when the
  // chain gave nothing. The caller must then mix the rest of the block from that offset, because
  // these frames have already been taken from the chain.
  MixingState& m = Mix();
  float* samples = m.scratch[1];
  // A chain without a decoder has no source: silence.
  const int32_t e = r.head && r.decoder ? r.head->process(r.head, 16, m.scratch[0], samples, 0) : 0;
  // With nothing audible there is no step to hide, so the targets take effect at once.
  if (e < 1) {
    std::memcpy(r.gains, r.targetGains, sizeof(r.gains));
    r.send = r.targetSend;
    return 0;
  }
  r.lastSample = samples[15];
  auto ramp = [&](float* out, float& current, float target) {
    if (current != target) {
      const float delta = target - current;
      // The steps are 1/17 to 16/17 of the way, and the frame after the ramp plays at the full
      // target. From 0 to 1.7 the gains run 0.1, 0.2 up to 1.6, then 1.7.
      for (int32_t k = 0; k < 16; ++k) out[k] += (current + delta * static_cast<float>(k + 1) / 17.0f) * samples[k];
      current = target;
    } else if (current != 0) {
      // A gain that does not change still has to mix these 16 frames, or its bus would have a hole
      // while others ramp.
      m.mulAdd(out, samples, current, 16);
    }
  };
  if (m.reverbActive) ramp(m.reverbBus, r.send, r.targetSend);
  else r.send = r.targetSend;
  for (int32_t c = 0; c < m.channels; ++c) ramp(m.bus[c], r.gains[c], r.targetGains[c]);
  return 16;
}

namespace {
void Declick(float* bus, float& residual, uint32_t n) {
  if (residual == 0) return;
  // Falls from 16/17 of the residual to 1/17, continuing from the last value heard down to zero.
  for (uint32_t k = 0; k < 16 && k < n; ++k) bus[k] += residual * static_cast<float>(16 - k) / 17.0f;
  residual = 0;
}
}  // namespace

void MixBlock(int16_t** planes, uint32_t n) {
  MixingState& m = Mix();
  if (!m.built) return;
  // Buses and scratch hold kPieceFrames frames; MixToOutput splits longer requests.
  n = std::min(n, kPieceFrames);
  if (m.reverbActive) {
    std::memset(m.reverbBus, 0, n * sizeof(float));
    Declick(m.reverbBus, m.reverbResidual, n);
  }
  for (int32_t c = 0; c < m.channels; ++c) {
    // Cleared before Declick, which adds its fade to the bus; the other order would wipe the fade
    // out.
    std::memset(m.bus[c], 0, n * sizeof(float));
    Declick(m.bus[c], m.residual[c], n);
  }
  for (int32_t i = 0; i < m.softwareVoices; ++i) {
    MixingRecord& r = m.records[i];
    if (r.state != 2) continue;
    uint32_t d = 0;
    if (r.gainsChanged) {
      // A block shorter than a ramp takes the new gains at once.
      d = n >= 16 ? static_cast<uint32_t>(RampGains(r)) : 0;
      if (n < 16) {
        std::memcpy(r.gains, r.targetGains, sizeof(r.gains));
        r.send = r.targetSend;
      }
      r.gainsChanged = false;
    }
    // When n is 16 the ramp has already filled the block. A chain without a decoder has no sound
    // to give.
    if (d >= n || !r.head || !r.decoder) continue;
    float* samples = m.scratch[1];
    const int32_t e = r.head->process(r.head, n - d, m.scratch[0], samples, 0);
    // A negative result means the voice has ended. The record is released first, while lastSample
    // and the gains still hold what was last heard, and then voiceEnd, set to FreeVoice, frees the
    // voice.
    if (e < 0) {
      ReleaseMixingRecord(i);
      if (m.voiceEnd) m.voiceEnd(i);
      continue;
    }
    if (e == 0) {
      // Silent now: a later release has nothing left to fade out.
      r.lastSample = 0;
      continue;
    }
    // The chain may report fewer frames than asked for. Mixing stops there, and lastSample is
    // taken from the last frame really mixed.
    const uint32_t frames = std::min<uint32_t>(static_cast<uint32_t>(e), n - d);
    r.lastSample = samples[frames - 1];
    for (int32_t c = 0; c < m.channels; ++c)
      if (r.gains[c] != 0) m.mulAdd(m.bus[c] + d, samples, r.gains[c], frames);
    if (m.reverbActive && r.send != 0) {
      m.mulAdd(m.reverbBus + d, samples, r.send, frames);
      m.reverbIdle = 0;
    }
  }
  // Runs after the voice loop, so the reverb bus holds the sends of the whole block, and before
  // the buses are converted.
  if (m.reverbActive) ProcessReverb(n);
  // These converters stand alone without an input, so PullInput returns n and leaves the bus,
  // passed as the first buffer, to be converted. The float pointer is only the node signature:
  // 16-bit samples are written to the plane.
  for (int32_t c = 0; c < m.channels; ++c)
    m.converter[c]->process(m.converter[c], n, m.bus[c], reinterpret_cast<float*>(planes[c]), 0);
  if (Lib().capture.on) WriteCapture(planes, n);
}

void MixToOutput(int16_t* out, uint32_t frames) {
  LibState& s = Lib();
  MixingState& m = s.mix;
  // The output is 16-bit, so 4 bytes per frame mean two channels. If this differs from the
  // channels the mixer was built for, silence goes out.
  const uint32_t channels = s.out.bytesPerFrame / 2;
  if (!m.built || static_cast<uint32_t>(m.channels) != channels) {
    std::memset(out, 0, static_cast<size_t>(frames) * s.out.bytesPerFrame);
    return;
  }
  // Entry k names the bus that feeds output channel k. With two channels, output 0 takes bus 1 and
  // output 1 takes bus 0. Counts without a table keep bus order.
  static const int32_t kOrder2[2] = {1, 0};
  static const int32_t kOrder4[4] = {3, 0, 2, 1};
  static const int32_t kOrder6[6] = {4, 1, 0, 5, 3, 2};
  const int32_t* order = channels == 2 ? kOrder2 : channels == 4 ? kOrder4 : channels == 6 ? kOrder6 : nullptr;
  while (frames > 0) {
    const uint32_t piece = std::min(frames, kPieceFrames);
    if (channels == 1) {
      // One channel needs no interleaving, so the block is converted straight into the output.
      int16_t* plane = out;
      MixBlock(&plane, piece);
    } else {
      MixBlock(m.planes, piece);
      for (uint32_t k = 0; k < channels; ++k) {
        const int16_t* src = m.planes[order ? order[k] : static_cast<int32_t>(k)];
        int16_t* dst = out + k;
        for (uint32_t f = 0; f < piece; ++f) dst[static_cast<size_t>(f) * channels] = src[f];
      }
    }
    out += static_cast<size_t>(piece) * channels;
    frames -= piece;
  }
}

// ---- Hardware stream chains ------------------------------------------------------------------------
int32_t BuildHardwareChain(int32_t index, const SoundParams& sound, int32_t streamSlot) {
  MixingState& m = Mix();
  if (!m.records || index >= m.recordCount) return kSoundErrNoResource;
  MixingRecord& r = m.records[index];
  FreeChain(r);
  std::memset(static_cast<void*>(&r), 0, sizeof(r));
  const DecoderFamily family = FormatDecoder(MixVoice(index).formatCode, true);
  // With no decoder there is nothing to run in software: the record stays zeroed with state 0,
  // which SetSlotNode skips. It is an error only when a stream was asked for.
  if (family == DecoderFamily::None) return streamSlot >= 0 ? kSoundErrArgument : 0;
  r.decoder = MakeStreamDecoder(family, index, sound.decoderContinuity, kHwKeyDecoder);
  ProcessingNode* converter = MakeOutputConverter(kHwKeyConverter);
  const auto* table = static_cast<const uint8_t*>(sound.timeStretchTables[0]);
  if (table) r.timeStretch = MakeTimeStretch(table, MixVoice(index).tempo / 4096.0f, index, kHwKeyTimeStretch);
  // Nothing is linked until every node exists. The nodes made so far are therefore freed one by
  // one, and the slots are cleared so that no later FreeChain or update finds them.
  if (!r.decoder || !converter || (table && !r.timeStretch)) {
    FreeNode(converter);
    FreeNode(r.decoder);
    FreeNode(r.timeStretch);
    r.decoder = r.timeStretch = nullptr;
    return kSoundErrNoResource;
  }
  InsertNode(&r.head, r.decoder);
  if (r.timeStretch) InsertNode(&r.head, r.timeStretch);
  // InsertNode sorts by key, so the order of these calls does not decide the order of the chain.
  // The converter has no slot and is freed through the list.
  InsertNode(&r.head, converter);
  r.state = 1;
  return 0;
}

int32_t RunHardwareChain(void* context, int16_t* out, uint32_t frames) {
  MixingState& m = Mix();
  // The context is not a pointer to data: it carries the voice index itself.
  const auto index = static_cast<int32_t>(reinterpret_cast<intptr_t>(context));
  if (!m.records || index >= m.recordCount || !m.records[index].head) return 0;
  MixingRecord& r = m.records[index];
  uint32_t produced = 0;
  for (uint32_t done = 0; done < frames;) {
    const uint32_t piece = std::min(frames - done, kPieceFrames);
    const int32_t e = r.head->process(r.head, piece, m.scratch[0], m.scratch[1], 0);
    if (e < 0) return e;
    if (e > 0) {
      // The chain includes the converter, so scratch[1] holds 16-bit samples here, not floats.
      std::memcpy(out + done, m.scratch[1], piece * sizeof(int16_t));
      produced += piece;
    } else {
      // An input that has nothing yet gives silence and is left out of the returned count, while
      // the output position still moves on.
      std::memset(out + done, 0, piece * sizeof(int16_t));
    }
    done += piece;
  }
  return static_cast<int32_t>(produced);
}

void FreeVoiceChain(int32_t index) {
  MixingState& m = Mix();
  if (!m.records || index < 0 || index >= m.recordCount) return;
  // Unlike ReleaseMixingRecord this adds no residual, so the voice stops without a fade.
  FreeChain(m.records[index]);
  m.records[index].state = 0;
}

// ---- Channel entries ----------------------------------------------------------------------------------
namespace {
int32_t MixEnter(ChannelHandle handle) {
  if (!Lib().started) return kSoundErrNotStarted;
  return ResolveChannel(handle);
}

bool IsStreamedHardware(int32_t leader) {
  return IsHardwareVoice(leader) && (MixVoice(leader).classFlags & kClassStreamed) != 0;
}

// Sets one node slot on every member that has a chain: removes it (make == nullptr), or
// creates it where missing and updates it. On pool exhaustion nothing changes (-9).
template <typename Make, typename Update>
int32_t SetSlotNode(int32_t leader, ProcessingNode* MixingRecord::*slot, bool remove, Make make, Update update) {
  MixingState& m = Mix();
  if (!m.records) return kSoundErrNoResource;
  const bool hardware = IsHardwareVoice(leader);
  // Hardware voices that are not streamed have no software chain to change; the call succeeds
  // without doing anything.
  if (hardware && !IsStreamedHardware(leader)) return leader;
  ProcessingNode* made[6] = {};
  bool ok = true;
  if (!remove) {
    // First pass: create the missing nodes without linking them, so a failure can free them with
    // the chains untouched.
    ForMixMembers(leader, [&](int32_t i, int32_t k) {
      MixingRecord& r = m.records[i];
      if (!ok || r.state == 0 || r.*slot) return;
      made[k] = make();
      if (!made[k]) ok = false;
    });
    if (!ok) {
      for (ProcessingNode* n : made) FreeNode(n);
      return kSoundErrNoResource;
    }
  }
  ForMixMembers(leader, [&](int32_t i, int32_t k) {
    MixingRecord& r = m.records[i];
    if (r.state == 0) return;
    if (remove) {
      if (ProcessingNode* n = r.*slot) {
        UnlinkNode(&r.head, n);
        r.*slot = nullptr;
        FreeNode(n);
      }
      return;
    }
    if (made[k]) {
      r.*slot = made[k];
      InsertNode(&r.head, made[k]);
    }
    // Reaches both new and existing nodes. An existing filter keeps its history and takes the new
    // coefficients without a restart.
    update(r.*slot);
  });
  return leader;
}
}  // namespace

int32_t SetChannelLowPass(ChannelHandle handle, int32_t cutoff) {
  LockMixer();
  int32_t leader = MixEnter(handle);
  if (leader >= 0) {
    const bool hardware = IsHardwareVoice(leader);
    // A hardware chain has no resampler and runs at the source rate; software voices are filtered
    // at the mixing rate.
    const double rate = hardware ? MixVoice(leader).sourceRate : Mix().rate;
    // x is the cutoff as a share of half the rate. From 1.0 up the filter would pass everything,
    // so the node is removed; a rate of 0 is treated the same way. At 48000 Hz a cutoff of 6000
    // gives 0.25.
    const double x = rate > 0 ? cutoff / (rate / 2) : 1.0;
    // Below 0 Hz the pole would leave the unit circle and the voice grow without bound: such
    // a cutoff passes nothing, as 0 Hz does.
    const double hz = std::max(cutoff, 0);
    const float c = hardware ? static_cast<float>(2.0 * hz / rate) : static_cast<float>(std::round(2.0 * hz) / rate);
    const uint16_t key = hardware ? kHwKeyLowPass : kKeyLowPass;
    leader = SetSlotNode(
        leader, &MixingRecord::lowPass, x >= 1.0, [&] { return MakeOnePole(c, 1.0f, key); },
        [&](ProcessingNode* n) { SetOnePole(n, c, 1.0f); });
  }
  UnlockMixer();
  return leader;
}

int32_t SetChannelHighPass(ChannelHandle handle, int32_t cutoff) {
  LockMixer();
  int32_t leader = MixEnter(handle);
  if (leader >= 0) {
    const bool hardware = IsHardwareVoice(leader);
    const double rate = hardware ? MixVoice(leader).sourceRate : Mix().rate;
    const FirTaps taps = FirHighPass(rate > 0 ? static_cast<float>(2.0 * cutoff / rate) : 0.8f);
    const uint16_t key = hardware ? kHwKeyHighPass : kKeyHighPass;
    // A cutoff of 0 or less has nothing to cut, so the node is removed.
    leader = SetSlotNode(
        leader, &MixingRecord::highPass, cutoff <= 0, [&] { return MakeFir(taps, key); },
        [&](ProcessingNode* n) { SetFir(n, taps); });
  }
  UnlockMixer();
  return leader;
}

int32_t SetChannelTempo(ChannelHandle handle, int32_t tempo) {
  if (!Lib().started) return kSoundErrNotStarted;
  LockMixer();
  const int32_t leader = ResolveChannel(handle);
  if (leader >= 0 && Mix().records) {
    // Stored on the leader even when no member has a time-stretch node, since BuildSoftwareVoices
    // reads it for the next chain. SetTimeStretchFactor limits the factor to 0.5 to 2, so values
    // below 2048 or above 8192 change nothing further.
    MixVoice(leader).tempo = static_cast<uint16_t>(std::clamp(tempo, 0, 0xFFFF));
    const float factor = static_cast<float>(MixVoice(leader).tempo) / 4096.0f;
    ForMixMembers(leader, [&](int32_t i, int32_t) {
      if (ProcessingNode* n = Mix().records[i].timeStretch) SetTimeStretchFactor(n, factor);
    });
  }
  UnlockMixer();
  return 0;
}

int32_t AddChannelEffect(ChannelHandle handle, const EffectRecord* effect) {
  LockMixer();
  int32_t leader = MixEnter(handle);
  // The node starts with a ProcessingNode header, so a smaller size could not hold the links and
  // the process pointer.
  if (leader >= 0 && (!effect || effect->nodeSize < sizeof(ProcessingNode) || !effect->process))
    leader = kSoundErrArgument;
  if (leader >= 0 && !IsHardwareVoice(leader) && Mix().records) {
    ProcessingNode* made[6] = {};
    bool ok = true;
    ForMixMembers(leader, [&](int32_t, int32_t k) {
      if (!ok) return;
      made[k] = static_cast<ProcessingNode*>(PoolAlloc(effect->nodeSize));
      ok = made[k] != nullptr;
    });
    if (!ok) {
      // These blocks are still raw memory with no release pointer set, so they go back through
      // PoolFree and not FreeNode.
      for (ProcessingNode* n : made) PoolFree(n);
      leader = kSoundErrNoResource;
    } else {
      ForMixMembers(leader, [&](int32_t i, int32_t k) {
        ProcessingNode* n = made[k];
        std::memset(static_cast<void*>(n), 0, effect->nodeSize);
        // The constructor sees a zeroed node, and the header fields are written after it, so
        // whatever it puts in key, process, release or the links is replaced. The member position
        // k tells it which channel of the group it serves.
        if (effect->construct) effect->construct(n, effect->user, k);
        n->key = effect->key;
        n->process = effect->process;
        n->release = effect->release;
        n->input = n->output = nullptr;
        InsertNode(&Mix().records[i].head, n);
      });
    }
  }
  UnlockMixer();
  return leader;
}

int32_t RemoveChannelEffect(ChannelHandle handle, int32_t key) {
  LockMixer();
  const int32_t leader = MixEnter(handle);
  if (leader >= 0 && !IsHardwareVoice(leader) && Mix().records) {
    ForMixMembers(leader, [&](int32_t i, int32_t) {
      MixingRecord& r = Mix().records[i];
      if (ProcessingNode* n = FindNode(r.head, static_cast<uint16_t>(key))) {
        UnlinkNode(&r.head, n);
        // The key may match one of the chain's own nodes. Its slot has to be cleared too, or a
        // later filter or tempo call would write to freed memory.
        ForgetSlot(r, n);
        FreeNode(n);
      }
    });
  }
  UnlockMixer();
  return leader;
}

}  // namespace nJQSound
