// Device resources (buffers, textures, surfaces and copies) and the texture manager, against a
// small device double over a headless layer device.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>
#include <vector>

#include "framework/util/JQAny.h"
#include "graphics/JQGraphic4Director.h"
#include "graphics/device/JQGraphic4DX9Driver.h"
#include "graphics/device/JQGraphic4TextureManager.h"
#include "graphics/resources/JQGraphic4Buffers.h"
#include "graphics/resources/JQGraphic4ImageUtility.h"
#include "graphics/resources/JQGraphic4MemorySurface.h"
#include "graphics/resources/JQGraphic4TextureCaps.h"
#include "graphics/device/JQGraphic4RenderStates.h"
#include "image/d3dx/JQImageD3DXCodec.h"
#include "platform/d3dx/JQD3DX.h"
#include "graphics/resources/JQGraphic4Textures.h"
#include "graphics/tests/support/GraphicsDeviceDouble.h"
#include "platform/d3d9/JQD3D9.h"

using namespace nJQD3D9;

namespace {

using nGraphicsTest::DeviceDouble;

// Turns a D3DFORMAT into the table entry that the create calls and memory surfaces take, so the
// tests can name formats by their Direct3D constant.
cIJQGraphic4PixelFormat* F(D3DFORMAT f) { return JQGetPixelFormatTable()->GetByFormat(f); }

// Owns one reference to a newly made object. The AddRef in the constructor pairs with the Release
// in the destructor, so a test that leaves early through an ASSERT still gives the object up.
// Locals of a test body are destroyed before TearDown runs, which means held resources go while
// the headless device is still open.
template <class T>
struct Held {
  T* p;
  Held() : p(new T()) { p->AddRef(); }
  ~Held() { p->Release(); }
  T* operator->() const { return p; }
  // Lets a Held be passed straight to calls that take the raw pointer. The reference count does
  // not change, so the pointer is good only as long as the Held lives.
  operator T*() const { return p; }
};

// Fixture that opens a headless device under a fixed video memory budget and offers pixel access
// in two ways: Fill writes through the wrapper's own lock, while Pixel reads through the native
// surface. A copy checked with Pixel is therefore checked on the Direct3D side and not just
// against the wrapper's view.
class ResourcesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The budget is set before the device is opened. CreateFailuresAndQueries depends on these 8
    // MB to make a 16 MB buffer fail, and BalanceBudgetAndLevels to have a 1024 x 1024 DXT1 chain
    // fit.
    JQD3D9SetVideoMemoryBudget(8u << 20);
    // A fatal failure here makes gtest skip the test body but still run TearDown.
    ASSERT_TRUE(headless.Open()) << JQD3D9LastContextError();
    driver = dev.driver;
  }
  void TearDown() override {
    headless.Close();
    JQD3D9SetVideoMemoryBudget(0);
  }
  // Fills a lockable surface with pixel(x, y) = base + y * 256 + x (32-bit formats).
  void Fill(cIJQGraphic4Surface* s, uint32 base) {
    // The cast is unchecked, so callers must pass a surface that really is lockable and has 32-bit
    // pixels.
    auto* l = static_cast<cIJQGraphic4LockableSurface*>(s);
    cJQGraphic4SurfaceLock lock;
    // The last argument is false where this file writes through a lock and true where it only
    // reads. An ASSERT in a helper returns from the helper alone, so the calling test carries on
    // after a failed lock.
    ASSERT_TRUE(l->LockAll(&lock, false));
    // Rows are stepped by pitch in bytes, because a row may be longer than width * 4. With sizes
    // below 256, x and y stay in separate bytes: pixel (5, 6) over base 0xFF000000 is 0xFF000605,
    // so a wrong pixel value tells which source pixel it came from.
    for (sint32 y = 0; y < lock.bottom; ++y)
      for (sint32 x = 0; x < lock.right; ++x)
        reinterpret_cast<uint32*>(lock.bits + y * lock.pitch)[x] = base + uint32(y) * 256 + uint32(x);
    l->Unlock(&lock);
  }
  // Reads one 32-bit pixel through a read-only lock of the whole native surface. It uses EXPECT
  // because gtest's ASSERT macros cannot be used in a function that returns a value.
  uint32 Pixel(IDirect3DSurface9* s, int x, int y) {
    D3DLOCKED_RECT r{};
    EXPECT_EQ(s->LockRect(&r, nullptr, D3DLOCK_READONLY), D3D_OK);
    const uint32 v = reinterpret_cast<const uint32*>(static_cast<const uint8*>(r.pBits) + y * r.Pitch)[x];
    s->UnlockRect();
    return v;
  }
  nGraphicsTest::HeadlessDevice headless;
  // Refers into headless, which is declared first and so outlives this reference.
  DeviceDouble& dev = headless.device;
  // Null until SetUp has opened the device.
  cJQGraphic4DX9Driver* driver = nullptr;
};

// Checks the pure choice of usage flags and pool from a request mask and the vertex processing
// modes on offer. It needs no device and so does without the fixture.
TEST(BufferUsage, TableByMaskKindAndModes) {
  const sJQGraphic4VertexProcessingModes all{true, true, true, true}, hwOnly{true, false, false, false},
      swOnly{false, true, false, true}, programsOnly{false, false, true, true};
  struct Case {
    bool dynamic;
    uint32 value;
    sJQGraphic4VertexProcessingModes modes;
    DWORD usage;
    D3DPOOL pool;
  };
  const DWORD dyn = D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY, sw = D3DUSAGE_SOFTWAREPROCESSING;
  // Static rows: bit 1 asks for the managed pool and bit 2 for software processing, and each is
  // dropped when the modes cannot serve it. Mask 3 gives software plus managed with all modes, no
  // software flag with hwOnly, and system memory with swOnly. Dynamic rows differ: mask 1 with
  // swOnly gains the software flag, whereas the static row with the same input does not, and
  // hwOnly turns mask 2 into a plain default-pool buffer.
  const Case cases[] = {
      {false, 0, all, 0, D3DPOOL_SYSTEMMEM},       {false, 1, all, 0, D3DPOOL_MANAGED},
      {false, 2, all, sw, D3DPOOL_SYSTEMMEM},      {false, 3, all, sw, D3DPOOL_MANAGED},
      {false, 3, hwOnly, 0, D3DPOOL_MANAGED},      {false, 3, swOnly, sw, D3DPOOL_SYSTEMMEM},
      {false, 1, swOnly, 0, D3DPOOL_SYSTEMMEM},    {false, 3, programsOnly, sw, D3DPOOL_MANAGED},
      {true, 1, all, dyn, D3DPOOL_DEFAULT},        {true, 2, all, dyn | sw, D3DPOOL_SYSTEMMEM},
      {true, 1, swOnly, dyn | sw, D3DPOOL_SYSTEMMEM}, {true, 2, hwOnly, dyn, D3DPOOL_DEFAULT},
  };
  for (const Case& c : cases) {
    const sJQGraphic4BufferUsage u =
        c.dynamic ? JQChooseDynamicBufferUsage(c.value, c.modes) : JQChooseStaticBufferUsage(c.value, c.modes);
    // The streamed kind and mask identify the failing row, except where rows share both and differ
    // only in modes.
    EXPECT_EQ(u.usage, c.usage) << c.dynamic << " " << c.value;
    EXPECT_EQ(u.pool, c.pool) << c.dynamic << " " << c.value;
  }
}

// Walks the write position of a dynamic buffer through alignment, exact fit and wrap. Each step
// starts from the position the previous one left, so the order of the calls is part of the test.
TEST_F(ResourcesTest, DynamicRingVectors) {
  Held<cJQGraphic4DynamicVertexBuffer> vb;
  ASSERT_TRUE(vb->CreateBuffer(&dev, 128, 1));
  EXPECT_EQ(vb->GetPool(), D3DPOOL_DEFAULT);
  EXPECT_TRUE(dev.manager->IsRegistered(vb));
  EXPECT_EQ(vb->ReserveVertices(8, 5), 0u);  // ends at byte 40
  // The position 40 is rounded up to a multiple of the stride: 48, which is vertex 3. Without the
  // rounding the result could not be given as a whole vertex index.
  EXPECT_EQ(vb->ReserveVertices(16, 1), 3u);
  EXPECT_EQ(vb->GetWritePosition(), 48u);
  // A lock of size 0 is exactly the reservation; writes land at the write position.
  void* data = vb->LockBuffer(false, 0, 0);
  // Stops here on a failed lock, because the memset below would write through null.
  ASSERT_NE(data, nullptr);
  std::memset(data, 0xAB, 16);
  vb->UnlockBuffer();
  EXPECT_EQ(vb->GetLockCount(), 0);
  EXPECT_EQ(vb->ReserveVertices(16, 4), 4u);  // 64 .. 128: exact fit, no wrap
  EXPECT_EQ(vb->GetWritePosition(), 64u);
  EXPECT_EQ(vb->ReserveVertices(1, 1), 0u);  // one byte more wraps with a discard
  EXPECT_EQ(vb->GetWritePosition(), 0u);
  // Stride 0 and ranges larger than the buffer are refused and change nothing.
  EXPECT_THROW(vb->ReserveVertices(0, 4), nWKGraphic4::cD3DException);
  // 16 * 9 is 144 bytes, more than the 128 of the buffer, so even a wrap to the start could not
  // make room.
  EXPECT_THROW(vb->ReserveVertices(16, 9), nWKGraphic4::cD3DException);
  // The product is 0x100010000 and does not fit 32 bits; it has to be refused like other oversized
  // requests.
  EXPECT_THROW(vb->ReserveVertices(0x10000, 0x10001), nWKGraphic4::cD3DException);
  // Still the one byte from the last reservation that succeeded, which shows that the three
  // refused calls left the state alone.
  EXPECT_EQ(vb->GetReservedSize(), 1u);

  Held<cJQGraphic4DynamicIndexBuffer> ib;
  ASSERT_TRUE(ib->CreateBuffer(&dev, 64, 1));
  // Three indices at the default two bytes each end at byte 6.
  EXPECT_EQ(ib->ReserveIndices(3), 0u);
  EXPECT_EQ(ib->ReserveIndices(5), 3u);  // byte 6 / 2, no alignment
  // The second argument is the size of an index in bytes, but the returned start is the byte
  // position divided by two even for size 1: 16 / 2 is 8. The reservation then ends at byte 17,
  // and the next start, 17 / 2, rounds down to 8 again.
  EXPECT_EQ(ib->ReserveIndices(1, 1), 8u);
  EXPECT_EQ(ib->ReserveIndices(1, 2), 8u);  // byte 17 / 2
  // 33 indices need 66 bytes and the buffer has 64.
  EXPECT_THROW(ib->ReserveIndices(33), nWKGraphic4::cD3DException);
}

// Separates two kinds of failure: a device that is not ready or out of memory makes CreateBuffer
// return false, while an invalid request throws. It then checks which interfaces a buffer answers
// and which of them add a reference.
TEST_F(ResourcesTest, CreateFailuresAndQueries) {
  Held<cJQGraphic4VertexBuffer> vb;
  dev.ready = false;
  EXPECT_FALSE(vb->CreateBuffer(&dev, 64, 1));
  EXPECT_FALSE(vb->IsCreated());
  dev.ready = true;
  Held<cJQGraphic4DynamicVertexBuffer> huge;
  EXPECT_FALSE(huge->CreateBuffer(&dev, 16u << 20, 1));  // beyond the 8 MB budget
  EXPECT_FALSE(huge->IsCreated());
  // Neither failed creation may leave an entry in the manager.
  EXPECT_EQ(dev.manager->GetCount(), 0u);
  // The object has to stay usable after the throw, since the same vb is created properly below.
  EXPECT_THROW(vb->CreateBuffer(&dev, 0, 1), nWKGraphic4::cD3DException);  // invalid call

  ASSERT_TRUE(vb->CreateBuffer(&dev, 64, 1));
  EXPECT_EQ(vb->GetPool(), D3DPOOL_MANAGED);
  EXPECT_EQ(vb->GetSize(), 64u);
  EXPECT_TRUE(vb->IsValidForDevice());
  EXPECT_TRUE(vb->SurvivesDeviceReset());
  // A managed buffer counts its 64 bytes of data as system memory on top of the object itself.
  EXPECT_EQ(vb->GetSystemMemorySize(), sizeof(cJQGraphic4VertexBuffer) + 64);
  IDirect3DVertexBuffer9* native = vb->GetNativeBuffer();
  // Release returns the remaining count, so an AddRef and Release pair reads the count without
  // changing it.
  native->AddRef();
  const ULONG before = native->Release();
  void* out = nullptr;
  EXPECT_TRUE(vb->QueryInterface(kIIDJQGraphic4NativeVertexBuffer, &out));
  EXPECT_EQ(out, native);
  EXPECT_TRUE(vb->QueryInterface(kIIDJQGraphic4NativeResource, &out));
  native->AddRef();
  EXPECT_EQ(native->Release(), before);  // no reference added
  // A null out pointer must be tolerated, and the answer is false.
  EXPECT_FALSE(vb->QueryInterface(kIIDJQGraphic4StaticVertexBuffer, nullptr));
  EXPECT_FALSE(vb->QueryInterface(kIIDJQGraphic4DynamicBuffer, &out));
  // Unlike the native interfaces above, this one hands out a reference, which the dx->Release()
  // below gives back.
  ASSERT_TRUE(vb->QueryInterface(kIIDJQGraphic4VertexBufferDX, &out));
  auto* dx = static_cast<cIJQGraphic4ResourceDX*>(out);
  // The cast to the interface pointer makes both sides the same type, so any base class offset is
  // applied before the comparison.
  EXPECT_EQ(dx->GetResource(), static_cast<cIJQGraphic4Resource*>(vb.p));
  EXPECT_EQ(dx->GetNativeObject(), native);
  dx->Release();
  // This buffer is never created on the device; interface queries have to work without a native
  // object.
  Held<cJQGraphic4IndexBuffer> ib;
  EXPECT_TRUE(ib->QueryInterface(kIIDJQGraphic4VertexBuffer, &out));  // answered by index buffers too
  static_cast<cIJQGraphic4Resource*>(out)->Release();
  EXPECT_FALSE(ib->QueryInterface(kIIDJQGraphic4VertexBufferDX, &out));
}

// Checks level counts and memory sizes for the three pools, then that the level surface wrappers
// keep their identity when the native texture is released and made again.
TEST_F(ResourcesTest, TextureLevelsSizesAndSurfacesAcrossRelease) {
  Held<cJQGraphic4Texture> managed, system, video;
  // Level count 0 asks for the full chain. The last argument picks the pool: 2 is managed, 1
  // system memory and 0 the default pool.
  ASSERT_TRUE(managed->CreateTexture(&dev, 256, 64, F(D3DFMT_A8R8G8B8), 0, 1.0f, 2));
  // 256 halves eight times to reach 1, which gives nine levels. The height gets there sooner and
  // stays at 1, as level 7 shows, where 64 >> 7 would be 0.
  EXPECT_EQ(managed->GetLevelCount(), 9u);
  EXPECT_EQ(managed->GetLevelWidth(2), 64u);
  EXPECT_EQ(managed->GetLevelHeight(7), 1u);
  // The chain adds up to 21847 pixels, or 87388 bytes. A managed texture reports it both as video
  // and as system memory, a system-memory texture has no video size, and a default-pool one counts
  // only its object as system memory.
  uint32 chain = 0;
  for (uint32 l = 0; l < 9; ++l) chain += managed->GetLevelWidth(l) * managed->GetLevelHeight(l) * 4;
  EXPECT_EQ(managed->GetVideoMemorySize(), chain);
  EXPECT_EQ(managed->GetSystemMemorySize(), sizeof(cJQGraphic4Texture) + chain);
  ASSERT_TRUE(system->CreateTexture(&dev, 32, 32, F(D3DFMT_A8R8G8B8), 1, 1.0f, 1));
  EXPECT_EQ(system->GetVideoMemorySize(), 0u);
  ASSERT_TRUE(video->CreateTexture(&dev, 32, 32, F(D3DFMT_A8R8G8B8), 1, 1.0f, 0));
  EXPECT_EQ(video->GetSystemMemorySize(), sizeof(cJQGraphic4Texture));
  EXPECT_EQ(video->GetVideoMemorySize(), 32u * 32 * 4);
  EXPECT_EQ(video->GetLevelSurface(0, 0)->GetSurfaceKind(), kSurfaceKindTextureLevel);
  EXPECT_EQ(managed->GetLevelSurface(0, 0)->GetSurfaceKind(), kSurfaceKindTextureLevel | kSurfaceKindLockable);
  EXPECT_EQ(dev.manager->GetCount(), 3u);

  // Release before a reset: default-pool objects go, managed and system-memory ones stay.
  cIJQGraphic4Surface* level3 = managed->GetLevelSurface(3, 0);
  // Both wrapper pointers are kept so that the checks below can compare identity after the native
  // objects are gone.
  cIJQGraphic4Surface* videoLevel = video->GetLevelSurface(0, 0);
  dev.manager->ReleaseDefaultPoolResources();
  EXPECT_FALSE(video->IsCreated());
  // The wrapper stays the same object while its native surface is gone, so code that holds a level
  // pointer must ask IsCreated before using it.
  EXPECT_EQ(video->GetLevelSurface(0, 0), videoLevel);
  EXPECT_FALSE(videoLevel->IsCreated());
  EXPECT_TRUE(managed->IsCreated());
  EXPECT_TRUE(system->IsCreated());
  EXPECT_EQ(dev.manager->GetCount(), 2u);
  // An explicit release applies to a managed texture too. The level count falls to 0, yet the
  // wrapper for level 3 can still be fetched, and the creation that follows binds it to the new
  // native level.
  managed->ReleaseDeviceObject();
  EXPECT_EQ(managed->GetLevelCount(), 0u);
  EXPECT_EQ(managed->GetLevelSurface(3, 0), level3);
  EXPECT_FALSE(level3->IsCreated());
  ASSERT_TRUE(managed->CreateTexture(&dev, 256, 64, F(D3DFMT_A8R8G8B8), 0, 1.0f, 2));
  EXPECT_EQ(managed->GetLevelSurface(3, 0), level3);
  EXPECT_TRUE(level3->IsCreated());
  // 256 >> 3 is 32.
  EXPECT_EQ(level3->GetWidth(), 32u);

  Held<cJQGraphic4CubeTexture> cube;
  ASSERT_TRUE(cube->CreateTexture(&dev, 16, F(D3DFMT_A8R8G8B8), 0, 1.0f, 2));
  EXPECT_EQ(cube->GetLevelCount(), 5u);
  // A level of a cube counts all six faces: 6 * 16 * 16 * 4 is 6144 bytes.
  EXPECT_EQ(cube->GetLevelByteSize(0), 6u * 16 * 16 * 4);
  ASSERT_NE(cube->GetLevelSurface(0, 5), nullptr);
  EXPECT_EQ(cube->GetLevelSurface(0, 6), nullptr);
  void* out = nullptr;
  ASSERT_TRUE(cube->QueryInterface(kIIDJQGraphic4NativeCubeTexture, &out));
  IDirect3DSurface9* face5 = nullptr;
  // D3DCUBEMAP_FACE_NEGATIVE_Z has the value 5, so this proves that the wrapper's face index
  // follows Direct3D's order.
  ASSERT_EQ(static_cast<IDirect3DCubeTexture9*>(out)->GetCubeMapSurface(D3DCUBEMAP_FACE_NEGATIVE_Z, 0, &face5), D3D_OK);
  ASSERT_TRUE(cube->GetLevelSurface(0, 5)->QueryInterface(kIIDJQGraphic4NativeSurface, &out));
  EXPECT_EQ(out, face5);
  // GetCubeMapSurface added a reference that must be returned; the pointer from the native surface
  // query did not.
  face5->Release();
}

TEST_F(ResourcesTest, AlphaTextureAndLodScaleReport) {
  Held<cJQGraphic4Texture> alpha;
  const bool made = alpha->CreateTexture(&dev, 8, 8, F(D3DFMT_A8), 1, 1.0f, 2);
  // The driver's answer decides what to expect: creation succeeds exactly when it names a format
  // for alpha textures. The texture still reports A8, whatever format the driver named.
  const uint32 substitute = driver->GetAlphaTextureFormat(kResourceKindTexture);
  EXPECT_EQ(made, substitute != 0);
  if (made) {
    EXPECT_EQ(alpha->GetPixelFormat()->GetFormat(), uint32(D3DFMT_A8));
  }

  Held<cJQGraphic4Texture> t;
  ASSERT_TRUE(t->CreateTexture(&dev, 64, 64, F(D3DFMT_A8R8G8B8), 0, 1.0f, 2));
  dev.manager->Balance();  // settles the changes of the creations
  t->SetLODScale(1.0f);
  // Setting the scale it already has must not count as a change.
  EXPECT_EQ(dev.manager->GetUsageChange(), 0);
  t->SetLODScale(0.5f);  // all resident: total - 2 x resident
  // The 64 x 64 chain has 5461 pixels, so the reported change is 21844 bytes.
  EXPECT_EQ(dev.manager->GetUsageChange(), sint32(t->GetVideoMemorySize()));
  EXPECT_EQ(t->GetLODScale(), 0.5f);
}

TEST_F(ResourcesTest, LockClipping) {
  Held<cJQGraphic4OffscreenSurface> s;
  ASSERT_TRUE(s->CreateSurface(&dev, 16, 8, F(D3DFMT_A8R8G8B8), 1));
  cJQGraphic4SurfaceLock lock;
  // The rectangle starts at -3 and is 10 wide, so columns 0 to 6 remain: 7 pixels of 4 bytes make
  // 28 bytes per row.
  ASSERT_TRUE(s->LockRect(&lock, -3, 0, 10, 4, true));
  EXPECT_EQ(lock.left, 0);
  EXPECT_EQ(lock.right, 7);
  EXPECT_EQ(lock.rowBytes, 28u);
  EXPECT_EQ(lock.rowCount, 4u);
  EXPECT_EQ(lock.surface, static_cast<cIJQGraphic4Surface*>(s.p));
  EXPECT_EQ(s->GetLockCount(), 1);
  s->Unlock(&lock);
  EXPECT_EQ(lock.surface, nullptr);
  // 14 + 10 and 6 + 10 run past the 16 x 8 surface and are cut at its edges.
  ASSERT_TRUE(s->LockRect(&lock, 14, 6, 10, 10, false));
  EXPECT_EQ(lock.right, 16);
  EXPECT_EQ(lock.bottom, 8);
  s->Unlock(&lock);
  // Outside: the record is emptied and nothing is locked.
  ASSERT_TRUE(s->LockRect(&lock, 20, 0, 4, 4, false));
  // An empty lock still returns true, so code that locks a rectangle must test bits before
  // writing. There is no Unlock here because no lock was taken.
  EXPECT_EQ(lock.bits, nullptr);
  EXPECT_EQ(s->GetLockCount(), 0);

  Held<cJQGraphic4Texture> dxt;
  ASSERT_TRUE(dxt->CreateTexture(&dev, 16, 16, F(D3DFMT_DXT1), 1, 1.0f, 1));
  auto* level = static_cast<cIJQGraphic4LockableSurface*>(dxt->GetLevelSurface(0, 0));
  // For a block format rowCount and rowBytes count blocks. Five pixel rows touch two block rows,
  // and 16 pixels are four DXT1 blocks of 8 bytes, hence 32. The lock of 8 rows below also gives
  // two, so an exact multiple is not rounded up further.
  ASSERT_TRUE(level->LockRect(&lock, 0, 0, 16, 5, true));
  EXPECT_EQ(lock.rowCount, 2u);  // pixel row 4 lies in block row 1
  EXPECT_EQ(lock.rowBytes, 32u);
  level->Unlock(&lock);
  ASSERT_TRUE(level->LockRect(&lock, 0, 0, 16, 8, true));
  EXPECT_EQ(lock.rowCount, 2u);
  level->Unlock(&lock);
}

// Takes CopyFrom and CopyRectFrom through the pool combinations that select different copy paths.
// Later checks reuse earlier surfaces: sys is the destination first and is refilled before it
// serves as a source.
TEST_F(ResourcesTest, CopySurfaceRectPaths) {
  IDirect3DSurface9* native = nullptr;
  // The pointer comes back without a reference, so it must not be released and is valid only while
  // the surface stays created.
  const auto nativeOf = [&](cIJQGraphic4Surface* s) {
    void* out = nullptr;
    s->QueryInterface(kIIDJQGraphic4NativeSurface, &out);
    return static_cast<IDirect3DSurface9*>(out);
  };
  // Render target to system memory: whole (read-back) and partial (staging copy).
  Held<cJQGraphic4LockableRenderTarget> rt;
  ASSERT_TRUE(rt->CreateSurface(&dev, 8, 8, F(D3DFMT_A8R8G8B8)));
  Fill(rt, 0xFF000000u);
  Held<cJQGraphic4OffscreenSurface> sys;
  ASSERT_TRUE(sys->CreateSurface(&dev, 8, 8, F(D3DFMT_A8R8G8B8), 1));
  EXPECT_TRUE(sys->CopyFrom(rt));
  native = nativeOf(sys);
  EXPECT_EQ(Pixel(native, 5, 6), 0xFF000605u);
  // Clearing the top byte makes untouched pixels (0x00......) differ from copied ones
  // (0xFF......).
  Fill(sys, 0);
  // Three columns and four rows, placed at (1, 0). Destination (1, 0) thus holds source (2, 3),
  // and (3, 3) holds source (4, 6); column 4 is the first one beyond the copy.
  const RECT part{2, 3, 5, 7};
  EXPECT_TRUE(sys->CopyRectFrom(POINT{1, 0}, rt, &part));
  EXPECT_EQ(Pixel(native, 1, 0), 0xFF000302u);
  EXPECT_EQ(Pixel(native, 3, 3), 0xFF000604u);
  EXPECT_EQ(Pixel(native, 4, 0), 0x00000004u);  // outside the copy
  // A rectangle outside the source is a no-op that succeeds; clipped at the destination.
  const RECT outside{10, 10, 12, 12};
  EXPECT_TRUE(sys->CopyRectFrom(POINT{0, 0}, rt, &outside));
  // Only a 2 x 2 corner fits at (6, 6), so destination (7, 7) receives source (1, 1).
  EXPECT_TRUE(sys->CopyRectFrom(POINT{6, 6}, rt, nullptr));
  EXPECT_EQ(Pixel(native, 7, 7), 0xFF000101u);

  // Managed texture level to a default-pool plain surface (CPU copy through its lock).
  Held<cJQGraphic4Texture> managed;
  ASSERT_TRUE(managed->CreateTexture(&dev, 8, 8, F(D3DFMT_A8R8G8B8), 1, 1.0f, 2));
  Fill(managed->GetLevelSurface(0, 0), 0x11000000u);
  Held<cJQGraphic4OffscreenSurface> plain;
  ASSERT_TRUE(plain->CreateSurface(&dev, 8, 8, F(D3DFMT_A8R8G8B8), 0));
  EXPECT_TRUE(plain->CopyFrom(managed->GetLevelSurface(0, 0)));
  EXPECT_EQ(Pixel(nativeOf(plain), 2, 1), 0x11000102u);
  // Managed level to a default-pool texture level (not lockable): staging and UpdateSurface.
  Held<cJQGraphic4Texture> video;
  ASSERT_TRUE(video->CreateTexture(&dev, 8, 8, F(D3DFMT_A8R8G8B8), 1, 1.0f, 0));
  EXPECT_TRUE(video->GetLevelSurface(0, 0)->CopyFrom(managed->GetLevelSurface(0, 0)));
  EXPECT_TRUE(sys->CopyFrom(video->GetLevelSurface(0, 0)) == false);  // a default texture level cannot be locked
  // System memory to default: UpdateSurface.
  Fill(sys, 0x22000000u);
  EXPECT_TRUE(plain->CopyFrom(sys));
  EXPECT_EQ(Pixel(nativeOf(plain), 7, 2), 0x22000207u);

  // DXT1 to DXT1 copies whole block rows; different formats are refused.
  Held<cJQGraphic4Texture> a, b;
  ASSERT_TRUE(a->CreateTexture(&dev, 8, 8, F(D3DFMT_DXT1), 1, 1.0f, 1));
  ASSERT_TRUE(b->CreateTexture(&dev, 8, 8, F(D3DFMT_DXT1), 1, 1.0f, 2));
  {
    auto* l = static_cast<cIJQGraphic4LockableSurface*>(a->GetLevelSurface(0, 0));
    cJQGraphic4SurfaceLock lock;
    ASSERT_TRUE(l->LockAll(&lock, false));
    // The bytes run from 1 to 32 over two block rows of 16, so they are all different and none is
    // zero. A missed or swapped block row would show.
    for (uint32 r = 0; r < lock.rowCount; ++r)
      for (uint32 i = 0; i < lock.rowBytes; ++i) lock.bits[r * lock.pitch + i] = uint8(r * 16 + i + 1);
    l->Unlock(&lock);
  }
  EXPECT_TRUE(b->GetLevelSurface(0, 0)->CopyFrom(a->GetLevelSurface(0, 0)));
  {
    auto* l = static_cast<cIJQGraphic4LockableSurface*>(b->GetLevelSurface(0, 0));
    cJQGraphic4SurfaceLock lock;
    ASSERT_TRUE(l->LockAll(&lock, true));
    for (uint32 r = 0; r < 2; ++r)
      for (uint32 i = 0; i < 16; ++i) EXPECT_EQ(lock.bits[r * lock.pitch + i], uint8(r * 16 + i + 1)) << r << " " << i;
    l->Unlock(&lock);
  }
  Held<cJQGraphic4OffscreenSurface> other;
  ASSERT_TRUE(other->CreateSurface(&dev, 8, 8, F(D3DFMT_R5G6B5), 1));
  // sys is A8R8G8B8 and other is R5G6B5; the copy does not convert, even between surfaces of equal
  // size.
  EXPECT_FALSE(other->CopyFrom(sys));
  // Stretching needs both sides in the default pool.
  EXPECT_FALSE(sys->StretchFrom(rt));
}

// Covers the copies that the device carries out itself, starting with a render target whose
// contents the CPU cannot write.
TEST_F(ResourcesTest, DeviceSideCopiesAndStretches) {
  const auto nativeOf = [](cIJQGraphic4Surface* s) {
    void* out = nullptr;
    s->QueryInterface(kIIDJQGraphic4NativeSurface, &out);
    return static_cast<IDirect3DSurface9*>(out);
  };
  // A render target that cannot be locked: a partial copy goes through a staging read-back.
  Held<cJQGraphic4RenderTargetSurface> rt;
  ASSERT_TRUE(rt->CreateSurface(&dev, 8, 8, F(D3DFMT_A8R8G8B8), D3DMULTISAMPLE_NONE, 0));
  EXPECT_EQ(rt->GetSurfaceKind(), kSurfaceKindRenderTarget);
  void* out = nullptr;
  EXPECT_FALSE(rt->QueryInterface(kIIDJQGraphic4LockableSurface, &out));
  const RECT left{0, 0, 4, 8};
  // Only the left half is filled, through the device, as this target offers no lock. The edge at
  // column 4 lets the checks tell the source columns apart.
  ASSERT_EQ(dev.d3d->ColorFill(nativeOf(rt), &left, 0xFF112233u), D3D_OK);
  Held<cJQGraphic4OffscreenSurface> sys;
  ASSERT_TRUE(sys->CreateSurface(&dev, 8, 8, F(D3DFMT_A8R8G8B8), 1));
  const RECT part{2, 2, 6, 4};
  EXPECT_TRUE(sys->CopyRectFrom(POINT{0, 0}, rt, &part));
  // The part starts at (2, 2), so (1, 1) comes from source (3, 3) inside the fill and (2, 1) from
  // source (4, 3) just outside it. Alpha is masked off in the second check because only the colour
  // is of interest.
  EXPECT_EQ(Pixel(nativeOf(sys), 1, 1), 0xFF112233u);
  EXPECT_EQ(Pixel(nativeOf(sys), 2, 1) & 0xFFFFFF, 0u);
  // Render target to render target in the default pool: StretchRect, exact and stretched.
  Held<cJQGraphic4LockableRenderTarget> rt2;
  ASSERT_TRUE(rt2->CreateSurface(&dev, 16, 16, F(D3DFMT_A8R8G8B8)));
  EXPECT_TRUE(rt2->CopyRectFrom(POINT{8, 8}, rt, nullptr));
  EXPECT_EQ(Pixel(nativeOf(rt2), 9, 9), 0xFF112233u);
  // The stretch doubles both sides and covers the earlier copy: column 6 comes from source column
  // 3, which is filled, and column 9 from column 4, which is not.
  EXPECT_TRUE(rt2->StretchFrom(rt));
  EXPECT_EQ(Pixel(nativeOf(rt2), 6, 15), 0xFF112233u);
  EXPECT_EQ(Pixel(nativeOf(rt2), 9, 0) & 0xFFFFFF, 0u);
  // Default-pool plain surface to system memory: a CPU copy.
  Held<cJQGraphic4OffscreenSurface> plain;
  ASSERT_TRUE(plain->CreateSurface(&dev, 8, 8, F(D3DFMT_A8R8G8B8), 0));
  Fill(plain, 0x33000000u);
  EXPECT_TRUE(sys->CopyFrom(plain));
  EXPECT_EQ(Pixel(nativeOf(sys), 3, 5), 0x33000503u);
  // Depth to depth inside a scene: the scene is ended around the copy and begun again.
  Held<cJQGraphic4DepthStencilSurface> d1, d2;
  ASSERT_TRUE(d1->CreateSurface(&dev, 8, 8, F(D3DFMT_D24S8), D3DMULTISAMPLE_NONE, 0));
  ASSERT_TRUE(d2->CreateSurface(&dev, 8, 8, F(D3DFMT_D24S8), D3DMULTISAMPLE_NONE, 0));
  ASSERT_EQ(dev.d3d->BeginScene(), D3D_OK);
  // BeginScene was called on the native device directly, so the double has to be told by hand that
  // a scene is open.
  dev.inScene = true;
  const bool copied = d2->CopyFrom(d1);
  // Beginning a scene inside a scene is an error in Direct3D, so this failure is the proof that
  // the copy left the scene open.
  EXPECT_EQ(dev.d3d->BeginScene(), D3DERR_INVALIDCALL);  // still (again) inside the scene
  EXPECT_EQ(dev.d3d->EndScene(), D3D_OK);
  dev.inScene = false;
  const D3DCAPS9* caps = driver->GetCurrentCaps();
  EXPECT_EQ(copied, caps && (caps->DevCaps2 & 0x10) != 0);  // depth copies need stretching from textures
}

// Makes each resource class by its id through the director, and checks that the new object has no
// native object yet.
TEST_F(ResourcesTest, ClassIdsMakeTheResources) {
  cJQGraphic4COMDirector* director = JQGetGraphic4COMDirector();
  const uint32 ids[] = {kClassJQGraphic4VertexBuffer,        kClassJQGraphic4DynamicVertexBuffer,
                        kClassJQGraphic4IndexBuffer,         kClassJQGraphic4DynamicIndexBuffer,
                        kClassJQGraphic4Texture,             kClassJQGraphic4CubeTexture,
                        kClassJQGraphic4OffscreenSurface,    kClassJQGraphic4DepthStencilSurface,
                        kClassJQGraphic4RenderTargetSurface, kClassJQGraphic4LockableRenderTarget};
  for (uint32 id : ids) {
    void* out = nullptr;
    ASSERT_TRUE(director->CreateObject(id, kIIDJQGraphic4Resource, &out)) << std::hex << id;
    auto* r = static_cast<cIJQGraphic4Resource*>(out);
    EXPECT_FALSE(r->IsCreated());
    EXPECT_EQ(r->GetSystemMemorySize() > 0, true);
    // A remaining count of 0 shows that CreateObject handed out the only reference.
    EXPECT_EQ(r->Release(), 0u);
  }
  void* out = nullptr;
  ASSERT_TRUE(director->CreateObject(kClassJQGraphic4Texture, kIIDJQGraphic4Texture, &out));
  auto* t = static_cast<cIJQGraphic4Texture*>(out);
  EXPECT_TRUE(static_cast<cJQGraphic4Texture*>(t)->CreateTexture(&dev, 4, 4, F(D3DFMT_A8R8G8B8), 1, 1.0f, 2));
  EXPECT_EQ(t->Release(), 0u);
  EXPECT_EQ(dev.manager->GetCount(), 0u);  // destruction unregisters
}

// R5G6B5 levels filled with one colour per level: 0xF800 + level.
void FillLevels565(cIJQGraphic4Texture* t) {
  // Level numbers go into the low five bits, which are blue in R5G6B5, while red stays full.
  // Levels up to 31 therefore remain distinct without touching green.
  for (uint32 l = 0; l < t->GetLevelCount(); ++l) {
    auto* s = static_cast<cIJQGraphic4LockableSurface*>(t->GetLevelSurface(l, 0));
    cJQGraphic4SurfaceLock lock;
    ASSERT_TRUE(s->LockAll(&lock, false));
    for (uint32 y = 0; y < lock.rowCount; ++y)
      for (sint32 x = 0; x < lock.right; ++x) reinterpret_cast<uint16*>(lock.bits + y * lock.pitch)[x] = uint16(0xF800 + l);
    s->Unlock(&lock);
  }
}
// One pixel is enough to identify a level, because FillLevels565 gives each level a single colour.
uint16 First565(cIJQGraphic4Texture* t, uint32 level) {
  auto* s = static_cast<cIJQGraphic4LockableSurface*>(t->GetLevelSurface(level, 0));
  cJQGraphic4SurfaceLock lock;
  EXPECT_TRUE(s->LockAll(&lock, true));
  const uint16 v = reinterpret_cast<const uint16*>(lock.bits)[0];
  s->Unlock(&lock);
  return v;
}

// Three sources reach the same 64 x 64 destination by different routes, and the colour of each
// level tells whether it was copied or generated.
TEST_F(ResourcesTest, CopyTextureLevelMatchingInR5G6B5) {
  cJQGraphic4ImageUtility* u = GetImageUtility();
  Held<cJQGraphic4Texture> full, few, odd, dst;
  ASSERT_TRUE(full->CreateTexture(&dev, 256, 256, F(D3DFMT_R5G6B5), 9, 1.0f, 2));
  ASSERT_TRUE(few->CreateTexture(&dev, 256, 256, F(D3DFMT_R5G6B5), 3, 1.0f, 2));
  ASSERT_TRUE(odd->CreateTexture(&dev, 100, 100, F(D3DFMT_R5G6B5), 1, 1.0f, 2));
  ASSERT_TRUE(dst->CreateTexture(&dev, 64, 64, F(D3DFMT_R5G6B5), 7, 1.0f, 2));
  FillLevels565(full);
  FillLevels565(few);
  FillLevels565(odd);
  // 9 levels into 7: source levels 2 to 8 are copied as they are.
  ASSERT_TRUE(u->CopyTexture(full, dst));
  // 256 >> 2 is 64, so the sizes line up with an offset of two levels and destination level k
  // holds 0xF802 + k.
  for (uint32 k = 0; k < 7; ++k) EXPECT_EQ(First565(dst, k), 0xF800 + 2 + k) << k;
  // 3 levels: level 2 becomes level 0 and the other six are generated from it.
  ASSERT_TRUE(u->CopyTexture(few, dst));
  // Level 2 is the last that this source has and is 64 wide. Below it only the full red is certain
  // to survive the filtering, so the low bits of level 6 are masked.
  EXPECT_EQ(First565(dst, 0), 0xF802);
  EXPECT_EQ(First565(dst, 6) & 0xF800, 0xF800);
  EXPECT_NE(First565(dst, 6), 0xF806);
  // 100 x 100: resampled into level 0, then the mips.
  ASSERT_TRUE(u->CopyTexture(odd, dst));
  // No halving of 100 gives 64, so there is no level to copy as it is. The source is one colour,
  // which resampling and mip generation must keep.
  EXPECT_EQ(First565(dst, 0), 0xF800);
  EXPECT_EQ(First565(dst, 3), 0xF800);
}

TEST_F(ResourcesTest, ImageFilesSavedAndLoaded) {
  // The codec is a global setting; the last line of the test takes it out again.
  nJQD3D9::JQD3DXSetImageCodec(JQImageD3DXCodec());
  cJQGraphic4ImageUtility* u = GetImageUtility();
  Held<cJQGraphic4OffscreenSurface> s;
  ASSERT_TRUE(s->CreateSurface(&dev, 8, 4, F(D3DFMT_A8R8G8B8), 1));
  Fill(s, 0xFF000000u);
  // The memory surface works directly on this vector, which is declared first so that it outlives
  // the surface. The pitch of 32 is 8 pixels of 4 bytes.
  std::vector<uint32> memory(8 * 4, 0x11111111u);
  cJQRefPtr<cJQGraphic4MemorySurface> m(
      new cJQGraphic4MemorySurface(reinterpret_cast<uint8*>(memory.data()), F(D3DFMT_X8R8G8B8), 8, 4, 32));
  const std::string dir = ::testing::TempDir();
  // The process id keeps test processes that run at the same time from sharing a file.
  const std::string names[2] = {dir + "/jq_image_util_" + std::to_string(getpid()) + ".png",
                                dir + "/jq_image_util_" + std::to_string(getpid()) + ".bmp"};
  const uint32 types[2] = {cJQGraphic4ImageUtility::kFilePNG, cJQGraphic4ImageUtility::kFileBMP};
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(u->SaveSurfaceToFile(names[i].c_str(), s, types[i]));
    std::ifstream in(names[i], std::ios::binary);
    const std::vector<char> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The file is deleted as soon as it is in memory, so the checks that follow cannot leave it
    // behind when they fail.
    std::remove(names[i].c_str());
    ASSERT_GT(file.size(), 8u);
    // A PNG file carries its name in bytes 1 to 3 and a BMP file starts with BM, which shows that
    // the type argument chose the encoder.
    EXPECT_EQ(i == 0 ? std::string(file.data() + 1, 3) : std::string(file.data(), 2), i == 0 ? "PNG" : "BM");
    // Back into a device surface and into a memory surface.
    Held<cJQGraphic4OffscreenSurface> back;
    ASSERT_TRUE(back->CreateSurface(&dev, 8, 4, F(D3DFMT_A8R8G8B8), 1));
    ASSERT_TRUE(u->LoadSurfaceFromFileInMemory(file.data(), uint32(file.size()), back, nullptr));
    void* out = nullptr;
    back->QueryInterface(kIIDJQGraphic4NativeSurface, &out);
    // Pixel (5, 2) was filled with 2 * 256 + 5, or 0x205. Only the colour is compared, not the
    // alpha byte.
    EXPECT_EQ(Pixel(static_cast<IDirect3DSurface9*>(out), 5, 2) & 0xFFFFFF, 0x000205u);
    ASSERT_TRUE(u->LoadSurfaceFromFileInMemory(file.data(), uint32(file.size()), m, nullptr));
    EXPECT_EQ(memory[2 * 8 + 5] & 0xFFFFFF, 0x000205u);
  }
  // An unreadable file leaves the surface untouched.
  std::fill(memory.begin(), memory.end(), 0x11111111u);
  const char junk[] = "not an image at all";
  EXPECT_FALSE(u->LoadSurfaceFromFileInMemory(junk, sizeof junk, m, nullptr));
  EXPECT_EQ(memory[7], 0x11111111u);
  // A memory surface saved as PNG loads back the same.
  for (uint32 i = 0; i < memory.size(); ++i) memory[i] = 0xFF000000u | (i * 0x010203u);
  // The 32 pixels all differ and no byte carries into the next: the largest factor, 31 * 3, is 93.
  ASSERT_TRUE(u->SaveSurfaceToFile(names[0].c_str(), m, cJQGraphic4ImageUtility::kFilePNG));
  std::ifstream in(names[0], std::ios::binary);
  const std::vector<char> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::remove(names[0].c_str());
  std::vector<uint32> again(8 * 4);
  cJQRefPtr<cJQGraphic4MemorySurface> m2(
      new cJQGraphic4MemorySurface(reinterpret_cast<uint8*>(again.data()), F(D3DFMT_A8R8G8B8), 8, 4, 32));
  ASSERT_TRUE(u->LoadSurfaceFromFileInMemory(file.data(), uint32(file.size()), m2, nullptr));
  // The source surface is X8R8G8B8 and the reloaded one A8R8G8B8, so the top byte is left out of
  // the comparison.
  for (uint32 i = 0; i < again.size(); ++i) EXPECT_EQ(again[i] & 0xFFFFFF, memory[i] & 0xFFFFFF) << i;
  nJQD3D9::JQD3DXSetImageCodec(nullptr);
}

TEST_F(ResourcesTest, NormalMapsSoftwareAndD3DX) {
  cJQGraphic4ImageUtility* u = GetImageUtility();
  Held<cJQGraphic4Texture> height, normals;
  ASSERT_TRUE(height->CreateTexture(&dev, 8, 8, F(D3DFMT_L8), 1, 1.0f, 2));
  ASSERT_TRUE(normals->CreateTexture(&dev, 8, 8, F(D3DFMT_X8R8G8B8), 1, 1.0f, 2));
  {
    auto* s = static_cast<cIJQGraphic4LockableSurface*>(height->GetLevelSurface(0, 0));
    cJQGraphic4SurfaceLock lock;
    ASSERT_TRUE(s->LockAll(&lock, false));
    // A flat height field has no slope, so each normal points straight out of the surface. The
    // components (0, 0, 1) are stored as 0x80, 0x80 and 0xFF, which gives the expected 0xFF8080FF.
    for (uint32 y = 0; y < 8; ++y) std::memset(lock.bits + y * lock.pitch, 90, 8);
    s->Unlock(&lock);
  }
  EXPECT_TRUE(u->ComputeNormalMap(height, normals, 2.0f, false));
  void* out = nullptr;
  normals->GetLevelSurface(0, 0)->QueryInterface(kIIDJQGraphic4NativeSurface, &out);
  EXPECT_EQ(Pixel(static_cast<IDirect3DSurface9*>(out), 3, 3), 0xFF8080FFu);
  // A height texture of another size goes through a reshaped memory copy first.
  Held<cJQGraphic4Texture> big;
  ASSERT_TRUE(big->CreateTexture(&dev, 16, 16, F(D3DFMT_L8), 1, 1.0f, 2));
  EXPECT_TRUE(u->ComputeNormalMap(big, normals, 2.0f, false));
}

TEST_F(ResourcesTest, CubeFromSixTexturesAndSamplerFitting) {
  cJQGraphic4ImageUtility* u = GetImageUtility();
  Held<cJQGraphic4CubeTexture> cube;
  ASSERT_TRUE(cube->CreateTexture(&dev, 8, F(D3DFMT_A8R8G8B8), 0, 1.0f, 2));
  Held<cJQGraphic4Texture> faces[6];
  // Holds plain pointers only; the faces array keeps the textures alive for the call.
  cIJQGraphic4Texture* list[6];
  for (uint32 f = 0; f < 6; ++f) {
    ASSERT_TRUE(faces[f]->CreateTexture(&dev, 8, 8, F(D3DFMT_A8R8G8B8), 1, 1.0f, 2));
    // The red byte is the face number, so a face that lands in the wrong slot shows up in the
    // pixel.
    Fill(faces[f]->GetLevelSurface(0, 0), 0xFF000000u + f * 0x10000u);
    list[f] = faces[f];
  }
  ASSERT_TRUE(u->LoadCubeFromTextures(list, cube));
  void* out = nullptr;
  ASSERT_TRUE(cube->GetLevelSurface(0, 5)->QueryInterface(kIIDJQGraphic4NativeSurface, &out));
  EXPECT_EQ(Pixel(static_cast<IDirect3DSurface9*>(out), 3, 2), 0xFF050203u);
  ASSERT_TRUE(cube->GetLevelSurface(3, 5)->QueryInterface(kIIDJQGraphic4NativeSurface, &out));
  // Level 3 of an 8-pixel cube is a single pixel. Red is the same all over a face, so averaging
  // leaves 5, while green and blue are blended and not checked.
  EXPECT_EQ((Pixel(static_cast<IDirect3DSurface9*>(out), 0, 0) >> 16) & 0xFF, 5u);  // generated from face 5

  // The layer's A8R8G8B8 textures filter; the device-caps fitting keeps what the device offers.
  Held<cJQGraphic4Texture> t;
  ASSERT_TRUE(t->CreateTexture(&dev, 64, 64, F(D3DFMT_A8R8G8B8), 0, 1.0f, 2));
  EXPECT_TRUE(IsTextureFormatFilterable(t->GetNativeTexture()));
  cTextureFilterState filter(0, 1, 1, 1);
  cTextureMipFilterState mip(0, 2, 0.0f);
  ClampSamplerStatesToDeviceCaps(&filter, &mip, static_cast<cIJQGraphic4Texture*>(t.p));
  EXPECT_EQ(filter.magnification, 1);
  EXPECT_EQ(mip.mipFilter, 2);
  // The width and level count are chosen large to force clamping, and the height is not a power of
  // two. The checks allow the height to grow but not to shrink.
  uint32 w = 5000, h = 3, levels = 20;
  ClampTextureSizeToDeviceCaps(&dev, F(D3DFMT_A8R8G8B8), &w, &h, &levels, false);
  const D3DCAPS9* caps = driver->GetCurrentCaps();
  ASSERT_NE(caps, nullptr);
  EXPECT_LE(w, caps->MaxTextureWidth);
  EXPECT_GE(h, 3u);
}

// Checks the budget arithmetic first, then how far Balance lowers textures without a budget, and
// last when it acts at all. The manager's state carries over from step to step.
TEST_F(ResourcesTest, BalanceBudgetAndLevels) {
  cJQGraphic4TextureManager& m = *dev.manager;
  m.SetMeasuredMemory(100u << 20);
  m.SetReserve(10u << 20);
  // 100 MB less 10 MB is 94371840 bytes, and the expected budget is about 95 percent of that.
  EXPECT_EQ(m.ComputeBudget(), 89653245u);
  // In unsigned arithmetic 100 MB less 200 MB would wrap to a huge budget, so the result has to
  // stop at 0.
  m.SetReserve(200u << 20);
  EXPECT_EQ(m.ComputeBudget(), 0u);  // reserve above the measured memory: no budget
  EXPECT_EQ(m.GetFreeTextureMemory(), 0u);

  struct Case {
    float scale;
    bool modulate;
    uint32 width;
  };
  // The texture is 1024 wide, so 64 means four levels dropped and 128 means three. A scale of 2
  // doubles the smallest allowed width only while the option is on.
  const Case cases[] = {{1.0f, true, 64}, {2.0f, true, 128}, {2.0f, false, 64}};
  for (const Case& c : cases) {
    driver->GetOptions()->SetValue("modulateClampedTextureDim", AnyBoolean(c.modulate));
    Held<cJQGraphic4Texture> t;
    ASSERT_TRUE(t->CreateTexture(&dev, 1024, 1024, F(D3DFMT_DXT1), 0, c.scale, 2));
    // The largest possible reserve leaves a budget of 0 whatever memory is measured afterwards.
    m.SetReserve(0xFFFFFFFFu);  // no budget at all: reduce as far as allowed
    m.Invalidate();
    m.SetMeasuredMemory(8u << 20);
    m.Balance();
    EXPECT_EQ(t->GetLevelWidth(t->GetFirstResidentLevel()), c.width) << c.scale << " " << c.modulate;
    EXPECT_EQ(m.GetPendingChange(), 0);
  }
  // Below the threshold nothing happens; a -3 MB change restores level 0 first.
  Held<cJQGraphic4Texture> t;
  ASSERT_TRUE(t->CreateTexture(&dev, 1024, 1024, F(D3DFMT_DXT1), 0, 1.0f, 2));
  m.SetReserve(0);
  m.Invalidate();
  m.Balance();
  EXPECT_EQ(t->GetFirstResidentLevel(), 0u);  // fits the 8 MB budget
  void* out = nullptr;
  ASSERT_TRUE(t->QueryInterface(kIIDJQGraphic4NativeTexture, &out));
  auto* native = static_cast<IDirect3DBaseTexture9*>(out);
  // Set on the native texture, past the wrapper and the manager, so the manager has no change
  // recorded and the next Balance leaves it as it is.
  native->SetLOD(3);
  m.Balance();  // nothing changed: the level stays
  EXPECT_EQ(t->GetFirstResidentLevel(), 3u);
  Held<cJQGraphic4Texture> gone;
  // DXT1 takes half a byte per pixel, so one level of 2048 x 3072 is exactly 3 MB. A single level
  // avoids the extra bytes of a mip chain in the pending change.
  ASSERT_TRUE(gone->CreateTexture(&dev, 2048, 3072, F(D3DFMT_DXT1), 1, 1.0f, 2));  // 3 MB
  EXPECT_EQ(m.GetPendingChange(), 3 << 20);
  m.Balance();
  EXPECT_EQ(t->GetFirstResidentLevel(), 0u);  // a balance first restores every managed texture
  native->SetLOD(3);
  gone->ReleaseDeviceObject();
  // Releasing counts with the opposite sign, and a large negative change triggers a balance just
  // as a positive one does.
  EXPECT_EQ(m.GetPendingChange(), -(3 << 20));
  m.Balance();
  EXPECT_EQ(t->GetFirstResidentLevel(), 0u);
  EXPECT_EQ(m.GetPendingChange(), 0);
}

TEST_F(ResourcesTest, EstimateUnderASmallBudget) {
  cJQGraphic4TextureManager& m = *dev.manager;
  // Read before the estimate so that the last checks can show that the memory measured is the
  // memory that was free, and that it is free again afterwards.
  const uint32 available = dev.d3d->GetAvailableTextureMem();
  m.EstimateTextureMemory(0, dev.d3d, 1);
  // The fills run into the budget: what fits is within one fill texture of what is reported.
  EXPECT_LT(m.GetReserve(), 349524u);
  EXPECT_EQ(m.GetMeasuredMemory(), available);
  EXPECT_EQ(dev.d3d->GetAvailableTextureMem(), available);  // everything made was released
  m.EstimateTextureMemory(0, dev.d3d, 3);
  // With 3 as the last argument the reserve ends at 0, whatever the first call left.
  EXPECT_EQ(m.GetReserve(), 0u);
}

TEST_F(ResourcesTest, CursorsWalkTheRegisteredResources) {
  Held<cJQGraphic4VertexBuffer> a;
  Held<cJQGraphic4IndexBuffer> b;
  ASSERT_TRUE(a->CreateBuffer(&dev, 16, 1));
  ASSERT_TRUE(b->CreateBuffer(&dev, 16, 1));
  cJQGraphic4TextureManager::sRange range = dev.manager->EnumResources();
  std::vector<cIJQGraphic4Resource*> seen;
  // The walk uses a clone, so range.first stays at the start. range.last marks the end and is
  // compared before each read, so an empty range would read nothing.
  for (cJQRefPtr<cJQGraphic4ResourceCursor> c(range.first->Clone()); !c->IsEqual(range.last.get()); c->Next())
    seen.push_back(c->GetCurrent());
  ASSERT_EQ(seen.size(), 2u);
  // Resources come out in order of their addresses, not of their creation.
  EXPECT_TRUE(seen[0] < seen[1]);
}

}  // namespace
