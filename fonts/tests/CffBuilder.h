/*
 * Builds complete CFF fonts in memory from glyph programs that a test spells out, or from a few
 * glyphs of a real font. Two chaining builders encode charstrings and DICTs, a helper packs byte
 * strings into an INDEX, and the fixture joins the results once it has worked out their offsets.
 * The other path cuts the table out of an OpenType file, reads it with the scaler's CFF reader and
 * sends the chosen glyphs through the same fixture.
 */
#pragma once
// Test support: CFF fonts written by the tests themselves (Type 2 charstrings,
// INDEXes, DICTs, charsets and encodings), and the 'CFF ' table cut out of an
// OpenType file.
#include <cstdint>
#include <string>
#include <vector>

#include "fonts/scaler/ScalerCff.h"
#include "framework/core/JQTypes.h"

using cBytesOut = std::vector<uint8>;

// A Type 2 charstring: numbers and operators.
struct cType2Program {
  cBytesOut bytes;
  // Picks the shortest form for the value. 500 falls in the second range: 500 - 108 = 392 gives
  // the bytes 248 and 136, and -500 gives 252 and 136. The last form stores sixteen bits, so v
  // must lie within -32768 to 32767.
  cType2Program& N(sint32 v) {
    if (v >= -107 && v <= 107) {
      bytes.push_back(uint8(v + 139));
    } else if (v >= 108 && v <= 1131) {
      v -= 108;
      bytes.push_back(uint8((v >> 8) + 247));
      bytes.push_back(uint8(v & 0xFF));
    } else if (v >= -1131 && v <= -108) {
      v = -v - 108;
      bytes.push_back(uint8((v >> 8) + 251));
      bytes.push_back(uint8(v & 0xFF));
    } else {
      bytes.push_back(28);
      bytes.push_back(uint8(v >> 8));
      bytes.push_back(uint8(v));
    }
    return *this;
  }
  // A 16.16 number (operator 255).
  cType2Program& Fixed(sint32 v) {
    bytes.push_back(255);
    for (int s = 24; s >= 0; s -= 8) bytes.push_back(uint8(uint32(v) >> s));
    return *this;
  }
  cType2Program& Op(uint8 op) {
    bytes.push_back(op);
    return *this;
  }
  cType2Program& Esc(uint8 op) {
    bytes.push_back(12);
    bytes.push_back(op);
    return *this;
  }
  cType2Program& Raw(std::initializer_list<uint8> b) {
    bytes.insert(bytes.end(), b);
    return *this;
  }
};

inline void PutU16(cBytesOut& out, uint32 v) {
  out.push_back(uint8(v >> 8));
  out.push_back(uint8(v));
}

// An INDEX with the smallest offset size that fits.
inline cBytesOut CffIndex(const std::vector<cBytesOut>& entries) {
  cBytesOut out;
  PutU16(out, uint32(entries.size()));
  if (entries.empty()) return out;
  // Offsets count from 1, so the last and largest is the data size plus 1, and it decides the
  // offset size. Entries of 3 and 2 bytes give the offsets 1, 4 and 6, one byte each.
  uint32 total = 1;
  for (const cBytesOut& e : entries) total += uint32(e.size());
  const uint8 size = total <= 0xFF ? 1 : total <= 0xFFFF ? 2 : total <= 0xFFFFFF ? 3 : 4;
  out.push_back(size);
  uint32 offset = 1;
  auto put = [&](uint32 v) {
    for (int k = size - 1; k >= 0; --k) out.push_back(uint8(v >> (8 * k)));
  };
  put(offset);
  for (const cBytesOut& e : entries) put(offset += uint32(e.size()));
  for (const cBytesOut& e : entries) out.insert(out.end(), e.begin(), e.end());
  return out;
}

// DICT operands: integers as five-byte numbers (so sizes do not depend on
// values), reals from their text.
struct cCffDict {
  cBytesOut bytes;
  cCffDict& Int(sint32 v) {
    bytes.push_back(29);
    for (int s = 24; s >= 0; s -= 8) bytes.push_back(uint8(uint32(v) >> s));
    return *this;
  }
  // Digits and signs become nibbles, with E- taken as one, and F ends the number: "1E-3" gives the
  // bytes 1C 3F. Nibbles are written in pairs, so an odd count gets a second F, and "12" gives 12
  // FF.
  cCffDict& Real(const std::string& text) {
    bytes.push_back(30);
    std::vector<uint8> nibbles;
    for (size_t i = 0; i < text.size(); ++i) {
      const char c = text[i];
      if (c >= '0' && c <= '9') nibbles.push_back(uint8(c - '0'));
      else if (c == '.') nibbles.push_back(0xA);
      else if (c == 'E' && i + 1 < text.size() && text[i + 1] == '-') nibbles.push_back(0xC), ++i;
      else if (c == 'E') nibbles.push_back(0xB);
      else if (c == '-') nibbles.push_back(0xE);
    }
    nibbles.push_back(0xF);
    if (nibbles.size() % 2) nibbles.push_back(0xF);
    for (size_t i = 0; i < nibbles.size(); i += 2) bytes.push_back(uint8(nibbles[i] << 4 | nibbles[i + 1]));
    return *this;
  }
  cCffDict& Op(uint8 op) {
    bytes.push_back(op);
    return *this;
  }
  cCffDict& Esc(uint8 op) {
    bytes.push_back(12);
    bytes.push_back(op);
    return *this;
  }
};

struct cCffFixture {
  std::string name = "TestCff";
  std::vector<std::string> strings;        // the String INDEX (ids 391 on)
  std::vector<cBytesOut> globalSubrs;
  std::vector<cBytesOut> localSubrs;
  std::vector<cBytesOut> charStrings;      // glyph 0 first
  std::vector<uint16> charsetIds;          // ids of glyphs 1 on (format 0); empty: ISOAdobe
  cBytesOut encoding;                      // own encoding bytes; empty: Standard
  cBytesOut topExtra;                      // further Top DICT entries (matrix, ROS, ...)
  sint32 defaultWidthX = 0, nominalWidthX = 0;
  uint8 major = 1;

  cBytesOut Bytes() const {
    std::vector<cBytesOut> strs;
    for (const std::string& s : strings) strs.push_back(cBytesOut(s.begin(), s.end()));
    const cBytesOut nameIndex = CffIndex({cBytesOut(name.begin(), name.end())});
    const cBytesOut stringIndex = CffIndex(strs);
    const cBytesOut globalIndex = CffIndex(globalSubrs);
    const cBytesOut charStringIndex = CffIndex(charStrings);
    const cBytesOut localIndex = CffIndex(localSubrs);
    cBytesOut charset;
    // Format 0 stores no count, so charsetIds must hold one id for each glyph after glyph 0; a
    // reader takes the number from the CharStrings INDEX.
    if (!charsetIds.empty()) {
      charset.push_back(0);
      for (uint16 id : charsetIds) PutU16(charset, id);
    }
    cCffDict priv;
    priv.Int(defaultWidthX).Op(20).Int(nominalWidthX).Op(21);
    // The Subrs offset counts from the start of the Private DICT. The widths take 12 bytes and the
    // Subrs entry 6, so it is 18, the first byte after the DICT, where the local INDEX is written.
    const size_t privateBase = priv.bytes.size() + 6;  // with the Subrs entry below
    if (!localSubrs.empty()) priv.Int(sint32(privateBase)).Op(19);
    // The Top DICT's size does not depend on the offsets it holds.
    auto top = [&](uint32 charsetAt, uint32 encodingAt, uint32 charStringsAt, uint32 privateAt) {
      cCffDict d;
      // The extra entries lead the DICT, as a ROS entry must.
      d.bytes = topExtra;
      if (!charset.empty()) d.Int(sint32(charsetAt)).Op(15);
      if (!encoding.empty()) d.Int(sint32(encodingAt)).Op(16);
      d.Int(sint32(charStringsAt)).Op(17);
      d.Int(sint32(priv.bytes.size())).Int(sint32(privateAt)).Op(18);
      return d.bytes;
    };
    // A first pass with zero offsets measures the Top DICT INDEX, since the real offsets depend on
    // its length.
    const size_t topSize = CffIndex({top(0, 0, 0, 0)}).size();
    // These sums must follow the order in which the parts are written below. With the default name
    // and everything optional left out, 4 + 12 + 22 + 2 + 2 puts charsetAt at 42, and CharStrings
    // start there too because the charset and encoding are empty.
    const uint32 charsetAt = uint32(4 + nameIndex.size() + topSize + stringIndex.size() + globalIndex.size());
    const uint32 encodingAt = charsetAt + uint32(charset.size());
    const uint32 charStringsAt = encodingAt + uint32(encoding.size());
    const uint32 privateAt = charStringsAt + uint32(charStringIndex.size());
    cBytesOut out = {major, 0, 4, 4};
    out.insert(out.end(), nameIndex.begin(), nameIndex.end());
    const cBytesOut topIndex = CffIndex({top(charsetAt, encodingAt, charStringsAt, privateAt)});
    for (const cBytesOut* part : std::initializer_list<const cBytesOut*>{
             &topIndex, &stringIndex, &globalIndex, &charset, &encoding, &charStringIndex, &priv.bytes})
      out.insert(out.end(), part->begin(), part->end());
    if (!localSubrs.empty()) out.insert(out.end(), localIndex.begin(), localIndex.end());
    return out;
  }
};

// The 'CFF ' table of an OpenType file (empty when there is none).
inline cBytesOut CutCffTable(const std::vector<uint8>& otf) {
  if (otf.size() < 12) return {};
  const uint32 count = uint32(otf[4] << 8 | otf[5]);
  // Directory records are 16 bytes long and start at 12; the second condition stops a count larger
  // than the file can hold.
  for (uint32 i = 0; i < count && 12 + (i + 1) * 16 <= otf.size(); ++i) {
    const uint8* e = otf.data() + 12 + i * 16;
    auto u32 = [](const uint8* p) { return uint32(p[0]) << 24 | uint32(p[1]) << 16 | uint32(p[2]) << 8 | p[3]; };
    if (u32(e) != (uint32('C') << 24 | uint32('F') << 16 | uint32('F') << 8 | ' ')) continue;
    const uint32 offset = u32(e + 8), length = u32(e + 12);
    // The sum is taken in 64 bits, because a large offset plus length could wrap in 32 and pass
    // the test.
    if (uint64(offset) + length > otf.size()) return {};
    return cBytesOut(otf.begin() + offset, otf.begin() + offset + length);
  }
  return {};
}

inline std::string UrwFontPath(const char* file) { return std::string("/usr/share/fonts/opentype/urw-base35/") + file; }

// A bare CFF font cut down to .notdef and the glyphs of the given character
// codes (read with the scaler's own CFF reader; the subroutines are kept
// whole, the charset becomes format 0 and the encoding Standard).
inline cBytesOut CutCffFont(const cBytesOut& cff, const std::vector<uint32>& codes) {
  cScalerMemory* memory = ScalerNewMemory(nullptr);
  sint32 error = 0;
  cScalerStream* stream = ScalerNewMemoryStream(memory, cff.data(), uint32(cff.size()), nullptr);
  cScalerCffFont* font = ScalerNewCffFont(stream, memory, 0, 0, &error);
  if (error) return {};  // the context went with the error
  auto entries = [&](const cScalerCffIndex* ix) {
    std::vector<cBytesOut> out;
    for (uint32 i = 0; ix && i < ix->count; ++i) {
      uint32 n = 0;
      uint8* bytes = ScalerCffIndexEntry(i, ix, stream, &n);
      out.emplace_back(bytes, bytes + n);
      ScalerFree(memory, bytes);
    }
    return out;
  };
  cCffFixture cut;
  const std::vector<cBytesOut> names = entries(font->names);
  if (!names.empty()) cut.name.assign(names[0].begin(), names[0].end());
  for (const cBytesOut& s : entries(font->strings)) cut.strings.emplace_back(s.begin(), s.end());
  // Charstrings call subroutines by a number biased by the INDEX's count, so dropping even unused
  // ones could redirect the calls.
  cut.globalSubrs = entries(font->globalSubrs);
  cut.localSubrs = entries(font->localSubrs);
  const std::vector<cBytesOut> programs = entries(font->charStrings);
  // The widths are held in 16.16 and the fixture writes whole numbers: 39321600 becomes 600.
  cut.defaultWidthX = font->defaultWidthX >> 16;
  cut.nominalWidthX = font->nominalWidthX >> 16;
  if (!programs.empty()) cut.charStrings.push_back(programs[0]);
  // Glyphs are numbered anew in the order of codes, after .notdef. A code without a glyph is
  // skipped, and a code given twice yields two glyphs. Programs and ids are added together to keep
  // the charset in step.
  for (uint32 code : codes) {
    bool found = false;
    const uint16 glyph = ScalerCffCharToGlyph(font, code, &found);
    if (!found || glyph >= programs.size()) continue;
    cut.charStrings.push_back(programs[glyph]);
    // The string ids stay valid because the String INDEX was copied whole.
    cut.charsetIds.push_back(font->encoding[code]);
  }
  // The cut holds its own copies by now, so the reader can go. The memory context is deleted last,
  // since the font and stream were made with it.
  ScalerDeleteCffFont(font);
  ScalerDeleteStream(stream, nullptr);
  ScalerFreeScratch(memory);
  ScalerDeleteMemory(memory);
  return cut.Bytes();
}
