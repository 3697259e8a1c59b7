#pragma once
// Texture images out to BMP files, surfaces from textures and back, and the
// package check of a catalogue entry. The 2D drawing surfaces are the
// resampler's 32-bit ARGB pixel surfaces.
#include <string>
#include <vector>

#include "pattern/KVCatalogEntries.h"
#include "pattern/KVImageResampler.h"

class cImageData;
class cIKVPersistSystem;
class cIKVPackageRegistry;

// A 32-bit ARGB surface that owns its pixels.
struct sKVOwnedSurface {
  std::vector<uint32> pixels;
  sint32 width = 0, height = 0;
  sKVPixelSurface View() {
    return {reinterpret_cast<uint8*>(pixels.data()), width, height, width * 4};
  }
  void Resize(sint32 w, sint32 h) {
    width = w;
    height = h;
    pixels.assign(size_t(w) * size_t(h), 0);
  }
};

// Writes level 0 as a 24-bit BMP at `path` and, with `withAlpha`, the alpha
// channel as a grey BMP beside it ("x.bmp" gives "x_alpha.bmp"). *hasAlpha is
// false for formats 1, 2, 6 and 7, else true. True only when every write
// succeeded.
bool ExportImageToBMP(const char* path, cImageData* image, bool withAlpha, bool* hasAlpha);
// The same for the texture image named `name` + "_txtr" (loaded uncached).
bool ExportTextureToBMP(const char* path, const char* name, bool withAlpha, bool* hasAlpha);

// Level 0 of a texture image as a 32-bit surface (the image is not changed).
bool MakeSurfaceFromImageData(cImageData* image, sKVOwnedSurface& out, bool triple);
// The texture image `name` + "_txtr" drawn into a width x height surface.
bool MakeSurfaceFromTexture(const char* name, sKVOwnedSurface& out, sint32 width, sint32 height);
// A new surface of width x height filled by the resampler.
bool CreateScaledSurface(sKVPixelSurface& source, sint32 width, sint32 height, sKVOwnedSurface& out);

// A texture image (format 1, one level) holding a 32-bit surface's pixels.
bool MakeImageDataFromSurface(const sKVPixelSurface& surface, cImageData** out);
// From the material "<entry material>_txmt": the value of the first
// parameter whose name contains "texturename" (any case).
bool GetMaterialTextureName(cKVFloorWallCatalogEntry* entry, std::string& out);
// "floorMaterialScaleU" read as a signed decimal; 1 without a material, 0
// without the parameter.
sint32 GetFloorMaterialScale(cKVFloorWallCatalogEntry* entry);
// One tile of a floor thumbnail: the source itself at scale 1, else its
// top-left width x height pixels.
bool GetFloorPreviewSurface(cKVPatternCatalogEntry* entry, sKVOwnedSurface& source, sint32 width, sint32 height,
                            sKVOwnedSurface& out);
// A thumbnail of an entry by its kind (floor, wall, roof, terrain paint).
bool MakeCatalogThumbnail(cKVPatternCatalogEntry* entry, sKVOwnedSurface& out, sint32 width, sint32 height);

// Asks the package registry about every package that holds resources of the
// entry's group; false at the first refusal or for no entry.
bool CheckEntryPackages(cKVPatternCatalogEntry* entry, cIKVPersistSystem* persist, cIKVPackageRegistry* registry);
