// The software mixer: MixBlock over 60 voices (30 stereo 16-bit streams at 22,050 Hz, cubic
// resampling to 44,100 Hz, stereo gains, one gain change per block) next to a plain float
// loop doing the same conversion, interpolation and multiply-adds on the same buffers; and
// the linear and cubic resampler nodes next to libsamplerate's SRC_LINEAR.
//
// Goals: the node chain costs less than 25 % over the plain loop, MixBlock runs at least 500
// times real time on one core ("realtime" counter), the linear node gives at least 3 times
// SRC_LINEAR's frames per second and the cubic node at least as many.
#include <benchmark/benchmark.h>
#include <samplerate.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "platform/sound/JQSoundBackend.h"
#include "sound/lib/JQSoundLibInternal.h"

using namespace nJQSound;

namespace {

constexpr int kStreams = 30;  // stereo: 60 voices
constexpr uint32_t kSourceFrames = 22050;

std::vector<int16_t>& Samples() {
  static std::vector<int16_t> s = [] {
    std::vector<int16_t> v(size_t{kSourceFrames} * 2);
    for (size_t i = 0; i < v.size(); ++i) v[i] = static_cast<int16_t>(12000 * std::sin(i * 0.031) + 300 * (i % 7));
    return v;
  }();
  return s;
}

struct StreamSet {
  std::vector<std::vector<uint64_t>> records;
  std::vector<int32_t> slots;
  std::vector<ChannelHandle> handles;
};

// Requeues every finished buffer so that the streams never run dry.
void Requeue(const void* data, void* user) {
  StreamBuffer b{};
  b.length = kSourceFrames;
  b.data[0] = data;
  b.data[1] = static_cast<const int16_t*>(data) + kSourceFrames;
  QueueStreamBuffer(static_cast<int32_t>(reinterpret_cast<intptr_t>(user)), &b);
}

bool StartLibrary(StreamSet& set, std::vector<uint8_t>& block) {
  nJQDSound::JQSelectSoundBackend("manual");
  JQSoundLibSetManualPasses(true);
  Config c;
  GetConfig(&c);
  c.writable.softwareVoices = 64;
  c.writable.streamSlots = 32;
  c.writable.resamplingQuality = 60;  // cubic
  SetConfig(&c);
  SelectOutputMode(1);
  block.assign(4 << 20, 0);
  SetMemoryBlock(0, block.data(), static_cast<uint32_t>(block.size()));
  if (StartOutput(0) != 0) return false;
  const int32_t size = GetStreamRecordSize(8);
  for (int i = 0; i < kStreams; ++i) {
    set.records.emplace_back(static_cast<size_t>(size) / 8 + 1);
    const int32_t slot = OpenStream(Requeue, nullptr, reinterpret_cast<void*>(static_cast<intptr_t>(i)),
                                    set.records.back().data(), static_cast<uint32_t>(size));
    SoundFormat f{22050, 2, kFormatPcm16};
    SoundParams sp;
    PlayParams pp;
    pp.azimuth = static_cast<int16_t>(i * 2000);
    const ChannelHandle h = PlayStream(slot, &f, &sp, &pp);
    if (slot < 0 || h < 0) return false;
    for (int k = 0; k < 3; ++k) Requeue(Samples().data(), reinterpret_cast<void*>(static_cast<intptr_t>(slot)));
    set.slots.push_back(slot);
    set.handles.push_back(h);
  }
  return true;
}

void BM_MixBlock60Voices(benchmark::State& state) {
  JQSoundLibResetForTests();
  StreamSet set;
  std::vector<uint8_t> block;
  if (!StartLibrary(set, block)) {
    state.SkipWithError("the sound library did not start");
    return;
  }
  int16_t* planes[6];
  for (int c = 0; c < 6; ++c) planes[c] = Lib().mix.planes[c];
  int64_t blocks = 0;
  for (auto _ : state) {
    // One gain change per block.
    SetChannelVolume(set.handles[blocks % kStreams], (blocks & 1) ? 100 : 120);
    MixBlock(planes, kPieceFrames);
    DeliverStreamEvents();
    benchmark::DoNotOptimize(planes[0][0]);
    ++blocks;
  }
  state.SetItemsProcessed(state.iterations() * kPieceFrames);
  state.counters["realtime"] = benchmark::Counter(static_cast<double>(state.iterations()) * kPieceFrames / 44100.0,
                                                  benchmark::Counter::kIsRate);
  // Seconds of voice sound mixed per second (60 voices per block).
  state.counters["voice_realtime"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * kPieceFrames * 60 / 44100.0, benchmark::Counter::kIsRate);
  JQSoundLibResetForTests();
}
BENCHMARK(BM_MixBlock60Voices);

// The same work as a plain loop: per voice, 128 source samples to floats, cubic
// interpolation at ratio 0.5 with the same fixed-point stepping, two multiply-adds (one
// voice pair ramps its gains), then the buses to 16-bit.
void BM_PlainLoop60Voices(benchmark::State& state) {
  const std::vector<int16_t>& src = Samples();
  std::vector<float> window(kPieceFrames + 8), out(kPieceFrames);
  std::vector<float> bus[2] = {std::vector<float>(kPieceFrames), std::vector<float>(kPieceFrames)};
  std::vector<int16_t> pcm[2] = {std::vector<int16_t>(kPieceFrames), std::vector<int16_t>(kPieceFrames)};
  std::vector<uint32_t> positions(60, 0);
  std::vector<float> history(60 * 4, 0.0f);
  int64_t blocks = 0;
  for (auto _ : state) {
    for (int c = 0; c < 2; ++c) std::memset(bus[c].data(), 0, kPieceFrames * sizeof(float));
    for (int v = 0; v < 60; ++v) {
      const uint32_t needed = kPieceFrames / 2;
      float* w = window.data();
      std::memcpy(w, &history[static_cast<size_t>(v) * 4], 4 * sizeof(float));
      const int16_t* s = src.data() + (v & 1) * kSourceFrames + positions[v];
      for (uint32_t i = 0; i < needed; ++i) w[4 + i] = static_cast<float>(s[i]);
      positions[v] = (positions[v] + needed) % (kSourceFrames - kPieceFrames);
      uint32_t pos = 0, fraction = 0;
      for (uint32_t i = 0; i < kPieceFrames; ++i) {
        out[i] = CubicKernel(w + 1, pos, fraction);
        const uint32_t nf = fraction + 0x80000000u;
        pos += nf < fraction ? 1 : 0;
        fraction = nf;
      }
      std::memcpy(&history[static_cast<size_t>(v) * 4], w + pos, 4 * sizeof(float));
      const float g[2] = {0.7f, 0.5f};
      for (int c = 0; c < 2; ++c) {
        uint32_t d = 0;
        if (v / 2 == blocks % kStreams) {
          for (; d < 16; ++d) bus[c][d] += (g[c] * 0.9f + (g[c] * 0.1f) * (d + 1) / 17.0f) * out[d];
        }
        for (uint32_t i = d; i < kPieceFrames; ++i) bus[c][i] += g[c] * out[i];
      }
    }
    for (int c = 0; c < 2; ++c)
      for (uint32_t i = 0; i < kPieceFrames; ++i) pcm[c][i] = ConvertSample(bus[c][i]);
    benchmark::DoNotOptimize(pcm[0].data());
    benchmark::DoNotOptimize(pcm[1].data());
    ++blocks;
  }
  state.SetItemsProcessed(state.iterations() * kPieceFrames);
  state.counters["realtime"] = benchmark::Counter(static_cast<double>(state.iterations()) * kPieceFrames / 44100.0,
                                                  benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PlainLoop60Voices);

// ---- Resampler nodes and libsamplerate ----------------------------------------------------------
std::vector<float>& FloatSource() {
  static std::vector<float> f = [] {
    std::vector<float> v(1 << 16);
    for (size_t i = 0; i < v.size(); ++i) v[i] = static_cast<float>(std::sin(i * 0.013) * 0.5);
    return v;
  }();
  return f;
}

struct LoopSource {
  ProcessingNode h{};
  size_t pos = 0;
  LoopSource() { h.process = Process; }
  static int32_t Process(ProcessingNode* node, uint32_t n, float*, float* b, uint8_t) {
    auto* s = reinterpret_cast<LoopSource*>(node);
    const std::vector<float>& src = FloatSource();
    if (s->pos + n > src.size()) s->pos = 0;
    std::memcpy(b, src.data() + s->pos, n * sizeof(float));
    s->pos += n;
    return static_cast<int32_t>(n);
  }
};

void ResamplerNode(benchmark::State& state, bool cubic) {
  JQSoundLibResetForTests();
  std::vector<uint8_t> block(1 << 20);
  SetMemoryBlock(0, block.data(), static_cast<uint32_t>(block.size()));
  nJQDSound::JQSelectSoundBackend("manual");
  JQSoundLibSetManualPasses(true);
  if (StartOutput(0) != 0) {
    state.SkipWithError("the sound library did not start");
    return;
  }
  LoopSource src;
  ProcessingNode* r = MakeResampler(0x8000, cubic);  // 22,050 Hz to 44,100 Hz
  r->input = &src.h;
  std::vector<float> a(kScratchFrames), b(kScratchFrames);
  for (auto _ : state) {
    r->process(r, kPieceFrames, a.data(), b.data(), 0);
    benchmark::DoNotOptimize(b.data());
  }
  state.SetItemsProcessed(state.iterations() * kPieceFrames);
  FreeNode(r);
  JQSoundLibResetForTests();
}
void BM_ResamplerNodeLinear(benchmark::State& state) { ResamplerNode(state, false); }
void BM_ResamplerNodeCubic(benchmark::State& state) { ResamplerNode(state, true); }
BENCHMARK(BM_ResamplerNodeLinear);
BENCHMARK(BM_ResamplerNodeCubic);

void BM_SamplerateLinear(benchmark::State& state) {
  int error = 0;
  SRC_STATE* src = src_new(SRC_LINEAR, 1, &error);
  if (!src) {
    state.SkipWithError("src_new failed");
    return;
  }
  const std::vector<float>& in = FloatSource();
  std::vector<float> out(kPieceFrames);
  size_t pos = 0;
  for (auto _ : state) {
    if (pos + kPieceFrames / 2 > in.size()) pos = 0;
    SRC_DATA d{};
    d.data_in = in.data() + pos;
    d.input_frames = kPieceFrames / 2;
    d.data_out = out.data();
    d.output_frames = kPieceFrames;
    d.src_ratio = 2.0;
    src_process(src, &d);
    pos += static_cast<size_t>(d.input_frames_used);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * kPieceFrames);
  src_delete(src);
}
BENCHMARK(BM_SamplerateLinear);

}  // namespace

BENCHMARK_MAIN();
