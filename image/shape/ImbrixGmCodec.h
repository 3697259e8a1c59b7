#pragma once
// The "GM" DCT image stream: intra macroblocks (16 x 16, 4:2:0) coded with
// the default intra matrix and the variable-length codes of MPEG-1 video,
// behind an 8-byte head:
//   "GM", width in macroblocks, height in macroblocks,
//   u32 LE: bits 0-19 stream length (head included), 20-21 four-bit alpha,
//           22-26 quantiser scale, 27 alpha plane present.
// Macroblocks run column by column. Pixels are four bytes blue, green, red,
// alpha.
#include "framework/core/JQTypes.h"

bool GmIsStream(const uint8* data, uint64 available);
bool GmReadHead(const uint8* data, uint64 available, sint32& width, sint32& height, sint32& alphaBits,
                sint32& scale, uint32& length);

// Decodes the picture into `destination`, which must hold width and height
// rounded up to multiples of 16 (the head's macroblock counts) at
// `rowStride` bytes per row. Reads stay within `available` bytes and the
// stream's own length. Alpha comes from the alpha plane when the stream has
// one, else 255. False when there is no stream,
// or when the bits run out before the last macroblock.
// Options: bit 0 row-by-row macroblock order, bit 1 MPEG-2 escape levels,
// bit 2 (with bit 1) the MPEG-2 alternative AC table.
bool GmDecode(uint8* destination, sint32 rowStride, const uint8* stream, uint64 available, uint32 options = 0);

// Encodes `pixels` (rows `rowStride` bytes apart, padded picture readable:
// width and height rounded up to 16) into `output`, which must hold
// GmMaxEncodedSize bytes. Gives the stream length.
uint32 GmEncode(const uint8* pixels, uint8* output, sint32 width, sint32 height, sint32 rowStride, bool withAlpha,
                sint32 scale, bool fourBitAlpha);
uint64 GmMaxEncodedSize(sint32 width, sint32 height);
