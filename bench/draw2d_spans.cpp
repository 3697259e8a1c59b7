// 2D drawing: format-converting rectangle copies of 1024 x 1024 pixels beside
// pixman's SRC composite doing the same work in the same run (goal: at least
// 0.8x pixman's speed), and the plain copy beside memcpy.
#include <benchmark/benchmark.h>
#include <pixman.h>

#include <cstring>
#include <vector>

#include "draw2d/JQConvertRect.h"

namespace {

constexpr sint32 kSize = 1024;

struct Buffers {
  Buffers(sint32 destCode, sint32 sourceCode)
      : destBytes(destCode >= 8 ? 4 : 2),
        sourceBytes(sourceCode >= 8 ? 4 : 2),
        dest(size_t(kSize) * kSize * destBytes),
        source(size_t(kSize) * kSize * sourceBytes) {
    for (size_t i = 0; i < source.size(); ++i) source[i] = uint8(i * 131 + (i >> 7));
  }
  sint32 destBytes, sourceBytes;
  std::vector<uint8> dest, source;
};

pixman_format_code_t PixmanFormat(sint32 code) {
  return code == 5 ? PIXMAN_r5g6b5 : code == 8 ? PIXMAN_x8r8g8b8 : PIXMAN_a8r8g8b8;
}

void Convert(benchmark::State& state, sint32 destCode, sint32 sourceCode, bool keyed) {
  Buffers b(destCode, sourceCode);
  const uint32 key = 0x00123456;
  for (auto _ : state) {
    ConvertRect(b.dest.data(), kSize * b.destBytes, destCode, b.source.data(), kSize * b.sourceBytes, sourceCode,
                kSize, kSize, keyed ? &key : nullptr);
    benchmark::DoNotOptimize(b.dest.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * kSize * kSize * b.destBytes);
}

void Pixman(benchmark::State& state, sint32 destCode, sint32 sourceCode) {
  Buffers b(destCode, sourceCode);
  pixman_image_t* src = pixman_image_create_bits(PixmanFormat(sourceCode), kSize, kSize,
                                                 reinterpret_cast<uint32_t*>(b.source.data()), kSize * b.sourceBytes);
  pixman_image_t* dst = pixman_image_create_bits(PixmanFormat(destCode), kSize, kSize,
                                                 reinterpret_cast<uint32_t*>(b.dest.data()), kSize * b.destBytes);
  for (auto _ : state) {
    pixman_image_composite32(PIXMAN_OP_SRC, src, nullptr, dst, 0, 0, 0, 0, 0, 0, kSize, kSize);
    benchmark::DoNotOptimize(b.dest.data());
  }
  pixman_image_unref(src);
  pixman_image_unref(dst);
  state.SetBytesProcessed(int64_t(state.iterations()) * kSize * kSize * b.destBytes);
}

void BM_Convert8888To8888(benchmark::State& state) { Convert(state, 9, 9, false); }
void BM_Pixman8888To8888(benchmark::State& state) { Pixman(state, 9, 9); }
void BM_Memcpy8888(benchmark::State& state) {
  Buffers b(9, 9);
  for (auto _ : state) {
    std::memcpy(b.dest.data(), b.source.data(), b.dest.size());
    benchmark::DoNotOptimize(b.dest.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * kSize * kSize * 4);
}
void BM_Convert565To8888(benchmark::State& state) { Convert(state, 9, 5, false); }
void BM_Pixman565To8888(benchmark::State& state) { Pixman(state, 9, 5); }
void BM_Convert8888To565(benchmark::State& state) { Convert(state, 5, 9, false); }
void BM_Pixman8888To565(benchmark::State& state) { Pixman(state, 5, 9); }
void BM_ConvertKeyed8888To8888(benchmark::State& state) { Convert(state, 9, 9, true); }
void BM_ConvertX8888To8888(benchmark::State& state) { Convert(state, 9, 8, false); }
void BM_PixmanX8888To8888(benchmark::State& state) { Pixman(state, 9, 8); }

}  // namespace

BENCHMARK(BM_Convert8888To8888);
BENCHMARK(BM_Pixman8888To8888);
BENCHMARK(BM_Memcpy8888);
BENCHMARK(BM_Convert565To8888);
BENCHMARK(BM_Pixman565To8888);
BENCHMARK(BM_Convert8888To565);
BENCHMARK(BM_Pixman8888To565);
BENCHMARK(BM_ConvertKeyed8888To8888);
BENCHMARK(BM_ConvertX8888To8888);
BENCHMARK(BM_PixmanX8888To8888);
