// Type 1 font files come from the user's font folders: any PFB or PFA bytes
// must open (a PFB's segment headers stripped first), map characters, answer
// names and render every glyph, unhinted and with stem hinting (a flex
// higher than the size drawn straight), bilevel and grey, at 8 and 33 pixels
// per em, or end in an error code that disposes of the memory context with
// every block freed once.
#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

#include "fonts/scaler/ScalerPfb.h"
#include "fuzz/font_scaler_common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8> bytes(data, data + size);
  uint32 length = uint32(bytes.size());
  if (length && bytes[0] == 0x80) {
    sint32 error = 0;
    ScalerStripPfbSegments(bytes.data(), &length, &error);
    if (error) return 0;
  }
  FuzzOutlineFont(bytes.data(), length, kScalerFormatType1, {0x20u, 0x41u, 0x66u, 0x67u, 0x100u},
                  std::numeric_limits<sint32>::max(), {"A", ".notdef", "widget", ""});
  return 0;
}
