#pragma once
// Records, codes and ids shared by every user of the 2D drawing module: the
// pixel-format codes of drawing surfaces, lock flags, primitive kinds, the
// span records of the blitters and the class, interface and service ids of
// the module. Header-only; it lives with the device draw context, the lowest
// module that uses it, so that graphics and fonts can include it too.
#include "framework/core/JQTypes.h"
#include "image/JQImageSurface.h"  // kIIDJQDrawSurface, JQImageRect

// Pixel-format codes of drawing surfaces. Codes 1 and 3 take the display's
// format when pixels are allocated.
constexpr sint32 kPixelFormatAny = 1;
constexpr sint32 kPixelFormatA8 = 2;
constexpr sint32 kPixelFormatDisplay = 3;
constexpr sint32 kPixelFormatX1R5G5B5 = 4;
constexpr sint32 kPixelFormatR5G6B5 = 5;
constexpr sint32 kPixelFormatA1R5G5B5 = 6;
constexpr sint32 kPixelFormatA4R4G4B4 = 7;
constexpr sint32 kPixelFormatX8R8G8B8 = 8;
constexpr sint32 kPixelFormatA8R8G8B8 = 9;

// Lock flags: the holder of a lock. A lock with kDrawSurfaceLockWrite counts
// as a change of the surface.
constexpr uint32 kDrawSurfaceLockWrite = 0x8000;
constexpr uint32 kBlitLockRead = 0x40;
constexpr uint32 kBlitLockWrite = 0x8040;
constexpr uint32 kBlitLockSource = 0x800;
constexpr uint32 kLockShapeFill = 0x8001;
constexpr uint32 kLockBevel = 0x8004;
constexpr uint32 kLockConvert = 0x8010;
constexpr uint32 kLockGlyphs = 0x8080;

// Primitive kinds of DrawPrimitives and its results.
enum eJQPrimitiveKind : sint32 {
  kPrimitivePoints = 0,
  kPrimitiveLines = 1,
  kPrimitiveCubics = 2,
  kPrimitiveRects = 3,
  kPrimitiveEllipseOutlines = 4,
  kPrimitiveEllipses = 5,
  kPrimitiveTriangles = 6,
  kPrimitiveQuads = 7,
  kPrimitivePolygon = 8,
};
constexpr sint32 kPrimitiveDrawn = 0;
constexpr sint32 kPrimitiveNotHandled = 1;
constexpr sint32 kPrimitiveNoAntialias = 2;

// Interface ids (kIIDJQDrawSurface comes with the image module's surface view).
constexpr uint32 kIIDJQSurfaceColorKey = 0x86D72B57;
constexpr uint32 kIIDJQSurfaceBacking = 0x8CF55D38;
constexpr uint32 kIIDJQDrawContext = 0x2AE78A07;
constexpr uint32 kIIDJQDrawContextFactory = 0x6B2EA76C;
constexpr uint32 kIIDJQPaintContext = 0x2AE63219;
constexpr uint32 kIIDJQDrawTarget = 0xAB300B2B;
constexpr uint32 kIIDJQDraw2DService = 0x4B2EA3B3;

// Class ids, the service id and the director id of the module.
constexpr uint32 kCLSIDJQPaintContext = 0x0AE6320E;
constexpr uint32 kCLSIDJQDraw2DService = 0xAB2EA3AA;
constexpr uint32 kCLSIDJQDrawTarget = 0xAB300B20;
constexpr uint32 kCLSIDJQTextRenderer = 0x8B3255F9;
constexpr uint32 kCLSIDJQDrawSurface = 0xC470D325;
constexpr uint32 kCLSIDJQBackedDrawSurface = 0x6CF55D22;
constexpr uint32 kDraw2DService = 0xEB2EA3CB;
constexpr uint32 kDraw2DDirectorID = 0x0B2EA939;

// Rectangles: left, top, right, bottom; right and bottom exclusive.
using cJQDrawRect = JQImageRect;

// Stores the intersection of a and b in out (all zero when they do not
// overlap) and answers whether they overlap.
inline bool JQIntersectRect(const cJQDrawRect& a, const cJQDrawRect& b, cJQDrawRect* out) {
  cJQDrawRect r{a.left > b.left ? a.left : b.left, a.top > b.top ? a.top : b.top,
                a.right < b.right ? a.right : b.right, a.bottom < b.bottom ? a.bottom : b.bottom};
  if (r.left >= r.right || r.top >= r.bottom) {
    *out = {0, 0, 0, 0};
    return false;
  }
  *out = r;
  return true;
}

struct cJQDrawPoint {
  sint32 x, y;
};

// A pixel-format code with its bits per pixel.
struct cJQPixelFormat {
  sint32 code = kPixelFormatDisplay;
  uint32 bitsPerPixel = 16;
  // 8 for code 2, 16 for codes 3 to 7, 32 for codes 8 and 9, 0 otherwise.
  static constexpr uint32 GetBitsPerPixel(sint32 code) {
    return code == 2 ? 8 : (code >= 3 && code <= 7) ? 16 : (code == 8 || code == 9) ? 32 : 0;
  }
};

// A horizontal span on row y from x0 to x1 (exclusive): start = y << 16 | x0,
// end = y << 16 | x1; the pixel count is end - start.
struct cJQSpan {
  uint32 start;
  uint32 end;
  static constexpr cJQSpan Make(uint32 y, uint32 x0, uint32 x1) { return {y << 16 | x0, y << 16 | x1}; }
  constexpr uint32 Y() const { return start >> 16; }
  constexpr uint32 X0() const { return start & 0xFFFF; }
  constexpr uint32 Count() const { return end - start; }
};

// A record of scaled sampling: destination pixel, source row, pixel count,
// source x of the first pixel in 16.16.
struct cJQScaledSpan {
  uint8* destination;
  const uint8* sourceRow;
  uint32 count;
  uint32 u;
};

// A record of tiled sampling: destination pixel, source row, source start
// column, pixel count.
struct cJQTiledSpan {
  uint8* destination;
  const uint8* sourceRow;
  uint32 column;
  uint32 count;
};

// A locked pixel rectangle.
struct cJQPixelBuffer {
  uint8* bits = nullptr;
  sint32 pitch = 0;
  sint32 width = 0;
  sint32 height = 0;
  sint32 format = 0;
  sint32 bytesPerPixel = 0;
};

// Source kinds of textured spans (row pointer = key flag + 2 x kind).
enum eJQSpanSourceKind : sint32 {
  kSpanSrcA4R4G4B4 = 0,
  kSpanSrcA1R5G5B5 = 1,
  kSpanSrcX1R5G5B5 = 2,
  kSpanSrcR5G6B5 = 3,
  kSpanSrcA8R8G8B8 = 4,
  kSpanSrcX8R8G8B8 = 5,
  kSpanSrcA8 = 6,
};
enum eJQSpanSampling : sint32 { kSpanSampleDirect = 0, kSpanSampleScaled = 1, kSpanSampleTiled = 2 };
enum eJQSpanOp : sint32 {
  kSpanOpCopy = 0,
  kSpanOpBlend = 1,
  kSpanOpModulate = 2,
  kSpanOpModulateBlend = 3,
  kSpanOpModulatePremulBlend = 4,
};

// Parameters of a textured span batch.
struct cJQSpanParams {
  sint32 xStart = 0;  // 16.16 for scaled sampling, a column for tiled sampling
  sint32 yStart = 0;
  sint32 du = 0x10000;  // 16.16
  sint32 dv = 0x10000;
  sint32 kind = 0;      // eJQSpanSourceKind
  uint32 color = 0;     // 0xAARRGGBB
  uint32 colorKey = 0;  // raw source bits, already masked
  uint32 keyFlag = 0;   // low byte 0 or 1
};

// A linear gradient: channels 0 to 3 are blue, green, red, alpha; each an
// 8.16 fixed-point level 0..255; value at (x, y) = start + x * dx + y * dy.
struct cJQGradient {
  sint32 start[4];
  sint32 dx[4];
  sint32 dy[4];
};
