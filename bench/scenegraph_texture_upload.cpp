// Making a scene-graph texture's device texture from a 1024 x 1024 32-bit image with its full
// mip chain (CreateDeviceResources: format choice, texture creation, the upload of all eleven
// levels), next to creating a GL texture and uploading the same levels with raw OpenGL on the
// same context. Goal: at most 1.5 x the raw upload.
#include <benchmark/benchmark.h>
#include <GL/gl.h>

#include <random>
#include <vector>

#include "bench/JQBenchGraphics.h"
#include "platform/d3d9/JQD3D9.h"
#include "scenegraph/core/SGImageData.h"
#include "scenegraph/core/SGTexture.h"

#ifndef GL_BGRA
#define GL_BGRA 0x80E1
#endif
#ifndef GL_TEXTURE_MAX_LEVEL
#define GL_TEXTURE_MAX_LEVEL 0x813D
#endif

namespace {

constexpr uint32 kSize = 1024;

sBenchGraphics& Get() { return BenchGraphics(); }

cImageData* MakeImage() {
  cImageData* image = new cImageData();
  image->AddRef();
  image->Init(kSize, kSize, 11, kImageFormatA8R8G8B8, 1.0f, 1);
  std::mt19937 rng(7);
  for (uint32 l = 0; l < image->GetLevelCount(); ++l) {
    uint8* bytes = image->GetLevelData(l);
    for (uint32 i = 0; i < image->GetLevelByteCount(l); ++i) bytes[i] = uint8(rng());
  }
  return image;
}

void BM_CreateDeviceResources(benchmark::State& state) {
  sBenchGraphics& g = Get();
  if (!g.device) {
    state.SkipWithError("no headless device");
    return;
  }
  cImageData* image = MakeImage();
  cSGTexture* texture = new cSGTexture(kSGTextureKind2D);
  texture->AddRef();
  texture->SetImage(image, 0);
  if (!texture->IsCreated() || texture->GetDeviceTexture()->GetLevelCount() != 11) {
    state.SkipWithError("texture not created with eleven levels");
    return;
  }
  for (auto _ : state) {
    texture->ReleaseDeviceResources();
    texture->CreateDeviceResources();
    JQD3D9MakeContextCurrent(g.device->GetD3DDevice());
    glFinish();
  }
  texture->Release();
  image->Release();
  state.SetBytesProcessed(int64_t(state.iterations()) * kSize * kSize * 4 * 4 / 3);
}
BENCHMARK(BM_CreateDeviceResources)->Unit(benchmark::kMillisecond);

void BM_RawGLUpload(benchmark::State& state) {
  sBenchGraphics& g = Get();
  if (!g.device || !JQD3D9MakeContextCurrent(g.device->GetD3DDevice())) {
    state.SkipWithError("no headless device");
    return;
  }
  cImageData* image = MakeImage();
  for (auto _ : state) {
    GLuint tex = 0;
    glGenTextures(1, &tex);
    glBindTexture(GL_TEXTURE_2D, tex);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 10);
    for (uint32 l = 0; l < image->GetLevelCount(); ++l)
      glTexImage2D(GL_TEXTURE_2D, GLint(l), GL_RGBA8, GLsizei(image->GetWidth(l)), GLsizei(image->GetHeight(l)), 0,
                   GL_BGRA, GL_UNSIGNED_BYTE, image->GetLevelData(l));
    glFinish();
    glDeleteTextures(1, &tex);
  }
  image->Release();
  state.SetBytesProcessed(int64_t(state.iterations()) * kSize * kSize * 4 * 4 / 3);
}
BENCHMARK(BM_RawGLUpload)->Unit(benchmark::kMillisecond);

}  // namespace
