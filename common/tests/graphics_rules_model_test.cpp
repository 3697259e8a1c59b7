// The graphics rules script read by a second, plain interpreter of its own
// text: seeded scripts over seeded adapter facts run through the real
// configuration manager and through the interpreter, and the two must agree
// on the options, settings, values, card match, info lines, device
// properties and whether the adapter is usable. The same scripts cut at every
// length, and scripts that are broken on purpose, must fail cleanly.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "command/JQCommandError.h"
#include "common/config/KVConfigDeviceSettings.h"
#include "common/config/KVConfigurationManager.h"
#include "common/tests/config_manager_support.h"
#include "common/tests/data_folders_support.h"
#include "framework/core/JQFrameWork.h"
#include "framework/core/JQNumber.h"
#include "framework/util/JQCommandLine.h"
#include "framework/util/JQPropertyService.h"

// Named as well: the plain names of the model stay apart from those of the
// other files compiled in the same batch.
namespace graphics_rules_model {
namespace {

namespace fs = std::filesystem;

// ---------------------------------------------------------------- the model

struct Value {
  // Only the field that belongs to kind is filled in; the others keep their zero or empty start.
  // The defaulted comparison looks at all four, so a leftover in an unused field would make two
  // equal values differ. Read fills the real side by the same rule.
  uint32 kind = kAnyTypeUint32;
  uint32 bits = 0;  // bool, unsigned or signed
  float32 number = 0;
  std::string text;
  bool operator==(const Value&) const = default;
};

// The four lists line up with mBools, mUints, mSints and mFloats of the real setting, which Expect
// compares position by position. Assignments are appended, so giving one property twice leaves two
// entries in script order.
struct Setting {
  std::vector<std::pair<std::string, Value>> assignments[4];  // bool, uint, sint, float
};
// Names may repeat among the options, and Find then gives the first one. The settings are indexed
// by their number in the script: a first "setting 3" creates entries 0 to 3, with 0 to 2 empty.
struct Option {
  std::string name;
  uint32 value = 0;
  std::vector<Setting> settings;
};

// The adapter as the script sees it.
struct Facts {
  uint32 vendor = 0, device = 0;
  // RecordOf then writes a chipset text with only a vendor and a device in it, and the model
  // expects both ids to read as 0 instead of the 10de and 0040 in that text.
  bool shortChipset = false;
  std::string driver;
  float32 textureMemory = 0, memory = 0, pixelMajor = 0;
  std::string description;
};

// What the lines of a script have built up so far. It stays meaningful when a run fails, because
// the tests compare it with the real record in that case too.
struct State {
  std::vector<Option> options;
  // Indexes into options and into the settings of that option, with -1 for none. As indexes they
  // stay good when the options vector grows and moves its elements.
  int currentOption = -1, currentSetting = -1;
  bool cardFound = false;
  std::string currentVendor, cardVendor, cardName;
  std::vector<std::string> info;
  std::map<std::string, Value> device;
};

// The interpreter's verdict on a script: ran, failed, or a line it cannot
// judge (the comparison is then skipped, the real run still has to survive).
enum class Verdict { kRan, kFailed, kUnknown };

// Takes off blanks and tabs only. A carriage return would stay part of the line, so the model
// suits scripts whose lines end in a plain line feed, as the generator's do.
std::string Trim(const std::string& s) {
  size_t a = 0, b = s.size();
  while (a < b && (s[a] == ' ' || s[a] == '\t')) ++a;
  while (b > a && (s[b - 1] == ' ' || s[b - 1] == '\t')) --b;
  return s.substr(a, b - a);
}

// Gives a numeric fact as the text a script sees. The buffer is zeroed and one byte longer than
// the length passed on, so a text of 32 characters still ends in a zero.
std::string Number(float32 v) {
  char buffer[33] = {};
  JQFormatFloat(v, buffer, 32, 6);
  return buffer;
}

// Runs one script for one adapter, line by line: cut the comment, handle conditions, put in the
// variables, split into words, carry out the command. Variables, open blocks and conditions carry
// over from line to line, so each script needs a new object.
class Interpreter {
 public:
  explicit Interpreter(const Facts& f) : facts(f) {
    // Variables are texts that Substitute copies into a line. They are apart from the device
    // properties: "uintProp configParserErrorCode 0" writes state.device and leaves the variable
    // of that name at "1".
    vars["cardConfig"] = "0";
    vars["isNewDevice"] = "1";
    vars["isCardFound"] = "0";
    vars["cardName"] = "";
    vars["cardVendor"] = "";
    vars["configParserErrorCode"] = "1";
    // The numeric facts go through text, so a condition compares the formatted number read back,
    // not the float32 itself.
    vars["textureMemory"] = Number(f.textureMemory);
    vars["memory"] = Number(f.memory);
    vars["maxPixelProgramVersionMajor"] = Number(f.pixelMajor);
    vars["cardNameText"] = f.description;
  }

  Verdict Run(const std::string& script) {
    size_t at = 0;
    // The "<=" lets a last line without a line feed run, and an empty script count as one empty
    // line. For "end\n" of size 4 the second pass starts at 4, sees an empty line and moves to 5,
    // which ends the loop.
    while (at <= script.size()) {
      size_t nl = script.find('\n', at);
      if (nl == std::string::npos) nl = script.size();
      const Verdict v = Line(script.substr(at, nl - at));
      // The first line that does not run ends the script, with the effects of the lines before it
      // kept in state.
      if (v != Verdict::kRan) return v;
      at = nl + 1;
    }
    // A block or a condition left open fails the run after its lines ran.
    if (!blocks.empty() || !conditions.empty()) return Verdict::kFailed;
    return Verdict::kRan;
  }

  // With a short chipset the id is 0, so a vendor line that lists 0x0000 matches such an adapter.
  uint32 VendorId() const { return facts.shortChipset ? 0 : facts.vendor; }
  uint32 DeviceId() const { return facts.shortChipset ? 0 : facts.device; }

  State state;

 private:
  // One entry for each open "if", with the innermost at the back. In a running region a false "if"
  // stores active and taken as false and outer as true; a true "elseif" then sets the first two,
  // and a following "else" finds taken set and stays inactive.
  struct Condition {
    bool active;  // lines run
    bool taken;   // a branch of this chain ran
    bool outer;   // the enclosing lines run
  };

  // Looking at the innermost entry is enough, since its active flag is set only when its outer
  // flag, the state of the enclosing lines, is set as well.
  bool Active() const { return conditions.empty() || conditions.back().active; }

  // The order of the steps matters. Condition words are handled even in a skipped region, so that
  // nesting is still counted. Other lines of such a region are dropped before substitution, so an
  // unknown variable or a wrong command there cannot fail the script.
  Verdict Line(std::string line) {
    const size_t hash = line.find('#');
    // The cut is made at the first hash wherever it stands, inside a quoted text too.
    if (hash != std::string::npos) line.resize(hash);
    line = Trim(line);
    if (line.empty()) return Verdict::kRan;
    const std::string word = line.substr(0, line.find_first_of(" \t"));
    if (word == "if" || word == "elseif" || word == "else" || word == "endif") return Conditional(word, line);
    if (!Active()) return Verdict::kRan;
    std::string text;
    if (!Substitute(line, text)) return Verdict::kFailed;
    std::vector<std::string> args;
    // Splitting comes after substitution, so a bare "${name}" whose value holds a blank turns into
    // several words and changes the number of arguments.
    if (!Split(text, args)) return Verdict::kUnknown;
    return Command(args);
  }

  // Keeps the stack of conditions. A stray "endif", "else" or "elseif", or further text after
  // "else" or "endif", gives kUnknown: the model leaves the verdict open instead of claiming what
  // the language does with it.
  Verdict Conditional(const std::string& word, const std::string& line) {
    if (word == "endif") {
      if (line != "endif" || conditions.empty()) return Verdict::kUnknown;
      conditions.pop_back();
      return Verdict::kRan;
    }
    if (word == "else") {
      if (line != "else" || conditions.empty()) return Verdict::kUnknown;
      Condition& c = conditions.back();
      // The branch runs when the enclosing lines run and no earlier branch of the chain did.
      // Marking the chain as taken afterwards keeps any later branch of it from running.
      c.active = c.outer && !c.taken;
      c.taken = true;
      return Verdict::kRan;
    }
    // For an "if" the enclosing state is the one in force now. For an "elseif" it has to come from
    // the chain's own entry, because Active() would report the branch that is just ending.
    const bool outer = word == "if" ? Active() : (!conditions.empty() && conditions.back().outer);
    if (word == "elseif" && conditions.empty()) return Verdict::kUnknown;
    // A condition is evaluated only when its result can matter. After a taken branch, or in a
    // skipped region, an "elseif" with an unknown variable or a bad driver build therefore does
    // not fail the script. The empty check above must come first, as this line reads the back of
    // the stack.
    const bool needed = outer && (word == "if" || !conditions.back().taken);
    bool truth = false;
    if (needed) {
      std::string text;
      if (!Substitute(Trim(line.substr(word.size())), text)) return Verdict::kFailed;
      const std::optional<double> v = Expression(text);
      if (!v) return Verdict::kUnknown;
      // NaN stands for an error of the language, such as comparing with a driver version that has
      // fewer than four numbers.
      if (std::isnan(*v)) return Verdict::kFailed;
      truth = *v != 0;
    }
    if (word == "if") {
      // In a skipped region all three flags become false, so no "elseif" or "else" of this chain
      // can start running either.
      conditions.push_back({outer && truth, outer && truth, outer});
    } else {
      Condition& c = conditions.back();
      // An "elseif" after a taken branch is not needed, which turns active back to false and so
      // ends the branch that ran.
      c.active = needed && truth;
      c.taken = c.taken || c.active;
    }
    return Verdict::kRan;
  }

  // "$name" gives the value in parentheses, "${name}" the bare value.
  bool Substitute(const std::string& in, std::string& out) {
    // The scan walks over the input only, so a dollar sign inside an inserted value is not
    // expanded again. On failure the output is left half built, and Line does not use it.
    out.clear();
    for (size_t i = 0; i < in.size(); ++i) {
      if (in[i] != '$') {
        out += in[i];
        continue;
      }
      size_t p = i + 1;
      const bool braced = p < in.size() && in[p] == '{';
      if (braced) ++p;
      const size_t start = p;
      while (p < in.size() && (isalnum(static_cast<unsigned char>(in[p])) || in[p] == '_')) ++p;
      // A dollar with no letter, digit or underscore after it is an error, as is a name that is
      // not among the variables.
      if (p == start) return false;
      const auto it = vars.find(in.substr(start, p - start));
      if (it == vars.end()) return false;
      if (braced) {
        if (p >= in.size() || in[p] != '}') return false;
        out += it->second;
        // The index stops on the closing brace, and the loop's own step moves past it.
        i = p;
      } else {
        // The parentheses make the value one operand and, for Split, one word: with isCardFound at
        // "1", "($isCardFound=0)" becomes "((1)=0)".
        out += "(" + it->second + ")";
        // Steps back to the last letter of the name, so that the character behind it is read by
        // the next pass and not lost.
        i = p - 1;
      }
    }
    return true;
  }

  // Words split at blanks; a quoted text is one word without its quotes; a
  // parenthesised expression is one word. Anything else is not judged.
  static bool Split(const std::string& text, std::vector<std::string>& args) {
    // False means that the model does not judge the line, which Line passes on as kUnknown. Words
    // found before that point may already be in args.
    size_t i = 0;
    while (i < text.size()) {
      while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
      if (i >= text.size()) break;
      if (text[i] == '"') {
        const size_t close = text.find('"', i + 1);
        if (close == std::string::npos) return false;
        // An empty pair of quotes still adds a word, an empty one, so it counts as an argument.
        args.push_back(text.substr(i + 1, close - i - 1));
        i = close + 1;
        // Text right behind a closing quote would need a rule for joining the two parts, so such a
        // line is not judged.
        if (i < text.size() && text[i] != ' ' && text[i] != '\t') return false;
        continue;
      }
      std::string word;
      int depth = 0;
      // Blanks end a word only outside parentheses: "uintProp a (1 = 1)" gives three words, the
      // last one with its blanks. The expression reader itself skips no blanks.
      while (i < text.size() && (depth > 0 || (text[i] != ' ' && text[i] != '\t'))) {
        if (text[i] == '"') return false;
        if (text[i] == '(') ++depth;
        if (text[i] == ')' && --depth < 0) return false;
        word += text[i++];
      }
      if (depth != 0) return false;
      args.push_back(word);
    }
    return true;
  }

  // The expressions the generator writes: numbers, "true"/"false", the two
  // functions, one comparison, all inside parentheses. NaN: the language
  // reports an error; nullopt: not a form this interpreter reads.
  std::optional<double> Expression(const std::string& text) {
    // The whole text has to be used up. With "(1)2" the reader stops behind the parenthesis and
    // the rest makes the result nullopt.
    size_t p = 0;
    const std::optional<double> v = Comparison(text, p);
    if (!v || p != text.size()) return std::nullopt;
    return v;
  }
  // Reads one operand, then at most one operator with a second operand. The position p moves
  // forward past what was read and never beyond the end of the text, which the compare calls rely
  // on.
  std::optional<double> Comparison(const std::string& t, size_t& p) {
    std::optional<double> a = Primary(t, p);
    if (!a) return a;
    // The language's equality is a single '='.
    static const char* const ops[] = {">=", "<=", "!=", "=", ">", "<"};
    // The two-character operators are tried first. If ">" came before ">=", "2>=1" would match ">"
    // and then find "=" where a number should stand.
    for (const char* op : ops) {
      if (t.compare(p, strlen(op), op) != 0) continue;
      p += strlen(op);
      const std::optional<double> b = Primary(t, p);
      if (!b) return b;
      // This has to come before the comparison itself: in C++ NaN differs from everything, so
      // "compareDriverBuild(6.14.10)!=0" would come out as true instead of as an error.
      if (std::isnan(*a) || std::isnan(*b)) return NAN;
      const std::string o(op);
      const bool r = o == ">=" ? *a >= *b : o == "<=" ? *a <= *b : o == "=" ? *a == *b : o == "!=" ? *a != *b
                   : o == ">"  ? *a > *b
                               : *a < *b;
      return r ? 1.0 : 0.0;
    }
    // Without an operator the operand itself is the result, so "if $memory" is true for a memory
    // other than 0.
    return a;
  }
  // Reads a parenthesised comparison, a function call, "true", "false" or a plain number.
  // Parentheses go back into Comparison, which is how "((1)=0)" is read.
  std::optional<double> Primary(const std::string& t, size_t& p) {
    if (p < t.size() && t[p] == '(') {
      ++p;
      std::optional<double> v = Comparison(t, p);
      if (!v || p >= t.size() || t[p] != ')') return std::nullopt;
      ++p;
      return v;
    }
    for (const char* fn : {"getOption(", "compareDriverBuild("}) {
      if (t.compare(p, strlen(fn), fn) != 0) continue;
      // The first closing parenthesis ends the call, so an argument is taken as plain text and
      // never as a nested expression.
      const size_t close = t.find(')', p);
      if (close == std::string::npos) return std::nullopt;
      const std::string arg = t.substr(p + strlen(fn), close - p - strlen(fn));
      p = close + 1;
      if (fn[0] == 'g') {
        // An option that has not been declared counts as 0 here, while "setOption" on such a name
        // fails the script.
        const Option* o = Find(arg);
        return o ? o->value : 0;
      }
      return CompareDriverBuild(arg);
    }
    // The comma operator moves the position first and then gives the value to return. Any letters
    // left behind the word are refused by the length check in Expression.
    if (t.compare(p, 4, "true") == 0) return p += 4, 1.0;
    if (t.compare(p, 5, "false") == 0) return p += 5, 0.0;
    size_t q = p;
    if (q < t.size() && t[q] == '-') ++q;
    // Remembers where the digits begin, so that a lone minus sign is not taken for a number.
    // Exponents are not read.
    const size_t digits = q;
    while (q < t.size() && (isdigit(static_cast<unsigned char>(t[q])) || t[q] == '.')) ++q;
    if (q == digits) return std::nullopt;
    const double v = strtod(t.substr(p, q - p).c_str(), nullptr);
    p = q;
    return v;
  }

  // Reads four numbers joined by dots from the start of the text and ignores what follows, so
  // "6.14.10.5303, GUID: x" gives 6, 14, 10 and 5303. "6.14.10" fails for want of a third dot.
  static bool Quad(const std::string& s, uint32 out[4]) {
    size_t p = 0;
    for (int i = 0; i < 4; ++i) {
      if (i > 0) {
        if (p >= s.size() || s[p] != '.') return false;
        ++p;
      }
      const size_t start = p;
      while (p < s.size() && isdigit(static_cast<unsigned char>(s[p]))) ++p;
      // The limit of ten digits fits 4294967295, the largest part the seeds use, and keeps stoull
      // far from the range where it would throw.
      if (p == start || p - start > 10) return false;
      out[i] = static_cast<uint32>(std::stoull(s.substr(start, p - start)));
    }
    return true;
  }
  // Gives -1, 0 or 1 for the build in the script against the adapter's driver, decided by the
  // first part that differs. For the driver 6.14.10.5303 the build 6.14.10.5302 gives -1 and
  // 31.0.15.3623 gives 1, because 31 is above 6.
  double CompareDriverBuild(const std::string& given) {
    uint32 a[4], b[4];
    if (!Quad(given, a) || !Quad(facts.driver, b)) return NAN;
    for (int i = 0; i < 4; ++i)
      if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
    return 0;
  }

  // With repeated names the first option is found, so "setOption" and "getOption" both work on
  // that one and later ones of the same name keep value 0. The pointer holds only until another
  // option is added.
  Option* Find(const std::string& name) {
    for (Option& o : state.options)
      if (o.name == name) return &o;
    return nullptr;
  }

  // Reads as many leading digits as fit and ignores the rest, giving 0 when there are none.
  // Without a "0x" the digits are decimal: "4150" is 4150 and not 0x4150, "10de" is 10, and "ffff"
  // is 0, which matches an adapter whose id is 0.
  static uint32 Id(const std::string& s) {
    uint64 v = 0;
    if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
      for (size_t i = 2; i < s.size() && isxdigit(static_cast<unsigned char>(s[i])); ++i)
        v = v * 16 + static_cast<uint64>(isdigit(static_cast<unsigned char>(s[i])) ? s[i] - '0' : (s[i] | 0x20) - 'a' + 10);
    } else {
      for (size_t i = 0; i < s.size() && isdigit(static_cast<unsigned char>(s[i])); ++i) v = v * 10 + (s[i] - '0');
    }
    return static_cast<uint32>(v);
  }

  // A numeric argument: a plain integer is exact, an expression truncates.
  std::optional<double> Numeric(const std::string& a) {
    // An argument in parentheses goes to the expression reader; anything else must be a number
    // from its first to its last character. "12x" or a function call without parentheres around it
    // is therefore not judged.
    if (!a.empty() && a[0] == '(') return Expression(a);
    char* end = nullptr;
    const double v = strtod(a.c_str(), &end);
    if (a.empty() || *end) return std::nullopt;
    return v;
  }

  // Carries out one command. What a word means depends on the innermost open block only: a
  // property goes to the current setting inside an option and to the device properties elsewhere.
  // Words that need a block they are not in fall through to the checks at the end.
  Verdict Command(const std::vector<std::string>& a) {
    const std::string& w = a[0];
    const size_t n = a.size() - 1;
    const bool inOption = !blocks.empty() && blocks.back() == 'o';
    const bool inVendor = !blocks.empty() && blocks.back() == 'v';
    if (w == "end") {
      if (n != 0) return Verdict::kUnknown;
      if (blocks.empty()) return Verdict::kFailed;
      // Leaving an option clears both indexes, so a later option cannot write into a setting of
      // this one by accident.
      if (blocks.back() == 'o') state.currentOption = state.currentSetting = -1;
      blocks.pop_back();
      return Verdict::kRan;
    }
    if (w == "setting" && inOption) {
      if (n != 1) return Verdict::kFailed;
      const std::optional<double> v = Numeric(a[1]);
      if (!v) return Verdict::kUnknown;
      if (std::isnan(*v)) return Verdict::kFailed;
      // Setting numbers are rounded to the nearest whole number, so "(1.6)" selects 2 and "(0.4)"
      // selects 0. Property values, in contrast, are cut towards zero.
      const double r = std::floor(*v + 0.5);
      // Beyond 64 the model gives no verdict, so it need not know the limit of the real manager.
      if (r < 0 || r > 64) return Verdict::kUnknown;
      state.currentSetting = static_cast<int>(r);
      Option& o = state.options[state.currentOption];
      // The list only grows. Going back to a lower number finds the earlier entry again and adds
      // to it.
      if (o.settings.size() <= static_cast<size_t>(r)) o.settings.resize(static_cast<size_t>(r) + 1);
      return Verdict::kRan;
    }
    // The order is fixed by its users: the position found here indexes the tables of kinds and
    // lists below, and 5 stands for the text property.
    static const char* const props[] = {"boolProp", "uintProp", "intProp", "sintProp", "floatProp", "stringProp"};
    int prop = -1;
    for (int i = 0; i < 6; ++i)
      if (w == props[i]) prop = i;
    // A text property inside an option skips this part, matches its own name in the last loop of
    // this method and so fails the script.
    if (prop >= 0 && !(inOption && prop == 5)) {
      if (n != 2) return Verdict::kFailed;
      // Inside an option a property needs a "setting" line before it; currentSetting is -1 until
      // then.
      if (inOption && state.currentSetting < 0) return Verdict::kFailed;
      Value value;
      if (prop == 5) {
        value.kind = kAnyTypeString;
        value.text = a[2];
      } else {
        const std::optional<double> v = a[2] == "true" ? 1.0 : a[2] == "false" ? 0.0 : Numeric(a[2]);
        if (!v) return Verdict::kUnknown;
        if (std::isnan(*v)) return Verdict::kFailed;
        // "uintProp" and "intProp" share the unsigned kind, so these two can overwrite each
        // other's device property.
        static const uint32 kinds[] = {kAnyTypeBoolean, kAnyTypeUint32, kAnyTypeUint32, kAnyTypeSint32, kAnyTypeFloat32};
        value.kind = kinds[prop];
        // A boolean is true for any value but 0. Integers are cut towards zero through a 64-bit
        // value, so both -2147483648 and 4294967295 fit before their low 32 bits are kept: "(2.7)"
        // gives 2, and "(-2.7)" gives -2, stored as 4294967294.
        if (prop == 0) value.bits = *v != 0;
        else if (prop == 4) value.number = static_cast<float32>(*v);
        else value.bits = static_cast<uint32>(static_cast<sint64>(std::trunc(*v)));
      }
      if (inOption) {
        static const int lists[] = {0, 1, 1, 2, 3};
        Option& o = state.options[state.currentOption];
        o.settings[state.currentSetting].assignments[lists[prop]].emplace_back(a[1], value);
      } else {
        // The property set keeps a property's kind: a value of another kind
        // for the same name is refused.
        const auto it = state.device.find(a[1]);
        if (it == state.device.end()) state.device[a[1]] = value;
        else if (it->second.kind == value.kind) it->second = value;
      }
      return Verdict::kRan;
    }
    if (w == "option") {
      if (n != 1) return Verdict::kFailed;
      // A name already in use adds another option and does not reopen the first.
      state.options.push_back({a[1], 0, {}});
      state.currentOption = static_cast<int>(state.options.size()) - 1;
      state.currentSetting = -1;
      blocks.push_back('o');
      return Verdict::kRan;
    }
    if (w == "vendor") {
      if (n < 2) return Verdict::kFailed;
      // The block is opened before anything is matched, so that its "end" has something to close
      // whether or not the vendor fits.
      blocks.push_back('v');
      // An empty current vendor makes the "card" lines of this block do nothing, which is what a
      // block for another vendor needs.
      state.currentVendor.clear();
      // Once a card has been found, later vendor blocks no longer change the vendor name. Until
      // then a later matching block replaces the name from an earlier one.
      if (state.cardFound) return Verdict::kRan;
      for (size_t i = 2; i < a.size(); ++i)
        if (Id(a[i]) == VendorId()) {
          state.currentVendor = state.cardVendor = a[1];
          vars["cardVendor"] = a[1];
        }
      return Verdict::kRan;
    }
    if (w == "card" && inVendor) {
      if (n != 2) return Verdict::kFailed;
      // The number of arguments is checked before this, so a malformed card line fails the script
      // even in a block that does not match.
      if (state.currentVendor.empty() || state.cardFound) return Verdict::kRan;
      if (Id(a[1]) != DeviceId()) return Verdict::kRan;
      state.cardFound = true;
      state.cardName = a[2];
      // The variables change together with the state, so conditions and info lines further down
      // see the match while earlier ones saw "0".
      vars["isCardFound"] = "1";
      vars["cardName"] = a[2];
      return Verdict::kRan;
    }
    if (w == "setOption") {
      if (n != 2) return Verdict::kFailed;
      const std::optional<double> v = Numeric(a[2]);
      if (!v) return Verdict::kUnknown;
      if (std::isnan(*v)) return Verdict::kFailed;
      Option* o = Find(a[1]);
      if (!o) return Verdict::kFailed;
      // Rounded to the nearest whole number like a setting number: "(1.6)" stores 2.
      o->value = static_cast<uint32>(static_cast<sint32>(std::floor(*v + 0.5)));
      return Verdict::kRan;
    }
    if (w == "logSystemInfo") {
      if (n != 1) return Verdict::kFailed;
      state.info.push_back(a[1]);
      return Verdict::kRan;
    }
    // Every word the generator writes is above; a cut one is no command.
    static const char* const known[] = {"option", "vendor", "card", "setting", "setOption", "logSystemInfo", "end"};
    // A known word arrives here when its block is not open, such as "card" outside a vendor block
    // or "setting" outside an option.
    for (const char* k : known)
      if (w == k) return Verdict::kFailed;
    // Any beginning of a command counts as a failure, which covers scripts cut in the middle of a
    // word: "opt" fails. "options" or "nonsense" is no such beginning and ends as kUnknown.
    for (const char* k : known)
      if (strncmp(k, w.c_str(), w.size()) == 0) return Verdict::kFailed;
    for (const char* k : props)
      if (strncmp(k, w.c_str(), w.size()) == 0) return Verdict::kFailed;
    return Verdict::kUnknown;
  }

  Facts facts;
  std::map<std::string, std::string> vars;
  std::vector<char> blocks;  // 'o' option, 'v' vendor
  std::vector<Condition> conditions;
};

// ---------------------------------------------------------------- seeded scripts

class Scripts {
 public:
  // One generator object feeds all choices, so adding or removing a single Pick changes everything
  // that follows for a given seed. The standard fixes the engine's numbers but not the
  // distribution's, so a seed may give another script with another standard library.
  explicit Scripts(uint32 seed) : rng(seed) {}
  int Pick(int low, int high) { return std::uniform_int_distribution<int>(low, high)(rng); }

  Facts MakeFacts() {
    static const uint32 vendors[] = {0x10de, 0x1002, 0x8086, 0x4a51, 0x0000, 0xffff};
    static const uint32 devices[] = {0x0040, 0x4150, 0x0000, 0xffff, 0x0d39};
    // "6.14.10" makes every driver comparison that is evaluated fail, and 5302 to 5304 lie around
    // the build used most in the scripts.
    static const char* const drivers[] = {"6.14.10.5303, GUID: {a-b}", "6.14.10.5302, GUID: x", "6.14.10.5304",
                                          "31.0.15.3623, GUID: x", "4294967295.0.0.0, GUID: x", "6.14.10"};
    // 63, 64 and 65 lie around the limit 64 used in the conditions, so an operator that is off by
    // one shows up.
    static const float32 memories[] = {0, 31.5f, 63, 64, 65, 1.0e6f};
    Facts f;
    f.vendor = vendors[Pick(0, 5)];
    f.device = devices[Pick(0, 4)];
    // One adapter in ten gets the short chipset text.
    f.shortChipset = Pick(0, 9) == 0;
    f.driver = drivers[Pick(0, 5)];
    f.textureMemory = memories[Pick(0, 5)];
    f.memory = memories[Pick(0, 5)];
    f.pixelMajor = static_cast<float32>(Pick(0, 3));
    f.description = Pick(0, 1) ? "Card A" : "Card B";
    return f;
  }

  std::string Script() {
    std::string s;
    if (Pick(0, 1)) s += "# rules for the seeded adapters\n";
    const int blocks = Pick(2, 9);
    for (int b = 0; b < blocks; ++b) Block(s, 0);
    const int end = Pick(0, 9);
    // Seven scripts in ten end with the unsigned 0 that makes an adapter usable. The others store
    // a signed 0, a 0 that depends on the driver being 6.14.10.5303, or nothing at all.
    if (end < 7) s += "uintProp configParserErrorCode 0\n";
    else if (end == 7) s += "sintProp configParserErrorCode 0\n";
    else if (end == 8) s += "uintProp configParserErrorCode (compareDriverBuild(6.14.10.5303)!=0)\n";
    return s;
  }

 private:
  std::string Option() {
    // With so few names, repeated options and references to options not declared yet are common.
    // "Level" is listed twice to come up more often.
    static const char* const names[] = {"Level", "Shadows", "Mode", "Level"};
    return names[Pick(0, 3)];
  }
  std::string Fact() {
    // The braced form gives the bare number, so conditions are also written without any
    // parentheses.
    static const char* const facts[] = {"$textureMemory", "$memory", "$maxPixelProgramVersionMajor", "$isCardFound",
                                        "${textureMemory}"};
    return facts[Pick(0, 4)];
  }
  std::string Limit() {
    static const char* const limits[] = {"0", "31.5", "63", "64", "1000000", "-1"};
    return limits[Pick(0, 5)];
  }
  std::string Op() {
    static const char* const ops[] = {">=", "<", "=", "!=", ">", "<="};
    return ops[Pick(0, 5)];
  }
  std::string Build() {
    static const char* const builds[] = {"6.14.10.5303", "6.14.10.5302", "6.14.10.5304", "31.0.15.3623",
                                         "4294967295.0.0.0", "6.14.10", "0.0.0.0"};
    return builds[Pick(0, 6)];
  }
  // Three forms compare a fact, a driver build or an option with a number; the last is a fact by
  // itself, true when it is not 0.
  std::string Condition() {
    switch (Pick(0, 3)) {
      case 0: return "(" + Fact() + Op() + Limit() + ")";
      case 1: return "(compareDriverBuild(" + Build() + ")" + Op() + std::to_string(Pick(-1, 1)) + ")";
      case 2: return "(getOption(" + Option() + ")" + Op() + std::to_string(Pick(0, 3)) + ")";
      default: return Fact();
    }
  }
  // Writes one id in four spellings. For 0x10de they are 0x10de, 0X10DE, 4318 and 10de; the first
  // three match the adapter and the last reads as 10.
  std::string IdText(uint32 id) {
    char buffer[32];
    switch (Pick(0, 3)) {
      case 0: snprintf(buffer, sizeof buffer, "0x%04x", id); break;
      case 1: snprintf(buffer, sizeof buffer, "0X%04X", id); break;
      case 2: snprintf(buffer, sizeof buffer, "%u", id); break;
      default: snprintf(buffer, sizeof buffer, "%04x", id); break;  // decimal digits at its start
    }
    return buffer;
  }
  // The kinds are 0 for a boolean, 4 for a float and anything else for an integer, as Assignment
  // passes them.
  std::string Value(int kind) {
    switch (kind) {
      case 0: {
        static const char* const v[] = {"true", "false", "1", "0", "(getOption(Level)>=1)"};
        return v[Pick(0, 4)];
      }
      case 4: {
        static const char* const v[] = {"2.5", "-0.25", "0", "$memory", "(compareDriverBuild(6.14.10.5303))"};
        return v[Pick(0, 4)];
      }
      default: {
        // The bounds of both 32-bit types are here, and 16777217, the first whole number a float32
        // cannot hold: a value that passed through one would come back as 16777216.
        static const char* const v[] = {"0",      "7",          "4294967295", "-2147483648", "16777217",
                                        "(2.7)",  "(-2.7)",     "$textureMemory", "(getOption(Mode))",
                                        "(compareDriverBuild(" "6.14.10.5303" "))"};
        return v[Pick(0, 9)];
      }
    }
  }
  std::string Assignment(bool inOption) {
    static const char* const cmds[] = {"boolProp", "uintProp", "intProp", "sintProp", "floatProp"};
    // Three names for five kinds make the same property turn up again with another kind, which
    // tests the rule that the first kind stays.
    static const char* const props[] = {"p", "q", "deviceVsynch"};
    const int kind = Pick(0, 4);
    const int value = kind == 0 ? 0 : kind == 4 ? 4 : 1;
    std::string line = std::string(inOption ? "    " : "") + cmds[kind] + " " + props[Pick(0, 2)] + " " + Value(value);
    if (Pick(0, 7) == 0) line += "  # note";
    return line + "\n";
  }

  // Appends one random piece of script, by shares of a hundred: 30 options, 15 vendors, 13
  // setOption lines, 10 device properties, 8 info lines, 19 conditions and 5 wrong lines.
  // Conditions call it again one level deeper; at depth 3 their share goes to the wrong lines,
  // which ends the recursion.
  void Block(std::string& s, int depth) {
    const int r = Pick(0, 99);
    if (r < 30) {
      s += "option " + Option() + "\n";
      for (int i = Pick(1, 7); i > 0; --i) {
        // The count runs down, so a block of 1, 4 or 7 assignments starts with a "setting" line
        // for certain. One of 2, 3, 5 or 6 may begin with a property that has no setting yet,
        // which must fail.
        if (i % 3 == 1 || Pick(0, 2) == 0) {
          static const char* const numbers[] = {"0", "1", "2", "3", "(1.6)", "(0.4)", "(getOption(Level))"};
          s += "  setting " + std::string(numbers[Pick(0, 6)]) + "\n";
        }
        s += Assignment(true);
      }
      s += "end\n";
    } else if (r < 45) {
      static const uint32 vendors[] = {0x10de, 0x1002, 0x8086, 0x4a51, 0x0000, 0xffff};
      static const uint32 devices[] = {0x0040, 0x4150, 0x0000, 0xffff, 0x0d39};
      s += "vendor V" + std::to_string(Pick(0, 9));
      for (int i = Pick(1, 3); i > 0; --i) s += " " + IdText(vendors[Pick(0, 5)]);
      s += "\n";
      for (int i = Pick(0, 3); i > 0; --i) {
        // Half of the names are quoted and hold a blank, so that they are one argument only if the
        // quotes are honoured.
        const std::string name = Pick(0, 1) ? "C" + std::to_string(Pick(0, 99)) : "\"Card " + std::to_string(Pick(0, 9)) + "\"";
        s += "  card " + IdText(devices[Pick(0, 4)]) + " " + name + "\n";
      }
      s += "end\n";
    } else if (r < 58) {
      static const char* const values[] = {"0", "1", "2", "3", "(1.6)", "(getOption(Mode)+0)"};
      // One line in ten names an option that no script declares, which fails the run if the line
      // is reached.
      s += "setOption " + (Pick(0, 9) ? Option() : std::string("Missing")) + " " + values[Pick(0, 4)] + "\n";
    } else if (r < 68) {
      s += Assignment(false);
    } else if (r < 76) {
      // The third text is not in quotes and its value, such as "Card A", holds a blank. The
      // command then has two arguments and fails. In the second text the unbraced name gives
      // "found (1)" or "found (0)".
      static const char* const texts[] = {"\"card ${cardName} of ${cardVendor}\"", "\"found $isCardFound\"",
                                          "${cardNameText}", "\"memory ${memory}\""};
      s += "logSystemInfo " + std::string(texts[Pick(0, 3)]) + "\n";
    } else if (r < 95 && depth < 3) {
      s += "if " + Condition() + "\n";
      for (int i = Pick(1, 2); i > 0; --i) Block(s, depth + 1);
      for (int e = Pick(0, 2); e > 0; --e) {
        s += "elseif " + Condition() + "\n";
        Block(s, depth + 1);
      }
      if (Pick(0, 1)) {
        s += "else\n";
        Block(s, depth + 1);
      }
      s += "endif\n";
    } else {
      // These lines fail or are not judged when they run. In a branch that is skipped they must
      // have no effect at all.
      static const char* const wrong[] = {"nonsense 1", "card 0x0040 Stray", "setting 1", "end",
                                          "setOption Level", "option", "vendor V1", "logSystemInfo a b"};
      s += std::string(wrong[Pick(0, 7)]) + "\n";
    }
  }

  std::mt19937 rng;
};

// ---------------------------------------------------------------- the real side

class GraphicsRulesModelTest : public commontest::ConfigManagerTestBase {
 protected:
  GraphicsRulesModelTest() : ConfigManagerTestBase("prog -writeLog:off") {}
  void SetUp() override {
    // The process id keeps test processes that run at the same time out of each other's folder.
    root = fs::temp_directory_path() / ("kvrulesmodel" + std::to_string(::getpid()));
    fs::create_directories(root / "Logs");
    folders.rules = {(root / "Graphics Rules.sgr").string()};
    folders.logs = (root / "Logs").string() + "/";
    // The table is handed over by address and has to live as long as it is in use. One test
    // changes folders.rules after this call and counts on the manager seeing the new path.
    JQSetDataFolders(&folders);
    ASSERT_NO_FATAL_FAILURE(StartManager());
  }
  void TearDown() override {
    // Taken down in the reverse order: the manager stops before its folder table is withdrawn, and
    // the files go last. The error code form of remove_all keeps a failed removal from throwing
    // here.
    StopManager();
    JQSetDataFolders(nullptr);
    std::error_code ec;
    fs::remove_all(root, ec);
  }

  // Binary mode keeps the line ends and zero bytes of a script exactly as given. The stream is a
  // temporary, so the file is closed before the manager reads it.
  void WriteScript(const std::string& text) { std::ofstream(root / "Graphics Rules.sgr", std::ios::binary) << text; }

  // Builds a new record from the facts. The interpreter gets the same facts directly, so the ids
  // must survive the trip through the chipset text.
  static std::unique_ptr<cKVDeviceConfiguration> RecordOf(const Facts& f) {
    auto r = std::make_unique<cKVDeviceConfiguration>();
    r->mnDeviceIndex = 0;
    r->mTexts[kKVTextCardName].AssignCString(f.description.c_str());
    cJQString chipset;
    if (f.shortChipset) chipset.AssignCString("Vendor: 10de, Device: 0040");
    else chipset.Format("Vendor: %04x, Device: %04x, Board: %08x, Chipset: %04x", f.vendor, f.device, 0u, 0u);
    r->mTexts[kKVTextCardChipset] = chipset;
    r->mTexts[kKVTextDriverVersion].AssignCString(f.driver.c_str());
    r->mTexts[kKVTextComputerName].AssignCString("box");
    r->mNumbers[kKVNumTextureMemory] = f.textureMemory;
    r->mNumbers[kKVNumMemory] = f.memory;
    r->mNumbers[kKVNumPixelMajor] = f.pixelMajor;
    r->Reset();
    // The record text is built last, from the finished fields. Tests that change the index or a
    // text afterwards call this again.
    r->BuildRecordText();
    return r;
  }

  // Runs the script on a fresh record: the error text, or nullopt.
  std::optional<std::string> Run(cKVDeviceConfiguration& record) {
    // Only the parser's own error is turned into a text. Any other exception passes through and
    // fails the test, so a broken script has to end in this one type.
    try {
      manager->RunRulesScript(record);
    } catch (const nJQCommandParser::cError& e) {
      return std::string(e.GetText());
    }
    return std::nullopt;
  }

  static Value Read(const AnyValue& v) {
    Value out;
    out.kind = v.GetTypeId();
    // The type id decides which cast is valid. Signed values are stored by their bits, as the
    // model does, so -1 becomes 4294967295 on both sides.
    switch (out.kind) {
      case kAnyTypeBoolean: out.bits = static_cast<const AnyBoolean&>(v).Get(); break;
      case kAnyTypeUint32: out.bits = static_cast<const AnyUint32&>(v).Get(); break;
      case kAnyTypeSint32: out.bits = static_cast<uint32>(static_cast<const AnySint32&>(v).Get()); break;
      case kAnyTypeFloat32: out.number = static_cast<const AnyFloat32&>(v).Get(); break;
      case kAnyTypeString: out.text = static_cast<const AnyString&>(v).GetText(); break;
      default: break;
    }
    return out;
  }

  static std::string Describe(const Value& v) {
    return "kind " + std::to_string(v.kind) + " bits " + std::to_string(v.bits) + " number " +
           std::to_string(v.number) + " text '" + v.text + "'";
  }

  static std::string Describe(const Facts& f) {
    char buffer[256];
    snprintf(buffer, sizeof buffer, "vendor %04x device %04x%s driver '%s' texture %g memory %g pixel %g", f.vendor,
             f.device, f.shortChipset ? " (short chipset)" : "", f.driver.c_str(), f.textureMemory, f.memory,
             f.pixelMajor);
    return buffer;
  }

  // The record after the run against the interpreter's state.
  static void Expect(cKVDeviceConfiguration& real, const State& want) {
    // Used after failed runs as well, so it also checks that the lines before the fault had their
    // effect and the ones after it had none.
    EXPECT_EQ(real.mbCardFound, want.cardFound);
    EXPECT_EQ(std::string(real.msCardName.ToChar()), want.cardName);
    EXPECT_EQ(std::string(real.msCardVendor.ToChar()), want.cardVendor);
    std::vector<std::string> info;
    for (const cJQString& s : real.mInfoLines) info.emplace_back(s.ToChar());
    EXPECT_EQ(info, want.info);
    // A size that differs ends this method at once, as the loops below index both sides by the
    // expected size. ASSERT leaves this method only; the calling test looks at HasFailure itself.
    ASSERT_EQ(real.mOptions.size(), want.options.size());
    for (size_t i = 0; i < want.options.size(); ++i) {
      const cKVConfigOption& r = real.mOptions[i];
      const Option& w = want.options[i];
      SCOPED_TRACE("option " + w.name);
      EXPECT_EQ(std::string(r.msName.ToChar()), w.name);
      EXPECT_EQ(r.mnValue, w.value);
      ASSERT_EQ(r.mSettings.size(), w.settings.size());
      for (size_t s = 0; s < w.settings.size(); ++s) {
        const cKVConfigSetting& rs = r.mSettings[s];
        const Setting& ws = w.settings[s];
        ASSERT_EQ(rs.mBools.size(), ws.assignments[0].size()) << "setting " << s;
        ASSERT_EQ(rs.mUints.size(), ws.assignments[1].size()) << "setting " << s;
        ASSERT_EQ(rs.mSints.size(), ws.assignments[2].size()) << "setting " << s;
        ASSERT_EQ(rs.mFloats.size(), ws.assignments[3].size()) << "setting " << s;
        for (size_t k = 0; k < rs.mBools.size(); ++k) {
          EXPECT_EQ(std::string(rs.mBools[k].first.ToChar()), ws.assignments[0][k].first);
          EXPECT_EQ(rs.mBools[k].second ? 1u : 0u, ws.assignments[0][k].second.bits);
        }
        for (size_t k = 0; k < rs.mUints.size(); ++k) {
          EXPECT_EQ(std::string(rs.mUints[k].first.ToChar()), ws.assignments[1][k].first);
          EXPECT_EQ(rs.mUints[k].second, ws.assignments[1][k].second.bits);
        }
        for (size_t k = 0; k < rs.mSints.size(); ++k) {
          EXPECT_EQ(std::string(rs.mSints[k].first.ToChar()), ws.assignments[2][k].first);
          EXPECT_EQ(static_cast<uint32>(rs.mSints[k].second), ws.assignments[2][k].second.bits);
        }
        for (size_t k = 0; k < rs.mFloats.size(); ++k) {
          EXPECT_EQ(std::string(rs.mFloats[k].first.ToChar()), ws.assignments[3][k].first);
          // Compared for exact equality, since both sides should store the same float32 and not
          // merely a near one.
          EXPECT_EQ(rs.mFloats[k].second, ws.assignments[3][k].second.number);
        }
      }
    }
    std::map<std::string, Value> got;
    cJQString key;
    AnyValue* value = nullptr;
    // The real properties are copied into a map first, so that the two sets can be compared in
    // both directions: wanted but missing here, and present but not wanted in the last loop.
    for (bool more = real.mDeviceProperties.GetFirst(&key, &value); more;
         more = real.mDeviceProperties.GetNext(&key, &value))
      got[key.ToChar()] = Read(*value);
    for (const auto& [k, v] : want.device) {
      const auto it = got.find(k);
      if (it == got.end()) {
        ADD_FAILURE() << "device property missing: " << k;
        continue;
      }
      EXPECT_EQ(it->second, v) << k << ": " << Describe(it->second) << " want " << Describe(v);
    }
    for (const auto& [k, v] : got)
      if (!want.device.count(k)) ADD_FAILURE() << "device property not expected: " << k;
  }

  // The usable verdict the manager gives after a run.
  static bool Usable(const State& s) {
    // The property must exist, be unsigned and be 0. Whether the run failed plays no part: a
    // script that stored the 0 and broke later still leaves the adapter usable.
    const auto it = s.device.find("configParserErrorCode");
    return it != s.device.end() && it->second.kind == kAnyTypeUint32 && it->second.bits == 0;
  }

  fs::path root;
  commontest::RulesFolderTable folders;
};

// Seeded scripts over seeded facts, the real run against the interpreter.
TEST_F(GraphicsRulesModelTest, SeededScriptsAgreeWithThePlainInterpreter) {
  int judged = 0;
  for (uint32 seed = 1; seed <= 400; ++seed) {
    // The script is drawn before the facts from the same generator. Swapping the two calls would
    // change both for every seed.
    Scripts gen(seed);
    const std::string script = gen.Script();
    const Facts facts = gen.MakeFacts();
    SCOPED_TRACE("seed " + std::to_string(seed) + " " + Describe(facts) + "\n" + script);
    Interpreter model(facts);
    const Verdict verdict = model.Run(script);
    WriteScript(script);
    auto record = RecordOf(facts);
    const std::optional<std::string> error = Run(*record);
    // Placed after the real run, so that a script the model cannot judge is still executed and has
    // to return.
    if (verdict == Verdict::kUnknown) continue;
    ++judged;
    EXPECT_EQ(error.has_value(), verdict == Verdict::kFailed) << (error ? *error : "ran");
    SCOPED_TRACE(error ? "error: " + *error : std::string("ran"));
    Expect(*record, model.state);

    std::vector<std::unique_ptr<cKVDeviceConfiguration>> records;
    records.push_back(RecordOf(facts));
    // Runs the same script a second time over a new record, now by the manager's full path, which
    // takes over the records and decides whether the adapter is valid.
    manager->ConfigureRecords(std::move(records));
    EXPECT_EQ(manager->IsDeviceValid(0), Usable(model.state));
    // Stops at the first seed that fails, so the output shows one script and not hundreds.
    if (::testing::Test::HasFailure()) return;
  }
  // Guards the test itself: if the generator drifted towards scripts the model cannot judge, the
  // loop would pass while comparing little.
  EXPECT_GT(judged, 300);
}

// Every seeded script cut at every length: the run either ends in a script
// error or agrees with the interpreter, and never takes the adapter as usable
// unless the error code line made it whole into the text.
TEST_F(GraphicsRulesModelTest, ScriptsCutAtEveryLength) {
  for (uint32 seed = 1000; seed < 1008; ++seed) {
    Scripts gen(seed);
    const std::string script = gen.Script();
    const Facts facts = gen.MakeFacts();
    // Starts with the empty script and ends with the whole one. The cuts fall inside words,
    // quotes, numbers and open blocks, which the choices of the generator alone do not produce.
    for (size_t length = 0; length <= script.size(); ++length) {
      const std::string cut = script.substr(0, length);
      SCOPED_TRACE("seed " + std::to_string(seed) + " " + Describe(facts) + " cut at " + std::to_string(length) + "\n" + cut);
      Interpreter model(facts);
      const Verdict verdict = model.Run(cut);
      WriteScript(cut);
      auto record = RecordOf(facts);
      const std::optional<std::string> error = Run(*record);
      if (verdict != Verdict::kUnknown) {
        EXPECT_EQ(error.has_value(), verdict == Verdict::kFailed) << (error ? *error : "ran");
        Expect(*record, model.state);
      }
      if (::testing::Test::HasFailure()) return;
    }
  }
}

// Scripts broken on purpose: each fails with a script error (or runs, where
// the language allows it), keeps what its lines did before the fault, and
// leaves the adapter usable only when the error code 0 was stored before it.
TEST_F(GraphicsRulesModelTest, BrokenScriptsFailCleanly) {
  // Put behind a fault, this line must not run, so the adapter stays unusable; put before it, the
  // stored 0 remains. Its place in a script thus shows where the run stopped.
  const std::string ok = "uintProp configParserErrorCode 0\n";
  // None of these 300 options is ended, so each one opens inside the one before; the table below
  // expects 256 of them to be kept.
  const std::string deepOptions = [] {
    std::string s;
    for (int i = 0; i < 300; ++i) s += "option O" + std::to_string(i) + "\n";
    return s;
  }();
  // Conditions are closed properly here and are expected to run at a depth of 300, unlike the
  // option blocks.
  const std::string deepConditions = [] {
    std::string s;
    for (int i = 0; i < 300; ++i) s += "if (1)\n";
    s += "uintProp a 1\n";
    for (int i = 0; i < 300; ++i) s += "endif\n";
    return s;
  }();
  // The expectations are written out by hand and the interpreter is not used. error, options and
  // hasA are checked on a direct run, usable on a second run through ConfigureRecords.
  struct Case {
    const char* what;
    std::string script;
    bool error;
    bool usable;
    size_t options;
    bool hasA;  // device property "a" was written
  };
  // As an example, the first row stores the 0, then leaves its option open: the run reports an
  // error, yet the adapter is usable, one option exists and "a" was never written.
  const Case cases[] = {
      {"option block never ended", ok + "option A\nsetting 0\nuintProp p 1\n", true, true, 1, false},
      // Inside the block the error code line is one of the setting's.
      {"option block never ended, code after it", "option A\nsetting 0\n" + ok, true, false, 1, false},
      {"vendor block never ended", "uintProp a 1\nvendor V 0x10de\ncard 0x0040 C\n", true, false, 0, true},
      {"condition never ended", "if (1)\nuintProp a 1\n", true, false, 0, true},
      {"false condition never ended", ok + "if (0)\nuintProp a 1\n", true, true, 0, false},
      {"endif without if", "uintProp a 1\nendif\n" + ok, true, false, 0, true},
      {"else without if", "else\n" + ok, true, false, 0, false},
      {"end without a block", "uintProp a 1\nend\n" + ok, true, false, 0, true},
      {"block ended inside a condition", "option A\nif (1)\nend\nendif\n" + ok, false, true, 1, false},
      {"unknown keyword", "uintProp a 1\noptions A\n" + ok, true, false, 0, true},
      {"keyword in capitals is the same command", "OPTION A\nSETTING 0\nEND\nuintProp a 1\n" + ok, false, true, 1,
       true},
      {"bad setting number", "option A\nsetting one\nend\n" + ok, true, false, 1, false},
      {"setting past the range", "option A\nsetting 100000000\nend\n" + ok, true, false, 1, false},
      {"setting of a vector", "option A\nsetting (1,2)\nend\n" + ok, true, false, 1, false},
      {"setting dividing by zero", "option A\nsetting (1/0)\nend\n" + ok, true, false, 1, false},
      {"bad number in a property", "uintProp a 1\noption A\nsetting 0\nuintProp p 12x\nend\n" + ok, true, false, 1,
       true},
      {"setOption without a number", "option A\nend\nsetOption A\n" + ok, true, false, 1, false},
      {"vendor without ids", "vendor V\nend\n" + ok, true, false, 0, false},
      {"card with a missing name", "vendor V 0x10de\ncard 0x0040\nend\n" + ok, true, false, 0, false},
      {"card outside a vendor block", "card 0x0040 C\n" + ok, true, false, 0, false},
      {"setting outside an option block", "setting 0\n" + ok, true, false, 0, false},
      {"driver build of three numbers", "uintProp a (compareDriverBuild(6.14.10))\n" + ok, true, false, 0, false},
      {"driver build without the closing parenthesis", "uintProp a (compareDriverBuild(6.14.10.5303)\n" + ok, true,
       false, 0, false},
      {"unknown variable", "uintProp a $noSuchFact\n" + ok, true, false, 0, false},
      {"a lone dollar", "uintProp a $\n" + ok, true, false, 0, false},
      // The refused line adds no option of its own.
      {"blocks nested past the limit", deepOptions + ok, true, false, 256, false},
      {"conditions nested deeply", deepConditions + ok, false, true, 0, true},
      {"line past the substitution buffer", "uintProp a " + std::string(3000, ' ') + "$memory\n" + ok, true, false,
       0, false},
      {"long names", "option " + std::string(5000, 'n') + "\nsetting 0\nuintProp " + std::string(5000, 'p') +
           " 1\nend\nuintProp a 1\n" + ok, false, true, 1, true},
      // A damaged file is refused before any of its lines runs.
      {"NUL byte in a line", "uintProp a 1\n" + std::string("uintProp b \0 1\n", 15) + ok, true, false, 0, false},
      {"CR line ends", "option A\rsetting 0\ruintProp p 1\rend\ruintProp a 1\r" + ok, false, true, 1, true},
      {"CR LF line ends", "option A\r\nsetting 0\r\nend\r\nuintProp a 1\r\n" + ok, false, true, 1, true},
      {"error code stored as a signed value", "sintProp configParserErrorCode 0\n", false, false, 0, false},
      {"error code stored as a float", "floatProp configParserErrorCode 0\n", false, false, 0, false},
      {"error code not zero", "uintProp configParserErrorCode 2\n", false, false, 0, false},
      {"error code set back to 1 after 0", ok + "uintProp configParserErrorCode 1\n", false, false, 0, false},
      {"error code from an expression", "uintProp configParserErrorCode (1-1)\n", false, true, 0, false},
      {"empty script", "", false, false, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteScript(c.script);
    // One fixed adapter that the vendor and card lines of the table match, with a complete driver
    // version, so that a failure comes from the script and not from the facts.
    Facts facts;
    facts.vendor = 0x10de;
    facts.device = 0x0040;
    facts.driver = "6.14.10.5303, GUID: x";
    facts.memory = 64;
    auto record = RecordOf(facts);
    const std::optional<std::string> error = Run(*record);
    EXPECT_EQ(error.has_value(), c.error) << (error ? *error : "ran");
    EXPECT_EQ(record->mOptions.size(), c.options);
    EXPECT_EQ(record->mDeviceProperties.HasValue("a"), c.hasA);

    std::vector<std::unique_ptr<cKVDeviceConfiguration>> records;
    records.push_back(RecordOf(facts));
    manager->ConfigureRecords(std::move(records));
    EXPECT_EQ(manager->IsDeviceValid(0), c.usable);
    const cKVDeviceConfiguration& configured = *manager->GetRecords()[0];
    // Both must be back at -1 even when the script failed inside an open block.
    EXPECT_EQ(configured.mnCurrentOption, -1);
    EXPECT_EQ(configured.mnCurrentSetting, -1);
    // A usable adapter's options start at the values the script left.
    if (c.usable) {
      for (const cKVConfigOption& o : configured.mOptions) EXPECT_EQ(o.mnDefault, o.mnValue);
    }
  }
}

// Adapters whose devices are plain device objects; every creation is
// recorded and succeeds unless the adapter refuses multisampling.
class CreationDouble final : public cKVDeviceGraphics {
 public:
  // The arguments of one creation call, kept for the test to compare with the rules.
  struct Creation {
    uint32 adapter, backBuffers, msType, msQuality, flags;
  };
  CreationDouble() {
    for (int i = 0; i < 2; ++i) {
      devices.push_back(new cJQGraphic4Device(nullptr));
      // The double holds a reference of its own to each device and gives it back in the
      // destructor.
      devices.back()->AddRef();
    }
  }
  ~CreationDouble() override {
    for (cJQGraphic4Device* d : devices) d->Release();
  }
  uint32 GetAdapterCount() override { return static_cast<uint32>(devices.size()); }
  cJQGraphic4Device* GetDevice(uint32 adapter) override { return adapter < devices.size() ? devices[adapter] : nullptr; }
  void GetSettings(cJQGraphic4Device* device, cJQGraphic4DeviceSettings* out) override { device->GetSettings(out); }
  cIJQGraphic4PixelFormat* GetCurrentDisplayFormat(cJQGraphic4Device*) override { return nullptr; }
  cIJQGraphic4PixelFormat* GetColorFormat() override { return nullptr; }
  cIJQGraphic4PixelFormat* GetDepthFormat() override { return nullptr; }
  void PlaceOutputWindow(cJQGraphic4Device*, uint32, uint32) override {}
  bool CreateWindowedDevice(uint32 adapter, cIJQGraphic4PixelFormat*, cIJQGraphic4PixelFormat*, uint32 backBuffers,
                            uint32 msType, uint32 msQuality, uint32 flags) override {
    // Recorded before the answer is known, so a refused attempt is in the list too. The test reads
    // the first entry, which is the attempt with the settings as the rules ask for them.
    created.push_back({adapter, backBuffers, msType, msQuality, flags});
    // Refuses any multisampled device while multisample is false; a creation with type 0 still
    // succeeds.
    return msType == 0 || multisample;
  }
  bool ConnectDevicesChanged(cIJQAttributeObject*, bool) override { return true; }

  std::vector<cJQGraphic4Device*> devices;
  std::vector<Creation> created;
  bool multisample = true;
};

// Seeded rules whose option settings give the four creation properties in
// every kind and at their boundaries, applied by the real manager and read
// by the real device creation over seeded starting settings, against the
// creation rules: a property of the wrong kind or absent takes its default.
TEST_F(GraphicsRulesModelTest, SeededRulesGiveTheDeviceCreationSettings) {
  CreationDouble graphics;
  cKVConfigDeviceSettings* settings = new cKVConfigDeviceSettings();
  settings->AddRef();
  settings->UseGraphics(&graphics);
  cIJQPropertyMapString& global = *service;
  struct Prop {
    const char* name;
    int kind;  // 0 bool, 1 uint, 2 sint, 3 float, -1 absent
    uint32 value;
  };
  for (uint32 seed = 1; seed <= 200; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    auto pick = [&](int low, int high) { return std::uniform_int_distribution<int>(low, high)(rng); };
    // The order matters: read() below finds the properties by these positions. The kinds given
    // here are the ones the creation accepts.
    Prop props[] = {{"deviceVsynch", 0, 0}, {"antialiasingSupport", 1, 0}, {"antialiasingQuality", 1, 0},
                    {"dynamicRenderStrategy", 1, 0}};
    std::string script = "option Device\nsetting 1\n";
    static const char* const cmds[] = {"boolProp", "uintProp", "sintProp", "floatProp"};
    static const uint32 values[] = {0, 1, 2, 3, 4294967295u};
    for (Prop& p : props) {
      // Mostly the kind the creation reads; now and then another or none.
      const int r = pick(0, 9);
      // Seven in ten keep their kind and one in ten is left out. The other two draw a kind at
      // random, which may be the right one again.
      p.kind = r < 7 ? p.kind : r == 9 ? -1 : pick(0, 3);
      // Floats leave out 4294967295, which a float32 cannot hold exactly.
      p.value = p.kind == 0 ? static_cast<uint32>(pick(0, 1)) : values[pick(0, p.kind == 3 ? 3 : 4)];
      if (p.kind >= 0) script += std::string(cmds[p.kind]) + " " + p.name + " " + std::to_string(p.value) + "\n";
    }
    // Selects setting 1, where the script put the properties; setting 0 exists but is empty.
    script += "end\nsetOption Device 1\nuintProp configParserErrorCode 0\n";
    SCOPED_TRACE(script);
    WriteScript(script);
    // The property set outlives a seed. Without this, a property left out now would still have the
    // value of an earlier seed instead of its default.
    for (const Prop& p : props) global.RemoveValue(p.name);
    std::vector<std::unique_ptr<cKVDeviceConfiguration>> records;
    Facts facts;
    facts.driver = "6.14.10.5303, GUID: x";
    records.push_back(RecordOf(facts));
    manager->ConfigureRecords(std::move(records));
    ASSERT_TRUE(manager->IsDeviceValid(0));
    manager->ApplyDevice(0);

    cJQGraphic4DeviceSettings start;
    start.backBufferCount = static_cast<uint32>(pick(0, 3));
    // Random low bits show that creation changes only the flags it is meant to change and passes
    // on the others.
    start.flags = static_cast<uint32>(rng()) & 0x7f;
    const uint32 adapter = static_cast<uint32>(pick(0, 1));
    graphics.devices[adapter]->StoreSettings(start);
    // One seed in four refuses multisampling. The call below must still succeed, so creation has
    // to get by without it.
    graphics.multisample = pick(0, 3) != 0;
    graphics.created.clear();
    ASSERT_TRUE(settings->CreateDeviceWithSettings(graphics.devices[adapter], cJQGraphic4DisplayMode(), true));

    // The creation rules over what the option put in the global set.
    auto read = [&](int index, int kind, uint32 fallback) {
      // A value counts only if it was written with the expected kind; a signed 1 where an unsigned
      // one is read gives the fallback.
      return props[index].kind == kind ? props[index].value : fallback;
    };
    const bool vsync = read(0, 0, 1) != 0;
    const uint32 support = read(1, 1, 1);
    // The quality is looked at only when support is exactly 1, so 2 or 3 turn antialiasing off
    // whatever the quality says.
    const uint32 quality = support == 1 ? read(2, 1, 0) : 0;
    const uint32 strategy = read(3, 1, 0);
    const bool antialiasing = support == 1 && quality > 0;
    uint32 flags = start.flags;
    // Bits 0x40 and 0x1 are set or cleared by the rules and 0x4 is set in any case. Starting from
    // 0x41 with strategy 0 and no vertical sync, 0x40 and 0x1 go and the result is 0x04.
    flags = strategy == 1 ? flags | 0x40 : flags & ~0x40u;
    flags = vsync ? flags | 0x1 : flags & ~0x1u;
    flags |= 0x4;
    ASSERT_FALSE(graphics.created.empty());
    const CreationDouble::Creation& made = graphics.created[0];
    EXPECT_EQ(made.adapter, adapter);
    EXPECT_EQ(made.flags, flags);
    EXPECT_EQ(made.backBuffers, strategy == 1 ? 1u : start.backBufferCount);
    EXPECT_EQ(made.msType, antialiasing ? 1u : 0u);
    // The property counts from 1 and the device from 0, with 0 in the property meaning off:
    // quality 3 asks for level 2.
    EXPECT_EQ(made.msQuality, antialiasing ? quality - 1 : 0u);
    // Leaves the loop and not the test, so that the settings object is still released below.
    if (::testing::Test::HasFailure()) break;
  }
  settings->Release();
}

// "isNewDevice" is "0" only for the adapter recognised from the saved list;
// with no saved list every adapter is new.
TEST_F(GraphicsRulesModelTest, NewDeviceIsTheOneNotUsedLastTime) {
  // Copies the variable into a device property, where the test can read it after the run.
  WriteScript("uintProp n $isNewDevice\nuintProp configParserErrorCode 0\n");
  cIJQPropertyMapString& global = *service;
  for (const sint32 saved : {-1, 0, 1}) {
    SCOPED_TRACE("saved " + std::to_string(saved));
    std::vector<std::unique_ptr<cKVDeviceConfiguration>> records;
    Facts facts;
    facts.driver = "6.14.10.5303, GUID: x";
    for (sint32 i = 0; i < 2; ++i) {
      facts.description = i ? "Card B" : "Card A";
      records.push_back(RecordOf(facts));
      records.back()->mnDeviceIndex = i;
      // The index was changed after RecordOf had built the text, so it is built again before it
      // goes into the saved list.
      records.back()->BuildRecordText();
    }
    global.RemoveValue("activeDeviceNum");
    global.RemoveValue("activeDeviceList");
    if (saved >= 0) {
      // The saved list is the number of adapters followed by each record text, every part ended by
      // a semicolon. The texts must equal those of the records for an adapter to be recognised.
      const std::string list = "2;" + std::string(records[0]->msRecordText.ToChar()) + ";" +
                               records[1]->msRecordText.ToChar() + ";";
      global.SetValue("activeDeviceNum", AnySint32(saved));
      global.SetValue("activeDeviceList", AnyString(list.c_str()));
    }
    manager->ConfigureRecords(std::move(records));
    EXPECT_EQ(manager->GetActiveDeviceIndex(), saved);
    for (sint32 i = 0; i < 2; ++i) {
      // 99 is a value the script cannot store, so a property that was not copied is not mistaken
      // for 0 or 1.
      AnyUint32 n(99);
      EXPECT_TRUE(manager->GetRecords()[i]->mDeviceProperties.CopyValue("n", n));
      EXPECT_EQ(n.Get(), i == saved ? 0u : 1u) << "adapter " << i;
    }
  }
}

// Facts from the driver and the system are values: a double quote in an
// adapter's description, its monitor's name or the processor text must not
// end the quoted texts of the rules that log them, or the adapter would be
// unusable for a character in its name.
TEST_F(GraphicsRulesModelTest, QuotesInFactsKeepTheAdapterUsable) {
  // Uses the rules file of the source tree in place of a seeded script. canonical throws when that
  // file does not exist, so a wrong path fails the test at once.
  folders.rules = {fs::canonical(fs::path(JQ_TEST_SOURCE_DIR) / "../../data/Res/Config/Graphics Rules.sgr").string()};
  // A pair of quotes, a single one at the end and a text that is nothing else: an odd number would
  // leave a quoted text open, an even one would cut it into pieces.
  for (const char* text : {"Radeon \"Pro\" 9", "Radeon \"", "\""}) {
    SCOPED_TRACE(text);
    for (const uint32 fact : {uint32(kKVTextCardName), uint32(kKVTextMonitorName), uint32(kKVTextCPU)}) {
      Facts facts;
      facts.vendor = 0x1002;
      facts.device = 0x4150;
      facts.driver = "6.14.10.5303, GUID: x";
      facts.textureMemory = 128;
      facts.pixelMajor = 2;
      auto record = RecordOf(facts);
      record->mTexts[fact].AssignCString(text);
      // The text was replaced after RecordOf had finished, so the record text has to follow it.
      record->BuildRecordText();
      std::vector<std::unique_ptr<cKVDeviceConfiguration>> records;
      records.push_back(std::move(record));
      manager->ConfigureRecords(std::move(records));
      EXPECT_TRUE(manager->IsDeviceValid(0)) << "fact " << fact;
      // The rules see the quote as a single one; the fact itself keeps it.
      std::string seen(text);
      for (char& c : seen)
        if (c == '"') c = '\'';
      bool logged = fact == kKVTextMonitorName;  // the shipped rules do not log the monitor
      for (const cJQString& line : manager->GetRecords()[0]->mInfoLines)
        logged = logged || std::string(line.ToChar()).find(seen) != std::string::npos;
      EXPECT_TRUE(logged) << "fact " << fact;
      // The replacement may touch only what the script sees, so the stored fact is compared with
      // the original text.
      EXPECT_STREQ(manager->GetRecords()[0]->mTexts[fact].ToChar(), text);
    }
  }
}

}  // namespace
}  // namespace graphics_rules_model
