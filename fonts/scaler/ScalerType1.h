#pragma once
// PostScript Type 1 fonts: the eexec and charstring ciphers, the font's
// encoding, CharStrings, Subrs and font-wide values, and the Type 1
// charstring interpreter that turns one glyph program into a cubic
// cScalerGlyph with four phantom points.
#include "fonts/scaler/ScalerStemHinter.h"

struct cScalerType1Font {
  cScalerMemory* memory;
  uint8* text;           // the font's own copy of the file, decrypted
  uint32 searchLength;   // the decrypted text ends here
  uint32 eexecStart;     // offset of the encrypted section
  uint32 charStringsAt;  // offset of "/CharStrings " (private keys are searched before it)
  uint32 encodingAt;     // offset of the text after "/Encoding " (0 when absent)
  sint32 encodingCount;  // entries of the font's own encoding array (0: Standard or ISOLatin1)
  bool isoLatin1;
  uint16 glyphCount;
  uint16* codes;           // per glyph: character code (0xFFFF none)
  uint16* standardCodes;   // per glyph: StandardEncoding code of its name (0xFFFF none)
  uint32* programs;        // per glyph: offset of its charstring
  uint32* programLengths;  // per glyph: its length
  uint32* names;           // per glyph: offset of its name
  uint8* nameLengths;
  uint16 subrCount;
  uint32* subrs;  // offsets (0 where the font defines none)
  uint32* subrLengths;
  sint32 lenIV;
  sint32 weightCount;
  sint32 weights[16];  // /WeightVector, 16.16
  sint32 em;
  sint32 matrix[4];  // xx, xy, yx, yy in 16.16, fractions times 1000
  sint32 ascent, descent;
  sint32 underlinePosition, underlineThickness;
  sint32 italicAngle;  // 16.16 degrees
  bool fixedPitch;
  uint16 firstCode, lastCode;
  // BlueValues, BlueFuzz, BlueScale, BlueShift, StdHW, StdVW, StemSnapH and
  // StemSnapV, handed to the stem hinter for every hinted glyph.
  cScalerHintValues hints;
};

// The published Type 1 cipher: decrypts count bytes in place from key r;
// answers the key after them.
uint16 ScalerType1Decrypt(uint8* bytes, uint32 count, uint16 r);

// Loads the stream whole into a buffer of the font's own, decrypts it and
// reads its tables. A missing "/CharStrings ", a program length past the end
// of the data or truncated data raise 10025.
cScalerType1Font* ScalerNewType1Font(cScalerMemory* memory, cScalerStream* stream, uint32 length, sint32* error);
void ScalerDeleteType1Font(cScalerType1Font* font);

// Runs the glyph's program; a cubic outline with phantom points (0,0),
// (advance, 0) and two vertical ones around the glyph's top. An accented
// character (seac) becomes a two-component composite. With a hinter the
// glyph's stems are recorded into it, and a flex whose height is above
// flexThreshold (the smaller pixel size) is drawn as a straight segment.
cScalerGlyph* ScalerType1LoadGlyph(cScalerType1Font* font, uint32 glyph, sint32* advanceWidth, sint32* emSize,
                                   cScalerStemHinter* hinter = nullptr, sint32 flexThreshold = 0);
uint16 ScalerType1CharToGlyph(const cScalerType1Font* font, uint32 code, bool* found);
// The character code filed for a glyph name, 0 when absent.
uint16 ScalerType1GlyphByName(const cScalerType1Font* font, const char* name);
sint32 ScalerType1AdvanceWidth(cScalerType1Font* font, uint32 glyph);
// A new zero-terminated copy (ScalerFree it) of the text in parentheses after
// "/FullName" for name id 4; null for every other id or when absent.
char* ScalerType1FullName(cScalerType1Font* font, uint16 nameId);
