#pragma once
// Block-compressed texture streams: 4 x 4 pixel blocks of the three classic
// layouts (8-byte colour blocks, 16-byte explicit-alpha and 16-byte
// interpolated-alpha blocks) and a big-endian colour variant, behind an
// 8-byte head: kind (0x18, 0x1A, 0x1C, 0x28; +0x80 for a 4-byte size), 0xFB,
// the decoded size (4 bytes per pixel over the image rounded up to 4), a flag
// byte (0x01 explicit alpha, 0x04 1:5:5:5 colours, 0x08 premultiplied; high
// nibble: levels - 1) and, in the short form, the image width.
//
// These are the entry points the scene graph uses to convert texture images:
//   BlockEncodeFast / BlockEncodeQuality take the image already cut into
//   tiles (BlockTileImage does that from 32-bit rows), BlockStreamDecode
//   gives tiles back and BlockUntileImage turns them into rows.
#include <vector>

#include "framework/core/JQTypes.h"

enum : uint32 {
  kBlockModeOneBitAlpha = 0x0002,
  kBlockMode1555 = 0x0004,
  kBlockModeBigEndian = 0x0008,
  kBlockModeExplicitAlpha = 0x0100,
  kBlockModeInterpolatedAlpha = 0x0200,
  kBlockModeTryWithoutZero = 0x10000,
  kBlockModeTryWithoutOne = 0x20000,
};

// True for the eight head values 0x18FB ... 0xA8FB.
bool BlockStreamKind(const uint8* data, uint64 available);
bool BlockStreamIsExplicitAlpha(const uint8* data);
bool BlockStreamIsInterpolatedAlpha(const uint8* data);
bool BlockStreamIsBigEndian(const uint8* data);
// Head length (8, or 9 with a 4-byte size), the size field and the flag byte.
bool BlockStreamHead(const uint8* data, uint64 available, uint32& headLength, uint32& size, uint8& flags);
inline uint32 BlockBytes(const uint8* data) { return (data[0] & 0x7F) == 0x18 || (data[0] & 0x7F) == 0x28 ? 8 : 16; }

// Decodes every block into `destination` (block i at 64 x i, rows 16 bytes
// apart), at most `capacity` bytes, reading at most `available` bytes.
// Gives the size field, or -1 when the stream is damaged or its size field
// asks for more blocks than the data or the destination hold. `eighth`
// receives size / 8 when given.
sint64 BlockStreamDecode(uint8* destination, uint64 capacity, const uint8* stream, uint64 available,
                         uint32* eighth = nullptr);

// Encoders: `tiles` holds byteCount bytes (64 per tile). The output must hold
// 8 + byteCount / 4 bytes (16-byte blocks) or 8 + byteCount / 8 bytes.
// `width`/`height` are the image's size, used to leave out pixels beyond its
// right and bottom edges (0: every pixel counts).
uint32 BlockEncodeFast(uint8* output, const uint8* tiles, uint32 byteCount, uint32 mode, sint32 width = 0,
                       sint32 height = 0);
uint32 BlockEncodeQuality(uint8* output, const uint8* tiles, uint32 byteCount, uint32 mode, sint32 width = 0,
                          sint32 height = 0);

// The fast encoder's blocks for 32-bit rows, the very blocks BlockTileImage
// and BlockEncodeFast give (tiles in row order), written without a tiled copy
// of the image and without the stream head: the blocks of each row of tiles
// one after the other, rows `blockRowPitch` bytes apart.
void BlockEncodeFastRows(uint8* blocks, uint32 blockRowPitch, const uint8* pixels, sint32 width, sint32 height,
                         sint32 rowStride, uint32 mode);

// The encoders use the processor's vector instructions where it has them
// (same streams either way); tests and benchmarks turn that off to run the
// portable code.
void BlockEncodeAllowSimd(bool allow);

// Cuts 32-bit rows into tiles over the size rounded up to multiples of 4
// (missing pixels zero), and puts decoded tiles back into rows. `bigEndianTiles`
// uses the 2 x 2 tile grouping of kind 0x28.
void BlockTileImage(const uint8* pixels, sint32 width, sint32 height, sint32 rowStride, std::vector<uint8>& tiles);
// The same into `tiles`, which holds 64 bytes per tile; every byte is written,
// so the buffer need not be cleared first.
void BlockTileImage(const uint8* pixels, sint32 width, sint32 height, sint32 rowStride, uint8* tiles);
void BlockUntileImage(const uint8* tiles, sint32 width, sint32 height, bool bigEndianTiles, uint8* pixels,
                      sint32 rowStride);
