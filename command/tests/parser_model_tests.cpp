// Seeded scripts checked against a small reference interpreter of the script language:
// line splitting, comment stripping, "$" substitution, conditional blocks, macro
// definitions and calls, namespaces and the error texts with their line numbers.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <vector>

#include "command/JQCommandFileParser.h"
#include "command_test_util.h"

namespace parser_model {

// Carries a script error from where it is found to the caller, gaining context on the way. Line
// adds the command text, a running definition adds its file and body line, and RunText adds the
// script name and line number once. Run turns what is left into a plain string.
struct ModelError {
  std::string text;
};

// The reference interpreter. It knows the commands trace, set, if, elseif, else, endif,
// define, enddef, create, arrayCreate, undefine, namespace, end, include, ignoreErrors and
// debug; any other word is unknown. "<expr>" stands for an expression error's own text.
class Model {
 public:
  // Holds the text of trace and of the instance listing. Run does not clear it, so after two runs
  // on one model it holds the text of both.
  std::string output;

  // Gives the text of the error that reaches the caller, or "".
  std::string Run(const std::string& text, const std::string& name) {
    // Only this flag is reset between runs. Variables, definitions, ignoreErrors_ and
    // debugInstances_ carry over, which lets a second script build on the first.
    reported_ = false;
    try {
      RunText(text, name);
    } catch (const ModelError& e) {
      return e.text;
    }
    return "";
  }
  bool caseSensitive = false;
  // Files that "include" finds, by full path.
  std::map<std::string, std::string> files;

  // Holds the last error that RunText caught, including those that ignoreErrors let the script
  // pass. An unbalanced top-level script is thrown after the line loop, so its text reaches the
  // caller but is not stored here.
  std::string lastError;

 private:
  // One entry exists for each open "if" and for each "elseif" that follows it, so a chain with two
  // elseif lines owns three entries.
  struct Cond {
    // Counts the entries of this chain up to and including this one: 1 for the "if", 2 for its
    // first elseif. endif uses it to remove the whole chain at once.
    int chain;
    // Tells whether lines at this level run. Once a later elseif has been pushed, it tells instead
    // whether no branch had been taken before that elseif.
    bool active;
    bool elseSeen;
  };
  struct Def {
    std::vector<std::string> params;
    // Keeps a line with comments already stripped but with "$" and "&" still unexpanded, so
    // variables are read when an instance runs, not when the macro is defined.
    struct BodyLine {
      int line;
      std::string text;
      int cached;  // conditional level of the line's last run, relative to the instance
    };
    std::vector<BodyLine> body;
    int line = 0;
    std::string file;
  };
  // Variables and child namespaces live in separate maps, so one name can be both. Children are
  // held by pointer, which keeps their addresses valid for stack_ while the maps grow.
  struct Ns {
    std::map<std::string, std::string> vars;
    std::map<std::string, std::unique_ptr<Ns>> children;
  };
  // Points into defs_, so a definition must not be erased while one of its instances is running.
  struct Instance {
    const Def* def;
    std::vector<std::string> args;
  };

  // Treats "\r\n" and "\n\r" as one line end, but "\n\n" as two. Empty text gives one empty line.
  static std::vector<std::string> Split(const std::string& t) {
    std::vector<std::string> out;
    size_t i = 0;
    std::string cur;
    while (i < t.size()) {
      char c = t[i];
      if (c == '\r' || c == '\n') {
        out.push_back(cur);
        cur.clear();
        char other = c == '\r' ? '\n' : '\r';
        i += (i + 1 < t.size() && t[i + 1] == other) ? 2 : 1;
        // A text that ends with a line end still has an empty line after it: "a\r\n" gives "a" and
        // "".
        if (i == t.size()) out.push_back("");
        continue;
      }
      cur += c;
      ++i;
    }
    if (!cur.empty() || out.empty()) out.push_back(cur);
    return out;
  }

  static bool Space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
  static bool Letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
  static bool Digit(char c) { return c >= '0' && c <= '9'; }

  // Removes "#" comments and nested "#<" ... "#>" blocks. depth_ outlives the call, so a block
  // opened on one line hides the lines after it until its closer. For "trace a #< b" the result is
  // "trace a " and depth_ becomes 1.
  std::string Strip(const std::string& line) {
    size_t b = 0, e = line.size();
    // Trimming happens only when the line starts outside a block comment. A line that closes one,
    // such as "#> trace b", therefore gives " trace b" with its leading space, which FirstWord and
    // Words skip.
    if (depth_ == 0) {
      while (b < e && Space(line[b])) ++b;
      while (e > b && Space(line[e - 1])) --e;
    }
    std::string out;
    size_t start = b;
    size_t pos = b;
    for (;;) {
      size_t h = line.find('#', pos);
      if (h == std::string::npos || h >= e) {
        if (depth_ == 0) out += line.substr(start, e - start);
        return out;
      }
      if (h + 1 >= e) {
        if (depth_ == 0) out += line.substr(start, h - start);
        return out;
      }
      char n = line[h + 1];
      if (n == '<') {
        if (depth_ == 0) out += line.substr(start, h - start);
        // Blocks nest, so each "#<" needs its own "#>". Text is copied to the result only while
        // the depth is 0.
        ++depth_;
        pos = h + 2;
      } else if (n == '>') {
        if (depth_ == 0) throw ModelError{"'#>' without matching '#<'"};
        --depth_;
        pos = h + 2;
        if (depth_ == 0) start = pos;
      } else {
        // A plain "#" ends the line even inside a block comment, so a "#>" later on the same line
        // is not seen and the depth stays as it is.
        if (depth_ == 0) out += line.substr(start, h - start);
        return out;
      }
    }
  }

  // Follows a path such as "n0:v1" by entering child n0 and then reading v1. It creates nothing
  // and gives null when a step is absent.
  static const std::string* LookupIn(const Ns* ns, const std::string& n) {
    size_t start = 0;
    for (size_t colon; (colon = n.find(':', start)) != std::string::npos; start = colon + 1) {
      auto c = ns->children.find(n.substr(start, colon - start));
      if (c == ns->children.end()) return nullptr;
      ns = c->second.get();
    }
    auto it = ns->vars.find(n.substr(start));
    return it == ns->vars.end() ? nullptr : &it->second;
  }
  // A leading ":" restricts the search to the root. Otherwise the whole path is tried from the
  // innermost open namespace outwards, so a child namespace that lacks the variable does not stop
  // the search further out.
  const std::string* Lookup(const std::string& n) {
    if (!n.empty() && n[0] == ':') return LookupIn(&root_, n.substr(1));
    for (size_t i = stack_.size(); i-- > 0;)
      if (const std::string* v = LookupIn(stack_[i], n)) return v;
    return nullptr;
  }
  // Writes below the innermost open namespace and creates the children on the path. Outer
  // namespaces are not searched, so setting a name that exists further out makes a new variable
  // that hides it.
  void SetVar(const std::string& n, const std::string& value) {
    Ns* ns = stack_.back();
    size_t start = 0;
    for (size_t colon; (colon = n.find(':', start)) != std::string::npos; start = colon + 1) {
      auto& c = ns->children[n.substr(start, colon - start)];
      if (!c) c = std::make_unique<Ns>();
      ns = c.get();
    }
    ns->vars[n.substr(start)] = value;
  }

  // Makes one pass from left to right and does not scan inserted values again. "$$" gives a single
  // "$", and a ":" right after a name counts as part of it.
  std::string Substitute(const std::string& s) {
    if (s.find('$') == std::string::npos) return s;
    std::string out;
    for (size_t i = 0; i < s.size();) {
      if (s[i] != '$') {
        out += s[i++];
        continue;
      }
      ++i;
      if (i < s.size() && s[i] == '$') {
        out += '$';
        ++i;
        continue;
      }
      bool braced = i < s.size() && s[i] == '{';
      if (braced) ++i;
      if (i >= s.size()) throw ModelError{"missing variable name"};
      if (!Letter(s[i]) && s[i] != '_' && s[i] != ':') throw ModelError{"bad variable name"};
      size_t st = i;
      while (i < s.size() && (Letter(s[i]) || Digit(s[i]) || s[i] == '_' || s[i] == ':')) ++i;
      std::string n = s.substr(st, i - st);
      if (braced) {
        if (i >= s.size() || s[i] != '}') throw ModelError{"missing '}'"};
        ++i;
      }
      const std::string* v = Lookup(n);
      if (!v) throw ModelError{"Unknown variable: '" + n + "'"};
      // The plain form wraps the value in parentheses and the braced form does not: with v holding
      // a1, "$v" gives "(a1)" and "${v}" gives "a1".
      out += braced ? *v : "(" + *v + ")";
    }
    return out;
  }

  // Replaces "&" parameters of the innermost instance, with the same doubling and bracing rules as
  // Substitute. The result then goes through Line, so a "$" that came in with an argument is
  // substituted there.
  std::string ExpandParams(const std::string& s) {
    const Instance& in = instances_.back();
    std::string out;
    for (size_t i = 0; i < s.size();) {
      if (s[i] != '&') {
        out += s[i++];
        continue;
      }
      ++i;
      if (i < s.size() && s[i] == '&') {
        out += '&';
        ++i;
        continue;
      }
      bool braced = i < s.size() && s[i] == '{';
      if (braced) ++i;
      if (i >= s.size()) throw ModelError{"missing parameter name"};
      if (!Letter(s[i]) && s[i] != '_') throw ModelError{"bad parameter name"};
      size_t st = i;
      while (i < s.size() && (Letter(s[i]) || Digit(s[i]) || s[i] == '_')) ++i;
      std::string n = s.substr(st, i - st);
      if (braced) {
        if (i >= s.size() || s[i] != '}') throw ModelError{"missing '}'"};
        ++i;
      }
      size_t k = 0;
      while (k < in.def->params.size() && in.def->params[k] != n) ++k;
      if (k == in.def->params.size()) throw ModelError{"Unknown parameter: " + n};
      // The index is valid because create compares the number of arguments with the number of
      // parameters before it pushes the instance.
      out += braced ? in.args[k] : "(" + in.args[k] + ")";
    }
    return out;
  }

  static std::string FirstWord(const std::string& s, std::string* rest = nullptr) {
    size_t i = 0;
    while (i < s.size() && Space(s[i])) ++i;
    size_t st = i;
    while (i < s.size() && !Space(s[i])) ++i;
    if (rest) *rest = s.substr(i);
    return s.substr(st, i - st);
  }

  static std::vector<std::string> Words(const std::string& s) {
    std::vector<std::string> w;
    size_t i = 0;
    while (i < s.size()) {
      while (i < s.size() && Space(s[i])) ++i;
      size_t st = i;
      while (i < s.size() && !Space(s[i])) ++i;
      if (i > st) w.push_back(s.substr(st, i - st));
    }
    return w;
  }

  // "name(a b)" as the generator writes it.
  static void NameAndList(const std::vector<std::string>& w, std::string* name, std::vector<std::string>* list) {
    // Rejoins what Words split: "m0(a1" and "0)" become "m0(a1 0)", giving the name "m0" and the
    // list "a1", "0". The text must hold a "(" and end with ")", because the last character is
    // dropped unread.
    std::string all;
    for (size_t i = 1; i < w.size(); ++i) all += (i > 1 ? " " : "") + w[i];
    size_t p = all.find('(');
    *name = all.substr(0, p);
    *list = Words(all.substr(p + 1, all.size() - p - 2));
  }

  bool Known(const std::string& w) {
    static const char* const kNames[] = {"trace", "set", "if", "elseif", "else", "endif", "define",
                                         "enddef", "create", "namespace", "end", "ignoreErrors", "debug", "include", "undefine", "arrayCreate"};
    for (const char* n : kNames)
      if ((caseSensitive ? strcmp(w.c_str(), n) : strcasecmp(w.c_str(), n)) == 0) return true;
    return false;
  }

  // Runs one script, and calls itself through include. Each line's error is caught here, so with
  // ignoreErrors set the loop goes on with the next line; otherwise the error leaves through every
  // level.
  void RunText(const std::string& text, const std::string& name) {
    const std::string savedName = name_;
    name_ = name;
    std::vector<std::string> lines = Split(text);
    // The sizes at entry are the reference for the balance checks, since an including script may
    // have blocks or conditionals open already.
    const size_t metaBase = meta_.size(), blockBase = blocks_;
    for (size_t i = 0; i < lines.size(); ++i) {
      line_ = static_cast<int>(i + 1);
      try {
        Line(lines[i]);
      } catch (const ModelError& e) {
        std::string t = e.text;
        // Only the innermost script adds its location: reported_ is set as the error leaves, and
        // outer scripts then pass the text on. An included script that ends unbalanced throws
        // outside this loop with the flag unset, so the including script supplies the location.
        if (!reported_) t = name + "(" + std::to_string(i + 1) + "): error: " + t;
        lastError = t;
        if (!ignoreErrors_) {
          reported_ = true;
          throw ModelError{t};
        }
        // An include that failed leaves name_ at the included script. Later includes and
        // definitions in this script need its own name again.
        name_ = name;
      }
    }
    // Blocks are checked before conditionals, so a script that leaves both open gets the block
    // message. Either check also fails when the script closed something its includer had opened.
    if (blocks_ != blockBase) {
      ClearParseState();
      throw ModelError{"Unbalanced block command in '" + name + "': too many or two few 'end's.\n"};
    }
    if (meta_.size() != metaBase) {
      ClearParseState();
      throw ModelError{"Unbalanced meta command in '" + name + "': look for missing close tag (e.g. endif/enddef)\n"};
    }
    name_ = savedName;
  }

  // Drops everything that is open, but keeps variables and finished definitions. The first entries
  // of conds_ and stack_ must survive, because the rest of the class reads back() on both without
  // checking. instances_ is left alone, since each create removes its own entry.
  void ClearParseState() {
    meta_.clear();
    blocks_ = 0;
    pending_.reset();
    conds_.resize(1);
    stack_.resize(1);
    depth_ = 0;
  }

  // Handles one line from a script, a macro body or arrayCreate: strip, then skip or record, then
  // substitute, then execute. The order matters, because recorded body lines must keep their "$"
  // text.
  void Line(const std::string& given) {
    ifLevel_ = -1;
    try {
      // Body lines were stripped when they were recorded, so a "#" that reaches a running instance
      // through an argument is ordinary text.
      std::string buf = instances_.empty() ? Strip(given) : given;
      if (buf.empty()) return;
      if (!meta_.empty()) {
        bool active = conds_.back().active;
        std::string rest;
        std::string w = FirstWord(buf, &rest);
        if (meta_.back() == 'i') {
          if (!active) {
            // This comparison is exact in both case modes, so "Endif" inside a skipped branch is
            // skipped like any other word and does not close it.
            if (w != "if" && w != "elseif" && w != "else" && w != "endif") {
              // The marker makes the skipped definition's own if and endif lines pass unseen until
              // its enddef. Without it they would change the conditional chain around the
              // definition.
              if (w == "define") meta_.push_back('d');  // a skipped definition
              return;
            }
          }
        } else {
          if (w == "enddef") {
            // A skipped definition has nothing to store, so its marker is simply removed. An
            // active enddef goes on to Execute, which saves the definition.
            if (!active) {
              meta_.pop_back();
              return;
            }
          } else {
            // The value -1000 marks a line that has not run yet, which the caching in create
            // relies on.
            if (active && !w.empty() && pending_) pending_->body.push_back({line_, buf, -1000});
            return;
          }
        }
      }
      // Conditional commands in a skipped branch get here too, so an unknown variable in a skipped
      // "if" is still an error, although its condition is not evaluated.
      buf = Substitute(buf);
      std::vector<std::string> w = Words(buf);
      if (w.empty()) return;
      Execute(w);
    } catch (const ModelError& e) {
      // Any failure abandons the open conditionals, blocks, comment and definition. With
      // ignoreErrors set, an endif that follows the failing line is therefore reported as
      // unmatched.
      ClearParseState();
      throw ModelError{e.text + "\n      in command '" + given + "'"};
    }
  }

  // Accepts digits with any parentheses removed, since "&b" expands to "(1)". Anything else gives
  // the placeholder that Same treats as free text.
  static bool Truth(std::string s) {
    std::string t;
    for (char c : s)
      if (c != '(' && c != ')') t += c;
    if (t.empty() || t.find_first_not_of("0123456789") != std::string::npos) throw ModelError{"<expr>"};
    return std::stoi(t) != 0;
  }

  static void Count(const std::vector<std::string>& w, size_t n) {
    if (w.size() - 1 < n) throw ModelError{"Expecting at least " + std::to_string(n) + " arguments"};
    if (w.size() - 1 > n) throw ModelError{"Expecting at most " + std::to_string(n) + " arguments"};
  }

  // Expects at least one word, which Line ensures. It first records the conditional level and then
  // runs the command.
  void Execute(const std::vector<std::string>& w) {
    if (!Known(w[0])) throw ModelError{"Unknown command"};
    std::string c;
    for (char ch : w[0]) c += caseSensitive ? ch : static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    // Case-insensitive mode has already lowered the word, while case-sensitive mode keeps the
    // capital, so both spellings are brought to one.
    if (c == "ignoreErrors") c = "ignoreerrors";
    int offset = 0;
    if (c == "elseif" || c == "else") offset = -1;
    if (c == "endif") offset = -conds_.back().chain;
    // The level is taken before the command changes conds_. An endif gets the same level as its
    // "if": at top level "if" sees size 1, and after one elseif the size is 3 and the chain 2,
    // which gives 1 again.
    ifLevel_ = static_cast<int>(conds_.size()) + offset;
    if (c == "trace") {
      Count(w, 1);
      output += w[1] + "\n";
    } else if (c == "set") {
      Count(w, 2);
      SetVar(w[1], w[2]);
    } else if (c == "undefine") {
      // create holds a reference to the definition it is running, and erasing that entry would
      // leave the reference dangling.
      if (!instances_.empty()) throw ModelError{"Inside definition"};
      const bool silent = w.size() == 3 && w[2] == "-silent";
      if (w.size() != (silent ? 3u : 2u)) throw ModelError{"<expr>"};
      if (!defs_.erase(w[1]) && !silent) throw ModelError{"Unknown definition " + w[1]};
    } else if (c == "arraycreate" || c == "arrayCreate") {
      Count(w, 2);
      const int n = std::stoi(w[2]);
      // "arrayCreate m0 2" runs "create m0(0 2)" and then "create m0(1 2)". Going through Line
      // makes an error name the generated command as well as the original one. A count of 0 does
      // nothing, even for an unknown definition.
      for (int i = 0; i < n; ++i) Line("create " + w[1] + "(" + std::to_string(i) + " " + w[2] + ")");
    } else if (c == "include") {
      Count(w, 1);
      // The path is relative to the directory of the current script. Without a "/", rfind gives
      // npos, adding 1 wraps to 0, and the directory is empty.
      const std::string path = name_.substr(0, name_.rfind('/') + 1) + w[1];
      auto it = files.find(path);
      if (it == files.end()) throw ModelError{"File not found"};
      RunText(it->second, path);
    } else if (c == "debug") {
      debugInstances_ = w[2] != "0";
    } else if (c == "ignoreerrors") {
      ignoreErrors_ = w[1] != "0";
    } else if (c == "if") {
      meta_.push_back('i');
      bool act = false;
      // The condition is evaluated only when the enclosing level runs, so a malformed one in a
      // skipped branch raises no error.
      if (conds_.back().active) act = Truth(w[1]);
      conds_.push_back({1, act, false});
    } else if (c == "elseif") {
      if (conds_.size() == 1) throw ModelError{"elseif without matching if/elseif"};
      if (conds_.back().elseSeen) throw ModelError{"elseif following else"};
      // The flip turns "this branch ran" into "nothing has run yet". After "if 0" the entry
      // becomes true and the new condition is tested; after "if 1" it becomes false, and every
      // later branch stays off. Under an inactive parent nothing is flipped, so the whole chain
      // stays off.
      if (conds_[conds_.size() - 2].active) conds_.back().active = !conds_.back().active;
      Cond n{conds_.back().chain + 1, false, false};
      if (conds_.back().active) n.active = Truth(w[1]);
      conds_.push_back(n);
    } else if (c == "else") {
      if (w.size() != 1) throw ModelError{"Wrong number of arguments"};
      if (conds_.size() == 1) throw ModelError{"else without matching if/elseif"};
      if (conds_.back().elseSeen) throw ModelError{"else following else"};
      // Uses the same flip on the last entry. For "if 0", "elseif 0", "else" the first entry is
      // true after the elseif, so the false elseif entry becomes true and the else branch runs.
      if (conds_[conds_.size() - 2].active) conds_.back().active = !conds_.back().active;
      conds_.back().elseSeen = true;
    } else if (c == "endif") {
      if (w.size() != 1) throw ModelError{"Wrong number of arguments"};
      if (conds_.size() == 1) throw ModelError{"endif without matching if/elseif"};
      if (meta_.empty()) throw ModelError{"Not in a meta command parse block"};
      meta_.pop_back();
      // meta_ holds one mark for the whole chain, while conds_ holds one entry for each branch
      // condition, so the two shrink by different amounts.
      conds_.resize(conds_.size() - conds_.back().chain);
    } else if (c == "define") {
      if (!instances_.empty()) throw ModelError{"Nested definition"};
      std::string name;
      std::vector<std::string> params;
      NameAndList(w, &name, &params);
      if (defs_.count(name)) throw ModelError{"Redefinition"};
      meta_.push_back('d');
      pending_ = std::make_unique<Def>();
      pending_->params = params;
      // The place of the define line is kept for messages: body lines are reported both by script
      // line and by their distance from it.
      pending_->line = line_;
      pending_->file = name_;
      pendingName_ = name;
    } else if (c == "enddef") {
      if (w.size() != 1) throw ModelError{"Wrong number of arguments"};
      if (!pending_) throw ModelError{"enddef without matching define"};
      meta_.pop_back();
      defs_[pendingName_] = std::move(*pending_);
      pending_.reset();
    } else if (c == "create") {
      std::string name;
      std::vector<std::string> args;
      NameAndList(w, &name, &args);
      auto it = defs_.find(name);
      if (it == defs_.end()) throw ModelError{"Unknown definition: '" + name + "'"};
      // The listing comes before the argument check, so a create with the wrong number of
      // arguments still appears in the output.
      if (debugInstances_) {
        std::string list;
        for (size_t i = 0; i < args.size(); ++i) list += (i ? " " : "") + args[i];
        output += w[0] + " " + name + "(" + list + ")\n";
      }
      Def& d = it->second;
      if (args.size() != d.params.size()) throw ModelError{"Wrong number of arguments"};
      const size_t metaBase = meta_.size();
      const int condBase = static_cast<int>(conds_.size());
      instances_.push_back({&d, args});
      const int savedLine = line_;
      int bodyLine = line_;
      try {
        // Runs the body line by line. cached belongs to the definition, not the instance, so what
        // one instance learns about a line affects the next.
        for (auto& b : d.body) {
          const int depth = static_cast<int>(conds_.size()) - condBase;
          // A known line in a switched-off branch is passed over without expansion or listing.
          // Inside a false "if" the depth is 1: a trace that once ran there has level 1 and is
          // skipped, while the matching else has level 0 and is processed.
          if (!conds_.back().active && b.cached >= depth) continue;
          bodyLine = b.line;
          // A line that has not yet run is expanded even in a skipped branch, so a bad parameter
          // name there is an error.
          std::string x = ExpandParams(b.text);
          if (debugInstances_) output += "   " + std::to_string(b.line - d.line) + ":" + x + "\n";
          line_ = b.line;
          Line(x);
          int level = ifLevel_;
          // Levels are made relative to the instance, because the same macro can be created inside
          // any number of open conditionals.
          if (level >= 0) level -= condBase;
          // A line that was skipped reports -1. That replaces the initial mark but not a level
          // learned earlier, so one skipped pass does not lose what is known.
          if (b.cached == -1000 || level >= 0) b.cached = level;
        }
        // A macro must close every conditional it opens. The check stands inside the try, so its
        // error also gets the definition's name and last body line.
        if (meta_.size() != metaBase) throw ModelError{"Meta command mismatch.  Possible missing endif or enddef tag."};
      } catch (const ModelError& e) {
        instances_.pop_back();
        line_ = savedLine;
        // Each nested create adds one such layer, innermost first, before the enclosing Line
        // appends the create command itself.
        throw ModelError{"\n" + d.file + "(" + std::to_string(bodyLine) + "): " + e.text + "\n      in definition '" + name +
                         "', line " + std::to_string(bodyLine - d.line)};
      }
      line_ = savedLine;
      instances_.pop_back();
    } else if (c == "namespace") {
      Ns* cur = stack_.back();
      auto& child = cur->children[w[1]];
      if (!child) child = std::make_unique<Ns>();
      // Naming an existing namespace opens it again with its variables intact. stack_ and blocks_
      // grow and shrink together, so stack_ has one entry more than blocks_ counts.
      stack_.push_back(child.get());
      ++blocks_;
    } else if (c == "end") {
      if (w.size() != 1) throw ModelError{"Wrong number of arguments"};
      if (blocks_ == 0) throw ModelError{"Not inside a block"};
      --blocks_;
      stack_.pop_back();
    }
  }

  int line_ = 0;
  std::string name_;
  int ifLevel_ = -1;
  bool debugInstances_ = false;
  int depth_ = 0;
  bool reported_ = false;
  bool ignoreErrors_ = false;
  // Open constructs, innermost last: 'i' for a conditional chain and 'd' for a definition,
  // recorded or skipped.
  std::vector<char> meta_;
  // The first entry stands for code outside any conditional. It stays active and is not removed,
  // so a size of 1 means that no "if" is open.
  std::vector<Cond> conds_{{0, true, false}};
  size_t blocks_ = 0;
  Ns root_;
  std::vector<Ns*> stack_{&root_};
  std::map<std::string, Def> defs_;
  std::unique_ptr<Def> pending_;
  std::string pendingName_;
  std::vector<Instance> instances_;
};

// Writes scripts from a small grammar with random noise: comments, line ends,
// stray closers, unknown commands and truncation.
class Generator {
 public:
  explicit Generator(uint32_t seed) : rng_(seed) {}
  bool includes = false;  // write "include" lines

  std::string Script() {
    lines_.clear();
    if (Pick(2) == 0) lines_.push_back("ignoreErrors 1");
    if (Pick(2) == 0) lines_.push_back("debug -instantiations 1");
    Block(0, 2 + Pick(10), false);
    // Cutting the script at a random line leaves conditionals, namespaces and definitions open,
    // which reaches the unbalanced errors.
    if (Pick(5) == 0) lines_.resize(Pick(static_cast<int>(lines_.size()) + 1));
    std::string s;
    static const char* const kEnds[] = {"\n", "\r\n", "\r", "\n\r"};
    for (size_t i = 0; i < lines_.size(); ++i) {
      s += lines_[i];
      // An empty line ended by "\r" after a "\n" merges into a single line end. Both sides get the
      // same text, so they must also agree on such line numbers.
      if (i + 1 < lines_.size() || Pick(2)) s += kEnds[Pick(4)];
    }
    return s;
  }

 private:
  // Gives 0 to n - 1, and n must be positive. The remainder is used instead of a standard
  // distribution, whose results may differ between libraries, while the sequence of mt19937 is
  // fixed.
  int Pick(int n) { return static_cast<int>(rng_() % static_cast<uint32_t>(n)); }
  std::string Word() { return std::string(1, static_cast<char>('a' + Pick(3))) + std::to_string(Pick(3)); }
  std::string Var() {
    static const char* const kPaths[] = {"", "", "", "n0:", "n1:", "n0:n1:"};
    return kPaths[Pick(6)] + std::string("v") + std::to_string(Pick(3));
  }
  std::string Decorate(std::string s) {
    switch (Pick(8)) {
      case 0: return "  \t" + s;
      case 1: return s + "   ";
      case 2: return s + " # note " + Word();
      case 3: return s + " #";
      default: return s;
    }
  }
  std::string Cond(bool inBody) {
    if (inBody && Pick(2)) return Pick(2) ? "&b" : "&{b}";
    switch (Pick(5)) {
      case 0: return "${c}";
      case 2: return "0";
      default: return Pick(2) ? "1" : "0";
    }
  }

  void Simple(bool inBody) {
    // Macro bodies reach cases 0 to 8 and ordinary scripts 0 to 13; cases 14 and 15 need includes.
    // Cases 11 and 13 fall to the default.
    switch (Pick(inBody ? 9 : (includes ? 16 : 14))) {
      case 0: lines_.push_back(Decorate("trace " + Word())); break;
      case 1: lines_.push_back(Decorate("set " + Var() + " " + Word())); break;
      case 2: lines_.push_back(Decorate("trace ${" + std::string(Pick(3) ? "" : ":") + Var() + "}")); break;
      case 3: lines_.push_back(Decorate("trace x$$" + Word())); break;
      case 4: lines_.push_back(Pick(2) ? "" : (Pick(2) ? "   " : "# only " + Word())); break;
      case 5: lines_.push_back(Decorate(Pick(2) ? "bogus" : (Pick(2) ? "Endif" : "endif2"))); break;
      case 6: lines_.push_back(Decorate("set c " + std::to_string(Pick(2)))); break;
      case 7:
        if (inBody) {
          switch (Pick(6)) {
            case 0: lines_.push_back("trace &{zz}"); break;
            case 1: lines_.push_back("define q(a)"); break;
            case 2:
              // Calling only lower numbers means that a chain of macro calls must end. The test on
              // macro_ also keeps Pick away from 0.
              if (macro_ > 0) lines_.push_back("create m" + std::to_string(Pick(macro_)) + "(&{a} &{b})");
              break;
            default: lines_.push_back("trace &{a}" + std::string(Pick(2) ? "&&" : "") + "${c}");
          }
        } else {
          lines_.push_back("trace " + Word() + " #< " + Word());
          for (int i = Pick(3); i > 0; --i)
            lines_.push_back(Pick(3) == 0 ? "#< inner" : (Pick(2) ? "#> " + Word() : "trace hidden"));
          lines_.push_back("#> " + std::string(Pick(2) ? "trace " + Word() : ""));
        }
        break;
      case 8: {
        static const char* const kStray[] = {"endif", "else", "end", "enddef", "elseif 1", "else x", "trace", "#>"};
        const int k = Pick(8);
        // A stray enddef is kept out of bodies, where it would end the definition early and leave
        // the rest of the body as ordinary lines.
        if (Pick(3) == 0 && !(inBody && k == 3)) lines_.push_back(kStray[k]);
        break;
      }
      case 9:
      case 10: {
        std::string m = "m" + std::to_string(Pick(3));
        lines_.push_back(Decorate("create " + m + "(" + Word() + " " + std::to_string(Pick(2)) + ")"));
        break;
      }
      case 12:
        lines_.push_back(Pick(2) ? "undefine m" + std::to_string(Pick(3)) + (Pick(2) ? " -silent" : "")
                                 : "arrayCreate m" + std::to_string(Pick(3)) + " " + std::to_string(Pick(4)));
        break;
      case 14:
      case 15: lines_.push_back(Decorate(Pick(4) ? "include inc.txt" : "include none.txt")); break;
      default: lines_.push_back("trace ${" + std::string(Pick(2) ? "c" : "nope") + "}"); break;
    }
  }

  void Block(int depth, int n, bool inBody) {
    for (int i = 0; i < n; ++i) {
      // From depth 3 on only simple lines are written, which bounds the nesting. Macro bodies
      // start at depth 2 and so can nest one level further.
      int k = depth < 3 ? Pick(10) : 9;
      if (k == 0) {
        lines_.push_back(Decorate("if " + Cond(inBody)));
        Block(depth + 1, Pick(4), inBody);
        for (int e = Pick(3); e > 0; --e) {
          lines_.push_back(Decorate("elseif " + Cond(inBody)));
          Block(depth + 1, Pick(3), inBody);
        }
        if (Pick(2)) {
          lines_.push_back(Decorate("else"));
          Block(depth + 1, Pick(3), inBody);
        }
        lines_.push_back(Decorate("endif"));
      } else if (k == 1 && !inBody) {
        macro_ = Pick(3);
        lines_.push_back("define m" + std::to_string(macro_) + "(a b)");
        // Every body begins with a choice on b, and create passes 0 or 1 for it. Repeated
        // instances thus switch branches and exercise the cached levels.
        lines_.push_back("if &b");
        Block(2, Pick(3), true);
        lines_.push_back("else");
        Block(2, Pick(3), true);
        lines_.push_back("endif");
        Block(2, Pick(3), true);
        lines_.push_back(Decorate("enddef"));
      } else if (k == 2 && !inBody) {
        lines_.push_back(Decorate("namespace n" + std::to_string(Pick(2))));
        Block(depth + 1, Pick(4), false);
        lines_.push_back(Decorate("end"));
      } else {
        Simple(inBody);
      }
    }
  }

  int macro_ = 0;  // the macro being written; its body calls only lower ones
  std::mt19937 rng_;
  std::vector<std::string> lines_;
};

// An expression error's own text is not modelled: the texts around it must agree.
bool Same(const std::string& error, const std::string& expected) {
  const size_t at = expected.find("<expr>");
  if (at == std::string::npos) return error == expected;
  const std::string tail = expected.substr(at + 6);
  // The length check keeps the text before and after the placeholder from overlapping in a short
  // error, and keeps the subtraction below from wrapping.
  return error.compare(0, at, expected, 0, at) == 0 && error.size() >= at + tail.size() &&
         error.compare(error.size() - tail.size(), tail.size(), tail) == 0;
}

// The parser's output and error agree with the reference interpreter for every seeded
// script, and a second script on the same parser sees the state the first left.
TEST(CommandParserModel, SeededScriptsMatchTheReference) {
  int mismatches = 0;
  for (uint32_t seed = 1; seed <= 4000 && mismatches < 5; ++seed) {
    Generator gen(seed);
    ParserFixture f(seed % 3 == 0);
    Model model;
    model.caseSensitive = seed % 3 == 0;
    std::string before;
    for (int run = 0; run < 2; ++run) {
      const std::string script = gen.Script();
      const std::string error = f.Run(script);
      const std::string expected = model.Run(script, "test.txt");
      // Errors that the script went on after are kept as the last error text.
      const std::string last = f.parser->GetErrorText();
      // The stored error is compared only after a run that reached the caller without one;
      // otherwise the thrown text has been compared already.
      if (!Same(error, expected) || f.output->msText != model.output || (error.empty() && !Same(last, model.lastError))) {
        ++mismatches;
        std::string shown;
        for (char c : before + script) shown += c == '\r' ? std::string("<CR>") : std::string(1, c);
        ADD_FAILURE() << "seed " << seed << " run " << run << "\nscript:\n"
                      << shown << "\nerror:    [" << error << "]\nexpected: [" << expected << "]\nlast error: [" << last << "]\nexpected:   [" << model.lastError << "]\noutput:\n"
                      << f.output->msText << "expected output:\n"
                      << model.output;
        // After a mismatch the two states may differ, so a second run would say nothing new.
        break;
      }
      before = script + "\n----\n";
    }
  }
}


// The name tables behind namespaces: the hash, the bucket sizes and the order in
// which "dump -variables" visits entries, modelled for seeded sets of names.
class TableModel {
 public:
  // Adds the characters as signed values and adds 1 whenever the 32-bit sum wraps. "ab" gives 97 +
  // 98 = 195, which is bucket 36 of 53; "ba" lands in the same bucket.
  static uint32_t Hash(const std::string& k) {
    uint32_t h = 0;
    for (char c : k) {
      uint32_t t = h + static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(c)));
      h = t < h ? t + 1 : t;
    }
    return h;
  }
  // Gives true when the key is new.
  bool Insert(const std::string& k) {
    for (const auto& b : buckets_)
      for (const auto& e : b)
        if (e == k) return false;
    // Growth comes before the insertion and only for a new key: 53 keys fit in 53 buckets, and the
    // 54th first moves them to 97.
    if (count_ + 1 > buckets_.size()) Grow();
    auto& b = buckets_[Hash(k) % buckets_.size()];
    b.insert(b.begin(), k);
    ++count_;
    return true;
  }
  std::vector<std::string> Order() const {
    std::vector<std::string> out;
    for (const auto& b : buckets_) out.insert(out.end(), b.begin(), b.end());
    return out;
  }

 private:
  // Takes the first listed size above the current one. Moving entries to the front can reverse
  // neighbours in a bucket, so the visiting order depends on when the table grew.
  void Grow() {
    static const size_t kPrimes[] = {53, 97, 193, 389, 769, 1543, 3079, 6151, 12289, 24593, 49157};
    size_t n = buckets_.size();
    for (size_t p : kPrimes)
      if (p > n) {
        n = p;
        break;
      }
    std::vector<std::vector<std::string>> next(n);
    // Every entry moves to the front of its new bucket, old buckets taken in order.
    for (const auto& b : buckets_)
      for (const auto& e : b) {
        auto& d = next[Hash(e) % n];
        d.insert(d.begin(), e);
      }
    buckets_.swap(next);
  }
  std::vector<std::vector<std::string>> buckets_ = std::vector<std::vector<std::string>>(53);
  size_t count_ = 0;
};

TEST(CommandParserModel, DumpFollowsTheNameTables) {
  for (uint32_t seed = 1; seed <= 300; ++seed) {
    std::mt19937 rng(seed);
    auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<uint32_t>(n)); };
    TableModel root, child;
    std::map<std::string, std::string> rootValues, childValues;
    std::string script;
    // Every third seed may write up to 1200 names, enough to pass several table sizes. Names may
    // repeat, which changes the value but not the position.
    const int count = 1 + pick(seed % 3 == 0 ? 1200 : 120);
    for (int i = 0; i < count; ++i) {
      std::string name(1, "abcXYZ_"[pick(7)]);
      for (int n = pick(6); n > 0; --n) name += "abz09_Q"[pick(7)];
      const std::string value = std::to_string(pick(1000));
      if (pick(4) == 0) {
        script += "set a:" + name + " " + value + "\n";
        child.Insert(name);
        childValues[name] = value;
      } else {
        script += "set " + name + " " + value + "\n";
        root.Insert(name);
        rootValues[name] = value;
      }
    }
    ParserFixture f;
    ASSERT_EQ("", f.Run(script + "dump -variables"));
    std::string expected;
    // The root's own variables are expected first and those of the child namespace after them,
    // each in the order of its table.
    for (const auto& n : root.Order()) expected += "':" + n + "' = '" + rootValues[n] + "'\n";
    for (const auto& n : child.Order()) expected += "':a:" + n + "' = '" + childValues[n] + "'\n";
    ASSERT_EQ(expected, f.output->msText) << "seed " << seed;
  }
}

// The same through files: a script that includes another one (or a missing one) names
// the included file and its line, and the include line, in its errors.
TEST(CommandParserModel, IncludedScriptsMatchTheReference) {
  // mkdtemp writes the final name into this buffer, so it must be a writable array.
  char pattern[] = "/tmp/parser_model_XXXXXX";
  ASSERT_NE(nullptr, mkdtemp(pattern));
  const std::string dir = pattern;
  int mismatches = 0;
  for (uint32_t seed = 1; seed <= 1500 && mismatches < 5; ++seed) {
    Generator gen(seed);
    // The included script is written before includes is switched on, so it contains no include
    // line and cannot include itself.
    const std::string inc = gen.Script();
    gen.includes = true;
    const std::string top = gen.Script();
    // Binary mode keeps the mixed line ends as generated. The temporary stream closes at the end
    // of the statement, so the file is complete before it is parsed.
    std::ofstream(dir + "/inc.txt", std::ios::binary) << inc;
    std::ofstream(dir + "/top.txt", std::ios::binary) << top;
    ParserFixture f;
    std::string error;
    try {
      f.parser->ParseFile((dir + "/top.txt").c_str(), 0);
    } catch (const cIJQExceptionBase& e) {
      error = e.GetText();
    }
    Model model;
    // none.txt is neither registered here nor written to disk, so both sides meet a missing file.
    model.files[dir + "/inc.txt"] = inc;
    const std::string expected = model.Run(top, dir + "/top.txt");
    if (!Same(error, expected) || f.output->msText != model.output) {
      ++mismatches;
      ADD_FAILURE() << "seed " << seed << "\ninc:\n" << inc << "\n----\ntop:\n" << top << "\nerror:    [" << error
                    << "]\nexpected: [" << expected << "]\noutput:\n" << f.output->msText << "expected output:\n"
                    << model.output;
    }
  }
  std::filesystem::remove_all(dir);
}

// An included script that ends with a block left open fails at the include line of the
// including script: the location names that script, not the included one.
TEST(CommandParserModel, UnbalancedIncludeIsReportedAtTheIncludeLine) {
  char pattern[] = "/tmp/parser_model_XXXXXX";
  ASSERT_NE(nullptr, mkdtemp(pattern));
  const std::string dir = pattern;
  struct Case {
    const char* included;
    const char* message;
  };
  const Case cases[] = {
      {"if 1\nset x 1\nset y 2", "Unbalanced meta command in '%s': look for missing close tag (e.g. endif/enddef)\n"},
      {"namespace n\nset x 1\nset y 2", "Unbalanced block command in '%s': too many or two few 'end's.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.included);
    std::ofstream(dir + "/inc.txt") << c.included;
    for (const char* mode : {"", "ignoreErrors 1\n"}) {
      std::ofstream(dir + "/top.txt") << mode << "set a 1\ninclude inc.txt\ntrace after";
      ParserFixture f;
      std::string error;
      try {
        f.parser->ParseFile((dir + "/top.txt").c_str(), 0);
      } catch (const cIJQExceptionBase& e) {
        error = e.GetText();
      }
      std::string message = c.message;
      message.replace(message.find("%s"), 2, dir + "/inc.txt");
      const std::string expected = dir + "/top.txt(" + (*mode ? "3" : "2") + "): error: " + message +
                                   "\n      in command 'include inc.txt'";
      if (*mode) {
        EXPECT_EQ("", error);
        EXPECT_EQ(expected, f.parser->GetErrorText());
        // With errors ignored, the script must go on after the failed include, with the included
        // script's open block no longer hiding the trace.
        EXPECT_EQ("after\n", f.output->msText);
      } else {
        EXPECT_EQ(expected, error);
      }
    }
  }
  std::filesystem::remove_all(dir);
}

// Batches of seeded files through the command-file parser: every batch starts from a reset
// parser, a failing file does not stop the batch, and only a failing required file makes
// the batch fail.
TEST(CommandParserModel, FileBatchesMatchTheReference) {
  char pattern[] = "/tmp/parser_model_XXXXXX";
  ASSERT_NE(nullptr, mkdtemp(pattern));
  const std::string dir = pattern;
  int mismatches = 0;
  for (uint32_t seed = 1; seed <= 400 && mismatches < 5; ++seed) {
    Generator gen(seed);
    std::mt19937 rng(seed);
    const int count = 1 + static_cast<int>(rng() % 4);
    cJQRefPtr<cJQCommandFileParser> batch(new cJQCommandFileParser);
    batch->Init();
    cJQRefPtr<cJQCommandParser> parser(new cJQCommandParser);
    batch->SetParser(parser, false);
    cJQRefPtr<cCaptureStream> output(new cCaptureStream);
    parser->SetOutput(output);
    std::vector<std::pair<std::string, bool>> files;  // path, required
    std::map<std::string, std::string> texts;
    for (int i = 0; i < count; ++i) {
      const std::string path = dir + "/f" + std::to_string(seed) + "_" + std::to_string(i) + ".txt";
      // About one file in six is not written, so the batch also meets missing files.
      if (rng() % 6) {
        texts[path] = gen.Script();
        std::ofstream(path, std::ios::binary) << texts[path];
      }
      const bool required = rng() % 2;
      files.emplace_back(path, required);
      batch->AddFile(path.c_str(), required ? 1u : 0u);
    }
    // One model serves all files of the batch, so definitions and variables from one file are seen
    // by the next, even after a file has failed.
    Model model;
    bool ok = true;
    for (const auto& [path, required] : files) {
      auto it = texts.find(path);
      const std::string error = it == texts.end() ? "File not found" : model.Run(it->second, path);
      // Output of a failing optional file still counts, but only a required one, missing or
      // faulty, turns the result to false.
      if (!error.empty() && required) ok = false;
    }
    // The second round must repeat the first exactly. Definitions left from the first round would
    // show up as redefinition errors and change the output.
    for (int round = 0; round < 2; ++round) {
      output->msText.clear();
      const bool result = batch->ParseFileList();
      if (result != ok || output->msText != model.output) {
        ++mismatches;
        ADD_FAILURE() << "seed " << seed << " round " << round << ": result " << result << ", expected " << ok
                      << "\noutput:\n" << output->msText << "expected output:\n" << model.output;
      }
    }
    batch->Shutdown();
  }
  std::filesystem::remove_all(dir);
}

}  // namespace parser_model
