// Streams: the stream slots over records in client memory, the buffer queue, the event
// queue and its delivery, the format table and the streamed PCM and ADPCM decoder nodes.
#include <algorithm>
#include <cstring>
#include <new>

#include "sound/lib/JQSoundLibInternal.h"
#include "sound/lib/JQSoundLpcDecoder.h"

namespace nJQSound {

namespace {
StreamState& Streams() { return Lib().streams; }
VoiceRecord& StreamVoice(int32_t i) { return Lib().voices[i]; }

// The configured number is capped at the size of the slot array.
int32_t SlotCount() { return std::min<int32_t>(Lib().config.writable.streamSlots, kMaxStreamSlots); }

// The record of a slot, or null for an empty or out-of-range slot.
StreamRecord* Record(int32_t slot) {
  if (slot < 0 || slot >= SlotCount()) return nullptr;
  return Streams().slots[slot];
}

// A record that has not been played has a zeroed format, so the clamp makes it count as one
// channel and keeps the per-channel arrays in range.
int32_t Channels(const StreamRecord& r) { return std::clamp<int32_t>(r.format.channels, 1, 6); }
}  // namespace

// ---- Format table ---------------------------------------------------------------------------------
// Each family has one-shot, looping and streamed variants; streams always take the streamed
// one, and the memory variants are never selected.
DecoderFamily FormatDecoder(uint8_t code, bool hardware) {
  switch (code) {
    case kFormatPcm8: return DecoderFamily::Pcm8;
    case kFormatPcm16: return DecoderFamily::Pcm16;
    case kFormatAdpcm: return DecoderFamily::Adpcm;
    case 4:
    case 22: return DecoderFamily::Lpc;
    case 16:
    case 23:
    case 64: return DecoderFamily::None;
    // Codes not listed are read as 16-bit PCM when hardware is set and refused otherwise; 16, 23
    // and 64 are refused in both cases.
    default: return hardware ? DecoderFamily::Pcm16 : DecoderFamily::None;
  }
}

// ---- Events ---------------------------------------------------------------------------------------
void QueueStreamEvent(uint16_t kind, int32_t slot, uintptr_t value) {
  StreamState& st = Streams();
  // A full queue is delivered first, so that no event is written past its end.
  if (st.eventCount >= kMaxStreamEvents) DeliverStreamEvents();
  // Kind 1 carries the finished buffer's address, kind 0 a number of frames consumed.
  st.events[st.eventCount++] = {kind, static_cast<uint16_t>(slot), value};
}

void DeliverStreamEvents() {
  StreamState& st = Streams();
  // Callbacks may queue or deliver again: the queue is taken (under the lock, which the
  // mixer thread holds already) and emptied before any callback runs.
  StreamEvent events[kMaxStreamEvents];
  LockMixer();
  const int32_t count = st.eventCount;
  std::memcpy(events, st.events, sizeof(StreamEvent) * static_cast<size_t>(count));
  st.eventCount = 0;
  UnlockMixer();
  for (int32_t i = 0; i < count; ++i) {
    const StreamEvent& e = events[i];
    // An event holds only the slot number, so the record is looked up again for each one. If an
    // earlier callback has closed the stream, its remaining events are dropped.
    StreamRecord* r = Record(e.slot);
    if (!r) continue;
    if (e.kind == 1) {
      if (r->bufferDone) r->bufferDone(reinterpret_cast<const void*>(e.value), r->user);
    } else if (r->consumed) {
      r->consumed(e.slot, static_cast<uint32_t>(e.value), r->user);
    }
  }
}

// ---- Queue inside the library ----------------------------------------------------------------------
const void* NextStreamBuffer(int32_t slot, int32_t channel, uint32_t* length, bool* flag, bool* got) {
  *got = false;
  // Each channel reads the shared ring at its own pace: taken counts the entries it has fetched,
  // queued those still waiting for it. Null with got set is a buffer of silence; null without got
  // means nothing is waiting.
  StreamRecord* r = Record(slot);
  if (!r || channel < 0 || channel >= Channels(*r)) return nullptr;
  const int32_t n = Channels(*r);
  StreamQueueEntry* entries = r->Entries();
  // Retire: an entry every channel has moved past is done (one per call).
  bool all = true;
  for (int32_t c = 0; c < n; ++c) all = all && r->taken[c] > r->retired;
  // In stereo, once both channels have taken entry 0 the counts are 1 and 1 against 0 retired, so
  // the next call from either channel retires it.
  if (all) {
    if (r->bufferDone)
      QueueStreamEvent(1, slot, reinterpret_cast<uintptr_t>(entries[r->retireIndex].data[0]));
    // The counters move even without a callback, since QueueStreamBuffer needs them to find free
    // entries.
    r->retireIndex = static_cast<uint16_t>((r->retireIndex + 1) % r->capacity);
    ++r->retired;
  }
  // This test follows the retiring on purpose: a channel that finds the queue empty still gets the
  // last buffer reported done.
  if (r->queued[channel] == 0) return nullptr;
  const StreamQueueEntry& e = entries[r->readIndex[channel]];
  *length = e.length & 0x7FFFFFFFu;
  *flag = (e.length & kStreamContinues) != 0;
  *got = true;
  r->readIndex[channel] = static_cast<uint16_t>((r->readIndex[channel] + 1) % r->capacity);
  ++r->taken[channel];
  --r->queued[channel];
  bool allTook = true;
  for (int32_t c = 0; c < n; ++c) allTook = allTook && r->taken[c] > r->takenByAll;
  // Frames move from queued to unreported once per buffer, when the last channel takes it. A
  // stereo buffer of 1000 frames therefore counts as 1000, not 2000.
  if (allTook) {
    ++r->takenByAll;
    // The minimum keeps the unsigned count from wrapping below zero.
    r->framesQueued -= std::min(r->framesQueued, *length);
    r->framesUnreported += *length;
  }
  return e.data[channel];
}

void NoteStreamConsumed(int32_t slot, int32_t channel, uint32_t frames) {
  StreamRecord* r = Record(slot);
  // Channels consume the same frames in parallel, so a single one reports them; otherwise the
  // count would multiply by the number of channels.
  if (!r || channel != r->reportingChannel) return;
  r->framesUnreported -= std::min(r->framesUnreported, frames);
  if (r->consumed) QueueStreamEvent(0, slot, frames);
}

// Finds the slot whose record holds the handle of the voice's leader, or -1 when the leader is not
// in state 1. The hint is tried first and saves the search when the slot has not changed.
int32_t FindVoiceStream(int32_t voice, int32_t hint) {
  LibState& s = Lib();
  if (!s.voices || voice < 0 || voice >= s.voiceTotal) return -1;
  const int32_t leader = StreamVoice(voice).leader < 0 ? voice : StreamVoice(voice).leader;
  const ChannelHandle h = StreamVoice(leader).handle;
  // A negative handle must stop here, because opened but unplayed records hold -1 and would match
  // it.
  if (StreamVoice(leader).state != 1 || h < 0) return -1;
  if (hint >= 0 && hint < SlotCount() && Streams().slots[hint] && Streams().slots[hint]->handle == h) return hint;
  for (int32_t slot = 0; slot < SlotCount(); ++slot) {
    const StreamRecord* r = Streams().slots[slot];
    if (r && r->handle == h) return slot;
  }
  return -1;
}

// ---- Entries ----------------------------------------------------------------------------------------
int32_t GetStreamRecordSize(int32_t entries) {
  // The upper limit comes from the 16-bit capacity and indices. One entry stays free in the ring,
  // so a record made for 4 entries takes at most 3 waiting buffers.
  if (entries < 1 || entries > 0xFFFF) return kSoundErrArgument;
  return static_cast<int32_t>(sizeof(StreamRecord) + sizeof(StreamQueueEntry) * static_cast<size_t>(entries));
}

// The record lives in the client's memory and stays linked into the slot table, so it must remain
// valid until CloseStream. The result is the slot number or an error.
int32_t OpenStream(StreamBufferDoneFn bufferDone, StreamConsumedFn consumed, void* user, void* record, uint32_t size) {
  if (!Lib().started) return kSoundErrNotStarted;
  if (!record || size < sizeof(StreamRecord) + sizeof(StreamQueueEntry)) return kSoundErrArgument;
  LockMixer();
  int32_t result = kSoundErrNoResource;
  for (int32_t slot = 0; slot < SlotCount(); ++slot) {
    if (Streams().slots[slot]) continue;
    auto* r = static_cast<StreamRecord*>(record);
    std::memset(static_cast<void*>(r), 0, sizeof(StreamRecord));
    // As many entries as fit behind the header, capped because the capacity is 16 bits wide.
    r->capacity = static_cast<uint16_t>(
        std::min<size_t>((size - sizeof(StreamRecord)) / sizeof(StreamQueueEntry), 0xFFFF));
    // Zero would pass for a real handle, so the cleared field has to be set to -1.
    r->handle = -1;
    r->self = r;
    r->bufferDone = bufferDone;
    r->consumed = consumed;
    r->user = user;
    Streams().slots[slot] = r;
    result = slot;
    break;
  }
  UnlockMixer();
  return result;
}

int32_t PlayStream(int32_t slot, const SoundFormat* format, const SoundParams* sound, const PlayParams* play) {
  if (!Lib().started) return kSoundErrNotStarted;
  LockMixer();
  StreamRecord* r = Record(slot);
  int32_t result;
  if (!r || !format || format->channels < 1 || format->channels > 6) {
    result = kSoundErrArgument;
  } else {
    const SoundParams sp = sound ? *sound : SoundParams{};
    const PlayParams pp = play ? *play : PlayParams{};
    // Starting a sound empties the queue: buffers queued earlier are forgotten without a done
    // event. Buffers for this sound must therefore be queued after PlayStream returns.
    r->nextSequence = r->retired = r->takenByAll = 0;
    std::memset(r->taken, 0, sizeof(r->taken));
    std::memset(r->readIndex, 0, sizeof(r->readIndex));
    std::memset(r->queued, 0, sizeof(r->queued));
    r->reportingChannel = 0;
    r->retireIndex = r->writeIndex = 0;
    r->framesQueued = r->framesUnreported = 0;
    r->format = *format;
    // The record now holds these tables and StopStream gives them to PoolFree, so they have to
    // come from the pool.
    for (int32_t c = 0; c < 6; ++c) r->timeStretch[c] = sp.timeStretchTables[c];
    bool anyClass = false;
    result = StartVoices(sp, pp, format->channels, format->rate, format->formatCode, slot, nullptr, nullptr,
                         &anyClass);
    if (result >= 0) {
      r->handle = result;
      // Consumption is reported by the channel whose voice has the highest index.
      const VoiceRecord& l = StreamVoice(result & 0xFF);
      int32_t best = 0;
      // With members 5, 9 and 7, channel 1 does the reporting.
      for (int32_t k = 1; k < format->channels; ++k)
        if (l.members[k] > l.members[best]) best = k;
      r->reportingChannel = static_cast<uint8_t>(best);
    } else if (!anyClass) {
      // Without a matching class the handle already in the record is returned, -1 if the stream is
      // not playing.
      result = r->handle;
    }
  }
  UnlockMixer();
  return result;
}

// Only the data pointers go into the ring, not the samples, so the client must keep the memory
// until the buffer is reported done. The result is the buffer's sequence number, counted from 0
// for each sound.
int32_t QueueStreamBuffer(int32_t slot, const StreamBuffer* buffer) {
  if (!Lib().started) return kSoundErrNotStarted;
  LockMixer();
  StreamRecord* r = Record(slot);
  int32_t result;
  if (!r || !buffer) {
    result = kSoundErrArgument;
  } else {
    const int32_t n = Channels(*r);
    bool full = false;
    // The slowest channel decides: one that has capacity - 1 entries waiting blocks the queue for
    // all.
    for (int32_t c = 0; c < n; ++c) full = full || r->queued[c] + 1 >= r->capacity;
    // Nor may the write reach an entry that is not yet reported done.
    full = full || r->nextSequence - r->retired >= r->capacity;
    if (full) {
      result = kSoundErrQueueFull;
    } else {
      StreamQueueEntry& e = r->Entries()[r->writeIndex];
      e.sequence = r->nextSequence;
      // The top bit goes along unchanged as the continuation flag; NextStreamBuffer separates it
      // from the length.
      e.length = buffer->length;
      for (int32_t c = 0; c < 6; ++c) e.data[c] = buffer->data[c];
      for (int32_t c = 0; c < n; ++c) ++r->queued[c];
      r->framesQueued += buffer->length & 0x7FFFFFFFu;
      r->writeIndex = static_cast<uint16_t>((r->writeIndex + 1) % r->capacity);
      result = static_cast<int32_t>(r->nextSequence++);
    }
  }
  UnlockMixer();
  return result;
}

int32_t GetStreamQueuedBytes(int32_t slot) {
  if (!Lib().started) return kSoundErrNotStarted;
  const StreamRecord* r = Record(slot);
  if (!r) return kSoundErrArgument;
  // The sum is in samples per channel, the unit of a buffer's length, and includes frames taken
  // but not yet reported. Adding in 64 bits and capping keeps it from wrapping or turning
  // negative.
  return static_cast<int32_t>(std::min<uint64_t>(uint64_t{r->framesQueued} + r->framesUnreported, 0x7FFFFFFF));
}

int32_t StopStream(int32_t slot) {
  if (!Lib().started) return kSoundErrNotStarted;
  LockMixer();
  StreamRecord* r = Record(slot);
  if (!r) {
    UnlockMixer();
    return kSoundErrArgument;
  }
  // Stopping comes first, since the tables the sound was given are freed below.
  StopChannel(r->handle);
  UnlockMixer();
  // Pending events go out with this function's lock released and the record still in its slot, so
  // the callbacks are reached before StopStream returns.
  DeliverStreamEvents();
  LockMixer();
  r->handle = -1;
  for (const void*& table : r->timeStretch) {
    PoolFree(const_cast<void*>(table));
    // Cleared so that a second StopStream does not free the same table again.
    table = nullptr;
  }
  UnlockMixer();
  return 0;
}

// Only unlinks the record. Stopping the voices and freeing the tables is StopStream's part, so
// call that first; events still queued for the slot are dropped at delivery.
int32_t CloseStream(int32_t slot) {
  if (!Lib().started) return kSoundErrNotStarted;
  LockMixer();
  const int32_t result = Record(slot) ? 0 : kSoundErrArgument;
  if (result == 0) Streams().slots[slot] = nullptr;
  UnlockMixer();
  return result;
}

// ---- Decoders ----------------------------------------------------------------------------------------
uint32_t DecodeAdpcmFrame(const uint8_t* data, float* out, float& y1, float& y2) {
  auto be16 = [](const uint8_t* p) { return static_cast<float>(static_cast<int16_t>((p[0] << 8) | p[1])); };
  // Decodes one frame of 28 samples and returns the bytes read: 61 for a raw frame (1 + 4 + 56),
  // 15 for a coded one (1 + 14). Samples keep the 16-bit scale, and y1, the newest, and y2 carry
  // the history to the next frame.
  const uint8_t head = data[0];
  // Tested before the split into nibbles, where the value would pass for filter 14 and be
  // silenced.
  if (head == 0xEE) {
    // Raw: the history for what follows, then 28 samples.
    y1 = be16(data + 1);
    y2 = be16(data + 3);
    for (int32_t i = 0; i < 28; ++i) out[i] = be16(data + 5 + 2 * i);
    return 61;
  }
  static const float kA[4] = {0.0f, 0.9375f, 1.796875f, 1.53125f};
  static const float kB[4] = {0.0f, 0.0f, -0.8125f, -0.859375f};
  const uint32_t f = head >> 4, shift = head & 15;
  if (f > 3) {
    // Four bits name sixteen filters and the tables hold four: silence, history cleared.
    std::memset(out, 0, 28 * sizeof(float));
    y1 = y2 = 0;
    return 15;
  }
  const float a = kA[f], b = kB[f];
  // Shift 0 scales by 4096 and shift 12 by 1, so the nibble -8 covers -32768 down to -8. Larger
  // shifts leave only the prediction.
  const float scale = shift <= 12 ? static_cast<float>(1u << (12 - shift)) : 0.0f;
  for (int32_t j = 0; j < 14; ++j) {
    const uint8_t byte = data[1 + j];
    for (int32_t half = 0; half < 2; ++half) {
      // The high nibble is the earlier sample; 8 to 15 stand for -8 to -1.
      int32_t v = half == 0 ? (byte >> 4) : (byte & 15);
      if (v >= 8) v -= 16;
      // With filter 1, shift 12, y1 = 100 and nibble 15 this gives 93.75 - 1 = 92.75.
      const float y = a * y1 + b * y2 + static_cast<float>(v) * scale;
      out[2 * j + half] = y;
      y2 = y1;
      y1 = y;
    }
  }
  return 15;
}

namespace {
struct DecoderNode {
  ProcessingNode h;
  DecoderFamily family;
  uint8_t continuity;
  int32_t voice;
  const uint8_t* data;  // next byte of the current buffer (null: a buffer of silence)
  uint32_t remaining;   // samples left in the current buffer
  uint32_t produced;    // in the previous call, still to be reported
  int32_t slot;         // where the stream was found last
  float y1, y2;
  // ADPCM frames yield 28 samples at once; those a call did not ask for wait here.
  float hold[28];
  uint32_t holdPos, holdCount;
  LpcFrameDecoder* lpc;  // the linear-predictive family's decoder (pool memory)
};

// The voice's position in its leader's member list.
int32_t MemberChannel(int32_t voice) {
  // A voice without a leader leads itself. The result of -1 for a voice not in the list makes
  // DecoderProcess take no buffers.
  const int32_t leader = StreamVoice(voice).leader < 0 ? voice : StreamVoice(voice).leader;
  for (int32_t k = 0; k < 6; ++k)
    if (StreamVoice(leader).members[k] == voice) return k;
  return -1;
}

void StartBuffer(DecoderNode& d, const void* data, uint32_t length, bool continues) {
  d.data = static_cast<const uint8_t*>(data);
  d.remaining = length;
  // Samples left over from the last frame are dropped, as a new buffer begins with a new frame.
  d.holdPos = d.holdCount = 0;
  if (d.family == DecoderFamily::Lpc && d.data) {
    // Each buffer restarts the decoder with its own header, unless the sound continues its
    // buffers (continuity above 1) and this one is flagged as a continuation. The decoder
    // runs in continuous mode: byte 0 of the buffer is a frame marker, not coded data. Its
    // size in bytes is the client's to keep; the length counts samples.
    if (!(d.continuity > 1 && continues)) d.lpc->SetReset(true);
    // After a failed open the buffer plays as silence for its full length, so the stream keeps its
    // timing.
    if (d.lpc->Open(d.data, LpcFrameDecoder::kUnknownSize, length) < 0) d.data = nullptr;
  }
  // Unless the sound continues its buffers, each one starts with two 16-bit history values in the
  // machine's own byte order, unlike the big-endian fields inside a frame. The length test avoids
  // reading them from an empty buffer.
  if (d.family == DecoderFamily::Adpcm && d.data && d.remaining > 0 && d.continuity <= 1) {
    int16_t h[2];
    std::memcpy(h, d.data, 4);
    d.y1 = h[0];
    d.y2 = h[1];
    d.data += 4;
  }
}

// Writes m samples and moves d.data past what it read. The caller keeps m within the buffer's
// remaining samples.
void DecodeInto(DecoderNode& d, float* out, uint32_t m) {
  if (!d.data) {
    std::memset(out, 0, m * sizeof(float));
    return;
  }
  switch (d.family) {
    case DecoderFamily::Pcm16:
      // Reading int16_t through an odd address is undefined, so such buffers are copied sample by
      // sample.
      if ((reinterpret_cast<uintptr_t>(d.data) & 1) == 0) {
        Convert16(out, reinterpret_cast<const int16_t*>(d.data), m);
      } else {
        for (uint32_t i = 0; i < m; ++i) {
          int16_t v;
          std::memcpy(&v, d.data + 2 * i, 2);
          out[i] = v;
        }
      }
      d.data += 2 * m;
      break;
    case DecoderFamily::Pcm8: {
      const float* table = Lib().mix.byteTable;
      for (uint32_t i = 0; i < m; ++i) out[i] = table[d.data[i]];
      d.data += m;
      break;
    }
    case DecoderFamily::Adpcm: {
      uint32_t k = 0;
      // For m = 70 with nothing held, two frames go straight to the output, a third goes to hold
      // and gives 14 samples, and the other 14 wait for the next call.
      while (k < m) {
        if (d.holdPos < d.holdCount) {
          const uint32_t c = std::min(d.holdCount - d.holdPos, m - k);
          std::memcpy(out + k, d.hold + d.holdPos, c * sizeof(float));
          d.holdPos += c;
          k += c;
        } else if (m - k >= 28) {
          d.data += DecodeAdpcmFrame(d.data, out + k, d.y1, d.y2);
          k += 28;
        } else {
          d.data += DecodeAdpcmFrame(d.data, d.hold, d.y1, d.y2);
          d.holdPos = 0;
          d.holdCount = 28;
        }
      }
      break;
    }
    case DecoderFamily::Lpc: {
      // A frame that cannot be decoded leaves the rest of the buffer silent.
      const uint32_t got = d.lpc->Decode(out, m);
      if (got < m) std::memset(out + got, 0, (m - got) * sizeof(float));
      break;
    }
    default: std::memset(out, 0, m * sizeof(float)); break;
  }
}

int32_t DecoderProcess(ProcessingNode* node, uint32_t n, float*, float* b, uint8_t) {
  auto& d = *reinterpret_cast<DecoderNode*>(node);
  // The found slot is stored as the hint for the next call.
  const int32_t slot = d.slot = FindVoiceStream(d.voice, d.slot);
  const int32_t channel = MemberChannel(d.voice);
  // Samples are reported one call after they were decoded. If the stream can no longer be found,
  // the count is dropped.
  if (d.produced > 0 && slot >= 0) NoteStreamConsumed(slot, channel, d.produced);
  d.produced = 0;
  uint32_t done = 0;
  while (done < n) {
    if (d.remaining == 0) {
      if (slot < 0 || channel < 0) break;
      uint32_t length = 0;
      bool flag = false, got = false;
      const void* data = NextStreamBuffer(slot, channel, &length, &flag, &got);
      if (!got) break;
      StartBuffer(d, data, length, flag);
      // Back to the test, because the new buffer may have length 0.
      continue;
    }
    const uint32_t m = std::min(n - done, d.remaining);
    DecodeInto(d, b + done, m);
    done += m;
    d.remaining -= m;
  }
  // Nothing decoded means no samples at all, and b is left as it was.
  if (done == 0) return 0;
  if (done < n) std::memset(b + done, 0, (n - done) * sizeof(float));
  // Padding is not counted. With 100 samples left, an empty queue and n = 256, the call adds 156
  // zeros, returns 100 and reports 100 next time.
  d.produced = done;
  return static_cast<int32_t>(done);
}

void DecoderRelease(ProcessingNode* node) {
  auto& d = *reinterpret_cast<DecoderNode*>(node);
  if (!d.lpc) return;
  // The decoder was built by placement new in pool memory, so its destructor is called by hand
  // before the memory goes back. The node itself is not freed here.
  d.lpc->~LpcFrameDecoder();
  PoolFree(d.lpc);
  d.lpc = nullptr;
}
}  // namespace

// Returns null for the family None and when the pool is exhausted; in that case nothing stays
// allocated.
ProcessingNode* MakeStreamDecoder(DecoderFamily family, int32_t voice, uint8_t continuity, uint16_t key) {
  if (family == DecoderFamily::None) return nullptr;
  auto* d = static_cast<DecoderNode*>(PoolAlloc(sizeof(DecoderNode)));
  if (!d) return nullptr;
  std::memset(static_cast<void*>(d), 0, sizeof(DecoderNode));
  if (family == DecoderFamily::Lpc) {
    void* memory = PoolAlloc(sizeof(LpcFrameDecoder));
    if (!memory) {
      PoolFree(d);
      return nullptr;
    }
    d->lpc = new (memory) LpcFrameDecoder;
    d->lpc->SetContinuous(true);
    // Set for this family only, since the others own nothing besides the node.
    d->h.release = DecoderRelease;
  }
  d->h.process = DecoderProcess;
  d->h.key = key;
  d->family = family;
  d->voice = voice;
  d->continuity = continuity;
  // No hint yet; the zeroed field would name slot 0.
  d->slot = -1;
  return &d->h;
}

}  // namespace nJQSound
