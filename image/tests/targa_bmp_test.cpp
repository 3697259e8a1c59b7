#include <algorithm>
#include <cstring>
#include <functional>

#include "image/tests/bmp_rle_reference.h"
#include "image/tests/image_test_util.h"

namespace {

Bytes TgaHeader(uint8 type, uint16 w, uint16 h, uint8 depth, uint8 desc, uint8 mapType = 0, uint16 mapLen = 0,
                uint8 mapBits = 0, sint16 xo = 0, sint16 yo = 0) {
  return {0,         mapType,   type, 0, 0, uint8(mapLen), uint8(mapLen >> 8), mapBits, uint8(xo), uint8(xo >> 8),
          uint8(yo), uint8(yo >> 8), uint8(w), uint8(w >> 8), uint8(h), uint8(h >> 8), depth, desc};
}

Bytes Cat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

}  // namespace

TEST(Targa, BothOrientationsGiveTheSameTopDownBuffer) {
  // 2x2, 24 bits: top row red, green; bottom row blue, white.
  Bytes top = {0, 0, 255, 0, 255, 0}, bottom = {255, 0, 0, 255, 255, 255};
  Decoded up = DecodeWith(Cat(Cat(TgaHeader(2, 2, 2, 24, 0), bottom), top));
  Decoded down = DecodeWith(Cat(Cat(TgaHeader(2, 2, 2, 24, 0x20), top), bottom));
  ASSERT_TRUE(up.ok);
  ASSERT_TRUE(down.ok);
  Bytes expect = {0, 0, 255, 255, 0, 255, 0, 255, 255, 0, 0, 255, 255, 255, 255, 255};
  EXPECT_EQ(up.pixels, expect);
  EXPECT_EQ(down.pixels, expect);
  EXPECT_EQ(up.record->alphaBits, 0);
  EXPECT_EQ(up.record->fileBits, 24);
}

TEST(Targa, RecognitionConfidence) {
  struct Case {
    Bytes header;
    sint32 confidence;
  } cases[] = {
      {TgaHeader(2, 4097, 1, 24, 0), 60},
      {TgaHeader(2, 4, 4, 24, 0, 0, 0, 0, -100, 0), 100},
      {TgaHeader(2, 4, 4, 24, 0, 0, 0, 0, 0, 3000), 60},
      {TgaHeader(4, 4, 4, 24, 0), 0},
      {TgaHeader(2, 4, 4, 12, 0), 0},
      {TgaHeader(2, 4, 4, 24, 0, 2), 0},
  };
  cJQLockHolder<> lock(ImbrixLibraryLock());
  ImbrixSelectCodec(kImbrixRowTGA);
  for (const Case& c : cases) {
    cJQImageMemoryStream* s = NewStream(c.header);
    EXPECT_EQ(ImbrixRecognise(s), c.confidence);
    s->Release();
  }
}

TEST(Targa, SixteenBitTrueColourIsOpaqueWhateverTheDescriptor) {
  Bytes px = {0x1F, 0x00, 0xE0, 0x7F};  // blue with bit 15 clear; red+green with bit 15 clear
  Decoded d = DecodeWith(Cat(TgaHeader(2, 2, 1, 16, 0x21), px));
  ASSERT_TRUE(d.ok);
  EXPECT_EQ(d.record->fileBits, 15);
  EXPECT_EQ(d.pixels, (Bytes{255, 0, 0, 255, 0, 255, 255, 255}));
}

TEST(Targa, RunLengthPacketsMayCrossRowsButNeverOverrunThem) {
  // 3x2 grey RLE: one run of 4 pixels (crosses into row 2), then raw 2.
  Bytes data = Cat(TgaHeader(11, 3, 2, 8, 0x20), {0x83, 9, 0x01, 5, 6});
  Decoded d = DecodeWith(data);
  ASSERT_TRUE(d.ok);
  EXPECT_EQ(d.pixels, (Bytes{9, 9, 9, 9, 5, 6}));
  // A run that claims more pixels than the image holds.
  Decoded big = DecodeWith(Cat(TgaHeader(11, 3, 1, 8, 0x20), {0xFF, 7}));
  ASSERT_TRUE(big.ok);
  EXPECT_EQ(big.pixels, (Bytes{7, 7, 7}));
  // Truncated data fails.
  EXPECT_FALSE(DecodeWith(Cat(TgaHeader(11, 3, 2, 8, 0x20), {0x83})).ok);
  EXPECT_FALSE(DecodeWith(Cat(TgaHeader(2, 3, 2, 24, 0), {1, 2, 3})).ok);
}

TEST(Targa, PacketsAcrossRowsInEveryLayout) {
  // 3x2, 32 bits, run-length: a run of 4 (crosses into row 2), then a raw packet of 2.
  const Bytes a = {1, 2, 3, 4}, b = {5, 6, 7, 8}, c = {9, 10, 11, 12};
  const Bytes packets = Cat(Cat(Cat(Bytes{0x83}, a), Bytes{0x01}), Cat(b, c));
  const Bytes plain = Cat(Cat(Cat(a, a), Cat(a, a)), Cat(b, c));
  const struct {
    uint8 type;
    uint8 descriptor;
    Bytes rows;  // top row first, as the buffer holds it
  } cases[] = {
      {10, 0x28, Cat(Cat(a, a), Cat(Cat(a, a), Cat(b, c)))},        // top-down
      {10, 0x08, Cat(Cat(Cat(a, b), c), Cat(Cat(a, a), a))},        // bottom-up
      {10, 0x38, Cat(Cat(a, a), Cat(Cat(a, c), Cat(b, a)))},        // top-down, mirrored
      {2, 0x38, Cat(Cat(a, a), Cat(Cat(a, c), Cat(b, a)))},         // uncompressed, mirrored
  };
  for (const auto& k : cases) {
    Decoded d = DecodeWith(Cat(TgaHeader(k.type, 3, 2, 32, k.descriptor), k.type == 10 ? packets : plain));
    ASSERT_TRUE(d.ok) << int(k.descriptor);
    EXPECT_EQ(d.pixels, k.rows) << int(k.type) << " " << int(k.descriptor);
  }
}

TEST(Targa, LongPacketStreamsDecodeAsTheirPlainPixels) {
  // Files far larger than the reader's look-ahead, with packets of every
  // length from 1 to 128, runs and raw packets mixed, many crossing rows; each
  // must decode exactly as the same pixels stored uncompressed, in every depth
  // and orientation, and fail when cut short.
  // Packets of at most `longest` pixels: short ones (the usual in pictures)
  // go through the fixed-size stores while the row has room, long ones
  // through the exact copies and fills.
  const struct {
    uint8 plainType;
    uint8 depth;
    sint32 width;
    uint8 descriptor;
    size_t longest;
  } cases[] = {
      {3, 8, 61, 0x20, 128},  {2, 16, 300, 0x20, 128}, {2, 24, 61, 0x00, 128}, {2, 24, 300, 0x30, 128},
      {2, 32, 61, 0x28, 128}, {2, 32, 300, 0x08, 128}, {2, 32, 129, 0x38, 128}, {3, 8, 300, 0x00, 128},
      {3, 8, 77, 0x00, 40},   {2, 16, 77, 0x20, 20},   {2, 24, 77, 0x00, 12},   {2, 24, 45, 0x20, 12},
      {2, 32, 77, 0x00, 10},  {2, 32, 77, 0x20, 10},   {2, 32, 9, 0x00, 10},    {2, 16, 15, 0x00, 20},
  };
  uint32 seed = 12345;
  auto next = [&seed] {
    seed = seed * 1103515245u + 12345u;
    return seed >> 8;
  };
  for (const auto& k : cases) {
    const sint32 bytes = (k.depth + 7) / 8, height = 40;
    const size_t total = size_t(k.width) * height;
    Bytes packets, plain;
    for (size_t done = 0; done < total;) {
      const size_t n = std::min<size_t>(1 + next() % k.longest, total - done);
      Bytes pixel(static_cast<size_t>(bytes), 0);
      if (next() % 2) {
        for (uint8& b : pixel) b = uint8(next());
        packets.push_back(uint8(0x80 | (n - 1)));
        packets.insert(packets.end(), pixel.begin(), pixel.end());
        for (size_t i = 0; i < n; ++i) plain.insert(plain.end(), pixel.begin(), pixel.end());
      } else {
        packets.push_back(uint8(n - 1));
        for (size_t i = 0; i < n * size_t(bytes); ++i) {
          const uint8 b = uint8(next());
          packets.push_back(b);
          plain.push_back(b);
        }
      }
      done += n;
    }
    const uint8 alphaDesc = k.depth == 32 ? 8 : 0;
    const uint8 desc = uint8((k.descriptor & 0x30) | alphaDesc);
    Decoded want = DecodeWith(Cat(TgaHeader(k.plainType, uint16(k.width), height, k.depth, desc), plain));
    ASSERT_TRUE(want.ok) << int(k.depth) << " " << k.width;
    const Bytes file = Cat(TgaHeader(uint8(k.plainType + 8), uint16(k.width), height, k.depth, desc), packets);
    Bytes cut = file;
    cut.resize(cut.size() - 1);
    // Read in place from a memory stream, and through the reader's own
    // buffer from a stream that hands out odd pieces.
    for (uint32 chunk : {0u, 997u}) {
      Decoded got = DecodeWith(file, 0, 0, chunk);
      ASSERT_TRUE(got.ok) << int(k.depth) << " " << k.width << " " << chunk;
      EXPECT_EQ(got.pixels, want.pixels) << int(k.depth) << " " << k.width << " " << int(desc) << " " << chunk;
      EXPECT_FALSE(DecodeWith(cut, 0, 0, chunk).ok) << int(k.depth) << " " << k.width << " " << chunk;
    }
  }
}

TEST(Targa, RefusesZeroAndOversizedDimensions) {
  EXPECT_FALSE(DecodeWith(TgaHeader(2, 0, 4, 24, 0), kImbrixRowTGA).record);
  EXPECT_FALSE(DecodeWith(TgaHeader(2, 65535, 65535, 32, 0), kImbrixRowTGA).record);
}

TEST(Targa, ColourMapEntriesBeyondIndex255AreNotStored) {
  // Colour map starting at 250 with 10 entries of 24 bits: only 250..255 land.
  Bytes h = TgaHeader(1, 1, 1, 8, 0x20, 1, 10, 24);
  h[3] = 250;
  Bytes map(30, 0);
  for (int i = 0; i < 10; ++i) map[i * 3 + 2] = uint8(10 * i);
  Decoded d = DecodeWith(Cat(Cat(h, map), {252}), kImbrixRowTGA);
  ASSERT_TRUE(d.ok);
  EXPECT_EQ(d.record->firstPaletteEntry, 250);
  EXPECT_EQ(d.record->palette[252].red, 20);
  EXPECT_EQ(d.record->palette[255].red, 50);
  EXPECT_EQ(d.pixels, Bytes{252});
}

// A run-length colour-mapped file as written with an identification text,
// a colour map that starts at entry 2 and rows that run right to left from
// the top; its run crosses the first row's end.
TEST(Targa, ColourMappedRunLengthWithTextAndFirstEntry) {
  Bytes h = TgaHeader(9, 3, 2, 8, 0x30, 1, 3, 24);
  h[0] = 3;  // identification text length
  h[3] = 2;  // first colour-map entry
  const Bytes file = Cat(Cat(Cat(h, {'a', 'b', 'c'}), {10, 11, 12, 20, 21, 22, 30, 31, 32}), {0x83, 2, 0x01, 3, 4});
  Decoded d = DecodeWith(file);
  ASSERT_TRUE(d.ok);
  EXPECT_EQ(d.record->firstPaletteEntry, 2);
  EXPECT_EQ(d.record->paletteCount, 3);
  EXPECT_EQ(d.pixels, (Bytes{2, 2, 2, 4, 3, 2}));
  const ImbrixPaletteEntry& p = d.record->palette[4];
  EXPECT_EQ(Bytes({p.blue, p.green, p.red, p.alpha}), (Bytes{30, 31, 32, 255}));
  EXPECT_EQ(d.record->palette[2].red, 12);
}

TEST(Targa, WriterChoosesTypeAndDepth) {
  // Grey palette: type 3 without a colour map, indices written as grey levels.
  RecordPtr grey = NewRecord(3, 1, 8);
  grey->paletteCount = 256;
  for (int i = 0; i < 256; ++i) grey->palette[i] = {uint8(255 - i), uint8(255 - i), uint8(255 - i), 255};
  Bytes idx = {0, 1, 2};
  Bytes file = EncodeWith(kImbrixRowTGA, grey.get(), idx.data());
  ASSERT_GE(file.size(), 21u);
  EXPECT_EQ(file[1], 0);
  EXPECT_EQ(file[2], 3);
  EXPECT_EQ(Bytes(file.end() - 3, file.end()), (Bytes{255, 254, 253}));

  // One translucent entry: type 1 with a 32-bit colour map; reads back the indices.
  grey->palette[1].alpha = 7;
  grey->alphaBits = 8;
  file = EncodeWith(kImbrixRowTGA, grey.get(), idx.data());
  EXPECT_EQ(file[1], 1);
  EXPECT_EQ(file[2], 1);
  EXPECT_EQ(file[7], 32);
  Decoded back = DecodeWith(file);
  ASSERT_TRUE(back.ok);
  EXPECT_EQ(back.pixels, idx);
  EXPECT_EQ(back.record->palette[1].alpha, 7);

  // 32-bit pixels without alpha bits: a 24-bit Targa with descriptor 0.
  RecordPtr rgb = NewRecord(2, 1, 32);
  Bytes px = {1, 2, 3, 4, 5, 6, 7, 8};
  file = EncodeWith(kImbrixRowTGA, rgb.get(), px.data());
  EXPECT_EQ(file[16], 24);
  EXPECT_EQ(file[17], 0);
}

TEST(Targa, RunLengthRoundTrip) {
  struct Case {
    sint32 alphaBits, bits;
  } cases[] = {{8, 32}, {0, 32}, {1, 32}};
  const sint32 w = 37, h = 5;
  Bytes px(size_t(w) * h * 4);
  for (size_t i = 0; i < px.size(); i += 4) {
    size_t p = i / 4;
    uint8 v = uint8((p / 7) * 40);  // runs of 7 equal pixels mixed with changes
    px[i] = v;
    px[i + 1] = uint8(p % 3 == 0 ? v : 255 - v);
    px[i + 2] = 8;
    px[i + 3] = uint8(p % 11 < 6 ? 255 : 0);
  }
  for (const Case& c : cases) {
    RecordPtr r = NewRecord(w, h, 32, c.alphaBits);
    if (c.alphaBits == 1) r->redBits = r->greenBits = r->blueBits = 5;
    r->compressed = 1;
    r->xOrigin = 3;
    r->yOrigin = 4;
    Bytes file = EncodeWith(kImbrixRowTGA, r.get(), px.data());
    ASSERT_FALSE(file.empty());
    EXPECT_EQ(file[2], 10);
    Decoded d = DecodeWith(file);
    ASSERT_TRUE(d.ok);
    EXPECT_EQ(d.record->compressed, 1);
    EXPECT_EQ(d.record->xOrigin, 3);
    EXPECT_EQ(d.record->yOrigin, 4);
    for (size_t i = 0; i < px.size(); i += 4) {
      if (c.alphaBits == 1) {
        EXPECT_EQ(d.pixels[i] >> 3, px[i] >> 3);
        EXPECT_EQ(d.pixels[i + 3], 255);  // 16-bit true colour reads opaque
      } else {
        EXPECT_EQ(d.pixels[i + 1], px[i + 1]);
        EXPECT_EQ(d.pixels[i + 3], c.alphaBits ? px[i + 3] : 255);
      }
    }
  }
}

// ---------------------------------------------------------------------------

namespace {

Bytes BmpHeaders(sint32 w, sint32 h, uint16 bits, uint32 compression, uint32 coloursUsed, uint32 dataOffset,
                 uint32 ppm = 0) {
  Bytes b(54, 0);
  b[0] = 'B';
  b[1] = 'M';
  auto put32 = [&](size_t at, uint32 v) {
    for (int i = 0; i < 4; ++i) b[at + i] = uint8(v >> (8 * i));
  };
  put32(10, dataOffset);
  put32(14, 40);
  put32(18, uint32(w));
  put32(22, uint32(h));
  b[26] = 1;
  b[28] = uint8(bits);
  put32(30, compression);
  put32(38, ppm);
  put32(46, coloursUsed);
  return b;
}

}  // namespace

TEST(Bmp, RunLengthRowsWithEndOfLineEscapes) {
  // 3x2, 8-bit RLE, 2 colours; bottom row stored first.
  Bytes b = BmpHeaders(3, 2, 8, 1, 2, 62);
  b.insert(b.end(), {0, 0, 255, 0, 255, 0, 0, 0});  // palette: red, blue
  // Row (bottom): run 2 of 1, then a run of 5 of 0 that overruns the row; the
  // end of line after it still belongs to that row.
  // Row (top): absolute run of 3.
  b.insert(b.end(), {2, 1, 5, 0, 0, 0, 0, 3, 1, 0, 1, 0, 0, 1});
  Decoded d = DecodeWith(b);
  ASSERT_TRUE(d.ok);
  EXPECT_EQ(d.record->compressed, 1);
  EXPECT_EQ(d.pixels, (Bytes{1, 0, 1, 1, 1, 0}));
  // Truncated run-length data fails.
  b.resize(b.size() - 6);
  EXPECT_FALSE(DecodeWith(b).ok);
}

// Every end-of-line marker ends a row: one that stands alone codes an empty
// row (its pixels stay zero). A row that fills up before its marker is read
// still owns the marker that follows it.
TEST(Bmp, RunLengthEndOfLineAloneIsAnEmptyRow) {
  const struct {
    const char* name;
    uint16 bits;
    uint32 compression;
    sint32 width, height;
    Bytes data;
    Bytes pixels;  // top row first
  } cases[] = {
      {"full row, its marker, an empty row", 8, 1, 2, 3, {2, 5, 0, 0, 0, 0, 2, 7, 0, 0, 0, 1}, {7, 7, 0, 0, 5, 5}},
      {"full row without its marker", 8, 1, 2, 3, {2, 5, 2, 7, 0, 0, 2, 9, 0, 1}, {9, 9, 7, 7, 5, 5}},
      {"partial row, an empty row", 8, 1, 2, 3, {1, 4, 0, 0, 0, 0, 1, 6, 0, 1}, {6, 0, 0, 0, 4, 0}},
      {"empty first and last rows", 4, 2, 3, 3, {0, 0, 3, 0x12, 0, 0, 0, 0}, {0, 0, 0, 1, 2, 1, 0, 0, 0}},
      {"empty first row, top-down", 8, 1, 2, -2, {0, 0, 2, 3, 0, 1}, {0, 0, 3, 3}},
  };
  for (const auto& c : cases) {
    const uint32 colours = 1u << c.bits;
    Bytes b = BmpHeaders(c.width, c.height, c.bits, c.compression, colours, 54 + 4 * colours);
    b.resize(b.size() + 4 * colours, 0);
    b.insert(b.end(), c.data.begin(), c.data.end());
    Decoded d = DecodeWith(b);
    ASSERT_TRUE(d.ok) << c.name;
    EXPECT_EQ(d.pixels, c.pixels) << c.name;
  }
}

// A header size that puts the palette past the end of the file fails the
// read, also when 14 + the size passes 2^32 (it must not wrap round to the
// file's start and take the header for colours).
TEST(Bmp, AHeaderSizePastTheFileFailsTheRead) {
  for (const uint32 size : {0xFFFFFFF2u, 0xFFFFFFFFu, 0x7FFFFFFFu, 4096u}) {
    Bytes b = BmpHeaders(2, 1, 8, 0, 2, 62);
    b.insert(b.end(), {0, 0, 255, 0, 255, 0, 0, 0, 1, 0, 0, 0});
    b.resize(b.size() + 160, 0);  // room for the longest header read
    ASSERT_TRUE(DecodeWith(b).ok);
    b[14] = uint8(size), b[15] = uint8(size >> 8), b[16] = uint8(size >> 16), b[17] = uint8(size >> 24);
    EXPECT_FALSE(DecodeWith(b).ok) << size;
  }
}

// Run-length rows of each depth: runs and absolute runs copied whole, the
// part of either beyond the row's end dropped, end-of-line and end-of-bitmap
// escapes; rows are stored bottom row first and unreached rows stay zero.
TEST(Bmp, RunLengthRowsOfEveryDepth) {
  const struct {
    uint16 bits;
    uint32 compression;
    sint32 width, height;
    Bytes data;
    Bytes pixels;  // top row first
  } cases[] = {
      // Run of 3, absolute run of 4 of which 2 fit; then the filled row's end
      // of line and a run of 10 cut to the row.
      {8, 1, 5, 2, {3, 7, 0, 4, 1, 2, 3, 4, 0, 0, 10, 9}, {9, 9, 9, 9, 9, 7, 7, 7, 1, 2}},
      // Nibbles alternate in a run; an absolute run of 3 nibbles is 2 bytes;
      // an end of line leaves the rest of the row zero.
      {4, 2, 5, 2, {5, 0xAB, 0, 3, 0x12, 0x30, 0, 0}, {1, 2, 3, 0, 0, 0xA, 0xB, 0xA, 0xB, 0xA}},
      // Bits of a run's value from the top bit, again after the eighth pixel.
      {1, 1, 10, 1, {10, 0xA5}, {1, 0, 1, 0, 0, 1, 0, 1, 1, 0}},
      // A run of one pixel and an absolute run of 3 (9 bytes and a pad byte)
      // of which 2 fit, then the end of the bitmap: the top row stays zero.
      {24,
       1,
       3,
       2,
       {1, 10, 20, 30, 0, 3, 1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 0, 1},
       {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 10, 20, 30, 255, 1, 2, 3, 255, 4, 5, 6, 255}},
  };
  for (const auto& c : cases) {
    const uint32 colours = c.bits <= 8 ? 1u << c.bits : 0;
    Bytes b = BmpHeaders(c.width, c.height, c.bits, c.compression, colours, 54 + 4 * colours);
    b.resize(b.size() + 4 * colours, 0);
    b.insert(b.end(), c.data.begin(), c.data.end());
    Decoded d = DecodeWith(b);
    ASSERT_TRUE(d.ok) << c.bits;
    EXPECT_EQ(d.pixels, c.pixels) << c.bits;
    // Cut inside the last pair or run: a clear failure.
    b.resize(b.size() - 1);
    EXPECT_FALSE(DecodeWith(b).ok) << c.bits;
  }
}

// A delta escape {0, 2, dx, dy} moves the position dx pixels right and dy
// rows on (up the picture in a bottom-up file); what it passes over stays
// zero, and its two bytes are never taken for pixels.
TEST(Bmp, RunLengthDeltasMoveRightAndOnByRows) {
  const struct {
    uint16 bits;
    uint32 compression;
    sint32 width, height;
    Bytes data;
    Bytes pixels;  // top row first
  } cases[] = {
      // Bottom row filled and ended; a pixel, then a delta of 2 right and 1
      // row on lands in the top row's last column.
      {8, 1, 4, 3, {4, 1, 0, 0, 1, 2, 0, 2, 2, 1, 1, 3, 0, 1}, {0, 0, 0, 3, 2, 0, 0, 0, 1, 1, 1, 1}},
      // The same in 4-bit rows, the delta within the row.
      {4, 2, 6, 2, {2, 0x12, 0, 2, 2, 0, 2, 0x34, 0, 0, 0, 3, 0x56, 0x70, 0, 1}, {5, 6, 7, 0, 0, 0, 1, 2, 0, 0, 3, 4}},
      // A delta before the row's first pixel still moves.
      {8, 1, 3, 1, {0, 2, 1, 0, 2, 9, 0, 1}, {0, 9, 9}},
      // A delta past the last row ends the picture.
      {8, 1, 2, 2, {1, 5, 0, 2, 0, 5, 1, 6}, {0, 0, 5, 0}},
  };
  for (const auto& c : cases) {
    const uint32 colours = 1u << c.bits;
    Bytes b = BmpHeaders(c.width, c.height, c.bits, c.compression, colours, 54 + 4 * colours);
    b.resize(b.size() + 4 * colours, 0);
    b.insert(b.end(), c.data.begin(), c.data.end());
    Decoded d = DecodeWith(b);
    ASSERT_TRUE(d.ok) << c.bits << " " << c.width;
    EXPECT_EQ(d.pixels, c.pixels) << c.bits << " " << c.width;
  }
  // Cut inside a delta's two bytes: a clear failure.
  Bytes cut = BmpHeaders(4, 3, 8, 1, 2, 62);
  cut.resize(62, 0);
  cut.insert(cut.end(), {4, 1, 0, 0, 1, 2, 0, 2, 2});
  EXPECT_FALSE(DecodeWith(cut).ok);
}

// Bit-field masks count with compression 3, wherever the header keeps them:
// after a 40-byte header, inside the larger ones (from byte 40; alpha from
// byte 52 in headers of 56 bytes and more). Without compression 3 the pixels
// have the fixed layouts (5-5-5, 8-8-8), whatever a larger header's mask
// fields hold. One row of red, green, blue and white.
TEST(Bmp, BitFieldsOfEveryHeaderSize) {
  const Bytes want = {0, 0, 255, 255, 0, 255, 0, 255, 255, 0, 0, 255, 255, 255, 255, 255};
  const Bytes row565 = {0x00, 0xF8, 0xE0, 0x07, 0x1F, 0x00, 0xFF, 0xFF};
  const Bytes row555 = {0x00, 0x7C, 0xE0, 0x03, 0x1F, 0x00, 0xFF, 0x7F};
  // 32-bit words blue, green, red, x in the plain layout; red in the low
  // byte under the masks 0xFF, 0xFF00, 0xFF0000.
  const Bytes row32 = {0, 0, 255, 0, 0, 255, 0, 0, 255, 0, 0, 0, 255, 255, 255, 0};
  const Bytes row32Rgb = {255, 0, 0, 0, 0, 255, 0, 0, 0, 0, 255, 0, 255, 255, 255, 0};
  const struct {
    uint32 headerSize;
    uint16 bits;
    uint32 compression;
    std::vector<uint32> masks;  // in the header (or after a 40-byte one)
    Bytes row;
  } cases[] = {
      {40, 16, 3, {0xF800, 0x7E0, 0x1F}, row565},
      {56, 16, 3, {0xF800, 0x7E0, 0x1F, 0}, row565},
      {108, 16, 3, {0xF800, 0x7E0, 0x1F, 0}, row565},
      {124, 16, 3, {0xF800, 0x7E0, 0x1F, 0}, row565},
      {124, 16, 0, {0xF800, 0x7E0, 0x1F, 0}, row555},
      {108, 32, 0, {0, 0, 0, 0}, row32},
      {124, 32, 0, {0, 0, 0, 0}, row32},
      {124, 32, 3, {0xFF, 0xFF00, 0xFF0000, 0}, row32Rgb},
  };
  for (const auto& c : cases) {
    const uint32 maskBytes = c.headerSize == 40 ? 12 : 0, offset = 14 + c.headerSize + maskBytes;
    Bytes b(offset, 0);
    auto put32 = [&](size_t at, uint32 v) {
      for (int i = 0; i < 4; ++i) b[at + i] = uint8(v >> (8 * i));
    };
    b[0] = 'B';
    b[1] = 'M';
    put32(10, offset);
    put32(14, c.headerSize);
    put32(18, 4);
    put32(22, 1);
    b[26] = 1;
    b[28] = uint8(c.bits);
    put32(30, c.compression);
    for (size_t i = 0; i < c.masks.size(); ++i) put32(54 + 4 * i, c.masks[i]);
    b.insert(b.end(), c.row.begin(), c.row.end());
    Decoded d = DecodeWith(b);
    ASSERT_TRUE(d.ok) << c.headerSize << "/" << c.bits << "/" << c.compression;
    EXPECT_EQ(d.pixels, want) << c.headerSize << "/" << c.bits << "/" << c.compression;
  }
  // Alpha from the mask of a 124-byte header.
  Bytes b(14 + 124, 0);
  auto put32 = [&](size_t at, uint32 v) {
    for (int i = 0; i < 4; ++i) b[at + i] = uint8(v >> (8 * i));
  };
  b[0] = 'B';
  b[1] = 'M';
  put32(10, 14 + 124);
  put32(14, 124);
  put32(18, 1);
  put32(22, 1);
  b[26] = 1;
  b[28] = 32;
  put32(30, 3);
  for (uint32 i = 0; i < 4; ++i) put32(54 + 4 * i, 0xFFu << (8 * ((2 - sint32(i) + 4) % 4)));
  b.insert(b.end(), {10, 20, 30, 40});
  Decoded d = DecodeWith(b);
  ASSERT_TRUE(d.ok);
  EXPECT_EQ(d.record->alphaBits, 8);
  EXPECT_EQ(d.pixels, (Bytes{10, 20, 30, 40}));
}

TEST(Bmp, NegativeHeightIsTopDownAndZeroAlphaPaletteIsOpaque) {
  Bytes b = BmpHeaders(1, -2, 8, 0, 2, 62);
  b.insert(b.end(), {1, 2, 3, 0, 4, 5, 6, 0});
  b.insert(b.end(), {0, 0, 0, 0, 1, 0, 0, 0});
  Decoded d = DecodeWith(b);
  ASSERT_TRUE(d.ok);
  EXPECT_EQ(d.record->height, 2);
  EXPECT_EQ(d.pixels, (Bytes{0, 1}));
  EXPECT_EQ(d.record->alphaBits, 0);
  EXPECT_EQ(d.record->palette[1].alpha, 255);
  EXPECT_EQ(d.record->palette[1].red, 6);
}

// Palettes follow the information header whatever its size (40, 108 and
// 124 bytes), hold as many entries as the colours-used field says (fewer than
// the depth allows, or all of them when it is 0), and rows of 1- and 4-bit
// indices are padded to four bytes.
TEST(Bmp, PalettesAfterEveryHeaderSize) {
  const Bytes three = {1, 2, 3, 0, 4, 5, 6, 0, 7, 8, 9, 0};
  const struct {
    uint32 headerSize;
    sint32 width, height;
    uint16 bits;
    uint32 coloursUsed;
    Bytes palette, data, pixels;  // pixels top row first
  } cases[] = {
      {124, 5, 2, 4, 3, three, {0x01, 0x20, 0x10, 0, 0x22, 0x11, 0x00, 0}, {2, 2, 1, 1, 0, 0, 1, 2, 0, 1}},
      {108, 5, -2, 4, 3, three, {0x01, 0x20, 0x10, 0, 0x22, 0x11, 0x00, 0}, {0, 1, 2, 0, 1, 2, 2, 1, 1, 0}},
      {40, 5, 2, 4, 3, three, {0x01, 0x20, 0x10, 0, 0x22, 0x11, 0x00, 0}, {2, 2, 1, 1, 0, 0, 1, 2, 0, 1}},
      {108, 9, 1, 1, 0, {0, 0, 0, 0, 7, 8, 9, 0}, {0xA5, 0x80, 0, 0}, {1, 0, 1, 0, 0, 1, 0, 1, 1}},
      {124, 3, 2, 8, 2, {0, 0, 0, 0, 7, 8, 9, 0}, {1, 0, 1, 0, 0, 1, 1, 0}, {0, 1, 1, 1, 0, 1}},
  };
  for (const auto& c : cases) {
    const uint32 offset = 14 + c.headerSize + uint32(c.palette.size());
    Bytes b(14 + c.headerSize, 0);
    b[0] = 'B';
    b[1] = 'M';
    nImbrix::PutLE32(&b[10], offset);
    nImbrix::PutLE32(&b[14], c.headerSize);
    nImbrix::PutLE32(&b[18], uint32(c.width));
    nImbrix::PutLE32(&b[22], uint32(c.height));
    b[26] = 1;
    b[28] = uint8(c.bits);
    nImbrix::PutLE32(&b[46], c.coloursUsed);
    b.insert(b.end(), c.palette.begin(), c.palette.end());
    b.insert(b.end(), c.data.begin(), c.data.end());
    Decoded d = DecodeWith(b);
    ASSERT_TRUE(d.ok) << c.headerSize << "/" << c.bits;
    EXPECT_EQ(d.record->paletteCount, sint32(c.palette.size() / 4)) << c.headerSize << "/" << c.bits;
    EXPECT_EQ(d.pixels, c.pixels) << c.headerSize << "/" << c.bits;
    const ImbrixPaletteEntry& last = d.record->palette[c.palette.size() / 4 - 1];
    EXPECT_EQ(last.blue, c.palette[c.palette.size() - 4]) << c.headerSize << "/" << c.bits;
    EXPECT_EQ(last.red, c.palette[c.palette.size() - 2]) << c.headerSize << "/" << c.bits;
    EXPECT_EQ(last.alpha, 255) << c.headerSize << "/" << c.bits;
  }
}

TEST(Bmp, OversizedColourCountsAndBadHeadersAreBounded) {
  Bytes b = BmpHeaders(1, 1, 8, 0, 100000, 0);
  b.resize(54 + 1024 + 4, 0);
  Decoded d = DecodeWith(b);
  ASSERT_TRUE(d.ok);
  EXPECT_EQ(d.record->paletteCount, 256);
  EXPECT_FALSE(DecodeWith(BmpHeaders(0, 1, 24, 0, 0, 54)).record);
  EXPECT_FALSE(DecodeWith(BmpHeaders(1, 1, 7, 0, 0, 54)).record);
  Bytes truncated = BmpHeaders(4, 4, 24, 0, 0, 54);
  truncated.resize(60);
  EXPECT_FALSE(DecodeWith(truncated).ok);
}

TEST(Bmp, WriterRoundTrips) {
  const sint32 w = 9, h = 3;
  Bytes idx(size_t(w) * h);
  for (size_t i = 0; i < idx.size(); ++i) idx[i] = uint8(i < 12 ? 5 : i % 4);
  RecordPtr r = NewRecord(w, h, 8);
  r->fileBits = 8;
  r->paletteCount = 16;
  for (int i = 0; i < 16; ++i) r->palette[i] = {uint8(i * 10), uint8(i), uint8(200 - i), 255};
  r->compressed = 1;
  r->resolution = 72;
  Bytes file = EncodeWith(kImbrixRowBMP, r.get(), idx.data());
  ASSERT_FALSE(file.empty());
  EXPECT_EQ(file[30], 1);                                            // compression 1
  EXPECT_EQ(file[38] | (file[39] << 8), 2835);                       // pixels per metre
  EXPECT_EQ(Bytes(file.end() - 2, file.end()), (Bytes{0, 0}));      // rows end in {0, 0}
  Decoded d = DecodeWith(file);
  ASSERT_TRUE(d.ok);
  EXPECT_EQ(d.pixels, idx);
  EXPECT_NEAR(d.record->resolution, 72.009, 0.001);

  // 32-bit pixels through each header kind.
  struct Case {
    uint32 subFormat;
    sint32 alpha, red, green, blue;
    uint32 headerSize;
  } cases[] = {{0, 8, 8, 8, 8, 40}, {0, 0, 8, 8, 8, 40}, {2, 8, 8, 8, 8, 108},
               {2, 0, 5, 6, 5, 108}, {3, 0, 5, 6, 5, 40}, {3, 8, 8, 8, 8, 40}, {4, 0, 5, 6, 5, 40}};
  Bytes px(size_t(w) * h * 4);
  for (size_t i = 0; i < px.size(); ++i) px[i] = uint8(i * 37);
  for (const Case& c : cases) {
    RecordPtr rr = NewRecord(w, h, 32, c.alpha);
    rr->redBits = c.red;
    rr->greenBits = c.green;
    rr->blueBits = c.blue;
    rr->subFormat = c.subFormat;
    Bytes f = EncodeWith(kImbrixRowBMP, rr.get(), px.data());
    ASSERT_FALSE(f.empty()) << c.subFormat;
    EXPECT_EQ(f[14], c.headerSize);
    Decoded back = DecodeWith(f);
    ASSERT_TRUE(back.ok) << c.subFormat;
    for (size_t i = 0; i < px.size(); i += 4) {
      sint32 tol = c.green == 6 ? 8 : 0;
      EXPECT_NEAR(back.pixels[i + 1], px[i + 1], tol) << c.subFormat;
      EXPECT_NEAR(back.pixels[i + 2], px[i + 2], tol) << c.subFormat;
      // Only the 108-byte header carries an alpha mask.
      EXPECT_EQ(back.pixels[i + 3], c.alpha && c.subFormat == 2 ? px[i + 3] : 255) << c.subFormat;
    }
  }
}

// 24-bit rows of every width around the four- and sixteen-pixel steps of the
// packing and expanding: each row's triples in file order, zero padding to
// four bytes, bottom row first; read back with alpha 255, the same when the
// rows are stored top row first (negative height), and refused when cut short.
TEST(Bmp, TwentyFourBitRowsOfEveryWidth) {
  for (sint32 w : {1, 2, 3, 4, 5, 6, 7, 8, 9, 15, 16, 17, 21, 31, 32, 33, 47, 50}) {
    const sint32 h = 3;
    Bytes px(size_t(w) * h * 4);
    for (size_t i = 0; i < px.size(); ++i) px[i] = uint8(i * 37 + w);
    RecordPtr r = NewRecord(w, h, 32, 0);
    Bytes f = EncodeWith(kImbrixRowBMP, r.get(), px.data());
    ASSERT_FALSE(f.empty()) << w;
    ASSERT_EQ(f[28], 24) << w;
    const size_t rowBytes = (size_t(w) * 3 + 3) & ~size_t(3);
    const size_t data = f[10] | (f[11] << 8);
    ASSERT_EQ(f.size(), data + rowBytes * h) << w;
    for (sint32 y = 0; y < h; ++y) {
      Bytes expected(rowBytes, 0);
      for (sint32 x = 0; x < w; ++x)
        for (int c = 0; c < 3; ++c) expected[size_t(x) * 3 + c] = px[(size_t(h - 1 - y) * w + x) * 4 + c];
      EXPECT_EQ(Bytes(f.begin() + data + y * rowBytes, f.begin() + data + (y + 1) * rowBytes), expected) << w;
    }
    Decoded back = DecodeWith(f);
    ASSERT_TRUE(back.ok) << w;
    Bytes opaque = px;
    for (size_t i = 3; i < opaque.size(); i += 4) opaque[i] = 255;
    EXPECT_EQ(back.pixels, opaque) << w;
    Decoded pieces = DecodeWith(f, 0, 0, 131);  // through the reader's buffer
    ASSERT_TRUE(pieces.ok) << w;
    EXPECT_EQ(pieces.pixels, opaque) << w;
    Bytes topDown(f.begin(), f.begin() + data);
    nImbrix::PutLE32(&topDown[22], uint32(-h));
    for (sint32 y = h - 1; y >= 0; --y)
      topDown.insert(topDown.end(), f.begin() + data + y * rowBytes, f.begin() + data + (y + 1) * rowBytes);
    Decoded down = DecodeWith(topDown);
    ASSERT_TRUE(down.ok) << w;
    EXPECT_EQ(down.pixels, opaque) << w;
    f.pop_back();
    EXPECT_FALSE(DecodeWith(f).ok) << w;
    EXPECT_FALSE(DecodeWith(f, 0, 0, 131).ok) << w;
  }
}

TEST(Bmp, CoreHeaderWithThreeBytePaletteEntries) {
  // 2x2, 1 bit, 12-byte core header, the two palette entries of blue, green,
  // red; rows bottom-up, each padded to 4 bytes.
  Bytes b = {'B', 'M', 40, 0, 0, 0, 0, 0, 0, 0, 32, 0, 0, 0,  // file header, data at 32
             12, 0, 0, 0, 2, 0, 2, 0, 1, 0, 1, 0,             // core header
             10, 20, 30, 40, 50, 60,                          // palette
             0x80, 0, 0, 0,                                   // bottom row: 1 0
             0x40, 0, 0, 0};                                  // top row: 0 1
  Decoded d = DecodeWith(b);
  ASSERT_TRUE(d.ok);
  EXPECT_EQ(d.record->width, 2);
  EXPECT_EQ(d.record->height, 2);
  EXPECT_EQ(d.record->paletteCount, 2);
  EXPECT_EQ(d.pixels, (Bytes{0, 1, 1, 0}));
  EXPECT_EQ(d.record->palette[1].blue, 40);
  EXPECT_EQ(d.record->palette[1].red, 60);
  EXPECT_EQ(d.record->palette[1].alpha, 255);
  // The palette runs past the end of the file.
  b.resize(30);
  EXPECT_FALSE(DecodeWith(b).ok);
}

// A reader told of final rows hears of each row as soon as it is converted:
// ranges growing by one row from the end the file starts with (the bottom
// row unless the height is negative), the rows in them already holding
// their final pixels; run-length pictures say nothing early.
TEST(Bmp, RowsAreReportedFinalAsSoonAsTheyAreConverted) {
  struct sWatch {
    const Bytes* buffer = nullptr;
    size_t rowBytes = 0;
    std::vector<std::pair<sint32, sint32>> ranges;
    std::vector<Bytes> seen;  // each row as it was when first reported
    static void Ready(void* context, sint32 first, sint32 end) {
      auto& w = *static_cast<sWatch*>(context);
      w.ranges.emplace_back(first, end);
      for (sint32 y = first; y < end; ++y)
        if (w.seen[size_t(y)].empty())
          w.seen[size_t(y)].assign(w.buffer->begin() + y * w.rowBytes, w.buffer->begin() + (y + 1) * w.rowBytes);
    }
  };
  const sint32 w = 5, h = 4;
  Bytes px(size_t(w) * h * 4);
  for (size_t i = 0; i < px.size(); ++i) px[i] = uint8(i * 29 + 3);
  RecordPtr r = NewRecord(w, h, 32, 0);
  const Bytes bottomUp = EncodeWith(kImbrixRowBMP, r.get(), px.data());
  ASSERT_FALSE(bottomUp.empty());
  const size_t data = bottomUp[10] | (bottomUp[11] << 8), rowBytes = (size_t(w) * 3 + 3) & ~size_t(3);
  Bytes topDown(bottomUp.begin(), bottomUp.begin() + data);
  nImbrix::PutLE32(&topDown[22], uint32(-h));
  for (sint32 y = h - 1; y >= 0; --y)
    topDown.insert(topDown.end(), bottomUp.begin() + data + y * rowBytes, bottomUp.begin() + data + (y + 1) * rowBytes);
  Bytes runLength = BmpHeaders(3, 2, 8, 1, 2, 62);  // as RunLengthRowsWithEndOfLineEscapes
  runLength.insert(runLength.end(), {0, 0, 255, 0, 255, 0, 0, 0, 2, 1, 5, 0, 0, 0, 0, 3, 1, 0, 1, 0, 0, 1});

  const Bytes* const files[] = {&bottomUp, &topDown, &runLength};
  for (const Bytes* file : files) {
    cJQLockHolder<> lock(ImbrixLibraryLock());
    cIJQImageStream* s = NewStream(*file);
    ImbrixSelectCodec(kImbrixRowBMP);
    ImbrixHandle* handle = nullptr;
    ASSERT_TRUE(ImbrixOpenRead(&handle, s, 0, 1));
    RecordPtr record(ImbrixReadHeader(handle, 0));
    ASSERT_TRUE(record);
    const sint32 height = record->height, bytes = record->bufferBits / 8;
    Bytes buffer(size_t(record->width) * height * bytes, 0xCD);
    sWatch watch;
    watch.buffer = &buffer;
    watch.rowBytes = size_t(record->width) * bytes;
    watch.seen.resize(size_t(height));
    EXPECT_EQ(handle->rowsReady, nullptr) << "a new handle tells nobody";
    handle->rowsReady = &sWatch::Ready;
    handle->rowsContext = &watch;
    EXPECT_TRUE(ImbrixReadPixels(handle, record.get(), buffer.data(), sint32(watch.rowBytes)));
    ImbrixCloseRead(handle);
    s->Release();
    if (file == &runLength) {
      EXPECT_TRUE(watch.ranges.empty());
      continue;
    }
    ASSERT_EQ(watch.ranges.size(), size_t(h));
    for (sint32 k = 0; k < h; ++k) {
      const std::pair<sint32, sint32> want = file == &bottomUp ? std::pair{h - 1 - k, h} : std::pair{0, k + 1};
      EXPECT_EQ(watch.ranges[size_t(k)], want) << k;
    }
    for (sint32 y = 0; y < h; ++y) {
      const Bytes row(buffer.begin() + y * watch.rowBytes, buffer.begin() + (y + 1) * watch.rowBytes);
      EXPECT_EQ(watch.seen[size_t(y)], row) << y;
    }
  }
}

// ---------------------------------------------------------------------------
// Files as other programs write them, built field by field from the format
// definitions, each decoded pixel by pixel.

namespace {

// A BMP of one of the header kinds: 12 (core: 16-bit sizes, 3-byte palette
// entries), 40 (masks after it with compression 3), 108 and 124 (masks inside,
// alpha from byte 52). `rows` are the packed pixel bytes of each row, top row
// first; they are stored bottom row first unless the height is negative, each
// padded to four bytes with junk the reader must skip. `gap` bytes lie between
// the palette and the pixels (the data offset says where they start).
Bytes HandMadeBmp(uint32 header, sint32 w, sint32 h, uint16 bits, uint32 compression, uint32 coloursUsed,
                  const Bytes& palette, const std::vector<uint32>& masks, const std::vector<Bytes>& rows,
                  uint32 gap = 0) {
  const uint32 maskBytes = header == 40 && compression == 3 ? 12 : 0;
  const uint32 offset = 14 + header + maskBytes + uint32(palette.size()) + gap;
  Bytes b(14 + header + maskBytes, 0);
  b[0] = 'B';
  b[1] = 'M';
  nImbrix::PutLE32(&b[10], offset);
  nImbrix::PutLE32(&b[14], header);
  if (header == 12) {
    nImbrix::PutLE16(&b[18], uint32(w));
    nImbrix::PutLE16(&b[20], uint32(h));
    nImbrix::PutLE16(&b[22], 1);
    nImbrix::PutLE16(&b[24], bits);
  } else {
    nImbrix::PutLE32(&b[18], uint32(w));
    nImbrix::PutLE32(&b[22], uint32(h));
    nImbrix::PutLE16(&b[26], 1);
    nImbrix::PutLE16(&b[28], bits);
    nImbrix::PutLE32(&b[30], compression);  // the image size stays 0
    nImbrix::PutLE32(&b[46], coloursUsed);
    for (size_t i = 0; i < masks.size(); ++i) nImbrix::PutLE32(&b[54 + 4 * i], masks[i]);
  }
  b.insert(b.end(), palette.begin(), palette.end());
  b.resize(b.size() + gap, 0x5A);
  const size_t rowBytes = (size_t(bits) * size_t(w) + 31) / 32 * 4;
  for (size_t k = 0; k < rows.size(); ++k) {
    const Bytes& row = rows[h < 0 ? k : rows.size() - 1 - k];
    Bytes padded(rowBytes, 0xEE);
    std::copy(row.begin(), row.end(), padded.begin());
    b.insert(b.end(), padded.begin(), padded.end());
  }
  nImbrix::PutLE32(&b[2], uint32(b.size()));
  return b;
}

// `count` palette entries of `entryBytes` bytes: entry i is {i, 2i, 3i} (and
// a zero fourth byte).
Bytes CountingPalette(uint32 count, uint32 entryBytes) {
  Bytes p;
  for (uint32 i = 0; i < count; ++i) {
    p.insert(p.end(), {uint8(i), uint8(2 * i), uint8(3 * i)});
    if (entryBytes == 4) p.push_back(0);
  }
  return p;
}

}  // namespace

TEST(Bmp, HandMadeFilesOfEveryHeaderDepthAndRowOrder) {
  const Bytes bgr = {1, 2, 3, 4, 5, 6, 7, 8, 9}, bgr2 = {10, 11, 12, 13, 14, 15, 16, 17, 18};
  const struct {
    const char* name;
    uint32 header;
    sint32 width, height;
    uint16 bits;
    uint32 compression, coloursUsed;
    Bytes palette;
    std::vector<uint32> masks;
    std::vector<Bytes> rows;  // top row first
    Bytes pixels;             // the buffer, top row first
    sint32 paletteCount, alphaBits;
    uint32 gap;
  } cases[] = {
      {"core 4-bit", 12, 3, 2, 4, 0, 0, CountingPalette(16, 3), {}, {{0x12, 0x30}, {0xF0, 0xA0}},
       {1, 2, 3, 15, 0, 10}, 16, 0, 0},
      {"core 8-bit", 12, 5, 1, 8, 0, 0, CountingPalette(256, 3), {}, {{0, 1, 2, 254, 255}}, {0, 1, 2, 254, 255},
       256, 0, 0},
      {"core 24-bit", 12, 3, 2, 24, 0, 0, {}, {}, {bgr, bgr2},
       {1, 2, 3, 255, 4, 5, 6, 255, 7, 8, 9, 255, 10, 11, 12, 255, 13, 14, 15, 255, 16, 17, 18, 255}, 0, 0, 0},
      {"core 1-bit, gap before the pixels", 12, 9, 2, 1, 0, 0, CountingPalette(2, 3), {}, {{0xA5, 0x80}, {0x01, 0x00}},
       {1, 0, 1, 0, 0, 1, 0, 1, 1, 0, 0, 0, 0, 0, 0, 0, 1, 0}, 2, 0, 7},
      {"info 1-bit, 33 wide", 40, 33, 1, 1, 0, 2, CountingPalette(2, 4), {}, {{0x80, 0, 0, 0, 0x80}},
       [] {
         Bytes p(33, 0);
         p[0] = p[32] = 1;
         return p;
       }(),
       2, 0, 0},
      {"info 4-bit, short palette, gap", 40, 7, 2, 4, 0, 3, CountingPalette(3, 4), {},
       {{0x01, 0x20, 0x10, 0x20}, {0x22, 0x11, 0x00, 0x10}}, {0, 1, 2, 0, 1, 0, 2, 2, 2, 1, 1, 0, 0, 1}, 3, 0, 5},
      // An index past the palette's end comes back as it is stored.
      {"info 8-bit, index past the palette", 40, 3, 1, 8, 0, 2, CountingPalette(2, 4), {}, {{1, 0, 200}}, {1, 0, 200},
       2, 0, 0},
      {"info 8-bit, top-down", 40, 6, -2, 8, 0, 3, CountingPalette(3, 4), {}, {{0, 1, 2, 0, 1, 2}, {2, 2, 1, 1, 0, 0}},
       {0, 1, 2, 0, 1, 2, 2, 2, 1, 1, 0, 0}, 3, 0, 0},
      {"info 16-bit 5-5-5 bit fields", 40, 3, 1, 16, 3, 0, {}, {0x7C00, 0x3E0, 0x1F},
       {{0x00, 0x7C, 0x10, 0x42, 0x1F, 0x00}}, {0, 0, 255, 255, 132, 132, 132, 255, 255, 0, 0, 255}, 0, 0, 0},
      {"info 16-bit without masks", 40, 1, 2, 16, 0, 0, {}, {}, {{0xFF, 0x7F}, {0x00, 0x80}},
       {255, 255, 255, 255, 0, 0, 0, 255}, 0, 0, 0},
      {"info 32-bit without masks", 40, 2, 1, 32, 0, 0, {}, {}, {{1, 2, 3, 0, 4, 5, 6, 7}},
       {1, 2, 3, 255, 4, 5, 6, 255}, 0, 0, 0},
      {"V4 16-bit 5-6-5", 108, 1, 2, 16, 3, 0, {}, {0xF800, 0x7E0, 0x1F, 0}, {{0x00, 0xF8}, {0xE0, 0x07}},
       {0, 0, 255, 255, 0, 255, 0, 255}, 0, 0, 0},
      {"V4 32-bit with an alpha mask", 108, 2, 1, 32, 3, 0, {}, {0xFF0000, 0xFF00, 0xFF, 0xFF000000},
       {{0x33, 0x22, 0x11, 0x80, 0xFF, 0xFF, 0xFF, 0x00}}, {0x33, 0x22, 0x11, 0x80, 0xFF, 0xFF, 0xFF, 0}, 0, 8, 0},
      {"V4 8-bit", 108, 3, 1, 8, 0, 0, CountingPalette(256, 4), {}, {{7, 0, 200}}, {7, 0, 200}, 256, 0, 0},
      {"V5 24-bit, top-down", 124, 3, -2, 24, 0, 0, {}, {}, {bgr, bgr2},
       {1, 2, 3, 255, 4, 5, 6, 255, 7, 8, 9, 255, 10, 11, 12, 255, 13, 14, 15, 255, 16, 17, 18, 255}, 0, 0, 0},
      {"V5 32-bit, red in the low byte", 124, 1, 1, 32, 3, 0, {}, {0xFF, 0xFF00, 0xFF0000, 0xFF000000},
       {{10, 20, 30, 40}}, {30, 20, 10, 40}, 0, 8, 0},
      {"V5 16-bit 4-4-4-4 with alpha ignored", 124, 1, 1, 16, 3, 0, {}, {0xF00, 0xF0, 0xF, 0xF000},
       {{0x5A, 0x3F}}, {170, 85, 255, 255}, 0, 0, 0},
      {"V5 1-bit, top-down", 124, 3, -1, 1, 0, 0, CountingPalette(2, 4), {}, {{0x40}}, {0, 1, 0}, 2, 0, 0},
  };
  for (const auto& c : cases) {
    const Bytes file = HandMadeBmp(c.header, c.width, c.height, c.bits, c.compression, c.coloursUsed, c.palette,
                                   c.masks, c.rows, c.gap);
    // In place from memory, and through the reader's own buffer (the chunk
    // holds the largest palette, which is read in one piece).
    for (uint32 chunk : {0u, 1024u}) {
      Decoded d = DecodeWith(file, 0, 0, chunk);
      ASSERT_TRUE(d.ok) << c.name << " " << chunk;
      EXPECT_EQ(d.record->width, c.width) << c.name;
      EXPECT_EQ(d.record->height, c.height < 0 ? -c.height : c.height) << c.name;
      EXPECT_EQ(d.pixels, c.pixels) << c.name << " " << chunk;
      EXPECT_EQ(d.record->paletteCount, c.paletteCount) << c.name;
      EXPECT_EQ(d.record->alphaBits, c.alphaBits) << c.name;
      for (sint32 i = 0; i < c.paletteCount; ++i) {
        const ImbrixPaletteEntry& p = d.record->palette[i];
        ASSERT_EQ(Bytes({p.blue, p.green, p.red, p.alpha}), (Bytes{uint8(i), uint8(2 * i), uint8(3 * i), 255}))
            << c.name << " entry " << i;
      }
    }
    Bytes cut = file;
    cut.pop_back();
    EXPECT_FALSE(DecodeWith(cut).ok) << c.name;
  }
}

// Targa files of every image type as other programs write them: an
// identification text, colour maps that start past entry 0 with entries of
// 15, 16, 24 and 32 bits, every origin corner, run-length packets that cross
// row ends, and grey pixels with an alpha byte (two bytes per pixel, as image
// editors store grey images with transparency).
TEST(Targa, HandMadeFilesOfEveryTypeDepthAndOrigin) {
  const struct {
    const char* name;
    uint8 type, depth, descriptor;
    Bytes id;
    uint16 mapFirst;
    uint8 mapBits;
    Bytes map;
    sint32 width, height;
    Bytes data;
    Bytes pixels;  // the buffer, top row first
    sint32 alphaBits;
    std::vector<std::pair<sint32, Bytes>> entries;  // palette index, {blue, green, red, alpha}
  } cases[] = {
      {"mapped, 15-bit map from entry 3", 1, 8, 0x00, {'a', 'b', 'c'}, 3, 15, {0x00, 0x7C, 0x1F, 0x80}, 2, 2,
       {3, 4, 4, 3}, {4, 3, 3, 4}, 0, {{3, {0, 0, 255, 255}}, {4, {255, 0, 0, 255}}}},
      {"mapped, 16-bit map with its alpha bit", 1, 8, 0x01, {}, 3, 16, {0x00, 0x7C, 0x1F, 0x80}, 2, 1, {3, 4},
       {3, 4}, 1, {{3, {0, 0, 255, 0}}, {4, {255, 0, 0, 255}}}},
      {"mapped, 32-bit map, top right", 1, 8, 0x38, {'x'}, 0, 32, {1, 2, 3, 4, 5, 6, 7, 8}, 3, 2,
       {0, 1, 1, 1, 0, 0}, {1, 1, 0, 0, 0, 1}, 8, {{0, {1, 2, 3, 4}}, {1, {5, 6, 7, 8}}}},
      {"mapped run-length, 24-bit map from entry 250", 9, 8, 0x00, {}, 250, 24, {1, 2, 3, 4, 5, 6}, 3, 2,
       {0x83, 251, 0x01, 250, 251}, {251, 250, 251, 251, 251, 251}, 0, {{250, {1, 2, 3, 255}}, {251, {4, 5, 6, 255}}}},
      {"true colour 15-bit", 2, 15, 0x20, {}, 0, 0, {}, 2, 1, {0x00, 0x7C, 0xE0, 0x83},
       {0, 0, 255, 255, 0, 255, 0, 255}, 0, {}},
      {"true colour 24-bit, bottom right", 2, 24, 0x10, {}, 0, 0, {}, 2, 2, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12},
       {10, 11, 12, 255, 7, 8, 9, 255, 4, 5, 6, 255, 1, 2, 3, 255}, 0, {}},
      {"true colour 32-bit, top left", 2, 32, 0x28, {'i', 'd'}, 0, 0, {}, 2, 1, {1, 2, 3, 4, 5, 6, 7, 0},
       {1, 2, 3, 4, 5, 6, 7, 0}, 8, {}},
      {"true colour with a colour map present", 2, 24, 0x20, {}, 0, 24, {9, 9, 9, 8, 8, 8}, 1, 1, {1, 2, 3},
       {1, 2, 3, 255}, 0, {}},
      {"grey, top right", 3, 8, 0x30, {}, 0, 0, {}, 3, 1, {10, 20, 30}, {30, 20, 10}, 0, {{20, {20, 20, 20, 255}}}},
      {"grey with alpha", 3, 16, 0x28, {}, 0, 0, {}, 2, 2, {10, 255, 20, 0, 30, 128, 40, 64},
       {10, 10, 10, 255, 20, 20, 20, 0, 30, 30, 30, 128, 40, 40, 40, 64}, 8, {}},
      {"grey with alpha, run-length, bottom left", 11, 16, 0x08, {}, 0, 0, {}, 3, 2, {0x83, 7, 200, 0x01, 1, 2, 3, 4},
       {7, 7, 7, 200, 1, 1, 1, 2, 3, 3, 3, 4, 7, 7, 7, 200, 7, 7, 7, 200, 7, 7, 7, 200}, 8, {}},
      {"run-length 16-bit across rows", 10, 16, 0x20, {}, 0, 0, {}, 3, 2, {0x84, 0x1F, 0x00, 0x00, 0xFF, 0x7F},
       {255, 0, 0, 255, 255, 0, 0, 255, 255, 0, 0, 255, 255, 0, 0, 255, 255, 0, 0, 255, 255, 255, 255, 255}, 0, {}},
      {"run-length 24-bit, bottom right", 10, 24, 0x10, {}, 0, 0, {}, 3, 2,
       {0x02, 1, 2, 3, 4, 5, 6, 7, 8, 9, 0x82, 0, 0, 9},
       {0, 0, 9, 255, 0, 0, 9, 255, 0, 0, 9, 255, 7, 8, 9, 255, 4, 5, 6, 255, 1, 2, 3, 255}, 0, {}},
      {"grey run-length, top right", 11, 8, 0x30, {}, 0, 0, {}, 2, 2, {0x02, 1, 2, 3, 0x80, 4}, {2, 1, 4, 3}, 0, {}},
  };
  for (const auto& c : cases) {
    const uint16 mapLength = uint16(c.mapBits ? c.map.size() / ((c.mapBits + 7) / 8) : 0);
    Bytes h = TgaHeader(c.type, uint16(c.width), uint16(c.height), c.depth, c.descriptor, c.mapBits ? 1 : 0,
                        mapLength, c.mapBits);
    h[0] = uint8(c.id.size());
    nImbrix::PutLE16(&h[3], c.mapFirst);
    const Bytes file = Cat(Cat(Cat(h, c.id), c.map), c.data);
    for (uint32 chunk : {0u, 18u}) {
      Decoded d = DecodeWith(file, 0, 0, chunk);
      ASSERT_TRUE(d.ok) << c.name << " " << chunk;
      EXPECT_EQ(d.pixels, c.pixels) << c.name << " " << chunk;
      EXPECT_EQ(d.record->alphaBits, c.alphaBits) << c.name;
      EXPECT_EQ(d.record->compressed, (c.type & 8) ? 1 : 0) << c.name;
      for (const auto& [index, entry] : c.entries) {
        const ImbrixPaletteEntry& p = d.record->palette[index];
        EXPECT_EQ(Bytes({p.blue, p.green, p.red, p.alpha}), entry) << c.name << " entry " << index;
      }
    }
    Bytes cut = file;
    cut.pop_back();
    EXPECT_FALSE(DecodeWith(cut).ok) << c.name;
  }
  // Colour-mapped pixels of 16 bits index a map the palette cannot hold: the
  // file is refused, not read as true colour.
  for (uint8 type : {1, 9}) {
    const Bytes header = TgaHeader(type, 2, 1, 16, 0x20, 1, 2, 24);
    const Bytes mapped16 = Cat(Cat(header, Bytes(6, 0x40)), {0x01, 0x00, 0x00, 0x00});
    EXPECT_FALSE(DecodeWith(mapped16).record) << int(type);
  }
}

// Pixel data in codings the reader does not decode is refused, not shown as
// plain rows: a JPEG or PNG image inside the file, and OS/2's Huffman and
// 24-bit run-length coding (after its 64-byte header).
TEST(Bmp, CodingsThatAreNotDecodedAreRefused) {
  const Bytes png = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
  const Bytes jpeg = {0xFF, 0xD8, 0xFF, 0xE0, 0, 16, 'J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 1};
  const struct {
    const char* name;
    uint32 header;
    uint16 bits;
    uint32 compression;
    Bytes data;
  } cases[] = {
      {"embedded PNG", 40, 0, 5, png},        {"embedded JPEG", 124, 0, 4, jpeg},
      {"OS/2 Huffman", 64, 1, 3, Bytes(64, 0)}, {"OS/2 24-bit runs", 64, 24, 4, Bytes(64, 0)},
  };
  for (const auto& c : cases) {
    Bytes b = HandMadeBmp(c.header, 4, 4, c.bits, c.compression, 0, CountingPalette(c.bits == 1 ? 2 : 0, 4), {}, {});
    b.insert(b.end(), c.data.begin(), c.data.end());
    b.resize(b.size() + 1100, 0);  // room for any palette and rows a plain reading would take
    EXPECT_FALSE(DecodeWith(b).record) << c.name;
    EXPECT_FALSE(DecodeWith(b).ok) << c.name;
  }
}

// What the BMP writer makes of every buffer it takes, at widths around the
// four-byte row padding and the eight pixels of a 1-bit byte, reads back to
// the same pixels: indices of 1, 4 and 8 bits (run-length coded or not) with
// their palettes, and 32-bit pixels as 16-bit 5-5-5 and 5-6-5, 24-bit,
// 32-bit and bit-field files, to within the file's channel depth.
TEST(Bmp, WrittenFilesOfEveryKindReadBack) {
  for (sint32 w : {1, 2, 3, 4, 5, 7, 8, 9, 13}) {
    const sint32 h = 3;
    for (sint32 fileBits : {1, 4, 8}) {
      for (sint32 compressed : {0, 1}) {
        const sint32 entries = 1 << fileBits;
        RecordPtr r = NewRecord(w, h, 8);
        r->fileBits = fileBits;
        r->compressed = compressed;
        r->paletteCount = entries;
        for (sint32 i = 0; i < entries; ++i) r->palette[i] = {uint8(i), uint8(255 - i), uint8(i * 3), 255};
        Bytes idx(size_t(w) * h);
        for (size_t i = 0; i < idx.size(); ++i) idx[i] = uint8((i / 3 * 7 + i % 2) % entries);
        Bytes file = EncodeWith(kImbrixRowBMP, r.get(), idx.data());
        ASSERT_FALSE(file.empty()) << w << " " << fileBits;
        EXPECT_EQ(file[28], fileBits) << w;
        Decoded d = DecodeWith(file);
        ASSERT_TRUE(d.ok) << w << " " << fileBits << " " << compressed;
        EXPECT_EQ(d.pixels, idx) << w << " " << fileBits << " " << compressed;
        ASSERT_EQ(d.record->paletteCount, entries);
        for (sint32 i = 0; i < entries; ++i) {
          const ImbrixPaletteEntry& p = d.record->palette[i];
          ASSERT_EQ(Bytes({p.blue, p.green, p.red, p.alpha}), (Bytes{uint8(i), uint8(255 - i), uint8(i * 3), 255}));
        }
      }
    }
    const struct {
      uint32 subFormat;
      sint32 alpha, red, green, blue;
      uint16 fileBits;
      sint32 tolerance[4];  // blue, green, red, alpha
      bool keepsAlpha;
    } kinds[] = {
        {0, 0, 5, 5, 5, 16, {5, 5, 5, 0}, false}, {4, 0, 5, 6, 5, 16, {5, 3, 5, 0}, false},
        {0, 0, 8, 8, 8, 24, {0, 0, 0, 0}, false}, {0, 8, 8, 8, 8, 32, {0, 0, 0, 0}, false},
        {2, 8, 8, 8, 8, 32, {0, 0, 0, 0}, true},  {2, 0, 5, 6, 5, 16, {5, 3, 5, 0}, false},
        {3, 0, 6, 6, 6, 32, {3, 3, 3, 0}, false}, {3, 0, 5, 6, 5, 16, {5, 3, 5, 0}, false},
    };
    Bytes px(size_t(w) * h * 4);
    for (size_t i = 0; i < px.size(); ++i) px[i] = uint8(i * 41 + 3);
    for (const auto& k : kinds) {
      RecordPtr r = NewRecord(w, h, 32, k.alpha);
      r->redBits = k.red;
      r->greenBits = k.green;
      r->blueBits = k.blue;
      r->subFormat = k.subFormat;
      Bytes file = EncodeWith(kImbrixRowBMP, r.get(), px.data());
      ASSERT_FALSE(file.empty()) << w << " " << k.subFormat;
      EXPECT_EQ(file[28], k.fileBits) << w << " " << k.subFormat << " " << k.green;
      Decoded d = DecodeWith(file);
      ASSERT_TRUE(d.ok) << w << " " << k.subFormat;
      for (size_t i = 0; i < px.size(); ++i) {
        const sint32 c = sint32(i % 4);
        const sint32 want = c == 3 && !k.keepsAlpha ? 255 : px[i];
        ASSERT_NEAR(d.pixels[i], want, k.tolerance[c]) << w << " " << k.subFormat << " " << k.green << " at " << i;
      }
    }
  }
}

// What the Targa writer makes of every buffer it takes, at odd widths and
// with and without run-length packets, reads back to the same pixels:
// indices with a grey palette (grey levels), with colour maps of 16, 24 and
// 32 bits, and 32-bit pixels as 16-, 24- and 32-bit true colour.
TEST(Targa, WrittenFilesOfEveryKindReadBack) {
  for (sint32 w : {1, 2, 3, 5, 130, 131}) {
    const sint32 h = 3;
    for (sint32 compressed : {0, 1}) {
      const struct {
        const char* name;
        sint32 alpha, rgbBits;
        bool grey;
        uint8 type, mapBits;
      } maps[] = {
          {"grey", 0, 8, true, 3, 0},  {"16-bit map", 1, 5, false, 1, 16},
          {"24-bit map", 0, 8, false, 1, 24}, {"32-bit map", 8, 8, false, 1, 32},
      };
      for (const auto& m : maps) {
        RecordPtr r = NewRecord(w, h, 8, m.alpha);
        r->redBits = r->greenBits = r->blueBits = m.rgbBits;
        r->compressed = compressed;
        r->paletteCount = 256;
        for (sint32 i = 0; i < 256; ++i) {
          const uint8 a = m.alpha == 8 ? uint8(i) : m.alpha == 1 ? uint8(i % 2 ? 255 : 0) : 255;
          r->palette[i] = m.grey ? ImbrixPaletteEntry{uint8(i), uint8(i), uint8(i), 255}
                                 : ImbrixPaletteEntry{uint8(i * 8), uint8(255 - i * 8), uint8(i * 16), a};
        }
        Bytes idx(size_t(w) * h);
        for (size_t i = 0; i < idx.size(); ++i) idx[i] = uint8(i % 7 < 4 ? 9 : i * 13);
        Bytes file = EncodeWith(kImbrixRowTGA, r.get(), idx.data());
        ASSERT_FALSE(file.empty()) << m.name;
        EXPECT_EQ(file[2], m.type | (compressed ? 8 : 0)) << m.name;
        EXPECT_EQ(file[7], m.grey ? 32 : m.mapBits) << m.name;
        Decoded d = DecodeWith(file);
        ASSERT_TRUE(d.ok) << m.name << " " << w << " " << compressed;
        ASSERT_EQ(d.record->bufferBits, 8);
        for (size_t i = 0; i < idx.size(); ++i) {
          const ImbrixPaletteEntry& want = r->palette[idx[i]];
          const ImbrixPaletteEntry& got = d.record->palette[d.pixels[i]];
          const sint32 tol = m.rgbBits == 5 ? 8 : 0;  // 5-bit entries keep the top five bits
          ASSERT_NEAR(got.blue, want.blue, tol) << m.name << " " << w << " at " << i;
          ASSERT_NEAR(got.green, want.green, tol) << m.name << " " << w << " at " << i;
          ASSERT_NEAR(got.red, want.red, tol) << m.name << " " << w << " at " << i;
          ASSERT_EQ(got.alpha, want.alpha) << m.name << " " << w << " at " << i;
        }
      }
      const struct {
        sint32 alpha, rgbBits;
        uint8 depth;
      } trues[] = {{0, 5, 16}, {1, 5, 16}, {0, 8, 24}, {8, 8, 32}};
      Bytes px(size_t(w) * h * 4);
      for (size_t i = 0; i < px.size(); ++i) px[i] = uint8(i % 9 < 5 ? 200 : i * 37);
      for (const auto& k : trues) {
        RecordPtr r = NewRecord(w, h, 32, k.alpha);
        r->redBits = r->greenBits = r->blueBits = k.rgbBits;
        r->compressed = compressed;
        Bytes file = EncodeWith(kImbrixRowTGA, r.get(), px.data());
        ASSERT_FALSE(file.empty()) << int(k.depth);
        EXPECT_EQ(file[16], k.depth);
        Decoded d = DecodeWith(file);
        ASSERT_TRUE(d.ok) << int(k.depth) << " " << w << " " << compressed;
        for (size_t i = 0; i < px.size(); ++i) {
          const bool alpha = i % 4 == 3;
          // 16-bit true colour reads opaque; 24-bit has no alpha.
          const sint32 want = alpha && k.depth != 32 ? 255 : px[i];
          ASSERT_NEAR(d.pixels[i], want, k.rgbBits == 5 && !alpha ? 8 : 0)
              << int(k.depth) << " " << w << " " << compressed << " at " << i;
        }
      }
    }
  }
}

// ---------------------------------------------------------------------------
// Seeded files of every variant against reference decoders written from the
// format definitions, one pixel at a time; then the same files cut short at
// every byte, which either fail or give what the reference gives for them.

namespace {

struct RefImage {
  bool ok = false;
  sint32 width = 0, height = 0, bufBytes = 0, alphaBits = 0;
  Bytes pixels;  // top row first
  ImbrixPaletteEntry palette[256] = {};
};

struct tbRng {
  uint32 state;
  uint32 operator()(uint32 n) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state % n;
  }
};

uint8 Five(uint32 v) { return uint8((v & 31) * 255 / 31); }

RefImage RefTarga(const Bytes& f) {
  RefImage img;
  if (f.size() < 18) return img;
  const uint32 idLength = f[0], mapType = f[1], type = f[2], mapFirst = f[3] | f[4] << 8,
               mapLength = f[5] | f[6] << 8, entryBits = f[7], width = f[12] | f[13] << 8,
               height = f[14] | f[15] << 8, depth = f[16], desc = f[17];
  const uint32 entryBytes = (entryBits + 7) / 8;
  size_t at = 18 + idLength;
  const size_t mapAt = at;
  if (mapType == 1) at += size_t(mapLength) * entryBytes;
  img.width = sint32(width);
  img.height = sint32(height);
  img.bufBytes = depth == 8 ? 1 : 4;
  if (depth == 8) {
    if (mapType == 1) {
      if (at > f.size()) return img;
      img.alphaBits = entryBits == 32 ? 8 : (entryBits <= 16 && (desc & 15) == 1) ? 1 : 0;
      for (uint32 i = 0; i < mapLength && mapFirst + i < 256; ++i) {
        const uint8* e = &f[mapAt + i * entryBytes];
        ImbrixPaletteEntry& p = img.palette[mapFirst + i];
        if (entryBits == 24) p = {e[0], e[1], e[2], 255};
        else if (entryBits == 32) p = {e[0], e[1], e[2], e[3]};
        else {
          const uint32 v = e[0] | e[1] << 8;
          p = {Five(v), Five(v >> 5), Five(v >> 10), uint8(img.alphaBits == 1 && !(v & 0x8000) ? 0 : 255)};
        }
      }
    } else {
      for (int i = 0; i < 256; ++i) img.palette[i] = {uint8(i), uint8(i), uint8(i), 255};
    }
  } else {
    img.alphaBits = depth == 32 || ((type & 7) == 3 && depth == 16) ? 8 : 0;
  }
  // All pixels in file order: packets run on across row ends.
  const uint32 bytes = (depth + 7) / 8, total = width * height;
  Bytes seq;
  while (seq.size() < size_t(total) * bytes) {
    uint32 n = 1, copies = 1;
    if (type & 8) {
      if (at >= f.size()) return img;
      const uint8 h = f[at++];
      if (h & 0x80) copies = (h & 0x7F) + 1;
      else n = (h & 0x7F) + 1;
    } else {
      n = total;
    }
    for (uint32 i = 0; i < n && seq.size() < size_t(total) * bytes; ++i) {
      if (at + bytes > f.size()) return img;
      for (uint32 c = 0; c < copies; ++c) seq.insert(seq.end(), f.begin() + at, f.begin() + at + bytes);
      at += bytes;
    }
  }
  img.pixels.assign(size_t(total) * img.bufBytes, 0);
  for (uint32 r = 0; r < height; ++r)
    for (uint32 c = 0; c < width; ++c) {
      const uint8* s = &seq[(size_t(r) * width + c) * bytes];
      const uint32 y = (desc & 0x20) ? r : height - 1 - r, x = (desc & 0x10) ? width - 1 - c : c;
      uint8* d = &img.pixels[(size_t(y) * width + x) * img.bufBytes];
      switch (depth) {
        case 8: d[0] = s[0]; break;
        case 15:
        case 16: {
          if ((type & 7) == 3) {  // a grey level and an alpha byte
            d[0] = d[1] = d[2] = s[0], d[3] = s[1];
            break;
          }
          const uint32 v = s[0] | s[1] << 8;
          d[0] = Five(v), d[1] = Five(v >> 5), d[2] = Five(v >> 10), d[3] = 255;
          break;
        }
        case 24: d[0] = s[0], d[1] = s[1], d[2] = s[2], d[3] = 255; break;
        default: std::memcpy(d, s, 4); break;
      }
    }
  img.ok = true;
  return img;
}

// A Targa file of the given kind with seeded contents: pixels in short
// repeats so that run packets occur, packets of 1 to 128 pixels that cross
// row ends (the last may run past the image).
Bytes SeededTarga(tbRng& rng, uint8 type, uint8 depth, uint8 desc, uint8 entryBits, uint16 w, uint16 h) {
  const uint16 mapFirst = uint16(rng(3) ? rng(200) : 0), mapLength = uint16(1 + rng(300));
  Bytes f = TgaHeader(type, w, h, depth, desc, (type & 7) == 1 ? 1 : 0, (type & 7) == 1 ? mapLength : 0,
                      (type & 7) == 1 ? entryBits : 0, sint16(rng(100)) - 50, sint16(rng(100)) - 50);
  f[0] = uint8(rng(4) ? rng(30) : 0);
  nImbrix::PutLE16(&f[3], (type & 7) == 1 ? mapFirst : 0);
  for (uint32 i = 0; i < f[0]; ++i) f.push_back(uint8('a' + i % 26));
  if ((type & 7) == 1)
    for (uint32 i = 0; i < uint32(mapLength) * ((entryBits + 7) / 8); ++i) f.push_back(uint8(rng(256)));
  const uint32 bytes = (depth + 7) / 8, total = uint32(w) * h;
  auto pixel = [&] {
    Bytes p(bytes);
    for (auto& b : p) b = uint8(rng(256));
    return p;
  };
  if (!(type & 8)) {
    for (uint32 i = 0; i < total * bytes; ++i) f.push_back(uint8(rng(256)));
    return f;
  }
  for (uint32 done = 0; done < total;) {
    const uint32 n = rng(4) ? 1 + rng(12) : 1 + rng(128);
    if (rng(2)) {
      f.push_back(uint8(0x80 | (n - 1)));
      const Bytes p = pixel();
      f.insert(f.end(), p.begin(), p.end());
    } else {
      f.push_back(uint8(n - 1));
      for (uint32 i = 0; i < n; ++i) {
        const Bytes p = pixel();
        f.insert(f.end(), p.begin(), p.end());
      }
    }
    done += n;
  }
  return f;
}

// The codec's reading of `file` against the reference's.
void ExpectAsReference(const Decoded& d, const RefImage& ref, bool palette, const std::string& what) {
  ASSERT_EQ(d.ok, ref.ok) << what;
  if (!ref.ok) return;
  ASSERT_EQ(d.record->width, ref.width) << what;
  ASSERT_EQ(d.record->height, ref.height) << what;
  ASSERT_EQ(d.record->bufferBits, ref.bufBytes * 8) << what;
  EXPECT_EQ(d.record->alphaBits, ref.alphaBits) << what;
  for (size_t i = 0; i < ref.pixels.size(); ++i)
    ASSERT_EQ(d.pixels[i], ref.pixels[i]) << what << " byte " << i << " (pixel " << i / ref.bufBytes << ")";
  if (palette)
    for (int i = 0; i < 256; ++i) {
      const ImbrixPaletteEntry &a = d.record->palette[i], &b = ref.palette[i];
      ASSERT_EQ(Bytes({a.blue, a.green, a.red, a.alpha}), Bytes({b.blue, b.green, b.red, b.alpha}))
          << what << " palette " << i;
    }
}

}  // namespace

TEST(Targa, SeededFilesOfEveryKindDecodeAsTheReference) {
  tbRng rng{0x5EED7A};
  const struct {
    uint8 type, depth, entryBits;
  } kinds[] = {{1, 8, 15}, {1, 8, 16}, {1, 8, 24}, {1, 8, 32}, {9, 8, 15}, {9, 8, 16}, {9, 8, 24}, {9, 8, 32},
               {2, 15, 0}, {2, 16, 0}, {2, 24, 0}, {2, 32, 0}, {10, 15, 0}, {10, 16, 0}, {10, 24, 0}, {10, 32, 0},
               {3, 8, 0},  {11, 8, 0}, {3, 16, 0}, {11, 16, 0}};
  const uint16 widths[] = {1, 2, 7, 8, 11, 31, 33, 64, 129, 300};
  for (const auto& k : kinds)
    for (uint8 desc : {0x00, 0x01, 0x08, 0x10, 0x20, 0x30, 0x21, 0x18})
      for (uint16 w : widths) {
        const uint16 h = uint16(1 + rng(5));
        const Bytes file = SeededTarga(rng, k.type, k.depth, desc, k.entryBits, w, h);
        const std::string what = "type " + std::to_string(k.type) + " depth " + std::to_string(k.depth) + "/" +
                                 std::to_string(k.entryBits) + " desc " + std::to_string(desc) + " " +
                                 std::to_string(w) + "x" + std::to_string(h);
        const RefImage ref = RefTarga(file);
        ASSERT_TRUE(ref.ok) << what;
        for (uint32 chunk : {0u, 5u, 1000u}) ExpectAsReference(DecodeWith(file, 0, 0, chunk), ref, k.depth == 8, what);
      }
}

TEST(Targa, FilesCutAtEveryByteFailOrReadAsTheReference) {
  tbRng rng{0xC07};
  const struct {
    uint8 type, depth, entryBits;
  } kinds[] = {{9, 8, 16}, {1, 8, 24}, {10, 24, 0}, {10, 32, 0}, {10, 16, 0}, {2, 24, 0}, {11, 8, 0}};
  for (const auto& k : kinds) {
    const Bytes file = SeededTarga(rng, k.type, k.depth, 0x20, k.entryBits, 37, 3);
    for (size_t n = 0; n < file.size(); ++n) {
      const Bytes cut(file.begin(), file.begin() + n);
      const RefImage ref = RefTarga(cut);
      for (uint32 chunk : {0u, 7u})
        ExpectAsReference(DecodeWith(cut, kImbrixRowTGA, 0, chunk), ref, k.depth == 8,
                          "type " + std::to_string(k.type) + " cut at " + std::to_string(n));
    }
  }
}

namespace {

uint32 FieldShift(uint32 m) {
  uint32 s = 0;
  while (m && !(m >> s & 1)) ++s;
  return s;
}
sint32 FieldWidth(uint32 m) {
  sint32 n = 0;
  for (uint32 s = FieldShift(m); s < 32 && (m >> s & 1); ++s) ++n;
  return n;
}
uint8 FieldValue(uint32 word, uint32 mask, sint32 bits) {
  if (!mask || bits <= 0) return 0;
  const uint64 v = (word & mask) >> FieldShift(mask), top = (uint64(1) << bits) - 1;
  const uint64 c = (v * 255 + (uint64(1) << (bits - 1))) / top;
  return uint8(std::min<uint64>(c, 255));
}

RefImage RefBmp(const Bytes& f) {
  RefImage img;
  auto u16 = [&](size_t at) { return uint32(f[at] | f[at + 1] << 8); };
  auto u32 = [&](size_t at) { return u16(at) | u16(at + 2) << 16; };
  if (f.size() < 18 || f[0] != 'B' || f[1] != 'M') return img;
  const uint32 offset = u32(10), hs = u32(14);
  if (hs < 12 || f.size() < 14 + std::min<uint32>(hs, 108)) return img;
  sint32 w, h;
  uint32 bits, comp = 0, used = 0;
  if (hs == 12) {
    w = sint32(u16(18)), h = sint32(u16(20)), bits = u16(24);
  } else {
    w = sint32(u32(18)), h = sint32(u32(22)), bits = u16(28), comp = u32(30), used = u32(46);
  }
  if (bits == 0) bits = 8;
  uint32 masks[4] = {0, 0, 0, 0};
  bool fields = false;
  if (hs == 40 && comp == 3) {
    if (f.size() < 66) return img;
    masks[0] = u32(54), masks[1] = u32(58), masks[2] = u32(62);
    fields = true;
  } else if (comp == 3 && hs >= 52 && hs != 64) {
    masks[0] = u32(54), masks[1] = u32(58), masks[2] = u32(62);
    if (hs >= 56) masks[3] = u32(66);
    fields = true;
  }
  const uint32 rows = uint32(h < 0 ? -h : h);
  img.width = w;
  img.height = sint32(rows);
  img.bufBytes = bits <= 8 ? 1 : 4;
  sint32 widths[4] = {8, 8, 8, 0};
  uint32 palCount = 0;
  if (bits <= 8) {
    palCount = std::min<uint32>(used ? used : 1u << bits, 256);
    const size_t entry = hs == 12 ? 3 : 4, at = 14 + hs + (hs == 40 && comp == 3 ? 12 : 0);
    if (at + palCount * entry > f.size()) return img;
    bool allZero = true, translucent = false;
    for (uint32 i = 0; i < palCount; ++i) {
      const uint8* e = &f[at + i * entry];
      img.palette[i] = {e[0], e[1], e[2], entry == 4 ? e[3] : uint8(255)};
      allZero = allZero && img.palette[i].alpha == 0;
      translucent = translucent || img.palette[i].alpha != 255;
    }
    if (entry == 3 || allZero)
      for (uint32 i = 0; i < palCount; ++i) img.palette[i].alpha = 255;
    else
      img.alphaBits = translucent ? 8 : 0;
  } else if (fields) {
    for (int i = 0; i < 3; ++i) widths[i] = FieldWidth(masks[i]);
    widths[3] = bits == 32 ? FieldWidth(masks[3]) : 0;
    if (bits != 32) masks[3] = 0;
    img.alphaBits = widths[3];
  } else if (bits == 16) {
    masks[0] = 0x7C00, masks[1] = 0x3E0, masks[2] = 0x1F;
    widths[0] = widths[1] = widths[2] = 5;
  } else {
    masks[0] = 0xFF0000, masks[1] = 0xFF00, masks[2] = 0xFF;
  }
  size_t at = offset;
  if (!at) {
    if (hs == 12) at = bits > 8 ? 26 : 26 + 3 * palCount;
    else if (hs == 108) at = 122;
    else if (hs == 40 && comp == 3) at = 66;
    else at = bits > 8 ? 54 : 54 + 4 * palCount;
  }
  img.pixels.assign(size_t(w) * rows * img.bufBytes, 0);
  auto rowAt = [&](uint32 y) { return &img.pixels[size_t(h > 0 ? rows - 1 - y : y) * w * img.bufBytes]; };
  // Pixels of 1, 4, 8 or 24 bits from `src` into a row.
  auto expand = [&](uint8* out, const uint8* src, sint32 count) {
    for (sint32 x = 0; x < count; ++x) {
      if (bits == 1) out[x] = (src[x / 8] >> (7 - x % 8)) & 1;
      else if (bits == 4) out[x] = x % 2 ? src[x / 2] & 15 : src[x / 2] >> 4;
      else if (bits == 8) out[x] = src[x];
      else {
        std::memcpy(out + x * 4, src + x * 3, 3);
        out[x * 4 + 3] = 255;
      }
    }
  };
  if (comp == 1 || comp == 2) {
    if (bits == 16 || bits == 32) return img.ok = true, img;  // not decoded: zero rows
    auto take = [&](size_t n) {
      const bool there = at + n <= f.size();
      at += n;
      return there;
    };
    bool owed = false;  // a filled row's end of line may follow it
    for (uint32 y = 0; y < rows; ++y) {
      uint8* out = rowAt(y);
      sint32 x = 0;
      bool ended = false;
      while (x < w) {
        if (!take(2)) return img;
        const uint32 count = f[at - 2], value = f[at - 1];
        const bool wasOwed = owed;
        owed = false;
        if (count) {
          uint8 px[3] = {uint8(value), 0, 0};
          if (bits == 24) {
            if (!take(2)) return img;
            px[1] = f[at - 2], px[2] = f[at - 1];
          }
          for (uint32 i = 0; i < count && x < w; ++i, ++x) {
            if (bits == 1) out[x] = (value >> (7 - i % 8)) & 1;
            else if (bits == 4) out[x] = uint8(i % 2 ? value & 15 : value >> 4);
            else if (bits == 8) out[x] = uint8(value);
            else out[x * 4] = px[0], out[x * 4 + 1] = px[1], out[x * 4 + 2] = px[2], out[x * 4 + 3] = 255;
          }
          continue;
        }
        if (value == 1) return img.ok = true, img;
        if (value == 0) {
          if (wasOwed) continue;
          ended = true;
          break;
        }
        if (value == 2) {
          if (!take(2)) return img;
          x += f[at - 2];
          if (f[at - 1]) {
            y += f[at - 1];
            if (y >= rows) return img.ok = true, img;
            out = rowAt(y);
          }
          continue;
        }
        const size_t n = ((bits * value + 15) / 8) & ~size_t(1);
        if (!take(n)) return img;
        const sint32 k = std::min<sint32>(sint32(value), w - x);
        expand(out + size_t(x) * img.bufBytes, &f[at - n], k);
        x += k;
      }
      owed = !ended;
    }
    return img.ok = true, img;
  }
  const size_t rowBytes = (size_t(bits) * w + 31) / 32 * 4;
  for (uint32 y = 0; y < rows; ++y, at += rowBytes) {
    if (at + rowBytes > f.size()) return img;
    uint8* out = rowAt(y);
    const uint8* src = &f[at];
    if (bits <= 8 || bits == 24) {
      expand(out, src, w);
      continue;
    }
    for (sint32 x = 0; x < w; ++x) {
      const uint32 word = bits == 16 ? uint32(src[x * 2] | src[x * 2 + 1] << 8)
                                     : uint32(src[x * 4] | src[x * 4 + 1] << 8 | src[x * 4 + 2] << 16) |
                                           uint32(src[x * 4 + 3]) << 24;
      uint8* d = out + x * 4;
      d[2] = FieldValue(word, masks[0], widths[0]);
      d[1] = FieldValue(word, masks[1], widths[1]);
      d[0] = FieldValue(word, masks[2], widths[2]);
      d[3] = masks[3] ? FieldValue(word, masks[3], widths[3]) : 255;
    }
  }
  return img.ok = true, img;
}

// A contiguous mask of `width` bits from `shift`.
uint32 Mask(uint32 width, uint32 shift) { return width ? uint32(((uint64(1) << width) - 1) << shift) : 0; }

// A BMP of the given kind with seeded contents. Run-length data mixes runs
// that may pass the row's end, absolute runs, end-of-line markers (after
// rows that filled up or not, and alone for empty rows), deltas and
// sometimes an end-of-bitmap.
Bytes SeededBmp(tbRng& rng, uint32 hs, uint16 bits, uint32 comp, sint32 w, sint32 h, bool zeroOffset) {
  const uint32 maskBytes = hs == 40 && comp == 3 ? 12 : 0;
  uint32 palCount = 0;
  uint32 used = 0;
  if (bits <= 8) {
    palCount = 1u << bits;
    if (hs != 12 && rng(2)) palCount = used = 1 + rng(palCount);  // shorter than the depth allows
  }
  const uint32 entry = hs == 12 ? 3 : 4;
  const uint32 gap = zeroOffset ? 0 : rng(3) * 5;
  Bytes f(14 + hs + maskBytes, 0);
  f[0] = 'B', f[1] = 'M';
  nImbrix::PutLE32(&f[10], zeroOffset ? 0 : uint32(14 + hs + maskBytes + palCount * entry + gap));
  nImbrix::PutLE32(&f[14], hs);
  if (hs == 12) {
    nImbrix::PutLE16(&f[18], uint32(w)), nImbrix::PutLE16(&f[20], uint32(h));
    nImbrix::PutLE16(&f[22], 1), nImbrix::PutLE16(&f[24], bits);
  } else {
    nImbrix::PutLE32(&f[18], uint32(w)), nImbrix::PutLE32(&f[22], uint32(h));
    nImbrix::PutLE16(&f[26], 1), nImbrix::PutLE16(&f[28], bits);
    nImbrix::PutLE32(&f[30], comp), nImbrix::PutLE32(&f[46], used);
    if (comp == 3) {
      // Fields of 1 to 11 bits in a random order, packed from a random start.
      const uint32 room = bits;
      uint32 fw[4];
      uint32 total = 0;
      for (int i = 0; i < 4; ++i) {
        fw[i] = rng(4) ? 1 + rng(room / 3) : 0;
        if (total + fw[i] > room) fw[i] = 0;
        total += fw[i];
      }
      uint32 shift = rng(room - total + 1);
      uint32 m[4] = {};
      int order[4] = {0, 1, 2, 3};
      for (int i = 3; i > 0; --i) std::swap(order[i], order[rng(uint32(i) + 1)]);
      for (int i : order) {
        m[i] = Mask(fw[i], shift);
        shift += fw[i];
      }
      for (int i = 0; i < (hs >= 56 ? 4 : 3); ++i) nImbrix::PutLE32(&f[54 + 4 * i], m[i]);
    }
  }
  const int alphaKind = int(rng(3));  // palette fourth bytes: zero, opaque, mixed
  for (uint32 i = 0; i < palCount; ++i) {
    f.insert(f.end(), {uint8(rng(256)), uint8(rng(256)), uint8(rng(256))});
    if (entry == 4) f.push_back(alphaKind == 0 ? 0 : alphaKind == 1 ? 255 : uint8(rng(256)));
  }
  f.resize(f.size() + gap, 0x77);
  const uint32 rows = uint32(h < 0 ? -h : h);
  if (comp == 1 || comp == 2) {
    const uint32 pixelBytes = bits == 24 ? 3 : 1;
    bool filled = false;
    for (uint32 y = 0; y < rows; ++y) {
      sint32 x = 0;
      const bool empty = rng(8) == 0;
      // The filled row's end of line, which must come before an empty row's.
      if (filled && (empty || rng(2))) f.insert(f.end(), {0, 0});
      filled = false;
      if (empty) {
        f.insert(f.end(), {0, 0});
        continue;
      }
      while (x < w) {
        const uint32 op = rng(16);
        if (op < 7) {
          const uint32 n = 1 + (rng(3) ? rng(std::min<uint32>(255, uint32(w - x) + 3)) : rng(255));
          f.push_back(uint8(n));
          for (uint32 i = 0; i < pixelBytes; ++i) f.push_back(uint8(rng(256)));
          x += sint32(n);
        } else if (op < 13) {
          const uint32 n = 3 + rng(std::min<uint32>(253, uint32(w - x) + 3));
          f.insert(f.end(), {0, uint8(n)});
          const size_t bytes = ((bits * n + 15) / 8) & ~size_t(1);
          for (size_t i = 0; i < bytes; ++i) f.push_back(uint8(rng(256)));
          x += sint32(n);
        } else if (op == 13 && x > 0) {
          f.insert(f.end(), {0, 0});
          break;
        } else if (op == 14) {
          const uint8 dx = uint8(rng(4)), dy = uint8(rng(5) == 0 ? 1 : 0);
          f.insert(f.end(), {0, 2, dx, dy});
          x += dx;
          y += dy;
        } else if (rng(8) == 0) {
          f.insert(f.end(), {0, 1});
          return f;
        }
      }
      filled = x >= w;
    }
    if (rng(2)) f.insert(f.end(), {0, 1});
    return f;
  }
  const size_t rowBytes = (size_t(bits) * w + 31) / 32 * 4;
  for (size_t i = 0; i < rowBytes * rows; ++i) f.push_back(uint8(rng(256)));
  return f;
}

}  // namespace

TEST(Bmp, SeededFilesOfEveryKindDecodeAsTheReference) {
  tbRng rng{0xB17F1E1D};
  const struct {
    uint32 header;
    uint16 bits;
    uint32 compression;
  } kinds[] = {
      {12, 1, 0},   {12, 4, 0},   {12, 8, 0},   {12, 24, 0},  {40, 1, 0},   {40, 4, 0},   {40, 8, 0},
      {40, 16, 0},  {40, 24, 0},  {40, 32, 0},  {40, 16, 3},  {40, 32, 3},  {40, 8, 1},   {40, 4, 2},
      {40, 24, 1},  {40, 1, 1},   {40, 16, 1},  {56, 32, 3},  {56, 16, 3},  {108, 8, 0},  {108, 16, 3},
      {108, 32, 3}, {108, 16, 0}, {108, 24, 0}, {108, 8, 1},  {108, 4, 2},  {124, 32, 3}, {124, 1, 0},
      {124, 8, 1},
  };
  for (const auto& k : kinds)
    for (sint32 w : {1, 2, 3, 5, 8, 9, 17, 31, 64, 301})
      for (bool topDown : {false, true}) {
        if (k.header == 12 && topDown) continue;  // core sizes are unsigned
        const sint32 h = sint32(1 + rng(6)) * (topDown ? -1 : 1);
        const bool zeroOffset = rng(4) == 0 && k.header != 56 && k.header != 124;
        const Bytes file = SeededBmp(rng, k.header, k.bits, k.compression, w, h, zeroOffset);
        const std::string what = "header " + std::to_string(k.header) + " bits " + std::to_string(k.bits) +
                                 " compression " + std::to_string(k.compression) + " " + std::to_string(w) + "x" +
                                 std::to_string(h) + (zeroOffset ? " without offset" : "");
        const RefImage ref = RefBmp(file);
        ASSERT_TRUE(ref.ok) << what;
        for (uint32 chunk : {0u, 3u, 1100u}) {
          const Decoded d = DecodeWith(file, 0, 0, chunk);
          ExpectAsReference(d, ref, k.bits <= 8, what + " chunk " + std::to_string(chunk));
        }
      }
}

TEST(Bmp, FilesCutAtEveryByteFailOrReadAsTheReference) {
  tbRng rng{0xCC};
  const struct {
    uint32 header;
    uint16 bits;
    uint32 compression;
  } kinds[] = {{12, 4, 0}, {40, 8, 1}, {40, 4, 2}, {40, 24, 1}, {40, 16, 3}, {108, 32, 3}, {40, 24, 0}};
  for (const auto& k : kinds) {
    const Bytes file = SeededBmp(rng, k.header, k.bits, k.compression, 13, 3, false);
    for (size_t n = 0; n < file.size(); ++n) {
      const Bytes cut(file.begin(), file.begin() + n);
      const RefImage ref = RefBmp(cut);
      for (uint32 chunk : {0u, 7u})
        ExpectAsReference(DecodeWith(cut, kImbrixRowBMP, 0, chunk), ref, k.bits <= 8,
                          "header " + std::to_string(k.header) + " bits " + std::to_string(k.bits) + " cut at " +
                              std::to_string(n));
    }
  }
}

namespace {

// Run-length packets of one Targa row as the writer must make them: `same`
// compares whole buffer pixels, `pixel` gives a pixel's file bytes.
Bytes RefTargaPackets(sint32 width, bool wideDepth, const std::function<bool(sint32, sint32)>& same,
                      const std::function<Bytes(sint32)>& pixel) {
  auto run = [&](sint32 at) {
    sint32 n = at < width ? 1 : 0;
    while (at + n < width && n < 128 && same(at, at + n)) ++n;
    return n;
  };
  Bytes out;
  for (sint32 x = 0; x < width;) {
    const sint32 b = run(x);
    if (b > 2 || (b == 2 && (wideDepth || run(x + 2) > 1))) {
      out.push_back(uint8(0x80 | (b - 1)));
      const Bytes p = pixel(x);
      out.insert(out.end(), p.begin(), p.end());
      x += b;
      continue;
    }
    sint32 n = 1;
    while (n < 128 && x + n < width && !(run(x + n) > 2 || (wideDepth && run(x + n) > 1))) ++n;
    if (width - (x + n) <= 3) n = width - x;
    n = std::min(n, 128);
    out.push_back(uint8(n - 1));
    for (sint32 i = 0; i < n; ++i) {
      const Bytes p = pixel(x + i);
      out.insert(out.end(), p.begin(), p.end());
    }
    x += n;
  }
  return out;
}

// Seeded pixels with runs of every length (so that packets of all sizes
// occur) between stretches of noise.
Bytes RunsAndNoise(tbRng& rng, size_t count, size_t bytes, uint32 values) {
  Bytes px;
  while (px.size() < count * bytes) {
    const size_t n = rng(3) ? 1 + rng(6) : 1 + rng(300);
    Bytes p(bytes);
    for (auto& b : p) b = uint8(rng(values));
    for (size_t i = 0; i < n; ++i) {
      if (rng(3) == 0 && n < 8)
        for (auto& b : p) b = uint8(rng(values));
      px.insert(px.end(), p.begin(), p.end());
    }
  }
  px.resize(count * bytes);
  return px;
}

}  // namespace

TEST(Targa, WrittenFilesReadByTheReferenceAndPackedAsDefined) {
  tbRng rng{0x7A76A};
  for (sint32 w : {1, 2, 3, 4, 5, 127, 128, 129, 131, 300})
    for (sint32 compressed : {0, 1}) {
      const sint32 h = 1 + sint32(rng(4));
      // Indices: grey palettes, maps of 16, 24 and 32 bits, a first entry
      // past 0; then 32-bit pixels as 16-, 24- and 32-bit true colour.
      for (int kind = 0; kind < 7; ++kind) {
        const bool indexed = kind < 4;
        const sint32 alpha = kind == 1 || kind == 4 ? 1 : kind == 3 || kind == 6 ? 8 : 0;
        const sint32 rgb = kind == 1 || kind == 4 ? 5 : 8;
        RecordPtr r = NewRecord(w, h, indexed ? 8 : 32, alpha);
        r->redBits = r->greenBits = r->blueBits = rgb;
        r->compressed = compressed;
        r->xOrigin = sint32(rng(50));
        r->yOrigin = -sint32(rng(50));
        if (indexed) {
          r->firstPaletteEntry = kind == 0 ? 0 : sint32(rng(40));
          r->paletteCount = 256 - r->firstPaletteEntry - sint32(rng(20));
          for (int i = 0; i < 256; ++i) {
            const uint8 v = uint8(rng(256));
            r->palette[i] = kind == 0 ? ImbrixPaletteEntry{v, v, v, 255}
                                      : ImbrixPaletteEntry{uint8(rng(256)), uint8(rng(256)), uint8(rng(256)),
                                                           alpha == 8 ? uint8(rng(256)) : alpha ? uint8(rng(2) * 255) : uint8(255)};
          }
        }
        const size_t bytes = indexed ? 1 : 4;
        const Bytes px = RunsAndNoise(rng, size_t(w) * h, bytes, indexed ? 256 : (rng(2) ? 256 : 3));
        const Bytes file = EncodeWith(kImbrixRowTGA, r.get(), px.data());
        const std::string what = "kind " + std::to_string(kind) + " " + std::to_string(w) + "x" +
                                 std::to_string(h) + (compressed ? " packed" : "");
        ASSERT_GE(file.size(), 18u) << what;
        const RefImage ref = RefTarga(file);
        ASSERT_TRUE(ref.ok) << what;
        const uint8 depth = file[16];
        EXPECT_EQ(depth, indexed ? 8 : kind == 4 ? 16 : kind == 5 ? 24 : 32) << what;
        EXPECT_EQ(nImbrix::GetLE16(&file[8]), uint32(r->xOrigin)) << what;
        EXPECT_EQ(nImbrix::GetLE16(&file[10]), uint32(-r->yOrigin)) << what;
        EXPECT_EQ(nImbrix::GetLE16(&file[3]), uint32(r->firstPaletteEntry)) << what;
        EXPECT_EQ(nImbrix::GetLE16(&file[5]), uint32(r->paletteCount)) << what;
        for (size_t i = 0; i < size_t(w) * h; ++i) {
          const uint8* s = &px[i * bytes];
          if (indexed) {
            if (kind == 0) {
              ASSERT_EQ(ref.pixels[i], r->palette[s[0]].green) << what << " pixel " << i;
              continue;
            }
            ASSERT_EQ(ref.pixels[i], s[0]) << what << " pixel " << i;
            continue;
          }
          const uint8* d = &ref.pixels[i * 4];
          for (int c = 0; c < 3; ++c)
            ASSERT_EQ(d[c], depth == 16 ? Five(s[c] >> 3) : s[c]) << what << " pixel " << i << " channel " << c;
          ASSERT_EQ(d[3], depth == 32 ? s[3] : 255) << what << " pixel " << i;
        }
        // The colour map holds entries first .. first + count - 1, each in
        // the map's depth.
        if (indexed && kind > 0)
          for (sint32 i = r->firstPaletteEntry; i < r->firstPaletteEntry + r->paletteCount; ++i) {
            const ImbrixPaletteEntry &got = ref.palette[i], &want = r->palette[i];
            const bool five = kind == 1;
            ASSERT_EQ(got.blue, five ? Five(want.blue >> 3) : want.blue) << what << " entry " << i;
            ASSERT_EQ(got.green, five ? Five(want.green >> 3) : want.green) << what << " entry " << i;
            ASSERT_EQ(got.red, five ? Five(want.red >> 3) : want.red) << what << " entry " << i;
            ASSERT_EQ(got.alpha, kind == 2 ? 255 : want.alpha) << what << " entry " << i;
          }
        if (!compressed) continue;
        // Packets as defined, rows bottom up.
        const size_t fileBytes = indexed ? 1 : depth / 8;
        Bytes want(file.begin(), file.end() - ptrdiff_t(0));
        want.resize(18 + (file[1] ? size_t(r->paletteCount) * ((file[7] + 7) / 8) : 0));
        for (sint32 y = h - 1; y >= 0; --y) {
          const uint8* row = &px[size_t(y) * w * bytes];
          const Bytes packets = RefTargaPackets(
              w, !indexed, [&](sint32 a, sint32 b) { return std::memcmp(row + a * bytes, row + b * bytes, bytes) == 0; },
              [&](sint32 x) {
                const uint8* s = row + x * bytes;
                if (kind == 0) return Bytes{r->palette[s[0]].green};
                if (indexed) return Bytes{s[0]};
                if (depth == 16) {
                  const uint32 v = uint32(alpha ? s[3] >> 7 : 1) << 15 | uint32(s[2] >> 3) << 10 |
                                   uint32(s[1] >> 3) << 5 | uint32(s[0] >> 3);
                  return Bytes{uint8(v), uint8(v >> 8)};
                }
                return Bytes(s, s + fileBytes);
              });
          want.insert(want.end(), packets.begin(), packets.end());
        }
        ASSERT_EQ(file, want) << what;
      }
    }
}

TEST(Bmp, WrittenFilesReadByTheReferenceAndPackedAsDefined) {
  tbRng rng{0xB33F};
  for (sint32 w : {1, 2, 3, 4, 5, 7, 8, 9, 31, 255, 256, 259, 300})
    for (int kind = 0; kind < 11; ++kind) {
      // 0-3: indices of 1, 4 and 8 bits, and 8 bits run-length coded; then
      // 32-bit pixels: 5-5-5, 5-6-5, 24-bit, 32-bit, the 108-byte header with
      // alpha, bit fields after a 40-byte header, 108-byte 5-6-5.
      const sint32 h = 1 + sint32(rng(3));
      const bool indexed = kind < 4;
      const sint32 fileBits = kind == 0 ? 1 : kind == 1 ? 4 : 8;
      const struct {
        uint32 subFormat;
        sint32 a, r, g, b;
      } deep[] = {{0, 0, 5, 5, 5}, {4, 0, 5, 6, 5}, {0, 0, 8, 8, 8}, {0, 8, 8, 8, 8},
                  {2, 8, 8, 8, 8}, {3, 2, 6, 7, 4}, {2, 0, 5, 6, 5}};
      RecordPtr r = NewRecord(w, h, indexed ? 8 : 32);
      if (indexed) {
        r->fileBits = fileBits;
        r->compressed = kind == 3;
        r->paletteCount = sint32(1 + rng(1u << fileBits));
        r->alphaBits = rng(2) ? 8 : 0;
        for (auto& p : r->palette) p = {uint8(rng(256)), uint8(rng(256)), uint8(rng(256)), uint8(rng(256))};
      } else {
        const auto& k = deep[kind - 4];
        r->subFormat = k.subFormat;
        r->alphaBits = k.a, r->redBits = k.r, r->greenBits = k.g, r->blueBits = k.b;
      }
      r->resolution = float32(rng(600));
      const size_t bytes = indexed ? 1 : 4;
      const Bytes px = RunsAndNoise(rng, size_t(w) * h, bytes, indexed ? 1u << fileBits : (rng(2) ? 256 : 2));
      const Bytes file = EncodeWith(kImbrixRowBMP, r.get(), px.data());
      const std::string what = "kind " + std::to_string(kind) + " " + std::to_string(w) + "x" + std::to_string(h);
      ASSERT_GE(file.size(), 54u) << what;
      const RefImage ref = RefBmp(file);
      ASSERT_TRUE(ref.ok) << what;
      EXPECT_EQ(nImbrix::GetLE32(&file[2]), file.size()) << what;
      EXPECT_EQ(nImbrix::GetLE32(&file[22]), uint32(h)) << what;
      const uint32 ppm = uint32(r->resolution * 39.37008 + 0.5);
      EXPECT_EQ(nImbrix::GetLE32(&file[38]), ppm) << what;
      EXPECT_EQ(nImbrix::GetLE32(&file[42]), ppm) << what;
      const uint32 offset = nImbrix::GetLE32(&file[10]);
      EXPECT_EQ(nImbrix::GetLE32(&file[34]), file.size() - offset) << what;
      if (indexed) {
        EXPECT_EQ(nImbrix::GetLE16(&file[28]), uint32(fileBits)) << what;
        EXPECT_EQ(nImbrix::GetLE32(&file[46]), uint32(r->paletteCount)) << what;
        ASSERT_EQ(ref.pixels, px) << what;
        for (sint32 i = 0; i < r->paletteCount; ++i) {
          const ImbrixPaletteEntry &got = ref.palette[i], &want = r->palette[i];
          ASSERT_EQ(Bytes({got.blue, got.green, got.red}), Bytes({want.blue, want.green, want.red})) << what;
          if (r->alphaBits) {
            ASSERT_EQ(got.alpha, want.alpha) << what << " entry " << i;
          }
        }
        if (kind == 3) {
          Bytes rows;
          for (sint32 y = h - 1; y >= 0; --y) {
            const Bytes row = RefBmpRle8Row(&px[size_t(y) * w], w);
            rows.insert(rows.end(), row.begin(), row.end());
          }
          EXPECT_EQ(nImbrix::GetLE32(&file[30]), 1u) << what;
          ASSERT_EQ(Bytes(file.begin() + offset, file.end()), rows) << what;
        }
        continue;
      }
      // Each channel c of width n is stored as (c (2^n - 1) + 128) / 255 and
      // read back as (v 255 + 2^(n - 1)) / (2^n - 1).
      const auto& k = deep[kind - 4];
      const uint32 bits = nImbrix::GetLE16(&file[28]);
      const bool alphaKept = ref.alphaBits > 0;
      for (size_t i = 0; i < size_t(w) * h; ++i) {
        const uint8* s = &px[i * 4];
        const uint8* d = &ref.pixels[i * 4];
        const sint32 widths[3] = {bits == 24 ? 8 : k.b, bits == 24 ? 8 : k.g, bits == 24 ? 8 : k.r};
        for (int c = 0; c < 3; ++c) {
          const sint32 n = std::min(widths[c], 8);
          const uint32 top = (1u << n) - 1, v = (s[c] * top + 128) / 255;
          ASSERT_EQ(d[c], std::min<uint32>(255, (v * 255 + (1u << (n - 1))) / top)) << what << " pixel " << i << " " << c;
        }
        if (alphaKept) {
          const sint32 n = ref.alphaBits;
          const uint32 top = (1u << n) - 1, v = (s[3] * top + 128) / 255;
          ASSERT_EQ(d[3], std::min<uint32>(255, (v * 255 + (1u << (n - 1))) / top)) << what << " pixel " << i;
        } else {
          ASSERT_EQ(d[3], 255) << what << " pixel " << i;
        }
      }
    }
}
