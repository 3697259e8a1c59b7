// Pattern helpers: identifiers, the pattern image reader, file names, path
// elision, prices and the resampler.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <atomic>
#include <filesystem>
#include <numeric>
#include <thread>

#include "image/converter/JQImageConverter.h"
#include "pattern/KVImageResampler.h"
#include "pattern/KVPatternBuild.h"
#include "pattern/KVPatternExport.h"
#include "pattern/KVPatternHelpers.h"
#include "pattern/KVPatternSurface.h"
#include "pattern/tests/helpers_test_support.h"
#include "scenegraph/core/SGImageData.h"
#include "scenegraph/materials/NameTable.h"

namespace {

TEST(PatternGuid, TextFormAndFreshValues) {
  cKVGuid g{0x01234567, 0x89ABCDEF, 0x00112233, 0xFFEEDDCC};
  cJQString text;
  cKVGuid::ToString(g, text);
  EXPECT_STREQ(text.ToChar(), "01234567-89ab-cdef-0011-2233ffeeddcc");
  cKVGuid a, b;
  ASSERT_TRUE(cKVGuid::Create(a));
  ASSERT_TRUE(cKVGuid::Create(b));
  EXPECT_FALSE(a == b);
}

TEST(PatternGuid, ParseTakesGroupsOfEightAndZeroesWhatNoFullGroupFilled) {
  const struct {
    const char* text;
    cKVGuid words;
  } cases[] = {
      {"{01234567-89AB-CDEF-0123-456789ABCDEF}", {0x01234567, 0x89ABCDEF, 0x01234567, 0x89ABCDEF}},
      {"01234567-89ab-cdef-0011-2233ffeeddcc", {0x01234567, 0x89ABCDEF, 0x00112233, 0xFFEEDDCC}},
      // Characters after the 32nd taken are ignored.
      {"0123456789abcdef0123456789abcdef99999999", {0x01234567, 0x89ABCDEF, 0x01234567, 0x89ABCDEF}},
      // A trailing group of fewer than eight leaves its word and the later ones 0.
      {"11111111-2222-2222-33", {0x11111111, 0x22222222, 0, 0}},
      {"1234567", {0, 0, 0, 0}},
      {"", {0, 0, 0, 0}},
      // A group is read as hexadecimal up to its first other character.
      {"12zz5678-0000-0000-0000-000000000001", {0x12, 0, 0, 1}},
  };
  for (const auto& c : cases) EXPECT_TRUE(KVParseGuidString(c.text) == c.words) << c.text;
  EXPECT_TRUE(KVParseGuidString(nullptr) == cKVGuid{});
  // The text form reads back.
  const cKVGuid g{0xDEADBEEF, 0x01020304, 0xA0B0C0D0, 0x00000001};
  cJQString text;
  cKVGuid::ToString(g, text);
  EXPECT_TRUE(KVParseGuidString(text.ToChar()) == g);
}

TEST(PatternFileNames, SanitizeTable) {
  const std::pair<const char*, const char*> cases[] = {
      {"..my...pattern.bmp", "my.pattern.bmp"}, {"con.bmp", "cona.bmp"}, {"aux", "auxa"},
      {"COM1.txt", "COM1a.txt"},                 {"...", "a"},              {"fine name.bmp", "fine name.bmp"},
      {"a?b.bmp", "a?ba.bmp"}};
  for (auto [in, out] : cases) {
    std::string s = in;
    SanitizeFileName(s);
    EXPECT_EQ(s, out) << in;
  }
  EXPECT_EQ(KVSafeFileComponent("../../etc/passwd"), "passwd");
  EXPECT_EQ(KVSafeFileComponent("..\\..\\x.bmp"), "x.bmp");
  EXPECT_EQ(KVSafeFileComponent(".."), "a");
  EXPECT_EQ(KVWorkingImagePath("/u/Projects", "../evil.bmp"), "/u/Projects/evil.bmp");
}

// Every byte is 10 pixels wide.
struct FixedWidth final : cIKVTextMeasure {
  sint32 TextWidth(const char*, uint32 length) override { return sint32(length) * 10; }
};

TEST(PatternFileNames, WorkingImageFolderTakesOnlySafeLevels) {
  // The two texts come from text resources (any package can hold one): a
  // text that is no single safe folder name adds no level, so the working
  // image never lands outside Projects/.
  struct sCase {
    const char *patterns, *old, *expected;
  } cases[] = {
      {"Patterns", "Old Patterns:", "U/Projects/Patterns/Old Patterns/"},
      {"Patterns/", "Old Patterns", "U/Projects/Patterns/Old Patterns/"},
      {"", "", "U/Projects/"},
      {"..", "Old:", "U/Projects/Old/"},
      {"../..", "x", "U/Projects/x/"},
      {"Patterns", "../../../etc", "U/Projects/Patterns/"},
      {"a\\..\\..", ".", "U/Projects/"},
      {"Patterns", "A:B:", "U/Projects/Patterns/"},
      {"Pat\nterns", "Old", "U/Projects/Old/"},
  };
  for (const sCase& c : cases)
    EXPECT_EQ(KVWorkingImageFolder("U", c.patterns, c.old), c.expected) << c.patterns << " | " << c.old;
  EXPECT_EQ(KVWorkingImageFolder("U/", "P", "O"), "U/Projects/P/O/");
}

TEST(PatternElide, MiddleComponentsGoFirstLeftBeforeRight) {
  FixedWidth m;
  std::string fits = "D:/a/b.bmp";
  ElideTextToWidth(fits, &m, 10, 10);
  EXPECT_EQ(fits, "D:/a/b.bmp");
  // Separators at 2, 5, 8, 11, 14: the cuts start around "cc" and move
  // outwards a component at a time, left first; then by characters.
  const std::pair<sint32, const char*> cases[] = {
      {19, "D:/aa/.../dd/ee.bmp"}, {17, "D:/aa/.../ee.bmp"}, {14, "D:/a.../ee.bmp"}};
  for (auto [count, want] : cases) {
    std::string path = "D:/aa/bb/cc/dd/ee.bmp";
    ElideTextToWidth(path, &m, count, 10);
    EXPECT_EQ(path, want) << count;
  }
  std::string path = "D:/aa/bb/cc/dd/ee.bmp";
  path = "D:/aa/bb/cc/dd/ee.bmp";
  ElideTextToWidth(path, &m, 8, 10);
  EXPECT_LE(path.size(), 8u);
  EXPECT_NE(path.find("..."), std::string::npos);
  std::string untouched = "D:/aa/bb/cc/dd/ee.bmp";
  ElideTextToWidth(untouched, nullptr, 8, 10);
  ElideTextToWidth(untouched, &m, 0, 10);
  EXPECT_EQ(untouched, "D:/aa/bb/cc/dd/ee.bmp");
}

// The cuts move by whole characters of the UTF-8 text: no sequence is split,
// whatever the width asked for, with separators or without.
TEST(PatternElide, CutsKeepWholeUtf8Characters) {
  FixedWidth m;
  auto whole = [](const std::string& t) {
    for (size_t i = 0; i < t.size();) {
      const unsigned char c = static_cast<unsigned char>(t[i]);
      const size_t n = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 0;
      if (!n || i + n > t.size()) return false;
      for (size_t k = 1; k < n; ++k)
        if ((static_cast<unsigned char>(t[i + k]) & 0xC0) != 0x80) return false;
      i += n;
    }
    return true;
  };
  const std::string texts[] = {"/home/fran\xC3\xA7ois/\xC3\xA9t\xC3\xA9\xC3\xA9t\xC3\xA9/x/",
                               "\xE6\x96\x87\xE5\xAD\x97\xE6\x96\x87\xE5\xAD\x97\xE6\x96\x87.bmp",
                               "\xF0\x9F\x8E\xA8\xF0\x9F\x8E\xA8\xF0\x9F\x8E\xA8/a/\xF0\x9F\x8E\xA8\xF0\x9F\x8E\xA8"};
  for (const std::string& text : texts)
    for (sint32 count = 3; count < sint32(text.size()); ++count) {
      std::string t = text;
      ElideTextToWidth(t, &m, count, 10);
      EXPECT_TRUE(whole(t)) << text << " in " << count << ": " << t;
      EXPECT_NE(t.find("..."), std::string::npos) << text << " in " << count;
    }
}

TEST(PatternPrice, BoundedDecimalParse) {
  const std::pair<const char*, sint64> cases[] = {{"007", 7},          {" +12x", 12},          {"4294967295", 4294967295},
                                                  {"4294967296", -1},  {"99999999999999999999", -1}, {"", -1},
                                                  {"-5", -1},          {"abc", -1}};
  for (auto [text, want] : cases) {
    uint32 v = 0;
    const bool ok = KVParsePrice(text, v);
    EXPECT_EQ(ok, want >= 0) << text;
    if (ok) {
      EXPECT_EQ(v, uint32(want)) << text;
    }
  }
}

class PatternImage : public patterntest::ScratchFolderTest {
 protected:
  PatternImage() : ScratchFolderTest("patimgXXXXXX") {}
  // A BMP of 32 bits (alpha kept, all 0) or of 24.
  std::string Bmp(sint32 w, sint32 h, bool withAlpha = true) {
    std::vector<uint8> px(size_t(w) * h * 4, 0);
    for (size_t i = 0; i < px.size(); i += 4) px[i] = 200, px[i + 1] = 100, px[i + 2] = 50, px[i + 3] = 0;
    const std::string path = mDir + "/i.bmp";
    EXPECT_TRUE(JQImageWritePixels32(path.c_str(), px.data(), w, h, withAlpha));
    return path;
  }
  // The bytes written as they stand to a file of the folder; its path.
  std::string WriteFile(const char* name, const std::vector<uint8>& bytes) {
    const std::string path = mDir + "/" + name;
    FILE* f = std::fopen(path.c_str(), "wb");
    EXPECT_NE(f, nullptr);
    if (f) {
      EXPECT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
      std::fclose(f);
    }
    return path;
  }
};

TEST_F(PatternImage, SizesFormatsAndOpaqueAlpha) {
  cImageData* image = nullptr;
  ASSERT_TRUE(LoadPatternImage(Bmp(4, 3).c_str(), &image, false));
  EXPECT_EQ(image->GetFormat(), uint32(kImageFormatA8R8G8B8));
  float32 argb[4];
  image->GetPixelARGB(1, 1, 0, argb);
  EXPECT_EQ(argb[0], 1.0f) << "transparent pixels load fully opaque";
  EXPECT_NEAR(argb[1], 50 / 255.0f, 1e-4);
  image->Release();
  // Both BMP depths load every pixel opaque with its colour (rows of 7
  // pixels reach past whole groups of four).
  for (bool withAlpha : {true, false}) {
    ASSERT_TRUE(LoadPatternImage(Bmp(7, 5, withAlpha).c_str(), &image, false));
    for (sint32 y = 0; y < 5; ++y)
      for (sint32 x = 0; x < 7; ++x) {
        const uint8* p = image->GetLevelData(0) + size_t(y) * image->GetPitch(0) + size_t(x) * 4;
        EXPECT_EQ(p[0] | p[1] << 8 | p[2] << 16 | uint32(p[3]) << 24, 0xFF3264C8u) << withAlpha << " " << x << "," << y;
      }
    image->Release();
  }
  ASSERT_TRUE(LoadPatternImage(Bmp(8, 8).c_str(), &image, true));
  EXPECT_EQ(image->GetFormat(), uint32(kImageFormatDXT3));
  image->Release();
  ASSERT_TRUE(LoadPatternImage(Bmp(2048, 1).c_str(), &image, false));
  image->Release();
  for (auto [w, h] : {std::pair{2049, 16}, std::pair{16, 2049}}) {
    image = reinterpret_cast<cImageData*>(1);
    EXPECT_FALSE(LoadPatternImage(Bmp(w, h).c_str(), &image, true)) << w << "x" << h;
    EXPECT_EQ(image, nullptr);
  }
  const std::string png = mDir + "/i.png";
  std::vector<uint8> px(16, 255);
  ASSERT_TRUE(JQImageWritePixels32(png.c_str(), px.data(), 2, 2, true));
  EXPECT_FALSE(LoadPatternImage(png.c_str(), &image, true)) << "BMP only";
}

// A watch of the pattern reader sees rows that already hold their final
// pixels, alpha made opaque included (32-bit rows with alpha), in ranges each
// holding the one before and ending with the whole picture; rows read
// through a palette are told once, whole. A compressed load tells nothing.
TEST_F(PatternImage, AWatchSeesFinalRowsInGrowingRanges) {
  struct sSeen {
    std::vector<std::pair<sint32, sint32>> ranges;
    std::vector<std::vector<uint8>> rows;  // each row as it was when first told
    static void Ready(void* context, const uint8* level, sint32 pitch, sint32 width, sint32 height, sint32 first,
                      sint32 end) {
      auto& s = *static_cast<sSeen*>(context);
      s.ranges.emplace_back(first, end);
      s.rows.resize(size_t(height));
      for (sint32 y = first; y < end; ++y)
        if (s.rows[size_t(y)].empty())
          s.rows[size_t(y)].assign(level + size_t(y) * pitch, level + size_t(y) * pitch + size_t(width) * 4);
    }
  };
  const sint32 w = 6, h = 5;
  std::vector<uint8> px(size_t(w) * h * 4);
  for (size_t i = 0; i < px.size(); ++i) px[i] = uint8(i * 41 + 7);  // alpha bytes not 255
  const struct {
    const char* name;
    bool withAlpha, compress;
    size_t reports;
  } cases[] = {{"alpha.bmp", true, false, h + 1}, {"plain.bmp", false, false, h + 1}, {"packed.bmp", false, true, 0}};
  for (const auto& c : cases) {
    const std::string path = mDir + "/" + c.name;
    ASSERT_TRUE(JQImageWritePixels32(path.c_str(), px.data(), w, h, c.withAlpha));
    sSeen seen;
    sKVPatternRowsWatch watch;
    watch.rowsReady = &sSeen::Ready;
    watch.context = &seen;
    cImageData* image = nullptr;
    ASSERT_TRUE(LoadPatternImage(path.c_str(), &image, c.compress, &watch)) << c.name;
    ASSERT_EQ(seen.ranges.size(), c.reports) << c.name;
    if (c.reports) {
      EXPECT_EQ(seen.ranges.back(), std::make_pair(0, h)) << c.name;
      for (size_t k = 1; k < seen.ranges.size(); ++k) {
        const auto [first, end] = seen.ranges[k];
        EXPECT_TRUE(first <= seen.ranges[k - 1].first && end >= seen.ranges[k - 1].second) << c.name << " " << k;
      }
      for (sint32 y = 0; y < h; ++y) {
        const uint8* row = image->GetLevelData(0) + size_t(y) * image->GetPitch(0);
        EXPECT_EQ(seen.rows[size_t(y)], std::vector<uint8>(row, row + size_t(w) * 4)) << c.name << " " << y;
        EXPECT_EQ(row[3], 255) << c.name << " " << y;
      }
    }
    image->Release();
  }
  // Through a palette: one report of the whole picture.
  const uint8 file[] = {'B', 'M', 66, 0, 0, 0, 0, 0, 0, 0, 62, 0, 0, 0, 40, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 1, 0, 8, 0,
                        0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 0, 4, 5, 6, 0,
                        1, 0, 0, 0, 0, 0, 0, 0};
  const std::string palette = mDir + "/palette.bmp";
  FILE* f = std::fopen(palette.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(std::fwrite(file, 1, sizeof file, f), sizeof file);
  std::fclose(f);
  sSeen seen;
  const sKVPatternRowsWatch watch{&sSeen::Ready, &seen};
  cImageData* image = nullptr;
  ASSERT_TRUE(LoadPatternImage(palette.c_str(), &image, false, &watch));
  EXPECT_EQ(seen.ranges, (std::vector<std::pair<sint32, sint32>>{{0, 2}}));
  EXPECT_EQ(seen.rows[0], (std::vector<uint8>{1, 2, 3, 255}));  // the top row is stored last
  EXPECT_EQ(seen.rows[1], (std::vector<uint8>{4, 5, 6, 255}));
  image->Release();
}

// An 8-bit BMP written by hand (bottom-up rows, four palette entries) loads
// as its palette's colours, fully opaque.
TEST_F(PatternImage, PaletteImageLoadsItsColours) {
  const sint32 w = 5, h = 3, stride = 8;
  const uint8 bgrx[4][4] = {{10, 20, 30, 0}, {200, 100, 50, 0}, {0, 0, 0, 0}, {255, 255, 255, 0}};
  std::vector<uint8> file(14 + 40 + 4 * 4 + stride * h, 0);
  auto put32 = [&](size_t at, uint32 v) {
    for (int k = 0; k < 4; ++k) file[at + k] = uint8(v >> (8 * k));
  };
  file[0] = 'B';
  file[1] = 'M';
  put32(2, uint32(file.size()));
  put32(10, 14 + 40 + 16);
  put32(14, 40);
  put32(18, w);
  put32(22, h);
  file[26] = 1;
  file[28] = 8;
  put32(46, 4);  // palette entries used
  for (int i = 0; i < 4; ++i) std::copy(bgrx[i], bgrx[i] + 4, &file[54 + 4 * i]);
  for (sint32 y = 0; y < h; ++y)
    for (sint32 x = 0; x < w; ++x) file[70 + size_t(h - 1 - y) * stride + x] = uint8((x + y) % 4);
  const std::string path = WriteFile("palette.bmp", file);
  cImageData* image = nullptr;
  ASSERT_TRUE(LoadPatternImage(path.c_str(), &image, false));
  for (sint32 y = 0; y < h; ++y)
    for (sint32 x = 0; x < w; ++x) {
      const uint8* p = image->GetLevelData(0) + size_t(y) * image->GetPitch(0) + x * 4;
      const uint8* want = bgrx[(x + y) % 4];
      EXPECT_EQ(p[0], want[0]) << x << "," << y;
      EXPECT_EQ(p[1], want[1]) << x << "," << y;
      EXPECT_EQ(p[2], want[2]) << x << "," << y;
      EXPECT_EQ(p[3], 255) << x << "," << y;
    }
  image->Release();
}

// Pictures written byte by byte as BMP files (1, 4, 8, 24 and 32 bits a
// pixel, bottom-up and top-down, rows padded to four bytes) of every width
// from 1 to 40 and of the largest sides accepted: the texture image holds
// each pixel's colour exactly, fully opaque, and the compressed load is the
// compression of those pixels.
TEST_F(PatternImage, HandWrittenBmpsLoadPixelForPixel) {
  uint32 seed = 21;
  auto next = [&] { return seed = seed * 1664525u + 1013904223u; };
  struct sPicture {
    sint32 w, h, bits;
    bool topDown;
  };
  const sint32 kDepths[] = {1, 4, 8, 24, 32};
  std::vector<sPicture> pictures;
  for (sint32 w = 1; w <= 40; ++w)
    pictures.push_back({w, 1 + w % 5, kDepths[w % 5], w % 4 == 1});
  for (sint32 bits : {8, 24, 32}) {
    pictures.push_back({2048, 2, bits, false});
    pictures.push_back({3, 2048, bits, true});
  }
  pictures.push_back({2048, 2048, 24, false});
  for (const sPicture& pic : pictures) {
    SCOPED_TRACE(testing::Message() << pic.w << "x" << pic.h << " " << pic.bits << " bits"
                                    << (pic.topDown ? " top-down" : ""));
    const uint32 colours = pic.bits <= 8 ? 1u << pic.bits : 0;
    std::vector<uint32> palette(colours);
    for (uint32& c : palette) c = next() & 0xFFFFFF;
    const size_t stride = (size_t(pic.w) * pic.bits + 31) / 32 * 4;
    const size_t offset = 14 + 40 + 4 * size_t(colours);
    std::vector<uint8> file(offset + stride * pic.h, 0);
    auto put = [&](size_t at, uint32 v, int n) {
      for (int k = 0; k < n; ++k) file[at + k] = uint8(v >> (8 * k));
    };
    file[0] = 'B', file[1] = 'M';
    put(2, uint32(file.size()), 4), put(10, uint32(offset), 4), put(14, 40, 4), put(18, uint32(pic.w), 4);
    put(22, uint32(pic.topDown ? -pic.h : pic.h), 4), put(26, 1, 2), put(28, uint32(pic.bits), 2);
    put(46, colours, 4);
    for (uint32 i = 0; i < colours; ++i) put(54 + 4 * i, palette[i], 4);
    std::vector<uint32> want(size_t(pic.w) * pic.h);
    for (sint32 y = 0; y < pic.h; ++y) {
      uint8* row = &file[offset + size_t(pic.topDown ? y : pic.h - 1 - y) * stride];
      for (sint32 x = 0; x < pic.w; ++x) {
        uint32 colour;
        if (colours) {
          const uint32 index = next() % colours;
          colour = palette[index];
          const size_t bit = size_t(x) * pic.bits;
          row[bit / 8] |= uint8(index << (8 - pic.bits - bit % 8));
        } else {
          const uint32 v = next();
          colour = v & 0xFFFFFF;
          for (int k = 0; k < pic.bits / 8; ++k) row[size_t(x) * (pic.bits / 8) + k] = uint8(v >> (8 * k));
        }
        want[size_t(y) * pic.w + x] = 0xFF000000u | colour;
      }
    }
    const std::string path = WriteFile("hand.bmp", file);

    cImageData* image = nullptr;
    ASSERT_TRUE(LoadPatternImage(path.c_str(), &image, false));
    ASSERT_EQ(image->GetWidth(0), uint32(pic.w));
    ASSERT_EQ(image->GetHeight(0), uint32(pic.h));
    std::vector<uint32> got(want.size());
    for (sint32 y = 0; y < pic.h; ++y)
      std::memcpy(&got[size_t(y) * pic.w], image->GetLevelData(0) + size_t(y) * image->GetPitch(0), size_t(pic.w) * 4);
    EXPECT_EQ(got, want);
    ASSERT_TRUE(image->ConvertFormat(kImageFormatDXT3));
    cImageData* compressed = nullptr;
    ASSERT_TRUE(LoadPatternImage(path.c_str(), &compressed, true));
    ASSERT_EQ(compressed->GetLevelByteCount(0), image->GetLevelByteCount(0));
    EXPECT_EQ(std::memcmp(compressed->GetLevelData(0), image->GetLevelData(0), image->GetLevelByteCount(0)), 0);
    compressed->Release();
    image->Release();
  }
}

// Only a plain file (or a link to one) is read as a picture: a FIFO named
// like a picture is refused without being opened (an open would wait for a
// writer), and so is a folder. A helper stands in as the writer should the
// reader wait, and notes it.
TEST_F(PatternImage, OnlyPlainFilesAreOpened) {
  const std::string picture = Bmp(4, 4), fifo = mDir + "/pipe.bmp", folder = mDir + "/folder.bmp",
                    link = mDir + "/link.bmp";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::filesystem::create_directory(folder);
  std::filesystem::create_symlink(picture, link);
  std::atomic<bool> done{false}, waited{false};
  std::thread writer([&] {
    while (!done) {
      const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);  // succeeds only with a reader waiting
      if (fd >= 0) {
        waited = true;
        ::close(fd);
      }
      std::this_thread::yield();
    }
  });
  cImageData* image = nullptr;
  EXPECT_FALSE(LoadPatternImage(fifo.c_str(), &image, false));
  done = true;
  writer.join();
  EXPECT_FALSE(waited) << "the FIFO was opened";
  EXPECT_FALSE(LoadPatternImage(folder.c_str(), &image, false));
  ASSERT_TRUE(LoadPatternImage(link.c_str(), &image, false));
  EXPECT_EQ(image->GetWidth(0), 4u);
  image->Release();
}

// A compressed load gives the very levels of a 32-bit load converted to
// explicit-alpha blocks, also when the size cuts the edge tiles.
TEST_F(PatternImage, CompressedLoadIsTheConvertedLoad) {
  for (auto [w, h] : {std::pair{64, 32}, std::pair{37, 23}}) {
    std::vector<uint8> px(size_t(w) * h * 4);
    for (size_t i = 0; i < px.size(); ++i) px[i] = uint8((i * 2654435761u) >> 13);
    const std::string path = mDir + "/noise.bmp";
    ASSERT_TRUE(JQImageWritePixels32(path.c_str(), px.data(), w, h, false));
    cImageData *compressed = nullptr, *plain = nullptr;
    ASSERT_TRUE(LoadPatternImage(path.c_str(), &compressed, true));
    ASSERT_TRUE(LoadPatternImage(path.c_str(), &plain, false));
    ASSERT_TRUE(plain->ConvertFormat(kImageFormatDXT3));
    ASSERT_EQ(compressed->GetLevelCount(), plain->GetLevelCount());
    ASSERT_EQ(compressed->GetLevelByteCount(0), plain->GetLevelByteCount(0));
    EXPECT_EQ(compressed->GetPitch(0), plain->GetPitch(0));
    const uint8* a = compressed->GetLevelData(0);
    EXPECT_TRUE(std::equal(a, a + compressed->GetLevelByteCount(0), plain->GetLevelData(0))) << w << "x" << h;
    compressed->Release();
    plain->Release();
  }
}

TEST(PatternResampler, TapTablesSumTo16384AndTapCountsFollowTheScale) {
  for (auto [src, dst, taps] : {std::tuple{64, 64, 4}, {16, 64, 4}, {128, 64, 8}, {230, 100, 10}, {256, 64, 16}}) {
    const sKVAxis ax = KVResampleAxis(src, dst);
    EXPECT_EQ(ax.taps, taps) << src << "->" << dst;
    sKVFilterPhases table;
    BuildFilterPhases(16, ax.taps, 1.0f / ax.support, table);
    for (sint32 p = 0; p < 16; ++p)
      EXPECT_EQ(std::accumulate(table.Row(p), table.Row(p) + ax.taps, 0), 16384) << "phase " << p;
  }
  EXPECT_FLOAT_EQ(CatmullRomKernel(0), 1.0f);
  EXPECT_FLOAT_EQ(CatmullRomKernel(1), 0.0f);
  EXPECT_FLOAT_EQ(CatmullRomKernel(-1.5f), -0.0625f);
  EXPECT_FLOAT_EQ(CatmullRomKernel(2), 0.0f);
}

TEST(PatternResampler, UniformEnlargeEdgeClampAndTransparentZero) {
  // 1 x 1 to 16 x 16 gives the source colour everywhere.
  uint32 one = 0x80C04020;
  std::vector<uint32> big(256, 0);
  sKVPixelSurface s{reinterpret_cast<uint8*>(&one), 1, 1, 4}, t{reinterpret_cast<uint8*>(big.data()), 16, 16, 64};
  ASSERT_TRUE(ScaleSurfaceInto(t, s, false));
  for (uint32 p : big) EXPECT_EQ(p, one);

  // A black and white edge copied at the same size stays exact (4 taps at
  // phase 0 hit the pixel itself).
  std::vector<uint32> edge(8 * 2), copy(8 * 2);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 8; ++x) edge[size_t(y * 8 + x)] = x < 4 ? 0xFF000000 : 0xFFFFFFFF;
  sKVPixelSurface e{reinterpret_cast<uint8*>(edge.data()), 8, 2, 32}, c{reinterpret_cast<uint8*>(copy.data()), 8, 2, 32};
  ASSERT_TRUE(ScaleSurfaceInto(c, e, false));
  EXPECT_EQ(copy, edge);

  // Shrinking a transparent red next to an opaque blue: no red in the result.
  std::vector<uint32> pair = {0x00FF0000, 0xFF0000FF, 0x00FF0000, 0xFF0000FF};
  uint32 out = 0;
  sKVPixelSurface ps{reinterpret_cast<uint8*>(pair.data()), 2, 2, 8}, po{reinterpret_cast<uint8*>(&out), 1, 1, 4};
  ASSERT_TRUE(ScaleSurfaceInto(po, ps, true));
  EXPECT_EQ((out >> 16) & 0xFF, 0u) << std::hex << out;
  ASSERT_TRUE(ScaleSurfaceInto(po, ps, false));
  EXPECT_GT((out >> 16) & 0xFF, 0u) << "without the flag the red bleeds in";
}

// The scaler's filters written plainly (every tap clamped and gathered, a
// horizontal row per source row, no shared rows), beside the fast forms on
// noise: sizes whose tap counts are 4, 6, 8, 10 and 32 and more, widths that
// leave pixels past whole groups, and both alpha treatments.
std::vector<uint32> PlainResample(const std::vector<uint32>& src, sint32 sw, sint32 sh, sint32 tw, sint32 th,
                                  bool transparentZero) {
  const sKVAxis ax = KVResampleAxis(sw, tw), ay = KVResampleAxis(sh, th);
  sKVFilterPhases fx, fy;
  BuildFilterPhases(16, ax.taps, 1.0f / ax.support, fx);
  BuildFilterPhases(16, ay.taps, 1.0f / ay.support, fy);
  auto filter = [](auto pixel, const sint32* w, sint32 taps) {
    sint32 b[4] = {0, 0, 0, 0};
    for (sint32 j = 0; j < taps; ++j)
      for (sint32 c = 0; c < 4; ++c) b[c] += w[j] * sint32((pixel(j) >> (8 * c)) & 0xFF);
    uint32 out = 0;
    for (sint32 c = 0; c < 4; ++c) out |= uint32(std::clamp((b[c] + 8192) >> 14, 0, 255)) << (8 * c);
    return out;
  };
  std::vector<uint32> rows(size_t(sh) * tw), out(size_t(tw) * th);
  for (sint32 y = 0; y < sh; ++y)
    for (sint32 x = 0, pos = ax.start16; x < tw; ++x, pos += ax.step16) {
      auto pixel = [&](sint32 j) {
        const uint32 p = src[size_t(y) * sw + std::clamp((pos >> 16) + j, 0, sw - 1)];
        return transparentZero && (p >> 24) == 0 ? 0u : p;
      };
      rows[size_t(y) * tw + x] = filter(pixel, fx.Row((pos >> 12) & 15), ax.taps);
    }
  for (sint32 y = 0, pos = ay.start16; y < th; ++y, pos += ay.step16)
    for (sint32 x = 0; x < tw; ++x) {
      auto pixel = [&](sint32 j) { return rows[size_t(std::clamp((pos >> 16) + j, 0, sh - 1)) * tw + x]; };
      out[size_t(y) * tw + x] = filter(pixel, fy.Row((pos >> 12) & 15), ay.taps);
    }
  return out;
}

TEST(PatternResampler, FastFiltersGiveThePlainFiltersPixels) {
  uint32 seed = 1;
  auto noise = [&](size_t n, bool someClear) {
    std::vector<uint32> v(n);
    for (uint32& p : v) {
      seed = seed * 1664525u + 1013904223u;
      p = someClear && (seed >> 29) == 0 ? seed & 0xFFFFFFu : seed;
    }
    return v;
  };
  const struct {
    sint32 sw, sh, tw, th;
  } kSizes[] = {{7, 5, 7, 5},      {13, 9, 30, 21},    {37, 33, 23, 19}, {50, 40, 21, 17},
                {103, 61, 37, 29}, {257, 130, 31, 15}, {300, 7, 9, 70},  {1, 1, 5, 3}};
  for (const auto& c : kSizes)
    for (bool transparentZero : {false, true}) {
      SCOPED_TRACE(testing::Message() << c.sw << "x" << c.sh << " -> " << c.tw << "x" << c.th << " "
                                      << transparentZero);
      std::vector<uint32> src = noise(size_t(c.sw) * c.sh, true), out(size_t(c.tw) * c.th);
      sKVPixelSurface s{reinterpret_cast<uint8*>(src.data()), c.sw, c.sh, c.sw * 4};
      sKVPixelSurface t{reinterpret_cast<uint8*>(out.data()), c.tw, c.th, c.tw * 4};
      ASSERT_TRUE(ScaleSurfaceInto(t, s, transparentZero));
      EXPECT_EQ(out, PlainResample(src, c.sw, c.sh, c.tw, c.th, transparentZero));
    }
  // The box average: whole squares, each byte rounded down, for blocks that
  // keep 16-bit sums and for larger ones.
  for (sint32 block : {1, 2, 3, 7, 8, 15, 16, 17, 40, 64, 255, 256, 257, 258, 300}) {
    SCOPED_TRACE(block);
    const sint32 w = 5, h = 3, sw = w * block + 3, sh = h * block + 1;
    std::vector<uint32> src = noise(size_t(sw) * sh, false), out(size_t(w) * h);
    BoxReduceImage32(reinterpret_cast<uint8*>(out.data()), w * 4, reinterpret_cast<const uint8*>(src.data()), sw * 4,
                     w, h, block);
    for (sint32 y = 0; y < h; ++y)
      for (sint32 x = 0; x < w; ++x) {
        uint32 sums[4] = {0, 0, 0, 0};
        for (sint32 v = 0; v < block; ++v)
          for (sint32 u = 0; u < block; ++u) {
            const uint32 p = src[size_t(y * block + v) * sw + x * block + u];
            for (sint32 b = 0; b < 4; ++b) sums[b] += (p >> (8 * b)) & 0xFF;
          }
        uint32 want = 0;
        for (sint32 b = 0; b < 4; ++b) want |= sums[b] / uint32(block * block) << (8 * b);
        EXPECT_EQ(out[size_t(y) * w + x], want) << x << "," << y;
      }
  }
  // All bytes 255 at the largest blocks of either form: the sums reach the
  // top of their lanes without wrapping.
  for (sint32 block : {16, 17, 257, 258}) {
    const sint32 w = 3, h = 2;
    std::vector<uint32> src(size_t(w) * block * h * block, 0xFFFFFFFF), out(size_t(w) * h, 0);
    BoxReduceImage32(reinterpret_cast<uint8*>(out.data()), w * 4, reinterpret_cast<const uint8*>(src.data()),
                     w * block * 4, w, h, block);
    EXPECT_EQ(out, std::vector<uint32>(size_t(w) * h, 0xFFFFFFFF)) << block;
  }
}

}  // namespace

namespace {

// The scaler as its definition reads, step by step and independent of the
// scaler's own helpers: the axis parameters, the tap tables with their residue
// spread, and per target row a fresh horizontal pass over every tap row.
struct sRefAxis {
  sint32 taps, step16, start16;
  std::vector<sint32> table;  // 16 x taps
};

float32 RefKernel(float32 x) {
  const float32 a = x < 0 ? -x : x;
  if (a < 1) return 1.5f * a * a * a - 2.5f * a * a + 1;
  if (a < 2) return -0.5f * a * a * a + 2.5f * a * a - 4 * a + 2;
  return 0;
}

sRefAxis RefAxis(sint32 source, sint32 target) {
  sRefAxis ax;
  const float32 s = float32(source) / float32(target);
  const float32 support = s >= 1 ? s : 1.0f;
  ax.taps = sint32(std::ceil(4 * support));
  ax.taps += ax.taps % 2;
  ax.step16 = sint32(s * 65536);
  ax.start16 = (ax.step16 >> 1) - ax.taps * 32768 + 32768;
  const float32 step = 1.0f / support;
  for (sint32 p = 0; p < 16; ++p) {
    std::vector<float32> k;
    float32 sum = 0;
    const float32 a0 = -step * float32(ax.taps / 2 - 1), ap = a0 - float32(p) * step / 16;
    for (sint32 j = 0; j < ax.taps; ++j) sum += k.emplace_back(RefKernel(ap + float32(j) * step));
    std::vector<sint32> w;
    sint32 total = 0;
    for (float32 v : k) total += w.emplace_back(sint32(v * 16384 / sum));
    sint32 r = total - 16384;
    for (sint32 j = 0; j < ax.taps; ++j) {
      const sint32 n = ax.taps - j;
      const sint32 c = r > 0 ? (r + n - 1) / n : r < 0 ? -((-r + n - 1) / n) : 0;
      w[size_t(j)] -= c;
      r -= c;
    }
    ax.table.insert(ax.table.end(), w.begin(), w.end());
  }
  return ax;
}

uint32 RefTaps(const uint32* const* px, const sint32* w, sint32 taps) {
  uint32 out = 0;
  for (sint32 c = 0; c < 4; ++c) {
    sint64 sum = 0;
    for (sint32 j = 0; j < taps; ++j) sum += sint64(w[j]) * ((*px[j] >> (8 * c)) & 0xFF);
    const sint64 v = (sum + 8192) >> 14;
    out |= uint32(v < 0 ? 0 : v > 255 ? 255 : v) << (8 * c);
  }
  return out;
}

std::vector<uint32> RefResample(const std::vector<uint32>& src, sint32 sw, sint32 sh, sint32 tw, sint32 th,
                                bool transparentZero) {
  const sRefAxis ax = RefAxis(sw, tw), ay = RefAxis(sh, th);
  std::vector<uint32> out(size_t(tw) * th), line(static_cast<size_t>(sw));
  std::vector<uint32> ring(size_t(ay.taps) * tw);
  std::vector<const uint32*> gx(size_t(ax.taps)), gy(size_t(ay.taps));
  sint32 posY = ay.start16;
  for (sint32 y = 0; y < th; ++y, posY += ay.step16) {
    for (sint32 j = 0; j < ay.taps; ++j) {
      const sint32 row = std::clamp((posY >> 16) + j, 0, sh - 1);
      for (sint32 i = 0; i < sw; ++i) {
        const uint32 p = src[size_t(row) * sw + i];
        line[size_t(i)] = transparentZero && (p >> 24) == 0 ? 0 : p;
      }
      sint32 posX = ax.start16;
      for (sint32 x = 0; x < tw; ++x, posX += ax.step16) {
        for (sint32 k = 0; k < ax.taps; ++k) gx[size_t(k)] = &line[size_t(std::clamp((posX >> 16) + k, 0, sw - 1))];
        ring[size_t(j) * tw + x] = RefTaps(gx.data(), &ax.table[size_t((posX >> 12) & 15) * ax.taps], ax.taps);
      }
    }
    for (sint32 x = 0; x < tw; ++x) {
      for (sint32 j = 0; j < ay.taps; ++j) gy[size_t(j)] = &ring[size_t(j) * tw + x];
      out[size_t(y) * tw + x] = RefTaps(gy.data(), &ay.table[size_t((posY >> 12) & 15) * ay.taps], ay.taps);
    }
  }
  return out;
}

std::vector<uint32> Scale(const std::vector<uint32>& src, sint32 sw, sint32 sh, sint32 tw, sint32 th,
                          bool transparentZero) {
  std::vector<uint32> in = src, out(size_t(tw) * th, 0xDEADBEEF);
  sKVPixelSurface s{reinterpret_cast<uint8*>(in.data()), sw, sh, sw * 4};
  sKVPixelSurface t{reinterpret_cast<uint8*>(out.data()), tw, th, tw * 4};
  EXPECT_TRUE(ScaleSurfaceInto(t, s, transparentZero));
  EXPECT_EQ(in, src) << "the source is only read";
  return out;
}

struct sNoise {
  uint32 seed;
  uint32 Next() { return seed = seed * 1664525u + 1013904223u; }
  std::vector<uint32> Image(size_t n) {
    std::vector<uint32> v(n);
    for (uint32& p : v) p = (Next() >> 29) == 0 ? Next() & 0xFFFFFF : Next();
    return v;
  }
};

}  // namespace

// Every source width and height the picture import accepts, 1 to 2048, into
// the thumbnail and preview sizes, pixel for pixel against the reference:
// every tap count, phase and edge clamp the axis meets.
TEST(PatternResampler, EverySideFromOneTo2048MatchesTheReference) {
  sNoise noise{7};
  for (sint32 side = 1; side <= 2048; ++side) {
    const std::vector<uint32> src = noise.Image(size_t(side) * 2);
    // The usual thumbnail side and one of the others in turn.
    static const sint32 kTargets[] = {1, 3, 16, 37, 100, 128, 256};
    for (sint32 target : {64, kTargets[size_t(side) % std::size(kTargets)]}) {
      const sint32 other = 1 + sint32(noise.Next() % 3);
      ASSERT_EQ(Scale(src, side, 2, target, other, side % 2 == 0), RefResample(src, side, 2, target, other, side % 2 == 0))
          << side << "x2 -> " << target << "x" << other;
      ASSERT_EQ(Scale(src, 2, side, other, target, side % 3 == 0), RefResample(src, 2, side, other, target, side % 3 == 0))
          << "2x" << side << " -> " << other << "x" << target;
    }
  }
}

// Whole images of odd, prime, very wide and very tall sizes, up to 2048 x
// 2048, into every size the pattern screens draw at, and the properties a
// scaler must keep: a constant image stays constant (255 included: no
// channel overflows into the next), one pixel fills the target, and alpha
// and colour are filtered apart.
TEST(PatternResampler, ImagesOfManyShapesMatchTheReferenceAndKeepItsProperties) {
  sNoise noise{11};
  const struct {
    sint32 sw, sh, tw, th;
  } kCases[] = {{1, 1, 1, 1},      {1, 1, 97, 3},     {3, 5, 64, 64},     {17, 31, 64, 64},   {127, 61, 48, 48},
                {257, 509, 96, 72}, {640, 480, 100, 75}, {2048, 1, 64, 64}, {1, 2048, 64, 64},  {2047, 3, 33, 7},
                {1000, 999, 1001, 997}, {2048, 2048, 64, 64}, {2048, 2048, 2, 1}, {13, 7, 2048, 5}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(testing::Message() << c.sw << "x" << c.sh << " -> " << c.tw << "x" << c.th);
    const std::vector<uint32> src = noise.Image(size_t(c.sw) * c.sh);
    for (bool tz : {false, true}) ASSERT_EQ(Scale(src, c.sw, c.sh, c.tw, c.th, tz), RefResample(src, c.sw, c.sh, c.tw, c.th, tz));
    if (size_t(c.sw) * c.sh > 300000) continue;
    for (uint32 colour : {0xFFFFFFFFu, 0x00000000u, 0x80FF00FFu, 0xFF00FF00u, 0x01020304u}) {
      const std::vector<uint32> flat(size_t(c.sw) * c.sh, colour);
      EXPECT_EQ(Scale(flat, c.sw, c.sh, c.tw, c.th, false), std::vector<uint32>(size_t(c.tw) * c.th, colour))
          << std::hex << colour;
    }
    // Random colours under one alpha: the alpha byte stays that alpha.
    std::vector<uint32> mixed = src;
    for (uint32& p : mixed) p = (p & 0xFFFFFF) | 0x7F000000;
    for (uint32 p : Scale(mixed, c.sw, c.sh, c.tw, c.th, false)) ASSERT_EQ(p >> 24, 0x7Fu);
    // Random alpha under one colour: the colour bytes stay that colour.
    for (uint32& p : mixed) p = (p << 24) | 0x00FF40C0;
    for (uint32 p : Scale(mixed, c.sw, c.sh, c.tw, c.th, false)) ASSERT_EQ(p & 0xFFFFFF, 0xFF40C0u);
  }
  const uint32 one = 0xC0FF2001;
  EXPECT_EQ(Scale({one}, 1, 1, 37, 23, true), std::vector<uint32>(37 * 23, one));
}

// The editor's preview of a 32-bit image in one pass is the long way's
// picture (the full-size surface, then the resampler), pixel for pixel, for
// shrinking and enlarging, with either alpha treatment; and both are the
// reference scaler's picture of the image's pixels.
TEST_F(PatternImage, OnePassPreviewIsTheLongWaysPicture) {
  uint32 seed = 17;
  for (auto [w, h, tw, th] : {std::tuple{7, 5, 64, 48}, {129, 67, 64, 64}, {300, 2, 33, 9}, {1, 1, 5, 5}}) {
    for (bool transparentZero : {false, true}) {
      SCOPED_TRACE(testing::Message() << w << "x" << h << " -> " << tw << "x" << th << " " << transparentZero);
      cJQRefPtr<cImageData> image;
      image.Attach(static_cast<cImageData*>(SGCreateCoreObject(kClsidImageData)));
      ASSERT_TRUE(image);
      image->Init(uint32(w), uint32(h), 1, kImageFormatA8R8G8B8, 1.0f, 1);
      std::vector<uint32> pixels(size_t(w) * h);
      for (sint32 y = 0; y < h; ++y)
        for (sint32 x = 0; x < w; ++x) {
          seed = seed * 1664525u + 1013904223u;
          const uint32 p = (seed >> 28) == 0 ? seed & 0xFFFFFF : seed;
          pixels[size_t(y) * w + x] = p;
          std::memcpy(image->GetLevelData(0) + size_t(y) * image->GetPitch(0) + size_t(x) * 4, &p, 4);
        }
      cJQRefPtr<cIJQImageSurface> direct, full, longWay;
      ASSERT_TRUE(CreateScaledSurfaceFromImageData(image.get(), tw, th, direct.AsOutParam(), transparentZero));
      ASSERT_TRUE(MakeSurfaceFromImageData(image.get(), full.AsOutParam(), false));
      void* p = nullptr;
      ASSERT_TRUE(CreateScaledSurface(full.get(), tw, th, kIIDJQDrawSurface, &p, transparentZero));
      longWay.Attach(static_cast<cIJQImageSurface*>(p));
      const std::vector<uint32> got = patterntest::ReadSurfaceTexels(direct.get());
      EXPECT_EQ(got, patterntest::ReadSurfaceTexels(longWay.get()));
      EXPECT_EQ(got, RefResample(pixels, w, h, tw, th, transparentZero));
    }
  }
}

namespace {

// Pixel formats as their bit layouts define them: the fields widened to
// bytes by repeating their top bits, narrowed by keeping the top bits; the
// formats without alpha read as opaque.
uint32 RefDecode(sint32 code, const uint8* p) {
  const uint32 v = uint32(p[0]) | uint32(p[1]) << 8;
  auto widen = [](uint32 field, sint32 bits) {
    uint32 out = 0;
    for (sint32 shift = 8 - bits; shift > -bits; shift -= bits) out |= shift >= 0 ? field << shift : field >> -shift;
    return out & 0xFF;
  };
  auto argb = [](uint32 a, uint32 r, uint32 g, uint32 b) { return a << 24 | r << 16 | g << 8 | b; };
  switch (code) {
    case 3:
    case 5: return argb(255, widen(v >> 11, 5), widen((v >> 5) & 63, 6), widen(v & 31, 5));
    case 4: return argb(255, widen((v >> 10) & 31, 5), widen((v >> 5) & 31, 5), widen(v & 31, 5));
    case 6: return argb(v & 0x8000 ? 255 : 0, widen((v >> 10) & 31, 5), widen((v >> 5) & 31, 5), widen(v & 31, 5));
    case 7: return argb(widen(v >> 12, 4), widen((v >> 8) & 15, 4), widen((v >> 4) & 15, 4), widen(v & 15, 4));
    case 8: return 0xFF000000u | (v | uint32(p[2]) << 16);
    default: return v | uint32(p[2]) << 16 | uint32(p[3]) << 24;
  }
}

void RefEncode(sint32 code, uint32 c, uint8* p) {
  const uint32 a = c >> 24, r = (c >> 16) & 255, g = (c >> 8) & 255, b = c & 255;
  uint32 v = c;
  switch (code) {
    case 3:
    case 5: v = (r >> 3) << 11 | (g >> 2) << 5 | b >> 3; break;
    case 4: v = (r >> 3) << 10 | (g >> 3) << 5 | b >> 3; break;
    case 6: v = (a >> 7) << 15 | (r >> 3) << 10 | (g >> 3) << 5 | b >> 3; break;
    case 7: v = (a >> 4) << 12 | (r >> 4) << 8 | (g >> 4) << 4 | b >> 4; break;
    default: break;
  }
  for (sint32 i = 0; i < JQPixelFormatBits(code) / 8; ++i) p[i] = uint8(v >> (8 * i));
}

// Random bytes, hard edges of 0 and 255 bytes, or opaque and fully clear
// blocks: the images the format and ratio cases run on.
std::vector<uint32> TestImage(sNoise& noise, sint32 w, sint32 h, sint32 kind) {
  std::vector<uint32> v = noise.Image(size_t(w) * size_t(h));
  for (sint32 y = 0; y < h; ++y)
    for (sint32 x = 0; x < w; ++x) {
      uint32& p = v[size_t(y) * size_t(w) + size_t(x)];
      if (kind == 1) p = ((x / 2 + y / 3) % 2 ? 0xFFFFFFFFu : 0xFF000000u) ^ (x % 5 == 0 ? 0x00FF00FFu : 0u);
      if (kind == 2) p = (x / 3 + y / 2) % 3 == 0 ? p & 0x00FFFFFF : p | 0xFF000000u;
    }
  return v;
}

}  // namespace

// Every pair of surface formats the scaler converts, both ways of alpha,
// shrinking and enlarging, on surfaces whose rows are padded: each target
// pixel is the reference's picture of the decoded source, encoded, and the
// bytes past each target row are left alone.
TEST(PatternResampler, SurfacesOfEveryFormatPairMatchTheReference) {
  sNoise noise{23};
  const sint32 kCodes[] = {3, 4, 5, 6, 7, 8, 9};
  const struct {
    sint32 sw, sh, tw, th;
  } kSizes[] = {{5, 3, 11, 7}, {13, 9, 3, 5}, {1, 1, 3, 2}, {7, 1, 1, 5}};
  for (sint32 from : kCodes)
    for (sint32 to : kCodes)
      for (const auto& c : kSizes)
        for (sint32 kind = 0; kind < 3; ++kind) {
          const bool transparentZero = kind != 1;
          SCOPED_TRACE(testing::Message() << "code " << from << " -> " << to << ", " << c.sw << "x" << c.sh << " -> "
                                          << c.tw << "x" << c.th << ", image " << kind);
          cJQRefPtr<cIJQImageSurface> source, target;
          source.Attach(KVCreateSurface(c.sw, c.sh, from));
          target.Attach(KVCreateSurface(c.tw, c.th, to));
          ASSERT_TRUE(source && target);
          const sint32 sb = JQPixelFormatBits(from) / 8, tb = JQPixelFormatBits(to) / 8;
          // The source's pixels written in its own format, read back as the
          // reference sees them.
          const std::vector<uint32> image = TestImage(noise, c.sw, c.sh, kind);
          std::vector<uint32> decoded(image.size());
          ASSERT_TRUE(source->Lock(kJQSurfaceLockCopy));
          for (sint32 y = 0; y < c.sh; ++y)
            for (sint32 x = 0; x < c.sw; ++x) {
              uint8* p = source->GetBits() + size_t(y) * size_t(source->GetPitch()) + size_t(x) * size_t(sb);
              RefEncode(from, image[size_t(y) * size_t(c.sw) + size_t(x)], p);
              decoded[size_t(y) * size_t(c.sw) + size_t(x)] = RefDecode(from, p);
            }
          source->Unlock(kJQSurfaceLockCopy);
          ASSERT_TRUE(target->Lock(kJQSurfaceLockCopy));
          const sint32 pitch = target->GetPitch();
          std::memset(target->GetBits(), 0xA5, size_t(pitch) * size_t(c.th));
          target->Unlock(kJQSurfaceLockCopy);

          ASSERT_TRUE(ScaleSurfaceInto(target.get(), source.get(), transparentZero));
          const std::vector<uint32> want = RefResample(decoded, c.sw, c.sh, c.tw, c.th, transparentZero);
          ASSERT_TRUE(target->Lock(kJQSurfaceLockRead));
          for (sint32 y = 0; y < c.th; ++y) {
            const uint8* row = target->GetBits() + size_t(y) * size_t(pitch);
            for (sint32 x = 0; x < c.tw; ++x) {
              uint8 expect[4];
              RefEncode(to, want[size_t(y) * size_t(c.tw) + size_t(x)], expect);
              ASSERT_EQ(std::memcmp(row + size_t(x) * size_t(tb), expect, size_t(tb)), 0) << x << "," << y;
            }
            for (sint32 i = c.tw * tb; i < pitch; ++i) ASSERT_EQ(row[i], 0xA5) << "row padding " << y;
          }
          target->Unlock(kJQSurfaceLockRead);
        }
}

// Shrinking and enlarging by every whole ratio from 1/64 to 64, one side or
// both, into targets whose pitch is wider than their rows: the reference's
// pixels, and nothing written past a row or the last one.
TEST(PatternResampler, EveryRatioFrom64thTo64MatchesTheReference) {
  sNoise noise{29};
  auto scalePadded = [](const std::vector<uint32>& src, sint32 sw, sint32 sh, sint32 tw, sint32 th, bool tz) {
    // Source rows and target rows three pixels longer than the image.
    const sint32 sp = sw + 3, tp = tw + 3;
    std::vector<uint32> in(size_t(sp) * size_t(sh), 0x5A5A5A5A), out(size_t(tp) * size_t(th) + 3, 0xC3C3C3C3);
    for (sint32 y = 0; y < sh; ++y)
      std::copy_n(src.begin() + ptrdiff_t(y) * sw, sw, in.begin() + ptrdiff_t(y) * sp);
    sKVPixelSurface s{reinterpret_cast<uint8*>(in.data()), sw, sh, sp * 4};
    sKVPixelSurface t{reinterpret_cast<uint8*>(out.data()), tw, th, tp * 4};
    EXPECT_TRUE(ScaleSurfaceInto(t, s, tz));
    std::vector<uint32> got;
    for (sint32 y = 0; y < th; ++y) {
      got.insert(got.end(), out.begin() + ptrdiff_t(y) * tp, out.begin() + ptrdiff_t(y) * tp + tw);
      for (sint32 i = tw; i < tp; ++i) EXPECT_EQ(out[size_t(y) * tp + size_t(i)], 0xC3C3C3C3u) << "row " << y;
    }
    for (size_t i = size_t(tp) * size_t(th); i < out.size(); ++i) EXPECT_EQ(out[i], 0xC3C3C3C3u) << "past the end";
    return got;
  };
  for (sint32 k = 1; k <= 64; ++k) {
    const sint32 kind = k % 3;
    const bool tz = kind != 1;
    const struct {
      sint32 sw, sh, tw, th;
    } kCases[] = {{3 * k, 2, 3, 2}, {2, 3 * k, 2, 3}, {2 * k, 3 * k, 2, 3},
                  {3, 2, 3 * k, 2}, {2, 3, 2, 3 * k}, {3, 2, 3 * k, 2 * k}};
    for (const auto& c : kCases) {
      SCOPED_TRACE(testing::Message() << c.sw << "x" << c.sh << " -> " << c.tw << "x" << c.th << ", image " << kind);
      const std::vector<uint32> src = TestImage(noise, c.sw, c.sh, kind);
      ASSERT_EQ(scalePadded(src, c.sw, c.sh, c.tw, c.th, tz), RefResample(src, c.sw, c.sh, c.tw, c.th, tz));
    }
  }
}

// Sides whose 16.16 positions leave the 32-bit range are refused without
// touching the target; up to that range the picture stays right, the far
// edge included. Empty surfaces are refused as well.
TEST(PatternResampler, SizesBeyondThePositionRangeAreRefused) {
  // Black on the left half, white on the right half.
  auto halves = [](sint32 w) {
    std::vector<uint32> v(size_t(w), 0xFF000000u);
    std::fill(v.begin() + w / 2, v.end(), 0xFFFFFFFFu);
    return v;
  };
  const struct {
    sint32 sw, tw;
    bool fits;
  } kCases[] = {{32767, 40, true}, {16384, 1, true}, {16384, 2, true}, {40000, 40, false},
                {40000, 1, false}, {65535, 3, false}, {30000, 1, false}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(testing::Message() << c.sw << " -> " << c.tw);
    std::vector<uint32> src = halves(c.sw), out(size_t(c.tw), 0x12345678);
    for (bool across : {false, true}) {
      // The long side along x, then along y.
      sKVPixelSurface s{reinterpret_cast<uint8*>(src.data()), across ? 1 : c.sw, across ? c.sw : 1, across ? 4 : c.sw * 4};
      sKVPixelSurface t{reinterpret_cast<uint8*>(out.data()), across ? 1 : c.tw, across ? c.tw : 1, across ? 4 : c.tw * 4};
      std::fill(out.begin(), out.end(), 0x12345678u);
      ASSERT_EQ(ScaleSurfaceInto(t, s, false), c.fits) << across;
      if (!c.fits) {
        EXPECT_EQ(out, std::vector<uint32>(size_t(c.tw), 0x12345678u)) << across;
        continue;
      }
      if (c.tw < 40) {
        // The kernel spans the whole side: an opaque grey.
        EXPECT_EQ(out.front() >> 24, 0xFFu) << across;
        EXPECT_EQ(out.front() & 0xFF, (out.front() >> 8) & 0xFF) << across;
        continue;
      }
      EXPECT_EQ(out.front(), 0xFF000000u) << across;
      EXPECT_EQ(out.back(), 0xFFFFFFFFu) << across;
    }
  }
  std::vector<uint32> px(4, 0xFFFFFFFFu);
  for (auto [sw, sh, tw, th] : {std::tuple{0, 2, 2, 2}, {2, 0, 2, 2}, {2, 2, 0, 2}, {2, 2, 2, 0}, {-1, 2, 2, 2}}) {
    sKVPixelSurface s{reinterpret_cast<uint8*>(px.data()), sw, sh, 8}, t{reinterpret_cast<uint8*>(px.data()), tw, th, 8};
    EXPECT_FALSE(ScaleSurfaceInto(t, s, false)) << sw << "x" << sh << " -> " << tw << "x" << th;
  }
  EXPECT_EQ(px, std::vector<uint32>(4, 0xFFFFFFFFu));
}

// The sizes the screens scale between: wall thumbnails squeezed to a third
// and brought to the 102 x 102 tile, roof strips, the catalogue's 144 x 144,
// the editor's 256 x 256 preview at tiling 1, 2 and 5, the import preview
// fitted into 272 x 272; through CreateScaledSurface in the surface formats
// the display can give, pixel for pixel against the reference.
TEST(PatternResampler, TheScreensSizesThroughCreateScaledSurfaceMatchTheReference) {
  sNoise noise{31};
  const struct {
    sint32 sw, sh, tw, th;
  } kSizes[] = {{204, 408, 68, 408}, {204, 408, 102, 102}, {510, 510, 102, 102}, {102, 102, 102, 102},
                {306, 306, 144, 144}, {128, 128, 256, 256}, {128, 128, 1280, 1280}, {1000, 750, 272, 204},
                {64, 200, 87, 272},   {3, 3, 144, 144}};
  for (const auto& c : kSizes)
    for (sint32 code : {9, 5, 7}) {
      SCOPED_TRACE(testing::Message() << c.sw << "x" << c.sh << " -> " << c.tw << "x" << c.th << " code " << code);
      const sint32 bytes = JQPixelFormatBits(code) / 8;
      cJQRefPtr<cIJQImageSurface> source;
      source.Attach(KVCreateSurface(c.sw, c.sh, code));
      ASSERT_TRUE(source);
      const std::vector<uint32> image = TestImage(noise, c.sw, c.sh, code == 5 ? 1 : 2);
      std::vector<uint32> decoded(image.size());
      ASSERT_TRUE(source->Lock(kJQSurfaceLockCopy));
      for (sint32 y = 0; y < c.sh; ++y)
        for (sint32 x = 0; x < c.sw; ++x) {
          uint8* p = source->GetBits() + size_t(y) * size_t(source->GetPitch()) + size_t(x) * size_t(bytes);
          RefEncode(code, image[size_t(y) * size_t(c.sw) + size_t(x)], p);
          decoded[size_t(y) * size_t(c.sw) + size_t(x)] = RefDecode(code, p);
        }
      source->Unlock(kJQSurfaceLockCopy);
      void* out = nullptr;
      ASSERT_TRUE(CreateScaledSurface(source.get(), c.tw, c.th, kIIDJQDrawSurface, &out, true));
      cJQRefPtr<cIJQImageSurface> scaled;
      scaled.Attach(static_cast<cIJQImageSurface*>(out));
      sint32 gotCode = 0, gotBits = 0;
      scaled->GetPixelFormat(gotCode, gotBits);
      ASSERT_EQ(gotCode, code);
      ASSERT_EQ(scaled->GetWidth(), c.tw);
      ASSERT_EQ(scaled->GetHeight(), c.th);
      const std::vector<uint32> want = RefResample(decoded, c.sw, c.sh, c.tw, c.th, true);
      ASSERT_TRUE(scaled->Lock(kJQSurfaceLockRead));
      for (sint32 y = 0; y < c.th; ++y)
        for (sint32 x = 0; x < c.tw; ++x) {
          uint8 expect[4];
          RefEncode(code, want[size_t(y) * size_t(c.tw) + size_t(x)], expect);
          ASSERT_EQ(std::memcmp(scaled->GetBits() + size_t(y) * size_t(scaled->GetPitch()) + size_t(x) * size_t(bytes),
                                expect, size_t(bytes)),
                    0)
              << x << "," << y;
        }
      scaled->Unlock(kJQSurfaceLockRead);
    }
}
