// Shapes reach the paint context from windows, controls and scripts: any
// kind, point count and float (NaN, infinities, huge values), any attributes,
// clip, translation and texture must draw inside the 64 x 64 target or not at
// all. The target's pixels sit inside a guard frame of a wider buffer; a
// changed guard byte is a write outside the surface.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "draw2d/JQDraw2DService.h"
#include "draw2d/JQDrawSurface.h"
#include "draw2d/JQPaintContext.h"
#include "draw2d/tests/support/Draw2DWorld.h"
#include "framework/core/JQFrameWork.h"

namespace {

constexpr sint32 kSide = 64, kGuard = 8;
constexpr uint8 kGuardByte = 0xA5;

using World = d2test::Draw2DWorld;

float32 ReadFloat(const uint8_t* p) {
  float32 f;
  std::memcpy(&f, p, 4);
  return f;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static World world;
  if (size < 10) return 0;
  static const sint32 kCodes[4] = {kPixelFormatA8R8G8B8, kPixelFormatR5G6B5, kPixelFormatA8, kPixelFormatA4R4G4B4};
  const uint8 flags = data[0];
  const sint32 code = kCodes[flags >> 6];
  const sint32 bpp = sint32(cJQPixelFormat::GetBitsPerPixel(code) / 8);
  const sint32 pitch = (kSide + 2 * kGuard) * bpp;
  std::vector<uint8> memory(size_t(pitch) * (kSide + 2 * kGuard), kGuardByte);
  uint8* pixels = memory.data() + kGuard * pitch + kGuard * bpp;
  for (sint32 y = 0; y < kSide; ++y) std::memset(pixels + y * pitch, 0, size_t(kSide * bpp));

  cIJQUnknown* object = JQNewBackedDrawSurface();
  cIJQSurfaceBacking* backing = nullptr;
  object->QueryInterface(kIIDJQSurfaceBacking, reinterpret_cast<void**>(&backing));
  backing->AttachPixels(pixels, pitch, kSide, kSide, code, nullptr);
  cIJQDrawSurface* surface = backing->GetSurface();
  // A small texture of its own for the textured paths.
  cIJQUnknown* texObject = JQNewDrawSurface();
  cIJQDrawSurface* texture = nullptr;
  texObject->QueryInterface(kIIDJQDrawSurface, reinterpret_cast<void**>(&texture));
  texture->Create(5, 3, kPixelFormatA8R8G8B8, 32);
  texture->Fill(0x80FF8040, nullptr);

  cIJQUnknown* paintObject = JQNewPaintContext();
  cIJQPaintContext* paint = nullptr;
  paintObject->QueryInterface(kIIDJQPaintContext, reinterpret_cast<void**>(&paint));
  paint->SetTarget(surface);
  paint->SetColor(0xFF000000u | uint32(data[1]) << 8 | data[2]);
  paint->SetAntialias(flags & 1);
  paint->SetBlendMode((flags >> 1) & 3);
  paint->SetModulate((flags >> 3) & 1);
  paint->SetPremultiplied(flags & 8);
  paint->SetLineWidth(float32(data[3]) / 16.0f);
  paint->IntersectClipUntranslated({sint8(data[4]), sint8(data[5]), sint8(data[4]) + data[6], sint8(data[5]) + data[7]});
  paint->Translate({sint8(data[8]), sint8(data[9])});
  if (flags & 0x20) {
    paint->SetTexture(texture, float32(sint8(data[1])) / 4, float32(sint8(data[2])) / 4,
                      float32(data[3] | 1) / 32.0f, float32((data[3] ^ 0x5A) | 1) / 32.0f);
    if (data[1] & 1) paint->SetTileRect({data[2] & 3, data[3] & 1, 5 - (data[2] >> 6), 3});
  }
  size_t at = 10;
  while (at + 2 <= size) {
    const sint32 kind = data[at] % 11;
    const sint32 count = data[at + 1] % 33;
    at += 2;
    std::vector<float32> points(size_t(2 * count));
    for (sint32 i = 0; i < 2 * count && at + 4 <= size; ++i, at += 4) points[size_t(i)] = ReadFloat(data + at);
    paint->DrawPrimitives(kind, points.data(), count);
  }
  paint->Release();
  texture->Release();
  backing->Release();

  for (size_t i = 0; i < memory.size(); ++i) {
    const sint32 y = sint32(i / size_t(pitch)), x = sint32(i % size_t(pitch)) / bpp;
    const bool inside = y >= kGuard && y < kGuard + kSide && x >= kGuard && x < kGuard + kSide;
    if (!inside && memory[i] != kGuardByte) std::abort();
  }
  return 0;
}
