// The text renderer: path choice, the direct path through the font module's
// glyph blitter (offsets from a translated paint context), and the atlas path
// (shelf packing, the coverage table, passes and resets) on a draw target
// whose paint context cannot lock pixels.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <random>

#include "draw2d/JQDraw2DService.h"
#include "draw2d/JQDrawTarget.h"
#include "draw2d/JQPaintContext.h"
#include "draw2d/JQTextRenderer.h"
#include "draw2d_test_support.h"
#include "fonts/JQGlyphBlitter.h"
#include "recording_paint_context.h"

using namespace d2test;

namespace {

cIJQFont* FontKey(uintptr_t n) { return reinterpret_cast<cIJQFont*>(n * 16); }

// Coverage of w x h with value (x + y * 16 + 1) * 7 mod 256, kept alive by the test.
struct Glyph {
  std::vector<uint8> cov;
  cJQGlyphRun run{};
  Glyph(sint32 left, sint32 top, sint32 w, sint32 h, uint32 code) {
    cov.resize(size_t(w > 0 && h > 0 ? w * h : 1));
    for (sint32 y = 0; y < h; ++y)
      for (sint32 x = 0; x < w; ++x) cov[size_t(y * w + x)] = uint8((x + y * 16 + 1) * 7 + 200);
    run = {left, top, left + w, top + h, cov.data(), w, w, h, code};
  }
};

struct Renderer {
  cJQTextRenderer* r = new cJQTextRenderer();
  Renderer() { r->AddRef(); }
  ~Renderer() { r->Release(); }
  cJQTextRenderer* operator->() const { return r; }
};

TEST(TextRenderer, InterfaceAndCoverageTable) {
  Renderer r;
  cIJQGlyphRenderer* gr = nullptr;
  ASSERT_TRUE(r->QueryInterface(kIIDJQGlyphRenderer, reinterpret_cast<void**>(&gr)));
  EXPECT_EQ(gr->Release(), 1u);
  void* other = nullptr;
  EXPECT_FALSE(r->QueryInterface(kIIDJQDrawSurface, &other));
  EXPECT_TRUE(r->DetachFont(FontKey(1)));  // no cached glyphs: nothing to do
  r->SetAtlasSize(64, 32);
  ASSERT_NE(r->GetAtlas(), nullptr);
  EXPECT_EQ(r->GetAtlas()->GetWidth(), 64);
  cJQPixelFormat f;
  r->GetAtlas()->GetPixelFormat(&f);
  EXPECT_EQ(f.code, kPixelFormatA4R4G4B4);
  for (int i : {0, 15}) EXPECT_EQ(r->CoverageTable()[i], 0x0FFFu);
  for (int i : {240, 255}) EXPECT_EQ(r->CoverageTable()[i], 0xFFFFu);
  EXPECT_EQ(r->CoverageTable()[128], 0x8FFFu);
}

// The pixels a bare glyph blitter leaves for the same runs.
cJQRefPtr<cIJQDrawSurface> BlitterPicture(const std::vector<cJQGlyphRun>& runs, uint32 colour, sint32 dx = 0,
                                          sint32 dy = 0) {
  auto s = MakeSurface(48, 32, 9);
  s->Fill(0xFF000000u, nullptr);
  std::vector<cJQGlyphRun> moved = runs;
  for (cJQGlyphRun& g : moved) {
    g.left += dx;
    g.right += dx;
    g.top += dy;
    g.bottom += dy;
  }
  cJQGlyphBlitter b;
  b.AddRef();
  EXPECT_TRUE(b.BeginGlyphs(nullptr, s.get(), kGlyphModeBlend));
  b.DrawGlyphs(nullptr, s.get(), moved.data(), sint32(moved.size()), kGlyphModeBlend, &colour, nullptr);
  b.EndGlyphs(nullptr, s.get(), kGlyphModeBlend);
  return s;
}

void ExpectSame(cIJQDrawSurface* a, cIJQDrawSurface* b) {
  for (sint32 y = 0; y < a->GetHeight(); ++y)
    for (sint32 x = 0; x < a->GetWidth(); ++x) ASSERT_EQ(a->GetPixel(x, y), b->GetPixel(x, y)) << x << "," << y;
}

TEST(TextRenderer, PlainSurfaceTakesTheDirectPathWithoutOffset) {
  Renderer r;
  Glyph a(2, 3, 5, 6, 'A'), ctrl(10, 3, 4, 4, 31), b(20, 5, 7, 5, 'b');
  const std::vector<cJQGlyphRun> runs{a.run, ctrl.run, b.run};
  auto s = MakeSurface(48, 32, 9);
  s->Fill(0xFF000000u, nullptr);
  const uint32 colour = 0xFF30C0F0u;
  ASSERT_TRUE(r->BeginGlyphs(FontKey(1), s.get(), kGlyphModeBlend));
  EXPECT_TRUE(r->IsDirectPath());
  EXPECT_EQ(r->DirectOffset().x, 0);
  EXPECT_TRUE(s->IsLocked());  // the blitter's lock
  EXPECT_TRUE(r->DrawGlyphs(FontKey(1), s.get(), runs.data(), 3, kGlyphModeBlend, &colour, nullptr));
  EXPECT_TRUE(r->EndGlyphs(FontKey(1), s.get(), kGlyphModeBlend));
  EXPECT_FALSE(s->IsLocked());
  EXPECT_EQ(r->GetAtlas(), nullptr);  // the direct path needs no atlas
  ExpectSame(s.get(), BlitterPicture(runs, colour).get());
  // The control character was skipped.
  EXPECT_EQ(s->GetPixel(11, 4), 0xFF000000u);
}

TEST(TextRenderer, TranslatedDrawTargetShiftsTheRuns) {
  CanvasFrameWork canvas;
  ServiceOnFrameWork service;
  cJQRefPtr<cIJQDrawSurface> target;
  cJQRefPtr<cIJQDrawTarget> dt;
  ASSERT_TRUE(service.NewTargetSurface(48, 32, target, dt));
  dt->BeginDraw();
  target->Fill(0xFF000000u, nullptr);
  dt->EndDraw();
  dt->GetPaintContext()->Translate({6, 4});
  cIJQDrawSurface* plain = target.get();
  Renderer r;
  Glyph a(2, 3, 5, 6, 'A'), b(20, 5, 7, 5, 'b');
  const std::vector<cJQGlyphRun> runs{a.run, b.run};
  const uint32 colour = 0xFFF08020u;
  const cJQDrawRect clip{0, 0, 24, 32};  // cuts the second glyph at x 24 before the shift
  ASSERT_TRUE(r->BeginGlyphs(FontKey(1), target.get(), kGlyphModeBlend));
  EXPECT_TRUE(r->IsDirectPath());
  EXPECT_EQ(r->DirectOffset().x, 6);
  EXPECT_EQ(r->DirectOffset().y, 4);
  r->DrawGlyphs(FontKey(1), target.get(), runs.data(), 2, kGlyphModeBlend, &colour, &clip);
  r->EndGlyphs(FontKey(1), target.get(), kGlyphModeBlend);
  // The caller's runs stay as given; the picture is the shifted one, clipped
  // by the shifted clip.
  EXPECT_EQ(runs[0].left, 2);
  auto want = MakeSurface(48, 32, 9);
  want->Fill(0xFF000000u, nullptr);
  {
    std::vector<cJQGlyphRun> moved = runs;
    for (cJQGlyphRun& g : moved) g.left += 6, g.right += 6, g.top += 4, g.bottom += 4;
    const cJQDrawRect shifted{6, 4, 30, 36};
    cJQGlyphBlitter bl;
    bl.AddRef();
    bl.BeginGlyphs(nullptr, want.get(), kGlyphModeBlend);
    bl.DrawGlyphs(nullptr, want.get(), moved.data(), 2, kGlyphModeBlend, &colour, &shifted);
    bl.EndGlyphs(nullptr, want.get(), kGlyphModeBlend);
  }
  ExpectSame(plain, want.get());
  EXPECT_NE(plain->GetPixel(8, 7), 0xFF000000u);
  EXPECT_EQ(plain->GetPixel(30, 10), 0xFF000000u);
}

// On the direct path the glyphs keep to the paint context's clip, as every
// other drawing on the target does (the atlas path draws through that
// context and keeps to it as well), cut by the caller's clip; a caller's clip
// reaching the ends of the coordinate range survives the shift by the
// translation.
TEST(TextRenderer, DirectPathKeepsToThePaintContextsClip) {
  constexpr sint32 kMin = std::numeric_limits<sint32>::min(), kMax = std::numeric_limits<sint32>::max();
  struct Case {
    const char* what;
    cJQDrawRect contextClip;  // before the translation (6, 4)
    bool withClip;
    cJQDrawRect clip;
    cJQDrawRect want;  // target pixels
  };
  const Case cases[] = {
      {"the paint context's clip", {5, 0, 24, 32}, false, {}, {11, 4, 30, 32}},
      {"both clips", {5, 0, 24, 32}, true, {0, 3, 22, 7}, {11, 7, 28, 11}},
      {"a clip to the ends of the range", {kMin, kMin, kMax, kMax}, true, {kMin, kMin, kMax, kMax}, {0, 0, 48, 32}},
  };
  CanvasFrameWork canvas;
  ServiceOnFrameWork service;
  Glyph a(2, 3, 5, 6, 'A'), b(20, 5, 7, 5, 'b');
  const std::vector<cJQGlyphRun> runs{a.run, b.run};
  const uint32 colour = 0xFFF08020u;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    cJQRefPtr<cIJQDrawSurface> target;
    cJQRefPtr<cIJQDrawTarget> dt;
    ASSERT_TRUE(service.NewTargetSurface(48, 32, target, dt));
    dt->BeginDraw();
    target->Fill(0xFF000000u, nullptr);
    dt->EndDraw();
    cIJQPaintContext* pc = dt->GetPaintContext();
    pc->Translate({6, 4});
    pc->IntersectClip(c.contextClip);
    Renderer r;
    ASSERT_TRUE(r->BeginGlyphs(FontKey(1), target.get(), kGlyphModeBlend));
    ASSERT_TRUE(r->IsDirectPath());
    r->DrawGlyphs(FontKey(1), target.get(), runs.data(), 2, kGlyphModeBlend, &colour, c.withClip ? &c.clip : nullptr);
    r->EndGlyphs(FontKey(1), target.get(), kGlyphModeBlend);
    auto want = MakeSurface(48, 32, 9);
    want->Fill(0xFF000000u, nullptr);
    std::vector<cJQGlyphRun> moved = runs;
    for (cJQGlyphRun& g : moved) g.left += 6, g.right += 6, g.top += 4, g.bottom += 4;
    cJQGlyphBlitter bl;
    bl.AddRef();
    bl.BeginGlyphs(nullptr, want.get(), kGlyphModeBlend);
    bl.DrawGlyphs(nullptr, want.get(), moved.data(), 2, kGlyphModeBlend, &colour, &c.want);
    bl.EndGlyphs(nullptr, want.get(), kGlyphModeBlend);
    ExpectSame(target.get(), want.get());
    EXPECT_NE(target->GetPixel(12, 9), 0xFF000000u);
  }
}

struct AtlasFixture : ::testing::Test {
  RecordingPaintContext pc;
  cJQRefPtr<cIJQDrawSurface> plain = MakeSurface(64, 64, 9);
  cJQRefPtr<cIJQDrawSurface> target = d2test::DrawTargetOver(&pc, plain.get());
  Renderer r;
  const uint32 colour = 0xFF336699u;

  void Draw(cIJQFont* font, const std::vector<cJQGlyphRun>& runs, sint32 mode = kGlyphModeBlend,
            const uint32* colours = nullptr) {
    ASSERT_TRUE(r->BeginGlyphs(font, target.get(), mode));
    ASSERT_FALSE(r->IsDirectPath());
    EXPECT_TRUE(r->DrawGlyphs(font, target.get(), runs.data(), sint32(runs.size()), mode,
                              colours ? colours : &colour, nullptr));
    EXPECT_TRUE(r->EndGlyphs(font, target.get(), mode));
  }
  cJQDrawPoint At(cIJQFont* font, uint32 code) {
    cJQDrawPoint p{-1, -1};
    EXPECT_TRUE(r->FindPosition(font, code, &p)) << code;
    return p;
  }
  size_t Count(const std::string& what) const {
    size_t n = 0;
    for (size_t p = pc.log.find(what); p != std::string::npos; p = pc.log.find(what, p + 1)) ++n;
    return n;
  }
};

TEST_F(AtlasFixture, CountZeroSetsAndRestoresState) {
  ASSERT_TRUE(r->BeginGlyphs(FontKey(1), target.get(), kGlyphModeBlend));
  EXPECT_FALSE(r->IsDirectPath());
  ASSERT_NE(r->GetAtlas(), nullptr);
  EXPECT_EQ(r->GetAtlas()->GetWidth(), 256);
  pc.log.clear();
  EXPECT_TRUE(r->DrawGlyphs(FontKey(1), target.get(), nullptr, 0, kGlyphModeBlend, &colour, nullptr));
  EXPECT_EQ(pc.log,
            "SetColor FF336699\nPushState\nPushAttributes\nSetBlendMode 3\nSetModulate\nClearTexture\n"
            "SetBlendMode 0\nSetModulate\nPopAttributes\nPopState\n");
  EXPECT_TRUE(r->EndGlyphs(FontKey(1), target.get(), kGlyphModeBlend));
}

TEST_F(AtlasFixture, ShelvesPassesAndCoverage) {
  Glyph a(10, 20, 5, 6, 'A'), zero(0, 0, 0, 0, ' '), ctrl(30, 20, 3, 4, 7), a2(40, 20, 5, 6, 'A');
  Draw(FontKey(1), {a.run, zero.run, ctrl.run, a2.run});
  // Positions along the first shelf with a one-pixel gutter; the zero-size
  // glyph takes a position too; control characters are drawn here.
  EXPECT_EQ(At(FontKey(1), 'A').x, 0);
  EXPECT_EQ(At(FontKey(1), ' ').x, 6);
  EXPECT_EQ(At(FontKey(1), 7).x, 7);
  EXPECT_EQ(At(FontKey(1), 7).y, 0);
  // Pass 1 finds nothing, pass 2 adds and draws all four (the repeated 'A' found).
  EXPECT_EQ(Count("FillRect"), 4u);
  EXPECT_NE(pc.log.find("SetTexture 10,20\nFillRect {10,20,15,26}"), std::string::npos);
  EXPECT_NE(pc.log.find("SetTexture 23,20\nFillRect {30,20,33,24}"), std::string::npos);
  EXPECT_NE(pc.log.find("SetTexture 40,20\nFillRect {40,20,45,26}"), std::string::npos);
  // The atlas holds the coverage through the table.
  cIJQDrawSurface* atlas = r->GetAtlas();
  EXPECT_EQ(atlas->GetPixel(1, 2), r->CoverageTable()[a.cov[2 * 5 + 1]]);
  EXPECT_EQ(atlas->GetPixel(5, 0), 0u);  // gutter
  // Drawn again: found in the first pass, nothing added.
  pc.log.clear();
  Draw(FontKey(1), {a.run});
  EXPECT_EQ(Count("ClearTexture"), 1u);  // only the closing one
  EXPECT_EQ(Count("FillRect"), 1u);
}

TEST_F(AtlasFixture, FullAtlasDropsEveryFont) {
  r->SetAtlasSize(16, 16);
  Glyph one(0, 0, 6, 6, 'a'), two(0, 0, 6, 6, 'b'), three(0, 0, 6, 6, 'c'), four(0, 0, 10, 6, 'd');
  Draw(FontKey(1), {one.run, two.run});  // shelf 0 (height 7): x 0 and 7
  Draw(FontKey(2), {three.run});         // shelf 1 at y 7 (height 6)
  EXPECT_EQ(At(FontKey(2), 'c').x, 0);
  EXPECT_EQ(At(FontKey(2), 'c').y, 7);
  // 'd' cannot fit: the atlas is reset and every font's positions dropped.
  pc.log.clear();
  Draw(FontKey(2), {four.run});
  cJQDrawPoint p;
  EXPECT_FALSE(r->FindPosition(FontKey(1), 'a', &p));
  EXPECT_FALSE(r->FindPosition(FontKey(2), 'c', &p));
  EXPECT_EQ(At(FontKey(2), 'd').x, 0);
  EXPECT_EQ(At(FontKey(2), 'd').y, 0);
  EXPECT_EQ(Count("FillRect"), 1u);
  // DetachFont drops that font's positions only.
  Draw(FontKey(1), {one.run});
  EXPECT_TRUE(r->DetachFont(FontKey(2)));
  EXPECT_FALSE(r->FindPosition(FontKey(2), 'd', &p));
  EXPECT_TRUE(r->FindPosition(FontKey(1), 'a', &p));
}

TEST_F(AtlasFixture, OversizeGlyphStaysUndrawnAndTheLoopEnds) {
  r->SetAtlasSize(16, 16);
  Glyph big(0, 0, 16, 4, 'W'), small(20, 0, 3, 3, 'i');
  Draw(FontKey(1), {big.run, small.run});
  cJQDrawPoint p;
  EXPECT_FALSE(r->FindPosition(FontKey(1), 'W', &p));
  EXPECT_TRUE(r->FindPosition(FontKey(1), 'i', &p));
  EXPECT_EQ(Count("FillRect"), 1u);
  // Nothing was written outside the atlas: its pixels past the small glyph stay 0.
  EXPECT_EQ(r->GetAtlas()->GetPixel(15, 15), 0u);
}

TEST_F(AtlasFixture, MoreThanOneBatch) {
  std::vector<Glyph> glyphs;
  for (uint32 i = 0; i < 70; ++i) glyphs.emplace_back(sint32(i), 0, 2, 2, 100 + i);
  std::vector<cJQGlyphRun> runs;
  for (const Glyph& g : glyphs) runs.push_back(g.run);
  Draw(FontKey(1), runs);
  EXPECT_EQ(Count("FillRect"), 70u);
  // 64 added and drawn, then the remaining six after one empty pass.
  // The first batch of 64 is drawn before the atlas takes the 65th glyph.
  const size_t last = pc.log.find("FillRect {63,0,65,2}"), next = pc.log.find("FillRect {64,0,66,2}");
  ASSERT_NE(last, std::string::npos);
  ASSERT_NE(next, std::string::npos);
  EXPECT_EQ(pc.log.find("FillRect", last + 1), next);
  const size_t update = pc.log.find("ClearTexture", last);
  EXPECT_LT(update, next);
  EXPECT_EQ(At(FontKey(1), 169).x, 69 * 3);
  EXPECT_EQ(At(FontKey(1), 169).y, 0);
}

TEST_F(AtlasFixture, NoAtlasDrawsNothing) {
  r->SetAtlasSize(0, 0);  // the atlas surface cannot be created
  EXPECT_EQ(r->GetAtlas(), nullptr);
  Glyph a(0, 0, 3, 3, 'x');
  Draw(FontKey(1), {a.run});
  EXPECT_EQ(Count("FillRect"), 0u);
  EXPECT_EQ(Count("SetTexture"), 0u);
  EXPECT_NE(pc.log.find("PopState"), std::string::npos);  // the state is still restored
}

TEST_F(AtlasFixture, ColourTableDrawsTheTextColour) {
  std::vector<uint32> table(256, 0xFF112233u);  // background at the head
  table[255] = 0xFFCC8844u;                     // text colour at the end
  Glyph a(0, 0, 3, 3, 'x');
  Draw(FontKey(1), {a.run}, kGlyphModeColorTable, table.data());
  EXPECT_EQ(pc.log.find("SetColor FF112233"), std::string::npos);
  EXPECT_NE(pc.log.find("SetColor FFCC8844"), std::string::npos);
}

}  // namespace

// ---- End to end: a DejaVu font of the font manager with this renderer set.

#include "fonts/JQFontIf.h"
#include "fonts/JQFontManager.h"

namespace {

constexpr const char* kDejaVuSans = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

struct TextWorld : ::testing::Test {
  CanvasFrameWork canvas;
  cJQDraw2DService* service = new cJQDraw2DService();
  cJQFontManager* manager = nullptr;
  cJQTextRenderer* renderer = new cJQTextRenderer();
  cIJQFont* font = nullptr;
  // The renderer keeps the last paint context it drew through until it is
  // released, so the test's stand-in context outlives the renderer.
  RecordingPaintContext refusing;

  // The pixels of `text` (by default "Roomwright 2D") drawn in `colour` at
  // (x, y) over `back` on a w x h picture: on the direct path (a buffer of the
  // 2D service) or through the atlas (a plain surface behind `real` wrapped in
  // a context that refuses pixel locks), with or without a clip.
  void DrawBothWays(cIJQPaintContext* real, bool atlas, sint32 w, sint32 h, sint32 x, sint32 y, uint32 back,
                    const cJQDrawRect* clip, std::vector<uint32>* out, const char* text = "Roomwright 2D",
                    uint32 colour = 0xFFF0E0A0u) {
    const sint32 length = sint32(std::strlen(text));
    cJQRefPtr<cIJQDrawSurface> pixels;
    out->clear();
    if (atlas) {
      pixels = MakeSurface(w, h, kPixelFormatA8R8G8B8);
      pixels->Fill(back, nullptr);
      ASSERT_TRUE(real->SetTarget(pixels.get()));
      refusing.inner = real;
      auto t = d2test::DrawTargetOver(&refusing, pixels.get());
      ASSERT_TRUE(font->DrawText(t.get(), x, y, text, length, colour, kFontNoColor, clip, nullptr));
    } else {
      cIJQDrawSurface* raw = nullptr;
      ASSERT_TRUE(service->CreateSurface(&raw, w, h, kPixelFormatA8R8G8B8));
      pixels.Attach(raw);
      cJQRefPtr<cIJQDrawTarget> dt;
      ASSERT_TRUE(pixels->QueryInterface(kIIDJQDrawTarget, dt.AsOutVoid()));
      dt->BeginDraw();
      pixels->Fill(back, nullptr);
      dt->EndDraw();
      ASSERT_TRUE(font->DrawText(pixels.get(), x, y, text, length, colour, kFontNoColor, clip, nullptr));
    }
    for (sint32 yy = 0; yy < h; ++yy)
      for (sint32 xx = 0; xx < w; ++xx) out->push_back(pixels->GetPixel(xx, yy));
  }

  void SetUp() override {
    service->AddRef();
    ASSERT_TRUE(JQFrameWorkInstance()->RegisterService(service));
    service->Start();
    renderer->AddRef();
    manager = static_cast<cJQFontManager*>(static_cast<cIJQFontManager*>(JQNewFontManager()));
    manager->AddRef();
    manager->Init();
    manager->SetGlyphRenderer(renderer);
    ASSERT_TRUE(manager->AddFontFile(cJQString(kDejaVuSans))) << "fonts-dejavu-core is needed";
    font = manager->CreateFont(cJQString("DejaVu Sans"), kFontPitchProportional, 18, 0, false);
    ASSERT_NE(font, nullptr);
    font->SetRenderMode(kFontRenderBlend);
  }
  void TearDown() override {
    // A font made unshared is the caller's alone: the manager's ReleaseFont does
    // not release fonts it does not list.
    if (font) font->Release();
    manager->SetGlyphRenderer(nullptr);
    manager->Shutdown();
    manager->Release();
    renderer->Release();
    service->Stop();
    JQFrameWorkInstance()->UnregisterService(service);
    service->Release();
  }
  void Text(cIJQDrawSurface* s) {
    const char text[] = "Roomwright 2D";
    ASSERT_TRUE(font->DrawText(s, 3, 2, text, sint32(sizeof text - 1), 0xFFF0E0A0u, kFontNoColor, nullptr, nullptr));
  }
};

TEST_F(TextWorld, DirectAndAtlasPicturesAgree) {
  // Direct: a buffer of the 2D service.
  cIJQDrawSurface* raw = nullptr;
  ASSERT_TRUE(service->CreateSurface(&raw, 160, 32, kPixelFormatA8R8G8B8));
  cJQRefPtr<cIJQDrawSurface> direct;
  direct.Attach(raw);
  cJQRefPtr<cIJQDrawTarget> dt;
  ASSERT_TRUE(direct->QueryInterface(kIIDJQDrawTarget, dt.AsOutVoid()));
  dt->BeginDraw();
  direct->Fill(0xFF000000u, nullptr);
  dt->EndDraw();
  Text(direct.get());
  EXPECT_EQ(renderer->GetAtlas(), nullptr);  // the direct path needs none
  EXPECT_TRUE(renderer->IsDirectPath());

  // Atlas: a draw target whose paint context refuses pixel locks, drawing
  // through a real paint context onto a plain surface.
  auto plain = MakeSurface(160, 32, kPixelFormatA8R8G8B8);
  plain->Fill(0xFF000000u, nullptr);
  cIJQUnknown* o = JQNewPaintContext();
  cJQRefPtr<cIJQPaintContext> real;
  ASSERT_TRUE(o->QueryInterface(kIIDJQPaintContext, real.AsOutVoid()));
  ASSERT_TRUE(real->SetTarget(plain.get()));
  refusing.inner = real.get();
  {
    auto atlasTarget = d2test::DrawTargetOver(&refusing, plain.get());
    Text(atlasTarget.get());
    EXPECT_FALSE(renderer->IsDirectPath());
    EXPECT_NE(refusing.log.find("SetTexture"), std::string::npos);
  }
  ASSERT_NE(renderer->GetAtlas(), nullptr);
  // Equal up to the atlas's 4-bit coverage.
  sint32 lit = 0;
  for (sint32 y = 0; y < 32; ++y)
    for (sint32 x = 0; x < 160; ++x) {
      const uint32 a = direct->GetPixel(x, y), b = plain->GetPixel(x, y);
      if (a != 0xFF000000u) ++lit;
      for (int shift : {0, 8, 16})
        ASSERT_NEAR(int(a >> shift & 255), int(b >> shift & 255), 24) << x << "," << y;
    }
  EXPECT_GT(lit, 200);
}


// Text under a clip, on the direct path and through the atlas: inside the
// clip exactly the unclipped picture, outside it nothing drawn.
TEST_F(TextWorld, ClippedTextIsTheUnclippedTextCut) {
  constexpr uint32 kBack = 0xFF000000u;
  const sint32 w = 96, h = 28;
  cIJQUnknown* o = JQNewPaintContext();
  cJQRefPtr<cIJQPaintContext> real;
  ASSERT_TRUE(o->QueryInterface(kIIDJQPaintContext, real.AsOutVoid()));
  const auto draw = [&](bool atlas, const cJQDrawRect* clip, std::vector<uint32>* out) {
    DrawBothWays(real.get(), atlas, w, h, 3, 2, kBack, clip, out);
  };
  std::mt19937 rng(0x7E47);
  for (const bool atlas : {false, true}) {
    std::vector<uint32> full, cut;
    draw(atlas, nullptr, &full);
    ASSERT_GT(std::count_if(full.begin(), full.end(), [](uint32 p) { return p != kBack; }), 100);
    for (int round = 0; round < 24; ++round) {
      const sint32 l = sint32(rng() % 110) - 10, t = sint32(rng() % 40) - 8;
      const cJQDrawRect clip{l, t, l + sint32(rng() % 60), t + sint32(rng() % 30)};
      draw(atlas, &clip, &cut);
      for (sint32 y = 0; y < h; ++y)
        for (sint32 x = 0; x < w; ++x) {
          const bool in = x >= clip.left && x < clip.right && y >= clip.top && y < clip.bottom;
          ASSERT_EQ(cut[size_t(y * w + x)], in ? full[size_t(y * w + x)] : kBack)
              << (atlas ? "atlas" : "direct") << " clip " << clip.left << "," << clip.top << "," << clip.right
              << "," << clip.bottom << " pixel " << x << "," << y;
        }
    }
  }
}

}  // namespace

namespace {

// A font whose glyph shapes change (its caches emptied by a new scale) draws
// its new glyphs through the atlas, never the regions its old ones took.
TEST_F(TextWorld, AtlasRedrawsGlyphsWhoseShapesChanged) {
  const sint32 w = 200, h = 48;
  const char text[] = "Roomwright";
  cIJQUnknown* o = JQNewPaintContext();
  cJQRefPtr<cIJQPaintContext> real;
  ASSERT_TRUE(o->QueryInterface(kIIDJQPaintContext, real.AsOutVoid()));
  const auto picture = [&](bool atlas, std::vector<uint32>* out) {
    DrawBothWays(real.get(), atlas, w, h, 2, 1, 0xFF000000u, nullptr, out, text, 0xFFFFFFFFu);
  };
  // Each change empties the font's caches or switches to its other cache; the
  // atlas then holds the glyphs as they were before it.
  const std::function<void()> changes[] = {[&] { font->SetScale(2.0f, 2.0f); },
                                           [&] { font->SetRenderMode(kFontRenderMono); },
                                           [&] { font->SetGamma(3.0f); }};
  std::vector<uint32> before, direct, atlas;
  for (size_t k = 0; k < std::size(changes); ++k) {
    SCOPED_TRACE(k);
    picture(true, &before);
    changes[k]();
    picture(false, &direct);
    picture(true, &atlas);
    sint32 lit = 0;
    for (size_t i = 0; i < direct.size(); ++i) {
      if (direct[i] != 0xFF000000u) ++lit;
      for (int shift : {0, 8, 16})
        ASSERT_NEAR(int(direct[i] >> shift & 255), int(atlas[i] >> shift & 255), 24)
            << sint32(i) % w << "," << sint32(i) / w;
    }
    EXPECT_GT(lit, 400);
  }
}

}  // namespace

namespace {

// Text far outside the target, and under empty, inverted, one-pixel and
// oversized clips, on both paths: nothing lands outside the target or the clip.
TEST_F(TextWorld, FarPositionsAndDegenerateClips) {
  constexpr uint32 kBack = 0xFF000000u;
  const sint32 w = 96, h = 28;
  cIJQUnknown* o = JQNewPaintContext();
  cJQRefPtr<cIJQPaintContext> real;
  ASSERT_TRUE(o->QueryInterface(kIIDJQPaintContext, real.AsOutVoid()));
  const auto draw = [&](bool atlas, sint32 x, sint32 y, const cJQDrawRect* clip, std::vector<uint32>* out) {
    DrawBothWays(real.get(), atlas, w, h, x, y, kBack, clip, out);
  };
  const auto lit = [&](const std::vector<uint32>& p) {
    return std::count_if(p.begin(), p.end(), [&](uint32 v) { return v != kBack; });
  };
  for (const bool atlas : {false, true}) {
    SCOPED_TRACE(atlas ? "atlas" : "direct");
    std::vector<uint32> full, cut;
    draw(atlas, 3, 2, nullptr, &full);
    ASSERT_GT(lit(full), 100);
    for (const sint32 far : {1 << 15, 1 << 20, 1 << 30, -(1 << 15), -(1 << 20), -(1 << 30)}) {
      draw(atlas, far, 2, nullptr, &cut);
      EXPECT_EQ(lit(cut), 0) << far;
      draw(atlas, 3, far, nullptr, &cut);
      EXPECT_EQ(lit(cut), 0) << far;
      const cJQDrawRect around{far - 8, far - 8, far + 200, far + 40};
      draw(atlas, far, far, &around, &cut);
      EXPECT_EQ(lit(cut), 0) << far;
    }
    // A clip far larger than the target is the unclipped picture.
    const cJQDrawRect huge{-(1 << 30), -(1 << 30), 1 << 30, 1 << 30};
    draw(atlas, 3, 2, &huge, &cut);
    EXPECT_EQ(cut, full);
    for (const cJQDrawRect& none : {cJQDrawRect{10, 5, 10, 20}, cJQDrawRect{40, 20, 10, 5}, cJQDrawRect{0, 0, 0, 0}}) {
      draw(atlas, 3, 2, &none, &cut);
      EXPECT_EQ(lit(cut), 0) << none.left << "," << none.top << "," << none.right << "," << none.bottom;
    }
    // One pixel: at most that pixel changes, and it is the unclipped one.
    for (sint32 i = 0; i < w * h; ++i) {
      if (full[size_t(i)] == kBack) continue;
      const cJQDrawRect one{i % w, i / w, i % w + 1, i / w + 1};
      draw(atlas, 3, 2, &one, &cut);
      for (sint32 j = 0; j < w * h; ++j) ASSERT_EQ(cut[size_t(j)], j == i ? full[size_t(i)] : kBack) << i << " " << j;
      break;
    }
  }
}

}  // namespace
