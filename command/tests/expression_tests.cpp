#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "command_test_util.h"

namespace {

struct ExprCase {
  const char* text;
  std::vector<float> values;  // empty: an error is expected
  const char* error;
};

TEST(ExpressionEvaluator, ValuesAndMessages) {
  const float pi = 3.14159274f;
  const float inf = INFINITY;
  const ExprCase cases[] = {
      {"1 + 2 * 3", {7}, nullptr},
      {"(1 + 2) * 3", {9}, nullptr},
      {"7 % 3", {1}, nullptr},
      {"-7 % 3", {-1}, nullptr},
      {"1/0", {}, "division by zero"},
      {"1/0.0000000001", {}, "division by zero"},
      {"1/0.001", {1000}, nullptr},
      {"(1,2,3) * 2", {2, 0, 0}, nullptr},
      {"pi * (1,2,3)", {pi, 2 * pi, 3 * pi}, nullptr},
      {"(1,2,3) / 2", {0.5f, inf, inf}, nullptr},
      {"(1,2) < (1,2,0)", {1}, nullptr},
      {"(1,2) = (1,2)", {1}, nullptr},
      {"1 == 1", {}, "expected '('"},
      {"1,2,3,4,5", {}, "too many elements in sequence"},
      {"(1,2).yx", {2, 1}, nullptr},
      {"pi.xyzw", {pi, pi, pi, pi}, nullptr},
      {"(1,2).w", {0}, nullptr},
      {"not 0", {1}, nullptr},
      {"not (1,2)", {}, "not a scalar expression"},
      {"!1", {}, "bad numerical expression '!1'"},
      {"1 != 2", {1}, nullptr},
      {"1 ! 2", {}, "expected '='"},
      {"1 ? 2 : 3", {2}, nullptr},
      {"0 ? 2 : 0 ? 3 : 4", {4}, nullptr},
      {"(1,2) ? 2 : 3", {}, "not a scalar expression"},
      {"1 and1", {}, "garbage at end of expression:'and1'"},
      {"1 and 0 or 1", {1}, nullptr},
      {"sq(4)", {16}, nullptr},
      {"sqrt(4)", {2}, nullptr},
      {"Pi", {}, "Unknown operand: Pi"},
      {"strcmp(\"ab\", \"abc\")", {-1}, nullptr},
      {"strcmp(\"b\",\"a\")", {1}, nullptr},
      {"strcmp(\"a\", \"a\")", {0}, nullptr},
      {"strcmp(\"a\", \"b)", {}, "missing '\"'"},
      {"1e3", {1000}, nullptr},
      {".5", {0.5f}, nullptr},
      {"2.", {2}, nullptr},
      {"2e", {2}, nullptr},
      {"3 4", {}, "garbage at end of expression:'4'"},
      {"pow(2, 10)", {1024}, nullptr},
      {"atan2(1, 0) * 2", {pi}, nullptr},
      {"deg2rad(180)", {pi}, nullptr},
      {"abs(-1, 2)", {1, 2}, nullptr},
      {"rnd(3, 3)", {3}, nullptr},
      {"true + on + off", {2}, nullptr},
      {"sin(0", {}, "expected ')'"},
      {"", {}, "bad numerical expression ''"},
  };
  cJQExpressionEvaluator evaluator;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    cJQExpressionValue v;
    if (c.values.empty()) {
      try {
        evaluator.Evaluate(v, c.text);
        ADD_FAILURE() << "no error";
      } catch (const nJQCommandParser::cError& e) {
        EXPECT_STREQ(c.error, e.GetText());
      }
      continue;
    }
    ASSERT_NO_THROW(evaluator.Evaluate(v, c.text));
    ASSERT_EQ(static_cast<int>(c.values.size()), v.mnCount);
    for (size_t i = 0; i < c.values.size(); ++i) {
      if (std::isinf(c.values[i]))
        EXPECT_TRUE(std::isinf(v.mValues[i]));
      else
        EXPECT_NEAR(c.values[i], v.mValues[i], 1e-5f * std::max(1.0f, std::fabs(c.values[i])));
    }
  }
}

// Nesting past the deepest level allowed is an error, not a stack overflow,
// however the levels are written; the evaluator stays usable after one.
TEST(ExpressionEvaluator, NestingIsBounded) {
  auto repeat = [](const char* text, int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += text;
    return s;
  };
  cJQExpressionEvaluator evaluator;
  cJQExpressionValue v;
  // The whole text is one level and each parenthesis one more: 255 fit.
  const std::string deepest = repeat("(", 255) + "2" + repeat(")", 255);
  ASSERT_NO_THROW(evaluator.Evaluate(v, deepest.c_str()));
  EXPECT_EQ(v.mValues[0], 2.0f);
  const int kDeep = 100000;
  const std::string tooDeep[] = {
      repeat("(", 256) + "2" + repeat(")", 256),
      repeat("(", kDeep),
      repeat("-", kDeep) + "1",
      repeat("not ", kDeep) + "1",
      repeat("sq(", kDeep) + "1" + repeat(")", kDeep),
      repeat("1 ? ", kDeep) + "1",
  };
  for (const std::string& text : tooDeep) {
    SCOPED_TRACE(text.substr(0, 12));
    try {
      evaluator.Evaluate(v, text.c_str());
      ADD_FAILURE() << "no error";
    } catch (const nJQCommandParser::cError& e) {
      EXPECT_STREQ("expression nested too deeply", e.GetText());
    }
    ASSERT_NO_THROW(evaluator.Evaluate(v, deepest.c_str()));
    EXPECT_EQ(v.mValues[0], 2.0f);
  }
  EXPECT_NO_THROW(evaluator.Evaluate(v, (repeat("-", 200) + "3").c_str()));
  EXPECT_EQ(v.mValues[0], 3.0f);
}

TEST(ExpressionEvaluator, TypedEvaluationOfTheParser) {
  ParserFixture f;
  cJQCommandParser& p = *f.parser;
  EXPECT_EQ(2, p.EvaluateInt("2.5"));
  EXPECT_EQ(4, p.EvaluateInt("3.5"));
  EXPECT_EQ(-4, p.EvaluateInt("-3.5"));
  // Exact over the whole 32-bit range, not only to 2^22.
  EXPECT_EQ(16777216, p.EvaluateInt("16777216"));
  EXPECT_EQ(-2147483647 - 1, p.EvaluateInt("-2147483648"));
  EXPECT_EQ(0x80000000u, p.EvaluateUint("2147483648"));
  // Integer texts past 2^24 keep every digit; expressions still go through floats.
  EXPECT_EQ(2147483647, p.EvaluateInt("2147483647"));
  EXPECT_EQ(16777217, p.EvaluateInt(" 16777217 "));
  EXPECT_EQ(-2147483647, p.EvaluateInt("-2147483647"));
  EXPECT_EQ(4294967295u, p.EvaluateUint("4294967295"));
  EXPECT_EQ(16777216, p.EvaluateInt("16777217 + 0"));
  float c[4];
  p.EvaluateColorARGB("1, 0.5, 0.25", c);
  EXPECT_EQ((std::vector<float>{1, 1, 0.5f, 0.25f}), std::vector<float>(c, c + 4));
  float v[4];
  EXPECT_THROW(
      {
        try {
          p.EvaluateVector2("1,2,3", 1, v);
        } catch (const nJQCommandParser::cError& e) {
          EXPECT_STREQ("too many elements in expression", e.GetText());
          throw;
        }
      },
      nJQCommandParser::cError);
  try {
    p.EvaluateVector3("1", 2, v);
    ADD_FAILURE();
  } catch (const nJQCommandParser::cError& e) {
    EXPECT_STREQ("too few elements in expression", e.GetText());
  }
  try {
    p.EvaluateColorRGB("1,2", v);
    ADD_FAILURE();
  } catch (const nJQCommandParser::cError& e) {
    EXPECT_STREQ("not a 3 or 4 element float expression", e.GetText());
  }
}

}  // namespace
