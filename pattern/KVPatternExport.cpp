/*
 * Moves pictures between texture images, drawing surfaces and BMP files, and builds catalogue
 * thumbnails from them. Textures and materials are loaded by name through one resource manager;
 * texture pixels are brought to 32-bit ARGB, seen through plain pixel views and copied or
 * resampled into new surfaces. MakeCatalogThumbnail sits on top: it takes a texture name from the
 * entry or its material and reworks the surface that MakeSurfaceFromTexture gives. Functions that
 * hand out a surface or image set the out pointer to null first, and hold references in cJQRefPtr
 * until success. The package check of an entry stands apart from this.
 */
#include "pattern/KVPatternExport.h"

#include "framework/core/JQUnknown.h"
#include "image/ImbrixLibrary.h"
#include "image/converter/JQImageConverter.h"
#include "image/resources/JQImageResources.h"
#include "pattern/KVPackageRegistry.h"
#include "pattern/KVPatternBuild.h"
#include "persist/KVPersistSystem.h"
#include "scenegraph/core/SGImageData.h"
#include "scenegraph/core/SGMaterialDefinition.h"
#include <cctype>
#include <cstdlib>
#include <cstring>
#include "scenegraph/core/SGSystem.h"

namespace {

// A manager to load textures and materials with.
cIJQResourceManager* Manager() {
  // When a persist system exists its manager is the answer, even a null one; the scene graph's
  // manager serves only without a persist system.
  cIKVPersistSystem* persist = JQGetPersistSystem();
  return persist ? persist->GetResourceManager() : SGResourceManager();
}

cImageData* LoadTexture(const char* name) {
  cIJQResourceManager* manager = Manager();
  if (!manager || !name) return nullptr;
  const std::string full = std::string(name) + "_txtr";
  void* p = nullptr;
  // The loaded object comes back with a reference, which the callers take over with Attach.
  if (!manager->LoadResourceUncached(ResourceKeyFromName(full.c_str(), 0, nullptr), kIIDImageData, &p)) return nullptr;
  return static_cast<cImageData*>(p);
}

// A format-1 copy of the image, or null.
cJQRefPtr<cImageData> ArgbCopy(cImageData* image) {
  cJQRefPtr<cImageData> copy;
  if (!image) return copy;
  // Converting a clone leaves the caller's image as it was. A null image gives a null copy, so
  // callers test only the result.
  copy.Attach(image->Clone());
  if (copy && !copy->ConvertFormat(kImageFormatA8R8G8B8)) copy.Clear();
  return copy;
}

// Level 0 of a format-1 image as a pixel view.
sKVPixelView LevelView(cImageData* image) {
  sKVPixelView v;
  // The view borrows the level's memory and holds no reference, so the image must outlive it. The
  // fixed ARGB32 code is right only for a format-1 image.
  v.bits = image->GetLevelData(0);
  v.width = sint32(image->GetWidth(0));
  v.height = sint32(image->GetHeight(0));
  v.pitch = sint32(image->GetPitch(0));
  v.code = kPixelFormatARGB32;
  return v;
}

// A new surface through CreateScaledSurface, or null.
cJQRefPtr<cIJQImageSurface> Scaled(cIJQImageSurface* source, sint32 width, sint32 height) {
  cJQRefPtr<cIJQImageSurface> held;
  void* p = nullptr;
  if (CreateScaledSurface(source, width, height, kIIDJQDrawSurface, &p, true))
    held.Attach(static_cast<cIJQImageSurface*>(p));
  return held;
}

// Hands a held surface out with its reference.
bool HandOut(cJQRefPtr<cIJQImageSurface>& held, cIJQImageSurface** out) {
  // *out is left alone on failure, so callers must have set it to null before.
  if (!held) return false;
  *out = held.Detach();
  return true;
}

}  // namespace

bool ExportImageToBMP(const char* path, cImageData* image, bool withAlpha, bool* hasAlpha) {
  if (!path || !image) return false;
  const uint32 format = image->GetFormat();
  // Judged from the image's own format, before the conversion, because the copy has an alpha
  // channel whatever the source was. It is set even when the export fails later.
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
      // GetPixelARGB fills alpha, red, green, blue, while the BMP rows want blue first, hence the
      // reversed indexes. The product is cut, not rounded: 0.5 gives 127.
      c[0] = uint8(argb[3] * 255), c[1] = uint8(argb[2] * 255), c[2] = uint8(argb[1] * 255), c[3] = 255;
      a[0] = a[1] = a[2] = uint8(argb[0] * 255), a[3] = 255;
    }
  bool ok = JQImageWritePixels32(path, colour.data(), sint32(w), sint32(h), false);
  if (withAlpha) {
    std::string alphaPath = path;
    // The last four characters are dropped without a look at them, so the path should end in a dot
    // and three letters. A path shorter than four characters is kept whole.
    alphaPath = (alphaPath.size() >= 4 ? alphaPath.substr(0, alphaPath.size() - 4) : alphaPath) + "_alpha.bmp";
    // The write stands left of the && so that the alpha file is still tried after the colour file
    // failed.
    ok = JQImageWritePixels32(alphaPath.c_str(), alpha.data(), sint32(w), sint32(h), false) && ok;
  }
  return ok;
}

bool ExportTextureToBMP(const char* path, const char* name, bool withAlpha, bool* hasAlpha) {
  cJQRefPtr<cImageData> image;
  image.Attach(LoadTexture(name));
  return image && ExportImageToBMP(path, image.get(), withAlpha, hasAlpha);
}

bool CreateScaledSurface(cIJQImageSurface* source, sint32 width, sint32 height, uint32 iid, void** out,
                         bool transparentZero) {
  if (!out) return false;
  *out = nullptr;
  // Callers cast the void pointer straight to cIJQImageSurface, which holds because no other
  // interface id gets past here.
  if (!source || iid != kIIDJQDrawSurface) return false;
  sint32 code = 0, bits = 0;
  source->GetPixelFormat(code, bits);
  cJQRefPtr<cIJQImageSurface> surface;
  surface.Attach(KVCreateSurface(width, height, code));
  if (!surface || !ScaleSurfaceInto(surface.get(), source, transparentZero)) return false;
  *out = surface.Detach();
  return true;
}

bool CreateScaledSurfaceFromImageData(cImageData* image, sint32 width, sint32 height, cIJQImageSurface** out,
                                      bool transparentZero) {
  if (!out) return false;
  *out = nullptr;
  if (!image) return false;
  // The direct path below reads the level as 32-bit ARGB words, so other formats are first turned
  // into a full-size surface and scaled from that.
  if (image->GetFormat() != kImageFormatA8R8G8B8) {
    cJQRefPtr<cIJQImageSurface> full;
    if (!MakeSurfaceFromImageData(image, full.AsOutParam(), false) || !full) return false;
    void* p = nullptr;
    if (!CreateScaledSurface(full.get(), width, height, kIIDJQDrawSurface, &p, transparentZero) || !p) return false;
    *out = static_cast<cIJQImageSurface*>(p);
    return true;
  }
  // The level's words are the surface's words: the copy into a full-size
  // surface would change none of them.
  const sKVPixelView level = LevelView(image);
  if (!level.bits || level.width <= 0 || level.height <= 0) return false;
  cJQRefPtr<cIJQImageSurface> surface;
  surface.Attach(KVCreateSurface(width, height));
  if (!surface || !surface->Lock(kJQSurfaceLockRead)) return false;
  const sKVPixelView t = KVSurfaceView(surface.get());
  tKVRowFromARGB toTarget = nullptr;
  // The source rows are ARGB already, so only the converter from ARGB to the target's pixel code
  // is asked for.
  const bool ok = t.bits && KVRowConverters(t.code, nullptr, &toTarget);
  if (ok)
    ResampleImage32(t.bits, t.pitch, level.bits, level.pitch, t.width, t.height, level.width, level.height, toTarget,
                    nullptr, transparentZero);
  surface->Unlock(kJQSurfaceLockRead);
  // The result is tested only after Unlock, so a missing converter does not leave the surface
  // locked.
  return ok && HandOut(surface, out);
}

bool MakeSurfaceFromImageData(cImageData* image, cIJQImageSurface** out, bool triple) {
  if (!out) return false;
  *out = nullptr;
  // This also covers a null image, for which ArgbCopy returns null.
  cJQRefPtr<cImageData> copy = ArgbCopy(image);
  if (!copy) return false;
  const sKVPixelView level = LevelView(copy.get());
  cJQRefPtr<cIJQImageSurface> surface;
  surface.Attach(KVCreateSurface(level.width, level.height));
  if (!surface || !surface->Lock(kJQSurfaceLockRead)) return false;
  const JQImageRect whole{0, 0, level.width, level.height};
  const bool copied = KVCopyPixelRect(level, whole, KVSurfaceView(surface.get()), whole);
  surface->Unlock(kJQSurfaceLockRead);
  if (!copied) return false;
  if (triple) {
    // The wall form: three copies at a third of the width; the last one
    // reaches the right edge.
    const sint32 w = level.width, h = level.height, x = w / 3 > 0 ? w / 3 : 1;
    // The squeezed picture needs a surface of its own, because the loop below draws over the one
    // it was made from.
    cJQRefPtr<cIJQImageSurface> squeezed = Scaled(surface.get(), x, h);
    if (!squeezed) return false;
    const JQImageRect from{0, 0, x, h};
    // With a width of 10, x is 3: the copies fill columns 0 to 3, 3 to 6 and 6 to 10, the last one
    // stretched to four columns. With a width of 2 the third rectangle is empty and is skipped.
    for (const JQImageRect& to : {JQImageRect{0, 0, x, h}, JQImageRect{x, 0, 2 * x, h}, JQImageRect{2 * x, 0, w, h}})
      if (to.right > to.left && !KVCopySurfaceRect(squeezed.get(), from, surface.get(), to)) return false;
  }
  return HandOut(surface, out);
}

bool MakeSurfaceFromTexture(const char* name, cIJQImageSurface** out, sint32 width, sint32 height) {
  if (!out) return false;
  *out = nullptr;
  cJQRefPtr<cImageData> image;
  image.Attach(LoadTexture(name));
  cJQRefPtr<cImageData> copy = ArgbCopy(image.get());
  if (!copy) return false;
  cJQRefPtr<cIJQImageSurface> surface;
  surface.Attach(KVCreateSurface(width, height));
  if (!surface || !surface->Lock(kJQSurfaceLockRead)) return false;
  // The whole level stretched or shrunk into the whole surface.
  const sKVPixelView level = LevelView(copy.get());
  // The two rectangles may differ in size, and the copy then does the stretching; the resampler
  // behind CreateScaledSurface is not used here.
  const bool copied = KVCopyPixelRect(level, {0, 0, level.width, level.height}, KVSurfaceView(surface.get()),
                                      {0, 0, width, height});
  surface->Unlock(kJQSurfaceLockRead);
  return copied && HandOut(surface, out);
}

bool LoadUIImageResource(uint32 instance, uint32 iid, void** out) {
  if (!out) return false;
  *out = nullptr;
  cIJQResourceManager* manager = Manager();
  void* p = nullptr;
  if (!manager || !manager->GetResource({kResTypeImageBuffer, kUIImageGroup, instance, 0}, kIIDJQUIImage, &p) || !p)
    return false;
  cJQRefPtr<cUB3Buffer> image;
  // Takes over the reference from GetResource and drops it on return, so what is handed out needs
  // a reference of its own.
  image.Attach(static_cast<cUB3Buffer*>(p));
  if (iid == kIIDJQDrawSurface) {
    *out = image->GetSurface();
    return *out != nullptr;
  }
  return image->QueryInterface(iid, out);
}

bool CheckEntryPackages(cKVPatternCatalogEntry* entry, cIKVPersistSystem* persist, cIKVPackageRegistry* registry) {
  if (!entry) return false;
  if (!persist) persist = JQGetPersistSystem();
  if (!persist) return false;
  if (!registry) registry = KVRegisteredPackageRegistry();
  std::vector<cJQDBSegment*> segments;
  persist->CopyBucket(entry->GetGroup(), segments);  // each with a reference
  bool ok = true;
  // The loop runs to its end even after a refusal, because the references from CopyBucket must all
  // be released; `ok` only spares the remaining questions. An entry whose group is in no segment
  // passes.
  for (cJQDBSegment* segment : segments) {
    cJQString path;
    if (ok && persist->SegmentHasGroup(segment, entry->GetGroup())) {
      persist->GetSegmentPath(segment, path);
      if (registry && !registry->IsUserContent(path.ToChar())) ok = false;
    }
    segment->Release();
  }
  return ok;
}

bool MakeImageDataFromSurface(cIJQImageSurface* surface, cImageData** out) {
  if (!out) return false;
  *out = nullptr;
  if (!surface || surface->GetWidth() <= 0 || surface->GetHeight() <= 0) return false;
  cJQRefPtr<cImageData> image;
  image.Attach(static_cast<cImageData*>(SGCreateCoreObject(kClsidImageData)));
  if (!image) return false;
  const sint32 w = surface->GetWidth(), h = surface->GetHeight();
  // Init must come before LevelView, which reads the level's address, size and pitch from the
  // image.
  image->Init(uint32(w), uint32(h), 1, kImageFormatA8R8G8B8, 1.0f, 1);
  if (!surface->Lock(kJQSurfaceLockRead)) return false;
  const JQImageRect whole{0, 0, w, h};
  const bool copied = KVCopyPixelRect(KVSurfaceView(surface), whole, LevelView(image.get()), whole);
  surface->Unlock(kJQSurfaceLockRead);
  if (!copied) return false;
  *out = image.Detach();
  return true;
}

namespace {

cMaterialDefinition* LoadEntryMaterial(cKVFloorWallCatalogEntry* entry) {
  cIJQResourceManager* manager = Manager();
  if (!entry || !manager) return nullptr;
  const std::string name = entry->msMaterial + "_txmt";
  void* p = nullptr;
  if (!manager->LoadResourceUncached(ResourceKeyFromName(name.c_str(), 0, nullptr), kIIDMaterialDefinition, &p))
    return nullptr;
  return static_cast<cMaterialDefinition*>(p);
}

// Only the text is lowered, so the word must be given in lower case. A null text counts as empty.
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
    // "BaseTextureName" would match, for example. A matching parameter without a value is passed
    // over and the search goes on; `out` is written only on success.
    if (ContainsNoCase(name, "texturename") && value) {
      out = value;
      return true;
    }
  }
  return false;
}

bool FindFloorMaterialScale(cKVFloorWallCatalogEntry* entry, sint32& scale) {
  cJQRefPtr<cMaterialDefinition> m;
  m.Attach(LoadEntryMaterial(entry));
  if (!m) return false;
  const char* v = m->FindParameterValue("floorMaterialScaleU");
  // A missing parameter is read as an empty string and gives 0, as does text that does not start
  // with a number; "2.5" gives 2. Callers have to expect 0 and negative values.
  scale = sint32(std::strtol(v ? v : "", nullptr, 10));
  return true;
}

sint32 GetFloorMaterialScale(cKVFloorWallCatalogEntry* entry) {
  // This 1 survives when the material cannot be loaded, since FindFloorMaterialScale then leaves
  // it alone.
  sint32 scale = 1;
  FindFloorMaterialScale(entry, scale);
  return scale;
}

bool GetFloorPreviewSurface(cKVPatternCatalogEntry* entry, cIJQImageSurface* source, sint32 width, sint32 height,
                            cIJQImageSurface** out) {
  if (!out) return false;
  *out = nullptr;
  // The cast gives null for a null entry too, so one test covers both cases.
  auto* floor = dynamic_cast<cKVFloorWallCatalogEntry*>(entry);
  if (!floor || !source) return false;
  if (GetFloorMaterialScale(floor) == 1) {
    // The caller releases the result in both cases, so the shared source needs one more reference.
    // Drawing on the result then also changes the source.
    source->AddRef();
    *out = source;
    return true;
  }
  // One tile: the source's top-left width x height pixels, unscaled.
  cJQRefPtr<cIJQImageSurface> tile = Scaled(source, width, height);
  // Scaled serves here only to get a surface of the right size and pixel format; this copy
  // replaces its pixels. For a floor of scale 2 and a 64 x 64 tile, the source from
  // MakeCatalogThumbnail is 128 x 128 and its first quarter is taken.
  if (!tile || !KVCopySurfaceRect(source, {0, 0, width, height}, tile.get(), {0, 0, width, height})) return false;
  return HandOut(tile, out);
}

bool MakeCatalogThumbnail(cKVPatternCatalogEntry* entry, cIJQImageSurface** out, sint32 width, sint32 height) {
  if (!out) return false;
  *out = nullptr;
  if (!entry || width <= 0 || height <= 0) return false;
  const sint32 kind = entry->GetKind();
  if (kind == kEntryKindFloor || kind == kEntryKindWall) {
    auto* fw = dynamic_cast<cKVFloorWallCatalogEntry*>(entry);
    std::string texture;
    if (!fw || !GetMaterialTextureName(fw, texture)) return false;
    sint32 scale = 1;
    // Walls do not read the scale and stay at 1.
    if (kind == kEntryKindFloor) {
      scale = GetFloorMaterialScale(fw);
      if (scale <= 0) scale = 1;  // a scale of 0 (or a damaged one) counts as 1
    }
    // The scale comes from a package: a drawing beyond what the image code's
    // surfaces can be is refused before any surface is asked for (the
    // drawing surfaces would try to allocate it: a scale of 1000 is 16 GB
    // for one tile).
    const sint64 drawWidth = sint64(scale) * width;
    const sint64 drawHeight = sint64(kind == kEntryKindWall ? 2 : 1) * scale * height;
    if (!ImbrixValidDimensions(drawWidth, drawHeight)) return false;
    cJQRefPtr<cIJQImageSurface> drawn;
    {
      cIJQImageSurface* s = nullptr;
      if (!MakeSurfaceFromTexture(texture.c_str(), &s, sint32(drawWidth), sint32(drawHeight))) return false;
      drawn.Attach(s);
    }
    // A floor is handed out at its full drawn size, scale times the width and height asked for;
    // GetFloorPreviewSurface cuts one tile from it.
    if (kind == kEntryKindFloor) return HandOut(drawn, out);
    // A wall shows its pattern three times across; when the width is not a
    // multiple of 3 the last columns keep the unsqueezed drawing.
    const sint32 sw = drawn->GetWidth(), sh = drawn->GetHeight(), x = sw / 3 > 0 ? sw / 3 : 1;
    // The copies are drawn over the surface this was squeezed from, so it has to be made first.
    // With a width of 128, x is 42: the copies cover columns 0 to 125, and 126 and 127 keep the
    // first drawing.
    cJQRefPtr<cIJQImageSurface> squeezed = Scaled(drawn.get(), x, sh);
    if (!squeezed) return false;
    for (sint32 k = 0; k < 3; ++k)
      if (!KVCopySurfaceRect(squeezed.get(), {0, 0, x, sh}, drawn.get(), {k * x, 0, (k + 1) * x, sh})) return false;
    // Only the height changes here, halved from the doubled drawing to the size asked for.
    cJQRefPtr<cIJQImageSurface> thumb = Scaled(drawn.get(), width, height);
    return HandOut(thumb, out);
  }
  if (kind == kEntryKindRoof) {
    auto* roof = dynamic_cast<cKVRoofCatalogEntry*>(entry);
    cJQRefPtr<cIJQImageSurface> s;
    {
      cIJQImageSurface* p = nullptr;
      if (!roof || !MakeSurfaceFromTexture(roof->msTextureTop.c_str(), &p, 5 * width, 5 * height)) return false;
      s.Attach(p);
    }
    // The top strip between 40 % and 60 % of the width, top 20 % of the height.
    const sint32 sw = s->GetWidth(), sh = s->GetHeight();
    // At five times the size the strip comes out as large as the thumbnail: a width and height of
    // 64 give a 320 x 320 drawing, x0 = 128, x1 = 192 and h = 64.
    const sint32 x0 = 4 * sw / 10, x1 = 6 * sw / 10, h = 2 * sh / 10;
    sint32 code = 0, bits = 0;
    s->GetPixelFormat(code, bits);
    cJQRefPtr<cIJQImageSurface> strip;
    strip.Attach(KVCreateSurface(x1 - x0, h, code));
    if (!strip || !KVCopySurfaceRect(s.get(), {x0, 0, x1, h}, strip.get(), {0, 0, x1 - x0, h})) return false;
    // Gives a surface of the final size and the drawing's format; its pixels are fully covered by
    // the strip below.
    cJQRefPtr<cIJQImageSurface> thumb = Scaled(s.get(), width, height);
    if (!thumb) return false;
    const sint32 tw = thumb->GetWidth(), th = thumb->GetHeight();
    cJQRefPtr<cIJQImageSurface> filled = Scaled(strip.get(), tw, th);
    if (!filled || !KVCopySurfaceRect(filled.get(), {0, 0, tw, th}, thumb.get(), {0, 0, tw, th})) return false;
    return HandOut(thumb, out);
  }
  if (kind == kEntryKindTerrainPaint) {
    auto* t = dynamic_cast<cKVTerrainPaintCatalogEntry*>(entry);
    // MakeSurfaceFromTexture stretches the whole texture to the size asked for and leaves *out
    // null when it fails.
    return t && MakeSurfaceFromTexture(t->msTextureName.c_str(), out, width, height);
  }
  return false;
}
