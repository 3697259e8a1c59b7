#pragma once
// Glyph outlines of the font scaler: every glyph loader produces a
// cScalerGlyph (contours, points in 26.6 and font units, on-curve flags, the
// four phantom points after the last point, or a composite's component
// records). Also the reader of the compact glyph format (glyph data format 2000).
#include "fonts/scaler/ScalerMemory.h"

// Component flags of composite glyphs.
enum : uint16 {
  kScalerArg1And2AreWords = 0x0001,
  kScalerArgsAreXYValues = 0x0002,
  kScalerRoundXYToGrid = 0x0004,
  kScalerWeHaveAScale = 0x0008,
  kScalerMoreComponents = 0x0020,
  kScalerWeHaveAnXAndYScale = 0x0040,
  kScalerWeHaveATwoByTwo = 0x0080,
  kScalerWeHaveInstructions = 0x0100,
  kScalerUseMyMetrics = 0x0200,
};

constexpr sint32 kScalerMaxPoints = 32767;
constexpr sint32 kScalerMaxContours = 32767;

struct cScalerGlyph {
  cScalerMemory* memory;
  sint16 contourCount;  // -1 marks a composite
  sint32 contourCapacity;
  sint32 pointCapacity;
  sint16* contourStart;
  sint16* contourEnd;
  sint16 inlineStart[8];
  sint16 inlineEnd[8];
  sint32 pointCount;
  // One block for pointCapacity + 4 entries: x, y (26.6), font-unit x, y, flags.
  void* pointBlock;
  sint32* x;
  sint32* y;
  sint16* fx;
  sint16* fy;
  uint8* onCurve;
  uint8 curveKind;  // 2 quadratic, 3 cubic
  uint16* components;
  sint32 componentLength;
  sint32 componentCapacity;
  uint8* instructions;
  sint32 instructionLength;
  sint16 xMin;
  sint16 yMax;
  uint16 glyphIndex;
};

// A glyph with no points and its phantom points from the metrics.
cScalerGlyph* ScalerNewEmptyGlyph(cScalerMemory* memory, sint16 leftSideBearing, sint16 advanceWidth, sint16 top,
                                  sint16 advanceHeight);
// An empty record (no points, no phantom block); the loaders start from it.
cScalerGlyph* ScalerNewGlyphRecord(cScalerMemory* memory);
void ScalerDeleteGlyph(cScalerGlyph* glyph);
void ScalerGlyphSetPointCapacity(cScalerGlyph* glyph, sint32 n);
void ScalerGlyphAddPoint(cScalerGlyph* glyph, sint16 x, sint16 y, bool onCurve);
void ScalerGlyphAddPointIfMoved(cScalerGlyph* glyph, sint16 x, sint16 y);
void ScalerGlyphGrowContours(cScalerGlyph* glyph, sint32 n);
void ScalerGlyphCloseContour(cScalerGlyph* glyph);
// Sets the four phantom points (font units) after the last point.
void ScalerGlyphSetPhantoms(cScalerGlyph* glyph, sint16 x0, sint16 x1, sint16 vx, sint16 top, sint16 bottom);
cScalerGlyph* ScalerGlyphMergeComponent(cScalerGlyph* composite, cScalerGlyph* component, uint16 flags,
                                        sint32 argument1, sint32 argument2);
void ScalerGlyphReverseContours(cScalerGlyph* glyph, bool scaled);
// Largest and smallest font-unit y of the outline points (0 for none).
sint16 ScalerGlyphMaxY(const cScalerGlyph* glyph);
sint16 ScalerGlyphMinY(const cScalerGlyph* glyph);
// Copies component records (flags, index, arguments, scale words) into the
// glyph's component buffer; reads 16-bit words from the stream.
void ScalerGlyphReadComponents(cScalerGlyph* glyph, cScalerStream* stream);

cScalerGlyph* ScalerLoadCompactGlyph(cScalerMemory* memory, cScalerStream* stream, sint16 leftSideBearing,
                                     sint16 advanceWidth, sint16 topSideBearing, sint16 advanceHeight);
// Decodes one compact point into its deltas; answers the on-curve flag.
bool ScalerDecodeCompactPoint(cScalerStream* stream, sint32* dx, sint32* dy);
