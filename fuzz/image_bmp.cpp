// Fuzzes the image library's bmp reading through the codec table.
#include "fuzz/image_codec_common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzImageRow(data, size, kImbrixRowBMP);
  return 0;
}
