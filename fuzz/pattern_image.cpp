// The working image is a file the user picked: any bytes must either load as
// an opaque texture of at most 2048 a side or be refused, without harm.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "fuzz_temp.h"
#include "pattern/KVPatternHelpers.h"
#include "scenegraph/core/SGImageData.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = JQFuzzTempPath("pattern-image.bmp");
  if (FILE* f = std::fopen(path.c_str(), "wb")) {
    std::fwrite(data, 1, size, f);
    std::fclose(f);
  } else {
    return 0;
  }
  cImageData* image = nullptr;
  // Block compression of large images is slow; the first byte chooses it.
  const bool compress = size > 0 && (data[0] & 1);
  if (LoadPatternImage(path.c_str(), &image, compress)) {
    const uint32 w = image->GetWidth(0), h = image->GetHeight(0);
    if (w < 1 || h < 1 || w > kPatternImageMaxSide || h > kPatternImageMaxSide) __builtin_trap();
    if (!compress) {
      float32 argb[4];
      image->GetPixelARGB(w - 1, h - 1, 0, argb);
      if (argb[0] != 1.0f) __builtin_trap();  // always opaque
    }
    image->Release();
  } else if (image) {
    __builtin_trap();  // a refusal hands nothing out
  }
  return 0;
}
