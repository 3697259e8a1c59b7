#pragma once
// The graphics library's one object for converting image data between surfaces, memory and
// files and between textures: surface loads with format conversion and filtering, image
// files held in memory, saving BMP, JPEG and PNG files, mip chains, texture copies (2D into
// 2D, six 2D textures into a cube) and normal maps. Device surfaces go through D3DX (after the
// library's own software paths where those can do the work); memory surfaces, which the D3DX
// layer cannot take, go through the image library's codec and the layer's pixel conversions.
#include "graphics/resources/JQGraphic4Resource.h"

constexpr uint32 kIIDJQGraphic4ImageUtility = 0x1B954BF1;
// Filter of every D3DX load: D3DX_FILTER_TRIANGLE | D3DX_FILTER_MIRROR.
constexpr uint32 kJQGraphic4ImageFilter = 0x70004;

class cJQGraphic4ImageUtility final : public cIJQUnknown {
 public:
  // File types of SaveSurfaceToFile.
  enum eFileType : uint32 { kFileBMP = 0, kFileJPEG = 1, kFilePNG = 2 };

  bool QueryInterface(uint32 iid, void** out) override;
  uint32 AddRef() override { return 1; }
  uint32 Release() override { return 1; }

  // Rectangles are null for the whole surface; the colour key (null or 0: none) is an ARGB
  // value whose pixels become transparent black.
  bool LoadSurfaceRect(cIJQGraphic4Surface* source, const nJQD3D9::RECT* sourceRect, cIJQGraphic4Surface* destination,
                       const nJQD3D9::RECT* destinationRect, const uint32* colorKey);
  bool LoadSurface(cIJQGraphic4Surface* source, cIJQGraphic4Surface* destination);
  bool LoadSurfaceRectFromMemory(const void* pixels, cIJQGraphic4PixelFormat* format, uint32 width, uint32 height,
                                 uint32 pitch, cIJQGraphic4Surface* destination, const nJQD3D9::RECT* destinationRect,
                                 const uint32* colorKey);
  bool LoadSurfaceFromMemory(const void* pixels, cIJQGraphic4PixelFormat* format, uint32 width, uint32 height,
                             uint32 pitch, cIJQGraphic4Surface* destination);
  bool LoadCubeFromTextures(cIJQGraphic4Texture* const faces[6], cIJQGraphic4Texture* cube);
  bool CopyTexture(cIJQGraphic4Texture* source, cIJQGraphic4Texture* destination);
  // An unreadable file gives false and leaves the surface untouched.
  bool LoadSurfaceFromFileInMemory(const void* data, uint32 size, cIJQGraphic4Surface* destination,
                                   const uint32* colorKey);
  bool SaveSurfaceRectToFile(const char* fileName, cIJQGraphic4Surface* surface, const nJQD3D9::RECT* rect,
                             uint32 fileType);
  bool SaveSurfaceToFile(const char* fileName, cIJQGraphic4Surface* surface, uint32 fileType);
  bool GenerateMipLevels(cIJQGraphic4Texture* texture);
  bool ComputeNormalMap(cIJQGraphic4Texture* height, cIJQGraphic4Texture* normalMap, float amplitude,
                        bool computeOcclusion);
};

// The utility (one static instance for the run).
cJQGraphic4ImageUtility* GetImageUtility();
