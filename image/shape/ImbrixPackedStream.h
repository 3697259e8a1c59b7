#pragma once
// Packed streams of the image library: the package codec's LZ77 commands
// behind a short head (0x10FB or 0x90FB, then the unpacked size in 3 or 4
// bytes, most significant first; heads 0x11FB and 0x91FB carry 3 or 4 extra
// bytes before the size). No total-length word in front.
#include "framework/core/JQTypes.h"

// True for the heads 0x10FB, 0x11FB, 0x90FB and 0x91FB (needs 2 bytes).
bool PackedStreamKind(const uint8* data, uint64 available);

// Reads the head: the unpacked size and the head's length. False when the
// data is too short or is no packed stream.
bool PackedStreamHead(const uint8* data, uint64 available, uint32& unpackedSize, uint32& headLength);

// Decodes a stream of `available` bytes into `destination` (capacity bytes).
// Gives the unpacked size, or -1 when the stream is damaged, runs past its
// data, reaches before the output's start or would produce more than the
// head's size or the capacity, or ends short of the head's size. `consumed`
// receives the stream bytes used.
sint64 PackedStreamUnpack(uint8* destination, uint64 capacity, const uint8* stream, uint64 available,
                          uint32* consumed = nullptr);

// Writes the head and the commands; gives their length, 0 when the working
// tables cannot be had. The destination must hold 1.5 x length + 1024 bytes.
uint32 PackedStreamPack(uint8* destination, const uint8* source, uint32 length);
inline uint64 PackedStreamMaxSize(uint64 length) { return length + length / 2 + 1024; }
