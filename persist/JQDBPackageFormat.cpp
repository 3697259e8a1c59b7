/*
 * Builds and validates the fixed header of a package, and finds a package embedded in a larger
 * file. A header read from disk goes through ApplyOldVersionRule before Check, because Check
 * rejects an index minor of 0. HoleListConsistent is a separate test that Check does not call, so
 * a header can pass one and fail the other.
 */
#include "persist/JQDBPackageFormat.h"

#include <algorithm>

#include "persist/JQDBFileIO.h"

cJQDBHeader cJQDBHeader::MakeNew(uint32 userA, uint32 userB) {
  cJQDBHeader h;
  h.SetMagic("DBPF");
  h.Set(kHdrMajor, 1);
  h.Set(kHdrMinor, 1);
  h.Set(kHdrUserA, userA);
  h.Set(kHdrUserB, userB);
  h.Set(kHdrIndexMajor, 7);
  h.Set(kHdrIndexMinor, 1);
  return h;
}

void cJQDBHeader::ApplyOldVersionRule() {
  const uint32 major = Get(kHdrMajor), minor = Get(kHdrMinor);
  // This also overrides a stored index minor of 2 or more, so IndexEntrySize then gives 20, not
  // 24.
  if (major == 0 || (major == 1 && minor == 0)) Set(kHdrIndexMinor, 1);
}

bool cJQDBHeader::Check(uint64 fileSize) const {
  if (!HasMagic("DBPF")) return false;
  if (Get(kHdrMajor) >= 2) return false;
  if (Get(kHdrIndexMinor) == 0) return false;
  const uint64 count = Get(kHdrIndexCount), ioff = Get(kHdrIndexOffset), isize = Get(kHdrIndexSize);
  const uint64 hcount = Get(kHdrHoleCount), hoff = Get(kHdrHoleOffset), hsize = Get(kHdrHoleSize);
  if (count >= kJQDBMaxCount || hcount >= kJQDBMaxCount) return false;
  // The values are widened to 64 bits, so offset plus size cannot wrap: 0xFFFFFFF0 + 0x20 stays
  // above a small file's size and is rejected.
  if (ioff >= fileSize || ioff + isize > fileSize) return false;
  if (hoff >= fileSize || hoff + hsize > fileSize) return false;
  return true;
}

bool cJQDBHeader::HoleListConsistent(uint64 fileSize) const {
  const uint32 hcount = Get(kHdrHoleCount), hoff = Get(kHdrHoleOffset), hsize = Get(kHdrHoleSize);
  if (hcount != hsize / 8) return false;
  if (hoff == 0) return hcount == 0;
  return hoff >= kJQDBHeaderSize && hoff < fileSize;
}

namespace {
// Kept complemented so that the program's own image never holds the marker.
constexpr uint8 kMarkerComplement[kJQDBEmbeddedMarkerSize] = {
    uint8(~0x89u), uint8(~'J'), uint8(~'Q'), uint8(~'D'), uint8(~'B'), uint8(~'-'), uint8(~'E'), uint8(~'M'),
    uint8(~'B'),   uint8(~'E'), uint8(~'D'), uint8(~0x0Du), uint8(~0x0Au), uint8(~0x1Au), uint8(~0x0Au), uint8(~0x00u)};
}  // namespace

// The marker is decoded once, on the first call, and the returned pointer stays valid afterwards.
const uint8* JQDBEmbeddedMarker() {
  static const struct sMarker {
    uint8 b[kJQDBEmbeddedMarkerSize];
    sMarker() {
      for (uint32 i = 0; i < kJQDBEmbeddedMarkerSize; ++i) b[i] = uint8(~kMarkerComplement[i]);
    }
  } marker;
  return marker.b;
}

sint64 JQDBFindEmbeddedPackage(cIJQDBFile& file) {
  const uint64 size = file.GetSize();
  if (size <= kJQDBEmbeddedMarkerSize) return -1;
  const uint8* marker = JQDBEmbeddedMarker();
  uint8 block[512];
  uint64 start = 0;
  for (;;) {
    const uint32 got = file.ReadAtUpTo(start, block, sizeof(block));
    if (got >= kJQDBEmbeddedMarkerSize) {
      const uint8* begin = block;
      const uint8* end = block + got;
      const uint8* it = std::search(begin, end, marker, marker + kJQDBEmbeddedMarkerSize);
      if (it != end) {
        const uint64 after = start + uint64(it - begin) + kJQDBEmbeddedMarkerSize;
        uint8 magic[4];
        if (file.ReadAt(after, magic, 4) && std::memcmp(magic, "DBPF", 4) == 0) return sint64(after);
      }
    }
    // A short read means the end of the file was reached, which ends the loop.
    if (got < sizeof(block)) return -1;
    // Stepping 496 bytes keeps a marker that straddles two blocks findable: one at 500 is cut off
    // at 512, but lies whole at index 4 of the block starting at 496.
    start += sizeof(block) - kJQDBEmbeddedMarkerSize;
  }
}
