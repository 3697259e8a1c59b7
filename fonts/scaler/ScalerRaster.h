#pragma once
// Scan conversion of the font scaler: an outline's crossings with the lines
// through the pixel centres (rows, and columns where asked) are collected in
// sorted lists, then filled by the non-zero winding rule into a bilevel (1 bit
// per pixel) or grey (1 byte per pixel) bitmap, with dropout control across
// rows and columns. Coordinates are 26.6; rows count upward, the bitmap is
// written top row first.
#include "fonts/scaler/ScalerMemory.h"

struct cScalerCrossing {
  sint32 value;  // position * 2 + direction bit
  cScalerCrossing* next;
};

// Bitmap allocator: (user object, byte count) -> memory or null (then the scaler's own block is used).
using ScalerBitmapAllocator = void* (*)(void* user, uint32 size);

struct cScalerCrossingLists {
  cScalerCrossing** heads;
  sint32 first;     // index of heads[0]
  sint32 count;     // number of heads
  sint32 low;       // lowest index holding crossings
  sint32 high;      // highest index holding crossings
  bool allocated;
  cScalerCrossing* inlineHeads[32];
};

struct cScalerRaster {
  cScalerMemory* memory;
  bool grey;
  bool dropoutRows;
  bool dropoutColumns;
  bool smart;
  bool stub;
  bool columns;
  sint32 flatness;
  sint32 contourCount;
  const sint16* contourStart;
  const sint16* contourEnd;
  const sint32* x;
  const sint32* y;
  const uint8* onCurve;
  uint8 curveKind;
  sint32 xMin, xMax, yMin, yMax;
  bool large;
  cScalerCrossingLists rows;
  cScalerCrossingLists cols;
  cScalerCrossing nodes[1024];
  cScalerCrossing* nextNode;
  cScalerCrossing* nodeEnd;
  sint32 blockNodes;
  void** blocks;
  sint32 blockCount;
  sint32 blockCapacity;
  void* inlineBlocks[32];
  // Results of the fill.
  sint32 left, right, bottom, top;  // pixels; right and top exclusive
  sint32 left26, top26;
  sint32 stride;
  uint8* bitmap;
  bool ownsBitmap;
  bool droppedRows;
  bool droppedColumns;
};

cScalerRaster* ScalerNewRaster(cScalerMemory* memory, sint32 contourCount, const sint16* contourStart,
                               const sint16* contourEnd, const sint32* x, const sint32* y, const uint8* onCurve,
                               bool grey, uint8 curveKind, bool dropoutRows, bool dropoutColumns, bool smart,
                               bool stub, sint32 minimumFlatness);
// Computes the bounds and, unless boundsOnly, the bitmap. Answers the row stride.
sint32 ScalerRasterFill(cScalerRaster* raster, bool boundsOnly, ScalerBitmapAllocator allocator, void* allocatorUser,
                        bool expandGrey, const uint8* greyTable, bool widenLeft);
void ScalerDeleteRaster(cScalerRaster* raster);
