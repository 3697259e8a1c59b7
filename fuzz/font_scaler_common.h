#pragma once
// The font module's calling order shared by the font fuzz targets: open a
// memory context, stream, font and instance over the bytes, render, and close
// them again in reverse order. Every step answers false once an error was
// reported (the memory context is then gone with every block freed).
#include <algorithm>
#include <initializer_list>

#include "fonts/scaler/ScalerInstance.h"

// Deletes the instance, font, stream and memory context in that order.
inline bool FuzzFontClose(cScalerMemory* memory, cScalerStream* stream, cScalerFont* font,
                          cScalerInstance* instance) {
  sint32 error = 0;
  ScalerDeleteInstance(instance, &error);
  if (error) return false;
  ScalerDeleteFont(font, &error);
  if (error) return false;
  ScalerDeleteStream(stream, &error);
  if (error) return false;
  ScalerDeleteMemory(memory);
  return true;
}

// Opens `length` bytes as a font of `format` and renders, at 8 and 33 pixels
// per em, the characters `codes` and up to `maxGlyphs` glyphs by index,
// unhinted and with hinting asked, bilevel and grey; then looks up the glyph
// `names` and the full font name.
inline bool FuzzOutlineFont(const uint8* bytes, uint32 length, sint32 format, std::initializer_list<uint32> codes,
                            sint32 maxGlyphs, std::initializer_list<const char*> names) {
  sint32 error = 0;
  cScalerMemory* memory = ScalerNewMemory(&error);
  if (!memory) return false;
  cScalerStream* stream = ScalerNewMemoryStream(memory, bytes, length, &error);
  if (error) return false;
  cScalerFont* font = ScalerNewFont(memory, format, 0, stream, 0, nullptr, &error);
  if (error) return false;
  cScalerInstance* instance = ScalerNewInstance(memory, font, &error);
  if (error) return false;
  instance->expandGrey = true;
  for (sint32 ppem : {8, 33}) {
    const sint32 t[4] = {ppem << 16, 0, 0, ppem << 16};
    ScalerSetTransform(instance, true, 72, 72, t, true, &error);
    if (error) return false;
    for (uint32 code : codes) {
      ScalerRenderGlyph(instance, code, 0, 0, 0, 0x0A, &error);
      if (error) return false;
    }
    const sint32 glyphs = std::min<sint32>(font->glyphCount, maxGlyphs);
    for (sint32 g = 0; g < glyphs; ++g) {
      for (uint16 hint : {uint16(0), uint16(kScalerRenderHint)}) {
        ScalerRenderGlyph(instance, uint32(g), 0, 0, g % 2 ? 3 : 0,
                          uint16(kScalerRenderStrikes | kScalerRenderGlyphIndex | hint), &error);
        if (error) return false;
        ScalerReleaseGlyph(instance, 1, &error);
        if (error) return false;
      }
    }
  }
  for (const char* name : names) {
    ScalerGlyphByName(instance, name, &error);
    if (error) return false;
  }
  ScalerGetNameString(instance, 0, 4, &error);
  if (error) return false;
  return FuzzFontClose(memory, stream, font, instance);
}
