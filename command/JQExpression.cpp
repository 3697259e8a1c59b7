/*
 * Computes numerical script expressions directly from their text by recursive descent, without
 * building a tree. Expression, Sequence, Logical, Comparison, Additive, Multiplicative, Unary,
 * Postfix and Primary call one another from the loosest binding to the tightest and move one
 * shared cursor forward. Values are sequences of up to four floats. Primary finds named operands
 * in a sorted table and hands them the cursor, and those with arguments call back into the
 * evaluator to read them. Since reading and computing are one step, both sides of "and", "or" and
 * "?:" are computed, and errors leave as cError.
 */
#include "command/JQExpression.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "command/JQCommandError.h"
#include "framework/core/JQNumber.h"
#include "framework/core/JQRandom.h"

using nJQCommandParser::cError;

namespace {

bool IsSpace(char c) { return c == '\t' || c == '\n' || c == '\r' || c == ' '; }
bool IsLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
void SkipSpace(const char*& p) {
  while (IsSpace(*p)) ++p;
}
// A keyword counts only when no letter or digit follows it.
bool TakeKeyword(const char*& p, const char* word) {
  size_t n = strlen(word);
  if (strncmp(p, word, n) != 0) return false;
  // The n matched characters show that the text reaches p[n], which may be the final zero.
  if (IsLetter(p[n]) || IsDigit(p[n])) return false;
  p += n;
  return true;
}
void RequireScalar(const cJQExpressionValue& v) {
  if (v.mnCount != 1) throw cError("not a scalar expression");
}

// Gives a constant its exact bit pattern. memcpy is the defined way to do this, where a pointer
// cast would break the aliasing rules.
float32 FloatFromBits(uint32 bits) {
  float32 f;
  memcpy(&f, &bits, 4);
  return f;
}

// With fill set the value still counts as one element but stands in all four slots. The arithmetic
// works on all slots, so "(2,3)*pi" multiplies both elements by pi.
class cConstantOperand : public cIJQExpressionOperand {
 public:
  explicit cConstantOperand(float32 v, bool fill = false) : mfValue(v), mbFill(fill) {}
  void Evaluate(cJQExpressionValue& out, const char*&, cJQExpressionEvaluator&) override {
    out = cJQExpressionValue::Scalar(mfValue);
    if (mbFill) out.mValues[1] = out.mValues[2] = out.mValues[3] = mfValue;
  }

 private:
  float32 mfValue;
  bool mbFill;
};

// Applies the function to each element, so "abs(-1,2)" gives (1,2).
class cUnaryOperand : public cIJQExpressionOperand {
 public:
  using Fn = double (*)(double);
  explicit cUnaryOperand(Fn fn) : mFn(fn) {}
  void Evaluate(cJQExpressionValue& out, const char*& cursor, cJQExpressionEvaluator& ev) override {
    out = ev.ReadArgument(cursor);
    for (sint32 i = 0; i < out.mnCount; ++i) out.mValues[i] = static_cast<float32>(mFn(out.mValues[i]));
  }

 private:
  Fn mFn;
};

class cScaleOperand : public cIJQExpressionOperand {
 public:
  explicit cScaleOperand(float32 f) : mfFactor(f) {}
  void Evaluate(cJQExpressionValue& out, const char*& cursor, cJQExpressionEvaluator& ev) override {
    out = ev.ReadArgument(cursor);
    for (sint32 i = 0; i < out.mnCount; ++i) out.mValues[i] = out.mValues[i] * mfFactor;
  }

 private:
  float32 mfFactor;
};

// Both arguments come from a single sequence: "pow(2,3)" reads (2,3) and passes its first two
// elements, which gives 8.
class cBinaryOperand : public cIJQExpressionOperand {
 public:
  using Fn = double (*)(double, double);
  explicit cBinaryOperand(Fn fn) : mFn(fn) {}
  void Evaluate(cJQExpressionValue& out, const char*& cursor, cJQExpressionEvaluator& ev) override {
    cJQExpressionValue a = ev.ReadArgument(cursor);
    out = cJQExpressionValue::Scalar(static_cast<float32>(mFn(a.mValues[0], a.mValues[1])));
  }

 private:
  Fn mFn;
};

// One generator serves all evaluators and is seeded when it is first used.
cJQRandom& ExpressionRandom() {
  static cJQRandom random(cJQRandom::kTimeSeed);
  return random;
}

class cRandomOperand : public cIJQExpressionOperand {
 public:
  void Evaluate(cJQExpressionValue& out, const char*& cursor, cJQExpressionEvaluator& ev) override {
    cJQExpressionValue a = ev.ReadArgument(cursor);
    double r = ExpressionRandom().NextUnit();
    out = cJQExpressionValue::Scalar(static_cast<float32>(a.mValues[0] + r * (a.mValues[1] - a.mValues[0])));
  }
};

// Expressions have no string values, so this operand reads its quoted arguments from the cursor
// itself. It compares bytes, so case matters, and gives -1, 0 or 1.
class cStrcmpOperand : public cIJQExpressionOperand {
 public:
  void Evaluate(cJQExpressionValue& out, const char*& cursor, cJQExpressionEvaluator& ev) override {
    ev.ExpectScriptChar(cursor, '(');
    std::string_view a = ev.ReadQuotedText(cursor);
    ev.ExpectScriptChar(cursor, ',');
    std::string_view b = ev.ReadQuotedText(cursor);
    ev.ExpectScriptChar(cursor, ')');
    size_t n = std::min(a.size(), b.size());
    int c = memcmp(a.data(), b.data(), n);
    // With an equal common part the shorter text is the smaller: "ab" against "abc" gives -1.
    if (c == 0 && a.size() != b.size()) c = a.size() < b.size() ? -1 : 1;
    out = cJQExpressionValue::Scalar(static_cast<float32>(c < 0 ? -1 : (c > 0 ? 1 : 0)));
  }
};

double Sqr(double x) { return x * x; }
double Exp(double x) { return std::exp(x); }
double Log(double x) { return std::log(x); }
double Abs(double x) { return std::fabs(x); }
double Sin(double x) { return std::sin(x); }
double Cos(double x) { return std::cos(x); }
double Tan(double x) { return std::tan(x); }
double Sqrt(double x) { return std::sqrt(x); }
double Ceil(double x) { return std::ceil(x); }
double Floor(double x) { return std::floor(x); }
double Asin(double x) { return std::asin(x); }
double Acos(double x) { return std::acos(x); }
double Atan(double x) { return std::atan(x); }
double Pow(double x, double y) { return std::pow(x, y); }
double Atan2(double y, double x) { return std::atan2(y, x); }

struct BuiltinEntry {
  const char* name;
  cIJQExpressionOperand* operand;
};

// The operand objects exist once and are shared by all evaluators, which hold just pointers to
// them.
const std::vector<BuiltinEntry>& BuiltinOperands() {
  static cConstantOperand sTrue(1.0f), sFalse(0.0f), sPi(3.14159274f, true);
  static cRandomOperand sRnd;
  static cUnaryOperand sExp(Exp), sLog(Log), sAbs(Abs), sSin(Sin), sCos(Cos), sTan(Tan), sSqrt(Sqrt), sCeil(Ceil),
      sFloor(Floor), sAsin(Asin), sAcos(Acos), sAtan(Atan), sSqr(Sqr);
  static cBinaryOperand sPow(Pow), sAtan2(Atan2);
  static cStrcmpOperand sStrcmp;
  static cScaleOperand sRad2Turn(1.0f / FloatFromBits(0x40C90FDB)), sDeg2Turn(0.0027777778f),
      sRad2Deg(FloatFromBits(0x42652EE0)), sDeg2Rad(FloatFromBits(0x3C8EFA35));
  static const std::vector<BuiltinEntry> sEntries = [] {
    std::vector<BuiltinEntry> e = {
        {"true", &sTrue},   {"on", &sTrue},       {"false", &sFalse},       {"off", &sFalse},
        {"pi", &sPi},       {"rnd", &sRnd},       {"exp", &sExp},           {"log", &sLog},
        {"abs", &sAbs},     {"sin", &sSin},       {"cos", &sCos},           {"tan", &sTan},
        {"sqrt", &sSqrt},   {"ceil", &sCeil},     {"floor", &sFloor},       {"asin", &sAsin},
        {"acos", &sAcos},   {"atan", &sAtan},     {"sqr", &sSqr},           {"pow", &sPow},
        {"atan2", &sAtan2}, {"strcmp", &sStrcmp}, {"rad2turn", &sRad2Turn}, {"deg2turn", &sDeg2Turn},
        {"rad2deg", &sRad2Deg}, {"deg2rad", &sDeg2Rad}};
    // Primary searches by halves and needs this order, so new entries may be written anywhere in
    // the list above.
    std::stable_sort(e.begin(), e.end(), [](const auto& a, const auto& b) { return strcmp(a.name, b.name) < 0; });
    return e;
  }();
  return sEntries;
}

}  // namespace

// Copies the sorted built-in table, so operands added or removed later affect this evaluator
// alone.
cJQExpressionEvaluator::cJQExpressionEvaluator() {
  const auto& builtins = BuiltinOperands();
  mOperands.reserve(builtins.size() + 8);
  for (const auto& e : builtins) mOperands.push_back({e.name, e.operand});
}

// Inserts at the sorted place and ahead of an equal name. An operand named like a built-in one
// therefore hides it until it is removed.
void cJQExpressionEvaluator::AddOperand(const char* name, cIJQExpressionOperand* operand) {
  auto it = std::lower_bound(mOperands.begin(), mOperands.end(), name,
                             [](const Entry& e, const char* n) { return strcmp(e.name, n) < 0; });
  mOperands.insert(it, {name, operand});
}

// Searches by pointer, takes out the first entry found and does not delete the operand. One added
// under two names needs two calls.
bool cJQExpressionEvaluator::RemoveOperand(cIJQExpressionOperand* operand) {
  auto it = std::find_if(mOperands.begin(), mOperands.end(), [&](const Entry& e) { return e.operand == operand; });
  if (it == mOperands.end()) return false;
  mOperands.erase(it);
  return true;
}

void cJQExpressionEvaluator::ExpectScriptChar(const char*& cursor, char c) {
  SkipSpace(cursor);
  if (*cursor != c) throw cError("expected '%c'", c);
  ++cursor;
}

// The parentheses hold a full expression, so a list of arguments arrives as one sequence.
cJQExpressionValue cJQExpressionEvaluator::ReadArgument(const char*& cursor) {
  ExpectScriptChar(cursor, '(');
  cJQExpressionValue v = Expression(cursor);
  ExpectScriptChar(cursor, ')');
  return v;
}

// The result is a view into the script text and is empty when no letter or digit follows.
std::string_view cJQExpressionEvaluator::ReadName(const char*& cursor) {
  SkipSpace(cursor);
  const char* start = cursor;
  while (IsLetter(*cursor) || IsDigit(*cursor)) ++cursor;
  return std::string_view(start, cursor - start);
}

// The text runs to the next quote, as there are no escapes. The view points into the script and
// lasts as long as it does.
std::string_view cJQExpressionEvaluator::ReadQuotedText(const char*& cursor) {
  SkipSpace(cursor);
  if (*cursor != '"') throw cError("missing '\"'");
  const char* start = ++cursor;
  const char* end = strchr(start, '"');
  if (!end) throw cError("missing '\"'");
  cursor = end + 1;
  return std::string_view(start, end - start);
}

cJQExpressionValue& cJQExpressionEvaluator::Evaluate(cJQExpressionValue& out, const char* text) {
  const char* p = text;
  cJQExpressionValue v = Expression(p);
  SkipSpace(p);
  if (*p) throw cError("garbage at end of expression:'%s'", p);
  // Written after the whole text has been read, so out keeps its old value when an error is
  // thrown.
  out = v;
  return out;
}

namespace {
// Far deeper than any expression a script writes, and shallow enough for the
// recursion to stay well within a thread's stack.
constexpr sint32 kMostNesting = 256;
}  // namespace

cJQExpressionEvaluator::cNesting::cNesting(cJQExpressionEvaluator& evaluator) : mEvaluator(evaluator) {
  // The test comes before the count is raised: no destructor runs for an object whose constructor
  // throws, so a count raised first would stay raised.
  if (mEvaluator.mnNesting >= kMostNesting) throw cError("expression nested too deeply");
  ++mEvaluator.mnNesting;
}

// Reads a sequence and, if '?' follows, both branches. A branch has to be computed to find its
// end, so "1 ? 2 : 1/0" throws although the first branch is chosen. Branches are full expressions:
// in "1 ? 2 : 3,4" the second one is (3,4).
cJQExpressionValue cJQExpressionEvaluator::Expression(const char*& p) {
  const cNesting nesting(*this);
  SkipSpace(p);
  char c = *p;
  // Catches an empty text and stray signs here, with the remaining text in the message.
  if (!(IsLetter(c) || IsDigit(c) || c == '.' || c == '-' || c == '+' || c == '('))
    throw cError("bad numerical expression '%s'", p);
  cJQExpressionValue v = Sequence(p);
  SkipSpace(p);
  if (*p != '?') return v;
  ++p;
  cJQExpressionValue a = Expression(p);
  ExpectScriptChar(p, ':');
  cJQExpressionValue b = Expression(p);
  RequireScalar(v);
  return v.mValues[0] != 0.0f ? a : b;
}

// Joins values into one flat sequence, so "(1,2),(3,4)" has four elements.
cJQExpressionValue cJQExpressionEvaluator::Sequence(const char*& p) {
  cJQExpressionValue v = Logical(p);
  for (;;) {
    SkipSpace(p);
    if (*p != ',') return v;
    ++p;
    cJQExpressionValue w = Logical(p);
    // Tested before the copy, because a value has just four slots.
    if (v.mnCount + w.mnCount > 4) throw cError("too many elements in sequence");
    for (sint32 i = 0; i < w.mnCount; ++i) v.mValues[v.mnCount + i] = w.mValues[i];
    v.mnCount += w.mnCount;
  }
}

// "and" and "or" have the same rank and are taken from left to right: "1 or 0 and 0" is (1 or 0)
// and 0, which gives 0. A value without either keyword passes through unchanged, even a sequence.
cJQExpressionValue cJQExpressionEvaluator::Logical(const char*& p) {
  cJQExpressionValue v = Comparison(p);
  for (;;) {
    SkipSpace(p);
    bool isAnd;
    if (TakeKeyword(p, "and"))
      isAnd = true;
    else if (TakeKeyword(p, "or"))
      isAnd = false;
    else
      return v;
    RequireScalar(v);
    cJQExpressionValue w = Comparison(p);
    RequireScalar(w);
    bool a = v.mValues[0] != 0.0f, b = w.mValues[0] != 0.0f;
    v = cJQExpressionValue::Scalar((isAnd ? (a && b) : (a || b)) ? 1.0f : 0.0f);
  }
}

namespace {
// Compares by the first element that differs, so (1,2) comes before (1,3). If one sequence begins
// the other, the shorter is smaller: (1) comes before (1,0). A NaN on either side gives 1.
int CompareSequences(const cJQExpressionValue& a, const cJQExpressionValue& b) {
  sint32 n = std::min(a.mnCount, b.mnCount);
  for (sint32 i = 0; i < n; ++i)
    if (a.mValues[i] != b.mValues[i]) return a.mValues[i] < b.mValues[i] ? -1 : 1;
  if (a.mnCount != b.mnCount) return a.mnCount < b.mnCount ? -1 : 1;
  return 0;
}
}  // namespace

// Chains run from left to right on the 0 or 1 of the step before: "3 > 2 > 1" becomes 1 > 1, which
// is 0.
cJQExpressionValue cJQExpressionEvaluator::Comparison(const char*& p) {
  cJQExpressionValue v = Additive(p);
  for (;;) {
    SkipSpace(p);
    enum { kNe, kLe, kLt, kEq, kGe, kGt } op;
    if (p[0] == '!') {
      // '!' exists only as part of "!="; negation is written "not".
      if (p[1] != '=') throw cError("expected '='");
      op = kNe;
      p += 2;
    } else if (p[0] == '<') {
      op = p[1] == '=' ? kLe : kLt;
      p += op == kLe ? 2 : 1;
    } else if (p[0] == '>') {
      op = p[1] == '=' ? kGe : kGt;
      p += op == kGe ? 2 : 1;
    } else if (p[0] == '=') {
      // Equality is a single '='. A second one would be taken for the start of the right side and
      // throw.
      op = kEq;
      ++p;
    } else {
      return v;
    }
    cJQExpressionValue w = Additive(p);
    int c = CompareSequences(v, w);
    bool r = false;
    switch (op) {
      case kNe: r = c != 0; break;
      case kLe: r = c <= 0; break;
      case kLt: r = c < 0; break;
      case kEq: r = c == 0; break;
      case kGe: r = c >= 0; break;
      case kGt: r = c > 0; break;
    }
    v = cJQExpressionValue::Scalar(r ? 1.0f : 0.0f);
  }
}

// Works on all four slots, and the result has as many elements as the longer side.
cJQExpressionValue cJQExpressionEvaluator::Additive(const char*& p) {
  cJQExpressionValue v = Multiplicative(p);
  for (;;) {
    SkipSpace(p);
    char op = *p;
    if (op != '+' && op != '-') return v;
    ++p;
    cJQExpressionValue w = Multiplicative(p);
    for (int i = 0; i < 4; ++i) v.mValues[i] = op == '+' ? v.mValues[i] + w.mValues[i] : v.mValues[i] - w.mValues[i];
    v.mnCount = std::max(v.mnCount, w.mnCount);
  }
}

cJQExpressionValue cJQExpressionEvaluator::Multiplicative(const char*& p) {
  cJQExpressionValue v = Unary(p);
  for (;;) {
    SkipSpace(p);
    char op = *p;
    if (op != '*' && op != '/' && op != '%') return v;
    ++p;
    cJQExpressionValue w = Unary(p);
    sint32 count = std::max(v.mnCount, w.mnCount);
    if (op == '*') {
      for (int i = 0; i < 4; ++i) v.mValues[i] *= w.mValues[i];
    } else {
      const float32 kTiny = FloatFromBits(0x2F03126F);
      for (sint32 i = 0; i < w.mnCount; ++i)
        if (std::fabs(w.mValues[i]) <= kTiny) throw cError("division by zero");
      for (sint32 i = 0; i < count; ++i)
        v.mValues[i] = op == '/' ? v.mValues[i] / w.mValues[i]
                                 : static_cast<float32>(std::fmod(static_cast<double>(v.mValues[i]), w.mValues[i]));
    }
    v.mnCount = count;
  }
}

// Signs and "not" bind tighter than the operators between values, so "not 1 = 0" is (not 1) = 0
// and gives 1.
cJQExpressionValue cJQExpressionEvaluator::Unary(const char*& p) {
  SkipSpace(p);
  if (*p == '+') {
    ++p;
    // A run of signs recurses here without passing through Expression, so it has to be counted as
    // nesting too.
    const cNesting nesting(*this);
    return Unary(p);
  }
  if (*p == '-') {
    ++p;
    const cNesting nesting(*this);
    cJQExpressionValue v = Unary(p);
    for (float32& f : v.mValues) f = -f;
    return v;
  }
  if (TakeKeyword(p, "not")) {
    const cNesting nesting(*this);
    cJQExpressionValue v = Unary(p);
    RequireScalar(v);
    return cJQExpressionValue::Scalar(v.mValues[0] == 0.0f ? 1.0f : 0.0f);
  }
  return Postfix(p);
}

// Picks elements by letter, in the order written and with repeats allowed: "(1,2,3).zx" gives
// (3,1). One such suffix is read for each value, and a dot without a channel letter after it is
// left to the caller.
cJQExpressionValue cJQExpressionEvaluator::Postfix(const char*& p) {
  cJQExpressionValue v = Primary(p);
  SkipSpace(p);
  auto channel = [](char c) { return c == 'x' ? 0 : c == 'y' ? 1 : c == 'z' ? 2 : c == 'w' ? 3 : -1; };
  if (p[0] != '.' || channel(p[1]) < 0) return v;
  ++p;
  cJQExpressionValue r;
  while (channel(*p) >= 0) {
    if (r.mnCount == 4) throw cError("too many elements in sequence");
    r.mValues[r.mnCount++] = v.mValues[channel(*p)];
    ++p;
  }
  return r;
}

// Reads a number, a named operand or an expression in parentheses. A dot after digits belongs to
// the number, so "2.x" leaves the x unread while "(2).x" picks an element.
cJQExpressionValue cJQExpressionEvaluator::Primary(const char*& p) {
  SkipSpace(p);
  if (IsDigit(*p) || *p == '.') {
    // The literal's text for the number reader. It stays on the stack unless
    // it is too long for the buffer; then it moves to a string, since a cut
    // would drop digits or the exponent and change the value.
    char buffer[128];
    std::string longText;
    size_t n = 0;
    auto put = [&](char c) {
      // One place stays free for the final zero, so the buffer holds 127 characters and the next
      // one moves the text to the string.
      if (longText.empty() && n + 1 < sizeof buffer) {
        buffer[n++] = c;
        return;
      }
      if (longText.empty()) longText.assign(buffer, n);
      longText += c;
    };
    while (IsDigit(*p)) put(*p++);
    if (*p == '.') {
      put(*p++);
      while (IsDigit(*p)) put(*p++);
    }
    if (*p == 'e' || *p == 'E') {
      const char* q = p + 1;
      bool negative = false;
      // A plus sign is dropped and a minus kept, so "2e+5" reaches the number reader as "2e5".
      if (*q == '+' || *q == '-') negative = *q++ == '-';
      if (IsDigit(*q)) {
        put('e');
        if (negative) put('-');
        while (IsDigit(*q)) put(*q++);
      }
      p = q;  // an exponent without digits counts as 0
    }
    buffer[n] = 0;
    const char* text = longText.empty() ? buffer : longText.c_str();
    return cJQExpressionValue::Scalar(static_cast<float32>(JQParseDouble(text)));
  }
  if (IsLetter(*p)) {
    const char* start = p;
    while (IsLetter(*p) || IsDigit(*p)) ++p;
    std::string_view run(start, p - start);
    // Finds the first name not below the run, and a name that merely begins with the run is
    // accepted. Among the built-in operands "fl" means floor and "sq" means sqr. A full name wins
    // over longer ones, as "sqr" sorts before "sqrt". Adding an operand can change what a short
    // form finds.
    auto it = std::lower_bound(mOperands.begin(), mOperands.end(), run,
                               [](const Entry& e, std::string_view r) { return std::string_view(e.name) < r; });
    if (it == mOperands.end() || std::string_view(it->name).substr(0, run.size()) != run)
      throw cError("Unknown operand: %.*s", static_cast<int>(run.size()), start);
    cJQExpressionValue v;
    // The cursor stands just behind the name, and the operand itself reads the arguments it needs.
    // A constant such as "pi" reads none.
    it->operand->Evaluate(v, p, *this);
    return v;
  }
  ExpectScriptChar(p, '(');
  cJQExpressionValue v = Expression(p);
  ExpectScriptChar(p, ')');
  return v;
}
