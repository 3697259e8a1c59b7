#pragma once
// The scaler's view of one font face: for sfnt files the table directory and
// the tables the scaler needs ('head', 'hhea'/'vhea', 'maxp', 'loca',
// 'hmtx'/'vmtx', 'gasp', 'post', 'OS/2', 'cmap', 'name', the bitmap strike
// tables), character-to-glyph mapping and glyph outlines.
#include "fonts/scaler/ScalerGlyph.h"

struct cScalerStrikeTable;
struct cScalerStrikeScales;
struct cScalerTTHinter;
struct cScalerType1Font;
struct cScalerCffFont;
struct cScalerStemHinter;

// Format codes of ScalerDetectFormat.
enum : sint32 {
  kScalerFormatNone = -1,
  kScalerFormatType1 = 1,
  kScalerFormatTrueType = 2,
  kScalerFormatSfntOther = 7,  // an sfnt with 'CFF ' or 'DSIG'
  kScalerFormatCff = 22,
};

constexpr uint32 ScalerTag(char a, char b, char c, char d) {
  return (uint32(uint8(a)) << 24) | (uint32(uint8(b)) << 16) | (uint32(uint8(c)) << 8) | uint32(uint8(d));
}

struct cScalerTableEntry {
  uint32 tag, checksum, offset, length;
};

struct cScalerTableDirectory {
  uint32 version;
  uint16 count, searchRange, entrySelector, rangeShift;
  cScalerTableEntry* entries;
};

struct cScalerHead {
  uint32 version, fontRevision, checkSumAdjustment, magicNumber;
  uint16 flags, unitsPerEm;
  uint32 created[2], modified[2];
  sint16 xMin, yMin, xMax, yMax;
  uint16 macStyle, lowestRecPPEM;
  sint16 fontDirectionHint, indexToLocFormat, glyphDataFormat;
};

struct cScalerHhea {  // also 'vhea'
  uint32 version;
  sint16 ascender, descender, lineGap;
  uint16 advanceMax;
  sint16 minLeftSideBearing, minRightSideBearing, xMaxExtent, caretSlopeRise, caretSlopeRun, caretOffset;
  sint16 reserved[4];
  sint16 metricDataFormat;
  uint16 numberOfMetrics;
};

struct cScalerMaxp {
  uint32 version;
  uint16 numGlyphs, maxPoints, maxContours, maxCompositePoints, maxCompositeContours, maxZones, maxTwilightPoints,
      maxStorage, maxFunctionDefs, maxInstructionDefs, maxStackElements, maxSizeOfInstructions,
      maxComponentElements, maxComponentDepth;
};

struct cScalerLoca {
  uint32 count;
  uint32* offsets;
};

struct cScalerMetricTable {  // 'hmtx' or 'vmtx'
  uint32 count;
  uint16* advances;
  sint16* sideBearings;
};

struct cScalerGasp {
  uint16 version, count;
  uint16* ranges;  // pairs (rangeMaxPPEM, rangeGaspBehavior)
};

struct cScalerCmap {
  uint8* data;  // the whole table
  uint32 length;
  bool chosen;
  uint32 subtable;  // offset of the chosen subtable inside the table
  uint16 format;
  uint16 digitGlyphs[10];
};

// Font-wide metrics in font units (sfnt) for the instance to scale.
struct cScalerFontMetrics {
  bool present;
  sint32 ascender, descender, lineGap, advanceMax, caretRise, caretRun, underlinePosition, underlineThickness;
};

// Metric callback: (hmtx record, memory, units per em, five words).
using ScalerMetricCallback = void (*)(cScalerMetricTable* hmtx, cScalerMemory* memory, sint32 unitsPerEm,
                                      const uint32 words[5]);
struct cScalerMetricCallback {
  ScalerMetricCallback function;
  uint32 words[5];
};

struct cScalerFont {
  cScalerMemory* memory;
  cScalerStream* stream;
  sint32 format;
  cScalerTableDirectory directory;
  bool hasDirectory;
  sint32 unitsPerEm;  // -1 until first asked
  cScalerStrikeTable* strikes;
  cScalerStrikeScales* strikeScales;
  uint32 bitmapDataOffset;
  bool hasBitmapData;
  cScalerTTHinter* ttHinter;  // the TrueType interpreter, for TrueType outlines
  cScalerType1Font* type1;    // the PostScript Type 1 font (format 1)
  cScalerCffFont* cff;        // the CFF font (format 22, or an sfnt with 'CFF ')
  cScalerStemHinter* stemHinter;  // hints Type 1 outlines
  uint32 faceCount;
  uint32* faceOffsets;
  cScalerHead* head;
  cScalerMaxp* maxp;
  cScalerLoca* loca;
  cScalerGasp* gasp;
  cScalerHhea* hhea;
  cScalerHhea* vhea;
  cScalerMetricTable* hmtx;
  cScalerMetricTable* vmtx;
  cScalerCmap* cmap;
  uint32 glyfOffset, glyfLength;
  bool hasGlyf;
  uint32 cffOffset, cffLength, dsigOffset, dsigLength;
  sint16 wantedPlatform, wantedEncoding;
  sint16 underlinePosition, underlineThickness;
  uint32 fixedPitch;
  uint16 os2Words[2];
  sint32 lastSizeX, lastSizeY;
  bool hintingAsked;
  sint32 grey;
  cScalerMetricCallback metricCallback;
  bool hasMetricCallback;
  sint32 glyphCount;
};

// Classifies a font stream (each test reads from position 0 and leaves it there).
sint32 ScalerDetectFormat(cScalerStream* stream, sint32* error);

cScalerFont* ScalerNewFont(cScalerMemory* memory, sint32 format, uint32 faceIndex, cScalerStream* stream,
                           sint32 value, const cScalerMetricCallback* metricCallback, sint32* error);
void ScalerDeleteFont(cScalerFont* font, sint32* error);

sint32 ScalerFontGlyphCount(cScalerFont* font);
sint32 ScalerFontUnitsPerEm(cScalerFont* font);
// The directory entry of a table, or null.
const cScalerTableEntry* ScalerFindTable(const cScalerFont* font, uint32 tag);
// Glyph index of a character code through the chosen cmap subtable (0 for none).
uint16 ScalerFontCharToGlyph(cScalerFont* font, uint32 code);
// Loads a glyph's outline in font units with its phantom points.
cScalerGlyph* ScalerLoadGlyph(cScalerFont* font, uint32 glyph, bool hinting, sint32* advanceWidth,
                              sint32* advanceHeight);
// A 'name' string for the wanted platform and encoding: either 8-bit (*wide false)
// or big-endian UTF-16 read into 16-bit units (*wide true); both end in two zero
// bytes. Null when there is no such string. The block belongs to the caller.
void* ScalerFontNameString(cScalerFont* font, uint16 language, uint16 nameId, bool* wide, uint32* bytes);
void ScalerFontMetrics(cScalerFont* font, cScalerFontMetrics* horizontal, cScalerFontMetrics* vertical);
bool ScalerFontIsDigitGlyph(cScalerFont* font, uint16 glyph);
// The font matrix (xx, xy, yx, yy in 16.16) that acts on a Type 1 or CFF font's
// units before the instance's transform; null for other fonts.
const sint32* ScalerFontMatrix(const cScalerFont* font);
// The advance width and left side bearing of a glyph from 'hmtx' (0 and 2048 without).
void ScalerFontHorizontalMetrics(const cScalerFont* font, uint32 glyph, sint32* sideBearing, sint32* advance);
