// The skin block image over two levels from the input: for each, a format
// byte, width, height and a pitch slack byte, then its bytes (each level gets
// exactly the bytes the input has left for it, up to its size, so any read
// past them is caught by the sanitizer). The first level fills the block
// image, the second is blended in, and the result is written into a DXT1
// texture image of the block image's size.
//
// Layout: [format A][width A][height A][slack A][format B][width B][height B]
//         [slack B][split byte] then the bytes of A and of B.
#include <cstdint>
#include <cstring>
#include <vector>

#include "character/skins/KVSkinBlockImage.h"
#include "image/d3dx/JQImageD3DXCodec.h"
#include "platform/d3dx/JQD3DX.h"
#include "scenegraph/core/SGImageData.h"

namespace {

const uint32 kFormats[] = {1, 2, 3, 4, 5, 6, 8, 9, 0};

struct sInputLevel {
  sKVSkinLevel level;
  std::vector<uint8> bytes;
};

void ReadHeader(const uint8* h, sInputLevel& out) {
  out.level.format = kFormats[h[0] % (sizeof kFormats / sizeof kFormats[0])];
  out.level.width = 1 + h[1] % 40;
  out.level.height = 1 + h[2] % 40;
  const uint32 bytesPerPixel = out.level.format == 1 ? 4 : out.level.format == 2 ? 3 : 1;
  out.level.pitch = out.level.width * bytesPerPixel + (h[3] % 8) - 2;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool codec = [] {
    nJQD3D9::JQD3DXSetImageCodec(JQImageD3DXCodec());
    return true;
  }();
  (void)codec;
  if (size < 9) return 0;
  sInputLevel a, b;
  ReadHeader(data, a);
  ReadHeader(data + 4, b);
  const size_t rest = size - 9;
  const size_t split = rest * data[8] / 255;
  a.bytes.assign(data + 9, data + 9 + split);
  b.bytes.assign(data + 9 + split, data + size);
  // Exactly sized buffers: no slack for a read past the end to land in.
  for (sInputLevel* l : {&a, &b}) {
    l->level.data = l->bytes.empty() ? nullptr : l->bytes.data();
    l->level.size = l->bytes.size();
  }

  cKVSkinBlockImage image;
  image.InitFromLevel(a.level);
  image.BlendLevel(b.level);
  if (image.GetBlockCount() == 0) return 0;
  cJQRefPtr<cImageData> target(new cImageData());
  target->Init(4 * image.GetBlocksAcross(), 4 * image.GetBlocksDown(), 1, 4, 1.0f, 1);
  image.WriteToLevel(target.get(), 0);
  image.FreeBuffers();
  return 0;
}
