// The tag tokenizer and its symbol tables.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>
#include <sys/mman.h>
#include <unistd.h>

#include "framework/core/JQNumber.h"
#include "framework/core/JQString.h"
#include "framework/core/JQVariant.h"
#include "framework/util/JQMemoryRecord.h"
#include "framework/util/JQTagTokenizer.h"
#include "variant_text.h"

namespace {

using nUtilTestSupport::Describe;

// Records every event as text.
// Two pages of which the second cannot be read: a text placed by AtEnd has
// its terminator as the first page's last byte.
struct sGuardedPage {
  const size_t page = size_t(sysconf(_SC_PAGESIZE));
  char* pages = nullptr;
  sGuardedPage() {
    void* p = mmap(nullptr, page * 2, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return;
    pages = static_cast<char*>(p);
    if (mprotect(pages + page, page, PROT_NONE) != 0) {
      munmap(pages, page * 2);
      pages = nullptr;
    }
  }
  ~sGuardedPage() {
    if (pages) munmap(pages, page * 2);
  }
  bool Ready() const { return pages != nullptr; }
  const char* AtEnd(const std::string& text) {
    char* const at = pages + page - text.size() - 1;
    std::memcpy(at, text.c_str(), text.size() + 1);
    return at;
  }
};

class Recorder : public cIJQTagDocumentHandler, public cIJQTagHandler, public cIJQTagListHandler {
 public:
  std::string log;
  bool QueryInterface(uint32 iid, void** out) override {
    if (iid == kIIDJQTagDocumentHandler) *out = static_cast<cIJQTagDocumentHandler*>(this);
    else if (iid == kIIDJQTagHandler) *out = static_cast<cIJQTagHandler*>(this);
    else if (iid == kIIDJQTagListHandler) *out = static_cast<cIJQTagListHandler*>(this);
    else return false;
    AddRef();
    return true;
  }
  uint32 AddRef() override { return ++refs; }
  uint32 Release() override { return --refs; }
  void StartDocument(cJQTagTokenizer*) override { log += "{"; }
  void EndDocument(cJQTagTokenizer*, bool ok) override { log += ok ? "}" : "!}"; }
  void Text(cJQTagTokenizer*, const cIJQString& t) override { log += "T(" + std::string(t.ToChar()) + ")"; }
  void BeginTag(cJQTagTokenizer*, uint32 tag) override { log += "<" + std::to_string(tag); }
  void EndTag(cJQTagTokenizer*, uint32 tag) override { log += " /" + std::to_string(tag) + ">"; }
  void Attribute(cJQTagTokenizer*, uint32 a, cIJQUnknown* v) override {
    log += " " + std::to_string(a) + "=" + Describe(v);
  }
  void TagComplete(cJQTagTokenizer*, uint32 tag, const JQTagAttributeList& list) override {
    log += "[" + std::to_string(tag) + ":" + std::to_string(list.size()) + "]";
  }
  uint32 refs = 0;
};

struct Fixture : ::testing::Test {
  cJQRefPtr<cJQTagTokenizer> tk{new cJQTagTokenizer()};
  Recorder rec;
  void SetUp() override { tk->SetHandler(static_cast<cIJQTagHandler*>(&rec)); }
  void TearDown() override { tk->SetHandler(nullptr); }
  std::string Run(const char* text, bool expected = true) {
    rec.log.clear();
    EXPECT_EQ(tk->ParseText(cJQString(text)), expected) << text;
    return rec.log;
  }
};

}  // namespace

using TokenTag = Fixture;

TEST_F(TokenTag, TagsAttributesAndText) {
  const struct {
    const char* in;
    const char* out;
    bool ok;
  } cases[] = {
      {"<12 3=\"a&lt;b\" 4=0x10 5>", "{<12 3=str:a<b 4=int:16 5=none /12>[12:3]}", true},
      {"ab<1>cd", "{T(ab)<1 /1>[1:0]T(cd)}", true},
      {"<name>", "{}", true},
      {"<1 x=2 3=4>", "{<1 3=int:4 /1>[1:1]}", true},
      {"<1 =2>", "{<1!}", false},
      {"<1 3=\"&amp;lt;\">", "{<1 3=str:&lt; /1>[1:1]}", true},
      {"<1 3=word>", "{<1 3=str:word /1>[1:1]}", true},
      {"<>x", "{T(x)}", true},
      {"<1 3=4", "{<1}", true},          // unterminated tag: neither committed nor ended
      {"<1 3=\"abc", "{<1}", true},      // unterminated quote runs to the end
      {"<1 3=\"", "{<1}", true},         // an opening quote at the very end
      {"<1 3=\"a&bogus;b&lt\">", "{<1 3=str:a&bogus;b&lt /1>[1:1]}", true},
      {"> x", "{T(> x)}", true},      // outside tags everything up to "<" is text
      {"<1 3=>", "{<1!}", false},
      {"<1 3==4>", "{<1!}", false},
      {"<1 3=", "{<1}", true},  // the text ends after "="
      {"<1 3= \n x 4 =\t\"y\">", "{<1 3=str:x 4=str:y /1>[1:2]}", true},
      // Texts between tags: the same again, another of the same length, a
      // longer and a shorter one, and the same as the last of the text before.
      {"x<1>x<1>y<1>xy<1>x<2>\n<3>\n",
       "{T(x)<1 /1>[1:0]T(x)<1 /1>[1:0]T(y)<1 /1>[1:0]T(xy)<1 /1>[1:0]T(x)<2 /2>[2:0]T(\n)<3 /3>[3:0]T(\n)}", true},
      {"\n", "{T(\n)}", true},
  };
  for (const auto& c : cases) EXPECT_EQ(Run(c.in, c.ok), c.out) << c.in;
  // A text far longer than most, then short ones.
  const std::string longText(100000, 'a');
  EXPECT_EQ(Run((longText + "<1>b").c_str()), "{T(" + longText + ")<1 /1>[1:0]T(b)}");
  EXPECT_EQ(Run("b<1>a"), "{T(b)<1 /1>[1:0]T(a)}");
}

TEST_F(TokenTag, SymbolTables) {
  cJQRefPtr<cJQTagAttributeMap> fonts(new cJQTagAttributeMap());
  EXPECT_TRUE(fonts->DefineValue("Bold", 7));
  EXPECT_FALSE(fonts->DefineValue("BOLD", 8));
  EXPECT_TRUE(tk->PushSymbols(fonts.get()));
  EXPECT_EQ(Run("<1 bold=2>"), "{<1 7=int:2 /1>[1:1]}");
  // A symbol that is not an integer is no name, but is a value.
  cJQRefPtr<cJQVariant> text(new cJQVariant("hello"));
  EXPECT_TRUE(tk->DefineObject("greeting", text.get()));
  EXPECT_FALSE(tk->DefineObject("GREETING", fonts.get()));
  EXPECT_EQ(Run("<1 3=greeting greeting=1>"), "{<1 3=str:hello /1>[1:1]}");
  // The top table decides first.
  cJQRefPtr<cJQTagAttributeMap> top(new cJQTagAttributeMap());
  EXPECT_TRUE(tk->PushSymbols(top.get()));
  EXPECT_TRUE(tk->DefineValue("bold", 9));
  EXPECT_EQ(Run("<1 bold=2>"), "{<1 9=int:2 /1>[1:1]}");
  EXPECT_TRUE(tk->Undefine("bold"));
  EXPECT_FALSE(tk->Undefine("bold"));
  EXPECT_TRUE(tk->PopSymbols());
  EXPECT_TRUE(tk->PopSymbols());
  EXPECT_FALSE(tk->PopSymbols());
  EXPECT_EQ(Run("<1 bold=2>"), "{<1 /1>[1:0]}");
  // A name may begin with a digit: a defined "12" goes before the number 12,
  // in a table below one without such names; removed, the number is back.
  cJQRefPtr<cJQTagAttributeMap> digits(new cJQTagAttributeMap());
  EXPECT_TRUE(digits->DefineValue("12", 40));
  EXPECT_TRUE(digits->DefineValue("3d", 41));
  EXPECT_TRUE(tk->PushSymbols(digits.get()));
  cJQRefPtr<cJQTagAttributeMap> plain(new cJQTagAttributeMap());
  EXPECT_TRUE(plain->DefineValue("x", 9));
  EXPECT_TRUE(tk->PushSymbols(plain.get()));
  EXPECT_EQ(Run("<1 12=12 3D=7 13=13>"), "{<1 40=int:40 41=int:7 13=int:13 /1>[1:3]}");
  EXPECT_TRUE(digits->Remove("12"));
  EXPECT_EQ(Run("<1 12=12>"), "{<1 12=int:12 /1>[1:1]}");
  EXPECT_TRUE(tk->PopSymbols());
  EXPECT_TRUE(tk->PopSymbols());
}

// A script names the same keys again and again; every answer follows the
// tables as they are at that moment: a table replaced by a new one (made
// where the old one was), a name defined by a handler in the middle of a
// text, and a change made while the table was off the stack.
TEST_F(TokenTag, RepeatedNamesFollowEveryChangeOfTheTables) {
  for (uint32 round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    cJQRefPtr<cJQTagAttributeMap> table(new cJQTagAttributeMap());
    EXPECT_TRUE(table->DefineValue("key", 20 + round));
    EXPECT_TRUE(tk->PushSymbols(table.get()));
    const std::string name = std::to_string(20 + round);
    EXPECT_EQ(Run("<1 key=1><2 KEY=key>"),
              "{<1 " + name + "=int:1 /1>[1:1]<2 " + name + "=int:" + name + " /2>[2:1]}");
    EXPECT_TRUE(tk->PopSymbols());
  }

  struct cLateDefiner : Recorder {
    cJQTagAttributeMap* table = nullptr;
    void BeginTag(cJQTagTokenizer* t, uint32 tag) override {
      if (tag == 2) table->DefineValue("late", 60);
      Recorder::BeginTag(t, tag);
    }
  } late;
  cJQRefPtr<cJQTagAttributeMap> table(new cJQTagAttributeMap());
  late.table = table.get();
  EXPECT_TRUE(tk->PushSymbols(table.get()));
  tk->SetHandler(static_cast<cIJQTagHandler*>(&late));
  EXPECT_TRUE(tk->ParseText(cJQString("<1 late=1><2 late=2 3=late>")));
  EXPECT_EQ(late.log, "{<1 /1>[1:0]<2 60=int:2 3=int:60 /2>[2:2]}");
  tk->SetHandler(static_cast<cIJQTagHandler*>(&rec));
  // Off the stack and back: the removal counts.
  EXPECT_TRUE(tk->PopSymbols());
  EXPECT_TRUE(table->Remove("late"));
  EXPECT_TRUE(tk->PushSymbols(table.get()));
  EXPECT_EQ(Run("<1 late=1 3=late>"), "{<1 3=str:late /1>[1:1]}");
  EXPECT_TRUE(tk->PopSymbols());
}

// Tables pushed and popped in a long, varied order (more distinct stacks
// than the tokenizer remembers, one table twice in a stack, tables with a
// name that begins with a digit): every name reads from the topmost table
// of the stack at that moment that defines it.
TEST_F(TokenTag, NamesFollowTheStackThroughPushesAndPops) {
  constexpr int kTables = 12;
  std::vector<cJQRefPtr<cJQTagAttributeMap>> tables;
  for (int i = 0; i < kTables; ++i) {
    tables.emplace_back(new cJQTagAttributeMap());
    if (i % 3 != 2) {
      EXPECT_TRUE(tables[i]->DefineValue("k", uint32(100 + i)));
    }
    if (i % 4 == 1) {
      EXPECT_TRUE(tables[i]->DefineValue("7", uint32(200 + i)));
    }
  }
  std::vector<int> stack;  // the model: indices pushed, bottom first
  uint32 seed = 99;
  const auto next = [&seed]() { return (seed = seed * 1103515245u + 12345u) >> 8; };
  for (int step = 0; step < 600; ++step) {
    if (!stack.empty() && (next() % 2 == 0 || stack.size() == 5)) {
      EXPECT_TRUE(tk->PopSymbols());
      stack.pop_back();
    } else {
      const int i = int(next() % kTables);
      EXPECT_TRUE(tk->PushSymbols(tables[i].get()));
      stack.push_back(i);
    }
    std::string k, seven = "7";
    for (auto it = stack.rbegin(); it != stack.rend(); ++it) {
      if (k.empty() && *it % 3 != 2) k = std::to_string(100 + *it);
      if (seven == "7" && *it % 4 == 1) seven = std::to_string(200 + *it);
    }
    const std::string expected = "{<1 " + (k.empty() ? "" : k + "=int:5 ") + seven + "=int:6 /1>[1:" +
                                 (k.empty() ? "1" : "2") + "]}";
    ASSERT_EQ(Run("<1 k=5 7=6>"), expected) << step;
  }
  while (!stack.empty()) {
    EXPECT_TRUE(tk->PopSymbols());
    stack.pop_back();
  }
  EXPECT_FALSE(tk->PopSymbols());
}

// The symbol table against a plain model through growth, removals, names
// defined again in the removed places, look-ups in another letter case and a
// clear: every name answers what the model holds, and every object's
// references come back.
TEST(TagAttributeMap, AgreesWithAModelThroughGrowthRemovalsAndClear) {
  cJQRefPtr<cJQTagAttributeMap> map(new cJQTagAttributeMap());
  std::map<std::string, uint32> model;  // lowered name -> value
  const auto name = [](int i) { return (i % 2 ? "Key" : "kEY") + std::to_string(i); };
  const auto lowered = [](std::string text) {
    for (char& c : text) c = char(std::tolower(static_cast<unsigned char>(c)));
    return text;
  };
  const auto check = [&](int upTo) {
    for (int i = 0; i < upTo; ++i) {
      const std::string n = name(i);
      cIJQUnknown* found = map->Find(lowered(n));
      auto it = model.find(lowered(n));
      ASSERT_EQ(found != nullptr, it != model.end()) << n;
      if (found) {
        EXPECT_EQ(Describe(found), "int:" + std::to_string(it->second)) << n;
      }
    }
  };
  for (int i = 0; i < 1500; ++i) {
    ASSERT_TRUE(map->DefineValue(name(i).c_str(), uint32(i)));
    model[lowered(name(i))] = uint32(i);
  }
  EXPECT_FALSE(map->DefineValue(lowered(name(7)).c_str(), 1)) << "a name in another case is the same name";
  check(1600);
  // Remove every third name, then define half of them again with new values:
  // removed places are passed over by look-ups and taken again by new names.
  for (int i = 0; i < 1500; i += 3) {
    ASSERT_TRUE(map->Remove(name(i).c_str()));
    EXPECT_FALSE(map->Remove(name(i).c_str()));
    model.erase(lowered(name(i)));
  }
  check(1600);
  for (int i = 0; i < 1500; i += 6) {
    ASSERT_TRUE(map->DefineValue(name(i).c_str(), uint32(i + 100000)));
    model[lowered(name(i))] = uint32(i + 100000);
  }
  check(1600);
  // Many removals and definitions in turn on a small table never fill it.
  cJQRefPtr<cJQTagAttributeMap> small(new cJQTagAttributeMap());
  for (int round = 0; round < 200; ++round) {
    ASSERT_TRUE(small->DefineValue(("n" + std::to_string(round)).c_str(), uint32(round)));
    ASSERT_TRUE(small->Remove(("N" + std::to_string(round)).c_str()));
  }
  EXPECT_EQ(small->Find("n5"), nullptr);
  // Objects are held while defined and let go on removal and on clear.
  cJQRefPtr<cJQVariant> held(new cJQVariant(uint32(5)));
  ASSERT_TRUE(map->DefineObject("held", held.get()));
  EXPECT_EQ(held->GetRefCount(), 2u);
  cIJQUnknown* out = nullptr;
  ASSERT_TRUE(map->Lookup("HELD", &out));
  EXPECT_EQ(out, static_cast<cIJQUnknown*>(held.get()));
  out->Release();
  const uint32 before = map->ChangeCount();
  EXPECT_TRUE(map->Clear());
  EXPECT_NE(map->ChangeCount(), before);
  EXPECT_EQ(held->GetRefCount(), 1u);
  EXPECT_EQ(map->Find("held"), nullptr);
  EXPECT_EQ(map->Find(name(1)), nullptr);
  EXPECT_TRUE(map->DefineValue("again", 1)) << "a cleared table takes names again";
  EXPECT_EQ(Describe(map->Find("AGAIN")), "int:1");
}

// Names are the same when they differ only in the case of ASCII letters:
// names of every length up to 40 (the table compares them in eight-byte
// parts) made of letters, the bytes just around the letters ('@', '[', '`',
// '{'), digits and bytes from 0x80 up, looked up with their case changed and
// with one byte changed at each place, agree with a plain model.
TEST(TagAttributeMap, NamesDifferOnlyInASCIILetterCase) {
  static const char kAlphabet[] = "AZaz@[`{09_Mq\xC1\xE1\xDA\xFA";
  const size_t letters = sizeof kAlphabet - 1;
  const auto lowered = [](std::string text) {
    for (char& c : text)
      if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return text;
  };
  uint32 seed = 12345;
  const auto next = [&seed]() { return (seed = seed * 1103515245u + 12345u) >> 8; };
  cJQRefPtr<cJQTagAttributeMap> map(new cJQTagAttributeMap());
  std::map<std::string, uint32> model;  // lowered name -> value
  std::vector<std::string> names;
  for (size_t length = 1; length <= 40; ++length) {
    for (int k = 0; k < 8; ++k) {
      std::string n;
      for (size_t i = 0; i < length; ++i) n += kAlphabet[next() % letters];
      const uint32 value = uint32(names.size());
      const bool fresh = model.emplace(lowered(n), value).second;
      ASSERT_EQ(map->DefineValue(n.c_str(), value), fresh) << n;
      names.push_back(n);
    }
  }
  const auto expect = [&](const std::string& probe) {
    auto it = model.find(lowered(probe));
    cIJQUnknown* found = map->Find(probe);
    ASSERT_EQ(found != nullptr, it != model.end()) << probe;
    if (found) {
      EXPECT_EQ(Describe(found), "int:" + std::to_string(it->second)) << probe;
    }
  };
  for (const std::string& n : names) {
    std::string flipped = n;
    for (char& c : flipped)
      if (std::isalpha(static_cast<unsigned char>(c)) && (next() & 1)) c = char(c ^ 0x20);
    expect(flipped);
    for (size_t i = 0; i < n.size(); ++i) {
      std::string changed = n;
      changed[i] = kAlphabet[next() % letters];
      expect(changed);
      changed[i] = char(n[i] ^ 0x20);  // '@' and '`', '[' and '{', 0xC1 and 0xE1 ...
      expect(changed);
    }
    expect(n + "a");
    expect(n.substr(1));
  }
}

TEST_F(TokenTag, FilesAndResources) {
  char dir[] = "/tmp/jq_tag_XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  std::string path = std::string(dir) + "/script.txt";
  FILE* f = fopen(path.c_str(), "wb");
  fputs("<2 1=3>", f);
  fclose(f);
  rec.log.clear();
  EXPECT_TRUE(tk->ParseFile(path.c_str()));
  EXPECT_EQ(rec.log, "{<2 1=int:3 /2>[2:1]}");
  rec.log.clear();
  EXPECT_FALSE(tk->ParseFile((std::string(dir) + "/missing.txt").c_str()));
  EXPECT_EQ(rec.log, "");
  unlink(path.c_str());
  rmdir(dir);

  struct Opener : cIJQResourceRecordOpener {
    bool OpenRecord(const cJQResourceKey& key, cIJQUnknown** out, uint32) override {
      if (key.mnInstance != 1) return false;
      static const char kText[] = "<4>";
      auto* r = new cJQMemoryRecord(kText, 3, key);
      *out = r->AsUnknown();
      r->AddRef();
      return true;
    }
    void CloseRecord(const cJQResourceKey&, cIJQUnknown*) override { ++closed; }
    int closed = 0;
  } opener;
  EXPECT_FALSE(tk->ParseResource(cJQResourceKey{0, 0, 1, 0}));  // no opener yet
  JQSetResourceRecordOpener(&opener);
  rec.log.clear();
  EXPECT_TRUE(tk->ParseResource(cJQResourceKey{0, 0, 1, 0}));
  EXPECT_EQ(rec.log, "{<4 /4>[4:0]}");
  EXPECT_EQ(opener.closed, 1);
  EXPECT_FALSE(tk->ParseResource(cJQResourceKey{0, 0, 2, 0}));
  JQSetResourceRecordOpener(nullptr);
}

// An opener that reads whole records hands the text over in one go (a
// longer text after a shorter one, and a record without its zero byte taken
// through the stream); one that cannot read a record sends the tokenizer to
// the record's stream. A handler cannot parse a resource with the tokenizer
// that is reading one.
TEST_F(TokenTag, WholeRecordReadsAndTheirFallback) {
  struct Opener : cIJQResourceRecordOpener {
    bool OpenRecord(const cJQResourceKey& key, cIJQUnknown** out, uint32) override {
      static const char kText[] = "<9>";
      auto* r = new cJQMemoryRecord(kText, 3, key);
      *out = r->AsUnknown();
      r->AddRef();
      ++opened;
      return true;
    }
    void CloseRecord(const cJQResourceKey&, cIJQUnknown*) override {}
    bool ReadRecordText(const cJQResourceKey& key, std::vector<char>& out) override {
      std::string text;
      switch (key.mnInstance) {
        case 1: text = std::string("<5 1=2>") + '\0'; break;
        case 2: text = std::string("<6 1=\"a long text\"><7>") + '\0'; break;
        case 3: text = "<8>"; break;  // no zero byte
        default: return false;
      }
      out.assign(text.begin(), text.end());
      return true;
    }
    int opened = 0;
  } opener;
  JQSetResourceRecordOpener(&opener);
  const struct {
    uint32 instance;
    const char* log;
    int opened;
  } cases[] = {
      {1, "{<5 1=int:2 /5>[5:1]}", 0},
      {2, "{<6 1=str:a long text /6>[6:1]<7 /7>[7:0]}", 0},
      {1, "{<5 1=int:2 /5>[5:1]}", 0},
      {3, "{<9 /9>[9:0]}", 1},
      {4, "{<9 /9>[9:0]}", 1},
  };
  for (const auto& c : cases) {
    rec.log.clear();
    opener.opened = 0;
    EXPECT_TRUE(tk->ParseResource(cJQResourceKey{0, 0, c.instance, 0})) << c.instance;
    EXPECT_EQ(rec.log, c.log) << c.instance;
    EXPECT_EQ(opener.opened, c.opened) << c.instance;
  }

  struct Nester : Recorder {
    void TagComplete(cJQTagTokenizer* t, uint32 tag, const JQTagAttributeList& list) override {
      Recorder::TagComplete(t, tag, list);
      nested = t->ParseResource(cJQResourceKey{0, 0, 2, 0});
    }
    bool nested = true;
  } nester;
  tk->SetHandler(static_cast<cIJQTagHandler*>(&nester));
  EXPECT_TRUE(tk->ParseResource(cJQResourceKey{0, 0, 1, 0}));
  EXPECT_FALSE(nester.nested);
  EXPECT_EQ(nester.log, "{<5 1=int:2 /5>[5:1]}");
  tk->SetHandler(static_cast<cIJQTagHandler*>(&rec));
  JQSetResourceRecordOpener(nullptr);
}

TEST_F(TokenTag, EntityNamesUpToEightCharactersAndCaseCounts) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"<1 3=\"&LT;&;&abcdefghi;&quot;\">", "{<1 3=str:&LT;&;&abcdefghi;\" /1>[1:1]}"},
      {"<1 3=\"&abcdefgh;&apos;\">", "{<1 3=str:&abcdefgh;' /1>[1:1]}"},
      {"<1 3=&amp;>", "{<1 3=str:&amp; /1>[1:1]}"},  // words keep entities
  };
  for (const auto& c : cases) EXPECT_EQ(Run(c.in), c.out) << c.in;
}

TEST_F(TokenTag, AHandlerAbortsTheTextAndAnEmptyFileIsAnEmptyText) {
  struct Aborter : Recorder {
    void TagComplete(cJQTagTokenizer* t, uint32 tag, const JQTagAttributeList& list) override {
      Recorder::TagComplete(t, tag, list);
      if (tag == 2) t->Abort();
    }
  } aborter;
  tk->SetHandler(static_cast<cIJQTagHandler*>(&aborter));
  EXPECT_FALSE(tk->Abort());  // nothing being read
  EXPECT_FALSE(tk->ParseText(cJQString("<1><2><3>")));
  EXPECT_EQ(aborter.log, "{<1 /1>[1:0]<2 /2>[2:0]!}");
  aborter.log.clear();
  EXPECT_TRUE(tk->ParseText(cJQString("<3>")));  // the next text reads normally
  EXPECT_EQ(aborter.log, "{<3 /3>[3:0]}");
  // Aborted from an attribute: nothing after it is read, except that the
  // tag it ends is still ended.
  struct AttributeAborter : Recorder {
    void Attribute(cJQTagTokenizer* t, uint32 a, cIJQUnknown* v) override {
      Recorder::Attribute(t, a, v);
      if (a == 3) t->Abort();
    }
  } attributeAborter;
  tk->SetHandler(static_cast<cIJQTagHandler*>(&attributeAborter));
  const struct {
    const char* in;
    const char* log;
  } attributeCases[] = {
      {"<1 2=5 3=6 4=7><2>", "{<1 2=int:5 3=int:6!}"},
      {"<1 2=5 3=\"six\" 4 5=7>", "{<1 2=int:5 3=str:six!}"},
      {"<1 3=6 4=\"x\"", "{<1 3=int:6!}"},
      {"<1 2=5 3=6><2>", "{<1 2=int:5 3=int:6 /1>[1:2]!}"},
      {"<1 3 4=7>", "{<1 3=none!}"},
  };
  for (const auto& c : attributeCases) {
    attributeAborter.log.clear();
    EXPECT_FALSE(tk->ParseText(cJQString(c.in))) << c.in;
    EXPECT_EQ(attributeAborter.log, c.log) << c.in;
  }
  tk->SetHandler(static_cast<cIJQTagHandler*>(&rec));

  char dir[] = "/tmp/jq_tag_XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  std::string path = std::string(dir) + "/empty.txt";
  FILE* f = fopen(path.c_str(), "wb");
  fclose(f);
  rec.log.clear();
  EXPECT_TRUE(tk->ParseFile(path.c_str()));
  EXPECT_EQ(rec.log, "{}");
  unlink(path.c_str());
  rmdir(dir);
}

// Attribute values are fresh to every tag: a value a handler keeps is never
// changed by later tags (the tokenizer reuses only values no one else
// holds), and the kept values' references come back to the keeper alone.
TEST(TagTokenizer, ValuesAHandlerKeepsStayAsTheyWere) {
  struct Keeper : Recorder {
    std::vector<cJQRefPtr<cIJQUnknown>> kept;
    std::vector<cIJQUnknown*> seen;
    void TagComplete(cJQTagTokenizer* t, uint32 tag, const JQTagAttributeList& list) override {
      Recorder::TagComplete(t, tag, list);
      for (const auto& [id, value] : list) {
        seen.push_back(value.get());
        if (tag == 1) kept.push_back(value);
      }
    }
  } keeper;
  cJQRefPtr<cJQTagTokenizer> tk(new cJQTagTokenizer());
  tk->SetHandler(static_cast<cIJQTagHandler*>(&keeper));
  const char* text = "<1 2=5 3=\"abc\" 4=word><2 2=6 3=\"de\"><2 2=7 3=\"fgh\"><1 2=8>";
  EXPECT_TRUE(tk->ParseText(cJQString(text)));
  EXPECT_TRUE(tk->ParseText(cJQString("<2 2=9 3=\"ij\" 4=10>")));
  ASSERT_EQ(keeper.kept.size(), 4u);
  const char* expected[] = {"int:5", "str:abc", "str:word", "int:8"};
  const size_t keptAt[] = {0, 1, 2, 7};  // where in `seen` each was kept
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(Describe(keeper.kept[i].get()), expected[i]) << i;
    for (size_t j = keptAt[i] + 1; j < keeper.seen.size(); ++j) {
      EXPECT_NE(keeper.seen[j], keeper.kept[i].get()) << "a kept value was handed out again: " << i;
    }
  }
  tk->SetHandler(nullptr);
  tk = nullptr;  // the tokenizer goes, the kept values stay
  for (const auto& v : keeper.kept) EXPECT_EQ(static_cast<cJQVariant*>(v.get())->GetRefCount(), 1u);
}

// Values the tokenizer takes back after a tag and hands out again (a text
// to a longer, shorter or empty text, a number to a text and back) read as
// written in every tag.
TEST_F(TokenTag, ValuesHandedOutAgainReadAsWritten) {
  EXPECT_EQ(Run("<1 2=\"(0,0,20,100)\" 3=5 4=\"Pear\"><1 2=7 3=\"a text longer than any before it\" 4=\"\">"
                "<1 2=\"Fig\" 3=\"ab\" 4=9><1 2=\"x\" 3=12 4=\"Masonry\">"),
            "{<1 2=str:(0,0,20,100) 3=int:5 4=str:Pear /1>[1:3]"
            "<1 2=int:7 3=str:a text longer than any before it 4=str: /1>[1:3]"
            "<1 2=str:Fig 3=str:ab 4=int:9 /1>[1:3]<1 2=str:x 3=int:12 4=str:Masonry /1>[1:3]}");
}

// A handler may change a value it is given and not keep it: a value made
// to hold an object lets go of it once its tag is done, and values changed
// to another kind or length, and a tag of more values than the tokenizer
// keeps for reuse, leave every later value reading as written.
TEST(TagTokenizer, ValuesAHandlerChangedAndLetGoAreTakenBackEmptied) {
  cJQRefPtr<cJQVariant> object(new cJQVariant(uint32(1)));
  struct Changer : Recorder {
    cJQVariant* object = nullptr;
    std::vector<cJQRefPtr<cIJQUnknown>> kept;
    void Attribute(cJQTagTokenizer* t, uint32 a, cIJQUnknown* v) override {
      Recorder::Attribute(t, a, v);
      auto* variant = static_cast<cJQVariant*>(static_cast<cIJQVariant*>(v));
      if (a == 2) variant->SetObject(object);
      if (a == 3) variant->SetText(cJQString("a text set by the handler, longer than forty bytes"));
      if (a == 4) variant->SetUint32(99);
      if (a >= 100 && a % 10 == 0) kept.emplace_back(v);
    }
  } changer;
  changer.object = object.get();
  cJQRefPtr<cJQTagTokenizer> tk(new cJQTagTokenizer());
  tk->SetHandler(static_cast<cIJQTagHandler*>(&changer));
  std::string many = "<9", manyLog = "{<9";
  for (int a = 100; a < 200; ++a) {
    many += " " + std::to_string(a) + "=" + (a % 2 ? std::to_string(a) : "\"t" + std::to_string(a) + "\"");
    manyLog += " " + std::to_string(a) + "=" + (a % 2 ? "int:" : "str:t") + std::to_string(a);
  }
  const struct {
    std::string in, log;
  } cases[] = {
      {"<1 2=5 3=\"ab\" 4=\"cd\"><1 2=\"ef\" 3=6 4=7>",
       "{<1 2=int:5 3=str:ab 4=str:cd /1>[1:3]<1 2=str:ef 3=int:6 4=int:7 /1>[1:3]}"},
      {"<1 5=8 6=\"gh\" 7=\"ij\" 2=9>", "{<1 5=int:8 6=str:gh 7=str:ij 2=int:9 /1>[1:4]}"},
      {many + ">", manyLog + " /9>[9:100]}"},
      {"<1 5=10 6=\"kl\" 7=11 8=\"mn\">", "{<1 5=int:10 6=str:kl 7=int:11 8=str:mn /1>[1:4]}"},
      {many + ">", manyLog + " /9>[9:100]}"},
  };
  for (const auto& c : cases) {
    changer.log.clear();
    EXPECT_TRUE(tk->ParseText(cJQString(c.in.c_str())));
    EXPECT_EQ(changer.log, c.log);
    EXPECT_EQ(object->GetRefCount(), 1u) << c.in;
  }
  ASSERT_EQ(changer.kept.size(), 20u);
  for (size_t i = 0; i < changer.kept.size(); ++i)
    EXPECT_EQ(Describe(changer.kept[i].get()), "str:t" + std::to_string(100 + i % 10 * 10)) << i;
  tk->SetHandler(nullptr);
}

// Number words as names and values read as the number parser reads the word
// alone; a name defined as a number reads as its value at the time, even
// when a holder of that value has changed it since.
TEST_F(TokenTag, NumberWordsAndDefinedNumbers) {
  const char* words[] = {"0",          "7",          "007",        "123456789",  "1234567890", "4294967295",
                         "4294967296", "99999999999", "0x1F",      "0X1f",       "0x",         "12abc",
                         "3.5",        "0x0x5",      "000000000042"};
  for (const char* w : words) {
    const std::string expected = std::to_string(JQParseUint32(w));
    EXPECT_EQ(Run(("<1 3=" + std::string(w) + ">").c_str()), "{<1 3=int:" + expected + " /1>[1:1]}") << w;
    EXPECT_EQ(Run(("<" + std::string(w) + ">").c_str()), "{<" + expected + " /" + expected + ">[" + expected + ":0]}")
        << w;
  }
  EXPECT_TRUE(tk->DefineValue("seven", 7));
  EXPECT_EQ(Run("<seven seven=seven>"), "{<7 7=int:7 /7>[7:1]}");
  cIJQUnknown* held = nullptr;
  cJQRefPtr<cJQTagAttributeMap> table(new cJQTagAttributeMap());
  EXPECT_TRUE(table->DefineValue("eight", 8));
  EXPECT_TRUE(tk->PushSymbols(table.get()));
  ASSERT_TRUE(table->Lookup("EIGHT", &held));
  static_cast<cJQVariant*>(static_cast<cIJQVariant*>(held))->SetUint32(9);
  EXPECT_EQ(Run("<eight>"), "{<9 /9>[9:0]}");
  static_cast<cJQVariant*>(static_cast<cIJQVariant*>(held))->SetSint32(9);
  EXPECT_EQ(Run("<eight>"), "{}") << "a value no longer a 32-bit unsigned number names nothing";
  held->Release();
  EXPECT_TRUE(tk->PopSymbols());
}

// Words end at the first blank, '"', '<', '=', '>' or the terminator, and
// at no other byte: control bytes, '!', '?', DEL and bytes from 0x80 up are
// part of a word. Words of every length up to 40 with each of those ends,
// read from the middle of a buffer and from a text whose terminator is the
// last byte before a page that cannot be read.
TEST(TagTokenizer, WordsEndOnlyWhereTheirEndBytesAre) {
  static const char kInner[] = "a\x01!?\x7F\xC3\x1F~\x80z\x0B\x08";
  sGuardedPage guard;
  ASSERT_TRUE(guard.Ready());
  Recorder rec;
  cJQRefPtr<cJQTagTokenizer> tk(new cJQTagTokenizer());
  tk->SetHandler(static_cast<cIJQTagHandler*>(&rec));
  const struct {
    char end;
    const char* rest;
    bool ok;
    const char* log;  // '#' stands for the word
  } kEnds[] = {
      {' ', "4=5>", true, "{<1 3=str:# 4=int:5 /1>[1:2]}"},
      {'\t', "4=5>", true, "{<1 3=str:# 4=int:5 /1>[1:2]}"},
      {'\n', "4=5>", true, "{<1 3=str:# 4=int:5 /1>[1:2]}"},
      {'\r', "4=5>", true, "{<1 3=str:# 4=int:5 /1>[1:2]}"},
      {'>', "", true, "{<1 3=str:# /1>[1:1]}"},
      {'=', "5>", false, "{<1!}"},
      {'"', "5>", false, "{<1!}"},
      {'<', "5>", false, "{<1!}"},
      {'\0', "", true, "{<1}"},  // the word runs to the terminator
  };
  for (size_t length = 1; length <= 40; ++length) {
    std::string word;
    for (size_t i = 0; i < length; ++i) word += kInner[i % (sizeof kInner - 1)];
    for (const auto& e : kEnds) {
      std::string text = "<1 3=" + word;
      if (e.end) text += e.end;
      text += e.rest;
      std::string log = e.log;
      if (size_t at = log.find('#'); at != std::string::npos) log.replace(at, 1, word);
      for (const char* in : {text.c_str(), guard.AtEnd(text)}) {
        rec.log.clear();
        EXPECT_EQ(tk->ParseMarkup(in), e.ok) << length << " " << int(e.end);
        EXPECT_EQ(rec.log, log) << length << " " << int(e.end);
      }
    }
  }
  tk->SetHandler(nullptr);
}

// A quoted value runs to the next '"' or to the terminator, and has its
// entities replaced when an '&' is in it; a text between tags runs to the
// next '<' or to the terminator. Every length up to 40, with an entity or an
// '&' that is none at every place, read from the middle of a buffer and
// from a text whose terminator is the last byte before a page that cannot
// be read.
TEST(TagTokenizer, QuotedValuesAndTextsEndOnlyAtTheirEnd) {
  sGuardedPage guard;
  ASSERT_TRUE(guard.Ready());
  Recorder rec;
  cJQRefPtr<cJQTagTokenizer> tk(new cJQTagTokenizer());
  tk->SetHandler(static_cast<cIJQTagHandler*>(&rec));
  const auto check = [&](const std::string& text, const std::string& log) {
    for (const char* in : {text.c_str(), guard.AtEnd(text)}) {
      rec.log.clear();
      EXPECT_TRUE(tk->ParseMarkup(in));
      EXPECT_EQ(rec.log, log) << text;
    }
  };
  static const char kInner[] = "a b=<>\t!\x01\x7F\xC3z";  // no '"', '&' or terminator
  for (size_t length = 0; length <= 40; ++length) {
    std::string plain;
    for (size_t i = 0; i < length; ++i) plain += kInner[i % (sizeof kInner - 1)];
    // Quoted, closed and running to the terminator.
    check("<1 3=\"" + plain + "\">", "{<1 3=str:" + plain + " /1>[1:1]}");
    check("<1 3=\"" + plain, "{<1}");
    for (size_t at = 0; at <= length; ++at) {
      const std::string head = plain.substr(0, at), tail = plain.substr(at);
      check("<1 3=\"" + head + "&lt;" + tail + "\">", "{<1 3=str:" + head + "<" + tail + " /1>[1:1]}");
      check("<1 3=\"" + head + "&" + tail + "\">", "{<1 3=str:" + head + "&" + tail + " /1>[1:1]}");
    }
    // Between tags (a text starts with a byte other than '<').
    std::string text = "x";
    for (size_t i = 0; i < length; ++i) text += kInner[i % (sizeof kInner - 1)] == '<' ? '>' : kInner[i % (sizeof kInner - 1)];
    check(text + "<1>" + text, "{T(" + text + ")<1 /1>[1:0]T(" + text + ")}");
  }
  tk->SetHandler(nullptr);
}

// Names that share their first bytes (every start of one name, up to twenty
// bytes, and names that differ from those only in their last byte) each
// read as their own, as names and as values, on the first reading and on
// the next ones, from the middle of a buffer and from a text whose
// terminator is the last byte before a page that cannot be read.
TEST(TagTokenizer, NamesThatShareTheirFirstBytesReadAsTheirOwn) {
  sGuardedPage guard;
  ASSERT_TRUE(guard.Ready());
  Recorder rec;
  cJQRefPtr<cJQTagTokenizer> tk(new cJQTagTokenizer());
  tk->SetHandler(static_cast<cIJQTagHandler*>(&rec));
  const std::string full = "abcdefghijklmnopqrst";
  std::vector<std::pair<std::string, uint32>> names;
  for (size_t n = 1; n <= full.size(); ++n) {
    names.emplace_back(full.substr(0, n), uint32(100 + n));
    names.emplace_back(full.substr(0, n - 1) + "_", uint32(200 + n));
  }
  for (const auto& [name, value] : names) ASSERT_TRUE(tk->DefineValue(name.c_str(), value));
  // Each name alone in a tag (the word before the name's "=" ends it), and
  // all of them in one.
  std::string all = "<1", allLog = "{<1";
  std::vector<std::pair<std::string, std::string>> texts;
  for (const auto& [name, value] : names) {
    const std::string v = std::to_string(value);
    texts.emplace_back("<" + name + " " + name + "=" + name + ">",
                       "{<" + v + " " + v + "=int:" + v + " /" + v + ">[" + v + ":1]}");
    all += " " + name + "=" + name;
    allLog += " " + v + "=int:" + v;
  }
  texts.emplace_back(all + ">", allLog + " /1>[1:" + std::to_string(names.size()) + "]}");
  for (int reading = 0; reading < 2; ++reading) {
    for (const auto& [text, log] : texts) {
      for (const char* in : {text.c_str(), guard.AtEnd(text)}) {
        rec.log.clear();
        EXPECT_TRUE(tk->ParseMarkup(in)) << text;
        EXPECT_EQ(rec.log, log) << reading << " " << text;
      }
    }
  }
  tk->SetHandler(nullptr);
}

namespace {
// A handler only the tokenizer holds, which hands the text over to another
// handler from inside its own EndTag. Counts its destructions.
int gHandOverDestroyed = 0;
struct HandOver final : Recorder {
  cIJQUnknown* next = nullptr;
  bool destroyedDuringCall = false;
  ~HandOver() { ++gHandOverDestroyed; }
  uint32 Release() override {
    if (--refs == 0) {
      delete this;
      return 0;
    }
    return refs;
  }
  void EndTag(cJQTagTokenizer* t, uint32 tag) override {
    const int before = gHandOverDestroyed;
    t->SetHandler(next);
    // Static: read even if this object were gone.
    sDestroyedDuringCall = gHandOverDestroyed != before;
    Recorder::EndTag(t, tag);
  }
  static bool sDestroyedDuringCall;
};
bool HandOver::sDestroyedDuringCall = false;
}  // namespace

TEST_F(TokenTag, AHandlerReplacedFromInsideItsOwnCallLivesUntilTheCallReturns) {
  auto* first = new HandOver();
  first->next = static_cast<cIJQTagHandler*>(&rec);
  gHandOverDestroyed = 0;
  tk->SetHandler(static_cast<cIJQTagHandler*>(first));  // the tokenizer's references only
  rec.log.clear();
  EXPECT_TRUE(tk->ParseText(cJQString("<1><2>")));
  EXPECT_FALSE(HandOver::sDestroyedDuringCall);
  EXPECT_EQ(gHandOverDestroyed, 1);
  EXPECT_EQ(rec.log, "[1:0]<2 /2>[2:0]}");
}

namespace {
// A handler whose Text and Attribute do nothing, and says so; on a tag it
// can hand the text over to another handler.
struct Quiet final : Recorder {
  cIJQUnknown* next = nullptr;
  bool TakesText() const override { return false; }
  bool TakesAttributes() const override { return false; }
  void Text(cJQTagTokenizer*, const cIJQString&) override { log += "T!"; }
  void Attribute(cJQTagTokenizer*, uint32, cIJQUnknown*) override { log += "A!"; }
  void BeginTag(cJQTagTokenizer* t, uint32 tag) override {
    Recorder::BeginTag(t, tag);
    if (next) t->SetHandler(next);
  }
};
}  // namespace

TEST_F(TokenTag, AHandlerThatTakesNoTextOrAttributesGetsTheRestAsBefore) {
  const char* const text = "x<1 2=3 4=\"y\" 5>z<6 7=8>";
  EXPECT_EQ(Run(text), "{T(x)<1 2=int:3 4=str:y 5=none /1>[1:3]T(z)<6 7=int:8 /6>[6:1]}");
  Quiet quiet;
  tk->SetHandler(static_cast<cIJQTagHandler*>(&quiet));
  EXPECT_TRUE(tk->ParseText(cJQString(text)));
  EXPECT_EQ(quiet.log, "{<1 /1>[1:3]<6 /6>[6:1]}");
  // Handed over from inside a tag: the new handler takes the rest of the
  // tag's attributes and the texts after it; handed back, the calls stop.
  quiet.log.clear();
  rec.log.clear();
  quiet.next = static_cast<cIJQTagHandler*>(&rec);
  EXPECT_TRUE(tk->ParseText(cJQString(text)));
  EXPECT_EQ(quiet.log, "{<1");
  EXPECT_EQ(rec.log, " 2=int:3 4=str:y 5=none /1>[1:3]T(z)<6 7=int:8 /6>[6:1]}");
  quiet.log.clear();
  quiet.next = nullptr;
  tk->SetHandler(static_cast<cIJQTagHandler*>(&quiet));
  EXPECT_TRUE(tk->ParseText(cJQString(text)));
  EXPECT_EQ(quiet.log, "{<1 /1>[1:3]<6 /6>[6:1]}");
  // The handler lives on this test's stack: let it go before it ends.
  tk->SetHandler(nullptr);
}

namespace {
// Logs every event and each complete tag's attributes, read from the list
// (TagComplete) or, taking views, from the views and from the list made of
// them.
struct sAttributeLog final : Recorder {
  bool views = false;
  bool TakesViews() const override { return views; }
  bool TakesAttributes() const override { return false; }
  bool TakesText() const override { return true; }
  void Attribute(cJQTagTokenizer*, uint32, cIJQUnknown*) override { log += "A!"; }
  static std::string Entry(uint32 id, cIJQUnknown* value) {
    return " " + std::to_string(id) + "=" + Describe(value);
  }
  void TagComplete(cJQTagTokenizer*, uint32 tag, const JQTagAttributeList& list) override {
    log += "[" + std::to_string(tag);
    for (const auto& [id, value] : list) log += Entry(id, value.get());
    log += "]";
  }
  void TagCompleteViews(cJQTagTokenizer* t, uint32 tag, const JQTagAttributeViews& views) override {
    // The views say what the list holds.
    const JQTagAttributeList& list = t->AttributeList();
    EXPECT_EQ(&list, &t->AttributeList());  // made once for the tag
    ASSERT_EQ(list.size(), views.size());
    for (size_t i = 0; i < views.size(); ++i) {
      const sJQTagAttributeView& v = views[i];
      cIJQUnknown* value = list[i].second.get();
      EXPECT_EQ(v.id, list[i].first);
      switch (v.kind) {
        case sJQTagAttributeView::kNone:
          EXPECT_EQ(value, nullptr);
          break;
        case sJQTagAttributeView::kNumber: {
          auto* n = dynamic_cast<cJQVariant*>(value);
          ASSERT_NE(n, nullptr);
          EXPECT_EQ(n->GetType(), kVarUint32);
          EXPECT_EQ(n->RawUint32(), v.number);
          break;
        }
        case sJQTagAttributeView::kText: {
          auto* s = dynamic_cast<cJQVariant*>(value);
          ASSERT_NE(s, nullptr);
          EXPECT_EQ(s->GetType(), kVarArray | kVarChar);
          EXPECT_EQ(std::string_view(s->CharArray() ? s->CharArray() : "", s->GetCount()), v.text);
          break;
        }
        case sJQTagAttributeView::kObject:
          EXPECT_EQ(value, v.object);
          break;
      }
    }
    TagComplete(t, tag, list);
  }
};

// Tags of names and values of every kind the tokenizer knows, now and then
// broken by a piece that makes a tag, a name, a value or a text go wrong.
std::string RandomMarkup(uint32& seed) {
  auto next = [&](uint32 n) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 16) % n;
  };
  auto pick = [&](std::initializer_list<const char*> from) { return std::string(from.begin()[next(uint32(from.size()))]); };
  std::string out;
  for (uint32 tags = 1 + next(4); tags > 0; --tags) {
    if (next(3) == 0) out += pick({"text", " ", "\n", "\xC3\xA9", "> x", "&amp;"});
    out += "<" + pick({"t", "1", "9lives", "12", "word", "a"});
    for (uint32 n = next(6); n > 0; --n) {
      out += pick({" ", "  ", "\t", "\n", ""});
      out += pick({"a", "b", "9lives", "12", "x", "A", "averyveryverylongattributenamethatgoesonandon", "yes"});
      if (next(4) == 0) continue;  // no value
      out += pick({"=", " = ", "=\n"});
      out += pick({"1", "0x1F", "007", "4294967296", "1234567890123456789", "yes", "obj", "9lives", "word",
                   "\xC3\xA9\x80\xFF", "\"q\"", "\"\"", "\"&amp;&lt;&gt;&quot;&apos;\"", "\"&bogus;&\"",
                   "\"a&amp;b\"", "(1,2,3)", "\"long text that is longer than forty bytes in all of it\"", "a&amp;"});
    }
    if (next(8) == 0) out += pick({"=", "\"", "<", "=\"x", "&", "a=", "="});
    if (next(10) != 0) out += ">";
  }
  return out;
}
}  // namespace

TEST(TagTokenizer, AttributesReadInPlaceAgreeWithTheList) {
  cJQRefPtr<cJQTagTokenizer> tk(new cJQTagTokenizer());
  tk->DefineValue("t", 7);
  tk->DefineValue("a", 1);
  tk->DefineValue("b", 2);
  tk->DefineValue("yes", 1);
  tk->DefineValue("9lives", 9);
  cJQRefPtr<cJQVariant> object(new cJQVariant("defined"));
  tk->DefineObject("obj", object.get());
  std::vector<std::string> inputs = {
      "<t a=\"x&amp;y\" b=0x10 a>",
      "<t a=\"\" b= a=\"&lt;&gt;&amp;&quot;&apos;&bogus;\">",
      "<t a=1 a=2 a=yes a=obj a=9lives a=word a=\"quoted\">",
      "<t a=\"unterminated",
      "<t a=",
      "<t a = \n b>",
      "<t averyveryverylongattributename=1 a=averyveryverylongvaluethatgoesonandonandon>",
      "<t a=\xC3\xA9\x80\xFF b=\"\xFE\">",
      "<t a=1 =2>",
      "<t a==2>",
      "<t x=1 a=2 y a=3>",
      "<9lives a=1><t 9lives=2 12=3>",
      "text<t a=&amp;>more<t>",
      "<t a=\"&amp;\" b=\"&lt;\" a=\"&gt;&gt;\">",
      std::string("<t a=\"x") + '\0' + "y\">",
  };
  uint32 seed = 0x5EED;
  for (int i = 0; i < 3000; ++i) inputs.push_back(RandomMarkup(seed));
  for (const std::string& in : inputs) {
    std::string logs[2];
    bool results[2];
    for (int views = 0; views < 2; ++views) {
      sAttributeLog log;
      log.views = views != 0;
      tk->SetHandler(static_cast<cIJQTagHandler*>(&log));
      results[views] = tk->ParseMarkup(in.c_str());
      tk->SetHandler(nullptr);
      logs[views] = log.log;
    }
    EXPECT_EQ(results[1], results[0]) << in;
    EXPECT_EQ(logs[1], logs[0]) << in;
  }
  // A handler that takes attributes, set during a tag read in place, gets
  // the rest of its attributes as values, and the list holds the same ones.
  struct sHandOver final : Recorder {
    cIJQUnknown* next = nullptr;
    bool TakesViews() const override { return true; }
    bool TakesAttributes() const override { return false; }
    void BeginTag(cJQTagTokenizer* t, uint32 tag) override {
      Recorder::BeginTag(t, tag);
      if (next) t->SetHandler(next);
    }
  };
  Recorder rec;
  sHandOver first;
  first.next = static_cast<cIJQTagHandler*>(&rec);
  tk->SetHandler(static_cast<cIJQTagHandler*>(&first));
  EXPECT_TRUE(tk->ParseText(cJQString("<t a=3 b=\"y\" a b=obj>z<t a=8>")));
  EXPECT_EQ(first.log, "{<7");
  EXPECT_EQ(rec.log, " 1=int:3 2=str:y 1=none 2=str:defined /7>[7:4]T(z)<7 1=int:8 /7>[7:1]}");
  tk->SetHandler(nullptr);
}

TEST(TagTokenizer, DefinedValuesInPlaceAreHeldThroughTheTagAndLetGoAfter) {
  // A word's defined object is held by its view while the tag is read in
  // place, however many attributes the tag has, and let go of when the next
  // tag begins or the text ends; a value a table made (DefineValue) and an
  // object defined as it is (DefineObject) alike.
  cJQRefPtr<cJQTagTokenizer> tk(new cJQTagTokenizer());
  cJQRefPtr<cJQTagAttributeMap> table(new cJQTagAttributeMap());
  table->DefineValue("t", 7);
  table->DefineValue("a", 1);
  table->DefineValue("yes", 1);
  cJQRefPtr<cJQVariant> object(new cJQVariant("defined"));
  table->DefineObject("obj", object.get());
  tk->PushSymbols(table.get());
  auto* made = dynamic_cast<cJQVariant*>(table->Find(std::string_view("yes")));
  ASSERT_NE(made, nullptr);
  const uint32 madeBefore = made->GetRefCount(), objectBefore = object->GetRefCount();
  struct sCounts final : Recorder {
    cJQVariant* made = nullptr;
    cJQVariant* object = nullptr;
    std::vector<std::pair<uint32, uint32>> seen;  // both counts in each tag
    bool TakesViews() const override { return true; }
    bool TakesAttributes() const override { return false; }
    void TagCompleteViews(cJQTagTokenizer*, uint32, const JQTagAttributeViews& views) override {
      for (const sJQTagAttributeView& v : views) EXPECT_EQ(v.kind, sJQTagAttributeView::kObject);
      seen.emplace_back(made->GetRefCount(), object->GetRefCount());
    }
  };
  for (const int pairs : {1, 31, 32, 33, 40, 100}) {
    std::string tag = "<t";
    for (int i = 0; i < pairs; ++i) tag += " a=yes a=obj";
    tag += ">";
    sCounts counts;
    counts.made = made;
    counts.object = object.get();
    tk->SetHandler(static_cast<cIJQTagHandler*>(&counts));
    // The first tag's values go when the second begins, the second's when
    // the text ends.
    EXPECT_TRUE(tk->ParseMarkup((tag + "<t>" + tag).c_str())) << pairs;
    tk->SetHandler(nullptr);
    const std::vector<std::pair<uint32, uint32>> expected = {
        {madeBefore + pairs, objectBefore + pairs}, {madeBefore, objectBefore}, {madeBefore + pairs, objectBefore + pairs}};
    EXPECT_EQ(counts.seen, expected) << pairs;
    EXPECT_EQ(made->GetRefCount(), madeBefore) << pairs;
    EXPECT_EQ(object->GetRefCount(), objectBefore) << pairs;
  }
  tk->PopSymbols();
}
