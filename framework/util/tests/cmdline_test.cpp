// Command-line text to words and back, options, switches and edits.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framework/core/JQString.h"
#include "framework/util/JQCommandLine.h"

namespace {

// Checks how a command line is split into words, rebuilt from them, searched and edited. One
// helper reads a line back as its list of words, the other as its whole text, and the tests
// compare the two because a line made from text keeps that text as given until an edit changes its
// words. Tests share no state, but within a test the edits and output strings carry over from one
// check to the next, so the order of the checks matters.
std::vector<std::string> Words(cJQCommandLine& line) {
  std::vector<std::string> words;
  for (sint32 i = 0; i < line.GetWordCount(); ++i) words.push_back(line.GetWordChars(i));
  return words;
}

std::string Text(cJQCommandLine& line) {
  cJQString text;
  line.GetCommandLine(text);
  return text.StdString();
}

using V = std::vector<std::string>;

}  // namespace

TEST(CommandLine, TextToWords) {
  // Quotes are dropped only when they enclose the whole word: "b c" loses them, while x"y z"w
  // keeps them and still isn't split at the blank. A lone quote gives one empty word, but empty or
  // blank text gives no words at all.
  const struct {
    const char* text;
    V words;
  } cases[] = {
      {"  a  \"b c\"   d\n", V{"a", "b c", "d"}},
      {"x\"y z\"w", V{"x\"y z\"w"}},
      {"\"\"", V{""}},
      {"\"", V{""}},
      {"", V{}},
      {" \t\n ", V{}},
      {"a\tb\nc", V{"a", "b", "c"}},
      {"a\rb", V{"a\rb"}},  // a carriage return is no blank here
      {"\"unbalanced quote here", V{"\"unbalanced quote here"}},
      {"-name: -x", V{"-name:", "-x"}},
      {"/a:\"x' -b:\" c", V{"/a:\"x' -b:\"", "c"}},  // blanks between an odd number of quotes belong to the word
  };
  for (const auto& c : cases) {
    cJQCommandLine line(c.text);
    EXPECT_EQ(Words(line), c.words) << c.text;
    EXPECT_EQ(Text(line), c.text);  // kept exactly until the first edit
  }
}

TEST(CommandLine, EditsRebuildTheText) {
  cJQCommandLine line("  a  \"b c\"   d\n");
  EXPECT_TRUE(line.RemoveWord(-1));
  EXPECT_EQ(Text(line), "  a  \"b c\"   d\n");  // a negative index changes nothing
  // An index past the end appends. The rebuilt text has single blanks, no trailing newline, and
  // quotes only around the word that holds a blank.
  EXPECT_TRUE(line.InsertWord(cJQString("e"), 99));
  EXPECT_EQ(Text(line), "a \"b c\" d e");
  EXPECT_TRUE(line.RemoveWord(5));  // past the end: the last word goes
  EXPECT_EQ(Words(line), (V{"a", "b c", "d"}));

  cJQCommandLine one("a");
  one.InsertWord(cJQString("two words"), 99);
  EXPECT_EQ(Text(one), "a \"two words\"");
  // A negative index inserts at the front, whereas RemoveWord ignores one.
  one.InsertWord(cJQString("first"), -3);
  EXPECT_EQ(Words(one), (V{"first", "a", "two words"}));

  // The rebuilt text parses back into the same words.
  cJQCommandLine back(Text(one).c_str());
  EXPECT_EQ(Words(back), Words(one));

  cJQCommandLine empty;
  // Removing from an empty line still returns true, and GetWord gives an empty string for a bad
  // index, so only the word count tells a missing word from an empty one.
  EXPECT_TRUE(empty.RemoveWord(0));
  EXPECT_EQ(empty.GetWordCount(), 0);
  EXPECT_EQ(empty.GetWord(0), "");
  EXPECT_EQ(empty.GetWord(-1), "");
}

TEST(CommandLine, Options) {
  const char* words[] = {"-Name:'v'", "/other:\"a'", "-empty:", "-quote:\"", "x", "name:value", "-iniContext:A;B"};
  cJQCommandLine line(7, words);
  cJQString value("untouched");
  // The last argument strips the quotes around the value. The two ends need not match, as "a'
  // gives a, but a single quote character on its own stays.
  EXPECT_TRUE(line.GetOptionValue(cJQString("name"), value, true));
  EXPECT_EQ(value, "v");
  EXPECT_TRUE(line.GetOptionValue(cJQString("NAME"), value, false));
  EXPECT_EQ(value, "'v'");
  EXPECT_TRUE(line.GetOptionValue(cJQString("other"), value, true));
  EXPECT_EQ(value, "a");
  EXPECT_TRUE(line.GetOptionValue(cJQString("quote"), value, true));
  EXPECT_EQ(value, "\"");
  // Reset here so that the failed lookups below prove they leave the output alone.
  value = "untouched";
  EXPECT_FALSE(line.GetOptionValue(cJQString("empty"), value, true));  // no value: no option
  EXPECT_FALSE(line.GetOptionValue(cJQString("value"), value, true));
  EXPECT_FALSE(line.GetOptionValue(cJQString(""), value, true));
  EXPECT_EQ(value, "untouched");
  EXPECT_TRUE(line.HasOption(cJQString("inicontext")));
  EXPECT_FALSE(line.HasOption(cJQString("missing")));

  // HasOption also accepts a word with no colon or value.
  cJQCommandLine switches("-memoryReport x");
  EXPECT_TRUE(switches.HasOption(cJQString("MEMORYREPORT")));
}

TEST(CommandLine, Switches) {
  cJQCommandLine line("-ABC \\abc -abcd --abc /x");
  // The start index is inclusive. From 2 on nothing matches: -abcd is longer than the name, and
  // --abc has a second dash in front of it.
  EXPECT_EQ(line.FindSwitch(cJQString("abc"), 0), 0);
  EXPECT_EQ(line.FindSwitch(cJQString("abc"), 1), 1);
  EXPECT_EQ(line.FindSwitch(cJQString("abc"), 2), -1);
  EXPECT_EQ(line.FindSwitch(cJQString("abc"), -5), 0);
  EXPECT_EQ(line.FindSwitch(cJQString("abc"), 99), -1);
  EXPECT_EQ(line.FindSwitchLetter('X', 0), 4);
  EXPECT_EQ(line.FindSwitchLetter('y', 0), -1);

  const struct {
    const char* text;
    bool found;
    const char* value;
  } cases[] = {
      {"-o\"\"", true, ""},       {"-o\"", true, "\""}, {"-o", true, "untouched"},
      {"-ofile", true, "file"},   {"/O\"a b\"", true, "a b"}, {"-p", false, "untouched"},
  };
  for (const auto& c : cases) {
    cJQCommandLine one(c.text);
    cJQString value("untouched");
    // The value follows the letter directly, without a colon. A bare -o counts as found yet leaves
    // the output unchanged, so true doesn't mean that a value was written.
    EXPECT_EQ(one.GetSwitchValue('O', value, true), c.found) << c.text;
    EXPECT_EQ(value.StdString(), c.value) << c.text;
  }
}

TEST(CommandLine, WordSearch) {
  cJQCommandLine line("Alpha beta \"\" gamma");
  EXPECT_EQ(line.FindWord(cJQString("alpha"), true), -1);
  EXPECT_EQ(line.FindWord(cJQString("alpha"), false), 0);
  // An empty search text matches only an empty word here, at index 2, while the containing search
  // below accepts the first word, since any text contains the empty one.
  EXPECT_EQ(line.FindWord(cJQString(""), true), 2);
  EXPECT_EQ(line.FindWordContaining(cJQString("AMM"), false), 3);
  EXPECT_EQ(line.FindWordContaining(cJQString("AMM"), true), -1);
  EXPECT_EQ(line.FindWordContaining(cJQString(""), true), 0);
  EXPECT_EQ(cJQCommandLine::FindLastOf(cJQString("a/b\\c.d"), "\\/", -1), 3);
  // The search runs backwards from the given index, so from 2 it misses the backslash at 3 and
  // finds the slash at 1; -1 starts at the end.
  EXPECT_EQ(cJQCommandLine::FindLastOf(cJQString("a/b\\c.d"), "\\/", 2), 1);
  EXPECT_EQ(cJQCommandLine::FindLastOf(cJQString("abc"), "/", -1), -1);
}

TEST(CommandLine, ProgramPath) {
  cJQCommandLine named("tool.EXE -x");
  // A first word naming the program, whatever its case, is replaced by the path; otherwise the
  // path is inserted in front and the existing words move up.
  cJQCommandLine::SetProgramPath(named, "D:\\Apps\\Tool.exe");
  EXPECT_EQ(Words(named), (V{"D:\\Apps\\Tool.exe", "-x"}));
  cJQCommandLine other("-x");
  cJQCommandLine::SetProgramPath(other, "D:\\Apps\\Tool.exe");
  EXPECT_EQ(Words(other), (V{"D:\\Apps\\Tool.exe", "-x"}));
  cJQCommandLine empty;
  cJQCommandLine::SetProgramPath(empty, "/opt/app/run");
  EXPECT_EQ(Words(empty), (V{"/opt/app/run"}));
  cJQCommandLine none("a");
  cJQCommandLine::SetProgramPath(none, "");
  EXPECT_EQ(Words(none), (V{"a"}));
  cJQCommandLine own("x");
  cJQCommandLine::SetProgramPath(own, nullptr);  // the running program's own file
  ASSERT_EQ(own.GetWordCount(), 2);
  // Tied to the name of the test program, so renaming that binary breaks this check.
  EXPECT_NE(std::string(own.GetWordChars(0)).find("framework_util_tests"), std::string::npos);
}

TEST(CommandLine, WordsFromArgumentsAndCopies) {
  const char* argv[] = {"-a:b c", "plain", ""};
  cJQCommandLine line(3, argv);
  EXPECT_EQ(Words(line), (V{"-a:b c", "plain", ""}));
  // The empty word is written without quotes and leaves just a trailing blank, so this text would
  // not parse back into three words.
  EXPECT_EQ(Text(line), "\"-a:b c\" plain ");
  cJQString value;
  EXPECT_TRUE(line.GetOptionValue(cJQString("a"), value, false));
  EXPECT_EQ(value, "b c");

  cJQCommandLine copy(line);
  EXPECT_EQ(Words(copy), Words(line));
  auto* counted = new cJQCommandLine("x");
  counted->AddRef();
  void* p = nullptr;
  EXPECT_TRUE(counted->QueryInterface(kIIDJQCommandLine, &p));
  EXPECT_FALSE(counted->QueryInterface(0x1234, &p));
  // The releases must balance the references taken above, leaving 1 and then 0; the object must
  // not be used after the second.
  EXPECT_EQ(counted->Release(), 1u);
  EXPECT_EQ(counted->Release(), 0u);
}
