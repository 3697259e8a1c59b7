#pragma once
// CFF fonts (a bare CFF file, or the 'CFF ' table of an OpenType file): the
// header, INDEXes, Top and Private DICTs, charset and encoding, font-wide
// metrics, and the Type 2 charstring interpreter that turns a glyph program
// into a cubic cScalerGlyph with four phantom points. Stem hints are counted
// (to step over hint masks) and otherwise dropped.
#include "fonts/scaler/ScalerGlyph.h"

struct cScalerNameTable;

// One CFF INDEX. Entry i spans [dataPosition + offsets[i], dataPosition +
// offsets[i + 1]) in the stream (offsets are 1-based).
struct cScalerCffIndex {
  cScalerMemory* memory;
  uint16 count;
  uint8 offsetSize;  // 1 to 4
  uint32 dataPosition;
  uint32* offsets;  // count + 1 entries; none when count is 0
};

struct cScalerCffTopDict {
  uint16 version, notice, fullName, familyName, weight;  // string ids
  sint32 fontBBox[4];
  sint32 uniqueId;
  sint32 isFixedPitch, italicAngle, underlinePosition, underlineThickness, charstringType;
  sint32 fontMatrix[4];  // xx, xy, yx, yy in 16.16, times 1000
  // MultipleMaster (escape 24): its operands (operand 0 the master count, the
  // weights after it), the transient-array length and the two values at the end.
  sint32 masterCount;
  sint32 masterOperands[64];
  sint32 masterOperandCount;
  sint32 transientLength;  // -1 for no transient array
  uint16 masterValues[2];
  bool cidKeyed;
  uint32 charset, encoding, charStrings;
  uint32 privateSize, privateOffset;
};

struct cScalerCffCharsetEntry {
  uint16 id;  // string id, or CID in a CID-keyed font
  uint16 glyph;
};

struct cScalerCffFont {
  cScalerMemory* memory;
  cScalerStream* stream;
  uint32 base;  // offset of the CFF data in the stream
  uint32 fontIndex;
  const uint8* data;  // the stream's bytes from base on, dataLength of them
  uint32 dataLength;
  uint8 major, minor, headerSize, offsetSize;
  cScalerCffIndex* names;
  cScalerCffIndex* topDicts;
  cScalerCffIndex* strings;
  cScalerCffIndex* globalSubrs;
  cScalerCffIndex* charStrings;
  cScalerCffIndex* localSubrs;  // none when the Private DICT has no Subrs
  sint32 globalBias, localBias;
  cScalerCffTopDict top;
  uint32 localSubrsPosition;
  sint32 defaultWidthX, nominalWidthX;  // 16.16
  uint16 encoding[256];                  // code -> string id, 0xFFFF unused
  cScalerCffCharsetEntry* charset;       // sorted by id
  uint16 glyphCount;
  uint16 lowestCid, highestCid;
  cScalerNameTable* stringNames;  // names -> string id
  cScalerNameTable* codeOfString;  // string id -> code
  bool found;                      // of the last character lookup
  sint32 unitsPerEm, ascent, descent, lineGap, italicAngle;
  sint32 matrix[4];  // the font matrix divided by its xx
  uint16 randomSeed;
  sint32* transient;  // top.transientLength entries, or none
  sint32 registry[3][16];
};

// Opens the CFF data at base inside the stream (the Top DICT of fontIndex).
// A major version other than 1 raises 10022; data too short for what it
// announces raises 10025. With an out-parameter, a raised error disposes of
// the memory context.
cScalerCffFont* ScalerNewCffFont(cScalerStream* stream, cScalerMemory* memory, uint32 fontIndex, uint32 base,
                                 sint32* error);
void ScalerDeleteCffFont(cScalerCffFont* font);

cScalerGlyph* ScalerCffLoadGlyph(cScalerCffFont* font, uint32 glyph, sint32* advanceWidth, sint32* emSize);
uint16 ScalerCffCharToGlyph(cScalerCffFont* font, uint32 code, bool* found);
// The character code of the glyph with that name (0 when it has none).
uint16 ScalerCffGlyphByName(cScalerCffFont* font, const char* name);
// A new zero-terminated copy (ScalerFree it) of the font's Name INDEX entry
// for name id 4; null for other ids.
char* ScalerCffFullName(cScalerCffFont* font, uint16 nameId);
sint32 ScalerCffAdvanceWidth(cScalerCffFont* font, uint32 glyph);
// The name of a string id (standard strings below 391, else the String
// INDEX); null when out of range. *length gets its byte count.
const char* ScalerCffStringName(const cScalerCffFont* font, uint32 id, uint32* length);

// Reads an INDEX at the stream's position and leaves the stream after its
// data. An offset size outside 1-4, an offset outside the data, or a count
// the data cannot hold raise 10025.
cScalerCffIndex* ScalerCffReadIndex(cScalerStream* stream, cScalerMemory* memory);
void ScalerCffDeleteIndex(cScalerCffIndex* index);
// A new block with the entry's bytes and two zero bytes after them (none for
// a number outside the INDEX); the stream position is kept.
uint8* ScalerCffIndexEntry(uint32 entry, const cScalerCffIndex* index, cScalerStream* stream, uint32* length);

// The CFF standard strings (".notdef" ... "Semibold").
constexpr uint32 kScalerCffStandardStringCount = 391;
extern const char* const kScalerCffStandardStrings[kScalerCffStandardStringCount];
