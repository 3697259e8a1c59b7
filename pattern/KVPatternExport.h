#pragma once
// Texture images out to BMP files, surfaces from textures and back, and the
// package check of a catalogue entry, and UI images by instance. Surfaces
// are drawing surfaces (cIJQImageSurface, see KVPatternSurface.h); every
// surface handed out carries one reference for the caller.
#include <string>
#include <vector>

#include "pattern/KVCatalogEntries.h"
#include "pattern/KVImageResampler.h"
#include "pattern/KVPatternSurface.h"

class cImageData;
class cIKVPersistSystem;
class cIKVPackageRegistry;

// Writes level 0 as a 24-bit BMP at `path` and, with `withAlpha`, the alpha
// channel as a grey BMP beside it ("x.bmp" gives "x_alpha.bmp"). *hasAlpha is
// false for formats 1, 2, 6 and 7, else true. True only when every write
// succeeded.
bool ExportImageToBMP(const char* path, cImageData* image, bool withAlpha, bool* hasAlpha);
// The same for the texture image named `name` + "_txtr" (loaded uncached).
bool ExportTextureToBMP(const char* path, const char* name, bool withAlpha, bool* hasAlpha);

// A copy of level 0 of a texture image as a new 32-bit surface (the image is
// not changed); with `triple`, the wall form: the pattern squeezed to a third
// of the width and drawn three times across, the last copy reaching the right
// edge.
bool MakeSurfaceFromImageData(cImageData* image, cIJQImageSurface** out, bool triple);
// The texture image `name` + "_txtr" (loaded uncached) stretched or shrunk
// into a new width x height 32-bit surface by the image utility's copy.
bool MakeSurfaceFromTexture(const char* name, cIJQImageSurface** out, sint32 width, sint32 height);
// A new width x height surface in the source's pixel format filled by the
// resampler, handed out through `iid` (the drawing surface 0x20732180; any
// other id is refused).
bool CreateScaledSurface(cIJQImageSurface* source, sint32 width, sint32 height, uint32 iid, void** out,
                         bool transparentZero = true);
// What MakeSurfaceFromImageData (without `triple`) and CreateScaledSurface of
// that surface make together, in one pass: a new width x height 32-bit surface
// filled by the resampler, read straight from a 32-bit image's level 0
// without the full-size surface between (other formats go the long way).
bool CreateScaledSurfaceFromImageData(cImageData* image, sint32 width, sint32 height, cIJQImageSurface** out,
                                      bool transparentZero = true);
// A texture image (format 1, one level) holding a surface's pixels.
bool MakeImageDataFromSurface(cIJQImageSurface* surface, cImageData** out);
// From the material "<entry material>_txmt": the value of the first
// parameter whose name contains "texturename" (any case).
bool GetMaterialTextureName(cKVFloorWallCatalogEntry* entry, std::string& out);
// "floorMaterialScaleU" read as a signed decimal; 1 without a material, 0
// without the parameter.
sint32 GetFloorMaterialScale(cKVFloorWallCatalogEntry* entry);
// The same value in `scale`; false, leaving `scale` alone, when the entry's
// material cannot be found.
bool FindFloorMaterialScale(cKVFloorWallCatalogEntry* entry, sint32& scale);
// One tile of a floor thumbnail: the source itself at scale 1, else its
// top-left width x height pixels.
bool GetFloorPreviewSurface(cKVPatternCatalogEntry* entry, cIJQImageSurface* source, sint32 width, sint32 height,
                            cIJQImageSurface** out);
// A thumbnail of an entry by its kind (floor, wall, roof, terrain paint).
bool MakeCatalogThumbnail(cKVPatternCatalogEntry* entry, cIJQImageSurface** out, sint32 width, sint32 height);

// UI images of the tool: resource {0x856DDBAC, 0x499DB772, instance, 0}.
constexpr uint32 kUIImageGroup = 0x499DB772;
// Gets the UI image through the resource manager (interface 0x06F1568E) and
// asks it for its image through `iid`: the drawing surface 0x20732180 hands
// out its surface, any other id is the image object's own answer. False (and
// *out null) when the resource is missing.
bool LoadUIImageResource(uint32 instance, uint32 iid, void** out);

// Asks the package registry (null: the registered service) about every
// package that holds resources of the entry's group; false at the first
// refusal or for no entry.
bool CheckEntryPackages(cKVPatternCatalogEntry* entry, cIKVPersistSystem* persist, cIKVPackageRegistry* registry);
