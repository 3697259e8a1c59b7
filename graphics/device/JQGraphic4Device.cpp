/*
 * Keeps a Direct3D 9 device working through creation, loss, reset and destruction, and draws
 * frames on it. Init prepares the monitor, driver, texture manager and state object for one
 * adapter and has to come before scenes or draws. Paint events then drive the work: OnPaint
 * creates a pending device, sends scene events around BeginScene and EndScene, presents, and
 * answers a lost device with MarkLost or CreateOrReset. Draws first balance the texture budget and
 * push deferred state to Direct3D. mbRecreate marks a device that waits to be rebuilt, while
 * mbCreating keeps paints out during teardown.
 */
#include "graphics/device/JQGraphic4Device.h"

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <thread>

#include "framework/util/JQLog.h"
#include "graphics/JQGraphic4Errors.h"
#include "graphics/JQGraphic4Events.h"
#include "graphics/device/JQGraphic4OutputWindow.h"
#include "graphics/device/JQGraphic4System.h"
#include "graphics/resources/JQGraphic4Resource.h"

using namespace nJQD3D9;
using nWKGraphic4::ThrowIfFailed;

namespace {

// The texture manager balances its budget when the pending or usage change exceeds its
// threshold in magnitude.
void BalanceIfNeeded(cJQGraphic4TextureManager* manager) {
  const int64_t threshold = manager->GetBalanceParameters().threshold;
  // The comparison is strict, so a change exactly as large as the threshold does not trigger
  // balancing. Changes in both directions count, because the magnitude is compared.
  if (std::llabs(static_cast<int64_t>(manager->GetPendingChange())) > threshold ||
      std::llabs(static_cast<int64_t>(manager->GetUsageChange())) > threshold)
    manager->Balance();
}

void SleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

template <class T>
void ReleaseAndNull(T*& p) {
  if (p) {
    // The member is cleared before the release, so code that runs during Release finds null
    // instead of an object that is going away.
    T* q = p;
    p = nullptr;
    q->Release();
  }
}

}  // namespace

cJQGraphic4Device::cJQGraphic4Device(cJQGraphic4System* system) : mpSystem(system) {}

cJQGraphic4Device::~cJQGraphic4Device() {
  if (mpD3DDevice) {
    try {
      Destroy();
    } catch (...) {
      // A destructor must not throw; the objects are released below in any case.
    }
  }
  // After a complete Destroy the device objects are already null and this does nothing; it matters
  // when Destroy threw halfway. The device itself goes last, because the other objects were made
  // from it.
  ReleaseDeviceObjects();
  ReleaseAndNull(mpMonitor);
  ReleaseAndNull(mpState);
  if (mpTextureManager) mpTextureManager->ReleaseAll();
  ReleaseAndNull(mpTextureManager);
  ReleaseAndNull(mpDriver);
  ReleaseAndNull(mpD3DDevice);
}

bool cJQGraphic4Device::QueryInterface(uint32 iid, void** out) {
  if (!out) return false;
  switch (iid) {
    case kIIDJQGraphic4Device:
    case kIIDJQGraphic4DeviceDX2:
      *out = static_cast<cIJQGraphic4DeviceDX*>(this);
      AddRef();
      return true;
    case kIIDJQGraphic4NativeDevice:
      *out = mpD3DDevice;
      // The native pointer is handed out without AddRef, unlike the cases above, so the caller
      // must not release it. Without a device the output is null and the answer is false.
      return mpD3DDevice != nullptr;
    default:
      return cJQAttributeObject::QueryInterface(iid, out);
  }
}

const cAttributeInfoTable& cJQGraphic4Device::GetAttributeInfoTable() { return JQGraphic4DeviceInfoTable(); }

void cJQGraphic4Device::HandleEvent(uint32 eventId, uintptr_t p1, cAttributeValue* p2, cIJQAttributeObject* sender) {
  if (eventId == kMsgCanvasEvent) {
    // The type id is checked before the cast. A payload of another type is dropped here and does
    // not reach the base class.
    if (p2 && p2->GetTypeId() == kTypeIdCanvasEventData)
      OnPaint(static_cast<cJQGraphic4CanvasEventData*>(p2)->data.kind);
  } else if (eventId == kMsgCanvasSizeMoveEvent) {
    if (p2 && p2->GetTypeId() == kTypeIdCanvasSizeMoveEventData)
      OnResize(static_cast<cJQGraphic4SizeMoveEventData*>(p2)->data);
  } else {
    cJQAttributeObject::HandleEvent(eventId, p1, p2, sender);
  }
}

// ---- Set-up ----

IDirect3D9* cJQGraphic4Device::GetDirect3D(uint32 deviceType) {
  return mpSystem ? mpSystem->GetDirect3D(deviceType) : nullptr;
}

bool cJQGraphic4Device::Init(uint32 adapter) {
  try {
    IDirect3D9* d3d = GetDirect3D(1);
    if (!d3d) return false;
    void* monitor = d3d->GetAdapterMonitor(adapter);
    auto* info = new cJQGraphic4MonitorInfo();
    info->AddRef();
    ReleaseAndNull(mpMonitor);
    mpMonitor = info;
    mpMonitor->SetMonitor(static_cast<nJQWin::HMONITOR>(monitor));
    mnAdapter = adapter;
    // The constructor can throw, so it runs before the old state, texture manager and driver are
    // released; on failure those three stay in place.
    auto* driver = new cJQGraphic4DX9Driver(adapter, this);
    driver->AddRef();
    ReleaseAndNull(mpState);
    if (mpTextureManager) mpTextureManager->ReleaseAll();
    ReleaseAndNull(mpTextureManager);
    ReleaseAndNull(mpDriver);
    mpDriver = driver;
    mpTextureManager = new cJQGraphic4TextureManager(this);
    mpTextureManager->AddRef();
    mpState = new cJQGraphic4DeviceStateDX(this, mpDriver);
    mpState->AddRef();
  } catch (const nWKGraphic4::cD3DException&) {
    return false;
  }
  // No device exists for the driver to query yet, so it describes the adapter under the current
  // flags.
  mpDriver->Init(nullptr, mSettings.flags);
  return true;
}

// ---- Output window ----

void cJQGraphic4Device::WindowPaused(bool paused) {
  if (mpWindow) mpWindow->SetPaused(paused);
}
void cJQGraphic4Device::WindowFullScreen(bool on) {
  if (mpWindow) mpWindow->SetFullScreen(on);
}
void cJQGraphic4Device::WindowFill() {
  if (mpWindow) mpWindow->FillBackground();
}
void cJQGraphic4Device::WindowActivate() {
  if (mpWindow) mpWindow->Activate(true);
}

// ---- Events ----

void cJQGraphic4Device::SendDeviceEvent(sint32 kind) {
  // The event data lives on the stack, so a receiver must not keep a pointer to it after the event
  // returns.
  cJQGraphic4DeviceEventData data(sJQKindEvent{kind});
  SendEvent(kMsgDeviceEvent, 0, &data);
}

void cJQGraphic4Device::SendSceneEvent(sint32 kind) {
  cJQGraphic4RenderSceneEventData data(sJQKindEvent{kind});
  SendEvent(kMsgDeviceRenderSceneEvent, 0, &data);
}

// ---- Lifecycle ----

bool cJQGraphic4Device::SetFlags(uint32 flags) {
  if (flags == mSettings.flags) return true;
  if (IsReady() && !mbRecreate) {
    // The new flags go into a copy. Create compares them with mSettings.flags to decide on a full
    // teardown, so writing them to mSettings first would hide the change.
    cJQGraphic4DeviceSettings copy = mSettings;
    copy.flags = flags;
    return Create(copy);
  }
  // Not ready: keep the flags for the next creation (dropping them while reporting success
  // would lose the caller's change) and let the driver describe the device they ask for.
  mSettings.flags = flags;
  if (mpDriver && !mpD3DDevice) mpDriver->Init(nullptr, mSettings.flags);
  return true;
}

bool cJQGraphic4Device::Create(const cJQGraphic4DeviceSettings& settings) {
  // Changed flags need a new device, while other settings can be applied by a reset. This runs
  // before existed is computed, so a flag change gets one creation attempt. With equal flags and
  // an existing device, a failed reset is followed by a teardown and a second attempt from
  // nothing.
  if (settings.flags != mSettings.flags) Destroy();
  mSettings = settings;
  const bool existed = mpD3DDevice != nullptr;
  if (CreateOrReset()) return true;
  Destroy();
  if (existed) {
    if (CreateOrReset()) return true;
    Destroy();
  }
  return false;
}

void cJQGraphic4Device::ReplaceSettings(const cJQGraphic4DeviceSettings& settings) {
  // Destroy clears mbRecreate, so MarkLost has to come after it. The new device is not made here;
  // the next paint finds no device and mbRecreate set, and creates it.
  Destroy();
  mSettings = settings;
  MarkLost();
}

void cJQGraphic4Device::MarkLost() {
  // Repeated calls send kLost only once until the flag is cleared. It is set before the event goes
  // out, so a listener that calls back in returns here.
  if (mbRecreate) return;
  mbRecreate = true;
  SendDeviceEvent(kLost);
  WindowFill();
}

void cJQGraphic4Device::ReleaseSurfaceObjects() {
  for (uint32 i = 0; i < 3; ++i) {
    if (mRenderTargets[i]) {
      // The device object is given up explicitly, because dropping this reference alone would not
      // free it while others still hold the wrapper. Direct3D 9 refuses a reset while default-pool
      // surfaces remain.
      mRenderTargets[i]->ReleaseDeviceObject();
      ReleaseAndNull(mRenderTargets[i]);
    }
  }
  mnRenderTargets = 0;
  if (mpDepth) {
    mpDepth->ReleaseDeviceObject();
    ReleaseAndNull(mpDepth);
  }
}

void cJQGraphic4Device::ReleaseDeviceObjects() {
  ReleaseAndNull(mpQuery);
  ReleaseAndNull(mpFinishSurface);
  ReleaseAndNull(mpWorkaroundTexture);
  ReleaseSurfaceObjects();
}

void cJQGraphic4Device::Destroy() {
  if (HasDevice()) WindowPaused(true);
  // These steps need a working device: an open scene is closed, the state goes back to defaults
  // and is flushed, and listeners hear of the end while the device still exists.
  if (IsReady()) {
    if (mnSceneDepth != 0) ThrowIfFailed(mpD3DDevice->EndScene());
    mpState->ResetToDefaults(127);
    mpState->FlushDeferredState(127);
    SendDeviceEvent(kBeforeDestroy);
  }
  Finish();
  // From here until the flag is cleared, OnPaint returns at once and cannot use a half-released
  // device.
  mbCreating = true;
  if (mpTextureManager) mpTextureManager->ReleaseAll();
  if (mpState) mpState->ReleaseDeviceObjects();
  ReleaseDeviceObjects();
  ReleaseAndNull(mpD3DDevice);
  // The driver is initialized again with a null device, so that it no longer describes the one
  // just released.
  if (mpDriver) mpDriver->Init(nullptr, mSettings.flags);
  mbFullScreen = mbRecreate = mbLost = mbCreating = false;
  WindowFullScreen(false);
  WindowFill();
}

// ---- Scenes and drawing ----

sint32 cJQGraphic4Device::BeginScene() {
  // Scenes nest, and only the outermost pair reaches Direct3D. A nested call returns the new depth
  // instead of a result code: a second BeginScene returns 2 and its EndScene returns 1. The depth
  // is already raised when a failure throws, which is why OnPaint sets it back to zero.
  if (mnSceneDepth++ != 0) return mnSceneDepth;
  mpState->FlushDeferredState(127);
  const HRESULT hr = mpD3DDevice ? mpD3DDevice->BeginScene() : D3DERR_INVALIDCALL;
  ThrowIfFailed(hr);
  return hr;
}

sint32 cJQGraphic4Device::EndScene() {
  if (mnSceneDepth-- != 1) return mnSceneDepth;
  const HRESULT hr = mpD3DDevice ? mpD3DDevice->EndScene() : D3DERR_INVALIDCALL;
  ThrowIfFailed(hr);
  return hr;
}

void cJQGraphic4Device::Draw(uint32 kind, uint32 primitiveCount, uint32 firstVertex) {
  // Balancing comes before the flush, so any state it defers still reaches the device ahead of the
  // draw.
  BalanceIfNeeded(mpTextureManager);
  if (mpState->HasDeferredItems()) mpState->FlushDeferredState(127);
  // Direct3D numbers its primitive types from 1 while kind starts at 0, so kind 3 becomes 4, the
  // triangle list.
  ThrowIfFailed(mpD3DDevice->DrawPrimitive(static_cast<D3DPRIMITIVETYPE>(kind + 1), firstVertex, primitiveCount));
}

void cJQGraphic4Device::DrawIndexed(uint32 kind, uint32 primitiveCount, sint32 baseVertex, uint32 lowestIndex,
                                    uint32 vertexCount, uint32 firstIndex) {
  BalanceIfNeeded(mpTextureManager);
  if (mpState->HasDeferredItems()) mpState->FlushDeferredState(127);
  // lowestIndex and vertexCount describe the range of vertices the indices touch, counted from
  // baseVertex; firstIndex is where reading starts in the index buffer.
  ThrowIfFailed(mpD3DDevice->DrawIndexedPrimitive(static_cast<D3DPRIMITIVETYPE>(kind + 1), baseVertex, lowestIndex,
                                                  vertexCount, firstIndex, primitiveCount));
}

void cJQGraphic4Device::ProcessVertices(uint32 firstSource, uint32 firstDestination, uint32 count,
                                        cIJQUnknown* destination, cIJQUnknown* declaration) {
  mpState->PrepareProcessVertices();
  void* buffer = nullptr;
  void* decl = nullptr;
  if (destination) destination->QueryInterface(kIIDJQGraphic4NativeVertexBuffer, &buffer);
  if (declaration) declaration->QueryInterface(kIIDJQGraphic4NativeVertexDeclaration, &decl);
  // A failed call is not reported: the destination keeps what it held.
  (void)mpD3DDevice->ProcessVertices(firstSource, firstDestination, count,
                                     static_cast<IDirect3DVertexBuffer9*>(buffer),
                                     static_cast<IDirect3DVertexDeclaration9*>(decl), 0x1800);
  // Since a failed call does not throw, the state changed by PrepareProcessVertices is restored in
  // that case too.
  mpState->RestoreAfterProcessVertices();
}

uint32 cJQGraphic4Device::ColorByte(float c) {
  // Scales by 256, not 255, and clamps: 0.5 gives 128, and 1.0 gives 256, which is cut to 255. The
  // negated test below also turns NaN into 0.
  const float v = std::nearbyint(c * 256.0f);
  if (!(v > 0.0f)) return 0;
  return v >= 255.0f ? 255u : static_cast<uint32>(v);
}

uint32 cJQGraphic4Device::PackColor(const float color[4]) {
  // The components are in the order alpha, red, green, blue, as D3DCOLOR expects: {1, 0.5, 0, 0}
  // becomes 0xFF800000.
  return (ColorByte(color[0]) << 24) | (ColorByte(color[1]) << 16) | (ColorByte(color[2]) << 8) |
         ColorByte(color[3]);
}

bool cJQGraphic4Device::HasStencil(IDirect3DSurface9* surface) {
  if (!surface) return false;
  D3DSURFACE_DESC desc{};
  ThrowIfFailed(surface->GetDesc(&desc));
  cIJQGraphic4PixelFormat* f = JQGetPixelFormatTable()->GetByFormat(desc.Format);
  void* p = nullptr;
  // Formats that are not in the table or do not offer the depth-stencil interface count as having
  // no stencil. The reference gained here is released below.
  if (!f || !f->QueryInterface(0x5AC389B6, &p) || !p) return false;
  auto* ds = static_cast<cIJQGraphic4PixelFormatDepthStencil*>(p);
  const bool stencil = ds->GetStencilBits() != 0;
  ds->Release();
  return stencil;
}

void cJQGraphic4Device::Clear(uint32 flags, const float color[4], float depth, uint32 stencil) {
  if (mpState->HasDeferredItems()) mpState->FlushDeferredState(24);
  // Read after the flush, so this is the surface the clear will act on. Direct3D fails the whole
  // call when depth or stencil is requested without a matching buffer, so those bits are dropped
  // first.
  IDirect3DSurface9* ds = mpState->GetBoundDepthStencil();
  DWORD d3dFlags = 0;
  if (flags & kClearColor) d3dFlags |= D3DCLEAR_TARGET;
  if ((flags & kClearDepth) && ds) d3dFlags |= D3DCLEAR_ZBUFFER;
  if ((flags & kClearStencil) && HasStencil(ds)) d3dFlags |= D3DCLEAR_STENCIL;
  if (!d3dFlags) return;
  ThrowIfFailed(mpD3DDevice->Clear(0, nullptr, d3dFlags, PackColor(color), depth, stencil));
}

namespace {
IDirect3DSurface9* NativeOf(cIJQGraphic4Surface* s) {
  if (!s) return nullptr;
  void* p = nullptr;
  // No reference is released here, so the result is only to be used while the surface object
  // lives.
  if (!s->QueryInterface(kIIDJQGraphic4NativeSurface, &p)) return nullptr;
  return static_cast<IDirect3DSurface9*>(p);
}
}  // namespace

void cJQGraphic4Device::ClearTargets(cIJQGraphic4Surface* const colors[4], cIJQGraphic4Surface* depth,
                                     const RECT* rect, uint32 flags, const float color[4], float depthValue,
                                     uint32 stencil) {
  IDirect3DSurface9* ds = NativeOf(depth);
  DWORD d3dFlags = 0;
  if (flags & kClearColor) d3dFlags |= D3DCLEAR_TARGET;
  if ((flags & kClearDepth) && ds) d3dFlags |= D3DCLEAR_ZBUFFER;
  if ((flags & kClearStencil) && HasStencil(ds)) d3dFlags |= D3DCLEAR_STENCIL;
  D3DRECT r{};
  if (rect) r = D3DRECT{rect->left, rect->top, rect->right, rect->bottom};
  for (uint32 i = 0; i < 4 && d3dFlags; ++i) {
    if (!colors[i]) continue;
    mpState->BindTargetsForClear(NativeOf(colors[i]), ds, colors[i]->GetWidth(), colors[i]->GetHeight());
    ThrowIfFailed(mpD3DDevice->Clear(rect ? 1 : 0, rect ? &r : nullptr, d3dFlags, PackColor(color), depthValue,
                                     stencil));
    // The depth surface is shared by all targets and is cleared only with the first non-null one.
    // For a depth-only clear this leaves no flags, so the loop stops after one call.
    d3dFlags &= ~(D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL);
  }
  // The targets were bound directly for the clear, so the deferred state must be applied again
  // before the next draw.
  mpState->MarkDeferredStateDirty();
}

void cJQGraphic4Device::GetRenderTargetSize(uint32* width, uint32* height) const {
  if (mpState) {
    mpState->GetRenderTargetSize(width, height);
  } else {
    *width = *height = 0;
  }
}

void cJQGraphic4Device::Finish() {
  if (!IsReady() || mbRecreate || (!mpQuery && !mpFinishSurface)) return;
  mpState->FlushDeferredState(127);
  if (mpQuery) {
    ThrowIfFailed(mpQuery->Issue(D3DISSUE_END));
    uint32 data = 0;
    // Waits actively until the GPU has reached the query. The flush flag pushes queued commands
    // out, without which the wait might not end; an error code such as a lost device also ends the
    // loop.
    while (mpQuery->GetData(&data, 4, D3DGETDATA_FLUSH) == S_FALSE) {
    }
    return;
  }
  if (!mpState->GetBoundRenderTarget()) return;
  static uint32 counter = 0;
  // Without a query, the wait is forced by clearing a small surface and locking it, since the lock
  // cannot return before the clear is done. The clear color changes each time, and the unsigned
  // counter may wrap.
  mpState->BindTargetsForClear(mpFinishSurface, nullptr, 16, 16);
  ThrowIfFailed(mpD3DDevice->Clear(0, nullptr, D3DCLEAR_TARGET, counter, 1.0f, 0));
  counter += 0x08080808;
  D3DLOCKED_RECT locked{};
  ThrowIfFailed(mpFinishSurface->LockRect(&locked, nullptr, D3DLOCK_NOSYSLOCK));
  static_cast<uint8*>(locked.pBits)[0] ^= 0x88;
  ThrowIfFailed(mpFinishSurface->UnlockRect());
  mpState->MarkDeferredStateDirty();
}

void cJQGraphic4Device::DumpInfo(std::string* out) {
  std::string text;
  const std::string bar(80, '=');
  text += bar + "\n";
  text += "=                                Device info                                   =\n";
  text += bar + "\n";
  if (mpDriver) mpDriver->WriteDeviceInfo(text);
  if (mpState) mpState->DumpStateBlockStatistics(text);
  text += "\n";
  // The report is appended, so text already in the string is kept. With a null pointer it goes to
  // the log.
  if (out) {
    *out += text;
  } else {
    JQLogMessage(__FILE__, __LINE__, "graphics", 1, "%s", text.c_str());
  }
}

bool cJQGraphic4Device::GetIntProperty(sint32 index, uint32* out) {
  // Negative indexes are refused before the cast to unsigned. On failure the output is left
  // untouched.
  if (!mpDriver || index < 0 || static_cast<uint32>(index) >= cJQGraphic4DX9Driver::kIntPropertyCount) return false;
  *out = mpDriver->GetIntProperty(static_cast<uint32>(index));
  return true;
}

bool cJQGraphic4Device::GetBoolProperty(sint32 index, bool* out) {
  if (!mpDriver || index < 0 || static_cast<uint32>(index) >= cJQGraphic4DX9Driver::kBoolPropertyCount)
    return false;
  *out = mpDriver->GetBoolProperty(static_cast<uint32>(index));
  return true;
}

// ---- The frame ----

void cJQGraphic4Device::OnPaint(sint32 kind) {
  // Kind 3 draws a frame, while kind 7 only checks the device and recovers it if needed.
  if ((kind != 3 && kind != 7) || mbCreating) return;
  if (!mpD3DDevice && mbRecreate) {
    if (!CreateOrReset()) {
      MarkLost();
      // The pause keeps repeated paints from spinning while creation keeps failing.
      SleepMs(100);
    }
  }
  if (!mpD3DDevice) return;
  HRESULT r = mpD3DDevice->TestCooperativeLevel();
  if (kind == 3 && r == S_OK && !mbRecreate) {
    try {
      SendSceneEvent(0);
      BeginScene();
      // Only this event is sent inside the scene; 0 comes before it opens and 2 after it closes,
      // ahead of Present.
      SendSceneEvent(1);
      EndScene();
      SendSceneEvent(2);
      r = mpD3DDevice->Present(nullptr, nullptr, nullptr, nullptr);
      if (mSettings.flags & kSetupFinishAfterPresent) Finish();
    } catch (const nWKGraphic4::cD3DException& e) {
      if (mnSceneDepth != 0) {
        // A leftover depth would make the next BeginScene count as nested and never reach
        // Direct3D. The scene is closed directly and its result ignored, because the exception
        // already carries the error to handle.
        mnSceneDepth = 0;
        if (mpD3DDevice) mpD3DDevice->EndScene();
      }
      r = e.GetResult();
    }
  }
  // Results from TestCooperativeLevel, Present and caught exceptions all arrive here. A lost
  // device cannot be reset yet, so it is marked and retried on later paints; D3DERR_DEVICENOTRESET
  // means a reset is now possible. Other failures are left to the next paint.
  if (r == D3DERR_DRIVERINTERNALERROR) {
    if (!CreateOrReset()) throw nJQGraphic4::cError(nJQGraphic4::cError::kInternalDriverError);
  } else if (r == D3DERR_DEVICELOST) {
    MarkLost();
    SleepMs(100);
  } else if (r == D3DERR_DEVICENOTRESET) {
    if (!CreateOrReset()) MarkLost();
  }
}

void cJQGraphic4Device::OnResize(const sJQSizeMoveEvent& event) {
  if (!IsReady() || mbRecreate || (event.flags & (0x08 | 0x10))) return;
  // A move without a size change needs no reset: with an 800 by 600 target, an event from 100 to
  // 900 across and 50 to 650 down returns here.
  if (mnRenderTargets > 0 && mRenderTargets[0] &&
      static_cast<sint32>(mRenderTargets[0]->GetWidth()) == event.right - event.left &&
      static_cast<sint32>(mRenderTargets[0]->GetHeight()) == event.bottom - event.top)
    return;
  if (!CreateOrReset()) MarkLost();
}
