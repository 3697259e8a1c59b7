// Span blitters of the 16-bit destinations: edge cases of the routines and
// fills, the cells the tables share, pixman as an oracle. (Every cell is
// compared with the reference model in span_test.cpp.)
#include "draw2d/blit/JQSpanBlitter.h"
#include "draw2d_test_support.h"
#include "span_model.h"

#ifdef JQ_HAVE_PIXMAN
#include <pixman.h>
#endif

using namespace spanmodel;

namespace {

// The constructor points buffer into the vector's own storage, so a copied object would still
// write to the first one's pixels, and growing data would leave bits dangling. Assigning a list of
// the same length, as Fills does, reuses the storage and keeps the pointer valid.
struct Pixels16 {
  explicit Pixels16(sint32 w, sint32 h = 1) : data(size_t(w) * h), buffer{nullptr, w * 2, w, h, 5, 2} {
    buffer.bits = reinterpret_cast<uint8*>(data.data());
  }
  std::vector<uint16> data;
  cJQPixelBuffer buffer;
};

// Runs one table cell on a single pixel and returns what it leaves there. The row is twice the
// kind plus the keyed bit, so keyed kind 4 is row 9; the bare op as column selects direct
// sampling.
uint32 One16(const cJQSpanTable& table, int kind, bool keyed, int op, uint32 raw, uint32 dest, uint32 colour,
             uint32 key = 0) {
  uint32 source = raw;  // little-endian: the low bytes serve the narrower kinds
  cJQPixelBuffer src{reinterpret_cast<uint8*>(&source), 4, 1, 1, 0, sint32(KindBytes(kind))};
  Pixels16 d(1);
  d.data[0] = uint16(dest);
  cJQSpanParams p;
  p.kind = kind;
  p.keyFlag = keyed;
  p.color = colour;
  p.colorKey = key;
  const cJQSpan span = cJQSpan::Make(0, 0, 1);
  table.Routine(uint32(keyed) + 2 * uint32(kind), uint32(op))(&span, 1, d.buffer, src, p);
  return d.data[0];
}

struct Case {
  const char* what;
  int kind;
  bool keyed;
  int op;
  uint32 raw, dest, colour, key, expected;
};

void Check(const cJQSpanTable& table, std::initializer_list<Case> cases) {
  for (const Case& c : cases)
    EXPECT_EQ(One16(table, c.kind, c.keyed, c.op, c.raw, c.dest, c.colour, c.key), c.expected)
        << c.what << std::hex << " got";
}

}  // namespace

// The cases around 0x80 pin the weight rule alpha / 8 + alpha / 128. White over black at 0x80 has
// weight 17: each colour field is (17 * 31 + 16) / 32 = 16 and bit 15 is (17 + 16) / 32 = 1,
// giving 0xC210. At 0x7F the weight is 15, the fields become 15 and bit 15 rounds to 0, giving
// 0x3DEF.
TEST(Span16, EdgeCasesOf1555Cells) {
  // With premultiplied alpha 7 the weight is 0, so the destination stays whole and the source is
  // added: fields 2, 4, 6 plus 1, 1, 1 give 3, 5, 7, or 0x8CA7 with bit 15. Key 0xF123 can't equal
  // a 4444 pixel cut to 12 bits, so that pixel is drawn, while 0x9234 cut to 15 bits meets key
  // 0x1234 and is skipped. The keyed A8 pixel is drawn although it equals the key.
  Check(kSpanTable1555, {
      {"blend weight 0", 5, false, kSpanOpBlend, 0xFFFFFF, 0x1234, 0x07000000, 0, 0x1234},
      {"blend weight 32", 4, false, kSpanOpBlend, 0x00FFFFFF, 0x1234, 0xF8000000, 0, 0xFFFF},
      {"white at 0x80", 5, false, kSpanOpBlend, 0xFFFFFF, 0x0000, 0x80000000, 0, 0xC210},
      {"white at 0x7F", 5, false, kSpanOpBlend, 0xFFFFFF, 0x0000, 0x7F000000, 0, 0x3DEF},
      {"blend ignores bit 15", 1, false, kSpanOpBlend, 0x7FFF, 0x0000, 0x80000000, 0, 0xC210},
      {"premul alpha below 8", 4, false, kSpanOpModulatePremulBlend, 0x07102030, 0x8421, 0xFFFFFFFF, 0, 0x8CA7},
      {"premul opaque", 4, false, kSpanOpModulatePremulBlend, 0xFF102030, 0x7FFF, 0xFFFFFFFF, 0, 0x8886},
      {"modulate 8888 0x88 by white", 4, false, kSpanOpModulate, 0xFF888888, 0, 0xFFFFFFFF, 0, 0xC631},
      {"copy 8888 0x88", 4, false, kSpanOpCopy, 0xFF888888, 0, 0, 0, 0xC631},
      {"modulate 4444 0xF888 by white", 0, false, kSpanOpModulate, 0xF888, 0, 0xFFFFFFFF, 0, 0xC631},
      {"modulate keeps 1555", 1, false, kSpanOpModulate, 0x1234, 0, 0xFFFFFFFF, 0, 0x1234},
      {"modulate keeps 565", 3, false, kSpanOpModulate, 0xABCD, 0, 0xFFFFFFFF, 0, Convert1555(3, 0xABCD)},
      {"modulate opaque at 0x7F", 2, false, kSpanOpModulate, 0x7FFF, 0, 0x7FFFFFFF, 0, 0x7FFF},
      {"modulate opaque at 0x80", 2, false, kSpanOpModulate, 0x7FFF, 0, 0x80FFFFFF, 0, 0xFFFF},
      {"modulate-blend clear bit", 1, false, kSpanOpModulateBlend, 0x7FFF, 0x1234, 0xFFFFFFFF, 0, 0x1234},
      {"modulate-blend set bit", 1, false, kSpanOpModulateBlend, 0x9234, 0x0000, 0xFFFFFFFF, 0, 0x9234},
      {"copy keeps bit 15", 1, false, kSpanOpCopy, 0x1234, 0, 0, 0, 0x1234},
      {"copy x555 sets bit 15", 2, false, kSpanOpCopy, 0x1234, 0, 0, 0, 0x9234},
      {"copy 4444 0x7FFF", 0, false, kSpanOpCopy, 0x7FFF, 0, 0, 0, 0x7FFF},
      {"copy 4444 0x8FFF", 0, false, kSpanOpCopy, 0x8FFF, 0, 0, 0, 0xFFFF},
      {"copy A8 0x80", 6, false, kSpanOpCopy, 0x80, 0, 0, 0, 0xFFFF},
      {"copy A8 0x7F", 6, true, kSpanOpCopy, 0x7F, 0, 0, 0x7F, 0x7FFF},
      {"key 4444 alpha bits", 0, true, kSpanOpCopy, 0xF123, 0x5555, 0, 0xF123, Convert1555(0, 0xF123)},
      {"key 1555 bit 15", 1, true, kSpanOpCopy, 0x9234, 0x5555, 0, 0x1234, 0x5555},
      {"key 565 whole", 3, true, kSpanOpBlend, 0x8000, 0x5555, 0xFF000000, 0x8000, 0x5555},
      {"key 8888 low 24", 4, true, kSpanOpModulate, 0x00ABCDEF, 0x5555, 0xFFFFFFFF, 0xABCDEF, 0x5555},
  });
}

// There is no alpha field, so a copy or modulation writes colour even from a source with alpha 0,
// as 0x0888 shows. Green has six bits: white over black at 0x80 gives green (17 * 63 + 16) / 32 =
// 33 beside red and blue at 16, which packs to 0x8430.
TEST(Span16, EdgeCasesOf565Cells) {
  // The premultiplied row with alpha 7 checks the clamp: its weight is 0, so full source fields
  // 31, 63, 31 are added to 1, 2, 1 and must stop at their maxima instead of carrying into the
  // next field.
  Check(kSpanTable565, {
      {"blend weight 0", 5, false, kSpanOpBlend, 0xFFFFFF, 0x1234, 0x07000000, 0, 0x1234},
      {"blend weight 32", 4, false, kSpanOpBlend, 0x00123456, 0x1234, 0xFF000000, 0, Convert565(4, 0x123456)},
      {"white at 0x80 over black", 5, false, kSpanOpBlend, 0xFFFFFF, 0x0000, 0x80000000, 0, 0x8430},
      {"premul alpha below 8", 4, false, kSpanOpModulatePremulBlend, 0x07F8FCF8, 0x0841, 0xFFFFFFFF, 0, 0xFFFF},
      {"premul opaque", 4, false, kSpanOpModulatePremulBlend, 0xFF102030, 0xFFFF, 0xFFFFFFFF, 0, Pack565({255, 16, 32, 48})},
      {"modulate 8888 0x88 by white", 4, false, kSpanOpModulate, 0xFF888888, 0, 0xFFFFFFFF, 0, 0x8C51},
      {"modulate 4444 0x0888 by white", 0, false, kSpanOpModulate, 0x0888, 0, 0xFFFFFFFF, 0, 0x8C51},
      {"copy 8888 0x88", 4, false, kSpanOpCopy, 0xFF888888, 0, 0, 0, 0x8C51},
      {"modulate keeps 565", 3, false, kSpanOpModulate, 0xABCD, 0, 0xFFFFFFFF, 0, 0xABCD},
      {"modulate-blend clear bit", 1, false, kSpanOpModulateBlend, 0x7FFF, 0x1234, 0xFFFFFFFF, 0, 0x1234},
      {"modulate-blend set bit", 1, false, kSpanOpModulateBlend, 0xFFFF, 0x1234, 0xFFFFFFFF, 0, Pack565({255, 255, 255, 255})},
      {"copy A8", 6, false, kSpanOpCopy, 0x00, 0x1234, 0, 0, 0xFFFF},
      {"key 4444 alpha bits", 0, true, kSpanOpCopy, 0xF123, 0x5555, 0, 0xF123, Convert565(0, 0xF123)},
      {"key 565 whole", 3, true, kSpanOpCopy, 0x8410, 0x5555, 0, 0x8410, 0x5555},
      {"key x888 low 24", 5, true, kSpanOpCopy, 0x77ABCDEF, 0x5555, 0, 0xABCDEF, 0x5555},
  });
}

// Weights run on a scale of 16: alpha 0x0F gives 0, 0x80 gives 9 and 0xF0 already gives 16. White
// A8 at 0x80 over 0x1234 moves alpha 1 to (16 + 9 * 14 + 8) / 16 = 9 and the colours 2, 3, 4 to 9,
// 10, 10, hence 0x99AA. The A8 byte can be 0 there because a plain blend takes its weight from the
// colour alone.
TEST(Span16, EdgeCasesOf4444Cells) {
  Check(kSpanTable4444, {
      {"copy keeps 4444", 0, false, kSpanOpCopy, 0x1234, 0, 0, 0, 0x1234},
      {"copy A8 0x9C", 6, false, kSpanOpCopy, 0x9C, 0, 0, 0, 0x9FFF},
      {"copy 8888", 4, false, kSpanOpCopy, 0x80FF4020, 0, 0, 0, 0x8F42},
      {"copy x888", 5, false, kSpanOpCopy, 0x80FF4020, 0, 0, 0, 0xFF42},
      {"copy 1555 clear", 1, false, kSpanOpCopy, 0x7FFF, 0, 0, 0, 0x0FFF},
      {"copy x555", 2, false, kSpanOpCopy, 0x4210, 0, 0, 0, 0xF888},
      {"copy 565", 3, false, kSpanOpCopy, 0x8410, 0, 0, 0, 0xF888},
      {"modulate keeps 4444", 0, false, kSpanOpModulate, 0x5A3C, 0, 0xFFFFFFFF, 0, 0x5A3C},
      {"modulate 8888 0x90 by white", 4, false, kSpanOpModulate, 0x90909090, 0, 0xFFFFFFFF, 0, 0x9999},
      {"copy 8888 0x90", 4, false, kSpanOpCopy, 0x90909090, 0, 0, 0, 0x9999},
      {"blend below 0x10", 4, false, kSpanOpBlend, 0xFFFFFFFF, 0x1234, 0x0F000000, 0, 0x1234},
      {"blend 0xF0", 4, false, kSpanOpBlend, 0x00123456, 0x1234, 0xF0000000, 0, 0xF135},
      {"A8 at 0x80 over 0x1234", 6, false, kSpanOpBlend, 0x00, 0x1234, 0x80000000, 0, 0x99AA},
      {"premul transparent sum", 4, false, kSpanOpModulatePremulBlend, 0x00102030, 0x1234, 0xFFFFFFFF, 0, 0x1234 + 0x0123},
      {"premul opaque", 4, false, kSpanOpModulatePremulBlend, 0xFFFFFFFF, 0x1234, 0xFFFFFFFF, 0, 0xFFFF},
      {"premul transparent black", 4, false, kSpanOpModulatePremulBlend, 0x00000000, 0x1234, 0xFFFFFFFF, 0, 0x1234},
      {"key 4444 low 12 bits", 0, true, kSpanOpCopy, 0xF123, 0x5555, 0, 0x0123, 0x5555},
  });
}

// Compares routine addresses, not pixels, so it pins how the tables are filled: giving a cell a
// routine of its own, or merging two, can fail here while the output stays right.
TEST(Span16, SharedCells) {
  for (uint32 sampling = 0; sampling < 3; ++sampling) {
    const uint32 copy = 5 * sampling, modulate = 5 * sampling + kSpanOpModulate;
    // The same-format copies are one plain 16-bit copy in all three tables.
    EXPECT_EQ(kSpanTable1555.Routine(2, copy), kSpanTable565.Routine(6, copy));
    EXPECT_EQ(kSpanTable1555.Routine(2, copy), kSpanTable4444.Routine(0, copy));
    // R5G6B5 shares copies and modulations of the kinds that differ in alpha.
    for (uint32 col : {copy, modulate}) {
      // Rows 2 and 4 are kinds 1 and 2 without a key, and rows 3 and 5 the same kinds with one;
      // rows 8 to 11 repeat this for kinds 4 and 5.
      EXPECT_EQ(kSpanTable565.Routine(2, col), kSpanTable565.Routine(4, col));
      EXPECT_EQ(kSpanTable565.Routine(3, col), kSpanTable565.Routine(5, col));
      EXPECT_EQ(kSpanTable565.Routine(8, col), kSpanTable565.Routine(10, col));
      EXPECT_EQ(kSpanTable565.Routine(9, col), kSpanTable565.Routine(11, col));
      EXPECT_NE(kSpanTable1555.Routine(8, col), kSpanTable1555.Routine(10, col));
      EXPECT_NE(kSpanTable4444.Routine(2, col), kSpanTable4444.Routine(4, col));
    }
    // Sharing stops at copies and modulations: the blends of kinds 1 and 2 stay separate routines,
    // though the model gives them equal results for R5G6B5.
    EXPECT_NE(kSpanTable565.Routine(2, copy + 1), kSpanTable565.Routine(4, copy + 1));
    EXPECT_EQ(kSpanTable565.Routine(12, copy), kSpanTable565.Routine(13, copy));
  }
}

TEST(Span16, Fills) {
  const cJQSpan four = cJQSpan::Make(0, 0, 4), one = cJQSpan::Make(0, 1, 2);
  {  // 1555: the fill keeps bit 15 from the value; gradients set it.
    cJQSpanBlitter1555 b;
    Pixels16 d(4);
    b.FillSpans(&four, 1, d.buffer, 0xABCD1234);
    EXPECT_EQ(d.data, (std::vector<uint16>{0x1234, 0x1234, 0x1234, 0x1234}));
    cJQGradient g{};
    // Gradient channels are 16.16 fixed point in the order blue, green, red, alpha. Red runs 250,
    // 252, 254, 256: the first three give 31 after the shift by 3, and 256 wraps to 0 instead of
    // clamping, which leaves only bit 15 in the last pixel.
    g.start[2] = 250 << 16;
    g.dx[2] = 2 << 16;
    b.GradientSpans(&four, 1, d.buffer, g);
    EXPECT_EQ(d.data, (std::vector<uint16>{0xFC00, 0xFC00, 0xFC00, 0x8000}));
    // Blend fill: 0xFE writes the colour's fields, 0x07 only sets bit 15.
    d.data = {0x1234, 0x1234, 0x1234, 0x1234};
    // Fills have their own weight scale: alpha 0xF8 gives 31 here where a textured blend already
    // reaches 32, and 0xFE is the first alpha that gives 32. The second call covers pixel 1 again,
    // so its weight 0 must leave 0x8ABC as it is.
    b.BlendFillSpans(&one, 1, d.buffer, 0x0ABC, 0xFE000000);
    b.BlendFillSpans(&four, 1, d.buffer, 0x7FFF, 0x07FFFFFF);
    EXPECT_EQ(d.data, (std::vector<uint16>{0x9234, 0x8ABC, 0x9234, 0x9234}));
    // Blend gradient: the alpha level's weight (x 132 >> 26); level 255
    // gives 32, 0 leaves the colour fields.
    cJQGradient white{};
    for (int c = 0; c < 3; ++c) white.start[c] = 0xFF << 16;
    // Level 128 gives 128 * 132 / 1024 = 16.5, cut to 16, so each field is (16 * 31 + 16) / 32 =
    // 16 and the pixel is 0xC210.
    for (auto [level, expected] : {std::pair<sint32, uint16>{255, 0xFFFF}, {0, 0x8000}, {128, 0xC210}}) {
      white.start[3] = level << 16;
      d.data[0] = 0;
      b.BlendGradientSpans(&four, 1, d.buffer, white);
      EXPECT_EQ(d.data[0], expected) << level;
    }
  }
  {  // 565
    cJQSpanBlitter565 b;
    Pixels16 d(4);
    cJQGradient g{};
    g.start[2] = 250 << 16;
    g.dx[2] = 2 << 16;
    b.GradientSpans(&four, 1, d.buffer, g);
    EXPECT_EQ(d.data, (std::vector<uint16>{0xF800, 0xF800, 0xF800, 0x0000}));
    d.data = {0x1234, 0x1234, 0x1234, 0x1234};
    b.BlendFillSpans(&one, 1, d.buffer, 0xABCD, 0xFF000000);
    b.BlendFillSpans(&four, 1, d.buffer, 0xFFFF, 0x07000000);
    EXPECT_EQ(d.data, (std::vector<uint16>{0x1234, 0xABCD, 0x1234, 0x1234}));
    d.data = {0, 0, 0, 0};
    // A textured blend at the same alpha has weight 17 and green 33; the fill's 16 gives green (16
    // * 63 + 16) / 32 = 32, hence 0x8410 and not 0x8430.
    b.BlendFillSpans(&four, 1, d.buffer, 0xFFFF, 0x80000000);  // weight 16
    EXPECT_EQ(d.data[0], 0x8410);
  }
  {  // 4444
    cJQSpanBlitter4444 b;
    Pixels16 d(4);
    b.FillSpans(&four, 1, d.buffer, 0x1234);
    EXPECT_EQ(d.data[3], 0x1234);
    d.data = {0x1234, 0x1234, 0x1234, 0x1234};
    b.BlendFillSpans(&one, 1, d.buffer, 0x0ABC, 0xF8000000);
    b.BlendFillSpans(&four, 1, d.buffer, 0xFFFF, 0x07000000);
    EXPECT_EQ(d.data, (std::vector<uint16>{0xF234, 0xFABC, 0xF234, 0xF234}));
    cJQGradient g{};
    g.start[0] = 0x40 << 16;
    g.start[1] = 0x80 << 16;
    g.start[2] = 0xF0 << 16;
    // Alpha and red step as one number whose top nibble is set to 0xF only at the start of the
    // span. From 0xFF a step of one red level wraps to 0x00, so the second pixel has alpha 0 and
    // the next ones count on as 0x01 and 0x02.
    g.dx[2] = 0x10 << 16;
    b.GradientSpans(&four, 1, d.buffer, g);
    EXPECT_EQ(d.data, (std::vector<uint16>{0xFF84, 0x0084, 0x0184, 0x0284}));  // red carries into alpha
    cJQGradient white{};
    for (int c = 0; c < 3; ++c) white.start[c] = 0xFF << 16;
    for (auto [level, expected] : {std::pair<sint32, uint16>{255, 0xFFFF}, {15, 0xF000}, {16, 0xF111}}) {
      white.start[3] = level << 16;
      d.data[0] = 0;
      b.BlendGradientSpans(&four, 1, d.buffer, white);
      EXPECT_EQ(d.data[0], expected) << level;
    }
  }
  std::unique_ptr<cJQSpanBlitter> made(JQNewSpanBlitter(6));
  EXPECT_NE(dynamic_cast<cJQSpanBlitter1555*>(made.get()), nullptr);
  EXPECT_EQ(JQNewSpanBlitter(3), nullptr);
}

#ifdef JQ_HAVE_PIXMAN
TEST(Span16, AgreeWithPixman) {
  // Copies and conversions bit-exact on the colour fields, blends and
  // modulations within one step of the destination channel's own depth.
  static const pixman_format_code_t kinds[] = {PIXMAN_a4r4g4b4, PIXMAN_a1r5g5b5, PIXMAN_x1r5g5b5, PIXMAN_r5g6b5,
                                               PIXMAN_a8r8g8b8, PIXMAN_x8r8g8b8, PIXMAN_a8};
  // The format tells pixman how to read the same 16-bit words, so the 1555 table runs twice, with
  // bit 15 as alpha and as padding. alphaMask is or-ed into the starting destination to make it
  // opaque.
  struct Target {
    const char* name;
    const cJQSpanTable* table;
    pixman_format_code_t format;
    uint16 colourMask, alphaMask;
    Format16 model;
  } targets[] = {{"565", &kSpanTable565, PIXMAN_r5g6b5, 0xFFFF, 0, k565},
                 {"1555", &kSpanTable1555, PIXMAN_a1r5g5b5, 0x7FFF, 0x8000, k1555},
                 {"x555", &kSpanTable1555, PIXMAN_x1r5g5b5, 0x7FFF, 0, k1555},
                 {"4444", &kSpanTable4444, PIXMAN_a4r4g4b4, 0x0FFF, 0xF000, k4444}};
  std::mt19937 rng(5);
  // The width must stay even: pixman wants row strides in whole 32-bit words, and the 16-bit rows
  // take w * 2 = 80 bytes.
  constexpr sint32 w = 40;
  for (const Target& t : targets) {
    for (int kind = 0; kind < 6; ++kind) {
      std::vector<uint32> source(w);
      for (auto& v : source) v = rng();
      for (int op : {kSpanOpCopy, kSpanOpBlend, kSpanOpModulate}) {
        SCOPED_TRACE(testing::Message() << t.name << " kind " << kind << " op " << op);
        Pixels16 ours(w), ref(w);
        for (sint32 i = 0; i < w; ++i) ours.data[i] = ref.data[i] = uint16(rng() | (t.alphaMask ? t.alphaMask : 0));
        cJQPixelBuffer src{reinterpret_cast<uint8*>(source.data()), w * 4, w, 1, 0, sint32(KindBytes(kind))};
        cJQSpanParams p;
        p.kind = kind;
        // Alpha 0x40: the formats' own weights (8 of 32, 4 of 16) equal
        // pixman's 64/255 within a step; at 0x80 the 5-bit weight 17/32
        // moves a 6-bit green up to two steps from pixman's exact division.
        p.color = op == kSpanOpModulate ? 0xC0FF8040 : 0x40FFFFFF;
        const cJQSpan span = cJQSpan::Make(0, 0, w);
        t.table->Routine(2 * uint32(kind), uint32(op))(&span, 1, ours.buffer, src, p);
        pixman_image_t* s = pixman_image_create_bits(kinds[kind], w, 1, source.data(), w * 4);
        pixman_image_t* d = pixman_image_create_bits(t.format, w, 1, reinterpret_cast<uint32_t*>(ref.data.data()), w * 2);
        if (op == kSpanOpCopy) {
          pixman_image_composite32(PIXMAN_OP_SRC, s, nullptr, d, 0, 0, 0, 0, 0, 0, w, 1);
        } else if (op == kSpanOpModulate) {
          // Every channel times the colour's: a component-alpha mask.
          const pixman_color_t c = {0xFFFF, 0x8080, 0x4040, 0xC0C0};
          pixman_image_t* m = pixman_image_create_solid_fill(&c);
          // Without component alpha, pixman would scale all four channels by the mask's alpha,
          // 0xC0, alone.
          pixman_image_set_component_alpha(m, 1);
          pixman_image_composite32(PIXMAN_OP_SRC, s, m, d, 0, 0, 0, 0, 0, 0, w, 1);
          pixman_image_unref(m);
        } else {
          // The source made opaque, over the destination at the colour's alpha.
          std::vector<uint32> opaque(w);
          // OVER would also weigh the source by its own alpha, but the blend under test uses only
          // the colour's. Copying into a format without alpha first drops it.
          pixman_image_t* o = pixman_image_create_bits(PIXMAN_x8r8g8b8, w, 1, opaque.data(), w * 4);
          pixman_image_composite32(PIXMAN_OP_SRC, s, nullptr, o, 0, 0, 0, 0, 0, 0, w, 1);
          const pixman_color_t a = {0, 0, 0, 0x4040};
          pixman_image_t* m = pixman_image_create_solid_fill(&a);
          pixman_image_composite32(PIXMAN_OP_OVER, o, m, d, 0, 0, 0, 0, 0, 0, w, 1);
          pixman_image_unref(m);
          pixman_image_unref(o);
        }
        pixman_image_unref(s);
        pixman_image_unref(d);
        for (sint32 i = 0; i < w; ++i) {
          if (op == kSpanOpCopy) {
            ASSERT_EQ(ours.data[i] & t.colourMask, ref.data[i] & t.colourMask) << i;
            continue;
          }
          // Blend and modulation: within one step per colour field (alpha
          // fields of the 16-bit formats move by the weight rule, not pixman's).
          const std::vector<Field> fields = t.model == k565 ? std::vector<Field>{{11, 5}, {5, 6}, {0, 5}}
                                            : t.model == k1555 ? std::vector<Field>{{10, 5}, {5, 5}, {0, 5}}
                                                               : std::vector<Field>{{8, 4}, {4, 4}, {0, 4}};
          // Fields are compared one by one as signed values: one step of red in 565 changes the
          // word by 2048, and an unsigned 3 - 4 would wrap.
          for (Field f : fields)
            ASSERT_LE(std::abs(int(Get(ours.data[i], f)) - int(Get(ref.data[i], f))), 1)
                << i << std::hex << " ours " << ours.data[i] << " pixman " << ref.data[i];
        }
      }
    }
  }
}
#endif
