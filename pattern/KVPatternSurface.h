#pragma once
// Drawing surfaces of the pattern screens. Every surface is a cIJQImageSurface
// made by the image code's surface maker (JQImageMakeSurface), so the 2D
// drawing module's surfaces take the place of the in-memory ones as soon as
// it installs its maker. The pattern code needs of a surface only: create,
// lock and unlock with flags, width, height and pixel format, the pixel bits
// and pitch while locked; the scaled rectangle copy below works on that.
#include "framework/core/JQTypes.h"
#include "image/JQImageSurface.h"
#include "pattern/KVImageResampler.h"

constexpr sint32 kPixelFormatARGB32 = 9;  // 0xAARRGGBB words

// A new surface of width x height in the pixel format `code` (one
// reference), or null when the surface cannot be made.
cIJQImageSurface* KVCreateSurface(sint32 width, sint32 height, sint32 code = kPixelFormatARGB32);

// Row converters of a pixel format to and from 32-bit ARGB: codes 3 and 5
// (5-6-5), 4 (5-5-5, opaque), 6 (1-5-5-5), 7 (4-4-4-4), 8 (32-bit, opaque)
// and 9 (32-bit ARGB). False for any other code (no converter).
bool KVRowConverters(sint32 code, tKVRowToARGB* toARGB, tKVRowFromARGB* fromARGB);

// Pixels in memory as the rectangle copy sees them.
struct sKVPixelView {
  uint8* bits = nullptr;
  sint32 width = 0, height = 0, pitch = 0;
  sint32 code = kPixelFormatARGB32;
};

// Stretch clipping: the target rectangle is cut to the target's bounds and
// the source rectangle to the source's, each cut carried over to the other
// rectangle in proportion. False when less than one pixel is left.
bool KVClipStretchRects(JQImageRect& target, sint32 targetWidth, sint32 targetHeight, JQImageRect& source,
                        sint32 sourceWidth, sint32 sourceHeight);

// The rectangle copy of the image utility: converts the pixel formats and
// scales the source rectangle into the target rectangle with a triangle
// filter (the area average of the covered source pixels when shrinking,
// linear interpolation between pixel centres when enlarging, the rectangle's
// edges mirrored); equal sizes copy exactly. Nothing left after clipping is
// a success; an unknown pixel format is a failure.
bool KVCopyPixelRect(const sKVPixelView& source, JQImageRect sourceRect, const sKVPixelView& target,
                     JQImageRect targetRect);
// The same between two surfaces: the source is locked for reading (0x8040)
// and the target for writing (0x8010) around the copy.
bool KVCopySurfaceRect(cIJQImageSurface* source, const JQImageRect& sourceRect, cIJQImageSurface* target,
                       const JQImageRect& targetRect);

// A locked surface's pixels as a view (bits null when it is not locked).
sKVPixelView KVSurfaceView(cIJQImageSurface* surface);
