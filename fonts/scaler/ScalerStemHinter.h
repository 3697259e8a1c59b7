#pragma once
// Stem hinting of Type 1 outlines. While a hinted Type 1 glyph's charstring
// runs, its stems (hstem, vstem and the three-stem forms) are recorded here
// with the outline's point count at the time, so that hint replacement splits
// them into groups. The renderer then sets the size, prepares the font's blue
// zones and stem-width snap tables, fits every stem to whole pixels and maps
// the glyph's font-unit points to 26.6 through piecewise-linear maps that put
// each stem edge on its fitted position.
//
// Numbers: recorded edges in font units (16-bit); scales 16.16 (font units to
// 26.6); zones, snap widths and fitted edges 26.6.
#include "fonts/scaler/ScalerGlyph.h"

// One recorded stem: its lower and upper edge and the point count when declared.
struct cScalerStemRecord {
  sint16 lower, upper;
  sint32 point;
};

struct cScalerStemList {
  cScalerStemRecord* stems;
  sint32 count, capacity;  // room for 20 at first, grown by 20
};

struct cScalerBlueZone {
  sint32 bottom, top, flat;  // 26.6
};

// A stem width within [low, high] is drawn as use (26.6).
struct cScalerSnapRecord {
  sint32 low, high, use;
};

// Consecutive stems declared at one point count; from its start point on
// (until the next group's) the points follow its map.
struct cScalerHintGroup {
  sint32 start;
  sint32 firstStem, stemCount;
  sint32 firstSegment, segmentCount;  // no segments: the plain scale
};

// One piece of a map: font-unit values up to breakpoint take value * slope + offset.
struct cScalerHintSegment {
  sint32 breakpoint;  // font units; the last segment of a group reaches past every value
  sint32 slope;       // 16.16
  sint32 offset;      // 26.6
};

// Per axis: groups, fitted edges (two per recorded stem) and map segments.
struct cScalerAxisFit {
  cScalerHintGroup* groups;
  sint32 groupCount;
  sint32* fitted;
  cScalerHintSegment* segments;
  sint32 capacity;  // stems the block holds
};

constexpr sint32 kScalerMaxBlueZones = 7;
constexpr sint32 kScalerMaxSnapRecords = 13;  // twelve StemSnap widths and the standard width

struct cScalerStemHinter {
  cScalerMemory* memory;
  sint32 unitsPerEm;
  sint32 ppemX, ppemY;
  sint32 scaleX, scaleY;
  cScalerStemList horizontal;  // hstem: y edges
  cScalerStemList vertical;    // vstem: x edges
  cScalerBlueZone zones[kScalerMaxBlueZones];
  sint32 zoneCount;
  sint32 blueCount, blueFuzz, blueScale, blueShift, blueShiftScaled;
  bool suppressOvershoot;
  cScalerSnapRecord snapX[kScalerMaxSnapRecords], snapY[kScalerMaxSnapRecords];
  sint32 snapXCount, snapYCount;
  cScalerAxisFit fitX, fitY;
};

// The values of the font that take part in hinting (font units; BlueScale 16.16).
struct cScalerHintValues {
  sint32 blueCount;
  sint32 blueValues[14];
  sint32 blueFuzz, blueScale, blueShift;
  sint32 stdVW, stdHW;
  sint32 stemSnapV[12], stemSnapH[12];
  sint32 stemSnapVCount, stemSnapHCount;
};

cScalerStemHinter* ScalerNewStemHinter(cScalerMemory* memory, sint32 unitsPerEm);
void ScalerDeleteStemHinter(cScalerStemHinter* hinter);

// Recording, by the Type 1 charstring interpreter: a stem's two edges (either
// order) with the current point count, and hint replacement, which drops the
// stems recorded at the current point count from both lists.
void ScalerStemHinterAddStem(cScalerStemHinter* hinter, bool vertical, sint32 edge1, sint32 edge2, sint32 pointCount);
void ScalerStemHinterDropAt(cScalerStemHinter* hinter, sint32 pointCount);

// New pixel sizes: the scales become ppem * 64 / units per em (16.16).
void ScalerStemHinterSetScale(cScalerStemHinter* hinter, sint32 ppemX, sint32 ppemY);
// Builds the zones and snap tables for the current size and fits the recorded stems.
void ScalerStemHinterPrepare(cScalerStemHinter* hinter, sint32 blueCount, sint32 blueFuzz, sint32 blueScale,
                             sint32 blueShift, const sint32* blueValues, sint32 stdVW, sint32 stdHW,
                             const sint32* stemSnapV, const sint32* stemSnapH, sint32 stemSnapVCount,
                             sint32 stemSnapHCount);
inline void ScalerStemHinterPrepare(cScalerStemHinter* h, const cScalerHintValues& v) {
  ScalerStemHinterPrepare(h, v.blueCount, v.blueFuzz, v.blueScale, v.blueShift, v.blueValues, v.stdVW, v.stdHW,
                          v.stemSnapV, v.stemSnapH, v.stemSnapVCount, v.stemSnapHCount);
}
// Writes the glyph's 26.6 points (pointCount outline points and phantomCount
// phantom points, the phantoms scaled plainly) and clears the recorded stems.
void ScalerStemHinterApply(cScalerStemHinter* hinter, sint32 pointCount, sint32 phantomCount, cScalerGlyph* glyph);
// Clears the recorded stems (a glyph without points).
void ScalerStemHinterReset(cScalerStemHinter* hinter);
