// Texture images and levels: level sizes and chains, every stored "_txtr"
// version, the checks on stored data, size reduction on load, levels stored
// by name and the placeholder for a missing one.
#include <algorithm>

#include "framework/util/JQAny.h"
#include "framework/util/JQPropertyService.h"
#include "scenegraph/core/tests/sg_test_support.h"

namespace {

using namespace sgtest;

// Block formats round each side up to whole 4 x 4 blocks: DXT3 at 5 x 5 takes 2 x 2 blocks of 16
// bytes, so the pitch is 32 and the size 64. The other known formats have unpadded rows, as in 3
// pixels of R8G8B8 giving 9 bytes. The unknown format 12 gives 0 for both.
TEST(ImageLevels, SizesOfEveryFormat) {
  struct Case {
    uint32 format, w, h, pitch, bytes;
  } cases[] = {
      {kImageFormatDXT1, 8, 8, 16, 32},  {kImageFormatDXT5, 1, 1, 16, 16}, {kImageFormatDXT3, 5, 5, 32, 64},
      {kImageFormatR8G8B8, 3, 2, 9, 18}, {kImageFormatA8R8G8B8, 3, 2, 12, 24}, {kImageFormatL16, 3, 2, 6, 12},
      {kImageFormatNormalMap, 2, 2, 6, 12}, {kImageFormatA8, 5, 1, 5, 5},   {12, 4, 4, 0, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SGLevelPitch(c.format, c.w), c.pitch) << c.format;
    EXPECT_EQ(SGLevelByteSize(c.format, c.w, c.h), c.bytes) << c.format;
  }
}

TEST(ImageLevels, ChainsStopAtOneByOneOrAtSidesThatAreNoPowerOfTwo) {
  cImageElement e;
  // Asks for 32 levels and gets nine, since 256 halves eight times before it reaches 1. The
  // shorter side stays at 1 once it gets there, as in 4 x 1, 2 x 1, 1 x 1.
  cImageData::BuildLevelChain(e, 256, 64, 32, kImageFormatA8R8G8B8);
  const uint32 expected[][2] = {{256, 64}, {128, 32}, {64, 16}, {32, 8}, {16, 4}, {8, 2}, {4, 1}, {2, 1}, {1, 1}};
  ASSERT_EQ(e.mLevels.size(), 9u);
  for (size_t i = 0; i < 9; ++i) {
    EXPECT_EQ(e.mLevels[i]->mnWidth, expected[i][0]);
    EXPECT_EQ(e.mLevels[i]->mnHeight, expected[i][1]);
    EXPECT_EQ(e.mLevels[i]->mBytes.size(), expected[i][0] * expected[i][1] * 4);
  }
  // Reuses the element that already holds nine levels: the new chain replaces the old one, so the
  // count is 3 and not 12.
  cImageData::BuildLevelChain(e, 256, 64, 3, kImageFormatA8R8G8B8);
  EXPECT_EQ(e.mLevels.size(), 3u);
  // Neither 300 nor 200 is a power of two, so the chain ends at its first level, even with a
  // requested count of 0.
  cImageData::BuildLevelChain(e, 300, 200, 0, kImageFormatA8R8G8B8);
  EXPECT_EQ(e.mLevels.size(), 1u);
  uint32 w = 300, h = 200;
  // Three levels cannot be made from these sides, and the sum reports that as 0 bytes.
  EXPECT_EQ(cImageData::SumLevelBytes(3, kImageFormatA8R8G8B8, w, h), 0u);

  cJQRefPtr<cImageData> image(new cImageData());
  image->Init(16, 16, 3, kImageFormatA8R8G8B8, 1.0f, 1);
  // Asks to drop more levels than there are. The smallest one stays, so 16, 8, 4 leaves a single
  // level 4 wide.
  image->DropLargestLevels(5);
  EXPECT_EQ(image->GetLevelCount(), 1u);
  EXPECT_EQ(image->GetWidth(0), 4u);

  // Levels left unset have the very sizes and pitches of cleared ones;
  // cleared ones are all zero.
  cJQRefPtr<cImageData> cleared(new cImageData()), unset(new cImageData());
  cleared->Init(64, 32, 4, kImageFormatA8R8G8B8, 0.5f, 2);
  unset->InitUnset(64, 32, 4, kImageFormatA8R8G8B8, 0.5f, 2);
  EXPECT_EQ(unset->GetFormat(), cleared->GetFormat());
  for (uint32 element : {0u, 1u}) {
    // The level getters answer for the current element, so both images must be switched together
    // before they are compared.
    cleared->SetCurrentElement(element);
    unset->SetCurrentElement(element);
    ASSERT_EQ(unset->GetLevelCount(), cleared->GetLevelCount());
    for (uint32 i = 0; i < cleared->GetLevelCount(); ++i) {
      EXPECT_EQ(unset->GetWidth(i), cleared->GetWidth(i)) << i;
      EXPECT_EQ(unset->GetHeight(i), cleared->GetHeight(i)) << i;
      EXPECT_EQ(unset->GetPitch(i), cleared->GetPitch(i)) << i;
      EXPECT_EQ(unset->GetLevelByteCount(i), cleared->GetLevelByteCount(i)) << i;
      const uint8* bytes = cleared->GetLevelData(i);
      // Reads the pixels of the cleared image alone, because those of the other have no defined
      // value to check.
      EXPECT_TRUE(std::all_of(bytes, bytes + cleared->GetLevelByteCount(i), [](uint8 b) { return b == 0; })) << i;
    }
  }
}

// A 2 x 2 32-bit image with two levels in the stored form of each version.
std::string TwoLevelRecord(uint32 v) {
  // The largest level is 2 x 2 pixels of 4 bytes, the next 1 x 1. Their different fills show which
  // level a reader put where.
  const std::string l0(16, '\x11'), l1(4, '\x22');
  Bytes b;
  b.frame(kClsidImageData).desc("cImageData", kClsidImageData, v).block("wood_txtr");
  // Width, height, format, level count, auxiliary value and element count come first in each
  // version; the later versions only add fields after them.
  b.u32(2).u32(2).u32(kImageFormatA8R8G8B8).u32(2).f32(0.25f).u32(1).u32(0);
  if (v >= 7) b.str("note");
  if (v >= 9) {
    // Version 9 stores the smallest level first, each with a flag byte (0 for inline pixels) and
    // its own byte count.
    b.u32(2).u8(0).u32(4).raw(l1).u8(0).u32(16).raw(l0);
  } else {
    // Older versions store one total, 16 + 4 = 20, and then the pixels from the largest level
    // down.
    b.u32(20).raw(l0).raw(l1);
  }
  // Packed with alpha in the top byte: 0x80, 0xFF, 0x40, 0x00 read back as 128/255, 1, 64/255 and
  // 0.
  if (v >= 6) b.u32(0x80FF4000);
  if (v >= 8) b.f32(3.5f);
  return b.b;
}

TEST_F(SceneGraphTest, EveryStoredVersionOfTheTextureImageReads) {
  for (uint32 v = 5; v <= 9; ++v) {
    SCOPED_TRACE(v);
    // The version doubles as the instance number, which gives each record a key of its own.
    auto image = Load<cImageData>(TwoLevelRecord(v), kClsidImageData, kIIDImageData, v);
    ASSERT_TRUE(image);
    EXPECT_STREQ(image->GetResourceName(), "wood_txtr");
    EXPECT_EQ(image->GetFormat(), kImageFormatA8R8G8B8);
    EXPECT_EQ(image->GetLevelCount(), 2u);
    EXPECT_FLOAT_EQ(image->GetAuxValue(), 0.25f);
    // Level 0 is the largest after loading, whichever order the version stored the levels in.
    EXPECT_EQ(image->GetLevelData(0)[0], 0x11);
    EXPECT_EQ(image->GetLevelData(1)[3], 0x22);
    float32 c[4];
    image->GetColor(c);
    // Records older than version 6 hold no colour and must load as opaque white rather than zero.
    if (v >= 6) {
      EXPECT_NEAR(c[0], 128 / 255.0, 1e-6);
      EXPECT_NEAR(c[1], 1.0, 1e-6);
      EXPECT_NEAR(c[2], 64 / 255.0, 1e-6);
      EXPECT_NEAR(c[3], 0.0, 1e-6);
    } else {
      EXPECT_EQ(c[0], 1.0f);
      EXPECT_EQ(c[3], 1.0f);
    }
    // Without a stored amplitude the image keeps the default of 10.
    EXPECT_FLOAT_EQ(image->GetNormalMapAmplitude(), v >= 8 ? 3.5f : 10.0f);
    // A record without the text field gives a null pointer, which callers must tell apart from an
    // empty string.
    if (v >= 7)
      EXPECT_STREQ(image->GetText(), "note");
    else
      EXPECT_EQ(image->GetText(), nullptr);
  }
}

TEST_F(SceneGraphTest, WritingGivesTheVersionNineFormByteForByte) {
  cJQRefPtr<cImageData> image;
  image.Attach(static_cast<cImageData*>(SGCreateCoreObject(kClsidImageData)));
  image->Init(2, 2, 2, kImageFormatA8R8G8B8, 0.25f, 1);
  std::fill_n(image->GetLevelData(0), 16, 0x11);
  std::fill_n(image->GetLevelData(1), 4, 0x22);
  image->SetText("note");
  // 0.50196 is the stored byte 128 read back: it must write back as 128.
  const float32 colour[4] = {SGByteToChannel(128), 1.0f, 0.25f, 0.0f};
  // The green channel of 0.25 is 63.75 in byte terms and must round to 64, the 0x40 of the
  // expected record; cutting it off would write 63.
  image->SetColor(colour);
  image->SetNormalMapAmplitude(3.5f);
  image->SetResourceName("wood_txtr", nullptr);
  EXPECT_EQ(Save(image), TwoLevelRecord(9));
}

TEST_F(SceneGraphTest, ImagesWithoutElementsAreNotWritten) {
  cJQRefPtr<cImageData> image;
  image.Attach(static_cast<cImageData*>(SGCreateCoreObject(kClsidImageData)));
  // Init was never called, so there is no element to store. The write must fail as a whole and
  // leave no partial record in the segment.
  EXPECT_EQ(Save(image), "<failed>");
  EXPECT_TRUE(mSegment->mRecords.empty());
}

TEST_F(SceneGraphTest, DamagedImagesFailToLoadAndAreNotCached) {
  // Builds a version 9 record up to and including its text. The cases append the level data,
  // colour and amplitude they need, so the bad field or the point where the data ends differs from
  // case to case.
  auto header = [](uint32 w, uint32 h, uint32 f, uint32 n, uint32 e) {
    Bytes b;
    b.frame(kClsidImageData).desc("cImageData", kClsidImageData, 9).block("x");
    b.u32(w).u32(h).u32(f).u32(n).f32(1).u32(e).u32(0).str("");
    return b;
  };
  // The size cases rest on a 2 x 2 image of 4-byte pixels, which needs 16 bytes: one record
  // declares 15, and another declares 16 but holds only 8. The last case is a description with no
  // framing before it.
  struct Case {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"zero width", header(0, 4, 1, 1, 1).u32(1).u8(0).u32(0).u32(0).f32(10).b},
      {"too wide", header(8193, 1, 1, 1, 1).b},
      {"too many levels", header(4, 4, 1, 17, 1).b},
      {"no elements", header(4, 4, 1, 1, 0).b},
      {"seven elements", header(4, 4, 1, 1, 7).b},
      {"unknown format", header(4, 4, 10, 1, 1).b},
      {"stored size differs", header(2, 2, 1, 1, 1).u32(1).u8(0).u32(15).fill(15, 0).u32(0).f32(10).b},
      {"too many stored levels", header(2, 2, 1, 1, 1).u32(17).b},
      {"truncated pixels", header(2, 2, 1, 1, 1).u32(1).u8(0).u32(16).fill(8, 0).b},
      {"truncated header", header(2, 2, 1, 1, 1).b.substr(0, 40)},
      {"no framing", Bytes().desc("cImageData", kClsidImageData, 9).b},
  };
  // Each case gets a fresh instance, so the cache check below concerns that load and no earlier
  // one.
  uint32 instance = 100;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_FALSE(Load<cImageData>(c.bytes, kClsidImageData, kIIDImageData, ++instance));
    EXPECT_FALSE(mManager->IsResourceCached({kClsidImageData, 0x1C0532FA, instance, 0}));
  }
}

// A w x h 32-bit image with n inline levels, each filled with its number + 1.
std::string ChainRecord(uint32 v, uint32 w, uint32 h, uint32 n) {
  // Takes the level sizes from BuildLevelChain, so the record agrees with the chain the loader
  // expects. The text, colour and amplitude are written unconditionally, so v must be 8 or more.
  cImageElement e;
  cImageData::BuildLevelChain(e, w, h, n, kImageFormatA8R8G8B8);
  Bytes b;
  b.frame(kClsidImageData).desc("cImageData", kClsidImageData, v).block("big_txtr");
  b.u32(w).u32(h).u32(1).u32(n).f32(1).u32(1).u32(0).str("");
  if (v >= 9) {
    b.u32(n);
    // Counts down from the last level to keep the smallest-first order of version 9. The test i--
    // > 0 lets the unsigned index stop after 0 without wrapping.
    for (size_t i = e.mLevels.size(); i-- > 0;) b.u8(0).u32(uint32(e.mLevels[i]->mBytes.size())).fill(e.mLevels[i]->mBytes.size(), uint8(i + 1));
  } else {
    // The total byte count is left at 0, and version 8 records built this way must still load.
    b.u32(0);
    for (size_t i = 0; i < e.mLevels.size(); ++i) b.fill(e.mLevels[i]->mBytes.size(), uint8(i + 1));
  }
  return b.u32(0xFFFFFFFF).f32(10).b;
}

TEST_F(SceneGraphTest, SizeReductionSkipsTheLargestStoredLevels) {
  // The first byte tells which stored level became level 0. With nine levels and a reduction of 2,
  // levels 256 and 128 are skipped, so the image starts 64 wide with fill 3 and has seven levels
  // left. A resampled image keeps fill 1, since its pixels come from the largest level.
  struct Case {
    uint32 version, w, h, levels, reduction, loadedW, loadedLevels;
    uint8 firstByte;
  } cases[] = {
      {9, 256, 256, 9, 1, 128, 8, 2},  // the 256 x 256 level is skipped
      {8, 256, 256, 9, 2, 64, 7, 3},
      {9, 32, 32, 6, 3, 32, 6, 1},     // 1024 pixels: never reduced
      {9, 64, 64, 1, 2, 16, 1, 1},     // fewer levels than the reduction: resampled
      {8, 64, 64, 1, 2, 64, 1, 1},     // old records keep their size then
  };
  uint32 instance = 200;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version * 1000 + c.w);
    cImageData::SetSizeReductionOverride(sint32(c.reduction));
    auto image = Load<cImageData>(ChainRecord(c.version, c.w, c.h, c.levels), kClsidImageData, kIIDImageData, ++instance);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->GetWidth(0), c.loadedW);
    EXPECT_EQ(image->GetLevelCount(), c.loadedLevels);
    EXPECT_EQ(image->GetLevelData(0)[0], c.firstByte);
    // The smallest stored level survives any of these reductions, and its fill equals the stored
    // level count.
    EXPECT_EQ(image->GetLevelData(image->GetLevelCount() - 1)[0], uint8(c.levels));
  }
}

// The reduction comes from the program's settings by these names.
TEST_F(SceneGraphTest, SizeReductionFollowsTheSettings) {
  // A negative override hands the decision back to the settings; otherwise the values set below
  // would have no effect.
  cImageData::SetSizeReductionOverride(-1);
  cJQRefPtr<cJQPropertyService> settings(new cJQPropertyService());
  ASSERT_TRUE(mFrameWork.RegisterService(settings.get()));
  settings->SetValue("imageDataSizeReductionOnLoad", AnyUint32(1));
  const std::string stored = ChainRecord(9, 256, 256, 9);
  auto reduced = Load<cImageData>(stored, kClsidImageData, kIIDImageData, 500);
  // The reduction of 1 is still set, so the full width of the second load shows that the ignore
  // setting wins.
  settings->SetValue("ignoreImageDataSizeReductionOnLoad", AnyBoolean(true));
  auto full = Load<cImageData>(stored, kClsidImageData, kIIDImageData, 501);
  // Done before the assertions, because a failed ASSERT_TRUE returns at once and would leave the
  // service registered.
  mFrameWork.UnregisterService(settings.get());
  ASSERT_TRUE(reduced);
  EXPECT_EQ(reduced->GetWidth(0), 128u);
  ASSERT_TRUE(full);
  EXPECT_EQ(full->GetWidth(0), 256u);
}

// A cube map: six elements, each with its own pixels, colour, amplitude and
// (for one face whose largest level was dropped) level count. Each chain reads
// back from its smallest level.
TEST_F(SceneGraphTest, CubeMapElementsKeepTheirOwnLevelsColoursAndCounts) {
  cJQRefPtr<cImageData> image;
  image.Attach(static_cast<cImageData*>(SGCreateCoreObject(kClsidImageData)));
  image->Init(8, 8, 4, kImageFormatA8R8G8B8, 1.0f, 6);
  ASSERT_EQ(image->GetElementCount(), 6u);
  for (uint32 face = 0; face < 6; ++face) {
    image->SetCurrentElement(face);
    // Red rises and blue falls by 0.2 per face, so pixels read from the wrong face show up in
    // either channel.
    const float32 rgb[3] = {face / 5.0f, 0.0f, 1.0f - face / 5.0f};
    // A level of -1 fills the whole chain: the checks after loading look for this colour in levels
    // 1 and 3.
    image->FillRGB(rgb, -1);
    const float32 colour[4] = {1.0f, SGByteToChannel(uint8(face * 40)), 0.0f, 1.0f};
    image->SetColor(colour);
    image->SetNormalMapAmplitude(float32(face));
  }
  image->SetCurrentElement(2);
  // Acts on the current element alone; the other faces keep four levels.
  image->DropLargestLevels(1);
  EXPECT_EQ(image->GetLevelCount(), 3u);
  image->SetCurrentElement(0);
  image->SetResourceName("sky_txtr", nullptr);
  const std::string stored = Save(image);
  ASSERT_NE(stored, "<failed>");

  auto back = Load<cImageData>(stored, kClsidImageData, kIIDImageData, 300);
  ASSERT_TRUE(back);
  ASSERT_EQ(back->GetElementCount(), 6u);
  for (uint32 face = 0; face < 6; ++face) {
    SCOPED_TRACE(face);
    back->SetCurrentElement(face);
    // Face 2 gets four levels back as well: the record's header holds one level count, shared by
    // the six elements.
    EXPECT_EQ(back->GetLevelCount(), 4u);
    float32 rgb[3];
    back->GetPixelRGB(0, 0, 3, rgb);
    // Neighbouring channel bytes lie 1/255 apart, about 0.0039, so this tolerance does not let a
    // byte that is off by one pass.
    EXPECT_NEAR(rgb[0], face / 5.0f, 0.003f);
    EXPECT_NEAR(rgb[2], 1.0f - face / 5.0f, 0.003f);
    // Level 1 is 4 x 4, so this is its last pixel, which would differ if the level had been filled
    // only in part.
    back->GetPixelRGB(3, 3, 1, rgb);
    EXPECT_NEAR(rgb[0], face / 5.0f, 0.003f);
    float32 colour[4];
    back->GetColor(colour);
    EXPECT_EQ(SGChannelToByte(colour[1]), face * 40);
    EXPECT_EQ(back->GetNormalMapAmplitude(), float32(face));
    // Face 2 stored three levels: they fill levels 1 to 3 and level 0 stays empty.
    EXPECT_EQ(back->GetLevelData(0)[3], face == 2 ? 0 : 255);
  }
}

// A small image (at most 1024 pixels) with fewer levels than the reduction
// keeps its largest level, and the rest of its stored chain is read past, so
// that the colour after it reads right.
TEST_F(SceneGraphTest, SmallImagesWithFewerLevelsThanTheReductionKeepTheirLargestLevel) {
  // Halving 32 six times bottoms out at 1, so version 9 gives a 1 x 1 image, while version 8 keeps
  // the stored width.
  struct Case {
    uint32 version, loadedW;
  } cases[] = {{9, 1}, {8, 32}};
  uint32 instance = 250;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version);
    cImageData::SetSizeReductionOverride(6);
    auto image = Load<cImageData>(ChainRecord(c.version, 32, 32, 6), kClsidImageData, kIIDImageData, ++instance);
    // Cleared before the assertion, which may leave the test early with the reduction still set.
    cImageData::SetSizeReductionOverride(0);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->GetLevelCount(), 1u);
    EXPECT_EQ(image->GetWidth(0), c.loadedW);
    // The stored 1 x 1 level is filled with 6, so a 1 here proves that the pixels came from the 32
    // x 32 level even when the result is 1 x 1.
    EXPECT_EQ(image->GetLevelData(0)[0], 1) << "the largest stored level";
    float32 argb[4];
    image->GetColor(argb);
    // The colour follows the pixels. In a version 8 record, a reader that stopped after the
    // largest level would take 0x02020202 from the next one as the colour.
    EXPECT_EQ(argb[0], 1.0f);
    EXPECT_EQ(image->GetNormalMapAmplitude(), 10.0f);
  }
}

TEST_F(SceneGraphTest, LevelsStoredByNameRoundTripAndAMissingOneGivesThePlaceholder) {
  cJQRefPtr<cImageData> image;
  image.Attach(static_cast<cImageData*>(SGCreateCoreObject(kClsidImageData)));
  image->Init(8, 8, 2, kImageFormatA8R8G8B8, 1.0f, 1);
  std::fill_n(image->GetLevelData(1), 64, 0x5A);
  // The level needs a name and a segment of its own, since saving the image also saves this level
  // there. Level 0 stays inline.
  ASSERT_TRUE(image->GetLevelResource(1)->SetResourceName("small_lifo", mSegment));
  image->SetLevelStoredByName(1, true);
  ASSERT_TRUE(image->SetResourceName("named_txtr", mSegment));
  const std::string stored = Save(image, 9);
  ASSERT_NE(stored, "<failed>");
  EXPECT_NE(stored.find("small_lifo"), std::string::npos);
  cJQResourceKey levelKey;
  ParseResourceName(levelKey, "small_lifo", 0, nullptr);
  ASSERT_EQ(mSegment->mRecords.count(levelKey), 1u) << "the level was saved as a record of its own";
  const std::string lifo = mSegment->mRecords[levelKey];
  // The parts are 16 bytes of framing, the description with the name, four 32-bit fields (16
  // bytes) and 4 x 4 pixels of 4 bytes (64).
  EXPECT_EQ(lifo.size(), 16 + Bytes().desc("cLevelInfo", kClsidLevelInfo, 9).block("small_lifo").b.size() + 16 + 64);
  EXPECT_EQ(lifo.substr(16, 15), Bytes().desc("cLevelInfo", kClsidLevelInfo, 9).b.substr(0, 15));

  // Drops what the save left in memory, so that the level has to come from its stored record.
  mManager->PurgeCaches();
  mManager->UncacheResource(levelKey);
  auto loaded = Load<cImageData>(stored, kClsidImageData, kIIDImageData, 9);
  ASSERT_TRUE(loaded);
  ASSERT_EQ(loaded->GetLevelCount(), 2u);
  EXPECT_EQ(loaded->GetLevelData(1)[63], 0x5A);

  // A level record of another size than its place in the chain is not used.
  {
    // Level 1 of an 8 x 8 chain is 4 x 4, so a 2 x 2 record under the same name does not fit.
    cJQRefPtr<cLevelInfo> wrong(cLevelInfo::Make(2, 2, kImageFormatA8R8G8B8));
    wrong->SetResourceName("small_lifo", nullptr);
    cSGMemoryWriter bytes;
    SGWriteResourceRecord(wrong, bytes);
    // Overwrites the good record under the same key; the image's own record still refers to it by
    // name and is not touched.
    mSegment->mRecords[levelKey] = bytes.mBytes;
    mManager->UncacheResource(levelKey);
    auto refused = Load<cImageData>(stored, kClsidImageData, kIIDImageData, 12);
    ASSERT_TRUE(refused);
    // A level of the wrong size is reported just as a missing one is.
    EXPECT_EQ(refused->GetMissingLevelName(), "small_lifo");
    EXPECT_EQ(refused->GetLevelCount(), 1u);
  }

  // The same record without the level's record: one 32-bit placeholder level.
  mSegment->mRecords.erase(levelKey);
  mManager->UncacheResource(levelKey);
  // Acts as font and font source in one, and keeps the text instead of drawing it, so the pixels
  // checked below are the placeholder's own. At 100 units a character the ten-letter name is far
  // wider than the 8-pixel image, yet it must still be passed on whole.
  struct NameFont final : cISGFont, cISGFontSource {
    cISGFont* GetFont(const char*, uint32) override { return this; }
    uint32 GetTextWidth(const char*, uint32 n) override { return 100 * n; }
    uint32 GetLineHeight() override { return 100; }
    void DrawText(const sSGLockedLevel&, sint32, sint32, const char* text, uint32 n, uint32) override {
      drawn.assign(text, n);
    }
    std::string drawn;
  } font;
  SGProvideFontSource(&font);
  auto placeholder = Load<cImageData>(stored, kClsidImageData, kIIDImageData, 10);
  // The source is a local object, so it is withdrawn before any assertion can end the test and
  // destroy it.
  SGProvideFontSource(nullptr);
  EXPECT_EQ(font.drawn, "small_lifo") << "the placeholder names the missing level";
  ASSERT_TRUE(placeholder);
  EXPECT_EQ(placeholder->GetLevelCount(), 1u);
  EXPECT_EQ(placeholder->GetFormat(), kImageFormatA8R8G8B8);
  EXPECT_EQ(placeholder->GetWidth(0), 8u);
  EXPECT_EQ(placeholder->GetMissingLevelName(), "small_lifo");
  float32 argb[4];
  placeholder->GetPixelARGB(0, 0, 0, argb);
  EXPECT_EQ(argb[1], 1.0f);
  EXPECT_EQ(argb[2], 0.0f) << "the cross is red";
  placeholder->GetPixelARGB(3, 0, 0, argb);
  // Red and white both have full red; the green channel is what tells them apart.
  EXPECT_EQ(argb[2], 1.0f) << "white beside the cross";

  // A level that cannot be saved makes the image's write fail.
  image->GetLevelResource(1)->SetSegment(nullptr);
  // With no segment the level has nowhere to go, and the image must not be stored with a name that
  // leads to no record.
  EXPECT_EQ(Save(image, 11), "<failed>");
}

// A large image whose levels are all stored by name holds few bytes of its
// own; it is read (here to the placeholder, its level record being absent)
// rather than refused as damaged.
TEST_F(SceneGraphTest, LargeImagesWithLevelsStoredByNameAreRead) {
  Bytes b;
  b.frame(kClsidImageData).desc("cImageData", kClsidImageData, 9).block("big_txtr");
  // Inline, the largest level alone would take 2048 x 2048 x 4 = 16777216 bytes, so a size check
  // that counted named levels as inline would reject this short record.
  b.u32(2048).u32(2048).u32(kImageFormatA8R8G8B8).u32(2).f32(1).u32(1).u32(0).str("");
  // A flag byte of 1 means that a name follows instead of pixels. The smaller level comes first,
  // which is why big1_lifo is the one reported missing.
  b.u32(2).u8(1).str("big1_lifo").u8(1).str("big0_lifo").u32(0xFFFFFFFF).f32(10);
  auto image = Load<cImageData>(b.b, kClsidImageData, kIIDImageData, 400);
  ASSERT_TRUE(image);
  EXPECT_EQ(image->GetMissingLevelName(), "big1_lifo");
  // The placeholder takes the size of the image, not that of the level that was not found.
  EXPECT_EQ(image->GetWidth(0), 2048u);
  EXPECT_EQ(image->GetLevelCount(), 1u);
}

TEST_F(SceneGraphTest, LevelRecordsRoundTripAndBoundTheirByteCount) {
  // One DXT1 block covers 4 x 4 pixels in 8 bytes, so the pitch and the byte size are both 8 in
  // the record.
  cJQRefPtr<cLevelInfo> level(cLevelInfo::Make(4, 4, kImageFormatDXT1));
  level->SetResourceName("lvl_lifo", nullptr);
  std::fill(level->mBytes.begin(), level->mBytes.end(), 0x33);
  const std::string stored = Save(level, 3);
  EXPECT_EQ(stored, Bytes()
                        .frame(kClsidLevelInfo)
                        .desc("cLevelInfo", kClsidLevelInfo, 9)
                        .block("lvl_lifo")
                        .u32(4).u32(4).u32(8).u32(8)
                        .fill(8, 0x33)
                        .b);
  auto back = Load<cLevelInfo>(stored, kClsidLevelInfo, kIIDLevelInfo, 4);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->mBytes, level->mBytes);
  std::string lying = stored;
  // Counted from the end: 8 pixel bytes, then the 4 bytes of the size field, whose low byte comes
  // first.
  lying[lying.size() - 12] = 9;  // byte size 9 with 8 bytes left
  // Loads under a new instance, so the good record read as instance 4 cannot be returned from the
  // cache in its place.
  EXPECT_FALSE(Load<cLevelInfo>(lying, kClsidLevelInfo, kIIDLevelInfo, 5));
}

}  // namespace
