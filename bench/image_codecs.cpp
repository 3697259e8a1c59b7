// Decoding a 2048 x 2048 image of each format through the image library,
// next to calling libpng and libjpeg directly for the same files (the glue's
// overhead is the difference between the two in one run).
#include <benchmark/benchmark.h>
#include <jpeglib.h>
#include <png.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "image/ImbrixLibrary.h"

namespace {

constexpr sint32 kSize = 2048;

std::vector<uint8> Picture() {
  std::vector<uint8> px(size_t(kSize) * kSize * 4);
  for (sint32 y = 0; y < kSize; ++y)
    for (sint32 x = 0; x < kSize; ++x) {
      uint8* p = &px[(size_t(y) * kSize + x) * 4];
      p[0] = uint8(x / 8);
      p[1] = uint8(128 + 100 * std::sin(y * 0.01 + x * 0.003));
      p[2] = uint8((x ^ y) / 16);
      p[3] = uint8(255 - y / 8);
    }
  return px;
}

std::vector<uint8> Encode(sint32 row, bool alpha, bool rle) {
  static std::vector<uint8> px = Picture();
  cJQLockHolder<> lock(ImbrixLibraryLock());
  auto* s = new cJQImageMemoryStream(3);
  s->AddRef();
  ImbrixSelectCodec(row);
  ImbrixHandle* h = nullptr;
  ImbrixOpenWrite(&h, s, 0, 1);
  ImbrixImageRecord* r = ImbrixNewImageRecord(0);
  r->width = r->height = kSize;
  r->bufferBits = r->fileBits = 32;
  r->alphaBits = alpha ? 8 : 0;
  r->redBits = r->greenBits = r->blueBits = 8;
  r->compressed = rle ? 1 : 0;
  r->quality = 90;
  ImbrixWriteImage(h, r, px.data(), kSize * 4);
  ImbrixCloseWrite(h);
  ImbrixFree(r);
  std::vector<uint8> out = s->Data();
  s->Release();
  return out;
}

// The file lies in one memory stream made before the timing, as a file the
// caller already holds would: each decode starts at its first byte, so the
// time is the decoder's and not that of copying the file into a new stream.
void DecodeThroughLibrary(benchmark::State& state, sint32 row, const std::vector<uint8>& file) {
  std::vector<uint8> pixels(size_t(kSize) * kSize * 4);
  auto* s = new cJQImageMemoryStream(file.data(), file.size(), 1);
  s->AddRef();
  for (auto _ : state) {
    cJQLockHolder<> lock(ImbrixLibraryLock());
    s->Seek(0);
    ImbrixSelectCodec(row);
    ImbrixHandle* h = nullptr;
    ImbrixOpenRead(&h, s, 0, 1);
    ImbrixImageRecord* r = ImbrixReadHeader(h, 0);
    bool ok = r && ImbrixReadPixels(h, r, pixels.data(), kSize * 4);
    ImbrixFree(r);
    ImbrixCloseRead(h);
    if (!ok) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(pixels.data());
  }
  s->Release();
  state.SetBytesProcessed(int64_t(state.iterations()) * kSize * kSize * 4);
}

const std::vector<uint8>& PngFile() {
  static std::vector<uint8> f = Encode(kImbrixRowPNG, true, false);
  return f;
}
const std::vector<uint8>& JpegFile() {
  static std::vector<uint8> f = Encode(kImbrixRowJPEG, false, false);
  return f;
}

void BM_Png_Library(benchmark::State& state) { DecodeThroughLibrary(state, kImbrixRowPNG, PngFile()); }
void BM_Jpeg_Library(benchmark::State& state) { DecodeThroughLibrary(state, kImbrixRowJPEG, JpegFile()); }
void BM_Targa_Library(benchmark::State& state) {
  static std::vector<uint8> f = Encode(kImbrixRowTGA, true, true);
  DecodeThroughLibrary(state, kImbrixRowTGA, f);
}
// The same picture as a 24-bit run-length Targa (no alpha): its packets
// decode into a row of three-byte pixels, widened to the buffer's four.
void BM_Targa24_Library(benchmark::State& state) {
  static std::vector<uint8> f = Encode(kImbrixRowTGA, false, true);
  DecodeThroughLibrary(state, kImbrixRowTGA, f);
}
void BM_Bmp_Library(benchmark::State& state) {
  static std::vector<uint8> f = Encode(kImbrixRowBMP, false, false);
  DecodeThroughLibrary(state, kImbrixRowBMP, f);
}

// Writing the picture as a 24-bit BMP into a new stream each time, and the
// file copied out of it: the time includes growing fresh memory.
void BM_Bmp_Encode(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(Encode(kImbrixRowBMP, false, false).data());
  state.SetBytesProcessed(int64_t(state.iterations()) * kSize * kSize * 4);
}

// The same into one stream kept from write to write (its storage already
// grown), so that the time is the encoder's rather than the fresh memory's;
// this is the row compared with the anchor.
void BM_Bmp_EncodeWarm(benchmark::State& state) {
  static std::vector<uint8> px = Picture();
  auto* s = new cJQImageMemoryStream(3);
  s->AddRef();
  for (auto _ : state) {
    cJQLockHolder<> lock(ImbrixLibraryLock());
    s->Seek(0);
    ImbrixSelectCodec(kImbrixRowBMP);
    ImbrixHandle* h = nullptr;
    ImbrixOpenWrite(&h, s, 0, 1);
    ImbrixImageRecord* r = ImbrixNewImageRecord(0);
    r->width = r->height = kSize;
    r->bufferBits = r->fileBits = 32;
    r->alphaBits = 0;
    r->redBits = r->greenBits = r->blueBits = 8;
    r->quality = 90;
    if (!ImbrixWriteImage(h, r, px.data(), kSize * 4)) state.SkipWithError("encode failed");
    ImbrixCloseWrite(h);
    ImbrixFree(r);
    benchmark::DoNotOptimize(s->Data().data());
  }
  s->Release();
  state.SetBytesProcessed(int64_t(state.iterations()) * kSize * kSize * 4);
}

// The anchor of the Targa and BMP rows: a copy of the same 16 MiB of pixels
// that each decode writes (and the BMP writer reads).
void BM_Memcpy_Anchor(benchmark::State& state) {
  static std::vector<uint8> px = Picture();
  std::vector<uint8> out(px.size());
  for (auto _ : state) {
    std::memcpy(out.data(), px.data(), px.size());
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * kSize * kSize * 4);
}

// Direct libpng: memory reader, RGBA rows, converted to blue-green-red-alpha.
void BM_Png_Direct(benchmark::State& state) {
  const std::vector<uint8>& file = PngFile();
  std::vector<uint8> rgba(size_t(kSize) * kSize * 4), pixels(rgba.size());
  for (auto _ : state) {
    png_image image;
    std::memset(&image, 0, sizeof(image));
    image.version = PNG_IMAGE_VERSION;
    png_image_begin_read_from_memory(&image, file.data(), file.size());
    image.format = PNG_FORMAT_BGRA;
    if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) state.SkipWithError("png failed");
    benchmark::DoNotOptimize(pixels.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * kSize * kSize * 4);
}

// Direct libjpeg: memory source, RGB scan lines, converted to 32-bit pixels.
void BM_Jpeg_Direct(benchmark::State& state) {
  const std::vector<uint8>& file = JpegFile();
  std::vector<uint8> pixels(size_t(kSize) * kSize * 4), line(size_t(kSize) * 3);
  for (auto _ : state) {
    jpeg_decompress_struct c;
    jpeg_error_mgr err;
    c.err = jpeg_std_error(&err);
    jpeg_create_decompress(&c);
    jpeg_mem_src(&c, file.data(), static_cast<unsigned long>(file.size()));
    jpeg_read_header(&c, TRUE);
    c.out_color_space = JCS_RGB;
    jpeg_start_decompress(&c);
    while (c.output_scanline < c.output_height) {
      JSAMPROW row = line.data();
      uint32 y = c.output_scanline;
      jpeg_read_scanlines(&c, &row, 1);
      uint8* out = &pixels[size_t(y) * kSize * 4];
      for (sint32 x = 0; x < kSize; ++x) {
        out[x * 4] = line[x * 3 + 2];
        out[x * 4 + 1] = line[x * 3 + 1];
        out[x * 4 + 2] = line[x * 3];
        out[x * 4 + 3] = 255;
      }
    }
    jpeg_finish_decompress(&c);
    jpeg_destroy_decompress(&c);
    benchmark::DoNotOptimize(pixels.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * kSize * kSize * 4);
}

// The anchor of the JPEG row: libjpeg-turbo decoding the same file straight
// into blue-green-red-alpha rows, the layout the library hands out.
void BM_Jpeg_DirectBgra(benchmark::State& state) {
#ifdef JCS_EXTENSIONS
  const std::vector<uint8>& file = JpegFile();
  std::vector<uint8> pixels(size_t(kSize) * kSize * 4);
  for (auto _ : state) {
    jpeg_decompress_struct c;
    jpeg_error_mgr err;
    c.err = jpeg_std_error(&err);
    jpeg_create_decompress(&c);
    jpeg_mem_src(&c, file.data(), static_cast<unsigned long>(file.size()));
    jpeg_read_header(&c, TRUE);
    c.out_color_space = JCS_EXT_BGRA;
    jpeg_start_decompress(&c);
    while (c.output_scanline < c.output_height) {
      JSAMPROW row = &pixels[size_t(c.output_scanline) * kSize * 4];
      jpeg_read_scanlines(&c, &row, 1);
    }
    jpeg_finish_decompress(&c);
    jpeg_destroy_decompress(&c);
    benchmark::DoNotOptimize(pixels.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * kSize * kSize * 4);
#else
  state.SkipWithError("libjpeg without the BGRA extension");
#endif
}

}  // namespace

BENCHMARK(BM_Png_Direct)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Png_Library)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Jpeg_Direct)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Jpeg_DirectBgra)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Jpeg_Library)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Targa_Library)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Targa24_Library)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Bmp_Library)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Bmp_Encode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Bmp_EncodeWarm)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Memcpy_Anchor)->Unit(benchmark::kMillisecond);
