/*
 * Draws runs of glyph coverage onto a surface by one of two paths, chosen anew by each
 * BeginGlyphs. Where the pixels can be written directly, the runs are moved, clipped and passed on
 * to the glyph blitter; otherwise they are cached in an atlas surface and drawn as textured
 * rectangles through the target's paint context. DrawGlyphs and EndGlyphs rely on the choice
 * BeginGlyphs left behind, so the three belong in that order with the same font and surface. All
 * fonts share the one atlas, which is filled shelf by shelf; emptying it drops the positions of
 * every font.
 */
#include "draw2d/JQTextRenderer.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>

#include "draw2d/JQCanvasServiceIf.h"
#include "draw2d/JQDrawSurface.h"
#include "fonts/JQGlyphBlitter.h"
#include "framework/core/JQCOM.h"

namespace {

// v moved by d, held in the coordinate range: a clip reaching the ends of the
// range must not wrap around into a reversed one, and a glyph beyond them
// stays beyond them.
sint32 Moved(sint32 v, sint32 d) {
  return sint32(std::clamp<sint64>(sint64(v) + d, std::numeric_limits<sint32>::min(),
                                   std::numeric_limits<sint32>::max()));
}

// Glyphs drawn from the atlas between two atlas updates at most.
constexpr size_t kAtlasBatch = 64;
constexpr sint32 kAtlasFormat = kPixelFormatA4R4G4B4;

// An object of `clsid` through the COM object, so that a class registered
// under the id is the one used; the module's own class without a COM object.
template <typename T>
T* MakeObject(uint32 clsid, uint32 iid, cIJQUnknown* (*fallback)()) {
  T* out = nullptr;
  if (cIJQCOM* com = JQCOMInstance()) {
    if (com->CreateObject(clsid, iid, reinterpret_cast<void**>(&out)) && out) return out;
    out = nullptr;
  }
  cIJQUnknown* object = fallback();
  if (!object) return nullptr;
  // A factory object may come with no reference yet, so this one keeps it alive across
  // QueryInterface. The Release below then leaves the reference that the query added, or lets the
  // object go when the query failed.
  object->AddRef();
  if (!object->QueryInterface(iid, reinterpret_cast<void**>(&out))) out = nullptr;
  object->Release();
  return out;
}

}  // namespace

cJQTextRenderer::cJQTextRenderer() {
  mpBlitter = MakeObject<cIJQGlyphRenderer>(kCLSIDJQGlyphBlitter, kIIDJQGlyphRenderer, &JQNewGlyphBlitter);
}

cJQTextRenderer::~cJQTextRenderer() {
  if (mpPaint) mpPaint->Release();
  if (mpBlitter) mpBlitter->Release();
  if (mpAtlas) mpAtlas->Release();
}

bool cJQTextRenderer::QueryInterface(uint32 iid, void** out) {
  if (!out) return false;
  if (iid != kIIDJQGlyphRenderer && iid != kIIDJQUnknown) return false;
  *out = static_cast<cIJQGlyphRenderer*>(this);
  AddRef();
  return true;
}

uint32 cJQTextRenderer::AddRef() { return ++mnRefCount; }

uint32 cJQTextRenderer::Release() {
  const uint32 n = --mnRefCount;
  if (n == 0) delete this;
  return n;
}

bool cJQTextRenderer::AttachFont(cIJQFont*) { return true; }

// The cache is keyed by the font's address and holds no reference, so an entry left behind could
// be taken for that of a later font at the same address. mpCurrent points into the map and is
// cleared before the entry it points to is erased.
bool cJQTextRenderer::DetachFont(cIJQFont* font) {
  auto it = mCache.find(font);
  if (it != mCache.end()) {
    if (mpCurrent == &it->second) mpCurrent = nullptr;
    mCache.erase(it);
  }
  return true;
}

// A successful LockPixels selects the direct path, and the draw bracket is closed again at once. A
// paint context that refuses the lock selects the atlas path, whose bracket stays open until
// EndGlyphs. A surface that is no draw target, or gives no paint context, takes the direct path
// with no offset and no clip.
bool cJQTextRenderer::BeginGlyphs(cIJQFont* font, cIJQDrawSurface* surface, sint32 mode) {
  mbDirect = true;
  mnOffsetX = mnOffsetY = 0;
  mbDirectClip = false;
  cJQRefPtr<cIJQDrawTarget> target;
  if (surface && surface->QueryInterface(kIIDJQDrawTarget, target.AsOutVoid()) && target) {
    cIJQPaintContext* pc = target->BeginDraw();
    cJQPixelBuffer pixels{};
    if (pc && pc->LockPixels(&pixels, 1)) {
      cJQDrawPoint t{0, 0};
      pc->GetTranslation(&t);
      mnOffsetX = t.x;
      mnOffsetY = t.y;
      pc->GetClip(&mDirectClip);
      mbDirectClip = true;
      // Closing the bracket gives the probe's pixel lock back.
      target->EndDraw();
    } else if (pc) {
      pc->UnlockPixels();
      // The new context gets its reference before the old one loses its own. It is kept beyond
      // EndGlyphs, until another context replaces it or the renderer is destroyed.
      if (pc != mpPaint) {
        pc->AddRef();
        if (mpPaint) mpPaint->Release();
        mpPaint = pc;
      }
      mbDirect = false;
    } else {
      target->EndDraw();
    }
  }
  if (mbDirect) return mpBlitter && mpBlitter->BeginGlyphs(font, surface, mode);
  // CreateAtlas ends by clearing mCache and mpCurrent, so it has to come before the lookup. The
  // pointer taken next stays good while other fonts are added, since an unordered_map does not
  // move its elements.
  if (!mpAtlas) CreateAtlas();
  mpCurrent = &mCache[font];
  return true;
}

bool cJQTextRenderer::EndGlyphs(cIJQFont* font, cIJQDrawSurface* surface, sint32 mode) {
  if (mbDirect) return mpBlitter && mpBlitter->EndGlyphs(font, surface, mode);
  mpCurrent = nullptr;
  cJQRefPtr<cIJQDrawTarget> target;
  if (surface && surface->QueryInterface(kIIDJQDrawTarget, target.AsOutVoid()) && target) target->EndDraw();
  return true;
}

// The result is opaque ARGB: channels 255, 128 and 0 give 0xFFFF8000. The canvas splits the native
// pixel when there is one, the surface otherwise; with neither the text is black.
uint32 cJQTextRenderer::TextColour(cIJQDrawSurface* surface, sint32 mode, const uint32* colours) const {
  if (!colours) return 0xFF000000u;
  // A colour table runs from the background (first entry) to the text
  // colour (last entry); the atlas draws the text colour.
  const uint32 native = mode == kGlyphModeColorTable ? colours[255] : colours[0];
  uint8 r = 0, g = 0, b = 0;
  if (cIJQDraw2DCanvas* canvas = JQGetDraw2DCanvas()) {
    canvas->SplitColor(native, &r, &g, &b);
  } else if (surface) {
    surface->PixelToRGB(native, &r, &g, &b);
  }
  return 0xFF000000u | uint32(r) << 16 | uint32(g) << 8 | b;
}

bool cJQTextRenderer::DrawGlyphs(cIJQFont* font, cIJQDrawSurface* surface, const cJQGlyphRun* runs, sint32 count,
                                 sint32 mode, const uint32* colours, const cJQDrawRect* clip) {
  if (mbDirect) {
    if (!mpBlitter) return false;
    // The runs come in the font's (unshifted) coordinates; the blitter gets
    // them moved by the paint context's translation.
    const cJQGlyphRun* out = runs;
    cJQDrawRect shiftedClip, cut;
    if (mnOffsetX || mnOffsetY) {
      // The caller's runs are const, so the shift works on a copy. Only the rectangles change, and
      // the copies still point at the same coverage bytes. A negative count copies nothing.
      mShifted.assign(runs, runs + (count > 0 ? count : 0));
      for (cJQGlyphRun& r : mShifted) {
        r.left = Moved(r.left, mnOffsetX);
        r.right = Moved(r.right, mnOffsetX);
        r.top = Moved(r.top, mnOffsetY);
        r.bottom = Moved(r.bottom, mnOffsetY);
      }
      out = mShifted.data();
      if (clip) {
        shiftedClip = {Moved(clip->left, mnOffsetX), Moved(clip->top, mnOffsetY), Moved(clip->right, mnOffsetX),
                       Moved(clip->bottom, mnOffsetY)};
        clip = &shiftedClip;
      }
    }
    // The blitter writes the target's pixels itself: the paint context's
    // clip is handed to it, cut by the caller's clip when there is one.
    if (mbDirectClip) {
      // Both rectangles are in target pixels by now: the caller's clip has just been shifted, and
      // mDirectClip was read that way. Intersecting before the shift would cut in the wrong place.
      if (clip)
        JQIntersectRect(*clip, mDirectClip, &cut);
      else
        cut = mDirectClip;
      clip = &cut;
    }
    return mpBlitter->DrawGlyphs(font, surface, out, count, mode, colours, clip);
  }
  cIJQPaintContext* pc = mpPaint;
  if (!pc) return true;
  pc->SetColor(TextColour(surface, mode, colours));
  pc->PushState();
  if (clip) pc->IntersectClip(*clip);
  pc->PushAttributes();
  pc->SetBlendMode(3);
  pc->SetModulate(1);
  mWork.clear();
  if (mpAtlas && runs) {
    for (sint32 i = 0; i < count; ++i) mWork.push_back(&runs[i]);
  }
  struct Gathered {
    cJQDrawPoint at;
    const cJQGlyphRun* run;
  };
  std::vector<Gathered> batch;
  batch.reserve(kAtlasBatch);
  // Passes escalate: draw what is cached, then allow adding, then allow a reset. A pass that draws
  // anything goes back to the first step. With 100 distinct new glyphs that all fit the atlas,
  // pass one finds nothing, pass two adds and draws 64, pass three finds nothing and pass four
  // draws the other 36.
  bool mayAdd = false, mayReset = false;
  while (!mWork.empty()) {
    batch.clear();
    size_t keep = 0;
    for (size_t i = 0; i < mWork.size(); ++i) {
      const cJQGlyphRun* run = mWork[i];
      bool found = false;
      cJQDrawPoint at{0, 0};
      if (batch.size() < kAtlasBatch) {
        if (mpCurrent) {
          auto it = mpCurrent->find(run->code);
          if (it != mpCurrent->end() && it->second.width == run->width && it->second.height == run->height &&
              it->second.digest == CoverageDigest(*run)) {
            at = it->second.at;
            found = true;
          }
        }
        if (!found && mayAdd) {
          // AddGlyph writes to the atlas, which may still be bound as the texture from the
          // previous batch.
          pc->ClearTexture();
          found = AddGlyph(font, *run, mayReset, &at);
        }
      }
      if (found) {
        batch.push_back({at, run});
        // A reset would wipe the regions that glyphs already in this batch are about to be drawn
        // from, so it is allowed only while the batch is empty.
        mayReset = false;
      } else {
        // Packs the undrawn runs at the front in their old order; keep never passes i, so no
        // unread entry is overwritten.
        mWork[keep++] = run;
      }
    }
    mWork.resize(keep);
    if (!batch.empty()) {
      mayAdd = mayReset = false;
      for (const Gathered& g : batch) {
        // The texture origin is set so that texel at.x falls on run->left: with left 100 and at.x
        // 40 it is 60, and pixel 100 shows texel 40. The runs go out unshifted here, unlike on the
        // direct path.
        pc->SetTexture(mpAtlas, float32(g.run->left - g.at.x), float32(g.run->top - g.at.y), 1.0f, 1.0f);
        pc->FillRect(cJQDrawRect{g.run->left, g.run->top, g.run->right, g.run->bottom});
      }
    } else if (!mayAdd) {
      mayAdd = true;
    } else if (!mayReset) {
      mayReset = true;
    } else {
      // Even a fresh atlas cannot take what is left: it stays undrawn.
      break;
    }
  }
  // The entries point into the caller's array, which need not outlive this call.
  mWork.clear();
  pc->ClearTexture();
  pc->SetBlendMode(0);
  pc->SetModulate(0);
  pc->PopAttributes();
  pc->PopState();
  return true;
}

// Takes the next place on the current shelf or opens a new shelf below it. A spare column and row
// are counted with the glyph, so a 256 by 256 atlas accepts at most 255 by 255. With no room for
// another shelf it fails, unless mayReset lets it empty the atlas and start at the top.
bool cJQTextRenderer::AddGlyph(cIJQFont* font, const cJQGlyphRun& run, bool mayReset, cJQDrawPoint* out) {
  if (!mpAtlas) return false;
  const sint32 w = run.width, h = run.height;
  const sint32 W = mpAtlas->GetWidth(), H = mpAtlas->GetHeight();
  // A glyph that would not fit even an empty atlas gets no position.
  if (w < 0 || h < 0 || w + 1 > W || h + 1 > H) return false;
  if (mnShelfX + w + 1 > W || mnShelfY + h + 1 > H) {
    mnShelfY += mnShelfHeight;
    mnShelfX = 0;
    if (mnShelfY + h + 1 > H) {
      if (!mayReset) return false;
      ResetAtlas();
    }
    mnShelfHeight = h;
  } else if (h + 1 > mnShelfHeight) {
    mnShelfHeight = h + 1;
  }
  const cJQDrawPoint at{mnShelfX, mnShelfY};
  // ResetAtlas may just have cleared mpCurrent along with the cache, so the font's map is looked
  // up again, and created if it is gone.
  mpCurrent = &mCache[font];
  (*mpCurrent)[run.code] = {at, w, h, CoverageDigest(run)};
  *out = at;
  if (!mpAtlas->Lock(kBlitLockWrite)) return true;
  uint8* bits = mpAtlas->GetBits();
  const sint32 pitch = mpAtlas->GetPitch();
  const uint32 bpp = mpAtlas->GetBitsPerPixel();
  if (bits && run.pixels) {
    for (sint32 row = 0; row < h; ++row) {
      const uint8* src = run.pixels + sint64(row) * run.pitch;
      uint8* dst = bits + sint64(at.y + row) * pitch;
      for (sint32 col = 0; col < w; ++col) {
        const uint32 v = mCoverage[src[col]];
        const sint32 x = at.x + col;
        switch (bpp) {
          case 8: dst[x] = uint8(v); break;
          case 16: {
            const uint16 p = uint16(v);
            std::memcpy(dst + 2 * x, &p, 2);
            break;
          }
          case 24:
            dst[3 * x] = uint8(v);
            dst[3 * x + 1] = uint8(v >> 8);
            dst[3 * x + 2] = uint8(v >> 16);
            break;
          case 32: std::memcpy(dst + 4 * x, &v, 4); break;
          default: break;
        }
      }
    }
  }
  mnShelfX += w + 1;
  mpAtlas->Unlock(kBlitLockWrite);
  return true;
}

// Reads only the width bytes of each row, so padding up to the pitch does not matter. The size is
// not part of the digest: 2 by 8 and 4 by 4 glyphs with the same bytes hash alike, which is why
// the lookup compares width and height as well.
uint32 cJQTextRenderer::CoverageDigest(const cJQGlyphRun& run) {
  // FNV-1a over the glyph's coverage bytes.
  uint32 h = 2166136261u;
  if (!run.pixels) return h;
  for (sint32 row = 0; row < run.height; ++row) {
    const uint8* src = run.pixels + sint64(row) * run.pitch;
    for (sint32 col = 0; col < run.width; ++col) h = (h ^ src[col]) * 16777619u;
  }
  return h;
}

void cJQTextRenderer::ResetAtlas() {
  mnShelfX = mnShelfY = mnShelfHeight = 0;
  mCache.clear();
  mpCurrent = nullptr;
  if (mpAtlas && mpAtlas->HasPixels() && mpAtlas->Lock(kLockShapeFill)) {
    mpAtlas->Fill(0, nullptr);
    mpAtlas->Unlock(kLockShapeFill);
  }
}

// Maps a coverage byte to an atlas pixel with all colour bits set and the coverage in the alpha
// bits. For A4R4G4B4, coverage 200 becomes 200 >> 4 = 12, hence 0xCFFF. Formats without alpha get
// the same pixel for every coverage.
void cJQTextRenderer::BuildCoverageTable(sint32 code) {
  uint32 a = 8, c = 24;
  switch (code) {
    case kPixelFormatA1R5G5B5: a = 1; c = 15; break;
    case kPixelFormatA4R4G4B4: a = 4; c = 12; break;
    case kPixelFormatX1R5G5B5: a = 0; c = 15; break;
    case kPixelFormatR5G6B5: a = 0; c = 16; break;
    default: break;
  }
  for (uint32 i = 0; i < 256; ++i)
    mCoverage[i] = ((1u << c) - 1) | (a ? (i >> (8 - a)) << c : 0);
}

void cJQTextRenderer::CreateAtlas() {
  if (mpAtlas) {
    mpAtlas->Release();
    mpAtlas = nullptr;
  }
  cIJQDrawSurface* atlas = MakeObject<cIJQDrawSurface>(kCLSIDJQDrawSurface, kIIDJQDrawSurface, &JQNewDrawSurface);
  if (atlas) {
    if (atlas->Create(mnAtlasWidth, mnAtlasHeight, kAtlasFormat, cJQPixelFormat::GetBitsPerPixel(kAtlasFormat))) {
      mpAtlas = atlas;
      if (atlas->Lock(kLockShapeFill)) {
        atlas->Fill(0, nullptr);
        atlas->Unlock(kLockShapeFill);
      }
      // The table follows the format the surface reports, not the one asked for.
      cJQPixelFormat format;
      atlas->GetPixelFormat(&format);
      BuildCoverageTable(format.code);
    } else {
      atlas->Release();
    }
  }
  // Runs even when no atlas could be made, because the cached positions belonged to the one just
  // released.
  ResetAtlas();
}

void cJQTextRenderer::SetAtlasSize(sint32 width, sint32 height) {
  mnAtlasWidth = width;
  mnAtlasHeight = height;
  CreateAtlas();
}

bool cJQTextRenderer::FindPosition(cIJQFont* font, uint32 code, cJQDrawPoint* out) const {
  auto it = mCache.find(font);
  if (it == mCache.end()) return false;
  auto g = it->second.find(code);
  if (g == it->second.end()) return false;
  *out = g->second.at;
  return true;
}

cIJQUnknown* JQNewTextRenderer() {
  auto* r = new (std::nothrow) cJQTextRenderer();
  return r ? static_cast<cIJQGlyphRenderer*>(r) : nullptr;
}
