#include "pattern/KVPatternExport.h"

#include "framework/core/JQUnknown.h"
#include "image/converter/JQImageConverter.h"
#include "pattern/KVPatternBuild.h"
#include "persist/KVPersistSystem.h"
#include "scenegraph/core/SGImageData.h"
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
