#pragma once
// PFB (binary-wrapped Type 1) segment headers.
#include "framework/core/JQTypes.h"

// Removes the 6-byte segment headers of a PFB file in place: each segment
// starts with 0x80, a type byte (3 ends the file) and a 32-bit little-endian
// length. On success *length becomes the bytes kept and *error 0; a byte other
// than 0x80 where a header belongs, or a length past the data, sets *error to
// 10025 and leaves *length unchanged (segments already moved stay moved).
uint8* ScalerStripPfbSegments(uint8* buffer, uint32* length, sint32* error);
