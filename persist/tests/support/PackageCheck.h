/*
 * Takes a whole package as bytes and checks it in one pass, stopping at the first broken rule.
 * Header counts and offsets are tested against the file size before they are used to reach the
 * index and hole list. Both of those steps add byte ranges to one shared list, which is then
 * sorted to find overlaps. The directory comes last because it relies on keys and offsets the
 * index step has already accepted. Compressed contents are not decoded.
 */
#pragma once
// An independent structural check of a package file, written from the file
// format alone (no package code is used): the header fields, the index, the
// hole list and the compressed-record directory must be consistent, and every
// area (header, records, index, hole list, holes) must lie inside the file
// without overlapping any other. Tests of every module that writes packages
// call CheckPackageFile on what they wrote.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

namespace jqpkgcheck {

struct Key {
  uint32_t type, group, instance, instanceHigh;
  bool operator<(const Key& o) const {
    return std::tie(type, group, instance, instanceHigh) < std::tie(o.type, o.group, o.instance, o.instanceHigh);
  }
};

// An empty record has size and offset both 0. The uncompressed size equals the stored size unless
// the directory lists the record.
struct Record {
  uint32_t offset = 0, size = 0, uncompressed = 0;
};

struct Result {
  std::string error;  // empty when the package is sound
  uint32_t indexMinor = 0;
  // After a failure this holds only the entries read before the check stopped.
  std::map<Key, Record> records;
  std::vector<std::pair<uint32_t, uint32_t>> holes;
  bool ok() const { return error.empty(); }
};

// Does no bounds check: the caller must know that four bytes exist from the given position.
inline uint32_t Le32(const std::vector<uint8_t>& b, size_t at) {
  return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}

inline Result CheckPackageBytes(const std::vector<uint8_t>& b) {
  Result r;
  // Returns a copy of the result so far, so a failure still carries the index version and the
  // records gathered.
  auto fail = [&](const std::string& why) {
    r.error = why;
    return r;
  };
  const uint64_t fileSize = b.size();
  if (fileSize < 96) return fail("file shorter than the 96-byte header");
  if (memcmp(b.data(), "DBPF", 4) != 0) return fail("magic is not DBPF");
  if (Le32(b, 4) != 1 || Le32(b, 8) != 1) return fail("version is not 1.1");
  if (Le32(b, 32) != 7) return fail("index major version is not 7");
  const uint32_t minor = Le32(b, 60);
  if (minor != 1 && minor != 2) return fail("index minor version is neither 1 nor 2");
  r.indexMinor = minor;
  for (size_t at = 64; at < 96; at += 4)
    if (Le32(b, at) != 0) return fail("reserved header words are not 0");
  const uint32_t count = Le32(b, 36), ioff = Le32(b, 40), isize = Le32(b, 44);
  const uint32_t hcount = Le32(b, 48), hoff = Le32(b, 52), hsize = Le32(b, 56);
  const uint32_t entrySize = minor == 2 ? 24 : 20;
  // The product is taken in 64 bits so a huge count cannot wrap into a match: 214748365 entries of
  // 20 bytes would come out as 4 in 32 bits.
  if (uint64_t(count) * entrySize != isize) return fail("index size does not match entry count");
  if (count && (ioff < 96 || uint64_t(ioff) + isize > fileSize)) return fail("index lies outside the file");
  if (uint64_t(hcount) * 8 != hsize) return fail("hole list size does not match hole count");
  if (hcount && (hoff < 96 || uint64_t(hoff) + hsize > fileSize)) return fail("hole list lies outside the file");
  // An empty list may still carry an offset, as long as it is 0 or points past the header and
  // inside the file.
  if (!hcount && hoff != 0 && (hoff < 96 || hoff >= fileSize)) return fail("empty hole list with a bad offset");

  // Every used area: [start, end) with a label.
  std::vector<std::tuple<uint64_t, uint64_t, std::string>> areas;
  areas.emplace_back(0, 96, "header");
  if (count) areas.emplace_back(ioff, uint64_t(ioff) + isize, "index");
  if (hcount) areas.emplace_back(hoff, uint64_t(hoff) + hsize, "hole list");

  bool anyHigh = false;
  for (uint32_t i = 0; i < count; ++i) {
    const size_t at = size_t(ioff) + size_t(i) * entrySize;
    Key k{Le32(b, at), Le32(b, at + 4), Le32(b, at + 8), minor == 2 ? Le32(b, at + 12) : 0};
    Record rec;
    // Offset and size are the last two words in either layout: bytes 12 and 16 of a 20-byte entry,
    // 16 and 20 of a 24-byte one, where byte 12 holds the high instance word.
    rec.offset = Le32(b, at + entrySize - 8);
    rec.size = Le32(b, at + entrySize - 4);
    rec.uncompressed = rec.size;
    if (r.records.count(k)) return fail("a key is listed twice in the index");
    if (rec.size == 0) {
      if (rec.offset != 0) return fail("an empty record has a non-zero offset");
    } else {
      if (rec.offset < 96 || uint64_t(rec.offset) + rec.size > fileSize) return fail("a record lies outside the file");
      areas.emplace_back(rec.offset, uint64_t(rec.offset) + rec.size, "record");
    }
    const bool directory = k.type == 0xE86B1EEF && k.group == 0xE86B1EEF && k.instance == 0x286B1F03;
    if (k.instanceHigh != 0 && !directory) anyHigh = true;
    r.records[k] = rec;
  }
  // With minor version 1 the high words were read as 0, so what this turns away is a version 2
  // index in which no key but the directory's has a non-zero one.
  if ((minor == 2) != anyHigh) return fail("index minor version does not follow the instance-high rule");

  uint64_t lastEnd = 0;
  for (uint32_t i = 0; i < hcount; ++i) {
    const uint32_t off = Le32(b, size_t(hoff) + i * 8), size = Le32(b, size_t(hoff) + i * 8 + 4);
    if (size == 0) return fail("a hole of size 0");
    if (off < 96 || uint64_t(off) + size > fileSize) return fail("a hole lies outside the file");
    // Holes may touch: after one at 100 of size 20, the next may start at 120 but not at 119.
    if (off < lastEnd) return fail("holes are not sorted or overlap");
    if (uint64_t(off) + size == fileSize) return fail("a hole reaches the end of the file");
    lastEnd = uint64_t(off) + size;
    r.holes.emplace_back(off, size);
    areas.emplace_back(off, uint64_t(off) + size, "hole");
  }
  std::sort(areas.begin(), areas.end());
  // Comparing neighbours is enough once sorted by start: if an area runs into any later one, it
  // also runs into the next. Ends are exclusive, so touching areas pass, and gaps are not
  // reported.
  for (size_t i = 1; i < areas.size(); ++i)
    if (std::get<0>(areas[i]) < std::get<1>(areas[i - 1]))
      return fail(std::get<2>(areas[i - 1]) + " overlaps " + std::get<2>(areas[i]));

  // Compressed-record directory.
  auto dir = r.records.find(Key{0xE86B1EEF, 0xE86B1EEF, 0x286B1F03, 0});
  if (dir != r.records.end()) {
    const uint32_t dirEntry = minor == 2 ? 20 : 16;
    if (dir->second.size % dirEntry) return fail("directory size is not a whole number of entries");
    for (uint32_t at = dir->second.offset; at < dir->second.offset + dir->second.size; at += dirEntry) {
      Key k{Le32(b, at), Le32(b, at + 4), Le32(b, at + 8), minor == 2 ? Le32(b, at + 12) : 0};
      auto rec = r.records.find(k);
      if (rec == r.records.end()) return fail("directory names a record that is not in the index");
      // Replaces the stored size set by the index step; the value is taken as written, without
      // comparing the two.
      rec->second.uncompressed = Le32(b, at + dirEntry - 4);
    }
  }
  return r;
}

inline Result CheckPackageFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  if (!f) {
    Result r;
    r.error = "cannot open " + path;
    return r;
  }
  // The extra parentheses keep this from being parsed as a function declaration.
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  return CheckPackageBytes(bytes);
}

}  // namespace jqpkgcheck
