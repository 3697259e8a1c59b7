#pragma once
// 2D and cube textures: one Direct3D texture each, bound to a device by one of three Create
// operations (plain, render target, depth-stencil), registered with the device's texture
// manager, with one surface object per level (per face and level for cube textures) kept
// across device resets, and a LOD scale the texture manager reads when it balances detail.
#include "graphics/resources/JQGraphic4Surfaces.h"

template <bool kCube>
class tJQGraphic4Texture : public cIJQGraphic4Texture, public cIJQGraphic4TextureDX {
 public:
  static constexpr uint32 kMaxLevels = 16;
  static constexpr uint32 kFaces = kCube ? 6 : 1;
  using Native = std::conditional_t<kCube, nJQD3D9::IDirect3DCubeTexture9, nJQD3D9::IDirect3DTexture9>;

  bool QueryInterface(uint32 iid, void** out) override;
  uint32 AddRef() override { return static_cast<uint32>(++mnRefCount); }
  uint32 Release() override;

  void ReleaseDeviceObject() override;
  cIJQGraphic4DeviceDX* GetDevice() override { return mpDevice; }
  cIJQGraphic4DeviceDX* GetDeviceDX() override { return mpDevice; }
  bool IsCreated() override { return mpNative != nullptr; }
  uint32 GetSystemMemorySize() override;
  bool SurvivesDeviceReset() override { return GetPool() != nJQD3D9::D3DPOOL_DEFAULT; }
  // The driver still supports the format for this kind of texture.
  bool IsValidForDevice() override;
  nJQD3D9::DWORD SetPriority(nJQD3D9::DWORD priority) override { return mpNative ? mpNative->SetPriority(priority) : 0; }
  void PreLoad() override {
    if (mpNative) mpNative->PreLoad();
  }
  nJQD3D9::D3DPOOL GetPool() override;
  // From the first resident level down.
  uint32 GetVideoMemorySize() override;
  nJQD3D9::DWORD GetPriority() override { return mpNative ? mpNative->GetPriority() : 0; }

  void SetLODScale(float scale) override;
  uint32 GetLevelCount() override { return mnLevelCount; }
  uint32 GetLevelWidth(uint32 level) override;
  uint32 GetLevelHeight(uint32 level) override;
  // D3DFMT_P8 is reported as D3DFMT_A8.
  cIJQGraphic4PixelFormat* GetPixelFormat() override;
  uint32 GetFirstResidentLevel() override;
  float GetLODScale() override { return mfLODScale; }
  cIJQGraphic4Surface* GetLevelSurface(uint32 level, uint32 face) override;

  // Second interface.
  cIJQGraphic4Resource* GetResource() override { return static_cast<cIJQGraphic4Texture*>(this); }
  cIJQGraphic4Resource* GetResource2() override { return GetResource(); }
  nJQD3D9::IUnknown* GetNativeObject() override { return mpNative; }
  cIJQGraphic4Texture* GetTexture() override { return this; }
  nJQD3D9::D3DFORMAT GetD3DFormat() override;
  uint32 GetLevelByteSize(uint32 level) override;
  Native* GetNativeTexture() const { return mpNative; }

 protected:
  tJQGraphic4Texture() = default;
  virtual ~tJQGraphic4Texture();
  // Create: kind 0 plain (pool kind 0 default, 1 system memory, 2 managed), 1 render target,
  // 2 depth-stencil.
  bool CreateAny(cIJQUnknown* device, uint32 width, uint32 height, cIJQGraphic4PixelFormat* format, uint32 levels,
                 float scale, uint32 poolKind, uint32 kind);
  nJQD3D9::D3DSURFACE_DESC LevelDesc(uint32 level) const;

  sint32 mnRefCount = 0;
  float mfLODScale = 1.0f;
  cIJQGraphic4DeviceDX* mpDevice = nullptr;
  Native* mpNative = nullptr;
  uint32 mnLevelCount = 0;
  cJQGraphic4TextureLevelSurface* mLevels[kFaces * kMaxLevels] = {};
};

extern template class tJQGraphic4Texture<false>;
extern template class tJQGraphic4Texture<true>;

class cJQGraphic4Texture final : public tJQGraphic4Texture<false> {
 public:
  bool CreateTexture(cIJQUnknown* device, uint32 width, uint32 height, cIJQGraphic4PixelFormat* format,
                     uint32 levels, float scale, uint32 poolKind) {
    return CreateAny(device, width, height, format, levels, scale, poolKind, 0);
  }
  bool CreateRenderTargetTexture(cIJQUnknown* device, uint32 width, uint32 height, cIJQGraphic4PixelFormat* format,
                                 uint32 levels) {
    return CreateAny(device, width, height, format, levels, 1.0f, 0, 1);
  }
  bool CreateDepthStencilTexture(cIJQUnknown* device, uint32 width, uint32 height, cIJQGraphic4PixelFormat* format,
                                 uint32 levels) {
    return CreateAny(device, width, height, format, levels, 1.0f, 0, 2);
  }
  static void* operator new(std::size_t size);
  static void operator delete(void* p);
};

class cJQGraphic4CubeTexture final : public tJQGraphic4Texture<true> {
 public:
  bool CreateTexture(cIJQUnknown* device, uint32 edge, cIJQGraphic4PixelFormat* format, uint32 levels, float scale,
                     uint32 poolKind) {
    return CreateAny(device, edge, edge, format, levels, scale, poolKind, 0);
  }
  bool CreateRenderTargetTexture(cIJQUnknown* device, uint32 edge, cIJQGraphic4PixelFormat* format, uint32 levels) {
    return CreateAny(device, edge, edge, format, levels, 1.0f, 0, 1);
  }
  bool CreateDepthStencilTexture(cIJQUnknown* device, uint32 edge, cIJQGraphic4PixelFormat* format, uint32 levels) {
    return CreateAny(device, edge, edge, format, levels, 1.0f, 0, 2);
  }
  static void* operator new(std::size_t size);
  static void operator delete(void* p);
};

cIJQUnknown* JQNewGraphic4Texture();
cIJQUnknown* JQNewGraphic4CubeTexture();
