// Streams: slots and records, the queue and its limits, buffer-done and consumed events,
// the PCM and ADPCM decoders, starvation and the event queue under load.
#include <cstring>

#include "sound/tests/JQSoundLibTestUtil.h"

using namespace nJQSound;
using namespace nJQSoundLibTest;

namespace {

// Drives the stream side of the sound library by hand. A test starts output, opens a slot over
// queue memory it owns, plays a format on the slot and then queues buffers, in that order. Samples
// are pulled by calling the voice's decoder node directly, by taking buffers one channel at a
// time, or by filling real output. Finished buffers and consumed frames reach the two callbacks,
// which append them to an Events object so that order and totals can be checked. The ADPCM tests
// compare the decoder's output with hand-worked values, whole-frame decoding and a second decoder
// written here.
struct Events {
  std::vector<const void*> done;
  std::vector<std::pair<int32_t, uint32_t>> consumed;
};
// user is the Events pointer given to OpenStream, so that object must live for as long as the
// slot's events can be delivered.
void OnDone(const void* data, void* user) { static_cast<Events*>(user)->done.push_back(data); }
void OnConsumed(int32_t slot, uint32_t frames, void* user) {
  static_cast<Events*>(user)->consumed.emplace_back(slot, frames);
}

// Queue memory for one slot. The library works in this memory directly, and the tests read
// capacity, handle and entries back from it. entries must be at least 1, because a size of 0
// entries yields an error code that the cast would turn into a huge size.
struct Record {
  std::vector<uint64_t> memory;
  uint32_t size = 0;
  explicit Record(int32_t entries) {
    size = static_cast<uint32_t>(GetStreamRecordSize(entries));
    // Whole 64-bit words keep the record 8-byte aligned, and the extra word covers a remainder:
    // 100 bytes need 13 words. size stays exact because the tests pass it to OpenStream.
    memory.assign(size / 8 + 1, 0);
  }
  StreamRecord* Get() { return reinterpret_cast<StreamRecord*>(memory.data()); }
};

// frames counts samples per channel, not bytes, and each channel has its own data pointer. The
// remaining fields are zeroed.
StreamBuffer Buffer(uint32_t frames, const void* d0, const void* d1 = nullptr) {
  StreamBuffer b{};
  b.length = frames;
  b.data[0] = d0;
  b.data[1] = d1;
  return b;
}

ChannelHandle PlayFormat(int32_t slot, uint8_t channels, uint8_t code, uint16_t rate = 44100, SoundParams sp = {}) {
  SoundFormat f{rate, channels, code};
  PlayParams pp;
  return PlayStream(slot, &f, &sp, &pp);
}

// Runs a voice's decoder for n frames.
std::vector<float> Decode(int32_t voice, uint32_t n, int32_t* result = nullptr) {
  // Calls the decoder without the mixer. The samples are read from the second scratch array, and
  // the node's return value is the number of frames it really produced. n must not exceed
  // kScratchFrames.
  ProcessingNode* d = Lib().mix.records[voice].decoder;
  std::vector<float> a(kScratchFrames), b(kScratchFrames);
  const int32_t r = d->process(d, n, a.data(), b.data(), 0);
  if (result) *result = r;
  return std::vector<float>(b.begin(), b.begin() + n);
}

TEST_F(SoundLib, RecordSizeRoundTripsAndTheQueueHoldsCapacityLessOne) {
  Record rec(8);
  EXPECT_EQ(OpenStream(nullptr, nullptr, nullptr, rec.Get(), rec.size), kSoundErrNotStarted);
  Start();
  EXPECT_EQ(GetStreamRecordSize(0), kSoundErrArgument);
  EXPECT_EQ(GetStreamRecordSize(9) - GetStreamRecordSize(8), static_cast<int32_t>(sizeof(StreamQueueEntry)));
  const int32_t slot = OpenStream(nullptr, nullptr, nullptr, rec.Get(), rec.size);
  ASSERT_EQ(slot, 0);
  EXPECT_EQ(rec.Get()->capacity, 8);
  EXPECT_EQ(rec.Get()->handle, -1);
  // A fresh record has no class to refuse it yet: the handle field comes back.
  SoundParams hw;
  hw.wantedClassFlags = kClassHardware;
  EXPECT_EQ(PlayFormat(slot, 1, kFormatPcm16, 44100, hw), -1);
  ASSERT_GE(PlayFormat(slot, 1, kFormatPcm16), 0);
  int16_t data[16] = {};
  // Eight entries take seven buffers. The return value is the buffer's number since the last play,
  // here 0 to 6.
  for (int i = 0; i < 7; ++i) {
    StreamBuffer b = Buffer(1000, data);
    EXPECT_EQ(QueueStreamBuffer(slot, &b), i);
  }
  StreamBuffer b = Buffer(1000, data + 1);
  EXPECT_EQ(QueueStreamBuffer(slot, &b), kSoundErrQueueFull);
  EXPECT_EQ(rec.Get()->Entries()[7].data[0], nullptr);  // nothing overwritten
  // The count is in frames despite the name: seven buffers of 1000 16-bit samples give 7000, not
  // 14000.
  EXPECT_EQ(GetStreamQueuedBytes(slot), 7000);
  // A new play restarts the sequence numbers and the queue.
  ASSERT_GE(PlayFormat(slot, 1, kFormatPcm16), 0);
  EXPECT_EQ(GetStreamQueuedBytes(slot), 0);
  EXPECT_EQ(QueueStreamBuffer(slot, &b), 0);
  // Queueing the same buffer twice is allowed, and each time counts as a separate entry.
  EXPECT_EQ(QueueStreamBuffer(slot, &b), 1);
  EXPECT_EQ(GetStreamQueuedBytes(slot), 2000);
}

TEST_F(SoundLib, StreamEntriesRefuseBadSlotsRecordsAndFormats) {
  Start();
  Config c;
  GetConfig(&c);
  const int32_t slots = c.writable.streamSlots;
  Record small(1);
  EXPECT_EQ(OpenStream(nullptr, nullptr, nullptr, small.Get(), small.size - 1), kSoundErrArgument);
  EXPECT_EQ(OpenStream(nullptr, nullptr, nullptr, nullptr, 4096), kSoundErrArgument);
  std::vector<Record> records;
  for (int32_t i = 0; i < slots; ++i) records.emplace_back(4);
  // Every record is built before the first is opened, so growing the vector cannot disturb a
  // record already in use. Slots are handed out from 0 upwards.
  for (int32_t i = 0; i < slots; ++i)
    EXPECT_EQ(OpenStream(nullptr, nullptr, nullptr, records[i].Get(), records[i].size), i);
  Record extra(4);
  EXPECT_EQ(OpenStream(nullptr, nullptr, nullptr, extra.Get(), extra.size), kSoundErrNoResource);
  EXPECT_EQ(CloseStream(3), 0);
  StreamBuffer b = Buffer(10, nullptr);
  // A negative slot, the one just closed, one past the end and one far past it. This relies on the
  // configuration having more than 3 and at most 99 slots.
  for (int32_t bad : {-1, 3, slots, 99}) {
    EXPECT_EQ(QueueStreamBuffer(bad, &b), kSoundErrArgument) << bad;
    EXPECT_EQ(PlayFormat(bad, 1, kFormatPcm16), kSoundErrArgument) << bad;
    EXPECT_EQ(StopStream(bad), kSoundErrArgument) << bad;
    EXPECT_EQ(CloseStream(bad), kSoundErrArgument) << bad;
    EXPECT_EQ(GetStreamQueuedBytes(bad), kSoundErrArgument) << bad;
  }
  // Channel counts outside 1..6 and formats without a decoder.
  EXPECT_EQ(PlayFormat(0, 0, kFormatPcm16), kSoundErrArgument);
  // Slot 0 is open, so it is the channel count that is refused here and not the slot.
  EXPECT_EQ(PlayFormat(0, 7, kFormatPcm16), kSoundErrArgument);
  for (uint8_t code : {0, 16, 23, 64, 200}) EXPECT_EQ(PlayFormat(0, 1, code), kSoundErrArgument) << int(code);
  // The casts give the braced list a single element type, which a loop over it needs.
  for (uint8_t code : {kFormatPcm8, kFormatPcm16, kFormatAdpcm, uint8_t(4), uint8_t(22)}) {
    const ChannelHandle h = PlayFormat(1, 2, code);
    EXPECT_GE(h, 0) << int(code);
    EXPECT_EQ(StopStream(1), 0);
    EXPECT_EQ(IsChannelStopped(h), 1);
    EXPECT_EQ(records[1].Get()->handle, -1);
  }
}

TEST_F(SoundLib, StereoBufferIsDoneWhenBothChannelsMovedOnAndConsumedComesFromOneChannel) {
  Start();
  Events ev;
  Record rec(8);
  const int32_t slot = OpenStream(OnDone, OnConsumed, &ev, rec.Get(), rec.size);
  const ChannelHandle h = PlayFormat(slot, 2, kFormatPcm16);
  ASSERT_GE(h, 0);
  // With two channels the second one reports consumed frames.
  EXPECT_EQ(rec.Get()->reportingChannel, 1);
  // Only the addresses are compared. No decoder runs in this test, so the samples can stay unset.
  int16_t a0[4], a1[4], b0[4], b1[4];
  StreamBuffer x = Buffer(4, a0, a1), y = Buffer(4, b0, b1);
  ASSERT_EQ(QueueStreamBuffer(slot, &x), 0);
  ASSERT_EQ(QueueStreamBuffer(slot, &y), 1);
  uint32_t len = 0;
  bool flag = false, got = false;
  EXPECT_EQ(NextStreamBuffer(slot, 0, &len, &flag, &got), a0);
  EXPECT_EQ(GetStreamQueuedBytes(slot), 8);  // not yet taken by every channel
  EXPECT_EQ(NextStreamBuffer(slot, 0, &len, &flag, &got), b0);
  EXPECT_EQ(NextStreamBuffer(slot, 1, &len, &flag, &got), a1);
  EXPECT_EQ(GetStreamQueuedBytes(slot), 8);  // 4 queued, 4 taken and not reported
  DeliverStreamEvents();
  // Both channels have taken the first buffer, but channel 1 may still be reading it. It is done
  // only once the slower channel takes the next one.
  EXPECT_TRUE(ev.done.empty());
  EXPECT_EQ(NextStreamBuffer(slot, 1, &len, &flag, &got), b1);
  DeliverStreamEvents();
  ASSERT_EQ(ev.done.size(), 1u);
  // A finished buffer is identified by its channel 0 pointer, even though channel 1 released it.
  EXPECT_EQ(ev.done[0], a0);
  NoteStreamConsumed(slot, 0, 4);
  NoteStreamConsumed(slot, 1, 4);
  DeliverStreamEvents();
  // Both channels noted 4 frames, yet a single event of 4 arrives. Counting both would give twice
  // the time played.
  ASSERT_EQ(ev.consumed.size(), 1u);
  EXPECT_EQ(ev.consumed[0], std::make_pair(slot, 4u));
  // The first buffer's 4 frames have left the count. The second buffer is taken but not yet
  // consumed, so its 4 remain.
  EXPECT_EQ(GetStreamQueuedBytes(slot), 4);
  // Nothing queued: no buffer.
  EXPECT_EQ(NextStreamBuffer(slot, 0, &len, &flag, &got), nullptr);
  EXPECT_FALSE(got);
}

TEST_F(SoundLib, PcmDecodersConvertAndAStarvedStreamResumes) {
  Start();
  Events ev;
  Record rec(8);
  const int32_t slot = OpenStream(OnDone, OnConsumed, &ev, rec.Get(), rec.size);
  const ChannelHandle h = PlayFormat(slot, 1, kFormatPcm8);
  ASSERT_GE(h, 0);
  const int32_t v = h & 0xFF;
  const int8_t bytes[5] = {-128, 127, 0, 1, -1};
  StreamBuffer b = Buffer(5, bytes);
  ASSERT_EQ(QueueStreamBuffer(slot, &b), 0);
  int32_t r = 0;
  const std::vector<float> out = Decode(v, 8, &r);
  EXPECT_EQ(r, 5);
  // 8-bit samples are scaled by 256, so 127 becomes 32512. Past the 5 queued frames the output is
  // filled with zeros.
  const float expected[8] = {-32768.0f, 32512.0f, 0.0f, 256.0f, -256.0f, 0, 0, 0};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(out[i], expected[i]) << i;
  // Starved: silence (0) and the frames produced before are reported.
  Decode(v, 8, &r);
  EXPECT_EQ(r, 0);
  DeliverStreamEvents();
  ASSERT_EQ(ev.consumed.size(), 1u);
  EXPECT_EQ(ev.consumed[0].second, 5u);
  const int8_t more[2] = {10, 20};
  StreamBuffer m = Buffer(2, more);
  // Starving does not restart the stream, so numbering goes on at 1.
  ASSERT_EQ(QueueStreamBuffer(slot, &m), 1);
  const std::vector<float> again = Decode(v, 2, &r);
  EXPECT_EQ(r, 2);
  EXPECT_EQ(again[0], 2560.0f);
  EXPECT_EQ(again[1], 5120.0f);
  EXPECT_EQ(IsChannelStopped(h), 0);  // a PCM stream never ends by itself
  DeliverStreamEvents();
  // The second buffer has been read to its end but is not reported yet, because the decoder has
  // not asked for another one.
  ASSERT_EQ(ev.done.size(), 1u);
  EXPECT_EQ(ev.done[0], bytes);

  // 16-bit samples are taken unchanged, also from an odd address.
  ASSERT_EQ(StopStream(slot), 0);
  const ChannelHandle h16 = PlayFormat(slot, 1, kFormatPcm16);
  ASSERT_GE(h16, 0);
  // Aligning the array guarantees that raw + 1 is odd. One byte of offset plus four 16-bit samples
  // make 9.
  alignas(4) uint8_t raw[9];
  const int16_t s16[4] = {-32768, 32767, 7, -7};
  std::memcpy(raw + 1, s16, 8);
  StreamBuffer w = Buffer(4, raw + 1);
  ASSERT_EQ(QueueStreamBuffer(slot, &w), 0);
  const std::vector<float> o16 = Decode(h16 & 0xFF, 4, &r);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(o16[i], s16[i]);
}

// ADPCM frames by hand.
std::vector<uint8_t> AdpcmFrame(uint8_t head, std::initializer_list<int> nibbles) {
  // One header byte and 14 data bytes hold 28 nibbles. Nibbles not given stay 0, and more than 28
  // would write past the end.
  std::vector<uint8_t> f(15, 0);
  f[0] = head;
  int i = 0;
  for (int v : nibbles) {
    const uint8_t n = static_cast<uint8_t>(v & 15);
    // The first nibble of each pair goes in the high half, and negatives are stored in two's
    // complement: {7, 0, -8} gives the bytes 0x70 and 0x80.
    f[1 + i / 2] |= (i % 2 == 0) ? static_cast<uint8_t>(n << 4) : n;
    ++i;
  }
  return f;
}

TEST_F(SoundLib, AdpcmFramesFiltersRawFramesAndBadFilters) {
  float y1 = 0, y2 = 0, out[28];
  // 0x12: filter 1, shift 2: a nibble of 7 adds 7 x 1024.
  std::vector<uint8_t> f = AdpcmFrame(0x12, {7, 0, -8});
  EXPECT_EQ(DecodeAdpcmFrame(f.data(), out, y1, y2), 15u);
  EXPECT_EQ(out[0], 7168.0f);
  EXPECT_EQ(out[1], 0.9375f * 7168.0f);
  // The previous output feeds the next sample: 0.9375 x 6720 = 6300, less 8192, gives -1892.
  EXPECT_EQ(out[2], 0.9375f * out[1] - 8 * 1024.0f);
  // Filter 2 uses both history values; a shift of 13 or more adds nothing.
  y1 = 100, y2 = 50;
  f = AdpcmFrame(0x2D, {7});
  DecodeAdpcmFrame(f.data(), out, y1, y2);
  // 179.6875 - 40.625 = 139.0625. The nibble of 7 leaves no trace.
  EXPECT_EQ(out[0], 1.796875f * 100 - 0.8125f * 50);
  // Filters above 3: silence, history cleared.
  y1 = 100, y2 = 50;
  f = AdpcmFrame(0x52, {7, 7});
  // A frame with a bad filter still spans 15 bytes, so the frame after it is found in the right
  // place.
  EXPECT_EQ(DecodeAdpcmFrame(f.data(), out, y1, y2), 15u);
  for (float x : out) EXPECT_EQ(x, 0.0f);
  EXPECT_EQ(y1, 0.0f);
  EXPECT_EQ(y2, 0.0f);
  // A raw frame: big-endian history, then 28 big-endian samples.
  std::vector<uint8_t> raw(61, 0);
  raw[0] = 0xEE;
  raw[1] = 0x01, raw[2] = 0x00;  // 256
  raw[3] = 0xFF, raw[4] = 0xFE;  // -2
  raw[5] = 0x80, raw[6] = 0x00;  // -32768
  raw[59] = 0x12, raw[60] = 0x34;
  EXPECT_EQ(DecodeAdpcmFrame(raw.data(), out, y1, y2), 61u);
  // The history after a raw frame comes from its bytes 1 to 4, not from its last two samples.
  EXPECT_EQ(y1, 256.0f);
  EXPECT_EQ(y2, -2.0f);
  EXPECT_EQ(out[0], -32768.0f);
  EXPECT_EQ(out[27], 0x1234);
}

TEST_F(SoundLib, AdpcmStreamHoldsPartialFramesAndCarriesHistoryWithContinuity) {
  Start();
  // Buffer: history (machine order), three frames.
  std::vector<uint8_t> buf(4);
  const int16_t hist[2] = {1000, 500};
  std::memcpy(buf.data(), hist, 4);
  // Filters 1, 2 and 3 with shifts 2, 12 and 0, which scale the nibbles by 1024, 1 and 4096.
  for (uint8_t head : {0x12, 0x2C, 0x30}) {
    std::vector<uint8_t> f = AdpcmFrame(head, {1, -1, 3, 5, -7, 2, 0, 4, 1, 1, 1, -2, -3, 6, 1, 0, 0, 0, 7, -8, 2, 2, 2, 2, 3, 3, 1, 0});
    buf.insert(buf.end(), f.begin(), f.end());
  }
  // Reference: whole frames.
  float y1 = 1000, y2 = 500;
  std::vector<float> ref(84);
  // y1 and y2 run on from frame to frame, so the frames must be decoded in order.
  for (int k = 0; k < 3; ++k) DecodeAdpcmFrame(buf.data() + 4 + 15 * k, ref.data() + 28 * k, y1, y2);
  for (uint8_t continuity : {0, 2}) {
    Record rec(8);
    const int32_t slot = OpenStream(nullptr, nullptr, nullptr, rec.Get(), rec.size);
    SoundParams sp;
    sp.decoderContinuity = continuity;
    const ChannelHandle h = PlayFormat(slot, 1, kFormatAdpcm, 44100, sp);
    ASSERT_GE(h, 0);
    // The length is 84 samples, three frames of 28. The 4 history bytes are not counted in it.
    StreamBuffer b = Buffer(84, buf.data());
    ASSERT_EQ(QueueStreamBuffer(slot, &b), 0);
    if (continuity == 0) {
      std::vector<float> got;
      // The pieces end at samples 10, 30, 56 and 84. The first two stop inside a frame, so the
      // decoder must keep the rest of that frame for the next call.
      for (uint32_t n : {10u, 20u, 26u, 28u}) {
        const std::vector<float> part = Decode(h & 0xFF, n);
        got.insert(got.end(), part.begin(), part.end());
      }
      for (int i = 0; i < 84; ++i) ASSERT_EQ(got[i], ref[i]) << i;
    } else {
      // The history carries over and the next buffer's data starts at byte 0.
      StreamBuffer first = Buffer(28, buf.data() + 4);
      StreamBuffer second = Buffer(28, buf.data() + 4 + 15);
      // Stopping and playing again discards the buffer queued above, so numbering restarts at 0.
      // The new play has its own handle, which is read back from the record.
      ASSERT_EQ(StopStream(slot), 0);
      ASSERT_GE(PlayFormat(slot, 1, kFormatAdpcm, 44100, sp), 0);
      const int32_t v = rec.Get()->handle & 0xFF;
      ASSERT_EQ(QueueStreamBuffer(slot, &first), 0);
      ASSERT_EQ(QueueStreamBuffer(slot, &second), 1);
      const std::vector<float> got = Decode(v, 56);
      // With carried history a new play begins from zeros, since no buffer supplies starting
      // values.
      float z1 = 0, z2 = 0;
      std::vector<float> carried(56);
      DecodeAdpcmFrame(buf.data() + 4, carried.data(), z1, z2);
      DecodeAdpcmFrame(buf.data() + 19, carried.data() + 28, z1, z2);
      for (int i = 0; i < 56; ++i) ASSERT_EQ(got[i], carried[i]) << i;
    }
    StopStream(slot);
    CloseStream(slot);
  }
}

TEST_F(SoundLib, TwoThousandQueuedBuffersAreAllReportedInOrder) {
  Start();
  Events ev;
  // One entry more than the 2000 buffers, because a queue holds one less than its capacity.
  Record rec(2001);
  const int32_t slot = OpenStream(OnDone, OnConsumed, &ev, rec.Get(), rec.size);
  ASSERT_GE(PlayFormat(slot, 1, kFormatPcm16), 0);
  std::vector<int16_t> samples(2000, 100);
  for (int i = 0; i < 2000; ++i) {
    // Each buffer points at a different sample, so the reported pointers reveal any loss,
    // duplicate or change of order.
    StreamBuffer b = Buffer(1, samples.data() + i);
    ASSERT_EQ(QueueStreamBuffer(slot, &b), i);
  }
  std::vector<int16_t> out(2 * 4096);
  // Filling output also delivers the events, as nothing here calls DeliverStreamEvents. The 12
  // pieces ask for more than the 2000 queued frames, so the decoder ends up starved.
  for (int i = 0; i < 12; ++i) FillOutput(out.data(), 256);
  // Each piece retires up to 256 one-frame buffers: far more than the event queue holds.
  EXPECT_LE(Lib().streams.eventCount, kMaxStreamEvents);
  // The last is retired when the starved decoder asks for the next one.
  ASSERT_EQ(ev.done.size(), 2000u);
  for (int i = 0; i < 2000; ++i) ASSERT_EQ(ev.done[i], samples.data() + i) << i;
  // One consumed event can cover many frames, so the frames are summed rather than the events
  // counted.
  uint32_t consumed = 0;
  for (const auto& c : ev.consumed) consumed += c.second;
  EXPECT_EQ(consumed, 2000u);
  EXPECT_EQ(GetStreamQueuedBytes(slot), 0);
}

// The ADPCM stream beside a decoder written from the format rules: random buffers of random
// sample counts (not whole frames), normal, raw and bad-filter frames, read back in pieces of
// random sizes, with and without carried history.
struct AdpcmReference {
  float y1 = 0, y2 = 0;
  // One frame's 28 samples; the bytes it spans.
  size_t Frame(const uint8_t* p, float* out) {
    // Weights of the last and the last but one output for filters 0 to 3. Filter 0 uses no history
    // and filter 1 only the last output.
    static const float a[4] = {0.0f, 0.9375f, 1.796875f, 1.53125f};
    static const float b[4] = {0.0f, 0.0f, -0.8125f, -0.859375f};
    // Going through int16_t restores the sign: FF FE is 65534 unsigned and becomes -2.
    auto be = [](const uint8_t* q) { return float(int16_t(uint16_t(q[0] << 8 | q[1]))); };
    // This test must come before the filter check, where 0xEE would count as filter 14 and give
    // silence.
    if (p[0] == 0xEE) {
      y1 = be(p + 1);
      y2 = be(p + 3);
      for (int i = 0; i < 28; ++i) out[i] = be(p + 5 + 2 * i);
      return 61;
    }
    const uint32_t f = p[0] >> 4, s = p[0] & 15;
    if (f > 3) {  // no such filter: silence, history cleared
      for (int i = 0; i < 28; ++i) out[i] = 0;
      y1 = y2 = 0;
      return 15;
    }
    // Shift 2 gives 1024 and shift 12 gives 1. Larger shifts are handled apart because 12 - s
    // would be negative.
    const float scale = s <= 12 ? float(1 << (12 - s)) : 0.0f;
    for (int i = 0; i < 28; ++i) {
      int v = i % 2 == 0 ? p[1 + i / 2] >> 4 : p[1 + i / 2] & 15;
      if (v >= 8) v -= 16;
      // The results are later compared for exact equality, so regrouping this sum could change the
      // rounding and fail the test.
      const float y = a[f] * y1 + b[f] * y2 + float(v) * scale;
      out[i] = y;
      // y2 must take the old y1 before y1 is overwritten.
      y2 = y1;
      y1 = y;
    }
    return 15;
  }
};

TEST_F(SoundLib, AdpcmStreamMatchesAReferenceDecoderInAnyPieces) {
  Start();
  // A fixed seed makes every run use the same data, so a failure can be repeated.
  uint32_t seed = 991;
  auto next = [&seed](uint32_t n) {
    seed = seed * 1664525u + 1013904223u;
    return (seed >> 8) % n;
  };
  for (uint8_t continuity : {0, 2}) {
    for (int round = 0; round < 6; ++round) {
      Record rec(8);
      const int32_t slot = OpenStream(nullptr, nullptr, nullptr, rec.Get(), rec.size);
      ASSERT_GE(slot, 0);
      SoundParams sp;
      sp.decoderContinuity = continuity;
      const ChannelHandle h = PlayFormat(slot, 1, kFormatAdpcm, 44100, sp);
      ASSERT_GE(h, 0);
      // Seven buffers just fill a record of 8 entries. They stay alive until decoding ends,
      // because the queue refers to their bytes.
      std::vector<std::vector<uint8_t>> buffers(7);
      std::vector<float> want;
      AdpcmReference ref;
      for (auto& buf : buffers) {
        const uint32_t length = 1 + next(200);
        // Without carried history each buffer starts with two 16-bit values that reset the
        // reference. Otherwise the reference runs on from the previous buffer.
        if (continuity <= 1) {
          const int16_t hist[2] = {int16_t(next(65536)), int16_t(next(65536))};
          buf.resize(4);
          std::memcpy(buf.data(), hist, 4);
          ref.y1 = hist[0];
          ref.y2 = hist[1];
        }
        // A partly used last frame is still written and decoded whole. A length of 30 makes two
        // frames and adds 28 + 2 samples to want, while the carried history is the one after all
        // 56.
        for (uint32_t done = 0; done < length; done += 28) {
          const uint32_t kind = next(10);
          std::vector<uint8_t> f(kind == 0 ? 61 : 15);
          for (uint8_t& x : f) x = uint8_t(next(256));
          f[0] = kind == 0 ? 0xEE : kind == 1 ? uint8_t(0x40 | next(0xC0)) : uint8_t(next(4) << 4 | next(16));
          // An offset is kept rather than a pointer, since the insert may move the bytes.
          const size_t at = buf.size();
          buf.insert(buf.end(), f.begin(), f.end());
          float out[28];
          ASSERT_EQ(ref.Frame(buf.data() + at, out), f.size());
          want.insert(want.end(), out, out + std::min<uint32_t>(28, length - done));
        }
        StreamBuffer b = Buffer(length, buf.data());
        ASSERT_GE(QueueStreamBuffer(slot, &b), 0);
      }
      std::vector<float> got;
      while (got.size() < want.size()) {
        // Pieces of 1 to 100 samples are cut off at the end of the expected data, so the decoder
        // is not asked for samples beyond it.
        const uint32_t n = std::min<uint32_t>(1 + next(100), uint32_t(want.size() - got.size()));
        const std::vector<float> part = Decode(h & 0xFF, n);
        got.insert(got.end(), part.begin(), part.end());
      }
      for (size_t i = 0; i < want.size(); ++i)
        ASSERT_EQ(got[i], want[i]) << "continuity " << int(continuity) << " round " << round << " sample " << i;
      // The slot is closed before rec and the buffers go out of scope at the end of the round.
      StopStream(slot);
      CloseStream(slot);
    }
  }
}

}  // namespace
