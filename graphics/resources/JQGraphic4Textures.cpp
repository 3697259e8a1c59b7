/*
 * Wraps one native Direct3D 9 texture, 2D or cube, in a reference-counted object, with one
 * template serving both shapes. CreateAny builds the native texture first, then swaps it in, fills
 * the level surface slots and registers with the device's texture manager. ReleaseDeviceObject
 * undoes that but keeps the slot objects, so a later create attaches new native surfaces to the
 * same ones. Size, format and pool queries read the native level description on demand and fall
 * back to zero, null or a default when no texture exists.
 */
#include "graphics/resources/JQGraphic4Textures.h"

#include <algorithm>

#include "graphics/device/JQGraphic4DX9Driver.h"

using namespace nJQD3D9;
using nWKGraphic4::ThrowIfFailed;

namespace {
// Overloads picked by the native pointer type let the template use one name for both shapes; a 2D
// texture has no faces and ignores that argument.
HRESULT LevelSurface(IDirect3DTexture9* t, uint32, uint32 level, IDirect3DSurface9** out) {
  return t->GetSurfaceLevel(level, out);
}
HRESULT LevelSurface(IDirect3DCubeTexture9* t, uint32 face, uint32 level, IDirect3DSurface9** out) {
  return t->GetCubeMapSurface(D3DCUBEMAP_FACES(face), level, out);
}
HRESULT CreateNative(IDirect3DDevice9* d3d, uint32 w, uint32 h, uint32 levels, DWORD usage, D3DFORMAT f, D3DPOOL pool,
                     IDirect3DTexture9** out) {
  return d3d->CreateTexture(w, h, levels, usage, f, pool, out, nullptr);
}
HRESULT CreateNative(IDirect3DDevice9* d3d, uint32 w, uint32, uint32 levels, DWORD usage, D3DFORMAT f, D3DPOOL pool,
                     IDirect3DCubeTexture9** out) {
  return d3d->CreateCubeTexture(w, levels, usage, f, pool, out, nullptr);
}
}  // namespace

template <bool kCube>
tJQGraphic4Texture<kCube>::~tJQGraphic4Texture() {
  // Detaches the level surfaces while their objects still exist; the loop below then drops the
  // reference CreateAny took on each slot.
  ReleaseDeviceObject();
  for (cJQGraphic4TextureLevelSurface*& s : mLevels)
    if (s) {
      s->Release();
      s = nullptr;
    }
  if (mpNative) mpNative->Release();
}

template <bool kCube>
bool tJQGraphic4Texture<kCube>::QueryInterface(uint32 iid, void** out) {
  // Tested before the null check, so a caller may pass a null out just to probe. Native pointers,
  // here and below, carry no added reference and are null before creation, though the answer is
  // still true.
  if (iid == kIIDJQGraphic4NativeTexture) {  // the base texture
    if (out) *out = static_cast<IDirect3DBaseTexture9*>(mpNative);
    return true;
  }
  if (!out) return false;
  void* answer = nullptr;
  const uint32 own = kCube ? kIIDJQGraphic4CubeTexture : kIIDJQGraphic4Texture;
  const uint32 nativeOwn = kCube ? kIIDJQGraphic4NativeCubeTexture : kIIDJQGraphic4NativeTexture2D;
  if (iid == kIIDJQUnknown || iid == kIIDJQGraphic4Object || iid == kIIDJQGraphic4Resource ||
      iid == kIIDJQGraphic4BaseTexture || iid == own) {
    answer = static_cast<cIJQGraphic4Texture*>(this);
  } else if (iid == kIIDJQGraphic4TextureDX) {
    answer = static_cast<cIJQGraphic4TextureDX*>(this);
  } else if (iid == kIIDJQGraphic4NativeResource || iid == nativeOwn) {
    *out = mpNative;
    return true;
  } else {
    return false;
  }
  AddRef();
  *out = answer;
  return true;
}

template <bool kCube>
uint32 tJQGraphic4Texture<kCube>::Release() {
  // An object still at its initial count of 0 is also destroyed by a Release.
  if (mnRefCount <= 1) {
    mnRefCount = 0;
    delete this;
    return 0;
  }
  return static_cast<uint32>(--mnRefCount);
}

template <bool kCube>
void tJQGraphic4Texture<kCube>::ReleaseDeviceObject() {
  if (!mpNative) return;
  // The manager is reached through mpDevice, so removal must come before that pointer is cleared.
  // CreateAny's failure path arrives with mpDevice null and skips it.
  if (mpDevice)
    if (cIJQGraphic4ResourceRegistry* manager = mpDevice->GetTextureManager()) manager->RemoveResource(this);
  for (cJQGraphic4TextureLevelSurface* s : mLevels)
    if (s) s->DetachLevel();
  mnLevelCount = 0;
  Native* native = mpNative;
  mpNative = nullptr;
  native->Release();
  mpDevice = nullptr;
}

template <bool kCube>
D3DSURFACE_DESC tJQGraphic4Texture<kCube>::LevelDesc(uint32 level) const {
  D3DSURFACE_DESC d{};
  ThrowIfFailed(mpNative->GetLevelDesc(level, &d));
  return d;
}

template <bool kCube>
uint32 tJQGraphic4Texture<kCube>::GetLevelByteSize(uint32 level) {
  if (!mpNative || level >= mnLevelCount) return 0;
  const D3DSURFACE_DESC d = LevelDesc(level);
  // Covers the whole level: a cube level with 1,024 bytes per face gives 6 x 1,024 = 6,144.
  return kFaces * JQGraphic4SurfaceBytes(d.Format, d.Width, d.Height);
}

template <bool kCube>
uint32 tJQGraphic4Texture<kCube>::GetSystemMemorySize() {
  uint32 size = static_cast<uint32>(sizeof(*this));
  if (!mpNative || LevelDesc(0).Pool == D3DPOOL_DEFAULT) return size;
  for (uint32 l = 0; l < mnLevelCount; ++l) size += GetLevelByteSize(l);
  return size;
}

template <bool kCube>
bool tJQGraphic4Texture<kCube>::IsValidForDevice() {
  cJQGraphic4DX9Driver* driver = mpDevice ? mpDevice->GetDriver() : nullptr;
  if (!mpNative || !driver) return false;
  return driver->IsFormatSupported(GetPixelFormat(), kCube ? kResourceKindCubeTexture : kResourceKindTexture);
}

template <bool kCube>
D3DPOOL tJQGraphic4Texture<kCube>::GetPool() {
  // An uncreated texture reports the default pool, so SurvivesDeviceReset answers false for it.
  return mpNative ? LevelDesc(0).Pool : D3DPOOL_DEFAULT;
}

template <bool kCube>
uint32 tJQGraphic4Texture<kCube>::GetVideoMemorySize() {
  if (!mpNative) return 0;
  const D3DPOOL pool = LevelDesc(0).Pool;
  if (pool == D3DPOOL_SYSTEMMEM || pool == D3DPOOL_SCRATCH) return 0;
  uint32 size = 0;
  // A managed texture can keep its top levels out of video memory, so the sum starts at the LOD:
  // levels of 64, 16, 4 and 1 bytes with LOD 1 give 21.
  for (uint32 l = GetFirstResidentLevel(); l < mnLevelCount; ++l) size += GetLevelByteSize(l);
  return size;
}

template <bool kCube>
uint32 tJQGraphic4Texture<kCube>::GetFirstResidentLevel() {
  if (!mpNative || LevelDesc(0).Pool != D3DPOOL_MANAGED) return 0;
  return mpNative->GetLOD();
}

template <bool kCube>
uint32 tJQGraphic4Texture<kCube>::GetLevelWidth(uint32 level) {
  return mpNative && level < mnLevelCount ? LevelDesc(level).Width : 0;
}
template <bool kCube>
uint32 tJQGraphic4Texture<kCube>::GetLevelHeight(uint32 level) {
  return mpNative && level < mnLevelCount ? LevelDesc(level).Height : 0;
}

template <bool kCube>
D3DFORMAT tJQGraphic4Texture<kCube>::GetD3DFormat() {
  return mpNative ? LevelDesc(0).Format : D3DFMT_UNKNOWN;
}

template <bool kCube>
cIJQGraphic4PixelFormat* tJQGraphic4Texture<kCube>::GetPixelFormat() {
  if (!mpNative) return nullptr;
  const D3DFORMAT f = LevelDesc(0).Format;
  // If CreateAny's driver lookup replaced A8 with P8, callers still see A8 here; GetD3DFormat
  // returns the real format.
  return JQGraphic4FormatOf(f == D3DFMT_P8 ? D3DFMT_A8 : f);
}

template <bool kCube>
cIJQGraphic4Surface* tJQGraphic4Texture<kCube>::GetLevelSurface(uint32 level, uint32 face) {
  // Bounds are those of the slot array, not the live level count, so a level past the current
  // chain can give null or a detached surface. Face 2, level 3 is slot 2 x 16 + 3 = 35. No
  // reference is added.
  if (level >= kMaxLevels || face >= kFaces) return nullptr;
  return mLevels[face * kMaxLevels + level];
}

template <bool kCube>
void tJQGraphic4Texture<kCube>::SetLODScale(float scale) {
  if (scale == mfLODScale) return;
  if (mpNative && LevelDesc(0).Pool == D3DPOOL_MANAGED) {
    int64_t total = 0, resident = 0;
    const uint32 first = mpNative->GetLOD();
    for (uint32 l = 0; l < mnLevelCount; ++l) {
      const D3DSURFACE_DESC d = LevelDesc(l);
      const int64_t bytes = JQGraphic4SurfaceBytes(d.Format, d.Width, d.Height);
      total += bytes;
      if (l >= first) resident += bytes;
    }
    // Lowering the scale subtracts the resident bytes once more. With 85 bytes in total and LOD 0,
    // raising reports 0 and lowering reports 85 - 170 = -85.
    int64_t change = total - resident;
    if (scale < mfLODScale) change = total - 2 * resident;
    // The sums above measure one face.
    change *= kFaces;
    if (mpDevice)
      if (cIJQGraphic4ResourceRegistry* manager = mpDevice->GetTextureManager())
        manager->AddResidencyChange(static_cast<sint32>(std::clamp<int64_t>(change, INT32_MIN, INT32_MAX)));
  }
  mfLODScale = scale;
}

template <bool kCube>
bool tJQGraphic4Texture<kCube>::CreateAny(cIJQUnknown* device, uint32 width, uint32 height,
                                          cIJQGraphic4PixelFormat* format, uint32 levels, float scale,
                                          uint32 poolKind, uint32 kind) {
  cIJQGraphic4DeviceDX* dx = JQGraphic4DeviceOf(device);
  if (!dx || !dx->IsReady() || !format) return false;
  D3DFORMAT f = D3DFORMAT(format->GetFormat());
  // Plain textures alone go through this lookup; a render target or depth-stencil texture uses the
  // requested format as it is.
  if (kind == 0 && f == D3DFMT_A8) {
    cJQGraphic4DX9Driver* driver = dx->GetDriver();
    f = driver ? D3DFORMAT(driver->GetAlphaTextureFormat(kCube ? kResourceKindCubeTexture : kResourceKindTexture))
               : D3DFMT_UNKNOWN;
    if (f == D3DFMT_UNKNOWN) return false;
  }
  D3DPOOL pool = D3DPOOL_DEFAULT;
  DWORD usage = 0;
  uint32 levelKind = kSurfaceKindTextureLevel;
  if (kind == 0) {
    pool = poolKind == 1 ? D3DPOOL_SYSTEMMEM : poolKind == 2 ? D3DPOOL_MANAGED : D3DPOOL_DEFAULT;
    if (pool != D3DPOOL_DEFAULT) levelKind |= kSurfaceKindLockable;
  } else if (kind == 1) {
    usage = D3DUSAGE_RENDERTARGET;
    levelKind |= kSurfaceKindRenderTarget;
    scale = 1.0f;
  } else {
    usage = D3DUSAGE_DEPTHSTENCIL;
    levelKind |= kSurfaceKindDepthStencil;
    scale = 1.0f;
  }
  cIJQGraphic4ResourceRegistry* manager = dx->GetTextureManager();
  // Default-pool memory is claimed directly, so managed textures are asked to make room before the
  // create call.
  if (pool == D3DPOOL_DEFAULT && manager) manager->EvictManagedResources();
  Native* created = nullptr;
  const HRESULT hr = CreateNative(dx->GetD3DDevice(), width, height, levels, usage, f, pool, &created);
  if (FAILED(hr)) {
    if (JQGraphic4IsSoftCreateFailure(hr)) return false;
    throw nWKGraphic4::cD3DException(hr);
  }
  // The old texture is released after the new one exists, so a failed create leaves the current
  // texture in place.
  if (mpNative) ReleaseDeviceObject();
  mpNative = created;
  // Each face has 16 slots; a longer chain would run into the next face's slots or past the array.
  mnLevelCount = std::min<uint32>(created->GetLevelCount(), kMaxLevels);
  for (uint32 face = 0; face < kFaces; ++face)
    for (uint32 level = 0; level < mnLevelCount; ++level) {
      cJQGraphic4TextureLevelSurface*& slot = mLevels[face * kMaxLevels + level];
      // Slots left from an earlier create are reused, so surface pointers held by callers stay
      // valid across a re-create.
      if (!slot) {
        slot = JQNewGraphic4TextureLevelSurface();
        slot->AddRef();
      }
      IDirect3DSurface9* surface = nullptr;
      const HRESULT got = LevelSurface(created, face, level, &surface);
      if (FAILED(got)) {
        // Detaches the slots filled so far and drops the new native texture before the error
        // leaves this method.
        ReleaseDeviceObject();
        throw nWKGraphic4::cD3DException(got);
      }
      slot->SetKind(levelKind);
      slot->AttachLevel(dx, surface);
      // Drops the reference that fetching the level surface added.
      surface->Release();
    }
  mfLODScale = scale;
  mpDevice = dx;
  if (manager) manager->AddResource(this);
  return true;
}

// The header declares these as extern templates, so the member definitions above are instantiated
// here for the whole program.
template class tJQGraphic4Texture<false>;
template class tJQGraphic4Texture<true>;

// Allocation and release must name the same pool arguments. The virtual destructor makes the base
// class's "delete this" reach the operator delete of the derived class.
void* cJQGraphic4Texture::operator new(std::size_t size) {
  return JQGraphic4PoolAllocate(JQGraphic4ResourcePool<cJQGraphic4Texture, 13>(), size);
}
void cJQGraphic4Texture::operator delete(void* p) { JQGraphic4ResourcePool<cJQGraphic4Texture, 13>().Free(p); }
void* cJQGraphic4CubeTexture::operator new(std::size_t size) {
  return JQGraphic4PoolAllocate(JQGraphic4ResourcePool<cJQGraphic4CubeTexture, 15>(), size);
}
void cJQGraphic4CubeTexture::operator delete(void* p) { JQGraphic4ResourcePool<cJQGraphic4CubeTexture, 15>().Free(p); }

// The new object has a reference count of 0 and no native texture; the caller takes the first
// reference and then calls a Create method.
cIJQUnknown* JQNewGraphic4Texture() { return static_cast<cIJQGraphic4Resource*>(new cJQGraphic4Texture()); }
cIJQUnknown* JQNewGraphic4CubeTexture() { return static_cast<cIJQGraphic4Resource*>(new cJQGraphic4CubeTexture()); }
