/*
 * Checks image conversion end to end: pixels are read from and written to memory streams, files
 * and package records, then compared with values worked out by hand or with the source surface.
 * Small TGA images built byte by byte supply input with known pixels, so the reading tests do not
 * depend on the writers. The converter tests hold their converter and surface through a scoped
 * pair of references, while streams are released by hand. The reader and writer classes are also
 * driven directly, where the order of calls matters: a stream is set, a codec is chosen once, then
 * the writer is closed once.
 */
#include <cstring>

#include "framework/util/JQFile.h"
#include "image/converter/JQImageConverter.h"
#include "image/tests/image_test_util.h"

namespace {

// Owns one reference to each object, so a failed ASSERT that returns early still releases both. Do
// not copy it: the implicit copy takes no references, yet its destructor would release them a
// second time.
struct Refs {
  cJQImageConverter* conv;
  cJQImageMemorySurface* surface;
  Refs() : conv(new cJQImageConverter()), surface(new cJQImageMemorySurface()) {
    conv->AddRef();
    surface->AddRef();
  }
  ~Refs() {
    surface->Release();
    conv->Release();
  }
};

// Builds an 18-byte TGA header followed by the raw pixels. Type 2 is uncompressed true colour and
// 0x20 marks the top row as stored first. Only the low byte of each dimension is written, so w and
// h must stay below 256, and the caller must pass exactly w * h * 3 bytes.
Bytes Tga24(sint32 w, sint32 h, const Bytes& bgrTopDown) {
  Bytes b = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, uint8(w), 0, uint8(h), 0, 24, 0x20};
  b.insert(b.end(), bgrTopDown.begin(), bgrTopDown.end());
  return b;
}

// Same header, but type 3 (uncompressed greyscale) at 8 bits, so one byte per pixel is expected.
Bytes Tga8Grey(sint32 w, sint32 h, const Bytes& idx) {
  Bytes b = {0, 0, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, uint8(w), 0, uint8(h), 0, 8, 0x20};
  b.insert(b.end(), idx.begin(), idx.end());
  return b;
}

uint16 Pixel16(cJQImageMemorySurface* s, sint32 x, sint32 y) { return static_cast<uint16>(s->PixelAt(x, y)); }

}  // namespace

TEST(ImageConverter, ReadsTrueColourIntoEveryFormat) {
  const sint32 w = 8, h = 8;
  Bytes bgr(size_t(w) * h * 3);
  // Gives varied channel values that wrap at 256; the first pixel's bytes are 5, 16 and 27.
  for (size_t i = 0; i < bgr.size(); ++i) bgr[i] = uint8(i * 11 + 5);
  Bytes tga = Tga24(w, h, bgr);
  // Packing the first pixel by hand gives 0x1880 for format 5 (3 << 11 | 4 << 5 | 0) and 0x8C40
  // for formats 4 and 6 (top bit | 3 << 10 | 2 << 5 | 0).
  struct Case {
    sint32 format;
    uint32 expect0;  // native pixel (0,0) from b=5, g=16, r=27
  } cases[] = {{9, 0xFF1B1005}, {8, 0xFF1B1005}, {5, (27 >> 3) << 11 | (16 >> 2) << 5 | (5 >> 3)},
               {4, 0x8000 | (27 >> 3) << 10 | (16 >> 3) << 5 | (5 >> 3)},
               {6, 0x8000 | (27 >> 3) << 10 | (16 >> 3) << 5 | (5 >> 3)}};
  for (const Case& c : cases) {
    Refs t;
    cJQImageMemoryStream* s = NewStream(tga);
    ASSERT_TRUE(t.conv->ReadStream(s, kJQImageModeContent, t.surface, c.format)) << c.format;
    s->Release();
    EXPECT_EQ(t.surface->PixelAt(0, 0), c.expect0) << c.format;
    // A read has to undo every lock it takes on the surface.
    EXPECT_EQ(t.surface->LockCount(), 0);
  }
  // Into 4-4-4-4 the result is dithered, not a plain truncation.
  Refs t;
  cJQImageMemoryStream* s = NewStream(tga);
  ASSERT_TRUE(t.conv->ReadStream(s, kJQImageModeContent, t.surface, 7));
  s->Release();
  int differ = 0;
  for (sint32 y = 0; y < h; ++y)
    for (sint32 x = 0; x < w; ++x) {
      const uint8* p = &bgr[(size_t(y) * w + x) * 3];
      // The top four bits of each channel under a full alpha nibble; the first pixel would be
      // 0xF110.
      uint16 plain = static_cast<uint16>(0xF000 | (p[2] >> 4) << 8 | (p[1] >> 4) << 4 | (p[0] >> 4));
      uint16 got = Pixel16(t.surface, x, y);
      // Dithering may move a channel by one step at most; green stands in for the three here.
      EXPECT_NEAR((got >> 4) & 15, (plain >> 4) & 15, 1);
      differ += got != plain;
    }
  // Without this, a converter that merely truncated would pass the tolerance check above.
  EXPECT_GT(differ, 0);
}

TEST(ImageConverter, ReadsIndicesByTheSurfaceDepth) {
  Bytes idx = {0, 128, 255, 7};
  Bytes tga = Tga8Grey(4, 1, idx);
  // Grey 128 stays as the raw index in format 2, becomes 0xC210 in format 6 (16 in each five-bit
  // channel plus the top bit), and spreads to three equal bytes in format 9.
  struct Case {
    sint32 format;
    uint32 expect1;
  } cases[] = {{2, 128}, {6, 0x8000 | (128 >> 3) << 10 | (128 >> 3) << 5 | (128 >> 3)}, {9, 0xFF808080}};
  for (const Case& c : cases) {
    Refs t;
    cJQImageMemoryStream* s = NewStream(tga);
    ASSERT_TRUE(t.conv->ReadStream(s, kJQImageModeContent, t.surface, c.format));
    s->Release();
    EXPECT_EQ(t.surface->PixelAt(1, 0), c.expect1) << c.format;
  }
}

TEST(ImageConverter, UnrecognisedStreamsLeaveTheSurfaceUntouched) {
  Refs t;
  ASSERT_TRUE(t.surface->Create(2, 2, 9, 32));
  // A marker value that would be lost if the failed read recreated or cleared the surface.
  t.surface->SetPixel(0, 0, 0x11223344);
  cJQImageMemoryStream* s = NewStream(Bytes{'n', 'o', 'p', 'e', 0, 0, 0, 0});
  EXPECT_FALSE(t.conv->ReadStream(s, kJQImageModeContent, t.surface, 9));
  s->Release();
  EXPECT_EQ(t.surface->PixelAt(0, 0), 0x11223344u);
}

TEST(ImageConverter, WritesFilesByExtension) {
  TempDir dir;
  Refs t;
  ASSERT_TRUE(t.surface->Create(6, 4, 9, 32));
  // Red grows with x and blue with y, so swapped axes or channels show up. The far corner (5, 3)
  // gets red 5 * 40 = 200 and blue 3 * 60 = 180, the values expected after reading back.
  for (sint32 y = 0; y < 4; ++y)
    for (sint32 x = 0; x < 6; ++x) t.surface->SetPixel(x, y, 0x80000000u | uint32(x * 40) << 16 | uint32(y * 60));
  // The first byte identifies the format really written: the PNG and JPEG signatures, the B of
  // BMP, and for TGA a zero identifier length.
  struct Case {
    const char* name;
    bool ok;
    uint8 first;
  } cases[] = {{"a.png", true, 0x89}, {"a.jpg", true, 0xFF}, {"a.bmp", true, 'B'}, {"a.tga", true, 0},
               {"a.xyz", false, 0}};
  for (const Case& c : cases) {
    std::string path = dir.File(c.name);
    EXPECT_EQ(t.conv->WriteFile(path.c_str(), t.surface, 90), c.ok) << c.name;
    if (!c.ok) continue;
    Bytes file = ReadAll(path);
    ASSERT_FALSE(file.empty());
    EXPECT_EQ(file[0], c.first) << c.name;
    Refs back;
    ASSERT_TRUE(back.conv->ReadFile(path.c_str(), back.surface, 9)) << c.name;
    EXPECT_EQ(back.surface->GetWidth(), 6);
    uint32 p = back.surface->PixelAt(5, 3);
    int tol = c.first == 0xFF ? 30 : 0;  // JPEG is lossy (and subsamples colour)
    EXPECT_NEAR(int((p >> 16) & 255), 200, tol) << c.name;
    EXPECT_NEAR(int(p & 255), 180, tol) << c.name;
  }
  // A sub-rectangle.
  std::string path = dir.File("rect.png");
  // Right and bottom are exclusive: 5 - 2 gives width 3 and 3 - 1 gives height 2.
  ASSERT_TRUE(t.conv->WriteFileRect(path.c_str(), t.surface, {2, 1, 5, 3}, 100));
  Refs back;
  ASSERT_TRUE(back.conv->ReadFile(path.c_str(), back.surface, 9));
  EXPECT_EQ(back.surface->GetWidth(), 3);
  EXPECT_EQ(back.surface->GetHeight(), 2);
  // The rectangle's corner becomes the new origin; both pixels are 0x8050003C.
  EXPECT_EQ(back.surface->PixelAt(0, 0), t.surface->PixelAt(2, 1));
  // A PNG named ".jpg" is still read: the extension's codec fails to open it
  // and nothing is read (mode 52 tries content only when no codec matches).
  ASSERT_EQ(std::rename(path.c_str(), dir.File("rect.jpg").c_str()), 0);
  EXPECT_FALSE(back.conv->ReadFile(dir.File("rect.jpg").c_str(), back.surface, 9));
}

TEST(ImageConverter, SurfaceFormatsOutsideTheTableAreRefused) {
  Refs t;
  ASSERT_TRUE(t.surface->Create(2, 2, 3, 16));
  // The name has a supported extension, so the refusal comes from the surface format and not from
  // the codec lookup.
  auto* s = new cJQImageMemoryStream(3, "x.png");
  s->AddRef();
  EXPECT_FALSE(t.conv->WriteStreamRect(s, kJQImageModeExtension, t.surface, t.surface->GetRect(), 100));
  EXPECT_TRUE(s->Data().empty());  // the codec's Write never ran
  s->Release();
}

TEST(ImageConverter, WritesIntoStreamsThatFailPartWayReportFailure) {
  // A shape file is written when its writer closes: a stream that stops
  // taking bytes then fails the write as much as one that fails earlier.
  Refs t;
  ASSERT_TRUE(t.surface->Create(5, 3, 9, 32));
  for (sint32 y = 0; y < 3; ++y)
    for (sint32 x = 0; x < 5; ++x) t.surface->SetPixel(x, y, 0x80000000u | uint32(x * 40) << 8 | uint32(y * 70));
  for (sint32 row : {sint32(kImbrixRowShape), sint32(kImbrixRowBMP), sint32(kImbrixRowTGA), sint32(kImbrixRowPNG)}) {
    // A limit no write can reach, used to measure how many bytes this codec's output takes.
    auto* whole = new cFailingStream(~uint64(0));
    whole->AddRef();
    EXPECT_TRUE(t.conv->WriteStreamRect(whole, row, t.surface, t.surface->GetRect(), 100)) << row;
    const uint64 needed = whole->Written();
    whole->Release();
    // Keeps the fixed limit of 8 below the full size, so every limit tried really cuts the output
    // short.
    ASSERT_GT(needed, 16u) << row;
    // Covers failure at the first byte, early on, halfway, and on the very last byte. An output of
    // 100 bytes would be tried with 0, 8, 50 and 99.
    for (uint64 limit : {uint64(0), uint64(8), needed / 2, needed - 1}) {
      auto* s = new cFailingStream(limit);
      s->AddRef();
      EXPECT_FALSE(t.conv->WriteStreamRect(s, row, t.surface, t.surface->GetRect(), 100))
          << "row " << row << " limit " << limit << " of " << needed;
      s->Release();
    }
  }
}

TEST(ImageConverter, FourFourFourFourSurfacesRoundTripThroughPng) {
  Refs t;
  ASSERT_TRUE(t.surface->Create(3, 1, 7, 16));
  t.surface->SetPixel(0, 0, 0x80FF0000);
  t.surface->SetPixel(1, 0, 0xFF00FF00);
  t.surface->SetPixel(2, 0, 0x000000FF);
  auto* s = new cJQImageMemoryStream(3);
  s->AddRef();
  ASSERT_TRUE(t.conv->WriteUIImage(t.surface, s));
  Bytes png = s->Data();
  s->Release();
  EXPECT_EQ(png[0], 0x89);
  Refs back;
  cJQImageMemoryStream* in = NewStream(png);
  ASSERT_TRUE(back.conv->ReadUIImage(back.surface, 7, in));
  in->Release();
  // Compares with what the source surface holds, not with the 32-bit values passed to SetPixel,
  // since this surface has only 16 bits per pixel.
  for (sint32 x = 0; x < 3; ++x) EXPECT_EQ(back.surface->PixelAt(x, 0), t.surface->PixelAt(x, 0));
}

TEST(ImageReaderWriter, ModesAndRefusals) {
  auto* writer = new cJQImageWriter();
  writer->AddRef();
  auto* s = new cJQImageMemoryStream(3, "out.bmp");
  s->AddRef();
  ASSERT_TRUE(writer->SetImageStream(s));
  // A writer has no content to recognise, so this mode is refused; the refusal must leave the
  // writer able to accept the next choice.
  EXPECT_FALSE(writer->ChooseCodec(kJQImageModeContent, 1));
  EXPECT_TRUE(writer->ChooseCodec(kJQImageModeExtension, 1));
  EXPECT_EQ(writer->GetCodecRow(), kImbrixRowBMP);
  EXPECT_FALSE(writer->ChooseCodec(kImbrixRowPNG, 1));  // already opened
  EXPECT_TRUE(writer->Close());
  // Closing ends the write, so a second call has nothing to close and reports false.
  EXPECT_FALSE(writer->Close());
  writer->Release();
  s->Release();

  auto* reader = new cJQImageReader();
  reader->AddRef();
  auto* ro = new cJQImageMemoryStream(Bytes{'B', 'M'}.data(), 2, 2);  // not readable
  ro->AddRef();
  EXPECT_FALSE(reader->SetImageStream(ro));
  sint32 result = 0;
  // The refused stream must not be kept, which leaves no content to choose a codec from.
  EXPECT_FALSE(reader->ChooseCodec(kJQImageModeContent, &result));
  ro->Release();
  reader->Release();
}

TEST(ImageReaderWriter, PixelsThroughThePathHelpers) {
  TempDir dir;
  Bytes px(4 * 3 * 4);
  for (size_t i = 0; i < px.size(); ++i) px[i] = uint8(i * 5);
  std::string path = dir.File("mask.bmp");
  ASSERT_TRUE(JQImageWritePixels32(path.c_str(), px.data(), 4, 3, false));
  std::vector<uint8> back;
  sint32 w = 0, h = 0;
  ASSERT_TRUE(JQImageReadPixels32(path.c_str(), back, w, h));
  ASSERT_EQ(w, 4);
  ASSERT_EQ(h, 3);
  // Colour bytes survive unchanged but alpha comes back opaque: byte 3 goes in as 15 and returns
  // as 255.
  for (size_t i = 0; i < px.size(); ++i) EXPECT_EQ(back[i], i % 4 == 3 ? 255 : px[i]);
  EXPECT_FALSE(JQImageReadPixels32(dir.File("missing.png").c_str(), back, w, h));
}

#include "persist/JQDBPackageFile.h"
#include "persist/JQDBRecord.h"

TEST(ImageConverter, WritesAndReadsPackageRecords) {
  TempDir dir;
  auto* pkg = new cJQDBSegmentPackedFile;
  pkg->AddRef();
  pkg->Init();
  pkg->SetPath(cJQString(dir.File("images.package").c_str()));
  ASSERT_TRUE(pkg->Open(true, true));
  cJQResourceKey key{};
  key.mnType = kResTypeUIImage;
  key.mnGroup = 0x7F000001;
  key.mnInstance = 42;
  Refs t;
  ASSERT_TRUE(t.surface->Create(4, 3, 9, 32));
  // The last pixel of the 4 x 3 surface, so a record cut short or a wrong row order would show.
  t.surface->SetPixel(3, 2, 0x80123456);
  ASSERT_TRUE(t.conv->WriteRecord(key, pkg, kImbrixRowPNG, t.surface, 100));
  cJQDBRecord* rec = nullptr;
  ASSERT_TRUE(pkg->OpenRecord(key, &rec, 1));
  void* p = nullptr;
  // The interface arrives as a void pointer, so the cast below must name the type belonging to
  // this id. The stream carries its own reference, released apart from the record's.
  ASSERT_TRUE(rec->QueryInterface(kIIDJQDBRecordStream, &p));
  auto* stream = static_cast<cJQDBRecordStream*>(p);
  Refs back;
  EXPECT_TRUE(back.conv->ReadRecordStream(stream, kJQImageModeContent, back.surface, 9));
  EXPECT_EQ(back.surface->PixelAt(3, 2), 0x80123456u);
  stream->Release();
  rec->Close();
  rec->Release();
  // Without a segment or a UI-script manager there is nowhere to write.
  EXPECT_FALSE(t.conv->WriteRecord(key, nullptr, kImbrixRowPNG, t.surface, 100));
  EXPECT_FALSE(t.conv->ReadRecord(key, kJQImageModeContent, back.surface, 9));
  pkg->Close();
  pkg->Release();
}
