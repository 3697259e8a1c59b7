#include "pattern/KVPatternExport.h"

#include "framework/core/JQUnknown.h"
#include "image/converter/JQImageConverter.h"
#include "pattern/KVPatternBuild.h"
#include "persist/KVPersistSystem.h"
#include "scenegraph/core/SGImageData.h"
#include "scenegraph/core/SGMaterialDefinition.h"
#include <cctype>
#include <cstdlib>
#include <cstring>
#include "scenegraph/core/SGSystem.h"

namespace {

cImageData* LoadTexture(const char* name) {
  cIKVPersistSystem* persist = JQGetPersistSystem();
  cIJQResourceManager* manager = persist ? persist->GetResourceManager() : SGResourceManager();
  if (!manager || !name) return nullptr;
  const std::string full = std::string(name) + "_txtr";
  void* p = nullptr;
  if (!manager->LoadResourceUncached(ResourceKeyFromName(full.c_str(), 0, nullptr), kIIDImageData, &p)) return nullptr;
  return static_cast<cImageData*>(p);
}

// A format-1 copy of the image, or null.
cJQRefPtr<cImageData> ArgbCopy(cImageData* image) {
  cJQRefPtr<cImageData> copy;
  if (!image) return copy;
  copy.Attach(image->Clone());
  if (copy && !copy->ConvertFormat(kImageFormatA8R8G8B8)) copy.Clear();
  return copy;
}

uint32 PixelWord(cImageData* image, uint32 x, uint32 y) {
  float32 argb[4];
  image->GetPixelARGB(x, y, 0, argb);
  return uint32(SGChannelToByte(argb[0])) << 24 | uint32(SGChannelToByte(argb[1])) << 16 |
         uint32(SGChannelToByte(argb[2])) << 8 | uint32(SGChannelToByte(argb[3]));
}

}  // namespace

bool ExportImageToBMP(const char* path, cImageData* image, bool withAlpha, bool* hasAlpha) {
  if (!path || !image) return false;
  const uint32 format = image->GetFormat();
  if (hasAlpha) *hasAlpha = !(format == 1 || format == 2 || format == 6 || format == 7);
  cJQRefPtr<cImageData> copy = ArgbCopy(image);
  if (!copy) return false;
  const uint32 w = copy->GetWidth(0), h = copy->GetHeight(0);
  std::vector<uint8> colour(size_t(w) * h * 4), alpha(size_t(w) * h * 4);
  for (uint32 y = 0; y < h; ++y)
    for (uint32 x = 0; x < w; ++x) {
      float32 argb[4];
      copy->GetPixelARGB(x, y, 0, argb);
      uint8* c = &colour[(size_t(y) * w + x) * 4];
      uint8* a = &alpha[(size_t(y) * w + x) * 4];
      c[0] = uint8(argb[3] * 255), c[1] = uint8(argb[2] * 255), c[2] = uint8(argb[1] * 255), c[3] = 255;
      a[0] = a[1] = a[2] = uint8(argb[0] * 255), a[3] = 255;
    }
  bool ok = JQImageWritePixels32(path, colour.data(), sint32(w), sint32(h), false);
  if (withAlpha) {
    std::string alphaPath = path;
    alphaPath = (alphaPath.size() >= 4 ? alphaPath.substr(0, alphaPath.size() - 4) : alphaPath) + "_alpha.bmp";
    ok = JQImageWritePixels32(alphaPath.c_str(), alpha.data(), sint32(w), sint32(h), false) && ok;
  }
  return ok;
}

bool ExportTextureToBMP(const char* path, const char* name, bool withAlpha, bool* hasAlpha) {
  cJQRefPtr<cImageData> image;
  image.Attach(LoadTexture(name));
  return image && ExportImageToBMP(path, image.get(), withAlpha, hasAlpha);
}

bool CreateScaledSurface(sKVPixelSurface& source, sint32 width, sint32 height, sKVOwnedSurface& out) {
  if (!source.bits || width <= 0 || height <= 0) return false;
  out.Resize(width, height);
  sKVPixelSurface view = out.View();
  return ScaleSurfaceInto(view, source, true);
}

bool MakeSurfaceFromImageData(cImageData* image, sKVOwnedSurface& out, bool triple) {
  cJQRefPtr<cImageData> copy = ArgbCopy(image);
  if (!copy) return false;
  const sint32 w = sint32(copy->GetWidth(0)), h = sint32(copy->GetHeight(0));
  out.Resize(w, h);
  for (sint32 y = 0; y < h; ++y)
    for (sint32 x = 0; x < w; ++x) out.pixels[size_t(y) * w + x] = PixelWord(copy.get(), uint32(x), uint32(y));
  if (!triple) return true;
  // The wall form: the pattern three times across at a third of its width;
  // the last copy reaches the right edge.
  const sint32 third = w / 3 > 0 ? w / 3 : 1;
  sKVOwnedSurface squeezed;
  sKVPixelSurface view = out.View();
  if (!CreateScaledSurface(view, third, h, squeezed)) return false;
  const sint32 lefts[3] = {0, third, 2 * third}, rights[3] = {third, 2 * third, w};
  for (int k = 0; k < 3; ++k) {
    const sint32 span = rights[k] - lefts[k];
    if (span <= 0) continue;
    for (sint32 y = 0; y < h; ++y)
      for (sint32 x = 0; x < span; ++x)
        out.pixels[size_t(y) * w + lefts[k] + x] = squeezed.pixels[size_t(y) * third + (x * third) / span];
  }
  return true;
}

bool MakeSurfaceFromTexture(const char* name, sKVOwnedSurface& out, sint32 width, sint32 height) {
  if (width <= 0 || height <= 0) return false;
  cJQRefPtr<cImageData> image;
  image.Attach(LoadTexture(name));
  sKVOwnedSurface level;
  if (!image || !MakeSurfaceFromImageData(image.get(), level, false)) return false;
  // Stretched or shrunk to the surface.
  out.Resize(width, height);
  for (sint32 y = 0; y < height; ++y)
    for (sint32 x = 0; x < width; ++x)
      out.pixels[size_t(y) * width + x] =
          level.pixels[size_t(sint64(y) * level.height / height) * level.width + size_t(sint64(x) * level.width / width)];
  return true;
}

bool CheckEntryPackages(cKVPatternCatalogEntry* entry, cIKVPersistSystem* persist, cIKVPackageRegistry* registry) {
  if (!entry) return false;
  if (!persist) persist = JQGetPersistSystem();
  if (!persist) return false;
  std::vector<cJQDBSegment*> segments;
  persist->CopyBucket(entry->GetGroup(), segments);  // each with a reference
  bool ok = true;
  for (cJQDBSegment* segment : segments) {
    cJQString path;
    if (ok && persist->SegmentHasGroup(segment, entry->GetGroup())) {
      persist->GetSegmentPath(segment, path);
      if (registry && !registry->CheckPackage(path.ToChar())) ok = false;
    }
    segment->Release();
  }
  return ok;
}

bool MakeImageDataFromSurface(const sKVPixelSurface& surface, cImageData** out) {
  if (!out) return false;
  *out = nullptr;
  if (!surface.bits || surface.width <= 0 || surface.height <= 0) return false;
  auto* image = static_cast<cImageData*>(SGCreateCoreObject(kClsidImageData));
  if (!image) return false;
  image->Init(uint32(surface.width), uint32(surface.height), 1, kImageFormatA8R8G8B8, 1.0f, 1);
  const uint32 pitch = image->GetPitch(0);
  for (sint32 y = 0; y < surface.height; ++y)
    std::memcpy(image->GetLevelData(0) + size_t(y) * pitch, surface.bits + size_t(y) * surface.pitch,
                size_t(surface.width) * 4);
  *out = image;
  return true;
}

namespace {

cMaterialDefinition* LoadEntryMaterial(cKVFloorWallCatalogEntry* entry) {
  cIKVPersistSystem* persist = JQGetPersistSystem();
  cIJQResourceManager* manager = persist ? persist->GetResourceManager() : SGResourceManager();
  if (!entry || !manager) return nullptr;
  const std::string name = entry->msMaterial + "_txmt";
  void* p = nullptr;
  if (!manager->LoadResourceUncached(ResourceKeyFromName(name.c_str(), 0, nullptr), kIIDMaterialDefinition, &p))
    return nullptr;
  return static_cast<cMaterialDefinition*>(p);
}

bool ContainsNoCase(const char* text, const char* word) {
  std::string t = text ? text : "";
  for (char& c : t) c = char(std::tolower(static_cast<unsigned char>(c)));
  return t.find(word) != std::string::npos;
}

}  // namespace

bool GetMaterialTextureName(cKVFloorWallCatalogEntry* entry, std::string& out) {
  cJQRefPtr<cMaterialDefinition> m;
  m.Attach(LoadEntryMaterial(entry));
  if (!m) return false;
  for (uint32 i = 0; i < m->GetParameterCount(); ++i) {
    auto [name, value] = m->GetParameter(i);
    if (ContainsNoCase(name, "texturename") && value) {
      out = value;
      return true;
    }
  }
  return false;
}

sint32 GetFloorMaterialScale(cKVFloorWallCatalogEntry* entry) {
  cJQRefPtr<cMaterialDefinition> m;
  m.Attach(LoadEntryMaterial(entry));
  if (!m) return 1;
  const char* v = m->FindParameterValue("floorMaterialScaleU");
  return sint32(std::strtol(v ? v : "", nullptr, 10));
}

bool GetFloorPreviewSurface(cKVPatternCatalogEntry* entry, sKVOwnedSurface& source, sint32 width, sint32 height,
                            sKVOwnedSurface& out) {
  auto* floor = dynamic_cast<cKVFloorWallCatalogEntry*>(entry);
  if (!floor || source.pixels.empty() || width <= 0 || height <= 0) return false;
  if (GetFloorMaterialScale(floor) == 1) {
    out = source;
    return true;
  }
  out.Resize(width, height);
  for (sint32 y = 0; y < height && y < source.height; ++y)
    for (sint32 x = 0; x < width && x < source.width; ++x)
      out.pixels[size_t(y) * width + x] = source.pixels[size_t(y) * source.width + x];
  return true;
}

bool MakeCatalogThumbnail(cKVPatternCatalogEntry* entry, sKVOwnedSurface& out, sint32 width, sint32 height) {
  if (!entry || width <= 0 || height <= 0) return false;
  const sint32 kind = entry->GetKind();
  if (kind == kEntryKindFloor || kind == kEntryKindWall) {
    auto* fw = dynamic_cast<cKVFloorWallCatalogEntry*>(entry);
    std::string texture;
    if (!fw || !GetMaterialTextureName(fw, texture)) return false;
    sint32 scale = 1;
    if (kind == kEntryKindFloor) {
      scale = GetFloorMaterialScale(fw);
      if (scale <= 0) scale = 1;  // a scale of 0 (or a damaged one) counts as 1
    }
    sKVOwnedSurface drawn;
    if (!MakeSurfaceFromTexture(texture.c_str(), drawn, scale * width, (kind == kEntryKindWall ? 2 : 1) * scale * height))
      return false;
    if (kind == kEntryKindFloor) {
      out = std::move(drawn);
      return true;
    }
    // A wall shows its pattern three times across.
    const sint32 third = drawn.width / 3 > 0 ? drawn.width / 3 : 1;
    sKVOwnedSurface squeezed;
    sKVPixelSurface view = drawn.View();
    if (!CreateScaledSurface(view, third, drawn.height, squeezed)) return false;
    for (sint32 k = 0; k < 3; ++k)
      for (sint32 y = 0; y < drawn.height; ++y)
        for (sint32 x = 0; x < third && k * third + x < drawn.width; ++x)
          drawn.pixels[size_t(y) * drawn.width + k * third + x] = squeezed.pixels[size_t(y) * third + x];
    view = drawn.View();
    return CreateScaledSurface(view, width, height, out);
  }
  if (kind == kEntryKindRoof) {
    auto* roof = dynamic_cast<cKVRoofCatalogEntry*>(entry);
    sKVOwnedSurface s;
    if (!roof || !MakeSurfaceFromTexture(roof->msTextureTop.c_str(), s, 5 * width, 5 * height)) return false;
    // The top strip between 40 % and 60 % of the width, top 20 % of the height.
    const sint32 x0 = 4 * s.width / 10, x1 = 6 * s.width / 10, h = 2 * s.height / 10;
    if (x1 <= x0 || h <= 0) return false;
    sKVOwnedSurface strip;
    strip.Resize(x1 - x0, h);
    for (sint32 y = 0; y < h; ++y)
      for (sint32 x = x0; x < x1; ++x) strip.pixels[size_t(y) * strip.width + (x - x0)] = s.pixels[size_t(y) * s.width + x];
    sKVPixelSurface view = strip.View();
    return CreateScaledSurface(view, width, height, out);
  }
  if (kind == kEntryKindTerrainPaint) {
    auto* t = dynamic_cast<cKVTerrainPaintCatalogEntry*>(entry);
    return t && MakeSurfaceFromTexture(t->msTextureName.c_str(), out, width, height);
  }
  return false;
}
