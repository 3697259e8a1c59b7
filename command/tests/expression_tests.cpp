/*
 * Checks the expression evaluator from four sides: a fixed table of values and messages, nesting
 * limits, the typed reads of the command parser, and agreement with a second, independent reader
 * of the same language. Texts, hand-picked or made by a seeded random generator, go through both
 * readers, and results must match in all four value slots or in the exact error text. One
 * evaluator is reused within each of these tests, so a failed text must leave nothing behind that
 * alters the next one. The last test stores numbers through script commands and evaluates their
 * printed form again.
 */
#include <gtest/gtest.h>

#include <array>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <iomanip>
#include <random>
#include <sstream>
#include <string>

#include "command_test_util.h"

namespace {

// A row with values leaves error null, and a row with an error leaves values empty. The loop picks
// its branch by values.empty(), so a row cannot ask for a value and a message at once.
struct ExprCase {
  const char* text;
  std::vector<float> values;  // empty: an error is expected
  const char* error;
};

TEST(ExpressionEvaluator, ValuesAndMessages) {
  const float pi = 3.14159274f;
  const float inf = INFINITY;
  // Rows follow from how slots are filled. A plain number has 0 behind its first element, so
  // (1,2,3) * 2 gives (2,0,0) and (1,2,3) / 2 divides by 0 in the later slots. "pi" has one
  // element but fills all four slots, so it scales a whole vector. Names may be shortened, with
  // the first match winning: "sq" is sqr, so sq(4) is 16.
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
        // Reached only when Evaluate returns normally; without it a text that wrongly succeeds
        // would pass unnoticed.
        ADD_FAILURE() << "no error";
      } catch (const nJQCommandParser::cError& e) {
        EXPECT_STREQ(c.error, e.GetText());
      }
      continue;
    }
    ASSERT_NO_THROW(evaluator.Evaluate(v, c.text));
    // Stops the test on a wrong count, before the loop compares elements that the result may not
    // have.
    ASSERT_EQ(static_cast<int>(c.values.size()), v.mnCount);
    for (size_t i = 0; i < c.values.size(); ++i) {
      // Infinity needs its own check because inf - inf is NaN, which fails every tolerance. The
      // sign is not compared here. For finite values the tolerance is relative above 1, so 1000
      // may be off by 0.01.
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
  // Far past the limit, so that a form of nesting the evaluator did not count would recurse deep
  // enough to show.
  const int kDeep = 100000;
  // The first text is just one level too many: 256 parentheses and the text itself make 257. The
  // others nest through open parentheses, signs, "not", calls and conditionals. Some are also
  // incomplete, so the depth error has to come before any complaint about a missing ')' or ':'.
  const std::string tooDeep[] = {
      repeat("(", 256) + "2" + repeat(")", 256),
      repeat("(", kDeep),
      repeat("-", kDeep) + "1",
      repeat("not ", kDeep) + "1",
      repeat("sq(", kDeep) + "1" + repeat(")", kDeep),
      repeat("1 ? ", kDeep) + "1",
  };
  for (const std::string& text : tooDeep) {
    // Twelve characters identify the case; the full text could be hundreds of thousands long.
    SCOPED_TRACE(text.substr(0, 12));
    try {
      evaluator.Evaluate(v, text.c_str());
      ADD_FAILURE() << "no error";
    } catch (const nJQCommandParser::cError& e) {
      EXPECT_STREQ("expression nested too deeply", e.GetText());
    }
    // The deepest allowed text must still fit after a failure, which holds only if levels entered
    // before the throw are no longer counted.
    ASSERT_NO_THROW(evaluator.Evaluate(v, deepest.c_str()));
    EXPECT_EQ(v.mValues[0], 2.0f);
  }
  // 200 signs stay under the limit, and an even number of them cancels out to 3.
  EXPECT_NO_THROW(evaluator.Evaluate(v, (repeat("-", 200) + "3").c_str()));
  EXPECT_EQ(v.mValues[0], 3.0f);
}

TEST(ExpressionEvaluator, TypedEvaluationOfTheParser) {
  ParserFixture f;
  cJQCommandParser& p = *f.parser;
  // Halves go to the even neighbour: 2.5 gives 2, while 3.5 gives 4 and -3.5 gives -4. Truncation
  // would give 3 for 3.5, and rounding halves away from zero would give 3 for 2.5.
  EXPECT_EQ(2, p.EvaluateInt("2.5"));
  EXPECT_EQ(4, p.EvaluateInt("3.5"));
  EXPECT_EQ(-4, p.EvaluateInt("-3.5"));
  // Exact over the whole 32-bit range, not only to 2^22.
  EXPECT_EQ(16777216, p.EvaluateInt("16777216"));
  // Written as a subtraction because 2147483648 does not fit an int, so negating that literal
  // would give a wider type.
  EXPECT_EQ(-2147483647 - 1, p.EvaluateInt("-2147483648"));
  EXPECT_EQ(0x80000000u, p.EvaluateUint("2147483648"));
  // Integer texts past 2^24 keep every digit; expressions still go through floats.
  EXPECT_EQ(2147483647, p.EvaluateInt("2147483647"));
  EXPECT_EQ(16777217, p.EvaluateInt(" 16777217 "));
  EXPECT_EQ(-2147483647, p.EvaluateInt("-2147483647"));
  EXPECT_EQ(4294967295u, p.EvaluateUint("4294967295"));
  // 16777217 is 2^24 + 1, which a float cannot hold. Once an operator is present it becomes
  // 16777216 before the addition.
  EXPECT_EQ(16777216, p.EvaluateInt("16777217 + 0"));
  // Elements a sequence does not give are 0, also behind "pi", whose value
  // fills every slot.
  float filled[4] = {9, 9, 9, 9};
  p.EvaluateVector4("pi, 1", 1, filled);
  EXPECT_EQ((std::vector<float>{3.14159274f, 1, 0, 0}), std::vector<float>(filled, filled + 4));
  p.EvaluateVector3("abs(pi)", 1, filled);
  EXPECT_EQ((std::vector<float>{3.14159274f, 0, 0}), std::vector<float>(filled, filled + 3));
  // The stored text cuts the digits after the sixth decimal: 3.14159274 becomes 3.141592, where
  // rounding would give 3.141593.
  EXPECT_EQ("", f.Run("setv2 a pi\nsetv4 b (-pi)\n"));
  EXPECT_EQ("(3.141592,0)", f.Var("a"));
  EXPECT_EQ("(-3.141592,0,0,0)", f.Var("b"));
  float c[4];
  // Three elements are taken as red, green and blue, and alpha is put in front as 1.
  p.EvaluateColorARGB("1, 0.5, 0.25", c);
  EXPECT_EQ((std::vector<float>{1, 1, 0.5f, 0.25f}), std::vector<float>(c, c + 4));
  float v[4];
  // The inner handler checks the message and throws again, so EXPECT_THROW can still check the
  // type.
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
    // The 2 is the least number of elements accepted, so a single one is refused even though
    // missing elements could be filled with 0.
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

namespace {

// A second reading of the expression language, written apart from the
// evaluator: operators are climbed through one precedence table rather than
// one function per level, names are looked up by a linear scan, numbers are
// gathered into a string of any length. The evaluator is checked against it.
class cReferenceExpression {
 public:
  // The value counts only when ok is true, and error only when it is false. An empty error alone
  // is not the test for success.
  struct Result {
    bool ok = false;
    cJQExpressionValue value;
    std::string error;
    bool random = false;  // the text draws a random number: nothing to compare
  };

  // Reads one expression and demands that only blanks follow. Errors travel as thrown strings and
  // end up in the result. The random flag is copied after the handler, so it is also kept for a
  // text that fails after drawing a number.
  static Result Run(const std::string& text) {
    cReferenceExpression r(text);
    Result out;
    try {
      out.value = r.Expression();
      r.Skip();
      if (r.mnAt < text.size()) r.Fail("garbage at end of expression:'" + r.Rest() + "'");
      out.ok = true;
    } catch (const std::string& e) {
      out.error = e;
    }
    out.random = r.mbRandom;
    return out;
  }

 private:
  using V = cJQExpressionValue;
  explicit cReferenceExpression(const std::string& text) : ms(text) {}

  static bool Letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
  static bool Digit(char c) { return c >= '0' && c <= '9'; }
  static bool Blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
  // Builds a float from its exact bit pattern, so a constant does not depend on how a decimal
  // literal is rounded.
  static float Bits(uint32 b) {
    float f;
    memcpy(&f, &b, 4);
    return f;
  }
  // Reading past the end gives '\0', which is no letter, digit, blank or operator. Scans therefore
  // stop by themselves, and looking one character ahead needs no bounds check.
  char At(size_t k) const { return k < ms.size() ? ms[k] : '\0'; }
  std::string Rest() const { return ms.substr(std::min(mnAt, ms.size())); }
  [[noreturn]] void Fail(const std::string& text) const { throw text; }
  void Skip() {
    while (Blank(At(mnAt))) ++mnAt;
  }
  // Takes the longest run of letters and digits without moving the cursor. "and1" is thus one word
  // and not the operator "and", which is why "1 and1" ends as garbage.
  std::string Word(size_t k) const {
    size_t e = k;
    while (Letter(At(e)) || Digit(At(e))) ++e;
    return ms.substr(k, e - k);
  }
  void Expect(char c) {
    Skip();
    if (At(mnAt) != c) Fail(std::string("expected '") + c + "'");
    ++mnAt;
  }
  // Looks at the element count only, so "pi" passes although its other slots are filled.
  static void Scalar(const V& v) {
    if (v.mnCount != 1) throw std::string("not a scalar expression");
  }

  // The check of the first character applies at the start of a text, a parenthesis, an argument or
  // a conditional branch, but not behind a binary operator. So "!1" is a bad numerical expression,
  // while the second '=' in "1 == 1" gets as far as Primary and fails with "expected '('".
  V Expression() {
    Skip();
    char c = At(mnAt);
    if (!(Letter(c) || Digit(c) || c == '.' || c == '-' || c == '+' || c == '('))
      Fail("bad numerical expression '" + Rest() + "'");
    V v = Climb(1);
    Skip();
    if (At(mnAt) != '?') return v;
    ++mnAt;
    // Both branches are read and computed whatever the condition is, so "1 ? 2 : 1/0" is an error.
    // Reading each branch as a full expression groups to the right: "0 ? 2 : 0 ? 3 : 4" gives 4.
    V a = Expression();
    Expect(':');
    V b = Expression();
    // Checked only after both branches, so an error inside a branch is reported before a condition
    // that is not a scalar.
    Scalar(v);
    return v.mValues[0] != 0.0f ? a : b;
  }

  // Binary operators: text and level; 1 sequence, 2 logical, 3 comparison,
  // 4 additive, 5 multiplicative. All group to the left.
  struct Op {
    std::string text;
    // 0 means that no operator stands at the cursor, which ends the loop in Climb.
    int level = 0;
  };
  // Only looks; Climb moves the cursor by the length of the text once it takes the operator.
  // Two-character forms must be tested before their first character alone, or "<=" would be read
  // as "<" with a stray '=' behind it.
  Op Peek() {
    char c = At(mnAt), d = At(mnAt + 1);
    if (c == ',') return {",", 1};
    std::string w = Word(mnAt);
    if (w == "and" || w == "or") return {w, 2};
    if (c == '!') return {d == '=' ? "!=" : "!", 3};  // a lone '!' fails when taken
    if ((c == '<' || c == '>') && d == '=') return {std::string{c, d}, 3};
    if (c == '<' || c == '>' || c == '=') return {std::string(1, c), 3};
    if (c == '+' || c == '-') return {std::string(1, c), 4};
    if (c == '*' || c == '/' || c == '%') return {std::string(1, c), 5};
    return {};
  }

  // Reads an operand, then takes operators of at least the given level. The right side is read one
  // level higher, which groups equal levels to the left: in 8 - 2 - 2 the right side stops at the
  // second '-', giving 6 and then 4. In 2 - 3 * 4 the right side takes 3 * 4 first, giving -10.
  // "and" and "or" share a level, so 1 or 0 and 0 is 0.
  V Climb(int level) {
    V left = Unary();
    for (;;) {
      Skip();
      Op op = Peek();
      if (op.level == 0 || op.level < level) return left;
      if (op.text == "!") Fail("expected '='");
      mnAt += op.text.size();
      // The left side is checked before the right is read, the right only in Apply. So (1,2) and
      // 1/0 complains about the scalar, not about the division.
      if (op.level == 2) Scalar(left);
      V right = Climb(op.level + 1);
      left = Apply(op, left, right);
    }
  }

  // Compares element by element, and the first difference decides: (1,3) is above (1,2,9). With an
  // equal beginning the shorter one is less, so (1,2) < (1,2,0). A NaN element differs from
  // everything and is not less, so it yields 1 on either side.
  static int Order(const V& a, const V& b) {
    for (int k = 0; k < a.mnCount && k < b.mnCount; ++k)
      if (a.mValues[k] != b.mValues[k]) return a.mValues[k] < b.mValues[k] ? -1 : 1;
    return a.mnCount == b.mnCount ? 0 : (a.mnCount < b.mnCount ? -1 : 1);
  }

  // Takes the left operand by value and turns it into the result. Slots that an operator does not
  // write keep the left operand's content, and the comparison with the evaluator sees them.
  static V Apply(const Op& op, V a, const V& b) {
    const std::string& t = op.text;
    if (t == ",") {
      if (a.mnCount + b.mnCount > 4) throw std::string("too many elements in sequence");
      // Only the slots behind the left elements are written: "pi, 1" has two elements, but its
      // third and fourth slots still hold pi.
      for (int k = 0; k < b.mnCount; ++k) a.mValues[a.mnCount + k] = b.mValues[k];
      a.mnCount += b.mnCount;
      return a;
    }
    if (op.level == 2) {
      Scalar(b);
      bool x = a.mValues[0] != 0.0f, y = b.mValues[0] != 0.0f;
      return V::Scalar((t == "and" ? x && y : x || y) ? 1.0f : 0.0f);
    }
    if (op.level == 3) {
      int c = Order(a, b);
      bool r = t == "=" ? c == 0 : t == "!=" ? c != 0 : t == "<" ? c < 0 : t == "<=" ? c <= 0 : t == ">" ? c > 0 : c >= 0;
      return V::Scalar(r ? 1.0f : 0.0f);
    }
    int count = std::max(a.mnCount, b.mnCount);
    if (t == "/" || t == "%") {
      // Only elements the divisor really has are tested, before anything is divided. A value close
      // enough to 0 counts as zero: 1/0.0000000001 fails, 1/0.001 gives 1000. Padding slots are
      // not tested, so they can still produce infinity.
      for (int k = 0; k < b.mnCount; ++k)
        if (std::fabs(b.mValues[k]) <= Bits(0x2F03126F)) throw std::string("division by zero");
      // Division and remainder stop at the larger count, while the other operators work on all
      // four slots: pi / 2 halves the first slot and leaves pi in the rest. The remainder takes
      // the sign of the left side, so -5 % 3 is -2.
      for (int k = 0; k < count; ++k)
        a.mValues[k] = t == "/" ? a.mValues[k] / b.mValues[k]
                                : static_cast<float>(std::fmod(double(a.mValues[k]), double(b.mValues[k])));
    } else {
      for (int k = 0; k < 4; ++k)
        a.mValues[k] = t == "+" ? a.mValues[k] + b.mValues[k]
                       : t == "-" ? a.mValues[k] - b.mValues[k]
                                  : a.mValues[k] * b.mValues[k];
    }
    a.mnCount = count;
    return a;
  }

  // Prefixes bind tighter than any binary operator but looser than a channel selection, which is
  // read along with the operand. So not (1,2).x tests the single element 1 and gives 0, whereas
  // not (1,2) is refused.
  V Unary() {
    Skip();
    if (At(mnAt) == '+') {
      ++mnAt;
      return Unary();
    }
    if (At(mnAt) == '-') {
      ++mnAt;
      V v = Unary();
      // Negates all four slots, not just the counted ones. Unused zeros become -0, which SameFloat
      // tells apart from 0, and -pi stays filled.
      for (float& f : v.mValues) f = -f;
      return v;
    }
    if (Word(mnAt) == "not") {
      mnAt += 3;
      V v = Unary();
      Scalar(v);
      return V::Scalar(v.mValues[0] == 0.0f ? 1.0f : 0.0f);
    }
    V v = Primary();
    Skip();
    static const std::string kChannels = "xyzw";
    // The dot is consumed only when a channel letter follows directly. Otherwise it stays in the
    // text, and "(1,2).q" ends as garbage. Blanks may stand before the dot but not after it.
    if (At(mnAt) != '.' || kChannels.find(At(mnAt + 1)) == std::string::npos || At(mnAt + 1) == 0) return v;
    ++mnAt;
    V r;
    // Reads from any slot, counted or not: (1,2).w is 0 and pi.xyzw is pi four times. A fifth
    // letter is an error, and a second selection such as .y.x is left over as garbage.
    for (size_t k; At(mnAt) && (k = kChannels.find(At(mnAt))) != std::string::npos; ++mnAt) {
      if (r.mnCount == 4) throw std::string("too many elements in sequence");
      r.mValues[r.mnCount++] = v.mValues[k];
    }
    return r;
  }

  // The comma is an ordinary operator, so several arguments arrive as one sequence: pow(2, 10)
  // gets the value (2,10).
  V Argument() {
    Expect('(');
    V v = Expression();
    Expect(')');
    return v;
  }
  // Text runs to the next quote with no escape character. A missing opening quote and a missing
  // closing one give the same message.
  std::string Quoted() {
    Skip();
    if (At(mnAt) != '"') Fail("missing '\"'");
    size_t end = ms.find('"', mnAt + 1);
    if (end == std::string::npos) Fail("missing '\"'");
    std::string t = ms.substr(mnAt + 1, end - mnAt - 1);
    mnAt = end + 1;
    return t;
  }

  V Primary() {
    Skip();
    char c = At(mnAt);
    if (Digit(c) || c == '.') {
      std::string number;
      while (Digit(At(mnAt))) number += ms[mnAt++];
      // A dot belongs to the number, so "1.x" is the number 1 followed by garbage, whereas in
      // "1e3.x" the dot comes after the exponent and selects a channel. A lone "." gives strtod
      // nothing to convert and counts as 0.
      if (At(mnAt) == '.') {
        number += ms[mnAt++];
        while (Digit(At(mnAt))) number += ms[mnAt++];
      }
      if (At(mnAt) == 'e' || At(mnAt) == 'E') {
        // The 'e' and its sign are consumed even when no digits follow, but then left out of the
        // number: "3e-" is 3.
        ++mnAt;
        std::string sign;
        if (At(mnAt) == '+' || At(mnAt) == '-') sign = ms[mnAt++];
        std::string digits;
        while (Digit(At(mnAt))) digits += ms[mnAt++];
        if (!digits.empty()) number += "e" + sign + digits;
      }
      return V::Scalar(static_cast<float>(std::strtod(number.c_str(), nullptr)));
    }
    // Whatever is neither number nor name has to be a parenthesis, hence the message "expected
    // '('" for a missing operand.
    if (!Letter(c)) {
      Expect('(');
      V v = Expression();
      Expect(')');
      return v;
    }
    std::string run = Word(mnAt);
    mnAt += run.size();
    // The order decides what a shortened name means, since the first entry beginning with the word
    // wins: "s" is sin, "sq" is sqr, "at" is atan. A name that begins another must come before it;
    // with sqrt ahead of sqr, the full word "sqr" would give a square root.
    static const char* const kNames[] = {"abs", "acos", "asin", "atan", "atan2", "ceil", "cos", "deg2rad", "deg2turn",
                                         "exp", "false", "floor", "log", "off", "on", "pi", "pow", "rad2deg",
                                         "rad2turn", "rnd", "sin", "sqr", "sqrt", "strcmp", "tan", "true"};
    std::string name;
    for (const char* n : kNames)
      if (std::string(n).compare(0, run.size(), run) == 0) {
        name = n;
        break;
      }
    if (name.empty()) Fail("Unknown operand: " + run);
    if (name == "true" || name == "on") return V::Scalar(1);
    if (name == "false" || name == "off") return V::Scalar(0);
    if (name == "pi") {
      V v = V::Scalar(Bits(0x40490FDB));
      // The element count stays 1, so pi still passes as a scalar while multiplying every element
      // of a vector.
      v.mValues[1] = v.mValues[2] = v.mValues[3] = v.mValues[0];
      return v;
    }
    if (name == "strcmp") {
      Expect('(');
      std::string a = Quoted();
      Expect(',');
      std::string b = Quoted();
      Expect(')');
      return V::Scalar(a < b ? -1.0f : a > b ? 1.0f : 0.0f);
    }
    V a = Argument();
    // Uses the first two slots without checking the count, so pow(2) takes the padding 0 as
    // exponent and gives 1.
    if (name == "pow") return V::Scalar(static_cast<float>(std::pow(double(a.mValues[0]), double(a.mValues[1]))));
    if (name == "atan2") return V::Scalar(static_cast<float>(std::atan2(double(a.mValues[0]), double(a.mValues[1]))));
    if (name == "rnd") {
      // Written as a negated equality so that NaN bounds count as random too. Once set, the flag
      // stays set for the whole text.
      mbRandom = mbRandom || !(a.mValues[0] == a.mValues[1]);  // only an empty range gives a known value
      return V::Scalar(a.mValues[0]);
    }
    const std::pair<const char*, float> scales[] = {{"rad2turn", 1.0f / Bits(0x40C90FDB)},
                                                    {"deg2turn", 0.0027777778f},
                                                    {"rad2deg", Bits(0x42652EE0)},
                                                    {"deg2rad", Bits(0x3C8EFA35)}};
    for (const auto& s : scales)
      if (name == s.first) {
        // Scales in float, unlike the functions below, which compute in double and then narrow.
        // The results are compared bit by bit, so the width of the arithmetic matters.
        for (int k = 0; k < a.mnCount; ++k) a.mValues[k] *= s.second;
        return a;
      }
    const std::pair<const char*, double (*)(double)> functions[] = {
        {"exp", [](double x) { return std::exp(x); }},     {"log", [](double x) { return std::log(x); }},
        {"abs", [](double x) { return std::fabs(x); }},    {"sin", [](double x) { return std::sin(x); }},
        {"cos", [](double x) { return std::cos(x); }},     {"tan", [](double x) { return std::tan(x); }},
        {"sqrt", [](double x) { return std::sqrt(x); }},   {"ceil", [](double x) { return std::ceil(x); }},
        {"floor", [](double x) { return std::floor(x); }}, {"asin", [](double x) { return std::asin(x); }},
        {"acos", [](double x) { return std::acos(x); }},   {"atan", [](double x) { return std::atan(x); }},
        {"sqr", [](double x) { return x * x; }}};
    for (const auto& f : functions)
      if (name == f.first) {
        // Only counted elements change: abs(pi) leaves pi in the other three slots.
        for (int k = 0; k < a.mnCount; ++k) a.mValues[k] = static_cast<float>(f.second(a.mValues[k]));
        return a;
      }
    // Reached when a name is in kNames but no branch above handles it, so a forgotten function
    // fails the test instead of comparing an unchanged argument.
    ADD_FAILURE() << "no reference for " << name;
    return a;
  }

  const std::string ms;
  // The cursor only moves forward; choices are made by looking ahead, never by going back.
  size_t mnAt = 0;
  bool mbRandom = false;
};

// Any NaN equals any other NaN. Everything else must match bit for bit, which keeps 0 and -0
// apart.
bool SameFloat(float a, float b) {
  if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
  return memcmp(&a, &b, 4) == 0;
}

// Evaluates the text both ways; gives "" when they agree, else what differs.
std::string CompareWithReference(cJQExpressionEvaluator& evaluator, const std::string& text) {
  const cReferenceExpression::Result expected = cReferenceExpression::Run(text);
  cJQExpressionValue v;
  std::string error;
  bool ok = true;
  try {
    evaluator.Evaluate(v, text.c_str());
  } catch (const nJQCommandParser::cError& e) {
    ok = false;
    error = e.GetText();
  }
  std::ostringstream out;
  // The evaluator has already run by now, so a random text must still not throw some other type,
  // but neither its value nor its message is compared.
  if (expected.random) return "";
  if (ok != expected.ok || error != expected.error) {
    out << "error '" << error << "', expected '" << expected.error << "'";
  } else if (ok) {
    bool same = v.mnCount == expected.value.mnCount;
    // Includes the slots beyond the count, because later operators and channel selections can read
    // them.
    for (int k = 0; k < 4; ++k) same = same && SameFloat(v.mValues[k], expected.value.mValues[k]);
    if (!same) {
      out << "value " << v.mnCount << ":";
      for (float f : v.mValues) out << ' ' << std::setprecision(9) << f;
      out << ", expected " << expected.value.mnCount << ":";
      for (float f : expected.value.mValues) out << ' ' << std::setprecision(9) << f;
    }
  }
  return out.str();
}

// Edge cases of the language (division by zero, overflow, -0, long and tiny
// literals, forms that are not numbers, unbalanced or missing operands), each
// compared with the reference: the same value in all four slots, or the same
// message.
TEST(ExpressionEvaluator, AgreesWithTheReferenceOnEdgeCases) {
  // Makes literals longer than 130 characters whose value is still small: "0.", the zeros and
  // "1e131" together are 1.
  const std::string zeros(130, '0');
  const std::string cases[] = {
      "1/0", "1%0", "0/0", "1/-0", "-1/0.0000000001", "1/(1,0)", "(1,2)/(1,0)", "(1,0)/1", "5%0.5", "-5%3",
      "5%-3", "-2147483648/-1", "2147483647+1", "-2147483648%-1", "1e38*10", "-1e38*10", "1e39", "1e-39",
      "1e-46", "1e400", "1e-400", "340282356779733661637539395458142568448", "3.4028235e38", "-0", "-0*1",
      "1/(-0)", "0x10", "1e", "1e+", "1e-", "2E3", "2.5e-3", "1.e2", ".e2", ".", "..", "1..x", "1.5.x",
      "00000000000000000012", zeros + "5", "1." + zeros + "1", "1." + zeros + "e5", zeros + "1e2",
      "0." + zeros + "1e131", "   7   ", "\t\r\n7\n", "", "   ", "(", ")", "(1", "1)", "((1)", "(1))", "1 +",
      "1 *", "1 -", "1 ,", "1 ?", "1 ? 2", "1 ? 2 :", "1 and", "not", "-", "+", "1 <", "1 !", "1 !=", "1 ==",
      "1 = = 1", "<1", "*1", "--1", "+-+1", "- - 1", "not not 2", "not-1", "-not 1", "1 < 2 < 3", "3 > 2 > 1",
      "1 ? 2 : 3 ? 4 : 5", "0 ? 1 : 0 ? 2 : 3", "(1 ? 2 : 3), 4", "1, 2 ? 3 : 4", "1 or 0 and 0",
      "0 and 1 or 1", "(1,2) and 1", "1 and (1,2)", "1 or (1,2)", "(1,2),(3,4)", "(1,2),(3,4),5",
      "pi,1", "(pi,1)*1", "pi.xyzw", "pi.xyzwx", "(1,2).", "(1,2).q", "(1,2) .y", "(1,2).y.x", "1.x",
      "(1,2,3,4).wzyx", "1 .5", "sq(3)", "s(0)", "at(1)", "atan2(1,1)", "at2(1,1)", "r(1)", "rnd(2,2)",
      "p", "t", "f", "o", "of", "abs", "abs()", "abs(,)", "abs(1", "abs 1", "abs(-2,-3)", "sqrt(-1)",
      "log(0)", "log(-1)", "exp(100)", "pow(2)", "pow(0,-1)", "pow(-8,1/3)", "acos(2)", "floor(-0.5)",
      "ceil(-0.5)", "Pi", "PI", "x", "and", "or 1", "1 and1", "1 or0", "1and 1", "1 andnot 0",
      "strcmp(\"a\",\"b\")", "strcmp(\"\",\"\")", "strcmp(\"b\" , \"ab\")", "strcmp(a,b)", "strcmp(\"a\")",
      "strcmp(\"a\",\"b\"", "strcmp(\"a", "\"a\"", "1 % 2 * 3", "2 * 3 % 4", "8 / 2 / 2", "8 - 2 - 2",
      "2 - 3 * 4", "-2 * -3", "(1,2) + (10,20,30)", "(1,2,3) - pi", "(1,2) * (3)", "(2,4) / (2)",
      "(2,4) % (3)", "(1,2) < (1,2,0)", "(1,2,0) > (1,2)", "(1,2) = (1,2)", "(1,3) > (1,2,9)", "1 != 1,2",
      "1e3.x", "2e-2.y", "1 & 2", "1 | 2", "1 ^ 2", "1 2", "1 # comment", "deg2rad(180, 90)",
      "rad2deg(pi)", "rad2turn(pi)", "deg2turn(720)", "true + on + off + false", "0 and 1/0", "1 or 1/0",
      "1 ? 2 : 1/0", "0 ? (1,2,3,4,5) : 1",
  };
  cJQExpressionEvaluator evaluator;
  for (const std::string& text : cases) EXPECT_EQ("", CompareWithReference(evaluator, text)) << "text: " << text;
}

// Random texts of the grammar, most of them well formed, some with one
// character changed: the evaluator and the reference give the same value or
// the same message.
class cExpressionGenerator {
 public:
  // A seed repeats the same texts within one build. Another standard library or compiler may
  // produce others, since the distribution's algorithm and the order in which operands of + are
  // evaluated are left open.
  explicit cExpressionGenerator(uint32 seed) : mRandom(seed) {}
  std::string Text() {
    std::string t = Expr(4);
    // One text in five gets a character erased, inserted or replaced. Pick computes n - 1, which
    // would wrap for 0, so an empty text must not reach the choice of position.
    if (Pick(5) == 0 && !t.empty()) {
      static const char kChars[] = " ()+-*/%,.?:!=<>eE0123456789\"xyzwandortpisq";
      size_t at = Pick(static_cast<uint32>(t.size()));
      char c = kChars[Pick(sizeof kChars - 1)];
      switch (Pick(3)) {
        case 0: t.erase(at, 1); break;
        case 1: t.insert(t.begin() + static_cast<long>(at), c); break;
        default: t[at] = c; break;
      }
    }
    return t;
  }

 private:
  uint32 Pick(uint32 n) { return std::uniform_int_distribution<uint32>(0, n - 1)(mRandom); }
  std::string Space() {
    static const char* const kSpaces[] = {"", "", "", " ", " ", "  ", "\t", "\n", "\r\n"};
    return kSpaces[Pick(9)];
  }
  std::string Number() {
    static const char* const kForms[] = {"0", "1", "2", "3", "7", "10", "255", "0.5", ".25", "2.", "1e3", "2.5E-2",
                                         "1e+2", "7e", "3e-", "1e39", "1e-40", "16777217", "2147483648", "0.1",
                                         "123.456", "1e-10", "0000.5", "4294967295"};
    return kForms[Pick(sizeof kForms / sizeof kForms[0])];
  }
  // Each nested call gets a smaller depth, and depth 0 gives a plain number, so generation ends.
  // Of twelve draws, two give a number and three a binary operator.
  std::string Expr(int depth) {
    if (depth == 0) return Number();
    static const char* const kBinary[] = {"+", "-", "*", "/", "%", "<", "<=", ">", ">=", "=", "!=", "and", "or", ","};
    static const char* const kUnary[] = {"abs", "sqrt", "sq", "sqr", "sin", "cos", "at", "floor", "ceil", "exp",
                                         "log", "deg2rad", "rad2deg", "deg2turn", "rad2turn", "tan", "asin", "acos"};
    static const char* const kSwizzles[] = {"x", "y", "yx", "xyz", "wzyx", "w", "zz"};
    static const char* const kTexts[] = {"", "a", "ab", "b", "abc"};
    switch (Pick(12)) {
      case 0:
      case 1: return Number();
      case 2:
      case 3:
      case 4: {
        const char* op = kBinary[Pick(sizeof kBinary / sizeof kBinary[0])];
        // "and" and "or" need blanks around them, or they would join a neighbouring word or
        // number, as in "and1". Symbols may touch their operands.
        bool word = op[0] == 'a' || op[0] == 'o';
        // Operands carry no parentheses of their own, so the result depends on both readers
        // agreeing on precedence and grouping.
        return Expr(depth - 1) + (word ? " " : Space()) + op + (word ? " " : Space()) + Expr(depth - 1);
      }
      case 5: {
        static const char* const kPrefix[] = {"-", "+", "not "};
        return kPrefix[Pick(3)] + Space() + Expr(depth - 1);
      }
      case 6: return "(" + Space() + Expr(depth - 1) + Space() + ")";
      case 7: return std::string(kUnary[Pick(sizeof kUnary / sizeof kUnary[0])]) + Space() + "(" +
                     Expr(depth - 1) + ")";
      case 8: return "(" + Expr(depth - 1) + ")." + kSwizzles[Pick(sizeof kSwizzles / sizeof kSwizzles[0])];
      // The parentheses keep the conditional together when it becomes an operand of a larger
      // expression.
      case 9: return "(" + Expr(depth - 1) + " ? " + Expr(depth - 1) + " : " + Expr(depth - 1) + ")";
      case 10: {
        static const char* const kBinaryFunctions[] = {"pow", "atan2"};
        return std::string(kBinaryFunctions[Pick(2)]) + "(" + Expr(depth - 1) + "," + Space() + Expr(depth - 1) +
               ")";
      }
      default: {
        static const char* const kWords[] = {"pi", "true", "on", "off", "false", "p", "t", "pi.xyzw"};
        if (Pick(3)) return kWords[Pick(sizeof kWords / sizeof kWords[0])];
        return "strcmp(" + Space() + "\"" + kTexts[Pick(5)] + "\"," + Space() + "\"" + kTexts[Pick(5)] + "\")";
      }
    }
  }
  std::mt19937 mRandom;
};

TEST(ExpressionEvaluator, AgreesWithTheReferenceOnRandomTexts) {
  cJQExpressionEvaluator evaluator;
  int valued = 0;
  for (uint32 seed = 1; seed <= 4; ++seed) {
    cExpressionGenerator generator(seed);
    int failures = 0;
    // Each seed stops after ten differences, which keeps the output readable when one cause breaks
    // many texts.
    for (int i = 0; i < 5000 && failures < 10; ++i) {
      const std::string text = generator.Text();
      const std::string difference = CompareWithReference(evaluator, text);
      valued += cReferenceExpression::Run(text).ok;
      if (!difference.empty()) {
        ++failures;
        ADD_FAILURE() << "seed " << seed << " text [" << text << "]: " << difference;
      }
    }
  }
  // Most texts give a value, so values are compared and not only messages.
  EXPECT_GT(valued, 10000) << valued;
}

}  // namespace

namespace {

// What setf, setv4 and seti store reads back through the evaluator: the same
// integer, and floats to the six significant digits they are written with.
TEST(ExpressionEvaluator, PrintedNumbersReadBack) {
  ParserFixture f;
  cJQCommandParser& p = *f.parser;
  std::mt19937 random(11);
  // Random bits spread the values over all exponents, tiny subnormal ones included; infinities and
  // NaN are drawn again.
  auto randomFloat = [&] {
    for (;;) {
      uint32 bits = static_cast<uint32>(random());
      float v;
      memcpy(&v, &bits, 4);
      if (std::isfinite(v)) return v;
    }
  };
  // Nine significant digits identify a float exactly, so any loss comes from storing and reading
  // back, not from writing the script.
  auto literal = [](float v) {
    std::ostringstream s;
    s << std::setprecision(9) << v;
    return s.str();
  };
  // Dropping digits after the sixth loses less than 1e-5 of the value, and the rest of the factor
  // leaves room for float rounding. The added 1e-45 is below the smallest float step, so the
  // tiniest value may not come back as 0.
  auto close = [](float back, float v) {
    return std::fabs(double(back) - double(v)) <= 1.1e-5 * std::fabs(double(v)) + 1e-45;
  };
  int failures = 0;
  for (int i = 0; i < 3000 && failures < 10; ++i) {
    // The first four rounds use the ends of the float range, which random bits would hardly hit.
    const float v = i < 4 ? std::array<float, 4>{FLT_MAX, -FLT_MAX, FLT_MIN, 1e-45f}[i] : randomFloat();
    const std::string error = f.Run("setf x " + literal(v) + "\n");
    const std::string text = f.Var("x");
    float back = 0;
    std::string readError;
    try {
      back = p.EvaluateFloat(text.c_str());
    } catch (const nJQCommandParser::cError& e) {
      readError = e.GetText();
    }
    if (!error.empty() || !readError.empty() || !close(back, v)) {
      ++failures;
      ADD_FAILURE() << literal(v) << " stored as '" << text << "' " << error << readError << " read " << back;
    }
    const float w[4] = {randomFloat(), randomFloat(), randomFloat(), randomFloat()};
    EXPECT_EQ("", f.Run("setv4 y (" + literal(w[0]) + "," + literal(w[1]) + "," + literal(w[2]) + "," +
                        literal(w[3]) + ")\n"));
    const std::string vector = f.Var("y");
    // The text is "(a,b,c,d)" and loses its parentheses below; a shorter one would make size() - 2
    // wrap around.
    ASSERT_GE(vector.size(), 2u);
    float wBack[4] = {0, 0, 0, 0};
    p.EvaluateVector4(vector.substr(1, vector.size() - 2).c_str(), 4, wBack);
    for (int k = 0; k < 4; ++k) EXPECT_TRUE(close(wBack[k], w[k])) << vector << " from " << literal(w[k]);
    // Both ends of the range come first. The comparison is exact, so values past 2^24 must not
    // pass through a float on the way.
    const sint32 n = i == 0 ? INT32_MIN : i == 1 ? INT32_MAX : static_cast<sint32>(random());
    EXPECT_EQ("", f.Run("seti z " + std::to_string(n) + "\n"));
    EXPECT_EQ(n, p.EvaluateInt(f.Var("z").c_str()));
  }
}

}  // namespace
