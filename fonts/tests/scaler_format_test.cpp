// Font format detection: sfnt files with 'CFF ' or 'DSIG' (7), TrueType (2),
// bare CFF (22), PostScript Type 1 text and PFB files (1), anything else (-1).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fonts/scaler/ScalerFont.h"

namespace {

// An sfnt header with a directory of the given tags (offsets and lengths 0).
std::string Sfnt(const std::string& version, const std::vector<std::string>& tags) {
  std::string s = version;
  s += char(0);
  s += char(tags.size());
  s += std::string(6, '\0');
  for (const std::string& t : tags) s += t + std::string(12, '\0');
  return s;
}

TEST(ScalerFormatTest, EachKindOfFileGetsItsCode) {
  const std::string v1("\0\1\0\0", 4), v2("\0\2\0\0", 4);
  // A bare CFF header of 4 bytes and a one-name Name INDEX ("NameX", offsets 1 and 6).
  std::string cff("\1\0\4\4\0\1\1\1\6NameX", 14);
  cff += std::string(20, '\0');
  std::string cffWithoutEnd = cff;
  cffWithoutEnd[14] = 'Y';  // the byte at 8 + 6 must be 0
  const std::string pfb = std::string("\x80\x01\x10\0\0\0", 6) + "%!PS-AdobeFont-1.0: X\n";
  struct cCase {
    const char* what;
    std::string bytes;
    sint32 code;
  };
  const std::vector<cCase> cases = {
      {"OpenType with CFF outlines", Sfnt("OTTO", {"CFF ", "head"}), kScalerFormatSfntOther},
      {"TrueType with a signature", Sfnt(v1, {"DSIG", "glyf", "loca"}), kScalerFormatSfntOther},
      {"TrueType", Sfnt(v1, {"glyf", "head", "loca"}), kScalerFormatTrueType},
      {"version 2 with sloc", Sfnt(v2, {"sloc"}), kScalerFormatTrueType},
      {"'true' file", "true" + std::string(12, '\0'), kScalerFormatTrueType},
      {"collection", "ttcf" + std::string(12, '\0'), kScalerFormatTrueType},
      {"sfnt without outlines", Sfnt(v1, {"head", "name"}), kScalerFormatNone},
      {"bare CFF", cff, kScalerFormatCff},
      {"CFF-like without the zero", cffWithoutEnd, kScalerFormatNone},
      {"Type 1 text", "%!PS-AdobeFont-1.0: X", kScalerFormatType1},
      {"'%!' at index 13", std::string(13, ' ') + "%!", kScalerFormatType1},
      {"'%!' at index 14", std::string(14, ' ') + "%!", kScalerFormatNone},
      {"PFB", pfb, kScalerFormatType1},
      {"empty", "", kScalerFormatNone},
      {"text", "hello, world", kScalerFormatNone},
  };
  for (const cCase& c : cases) {
    cScalerMemory* memory = ScalerNewMemory(nullptr);
    cScalerStream* s = ScalerNewMemoryStream(memory, c.bytes.data(), uint32(c.bytes.size()), nullptr);
    sint32 error = -1;
    EXPECT_EQ(ScalerDetectFormat(s, &error), c.code) << c.what;
    EXPECT_EQ(error, 0) << c.what;
    EXPECT_EQ(ScalerStreamTell(s), 0u) << c.what;  // left at the start for the reader
    ScalerDeleteStream(s, nullptr);
    ScalerDeleteMemory(memory);
  }
}

}  // namespace
