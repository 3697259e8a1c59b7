/*
 * Compares the parser's evaluator, set commands and argument binding with a small recursive reader
 * of the same language. cGenerator makes token lists and joins them into texts, cModel reads a
 * text into a value or a message, and cModelFixture runs the same text through a real parser whose
 * variables, definitions and versions are mirrored in a State. cCommandModel carries the model's
 * outcome on to the text a command would store. A text whose value depends on a random draw is
 * left out of the comparison. A change to the fixture's script needs the same change in its State,
 * or the two sides drift apart.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iomanip>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "command/JQDeviceCapFunctions.h"
#include "framework/core/JQNumber.h"
#include "command_test_util.h"

// A model of the expression language as a parser's scripts see it: the
// evaluator's grammar together with the parser's own functions (variables,
// definitions, commands, version range, wildcard match) and the device
// capability functions, all sharing one operand table looked up by prefix.
// Seeded random texts, whole and then cut or changed at every token, go through
// the parser's evaluator and through the set commands; values, element counts
// and messages must agree exactly.
namespace nExpressionFunctionsModel {

using V = cJQExpressionValue;

// The state the parser's functions look into; the fixture builds the same
// state in the real parser.
struct State {
  std::set<std::string> variables;    // exact names
  std::set<std::string> definitions;  // exact names
  std::vector<std::string> commands;  // compared without case
  // A value of -1 stands for a parser that was given no version range, and it is what minVersion()
  // and maxVersion() then return.
  int minVersion = -1, maxVersion = -1;
  bool deviceFunctions = false;
};

// The fake device answers each integer index with a value of its own (index 9
// with the largest unsigned one) and sets the boolean indices 2, 6, 10 ...
uint32 DeviceInt(sint32 i) { return i == 9 ? 0xFFFFFFFFu : static_cast<uint32>(i * 1000003 + 7); }
bool DeviceBool(sint32 i) { return i % 4 == 2; }

struct cFakeDevice : cIJQGraphicsDeviceCaps {
  bool GetIntProperty(sint32 index, uint32* out) override {
    *out = DeviceInt(index);
    return true;
  }
  bool GetBoolProperty(sint32 index, bool* out) override {
    *out = DeviceBool(index);
    return true;
  }
};

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// A '*' first tries to match nothing and then takes one character at a time. For "Hello" and
// "h*O", h matches H, the star grows to "ell" and O matches o. A '?' needs a character, so it does
// not match the end of the text.
bool Wild(const char* t, const char* p) {
  if (!*p) return !*t;
  if (*p == '*') return Wild(t, p + 1) || (*t && Wild(t + 1, p));
  if (!*t) return false;
  if (*p != '?' && Lower(*p) != Lower(*t)) return false;
  return Wild(t + 1, p + 1);
}

// Has one method for each level of binding, from the loosest to the tightest: Expr, Seq, Logic,
// Compare, Sum, Product, Prefix and Atom. Each calls the next one for its operands and leaves the
// cursor just behind what it read. Errors travel as thrown strings up to Run. An object reads its
// text once, because the cursor is never set back.
class cModel {
 public:
  // The value counts only when ok is true; otherwise the error holds the message.
  struct Outcome {
    bool ok = false;
    V value;
    std::string error;
  };

  cModel(const State& state, const std::string& text) : mState(state), s(text) {}

  Outcome Run() {
    Outcome o;
    try {
      V v = Expr();
      Blank();
      // The whole text has to be used up, apart from trailing blanks. "1 2" therefore fails with
      // the rest of the text, here 2, in its message.
      if (i < s.size()) throw "garbage at end of expression:'" + s.substr(i) + "'";
      o.value = v;
      o.ok = true;
    } catch (const std::string& e) {
      o.error = e;
    }
    return o;
  }

 private:
  // Gives a zero character past the end, so the other methods can look ahead without checking the
  // length.
  char C(size_t k = 0) const { return i + k < s.size() ? s[i + k] : '\0'; }
  // Setting bit 0x20 folds capitals onto small letters: 'A', 0x41, becomes 0x61. The underscore is
  // not a letter here, so it ends a name.
  static bool L(char c) { return (c | 0x20) >= 'a' && (c | 0x20) <= 'z'; }
  static bool D(char c) { return c >= '0' && c <= '9'; }
  void Blank() {
    while (C() == ' ' || C() == '\t' || C() == '\n' || C() == '\r') ++i;
  }
  void Want(char c) {
    Blank();
    if (C() != c) throw std::string("expected '") + c + "'";
    ++i;
  }
  static void One(const V& v) {
    if (v.mnCount != 1) throw std::string("not a scalar expression");
  }
  // Takes the word only when no letter or digit follows, so "order" is not read as "or". When the
  // answer is false the cursor has not moved.
  bool Keyword(const char* w) {
    size_t n = strlen(w);
    if (s.compare(i, n, w) != 0 || L(C(n)) || D(C(n))) return false;
    i += n;
    return true;
  }
  static V Num(float f) {
    V v;
    v.mValues[0] = f;
    v.mnCount = 1;
    return v;
  }

  V Expr() {
    Blank();
    char c = C();
    // Checks the first character so that a text such as "*" gets its own message with the rest of
    // the text. A bad operand further on, as in "1+*", gets as far as Atom and fails there with
    // "expected '('".
    if (!(L(c) || D(c) || c == '.' || c == '-' || c == '+' || c == '('))
      throw "bad numerical expression '" + s.substr(i) + "'";
    V first = Seq();
    Blank();
    if (C() != '?') return first;
    ++i;
    // Both branches are read and calculated before the condition picks one, so "1 ? 2 : 1/0" fails
    // with a division by zero.
    V yes = Expr();
    Want(':');
    V no = Expr();
    // The test for a scalar condition comes last. An error in either branch or a missing ':' is
    // therefore reported ahead of a condition with several elements.
    One(first);
    return first.mValues[0] != 0 ? yes : no;
  }
  V Seq() {
    V v = Logic();
    for (Blank(); C() == ','; Blank()) {
      ++i;
      V w = Logic();
      // Sequences are joined flat, so (1,2),(3,4) gives four elements. The check comes before the
      // copy, which keeps the writes within the four slots of the value.
      if (v.mnCount + w.mnCount > 4) throw std::string("too many elements in sequence");
      for (int k = 0; k < w.mnCount; ++k) v.mValues[v.mnCount++] = w.mValues[k];
    }
    return v;
  }
  V Logic() {
    V v = Compare();
    for (;;) {
      Blank();
      // Both words bind equally and are applied from left to right: "1 or 1 and 0" is (1 or 1) and
      // 0, which gives 0.
      int op = Keyword("and") ? 1 : Keyword("or") ? 2 : 0;
      if (!op) return v;
      // The left side is checked before the right side is read, so "(1,2) and" complains about the
      // scalar and not about the absent operand. The right side is always read, even when the left
      // side already decides the result.
      One(v);
      V w = Compare();
      One(w);
      bool a = v.mValues[0] != 0, b = w.mValues[0] != 0;
      v = Num((op == 1 ? a && b : a || b) ? 1 : 0);
    }
  }
  // Compares element by element, and the first difference decides. When one side runs out first it
  // is the smaller one: (1,2) against (1,2,3) stops at k = 2 and gives 0 - 1 = -1.
  static int Order(const V& a, const V& b) {
    for (int k = 0;; ++k) {
      if (k == a.mnCount || k == b.mnCount) return (a.mnCount > k) - (b.mnCount > k);
      if (a.mValues[k] < b.mValues[k]) return -1;
      if (a.mValues[k] > b.mValues[k]) return 1;
      if (a.mValues[k] != b.mValues[k]) return 1;  // NaN is unequal to everything: the right side is not less
    }
  }
  // A chain is worked off from the left, with 1 or 0 as the next left side: "3>2>1" becomes 1>1
  // and gives 0.
  V Compare() {
    V v = Sum();
    for (;;) {
      Blank();
      std::string op;
      if (C() == '!') {
        if (C(1) != '=') throw std::string("expected '='");
        op = "!=";
      } else if (C() == '<' || C() == '>') {
        op = C(1) == '=' ? std::string{C(), '='} : std::string(1, C());
      } else if (C() == '=') {
        // Equality is a single character. In "1==1" the second '=' is taken for the start of the
        // right operand, which fails with "expected '('".
        op = "=";
      } else {
        return v;
      }
      i += op.size();
      V w = Sum();
      int o = Order(v, w);
      bool r = op == "=" ? o == 0 : op == "!=" ? o != 0 : op == "<" ? o < 0 : op == "<=" ? o <= 0 : op == ">" ? o > 0
                                                                                                          : o >= 0;
      v = Num(r ? 1 : 0);
    }
  }
  V Sum() {
    V v = Product();
    for (Blank(); C() == '+' || C() == '-'; Blank()) {
      float sign = C() == '+' ? 1.0f : -1.0f;
      ++i;
      V w = Product();
      // All four slots are combined, not only the counted ones, and the larger count wins.
      // "(1,2)+pi" adds pi to both elements because pi fills every slot.
      for (int k = 0; k < 4; ++k) v.mValues[k] = sign > 0 ? v.mValues[k] + w.mValues[k] : v.mValues[k] - w.mValues[k];
      v.mnCount = std::max(v.mnCount, w.mnCount);
    }
    return v;
  }
  V Product() {
    V v = Prefix();
    for (Blank(); C() == '*' || C() == '/' || C() == '%'; Blank()) {
      char op = C();
      ++i;
      V w = Prefix();
      int n = std::max(v.mnCount, w.mnCount);
      if (op == '*') {
        for (int k = 0; k < 4; ++k) v.mValues[k] *= w.mValues[k];
      } else {
        // Only the counted elements of the divisor are tested, and values very close to zero count
        // as zero. A NaN passes, because its comparison is false, so 1/(1e39-1e39) gives a value
        // and not an error.
        for (int k = 0; k < w.mnCount; ++k)
          if (std::fabs(w.mValues[k]) <= Bits(0x2F03126F))
            throw std::string("division by zero");
        // The remainder is calculated in double precision and takes the sign of the left side, as
        // fmod defines it. Slots beyond the larger count keep what the left side held.
        for (int k = 0; k < n; ++k)
          v.mValues[k] = op == '/' ? v.mValues[k] / w.mValues[k]
                                   : static_cast<float>(std::fmod(double(v.mValues[k]), double(w.mValues[k])));
      }
      v.mnCount = n;
    }
    return v;
  }
  V Prefix() {
    Blank();
    if (C() == '+') {
      ++i;
      return Prefix();
    }
    // The sign applies to a whole prefix expression, swizzle included, and all four slots are
    // negated.
    if (C() == '-') {
      ++i;
      V v = Prefix();
      for (float& f : v.mValues) f = -f;
      return v;
    }
    // "not" binds more tightly than a comparison: "not 1 = 0" is (not 1) = 0, which gives 1.
    if (Keyword("not")) {
      V v = Prefix();
      One(v);
      return Num(v.mValues[0] == 0 ? 1 : 0);
    }
    V v = Atom();
    Blank();
    static const std::string kXyzw = "xyzw";
    // A dot counts as a swizzle only when one of x, y, z or w follows. In "(1).5" the ".5" is left
    // over and Run reports it as garbage.
    if (C() != '.' || !C(1) || kXyzw.find(C(1)) == std::string::npos) return v;
    ++i;
    V r;
    while (C() && kXyzw.find(C()) != std::string::npos) {
      if (r.mnCount == 4) throw std::string("too many elements in sequence");
      // The letter picks a slot whatever the count is, so (1,2).yx gives (2,1) and (1,2).w reads
      // the fourth slot. This is why the slots beyond the count have to agree with the parser's as
      // well.
      r.mValues[r.mnCount++] = v.mValues[kXyzw.find(C())];
      ++i;
    }
    return r;
  }
  V Paren() {
    Want('(');
    V v = Expr();
    Want(')');
    return v;
  }
  // May return an empty name. Reading stops at the first character that is neither a letter nor a
  // digit, so varExists(a_b) finds the name a and then fails at the underscore with "expected
  // ')'".
  std::string Name() {
    Blank();
    size_t b = i;
    while (L(C()) || D(C())) ++i;
    return s.substr(b, i - b);
  }
  // A missing opening quote and a missing closing one give the same message.
  std::string Quote() {
    Blank();
    if (C() != '"') throw std::string("missing '\"'");
    size_t e = s.find('"', i + 1);
    if (e == std::string::npos) throw std::string("missing '\"'");
    std::string t = s.substr(i + 1, e - i - 1);
    i = e + 1;
    return t;
  }
  std::vector<std::string> Table() const {
    std::vector<std::string> t = {"true", "on", "false", "off", "pi", "rnd", "exp", "log", "abs", "sin",
                                  "cos", "tan", "sqrt", "ceil", "floor", "asin", "acos", "atan", "sqr", "pow",
                                  "atan2", "strcmp", "rad2turn", "deg2turn", "rad2deg", "deg2rad", "varExists",
                                  "definitionExists", "commandExists", "minVersion", "maxVersion", "match"};
    if (mState.deviceFunctions) {
      t.push_back("queryIntegerGraphicsDeviceCap");
      t.push_back("queryBooleanGraphicsDeviceCap");
    }
    // The order decides what a short name means, because the first entry that begins with it is
    // used: "c" is ceil, "co" is commandExists, ahead of cos, and "d" is definitionExists, ahead
    // of deg2rad.
    std::sort(t.begin(), t.end(),
              [](const std::string& a, const std::string& b) { return strcmp(a.c_str(), b.c_str()) < 0; });
    return t;
  }
  static float Bits(uint32 b) {
    float f;
    memcpy(&f, &b, 4);
    return f;
  }
  V Atom() {
    Blank();
    // A lone '.' is accepted and reads as 0. The dot after digits belongs to the number, so "1.x"
    // is not a swizzle but the number 1 followed by garbage.
    if (D(C()) || C() == '.') {
      std::string text;
      while (D(C())) text += s[i++];
      if (C() == '.')
        for (text += s[i++]; D(C());) text += s[i++];
      // An 'e' and its sign are used up even when no digits follow, but they are then kept out of
      // the number: "7e" is 7.
      if (C() == 'e' || C() == 'E') {
        ++i;
        std::string exponent = "e";
        if (C() == '+' || C() == '-') exponent += s[i++];
        size_t digits = 0;
        for (; D(C()); ++digits) exponent += s[i++];
        if (digits) text += exponent;
      }
      // The text is read as a double and then narrowed, so 16777217 becomes 16777216, the nearest
      // float.
      return Num(static_cast<float>(strtod(text.c_str(), nullptr)));
    }
    // What is neither a number nor a name must be a group in parentheses, so Paren also supplies
    // the error for stray characters.
    if (!L(C())) return Paren();
    std::string run = Name();
    std::string name;
    // The whole run of letters and digits has to be the beginning of an entry. "pi0" matches
    // nothing, since the name is shorter than the run.
    for (const std::string& n : Table())
      if (n.compare(0, run.size(), run) == 0) {
        name = n;
        break;
      }
    if (name.empty()) throw "Unknown operand: " + run;
    return Call(name);
  }
  V Call(const std::string& n) {
    const float pi = Bits(0x40490FDB);
    if (n == "true" || n == "on") return Num(1);
    if (n == "false" || n == "off") return Num(0);
    // The count is 1, so pi is a scalar, but the other slots hold the value too. That makes pi.xyz
    // and (1,2)*pi work on every element.
    if (n == "pi") {
      V v = Num(pi);
      v.mValues[1] = v.mValues[2] = v.mValues[3] = pi;
      return v;
    }
    if (n == "strcmp" || n == "match") {
      Want('(');
      std::string a = Quote();
      Want(',');
      std::string b = Quote();
      Want(')');
      if (n == "match") return Num(Wild(a.c_str(), b.c_str()) ? 1 : 0);
      return Num(a == b ? 0 : a < b ? -1 : 1);  // std::string compares bytes as unsigned, as memcmp does
    }
    if (n == "minVersion" || n == "maxVersion") {
      Want('(');
      Want(')');
      return Num(static_cast<float>(n == "minVersion" ? mState.minVersion : mState.maxVersion));
    }
    // These functions take a bare name rather than an expression. The name may be empty, in which
    // case the exists functions answer 0 and the device queries report an unknown enum.
    if (n == "varExists" || n == "definitionExists" || n == "commandExists" || n.compare(0, 5, "query") == 0) {
      Want('(');
      std::string name = Name();
      Want(')');
      if (n == "varExists") return Num(mState.variables.count(name) ? 1 : 0);
      if (n == "definitionExists") return Num(mState.definitions.count(name) ? 1 : 0);
      if (n == "commandExists") {
        // Only command names are compared without regard to case. Variables and definitions are
        // looked up exactly as written.
        for (const std::string& c : mState.commands)
          if (c.size() == name.size() && std::equal(c.begin(), c.end(), name.begin(), [](char a, char b) {
                return Lower(a) == Lower(b);
              }))
            return Num(1);
        return Num(0);
      }
      static const std::pair<const char*, int> kInts[] = {
          {"maxVertexProgramVersionMajorHW", 4}, {"maxVertexProgramVersionMinorHW", 5},
          {"maxPixelProgramVersionMajor", 8},    {"maxPixelProgramVersionMinor", 9},
          {"numSimultaneousRTs", 1},             {"maxSimultaneousTextures", 3}};
      static const std::pair<const char*, int> kBools[] = {
          {"hasFixedFunctionVPHW", 0}, {"hasProgrammableVPHW", 2}, {"hasUByte4VertexType", 4},
          {"hasCubeMapSupport", 6}};
      // Each query searches only the list of its own kind, so a boolean capability asked for as an
      // integer is unknown.
      bool boolean = n == "queryBooleanGraphicsDeviceCap";
      // The unsigned answer is converted to float. Index 9 answers 4294967295, which becomes
      // 4294967296.
      for (const auto& e : kInts)
        if (!boolean && name == e.first) return Num(static_cast<float>(DeviceInt(e.second)));
      for (const auto& e : kBools)
        if (boolean && name == e.first) return Num(DeviceBool(e.second) ? 1 : 0);
      throw "Unknown enum '" + name + "'";
    }
    // The functions from here on take a full expression in parentheses, so the two arguments of
    // pow(2,3) arrive as one sequence in slots 0 and 1.
    V a = Paren();
    if (n == "rnd") {
      // Only an empty range has a known result.
      if (!(a.mValues[0] == a.mValues[1])) mbRandom = true;
      return Num(a.mValues[0]);
    }
    if (n == "pow") return Num(static_cast<float>(std::pow(double(a.mValues[0]), double(a.mValues[1]))));
    if (n == "atan2") return Num(static_cast<float>(std::atan2(double(a.mValues[0]), double(a.mValues[1]))));
    // Either f or scale gets set: a null f means that the function only multiplies by a constant.
    double (*f)(double) = nullptr;
    float scale = 0;
    if (n == "exp") f = [](double x) { return std::exp(x); };
    if (n == "log") f = [](double x) { return std::log(x); };
    if (n == "abs") f = [](double x) { return std::fabs(x); };
    if (n == "sin") f = [](double x) { return std::sin(x); };
    if (n == "cos") f = [](double x) { return std::cos(x); };
    if (n == "tan") f = [](double x) { return std::tan(x); };
    if (n == "sqrt") f = [](double x) { return std::sqrt(x); };
    if (n == "ceil") f = [](double x) { return std::ceil(x); };
    if (n == "floor") f = [](double x) { return std::floor(x); };
    if (n == "asin") f = [](double x) { return std::asin(x); };
    if (n == "acos") f = [](double x) { return std::acos(x); };
    if (n == "atan") f = [](double x) { return std::atan(x); };
    if (n == "sqr") f = [](double x) { return x * x; };
    if (n == "rad2turn") scale = 1.0f / Bits(0x40C90FDB);
    if (n == "deg2turn") scale = 0.0027777778f;
    if (n == "rad2deg") scale = Bits(0x42652EE0);
    if (n == "deg2rad") scale = Bits(0x3C8EFA35);
    // The function is applied to each counted element, so sqr(3,4) gives (9,16). The remaining
    // slots keep the argument's values.
    for (int k = 0; k < a.mnCount; ++k)
      a.mValues[k] = f ? static_cast<float>(f(a.mValues[k])) : a.mValues[k] * scale;
    return a;
  }

 public:
  // Set once a random draw was met and never cleared. Read it after Run, and drop the outcome when
  // it is true.
  bool mbRandom = false;

 private:
  // The state is borrowed and must outlive the model, while the text is copied.
  const State& mState;
  const std::string s;
  size_t i = 0;
};

// Texts built as token lists, so that the malformed variants can cut or
// change them token by token.
class cGenerator {
 public:
  cGenerator(uint32 seed, bool device) : mRandom(seed), mbDevice(device) {}

  // The depth bounds the nesting. At zero only a number or a function call is produced, so the
  // recursion ends.
  std::vector<std::string> Tokens(int depth) {
    std::vector<std::string> t;
    Expr(t, depth);
    return t;
  }
  // Joins the tokens with varied white space; words are kept apart.
  std::string Join(const std::vector<std::string>& t) {
    std::string out;
    for (size_t k = 0; k < t.size(); ++k) {
      if (k) {
        const char last = out.empty() ? ' ' : out.back();
        // Looks at the characters on both sides of the joint. Two words or numbers that touch
        // would merge, as 1 and 2 into 12, so a blank is put between them when none was drawn. A
        // token that starts with a dot is exempt, so 1 and .25 may run together into 1.25.
        bool apart = L(last) || D(last) || last == '.';
        bool next = L(t[k][0]) || D(t[k][0]) || t[k][0] == '.';
        static const char* const kSpace[] = {"", "", " ", " ", "  ", "\t", "\n", "\r\n"};
        std::string sp = kSpace[Pick(8)];
        if (t[k][0] == '.' && k && t[k].size() > 1 && L(t[k][1]) && Pick(4)) sp = "";  // a swizzle, mostly attached
        if (sp.empty() && apart && next && t[k][0] != '.') sp = " ";
        out += sp;
      }
      out += t[k];
    }
    return out;
  }
  // The range must hold at least one value, because n - 1 would wrap at zero. Each call moves the
  // random sequence on, so an added or removed draw changes all texts that follow.
  uint32 Pick(uint32 n) { return std::uniform_int_distribution<uint32>(0, n - 1)(mRandom); }
  // Offers broken pieces as well as good ones: a single quote, a number with an unfinished
  // exponent, an underscore and an empty token.
  std::string AnyToken() {
    static const char* const kTokens[] = {"(", ")", ",", "?", ":", "+", "-", "*", "/", "%", "<", "<=", "=", "!=",
                                          ">", ">=", "!", "and", "or", "not", ".x", ".yx", "0", "1", "2.5", "1e",
                                          "\"", "\"a\"", "pi", "m", "v", "varExists", "match", "co", "_", ""};
    return kTokens[Pick(sizeof kTokens / sizeof kTokens[0])];
  }

 private:
  static bool L(char c) { return (c | 0x20) >= 'a' && (c | 0x20) <= 'z'; }
  static bool D(char c) { return c >= '0' && c <= '9'; }
  // Keeps at least one character, so a cut of 0 still leaves a name to look up.
  static std::string Prefix(const std::string& name, uint32 cut) { return name.substr(0, std::max<size_t>(1, cut)); }

  void Number(std::vector<std::string>& t) {
    // Mixes plain values with awkward ones: 1e39 is too large for a float, 16777217 cannot be held
    // exactly, 2. has no fraction and 7e has no exponent digits.
    static const char* const kNumbers[] = {"0", "1", "2", "3", "0.5", ".25", "2.", "1e3", "7e", "4E-1", "1e39",
                                           "16777217", "2147483648", "1e-11", "100", "0.1", "3.75", "255"};
    t.push_back(kNumbers[Pick(sizeof kNumbers / sizeof kNumbers[0])]);
  }
  std::string VarName() {
    // "Count" exists in the fixture and "count" does not, which tests the exact spelling. The
    // empty name produces an empty pair of parentheses.
    static const char* const kNames[] = {"a", "b", "ab", "x1", "Count", "count", "", "zz", "minVersion", "set"};
    return kNames[Pick(sizeof kNames / sizeof kNames[0])];
  }
  std::string Quoted() {
    static const char* const kTexts[] = {"", "a", "A", "ab", "Hello", "h*O", "a?d", "*", "?", "abc", "a*c*", "*b",
                                         "**", "x y", "a,b"};
    return std::string("\"") + kTexts[Pick(sizeof kTexts / sizeof kTexts[0])] + "\"";
  }
  void Function(std::vector<std::string>& t) {
    // Without the device functions the draw stops at 6, so the default branch, which writes the
    // two queries, is reached only when they are registered.
    switch (Pick(mbDevice ? 9 : 7)) {
      case 0:
      case 1: {
        static const char* const kFns[] = {"varExists", "definitionExists", "commandExists"};
        std::string fn = kFns[Pick(3)];
        // In one case of three the name is shortened, which may turn it into another function: "c"
        // reaches ceil. The model resolves the short name by the same rule, so the text stays
        // useful even when it fails.
        t.push_back(Pick(3) ? fn : Prefix(fn, Pick(static_cast<uint32>(fn.size()) + 1)));
        t.push_back("(");
        std::string n = VarName();
        if (fn == "commandExists" && Pick(2)) {
          static const char* const kCommands[] = {"set", "SETF", "Include", "if", "endif", "myCommand", "MYCOMMAND",
                                                  "alias", "setv", "sete"};
          n = kCommands[Pick(sizeof kCommands / sizeof kCommands[0])];
        }
        if (fn == "definitionExists" && Pick(2)) n = Pick(2) ? "Box" : "box";
        if (!n.empty()) t.push_back(n);
        t.push_back(")");
        return;
      }
      case 2:
      case 3: {
        std::string fn = Pick(2) ? "minVersion" : "maxVersion";
        // At least two letters are kept. "mi" still means minVersion, but "ma" reaches match first
        // and then fails for want of a quoted text.
        t.push_back(Pick(3) ? fn : fn.substr(0, 2 + Pick(static_cast<uint32>(fn.size()) - 1)));
        t.push_back("(");
        t.push_back(")");
        return;
      }
      case 4:
      case 5:
      case 6: {
        t.push_back(Pick(3) ? "match" : Pick(2) ? "ma" : "mat");
        t.push_back("(");
        t.push_back(Quoted());
        t.push_back(",");
        t.push_back(Quoted());
        t.push_back(")");
        return;
      }
      default: {
        bool boolean = Pick(2);
        t.push_back(boolean ? "queryBooleanGraphicsDeviceCap" : "queryIntegerGraphicsDeviceCap");
        t.push_back("(");
        static const char* const kCaps[] = {"maxVertexProgramVersionMajorHW", "maxVertexProgramVersionMinorHW",
                                            "maxPixelProgramVersionMajor",    "maxPixelProgramVersionMinor",
                                            "numSimultaneousRTs",             "maxSimultaneousTextures",
                                            "hasFixedFunctionVPHW",           "hasProgrammableVPHW",
                                            "hasUByte4VertexType",            "hasCubeMapSupport",
                                            "hascubemapsupport",              "bogus"};
        t.push_back(kCaps[Pick(sizeof kCaps / sizeof kCaps[0])]);
        t.push_back(")");
        return;
      }
    }
  }
  void Expr(std::vector<std::string>& t, int depth) {
    if (depth <= 0) {
      // Two leaves in three are numbers, the others function calls.
      if (Pick(3))
        Number(t);
      else
        Function(t);
      return;
    }
    switch (Pick(11)) {
      case 0: Number(t); return;
      case 1:
      case 2: Function(t); return;
      case 3:
      case 4: {
        static const char* const kOps[] = {"+", "-", "*", "/", "%", "<", "<=", ">", ">=", "=", "!=", "and", "or", ","};
        // The operands are written without parentheses. Operators of different strength therefore
        // meet in the flat text, and both readers have to group them by their own rules.
        Expr(t, depth - 1);
        t.push_back(kOps[Pick(sizeof kOps / sizeof kOps[0])]);
        Expr(t, depth - 1);
        return;
      }
      case 5: {
        static const char* const kPrefixes[] = {"-", "+", "not"};
        t.push_back(kPrefixes[Pick(3)]);
        Expr(t, depth - 1);
        return;
      }
      case 6:
        t.push_back("(");
        Expr(t, depth - 1);
        t.push_back(")");
        // One group in three gets a swizzle, sometimes for slots the group never counted.
        if (Pick(3) == 0) {
          static const char* const kSwizzles[] = {".x", ".y", ".yx", ".zw", ".xyzw", ".w"};
          t.push_back(kSwizzles[Pick(6)]);
        }
        return;
      case 7:
        Expr(t, depth - 1);
        t.push_back("?");
        Expr(t, depth - 1);
        t.push_back(":");
        Expr(t, depth - 1);
        return;
      case 8: {
        // Holds full names next to prefixes such as "d", "m" and "v", some of which lead to
        // functions that do not accept an expression and so produce errors.
        static const char* const kUnary[] = {"abs", "sqr", "sqrt", "floor", "ceil", "sin", "deg2rad", "d", "de",
                                             "c", "co", "s", "m", "mi", "ma", "v", "exp", "log"};
        t.push_back(kUnary[Pick(sizeof kUnary / sizeof kUnary[0])]);
        t.push_back("(");
        Expr(t, depth - 1);
        t.push_back(")");
        return;
      }
      case 9:
        t.push_back(Pick(2) ? "pow" : "atan2");
        t.push_back("(");
        Expr(t, depth - 1);
        t.push_back(",");
        Expr(t, depth - 1);
        t.push_back(")");
        return;
      default:
        t.push_back(Pick(2) ? "pi" : Pick(2) ? "true" : "off");
        return;
    }
  }

  std::mt19937 mRandom;
  bool mbDevice;
};

// Any two NaN values count as equal. Everything else is compared by its bits, so 0 and -0 differ.
bool Same(float a, float b) {
  if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
  return memcmp(&a, &b, 4) == 0;
}

std::string Show(const V& v) {
  std::ostringstream o;
  // Nine significant digits are enough to tell any two floats apart.
  o << v.mnCount << ":";
  for (float f : v.mValues) o << ' ' << std::setprecision(9) << f;
  return o.str();
}

// A parser with a known state: a few variables, two definitions, one command
// of its own, optionally a version range and the device functions.
struct cModelFixture {
  explicit cModelFixture(bool caseSensitive, bool versions, bool device) : f(caseSensitive) {
    // The script and the lists below describe the same names and must be changed together.
    EXPECT_EQ("", f.Run("set a 1\nset ab 0\nset x1 2\nset Count 3\n"
                        "define Box()\nenddef\ndefine Ring()\nenddef\nalias myCommand trace\n"));
    state.variables = {"a", "ab", "x1", "Count"};
    state.definitions = {"Box", "Ring"};
    // The commands are read back from the parser, so the model knows the built-in ones and the
    // alias without a list of its own.
    for (sint32 k = 0; k < f.parser->GetCommandCount(); ++k)
      state.commands.push_back(f.parser->GetCommand(k)->GetName());
    if (versions) {
      f.parser->SetVersionRange(2, 7);
      state.minVersion = 2;
      state.maxVersion = 7;
    }
    if (device) {
      JQRegisterGraphicsDeviceCapFunctions(f.parser, &fakeDevice);
      state.deviceFunctions = true;
    }
  }

  // "" when the parser's evaluator and the model agree on the text.
  std::string Compare(const std::string& text, bool* valued = nullptr) {
    cModel model(state, text);
    const cModel::Outcome expected = model.Run();
    // A random outcome counts as agreement, and valued is left untouched, so the caller has to set
    // it beforehand.
    if (model.mbRandom) return "";
    V v;
    std::string error;
    bool ok = true;
    try {
      // Only the parser's own error type is caught. Anything else the evaluator throws ends the
      // test as a failure.
      f.parser->GetExpressionEvaluator()->Evaluate(v, text.c_str());
    } catch (const nJQCommandParser::cError& e) {
      ok = false;
      error = e.GetText();
    }
    if (valued) *valued = expected.ok;
    // Error texts are cut at 2047 characters.
    if (ok != expected.ok || error != expected.error.substr(0, 2047))
      return "error '" + error + "', model '" + expected.error + "'";
    if (!ok) return "";
    bool same = v.mnCount == expected.value.mnCount;
    // Compares the slots beyond the count too, since swizzles and sums can bring them into a later
    // result.
    for (int k = 0; k < 4; ++k) same = same && Same(v.mValues[k], expected.value.mValues[k]);
    return same ? "" : "value " + Show(v) + ", model " + Show(expected.value);
  }

  // Declared ahead of the parser fixture and so destroyed after it, because the device functions
  // were registered with its address.
  cFakeDevice fakeDevice;
  ParserFixture f;
  State state;
};

// Well-formed texts of growing depth, then each one cut before every token and
// with every token dropped, doubled or replaced.
TEST(ExpressionFunctionsModel, RandomTextsAndTheirMutationsAgree) {
  struct Setup {
    bool caseSensitive, versions, device;
  };
  const Setup setups[] = {{false, false, false}, {true, true, true}, {false, true, true}};
  int valued = 0, whole = 0, compared = 0;
  for (const Setup& setup : setups) {
    cModelFixture fixture(setup.caseSensitive, setup.versions, setup.device);
    for (uint32 seed = 1; seed <= 3; ++seed) {
      // The device flag shifts the seed by one, so setups with and without device functions get
      // different texts.
      cGenerator gen(seed * 7919 + setup.device, setup.device);
      int failures = 0;
      for (int n = 0; n < 600 && failures < 8; ++n) {
        // The depth runs from 1 to 6 and starts again, which mixes short and deeply nested texts.
        const int depth = 1 + n % 6;
        std::vector<std::string> tokens = gen.Tokens(depth);
        std::vector<std::string> texts = {gen.Join(tokens)};
        if (n % 3 == 0) {
          for (size_t k = 0; k < tokens.size(); ++k) {
            // Keeps the first k tokens. For k = 0 the text is empty, so the empty expression is
            // compared too.
            std::vector<std::string> cut(tokens.begin(), tokens.begin() + static_cast<long>(k));
            std::vector<std::string> dropped = tokens, doubled = tokens, replaced = tokens;
            dropped.erase(dropped.begin() + static_cast<long>(k));
            doubled.insert(doubled.begin() + static_cast<long>(k), tokens[k]);
            replaced[k] = gen.AnyToken();
            // Joining draws new white space for each variant, so a variant can differ from the
            // whole text in its blanks as well as in its tokens.
            for (const auto* t : {&cut, &dropped, &doubled, &replaced}) texts.push_back(gen.Join(*t));
          }
        }
        for (const std::string& text : texts) {
          bool ok = false;
          const std::string difference = fixture.Compare(text, &ok);
          // The first entry is the unchanged text, recognized by its address. Only it counts
          // towards the share of texts that give a value.
          if (&text == &texts[0]) {
            ++whole;
            valued += ok;
          }
          ++compared;
          if (!difference.empty()) {
            ++failures;
            ADD_FAILURE() << "seed " << seed << " text [" << text << "]: " << difference;
          }
        }
      }
    }
  }
  // Most whole texts give a value, so values and not only messages are compared.
  EXPECT_GT(valued, whole / 2) << valued << " of " << whole << " (" << compared << " texts in all)";
}

// What a command does with the model's outcome: the typed reading of the
// parser (plain integers taken exactly, rounding to the nearest integer with
// halves to even, wrapping modulo 2^32) and the stored text of each set command.
struct cCommandModel {
  // Accepts blanks, one optional minus sign and digits, with no plus sign. Such a text skips the
  // float arithmetic, so 16777217 stays exact where the expression would give 16777216.
  static bool PlainInteger(const std::string& t, long long* out) {
    size_t k = 0;
    while (k < t.size() && (t[k] == ' ' || t[k] == '\t')) ++k;
    bool negative = k < t.size() && t[k] == '-';
    k += negative;
    size_t start = k;
    unsigned long long v = 0;
    for (; k < t.size() && t[k] >= '0' && t[k] <= '9'; ++k) {
      // Checked before the multiplication, so the 64-bit number cannot overflow. A longer run of
      // digits is not refused by the commands but read as an expression.
      if (v > 1000000000000ull) return false;
      v = v * 10 + static_cast<unsigned>(t[k] - '0');
    }
    if (k == start) return false;
    while (k < t.size() && (t[k] == ' ' || t[k] == '\t')) ++k;
    if (k != t.size()) return false;
    *out = negative ? -static_cast<long long>(v) : static_cast<long long>(v);
    return true;
  }
  static std::string Float(float f) {
    char number[64];
    // Uses the program's own formatter, so these tests compare the values and not the way numbers
    // are written.
    JQFormatFloat(f, number, sizeof number, 6);
    return number;
  }
  static std::string Floats(const float* f, int n) {
    // A single value stands bare, while several are put in parentheses with commas, as in (1,2).
    std::string out = n == 1 ? "" : "(";
    for (int k = 0; k < n; ++k) out += (k ? "," : "") + Float(f[k]);
    return out + (n == 1 ? "" : ")");
  }
  // The stored value, or the message of the failing command.
  static std::string Expected(const std::string& command, const std::string& text, const cModel::Outcome& o,
                              bool* failed) {
    *failed = true;
    long long plain = 0;
    bool isPlain = PlainInteger(text, &plain);
    // Failure is assumed from the start, and each path that stores something clears it. Plain
    // integers are handled before the model's outcome is looked at.
    if ((command == "setb" || command == "if") && isPlain) {
      *failed = false;
      return plain != 0 ? "1" : "0";
    }
    if (command == "seti" && isPlain) {
      *failed = false;
      // Narrowing keeps the lower 32 bits: 4294967297 gives 1, and -3000000000 gives 1294967296.
      return std::to_string(static_cast<sint32>(static_cast<uint32>(plain)));
    }
    if (!o.ok) return o.error;
    const V& v = o.value;
    if (command == "setb" || command == "if" || command == "seti" || command == "setf") {
      if (v.mnCount != 1) return "not a scalar expression";
      *failed = false;
      if (command == "setf") return Float(v.mValues[0]);
      // A NaN is unequal to zero and therefore counts as true.
      if (command != "seti") return v.mValues[0] != 0 ? "1" : "0";
      // Under the default rounding mode 2.5 becomes 2 and 3.5 becomes 4.
      double r = std::nearbyint(double(v.mValues[0]));
      // The negated test also catches NaN. It gives 0, as does a value too large for 64 bits, so
      // the conversion below stays defined.
      if (!(std::fabs(r) <= 9.2e18)) r = 0;
      return std::to_string(static_cast<sint32>(static_cast<uint32>(static_cast<long long>(r))));
    }
    // Three elements get 1 as the fourth, and fewer than three are refused.
    if (command == "setc") {
      if (v.mnCount != 3 && v.mnCount != 4) return "not a 3 or 4 element float expression";
      float c[4] = {v.mValues[0], v.mValues[1], v.mValues[2], v.mnCount == 3 ? 1.0f : v.mValues[3]};
      *failed = false;
      return Floats(c, 4);
    }
    // The size is the digit at the end of the command name, 3 for setv3. Missing elements are
    // stored as 0, so two values 1,2 give (1,2,0), while extra ones are an error.
    int size = command[4] - '0';
    if (v.mnCount > size) return "too many elements in expression";
    float c[4] = {0, 0, 0, 0};
    for (int k = 0; k < v.mnCount; ++k) c[k] = v.mValues[k];
    *failed = false;
    return Floats(c, size);
  }
};

// Whole random texts given to the commands that read expressions: the stored
// value or the script error (with its place) is the model's.
TEST(ExpressionFunctionsModel, CommandsReadTheModelsValues) {
  cModelFixture fixture(false, true, true);
  fixture.state.variables.insert("r");  // the variables this test sets
  fixture.state.variables.insert("v");
  cGenerator gen(4242, true);
  static const char* const kCommands[] = {"setb", "seti", "setf", "setv2", "setv3", "setv4", "setc", "if"};
  int failures = 0, stored = 0, total = 0;
  for (int n = 0; n < 3000 && failures < 10; ++n) {
    std::string text = gen.Join(gen.Tokens(1 + n % 5));
    // Keeps the text on one line, so that the line number and the command text in the error
    // message can be foretold.
    for (char& c : text)
      if (c == '\n' || c == '\r' || c == '\t') c = ' ';
    // Every seventh text is a plain integer between -3000000000 and 2999997000. Both ends lie
    // outside the signed 32-bit range, which exercises the wrapping.
    if (n % 7 == 0) text = std::to_string(static_cast<long long>(gen.Pick(2000000)) * 3000 - 3000000000ll);
    cModel model(fixture.state, text);
    const cModel::Outcome outcome = model.Run();
    if (model.mbRandom) continue;
    const std::string command = kCommands[gen.Pick(8)];
    // Texts with quotes inside go in parentheses, the others in quotes;
    // either way the command reads the text between them.
    const bool quoted = text.find('"') == std::string::npos;
    std::string argument = quoted ? "\"" + text + "\"" : "(" + text + ")";
    std::string read = text;
    // Some texts reach the command through a variable: a plain reference
    // reads as one parenthesized operand, a braced one as the bare text.
    const int through = quoted ? static_cast<int>(gen.Pick(3)) : 0;
    if (through) {
      fixture.f.parser->SetVariable("v", text.c_str());
      argument = through == 1 ? "\"$v\"" : "\"${v}\"";
      // The parentheses matter for integers: "(16777217)" is no longer a plain integer, so it goes
      // through the float arithmetic and is rounded.
      if (through == 1) read = "(" + text + ")";
    }
    const std::string line = command == "if" ? "if " + argument : command + " r " + argument;
    // A few lines ahead of the command move the place the error names.
    const int before = static_cast<int>(gen.Pick(4));
    std::string script;
    for (int k = 0; k < before; ++k) script += k % 2 ? "\n" : "# note\n";
    // An if stores 1 or 0 through its branches, so its condition can be checked like the value of
    // setb.
    script += command == "if" ? line + "\nset r 1\nelse\nset r 0\nendif" : line;
    bool failed = false;
    // The first outcome is used again unless the variable added parentheses, in which case the
    // changed text is read once more.
    const cModel::Outcome wrapped = read == text ? outcome : cModel(fixture.state, read).Run();
    const std::string expected = cCommandModel::Expected(command, read, wrapped, &failed);
    // Puts a known text into r first, so a command that stores nothing does not pass with the
    // value of an earlier round.
    fixture.f.parser->SetVariable("r", "none");
    const std::string error = fixture.f.Run(script);
    ++total;
    std::string difference;
    if (failed) {
      // Each of the lines ahead is one line long, so the command stands on line before + 1.
      const std::string message =
          "test.txt(" + std::to_string(before + 1) + "): error: " + expected + "\n      in command '" + line + "'";
      if (error != message) difference = "error '" + error + "', expected '" + message + "'";
    } else if (!error.empty()) {
      difference = "error '" + error + "', expected " + expected;
    } else {
      ++stored;
      if (fixture.f.Var("r") != expected) difference = "stored " + fixture.f.Var("r") + ", expected " + expected;
    }
    if (!difference.empty()) {
      ++failures;
      ADD_FAILURE() << "[" << line << "]: " << difference;
    }
  }
  // Demands that more than a quarter of the rounds stored a value, so the test cannot pass on
  // error messages alone.
  EXPECT_GT(stored, total / 4) << stored << " of " << total;
}

// The edges of the functions' argument forms and of the language's limits,
// each compared with the model.
TEST(ExpressionFunctionsModel, EdgeCasesAgree) {
  // The name is longer than the 2047 characters at which messages are cut. The long runs of digits
  // and zeros test numbers far beyond any fixed buffer or exponent range.
  const std::string longName(3000, 'q'), digits(100000, '7'), zeros(100000, '0');
  const std::string cases[] = {
      "varExists(a)", "varExists(a_b)", "varExists(a:b)", "varExists()", "varExists( )", "varExists(Count)",
      "varExists(count)", "varExists", "varExists(", "varExists(a", "varExists(a b)", "varExists(\"a\")",
      "v(x1)", "definitionExists(Box)", "definitionExists(box)", "d(Ring)", "de(Box)", "deg(180)", "def(Box)",
      "commandExists(INCLUDE)", "commandExists(myCommand)", "commandExists(mycommand)", "co(set)", "c(0)",
      "commandExists(set_x)", "minVersion()", "maxVersion( )", "minVersion(1)", "minVersion", "mi()", "ma(\"a\",\"A\")",
      "m(\"x\",\"x\")", "match(\"Hello\",\"h*O\")", "match(\"abc\",\"a?d\")", "match(\"\",\"*\")", "match(\"\",\"?\")",
      "match(\"a\" \"b\")", "match(\"a\",\"b\"", "match(\"a\",\"b", "match(\"a", "match(a,b)", "match(\"a\",)",
      "match(\"(,)\" , \"(*)\")", "queryIntegerGraphicsDeviceCap(numSimultaneousRTs)",
      "queryI(maxPixelProgramVersionMinor)", "queryB(hasCubeMapSupport)", "q(hasCubeMapSupport)",
      "queryIntegerGraphicsDeviceCap(hasCubeMapSupport)", "queryBooleanGraphicsDeviceCap(numSimultaneousRTs)",
      "queryBooleanGraphicsDeviceCap()", "queryIntegerGraphicsDeviceCap(maxPixelProgramVersionMinor) + 1",
      "varExists(a) and minVersion() < maxVersion()", "not varExists(zz) ? match(\"a\",\"*\") : 5",
      "varExists(" + longName + ")", "commandExists(" + longName + ")", "definitionExists(" + longName + ")",
      "queryBooleanGraphicsDeviceCap(" + longName + ")", longName, "1 " + longName, digits, "." + digits,
      "0." + zeros + "1", digits + "e-99990", zeros + "1e" + digits, "1e-" + digits, "1%0", "-1%0.0000000001",
      "5%1e-10", "1/1.2e-10", "1/1.1920929e-10", "1/-1.1920928e-10", "2147483647*2", "-2147483648-1",
      "4294967296%7", "1e38*1e38%3", "(1e39-1e39)/1", "1/(1e39-1e39)", "0/0", "(1,2)%(1,0)", "(1,0)%(1,1)",
      "not queryB(hasProgrammableVPHW)", "1e" + zeros + "2", "1e-" + zeros + "2", "0." + zeros + "1e100002",
      digits + "." + digits + "e-100000", "1e" + zeros, ".e" + digits, "pi" + zeros,
      "strcmp(\"" + digits + "\",\"" + digits + "\")",
  };
  cModelFixture fixture(true, true, true);
  for (const std::string& text : cases)
    EXPECT_EQ("", fixture.Compare(text)) << "text: " << text.substr(0, 80);
}

// Random texts bound through a usage description, one item of each type read
// with the parser: the stored value or the message is the model's.
TEST(ExpressionFunctionsModel, BoundArgumentsTakeTheModelsValues) {
  cModelFixture fixture(false, true, true);
  cGenerator gen(777, true);
  static const char* const kTypes[] = {"bool",    "int",     "float",    "double",    "vector2",
                                       "vector3", "vector4", "colorRGB", "colorRGBA", "colorARGB"};
  int failures = 0, bound = 0, total = 0;
  for (int n = 0; n < 3000 && failures < 10; ++n) {
    std::string text = gen.Join(gen.Tokens(1 + n % 5));
    for (char& c : text)
      if (c == '\n' || c == '\r' || c == '\t') c = ' ';
    // Texts with quotes inside go in parentheses, the others in quotes; the
    // token is the text between them.
    const bool quoted = text.find('"') == std::string::npos;
    const std::string& read = text;
    cModel model(fixture.state, read);
    const cModel::Outcome o = model.Run();
    if (model.mbRandom) continue;
    const std::string type = kTypes[gen.Pick(10)];
    bool flag = false;
    sint32 integer = 0;
    float32 single = 0;
    float64 wide = 0;
    // The start value of -9 makes an element that was not written visible in the comparison.
    float32 v[4] = {-9, -9, -9, -9};
    cJQCommandUsage usage;
    const std::string item = "<a:" + type + ">";
    // Binding writes through an untyped pointer, so the variable has to match the type named in
    // the item.
    void* output = type == "bool" ? static_cast<void*>(&flag) : type == "int" ? static_cast<void*>(&integer)
                   : type == "float"                          ? static_cast<void*>(&single)
                   : type == "double"                         ? static_cast<void*>(&wide)
                                                              : static_cast<void*>(v);
    // Odd cases give the value to a switch's item rather than a positional one.
    const bool option = n % 2 == 1;
    ASSERT_EQ(0, option ? usage.Describe("", ("-opt " + item).c_str(), output, "opt", nullptr)
                        : usage.Describe("", item.c_str(), output, "", nullptr));
    cJQCommandArguments args;
    const std::string argument = quoted ? "\"" + text + "\"" : "(" + text + ")";
    // The word t stands in for the command name, which the parse skips.
    args.Parse(("t " + std::string(option ? "-opt " : "") + argument).c_str(), true, false);
    std::string error;
    try {
      usage.Bind(args, fixture.f.parser);
    } catch (const nJQCommandParser::cError& e) {
      error = e.GetText();
    }
    ++total;
    // The expected value as the same command would store it, in the forms
    // the set commands use, or the message.
    std::string expected, got;
    bool failed = false;
    const std::string& token = read;
    if (token.size() > 1 && token[0] == '-' && ((token[1] | 0x20) >= 'a' && (token[1] | 0x20) <= 'z')) {
      // Binding tells switches by the token's text, so a text beginning with
      // '-' and a letter is taken as an option, even when it was quoted.
      failed = true;
      expected =
          option ? "Not enough arguments: expecting at least 1 more" : "Unknown option '" + token.substr(1) + "'";
    } else if (type == "bool" || type == "int" || type == "float") {
      expected = cCommandModel::Expected(type == "bool" ? "setb" : type == "int" ? "seti" : "setf", read, o, &failed);
      got = type == "bool"  ? (flag ? "1" : "0")
            : type == "int" ? std::to_string(integer)
                            : cCommandModel::Float(single);
    } else if (type == "double") {
      // A double item is expected to follow the same rules as setf. Its value is narrowed for the
      // comparison of the text.
      expected = cCommandModel::Expected("setf", read, o, &failed);
      got = cCommandModel::Float(static_cast<float>(wide));
      // The evaluator works in floats, so a double that changes when narrowed did not come from
      // it. NaN is exempt because it is unequal to itself.
      if (!failed && !std::isnan(wide) && static_cast<double>(static_cast<float>(wide)) != wide) got = "not a float";
    } else if (type.compare(0, 6, "vector") == 0) {
      // Builds the matching command name from the type: "v" and "3" of vector3 give setv3.
      expected = cCommandModel::Expected("set" + type.substr(0, 1) + type.substr(6), read, o, &failed);
      got = cCommandModel::Floats(v, type[6] - '0');
    } else {
      expected = cCommandModel::Expected("setc", read, o, &failed);
      // A three-element colour is read like setc, and the last element is then dropped: (1,2,3,1)
      // becomes (1,2,3).
      if (!failed && type == "colorRGB") expected = expected.substr(0, expected.rfind(',')) + ")";
      if (!failed && type == "colorARGB") {
        // Moves the fourth element to the front, so (r,g,b,a) is expected as (a,r,g,b).
        std::vector<std::string> parts;
        std::stringstream in(expected.substr(1, expected.size() - 2));
        for (std::string part; std::getline(in, part, ',');) parts.push_back(part);
        expected = "(" + parts[3] + "," + parts[0] + "," + parts[1] + "," + parts[2] + ")";
      }
      got = cCommandModel::Floats(v, type == "colorRGB" ? 3 : 4);
    }
    // Errors from an option's item name the option at the end, whatever their kind.
    if (failed && option) expected += " in -opt";
    std::string difference;
    // A success where an error was due, or the reverse, is reported first. Otherwise the two
    // messages or the two values are compared.
    if (failed != !error.empty())
      difference = "error '" + error + "', expected " + (failed ? "error '" : "value ") + expected;
    else if (failed ? error != expected : got != expected)
      difference =
          failed ? "error '" + error + "', expected '" + expected + "'" : "bound " + got + ", expected " + expected;
    bound += !failed;
    if (!difference.empty()) {
      ++failures;
      ADD_FAILURE() << type << " [" << read << "]: " << difference;
    }
  }
  EXPECT_GT(bound, total / 4) << bound << " of " << total;
}

// A function of the test: its argument (when it takes one) plus a constant.
class cAddFunction : public cJQCommandParserFunction {
 public:
  // Keeps the pointer to the name and not a copy, so the name has to live as long as the function.
  // The tests pass literals.
  cAddFunction(const char* name, float add, bool argument) : msName(name), mfAdd(add), mbArgument(argument) {}
  const char* GetName() override { return msName; }
  void Evaluate(cJQExpressionValue& out, const char*& cursor, cJQExpressionEvaluator& ev) override {
    out = mbArgument ? ev.ReadArgument(cursor) : cJQExpressionValue::Scalar(0);
    // The constant goes to the first element only. Without an argument the result is a scalar that
    // starts at 0.
    out.mValues[0] += mfAdd;
  }

 private:
  const char* msName;
  float mfAdd;
  bool mbArgument;
};

// Registered functions join the prefix lookup in name order, and a later
// function shadows an earlier operand of the same name.
TEST(ExpressionFunctionsModel, RegisteredNamesShadowAndTakePrefixes) {
  ParserFixture f;
  // Shadows the built-in sine, so sin(1) gives 1 + 42 = 43. The prefixes s and si lead to the same
  // function.
  f.parser->RegisterFunction(new cAddFunction("sin", 42, true));
  // Sorts ahead of abs, so "a" and "ab" now mean this function, while the full name abs still
  // finds the built-in one.
  f.parser->RegisterFunction(new cAddFunction("abc", 7, true));
  f.parser->RegisterFunction(new cAddFunction("twin", 1, false));
  // The second function of the same name wins: both "twin" and its prefix "tw" give 2.
  f.parser->RegisterFunction(new cAddFunction("twin", 2, false));
  f.parser->RegisterFunction(new cAddFunction("pi", 100, false));
  const std::pair<const char*, float> cases[] = {
      {"sin(1)", 43},  {"s(1)", 43},    {"si(0)", 42},  {"sqrt(4)", 2}, {"a(1)", 8},   {"ab(1)", 8}, {"abs(-1)", 1},
      {"abc(-1)", 6},  {"twin", 2},     {"tw", 2},       {"tan(0)", 0},  {"tr", 1},     {"p", 100},   {"pi", 100},
      {"po(2,3)", 8},  {"c(0.5)", 1},   {"co(0)", 0},   {"cos(0)", 1},  {"v(x)", 0},   {"m(\"a\",\"A\")", 1},
      {"mi()", -1},    {"ma(\"a\",\"b\")", 0},          {"max()", -1},  {"d(x)", 0},   {"deg(0)", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.first);
    cJQExpressionValue v;
    ASSERT_NO_THROW(f.parser->GetExpressionEvaluator()->Evaluate(v, c.first));
    EXPECT_EQ(1, v.mnCount);
    // Exact equality is meant here, since the expected results are small whole numbers that a
    // float holds exactly.
    EXPECT_EQ(c.second, v.mValues[0]);
  }
}

// The parser's functions reach their parser whatever owner their commands
// were given: with another owner named before the built-ins are registered,
// they still look into the parser that registered them, as its commands do.
TEST(ExpressionFunctionsModel, FunctionsOfAParserWithAnotherOwner) {
  // Declared before the parser and so destroyed after it, because the parser is given its address.
  cJQCommandOwner other;
  cJQRefPtr<cJQCommandParser> parser(new cJQCommandParser);
  // Has to come before the built-in commands are registered, as that order is what the test is
  // about.
  parser->SetCommandOwner(&other);
  ASSERT_TRUE(parser->RegisterBuiltinCommands(false));
  parser->SetVersionRange(3, 9);
  parser->SetVariable("a", "1");
  EXPECT_TRUE(parser->EvaluateBool("varExists(a) and not varExists(b)"));
  // SETF is found whatever its case, and a is a variable, not a definition.
  EXPECT_TRUE(parser->EvaluateBool("commandExists(SETF) and not definitionExists(a)"));
  // The range set above gives 3 + 9 = 12. A function that did not reach this parser would miss
  // those numbers.
  EXPECT_EQ(12, parser->EvaluateInt("minVersion() + maxVersion()"));
  EXPECT_TRUE(parser->EvaluateBool("match(\"Hello\", \"h*O\")"));
}

}  // namespace nExpressionFunctionsModel
