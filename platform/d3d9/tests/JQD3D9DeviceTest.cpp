// Device creation, clears, present, device loss and reset rules, result names.
#include <algorithm>

// Tests a Direct3D 9 layer that runs on OpenGL, from result names and adapter queries to reset,
// presentation and object lifetimes. The TEST cases build their own IDirect3D9 object, while the
// TEST_F cases share the cDeviceTest fixture, whose mDevice, mWidth and mHeight the drawing and
// pixel helpers use. Many cases depend on reference counts: a Reset is refused while the test
// holds a default-pool object or a back buffer, so the scopes and reset() calls on cRef are part
// of what is tested. The macro has to come before the GL header, which otherwise declares no
// prototypes for the direct GL calls near the end.
#define GL_GLEXT_PROTOTYPES 1
#include <GL/glcorearb.h>

#include "platform/d3d9/tests/JQD3D9TestUtil.h"
#include "platform/win/JQWinMessages.h"

namespace nJQD3D9Test {
namespace {

TEST(D3D9Results, NamesAndDescriptions) {
  struct {
    HRESULT code;
    const char* name;
  } cases[] = {{D3DERR_INVALIDCALL, "D3DERR_INVALIDCALL"},
               {D3DERR_NOTAVAILABLE, "D3DERR_NOTAVAILABLE"},
               {D3DERR_DEVICELOST, "D3DERR_DEVICELOST"},
               {D3DERR_DEVICENOTRESET, "D3DERR_DEVICENOTRESET"},
               {D3DERR_OUTOFVIDEOMEMORY, "D3DERR_OUTOFVIDEOMEMORY"},
               {D3DERR_DRIVERINTERNALERROR, "D3DERR_DRIVERINTERNALERROR"},
               {E_OUTOFMEMORY, "E_OUTOFMEMORY"},
               {E_FAIL, "E_FAIL"},
               {E_NOINTERFACE, "E_NOINTERFACE"}};
  for (const auto& c : cases) {
    // Stops at the first code without a name, since a null name would make the comparison below
    // pointless.
    ASSERT_NE(D3DResultName(c.code), nullptr) << c.name;
    EXPECT_STREQ(D3DResultName(c.code), c.name);
  }
  // Severity bit, facility 0x876 and code 2154 (0x86A) together give 0x8876086A. The cast is
  // needed because HRESULT is signed and the literal does not fit a positive one.
  EXPECT_EQ(uint32_t(D3DERR_NOTAVAILABLE), 0x8876086Au);
  // An unknown code has a null name but still a printable description, so a caller that logs the
  // name must check it first.
  EXPECT_EQ(D3DResultName(HRESULT(0x81234567u)), nullptr);
  EXPECT_STREQ(D3DResultDescription(HRESULT(0x81234567u)), "Unknown result");
}

TEST(D3D9Object, AdapterIdentityChecksAndCaps) {
  cRef<IDirect3D9> d3d;
  // Direct3DCreate9 returns a pointer whose one reference belongs to the caller, so it goes
  // straight into p with no further AddRef.
  d3d.p = Direct3DCreate9(D3D_SDK_VERSION);
  ASSERT_NE(d3d.p, nullptr) << JQD3D9LastContextError();
  // A version other than the one the layer was built for yields null, not an object that fails
  // later.
  EXPECT_EQ(Direct3DCreate9(D3D_SDK_VERSION + 1), nullptr);
  EXPECT_EQ(d3d->GetAdapterCount(), 1u);
  D3DADAPTER_IDENTIFIER9 a, b;
  ASSERT_EQ(d3d->GetAdapterIdentifier(0, 0, &a), D3D_OK);
  // The second query must give the same text as the first, so an application may compare
  // descriptions between calls.
  ASSERT_EQ(d3d->GetAdapterIdentifier(0, 0, &b), D3D_OK);
  EXPECT_STREQ(a.Description, b.Description);
  EXPECT_GT(std::strlen(a.Description), 0u);
  // With a single adapter, index 0 is the whole valid range.
  EXPECT_EQ(d3d->GetAdapterIdentifier(1, 0, &a), D3DERR_INVALIDCALL);

  const UINT modes = d3d->GetAdapterModeCount(0, D3DFMT_X8R8G8B8);
  ASSERT_GT(modes, 0u);
  D3DDISPLAYMODE m;
  // Modes are numbered from 0, so modes - 1 is the last valid index and modes itself is refused on
  // the next line.
  EXPECT_EQ(d3d->EnumAdapterModes(0, D3DFMT_X8R8G8B8, modes - 1, &m), D3D_OK);
  EXPECT_EQ(d3d->EnumAdapterModes(0, D3DFMT_X8R8G8B8, modes, &m), D3DERR_INVALIDCALL);

  // Each row asks about one usage, resource type and format. DXT1 appears twice because it can be
  // sampled but not rendered to, and A8R8G8B8 because it is a colour target but not a depth
  // format.
  struct {
    DWORD usage;
    D3DRESOURCETYPE type;
    D3DFORMAT format;
    HRESULT expected;
  } formats[] = {
      {0, D3DRTYPE_TEXTURE, D3DFMT_DXT1, D3D_OK},
      {0, D3DRTYPE_TEXTURE, D3DFMT_DXT5, D3D_OK},
      {0, D3DRTYPE_TEXTURE, D3DFMT_L8, D3D_OK},
      {0, D3DRTYPE_TEXTURE, D3DFMT_P8, D3DERR_NOTAVAILABLE},
      {D3DUSAGE_RENDERTARGET, D3DRTYPE_TEXTURE, D3DFMT_A8R8G8B8, D3D_OK},
      {D3DUSAGE_RENDERTARGET, D3DRTYPE_TEXTURE, D3DFMT_DXT1, D3DERR_NOTAVAILABLE},
      {D3DUSAGE_DEPTHSTENCIL, D3DRTYPE_SURFACE, D3DFMT_D24S8, D3D_OK},
      {D3DUSAGE_DEPTHSTENCIL, D3DRTYPE_SURFACE, D3DFMT_A8R8G8B8, D3DERR_NOTAVAILABLE},
      {0, D3DRTYPE_INDEXBUFFER, D3DFMT_INDEX32, D3D_OK},
  };
  for (const auto& f : formats)
    EXPECT_EQ(d3d->CheckDeviceFormat(0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, f.usage, f.type, f.format), f.expected)
        << f.format;
  EXPECT_EQ(d3d->CheckDeviceType(0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, D3DFMT_A8R8G8B8, 1), D3D_OK);
  // A8 cannot be a display format, so the pair is refused although the back buffer format is the
  // one accepted above.
  EXPECT_EQ(d3d->CheckDeviceType(0, D3DDEVTYPE_HAL, D3DFMT_A8, D3DFMT_A8R8G8B8, 1), D3DERR_NOTAVAILABLE);
  EXPECT_EQ(d3d->CheckDepthStencilMatch(0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, D3DFMT_A8R8G8B8, D3DFMT_D16), D3D_OK);
  // Four samples are reported as unavailable, which is why the surfaces in these tests are created
  // with D3DMULTISAMPLE_NONE.
  EXPECT_EQ(d3d->CheckDeviceMultiSampleType(0, D3DDEVTYPE_HAL, D3DFMT_A8R8G8B8, 1, D3DMULTISAMPLE_4_SAMPLES,
                                            nullptr),
            D3DERR_NOTAVAILABLE);

  D3DCAPS9 caps;
  ASSERT_EQ(d3d->GetDeviceCaps(0, D3DDEVTYPE_HAL, &caps), D3D_OK);
  EXPECT_EQ(caps.MaxActiveLights, 8u);
  EXPECT_EQ(caps.MaxTextureBlendStages, 8u);
  // These two versions are also the highest that JQD3D9ValidateShaderTokens accepts, so raising a
  // cap means widening that check as well.
  EXPECT_EQ(caps.VertexShaderVersion, D3DVS_VERSION(2, 0));
  EXPECT_EQ(caps.PixelShaderVersion, D3DPS_VERSION(2, 0));
  // What the layer does is offered: LOD bias, depth bias, independent U and V addressing.
  for (DWORD bit : {D3DPRASTERCAPS_MIPMAPLODBIAS, D3DPRASTERCAPS_DEPTHBIAS, D3DPRASTERCAPS_SLOPESCALEDEPTHBIAS,
                    D3DPRASTERCAPS_ZTEST, D3DPRASTERCAPS_SCISSORTEST, D3DPRASTERCAPS_FOGTABLE})
    EXPECT_NE(caps.RasterCaps & bit, 0u) << bit;
  EXPECT_NE(caps.TextureAddressCaps & D3DPTADDRESSCAPS_INDEPENDENTUV, 0u);
}

TEST(D3D9Object, SoftwareDeviceTypeAndCreationErrors) {
  cRef<IDirect3D9> d3d;
  d3d.p = Direct3DCreate9(D3D_SDK_VERSION);
  ASSERT_NE(d3d.p, nullptr) << JQD3D9LastContextError();
  D3DPRESENT_PARAMETERS pp{};
  // The other fields stay zero, which leaves the back buffer format as D3DFMT_UNKNOWN for
  // CreateDevice to choose and write back.
  pp.BackBufferWidth = pp.BackBufferHeight = 4;
  cRef<IDirect3DDevice9> dev;
  ASSERT_EQ(d3d->CreateDevice(0, D3DDEVTYPE_SW, nullptr, D3DCREATE_SOFTWARE_VERTEXPROCESSING, &pp, dev.out()),
            D3D_OK);
  D3DDEVICE_CREATION_PARAMETERS cp;
  ASSERT_EQ(dev->GetCreationParameters(&cp), D3D_OK);
  EXPECT_EQ(cp.DeviceType, D3DDEVTYPE_SW);
  EXPECT_EQ(pp.BackBufferFormat, D3DFMT_X8R8G8B8);  // filled in
  cRef<IDirect3DDevice9> bad;
  // Exactly one vertex processing flag has to be given: none is refused here, and software
  // together with hardware in the next call.
  EXPECT_EQ(d3d->CreateDevice(0, D3DDEVTYPE_HAL, nullptr, 0, &pp, bad.out()), D3DERR_INVALIDCALL);
  EXPECT_EQ(d3d->CreateDevice(0, D3DDEVTYPE_HAL, nullptr,
                              D3DCREATE_SOFTWARE_VERTEXPROCESSING | D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp,
                              bad.out()),
            D3DERR_INVALIDCALL);
  // Adapter 3 does not exist. The flags and parameters are otherwise good, so the index alone
  // causes the refusal.
  EXPECT_EQ(d3d->CreateDevice(3, D3DDEVTYPE_HAL, nullptr, D3DCREATE_SOFTWARE_VERTEXPROCESSING, &pp, bad.out()),
            D3DERR_INVALIDCALL);
  // None of the three failed calls left a pointer behind, so there is nothing for bad to release.
  EXPECT_EQ(bad.p, nullptr);
}

using D3D9Device = cDeviceTest;

TEST_F(D3D9Device, ClearWholeTargetAndRects) {
  ASSERT_EQ(mDevice->Clear(0, nullptr, D3DCLEAR_TARGET, 0xff102030u, 1.0f, 0), D3D_OK);
  // The corners are x1, y1, x2, y2 with the right and bottom edges left out, so this covers
  // columns 2 and 3 of rows 1 and 2.
  D3DRECT r{2, 1, 4, 3};
  // The alpha of 0x80 has to arrive unchanged, as a clear writes its colour without blending.
  ASSERT_EQ(mDevice->Clear(1, &r, D3DCLEAR_TARGET, 0x80ff0000u, 1.0f, 0), D3D_OK);
  std::vector<DWORD> px = Pixels();
  EXPECT_EQ(px[0], 0xff102030u);
  EXPECT_EQ(px[1 * mWidth + 2], 0x80ff0000u);  // top-left of the rectangle: row 0 is the top
  EXPECT_EQ(px[2 * mWidth + 3], 0x80ff0000u);
  // Row 3 is the first below the rectangle, and column 4, checked next, is the first to its right.
  // Both must keep the colour of the first clear.
  EXPECT_EQ(px[3 * mWidth + 3], 0xff102030u);
  EXPECT_EQ(px[1 * mWidth + 4], 0xff102030u);
  // Bad arguments.
  EXPECT_EQ(mDevice->Clear(1, nullptr, D3DCLEAR_TARGET, 0, 1, 0), D3DERR_INVALIDCALL);
  // 0x40 is none of the target, depth and stencil flags, so an unknown bit is refused and not
  // ignored.
  EXPECT_EQ(mDevice->Clear(0, nullptr, 0x40, 0, 1, 0), D3DERR_INVALIDCALL);
}

TEST_F(D3D9Device, ClearHonoursViewport) {
  D3DVIEWPORT9 vp{4, 4, 4, 4, 0, 1};
  // Clears the whole target before the viewport is set; afterwards the same call with no
  // rectangles reaches only the viewport.
  ASSERT_EQ(mDevice->Clear(0, nullptr, D3DCLEAR_TARGET, 0xff000000u, 1.0f, 0), D3D_OK);
  ASSERT_EQ(mDevice->SetViewport(&vp), D3D_OK);
  ASSERT_EQ(mDevice->Clear(0, nullptr, D3DCLEAR_TARGET, 0xffffffffu, 1.0f, 0), D3D_OK);
  // Pixel (3, 3) lies diagonally just outside the viewport's corner at (4, 4), so the pair of
  // checks catches an offset of one in either direction.
  EXPECT_EQ(Pixel(3, 3), 0xff000000u);
  EXPECT_EQ(Pixel(4, 4), 0xffffffffu);
  // The viewport above ends at 4 + 4 = 8 and is accepted. This one ends at 9, one pixel past the
  // target's right edge.
  D3DVIEWPORT9 tooBig{4, 4, 5, 4, 0, 1};
  EXPECT_EQ(mDevice->SetViewport(&tooBig), D3DERR_INVALIDCALL);
}

TEST_F(D3D9Device, SceneAndPresentRules) {
  EXPECT_EQ(mDevice->EndScene(), D3DERR_INVALIDCALL);
  ASSERT_EQ(mDevice->BeginScene(), D3D_OK);
  // Scenes do not nest. The refused call leaves the first scene open, so the EndScene below still
  // succeeds.
  EXPECT_EQ(mDevice->BeginScene(), D3DERR_INVALIDCALL);
  // A Present inside a scene is refused, and the same call passes once the scene is closed.
  EXPECT_EQ(mDevice->Present(nullptr, nullptr, nullptr, nullptr), D3DERR_INVALIDCALL);
  ASSERT_EQ(mDevice->EndScene(), D3D_OK);
  EXPECT_EQ(mDevice->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
  // Drawing outside a scene is refused.
  sVertexT v[3] = {};
  ASSERT_EQ(mDevice->SetFVF(kFVFT), D3D_OK);
  // Setting the vertex format worked outside the scene, so only the draw itself depends on
  // BeginScene.
  EXPECT_EQ(mDevice->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, v, sizeof v[0]), D3DERR_INVALIDCALL);
}

// Follows a device through a held loss and then a momentary one. The managed texture stays
// referenced throughout and never blocks a reset, while the two default-pool objects must both go
// first.
TEST_F(D3D9Device, DeviceLossAndResetRules) {
  D3DPRESENT_PARAMETERS pp{};
  // A size other than the fixture's, so that the width read after the reset shows that a new back
  // buffer was made.
  pp.BackBufferWidth = pp.BackBufferHeight = 4;
  pp.EnableAutoDepthStencil = 1;
  pp.AutoDepthStencilFormat = D3DFMT_D16;
  cRef<IDirect3DTexture9> managed, video;
  cRef<IDirect3DVertexBuffer9> vb;
  ASSERT_EQ(mDevice->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, managed.out(), nullptr), D3D_OK);
  ASSERT_EQ(mDevice->CreateTexture(4, 4, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, video.out(),
                                   nullptr),
            D3D_OK);
  ASSERT_EQ(mDevice->CreateVertexBuffer(64, D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY, 0, D3DPOOL_DEFAULT, vb.out(),
                                        nullptr),
            D3D_OK);
  D3DLOCKED_RECT lr;
  ASSERT_EQ(managed->LockRect(0, &lr, nullptr, 0), D3D_OK);
  // A marker written before the loss and read back after the reset.
  static_cast<DWORD*>(lr.pBits)[0] = 0x12345678u;
  ASSERT_EQ(managed->UnlockRect(0), D3D_OK);

  // With true the loss lasts until JQD3D9EndDeviceLoss. Until then even Reset answers
  // D3DERR_DEVICELOST, so an application has to keep polling TestCooperativeLevel.
  JQD3D9ForceDeviceLoss(mDevice, true);
  EXPECT_EQ(mDevice->TestCooperativeLevel(), D3DERR_DEVICELOST);
  EXPECT_EQ(mDevice->Present(nullptr, nullptr, nullptr, nullptr), D3DERR_DEVICELOST);
  EXPECT_EQ(mDevice->Reset(&pp), D3DERR_DEVICELOST);
  // Ending the loss does not bring the device back. It only moves from lost to not reset, the
  // state in which Reset may be tried.
  JQD3D9EndDeviceLoss(mDevice);
  EXPECT_EQ(mDevice->TestCooperativeLevel(), D3DERR_DEVICENOTRESET);
  // Default-pool objects still alive: the reset fails and the device stays lost.
  EXPECT_EQ(mDevice->Reset(&pp), D3DERR_INVALIDCALL);
  EXPECT_EQ(mDevice->TestCooperativeLevel(), D3DERR_DEVICENOTRESET);
  video.reset();
  // The vertex buffer is still held, so releasing only the render target is not enough.
  EXPECT_EQ(mDevice->Reset(&pp), D3DERR_INVALIDCALL);
  vb.reset();
  ASSERT_EQ(mDevice->Reset(&pp), D3D_OK);
  EXPECT_EQ(mDevice->TestCooperativeLevel(), D3D_OK);
  // Managed resources survive with their contents; the new back buffer has the new size.
  ASSERT_EQ(managed->LockRect(0, &lr, nullptr, D3DLOCK_READONLY), D3D_OK);
  EXPECT_EQ(static_cast<DWORD*>(lr.pBits)[0], 0x12345678u);
  managed->UnlockRect(0);
  cRef<IDirect3DSurface9> bb;
  // This reference is kept on purpose, as it is what blocks the first reset after the second loss.
  ASSERT_EQ(mDevice->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, bb.out()), D3D_OK);
  D3DSURFACE_DESC d;
  bb->GetDesc(&d);
  EXPECT_EQ(d.Width, 4u);
  // Reset restores the default states.
  DWORD v;
  mDevice->GetRenderState(D3DRS_CULLMODE, &v);
  EXPECT_EQ(v, DWORD(D3DCULL_CCW));
  // A transient loss: reset at once, once the back buffer is no longer held.
  JQD3D9ForceDeviceLoss(mDevice);
  EXPECT_EQ(mDevice->TestCooperativeLevel(), D3DERR_DEVICENOTRESET);
  // A back buffer held by the application blocks a reset just as its own default-pool objects do.
  EXPECT_EQ(mDevice->Reset(&pp), D3DERR_INVALIDCALL);
  bb.reset();
  EXPECT_EQ(mDevice->Reset(&pp), D3D_OK);
}

TEST_F(D3D9Device, EventQueries) {
  // A null output pointer only asks whether the query type is supported and creates nothing.
  EXPECT_EQ(mDevice->CreateQuery(D3DQUERYTYPE_EVENT, nullptr), D3D_OK);
  EXPECT_EQ(mDevice->CreateQuery(D3DQUERYTYPE_OCCLUSION, nullptr), D3DERR_NOTAVAILABLE);
  cRef<IDirect3DQuery9> q;
  ASSERT_EQ(mDevice->CreateQuery(D3DQUERYTYPE_EVENT, q.out()), D3D_OK);
  BOOL done = 0;
  // S_FALSE is a success code, so FAILED() would not notice that the result is still missing.
  EXPECT_EQ(q->GetData(&done, sizeof done, D3DGETDATA_FLUSH), S_FALSE);  // not issued yet
  ASSERT_EQ(q->Issue(D3DISSUE_END), D3D_OK);
  // The test polls once, so a single flushing call has to be enough for the event to be reported
  // as reached.
  EXPECT_EQ(q->GetData(&done, sizeof done, D3DGETDATA_FLUSH), D3D_OK);
  EXPECT_EQ(done, 1);
}

TEST_F(D3D9Device, ReferenceCountsAndInterfaces) {
  cRef<IDirect3DTexture9> tex;
  // A level count of 0 asks for the full chain: 4x4, 2x2 and 1x1, hence 3 levels.
  ASSERT_EQ(mDevice->CreateTexture(4, 4, 0, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, tex.out(), nullptr), D3D_OK);
  EXPECT_EQ(tex->GetLevelCount(), 3u);
  cRef<IDirect3DSurface9> level;
  ASSERT_EQ(tex->GetSurfaceLevel(1, level.out()), D3D_OK);
  // A level's count is its texture's.
  EXPECT_EQ(tex->AddRef(), 3u);
  // tex and level hold one reference each on the shared count, so AddRef gives 3 and this Release
  // brings it back to 2.
  EXPECT_EQ(tex->Release(), 2u);
  cRef<IDirect3DTexture9> container;
  // The container comes back with a reference of its own, which the cRef takes over.
  ASSERT_EQ(level->GetContainer(IID_IDirect3DTexture9, reinterpret_cast<void**>(container.out())), D3D_OK);
  EXPECT_EQ(container.p, tex.p);
  // Starts as a non-null value, so the check below proves that a failed QueryInterface clears the
  // output.
  void* none = reinterpret_cast<void*>(1);
  EXPECT_EQ(tex->QueryInterface(IID_IDirect3DVertexBuffer9, &none), E_NOINTERFACE);
  EXPECT_EQ(none, nullptr);
  cRef<IDirect3DSurface9> missing;
  // With three levels, 0 to 2 are valid and 3 is the first one past the end.
  EXPECT_EQ(tex->GetSurfaceLevel(3, missing.out()), D3DERR_INVALIDCALL);
}

}  // namespace
}  // namespace nJQD3D9Test

namespace nJQD3D9Test {
namespace {

using D3D9DeviceServices = cDeviceTest;

TEST_F(D3D9DeviceServices, SwapChainObjectAndVertexProcessingKinds) {
  cRef<IDirect3D9> d3d;
  ASSERT_EQ(mDevice->GetDirect3D(d3d.out()), D3D_OK);
  // The device hands back the very object that created it, so comparing pointers is enough.
  EXPECT_EQ(d3d.p, mD3D.p);
  EXPECT_EQ(mDevice->GetNumberOfSwapChains(), 1u);
  cRef<IDirect3DSwapChain9> chain, none;
  // There is one swap chain, so index 1 is already out of range.
  EXPECT_EQ(mDevice->GetSwapChain(1, none.out()), D3DERR_INVALIDCALL);
  ASSERT_EQ(mDevice->GetSwapChain(0, chain.out()), D3D_OK);
  D3DPRESENT_PARAMETERS pp{};
  ASSERT_EQ(chain->GetPresentParameters(&pp), D3D_OK);
  EXPECT_EQ(pp.BackBufferWidth, kSize);
  EXPECT_EQ(pp.EnableAutoDepthStencil, 1);
  cRef<IDirect3DSurface9> fromChain, fromDevice;
  ASSERT_EQ(chain->GetBackBuffer(0, D3DBACKBUFFER_TYPE_MONO, fromChain.out()), D3D_OK);
  ASSERT_EQ(mDevice->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, fromDevice.out()), D3D_OK);
  // The chain and the device give out the same surface object, so a reference taken through one is
  // also seen through the other.
  EXPECT_EQ(fromChain.p, fromDevice.p);

  // A hardware-processing device keeps hardware processing; a mixed one switches.
  EXPECT_EQ(mDevice->GetSoftwareVertexProcessing(), 0);
  EXPECT_EQ(mDevice->SetSoftwareVertexProcessing(1), D3DERR_INVALIDCALL);
  // Asking for the mode the device is already in is allowed; only a real change is refused.
  EXPECT_EQ(mDevice->SetSoftwareVertexProcessing(0), D3D_OK);
  D3DPRESENT_PARAMETERS mixedParams{};
  mixedParams.BackBufferWidth = mixedParams.BackBufferHeight = 4;
  cRef<IDirect3DDevice9> mixed;
  // The mixed device is separate from the fixture's and has its own 4x4 back buffer, so mDevice
  // keeps its state.
  ASSERT_EQ(mD3D->CreateDevice(0, D3DDEVTYPE_HAL, nullptr, D3DCREATE_MIXED_VERTEXPROCESSING, &mixedParams,
                               mixed.out()),
            D3D_OK);
  EXPECT_EQ(mixed->SetSoftwareVertexProcessing(1), D3D_OK);
  EXPECT_EQ(mixed->GetSoftwareVertexProcessing(), 1);
  EXPECT_EQ(mixed->SetSoftwareVertexProcessing(0), D3D_OK);
  EXPECT_EQ(mixed->GetSoftwareVertexProcessing(), 0);

  // What is not offered is refused past its neutral value.
  EXPECT_EQ(mDevice->SetNPatchMode(0.0f), D3D_OK);
  EXPECT_EQ(mDevice->SetNPatchMode(2.0f), D3DERR_INVALIDCALL);
  EXPECT_EQ(mDevice->SetStreamSourceFreq(0, 1), D3D_OK);
  EXPECT_EQ(mDevice->SetStreamSourceFreq(0, 2), D3DERR_INVALIDCALL);
}

TEST_F(D3D9DeviceServices, PalettesGammaCursorAndProgramConstants) {
  PALETTEENTRY palette[256], back[256];
  // Red rises while green falls, so a reordered entry or swapped channels would show in the
  // comparison. Entry 10, for example, is {10, 245, 0, 10}.
  for (int i = 0; i < 256; ++i) palette[i] = {BYTE(i), BYTE(255 - i), 0, BYTE(i)};
  EXPECT_EQ(mDevice->SetCurrentTexturePalette(0), D3DERR_INVALIDCALL);  // no palette 0 yet
  ASSERT_EQ(mDevice->SetPaletteEntries(0, palette), D3D_OK);
  ASSERT_EQ(mDevice->GetPaletteEntries(0, back), D3D_OK);
  EXPECT_EQ(std::memcmp(palette, back, sizeof palette), 0);
  ASSERT_EQ(mDevice->SetCurrentTexturePalette(0), D3D_OK);
  // 99 is no palette used here, so reading 0 proves that the call wrote the value.
  UINT current = 99;
  ASSERT_EQ(mDevice->GetCurrentTexturePalette(&current), D3D_OK);
  EXPECT_EQ(current, 0u);

  D3DGAMMARAMP ramp, got;
  mDevice->GetGammaRamp(0, &ramp);
  EXPECT_EQ(ramp.red[255], 0xffff);  // identity at first
  // Changes one entry of the ramp read back above, so the rest of the ramp that is set stays the
  // identity.
  ramp.green[10] = 7;
  mDevice->SetGammaRamp(0, 0, &ramp);
  mDevice->GetGammaRamp(0, &got);
  EXPECT_EQ(got.green[10], 7);

  EXPECT_EQ(mDevice->ShowCursor(1), 0);  // the previous state
  // The previous state is now 1, which shows that the call before it really changed the state from
  // 0.
  EXPECT_EQ(mDevice->ShowCursor(0), 1);

  // An integer register holds four values, so these eight fill two registers, 14 and 15, the last
  // two of the 16.
  const int ints[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  int intsBack[8] = {};
  ASSERT_EQ(mDevice->SetVertexShaderConstantI(14, ints, 2), D3D_OK);
  ASSERT_EQ(mDevice->GetVertexShaderConstantI(14, intsBack, 2), D3D_OK);
  EXPECT_EQ(std::memcmp(ints, intsBack, sizeof ints), 0);
  const BOOL bools[3] = {1, 0, 5};
  BOOL boolsBack[3] = {};
  // Boolean registers hold one value each, so three from 13 end exactly at register 15.
  ASSERT_EQ(mDevice->SetPixelShaderConstantB(13, bools, 3), D3D_OK);
  ASSERT_EQ(mDevice->GetPixelShaderConstantB(13, boolsBack, 3), D3D_OK);
  EXPECT_EQ(boolsBack[2], 1);  // stored as TRUE
  // Ranges past the register file, also ones whose end wraps around, are refused.
  const float floats[8] = {};
  // 15 + 2 passes the end at 16, and 16 is itself one past the last register. The last two rows
  // both add up to 1 in 32 bits, so a plain test of start + count against 16 would let them
  // through.
  struct {
    UINT start, count;
  } bad[] = {{15, 2}, {16, 1}, {0xffffffffu, 2}, {2, 0xffffffffu}};
  for (const auto& b : bad) {
    // The counts can be far larger than the arrays passed, so the range has to be refused before
    // any source value is read.
    EXPECT_EQ(mDevice->SetVertexShaderConstantI(b.start, ints, b.count), D3DERR_INVALIDCALL) << b.start;
    EXPECT_EQ(mDevice->SetPixelShaderConstantB(b.start, bools, b.count), D3DERR_INVALIDCALL) << b.start;
    // The pixel float file has 32 registers: the same ranges moved up by 16.
    const UINT floatStart = b.start > 0xffffu ? b.start : b.start + 16;
    // 15 becomes 31, and 31 + 2 passes 32. A start of 0xffffffff is left as it is, because adding
    // 16 would wrap it to 15, a valid start whose two registers would be accepted.
    EXPECT_EQ(mDevice->SetPixelShaderConstantF(floatStart, floats, b.count), D3DERR_INVALIDCALL) << b.start;
  }
}

TEST_F(D3D9DeviceServices, ResourcePrivateData) {
  cRef<IDirect3DTexture9> tex, held;
  ASSERT_EQ(mDevice->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, tex.out(), nullptr), D3D_OK);
  ASSERT_EQ(mDevice->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, held.out(), nullptr), D3D_OK);
  const GUID bytesTag = {1, 2, 3, {4}}, objectTag = {5, 6, 7, {8}};
  const char text[] = "hello";
  // sizeof text is 6, so the terminating zero is stored along with the five letters.
  ASSERT_EQ(tex->SetPrivateData(bytesTag, text, sizeof text, 0), D3D_OK);
  DWORD size = 0;
  // A null buffer asks only for the size, which comes back in the third argument.
  ASSERT_EQ(tex->GetPrivateData(bytesTag, nullptr, &size), D3D_OK);
  EXPECT_EQ(size, sizeof text);
  char small[2];
  size = sizeof small;
  // Two bytes cannot hold six. The caller learns this from D3DERR_MOREDATA and does not get a
  // silently shortened copy.
  EXPECT_EQ(tex->GetPrivateData(bytesTag, small, &size), D3DERR_MOREDATA);
  char back[8] = {};
  // On input size is the room in the buffer, so it has to be set again before each read.
  size = sizeof back;
  ASSERT_EQ(tex->GetPrivateData(bytesTag, back, &size), D3D_OK);
  EXPECT_STREQ(back, "hello");
  ASSERT_EQ(tex->FreePrivateData(bytesTag), D3D_OK);
  EXPECT_EQ(tex->GetPrivateData(bytesTag, back, &size), D3DERR_NOTFOUND);

  // An interface pointer is held with a reference until it is freed.
  IUnknown* object = held.p;
  // With D3DSPD_IUNKNOWN the data is the address of the pointer and the size that of a pointer,
  // not the object itself.
  ASSERT_EQ(tex->SetPrivateData(objectTag, &object, sizeof object, D3DSPD_IUNKNOWN), D3D_OK);
  // One reference belongs to held and one to the private data, so this AddRef makes three. The
  // Release below takes the extra one off again.
  EXPECT_EQ(held->AddRef(), 3u);
  held->Release();
  IUnknown* got = nullptr;
  size = sizeof got;
  ASSERT_EQ(tex->GetPrivateData(objectTag, &got, &size), D3D_OK);
  EXPECT_EQ(got, object);
  // GetPrivateData adds a reference to an interface it returns. Without this Release the count
  // checked after the free would be one too high.
  got->Release();
  ASSERT_EQ(tex->FreePrivateData(objectTag), D3D_OK);
  // Freeing the entry dropped its reference, leaving the one in held plus this AddRef.
  EXPECT_EQ(held->AddRef(), 2u);
  held->Release();
}

}  // namespace
}  // namespace nJQD3D9Test

namespace nJQD3D9Test {
namespace {

TEST_F(D3D9DeviceServices, EveryStartUpStateIsAcceptedAndKept) {
  // The render states a graphics engine pushes when it takes a device (tessellation, point,
  // blending and WRAP8-15 states included), each stored and read back as set.
  const DWORD states[] = {16,  128, 129, 130, 131, 132, 133, 134, 135, 198, 199, 200, 201, 202, 203, 204, 205, 152,
                          168, 190, 191, 192, 194, 137, 142, 143, 29,  141, 147, 145, 146, 148, 161, 162, 28,  34,
                          35,  140, 36,  37,  38,  48,  8,   9,   22,  7,   14,  23,  15,  24,  25,  27,  206, 193,
                          171, 209, 19,  207, 20,  208, 60,  52,  185, 59,  57,  58,  53,  186, 54,  187, 55,  188,
                          56,  189, 195, 175, 155, 166, 156, 163, 172, 173, 178, 179, 184, 180, 181, 182, 183, 26,
                          151, 154, 157, 158, 159, 160, 167, 170, 176, 136, 139};
  for (DWORD s : states) {
    // The low half carries the state number, so state 16 gets 0x12340010 and a value stored in the
    // wrong slot would show. Most of these are not meaningful settings, so the device has to store
    // them as given without checking them.
    const DWORD value = 0x12340000u | s;
    ASSERT_EQ(mDevice->SetRenderState(D3DRENDERSTATETYPE(s), value), D3D_OK) << s;
    DWORD back = 0;
    ASSERT_EQ(mDevice->GetRenderState(D3DRENDERSTATETYPE(s), &back), D3D_OK) << s;
    EXPECT_EQ(back, value) << s;
  }
  // 209 is the highest state in the table, and 210 lies just past it.
  EXPECT_EQ(mDevice->SetRenderState(D3DRENDERSTATETYPE(210), 0), D3DERR_INVALIDCALL);
  // 8 stages x 33 stage states, 16 samplers x 14 sampler states.
  for (DWORD stage = 0; stage < 8; ++stage)
    for (DWORD t = 1; t < 33; ++t)
      EXPECT_EQ(mDevice->SetTextureStageState(stage, D3DTEXTURESTAGESTATETYPE(t), 0), D3D_OK);
  // Sampler state types begin at 1, so types 1 to 13 are set for each of the 16 samplers. The
  // stage loop above likewise starts at 1 and runs to 32.
  for (DWORD sampler = 0; sampler < 16; ++sampler)
    for (DWORD t = 1; t < 14; ++t) EXPECT_EQ(mDevice->SetSamplerState(sampler, D3DSAMPLERSTATETYPE(t), 0), D3D_OK);
}

}  // namespace
}  // namespace nJQD3D9Test

namespace nJQD3D9Test {
namespace {

TEST_F(D3D9Device, ResetLetsGoOfReleasedObjectsThatAreStillBound) {
  // An application that loses its device mid-frame releases its default-pool objects without
  // unbinding them first; Reset unbinds everything before it looks for live objects.
  D3DPRESENT_PARAMETERS pp{};
  pp.BackBufferWidth = pp.BackBufferHeight = 8;
  pp.EnableAutoDepthStencil = 1;
  pp.AutoDepthStencilFormat = D3DFMT_D24S8;
  {
    // These references end with the block. From then on the device's own bindings are all that can
    // keep the objects alive.
    cRef<IDirect3DTexture9> shown, target;
    cRef<IDirect3DVertexBuffer9> vb;
    cRef<IDirect3DIndexBuffer9> ib;
    cRef<IDirect3DSurface9> level, depth;
    ASSERT_EQ(mDevice->CreateTexture(4, 4, 1, D3DUSAGE_DYNAMIC, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, shown.out(),
                                     nullptr),
              D3D_OK);
    ASSERT_EQ(mDevice->CreateTexture(8, 8, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, target.out(),
                                     nullptr),
              D3D_OK);
    ASSERT_EQ(mDevice->CreateVertexBuffer(64, D3DUSAGE_WRITEONLY, 0, D3DPOOL_DEFAULT, vb.out(), nullptr), D3D_OK);
    ASSERT_EQ(mDevice->CreateIndexBuffer(64, D3DUSAGE_WRITEONLY, D3DFMT_INDEX16, D3DPOOL_DEFAULT, ib.out(), nullptr),
              D3D_OK);
    ASSERT_EQ(mDevice->CreateDepthStencilSurface(8, 8, D3DFMT_D24S8, D3DMULTISAMPLE_NONE, 0, 0, depth.out(), nullptr),
              D3D_OK);
    // The surface shares its texture's count, so binding it as render target keeps the whole
    // texture alive.
    ASSERT_EQ(target->GetSurfaceLevel(0, level.out()), D3D_OK);
    // The bindings cover a texture stage, the render target, depth, a stream and the indices.
    // Reset has to let go of each one, or the object would still count as live.
    ASSERT_EQ(mDevice->SetTexture(3, shown), D3D_OK);
    ASSERT_EQ(mDevice->SetRenderTarget(0, level), D3D_OK);
    ASSERT_EQ(mDevice->SetDepthStencilSurface(depth), D3D_OK);
    ASSERT_EQ(mDevice->SetStreamSource(1, vb, 0, 16), D3D_OK);
    ASSERT_EQ(mDevice->SetIndices(ib), D3D_OK);
  }
  JQD3D9ForceDeviceLoss(mDevice);
  ASSERT_EQ(mDevice->TestCooperativeLevel(), D3DERR_DEVICENOTRESET);
  // Succeeds only if the bindings are dropped before the live objects are counted.
  ASSERT_EQ(mDevice->Reset(&pp), D3D_OK);
  EXPECT_EQ(mDevice->TestCooperativeLevel(), D3D_OK);
  cRef<IDirect3DBaseTexture9> bound;
  ASSERT_EQ(mDevice->GetTexture(3, bound.out()), D3D_OK);
  EXPECT_EQ(bound.p, nullptr);
  cRef<IDirect3DSurface9> target0, backBuffer;
  ASSERT_EQ(mDevice->GetRenderTarget(0, target0.out()), D3D_OK);
  ASSERT_EQ(mDevice->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, backBuffer.out()), D3D_OK);
  // With the application's target gone, render target 0 is the back buffer of the new chain.
  EXPECT_EQ(target0.p, backBuffer.p);
  // Both point to the back buffer, which would itself block the next reset while held.
  target0.reset();
  backBuffer.reset();

  // An object the application still holds makes the reset fail, and the device keeps its
  // back buffer as target 0 while it waits for the next reset.
  cRef<IDirect3DTexture9> held;
  ASSERT_EQ(mDevice->CreateTexture(4, 4, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, held.out(),
                                   nullptr),
            D3D_OK);
  ASSERT_EQ(mDevice->SetTexture(0, held), D3D_OK);
  // Unbinding is not enough here, as the reference in held remains and the texture is in the
  // default pool.
  EXPECT_EQ(mDevice->Reset(&pp), D3DERR_INVALIDCALL);
  EXPECT_EQ(mDevice->TestCooperativeLevel(), D3DERR_DEVICENOTRESET);
  ASSERT_EQ(mDevice->GetRenderTarget(0, target0.out()), D3D_OK);
  EXPECT_NE(target0.p, nullptr);
  // The back buffer reference has to go along with held, or the last reset would be refused
  // because of it.
  target0.reset();
  held.reset();
  EXPECT_EQ(mDevice->Reset(&pp), D3D_OK);
}

TEST_F(D3D9Device, BackBufferChains) {
  // Up to three back buffers are accepted for the discard and flip effects, and a single one for
  // copy.
  struct {
    UINT count;
    D3DSWAPEFFECT effect;
    HRESULT result;
  } cases[] = {{1, D3DSWAPEFFECT_DISCARD, D3D_OK}, {2, D3DSWAPEFFECT_FLIP, D3D_OK},
               {3, D3DSWAPEFFECT_DISCARD, D3D_OK}, {4, D3DSWAPEFFECT_DISCARD, D3DERR_INVALIDCALL},
               {1, D3DSWAPEFFECT_COPY, D3D_OK},    {2, D3DSWAPEFFECT_COPY, D3DERR_INVALIDCALL}};
  for (const auto& c : cases) {
    D3DPRESENT_PARAMETERS pp{};
    pp.BackBufferWidth = pp.BackBufferHeight = 4;
    pp.BackBufferCount = c.count;
    pp.SwapEffect = c.effect;
    pp.PresentationInterval = D3DPRESENT_INTERVAL_IMMEDIATE;
    pp.Flags = D3DPRESENTFLAG_DEVICECLIP;
    // Reset is used here on a device that was not lost. The refused four-buffer case leaves it
    // waiting for a reset, and the next row's Reset brings it back.
    ASSERT_EQ(mDevice->Reset(&pp), c.result) << c.count << " " << c.effect;
    if (FAILED(c.result)) continue;
    // Every back buffer of the chain is its own surface; the one past the end is refused.
    std::vector<IDirect3DSurface9*> seen;
    for (UINT i = 0; i < c.count; ++i) {
      // Released at the end of each turn, so that no back buffer is still held when the next row
      // calls Reset.
      cRef<IDirect3DSurface9> bb;
      ASSERT_EQ(mDevice->GetBackBuffer(0, i, D3DBACKBUFFER_TYPE_MONO, bb.out()), D3D_OK) << i;
      D3DSURFACE_DESC d;
      bb->GetDesc(&d);
      EXPECT_EQ(d.Width, 4u);
      EXPECT_EQ(std::count(seen.begin(), seen.end(), bb.p), 0);
      // The list keeps bare pointers, used only for comparing. Holding references here would block
      // the next reset.
      seen.push_back(bb.p);
    }
    cRef<IDirect3DSurface9> past;
    // Valid indexes run from 0 to count - 1, so count is the first one refused.
    EXPECT_EQ(mDevice->GetBackBuffer(0, c.count, D3DBACKBUFFER_TYPE_MONO, past.out()), D3DERR_INVALIDCALL);
    ASSERT_EQ(mDevice->Clear(0, nullptr, D3DCLEAR_TARGET, 0xff404080u, 1.0f, 0), D3D_OK);
    EXPECT_EQ(mDevice->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
  }
}

// Present flips a chain of several back buffers: back buffer 0 then holds what was back buffer 1
// and the buffer shown goes last; the surface objects (and a render target bound to one) stay.
// The copy swap effect's single buffer keeps its pixels.
TEST_F(D3D9Device, PresentRotatesTheBackBufferChain) {
  // One colour per buffer, so a pixel tells which picture a surface holds after a flip.
  const DWORD colours[3] = {0xff102030u, 0xff405060u, 0xff708090u};
  for (UINT count : {2u, 3u}) {
    D3DPRESENT_PARAMETERS pp{};
    pp.BackBufferWidth = mWidth;
    pp.BackBufferHeight = mHeight;
    pp.BackBufferFormat = D3DFMT_A8R8G8B8;
    pp.BackBufferCount = count;
    pp.SwapEffect = D3DSWAPEFFECT_FLIP;
    pp.PresentationInterval = D3DPRESENT_INTERVAL_IMMEDIATE;
    ASSERT_EQ(mDevice->Reset(&pp), D3D_OK) << count;
    // Declared inside the loop so that its references are gone before the next Reset, which would
    // otherwise be refused.
    std::vector<cRef<IDirect3DSurface9>> chain(count);
    for (UINT i = 0; i < count; ++i) {
      ASSERT_EQ(mDevice->GetBackBuffer(0, i, D3DBACKBUFFER_TYPE_MONO, chain[i].out()), D3D_OK);
      // Clear writes to the bound target, so each buffer has to be bound in turn to get its
      // colour.
      ASSERT_EQ(mDevice->SetRenderTarget(0, chain[i].p), D3D_OK);
      ASSERT_EQ(mDevice->Clear(0, nullptr, D3DCLEAR_TARGET, colours[i], 1.0f, 0), D3D_OK);
    }
    // Buffer 0 is bound once and not again, so the clear after the flips shows whether this
    // binding still works.
    ASSERT_EQ(mDevice->SetRenderTarget(0, chain[0].p), D3D_OK);
    // As many flips as there are buffers bring every picture back to where it started.
    for (UINT presents = 1; presents <= count; ++presents) {
      ASSERT_EQ(mDevice->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
      for (UINT i = 0; i < count; ++i) {
        cRef<IDirect3DSurface9> bb;
        ASSERT_EQ(mDevice->GetBackBuffer(0, i, D3DBACKBUFFER_TYPE_MONO, bb.out()), D3D_OK);
        // Flipping moves the pixels between the surfaces and not the surfaces themselves, so each
        // index keeps its pointer.
        EXPECT_EQ(bb.p, chain[i].p);
        // With three buffers after one flip, buffer 0 shows colours[1], and buffer 2 shows
        // colours[(2 + 1) % 3], which is colours[0].
        EXPECT_EQ(TargetPixels(bb.p)[0], colours[(i + presents) % count])
            << count << " buffers, present " << presents << ", buffer " << i;
      }
    }
    // Drawing after a flip lands in the new back buffer 0 through the render target still bound.
    ASSERT_EQ(mDevice->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
    ASSERT_EQ(mDevice->Clear(0, nullptr, D3DCLEAR_TARGET, 0xff00ff00u, 1.0f, 0), D3D_OK);
    EXPECT_EQ(TargetPixels(chain[0].p)[0], 0xff00ff00u);
    // The loop above ended back at the starting order, and one more flip put colours[0] last. The
    // clear must have changed buffer 0 alone.
    EXPECT_EQ(TargetPixels(chain[count - 1].p)[0], colours[0]) << count;  // the buffer just shown
  }
  D3DPRESENT_PARAMETERS pp{};
  pp.BackBufferWidth = mWidth;
  pp.BackBufferHeight = mHeight;
  pp.BackBufferFormat = D3DFMT_A8R8G8B8;
  pp.SwapEffect = D3DSWAPEFFECT_COPY;
  ASSERT_EQ(mDevice->Reset(&pp), D3D_OK);
  ASSERT_EQ(mDevice->Clear(0, nullptr, D3DCLEAR_TARGET, colours[2], 1.0f, 0), D3D_OK);
  ASSERT_EQ(mDevice->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
  EXPECT_EQ(Pixel(0, 0), colours[2]);
}

TEST(D3D9Object, SoftwareVertexProcessingRegisterFilesAndLightIndexes) {
  cRef<IDirect3D9> d3d;
  d3d.p = Direct3DCreate9(D3D_SDK_VERSION);
  ASSERT_NE(d3d.p, nullptr) << JQD3D9LastContextError();
  // A float or integer register takes four values and a boolean register one, so the arrays are
  // sized for the largest file in the table. One set then serves every case.
  std::vector<float> floats(8192 * 4, 0.0f);
  std::vector<int> ints(2048 * 4, 0);
  std::vector<BOOL> bools(2048, 0);
  // Software processing has the large files. A mixed device starts in hardware mode and so begins
  // with the small ones.
  struct {
    DWORD behavior;
    UINT floatRegs, intBoolRegs;
  } cases[] = {{D3DCREATE_SOFTWARE_VERTEXPROCESSING, 8192, 2048},
               {D3DCREATE_MIXED_VERTEXPROCESSING, 256, 16},
               {D3DCREATE_HARDWARE_VERTEXPROCESSING, 256, 16}};
  for (const auto& c : cases) {
    D3DPRESENT_PARAMETERS pp{};
    pp.BackBufferWidth = pp.BackBufferHeight = 4;
    cRef<IDirect3DDevice9> dev;
    ASSERT_EQ(d3d->CreateDevice(0, D3DDEVTYPE_HAL, nullptr, c.behavior, &pp, dev.out()), D3D_OK);
    // The whole file of the current mode, and not one register more.
    EXPECT_EQ(dev->SetVertexShaderConstantF(0, floats.data(), c.floatRegs), D3D_OK) << c.behavior;
    // The count is the whole file, so starting at 1 runs exactly one register over: 1 + 256 = 257
    // for the hardware case.
    EXPECT_EQ(dev->SetVertexShaderConstantF(1, floats.data(), c.floatRegs), D3DERR_INVALIDCALL) << c.behavior;
    EXPECT_EQ(dev->SetVertexShaderConstantI(0, ints.data(), c.intBoolRegs), D3D_OK) << c.behavior;
    EXPECT_EQ(dev->SetVertexShaderConstantI(1, ints.data(), c.intBoolRegs), D3DERR_INVALIDCALL) << c.behavior;
    EXPECT_EQ(dev->SetVertexShaderConstantB(0, bools.data(), c.intBoolRegs), D3D_OK) << c.behavior;
    EXPECT_EQ(dev->SetVertexShaderConstantB(1, bools.data(), c.intBoolRegs), D3DERR_INVALIDCALL) << c.behavior;
    const float seven[4] = {7, 7, 7, 7};
    float back[4] = {};
    // Writes and reads the last register, so the upper end has to be stored and not merely
    // accepted.
    ASSERT_EQ(dev->SetVertexShaderConstantF(c.floatRegs - 1, seven, 1), D3D_OK);
    ASSERT_EQ(dev->GetVertexShaderConstantF(c.floatRegs - 1, back, 1), D3D_OK);
    EXPECT_EQ(back[3], 7.0f);
    if (c.behavior == D3DCREATE_MIXED_VERTEXPROCESSING) {
      // A mixed device in software mode has the software files.
      ASSERT_EQ(dev->SetSoftwareVertexProcessing(1), D3D_OK);
      // The limit follows the current mode and not the creation flag: the same device allowed only
      // 256 a moment ago.
      EXPECT_EQ(dev->SetVertexShaderConstantF(0, floats.data(), 8192), D3D_OK);
      EXPECT_EQ(dev->SetVertexShaderConstantB(0, bools.data(), 2048), D3D_OK);
    }
    // Lights at any index: a light never set reads as absent, and enabling it makes the
    // default light (white, directional, along +z).
    D3DLIGHT9 l{};
    // Starts as 1, so the 0 read further down must have come from the device.
    BOOL on = 1;
    EXPECT_EQ(dev->GetLight(15, &l), D3DERR_INVALIDCALL);
    EXPECT_EQ(dev->GetLightEnable(15, &on), D3DERR_INVALIDCALL);
    // Even turning off a light that was never set creates it, which is why GetLight succeeds on
    // the next line.
    ASSERT_EQ(dev->LightEnable(15, 0), D3D_OK);
    ASSERT_EQ(dev->GetLight(15, &l), D3D_OK);
    EXPECT_EQ(l.Type, D3DLIGHT_DIRECTIONAL);
    EXPECT_EQ(l.Diffuse.r, 1.0f);
    EXPECT_EQ(l.Direction.z, 1.0f);
    ASSERT_EQ(dev->GetLightEnable(15, &on), D3D_OK);
    EXPECT_EQ(on, 0);
    l.Diffuse = {0.5f, 0.25f, 0, 1};
    // Index 1000 is far above the eight lights the caps allow to be active, so that limit does not
    // apply to the indexes that can be stored.
    ASSERT_EQ(dev->SetLight(1000, &l), D3D_OK);
    D3DLIGHT9 got{};
    ASSERT_EQ(dev->GetLight(1000, &got), D3D_OK);
    EXPECT_EQ(got.Diffuse.g, 0.25f);
  }
}


// A window resized again and again: each Reset with a zero size takes the client area, from
// 1x1 up to the largest back buffer the caps allow, and draws reach its last pixel. Resets that
// do not fit (too large, out of video memory part-way through the chain) leave the device
// waiting for a reset that does, and the memory of every back buffer is given back.
TEST_F(D3D9Device, ResetAtEverySizeOfAResizedWindow) {
  // Ties the budget to a scope, so that an ASSERT which returns from the middle of the test still
  // ends it.
  struct sBudget {
    explicit sBudget(uint64_t bytes) { JQD3D9SetVideoMemoryBudget(bytes); }
    ~sBudget() { JQD3D9SetVideoMemoryBudget(0); }
  };
  nJQWin::WNDCLASSA wc{};
  wc.lpfnWndProc = nJQWin::DefWindowProcA;
  wc.lpszClassName = "JQD3D9ResizedWindow";
  nJQWin::RegisterClassA(&wc);
  auto window = nJQWin::CreateWindowExA(0, wc.lpszClassName, "", nJQWin::WS_OVERLAPPEDWINDOW, 0, 0, 100, 50, nullptr,
                                        nullptr, nullptr, nullptr);
  ASSERT_NE(window, nullptr);
  // Resets to a size in pixels, or to the window's client area when both are 0. Reset writes the
  // size it chose back into pp, and the fixture's width and height have to follow it, because the
  // drawing and pixel helpers depend on them. After a failure they stay as they were.
  auto resetTo = [&](UINT w, UINT h) {
    D3DPRESENT_PARAMETERS pp{};
    pp.BackBufferWidth = w;
    pp.BackBufferHeight = h;
    pp.hDeviceWindow = window;
    pp.Windowed = 1;
    pp.BackBufferFormat = D3DFMT_A8R8G8B8;
    pp.EnableAutoDepthStencil = 1;
    pp.AutoDepthStencilFormat = D3DFMT_D24S8;
    pp.Flags = D3DPRESENTFLAG_LOCKABLE_BACKBUFFER;
    const HRESULT hr = mDevice->Reset(&pp);
    if (SUCCEEDED(hr)) {
      mWidth = pp.BackBufferWidth;
      mHeight = pp.BackBufferHeight;
    }
    return hr;
  };
  {
    // The largest size needs 4096 x 4096 x 4 bytes, 64 MB, for colour alone, so a much larger
    // budget is set for this part.
    sBudget roomy(uint64_t(256) << 20);
    // Read after the budget is raised, as the figure is measured against the budget in force.
    const UINT before = mDevice->GetAvailableTextureMem();
    // Each row gives the window size and the back buffer expected from it. Here the client area is
    // as large as the window asked for, and an empty window still gets a 1x1 back buffer.
    struct {
      int w, h;
      UINT bw, bh;
    } sizes[] = {{100, 50, 100, 50}, {1, 1, 1, 1}, {0, 0, 1, 1}, {3, 7, 3, 7}, {4096, 4096, 4096, 4096},
                 {4096, 1, 4096, 1}, {1, 4096, 1, 4096}, {640, 480, 640, 480}};
    for (const auto& size : sizes) {
      nJQWin::MoveWindow(window, 0, 0, size.w, size.h, 0);
      ASSERT_EQ(resetTo(0, 0), D3D_OK) << size.w << "x" << size.h;
      ASSERT_EQ(mWidth, size.bw);
      ASSERT_EQ(mHeight, size.bh);
      D3DVIEWPORT9 vp;
      // The test sets no viewport, so a full-size one shows that Reset replaced the previous
      // size's viewport.
      ASSERT_EQ(mDevice->GetViewport(&vp), D3D_OK);
      EXPECT_EQ(vp.Width, size.bw);
      EXPECT_EQ(vp.Height, size.bh);
      Begin(0xff102030u);
      // Covers just the last pixel. At 100x50 that is the square from (99, 49) to (100, 50), and
      // at 1x1 the whole target.
      Quad(float(mWidth - 1), float(mHeight - 1), float(mWidth), float(mHeight), 0.5f, 0xffff0000u);
      End();
      cRef<IDirect3DSurface9> bb;
      ASSERT_EQ(mDevice->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, bb.out()), D3D_OK);
      D3DLOCKED_RECT lr;
      // Locking one pixel makes pBits point straight at it, so no pitch is needed.
      const RECT last{LONG(mWidth - 1), LONG(mHeight - 1), LONG(mWidth), LONG(mHeight)};
      ASSERT_EQ(bb->LockRect(&lr, &last, D3DLOCK_READONLY), D3D_OK);
      EXPECT_EQ(*static_cast<const DWORD*>(lr.pBits), 0xffff0000u) << size.w << "x" << size.h;
      ASSERT_EQ(bb->UnlockRect(), D3D_OK);
      EXPECT_EQ(mDevice->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
    }
    // Back to the starting size first, since the available memory can only match when the chain is
    // the same size as before.
    ASSERT_EQ(resetTo(kSize, kSize), D3D_OK);
    EXPECT_EQ(mDevice->GetAvailableTextureMem(), before);
  }
  // The test budget (32 MB): a 4096x4096 chain does not fit, a 2048x4096 back buffer does but
  // its depth buffer then does not; a width beyond the caps is refused.
  const UINT before = mDevice->GetAvailableTextureMem();
  // The first needs 64 MB for colour. The second takes 2048 x 4096 x 4 bytes, exactly 32 MB, so
  // nothing is left for the depth buffer. The third is one pixel wider than the 4096 used above.
  struct {
    UINT w, h;
  } failing[] = {{4096, 4096}, {2048, 4096}, {4097, 4}};
  for (const auto& size : failing) {
    // The rows fail for different reasons, so the test asks only that the reset does not succeed.
    EXPECT_NE(resetTo(size.w, size.h), D3D_OK) << size.w << "x" << size.h;
    EXPECT_EQ(mDevice->TestCooperativeLevel(), D3DERR_DEVICENOTRESET);
    // A device waiting for a reset still accepts an empty scene. The state shows in Present, which
    // reports D3DERR_DEVICELOST.
    EXPECT_EQ(mDevice->BeginScene(), D3D_OK);
    EXPECT_EQ(mDevice->EndScene(), D3D_OK);
    EXPECT_EQ(mDevice->Present(nullptr, nullptr, nullptr, nullptr), D3DERR_DEVICELOST);
    ASSERT_EQ(resetTo(kSize, kSize), D3D_OK) << size.w << "x" << size.h;
    // Equal only if the failed attempt gave back what it had already created, such as the back
    // buffer made before the depth buffer failed.
    EXPECT_EQ(mDevice->GetAvailableTextureMem(), before) << size.w << "x" << size.h;
    // Draws a full frame to show that the recovered device works again and does not merely report
    // success.
    Begin(0xff000000u);
    FullQuad(0xff00ff00u);
    End();
    EXPECT_EQ(Pixel(kSize - 1, kSize - 1), 0xff00ff00u);
  }
  nJQWin::DestroyWindow(window);
}

// Objects of every pool made, bound, used and released over and over: their video memory and
// their GL objects go with them.
TEST_F(D3D9Device, ResourcesMadeAndReleasedInALoopLeaveNothingBehind) {
  const UINT before = mDevice->GetAvailableTextureMem();
  // A hundred rounds make even one leaked object per round far exceed the limits checked at the
  // end.
  for (int i = 0; i < 100; ++i) {
    cRef<IDirect3DTexture9> target, dynamic, managed, system;
    cRef<IDirect3DCubeTexture9> cube;
    cRef<IDirect3DSurface9> level, rt, depth, plain;
    cRef<IDirect3DVertexBuffer9> vb;
    cRef<IDirect3DIndexBuffer9> ib;
    ASSERT_EQ(mDevice->CreateTexture(16, 16, 0, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT,
                                     target.out(), nullptr),
              D3D_OK);
    ASSERT_EQ(mDevice->CreateTexture(16, 16, 0, D3DUSAGE_DYNAMIC, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, dynamic.out(),
                                     nullptr),
              D3D_OK);
    ASSERT_EQ(mDevice->CreateTexture(16, 16, 0, 0, D3DFMT_DXT1, D3DPOOL_MANAGED, managed.out(), nullptr), D3D_OK);
    ASSERT_EQ(mDevice->CreateTexture(16, 16, 0, 0, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, system.out(), nullptr),
              D3D_OK);
    ASSERT_EQ(mDevice->CreateCubeTexture(16, 0, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, cube.out(),
                                         nullptr),
              D3D_OK);
    ASSERT_EQ(mDevice->CreateRenderTarget(16, 16, D3DFMT_X8R8G8B8, D3DMULTISAMPLE_NONE, 0, 1, rt.out(), nullptr),
              D3D_OK);
    ASSERT_EQ(mDevice->CreateDepthStencilSurface(16, 16, D3DFMT_D16, D3DMULTISAMPLE_NONE, 0, 0, depth.out(), nullptr),
              D3D_OK);
    ASSERT_EQ(mDevice->CreateOffscreenPlainSurface(16, 16, D3DFMT_R5G6B5, D3DPOOL_DEFAULT, plain.out(), nullptr),
              D3D_OK);
    ASSERT_EQ(mDevice->CreateVertexBuffer(256, 0, 0, D3DPOOL_DEFAULT, vb.out(), nullptr), D3D_OK);
    ASSERT_EQ(mDevice->CreateIndexBuffer(256, 0, D3DFMT_INDEX16, D3DPOOL_MANAGED, ib.out(), nullptr), D3D_OK);
    ASSERT_EQ(target->GetSurfaceLevel(0, level.out()), D3D_OK);
    // Everything is bound and used before release, so the references held by bindings are tested
    // as well as the test's own.
    ASSERT_EQ(mDevice->SetRenderTarget(0, level), D3D_OK);
    ASSERT_EQ(mDevice->SetRenderTarget(1, rt), D3D_OK);
    ASSERT_EQ(mDevice->SetDepthStencilSurface(depth), D3D_OK);
    ASSERT_EQ(mDevice->SetTexture(0, dynamic), D3D_OK);
    ASSERT_EQ(mDevice->SetTexture(1, managed), D3D_OK);
    ASSERT_EQ(mDevice->SetTexture(2, cube), D3D_OK);
    ASSERT_EQ(mDevice->SetStreamSource(0, vb, 0, 16), D3D_OK);
    ASSERT_EQ(mDevice->SetIndices(ib), D3D_OK);
    ASSERT_EQ(mDevice->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0, 1, 0), D3D_OK);
    // The source is 16-bit and the target 32-bit, so this copy also converts the format. The next
    // one reads from the texture level bound as target 0.
    ASSERT_EQ(mDevice->StretchRect(plain, nullptr, rt, nullptr, D3DTEXF_NONE), D3D_OK);
    ASSERT_EQ(mDevice->StretchRect(level, nullptr, rt, nullptr, D3DTEXF_LINEAR), D3D_OK);
    cRef<IDirect3DSwapChain9> chain;
    ASSERT_EQ(mDevice->GetSwapChain(0, chain.out()), D3D_OK);
    // Runs while this round's references are still held, so the objects go when the round ends. It
    // is called again in the next round and once more by the test framework, so it has to leave
    // mDevice usable and bear being repeated.
    TearDown();  // unbinds everything
  }
  EXPECT_EQ(mDevice->GetAvailableTextureMem(), before);
  // Only the device's own GL objects (back buffer, depth buffer, framebuffer, buffers) remain.
  ASSERT_TRUE(JQD3D9MakeContextCurrent(mDevice));
  GLuint next = 0;
  // A fresh name serves as a rough upper end for the scan. Leaked textures would keep their names
  // in use and push it up. If next is 5, names 1 to 20 are looked at.
  glGenTextures(1, &next);
  glDeleteTextures(1, &next);
  int textures = 0, framebuffers = 0, renderbuffers = 0, buffers = 0;
  for (GLuint name = 1; name < next + 16; ++name) {
    // GL_TRUE is 1, so adding up the answers counts the objects. A name that was generated but
    // never bound is not yet a texture.
    textures += glIsTexture(name);
    framebuffers += glIsFramebuffer(name);
    renderbuffers += glIsRenderbuffer(name);
    buffers += glIsBuffer(name);
  }
  // Limits and not exact counts, since the device keeps a few objects of its own. A leak of one
  // per round would give about a hundred.
  EXPECT_LT(textures, 8);
  EXPECT_LT(framebuffers, 8);
  EXPECT_LT(renderbuffers, 8);
  EXPECT_LT(buffers, 8);
}




// Objects the device owns itself (back buffers, the automatic depth surface, the declarations
// SetFVF makes) hold the device for as long as the application holds them, as every other
// object does: releasing the device first leaves them usable, and the last release frees all.
TEST(D3D9Object, ObjectsHandedOutOfTheDeviceKeepItAlive) {
  cRef<IDirect3D9> d3d;
  d3d.p = Direct3DCreate9(D3D_SDK_VERSION);
  ASSERT_NE(d3d.p, nullptr) << JQD3D9LastContextError();
  D3DPRESENT_PARAMETERS pp{};
  pp.BackBufferWidth = pp.BackBufferHeight = 8;
  pp.BackBufferFormat = D3DFMT_A8R8G8B8;
  pp.BackBufferCount = 2;
  pp.SwapEffect = D3DSWAPEFFECT_FLIP;
  pp.Flags = D3DPRESENTFLAG_LOCKABLE_BACKBUFFER;
  pp.EnableAutoDepthStencil = 1;
  pp.AutoDepthStencilFormat = D3DFMT_D24S8;
  // Plain pointers, since the test checks the number each Release returns and needs to choose the
  // order itself.
  IDirect3DDevice9* device = nullptr;
  ASSERT_EQ(d3d->CreateDevice(0, D3DDEVTYPE_HAL, nullptr, D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp, &device),
            D3D_OK);
  IDirect3DSurface9 *back = nullptr, *second = nullptr, *depth = nullptr;
  IDirect3DVertexDeclaration9* decl = nullptr;
  // Render target 0 is back buffer 0 at this point, so back and second are the two buffers of the
  // chain.
  ASSERT_EQ(device->GetRenderTarget(0, &back), D3D_OK);
  ASSERT_EQ(device->GetBackBuffer(0, 1, D3DBACKBUFFER_TYPE_MONO, &second), D3D_OK);
  ASSERT_EQ(device->GetDepthStencilSurface(&depth), D3D_OK);
  ASSERT_EQ(device->SetFVF(D3DFVF_XYZ | D3DFVF_DIFFUSE), D3D_OK);
  ASSERT_EQ(device->GetVertexDeclaration(&decl), D3D_OK);
  ASSERT_EQ(device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xff204060u, 1.0f, 0), D3D_OK);
  // The two back buffers, the depth surface and the declaration hold one reference each, so four
  // remain after the application's own is gone.
  EXPECT_EQ(device->Release(), 4u);

  D3DLOCKED_RECT lr;
  ASSERT_EQ(back->LockRect(&lr, nullptr, D3DLOCK_READONLY), D3D_OK);
  // The colour cleared before the release is still there, so the surface kept its contents and not
  // just its memory.
  EXPECT_EQ(*static_cast<const DWORD*>(lr.pBits), 0xff204060u);
  ASSERT_EQ(back->UnlockRect(), D3D_OK);
  IDirect3DDevice9* again = nullptr;
  ASSERT_EQ(depth->GetDevice(&again), D3D_OK);
  EXPECT_EQ(again->TestCooperativeLevel(), D3D_OK);
  // GetDevice adds a reference, making five, and this Release returns to the four held by the
  // objects.
  EXPECT_EQ(again->Release(), 4u);
  UINT elements = 0;
  EXPECT_EQ(decl->GetDeclaration(nullptr, &elements), D3D_OK);
  // Position, diffuse colour and the end marker, which is counted as an element. The null array
  // asks for the count alone.
  EXPECT_EQ(elements, 3u);
  back->Release();
  decl->Release();
  depth->Release();
  ASSERT_EQ(second->GetDevice(&again), D3D_OK);
  // Only second still holds the device, so the reference from GetDevice made two and one is left.
  // After the Release below, neither device nor again may be used.
  EXPECT_EQ(again->Release(), 1u);
  second->Release();  // the device goes now, and its surfaces with it
}

}  // namespace
}  // namespace nJQD3D9Test
