#pragma once
// Making texture requests fit the device before anything is created: the size and mip-level
// count of 2D and cube textures, the sampler settings of a texture, and whether a texture's
// format can be filtered on the adapter.
#include "graphics/JQGraphic4Interfaces.h"

class cTextureFilterState;
class cTextureMipFilterState;
class cIJQGraphic4PixelFormat;

// Fits width, height and levels to the capability record (levels 0 keeps meaning all levels).
// allowNonPow2: a size that is not a power of two may stay so where the device allows it
// conditionally, and on a power-of-two device both sides are rounded down (when both are
// above 32) instead of up.
void JQClampTextureSizeToCaps(const nJQD3D9::D3DCAPS9& caps, cIJQGraphic4PixelFormat* format, uint32* width,
                              uint32* height, uint32* levels, bool allowNonPow2);
void JQClampCubeTextureSizeToCaps(const nJQD3D9::D3DCAPS9& caps, cIJQGraphic4PixelFormat* format, uint32* edge,
                                  uint32* levels);
// The same against the device's current capabilities (unchanged without a driver).
void ClampTextureSizeToDeviceCaps(cIJQGraphic4DeviceDX* device, cIJQGraphic4PixelFormat* format, uint32* width,
                                  uint32* height, uint32* levels, bool allowNonPow2);
void ClampCubeTextureSizeToDeviceCaps(cIJQGraphic4DeviceDX* device, cIJQGraphic4PixelFormat* format, uint32* edge,
                                      uint32* levels);

// Fits filters, anisotropy, mip filter and LOD bias to the capability record for a texture
// whose format is (or is not) filterable and whose level 0 is (or is not) a power of two.
void JQClampSamplerStatesToCaps(const nJQD3D9::D3DCAPS9& caps, bool cube, bool filterable, bool pow2Level0,
                                cTextureFilterState* filter, cTextureMipFilterState* mip);
// The same for a texture object of the library (its native texture is asked for its level 0
// and its format's filterability; Direct3D failures throw nWKGraphic4::cD3DException).
void ClampSamplerStatesToDeviceCaps(cTextureFilterState* filter, cTextureMipFilterState* mip, cIJQUnknown* texture);
void ClampCubeSamplerStatesToDeviceCaps(cTextureFilterState* filter, cTextureMipFilterState* mip,
                                        cIJQUnknown* texture);

// Whether the level-0 format of the texture can be filtered on its adapter: false exactly
// when CheckDeviceFormat with D3DUSAGE_QUERY_FILTER answers D3DERR_NOTAVAILABLE; other
// failures throw nWKGraphic4::cD3DException.
bool IsTextureFormatFilterable(nJQD3D9::IDirect3DTexture9* texture);
bool IsCubeTextureFormatFilterable(nJQD3D9::IDirect3DCubeTexture9* texture);
