// The name hash and the left/right prefix swap.
#include <gtest/gtest.h>

#include "anim/runtime/BoneNameHash.h"

namespace {

// Literal hashes catch a changed algorithm even when all three spellings of "head" still agree
// with each other.
TEST(BoneNameHash, HashesIgnoreCaseAndEmptyNamesHashToZero) {
  struct sCase {
    const char* name;
    uint32 hash;
  } const cases[] = {
      {"head", 0x42CD1793}, {"Head", 0x42CD1793}, {"HEAD", 0x42CD1793},
      {"neck", 0x1A9F50FD}, {"", 0},             {nullptr, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(HashNameNoCase(c.name), c.hash) << (c.name ? c.name : "(null)");
  // Equal-length names differing in a single byte cannot share a CRC, so the two sides stay
  // distinct.
  EXPECT_NE(HashNameNoCase("l_hand"), HashNameNoCase("r_hand"));
}

// "l" is too short and "lx_hand" lacks '_' as its second byte, so both pass through unchanged.
TEST(BoneNameHash, SwapChangesOnlyExactLowerCaseSidePrefixes) {
  struct sCase {
    const char* name;
    const char* swapped;
  } const cases[] = {
      {"l_", "r_"},          {"r_", "l_"},         {"l", "l"},           {"l_upperarm", "r_upperarm"},
      {"r_foot", "l_foot"},  {"head", "head"},     {"L_hand", "L_hand"}, {"R_hand", "R_hand"},
      {"lx_hand", "lx_hand"}, {"_l_hand", "_l_hand"}, {"", ""},          {nullptr, ""},
  };
  for (const auto& c : cases) {
    // Starting non-empty exposes a swap that leaves the output untouched; null and "" must
    // overwrite it with an empty string.
    cJQString out("stale");
    SwapSidePrefix(c.name, out);
    EXPECT_STREQ(out.ToChar(), c.swapped) << (c.name ? c.name : "(null)");
  }
}

}  // namespace
