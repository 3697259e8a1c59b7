#include <jpeglib.h>
#include <png.h>
#include <zlib.h>

#include <cstdlib>
#include <cstring>

#include "image/codecs/ImbrixJPEG.h"
#include "image/tests/image_test_util.h"

namespace {

void PutBE(Bytes& b, uint32 v) {
  for (int i = 3; i >= 0; --i) b.push_back(uint8(v >> (8 * i)));
}

void Chunk(Bytes& png, const char* type, const Bytes& data) {
  PutBE(png, uint32(data.size()));
  Bytes body(type, type + 4);
  body.insert(body.end(), data.begin(), data.end());
  png.insert(png.end(), body.begin(), body.end());
  PutBE(png, uint32(crc32(0, body.data(), uInt(body.size()))));
}

// A PNG made by hand with zlib: rows are given already packed, filter 0.
Bytes MakePng(uint32 w, uint32 h, uint8 depth, uint8 type, const std::vector<Bytes>& rows,
              const std::vector<std::pair<const char*, Bytes>>& extra = {}) {
  Bytes png = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  Bytes ihdr;
  PutBE(ihdr, w);
  PutBE(ihdr, h);
  ihdr.insert(ihdr.end(), {depth, type, 0, 0, 0});
  Chunk(png, "IHDR", ihdr);
  for (auto& [t, d] : extra) Chunk(png, t, d);
  Bytes raw;
  for (const Bytes& r : rows) {
    raw.push_back(0);
    raw.insert(raw.end(), r.begin(), r.end());
  }
  uLongf n = compressBound(uLong(raw.size()));
  Bytes z(n);
  compress2(z.data(), &n, raw.data(), uLong(raw.size()), 9);
  z.resize(n);
  Chunk(png, "IDAT", z);
  Chunk(png, "IEND", {});
  return png;
}

// An independent reader of 8-bit RGB/RGBA non-interlaced PNGs (zlib only).
bool ReferencePngDecode(const Bytes& png, uint32& w, uint32& h, int& channels, Bytes& out) {
  size_t at = 8;
  Bytes idat;
  uint8 type = 0;
  auto be = [&](size_t p) { return (uint32(png[p]) << 24) | (png[p + 1] << 16) | (png[p + 2] << 8) | png[p + 3]; };
  while (at + 8 <= png.size()) {
    uint32 len = be(at);
    std::string t(png.begin() + at + 4, png.begin() + at + 8);
    if (t == "IHDR") {
      w = be(at + 8);
      h = be(at + 12);
      if (png[at + 16] != 8 || png[at + 20] != 0) return false;
      type = png[at + 17];
    } else if (t == "IDAT") {
      idat.insert(idat.end(), png.begin() + at + 8, png.begin() + at + 8 + len);
    }
    at += 12 + len;
  }
  channels = type == 6 ? 4 : type == 2 ? 3 : 0;
  if (!channels) return false;
  size_t stride = size_t(w) * channels;
  Bytes raw((stride + 1) * h);
  uLongf n = uLongf(raw.size());
  if (uncompress(raw.data(), &n, idat.data(), uLong(idat.size())) != Z_OK) return false;
  out.assign(stride * h, 0);
  for (uint32 y = 0; y < h; ++y) {
    uint8 f = raw[y * (stride + 1)];
    const uint8* s = &raw[y * (stride + 1) + 1];
    uint8* d = &out[y * stride];
    const uint8* up = y ? &out[(y - 1) * stride] : nullptr;
    for (size_t x = 0; x < stride; ++x) {
      int a = x >= size_t(channels) ? d[x - channels] : 0, b = up ? up[x] : 0,
          c = (up && x >= size_t(channels)) ? up[x - channels] : 0;
      int p = a + b - c, pa = abs(p - a), pb = abs(p - b), pc = abs(p - c);
      int pred = f == 1 ? a : f == 2 ? b : f == 3 ? (a + b) / 2 : f == 4 ? (pa <= pb && pa <= pc ? a : pb <= pc ? b : c) : 0;
      d[x] = uint8(s[x] + pred);
    }
  }
  return true;
}

// A PNG written by libpng itself from rows given already packed, for the
// layouts MakePng does not make (interlaced rows).
Bytes LibPngFile(uint32 w, uint32 h, int depth, int type, bool interlaced, const std::vector<Bytes>& rows,
                 const Bytes& plte = {}, const Bytes& trns = {}) {
  Bytes out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  png_set_write_fn(
      png, &out,
      [](png_structp p, png_bytep data, png_size_t n) {
        auto* o = static_cast<Bytes*>(png_get_io_ptr(p));
        o->insert(o->end(), data, data + n);
      },
      nullptr);
  png_set_IHDR(png, info, w, h, depth, type, interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  std::vector<png_color> palette;
  for (size_t i = 0; i + 2 < plte.size(); i += 3) palette.push_back({plte[i], plte[i + 1], plte[i + 2]});
  if (!palette.empty()) png_set_PLTE(png, info, palette.data(), int(palette.size()));
  if (!trns.empty()) png_set_tRNS(png, info, trns.data(), int(trns.size()), nullptr);
  png_write_info(png, info);
  std::vector<png_bytep> pointers;
  for (const Bytes& r : rows) pointers.push_back(const_cast<png_bytep>(r.data()));
  png_write_image(png, pointers.data());
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

Bytes Gradient(sint32 w, sint32 h, bool alpha) {
  Bytes px(size_t(w) * h * 4);
  for (sint32 y = 0; y < h; ++y)
    for (sint32 x = 0; x < w; ++x) {
      uint8* p = &px[(size_t(y) * w + x) * 4];
      p[0] = uint8(x * 255 / (w - 1));
      p[1] = uint8(y * 255 / (h - 1));
      p[2] = uint8((x + y) * 7);
      p[3] = alpha ? uint8(255 - x * 3) : 255;
    }
  return px;
}

}  // namespace

TEST(Png, SixteenBitRgbaReadsAsEightBitChannels) {
  Bytes row = {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0};
  Decoded d = DecodeWith(MakePng(1, 1, 16, 6, {row}));
  ASSERT_TRUE(d.ok);
  EXPECT_EQ(d.record->bufferBits, 32);
  EXPECT_EQ(d.record->alphaBits, 16);
  EXPECT_EQ(d.pixels, (Bytes{0x9A, 0x56, 0x12, 0xDE}));
}

TEST(Png, FourBitGreyReadsWithASixteenEntryGreyPalette) {
  Decoded d = DecodeWith(MakePng(3, 1, 4, 0, {{0x1F, 0x70}}));
  ASSERT_TRUE(d.ok);
  EXPECT_EQ(d.record->bufferBits, 8);
  EXPECT_EQ(d.record->paletteCount, 16);
  EXPECT_EQ(d.record->palette[3].green, 51);
  EXPECT_EQ(d.pixels, (Bytes{1, 15, 7}));
}

TEST(Png, PaletteWithTransparencyAndMissingPalette) {
  Decoded d = DecodeWith(MakePng(2, 1, 8, 3, {{1, 0}}, {{"PLTE", {10, 20, 30, 40, 50, 60}}, {"tRNS", {128}}}));
  ASSERT_TRUE(d.ok);
  EXPECT_EQ(d.record->alphaBits, 8);
  EXPECT_EQ(d.record->palette[0].alpha, 128);
  EXPECT_EQ(d.record->palette[1].alpha, 255);
  EXPECT_EQ(d.record->palette[1].red, 40);
  EXPECT_EQ(d.pixels, (Bytes{1, 0}));
  EXPECT_FALSE(DecodeWith(MakePng(2, 1, 8, 3, {{1, 0}})).record);
}

TEST(Png, WrittenImagesMatchAnIndependentDecoder) {
  for (bool alpha : {false, true}) {
    const sint32 w = 17, h = 9;
    Bytes px = Gradient(w, h, alpha);
    RecordPtr r = NewRecord(w, h, 32, alpha ? 8 : 0);
    r->resolution = 96;
    Bytes file = EncodeWith(kImbrixRowPNG, r.get(), px.data());
    uint32 rw = 0, rh = 0;
    int channels = 0;
    Bytes ref;
    ASSERT_TRUE(ReferencePngDecode(file, rw, rh, channels, ref));
    ASSERT_EQ(channels, alpha ? 4 : 3);
    for (size_t i = 0; i < size_t(w) * h; ++i) {
      EXPECT_EQ(ref[i * channels], px[i * 4 + 2]);
      EXPECT_EQ(ref[i * channels + 2], px[i * 4]);
      if (alpha) {
        EXPECT_EQ(ref[i * channels + 3], px[i * 4 + 3]);
      }
    }
    Decoded d = DecodeWith(file);
    ASSERT_TRUE(d.ok);
    EXPECT_NEAR(d.record->resolution, 96.012, 0.001);  // 3780 pixels per metre
    for (size_t i = 0; i < px.size(); ++i) EXPECT_EQ(d.pixels[i], (i % 4 == 3 && !alpha) ? 255 : px[i]);
  }
}

TEST(Png, EightBitImagesChooseGreyOrPalette) {
  Bytes idx = {0, 1, 1, 0};
  // Two-colour grey palette: a 1-bit grey PNG whose samples are the indices.
  RecordPtr r = NewRecord(4, 1, 8);
  r->fileBits = 1;
  r->paletteCount = 2;
  r->palette[0] = {0, 0, 0, 255};
  r->palette[1] = {255, 255, 255, 255};
  Bytes file = EncodeWith(kImbrixRowPNG, r.get(), idx.data());
  ASSERT_GT(file.size(), 26u);
  EXPECT_EQ(file[24], 1);  // bit depth
  EXPECT_EQ(file[25], 0);  // grey
  Decoded d = DecodeWith(file);
  ASSERT_TRUE(d.ok);
  EXPECT_EQ(d.pixels, idx);

  // A grey palette whose levels do not follow the indices keeps its colours.
  r->palette[0] = {255, 255, 255, 255};
  r->palette[1] = {0, 0, 0, 255};
  file = EncodeWith(kImbrixRowPNG, r.get(), idx.data());
  EXPECT_EQ(file[25], 3);
  d = DecodeWith(file);
  ASSERT_TRUE(d.ok);
  EXPECT_EQ(d.record->palette[d.pixels[0]].red, 255);

  // Three-bit indices go into four-bit samples: an eight-level grey ramp
  // keeps its levels.
  RecordPtr ramp = NewRecord(8, 1, 8);
  ramp->fileBits = 3;
  ramp->paletteCount = 8;
  Bytes eight(8);
  for (int i = 0; i < 8; ++i) {
    const uint8 g = uint8((i * 255 + 4) / 7);
    ramp->palette[i] = {g, g, g, 255};
    eight[i] = uint8(i);
  }
  d = DecodeWith(EncodeWith(kImbrixRowPNG, ramp.get(), eight.data()));
  ASSERT_TRUE(d.ok);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(d.record->palette[d.pixels[i]].green, ramp->palette[i].green) << i;

  // A transparent entry: palette PNG with a transparency chunk.
  r->fileBits = 8;
  r->alphaBits = 8;
  r->palette[0] = {10, 20, 30, 0};
  file = EncodeWith(kImbrixRowPNG, r.get(), idx.data());
  EXPECT_EQ(file[25], 3);
  d = DecodeWith(file);
  ASSERT_TRUE(d.ok);
  EXPECT_EQ(d.record->alphaBits, 8);
  EXPECT_EQ(d.record->palette[0].alpha, 0);
  EXPECT_EQ(d.pixels, idx);
}

// A transparency chunk in a grey or RGB image names the one colour that is
// fully transparent (compared at the file's own depth): RGB images and
// 16-bit grey ones read as 32-bit pixels with alpha 0 there and 255
// elsewhere; grey images of 8 bits and fewer keep it in their palette.
TEST(Png, ColourKeyMakesOneColourTransparent) {
  const struct {
    uint32 width;
    uint8 depth, type;
    Bytes row, key;
    sint32 bufferBits;
    Bytes pixels;
  } cases[] = {
      {2, 8, 2, {10, 20, 30, 40, 50, 60}, {0, 10, 0, 20, 0, 30}, 32, {30, 20, 10, 0, 60, 50, 40, 255}},
      {2, 16, 2, {1, 2, 3, 4, 5, 6, 1, 2, 3, 4, 5, 7}, {1, 2, 3, 4, 5, 6}, 32, {5, 3, 1, 0, 5, 3, 1, 255}},
      {3,
       16,
       0,
       {0x12, 0x34, 0x12, 0x35, 0x80, 0x00},
       {0x12, 0x34},
       32,
       {0x12, 0x12, 0x12, 0, 0x12, 0x12, 0x12, 255, 0x80, 0x80, 0x80, 255}},
      {3, 8, 0, {7, 9, 7}, {0, 7}, 8, {7, 9, 7}},
      {3, 2, 0, {0x98}, {0, 2}, 8, {2, 1, 2}},
  };
  for (const auto& c : cases) {
    Decoded d = DecodeWith(MakePng(c.width, 1, c.depth, c.type, {c.row}, {{"tRNS", c.key}}));
    ASSERT_TRUE(d.ok) << int(c.depth) << "/" << int(c.type);
    ASSERT_EQ(d.record->bufferBits, c.bufferBits) << int(c.depth) << "/" << int(c.type);
    EXPECT_EQ(d.pixels, c.pixels) << int(c.depth) << "/" << int(c.type);
    EXPECT_GT(d.record->alphaBits, 0) << int(c.depth) << "/" << int(c.type);
    if (c.bufferBits == 8) {
      const uint32 key = c.key[1];
      for (sint32 i = 0; i < d.record->paletteCount; ++i)
        EXPECT_EQ(d.record->palette[i].alpha, uint32(i) == key ? 0 : 255) << int(c.depth) << " entry " << i;
    }
  }
}

// Interlaced files (rows in seven passes) decode to the same rows as any
// other: RGBA, 16-bit grey with alpha, and a 2-bit palette of three colours
// whose transparency chunk is shorter than the palette.
TEST(Png, InterlacedRowsOfEveryKind) {
  const uint32 w = 11, h = 9;
  std::vector<Bytes> rgba, greyAlpha, indices;
  for (uint32 y = 0; y < h; ++y) {
    Bytes a, g, p((w * 2 + 7) / 8, 0);
    for (uint32 x = 0; x < w; ++x) {
      a.insert(a.end(), {uint8(x * 20), uint8(y * 25), uint8(x + y), uint8(200 - x)});
      g.insert(g.end(), {uint8(x * 20), 0x11, uint8(y * 9), 0x22});
      p[x / 4] |= uint8(((x + y) % 3) << (6 - 2 * (x % 4)));
    }
    rgba.push_back(a);
    greyAlpha.push_back(g);
    indices.push_back(p);
  }
  Decoded d = DecodeWith(LibPngFile(w, h, 8, PNG_COLOR_TYPE_RGBA, true, rgba));
  Decoded g = DecodeWith(LibPngFile(w, h, 16, PNG_COLOR_TYPE_GRAY_ALPHA, true, greyAlpha));
  Decoded p = DecodeWith(LibPngFile(w, h, 2, PNG_COLOR_TYPE_PALETTE, true, indices, {1, 2, 3, 4, 5, 6, 7, 8, 9}, {0}));
  ASSERT_TRUE(d.ok);
  ASSERT_TRUE(g.ok);
  ASSERT_TRUE(p.ok);
  EXPECT_EQ(p.record->paletteCount, 3);
  EXPECT_EQ(p.record->palette[0].alpha, 0);
  EXPECT_EQ(p.record->palette[2].alpha, 255);
  EXPECT_EQ(p.record->palette[2].red, 7);
  for (uint32 y = 0; y < h; ++y)
    for (uint32 x = 0; x < w; ++x) {
      const size_t i = size_t(y) * w + x;
      ASSERT_EQ(Bytes(d.pixels.begin() + i * 4, d.pixels.begin() + i * 4 + 4),
                (Bytes{uint8(x + y), uint8(y * 25), uint8(x * 20), uint8(200 - x)}))
          << x << "," << y;
      const uint8 grey = uint8(x * 20);
      ASSERT_EQ(Bytes(g.pixels.begin() + i * 4, g.pixels.begin() + i * 4 + 4),
                (Bytes{grey, grey, grey, uint8(y * 9)}))
          << x << "," << y;
      ASSERT_EQ(p.pixels[i], (x + y) % 3) << x << "," << y;
    }
}

TEST(Png, DamagedFilesFailCleanly) {
  Bytes good = MakePng(4, 4, 8, 2, std::vector<Bytes>(4, Bytes(12, 7)));
  Bytes cut(good.begin(), good.begin() + good.size() / 2);
  EXPECT_FALSE(DecodeWith(cut).ok);
  Bytes bad = good;
  bad[bad.size() - 20] ^= 0xFF;  // inside the IDAT data
  EXPECT_FALSE(DecodeWith(bad).ok);
  EXPECT_FALSE(DecodeWith(MakePng(0, 4, 8, 2, {})).record);
}

// ---------------------------------------------------------------------------

TEST(Jpeg, DecodedPixelsMatchTheCommandLineDecoder) {
  if (!HaveTool("djpeg") || !HaveTool("cjpeg")) GTEST_SKIP() << "djpeg/cjpeg not installed";
  TempDir dir;
  const sint32 w = 40, h = 24;
  Bytes px = Gradient(w, h, false);
  // A file written by our writer, and one made by cjpeg from a PPM of ours.
  RecordPtr r = NewRecord(w, h, 32);
  r->compressed = 1;
  r->quality = 85;
  WriteAll(dir.File("ours.jpg"), EncodeWith(kImbrixRowJPEG, r.get(), px.data()));
  Bytes ppm;
  std::string head = "P6\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n";
  ppm.assign(head.begin(), head.end());
  for (size_t i = 0; i < px.size(); i += 4) ppm.insert(ppm.end(), {px[i + 2], px[i + 1], px[i]});
  WriteAll(dir.File("in.ppm"), ppm);
  ASSERT_TRUE(RunCommand("cjpeg -quality 70 -outfile '" + dir.File("theirs.jpg") + "' '" + dir.File("in.ppm") + "'"));
  for (const char* name : {"ours", "theirs"}) {
    std::string jpg = dir.File(std::string(name) + ".jpg"), out = dir.File(std::string(name) + ".ppm");
    ASSERT_TRUE(RunCommand("djpeg -pnm -outfile '" + out + "' '" + jpg + "'"));
    int rw, rh, ch;
    Bytes ref;
    ASSERT_TRUE(ParsePnm(ReadAll(out), rw, rh, ch, ref));
    Decoded d = DecodeWith(ReadAll(jpg));
    ASSERT_TRUE(d.ok) << name;
    ASSERT_EQ(rw, d.record->width);
    ASSERT_EQ(ch, 3);
    for (size_t i = 0; i < size_t(rw) * rh; ++i) {
      ASSERT_EQ(d.pixels[i * 4 + 2], ref[i * 3]) << name << " " << i;
      ASSERT_EQ(d.pixels[i * 4 + 1], ref[i * 3 + 1]);
      ASSERT_EQ(d.pixels[i * 4], ref[i * 3 + 2]);
      ASSERT_EQ(d.pixels[i * 4 + 3], 255);
    }
  }
}

TEST(Jpeg, FourChannelImagesKeepTheirAlpha) {
  const sint32 w = 16, h = 16;
  Bytes px = Gradient(w, h, true);
  RecordPtr r = NewRecord(w, h, 32, 8);
  r->subFormat = 1;
  r->compressed = 1;
  r->quality = 95;
  Bytes file = EncodeWith(kImbrixRowJPEG, r.get(), px.data());
  ASSERT_GT(file.size(), 4u);
  EXPECT_EQ((Bytes(file.begin(), file.begin() + 4)), (Bytes{0xFF, 0xD8, 0xFF, 0xED}));
  Decoded d = DecodeWith(file);
  ASSERT_TRUE(d.ok);
  EXPECT_EQ(d.record->subFormat & 1, 1u);
  for (size_t i = 0; i < px.size(); ++i) EXPECT_NEAR(d.pixels[i], px[i], 12) << i;
}

// Resolutions past what a file's field holds are written as the field's
// largest value (and negative ones as 0), not wrapped: a BMP of the largest
// pixels-per-metre field saved as JPEG keeps the largest density, not some
// remainder of it.
TEST(Jpeg, ResolutionsBeyondTheFileFieldsAreHeldAtTheirEnds) {
  const float32 largestMetric = static_cast<float32>(4294967295.0 * 0.0254);  // what a read of 0xFFFFFFFF gives
  const struct {
    sint32 row;
    float32 written, read;
  } cases[] = {
      {kImbrixRowJPEG, 65535, 65535},         {kImbrixRowJPEG, largestMetric, 65535},
      {kImbrixRowJPEG, 1e6f, 65535},          {kImbrixRowJPEG, -5, 0},
      {kImbrixRowBMP, 2e8f, largestMetric},   {kImbrixRowBMP, -5, 0},
      {kImbrixRowPNG, 2e8f, largestMetric},   {kImbrixRowPNG, -5, 0},
  };
  for (const auto& c : cases) {
    RecordPtr r = NewRecord(4, 2, 32);
    r->resolution = c.written;
    Bytes px(4 * 2 * 4, 90);
    Bytes file = EncodeWith(c.row, r.get(), px.data());
    ASSERT_FALSE(file.empty()) << c.row << " " << c.written;
    Decoded d = DecodeWith(file, c.row);
    ASSERT_TRUE(d.ok) << c.row << " " << c.written;
    EXPECT_FLOAT_EQ(d.record->resolution, c.read) << c.row << " " << c.written;
  }
}

TEST(Jpeg, QualityResolutionAndTheIntelFallback) {
  const sint32 w = 24, h = 8;
  Bytes px = Gradient(w, h, false);
  RecordPtr r = NewRecord(w, h, 32);
  r->quality = 10;
  r->compressed = 0;  // quality field ignored: 100
  Bytes q100 = EncodeWith(kImbrixRowJPEG, r.get(), px.data());
  r->compressed = 1;
  Bytes q10 = EncodeWith(kImbrixRowJPEG, r.get(), px.data());
  EXPECT_GT(q100.size(), q10.size());
  r->quality = 100;
  EXPECT_EQ(EncodeWith(kImbrixRowJPEG, r.get(), px.data()), q100);

  // Without the Intel library its row writes what the IJG row writes.
  EXPECT_FALSE(ImbrixIntelJpegAvailable());
  EXPECT_EQ(EncodeWith(kImbrixRowIntelJPEG, r.get(), px.data()), EncodeWith(kImbrixRowJPEG, r.get(), px.data()));
  RecordPtr idx = NewRecord(w, h, 8);
  Bytes ix(size_t(w) * h, 0);
  bool ok = true;
  EncodeWith(kImbrixRowIntelJPEG, idx.get(), ix.data(), 0, &ok);
  EXPECT_FALSE(ok);

  r->resolution = 150;
  Decoded d = DecodeWith(EncodeWith(kImbrixRowJPEG, r.get(), px.data()));
  ASSERT_TRUE(d.ok);
  EXPECT_EQ(d.record->resolution, 150);
  EXPECT_EQ(d.record->quality, 70);
  EXPECT_EQ(DecodeWith(q100).record->resolution, 0);
}

TEST(Jpeg, GreyPalettesWriteOneComponentAndReadBackAsIndices) {
  RecordPtr r = NewRecord(8, 8, 8);
  r->paletteCount = 256;
  for (int i = 0; i < 256; ++i) r->palette[i] = {uint8(i), uint8(i), uint8(i), 255};
  Bytes idx(64);
  for (int i = 0; i < 64; ++i) idx[i] = uint8(i * 4);
  Decoded d = DecodeWith(EncodeWith(kImbrixRowJPEG, r.get(), idx.data()));
  ASSERT_TRUE(d.ok);
  EXPECT_EQ(d.record->bufferBits, 8);
  EXPECT_EQ(d.record->paletteCount, 256);
  for (int i = 0; i < 64; ++i) EXPECT_NEAR(d.pixels[i], idx[i], 3);
}

// ReadPixels decodes into the caller's rows with the decompressor ReadHeader
// started: a stream moved in between still gives the picture, a second call
// decodes the file again, and the header of a file cut short of its first
// scan fails in ReadHeader.
TEST(Jpeg, PixelsAfterTheHeaderRepeatAndSurviveAMovedStream) {
  Bytes px = Gradient(160, 120, false);
  RecordPtr r = NewRecord(160, 120, 32);
  Bytes file = EncodeWith(kImbrixRowJPEG, r.get(), px.data());
  ASSERT_GT(file.size(), 3 * 4096u);  // more than the decompressor reads at once
  const Decoded once = DecodeWith(file, kImbrixRowJPEG);
  ASSERT_TRUE(once.ok);
  cJQLockHolder<> lock(ImbrixLibraryLock());
  cJQImageMemoryStream* s = NewStream(file);
  ImbrixSelectCodec(kImbrixRowJPEG);
  ImbrixHandle* h = nullptr;
  ASSERT_TRUE(ImbrixOpenRead(&h, s, 0, 1));
  RecordPtr rec(ImbrixReadHeader(h, 0));
  ASSERT_TRUE(rec);
  s->Seek(0);
  Bytes first(once.pixels.size(), 0xCD), second(once.pixels.size(), 0xCD);
  EXPECT_TRUE(ImbrixReadPixels(h, rec.get(), first.data(), 160 * 4));
  EXPECT_TRUE(ImbrixReadPixels(h, rec.get(), second.data(), 160 * 4));
  EXPECT_EQ(first, once.pixels);
  EXPECT_EQ(second, once.pixels);
  ImbrixCloseRead(h);
  s->Release();
  // Cut inside the tables, before the first scan.
  size_t sos = 2;
  while (sos + 1 < file.size() && !(file[sos] == 0xFF && file[sos + 1] == 0xDA)) ++sos;
  EXPECT_FALSE(DecodeWith(Bytes(file.begin(), file.begin() + sos / 2), kImbrixRowJPEG).record);
}

TEST(Jpeg, DamagedFilesFailCleanly) {
  Bytes px = Gradient(32, 32, false);
  RecordPtr r = NewRecord(32, 32, 32);
  Bytes good = EncodeWith(kImbrixRowJPEG, r.get(), px.data());
  EXPECT_FALSE(DecodeWith(Bytes{0xFF, 0xD8, 0xFF, 0xE0}, kImbrixRowJPEG).record);
  EXPECT_FALSE(DecodeWith(Bytes{}, kImbrixRowJPEG).record);
  Bytes junk = good;
  for (size_t i = 20; i < 200 && i < junk.size(); ++i) junk[i] = uint8(i * 13);
  Decoded d = DecodeWith(junk, kImbrixRowJPEG);
  EXPECT_FALSE(d.ok);
  // A truncated file decodes what is there (the rest is padded by the library).
  Bytes cut(good.begin(), good.begin() + good.size() * 3 / 4);
  EXPECT_TRUE(DecodeWith(cut, kImbrixRowJPEG).ok);
}

// A CMYK file written as image programs write them: with Adobe's marker and
// the inks inverted (255 for no ink), stored as CMYK or as YCCK. Blocks of
// 8 x 8 pixels: no ink, magenta and yellow, cyan, black.
TEST(Jpeg, AdobeCmykFilesReadAsTheirColours) {
  for (J_COLOR_SPACE stored : {JCS_CMYK, JCS_YCCK}) {
    jpeg_compress_struct c;
    jpeg_error_mgr err;
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&c, &out, &size);
    c.image_width = 32;
    c.image_height = 8;
    c.input_components = 4;
    c.in_color_space = JCS_CMYK;
    jpeg_set_defaults(&c);
    jpeg_set_colorspace(&c, stored);
    jpeg_set_quality(&c, 95, TRUE);
    jpeg_start_compress(&c, TRUE);
    const uint8 inks[4][4] = {{0, 0, 0, 0}, {0, 255, 255, 0}, {255, 0, 0, 0}, {0, 0, 0, 255}};
    Bytes line(32 * 4);
    for (size_t x = 0; x < 32; ++x)
      for (size_t k = 0; k < 4; ++k) line[x * 4 + k] = uint8(255 - inks[x / 8][k]);
    while (c.next_scanline < c.image_height) {
      JSAMPROW row = line.data();
      jpeg_write_scanlines(&c, &row, 1);
    }
    jpeg_finish_compress(&c);
    const Bytes file(out, out + size);
    std::free(out);
    jpeg_destroy_compress(&c);

    Decoded d = DecodeWith(file, kImbrixRowJPEG);
    ASSERT_TRUE(d.ok) << stored;
    ASSERT_EQ(d.record->bufferBits, 32);
    const uint8 want[4][3] = {{255, 255, 255}, {255, 0, 0}, {0, 255, 255}, {0, 0, 0}};  // red, green, blue
    for (size_t block = 0; block < 4; ++block) {
      const uint8* p = &d.pixels[(4 * 32 + block * 8 + 4) * 4];
      EXPECT_NEAR(p[2], want[block][0], 8) << stored << " block " << block;
      EXPECT_NEAR(p[1], want[block][1], 8) << stored << " block " << block;
      EXPECT_NEAR(p[0], want[block][2], 8) << stored << " block " << block;
      EXPECT_EQ(p[3], 255);
    }
  }
}

// Files as other programs write them: progressive scans, restart markers,
// chroma sampled 2x2 and 2x1 at sizes that are no multiple of the blocks,
// and grey. Each reads as the library's own decoding gives it, in blue,
// green, red, alpha 255 (or grey indices), read in place or in pieces.
TEST(Jpeg, ProgressiveRestartsAndSubsampledOddSizes) {
  const struct {
    uint32 width, height;
    int components;
    bool progressive;
    int restartRows, hSamp, vSamp;
  } cases[] = {
      {17, 13, 3, false, 0, 2, 2}, {17, 13, 3, true, 0, 2, 2}, {19, 7, 3, false, 1, 2, 1},
      {33, 9, 3, true, 2, 2, 2},   {15, 11, 1, false, 1, 1, 1}, {15, 11, 1, true, 0, 1, 1},
  };
  for (const auto& k : cases) {
    Bytes px(size_t(k.width) * k.height * k.components);
    for (size_t i = 0; i < px.size(); ++i) px[i] = uint8((i * 7) ^ (i / 13));
    jpeg_compress_struct c;
    jpeg_error_mgr err;
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&c, &out, &size);
    c.image_width = k.width;
    c.image_height = k.height;
    c.input_components = k.components;
    c.in_color_space = k.components == 3 ? JCS_RGB : JCS_GRAYSCALE;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, 90, TRUE);
    c.comp_info[0].h_samp_factor = k.hSamp;
    c.comp_info[0].v_samp_factor = k.vSamp;
    if (k.progressive) jpeg_simple_progression(&c);
    c.restart_in_rows = k.restartRows;
    jpeg_start_compress(&c, TRUE);
    while (c.next_scanline < c.image_height) {
      JSAMPROW row = px.data() + size_t(c.next_scanline) * k.width * k.components;
      jpeg_write_scanlines(&c, &row, 1);
    }
    jpeg_finish_compress(&c);
    const Bytes file(out, out + size);
    std::free(out);
    jpeg_destroy_compress(&c);

    jpeg_decompress_struct dc;
    dc.err = jpeg_std_error(&err);
    jpeg_create_decompress(&dc);
    jpeg_mem_src(&dc, file.data(), file.size());
    jpeg_read_header(&dc, TRUE);
    jpeg_start_decompress(&dc);
    Bytes ref(size_t(k.width) * k.height * k.components);
    while (dc.output_scanline < dc.output_height) {
      JSAMPROW row = ref.data() + size_t(dc.output_scanline) * k.width * k.components;
      jpeg_read_scanlines(&dc, &row, 1);
    }
    jpeg_finish_decompress(&dc);
    jpeg_destroy_decompress(&dc);

    Bytes want = ref;
    if (k.components == 3) {
      want.clear();
      for (size_t i = 0; i < ref.size(); i += 3) want.insert(want.end(), {ref[i + 2], ref[i + 1], ref[i], 255});
    }
    for (uint32 chunk : {0u, 700u}) {
      Decoded d = DecodeWith(file, kImbrixRowJPEG, 0, chunk);
      ASSERT_TRUE(d.ok) << k.width << "x" << k.height << " " << chunk;
      EXPECT_EQ(d.record->bufferBits, k.components == 3 ? 32 : 8);
      EXPECT_EQ(d.pixels, want) << k.width << "x" << k.height << " " << k.progressive << " " << chunk;
    }
  }
}

// ---------------------------------------------------------------------------
// Files as other programs write them, decoded pixel by pixel; and what our
// writers write, read back by our readers and by the libraries on their own.

namespace {

// A PNG file's pixels as libpng's simplified reader gives them on its own:
// blue, green, red, alpha.
bool LibPngBgra(const Bytes& file, uint32& w, uint32& h, Bytes& out) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, file.data(), file.size())) return false;
  image.format = PNG_FORMAT_BGRA;
  out.assign(PNG_IMAGE_SIZE(image), 0);
  w = image.width;
  h = image.height;
  return png_image_finish_read(&image, nullptr, out.data(), 0, nullptr) != 0;
}

// A JPEG file's lines as libjpeg decodes them on its own (RGB or grey).
bool LibJpegLines(const Bytes& file, uint32& w, uint32& h, int& components, Bytes& out) {
  jpeg_decompress_struct dc;
  jpeg_error_mgr err;
  dc.err = jpeg_std_error(&err);
  jpeg_create_decompress(&dc);
  jpeg_mem_src(&dc, file.data(), file.size());
  if (jpeg_read_header(&dc, TRUE) != JPEG_HEADER_OK) {
    jpeg_destroy_decompress(&dc);
    return false;
  }
  jpeg_start_decompress(&dc);
  w = dc.output_width;
  h = dc.output_height;
  components = dc.output_components;
  out.assign(size_t(w) * h * components, 0);
  while (dc.output_scanline < dc.output_height) {
    JSAMPROW row = out.data() + size_t(dc.output_scanline) * w * components;
    jpeg_read_scanlines(&dc, &row, 1);
  }
  jpeg_finish_decompress(&dc);
  jpeg_destroy_decompress(&dc);
  return true;
}

}  // namespace

// Every colour type and depth of PNG a user may have, with and without the
// chunks around the pixels: grey of 1, 2, 4, 8 and 16 bits (indices into a
// grey ramp), grey with alpha, 16-bit RGB, palettes whose transparency chunk
// is shorter than the palette, interlaced rows, a gamma chunk (the samples
// are taken as stored, without gamma correction), one pixel.
TEST(Png, HandMadeFilesOfEveryColourTypeAndDepth) {
  const struct {
    const char* name;
    uint32 width;
    uint8 depth, type;
    std::vector<Bytes> rows;
    std::vector<std::pair<const char*, Bytes>> chunks;
    bool interlaced;
    sint32 bufferBits, paletteCount, alphaBits;
    Bytes pixels;
  } cases[] = {
      {"grey 1-bit", 9, 1, 0, {{0xA5, 0x80}}, {}, false, 8, 2, 0, {1, 0, 1, 0, 0, 1, 0, 1, 1}},
      {"grey 2-bit", 5, 2, 0, {{0x1B, 0xC0}}, {}, false, 8, 4, 0, {0, 1, 2, 3, 3}},
      {"grey 8-bit", 3, 8, 0, {{0, 128, 255}}, {}, false, 8, 256, 0, {0, 128, 255}},
      {"grey 16-bit", 2, 16, 0, {{0x12, 0x34, 0xAB, 0xCD}}, {}, false, 8, 256, 0, {0x12, 0xAB}},
      {"grey and alpha", 2, 8, 4, {{10, 200, 20, 0}}, {}, false, 32, 0, 8, {10, 10, 10, 200, 20, 20, 20, 0}},
      {"RGB 16-bit", 1, 16, 2, {{0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC}}, {}, false, 32, 0, 0, {0x9A, 0x56, 0x12, 255}},
      {"RGB with a gamma chunk", 2, 8, 2, {{10, 20, 30, 200, 100, 50}}, {{"gAMA", {0, 0, 0xB1, 0x8F}}}, false, 32, 0,
       0, {30, 20, 10, 255, 50, 100, 200, 255}},
      {"4-bit palette, short transparency", 3, 4, 3, {{0x01, 0x20}},
       {{"PLTE", {1, 2, 3, 4, 5, 6, 7, 8, 9}}, {"tRNS", {0, 100}}}, false, 8, 3, 8, {0, 1, 2}},
      {"one pixel", 1, 8, 6, {{1, 2, 3, 4}}, {}, false, 32, 0, 8, {3, 2, 1, 4}},
      {"one pixel, interlaced", 1, 1, 0, {{0x80}}, {}, true, 8, 2, 0, {1}},
      {"interlaced grey 16-bit", 3, 16, 0, {{0x10, 0, 0x20, 0, 0x30, 0}, {0x40, 0, 0x50, 0, 0x60, 0}}, {}, true, 8,
       256, 0, {0x10, 0x20, 0x30, 0x40, 0x50, 0x60}},
  };
  for (const auto& c : cases) {
    const uint32 height = uint32(c.rows.size());
    Bytes file;
    if (c.interlaced) {
      file = LibPngFile(c.width, height, c.depth, c.type, true, c.rows);
    } else {
      file = MakePng(c.width, height, c.depth, c.type, c.rows, c.chunks);
    }
    Decoded d = DecodeWith(file);
    ASSERT_TRUE(d.ok) << c.name;
    EXPECT_EQ(d.record->bufferBits, c.bufferBits) << c.name;
    EXPECT_EQ(d.record->paletteCount, c.paletteCount) << c.name;
    EXPECT_EQ(d.record->alphaBits == 0, c.alphaBits == 0) << c.name;
    EXPECT_EQ(d.pixels, c.pixels) << c.name;
    if (c.type == 0) {
      for (sint32 i = 0; i < d.record->paletteCount; ++i) {
        const uint8 g = uint8(i * 255 / (d.record->paletteCount - 1));
        const ImbrixPaletteEntry& p = d.record->palette[i];
        ASSERT_EQ(Bytes({p.blue, p.green, p.red, p.alpha}), (Bytes{g, g, g, 255})) << c.name << " " << i;
      }
    }
    if (c.type == 3) {
      EXPECT_EQ(d.record->palette[0].alpha, 0) << c.name;
      EXPECT_EQ(d.record->palette[1].alpha, 100) << c.name;
      EXPECT_EQ(d.record->palette[2].alpha, 255) << c.name;
      EXPECT_EQ(d.record->palette[2].red, 7) << c.name;
      EXPECT_EQ(d.record->palette[2].blue, 9) << c.name;
    }
  }
}

// The widest and tallest images the library takes are read whole; one
// pixel more is refused before any pixel is decoded.
TEST(Png, WidestAndTallestImagesAndOneMore) {
  for (uint32 w : {16384u, 1u}) {
    const uint32 h = w == 1 ? 16384 : 1;
    std::vector<Bytes> rows(h, Bytes(size_t(w) * 3));
    for (uint32 y = 0; y < h; ++y)
      for (uint32 x = 0; x < w; ++x) rows[y][size_t(x) * 3] = uint8(x + y);
    Decoded d = DecodeWith(MakePng(w, h, 8, 2, rows));
    ASSERT_TRUE(d.ok) << w;
    ASSERT_EQ(d.pixels.size(), size_t(w) * h * 4);
    for (uint32 i = 0; i < w * h; ++i) ASSERT_EQ(d.pixels[size_t(i) * 4 + 2], uint8(i)) << w << " " << i;
    const uint32 w2 = w == 1 ? 1 : w + 1, h2 = w == 1 ? h + 1 : 1;
    std::vector<Bytes> more(h2, Bytes(size_t(w2) * 3, 0));
    Decoded refused = DecodeWith(MakePng(w2, h2, 8, 2, more));
    EXPECT_FALSE(refused.ok) << w2 << "x" << h2;
  }
}

// What our writer makes of every buffer it takes, at odd sizes, is what
// libpng reads on its own and what our reader reads back: 32-bit pixels with
// and without alpha, and 8-bit indices into palettes of every depth, grey or
// coloured, opaque or not.
TEST(Png, WrittenFilesOfEveryKindReadBackByLibpngAndByUs) {
  for (auto [w, h] : {std::pair{1, 1}, std::pair{3, 5}, std::pair{17, 2}}) {
    for (sint32 alpha : {0, 8}) {
      Bytes px(size_t(w) * h * 4);
      for (size_t i = 0; i < px.size(); ++i) px[i] = uint8(i * 53 + 7);
      RecordPtr r = NewRecord(w, h, 32, alpha);
      Bytes file = EncodeWith(kImbrixRowPNG, r.get(), px.data());
      Bytes want = px;
      if (!alpha)
        for (size_t i = 3; i < want.size(); i += 4) want[i] = 255;
      uint32 lw = 0, lh = 0;
      Bytes lib;
      ASSERT_TRUE(LibPngBgra(file, lw, lh, lib)) << w << "x" << h;
      EXPECT_EQ(lib, want) << w << "x" << h << " alpha " << alpha;
      Decoded d = DecodeWith(file);
      ASSERT_TRUE(d.ok);
      EXPECT_EQ(d.pixels, want) << w << "x" << h << " alpha " << alpha;
    }
    for (sint32 fileBits : {1, 2, 4, 8}) {
      // A grey ramp, colours, colours with alpha, a grey ramp with alpha.
      for (int kind = 0; kind < 4; ++kind) {
        const sint32 entries = 1 << fileBits;
        RecordPtr r = NewRecord(w, h, 8, kind >= 2 ? 8 : 0);
        r->fileBits = fileBits;
        r->paletteCount = entries;
        for (sint32 i = 0; i < entries; ++i) {
          const uint8 g = uint8(i * 255 / (entries - 1));
          r->palette[i] = kind == 0   ? ImbrixPaletteEntry{g, g, g, 255}
                          : kind == 3 ? ImbrixPaletteEntry{g, g, g, uint8(i * 11 + 5)}
                                      : ImbrixPaletteEntry{uint8(i * 3), uint8(255 - i), uint8(i * 7 + 1),
                                                           uint8(kind == 2 ? i * 11 : 255)};
        }
        Bytes idx(size_t(w) * h);
        for (size_t i = 0; i < idx.size(); ++i) idx[i] = uint8((i * 5 + 3) % entries);
        Bytes file = EncodeWith(kImbrixRowPNG, r.get(), idx.data());
        Bytes want;
        for (uint8 i : idx) {
          const ImbrixPaletteEntry& p = r->palette[i];
          want.insert(want.end(), {p.blue, p.green, p.red, p.alpha});
        }
        uint32 lw = 0, lh = 0;
        Bytes lib;
        ASSERT_TRUE(LibPngBgra(file, lw, lh, lib)) << fileBits << "/" << kind;
        EXPECT_EQ(lib, want) << w << "x" << h << " bits " << fileBits << " kind " << kind;
        Decoded d = DecodeWith(file);
        ASSERT_TRUE(d.ok) << fileBits << "/" << kind;
        if (kind == 3) {  // grey with alpha: 32-bit pixels
          EXPECT_EQ(d.pixels, want) << w << "x" << h << " bits " << fileBits << " kind " << kind;
          continue;
        }
        ASSERT_EQ(d.record->bufferBits, 8) << fileBits << "/" << kind;
        Bytes back;
        for (uint8 i : d.pixels) {
          const ImbrixPaletteEntry& p = d.record->palette[i];
          back.insert(back.end(), {p.blue, p.green, p.red, p.alpha});
        }
        EXPECT_EQ(back, want) << w << "x" << h << " bits " << fileBits << " kind " << kind;
      }
    }
  }
}

// Files without a JFIF marker: one that starts with an EXIF block, as
// cameras and telephones write them (recognised by content, no resolution
// from it), and one that stores RGB untransformed under Adobe's marker. Each
// reads as libjpeg decodes it on its own.
TEST(Jpeg, ExifOnlyAndAdobeRgbFilesReadAsLibjpegDecodesThem) {
  for (bool adobeRgb : {false, true}) {
    const uint32 w = 13, h = 7;
    Bytes px(size_t(w) * h * 3);
    for (size_t i = 0; i < px.size(); ++i) px[i] = uint8(20 + (i / 3 % w) * 8 + (i / 3 / w) * 10 + (i % 3) * 30);
    jpeg_compress_struct c;
    jpeg_error_mgr err;
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&c, &out, &size);
    c.image_width = w;
    c.image_height = h;
    c.input_components = 3;
    c.in_color_space = JCS_RGB;
    jpeg_set_defaults(&c);
    if (adobeRgb) jpeg_set_colorspace(&c, JCS_RGB);
    c.write_JFIF_header = FALSE;
    jpeg_set_quality(&c, 90, TRUE);
    jpeg_start_compress(&c, TRUE);
    // An EXIF block: its name, a little-endian TIFF header, an empty
    // directory and the room a thumbnail takes (far more than the reader
    // reads at once); then an image editor's block of resources, under the
    // marker that also carries our four-channel flag.
    Bytes exif = {'E', 'x', 'i', 'f', 0, 0, 'I', 'I', 42, 0, 8, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    exif.resize(30000, 0xD8);
    Bytes resources = {'P', 'h', 'o', 't', 'o', 's', 'h', 'o', 'p', ' ', '3', '.', '0', 0};
    resources.resize(9000, 0xFF);
    if (!adobeRgb) jpeg_write_marker(&c, JPEG_APP0 + 1, exif.data(), unsigned(exif.size()));
    jpeg_write_marker(&c, JPEG_APP0 + 13, resources.data(), unsigned(resources.size()));
    while (c.next_scanline < c.image_height) {
      JSAMPROW row = px.data() + size_t(c.next_scanline) * w * 3;
      jpeg_write_scanlines(&c, &row, 1);
    }
    jpeg_finish_compress(&c);
    const Bytes file(out, out + size);
    std::free(out);
    jpeg_destroy_compress(&c);
    if (!adobeRgb) {
      ASSERT_EQ(Bytes(file.begin(), file.begin() + 4), (Bytes{0xFF, 0xD8, 0xFF, 0xE1}));
    }

    uint32 rw = 0, rh = 0;
    int comps = 0;
    Bytes ref;
    ASSERT_TRUE(LibJpegLines(file, rw, rh, comps, ref));
    ASSERT_EQ(comps, 3);
    Bytes want;
    for (size_t i = 0; i < ref.size(); i += 3) want.insert(want.end(), {ref[i + 2], ref[i + 1], ref[i], 255});
    for (uint32 chunk : {0u, 700u}) {
      Decoded d = DecodeWith(file, adobeRgb ? kImbrixRowJPEG : 0, 0, chunk);
      ASSERT_TRUE(d.ok) << adobeRgb;
      EXPECT_EQ(d.record->tag, kImbrixTagJPEG) << adobeRgb;
      EXPECT_EQ(d.record->resolution, 0) << adobeRgb;
      EXPECT_EQ(d.record->subFormat, 0u) << adobeRgb;
      EXPECT_EQ(d.pixels, want) << adobeRgb << " " << chunk;
    }
    for (size_t i = 0; i < px.size(); ++i) EXPECT_NEAR(ref[i], px[i], 12) << adobeRgb << " " << i;
  }
}

// What our writer makes of every buffer it takes, at odd sizes (blocks cut
// by the image's edge, chroma sampled 2x2), reads back through our reader as
// libjpeg decodes it on its own, and near the pixels written: 32-bit
// pixels, four-channel pixels with alpha, 8-bit indices into a grey and into
// a coloured palette.
TEST(Jpeg, WrittenFilesOfEveryKindReadBackByLibjpegAndByUs) {
  for (auto [w, h] : {std::pair{1, 1}, std::pair{3, 5}, std::pair{17, 9}}) {
    for (int kind = 0; kind < 4; ++kind) {  // 32-bit, four-channel, grey palette, colour palette
      const bool eightBit = kind >= 2;
      RecordPtr r = NewRecord(w, h, eightBit ? 8 : 32, kind == 1 ? 8 : 0);
      r->subFormat = kind == 1 ? 1 : 0;
      r->compressed = 1;
      r->quality = 100;
      Bytes px(size_t(w) * h * (eightBit ? 1 : 4));
      // Flat pixels (one colour per image) keep the comparison with what was
      // written tight whatever the block size.
      for (size_t i = 0; i < px.size(); ++i) px[i] = eightBit ? 77 : uint8(40 + (i % 4) * 50);
      if (eightBit) {
        r->paletteCount = 256;
        for (int i = 0; i < 256; ++i)
          r->palette[i] = kind == 2 ? ImbrixPaletteEntry{uint8(i), uint8(i), uint8(i), 255}
                                    : ImbrixPaletteEntry{uint8(i), uint8(255 - i), uint8(i / 2), 255};
      }
      Bytes file = EncodeWith(kImbrixRowJPEG, r.get(), px.data());
      ASSERT_FALSE(file.empty()) << w << "x" << h << " " << kind;
      uint32 rw = 0, rh = 0;
      int comps = 0;
      Bytes ref;
      ASSERT_TRUE(LibJpegLines(file, rw, rh, comps, ref)) << kind;
      ASSERT_EQ(rw, uint32(w));
      ASSERT_EQ(rh, uint32(h));
      ASSERT_EQ(comps, kind == 2 ? 1 : kind == 1 ? 4 : 3) << kind;
      Decoded d = DecodeWith(file);
      ASSERT_TRUE(d.ok) << w << "x" << h << " " << kind;
      ASSERT_EQ(d.record->bufferBits, kind == 2 ? 8 : 32) << kind;
      EXPECT_EQ(d.record->subFormat & 1, kind == 1 ? 1u : 0u) << kind;
      for (size_t p = 0; p < size_t(w) * h; ++p) {
        // What libjpeg decoded, as our reader must give it.
        Bytes lib;
        if (comps == 1) {
          lib = {ref[p]};
        } else if (comps == 3) {
          lib = {ref[p * 3 + 2], ref[p * 3 + 1], ref[p * 3], 255};
        } else {
          lib = {ref[p * 4 + 3], ref[p * 4 + 2], ref[p * 4 + 1], ref[p * 4]};  // alpha, red, green, blue
        }
        const size_t n = lib.size();
        ASSERT_EQ(Bytes(d.pixels.begin() + p * n, d.pixels.begin() + (p + 1) * n), lib) << kind << " " << p;
        // What was written.
        Bytes src;
        if (eightBit) {
          const ImbrixPaletteEntry& e = r->palette[px[p]];
          src = kind == 2 ? Bytes{e.green} : Bytes{e.blue, e.green, e.red, 255};
        } else {
          src.assign(px.begin() + p * 4, px.begin() + p * 4 + 4);
          if (kind == 0) src[3] = 255;
        }
        for (size_t k = 0; k < n; ++k) EXPECT_NEAR(lib[k], src[k], 3) << w << "x" << h << " " << kind << " " << p;
      }
    }
  }
}

// ---------------------------------------------------------------------------
// Valid files of the kinds cameras, telephones and paint programs write,
// made by libpng and libjpeg themselves and decoded by them on their own as
// the measure of what our readers must give.

namespace {

// What one PNG fixture holds: its layout and the samples of every pixel.
struct PngFixture {
  uint32 width = 1, height = 1;
  int depth = 8, type = PNG_COLOR_TYPE_RGB;
  bool interlaced = false;
  int filter = PNG_FILTER_NONE;
  int paletteCount = 0;       // palette images
  int transCount = 0;         // palette images: entries of the transparency chunk
  bool colourKey = false;     // grey and RGB images: a transparency chunk naming pixel (0, 0)
  bool chunksAround = false;  // gamma, colour profile, resolution, texts, private chunks and more
  bool oneByteIdat = false;   // the pixel data in chunks of one byte each (and empty ones)
};

int PngChannels(int type) {
  switch (type) {
    case PNG_COLOR_TYPE_RGB:
      return 3;
    case PNG_COLOR_TYPE_GRAY_ALPHA:
      return 2;
    case PNG_COLOR_TYPE_RGB_ALPHA:
      return 4;
    default:
      return 1;  // grey samples, palette indices
  }
}

// The sample of channel `c` at (x, y): a scramble that reaches every value
// of the depth (or every palette index).
uint16 PngSample(const PngFixture& f, uint32 x, uint32 y, int c) {
  const uint32 v = (x * 2654435761u) ^ (y * 40503u + uint32(c) * 977u) ^ ((x + 3 * y + c) * 0x9E37u);
  const uint32 range = f.type == PNG_COLOR_TYPE_PALETTE ? uint32(f.paletteCount) : (1u << f.depth);
  return uint16((v ^ (v >> 13)) % range);
}

void PutBE32Bytes(Bytes& b, size_t at, uint32 v) {
  for (int i = 0; i < 4; ++i) b[at + i] = uint8(v >> (24 - 8 * i));
}

// Splits every IDAT chunk of a PNG into chunks of one byte, with an empty
// one after every seventh and after the last (as some encoders end).
Bytes SplitIdat(const Bytes& file) {
  Bytes out(file.begin(), file.begin() + 8);
  for (size_t at = 8; at + 12 <= file.size();) {
    const uint32 len = GetBE32Bytes(file, at);
    const std::string type(file.begin() + at + 4, file.begin() + at + 8);
    if (type == "IDAT") {
      for (uint32 i = 0; i < len; ++i) {
        Chunk(out, "IDAT", Bytes{file[at + 8 + i]});
        if (i % 7 == 6 || i + 1 == len) Chunk(out, "IDAT", {});
      }
    } else {
      out.insert(out.end(), file.begin() + at, file.begin() + at + 12 + len);
    }
    at += 12 + len;
  }
  return out;
}

Bytes WritePngFixture(const PngFixture& f) {
  Bytes out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  png_infop end = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    png_destroy_info_struct(png, &end);
    return {};
  }
  png_set_write_fn(
      png, &out,
      [](png_structp p, png_bytep data, png_size_t n) {
        auto* o = static_cast<Bytes*>(png_get_io_ptr(p));
        o->insert(o->end(), data, data + n);
      },
      nullptr);
  png_set_IHDR(png, info, f.width, f.height, f.depth, f.type, f.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_set_filter(png, PNG_FILTER_TYPE_BASE, f.filter);
  std::vector<png_color> palette;
  std::vector<png_byte> trans;
  for (int i = 0; i < f.paletteCount; ++i) palette.push_back({uint8(i * 37 + 5), uint8(255 - i * 11), uint8(i * 3)});
  for (int i = 0; i < f.transCount; ++i) trans.push_back(uint8(i * 67 % 256));
  if (!palette.empty()) png_set_PLTE(png, info, palette.data(), int(palette.size()));
  if (!trans.empty()) png_set_tRNS(png, info, trans.data(), int(trans.size()), nullptr);
  if (f.colourKey) {
    png_color_16 key{};
    key.gray = PngSample(f, 0, 0, 0);
    key.red = PngSample(f, 0, 0, 0);
    key.green = PngSample(f, 0, 0, 1);
    key.blue = PngSample(f, 0, 0, 2);
    png_set_tRNS(png, info, nullptr, 0, &key);
  }
  std::vector<png_unknown_chunk> privateChunks(2);
  png_text before[1] = {}, after[2] = {};
  char keyA[] = "Software", keyB[] = "Comment", keyC[] = "Description";
  char textA[] = "A paint program", textB[] = "zipped words zipped words zipped words", textC[] = "\xc3\xa9t\xc3\xa9";
  if (f.chunksAround) {
    if (f.type & PNG_COLOR_MASK_COLOR) {
      png_set_gAMA(png, info, 1.0 / 2.2);
      png_set_sRGB(png, info, PNG_sRGB_INTENT_PERCEPTUAL);
    } else {
      // A grey profile: its header, a white point and a private tag of
      // scrambled bytes (libpng ignores profiles that compress to very few
      // bytes).
      Bytes icc(1000, 0);
      PutBE32Bytes(icc, 0, 1000);
      std::memcpy(&icc[12], "mntrGRAYXYZ ", 12);
      std::memcpy(&icc[36], "acsp", 4);
      icc[8] = 2;
      PutBE32Bytes(icc, 68, 0xF6D6);  // the D50 white point
      PutBE32Bytes(icc, 72, 0x10000);
      PutBE32Bytes(icc, 76, 0xD32D);
      PutBE32Bytes(icc, 128, 2);  // tags: signature, offset, size
      std::memcpy(&icc[132], "wtpt", 4);
      PutBE32Bytes(icc, 136, 156);
      PutBE32Bytes(icc, 140, 20);
      std::memcpy(&icc[144], "zzzz", 4);
      PutBE32Bytes(icc, 148, 176);
      PutBE32Bytes(icc, 152, 824);
      std::memcpy(&icc[156], "XYZ ", 4);
      for (size_t i = 176; i < icc.size(); ++i) icc[i] = uint8((i * 2654435761u) >> 13);
      png_set_iCCP(png, info, "grey", PNG_COMPRESSION_TYPE_BASE, icc.data(), png_uint_32(icc.size()));
    }
    png_set_pHYs(png, info, 2835, 2835, PNG_RESOLUTION_METER);
    // Significant bits, a background colour, a time and an EXIF block; RGB
    // images also get a suggested palette.
    png_color_8 significant{};
    significant.gray = significant.red = significant.green = significant.blue = uint8(f.depth > 5 ? 5 : f.depth);
    significant.alpha = uint8(f.type & PNG_COLOR_MASK_ALPHA ? 1 : 0);
    png_set_sBIT(png, info, &significant);
    png_color_16 background{};
    background.index = 0;
    png_set_bKGD(png, info, &background);
    png_time when{2026, 12, 20, 17, 0, 0};
    png_set_tIME(png, info, &when);
    static uint8 exif[] = {'M', 'M', 0, 42, 0, 0, 0, 8, 0, 0, 0, 0, 0, 0};
    png_set_eXIf_1(png, info, sizeof exif, exif);
    if (f.type == PNG_COLOR_TYPE_RGB || f.type == PNG_COLOR_TYPE_RGB_ALPHA) {
      static png_color suggested[3] = {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}};
      png_set_PLTE(png, info, suggested, 3);
    }
    before[0] = {PNG_TEXT_COMPRESSION_NONE, keyA, textA, 0, 0, nullptr, nullptr};
    png_set_text(png, info, before, 1);
    after[0] = {PNG_TEXT_COMPRESSION_zTXt, keyB, textB, 0, 0, nullptr, nullptr};
    after[1] = {PNG_ITXT_COMPRESSION_NONE, keyC, textC, 0, 0, nullptr, nullptr};
    png_set_text(png, end, after, 2);
    static uint8 payload[5] = {1, 2, 3, 4, 5};
    std::memcpy(privateChunks[0].name, "prVt", 5);
    std::memcpy(privateChunks[1].name, "laTe", 5);
    for (auto& c : privateChunks) {
      c.data = payload;
      c.size = sizeof payload;
    }
    privateChunks[0].location = PNG_HAVE_IHDR;
    privateChunks[1].location = PNG_AFTER_IDAT;
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_ALWAYS, nullptr, 0);
    png_set_unknown_chunks(png, info, &privateChunks[0], 1);
    png_set_unknown_chunks(png, end, &privateChunks[1], 1);
  }
  png_write_info(png, info);
  const int channels = PngChannels(f.type);
  std::vector<Bytes> rows(f.height);
  std::vector<png_bytep> pointers;
  for (uint32 y = 0; y < f.height; ++y) {
    Bytes& r = rows[y];
    r.assign((size_t(f.width) * channels * f.depth + 7) / 8, 0);
    for (uint32 x = 0; x < f.width; ++x)
      for (int c = 0; c < channels; ++c) {
        const uint16 s = PngSample(f, x, y, c);
        const size_t i = size_t(x) * channels + c;
        if (f.depth == 16) {
          r[i * 2] = uint8(s >> 8);
          r[i * 2 + 1] = uint8(s);
        } else if (f.depth == 8) {
          r[i] = uint8(s);
        } else {
          const size_t bit = i * f.depth;
          r[bit / 8] |= uint8(s << (8 - f.depth - bit % 8));
        }
      }
    pointers.push_back(r.data());
  }
  png_write_image(png, pointers.data());
  png_write_end(png, end);
  png_destroy_info_struct(png, &end);
  png_destroy_write_struct(&png, &info);
  return f.oneByteIdat ? SplitIdat(out) : out;
}

// libpng's own decoding: the samples as stored (16-bit ones whole), one per
// value, with the palette, transparency and resolution the file carries.
struct PngRaw {
  uint32 width = 0, height = 0;
  int depth = 0, type = 0, channels = 0;
  std::vector<uint16> samples;
  std::vector<png_color> palette;
  std::vector<uint8> trans;
  bool hasKey = false;
  png_color_16 key{};
  png_uint_32 ppmX = 0;
};

bool LibPngRaw(const Bytes& file, PngRaw& raw) {
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  std::vector<png_bytep> pointers;
  Bytes block;
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    return false;
  }
  struct Reader {
    const Bytes* file;
    size_t at;
  } reader{&file, 0};
  png_set_read_fn(png, &reader, [](png_structp p, png_bytep data, png_size_t n) {
    auto* r = static_cast<Reader*>(png_get_io_ptr(p));
    if (r->at + n > r->file->size()) png_error(p, "short");
    std::memcpy(data, r->file->data() + r->at, n);
    r->at += n;
  });
  png_read_info(png, info);
  raw.width = png_get_image_width(png, info);
  raw.height = png_get_image_height(png, info);
  raw.depth = png_get_bit_depth(png, info);
  raw.type = png_get_color_type(png, info);
  png_colorp plte = nullptr;
  int count = 0;
  if (png_get_PLTE(png, info, &plte, &count)) raw.palette.assign(plte, plte + count);
  png_bytep trans = nullptr;
  png_color_16p key = nullptr;
  if (png_get_tRNS(png, info, &trans, &count, &key)) {
    if (raw.type == PNG_COLOR_TYPE_PALETTE) {
      raw.trans.assign(trans, trans + count);
    } else {
      raw.hasKey = true;
      raw.key = *key;
    }
  }
  png_uint_32 y = 0;
  int unit = 0;
  if (png_get_pHYs(png, info, &raw.ppmX, &y, &unit) && unit != PNG_RESOLUTION_METER) raw.ppmX = 0;
  if (raw.depth < 8) png_set_packing(png);
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
  raw.channels = png_get_channels(png, info);
  const size_t rowBytes = png_get_rowbytes(png, info);
  block.assign(rowBytes * raw.height, 0);
  for (png_uint_32 r = 0; r < raw.height; ++r) pointers.push_back(block.data() + r * rowBytes);
  png_read_image(png, pointers.data());
  png_read_end(png, nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
  const size_t n = size_t(raw.width) * raw.height * raw.channels;
  raw.samples.resize(n);
  for (size_t i = 0; i < n; ++i) {
    const size_t row = i / (size_t(raw.width) * raw.channels), col = i % (size_t(raw.width) * raw.channels);
    const uint8* p = block.data() + row * rowBytes;
    raw.samples[i] = raw.depth == 16 ? uint16(p[col * 2] << 8 | p[col * 2 + 1]) : p[col];
  }
  return true;
}

// What our reader must make of a file libpng decodes as `raw`: the record's
// depths and palette and every pixel. Grey images of at most 8 bits and
// palette images are indices into the record's palette; everything else is
// blue, green, red, alpha with 16-bit samples cut to their high byte; a
// colour key (compared at the file's own depth) is the one transparent
// colour, kept in the palette where there is one.
void ExpectPngReadsAsLibpng(const Bytes& file, const std::string& name) {
  PngRaw raw;
  ASSERT_TRUE(LibPngRaw(file, raw)) << name;
  Decoded d = DecodeWith(file);
  ASSERT_TRUE(d.ok) << name;
  const ImbrixImageRecord& r = *d.record;
  ASSERT_EQ(r.width, sint32(raw.width)) << name;
  ASSERT_EQ(r.height, sint32(raw.height)) << name;
  EXPECT_NEAR(r.resolution, raw.ppmX * 0.0254, 0.01) << name;
  const bool grey = raw.type == PNG_COLOR_TYPE_GRAY, palette = raw.type == PNG_COLOR_TYPE_PALETTE;
  const bool indexed = palette || (grey && !(raw.hasKey && raw.depth == 16));
  ASSERT_EQ(r.bufferBits, indexed ? 8 : 32) << name;
  auto hi = [&](uint16 s) { return uint8(raw.depth == 16 ? s >> 8 : s); };
  const size_t pixels = size_t(raw.width) * raw.height;
  if (indexed) {
    ASSERT_EQ(r.fileBits, raw.depth < 8 ? raw.depth : 8) << name;
    if (palette) {
      ASSERT_EQ(r.paletteCount, sint32(raw.palette.size())) << name;
      EXPECT_EQ(r.alphaBits, raw.trans.empty() ? 0 : 8) << name;
      for (size_t i = 0; i < raw.palette.size(); ++i) {
        const png_color& c = raw.palette[i];
        const uint8 a = i < raw.trans.size() ? raw.trans[i] : 255;
        const ImbrixPaletteEntry& p = r.palette[i];
        ASSERT_EQ(Bytes({p.blue, p.green, p.red, p.alpha}), (Bytes{c.blue, c.green, c.red, a})) << name << " " << i;
      }
    } else {
      const sint32 entries = 1 << r.fileBits;
      ASSERT_EQ(r.paletteCount, entries) << name;
      EXPECT_EQ(r.alphaBits, raw.hasKey ? 8 : 0) << name;
      for (sint32 i = 0; i < entries; ++i) {
        const uint8 g = uint8(i * 255 / (entries - 1));
        const uint8 a = raw.hasKey && raw.key.gray == i ? 0 : 255;
        const ImbrixPaletteEntry& p = r.palette[i];
        ASSERT_EQ(Bytes({p.blue, p.green, p.red, p.alpha}), (Bytes{g, g, g, a})) << name << " " << i;
      }
    }
    for (size_t i = 0; i < pixels; ++i) ASSERT_EQ(d.pixels[i], hi(raw.samples[i])) << name << " pixel " << i;
    return;
  }
  const bool alpha = (raw.type & PNG_COLOR_MASK_ALPHA) || raw.hasKey;
  EXPECT_EQ(r.alphaBits, alpha ? raw.depth : 0) << name;
  for (size_t i = 0; i < pixels; ++i) {
    const uint16* s = &raw.samples[i * raw.channels];
    Bytes want;
    switch (raw.type) {
      case PNG_COLOR_TYPE_GRAY:
        want = {hi(s[0]), hi(s[0]), hi(s[0]), uint8(s[0] == raw.key.gray ? 0 : 255)};
        break;
      case PNG_COLOR_TYPE_GRAY_ALPHA:
        want = {hi(s[0]), hi(s[0]), hi(s[0]), hi(s[1])};
        break;
      case PNG_COLOR_TYPE_RGB: {
        const bool keyed = raw.hasKey && s[0] == raw.key.red && s[1] == raw.key.green && s[2] == raw.key.blue;
        want = {hi(s[2]), hi(s[1]), hi(s[0]), uint8(keyed ? 0 : 255)};
        break;
      }
      default:
        want = {hi(s[2]), hi(s[1]), hi(s[0]), hi(s[3])};
        break;
    }
    ASSERT_EQ(Bytes(d.pixels.begin() + i * 4, d.pixels.begin() + i * 4 + 4), want) << name << " pixel " << i;
  }
}

// What one more read of the same open file gives, into rows `pad` bytes
// wider than the pixels, packed again: the same pixels as the first read.
Bytes ReadAgainPadded(const Bytes& file, sint32 row, uint32 chunk, sint32 pad) {
  cJQLockHolder<> lock(ImbrixLibraryLock());
  cIJQImageStream* s = chunk ? static_cast<cIJQImageStream*>(new cChunkedStream(file, chunk)) : NewStream(file);
  if (chunk) s->AddRef();
  ImbrixSelectCodec(row);
  ImbrixHandle* h = nullptr;
  Bytes packed;
  if (ImbrixOpenRead(&h, s, 0, 1)) {
    RecordPtr r(ImbrixReadHeader(h, 0));
    if (r) {
      const sint32 bytes = r->bufferBits / 8, stride = r->width * bytes + pad;
      Bytes rows(size_t(stride) * r->height, 0xCD);
      bool ok = ImbrixReadPixels(h, r.get(), rows.data(), stride);
      ok = ok && ImbrixReadPixels(h, r.get(), rows.data(), stride);
      for (sint32 y = 0; ok && y < r->height; ++y)
        packed.insert(packed.end(), rows.begin() + sint64(y) * stride,
                      rows.begin() + sint64(y) * stride + r->width * bytes);
    }
    ImbrixCloseRead(h);
  }
  s->Release();
  return packed;
}

std::string PngName(const PngFixture& f) {
  return "type " + std::to_string(f.type) + " depth " + std::to_string(f.depth) + " " + std::to_string(f.width) + "x" +
         std::to_string(f.height) + (f.interlaced ? " interlaced" : "") + " filter " + std::to_string(f.filter) +
         " palette " + std::to_string(f.paletteCount) + "/" + std::to_string(f.transCount) +
         (f.colourKey ? " keyed" : "") + (f.chunksAround ? " chunks" : "") + (f.oneByteIdat ? " 1-byte IDAT" : "");
}

}  // namespace

// Every colour type at every depth it takes, plain and interlaced at every
// size from 1 x 1 to 9 x 9 (where passes of the interlacing are empty), with
// each row filter in turn; palettes as full as the depth allows or with
// fewer entries, with no transparency, a transparency chunk shorter than the
// palette or one as long; grey and RGB with and without a colour key.
TEST(Png, EveryColourTypeDepthAndLayoutReadsAsLibpngDecodesIt) {
  const std::pair<int, std::vector<int>> kinds[] = {
      {PNG_COLOR_TYPE_GRAY, {1, 2, 4, 8, 16}}, {PNG_COLOR_TYPE_GRAY_ALPHA, {8, 16}},   {PNG_COLOR_TYPE_RGB, {8, 16}},
      {PNG_COLOR_TYPE_RGB_ALPHA, {8, 16}},     {PNG_COLOR_TYPE_PALETTE, {1, 2, 4, 8}},
  };
  const int filters[] = {PNG_FILTER_NONE, PNG_FILTER_SUB,   PNG_FILTER_UP,
                         PNG_FILTER_AVG,  PNG_FILTER_PAETH, PNG_ALL_FILTERS};
  int turn = 0;
  for (const auto& [type, depths] : kinds)
    for (int depth : depths)
      for (int variant = 0; variant < 3; ++variant) {
        const bool palette = type == PNG_COLOR_TYPE_PALETTE;
        if (!palette && variant == 2) continue;
        if ((type & PNG_COLOR_MASK_ALPHA) && variant) continue;
        for (uint32 w = 1; w <= 9; ++w)
          for (uint32 h = 1; h <= 9; ++h)
            for (bool interlaced : {false, true}) {
              PngFixture f;
              f.width = w;
              f.height = h;
              f.depth = depth;
              f.type = type;
              f.interlaced = interlaced;
              f.filter = filters[turn++ % 6];
              if (palette) {
                const int most = 1 << depth;
                f.paletteCount = most > 2 && h % 3 ? most - 1 - int(w % 2) : most;
                f.transCount = variant == 0 ? 0 : variant == 1 ? f.paletteCount / 2 + 1 : f.paletteCount;
              } else {
                f.colourKey = variant == 1;
              }
              const Bytes file = WritePngFixture(f);
              ASSERT_FALSE(file.empty()) << PngName(f);
              ExpectPngReadsAsLibpng(file, PngName(f));
              if (HasFatalFailure()) return;
            }
      }
}

// The chunks around the pixels that programs add (gamma, a standard colour
// space or a colour profile, resolution, plain, compressed and international
// texts before and after the pixels, private chunks before and after them)
// change nothing of the pixels; nor do pixels cut into chunks of one byte
// and empty ones.
// Larger odd sizes, interlaced and not.
TEST(Png, ChunksAroundThePixelsAndOneByteDataChunksChangeNothing) {
  const struct {
    int type, depth, paletteCount, transCount;
    bool key;
  } kinds[] = {
      {PNG_COLOR_TYPE_RGB, 8, 0, 0, true},       {PNG_COLOR_TYPE_RGB_ALPHA, 16, 0, 0, false},
      {PNG_COLOR_TYPE_PALETTE, 4, 13, 5, false}, {PNG_COLOR_TYPE_GRAY, 16, 0, 0, true},
      {PNG_COLOR_TYPE_GRAY, 2, 0, 0, true},      {PNG_COLOR_TYPE_GRAY_ALPHA, 8, 0, 0, false},
  };
  for (const auto& k : kinds)
    for (auto [w, h] : {std::pair{33u, 17u}, std::pair{1u, 29u}, std::pair{61u, 3u}})
      for (bool interlaced : {false, true})
        for (int extras = 1; extras < 4; ++extras) {
          PngFixture f;
          f.width = w;
          f.height = h;
          f.type = k.type;
          f.depth = k.depth;
          f.paletteCount = k.paletteCount;
          f.transCount = k.transCount;
          f.colourKey = k.key;
          f.interlaced = interlaced;
          f.filter = PNG_ALL_FILTERS;
          f.chunksAround = extras & 1;
          f.oneByteIdat = extras & 2;
          const Bytes file = WritePngFixture(f);
          ASSERT_FALSE(file.empty()) << PngName(f);
          ExpectPngReadsAsLibpng(file, PngName(f));
          EXPECT_EQ(ReadAgainPadded(file, kImbrixRowPNG, 0, 7), DecodeWith(file).pixels) << PngName(f);
          if (f.chunksAround) {
            Decoded d = DecodeWith(file);
            ASSERT_TRUE(d.ok);
            EXPECT_NEAR(d.record->resolution, 72.009, 0.001) << PngName(f);  // 2835 pixels per metre
          }
          if (HasFatalFailure()) return;
        }
}

namespace {

// One JPEG fixture: how libjpeg is asked to write it.
struct JpegFixture {
  const char* name;
  uint32 width, height;
  J_COLOR_SPACE input, stored;  // what the rows hold and how the file stores them
  int hSamp = 1, vSamp = 1;     // of the first component (the others 1 x 1)
  bool progressive = false, arithmetic = false;
  int restartInterval = 0, restartRows = 0;
  bool jfif = true, adobe = true;  // markers libjpeg writes of its own
  bool exif = false, icc = false, comment = false;
  bool scanPerComponent = false;  // sequential, one scan for each component
};

Bytes WriteJpegFixture(const JpegFixture& f) {
  jpeg_compress_struct c;
  jpeg_error_mgr err;
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  unsigned char* out = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&c, &out, &size);
  c.image_width = f.width;
  c.image_height = f.height;
  c.input_components = f.input == JCS_GRAYSCALE ? 1 : f.input == JCS_CMYK ? 4 : 3;
  c.in_color_space = f.input;
  jpeg_set_defaults(&c);
  jpeg_set_colorspace(&c, f.stored);
  jpeg_set_quality(&c, 85, TRUE);
  c.comp_info[0].h_samp_factor = f.hSamp;
  c.comp_info[0].v_samp_factor = f.vSamp;
  for (int i = 1; i < c.num_components; ++i) c.comp_info[i].h_samp_factor = c.comp_info[i].v_samp_factor = 1;
  if (f.progressive) jpeg_simple_progression(&c);
  jpeg_scan_info scans[4];
  if (f.scanPerComponent) {
    for (int i = 0; i < c.num_components; ++i) scans[i] = {1, {i, 0, 0, 0}, 0, 63, 0, 0};
    c.scan_info = scans;
    c.num_scans = c.num_components;
  }
  c.arith_code = f.arithmetic ? TRUE : FALSE;
  c.restart_interval = unsigned(f.restartInterval);
  c.restart_in_rows = f.restartRows;
  c.write_JFIF_header = f.jfif && c.write_JFIF_header;
  c.write_Adobe_marker = f.adobe && c.write_Adobe_marker;
  if (c.write_JFIF_header) {
    c.density_unit = 1;
    c.X_density = c.Y_density = 300;
  }
  jpeg_start_compress(&c, TRUE);
  if (f.exif) {
    Bytes exif = {'E', 'x', 'i', 'f', 0, 0, 'M', 'M', 0, 42, 0, 0, 0, 8, 0, 0, 0, 0, 0, 0};
    jpeg_write_marker(&c, JPEG_APP0 + 1, exif.data(), unsigned(exif.size()));
  }
  if (f.icc) {
    Bytes profile(70000);  // more than one marker holds
    for (size_t i = 0; i < profile.size(); ++i) profile[i] = uint8(i * 131 >> 3);
    jpeg_write_icc_profile(&c, profile.data(), unsigned(profile.size()));
  }
  if (f.comment) {
    const char text[] = "Made by a telephone";
    jpeg_write_marker(&c, JPEG_COM, reinterpret_cast<const JOCTET*>(text), sizeof text - 1);
  }
  const int comps = c.input_components;
  Bytes line(size_t(f.width) * comps);
  while (c.next_scanline < c.image_height) {
    const uint32 y = c.next_scanline;
    for (uint32 x = 0; x < f.width; ++x)
      for (int k = 0; k < comps; ++k)
        line[size_t(x) * comps + k] =
            uint8(x * 255 / (f.width > 1 ? f.width - 1 : 1) * (k != 1) +
                  y * 255 / (f.height > 1 ? f.height - 1 : 1) * (k != 0) + k * 40 + ((x ^ y) & 3) * 9);
    JSAMPROW row = line.data();
    jpeg_write_scanlines(&c, &row, 1);
  }
  jpeg_finish_compress(&c);
  const Bytes file(out, out + size);
  std::free(out);
  jpeg_destroy_compress(&c);
  return file;
}

// What our reader must make of a file libjpeg decodes (with its default
// output colours) as `lines` of `components` samples: grey indices, or blue,
// green, red, alpha 255 from RGB, or from inks (255 minus ink and black,
// none below 0; the inks stored inverted in files with Adobe's marker).
Bytes ExpectedFromLibjpeg(const Bytes& lines, int components, bool invertedInks) {
  if (components == 1) return lines;
  Bytes want;
  for (size_t i = 0; i < lines.size(); i += size_t(components)) {
    const uint8* s = &lines[i];
    if (components == 3) {
      want.insert(want.end(), {s[2], s[1], s[0], 255});
      continue;
    }
    const uint8 flip = invertedInks ? 255 : 0;
    auto ink = [&](uint8 v) {
      const int sum = (v ^ flip) + (s[3] ^ flip);
      return uint8(sum >= 255 ? 0 : 255 - sum);
    };
    want.insert(want.end(), {ink(s[2]), ink(s[1]), ink(s[0]), 255});
  }
  return want;
}

}  // namespace

// JPEG files as cameras, telephones and image programs write them: every
// chroma sampling at sizes that are no multiple of the blocks, progressive
// and arithmetic-coded scans, a scan for each component, restart markers,
// grey, CMYK and YCCK with and without Adobe's marker, EXIF, colour profile
// and comment markers, with and without JFIF. Each reads exactly as libjpeg
// decodes it on its own (the same library with the same settings: no
// tolerance), from memory and through a stream of small reads, once and
// again.
TEST(Jpeg, FilesOfEveryLayoutReadExactlyAsLibjpegDecodesThem) {
  const JpegFixture cases[] = {
      {"4:4:4", 23, 17, JCS_RGB, JCS_YCbCr, 1, 1},
      {"4:2:2", 23, 17, JCS_RGB, JCS_YCbCr, 2, 1},
      {"4:2:0", 23, 17, JCS_RGB, JCS_YCbCr, 2, 2},
      {"4:4:0", 23, 17, JCS_RGB, JCS_YCbCr, 1, 2},
      {"4:1:1", 37, 9, JCS_RGB, JCS_YCbCr, 4, 1},
      {"4:2:0 one pixel", 1, 1, JCS_RGB, JCS_YCbCr, 2, 2},
      {"4:1:1 one column", 1, 21, JCS_RGB, JCS_YCbCr, 4, 1},
      {"progressive 4:2:0", 45, 31, JCS_RGB, JCS_YCbCr, 2, 2, true},
      {"progressive 4:4:0", 19, 35, JCS_RGB, JCS_YCbCr, 1, 2, true},
      {"arithmetic 4:2:0", 29, 19, JCS_RGB, JCS_YCbCr, 2, 2, false, true},
      {"arithmetic progressive", 29, 19, JCS_RGB, JCS_YCbCr, 2, 1, true, true},
      {"restart every MCU", 41, 27, JCS_RGB, JCS_YCbCr, 2, 2, false, false, 1},
      {"restart every 3 MCUs, progressive", 41, 27, JCS_RGB, JCS_YCbCr, 2, 2, true, false, 3},
      {"restart every row, arithmetic", 41, 27, JCS_RGB, JCS_YCbCr, 2, 1, false, true, 0, 1},
      {"grey", 21, 13, JCS_GRAYSCALE, JCS_GRAYSCALE},
      {"grey progressive with restarts", 21, 13, JCS_GRAYSCALE, JCS_GRAYSCALE, 1, 1, true, false, 2},
      {"grey from colour", 21, 13, JCS_RGB, JCS_GRAYSCALE},
      {"RGB stored untransformed", 21, 13, JCS_RGB, JCS_RGB},
      {"CMYK, Adobe", 27, 11, JCS_CMYK, JCS_CMYK},
      {"CMYK, no Adobe", 27, 11, JCS_CMYK, JCS_CMYK, 1, 1, false, false, 0, 0, true, false},
      {"YCCK, Adobe", 27, 11, JCS_CMYK, JCS_YCCK, 2, 2},
      {"YCCK, progressive", 27, 11, JCS_CMYK, JCS_YCCK, 1, 1, true},
      {"EXIF, no JFIF", 17, 15, JCS_RGB, JCS_YCbCr, 2, 2, false, false, 0, 0, false, true, true},
      {"JFIF, EXIF, profile, comment", 17, 15, JCS_RGB, JCS_YCbCr, 2, 2, false, false, 0, 0, true, true, true, true,
       true},
      {"profile and comment only", 17, 15, JCS_RGB, JCS_YCbCr, 2, 1, true, false, 0, 0, false, true, false, true, true},
      {"CMYK, Adobe, EXIF, profile", 27, 11, JCS_CMYK, JCS_CMYK, 1, 1, false, false, 0, 0, false, true, true, true},
      {"a scan for each component", 31, 14, JCS_RGB, JCS_YCbCr, 2, 2, false, false, 0, 0, true, true, false, false,
       false, true},
      {"a scan for each ink, restarts", 31, 14, JCS_CMYK, JCS_YCCK, 2, 1, false, false, 2, 0, true, true, false, false,
       false, true},
  };
  for (const JpegFixture& f : cases) {
    const Bytes file = WriteJpegFixture(f);
    uint32 w = 0, h = 0;
    int components = 0;
    Bytes lines;
    ASSERT_TRUE(LibJpegLines(file, w, h, components, lines)) << f.name;
    ASSERT_EQ(w, f.width) << f.name;
    ASSERT_EQ(h, f.height) << f.name;
    const bool inks = f.input == JCS_CMYK;
    ASSERT_EQ(components, f.stored == JCS_GRAYSCALE ? 1 : inks ? 4 : 3) << f.name;
    const Bytes want = ExpectedFromLibjpeg(lines, components, inks && f.adobe);
    for (uint32 chunk : {0u, 100u}) {
      Decoded d = DecodeWith(file, kImbrixRowJPEG, 0, chunk);
      ASSERT_TRUE(d.ok) << f.name << " " << chunk;
      EXPECT_EQ(d.record->width, sint32(f.width)) << f.name;
      EXPECT_EQ(d.record->height, sint32(f.height)) << f.name;
      EXPECT_EQ(d.record->bufferBits, components == 1 ? 8 : 32) << f.name;
      EXPECT_EQ(d.record->alphaBits, 0) << f.name;
      EXPECT_EQ(d.record->subFormat, 0u) << f.name;
      EXPECT_EQ(d.record->resolution, f.jfif && !inks && f.stored != JCS_RGB ? 300.0f : 0.0f) << f.name;
      EXPECT_EQ(d.pixels, want) << f.name << " " << chunk;
      EXPECT_EQ(ReadAgainPadded(file, kImbrixRowJPEG, chunk, 13), want) << f.name << " " << chunk;
    }
    // Recognised by content where the file starts as the codec expects.
    const uint32 start = GetBE32Bytes(file, 0);
    if (start == 0xFFD8FFE0 || start == 0xFFD8FFE1 || start == 0xFFD8FFED) {
      Decoded d = DecodeWith(file);
      ASSERT_TRUE(d.ok) << f.name;
      EXPECT_EQ(d.pixels, want) << f.name;
    }
  }
}

// Kinds of JPEG that an 8-bit libjpeg does not decode (12-bit samples in
// either of their frames, lossless and hierarchical frames) are refused, as
// libjpeg refuses them, at the header: no record.
TEST(Jpeg, FramesLibjpegDoesNotDecodeAreRefused) {
  JpegFixture f{"grey", 16, 16, JCS_GRAYSCALE, JCS_GRAYSCALE};
  const Bytes base = WriteJpegFixture(f);
  size_t sof = 0;
  for (size_t i = 2; i + 1 < base.size(); ++i)
    if (base[i] == 0xFF && base[i + 1] == 0xC0) {
      sof = i;
      break;
    }
  ASSERT_NE(sof, 0u);
  const struct {
    const char* name;
    uint8 marker, precision;
  } cases[] = {
      {"12-bit baseline", 0xC0, 12}, {"12-bit extended", 0xC1, 12}, {"lossless", 0xC3, 8},
      {"hierarchical", 0xC5, 8},     {"16-bit", 0xC1, 16},
  };
  for (const auto& c : cases) {
    Bytes file = base;
    file[sof + 1] = c.marker;
    file[sof + 4] = c.precision;
    for (uint32 chunk : {0u, 100u}) {
      Decoded d = DecodeWith(file, kImbrixRowJPEG, 0, chunk);
      EXPECT_FALSE(d.record) << c.name;
      EXPECT_FALSE(d.ok) << c.name;
    }
  }
}
