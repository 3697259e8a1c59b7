// The adapter's video-memory budget: available memory and default-pool creations.
#include "platform/d3d9/tests/JQD3D9TestUtil.h"

namespace nJQD3D9Test {
namespace {

// Checks that video memory use is charged byte for byte against a 4 MB budget, and that a creation
// which does not fit fails. The fixture sets the budget before the base set-up, so that what the
// base creates is already charged, and passes 0 only after the base teardown. Both tests compare
// the device's available memory or its result codes as textures, buffers and surfaces come and go.
class BudgetTest : public cDeviceTest {
 protected:
  void SetUp() override {
    JQD3D9SetVideoMemoryBudget(4u << 20);
    cDeviceTest::SetUp();
  }
  void TearDown() override {
    cDeviceTest::TearDown();
    JQD3D9SetVideoMemoryBudget(0);
  }
};

TEST_F(BudgetTest, DefaultPoolCreationsCountAgainstTheBudget) {
  EXPECT_EQ(JQD3D9GetVideoMemoryBudget(), 4u << 20);
  EXPECT_DOUBLE_EQ(JQD3D9AdapterVideoMemoryMB(0), 4.0);
  const UINT start = mDevice->GetAvailableTextureMem();
  EXPECT_LT(start, 4u << 20);  // the swap chain's surfaces are counted
  {
    cRef<IDirect3DTexture9> t;
    ASSERT_EQ(mDevice->CreateTexture(256, 256, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, t.out(), nullptr), D3D_OK);
    // 262144 bytes exactly: one level of 4-byte pixels, with no rounding up.
    EXPECT_EQ(mDevice->GetAvailableTextureMem(), start - 256 * 256 * 4);
    cRef<IDirect3DTexture9> managed, sysmem;
    ASSERT_EQ(mDevice->CreateTexture(512, 512, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, managed.out(), nullptr), D3D_OK);
    ASSERT_EQ(mDevice->CreateTexture(512, 512, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, sysmem.out(), nullptr),
              D3D_OK);
    // The two 1 MB textures just made leave the figure alone, as neither is in the default pool.
    EXPECT_EQ(mDevice->GetAvailableTextureMem(), start - 256 * 256 * 4);
    cRef<IDirect3DVertexBuffer9> vb;
    ASSERT_EQ(mDevice->CreateVertexBuffer(4096, D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY, 0, D3DPOOL_DEFAULT, vb.out(),
                                         nullptr),
              D3D_OK);
    EXPECT_EQ(mDevice->GetAvailableTextureMem(), start - 256 * 256 * 4 - 4096);
  }
  EXPECT_EQ(mDevice->GetAvailableTextureMem(), start);
}

TEST_F(BudgetTest, CreationBeyondTheBudgetIsOutOfVideoMemory) {
  // The vector keeps every texture referenced, so nothing is given back while the loop runs.
  std::vector<cRef<IDirect3DTexture9>> held(8);
  size_t made = 0;
  HRESULT hr = D3D_OK;
  for (; made < held.size(); ++made) {
    hr = mDevice->CreateTexture(512, 512, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, held[made].out(), nullptr);
    if (FAILED(hr)) break;
  }
  EXPECT_EQ(hr, D3DERR_OUTOFVIDEOMEMORY);
  // The swap chain leaves less than 4 MB, so three textures fit and the fourth fails.
  EXPECT_EQ(made, 3u);  // 1 MB each of 4 MB, less the swap chain
  cRef<IDirect3DSurface9> rt, ds, plain;
  EXPECT_EQ(mDevice->CreateRenderTarget(1024, 1024, D3DFMT_A8R8G8B8, D3DMULTISAMPLE_NONE, 0, nJQWin::FALSE, rt.out(), nullptr),
            D3DERR_OUTOFVIDEOMEMORY);
  EXPECT_EQ(mDevice->CreateDepthStencilSurface(1024, 1024, D3DFMT_D24S8, D3DMULTISAMPLE_NONE, 0, nJQWin::FALSE, ds.out(),
                                              nullptr),
            D3DERR_OUTOFVIDEOMEMORY);
  // System memory is not counted.
  EXPECT_EQ(mDevice->CreateOffscreenPlainSurface(1024, 1024, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, plain.out(), nullptr),
            D3D_OK);
  // Frees 1 MB, just enough for one more texture of the same size.
  held[0].reset();
  cRef<IDirect3DTexture9> again;
  EXPECT_EQ(mDevice->CreateTexture(512, 512, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, again.out(), nullptr), D3D_OK);
}

}  // namespace
}  // namespace nJQD3D9Test
