// Format-converting rectangle copies: every table cell against the channel
// model and (plain cells) pixman's SRC, the edge cases, overlapping copies.
#include "draw2d/JQConvertRect.h"
#include "draw2d_test_support.h"

#ifdef JQ_HAVE_PIXMAN
#include <pixman.h>
#endif

using namespace d2test;

namespace {

constexpr sint32 kCodes[] = {4, 5, 6, 7, 8, 9};

std::vector<uint8> RandomPixels(std::mt19937& rng, size_t bytes) {
  std::vector<uint8> v(bytes);
  for (auto& b : v) b = uint8(rng());
  return v;
}

#ifdef JQ_HAVE_PIXMAN
pixman_format_code_t PixmanFormat(sint32 code) {
  switch (code) {
    case 4: return PIXMAN_x1r5g5b5;
    case 5: return PIXMAN_r5g6b5;
    case 6: return PIXMAN_a1r5g5b5;
    case 7: return PIXMAN_a4r4g4b4;
    case 8: return PIXMAN_x8r8g8b8;
    default: return PIXMAN_a8r8g8b8;
  }
}
// The bits of a destination format that carry a channel (X bits excluded).
uint32 ChannelMask(sint32 code) { return code == 4 ? 0x7FFF : code == 8 ? 0x00FFFFFF : 0xFFFFFFFF; }
#endif

}  // namespace

TEST(ConvertRect, EveryCellMatchesTheChannelModelAndPixmanSrc) {
  std::mt19937 rng(7);
  // An odd width gives 16-bit rows of 74 bytes, no multiple of four, so row padding is exercised.
  constexpr sint32 w = 37, h = 5;
  for (sint32 dst : kCodes) {
    for (sint32 src : kCodes) {
      for (bool keyed : {false, true}) {
        SCOPED_TRACE(testing::Message() << dst << " <- " << src << (keyed ? " keyed" : ""));
        const uint32 sb = BytesOf(src), db = BytesOf(dst);
        // Rounding up to four bytes keeps the strides valid for pixman, which takes only multiples
        // of four. The extra 4 and 8 make the two pitches differ even for equal pixel sizes, so
        // mixing them up shows. With 2-byte pixels 74 rounds to 76, giving 80 and 84; with 4-byte
        // pixels 148 gives 152 and 156.
        const sint32 sp = ((w * sint32(sb) + 3) & ~3) + 4, dp = ((w * sint32(db) + 3) & ~3) + 8;  // padded rows
        std::vector<uint8> source = RandomPixels(rng, size_t(sp) * h);
        const std::vector<uint8> before = RandomPixels(rng, size_t(dp) * h);
        // Key: the masked value of a pixel that occurs, with other alpha or
        // X bits on some copies of it.
        const uint32 key = Load(&source[0], sb);
        if (keyed) {
          // Pixel 0 supplies the key, and every fourth pixel from index 3 is made to match it.
          // Index 39, for example, is x 2 in row 1.
          for (sint32 i = 3; i < w * h; i += 4) {
            const sint32 x = i % w, y = i / w;
            // Bits inside the key mask come from the key, bits outside it are random. The key goes
            // to the converter unmasked, so both sides of its comparison have to be masked for
            // these pixels to be skipped.
            Store(&source[size_t(y) * sp + x * sb], sb, (uint32(rng()) & ~GetFormatKeyMask(src)) | (key & GetFormatKeyMask(src)));
          }
        }
        std::vector<uint8> out = before;
        ASSERT_TRUE(ConvertRect(out.data(), dp, dst, source.data(), sp, src, w, h, keyed ? &key : nullptr));
        for (sint32 y = 0; y < h; ++y) {
          for (sint32 x = 0; x < w; ++x) {
            const uint32 s = Load(&source[size_t(y) * sp + x * sb], sb);
            const uint32 old = Load(&before[size_t(y) * dp + x * db], db);
            const bool skipped = keyed && (s & GetFormatKeyMask(src)) == (key & GetFormatKeyMask(src));
            const uint32 expected = skipped ? old : ModelConvert(dst, src, s) & (db == 2 ? 0xFFFF : 0xFFFFFFFF);
            ASSERT_EQ(Load(&out[size_t(y) * dp + x * db], db), expected) << "pixel " << x << "," << y;
          }
          // Bytes past the row are untouched.
          ASSERT_EQ(0, std::memcmp(&out[size_t(y) * dp + w * db], &before[size_t(y) * dp + w * db], dp - w * db));
        }
#ifdef JQ_HAVE_PIXMAN
        // The SRC operator has no colour key, so pixman can only confirm the plain cells.
        if (keyed) continue;
        std::vector<uint8> ref = before;
        // Both images borrow the vectors' memory, so the unref calls below free only the image
        // objects and ref can still be read afterwards.
        pixman_image_t* si = pixman_image_create_bits(PixmanFormat(src), w, h, reinterpret_cast<uint32_t*>(source.data()), sp);
        pixman_image_t* di = pixman_image_create_bits(PixmanFormat(dst), w, h, reinterpret_cast<uint32_t*>(ref.data()), dp);
        pixman_image_composite32(PIXMAN_OP_SRC, si, nullptr, di, 0, 0, 0, 0, 0, 0, w, h);
        pixman_image_unref(si);
        pixman_image_unref(di);
        // The model sets the X bits of codes 4 and 8. The mask removes them here, so that only
        // real channels have to agree with pixman.
        for (sint32 y = 0; y < h; ++y)
          for (sint32 x = 0; x < w; ++x)
            ASSERT_EQ(Load(&out[size_t(y) * dp + x * db], db) & ChannelMask(dst),
                      Load(&ref[size_t(y) * dp + x * db], db) & ChannelMask(dst))
                << "pixman, pixel " << x << "," << y;
#endif
      }
    }
  }
}

TEST(ConvertRect, TableSharesTheCellsWithTheSameWork) {
  // Indexes are destination, source, then 0 for plain and 1 for keyed.
  const auto cell = [](sint32 d, sint32 s, int k) { return kFormatConvertTable[d - 4][s - 4][k]; };
  for (int k : {0, 1}) {
    // Destinations 4 and 8 store no alpha, so it makes no difference whether the source has alpha
    // or X bits above the same colour fields.
    for (sint32 d : {4, 8}) {
      EXPECT_EQ(cell(d, 4, k), cell(d, 6, k));
      EXPECT_EQ(cell(d, 8, k), cell(d, 9, k));
    }
  }
  EXPECT_EQ(cell(5, 5, 0), cell(6, 6, 0));
  EXPECT_EQ(cell(5, 5, 0), cell(7, 7, 0));
  EXPECT_NE(cell(5, 5, 1), cell(7, 7, 1));  // keyed copies use their own masks
  EXPECT_EQ(GetFormatConverter(9, 5, true), cell(9, 5, 1));
}

TEST(ConvertRect, EdgeCases) {
  uint8 dst[8] = {}, src[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  const uint8 zero[8] = {};
  // Codes outside 4 to 9 and empty sizes: false, nothing written.
  for (auto [d, s, w, h] : {std::array<sint32, 4>{2, 9, 1, 1}, {9, 3, 1, 1}, {10, 9, 1, 1}, {9, 9, 0, 1},
                            {9, 9, 1, 0}, {0, 5, 1, 1}}) {
    EXPECT_FALSE(ConvertRect(dst, 8, d, src, 8, s, w, h, nullptr)) << d << " " << s;
    EXPECT_EQ(0, std::memcmp(dst, zero, 8));
  }
  struct Case {
    sint32 dst, src;
    uint32 in, out;
  } cases[] = {
      {7, 9, 0x807F7F00 | 0x00FF0000, 0x8F70},  // alpha 128, red 255, green 127, blue 0
      {9, 6, 0x801F, 0xFF0000FF},
      {9, 6, 0x001F, 0x000000FF},
      {9, 7, 0x5A3C, 0x55AA33CC},
      {8, 7, 0x5A3C, 0xFFAA33CC},
      {4, 6, 0x001F, 0x801F},
      {5, 6, 0xFFFF, 0xFFFF},
      {6, 4, 0x0000, 0x8000},
  };
  // Two traces: 0x5A3C in code 7 multiplies each nibble by 17, so A, 3 and C become AA, 33 and CC,
  // and alpha 5 becomes 55. In 0x801F of code 6 the single alpha bit becomes FF and blue 31
  // becomes (31 << 3) | (31 >> 2) = 255.
  for (const Case& c : cases) {
    uint32 in = c.in, out = 0;
    ASSERT_TRUE(ConvertRect(&out, 4, c.dst, &in, 4, c.src, 1, 1, nullptr));
    // A 2-byte destination fills only half of out, so the other half is masked off before
    // comparing.
    EXPECT_EQ(out & (BytesOf(c.dst) == 2 ? 0xFFFF : 0xFFFFFFFF), c.out) << c.dst << " <- " << c.src;
  }
  // Keys: R5G6B5 compares all 16 bits; A1R5G5B5 ignores the alpha bit.
  struct KeyCase {
    sint32 src;
    uint16 key, pixel;
    bool skipped;
  } keys[] = {{5, 0x001F, 0x801F, false}, {5, 0x801F, 0x801F, true}, {6, 0x001F, 0x801F, true},
              {6, 0x001F, 0x001F, true}, {6, 0x801F, 0x001F, true}, {7, 0x0123, 0xF123, true}};
  for (const KeyCase& k : keys) {
    // 0x1234 is a sentinel: if it survives, the pixel was skipped. The one case that must not skip
    // writes 0x801F, so the two outcomes can't be confused.
    uint16 in = k.pixel, out = 0x1234;
    const uint32 key = k.key;
    ASSERT_TRUE(ConvertRect(&out, 2, 5, &in, 2, k.src, 1, 1, &key));
    EXPECT_EQ(out == 0x1234, k.skipped) << k.src << " key " << k.key << " pixel " << k.pixel;
  }
}

TEST(ConvertRect, OverlappingCopiesInEveryDirection) {
  constexpr sint32 w = 16, h = 8, pitch = w * 4;
  struct Case {
    const char* what;
    sint32 dx, dy;
  } cases[] = {{"down", 0, 1}, {"up", 0, -1}, {"right", 3, 0}, {"left", -3, 0}, {"down right", 2, 2},
               {"up left", -1, -2}, {"one pixel right", 1, 0}};
  for (const Case& c : cases) {
    std::vector<uint32> image(w * h);
    for (sint32 i = 0; i < w * h; ++i) image[i] = 0xFF000000u | uint32(i * 2654435761u >> 8);
    const std::vector<uint32> original = image;
    // Copy the rectangle (4,2)-(12,6) by (dx, dy) within the same buffer.
    const sint32 sx = 4, sy = 2, cw = 8, ch = 4;
    uint32* src = &image[sy * w + sx];
    // Every offset keeps the 8 x 4 target inside the 16 x 8 image. The right copying order depends
    // on the direction: with dy 1, writing the top row first would overwrite the second source row
    // before it is read, and with dx 1 the same happens from pixel to pixel.
    uint32* dst = &image[(sy + c.dy) * w + sx + c.dx];
    ASSERT_TRUE(ConvertRect(dst, pitch, 9, src, pitch, 9, cw, ch, nullptr)) << c.what;
    for (sint32 y = 0; y < ch; ++y)
      for (sint32 x = 0; x < cw; ++x)
        ASSERT_EQ(image[(sy + c.dy + y) * w + sx + c.dx + x], original[(sy + y) * w + sx + x])
            << c.what << " at " << x << "," << y;

    // And through a converting routine (9 -> 8 sets the top byte; same pixel size).
    image = original;
    src = &image[sy * w + sx];
    dst = &image[(sy + c.dy) * w + sx + c.dx];
    ASSERT_TRUE(ConvertRect(dst, pitch, 8, src, pitch, 9, cw, ch, nullptr));
    for (sint32 y = 0; y < ch; ++y)
      for (sint32 x = 0; x < cw; ++x)
        ASSERT_EQ(image[(sy + c.dy + y) * w + sx + c.dx + x], original[(sy + y) * w + sx + x] | 0xFF000000u)
            << c.what << " (converting) at " << x << "," << y;
  }
  // Negative pitches: rows go upwards in memory.
  uint16 column[4] = {0x1111, 0x2222, 0x3333, 0x4444}, out[4] = {};
  // Destination rows start at out[3] and step back one element each while the source steps
  // forward, so the column arrives reversed.
  ASSERT_TRUE(ConvertRect(&out[3], -2, 5, &column[0], 2, 5, 1, 4, nullptr));
  EXPECT_EQ(out[0], 0x4444);
  EXPECT_EQ(out[3], 0x1111);
}
