#include <cstring>

#include "image/tests/image_test_util.h"

TEST(ImbrixCodecTable, FiftyRowsAndBadIndicesSelectNull) {
  cJQLockHolder<> lock(ImbrixLibraryLock());
  EXPECT_EQ(ImbrixCodecCount(), 50);
  for (sint32 bad : {50, -1, 1000}) {
    ImbrixSelectCodec(4);
    EXPECT_EQ(ImbrixSelectCodec(bad), 50);
    EXPECT_EQ(ImbrixGetCodec(), 0);
  }
  // Null row: every operation fails.
  ImbrixHandle* h = nullptr;
  EXPECT_EQ(ImbrixOpenRead(&h, nullptr, 0, 1), 0);
  EXPECT_EQ(ImbrixOpenWrite(&h, nullptr, 0, 1), 0);
  ImbrixSelectCodec(7);
  ImbrixAboutRecord* a = ImbrixAbout();
  EXPECT_EQ(a->tag, kImbrixTagNull);
  EXPECT_STREQ(a->longName, "Not Imbrix");
  ImbrixFree(a);
}

TEST(ImbrixCodecTable, DescriptionsCarryTheirFields) {
  struct Case {
    sint32 row;
    uint32 tag, caps, quality;
    const char *ext0, *version, *shortName;
  } cases[] = {
      {kImbrixRowTGA, kImbrixTagTGA, 0x93D7, 100, ".tga", "1.38", "TGA"},
      {kImbrixRowBMP, kImbrixTagBMP, 0x93D7, 100, ".bmp", "1.27", "BMP"},
      {kImbrixRowPNG, kImbrixTagPNG, 0xA3D7, 100, ".png", "1.10", "PNG"},
      {kImbrixRowJPEG, kImbrixTagJPEG, 0xB3D7, 80, ".jpg", "1.12", "JPG"},
      // The Intel library cannot be loaded here: its description loses the low ten bits.
      {kImbrixRowIntelJPEG, kImbrixTagIJPG, 0xB000, 80, ".jpg", "1.19", "ijl"},
      {kImbrixRowShape, kImbrixTagShape, 0x0400B7FF, 75, ".fsh", "4.14", "FSH"},
  };
  cJQLockHolder<> lock(ImbrixLibraryLock());
  for (const Case& c : cases) {
    ImbrixSelectCodec(c.row);
    ImbrixAboutRecord* a = ImbrixAbout();
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->tag, c.tag) << c.row;
    EXPECT_EQ(a->recordSize, 256u);
    EXPECT_EQ(a->version, 345u);
    EXPECT_EQ(a->capabilities, c.caps) << c.row;
    EXPECT_EQ(a->defaultQuality, c.quality);
    EXPECT_STREQ(a->extensions[0], c.ext0);
    EXPECT_STREQ(a->versionText, c.version);
    EXPECT_STREQ(a->shortName, c.shortName);
    ImbrixFree(a);
  }
}

TEST(ImbrixCodecTable, ChoosesByExtension) {
  struct Case {
    const char* text;
    sint32 row, slot;
  } cases[] = {
      {"JPG", 2, 0},  {"jpg", 2, 0},   {".jpg", 2, 0},    {"+jpg", 2, 0},  {"jpeg", 2, 1},
      {"ijl", 3, 2},  {"tga?x", 6, 0}, {"photo.tga", 0, -1}, {" tga", 0, -1}, {"png", 4, 0},
      {"Bmp", 5, 0},  {"vst", 6, 3},   {"newfsh", 1, 1},  {"xyz", 0, -1},  {"", 0, -1},
  };
  cJQLockHolder<> lock(ImbrixLibraryLock());
  for (const Case& c : cases) {
    sint32 slot = -1;
    ImbrixSelectCodec(5);
    EXPECT_EQ(ImbrixCodecForExtension(c.text, &slot), c.row) << c.text;
    EXPECT_EQ(ImbrixGetCodec(), c.row) << c.text;
    EXPECT_EQ(slot, c.slot) << c.text;
  }
}

TEST(ImbrixCodecTable, ChoosesByContent) {
  struct Case {
    Bytes head;
    sint32 row;
  } cases[] = {
      {{0xFF, 0xD8, 0xFF, 0xE0, 0, 0}, kImbrixRowJPEG},  // Intel row absent: IJG wins
      {{0xFF, 0xD8, 0xFF, 0xED, 0, 0}, kImbrixRowJPEG},
      {{0xFF, 0xD8, 0xFF, 0xDB, 0, 0}, 0},
      {{0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A}, kImbrixRowPNG},
      {{0x89, 'P', 'N', 'G', 1, 2, 3, 4}, kImbrixRowPNG},
      {{'B', 'M', 0, 0}, kImbrixRowBMP},
      {{'h', 'e', 'l', 'l', 'o'}, 0},
      {{}, 0},
  };
  for (const Case& c : cases) {
    cJQImageMemoryStream* s = NewStream(c.head);
    EXPECT_EQ(ImbrixCodecForContent(s), c.row);
    s->Release();
  }
}

TEST(ImbrixCodecTable, HostHooks) {
  Bytes data = {1, 2, 3, 4, 5};
  cJQImageMemoryStream* s = NewStream(data);
  uint8 buf[8];
  EXPECT_EQ(ImbrixRead(s, buf, -1), 0);
  EXPECT_EQ(ImbrixRead(s, buf, 8), 5);
  EXPECT_EQ(ImbrixSeek(s, 2), 1);
  EXPECT_EQ(ImbrixRead(s, buf, 2), 2);
  EXPECT_EQ(buf[0], 3);
  EXPECT_EQ(ImbrixSize(s), 5u);
  EXPECT_EQ(ImbrixWrite(s, buf, 2), 0);  // read-only stream
  s->Release();
}
