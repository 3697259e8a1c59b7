/*
 * Checks the pixel format table from the outside: descriptors looked up by format number or by bit
 * layout, colours packed into and out of RGB pixels, and ordered lists of formats walked with a
 * cursor. The tests share one table through a small accessor, and the list tests put its
 * descriptors into lists of their own. Expected values are written out for chosen cases, while the
 * last test computes them from a formula for each RGB layout. Fixed numbers such as 56 formats and
 * 12 RGB layouts must change together with the table.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "graphics/device/JQGraphic4PixelFormat.h"

namespace {

cJQGraphic4PixelFormatTable& Table() { return *JQGetPixelFormatTable(); }

// Walks from position up to last, which is an end mark: the entry at last is not read. A range
// whose position already equals last gives an empty vector.
std::vector<std::string> Names(cJQGraphic4PixelFormatRange& range) {
  std::vector<std::string> out;
  for (cJQRefPtr<cJQGraphic4PixelFormatList> it = range.position; !it->IsEqual(range.last); it->Next())
    out.push_back(it->GetCurrent()->GetName());
  return out;
}

TEST(PixelFormats, NamesBitsAndRowBytesByFormat) {
  // FourCC codes hold their first character in the lowest byte, so 0x31545844 reads 44 58 54 31,
  // which is D, X, T, 1.
  const uint32 kDXT1 = 0x31545844, kDXT3 = 0x33545844, kYUY2 = 0x32595559, kMET1 = 0x3154454D;
  const struct {
    uint32 format;
    const char* name;
    // Rows are counted in whole blocks. DXT1 at width 5 needs two 4 x 4 blocks of 8 bytes, so 16;
    // YUY2 at width 3 rounds up to 4 pixels of 2 bytes, so 8. An unimplemented format claims 1
    // bit, yet 9 pixels take 9 bytes, because a block takes at least a whole byte.
    uint32 bits, blockHeight, blockWidth;
    uint32 width, rowBytes;
  } cases[] = {
      {21, "BPP32A8R8G8B8", 32, 1, 1, 3, 12},  {22, "BPP32R8G8B8", 32, 1, 1, 3, 12},
      {20, "BPP24R8G8B8", 24, 1, 1, 5, 15},    {23, "BPP16R5G6B5", 16, 1, 1, 3, 6},
      {28, "BPP8A8", 8, 1, 1, 7, 7},           {27, "BPP8R3G3B2", 8, 1, 1, 1, 1},
      {35, "BPP32A2R10G10B10", 32, 1, 1, 2, 8}, {51, "BPP16A8L8", 16, 1, 1, 3, 6},
      {50, "BPP8L8", 8, 1, 1, 3, 3},           {52, "BPP8A4L4", 8, 1, 1, 3, 3},
      {113, "A16B16G16R16F", 64, 1, 1, 3, 24}, {115, "G32R32F", 64, 1, 1, 1, 8},
      {111, "R16F", 16, 1, 1, 3, 6},           {kDXT1, "DXT1", 4, 4, 4, 5, 16},
      {kDXT3, "DXT3", 8, 4, 4, 4, 16},         {kYUY2, "YUY2", 16, 1, 2, 3, 8},
      {79, "D24S4X4", 32, 1, 1, 2, 8},         {83, "D24FS8", 32, 1, 1, 1, 4},
      {73, "D15S1", 16, 1, 1, 1, 2},           {71, "D32", 32, 1, 1, 1, 4},
      {77, "D24X8", 32, 1, 1, 1, 4},           {41, "Unimplemented:41", 1, 1, 1, 9, 9},
      {kMET1, "Unimplemented:827606349", 1, 1, 1, 3, 3},
      {0, "UNKNOWN", 0, 0, 0, 9, 0},           {999, "UNKNOWN", 0, 0, 0, 9, 0},
  };
  for (const auto& c : cases) {
    // The lookup must give a descriptor even for 0 and 999. The unknown one has block sizes of 0,
    // so its row size has to come out as 0 without a division by the block width.
    cIJQGraphic4PixelFormat* d = Table().GetByFormat(c.format);
    ASSERT_NE(d, nullptr);
    EXPECT_STREQ(d->GetName(), c.name) << c.format;
    EXPECT_EQ(d->GetBitsPerPixel(), c.bits) << c.name;
    EXPECT_EQ(d->GetBlockHeight(), c.blockHeight) << c.name;
    EXPECT_EQ(d->GetBlockWidth(), c.blockWidth) << c.name;
    EXPECT_EQ(d->GetRowBytes(c.width), c.rowBytes) << c.name;
  }
  EXPECT_EQ(Table().GetByFormat(999), Table().GetUnknown());
  EXPECT_EQ(Table().Sorted().size(), 56u);
  // Rows of 2^32 bits and more (wide off-screen surfaces) keep their size in bytes.
  const struct {
    // Multiplying width by bits first would overflow 32 bits: 0x08000000 pixels of 32 bits are
    // exactly 2^32 bits, which would wrap to 0 instead of 0x20000000 bytes. The YUY2 row also
    // rounds its odd width up to 0x10000002 before doubling it.
    uint32 format, width, rowBytes;
  } wide[] = {{21, 0x08000000u, 0x20000000u},  {28, 0xFFFFFFFFu, 0xFFFFFFFFu}, {23, 0x7FFFFFFFu, 0xFFFFFFFEu},
              {51, 0x40000000u, 0x80000000u},  {116, 0x02000000u, 0x20000000u}, {kYUY2, 0x10000001u, 0x20000004u}};
  for (const auto& c : wide)
    EXPECT_EQ(Table().GetByFormat(c.format)->GetRowBytes(c.width), c.rowBytes) << c.format << " x " << c.width;
}

TEST(PixelFormats, FindByLayout) {
  // Turns a failed lookup into the text "null", so a miss shows up as a readable mismatch and not
  // as a crash on GetName.
  auto name = [](cIJQGraphic4PixelFormat* d) { return d ? std::string(d->GetName()) : std::string("null"); };
  // The arguments are total bits, then alpha, red, green and blue. The total counts unused bits
  // too, which is what separates this 32-bit format from the 24-bit one with the same channels.
  EXPECT_EQ(name(Table().FindRGB(32, 0, 8, 8, 8)), "BPP32R8G8B8");
  EXPECT_EQ(Table().FindRGB(32, 0, 8, 8, 8)->GetFormat(), 22u);
  EXPECT_EQ(name(Table().FindRGB(24, 0, 8, 8, 8)), "BPP24R8G8B8");
  EXPECT_EQ(name(Table().FindRGB(16, 0, 5, 6, 5)), "BPP16R5G6B5");
  // No match is possible here, as four channels of 8 bits need 32 bits and the total says 24.
  EXPECT_EQ(name(Table().FindRGB(24, 8, 8, 8, 8)), "null");
  EXPECT_EQ(name(Table().FindRGB(16, 1, 5, 5, 5)), "BPP16A1R5G5B5");
  EXPECT_EQ(name(Table().FindDepthStencil(32, 24, 8, false)), "D24S8");
  // The last argument asks for floating-point depth; it alone tells D24FS8 from D24S8, which have
  // the same bit counts.
  EXPECT_EQ(name(Table().FindDepthStencil(32, 24, 8, true)), "D24FS8");
  EXPECT_EQ(name(Table().FindDepthStencil(24, 24, 0, false)), "null");
  EXPECT_EQ(name(Table().FindLuminance(16, 8, 8)), "BPP16A8L8");
  EXPECT_EQ(name(Table().FindLuminance(16, 0, 16)), "BPP16L16");
  // Alpha without luminance is not found in this family; the 8-bit alpha format is listed among
  // the RGB formats as BPP8A8.
  EXPECT_EQ(name(Table().FindLuminance(8, 8, 0)), "null");
  EXPECT_EQ(name(Table().FindFloat(16, 16, 16, 16)), "A16B16G16R16F");
  // Channels are given from alpha down to red, so the two zeros mean that alpha and blue are
  // absent.
  EXPECT_EQ(name(Table().FindFloat(0, 0, 32, 32)), "G32R32F");
  EXPECT_EQ(name(Table().FindFloat(0, 0, 0, 8)), "null");
  EXPECT_EQ(name(Table().FindYUV("UYVY")), "UYVY");
  EXPECT_EQ(name(Table().FindYUV("YV12")), "null");
  EXPECT_EQ(name(Table().FindDXT(5)), "DXT5");
  EXPECT_EQ(name(Table().FindDXT(6)), "null");
  cIJQGraphic4PixelFormatDXT* dxt1 = Table().FindDXT(1);
  ASSERT_TRUE(dxt1);
  // A block has 16 pixels: at 4 bits each that makes 8 bytes, and at the 8 bits of DXT3 it makes
  // 16.
  EXPECT_EQ(dxt1->GetBlockBytes(), 8u);
  EXPECT_EQ(dxt1->GetAlphaBits(), 1u);
  EXPECT_EQ(Table().FindDXT(3)->GetBlockBytes(), 16u);
}

TEST(PixelFormats, InterfacesAndKinds) {
  void* p = nullptr;
  cIJQGraphic4PixelFormat* rgb = Table().GetByFormat(21);
  EXPECT_EQ(rgb->GetKind(), kIIDJQGraphic4PixelFormatRGB);
  // An RGB descriptor also answers for the channels interface, while a depth descriptor below
  // refuses it. A null output pointer makes the query fail even for an interface that is
  // supported.
  EXPECT_TRUE(rgb->QueryInterface(kIIDJQGraphic4PixelFormatChannels, &p));
  EXPECT_FALSE(rgb->QueryInterface(kIIDJQGraphic4PixelFormatDepthStencil, &p));
  EXPECT_FALSE(rgb->QueryInterface(kIIDJQGraphic4PixelFormatRGB, nullptr));
  // Both calls return 1, so the returned number says nothing about how many users a descriptor
  // has.
  EXPECT_EQ(rgb->AddRef(), 1u);
  EXPECT_EQ(rgb->Release(), 1u);
  cIJQGraphic4PixelFormat* depth = Table().GetByFormat(75);
  EXPECT_FALSE(depth->QueryInterface(kIIDJQGraphic4PixelFormatChannels, &p));
  // A format listed without a family of its own reports the base kind, which differs from the kind
  // of the unknown descriptor.
  EXPECT_EQ(Table().GetByFormat(41)->GetKind(), kIIDJQGraphic4PixelFormat);
  EXPECT_EQ(Table().GetUnknown()->GetKind(), kIIDJQGraphic4PixelFormatUnknown);
  // Luminance answers its luminance width for every colour channel; floats their common width.
  auto* l = Table().FindLuminance(16, 8, 8);
  EXPECT_EQ(l->GetRedBits(), 8u);
  EXPECT_EQ(l->GetBlueBits(), 8u);
  EXPECT_EQ(Table().FindFloat(0, 0, 16, 16)->GetChannelBits(), 16u);
  EXPECT_EQ(Table().FindRGB(32, 0, 8, 8, 8)->GetUnusedBits(), 8u);
  EXPECT_EQ(Table().FindYUV("YUY2")->GetFourCC(), 0x32595559u);
}

TEST(PixelFormats, PackAndUnpack) {
  auto* a1 = Table().FindRGB(16, 1, 5, 5, 5);
  auto* r565 = Table().FindRGB(16, 0, 5, 6, 5);
  auto* argb = Table().FindRGB(32, 8, 8, 8, 8);
  auto* a2 = Table().FindRGB(32, 2, 10, 10, 10);
  // Colour bytes are ordered blue, green, red, alpha. Full blue fills bits 0 to 4 (0x1F) and full
  // alpha the single bit 15 (0x8000), giving 0x801F; the 565 layout has no alpha field and drops
  // that byte.
  const uint8 blueOpaque[4] = {255, 0, 0, 255};
  EXPECT_EQ(a1->PackColor(blueOpaque), 0x801Fu);
  EXPECT_EQ(r565->PackColor(blueOpaque), 0x001Fu);
  const uint8 mixed[4] = {0x10, 0x80, 0xFF, 0x40};  // b, g, r, a
  EXPECT_EQ(argb->PackColor(mixed), 0x40FF8010u);
  // (128 x 63 + 127) / 255 = 32 for green in 6 bits; (255 x 31 + 127) / 255 = 31.
  EXPECT_EQ(r565->PackColor(mixed), (31u << 11) | (32u << 5) | 2u);
  const uint8 white[4] = {255, 255, 255, 255};
  EXPECT_EQ(a2->PackColor(white), 0xFFFFFFFFu);
  uint8 out[4];
  // Unpacking returns the buffer it was given and leaves fields unscaled: full 5-bit blue comes
  // back as 31, not 255. Packing an unpacked colour again therefore does not restore the pixel.
  EXPECT_EQ(a1->UnpackColor(out, 0x801F), out);
  EXPECT_EQ(out[0], 31);
  EXPECT_EQ(out[1], 0);
  EXPECT_EQ(out[2], 0);
  EXPECT_EQ(out[3], 1);
  a2->UnpackColor(out, 0xC00003FFu);
  EXPECT_EQ(out[0], 0xFF);  // the low 8 of a raw 10-bit field 0x3FF
  EXPECT_EQ(out[3], 3);
}

TEST(PixelFormats, EnumerateDepthFamilyInOrder) {
  cJQGraphic4PixelFormatRange depth = Table().Enumerate(kIIDJQGraphic4PixelFormatDepthStencil);
  // The expected order fits sorting by total bits, with D24FS8 after the other 32-bit formats.
  // Among those, 24-bit depth comes before 32-bit depth, and fewer stencil bits come first.
  EXPECT_EQ(Names(depth), (std::vector<std::string>{"D15S1", "D16", "D24X8", "D24S4X4", "D24S8", "D32", "D24FS8"}));
  cJQGraphic4PixelFormatRange dxt = Table().Enumerate(kIIDJQGraphic4PixelFormatDXT);
  EXPECT_EQ(Names(dxt), (std::vector<std::string>{"DXT1", "DXT2", "DXT3", "DXT4", "DXT5"}));
  cJQGraphic4PixelFormatRange rgb = Table().Enumerate(kIIDJQGraphic4PixelFormatRGB);
  std::vector<std::string> rgbNames = Names(rgb);
  ASSERT_EQ(rgbNames.size(), 12u);
  EXPECT_EQ(rgbNames.front(), "BPP8R3G3B2");  // 8 bits, alpha 0 before A8
  EXPECT_EQ(rgbNames[1], "BPP8A8");
  EXPECT_EQ(rgbNames.back(), "BPP32A8R8G8B8");
}

TEST(PixelFormats, EnumerateAllListsFamiliesByKindId) {
  cJQGraphic4PixelFormatRange all = Table().Enumerate(0);
  std::vector<uint32> kinds;
  for (cJQRefPtr<cJQGraphic4PixelFormatList> it = all.position; !it->IsEqual(all.last); it->Next()) {
    const uint32 k = it->GetCurrent()->GetKind();
    // Only a change of kind is noted, so a family split into two runs would appear twice and fail
    // the comparison.
    if (kinds.empty() || kinds.back() != k) kinds.push_back(k);
  }
  EXPECT_EQ(kinds, (std::vector<uint32>{kIIDJQGraphic4PixelFormatFloat, kIIDJQGraphic4PixelFormatLuminance,
                                        kIIDJQGraphic4PixelFormatDepthStencil, kIIDJQGraphic4PixelFormatRGB,
                                        kIIDJQGraphic4PixelFormatYUV, kIIDJQGraphic4PixelFormat,
                                        kIIDJQGraphic4PixelFormatDXT}));
  EXPECT_EQ(all.first->Size(), 56u);
}

TEST(PixelFormats, ListsShareTheirSetAndFilterAdds) {
  cJQRefPtr<cJQGraphic4PixelFormatList> list(static_cast<cJQGraphic4PixelFormatList*>(JQNewPixelFormatList()));
  EXPECT_EQ(list->GetCurrent(), nullptr);
  list->SetKindFilter(kIIDJQGraphic4PixelFormatDepthStencil);
  list->Add(Table().GetByFormat(21));  // RGB: ignored
  EXPECT_EQ(list->Size(), 0u);
  // Format 80 is D16 and 73 is D15S1. The set sorts them, so D15S1 is current although it was
  // added second, and adding 80 again leaves the size at 2.
  list->Add(Table().GetByFormat(80));
  list->Add(Table().GetByFormat(73));
  list->Add(Table().GetByFormat(80));  // present already
  EXPECT_EQ(list->Size(), 2u);
  EXPECT_STREQ(list->GetCurrent()->GetName(), "D15S1");
  cJQRefPtr<cJQGraphic4PixelFormatList> copy(list->Clone());
  EXPECT_TRUE(copy->IsEqual(list));
  copy->Next();
  EXPECT_FALSE(copy->IsEqual(list));
  EXPECT_STREQ(copy->GetCurrent()->GetName(), "D16");
  // This step goes past the last entry, where the current format is null; Previous must still find
  // the way back from there.
  copy->Next();
  EXPECT_EQ(copy->GetCurrent(), nullptr);
  copy->Previous();
  EXPECT_STREQ(copy->GetCurrent()->GetName(), "D16");
  EXPECT_EQ(copy->GetKindFilter(), kIIDJQGraphic4PixelFormatDepthStencil);
  // Adding through one list shows in the other: the set is shared.
  list->Add(Table().GetByFormat(75));
  EXPECT_EQ(copy->Size(), 3u);
  void* p = nullptr;
  EXPECT_TRUE(list->QueryInterface(kIIDJQGraphic4PixelFormatList, &p));
  // Gives back the reference gained by the successful query. The refused query that follows needs
  // no matching release.
  list->Release();
  EXPECT_FALSE(list->QueryInterface(kIIDJQGraphic4PixelFormatTable, &p));
}

TEST(PixelFormats, FilteringAnotherCopyKeepsCursorsValid) {
  cJQRefPtr<cJQGraphic4PixelFormatList> list(static_cast<cJQGraphic4PixelFormatList*>(JQNewPixelFormatList()));
  list->Add(Table().GetByFormat(21));
  list->Add(Table().GetByFormat(80));
  list->Add(Table().GetByFormat(75));
  // The copy shares the set but has its own cursor, which is parked on the RGB entry before that
  // entry is removed.
  cJQRefPtr<cJQGraphic4PixelFormatList> onRgb(list->Copy());
  while (onRgb->GetCurrent() && onRgb->GetCurrent()->GetFormat() != 21) onRgb->Next();
  ASSERT_TRUE(onRgb->GetCurrent());
  list->SetKindFilter(kIIDJQGraphic4PixelFormatDepthStencil);  // drops the RGB entry from the shared set
  EXPECT_EQ(list->Size(), 2u);
  onRgb->Next();  // moves on from where the dropped entry sorted
  // Both remaining depth formats sort before the RGB family, so nothing follows the dropped entry.
  EXPECT_EQ(onRgb->GetCurrent(), nullptr);
}

}  // namespace

namespace {

// Packing and unpacking of every RGB layout against the definition: each 8-bit channel v of
// width n packs as (v (2^n - 1) + 127) / 255 at its place (blue lowest, then green, red,
// alpha; unused bits 0), and unpacking gives the raw fields back.
TEST(PixelFormats, PackAndUnpackEveryChannelValueOfEveryRgbLayout) {
  cJQGraphic4PixelFormatRange range = Table().Enumerate(kIIDJQGraphic4PixelFormatRGB);
  uint32 layouts = 0;
  for (cJQRefPtr<cJQGraphic4PixelFormatList> it = range.position; !it->IsEqual(range.last); it->Next()) {
    void* p = nullptr;
    ASSERT_TRUE(it->GetCurrent()->QueryInterface(kIIDJQGraphic4PixelFormatRGB, &p));
    auto* rgb = static_cast<cIJQGraphic4PixelFormatRGB*>(p);
    SCOPED_TRACE(rgb->GetName());
    ++layouts;
    // Widths are read in the byte order of the colour array, so one index serves both. For 565
    // they are 5, 6, 5, 0 and the shifts become 0, 5, 11, 16.
    const uint32 width[4] = {rgb->GetBlueBits(), rgb->GetGreenBits(), rgb->GetRedBits(), rgb->GetAlphaBits()};
    uint32 shift[4] = {0};
    for (int k = 1; k < 4; ++k) shift[k] = shift[k - 1] + width[k - 1];
    // Adding 127 rounds to the nearest step, and 255 still reaches the full field: (255 x 63 +
    // 127) / 255 = 63. A width of 0 gives 0, as the layout lacks that channel.
    const auto scale = [](uint32 v, uint32 n) { return n ? (v * ((1u << n) - 1) + 127) / 255 : 0u; };
    for (int k = 0; k < 4; ++k)
      for (uint32 v = 0; v < 256; ++v) {
        // The other three channels keep non-zero values, so a field that spills into its neighbour
        // or lands at the wrong shift changes the result.
        uint8 bgra[4] = {0x5A, 0xA5, 0x3C, 0xC3};
        bgra[k] = uint8(v);
        uint32 want = 0;
        for (int c = 0; c < 4; ++c) want |= scale(bgra[c], width[c]) << shift[c];
        const uint32 packed = rgb->PackColor(bgra);
        ASSERT_EQ(packed, want) << "channel " << k << " value " << v;
        uint8 back[4];
        rgb->UnpackColor(back, packed);
        // The cast keeps the low 8 bits, as unpacking does for wider fields: a 10-bit 1023 comes
        // back as 255.
        for (int c = 0; c < 4; ++c) ASSERT_EQ(back[c], uint8(scale(bgra[c], width[c]))) << "channel " << c;
      }
    // Every pixel value of the layouts up to 16 bits unpacks into its raw fields.
    if (rgb->GetBitsPerPixel() <= 16)
      for (uint32 pixel = 0; pixel < (1u << rgb->GetBitsPerPixel()); ++pixel) {
        uint8 back[4];
        rgb->UnpackColor(back, pixel);
        for (int c = 0; c < 4; ++c)
          ASSERT_EQ(back[c], width[c] ? uint8((pixel >> shift[c]) & ((1u << width[c]) - 1)) : 0) << pixel;
      }
  }
  // Without this count an empty enumeration would pass, since the loop would check nothing.
  EXPECT_EQ(layouts, 12u);
}

}  // namespace
