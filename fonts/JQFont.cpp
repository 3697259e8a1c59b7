#include "fonts/JQFont.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <exception>

#include "fonts/JQGlyphBlitter.h"
#include "framework/core/JQLineBreak.h"
#include "framework/core/JQText.h"
#include "framework/util/JQFileSystem.h"
#include "framework/util/JQGraphicsCanvasIf.h"

namespace {

// A float to 16.16, saturated to the 32-bit range (2048 x 1000 x 65536 does not fit).
sint32 ToFixedSaturated(double value) {
  const double scaled = value * 65536.0;
  if (scaled >= 2147483647.0) return 0x7FFFFFFF;
  if (scaled <= -2147483648.0) return sint32(0x80000000u);
  return sint32(scaled);
}

// The most spare room a glyph strip takes when it grows (beyond the width in use).
constexpr sint64 kStripSpareBytes = 4 << 20;

bool ZeroAdvance(uint32 code) { return code == 0x200B || code == 0xFEFF; }

// A 16.16 value rounded to a whole pixel (still 16.16), saturated.
sint32 RoundToPixel(sint32 value) {
  const sint64 rounded = (sint64(value) + 0x8000) & ~sint64(0xFFFF);
  return sint32(std::clamp<sint64>(rounded, -0x7FFF0000LL, 0x7FFF0000LL));
}

}  // namespace

cJQFont::cJQFont() = default;

cJQFont::~cJQFont() {
  Close();
  if (mpRenderer) {
    mpRenderer->DetachFont(this);
    mpRenderer->Release();
    mpRenderer = nullptr;
  }
}

bool cJQFont::QueryInterface(uint32 iid, void** out) {
  if (iid != kIIDJQUnknown && iid != kIIDJQFont) return false;
  *out = static_cast<cIJQFont*>(this);
  AddRef();
  return true;
}

uint32 cJQFont::AddRef() { return ++mnRefCount; }

uint32 cJQFont::Release() {
  if (mnRefCount < 2) {
    Close();
    delete this;
    return 0;
  }
  return --mnRefCount;
}

// ---- open and close ----

bool cJQFont::Open() {
  if (mbOpen || mPath.ToChar()[0] == 0 || !JQFileExists(mPath)) return mbOpen;
  if (!mFile.Open(mPath.ToChar())) return false;
  if (mnSize != 0 && !SetSize(mnSize)) {
    mFile.Close();
    return false;
  }
  cJQString name;
  mFile.GetFaceName(name, 1);
  mFaceName.Assign(name);
  mnStyle = (mnStyle & kFontStyleOwnerBits) | mFile.GetStyle();
  mnPitchClass = mFile.Instance() && mFile.Instance()->fixedPitch ? 2 : 1;
  mnReplacementGlyph = mFile.CharToGlyph(mnReplacement);
  mbOpen = mFaceName.ToChar()[0] != 0;
  if (mbOpen && !mpRenderer) {
    auto* blitter = new cJQGlyphBlitter();
    SetGlyphRenderer(blitter);  // takes the one reference
  }
  RebuildRemap();
  return mbOpen;
}

bool cJQFont::Close() {
  if (!mbOpen) {
    mFile.Close();
    return true;
  }
  SetGlyphRenderer(nullptr);
  EmptyCaches();
  mpColorTable = nullptr;
  mColorTables.clear();
  mFile.Close();
  mbOpen = false;
  return true;
}

bool cJQFont::GetFaceName(cIJQString* out) {
  if (!out) return false;
  out->Assign(mFaceName);
  return true;
}

void cJQFont::SetStyle(uint32 bits, bool on) {
  bits &= kFontStyleOwnerBits;
  const uint32 before = mnStyle;
  mnStyle = on ? (mnStyle | bits) : (mnStyle & ~bits);
  // Underline and strikethrough are drawn into the cached glyphs: glyphs cached
  // before the change would keep (or lack) them.
  if ((before ^ mnStyle) & (kFontStyleUnderline | kFontStyleStrikethrough)) EmptyCaches();
}

void cJQFont::SetColors(uint32 text, uint32 background) {
  mnTextColor = text;
  mnBackgroundColor = background;
}

void cJQFont::SetRenderMode(sint32 mode) {
  if (mode != 0) mnRenderMode = mode;
}

bool cJQFont::GetFilePath(cIJQString* out) {
  if (!out) return false;
  out->Assign(mPath);
  return true;
}

void cJQFont::SetFilePath(const cIJQString& path) { mPath.Assign(path); }

bool cJQFont::GetTextEncoding(sint32* out) {
  if (out) *out = mnEncoding;
  return true;
}

bool cJQFont::SetTextEncoding(sint32 encoding) {
  if (encoding == kJQEncodingANSI) encoding = JQGetANSICodePage();
  if (encoding == kJQEncodingString) encoding = kJQEncodingUTF8;
  mnEncoding = encoding;
  return true;
}

// ---- size, scale and shape settings ----

bool cJQFont::ApplyTransform() {
  const sint32 t[4] = {ToFixedSaturated(double(mnSize) * mfScaleX), 0, 0, ToFixedSaturated(double(mnSize) * mfScaleY)};
  return mFile.SetTransform(t, (mFile.RenderFlags() & kScalerRenderStrikes) != 0);
}

bool cJQFont::SetSize(sint32 size) {
  // Sizes below 1 are refused like 0.
  if (size < 1 || !mCaches[0].glyphs.empty() || !mCaches[1].glyphs.empty()) return false;
  mnSize = std::min(size, kJQMaxFontSize);
  if (!mFile.Instance()) return true;
  if (!ApplyTransform()) return false;
  const cScalerLineMetricsVectors& m = mFile.Instance()->horizontal;
  const sint32 gap = m.lineGap.y, ascender = m.ascender.y, descender = m.descender.y;
  mnLineGap = gap / 65536;
  mnAscent = sint32((sint64(gap) + ascender) / 65536);
  mnLineHeight = std::max<sint32>(1, sint32((sint64(gap) + ascender - descender) / 65536));
  if (mFile.Kind() == kFontFileType1 || mFile.Kind() == kFontFileCff) {
    ++mnLineHeight;
    if (mnLineHeight > 28) ++mnLineHeight;
  }
  return true;
}

void cJQFont::GetScale(float32* x, float32* y) {
  if (x) *x = mfScaleX;
  if (y) *y = mfScaleY;
}

void cJQFont::SetScale(float32 x, float32 y) {
  x = std::clamp(x, 0.01f, 1000.0f);
  y = std::clamp(y, 0.01f, 1000.0f);
  if (x == mfScaleX && y == mfScaleY) return;
  mfScaleX = x;
  mfScaleY = y;
  EmptyCaches();
  if (mFile.Instance()) ApplyTransform();
}

void cJQFont::GetAdvanceScale(float32* x, float32* y) {
  if (x) *x = mfAdvanceScale;
  if (y) *y = 1.0f;
}

void cJQFont::SetAdvanceScale(float32 x) {
  x = std::clamp(x, 0.1f, 10.0f);
  if (x == mfAdvanceScale) return;
  mfAdvanceScale = x;
  EmptyCaches();
}

void cJQFont::GetSpacing(sint32* character, sint32* line) {
  if (character) *character = mnCharSpacing;
  if (line) *line = mnLineSpacing;
}

void cJQFont::SetSpacing(sint32 character, sint32 line) {
  mnCharSpacing = character;
  mnLineSpacing = line;
}

void cJQFont::SetGamma(float32 value) {
  value = std::clamp(value, 0.0f, 10.0f);
  if (value == mfGamma) return;
  mfGamma = value;
  RebuildRemap();
}

void cJQFont::SetSharpness(float32 value) {
  value = std::clamp(value, -1.0f, 1.0f);
  if (value == mfSharpness) return;
  mfSharpness = value;
  RebuildRemap();
}

void cJQFont::RebuildRemap() {
  EmptyCache(mCaches[1]);
  if (mfGamma == 1.0f && mfSharpness == 0.0f) {
    mRemap.clear();
    return;
  }
  mRemap.assign(256, 0);
  const double e = std::pow(double(mfSharpness) + 1.0, 1.0 / std::log10(2.0));
  const float32 step = 1.0f / 255.0f;
  for (int i = 0; i < 256; ++i) {
    double b = double(float32(i) * step);
    if (mfGamma != 1.0f) b = std::pow(b, double(mfGamma));
    if (mfSharpness != 0.0f) {
      b = std::min(b, 1.0);
      b = i <= 127 ? std::pow(2.0 * b, e) / 2.0 : 1.0 - std::pow(2.0 * (1.0 - b), e) / 2.0;
    }
    mRemap[size_t(i)] = uint8(std::clamp(b * 255.0, 0.0, 255.0));
  }
}

// ---- glyph caches ----

void cJQFont::EmptyCache(cJQGlyphCache& cache) {
  cache.block.clear();
  cache.block.shrink_to_fit();
  cache.origin = nullptr;
  cache.width = cache.height = cache.pitch = cache.nextX = 0;
  cache.glyphs.clear();
}

void cJQFont::EmptyCaches() {
  EmptyCache(mCaches[0]);
  EmptyCache(mCaches[1]);
}

bool cJQFont::GrowCache(cJQGlyphCache* cache, sint32 width, sint32 height) {
  if (!cache || width < 0 || height < 0) return false;
  if (cache->width >= width && cache->height >= height) return true;
  width = std::max(width, cache->width);
  height = std::max(height, cache->height);
  std::vector<uint8> block;
  try {
    block.assign(size_t(width) * size_t(sint64(height) + 4), 0);
  } catch (const std::exception&) {  // too large for memory or for a vector
    return false;
  }
  for (sint32 r = -2; r < cache->height + 2 && cache->origin; ++r) {
    std::memcpy(block.data() + size_t(r + 2) * size_t(width), cache->origin + sint64(r) * cache->pitch,
                size_t(cache->width));
  }
  cache->block.swap(block);
  cache->origin = cache->block.data() + 2 * size_t(width);
  cache->width = width;
  cache->height = height;
  cache->pitch = width;
  return true;
}

bool cJQFont::AddGlyphBitmap(cJQGlyphCache* cache, cJQCachedGlyph* entry, sint32 x, sint32 row,
                             const uint8* bitmap, sint32 width, sint32 height, sint32 pitch, sint32 levels) {
  if (!cache || !entry) return false;
  const bool lines = (mnStyle & (kFontStyleUnderline | kFontStyleStrikethrough)) != 0;
  sint32 w = width;
  if (lines) {
    if (entry->advance >= 1 && entry->advance >= width) w = entry->advance;
    if (entry->leftOffset > 0) {
      entry->left += entry->leftOffset;
      w += entry->leftOffset;
      entry->leftOffset = 0;
    }
  }
  // The strip grows by 32 glyph widths at a time, but its spare columns are
  // kept to a few megabytes (or, past that, to the width in use, so that it
  // still grows geometrically): at the largest sizes and scales 32 widths of
  // a glyph's rows would be hundreds of megabytes or more for one glyph.
  const sint64 end = sint64(x) + w;
  const sint64 rows = std::max<sint64>({cache->height, mnLineHeight, sint64(row) + height}) + 4;
  const sint64 grown = end + std::min<sint64>(31 * sint64(w), std::max<sint64>(end, kStripSpareBytes / rows));
  bool room = x >= 0 && w >= 0 && row >= 0 && grown < 0x40000000 && sint64(row) + height < 0x40000000;
  cache->nextX = room ? sint32(end) : cache->nextX;
  if (room && end >= cache->width) room = GrowCache(cache, sint32(grown), std::max(cache->height, mnLineHeight));
  if (room && cache->height < row + height) room = GrowCache(cache, cache->width, row + height);
  if (!room || !cache->origin || x + w > cache->width) {
    // The strip could not grow: the glyph is kept without pixels.
    entry->left = entry->right = x;
    entry->bottom = entry->top;
    return false;
  }
  if (bitmap && width > 0 && height > 0) {
    const sint32 column = entry->left;
    const bool remap = mnRenderMode != kFontRenderMono && !mRemap.empty();
    for (sint32 r = 0; r < height; ++r) {
      uint8* out = cache->origin + sint64(row + r) * cache->pitch + column;
      const uint8* in = bitmap + sint64(r) * pitch;
      for (sint32 c = 0; c < width; ++c) {
        uint8 v = levels == 2 ? ((in[c >> 3] >> (7 - (c & 7))) & 1 ? 0xFF : 0x00) : in[c];
        if (remap) v = mRemap[v];
        out[c] = v;
      }
    }
  }
  auto drawLines = [&](sint32 thickness, sint32 first) {
    if (first < 0 || first > mnLineHeight - 1) return;
    sint32 last = first;
    for (sint32 r = first; r < first + thickness && r < mnLineHeight; ++r) {
      if (r + row >= cache->height) GrowCache(cache, cache->width, r + row + 1);
      std::memset(cache->origin + sint64(row + r) * cache->pitch + x, 0xFF, size_t(w));
      last = r;
    }
    entry->bottom = std::max(entry->bottom, last + 1);
  };
  if (mnStyle & kFontStyleUnderline) {
    const sint32 t = mnSize < 16 ? 1 : mnSize <= 25 ? 2 : mnSize <= 35 ? 3 : 4;
    drawLines(t, mnAscent + t - entry->topOffset);
  }
  if (mnStyle & kFontStyleStrikethrough) {
    const sint32 t = mnSize < 24 ? 1 : mnSize < 48 ? 2 : mnSize < 72 ? 3 : 4;
    drawLines(t, mnAscent - mnLineHeight / 4 - entry->topOffset);
  }
  // The run always spans w (the first glyph of a strip too, or its underline
  // would be cut to the bitmap's width).
  entry->left = x;
  entry->right = x + w;
  return true;
}

const cJQCachedGlyph* cJQFont::FindGlyph(uint32 code) {
  cJQGlyphCache* cache = GetGlyphCache();
  const auto hit = cache->glyphs.find(code);
  if (hit != cache->glyphs.end()) return &hit->second;
  return CacheGlyph(code, cache);
}

const cJQCachedGlyph* cJQFont::CacheGlyph(uint32 code, cJQGlyphCache* cache) {
  if (!cache) return nullptr;
  cJQCachedGlyph entry{};
  uint32 glyph = 0;
  const bool named = mFile.Kind() == kFontFileType1 || mFile.Kind() == kFontFileCff;
  if (mFile.Instance()) {
    if (code < 128 || !named) glyph = mFile.CharToGlyph(code);
    if (glyph == 0 && code > 31 && named && code <= 0xFFFF) glyph = mFile.GlyphFromName(uint16(code));
    if (glyph == 0) glyph = mnReplacementGlyph;
  }
  const bool mono = cache == &mCaches[0];
  if (mFile.Instance() && glyph != 0 && mFile.RenderGlyph(glyph, mono ? 0 : 1, 0)) {
    const cScalerInstance* in = mFile.Instance();
    entry.left = cache->nextX;
    entry.top = 0;
    entry.right = entry.left + in->width;
    entry.bottom = in->height;
    entry.leftOffset = in->bitmapLeft / 64;
    const sint32 ascent = sint32((sint64(in->horizontal.lineGap.y) + in->horizontal.ascender.y) / 65536);
    entry.topOffset = ascent - in->bitmapTop / 64;
    // A fixed-pitch font advances by its widest advance for every glyph. That
    // one is not hinted: it is rounded to a whole pixel like the hinted advances
    // of the glyphs (truncated, the cells would be a pixel narrower than the
    // glyphs at about half the sizes).
    const sint32 a = mnPitchClass == 2 ? RoundToPixel(in->horizontal.advanceMax.x) : in->hintedAdvance.x;
    const double s = mfAdvanceScale;
    sint32 advance;
    if (s == 1.0) {
      advance = a / 65536;
    } else if (s > 0.98 && s < 1.0) {
      advance = a / 65536;
      if (code == 0x20) {
        const sint32 scaled = sint32(s * a / 65536.0);
        advance = a / 65536 < scaled + 1 ? scaled - 1 : scaled;
      }
    } else {
      advance = sint32(s * a / 65536.0);
    }
    entry.advance = ZeroAdvance(code) ? 0 : advance;
    const bool empty = in->width <= 0 || in->height <= 0 || !in->bitmap;
    AddGlyphBitmap(cache, &entry, cache->nextX, 0, empty ? nullptr : in->bitmap, empty ? 0 : in->width,
                   empty ? 0 : in->height, in->rowBytes, mono ? 2 : 256);
    mFile.ReleaseGlyph();
  } else {
    // A hollow square (no instance, no glyph, or a glyph that failed to render).
    const sint32 u = mnLineHeight / 2;
    entry.left = cache->nextX;
    entry.right = entry.left + u;
    entry.bottom = u;
    entry.advance = ZeroAdvance(code) ? 0 : sint32(float32(u) * mfAdvanceScale);
    if (ZeroAdvance(code) || u <= 0) {
      entry.right = entry.left;
      entry.bottom = 0;
    } else {
      std::vector<uint8> box(size_t(u) * size_t(u), 0);
      for (sint32 i = 0; i < u; ++i) {
        box[size_t(i)] = box[size_t(u - 1) * size_t(u) + size_t(i)] = 255;
        box[size_t(i) * size_t(u)] = box[size_t(i) * size_t(u) + size_t(u - 1)] = 255;
      }
      AddGlyphBitmap(cache, &entry, cache->nextX, 0, box.data(), u, u, u, 256);
    }
  }
  return &(cache->glyphs[code] = entry);
}

// ---- drawing ----

sint32 cJQFont::RendererMode(sint32 mode) const {
  return mode == kFontRenderBackground || mode == kFontRenderBlend ? mode : kFontRenderMono;
}

void cJQFont::SetGlyphRenderer(cIJQGlyphRenderer* renderer) {
  if (renderer == mpRenderer) return;
  cIJQGlyphRenderer* old = mpRenderer;
  mpRenderer = renderer;
  if (renderer) {
    renderer->AddRef();
    renderer->AttachFont(this);
  }
  if (old) {
    old->DetachFont(this);
    old->Release();
  }
}

bool cJQFont::BeginDraw(cIJQDrawSurface* surface) {
  if (mnDrawNesting == 0 && mpRenderer) mpRenderer->BeginGlyphs(this, surface, RendererMode(mnRenderMode));
  ++mnDrawNesting;
  return true;
}

bool cJQFont::EndDraw(cIJQDrawSurface* surface) {
  if (mnDrawNesting == 1 && mpRenderer) mpRenderer->EndGlyphs(this, surface, RendererMode(mnRenderMode));
  if (mnDrawNesting > 0) --mnDrawNesting;
  return true;
}

const uint32* cJQFont::ColorTable(uint32 text, uint32 background) {
  for (auto it = mColorTables.begin(); it != mColorTables.end(); ++it) {
    if ((*it)[255] == text && (*it)[0] == background) {
      mColorTables.splice(mColorTables.begin(), mColorTables, it);
      return mColorTables.front().data();
    }
  }
  // 128 steps from the background to the text colour; each coverage v takes
  // step v >> 1. The two colours are split into and the steps composed from
  // red, green and blue bytes by the display's canvas, in its pixel format;
  // without a canvas the colours' own bytes are stepped.
  cIJQGraphicsCanvas* canvas = JQGetGraphicsCanvasService();
  uint8 fc[3], bc[3];  // red, green, blue
  if (canvas) {
    canvas->SplitColor(text, &fc[0], &fc[1], &fc[2]);
    canvas->SplitColor(background, &bc[0], &bc[1], &bc[2]);
  } else {
    for (int i = 0; i < 3; ++i) {
      fc[i] = uint8(text >> (16 - 8 * i));
      bc[i] = uint8(background >> (16 - 8 * i));
    }
  }
  uint32 steps[128];
  for (int i = 0; i < 16; ++i) steps[i] = background;
  for (int k = 1; k <= 13; ++k) {
    uint8 c[3];
    for (int i = 0; i < 3; ++i) c[i] = uint8(sint32(bc[i]) + (sint32(fc[i]) - sint32(bc[i])) * k / 16);
    uint32 colour = (text & 0xFF000000u) | (uint32(c[0]) << 16) | (uint32(c[1]) << 8) | c[2];
    if (canvas) canvas->MakeNativeColorTo(c[0], c[1], c[2], &colour);
    for (int i = 8 * k + 8; i <= 8 * k + 15; ++i) steps[i] = colour;
  }
  for (int i = 120; i < 128; ++i) steps[i] = text;
  std::vector<uint32> table(256);
  for (int v = 0; v < 256; ++v) table[size_t(v)] = steps[v >> 1];
  mColorTables.push_front(std::move(table));
  if (mColorTables.size() > 4) mColorTables.pop_back();
  return mColorTables.front().data();
}

bool cJQFont::DrawText(cIJQDrawSurface* surface, sint32 x, sint32 y, const void* text, sint32 length,
                       uint32 textColor, uint32 backgroundColor, const cJQDrawRect* clip, cJQDrawPoint* pen) {
  if (!mbOpen || !text || length <= 0) return mbOpen;
  sint32 count = 0;
  const uint16* units = ConvertText(kBufferDraw, text, length, &count, false);
  if (textColor == kFontNoColor) textColor = mnTextColor;
  sint32 mode = mnRenderMode;
  if (mode == kFontRenderBackground) {
    if (backgroundColor == kFontNoColor) {
      mode = mnFallbackMode;
      if (mode == kFontRenderBackground) backgroundColor = textColor == 0 ? 0xFFFFFFFFu : 0;
    }
    if (mode == kFontRenderBackground) mpColorTable = ColorTable(textColor, backgroundColor);
  }
  const sint32 code = RendererMode(mode);
  bool began = false;
  if (surface && mnDrawNesting == 0 && mpRenderer) {
    if (!mpRenderer->BeginGlyphs(this, surface, code)) return false;
    began = true;
    ++mnDrawNesting;
  }
  if (pen) {
    x = pen->x;
    y = pen->y;
  }
  mRuns.clear();
  mRunSources.clear();
  // The pen moves as the text is measured: a Thai base character with its
  // marks is one cluster, and only its first character advances (a mark drawn
  // with a fallback glyph, or with character spacing, would otherwise make the
  // drawn text wider than its measure).
  sint32 clusterEnd = 0;
  for (sint32 i = 0; i < count; ++i) {
    const uint16 c = units[i];
    const bool advances = i >= clusterEnd;
    if (advances) clusterEnd = i + ClusterUnits(units + i, count - i);
    // The second half of a surrogate pair draws nothing of its own: the pair
    // is one character, drawn (as its replacement) by its first half.
    if (!advances && c >= 0xDC00 && c <= 0xDFFF) continue;
    const cJQCachedGlyph* g = FindGlyph(c);
    if (!g) g = FindGlyph(mnReplacement);
    if (!g) continue;
    const sint32 w = g->right - g->left, h = g->bottom - g->top;
    if (w > 0 && h > 0) {
      cJQGlyphRun run{};
      run.left = x + g->leftOffset;
      run.top = y + g->topOffset + mnLineSpacing;
      run.right = run.left + w;
      run.bottom = run.top + h;
      run.code = c;
      run.width = w;
      run.height = h;
      const bool overlaps = !clip || (run.left < clip->right && run.right > clip->left && run.top < clip->bottom &&
                                      run.bottom > clip->top);
      if (overlaps) {
        // The source is taken after all glyphs are cached (the strip may move).
        mRuns.push_back(run);
        mRunSources.emplace_back(g->left, g->top);
      }
    }
    if (advances) x += g->advance + mnCharSpacing;
  }
  cJQGlyphCache* cache = GetGlyphCache();
  for (size_t i = 0; i < mRuns.size(); ++i) {
    mRuns[i].pixels = cache->origin + sint64(mRunSources[i].second) * cache->pitch + mRunSources[i].first;
    mRuns[i].pitch = cache->pitch;
  }
  if (surface && !mRuns.empty() && mpRenderer && cache->origin) {
    const uint32* colours = code == kGlyphModeColorTable ? mpColorTable : &textColor;
    mpRenderer->DrawGlyphs(this, surface, mRuns.data(), sint32(mRuns.size()), code, colours, clip);
  }
  if (began) {
    mpRenderer->EndGlyphs(this, surface, code);
    --mnDrawNesting;
  }
  if (pen) {
    pen->x = x;
    pen->y = y;
  }
  return mbOpen;
}

cIJQUnknown* JQNewFont() { return static_cast<cIJQFont*>(new cJQFont()); }
