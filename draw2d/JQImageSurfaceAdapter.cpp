/*
 * Lets image code work on a drawing surface through the image module's interface. Each view holds
 * one reference to its surface and passes calls on, converting colours and formats where the two
 * interfaces differ. The functions at the end create views, find the surface behind one, and
 * register both abilities with the image module.
 */
#include "draw2d/JQImageSurfaceAdapter.h"

#include "draw2d/JQConvertRect.h"
#include "draw2d/JQDrawSurface.h"
#include "image/resources/JQImageResources.h"

cJQImageSurfaceAdapter::cJQImageSurfaceAdapter(cIJQDrawSurface* surface) : mpSurface(surface) {
  // The surface must not be null; the destructor gives this reference back.
  mpSurface->AddRef();
}

cJQImageSurfaceAdapter::~cJQImageSurfaceAdapter() { mpSurface->Release(); }

uint32 cJQImageSurfaceAdapter::Release() {
  // Compared before decrementing, because the count is unsigned and would wrap from 0.
  if (mnRefCount <= 1) {
    delete this;
    return 0;
  }
  return --mnRefCount;
}

bool cJQImageSurfaceAdapter::Create(sint32 width, sint32 height, sint32 formatCode, sint32 bitsPerPixel) {
  // A depth of zero or less means the format's usual depth.
  if (bitsPerPixel <= 0) bitsPerPixel = sint32(cJQPixelFormat::GetBitsPerPixel(formatCode));
  return mpSurface->Create(width, height, formatCode, uint32(bitsPerPixel));
}

void cJQImageSurfaceAdapter::GetPixelFormat(sint32& code, sint32& bits) {
  cJQPixelFormat format;
  mpSurface->GetPixelFormat(&format);
  code = format.code;
  bits = sint32(format.bitsPerPixel);
}

void cJQImageSurfaceAdapter::SetPixel(sint32 x, sint32 y, uint32 colour) {
  cJQPixelFormat format;
  mpSurface->GetPixelFormat(&format);
  // A8 surfaces keep the alpha byte.
  const uint32 native = format.code == kPixelFormatA8
                            ? colour >> 24
                            : mpSurface->ColorToPixelA(uint8(colour >> 16), uint8(colour >> 8), uint8(colour),
                                                       uint8(colour >> 24));
  mpSurface->SetPixel(x, y, native);
}

void cJQImageSurfaceAdapter::GetColour(uint32 nativePixel, uint8& red, uint8& green, uint8& blue) {
  // A pixel the surface cannot decode becomes grey from its low byte: 0x80 gives 128 for each
  // channel.
  if (!mpSurface->PixelToRGB(nativePixel, &red, &green, &blue)) red = green = blue = uint8(nativePixel);
}

bool cJQImageSurfaceAdapter::Blit(cIJQImageSurface* source) {
  if (!source || !mpSurface->HasPixels() || !source->HasImage()) return false;
  const sint32 width = mpSurface->GetWidth(), height = mpSurface->GetHeight();
  // Sizes must be equal, since whole surfaces are copied without scaling or clipping.
  if (source->GetWidth() != width || source->GetHeight() != height) return false;
  const cJQDrawRect whole{0, 0, width, height};
  if (cIJQDrawSurface* drawSource = JQDrawSurfaceOfImage(source)) return mpSurface->CopyFrom(drawSource, whole, whole);
  // Another kind of surface: through its locked pixels.
  sint32 code, bits;
  source->GetPixelFormat(code, bits);
  if (!source->Lock(kBlitLockRead)) return false;
  bool ok = false;
  cJQPixelFormat format;
  mpSurface->GetPixelFormat(&format);
  // The converter steps by the formats' pixel sizes: either surface laid out
  // by another depth would be read or written past its rows.
  const bool depthsMatch = mpSurface->GetBitsPerPixel() == cJQPixelFormat::GetBitsPerPixel(format.code) &&
                           uint32(bits) == cJQPixelFormat::GetBitsPerPixel(code);
  if (const uint8* pixels = source->GetBits(); pixels && depthsMatch) {
    ok = ConvertRect(mpSurface->GetBits(), mpSurface->GetPitch(), format.code, pixels, source->GetPitch(), code,
                     width, height, nullptr);
  }
  // Reached after a failed conversion too, so a successful lock is always matched.
  source->Unlock(kBlitLockRead);
  return ok;
}

cIJQImageSurface* JQMakePooledImageSurface() {
  cIJQUnknown* object = JQNewDrawSurface();
  if (!object) return nullptr;
  cJQRefPtr<cIJQDrawSurface> surface;
  // The query takes the object's first reference and the view adds a second; when the local
  // pointer lets go on return, the view is the sole owner.
  if (!object->QueryInterface(kIIDJQDrawSurface, surface.AsOutVoid())) return nullptr;
  auto* view = new cJQImageSurfaceAdapter(surface.get());
  view->AddRef();
  return view;
}

cIJQDrawSurface* JQDrawSurfaceOfImage(cIJQImageSurface* image) {
  // A null image or another kind of surface gives null.
  auto* view = dynamic_cast<cJQImageSurfaceAdapter*>(image);
  return view ? view->GetDrawSurface() : nullptr;
}

namespace {

bool QueryImageSurface(cIJQImageSurface* image, uint32 iid, void** out) {
  cIJQDrawSurface* surface = JQDrawSurfaceOfImage(image);
  return surface && surface->QueryInterface(iid, out);
}

// Makes a new view on every call, handed out with one reference; the caller's own reference to the
// object is untouched.
cIJQImageSurface* WrapDrawSurface(cIJQUnknown* object) {
  cJQRefPtr<cIJQDrawSurface> surface;
  if (!object || !object->QueryInterface(kIIDJQDrawSurface, surface.AsOutVoid())) return nullptr;
  auto* view = new cJQImageSurfaceAdapter(surface.get());
  view->AddRef();
  return view;
}

}  // namespace

void JQDraw2DInstallImageSurfaces() {
  JQImageSetSurfaceMaker(&JQMakePooledImageSurface);
  // The query succeeds just for surfaces behind these views, so it is installed together with the
  // maker that produces them.
  JQImageSetSurfaceQuery(&QueryImageSurface, &WrapDrawSurface);
}
