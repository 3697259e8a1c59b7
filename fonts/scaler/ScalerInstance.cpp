/*
 * Turns a font at a given size and transform into glyph bitmaps, outlines and metrics.
 * ScalerSetTransform must come first: it splits the caller's matrix into a whole pixel size for
 * each axis and a remaining matrix, and prepares the scales and line metrics. ScalerRenderGlyph
 * then takes an embedded bitmap if strikes are in use and one is found, and otherwise loads the
 * outline, scales and hints it, applies the remaining matrix and fills the raster. Results stay in
 * the instance until the next render or release. The hinters belong to the font and may serve
 * several instances, so their size is set again before use.
 */
#include "fonts/scaler/ScalerInstance.h"

#include <algorithm>
#include <cstring>

#include "fonts/scaler/ScalerFixed.h"
#include "fonts/scaler/ScalerStemHinter.h"
#include "fonts/scaler/ScalerTTHinter.h"
#include "fonts/scaler/ScalerCff.h"
#include "fonts/scaler/ScalerType1.h"

namespace {

// The requested glyph has depth 0. Components at depths 1 to 16 are drawn and deeper ones are left
// out without an error.
constexpr sint32 kMaxCompositeDepth = 16;
// Components assembled for one glyph, all levels together: the depth limit
// alone lets a composite that names itself twice grow to 2^16 components.
constexpr sint32 kComponentBudget = 256;

// Builds the factor size * 64 / unitsPerEm from font units to 26.6, cancelling common factors of
// two first. Size 12 in an em of 2048 is 768/2048 = 3/8, so mode 0 with multiplier 3 and shift 3,
// and 1000 units become 375. In an em of 1000 it is 96/125, so mode 1 with a division. unitsPerEm
// must not be zero.
cScalerUnitScale MakeUnitScale(sint32 size, sint32 unitsPerEm) {
  cScalerUnitScale s{};
  sint64 m = sint64(size) * 64, u = unitsPerEm;
  s.fixed = sint32(std::min<sint64>((m << 16) / u, 0x7FFFFFFF));
  while (m != 0 && (m & 1) == 0 && (u & 1) == 0) {
    m >>= 1;
    u >>= 1;
  }
  // A multiplier that stays beyond 16 bits after cancelling falls back to the 16.16 factor in
  // fixed, which was computed before the fraction was reduced.
  if (m > 32767 || m < -32767) {
    s.mode = 2;
    return s;
  }
  s.multiplier = sint32(m);
  if ((u & (u - 1)) == 0) {
    s.mode = 0;
    while ((sint64(1) << s.shift) < u) ++s.shift;
  } else {
    s.mode = 1;
    s.divisor = sint32(u);
  }
  return s;
}

// An exact test for 1.0 on the diagonal in 16.16. ScalerSetTransform has divided each axis by its
// size, so a plain stretch still counts as identity, while a mirrored axis leaves -65536 and does
// not.
bool Identity(const sint32* t) { return t[0] == 65536 && t[1] == 0 && t[2] == 0 && t[3] == 65536; }

// Font units at the instance's integer size, as the composite offsets are
// scaled: value * size * 64 / u rounded to nearest. The quotient is floored, so
// that negative offsets round like positive ones (truncating would move an
// offset of -73 units at one unit per pixel to -72.98 pixels).
sint32 ScaleOffset(sint32 value, sint32 size, sint32 unitsPerEm) {
  const sint64 n = sint64(value) * size * 64 + unitsPerEm / 2;
  sint64 q = n / unitsPerEm;
  // C++ division truncates towards zero, so a negative quotient with a remainder is lowered by
  // one. For -1 unit at size 12 in an em of 1000, n is -768 + 500 = -268, the quotient 0 becomes
  // -1, and that is the nearest to -0.768.
  if (n % unitsPerEm != 0 && n < 0) --q;
  return sint32(q);
}

// Refuses null and any block without the two stamps that ScalerNewInstance writes. It throws
// directly and so needs no memory context.
void CheckInstance(cScalerInstance* inst) {
  if (!inst || inst->stamp1 != kScalerInstanceStamp1 || inst->stamp2 != kScalerInstanceStamp2)
    throw cScalerRaised{kScalerErrBadInstance};
}

// Scales font units into 26.6 with the axis's record, its kind chosen once per run.
void ScaleRun(const cScalerUnitScale& s, const sint16* in, sint32* out, sint32 n) {
  // This is the mode 0 formula of ScalerScaleUnits written out, and the two must stay equal: some
  // phantom points are scaled singly there and have to agree with points scaled here in a run.
  if (s.mode == 0) {
    for (sint32 i = 0; i < n; ++i) out[i] = sint32((sint64(in[i]) * s.multiplier) >> s.shift);
  } else {
    for (sint32 i = 0; i < n; ++i) out[i] = ScalerScaleUnits(s, in[i]);
  }
}

// Covers points from up to but not including to. Callers pass pointCount + 4 to take in the
// phantom points.
void ScalePoints(cScalerInstance* inst, cScalerGlyph* g, sint32 from, sint32 to) {
  ScaleRun(inst->scaleX, g->fx + from, g->x + from, to - from);
  ScaleRun(inst->scaleY, g->fy + from, g->y + from, to - from);
}

// Any level frees the outline, level 1 and above also drops the bitmap, and level 100 and above
// gives back scratch memory too.
void ReleaseGlyphInternal(cScalerInstance* inst, sint32 level) {
  cScalerMemory* memory = inst->memory;
  if (inst->outline) {
    ScalerDeleteGlyph(inst->outline);
    inst->outline = nullptr;
  }
  if (level >= 1 && inst->bitmap) {
    bool released = false;
    // A bitmap the instance does not own is forgotten and not freed. The pointer is cleared either
    // way, so a second release does nothing.
    if (inst->ownsBitmap) {
      ScalerReleaseBlock(memory, inst->bitmap);
      released = true;
    }
    inst->bitmap = nullptr;
    inst->ownsBitmap = false;
    if (level >= 100 && released) {
      // Looked at after the bitmap's release, since the slot has to be marked available before its
      // block may be freed. Blocks of 256 bytes or less are kept for reuse.
      cScalerScratchSlot& slot = memory->scratch[5];
      if (slot.block && slot.available && slot.size > 256) {
        void* block = slot.block;
        ScalerFree(memory, block);
      }
    }
  }
}

// The glyph passes to whoever receives the result. Its points are in 26.6, while the two advances
// are still font units as the loader gave them.
struct cOutlineResult {
  cScalerGlyph* glyph;
  sint32 advanceWidth, advanceHeight;
};

// Whether TrueType glyphs are hinted with these flags at the instance's size.
bool TrueTypeHinting(const cScalerInstance* inst, uint16 flags) {
  const cScalerFont* font = inst->font;
  if (!(flags & kScalerRenderHint) || !font->ttHinter || !font->head || font->cffLength) return false;
  const sint32 format = font->head->glyphDataFormat;
  // Glyphs of these data formats, among them the compact format 2000, are drawn unhinted even when
  // the font has an interpreter.
  if (format >= 2000 && format <= 2002) return false;
  const sint32 lowest = font->head->lowestRecPPEM;
  // Both axes must reach the limit: with a lowest size of 9, a glyph at 9 by 9 is hinted and one
  // at 9 by 8 is not.
  return inst->intSizeX >= lowest && inst->intSizeY >= lowest;
}

// Whether Type 1 glyphs are hinted by the stem hinter (never with fractional positioning).
bool StemHinting(const cScalerInstance* inst, uint16 flags) {
  return (flags & kScalerRenderHint) && !(flags & kScalerRenderFractional) && inst->font->stemHinter &&
         inst->font->type1;
}

// A Type 1 glyph's recorded stems fitted at the instance's size; its points
// and phantom points mapped to 26.6.
void StemHintPoints(cScalerInstance* inst, cScalerGlyph* g) {
  // The scale must be set before the stems are prepared, and the stems prepared before they are
  // applied. The 4 stands for the phantom points that follow the outline points.
  cScalerStemHinter* h = inst->font->stemHinter;
  ScalerStemHinterSetScale(h, inst->intSizeX, inst->intSizeY);
  ScalerStemHinterPrepare(h, inst->font->type1->hints);
  ScalerStemHinterApply(h, g->pointCount, 4, g);
}

// Hinted points are scaled as the interpreter scales font units (rounded),
// so that the outline it measures as original and its points agree; a
// stretched size keeps the instance's per-axis scaling.
void ScaleHintedPoints(cScalerInstance* inst, cScalerGlyph* g, sint32 count) {
  const cScalerTTHinter* h = inst->font->ttHinter;
  if (inst->intSizeX != inst->intSizeY) {
    ScalePoints(inst, g, 0, count);
    return;
  }
  for (sint32 i = 0; i < count; ++i) {
    g->x[i] = ScalerTTScaleValue(h->scale, g->fx[i]);
    g->y[i] = ScalerTTScaleValue(h->scale, g->fy[i]);
  }
}

// The advance point's font units are 16-bit: an advance of 32768 units or
// more (a wide glyph in a large em), or an origin far from the points, wraps
// there. Scaled, it is taken from the origin plus the advance in 32 bits.
void UnwrapAdvancePoint(cScalerInstance* inst, cScalerGlyph* g, sint32 advanceWidth, bool hinted) {
  const sint32 n = g->pointCount;
  const sint32 x1 = sint32(g->fx[n]) + advanceWidth;
  // Acts only when the stored point is the wrapped form of the sum. With origin 0 and advance
  // 40000 the 16-bit field holds -25536, and sint16(40000) equals that, so 40000 is scaled
  // instead. A point that differs from the sum in some other way was put there on purpose of the
  // glyph's data and is kept.
  if (x1 == g->fx[n + 1] || sint16(x1) != g->fx[n + 1]) return;
  g->x[n + 1] = hinted && inst->intSizeX == inst->intSizeY ? ScalerTTScaleValue(inst->font->ttHinter->scale, x1)
                                                           : ScalerScaleUnits(inst->scaleX, x1);
}

// Font units back from 26.6 at the instance's size (a composite's assembled outline).
sint16 UnscaleValue(sint32 v, sint32 size, sint32 unitsPerEm) {
  // The inverse of the scaling, rounded to nearest with halves away from zero by working on the
  // magnitude. At size 12 in an em of 2048, 375 gives (768000 + 384) / 768 = 1000. Results outside
  // 16 bits are clamped so that they cannot wrap.
  const sint64 d = sint64(size) * 64;
  if (d <= 0) return 0;
  const sint64 n = sint64(v) * unitsPerEm;
  const sint64 q = n >= 0 ? (n + d / 2) / d : -((-n + d / 2) / d);
  return sint16(std::clamp<sint64>(q, -32768, 32767));
}

// Yields a glyph in 26.6 with its four phantom points after the last point, hinted if the flags
// and size allow. A composite calls this again for each component and merges the results into a
// new glyph that replaces the loaded record. The remaining transform is not applied here, so that
// hinting works on the upright outline.
cOutlineResult RenderOutline(cScalerInstance* inst, uint32 glyphIndex, sint32 depth, uint16 flags, sint32 xOffset,
                             sint32 yOffset, sint32* budget) {
  cScalerFont* font = inst->font;
  const sint32 u = inst->unitsPerEm;
  cOutlineResult result{};
  const bool hint = TrueTypeHinting(inst, flags);
  const bool stemHint = StemHinting(inst, flags);
  cScalerGlyph* g =
      ScalerLoadGlyph(font, glyphIndex, hint || stemHint, &result.advanceWidth, &result.advanceHeight);
  if (!g) ScalerRaise(inst->memory, kScalerErrNoGlyph);
  if (g->contourCount < 0) {
    cScalerGlyph* assembled = nullptr;
    bool useMyMetrics = false;
    const uint16* w = g->components;
    sint32 i = 0;
    // A record has at least three words: flags, glyph index and one word of arguments. The loop
    // runs by the buffer's length and does not consult kScalerMoreComponents.
    while (i + 3 <= g->componentLength) {
      const uint16 cflags = w[i];
      const uint16 index = w[i + 1];
      sint32 a1, a2;
      sint32 n = 2;
      if (cflags & kScalerArg1And2AreWords) {
        // Offsets are signed and other arguments unsigned: the word 0xFFFF is -1 as an offset and
        // 65535 otherwise.
        a1 = (cflags & kScalerArgsAreXYValues) ? sint32(sint16(w[i + 2])) : sint32(w[i + 2]);
        a2 = (cflags & kScalerArgsAreXYValues) ? sint32(sint16(w[i + 3])) : sint32(w[i + 3]);
        n = 4;
      } else {
        // Two byte arguments share one word, the first in the high half. 0x05FB gives 5 and -5 as
        // offsets, or 5 and 251 otherwise.
        const uint8 b1 = uint8(w[i + 2] >> 8), b2 = uint8(w[i + 2]);
        a1 = (cflags & kScalerArgsAreXYValues) ? sint32(sint8(b1)) : sint32(b1);
        a2 = (cflags & kScalerArgsAreXYValues) ? sint32(sint8(b2)) : sint32(b2);
        n = 3;
      }
      // The component's 2.14 matrix (xx, xy, yx, yy): one scale word, two, or four.
      sint16 m[4] = {16384, 0, 0, 16384};
      bool scaled = false;
      if (cflags & kScalerWeHaveAScale) {
        // In 2.14, 16384 is 1.0. If the scale words lie beyond the buffer the matrix stays at
        // identity, but n still counts them, so the loop then ends.
        if (i + n < g->componentLength) m[0] = m[3] = sint16(w[i + n]);
        n += 1;
        scaled = true;
      } else if (cflags & kScalerWeHaveAnXAndYScale) {
        if (i + n + 1 < g->componentLength) m[0] = sint16(w[i + n]), m[3] = sint16(w[i + n + 1]);
        n += 2;
        scaled = true;
      } else if (cflags & kScalerWeHaveATwoByTwo) {
        if (i + n + 3 < g->componentLength)
          m[0] = sint16(w[i + n]), m[1] = sint16(w[i + n + 1]), m[2] = sint16(w[i + n + 2]),
          m[3] = sint16(w[i + n + 3]);
        n += 4;
        scaled = true;
      }
      // The step to the next record comes before the limits are tested, otherwise a skipped
      // component would be read again forever.
      i += n;
      // Nesting is bounded: a glyph that contains itself would never end.
      if (depth + 1 > kMaxCompositeDepth || *budget <= 0) continue;
      // The counter is shared by the whole recursion, so siblings and nested components draw on
      // the same 256. Once it reaches zero the remaining components are left out and the glyph is
      // built from what there is.
      --*budget;
      cOutlineResult part =
          RenderOutline(inst, index, depth + 1, uint16((flags & 0x9D) | 0x0C), xOffset, yOffset, budget);
      cScalerGlyph* comp = part.glyph;
      if (scaled) {
        for (sint32 p = 0; p < comp->pointCount; ++p) {
          // Both old coordinates are saved because the new x is stored before y is computed from
          // them. A scale word of 8192 is one half and turns 640 into 320. The component's phantom
          // points are not scaled.
          const sint32 x = comp->x[p], y = comp->y[p];
          comp->x[p] = ScalerMulF2Dot14(x, m[0]) + ScalerMulF2Dot14(y, m[2]);
          comp->y[p] = ScalerMulF2Dot14(x, m[1]) + ScalerMulF2Dot14(y, m[3]);
        }
      }
      // Offsets become 26.6 like the points they move; other arguments pass through unscaled.
      if (cflags & kScalerArgsAreXYValues) {
        a1 = ScaleOffset(a1, inst->intSizeX, u);
        a2 = ScaleOffset(a2, inst->intSizeY, u);
      }
      if (cflags & kScalerUseMyMetrics) useMyMetrics = true;
      // The first component meets a null assembled. The returned glyph becomes the new assembled
      // one, and comp is not used after this call.
      assembled = ScalerGlyphMergeComponent(assembled, comp, cflags, a1, a2);
    }
    // No component was drawn, so an empty glyph stands in. Setting its capacity to 0 still
    // provides the four entries for phantom points that are written below.
    if (!assembled) {
      assembled = ScalerNewGlyphRecord(inst->memory);
      ScalerGlyphSetPointCapacity(assembled, 0);
      assembled->contourCount = 0;
    }
    if (!useMyMetrics) {
      // The composite's own metrics: its phantom points, the advance from 'hmtx'.
      const sint32 n = g->pointCount, a = assembled->pointCount;
      for (int k = 0; k < 4; ++k) {
        assembled->fx[a + k] = g->fx[n + k];
        assembled->fy[a + k] = g->fy[n + k];
        assembled->x[a + k] = ScalerScaleUnits(inst->scaleX, g->fx[n + k]);
        assembled->y[a + k] = ScalerScaleUnits(inst->scaleY, g->fy[n + k]);
        assembled->onCurve[a + k] = 1;
      }
      // Taken from the loader's full advance and not from the phantom point, whose 16-bit font
      // units may have wrapped.
      sint32 advance = ScaleOffset(result.advanceWidth, inst->intSizeX, u);
      // Hinted text advances by whole pixels: 375 becomes (375 + 32) & ~63 = 384, which is 6
      // pixels.
      if (hint || stemHint) advance = (advance + 32) & ~63;
      assembled->x[a + 1] = assembled->x[a] + advance;
    }
    assembled->glyphIndex = uint16(glyphIndex);
    if (hint && g->instructions) {
      // The composite's own program runs on the assembled outline, scaled back
      // to font units for its original measures.
      ScalerReleaseBlock(inst->memory, assembled->instructions);
      assembled->instructions = g->instructions;
      assembled->instructionLength = g->instructionLength;
      // The program now belongs to assembled. Without clearing it here, deleting g below would
      // release it while assembled still points to it.
      g->instructions = nullptr;
      g->instructionLength = 0;
      for (sint32 p = 0; p < assembled->pointCount + 4; ++p) {
        assembled->fx[p] = UnscaleValue(assembled->x[p], inst->intSizeX, u);
        assembled->fy[p] = UnscaleValue(assembled->y[p], inst->intSizeY, u);
      }
      ScalerTTHinterRunGlyph(font->ttHinter, assembled);
    }
    ScalerDeleteGlyph(g);
    g = assembled;
  } else if (stemHint && g->contourCount > 0) {
    StemHintPoints(inst, g);
  } else if (hint && !(flags & kScalerRenderFractional) && g->contourCount > 0) {
    ScaleHintedPoints(inst, g, g->pointCount + 4);
    // Comes after the scaling, which would overwrite the corrected point, and before the glyph's
    // program, which may read it.
    UnwrapAdvancePoint(inst, g, result.advanceWidth, true);
    ScalerTTHinterRunGlyph(font->ttHinter, g);
  } else {
    // Glyphs without contours arrive here even when hinting is on, because their phantom points
    // still have to be scaled for the advance.
    ScalePoints(inst, g, 0, g->pointCount + 4);
    UnwrapAdvancePoint(inst, g, result.advanceWidth, false);
    if (flags & kScalerRenderFractional) {
      // Just the outline points move. The phantom points stay, since RenderFromOutline subtracts
      // the first of them from everything and would cancel the offset again. A positive y offset
      // moves the glyph down.
      for (sint32 p = 0; p < g->pointCount; ++p) {
        g->x[p] += xOffset;
        g->y[p] -= yOffset;
      }
    }
  }
  result.glyph = g;
  return result;
}

// Draws one glyph from its outline and stores advances, box and bitmap in the instance. The
// advances are taken before the raster stage, so a blank glyph gets them too.
void RenderFromOutline(cScalerInstance* inst, uint32 glyphIndex, sint32 xOffset, sint32 yOffset, sint32 grey,
                       uint16 flags) {
  cScalerMemory* memory = inst->memory;
  // TrueType hinting (below the font's lowestRecPPEM the glyph is drawn unhinted).
  const bool hinted = TrueTypeHinting(inst, flags);
  cScalerTTHinter* hinter = inst->font->ttHinter;
  if (hinted) {
    // The interpreter may have been set to another instance's size.
    ScalerTTHinterSetSize(hinter, inst->intSizeX, inst->intSizeY);
    hinter->rotated = !inst->identity && (inst->transform[1] != 0 || inst->transform[2] != 0);
    // Starts from the font's default graphics state, so that nothing a previous glyph's program
    // changed carries over. The scan control read further down is the state after this glyph's
    // program.
    hinter->gs = hinter->defaults;
  }
  sint32 budget = kComponentBudget;
  cOutlineResult r = RenderOutline(inst, glyphIndex, 0, flags, xOffset, yOffset, &budget);
  cScalerGlyph* g = r.glyph;
  inst->glyphIndex = glyphIndex;
  // The advance at the exact size, free of hinting and rounding. In 16.16, 16 pixels in an em of
  // 1024 are 1024 per unit, so 1000 units give 1024000, or 15.625 pixels.
  inst->linearAdvance = {sint32(sint64(r.advanceWidth) * inst->unitsToPixelsX), 0};
  inst->linearVerticalAdvance = sint32(sint64(r.advanceHeight) * inst->unitsToPixelsY);
  const sint32 n = g->pointCount;
  sint32* X = g->x;
  sint32* Y = g->y;
  // Step 6: the origin at p0, its advance rounded to whole pixels unless positioning is fractional.
  const sint32 ox = X[n], oy = Y[n];
  for (sint32 i = 0; i < n + 4; ++i) {
    X[i] -= ox;
    Y[i] -= oy;
  }
  if (!(flags & kScalerRenderFractional)) {
    const sint32 p0 = (X[n] + 32) & ~63;
    // Kept because the rounded advance overwrites the point, and centring needs the difference.
    const sint32 before = X[n + 1];
    const sint32 p1 = p0 + ((X[n + 1] - X[n] + 32) & ~63);
    X[n] = p0;
    X[n + 1] = p1;
    if ((flags & (kScalerRenderCentre | kScalerRenderCentre2)) && !hinted && !StemHinting(inst, flags)) {
      // Splits what rounding added or removed between both sides: an advance of 375 rounded to 384
      // shifts the outline by 4/64 of a pixel.
      const sint32 shift = (p1 - before) / 2;
      for (sint32 i = 0; i < n; ++i) X[i] += shift;
    }
  }
  // Step 7: the transform.
  if (!inst->identity) {
    const sint32* t = inst->transform;
    // The phantom points are transformed as well, so the advance vectors below come out rotated
    // with the glyph. This follows the rounding, which works along the unrotated axes.
    for (sint32 i = 0; i < n + 4; ++i) {
      const sint32 x = X[i], y = Y[i];
      X[i] = ScalerFixMul(x, t[0]) + ScalerFixMul(y, t[1]);
      Y[i] = ScalerFixMul(x, t[2]) + ScalerFixMul(y, t[3]);
    }
    const sint32 ax = inst->linearAdvance.x;
    inst->linearAdvance = {ScalerFixMul(ax, t[0]), ScalerFixMul(ax, t[2])};
  }
  // 26.6 distances to 16.16, saturated like the font metrics: an advance of
  // 32768 pixels or more (the largest sizes with a stretch) does not fit and
  // would otherwise wrap into an advance of the wrong sign.
  const auto advance = [](sint32 from, sint32 to) {
    return sint32(std::clamp<sint64>((sint64(to) - from) * 1024, -0x7FFFFFFF, 0x7FFFFFFF));
  };
  inst->hintedAdvance = {advance(X[n], X[n + 1]), advance(Y[n], Y[n + 1])};
  // Runs from the bottom phantom point up to the top one, so it is positive when the top lies
  // higher.
  inst->verticalAdvance = advance(Y[n + 3], Y[n + 2]);
  // Step 8: dropout control, on below a size limit of 255; with TrueType
  // hinting the interpreter's scan control decides.
  sint32 dropoutLimit = 255;
  bool dropout = true, smart = false, stub = false;
  if (hinted) {
    const uint32 scan = hinter->gs.scanControl;
    if (inst->identity) {
      // The low byte replaces the size limit unless it is 0xFF. The bit 0x2000 overrides that with
      // 0, which switches dropout control off for every size from 1 up. Under a transform the
      // limit stays 255.
      if ((scan & 0xFF) != 0xFF) dropoutLimit = sint32(scan & 0xFF);
      if (scan & 0x2000) dropoutLimit = 0;
    }
    dropout = (scan >> 16) & 1;
    smart = (scan >> 17) & 1;
    stub = (scan >> 18) & 1;
  }
  if (inst->intSizeX > dropoutLimit) dropout = false;
  bool dropRows = dropout, dropColumns = dropout;
  // Glyphs without contours, such as a space, and renders without the flag tested below keep these
  // zeros and have no bitmap.
  inst->width = inst->height = inst->rowBytes = 0;
  inst->bitmapLeft = inst->bitmapTop = 0;
  if ((flags & kScalerRenderStrikes) && g->contourCount > 0) {
    // Remembers glyphs for which dropout control had nothing to do, so that later renders at this
    // x size can skip it. This holds for grey level 0 and an untransformed glyph only, as other
    // settings may cover different pixels.
    const bool remember = grey == 0 && inst->identity && glyphIndex < 2048 && inst->dropoutSets &&
                          sint32(glyphIndex) < inst->dropoutGlyphs;
    const sint32 setBytes = (inst->dropoutGlyphs + 7) / 8;
    if (remember) {
      // The first setBytes bytes keep one bit per glyph for rows, the second half one for columns.
      // Glyph 19 is bit 3 of byte 2 in each half.
      if (inst->dropoutSets[glyphIndex >> 3] & (1 << (glyphIndex & 7))) dropRows = false;
      if (inst->dropoutSets[setBytes + (glyphIndex >> 3)] & (1 << (glyphIndex & 7))) dropColumns = false;
    }
    cScalerRaster* raster = ScalerNewRaster(memory, g->contourCount, g->contourStart, g->contourEnd, X, Y,
                                            g->onCurve, grey != 0, g->curveKind, dropRows, dropColumns, smart, stub,
                                            inst->flatnessMinimum);
    const bool boundsOnly = flags & kScalerRenderBoundsOnly;
    const sint32 stride = ScalerRasterFill(raster, boundsOnly, inst->allocator, inst->allocatorUser,
                                           inst->expandGrey, inst->greyTable, false);
    inst->width = raster->right - raster->left;
    inst->height = raster->top - raster->bottom;
    inst->bitmapLeft = raster->left26;
    inst->bitmapTop = raster->top26;
    inst->rowBytes = stride;
    inst->bitmap = raster->bitmap;
    inst->ownsBitmap = raster->ownsBitmap;
    // The bitmap has moved to the instance. Clearing the mark before the raster is deleted keeps
    // the raster from freeing it.
    raster->ownsBitmap = false;
    if (remember && !boundsOnly) {
      // A bit is set only if the row pass was on and dropped nothing. With the pass already
      // skipped there is no new finding to record.
      if (dropRows && !raster->droppedRows) inst->dropoutSets[glyphIndex >> 3] |= uint8(1 << (glyphIndex & 7));
      if (dropColumns && !raster->droppedColumns)
        inst->dropoutSets[setBytes + (glyphIndex >> 3)] |= uint8(1 << (glyphIndex & 7));
    }
    ScalerDeleteRaster(raster);
    // Clearing the low six bits rounds down to a whole pixel for negative values too: -10 becomes
    // -64.
    inst->bitmapLeft = (inst->bitmapLeft + X[n]) & ~63;
    inst->bitmapTop = (inst->bitmapTop + Y[n]) & ~63;
  }
  // A kept outline passes to the instance, which frees it at the next render or release. X and Y
  // were changed in place, so it has the final, transformed coordinates.
  if (flags & kScalerRenderKeepOutline)
    inst->outline = g;
  else
    ScalerDeleteGlyph(g);
}

// Uses the font's embedded bitmap for the glyph at this size. It answers false before any result
// is stored, so the caller can go on to the outline.
bool RenderFromStrike(cScalerInstance* inst, uint32 glyphIndex, sint32 grey) {
  cScalerFont* font = inst->font;
  cScalerStrikeGlyph& rec = inst->strikeGlyph;
  // A record already located for the same glyph and size is used again. ScalerSetTransform drops
  // it.
  const bool held = inst->strikeGlyphValid && rec.glyph == glyphIndex && rec.requestedX == inst->intSizeX &&
                    rec.requestedY == inst->intSizeY;
  if (!held) {
    // Located into a fresh record, so a failed search leaves the held one as it was.
    cScalerStrikeGlyph fresh{};
    if (!ScalerLocateStrikeGlyph(font->strikes, font->strikeScales, font->stream, glyphIndex, uint32(inst->intSizeX),
                                 uint32(inst->intSizeY), &fresh))
      return false;
    rec = fresh;
    inst->strikeGlyphValid = true;
  }
  rec.bitmap = nullptr;
  ScalerReadStrikeGlyphImage(font->strikes, font->strikeScales, &rec, font->stream, font->bitmapDataOffset, grey != 0,
                             0, inst->expandGrey ? 255 : 126);
  inst->glyphIndex = glyphIndex;
  inst->bitmap = rec.bitmap;
  inst->ownsBitmap = true;
  // The instance owns the image now; the held record must not keep a pointer to a bitmap that the
  // next release frees.
  rec.bitmap = nullptr;
  inst->width = rec.width;
  inst->height = rec.height;
  inst->rowBytes = rec.stride;
  // Strike measures are whole pixels: times 64 they become 26.6 for the bearings, and times 65536
  // they become 16.16 for the advances and origins.
  inst->bitmapLeft = rec.horiBearingX * 64;
  inst->bitmapTop = rec.horiBearingY * 64;
  inst->hintedAdvance = {rec.horiAdvance * 65536, 0};
  inst->linearAdvance = inst->hintedAdvance;
  inst->verticalOrigin = {rec.vertBearingX * 65536, rec.vertBearingY * 65536};
  inst->verticalAdvance = rec.vertAdvance * 65536;
  inst->linearVerticalAdvance = inst->verticalAdvance;
  inst->fromStrike = true;
  if (rec.flags == 1) inst->vertical.present = false;
  if (rec.flags == 2) inst->horizontal.present = false;
  return true;
}

// Sends a distance along one axis through that axis's matrix column, giving a vector in the
// rotated space.
cScalerVector Vec(sint32 px, const sint32* column) {
  return {ScalerFixMul(px, column[0]), ScalerFixMul(px, column[1])};
}

// Font units times a 16.16 units-to-pixels ratio, as 16.16 pixels. Huge sizes
// with wide fonts leave the 16.16 range; the value then saturates instead of
// wrapping into a metric of the wrong sign.
sint32 UnitsToPixels16(sint32 units, sint32 ratio) {
  const sint64 p = sint64(units) * ratio;
  if (p > 0x7FFFFFFF) return 0x7FFFFFFF;
  if (p < -0x7FFFFFFF) return -0x7FFFFFFF;
  return sint32(p);
}

void ScaleFontMetrics(cScalerInstance* inst) {
  cScalerFontMetrics h, v;
  ScalerFontMetrics(inst->font, &h, &v);
  const sint32* t = inst->transform;
  // The columns are the images of the x and y axes. With an identity matrix an ascender comes out
  // as (0, ascender) and the largest advance as (advance, 0).
  const sint32 first[2] = {t[0], t[2]}, second[2] = {t[1], t[3]};
  auto fill = [&](const cScalerFontMetrics& m, cScalerLineMetricsVectors* out, sint32 along, sint32 across) {
    *out = {};
    if (!m.present) return;
    out->present = true;
    out->ascender = Vec(UnitsToPixels16(m.ascender, along), second);
    out->descender = Vec(UnitsToPixels16(m.descender, along), second);
    out->lineGap = Vec(UnitsToPixels16(m.lineGap, along), second);
    out->underlinePosition = Vec(UnitsToPixels16(m.underlinePosition, along), second);
    out->underlineThickness = Vec(UnitsToPixels16(m.underlineThickness, along), second);
    out->advanceMax = Vec(UnitsToPixels16(m.advanceMax, across), first);
    out->caretSlope = {m.caretRise, m.caretRun};
    // The caret slope is a ratio, so it is not scaled by the size and only turned by the matrix.
    if (!inst->identity)
      out->caretSlope = {ScalerFixMul(m.caretRise, t[0]) + ScalerFixMul(m.caretRun, t[1]),
                         ScalerFixMul(m.caretRise, t[2]) + ScalerFixMul(m.caretRun, t[3])};
  };
  fill(h, &inst->horizontal, inst->unitsToPixelsY, inst->unitsToPixelsX);
  fill(v, &inst->vertical, inst->unitsToPixelsX, inst->unitsToPixelsY);
}

// No transform is applied, because strikes are used only while the matrix is the identity.
// Horizontal text has its ascender along y, vertical text along x.
void StrikeMetrics(cScalerInstance* inst) {
  cScalerStrikeLineMetrics h, v;
  ScalerStrikeLineMetrics(inst->font->strikes, inst->font->strikeScales, uint32(inst->intSizeX),
                          uint32(inst->intSizeY), &h, &v);
  auto fill = [](const cScalerStrikeLineMetrics& m, cScalerLineMetricsVectors* out, bool horizontal) {
    *out = {};
    if (!m.present) return;
    out->present = true;
    if (horizontal) {
      out->ascender = {0, m.ascender * 65536};
      out->descender = {0, m.descender * 65536};
      out->advanceMax = {m.widthMax * 65536, 0};
    } else {
      out->ascender = {m.ascender * 65536, 0};
      out->descender = {m.descender * 65536, 0};
      out->advanceMax = {0, m.widthMax * 65536};
    }
    out->caretSlope = {m.caretNumerator, m.caretDenominator};
  };
  fill(h, &inst->horizontal, true);
  fill(v, &inst->vertical, false);
}

}  // namespace

// The modes round differently. Mode 0 shifts and so rounds down: -1 at 3/8 gives -1. Mode 1 rounds
// to nearest, halves away from zero: 1 at 96/125 gives (96 + 62) / 125 = 1, and -1 gives -1.
sint32 ScalerScaleUnits(const cScalerUnitScale& s, sint32 v) {
  switch (s.mode) {
    case 0:
      return sint32((sint64(v) * s.multiplier) >> s.shift);
    case 1: {
      const sint64 p = sint64(v) * s.multiplier;
      return sint32(p >= 0 ? (p + s.divisor / 2) / s.divisor : -((-p + s.divisor / 2) / s.divisor));
    }
    default:
      return ScalerFixMul(v, s.fixed);
  }
}

cScalerInstance* ScalerNewInstance(cScalerMemory* memory, cScalerFont* font, sint32* error) {
  // Tested ahead of ScalerEntry, which is handed this context to run the body.
  if (!memory) {
    if (error) *error = kScalerErrNoMemoryContext;
    return nullptr;
  }
  return ScalerEntry<cScalerInstance*>(memory, error, nullptr, [&] {
    auto* inst = static_cast<cScalerInstance*>(ScalerAlloc(memory, sizeof(cScalerInstance)));
    std::memset(static_cast<void*>(inst), 0, sizeof *inst);
    inst->stamp1 = kScalerInstanceStamp1;
    inst->stamp2 = kScalerInstanceStamp2;
    inst->memory = memory;
    inst->font = font;
    inst->transform[0] = inst->transform[3] = 65536;
    inst->identity = true;
    inst->fixedPitch = font->fixedPitch;
    inst->os2Words[0] = font->os2Words[0];
    inst->os2Words[1] = font->os2Words[1];
    inst->unitsPerEm = ScalerFontUnitsPerEm(font);
    // No real size is -1, so the first request for interpreter sizes is sure to set them. The
    // zeroed transformSet likewise makes rendering fail until a transform is given.
    inst->hinterSizeX = inst->hinterSizeY = -1;
    inst->dropoutSizeX = -1;
    // This changes the font and not the instance, so a new instance also resets the choice for
    // others on the same font.
    font->wantedPlatform = -1;
    font->wantedEncoding = -1;
    return inst;
  });
}

void ScalerDeleteInstance(cScalerInstance* inst, sint32* error) {
  cScalerMemory* memory = inst ? inst->memory : nullptr;
  if (inst && (inst->stamp1 != kScalerInstanceStamp1 || inst->stamp2 != kScalerInstanceStamp2)) {
    if (error) *error = kScalerErrBadInstance;
    return;
  }
  ScalerEntryVoid(memory, error, [&] {
    CheckInstance(inst);
    // The glyph goes first, while the instance's fields are still readable, and the instance
    // itself last. The font and the memory context live on.
    ReleaseGlyphInternal(inst, 2);
    ScalerFree(memory, inst->nameString8);
    ScalerFree(memory, inst->nameString16);
    ScalerFree(memory, inst->dropoutSets);
    ScalerFreeScratch(memory);
    ScalerFree(memory, inst);
  });
}

// Sets size and matrix for all following renders. The requested matrix is taken as points, scaled
// by the resolution over 72, and separated into sizes and a remaining matrix.
void ScalerSetTransform(cScalerInstance* inst, bool applyInterpreterSizes, sint32 xResolution,
                        sint32 yResolution, const sint32* transform, bool strikesWanted, sint32* error) {
  ScalerEntryVoid(inst->memory, error, [&] {
    CheckInstance(inst);
    if (!transform) ScalerRaise(inst->memory, kScalerErrNoTransform);
    if (xResolution < 1 || yResolution < 1) ScalerRaise(inst->memory, kScalerErrBadResolution);
    const sint32 u = inst->unitsPerEm = ScalerFontUnitsPerEm(inst->font);
    sint32 a = transform[0], b = transform[1], c = transform[2], d = transform[3];
    if (const sint32* m = ScalerFontMatrix(inst->font)) {
      // The font matrix (xx, xy, yx, yy) acts on font units before the caller's transform.
      const sint32 a2 = ScalerFixMul(a, m[0]) + ScalerFixMul(b, m[2]);
      const sint32 b2 = ScalerFixMul(a, m[1]) + ScalerFixMul(b, m[3]);
      const sint32 c2 = ScalerFixMul(c, m[0]) + ScalerFixMul(d, m[2]);
      const sint32 d2 = ScalerFixMul(c, m[1]) + ScalerFixMul(d, m[3]);
      a = a2, b = b2, c = c2, d = d2;
    }
    sint32 xScale, yScale;
    // With both off-diagonal terms the sizes are the lengths of the matrix columns, as for a
    // rotation. With one alone it is a slant: 12, 3, 0, 12 gives sizes 12 and 12, and the 3
    // survives as a slant of 0.25.
    if (b != 0 && c != 0) {
      xScale = ScalerHypot(a, c);
      yScale = ScalerHypot(b, d);
    } else {
      xScale = a < 0 ? -a : a;
      yScale = d < 0 ? -d : d;
    }
    inst->sizeX = ScalerFixMul(xScale, sint32((sint64(xResolution) << 16) / 72));
    inst->sizeY = ScalerFixMul(yScale, sint32((sint64(yResolution) << 16) / 72));
    // The linear metrics use the exact size, while the outline scales below use the rounded one:
    // at 12.4 pixels the outline is built at 12.
    inst->unitsToPixelsX = inst->sizeX / u;
    inst->unitsToPixelsY = inst->sizeY / u;
    // Rounded in 64 bits: a size near the 16.16 limit would overflow the addition.
    inst->intSizeX = sint32((sint64(inst->sizeX) + 32768) >> 16);
    inst->intSizeY = sint32((sint64(inst->sizeY) + 32768) >> 16);
    // Below half a pixel there is no usable size and the scale could be zero, so the matrix is
    // cleared and the divisions are avoided.
    if (inst->intSizeX < 1 || inst->intSizeY < 1) {
      a = b = c = d = 0;
    } else {
      // Divides by columns, because a and c multiply x, which already carries the x size, and b
      // and d multiply y.
      a = ScalerFixDiv(a, xScale);
      c = ScalerFixDiv(c, xScale);
      b = ScalerFixDiv(b, yScale);
      d = ScalerFixDiv(d, yScale);
    }
    inst->font->lastSizeX = inst->intSizeX;
    inst->font->lastSizeY = inst->intSizeY;
    inst->transform[0] = a, inst->transform[1] = b, inst->transform[2] = c, inst->transform[3] = d;
    inst->identity = Identity(inst->transform);
    if (applyInterpreterSizes && inst->font->ttHinter &&
        (inst->intSizeX != inst->hinterSizeX || inst->intSizeY != inst->hinterSizeY)) {
      ScalerTTHinterSetSize(inst->font->ttHinter, inst->intSizeX, inst->intSizeY);
      inst->hinterSizeX = inst->intSizeX;
      inst->hinterSizeY = inst->intSizeY;
    }
    inst->scaleX = MakeUnitScale(inst->intSizeX, u);
    inst->scaleY = MakeUnitScale(inst->intSizeY, u);
    // Dropout memory, cleared whenever the x size changes.
    if (!inst->dropoutSets) {
      // Two sets of one bit per glyph, for at most 2048 glyphs: 100 glyphs need 13 bytes each, 26
      // together.
      inst->dropoutGlyphs = std::min<sint32>(std::max<sint32>(inst->font->glyphCount, 1), 2048);
      const uint32 bytes = uint32((inst->dropoutGlyphs + 7) / 8) * 2;
      inst->dropoutSets = static_cast<uint8*>(ScalerAlloc(inst->memory, bytes));
      std::memset(inst->dropoutSets, 0, bytes);
      inst->dropoutSizeX = inst->intSizeX;
    }
    if (inst->dropoutSizeX != inst->intSizeX) {
      std::memset(inst->dropoutSets, 0, size_t((inst->dropoutGlyphs + 7) / 8) * 2);
      inst->dropoutSizeX = inst->intSizeX;
    }
    // Half a font unit in 26.6, rounded down: 3 at 100 pixels in an em of 1000, and 0 at common
    // text sizes.
    inst->flatnessMinimum = std::min(inst->intSizeX, inst->intSizeY) * 64 / (2 * u);
    inst->strikesInUse = strikesWanted && inst->font->strikes && inst->identity;
    inst->strikeGlyphValid = false;
    if (inst->strikesInUse)
      StrikeMetrics(inst);
    else
      ScaleFontMetrics(inst);
    // Set last, so if the first call raises an error, rendering is still refused.
    inst->transformSet = true;
  });
}

void ScalerRenderGlyph(cScalerInstance* inst, uint32 glyphOrCode, sint32 xOffset, sint32 yOffset, sint32 grey,
                       uint16 flags, sint32* error) {
  ScalerEntryVoid(inst->memory, error, [&] {
    CheckInstance(inst);
    if (inst->memory->state != kScalerStateUsable) ScalerRaise(inst->memory, kScalerErrUnusable);
    if (grey > 5 || grey < 0) ScalerRaise(inst->memory, kScalerErrBadGrey);
    if (!inst->transformSet) ScalerRaise(inst->memory, kScalerErrNoTransform);
    cScalerFont* font = inst->font;
    font->hintingAsked = (flags & kScalerRenderHint) != 0;
    font->grey = grey;
    flags = uint16(flags & ~kScalerRenderType1);
    // The old glyph must go before new pointers are stored, or its memory would be lost. If this
    // render then fails, no earlier bitmap is left to be mistaken for its result.
    ReleaseGlyphInternal(inst, 1);
    inst->fromStrike = false;
    const uint32 glyph = (flags & kScalerRenderGlyphIndex) ? glyphOrCode : ScalerFontCharToGlyph(font, glyphOrCode);
    bool done = false;
    if ((flags & kScalerRenderStrikes) && inst->strikesInUse && font->hasBitmapData)
      done = RenderFromStrike(inst, glyph, grey);
    if (!done) {
      inst->verticalOrigin = {0, 0};
      RenderFromOutline(inst, glyph, xOffset, yOffset, grey, flags);
    }
    // Runs after all results are stored, so the callback may read or change them in the instance.
    if (inst->afterRender) inst->afterRender(inst->afterRenderUser, inst);
  });
}

void ScalerReleaseGlyph(cScalerInstance* inst, sint32 level, sint32* error) {
  ScalerEntryVoid(inst->memory, error, [&] {
    CheckInstance(inst);
    ReleaseGlyphInternal(inst, level);
  });
}

uint16 ScalerCharToGlyph(cScalerInstance* inst, uint32 code, sint32* error) {
  return ScalerEntry<uint16>(inst->memory, error, 0, [&] {
    CheckInstance(inst);
    return ScalerFontCharToGlyph(inst->font, code);
  });
}

uint32 ScalerGlyphByName(cScalerInstance* inst, const char* name, sint32* error) {
  // Only Type 1 and CFF fonts carry glyph names the scaler looks up.
  return ScalerEntry<uint32>(inst->memory, error, 0, [&] {
    CheckInstance(inst);
    // Answers 0 for a null name and for a font of neither kind.
    if (inst->font->type1 && name) return uint32(ScalerType1GlyphByName(inst->font->type1, name));
    if (inst->font->cff && name) return uint32(ScalerCffGlyphByName(inst->font->cff, name));
    return uint32(0);
  });
}

void ScalerGetNameString(cScalerInstance* inst, uint16 language, uint16 nameId, sint32* error) {
  ScalerEntryVoid(inst->memory, error, [&] {
    CheckInstance(inst);
    // The previous string is freed here, so a pointer to it is valid only until the next call. If
    // the name is missing, both pointers stay null and the length 0.
    ScalerFree(inst->memory, inst->nameString8);
    ScalerFree(inst->memory, inst->nameString16);
    inst->nameString8 = inst->nameString16 = nullptr;
    inst->nameBytes = 0;
    bool wide = false;
    uint32 bytes = 0;
    void* s = ScalerFontNameString(inst->font, language, nameId, &wide, &bytes);
    if (!s) return;
    (wide ? inst->nameString16 : inst->nameString8) = s;
    inst->nameBytes = bytes;
  });
}

bool ScalerHasGlyph(cScalerInstance* inst, uint32 code, uint16 flags, sint32* error) {
  return ScalerEntry<bool>(inst->memory, error, false, [&] {
    CheckInstance(inst);
    // An index is accepted as it is, without a lookup.
    if (flags & kScalerRenderGlyphIndex) return true;
    const uint16 glyph = ScalerFontCharToGlyph(inst->font, code);
    // A bare CFF font's glyph 0 counts when the lookup found it.
    if (glyph == 0 && inst->font->cff && !inst->font->hasDirectory) return inst->font->cff->found;
    return glyph != 0;
  });
}
