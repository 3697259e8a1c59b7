#include "graphics/resources/JQGraphic4TextureCaps.h"

#include <algorithm>

#include "graphics/JQGraphic4Errors.h"
#include "graphics/device/JQGraphic4DX9Driver.h"
#include "graphics/device/JQGraphic4RenderStates.h"
#include "graphics/device/JQGraphic4PixelFormat.h"

using namespace nJQD3D9;

namespace {

constexpr DWORD kPow2 = 0x2, kSquareOnly = 0x20, kNonPow2Conditional = 0x100, kMipMap = 0x4000,
                kMipCubeMap = 0x10000, kCubeMapPow2 = 0x20000, kMipMapLodBias = 0x2000;

bool IsBlock(cIJQGraphic4PixelFormat* f) { return f && f->GetKind() == kIIDJQGraphic4PixelFormatDXT; }
bool IsYUV(cIJQGraphic4PixelFormat* f) { return f && f->GetKind() == kIIDJQGraphic4PixelFormatYUV; }

uint32 RoundUpPow2(uint32 v) {
  uint32 p = 1;
  while (p < v && p < 0x80000000u) p <<= 1;
  return p;
}
uint32 RoundDownPow2(uint32 v) {
  uint32 p = 1;
  while ((p << 1) <= v && p < 0x80000000u) p <<= 1;
  return p;
}
bool IsPow2(uint32 v) { return v && !(v & (v - 1)); }
// v rounded up to a multiple of `step` (a power of two); sizes within a step of 2^32 keep the
// largest multiple below it instead of wrapping to 0.
uint32 RoundUpTo(uint32 v, uint32 step) {
  if (v > ~0u - (step - 1)) return ~0u & ~(step - 1);
  return (v + step - 1) & ~(step - 1);
}

uint32 ChainLength(uint32 w, uint32 h) {
  uint32 n = 1;
  while (w > 1 || h > 1) {
    w = std::max(1u, w / 2);
    h = std::max(1u, h / 2);
    ++n;
  }
  return n;
}

const D3DCAPS9* CapsOf(cIJQGraphic4DeviceDX* device) {
  cJQGraphic4DX9Driver* driver = device ? device->GetDriver() : nullptr;
  return driver ? driver->GetCurrentCaps() : nullptr;
}

}  // namespace

void JQClampTextureSizeToCaps(const D3DCAPS9& caps, cIJQGraphic4PixelFormat* format, uint32* width, uint32* height,
                              uint32* levels, bool allowNonPow2) {
  const bool block = IsBlock(format);
  const bool keepNonPow2 =
      allowNonPow2 && (caps.TextureCaps & kNonPow2Conditional) && (caps.TextureCaps & kPow2) && !block;
  uint32 w = std::max(*width, 1u), h = std::max(*height, 1u);
  if (!keepNonPow2 && (caps.TextureCaps & kPow2)) {
    if (allowNonPow2 && w > 32 && h > 32) {
      w = RoundDownPow2(w);
      h = RoundDownPow2(h);
    } else {
      w = RoundUpPow2(w);
      h = RoundUpPow2(h);
    }
  }
  if (block) {
    w = RoundUpTo(w, 4);
    h = RoundUpTo(h, 4);
  } else if (IsYUV(format)) {
    w = RoundUpTo(w, 2);
  }
  if (caps.MaxTextureWidth) w = std::min<uint32>(w, caps.MaxTextureWidth);
  if (caps.MaxTextureHeight) h = std::min<uint32>(h, caps.MaxTextureHeight);
  const uint32 ratio = (caps.TextureCaps & kSquareOnly) ? 1 : caps.MaxTextureAspectRatio;
  if (ratio) {
    if (w > h)
      h = std::max(h, w / ratio);
    else
      w = std::max(w, h / ratio);
  }
  *width = w;
  *height = h;
  if (levels) {
    if (!keepNonPow2 && (caps.TextureCaps & kMipMap)) {
      if (*levels) *levels = std::min(*levels, ChainLength(w, h));
    } else {
      *levels = 1;
    }
  }
}

void JQClampCubeTextureSizeToCaps(const D3DCAPS9& caps, cIJQGraphic4PixelFormat* format, uint32* edge,
                                  uint32* levels) {
  uint32 e = std::max(*edge, 1u);
  if (caps.TextureCaps & kCubeMapPow2) e = RoundUpPow2(e);
  if (IsBlock(format))
    e = RoundUpTo(e, 4);
  else if (IsYUV(format))
    e = RoundUpTo(e, 2);
  const uint32 limit = std::min<uint32>(caps.MaxTextureWidth ? caps.MaxTextureWidth : e,
                                        caps.MaxTextureHeight ? caps.MaxTextureHeight : e);
  e = std::min(e, limit);
  *edge = e;
  if (levels) {
    if (caps.TextureCaps & kMipCubeMap) {
      if (*levels) *levels = std::min(*levels, ChainLength(e, e));
    } else {
      *levels = 1;
    }
  }
}

void ClampTextureSizeToDeviceCaps(cIJQGraphic4DeviceDX* device, cIJQGraphic4PixelFormat* format, uint32* width,
                                  uint32* height, uint32* levels, bool allowNonPow2) {
  if (const D3DCAPS9* caps = CapsOf(device)) JQClampTextureSizeToCaps(*caps, format, width, height, levels, allowNonPow2);
}

void ClampCubeTextureSizeToDeviceCaps(cIJQGraphic4DeviceDX* device, cIJQGraphic4PixelFormat* format, uint32* edge,
                                      uint32* levels) {
  if (const D3DCAPS9* caps = CapsOf(device)) JQClampCubeTextureSizeToCaps(*caps, format, edge, levels);
}

void JQClampSamplerStatesToCaps(const D3DCAPS9& caps, bool cube, bool filterable, bool pow2Level0,
                                cTextureFilterState* filter, cTextureMipFilterState* mip) {
  if (!filterable) {
    filter->magnification = filter->minification = 0;
    filter->maxAnisotropy = 1;
    mip->mipFilter = 0;
    mip->lodBias = 0;
    return;
  }
  filter->maxAnisotropy = std::max<uint32>(1, std::min<uint32>(filter->maxAnisotropy, caps.MaxAnisotropy));
  const DWORD f = cube ? caps.CubeTextureFilterCaps : caps.TextureFilterCaps;
  const auto fit = [f](uint8 value, DWORD anisotropic, DWORD linear, DWORD point) -> uint8 {
    if (value == 2 && !(f & anisotropic)) value = 1;
    if (value == 1 && !(f & linear)) value = 0;
    else if (value == 0 && !(f & point)) value = 1;
    return value;
  };
  filter->magnification = fit(filter->magnification, D3DPTFILTERCAPS_MAGFANISOTROPIC, D3DPTFILTERCAPS_MAGFLINEAR,
                              D3DPTFILTERCAPS_MAGFPOINT);
  filter->minification = fit(filter->minification, D3DPTFILTERCAPS_MINFANISOTROPIC, D3DPTFILTERCAPS_MINFLINEAR,
                             D3DPTFILTERCAPS_MINFPOINT);
  if (mip->lodBias != 0 && !(caps.RasterCaps & kMipMapLodBias)) mip->lodBias = 0;
  if (!(caps.TextureCaps & (cube ? kMipCubeMap : kMipMap))) mip->mipFilter = 0;
  if (mip->mipFilter == 2 && !(f & D3DPTFILTERCAPS_MIPFLINEAR)) mip->mipFilter = 1;
  if (mip->mipFilter == 1 && !(f & D3DPTFILTERCAPS_MIPFPOINT)) mip->mipFilter = 0;
  if (!cube && (caps.TextureCaps & kPow2) && !pow2Level0) {
    filter->maxAnisotropy = 1;
    mip->mipFilter = 0;
    mip->lodBias = 0;
  }
}

namespace {

template <class Native>
bool Filterable(Native* texture, D3DRESOURCETYPE type) {
  if (!texture) return false;
  IDirect3DDevice9* device = nullptr;
  nWKGraphic4::ThrowIfFailed(texture->GetDevice(&device));
  D3DSURFACE_DESC desc{};
  D3DDEVICE_CREATION_PARAMETERS params{};
  D3DDISPLAYMODE mode{};
  IDirect3D9* d3d = nullptr;
  HRESULT hr = texture->GetLevelDesc(0, &desc);
  if (SUCCEEDED(hr)) hr = device->GetCreationParameters(&params);
  if (SUCCEEDED(hr)) hr = device->GetDisplayMode(0, &mode);
  if (SUCCEEDED(hr)) hr = device->GetDirect3D(&d3d);
  device->Release();
  nWKGraphic4::ThrowIfFailed(hr);
  hr = d3d->CheckDeviceFormat(params.AdapterOrdinal, params.DeviceType, mode.Format,
                              desc.Usage | D3DUSAGE_QUERY_FILTER, type, desc.Format);
  d3d->Release();
  if (hr == D3DERR_NOTAVAILABLE) return false;
  nWKGraphic4::ThrowIfFailed(hr);
  return true;
}

template <class Native>
Native* NativeOf(cIJQUnknown* texture, uint32 iid) {
  void* out = nullptr;
  if (!texture || !texture->QueryInterface(iid, &out)) return nullptr;
  return static_cast<Native*>(out);
}

const D3DCAPS9* CapsOfTexture(IDirect3DBaseTexture9* native, D3DCAPS9* storage) {
  IDirect3DDevice9* device = nullptr;
  nWKGraphic4::ThrowIfFailed(native->GetDevice(&device));
  const HRESULT hr = device->GetDeviceCaps(storage);
  device->Release();
  nWKGraphic4::ThrowIfFailed(hr);
  return storage;
}

}  // namespace

bool IsTextureFormatFilterable(IDirect3DTexture9* texture) { return Filterable(texture, D3DRTYPE_TEXTURE); }
bool IsCubeTextureFormatFilterable(IDirect3DCubeTexture9* texture) {
  return Filterable(texture, D3DRTYPE_CUBETEXTURE);
}

void ClampSamplerStatesToDeviceCaps(cTextureFilterState* filter, cTextureMipFilterState* mip, cIJQUnknown* texture) {
  auto* native = NativeOf<IDirect3DTexture9>(texture, kIIDJQGraphic4NativeTexture2D);
  if (!native || !filter || !mip) return;
  D3DCAPS9 caps{};
  CapsOfTexture(native, &caps);
  D3DSURFACE_DESC desc{};
  nWKGraphic4::ThrowIfFailed(native->GetLevelDesc(0, &desc));
  JQClampSamplerStatesToCaps(caps, false, IsTextureFormatFilterable(native), IsPow2(desc.Width) && IsPow2(desc.Height),
                             filter, mip);
}

void ClampCubeSamplerStatesToDeviceCaps(cTextureFilterState* filter, cTextureMipFilterState* mip,
                                        cIJQUnknown* texture) {
  auto* native = NativeOf<IDirect3DCubeTexture9>(texture, kIIDJQGraphic4NativeCubeTexture);
  if (!native || !filter || !mip) return;
  D3DCAPS9 caps{};
  CapsOfTexture(native, &caps);
  JQClampSamplerStatesToCaps(caps, true, IsCubeTextureFormatFilterable(native), true, filter, mip);
}
