// Seed inputs of the font fuzz targets, made by our own code from Debian's
// DejaVu Sans (read with the scaler itself) and our test-only sfnt builder:
//   <out>/fonts_sfnt/           DejaVu Sans cut down to a few glyphs, a font
//                               with bitmap strikes, a two-face collection;
//   <out>/fonts_compact_glyph/  DejaVu outlines in the compact glyph format;
//   <out>/fonts_raster/         DejaVu outlines in the raster target's layout;
//   <out>/fonts_text_layout/    texts with their widths, spacings and suffixes;
//   <out>/fonts_tt_bytecode/    DejaVu Sans's maxp limits, control values, font
//                               and control-value programs (cut to 255 bytes)
//                               and glyph programs in the target's layout.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "fonts/scaler/ScalerFont.h"
#include "fonts/tests/SfntBuilder.h"
#include "fuzz/seeds/seed_writers.h"

namespace {

namespace fs = std::filesystem;

bool Write(const fs::path& path, const std::vector<uint8>& bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  return bool(f);
}

struct cDejaVuGlyph {
  std::vector<uint8> record;  // the raw 'glyf' record
  std::vector<std::vector<cSfntPoint>> contours;
  uint16 advance;
};

std::vector<cDejaVuGlyph> DejaVuGlyphs(const std::vector<uint32>& codes) {
  std::vector<cDejaVuGlyph> out;
  std::ifstream f("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", std::ios::binary);
  const std::vector<uint8> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  if (bytes.empty()) return out;
  sint32 error = 0;
  cScalerMemory* memory = ScalerNewMemory(&error);
  cScalerStream* s = ScalerNewMemoryStream(memory, bytes.data(), uint32(bytes.size()), &error);
  cScalerFont* font = error ? nullptr : ScalerNewFont(memory, kScalerFormatTrueType, 0, s, 0, nullptr, &error);
  if (error) return out;
  font->wantedPlatform = 3;
  font->wantedEncoding = 1;
  for (uint32 code : codes) {
    const uint16 g = ScalerFontCharToGlyph(font, code);
    cDejaVuGlyph d;
    const uint32 start = font->loca->offsets[g], end = font->loca->offsets[g + 1];
    d.record.assign(bytes.begin() + font->glyfOffset + start, bytes.begin() + font->glyfOffset + end);
    while (d.record.size() % 4) d.record.push_back(0);
    sint32 aw = 0, ah = 0;
    cScalerGlyph* glyph = ScalerLoadGlyph(font, g, false, &aw, &ah);
    d.advance = uint16(aw);
    for (sint32 c = 0; c < std::max<sint32>(glyph->contourCount, 0); ++c) {
      std::vector<cSfntPoint> points;
      for (sint32 i = glyph->contourStart[c]; i <= glyph->contourEnd[c]; ++i)
        points.push_back({glyph->fx[i], glyph->fy[i], glyph->onCurve[i] != 0});
      d.contours.push_back(points);
    }
    ScalerDeleteGlyph(glyph);
    out.push_back(d);
  }
  ScalerDeleteFont(font, nullptr);
  ScalerDeleteStream(s, nullptr);
  ScalerFreeScratch(memory);
  ScalerDeleteMemory(memory);
  return out;
}

// A table of DejaVu Sans as stored (empty when absent).
std::vector<uint8> DejaVuTable(const char* tag) {
  std::ifstream f("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", std::ios::binary);
  const std::vector<uint8> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  auto u16 = [&](size_t at) { return at + 2 <= bytes.size() ? uint32((bytes[at] << 8) | bytes[at + 1]) : 0u; };
  auto u32 = [&](size_t at) { return (u16(at) << 16) | u16(at + 2); };
  const uint32 count = u16(4);
  for (uint32 i = 0; i < count; ++i) {
    const size_t e = 12 + size_t(i) * 16;
    if (e + 16 > bytes.size()) break;
    if (std::string(bytes.begin() + long(e), bytes.begin() + long(e) + 4) != tag) continue;
    const uint32 offset = u32(e + 8), length = u32(e + 12);
    if (uint64(offset) + length > bytes.size()) break;
    return std::vector<uint8>(bytes.begin() + offset, bytes.begin() + offset + length);
  }
  return {};
}

// A simple glyph record's instructions.
std::vector<uint8> GlyphProgram(const std::vector<uint8>& record) {
  if (record.size() < 10 || (record[0] & 0x80)) return {};
  const size_t contours = size_t((record[0] << 8) | record[1]);
  const size_t at = 10 + 2 * contours;
  if (at + 2 > record.size()) return {};
  const size_t n = size_t((record[at] << 8) | record[at + 1]);
  if (at + 2 + n > record.size()) return {};
  return std::vector<uint8>(record.begin() + long(at) + 2, record.begin() + long(at + 2 + n));
}

// Compact glyph bytes with every point as explicit 16-bit deltas.
std::vector<uint8> Compact(const std::vector<std::vector<cSfntPoint>>& contours) {
  cSfntBytes b;
  b.S16(sint32(contours.size()));
  for (const auto& c : contours) {
    uint32 v = uint32(c.size() - 1);
    do {
      b.U8((v & 0x7F) | (v > 0x7F ? 0x80 : 0));
      v >>= 7;
    } while (v);
  }
  sint32 x = 0, y = 0;
  for (const auto& c : contours)
    for (const auto& p : c) {
      b.U8(p.on ? 0x00 : 0x40).U8(0).S16(p.x - x).S16(p.y - y);
      x = p.x, y = p.y;
    }
  return b.b;
}

// The raster target's layout: contour count, shift, per contour a point count,
// per point x, y (16-bit, 26.6 at 32 px per em) and a flag byte.
std::vector<uint8> RasterInput(const std::vector<std::vector<cSfntPoint>>& contours) {
  cSfntBytes b;
  b.U8(uint8(std::max<size_t>(contours.size(), 1) - 1)).U8(0);
  for (const auto& c : contours) {
    const size_t n = std::min<size_t>(c.size(), 64);
    b.U8(uint8(n - 1));
    for (size_t i = 0; i < n; ++i) b.S16(c[i].x).S16(c[i].y).U8(c[i].on ? 1 : 0);
  }
  return b.b;
}

}  // namespace

bool WriteFontSeeds(const fs::path& out) {
  std::error_code ec;
  for (const char* name : {"fonts_sfnt", "fonts_compact_glyph", "fonts_raster", "fonts_tt_bytecode"})
    fs::create_directories(out / name, ec);
  const std::vector<uint32> codes = {'A', 'g', '@', 'e', '8', 0xE9};
  const std::vector<cDejaVuGlyph> glyphs = DejaVuGlyphs(codes);
  if (glyphs.size() != codes.size()) return false;
  std::vector<std::vector<uint8>> records = {{}};
  std::vector<uint16> advances = {1229};
  std::map<uint16, uint16> cmap;
  for (size_t i = 0; i < glyphs.size(); ++i) {
    records.push_back(glyphs[i].record);
    advances.push_back(glyphs[i].advance);
    if (codes[i] < 0x10000) cmap[uint16(codes[i])] = uint16(i + 1);
    if (!Write(out / "fonts_compact_glyph" / ("glyph" + std::to_string(i)), Compact(glyphs[i].contours))) return false;
    std::vector<uint8> raster = RasterInput(glyphs[i].contours);
    raster[1] = 3;  // 2048 units scaled down by 8: about 16 px
    if (!Write(out / "fonts_raster" / ("glyph" + std::to_string(i)), raster)) return false;
  }
  cSfntFont cut = cSfntFont::Make(records, advances, cmap, 2048);
  cut.tables["hhea"] = cSfntFont::Hhea(1901, -483, 0, uint16(records.size()));
  // The hinting tables, so that the glyphs' own programs find their functions.
  const std::vector<uint8> fpgm = DejaVuTable("fpgm"), prep = DejaVuTable("prep"), cvt = DejaVuTable("cvt ");
  std::vector<uint8> maxp = DejaVuTable("maxp");
  if (fpgm.empty() || prep.empty() || cvt.empty() || maxp.size() < 32) return false;
  maxp[4] = 0;
  maxp[5] = uint8(records.size());
  cut.tables["fpgm"] = fpgm;
  cut.tables["prep"] = prep;
  cut.tables["cvt "] = cvt;
  cut.tables["maxp"] = maxp;
  // Interpreter inputs: maxp limits, then length-prefixed control values, font
  // program and control-value program, then the glyph program.
  for (size_t i = 0; i < glyphs.size(); ++i) {
    std::vector<uint8> in = {maxp[19], maxp[21], uint8(std::min<uint32>(maxp[23], 255) - (maxp[23] ? 1 : 0)), maxp[25],
                             uint8(std::min<uint32>((uint32(maxp[26]) << 8) | maxp[27], 255))};
    for (const std::vector<uint8>* t : {&cvt, &fpgm, &prep}) {
      const size_t n = std::min<size_t>(t->size(), 255);
      in.push_back(uint8(n));
      in.insert(in.end(), t->begin(), t->begin() + long(n));
    }
    const std::vector<uint8> program = GlyphProgram(glyphs[i].record);
    in.insert(in.end(), program.begin(), program.end());
    if (!Write(out / "fonts_tt_bytecode" / ("dejavu" + std::to_string(i)), in)) return false;
  }
  cSfntFont strikes = cut;
  cSfntStrikeImage box{1, 4, 4, 0, 4, 5, {0xF0, 0x90, 0x90, 0xF0}};
  cSfntStrikeImage both{8, 4, 9, 0, 4, 10, {0, 2, 0, 1, 0, 0, 0, 1, 5, 0}};
  SfntAddStrikes(strikes, {{8, 8, 1, 1, {box, both}}, {12, 12, 1, 1, {box}}});
  SfntAddStrikeScale(strikes, 9, 9, 8, 8);
  // Layout inputs: flags, width / 2, character and line spacing, suffix length, suffix, text.
  fs::create_directories(out / "fonts_text_layout", ec);
  auto layout = [&](const char* name, std::vector<uint8> head, const std::string& suffix, const std::string& text) {
    head.push_back(uint8(suffix.size()));
    head.insert(head.end(), suffix.begin(), suffix.end());
    head.insert(head.end(), text.begin(), text.end());
    return Write(out / "fonts_text_layout" / name, head);
  };
  const std::string thai = "\xE0\xB8\x81\xE0\xB9\x88\xE0\xB8\xB3 \xE0\xB8\x9B\xE0\xB8\xB4\xE0\xB9\x88";
  if (!layout("latin", {0x04, 40, 0, 0}, "...", "The quick brown fox\njumps over the lazy dog. Extraordinarily") ||
      !layout("words", {0x18, 10, 1, 0xFE}, "~", "\nab cd  ef\r\ngh ij") ||
      !layout("thai", {0x08, 30, 0, 2}, "...", thai + " " + thai) ||
      !layout("thai16", {0x06, 20, 0, 0}, "", std::string("\x01\x48\x33\x1B\x34\x0D\x38 \x01\x48", 10)) ||
      !layout("utf16", {0x25, 25, 0, 0}, "..", std::string("H\0i\0 \0\x01\x0E\x48\x0E\n\0", 12)))
    return false;
  return Write(out / "fonts_sfnt" / "dejavu_cut", cut.Bytes()) &&
         Write(out / "fonts_sfnt" / "strikes", strikes.Bytes()) &&
         Write(out / "fonts_sfnt" / "collection", SfntCollection({cut, strikes}));
}
JQ_SEED_WRITER(WriteFontSeeds);
