#pragma once
// Free helpers on drawing surfaces and raw pixel buffers: a mask-driven pixel
// converter built from four byte lookup tables, the in-place change of a
// surface's pixel format, a rectangle outline of any thickness, and a
// bevelled rectangle whose edges are lighter and darker shades of one colour.
#include "draw2d/device/JQDrawSurfaceIf.h"

// Bits per pixel and the four channel masks of a pixel format.
struct cJQChannelMasks {
  uint32 bitsPerPixel = 0;
  uint32 alpha = 0, red = 0, green = 0, blue = 0;
};

// Table k holds what source byte k (in memory order) adds to the destination
// pixel. Built once per pair of formats.
struct cJQPixelConvertTable {
  uint32 entries[4][256];
  uint32 sourceBytes = 0;
  uint32 destBytes = 0;
};

// Index 0..31 of the lowest set bit; 0 for 0.
uint32 LowestSetBit(uint32 value);
// The masks of codes 4 to 9; all zero for any other code.
cJQChannelMasks GetChannelMasks(sint32 formatCode);
void BuildConvertTable(cJQPixelConvertTable* table, const cJQChannelMasks& dest, const cJQChannelMasks& source);
// Converts width x height pixels, rows advancing by the pitches (bytes).
// Pixel sizes 2, 3 and 4 bytes on either side; any other converts nothing.
void ConvertPixelsByTable(const cJQPixelConvertTable& table, void* destBits, sint32 destPitch, const void* sourceBits,
                          sint32 sourcePitch, sint32 width, sint32 height);
// Changes the surface's pixel format in place. On any failure the surface
// keeps its pixels, format and colour key and the answer is false.
bool ConvertSurfaceFormat(cIJQDrawSurface* surface, sint32 formatCode);
// Four lines `thickness` wide along the inside of the rectangle; a thickness
// beyond its width or height fills it, and nothing outside it is painted.
bool DrawRectOutline(cIJQDrawSurface* surface, const cJQDrawRect& rect, uint32 pixel, sint32 thickness);
// The surface's pixel for the three channels each moved by amount (clamped).
uint32 AdjustColor(cIJQDrawSurface* surface, uint8 red, uint8 green, uint8 blue, sint32 amount);
// A one-pixel bevel, light at the top and left when raised, optionally filled.
bool DrawBevelRect(cIJQDrawSurface* surface, const cJQDrawRect& rect, uint8 red, uint8 green, uint8 blue,
                   uint8 raised, uint8 fill);
