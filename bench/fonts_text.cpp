// Text drawing of the font object beside FreeType and pixman (references only,
// linked into this benchmark and never into the program).
// Goal: at least 0.8x the reference's speed, aiming for parity.
//  - BM_DrawTextWarm: a 1,000-character paragraph (ten lines of 100) in DejaVu
//    Sans 12 px, mode 3, onto a 800x200 A8R8G8B8 surface, glyphs already cached.
//  - BM_DrawTextFirst: the same with empty caches (the font closed and opened
//    again each time), so every distinct glyph is rendered and cached once.
//  - BM_PixmanText: FreeType-rendered glyphs cached once as A8 images and
//    composited with pixman's OVER from a solid colour through them, at the
//    same pen positions.
// Items are characters.
#include <benchmark/benchmark.h>
#include <pixman.h>

#include <cstring>
#include <string>
#include <vector>

#include "draw2d/JQDrawSurface.h"
#include "fonts/JQFont.h"
#include "fonts/tests/FreeTypeOracle.h"

namespace {

constexpr sint32 kW = 800, kH = 200, kLines = 10, kLineChars = 100;

const std::string& Line(int i) {
  static std::vector<std::string> lines = [] {
    const std::string words = "The quick brown fox jumps over the lazy dog; Pack my box with five dozen liquor jugs. ";
    std::vector<std::string> out;
    std::string all;
    while (all.size() < size_t(kLines * kLineChars)) all += words;
    for (int l = 0; l < kLines; ++l) out.push_back(all.substr(size_t(l * kLineChars), kLineChars));
    return out;
  }();
  return lines[size_t(i)];
}

struct cSetup {
  cJQFont* font = nullptr;
  cJQRefPtr<cIJQDrawSurface> surface;
  cSetup() {
    font = new cJQFont();
    font->AddRef();
    font->SetFilePath(cJQString(DejaVuPath("DejaVuSans.ttf").c_str()));
    font->SetSize(12);
    font->SetRenderMode(kFontRenderBlend);
    font->Open();
    cIJQUnknown* object = JQNewDrawSurface();
    object->QueryInterface(kIIDJQDrawSurface, surface.AsOutVoid());
    surface->Create(kW, kH, kPixelFormatA8R8G8B8, 32);
    surface->Fill(0xFF000000, nullptr);
  }
  ~cSetup() { font->Release(); }
  void DrawParagraph() {
    for (int l = 0; l < kLines; ++l) {
      const std::string& s = Line(l);
      font->DrawText(surface.get(), 0, l * 18, s.data(), sint32(s.size()), 0xFFFFFFFF, kFontNoColor, nullptr,
                     nullptr);
    }
  }
};

void BM_DrawTextWarm(benchmark::State& state) {
  cSetup setup;
  if (!setup.font->IsOpen()) {
    state.SkipWithError("DejaVu Sans is needed");
    return;
  }
  setup.DrawParagraph();
  for (auto _ : state) {
    setup.DrawParagraph();
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kLines * kLineChars);
}
BENCHMARK(BM_DrawTextWarm);

void BM_DrawTextFirst(benchmark::State& state) {
  cSetup setup;
  if (!setup.font->IsOpen()) {
    state.SkipWithError("DejaVu Sans is needed");
    return;
  }
  for (auto _ : state) {
    state.PauseTiming();
    setup.font->Close();
    setup.font->Open();
    state.ResumeTiming();
    setup.DrawParagraph();
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kLines * kLineChars);
}
BENCHMARK(BM_DrawTextFirst);

struct cPixmanGlyph {
  pixman_image_t* mask = nullptr;
  std::vector<uint8> pixels;
  sint32 left = 0, top = 0, width = 0, height = 0, advance = 0;
};

void BM_PixmanText(benchmark::State& state) {
  cSetup setup;  // our advances and ascent give the same pen positions
  cFreeTypeLibrary ft;
  cFreeTypeFace face(ft.library, DejaVuPath("DejaVuSans.ttf"));
  if (!face.face || !setup.font->IsOpen()) {
    state.SkipWithError("DejaVu Sans is needed");
    return;
  }
  FT_Set_Pixel_Sizes(face.face, 12, 12);
  std::vector<cPixmanGlyph> glyphs(128);
  for (int c = 32; c < 127; ++c) {
    cPixmanGlyph& g = glyphs[size_t(c)];
    FT_Load_Glyph(face.face, FT_Get_Char_Index(face.face, FT_ULong(c)), FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP);
    FT_Render_Glyph(face.face->glyph, FT_RENDER_MODE_NORMAL);
    const FT_Bitmap& b = face.face->glyph->bitmap;
    g.left = face.face->glyph->bitmap_left;
    g.top = face.face->glyph->bitmap_top;
    g.width = sint32(b.width);
    g.height = sint32(b.rows);
    g.advance = setup.font->FindGlyph(uint32(c))->advance;
    if (g.width == 0 || g.height == 0) continue;
    const sint32 stride = (g.width + 3) & ~3;
    g.pixels.assign(size_t(stride) * size_t(g.height), 0);
    for (sint32 r = 0; r < g.height; ++r) {
      std::memcpy(g.pixels.data() + r * stride, b.buffer + r * b.pitch, size_t(g.width));
    }
    g.mask = pixman_image_create_bits(PIXMAN_a8, g.width, g.height, reinterpret_cast<uint32_t*>(g.pixels.data()),
                                      stride);
  }
  std::vector<uint32_t> target(size_t(kW) * kH, 0xFF000000u);
  pixman_image_t* dest = pixman_image_create_bits(PIXMAN_a8r8g8b8, kW, kH, target.data(), kW * 4);
  const pixman_color_t white = {0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF};
  pixman_image_t* solid = pixman_image_create_solid_fill(&white);
  const sint32 ascent = setup.font->GetAscent();
  for (auto _ : state) {
    for (int l = 0; l < kLines; ++l) {
      sint32 pen = 0;
      for (char ch : Line(l)) {
        const cPixmanGlyph& g = glyphs[size_t(uint8(ch)) & 127];
        if (g.mask) {
          pixman_image_composite32(PIXMAN_OP_OVER, solid, g.mask, dest, 0, 0, 0, 0, pen + g.left,
                                   l * 18 + ascent - g.top, g.width, g.height);
        }
        pen += g.advance;
      }
    }
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kLines * kLineChars);
  for (cPixmanGlyph& g : glyphs) {
    if (g.mask) pixman_image_unref(g.mask);
  }
  pixman_image_unref(solid);
  pixman_image_unref(dest);
}
BENCHMARK(BM_PixmanText);

}  // namespace
