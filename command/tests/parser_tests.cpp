#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "command_test_util.h"

namespace {

struct ScriptCase {
  const char* script;
  const char* dump;   // dump -variables output when no error is expected
  const char* error;  // the whole error text
};

TEST(CommandParser, ScriptsGiveVariablesOrErrors) {
  const ScriptCase cases[] = {
      {"set x 5", "':x' = '5'\n", nullptr},
      {"set a:b:c 5\nnamespace a\nset y $b:c\nset z ${:a:b:c}\nend", "':a:y' = '5'\n':a:z' = '5'\n':a:b:c' = '5'\n",
       nullptr},
      {"setb b 2\nseti i 2.5\nseti j -3.5\nsetf f 1/4\nsetv2 v 5\nsetc c 1,0.5,0.25",
       "':j' = '-4'\n':v' = '(5,0)'\n':b' = '1'\n':c' = '(1,0.5,0.25,1)'\n':f' = '0.25'\n':i' = '2'\n", nullptr},
      {"set x 1\r\nset y 2\rset z 3\n\rset w $$", "':w' = '$'\n':x' = '1'\n':y' = '2'\n':z' = '3'\n", nullptr},
      {"  # just a comment\n#\nset x 1 #< hidden\nset y 2\n #> set z 3", "':x' = '1'\n':z' = '3'\n", nullptr},
      {"if 0\nset a 1\nelseif 1\nset b 1\nelse\nset c 1\nendif", "':b' = '1'\n", nullptr},
      {"if 1\nset a 1\nelseif 1/0\nset b 1\nendif", "':a' = '1'\n", nullptr},
      {"if 0\nif 1/0\nEndif\nendif2\nset d 1\nendif\nset e 1\nendif\nset f 1", "':f' = '1'\n", nullptr},
      {"if 0\ndefine m(a)\nset x 1\nenddef\nendif\nset ok $$", "':ok' = '$'\n", nullptr},
      {"define m(a b)\nif &a\nset r &{b}\nelse\nset r no\nendif\nenddef\ncreate m(1 2+3)\nset first $r\ncreate m(0 1)",
       "':r' = 'no'\n':first' = '2+3'\n", nullptr},
      {"define m(i n)\nset v&{i} &{n}\nenddef\narrayCreate m 3", "':v0' = '3'\n':v1' = '3'\n':v2' = '3'\n", nullptr},
      {"set a 5\nseti b \"$a*2\"", "':a' = '5'\n':b' = '10'\n", nullptr},
      {"setb a \" 0 \"\nsetb b -3\nsetb c 0.0\nsetb d -0", "':a' = '0'\n':b' = '1'\n':c' = '0'\n':d' = '0'\n", nullptr},
      {"sete e b \"a b\"", "':e' = 'b'\n", nullptr},
      {"alias ls \"set q\"\nls 1", "':q' = '1'\n", nullptr},
      {"set x 1\nnamespace n\nset x 2\nend\npurge n:", "':x' = '1'\n", nullptr},
      {"namespace n\nset x 2\nnamespace m\nset z 1\nend\nend\npurge n:\nnamespace n\nset y 3\nend", "':n:y' = '3'\n",
       nullptr},
      {"ignoreErrors 1\nbogus\nset after 1", "':after' = '1'\n", nullptr},
      {"bogus", nullptr, "test.txt(1): error: Unknown command\n      in command 'bogus'"},
      {"\n\nset x $y", nullptr, "test.txt(3): error: Unknown variable: 'y'\n      in command 'set x $y'"},
      {"set x $1", nullptr, "test.txt(1): error: bad variable name\n      in command 'set x $1'"},
      {"set x $", nullptr, "test.txt(1): error: missing variable name\n      in command 'set x $'"},
      {"set x ${a", nullptr, "test.txt(1): error: missing '}'\n      in command 'set x ${a'"},
      {"#>", nullptr, "test.txt(1): error: '#>' without matching '#<'\n      in command '#>'"},
      {"else\nelse", nullptr, "test.txt(1): error: else without matching if/elseif\n      in command 'else'"},
      {"if 1\nelse\nelse\nendif", nullptr, "test.txt(3): error: else following else\n      in command 'else'"},
      {"endif", nullptr, "test.txt(1): error: endif without matching if/elseif\n      in command 'endif'"},
      {"if 1", nullptr,
       "Unbalanced meta command in 'test.txt': look for missing close tag (e.g. endif/enddef)\n"},
      {"namespace a", nullptr, "Unbalanced block command in 'test.txt': too many or two few 'end's.\n"},
      {"define m(a b c)\nenddef\ncreate m(1 2)", nullptr,
       "test.txt(3): error: Wrong number of arguments\n      in command 'create m(1 2)'"},
      {"define m(a)\nset x &b\nenddef\ncreate m(1)", nullptr,
       "test.txt(4): error: \ntest.txt(2): Unknown parameter: b\n"
       "      in definition 'm', line 1\n      in command 'create m(1)'"},
      {"define m()\nset x 1\nif 1\nenddef\ncreate m()", nullptr,
       "test.txt(5): error: \ntest.txt(3): Meta command mismatch.  Possible missing endif or enddef tag.\n"
       "      in definition 'm', line 2\n      in command 'create m()'"},
      {"define m()\ncreate m()\nenddef\ncreate m()", nullptr, nullptr},
      {"assert 0 bad", nullptr, "test.txt(1): error: Assertion failure: 'bad'\n      in command 'assert 0 bad'"},
      {"assert 1", nullptr, "test.txt(1): error: Expecting at least 2 arguments\n      in command 'assert 1'"},
      {"purge a", nullptr, "test.txt(1): error: Bad scope 'a' specified\n      in command 'purge a'"},
      {"sete e B \"a b\"", nullptr, "test.txt(1): error: Unknown enum\n      in command 'sete e B \"a b\"'"},
      {"log bogus text", nullptr, "test.txt(1): error: Unknown enum 'bogus'\n      in command 'log bogus text'"},
      {"list x", nullptr, "test.txt(1): error: Wrong number of arguments\n      in command 'list x'"},
      {"include -x file", nullptr, "test.txt(1): error: Unhandled switches:  x\n      in command 'include -x file'"},
      {"setv2 v 1,2,3", nullptr,
       "test.txt(1): error: too many elements in expression\n      in command 'setv2 v 1,2,3'"},
      {"alias loop loop\nloop", nullptr, nullptr},
      {"set ::x 1", "':::x' = '1'\n", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    ParserFixture f;
    std::string error = f.Run(c.script);
    if (c.dump) {
      ASSERT_EQ("", error);
      f.output->msText.clear();
      ASSERT_EQ("", f.Run("dump -variables"));
      EXPECT_EQ(c.dump, f.output->msText);
    } else if (c.error) {
      EXPECT_EQ(c.error, error);
    } else {
      // Runaway recursion ends in a parser error, not a crash.
      EXPECT_NE(std::string::npos, error.find("nesting too deep")) << error;
    }
  }
}

// An instance whose argument text does not tokenize is not left behind: later lines run at top
// level again (a left instance made every later "define" a nested definition).
TEST(CommandParser, InstanceWithBadArgumentsIsRemoved) {
  ParserFixture f;
  EXPECT_EQ("test.txt(3): error: illegal switch string\n      in command 'create m(-)'",
            f.Run("define m(a)\nenddef\ncreate m(-)"));
  EXPECT_EQ("", f.Run("define n()\nset x 1 # a comment\nenddef\ncreate n()"));
  EXPECT_EQ("1", f.Var("x"));
}

TEST(CommandParser, RegistrationAndCase) {
  ParserFixture f(true);
  cJQCommandParser& p = *f.parser;
  EXPECT_FALSE(p.RegisterBuiltinCommands(false));
  EXPECT_EQ("", f.Run("set x 1"));
  EXPECT_EQ(nullptr, p.GetCurrentFileName());
  EXPECT_TRUE(p.IsCaseSensitive());
  EXPECT_EQ(36, p.GetCommandCount());
  EXPECT_TRUE(p.CommandExists("Include"));
  EXPECT_EQ("test.txt(1): error: Unknown command\n      in command 'Include x'", f.Run("Include x"));
  EXPECT_EQ("", f.Run("setb r \"commandExists(SET)\""));
  EXPECT_EQ("1", f.Var("r"));
  EXPECT_EQ("", f.Run("setf v \"minVersion()\""));
  EXPECT_EQ("-1", f.Var("v"));
  EXPECT_EQ("", f.Run("setb m (match(\"Hello\", \"h*O\"))\nsetb n (match(\"abc\",\"a?d\"))"));
  EXPECT_EQ("1", f.Var("m"));
  EXPECT_EQ("0", f.Var("n"));
  EXPECT_NE("", f.Run("setb r \"varExists(a_b)\""));

  p.SetVersionRange(1, 2);
  EXPECT_EQ("test.txt(1): error: Script version more recent than code: have 3, can only handle up to 2\n"
            "      in command 'version 3'",
            f.Run("version 3"));
  EXPECT_EQ(3, p.GetScriptVersion());

  ParserFixture g(false);
  EXPECT_EQ("", g.Run("SET x 1\nalias set trace\nset hello"));
  EXPECT_EQ("hello\n", g.output->msText);
  EXPECT_EQ(37, g.parser->GetCommandCount());
  EXPECT_TRUE(g.parser->UnregisterCommand("set"));
  EXPECT_FALSE(g.parser->UnregisterCommand(std::string(130, 'a').c_str()));
}

TEST(CommandParser, NameTableOrderAndPool) {
  cJQCommandNameTable<int> table(50);
  EXPECT_EQ(53u, table.GetBucketCount());
  std::vector<std::string> keys;
  for (int i = 0; i < 54; ++i) keys.push_back("k" + std::to_string(i));
  for (auto& k : keys) table.FindOrInsert(k.data(), static_cast<uint32>(k.size()))->value = 1;
  EXPECT_EQ(97u, table.GetBucketCount());
  EXPECT_EQ(54u, table.GetCount());
  EXPECT_TRUE(table.Find("k53", 3));
  // 'a' + 'b' = 195, 'b' + 'a' too: same bucket, newest first.
  cJQCommandNameTable<int> small(50);
  small.FindOrInsert("ab", 2);
  small.FindOrInsert("ba", 2);
  std::vector<std::string> order;
  small.ForEach([&](auto& n) { order.emplace_back(n.key, n.length); });
  EXPECT_EQ((std::vector<std::string>{"ba", "ab"}), order);
  // Bytes above 127 count as negative; the carry wraps into bit 0.
  EXPECT_EQ(0xFFFFFFFFu, JQCommandNameHash("\xff", 1));
  EXPECT_EQ(0xFFFFFFFFu, JQCommandNameHash("\xff\xff", 2));
  EXPECT_EQ(1u, JQCommandNameHash("\xff\xff\x01", 3));

  cJQCommandStringPool pool;
  EXPECT_EQ(0u, pool.GetBlockCount());
  std::string big(4000, 'x');
  pool.Allocate(big.data(), 4000);
  EXPECT_EQ(1u, pool.GetBlockCount());
  pool.Allocate(big.data(), 200);
  EXPECT_EQ(2u, pool.GetBlockCount());
  std::string huge(5000, 'y');
  char* h = pool.Allocate(huge.data(), 5000);
  EXPECT_EQ(huge, std::string(h, 5000));
  EXPECT_EQ(3u, pool.GetBlockCount());

  static const sJQCommandEnumEntry kList[] = {{"ba", 1}, {"ab", 2}, {"c", 3}, {nullptr, 0}};
  cJQCommandEnumTable enums(kList);
  sint32 v = 0;
  EXPECT_TRUE(enums.Find("ab", &v));
  EXPECT_EQ(2, v);
  EXPECT_EQ(1, enums.Get("ba"));
  EXPECT_FALSE(enums.Find("AB", &v));

  cJQString text("a/b/c");
  EXPECT_STREQ("a", JQPopToken(text, "/").ToChar());
  EXPECT_STREQ("b/c", text.ToChar());
  cJQString t2("a;b,c");
  EXPECT_STREQ("a", JQPopToken(t2, ",;").ToChar());
  EXPECT_STREQ("b,c", t2.ToChar());
  cJQString t3("x/");
  EXPECT_STREQ("x", JQPopToken(t3, "/").ToChar());
  EXPECT_STREQ("", t3.ToChar());
}

// Children made and removed over and over (as every material build does with
// its definition's namespace) must not make the parent's key pool grow: the
// removed names' room is reused, both when the name is the newest key and
// when later keys stand behind it.
TEST(CommandParser, RemovedChildrenGiveBackTheirNames) {
  cJQCommandNamespace root;
  root.SetVariable("keep", 4, "1");
  cJQCommandNamespace* kept = root.FindOrCreateChild("kept", 4);
  kept->SetVariable("v", 1, "x");
  auto name = [](const char* stem, int i) { return stem + std::to_string(i); };
  auto make = [&](const std::string& n) { return root.FindOrCreateChild(n.data(), static_cast<uint32>(n.size())); };
  auto remove = [&](const std::string& n) { return root.RemoveChild(n.data(), static_cast<uint32>(n.size())); };
  for (int i = 0; i < 20000; ++i) {
    // The newest key: its room is given back at once.
    make(name("newest", i))->SetVariable("a", 1, "b");
    ASSERT_TRUE(remove(name("newest", i)));
    // first is not the newest key when it goes, nor the second of the round
    // before: their room is reclaimed by rebuilding the pool.
    make(name("first", i));
    make(name("second", i));
    ASSERT_TRUE(remove(name("first", i)));
    if (i) {
      ASSERT_TRUE(remove(name("second", i - 1)));
    }
    ASSERT_LE(root.mKeyPool.GetBlockCount(), 2u) << i;
  }
  EXPECT_FALSE(remove("first0"));
  EXPECT_EQ(2u, root.mChildren.GetCount());
  EXPECT_EQ(kept, root.FindChild("kept", 4));
  EXPECT_STREQ("x", kept->FindVariable("v", 1));
  EXPECT_STREQ("1", root.FindVariable("keep", 4));
  EXPECT_NE(nullptr, root.FindChild("second19999", 11));
  // A rebuilt pool keeps the table order.
  std::vector<std::string> order;
  root.mChildren.ForEach([&](auto& n) { order.emplace_back(n.key, n.length); });
  cJQCommandNamespace fresh;
  fresh.FindOrCreateChild("kept", 4);
  fresh.FindOrCreateChild("second19999", 11);
  std::vector<std::string> freshOrder;
  fresh.mChildren.ForEach([&](auto& n) { freshOrder.emplace_back(n.key, n.length); });
  EXPECT_EQ(freshOrder, order);
}

class ScriptFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/command_tests_XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(pattern));
    dir = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(dir); }
  void Write(const std::string& name, const std::string& text) {
    std::filesystem::create_directories(std::filesystem::path(dir + "/" + name).parent_path());
    std::ofstream(dir + "/" + name) << text;
  }
  std::string Parse(ParserFixture& f, const std::string& name) {
    try {
      f.parser->ParseFile((dir + "/" + name).c_str(), 0);
    } catch (const cIJQExceptionBase& e) {
      return e.GetText();
    }
    return "";
  }
  std::string dir;
};

TEST_F(ScriptFiles, IncludesErrorsWildcardsAndCycles) {
  Write("main.txt", "set a 1\ninclude sub/inc.txt\nsinclude missing.txt\nset c $b\n");
  Write("sub/inc.txt", "set b 2\n");
  ParserFixture f;
  EXPECT_EQ("", Parse(f, "main.txt"));
  EXPECT_EQ("2", f.Var("c"));

  Write("bad.txt", "set x 1\ninclude sub/broken.txt\n");
  Write("sub/broken.txt", "\n\nbogus\n");
  EXPECT_EQ(dir + "/sub/broken.txt(3): error: Unknown command\n      in command 'bogus'\n"
                  "      in command 'include sub/broken.txt'",
            Parse(f, "bad.txt"));
  EXPECT_EQ(dir + "/sub/broken.txt", f.parser->msFileName);
  // A later run keeps its own file and line.
  Write("later.txt", "bogus2\n");
  EXPECT_EQ(dir + "/later.txt(1): error: Unknown command\n      in command 'bogus2'", Parse(f, "later.txt"));

  Write("w/one.cfg", "set one 1\n");
  Write("w/deep/two.cfg", "set two 2\n");
  Write("wild.txt", "wildInclude w/*.cfg\nwildInclude w/*.cfg SUBFOLDERS\n");
  ParserFixture g;
  EXPECT_EQ("", Parse(g, "wild.txt"));
  EXPECT_EQ("1", g.Var("one"));
  EXPECT_EQ("2", g.Var("two"));

  // A file included from a definition's body is script text like any other: its comments,
  // blanks and block comments are dropped (they ran as commands), also through an alias.
  Write("sub/commented.txt", "# a comment\n   set d 1   # trailing\n#< block\nset hidden 1\n#> set e 2\n");
  Write("macro.txt", "alias inc include\ndefine m()\ninclude sub/commented.txt\ninc sub/commented.txt\nenddef\n"
                     "create m()\n");
  ParserFixture m;
  EXPECT_EQ("", Parse(m, "macro.txt"));
  EXPECT_EQ("1", m.Var("d"));
  EXPECT_EQ("2", m.Var("e"));
  EXPECT_EQ("<none>", m.Var("hidden"));

  // With errors ignored, the lines after a failed include still run as lines
  // of their own file: relative names resolve next to it.
  Write("goes_on.txt", "ignoreErrors 1\ninclude sub/open.txt\ninclude sibling.txt\n");
  Write("sub/open.txt", "if 1\n");
  Write("sibling.txt", "set sibling 1\n");
  ParserFixture k;
  EXPECT_EQ("", Parse(k, "goes_on.txt"));
  EXPECT_EQ("1", k.Var("sibling"));

  Write("cycle.txt", "include cycle.txt\n");
  ParserFixture h;
  std::string cycle = Parse(h, "cycle.txt");
  EXPECT_NE(std::string::npos, cycle.find("Script nesting too deep")) << cycle.substr(0, 300);

  try {
    h.parser->ParseFile("relative.txt", 0);
    ADD_FAILURE();
  } catch (const cIJQExceptionBase& e) {
    EXPECT_STREQ("Path type not supported: relative.txt", e.GetText());
  }
  Write("e/1.cfg", "bogus\n");
  Write("e/2.cfg", "set fine 1\n");
  Write("e/3.cfg", "bogus\n");
  try {
    h.parser->ParseFiles((dir + "/e/*.cfg").c_str(), 0);
    ADD_FAILURE();
  } catch (const cIJQExceptionBase& e) {
    std::string text = e.GetText();
    EXPECT_EQ(0u, text.find("Errors parsing files!\n"));
    EXPECT_NE(std::string::npos, text.find("/e/1.cfg\n\t"));
    EXPECT_NE(std::string::npos, text.find("/e/3.cfg\n\t"));
  }
  EXPECT_EQ("1", h.Var("fine"));
}

// Script files as editors save them: a UTF-8 byte order mark is no part of the
// first line; a NUL byte (a damaged file, 16-bit text) is an error naming its
// line, and nothing of such a file runs.
TEST_F(ScriptFiles, FilesAsEditorsSaveThem) {
  struct Case {
    const char* what;
    std::string bytes;
    const char* error;  // "": the file runs and sets a to 1, b to 2; null: it runs and sets nothing
  };
  const std::string kBom = "\xEF\xBB\xBF";
  // A literal's bytes, NUL bytes included.
  auto Bytes = []<size_t N>(const char (&text)[N]) { return std::string(text, N - 1); };
  const Case cases[] = {
      {"mark, LF", kBom + "set a 1\nset b 2\n", ""},
      {"mark, CRLF, no last line end", kBom + "set a 1\r\nset b 2", ""},
      {"mark, CR only, trailing blanks", kBom + "set a 1 \t\rset b 2\t\r", ""},
      {"mark only", kBom, nullptr},
      {"NUL inside", Bytes("set a 1\r\nset b 2\r\n\0set c 3\n"), "NUL byte in line 3 of "},
      {"16-bit text", Bytes("\xFF\xFEs\0e\0t\0"), "NUL byte in line 1 of "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::ofstream(dir + "/saved.txt", std::ios::binary) << c.bytes;
    ParserFixture f;
    const std::string error = Parse(f, "saved.txt");
    if (!c.error) {
      EXPECT_EQ("", error);
      continue;
    }
    if (*c.error) {
      EXPECT_EQ(0u, error.find(c.error)) << error;
      EXPECT_NE(std::string::npos, error.find(dir + "/saved.txt"));
      EXPECT_EQ("<none>", f.Var("a"));
      continue;
    }
    EXPECT_EQ("", error);
    EXPECT_EQ("1", f.Var("a"));
    EXPECT_EQ("2", f.Var("b"));
  }
}

// The default file access that counts the files read; past its budget every
// read fails, so that a run that does not stop by itself still ends.
class cCountingFiles final : public cIJQCommandParserFileSystem {
 public:
  cCountingFiles() : mpInner(JQCreateDefaultCommandFileSystem()) {}
  bool QueryInterface(uint32, void**) override { return false; }
  uint32 AddRef() override { return ++mnRefCount; }
  uint32 Release() override {
    if (--mnRefCount) return mnRefCount;
    delete this;
    return 0;
  }
  bool IsAbsolutePath(const char* path) override { return mpInner->IsAbsolutePath(path); }
  bool Exists(const char* path) override { return mpInner->Exists(path); }
  bool ReadFile(const char* path, std::vector<char>& out) override {
    return ++mnReads <= 20000 && mpInner->ReadFile(path, out);
  }
  void ResolvePath(const char* name, const char* base, cJQString& out) override {
    mpInner->ResolvePath(name, base, out);
  }
  bool TranslatePath(const char* path, cJQString& out) override { return mpInner->TranslatePath(path, out); }
  uint32 mnReads = 0;

 private:
  uint32 mnRefCount = 0;
  cJQRefPtr<cIJQCommandParserFileSystem> mpInner;
};

// A script that includes itself stops at the nesting limit. Only the outermost
// script (when it ignores errors) or wildcard include goes on after that error,
// so each of its lines or files descends once; the levels in between do not go
// on with their remaining lines and includes.
TEST_F(ScriptFiles, IncludeCyclesStopAtTheNestingLimit) {
  struct Case {
    const char* what;
    std::vector<std::pair<const char*, const char*>> files;  // the first one is run
    const char* error;                                       // a part of the error, or "" for none
    const char* output;
  };
  const Case cases[] = {
      {"ignored errors",
       {{"self.txt", "ignoreErrors 1\ninclude self.txt\ninclude self.txt\ntrace after\n"}},
       "",
       "after\n"},
      {"wildcard includes",
       {{"top.txt", "wildInclude w/*.cfg\ntrace after\n"},
        {"w/a.cfg", "wildInclude *.cfg\ntrace after\n"},
        {"w/b.cfg", "wildInclude *.cfg\ntrace after\n"}},
       "Script nesting too deep",
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const auto& [name, text] : c.files) Write(name, text);
    ParserFixture f;
    cJQRefPtr<cCountingFiles> files(new cCountingFiles);
    f.parser->SetFileAccess(files.get());
    const std::string error = Parse(f, c.files[0].first);
    if (*c.error)
      EXPECT_NE(std::string::npos, error.find(c.error)) << error.substr(0, 300);
    else
      EXPECT_EQ("", error.substr(0, 300));
    EXPECT_LE(files->mnReads, 3u * cJQCommandParser::kMaxNesting);
    EXPECT_EQ(c.output, f.output->msText.substr(0, 100));
    // Errors of later scripts are ignored or not as those ask.
    EXPECT_EQ("", f.Run("ignoreErrors 1\nbogus\nset later 1"));
    EXPECT_EQ("1", f.Var("later"));
  }
}

}  // namespace

namespace {

struct OutputCase {
  const char* script;
  const char* output;
};

TEST(CommandParser, OutputOfDumpDebugAndTrace) {
  const OutputCase cases[] = {
      {"define b(x y)\nenddef\ndefine a()\nenddef\nnamespace n\ndump -scope -definitions -variables\nend",
       "a()\nb( x y)\n'n:'\n"},
      {"set x 5\ndump -scope -variables", "':x' = '5'\n''\n"},
      {"debug -conditionals 1\nif 1\nif 0\nelse\nendif\nendif",
       "if {true}\n   if {false}\n   else {true}\n   endif\nendif\n"},
      {"debug -varAssignment 1\nnamespace a\nset v 1\nend", "'a:v' = '1'\n"},
      {"debug -scope 1\nnamespace a\nend", "entering namespace 'a'\nleaving namespace 'a:'\n"},
      {"showArguments x \"y z\" -s", "arguments:\n0: showArguments\n1: x\n2: y z\n3: -s\n"},
      {"trace hello\n#< open\nstill hidden\n#> trace shown", "hello\nshown\n"},
      {"alias say showArguments\nsay \"two words\" -k", "arguments:\n0: showArguments\n1: two\n2: words\n3: -k\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    ParserFixture f;
    EXPECT_EQ("", f.Run(c.script));
    EXPECT_EQ(c.output, f.output->msText);
  }
}

TEST(CommandParser, StateAcrossRuns) {
  ParserFixture f;
  // A block comment left open goes on into the next text until a reset.
  EXPECT_EQ("", f.Run("#< open"));
  EXPECT_EQ("", f.Run("bogus"));
  f.parser->Reset();
  EXPECT_NE("", f.Run("bogus"));
  // An error inside an open if clears the conditional state.
  EXPECT_EQ("test.txt(6): error: endif without matching if/elseif\n      in command 'endif'",
            f.Run("ignoreErrors 1\nif 1\nbogus\nendif\nignoreErrors 0\nendif"));
  f.parser->Reset();
  EXPECT_EQ("", f.Run("set a 1\nversion 7"));
  EXPECT_EQ(7, f.parser->GetScriptVersion());
  f.parser->Reset();
  EXPECT_EQ(-1, f.parser->GetScriptVersion());
  EXPECT_EQ(nullptr, f.parser->LookupVariable("a"));
  EXPECT_TRUE(f.parser->Shutdown());
  EXPECT_FALSE(f.parser->Shutdown());
  EXPECT_EQ(0, f.parser->GetCommandCount());
}

// A script that ends with a block or a meta command still open fails, and the
// construct it left open does not reach into the next script the parser reads.
TEST(CommandParser, UnbalancedScriptLeavesNothingOpen) {
  struct Case {
    const char* broken;
    const char* error;
  };
  const Case cases[] = {
      {"if 0\ntrace hidden",
       "Unbalanced meta command in 'test.txt': look for missing close tag (e.g. endif/enddef)\n"},
      {"define m()\ntrace recorded",
       "Unbalanced meta command in 'test.txt': look for missing close tag (e.g. endif/enddef)\n"},
      {"namespace n", "Unbalanced block command in 'test.txt': too many or two few 'end's.\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.broken);
    ParserFixture f;
    EXPECT_EQ(c.error, f.Run(c.broken));
    EXPECT_EQ("", f.output->msText);
    EXPECT_EQ("", f.Run("set v 1\ntrace shown", "next.txt"));
    EXPECT_EQ("shown\n", f.output->msText);
    EXPECT_EQ("1", f.Var(":v"));
    EXPECT_EQ("next.txt(1): error: Not inside a block\n      in command 'end'", f.Run("end", "next.txt"));
  }
}


// Blocks nest as deep as any script writes them, and a script nested far past that (every
// line would look through every open block) stops with an error that leaves nothing open.
TEST(CommandParser, BlockNestingIsBounded) {
  auto nested = [](sint32 depth) {
    std::string s;
    for (sint32 i = 0; i < depth; ++i) s += "namespace n\n";
    s += "set v 1\n";
    for (sint32 i = 0; i < depth; ++i) s += "end\n";
    return s;
  };
  const sint32 limit = cJQCommandParser::kMaxBlockNesting;
  ParserFixture f;
  EXPECT_EQ("", f.Run(nested(limit)));
  std::string deepest = ":";
  for (sint32 i = 0; i < limit; ++i) deepest += "n:";
  EXPECT_EQ("1", f.Var((deepest + "v").c_str()));
  for (sint32 depth : {limit + 1, 100000}) {
    SCOPED_TRACE(depth);
    ParserFixture g;
    EXPECT_EQ("test.txt(" + std::to_string(limit + 1) + "): error: Blocks nested too deeply (more than " +
                  std::to_string(limit) + " levels)\n      in command 'namespace n'",
              g.Run(nested(depth)));
    EXPECT_EQ("<none>", g.Var("v"));
    EXPECT_EQ("", g.Run("set w 2", "next.txt"));
    EXPECT_EQ("2", g.Var(":w"));
    EXPECT_EQ("next.txt(1): error: Not inside a block\n      in command 'end'", g.Run("end", "next.txt"));
  }
}

}  // namespace
