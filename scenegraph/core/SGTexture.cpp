// Scene-graph textures: choosing and creating device textures, uploading
// texture images, render-target sets, procedural textures and the
// missing-texture painter.
#include "scenegraph/core/SGTexture.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <vector>

#include "graphics/JQGraphic4Errors.h"
#include "graphics/device/JQGraphic4Device.h"
#include "graphics/device/JQGraphic4DeviceSelect.h"
#include "graphics/device/JQGraphic4RenderStates.h"
#include "graphics/resources/JQGraphic4ImageUtility.h"
#include "graphics/resources/JQGraphic4MemorySurface.h"
#include "graphics/resources/JQGraphic4TextureCaps.h"
#include "persist/JQResourceManager.h"
#include "scenegraph/core/SGImageData.h"
#include "scenegraph/core/SGResource.h"

namespace {

// The active device when it can create resources, else null.
cJQGraphic4Device* ReadyDevice() {
  cJQGraphic4Device* device = GetActiveGraphicsDevice();
  return device && device->IsReady() ? device : nullptr;
}

cIJQUnknown* DeviceUnknown(cJQGraphic4Device* device) { return static_cast<cIJQGraphic4DeviceDX*>(device); }

// Doubles as a type test: a null format and a format that does not answer the interface both give
// null, so callers branch on the result.
template <class T>
T* As(cIJQGraphic4PixelFormat* format, uint32 iid) {
  void* p = nullptr;
  if (!format || !format->QueryInterface(iid, &p)) return nullptr;
  return static_cast<T*>(p);  // descriptors are not counted
}

bool IsCompressed(cIJQGraphic4PixelFormat* f) { return f && f->GetKind() == kIIDJQGraphic4PixelFormatDXT; }
bool IsColor(cIJQGraphic4PixelFormat* f) {
  return f && (f->GetKind() == kIIDJQGraphic4PixelFormatRGB || f->GetKind() == kIIDJQGraphic4PixelFormatLuminance);
}

// The second try halves both counts with integer division: 24 colour and 8 alpha bits become 12
// and 4, while a single alpha bit becomes 0, so the second try then asks for no alpha.
cIJQGraphic4PixelFormat* SelectWithHalving(const cJQGraphic4PixelFormatRange& formats, uint32 bits, uint32 alpha) {
  if (cIJQGraphic4PixelFormat* f = SelectColorFormat(formats, bits, alpha)) return f;
  return SelectColorFormat(formats, bits / 2, alpha / 2);
}

// The device texture object of a kind, with one reference.
cIJQGraphic4Texture* NewDeviceTexture(uint32 kind) {
  cIJQGraphic4Texture* t = nullptr;
  if (kind == kSGTextureKindCube)
    t = new cJQGraphic4CubeTexture();
  else
    t = new cJQGraphic4Texture();
  t->AddRef();
  return t;
}

// Nulling the caller's pointer makes a second Drop harmless and lets the members be tested for
// null afterwards.
template <class T>
void Drop(T*& p) {
  if (p) p->Release();
  p = nullptr;
}

void ReleaseDeviceObjectOf(cIJQGraphic4Resource* r) {
  if (r) r->ReleaseDeviceObject();
}

// The lockable face of a surface (one reference), or null.
cIJQGraphic4LockableSurface* Lockable(cIJQGraphic4Surface* surface) {
  // QueryInterface adds the reference that the caller gets, so each successful call must be paired
  // with a Release once the surface is unlocked.
  void* p = nullptr;
  if (!surface || !surface->QueryInterface(kIIDJQGraphic4LockableSurface, &p)) return nullptr;
  return static_cast<cIJQGraphic4LockableSurface*>(p);
}

}  // namespace

// ---------------------------------------------------------------- base

bool cSGTextureBase::QueryInterface(uint32 iid, void** out) { return Answer(iid, kIIDSGTextureBase, out); }

// Shared by the derived textures, which pass in their own interface id. That id, the base id and
// the unknown id are all answered with the same cIJQUnknown pointer and one added reference. On a
// refusal *out is left as it was.
bool cSGTextureBase::Answer(uint32 iid, uint32 ownIID, void** out) {
  if (!out) return false;
  if (iid != kIIDJQUnknown && iid != kIIDSGTextureBase && iid != ownIID) return false;
  *out = static_cast<cIJQUnknown*>(this);
  AddRef();
  return true;
}

// A count of 0 is treated like a count of 1: the object deletes itself, so the count must not be
// touched after this call returns 0.
uint32 cSGTextureBase::Release() {
  if (mnRefCount < 2) {
    delete this;
    return 0;
  }
  return --mnRefCount;
}

// The size is read from level 0 of the device texture, so it is the size after clamping to the
// device and not the one asked for. It is 0 until the texture has been created.
uint32 cSGTextureBase::GetWidth() {
  cIJQGraphic4Texture* t = GetSamplingTexture();
  return t && t->IsCreated() ? t->GetLevelWidth(0) : 0;
}

uint32 cSGTextureBase::GetHeight() {
  cIJQGraphic4Texture* t = GetSamplingTexture();
  return t && t->IsCreated() ? t->GetLevelHeight(0) : 0;
}

// ---------------------------------------------------------------- description

bool ChooseTextureDescription(uint32 width, uint32 height, uint32 levels, cIJQGraphic4PixelFormat* format,
                              bool normalMap, uint32 kind, sSGTextureDescription* out) {
  // Works in three steps: keep the wanted format if the device and the options allow it, else
  // search the device's RGB formats for a near match, then clamp the size and level count for the
  // chosen format. It needs a ready device, because both the format lists and the size limits come
  // from there.
  cJQGraphic4Device* device = ReadyDevice();
  cJQGraphic4DX9Driver* driver = device ? device->GetDriver() : nullptr;
  if (!driver || !format || !out || (kind != kSGTextureKind2D && kind != kSGTextureKindCube)) return false;
  cISGTextureManager* manager = GetTextureManager();
  // Without a texture manager the defaults of a freshly made settings record apply.
  const uint32 options = manager ? manager->GetFilterSettings().formatFlags : cISGTextureManager::sFilterSettings{}.formatFlags;
  const bool fullDepth = (options & 1) != 0, compressedOK = (options & 2) != 0;

  cIJQGraphic4PixelFormat* wanted = format;
  // A normal map is computed into colour channels, so the first choice is a 24-bit colour format
  // and not the format of the source image. If the table has none, wanted is null and the fallback
  // below decides.
  if (normalMap) wanted = JQGetPixelFormatTable()->FindRGB(24, 0, 8, 8, 8);
  cIJQGraphic4PixelFormat* chosen = nullptr;
  if (wanted && driver->IsFormatSupported(wanted, kind)) {
    // A supported format is kept when it is compressed and compression is allowed, or when it is
    // colour or luminance of at most 16 bits per pixel. With full depth on, every supported format
    // is kept. The 24-bit normal map format is therefore kept just with full depth.
    const bool keep = (IsCompressed(wanted) && compressedOK) ||
                      (IsColor(wanted) && wanted->GetBitsPerPixel() <= 16) || fullDepth;
    if (keep) chosen = wanted;
  }
  if (!chosen) {
    // The fallback starts from the image's own format, also for normal maps.
    uint32 bits = 0, alpha = 0;
    bool request = true;
    // A compressed image can still get its own format here, which matters when the wanted format
    // was replaced for a normal map. Otherwise an uncompressed substitute is requested.
    if (IsCompressed(format)) {
      if (compressedOK && driver->IsFormatSupported(format, kind)) {
        chosen = format;
        request = false;
      } else {
        auto* dxt = As<cIJQGraphic4PixelFormatDXT>(format, kIIDJQGraphic4PixelFormatDXT);
        // One alpha bit in the compressed format stays one bit in the request, and other cases ask
        // for 8. Without full depth, a format with 8 alpha bits thus asks for 12 colour and 8
        // alpha bits, then for 6 and 4.
        bits = fullDepth ? 24 : 12;
        alpha = dxt && dxt->GetAlphaBits() == 1 ? 1 : 8;
      }
    } else {
      // Colour bits are counted without alpha. An image with 8 bits in each of four channels gives
      // 24 and 8; without full depth the colour count is cut to 16 while alpha stays 8, and the
      // halved second try asks for 8 and 4.
      auto* channels = As<cIJQGraphic4PixelFormatChannels>(format, kIIDJQGraphic4PixelFormatChannels);
      if (channels) {
        bits = channels->GetRedBits() + channels->GetGreenBits() + channels->GetBlueBits();
        alpha = channels->GetAlphaBits();
      } else {
        // A format without separate colour channels is measured by its whole pixel size, and no
        // alpha is requested.
        bits = format->GetBitsPerPixel();
      }
      if (!fullDepth) bits = std::min(bits, 16u);
    }
    if (request) chosen = SelectWithHalving(driver->EnumFormats(kind, kIIDJQGraphic4PixelFormatRGB), bits, alpha);
  }
  if (!chosen) return false;

  uint32 w = width, h = height, n = levels;
  if (kind == kSGTextureKind2D) {
    // Sizes that are not powers of two stay so where the device allows them
    // conditionally (texture images and screen-sized targets often are).
    ClampTextureSizeToDeviceCaps(device, chosen, &w, &h, &n, true);
  } else {
    // Cube faces are square, so the two sizes are averaged into one edge: 256 by 128 gives 192
    // before the device limits are applied.
    uint32 edge = (width + height) / 2;
    ClampCubeTextureSizeToDeviceCaps(device, chosen, &edge, &n);
    w = h = edge;
  }
  // The output is written after this last check, so a caller's description is unchanged whenever
  // the result is false.
  if (w == 0 || h == 0) return false;
  out->width = w;
  out->height = h;
  out->levels = n;
  out->format = chosen;
  return true;
}

bool CreateDeviceTexture(cIJQGraphic4Texture* texture, const sSGTextureDescription& d, float32 lodScale,
                         uint32 kind) {
  // The casts below are unchecked, so kind must be the one the texture object was made with in
  // NewDeviceTexture. A cube takes its edge from the description's width, which
  // ChooseTextureDescription sets equal to the height.
  cJQGraphic4Device* device = ReadyDevice();
  if (!texture || !device) return false;
  try {
    if (kind == kSGTextureKind2D)
      return static_cast<cJQGraphic4Texture*>(texture)->CreateTexture(DeviceUnknown(device), d.width, d.height,
                                                                        d.format, d.levels, lodScale, 2);
    if (kind == kSGTextureKindCube)
      return static_cast<cJQGraphic4CubeTexture*>(texture)->CreateTexture(DeviceUnknown(device), d.width, d.format,
                                                                            d.levels, lodScale, 2);
  } catch (const nWKGraphic4::cD3DException&) {
    // Whatever was made before the exception is let go, so a failed creation ends as an uncreated
    // texture and a false result and can be tried again later.
    texture->ReleaseDeviceObject();
  } catch (const std::bad_alloc&) {
    texture->ReleaseDeviceObject();
  }
  return false;
}

// ---------------------------------------------------------------- painter

namespace {

// The blocks that decode to opaque white in each block format.
void FillWhiteBlocks(const cJQGraphic4SurfaceLock& lock, cIJQGraphic4PixelFormatDXT* dxt) {
  // An 8-byte block holds just the colour part. A 16-byte block has 8 bytes of alpha first and the
  // same colour part after them.
  const uint32 blockBytes = dxt->GetBlockBytes();
  // Colour part: both end points white, every index 0 (the first end point).
  const uint8 color[8] = {0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0};
  uint8 block[16];
  if (blockBytes == 8) {
    std::memcpy(block, color, 8);
  } else {
    const uint32 v = dxt->GetVersion();
    // These versions store 4 bits of alpha for each of the 16 texels, which fills the 8 bytes. The
    // other 16-byte formats store two alpha end points followed by 3-bit indices.
    if (v == 2 || v == 3) {
      std::memset(block, 0xFF, 8);  // explicit alpha: every texel 15
    } else {
      const uint8 alpha[8] = {0xFF, 0xFF, 0, 0, 0, 0, 0, 0};  // interpolated: both ends 255, index 0
      std::memcpy(block, alpha, 8);
    }
    std::memcpy(block + 8, color, 8);
  }
  for (uint32 r = 0; r < lock.rowCount; ++r) {
    uint8* row = lock.bits + sint64(r) * lock.pitch;
    // The bound counts whole blocks, so bytes at the end of a row that cannot hold a full block
    // are left alone.
    for (uint32 at = 0; at + blockBytes <= lock.rowBytes; at += blockBytes) std::memcpy(row + at, block, blockBytes);
  }
}

// A colour (blue, green, red, alpha bytes) in the level's format; false for
// formats without a colour conversion.
bool PackIn(cIJQGraphic4PixelFormat* format, const uint8 bgra[4], uint32* out) {
  if (auto* rgb = As<cIJQGraphic4PixelFormatRGB>(format, kIIDJQGraphic4PixelFormatRGB)) {
    *out = rgb->PackColor(bgra);
    return true;
  }
  if (auto* lum = As<cIJQGraphic4PixelFormatLuminance>(format, kIIDJQGraphic4PixelFormatLuminance)) {
    // The weights add up to 1000 and the 500 rounds to nearest. Pure red gives (299 * 255 + 500) /
    // 1000 = 76.
    const uint32 l = (299u * bgra[2] + 587u * bgra[1] + 114u * bgra[0] + 500u) / 1000u;
    const uint32 lb = lum->GetLuminanceBits(), ab = lum->GetAlphaBits();
    // Shifting a 32-bit value by 32 is undefined, hence the separate case for full-width channels.
    // With 4 luminance bits the maximum is 15, and a luminance of 76 is stored as (76 * 15 + 127)
    // / 255 = 4. Alpha is scaled the same way and placed above the luminance bits; with no alpha
    // bits it becomes 0.
    const uint32 lmax = lb >= 32 ? ~0u : (1u << lb) - 1, amax = ab >= 32 ? ~0u : (1u << ab) - 1;
    *out = (l * lmax + 127) / 255 | ((uint32(bgra[3]) * amax + 127) / 255) << lb;
    return true;
  }
  return false;
}

}  // namespace

// Paints in stages and stops at the first one that the format or the setup cannot do. Compressed
// levels become plain white, and so do formats with an unsuitable pixel size or no colour
// conversion. Without text or a font, the white level with its red cross is the result.
void PaintMissingTexture(const cJQGraphic4SurfaceLock& lock, cIJQGraphic4PixelFormat* format, const char* text) {
  // The differences are kept signed so that an empty or reversed lock rectangle is caught by the
  // test below and does not turn into a huge unsigned size.
  const sint32 sw = lock.right - lock.left, sh = lock.bottom - lock.top;
  if (!lock.bits || !format || sw <= 0 || sh <= 0 || lock.rowCount == 0) return;
  const uint32 w = uint32(sw), h = uint32(sh);
  if (auto* dxt = As<cIJQGraphic4PixelFormatDXT>(format, kIIDJQGraphic4PixelFormatDXT)) {
    FillWhiteBlocks(lock, dxt);
    return;
  }
  // 1. White, opaque.
  for (uint32 r = 0; r < lock.rowCount; ++r) std::memset(lock.bits + sint64(r) * lock.pitch, 0xFF, lock.rowBytes);
  const uint32 bpp = format->GetBitsPerPixel();
  const uint32 size = bpp / 8;
  // The put function below writes 1 to 4 whole bytes at computed addresses. This test makes sure
  // that every pixel of the w by h area lies inside the locked rows: a 16-bit level 64 pixels wide
  // needs rows of at least 128 bytes.
  if (bpp == 0 || bpp % 8 != 0 || size > 4 || size * w > lock.rowBytes || h > lock.rowCount) return;
  // Writes the packed value with its low byte first, whatever the pixel size. It does no bounds
  // check, so x must be below w and y below h.
  auto put = [&](uint32 x, uint32 y, uint32 value) {
    uint8* p = lock.bits + sint64(y) * lock.pitch + size_t(x) * size;
    for (uint32 i = 0; i < size; ++i) p[i] = uint8(value >> (8 * i));
  };
  // 2. Both diagonals in opaque red, from the top corners down.
  const uint8 red[4] = {0, 0, 255, 255};
  uint32 value = 0;
  if (!PackIn(format, red, &value)) return;
  // The shorter side limits both lines. In an 8 by 4 level the first runs from (0, 0) to (3, 3)
  // and the second from (7, 0) to (4, 3), so neither leaves the level.
  for (uint32 i = 0; i < std::min(w, h); ++i) {
    put(i, i, value);
    put(w - 1 - i, i, value);
  }
  // 3. The text across it, line after line, each line starting two
  // characters further on, the whole text repeated to the right in
  // alternating black and blue.
  const uint32 length = text ? uint32(std::strlen(text)) : 0;
  cISGFontSource* fonts = SGProvidedFontSource();
  // A null or empty text gives no font and ends the painting here, which also keeps the remainder
  // by length further down from dividing by zero.
  cISGFont* font = (length && fonts) ? fonts->GetFont("Lucida Console", 14) : nullptr;
  if (!font) return;
  const uint32 whole = font->GetTextWidth(text, length);
  const uint32 lineHeight = font->GetLineHeight();
  // A line height of 0 would keep the row loop below from ever advancing.
  if (lineHeight == 0) return;
  // The font draws 32-bit pixels: straight into a level of that layout, else
  // into a scratch copy whose drawn pixels are then converted.
  const uint32 d3d = format->GetFormat();
  // Levels in the font's own layout are drawn in place and need no conversion pass, so the
  // function returns before the copy loop for them.
  const bool direct = d3d == nJQD3D9::D3DFMT_A8R8G8B8;
  std::vector<uint32> scratch;
  sSGLockedLevel target{lock.bits, uint32(lock.pitch), w, h};
  if (!direct) {
    // The scratch pixels start at 0, which later means that nothing was drawn there. Both text
    // colours have full alpha, so even black is 0xFF000000 and differs from an untouched pixel.
    scratch.assign(size_t(w) * h, 0);
    target = sSGLockedLevel{reinterpret_cast<uint8*>(scratch.data()), w * 4, w, h};
  }
  uint32 color = 0xFF000000u, other = 0xFF0000FFu;
  uint32 start = 0;
  // Rows advance by the line height, and the last one may start inside the level and reach past
  // its bottom; the drawing target carries the width and height of the level.
  for (uint32 y = 0; y < h; y += lineHeight) {
    font->DrawText(target, 0, sint32(y), text + start, length - start, color);
    // The rest of the text from the start offset is drawn first, and the whole text is then
    // repeated from where that rest ends. The two colours are swapped before each repeat and are
    // not reset for a new line.
    uint32 x = font->GetTextWidth(text + start, length - start);
    // The test on the text's width prevents an endless loop when the font reports 0 for it.
    while (x < w && whole > 0) {
      std::swap(color, other);
      font->DrawText(target, sint32(x), sint32(y), text, length, color);
      x += whole;
    }
    // The remainder keeps the offset inside the text. A text of five characters starts its lines
    // at 0, 2, 4, 1, 3 and then at 0 again.
    start = (start + 2) % length;
  }
  if (direct) return;
  for (uint32 y = 0; y < h; ++y)
    for (uint32 x = 0; x < w; ++x) {
      const uint32 p = scratch[size_t(y) * w + x];
      // Skipping untouched pixels leaves the white ground and the red cross visible between the
      // letters.
      if (p == 0) continue;
      const uint8 bgra[4] = {uint8(p), uint8(p >> 8), uint8(p >> 16), uint8(p >> 24)};
      if (PackIn(format, bgra, &value)) put(x, y, value);
    }
}

// Returns true once the surface was locked and handed to the painter, even if the format allowed
// no more than a white fill. A surface that cannot be locked or a Direct3D exception gives false,
// and the lockable face is released in both of the later cases.
bool PaintMissingTexture(cIJQGraphic4Surface* surface, const char* text) {
  cIJQGraphic4LockableSurface* lockable = Lockable(surface);
  if (!lockable) return false;
  bool done = false;
  try {
    cJQGraphic4SurfaceLock lock;
    if (lockable->LockAll(&lock, false) && lock.bits) {
      PaintMissingTexture(lock, surface->GetPixelFormat(), text);
      lockable->Unlock(&lock);
      done = true;
    }
  } catch (const nWKGraphic4::cD3DException&) {
  }
  lockable->Release();
  return done;
}

// The texture image reader's placeholder: the same painter through a memory
// surface over the level's bytes.
void SGPaintMissingTexture(cLevelInfo& level, const char* text) {
  // The last row needs just its pixels and not a full pitch: 4 by 4 pixels with a pitch of 32 need
  // 32 * 3 + 16 = 112 bytes. A level that is smaller, or whose pitch is below 4 bytes per pixel,
  // is left unpainted.
  const uint32 w = level.mnWidth, h = level.mnHeight;
  if (w == 0 || h == 0 || level.mnPitch < w * 4 || level.mBytes.size() < size_t(level.mnPitch) * (h - 1) + w * 4) return;
  cIJQGraphic4PixelFormat* format = JQGetPixelFormatTable()->GetByFormat(nJQD3D9::D3DFMT_A8R8G8B8);
  cJQGraphic4MemorySurface surface(level.mBytes.data(), format, w, h, sint32(level.mnPitch));
  surface.AddRef();  // on the stack: never deleted by a release
  PaintMissingTexture(&surface, text);
}

// ---------------------------------------------------------------- cSGTexture

cSGTexture::cSGTexture(uint32 kind) : mnKind(kind == kSGTextureKindCube ? kSGTextureKindCube : kSGTextureKind2D) {
  // Without an active device no device object is made here; CreateDeviceResources makes it later.
  // A kind other than cube has already been turned into 2D by the initializer, so mnKind is one of
  // the two values the casts rely on.
  if (GetActiveGraphicsDevice()) mpDevice = NewDeviceTexture(mnKind);
}

cSGTexture::~cSGTexture() {
  Drop(mpDevice);
  Drop(mpImage);
}

bool cSGTexture::QueryInterface(uint32 iid, void** out) { return Answer(iid, kIIDSGTexture, out); }

bool cSGTexture::IsCreated() { return mpDevice && mpDevice->IsCreated(); }

void cSGTexture::ReleaseDeviceResources() {
  if (mpDevice && ReadyDevice()) mpDevice->ReleaseDeviceObject();
}

// Gives the held image or fetches it by the remembered key; a key of type 0 means that there is
// none. The reference obtained by the fetch stays in mpImage, so the caller gets a pointer without
// one of its own.
cImageData* cSGTexture::GetImageData() {
  if (mpImage || mImageKey.mnType == 0) return mpImage;
  cIJQResourceManager* manager = SGResourceManager();
  if (!manager) return nullptr;
  void* p = nullptr;
  // The search changes the group on a copy. The stored key keeps the group it was set with, and a
  // later fetch tries that group first again.
  cJQResourceKey key = mImageKey;
  bool found = manager->GetResource(key, kIIDImageData, &p) && p;
  if (!found && key.mnGroup != kDefaultResourceGroup) {
    key.mnGroup = kDefaultResourceGroup;
    // The pointer is cleared so that nothing left by the failed first lookup can be taken for a
    // result of the second.
    p = nullptr;
    found = manager->GetResource(key, kIIDImageData, &p) && p;
  }
  if (found) mpImage = static_cast<cImageData*>(p);
  return mpImage;
}

// Builds the device texture from the image and then lets go of an image that can be fetched again.
// It may be called repeatedly: a created texture is not rebuilt, but an image that is still held
// is checked for release.
void cSGTexture::CreateDeviceResources() {
  if (!ReadyDevice()) return;
  // A texture made before the device existed gets its device object now.
  if (!mpDevice) mpDevice = NewDeviceTexture(mnKind);
  if (!mpDevice->IsCreated()) {
    if (cImageData* image = GetImageData()) {
      mpDevice->ReleaseDeviceObject();
      const uint32 f = image->GetFormat();
      // Images in these two luminance formats are taken as height data, and Upload computes a
      // normal map from them.
      const bool normalMap = f == kImageFormatL8 || f == kImageFormatL16;
      image->SetCurrentElement(0);
      cIJQGraphic4PixelFormat* format = nullptr;
      // An image without a usable format leaves this null. ChooseTextureDescription refuses a null
      // format, so the texture simply stays uncreated.
      if (const sSGPixelFormat* d = image->GetPixelFormatDescriptor(); d && d->mnD3DFormat)
        format = JQGetPixelFormatTable()->GetByFormat(d->mnD3DFormat);
      sSGTextureDescription description;
      if (image->GetElementCount() > 0 && image->GetLevelCount() > 0 &&
          ChooseTextureDescription(image->GetWidth(0), image->GetHeight(0), mnLevelLimit, format, normalMap, mnKind,
                                   &description))
        CreateDeviceTexture(mpDevice, description, image->GetAuxValue(), mnKind);
      // Upload may release the device object again after a Direct3D exception, which is why the
      // step below asks once more whether the texture is created before it gives up the image.
      if (mpDevice->IsCreated()) Upload(image, normalMap);
    }
  }
  // Once on the device, a named image that was not changed is let go; its
  // key fetches it again when the device texture must be rebuilt.
  if (mpImage && mpImage->IsNamed() && !mpImage->IsModified() && mpDevice->IsCreated()) {
    // The key must be copied while the image is still held. The member is cleared before the
    // release, and the resource manager is then told to drop its cached entry as well, so the
    // cache does not keep the pixels in memory.
    mpImage->GetKey(&mImageKey);
    cImageData* image = mpImage;
    mpImage = nullptr;
    image->Release();
    if (cIJQResourceManager* manager = SGResourceManager()) manager->UncacheResource(mImageKey);
  }
}

// Wraps the image's levels in memory textures and lets the image utility copy or convert them to
// the device. When a copy is refused, the levels are loaded singly by LoadLevelsFromMemory. The
// device texture must already be created.
void cSGTexture::Upload(cImageData* image, bool normalMap) {
  const sSGPixelFormat* d = image->GetPixelFormatDescriptor();
  cIJQGraphic4PixelFormat* format = d && d->mnD3DFormat ? JQGetPixelFormatTable()->GetByFormat(d->mnD3DFormat) : nullptr;
  const uint32 elements = image->GetElementCount();
  if (!format || elements == 0) return;
  // Level 0 creates the memory texture and the further levels are added in order. The lambda
  // changes the image's current element, so Upload sets it back to 0 at its end.
  auto memoryOf = [&](uint32 element) {
    image->SetCurrentElement(element);
    cJQRefPtr<cJQGraphic4MemoryTexture> memory(new cJQGraphic4MemoryTexture());
    const uint32 levels = image->GetLevelCount();
    for (uint32 l = 0; l < levels; ++l) {
      if (l == 0)
        memory->Create(image->GetLevelData(0), format, image->GetWidth(0), image->GetHeight(0),
                       sint32(image->GetPitch(0)));
      else
        memory->AddLevel(image->GetLevelData(l), image->GetWidth(l), image->GetHeight(l), sint32(image->GetPitch(l)));
    }
    return memory;
  };
  cJQGraphic4ImageUtility* utility = GetImageUtility();
  try {
    if (mnKind == kSGTextureKind2D) {
      cJQRefPtr<cJQGraphic4MemoryTexture> memory = memoryOf(0);
      // Height data has to go through the normal map computation; the plain copies in the other
      // branch would store the heights as colours.
      if (normalMap)
        utility->ComputeNormalMap(memory.get(), mpDevice, image->GetNormalMapAmplitude(), false);
      else
        if (!utility->CopyTexture(memory.get(), mpDevice)) LoadLevelsFromMemory(image, format, 0, 0);
    } else {
      cJQRefPtr<cJQGraphic4MemoryTexture> faces[6];
      cIJQGraphic4Texture* list[6];
      for (uint32 f = 0; f < 6; ++f) {
        // An image with fewer than six elements repeats its last one: with two elements the faces
        // take 0, 1, 1, 1, 1, 1. The count is not 0 here, so the subtraction cannot wrap.
        faces[f] = memoryOf(std::min(f, elements - 1));
        list[f] = faces[f].get();
      }
      if (!utility->LoadCubeFromTextures(list, mpDevice)) {
        for (uint32 f = 0; f < 6; ++f) LoadLevelsFromMemory(image, format, std::min(f, elements - 1), f);
      }
    }
  } catch (const nWKGraphic4::cD3DException&) {
    // A device lost between creation and upload: the texture is made again
    // after the next device event.
    mpDevice->ReleaseDeviceObject();
  }
  image->SetCurrentElement(0);
}

// The image utility's texture copies take memory levels only where no
// format conversion is needed; otherwise each device level is loaded from
// the image level of its size (converted on the way), and levels the image
// lacks are filtered down from level 0.
void cSGTexture::LoadLevelsFromMemory(cImageData* image, cIJQGraphic4PixelFormat* format, uint32 element,
                                      uint32 face) {
  cJQGraphic4ImageUtility* utility = GetImageUtility();
  image->SetCurrentElement(element);
  const uint32 imageLevels = image->GetLevelCount();
  bool missing = false;
  for (uint32 k = 0; k < mpDevice->GetLevelCount(); ++k) {
    const uint32 w = mpDevice->GetLevelWidth(k), h = mpDevice->GetLevelHeight(k);
    // Levels are matched by size and not by number. For a 64 by 64 device texture and an image
    // that starts at 128 by 128, device level 0 takes image level 1.
    uint32 l = 0;
    while (l < imageLevels && (image->GetWidth(l) != w || image->GetHeight(l) != h)) ++l;
    if (l == imageLevels) {
      if (k > 0) {
        missing = true;
        continue;
      }
      l = 0;  // level 0 of another size: scaled on the way
    }
    cIJQGraphic4Surface* to = mpDevice->GetLevelSurface(k, face);
    // A failed load counts as missing for the lower levels alone. Level 0 is the source from which
    // levels are filtered, so generating the chain could not replace it.
    if (!to || !utility->LoadSurfaceFromMemory(image->GetLevelData(l), format, image->GetWidth(l), image->GetHeight(l),
                                               image->GetPitch(l), to))
      missing = missing || k > 0;
  }
  if (missing) utility->GenerateMipLevels(mpDevice);
}

// Replaces the image and rebuilds the device texture, so its size and format may change. The new
// image is referenced before the old one is dropped, because both may be the same object. Clearing
// the key keeps GetImageData from fetching the previous image; with a null image the texture
// therefore ends uncreated.
void cSGTexture::SetImage(cImageData* image, uint32 levelLimit) {
  mnLevelLimit = levelLimit;
  if (image) image->AddRef();
  Drop(mpImage);
  mpImage = image;
  mImageKey = cJQResourceKey{};
  if (ReadyDevice() && mpDevice) {
    mpDevice->ReleaseDeviceObject();
    CreateDeviceResources();
  }
}

// Unlike SetImage, this keeps the existing device texture with its size, format and level limit
// and just loads new pixels into it. If the texture is not created yet, the image waits for
// CreateDeviceResources. A null image leaves the device pixels as they are.
void cSGTexture::SetImageData(cImageData* image) {
  if (image) image->AddRef();
  Drop(mpImage);
  mpImage = image;
  mImageKey = cJQResourceKey{};
  if (mpImage && IsCreated() && ReadyDevice()) {
    const uint32 f = mpImage->GetFormat();
    Upload(mpImage, f == kImageFormatL8 || f == kImageFormatL16);
  }
}

// ---------------------------------------------------------------- render targets

cSGRenderTargetTexture::cSGRenderTargetTexture() {}

cSGRenderTargetTexture::~cSGRenderTargetTexture() {
  for (cJQGraphic4Texture*& t : mTargets) Drop(t);
  Drop(mpDepth);
}

bool cSGRenderTargetTexture::QueryInterface(uint32 iid, void** out) {
  return Answer(iid, kIIDSGRenderTargetTexture, out);
}

cJQGraphic4Texture* cSGRenderTargetTexture::GetTarget(uint32 index) const {
  return index < mnTargetCount ? mTargets[index] : nullptr;
}

// The set counts as created as a whole: one missing target, or a missing depth surface when the
// flags ask for one, makes it uncreated. CreateDeviceResources relies on this to rebuild a partial
// set.
bool cSGRenderTargetTexture::IsCreated() {
  if (mnTargetCount == 0 || mnTargetCount > kSGMaxRenderTargets) return false;
  for (uint32 i = 0; i < mnTargetCount; ++i)
    if (!mTargets[i] || !mTargets[i]->IsCreated()) return false;
  return !(mnFlags & kSGRenderTargetDepth) || (mpDepth && mpDepth->IsCreated());
}

void cSGRenderTargetTexture::ReleaseDeviceResources() {
  for (cJQGraphic4Texture* t : mTargets) ReleaseDeviceObjectOf(t);
  ReleaseDeviceObjectOf(mpDepth);
}

void cSGRenderTargetTexture::CreateDeviceResources() {
  cJQGraphic4Device* device = ReadyDevice();
  if (!device || IsCreated() || mnTargetCount == 0 || mnTargetCount > kSGMaxRenderTargets) return;
  // A partly made set is cleared first, so that the targets and the depth surface are all made
  // again with one common size.
  ReleaseDeviceResources();
  cJQGraphic4DX9Driver* driver = device->GetDriver();
  if (!driver) return;
  // Colour format: with alpha if asked, then without, then with half the bits.
  const cJQGraphic4PixelFormatRange targets =
      driver->EnumFormats(kResourceKindBlendedRenderTargetTexture, kIIDJQGraphic4PixelFormatRGB);
  cIJQGraphic4PixelFormat* color = nullptr;
  // With 32 colour and 8 alpha bits asked for, the tries are 32 with 8, 32 with 0 and 16 with 0.
  // If none fits, the set stays uncreated.
  if (mnAlphaBits) color = SelectColorFormat(targets, mnColorBits, mnAlphaBits);
  if (!color) color = SelectColorFormat(targets, mnColorBits, 0);
  if (!color) color = SelectColorFormat(targets, mnColorBits / 2, 0);
  if (!color) return;
  cIJQGraphic4PixelFormat* depth = nullptr;
  if (mnFlags & kSGRenderTargetDepth) {
    // Depth formats are listed for the colour format chosen above, so colour must be settled
    // first. For 24 depth and 8 stencil bits the tries are 24 with 8, 24 with 0 and 12 with 0. A
    // set that wants depth but finds no format is not created at all.
    const cJQGraphic4PixelFormatRange depths = driver->EnumDepthStencilFormats(kResourceKindDepthStencilSurface, color);
    if (mnStencilBits) depth = SelectDepthStencilFormat(depths, mnDepthBits, mnStencilBits, false);
    if (!depth) depth = SelectDepthStencilFormat(depths, mnDepthBits, 0, false);
    if (!depth) depth = SelectDepthStencilFormat(depths, mnDepthBits / 2, 0, false);
    if (!depth) return;
  }
  uint32 width = mnWidth, height = mnHeight, levels = 1;
  mfAspect = 1.0f;
  if (mnFlags & kSGRenderTargetRelative) {
    // The size is taken from the current render target description at each creation, so a relative
    // set that is released and made again follows a changed screen size. Half of 1280 gives 640.
    sJQRenderTargetDescription screen;
    GetRenderTargetDescription(&screen);
    width = uint32(std::lround(double(screen.width) * mfWidthScale));
    height = uint32(std::lround(double(screen.height) * mfHeightScale));
    mfAspect = screen.pixelAspect;
  }
  // A size that rounds to 0 still makes a texel.
  width = std::max(width, 1u);
  height = std::max(height, 1u);
  // The ratio is taken before clamping because the limits may change width and height differently.
  const float32 ratio = float32(width) / float32(height);
  ClampTextureSizeToDeviceCaps(device, color, &width, &height, &levels, true);
  if (width == 0 || height == 0) return;
  // Corrects the aspect for what clamping did to the shape. If 1600 by 900 were clamped to 1024 by
  // 1024, an aspect of 1 would become 1 / 1 * 1.778 = 1.778. Without a change in shape it stays as
  // it was.
  if (mnFlags & kSGRenderTargetKeepAspect) mfAspect = mfAspect / (float32(width) / float32(height)) * ratio;
  try {
    for (uint32 i = 0; i < mnTargetCount; ++i) {
      // The texture objects outlive a release of their device objects, so they are made once per
      // slot and reused by later creations.
      if (!mTargets[i]) {
        mTargets[i] = new cJQGraphic4Texture();
        mTargets[i]->AddRef();
      }
      // Stopping at the first failure is enough: the check after the loop then finds the set
      // incomplete and releases what was made.
      if (!mTargets[i]->CreateRenderTargetTexture(DeviceUnknown(device), width, height, color, 1)) break;
    }
    if (depth) {
      if (!mpDepth) {
        mpDepth = new cJQGraphic4DepthStencilSurface();
        mpDepth->AddRef();
      }
      mpDepth->CreateSurface(DeviceUnknown(device), width, height, depth, nJQD3D9::D3DMULTISAMPLE_NONE, 0);
    }
  } catch (const nWKGraphic4::cD3DException&) {
    ReleaseDeviceResources();
    return;
  }
  if (IsCreated()) {
    // New render targets have no defined content, so they start with the set's clear colour, the
    // far depth 1 and stencil 0.
    ClearAll(nullptr, mClearColor, 1.0f, 0);
  } else {
    ReleaseDeviceResources();
  }
}

void cSGRenderTargetTexture::Setup(uint32 width, uint32 height, float32 widthScale, float32 heightScale,
                                   uint32 colorBits, uint32 alphaBits, uint32 stencilBits, uint32 targetCount,
                                   const float32 clearColor[4], uint32 flags) {
  // The old device objects go first, since IsCreated would otherwise still report a finished set
  // and CreateDeviceResources would return without applying the new values. Creation comes last
  // because it reads the fields stored here. Without a ready device the values are just kept for a
  // later call.
  ReleaseDeviceResources();
  mnWidth = width;
  mnHeight = height;
  mfWidthScale = widthScale;
  mfHeightScale = heightScale;
  mnColorBits = colorBits;
  mnAlphaBits = alphaBits;
  mnStencilBits = stencilBits;
  // More targets than the four slots is refused: the set stays uncreated.
  mnTargetCount = targetCount <= kSGMaxRenderTargets ? targetCount : 0;
  // No clear colour means transparent black.
  if (clearColor)
    std::copy(clearColor, clearColor + 4, mClearColor);
  else
    std::fill(mClearColor, mClearColor + 4, 0.0f);
  mnFlags = flags;
  mfAspect = 1.0f;
  // A depth surface asks for 24 depth bits, none for 0.
  mnDepthBits = (flags & kSGRenderTargetDepth) ? 24 : 0;
  CreateDeviceResources();
}

void cSGRenderTargetTexture::SetupAbsolute(uint32 width, uint32 height, uint32 colorBits, uint32 alphaBits,
                                           uint32 stencilBits, uint32 targetCount, const float32 clearColor[4],
                                           uint32 flags) {
  Setup(width, height, 0, 0, colorBits, alphaBits, stencilBits, targetCount, clearColor,
        flags & ~kSGRenderTargetRelative);
}

void cSGRenderTargetTexture::SetupRelative(float32 widthScale, float32 heightScale, uint32 colorBits,
                                           uint32 alphaBits, uint32 stencilBits, uint32 targetCount,
                                           const float32 clearColor[4], uint32 flags) {
  // The zero sizes are placeholders: the added flag makes CreateDeviceResources compute the size
  // from the two scales.
  Setup(0, 0, widthScale, heightScale, colorBits, alphaBits, stencilBits, targetCount, clearColor,
        flags | kSGRenderTargetRelative);
}

cIJQGraphic4Surface* cSGRenderTargetTexture::GetTargetSurface(uint32 index) {
  cJQGraphic4Texture* t = GetTarget(index);
  return t && t->IsCreated() ? t->GetLevelSurface(0, 0) : nullptr;
}

cIJQGraphic4Surface* cSGRenderTargetTexture::GetDepthSurface() {
  return mpDepth && mpDepth->IsCreated() ? static_cast<cIJQGraphic4Surface*>(mpDepth) : nullptr;
}

// A negative index binds the whole set, each target in its own slot. Otherwise the one chosen
// target goes to slot 0. The depth surface is bound in both cases when the flags ask for it, and a
// target that is not created is recorded as null.
void cSGRenderTargetTexture::BindTargets(cISGStateApplier* context, sint32 index) {
  if (!context) return;
  cRenderTargetsState record;
  if (index < 0) {
    for (uint32 i = 0; i < mnTargetCount && i < kSGMaxRenderTargets; ++i) record.targets[i] = GetTargetSurface(i);
  } else {
    record.targets[0] = GetTargetSurface(uint32(index));
  }
  record.depthStencil = (mnFlags & kSGRenderTargetDepth) ? GetDepthSurface() : nullptr;
  context->ApplyState(record);
}

void cSGRenderTargetTexture::Clear(const nJQD3D9::RECT* rect, uint32 flags, const float32 color[4], float32 depth,
                                   uint32 stencil) {
  cJQGraphic4Device* device = ReadyDevice();
  if (!device || !IsCreated()) return;
  cIJQGraphic4Surface* colors[4] = {};
  for (uint32 i = 0; i < mnTargetCount; ++i) colors[i] = GetTargetSurface(i);
  // No rectangle: the whole target.
  try {
    device->ClearTargets(colors, GetDepthSurface(), rect, flags, color, depth, stencil);
  } catch (const nWKGraphic4::cD3DException&) {
  }
}

void cSGRenderTargetTexture::ClearAll(const nJQD3D9::RECT* rect, const float32 color[4], float32 depth,
                                      uint32 stencil) {
  Clear(rect, 0xFFFF, color, depth, stencil);
}

void cSGRenderTargetTexture::ClearColor(const nJQD3D9::RECT* rect, const float32 color[4]) {
  // The depth and stencil values are fillers here, as the flags select the colour clear alone.
  Clear(rect, cJQGraphic4Device::kClearColor, color, 1.0f, 0);
}

void cSGRenderTargetTexture::ClearDepthStencil(const nJQD3D9::RECT* rect, float32 depth, uint32 stencil) {
  Clear(rect, cJQGraphic4Device::kClearDepth | cJQGraphic4Device::kClearStencil, mClearColor, depth, stencil);
}

// ---------------------------------------------------------------- providers

bool cSGTextureProvider::QueryInterface(uint32 iid, void** out) {
  if (!out || iid != kIIDJQUnknown) return false;
  *out = static_cast<cIJQUnknown*>(this);
  AddRef();
  return true;
}

uint32 cSGTextureProvider::Release() {
  // The same rule as in cSGTextureBase: a count of 0 or 1 ends the object.
  if (mnRefCount < 2) {
    delete this;
    return 0;
  }
  return --mnRefCount;
}

// Fills the surface with 0xFF bytes without looking at its format, and quietly does nothing if it
// cannot be locked. The procedural texture calls this on level 0 of each face and filters the
// lower levels from it.
void cSGTextureProvider::Paint(cIJQGraphic4Surface* surface) {
  cIJQGraphic4LockableSurface* lockable = Lockable(surface);
  if (!lockable) return;
  try {
    cJQGraphic4SurfaceLock lock;
    if (lockable->LockAll(&lock, false) && lock.bits) {
      for (uint32 r = 0; r < lock.rowCount; ++r) std::memset(lock.bits + sint64(r) * lock.pitch, 0xFF, lock.rowBytes);
      lockable->Unlock(&lock);
    }
  } catch (const nWKGraphic4::cD3DException&) {
  }
  lockable->Release();
}

// ---------------------------------------------------------------- procedural textures

cSGProceduralTexture::~cSGProceduralTexture() {
  Drop(mpDevice);
  Drop(mpProvider);
}

bool cSGProceduralTexture::QueryInterface(uint32 iid, void** out) {
  return Answer(iid, kIIDSGProceduralTexture, out);
}

bool cSGProceduralTexture::IsCreated() { return mpDevice && mpDevice->IsCreated(); }

void cSGProceduralTexture::ReleaseDeviceResources() {
  if (mpDevice) mpDevice->ReleaseDeviceObject();
}

// The new provider is referenced before the old one is dropped, so passing the provider already
// held does not destroy it.
void cSGProceduralTexture::HoldProvider(cISGTextureProvider* provider) {
  if (provider) provider->AddRef();
  Drop(mpProvider);
  mpProvider = provider;
}

// Stores the request and starts with a fresh, uncreated device object, because the kind may have
// changed and the object's class depends on it. Nothing is made on the device or painted until
// CreateDeviceResources.
void cSGProceduralTexture::Setup2D(cISGTextureProvider* provider, uint32 width, uint32 height, uint32 levels,
                                   cIJQGraphic4PixelFormat* format, float32 lodScale) {
  HoldProvider(provider);
  mnWidth = width;
  mnHeight = height;
  mnLevels = levels;
  mpFormat = format;
  mfLODScale = lodScale;
  mnKind = kSGTextureKind2D;
  Drop(mpDevice);
  mpDevice = NewDeviceTexture(mnKind);
}

void cSGProceduralTexture::Setup2DWithBits(cISGTextureProvider* provider, uint32 width, uint32 height,
                                           uint32 levels, uint32 colorBits, uint32 alphaBits, float32 lodScale) {
  // The choice is made from the general format table, so it works without a device.
  // ChooseTextureDescription later fits the format to what the device supports.
  cIJQGraphic4PixelFormat* format = SelectColorFormat(JQGetPixelFormatTable()->Enumerate(kIIDJQGraphic4PixelFormatRGB),
                                                      colorBits, alphaBits);
  Setup2D(provider, width, height, levels, format, lodScale);
}

void cSGProceduralTexture::SetupCube(cISGTextureProvider* provider, uint32 edge, uint32 levels, uint32 colorBits,
                                     uint32 alphaBits, float32 lodScale) {
  HoldProvider(provider);
  mnWidth = mnHeight = edge;
  mnLevels = levels;
  mpFormat = SelectColorFormat(JQGetPixelFormatTable()->Enumerate(kIIDJQGraphic4PixelFormatRGB), colorBits, alphaBits);
  mfLODScale = lodScale;
  mnKind = kSGTextureKindCube;
  Drop(mpDevice);
  mpDevice = NewDeviceTexture(mnKind);
}

void cSGProceduralTexture::CreateDeviceResources() {
  if (!ReadyDevice() || !mpDevice || mpDevice->IsCreated() || !mpProvider) return;
  // The provider may overwrite the stored size, level count and scale through these pointers, so
  // it has to be asked before the description is chosen.
  mpProvider->Describe(&mnWidth, &mnHeight, &mnLevels, &mfLODScale);
  sSGTextureDescription description;
  if (ChooseTextureDescription(mnWidth, mnHeight, mnLevels, mpFormat, false, mnKind, &description) &&
      CreateDeviceTexture(mpDevice, description, mfLODScale, mnKind))
    Paint();
  // This call ends each creation attempt, also when no texture could be made.
  mpProvider->Painted();
}

// Paints into the existing texture again without asking the provider for a new description; a
// changed size takes effect at the next creation instead.
void cSGProceduralTexture::Repaint() {
  if (IsCreated() && mpProvider) Paint();
}

void cSGProceduralTexture::Paint() {
  const uint32 faces = mnKind == kSGTextureKindCube ? 6 : 1;
  try {
    // The provider paints the top level of each face, and the lower levels are filtered afterwards
    // because they derive from those pixels.
    for (uint32 f = 0; f < faces; ++f)
      if (cIJQGraphic4Surface* s = mpDevice->GetLevelSurface(0, f)) mpProvider->Paint(s);
    if (mpDevice->GetLevelCount() > 1) GetImageUtility()->GenerateMipLevels(mpDevice);
  } catch (const nWKGraphic4::cD3DException&) {
    // A lock refused by a device lost meanwhile: made and painted again
    // after the next device event.
    mpDevice->ReleaseDeviceObject();
  }
}

// ---------------------------------------------------------------- factories

cIJQUnknown* SGNewTexture() { return new cSGTexture(kSGTextureKind2D); }
cIJQUnknown* SGNewCubeTexture() { return new cSGTexture(kSGTextureKindCube); }
cIJQUnknown* SGNewRenderTargetTexture() { return new cSGRenderTargetTexture(); }
cIJQUnknown* SGNewProceduralTexture() { return new cSGProceduralTexture(); }
