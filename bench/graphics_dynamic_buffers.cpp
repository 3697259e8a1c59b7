// 10,000 quads a frame written through a dynamic vertex buffer and a dynamic index buffer
// (reserve, lock, write, unlock for each quad), next to the same writes made with the layer's
// own NOOVERWRITE / DISCARD locks on buffers of the same size. Goal: the ring's overhead under
// 10 %.
#include <benchmark/benchmark.h>

#include <cstring>

#include "graphics/resources/JQGraphic4Buffers.h"
#include "graphics/tests/support/GraphicsDeviceDouble.h"
#include "platform/d3d9/JQD3D9.h"

using namespace nJQD3D9;

namespace {

constexpr int kQuads = 10000;
constexpr uint32 kStride = 24;  // position, colour, one coordinate pair
// 262,144 bytes hold 10,922 vertices of 24 bytes, so a vertex number fits a 16-bit index. They
// hold 2,730 whole quads of 96 bytes, and the index buffer 5,461 of 12 bytes, so 10,000 quads pass
// the end of both.
constexpr uint32 kVertexBytes = 256 * 1024, kIndexBytes = 64 * 1024;

struct Fixture : nGraphicsTest::HeadlessDevice {
  bool ok = false;
  Fixture() {
    owner.answersReference = false;
    ok = Open();
  }
};

Fixture& Get() {
  // Built on first use and never deleted, so no device teardown runs at process exit.
  static Fixture* f = new Fixture();
  return *f;
}

inline void WriteQuad(void* vertices, void* indices, int q, uint32 firstVertex) {
  float* v = static_cast<float*>(vertices);
  for (int i = 0; i < 4; ++i, v += kStride / 4) {
    // The low bit of i picks the column and the next bit the row: corners 0 to 3 are (q, 0), (q +
    // 1, 0), (q, 1), (q + 1, 1).
    v[0] = float(q + (i & 1));
    v[1] = float(i >> 1);
    v[2] = 0.5f;
    uint32 colour = 0xFF00FF00u;
    // Copies the colour's bits unchanged into the float slot; an assignment would convert the
    // number to a float value.
    std::memcpy(&v[3], &colour, 4);
    v[4] = float(i & 1);
    v[5] = float(i >> 1);
  }
  uint16* x = static_cast<uint16*>(indices);
  const uint16 b = uint16(firstVertex);
  // Two triangles sharing the edge b + 1, b + 2. With b = 8 the indices are 8, 9, 10 and 10, 9,
  // 11.
  const uint16 quad[6] = {b, uint16(b + 1), uint16(b + 2), uint16(b + 2), uint16(b + 1), uint16(b + 3)};
  std::memcpy(x, quad, sizeof quad);
}

void BM_RingBuffers(benchmark::State& state) {
  Fixture& f = Get();
  if (!f.ok) {
    state.SkipWithError("no headless device");
    return;
  }
  auto* vb = new cJQGraphic4DynamicVertexBuffer();
  auto* ib = new cJQGraphic4DynamicIndexBuffer();
  vb->AddRef();
  ib->AddRef();
  vb->CreateBuffer(&f.device, kVertexBytes, 1);
  ib->CreateBuffer(&f.device, kIndexBytes, 1);
  for (auto _ : state) {
    for (int q = 0; q < kQuads; ++q) {
      // Reserve comes before the lock, and its result is the base of the quad's indices. The index
      // reservation's result is not needed, since WriteQuad writes through the locked pointer.
      const uint32 first = vb->ReserveVertices(kStride, 4);
      ib->ReserveIndices(6);
      void* v = vb->LockBuffer(true, 0, 0);
      void* i = ib->LockBuffer(true, 0, 0);
      WriteQuad(v, i, q, first);
      ib->UnlockBuffer();
      vb->UnlockBuffer();
    }
  }
  state.SetItemsProcessed(state.iterations() * kQuads);
  vb->Release();
  ib->Release();
}
BENCHMARK(BM_RingBuffers)->Unit(benchmark::kMillisecond);

void BM_LayerLocks(benchmark::State& state) {
  Fixture& f = Get();
  if (!f.ok) {
    state.SkipWithError("no headless device");
    return;
  }
  IDirect3DVertexBuffer9* vb = nullptr;
  IDirect3DIndexBuffer9* ib = nullptr;
  // Direct3D 9 takes DISCARD and NOOVERWRITE locks only on buffers created with the dynamic usage.
  const DWORD usage = D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY;
  f.device.d3d->CreateVertexBuffer(kVertexBytes, usage, 0, D3DPOOL_DEFAULT, &vb, nullptr);
  f.device.d3d->CreateIndexBuffer(kIndexBytes, usage, D3DFMT_INDEX16, D3DPOOL_DEFAULT, &ib, nullptr);
  // The offsets live outside the timing loop, so an iteration carries on where the last one
  // stopped.
  uint32 vertexAt = 0, indexAt = 0;
  for (auto _ : state) {
    for (int q = 0; q < kQuads; ++q) {
      DWORD vFlags = D3DLOCK_NOOVERWRITE | D3DLOCK_NOSYSLOCK, iFlags = vFlags;
      // Quad 2,730 would start at 262,080 and end at 262,176, past 262,144, so it goes to offset 0
      // with DISCARD, which gives fresh storage instead of overwriting data still in use.
      if (vertexAt + 4 * kStride > kVertexBytes) {
        vertexAt = 0;
        vFlags = D3DLOCK_DISCARD | D3DLOCK_NOSYSLOCK;
      }
      if (indexAt + 12 > kIndexBytes) {
        indexAt = 0;
        iFlags = D3DLOCK_DISCARD | D3DLOCK_NOSYSLOCK;
      }
      void* v = nullptr;
      void* i = nullptr;
      vb->Lock(vertexAt, 4 * kStride, &v, vFlags);
      ib->Lock(indexAt, 12, &i, iFlags);
      // The division is exact because vertexAt starts at 0 and moves by four strides: offset 192
      // gives vertex 8.
      WriteQuad(v, i, q, vertexAt / kStride);
      ib->Unlock();
      vb->Unlock();
      vertexAt += 4 * kStride;
      indexAt += 12;
    }
  }
  state.SetItemsProcessed(state.iterations() * kQuads);
  vb->Release();
  ib->Release();
}
BENCHMARK(BM_LayerLocks)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
