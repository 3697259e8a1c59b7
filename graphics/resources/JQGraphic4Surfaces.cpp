/*
 * Wraps Direct3D 9 surfaces as graphics resources that can be created, locked, stretched and
 * copied. Creation goes from ReadyDevice through a device call to Finish, which swaps in the new
 * native surface and registers the object with the device's texture manager. Locks describe the
 * mapped memory in a cJQGraphic4SurfaceLock. Copies clip both rectangles first and then pick a
 * device transfer, a row-by-row CPU copy or a detour through a system-memory staging surface,
 * depending on the pools and usage of the two sides. An object without a native surface counts as
 * empty.
 */
#include "graphics/resources/JQGraphic4Surfaces.h"

#include <algorithm>
#include <cstring>

#include "graphics/device/JQGraphic4DX9Driver.h"
#include "graphics/resources/JQGraphic4MemorySurface.h"

using namespace nJQD3D9;
using nJQWin::FALSE;
using nJQWin::TRUE;
using nWKGraphic4::ThrowIfFailed;

namespace {

// Samples per pixel, used to scale the memory sizes. The non-maskable type names no count, so it
// is taken as 2 at quality 0 and 4 above that. The other types have their sample count as their
// numeric value.
uint32 Samples(const D3DSURFACE_DESC& d) {
  if (d.MultiSampleType == D3DMULTISAMPLE_NONE) return 1;
  if (d.MultiSampleType == D3DMULTISAMPLE_NONMASKABLE) return d.MultiSampleQuality ? 4 : 2;
  return static_cast<uint32>(d.MultiSampleType);
}

D3DSURFACE_DESC DescOf(IDirect3DSurface9* s) {
  D3DSURFACE_DESC d{};
  ThrowIfFailed(s->GetDesc(&d));
  return d;
}

// cJQGraphic4Surface answers this id with its raw pointer and adds no reference, so the callers
// here do not release the result. Null for a null or empty surface.
IDirect3DSurface9* NativeOf(cIJQGraphic4Surface* s) {
  void* out = nullptr;
  if (!s || !s->QueryInterface(kIIDJQGraphic4NativeSurface, &out)) return nullptr;
  return static_cast<IDirect3DSurface9*>(out);
}

// The part of a native surface that belongs to a texture, if any (a reference is added).
IDirect3DBaseTexture9* ContainerOf(IDirect3DSurface9* s) {
  void* out = nullptr;
  if (FAILED(s->GetContainer(IID_IDirect3DBaseTexture9, &out)) || !out) return nullptr;
  return static_cast<IDirect3DBaseTexture9*>(out);
}

// Trims the rectangle in place to 0..width and 0..height. On false nothing is left, and the
// rectangle may have its edges crossed.
bool ClipRect(RECT& r, LONG width, LONG height) {
  r.left = std::max<LONG>(r.left, 0);
  r.top = std::max<LONG>(r.top, 0);
  r.right = std::min<LONG>(r.right, width);
  r.bottom = std::min<LONG>(r.bottom, height);
  return r.right > r.left && r.bottom > r.top;
}

}  // namespace

// ---- Base ---------------------------------------------------------------------------------------
cJQGraphic4Surface::~cJQGraphic4Surface() {
  ReleaseDeviceObject();
  if (mpNative) mpNative->Release();
}

bool cJQGraphic4Surface::QueryInterface(uint32 iid, void** out) {
  if (!out) return false;
  void* answer = nullptr;
  if (iid == mnOwnId1 || (mnOwnId2 && iid == mnOwnId2)) {
    answer = static_cast<cIJQGraphic4LockableSurface*>(this);
  } else if (iid == kIIDJQGraphic4NativeSurface || iid == kIIDJQGraphic4NativeResource) {
    *out = mpNative;
    // The two native ids differ only on an empty object: the surface id succeeds with a null
    // pointer, the resource id fails. Neither adds a reference, unlike the interface answers
    // below.
    return mpNative != nullptr || iid == kIIDJQGraphic4NativeSurface;
  } else if (iid == kIIDJQUnknown || iid == kIIDJQGraphic4Object || iid == kIIDJQGraphic4Resource ||
             iid == kIIDJQGraphic4Surface) {
    answer = static_cast<cIJQGraphic4LockableSurface*>(this);
  } else if (iid == kIIDJQGraphic4SurfaceDX) {
    answer = static_cast<cIJQGraphic4SurfaceDX*>(this);
  } else {
    return false;
  }
  AddRef();
  *out = answer;
  return true;
}

uint32 cJQGraphic4Surface::Release() {
  if (mnRefCount <= 1) {
    mnRefCount = 0;
    delete this;
    return 0;
  }
  return static_cast<uint32>(--mnRefCount);
}

D3DSURFACE_DESC cJQGraphic4Surface::Describe() const { return DescOf(mpNative); }

void cJQGraphic4Surface::ReleaseDeviceObject() {
  if (!mpNative) return;
  // Texture levels are skipped because AttachLevel, unlike AttachSurface, does not register the
  // object. The removal has to come before DetachLevel, which clears mpDevice.
  if (mpDevice && !(mnKind & kSurfaceKindTextureLevel))
    if (cIJQGraphic4ResourceRegistry* manager = mpDevice->GetTextureManager()) manager->RemoveResource(this);
  DetachLevel();
}

void cJQGraphic4Surface::DetachLevel() {
  // The pointer moves to a local so that the object is already empty when the native reference is
  // dropped.
  IDirect3DSurface9* native = mpNative;
  mpNative = nullptr;
  mpDevice = nullptr;
  mnWidth = mnHeight = 0;
  if (native) native->Release();
}

uint32 cJQGraphic4Surface::GetSystemMemorySize() {
  uint32 size = static_cast<uint32>(sizeof(cJQGraphic4Surface));
  if (!mpNative) return size;
  const D3DSURFACE_DESC d = Describe();
  // Default-pool surfaces count only as video memory, system-memory and scratch ones only here.
  // Managed surfaces count in both totals, since Direct3D backs their video copy with one in
  // system memory.
  if (d.Pool != D3DPOOL_DEFAULT) size += Samples(d) * JQGraphic4SurfaceBytes(d.Format, d.Width, d.Height);
  return size;
}

D3DPOOL cJQGraphic4Surface::GetPool() { return mpNative ? Describe().Pool : D3DPOOL_DEFAULT; }

uint32 cJQGraphic4Surface::GetVideoMemorySize() {
  if (!mpNative) return 0;
  const D3DSURFACE_DESC d = Describe();
  if (d.Pool == D3DPOOL_SYSTEMMEM || d.Pool == D3DPOOL_SCRATCH) return 0;
  return Samples(d) * JQGraphic4SurfaceBytes(d.Format, d.Width, d.Height);
}

cIJQGraphic4PixelFormat* cJQGraphic4Surface::GetPixelFormat() {
  return mpNative ? JQGraphic4FormatOf(Describe().Format) : nullptr;
}
cIJQGraphic4PixelFormat* cJQGraphic4TextureLevelSurface::GetPixelFormat() {
  if (!mpNative) return nullptr;
  // A P8 level is answered as A8, which also has one byte per pixel, so sizes worked out from the
  // format stay right. The lock functions look the format up themselves and do not make this swap.
  const D3DFORMAT f = Describe().Format;
  return JQGraphic4FormatOf(f == D3DFMT_P8 ? D3DFMT_A8 : f);
}
D3DMULTISAMPLE_TYPE cJQGraphic4Surface::GetMultiSampleType() {
  return mpNative ? Describe().MultiSampleType : D3DMULTISAMPLE_NONE;
}
DWORD cJQGraphic4Surface::GetMultiSampleQuality() { return mpNative ? Describe().MultiSampleQuality : 0; }

void cJQGraphic4Surface::AttachLevel(cIJQGraphic4DeviceDX* device, IDirect3DSurface9* surface) {
  // The new surface is referenced before the old one is released, so attaching the surface already
  // held cannot destroy it.
  if (surface) surface->AddRef();
  if (mpNative) mpNative->Release();
  mpNative = surface;
  mpDevice = device;
  mnWidth = mnHeight = 0;
  if (surface) {
    const D3DSURFACE_DESC d = DescOf(surface);
    mnWidth = static_cast<uint16>(d.Width);
    mnHeight = static_cast<uint16>(d.Height);
  }
}

void cJQGraphic4Surface::AttachSurface(cIJQGraphic4DeviceDX* device, IDirect3DSurface9* surface) {
  AttachLevel(device, surface);
  if (device)
    if (cIJQGraphic4ResourceRegistry* manager = device->GetTextureManager()) manager->AddResource(this);
}

cIJQGraphic4DeviceDX* cJQGraphic4Surface::ReadyDevice(cIJQUnknown* device, bool evict) {
  cIJQGraphic4DeviceDX* dx = JQGraphic4DeviceOf(device);
  if (!dx || !dx->IsReady()) return nullptr;
  // The depth-stencil and render-target creators ask for this, so that managed resources give up
  // video memory before a default-pool allocation; plain offscreen surfaces do not. It only helps
  // if it runs before the create call.
  if (evict)
    if (cIJQGraphic4ResourceRegistry* manager = dx->GetTextureManager()) manager->EvictManagedResources();
  return dx;
}

bool cJQGraphic4Surface::Finish(cIJQGraphic4DeviceDX* device, HRESULT hr, IDirect3DSurface9* surface) {
  // An invalid call means wrong arguments and throws. Other failures, such as running out of video
  // memory, return false and leave the object's previous surface in place, because that one is
  // released only below.
  if (hr == D3DERR_INVALIDCALL) throw nWKGraphic4::cD3DException(hr);
  if (FAILED(hr) || !surface) return false;
  // This also takes the object off the manager's list before AttachSurface adds it again, so
  // creating a second time does not register it twice.
  ReleaseDeviceObject();
  AttachSurface(device, surface);
  surface->Release();  // the object holds its own reference
  return true;
}

bool cJQGraphic4OffscreenSurface::CreateSurface(cIJQUnknown* device, uint32 width, uint32 height,
                                                cIJQGraphic4PixelFormat* format, uint32 poolKind) {
  cIJQGraphic4DeviceDX* dx = ReadyDevice(device, false);
  if (!dx || !format) return false;
  D3DPOOL pool = D3DPOOL_DEFAULT;
  // Kind 1 is system memory and 2 is scratch. Kind 3 prefers system memory but falls back to
  // scratch when the driver does not support the format as a plain surface, since the scratch pool
  // is not bound by what the device supports. Any other value keeps the default pool.
  switch (poolKind) {
    case 1: pool = D3DPOOL_SYSTEMMEM; break;
    case 2: pool = D3DPOOL_SCRATCH; break;
    case 3:
      pool = dx->GetDriver() && dx->GetDriver()->IsFormatSupported(format, kResourceKindPlainSurface)
                 ? D3DPOOL_SYSTEMMEM
                 : D3DPOOL_SCRATCH;
      break;
    default: break;
  }
  IDirect3DSurface9* s = nullptr;
  const HRESULT hr = dx->GetD3DDevice()->CreateOffscreenPlainSurface(width, height, D3DFORMAT(format->GetFormat()),
                                                                     pool, &s, nullptr);
  return Finish(dx, hr, s);
}

bool cJQGraphic4OffscreenSurface::IsValidForDevice() {
  if (!mpNative) return false;
  // Scratch surfaces do not depend on the device's formats, so they stay valid even without a
  // driver.
  if (Describe().Pool == D3DPOOL_SCRATCH) return true;
  cJQGraphic4DX9Driver* driver = mpDevice ? mpDevice->GetDriver() : nullptr;
  return driver && driver->IsFormatSupported(GetPixelFormat(), kResourceKindPlainSurface);
}

bool cJQGraphic4DepthStencilSurface::CreateSurface(cIJQUnknown* device, uint32 width, uint32 height,
                                                   cIJQGraphic4PixelFormat* format, D3DMULTISAMPLE_TYPE type,
                                                   DWORD quality) {
  cIJQGraphic4DeviceDX* dx = ReadyDevice(device, true);
  if (!dx || !format) return false;
  IDirect3DSurface9* s = nullptr;
  // FALSE turns discarding off, so the depth contents are kept when another depth surface is set.
  const HRESULT hr = dx->GetD3DDevice()->CreateDepthStencilSurface(width, height, D3DFORMAT(format->GetFormat()),
                                                                   type, quality, FALSE, &s, nullptr);
  return Finish(dx, hr, s);
}

bool cJQGraphic4RenderTargetSurface::CreateSurface(cIJQUnknown* device, uint32 width, uint32 height,
                                                   cIJQGraphic4PixelFormat* format, D3DMULTISAMPLE_TYPE type,
                                                   DWORD quality) {
  cIJQGraphic4DeviceDX* dx = ReadyDevice(device, true);
  if (!dx || !format) return false;
  IDirect3DSurface9* s = nullptr;
  // FALSE makes the target non-lockable, which is what lets it take a multisample type. Its pixels
  // are therefore read through GetRenderTargetData, not through a lock.
  const HRESULT hr = dx->GetD3DDevice()->CreateRenderTarget(width, height, D3DFORMAT(format->GetFormat()), type,
                                                            quality, FALSE, &s, nullptr);
  return Finish(dx, hr, s);
}

bool cJQGraphic4LockableRenderTarget::CreateSurface(cIJQUnknown* device, uint32 width, uint32 height,
                                                    cIJQGraphic4PixelFormat* format) {
  cIJQGraphic4DeviceDX* dx = ReadyDevice(device, true);
  if (!dx || !format) return false;
  IDirect3DSurface9* s = nullptr;
  // TRUE makes the target lockable. Direct3D 9 does not lock multisampled targets, so the type and
  // quality are fixed here and are not parameters.
  const HRESULT hr = dx->GetD3DDevice()->CreateRenderTarget(width, height, D3DFORMAT(format->GetFormat()),
                                                            D3DMULTISAMPLE_NONE, 0, TRUE, &s, nullptr);
  return Finish(dx, hr, s);
}

// ---- Locks --------------------------------------------------------------------------------------
void JQGraphic4FillSurfaceLock(cJQGraphic4SurfaceLock* lock, cIJQGraphic4Surface* owner, const RECT& r,
                               const D3DLOCKED_RECT& locked, cIJQGraphic4PixelFormat* format) {
  lock->SetSurface(owner);
  lock->left = r.left;
  lock->top = r.top;
  lock->right = r.right;
  lock->bottom = r.bottom;
  lock->bits = static_cast<uint8*>(locked.pBits);
  lock->pitch = locked.Pitch;
  const uint32 width = static_cast<uint32>(r.right - r.left);
  // Without a known format a block counts as one row high and rowBytes becomes 0. The rectangle is
  // in pixels, while rowBytes and rowCount describe storage: a rectangle from row 0 to row 8 in a
  // format with 4-row blocks has a rowCount of 2.
  const uint32 block = format && format->GetBlockHeight() ? format->GetBlockHeight() : 1;
  lock->rowBytes = format ? format->GetRowBytes(width) : 0;
  lock->rowCount = std::max<uint32>(1, JQGraphic4StorageRows(r, block));
}

uint32 JQGraphic4StorageRows(const RECT& r, uint32 blockHeight) {
  // Every storage row the rectangle touches: a level whose height is not a multiple of the
  // block height still stores its last rows in a whole block row.
  if (r.bottom <= r.top || r.top < 0) return 0;
  // The bottom is rounded up and the top down to block rows. With 4-row blocks, rows 0 to 10 give
  // 13 / 4 - 0 = 3, and rows 6 to 9 give 12 / 4 - 6 / 4 = 3 - 1 = 2. The block height must not be
  // 0; callers replace 0 with 1.
  const uint32 top = uint32(r.top), bottom = uint32(r.bottom);
  return (bottom + blockHeight - 1) / blockHeight - top / blockHeight;
}

bool cJQGraphic4Surface::LockRect(cJQGraphic4SurfaceLock* lock, sint32 x, sint32 y, sint32 width, sint32 height,
                                  bool readOnly) {
  if (!lock) return false;
  if (!mpNative) {
    lock->Empty();
    return false;
  }
  // A negative start shortens the size by the part cut off: x = -5 with width 20 becomes x = 0
  // with width 15.
  if (x < 0) {
    width += x;
    x = 0;
  }
  if (y < 0) {
    height += y;
    y = 0;
  }
  const D3DSURFACE_DESC d = Describe();
  // The 64-bit subtraction keeps an x beyond the right edge from wrapping around in unsigned
  // arithmetic. It gives a negative width instead, which the next test catches.
  width = static_cast<sint32>(std::min<int64_t>(width, int64_t(d.Width) - x));
  height = static_cast<sint32>(std::min<int64_t>(height, int64_t(d.Height) - y));
  // A rectangle wholly outside the surface is no error: the result is true with an emptied lock,
  // and no native lock is taken. A true result alone does not mean that there are bits.
  if (width <= 0 || height <= 0) {
    lock->Empty();
    return true;
  }
  const RECT r{x, y, x + width, y + height};
  D3DLOCKED_RECT locked{};
  ThrowIfFailed(mpNative->LockRect(&locked, &r, D3DLOCK_NOSYSLOCK | (readOnly ? D3DLOCK_READONLY : 0)));
  // Raised only once ThrowIfFailed has passed, so a failed native lock leaves the count as it was.
  ++mnLockCount;
  JQGraphic4FillSurfaceLock(lock, this, r, locked, JQGraphic4FormatOf(d.Format));
  return true;
}

bool cJQGraphic4Surface::LockAll(cJQGraphic4SurfaceLock* lock, bool readOnly) {
  if (!lock) return false;
  if (!mpNative) {
    lock->Empty();
    return false;
  }
  const D3DSURFACE_DESC d = Describe();
  D3DLOCKED_RECT locked{};
  // A null rectangle asks Direct3D for the whole surface, so bits points at pixel 0, 0.
  ThrowIfFailed(mpNative->LockRect(&locked, nullptr, D3DLOCK_NOSYSLOCK | (readOnly ? D3DLOCK_READONLY : 0)));
  ++mnLockCount;
  JQGraphic4FillSurfaceLock(lock, this, RECT{0, 0, LONG(d.Width), LONG(d.Height)}, locked, JQGraphic4FormatOf(d.Format));
  return true;
}

void cJQGraphic4Surface::Unlock(cJQGraphic4SurfaceLock* lock) {
  --mnLockCount;
  // The native unlock needs nothing from the lock description, so a null lock is accepted. A given
  // one is emptied, as its pointer is no longer valid after this call.
  if (mpNative) ThrowIfFailed(mpNative->UnlockRect());
  if (lock) lock->Empty();
}

// ---- Stretching ---------------------------------------------------------------------------------
bool JQGraphic4CanStretchSurfaces(cIJQGraphic4DeviceDX* device, cIJQGraphic4Surface* source, const RECT& sourceRect,
                                  cIJQGraphic4Surface* destination, const RECT& destinationRect, bool stretching,
                                  D3DTEXTUREFILTERTYPE* filter) {
  // Set before the first early return, so a refusal also leaves the caller with a defined filter.
  if (filter) *filter = D3DTEXF_NONE;
  if (!device || !source || !destination || source == destination) return false;
  // StretchRect works only between surfaces in the default pool.
  if (source->GetPool() != D3DPOOL_DEFAULT || destination->GetPool() != D3DPOOL_DEFAULT) return false;
  const uint32 both = kSurfaceKindDepthStencil | kSurfaceKindRenderTarget;
  const uint32 sk = source->GetSurfaceKind(), dk = destination->GetSurfaceKind();
  // A surface marked as both depth-stencil and render target has no single entry in the type table
  // below.
  if ((sk & both) == both || (dk & both) == both) return false;
  static const uint32 kTypes[6] = {1, 4, 11, 12, 2, 7};
  const auto typeOf = [](uint32 kind) {
    // Plain surfaces start at 0, depth-stencil ones at 2 and render targets at 4, and a texture
    // level adds 1. A render target that is a texture level gives 4 + 1 = 5, which selects 7.
    const uint32 index = ((kind & kSurfaceKindDepthStencil) ? 2 : (kind & kSurfaceKindRenderTarget) ? 4 : 0) +
                         ((kind & kSurfaceKindTextureLevel) ? 1 : 0);
    return kTypes[index];
  };
  cJQGraphic4DX9Driver* driver = device->GetDriver();
  if (!driver) return false;
  const sint32 sourceSize[2] = {sint32(source->GetWidth()), sint32(source->GetHeight())};
  const sint32 destinationSize[2] = {sint32(destination->GetWidth()), sint32(destination->GetHeight())};
  if (!driver->CanStretchRect(typeOf(sk), sourceSize, sourceRect, source->GetPixelFormat(), typeOf(dk),
                              destinationSize, destinationRect, destination->GetPixelFormat()))
    return false;
  if (filter) {
    const D3DCAPS9* caps = driver->GetCurrentCaps();
    // Without caps no filter bit is set, so the filter comes out as D3DTEXF_NONE. Linear or point
    // is chosen only when the device can both shrink and enlarge with it.
    const DWORD f = caps ? caps->StretchRectFilterCaps : 0;
    if (stretching)
      *filter = (f & D3DPTFILTERCAPS_MINFLINEAR) && (f & D3DPTFILTERCAPS_MAGFLINEAR) ? D3DTEXF_LINEAR : D3DTEXF_NONE;
    else
      *filter = (f & D3DPTFILTERCAPS_MINFPOINT) && (f & D3DPTFILTERCAPS_MAGFPOINT) ? D3DTEXF_POINT : D3DTEXF_NONE;
  }
  return true;
}

bool cJQGraphic4Surface::StretchRectFrom(const RECT* destinationRect, cIJQGraphic4Surface* source,
                                         const RECT* sourceRect) {
  IDirect3DSurface9* native = NativeOf(source);
  if (!native || !mpNative || !mpDevice) return false;
  const D3DSURFACE_DESC sd = DescOf(native), dd = Describe();
  RECT sr = sourceRect ? *sourceRect : RECT{0, 0, LONG(sd.Width), LONG(sd.Height)};
  RECT dr = destinationRect ? *destinationRect : RECT{0, 0, LONG(dd.Width), LONG(dd.Height)};
  // Rectangles that clip to nothing leave nothing to draw, and that counts as success.
  if (!JQGraphic4ClipStretchRects(&dr, RECT{0, 0, LONG(dd.Width), LONG(dd.Height)}, &sr,
                                  RECT{0, 0, LONG(sd.Width), LONG(sd.Height)}))
    return true;
  // Sizes are compared after clipping, since those are the ones drawn. Equal sizes ask for point
  // filtering; a 100 x 50 source drawn to 200 x 50 asks for linear.
  const bool stretching = (sr.right - sr.left) != (dr.right - dr.left) || (sr.bottom - sr.top) != (dr.bottom - dr.top);
  D3DTEXTUREFILTERTYPE filter = D3DTEXF_NONE;
  if (!JQGraphic4CanStretchSurfaces(mpDevice, source, sr, this, dr, stretching, &filter)) return false;
  return SUCCEEDED(mpDevice->GetD3DDevice()->StretchRect(native, &sr, mpNative, &dr, filter));
}

bool cJQGraphic4Surface::StretchFrom(cIJQGraphic4Surface* source) { return StretchRectFrom(nullptr, source, nullptr); }

bool cJQGraphic4Surface::CopyRectFrom(const POINT& destination, cIJQGraphic4Surface* source, const RECT* sourceRect) {
  return JQGraphic4CopySurfaceRect(source, sourceRect, this, destination);
}

bool cJQGraphic4Surface::CopyFrom(cIJQGraphic4Surface* source) {
  return JQGraphic4CopySurfaceRect(source, nullptr, this, POINT{0, 0});
}

// ---- Exact copies -------------------------------------------------------------------------------
bool JQGraphic4CopySurfaceRectCPU(IDirect3DSurface9* source, const RECT& sourceRect, IDirect3DSurface9* destination,
                                  const RECT& destinationRect) {
  // Locks both surfaces and moves rows with memcpy. The rectangles must have equal sizes and
  // already lie inside their surfaces. Each false return comes before the first byte is written,
  // so a caller can still try another path.
  const D3DSURFACE_DESC sd = DescOf(source), dd = DescOf(destination);
  // Levels of video-memory textures cannot be locked.
  for (IDirect3DSurface9* side : {source, destination}) {
    const D3DSURFACE_DESC d = side == source ? sd : dd;
    // Surfaces outside the default pool and dynamic ones skip the container test. A default-pool
    // surface that belongs to no texture passes it too, and then LockRect below decides by failing
    // or succeeding.
    if (d.Pool != D3DPOOL_DEFAULT || (d.Usage & D3DUSAGE_DYNAMIC)) continue;
    if (IDirect3DBaseTexture9* container = ContainerOf(side)) {
      // Only the presence of a container matters here, so the reference ContainerOf added is
      // dropped at once.
      container->Release();
      return false;
    }
  }
  // Bytes of one format copied into rows of another would overrun the destination.
  if (sd.Format != dd.Format) return false;
  cIJQGraphic4PixelFormat* format = JQGraphic4FormatOf(sd.Format);
  if (!format) return false;
  // Blocks are copied whole: both rectangles start on block edges, and one that ends inside a
  // block does so at the destination's edge, where the rest of the block is padding (elsewhere
  // the block's other pixels, outside the rectangle, would be overwritten).
  const LONG bw = LONG(format->GetBlockWidth()), bh = LONG(format->GetBlockHeight());
  if (bw > 1 || bh > 1) {
    const LONG w = sourceRect.right - sourceRect.left, h = sourceRect.bottom - sourceRect.top;
    const auto inside = [](LONG v, LONG step) { return step > 1 && v % step != 0; };
    if (inside(sourceRect.left, bw) || inside(destinationRect.left, bw) || inside(sourceRect.top, bh) ||
        inside(destinationRect.top, bh))
      return false;
    // With 4 x 4 blocks, a copy 10 wide passes only if it ends at the destination's right edge, as
    // when a 10-wide level is filled from x = 0. A copy 8 wide may end anywhere.
    if ((inside(w, bw) && destinationRect.right != LONG(dd.Width)) ||
        (inside(h, bh) && destinationRect.bottom != LONG(dd.Height)))
      return false;
  }
  D3DLOCKED_RECT from{}, to{};
  if (FAILED(source->LockRect(&from, &sourceRect, D3DLOCK_READONLY | D3DLOCK_NOSYSLOCK))) return false;
  if (FAILED(destination->LockRect(&to, &destinationRect, D3DLOCK_NOSYSLOCK))) {
    // The source is already locked at this point and would stay so if this path just returned.
    ThrowIfFailed(source->UnlockRect());
    return false;
  }
  const uint32 width = uint32(sourceRect.right - sourceRect.left);
  const uint32 block = format->GetBlockHeight() ? format->GetBlockHeight() : 1;
  // The storage rows of both rectangles (a partly used last block row included); never more
  // than the destination holds.
  const uint32 rows = std::max<uint32>(
      1, std::min(JQGraphic4StorageRows(sourceRect, block), JQGraphic4StorageRows(destinationRect, block)));
  const uint32 rowBytes = format->GetRowBytes(width);  // whole blocks for block-compressed formats
  // Each side advances by its own pitch, because the two surfaces may pad their rows differently.
  // Only rowBytes are copied, so padding is left alone.
  for (uint32 r = 0; r < rows; ++r)
    std::memcpy(static_cast<uint8*>(to.pBits) + size_t(r) * to.Pitch,
                static_cast<const uint8*>(from.pBits) + size_t(r) * from.Pitch, rowBytes);
  ThrowIfFailed(source->UnlockRect());
  ThrowIfFailed(destination->UnlockRect());
  return true;
}

namespace {

// A system-memory surface of the same size and format (holding what keeps it alive).
struct sStaging {
  // The texture is set only when the surface is a level of one. The destructor drops both
  // references, so the copy code can return at any point without releasing them itself.
  IDirect3DSurface9* surface = nullptr;
  IDirect3DBaseTexture9* texture = nullptr;
  ~sStaging() {
    if (surface) surface->Release();
    if (texture) texture->Release();
  }
};

// Mirrors the kind of the given surface: a plain offscreen surface if it stands alone, otherwise
// the only level of a new one-level texture or cube texture. Other containers are refused. The new
// level has the size of the given level, not of its texture's top level.
bool CreateSystemMemoryCopy(IDirect3DDevice9* d3d, IDirect3DSurface9* surface, sStaging& out) {
  const D3DSURFACE_DESC d = DescOf(surface);
  IDirect3DBaseTexture9* container = ContainerOf(surface);
  if (!container)
    return SUCCEEDED(d3d->CreateOffscreenPlainSurface(d.Width, d.Height, d.Format, D3DPOOL_SYSTEMMEM, &out.surface,
                                                      nullptr));
  const D3DRESOURCETYPE type = container->GetType();
  container->Release();
  if (type == D3DRTYPE_TEXTURE) {
    IDirect3DTexture9* t = nullptr;
    if (FAILED(d3d->CreateTexture(d.Width, d.Height, 1, 0, d.Format, D3DPOOL_SYSTEMMEM, &t, nullptr))) return false;
    // Stored before the level is asked for, so sStaging releases the texture even if that call
    // fails.
    out.texture = t;
    return SUCCEEDED(t->GetSurfaceLevel(0, &out.surface));
  }
  if (type == D3DRTYPE_CUBETEXTURE) {
    IDirect3DCubeTexture9* t = nullptr;
    // Cube faces are square, so the width alone gives the edge. The positive X face is used
    // whichever face the original is, since the staging surface only carries pixels.
    if (FAILED(d3d->CreateCubeTexture(d.Width, 1, 0, d.Format, D3DPOOL_SYSTEMMEM, &t, nullptr))) return false;
    out.texture = t;
    return SUCCEEDED(t->GetCubeMapSurface(D3DCUBEMAP_FACE_POSITIVE_X, 0, &out.surface));
  }
  return false;
}

}  // namespace

// Copies pixels without scaling. A copy that clips to nothing returns true; false means that a
// side has no native surface or that no path could carry the pixels.
bool JQGraphic4CopySurfaceRect(cIJQGraphic4Surface* source, const RECT* sourceRect, cIJQGraphic4Surface* destination,
                               const POINT& point) {
  IDirect3DSurface9* from = NativeOf(source);
  IDirect3DSurface9* to = NativeOf(destination);
  if (!from || !to) return false;
  // Copies between memory and system-memory surfaces need no device; the device paths do.
  cIJQGraphic4DeviceDX* device = destination->GetDevice() ? destination->GetDevice() : source->GetDevice();
  IDirect3DDevice9* d3d = device ? device->GetD3DDevice() : nullptr;
  const D3DSURFACE_DESC sd = DescOf(from), dd = DescOf(to);

  // 1-2: clip to the source, then to the destination at the moved point.
  RECT sr = sourceRect ? *sourceRect : RECT{0, 0, LONG(sd.Width), LONG(sd.Height)};
  // The unclipped rectangle is kept so that the target point can move by what was cut from the
  // left and top. Asking for left = -10 at point x = 5 gives a source left of 0 and a target x of
  // 5 + 10 = 15.
  const RECT asked = sr;
  if (!ClipRect(sr, LONG(sd.Width), LONG(sd.Height))) return true;
  POINT at{point.x + (sr.left - asked.left), point.y + (sr.top - asked.top)};
  // A target left of the surface skips source columns instead: at x = -3 the source starts 3
  // columns later and the target at 0.
  if (at.x < 0) {
    sr.left -= at.x;
    at.x = 0;
  }
  if (at.y < 0) {
    sr.top -= at.y;
    at.y = 0;
  }
  // Limits the source to the room left in the destination. With a destination 64 wide, target x 50
  // and source left 10, the right edge is at most 10 + 64 - 50 = 24, which is 14 columns.
  sr.right = std::min<LONG>(sr.right, sr.left + LONG(dd.Width) - at.x);
  sr.bottom = std::min<LONG>(sr.bottom, sr.top + LONG(dd.Height) - at.y);
  if (sr.right - sr.left < 1 || sr.bottom - sr.top < 1) return true;
  const RECT dr{at.x, at.y, at.x + (sr.right - sr.left), at.y + (sr.bottom - sr.top)};

  // 3: render-target sources.
  if (sd.Usage & D3DUSAGE_RENDERTARGET) {
    if (!d3d) return false;
    // GetRenderTargetData moves only a whole surface into a system-memory one of the same size, so
    // this direct path needs both full rectangles.
    if (dd.Pool == D3DPOOL_SYSTEMMEM && sd.Width == dd.Width && sd.Height == dd.Height && sr.left == 0 &&
        sr.top == 0 && sr.right == LONG(sd.Width) && sr.bottom == LONG(sd.Height) && at.x == 0 && at.y == 0) {
      device->Finish();
      return SUCCEEDED(d3d->GetRenderTargetData(from, to));
    }
    // A refusal or a failed stretch is not final here; the slower paths below still get their
    // turn.
    if (dd.Pool == D3DPOOL_DEFAULT && JQGraphic4CanStretchSurfaces(device, source, sr, destination, dr, false, nullptr))
      if (SUCCEEDED(d3d->StretchRect(from, &sr, to, &dr, D3DTEXF_NONE))) return true;
    // What remains writes the destination through a CPU lock, which multisampled surfaces do not
    // allow.
    if (dd.MultiSampleType != D3DMULTISAMPLE_NONE) return false;
    if ((source->GetSurfaceKind() & kSurfaceKindLockable) && JQGraphic4CopySurfaceRectCPU(from, sr, to, dr))
      return true;
    // The last way reads the whole target back into a staging surface of its own size, so the
    // source rectangle applies to that surface unchanged.
    sStaging staging;
    if (!CreateSystemMemoryCopy(d3d, from, staging)) return false;
    device->Finish();
    if (FAILED(d3d->GetRenderTargetData(from, staging.surface))) return false;
    return JQGraphic4CopySurfaceRectCPU(staging.surface, sr, to, dr);
  }

  // 4: by pool pair.
  const D3DPOOL sp = sd.Pool, dp = dd.Pool;
  if ((sp == D3DPOOL_DEFAULT || dp == D3DPOOL_DEFAULT) && !d3d) return false;
  if (sp == D3DPOOL_DEFAULT && dp == D3DPOOL_DEFAULT) {
    if (!JQGraphic4CanStretchSurfaces(device, source, sr, destination, dr, false, nullptr)) return false;
    // Direct3D 9 does not allow stretching depth-stencil surfaces inside a scene, so an open scene
    // is closed around the call. The result is kept in hr and checked only after BeginScene, so
    // the scene is reopened even when the stretch fails.
    const bool depth = (sd.Usage & D3DUSAGE_DEPTHSTENCIL) && device->IsInScene();
    if (depth) ThrowIfFailed(d3d->EndScene());
    const HRESULT hr = d3d->StretchRect(from, &sr, to, &dr, D3DTEXF_NONE);
    if (depth) ThrowIfFailed(d3d->BeginScene());
    return SUCCEEDED(hr);
  }
  // Render targets were dealt with above, so this source can only be read by locking it. Sources
  // that cannot be locked end in false.
  if (sp == D3DPOOL_DEFAULT) return JQGraphic4CopySurfaceRectCPU(from, sr, to, dr);
  if (dp == D3DPOOL_DEFAULT) {
    // UpdateSurface accepts only a system-memory source and a default-pool destination, so managed
    // and scratch sources need the steps below.
    if (sp == D3DPOOL_SYSTEMMEM) return SUCCEEDED(d3d->UpdateSurface(from, &sr, to, &at));
    if ((destination->GetSurfaceKind() & kSurfaceKindLockable) && JQGraphic4CopySurfaceRectCPU(from, sr, to, dr))
      return true;
    sStaging staging;
    // This staging surface copies the destination's size and format. The pixels go in at their
    // final rectangle and UpdateSurface then moves them to the same position.
    if (!CreateSystemMemoryCopy(d3d, to, staging)) return false;
    if (!JQGraphic4CopySurfaceRectCPU(from, sr, staging.surface, dr)) return false;
    return SUCCEEDED(d3d->UpdateSurface(staging.surface, &dr, to, &at));
  }
  // Neither side is in the default pool here, so both can be locked and no device is needed.
  return JQGraphic4CopySurfaceRectCPU(from, sr, to, dr);
}

// ---- Pools and factories ------------------------------------------------------------------------
#define JQ_GRAPHIC4_POOLED(Class, pageClass)                                              \
  void* Class::operator new(std::size_t size) {                                          \
    return JQGraphic4PoolAllocate(JQGraphic4ResourcePool<Class, pageClass>(), size);     \
  }                                                                                      \
  void Class::operator delete(void* p) { JQGraphic4ResourcePool<Class, pageClass>().Free(p); }

// The pool depends on both the class and the page class. The macro builds operator new and
// operator delete from the same pair, so memory goes back to the pool it came from.
JQ_GRAPHIC4_POOLED(cJQGraphic4OffscreenSurface, 11)
JQ_GRAPHIC4_POOLED(cJQGraphic4DepthStencilSurface, 11)
JQ_GRAPHIC4_POOLED(cJQGraphic4RenderTargetSurface, 11)
JQ_GRAPHIC4_POOLED(cJQGraphic4LockableRenderTarget, 11)
JQ_GRAPHIC4_POOLED(cJQGraphic4TextureLevelSurface, 12)

namespace {
template <class T>
cIJQUnknown* NewSurface() {
  // The casts spell out one route through the base classes to cIJQUnknown, by way of the
  // lockable-surface interface that QueryInterface also answers with for kIIDJQUnknown.
  return static_cast<cIJQGraphic4Resource*>(static_cast<cIJQGraphic4LockableSurface*>(new T()));
}
}  // namespace
cIJQUnknown* JQNewGraphic4OffscreenSurface() { return NewSurface<cJQGraphic4OffscreenSurface>(); }
cIJQUnknown* JQNewGraphic4DepthStencilSurface() { return NewSurface<cJQGraphic4DepthStencilSurface>(); }
cIJQUnknown* JQNewGraphic4RenderTargetSurface() { return NewSurface<cJQGraphic4RenderTargetSurface>(); }
cIJQUnknown* JQNewGraphic4LockableRenderTarget() { return NewSurface<cJQGraphic4LockableRenderTarget>(); }
cJQGraphic4TextureLevelSurface* JQNewGraphic4TextureLevelSurface() { return new cJQGraphic4TextureLevelSurface(); }
