/*
 * Checks how a command line is split into tokens and switches, and how usage descriptions bind
 * those tokens to variables. Error turns a thrown parser exception into text, so messages can be
 * compared like other values. The splitting rules are written out a second time in SplitLine,
 * which fills a ReferenceLine, and random lines go through both readers. The usage tests describe
 * the arguments, parse a line, bind it, and then look at the variables, the seen mask or the
 * message.
 */
#include <gtest/gtest.h>

#include <array>
#include <random>
#include <strings.h>

#include "command_test_util.h"

namespace {

// An empty result means that nothing was thrown. An exception of another type is not caught here
// and fails the test.
std::string Error(const std::function<void()>& f) {
  try {
    f();
  } catch (const cIJQExceptionBase& e) {
    return e.GetText();
  }
  return "";
}

// The positional count leaves out the first token, because the lines are parsed with the command
// name skipped. A null error marks a line that must parse.
struct TokenCase {
  const char* line;
  std::vector<std::string> tokens;
  int positional;
  const char* error;
};

TEST(CommandArguments, Tokenizing) {
  // In the first line -k is a switch and takes 3 and 4 with it, so of setv2, a, "1 2" and "x y"
  // three remain positional once the command name is skipped. A minus sign starts a switch only
  // when a letter follows it outside quotes: -3, -.5 and the quoted -x stay positional, while -x5
  // is a switch.
  const TokenCase cases[] = {
      {"setv2 a (1 2) \"x y\" -k 3 4", {"setv2", "a", "1 2", "x y", "-k", "3", "4"}, 3, nullptr},
      {"c ab\"cd\"", {"c", "ab", "cd"}, 2, nullptr},
      {"c f(a \"b)\" c)", {"c", "f", "a \"b)\" c"}, 2, nullptr},
      {"c -3 -.5 \"-x\" -x5", {"c", "-3", "-.5", "-x", "-x5"}, 3, nullptr},
      {"c -", {}, 0, "illegal switch string"},
      {"c (a", {}, 0, "missing ')'"},
      {"c a)", {}, 0, "unexpected ')'"},
      {"c \"a", {}, 0, "missing end quote"},
      {"   ", {}, 0, nullptr},
  };
  // A fresh list per line, and one list reused for every line (as the
  // parser reuses its own): a line that fails leaves no token or switch.
  cJQCommandArguments reused;
  // Fills the reused list with more tokens than the later lines have, so anything left behind
  // would show.
  reused.Parse("long -first line (with several) \"tokens in it\" -x 1 2 3 4 5 6 7 8 9 10 11 12", true, false);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    cJQCommandArguments args;
    std::string error = Error([&] { args.Parse(c.line, true, false); });
    // Both lists must fail with the same text or both succeed, whatever the reused one held
    // before.
    EXPECT_EQ(error, Error([&] { reused.Parse(c.line, true, false); }));
    if (c.error) {
      EXPECT_EQ(c.error, error);
      // A failed line has to leave the list empty, even when the error comes after good tokens: "c
      // (a" fails only at its second token.
      EXPECT_EQ(0, reused.GetArgumentCount());
      EXPECT_EQ(0, reused.GetSwitchCount());
      continue;
    }
    for (int i = 0; i < args.GetArgumentCount(); ++i) EXPECT_STREQ(args.GetArgument(i), reused.GetArgument(i));
    EXPECT_EQ(args.GetArgumentCount(), reused.GetArgumentCount());
    ASSERT_EQ("", error);
    std::vector<std::string> tokens;
    for (int i = 0; i < args.GetArgumentCount(); ++i) {
      tokens.push_back(args.GetArgument(i));
      // The stored length must equal the length of the token as a C string, without the quotes or
      // parentheses that enclosed it.
      EXPECT_EQ(static_cast<int>(tokens.back().size()), args.GetArgumentLength(i));
    }
    EXPECT_EQ(c.tokens, tokens);
    EXPECT_EQ(c.positional, args.GetPositionalCount());
  }
}

// The tokenizing rules read a second time, character by character: tokens,
// the positional count and the switches (name order, with their values), or
// the error. The argument list is compared with it on random lines.
struct ReferenceLine {
  std::vector<std::string> tokens;
  int positional = 0;
  // Holds each switch name without its minus sign, followed by the tokens up to the next switch.
  std::vector<std::pair<std::string, std::vector<std::string>>> switches;
  std::string error;
};

// Reads the line from left to right, one token for each turn of the loop. On an error the tokens
// found so far stay in the result, but the comparison looks only at the message then.
ReferenceLine SplitLine(const std::string& line, bool skipFirst, bool caseSensitive) {
  ReferenceLine r;
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  size_t i = 0;
  const size_t n = line.size();
  try {
    for (;;) {
      while (i < n && blank(line[i])) ++i;
      if (i >= n) break;
      const size_t start = i;
      std::string token;
      bool wrapped = false;
      // A quoted token ends at the next quote. There is no escape character, so a quote cannot be
      // part of it.
      if (line[start] == '"') {
        size_t q = line.find('"', start + 1);
        if (q == std::string::npos) throw std::string("missing end quote");
        token = line.substr(start + 1, q - start - 1);
        wrapped = true;
        i = q + 1;
      } else {
        int depth = 0;
        size_t j = start;
        for (;; ++j) {
          if (j == n) {
            if (depth > 0) throw std::string("missing ')'");
            break;
          }
          const char c = line[j];
          // Outside parentheses a quote ends the current token and starts the next: ab"cd" gives
          // ab and cd. Inside them the quoted stretch is jumped over, so the ')' in (a "b)" c)
          // does not close the group.
          if (c == '"') {
            if (depth == 0) break;
            size_t q = line.find('"', j + 1);
            if (q == std::string::npos) throw std::string("missing end quote");
            j = q;
          } else if (c == '(') {
            // An opening parenthesis in the middle of a word starts a new token, so f(1) is read
            // as f and 1.
            if (j != start && depth == 0) break;
            ++depth;
          } else if (c == ')') {
            if (depth == 0) throw std::string("unexpected ')'");
            // Only the parenthesis that brings the depth back to zero ends the token. Inner pairs
            // stay in its text.
            if (--depth == 0) {
              wrapped = true;
              break;
            }
          } else if (depth == 0 && blank(c)) {
            break;
          }
        }
        // For "(1 2)" at the start of a line, start is 0 and j is 4, so three characters from
        // index 1 are taken and reading goes on at index 5. A bare word ends at j, which is left
        // for the next token.
        token = wrapped ? line.substr(start + 1, j - start - 1) : line.substr(start, j - start);
        i = wrapped ? j + 1 : j;
      }
      if (!wrapped && token == "-") throw std::string("illegal switch string");
      // Wrapped tokens are never switches. Once a switch has been seen, every plain token becomes
      // a value of the latest one, so positional tokens can only come before the first switch.
      if (!wrapped && token.size() > 1 && token[0] == '-' && letter(token[1]))
        r.switches.push_back({token.substr(1), {}});
      else if (r.switches.empty())
        ++r.positional;
      else
        r.switches.back().second.push_back(token);
      r.tokens.push_back(token);
    }
  } catch (const std::string& e) {
    r.error = e;
    return r;
  }
  // A line that begins with a switch has no positional token to skip, and its count stays zero.
  if (skipFirst && r.positional > 0) --r.positional;
  // The sort must be stable: equal names keep their line order, and the first of them is the one a
  // lookup by name finds.
  std::stable_sort(r.switches.begin(), r.switches.end(), [&](const auto& a, const auto& b) {
    return (caseSensitive ? strcmp(a.first.c_str(), b.first.c_str()) : strcasecmp(a.first.c_str(), b.first.c_str())) < 0;
  });
  return r;
}

TEST(CommandArguments, AgreesWithTheReferenceOnRandomLines) {
  static const char kChars[] = "abAB1.-\"() \t";
  // A fixed seed repeats the same lines on every run with the same standard library, so a failure
  // can be reproduced.
  std::mt19937 random(7);
  cJQCommandArguments args;
  int failures = 0, split = 0;
  for (int i = 0; i < 20000 && failures < 10; ++i) {
    std::string line;
    // sizeof counts the terminating zero, so the highest index drawn is sizeof kChars - 2, here
    // 11, the tab.
    for (int k = std::uniform_int_distribution<int>(0, 16)(random); k > 0; --k)
      line += kChars[std::uniform_int_distribution<int>(0, sizeof kChars - 2)(random)];
    // The two remainders run through all four combinations of the flags within six lines.
    const bool skipFirst = i % 2 == 0, caseSensitive = i % 3 == 0;
    const ReferenceLine expected = SplitLine(line, skipFirst, caseSensitive);
    ReferenceLine got;
    got.error = Error([&] { args.Parse(line.c_str(), skipFirst, caseSensitive); });
    if (got.error.empty()) {
      for (int t = 0; t < args.GetArgumentCount(); ++t) {
        got.tokens.emplace_back(args.GetArgument(t));
        if (args.GetArgumentLength(t) != static_cast<int>(got.tokens.back().size())) got.error = "wrong length";
      }
      got.positional = args.GetPositionalCount();
      sint32 count = 0;
      // The upper limit of 1000 is far above what a line of at most 16 characters can hold, so the
      // range check cannot fail here. The returned pointer is then expected to lie in the full
      // token list, one place further when the command name is skipped.
      const char* const* positional = args.GetArguments(&count, 0, 1000);
      const char* const* all = nullptr;
      args.GetArgumentList(nullptr, &all);
      if (count != got.positional || (count > 0 && positional != all + (skipFirst ? 1 : 0)))
        got.error = "wrong positional list";
      std::vector<const char*> names;
      // No switch has been asked for since the parse, so the list of unused switches names all of
      // them.
      args.GetUnusedSwitches(names);
      for (const char* name : names) {
        std::vector<std::string> values;
        sint32 valueCount = 0;
        const char* const* v = args.GetSwitchArguments(name, &valueCount, 0, 1000);
        for (sint32 k = 0; k < valueCount; ++k) values.emplace_back(v[k]);
        got.switches.push_back({name, values});
      }
      ++split;
    }
    // Only the first switch of a name is reachable by name: a later one
    // shows the values of the first.
    ReferenceLine reachable = expected;
    // With case ignored, "-a 1 -A 2" must show the value 1 for both names, so the later entry
    // takes over the values of the earlier one before the comparison.
    for (size_t a = 0; a < reachable.switches.size(); ++a)
      for (size_t b = 0; b < a; ++b) {
        const auto& x = reachable.switches[a].first;
        const auto& y = reachable.switches[b].first;
        if ((caseSensitive ? strcmp(x.c_str(), y.c_str()) : strcasecmp(x.c_str(), y.c_str())) == 0) {
          reachable.switches[a].second = reachable.switches[b].second;
          break;
        }
      }
    // Equal error texts settle the matter. Tokens, positional count and switches are compared only
    // for lines without an error.
    const bool same = got.error == reachable.error &&
                      (!got.error.empty() || (got.tokens == reachable.tokens && got.positional == reachable.positional &&
                                              got.switches == reachable.switches));
    if (!same) {
      ++failures;
      ADD_FAILURE() << "line [" << line << "] error '" << got.error << "' expected '" << reachable.error << "'";
    }
  }
  // Makes sure that enough lines were split without an error, since a run of mere error messages
  // would compare no tokens.
  EXPECT_GT(split, 4000);
}

TEST(CommandArguments, Switches) {
  cJQCommandArguments args;
  args.Parse("cmd a -k 3 4 -DEBUG -k", true, false);
  sint32 n = 0;
  // Asking for a switch by name marks it as used, which the check for unhandled switches below
  // depends on.
  const char* const* values = args.GetSwitchArguments("k", &n, 0, 5);
  ASSERT_NE(nullptr, values);
  EXPECT_EQ(2, n);
  EXPECT_STREQ("3", values[0]);
  EXPECT_STREQ("4", values[1]);
  EXPECT_TRUE(args.HasSwitch("Debug"));
  // The second -k was never asked for.
  EXPECT_EQ("Unhandled switches:  k", Error([&] { args.CheckSwitchesUsed(); }));
  EXPECT_EQ(1, args.GetArguments(1) ? 1 : 0);
  EXPECT_EQ("Expecting at least 2 arguments", Error([&] { args.GetArguments(2); }));
  // HasSwitch is for switches without values, so it refuses k, which has two.
  EXPECT_EQ("Not expecting any arguments for switch 'k'", Error([&] { args.HasSwitch("k"); }));
  EXPECT_EQ("Expecting at most 1 arguments for switch 'k'", Error([&] { args.GetSwitchArguments("k", nullptr, 0, 1); }));

  // Switches are kept in name order, equal names in line order.
  cJQCommandArguments order;
  // The order is A, a, b, B: case is ignored, and the names that are then equal stay as they stood
  // on the line.
  order.Parse("cmd -b 1 -A -a 2 -B", true, false);
  std::vector<const char*> unused;
  order.GetUnusedSwitches(unused);
  ASSERT_EQ(4u, unused.size());
  EXPECT_STREQ("A", unused[0]);
  EXPECT_STREQ("a", unused[1]);
  EXPECT_STREQ("b", unused[2]);
  EXPECT_STREQ("B", unused[3]);

  cJQCommandArguments exact;
  exact.Parse("cmd -DEBUG", true, true);
  EXPECT_FALSE(exact.HasSwitch("Debug"));
  EXPECT_EQ(nullptr, exact.GetArguments(nullptr, 0, 0));

  // The copy must keep its own tokens and switches when args is parsed again.
  cJQCommandArguments copy = args;
  args.Parse("other", true, false);
  EXPECT_STREQ("cmd", copy.GetArgument(0));
  EXPECT_TRUE(copy.SwitchExists("DEBUG"));
}

TEST(CommandUsage, BindAndMessages) {
  ParserFixture f;
  cJQCommandUsage usage(true);
  sint32 a = -1, b = -1, w = 0, h = 0;
  // Describe takes the description, the positional pattern, its output pointers and its help text,
  // then the same for each option, up to a null pointer. The ^ after -size asks for a bit number,
  // here 3, ahead of that option's outputs.
  ASSERT_EQ(0, usage.Describe("Test", "<a:int> [<b:int>]", &a, &b, "positional", "-size^ <w:int> <h:int>", 3, &w, &h,
                              "size", nullptr));
  cJQCommandArguments args;
  args.Parse("t 1+1", true, false);
  usage.Bind(args, f.parser);
  // The token 1+1 is evaluated to 2. The optional second item is absent, so b keeps the -1 it had
  // before.
  EXPECT_EQ(2, a);
  EXPECT_EQ(-1, b);
  args.Parse("t", true, false);
  EXPECT_EQ("Not enough arguments", Error([&] { usage.Bind(args, f.parser); }));
  args.Parse("t 1 -other", true, false);
  EXPECT_EQ("Unknown option 'other'", Error([&] { usage.Bind(args, f.parser); }));
  args.Parse("t 1 -size 3 -help", true, false);
  EXPECT_EQ("Not enough arguments: expecting at least 1 more in -size", Error([&] { usage.Bind(args, f.parser); }));
  args.Parse("t 1 -size 3 4", true, false);
  usage.Bind(args, f.parser);
  // Bit 3 was set for -size, which gives 1 << 3 = 8.
  EXPECT_EQ(8u, usage.GetSeenMask());
  EXPECT_EQ(4, h);
  args.Parse("t -h", true, false);
  // Asking for help ends the binding with an exception whose text is the level 1 help.
  EXPECT_EQ(usage.GetHelp("t", 1), Error([&] { usage.Bind(args, f.parser); }));

  cJQCommandUsage arrays;
  std::vector<sint32> ints;
  ASSERT_EQ(0, arrays.Describe("Arrays", "<n:int> ...", &ints, "", nullptr));
  args.Parse("t \"1 2 3\"", true, false);
  // One token that holds several numbers fills the whole array, while the same numbers as three
  // separate tokens are too many for this item.
  arrays.Bind(args, f.parser);
  EXPECT_EQ((std::vector<sint32>{1, 2, 3}), ints);
  args.Parse("t 1 2 3", true, false);
  EXPECT_EQ("Too many default arguments (expecting at most 1)\n", Error([&] { arrays.Bind(args, f.parser); }));

  cJQCommandUsage typed;
  std::vector<sint32> list;
  EXPECT_EQ(0, typed.Describe("", "<v:int[]>", &list, "", nullptr));
  args.Parse("t (1 2 3)", true, false);
  typed.Bind(args, f.parser);
  EXPECT_EQ((std::vector<sint32>{1, 2, 3}), list);
  // Text arrays point into the tokens of their argument: two of them on one
  // line, bound again and again, all stay readable until the next line.
  cJQCommandUsage texts;
  std::vector<const char*> first, second;
  ASSERT_EQ(0, texts.Describe("", "<a:cstring[]> <b:cstring[]>", &first, &second, "", nullptr));
  args.Parse("t \"x y\" \"z\"", true, false);
  texts.Bind(args, f.parser);
  ASSERT_EQ(2u, first.size());
  ASSERT_EQ(1u, second.size());
  EXPECT_STREQ("x", first[0]);
  EXPECT_STREQ("y", first[1]);
  EXPECT_STREQ("z", second[0]);
  first.clear();
  second.clear();
  args.Parse("t \"alpha beta gamma\" \"delta epsilon\"", true, false);
  texts.Bind(args, f.parser);
  ASSERT_EQ(3u, first.size());
  ASSERT_EQ(2u, second.size());
  EXPECT_STREQ("alpha", first[0]);
  EXPECT_STREQ("gamma", first[2]);
  EXPECT_STREQ("delta", second[0]);
  EXPECT_STREQ("epsilon", second[1]);
  // Describe reports a bad pattern by its result: 1 for a bracket left open, 2 for a repetition
  // with no item before it.
  EXPECT_EQ(1, typed.Describe("", "[<a:int>", nullptr, "", nullptr));
  EXPECT_EQ(2, typed.Describe("", "... <a:int>", nullptr, "", nullptr));
}

// The tokens a switch's repeatable last item collects are converted like its
// first one: split as an array, and dropped when the item has no variable.
TEST(CommandUsage, RepeatedSwitchValues) {
  ParserFixture f;
  cJQCommandUsage usage;
  std::vector<sint32> list;
  // The -skip option has two bit numbers: 2 for the switch itself and 4 for its item, the latter
  // passed after the item's null output pointer.
  ASSERT_EQ(0, usage.Describe("", "-list <n:int> ...", &list, "", "-skip^ <n:int>^ ...", 2, nullptr, 4, "", nullptr));
  cJQCommandArguments args;
  args.Parse("t -skip 1 2 3", true, false);
  usage.Bind(args, f.parser);
  // Bits 2 and 4 give 4 | 16, although the values themselves are dropped.
  EXPECT_EQ(4u | 16u, usage.GetSeenMask());
  args.Parse("t -list 1 \"2 3\" 4", true, false);
  usage.Bind(args, f.parser);
  EXPECT_EQ((std::vector<sint32>{1, 2, 3, 4}), list);
}

TEST(CommandUsage, HelpTexts) {
  cJQCommandUsage usage;
  ASSERT_EQ(0, usage.Describe("Controls the render target manager", "-listPages^", 0,
                              "List currently allocated pages", nullptr));
  // Level 0 is a single line, level 1 indented plain text and level 2 a row of an HTML table.
  EXPECT_STREQ("rttManager, Controls the render target manager", usage.GetHelp("rttManager", 0));
  EXPECT_STREQ("rttManager \n    \n\n    Options:\n    -listPages \n        List currently allocated pages\n",
               usage.GetHelp("rttManager", 1));
  EXPECT_STREQ(
      "<tr><td><a name=\"rttManager\"></a><b>rttManager</b> <i></i>\n<br><blockquote><p>\n Options:</p>"
      "<b>-listPages</b> <i></i>\n<br><blockquote>List currently allocated pages\n</blockquote>"
      "</blockquote></td></tr>",
      usage.GetHelp("rttManager", 2));

  // The entry with a null name ends the table. The name ":mode" then makes it usable as an item
  // type in the patterns of the same Describe call.
  static const sJQCommandEnumEntry kModes[] = {{"fast", 1}, {"slow", 2}, {nullptr, 0}};
  sint32 count = 0, mode = 0;
  cJQString name;
  std::vector<cJQString> names;
  float rgb[3];
  ASSERT_EQ(0, usage.Describe("d", ":mode", kModes, "<count:int> [<name:string>] ...", &count, &names, "long\ntext",
                              "-x [<a:int>] [<b:int>] %d <c:colorRGB> <m:mode>", nullptr, nullptr, nullptr, rgb, &mode,
                              "", nullptr));
  EXPECT_STREQ(
      "cmd <count:int> [<name:string> ...]\n    long\n    text\n\n    Options:\n"
      "    -x [<a:int> [<b:int> <int> <c:rgb> <m:mode>]]\n        \n\n    mode:\n       fast\n       slow\n",
      usage.GetHelp("cmd", 1));
  EXPECT_STREQ("string[]", usage.GetTypeName(kJQArgString | kJQArgArray));
  EXPECT_STREQ("unknown", usage.GetTypeName(14));
}

}  // namespace
