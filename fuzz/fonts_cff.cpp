// CFF fonts come from the user's font folders (bare, or inside OpenType
// files): any bytes must open as a bare CFF font, map characters, answer names
// and render up to 256 glyphs, unhinted and with hinting asked, bilevel and
// grey, at 8 and 33 pixels per em, or end in an error code that disposes of
// the memory context with every block freed once.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fonts/scaler/ScalerInstance.h"

namespace {

bool Exercise(const std::vector<uint8>& bytes) {
  sint32 error = 0;
  cScalerMemory* memory = ScalerNewMemory(&error);
  if (!memory) return false;
  cScalerStream* stream = ScalerNewMemoryStream(memory, bytes.data(), uint32(bytes.size()), &error);
  if (error) return false;
  cScalerFont* font = ScalerNewFont(memory, kScalerFormatCff, 0, stream, 0, nullptr, &error);
  if (error) return false;
  cScalerInstance* instance = ScalerNewInstance(memory, font, &error);
  if (error) return false;
  instance->expandGrey = true;
  for (sint32 ppem : {8, 33}) {
    const sint32 t[4] = {ppem << 16, 0, 0, ppem << 16};
    ScalerSetTransform(instance, true, 72, 72, t, true, &error);
    if (error) return false;
    for (uint32 code : {0x20u, 0x41u, 0x66u, 0x67u, 0x12Cu}) {
      ScalerRenderGlyph(instance, code, 0, 0, 0, 0x0A, &error);
      if (error) return false;
    }
    const sint32 glyphs = std::min<sint32>(font->glyphCount, 256);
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
  for (const char* name : {"A", ".notdef", "Semibold", ""}) {
    ScalerGlyphByName(instance, name, &error);
    if (error) return false;
  }
  ScalerGetNameString(instance, 0, 4, &error);
  if (error) return false;
  ScalerDeleteInstance(instance, &error);
  if (error) return false;
  ScalerDeleteFont(font, &error);
  if (error) return false;
  ScalerDeleteStream(stream, &error);
  if (error) return false;
  ScalerDeleteMemory(memory);
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Exercise(std::vector<uint8>(data, data + size));
  return 0;
}
