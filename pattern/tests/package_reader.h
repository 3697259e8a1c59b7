/*
 * Turns the bytes of a saved package into a Package value and parses single records taken from it.
 * Control enters at Read, usually with the result of FileBytes: it checks the header, fills the
 * record map from the index, then uses the directory to decide which records go through Decode,
 * and last runs Encode over the contents to compare block and choice. The record parsers are
 * separate from that path: each wraps a record's decoded contents in an In cursor, whose failure
 * flag sticks, and reports success only if the cursor ends exactly at the last byte. Problems
 * inside a package go into a list instead of stopping the read, except where going on would index
 * outside the buffer or misread the entries.
 */
#pragma once
// A reader of the package files the save road writes, as the game would read
// them, written from the file layout alone: it shares no code with the
// package, index, codec or resource classes of the program. It reads the
// 96-byte header, the index (20- or 24-byte entries), the hole list and the
// directory of compressed records, decodes compressed blocks with its own
// decoder, encodes them again with its own encoder to check the writer's
// blocks and its choice of what to compress, and parses the four resource
// records of a pattern (text list, texture image, material, catalogue entry).
// Every disagreement with the layout is collected, so a test sees all at once.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <tuple>
#include <vector>

namespace refpkg {

// The field order is also the sort order of the record map, so Keys returns keys by type, then
// group, instance and high. The high word stays 0 when the index has 20-byte entries.
struct Key {
  uint32_t type = 0, group = 0, instance = 0, high = 0;
  bool operator<(const Key& o) const {
    return std::tie(type, group, instance, high) < std::tie(o.type, o.group, o.instance, o.high);
  }
  bool operator==(const Key& o) const {
    return type == o.type && group == o.group && instance == o.instance && high == o.high;
  }
};
inline const Key kDirectoryKey{0xE86B1EEF, 0xE86B1EEF, 0x286B1F03, 0};

// Each byte is widened to 32 unsigned bits before its shift, so a top byte of 0x80 or more does
// not shift into the sign of an int.
inline uint32_t Le32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// ---- The compression codec ----------------------------------------------------------------------

// Decodes one block: 4-byte total length, signature 10 FB (11 FB: three more
// bytes skipped), 3-byte big-endian size, commands to an end command. False
// with `why` at the first thing wrong; the commands must use the block up.
inline bool Decode(const std::vector<uint8_t>& in, std::vector<uint8_t>& out, uint32_t& size, std::string& why) {
  out.clear();
  const size_t n = in.size();
  // Nine bytes are the length word, the signature and the 3-byte size; the reads of in[4] and
  // in[5] below rely on this check.
  if (n < 9) return why = "block shorter than its header", false;
  if (Le32(in.data()) != n) return why = "block length word differs from the stored size", false;
  if (in[5] != 0xFB || (in[4] != 0x10 && in[4] != 0x11)) return why = "not a 10 FB block", false;
  // The size field starts at byte 6 for 10 FB and at byte 9 for 11 FB, so the second form needs 12
  // bytes, which the first length check does not cover.
  size_t at = (in[4] & 1) ? 9 : 6;
  if (at + 3 > n) return why = "block shorter than its header", false;
  size = uint32_t(in[at]) << 16 | uint32_t(in[at + 1]) << 8 | in[at + 2];
  at += 3;
  for (;;) {
    if (at >= n) return why = "no end command", false;
    const uint32_t b0 = in[at];
    // len and dist stay 0 for commands that carry only literals, so the distance check and the
    // copy loop below pass over them without a special case.
    uint32_t lit, len = 0, dist = 0, bytes;
    bool end = false;
    if (b0 < 0x80) {
      bytes = 2;
      if (at + bytes > n) return why = "command cut off", false;
      const uint32_t b1 = in[at + 1];
      // Short form: 0 to 3 literals, length 3 to 10, distance 1 to 1,024. Bytes 25 10 (hex) give 1
      // literal, length 1 + 3 = 4 and distance 256 + 16 + 1 = 273.
      lit = b0 & 3, len = ((b0 >> 2) & 7) + 3, dist = ((b0 & 0x60) << 3) + b1 + 1;
    } else if (b0 < 0xC0) {
      bytes = 3;
      if (at + bytes > n) return why = "command cut off", false;
      const uint32_t b1 = in[at + 1], b2 = in[at + 2];
      // Middle form: 0 to 3 literals, length 4 to 67, distance 1 to 16,384; here the literal count
      // sits in the second byte.
      lit = b1 >> 6, len = (b0 & 0x3F) + 4, dist = ((b1 & 0x3F) << 8) + b2 + 1;
    } else if (b0 < 0xE0) {
      bytes = 4;
      if (at + bytes > n) return why = "command cut off", false;
      const uint32_t b1 = in[at + 1], b2 = in[at + 2], b3 = in[at + 3];
      // Long form: length 5 to 1,028 and distance 1 to 131,072. Bytes D4 11 70 27 (hex) give
      // length 256 + 39 + 5 = 300 and distance 65,536 + 4,352 + 112 + 1 = 70,001.
      lit = b0 & 3, len = ((b0 & 0x0C) << 6) + b3 + 5, dist = ((b0 & 0x10) << 12) + (b1 << 8) + b2 + 1;
    } else if (b0 < 0xFC) {
      // A plain run of 4 to 112 literals in steps of 4; 0xE0 means 4 and 0xFB means 27 x 4 + 4 =
      // 112.
      bytes = 1, lit = ((b0 & 0x1F) << 2) + 4;
    } else {
      // The end command carries the last 0 to 3 literals in its low two bits, so the loop may stop
      // only after they are copied.
      bytes = 1, lit = b0 & 3, end = true;
    }
    at += bytes;
    if (at + lit > n) return why = "literals run past the block", false;
    out.insert(out.end(), in.begin() + long(at), in.begin() + long(at + lit));
    at += lit;
    if (end) break;
    // Checked after the command's own literals are appended, because a match may refer back to
    // them.
    if (dist > out.size()) return why = "a match reaches before the output", false;
    // Copying byte by byte lets a match overlap its own output: with "ab" written, distance 2 and
    // length 5 append "ababa". A block copy of the old range would break this. The index is worked
    // out anew each time because the output grows.
    for (uint32_t i = 0; i < len; ++i) out.push_back(out[out.size() - dist]);
    // Bounds the growth on a bad block; a 3-byte size cannot declare more than 0xFFFFFF bytes
    // anyway.
    if (out.size() > 0x1000000) return why = "output beyond the largest size", false;
  }
  if (at != n) return why = "bytes after the end command", false;
  if (out.size() != size) return why = "decoded length differs from the block's size", false;
  return true;
}

// The greedy encoder of the codec's rules: hash of three bytes, unbounded
// chain walk over a 131,071-byte window, cost of 2, 3 or 4 command bytes, the
// nearest of equal gains; fast mode enters only a match's first position.
inline std::vector<uint8_t> Encode(const std::vector<uint8_t>& in, bool fast) {
  const int64_t n = int64_t(in.size());
  // The nine header bytes are reserved first; the length word in the first four is filled in at
  // the end, when the total is known.
  std::vector<uint8_t> out(9, 0);
  out[4] = 0x10, out[5] = 0xFB;
  out[6] = uint8_t(n >> 16), out[7] = uint8_t(n >> 8), out[8] = uint8_t(n);
  // head holds the latest position of each hash and chain the one before it, as a ring indexed by
  // position modulo 131,072; -1 ends a chain. The hash stays below 65,536, so it indexes head
  // directly.
  std::vector<int32_t> head(65536, -1), chain(131072, -1);
  // Positions past the end read as 0, so the last two positions can still be hashed.
  auto at = [&](int64_t p) -> uint32_t { return p < n ? in[size_t(p)] : 0; };
  // The bytes 61 62 63 (hex) give 6163 xor 0620 = 6743. Different triples can share a hash, so
  // each candidate is compared byte by byte below.
  auto hash = [&](int64_t p) { return ((at(p) << 8) | at(p + 2)) ^ (at(p + 1) << 4); };
  auto enter = [&](int64_t p) {
    const uint32_t h = hash(p);
    chain[size_t(p % 131072)] = head[h];
    head[h] = int32_t(p);
  };
  int64_t pos = 0, pending = 0, litStart = 0;
  // Writes out waiting literals in runs of 4 to 112 until at most 3 are left, the number a match
  // or end command can carry. With 119 waiting it emits 112 (0xFB), then 4 (0xE0), and leaves 3,
  // with litStart at the first of them.
  auto flushRuns = [&]() {
    while (pending > 3) {
      const int64_t chunk = std::min<int64_t>(pending & ~int64_t(3), 112);
      out.push_back(uint8_t(0xE0 + chunk / 4 - 1));
      out.insert(out.end(), in.begin() + litStart, in.begin() + litStart + chunk);
      litStart += chunk, pending -= chunk;
    }
  };
  while (pos < n) {
    const int64_t maxLen = std::min<int64_t>(n - pos, 1028);
    const uint32_t h = hash(pos);
    // The lower limit also keeps the ring valid: the slot of a position inside the window is not
    // reused until a position 131,072 later is entered.
    const int64_t windowStart = std::max<int64_t>(pos - 131071, 0);
    // Starting at length 2 and cost 2 means a gain of 0, so a match must save at least one byte to
    // be taken.
    int64_t bestLen = 2, bestCost = 2, bestOff = 0;
    for (int64_t cand = head[h]; cand >= windowStart; cand = chain[size_t(cand % 131072)]) {
      // A cheap filter: a longer match must agree at the byte just past the best length so far, so
      // others are dropped without a full comparison.
      if (at(pos + bestLen) != at(cand + bestLen)) continue;
      int64_t len = 0;
      while (len < maxLen && in[size_t(pos + len)] == in[size_t(cand + len)]) ++len;
      if (len <= bestLen) continue;
      const int64_t o = pos - cand - 1;
      const int64_t cost = (o < 1024 && len <= 10) ? 2 : (o < 16384 && len <= 67) ? 3 : 4;
      // Candidates come nearest first and only a strictly larger gain wins. Length 4 at offset 100
      // costs 2 and gains 2; length 5 at offset 5,000 costs 3 and also gains 2, so the nearer one
      // stays.
      if (len - cost > bestLen - bestCost) {
        bestLen = len, bestCost = cost, bestOff = o;
        if (len >= 1028) break;
      }
    }
    // No match paid for itself, so this byte joins the waiting literals; its position is entered
    // so that later data can match it.
    if (bestCost >= bestLen) {
      enter(pos);
      ++pending, ++pos;
      continue;
    }
    // Must come before the command is built: it leaves pending at 3 or less, which is what fits
    // the two literal bits.
    flushRuns();
    const uint32_t L = uint32_t(pending), M = uint32_t(bestLen), o = uint32_t(bestOff);
    if (bestCost == 2) {
      // o is the distance less 1. With o = 272, M = 4 and L = 1 the bytes are 20 + 04 + 01 = 25
      // and 10 (hex), which Decode reads back as distance 273.
      out.push_back(uint8_t(((o >> 3) & 0x60) + ((M - 3) << 2) + L));
      out.push_back(uint8_t(o & 0xFF));
    } else if (bestCost == 3) {
      // M - 4 cannot go negative: a match of cost 3 was accepted only with a gain, so it has at
      // least 4 bytes. In the same way a match of cost 4 has at least 5.
      out.push_back(uint8_t(0x80 + (M - 4)));
      out.push_back(uint8_t((L << 6) + (o >> 8)));
      out.push_back(uint8_t(o & 0xFF));
    } else {
      out.push_back(uint8_t(0xC0 + (((o >> 16) & 1) << 4) + (((M - 5) >> 8) << 2) + L));
      out.push_back(uint8_t((o >> 8) & 0xFF));
      out.push_back(uint8_t(o & 0xFF));
      out.push_back(uint8_t((M - 5) & 0xFF));
    }
    // The literals follow the command bytes but precede the match in the output, the order in
    // which Decode takes them.
    out.insert(out.end(), in.begin() + litStart, in.begin() + litStart + pending);
    pending = 0;
    // Fast mode leaves the inside of a match out of the chains, so later searches cannot start
    // there and the blocks can differ from those of the full mode.
    if (fast) enter(pos);
    else
      for (int64_t p = pos; p < pos + bestLen; ++p) enter(p);
    pos += bestLen;
    litStart = pos;
  }
  flushRuns();
  // Written even with no literals left, since the decoder needs an end command; empty input gives
  // the 9 header bytes and 0xFC.
  out.push_back(uint8_t(0xFC + pending));
  out.insert(out.end(), in.begin() + litStart, in.begin() + litStart + pending);
  const uint32_t total = uint32_t(out.size());
  for (int i = 0; i < 4; ++i) out[size_t(i)] = uint8_t(total >> (8 * i));
  return out;
}

// ---- The package file ---------------------------------------------------------------------------

struct Record {
  // For a plain record size equals stored; for a compressed one Read replaces it with the size the
  // directory gives.
  uint32_t offset = 0, stored = 0, size = 0;  // size: the contents' length
  bool compressed = false;
  std::vector<uint8_t> raw, bytes;  // the stored bytes, and the contents
};

struct Package {
  std::vector<std::string> problems;
  uint64_t fileSize = 0;
  // The header as little-endian words, so word[i] is the field at byte 4 x i.
  uint32_t word[24] = {};
  uint32_t indexMinor = 0;
  std::map<Key, Record> records;  // the directory record included
  std::vector<std::pair<uint32_t, uint32_t>> holes;
  bool ok() const { return problems.empty(); }
  std::string Problems() const {
    std::string s;
    for (const std::string& p : problems) s += "  " + p + "\n";
    return s;
  }
  std::vector<Key> Keys() const {  // the pattern's records, without the directory
    std::vector<Key> out;
    for (const auto& [k, r] : records)
      if (!(k == kDirectoryKey)) out.push_back(k);
    return out;
  }
};

inline std::string Hex(uint32_t v) {
  char b[16];
  std::snprintf(b, sizeof b, "%08x", v);
  return b;
}
inline std::string Name(const Key& k) {
  return Hex(k.type) + ":" + Hex(k.group) + ":" + Hex(k.instance) + ":" + Hex(k.high);
}

// `encodeCheck`: encode every record again (slow for large records) to see
// that the writer compressed exactly what its policy compresses, with the
// codec's exact blocks.
inline Package Read(const std::vector<uint8_t>& b, bool encodeCheck = true) {
  Package p;
  p.fileSize = b.size();
  auto bad = [&](const std::string& s) { p.problems.push_back(s); };
  if (b.size() < 96) return bad("file shorter than its 96-byte header"), p;
  for (size_t i = 0; i < 24; ++i) p.word[i] = Le32(&b[i * 4]);
  const uint32_t* w = p.word;
  if (std::memcmp(b.data(), "DBPF", 4) != 0) bad("magic is not DBPF");
  if (w[1] != 1 || w[2] != 1) bad("version " + std::to_string(w[1]) + "." + std::to_string(w[2]));
  if (w[6] || w[7]) bad("words 24 and 28 are not 0");
  if (w[8] != 7) bad("index major version " + std::to_string(w[8]));
  for (size_t i = 16; i < 24; ++i)
    if (w[i]) bad("reserved word " + std::to_string(i * 4) + " is not 0");
  p.indexMinor = w[15];
  // The minor version sets the entry width, so with an unknown one the index cannot be walked and
  // reading stops here.
  if (p.indexMinor != 1 && p.indexMinor != 2) return bad("index minor version " + std::to_string(w[15])), p;
  const uint32_t entry = p.indexMinor == 2 ? 24 : 20;
  const uint32_t count = w[9], ioff = w[10], isize = w[11], hcount = w[12], hoff = w[13], hsize = w[14];
  const uint64_t fs = b.size();
  if (count >= 0x7FFFFFF || hcount >= 0x7FFFFFF) return bad("count of 0x7FFFFFF or more"), p;
  if (uint64_t(count) * entry != isize) bad("index size is not count x entry size");
  if (uint64_t(hcount) * 8 != hsize) bad("hole list size is not count x 8");
  // The sums are made in 64 bits, so a large offset plus size cannot wrap round and pass as inside
  // the file.
  if (count && (ioff < 96 || ioff >= fs || uint64_t(ioff) + uint64_t(count) * entry > fs))
    return bad("index outside the file"), p;
  if (!count && (ioff || isize)) bad("an empty index with an offset or a size");
  if (hoff != 0 && (hoff < 96 || hoff >= fs)) bad("hole list offset neither 0 nor inside the file");
  if (hcount && (hoff == 0 || uint64_t(hoff) + uint64_t(hcount) * 8 > fs)) return bad("hole list outside the file"), p;
  if (!hcount && (hoff || hsize)) bad("an empty hole list with an offset or a size");

  // Half-open byte ranges with a name for messages; they are gathered from header, index, hole
  // list, records and holes, then sorted to find overlaps and the end of the file.
  std::vector<std::tuple<uint64_t, uint64_t, std::string>> areas = {{0, 96, "header"}};
  if (count) areas.emplace_back(ioff, uint64_t(ioff) + isize, "index");
  if (hcount) areas.emplace_back(hoff, uint64_t(hoff) + hsize, "hole list");
  bool anyHigh = false;
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t* e = &b[size_t(ioff) + size_t(i) * entry];
    const Key k{Le32(e), Le32(e + 4), Le32(e + 8), entry == 24 ? Le32(e + 12) : 0};
    Record r;
    // Offset and size are the last two words in both layouts: bytes 12 and 16 of a 20-byte entry,
    // 16 and 20 of a 24-byte one.
    r.offset = Le32(e + entry - 8), r.stored = r.size = Le32(e + entry - 4);
    if (p.records.count(k)) bad("key " + Name(k) + " listed twice");
    // The directory's own high word does not count towards the choice of the index minor version.
    if (k.high && !(k.type == kDirectoryKey.type && k.group == kDirectoryKey.group &&
                    k.instance == kDirectoryKey.instance))
      anyHigh = true;
    if (r.stored == 0) {
      if (r.offset) bad("empty record " + Name(k) + " with an offset");
    } else if (r.offset < 96 || uint64_t(r.offset) + r.stored > fs) {
      bad("record " + Name(k) + " outside the file");
      // The record is left out of the map, so a directory entry for it is reported later as
      // missing from the index.
      continue;
    } else {
      areas.emplace_back(r.offset, uint64_t(r.offset) + r.stored, "record " + Name(k));
      r.raw.assign(b.begin() + r.offset, b.begin() + r.offset + r.stored);
    }
    // Contents start as the stored bytes; only a directory entry turns the record into a
    // compressed one and replaces them.
    r.bytes = r.raw;
    p.records[k] = std::move(r);
  }
  // Holds in both directions: minor version 2 needs at least one record with a nonzero high word,
  // and such a record needs version 2.
  if ((p.indexMinor == 2) != anyHigh) bad("index minor version does not follow the instance-high words");
  for (uint32_t i = 0; i < hcount; ++i) {
    const uint32_t off = Le32(&b[size_t(hoff) + i * 8]), size = Le32(&b[size_t(hoff) + i * 8 + 4]);
    if (!size || off < 96 || uint64_t(off) + size > fs) bad("hole " + std::to_string(i) + " outside the file");
    if (uint64_t(off) + size >= fs) bad("a hole reaches the end of the file");
    // Touching holes count as wrong too: after a hole at 200 of 50 bytes the next must start at
    // 251 or later, since one at 250 should have been merged.
    if (!p.holes.empty() && off <= uint64_t(p.holes.back().first) + p.holes.back().second)
      bad("holes unsorted, overlapping or not merged");
    p.holes.emplace_back(off, size);
    areas.emplace_back(off, uint64_t(off) + size, "hole");
  }
  std::sort(areas.begin(), areas.end());
  uint64_t end = 0;
  for (size_t i = 0; i < areas.size(); ++i) {
    if (i && std::get<0>(areas[i]) < std::get<1>(areas[i - 1]))
      bad(std::get<2>(areas[i - 1]) + " overlaps " + std::get<2>(areas[i]));
    // The maximum is kept because the area that starts last need not be the one that reaches
    // furthest.
    end = std::max(end, std::get<1>(areas[i]));
  }
  if (end != fs) bad("the file goes on past everything it lists");

  // The directory: one entry per compressed record, with its real size.
  auto dir = p.records.find(kDirectoryKey);
  std::map<Key, uint32_t> listed;
  if (dir != p.records.end()) {
    // An entry is the key in the index's width plus the size: three words and one, or four words
    // and one.
    const uint32_t de = p.indexMinor == 2 ? 20 : 16;
    const std::vector<uint8_t>& d = dir->second.raw;
    if (d.empty()) bad("an empty directory of compressed records");
    if (d.size() % de) bad("the directory is not whole entries");
    for (size_t at = 0; at + de <= d.size(); at += de) {
      const Key k{Le32(&d[at]), Le32(&d[at + 4]), Le32(&d[at + 8]), de == 20 ? Le32(&d[at + 12]) : 0};
      if (listed.count(k)) bad("the directory lists " + Name(k) + " twice");
      listed[k] = Le32(&d[at + de - 4]);
    }
  }
  for (const auto& [k, usize] : listed) {
    auto it = p.records.find(k);
    if (k == kDirectoryKey) bad("the directory lists itself");
    if (it == p.records.end()) {
      bad("the directory lists " + Name(k) + ", which the index has not");
      continue;
    }
    Record& r = it->second;
    // Compression has to shrink a record, so such an entry is reported and the record stays marked
    // plain, without decoding.
    if (usize <= r.stored) {
      bad("the directory lists " + Name(k) + " with a size not above its stored size");
      continue;
    }
    r.compressed = true;
    r.size = usize;
    uint32_t declared = 0;
    std::string why;
    if (!Decode(r.raw, r.bytes, declared, why)) {
      bad("record " + Name(k) + ": " + why);
      continue;
    }
    if (declared != usize) bad("record " + Name(k) + ": block size differs from the directory's");
    // Decode accepts both signatures, but the writer is held to 10 FB. Reading raw[4] is in range
    // because a successful decode needs at least 9 bytes.
    if (r.raw[4] != 0x10) bad("record " + Name(k) + ": written with an 11 FB header");
  }
  // What the policy compresses (50 to 16,000,000 bytes, kept below 0.8 of
  // the size, fast mode above 250,000 bytes), with the codec's exact block.
  for (auto& [k, r] : p.records) {
    if (k == kDirectoryKey || r.size < 50 || r.size > 16000000) {
      if (r.compressed && !(k == kDirectoryKey)) bad("record " + Name(k) + " compressed outside the policy's sizes");
      continue;
    }
    // Catches a block that was stored compressed but left out of the directory: its length word
    // and signature fit although nothing marks it as compressed.
    if (!r.compressed && r.stored >= 9 && Le32(r.raw.data()) == r.stored && r.raw[4] == 0x10 &&
        r.raw[5] == 0xFB)
      bad("record " + Name(k) + " is stored plain but holds a whole compressed block");
    // Turning encodeCheck off skips only the plain records; compressed ones are still encoded
    // again and compared.
    if (!encodeCheck && !r.compressed) continue;
    const std::vector<uint8_t> again = Encode(r.bytes, r.size > 250000);
    // The limit is strict: a 1,000-byte record is kept compressed at 799 bytes and stored plain at
    // 800.
    const bool keep = double(again.size()) / double(r.size) < 0.8;
    if (r.compressed && again != r.raw) bad("record " + Name(k) + ": the block is not the codec's encoding");
    if (keep != r.compressed)
      bad("record " + Name(k) + (keep ? " is stored plain though it compresses to " : " is compressed at ") +
          std::to_string(again.size()) + " of " + std::to_string(r.size) + " bytes");
  }
  if (dir != p.records.end() && listed.empty()) bad("a directory without compressed records");
  return p;
}

// A file that cannot be opened gives an empty vector, which Read then reports as shorter than the
// header.
inline std::vector<uint8_t> FileBytes(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// ---- Resource records ---------------------------------------------------------------------------

// A little-endian reader over one record's contents.
struct In {
  const std::vector<uint8_t>& b;
  size_t at = 0;
  bool bad = false;
  explicit In(const std::vector<uint8_t>& bytes) : b(bytes) {}
  bool Need(size_t n) {
    // at stays within the size, so the subtraction cannot wrap; comparing at + n instead could
    // overflow for a huge n.
    if (bad || n > b.size() - at) bad = true;
    return !bad;
  }
  uint8_t U8() { return Need(1) ? b[at++] : 0; }
  uint16_t U16() {
    if (!Need(2)) return 0;
    at += 2;
    return uint16_t(b[at - 2] | b[at - 1] << 8);
  }
  uint32_t U32() {
    if (!Need(4)) return 0;
    at += 4;
    return Le32(&b[at - 4]);
  }
  float F32() {
    const uint32_t v = U32();
    float f;
    std::memcpy(&f, &v, 4);
    return f;
  }
  std::string Bytes(size_t n) {
    if (!Need(n)) return {};
    at += n;
    return std::string(reinterpret_cast<const char*>(&b[at - n]), n);
  }
  // Bytes AC 02 (hex) give 44 + 2 x 128 = 300. Five length bytes are accepted at most; a sixth
  // sets bad. The sum is 64 bits wide, so the fifth group is not cut off.
  std::string Var() {  // base-128 length, low group first, then the bytes
    uint64_t n = 0;
    for (int shift = 0;; shift += 7) {
      const uint8_t c = U8();
      if (bad || shift > 28) return bad = true, std::string();
      n |= uint64_t(c & 0x7F) << shift;
      if (!(c & 0x80)) break;
    }
    return Bytes(size_t(n));
  }
  std::string Text32() { return Bytes(U32()); }
  std::string Zero() {
    std::string s;
    while (Need(1) && b[at]) s += char(b[at++]);
    // Steps over the terminating zero; if the data ended without one, bad is already set and this
    // read changes nothing.
    U8();
    return s;
  }
  bool Done() const { return !bad && at == b.size(); }
};

// A text list of form 0xFFFD: name field, then (language id, text, description).
struct TextList {
  std::string name;
  std::vector<std::tuple<uint8_t, std::string, std::string>> entries;
  bool ok = false;
};
inline TextList ReadTextList(const std::vector<uint8_t>& bytes) {
  TextList t;
  In r(bytes);
  t.name = r.Bytes(64);
  if (r.U16() != 0xFFFD) return t;
  const uint16_t n = r.U16();
  // Testing bad in the loop stops a false count from adding empty entries long after the data has
  // run out.
  for (uint16_t i = 0; i < n && !r.bad; ++i) {
    const uint8_t language = r.U8();
    std::string text = r.Zero(), note = r.Zero();
    t.entries.emplace_back(language, text, note);
  }
  t.ok = r.Done() && n < 0x8000;
  return t;
}

// The persist writer's frame and a scene-graph resource's header: marker,
// no references, one object of `classId`, its descriptor, the cSGResource
// block with the resource name.
inline bool ReadFrame(In& r, const std::string& cls, uint32_t classId, uint32_t version, std::string& name) {
  // The chained tests read the fields strictly from left to right and stop at the first mismatch,
  // so reordering them would change which bytes are compared. After a false result the cursor
  // stands somewhere inside the header.
  if (r.U32() != 0xFFFF0001u || r.U32() != 0 || r.U32() != 1 || r.U32() != classId) return false;
  if (r.Var() != cls || r.U32() != classId || r.U32() != version) return false;
  if (r.Var() != "cSGResource" || r.U32() != 0 || r.U32() != 2) return false;
  name = r.Var();
  return !r.bad;
}

struct Texture {
  bool ok = false;
  std::string resourceName, text, why;
  uint32_t width = 0, height = 0, format = 0, levels = 0;
  std::vector<std::string> levelBytes;  // level 0 first
  uint32_t colour = 0;
  float aux = 0, amplitude = 0;
};
inline Texture ReadTexture(const std::vector<uint8_t>& bytes) {
  Texture t;
  In r(bytes);
  if (!ReadFrame(r, "cImageData", 0x1C4A276C, 9, t.resourceName)) return t.why = "frame", t;
  t.width = r.U32(), t.height = r.U32(), t.format = r.U32(), t.levels = r.U32();
  t.aux = r.F32();
  const uint32_t elements = r.U32(), current = r.U32();
  t.text = r.Var();
  if (elements != 1 || current != 0) return t.why = "elements", t;
  if (r.U32() != t.levels) return t.why = "level counts", t;
  t.levelBytes.resize(t.levels);
  // Levels are stored from the highest index down to 0, so the loop counts backwards to put each
  // into its own slot.
  for (uint32_t i = t.levels; i-- > 0 && !r.bad;) {
    if (r.U8() != 0) return t.why = "a level stored by name", t;
    t.levelBytes[i] = r.Bytes(r.U32());
  }
  t.colour = r.U32();
  t.amplitude = r.F32();
  t.ok = r.Done();
  if (!t.ok) t.why = "length";
  return t;
}

struct Material {
  bool ok = false;
  std::string resourceName, materialName, definition;
  std::vector<std::pair<std::string, std::string>> parameters;
  std::vector<std::string> textures;
};
inline Material ReadMaterial(const std::vector<uint8_t>& bytes) {
  Material m;
  In r(bytes);
  if (!ReadFrame(r, "cMaterialDefinition", 0x49596978, 11, m.resourceName)) return m;
  m.materialName = r.Var();
  m.definition = r.Var();
  const uint32_t n = r.U32();
  for (uint32_t i = 0; i < n && !r.bad; ++i) {
    std::string name = r.Var(), value = r.Var();
    m.parameters.emplace_back(name, value);
  }
  const uint32_t t = r.U32();
  for (uint32_t i = 0; i < t && !r.bad; ++i) m.textures.push_back(r.Var());
  m.ok = r.Done();
  return m;
}

// A name-keyed property set in binary form: magic, version 2, count, then
// (type id, 32-bit-counted name, value) in the case-folded order of names.
struct Value {
  uint32_t type = 0;
  std::string text;
  uint32_t u = 0;
  float f = 0;
};
struct PropertySet {
  // ordered is kept apart from ok: a set whose names are out of order still parses in full.
  bool ok = false, ordered = true;
  std::map<std::string, Value> values;
};
inline std::string Folded(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return s;
}
inline PropertySet ReadPropertySet(const std::vector<uint8_t>& bytes) {
  PropertySet s;
  In r(bytes);
  if (r.U32() != 0xCBE750E0u || r.U16() != 2) return s;
  const uint32_t n = r.U32();
  std::string last;
  for (uint32_t i = 0; i < n && !r.bad; ++i) {
    Value v;
    v.type = r.U32();
    const std::string name = r.Text32();
    switch (v.type) {
      case 0x0b8bea18: v.text = r.Text32(); break;
      case 0xEB61E4F7: v.u = r.U32(); break;
      case 0xABC78708: v.f = r.F32(); break;
      // The length of an unknown type's value is not known, so the next entry cannot be found and
      // the set is given up.
      default: return s;
    }
    // The order must rise strictly after folding, so "Abc" followed by "abc" clears ordered, while
    // an exact repeat of a name also ends the read with ok false.
    if (i && !(Folded(last) < Folded(name))) s.ordered = false;
    last = name;
    if (s.values.count(name)) return s;
    s.values[name] = v;
  }
  s.ok = r.Done();
  return s;
}

}  // namespace refpkg
