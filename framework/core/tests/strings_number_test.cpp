/*
 * Checks number parsing, number formatting, hex conversion and field splitting against fixed
 * expected results. Tables of rows drive the integer parsers and the two formatters, and each row
 * check streams its input so that a failure names the row. Results go into local buffers or
 * fields, and failed calls are often checked for the partial output they leave. The locale test
 * alone changes process-wide state, so it must put the locale back before it ends.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <limits>
#include <cstring>
#include <string>

#include "framework/core/JQNumber.h"

namespace {

TEST(NumberText, IntegerParsers) {
  struct Row {
    const char* text;
    sint64 value;
  };
  // The prefix picks the base: "017" is octal, 1*8+7 = 15, and "08" stops at the 8, which is no
  // octal digit, leaving 0. Blanks and a sign may precede the prefix, so " -0x1F" gives -(16+15) =
  // -31.
  const Row int64Rows[] = {{" -0x1F", -31}, {"017", 15}, {"19z", 19}, {"+42", 42}, {"0", 0},
                           {"", 0},         {"0X7fffffffffffffff", 0x7FFFFFFFFFFFFFFF},
                           {"08", 0},       {"\t\n 12", 12},   {"-", 0}, {"0x", 0}};
  for (const Row& r : int64Rows) EXPECT_EQ(JQParseInt64(r.text), r.value) << r.text;

  struct Row32 {
    const char* text;
    uint32 value;
  };
  // Too large a value is held at 0xFFFFFFFF, while "-3" wraps to 2^32-3. Unlike the 64-bit parser,
  // a blank before "0x" defeats the prefix: " 0x10" reads the 0 and stops at the x.
  const Row32 uintRows[] = {{"0x1F", 0x1F},  {"0XFFFFFFFF", 0xFFFFFFFF}, {"123", 123}, {"-3", 0xFFFFFFFD},
                            {"  77", 77},    {"5000000000", 0xFFFFFFFF}, {"12ab", 12}, {" 0x10", 0},
                            {"0x1FFFFFFFF", 0xFFFFFFFF}};
  for (const Row32& r : uintRows) EXPECT_EQ(JQParseUint32(r.text), r.value) << r.text;

  // Excess digits are dropped rather than clamped: of nine digits the first eight count. A sign is
  // no hex digit, so "-5" gives 0.
  const Row32 hexRows[] = {{"0x123456789", 0x12345678}, {"  ff", 0xFF}, {"0XaBc", 0xABC},
                           {"xyz", 0},                  {"-5", 0},      {"12g4", 0x12}};
  for (const Row32& r : hexRows) EXPECT_EQ(JQHexToUint32(r.text), r.value) << r.text;
  EXPECT_EQ(JQHexToUint64("0x0123456789abcdef01"), 0x0123456789ABCDEFull);
  // The literal is split because the \x escape would otherwise take the 4 as a further digit. The
  // 0xC3 byte ends the number.
  EXPECT_EQ(JQHexToUint64("12\xC3" "4"), 0x12u);
}

TEST(NumberText, DoubleParsers) {
  EXPECT_DOUBLE_EQ(JQStringToDouble("1.5e3"), 1500.0);
  EXPECT_DOUBLE_EQ(JQStringToDouble("2.5E-2"), 0.025);
  EXPECT_EQ(JQStringToDouble("1e10"), 1e10);
  EXPECT_DOUBLE_EQ(JQStringToDouble("  -12.25x"), -12.25);
  // Unlike strtod, neither infinity nor hex is accepted; "0x10" yields its leading 0.
  EXPECT_EQ(JQStringToDouble("inf"), 0.0);
  EXPECT_EQ(JQStringToDouble("0x10"), 0.0);
  const char* text = "3.75rest";
  const char* end = nullptr;
  EXPECT_DOUBLE_EQ(JQStringToDoubleEnd(text, &end), 3.75);
  EXPECT_STREQ(end, "rest");
  const char16_t* wideEnd = nullptr;
  const char16_t wide[] = u" 6.5e1!";
  EXPECT_DOUBLE_EQ(JQWideStringToDouble(wide, &wideEnd), 65.0);
  EXPECT_EQ(*wideEnd, u'!');
  EXPECT_DOUBLE_EQ(JQParseDouble("1.25"), 1.25);
}

TEST(NumberText, ParsingIgnoresTheProcessLocale) {
  // Even with a process locale whose decimal point is ',', number text uses '.'.
  const char* old = std::setlocale(LC_NUMERIC, nullptr);
  // Copied because a later setlocale call may overwrite the returned string.
  std::string saved = old ? old : "C";
  bool changed = std::setlocale(LC_NUMERIC, "de_DE.UTF-8") || std::setlocale(LC_NUMERIC, "fr_FR.UTF-8");
  EXPECT_DOUBLE_EQ(JQParseDouble("1.25"), 1.25);
  char buffer[32];
  EXPECT_TRUE(JQFormatFixed(1.5, buffer, sizeof buffer, 3));
  EXPECT_STREQ(buffer, "1.5");
  // Restored before the skip below, since GTEST_SKIP returns from the test.
  std::setlocale(LC_NUMERIC, saved.c_str());
  if (!changed) GTEST_SKIP() << "no comma-decimal locale installed";
}

TEST(NumberText, FormatFixedTable) {
  struct Row {
    double value;
    sint32 size;
    sint32 digits;
    const char* text;
    bool result;
  };
  // Digits are cut, not rounded. For 0.0012345 the three digits count from the first non-zero one,
  // but for 1.05 they count from the point. The size includes the terminator: six bytes hold
  // "12345", and the result is false.
  const Row rows[] = {
      {0.0012345, 32, 3, "0.00123", true},
      {2.0, 32, 5, "2", true},
      {-2.5, 32, 5, "-2.5", true},
      {-0.25, 32, 5, "-0.25", true},
      {0.0, 32, 5, "0", true},
      {1.05, 32, 1, "1", true},  // the cut digit is a zero: no fraction is shown
      {123.456, 32, 0, "123", true},
      {0.1, 32, 24, "0.100000000000000005551115", true},
      {1e20, 32, 3, "100000000000000000000", true},
      {12345.678, 6, 3, "12345", false},
      {1.2005, 6, 6, "1.2", false},  // cut to "1.200", trailing zeros removed
      {5.0, 1, 2, "", false},
  };
  for (const Row& r : rows) {
    char buffer[64] = "garbage";
    EXPECT_EQ(JQFormatFixed(r.value, buffer, r.size, r.digits), r.result) << r.value;
    EXPECT_STREQ(buffer, r.text) << r.value;
  }
  char buffer[8];
  EXPECT_FALSE(JQFormatFixed(1.0, buffer, 0, 3));
}

TEST(NumberText, FormatFloatTable) {
  struct Row {
    double value;
    sint32 precision;
    const char* text;
  };
  const double inf = std::numeric_limits<double>::infinity();
  // Precision counts significant digits, also cut: 123456 at 4 gives 1.234e+5, where rounding
  // would give 1.235e+5.
  const Row rows[] = {
      {123456.0, 4, "1.234e+5"},
      {0.5, 6, "0.5"},
      {0.0001, 6, "0.0001"},
      {0.00001234, 6, "1.23399e-5"},  // mantissa 1.2339999..., cut not rounded
      {0.00001234, 4, "1.233e-5"},
      {-98765.0, 3, "-9.87e+4"},
      {1e100, 6, "1e+100"},
      {0.0, 6, "0"},
      {inf, 6, "inf"},
      {-inf, 6, "-inf"},
      {std::nan(""), 6, "nan"},
  };
  for (const Row& r : rows) {
    char buffer[32] = {};
    EXPECT_TRUE(JQFormatFloat(r.value, buffer, sizeof buffer, r.precision)) << r.value;
    EXPECT_STREQ(buffer, r.text) << r.value;
  }
  char tiny[4];
  EXPECT_FALSE(JQFormatFloat(1e100, tiny, sizeof tiny, 6));
}

TEST(NumberText, HexBytes) {
  const uint8 bytes[] = {0x0A, 0xFF, 0x00, 0x7B};
  char text[9];
  JQBytesToHex(bytes, 4, text);
  EXPECT_STREQ(text, "0AFF007B");
  uint8 back[4] = {};
  EXPECT_TRUE(JQHexToBytes("0aff007B", 8, back));
  EXPECT_EQ(0, std::memcmp(back, bytes, 4));
  uint8 bad[2] = {};
  EXPECT_FALSE(JQHexToBytes("1G2F", 4, bad));
  EXPECT_EQ(bad[0], 0x10);  // the bad digit counts as 0 and the rest still converts
  EXPECT_EQ(bad[1], 0x2F);
  uint8 odd[2] = {};
  // An odd digit count fails, yet the complete pair is still converted.
  EXPECT_FALSE(JQHexToBytes("ABC", 3, odd));
  EXPECT_EQ(odd[0], 0xAB);
}

TEST(NumberText, SplitFields) {
  cJQString fields[5];
  const char* line = "a, \"b,c\", d";
  // Holds the capacity going in and the number of fields filled coming out, so it is set again
  // before each call.
  uint32 count = 5;
  EXPECT_TRUE(JQSplitFields(line, kJQNpos, ',', fields, &count));
  ASSERT_EQ(count, 3u);
  EXPECT_EQ(fields[0], "a");
  EXPECT_EQ(fields[1], "b,c");
  EXPECT_EQ(fields[2], "d");

  count = 2;
  // The third field has no slot: the call fails but keeps the first two.
  EXPECT_FALSE(JQSplitFields(line, kJQNpos, ',', fields, &count));
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(fields[1], "b,c");

  count = 3;
  // Exactly filling the array is a success.
  EXPECT_TRUE(JQSplitFields(line, kJQNpos, ',', fields, &count));
  EXPECT_EQ(count, 3u);

  // A space separator treats runs of blanks (spaces and tabs) as one.
  count = 5;
  EXPECT_TRUE(JQSplitFields("  one \t two   \"three four\"  ", kJQNpos, ' ', fields, &count));
  ASSERT_EQ(count, 3u);
  EXPECT_EQ(fields[1], "two");
  EXPECT_EQ(fields[2], "three four");

  // Trailing blanks of a field are removed; empty fields between separators stay.
  count = 5;
  EXPECT_TRUE(JQSplitFields("x  ;;y", kJQNpos, ';', fields, &count));
  ASSERT_EQ(count, 3u);
  EXPECT_EQ(fields[0], "x");
  EXPECT_EQ(fields[1], "");
  EXPECT_EQ(fields[2], "y");

  count = 5;
  EXPECT_TRUE(JQSplitFields(" \t ", kJQNpos, ',', fields, &count));
  EXPECT_EQ(count, 0u);
  count = 0;
  EXPECT_FALSE(JQSplitFields("a", kJQNpos, ',', fields, &count));
  EXPECT_EQ(count, 0u);
  // A length shorter than the text.
  count = 5;
  EXPECT_TRUE(JQSplitFields("ab,cd", 4, ',', fields, &count));
  ASSERT_EQ(count, 2u);
  EXPECT_EQ(fields[1], "c");
}

}  // namespace
