// Text measurement and wrapping of the font object beside FreeType (a
// reference only, linked into this benchmark and never into the program).
// Goal: at least 0.8x the reference's speed, aiming for parity.
//  - BM_MeasureLatin / BM_MeasureThai: MeasureText of a 10 kB UTF-8 paragraph
//    (Latin, or Thai with tone marks, upper vowels and SARA AM) in DejaVu Sans
//    14 px, glyphs already cached.
//  - BM_WrapLatin / BM_WrapThai: WrapToLines of the same paragraph into a box
//    400 pixels wide and tall enough for every line.
//  - BM_FreeTypeLatin / BM_FreeTypeThai: the reference: the UTF-8 text decoded,
//    each character's glyph looked up (FT_Get_Char_Index) and its advance at
//    14 px summed with FT_Get_Advances (unhinted, the fast path).
// Items are bytes of text.
#include <benchmark/benchmark.h>

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_ADVANCES_H

#include <string>

#include "fonts/JQFont.h"

namespace {

const char* const kDejaVuSans = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
constexpr sint32 kSize = 14;
constexpr size_t kTextBytes = 10 * 1024;

const std::string& Paragraph(bool thai) {
  static const std::string latin = [] {
    const std::string words =
        "The quick brown fox jumps over the lazy dog; pack my box with five dozen liquor jugs. "
        "How vexingly quick daft zebras jump! Sphinx of black quartz, judge my vow. ";
    std::string s;
    while (s.size() + words.size() <= kTextBytes) s += words;
    return s;
  }();
  static const std::string thaiText = [] {
    // Words with tone marks, upper vowels, SARA AM and tall consonants, spaced.
    const std::string words =
        "\xE0\xB8\x81\xE0\xB9\x88\xE0\xB8\xB3 \xE0\xB8\x9B\xE0\xB8\xB4\xE0\xB9\x88\xE0\xB8\x99 "
        "\xE0\xB8\xA0\xE0\xB8\xB2\xE0\xB8\xA9\xE0\xB8\xB2\xE0\xB9\x84\xE0\xB8\x97\xE0\xB8\xA2 "
        "\xE0\xB8\x99\xE0\xB9\x89\xE0\xB8\xB3\xE0\xB8\x9D\xE0\xB8\xB1\xE0\xB9\x88\xE0\xB8\x87 ";
    std::string s;
    while (s.size() + words.size() <= kTextBytes) s += words;
    return s;
  }();
  return thai ? thaiText : latin;
}

struct cFontSetup {
  cJQFont* font = nullptr;
  cFontSetup() {
    font = new cJQFont();
    font->AddRef();
    font->SetFilePath(cJQString(kDejaVuSans));
    font->SetSize(kSize);
    font->Open();
  }
  ~cFontSetup() { font->Release(); }
};

void Measure(benchmark::State& state, bool thai) {
  cFontSetup setup;
  if (!setup.font->IsOpen()) {
    state.SkipWithError("DejaVu Sans is needed");
    return;
  }
  const std::string& text = Paragraph(thai);
  setup.font->MeasureText(text.data(), sint32(text.size()));  // warm the caches
  for (auto _ : state) benchmark::DoNotOptimize(setup.font->MeasureText(text.data(), sint32(text.size())));
  state.SetBytesProcessed(sint64(state.iterations()) * sint64(text.size()));
}

void Wrap(benchmark::State& state, bool thai) {
  cFontSetup setup;
  if (!setup.font->IsOpen()) {
    state.SkipWithError("DejaVu Sans is needed");
    return;
  }
  const std::string& text = Paragraph(thai);
  const cJQDrawRect box{0, 0, 400, 1000000};
  const cJQString suffix("...");
  cJQString lines(text.c_str());
  setup.font->WrapToLines(&lines, &suffix, box);  // warm the caches
  for (auto _ : state) {
    lines.AssignChars(text.data(), uint32(text.size()));
    setup.font->WrapToLines(&lines, &suffix, box);
    benchmark::DoNotOptimize(lines.Data());
  }
  state.SetBytesProcessed(sint64(state.iterations()) * sint64(text.size()));
}

// UTF-8 decoding of the reference (the text is well formed).
uint32 NextCodePoint(const std::string& s, size_t& i) {
  const uint8 b = uint8(s[i]);
  if (b < 0x80) {
    ++i;
    return b;
  }
  if (b < 0xE0) {
    const uint32 c = ((b & 0x1Fu) << 6) | (uint8(s[i + 1]) & 0x3Fu);
    i += 2;
    return c;
  }
  const uint32 c = ((b & 0x0Fu) << 12) | ((uint8(s[i + 1]) & 0x3Fu) << 6) | (uint8(s[i + 2]) & 0x3Fu);
  i += 3;
  return c;
}

void FreeTypeAdvances(benchmark::State& state, bool thai) {
  FT_Library library = nullptr;
  FT_Face face = nullptr;
  if (FT_Init_FreeType(&library) || FT_New_Face(library, kDejaVuSans, 0, &face) ||
      FT_Set_Pixel_Sizes(face, 0, kSize)) {
    state.SkipWithError("FreeType cannot open DejaVu Sans");
    if (library) FT_Done_FreeType(library);
    return;
  }
  const std::string& text = Paragraph(thai);
  for (auto _ : state) {
    FT_Fixed sum = 0;
    for (size_t i = 0; i < text.size();) {
      FT_Fixed advance = 0;
      FT_Get_Advances(face, FT_Get_Char_Index(face, NextCodePoint(text, i)), 1, FT_LOAD_NO_HINTING, &advance);
      sum += advance;
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetBytesProcessed(sint64(state.iterations()) * sint64(text.size()));
  FT_Done_Face(face);
  FT_Done_FreeType(library);
}

void BM_MeasureLatin(benchmark::State& state) { Measure(state, false); }
void BM_MeasureThai(benchmark::State& state) { Measure(state, true); }
void BM_WrapLatin(benchmark::State& state) { Wrap(state, false); }
void BM_WrapThai(benchmark::State& state) { Wrap(state, true); }
void BM_FreeTypeLatin(benchmark::State& state) { FreeTypeAdvances(state, false); }
void BM_FreeTypeThai(benchmark::State& state) { FreeTypeAdvances(state, true); }

}  // namespace

BENCHMARK(BM_MeasureLatin);
BENCHMARK(BM_WrapLatin);
BENCHMARK(BM_FreeTypeLatin);
BENCHMARK(BM_MeasureThai);
BENCHMARK(BM_WrapThai);
BENCHMARK(BM_FreeTypeThai);
