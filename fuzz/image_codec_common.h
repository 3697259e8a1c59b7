#pragma once
// Reads every image of the input through one codec row (or by content),
// with the library's own bounds on dimensions and buffer sizes.
#include <cstring>
#include <vector>

#include "image/ImbrixLibrary.h"

inline void FuzzImageRow(const uint8_t* data, size_t size, sint32 row) {
  cJQLockHolder<> lock(ImbrixLibraryLock());
  auto* s = new cJQImageMemoryStream(data, size, 1, "");
  s->AddRef();
  if (row == 0) row = ImbrixCodecForContent(s);
  ImbrixSelectCodec(row);
  ImbrixHandle* h = nullptr;
  sint32 count = row ? ImbrixOpenRead(&h, s, 0, 1) : 0;
  if (count) {
    for (sint32 i = 0; i < count && i < 8; ++i) {
      ImbrixSelectCodec(row);
      ImbrixImageRecord* r = ImbrixReadHeader(h, i);
      if (!r) continue;
      // Keep each run small: skip pictures over 4 megapixels.
      if (uint64(r->width) * uint64(r->height) <= (uint64(1) << 22)) {
        sint32 bytes = r->bufferBits / 8;
        std::vector<uint8> pixels(size_t(r->width) * r->height * (bytes ? bytes : 1));
        ImbrixReadPixels(h, r, pixels.data(), r->width * bytes);
      }
      ImbrixFree(r);
    }
    ImbrixSelectCodec(row);
    ImbrixCloseRead(h);
  }
  s->Release();
}
