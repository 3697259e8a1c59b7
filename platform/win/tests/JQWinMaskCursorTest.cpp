// Cursors made from two monochrome masks (CreateCursor): the image each mask pair gives,
// rows padded to 16 bits, the hot spot, and the handle's life like a file cursor's.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "platform/win/JQWinCursor.h"
#include "platform/win/display/headless/JQHeadlessInput.h"

using namespace nJQWin;

namespace {

using tPlane = std::vector<std::uint8_t>;

void SetBit(tPlane& plane, int stride, int x, int y) {
  plane[static_cast<size_t>(y * stride + x / 8)] |= std::uint8_t(0x80 >> (x % 8));
}

// The four AND/XOR pairs side by side in the top row; every other pixel see-through. A
// 20-pixel-wide image has 4-byte rows: the last 12 bits of each row are padding, filled
// here with set bits that must not show.
TEST(MaskCursor, MasksGiveTheWindowsPixelsAndRowsArePaddedTo16Bits) {
  const int w = 20, h = 3, stride = 4;
  tPlane andPlane(stride * h, 0), xorPlane(stride * h, 0);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) SetBit(andPlane, stride, x, y);  // see-through by default
  for (int y = 0; y < h; ++y) {
    andPlane[size_t(y * stride + 3)] = 0xFF;  // padding
    xorPlane[size_t(y * stride + 3)] = 0xFF;
    xorPlane[size_t(y * stride + 2)] |= 0x0F;
  }
  andPlane[0] = 0x9F;         // pixels 1 and 2: AND 0
  xorPlane[0] = 0x30;         // pixels 2 and 3: XOR 1
  SetBit(xorPlane, stride, 19, 2);  // bottom right: inverted
  HCURSOR c = CreateCursor(nullptr, 4, 2, w, h, andPlane.data(), xorPlane.data());
  ASSERT_NE(c, nullptr);
  sJQCursorFrame f;
  ASSERT_TRUE(JQGetCursorFrame(c, &f));
  EXPECT_EQ(f.width, w);
  EXPECT_EQ(f.height, h);
  EXPECT_EQ(f.hotX, 4);
  EXPECT_EQ(f.hotY, 2);
  ASSERT_EQ(f.argb.size(), size_t(w * h));
  std::vector<std::uint32_t> want(size_t(w * h), 0);
  want[0] = 0;            // AND 1, XOR 0: see-through
  want[1] = 0xFF000000u;  // AND 0, XOR 0: black
  want[2] = 0xFFFFFFFFu;  // AND 0, XOR 1: white
  want[3] = 0xFF000000u;  // AND 1, XOR 1: inverted, drawn black
  want[size_t(2 * w + 19)] = 0xFF000000u;
  EXPECT_EQ(f.argb, want);

  // Shown and destroyed like a file cursor.
  EXPECT_EQ(SetCursor(c), nullptr);
  EXPECT_EQ(GetCursor(), c);
  EXPECT_EQ(JQHeadlessShownSystemCursor(), 0u);
  EXPECT_TRUE(DestroyCursor(c));
  EXPECT_EQ(GetCursor(), nullptr) << "the shown cursor went";
  EXPECT_FALSE(DestroyCursor(c));
  EXPECT_FALSE(JQGetCursorFrame(c, &f));
}

TEST(MaskCursor, HotSpotsLandOnTheImageAndBadArgumentsAreRefused) {
  const tPlane planes(4 * 32, 0);
  const struct {
    int x, y, wantX, wantY;
  } spots[] = {{5, 7, 5, 7}, {0, 31, 0, 31}, {32, 32, 31, 31}, {-1, 40, 0, 31}};
  for (const auto& s : spots) {
    HCURSOR c = CreateCursor(nullptr, s.x, s.y, 32, 32, planes.data(), planes.data());
    ASSERT_NE(c, nullptr);
    sJQCursorFrame f;
    ASSERT_TRUE(JQGetCursorFrame(c, &f));
    EXPECT_EQ(f.hotX, s.wantX) << s.x << "," << s.y;
    EXPECT_EQ(f.hotY, s.wantY) << s.x << "," << s.y;
    EXPECT_EQ(f.argb, std::vector<std::uint32_t>(32 * 32, 0xFF000000u)) << "all AND 0, XOR 0: black";
    EXPECT_TRUE(DestroyCursor(c));
  }
  const tPlane big(size_t(34) * 257, 0);
  const struct {
    const char* name;
    int w, h;
    const void *andPlane, *xorPlane;
  } bad[] = {
      {"no AND plane", 32, 32, nullptr, planes.data()}, {"no XOR plane", 32, 32, planes.data(), nullptr},
      {"no width", 0, 32, planes.data(), planes.data()}, {"negative height", 32, -1, planes.data(), planes.data()},
      {"too wide", 257, 8, big.data(), big.data()},
  };
  for (const auto& b : bad) {
    SetLastError(0);
    EXPECT_EQ(CreateCursor(nullptr, 0, 0, b.w, b.h, b.andPlane, b.xorPlane), nullptr) << b.name;
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER) << b.name;
  }
}

}  // namespace
