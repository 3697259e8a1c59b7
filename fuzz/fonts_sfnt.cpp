// Font files come from the user's font folders: any bytes must open as a font
// (then map characters and render up to 256 glyphs, bilevel and grey, with
// strikes allowed and TrueType hinting asked, at 8 and 33 pixels per em) or end in an error code that
// disposes of the memory context with every block freed once.
#include <cstddef>
#include <algorithm>
#include <cstdint>

#include "fuzz/font_scaler_common.h"

namespace {

// Runs the font module's calling order; answers false once an error was
// reported (the context is then gone).
bool Exercise(const uint8_t* data, size_t size) {
  sint32 error = 0;
  cScalerMemory* memory = ScalerNewMemory(&error);
  if (!memory) return false;
  cScalerStream* stream = ScalerNewMemoryStream(memory, data, uint32(size), &error);
  if (error) return false;
  const sint32 format = ScalerDetectFormat(stream, &error);
  if (error) return false;
  cScalerFont* font = ScalerNewFont(memory, format, 0, stream, 0, nullptr, &error);
  if (error) return false;
  cScalerInstance* instance = ScalerNewInstance(memory, font, &error);
  if (error) return false;
  font->wantedPlatform = 3;
  font->wantedEncoding = 1;
  instance->expandGrey = true;
  for (sint32 ppem : {8, 33}) {
    const sint32 t[4] = {ppem << 16, 0, 0, ppem << 16};
    ScalerSetTransform(instance, true, 72, 72, t, true, &error);
    if (error) return false;
    for (uint32 code : {0x20u, 0x41u, 0x61u, 0xE9u, 0x3042u}) {
      ScalerCharToGlyph(instance, code, &error);
      if (error) return false;
      ScalerRenderGlyph(instance, code, 0, 0, 0, 0x0A | kScalerRenderHint, &error);
      if (error) return false;
    }
    const sint32 glyphs = std::min<sint32>(font->glyphCount, 256);
    for (sint32 g = 0; g < glyphs; ++g) {
      ScalerRenderGlyph(instance, uint32(g), 0, 0, g % 2 ? 3 : 0, 0x0A | kScalerRenderKeepOutline | kScalerRenderHint, &error);
      if (error) return false;
      ScalerReleaseGlyph(instance, 1, &error);
      if (error) return false;
    }
  }
  ScalerGetNameString(instance, 0x409, 4, &error);
  if (error) return false;
  return FuzzFontClose(memory, stream, font, instance);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Exercise(data, size);
  return 0;
}
