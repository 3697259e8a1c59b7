// System information utilities.
#include <gtest/gtest.h>

#include <string>

#include "framework/core/JQString.h"
#include "framework/util/JQSystemInfo.h"

TEST(SysInfo, MemoryRoundsUpToFourMegabytes) {
  // Exact multiples of four stay put (1024 gives 1024); anything else goes up to the next one, so
  // 5 gives 8.
  const uint32 cases[][2] = {{1023, 1024}, {1024, 1024}, {1, 4}, {5, 8}};
  for (const auto& c : cases) EXPECT_EQ(JQRoundMB(c[0]), c[1]);
  uint32 total = 0, available = 0;
  EXPECT_TRUE(JQGetMemoryMB(&total, &available));
  EXPECT_GT(total, 0u);
  EXPECT_EQ(total % 4, 0u);
}

TEST(SysInfo, NamesAndProcessor) {
  cJQString text;
  EXPECT_TRUE(JQGetOSVersionText(text));
  EXPECT_GT(text.Length(), 0u);
  JQGetUserName(text, "nobody-known");
  // Only a non-empty text is required, since the actual name depends on the machine running the
  // test.
  EXPECT_GT(text.Length(), 0u);
  JQGetComputerName(text);
  EXPECT_GT(text.Length(), 0u);
#if defined(__x86_64__)
  EXPECT_TRUE(JQGetCPUVendor(text));
  // CPUID returns the vendor id in three four-byte registers, hence exactly twelve characters.
  EXPECT_EQ(text.Length(), 12u);
  EXPECT_NE(JQGetCPUFeatures(), 0u);
#endif
}

TEST(SysInfo, VersionTextsOnlyOnceRegistered) {
  cJQVersionInfo before;
  // Starts non-empty so that the zero length below proves a failed getter clears its output.
  cJQString text("stale");
  EXPECT_FALSE(before.GetFileVersion(text));
  EXPECT_EQ(text.Length(), 0u);
  JQSetVersionTexts("Roomwright", "1.0.0.7", nullptr);
  EXPECT_TRUE(before.GetFileVersion(text));  // Load is tried again
  EXPECT_STREQ(text.ToChar(), "1.0.0.7");
  EXPECT_TRUE(before.GetFileDescription(text));
  // One text was registered as null, so this getter still fails while the others succeed.
  EXPECT_FALSE(before.GetDebugVersion(text));
  EXPECT_TRUE(before.GetFileName(text));
  EXPECT_GT(text.Length(), 0u);
  // The registration reaches objects that already exist and outlives this test's locals, so it is
  // cleared here.
  JQSetVersionTexts(nullptr, nullptr, nullptr);
}
