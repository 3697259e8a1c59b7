// The software texture paths with arbitrary level bytes and sizes: the input's first bytes
// choose the format, the level-0 size of a source and a destination memory texture and their
// level counts, and the four-tap flag; the rest fills the source levels. ConvertTexture, the
// three block decoders over locks of any size, and the normal-map generator must stay inside
// the buffers (levels are allocated exactly, so any overrun is caught by the sanitizer).
#include <cstdint>
#include <cstring>
#include <vector>

#include "graphics/resources/JQGraphic4MemorySurface.h"
#include "graphics/resources/JQGraphic4TextureConvert.h"

using namespace nJQD3D9;

namespace {

const uint32 kFormats[] = {D3DFMT_A8R8G8B8, D3DFMT_X8R8G8B8, D3DFMT_L8, D3DFMT_A8, D3DFMT_R8G8B8,
                           D3DFMT_DXT1,     D3DFMT_DXT3,     D3DFMT_DXT5, D3DFMT_R5G6B5, 35};

struct sTexture {
  std::vector<std::vector<uint8>> levels;
  cJQRefPtr<cJQGraphic4MemoryTexture> texture;
};

// A memory texture of exactly sized levels, filled from the input where it lasts.
void Make(sTexture* t, cIJQGraphic4PixelFormat* format, uint32 w, uint32 h, uint32 levels, const uint8*& data,
          size_t& size) {
  t->texture = new cJQGraphic4MemoryTexture();
  for (uint32 l = 0; l < levels; ++l) {
    const uint32 block = format->GetBlockHeight() ? format->GetBlockHeight() : 1;
    const uint32 pitch = format->GetRowBytes(w);
    const uint32 rows = (h + block - 1) / block;
    std::vector<uint8> bytes(size_t(pitch) * rows);
    const size_t take = std::min(size, bytes.size());
    if (take) std::memcpy(bytes.data(), data, take);
    data += take;
    size -= take;
    t->levels.push_back(std::move(bytes));
    if (l == 0)
      t->texture->Create(t->levels.back().data(), format, w, h, sint32(pitch));
    else
      t->texture->AddLevel(t->levels.back().data(), w, h, sint32(pitch));
    w = w > 1 ? w / 2 : 1;
    h = h > 1 ? h / 2 : 1;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 8) return 0;
  cIJQGraphic4PixelFormat* source = JQGetPixelFormatTable()->GetByFormat(kFormats[data[0] % 10]);
  cIJQGraphic4PixelFormat* destination = JQGetPixelFormatTable()->GetByFormat(kFormats[data[1] % 10]);
  if (!source || !destination) return 0;
  const uint32 sw = 1 + data[2] % 64, sh = 1 + data[3] % 64, dw = 1 + data[4] % 64, dh = 1 + data[5] % 64;
  const uint32 sl = 1 + data[6] % 7, dl = 1 + (data[7] >> 4) % 7;
  const bool fourTap = data[7] & 1;
  const uint8* rest = data + 8;
  size_t left = size - 8;
  sTexture a, b;
  Make(&a, source, sw, sh, sl, rest, left);
  Make(&b, destination, dw, dh, dl, rest, left);
  ConvertTexture(a.texture, b.texture, fourTap);
  ConvertTexture(a.texture, a.texture, fourTap);
  GenerateNormalMap(a.texture, b.texture, float(data[7]) / 16.0f);

  // Decoders from the source's level 0 into the destination's level 0 (both locked whole).
  auto* from = static_cast<cIJQGraphic4LockableSurface*>(a.texture->GetLevelSurface(0, 0));
  auto* to = static_cast<cIJQGraphic4LockableSurface*>(b.texture->GetLevelSurface(0, 0));
  if (destination->GetBitsPerPixel() == 32 && destination->GetBlockHeight() <= 1) {
    cJQGraphic4SurfaceLock s, d;
    if (from->LockAll(&s, true) && to->LockAll(&d, false)) {
      DecodeDXT1Surface(s, d);
      DecodeDXT3Surface(s, d);
      DecodeDXT5Surface(s, d);
    }
    if (d.surface) to->Unlock(&d);
    if (s.surface) from->Unlock(&s);
  }
  return 0;
}
