// The software texture paths on the headless device, each beside its anchor in the same run:
// the mip chain of a 2048 x 2048 A8R8G8B8 texture with the box and the four-tap filters next
// to glGenerateMipmap on the same context and to D3DXFilterTexture; DXT1 and DXT5 decoding of
// a 2048 x 2048 level next to a memcpy of the decoded bytes; a 2048 x 2048 normal map next to
// D3DXComputeNormalMap. Goals: the four-tap chain within 1.5 x of glGenerateMipmap, decoding
// at least a quarter of memcpy's speed, the normal map at least 3 x faster than D3DX.
#include <benchmark/benchmark.h>
#include <GL/gl.h>

#include <cstring>
#include <random>
#include <vector>

#include "graphics/resources/JQGraphic4MemorySurface.h"
#include "graphics/resources/JQGraphic4TextureConvert.h"
#include "platform/d3d9/JQD3D9.h"
#include "platform/d3dx/JQD3DX.h"

using namespace nJQD3D9;

#ifndef GL_TEXTURE_BASE_LEVEL
#define GL_TEXTURE_BASE_LEVEL 0x813C
#define GL_TEXTURE_MAX_LEVEL 0x813D
#endif
#ifndef GL_BGRA
#define GL_BGRA 0x80E1
#endif
// Declared by hand, so the function is bound at link time and no extension header or loader is
// needed.
extern "C" void glGenerateMipmap(GLenum target);

namespace {

constexpr uint32 kSize = 2048;

cIJQGraphic4PixelFormat* F(uint32 f) { return JQGetPixelFormatTable()->GetByFormat(f); }

// On failure the device pointer stays null; the benchmarks test it and skip themselves instead of
// stopping the run.
struct Device {
  IDirect3D9* d3d = nullptr;
  IDirect3DDevice9* device = nullptr;
  Device() {
    d3d = Direct3DCreate9(D3D_SDK_VERSION);
    if (!d3d) return;
    D3DPRESENT_PARAMETERS pp{};
    // A tiny back buffer is enough, since nothing here draws to it or presents it.
    pp.BackBufferWidth = pp.BackBufferHeight = 16;
    pp.BackBufferFormat = D3DFMT_A8R8G8B8;
    if (d3d->CreateDevice(0, D3DDEVTYPE_HAL, nullptr, 0x40, &pp, &device) != D3D_OK) device = nullptr;
  }
};
Device& Get() {
  static Device* d = new Device();
  return *d;
}

// A fixed seed gives the same words on each run. The three mip benchmarks all use seed 1, so they
// filter the same pixels.
std::vector<uint32> Noise(size_t n, uint32 seed) {
  std::mt19937 rng(seed);
  std::vector<uint32> v(n);
  for (uint32& x : v) x = rng();
  return v;
}

// A memory texture with a full chain over one buffer.
struct Chain {
  // The texture is given raw pointers into these buffers. When the outer vector grows, it moves
  // the inner ones, and their storage stays where it was, so earlier pointers remain valid.
  std::vector<std::vector<uint8>> levels;
  // Declared after the buffers and so destroyed first: this reference is dropped while the memory
  // still exists.
  cJQRefPtr<cJQGraphic4MemoryTexture> texture{new cJQGraphic4MemoryTexture()};
  Chain(uint32 format, uint32 bpp, uint32 size) {
    // Halves the size down to 1 x 1: 2048 gives 12 levels. The exit test comes after the level is
    // added, so the 1 x 1 level is included.
    for (uint32 w = size, l = 0;; w /= 2, ++l) {
      levels.emplace_back(size_t(w) * w * bpp);
      if (l == 0)
        texture->Create(levels.back().data(), F(format), w, w, sint32(w * bpp));
      else
        texture->AddLevel(levels.back().data(), w, w, sint32(w * bpp));
      if (w == 1) break;
    }
  }
};

void BM_MipChain(benchmark::State& state) {
  Chain chain(D3DFMT_A8R8G8B8, 4, kSize);
  const auto noise = Noise(size_t(kSize) * kSize, 1);
  // Only level 0 gets data; the smaller levels are for the conversion to fill.
  std::memcpy(chain.levels[0].data(), noise.data(), chain.levels[0].size());
  // Source and destination are the same texture, so the chain is built in place. The argument
  // picks the filter, 1 being the four-tap one.
  for (auto _ : state) benchmark::DoNotOptimize(ConvertTexture(chain.texture, chain.texture, state.range(0) != 0));
}
BENCHMARK(BM_MipChain)->Arg(0)->ArgName("fourTap")->Arg(1)->Unit(benchmark::kMillisecond);

void BM_GLGenerateMipmap(benchmark::State& state) {
  Device& d = Get();
  // The GL calls below act on the current context, so the device's context must be made current
  // first.
  if (!d.device || !JQD3D9MakeContextCurrent(d.device)) {
    state.SkipWithError("no headless device");
    return;
  }
  const auto noise = Noise(size_t(kSize) * kSize, 1);
  GLuint tex = 0;
  glGenTextures(1, &tex);
  glBindTexture(GL_TEXTURE_2D, tex);
  // A8R8G8B8 words lie in little-endian memory as B, G, R, A bytes, which is the order GL_BGRA
  // describes.
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, kSize, kSize, 0, GL_BGRA, GL_UNSIGNED_BYTE, noise.data());
  for (auto _ : state) {
    glGenerateMipmap(GL_TEXTURE_2D);
    // GL may only queue the work; waiting for it to finish puts the whole generation inside the
    // timed loop.
    glFinish();
  }
  glDeleteTextures(1, &tex);
}
BENCHMARK(BM_GLGenerateMipmap)->Unit(benchmark::kMillisecond);

void BM_D3DXFilterTexture(benchmark::State& state) {
  Device& d = Get();
  IDirect3DTexture9* t = nullptr;
  // A level count of 0 asks for the full chain. The null test comes first, so a failed device is
  // never called.
  if (!d.device || FAILED(d.device->CreateTexture(kSize, kSize, 0, 0, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, &t, nullptr))) {
    state.SkipWithError("no headless device");
    return;
  }
  const auto noise = Noise(size_t(kSize) * kSize, 1);
  D3DLOCKED_RECT l{};
  t->LockRect(0, &l, nullptr, 0);
  // Copied row by row because the locked pitch may be larger than the 8,192 bytes of a row.
  for (uint32 y = 0; y < kSize; ++y)
    std::memcpy(static_cast<uint8*>(l.pBits) + size_t(y) * l.Pitch, noise.data() + size_t(y) * kSize, kSize * 4);
  t->UnlockRect(0);
  for (auto _ : state) benchmark::DoNotOptimize(D3DXFilterTexture(t, nullptr, 0, 4));
  t->Release();
}
BENCHMARK(BM_D3DXFilterTexture)->Unit(benchmark::kMillisecond);

void Decode(benchmark::State& state, uint32 format) {
  // A 4 x 4 block takes 8 bytes in DXT1 and 16 in DXT5.
  const uint32 blockBytes = format == D3DFMT_DXT1 ? 8 : 16;
  // Counted in 32-bit words: 512 x 512 blocks of 8 bytes make 524,288 words, and twice that for
  // DXT5.
  const auto noise = Noise(size_t(kSize / 4) * (kSize / 4) * blockBytes / 4, 2);
  std::vector<uint8> blocks(reinterpret_cast<const uint8*>(noise.data()),
                            reinterpret_cast<const uint8*>(noise.data()) + noise.size() * 4);
  std::vector<uint32> pixels(size_t(kSize) * kSize);
  // The pitch is that of a row of blocks, not of pixels: 512 x 8 = 4,096 bytes for DXT1 and 8,192
  // for DXT5.
  cJQRefPtr<cJQGraphic4MemorySurface> src(
      new cJQGraphic4MemorySurface(blocks.data(), F(format), kSize, kSize, sint32(kSize / 4 * blockBytes)));
  cJQRefPtr<cJQGraphic4MemorySurface> dst(new cJQGraphic4MemorySurface(reinterpret_cast<uint8*>(pixels.data()),
                                                                       F(D3DFMT_A8R8G8B8), kSize, kSize, kSize * 4));
  cJQGraphic4SurfaceLock s, d;
  // Both surfaces are locked once around the loop, so only the decoding is timed.
  src->LockAll(&s, true);
  dst->LockAll(&d, false);
  for (auto _ : state) {
    const bool ok = format == D3DFMT_DXT1 ? DecodeDXT1Surface(s, d) : DecodeDXT5Surface(s, d);
    benchmark::DoNotOptimize(ok);
  }
  // Counts the decoded bytes, 16 MiB an iteration, not the compressed input, so the rate compares
  // directly with BM_MemcpyDecodedBytes.
  state.SetBytesProcessed(state.iterations() * int64_t(pixels.size()) * 4);
  src->Unlock(&s);
  dst->Unlock(&d);
}
void BM_DecodeDXT1(benchmark::State& state) { Decode(state, D3DFMT_DXT1); }
void BM_DecodeDXT5(benchmark::State& state) { Decode(state, D3DFMT_DXT5); }
BENCHMARK(BM_DecodeDXT1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeDXT5)->Unit(benchmark::kMillisecond);

void BM_MemcpyDecodedBytes(benchmark::State& state) {
  // Both vectors are written when constructed, so first-touch page costs fall before the timing.
  std::vector<uint32> a(size_t(kSize) * kSize, 1), b(a.size());
  for (auto _ : state) {
    std::memcpy(b.data(), a.data(), a.size() * 4);
    benchmark::DoNotOptimize(b.data());
  }
  state.SetBytesProcessed(state.iterations() * int64_t(a.size()) * 4);
}
BENCHMARK(BM_MemcpyDecodedBytes)->Unit(benchmark::kMillisecond);

void BM_NormalMap(benchmark::State& state) {
  std::vector<uint8> heights(size_t(kSize) * kSize);
  // One height per byte, four to a random word: 4,194,304 heights need 1,048,576 words.
  const auto noise = Noise(heights.size() / 4, 3);
  std::memcpy(heights.data(), noise.data(), heights.size());
  std::vector<uint32> normals(heights.size());
  cJQRefPtr<cJQGraphic4MemoryTexture> h(new cJQGraphic4MemoryTexture()), n(new cJQGraphic4MemoryTexture());
  h->Create(heights.data(), F(D3DFMT_L8), kSize, kSize, kSize);
  n->Create(reinterpret_cast<uint8*>(normals.data()), F(D3DFMT_X8R8G8B8), kSize, kSize, kSize * 4);
  // The scale 2.0 matches the one given to D3DX below. The source comes first here, while
  // D3DXComputeNormalMap takes the destination first.
  for (auto _ : state) benchmark::DoNotOptimize(GenerateNormalMap(h, n, 2.0f));
}
BENCHMARK(BM_NormalMap)->Unit(benchmark::kMillisecond);

void BM_D3DXComputeNormalMap(benchmark::State& state) {
  Device& d = Get();
  IDirect3DTexture9 *h = nullptr, *n = nullptr;
  if (!d.device || FAILED(d.device->CreateTexture(kSize, kSize, 1, 0, D3DFMT_L8, D3DPOOL_SYSTEMMEM, &h, nullptr)) ||
      FAILED(d.device->CreateTexture(kSize, kSize, 1, 0, D3DFMT_X8R8G8B8, D3DPOOL_SYSTEMMEM, &n, nullptr))) {
    state.SkipWithError("no headless device");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(D3DXComputeNormalMap(n, h, nullptr, 0, D3DX_CHANNEL_LUMINANCE, 2.0f));
  h->Release();
  n->Release();
}
BENCHMARK(BM_D3DXComputeNormalMap)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
