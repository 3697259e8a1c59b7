/*
 * Builds BMP, Targa and stored-image bytes in memory, sends them through the UI buffer, the
 * resource services, the converter factory and the 4444 dithers, and compares the resulting pixels
 * with known values or with the source surface. Round trips write to a memory stream's Out() and
 * then read the same object's In(), which starts at the first byte written. References are counted
 * by hand: a stream or service made with new gets an AddRef first, while surfaces from
 * JQImageMakeSurface, GetSurface or a successful load arrive with a reference the test must
 * release. Raw rows are reached through GetBits between Lock and Unlock. PixelAt gives the
 * surface's own value, so two surfaces compare directly when their format codes agree.
 */
#include <sys/resource.h>

#include <cstdlib>
#include <cstring>

#include "framework/util/JQMemoryStream.h"
#include "image/resources/JQImageResources.h"
#include "image/tests/image_test_util.h"

namespace {

// Takes one reference on construction and drops it on destruction, so the object is also released
// when an ASSERT leaves the test early. The pointer must not be null, and a Ref is not to be
// copied: the implicit copy adds no reference, yet its destructor would release one.
template <class T>
struct Ref {
  T* p;
  explicit Ref(T* x) : p(x) { p->AddRef(); }
  ~Ref() { p->Release(); }
  T* operator->() const { return p; }
};

// The stream comes back with one reference that the caller releases. Empty data skips the write
// and gives an empty stream.
cJQMemoryStream* MemoryStream(const Bytes& data) {
  auto* m = new cJQMemoryStream(true);
  m->AddRef();
  if (!data.empty()) m->WriteBytes(data.data(), uint32(data.size()));
  return m;
}

// Lays out a 14-byte file header, a 40-byte information header, the palette and the pixels.
// Nothing is padded or reordered here: the caller passes rows already filled to four bytes and
// palette entries as blue, green, red and a spare byte. A negative height marks rows stored top
// first and keeps its two's complement bits through the cast.
Bytes Bmp(sint32 w, sint32 h, uint16 bits, uint32 compression, uint32 coloursUsed, const Bytes& palette,
          const Bytes& pixels) {
  Bytes b(54, 0);
  // Writes four bytes, lowest first, so 86 becomes 56 00 00 00 in hex; the position must leave
  // room for all four within the 54-byte header.
  auto put = [&](size_t at, uint32 v) {
    for (int i = 0; i < 4; ++i) b[at + i] = uint8(v >> (8 * i));
  };
  b[0] = 'B';
  b[1] = 'M';
  put(2, uint32(54 + palette.size() + pixels.size()));
  // The pixels start after the palette: with 8 entries of 4 bytes that is 54 + 32 = 86.
  put(10, uint32(54 + palette.size()));
  put(14, 40);
  put(18, uint32(w));
  put(22, uint32(h));
  b[26] = 1;
  // The depth is a 16-bit field; its high byte stays zero, which suffices for depths up to 255.
  b[28] = uint8(bits);
  put(30, compression);
  // An uncompressed BMP may give its image size as 0, but run-length data has no size that follows
  // from width and height, so it must be stated.
  put(34, compression ? uint32(pixels.size()) : 0);
  // Zero stands for the full palette of the depth, 16 entries at 4 bits, so the palette passed
  // must then be that long.
  put(46, coloursUsed);
  b.insert(b.end(), palette.begin(), palette.end());
  b.insert(b.end(), pixels.begin(), pixels.end());
  return b;
}

}  // namespace

TEST(UB3Buffer, RunLengthBmpWithDeltaEscape) {
  Bytes pal(8 * 4, 0);
  // 4 x 3, stored bottom row first: row 0: run of 4 x 1 then end of line;
  // delta (1, 1): skips to row 1 column 1... then 2 x 2, end of bitmap.
  Bytes rle = {4, 1, 0, 0, 0, 2, 1, 1, 2, 2, 0, 1};
  // The palette is all zero, so the 1s and 2s expected below can only be palette indices: a buffer
  // of format code 2 keeps the indices rather than turning them into colours. The end of line
  // leaves the position at column 0 of stored row 1, the delta moves it to column 1 of stored row
  // 2, and the last run fills columns 1 and 2 there.
  Ref<cUB3Buffer> b(new cUB3Buffer(2));
  Bytes file = Bmp(4, 3, 8, 1, 8, pal, rle);
  ASSERT_TRUE(b->LoadBMP(file.data(), file.size()));
  auto* s = static_cast<cJQImageMemorySurface*>(b->GetSurface());
  // Stored row 0 (the surface's bottom row) is all 1; the delta skips
  // stored row 1 and the first pixel of stored row 2 (the top row).
  for (sint32 x = 0; x < 4; ++x) {
    EXPECT_EQ(s->PixelAt(x, 2), 1u);
    EXPECT_EQ(s->PixelAt(x, 1), 0u);
  }
  EXPECT_EQ(s->PixelAt(0, 0), 0u);
  EXPECT_EQ(s->PixelAt(1, 0), 2u);
  EXPECT_EQ(s->PixelAt(2, 0), 2u);
  EXPECT_EQ(s->PixelAt(3, 0), 0u);
  s->Release();
  // Searching backwards from position 0 can match only at the start, so this tests for a prefix.
  EXPECT_EQ(b->GetDebugDescription().rfind("cUB3Buffer : ", 0), 0u);
}

TEST(UB3Buffer, FourBitPaletteAndTargaFallbackThroughTheService) {
  Bytes pal(16 * 4, 0);
  pal[4 * 3 + 2] = 255;  // entry 3 red
  // The high nibble is the left pixel, so 0x30 gives index 3 and then 0; the other three bytes pad
  // the row to four.
  Bytes px = {0x30, 0, 0, 0};  // 2 x 1: index 3, index 0
  Bytes bmp = Bmp(2, 1, 4, 0, 0, pal, px);
  auto* service = new cJQImageBufferService();
  service->AddRef();
  cIJQUnknown* res = nullptr;
  ASSERT_TRUE(service->CreateResourceEx(kResTypeImageBuffer, kIIDJQUIImage, reinterpret_cast<void**>(&res), 5, 0));
  cJQMemoryStream* m = MemoryStream(bmp);
  ASSERT_TRUE(service->ReadFromStream(res, m->In()));
  m->Release();
  auto* ui = static_cast<cUB3Buffer*>(res);
  auto* s = static_cast<cJQImageMemorySurface*>(ui->GetSurface());
  // Format code 5 packs red, green and blue in 5, 6 and 5 bits, so full red is 0xF800.
  EXPECT_EQ(s->PixelAt(0, 0), 0xF800u);
  EXPECT_EQ(s->PixelAt(1, 0), 0u);
  s->Release();
  // A Targa in the stream: loaded after the BMP attempt fails.
  Bytes tga = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 1, 0, 24, 0x20, 0, 255, 0};
  // The bytes are an 18-byte Targa header for one uncompressed 24-bit pixel, then blue 0, green
  // 255, red 0, which packs to 0x07E0.
  m = MemoryStream(tga);
  ASSERT_TRUE(service->ReadFromStream(res, m->In()));
  m->Release();
  // The surface is fetched again after the second load, so the test does not rely on the load
  // reusing the first one.
  s = static_cast<cJQImageMemorySurface*>(ui->GetSurface());
  EXPECT_EQ(s->PixelAt(0, 0), 0x07E0u);
  s->Release();
  // Two bytes are too short for either header, so both attempts fail and the service reports it.
  m = MemoryStream({'n', 'o'});
  EXPECT_FALSE(service->ReadFromStream(res, m->In()));
  m->Release();
  res->Release();
  cJQRefPtr<cIJQImageSurface> holder;
  EXPECT_FALSE(service->LoadBitmapResource(1, holder, 5, 16));
  service->Release();
}

TEST(UB3Buffer, StoredImageFormsRoundTrip) {
  for (bool compress : {false, true}) {
    cIJQImageSurface* s = JQImageMakeSurface();
    ASSERT_TRUE(s->Create(3, 5, 5, 16));  // pitch 8 > row size 6
    // Red follows the column (0, 80, 160) and blue the row (0 to 200), so swapped axes or rows
    // read at the wrong pitch would change the values.
    for (sint32 y = 0; y < 5; ++y)
      for (sint32 x = 0; x < 3; ++x) s->SetPixel(x, y, 0xFF000000u | uint32(x * 80) << 16 | uint32(y * 50));
    auto* m = new cJQMemoryStream(true);
    m->AddRef();
    ASSERT_TRUE(JQWriteStoredImage(s, m->Out(), compress));
    // The stored form opens with a little-endian word that tells the reader how the pixels are
    // held: 1 as they are, 2 compressed.
    uint32 kind = GetLE32Bytes(Bytes(m->GetData(), m->GetData() + 4), 0);
    EXPECT_EQ(kind, compress ? 2u : 1u);
    cIJQImageSurface* back = nullptr;
    ASSERT_TRUE(JQReadStoredImage(m->In(), &back));
    sint32 code, bits;
    back->GetPixelFormat(code, bits);
    EXPECT_EQ(code, 5);
    for (sint32 y = 0; y < 5; ++y)
      for (sint32 x = 0; x < 3; ++x)
        EXPECT_EQ(static_cast<cJQImageMemorySurface*>(back)->PixelAt(x, y),
                  static_cast<cJQImageMemorySurface*>(s)->PixelAt(x, y));
    back->Release();
    m->Release();
    s->Release();
  }
  // A size that does not match the picture, and an unknown kind, fail.
  cJQMemoryStream* m = MemoryStream({1, 0, 0, 0, 5, 0, 0, 0, 2, 0, 0, 0, 2, 0, 0, 0, 9, 0, 0, 0, 1, 2, 3, 4, 5});
  // After kind 1 come 5, 2, 2 and 9. A 2 x 2 picture of two-byte pixels, as code 5 has, takes 8
  // bytes, so the 9 must be refused, and the output must stay null.
  cIJQImageSurface* out = nullptr;
  EXPECT_FALSE(JQReadStoredImage(m->In(), &out));
  EXPECT_EQ(out, nullptr);
  m->Release();
  m = MemoryStream({7, 0, 0, 0});
  EXPECT_FALSE(JQReadStoredImage(m->In(), &out));
  m->Release();
}

TEST(UB3Buffer, RandomStoredImagesOfEveryFormatRoundTrip) {
  // Every pixel format code, sizes from one pixel to non-powers of two,
  // stored plain and compressed, noise and runs: every row reads back.
  uint32 seed = 777;
  const sint32 sizes[][2] = {{1, 1}, {1, 13}, {13, 1}, {3, 5}, {16, 16}, {31, 7}, {64, 3}, {100, 37}};
  for (sint32 code = 2; code <= 9; ++code)
    for (const auto& sz : sizes)
      for (bool compress : {false, true})
        for (bool runs : {false, true}) {
          cIJQImageSurface* s = JQImageMakeSurface();
          // The bit depth is passed as 0 and the pixel size is asked of the surface afterwards, so
          // the same loop serves each format code.
          ASSERT_TRUE(s->Create(sz[0], sz[1], code, 0)) << code;
          const sint32 rowBytes = sz[0] * s->GetBytesPerPixel();
          ASSERT_TRUE(s->Lock(kJQSurfaceLockWrite));
          for (sint32 y = 0; y < sz[1]; ++y) {
            // Rows are stepped by the pitch, which can exceed the row's bytes; the 64-bit product
            // keeps large offsets from overflowing.
            uint8* row = s->GetBits() + sint64(y) * s->GetPitch();
            for (sint32 i = 0; i < rowBytes; ++i) {
              // Unsigned arithmetic wraps, so the sequence is well defined and the same on each
              // run. The seed carries over from case to case, giving them different data.
              seed = seed * 1664525u + 1013904223u;
              // With runs on, the top two bits decide: three of their four values repeat the
              // previous byte and zero takes a new one, so runs average about four bytes. The
              // first byte of a row has no predecessor and is always new.
              row[i] = runs && i && (seed >> 30) ? row[i - 1] : uint8(seed >> 24);
            }
          }
          s->Unlock(kJQSurfaceLockWrite);
          auto* m = new cJQMemoryStream(true);
          m->AddRef();
          ASSERT_TRUE(JQWriteStoredImage(s, m->Out(), compress));
          cIJQImageSurface* back = nullptr;
          ASSERT_TRUE(JQReadStoredImage(m->In(), &back)) << code << " " << sz[0] << "x" << sz[1];
          sint32 backCode, backBits;
          back->GetPixelFormat(backCode, backBits);
          EXPECT_EQ(backCode, code);
          ASSERT_EQ(back->GetWidth(), sz[0]);
          ASSERT_EQ(back->GetHeight(), sz[1]);
          ASSERT_TRUE(back->Lock(kJQSurfaceLockRead) && s->Lock(kJQSurfaceLockRead));
          // The comparison stops at rowBytes because bytes between there and the pitch are
          // padding, which need not match.
          for (sint32 y = 0; y < sz[1]; ++y)
            EXPECT_EQ(std::memcmp(back->GetBits() + sint64(y) * back->GetPitch(),
                                  s->GetBits() + sint64(y) * s->GetPitch(), size_t(rowBytes)),
                      0)
                << "code " << code << " " << sz[0] << "x" << sz[1] << " row " << y << " compress " << compress;
          back->Unlock(kJQSurfaceLockRead);
          s->Unlock(kJQSurfaceLockRead);
          back->Release();
          m->Release();
          s->Release();
        }
}

// Pixels that do not compress are stored as they are: a block of noise just
// under the block limit comes out larger than the limit, which no read takes.
TEST(UB3Buffer, StoredNoiseJustUnderTheBlockLimitReadsBack) {
  cIJQImageSurface* s = JQImageMakeSurface();
  ASSERT_TRUE(s->Create(2048, 2047, 9, 32));  // 16,769,024 bytes of pixels
  // 2047 rows of 8192 bytes are one row short of 16 MiB. Noise leaves a compressor nothing to
  // save, so its output would be longer than its input.
  ASSERT_TRUE(s->Lock(kJQSurfaceLockWrite));
  uint32 seed = 12345;
  for (sint32 y = 0; y < 2047; ++y) {
    uint8* row = s->GetBits() + sint64(y) * s->GetPitch();
    for (sint32 i = 0; i < 2048 * 4; ++i) {
      seed = seed * 1664525u + 1013904223u;
      row[i] = uint8(seed >> 24);
    }
  }
  s->Unlock(kJQSurfaceLockWrite);
  auto* m = new cJQMemoryStream(true);
  m->AddRef();
  ASSERT_TRUE(JQWriteStoredImage(s, m->Out(), true));
  // Compression was asked for, yet the kind must be 1: the word records what was really written,
  // not what the caller requested.
  EXPECT_EQ(GetLE32Bytes(Bytes(m->GetData(), m->GetData() + 4), 0), 1u);
  cIJQImageSurface* back = nullptr;
  ASSERT_TRUE(JQReadStoredImage(m->In(), &back));
  ASSERT_TRUE(back->Lock(kJQSurfaceLockRead) && s->Lock(kJQSurfaceLockRead));
  // Checks every 89th row, 23 rows from 0 to 1958, enough to catch a shift or a cut without
  // comparing all 16 MB.
  for (sint32 y = 0; y < 2047; y += 89)
    EXPECT_EQ(std::memcmp(back->GetBits() + sint64(y) * back->GetPitch(), s->GetBits() + sint64(y) * s->GetPitch(),
                          2048 * 4), 0) << y;
  back->Unlock(kJQSurfaceLockRead);
  s->Unlock(kJQSurfaceLockRead);
  back->Release();
  m->Release();
  s->Release();
}

TEST(ImageResource, SaveFormsAndLoad) {
  auto* service = new cJQImageResourceService();
  service->AddRef();
  // Nothing has been pushed yet, so the pop must fail and leave the compressed default in force.
  EXPECT_FALSE(service->PopSaveForm());
  EXPECT_EQ(service->GetSaveForm(), kImageSaveFormCompressed);
  // No bitmap resources exist in this program's executable.
  cIJQImageSurface* none = reinterpret_cast<cIJQImageSurface*>(0x1);
  // The pointer starts as a non-null dummy so that the check can see a failed load setting it to
  // null; it must never be dereferenced.
  EXPECT_FALSE(service->LoadBitmap(1, &none, 0, 3));
  EXPECT_EQ(none, nullptr);
  none = reinterpret_cast<cIJQImageSurface*>(0x1);
  EXPECT_FALSE(service->LoadModuleBitmap(nullptr, 1, &none));
  EXPECT_EQ(none, nullptr);
  cIJQImageSurface* s = JQImageMakeSurface();
  ASSERT_TRUE(s->Create(5, 2, 3, 16));
  // Green rises by 60 per column to 240 with blue full, so the five pixels differ; they sit in row
  // 1, where a flipped image would also show.
  for (sint32 x = 0; x < 5; ++x) s->SetPixel(x, 1, 0xFF0000FFu | uint32(x * 60) << 8);
  // Default form: exact round trip.
  auto* m = new cJQMemoryStream(true);
  m->AddRef();
  ASSERT_TRUE(service->WriteImageStream(s, m->Out()));
  cIJQImageSurface* back = nullptr;
  ASSERT_TRUE(service->ReadImageStream(&back, m->In()));
  for (sint32 x = 0; x < 5; ++x)
    EXPECT_EQ(static_cast<cJQImageMemorySurface*>(back)->PixelAt(x, 1), static_cast<cJQImageMemorySurface*>(s)->PixelAt(x, 1));
  back->Release();
  m->Release();
  // The 24-bit BMP form: loads back through Load; 32-bit surfaces refuse it.
  ASSERT_TRUE(service->PushSaveForm(kImageSaveFormBmp24));
  m = new cJQMemoryStream(true);
  m->AddRef();
  ASSERT_TRUE(service->WriteImageStream(s, m->Out()));
  // Byte 0 begins the BMP signature and byte 28 is the low byte of the bit depth, proving that the
  // pushed form was used.
  EXPECT_EQ(m->GetData()[0], 'B');
  EXPECT_EQ(m->GetData()[28], 24);
  ASSERT_TRUE(service->ReadImageStream(&back, m->In()));
  EXPECT_EQ(static_cast<cJQImageMemorySurface*>(back)->PixelAt(4, 1), static_cast<cJQImageMemorySurface*>(s)->PixelAt(4, 1));
  back->Release();
  m->Release();
  cIJQImageSurface* s32 = JQImageMakeSurface();
  ASSERT_TRUE(s32->Create(2, 2, 9, 32));
  m = new cJQMemoryStream(true);
  m->AddRef();
  EXPECT_FALSE(service->WriteImageStream(s32, m->Out()));
  m->Release();
  s32->Release();
  // Brings back the compressed default, which the file written further down uses.
  EXPECT_TRUE(service->PopSaveForm());
  // Colours past 256 are read past and the image loads; a damaged count far
  // beyond the data fails the load, asking for no memory by it (run with the
  // address space limited, so that a loader that did would fail here).
  Bytes pal300(300 * 4, 0);
  pal300[1 * 4 + 2] = 255;  // colour 1: red
  // The 300 entries push the pixels to 54 + 1200 = 1254, past the 256 colours an 8-bit image can
  // use.
  m = MemoryStream(Bmp(2, 1, 8, 0, 300, pal300, {1, 0, 0, 0}));
  ASSERT_TRUE(service->ReadImageStream(&back, m->In()));
  EXPECT_EQ(back->GetWidth(), 2);
  back->Release();
  m->Release();
  // Lowers a limit of its whole process and then ends it, so this may run only in the child that
  // EXPECT_EXIT starts. Exit code 0 means the load was refused; a crash or an uncaught allocation
  // failure also fails the test, as neither ends with that code.
  auto loadDamaged = [&] {
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    // (The sanitizers' runtimes reserve more address space than this.)
    const rlimit limit = {rlim_t(1) << 31, rlim_t(1) << 31};
    // The cap is 2 GiB, while 0xFFFFFFFF entries of four bytes would need about 16 GiB, so an
    // allocation sized by the count cannot succeed.
    setrlimit(RLIMIT_AS, &limit);
#endif
    cJQMemoryStream* damaged = MemoryStream(Bmp(2, 1, 8, 0, 0xFFFFFFFFu, Bytes(1024, 0), {1, 0, 0, 0}));
    cIJQImageSurface* none = nullptr;
    std::_Exit(service->ReadImageStream(&none, damaged->In()) ? 1 : 0);
  };
  // In this style the child starts the test program afresh and runs this test up to the death
  // check, so everything above happens again there before the limit is set.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(loadDamaged(), testing::ExitedWithCode(0), "");
  // A run-length BMP is refused by Load; a colour list loads.
  m = MemoryStream(Bmp(2, 1, 8, 1, 2, Bytes(8, 0), {2, 0, 0, 1}));
  // Compression 1 is refused here although cUB3Buffer::LoadBMP accepts it: the two BMP loaders do
  // not take the same files.
  EXPECT_FALSE(service->ReadImageStream(&back, m->In()));
  m->Release();
  TempDir dir;
  std::string path = dir.File("img.dat");
  ASSERT_TRUE(service->WriteImageFile(path.c_str(), s));
  // Code 3 at 16 bits is the format s was created with, so the pixel values can be compared
  // without conversion.
  ASSERT_TRUE(service->ReadImageFile(path.c_str(), &back, 3, 16));
  EXPECT_EQ(static_cast<cJQImageMemorySurface*>(back)->PixelAt(2, 1), static_cast<cJQImageMemorySurface*>(s)->PixelAt(2, 1));
  back->Release();
  EXPECT_FALSE(service->ReadImageFile(dir.File("none").c_str(), &back, 3, 16));
  // After the four-byte mark come two words of 1 and a single four-byte colour, making a 1 x 1
  // image.
  m = MemoryStream({0x24, 0xDA, 0xB9, 0x62, 1, 0, 0, 0, 1, 0, 0, 0, 0xFF, 0, 0, 0xFF});
  ASSERT_TRUE(service->ReadImageStream(&back, m->In()));
  EXPECT_EQ(back->GetWidth(), 1);
  back->Release();
  m->Release();
  s->Release();
  service->Release();
}

// A BMP read through the resource loader takes its pixels from where the
// file puts them: after a longer information header (the 108-byte one our
// BMP writer makes on request) and after a gap before the data offset, the
// image is the one the plain 40-byte file gives.
TEST(ImageResource, BmpHeadersLongerThanFortyBytesAndGapsBeforeThePixelsLoad) {
  const sint32 w = 3, h = 2;
  Bytes px(size_t(w) * h * 4);
  // Each fourth byte is alpha 255. The others rise by 9 to 40 + 22 * 9 = 238, so they are all
  // different and none wraps.
  for (size_t i = 0; i < px.size(); ++i) px[i] = uint8(i % 4 == 3 ? 255 : 40 + i * 9);
  auto write = [&](uint32 subFormat) {
    RecordPtr r = NewRecord(w, h, 32);
    r->subFormat = subFormat;
    return EncodeWith(kImbrixRowBMP, r.get(), px.data());
  };
  const Bytes plain = write(0), longHeader = write(2);
  // Offset 14 holds the information header's size. If the writer stopped giving these two sizes,
  // the loads below would no longer test a longer header, so the test stops here.
  ASSERT_EQ(GetLE32Bytes(plain, 14), 40u);
  ASSERT_EQ(GetLE32Bytes(longHeader, 14), 108u);
  // The plain file with 20 bytes between its header and its pixels.
  Bytes gap(plain.begin(), plain.begin() + 54);
  // The filler is 0xEE, a value no pixel byte has, so a loader that ignores the data offset gives
  // visibly wrong pixels.
  gap.insert(gap.end(), 20, 0xEE);
  gap.insert(gap.end(), plain.begin() + 54, plain.end());
  // The data offset at byte 10 must move with the pixels, from 54 to 74.
  nImbrix::PutLE32(&gap[10], 54 + 20);
  auto* service = new cJQImageResourceService();
  service->AddRef();
  // Returns null when the load fails; otherwise the caller owns the surface. The stream is
  // released either way, before the pixels are looked at.
  auto load = [&](const Bytes& file) -> cIJQImageSurface* {
    cJQMemoryStream* m = MemoryStream(file);
    cIJQImageSurface* out = nullptr;
    if (!service->ReadImageStream(&out, m->In())) out = nullptr;
    m->Release();
    return out;
  };
  cIJQImageSurface* want = load(plain);
  ASSERT_NE(want, nullptr);
  const Bytes* files[] = {&longHeader, &gap};
  for (const Bytes* file : files) {
    cIJQImageSurface* got = load(*file);
    ASSERT_NE(got, nullptr) << (file == &gap ? "gap" : "108-byte header");
    ASSERT_EQ(got->GetWidth(), w);
    ASSERT_EQ(got->GetHeight(), h);
    for (sint32 y = 0; y < h; ++y)
      for (sint32 x = 0; x < w; ++x)
        EXPECT_EQ(static_cast<cJQImageMemorySurface*>(got)->PixelAt(x, y),
                  static_cast<cJQImageMemorySurface*>(want)->PixelAt(x, y))
            << (file == &gap ? "gap" : "108-byte header") << " at " << x << "," << y;
    got->Release();
  }
  want->Release();
  service->Release();
}

#include "image/converter/JQImageConverter.h"
#include "image/converter/JQImageConverterDirector.h"

TEST(ImageConverterFactory, UIImagesSaveAsPngAndLoadByContent) {
  auto* f = new cJQImageConverterResourceFactory();
  f->AddRef();
  cIJQUnknown* res = nullptr;
  ASSERT_TRUE(f->CreateResourceEx(kResTypeUIImage, kIIDJQUIImage, reinterpret_cast<void**>(&res), 6, 0));
  // An unknown type must be refused without touching res, because the lines below go on using the
  // object from the first call.
  EXPECT_FALSE(f->CreateResourceEx(0x1234, kIIDJQUIImage, reinterpret_cast<void**>(&res), 6, 0));
  auto* ui = static_cast<cUB3Buffer*>(res);
  cIJQImageSurface* s = ui->GetSurface();
  // The test sizes the buffer's own surface and draws on it, so WriteToStream saves this picture
  // without a separate hand-over.
  ASSERT_TRUE(s->Create(3, 2, 6, 16));
  s->SetPixel(2, 1, 0xFFFF0000);
  auto* m = new cJQMemoryStream(true);
  m->AddRef();
  ASSERT_TRUE(f->WriteToStream(res, m->Out()));
  // A PNG signature starts with 0x89 and then the letters PNG, so the name begins at byte 1.
  EXPECT_EQ(m->GetData()[1], 'P');
  cIJQUnknown* res2 = nullptr;
  ASSERT_TRUE(f->CreateResourceEx(kResTypeUIImage, kIIDJQUIImage, reinterpret_cast<void**>(&res2), 6, 0));
  ASSERT_TRUE(f->ReadFromStream(res2, m->In()));
  cIJQImageSurface* s2 = static_cast<cUB3Buffer*>(res2)->GetSurface();
  EXPECT_EQ(static_cast<cJQImageMemorySurface*>(s2)->PixelAt(2, 1), static_cast<cJQImageMemorySurface*>(s)->PixelAt(2, 1));
  s2->Release();
  s->Release();
  m->Release();
  res2->Release();
  res->Release();
  f->Release();
}

TEST(ImageConverterFactory, DirectorMakesTheThreeClasses) {
  cJQImageConverterDirector* d = cJQImageConverterDirector::Instance();
  EXPECT_EQ(d->GetDirectorId(), 0x43CAC0B9u);
  struct Case {
    uint32 clsid, iid;
  } cases[] = {{kClsidJQImageConverter, kIIDJQImageConverter}, {kClsidJQImageReader, kIIDJQImageReader},
               {kClsidJQImageWriter, kIIDJQImageWriter}};
  for (const Case& c : cases) {
    void* p = nullptr;
    ASSERT_TRUE(d->CreateObject(c.clsid, c.iid, &p)) << c.clsid;
    // CreateObject hands over a reference, so each object is released at once; the director itself
    // comes from Instance and is not released here.
    static_cast<cIJQUnknown*>(p)->Release();
  }
  void* p = nullptr;
  // Both ids are known, but the reader class does not offer the writer's interface, so the pair
  // must be refused.
  EXPECT_FALSE(d->CreateObject(kClsidJQImageReader, kIIDJQImageWriter, &p));
}

// UI images as BMP and Targa files hold them, loaded pixel by pixel: 4-bit
// rows of odd widths, 8-bit rows stored top row first, 24-bit rows padded
// to four bytes; Targa pixels of 16, 24 and 32 bits from either end, with
// run-length packets that cross row ends.
TEST(UB3Buffer, HandMadeBmpAndTargaVariantsLoadPixelByPixel) {
  struct sCase {
    const char* name;
    sint32 code;
    Bytes file;
    sint32 width, height;
    std::vector<uint32> pixels;  // the surface's own values, top row first
  };
  // Entries black, red, green, blue.
  const Bytes pal4 = {0, 0, 0, 0, 0, 0, 255, 0, 0, 255, 0, 0, 255, 0, 0, 0};
  // Makes an 18-byte Targa header with no colour map. Type 2 is uncompressed and 10 run-length;
  // bit 0x20 of desc means top row first. In the run-length case below, 0x83 repeats one pixel
  // 0x03 + 1 = 4 times, filling the three-pixel top row and the first pixel of the next, and 0x01
  // is followed by 2 literal pixels.
  auto tga = [](uint8 type, uint16 w, uint16 h, uint8 depth, uint8 desc, const Bytes& data) {
    Bytes b = {0, 0, type, 0, 0, 0, 0, 0, 0, 0, 0, 0, uint8(w), uint8(w >> 8), uint8(h), uint8(h >> 8), depth, desc};
    b.insert(b.end(), data.begin(), data.end());
    return b;
  };
  // The 0xEE bytes and the spare low nibbles are padding that must not turn into pixels. In the
  // first case the bottom row is stored first as 0x30 0x10, indices 3, 0, 1, giving blue, black,
  // red; 0x12 0x30 is the top row, giving red, green, blue. The height of -2 in the second keeps
  // its rows in stored order.
  const sCase cases[] = {
      {"4-bit, 3 wide", 5, Bmp(3, 2, 4, 0, 4, pal4, {0x30, 0x10, 0xEE, 0xEE, 0x12, 0x30, 0xEE, 0xEE}), 3, 2,
       {0xF800, 0x07E0, 0x001F, 0x001F, 0, 0xF800}},
      {"8-bit, top-down", 9, Bmp(5, -2, 8, 0, 4, pal4, {0, 1, 2, 3, 1, 0xEE, 0xEE, 0xEE, 3, 3, 2, 2, 1, 0, 0, 0}), 5,
       2,
       {0xFF000000, 0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFFFF0000, 0xFF0000FF, 0xFF0000FF, 0xFF00FF00, 0xFF00FF00,
        0xFFFF0000}},
      {"24-bit, 1 wide", 9, Bmp(1, 2, 24, 0, 0, {}, {1, 2, 3, 0xEE, 4, 5, 6, 0xEE}), 1, 2, {0xFF060504, 0xFF030201}},
      {"24-bit, 3 wide", 9, Bmp(3, 1, 24, 0, 0, {}, {1, 2, 3, 4, 5, 6, 7, 8, 9, 0xEE, 0xEE, 0xEE}), 3, 1,
       {0xFF030201, 0xFF060504, 0xFF090807}},
      {"Targa 16-bit, bottom up", 9, tga(2, 2, 2, 16, 0x00, {0x00, 0x7C, 0xE0, 0x03, 0x1F, 0x00, 0xFF, 0x7F}), 2, 2,
       {0xFF0000FF, 0xFFFFFFFF, 0xFFFF0000, 0xFF00FF00}},
      {"Targa 32-bit with alpha, top down", 9, tga(2, 2, 1, 32, 0x28, {1, 2, 3, 4, 5, 6, 7, 8}), 2, 1,
       {0x04030201, 0x08070605}},
      {"Targa 24-bit runs across rows", 9, tga(10, 3, 2, 24, 0x20, {0x83, 1, 2, 3, 0x01, 4, 5, 6, 7, 8, 9}), 3, 2,
       {0xFF030201, 0xFF030201, 0xFF030201, 0xFF030201, 0xFF060504, 0xFF090807}},
  };
  for (const sCase& c : cases) {
    Ref<cUB3Buffer> b(new cUB3Buffer(c.code));
    // The Targa files here start with a zero byte, so the first byte is enough to choose the
    // loader.
    const bool isBmp = c.file[0] == 'B';
    ASSERT_TRUE(isBmp ? b->LoadBMP(c.file.data(), c.file.size()) : b->LoadTarga(c.file.data(), c.file.size()))
        << c.name;
    auto* s = static_cast<cJQImageMemorySurface*>(b->GetSurface());
    ASSERT_EQ(s->GetWidth(), c.width) << c.name;
    ASSERT_EQ(s->GetHeight(), c.height) << c.name;
    for (sint32 y = 0; y < c.height; ++y)
      for (sint32 x = 0; x < c.width; ++x)
        EXPECT_EQ(s->PixelAt(x, y), c.pixels[size_t(y) * c.width + x]) << c.name << " " << x << "," << y;
    s->Release();
  }
}

TEST(Dither4444, FlatColoursStayWithinAStepOnEveryShape) {
  // A flat colour dithers to its two neighbouring nibbles only and keeps its
  // mean, in either variant, on one-pixel-wide and one-row images as on wide
  // ones; no channel spills into another.
  const sint32 sizes[][2] = {{1, 1}, {1, 40}, {40, 1}, {2, 9}, {3, 3}, {17, 31}, {64, 8}};
  const uint8 colours[][4] = {{0, 0, 0, 0}, {255, 255, 255, 255}, {8, 120, 247, 200}, {135, 15, 16, 250},
                              {250, 251, 252, 253}, {7, 7, 7, 7}};
  for (int variant = 0; variant < 3; ++variant)
    for (const auto& sz : sizes)
      for (const auto& c : colours) {
        // Variant 0 calls JQDither4444; variants 1 and 2 call JQDither4444Buffer with four and
        // three bytes per pixel.
        const sint32 w = sz[0], h = sz[1], bpp = variant == 2 ? 3 : 4;
        Bytes px(size_t(w) * h * bpp);
        for (size_t i = 0; i < px.size(); ++i) px[i] = c[i % bpp];
        // A pixel the dither fails to write reads as nibbles of 14, which is outside the 0 to 1
        // allowed for a channel of 0.
        Bytes out(size_t(w) * h * 2, 0xEE);
        std::vector<uint32> errors;
        if (variant == 0)
          JQDither4444(px.data(), w, h, w * 4, out.data(), w * 2, errors);
        else
          JQDither4444Buffer(px.data(), w, h, w * bpp, bpp, false, out.data(), w * 2, errors);
        double sum[4] = {};
        for (size_t i = 0; i < size_t(w) * h; ++i) {
          const uint32 word = out[i * 2] | uint32(out[i * 2 + 1]) << 8;
          for (int k = 0; k < 4; ++k) {
            const int nib = int((word >> (4 * k)) & 15);
            // Three-byte pixels carry no alpha, so the output's top nibble is expected to be that
            // of an opaque 255.
            const int want = k == 3 && bpp == 3 ? 255 : c[k];
            sum[k] += nib;
            // For a channel of 120, 120 / 16 is 7, so 6 to 8 pass; for 255 the upper bound is held
            // at 15, so 14 and 15 pass.
            ASSERT_GE(nib, want / 16 - 1) << "variant " << variant << " " << w << "x" << h << " pixel " << i
                                          << " channel " << k << " of " << want;
            ASSERT_LE(nib, std::min(15, want / 16 + 1)) << "variant " << variant << " " << w << "x" << h
                                                        << " pixel " << i << " channel " << k << " of " << want;
          }
        }
        // The mean is checked from 16 pixels up, which leaves out 1 x 1 and 3 x 3, where too few
        // pixels share the error. Dividing by 17 maps 255 to 15 exactly, and 120 to about 7.06.
        for (int k = 0; k < 4 && w * h >= 16; ++k) {
          const int want = k == 3 && bpp == 3 ? 255 : c[k];
          EXPECT_NEAR(sum[k] / (w * h), std::min(15.0, want / 17.0), 1.0)
              << "variant " << variant << " " << w << "x" << h << " channel " << k << " of " << want;
        }
      }
}

namespace {

// Framework streams over bytes whose reads or writes fail once they would
// pass `limit` bytes.
struct LimitedIn : cJQIStream {
  // A reference, not a copy: the bytes must outlive the stream.
  const Bytes& data;
  size_t pos = 0, limit;
  bool failed = false;
  // The limit is cut to the data's size, so no accepted read can pass the end of the bytes.
  LimitedIn(const Bytes& d, size_t l) : data(d), limit(std::min(l, d.size())) {}
  bool Skip(uint32 count) override {
    // Sets the flag and returns false in one expression. A request that does not fit is refused
    // whole and pos stays put, so a later, smaller one may still succeed while HasError keeps
    // reporting the failure.
    if (pos + count > limit) return !(failed = true);
    pos += count;
    return true;
  }
  bool ReadBytes(void* out, uint32 count) override {
    if (pos + count > limit) return !(failed = true);
    // An empty read may come with a null pointer, which memcpy does not allow even for zero bytes.
    if (count) std::memcpy(out, data.data() + pos, count);
    pos += count;
    return true;
  }
  bool HasError() override { return failed || mbDataError; }
};

struct LimitedOut : cJQOStream {
  Bytes data;
  size_t limit;
  bool failed = false;
  explicit LimitedOut(size_t l) : limit(l) {}
  bool Flush() override { return !failed; }
  bool WriteBytes(const void* in, uint32 count) override {
    // Refuses the whole write instead of storing the part that fits, so data never grows past the
    // limit.
    if (data.size() + count > limit) return !(failed = true);
    data.insert(data.end(), static_cast<const uint8*>(in), static_cast<const uint8*>(in) + count);
    return true;
  }
  bool HasError() override { return failed; }
};

}  // namespace

// The stored image form read from data that ends (or fails) at every place,
// and written to a stream that fails at every place.
TEST(UB3Buffer, StoredImagesCutOrFailingAnywhereFail) {
  for (bool compress : {false, true}) {
    cIJQImageSurface* s = JQImageMakeSurface();
    ASSERT_TRUE(s->Create(7, 5, 5, 16));
    for (sint32 y = 0; y < 5; ++y)
      for (sint32 x = 0; x < 7; ++x) s->SetPixel(x, y, 0xFF000000u | uint32(x * 30) << 16 | uint32(y < 3 ? 0 : x));
    // The largest size_t is in effect no limit; this run collects the full form, whose length sets
    // the range of cuts below.
    LimitedOut whole(~size_t(0));
    ASSERT_TRUE(JQWriteStoredImage(s, whole, compress));
    // Stops one short of the full length, so each cut lacks at least one byte. The same position
    // then limits a fresh write, which must fail too because it needs whole.data.size() bytes.
    for (size_t at = 0; at < whole.data.size(); ++at) {
      LimitedIn in(whole.data, at);
      cIJQImageSurface* out = nullptr;
      EXPECT_FALSE(JQReadStoredImage(in, &out)) << compress << " cut at " << at;
      EXPECT_EQ(out, nullptr);
      // Expected to do nothing; it frees the surface if a cut form is wrongly accepted, as EXPECT
      // lets the loop go on.
      if (out) out->Release();
      LimitedOut failing(at);
      EXPECT_FALSE(JQWriteStoredImage(s, failing, compress)) << compress << " write fails at " << at;
    }
    LimitedIn in(whole.data, whole.data.size());
    cIJQImageSurface* back = nullptr;
    ASSERT_TRUE(JQReadStoredImage(in, &back));
    EXPECT_EQ(in.pos, whole.data.size());  // read to its end, no further
    back->Release();
    s->Release();
  }
}
