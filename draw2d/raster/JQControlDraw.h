#pragma once
// Drawing routines of the window controls: frames, bevels and nine-grid
// skins through a paint context, tiling of one surface over another, and a
// ring or circle written straight into a locked 16-bit surface.
#include "draw2d/JQPaintContextIf.h"

// Four filled bands `thickness` wide along the inside of rect, never beyond
// it and each pixel once; attributes kept (the colour is not one).
void DrawFrameRect(cIJQPaintContext* pc, const cJQDrawRect& rect, uint32 argb, sint32 thickness);
// One-pixel edges: light at the top and left, dark at the bottom and right,
// each pixel painted once. The colour stays set to dark.
void DrawBevelEdges(cIJQPaintContext* pc, const cJQDrawRect& rect, uint32 light, uint32 dark);
// Opaque ARGB of the three channels each moved by amount (clamped to 0..255).
uint32 AdjustColorARGB(uint8 red, uint8 green, uint8 blue, sint32 amount);
// A filled box with bevel edges; only the low byte of raised counts.
void DrawBevelBox(cIJQPaintContext* pc, const cJQDrawRect& rect, uint8 red, uint8 green, uint8 blue, uint32 raised,
                  uint32 unused);
void DrawBevelBoxColor(cIJQPaintContext* pc, const cJQDrawRect& rect, uint32 rgb, uint32 raised, uint32 unused);
// The source is a 3 x 3 grid of cells the size of `cell`, the first at cell's
// top-left: corners copied one to one, edges (and the centre when asked)
// tiled over the destination; no piece reaches out of the destination.
void DrawNineGridImage(cIJQPaintContext* pc, cIJQDrawSurface* surface, const cJQDrawRect& cell,
                       const cJQDrawRect& dest, uint8 drawCentre);
// Repeats source rect s over d, the tile grid shifted by (originX, originY);
// an empty s draws nothing. False only for a one-pixel source outside its
// surface; the one-pixel fill answers the destination's FillRect.
bool TileSurfaceImage(cIJQDrawSurface* dest, cIJQDrawSurface* source, const cJQDrawRect& s, const cJQDrawRect& d,
                      sint32 originX, sint32 originY, const cJQDrawRect* clip);
// The circle inscribed in the square (left, top)-(right, top + right - left),
// corners inclusive, as an outline (thickness 1), a ring, or a filled disc
// when thickness reaches the radius. The caller locks the surface; a surface
// that is not 16-bit or has no pixels is refused, as are coordinates outside
// -4096..4096, right < left and thickness 0.
bool DrawRing16(cIJQDrawSurface* surface, sint32 left, sint32 top, sint32 right, uint32 unused, uint32 pixel,
                uint32 thickness);
