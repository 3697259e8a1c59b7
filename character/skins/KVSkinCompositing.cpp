/*
 * Builds layered skin textures and the materials that use them. CompositeSkinMaterial joins the
 * layers' names, gives each strategy its layers and registers procedural textures driven by those
 * strategies; RestoreCompositeSkinTextures does the same from the parameters such a material
 * stored. A strategy loads its images in LoadTextures, answers a size through GetTextureDesc and
 * paints in Composite: the first layer goes to InitTexture, later ones to BlendTextures, the
 * result to FinishTexture. Own and mask images are parallel lists, so a layer must keep the same
 * index in both. A failed composite leaves the destination zeroed.
 */
#include "character/skins/KVSkinCompositing.h"

#include <strings.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "framework/core/JQTrace.h"
#include "graphics/device/JQGraphic4Device.h"
#include "graphics/device/JQGraphic4DeviceSelect.h"
#include "graphics/device/JQGraphic4PixelFormat.h"
#include "graphics/resources/JQGraphic4ImageUtility.h"
#include "graphics/resources/JQGraphic4MemorySurface.h"
#include "graphics/resources/JQGraphic4Surfaces.h"
#include "persist/JQResourceKey.h"
#include "persist/JQResourceManager.h"
#include "scenegraph/core/SGHandles.h"
#include "scenegraph/core/SGImageData.h"
#include "scenegraph/core/SGMaterialDefinition.h"
#include "scenegraph/core/SGResource.h"
#include "scenegraph/materials/MaterialManager.h"
#include "scenegraph/materials/TextureManager.h"

namespace {

// QueryInterface answers this id and the id 1 with the same object.
constexpr uint32 kIIDSkinCompositionStrategy = 0x7C3A15E1;

// A failure report of compositing at severity 2 in the group, the line of
// the report as its place.
void Report(sint32 line, const char* group, const char* format, ...) JQ_PRINTF_FORMAT(3, 4);
void Report(sint32 line, const char* group, const char* format, ...) {
  char text[1024];
  va_list args;
  va_start(args, format);
  // Text beyond 1023 characters is cut off, and the buffer is still terminated.
  std::vsnprintf(text, sizeof(text), format, args);
  va_end(args);
  // The finished text goes through "%s", so a percent sign inside a texture name is not taken for
  // a format directive.
  cJQTraceMessage(2, kKVSkinCompositionSource, line).Log(group, 2, "%s", text);
}
// A macro rather than a plain call, so that __LINE__ is the line of the failing check and not one
// inside Report.
#define KV_REPORT(...) Report(__LINE__, kKVSkinCompositionGroup, __VA_ARGS__)

// Gives an empty string for a null image or a missing name, so the result can go straight to a %s.
const char* NameOf(cImageData* image) {
  const char* name = image ? image->GetResourceName() : nullptr;
  return name ? name : "";
}

// The test to make before reading level 0: a null image, one without elements and one without
// levels all fail it.
bool HasLevels(cImageData* image) { return image && image->GetElementCount() > 0 && image->GetLevelCount() > 0; }

// The graphics pixel format of a texture-image format code (null for none).
cIJQGraphic4PixelFormat* FormatOfCode(uint32 code) {
  // An unknown code and a code without a D3D format both give null, which callers treat as a
  // failure.
  const sSGPixelFormat* d = SGPixelFormatOf(code);
  return d && d->mnD3DFormat ? JQGetPixelFormatTable()->GetByFormat(d->mnD3DFormat) : nullptr;
}

// The image has a single level, so callers write to level 0 and read its pitch rather than assume
// width times pixel size.
cJQRefPtr<cImageData> NewImage(uint32 width, uint32 height, uint32 format) {
  cJQRefPtr<cImageData> image(new cImageData());
  image->Init(width, height, 1, format, 1.0f, 1);
  return image;
}

// Copies `rows` rows of the level into the other, each row as many bytes as
// the shorter of the two pitches (images of different pitches line up).
void CopyRows(cImageData* from, uint32 fromLevel, cImageData* to, uint32 toLevel) {
  const uint32 fp = from->GetPitch(fromLevel), tp = to->GetPitch(toLevel);
  // A zero pitch would divide by zero in the row counts below.
  if (!fp || !tp) return;
  // The smaller row count bounds the copy, so neither level is read or written past its end. With
  // pitches of 12 and 16, 12 bytes of each row are copied and the last 4 of the wider rows stay as
  // they were.
  const uint32 rows = std::min(from->GetLevelByteCount(fromLevel) / fp, to->GetLevelByteCount(toLevel) / tp);
  const uint32 bytes = std::min(fp, tp);
  const uint8* src = from->GetLevelData(fromLevel);
  uint8* dst = to->GetLevelData(toLevel);
  for (uint32 r = 0; r < rows; ++r) std::memcpy(dst + size_t(r) * tp, src + size_t(r) * fp, bytes);
}

// Level 0 of a composite that wrote nothing: every byte zero.
void ClearSurface(cIJQGraphic4Surface* surface) {
  void* p = nullptr;
  // A surface that does not offer the lockable interface is left as it is, without a report.
  if (!surface || !surface->QueryInterface(kIIDJQGraphic4LockableSurface, &p) || !p) return;
  auto* lockable = static_cast<cIJQGraphic4LockableSurface*>(p);
  cJQGraphic4SurfaceLock lock;
  if (lockable->LockAll(&lock, false) && lock.bits) {
    // Rows are stepped by pitch but cleared by rowBytes, so bytes between the rows are not
    // touched.
    for (uint32 r = 0; r < lock.rowCount; ++r) std::memset(lock.bits + sint64(r) * lock.pitch, 0, lock.rowBytes);
    lockable->Unlock(&lock);
  }
  // Gives back the reference QueryInterface handed out, whether or not the lock succeeded.
  lockable->Release();
}

// The image level copied into the surface through the image utility.
bool CopyLevelToSurface(cImageData* image, uint32 level, cIJQGraphic4Surface* surface) {
  // A format code with no graphics format fails here, before the utility is called. The surface
  // may be of another format than the image.
  cIJQGraphic4PixelFormat* format = FormatOfCode(image->GetFormat());
  return format && GetImageUtility()->LoadSurfaceFromMemory(image->GetLevelData(level), format, image->GetWidth(level),
                                                            image->GetHeight(level), image->GetPitch(level), surface);
}

// v & (v - 1) drops the lowest set bit: 64 & 63 is 0, while 96 & 95 leaves 64. Zero would pass
// that test and is excluded first.
bool IsPowerOfTwo(uint32 v) { return v && !(v & (v - 1)); }

// For formats with one integer placeholder and a result of at most 63 characters, such as
// "baseTexture%d" with 2 giving "baseTexture2".
std::string Printf(const char* format, sint32 value) {
  char text[64];
  std::snprintf(text, sizeof(text), format, value);
  return text;
}

// The dynamic casts give null when the installed manager is of another class, so callers test the
// result before use.
cMaterialManager* Materials() { return dynamic_cast<cMaterialManager*>(GetMaterialManager()); }
cTextureManager* Textures() { return dynamic_cast<cTextureManager*>(GetTextureManager()); }

// The material's definition by name, through a counted handle.
cMaterialDefinition* DefinitionOf(cMaterialManager* materials, const cMaterialHandle& handle) {
  // The definition is borrowed, not owned by the caller. Both callers keep their material handle
  // in a local for as long as they use the pointer.
  cMaterialInfo info;
  return materials->GetMaterialInfo(&info, handle.Get())->definition;
}

// A missing definition and a missing parameter both read as an empty string, so callers need one
// empty() test for either.
std::string Parameter(cMaterialDefinition* definition, const char* name) {
  const char* v = definition ? definition->FindParameterValue(name) : nullptr;
  return v ? v : "";
}

std::string NameInGroup(const char* name, uint32 group) {
  cJQString text;
  WriteResourceNameText(text, name, group, nullptr);
  return text.ToChar() ? text.ToChar() : "";
}

// Registers the texture under the name and lets the material keep its handle.
void RegisterWithMaterial(cTextureManager* textures, cMaterialDefinition* material, cSGProceduralTexture* texture,
                          const std::string& name) {
  const sint32 handle = textures->RegisterTexture(texture, name.c_str(), kTextureDeleteWhenUnused);
  material->AddTextureHandle(cTextureHandle::FromHandle(handle));
}

// The lookup both texture operations share: `load` fetches the image,
// otherwise only the key's presence is asked.
bool LookupSkinTexture(const char* name, cJQRefPtr<cImageData>* load) {
  // The resource is named after the texture with "_txtr" added, so "arm" is looked up as
  // "arm_txtr". A null name or a missing manager fails without a report; a texture not found is
  // reported even when just its presence was asked.
  cIJQResourceManager* manager = SGResourceManager();
  if (!manager || !name) return false;
  const std::string resource = std::string(name) + "_txtr";
  cJQResourceKey key = ResourceKeyFromName(resource.c_str(), kClsidImageData, nullptr);
  // One attempt with the key as it stands. The key is captured by reference, so changing its group
  // below changes what the second attempt looks for.
  auto attempt = [&]() {
    if (!load) return manager->IsResourceInSegments(key);
    void* p = nullptr;
    if (!manager->GetResource(key, kIIDImageData, &p) || !p) return false;
    load->Attach(static_cast<cImageData*>(p));
    return true;
  };
  if (attempt()) return true;
  // The second attempt is made in the default group, and skipped when the first was already there,
  // as it would repeat the same lookup.
  if (key.mnGroup != kDefaultResourceGroup) {
    key.mnGroup = kDefaultResourceGroup;
    if (attempt()) return true;
  }
  KV_REPORT("Texture %s could not be loaded!\n", name);
  return false;
}

}  // namespace

// ---------------------------------------------------------------- lookup and levels

bool LoadSkinTexture(const char* name, cJQRefPtr<cImageData>& out) {
  // Cleared first, so a failed load never leaves the caller with the image of an earlier one.
  out.Clear();
  return LookupSkinTexture(name, &out);
}

bool SkinTextureExists(const char* name) { return LookupSkinTexture(name, nullptr); }

// Wants the exact width and height and gives the first level that has them, or -1.
// FindClosestLevel is the tolerant counterpart.
sint32 FindLevelOfSize(cImageData* image, uint32 width, uint32 height) {
  if (!HasLevels(image)) return -1;
  for (uint32 l = 0; l < image->GetLevelCount(); ++l)
    if (image->GetWidth(l) == width && image->GetHeight(l) == height) return sint32(l);
  return -1;
}

// Compares pixel counts, not shapes: for 128 x 128 a level of 512 x 32 is as good as an exact one,
// both being 16384 pixels. Callers must therefore check the width and height of the level they
// get. An image without levels gives 0, not -1.
sint32 FindClosestLevel(cImageData* image, uint32 width, uint32 height) {
  if (!HasLevels(image)) return 0;
  const sint64 want = sint64(sint32(width * height));
  sint32 best = 0;
  sint64 bestGap = std::llabs(sint64(sint32(image->GetWidth(0) * image->GetHeight(0))) - want);
  for (uint32 l = 1; l < image->GetLevelCount(); ++l) {
    const sint64 gap = std::llabs(sint64(sint32(image->GetWidth(l) * image->GetHeight(l))) - want);
    // Strictly smaller, so of two equally close levels the earlier one is kept.
    if (gap < bestGap) {
      bestGap = gap;
      best = sint32(l);
    }
  }
  return best;
}

// The returned index belongs to `out`, not to `image`: either `out` is the image itself with its
// matching level, or a new image whose level 0 was scaled down, with 0 returned. On -1 `out` is
// null.
sint32 GetLevelOfSize(cImageData* image, uint32 width, uint32 height, cJQRefPtr<cImageData>& out) {
  out.Clear();
  if (!HasLevels(image)) return -1;
  const sint32 level = FindClosestLevel(image, width, height);
  uint32 w = image->GetWidth(uint32(level)), h = image->GetHeight(uint32(level));
  if (w == width && h == height) {
    out = image;
    return level;
  }
  // Scaling is done just from a power-of-two level to a size reached by halving both sides. 256 x
  // 256 reaches 64 x 64 in two steps; 48 x 48 is never met and ends in -1 at 1 x 1.
  if (!IsPowerOfTwo(w) || !IsPowerOfTwo(h)) return -1;
  while (w != width || h != height) {
    if (w == 1 && h == 1) return -1;
    // Rounding up keeps a side that has reached 1 at 1, so 256 x 2 goes on to 128 x 1 and 64 x 1
    // rather than to a zero height.
    w = (w + 1) / 2;
    h = (h + 1) / 2;
  }
  cIJQGraphic4PixelFormat* format = FormatOfCode(image->GetFormat());
  if (!format) return -1;
  cJQRefPtr<cImageData> made = NewImage(width, height, image->GetFormat());
  cJQRefPtr<cJQGraphic4MemoryTexture> from(new cJQGraphic4MemoryTexture());
  from->Create(image->GetLevelData(uint32(level)), format, image->GetWidth(uint32(level)),
               image->GetHeight(uint32(level)), sint32(image->GetPitch(uint32(level))));
  cJQRefPtr<cJQGraphic4MemoryTexture> to(new cJQGraphic4MemoryTexture());
  // The target works on the memory of the new image's level 0, so CopyTexture fills `made` itself.
  // `made` is assigned to `out` after that succeeded.
  to->Create(made->GetLevelData(0), format, width, height, sint32(made->GetPitch(0)));
  if (!GetImageUtility()->CopyTexture(from.get(), to.get())) return -1;
  out = made;
  return 0;
}

// Unlocks before releasing, since the lock needs the surface alive. The pointer is nulled last,
// which makes a second call harmless.
void sKVLockedSurface::Free() {
  if (!surface) return;
  if (lock.bits) surface->Unlock(&lock);
  lock.Empty();
  surface->Release();
  surface = nullptr;
}

namespace {

// The surface alone (not locked); false when it cannot be made.
bool MakeSurface(sKVLockedSurface& out, uint32 width, uint32 height, cIJQGraphic4PixelFormat* format) {
  // Whatever the struct held before is given up first, so one struct can be filled repeatedly.
  out.Free();
  cJQGraphic4Device* device = GetActiveGraphicsDevice();
  if (!device || !format || !width || !height) return false;
  out.surface = new cJQGraphic4OffscreenSurface();
  // This is the reference that Free releases, also on the failure path just below.
  out.surface->AddRef();
  if (!out.surface->CreateSurface(static_cast<cIJQGraphic4DeviceDX*>(device), width, height, format, 2)) {
    out.Free();
    return false;
  }
  return true;
}

// Leaves either a locked surface with readable bits or an empty struct. The surface must exist
// already.
bool LockSurface(sKVLockedSurface& out) {
  if (out.surface->LockAll(&out.lock, false) && out.lock.bits) return true;
  out.Free();
  return false;
}

}  // namespace

// The surface's content is not set here, so the caller has to write all of it before reading.
bool sKVLockedSurface::Create(uint32 width, uint32 height, cIJQGraphic4PixelFormat* format) {
  return MakeSurface(*this, width, height, format) && LockSurface(*this);
}

bool MakeLockedSurface(cImageData* image, uint32 level, uint32 width, uint32 height, cIJQGraphic4PixelFormat* format,
                       sKVLockedSurface& out) {
  // The level is copied between making and locking the surface because the image utility writes
  // through the surface itself, and the lock is for the caller's direct access afterwards. A
  // failure at any stage leaves `out` without a surface.
  if (!HasLevels(image) || level >= image->GetLevelCount() || !MakeSurface(out, width, height, format)) return false;
  if (!CopyLevelToSurface(image, level, out.surface)) {
    out.Free();
    return false;
  }
  return LockSurface(out);
}

// ---------------------------------------------------------------- the strategy

bool cKVSkinCompositionStrategy::QueryInterface(uint32 iid, void** out) {
  if (!out) return false;
  if (iid == 1 || iid == kIIDSkinCompositionStrategy) {
    *out = this;
    // The caller receives a counted reference and has to give it back with Release.
    AddRef();
    return true;
  }
  *out = nullptr;
  return false;
}

uint32 cKVSkinCompositionStrategy::Release() {
  // The count is kept in a local because the member no longer exists once the object is deleted.
  const uint32 n = --mnRefCount;
  if (n == 0) delete this;
  return n;
}

void cKVSkinCompositionStrategy::LoadTextures() {
  // These defaults stand when no image is loaded or loading fails, so a size is answered in either
  // case.
  mnWidth = mnHeight = 256;
  mfValue = 0.0001f;
  // Start values above any real size, so the first image taken replaces them.
  uint32 minWidth = 2147483647, minHeight = 2147483647;
  bool loaded = false;
  mOwnImages.clear();
  mMaskImages.clear();
  // Both lists are emptied on failure, and an empty mOwnImages is how Composite learns that there
  // is nothing to paint.
  auto fail = [&](const std::string& name) {
    KV_REPORT("Could not load texture %s! Cannot composite!\n", name.c_str());
    mOwnImages.clear();
    mMaskImages.clear();
  };
  auto take = [&](cImageData* image) {
    // Width and height are reduced separately: images of 512 x 256 and 256 x 512 give a composite
    // of 256 x 256, which both cover at level 0.
    minWidth = std::min(minWidth, image->GetWidth(0));
    minHeight = std::min(minHeight, image->GetHeight(0));
    loaded = true;
  };
  for (const std::string& name : mOwnNames) {
    // An entry is added even for an empty name, to keep the indices in step with mOwnNames. Its
    // null image is later replaced by the strategy's default one.
    mOwnImages.emplace_back();
    if (name.empty()) continue;
    // An image without levels is as good as none.
    if (!LoadSkinTexture(name.c_str(), mOwnImages.back()) || !HasLevels(mOwnImages.back().get())) return fail(name);
    take(mOwnImages.back().get());
    mfValue = std::max(mfValue, mOwnImages.back()->GetAuxValue());
  }
  for (size_t j = 0; j < mMaskNames.size(); ++j) {
    const std::string& name = mMaskNames[j];
    mMaskImages.emplace_back();
    cJQRefPtr<cImageData>& entry = mMaskImages.back();
    if (!name.empty()) {
      // A layer whose mask is its own texture shares the image loaded above, which saves a second
      // load. Its size was already counted then.
      if (j < mOwnNames.size() && mOwnNames[j] == name) {
        entry = mOwnImages[j];
      } else if (LoadSkinTexture(name.c_str(), entry) && HasLevels(entry.get())) {
        take(entry.get());
      } else {
        entry.Clear();
      }
    }
    // Unlike an own image a mask may not be absent: an empty name leaves the entry null and fails
    // the whole load, for layer 0 as well.
    if (!entry) return fail(name);
  }
  if (loaded) {
    mnWidth = minWidth;
    mnHeight = minHeight;
  }
}

bool cKVSkinCompositionStrategy::GetTextureDesc(uint32* width, uint32* height, uint32* levels, float32* value) {
  // Loads the images as a side effect, and Composite uses those same images if they are still
  // held. The answer is true even when loading failed, with the default size.
  LoadTextures();
  if (width) *width = mnWidth;
  if (height) *height = mnHeight;
  if (levels) *levels = 0;
  if (value) *value = mfValue;
  return true;
}

void cKVSkinCompositionStrategy::ReleaseTextures() {
  mOwnImages.clear();
  mMaskImages.clear();
}

void cKVSkinCompositionStrategy::Composite(cIJQGraphic4Surface* destination, uint32, uint32) {
  if (!destination) return;
  // The images may have been loaded by GetTextureDesc already; after a completed composite they
  // are gone and are loaded again here.
  if (mOwnImages.empty()) LoadTextures();
  // A stop drops the working image and leaves level 0 zero rather than the
  // device texture's undefined first content.
  auto stop = [&]() {
    DropWorkingImage();
    ClearSurface(destination);
  };
  if (mOwnImages.empty()) return stop();
  // The composite is of the size the strategy answered; the device may have
  // made the texture larger (a DXT1 texture is rounded up to whole 4 x 4
  // blocks), and the layers need not cover that. The copy into the
  // destination fits the composite to it.
  const uint32 W = std::min(destination->GetWidth(), mnWidth), H = std::min(destination->GetHeight(), mnHeight);
  for (size_t i = 0; i < mOwnImages.size(); ++i) {
    cJQRefPtr<cImageData> own = mOwnImages[i];
    const std::string& ownName = i < mOwnNames.size() ? mOwnNames[i] : std::string();
    // A null entry comes from an empty layer name. The default image is put in the local pointer,
    // so mOwnImages keeps its null entry.
    if (!own) {
      own = new cImageData();
      if (!CreateDefaultImageData(own.get(), W, H)) {
        KV_REPORT("Error occurred in CreateDefaultImageData()! Cannot composite!\n");
        return stop();
      }
    } else if (own->GetWidth(0) < W || own->GetHeight(0) < H) {
      KV_REPORT("All input textures are expected to be at least %dx%d, texture %s is %dx%d! Cannot composite!\n", H, W,
                ownName.c_str(), own->GetHeight(0), own->GetWidth(0));
      return stop();
    }
    // The first layer is the ground the others are blended onto, so its mask plays no part here.
    if (i == 0) {
      if (!InitTexture(W, H, own.get())) {
        KV_REPORT("Error occurred in InitTexture()! Cannot composite!\n");
        return stop();
      }
      continue;
    }
    cImageData* mask = i < mMaskImages.size() ? mMaskImages[i].get() : nullptr;
    const std::string& maskName = i < mMaskNames.size() ? mMaskNames[i] : std::string();
    if (!mask) {
      KV_REPORT("Could not load texture %s! Cannot composite!\n", maskName.c_str());
      return stop();
    }
    if (mask->GetWidth(0) < W || mask->GetHeight(0) < H) {
      KV_REPORT("All input textures must be at least %dx%d, texture %s is %dx%d! Cannot composite!\n", H, W,
                maskName.c_str(), mask->GetHeight(0), mask->GetWidth(0));
      return stop();
    }
    if (!BlendTextures(own.get(), mask)) {
      KV_REPORT("Error occurred in BlendTextures()! Cannot composite!\n");
      return stop();
    }
  }
  // The working image is written out before the source images are let go; a later Composite starts
  // from a fresh load.
  FinishTexture(destination);
  ReleaseTextures();
}

// ---------------------------------------------------------------- diffuse

bool cKVSkinDiffuseStrategy::CreateDefaultImageData(cImageData* image, uint32 width, uint32 height) {
  // Zero in all four channels is transparent black, the picture of a layer that has no texture.
  image->Init(width, height, 1, kImageFormatA8R8G8B8, 1.0f, 1);
  std::memset(image->GetLevelData(0), 0, image->GetLevelByteCount(0));
  return true;
}

bool cKVSkinDiffuseStrategy::InitTexture(uint32 width, uint32 height, cImageData* image) {
  cJQRefPtr<cImageData> level;
  // The level may be one scaled down for this call, so the index has to be used with `level` and
  // not with `image`.
  const sint32 index = GetLevelOfSize(image, width, height, level);
  if (index < 0) {
    KV_REPORT("Texture %s does not have a miplevel of size %dx%d! Cannot composite!\n", NameOf(image), height, width);
    return false;
  }
  mBlocks.InitFromLevel(level.get(), uint32(index));
  // Kept for BlendTextures, as the blocks know just whole multiples of 4: a width of 130 takes 33
  // blocks, which is 132 pixels.
  mnLevelWidth = width;
  mnLevelHeight = height;
  return true;
}

// The mask goes unused: a diffuse layer is blended from its own image alone.
bool cKVSkinDiffuseStrategy::BlendTextures(cImageData* own, cImageData*) {
  // The layers' levels of the base level's size: a size that is no multiple
  // of 4 has no level of the whole blocks' size.
  cJQRefPtr<cImageData> level;
  const sint32 index = GetLevelOfSize(own, mnLevelWidth, mnLevelHeight, level);
  if (index < 0) return false;
  mBlocks.BlendLevel(level.get(), uint32(index));
  return true;
}

void cKVSkinDiffuseStrategy::FinishTexture(cIJQGraphic4Surface* destination) {
  const uint32 w = 4 * mBlocks.GetBlocksAcross(), h = 4 * mBlocks.GetBlocksDown();
  // No blocks means no layer was taken in, so there is nothing to write.
  if (!w || !h) {
    ClearSurface(destination);
    return;
  }
  cJQRefPtr<cImageData> image = NewImage(w, h, kImageFormatDXT1);
  // The blocks are written out before their buffers are freed, and the buffers are freed whether
  // or not the writing worked.
  const bool written = mBlocks.WriteToLevel(image.get(), 0);
  mBlocks.FreeBuffers();
  // As much of the whole blocks as the destination holds: a destination of
  // the composite's own size that is no multiple of 4 (a 32-bit one) takes
  // its pixels without the padding of the edge blocks, rather than all the
  // blocks scaled down to it.
  const uint32 cw = std::min(w, destination->GetWidth()), ch = std::min(h, destination->GetHeight());
  // The pitch passed below stays that of the full image while the size may be cropped. A 130-wide
  // composite has blocks for 132 pixels, and a 130-wide 32-bit destination takes 130 of them.
  cIJQGraphic4PixelFormat* format = FormatOfCode(kImageFormatDXT1);
  if (!written || !format ||
      !GetImageUtility()->LoadSurfaceFromMemory(image->GetLevelData(0), format, cw, ch, image->GetPitch(0),
                                                destination))
    ClearSurface(destination);
}

// ---------------------------------------------------------------- specular mask

bool cKVSkinSpecMaskStrategy::CreateDefaultImageData(cImageData* image, uint32 width, uint32 height) {
  image->Init(width, height, 1, kImageFormatA8, 1.0f, 1);
  std::memset(image->GetLevelData(0), 0, image->GetLevelByteCount(0));
  return true;
}

bool cKVSkinSpecMaskStrategy::InitTexture(uint32 width, uint32 height, cImageData* image) {
  mWorking = NewImage(width, height, kImageFormatA8);
  if (image->GetFormat() != kImageFormatA8) {
    KV_REPORT("Textures for spec mask compositing are not in 8-bit alpha format! Cannot composite!\n");
    return false;
  }
  // An exact level is required; nothing is scaled down here as it is for diffuse textures.
  const sint32 level = FindLevelOfSize(image, width, height);
  if (level < 0) {
    KV_REPORT("Texture %s does not have a miplevel of size %dx%d! Cannot composite!\n", NameOf(image), height, width);
    return false;
  }
  CopyRows(image, uint32(level), mWorking.get(), 0);
  return true;
}

void cKVSkinSpecMaskStrategy::FinishTexture(cIJQGraphic4Surface* destination) {
  // How the layers' masks combine is not settled: nothing is written but
  // zeros, so the texture's content is defined.
  mWorking.Clear();
  ClearSurface(destination);
}

// ---------------------------------------------------------------- bump

bool cKVSkinBumpStrategy::CreateDefaultImageData(cImageData* image, uint32 width, uint32 height) {
  image->Init(width, height, 1, kImageFormatNormalMap, 1.0f, 1);
  uint8* data = image->GetLevelData(0);
  const uint32 pitch = image->GetPitch(0);
  // Three bytes per pixel: 255 in the first and 128 in the other two is a flat normal, with full z
  // and x and y at their midpoint. Rows are stepped by pitch because they may be padded.
  for (uint32 y = 0; y < height; ++y) {
    uint8* row = data + size_t(y) * pitch;
    for (uint32 x = 0; x < width; ++x) {
      row[3 * x] = 255;
      row[3 * x + 1] = 128;
      row[3 * x + 2] = 128;
    }
  }
  return true;
}

bool cKVSkinBumpStrategy::InitTexture(uint32 width, uint32 height, cImageData* image) {
  // Dropped first, so that after a failure no working image of an earlier composite is left to be
  // blended into or written out.
  mWorking.Clear();
  const sint32 level = FindLevelOfSize(image, width, height);
  if (level < 0) {
    KV_REPORT("Texture %s does not have a miplevel of size %dx%d! Cannot composite!\n", NameOf(image), height, width);
    return false;
  }
  const uint32 l = uint32(level);
  // Normal maps have 3 bytes per pixel and the working image 4, so they are widened by hand in the
  // same byte order. A flat pixel 255, 128, 128 becomes 255, 128, 128, 255.
  if (image->GetFormat() == kImageFormatNormalMap) {
    mWorking = NewImage(width, height, kImageFormatA8R8G8B8);
    const uint8* src = image->GetLevelData(l);
    uint8* dst = mWorking->GetLevelData(0);
    const uint32 sp = image->GetPitch(l), dp = mWorking->GetPitch(0);
    for (uint32 y = 0; y < height; ++y)
      for (uint32 x = 0; x < width; ++x) {
        const uint8* s = src + size_t(y) * sp + 3 * x;
        uint8* d = dst + size_t(y) * dp + 4 * x;
        d[0] = s[0];
        d[1] = s[1];
        d[2] = s[2];
        d[3] = 255;
      }
    return true;
  }
  // Other formats are copied unchanged first and converted afterwards, so the source image, which
  // other holders may share, is not altered.
  mWorking = NewImage(width, height, image->GetFormat());
  CopyRows(image, l, mWorking.get(), 0);
  // A format the image's conversion does not turn into 32-bit colour (a
  // height map) gives no working image to blend into.
  if (!mWorking->ConvertFormat(kImageFormatA8R8G8B8)) {
    mWorking.Clear();
    return false;
  }
  return true;
}

bool cKVSkinBumpStrategy::BlendTextures(cImageData* own, cImageData* mask) {
  if (!own || !mask || !mWorking || !HasLevels(own) || !HasLevels(mask)) return false;
  const uint32 W = mWorking->GetWidth(0), H = mWorking->GetHeight(0);
  const uint32 format = own->GetFormat();
  // Normal maps are used as they are and L8 images as heights. Other formats are refused rather
  // than converted.
  if (format != kImageFormatNormalMap && format != kImageFormatL8) {
    cIJQGraphic4PixelFormat* pf = FormatOfCode(format);
    Report(__LINE__, kKVSkinBumpBlendGroup, "Texture %s is the wrong format to composite (%s != NormalMap888)\n",
           NameOf(own), pf ? pf->GetName() : "");
    return false;
  }
  // Stricter than Composite, which lets larger images through: here level 0 must have exactly the
  // size of the working image.
  if (own->GetWidth(0) != W || own->GetHeight(0) != H) {
    Report(__LINE__, kKVSkinBumpBlendGroup, "Texture %s does not match the dimensions of the base map\n", NameOf(own));
    return false;
  }
  cJQGraphic4PixelFormatTable* table = JQGetPixelFormatTable();
  // The mask level is chosen by pixel count and may have another shape, so it keeps its own size
  // and the sampling below maps between the two.
  const uint32 m = uint32(FindClosestLevel(mask, W, H));
  const uint32 mW = mask->GetWidth(m), mH = mask->GetHeight(m);
  sKVLockedSurface alpha;
  // Whatever the mask's format, it is brought to 8-bit alpha, so the loop can read one byte per
  // pixel.
  if (!MakeLockedSurface(mask, m, mW, mH, table->FindRGB(8, 8, 0, 0, 0), alpha)) {
    KV_REPORT("Allocation failure on temporary surface of size %dx%d\n", mH, mW);
    return false;
  }
  const sint32 n = FindLevelOfSize(own, W, H);
  if (n < 0) {
    KV_REPORT("Texture %s does not have a miplevel of size %dx%d! Cannot composite!\n", NameOf(own), H, W);
    return false;
  }
  cIJQGraphic4PixelFormat* normalFormat = table->FindRGB(32, 0, 8, 8, 8);
  sKVLockedSurface normals;
  if (format == kImageFormatNormalMap) {
    if (!MakeLockedSurface(own, uint32(n), W, H, normalFormat, normals)) {
      KV_REPORT("Allocation failure on temporary surface of size %dx%d\n", H, W);
      return false;
    }
  } else {
    if (!normals.Create(W, H, normalFormat)) {
      KV_REPORT("Allocation failure on temporary surface of size %dx%d\n", H, W);
      return false;
    }
    // The height map made normals with its own amplitude, written straight
    // into the locked surface.
    cJQRefPtr<cJQGraphic4MemoryTexture> heights(new cJQGraphic4MemoryTexture());
    heights->Create(own->GetLevelData(uint32(n)), FormatOfCode(format), W, H, sint32(own->GetPitch(uint32(n))));
    cJQRefPtr<cJQGraphic4MemoryTexture> target(new cJQGraphic4MemoryTexture());
    target->Create(normals.lock.bits, normalFormat, W, H, normals.lock.pitch);
    if (!GetImageUtility()->ComputeNormalMap(heights.get(), target.get(), own->GetNormalMapAmplitude(), false))
      return false;
  }
  // Nearest sampling of the mask in 16.16 steps, starting half a step in.
  // The steps and positions are 64-bit: a mask level much wider or higher
  // than the composite (of the same pixel count) walks past 2^31.
  const uint64 sx = (uint64(mW) << 16) / W, sy = (uint64(mH) << 16) / H;
  uint8* out = mWorking->GetLevelData(0);
  const uint32 outPitch = mWorking->GetPitch(0);
  uint64 yPos = sy / 2;
  for (uint32 y = 0; y < H; ++y, yPos += sy) {
    // The limit keeps the position within the mask's last row, and the same is done for columns
    // below.
    const uint32 my = uint32(std::min<uint64>(yPos >> 16, mH - 1));
    const uint8* maskRow = alpha.lock.bits + sint64(my) * alpha.lock.pitch;
    const uint8* normalRow = normals.lock.bits + sint64(y) * normals.lock.pitch;
    uint8* row = out + size_t(y) * outPitch;
    uint64 xPos = sx / 2;
    for (uint32 x = 0; x < W; ++x, xPos += sx) {
      const uint32 a = maskRow[std::min<uint64>(xPos >> 16, mW - 1)];
      // Where the mask is zero the layers below stay visible, unchanged.
      if (a == 0) continue;
      const uint8* nv = normalRow + 4 * x;
      uint8* o = row + 4 * x;
      // Copied outright because the weights below add up to 256: at 255 a value of 255 over 0
      // would come out as 254. The fourth byte of the working pixel is not touched by either
      // branch.
      if (a == 255) {
        o[0] = nv[0];
        o[1] = nv[1];
        o[2] = nv[2];
      } else {
        // At a = 128 a normal byte of 200 over 100 gives (25600 + 12800) >> 8 = 150. The weights
        // sum to 256, so the result cannot exceed 255.
        for (int c = 0; c < 3; ++c) o[c] = uint8((uint32(nv[c]) * a + uint32(o[c]) * (256 - a)) >> 8);
      }
    }
  }
  return true;
}

void cKVSkinBumpStrategy::FinishTexture(cIJQGraphic4Surface* destination) {
  // After a failed InitTexture or copy the destination is zeroed, so its content is defined in
  // each case.
  if (!mWorking || !CopyLevelToSurface(mWorking.get(), 0, destination)) ClearSurface(destination);
  mWorking.Clear();
}

// ---------------------------------------------------------------- materials

sint32 CompositeSkinMaterial(const std::vector<std::string>& layers, std::string& nameOut, bool rebuild) {
  // The first layer is the base skin and has to be named. Otherwise nameOut is set to it at once,
  // so it holds a usable name even when -1 is returned later.
  if (layers.empty() || layers[0].empty()) return -1;
  nameOut = layers[0];
  cMaterialManager* materials = Materials();
  cTextureManager* textures = Textures();
  if (!materials) return -1;
  // A single layer needs no composite: the material's own handle is returned.
  if (layers.size() < 2) return materials->GetMaterialHandle(nameOut.c_str());

  std::string composite;
  // Layers "a" and "b" give the material "a_b" and textures such as "a_b-diffuse". The order of
  // the layers is part of the name, so "b_a" is another composite.
  for (size_t i = 0; i < layers.size(); ++i) composite += (i ? "_" : "") + layers[i];
  const std::string diffuseName = composite + "-diffuse", specName = composite + "-spec",
                    bumpName = composite + "-bump";

  if (materials->HasMaterial(composite.c_str())) {
    nameOut = composite;
    // The existing material and its textures stay registered on a rebuild; just the textures'
    // device resources are dropped before the shaders are rebuilt.
    if (rebuild) {
      for (const std::string* name : {&diffuseName, &specName, &bumpName}) {
        if (!textures || !textures->IsTextureRegistered(name->c_str())) continue;
        const sint32 handle = textures->GetTextureHandle(name->c_str());
        if (handle == -1) continue;
        if (cSGTextureBase* texture = textures->GetTexture(handle)) texture->ReleaseDeviceResources();
      }
      materials->RebuildShaders(composite.c_str(), 0);
    }
    return materials->GetMaterialHandle(nameOut.c_str());
  }
  // Tested this late because reusing an existing composite works without a texture manager.
  if (!textures) return -1;

  cJQRefPtr<cKVSkinDiffuseStrategy> diffuse(new cKVSkinDiffuseStrategy());
  cJQRefPtr<cKVSkinSpecMaskStrategy> spec(new cKVSkinSpecMaskStrategy());
  cJQRefPtr<cKVSkinBumpStrategy> bump(new cKVSkinBumpStrategy());
  bool hasSpec = false, hasNormal = false;
  cJQRefPtr<cMaterialDefinition> material;

  for (size_t i = 0; i < layers.size(); ++i) {
    const cMaterialHandle handle(layers[i].c_str());
    cMaterialDefinition* definition = DefinitionOf(materials, handle);
    if (i == 0) {
      // A clone, so renaming it and adding parameters leaves the base skin's own definition as it
      // was. A base without a definition starts from an empty one.
      if (definition) material.Attach(definition->Clone());
      else material = new cMaterialDefinition();
      material->SetMaterialName(composite.c_str());
      material->SetDefinitionName("QelSkin");
    }
    const std::string base = Parameter(definition, "stdMatBaseTextureName");
    const std::string specMask = Parameter(definition, "stdMatSpecMaskTextureName");
    const std::string normal = Parameter(definition, "stdMatNormalMapTextureName");
    // Any `continue` in this loop leaves the layer out of all three strategies together, so their
    // layers stay in step. A layer without a definition ends up here too, as its parameters read
    // as empty.
    if (base.empty()) {
      KV_REPORT("Material %s has no base texture! Cannot composite!\n", layers[i].c_str());
      continue;
    }
    if (!SkinTextureExists(base.c_str())) continue;
    if (!specMask.empty()) {
      hasSpec = true;
      if (!SkinTextureExists(specMask.c_str())) continue;
    }
    if (!normal.empty()) {
      hasNormal = true;
      if (!SkinTextureExists(normal.c_str())) continue;
    }
    // The base texture serves as the mask for the specular and bump layers. An empty specular or
    // normal name is added all the same, and Composite then uses the strategy's default image for
    // it.
    diffuse->AddLayer(base, base);
    spec->AddLayer(specMask, base);
    bump->AddLayer(normal, base);
    // The parameters carry the layer's original number, so a skipped layer leaves a gap: with
    // layer 1 of three skipped, baseTexture0 and baseTexture2 are stored.
    material->SetParameter(Printf("baseTexture%d", sint32(i)).c_str(), base.c_str());
    if (!specMask.empty()) material->SetParameter(Printf("specTexture%d", sint32(i)).c_str(), specMask.c_str());
    if (!normal.empty()) material->SetParameter(Printf("bumpTexture%d", sint32(i)).c_str(), normal.c_str());
  }
  // Counts skipped layers too, so that the walk over the numbered parameters in
  // RestoreCompositeSkinTextures reaches the last one.
  material->SetParameter("numTexturesToComposite", Printf("%d", sint32(layers.size())).c_str());
  if (hasNormal) material->SetParameter("stdMatNormalMapTextureEnabled", "true");

  cJQRefPtr<cSGProceduralTexture> diffuseTexture(new cSGProceduralTexture());
  diffuseTexture->Setup2D(diffuse.get(), 0, 0, 0, JQGetPixelFormatTable()->FindDXT(1), 1.0f);
  RegisterWithMaterial(textures, material.get(), diffuseTexture.get(), diffuseName);
  material->SetParameter("compositeBaseTextureName", diffuseName.c_str());
  if (hasSpec) {
    cJQRefPtr<cSGProceduralTexture> texture(new cSGProceduralTexture());
    texture->Setup2DWithBits(spec.get(), 0, 0, 0, 8, 8, 1.0f);
    RegisterWithMaterial(textures, material.get(), texture.get(), specName);
    material->SetParameter("compositeSpecTextureName", specName.c_str());
  }
  if (hasNormal) {
    cJQRefPtr<cSGProceduralTexture> texture(new cSGProceduralTexture());
    texture->Setup2DWithBits(bump.get(), 0, 0, 0, 32, 0, 1.0f);
    RegisterWithMaterial(textures, material.get(), texture.get(), bumpName);
    material->SetParameter("compositeBumpTextureName", bumpName.c_str());
  }
  // Registered last, when the definition already has its parameters and texture handles.
  const sint32 handle = materials->RegisterMaterialDefinition(material.get(), 2);
  const char* name = material->GetMaterialName();
  // The name is read back from the definition after registration, with the composed name used if
  // it has none.
  nameOut = name ? name : composite;
  return handle;
}

bool RestoreCompositeSkinTextures(const char* materialName, const char* fallbackBaseTexture) {
  if (!materialName || !*materialName) return false;
  cMaterialManager* materials = Materials();
  cTextureManager* textures = Textures();
  if (!materials || !textures) return false;
  const cMaterialHandle handle(materialName);
  cMaterialDefinition* material = DefinitionOf(materials, handle);
  if (!material) return false;
  const char* type = material->GetDefinitionName();
  // Just the materials named "QelSkin" by CompositeSkinMaterial are handled, in any letter case.
  if (!type || strcasecmp(type, "QelSkin") != 0) return false;
  const char* baseParameter = material->FindParameterValue("compositeBaseTextureName");
  const char* bumpParameter = material->FindParameterValue("compositeBumpTextureName");
  if (!baseParameter) return false;
  const uint32 group = material->GetGroup();
  // Stored names are put into the material's own group before they are looked up or registered.
  const std::string baseName = NameInGroup(baseParameter, group);
  const std::string bumpName = bumpParameter ? NameInGroup(bumpParameter, group) : std::string();

  // Textures that are still registered are simply attached again. When the material wants a bump
  // texture and that one is missing, control falls through to the rebuild.
  if (textures->IsTextureRegistered(baseName.c_str())) {
    material->AddTextureHandle(cTextureHandle::FromHandle(textures->GetTextureHandle(baseName.c_str())));
    if (bumpName.empty()) return true;
    if (textures->IsTextureRegistered(bumpName.c_str())) {
      material->AddTextureHandle(cTextureHandle::FromHandle(textures->GetTextureHandle(bumpName.c_str())));
      return true;
    }
  }

  const char* countText = material->FindParameterValue("numTexturesToComposite");
  if (!countText) return false;
  char* end = nullptr;
  // strtoul leaves `end` at the start when there are no digits, and accepts "-1" by wrapping it to
  // a huge number, hence the separate test for the minus sign.
  const unsigned long count = std::strtoul(countText, &end, 10);
  // Every layer stored its own properties: a count above the material's
  // property count is damaged (a huge one would build that many layers).
  if (end == countText || *countText == '-' || count > material->GetParameterCount()) return false;

  const std::string fallback = fallbackBaseTexture ? fallbackBaseTexture : "";
  cJQRefPtr<cKVSkinDiffuseStrategy> diffuse(new cKVSkinDiffuseStrategy());
  cJQRefPtr<cKVSkinBumpStrategy> bump(new cKVSkinBumpStrategy());
  bool hasBump = !bumpName.empty();
  for (unsigned long i = 0; i < count; ++i) {
    const char* stored = material->FindParameterValue(Printf("baseTexture%d", sint32(i)).c_str());
    // A later layer without its base texture was skipped when the composite
    // was made: the fallback (the base skin) painted in its place would
    // cover the layers below it.
    if (!stored && i > 0) continue;
    std::string base = NameInGroup(stored ? stored : fallback.c_str(), group);
    // Layer 0 has to exist for the others to be painted on: it turns to the fallback when its
    // texture is gone, and the restore fails if that is gone too. A later layer is just left out.
    if (!SkinTextureExists(base.c_str())) {
      if (i > 0) continue;
      if (!SkinTextureExists(fallback.c_str())) return false;
      base = fallback;
    }
    std::string normal;
    if (hasBump)
      if (const char* n = material->FindParameterValue(Printf("bumpTexture%d", sint32(i)).c_str())) {
        normal = NameInGroup(n, group);
        if (!SkinTextureExists(normal.c_str())) {
          // One missing normal map gives up the bump composite as a whole, while the diffuse one
          // goes on. Layers after it no longer look for theirs.
          hasBump = false;
          normal.clear();
        }
      }
    // Both strategies get the layer, even without a normal map, so that their indices match.
    diffuse->AddLayer(base, base);
    bump->AddLayer(normal, base);
  }

  cJQRefPtr<cSGProceduralTexture> diffuseTexture(new cSGProceduralTexture());
  // A 32-bit texture here, where CompositeSkinMaterial asks for DXT1. Its size need not be a
  // multiple of 4, which is the case the diffuse FinishTexture crops for.
  diffuseTexture->Setup2DWithBits(diffuse.get(), 0, 0, 0, 32, 8, 1.0f);
  RegisterWithMaterial(textures, material, diffuseTexture.get(), baseName);
  if (hasBump) {
    cJQRefPtr<cSGProceduralTexture> texture(new cSGProceduralTexture());
    texture->Setup2DWithBits(bump.get(), 0, 0, 0, 32, 0, 1.0f);
    RegisterWithMaterial(textures, material, texture.get(), bumpName);
  }
  return true;
}
