#pragma once
// A byte-level reading of a package file, written from the file layout alone
// (no package, index or codec code of ours is used): every header word, every
// index entry, the hole list, the directory of compressed records and each
// compressed block's header, with the blocks decoded by a decoder of its own.
// Everything that does not match the layout is collected in `problems`, so a
// test sees all of it at once; the records' contents come out decoded.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <tuple>
#include <vector>

namespace pkgbytes {

struct Key {
  uint32_t type = 0, group = 0, instance = 0, high = 0;
  bool operator<(const Key& o) const {
    return std::tie(type, group, instance, high) < std::tie(o.type, o.group, o.instance, o.high);
  }
  bool operator==(const Key& o) const { return !(*this < o) && !(o < *this); }
};

inline const Key kDirectory{0xE86B1EEF, 0xE86B1EEF, 0x286B1F03, 0};

struct Record {
  uint32_t offset = 0, stored = 0;
  bool compressed = false;     // listed in the directory with a larger size
  uint32_t uncompressed = 0;   // the directory's size, else the stored size
  std::vector<uint8_t> bytes;  // the contents, decoded when compressed
};

struct Package {
  std::vector<std::string> problems;
  uint32_t word[24] = {};  // the 96-byte header as words
  uint32_t minor = 0;      // index minor version
  std::vector<Key> order;  // index entries in file order
  std::map<Key, Record> records;
  std::vector<std::pair<uint32_t, uint32_t>> holes;
  std::vector<std::pair<Key, uint32_t>> directory;  // (key, uncompressed size) in stored order
  uint64_t fileSize = 0;
  uint64_t unlisted = 0;  // bytes inside the file that are neither used nor a hole
  bool ok() const { return problems.empty(); }
  std::string Problems() const {
    std::string s;
    for (const auto& p : problems) s += p + "\n";
    return s;
  }
};

inline uint32_t Le32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// One compressed block decoded by the command table: 4-byte little-endian
// block length, signature 10 FB (or 11 FB with three skipped bytes), the
// 3-byte big-endian size, then commands up to an end command. `why` names the
// first thing wrong; the block must be used up exactly by its commands.
inline bool DecodeBlock(const uint8_t* in, size_t n, std::vector<uint8_t>& out, uint32_t& declared,
                        std::string& why) {
  out.clear();
  if (n < 9) return why = "block shorter than its header", false;
  if (Le32(in) != n) return why = "block length word " + std::to_string(Le32(in)) + " is not its stored size " +
                                  std::to_string(n),
                          false;
  if ((in[4] != 0x10 && in[4] != 0x11) || in[5] != 0xFB) return why = "block signature is not 10 FB", false;
  size_t at = 6;
  if (in[4] & 1) at += 3;
  if (at + 3 > n) return why = "block shorter than its header", false;
  declared = uint32_t(in[at]) << 16 | uint32_t(in[at + 1]) << 8 | in[at + 2];
  at += 3;
  for (;;) {
    if (at >= n) return why = "commands run past the block without an end command", false;
    const uint8_t b0 = in[at];
    uint32_t lit = 0, len = 0, dist = 0;
    bool end = false;
    if (b0 < 0x80) {
      if (at + 2 > n) return why = "short command cut off", false;
      const uint8_t b1 = in[at + 1];
      lit = b0 & 3, len = ((b0 >> 2) & 7) + 3, dist = ((b0 & 0x60) << 3) + b1 + 1;
      at += 2;
    } else if (b0 < 0xC0) {
      if (at + 3 > n) return why = "medium command cut off", false;
      const uint8_t b1 = in[at + 1], b2 = in[at + 2];
      lit = b1 >> 6, len = (b0 & 0x3F) + 4, dist = ((b1 & 0x3F) << 8) + b2 + 1;
      at += 3;
    } else if (b0 < 0xE0) {
      if (at + 4 > n) return why = "long command cut off", false;
      const uint8_t b1 = in[at + 1], b2 = in[at + 2], b3 = in[at + 3];
      lit = b0 & 3, len = ((b0 & 0x0C) << 6) + b3 + 5, dist = ((b0 & 0x10) << 12) + (b1 << 8) + b2 + 1;
      at += 4;
    } else if (b0 < 0xFC) {
      lit = ((b0 & 0x1F) << 2) + 4;
      at += 1;
    } else {
      lit = b0 & 3;
      end = true;
      at += 1;
    }
    if (at + lit > n) return why = "literals run past the block", false;
    out.insert(out.end(), in + at, in + at + lit);
    at += lit;
    if (end) break;
    if (len) {
      if (dist > out.size()) return why = "a match reaches before the output", false;
      for (uint32_t i = 0; i < len; ++i) out.push_back(out[out.size() - dist]);
    }
  }
  if (at != n) return why = "bytes after the end command", false;
  if (out.size() != declared) return why = "decoded " + std::to_string(out.size()) + " bytes, header says " +
                                           std::to_string(declared),
                               false;
  return true;
}

inline Package ReadPackageBytes(const std::vector<uint8_t>& b) {
  Package p;
  p.fileSize = b.size();
  auto problem = [&](const std::string& s) { p.problems.push_back(s); };
  if (b.size() < 96) {
    problem("file shorter than 96 bytes");
    return p;
  }
  for (int i = 0; i < 24; ++i) p.word[i] = Le32(&b[size_t(i) * 4]);
  const uint32_t* w = p.word;
  if (memcmp(b.data(), "DBPF", 4) != 0) problem("magic is not DBPF");
  if (w[1] != 1) problem("major version " + std::to_string(w[1]));
  if (w[2] != 1) problem("minor version " + std::to_string(w[2]));
  if (w[6] != 0 || w[7] != 0) problem("words 24 and 28 are not 0");
  if (w[8] != 7) problem("index major version " + std::to_string(w[8]));
  for (int i = 16; i < 24; ++i)
    if (w[i]) problem("reserved word at " + std::to_string(i * 4) + " is not 0");
  p.minor = w[15];
  if (p.minor != 1 && p.minor != 2) problem("index minor version " + std::to_string(p.minor));
  const uint32_t entrySize = p.minor == 2 ? 24 : 20;
  const uint32_t count = w[9], ioff = w[10], isize = w[11], hcount = w[12], hoff = w[13], hsize = w[14];
  if (uint64_t(count) * entrySize != isize) problem("index size is not entry count x entry size");
  if (count && (ioff < 96 || ioff >= b.size() || uint64_t(ioff) + isize > b.size()))
    problem("index lies outside the file");
  if (!count && (ioff || isize)) problem("empty index with an offset or size");
  if (uint64_t(hcount) * 8 != hsize) problem("hole list size is not hole count x 8");
  if (hcount && (hoff < 96 || hoff >= b.size() || uint64_t(hoff) + hsize > b.size()))
    problem("hole list lies outside the file");
  if (!hcount && (hoff || hsize)) problem("empty hole list with an offset or size");
  if (!p.ok()) return p;

  std::vector<std::tuple<uint64_t, uint64_t, std::string>> areas{{0, 96, "header"}};
  if (count) areas.emplace_back(ioff, uint64_t(ioff) + isize, "index");
  if (hcount) areas.emplace_back(hoff, uint64_t(hoff) + hsize, "hole list");
  bool anyHigh = false;
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t* e = &b[size_t(ioff) + size_t(i) * entrySize];
    Key k{Le32(e), Le32(e + 4), Le32(e + 8), p.minor == 2 ? Le32(e + 12) : 0};
    Record r;
    r.offset = Le32(e + entrySize - 8);
    r.stored = r.uncompressed = Le32(e + entrySize - 4);
    if (p.records.count(k)) problem("key listed twice in the index");
    if (k.high && !(k == Key{kDirectory.type, kDirectory.group, kDirectory.instance, k.high})) anyHigh = true;
    if (r.stored == 0) {
      if (r.offset) problem("empty record with a non-zero offset");
    } else if (r.offset < 96 || uint64_t(r.offset) + r.stored > b.size()) {
      problem("record lies outside the file");
      continue;
    } else {
      areas.emplace_back(r.offset, uint64_t(r.offset) + r.stored, "record");
      r.bytes.assign(b.begin() + r.offset, b.begin() + r.offset + r.stored);
    }
    p.order.push_back(k);
    p.records[k] = std::move(r);
  }
  if ((p.minor == 2) != anyHigh) problem("index minor version does not follow the instance-high words");
  for (uint32_t i = 0; i < hcount; ++i) {
    const uint32_t off = Le32(&b[size_t(hoff) + i * 8]), size = Le32(&b[size_t(hoff) + i * 8 + 4]);
    if (!size) problem("hole of size 0");
    if (off < 96 || uint64_t(off) + size > b.size()) problem("hole lies outside the file");
    if (uint64_t(off) + size >= b.size()) problem("hole reaches the end of the file");
    if (!p.holes.empty() && off <= uint64_t(p.holes.back().first) + p.holes.back().second)
      problem("holes not sorted, overlapping or left unmerged");
    p.holes.emplace_back(off, size);
    areas.emplace_back(off, uint64_t(off) + size, "hole");
  }
  std::sort(areas.begin(), areas.end());
  for (size_t i = 1; i < areas.size(); ++i)
    if (std::get<0>(areas[i]) < std::get<1>(areas[i - 1]))
      problem(std::get<2>(areas[i - 1]) + " overlaps " + std::get<2>(areas[i]));
  // The file ends with something it lists (a free end is cut off); bytes
  // before that which nothing names are counted, not refused: the layout
  // allows them (a hole list written shorter than the area it was given).
  uint64_t cursor = 0;
  for (const auto& a : areas) {
    if (std::get<0>(a) > cursor) p.unlisted += std::get<0>(a) - cursor;
    cursor = std::max(cursor, std::get<1>(a));
  }
  if (cursor != b.size()) problem("the file goes on past everything it lists");

  auto dir = p.records.find(kDirectory);
  if (dir != p.records.end()) {
    const uint32_t de = p.minor == 2 ? 20 : 16;
    const std::vector<uint8_t> d = dir->second.bytes;
    if (d.empty()) problem("empty directory of compressed records");
    if (d.size() % de) problem("directory is not a whole number of entries");
    for (size_t at = 0; at + de <= d.size(); at += de) {
      Key k{Le32(&d[at]), Le32(&d[at + 4]), Le32(&d[at + 8]), p.minor == 2 ? Le32(&d[at + 12]) : 0};
      const uint32_t usize = Le32(&d[at + de - 4]);
      p.directory.emplace_back(k, usize);
      auto r = p.records.find(k);
      if (k == kDirectory) problem("the directory lists itself");
      if (r == p.records.end()) {
        problem("directory names a key the index does not have");
        continue;
      }
      if (r->second.compressed) problem("directory lists a record twice");
      if (usize <= r->second.stored) {
        problem("directory lists a record with a size not above its stored size");
        continue;
      }
      r->second.compressed = true;
      r->second.uncompressed = usize;
    }
  }
  for (auto& [k, r] : p.records) {
    if (!r.compressed) continue;
    std::vector<uint8_t> plain;
    uint32_t declared = 0;
    std::string why;
    if (!DecodeBlock(r.bytes.data(), r.bytes.size(), plain, declared, why)) {
      problem("compressed record " + std::to_string(k.type) + ": " + why);
      continue;
    }
    if (declared != r.uncompressed) problem("block size is not the directory's size");
    r.bytes = std::move(plain);
  }
  return p;
}

inline std::vector<uint8_t> FileBytes(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

inline Package ReadPackageFile(const std::string& path) { return ReadPackageBytes(FileBytes(path)); }

// A little-endian cursor over one record's contents for the resource layouts.
struct Cursor {
  const std::vector<uint8_t>& b;
  size_t at = 0;
  bool bad = false;
  explicit Cursor(const std::vector<uint8_t>& bytes) : b(bytes) {}
  bool Need(size_t n) {
    if (bad || at + n > b.size()) bad = true;
    return !bad;
  }
  uint8_t U8() { return Need(1) ? b[at++] : 0; }
  uint16_t U16() {
    if (!Need(2)) return 0;
    const uint16_t v = uint16_t(b[at] | b[at + 1] << 8);
    at += 2;
    return v;
  }
  uint32_t U32() {
    if (!Need(4)) return 0;
    const uint32_t v = Le32(&b[at]);
    at += 4;
    return v;
  }
  float F32() {
    const uint32_t v = U32();
    float f;
    memcpy(&f, &v, 4);
    return f;
  }
  std::string Bytes(size_t n) {
    if (!Need(n)) return {};
    std::string s(reinterpret_cast<const char*>(&b[at]), n);
    at += n;
    return s;
  }
  // Length as base-128 groups, lowest first, then the bytes.
  std::string Str7() {
    uint32_t n = 0;
    for (int shift = 0; shift < 35; shift += 7) {
      const uint8_t c = U8();
      n |= uint32_t(c & 0x7F) << shift;
      if (!(c & 0x80)) break;
    }
    return Bytes(n);
  }
  // 32-bit length, then the bytes.
  std::string Str32() { return Bytes(U32()); }
  // Bytes up to a zero byte, which is used up.
  std::string ZStr() {
    std::string s;
    while (Need(1) && b[at]) s += char(b[at++]);
    U8();
    return s;
  }
  bool AtEnd() const { return !bad && at == b.size(); }
};

}  // namespace pkgbytes
