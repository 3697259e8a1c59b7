// Drawing surfaces of the pattern code: the scaled rectangle copy (filter,
// clipping, pixel formats) and the resampler over surfaces.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "framework/core/JQUnknown.h"
#include "pattern/KVPatternSurface.h"

namespace {

// Pixel words of one row, as a view of pixel-format code 9.
sKVPixelView Row(std::vector<uint32>& px, sint32 height = 1) {
  return {reinterpret_cast<uint8*>(px.data()), sint32(px.size()) / height, height,
          sint32(px.size()) / height * 4, kPixelFormatARGB32};
}

std::vector<uint32> Grey(std::initializer_list<uint32> levels) {
  std::vector<uint32> out;
  for (uint32 v : levels) out.push_back(0xFF000000u | v << 16 | v << 8 | v);
  return out;
}

TEST(PatternSurfaceCopy, ScalesWithTheTriangleFilterNotNearestPixel) {
  struct Case {
    const char* what;
    std::vector<uint32> source, expected;
  };
  const Case cases[] = {
      {"same size copies exactly", Grey({0, 255, 17, 3}), Grey({0, 255, 17, 3})},
      {"shrinking averages the covered pixels", Grey({0, 100, 200, 50}), Grey({50, 125})},
      {"shrinking by 1.5 weighs partly covered pixels", Grey({0, 90, 30}), Grey({30, 50})},
      {"enlarging interpolates between centres, edges mirrored", Grey({0, 200}), Grey({0, 50, 150, 200})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint32> source = c.source, target(c.expected.size(), 0);
    ASSERT_TRUE(KVCopyPixelRect(Row(source), {0, 0, sint32(source.size()), 1}, Row(target),
                                {0, 0, sint32(target.size()), 1}));
    EXPECT_EQ(target, c.expected);
  }
}

// The stretched copy that draws texture thumbnails, over sources of every
// side from 1 to 300 and a few large ones, into thumbnail sizes: a constant
// image stays that constant (255 included: nothing carries into the next
// byte), one pixel fills the target, alpha and colour are filtered apart, and
// every result lies within the range of the source pixels it covers (no
// overshoot: the filter's weights are positive).
TEST(PatternSurfaceCopy, StretchKeepsConstantsChannelsAndRanges) {
  uint32 seed = 9;
  auto next = [&] { return seed = seed * 1664525u + 1013904223u; };
  auto copy = [](std::vector<uint32>& src, sint32 sw, sint32 sh, sint32 tw, sint32 th) {
    std::vector<uint32> out(size_t(tw) * th, 0xDEADBEEF);
    const sKVPixelView s{reinterpret_cast<uint8*>(src.data()), sw, sh, sw * 4, kPixelFormatARGB32};
    const sKVPixelView t{reinterpret_cast<uint8*>(out.data()), tw, th, tw * 4, kPixelFormatARGB32};
    EXPECT_TRUE(KVCopyPixelRect(s, {0, 0, sw, sh}, t, {0, 0, tw, th}));
    return out;
  };
  std::vector<std::pair<sint32, sint32>> sizes;
  for (sint32 side = 1; side <= 300; ++side) sizes.emplace_back(side, 1 + side % 7);
  for (auto wh : {std::pair{2048, 3}, std::pair{3, 2048}, std::pair{1021, 769}}) sizes.push_back(wh);
  for (const auto& [sw, sh] : sizes) {
    for (auto [tw, th] : {std::pair{64, 64}, std::pair{1 + sint32(next() % 130), 1 + sint32(next() % 130)}}) {
      SCOPED_TRACE(testing::Message() << sw << "x" << sh << " -> " << tw << "x" << th);
      const uint32 colour = sw % 3 == 0 ? 0xFFFFFFFFu : sw % 3 == 1 ? 0x00FF00FFu : next();
      std::vector<uint32> flat(size_t(sw) * sh, colour);
      ASSERT_EQ(copy(flat, sw, sh, tw, th), std::vector<uint32>(size_t(tw) * th, colour)) << std::hex << colour;
      std::vector<uint32> noise(size_t(sw) * sh);
      uint32 lo = 0xFF, hi = 0;
      for (uint32& p : noise) {
        p = (next() & 0x00FFFFFF) | 0x5A000000;
        lo = std::min(lo, (p >> 8) & 0xFF), hi = std::max(hi, (p >> 8) & 0xFF);
      }
      for (uint32 p : copy(noise, sw, sh, tw, th)) {
        ASSERT_EQ(p >> 24, 0x5Au) << "alpha stays apart from the colours";
        ASSERT_TRUE(((p >> 8) & 0xFF) >= lo && ((p >> 8) & 0xFF) <= hi) << std::hex << p;
      }
      for (uint32& p : noise) p = (p << 24) | 0x00FF8001;
      for (uint32 p : copy(noise, sw, sh, tw, th)) ASSERT_EQ(p & 0xFFFFFF, 0xFF8001u) << "colour stays apart";
    }
  }
  std::vector<uint32> one = {0x80FF0102};
  EXPECT_EQ(copy(one, 1, 1, 33, 17), std::vector<uint32>(33 * 17, one[0]));
}

TEST(PatternSurfaceCopy, ConvertsPixelFormatsBothWays) {
  // 5-6-5, 1-5-5-5 and 4-4-4-4 words read as ARGB, and written back.
  struct Case {
    sint32 code;
    uint16 word;
    uint32 argb;
  };
  for (const Case& c : {Case{5, 0xF800, 0xFFFF0000}, Case{3, 0x07E0, 0xFF00FF00}, Case{6, 0x801F, 0xFF0000FF},
                        Case{6, 0x001F, 0x000000FF}, Case{4, 0x7C00, 0xFFFF0000}, Case{7, 0x8F00, 0x88FF0000}}) {
    SCOPED_TRACE(c.code);
    uint16 word = c.word;
    uint32 argb = 0;
    sKVPixelView w{reinterpret_cast<uint8*>(&word), 1, 1, 2, c.code}, a{reinterpret_cast<uint8*>(&argb), 1, 1, 4, 9};
    ASSERT_TRUE(KVCopyPixelRect(w, {0, 0, 1, 1}, a, {0, 0, 1, 1}));
    EXPECT_EQ(argb, c.argb);
    word = 0;
    ASSERT_TRUE(KVCopyPixelRect(a, {0, 0, 1, 1}, w, {0, 0, 1, 1}));
    EXPECT_EQ(word, c.word);
  }
  // Code 8 has no alpha: it reads as opaque.
  uint32 x888 = 0x00123456, argb = 0;
  sKVPixelView x{reinterpret_cast<uint8*>(&x888), 1, 1, 4, 8}, a{reinterpret_cast<uint8*>(&argb), 1, 1, 4, 9};
  ASSERT_TRUE(KVCopyPixelRect(x, {0, 0, 1, 1}, a, {0, 0, 1, 1}));
  EXPECT_EQ(argb, 0xFF123456u);
  // An 8-bit surface has no converter here.
  uint8 byte = 0;
  sKVPixelView p{&byte, 1, 1, 1, 2};
  EXPECT_FALSE(KVCopyPixelRect(p, {0, 0, 1, 1}, a, {0, 0, 1, 1}));
}

TEST(PatternSurfaceCopy, ClipsBothRectanglesInProportion) {
  // Target {-2, 0, 2, 1} of a 4-pixel source: the left half falls outside,
  // so only the right half of the source lands in pixels 0 and 1.
  std::vector<uint32> source = Grey({10, 20, 30, 40}), target = Grey({0, 0, 0, 0});
  ASSERT_TRUE(KVCopyPixelRect(Row(source), {0, 0, 4, 1}, Row(target), {-2, 0, 2, 1}));
  EXPECT_EQ(target, Grey({30, 40, 0, 0}));
  // Nothing left is no failure and writes nothing.
  target = Grey({1, 1, 1, 1});
  EXPECT_TRUE(KVCopyPixelRect(Row(source), {0, 0, 4, 1}, Row(target), {4, 0, 8, 1}));
  EXPECT_EQ(target, Grey({1, 1, 1, 1}));
  JQImageRect t{0, 0, 2, 2}, s{0, 0, 0, 2};
  EXPECT_FALSE(KVClipStretchRects(t, 4, 4, s, 4, 4)) << "an empty source";
}

TEST(PatternSurfaceScale, ResamplesSurfacesOfOtherFormatsAndUnlocksOnFailure) {
  cJQRefPtr<cIJQImageSurface> source, target;
  source.Attach(KVCreateSurface(1, 1));
  target.Attach(KVCreateSurface(4, 3, 5));
  ASSERT_TRUE(source && target);
  source->Lock(kJQSurfaceLockCopy);
  source->SetPixel(0, 0, 0xFFFF0000);
  source->Unlock(kJQSurfaceLockCopy);
  ASSERT_TRUE(ScaleSurfaceInto(target.get(), source.get(), true));
  ASSERT_TRUE(target->Lock(kJQSurfaceLockRead));
  for (sint32 y = 0; y < 3; ++y)
    for (sint32 x = 0; x < 4; ++x) {
      const uint8* p = target->GetBits() + y * target->GetPitch() + x * 2;
      EXPECT_EQ(p[0] | p[1] << 8, 0xF800) << x << "," << y;
    }
  target->Unlock(kJQSurfaceLockRead);

  // A target that cannot be locked: false, and the source is unlocked again.
  auto* locked = new cJQImageMemorySurface();
  locked->AddRef();
  ASSERT_TRUE(locked->Create(2, 2, 9, 32));
  locked->SetLockFails(true);
  auto* plain = static_cast<cJQImageMemorySurface*>(source.get());
  EXPECT_FALSE(ScaleSurfaceInto(locked, source.get(), true));
  EXPECT_EQ(plain->LockCount(), 0);
  locked->Release();
}


// A surface over a buffer exactly as large as its rows, whose depth may differ
// from the one its pixel-format code has.
class cDepthSurface : public cIJQImageSurface {
 public:
  cDepthSurface(sint32 w, sint32 h, sint32 code, sint32 bits)
      : mW(w), mH(h), mCode(code), mBits(bits), mPitch(w * bits / 8), mPixels(size_t(mPitch) * size_t(h), 0x7F) {}
  uint32 AddRef() override { return 1; }
  uint32 Release() override { return 1; }
  bool Create(sint32, sint32, sint32, sint32) override { return false; }
  void Destroy() override {}
  bool Lock(uint32) override { return ++mLocks > 0; }
  void Unlock(uint32) override { --mLocks; }
  sint32 GetWidth() override { return mW; }
  sint32 GetHeight() override { return mH; }
  JQImageRect GetRect() override { return {0, 0, mW, mH}; }
  void GetPixelFormat(sint32& code, sint32& bits) override { code = mCode, bits = mBits; }
  sint32 GetBitsPerPixel() override { return mBits; }
  sint32 GetBytesPerPixel() override { return mBits / 8; }
  void SetPixel(sint32, sint32, uint32) override {}
  void SetColourKey(uint32) override {}
  bool Blit(cIJQImageSurface*) override { return false; }
  uint32 MakeColour(uint8, uint8, uint8) override { return 0; }
  void GetColour(uint32, uint8&, uint8&, uint8&) override {}
  uint8* GetBits() override { return mLocks ? mPixels.data() : nullptr; }
  sint32 GetPitch() override { return mPitch; }
  bool HasImage() override { return true; }

  sint32 mW, mH, mCode, mBits, mPitch;
  std::vector<uint8> mPixels;
  sint32 mLocks = 0;
};

// A surface laid out with another depth than its format's (a 24-bit surface
// of code 8, a 16-bit one of code 9) has rows the format's converters would
// run past: the scaler refuses it, writes nothing and leaves both unlocked.
TEST(PatternSurfaceScale, RefusesSurfacesWhoseDepthIsNotTheirFormats) {
  const struct {
    sint32 sourceCode, sourceBits, targetCode, targetBits;
  } kCases[] = {{8, 24, 9, 32}, {9, 16, 9, 32}, {9, 32, 8, 24}, {9, 32, 9, 16}, {5, 32, 9, 32}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(testing::Message() << c.sourceCode << "/" << c.sourceBits << " -> " << c.targetCode << "/"
                                    << c.targetBits);
    cDepthSurface source(5, 3, c.sourceCode, c.sourceBits), target(7, 4, c.targetCode, c.targetBits);
    const std::vector<uint8> before = target.mPixels;
    EXPECT_FALSE(ScaleSurfaceInto(&target, &source, true));
    EXPECT_EQ(target.mPixels, before);
    EXPECT_EQ(source.mLocks, 0);
    EXPECT_EQ(target.mLocks, 0);
  }
  // The same surfaces with their formats' depths are scaled.
  cDepthSurface source(5, 3, 8, 32), target(7, 4, 5, 16);
  EXPECT_TRUE(ScaleSurfaceInto(&target, &source, true));
  EXPECT_EQ(target.mPixels[0] | target.mPixels[1] << 8, (0x7F >> 3) << 11 | (0x7F >> 2) << 5 | 0x7F >> 3);
}

}  // namespace
