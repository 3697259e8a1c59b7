/*
 * Lets pixel memory supplied by a caller be used through the same interfaces as Direct3D surfaces
 * and textures. A texture keeps one counted surface per mip level, and each surface keeps one
 * counted image that holds the pixel pointer, pitch, size and format. A lock runs down that chain:
 * the surface clips the rectangle, the image turns it into an address, and the result is packed
 * into the library's lock record. Pixel pointers are stored as passed, without a copy, so the
 * memory must outlive the objects and their locks. Two helpers translate between small format
 * codes and pixel formats, and a third clips stretch rectangles.
 */
#include "graphics/resources/JQGraphic4MemorySurface.h"

#include <algorithm>

#include "graphics/device/JQGraphic4DX9Driver.h"
#include "graphics/resources/JQGraphic4Surfaces.h"

using namespace nJQD3D9;

// ---- Format codes -----------------------------------------------------------------------
namespace {
// Indexed by format code. Codes 0, 1 and 3 have no format, so their entries are unknown.
constexpr D3DFORMAT kCodeFormats[10] = {D3DFMT_UNKNOWN,  D3DFMT_UNKNOWN,  D3DFMT_A8,       D3DFMT_UNKNOWN,
                                        D3DFMT_X1R5G5B5, D3DFMT_R5G6B5,   D3DFMT_A1R5G5B5, D3DFMT_A4R4G4B4,
                                        D3DFMT_X8R8G8B8, D3DFMT_A8R8G8B8};
}  // namespace

cIJQGraphic4PixelFormat* JQGraphic4Draw2DCodeToFormat(uint32 code) {
  // The range test has to come first, as it guards the table read.
  if (code >= 10 || kCodeFormats[code] == D3DFMT_UNKNOWN) return nullptr;
  return JQGraphic4FormatOf(kCodeFormats[code]);
}

// Works the code out from bit counts instead of searching the table: A4R4G4B4 has 16 bits with 4
// of alpha and gives 7. Null and formats without the RGB interface give 0. A 16-bit layout that
// matches no case gives 3, which the table does not turn back into a format.
uint32 JQGraphic4FormatToDraw2DCode(cIJQGraphic4PixelFormat* format) {
  if (!format) return 0;
  void* out = nullptr;
  if (!format->QueryInterface(kIIDJQGraphic4PixelFormatRGB, &out) || !out) return 0;
  auto* rgb = static_cast<cIJQGraphic4PixelFormatRGB*>(out);
  switch (rgb->GetBitsPerPixel()) {
    case 8: return 2;
    case 16:
      // Alpha is tested before green because A1R5G5B5 and X1R5G5B5 both have 5 green bits; only
      // the alpha count separates 6 from 4.
      if (rgb->GetAlphaBits() == 1) return 6;
      if (rgb->GetAlphaBits() == 4) return 7;
      if (rgb->GetGreenBits() == 6) return 5;
      if (rgb->GetGreenBits() == 5) return 4;
      return 3;
    case 32:
      if (rgb->GetAlphaBits() == 8) return 9;
      // Without 8 alpha bits, 8 unused bits identify X8R8G8B8; other 32-bit layouts have no code.
      return rgb->GetUnusedBits() == 8 ? 8 : 0;
    default: return 0;
  }
}

// Clips a stretch whose two rectangles lie in areas that need not start at the origin. With
// clip.left at 100, a destination left of 90 is handed on as -10, and a 0 coming back becomes 100
// again. Clipping runs on local copies, so both of the caller's rectangles are unchanged when the
// result is false.
bool JQGraphic4ClipStretchRects(RECT* destination, const RECT& clip, RECT* source, const RECT& sourceBounds) {
  // The driver's copy clipping works on surfaces at the origin: move both there and back.
  RECT d{destination->left - clip.left, destination->top - clip.top, destination->right - clip.left,
         destination->bottom - clip.top};
  RECT s{source->left - sourceBounds.left, source->top - sourceBounds.top, source->right - sourceBounds.left,
         source->bottom - sourceBounds.top};
  // The source pair goes first here, the reverse of this function's own parameter order.
  if (!JQClipCopyRects(&s, sourceBounds.right - sourceBounds.left, sourceBounds.bottom - sourceBounds.top, &d,
                       clip.right - clip.left, clip.bottom - clip.top))
    return false;
  *destination = {d.left + clip.left, d.top + clip.top, d.right + clip.left, d.bottom + clip.top};
  *source = {s.left + sourceBounds.left, s.top + sourceBounds.top, s.right + sourceBounds.left,
             s.bottom + sourceBounds.top};
  return true;
}

// ---- Direct3D-style memory image ------------------------------------------------------------
cJQGraphic4MemoryD3DSurface::cJQGraphic4MemoryD3DSurface(uint8* pixels, cIJQGraphic4PixelFormat* format, uint32 width,
                                                         uint32 height, sint32 pitch)
    : mpPixels(pixels), mnPitch(pitch), mnWidth(width), mnHeight(height), mnBlockBytes(0), mpFormat(format) {
  // A nonzero block size marks a block-compressed format, and LockRect picks its address
  // arithmetic by it.
  void* out = nullptr;
  if (format && format->QueryInterface(kIIDJQGraphic4PixelFormatDXT, &out) && out)
    mnBlockBytes = static_cast<cIJQGraphic4PixelFormatDXT*>(out)->GetBlockBytes();
}

HRESULT cJQGraphic4MemoryD3DSurface::QueryInterface(const IID&, void** out) {
  if (out) *out = nullptr;
  return E_NOINTERFACE;
}
// A count of 0 or 1 destroys the object, so a Release with no earlier AddRef does so too.
ULONG cJQGraphic4MemoryD3DSurface::Release() {
  if (mnRefCount <= 1) {
    delete this;
    return 0;
  }
  return --mnRefCount;
}
HRESULT cJQGraphic4MemoryD3DSurface::GetDevice(IDirect3DDevice9** device) {
  // Memory has no device; the graphics system's null device is not reachable from here.
  if (device) *device = nullptr;
  return D3DERR_INVALIDCALL;
}
HRESULT cJQGraphic4MemoryD3DSurface::SetPrivateData(const GUID&, const void*, DWORD, DWORD) {
  return D3DERR_INVALIDCALL;
}
HRESULT cJQGraphic4MemoryD3DSurface::GetPrivateData(const GUID&, void*, DWORD*) { return D3DERR_INVALIDCALL; }
HRESULT cJQGraphic4MemoryD3DSurface::FreePrivateData(const GUID&) { return D3DERR_INVALIDCALL; }
HRESULT cJQGraphic4MemoryD3DSurface::GetContainer(const IID&, void** container) {
  if (container) *container = nullptr;
  return D3DERR_INVALIDCALL;
}
// An image without a format reports format 0, which is D3DFMT_UNKNOWN.
HRESULT cJQGraphic4MemoryD3DSurface::GetDesc(D3DSURFACE_DESC* desc) {
  if (!desc) return D3DERR_INVALIDCALL;
  *desc = {D3DFORMAT(mpFormat ? mpFormat->GetFormat() : 0), D3DRTYPE_SURFACE, 0, D3DPOOL_SCRATCH,
           D3DMULTISAMPLE_NONE, 0, mnWidth, mnHeight};
  return D3D_OK;
}
// Hands out a pointer straight into the caller's memory, so writes take effect at once and nothing
// is copied back on unlock. The flags are ignored. A null rectangle gives the start of the image.
HRESULT cJQGraphic4MemoryD3DSurface::LockRect(D3DLOCKED_RECT* locked, const RECT* rect, DWORD) {
  if (!locked) return D3DERR_INVALIDCALL;
  size_t offset = 0;
  if (rect) {
    // Not only a start outside: a rectangle past the right or bottom edge, or inverted, would
    // hand out rows beyond the caller's memory.
    if (rect->left < 0 || rect->top < 0 || rect->left >= LONG(mnWidth) || rect->top >= LONG(mnHeight) ||
        rect->right > LONG(mnWidth) || rect->bottom > LONG(mnHeight) || rect->right <= rect->left ||
        rect->bottom <= rect->top)
      return D3DERR_INVALIDCALL;
    // Compressed pixels are addressed in 4x4 blocks, and the pitch covers one row of blocks. With
    // 8-byte blocks and a pitch of 32, left 8 and top 4 give 1 * 32 + 2 * 8 = 48. Otherwise the
    // offset comes from bits per pixel: at 16 bits and a pitch of 256, left 10 and top 3 give 768
    // + 20 = 788.
    if (mnBlockBytes)
      offset = size_t(rect->top / 4) * size_t(mnPitch) + size_t(rect->left / 4) * mnBlockBytes;
    else
      offset = size_t(rect->top) * size_t(mnPitch) + size_t(rect->left) * (mpFormat ? mpFormat->GetBitsPerPixel() : 0) / 8;
  }
  // Locks are counted, not exclusive: several may be open together, and each needs its own
  // UnlockRect.
  ++mnLockCount;
  locked->Pitch = mnPitch;
  locked->pBits = mpPixels + offset;
  return D3D_OK;
}
HRESULT cJQGraphic4MemoryD3DSurface::UnlockRect() {
  if (mnLockCount == 0) return D3DERR_INVALIDCALL;
  --mnLockCount;
  return D3D_OK;
}

// ---- Memory surface -----------------------------------------------------------------------------
cJQGraphic4MemorySurface::~cJQGraphic4MemorySurface() {
  if (mpImage) mpImage->Release();
}

// Replaces any earlier image and takes this surface's reference on the new one, which the
// destructor gives back. The return value is the image's reference count.
uint32 cJQGraphic4MemorySurface::Create(uint8* pixels, cIJQGraphic4PixelFormat* format, uint32 width, uint32 height,
                                        sint32 pitch) {
  if (mpImage) mpImage->Release();
  mpImage = new cJQGraphic4MemoryD3DSurface(pixels, format, width, height, pitch);
  return mpImage->AddRef();
}

bool cJQGraphic4MemorySurface::QueryInterface(uint32 iid, void** out) {
  if (!out) return false;
  if (iid == kIIDJQUnknown || iid == kIIDJQGraphic4Surface || iid == kIIDJQGraphic4Resource ||
      iid == kIIDJQGraphic4Object || iid == kIIDJQGraphic4LockableSurface) {
    *out = static_cast<cIJQGraphic4LockableSurface*>(this);
    AddRef();
    return true;
  }
  // The native pointer is handed out without an added reference, unlike the interfaces above. It
  // stays usable only while this surface keeps its image, so a later Create can invalidate it.
  if (iid == kIIDJQGraphic4NativeResource || iid == kIIDJQGraphic4NativeSurface) {
    if (!mpImage) return false;
    *out = static_cast<IDirect3DSurface9*>(mpImage);
    return true;
  }
  return false;
}

uint32 cJQGraphic4MemorySurface::Release() {
  if (mnRefCount <= 1) {
    delete this;
    return 0;
  }
  return --mnRefCount;
}

// Locks the part of the rectangle that lies inside the image. On an image 32 wide, x -10 with
// width 50 becomes x 0 with width 40, then width 32.
bool cJQGraphic4MemorySurface::LockRect(cJQGraphic4SurfaceLock* lock, sint32 x, sint32 y, sint32 width,
                                        sint32 height, bool readOnly) {
  if (!lock) return false;
  if (!mpImage) {
    lock->Empty();
    return false;
  }
  // The width must shrink by the negative x before x is set to 0, or the right edge would move.
  if (x < 0) width += x, x = 0;
  if (y < 0) height += y, y = 0;
  // The subtraction is done in 64 bits so that an x past the right edge gives a negative width; in
  // unsigned 32 bits, 32 - 40 would wrap to a huge value.
  width = sint32(std::min<int64_t>(width, int64_t(mpImage->GetWidth()) - x));
  height = sint32(std::min<int64_t>(height, int64_t(mpImage->GetHeight()) - y));
  // Nothing visible counts as success, but no lock is taken: the image's lock count stays as it
  // was, so no Unlock belongs to this result.
  if (width <= 0 || height <= 0) {
    lock->Empty();
    return true;
  }
  const RECT r{x, y, x + width, y + height};
  D3DLOCKED_RECT locked{};
  // The image ignores these flags, so readOnly does not stop writes through the returned pointer.
  nWKGraphic4::ThrowIfFailed(mpImage->LockRect(&locked, &r, readOnly ? 0x810 : 0x800));
  JQGraphic4FillSurfaceLock(lock, this, r, locked, mpImage->GetFormat());
  return true;
}

// Passes no rectangle to the image, which skips clipping and bounds tests and yields the first
// pixel with the full size.
bool cJQGraphic4MemorySurface::LockAll(cJQGraphic4SurfaceLock* lock, bool readOnly) {
  if (!lock) return false;
  if (!mpImage) {
    lock->Empty();
    return false;
  }
  D3DLOCKED_RECT locked{};
  nWKGraphic4::ThrowIfFailed(mpImage->LockRect(&locked, nullptr, readOnly ? 0x810 : 0x800));
  JQGraphic4FillSurfaceLock(lock, this, RECT{0, 0, LONG(mpImage->GetWidth()), LONG(mpImage->GetHeight())}, locked,
                 mpImage->GetFormat());
  return true;
}

// Ends one lock on the image, whichever record is passed; a null record still unlocks. With no
// lock open, the image's error goes to ThrowIfFailed.
void cJQGraphic4MemorySurface::Unlock(cJQGraphic4SurfaceLock* lock) {
  if (mpImage) nWKGraphic4::ThrowIfFailed(mpImage->UnlockRect());
  if (lock) lock->Empty();
}

bool cJQGraphic4MemorySurface::CopyRectFrom(const POINT& destination, cIJQGraphic4Surface* source,
                                            const RECT* sourceRect) {
  return JQGraphic4CopySurfaceRect(source, sourceRect, this, destination);
}
bool cJQGraphic4MemorySurface::CopyFrom(cIJQGraphic4Surface* source) {
  return JQGraphic4CopySurfaceRect(source, nullptr, this, POINT{0, 0});
}

// ---- Memory texture -----------------------------------------------------------------------------
cJQGraphic4MemoryTexture::~cJQGraphic4MemoryTexture() { ReleaseDeviceObject(); }

// Drops the texture's reference on each level; a surface referenced elsewhere lives on. Clearing
// the list makes a repeated call harmless, as when the destructor follows an explicit call.
void cJQGraphic4MemoryTexture::ReleaseDeviceObject() {
  for (cJQGraphic4MemorySurface* s : mLevels) s->Release();
  mLevels.clear();
}

// Discards all existing levels before adding level 0, so further levels must be added again
// afterwards.
void cJQGraphic4MemoryTexture::Create(uint8* pixels, cIJQGraphic4PixelFormat* format, uint32 width, uint32 height,
                                      sint32 pitch) {
  ReleaseDeviceObject();
  auto* s = new cJQGraphic4MemorySurface(pixels, format, width, height, pitch);
  s->AddRef();
  mLevels.push_back(s);
}

// Appends the next mip level with the format of level 0, so Create must come first; without it the
// format is null. The sizes are taken as given, not halved from the level above.
void cJQGraphic4MemoryTexture::AddLevel(uint8* pixels, uint32 width, uint32 height, sint32 pitch) {
  auto* s = new cJQGraphic4MemorySurface(pixels, GetPixelFormat(), width, height, pitch);
  s->AddRef();
  mLevels.push_back(s);
}

bool cJQGraphic4MemoryTexture::QueryInterface(uint32 iid, void** out) {
  if (!out) return false;
  // Only the library's own texture interfaces are answered; there is no native object to ask for
  // here, as there is on a surface.
  if (iid == kIIDJQUnknown || iid == kIIDJQGraphic4Texture || iid == kIIDJQGraphic4BaseTexture ||
      iid == kIIDJQGraphic4Resource || iid == kIIDJQGraphic4Object) {
    *out = static_cast<cIJQGraphic4Texture*>(this);
    AddRef();
    return true;
  }
  return false;
}

uint32 cJQGraphic4MemoryTexture::Release() {
  if (mnRefCount <= 1) {
    delete this;
    return 0;
  }
  return --mnRefCount;
}

uint32 cJQGraphic4MemoryTexture::GetLevelWidth(uint32 level) {
  return level < mLevels.size() ? mLevels[level]->GetWidth() : 0;
}
uint32 cJQGraphic4MemoryTexture::GetLevelHeight(uint32 level) {
  return level < mLevels.size() ? mLevels[level]->GetHeight() : 0;
}
cIJQGraphic4PixelFormat* cJQGraphic4MemoryTexture::GetPixelFormat() {
  return mLevels.empty() ? nullptr : mLevels[0]->GetPixelFormat();
}
// Only face 0 exists. The surface is returned without an added reference and belongs to the
// texture, so Create or ReleaseDeviceObject may destroy it.
cIJQGraphic4Surface* cJQGraphic4MemoryTexture::GetLevelSurface(uint32 level, uint32 face) {
  return face == 0 && level < mLevels.size() ? mLevels[level] : nullptr;
}
