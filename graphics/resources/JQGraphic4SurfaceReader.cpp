/*
 * Shows a lockable graphics surface to 2D drawing code by holding one lock on the whole surface
 * for as long as the object lives. The constructor takes the lock and a reference, and the
 * destructor gives both back. Rectangle and pixel calls work directly on the lock's bits and
 * pitch, while format questions and colour conversion go to the surface's pixel format.
 */
#include "graphics/resources/JQGraphic4SurfaceReader.h"

#include "graphics/resources/JQGraphic4MemorySurface.h"

cJQGraphic4SurfaceReader::cJQGraphic4SurfaceReader(cIJQGraphic4LockableSurface* surface) {
  // mpSurface is set only after a successful lock that has bits, so the destructor can take it as
  // the sign that an Unlock is owed.
  if (surface && surface->LockAll(&mLock, false) && mLock.bits) {
    mpSurface = surface;
    mpSurface->AddRef();
  }
}

cJQGraphic4SurfaceReader::~cJQGraphic4SurfaceReader() {
  if (mpSurface) {
    // Unlock comes first, because dropping the reference may destroy the surface.
    mpSurface->Unlock(&mLock);
    mpSurface->Release();
  }
}

bool cJQGraphic4SurfaceReader::QueryInterface(uint32 iid, void** out) {
  if (!out || (iid != kIIDJQUnknown && iid != kIIDJQDrawSurface)) return false;
  *out = static_cast<cIJQDrawSurface*>(this);
  AddRef();
  return true;
}

uint32 cJQGraphic4SurfaceReader::Release() {
  // The count starts at 0, so releasing at 0 or 1 deletes the object.
  if (mnRefCount <= 1) {
    delete this;
    return 0;
  }
  return --mnRefCount;
}

bool cJQGraphic4SurfaceReader::GetRect(cJQDrawRect* out) {
  if (!out) return false;
  *out = {mLock.left, mLock.top, mLock.right, mLock.bottom};
  return true;
}

const cJQDrawRect* cJQGraphic4SurfaceReader::GetRectRef() {
  // One static rectangle serves all readers: the next call on any of them overwrites the result,
  // so callers must copy what they want to keep.
  static cJQDrawRect copy;
  copy = {mLock.left, mLock.top, mLock.right, mLock.bottom};
  return &copy;
}

uint32 cJQGraphic4SurfaceReader::GetPixelFormat(cJQPixelFormat* out) {
  const uint32 code = JQGraphic4FormatToDraw2DCode(mpSurface ? mpSurface->GetPixelFormat() : nullptr);
  if (out) {
    out->code = sint32(code);
    out->bitsPerPixel = GetBitsPerPixel();
  }
  return code;
}

cJQPixelFormat* cJQGraphic4SurfaceReader::GetPixelFormatSecond(cJQPixelFormat* out) {
  GetPixelFormat(out);
  return out;
}

uint32 cJQGraphic4SurfaceReader::GetBitsPerPixel() {
  cIJQGraphic4PixelFormat* f = mpSurface ? mpSurface->GetPixelFormat() : nullptr;
  return f ? f->GetBitsPerPixel() : 0;
}

uint32 cJQGraphic4SurfaceReader::GetPixel(sint32 x, sint32 y) {
  const uint32 bytes = GetBytesPerPixel();
  // Formats below 8 bits a pixel give 0 bytes, and those above 32 bits do not fit the result.
  if (!Inside(x, y) || bytes == 0 || bytes > 4) return 0;
  const uint8* p = mLock.bits + size_t(y) * size_t(mLock.pitch) + size_t(x) * bytes;
  uint32 v = 0;
  // The lowest byte is stored first: the bytes 0x34, 0x12 read as 0x1234.
  for (uint32 i = 0; i < bytes; ++i) v |= uint32(p[i]) << (8 * i);
  return v;
}

void cJQGraphic4SurfaceReader::SetPixel(sint32 x, sint32 y, uint32 value) {
  const uint32 bytes = GetBytesPerPixel();
  if (!Inside(x, y) || bytes == 0 || bytes > 4) return;
  uint8* p = mLock.bits + size_t(y) * size_t(mLock.pitch) + size_t(x) * bytes;
  for (uint32 i = 0; i < bytes; ++i) p[i] = uint8(value >> (8 * i));
}

cIJQGraphic4PixelFormatRGB* cJQGraphic4SurfaceReader::Colour() const {
  cIJQGraphic4PixelFormat* f = mpSurface ? mpSurface->GetPixelFormat() : nullptr;
  void* out = nullptr;
  if (!f || !f->QueryInterface(kIIDJQGraphic4PixelFormatRGB, &out)) return nullptr;
  return static_cast<cIJQGraphic4PixelFormatRGB*>(out);
}

uint32 cJQGraphic4SurfaceReader::ColorToPixel(uint8 r, uint8 g, uint8 b) {
  cIJQGraphic4PixelFormatRGB* c = Colour();
  // The colour interface takes its bytes in the order blue, green, red, alpha.
  const uint8 bgra[4] = {b, g, r, 255};
  return c ? c->PackColor(bgra) : 0;
}

bool cJQGraphic4SurfaceReader::PixelToRGB(uint32 pixel, uint8* r, uint8* g, uint8* b) {
  cIJQGraphic4PixelFormatRGB* c = Colour();
  if (!c) return false;
  uint8 bgra[4] = {};
  c->UnpackColor(bgra, pixel);
  if (r) *r = bgra[2];
  if (g) *g = bgra[1];
  if (b) *b = bgra[0];
  return true;
}
