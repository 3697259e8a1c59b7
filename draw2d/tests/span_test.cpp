// Span blitters of 32-bit and 8-bit alpha destinations: every cell of the
// tables against the reference model (SSE2 and scalar tables alike), the
// edge cases of the routines and fills, pixman as an oracle.
#include <algorithm>

#include "draw2d/blit/JQSpanBlitter.h"
#include "draw2d_test_support.h"
#include "span_model.h"

#ifdef JQ_HAVE_PIXMAN
#include <pixman.h>
#endif

using namespace spanmodel;

namespace {

// A pixel buffer that owns its bytes. At, Get and Set go through data, while the blitters go
// through buffer.bits. The implicit copy duplicates data but leaves bits on the original's bytes,
// so a copy handed to a blitter must have bits set again first.
struct Image {
  // The pitch is the row size rounded up to four bytes plus four spare bytes: 13 pixels of 2 bytes
  // are 26, rounded to 28, pitch 32. The spare bytes let a comparison of the whole data catch
  // writes past the end of a row.
  Image(sint32 w, sint32 h, uint32 bytes) : buffer{nullptr, sint32(((w * bytes + 3) & ~3u) + 4), w, h, 0, sint32(bytes)} {
    data.resize(size_t(buffer.pitch) * h);
    // Must follow the resize, which allocates the storage and zeroes it. Resizing data later could
    // leave this pointer dangling.
    buffer.bits = data.data();
  }
  uint8* At(sint32 x, sint32 y) { return data.data() + size_t(y) * buffer.pitch + size_t(x) * buffer.bytesPerPixel; }
  uint32 Get(sint32 x, sint32 y) { return LoadPixel(At(x, y), buffer.bytesPerPixel); }
  // Copies the first bytes of v in memory, which are its low bytes on a little-endian machine;
  // higher bits are dropped for 1- and 2-byte pixels. There is no range check on x or y here or in
  // At.
  void Set(sint32 x, sint32 y, uint32 v) { std::memcpy(At(x, y), &v, buffer.bytesPerPixel); }
  std::vector<uint8> data;
  cJQPixelBuffer buffer;
};

// Runs one cell on a span list of one sampling; the records are built by the
// blitter's own builders.
void RunCell(cJQSpanBlitter& blitter, const cJQSpanTable& table, uint32 rowIndex, uint32 column,
             const std::vector<cJQSpan>& spans, Image& dest, Image& source, const cJQSpanParams& params) {
  // A column is five times the sampling plus the operation, so column 7 is sampling 1 with
  // operation 2. The routine takes its records as an untyped pointer, so the record type has to
  // fit the sampling: plain spans for 0, scaled records for 1, tiled records for 2.
  const uint32 sampling = column / 5;
  const void* records = spans.data();
  if (sampling == 1)
    records = blitter.BuildScaledSpans(spans.data(), uint32(spans.size()), dest.buffer, source.buffer, params,
                                       uint32(dest.buffer.bytesPerPixel));
  if (sampling == 2)
    records = blitter.BuildTiledSpans(spans.data(), uint32(spans.size()), dest.buffer, source.buffer, params,
                                      uint32(dest.buffer.bytesPerPixel));
  table.Routine(rowIndex, column)(records, uint32(spans.size()), dest.buffer, source.buffer, params);
}

// The model's source coordinates of destination pixel i of a span.
std::pair<sint32, sint32> ModelSource(uint32 sampling, const cJQSpan& s, uint32 i, const cJQSpanParams& p,
                                      sint32 sw, sint32 sh) {
  // Unsigned arithmetic throughout, as the scaled coordinates are 16.16 fixed point and are cut
  // down, not rounded. With xStart 0x4000 and du 0x13333, pixel 1 is at 0x17333, column 1; row 7
  // with dv 0xC000 and yStart 0x8000 is at 0x5C000, source row 5.
  const uint32 y = s.Y(), x = s.X0() + i;
  if (sampling == 0) return {sint32(x), sint32(y)};
  if (sampling == 1)
    return {sint32((uint32(p.xStart) + s.X0() * uint32(p.du) + i * uint32(p.du)) >> 16),
            sint32((y * uint32(p.dv) + uint32(p.yStart)) >> 16)};
  // Tiling wraps in both directions. With a 13 by 7 source and start (11, 5), pixel 2 of a span
  // from x 0 reads column 13 % 13 = 0, and row 8 reads 13 % 7 = 6.
  return {sint32((s.X0() + uint32(p.xStart) + i) % uint32(sw)), sint32((y + uint32(p.yStart)) % uint32(sh))};
}

}  // namespace

// Runs each table through 14 rows and 15 columns on random pixels. The model writes its answer
// into a copy of the destination before the routine runs, and then the two are compared. The
// generator has a fixed seed, so a failure repeats, but an extra draw anywhere shifts the data of
// the cells after it.
TEST(SpanTables, EveryCellMatchesTheReferenceModel) {
  struct Table {
    const char* name;
    const cJQSpanTable* table;
    uint32 destBytes;
    int format16;  // -1: not a 16-bit destination
  } tables[] = {{"8888 (SSE2)", &kSpanTable8888, 4, -1}, {"8888 (scalar)", &kSpanTable8888Scalar, 4, -1},
                {"8", &kSpanTable8, 1, -1},           {"1555", &kSpanTable1555, 2, k1555},
                {"565", &kSpanTable565, 2, k565},      {"4444", &kSpanTable4444, 2, k4444}};
  std::mt19937 rng(1234);
  // The alphas sit at 0, 1, 0x7F, 0x80 and 0xFF, where weights and rounding change. The random
  // bits mixed in below touch just the lowest bit of green and of blue, so these alphas reach the
  // routines as written.
  const uint32 colours[] = {0xFFFFFFFF, 0x80FF8040, 0x00FFFFFF, 0x7F123456, 0x01FEFEFE};
  cJQSpanBlitter8888 blitter;
  for (const Table& t : tables) {
    for (uint32 rowIndex = 0; rowIndex < 14; ++rowIndex) {
      // The low bit of the row index says keyed or not, the rest is the source kind: row 7 is kind
      // 3 with a key.
      const int kind = int(rowIndex >> 1);
      const uint32 sb = KindBytes(kind);
      for (uint32 column = 0; column < 15; ++column) {
        SCOPED_TRACE(testing::Message() << t.name << " row " << rowIndex << " column " << column);
        const uint32 sampling = column / 5, op = column % 5;
        constexpr sint32 sw = 13, sh = 7, dw = 24, dh = 9;
        Image source(sw, sh, sb), dest(dw, dh, t.destBytes);
        for (auto& b : source.data) b = uint8(rng());
        for (auto& b : dest.data) b = uint8(rng());
        cJQSpanParams p;
        p.kind = kind;
        p.keyFlag = (rowIndex & 1) | 0xA00;  // only the low byte counts
        p.color = colours[column % 5 == 0 ? rowIndex % 5 : (column + rowIndex) % 5] ^ (uint32(rng()) & 0x0101);
        // The key is read from a real pixel so that a match is certain. The coordinates of (2, 1)
        // add up to 3, so the loop below leaves this pixel alone and it stays a match as well.
        const uint32 keyRaw = source.Get(2, 1);
        p.colorKey = keyRaw & KeyMask(kind);
        // A quarter of the source takes the key, with other unmasked bits.
        for (sint32 y = 0; y < sh; ++y)
          for (sint32 x = 0; x < sw; ++x)
            if ((x + y) % 4 == 0) source.Set(x, y, (uint32(rng()) & ~KeyMask(kind)) | p.colorKey);
        std::vector<cJQSpan> spans;
        if (sampling == 0) {
          // Direct sampling reads the source at the destination's own coordinates, so these spans
          // must stay inside 13 by 7. Among them are an empty span and a single pixel in the last
          // column, and the rows are not in ascending order.
          spans = {cJQSpan::Make(0, 0, 13), cJQSpan::Make(3, 5, 9), cJQSpan::Make(6, 2, 2), cJQSpan::Make(4, 12, 13)};
        } else if (sampling == 1) {
          // Steps of one half, two and about 1.2 source pixels per destination pixel, so columns
          // are repeated, skipped or mixed. The row index picks the step, so keyed and unkeyed
          // rows meet different ones.
          p.du = rowIndex % 3 == 0 ? 0x8000 : rowIndex % 3 == 1 ? 0x20000 : 0x13333;
          p.dv = 0xC000;
          p.xStart = 0x4000;
          p.yStart = 0x8000;
          // For step 0x20000 the reach is 6. The second span then ends at x 6, whose coordinate
          // 0x4000 + 6 * 0x20000 = 0xC4000 is column 12, the last one. A longer span would read
          // outside the source, as scaled sampling does not wrap.
          const uint32 reach = uint32((uint64(sw - 1) << 16) / uint32(p.du));  // pixels that stay inside
          spans = {cJQSpan::Make(0, 0, std::min<uint32>(reach, 20)), cJQSpan::Make(7, 1, 1 + std::min<uint32>(reach, 6)),
                   cJQSpan::Make(2, 3, 3)};
        } else {
          // The 24-pixel span starts at column 11 and passes the right edge twice: two pixels, a
          // full row of 13, then nine more. Rows 3, 5 and 8 also wrap vertically, to source rows
          // 1, 3 and 6.
          p.xStart = 11;
          p.yStart = 5;
          spans = {cJQSpan::Make(0, 0, 24), cJQSpan::Make(8, 1, 2), cJQSpan::Make(5, 9, 9), cJQSpan::Make(3, 2, 20)};
        }
        // The copy is taken after the random fill, so pixels that the spans miss or the key skips
        // are expected to keep their old random values.
        Image expected = dest;
        expected.buffer.bits = expected.data.data();
        for (const cJQSpan& s : spans)
          for (uint32 i = 0; i < s.Count(); ++i) {
            const auto [sx, sy] = ModelSource(sampling, s, i, p, sw, sh);
            const uint32 raw = source.Get(sx, sy);
            // The key is compared with the raw pixel before it is expanded, and a match leaves the
            // destination as it was. Kind 6 ignores the key even in its keyed row.
            if ((rowIndex & 1) && kind != 6 && (raw & KeyMask(kind)) == p.colorKey) continue;
            const sint32 x = sint32(s.X0() + i), y = sint32(s.Y());
            const uint32 old = expected.Get(x, y);
            expected.Set(x, y, t.destBytes == 4   ? Op8888(int(op), old, Expand(kind, raw), p.color)
                               : t.destBytes == 1 ? Op8(int(op), old, kind, raw, p.color)
                                                  : Op16(Format16(t.format16), int(op), old, kind, raw, p.color));
          }
        RunCell(blitter, *t.table, rowIndex, column, spans, dest, source, p);
        for (sint32 y = 0; y < dh; ++y)
          for (sint32 x = 0; x < dw; ++x)
            ASSERT_EQ(dest.Get(x, y), expected.Get(x, y)) << "pixel " << x << "," << y << std::hex << " colour " << p.color;
        ASSERT_EQ(dest.data, expected.data);  // row padding untouched too
      }
    }
  }
}

TEST(SpanTables, LayoutAndSharedCells) {
  for (const cJQSpanTable* t : {&kSpanTable8888, &kSpanTable8888Scalar, &kSpanTable8}) {
    // The storage order of the rows is not the order of the row index: index 0 leads to stored row
    // 12, while 12 and 13 both lead to stored row 0. Lookups therefore have to go through the row
    // pointers.
    EXPECT_EQ(t->rowPointers[0], t->rows[12].data());
    EXPECT_EQ(t->rowPointers[12], t->rows[0].data());
    EXPECT_EQ(t->rowPointers[13], t->rows[0].data());
    EXPECT_EQ(t->zero, 0u);
  }
  for (uint32 sampling = 0; sampling < 3; ++sampling) {
    const uint32 blend = 5 * sampling + kSpanOpBlend;
    // 8888: the blend cells of 8888 and x888 rows are shared, keyed and not.
    EXPECT_EQ(kSpanTable8888.Routine(8, blend), kSpanTable8888.Routine(10, blend));
    EXPECT_EQ(kSpanTable8888.Routine(9, blend), kSpanTable8888.Routine(11, blend));
    EXPECT_NE(kSpanTable8888.Routine(8, blend), kSpanTable8888.Routine(9, blend));
    // Copies cannot be shared as blends are: a copy keeps the alpha of an 8888 pixel but has to
    // write 0xFF for x888, whereas the blend disregards the source's alpha byte in both.
    EXPECT_NE(kSpanTable8888.Routine(8, 5 * sampling), kSpanTable8888.Routine(10, 5 * sampling));
    // 8: U over every unkeyed blend, W over the unkeyed copies of the kinds
    // without alpha, keyed blends shared by kinds of one width and mask.
    for (uint32 row : {2u, 4u, 6u, 8u, 10u, 12u, 13u})
      EXPECT_EQ(kSpanTable8.Routine(row, blend), kSpanTable8.Routine(0, blend)) << row;
    EXPECT_EQ(kSpanTable8.Routine(4, 5 * sampling), kSpanTable8.Routine(6, 5 * sampling));
    EXPECT_EQ(kSpanTable8.Routine(4, 5 * sampling), kSpanTable8.Routine(10, 5 * sampling));
    EXPECT_NE(kSpanTable8.Routine(4, 5 * sampling), kSpanTable8.Routine(5, 5 * sampling));
    // Kinds 1 and 2 compare the same 15 key bits and kinds 4 and 5 the same low 24, so their keyed
    // blends can be one routine. Kind 0 compares 12 bits and needs its own.
    EXPECT_EQ(kSpanTable8.Routine(3, blend), kSpanTable8.Routine(5, blend));
    EXPECT_EQ(kSpanTable8.Routine(9, blend), kSpanTable8.Routine(11, blend));
    EXPECT_NE(kSpanTable8.Routine(1, blend), kSpanTable8.Routine(3, blend));
    // No cell is shared between the tables.
    EXPECT_NE(kSpanTable8.Routine(8, 5 * sampling), kSpanTable8888.Routine(8, 5 * sampling));
  }
}

namespace {

// One pixel through one cell of the 8888 table (direct sampling).
uint32 One8888(const cJQSpanTable& table, int kind, bool keyed, int op, uint32 raw, uint32 dest, uint32 colour,
               uint32 key = 0) {
  // Fresh one-pixel images per call, so no state passes from case to case. With direct sampling
  // the column equals the operation and the plain span serves as the record.
  Image s(1, 1, KindBytes(kind)), d(1, 1, 4);
  s.Set(0, 0, raw);
  d.Set(0, 0, dest);
  cJQSpanParams p;
  p.kind = kind;
  p.keyFlag = keyed;
  p.color = colour;
  p.colorKey = key;
  const cJQSpan span = cJQSpan::Make(0, 0, 1);
  table.Routine(uint32(keyed) + 2 * uint32(kind), uint32(op))(&span, 1, d.buffer, s.buffer, p);
  return d.Get(0, 0);
}

// The 8-bit counterpart of One8888: the destination is one byte, so just the low byte of dest is
// stored and the result is at most 255.
uint32 One8(int kind, bool keyed, int op, uint32 raw, uint32 dest, uint32 colour, uint32 key = 0) {
  Image s(1, 1, KindBytes(kind)), d(1, 1, 1);
  s.Set(0, 0, raw);
  d.Set(0, 0, dest);
  cJQSpanParams p;
  p.kind = kind;
  p.keyFlag = keyed;
  p.color = colour;
  p.colorKey = key;
  const cJQSpan span = cJQSpan::Make(0, 0, 1);
  kSpanTable8.Routine(uint32(keyed) + 2 * uint32(kind), uint32(op))(&span, 1, d.buffer, s.buffer, p);
  return d.Get(0, 0);
}

}  // namespace

TEST(SpanTables, EdgeCasesOf8888Cells) {
  // Blend alpha 0x80 becomes weight 64 + 1 = 65 of 128, and 255 * 65 / 128 gives 129, or 0x81.
  // Modulation rounds: 200 * 200 / 255 = 156.9 gives 0x9D, where cutting off would give 0x9C. The
  // key itself is not masked, so key 0xF123 never equals the masked pixel 0x0123; callers must
  // clear the ignored bits first.
  struct Case {
    const char* what;
    int kind;
    bool keyed;
    int op;
    uint32 raw, dest, colour, key, expected;
  } cases[] = {
      {"expand 4444", 0, false, kSpanOpCopy, 0x8421, 0, 0, 0, 0x88442211},
      {"expand 1555 no alpha", 1, false, kSpanOpCopy, 0x7FFF, 0, 0, 0, 0x00FFFFFF},
      {"expand 1555 alpha", 1, false, kSpanOpCopy, 0xFFFF, 0, 0, 0, 0xFFFFFFFF},
      {"expand x555", 2, false, kSpanOpCopy, 0x4210, 0, 0, 0, 0xFF848484},
      {"expand 565", 3, false, kSpanOpCopy, 0x8410, 0, 0, 0, 0xFF848284},
      {"expand A8", 6, false, kSpanOpCopy, 0x40, 0, 0, 0, 0x40FFFFFF},
      {"blend weight 0", 4, false, kSpanOpBlend, 0xFFFFFFFF, 0x12345678, 0x01000000, 0, 0x12345678},
      {"blend weight 0 (alpha 0)", 4, false, kSpanOpBlend, 0xFFFFFFFF, 0x12345678, 0x00000000, 0, 0x12345678},
      {"blend weight 128", 5, false, kSpanOpBlend, 0x00102030, 0x12345678, 0xFE000000, 0, 0xFF102030},
      {"blend weight 65", 4, false, kSpanOpBlend, 0x00FFFFFF, 0xFF000000, 0x80000000, 0, 0xFF818181},
      {"A8 blend to white", 6, true, kSpanOpBlend, 0x00, 0x12345678, 0xFF000000, 0, 0xFFFFFFFF},
      {"modulate 0xFF by 0xFF keeps 0xFF", 4, false, kSpanOpModulate, 0xFFFFFFFF, 0, 0xFFFFFFFF, 0, 0xFFFFFFFF},
      {"modulate by white keeps the source", 4, false, kSpanOpModulate, 0xFF336699, 0, 0xFFFFFFFF, 0, 0xFF336699},
      {"modulate rounds to nearest", 4, false, kSpanOpModulate, 0xC8C80A01, 0, 0xC880FF80, 0, 0x9D640A01},
      {"modulate-blend opaque", 4, false, kSpanOpModulateBlend, 0xFF336699, 0x00000000, 0xFFFFFFFF, 0, 0xFF336699},
      {"modulate-blend 1555 clear", 1, false, kSpanOpModulateBlend, 0x7FFF, 0x12345678, 0xFFFFFFFF, 0, 0x12345678},
      {"premul alpha 0", 4, false, kSpanOpModulatePremulBlend, 0x00102030, 0x80808080, 0xFFFFFFFF, 0, 0x8090A0B0},
      {"premul opaque", 4, false, kSpanOpModulatePremulBlend, 0xFF102030, 0x80808080, 0xFFFFFFFF, 0, 0xFF102030},
      {"key 4444 alpha bits never match", 0, true, kSpanOpCopy, 0xF123, 0x11111111, 0, 0xF123, 0xFF112233},
      {"key 4444 colour bits", 0, true, kSpanOpCopy, 0xF123, 0x11111111, 0, 0x0123, 0x11111111},
      {"key 565 whole pixel", 3, true, kSpanOpCopy, 0x8410, 0x11111111, 0, 0x8410, 0x11111111},
      {"key 8888 alpha differs", 4, true, kSpanOpModulate, 0x7F123456, 0x11111111, 0xFFFFFFFF, 0x123456, 0x11111111},
      {"key x888 alpha differs", 5, true, kSpanOpBlend, 0x00123456, 0x11111111, 0xFF000000, 0x123456, 0x11111111},
      {"key 1555 alpha ignored", 1, true, kSpanOpModulatePremulBlend, 0x801F, 0x11111111, 0xFFFFFFFF, 0x001F, 0x11111111},
  };
  for (const Case& c : cases)
    for (const cJQSpanTable* t : {&kSpanTable8888, &kSpanTable8888Scalar})
      EXPECT_EQ(One8888(*t, c.kind, c.keyed, c.op, c.raw, c.dest, c.colour, c.key), c.expected)
          << c.what << (t == &kSpanTable8888 ? " (SSE2)" : " (scalar)");
}

TEST(SpanTables, EdgeCasesOf8BitCells) {
  // The result depends on alpha alone: 4444 alpha 0xA widens to 10 * 17 = 170, and kinds without
  // alpha count as 255. Blend and modulate-blend leave the destination as it is, while the premul
  // operation stores the modulated alpha without reading the old 200. Keyed x555 pixel 0x9234
  // matches key 0x1234, as the top bit is ignored.
  struct Case {
    const char* what;
    int kind;
    bool keyed;
    int op;
    uint32 raw, dest, colour, key, expected;
  } cases[] = {
      {"copy 4444", 0, false, kSpanOpCopy, 0xA123, 7, 0, 0, 170},
      {"copy 4444 clear", 0, false, kSpanOpCopy, 0x0FFF, 7, 0, 0, 0},
      {"copy 1555 set", 1, false, kSpanOpCopy, 0x8000, 7, 0, 0, 255},
      {"copy 1555 clear", 1, false, kSpanOpCopy, 0x7FFF, 7, 0, 0, 0},
      {"copy 8888", 4, false, kSpanOpCopy, 0x80123456, 7, 0, 0, 128},
      {"copy 565", 3, false, kSpanOpCopy, 0x1234, 7, 0, 0, 255},
      {"copy x555", 2, false, kSpanOpCopy, 0x1234, 7, 0, 0, 255},
      {"copy x888", 5, false, kSpanOpCopy, 0x00000000, 7, 0, 0, 255},
      {"copy A8", 6, true, kSpanOpCopy, 0x5A, 7, 0, 0x5A, 0x5A},
      {"modulate by 0xFF", 4, false, kSpanOpModulate, 0xFF000000, 7, 0xFFFFFFFF, 0, 255},
      {"modulate half", 4, false, kSpanOpModulate, 0xFF000000, 7, 0x80FFFFFF, 0, 128},
      {"modulate none", 4, false, kSpanOpModulate, 0xFF000000, 7, 0x00FFFFFF, 0, 0},
      {"premul stores m", 4, false, kSpanOpModulatePremulBlend, 0x0A000000, 200, 0xFFFFFFFF, 0, 10},
      {"blend unchanged", 4, false, kSpanOpBlend, 0xFF000000, 200, 0xFFFFFFFF, 0, 200},
      {"keyed blend unchanged", 2, true, kSpanOpBlend, 0x1234, 200, 0xFFFFFFFF, 0x1, 200},
      {"modulate-blend unchanged", 0, true, kSpanOpModulateBlend, 0xFFFF, 200, 0xFFFFFFFF, 0x1, 200},
      {"keyed x555 copy", 2, true, kSpanOpCopy, 0x9234, 9, 0, 0x1234, 9},
      {"keyed x555 copy differs", 2, true, kSpanOpCopy, 0x1235, 9, 0, 0x1234, 255},
      {"key 4444 alpha bits never match", 0, true, kSpanOpCopy, 0xF123, 9, 0, 0xF123, 255},
      {"key 8888 low 24 bits", 4, true, kSpanOpModulate, 0x10ABCDEF, 9, 0xFFFFFFFF, 0xABCDEF, 9},
  };
  for (const Case& c : cases) EXPECT_EQ(One8(c.kind, c.keyed, c.op, c.raw, c.dest, c.colour, c.key), c.expected) << c.what;
}

TEST(SpanTables, SamplingWalks) {
  // Tiled from column 3 of a 4-wide row, scaled from 0x8000 and 0x18000 in
  // steps of 0x8000, and steps of 0x20000: the columns read, as A8 copies.
  Image source(8, 1, 1);
  // Each pixel holds its own column number, so the copied bytes list the columns that were read.
  for (sint32 x = 0; x < 8; ++x) source.Set(x, 0, uint32(x));
  struct Case {
    const char* what;
    uint32 column, start, du, width;
    std::vector<uint32> read;
  } cases[] = {
      {"tiled wrap", 10, 3, 0, 4, {3, 0, 1, 2, 3, 0}},
      {"scaled half", 5, 0x8000, 0x8000, 8, {0, 1, 1, 2, 2, 3}},
      {"scaled half from 1.5", 5, 0x18000, 0x8000, 8, {1, 2, 2, 3, 3, 4}},
      {"scaled double", 5, 0, 0x20000, 8, {0, 2, 4, 6}},
  };
  for (const Case& c : cases) {
    Image dest(8, 1, 1);
    cJQSpanParams p;
    p.kind = kSpanSrcA8;
    p.du = sint32(c.du);
    cJQPixelBuffer src = source.buffer;
    // The tiled case narrows the width to 4 although the row really has 8 pixels. A walk that
    // failed to wrap would show up as the values 4 and 5.
    src.width = sint32(c.width);
    const uint32 n = uint32(c.read.size());
    // The records are filled in by hand, so the walk is tested without the builders. Mind the
    // order of the last two fields: the scaled record has the count before the start, the tiled
    // one the start before the count.
    const cJQScaledSpan scaled{dest.buffer.bits, source.buffer.bits, n, c.start};
    const cJQTiledSpan tiled{dest.buffer.bits, source.buffer.bits, c.start, n};
    const void* record = c.column >= 10 ? static_cast<const void*>(&tiled) : &scaled;
    kSpanTable8.Routine(12, c.column)(record, 1, dest.buffer, src, p);
    std::vector<uint32> got;
    for (uint32 i = 0; i < n; ++i) got.push_back(dest.Get(sint32(i), 0));
    EXPECT_EQ(got, c.read) << c.what;
    // The 8888 table walks the same way.
    Image wide(8, 1, 4);
    kSpanTable8888.Routine(12, c.column)(record == &tiled ? static_cast<const void*>(&tiled) : &scaled, 0, wide.buffer,
                                        src, p);  // count 0: nothing
    EXPECT_EQ(wide.Get(0, 0), 0u);
  }
  // Records of zero pixels write nothing.
  Image dest(4, 2, 4);
  // Start and end are both 2 and the end is exclusive, so the count is zero. The final check
  // covers the whole data, padding included, after both a copy and a fill.
  const cJQSpan empty = cJQSpan::Make(1, 2, 2);
  cJQSpanParams p;
  p.kind = kSpanSrcA8;
  kSpanTable8888.Routine(12, 0)(&empty, 1, dest.buffer, source.buffer, p);
  cJQSpanBlitter8888 blitter;
  blitter.FillSpans(&empty, 1, dest.buffer, 0xFFFFFFFF);
  EXPECT_TRUE(std::all_of(dest.data.begin(), dest.data.end(), [](uint8 b) { return b == 0; }));
}

TEST(SpanBlitters, Fills8888) {
  cJQSpanBlitter8888 blitter;
  Image dest(6, 2, 4);
  const cJQSpan spans[] = {cJQSpan::Make(0, 1, 4), cJQSpan::Make(1, 0, 6)};
  blitter.FillSpans(spans, 2, dest.buffer, 0x12345678);
  EXPECT_EQ(dest.Get(1, 0), 0x12345678u);
  EXPECT_EQ(dest.Get(0, 0), 0u);
  EXPECT_EQ(dest.Get(5, 1), 0x12345678u);

  // Gradient: blue 10.5, green 20.5, red 250.5, red x step 2.0; the red
  // level wraps and its carry clears the alpha byte.
  cJQGradient g{};
  // Levels are 16.16 fixed point, with index 0 for blue, 1 for green, 2 for red and 3 for alpha.
  g.start[0] = 0x0A8000;
  g.start[1] = 0x148000;
  g.start[2] = 0xFA8000;
  g.dx[2] = 0x20000;
  const cJQSpan four = cJQSpan::Make(0, 0, 4);
  blitter.GradientSpans(&four, 1, dest.buffer, g);
  EXPECT_EQ(dest.Get(0, 0), 0xFFFA140Au);
  EXPECT_EQ(dest.Get(1, 0), 0xFFFC140Au);
  EXPECT_EQ(dest.Get(2, 0), 0xFFFE140Au);
  // Red has reached 250.5 + 3 * 2 = 256.5. Its whole part 0x100 leaves 0 in the red byte and adds
  // one to the alpha byte 0xFF, which wraps to 0. Levels are not clamped.
  EXPECT_EQ(dest.Get(3, 0), 0x0000140Au);
  // A span starting further right starts with the levels at its x.
  blitter.GradientSpans(&spans[0], 1, dest.buffer, g);
  EXPECT_EQ(dest.Get(1, 0), 0xFFFC140Au);
  g.start[2] = 0x8000;
  g.dx[2] = -0x10000;
  blitter.GradientSpans(&four, 1, dest.buffer, g);
  // The opposite direction: red is 0.5 - 1 = -0.5 at x 1, which rounds down to -1 and borrows one
  // from the alpha byte, so 0xFF becomes 0xFE.
  EXPECT_EQ(dest.Get(1, 0) >> 24, 0xFEu);

  // Blend fills: weight a + (a >> 7) on 0..256.
  struct Case {
    // Alpha 0x80 gives weight 128 + 1 = 129 of 256, and 255 * 129 / 256 is 128, or 0x80; the
    // table's blend cells use a coarser weight out of 128. The alpha byte ends as 0xFF in each
    // case, even at weight 0.
    uint32 before, pixel, argb, after;
  } cases[] = {{0x12345678, 0x00ABCDEF, 0xFF000000, 0xFFABCDEF},
               {0x12345678, 0x00ABCDEF, 0x00000000, 0xFF345678},
               {0xFF000000, 0x00FFFFFF, 0x80000000, 0xFF808080}};
  for (const Case& c : cases) {
    dest.Set(0, 1, c.before);
    blitter.BlendFillSpans(&spans[1], 1, dest.buffer, c.pixel, c.argb);
    EXPECT_EQ(dest.Get(0, 1), c.after) << std::hex << c.argb;
  }
  // Blend gradient: white at A level 255 over black gives white, at 0 only
  // the alpha byte.
  cJQGradient white{};
  for (int c = 0; c < 3; ++c) white.start[c] = 0xFF0000;
  for (uint32 level : {255u, 0u}) {
    white.start[3] = sint32(level << 16);
    dest.Set(0, 1, 0x00000000);
    blitter.BlendGradientSpans(&spans[1], 1, dest.buffer, white);
    EXPECT_EQ(dest.Get(0, 1), level ? 0xFFFFFFFFu : 0xFF000000u);
  }
}

TEST(SpanBlitters, Fills8) {
  cJQSpanBlitter8 blitter;
  Image dest(7, 1, 1);
  const cJQSpan span = cJQSpan::Make(0, 0, 7);
  blitter.FillSpans(&span, 1, dest.buffer, 0xFFFFFFCD);
  EXPECT_EQ(dest.Get(6, 0), 0xCDu);
  std::fill(dest.data.begin(), dest.data.end(), 0);
  // The colour's alpha is 0 and the pixel is stored all the same: on this destination a blend fill
  // writes the low byte of the pixel value unweighted. The clearing before it keeps the first fill
  // from hiding a missing write.
  blitter.BlendFillSpans(&span, 1, dest.buffer, 0x000000CD, 0x00000000);
  EXPECT_EQ(dest.Get(3, 0), 0xCDu);
  cJQGradient g{};
  // The level starts at 255.5 and steps by 1, so the second pixel is at 256.5 and its low byte
  // wraps to 0.
  g.start[3] = 0x00FF8000;
  g.dx[3] = 0x10000;
  const cJQSpan two = cJQSpan::Make(0, 0, 2);
  blitter.GradientSpans(&two, 1, dest.buffer, g);
  EXPECT_EQ(dest.Get(0, 0), 255u);
  EXPECT_EQ(dest.Get(1, 0), 0u);
  // The levels run 0.5, 1, 1.5, 2, 2.5, 3 and are cut to whole numbers. They are stored directly,
  // with no mixing with what was there before.
  g.start[3] = 0x8000;
  g.dx[3] = 0x8000;
  const cJQSpan six = cJQSpan::Make(0, 0, 6);
  blitter.BlendGradientSpans(&six, 1, dest.buffer, g);
  std::vector<uint32> got;
  for (sint32 x = 0; x < 6; ++x) got.push_back(dest.Get(x, 0));
  EXPECT_EQ(got, (std::vector<uint32>{0, 1, 1, 2, 2, 3}));
}

TEST(SpanBlitters, BlitSpansChoosesRowAndColumnAndBuildsRecords) {
  cJQSpanBlitter8888 blitter;
  Image source(4, 3, 2), dest(8, 4, 4);
  // Each pixel carries its number 4 * y + x with the alpha bit set, so key 5 hits just (1, 1) and
  // the results show where each pixel came from.
  for (sint32 y = 0; y < 3; ++y)
    for (sint32 x = 0; x < 4; ++x) source.Set(x, y, 0x8000u | uint32(y * 4 + x));
  cJQSpanParams p;
  p.kind = kSpanSrcA1R5G5B5;
  p.keyFlag = 1;
  p.colorKey = 0x0005;  // (1, 1)
  p.xStart = 2;
  p.yStart = 1;
  const cJQSpan span = cJQSpan::Make(0, 1, 7);
  const cJQTiledSpan* t = blitter.BuildTiledSpans(&span, 1, dest.buffer, source.buffer, p, 4);
  EXPECT_EQ(t->destination, dest.At(1, 0));
  // The record points to the start of the source row, not to the first pixel read; the column is
  // held apart so that the walk can return to the start. Here it is 1 + 2 = 3 in row 0 + 1 = 1,
  // giving pixels 7, 4, 5, 6, 7, 4, with the keyed 5 leaving a 0.
  EXPECT_EQ(t->sourceRow, source.At(0, 1));
  EXPECT_EQ(t->column, 3u);
  EXPECT_EQ(t->count, 6u);
  blitter.BlitSpans(t, 1, dest.buffer, source.buffer, p, 5 * kSpanSampleTiled + kSpanOpCopy);
  std::vector<uint32> got;
  for (sint32 x = 1; x < 7; ++x) got.push_back(dest.Get(x, 0));
  const auto px = [](uint32 v) { return Pack(Expand(1, 0x8000u | v)); };
  EXPECT_EQ(got, (std::vector<uint32>{px(7), px(4), 0, px(6), px(7), px(4)}));
  p.du = 0x18000;
  p.dv = 0x20000;
  p.xStart = 0x4000;
  p.yStart = 0;
  const cJQSpan row2 = cJQSpan::Make(1, 0, 3);
  const cJQScaledSpan* s = blitter.BuildScaledSpans(&row2, 1, dest.buffer, source.buffer, p, 4);
  // Destination row 1 times dv 0x20000 is source row 2. The builder settles the row once per span,
  // and u keeps the 16.16 start of the column walk.
  EXPECT_EQ(s->sourceRow, source.At(0, 2));
  EXPECT_EQ(s->u, 0x4000u);
  EXPECT_EQ(s->destination, dest.At(0, 1));
}

#ifdef JQ_HAVE_PIXMAN
namespace {

pixman_format_code_t PixmanKind(int kind) {
  // Indexed by source kind, so the order has to follow the kind numbers.
  static const pixman_format_code_t f[] = {PIXMAN_a4r4g4b4, PIXMAN_a1r5g5b5, PIXMAN_x1r5g5b5, PIXMAN_r5g6b5,
                                           PIXMAN_a8r8g8b8, PIXMAN_x8r8g8b8, PIXMAN_a8};
  return f[kind];
}

}  // namespace

TEST(SpanTables, AgreeWithPixman) {
  std::mt19937 rng(99);
  constexpr sint32 w = 32, h = 4;
  for (int kind = 0; kind < 7; ++kind) {
    Image source(w, h, KindBytes(kind));
    for (auto& b : source.data) b = uint8(rng());
    Image base(w, h, 4);
    for (auto& b : base.data) b = uint8(rng());
    for (sint32 y = 0; y < h; ++y)  // an opaque destination, as pixman premultiplies
      for (sint32 x = 0; x < w; ++x) base.Set(x, y, base.Get(x, y) | 0xFF000000u);
    std::vector<cJQSpan> spans;
    for (sint32 y = 0; y < h; ++y) spans.push_back(cJQSpan::Make(uint32(y), 0, w));
    // Pixman works on the caller's memory and wants a row stride that is a multiple of four bytes,
    // which the pitch rounding in Image provides. One source image serves all operations of this
    // kind and is released after their loop.
    pixman_image_t* src =
        pixman_image_create_bits(PixmanKind(kind), w, h, reinterpret_cast<uint32_t*>(source.data.data()), source.buffer.pitch);
    struct Op {
      int op;
      uint32 colour;
      // Copies must agree exactly. The others may differ by 2, because the weights are not the
      // same: for alpha 0x80 it is 65 / 128 here against 128 / 255 in pixman, up to about 1.5
      // levels apart.
      int tolerance;
    } ops[] = {{kSpanOpCopy, 0, 0}, {kSpanOpBlend, 0x80FFFFFF, 2}, {kSpanOpBlend, 0x30FFFFFF, 2},
               {kSpanOpModulate, 0xC0FF8040, 2}, {kSpanOpModulateBlend, 0xFFFFFFFF, 2},
               {kSpanOpModulatePremulBlend, 0xFF808080, 2}};
    for (const Op& o : ops) {
      // A pixman a8 source has no colour channels to compare, so for kind 6 just the alpha of a
      // copy is checked.
      if (kind == 6 && o.op != kSpanOpCopy) continue;
      SCOPED_TRACE(testing::Message() << "kind " << kind << " op " << o.op);
      Image ours = base, ref = base;
      // Needed because both sides write through bits: without it they would draw into base, and
      // each later operation would start from a changed destination.
      ours.buffer.bits = ours.data.data();
      ref.buffer.bits = ref.data.data();
      cJQSpanParams p;
      p.kind = kind;
      p.color = o.colour;
      kSpanTable8888.Routine(2 * uint32(kind), uint32(o.op))(spans.data(), h, ours.buffer, source.buffer, p);
      pixman_image_t* dst = pixman_image_create_bits(PIXMAN_a8r8g8b8, w, h, reinterpret_cast<uint32_t*>(ref.data.data()),
                                                     ref.buffer.pitch);
      // Pixman colours have 16 bits per channel; multiplying by 257 maps 0 to 0 and 255 to 65535
      // exactly.
      const pixman_color_t c = {uint16((o.colour >> 16 & 255) * 257), uint16((o.colour >> 8 & 255) * 257),
                                uint16((o.colour & 255) * 257), uint16((o.colour >> 24) * 257)};
      pixman_image_t* solid = pixman_image_create_solid_fill(&c);
      const pixman_color_t a = {0, 0, 0, uint16((o.colour >> 24) * 257)};
      pixman_image_t* alpha = pixman_image_create_solid_fill(&a);
      switch (o.op) {
        case kSpanOpCopy:
          pixman_image_composite32(PIXMAN_OP_SRC, src, nullptr, dst, 0, 0, 0, 0, 0, 0, w, h);
          break;
        case kSpanOpBlend: {
          // The source made opaque, over the destination under the colour's alpha.
          std::vector<uint32> opaque(size_t(w) * h);
          pixman_image_t* o8 = pixman_image_create_bits(PIXMAN_x8r8g8b8, w, h, opaque.data(), w * 4);
          pixman_image_composite32(PIXMAN_OP_SRC, src, nullptr, o8, 0, 0, 0, 0, 0, 0, w, h);
          pixman_image_composite32(PIXMAN_OP_OVER, o8, alpha, dst, 0, 0, 0, 0, 0, 0, w, h);
          pixman_image_unref(o8);
          break;
        }
        case kSpanOpModulate: {
          // Has to be set before compositing. Without it pixman would scale all channels by the
          // mask's alpha, instead of each source channel by its own colour channel.
          pixman_image_set_component_alpha(solid, 1);
          // Per channel, alpha included: the source times the colour.
          pixman_image_composite32(PIXMAN_OP_SRC, src, solid, dst, 0, 0, 0, 0, 0, 0, w, h);
          break;
        }
        default: {
          // Modulated, straight (3) or premultiplied (4), over the destination.
          std::vector<uint32> mod(size_t(w) * h);
          for (sint32 y = 0; y < h; ++y)
            for (sint32 x = 0; x < w; ++x) {
              const Argb s = Expand(kind, source.Get(x, y)), cc = Split(o.colour);
              Argb m{Modulate(s.a, cc.a), Modulate(s.r, cc.r), Modulate(s.g, cc.g), Modulate(s.b, cc.b)};
              // The OVER operator expects a premultiplied source, so the straight result is
              // multiplied by its alpha first: red 200 at alpha 128 becomes (25600 + 127) / 255 =
              // 100. The other operation goes in as it is.
              if (o.op == kSpanOpModulateBlend)
                m = {m.a, (m.r * m.a + 127) / 255, (m.g * m.a + 127) / 255, (m.b * m.a + 127) / 255};
              mod[size_t(y) * w + x] = Pack(m);
            }
          pixman_image_t* mi = pixman_image_create_bits(PIXMAN_a8r8g8b8, w, h, mod.data(), w * 4);
          pixman_image_composite32(PIXMAN_OP_OVER, mi, nullptr, dst, 0, 0, 0, 0, 0, 0, w, h);
          pixman_image_unref(mi);
          break;
        }
      }
      pixman_image_unref(solid);
      pixman_image_unref(alpha);
      pixman_image_unref(dst);
      for (sint32 y = 0; y < h; ++y)
        for (sint32 x = 0; x < w; ++x) {
          const Argb a = Split(ours.Get(x, y)), b = Split(ref.Get(x, y));
          if (kind == 6) {  // pixman's a8 carries no colour
            ASSERT_EQ(a.a, b.a);
            continue;
          }
          const int tol = o.tolerance;
          // The channels are unsigned, so they are turned into int before subtracting; a small
          // negative difference would otherwise wrap to a huge value.
          for (auto [u, v] : {std::pair{a.a, b.a}, {a.r, b.r}, {a.g, b.g}, {a.b, b.b}})
            ASSERT_LE(std::abs(int(u) - int(v)), tol) << x << "," << y << std::hex << " ours " << ours.Get(x, y)
                                                      << " pixman " << ref.Get(x, y);
        }
    }
    pixman_image_unref(src);
  }
}
#endif
