#pragma once
// Shape files: one or more named texture images ("entries"), each a chain of
// blocks (pixel block with all mip levels, palette, hot-spot list, comment,
// metal-bin attachment, user-data area) in a "ShpF" container, or in a
// read-only "FntF" chunk sequence. Desktop target (2) only.
#include <string>
#include <vector>

#include "image/ImbrixLibrary.h"

enum eShapeBlockKind { kShapeNone, kShapePixel, kShapePalette, kShapeHotSpot, kShapeComment, kShapeMetal,
                       kShapeUserData };

// Image flags (bits of the image record's sub-format word).
enum : uint32 {
  kShapeFlagNoPalette = 0x1,
  kShapeFlagNoPixels = 0x2,
  kShapeFlagNoHotSpots = 0x4,
  kShapeFlagNoComment = 0x8,
  kShapeFlagNoMipMerge = 0x200,
  kShapeFlagSwizzled = 0x2000,
  kShapeFlagSixFaces = 0x40000,
  kShapeFlagKeepBlockStream = 0x100000,
  kShapeFlagMetalBin = 0x200000,
  kShapeFlagExtendedFormats = 0x400000,
};

struct ShapeEntry {
  std::vector<uint8> pixel, palette, hotSpot, comment, metal, userData;  // empty: absent
  std::string name;
  uint32 flags = 0;
  sint32 compression = 0;  // 0 none, 2 packed, 3 block-compressed, 4 DCT
  uint32 storedLength = 0;
  uint32 alignmentMask = 0;
};

struct ShapeEntryTable {
  std::vector<ShapeEntry> entries;
};

eShapeBlockKind ShapeBlockKind(uint8 code);
// Stored and decoded bits per pixel of a pixel code (0 for unknown codes).
sint32 ShapeStoredBits(uint8 code);
sint32 ShapeDecodedBits(uint8 code);
// Number of mip levels of a pixel block.
sint32 ShapeLevelCount(const uint8* block, uint64 length);
bool ShapeIsMipName(const char* name);

bool ShapeReadFile(cIJQImageStream* stream, ShapeEntryTable& table);
// Decodes level 0 of a pixel block: one byte per pixel for formats of at most
// 8 bits, else blue, green, red, alpha. Bounded by the block's length.
bool ShapeDecodePixels(const uint8* block, uint64 length, uint8* destination, sint32 rowStride);
bool ShapeEncodeEntry(ShapeEntryTable& table, const ImbrixImageRecord* record, const void* pixels,
                      sint32 rowStride, sint32 entryIndex);
bool ShapeWriteFile(cIJQImageStream* stream, ShapeEntryTable& table, uint32 tag, uint32 alignmentMask);
bool ShapeReadAttachments(const ShapeEntryTable& table, sint32 entryIndex, ImbrixImageRecord* record);
// Decodes a palette block's colours into a record palette; gives the count.
sint32 ShapeDecodePalette(const uint8* block, uint64 length, sint32 pixelBits, ImbrixPaletteEntry* out);
