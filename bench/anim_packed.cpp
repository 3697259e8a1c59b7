// Packed animations: loading a 4 MB packed record from memory (the block
// walked, the views made) next to a memcpy of its bytes (goal: within 4x),
// and evaluating every channel of a packed animation at 120 frame times next
// to the same keys in editable channels (goal: within 1.3x).
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "anim/data/AnimResourceConst.h"
#include "scenegraph/core/SGResource.h"
#include "scenegraph/materials/NameTable.h"
#include "scenegraph/materials/SGMaterialsDirector.h"

namespace {

// A packed record is assembled byte by byte, once, and serves both comparisons. The load benchmark
// reads it whole and is set against a plain copy of its bytes; the evaluation benchmarks run one
// shared loop over the packed channels and over editable channels filled from them. These
// constants set the size: 400 targets * 10 channels * 4 curves * 44 keys is 704,000 keys, and at
// six bytes each they make up about 4.2 MB.
constexpr uint32 kTargets = 400;
constexpr uint32 kChannelsPerTarget = 10;
constexpr uint32 kKeys = 44;
constexpr int kFrames = 120;

// Low byte first, whatever the machine's own byte order; bits above the sixteenth are dropped.
void Put16(std::string& b, uint32 v) {
  b.push_back(char(v));
  b.push_back(char(v >> 8));
}
void Put32(std::string& b, uint32 v) {
  for (int i = 0; i < 4; ++i) b.push_back(char(v >> (8 * i)));
}
void PutF(std::string& b, float32 f) {
  uint32 u;
  std::memcpy(&u, &f, 4);
  Put32(b, u);
}

// A format-6 record: kTargets bone targets of kChannelsPerTarget four-curve
// channels, continuous "9.7" keys every 33 ms.
std::string MakeRecord() {
  std::string b;
  Put16(b, 1500);
  Put16(b, kTargets);
  Put16(b, 0);
  b += char(0);
  b += char(6);
  Put32(b, 1u << 24);  // flags, word 2, mode 0; a name of one byte
  for (int i = 0; i < 4; ++i) Put32(b, kPackedFiller);
  for (int i = 0; i < 9; ++i) PutF(b, 0.0f);
  // The length is given explicitly because the text contains zero bytes, where a plain literal
  // would end.
  b += std::string("a\0\0", 3);
  // For a name of one byte this is (1 - 2) & 3 = 3 zero bytes; the subtraction is done signed and
  // then wrapped.
  b.append(size_t(uint32(sint32(1) - 2) & 3), '\0');
  uint32 names = 0;
  for (uint32 t = 0; t < kTargets; ++t) {
    Put32(b, kPackedFiller);
    Put32(b, kPackedFiller);
    Put16(b, 1);
    Put16(b, kChannelsPerTarget);
    b += char(0);
    b += char(1);
    Put16(b, 3);
    for (int i = 0; i < 3; ++i) Put32(b, kPackedFiller);
    names += 4;
  }
  // The names follow all the target entries as one block. 400 names of four bytes are 1,600 bytes,
  // so the padding after them is empty.
  for (uint32 t = 0; t < kTargets; ++t) b += std::string("bne\0", 4);
  b.append(names % 4, '\0');
  const uint32 channels = kTargets * kChannelsPerTarget;
  for (uint32 c = 0; c < channels; ++c) {
    Put32(b, kPackedFiller);
    Put32(b, kPackedFiller);
    Put32(b, c);
    Put32(b, kPackedFiller);
    // The shifted fields do not overlap: 1400 fits in the low 11 bits, and 4 << 29 sets just the
    // top bit of the word.
    Put32(b, 1400 | 1u << 15 | 2u << 22 | 15u << 25 | 4u << 29);
    Put32(b, kPackedFiller);
  }
  for (uint32 c = 0; c < channels; ++c) b += std::string("ch\0", 3);
  b.append((channels * 3) % 4, '\0');
  // One header per curve, 16,000 in all, written before any keys. The key loop below must run over
  // the curves in the same order.
  for (uint32 k = 0; k < channels * 4; ++k) {
    Put16(b, kKeys);
    b += char(1);
    b += char(0);
    Put32(b, kPackedFiller);
  }
  for (uint32 k = 0; k < channels * 4; ++k)
    for (uint32 i = 0; i < kKeys; ++i) {
      // Times run from 0 to 43 * 33 = 1419 and values from 0 to 24.5. Key 3 of curve 40, for
      // example, has (21 + 40) % 50 = 11, so 5.5.
      Put32(b, MakeTimeValueWord(i * 33, EncodePackedValue(float32((i * 7 + k) % 50) * 0.5f, 0, true)));
      // Slopes cycle through -0.02 to 0.02. The cast to int comes before the subtraction, since an
      // unsigned 0 - 2 would wrap to a huge number.
      Put16(b, EncodePackedSlope(float32(int(i % 5) - 2) * 0.01f));
    }
  std::string record;
  Put32(record, 0xFFFF0001);
  Put32(record, 0);
  Put32(record, 1);
  Put32(record, kTypeAnimResourceConst);
  // Strings in this outer part are a length byte followed by the text, so the 18, 11 and 6 must
  // change along with their strings.
  record += char(18);
  record += "cAnimResourceConst";
  Put32(record, kTypeAnimResourceConst);
  Put32(record, 6);
  record += char(11);
  record += "cSGResource";
  Put32(record, 0);
  Put32(record, 2);
  record += char(6);
  record += "a_anim";
  // The body's size precedes it, which is why the body is built first and appended last.
  Put32(record, uint32(b.size()));
  return record + b;
}

const std::string& Record() {
  static const std::string record = [] {
    SGMaterialsInstall();
    NameTableInstance().Init();
    return MakeRecord();
  }();
  return record;
}

void BM_LoadPackedRecord(benchmark::State& state) {
  const std::string& record = Record();
  for (auto _ : state) {
    // A new resource on each pass makes every load a full one; releasing it at the end of the pass
    // is timed too.
    cJQRefPtr<cAnimResourceConst> r(new cAnimResourceConst());
    cSGMemoryReader in(reinterpret_cast<const uint8*>(record.data()), record.size());
    if (!SGReadResourceRecord(r.get(), in)) state.SkipWithError("the record did not load");
    benchmark::DoNotOptimize(r.get());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(record.size()));
}
BENCHMARK(BM_LoadPackedRecord)->Unit(benchmark::kMillisecond);

void BM_CopyRecordBytes(benchmark::State& state) {
  const std::string& record = Record();
  std::vector<char> copy(record.size());
  for (auto _ : state) {
    std::memcpy(copy.data(), record.data(), record.size());
    benchmark::DoNotOptimize(copy.data());
    // Makes the copied bytes count as read, so the memcpy can't be dropped.
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(record.size()));
}
BENCHMARK(BM_CopyRecordBytes)->Unit(benchmark::kMillisecond);

// The packed animation and editable channels with the same keys.
struct sCurves {
  cJQRefPtr<cAnimResourceConst> packed{new cAnimResourceConst()};
  // Plain pointers to channels of the packed resource, usable only as long as it is held.
  std::vector<cISharedChannel*> views;
  std::vector<cJQRefPtr<cSharedChannelCubicKeys>> editable;
  sCurves() {
    const std::string& record = Record();
    cSGMemoryReader in(reinterpret_cast<const uint8*>(record.data()), record.size());
    SGReadResourceRecord(packed.get(), in);
    for (uint32 t = 0; t < packed->GetTargetCount(); ++t)
      for (uint32 c = 0; c < packed->GetTarget(t)->GetSharedChannelCount(); ++c) {
        auto* view = static_cast<cISharedChannelCubicKeys*>(packed->GetTarget(t)->GetSharedChannel(c));
        views.push_back(view);
        cJQRefPtr<cSharedChannelCubicKeys> ch(new cSharedChannelCubicKeys());
        ch->SetChannelType(view->GetChannelType(), view->GetAttributeId());
        for (uint32 curve = 0; curve < view->GetCurveCount(); ++curve)
          for (uint32 k = 0; k < view->GetKeyCount(curve); ++k) {
            float32 v, in, out;
            const float32 time = view->GetKey(k, curve, &v, &in, &out);
            // Keys are copied as the packed view decodes them, not from the formulas in
            // MakeRecord, so any rounding from packing is the same on both sides.
            ch->AppendKey(time, v, in, out, curve, false);
          }
        editable.push_back(ch);
      }
  }
};

sCurves& Curves() {
  static sCurves curves;
  return curves;
}

template <class Channel>
void Evaluate(benchmark::State& state, const std::vector<Channel>& channels) {
  cJQRefPtr<cChannelData> value(new cChannelData());
  value->SetType(ChannelTypeF4());
  // Four slots per channel, matching its four curves. They start at zero and are kept across
  // frames, so each evaluation gets what the previous one left.
  std::vector<sint32> hints(channels.size() * 4);
  for (auto _ : state) {
    for (int f = 0; f < kFrames; ++f) {
      // Steps of about 11.1, ending near 1322 at frame 119. That is before the last key at 1419,
      // so every evaluation falls between keys or on one.
      const float32 time = float32(f) * 33.333332f / 3.0f;
      for (size_t c = 0; c < channels.size(); ++c) channels[c]->Evaluate(time, &hints[c * 4], value.get());
    }
    benchmark::DoNotOptimize(value->GetData()[0]);
  }
  // One item is one channel at one time: 120 * 4,000 = 480,000 per iteration.
  state.SetItemsProcessed(int64_t(state.iterations()) * kFrames * int64_t(channels.size()));
}

void BM_EvaluatePackedChannels(benchmark::State& state) { Evaluate(state, Curves().views); }
BENCHMARK(BM_EvaluatePackedChannels)->Unit(benchmark::kMillisecond);

void BM_EvaluateEditableChannels(benchmark::State& state) { Evaluate(state, Curves().editable); }
BENCHMARK(BM_EvaluateEditableChannels)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
