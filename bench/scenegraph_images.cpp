// Texture images: writing and reading a 256 x 256 mip chain record, and a
// conversion to a block format with mip generation.
#include <benchmark/benchmark.h>

#include "scenegraph/core/SGImageData.h"
#include "scenegraph/core/SGSystem.h"
#include "scenegraph/materials/NameTable.h"

namespace {

// The caller owns the returned image and must release it.
cImageData* MakeImage() {
  SGMaterialsInstall();
  NameTableInstance().Init();
  auto* image = static_cast<cImageData*>(SGCreateCoreObject(kClsidImageData));
  // Nine levels are the full chain for 256 pixels: 256, 128, 64 and so on down to 1.
  image->Init(256, 256, 9, kImageFormatA8R8G8B8, 1.0f, 1);
  // Only the top level is filled here. The byte pattern repeats every 256 bytes, or 64 pixels.
  for (uint32 i = 0; i < image->GetLevelByteCount(0); ++i) image->GetLevelData(0)[i] = uint8(i * 13);
  return image;
}

void BM_WriteAndReadRecord(benchmark::State& state) {
  cImageData* image = MakeImage();
  for (auto _ : state) {
    cSGMemoryWriter out;
    SGWriteResourceRecord(image, out);
    // Each iteration reads into a new object, and the reader takes its pointer and size only after
    // the write is complete.
    auto* back = static_cast<cImageData*>(SGCreateCoreObject(kClsidImageData));
    cSGMemoryReader in(reinterpret_cast<const uint8*>(out.mBytes.data()), out.mBytes.size());
    benchmark::DoNotOptimize(SGReadResourceRecord(back, in));
    back->Release();
  }
  image->Release();
}
BENCHMARK(BM_WriteAndReadRecord);

void BM_ConvertToDXT5WithMips(benchmark::State& state) {
  cImageData* image = MakeImage();
  for (auto _ : state) {
    // Each iteration works on a clone, so it starts from uncompressed pixels; the copy is part of
    // the time. Mips are generated before the conversion, while the pixels are still uncompressed.
    cImageData* work = image->Clone();
    work->GenerateMipmaps();
    benchmark::DoNotOptimize(work->ConvertFormat(kImageFormatDXT5));
    work->Release();
  }
  image->Release();
}
BENCHMARK(BM_ConvertToDXT5WithMips);

}  // namespace
