#pragma once
// The package file layout: a 96-byte header, record bytes, an index, a hole
// list and an optional compressed-record directory. All numbers are unsigned
// 32-bit little-endian words; offsets count from the package's base offset.
#include <cstring>

#include "framework/core/JQTypes.h"

class cIJQDBFile;

constexpr uint32 kJQDBHeaderSize = 96;
constexpr uint32 kJQDBMaxCount = 0x7FFFFFF;  // counts must stay below this
constexpr uint32 kTypeIndexCache = 0x086D4A89;
constexpr uint32 kJQDBIndexCacheVersion = 3;
constexpr uint32 kJQDBEmbeddedMarkerSize = 16;

// Header word offsets.
enum : uint32 {
  kHdrMagic = 0,
  kHdrMajor = 4,
  kHdrMinor = 8,
  kHdrUserA = 12,
  kHdrUserB = 16,
  kHdrReserved20 = 20,
  kHdrReserved24 = 24,
  kHdrReserved28 = 28,
  kHdrIndexMajor = 32,
  kHdrIndexCount = 36,
  kHdrIndexOffset = 40,
  kHdrIndexSize = 44,
  kHdrHoleCount = 48,
  kHdrHoleOffset = 52,
  kHdrHoleSize = 56,
  kHdrIndexMinor = 60,
};

inline uint32 JQDBGetLE32(const uint8* p) {
  return uint32(p[0]) | (uint32(p[1]) << 8) | (uint32(p[2]) << 16) | (uint32(p[3]) << 24);
}
inline void JQDBPutLE32(uint8* p, uint32 v) {
  p[0] = uint8(v);
  p[1] = uint8(v >> 8);
  p[2] = uint8(v >> 16);
  p[3] = uint8(v >> 24);
}

struct cJQDBHeader {
  uint8 mBytes[kJQDBHeaderSize] = {};

  uint32 Get(uint32 at) const { return JQDBGetLE32(mBytes + at); }
  void Set(uint32 at, uint32 v) { JQDBPutLE32(mBytes + at, v); }
  bool HasMagic(const char* magic) const { return std::memcmp(mBytes, magic, 4) == 0; }
  void SetMagic(const char* magic) { std::memcpy(mBytes, magic, 4); }

  // A new header: "DBPF", major 1, minor 1, user words, index major 7,
  // index minor 1, everything else 0.
  static cJQDBHeader MakeNew(uint32 userA, uint32 userB);
  // When major is 0, or major 1 with minor 0, the index minor is taken as 1.
  void ApplyOldVersionRule();
  // The reader's checks against the whole file's size. The old-version rule
  // must have been applied.
  bool Check(uint64 fileSize) const;
  // Hole count = size / 8, and an offset of 0 with no holes, or at least 96
  // and below the file size.
  bool HoleListConsistent(uint64 fileSize) const;
  uint32 IndexEntrySize() const { return Get(kHdrIndexMinor) >= 2 ? 24 : 20; }
};

// The 16 bytes that precede a package stored inside a larger file.
const uint8* JQDBEmbeddedMarker();
// Searches the file for the marker followed by "DBPF" (512-byte blocks, each
// starting 16 bytes before the end of the previous one). Returns the position
// of the "DBPF", or -1.
sint64 JQDBFindEmbeddedPackage(cIJQDBFile& file);
