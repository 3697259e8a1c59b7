/*
 * Owns the Direct3D object and the list of per-adapter devices, and keeps one index into that list
 * as the active device. Starting the service finds the output window, then enumerates the
 * adapters; stopping or a display change tears the list down, and a display change builds it again
 * through the same function. Window events reach both this object and the devices, while device
 * events come back here and only the active device's are sent on. Positions in the list are not
 * Direct3D adapter ordinals, so code that asks Direct3D about a device must use the device's own
 * ordinal.
 */
#include "graphics/device/JQGraphic4System.h"

#include <cstring>

#include "command/JQDeviceCapFunctions.h"
#include "graphics/JQGraphic4Errors.h"
#include "graphics/JQGraphic4Events.h"
#include "graphics/device/JQGraphic4OutputWindow.h"
#include "graphics/device/JQGraphic4PixelFormat.h"
#include "graphics/resources/JQGraphic4ImageUtility.h"
#include "graphics/resources/JQGraphic4ShaderPrograms.h"
#include "graphics/resources/JQGraphic4VertexFormat.h"
#include "framework/util/JQLog.h"
#include "platform/d3dx/JQD3DX.h"
#include "platform/win/JQWinMonitor.h"

using namespace nJQD3D9;

namespace {

// Read at each creation by MakeDirect3D, so a changed hook takes effect at the next enumeration
// and leaves a Direct3D object already held as it is.
tJQGraphic4Direct3DCreate gCreateHook = nullptr;

// The null device: every method of a Direct3D device answers without doing anything. Code that
// holds no device can call it instead of testing for null; calls that would need a real device
// fail with D3DERR_INVALIDCALL.
class cJQGraphic4NullDevice final : public IDirect3DDevice9 {
 public:
  // The out pointer is cleared here, but the Create and Get methods below leave their out
  // parameters untouched. Callers must test the result or initialise their variables before
  // reading them.
  HRESULT QueryInterface(const IID&, void** out) override {
    if (out) *out = nullptr;
    return E_NOINTERFACE;
  }
  // The count is a constant 1, so unbalanced AddRef and Release calls neither free the shared
  // object nor keep a tally.
  ULONG AddRef() override { return 1; }
  ULONG Release() override { return 1; }
  HRESULT TestCooperativeLevel() override { return D3DERR_INVALIDCALL; }
  UINT GetAvailableTextureMem() override { return 0; }
  HRESULT EvictManagedResources() override { return D3DERR_INVALIDCALL; }
  HRESULT GetDeviceCaps(D3DCAPS9*) override { return D3DERR_INVALIDCALL; }
  HRESULT GetDisplayMode(UINT, D3DDISPLAYMODE*) override { return D3DERR_INVALIDCALL; }
  HRESULT GetCreationParameters(D3DDEVICE_CREATION_PARAMETERS*) override { return D3DERR_INVALIDCALL; }
  HRESULT Reset(D3DPRESENT_PARAMETERS*) override { return D3DERR_INVALIDCALL; }
  HRESULT Present(const RECT*, const RECT*, HWND, const void*) override { return D3DERR_INVALIDCALL; }
  HRESULT GetBackBuffer(UINT, UINT, D3DBACKBUFFER_TYPE, IDirect3DSurface9**) override { return D3DERR_INVALIDCALL; }
  HRESULT CreateTexture(UINT, UINT, UINT, DWORD, D3DFORMAT, D3DPOOL, IDirect3DTexture9**, void*) override { return D3DERR_INVALIDCALL; }
  HRESULT CreateCubeTexture(UINT, UINT, DWORD, D3DFORMAT, D3DPOOL, IDirect3DCubeTexture9**, void*) override { return D3DERR_INVALIDCALL; }
  HRESULT CreateVertexBuffer(UINT, DWORD, DWORD, D3DPOOL, IDirect3DVertexBuffer9**, void*) override { return D3DERR_INVALIDCALL; }
  HRESULT CreateIndexBuffer(UINT, DWORD, D3DFORMAT, D3DPOOL, IDirect3DIndexBuffer9**, void*) override { return D3DERR_INVALIDCALL; }
  HRESULT CreateRenderTarget(UINT, UINT, D3DFORMAT, D3DMULTISAMPLE_TYPE, DWORD, BOOL, IDirect3DSurface9**, void*) override { return D3DERR_INVALIDCALL; }
  HRESULT CreateDepthStencilSurface(UINT, UINT, D3DFORMAT, D3DMULTISAMPLE_TYPE, DWORD, BOOL, IDirect3DSurface9**, void*) override { return D3DERR_INVALIDCALL; }
  HRESULT UpdateSurface(IDirect3DSurface9*, const RECT*, IDirect3DSurface9*, const POINT*) override { return D3DERR_INVALIDCALL; }
  HRESULT UpdateTexture(IDirect3DBaseTexture9*, IDirect3DBaseTexture9*) override { return D3DERR_INVALIDCALL; }
  HRESULT GetRenderTargetData(IDirect3DSurface9*, IDirect3DSurface9*) override { return D3DERR_INVALIDCALL; }
  HRESULT StretchRect(IDirect3DSurface9*, const RECT*, IDirect3DSurface9*, const RECT*, D3DTEXTUREFILTERTYPE) override { return D3DERR_INVALIDCALL; }
  HRESULT ColorFill(IDirect3DSurface9*, const RECT*, D3DCOLOR) override { return D3DERR_INVALIDCALL; }
  HRESULT CreateOffscreenPlainSurface(UINT, UINT, D3DFORMAT, D3DPOOL, IDirect3DSurface9**, void*) override { return D3DERR_INVALIDCALL; }
  HRESULT SetRenderTarget(DWORD, IDirect3DSurface9*) override { return D3DERR_INVALIDCALL; }
  HRESULT GetRenderTarget(DWORD, IDirect3DSurface9**) override { return D3DERR_INVALIDCALL; }
  HRESULT SetDepthStencilSurface(IDirect3DSurface9*) override { return D3DERR_INVALIDCALL; }
  HRESULT GetDepthStencilSurface(IDirect3DSurface9**) override { return D3DERR_INVALIDCALL; }
  HRESULT BeginScene() override { return D3DERR_INVALIDCALL; }
  HRESULT EndScene() override { return D3DERR_INVALIDCALL; }
  HRESULT Clear(DWORD, const D3DRECT*, DWORD, D3DCOLOR, float, DWORD) override { return D3DERR_INVALIDCALL; }
  HRESULT SetTransform(D3DTRANSFORMSTATETYPE, const D3DMATRIX*) override { return D3DERR_INVALIDCALL; }
  HRESULT GetTransform(D3DTRANSFORMSTATETYPE, D3DMATRIX*) override { return D3DERR_INVALIDCALL; }
  HRESULT SetViewport(const D3DVIEWPORT9*) override { return D3DERR_INVALIDCALL; }
  HRESULT GetViewport(D3DVIEWPORT9*) override { return D3DERR_INVALIDCALL; }
  HRESULT SetMaterial(const D3DMATERIAL9*) override { return D3DERR_INVALIDCALL; }
  HRESULT GetMaterial(D3DMATERIAL9*) override { return D3DERR_INVALIDCALL; }
  HRESULT SetLight(DWORD, const D3DLIGHT9*) override { return D3DERR_INVALIDCALL; }
  HRESULT GetLight(DWORD, D3DLIGHT9*) override { return D3DERR_INVALIDCALL; }
  HRESULT LightEnable(DWORD, BOOL) override { return D3DERR_INVALIDCALL; }
  HRESULT GetLightEnable(DWORD, BOOL*) override { return D3DERR_INVALIDCALL; }
  HRESULT SetRenderState(D3DRENDERSTATETYPE, DWORD) override { return D3DERR_INVALIDCALL; }
  HRESULT GetRenderState(D3DRENDERSTATETYPE, DWORD*) override { return D3DERR_INVALIDCALL; }
  HRESULT CreateStateBlock(D3DSTATEBLOCKTYPE, IDirect3DStateBlock9**) override { return D3DERR_INVALIDCALL; }
  HRESULT BeginStateBlock() override { return D3DERR_INVALIDCALL; }
  HRESULT EndStateBlock(IDirect3DStateBlock9**) override { return D3DERR_INVALIDCALL; }
  HRESULT GetTexture(DWORD, IDirect3DBaseTexture9**) override { return D3DERR_INVALIDCALL; }
  HRESULT SetTexture(DWORD, IDirect3DBaseTexture9*) override { return D3DERR_INVALIDCALL; }
  HRESULT GetTextureStageState(DWORD, D3DTEXTURESTAGESTATETYPE, DWORD*) override { return D3DERR_INVALIDCALL; }
  HRESULT SetTextureStageState(DWORD, D3DTEXTURESTAGESTATETYPE, DWORD) override { return D3DERR_INVALIDCALL; }
  HRESULT GetSamplerState(DWORD, D3DSAMPLERSTATETYPE, DWORD*) override { return D3DERR_INVALIDCALL; }
  HRESULT SetSamplerState(DWORD, D3DSAMPLERSTATETYPE, DWORD) override { return D3DERR_INVALIDCALL; }
  HRESULT ValidateDevice(DWORD*) override { return D3DERR_INVALIDCALL; }
  HRESULT SetScissorRect(const RECT*) override { return D3DERR_INVALIDCALL; }
  HRESULT GetScissorRect(RECT*) override { return D3DERR_INVALIDCALL; }
  HRESULT DrawPrimitive(D3DPRIMITIVETYPE, UINT, UINT) override { return D3DERR_INVALIDCALL; }
  HRESULT DrawIndexedPrimitive(D3DPRIMITIVETYPE, int, UINT, UINT, UINT, UINT) override { return D3DERR_INVALIDCALL; }
  HRESULT DrawPrimitiveUP(D3DPRIMITIVETYPE, UINT, const void*, UINT) override { return D3DERR_INVALIDCALL; }
  HRESULT DrawIndexedPrimitiveUP(D3DPRIMITIVETYPE, UINT, UINT, UINT, const void*, D3DFORMAT, const void*, UINT) override { return D3DERR_INVALIDCALL; }
  HRESULT ProcessVertices(UINT, UINT, UINT, IDirect3DVertexBuffer9*, IDirect3DVertexDeclaration9*, DWORD) override { return D3DERR_INVALIDCALL; }
  HRESULT CreateVertexDeclaration(const D3DVERTEXELEMENT9*, IDirect3DVertexDeclaration9**) override { return D3DERR_INVALIDCALL; }
  HRESULT SetVertexDeclaration(IDirect3DVertexDeclaration9*) override { return D3DERR_INVALIDCALL; }
  HRESULT GetVertexDeclaration(IDirect3DVertexDeclaration9**) override { return D3DERR_INVALIDCALL; }
  HRESULT SetFVF(DWORD) override { return D3DERR_INVALIDCALL; }
  HRESULT GetFVF(DWORD*) override { return D3DERR_INVALIDCALL; }
  HRESULT CreateVertexShader(const DWORD*, IDirect3DVertexShader9**) override { return D3DERR_INVALIDCALL; }
  HRESULT SetVertexShader(IDirect3DVertexShader9*) override { return D3DERR_INVALIDCALL; }
  HRESULT GetVertexShader(IDirect3DVertexShader9**) override { return D3DERR_INVALIDCALL; }
  HRESULT SetVertexShaderConstantF(UINT, const float*, UINT) override { return D3DERR_INVALIDCALL; }
  HRESULT GetVertexShaderConstantF(UINT, float*, UINT) override { return D3DERR_INVALIDCALL; }
  HRESULT SetStreamSource(UINT, IDirect3DVertexBuffer9*, UINT, UINT) override { return D3DERR_INVALIDCALL; }
  HRESULT GetStreamSource(UINT, IDirect3DVertexBuffer9**, UINT*, UINT*) override { return D3DERR_INVALIDCALL; }
  HRESULT SetIndices(IDirect3DIndexBuffer9*) override { return D3DERR_INVALIDCALL; }
  HRESULT GetIndices(IDirect3DIndexBuffer9**) override { return D3DERR_INVALIDCALL; }
  HRESULT CreatePixelShader(const DWORD*, IDirect3DPixelShader9**) override { return D3DERR_INVALIDCALL; }
  HRESULT SetPixelShader(IDirect3DPixelShader9*) override { return D3DERR_INVALIDCALL; }
  HRESULT GetPixelShader(IDirect3DPixelShader9**) override { return D3DERR_INVALIDCALL; }
  HRESULT SetPixelShaderConstantF(UINT, const float*, UINT) override { return D3DERR_INVALIDCALL; }
  HRESULT GetPixelShaderConstantF(UINT, float*, UINT) override { return D3DERR_INVALIDCALL; }
  HRESULT CreateQuery(D3DQUERYTYPE, IDirect3DQuery9**) override { return D3DERR_INVALIDCALL; }
  HRESULT GetDirect3D(IDirect3D9**) override { return D3DERR_INVALIDCALL; }
  HRESULT GetSwapChain(UINT, IDirect3DSwapChain9**) override { return D3DERR_INVALIDCALL; }
  UINT GetNumberOfSwapChains() override { return 0; }
  HRESULT SetSoftwareVertexProcessing(BOOL) override { return D3DERR_INVALIDCALL; }
  // Reports software vertex processing as on, although SetSoftwareVertexProcessing fails; this
  // answer is fixed and reflects no state.
  BOOL GetSoftwareVertexProcessing() override { return 1; }
  HRESULT SetNPatchMode(float) override { return D3DERR_INVALIDCALL; }
  float GetNPatchMode() override { return 0.0f; }
  HRESULT SetStreamSourceFreq(UINT, UINT) override { return D3DERR_INVALIDCALL; }
  HRESULT GetStreamSourceFreq(UINT, UINT*) override { return D3DERR_INVALIDCALL; }
  HRESULT SetPaletteEntries(UINT, const PALETTEENTRY*) override { return D3DERR_INVALIDCALL; }
  HRESULT GetPaletteEntries(UINT, PALETTEENTRY*) override { return D3DERR_INVALIDCALL; }
  HRESULT SetCurrentTexturePalette(UINT) override { return D3DERR_INVALIDCALL; }
  HRESULT GetCurrentTexturePalette(UINT*) override { return D3DERR_INVALIDCALL; }
  HRESULT SetCursorProperties(UINT, UINT, IDirect3DSurface9*) override { return D3DERR_INVALIDCALL; }
  void SetCursorPosition(int, int, DWORD) override {}
  BOOL ShowCursor(BOOL) override { return 0; }
  void SetGammaRamp(UINT, DWORD, const D3DGAMMARAMP*) override {}
  void GetGammaRamp(UINT, D3DGAMMARAMP*) override {}
  HRESULT SetVertexShaderConstantI(UINT, const int*, UINT) override { return D3DERR_INVALIDCALL; }
  HRESULT GetVertexShaderConstantI(UINT, int*, UINT) override { return D3DERR_INVALIDCALL; }
  HRESULT SetVertexShaderConstantB(UINT, const BOOL*, UINT) override { return D3DERR_INVALIDCALL; }
  HRESULT GetVertexShaderConstantB(UINT, BOOL*, UINT) override { return D3DERR_INVALIDCALL; }
  HRESULT SetPixelShaderConstantI(UINT, const int*, UINT) override { return D3DERR_INVALIDCALL; }
  HRESULT GetPixelShaderConstantI(UINT, int*, UINT) override { return D3DERR_INVALIDCALL; }
  HRESULT SetPixelShaderConstantB(UINT, const BOOL*, UINT) override { return D3DERR_INVALIDCALL; }
  HRESULT GetPixelShaderConstantB(UINT, BOOL*, UINT) override { return D3DERR_INVALIDCALL; }
};


// Both the first enumeration and the comparison object in OnCanvasEvent come from here, so an
// installed hook supplies both. The caller owns the returned reference, and the result can be
// null.
IDirect3D9* MakeDirect3D() { return gCreateHook ? gCreateHook(D3D_SDK_VERSION) : Direct3DCreate9(D3D_SDK_VERSION); }

}  // namespace

void JQGraphic4SetDirect3DCreateHook(tJQGraphic4Direct3DCreate hook) { gCreateHook = hook; }

// The result is the same object as the hardware one with one more reference, so mpD3D and
// mpSoftware can point to one object and each must be released once. A different SDK version gives
// null, which makes device type 3 unavailable.
IDirect3D9* JQGraphic4CreateSoftwareDirect3D(UINT sdkVersion, IDirect3D9* hardware) {
  if (sdkVersion != D3D_SDK_VERSION || !hardware) return nullptr;
  hardware->AddRef();
  return hardware;
}

cJQGraphic4System::cJQGraphic4System() {
  // The fourth member, peFlags, carries the alpha: entry 0 is fully transparent black, entry 128
  // about half transparent and entry 255 opaque.
  for (uint32 i = 0; i < 256; ++i) mPalette[i] = PALETTEENTRY{0, 0, 0, static_cast<BYTE>(i)};
}

cJQGraphic4System::~cJQGraphic4System() {
  // The capability functions hold a pointer into the active device, so it is withdrawn before the
  // devices are released below.
  if (GetActiveDevice()) JQSetActiveGraphicsDeviceCaps(nullptr);
  JQGraphic4ForgetSystem(this);
  for (cJQGraphic4Device* d : mDevices) d->Release();
  mDevices.clear();
  if (mpSoftware) mpSoftware->Release();
  if (mpD3D) mpD3D->Release();
  // Only a window obtained from the service lookup carries a reference of ours; one given to
  // SetOutputWindow belongs to the caller.
  if (mpWindow && mbWindowFromService) mpWindow->Release();
}

// Each case casts to the exact base its interface id stands for before storing into the void
// pointer. With several bases these addresses can differ, so the caller must cast back to that
// same base. A successful query adds a reference that the caller releases.
bool cJQGraphic4System::QueryInterface(uint32 iid, void** out) {
  if (!out) return false;
  switch (iid) {
    case kIIDJQGraphic4System:
      *out = static_cast<cJQAttributeObject*>(this);
      AddRef();
      return true;
    case kIIDJQGraphic4SystemDX:
      *out = static_cast<cIJQGraphic4SystemDX*>(this);
      AddRef();
      return true;
    case kIIDJQSystemService:
      *out = static_cast<cIJQSystemService*>(this);
      AddRef();
      return true;
    default:
      return cJQAttributeObject::QueryInterface(iid, out);
  }
}

const cAttributeInfoTable& cJQGraphic4System::GetAttributeInfoTable() { return JQGraphic4SystemInfoTable(); }

// The new window is stored without a reference, so the caller must keep it alive while it is in
// use. No events are connected here: InitService and ConnectDevice do that, so a window has to be
// set before the start for its events to arrive. With a window set, InitService skips the service
// lookup.
void cJQGraphic4System::SetOutputWindow(cJQGraphic4OutputWindow* window) {
  if (mpWindow && mbWindowFromService) mpWindow->Release();
  mpWindow = window;
  mbWindowFromService = false;
  for (cJQGraphic4Device* d : mDevices) d->SetOutputWindow(window);
}

// ---- Service ----

bool cJQGraphic4System::InitService() {
  // Registered before any device is made, so code running during device creation already finds
  // this system through JQGraphic4GetCurrentSystem. The destructor withdraws it.
  JQGraphic4SetCurrentSystem(this);
  if (!mpWindow) {
    void* p = nullptr;
    if (JQLookupService(kJQGraphic4OutputWindowService, kIIDJQGraphic4OutputWindow, &p) && p) {
      // The lookup yields an untyped pointer to the cJQAttributeObject base, so it is cast to that
      // base first and only then down to the window class.
      mpWindow = static_cast<cJQGraphic4OutputWindow*>(static_cast<cJQAttributeObject*>(p));
      mbWindowFromService = true;
    }
  }
  if (mpWindow) {
    // The system listens as well as the devices: its own handlers decide on re-enumeration and on
    // changing the active adapter. Stop removes exactly these two connections.
    mpWindow->Connect(kMsgCanvasSizeMoveEvent, this, kMsgCanvasSizeMoveEvent);
    mpWindow->Connect(kMsgCanvasEvent, this, kMsgCanvasEvent);
  }
  InitDirect3D();
  // InitDirect3D returns quietly on failure, so the outcome is judged here. The second test also
  // covers the case where adapters exist but each was skipped for want of hardware capabilities or
  // a successful Init. The rebuild in OnCanvasEvent calls InitDirect3D directly and so does not
  // throw these errors.
  if (!mpD3D) throw nJQGraphic4::cError(nJQGraphic4::cError::kDirect3DCreateFailure);
  if (mpD3D->GetAdapterCount() == 0 || mDevices.empty() || mnActive < 0)
    throw nJQGraphic4::cError(nJQGraphic4::cError::kNoAdapters);
  return true;
}

// Wires two routes: window events to the device, and device events to this system. Connecting and
// disconnecting must name the same pairs, so a connection added to one branch needs its
// counterpart in the other. Without a window only the second route exists.
void cJQGraphic4System::ConnectDevice(cJQGraphic4Device* device, bool connect) {
  if (mpWindow) {
    if (connect) {
      mpWindow->Connect(kMsgCanvasEvent, device, kMsgCanvasEvent);
      mpWindow->Connect(kMsgCanvasSizeMoveEvent, device, kMsgCanvasSizeMoveEvent);
    } else {
      mpWindow->Disconnect(kMsgCanvasEvent, device, kMsgCanvasEvent);
      mpWindow->Disconnect(kMsgCanvasSizeMoveEvent, device, kMsgCanvasSizeMoveEvent);
    }
  }
  if (connect) {
    device->Connect(kMsgDeviceEvent, this, kMsgDeviceEvent);
    device->Connect(kMsgDeviceRenderSceneEvent, this, kMsgDeviceRenderSceneEvent);
  } else {
    device->Disconnect(kMsgDeviceEvent, this, kMsgDeviceEvent);
    device->Disconnect(kMsgDeviceRenderSceneEvent, this, kMsgDeviceRenderSceneEvent);
  }
}

// Appends to mDevices without clearing it, so the list must be empty on entry; ShutdownDevices
// leaves it that way before a rebuild.
void cJQGraphic4System::InitDirect3D() {
  IDirect3D9* d3d = MakeDirect3D();
  if (mpD3D) mpD3D->Release();
  mpD3D = d3d;
  if (!mpD3D || mpD3D->GetAdapterCount() == 0) return;
  D3DCAPS9 caps{};
  // Only adapter 0 is asked for the reference rasteriser, and the answer then holds for the whole
  // system in IsDeviceTypeAvailable.
  mbReference = mpD3D->GetDeviceCaps(0, D3DDEVTYPE_REF, &caps) >= 0;
  IDirect3D9* software = JQGraphic4CreateSoftwareDirect3D(D3D_SDK_VERSION, mpD3D);
  if (mpSoftware) mpSoftware->Release();
  mpSoftware = software;
  const uint32 n = std::min<uint32>(mpD3D->GetAdapterCount(), kJQGraphic4MaxAdapters);
  mDevices.reserve(n);
  for (uint32 i = 0; i < n; ++i) {
    // An adapter without hardware capabilities gets no device, which shifts the later positions.
    // With adapters 0, 1 and 2 where 1 fails, mDevices[0] is adapter 0 and mDevices[1] is adapter
    // 2.
    if (mpD3D->GetDeviceCaps(i, D3DDEVTYPE_HAL, &caps) < 0) continue;
    auto* device = new cJQGraphic4Device(this);
    // This reference is the one mDevices holds. If Init fails it is given back at once and the
    // device never enters the list.
    device->AddRef();
    device->SetOutputWindow(mpWindow);
    if (!device->Init(i)) {
      device->Release();
      continue;
    }
    mDevices.push_back(device);
    // Connected only after Init has succeeded, so a device that failed has no connections to undo.
    ConnectDevice(device, true);
    D3DADAPTER_IDENTIFIER9 id{};
    device->GetDriver()->GetAdapterIdentifier(&id);
    JQ_LOG("graphics", 3, "graphics device %u: adapter %u, %s", static_cast<unsigned>(mDevices.size() - 1),
           static_cast<unsigned>(i), id.Description);
  }
  if (!mDevices.empty()) {
    // The device on the window's monitor is preferred. Without a window, in full screen or with no
    // matching monitor the search gives -1 and position 0 is taken. The change event goes out
    // after the choice, so its listeners can already ask for the active device.
    const sint32 k = FindAdapterOfOutputWindow();
    SetActiveAdapter(k < 0 ? 0 : k);
    cAttributeValueNone none(kTypeIdNoEventData);
    SendEvent(kMsgDevicesChanged, 0, &none);
  }
}

void cJQGraphic4System::ShutdownDevices() {
  // Destroy comes before the disconnection, so the events a device sends while being destroyed
  // still reach HandleEvent and the shader linkers are dropped. The list and the active index are
  // still intact during this loop, which lets the active device's events be relayed too.
  for (cJQGraphic4Device* d : mDevices) {
    d->Destroy();
    ConnectDevice(d, false);
  }
  for (cJQGraphic4Device* d : mDevices) d->Release();
  mDevices.clear();
  // With -1 GetActiveDevice gives null, so this also clears the pointer held by the capability
  // functions.
  SetActiveAdapter(-1);
  if (mpSoftware) mpSoftware->Release();
  mpSoftware = nullptr;
  if (mpD3D) mpD3D->Release();
  mpD3D = nullptr;
}

bool cJQGraphic4System::Stop() {
  // The system stops listening before the devices go, so no canvas event can start a rebuild
  // during the shutdown. The window pointer itself is kept, and a later start uses it again
  // without a lookup.
  if (mpWindow) {
    mpWindow->Disconnect(kMsgCanvasSizeMoveEvent, this, kMsgCanvasSizeMoveEvent);
    mpWindow->Disconnect(kMsgCanvasEvent, this, kMsgCanvasEvent);
  }
  ShutdownDevices();
  return true;
}

// ---- Adapters ----

void cJQGraphic4System::InstallActiveCaps() {
  // An index of -1 or one beyond the list gives no device, and null is then installed.
  cJQGraphic4Device* device = GetActiveDevice();
  JQSetActiveGraphicsDeviceCaps(device ? static_cast<cIJQGraphicsDeviceCaps*>(device) : nullptr);
}

void cJQGraphic4System::SetActiveAdapter(sint32 index) {
  mnActive = index;
  // The command module's capability functions follow the active device.
  InstallActiveCaps();
}

// The result is a position in mDevices, not an adapter ordinal, and can go straight to
// SetActiveAdapter. The callers read -1 differently: InitDirect3D falls back to position 0, while
// OnWindowMoved keeps the current device.
sint32 cJQGraphic4System::FindAdapterOfOutputWindow() {
  if (!mpWindow || mpWindow->IsFullScreen()) return -1;
  void* monitor = mpWindow->GetMonitor();
  if (!monitor) return -1;
  for (uint32 i = 0; i < mDevices.size(); ++i) {
    cJQGraphic4MonitorInfo* info = mDevices[i]->GetMonitorInfo();
    if (info && info->GetMonitor() == monitor) return static_cast<sint32>(i);
  }
  return -1;
}

// The pointer is borrowed: no reference is added, and it is valid only until the next shutdown or
// re-enumeration.
IDirect3D9* cJQGraphic4System::GetDirect3D(uint32 deviceType) {
  if (!IsDeviceTypeAvailable(deviceType)) return nullptr;
  return deviceType == 3 ? mpSoftware : mpD3D;
}

// The numbers are Direct3D's device types: 1 is hardware, 2 the reference rasteriser and 3
// software. Type 2 uses the same object as type 1 but needs the capability test made during
// enumeration.
bool cJQGraphic4System::IsDeviceTypeAvailable(uint32 deviceType) const {
  switch (deviceType) {
    case 1:
      return mpD3D != nullptr;
    case 2:
      return mpD3D != nullptr && mbReference;
    case 3:
      return mpSoftware != nullptr;
    default:
      return false;
  }
}

IDirect3DDevice9* cJQGraphic4System::GetNullDevice() {
  // Made on the first call and never deleted, so the pointer stays valid until the process ends,
  // whatever happens to this system.
  static cJQGraphic4NullDevice* device = new cJQGraphic4NullDevice();
  return device;
}

cJQGraphic4PixelFormatTable* cJQGraphic4System::GetPixelFormatTable() { return JQGetPixelFormatTable(); }
cJQGraphic4VertexFormatManager* cJQGraphic4System::GetVertexFormatManager() {
  return cJQGraphic4VertexFormatManager::Instance();
}
cJQGraphic4VertexDeclarationCache* cJQGraphic4System::GetVertexDeclarationCache() {
  return cJQGraphic4VertexDeclarationCache::Instance();
}
cJQGraphic4ShaderProgramsManager* cJQGraphic4System::GetShaderProgramsManager() {
  return cJQGraphic4ShaderProgramsManager::Instance();
}
// The leading :: is needed: inside the class the plain name means this method, which would then
// call itself without end.
cJQGraphic4ImageUtility* cJQGraphic4System::GetImageUtility() { return ::GetImageUtility(); }

const char* cJQGraphic4System::GetErrorText(HRESULT result) { return D3DResultName(result); }

HRESULT cJQGraphic4System::CreateMeshFVF(uint32 faces, uint32 vertices, uint32 options, uint32 fvf,
                                         IDirect3DDevice9* device, void** outMesh) {
  // Starts as null, so a failed creation that leaves it untouched hands null to the caller. What
  // is stored in outMesh is an ID3DXMesh pointer, and the caller must cast it back to that type
  // and release it.
  ID3DXMesh* mesh = nullptr;
  const HRESULT hr = D3DXCreateMeshFVF(faces, vertices, options, fvf, device, &mesh);
  if (outMesh) *outMesh = mesh;
  return hr;
}

HRESULT cJQGraphic4System::OptimizeFaces(const void* indices, uint32 faces, uint32 vertices, bool indices32,
                                         DWORD* remap) {
  // The remap buffer needs one entry per face, and indices32 must match the real width of the
  // indices.
  return D3DXOptimizeFaces(indices, faces, vertices, indices32, remap);
}

HRESULT cJQGraphic4System::OptimizeVertices(const void* indices, uint32 faces, uint32 vertices, bool indices32,
                                            DWORD* remap) {
  // Here the remap buffer needs one entry per vertex, not per face as in OptimizeFaces.
  return D3DXOptimizeVertices(indices, faces, vertices, indices32, remap);
}

// ---- Events ----

void cJQGraphic4System::HandleEvent(uint32 eventId, uintptr_t p1, cAttributeValue* p2, cIJQAttributeObject* sender) {
  switch (eventId) {
    case kMsgCanvasEvent:
      // The type id is tested before the cast because the payload arrives as a generic value. A
      // missing or differently typed payload drops the event.
      if (p2 && p2->GetTypeId() == kTypeIdCanvasEventData)
        OnCanvasEvent(static_cast<cJQGraphic4CanvasEventData*>(p2)->data.kind);
      return;
    case kMsgCanvasSizeMoveEvent:
      if (p2 && p2->GetTypeId() == kTypeIdCanvasSizeMoveEventData)
        OnWindowMoved(static_cast<cJQGraphic4SizeMoveEventData*>(p2)->data);
      return;
    case kMsgDeviceEvent: {
      // Before creation, after creation and before destruction the shader programs manager
      // drops its per-adapter objects (of every adapter position).
      const sint32 kind = (p2 && p2->GetTypeId() == kTypeIdDeviceEventData)
                              ? static_cast<cJQGraphic4DeviceEventData*>(p2)->data.kind
                              : -1;
      // With no usable payload the kind is -1, so nothing is released here, but the event can
      // still be relayed below.
      if (kind == 0 || kind == 1 || kind == 3)
        for (uint32 slot = 0; slot < kJQGraphic4MaxAdapters; ++slot) GetShaderProgramsManager()->ReleaseLinker(slot);
      cJQGraphic4Device* active = GetActiveDevice();
      // The active device is converted through the same chain of bases as the sender, so the two
      // addresses can be compared directly. Events of inactive devices end here, and those of the
      // active one go on with their arguments unchanged.
      if (active && sender == static_cast<cIJQAttributeObject*>(static_cast<cJQAttributeObject*>(active)))
        SendEvent(kMsgCurrentDeviceEvent, p1, p2);
      return;
    }
    case kMsgDeviceRenderSceneEvent: {
      cJQGraphic4Device* active = GetActiveDevice();
      if (active && sender == static_cast<cIJQAttributeObject*>(static_cast<cJQAttributeObject*>(active)))
        SendEvent(kMsgCurrentDeviceRenderSceneEvent, p1, p2);
      return;
    }
    default:
      cJQAttributeObject::HandleEvent(eventId, p1, p2, sender);
  }
}

// Handles a display configuration change, canvas event kind 8. It makes a second Direct3D object,
// compares its adapters with the devices held, and then either refreshes the monitor handles or
// rebuilds everything. Before the first enumeration or after a shutdown mpD3D is null and the
// event is ignored.
void cJQGraphic4System::OnCanvasEvent(sint32 kind) {
  if (kind != 8 || !mpD3D) return;
  cJQGraphic4Device* active = GetActiveDevice();
  // A rebuild now would destroy the device in the middle of its own creation.
  if (active && active->IsCreating()) return;
  // The settings are copied before anything is torn down, since a rebuild releases this device.
  // Without a live device an earlier saved copy stays in force.
  if (active && active->HasDevice()) {
    mbSavedSettings = true;
    active->GetSettings(&mSaved);
  }
  IDirect3D9* fresh = MakeDirect3D();
  // The loop runs only while no difference has been found. If no new object could be made, same is
  // false and the short circuit keeps the null pointer from being used.
  bool same = fresh && fresh->GetAdapterCount() == mDevices.size();
  for (uint32 k = 0; same && k < mDevices.size(); ++k) {
    // Each device keeps its own adapter ordinal: positions and ordinals differ once an adapter
    // without hardware capabilities was skipped.
    const uint32 ordinal = mDevices[k]->GetAdapter();
    D3DADAPTER_IDENTIFIER9 now{}, kept{};
    const HRESULT hr = fresh->GetAdapterIdentifier(ordinal, 0, &now);
    if (hr < 0) {
      // The temporary object is released before throwing, because the release at the end is not
      // reached on this path.
      fresh->Release();
      throw nWKGraphic4::cD3DException(hr);
    }
    mDevices[k]->GetDriver()->GetAdapterIdentifier(&kept);
    // The device identifier is compared as raw bytes, so one differing bit counts as another
    // adapter and leads to a rebuild.
    if (std::memcmp(&now.DeviceIdentifier, &kept.DeviceIdentifier, sizeof(now.DeviceIdentifier)) != 0) same = false;
  }
  if (same) {
    for (cJQGraphic4Device* d : mDevices) {
      void* monitor = mpD3D->GetAdapterMonitor(d->GetAdapter());
      if (d->GetMonitorInfo() && d->GetMonitorInfo()->GetMonitor() != monitor)
        d->GetMonitorInfo()->SetMonitor(static_cast<nJQWin::HMONITOR>(monitor));
    }
    active = GetActiveDevice();
    // In full screen or when the device is already marked for recreation the settings are not
    // applied, and the flag stays set so that a later display change can still use them.
    if (mbSavedSettings && active && !active->IsFullScreen() && !active->IsMarkedForRecreation()) {
      mbSavedSettings = false;
      active->ReplaceSettings(mSaved);
    }
  } else {
    // The order matters: InitDirect3D appends to the list and picks a new active device, so the
    // old list must be gone first and the pointer must be fetched again afterwards.
    ShutdownDevices();
    InitDirect3D();
    if (mpWindow) mpWindow->SetPaused(true);
    active = GetActiveDevice();
    if (mbSavedSettings && active) {
      mbSavedSettings = false;
      active->ReplaceSettings(mSaved);
    }
  }
  if (fresh) fresh->Release();
}

void cJQGraphic4System::OnWindowMoved(const sJQSizeMoveEvent& event) {
  cJQGraphic4Device* active = GetActiveDevice();
  // Nothing moves without a live device to take the settings from, and events with flag bit 0x10
  // set are ignored.
  if (!active || (event.flags & 0x10) || !active->HasDevice()) return;
  const sint32 k = FindAdapterOfOutputWindow();
  // Covers both a window on no known monitor and one still on the active device's monitor, so
  // ordinary moves cost only the search.
  if (k < 0 || k == mnActive) return;
  cJQGraphic4DeviceSettings settings;
  // The settings must be read before Destroy. With device 0 active and the window now on the
  // monitor of device 1, device 0 is destroyed, index 1 becomes active and device 1 is created
  // with device 0's settings. If that fails, device 1 stays active but is marked lost.
  active->GetSettings(&settings);
  active->Destroy();
  SetActiveAdapter(k);
  if (!GetActiveDevice()->Create(settings)) GetActiveDevice()->MarkLost();
}

// The caller has to take the first reference. The conversion goes through cJQAttributeObject, the
// same base that QueryInterface hands out for kIIDJQGraphic4System.
cIJQUnknown* JQNewGraphic4System() { return static_cast<cJQAttributeObject*>(new cJQGraphic4System()); }
