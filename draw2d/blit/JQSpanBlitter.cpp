/*
 * Turns packed spans into the records that the tiled and scaled span routines read, runs the table
 * routine picked by row and column, and creates the blitter of a destination format. The records
 * live in the blitter's own arrays, so a returned pointer holds only until the next build of the
 * same kind.
 */
#include "draw2d/blit/JQSpanBlitter.h"

#include <new>

const uint16 kSpanRound80[4] = {0x0080, 0x0080, 0x0080, 0x0080};
const uint16 kSpanRound40[4] = {0x0040, 0x0040, 0x0040, 0x0040};

const cJQTiledSpan* cJQSpanBlitter::BuildTiledSpans(const cJQSpan* spans, uint32 count, const cJQPixelBuffer& dest,
                                                    const cJQPixelBuffer& source, const cJQSpanParams& params,
                                                    uint32 destBytes) {
  mTiled.resize(count);
  for (uint32 i = 0; i < count; ++i) {
    const uint32 y = spans[i].start >> 16, x0 = spans[i].start & 0xFFFF;
    cJQTiledSpan& r = mTiled[i];
    r.destination = dest.bits + sint64(y) * dest.pitch + sint64(x0) * destBytes;
    // The sum wraps as unsigned before the modulo, so it must not be negative, nor the height
    // zero; y 10, yStart 3 and height 8 give row 5.
    r.sourceRow = source.bits + sint64((y + uint32(params.yStart)) % uint32(source.height)) * source.pitch;
    r.column = (x0 + uint32(params.xStart)) % uint32(source.width);
    r.count = spans[i].end - spans[i].start;
  }
  return mTiled.data();
}

const cJQScaledSpan* cJQSpanBlitter::BuildScaledSpans(const cJQSpan* spans, uint32 count,
                                                      const cJQPixelBuffer& dest, const cJQPixelBuffer& source,
                                                      const cJQSpanParams& params, uint32 destBytes) {
  mScaled.resize(count);
  for (uint32 i = 0; i < count; ++i) {
    const uint32 y = spans[i].start >> 16, x0 = spans[i].start & 0xFFFF;
    cJQScaledSpan& r = mScaled[i];
    r.destination = dest.bits + sint64(y) * dest.pitch + sint64(x0) * destBytes;
    // 16.16 sum modulo 2^32, so a negative yStart works while the true sum is not negative: y 3,
    // dv 0x8000, yStart -0x8000 give row 1.
    r.sourceRow = source.bits + sint64((y * uint32(params.dv) + uint32(params.yStart)) >> 16) * source.pitch;
    r.count = spans[i].end - spans[i].start;
    r.u = uint32(params.xStart) + x0 * uint32(params.du);
  }
  return mScaled.data();
}

void cJQSpanBlitter::RunTable(const cJQSpanTable& table, const void* spans, uint32 count,
                              const cJQPixelBuffer& dest, const cJQPixelBuffer& source, const cJQSpanParams& params,
                              uint32 column) {
  if (!count) return;
  // Unkeyed and keyed rows of a kind are neighbours: kind 3 with key flag 1 gives row 7.
  const uint32 row = (params.keyFlag & 0xFF) + 2 * uint32(params.kind);
  table.Routine(row, column)(spans, count, dest, source, params);
}

// Null means an unsupported code or a failed allocation.
cJQSpanBlitter* JQNewSpanBlitter(sint32 formatCode) {
  switch (formatCode) {
    case 2: return new (std::nothrow) cJQSpanBlitter8();
    case 4:
    case 6: return new (std::nothrow) cJQSpanBlitter1555();
    case 5: return new (std::nothrow) cJQSpanBlitter565();
    case 7: return new (std::nothrow) cJQSpanBlitter4444();
    case 8:
    case 9: return new (std::nothrow) cJQSpanBlitter8888();
    default: return nullptr;
  }
}
