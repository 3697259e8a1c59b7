// The text renderer against references written from its rules alone, driven
// by seeded glyph runs: on the direct path the target's pixels against a
// per-pixel model of the glyph blitter (translation, the paint context's clip
// and the caller's clip, negative and far positions, pitch padding), and on
// the atlas path the whole atlas and the textured rectangles drawn against a
// model of the shelf packer and its passes, and the pixels a software paint
// context makes of them against the glyphs' 4-bit coverage.
#include <algorithm>
#include <cmath>
#include <iterator>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "draw2d/JQDraw2DService.h"
#include "draw2d/JQDrawTarget.h"
#include "draw2d/JQPaintContext.h"
#include "draw2d/JQTextRenderer.h"
#include "draw2d_test_support.h"
#include "fonts/tests/glyph_pixel_reference.h"
#include "recording_paint_context.h"

using namespace d2test;

namespace {

cIJQFont* ModelFont(uintptr_t n) { return reinterpret_cast<cIJQFont*>(n * 32); }

// ---- Direct path.

using glyphref::RefPixel;

struct SeededGlyph {
  std::vector<uint8> buffer;  // rows of `pitch` bytes, then guard bytes
  cJQGlyphRun run{};
};

uint8 SomeCoverage(std::mt19937& rng) {
  static const uint8 kEdges[] = {0, 0, 1, 15, 16, 127, 128, 240, 255, 255};
  return rng() % 2 ? kEdges[rng() % 10] : uint8(rng());
}

// A glyph of w x h seeded coverage with padded rows, its run at (x, y).
void Seed(std::mt19937& rng, SeededGlyph& g, sint32 x, sint32 y, sint32 w, sint32 h, uint32 code) {
  const sint32 pitch = w + sint32(rng() % 4);
  g.buffer.assign(size_t(pitch * h) + 8, 0xC8);
  for (sint32 r = 0; r < h; ++r)
    for (sint32 c = 0; c < w; ++c) g.buffer[size_t(r * pitch + c)] = SomeCoverage(rng);
  g.run = {x, y, x + w, y + h, g.buffer.data(), pitch, w, h, code};
}

bool Inside(const cJQDrawRect& r, sint64 x, sint64 y) {
  return x >= r.left && x < r.right && y >= r.top && y < r.bottom;
}

TEST(TextRendererModel, DirectPathPixelsMatchTheReference) {
  CanvasFrameWork canvas;
  ServiceOnFrameWork service;
  struct Format {
    sint32 code;
    uint32 bits;
  };
  const Format formats[] = {{kPixelFormatA8R8G8B8, 32}, {kPixelFormatR5G6B5, 16}, {kPixelFormatA4R4G4B4, 16},
                            {kPixelFormatX1R5G5B5, 16}};
  int drawn = 0;
  for (uint32 seed = 1; seed <= 300; ++seed) {
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    std::mt19937 rng(seed * 7919u);
    const Format f = formats[rng() % 4];
    const sint32 w = 1 + sint32(rng() % 13), h = 1 + sint32(rng() % 9);
    cIJQDrawSurface* raw = nullptr;
    ASSERT_TRUE(service->CreateSurface(&raw, w, h, f.code));
    cJQRefPtr<cIJQDrawSurface> target;
    target.Attach(raw);
    cJQRefPtr<cIJQDrawTarget> dt;
    ASSERT_TRUE(target->QueryInterface(kIIDJQDrawTarget, dt.AsOutVoid()));
    ASSERT_EQ(target->GetBitsPerPixel(), f.bits);
    std::vector<uint32> want(size_t(w * h));
    const uint32 mask = f.bits == 16 ? 0xFFFFu : 0xFFFFFFFFu;
    dt->BeginDraw();
    for (sint32 y = 0; y < h; ++y)
      for (sint32 x = 0; x < w; ++x) {
        const uint32 p = uint32(rng()) & mask;
        target->SetPixel(x, y, p);
        want[size_t(y * w + x)] = target->GetPixel(x, y);
      }
    dt->EndDraw();
    cIJQPaintContext* pc = dt->GetPaintContext();
    const cJQDrawPoint shift{sint32(rng() % 13) - 6, sint32(rng() % 11) - 5};
    pc->Translate(shift);
    // The paint context's clip, given in translated coordinates.
    bool contextClip = rng() % 2;
    cJQDrawRect context{};
    if (contextClip) {
      context.left = sint32(rng() % (w + 4)) - 2 - shift.x;
      context.top = sint32(rng() % (h + 4)) - 2 - shift.y;
      context.right = context.left + (rng() % 4 == 0 ? 1 : sint32(rng() % 12));
      context.bottom = context.top + (rng() % 4 == 0 ? 1 : sint32(rng() % 10));
      pc->IntersectClip(context);
    }
    bool withClip = rng() % 2;
    cJQDrawRect clip{};
    if (withClip) {
      clip.left = sint32(rng() % (w + 8)) - 4 - shift.x;
      clip.top = sint32(rng() % (h + 8)) - 4 - shift.y;
      clip.right = clip.left + (rng() % 5 == 0 ? 1 : sint32(rng() % 14) - 1);
      clip.bottom = clip.top + (rng() % 5 == 0 ? 1 : sint32(rng() % 12) - 1);
    }
    const sint32 mode = 1 + sint32(rng() % 3);
    std::vector<uint32> colours(256);
    for (uint32& c : colours) c = uint32(rng());
    if (rng() % 4 == 0) colours[0] = rng() % 2 ? 0 : 0xFFFFFFFFu;
    std::vector<SeededGlyph> glyphs(1 + rng() % 5);
    for (SeededGlyph& g : glyphs) {
      const sint32 gw = rng() % 8 == 0 ? 0 : 1 + sint32(rng() % 8), gh = rng() % 8 == 0 ? 0 : 1 + sint32(rng() % 7);
      sint32 x = sint32(rng() % (w + 3)) - 3 - shift.x, y = sint32(rng() % (h + 3)) - 3 - shift.y;
      if (rng() % 16 == 0) x = rng() % 2 ? -(1 << 30) : (1 << 30);
      Seed(rng, g, x, y, gw, gh, rng() % 10 == 0 ? uint32(rng() % 32) : 32 + rng() % 90);
    }
    std::vector<cJQGlyphRun> runs;
    for (const SeededGlyph& g : glyphs) runs.push_back(g.run);
    const std::vector<cJQGlyphRun> given = runs;

    cJQTextRenderer* r = new cJQTextRenderer();
    r->AddRef();
    ASSERT_TRUE(r->BeginGlyphs(ModelFont(1), target.get(), mode));
    ASSERT_TRUE(r->IsDirectPath());
    EXPECT_TRUE(r->DrawGlyphs(ModelFont(1), target.get(), runs.data(), sint32(runs.size()), mode, colours.data(),
                              withClip ? &clip : nullptr));
    EXPECT_TRUE(r->EndGlyphs(ModelFont(1), target.get(), mode));
    r->Release();
    for (size_t i = 0; i < runs.size(); ++i) {
      EXPECT_EQ(runs[i].left, given[i].left);
      EXPECT_EQ(runs[i].top, given[i].top);
    }

    // Reference: every run moved by the translation, drawn where the target,
    // the moved paint-context clip and the moved caller's clip all hold.
    const std::vector<uint32> before = want;
    for (const SeededGlyph& g : glyphs) {
      const cJQGlyphRun& run = g.run;
      if (run.code < 32) continue;
      for (sint32 y = 0; y < h; ++y)
        for (sint32 x = 0; x < w; ++x) {
          const sint64 ux = sint64(x) - shift.x, uy = sint64(y) - shift.y;  // untranslated
          if (contextClip && !Inside(context, ux, uy)) continue;
          if (withClip && !Inside(clip, ux, uy)) continue;
          const sint64 c = ux - run.left, rr = uy - run.top;
          if (ux >= run.right || uy >= run.bottom || c < 0 || rr < 0 || c >= run.width || rr >= run.height) continue;
          uint32& p = want[size_t(y * w + x)];
          p = RefPixel(mode, f.bits, f.code, colours.data(), p, g.buffer[size_t(rr * run.pitch + c)]);
        }
    }
    if (want != before) ++drawn;
    dt->BeginDraw();
    for (sint32 y = 0; y < h; ++y)
      for (sint32 x = 0; x < w; ++x)
        ASSERT_EQ(target->GetPixel(x, y), want[size_t(y * w + x)])
            << "pixel " << x << "," << y << " format " << f.code << " mode " << mode;
    dt->EndDraw();
  }
  EXPECT_GT(drawn, 70);
}

// ---- Atlas path.

// The shelf packer, the glyph cache and the atlas pixels as the rules give
// them, with the log of the textured rectangles they lead to.
struct AtlasModel {
  sint32 W, H;
  sint32 x = 0, y = 0, shelf = 0;
  std::map<std::pair<cIJQFont*, uint32>, cJQDrawPoint> cache;
  std::vector<uint32> pixels;
  std::string log;
  int resets = 0;

  AtlasModel(sint32 w, sint32 h) : W(w), H(h), pixels(size_t(w * h), 0) {}

  void Reset() {
    ++resets;
    x = y = shelf = 0;
    cache.clear();
    std::fill(pixels.begin(), pixels.end(), 0u);
  }
  bool Add(cIJQFont* font, const cJQGlyphRun& run, bool mayReset, cJQDrawPoint* at) {
    const sint32 w = run.width, h = run.height;
    if (w + 1 > W || h + 1 > H) return false;  // no atlas could hold it
    if (x + w + 1 > W || y + h + 1 > H) {
      y += shelf;
      x = 0;
      if (y + h + 1 > H) {
        if (!mayReset) return false;
        Reset();
      }
      shelf = h;
    } else {
      shelf = std::max(shelf, h + 1);
    }
    *at = {x, y};
    cache[{font, run.code}] = *at;
    for (sint32 r = 0; r < h; ++r)
      for (sint32 c = 0; c < w; ++c)
        pixels[size_t((y + r) * W + x + c)] = 0x0FFFu | uint32(run.pixels[r * run.pitch + c] >> 4) << 12;
    x += w + 1;
    return true;
  }
  void Draw(cIJQFont* font, const std::vector<cJQGlyphRun>& runs) {
    std::vector<const cJQGlyphRun*> work;
    for (const cJQGlyphRun& r : runs) work.push_back(&r);
    bool mayAdd = false, mayReset = false;
    while (!work.empty()) {
      std::vector<std::pair<cJQDrawPoint, const cJQGlyphRun*>> batch;
      std::vector<const cJQGlyphRun*> left;
      for (const cJQGlyphRun* r : work) {
        bool found = false;
        cJQDrawPoint at{};
        if (batch.size() < 64) {
          auto it = cache.find({font, r->code});
          if (it != cache.end()) {
            at = it->second;
            found = true;
          } else if (mayAdd) {
            log += "ClearTexture\n";
            found = Add(font, *r, mayReset, &at);
          }
        }
        if (found) {
          batch.push_back({at, r});
          mayReset = false;
        } else {
          left.push_back(r);
        }
      }
      work = left;
      if (!batch.empty()) {
        mayAdd = mayReset = false;
        for (const auto& [at, r] : batch)
          log += "SetTexture " + std::to_string(r->left - at.x) + "," + std::to_string(r->top - at.y) +
                 "\nFillRect " + RectText({r->left, r->top, r->right, r->bottom}) + "\n";
      } else if (!mayAdd) {
        mayAdd = true;
      } else if (!mayReset) {
        mayReset = true;
      } else {
        break;
      }
    }
  }
};

// The log without the colour, the state brackets and the closing texture
// release: the glyph work alone.
std::string GlyphWork(const std::string& log) {
  std::string out;
  size_t start = 0;
  while (start < log.size()) {
    const size_t end = log.find('\n', start);
    const std::string line = log.substr(start, end - start);
    start = end + 1;
    if (line.rfind("SetTexture", 0) == 0 || line.rfind("FillRect", 0) == 0 || line == "ClearTexture")
      out += line + "\n";
  }
  // The closing ClearTexture of the call.
  const std::string closing = "ClearTexture\n";
  if (out.size() >= closing.size() && out.compare(out.size() - closing.size(), closing.size(), closing) == 0)
    out.resize(out.size() - closing.size());
  return out;
}

TEST(TextRendererModel, AtlasMatchesTheShelfPackerModel) {
  CanvasFrameWork canvas;
  int resets = 0, fills = 0;
  for (uint32 seed = 1; seed <= 120; ++seed) {
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    std::mt19937 rng(seed * 104729u);
    const sint32 W = 12 + sint32(rng() % 40), H = 8 + sint32(rng() % 30);
    RecordingPaintContext pc;
    auto plain = MakeSurface(64, 64, kPixelFormatA8R8G8B8);
    auto target = d2test::DrawTargetOver(&pc, plain.get());
    cJQTextRenderer* r = new cJQTextRenderer();
    r->AddRef();
    r->SetAtlasSize(W, H);
    ASSERT_NE(r->GetAtlas(), nullptr);
    AtlasModel model(W, H);
    // Each font's glyph of a code is fixed for the seed.
    std::map<std::pair<uintptr_t, uint32>, SeededGlyph> fontGlyphs;
    for (int call = 0; call < 6; ++call) {
      const uintptr_t fontNo = 1 + rng() % 3;
      cIJQFont* font = ModelFont(fontNo);
      if (rng() % 5 == 0) {
        // A font let go of: its positions go, the atlas pixels stay.
        cIJQFont* gone = ModelFont(1 + rng() % 3);
        EXPECT_TRUE(r->DetachFont(gone));
        for (auto it = model.cache.begin(); it != model.cache.end();)
          it = it->first.first == gone ? model.cache.erase(it) : std::next(it);
      }
      std::vector<cJQGlyphRun> runs;
      const size_t n = rng() % 8 == 0 ? 70 + rng() % 10 : rng() % 12;
      for (size_t i = 0; i < n; ++i) {
        const uint32 code = rng() % 3 == 0 ? uint32(rng() % 32) : 32 + rng() % 40;
        SeededGlyph& g = fontGlyphs[{fontNo, code}];
        if (g.buffer.empty()) {
          const sint32 gw = rng() % 10 == 0 ? 0 : sint32(rng() % 9);
          const sint32 gh = rng() % 10 == 0 ? 0 : sint32(rng() % (rng() % 12 == 0 ? 40 : 8));
          Seed(rng, g, 0, 0, gw, gh, code);
        }
        cJQGlyphRun run = g.run;
        const sint32 px = sint32(rng() % 80) - 20, py = sint32(rng() % 60) - 20;
        run.left = px, run.top = py, run.right = px + run.width, run.bottom = py + run.height;
        runs.push_back(run);
      }
      model.log.clear();
      model.Draw(font, runs);
      pc.log.clear();
      const uint32 colour = 0xFF204060u;
      ASSERT_TRUE(r->BeginGlyphs(font, target.get(), kGlyphModeBlend));
      ASSERT_FALSE(r->IsDirectPath());
      EXPECT_TRUE(r->DrawGlyphs(font, target.get(), runs.data(), sint32(runs.size()), kGlyphModeBlend, &colour,
                                nullptr));
      EXPECT_TRUE(r->EndGlyphs(font, target.get(), kGlyphModeBlend));
      ASSERT_EQ(GlyphWork(pc.log), model.log) << "call " << call;
      // The whole atlas, gutters and unused pixels included.
      cIJQDrawSurface* atlas = r->GetAtlas();
      for (sint32 yy = 0; yy < H; ++yy)
        for (sint32 xx = 0; xx < W; ++xx)
          ASSERT_EQ(atlas->GetPixel(xx, yy), model.pixels[size_t(yy * W + xx)]) << "atlas " << xx << "," << yy;
      // Every cached position, and nothing cached the model lacks.
      for (const auto& [key, g] : fontGlyphs) {
        cJQDrawPoint at{};
        const auto it = model.cache.find({ModelFont(key.first), key.second});
        ASSERT_EQ(r->FindPosition(ModelFont(key.first), key.second, &at), it != model.cache.end());
        if (it != model.cache.end()) {
          EXPECT_EQ(at.x, it->second.x);
          EXPECT_EQ(at.y, it->second.y);
        }
      }
      fills += int(std::count(model.log.begin(), model.log.end(), 'F'));
    }
    r->Release();
    resets += model.resets;
  }
  EXPECT_GT(resets, 20);
  EXPECT_GT(fills, 500);
}

// The atlas path drawing for real through a software paint context that
// refuses pixel locks, translated and clipped, with seeded glyphs in cells of
// their own (some partly or wholly off the target): a glyph pixel whose
// coverage has no alpha left in the atlas leaves the target alone, a fully
// covered one becomes the text colour, the others lie between by their 4-bit
// coverage, and nothing outside the glyphs and the clip changes.
TEST(TextRendererModel, AtlasPixelsThroughASoftwarePaintContext) {
  CanvasFrameWork canvas;
  ServiceOnFrameWork service;
  constexpr sint32 kW = 40, kH = 30, kCell = 10;
  constexpr uint32 kBack = 0xFF102030u, kColour = 0xFFE0A060u;
  cJQTextRenderer* r = new cJQTextRenderer();
  r->AddRef();
  RecordingPaintContext refusing;
  int lit = 0;
  for (uint32 seed = 1; seed <= 40; ++seed) {
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    std::mt19937 rng(seed * 31337u);
    auto plain = MakeSurface(kW, kH, kPixelFormatA8R8G8B8);
    plain->Fill(kBack, nullptr);
    cIJQUnknown* o = JQNewPaintContext();
    cJQRefPtr<cIJQPaintContext> real;
    ASSERT_TRUE(o->QueryInterface(kIIDJQPaintContext, real.AsOutVoid()));
    ASSERT_TRUE(real->SetTarget(plain.get()));
    refusing.inner = real.get();
    auto target = d2test::DrawTargetOver(&refusing, plain.get());
    // The caller's drawing bracket, translated inside it as a control's
    // drawing is; the renderer's own bracket nests in it.
    cJQRefPtr<cIJQDrawTarget> dt;
    ASSERT_TRUE(target->QueryInterface(kIIDJQDrawTarget, dt.AsOutVoid()));
    ASSERT_EQ(dt->BeginDraw(), &refusing);
    const cJQDrawPoint shift{sint32(rng() % 9) - 4, sint32(rng() % 7) - 3};
    refusing.Translate(shift);
    bool withClip = rng() % 2;
    cJQDrawRect clip{};
    if (withClip) {
      clip.left = sint32(rng() % (kW + 6)) - 3 - shift.x;
      clip.top = sint32(rng() % (kH + 6)) - 3 - shift.y;
      clip.right = clip.left + (rng() % 4 == 0 ? 1 : 8 + sint32(rng() % 30));
      clip.bottom = clip.top + (rng() % 4 == 0 ? 1 : 6 + sint32(rng() % 24));
    }
    // Cells of kCell x kCell from (-kCell, -kCell) in target pixels; a glyph
    // keeps inside its cell.
    std::vector<SeededGlyph> glyphs;
    for (sint32 cy = -1; cy <= kH / kCell; ++cy)
      for (sint32 cx = -1; cx <= kW / kCell; ++cx) {
        if (rng() % 8 == 0) continue;
        const sint32 gw = rng() % 8 == 0 ? 0 : 4 + sint32(rng() % (kCell - 3));
        const sint32 gh = rng() % 8 == 0 ? 0 : 4 + sint32(rng() % (kCell - 3));
        const sint32 x = cx * kCell + sint32(rng() % (kCell - gw + 1)) - shift.x;
        const sint32 y = cy * kCell + sint32(rng() % (kCell - gh + 1)) - shift.y;
        glyphs.emplace_back();
        Seed(rng, glyphs.back(), x, y, gw, gh, rng() % 8 == 0 ? uint32(rng() % 32) : 32 + rng() % 60);
      }
    std::vector<cJQGlyphRun> runs;
    for (const SeededGlyph& g : glyphs) runs.push_back(g.run);
    cIJQFont* font = ModelFont(seed % 3 + 1);
    ASSERT_TRUE(r->BeginGlyphs(font, target.get(), kGlyphModeBlend));
    ASSERT_FALSE(r->IsDirectPath());
    EXPECT_TRUE(r->DrawGlyphs(font, target.get(), runs.data(), sint32(runs.size()), kGlyphModeBlend, &kColour,
                              withClip ? &clip : nullptr));
    EXPECT_TRUE(r->EndGlyphs(font, target.get(), kGlyphModeBlend));
    dt->EndDraw();
    refusing.inner = nullptr;

    for (sint32 y = 0; y < kH; ++y)
      for (sint32 x = 0; x < kW; ++x) {
        const sint64 ux = sint64(x) - shift.x, uy = sint64(y) - shift.y;
        sint32 nibble = 0;
        if (!withClip || Inside(clip, ux, uy)) {
          for (const SeededGlyph& g : glyphs) {
            const cJQGlyphRun& run = g.run;
            if (ux < run.left || ux >= run.right || uy < run.top || uy >= run.bottom) continue;
            nibble = g.buffer[size_t((uy - run.top) * run.pitch + (ux - run.left))] >> 4;
          }
        }
        const uint32 got = plain->GetPixel(x, y);
        SCOPED_TRACE(testing::Message() << "pixel " << x << "," << y << " coverage/16 " << nibble);
        for (int at : {0, 8, 16}) {
          const int b = int(kBack >> at & 255), c = int(kColour >> at & 255), p = int(got >> at & 255);
          if (nibble == 0) {
            ASSERT_EQ(p, b);
          } else if (nibble == 15) {
            ASSERT_EQ(p, c);
          } else {
            ASSERT_GE(p, std::min(b, c));
            ASSERT_LE(p, std::max(b, c));
            ASSERT_NEAR(p, b + (c - b) * nibble * 17 / 255, 3);
          }
        }
        if (nibble) ++lit;
      }
  }
  r->Release();
  EXPECT_GT(lit, 4000);
}

}  // namespace
