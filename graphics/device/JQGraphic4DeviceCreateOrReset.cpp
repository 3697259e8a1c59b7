// Creation and reset of a device's Direct3D device: mode and format choice with fallbacks,
// presentation parameters, create / reset with the multisample and back-buffer fallbacks, the
// surfaces and auxiliary objects, and the first clear-and-present.
#include "graphics/JQGraphic4Errors.h"
#include "graphics/device/JQGraphic4Device.h"
#include "graphics/device/JQGraphic4DeviceSelect.h"
#include "graphics/device/JQGraphic4OutputWindow.h"
#include "graphics/device/JQGraphic4System.h"
#include "graphics/resources/JQGraphic4Resource.h"
#include "graphics/resources/JQGraphic4Surfaces.h"

using namespace nJQD3D9;
using nWKGraphic4::ThrowIfFailed;

namespace {

// Serves both as the interface id that BitsOf queries a format for and as the family filter when
// back-buffer formats are enumerated.
constexpr uint32 kFamilyRGB = 0x9AC38991;
// Packed as alpha, red, green, blue: 0xFF404080 is opaque with red 64, green 64 and blue 128.
constexpr D3DCOLOR kFirstFrameColor = 0xFF404080;

// Formats are compared by pointer, so two modes match only when they share the same format object.
bool SameMode(const cJQGraphic4DisplayMode& a, const cJQGraphic4DisplayMode& b) {
  return a.width == b.width && a.height == b.height && a.pixelAspect == b.pixelAspect &&
         a.refreshRate == b.refreshRate && a.format == b.format;
}

// A null format, or one outside the RGB family, counts as 32 bits, so the mode search still has a
// depth to look for.
uint32 BitsOf(cIJQGraphic4PixelFormat* format) {
  if (!format) return 32;
  void* p = nullptr;
  if (!format->QueryInterface(kFamilyRGB, &p) || !p) return 32;
  static_cast<cIJQUnknown*>(p)->Release();
  return format->GetBitsPerPixel();
}

// Zero covers no format, a format without the depth-stencil interface, and one with no stencil
// bits; the caller then searches without a stencil requirement.
uint32 StencilBitsOf(cIJQGraphic4PixelFormat* format) {
  if (!format) return 0;
  void* p = nullptr;
  if (!format->QueryInterface(0x5AC389B6, &p) || !p) return 0;
  auto* ds = static_cast<cIJQGraphic4PixelFormatDepthStencil*>(p);
  const uint32 bits = ds->GetStencilBits();
  ds->Release();
  return bits;
}

// A surface object of a class wrapping one of the device's own surfaces.
cIJQGraphic4Surface* WrapSurface(cIJQUnknown* made, cIJQGraphic4DeviceDX* device, IDirect3DSurface9* native) {
  // The temporary AddRef keeps the new object alive across both queries. The caller receives the
  // reference taken by the kIIDJQGraphic4Surface query and has to release it; the result is null
  // if the object lacks that interface.
  if (!made) return nullptr;
  made->AddRef();
  void* dx = nullptr;
  void* surface = nullptr;
  made->QueryInterface(kIIDJQGraphic4SurfaceDX, &dx);
  made->QueryInterface(kIIDJQGraphic4Surface, &surface);
  if (dx) {
    static_cast<cIJQGraphic4SurfaceDX*>(dx)->AttachSurface(device, native);
    static_cast<cIJQGraphic4SurfaceDX*>(dx)->Release();
  }
  made->Release();
  return static_cast<cIJQGraphic4Surface*>(surface);
}

}  // namespace

bool cJQGraphic4Device::CreateOrReset() {
  return CreateOrResetInner();
}

// Returns true only when the device ends up ready and the created events have gone out. A lost
// device or a failed creation returns false, while driver internal errors and other failed setup
// calls can throw.
bool cJQGraphic4Device::CreateOrResetInner() {
  cJQGraphic4PixelFormatTable* table = JQGetPixelFormatTable();
  const bool windowed = mSettings.IsWindowed();
  // Fallback modes are written to this copy, so mSettings keeps the requested mode and a later
  // call tries it again.
  cJQGraphic4DisplayMode m = mSettings.mode;

  // 1. Display mode.
  if (!windowed) {
    cJQGraphic4DisplayModeRange modes = mpDriver->EnumDisplayModes(nullptr);
    bool found = false;
    if (modes.position) {
      // The walk advances a clone, leaving the range at its start for the SelectDisplayMode
      // searches below.
      cJQRefPtr<cJQGraphic4DisplayModeList> it(modes.position->Clone());
      for (cJQGraphic4DisplayMode mode; !it->IsEqual(modes.last.get()) && it->GetCurrent(&mode); it->Next()) {
        if (SameMode(mode, m)) {
          found = true;
          break;
        }
      }
    }
    if (!found) {
      cJQGraphic4DisplayMode chosen;
      const uint32 bits = BitsOf(m.format);
      // Each search is looser than the one before. A 1920x1080 request with a 32-bit format at 75
      // Hz is tried as such, then as 1920x1080 with depths 16 to 32 and refresh rate 0, then as
      // 800x600 on the same loose terms.
      if (SelectDisplayMode(&chosen, modes, m.width, m.height, bits, bits, m.refreshRate, 1000) ||
          SelectDisplayMode(&chosen, modes, m.width, m.height, 16, 32, 0, 1000) ||
          SelectDisplayMode(&chosen, modes, 800, 600, 16, 32, 0, 1000)) {
        m = chosen;
      } else {
        Destroy();
        return false;
      }
    }
  }

  // 2-3. Display format and device type.
  cIJQGraphic4PixelFormat* display = windowed ? table->GetUnknown() : m.format;
  // No device exists for this call to use, so null is passed; the driver is initialised again with
  // the real device once creation succeeds. The returned type also selects the Direct3D object and
  // decides whether finish helpers are made.
  const uint32 deviceType = mpDriver->Init(nullptr, mSettings.flags);

  // 4. Back-buffer format: the requested one when supported, else the deepest RGB format.
  cIJQGraphic4PixelFormat* backBuffer = nullptr;
  if (mSettings.backBufferFormat &&
      mpDriver->IsFormatSupported(mSettings.backBufferFormat, kResourceKindBackBuffer, display))
    backBuffer = mSettings.backBufferFormat;
  if (!backBuffer) {
    cJQGraphic4PixelFormatRange formats = mpDriver->EnumFormats(kResourceKindBackBuffer, display, kFamilyRGB);
    if (formats.position) {
      cJQRefPtr<cJQGraphic4PixelFormatList> it(formats.position->Copy());
      for (; !it->IsEqual(formats.last.get()) && it->GetCurrent(); it->Next()) {
        cIJQGraphic4PixelFormat* f = it->GetCurrent();
        // The strict comparison keeps the first format among equals: depths 16, 32, 32 select the
        // first 32-bit entry.
        if (!backBuffer || f->GetBitsPerPixel() > backBuffer->GetBitsPerPixel()) backBuffer = f;
      }
    }
  }
  if (!backBuffer) {
    Destroy();
    return false;
  }

  // 5. Depth-stencil format.
  cIJQGraphic4PixelFormat* depth = nullptr;
  if (mSettings.depthStencilFormat &&
      mpDriver->IsDepthStencilSupported(mSettings.depthStencilFormat, kResourceKindDepthStencilSurface, display,
                                        backBuffer))
    depth = mSettings.depthStencilFormat;
  if (!depth) {
    cJQGraphic4PixelFormatRange formats =
        mpDriver->EnumDepthStencilFormats(kResourceKindDepthStencilSurface, display, backBuffer);
    // Only the stencil size of the refused format is carried over. If 8 bits were wanted and
    // nothing offers them, the second search accepts a format without that requirement.
    const uint32 stencil = StencilBitsOf(mSettings.depthStencilFormat);
    depth = SelectDepthStencilFormat(formats, 0, stencil, false);
    if (!depth && stencil) depth = SelectDepthStencilFormat(formats, 0, 0, false);
  }
  if (!depth) {
    Destroy();
    return false;
  }

  // 6-11. Tell listeners, close what is open and release what a reset drops.
  SendDeviceEvent(kBeforeCreate);
  // This has to be tested before mbCreating is set, because IsReady is false from then on. The
  // open scene is ended without changing mnSceneDepth, which lets the ending below reopen it.
  if (IsReady()) {
    if (mnSceneDepth != 0) ThrowIfFailed(mpD3DDevice->EndScene());
    mpState->ResetToDefaults(127);
    mpState->FlushDeferredState(127);
    mpTextureManager->EvictManagedResources();
  }
  Finish();
  mbCreating = true;
  // Both flags start clear so that the check after the create or reset loop sees only losses from
  // this attempt.
  mbRecreate = mbLost = false;
  WindowPaused(true);
  WindowActivate();
  // Direct3D 9 refuses Reset while default-pool resources or extra references to the device's
  // surfaces remain, so these three releases must come before it.
  mpState->ReleaseDeviceObjects();
  ReleaseDeviceObjects();
  mpTextureManager->ReleaseDefaultPoolResources();

  // 12. Full-screen window style.
  if (!windowed) WindowFullScreen(true);

  // 13-15. Presentation parameters.
  D3DSWAPEFFECT swap = D3DSWAPEFFECT_DISCARD;
  // The copy flag takes precedence over flipping. Multisampling is legal in Direct3D 9 only with
  // the discard effect, so the other two leave type and quality at zero.
  if (mSettings.flags & kSetupCopySwapEffect) {
    swap = D3DSWAPEFFECT_COPY;
  } else if (mpDriver->GetBoolOption(4)) {
    swap = D3DSWAPEFFECT_FLIP;
  }
  uint32 msType = 0, msQuality = 0;
  if (swap == D3DSWAPEFFECT_DISCARD) {
    msType = mSettings.multiSampleType;
    msQuality = mSettings.multiSampleQuality;
    SelectMultisampleType(&msType, &msQuality, mpDriver, display, backBuffer);
  }
  D3DPRESENT_PARAMETERS pp{};
  // Zero sizes in windowed mode make Direct3D take the back-buffer size from the window's client
  // area.
  pp.BackBufferWidth = windowed ? 0 : m.width;
  pp.BackBufferHeight = windowed ? 0 : m.height;
  pp.BackBufferFormat = static_cast<D3DFORMAT>(backBuffer->GetFormat());
  // The copy effect permits a single back buffer, and Direct3D 9 allows at most three otherwise: a
  // request for 5 becomes 3.
  pp.BackBufferCount = swap == D3DSWAPEFFECT_COPY ? 1 : std::min<uint32>(mSettings.backBufferCount, 3);
  pp.MultiSampleType = static_cast<D3DMULTISAMPLE_TYPE>(msType);
  pp.MultiSampleQuality = msQuality;
  pp.SwapEffect = swap;
  pp.hDeviceWindow = mpWindow ? reinterpret_cast<HWND>(mpWindow->GetWindowHandle()) : nullptr;
  pp.Windowed = windowed ? 1 : 0;
  pp.EnableAutoDepthStencil = 1;
  pp.AutoDepthStencilFormat = static_cast<D3DFORMAT>(depth->GetFormat());
  pp.Flags = 4;  // D3DPRESENTFLAG_DEVICECLIP
  pp.FullScreen_RefreshRateInHz = windowed ? 0 : m.refreshRate;
  pp.PresentationInterval =
      ((mSettings.flags & kSetupVSync) && !mpDriver->GetBoolOption(3)) ? 1u : 0x80000000u;

  // 16. Behaviour flags.
  DWORD behaviour;
  // These are D3DCREATE values: 0x20 software, 0x40 hardware and 0x80 mixed vertex processing. A
  // driver reporting just one of the two properties gets mixed. The pure-device bit 0x10 is added
  // only to hardware processing, which Direct3D requires.
  const bool hwFixed = mpDriver->GetBoolProperty(0), hwShaders = mpDriver->GetBoolProperty(2);
  if (!hwFixed && !hwShaders) {
    behaviour = 0x20;
  } else if (mSettings.flags & kSetupMixedVP) {
    behaviour = 0x80;
  } else {
    behaviour = (hwFixed && hwShaders) ? 0x40 : 0x80;
  }
  if (behaviour == 0x40 && mpDriver->GetBoolProperty(7)) behaviour |= 0x10;
  if (!mpDriver->GetBoolOption(2)) behaviour |= 0x100;

  // Weakens the parameters by one step per call and returns false when nothing is left, which ends
  // the retry loops. With 4 samples and 3 back buffers the attempts are 4/3, none/3, none/1.
  auto dropFallback = [&](void) -> bool {
    if (pp.MultiSampleType != D3DMULTISAMPLE_NONE) {
      pp.MultiSampleType = D3DMULTISAMPLE_NONE;
      pp.MultiSampleQuality = 0;
      return true;
    }
    if (pp.BackBufferCount != 1) {
      pp.BackBufferCount = 1;
      return true;
    }
    return false;
  };

  // Only the create path writes this. A failed reset leaves it at S_OK and is recognised through
  // mbLost instead.
  HRESULT result = S_OK;
  bool newlyCreated = false;
  if (mpD3DDevice) {
    // 17. Reset path.
    for (;;) {
      // Direct3D writes actual values back into the structure, so every attempt gets a fresh copy
      // and pp keeps the requested ones.
      D3DPRESENT_PARAMETERS copy = pp;
      const HRESULT hr = mpD3DDevice->Reset(&copy);
      if (hr >= 0) {
        // Leaving full screen takes two resets: the first drops the exclusive mode, then the
        // window style is restored, and the second sizes the back buffer to the restored window.
        // Clearing mbFullScreen first stops a third round.
        if (windowed && mbFullScreen) {
          mbFullScreen = false;
          WindowFullScreen(false);
          continue;
        }
        break;
      }
      // Weaker parameters cannot cure a lost device or an internal driver error, so those two skip
      // the fallback.
      if (hr != D3DERR_DEVICELOST && hr != D3DERR_DRIVERINTERNALERROR && dropFallback()) continue;
      MarkLost();
      mbLost = true;
      mpState->ReleaseDeviceObjects();
      mpTextureManager->ReleaseAll();
      break;
    }
  } else {
    // 18. Create path.
    IDirect3D9* d3d = GetDirect3D(deviceType);
    for (;;) {
      D3DPRESENT_PARAMETERS copy = pp;
      IDirect3DDevice9* device = nullptr;
      result = d3d ? d3d->CreateDevice(mnAdapter, static_cast<D3DDEVTYPE>(deviceType), pp.hDeviceWindow, behaviour,
                                       &copy, &device)
                   : D3DERR_NOTAVAILABLE;
      if (result == D3DERR_DEVICELOST) {
        MarkLost();
        break;
      }
      if (result < 0) {
        if (dropFallback()) continue;
        break;
      }
      if (mpD3DDevice) mpD3DDevice->Release();
      mpD3DDevice = device;
      newlyCreated = true;
      mpTextureManager->EstimateTextureMemory(mnAdapter, mpD3DDevice, deviceType);
      D3DPRESENT_PARAMETERS again = pp;
      const HRESULT hr = mpD3DDevice->Reset(&again);
      // The device is kept here and result stays successful; mbLost skips the surface setup, and
      // the next call takes the reset path.
      if (hr == D3DERR_DEVICELOST) {
        mbLost = true;
        MarkLost();
      } else if (hr == D3DERR_DRIVERINTERNALERROR) {
        // Cleared before throwing, otherwise IsReady would stay false after the exception.
        mbCreating = false;
        throw nJQGraphic4::cError(nJQGraphic4::cError::kInternalDriverError);
      } else if (hr < 0) {
        // A device whose first reset failed is not usable: release it and report the
        // creation as failed (the paint loop tries again), never ready with no surfaces.
        mpD3DDevice->Release();
        mpD3DDevice = nullptr;
        result = hr;
      }
      break;
    }
  }

  // 19.
  mbCreating = false;
  const bool failed = result < 0 || !mpD3DDevice;
  if (!failed && !mbLost && !mbRecreate) {
    // 20-21.
    mbRecreate = mbLost = false;
    mbFullScreen = !windowed;
    mpDriver->Init(mpD3DDevice, mSettings.flags);
    // 22.
    mpTextureManager->ReleaseUnsupportedResources();
    // 23. Back buffers.
    mnRenderTargets = std::min<uint32>(pp.BackBufferCount ? pp.BackBufferCount : 1, 3);
    for (uint32 i = 0; i < mnRenderTargets; ++i) {
      IDirect3DSurface9* native = nullptr;
      ThrowIfFailed(mpD3DDevice->GetBackBuffer(0, i, D3DBACKBUFFER_TYPE_MONO, &native));
      mRenderTargets[i] = WrapSurface(JQNewGraphic4RenderTargetSurface(), this, native);
      // GetBackBuffer added a reference for the caller, and this gives it back.
      native->Release();
    }
    // 24. Depth.
    {
      IDirect3DSurface9* native = nullptr;
      ThrowIfFailed(mpD3DDevice->GetDepthStencilSurface(&native));
      mpDepth = WrapSurface(JQNewGraphic4DepthStencilSurface(), this, native);
      native->Release();
    }
    // 25. Finish helpers.
    if (deviceType != 3) {
      if (mpDriver->GetBoolOption(0)) {
        IDirect3DQuery9* query = nullptr;
        const HRESULT hr = mpD3DDevice->CreateQuery(D3DQUERYTYPE_EVENT, &query);
        // D3DERR_NOTAVAILABLE is tolerated: mpQuery stays null and the small lockable render
        // target below takes its place.
        if (hr == S_OK) {
          mpQuery = query;
        } else if (query) {
          query->Release();
        }
        if (hr < 0 && hr != D3DERR_NOTAVAILABLE) ThrowIfFailed(hr);
      }
      if (!mpQuery)
        ThrowIfFailed(mpD3DDevice->CreateRenderTarget(16, 16, pp.BackBufferFormat, D3DMULTISAMPLE_NONE, 0, 1,
                                                      &mpFinishSurface, nullptr));
      if (mpDriver->GetBoolOption(6))
        ThrowIfFailed(mpD3DDevice->CreateTexture(8, 8, 1, 0, D3DFMT_DXT1, D3DPOOL_DEFAULT, &mpWorkaroundTexture,
                                                 nullptr));
    }
    // 26.
    mpState->InitDevice(mpD3DDevice);
    // 27.
    ThrowIfFailed(mpD3DDevice->SetFVF(2));  // D3DFVF_XYZ
    DWORD passes = 0;
    // Used as a probe of the new device. A loss or an internal driver error is handled separately;
    // any other failure merely skips the first frame, and the device still counts as created.
    const HRESULT valid = mpD3DDevice->ValidateDevice(&passes);
    bool skipFirstFrame = false;
    if (valid == D3DERR_DEVICELOST) {
      MarkLost();
      skipFirstFrame = true;
    } else if (valid == D3DERR_DRIVERINTERNALERROR) {
      throw nJQGraphic4::cError(nJQGraphic4::cError::kInternalDriverError);
    } else {
      ThrowIfFailed(mpD3DDevice->SetVertexDeclaration(nullptr));
      if (valid < 0) skipFirstFrame = true;
    }
    // 28. Show the first frame in every back buffer.
    if (!skipFirstFrame && (mbFullScreen || newlyCreated)) {
      HRESULT present = S_OK;
      // One pass more than the back-buffer count, so the front buffer is covered too: 2 back
      // buffers give 3 presents. The loop stops at the first failed present.
      for (uint32 i = 0; i < pp.BackBufferCount + 1 && present >= 0; ++i) {
        ThrowIfFailed(mpD3DDevice->Clear(0, nullptr, D3DCLEAR_TARGET, kFirstFrameColor, 1.0f, 0));
        present = mpD3DDevice->Present(nullptr, nullptr, nullptr, nullptr);
      }
      if (present == D3DERR_DEVICELOST) {
        MarkLost();
      } else if (present == D3DERR_DRIVERINTERNALERROR) {
        throw nJQGraphic4::cError(nJQGraphic4::cError::kInternalDriverError);
      } else {
        ThrowIfFailed(present);
      }
    }
  }

  // 29. Ending.
  WindowActivate();
  // In this method mbFullScreen becomes true only after a successful setup, so a failed switch
  // from windowed mode also takes back the full-screen style applied earlier.
  WindowFullScreen(mbFullScreen);
  WindowPaused(!IsReady());
  if (!failed && IsReady() && !mbRecreate) {
    SendDeviceEvent(kCreated);
    SendDeviceEvent(kCreated2);
    // Reopens the scene that was ended before the reset, after the listeners have handled both
    // created events, so that callers' nested scene counts still match the device.
    if (mnSceneDepth != 0) ThrowIfFailed(mpD3DDevice->BeginScene());
    return true;
  }
  WindowFill();
  return false;
}
