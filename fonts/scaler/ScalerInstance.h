#pragma once
// The scaler's entry points for the font module: an instance binds a scaler
// font to a size and transform, renders glyphs (outline path: load, assemble
// composites, scale, round, transform, scan-convert; strike path: embedded
// bitmaps) and keeps the last glyph's bitmap and metrics for the caller.
// Every entry point reports a raised error through its out-parameter and then
// the whole memory context is gone.
#include "fonts/scaler/ScalerFont.h"
#include "fonts/scaler/ScalerRaster.h"
#include "fonts/scaler/ScalerStrikes.h"

constexpr uint32 kScalerInstanceStamp1 = 0x5A1234A5;
constexpr uint32 kScalerInstanceStamp2 = 0xA5FEDC5A;

// Render flags.
enum : uint16 {
  kScalerRenderType1 = 0x01,
  kScalerRenderStrikes = 0x02,
  kScalerRenderKeepOutline = 0x04,
  kScalerRenderGlyphIndex = 0x08,
  kScalerRenderFractional = 0x10,
  kScalerRenderBoundsOnly = 0x20,
  kScalerRenderCentre = 0x40,
  kScalerRenderHint = 0x80,
  kScalerRenderCentre2 = 0x100,
};

// Scales font units to 26.6 pixels for one axis.
struct cScalerUnitScale {
  sint32 mode;  // 0 shift, 1 divide, 2 16.16 multiply
  sint32 multiplier;
  sint32 shift;
  sint32 divisor;
  sint32 fixed;
};

sint32 ScalerScaleUnits(const cScalerUnitScale& scale, sint32 value);

struct cScalerVector {
  sint32 x, y;  // 16.16 pixels
};

struct cScalerLineMetricsVectors {
  bool present;
  cScalerVector ascender, descender, lineGap, advanceMax, caretSlope, underlinePosition, underlineThickness;
};

using ScalerAfterRender = void (*)(void* user, struct cScalerInstance* instance);

struct cScalerInstance {
  uint32 stamp1;
  cScalerMemory* memory;
  cScalerFont* font;
  sint32 transform[4];  // normalised 16.16 (a, b, c, d)
  bool identity;
  ScalerBitmapAllocator allocator;
  void* allocatorUser;
  ScalerAfterRender afterRender;
  void* afterRenderUser;
  bool expandGrey;
  const uint8* greyTable;
  void* nameString8;
  void* nameString16;
  uint32 nameBytes;
  uint32 fixedPitch;
  uint16 os2Words[2];
  sint32 sizeX, sizeY;            // 16.16 pixels per em
  sint32 intSizeX, intSizeY;      // rounded
  sint32 unitsToPixelsX, unitsToPixelsY;  // 16.16 pixels per font unit
  sint32 unitsPerEm;
  sint32 hinterSizeX, hinterSizeY;
  sint32 flatnessMinimum;
  bool strikesInUse;
  bool transformSet;
  cScalerUnitScale scaleX, scaleY;
  cScalerLineMetricsVectors horizontal, vertical;
  // The last glyph.
  uint32 glyphIndex;
  cScalerGlyph* outline;
  cScalerVector linearAdvance;
  sint32 linearVerticalAdvance;
  cScalerVector hintedAdvance;
  sint32 verticalAdvance;
  sint32 bitmapLeft, bitmapTop;  // 26.6, whole pixels
  sint32 width, height, rowBytes;
  uint8* bitmap;
  bool ownsBitmap;
  cScalerVector verticalOrigin;
  bool fromStrike;
  // Dropout memory: one bit per glyph below 2048 for rows and for columns.
  uint8* dropoutSets;
  sint32 dropoutGlyphs;
  sint32 dropoutSizeX;
  cScalerStrikeGlyph strikeGlyph;
  bool strikeGlyphValid;
  uint32 stamp2;
};

cScalerInstance* ScalerNewInstance(cScalerMemory* memory, cScalerFont* font, sint32* error);
void ScalerDeleteInstance(cScalerInstance* instance, sint32* error);
void ScalerSetTransform(cScalerInstance* instance, bool applyInterpreterSizes, sint32 xResolution,
                        sint32 yResolution, const sint32* transform, bool strikesWanted, sint32* error);
void ScalerRenderGlyph(cScalerInstance* instance, uint32 glyphOrCode, sint32 xOffset, sint32 yOffset, sint32 grey,
                       uint16 flags, sint32* error);
void ScalerReleaseGlyph(cScalerInstance* instance, sint32 level, sint32* error);
uint16 ScalerCharToGlyph(cScalerInstance* instance, uint32 code, sint32* error);
uint32 ScalerGlyphByName(cScalerInstance* instance, const char* name, sint32* error);
// Leaves the string in nameString8 or nameString16 (null when none).
void ScalerGetNameString(cScalerInstance* instance, uint16 language, uint16 nameId, sint32* error);
bool ScalerHasGlyph(cScalerInstance* instance, uint32 code, uint16 flags, sint32* error);
