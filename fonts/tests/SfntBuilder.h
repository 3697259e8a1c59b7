/*
 * Builds sfnt files in memory: a byte writer puts down big-endian fields, and the glyph and table
 * functions return byte vectors made with it. A font keeps its tables in a map, so a test can
 * start from a complete small font, replace or patch tables, and then ask for the file. Directory
 * offsets and lengths are worked out only at that point and so fit the tables as they then stand.
 * Checksums stay zero, and nothing checks that the tables agree with each other, which leaves room
 * for deliberately inconsistent fonts.
 */
#pragma once
// Test-only writer of sfnt font files with chosen tables, counts and offsets,
// for the scaler's edge cases, bad-input tests and fuzz seeds. Everything is
// made here from scratch.
#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "framework/core/JQTypes.h"

// Appending calls return the object, so a record reads as one chain in field order. Values are cut
// to the field's width: U16 of 0x12345 writes 23 45.
struct cSfntBytes {
  std::vector<uint8> b;
  cSfntBytes& U8(uint32 v) { b.push_back(uint8(v)); return *this; }
  cSfntBytes& U16(uint32 v) { b.push_back(uint8(v >> 8)); b.push_back(uint8(v)); return *this; }
  cSfntBytes& S16(sint32 v) { return U16(uint32(v) & 0xFFFF); }
  cSfntBytes& U32(uint32 v) { U16(v >> 16); return U16(v & 0xFFFF); }
  cSfntBytes& Tag(const char* t) { for (int i = 0; i < 4; ++i) b.push_back(uint8(t[i])); return *this; }
  cSfntBytes& Bytes(const std::vector<uint8>& v) { b.insert(b.end(), v.begin(), v.end()); return *this; }
  cSfntBytes& Pad(size_t n) { b.resize(b.size() + n); return *this; }
  size_t Size() const { return b.size(); }
  // Overwrites bytes that are already there and never grows the vector, so the place must have
  // been written or padded first.
  void Put16(size_t at, uint32 v) { b[at] = uint8(v >> 8); b[at + 1] = uint8(v); }
  void Put32(size_t at, uint32 v) { Put16(at, v >> 16); Put16(at + 2, v & 0xFFFF); }
};

struct cSfntPoint {
  sint32 x, y;
  bool on = true;
};

// A simple glyph's record in 'glyf' (long coordinates, no repeat flags).
inline std::vector<uint8> SfntSimpleGlyph(const std::vector<std::vector<cSfntPoint>>& contours,
                                          const std::vector<uint8>& instructions = {}) {
  cSfntBytes g;
  // The bounds start inverted so that the first point sets all four.
  sint32 xMin = 32767, yMin = 32767, xMax = -32768, yMax = -32768;
  for (const auto& c : contours)
    for (const auto& p : c) xMin = std::min(xMin, p.x), yMin = std::min(yMin, p.y), xMax = std::max(xMax, p.x), yMax = std::max(yMax, p.y);
  g.S16(sint32(contours.size())).S16(xMin).S16(yMin).S16(xMax).S16(yMax);
  sint32 end = -1;
  // The format stores the index of each contour's last point, hence the start at -1: contours of 4
  // and 3 points write 3 and 6.
  for (const auto& c : contours) g.U16(uint32(end += sint32(c.size())));
  g.U16(uint32(instructions.size())).Bytes(instructions);
  for (const auto& c : contours)
    for (const auto& p : c) g.U8(p.on ? 1 : 0);
  // Coordinates are stored as differences, all x before all y. The previous value carries over
  // from one contour to the next and is reset only between the axes: x values 0, 400, 400 write 0,
  // 400, 0.
  sint32 last = 0;
  for (const auto& c : contours)
    for (const auto& p : c) g.S16(p.x - last), last = p.x;
  last = 0;
  for (const auto& c : contours)
    for (const auto& p : c) g.S16(p.y - last), last = p.y;
  while (g.Size() % 4) g.U8(0);
  return g.b;
}

struct cSfntComponent {
  uint16 flags;  // ARG_1_AND_2_ARE_WORDS and MORE_COMPONENTS are set by the writer
  uint16 glyph;
  sint32 arg1, arg2;
  std::vector<sint16> scale;  // 0, 1, 2 or 4 words (flags must match)
};

inline std::vector<uint8> SfntCompositeGlyph(const std::vector<cSfntComponent>& parts, sint16 xMin = 0,
                                             sint16 yMax = 0) {
  cSfntBytes g;
  // A contour count of -1 marks a composite. Only xMin and yMax of the box can be chosen; the
  // other two sides are 0.
  g.S16(-1).S16(xMin).S16(0).S16(0).S16(yMax);
  for (size_t i = 0; i < parts.size(); ++i) {
    const cSfntComponent& c = parts[i];
    // The arguments are written as words, so bit 0x0001 must be set. Bit 0x0020 goes on each part
    // but the last, which is how a reader knows where to stop.
    g.U16(c.flags | 0x0001 | (i + 1 < parts.size() ? 0x0020 : 0)).U16(c.glyph).S16(c.arg1).S16(c.arg2);
    for (sint16 s : c.scale) g.S16(s);
  }
  while (g.Size() % 4) g.U8(0);
  return g.b;
}

struct cSfntFont {
  // Keyed by tag. The map's sorting gives the directory its ascending tag order, and assigning to
  // a tag that exists replaces that table.
  std::map<std::string, std::vector<uint8>> tables;

  // A complete small TrueType font: glyphs as 'glyf' records (empty = no outline),
  // one advance per glyph, a format 4 cmap from the code map.
  static cSfntFont Make(const std::vector<std::vector<uint8>>& glyphs, const std::vector<uint16>& advances,
                        const std::map<uint16, uint16>& codes, uint16 unitsPerEm = 1024) {
    cSfntFont f;
    f.tables["head"] = Head(unitsPerEm, 1);
    f.tables["hhea"] = Hhea(800, -200, 0, uint16(glyphs.size()));
    f.tables["maxp"] = Maxp(uint16(glyphs.size()));
    cSfntBytes loca, glyf, hmtx;
    for (size_t i = 0; i < glyphs.size(); ++i) {
      // Each offset is taken before its glyph is appended, and one more follows the loop, so a
      // glyph's length is the difference of two neighbours. Glyphs of 0 and 20 bytes give 0, 0,
      // 20. These are 32-bit byte offsets, which is why the head table gets loca format 1.
      loca.U32(uint32(glyf.Size()));
      glyf.Bytes(glyphs[i]);
      // Each glyph gets a full metrics record, matching the glyph count passed to Hhea. A missing
      // advance becomes 500.
      hmtx.U16(i < advances.size() ? advances[i] : 500).S16(0);
    }
    loca.U32(uint32(glyf.Size()));
    f.tables["loca"] = loca.b;
    f.tables["glyf"] = glyf.b;
    f.tables["hmtx"] = hmtx.b;
    f.tables["cmap"] = Cmap({{3, 1, CmapFormat4(codes)}});
    return f;
  }

  static std::vector<uint8> Head(uint16 unitsPerEm, sint16 locFormat, uint16 lowestRecPPEM = 8,
                                 sint16 glyphDataFormat = 0) {
    cSfntBytes h;
    h.U32(0x00010000).U32(0x00010000).U32(0).U32(0x5F0F3CF5).U16(0).U16(unitsPerEm);
    h.U32(0).U32(0).U32(0).U32(0);
    // The box starts at byte 36, macStyle is at 44 and the loca format at 50. Tests patch macStyle
    // by position, so the field order must hold.
    h.S16(0).S16(0).S16(0).S16(0).U16(0).U16(lowestRecPPEM).S16(2).S16(locFormat).S16(glyphDataFormat);
    return h.b;
  }
  static std::vector<uint8> Hhea(sint16 ascender, sint16 descender, sint16 lineGap, uint16 metrics) {
    cSfntBytes h;
    h.U32(0x00010000).S16(ascender).S16(descender).S16(lineGap).U16(1000).S16(0).S16(0).S16(0).S16(1).S16(0).S16(0);
    h.S16(0).S16(0).S16(0).S16(0).S16(0).U16(metrics);
    return h.b;
  }
  static std::vector<uint8> Maxp(uint16 glyphs, bool half = false) {
    cSfntBytes m;
    // The short version of the table ends after the glyph count.
    if (half) return m.U32(0x00005000).U16(glyphs).b;
    m.U32(0x00010000).U16(glyphs);
    // Fixed limits, not derived from the glyphs: 8 for each field except the tenth, the stack
    // depth, which is 64.
    for (int i = 0; i < 13; ++i) m.U16(i == 9 ? 64 : 8);
    return m.b;
  }
  // Format 4 from a code -> glyph map: one segment per code plus the final 0xFFFF.
  static std::vector<uint8> CmapFormat4(const std::map<uint16, uint16>& codes) {
    // Each segment covers a single code, so the end and start arrays hold the same values,
    // ascending because the map is sorted.
    const uint32 segs = uint32(codes.size()) + 1;
    cSfntBytes s;
    s.U16(4).U16(0).U16(0).U16(segs * 2).U16(0).U16(0).U16(0);
    for (const auto& c : codes) s.U16(c.first);
    s.U16(0xFFFF).U16(0);
    for (const auto& c : codes) s.U16(c.first);
    s.U16(0xFFFF);
    // The reader adds this delta to the code modulo 65536. For code 65 and glyph 1 it is 0xFFC0,
    // and 65 + 0xFFC0 wraps to 1. The closing segment's delta of 1 takes 0xFFFF to glyph 0.
    for (const auto& c : codes) s.U16(uint16(c.second - c.first));
    s.U16(1);
    // A zero range offset means the delta alone gives the glyph.
    for (size_t i = 0; i < segs; ++i) s.U16(0);
    s.Put16(2, uint32(s.Size()));
    return s.b;
  }
  struct cSub {
    uint16 platform, encoding;
    std::vector<uint8> bytes;
  };
  static std::vector<uint8> Cmap(const std::vector<cSub>& subs) {
    cSfntBytes c;
    c.U16(0).U16(uint16(subs.size()));
    // Offsets count from the start of the table, past the header and all the records: a lone
    // subtable begins at 12.
    uint32 offset = 4 + 8 * uint32(subs.size());
    for (const cSub& s : subs) {
      c.U16(s.platform).U16(s.encoding).U32(offset);
      offset += uint32(s.bytes.size());
    }
    for (const cSub& s : subs) c.Bytes(s.bytes);
    return c.b;
  }
  struct cName {
    uint16 platform, encoding, language, id;
    std::vector<uint8> bytes;
  };
  static std::vector<uint8> Name(const std::vector<cName>& names) {
    cSfntBytes n;
    // The third field is where the strings start, 30 for two names; the offsets in the records
    // count from there.
    n.U16(0).U16(uint16(names.size())).U16(uint16(6 + 12 * names.size()));
    uint32 offset = 0;
    for (const cName& r : names) {
      n.U16(r.platform).U16(r.encoding).U16(r.language).U16(r.id).U16(uint16(r.bytes.size())).U16(offset);
      offset += uint32(r.bytes.size());
    }
    for (const cName& r : names) n.Bytes(r.bytes);
    return n.b;
  }

  // The font's bytes: an offset table and the tables in tag order, 4-aligned.
  std::vector<uint8> Bytes(uint32 base = 0) const {
    cSfntBytes out;
    WriteFace(out, base);
    return out.b;
  }
  // Offsets are positions in out plus base, so base is the file position at which out itself will
  // be placed, or 0 when out is the whole file.
  void WriteFace(cSfntBytes& out, uint32 base) const {
    const size_t start = out.Size();
    out.U32(0x00010000).U16(uint16(tables.size())).U16(0).U16(0).U16(0);
    const size_t dir = out.Size();
    // The directory is reserved first and filled in below, since a table's offset is known only
    // once the tables before it are written.
    out.Pad(16 * tables.size());
    size_t i = 0;
    std::vector<std::pair<size_t, const std::vector<uint8>*>> pending;
    for (const auto& t : tables) {
      const size_t e = dir + 16 * i++;
      for (int k = 0; k < 4; ++k) out.b[e + size_t(k)] = uint8(t.first.size() > size_t(k) ? t.first[size_t(k)] : ' ');
      pending.push_back({e, &t.second});
    }
    (void)start;
    for (const auto& p : pending) {
      while (out.Size() % 4) out.U8(0);
      out.Put32(p.first + 8, uint32(base + out.Size()));
      // The length leaves out the padding, which is added before the next table.
      out.Put32(p.first + 12, uint32(p.second->size()));
      out.Bytes(*p.second);
    }
  }
};

// A collection of faces ('ttcf').
inline std::vector<uint8> SfntCollection(const std::vector<cSfntFont>& faces) {
  // Faces are written one after the other; their table offsets are absolute.
  cSfntBytes out;
  out.Tag("ttcf").U32(0x00010000).U32(uint32(faces.size()));
  const size_t offsets = out.Size();
  out.Pad(4 * faces.size());
  for (size_t i = 0; i < faces.size(); ++i) {
    while (out.Size() % 4) out.U8(0);
    out.Put32(offsets + 4 * i, uint32(out.Size()));
    cSfntBytes face;
    // The face goes into its own buffer, with its place in the file as base. Two faces put the
    // first at 20, so a table at 60 in the buffer is recorded as 80. That place is a multiple of
    // four, so alignment within the buffer also holds in the file.
    faces[i].WriteFace(face, uint32(out.Size()));
    out.Bytes(face.b);
  }
  return out.b;
}

// Embedded bitmap strikes.
struct cSfntStrikeImage {
  uint16 imageFormat;  // 1 (byte-aligned, small metrics) or 8 (composite, small metrics)
  uint8 height, width;
  sint8 bearingX, bearingY;
  uint8 advance;
  std::vector<uint8> data;  // rows, or for format 8 the component records (count written here)
};

struct cSfntStrike {
  uint8 ppemX, ppemY, bitDepth;
  uint16 firstGlyph;
  std::vector<cSfntStrikeImage> images;  // glyphs firstGlyph, firstGlyph + 1, ...
};

inline void SfntAddStrikes(cSfntFont& font, const std::vector<cSfntStrike>& strikes) {
  cSfntBytes data;
  data.U32(0x00020000);
  cSfntBytes loc;
  loc.U32(0x00020000).U32(uint32(strikes.size()));
  const size_t sizes = loc.Size();
  loc.Pad(48 * strikes.size());
  for (size_t s = 0; s < strikes.size(); ++s) {
    const cSfntStrike& k = strikes[s];
    const uint16 last = uint16(k.firstGlyph + k.images.size() - 1);
    const size_t arrayOffset = loc.Size();
    const uint32 n = uint32(k.images.size());
    // One index subtable (format 1) per glyph, so that each can name its image format.
    for (uint32 i = 0; i < n; ++i) loc.U16(k.firstGlyph + i).U16(k.firstGlyph + i).U32(8 * n + 16 * i);
    for (const cSfntStrikeImage& im : k.images) {
      const uint32 imageBase = uint32(data.Size());
      // Each subtable takes 16 bytes: an 8-byte header and two image offsets, 0 and the image's
      // length. The array above relies on that size: with two images the subtables lie at 16 and
      // 32 from its start.
      loc.U16(1).U16(im.imageFormat).U32(imageBase).U32(0);
      data.U8(im.height).U8(im.width).U8(uint8(im.bearingX)).U8(uint8(im.bearingY)).U8(im.advance);
      // Format 8 has a padding byte after the five metrics bytes; the component count must be the
      // first thing in data.
      if (im.imageFormat == 8) data.U8(0);
      data.Bytes(im.data);
      // Written after the image, when its length is known.
      loc.U32(uint32(data.Size()) - imageBase);
    }
    const size_t e = sizes + 48 * s;
    loc.Put32(e, uint32(arrayOffset));
    // Covers the array and its subtables together.
    loc.Put32(e + 4, uint32(loc.Size() - arrayOffset));
    loc.Put32(e + 8, n);
    // Line metrics: ascender, descender, widthMax, caret slope 1/0.
    const uint8 metrics[12] = {uint8(k.ppemY * 3 / 4), uint8(-sint32(k.ppemY / 4)), k.ppemX, 1, 0, 0, 0, 0, 0, 0, 0, 0};
    // The same twelve bytes serve as horizontal and vertical line metrics. At ppemY 16 the
    // ascender is 12 and the descender -4.
    for (int i = 0; i < 12; ++i) loc.b[e + 16 + size_t(i)] = metrics[i], loc.b[e + 28 + size_t(i)] = metrics[i];
    loc.Put16(e + 40, k.firstGlyph);
    loc.Put16(e + 42, last);
    loc.b[e + 44] = k.ppemX;
    loc.b[e + 45] = k.ppemY;
    loc.b[e + 46] = k.bitDepth;
    loc.b[e + 47] = 1;  // horizontal metrics
  }
  // Replaces strikes added earlier, so all of them must come in one call.
  font.tables["EBLC"] = loc.b;
  font.tables["EBDT"] = data.b;
}

// A scaling record serving ppem (x, y) from the strike at (sx, sy).
inline void SfntAddStrikeScale(cSfntFont& font, uint8 x, uint8 y, uint8 sx, uint8 sy) {
  cSfntBytes s;
  s.U32(0x00020000).U32(1).Pad(24).U8(x).U8(y).U8(sx).U8(sy);
  // A second call replaces the first record.
  font.tables["EBSC"] = s.b;
}
