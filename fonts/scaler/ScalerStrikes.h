#pragma once
// Embedded bitmap strikes: the location table ('EBLC'/'bloc'), the data table
// ('EBDT'/'bdat') and the scaling table ('EBSC'); the choice of strike for a
// size, the location and reading of a glyph's image, and its resizing.
#include "fonts/scaler/ScalerMemory.h"

struct cScalerIndexSubtable {
  uint16 firstGlyph, lastGlyph;
  uint32 additionalOffset;
};

struct cScalerStrike {
  uint32 indexSubtableArrayOffset, indexTablesSize, indexSubtableCount, colorRef;
  sint8 hori[12], vert[12];  // line metrics, kept as bytes
  uint16 startGlyph, endGlyph;
  uint8 ppemX, ppemY, bitDepth;
  sint8 flags;
  bool usable;  // ppem not 0 and a bit depth of 1, 2, 4 or 8
  cScalerIndexSubtable* subtables;
};

struct cScalerStrikeTable {
  cScalerMemory* memory;
  uint32 offset;  // of the location table inside the font stream
  bool nearest;
  uint32 version;
  uint32 count;
  cScalerStrike* strikes;
};

struct cScalerStrikeScale {
  sint8 hori[12], vert[12];
  uint8 ppemX, ppemY, substitutePpemX, substitutePpemY;
};

struct cScalerStrikeScales {
  cScalerMemory* memory;
  uint32 version;
  uint32 count;
  cScalerStrikeScale* records;
};

struct cScalerStrikeGlyph {
  uint32 imageStart, imageEnd;  // within the data table
  uint16 glyph;
  uint16 requestedX, requestedY;  // any instance size, not only those a strike can have
  uint8 strikeX, strikeY;
  uint8 bitDepth;
  sint8 flags;
  uint16 imageFormat;
  sint16 height, width, horiBearingX, horiBearingY, horiAdvance, vertBearingX, vertBearingY, vertAdvance;
  bool smallMetrics;
  sint32 stride;
  uint8* bitmap;
  uint32 bitmapSize;
  // Where the glyph was found (for composites and metrics of index formats 2 and 5).
  const cScalerStrike* strike;
  bool indexMetrics;
  sint16 indexMetricValues[8];
};

struct cScalerStrikeLineMetrics {
  bool present;
  sint32 ascender, descender, widthMax, caretNumerator, caretDenominator;
};

// A stream positioned anywhere over the location table (its whole length).
cScalerStrikeTable* ScalerReadStrikeTable(cScalerMemory* memory, bool nearest, cScalerStream* location);
void ScalerDeleteStrikeTable(cScalerStrikeTable* table);
cScalerStrikeScales* ScalerReadStrikeScales(cScalerMemory* memory, cScalerStream* scaling);
void ScalerDeleteStrikeScales(cScalerStrikeScales* scales);
const cScalerStrike* ScalerChooseStrike(uint32 ppemX, const cScalerStrikeScales* scales, cScalerStrikeGlyph* record,
                                        const cScalerStrikeTable* table, uint32 ppemY);
void ScalerStrikeLineMetrics(const cScalerStrikeTable* table, const cScalerStrikeScales* scales, uint32 ppemX,
                             uint32 ppemY, cScalerStrikeLineMetrics* horizontal,
                             cScalerStrikeLineMetrics* vertical);
// The font stream and the location table's offset in it come from the table.
bool ScalerLocateStrikeGlyph(const cScalerStrikeTable* table, const cScalerStrikeScales* scales, cScalerStream* font,
                             uint32 glyph, uint32 ppemX, uint32 ppemY, cScalerStrikeGlyph* record);
void ScalerReadStrikeGlyphImage(const cScalerStrikeTable* table, const cScalerStrikeScales* scales,
                                cScalerStrikeGlyph* record, cScalerStream* font, uint32 dataOffset, bool grey,
                                sint32 depth, uint8 fullPixel);
// Frees a record's bitmap.
void ScalerReleaseStrikeGlyph(cScalerMemory* memory, cScalerStrikeGlyph* record);
