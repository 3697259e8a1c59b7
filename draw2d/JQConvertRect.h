#pragma once
// Format-converting rectangle copies between the six 16- and 32-bit pixel
// formats (codes 4 to 9), optionally skipping source pixels equal to a colour
// key. Plain memory: no surface, no lock, no clipping.
#include "draw2d/device/JQDraw2DTypes.h"

// One routine per destination format, source format and keyed or not. Rows
// first to last as the buffers' bits and pitches give them, pixels left to
// right; `params.colorKey` is the masked key of the keyed routines.
using tJQConvertRoutine = void (*)(sint32 width, sint32 height, const cJQPixelBuffer& dest,
                                   const cJQPixelBuffer& source, const cJQSpanParams& params);

// [destination index][source index][0 plain, 1 keyed]; cells with the same
// conversion share a routine.
extern const tJQConvertRoutine kFormatConvertTable[6][6][2];

// 0x7FFF for codes 4 and 6, 0xFFFF for 5, 0x0FFF for 7, 0x00FFFFFF for 8 and
// 9, all 32 bits otherwise.
uint32 GetFormatKeyMask(sint32 code);
// 2 for codes 4 to 7, 4 for 8 and 9, 0 otherwise.
uint32 GetFormatBytesPerPixel(sint32 code);
// 0 to 5 for codes 4 to 9, 0 otherwise.
uint32 GetFormatTableIndex(sint32 code);
tJQConvertRoutine GetFormatConverter(sint32 destCode, sint32 sourceCode, bool keyed);

// Copies width x height pixels; pitches in bytes, negative for rows going
// upwards. When the two rectangles overlap, rows and pixels are walked in
// the order that reads every source pixel before it is overwritten. False,
// nothing written, for a code outside 4 to 9 or a size below 1.
bool ConvertRect(void* destBits, sint32 destPitch, sint32 destCode, const void* sourceBits, sint32 sourcePitch,
                 sint32 sourceCode, sint32 width, sint32 height, const uint32* colorKey);
