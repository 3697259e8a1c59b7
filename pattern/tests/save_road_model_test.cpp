// The save road driven with seeded inputs and its packages checked by a
// reader of this file's own: the package layout (header, index, hole list,
// compressed records and their directory), the block decoder, and decoders of
// the four resources a pattern writes (text list, texture image, material,
// catalogue entry). Nothing here goes through the program's package,
// codec or resource readers; the program is only driven through the build
// entry point and its catalogue.
#include <sys/resource.h>

#include <algorithm>
#include <cctype>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "pattern/tests/pattern_test_support.h"

namespace {

using pattest::PatternWorld;
using Bytes = std::vector<uint8_t>;

// ---- Package file ---------------------------------------------------------------------------

struct RKey {
  // The members stand in the order the index stores the key words. A key left at its defaults has
  // type 0, which CheckPackage relies on to notice that no catalogue entry was found.
  uint32_t type = 0, group = 0, instance = 0, high = 0;
  // Ordering and equality both go through this tuple, so the maps and sets keyed by RKey agree
  // with operator== on what counts as the same key. Adding a field here changes both at once.
  auto Tie() const { return std::tie(type, group, instance, high); }
  bool operator<(const RKey& o) const { return Tie() < o.Tie(); }
  bool operator==(const RKey& o) const { return Tie() == o.Tie(); }
};
// Key of the record that lists the compressed records. ReadPackage reads that record itself,
// leaves it out of Package::records, and ignores its key when it decides which index form the file
// should have.
const RKey kDirKey{0xE86B1EEF, 0xE86B1EEF, 0x286B1F03, 0};

// Little-endian read: bytes 01 02 00 00 give 0x201, or 513. The top byte is widened before its
// shift because a promoted int would be shifted into its sign bit. Four readable bytes at p are
// the caller's duty.
uint32_t Get32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }

// A file that cannot be opened comes back as an empty vector, which ReadPackage then reports as
// shorter than a header.
Bytes ReadFileBytes(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(f), {});
}

// One compressed block: length word, 10 FB (11 FB skips three bytes), 24-bit
// big-endian size, commands up to the end command. Empty `why` on success.
Bytes Inflate(const Bytes& in, std::string& why) {
  // Worked block for five 'A's: 0D 00 00 00, 10 FB, 00 00 05, then 05 00 41, then FC. Command 05
  // 00 means one literal and a match of length 4 at distance 1, so 'A' is copied in and repeated
  // four times. FC ends the block at offset 13, which equals the length word.
  Bytes out;
  // Nine bytes are the length word (4), the signature (2) and the size (3). The 11 FB form needs
  // twelve, which is checked again once its offset is known.
  if (in.size() < 9) return why = "short block", out;
  // The length word counts itself as well as the bytes after it.
  if (Get32(in.data()) != in.size()) return why = "length word is not the stored size", out;
  // Masking the low bit of the first signature byte accepts both 10 and 11. That bit then selects
  // where the size field starts.
  if (in[5] != 0xFB || (in[4] & 0xFE) != 0x10) return why = "bad signature", out;
  size_t p = (in[4] & 1) ? 9 : 6;
  if (p + 3 > in.size()) return why = "short block", out;
  const uint32_t size = uint32_t(in[p]) << 16 | uint32_t(in[p + 1]) << 8 | in[p + 2];
  p += 3;
  for (;;) {
    if (p >= in.size()) return why = "no end command", out;
    const uint32_t b0 = in[p];
    uint32_t lit = 0, len = 0, dist = 0, n = 1;
    bool end = false;
    // Operand bytes are read through this helper so that a command cut off by the end of the block
    // sets `why` and yields 0 instead of reading past the input. The loop tests `why` before it
    // uses any of the decoded numbers.
    auto op = [&](size_t i) -> uint32_t { return p + i < in.size() ? in[p + i] : (why = "cut command", 0u); };
    if (b0 <= 0x7F) {
      // Two-byte command: 0 to 3 literals, a match of 3 to 10 bytes, and a distance of 1 to 1024
      // (0x300 + 255 + 1).
      n = 2, lit = b0 & 3, len = ((b0 >> 2) & 7) + 3, dist = ((b0 & 0x60) << 3) + op(1) + 1;
    } else if (b0 <= 0xBF) {
      // Three-byte command: the literal count sits in the top two bits of the second byte. Matches
      // run from 4 to 67 bytes at distances up to 16384.
      n = 3, lit = op(1) >> 6, len = (b0 & 0x3F) + 4, dist = ((op(1) & 0x3F) << 8) + op(2) + 1;
    } else if (b0 <= 0xDF) {
      // Four-byte command: lengths from 5 to 1028 (768 + 255 + 5) and distances up to 131072, with
      // bit 4 of the first byte as the seventeenth distance bit.
      n = 4, lit = b0 & 3, len = ((b0 & 0x0C) << 6) + op(3) + 5, dist = ((b0 & 0x10) << 12) + (op(1) << 8) + op(2) + 1;
    } else if (b0 <= 0xFB) {
      // Literals without a match, in steps of four: E0 means 4 and FB means 112. The length and
      // distance stay 0, so the match code below does nothing.
      lit = ((b0 & 0x1F) << 2) + 4;
    } else {
      // FC to FF end the block and may still carry up to three last literals, which is why the
      // loop breaks only after they are copied.
      lit = b0 & 3, end = true;
    }
    if (!why.empty()) return out;
    p += n;
    // Literals come before the match in each command, so the match may reach back into bytes this
    // same command has just added.
    if (p + lit > in.size()) return why = "literals past the block", out;
    out.insert(out.end(), in.begin() + long(p), in.begin() + long(p + lit));
    p += lit;
    if (end) break;
    if (dist > out.size()) return why = "match before the start", out;
    // Copying one byte at a time is required because the match may overlap its own output.
    // Distance 1 repeats the last byte; a bulk copy would read bytes that do not exist yet. The
    // distance stays relative to the growing end.
    for (uint32_t i = 0; i < len; ++i) out.push_back(out[out.size() - dist]);
  }
  if (p != in.size()) return why = "bytes after the end command", out;
  if (out.size() != size) return why = "decoded size differs from the header", out;
  return out;
}

// What ReadPackage found. Problems are gathered rather than thrown, so a caller must test ok()
// before relying on the records. `compressed` names the records that had to be decoded.
struct Package {
  std::vector<std::string> problems;
  uint32_t minor = 0;
  std::map<RKey, Bytes> records;  // contents, decompressed; the directory left out
  std::set<RKey> compressed;
  bool ok() const { return problems.empty(); }
  std::string Problems() const {
    std::string s;
    for (auto& p : problems) s += p + "\n";
    return s;
  }
};

// Reads a package as written fresh by the road: a valid header, every byte
// of the file owned by exactly one area (header, record, index, hole list,
// listed hole), the directory listing exactly the compressed records.
Package ReadPackage(const Bytes& f) {
  Package pkg;
  // Noting a problem does not stop the reading. Checks that return right after calling this are
  // those where the words just read cannot be used to go on.
  auto bad = [&](const std::string& s) { pkg.problems.push_back(s); };
  if (f.size() < 96) return bad("shorter than a header"), pkg;
  auto w = [&](size_t off) { return Get32(&f[off]); };
  if (std::memcmp(f.data(), "DBPF", 4) != 0) bad("magic");
  if (w(4) != 1 || w(8) != 1) bad("version words");
  // A new package: no owner words, nothing reserved kept from an older header.
  for (size_t off : {12, 16, 20, 24, 28})
    if (w(off) != 0) bad("header word " + std::to_string(off) + " not zero");
  if (w(32) != 7) bad("index major version");
  for (size_t off = 64; off < 96; off += 4)
    if (w(off) != 0) bad("reserved header word " + std::to_string(off));
  const uint32_t count = w(36), indexOff = w(40), indexSize = w(44), holes = w(48), holeOff = w(52),
                 holeSize = w(56);
  pkg.minor = w(60);
  if (pkg.minor != 1 && pkg.minor != 2) return bad("index minor version"), pkg;
  // A minor 2 entry has four key words, then offset and size, 24 bytes in all. Minor 1 leaves out
  // the instance-high word and takes 20.
  const uint32_t entrySize = pkg.minor == 2 ? 24 : 20;
  // Below these limits the 32-bit products that follow cannot wrap: 0x7FFFFFE entries of 24 bytes
  // still fit in 32 bits.
  if (count >= 0x7FFFFFF || holes >= 0x7FFFFFF) return bad("counts"), pkg;
  if (indexSize != count * entrySize) bad("index size word");
  if (holeSize != holes * 8) bad("hole size word");
  if (count && (indexOff >= f.size() || uint64_t(indexOff) + indexSize > f.size())) return bad("index bounds"), pkg;
  if (holes && (holeOff < 96 || holeOff >= f.size() || uint64_t(holeOff) + holeSize > f.size()))
    return bad("hole list bounds"), pkg;

  // Every byte's owner: a fresh package leaves none unowned and none shared.
  std::vector<uint8_t> owner(f.size(), 0);
  // Offsets and sizes are taken as 64-bit values so their sum cannot wrap past the bounds check.
  // The result is false when the area runs out of the file or meets another one; an area of size 0
  // within the file claims nothing and passes.
  auto claim = [&](uint64_t off, uint64_t size, const std::string& what) {
    if (off + size > f.size()) return bad(what + " runs past the file"), false;
    for (uint64_t i = off; i < off + size; ++i)
      if (owner[i]++) return bad(what + " overlaps another area"), false;
    return true;
  };
  claim(0, 96, "header");
  claim(indexOff, uint64_t(count) * entrySize, "index");
  claim(holeOff, uint64_t(holes) * 8, "hole list");
  uint32_t lastHole = 0;
  for (uint32_t i = 0; i < holes; ++i) {
    const uint32_t off = w(holeOff + 8 * i), size = w(holeOff + 8 * i + 4);
    // Offsets must rise strictly; the first hole has nothing to be compared with.
    if (i && off <= lastHole) bad("holes not sorted");
    lastHole = off;
    claim(off, size, "hole");
    // Free space at the very end is refused, since the file could simply have been shorter by that
    // much.
    if (uint64_t(off) + size == f.size()) bad("a hole reaches the end of the file");
  }
  std::map<RKey, Bytes> stored;
  bool needHigh = false;
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t* e = &f[indexOff + i * entrySize];
    // A minor 1 index has no instance-high word, so the key gets 0 there and compares equal to one
    // built with high left at its default.
    RKey k{Get32(e), Get32(e + 4), Get32(e + 8), pkg.minor == 2 ? Get32(e + 12) : 0};
    // Offset and size are the last two words of an entry in both index forms, so counting back
    // from the entry's end works for either.
    const uint32_t off = Get32(e + entrySize - 8), size = Get32(e + entrySize - 4);
    if (stored.count(k)) bad("key listed twice");
    if (size == 0 && off != 0) bad("empty record with an offset");
    // A record whose claim failed is skipped, because copying it could read beyond the file. The
    // problem is already noted by then.
    if (size && !claim(off, size, "record")) continue;
    stored[k] = Bytes(f.begin() + off, f.begin() + off + size);
    // The directory's own key does not count here. Only a resource with a non-zero instance-high
    // word calls for the larger index form.
    if (!(k == kDirKey) && k.high) needHigh = true;
  }
  // The rule holds both ways: minor 2 without such a key is as wrong as minor 1 with one.
  if (pkg.minor != (needHigh ? 2u : 1u)) bad("index minor does not follow the keys' instance-high words");
  // Stops at the first unowned byte, so a large gap gives one message rather than one per byte.
  for (size_t i = 0; i < f.size(); ++i)
    if (!owner[i]) {
      bad("unowned bytes at " + std::to_string(i));
      break;
    }
  // Decoded size per key, as the directory states it. Whether a record is treated as compressed is
  // decided from this map, not from the record's first bytes.
  std::map<RKey, uint32_t> sizes;
  if (stored.count(kDirKey)) {
    const Bytes& d = stored[kDirKey];
    // A directory entry is the key plus one size word: 16 bytes without the instance-high word, 20
    // with it, following the index minor version.
    const uint32_t es = pkg.minor == 2 ? 20 : 16;
    if (d.size() % es) bad("directory size");
    for (size_t at = 0; at + es <= d.size(); at += es) {
      RKey k{Get32(&d[at]), Get32(&d[at + 4]), Get32(&d[at + 8]), es == 20 ? Get32(&d[at + 12]) : 0};
      // The directory may not list itself either, even though it is in the index.
      if (!stored.count(k) || k == kDirKey) bad("directory names a record not in the index");
      if (sizes.count(k)) bad("directory lists a record twice");
      sizes[k] = Get32(&d[at + es - 4]);
    }
    // With nothing compressed the directory record has to be absent, not empty.
    if (sizes.empty()) bad("directory without entries");
  }
  for (auto& [k, bytes] : stored) {
    if (k == kDirKey) continue;
    auto it = sizes.find(k);
    // A listed record must be smaller stored than decoded. If the stated size is equal or less,
    // the entry is reported and the bytes are kept as they stand.
    if (it == sizes.end() || it->second <= bytes.size()) {
      if (it != sizes.end()) bad("directory lists a record that is not compressed");
      pkg.records[k] = bytes;
      continue;
    }
    std::string why;
    Bytes out = Inflate(bytes, why);
    if (!why.empty()) bad("record " + std::to_string(k.type) + ": " + why);
    // The size is now confirmed twice: Inflate compares its output with the block's own header,
    // and this line with the directory.
    if (out.size() != it->second) bad("decoded size differs from the directory");
    pkg.compressed.insert(k);
    pkg.records[k] = out;
  }
  return pkg;
}

// ---- Keys made from resource names -------------------------------------------------------------

// CRC-24 of OpenPGP and CRC-32 in its unreflected form (the 0x04C11DB7
// polynomial from 0xFFFFFFFF, no final complement), both over lower-cased bytes.
uint32_t Crc24(const std::string& s) {
  uint32_t crc = 0xB704CE;
  // Going through unsigned char keeps bytes from 0x80 up positive, as std::tolower requires.
  for (unsigned char ch : s) {
    // The byte enters at the top of the 24-bit register, and the eight shifts that follow push it
    // out bit by bit.
    crc ^= uint32_t(std::tolower(ch)) << 16;
    for (int i = 0; i < 8; ++i) {
      crc <<= 1;
      // The constant includes bit 24, so this xor also clears the bit that was just shifted out of
      // the register.
      if (crc & 0x1000000) crc ^= 0x1864CFB;
    }
  }
  return crc & 0xFFFFFF;
}
uint32_t Crc32(const std::string& s) {
  uint32_t crc = 0xFFFFFFFF;
  for (unsigned char ch : s) {
    crc ^= uint32_t(std::tolower(ch)) << 24;
    for (int i = 0; i < 8; ++i) crc = (crc & 0x80000000u) ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
  }
  return crc;
}
// The key of a pattern resource named "##0x<group>!<name><suffix>".
RKey PatternResourceKey(uint32_t group, const std::string& name, uint32_t type) {
  // The name is hashed without its "##0x<group>!" prefix; the group goes into the key as a word of
  // its own. Both checksums fold case, so names differing only in ASCII case share a key. A
  // non-zero Crc32 in the high word is what makes a package need index minor 2.
  return RKey{type, group, 0xFF000000u | Crc24(name), Crc32(name)};
}

// ---- Record decoders ------------------------------------------------------------------------

struct In {
  // Held by reference, so the record must outlive the reader.
  const Bytes& b;
  size_t p = 0;
  bool bad = false;
  explicit In(const Bytes& bytes) : b(bytes) {}
  // Tested before the position moves, so a failed read consumes nothing.
  bool Need(size_t n) {
    if (p + n > b.size()) bad = true;
    return !bad;
  }
  uint32_t U8() { return Need(1) ? b[p++] : 0; }
  uint32_t U16() {
    if (!Need(2)) return 0;
    p += 2;
    return b[p - 2] | b[p - 1] << 8;
  }
  uint32_t U32() {
    if (!Need(4)) return 0;
    p += 4;
    return Get32(&b[p - 4]);
  }
  float F32() {
    uint32_t v = U32();
    float f;
    std::memcpy(&f, &v, 4);
    return f;
  }
  std::string Raw(size_t n) {
    if (!Need(n)) return {};
    p += n;
    return std::string(b.begin() + long(p - n), b.begin() + long(p));
  }
  // Zero-terminated text. If the record ends before the terminator, the part read so far is
  // returned and `bad` is set.
  std::string Z() {
    std::string s;
    for (;;) {
      if (!Need(1)) return s;
      const char c = char(b[p++]);
      if (!c) return s;
      s += c;
    }
  }
  // Example: bytes 96 01 give 0x16 + (1 << 7) = 150. The loop gives up after the sixth length
  // byte, so a run of continuation bits cannot push the shift beyond 64 bits.
  std::string Str7() {  // base-128 length, low group first
    uint64_t n = 0;
    for (int shift = 0;; shift += 7) {
      const uint32_t c = U8();
      n |= uint64_t(c & 0x7F) << shift;
      if (!(c & 0x80) || bad || shift > 28) break;
    }
    return Raw(size_t(n));
  }
  std::string Str32() { return Raw(U32()); }
  // True when each read was satisfied and no byte is left over. The decoders end on this, which is
  // how stray trailing data fails a record.
  bool End() const { return !bad && p == b.size(); }
};

struct TextList {
  bool ok = false;
  std::string name;
  std::vector<std::pair<uint32_t, std::pair<std::string, std::string>>> entries;  // language id, text, note
};
// Reads a fixed 64-byte name field, the 0xFFFD marker, a 16-bit count and then the entries. `ok`
// stays false on an early return, so an empty list from a bad record is not mistaken for a real
// one.
TextList DecodeTextList(const Bytes& b) {
  TextList t;
  In r(b);
  const std::string name = r.Raw(64);
  // The name ends at the first zero byte. If the field has none, find returns npos and the whole
  // 64 bytes are kept.
  t.name = name.substr(0, name.find('\0'));
  if (r.U16() != 0xFFFD) return t;
  const uint32_t n = r.U16();
  // Testing `bad` in the loop keeps a false count from adding empty entries after the data has run
  // out.
  for (uint32_t i = 0; i < n && !r.bad; ++i) {
    const uint32_t lang = r.U8();
    std::string text = r.Z(), note = r.Z();
    t.entries.push_back({lang, {text, note}});
  }
  t.ok = r.End();
  return t;
}

// The class descriptor and resource block every scene-graph record starts
// with, after the record header of a record without references.
bool SGFrame(In& r, const char* cls, uint32_t id, uint32_t version, std::string& resourceName) {
  // The || chains evaluate left to right and stop at the first mismatch, so the reads happen in
  // file order. On success the reader stands right after the resource name, where the class's own
  // fields begin.
  if (r.U32() != 0xFFFF0001u || r.U32() != 0 || r.U32() != 1 || r.U32() != id) return false;
  if (r.Str7() != cls || r.U32() != id || r.U32() != version) return false;
  if (r.Str7() != "cSGResource" || r.U32() != 0 || r.U32() != 2) return false;
  resourceName = r.Str7();
  return !r.bad;
}

// `level0` holds the full-size level alone; smaller levels are checked for their byte count and
// dropped. When `ok` is false, `why` names the first part that did not fit.
struct Texture {
  bool ok = false;
  std::string resourceName, text, why;
  uint32_t width = 0, height = 0, format = 0, levels = 0, colour = 0;
  Bytes level0;
};
// DXT3 spends 16 bytes on each 4 x 4 block, with partial blocks rounded up: 33 x 17 gives 9 * 5 *
// 16 = 720 bytes and 1 x 1 gives 16. Both sides must be at least 1, because w - 1 would wrap at 0.
uint32_t Dxt3Size(uint32_t w, uint32_t h) { return 16 * (((w - 1) >> 2) + 1) * (((h - 1) >> 2) + 1); }
Texture DecodeTexture(const Bytes& b) {
  Texture t;
  In r(b);
  if (!SGFrame(r, "cImageData", 0x1C4A276C, 9, t.resourceName)) return t.why = "frame", t;
  t.width = r.U32(), t.height = r.U32(), t.format = r.U32(), t.levels = r.U32();
  if (r.F32() != 1.0f) return t.why = "aux value", t;
  if (r.U32() != 1 || r.U32() != 0) return t.why = "elements", t;
  t.text = r.Str7();
  // The element repeats the level count and the two must agree. Refusing zero levels guarantees
  // that level 0 is read below, and the upper limit keeps the shifts by i in range.
  if (r.U32() != t.levels || t.levels == 0 || t.levels > 12) return t.why = "element level count", t;
  // Levels are stored smallest first, so the index counts down and the full-size picture comes
  // last.
  for (uint32_t i = t.levels; i-- > 0;) {
    // Each level halves the sides but never goes below one pixel: 256 x 12 at level 4 is 16 x 1.
    const uint32_t w = std::max(t.width >> i, 1u), h = std::max(t.height >> i, 1u);
    if (r.U8() != 0) return t.why = "level stored by name", t;
    const uint32_t n = r.U32();
    // The stored byte count must match the one worked out from the level's size before that many
    // bytes are taken.
    if (n != Dxt3Size(w, h)) return t.why = "level " + std::to_string(i) + " byte count", t;
    const std::string px = r.Raw(n);
    if (i == 0) t.level0.assign(px.begin(), px.end());
  }
  t.colour = r.U32();
  r.F32();  // normal-map amplitude: not the road's to choose
  t.ok = r.End();
  if (!t.ok) t.why = "trailing or missing bytes";
  return t;
}

// DXT3 pixel (x, y) of a level as 0xAARRGGBB.
uint32_t Dxt3Pixel(const Bytes& level, uint32_t width, uint32_t x, uint32_t y) {
  const uint32_t blocksX = ((width - 1) >> 2) + 1;
  // A block holds eight bytes of alpha, two 16-bit colours and four bytes of selectors. For pixel
  // (5, 2) in a picture 33 wide this is block 1 at byte 16; i is 9, so its alpha is the high half
  // of byte 4 and its selector is bits 18 and 19.
  const uint8_t* blk = &level[16 * ((y / 4) * blocksX + x / 4)];
  const uint32_t i = (y % 4) * 4 + x % 4;
  const uint32_t a4 = (blk[i / 2] >> ((i & 1) * 4)) & 0xF;
  const uint32_t c0 = blk[8] | blk[9] << 8, c1 = blk[10] | blk[11] << 8;
  const uint32_t sel = (Get32(blk + 12) >> (2 * i)) & 3;
  auto rgb = [](uint32_t c, int ch) {
    const uint32_t v = ch == 0 ? c >> 11 : ch == 1 ? (c >> 5) & 63 : c & 31;
    // Widening copies the top bits into the empty low ones, so 31 of 31 and 63 of 63 both become
    // 255 and not 248 or 252.
    return ch == 1 ? (v << 2 | v >> 4) : (v << 3 | v >> 2);
  };
  // Multiplying by 17 spreads four bits over eight: 15 becomes 255, which is the opaque value
  // checkTexture asks for.
  uint32_t out = (a4 * 17) << 24;
  for (int ch = 0; ch < 3; ++ch) {
    const uint32_t e0 = rgb(c0, ch), e1 = rgb(c1, ch);
    // The two mixed colours are used whichever end colour is larger. DXT3 has no three-colour mode
    // of the kind DXT1 switches to.
    const uint32_t v = sel == 0 ? e0 : sel == 1 ? e1 : sel == 2 ? (2 * e0 + e1) / 3 : (e0 + 2 * e1) / 3;
    out |= v << (16 - 8 * ch);
  }
  return out;
}

struct Material {
  bool ok = false;
  std::string resourceName, materialName, definition;
  std::vector<std::pair<std::string, std::string>> params;
  std::vector<std::string> textures;
};
// Reads the shared frame, two names, then counted name and value pairs and a counted list of
// texture names. The parameters stay a vector in file order because CheckPackage tests that order.
Material DecodeMaterial(const Bytes& b) {
  Material m;
  In r(b);
  if (!SGFrame(r, "cMaterialDefinition", 0x49596978, 11, m.resourceName)) return m;
  m.materialName = r.Str7();
  m.definition = r.Str7();
  const uint32_t n = r.U32();
  for (uint32_t i = 0; i < n && !r.bad; ++i) {
    // The name is read in a statement of its own, ahead of the value, so the file order is plain
    // to see.
    std::string name = r.Str7();
    m.params.push_back({name, r.Str7()});
  }
  const uint32_t t = r.U32();
  for (uint32_t i = 0; i < t && !r.bad; ++i) m.textures.push_back(r.Str7());
  m.ok = r.End();
  return m;
}

// Only the member that matches `type` is filled; the others keep their defaults. That lets
// CheckPackage compare all three whatever the type is.
struct Prop {
  uint32_t type = 0;
  std::string text;
  uint32_t u = 0;
  float f = 0;
};
// `order` keeps the names as the file lists them, for the order check, and `props` serves lookup
// by name.
struct Entry {
  bool ok = false;
  std::string why;
  std::vector<std::string> order;
  std::map<std::string, Prop> props;
};
// Folds ASCII letters alone and does not depend on the locale, so the bytes of multi-byte
// characters pass through unchanged.
std::string Fold(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return s;
}
Entry DecodeEntry(const Bytes& b) {
  Entry e;
  In r(b);
  if (r.U32() != 0xCBE750E0u || r.U16() != 2) return e.why = "magic or version", e;
  const uint32_t n = r.U32();
  for (uint32_t i = 0; i < n && !r.bad; ++i) {
    Prop p;
    p.type = r.U32();
    const std::string name = r.Str32();
    // The three known value types differ in how they are stored. An unknown one ends the decoding,
    // since without its length the next property cannot be found.
    if (p.type == 0x0b8bea18) p.text = r.Str32();
    else if (p.type == 0xEB61E4F7) p.u = r.U32();
    else if (p.type == 0xABC78708) p.f = r.F32();
    else return e.why = "unexpected value type of " + name, e;
    if (e.props.count(name)) return e.why = "property twice: " + name, e;
    // Names must rise strictly when compared without case, which also rules out two names that
    // differ only in case. Decoding goes on after this, but the noted reason keeps `ok` false.
    if (!e.order.empty() && !(Fold(e.order.back()) < Fold(name))) e.why = "properties out of key order at " + name;
    e.order.push_back(name);
    e.props[name] = p;
  }
  e.ok = r.End() && e.why.empty();
  if (!r.End()) e.why += " trailing or missing bytes";
  return e;
}

// ---- Seeded inputs --------------------------------------------------------------------------

// A BMP of our own writing: 1, 4 or 8 bits with a palette (8 bits also
// run-length coded), 16 bits (5-5-5), 24 or 32 bits; bottom-up or top-down.
// Pixels are constant over aligned 4 x 4 blocks, so a block-compressed texture
// keeps them up to its 5-6-5 colour precision.
struct Picture {
  uint32_t w = 0, h = 0;
  int bits = 24;
  bool rle = false, topDown = false;
  std::vector<uint32_t> palette;
  std::vector<uint32_t> pixel;  // palette index (up to 8 bits) or 0x00RRGGBB, row 0 at the top
  uint32_t Rgb(uint32_t x, uint32_t y) const {
    const uint32_t v = pixel[size_t(y) * w + x];
    return bits <= 8 ? palette[v] : v;
  }
};
// The result depends on the generator's state alone, so a seed repeats the same picture. `rle` and
// `topDown` stay false; a caller that wants them sets them before WriteBmp.
Picture MakePicture(std::mt19937& rng, uint32_t w, uint32_t h, int bits) {
  Picture p;
  p.w = w, p.h = h, p.bits = bits;
  if (bits <= 8) {
    p.palette.resize(size_t(1) << bits);
    for (auto& c : p.palette) c = rng() & 0xFFFFFF;
  }
  auto colour = [&]() -> uint32_t {
    if (bits <= 8) return uint32_t(rng() % p.palette.size());
    if (bits == 16) {  // 5-bit channels as a reader widens them, either way within the tolerance
      uint32_t c = 0;
      for (int s = 0; s < 24; s += 8) {
        // Example: 16 of 31 becomes 0x84, whose top five bits are 16 again, so writing it to a
        // 16-bit BMP loses nothing.
        const uint32_t v5 = rng() % 32;
        c |= ((v5 << 3) | (v5 >> 2)) << s;
      }
      return c;
    }
    return rng() & 0xFFFFFF;
  };
  std::map<std::pair<uint32_t, uint32_t>, uint32_t> blocks;
  p.pixel.resize(size_t(w) * h);
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      // The insert succeeds only for the first pixel met in a block, which is when a colour is
      // drawn; the block's other pixels find that colour in the map. A 33 x 17 picture draws 9 * 5
      // = 45 colours.
      auto [it, fresh] = blocks.insert({{x / 4, y / 4}, 0});
      if (fresh) it->second = colour();
      p.pixel[size_t(y) * w + x] = it->second;
    }
  return p;
}
void WriteBmp(const std::string& path, const Picture& p, std::mt19937& rng) {
  const int bits = p.bits;
  // BMP rows are padded to four bytes: 33 pixels at 24 bits are 99 bytes, stored as 100; at 1 bit
  // they take 8.
  const uint32_t stride = ((p.w * bits + 31) / 32) * 4;
  Bytes data;
  for (uint32_t i = 0; i < p.h; ++i) {
    // A BMP is stored bottom row first unless it is top-down, while `pixel` has its top row first.
    const uint32_t y = p.topDown ? i : p.h - 1 - i;  // the picture row stored i-th
    if (p.rle) {
      for (uint32_t x = 0; x < p.w;) {
        uint32_t n = 1;
        while (x + n < p.w && n < 255 && p.pixel[size_t(y) * p.w + x + n] == p.pixel[size_t(y) * p.w + x]) ++n;
        data.push_back(uint8_t(n)), data.push_back(uint8_t(p.pixel[size_t(y) * p.w + x]));
        x += n;
      }
      // Each coded row closes with the pair 00 00, and the last one with 00 01 for the end of the
      // bitmap. Coded rows take no padding, hence the jump past the stride code.
      data.push_back(0), data.push_back(i + 1 == p.h ? 1 : 0);
      continue;
    }
    Bytes row(stride, 0);
    for (uint32_t x = 0; x < p.w; ++x) {
      const uint32_t v = p.pixel[size_t(y) * p.w + x];
      if (bits < 8) {
        // The leftmost pixel goes in the highest bits: at 1 bit, pixel 0 is shifted by 7; at 4
        // bits, pixel 1 is shifted by 0.
        const uint32_t perByte = 8 / bits, shift = 8 - bits * (x % perByte + 1);
        row[x / perByte] |= uint8_t(v << shift);
      } else if (bits == 8) {
        row[x] = uint8_t(v);
      } else if (bits == 16) {
        // Keeps the top five bits of each channel: red goes to bits 10 to 14, green to 5 to 9,
        // blue to 0 to 4.
        const uint32_t c = (((v >> 19) & 31) << 10) | (((v >> 11) & 31) << 5) | ((v >> 3) & 31);
        row[2 * x] = uint8_t(c), row[2 * x + 1] = uint8_t(c >> 8);
      } else {
        uint8_t* px = &row[x * (bits / 8)];
        // Blue, green, red is the byte order BMP uses for 24 and 32 bits.
        px[0] = uint8_t(v), px[1] = uint8_t(v >> 8), px[2] = uint8_t(v >> 16);
        if (bits == 32) px[3] = uint8_t(rng());  // any alpha: the pattern image is made opaque
      }
    }
    data.insert(data.end(), row.begin(), row.end());
  }
  // The pixels follow the 14-byte file header, the 40-byte info header and four bytes per palette
  // colour: 1078 for 8 bits and 54 when there is no palette.
  const uint32_t dataOff = 14 + 40 + uint32_t(p.palette.size()) * 4;
  Bytes out(dataOff, 0);
  auto put16 = [&](size_t at, uint32_t v) { out[at] = uint8_t(v), out[at + 1] = uint8_t(v >> 8); };
  auto put32 = [&](size_t at, uint32_t v) { put16(at, v & 0xFFFF), put16(at + 2, v >> 16); };
  out[0] = 'B', out[1] = 'M';
  put32(2, uint32_t(dataOff + data.size()));
  put32(10, dataOff);
  put32(14, 40);
  put32(18, p.w);
  // A negative height is how BMP marks rows stored top-down.
  put32(22, p.topDown ? uint32_t(-int32_t(p.h)) : p.h);
  put16(26, 1);
  put16(28, uint32_t(bits));
  put32(30, p.rle ? 1 : 0);
  put32(34, uint32_t(data.size()));
  put32(46, uint32_t(p.palette.size()));
  // Written low byte first, 0x00RRGGBB lands as blue, green, red, 0, which is the palette entry
  // layout of BMP.
  for (size_t i = 0; i < p.palette.size(); ++i) put32(54 + 4 * i, p.palette[i]);
  out.insert(out.end(), data.begin(), data.end());
  // The stream is a temporary, so the file is closed by the end of this statement and can be read
  // or cut as soon as the function returns.
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(out.data()), long(out.size()));
}

std::string SeededText(std::mt19937& rng, size_t parts) {
  // The pieces mix format specifiers, quotes, markup, control bytes, multi-byte characters and
  // bytes that are not valid UTF-8. None holds a zero byte, which would end a text early in the
  // zero-terminated text list.
  static const char* kFragments[] = {"Tile",  " ",        "Ŝtone",   "✓",    "üñï", "%s%n%d%%", "\"q\"", "'",
                                  "\\",    "<b>&amp;", "\t",      "\r\n", "!",    "##0x1!",   "_txtr", "{}",
                                  "日本語", "a",        "0123456789", "\xE9t\xE9", "\xFF\xFE", "\xC3", "\x01\x1F\x7F"};
  std::string s;
  for (size_t i = 0; i < parts; ++i) s += kFragments[rng() % (sizeof kFragments / sizeof *kFragments)];
  return s;
}

// The inputs given to the build with what is needed to judge its output: the picture as drawn, and
// the cost as a number, since the inputs hold the price as typed text.
struct Case {
  sKVPatternInputs in;
  Picture picture;
  uint32_t cost = 0;
};

// Id 16 and ids outside 9 to 17 give an empty text. MakeCase leaves 16 out of the categories it
// draws.
const char* FloorCategory(sint32 c) {
  static const char* k[] = {"stone", "wood", "tile", "brick", "carpet", "lino", "poured", "", "other"};
  return c >= 9 && c <= 17 ? k[c - 9] : "";
}
// Sound 3 gives an empty text, and MakeCase does draw it, so saving a floor with no surface type
// is covered.
const char* FloorSound(sint32 s) {
  static const char* k[] = {"wood", "lino", "cpet", "", "cment", "wdeck", "gravel", "marble"};
  return s >= 0 && s <= 7 ? k[s] : "";
}
const char* WallCategory(sint32 c) {
  static const char* k[] = {"brick", "masonry", "siding", "poured", "paint", "wallpaper", "tile", "paneling"};
  return c >= 0 && c <= 7 ? k[c] : "";
}
// Whatever is neither 1 nor 2 counts as grass, which covers the 0 that MakeCase can draw.
const char* TerrainSound(sint32 s) { return s == 1 ? "dirt" : s == 2 ? "gravel" : "grass"; }

// Tests draw a Case, run KVBuildPattern on its inputs and pass the result to CheckPackage for the
// file and CheckListed for the catalogue. DownloadsBytes and CatalogueState take snapshots, so a
// failed save can be shown to have changed neither.
class SaveRoadModel : public PatternWorld {
 public:
  // A seeded case: kind, texts, selections and a picture of one of the BMP forms.
  Case MakeCase(std::mt19937& rng, uint32_t round, sint32 kind = 0) {
    Case c;
    static const sint32 kKinds[] = {kEntryKindFloor, kEntryKindWall, kEntryKindTerrainPaint};
    // Kind 0 lets the round choose, so three rounds in a row cover the three kinds. A caller that
    // needs one kind passes it.
    if (!kind) kind = kKinds[round % 3];
    static const std::pair<uint32_t, uint32_t> kSizes[] = {{1, 1}, {3, 5}, {4, 4}, {16, 8}, {33, 17},
                                                           {64, 64}, {7, 130}, {256, 12}};
    auto [w, h] = kSizes[rng() % (sizeof kSizes / sizeof *kSizes)];
    static const int kBits[] = {1, 4, 8, 8, 16, 24, 32};
    const int bits = kBits[rng() % 7];
    c.picture = MakePicture(rng, w, h, bits);
    // The draw happens only for 8 bits, so the number of values taken depends on the case. Adding
    // or moving a draw anywhere in here changes the cases that follow for the same seed.
    c.picture.rle = bits == 8 && rng() % 2;
    // Run-length coding goes with bottom-up rows alone; the BMP format does not allow it top-down.
    c.picture.topDown = !c.picture.rle && rng() % 2;
    std::filesystem::create_directories(mTree.Path("User/Projects"));
    // The round number names the picture file, so two cases with the same round share a path and
    // the later one overwrites the earlier picture.
    const std::string path = mTree.Path("User/Projects/s" + std::to_string(round) + ".bmp");
    WriteBmp(path, c.picture, rng);
    c.in = Inputs(kind, path);
    switch (rng() % 4) {
      case 0: c.in.name = SeededText(rng, 1 + rng() % 3); break;
      case 1: c.in.name = SeededText(rng, 20 + rng() % 200); break;
      case 2: c.in.name = std::string(1 + rng() % 5000, char('A' + rng() % 26)); break;
      default: c.in.name = "Pattern " + std::to_string(round); break;
    }
    switch (rng() % 4) {
      case 0: c.in.description = ""; break;
      case 1: c.in.description = c.in.descriptionPlaceholder; break;
      case 2: c.in.description = SeededText(rng, 200 + rng() % 2000); break;
      default: c.in.description = SeededText(rng, 1 + rng() % 8); break;
    }
    // Prices as typed: leading zeros, blanks, a '+', trailing letters, the
    // largest 32-bit value; the stored cost is the decimal value read.
    const uint64_t value = rng() % 5 == 0 ? 4294967295u : rng() % 100000;
    std::string price = std::to_string(value);
    switch (rng() % 5) {
      case 0: price = "000" + price; break;
      case 1: price = "  " + price; break;
      case 2: price = "+" + price; break;
      case 3: price += "abc"; break;
      default: break;
    }
    // The typed form and the value go separate ways: the text list must repeat the price exactly,
    // as in "000250", while the cost property and the catalogue must say 250.
    c.in.price = price;
    // Terrain paint ignores the typed price: CheckPackage expects cost 1 and the text "1".
    c.cost = kind == kEntryKindTerrainPaint ? 1 : uint32_t(value);
    static const sint32 kFloorCats[] = {9, 10, 11, 12, 13, 14, 15, 17};
    static const sint32 kFloorSounds[] = {0, 1, 2, 3, 4, 5, 6, 7};
    static const sint32 kTilings[] = {1, 2, 5};
    if (kind == kEntryKindFloor) {
      c.in.category = kFloorCats[rng() % 8], c.in.sound = kFloorSounds[rng() % 8], c.in.tiling = kTilings[rng() % 3];
    } else if (kind == kEntryKindWall) {
      c.in.category = sint32(rng() % 8);
    } else {
      c.in.sound = sint32(rng() % 3);
    }
    return c;
  }

  // The material the road copies for floors (selector 0) or walls (1): the
  // stand-in catalogue's, read with this file's reader.
  Material Template(sint32 selector) {
    // The template is found in two steps: the catalogue entry of the wanted type gives a material
    // name, and the material whose resource name is that name plus "_txmt", compared without case,
    // is returned. Should none fit, the test fails and gets an empty material.
    const Package pkg = ReadPackage(ReadFileBytes(mInstall.catalogPackage));
    EXPECT_TRUE(pkg.ok()) << pkg.Problems();
    const std::string want = selector == 0 ? "floor" : "wall";
    for (const auto& [k, bytes] : pkg.records) {
      if (k.type != 0xcca8e925) continue;
      const Entry e = DecodeEntry(bytes);
      if (!e.props.count("type") || e.props.at("type").text != want) continue;
      const std::string name = Fold(e.props.at("material").text + "_txmt");
      for (const auto& [mk, mb] : pkg.records)
        if (mk.type == 0x49596978) {
          Material m = DecodeMaterial(mb);
          if (Fold(m.resourceName) == name) return m;
        }
    }
    ADD_FAILURE() << "no template material for " << want;
    return {};
  }

  // Every record of the saved package against what the user entered.
  size_t mCompressedSeen = 0;  // records the reader found stored compressed
  // The ASSERTs in here end this function but not the test that called it. A caller that must not
  // go on after one tests HasFatalFailure.
  void CheckPackage(const Case& c, const sKVPatternResult& res) {
    const sint32 kind = c.in.kind;
    const bool floor = kind == kEntryKindFloor, wall = kind == kEntryKindWall, terrain = !floor && !wall;
    const Bytes file = ReadFileBytes(res.packagePath);
    const Package pkg = ReadPackage(file);
    ASSERT_TRUE(pkg.ok()) << pkg.Problems();
    mCompressedSeen += pkg.compressed.size();

    // Names: "<kind>_%lx", the prefix "##0x%08x!" of a group 0x7f......
    const std::string stem = floor ? "floor_" : wall ? "wall_" : "terrainPaint_";
    // rfind with position 0 looks only at the start, so this tests for a prefix.
    ASSERT_EQ(res.packageName.rfind(stem, 0), 0u);
    const std::string hex = res.packageName.substr(stem.size());
    ASSERT_FALSE(hex.empty());
    EXPECT_EQ(hex.find_first_not_of("0123456789abcdef"), std::string::npos) << hex;
    // The number is written without padding, so a leading zero would mean another format than %lx.
    EXPECT_NE(hex[0], '0');
    EXPECT_EQ(std::filesystem::path(res.packagePath).filename().string(), res.packageName + ".package");
    EXPECT_EQ(std::filesystem::path(res.packagePath).parent_path(), std::filesystem::path(Downloads()));
    const uint32_t g = res.group;
    EXPECT_EQ(g & 0xFF000000u, 0x7F000000u);
    char prefix[32];
    std::snprintf(prefix, sizeof prefix, "##0x%08x!", g);
    const std::string B = std::string(prefix) + res.packageName;
    EXPECT_EQ(res.baseName, B);

    // The text list has the fixed instance 123. The textures and the material have instances
    // hashed from their names instead.
    const RKey strKey{0x53545223, g, 123, 0};
    const RKey texKey = PatternResourceKey(g, res.packageName + "_txtr", 0x1C4A276C);
    const RKey detailKey = PatternResourceKey(g, res.packageName + "_detail_txtr", 0x1C4A276C);
    const RKey matKey = PatternResourceKey(g, res.packageName + "_txmt", 0x49596978);
    const uint32_t entryType = terrain ? 0x4dcadb7e : 0xcca8e925;

    // Exactly the pattern's records, all in group G.
    std::set<RKey> expected = {strKey, texKey};
    expected.insert(terrain ? detailKey : matKey);
    RKey entryKey;
    for (const auto& [k, b] : pkg.records) {
      // While the groups are checked, the entry record is picked out by its type, since its
      // instance cannot be foretold. Were there two, the later would be taken and the set
      // comparison below would show the other as extra.
      EXPECT_EQ(k.group, g) << std::hex << k.type;
      if (k.type == entryType) entryKey = k;
    }
    ASSERT_EQ(entryKey.type, entryType) << "no catalogue entry record";
    EXPECT_NE(entryKey.instance, 0u);
    EXPECT_EQ(entryKey.high, 0u);
    expected.insert(entryKey);
    // Both directions are tested at once: a missing record and a surplus one each make the sets
    // differ. Either kind of pattern comes to four records.
    std::set<RKey> actual;
    for (const auto& kv : pkg.records) actual.insert(kv.first);
    EXPECT_TRUE(actual == expected) << "records: " << actual.size() << " expected " << expected.size();

    // Text list: no name, three texts of language 0 (id 1), no notes.
    const std::string description = c.in.description == c.in.descriptionPlaceholder ? "" : c.in.description;
    {
      const TextList t = DecodeTextList(pkg.records.at(strKey));
      ASSERT_TRUE(t.ok);
      EXPECT_EQ(t.name, "");
      const std::string texts[] = {c.in.name, description, terrain ? "1" : c.in.price};
      ASSERT_EQ(t.entries.size(), 3u);
      for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(t.entries[i].first, 1u);
        // Only the size goes into the message; these texts may be thousands of bytes long and need
        // not be valid UTF-8.
        EXPECT_TRUE(t.entries[i].second.first == texts[i]) << "entry " << i + 1 << " of " << texts[i].size() << " bytes";
        EXPECT_EQ(t.entries[i].second.second, "");
      }
    }

    // Textures: DXT3 of the picture's size, opaque, the picture's colours.
    auto checkTexture = [&](const RKey& key, const std::string& resourceName, const std::string& text) {
      SCOPED_TRACE(resourceName);
      const Texture t = DecodeTexture(pkg.records.at(key));
      ASSERT_TRUE(t.ok) << t.why;
      EXPECT_TRUE(Fold(t.resourceName) == Fold(resourceName)) << t.resourceName;
      EXPECT_EQ(t.text, text);
      EXPECT_EQ(t.width, c.picture.w);
      EXPECT_EQ(t.height, c.picture.h);
      EXPECT_EQ(t.format, 5u);
      EXPECT_EQ(t.levels, 1u) << "the picture alone, no smaller levels";
      EXPECT_EQ(t.colour, 0xFFFFFFFFu);
      int wrong = 0;
      // Stops after three bad pixels so that a wholly wrong picture does not print thousands of
      // failures.
      for (uint32_t y = 0; y < t.height && wrong < 3; ++y)
        for (uint32_t x = 0; x < t.width && wrong < 3; ++x) {
          const uint32_t got = Dxt3Pixel(t.level0, t.width, x, y), want = c.picture.Rgb(x, y);
          bool near = (got >> 24) == 0xFF;
          // The slack of 10 per channel covers the loss to five or six bits. A channel value of 15
          // cut to five bits is 1 and widens to 8, which is off by 7. Alpha has no slack and must
          // be exactly 255.
          for (int s = 0; s < 24; s += 8) near = near && std::abs(int((got >> s) & 255) - int((want >> s) & 255)) <= 10;
          if (!near) {
            ++wrong;
            ADD_FAILURE() << "pixel " << x << "," << y << std::hex << " got " << got << " want " << want;
          }
        }
    };
    checkTexture(texKey, B + "_txtr", B);
    if (terrain) {
      checkTexture(detailKey, B + "_detail_txtr", B + "_detail");
      EXPECT_TRUE(DecodeTexture(pkg.records.at(texKey)).level0 == DecodeTexture(pkg.records.at(detailKey)).level0)
          << "texture and detail come from one picture";
    }

    // Material: the template's definition and parameters with the road's set.
    if (!terrain) {
      const Material m = DecodeMaterial(pkg.records.at(matKey));
      ASSERT_TRUE(m.ok);
      EXPECT_TRUE(Fold(m.resourceName) == Fold(B + "_txmt")) << m.resourceName;
      // The material's own name must be lower case as stored, unlike the resource name above,
      // which may differ in case.
      EXPECT_EQ(m.materialName, Fold(B));
      const Material tmpl = Template(floor ? 0 : 1);
      EXPECT_EQ(m.definition, tmpl.definition);
      // The expected set starts as the template's parameters and the road's values are laid over
      // it, so a parameter that was lost or altered on the way shows up in the comparison.
      std::map<std::string, std::string> want(tmpl.params.begin(), tmpl.params.end());
      want["stdMatBaseTextureName"] = B;
      want["stdMatBaseTextureEnabled"] = "true";
      if (floor) want["floorMaterialScaleU"] = want["floorMaterialScaleV"] = std::to_string(c.in.tiling);
      for (size_t i = 1; i < m.params.size(); ++i)
        EXPECT_LT(m.params[i - 1].first, m.params[i].first) << "parameters in byte order of their names";
      // A map drops repeated names, so its size falls below the vector's if a parameter occurs
      // twice.
      std::map<std::string, std::string> got(m.params.begin(), m.params.end());
      EXPECT_EQ(got.size(), m.params.size()) << "a parameter twice";
      EXPECT_TRUE(got == want);
      EXPECT_EQ(m.textures, tmpl.textures);
    }

    // Catalogue entry: exactly the properties of its kind with the values entered.
    {
      const Entry e = DecodeEntry(pkg.records.at(entryKey));
      ASSERT_TRUE(e.ok) << e.why;
      std::map<std::string, Prop> want;
      auto text = [&](const char* n, const std::string& v) { want[n] = Prop{0x0b8bea18, v, 0, 0}; };
      auto u32 = [&](const char* n, uint32_t v) { want[n] = Prop{0xEB61E4F7, "", v, 0}; };
      auto f32 = [&](const char* n, float v) { want[n] = Prop{0xABC78708, "", 0, v}; };
      text("type", floor ? "floor" : wall ? "wall" : "terrainPaint");
      text("name", c.in.name);
      text("description", description);
      ASSERT_TRUE(e.props.count("guid"));
      // The guid is new with each save and cannot be predicted. It is tested for being non-zero
      // and different from the number in the package name, then added to the expected values so
      // the general comparison accepts it.
      const uint32_t guid = e.props.at("guid").u;
      EXPECT_NE(guid, 0u);
      EXPECT_NE(guid, uint32_t(std::stoul(hex, nullptr, 16))) << "the guid is not the package number";
      u32("guid", guid);
      u32("cost", c.cost);
      u32("deprecated", 0);
      u32("version", 2);
      f32("nicenessmultiplier", 1.0f);
      f32("crapscore", 0.0f);
      u32("resourcerestypeid", entryType);
      u32("resourcegroupid", g);
      u32("resourceid", entryKey.instance);
      u32("stringsetrestypeid", 0x53545223);
      u32("stringsetgroupid", g);
      u32("stringsetid", 123);
      u32("showincatalog", 1);
      if (terrain) {
        text("texturetname", B);
        text("soundsuffix", TerrainSound(c.in.sound));
        u32("brushwidth", 3);
      } else {
        text("material", B);
        text("subsort", floor ? FloorCategory(c.in.category) : WallCategory(c.in.category));
        text("surfacetype", floor ? FloorSound(c.in.sound) : "");
        f32("routingcost", 0.0f);
        u32("brightness", 0);
        text("filename", std::string(25, 'a'));
      }
      // This loop finds missing and wrong properties, and the one after it finds those not
      // expected, so together they demand an exact match.
      for (const auto& [n, p] : want) {
        auto it = e.props.find(n);
        if (it == e.props.end()) {
          ADD_FAILURE() << "missing property " << n;
          continue;
        }
        EXPECT_EQ(it->second.type, p.type) << n;
        EXPECT_TRUE(it->second.text == p.text) << n << ": " << it->second.text.size() << " bytes, want " << p.text.size();
        EXPECT_EQ(it->second.u, p.u) << n;
        EXPECT_EQ(it->second.f, p.f) << n;
      }
      for (const auto& kv : e.props) EXPECT_TRUE(want.count(kv.first)) << "unexpected property " << kv.first;
    }
  }

  // The catalogue's entry of a group, of the kind's list.
  cJQRefPtr<cKVPatternCatalogEntry> Listed(sint32 kind, uint32_t group) {
    tKVEntryList list;
    if (kind == kEntryKindTerrainPaint) mCatalog->GetTerrainPaintEntries(list);
    else mCatalog->GetFloorWallEntries(list, kind == kEntryKindFloor ? 0 : 1);
    cJQRefPtr<cKVPatternCatalogEntry> found;
    int n = 0;
    for (auto* e : list)
      if (e->GetGroup() == group) found = e, ++n;
    EXPECT_LE(n, 1) << "one entry per pattern";
    return found;
  }
  void CheckListed(const Case& c, const sKVPatternResult& res) {
    cJQRefPtr<cKVPatternCatalogEntry> e = Listed(c.in.kind, res.group);
    ASSERT_TRUE(e) << "the catalogue lists the new pattern";
    EXPECT_EQ(e->GetKind(), c.in.kind);
    EXPECT_TRUE(e->GetName() == c.in.name);
    EXPECT_TRUE(e->GetDescription() == (c.in.description == c.in.descriptionPlaceholder ? "" : c.in.description));
    EXPECT_EQ(e->GetCost(), c.cost);
  }
  // File names with their contents, so comparing two snapshots shows a file that was added,
  // removed or altered.
  std::map<std::string, Bytes> DownloadsBytes() {
    std::map<std::string, Bytes> out;
    for (const std::string& n : DownloadsListing()) out[n] = ReadFileBytes(Downloads() + "/" + n);
    return out;
  }
  // Sorted, so that a mere change in list order does not count as a difference, and kept as a
  // vector so that a doubled entry does.
  std::vector<std::tuple<sint32, uint32, std::string>> CatalogueState() {
    std::vector<std::tuple<sint32, uint32, std::string>> out;
    tKVEntryList list;
    for (sint32 sel : {0, 1}) {
      mCatalog->GetFloorWallEntries(list, sel);
      for (auto* e : list) out.emplace_back(e->GetKind(), e->GetGroup(), e->GetName());
    }
    mCatalog->GetTerrainPaintEntries(list);
    for (auto* e : list) out.emplace_back(e->GetKind(), e->GetGroup(), e->GetName());
    std::sort(out.begin(), out.end());
    return out;
  }
};

// Seeded saves of all three kinds; each package read and checked record by
// record, the catalogue listing each with the values entered, before and
// after the next start of the program.
TEST_F(SaveRoadModel, SeededSavesWriteExactlyThePatternsRecords) {
  // The key checks rest on these two functions, so they are first held against the published check
  // values. The empty string returning the start value shows that no final complement is applied.
  ASSERT_EQ(Crc24("123456789"), 0x21CF02u);
  ASSERT_EQ(Crc32("123456789"), 0x0376E6E7u);
  ASSERT_EQ(Crc32(""), 0xFFFFFFFFu);
  std::vector<std::pair<Case, sKVPatternResult>> saved;
  for (uint32_t seed : {11u, 29u, 305u, 4099u}) {
    std::mt19937 rng(seed);
    for (uint32_t round = 0; round < 6; ++round) {
      // Seed times ten plus round gives each of the 24 cases its own picture file. Six rounds in a
      // row give each kind twice.
      Case c = MakeCase(rng, seed * 10 + round);
      SCOPED_TRACE(testing::Message() << "seed " << seed << " round " << round << " kind " << c.in.kind << " price '"
                                      << c.in.price << "' picture " << c.picture.w << "x" << c.picture.h << " bits "
                                      << c.picture.bits << (c.picture.rle ? " rle" : "")
                                      << (c.picture.topDown ? " top-down" : ""));
      const auto before = DownloadsListing();
      sKVPatternResult res;
      mDialogs = pattest::ScriptedDialogs();
      ASSERT_TRUE(KVBuildPattern(c.in, mServices, &res));
      EXPECT_EQ(mDialogs.shown, std::vector<eKVPatternMessage>{kPatternMsgSaveQuestion});
      auto after = DownloadsListing();
      // Taking the new package out of the later listing must leave exactly the earlier one.
      EXPECT_EQ(after.erase(res.packageName + ".package"), 1u);
      EXPECT_EQ(after, before) << "one new file and nothing else changed";
      CheckPackage(c, res);
      CheckListed(c, res);
      // A failed ASSERT in CheckPackage or CheckListed has only ended that function, so the test
      // stops itself here.
      if (HasFatalFailure()) return;
      saved.push_back({c, res});
    }
  }
  // Without this, a change that stored all records plain would pass with the block decoder never
  // used.
  EXPECT_GT(mCompressedSeen, 0u) << "the seeds reach compressed records";
  std::set<uint32_t> groups;
  for (auto& [c, res] : saved) groups.insert(res.group);
  EXPECT_EQ(groups.size(), saved.size()) << "one new group per pattern";
  const auto bytes = DownloadsBytes();
  // The cases are kept with their results so that the same comparison can be made against the
  // catalogue built by the new start.
  Restart();
  if (HasFatalFailure()) return;
  for (auto& [c, res] : saved) CheckListed(c, res);
  EXPECT_TRUE(DownloadsBytes() == bytes) << "opening the packages again changes none";
}

// A change replaces the selected pattern: the old package goes, the new one is
// whole; two saves of the same texts in a row make two whole patterns.
TEST_F(SaveRoadModel, ReplaceAndRepeatLeaveOnlyWholePackages) {
  std::mt19937 rng(77);
  for (uint32_t round = 0; round < 3; ++round) {
    Case first = MakeCase(rng, 100 + round);
    SCOPED_TRACE(first.in.kind);
    sKVPatternResult a, b;
    ASSERT_TRUE(KVBuildPattern(first.in, mServices, &a));
    ASSERT_TRUE(KVBuildPattern(first.in, mServices, &b));
    EXPECT_NE(a.packageName, b.packageName);
    EXPECT_NE(a.group, b.group);
    CheckPackage(first, a);
    CheckPackage(first, b);
    CheckListed(first, a);
    CheckListed(first, b);

    // Change pattern a into new texts, selections and picture of the same kind.
    Case changed = MakeCase(rng, 200 + round, first.in.kind);
    cJQRefPtr<cKVPatternCatalogEntry> selected = Listed(first.in.kind, a.group);
    ASSERT_TRUE(selected);
    changed.in.editFlag = 1;
    // The inputs hold a raw pointer, so `selected` has to stay alive until the build is done.
    changed.in.selectedEntry = selected.get();
    mDialogs = pattest::ScriptedDialogs();
    sKVPatternResult c;
    ASSERT_TRUE(KVBuildPattern(changed.in, mServices, &c));
    // The order matters too: the save question comes first, then the question about replacing.
    EXPECT_EQ(mDialogs.shown, (std::vector<eKVPatternMessage>{kPatternMsgSaveQuestion, kPatternMsgReplaceQuestion}));
    EXPECT_TRUE(c.oldPackageRemoved);
    EXPECT_FALSE(std::filesystem::exists(a.packagePath));
    EXPECT_FALSE(Listed(first.in.kind, a.group));
    CheckPackage(changed, c);
    CheckListed(changed, c);
    // Pattern b was made from the same inputs as a, so reading it again shows that the change
    // removed a's package and left its twin alone.
    CheckPackage(first, b);
  }
}

// A save that fails at any write step, or on a disk write, leaves Downloads/
// byte for byte and the catalogue as they were, and says so.
TEST_F(SaveRoadModel, AFailedSaveLeavesDownloadsAndCatalogueAsTheyWere) {
  std::mt19937 rng(5);
  Case earlier = MakeCase(rng, 1);
  ASSERT_TRUE(KVBuildPattern(earlier.in, mServices));
  for (sint32 kind : {kEntryKindFloor, kEntryKindWall, kEntryKindTerrainPaint})
    for (uint32_t step = 0; step < kPatternStepCount; ++step) {
      // The detail texture is written for terrain paint alone and the material for floors and
      // walls alone. A gate on a step that is never reached would let the save succeed.
      if (step == kPatternStepDetailTexture && kind != kEntryKindTerrainPaint) continue;
      if (step == kPatternStepMaterial && kind == kEntryKindTerrainPaint) continue;
      SCOPED_TRACE(testing::Message() << "kind " << kind << " step " << step);
      Case c = MakeCase(rng, 500 + step, kind);
      const auto files = DownloadsBytes();
      const auto listed = CatalogueState();
      mDialogs = pattest::ScriptedDialogs();
      mRegistry.noted = 0;
      // Refuses exactly one step and lets the others through, so each failure comes after a
      // different amount of work has been done.
      mServices.writeGate = [step](eKVPatternWriteStep s) { return s != eKVPatternWriteStep(step); };
      std::vector<uint32_t> groups;  // every group the build drew
      // Wraps the normal guid maker and records the group of each guid, as a failed build returns
      // no result to read the group from.
      mServices.newGuid = [&groups](cKVGuid& g) {
        if (!cKVGuid::Create(g)) return false;
        groups.push_back(KVGroupFromGuid(g));
        return true;
      };
      EXPECT_FALSE(KVBuildPattern(c.in, mServices));
      mServices.writeGate = nullptr;
      // The hook refers to the local `groups`, so it must be taken off before that goes out of
      // scope. The repeat save further down also needs both hooks gone.
      mServices.newGuid = nullptr;
      ASSERT_FALSE(mDialogs.shown.empty());
      EXPECT_EQ(mDialogs.shown.back(), kPatternMsgFailureNotice);
      EXPECT_EQ(mRegistry.noted, 0u);
      EXPECT_TRUE(DownloadsBytes() == files);
      EXPECT_TRUE(CatalogueState() == listed);
      // Nor does the program go on knowing any resource of the failed pattern.
      for (uint32_t g : groups) {
        cJQResourceKeyList keys;
        EXPECT_EQ(mPersist->CollectKeysOfGroup(keys, g), 0u) << std::hex << g;
        // Starts as null and counts as found only if the call succeeds and sets it. A segment
        // handed out is released even though the check has failed by then.
        cJQDBSegment* owner = nullptr;
        EXPECT_FALSE(mPersist->GetResourceManager()->FindSegmentByGroupId(g, &owner) && owner);
        if (owner) owner->Release();
      }
      // And the road still works afterwards.
      sKVPatternResult res;
      // The same inputs go through once the gate is lifted, so the failed attempt left nothing
      // that blocks a retry.
      ASSERT_TRUE(KVBuildPattern(c.in, mServices, &res));
      CheckPackage(c, res);
    }
}


// A Downloads/ that cannot take the package (a plain file stands in its way)
// fails the save with the failure notice and changes nothing; once it is a
// folder again the same save goes through.
TEST_F(SaveRoadModel, ADownloadsThatCannotTakeThePackageFailsTheSave) {
  std::mt19937 rng(9);
  for (sint32 kind : {kEntryKindFloor, kEntryKindWall, kEntryKindTerrainPaint}) {
    SCOPED_TRACE(kind);
    Case c = MakeCase(rng, 900 + uint32_t(kind), kind);
    // Also clears the package left by the previous kind, so the catalogue snapshot is taken after
    // this, not before.
    std::filesystem::remove_all(Downloads());
    { std::ofstream(Downloads()) << "not a folder"; }
    const auto listed = CatalogueState();
    mDialogs = pattest::ScriptedDialogs();
    mRegistry.noted = 0;
    EXPECT_FALSE(KVBuildPattern(c.in, mServices));
    ASSERT_FALSE(mDialogs.shown.empty());
    EXPECT_EQ(mDialogs.shown.back(), kPatternMsgFailureNotice);
    EXPECT_EQ(mRegistry.noted, 0u);
    EXPECT_TRUE(std::filesystem::is_regular_file(Downloads()));
    // "not a folder" is 12 bytes long, so the file standing in the way was neither replaced nor
    // written to.
    EXPECT_EQ(ReadFileBytes(Downloads()).size(), 12u);
    EXPECT_TRUE(CatalogueState() == listed);
    // Only the plain file is taken away. The save that follows has to succeed without the test
    // making the folder.
    std::filesystem::remove(Downloads());
    sKVPatternResult res;
    ASSERT_TRUE(KVBuildPattern(c.in, mServices, &res));
    CheckPackage(c, res);
    CheckListed(c, res);
  }
}

// A pattern saved in an earlier run of the program and changed in this one:
// its package goes, the new one is whole and listed, and the next start
// lists only the new one.
TEST_F(SaveRoadModel, AChangeAfterARestartReplacesThePatternOfTheEarlierRun) {
  std::mt19937 rng(31);
  for (sint32 kind : {kEntryKindFloor, kEntryKindWall, kEntryKindTerrainPaint}) {
    SCOPED_TRACE(kind);
    Case first = MakeCase(rng, 700 + uint32_t(kind), kind);
    sKVPatternResult a;
    ASSERT_TRUE(KVBuildPattern(first.in, mServices, &a));
    Restart();
    if (HasFatalFailure()) return;
    // Looked up after the restart, so the entry comes from the catalogue that read the package
    // from disk and not from the one that saved it.
    cJQRefPtr<cKVPatternCatalogEntry> selected = Listed(kind, a.group);
    ASSERT_TRUE(selected);
    Case changed = MakeCase(rng, 800 + uint32_t(kind), kind);
    changed.in.editFlag = 1;
    changed.in.selectedEntry = selected.get();
    sKVPatternResult b;
    ASSERT_TRUE(KVBuildPattern(changed.in, mServices, &b));
    EXPECT_TRUE(b.oldPackageRemoved);
    EXPECT_FALSE(std::filesystem::exists(a.packagePath));
    EXPECT_FALSE(Listed(kind, a.group));
    CheckPackage(changed, b);
    CheckListed(changed, b);
    // Let go before the restart, so the test does not hold an entry from the run that is ending.
    selected = nullptr;
    Restart();
    if (HasFatalFailure()) return;
    EXPECT_FALSE(Listed(kind, a.group));
    CheckListed(changed, b);
  }
}

// A disk that fills while the package is written, at points from just past
// the header to one byte short of the whole package: the save fails and says
// so, leaves no file and no known resource behind, and the catalogue is as it
// was, also at the next start.
TEST_F(SaveRoadModel, ADiskThatFillsAnywhereLeavesNothingBehind) {
  std::mt19937 rng(123);
  for (sint32 kind : {kEntryKindFloor, kEntryKindWall, kEntryKindTerrainPaint}) {
    Case c = MakeCase(rng, 1000 + uint32_t(kind), kind);
    // Fixes the picture at 128 x 64, whose DXT3 data alone is 32 * 16 * 16 = 8192 bytes. That
    // leaves room for the limits below to fall at different places in the package.
    c.picture = MakePicture(rng, 128, 64, 24);
    // Written over the file the inputs already name, so the inputs need no change.
    WriteBmp(c.in.imagePath, c.picture, rng);
    sKVPatternResult whole;
    ASSERT_TRUE(KVBuildPattern(c.in, mServices, &whole));
    const uint64_t size = ReadFileBytes(whole.packagePath).size();
    // 97 allows a single byte past the 96-byte header, and size - 1 stops one byte short of the
    // length the whole package had.
    for (uint64_t limit : {uint64_t(97), size / 4, size / 2, size * 3 / 4, size - 1}) {
      SCOPED_TRACE(testing::Message() << "kind " << kind << " limit " << limit << " of " << size);
      const auto files = DownloadsBytes();
      const auto listed = CatalogueState();
      mDialogs = pattest::ScriptedDialogs();
      mRegistry.noted = 0;
      std::vector<uint32_t> groups;
      mServices.newGuid = [&groups](cKVGuid& g) {
        if (!cKVGuid::Create(g)) return false;
        groups.push_back(KVGroupFromGuid(g));
        return true;
      };
      rlimit saved;
      ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
      rlimit small = saved;
      // Only the soft limit is lowered. Raising it again up to the untouched hard limit needs no
      // privilege.
      small.rlim_cur = rlim_t(limit);
      // Passing the limit raises SIGXFSZ, which ends the process by default. With the signal
      // ignored, the write fails with an error that the program can handle.
      auto old = std::signal(SIGXFSZ, SIG_IGN);
      ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
      // The result is kept and tested later, because the limit applies to the whole process and
      // has to be restored before anything else writes a file.
      const bool built = KVBuildPattern(c.in, mServices);
      setrlimit(RLIMIT_FSIZE, &saved);
      std::signal(SIGXFSZ, old);
      mServices.newGuid = nullptr;
      EXPECT_FALSE(built);
      ASSERT_FALSE(mDialogs.shown.empty());
      EXPECT_EQ(mDialogs.shown.back(), kPatternMsgFailureNotice);
      EXPECT_EQ(mRegistry.noted, 0u);
      EXPECT_TRUE(DownloadsBytes() == files);
      EXPECT_TRUE(CatalogueState() == listed);
      for (uint32_t g : groups) {
        cJQResourceKeyList keys;
        EXPECT_EQ(mPersist->CollectKeysOfGroup(keys, g), 0u) << std::hex << g;
      }
    }
    const auto listed = CatalogueState();
    Restart();
    if (HasFatalFailure()) return;
    EXPECT_TRUE(CatalogueState() == listed);
    // The package saved before the disk filled is read once more, to show that the failed attempts
    // and the restart left it whole.
    CheckPackage(c, whole);
  }
}

// A picture file cut short, in every stored form, is refused with the image
// notice before anything is written.
TEST_F(SaveRoadModel, APictureCutShortIsRefusedBeforeAnythingIsWritten) {
  std::mt19937 rng(3);
  struct Form {
    int bits;
    bool rle;
    size_t cut;  // bytes taken off the end
  };
  for (Form f : {Form{1, false, 20}, Form{4, false, 40}, Form{8, false, 100}, Form{8, true, 60}, Form{16, false, 300},
                 Form{24, false, 200}, Form{32, false, 500}})
    for (sint32 kind : {kEntryKindFloor, kEntryKindWall, kEntryKindTerrainPaint}) {
      SCOPED_TRACE(testing::Message() << "bits " << f.bits << (f.rle ? " rle" : "") << " kind " << kind);
      // The round is always 1, so each form is written over the same picture file.
      Case c = MakeCase(rng, 1, kind);
      c.picture = MakePicture(rng, 40, 40, f.bits);
      // Set before writing, as MakePicture leaves it false; the picture also stays bottom-up, as
      // run-length coding requires.
      c.picture.rle = f.rle;
      WriteBmp(c.in.imagePath, c.picture, rng);
      // The headers still state the full size and only pixel data goes missing. At 1 bit a row of
      // 40 pixels takes 8 bytes, so cutting 20 removes the last two and a half rows.
      std::filesystem::resize_file(c.in.imagePath, std::filesystem::file_size(c.in.imagePath) - f.cut);
      const auto files = DownloadsBytes();
      mDialogs = pattest::ScriptedDialogs();
      EXPECT_FALSE(KVBuildPattern(c.in, mServices));
      // The image notice is expected here, not the general failure notice, and it comes after the
      // save question.
      EXPECT_EQ(mDialogs.shown, (std::vector<eKVPatternMessage>{kPatternMsgSaveQuestion, kPatternMsgImageNotice}));
      EXPECT_TRUE(DownloadsBytes() == files);
    }
}

}  // namespace
