#include <algorithm>
#include <cstring>

#include "image/shape/ImbrixBlockCodec.h"
#include "image/shape/ImbrixGmCodec.h"
#include "image/shape/ImbrixShapeFile.h"
#include "image/tests/image_test_util.h"

namespace {

struct Image {
  RecordPtr record;
  Bytes pixels;
};

Image MakeImage(const char* name, sint32 w, sint32 h, sint32 bits, sint32 alpha, sint32 red, sint32 green,
                sint32 blue, uint8 seed = 0) {
  Image img;
  img.record.reset(ImbrixNewImageRecord(kImbrixTagShape, kImbrixShapeImageRecordSize));
  ImbrixImageRecord* r = img.record.get();
  r->width = w;
  r->height = h;
  r->bufferBits = bits <= 8 ? 8 : 32;
  r->fileBits = bits;
  r->alphaBits = alpha;
  r->redBits = red;
  r->greenBits = green;
  r->blueBits = blue;
  std::strcpy(r->name, name);
  img.pixels.resize(size_t(w) * h * (r->bufferBits / 8));
  for (size_t i = 0; i < img.pixels.size(); ++i) img.pixels[i] = uint8(i * 29 + seed);
  if (bits <= 8) {
    r->paletteCount = 1 << bits;
    for (int i = 0; i < r->paletteCount; ++i) r->palette[i] = {uint8(i * 3), uint8(i * 5), uint8(255 - i), 255};
    for (auto& p : img.pixels) p = uint8(p % r->paletteCount);
  }
  return img;
}

// Writes the images with the shape row, `announced` images announced.
Bytes WriteShape(std::vector<Image*> images, sint32 announced = -1, std::vector<bool>* results = nullptr) {
  cJQLockHolder<> lock(ImbrixLibraryLock());
  auto* s = new cJQImageMemoryStream(3);
  s->AddRef();
  ImbrixSelectCodec(kImbrixRowShape);
  ImbrixHandle* h = nullptr;
  EXPECT_TRUE(ImbrixOpenWrite(&h, s, 0, announced < 0 ? sint32(images.size()) : announced));
  for (Image* img : images) {
    ImbrixImageRecord* r = img->record.get();
    bool ok = ImbrixWriteImage(h, r, img->pixels.data(), r->width * (r->bufferBits / 8));
    if (results) results->push_back(ok);
  }
  EXPECT_TRUE(ImbrixCloseWrite(h));
  Bytes out = s->Data();
  s->Release();
  return out;
}

struct ReadBack {
  sint32 count = 0;
  std::vector<Decoded> images;
};

ReadBack ReadShape(const Bytes& file) {
  ReadBack rb;
  {
    cJQLockHolder<> lock(ImbrixLibraryLock());
    cJQImageMemoryStream* s = NewStream(file);
    ImbrixSelectCodec(kImbrixRowShape);
    ImbrixHandle* h = nullptr;
    rb.count = ImbrixOpenRead(&h, s, 0, 1);
    if (rb.count) ImbrixCloseRead(h);
    s->Release();
  }
  for (sint32 i = 0; i < rb.count; ++i) rb.images.push_back(DecodeWith(file, kImbrixRowShape, i));
  return rb;
}

}  // namespace

TEST(ShapeFile, MipNames) {
  struct Case {
    const char* name;
    bool mip;
  } cases[] = {{"mm1x", true}, {"wall_mm3", true}, {"mmx", false}, {"wall_m3", false}, {"a_mm", false}, {"", false}};
  for (const Case& c : cases) EXPECT_EQ(ShapeIsMipName(c.name), c.mip) << c.name;
}

TEST(ShapeFile, MipLevelsMergeOnWritingAndSplitOnReading) {
  Image a = MakeImage("A", 8, 8, 32, 8, 8, 8, 8, 1), b = MakeImage("A_mm01", 4, 4, 32, 8, 8, 8, 8, 2),
        c = MakeImage("A_mm02", 2, 2, 32, 8, 8, 8, 8, 3);
  Bytes file = WriteShape({&a, &b, &c});
  ASSERT_GE(file.size(), 16u);
  EXPECT_EQ(std::string(file.begin(), file.begin() + 4), "ShpF");
  EXPECT_EQ(GetLE32Bytes(file, 4), file.size());
  EXPECT_EQ(file[11], 1);  // one entry on disk
  ReadBack rb = ReadShape(file);
  ASSERT_EQ(rb.count, 3);
  const char* names[] = {"A", "A_mm01", "A_mm02"};
  Image* src[] = {&a, &b, &c};
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(rb.images[i].ok) << i;
    EXPECT_STREQ(rb.images[i].record->name, names[i]);
    EXPECT_EQ(rb.images[i].pixels, src[i]->pixels) << i;
  }
  // With flag 0x200 on the first entry the images stay apart.
  a.record->subFormat |= kShapeFlagNoMipMerge;
  file = WriteShape({&a, &b, &c});
  EXPECT_EQ(file[11], 3);
  EXPECT_EQ(ReadShape(file).count, 3);
  EXPECT_FALSE(DecodeWith(file, kImbrixRowShape, 3).record);
}

TEST(ShapeFile, MipChainsOfNarrowImagesKeepEveryLevel) {
  // A level count is only read when level 0 is at least 2^(count - 1) wide:
  // the levels of tall images are kept as far as that allows and the rest
  // stay entries of their own, so that every level reads back.
  struct Case {
    sint32 w, h;
    sint32 bits;
    size_t entriesOnDisk;
  } cases[] = {{1, 8, 32, 4}, {2, 16, 32, 4}, {1, 4, 8, 3}, {8, 8, 32, 1}, {4, 32, 32, 4}};
  for (const Case& c : cases) {
    std::vector<Image> levels;
    for (sint32 j = 0; (c.w >> j) > 0 || (c.h >> j) > 0; ++j) {
      const std::string name = j ? "T_mm0" + std::to_string(j) : "T";
      levels.push_back(MakeImage(name.c_str(), std::max(1, c.w >> j), std::max(1, c.h >> j), c.bits, 8, 8, 8, 8,
                                 uint8(j * 40)));
    }
    std::vector<Image*> ptrs;
    for (Image& i : levels) ptrs.push_back(&i);
    Bytes file = WriteShape(ptrs);
    ASSERT_GE(file.size(), 16u);
    EXPECT_EQ(GetBE32Bytes(file, 8), c.entriesOnDisk) << c.w << "x" << c.h;
    ReadBack rb = ReadShape(file);
    ASSERT_EQ(size_t(rb.count), levels.size()) << c.w << "x" << c.h;
    for (size_t j = 0; j < levels.size(); ++j) {
      ASSERT_TRUE(rb.images[j].ok) << c.w << "x" << c.h << " level " << j;
      EXPECT_STREQ(rb.images[j].record->name, levels[j].record->name);
      EXPECT_EQ(rb.images[j].record->width, levels[j].record->width);
      EXPECT_EQ(rb.images[j].record->height, levels[j].record->height);
      EXPECT_EQ(rb.images[j].pixels, levels[j].pixels) << c.w << "x" << c.h << " level " << j;
    }
  }
}

TEST(ShapeFile, PackedYuvRowsOfOddWidthReadBack) {
  // Rows of packed 4:2:2 are stored rounded up to whole pairs of pixels.
  const sint32 sizes[][2] = {{1, 1}, {3, 2}, {5, 1}, {7, 3}, {4, 3}};
  for (const auto& sz : sizes) {
    Image img = MakeImage("y", sz[0], sz[1], 16, 0, 4, 8, 4);
    for (size_t i = 0; i < img.pixels.size(); i += 4) {
      img.pixels[i] = 200;
      img.pixels[i + 1] = uint8(120 + (i / 4) % 3);
      img.pixels[i + 2] = 60;
      img.pixels[i + 3] = 255;
    }
    Bytes file = WriteShape({&img});
    const uint32 at = GetBE32Bytes(file, 16);
    ASSERT_LT(at, file.size());
    EXPECT_EQ(file[at], 0x68);
    EXPECT_EQ(GetLE32Bytes(file, at + 12), uint32((sz[0] + 1) / 2 * 4 * sz[1]));
    Decoded d = DecodeWith(file, kImbrixRowShape);
    ASSERT_TRUE(d.ok) << sz[0] << "x" << sz[1];
    ASSERT_EQ(d.pixels.size(), img.pixels.size());
    for (size_t i = 0; i < d.pixels.size(); ++i)
      EXPECT_NEAR(d.pixels[i], img.pixels[i], 3) << sz[0] << "x" << sz[1] << " byte " << i;
  }
}

// Planar 4:2:0 keeps every pixel's Y but chroma only per whole 2 x 2 group:
// the last column or row of an odd side is read with the chroma of the group
// beside it, and a side of one pixel (no chroma stored at all) reads as grey
// levels of its Y. No pixel is left as the buffer held it.
TEST(ShapeFile, PlanarYuvOfOddOrSinglePixelSidesReadsEveryPixel) {
  const sint32 sizes[][2] = {{3, 5}, {5, 4}, {4, 5}, {4, 4}, {1, 1}, {1, 4}, {4, 1}, {1, 3}};
  const uint8 colour[4] = {100, 120, 140, 255};  // blue, green, red, alpha
  for (const auto& sz : sizes) {
    Image img = MakeImage("y", sz[0], sz[1], 16, 0, 2, 8, 2);
    img.record->paletteCount = 0;
    img.record->bufferBits = 32;
    img.pixels.resize(size_t(sz[0]) * sz[1] * 4);
    for (size_t i = 0; i < img.pixels.size(); ++i) img.pixels[i] = colour[i % 4];
    Bytes file = WriteShape({&img});
    const uint32 at = GetBE32Bytes(file, 16);
    ASSERT_LT(at, file.size());
    EXPECT_EQ(file[at], 0x6C);
    Decoded d = DecodeWith(file, kImbrixRowShape);
    ASSERT_TRUE(d.ok) << sz[0] << "x" << sz[1];
    ASSERT_EQ(d.pixels.size(), img.pixels.size());
    const bool grey = sz[0] == 1 || sz[1] == 1;
    for (size_t i = 0; i < d.pixels.size(); i += 4) {
      const std::string what = std::to_string(sz[0]) + "x" + std::to_string(sz[1]) + " pixel " + std::to_string(i / 4);
      EXPECT_EQ(d.pixels[i + 3], 255) << what;
      for (int c = 0; c < 3; ++c) {
        // Grey: the luminance of the colour (0.299 R + 0.587 G + 0.114 B).
        EXPECT_NEAR(d.pixels[i + c], grey ? 124 : colour[c], 6) << what << " channel " << c;
      }
    }
  }
}

// Mip chains in planar 4:2:0 keep each level's planes, whose size is not 12
// bits a pixel once a side is odd (8x2 -> 4x1 -> 2x1 -> 1x1, 6x6 -> 3x3 ->
// 1x1), and six-face chains keep the chroma planes that lie past the part
// regrouped by faces: every level reads back in its own colour.
TEST(ShapeFile, PlanarYuvMipAndSixFaceChainsReadBackLevelByLevel) {
  const uint8 colours[4][3] = {{100, 120, 140}, {70, 160, 90}, {180, 90, 110}, {60, 80, 160}};  // blue, green, red
  struct Case {
    sint32 w, h;
    bool sixFaces;
  } cases[] = {{6, 6, false}, {8, 2, false}, {12, 4, false}, {16, 16, false}, {2, 12, true}, {8, 48, true}};
  for (const Case& c : cases) {
    std::vector<Image> levels;
    for (sint32 j = 0; (c.w >> j) > 0 && (!c.sixFaces || (c.h >> j) % 6 == 0); ++j) {
      const std::string name = j ? "P_mm0" + std::to_string(j) : "P";
      const sint32 w = std::max(1, c.w >> j), h = std::max(1, c.h >> j);
      levels.push_back(MakeImage(name.c_str(), w, h, 16, 0, 2, 8, 2));
      Image& img = levels.back();
      img.record->paletteCount = 0;
      img.record->bufferBits = 32;
      if (c.sixFaces) img.record->subFormat = kShapeFlagSixFaces;
      img.pixels.resize(size_t(w) * h * 4);
      // Each level (each face of six-face levels) in a colour of its own.
      const size_t faceBytes = size_t(w) * (c.sixFaces ? h / 6 : h) * 4;
      for (size_t i = 0; i < img.pixels.size(); ++i)
        img.pixels[i] = i % 4 == 3 ? 255 : colours[(j + i / faceBytes) % 4][i % 4];
    }
    ASSERT_GE(levels.size(), 2u);
    std::vector<Image*> ptrs;
    for (Image& i : levels) ptrs.push_back(&i);
    Bytes file = WriteShape(ptrs);
    ASSERT_EQ(GetBE32Bytes(file, 8), 1u) << c.w << "x" << c.h;  // one entry holding every level
    ReadBack rb = ReadShape(file);
    ASSERT_EQ(size_t(rb.count), levels.size()) << c.w << "x" << c.h;
    for (size_t j = 0; j < levels.size(); ++j) {
      const std::string what = std::to_string(c.w) + "x" + std::to_string(c.h) + " level " + std::to_string(j);
      ASSERT_TRUE(rb.images[j].ok) << what;
      const Bytes& back = rb.images[j].pixels;
      const Bytes& want = levels[j].pixels;
      ASSERT_EQ(back.size(), want.size()) << what;
      const bool grey = levels[j].record->width == 1 || levels[j].record->height == 1;
      size_t wrong = 0;
      for (size_t i = 0; i < back.size(); i += 4) {
        // A side of one pixel stores no chroma: grey of the luminance.
        const int luma = int(0.299 * want[i + 2] + 0.587 * want[i + 1] + 0.114 * want[i]);
        for (int k = 0; k < 3; ++k) wrong += std::abs(int(back[i + k]) - (grey ? luma : int(want[i + k]))) > 8;
        wrong += back[i + 3] != 255;
      }
      EXPECT_EQ(wrong, 0u) << what;
    }
  }
}

TEST(ShapeFile, FormatsRoundTrip) {
  struct Case {
    sint32 bits, alpha, red, green, blue, compressed;
    uint32 flags;
    uint8 code;
    int tolerance;  // per channel
  } cases[] = {
      {32, 8, 8, 8, 8, 0, 0, 0x7D, 0},        {24, 0, 8, 8, 8, 0, 0, 0x7F, 0},
      {16, 0, 5, 6, 5, 0, 0, 0x78, 8},        {16, 1, 5, 5, 5, 0, 0, 0x7E, 8},
      {16, 4, 4, 4, 4, 0, 0, 0x6D, 10},       {16, 0, 6, 5, 5, 0, 0, 0x67, 8},
      {24, 6, 6, 6, 6, 0, 0x400000, 0x66, 3}, {32, 2, 10, 10, 10, 0, 0x400000, 0x6A, 1},
      {8, 0, 8, 8, 8, 0, 0, 0x7B, 0},         {4, 0, 8, 8, 8, 0, 0, 0x79, 0},
      {32, 8, 8, 8, 8, 2, 0, 0x7D, 0},        {32, 8, 8, 8, 8, 0, 0x2000, 0x7D, 0},
      {16, 4, 4, 4, 4, 0, 0x2000, 0x6D, 10},  {32, 0, 8, 8, 8, 5, 0, 0x60, 12},
      {32, 8, 8, 8, 8, 3, 0, 0x61, 12},       {32, 3, 8, 8, 8, 3, 0x100000, 0x78, 12},
      {32, 8, 8, 8, 8, 4, 0, 0x7D, 16},       {16, 0, 4, 8, 4, 0, 0, 0x68, 12},
      {16, 0, 2, 8, 2, 0, 0, 0x6C, 12},       {16, 8, 0, 8, 0, 0, 0, 0x65, 0},
  };
  for (const Case& c : cases) {
    Image img = MakeImage("img", 8, 4, c.bits, c.alpha, c.red, c.green, c.blue);
    img.record->compressed = c.compressed;
    img.record->subFormat = c.flags;
    img.record->quality = 90;
    if (c.compressed == 2)  // something that packs
      for (size_t i = 0; i < img.pixels.size(); ++i) img.pixels[i] = uint8(i / 16);
    if (c.tolerance > 10 && c.bits > 8)  // lossy formats get a smooth picture
      for (size_t i = 0; i < img.pixels.size(); ++i) img.pixels[i] = uint8(100 + (i % 32) * 2 + (i / 32) * 3);
    Bytes file = WriteShape({&img});
    ASSERT_FALSE(file.empty());
    uint32 entryAt = GetBE32Bytes(file, 16);
    ASSERT_LT(entryAt, file.size());
    EXPECT_EQ(file[entryAt], c.code) << int(c.code);
    ReadBack rb = ReadShape(file);
    ASSERT_EQ(rb.count, 1) << int(c.code);
    ASSERT_TRUE(rb.images[0].ok) << int(c.code);
    const Bytes& back = rb.images[0].pixels;
    if (c.bits <= 8) {
      EXPECT_EQ(back, img.pixels) << int(c.code);
      continue;
    }
    int worst = 0, worstAlpha = 0;
    for (size_t i = 0; i < back.size(); ++i) {
      if (c.code == 0x65 && i % 4 != 3 && i % 4 != 1) continue;  // grey from green
      int d = std::abs(int(back[i]) - int(img.pixels[i]));
      if (i % 4 == 3) {
        if (c.alpha == 1) d = std::abs(int(back[i]) - (img.pixels[i] >= 128 ? 255 : 0));
        if (c.alpha == 0 || c.code == 0x60) d = 0;
        worstAlpha = std::max(worstAlpha, d);
      } else {
        worst = std::max(worst, d);
      }
    }
    EXPECT_LE(worst, c.tolerance) << int(c.code);
    // Alpha of n bits is off by at most one step (0x6D keeps small alphas visible).
    int alphaStep = c.alpha > 0 && c.alpha < 8 && c.code != 0x60 ? 255 / ((1 << c.alpha) - 1) / 2 + 1 : 0;
    if (c.code == 0x6D) alphaStep = 17;
    EXPECT_LE(worstAlpha, std::max(alphaStep, c.tolerance)) << int(c.code);
  }
}

TEST(ShapeFile, PackingIsKeptOnlyWhenItHelps) {
  Image noisy = MakeImage("n", 16, 16, 32, 8, 8, 8, 8);
  uint32 state = 12345;
  for (auto& p : noisy.pixels) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    p = uint8(state);
  }
  noisy.record->compressed = 2;
  Bytes file = WriteShape({&noisy});
  uint32 at = GetBE32Bytes(file, 16);
  EXPECT_EQ(file[at + 1] & 2, 0);  // raw pixels kept
  EXPECT_EQ(GetLE32Bytes(file, at + 12), 16u * 16 * 4);
  // A 6 x 6 image block-compressed into code 0x60: 4 blocks of 8 bytes.
  Image six = MakeImage("s", 6, 6, 32, 0, 8, 8, 8);
  six.record->compressed = 5;
  file = WriteShape({&six});
  at = GetBE32Bytes(file, 16);
  EXPECT_EQ(file[at], 0x60);
  EXPECT_EQ(GetLE32Bytes(file, at + 12), 32u);
}

TEST(ShapeFile, AttachmentsNamesAndFlags) {
  Image img = MakeImage("ab  ", 4, 4, 32, 8, 8, 8, 8);
  ImbrixImageRecord* r = img.record.get();
  r->subFormat = kShapeFlagMetalBin | kShapeFlagSixFaces;
  r->xOrigin = -5;
  r->yOrigin = 7;
  r->shapeWords[0] = 11;
  r->shapeWords[1] = 12;
  r->pairCount = 2;
  r->pairs[0][0] = 1;
  r->pairs[1][1] = 4;
  std::strcpy(r->comment, "hello");
  static_cast<ImbrixShapeImageRecord*>(r)->userDataLength = 30;
  Bytes file = WriteShape({&img});
  ReadBack rb = ReadShape(file);
  ASSERT_EQ(rb.count, 1);
  ImbrixImageRecord* b = rb.images[0].record.get();
  EXPECT_STREQ(b->name, "ab");
  EXPECT_EQ(b->xOrigin, -5);
  EXPECT_EQ(b->yOrigin, 7);
  EXPECT_EQ(b->shapeWords[1], 12u);
  EXPECT_EQ(b->pairCount, 2);
  EXPECT_EQ(b->pairs[1][1], 4u);
  EXPECT_STREQ(b->comment, "hello");
  EXPECT_TRUE(b->subFormat & kShapeFlagMetalBin);
  EXPECT_TRUE(b->subFormat & kShapeFlagSixFaces);
  EXPECT_EQ(static_cast<ImbrixShapeImageRecord*>(b)->userDataLength, 30u);
  EXPECT_EQ(b->recordSize, kImbrixShapeImageRecordSize);
  // The origins are stored whole in the centre fields.
  const uint32 at = GetBE32Bytes(file, 16);
  EXPECT_EQ(GetLE32Bytes(file, at + 16), 0xFFFFFFFBu);
  EXPECT_EQ(GetLE32Bytes(file, at + 20), 7u);
}

TEST(ShapeFile, TrailingSpacesEndNamesWithinTheFirstFour) {
  struct Case {
    const char *written, *read;
  } cases[] = {{"ab  ", "ab"}, {"a ", "a"}, {"   ", ""}, {"abcd ", "abcd "}, {" x", " x"}, {"abc d", "abc"}};
  for (const Case& c : cases) {
    Image img = MakeImage(c.written, 4, 4, 32, 8, 8, 8, 8);
    ReadBack rb = ReadShape(WriteShape({&img}));
    ASSERT_EQ(rb.count, 1) << c.written;
    EXPECT_STREQ(rb.images[0].record->name, c.read) << "'" << c.written << "'";
  }
}

TEST(ShapeFile, HotSpotBlockLayout) {
  // Three pairs: 32 + 24 bytes, occupying 64; the length field counts the
  // block past its 32-byte head.
  Image img = MakeImage("h", 4, 4, 32, 8, 8, 8, 8);
  ImbrixImageRecord* r = img.record.get();
  r->shapeWords[0] = 0x11;
  r->shapeWords[1] = 0x22;
  r->pairCount = 3;
  r->pairs[2][0] = 0x33;
  Bytes file = WriteShape({&img});
  const uint32 at = GetBE32Bytes(file, 16) + 32 + 64;  // behind the pixel block
  ASSERT_LE(at + 64, file.size());
  EXPECT_EQ(file[at], 0x7C);
  EXPECT_EQ(GetLE32Bytes(file, at) >> 8, 1u);
  EXPECT_EQ(GetLE32Bytes(file, at + 4), 0u);  // last block of the chain
  EXPECT_EQ(GetLE32Bytes(file, at + 8), 32u);
  EXPECT_EQ(GetLE32Bytes(file, at + 12), 32u);
  EXPECT_EQ(GetLE32Bytes(file, at + 16), 0x11u);
  EXPECT_EQ(GetLE32Bytes(file, at + 20), 0x22u);
  EXPECT_EQ(GetLE32Bytes(file, at + 28), 3u);
  EXPECT_EQ(GetLE32Bytes(file, at + 48), 0x33u);
  EXPECT_EQ(file.size(), at + 64);
}

TEST(ShapeFile, WritesNoMoreThanAnnounced) {
  Image a = MakeImage("a", 2, 2, 32, 8, 8, 8, 8), b = MakeImage("b", 2, 2, 32, 8, 8, 8, 8);
  std::vector<bool> results;
  Bytes file = WriteShape({&a, &b}, 1, &results);
  EXPECT_EQ(results, (std::vector<bool>{true, false}));
  EXPECT_EQ(ReadShape(file).count, 1);
  // An image that cannot be written leaves no entry behind (whether or not
  // mip levels are merged).
  for (uint32 flags : {uint32(0), uint32(kShapeFlagNoMipMerge)}) {
    Image c = MakeImage("c", 2, 2, 32, 8, 8, 8, 8);
    a.record->subFormat = flags;
    b.record->bufferBits = 16;  // refused
    results.clear();
    ReadBack rb = ReadShape(WriteShape({&a, &b, &c}, 3, &results));
    EXPECT_EQ(results, (std::vector<bool>{true, false, true}));
    ASSERT_EQ(rb.count, 2) << flags;
    EXPECT_STREQ(rb.images[0].record->name, "a");
    EXPECT_STREQ(rb.images[1].record->name, "c");
  }
}

namespace {
// A hand-written container: header, directory, then the given entry bytes.
Bytes Container(const std::vector<std::pair<std::string, Bytes>>& entries, uint32 countWord = 0xFFFFFFFF) {
  Bytes dir;
  size_t dirLen = 0;
  for (auto& e : entries) dirLen += e.first.size() + 9;
  uint32 at = uint32(16 + dirLen);
  Bytes body;
  for (auto& e : entries) {
    uint32 off = at + uint32(body.size());
    dir.insert(dir.end(), {uint8(off >> 24), uint8(off >> 16), uint8(off >> 8), uint8(off), 0, 0, 0, 0});
    dir.insert(dir.end(), e.first.begin(), e.first.end());
    dir.push_back(0);
    body.insert(body.end(), e.second.begin(), e.second.end());
  }
  uint32 count = countWord == 0xFFFFFFFF ? uint32(entries.size()) : countWord;
  Bytes f = {'S', 'h', 'p', 'F', 0, 0, 0, 0, uint8(count >> 24), uint8(count >> 16), uint8(count >> 8), uint8(count),
             0, 0, 0, 0};
  f.insert(f.end(), dir.begin(), dir.end());
  f.insert(f.end(), body.begin(), body.end());
  return f;
}

Bytes PixelBlock(uint8 code, uint32 w, uint32 h, const Bytes& data, uint32 next = 0, uint32 flags = 1) {
  Bytes b(32, 0);
  b[0] = code;
  b[1] = uint8(flags);
  b[2] = uint8(flags >> 8);
  b[3] = uint8(flags >> 16);
  auto put = [&](size_t at, uint32 v) {
    for (int i = 0; i < 4; ++i) b[at + i] = uint8(v >> (8 * i));
  };
  put(4, next);
  put(8, 32);
  put(12, uint32(data.size()));
  put(24, w);
  put(28, h);
  b.insert(b.end(), data.begin(), data.end());
  return b;
}
}  // namespace

TEST(ShapeFile, HandWrittenContainersAndBadInput) {
  // A palette-only entry reads as one row listing every index.
  Bytes pal(32, 0);
  pal[0] = 0x24;
  pal[1] = 1;
  pal[12] = 9;
  pal[24] = 3;
  pal[28] = 1;
  pal.insert(pal.end(), {255, 0, 0, 0, 255, 0, 0, 0, 255});
  ReadBack rb = ReadShape(Container({{"p", pal}}));
  ASSERT_EQ(rb.count, 1);
  ASSERT_TRUE(rb.images[0].ok);
  EXPECT_EQ(rb.images[0].record->width, 3);
  EXPECT_EQ(rb.images[0].pixels, (Bytes{0, 1, 2}));
  EXPECT_EQ(rb.images[0].record->palette[2].blue, 255);

  // A second pixel block in one chain is dropped; flag bit 8 becomes 0x40000.
  Bytes first = PixelBlock(0x7B, 2, 1, {7, 8}, 0, 0x101);
  first.resize(48, 0);
  first[4] = 48;
  Bytes chain = first;
  Bytes second = PixelBlock(0x7B, 4, 1, {1, 2, 3, 4});
  chain.insert(chain.end(), second.begin(), second.end());
  rb = ReadShape(Container({{"c", chain}}));
  ASSERT_EQ(rb.count, 1);
  EXPECT_EQ(rb.images[0].pixels, (Bytes{7, 8}));
  EXPECT_TRUE(rb.images[0].record->subFormat & 0x40000);

  // An entry count with the top bit set gives no entries; a chain pointing
  // outside the file ends there; more than 1024 hot-spot pairs: no record.
  EXPECT_EQ(ReadShape(Container({{"c", chain}}, 0x80000001)).count, 0);
  Bytes outside = PixelBlock(0x7B, 2, 1, {5, 6}, 0x7FFFFFF0);
  rb = ReadShape(Container({{"o", outside}}));
  ASSERT_EQ(rb.count, 1);
  EXPECT_EQ(rb.images[0].pixels, (Bytes{5, 6}));
  Bytes hot(32, 0);
  hot[0] = 0x7C;
  hot[1] = 1;
  hot[29] = 0x08;  // 2048 pairs
  Bytes withHot = PixelBlock(0x7B, 1, 1, {1}, 48);
  withHot.resize(48, 0);
  withHot.insert(withHot.end(), hot.begin(), hot.end());
  EXPECT_FALSE(DecodeWith(Container({{"h", withHot}}), kImbrixRowShape).record);
  // Size fields larger than the data: refused, never read past the end.
  for (uint8 code : {0x7D, 0x60, 0x61, 0x62}) {
    Bytes big = PixelBlock(code, 64, 64, Bytes(16, 1));
    EXPECT_FALSE(DecodeWith(Container({{"b", big}}), kImbrixRowShape).ok) << int(code);
  }
  // Truncated header.
  EXPECT_EQ(ReadShape(Bytes{'S', 'h', 'p', 'F', 0}).count, 0);
  // Swizzled planes of 6 x 6 and 3 x 3: the swizzled order puts some
  // positions past the planes' ends; the image still reads, and a position
  // inside them (the first two rows' first two pixels) keeps its colour.
  for (uint8 code : {0x1C, 0x6C}) {
    Bytes planes(36, 200);
    planes.insert(planes.end(), 18, 128);
    Decoded d = DecodeWith(Container({{"y", PixelBlock(code, 6, 6, planes, 0, 0x4001)}}), kImbrixRowShape);
    ASSERT_TRUE(d.ok) << int(code);
    ASSERT_EQ(d.pixels.size(), 6u * 6 * 4);
    for (size_t at : {size_t(0), size_t(4), size_t(24), size_t(28)})
      for (size_t k = 0; k < 3; ++k) EXPECT_NEAR(d.pixels[at + k], 215, 1) << int(code) << " at " << at;
  }
}

TEST(ShapeFile, StreamsUnderIndexCodesAreRefused) {
  // The caller's buffer holds one byte per pixel for codes of at most 8 bits:
  // a DCT or block-compressed stream (four bytes per pixel) under such a
  // code is refused, and nothing is written past the buffer.
  const sint32 w = 16, h = 16;
  Bytes px(size_t(w) * h * 4, 90);
  Bytes gm(GmMaxEncodedSize(w, h));
  gm.resize(GmEncode(px.data(), gm.data(), w, h, w * 4, false, 4, false));
  Bytes tiles;
  BlockTileImage(px.data(), w, h, w * 4, tiles);
  Bytes blocks(8 + tiles.size() / 8);
  blocks.resize(BlockEncodeFast(blocks.data(), tiles.data(), uint32(tiles.size()), 0, w, h));
  for (const Bytes* payload : {&gm, &blocks})
    for (uint8 code : {0x7B, 0x79, 0x44}) {
      const Bytes block = PixelBlock(code, w, h, *payload, 0, 0x3);
      Bytes dst(size_t(w) * h * 5, 0xAB);  // one byte per pixel, then a guard
      EXPECT_FALSE(ShapeDecodePixels(block.data(), block.size(), dst.data(), w)) << int(code);
      EXPECT_TRUE(std::all_of(dst.begin() + w * h, dst.end(), [](uint8 v) { return v == 0xAB; })) << int(code);
    }
}

TEST(ShapeFile, PaddingBeforeEntries) {
  Image img = MakeImage("abc", 2, 2, 32, 8, 8, 8, 8);
  Bytes file = WriteShape({&img});
  // Header 16 + directory 12 = 28; pixel data must land on 16: padding of 4.
  uint32 at = GetBE32Bytes(file, 16);
  EXPECT_EQ(at, 32u);
  EXPECT_EQ(std::string(file.begin() + 28, file.begin() + 32), "Buy ");
  Image img2 = MakeImage("abcdefg", 2, 2, 32, 8, 8, 8, 8);  // directory 16: position 32, no padding
  file = WriteShape({&img2});
  EXPECT_EQ(GetBE32Bytes(file, 16), 32u);
}

TEST(ShapeFile, RecognitionByTag) {
  struct Case {
    const char* tag;
    sint32 confidence;
  } cases[] = {{"ShpF", 100}, {"FntF", 98}, {"SHPF", 0}};
  cJQLockHolder<> lock(ImbrixLibraryLock());
  ImbrixSelectCodec(kImbrixRowShape);
  for (const Case& c : cases) {
    Bytes f(32, 0);
    std::memcpy(f.data(), c.tag, 4);
    cJQImageMemoryStream* s = NewStream(f);
    EXPECT_EQ(ImbrixRecognise(s), c.confidence);
    s->Release();
  }
}

TEST(ShapeFile, ChunkSequences) {
  // "ShpF" chunk with an entry 8 bytes in, an unknown chunk, a "FntF" chunk
  // whose entry starts at the offset stored 48 bytes in.
  Bytes px = PixelBlock(0x7B, 2, 1, {3, 4});
  Bytes f = {'F', 'n', 't', 'F', 16, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  Bytes shp = {'S', 'h', 'p', 'F', uint8(8 + px.size()), 0, 0, 0};
  shp.insert(shp.end(), px.begin(), px.end());
  f.insert(f.end(), shp.begin(), shp.end());
  Bytes skip = {'X', 'X', 'X', 'X', 12, 0, 0, 0, 1, 2, 3, 4};
  f.insert(f.end(), skip.begin(), skip.end());
  Bytes fnt(56, 0);
  std::memcpy(fnt.data(), "FntF", 4);
  fnt[4] = uint8(56 + px.size());
  fnt[48] = 56;
  fnt.insert(fnt.end(), px.begin(), px.end());
  f.insert(f.end(), fnt.begin(), fnt.end());
  ReadBack rb = ReadShape(f);
  ASSERT_EQ(rb.count, 2);
  EXPECT_EQ(rb.images[1].pixels, (Bytes{3, 4}));
  EXPECT_STREQ(rb.images[0].record->name, "");
}

namespace {
// A smooth picture (what the DCT codec keeps well) with alpha `alphaOf`(x, y).
void SmoothPicture(Image& img, uint8 (*alphaOf)(sint32, sint32)) {
  const sint32 w = img.record->width, h = img.record->height;
  for (sint32 y = 0; y < h; ++y)
    for (sint32 x = 0; x < w; ++x) {
      uint8* p = &img.pixels[(size_t(y) * w + x) * 4];
      p[0] = uint8(60 + (x % 64));
      p[1] = uint8(80 + (y % 64));
      p[2] = uint8(120 + ((x + y) % 32));
      p[3] = alphaOf(x, y);
    }
}

int WorstColourDifference(const Bytes& a, const Bytes& b) {
  int worst = 0;
  for (size_t i = 0; i < a.size() && i < b.size(); ++i)
    if (i % 4 != 3) worst = std::max(worst, std::abs(int(a[i]) - int(b[i])));
  return a.size() == b.size() ? worst : 1 << 30;
}
}  // namespace

TEST(ShapeFile, DctRequestsTheStreamCannotHoldStillReadBack) {
  // The DCT stream's head holds the size in macroblocks in one byte each
  // (4080 pixels at most) and the stream length in 20 bits; an image past
  // either limit is stored another way, never as a stream that cannot be
  // read back.
  struct Case {
    sint32 w, h, alpha;
  } cases[] = {{4096, 16, 0}, {16, 4096, 0}, {4080, 272, 8}};
  for (const Case& c : cases) {
    Image img = MakeImage("big", c.w, c.h, 32, c.alpha, 8, 8, 8);
    SmoothPicture(img, [](sint32 x, sint32 y) { return uint8(x * 7 + y * 3); });
    img.record->compressed = 4;
    img.record->quality = 90;
    Bytes file = WriteShape({&img});
    ReadBack rb = ReadShape(file);
    if (rb.count != 1 || !rb.images[0].ok) {
      ADD_FAILURE() << c.w << "x" << c.h << " does not read back";
      continue;
    }
    EXPECT_LE(WorstColourDifference(rb.images[0].pixels, img.pixels), 24) << c.w << "x" << c.h;
    if (c.alpha) {
      for (size_t i = 3; i < img.pixels.size(); i += 4) ASSERT_EQ(rb.images[0].pixels[i], img.pixels[i]) << i;
    }
  }
}

TEST(ShapeFile, DctMipLevelsReadBack) {
  // A DCT stream holds one level: DCT images named as mip levels stay
  // entries of their own, and every level reads back.
  Image a = MakeImage("A", 32, 32, 32, 0, 8, 8, 8), b = MakeImage("A_mm01", 16, 16, 32, 0, 8, 8, 8),
        c = MakeImage("A_mm02", 8, 8, 32, 0, 8, 8, 8);
  Image* levels[] = {&a, &b, &c};
  for (Image* img : levels) {
    SmoothPicture(*img, [](sint32, sint32) { return uint8(255); });
    img->record->compressed = 4;
    img->record->quality = 90;
  }
  ReadBack rb = ReadShape(WriteShape({&a, &b, &c}));
  ASSERT_EQ(rb.count, 3);
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(rb.images[i].ok) << i;
    EXPECT_STREQ(rb.images[i].record->name, levels[i]->record->name);
    EXPECT_LE(WorstColourDifference(rb.images[i].pixels, levels[i]->pixels), 24) << i;
  }
}

TEST(ShapeFile, SixFaceMipChainsReadBack) {
  // Six faces of 4 x 4 with two more levels, written in face order (and
  // packed, where it helps), read back level by level.
  for (sint32 compressed : {0, 2}) {
    Image a = MakeImage("A", 4, 24, 32, 8, 8, 8, 8, 1), b = MakeImage("A_mm01", 2, 12, 32, 8, 8, 8, 8, 2),
          c = MakeImage("A_mm02", 1, 6, 32, 8, 8, 8, 8, 3);
    Image* levels[] = {&a, &b, &c};
    for (Image* img : levels) {
      img->record->subFormat = kShapeFlagSixFaces;
      img->record->compressed = compressed;
      img->record->yOrigin = -3;
      for (size_t i = 0; i < img->pixels.size(); ++i) img->pixels[i] = uint8(i / 16 + img->record->width);
    }
    Bytes file = WriteShape({&a, &b, &c});
    EXPECT_EQ(file[11], 1) << compressed;  // one entry on disk
    const uint32 at = GetBE32Bytes(file, 16);
    EXPECT_EQ(file[at + 1] & 2, compressed ? 2 : 0) << compressed;
    ReadBack rb = ReadShape(file);
    ASSERT_EQ(rb.count, 3) << compressed;
    for (int i = 0; i < 3; ++i) {
      ASSERT_TRUE(rb.images[i].ok) << compressed << " level " << i;
      EXPECT_EQ(rb.images[i].pixels, levels[i]->pixels) << compressed << " level " << i;
      EXPECT_EQ(rb.images[i].record->yOrigin, -3) << compressed << " level " << i;
    }
  }
}

namespace {
// A small seeded generator, so that every run sees the same pictures.
struct Rng {
  uint32 s;
  uint32 Next() {
    s ^= s << 13;
    s ^= s >> 17;
    s ^= s << 5;
    return s;
  }
  uint32 Below(uint32 n) { return Next() % n; }
};

const sint32 kRandomSizes[][2] = {{1, 1}, {1, 9}, {9, 1}, {3, 5}, {7, 7}, {8, 8}, {16, 4}, {13, 11}, {64, 1},
                                  {1, 64}, {32, 32}, {6, 10}};

// The largest difference of a stored channel of `bits` bits (one step).
int ChannelStep(sint32 bits) { return bits <= 0 ? 255 : bits >= 8 ? 0 : 255 / ((1 << bits) - 1) + 1; }
}  // namespace

TEST(ShapeFile, RandomPicturesOfEveryUncompressedFormatReadBack) {
  struct Case {
    sint32 bits, alpha, red, green, blue, compressed;
    uint32 flags;
  } cases[] = {
      {32, 8, 8, 8, 8, 0, 0},        {24, 0, 8, 8, 8, 0, 0},        {16, 0, 5, 6, 5, 0, 0},
      {16, 1, 5, 5, 5, 0, 0},        {16, 4, 4, 4, 4, 0, 0},        {16, 0, 6, 5, 5, 0, 0},
      {24, 6, 6, 6, 6, 0, 0x400000}, {32, 2, 8, 8, 8, 0, 0x400000}, {32, 8, 8, 8, 8, 2, 0},
      {32, 8, 8, 8, 8, 0, 0x2000},   {16, 4, 4, 4, 4, 2, 0x2000},   {24, 0, 8, 8, 8, 2, 0},
      {16, 8, 0, 8, 0, 0, 0},        {32, 8, 8, 8, 8, 2, 0x2000},
  };
  Rng rng{0x1234567};
  for (const Case& c : cases)
    for (const auto& sz : kRandomSizes) {
      Image img = MakeImage("r", sz[0], sz[1], c.bits, c.alpha, c.red, c.green, c.blue);
      img.record->compressed = c.compressed;
      img.record->subFormat = c.flags;
      img.record->paletteCount = 0;
      img.record->bufferBits = 32;
      img.pixels.resize(size_t(sz[0]) * sz[1] * 4);
      // Runs of repeated pixels so that packing has something to keep.
      for (size_t i = 0; i < img.pixels.size(); i += 4) {
        if (i >= 4 && rng.Below(3) == 0) {
          std::memcpy(&img.pixels[i], &img.pixels[i - 4], 4);
          continue;
        }
        const uint32 v = rng.Next();
        std::memcpy(&img.pixels[i], &v, 4);
      }
      const std::string what = std::to_string(c.bits) + "/" + std::to_string(c.alpha) + " c" +
                               std::to_string(c.compressed) + " f" + std::to_string(c.flags) + " " +
                               std::to_string(sz[0]) + "x" + std::to_string(sz[1]);
      ReadBack rb = ReadShape(WriteShape({&img}));
      ASSERT_EQ(rb.count, 1) << what;
      ASSERT_TRUE(rb.images[0].ok) << what;
      const Bytes& back = rb.images[0].pixels;
      ASSERT_EQ(back.size(), img.pixels.size()) << what;
      const bool grey = c.red == 0 && c.blue == 0;
      const sint32 channelBits[4] = {c.blue, c.green, c.red, c.alpha};
      for (size_t i = 0; i < back.size(); ++i) {
        const int ch = int(i % 4);
        int want = img.pixels[i];
        if (ch == 3 && c.alpha == 0) want = 255;
        if (ch == 3 && c.alpha == 1) want = img.pixels[i] >= 128 ? 255 : 0;
        if (ch != 3 && grey) {
          if (c.green == 0) continue;  // alpha only
          want = img.pixels[i - ch + 1];
        }
        const int step = ch == 3 && c.alpha <= 1 ? 0 : grey && ch != 3 ? 0 : ChannelStep(channelBits[ch]);
        ASSERT_LE(std::abs(int(back[i]) - want), step) << what << " byte " << i;
      }
    }
}

// Block-compressed levels of 2048 x 2048 pixels and more decode to more
// bytes than a 24-bit size says: they read back whole, as the largest level
// below that size does, for each of the three block layouts.
TEST(ShapeFile, BlockCompressedLevelsPastTwentyFourBitSizesReadBack) {
  const sint32 sizes[][2] = {{2044, 2048}, {2048, 2048}, {4096, 1028}};
  const sint32 alphas[] = {0, 3, 8};  // colour blocks, interpolated and explicit alpha
  for (const auto& sz : sizes)
    for (sint32 alpha : alphas) {
      Image img = MakeImage("big", sz[0], sz[1], 32, alpha, 8, 8, 8);
      img.record->compressed = 5;
      img.record->paletteCount = 0;
      // Quarters of four colours, so that a level read as the wrong blocks
      // (or none) shows.
      const uint8 colours[4][4] = {{0, 255, 255, 255}, {255, 0, 0, 255}, {0, 0, 255, 255}, {255, 255, 255, 255}};
      for (sint32 y = 0; y < sz[1]; ++y)
        for (sint32 x = 0; x < sz[0]; ++x)
          std::memcpy(&img.pixels[(size_t(y) * sz[0] + x) * 4], colours[(y * 2 / sz[1]) * 2 + x * 2 / sz[0]], 4);
      const std::string what = std::to_string(sz[0]) + "x" + std::to_string(sz[1]) + " alpha " + std::to_string(alpha);
      Decoded d = DecodeWith(WriteShape({&img}), kImbrixRowShape);
      ASSERT_TRUE(d.ok) << what;
      ASSERT_EQ(d.pixels.size(), img.pixels.size()) << what;
      size_t wrong = 0;
      for (size_t i = 0; i < d.pixels.size(); ++i) wrong += std::abs(int(d.pixels[i]) - int(img.pixels[i])) > 8;
      EXPECT_EQ(wrong, 0u) << what;
    }
}

TEST(ShapeFile, RandomBlockCompressedPicturesStayWithinEachBlocksColours) {
  // Each decoded pixel lies near its block's colours (those inside the
  // image, and with one-bit alpha only the opaque ones): within their range
  // widened by a third of it (fitted end points may lie past the colours)
  // and the 5:6:5 step. Alpha is exact for one bit, within a 4-bit step
  // explicit.
  struct Case {
    sint32 alpha, compressed;
    int alphaTolerance;  // -1: not checked
    uint32 flags;
  } cases[] = {{0, 3, -1, 0},  {0, 5, -1, 0},  {1, 3, 0, 0},         {1, 5, 0, 0},        {8, 3, 9, 0},
               {8, 5, 9, 0},   {3, 3, 40, 0},  {3, 5, 40, 0},        {1, 5, 0, 0x100000}, {8, 3, 9, 0x100000},
               {3, 3, 40, 0x100000}};
  Rng rng{0xBADC0DE};
  for (const Case& c : cases)
    for (const auto& sz : kRandomSizes) {
      const sint32 w = sz[0], h = sz[1];
      Image img = MakeImage("d", w, h, 32, c.alpha, 8, 8, 8);
      img.record->compressed = c.compressed;
      img.record->subFormat = c.flags;
      for (size_t i = 0; i < img.pixels.size(); i += 4) {
        const uint32 v = rng.Next();
        std::memcpy(&img.pixels[i], &v, 4);
        if (c.alpha == 1) img.pixels[i + 3] = rng.Below(3) ? 255 : 0;
      }
      const std::string what = "a" + std::to_string(c.alpha) + " c" + std::to_string(c.compressed) + " f" +
                               std::to_string(c.flags) + " " + std::to_string(w) + "x" + std::to_string(h);
      ReadBack rb = ReadShape(WriteShape({&img}));
      ASSERT_EQ(rb.count, 1) << what;
      ASSERT_TRUE(rb.images[0].ok) << what;
      const Bytes& back = rb.images[0].pixels;
      ASSERT_EQ(back.size(), img.pixels.size()) << what;
      for (sint32 by = 0; by < h; by += 4)
        for (sint32 bx = 0; bx < w; bx += 4) {
          int lo[3] = {255, 255, 255}, hi[3] = {0, 0, 0};
          for (sint32 y = by; y < std::min(h, by + 4); ++y)
            for (sint32 x = bx; x < std::min(w, bx + 4); ++x) {
              const uint8* p = &img.pixels[(size_t(y) * w + x) * 4];
              if (c.alpha == 1 && p[3] == 0) continue;
              for (int k = 0; k < 3; ++k) {
                lo[k] = std::min<int>(lo[k], p[k]);
                hi[k] = std::max<int>(hi[k], p[k]);
              }
            }
          for (sint32 y = by; y < std::min(h, by + 4); ++y)
            for (sint32 x = bx; x < std::min(w, bx + 4); ++x) {
              const size_t at = (size_t(y) * w + x) * 4;
              const uint8* p = &img.pixels[at];
              const uint8* q = &back[at];
              if (c.alphaTolerance >= 0) {
                ASSERT_LE(std::abs(int(q[3]) - int(p[3])), c.alphaTolerance) << what << " at " << x << "," << y;
              }
              if (c.alpha == 1 && p[3] == 0) continue;
              for (int k = 0; k < 3; ++k) {
                const int slack = (hi[k] - lo[k]) / 3 + 8;
                ASSERT_GE(int(q[k]), lo[k] - slack) << what << " at " << x << "," << y << " channel " << k;
                ASSERT_LE(int(q[k]), hi[k] + slack) << what << " at " << x << "," << y << " channel " << k;
              }
            }
        }
    }
}

TEST(ShapeFile, RandomPalettedPicturesKeepIndicesAndColours) {
  // 8-bit and 4-bit indices with palettes of 1 ... 256 colours, in every
  // palette form the writer picks (8-bit, 6-bit and 5-bit colours, with
  // and without alpha): indices exactly, colours within a step of their bits.
  struct Form {
    sint32 alpha, red, green, blue;
    uint32 flags;
  } forms[] = {{0, 8, 8, 8, 0},        {8, 8, 8, 8, 0},        {1, 5, 5, 5, 0},        {0, 5, 6, 5, 0},
               {0, 6, 6, 6, 0x400000}, {8, 5, 5, 5, 0x400000}, {8, 5, 6, 5, 0x400000}, {0, 8, 8, 8, 0x400000}};
  Rng rng{0xFACE};
  for (const Form& f : forms)
    for (sint32 bits : {8, 4})
      for (sint32 count : {1, 2, 3, 15, 16, 17, 100, 255, 256}) {
        if (bits == 4 && count > 16) continue;
        const auto& sz = kRandomSizes[rng.Below(sizeof(kRandomSizes) / sizeof(kRandomSizes[0]))];
        Image img = MakeImage("p", sz[0], sz[1], bits, f.alpha, f.red, f.green, f.blue);
        img.record->subFormat = f.flags;
        img.record->paletteCount = count;
        for (sint32 i = 0; i < count; ++i) {
          uint32 v = rng.Next();
          if (f.alpha == 1) v = (v & 0x00FFFFFF) | (v & 0x80000000 ? 0xFF000000 : 0);
          if (f.alpha == 0) v |= 0xFF000000;
          if (i == 255 && (v & 0x00FFFFFF) == 0) v |= 1;  // a final black means transparent
          img.record->palette[i] = {uint8(v), uint8(v >> 8), uint8(v >> 16), uint8(v >> 24)};
        }
        for (auto& p : img.pixels) p = uint8(rng.Below(uint32(count)));
        const std::string what = std::to_string(bits) + " bits, form " + std::to_string(f.alpha) + "/" +
                                 std::to_string(f.red) + std::to_string(f.green) + std::to_string(f.blue) + " " +
                                 std::to_string(count) + " colours " + std::to_string(sz[0]) + "x" +
                                 std::to_string(sz[1]);
        ReadBack rb = ReadShape(WriteShape({&img}));
        ASSERT_EQ(rb.count, 1) << what;
        ASSERT_TRUE(rb.images[0].ok) << what;
        const ImbrixImageRecord* r = rb.images[0].record.get();
        ASSERT_EQ(r->bufferBits, 8) << what;
        EXPECT_EQ(rb.images[0].pixels, img.pixels) << what;
        ASSERT_GE(r->paletteCount, count) << what;
        for (sint32 i = 0; i < count; ++i) {
          const ImbrixPaletteEntry &a = r->palette[i], &b = img.record->palette[i];
          const int got[4] = {a.blue, a.green, a.red, a.alpha}, want[4] = {b.blue, b.green, b.red, b.alpha};
          const sint32 channelBits[4] = {f.blue, f.green, f.red, f.alpha == 0 ? 8 : f.alpha};
          for (int k = 0; k < 4; ++k) {
            const int w = k == 3 && f.alpha == 1 ? (want[3] >= 128 ? 255 : 0) : want[k];
            ASSERT_LE(std::abs(got[k] - w), k == 3 && f.alpha == 1 ? 0 : ChannelStep(channelBits[k]))
                << what << " entry " << i << " channel " << k;
          }
        }
      }
}

// Random bytes, half of them repeating the byte before (runs for the packers);
// palette indices within the palette, one-bit alpha 0 or 255.
void FillRandomRuns(Image& img, Rng& rng, sint32 bits, sint32 alpha) {
  for (size_t i = 0; i < img.pixels.size(); ++i) {
    img.pixels[i] = i && rng.Below(2) ? img.pixels[i - 1] : uint8(rng.Next());
    if (bits <= 8) img.pixels[i] = uint8(img.pixels[i] % img.record->paletteCount);
    if (alpha == 1 && i % 4 == 3) img.pixels[i] = img.pixels[i] & 1 ? 255 : 0;
  }
}

// A level read back: block-compressed forms keep their alpha exactly (when
// `alphaExact`; their colours are checked elsewhere), 16-bit forms keep each
// channel within its steps, the rest come back exactly.
void ExpectLevelReadBack(const Bytes& back, const Bytes& src, sint32 compressed, bool alphaExact, sint32 bits,
                         const std::string& what) {
  ASSERT_EQ(back.size(), src.size()) << what;
  if (compressed == 3 || compressed == 5) {
    for (size_t i = 3; alphaExact && i < src.size(); i += 4) ASSERT_EQ(back[i], src[i]) << what << " byte " << i;
    return;
  }
  if (bits == 16) {
    EXPECT_LE(WorstColourDifference(back, src), 8) << what;
    return;
  }
  EXPECT_EQ(back, src) << what;
}

TEST(ShapeFile, RandomMipChainsReadBackLevelByLevel) {
  // Full and partial chains of odd and even sizes, in the formats that merge
  // into one pixel block (raw, packed, indexed, block-compressed), each
  // level read back as it was written (block-compressed: alpha exact).
  struct Case {
    sint32 bits, alpha, compressed;
  } cases[] = {{32, 8, 0}, {32, 8, 2}, {16, 0, 0}, {8, 0, 0}, {4, 0, 0}, {32, 1, 5}, {32, 1, 3}, {32, 8, 3}};
  const sint32 sizes[][2] = {{8, 8}, {16, 4}, {13, 7}, {32, 3}, {5, 5}, {64, 64}, {2, 1}, {24, 40}};
  Rng rng{0xC0FFEE};
  for (const Case& c : cases)
    for (const auto& sz : sizes)
      for (bool partial : {false, true}) {
        std::vector<Image> levels;
        for (sint32 j = 0; (sz[0] >> j) > 0 || (sz[1] >> j) > 0; ++j) {
          if (partial && j == 3) break;
          const std::string name = j ? "M_mm0" + std::to_string(j) : "M";
          levels.push_back(MakeImage(name.c_str(), std::max(1, sz[0] >> j), std::max(1, sz[1] >> j), c.bits, c.alpha, 8,
                                     8, 8));
          Image& img = levels.back();
          img.record->compressed = c.compressed;
          FillRandomRuns(img, rng, c.bits, c.alpha);
        }
        std::vector<Image*> ptrs;
        for (Image& i : levels) ptrs.push_back(&i);
        const std::string what = std::to_string(c.bits) + "/" + std::to_string(c.alpha) + " c" +
                                 std::to_string(c.compressed) + " " + std::to_string(sz[0]) + "x" +
                                 std::to_string(sz[1]) + (partial ? " partial" : " full");
        ReadBack rb = ReadShape(WriteShape(ptrs));
        ASSERT_EQ(size_t(rb.count), levels.size()) << what;
        for (size_t j = 0; j < levels.size(); ++j) {
          ASSERT_TRUE(rb.images[j].ok) << what << " level " << j;
          EXPECT_STREQ(rb.images[j].record->name, levels[j].record->name) << what;
          ASSERT_EQ(rb.images[j].record->width, levels[j].record->width) << what << " level " << j;
          ASSERT_EQ(rb.images[j].record->height, levels[j].record->height) << what << " level " << j;
          ExpectLevelReadBack(rb.images[j].pixels, levels[j].pixels, c.compressed, c.alpha == 1, c.bits,
                              what + " level " + std::to_string(j));
        }
      }
}

TEST(ShapeFile, StreamsThatFailPartWayReportFailure) {
  // Every write the file needs must land: a stream that stops taking bytes
  // anywhere (in the entries or in the head written last) fails the close.
  Image a = MakeImage("A", 13, 7, 32, 8, 8, 8, 8, 1), b = MakeImage("A_mm01", 6, 3, 32, 8, 8, 8, 8, 2),
        p = MakeImage("pal", 5, 3, 8, 0, 8, 8, 8, 3);
  std::strcpy(p.record->comment, "a comment");
  auto write = [&](uint64 limit, uint64* written) {
    cJQLockHolder<> lock(ImbrixLibraryLock());
    auto* s = new cFailingStream(limit);
    s->AddRef();
    ImbrixSelectCodec(kImbrixRowShape);
    ImbrixHandle* h = nullptr;
    EXPECT_TRUE(ImbrixOpenWrite(&h, s, 0, 3));
    for (Image* img : {&a, &b, &p})
      EXPECT_TRUE(ImbrixWriteImage(h, img->record.get(), img->pixels.data(),
                                   img->record->width * (img->record->bufferBits / 8)));
    const bool ok = ImbrixCloseWrite(h);
    if (written) *written = s->Written();
    s->Release();
    return ok;
  };
  uint64 needed = 0;
  ASSERT_TRUE(write(~uint64(0), &needed));
  ASSERT_GT(needed, 64u);
  for (uint64 limit = 0; limit < needed; ++limit) EXPECT_FALSE(write(limit, nullptr)) << limit << " of " << needed;
}

TEST(ShapeFile, RandomSixFaceChainsReadBack) {
  // Six faces stacked (height six times the width) with their mip levels,
  // raw, packed, indexed and block-compressed.
  struct Case {
    sint32 bits, alpha, compressed;
  } cases[] = {{32, 8, 0}, {32, 8, 2}, {8, 0, 0}, {8, 0, 2}, {16, 0, 0}, {32, 1, 5}, {32, 1, 3}};
  Rng rng{0xCAFE};
  for (const Case& c : cases)
    for (sint32 side : {1, 2, 4, 8, 16})
      for (sint32 count : {1, 2, 3, 5}) {
        std::vector<Image> levels;
        for (sint32 j = 0; j < count && (side >> j) > 0; ++j) {
          const std::string name = j ? "C_mm0" + std::to_string(j) : "C";
          const sint32 s = side >> j;
          levels.push_back(MakeImage(name.c_str(), s, s * 6, c.bits, c.alpha, 8, 8, 8));
          Image& img = levels.back();
          img.record->subFormat = kShapeFlagSixFaces;
          img.record->compressed = c.compressed;
          FillRandomRuns(img, rng, c.bits, c.alpha);
        }
        std::vector<Image*> ptrs;
        for (Image& i : levels) ptrs.push_back(&i);
        const std::string what = std::to_string(c.bits) + "/" + std::to_string(c.alpha) + " c" +
                                 std::to_string(c.compressed) + " side " + std::to_string(side) + " levels " +
                                 std::to_string(levels.size());
        ReadBack rb = ReadShape(WriteShape(ptrs));
        ASSERT_EQ(size_t(rb.count), levels.size()) << what;
        for (size_t j = 0; j < levels.size(); ++j) {
          ASSERT_TRUE(rb.images[j].ok) << what << " level " << j;
          ExpectLevelReadBack(rb.images[j].pixels, levels[j].pixels, c.compressed, true, c.bits,
                              what + " level " + std::to_string(j));
        }
      }
}

TEST(ShapeFile, RandomDctPicturesKeepTheirAlphaPlane) {
  // DCT-compressed images of every shape keep a smooth picture's colours
  // within the codec's error and their alpha plane (8 bits exactly, fewer
  // bits within a four-bit step).
  Rng rng{0xD1CE};
  for (sint32 alpha : {0, 1, 4, 8})
    for (const auto& sz : kRandomSizes) {
      Image img = MakeImage("g", sz[0], sz[1], 32, alpha, 8, 8, 8);
      SmoothPicture(img, [](sint32, sint32) { return uint8(255); });
      for (size_t i = 3; i < img.pixels.size(); i += 4) img.pixels[i] = uint8(rng.Next());
      img.record->compressed = 4;
      img.record->quality = 90;
      const std::string what = "a" + std::to_string(alpha) + " " + std::to_string(sz[0]) + "x" + std::to_string(sz[1]);
      ReadBack rb = ReadShape(WriteShape({&img}));
      ASSERT_EQ(rb.count, 1) << what;
      ASSERT_TRUE(rb.images[0].ok) << what;
      const Bytes& back = rb.images[0].pixels;
      EXPECT_LE(WorstColourDifference(back, img.pixels), 24) << what;
      for (size_t i = 3; i < back.size(); i += 4) {
        const int src = img.pixels[i];
        // One to four bits of alpha are kept as a four-bit plane.
        const int want = alpha == 0 ? 255 : src;
        const int step = alpha == 1 || alpha == 4 ? ChannelStep(4) : 0;
        ASSERT_LE(std::abs(int(back[i]) - want), step) << what << " byte " << i << " of " << src;
      }
    }
}
