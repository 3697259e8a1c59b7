// CFF fonts come from the user's font folders (bare, or inside OpenType
// files): any bytes must open as a bare CFF font, map characters, answer names
// and render up to 256 glyphs, unhinted and with hinting asked, bilevel and
// grey, at 8 and 33 pixels per em, or end in an error code that disposes of
// the memory context with every block freed once.
#include <cstddef>
#include <cstdint>

#include "fuzz/font_scaler_common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzOutlineFont(data, uint32(size), kScalerFormatCff, {0x20u, 0x41u, 0x66u, 0x67u, 0x12Cu}, 256,
                  {"A", ".notdef", "Semibold", ""});
  return 0;
}
