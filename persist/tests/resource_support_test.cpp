// Key lists, the group remapper and key-accelerator bindings.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <map>
#include <random>

#include "framework/util/JQMemoryRecord.h"
#include "framework/core/JQDirector.h"
#include "persist/JQDBPackageFile.h"
#include "persist/JQPersistSerializer.h"
#include "persist/JQResourceDirectors.h"
#include "persist/JQResourceManager.h"
#include "persist/KVGroupRemapper.h"
#include "persist/KVKeyedObjectCache.h"
#include "persist/tests/support/ResourceTestSupport.h"
#include "persist/KVResourceKeyList.h"
#include "persist/WKWinKeyAcceleratorRes.h"

namespace {

// A heap memory record held by one reference (its Release deletes it).
struct Mem {
  // The constructors take the one reference and the destructor gives it back, so a record lives
  // exactly as long as its Mem. Copying a Mem would release that reference twice; pass it by
  // reference or through p.
  cJQMemoryRecord* p;
  Mem() : p(new cJQMemoryRecord()) { p->AddRef(); }
  Mem(const void* data, uint32 size) : p(new cJQMemoryRecord(data, size)) { p->AddRef(); }
  ~Mem() { p->Release(); }
  operator cJQMemoryRecord&() { return *p; }
  const std::vector<uint8>& Bytes() const { return p->Bytes(); }
};

TEST(ResourceKeyList, WritesTheVersionedFormAndReadsOlderForms) {
  cJQRefPtr<cKVResourceKeyList> list(new cKVResourceKeyList());
  Mem empty;
  ASSERT_TRUE(list->Write(*empty.p));
  // An empty list still writes its header: three 32-bit words, which the arrays below show to be
  // marker, version and count.
  EXPECT_EQ(empty.Bytes().size(), 12u);

  list->GetKeys() = {{1, 2, 3, 4}, {5, 6, 7, 0}};
  Mem out;
  ASSERT_TRUE(list->Write(*out.p));
  // Two keys of four 32-bit fields add 2 * 16 = 32 bytes to the 12-byte header.
  ASSERT_EQ(out.Bytes().size(), 12u + 32u);
  // The marker 0xDEADBEEF is stored low byte first, so the record starts EF BE AD DE. Byte 4 is
  // then the low byte of the version, 2.
  EXPECT_EQ(out.Bytes()[0], 0xEF);
  EXPECT_EQ(out.Bytes()[3], 0xDE);
  EXPECT_EQ(out.Bytes()[4], 2);

  // Reading goes through a second record built from the written bytes, so it does not depend on
  // where writing left the position in out.
  Mem in(out.Bytes().data(), uint32(out.Bytes().size()));
  cJQRefPtr<cKVResourceKeyList> back(new cKVResourceKeyList());
  ASSERT_TRUE(back->Read(*in.p));
  EXPECT_EQ(back->GetKeys(), list->GetKeys());

  // The old form: a bare count and 12-byte keys; version 1 likewise.
  const uint32 old[] = {2, 1, 2, 3, 5, 6, 7};
  // Seven words: the count 2, then two keys of three fields. There is no marker, so the reader has
  // to tell this form from the versioned ones by the first word.
  Mem oldIn(old, sizeof old);
  ASSERT_TRUE(back->Read(*oldIn.p));
  // The fourth field is absent from 12-byte keys and reads as 0. The list already held two keys
  // from the previous read, so equality also shows that Read replaces the keys and does not
  // append.
  EXPECT_EQ(back->GetKeys(), (cJQResourceKeyList{{1, 2, 3, 0}, {5, 6, 7, 0}}));
  const uint32 v1[] = {0xDEADBEEF, 1, 1, 9, 8, 7};
  Mem v1In(v1, sizeof v1);
  ASSERT_TRUE(back->Read(*v1In.p));
  EXPECT_EQ(back->GetKeys(), (cJQResourceKeyList{{9, 8, 7, 0}}));

  // A count larger than the bytes present fails without reserving for it.
  const uint32 lying[] = {0xDEADBEEF, 2, 0x7FFFFFFF, 1, 2, 3, 4};
  // After the 12-byte header only 16 bytes remain, room for one key. At 16 bytes a key, the
  // claimed count would need 0x7FFFFFFF0 bytes, which does not even fit in 32 bits.
  Mem lyingIn(lying, sizeof lying);
  EXPECT_FALSE(back->Read(*lyingIn.p));
  // The earlier read left one key and this record holds bytes for one, so the check bounds the
  // size without fixing which key remains.
  EXPECT_EQ(back->GetKeys().size(), 1u);
}

TEST(GroupRemapper, TableThenDefault) {
  cJQRefPtr<cKVGroupRemapper> remapper(new cKVGroupRemapper());
  remapper->SetMapping(10, 20);
  // This pointer is used without a matching Release, unlike the one QueryInterface returns further
  // down, which carries a reference that the caller must give back.
  cIKVGroupMapping* mapping = remapper->GetMapper();
  cJQResourceKey out;
  EXPECT_TRUE(mapping->MapKey({1, 10, 2, 3}, out));
  EXPECT_EQ(out, (cJQResourceKey{1, 20, 2, 3}));
  // A failed lookup still fills out with the source key, so a caller can use the result without
  // looking at the return value.
  EXPECT_FALSE(mapping->MapKey({1, 11, 2, 3}, out));
  EXPECT_EQ(out.mnGroup, 11u);
  // The default applies to groups without a table entry: 11 now becomes 30 and the lookup counts
  // as mapped.
  remapper->SetDefaultGroup(30);
  EXPECT_TRUE(mapping->MapKey({1, 11, 2, 3}, out));
  EXPECT_EQ(out.mnGroup, 30u);
  void* face = nullptr;
  ASSERT_TRUE(remapper->QueryInterface(kIIDKVGroupRemapperMapping, &face));
  // The comparison is on raw addresses because the caller casts the void pointer straight to the
  // interface. An address of another base of the same object would make that cast wrong.
  EXPECT_EQ(face, static_cast<void*>(mapping));
  static_cast<cIKVGroupMapping*>(face)->Release();
}

// The remapper against a plain map: mappings set, replaced and looked up in
// seeded random order for groups that include 0 and 0xFFFFFFFF, well past the
// 50 entries the table starts with, with and without a default group, through
// the faces QueryInterface hands out (and mapping a key onto itself).
TEST(GroupRemapper, AgreesWithAMap) {
  for (uint32 seed = 1; seed <= 20; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    cJQRefPtr<cKVGroupRemapper> object(new cKVGroupRemapper());
    void* face = nullptr;
    ASSERT_TRUE(object->QueryInterface(kIIDKVGroupRemapperSettings, &face));
    cJQRefPtr<cIKVGroupRemapper> settings;
    // Attach takes over the reference that QueryInterface already added. Ordinary construction
    // from the pointer would risk counting it twice.
    settings.Attach(static_cast<cIKVGroupRemapper*>(face));
    ASSERT_TRUE(settings->GetMapper()->QueryInterface(kIIDKVGroupRemapperMapping, &face));
    cJQRefPtr<cIKVGroupMapping> mapping;
    mapping.Attach(static_cast<cIKVGroupMapping*>(face));
    ASSERT_EQ(mapping.get(), settings->GetMapper());
    // Going back from the mapping face must lead to the very same settings face, so both
    // interfaces belong to one object.
    ASSERT_TRUE(mapping->QueryInterface(kIIDKVGroupRemapperSettings, &face));
    EXPECT_EQ(face, static_cast<void*>(settings.get()));
    static_cast<cIKVGroupRemapper*>(face)->Release();

    // Fixed edge values come first, then 300 more that alternate multiples of 106 (even i times
    // 53) with random words. Regular and scattered groups thus share one table.
    std::vector<uint32> groups = {0, 1, 0xFFFFFFFF, 0xFFFFFFFE, kDefaultResourceGroup, 0x7F000000, 53, 103};
    for (int i = 0; i < 300; ++i) groups.push_back(i % 2 ? uint32(random()) : uint32(i * 53));
    // Mappings and lookups draw from the same pool of a few hundred groups, so lookups often hit
    // an entry and entries are often set again. Fully random groups would almost never meet.
    auto group = [&] { return groups[random() % groups.size()]; };
    std::map<uint32, uint32> table;
    // 0 stands for no default group, as the lookup below treats it.
    uint32 fallback = 0;
    for (int step = 0; step < 3000; ++step) {
      switch (random() % 8) {
        case 0:
        case 1:
        case 2: {
          // At least a quarter of the mappings lead to group 0. This keeps "mapped to 0" apart
          // from "not mapped", which a table using 0 as its empty mark would confuse.
          const uint32 from = group(), to = random() % 4 ? group() : 0;
          settings->SetMapping(from, to);
          table[from] = to;
          break;
        }
        case 3:
          // Half of these steps clear the default, so unmapped lookups keep occurring throughout
          // the run.
          fallback = random() % 2 ? 0 : group();
          settings->SetDefaultGroup(fallback);
          break;
        default: {
          // A braced list evaluates its items from left to right, so the random draws come in a
          // fixed order and a seed repeats the same steps.
          const cJQResourceKey source{uint32(random()), group(), uint32(random()), uint32(random())};
          cJQResourceKey expected = source;
          bool mapped = true;
          // The table comes before the default, and an entry counts even when its target is 0. For
          // example, with 10 mapped to 0 and default 30, group 10 gives 0 and returns true.
          if (auto it = table.find(source.mnGroup); it != table.end()) expected.mnGroup = it->second;
          else if (fallback != 0) expected.mnGroup = fallback;
          else mapped = false;
          // Filled with unrelated values first, so a field that MapKey leaves unwritten shows up
          // in the comparison, for failed lookups too.
          cJQResourceKey out{1, 2, 3, 4};
          ASSERT_EQ(mapping->MapKey(source, out), mapped) << std::hex << source.mnGroup;
          ASSERT_EQ(out, expected) << std::hex << source.mnGroup;
          cJQResourceKey same = source;
          // Source and result are one object here, so MapKey must not read a source field after
          // overwriting it in the result.
          ASSERT_EQ(mapping->MapKey(same, same), mapped);
          ASSERT_EQ(same, expected);
          break;
        }
      }
    }
    // Guards the test itself: about three steps in eight set a mapping, roughly 1100 over the run,
    // so the table must have outgrown its initial room.
    EXPECT_GT(table.size(), 50u);
  }
}

TEST(KeyAccelerator, BindingLines) {
  struct Case {
    const char* line;
    // The full set of codes the line should bind, without duplicates because its size is compared
    // with the map's. Empty means the line binds nothing.
    std::vector<uint32> codes;
    cWKWinKeyAcceleratorRes::tValue value;
  };
  // A code is the virtual key in the low bits plus 0x10000 for shift, 0x20000 for control, 0x40000
  // for alt and 0x10000000 for release. So "control shift s" is 0x20000 + 0x10000 + 0x53 =
  // 0x30053. "up" alone is the arrow key 38, but after "a" it means release. In the "f5" line,
  // 12abc is skipped and leaves no gap, so 7 lands in the third slot. "a = 16" binds nothing
  // because it lacks "0x".
  const Case cases[] = {
      {"control shift s = 0x00001234 5 \"save\"", {0x00030053}, {0x1234, 5, 0, 0}},
      {"a up = 0x10", {0x10000041}, {0x10, 0, 0, 0}},
      {"up = 0x10", {38}, {0x10, 0, 0, 0}},
      {"a down = 0x10", {0x41}, {0x10, 0, 0, 0}},
      {"control = 0x10", {17}, {0x10, 0, 0, 0}},
      {"= = 0x10", {187}, {0x10, 0, 0, 0}},
      {"pageup = 0x1", {33}, {1, 0, 0, 0}},
      {"backspace = 0x1", {8}, {1, 0, 0, 0}},
      {"f5 = 0x1 -1 12abc 7", {116}, {1, 0xFFFFFFFF, 7, 0}},
      {"numpad3 = 0x2", {99}, {2, 0, 0, 0}},
      {"a = 16", {}, {}},
      {"; a = 0x1", {}, {}},
      {"// a = 0x1", {}, {}},
      {"all f5 = 0x10 1", {116, 0x20000 + 116, 0x10000 + 116, 0x30000 + 116, 0x40000 + 116, 0x60000 + 116,
                           0x50000 + 116, 0x70000 + 116}, {0x10, 1, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    cJQRefPtr<cWKWinKeyAcceleratorRes> res(new cWKWinKeyAcceleratorRes());
    res->LoadBindingsText(c.line);
    // Equal sizes plus finding each expected code below prove that the two sets are the same, with
    // no extra bindings.
    ASSERT_EQ(res->GetBindings().size(), c.codes.size());
    for (uint32 code : c.codes) {
      auto it = res->GetBindings().find(code);
      ASSERT_NE(it, res->GetBindings().end()) << std::hex << code;
      EXPECT_EQ(it->second, c.value);
    }
  }
  cJQRefPtr<cWKWinKeyAcceleratorRes> res(new cWKWinKeyAcceleratorRes());
  // Mixes both line endings with a blank line and leaves the last line without an ending; that
  // line must still bind.
  res->LoadBindingsText("a = 0x1\r\n\r\na = 0x2\nb = 0x3");
  EXPECT_EQ(res->GetBindings().at(0x41)[0], 1u) << "a second line for a code does not replace the first";
  EXPECT_EQ(res->GetBindings().at(0x42)[0], 3u);
}

namespace {

// One generated binding line and what the binding rules make of it.
struct sKeyLine {
  std::string text;
  std::vector<uint32> codes;  // empty: the line binds nothing
  // Four slots filled from the left; slots without a number stay 0.
  cWKWinKeyAcceleratorRes::tValue value{0, 0, 0, 0};
};

// Lines built from the binding grammar with the answer known by construction:
// modifiers in any case and order, keys as letters, digits, hexadecimal and
// decimal numbers, names (and words that contain them), punctuation, function
// and keypad keys, lone modifiers, the "=" key, releases and presses named
// after the key, "all", ignored words, decimal, octal, negative and broken
// numbers, descriptions in quotes, comments and lines without "0x".
class cKeyLineMaker {
 public:
  explicit cKeyLineMaker(uint32 seed) : mRng(seed) {}

  // Draws the parts of a line and works out its codes and values alongside, without asking the
  // parser. The text and the expected answer are built from the same choices, so a change to the
  // grammar has to be made in both.
  sKeyLine Make() {
    sKeyLine line;
    if (Rand(12) == 0) return Comment();
    struct sKey {
      std::string token;
      uint32 code;
    };
    // Shifted and unshifted characters share a code, such as "[" and "{" at 219. A bare ";" is
    // absent, since at the start of a line it would make a comment; "semicolon" and ":" stand for
    // that key. "=" has its own case below.
    static const sKey kNamed[] = {
        {"esc", 27},        {"Escape", 27},      {"backspace", 8},  {"BACK", 8},       {"tab", 9},
        {"return", 13},     {"enter", 13},       {"pause", 19},     {"break", 3},      {"cancel", 3},
        {"space", 32},      {"pageup", 33},      {"PageDown", 34},  {"end", 35},       {"home", 36},
        {"left", 37},       {"up", 38},          {"right", 39},     {"down", 40},      {"printscreen", 44},
        {"insert", 45},     {"delete", 46},      {"help", 47},      {"numlock", 144},  {"capslock", 20},
        {"scrolllock", 145}, {"`", 192},         {"~", 192},        {"-", 189},        {"_", 189},
        {"+", 187},         {"[", 219},          {"{", 219},        {"]", 221},        {"}", 221},
        {"\\", 220},        {"|", 220},          {":", 186},        {"semicolon", 186}, {"'", 222},
        {"\"", 222},        {",", 188},          {"<", 188},        {".", 190},        {">", 190},
        {"/", 191},         {"?", 191},          {"numpad*", 106},  {"numpad+", 107},  {"numpad-", 109},
        {"numpad.", 110},   {"numpad/", 111},
    };
    // The key.
    std::string key;
    uint32 code = 0;
    bool keyNamed = true, equalsKey = false;
    // Kinds 0 to 7 name a key; 8 to 10 fall to the default, so about one line in four has no key
    // of its own.
    const uint32 kind = Rand(11);
    switch (kind) {
      case 0: {
        const char c = char('a' + Rand(26));
        key = std::string(1, Rand(2) ? char(c - 'a' + 'A') : c);
        // The code is that of the capital letter in either case: "a" and "A" both give 0x41.
        code = uint32(c - 'a' + 'A');
        break;
      }
      case 1: {
        const char c = char('0' + Rand(10));
        key = std::string(1, c);
        // A single digit names the digit key, so "5" is 0x35 and not code 5.
        code = uint32(c);
        break;
      }
      case 2:
        // A key written this way puts "0x" into the line by itself, so the line binds even if no
        // number follows the equals sign.
        code = 1 + Rand(0xFE);
        key = Hex(code, Rand(2) != 0);
        break;
      case 3:
        // Decimal codes start at 10 because a single digit would be read as a digit key. The range
        // ends at 255.
        code = 10 + Rand(246);
        key = std::to_string(code);
        break;
      case 4: {
        const sKey& k = kNamed[Rand(std::size(kNamed))];
        key = k.token;
        code = k.code;
        break;
      }
      case 5: {
        const uint32 n = 1 + Rand(24);
        key = (Rand(2) ? "F" : "f") + std::to_string(n);
        // F1 is 112, so "f5" gives 111 + 5 = 116.
        code = 111 + n;
        break;
      }
      case 6: {
        const uint32 n = Rand(10);
        key = "numpad" + std::to_string(n);
        code = 96 + n;
        break;
      }
      case 7:
        key = "=";
        code = 187;
        equalsKey = true;
        break;
      default:
        keyNamed = false;  // a lone modifier, or nothing
        break;
    }
    // Modifiers, "all" and ignored words, each before or after the key.
    bool control = Rand(2), shift = Rand(2), alt = Rand(2);
    const bool all = Rand(6) == 0;
    std::vector<std::string> before, after;
    // One word in three goes after the key, to show that position does not matter. Without a key
    // everything goes in front, as there is nothing to follow.
    auto place = [&](const std::string& t) { (keyNamed && Rand(3) == 0 ? after : before).push_back(t); };
    if (control) place(Cased("control"));
    if (shift) place(Cased("shift"));
    if (alt) place(Cased("alt"));
    if (all) place(Cased("all"));
    if (Rand(4) == 0) place(Rand(2) ? "zz" : "@");
    Shuffle(before);
    Shuffle(after);
    // A key named before the real one is replaced by it ("up" and "down"
    // after a key are the release and the press, not the arrow keys).
    if (keyNamed && !equalsKey && code != 38 && code != 40 && Rand(5) == 0)
      before.push_back(std::string(1, char('a' + Rand(26))));
    bool up = false;
    std::vector<std::string> keyTokens;
    if (keyNamed) {
      keyTokens.push_back(key);
      // The last of the two words decides: "up down" is a press and "down up" a release. "down"
      // alone adds no flag, because a press is the default.
      switch (Rand(6)) {
        case 0: keyTokens.push_back(Cased("up")), up = true; break;
        case 1: keyTokens.push_back(Cased("down")); break;
        case 2: keyTokens.push_back("up"), keyTokens.push_back("down"); break;
        case 3: keyTokens.push_back("down"), keyTokens.push_back("up"), up = true; break;
        default: break;
      }
    } else if (control) {
      // A modifier without a key becomes the key and loses its own flag; control goes before
      // shift, and shift before alt. The rest stay flags: control with shift gives 17 + 0x10000.
      // With no modifier either, code stays 0 and the line binds nothing.
      code = 17, control = false;
    } else if (shift) {
      code = 16, shift = false;
    } else if (alt) {
      code = 18, alt = false;
    }
    std::vector<std::string> keyText = before;
    keyText.insert(keyText.end(), keyTokens.begin(), keyTokens.end());
    keyText.insert(keyText.end(), after.begin(), after.end());

    // The numbers: the first four tokens that are whole numbers count.
    std::vector<std::string> valueTokens;
    size_t filled = 0;
    // Up to six tokens, two more than there are slots, so some lines test that surplus numbers are
    // dropped.
    const uint32 count = Rand(7);
    for (uint32 i = 0; i < count; ++i) {
      std::string t;
      uint32 v = 0;
      bool counts = true;
      switch (Rand(7)) {
        case 0: v = uint32(mRng()), t = Hex(v, Rand(4) == 0); break;
        case 1: v = Rand(100000), t = std::to_string(v); break;
        case 2: {
          // A leading 0 means octal: 8 is written "010". Starting at 1 keeps the digits after that
          // 0 from being a lone zero.
          v = 1 + Rand(4000);
          char buf[16];
          std::snprintf(buf, sizeof buf, "0%o", v);
          t = buf;
          break;
        }
        case 3: {
          const uint32 n = 1 + Rand(100000);
          // Negative numbers wrap modulo 2^32, so "-1" is expected as 0xFFFFFFFF.
          v = 0u - n;
          t = "-" + std::to_string(n);
          break;
        }
        // The tab stays attached to the token. Whatever follows starts with a space, or the line
        // ends, so the parser has to trim the tab before judging the number.
        case 4: v = Rand(0x10000), t = Hex(v, false) + "\t"; break;
        default: {
          // None of these counts as a number: "08" has a digit octal lacks and "0x" has no digits.
          // "0x" and "0xg1" still satisfy the rule that the line contain "0x", so a line may bind
          // with all four values 0.
          static const char* kJunk[] = {"12abc", "zz", "08", "0x", "1.5", "0xg1", "--1"};
          t = kJunk[Rand(std::size(kJunk))];
          counts = false;
          break;
        }
      }
      // Only counted tokens advance the slot, so junk between two numbers leaves no hole.
      if (counts && filled < 4) line.value[filled++] = v;
      valueTokens.push_back(t);
    }
    std::string description;
    // Numbers inside the quotes are not values, but the "0x" in the first text still makes the
    // line eligible: a = 16 followed by it binds with value 16.
    if (Rand(3) == 0) description = Rand(2) ? " \"some 0x10 text 5\"" : " \"press 7\"";

    // The line: words joined by one or more spaces (a tab beside a space is
    // trimmed off the word), spaces and tabs around it.
    std::string text = Rand(3) == 0 ? " \t " : "";
    text += Join(keyText);
    // For the "=" key the separator itself has two spaced equals signs, besides the one in
    // keyText. Other keys get a single sign, with or without spaces.
    text += equalsKey ? " = = " : Rand(2) ? " = " : "=";
    text += Join(valueTokens) + description;
    if (Rand(3) == 0) text += " \t";
    line.text = text;
    // Searches the whole line, since "0x" may come from the key, a value, junk or the description.
    const bool hasHex = text.find("0x") != std::string::npos;
    const std::string trimmed = Trimmed(text);
    if (!hasHex || trimmed.size() < 2 || trimmed[0] == ';' || trimmed.compare(0, 2, "//") == 0) return line;
    if (!code) return line;  // neither a key nor a modifier
    // Codes here are at most 255, so the release flag and the modifier bits above them cannot
    // collide with the key.
    uint32 word = code + (up ? 0x10000000u : 0);
    if (!all) {
      line.codes.push_back(word + (control ? 0x20000u : 0) + (shift ? 0x10000u : 0) + (alt ? 0x40000u : 0));
    } else {
      // The shift binds tighter than the or, so m runs through the eight combinations of shift,
      // control and alt in bits 16 to 18. Modifiers named on the line make no difference here, as
      // these already include them.
      for (uint32 m = 0; m < 8; ++m) line.codes.push_back(word | m << 16);
    }
    return line;
  }

  // n must be above 0. The slight bias of the remainder does not matter for picking cases.
  uint32 Rand(size_t n) { return uint32(mRng() % n); }

 private:
  sKeyLine Comment() {
    static const char* kLines[] = {"; a = 0x1", "  // b = 0x2", ";", "a", "x = 16 17", "control = 5", "= 0x3 4"};
    sKeyLine line;
    line.text = kLines[Rand(std::size(kLines))];
    return line;  // a comment, a short line, a line without "0x" or without a key binds nothing
  }
  static std::string Hex(uint32 v, bool upperDigits) {
    char buf[16];
    std::snprintf(buf, sizeof buf, upperDigits ? "0x%X" : "0x%x", v);
    return buf;
  }
  std::string Cased(std::string word) {
    if (Rand(3) == 0)
      for (char& c : word) c = char(std::toupper(uint8(c)));
    else if (Rand(3) == 0)
      word[0] = char(std::toupper(uint8(word[0])));
    return word;
  }
  void Shuffle(std::vector<std::string>& v) { std::shuffle(v.begin(), v.end(), mRng); }
  std::string Join(const std::vector<std::string>& words) {
    std::string out;
    for (const std::string& w : words) {
      if (!out.empty()) out += Rand(5) == 0 ? "  " : Rand(6) == 0 ? " \t" : " ";
      out += w;
    }
    return out;
  }
  static std::string Trimmed(const std::string& s) {
    const size_t a = s.find_first_not_of(" \t");
    return a == std::string::npos ? std::string() : s.substr(a, s.find_last_not_of(" \t") - a + 1);
  }
  std::mt19937 mRng;
};

// A resource read from a record through its factory, as the resource manager reads it.
cJQRefPtr<cWKWinKeyAcceleratorRes> ReadKeyRecord(const std::string& bytes) {
  cWKKeyAcceleratorFactory factory;
  factory.AddRef();
  cJQRefPtr<cWKWinKeyAcceleratorRes> res;
  EXPECT_TRUE(factory.CreateResource(kTypeKeyAccelerator, kIIDKeyAccelerator, res.AsOutVoid()));
  if (!res) return res;
  Mem record(bytes.data(), uint32(bytes.size()));
  EXPECT_TRUE(factory.ReadFromStream(res.get(), *record.p));
  return res;
}

struct cCollectBindings : cIWKKeyBindingVisitor {
  void OnBinding(uint32 code, const uint32* values) override {
    got.push_back({code, {values[0], values[1], values[2], values[3]}});
  }
  std::vector<std::pair<uint32, cWKWinKeyAcceleratorRes::tValue>> got;
};

}  // namespace

// Seeded records of generated lines against the answers known by
// construction: every code each line makes, the first binding of a code
// kept across lines, any line ending, the visitor walking the codes in
// ascending order.
TEST(KeyAccelerator, GeneratedRecordsGiveTheBindingsTheRulesSay) {
  for (uint32 seed = 1; seed <= 60; ++seed) {
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    cKeyLineMaker maker(seed);
    std::map<uint32, cWKWinKeyAcceleratorRes::tValue> expected;
    std::string record;
    const uint32 lines = seed % 15 == 0 ? 0 : 1 + maker.Rand(40);
    for (uint32 i = 0; i < lines; ++i) {
      const sKeyLine line = maker.Make();
      // Each line alone.
      {
        SCOPED_TRACE(line.text);
        cJQRefPtr<cWKWinKeyAcceleratorRes> one(new cWKWinKeyAcceleratorRes());
        one->LoadBindingsText(line.text);
        ASSERT_EQ(one->GetBindings().size(), line.codes.size());
        for (uint32 code : line.codes) {
          auto it = one->GetBindings().find(code);
          ASSERT_NE(it, one->GetBindings().end()) << std::hex << code;
          EXPECT_EQ(it->second, line.value) << std::hex << code;
        }
      }
      for (uint32 code : line.codes) expected.emplace(code, line.value);
      static const char* kEnds[] = {"\n", "\r\n", "\r", "\n\n", "\r\n\r\n"};
      record += line.text;
      if (i + 1 < lines || maker.Rand(2)) record += kEnds[maker.Rand(std::size(kEnds))];
    }
    cJQRefPtr<cWKWinKeyAcceleratorRes> res = ReadKeyRecord(record);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->GetBindings(), expected);
    cCollectBindings walk;
    EXPECT_TRUE(res->ForEachBinding(walk));
    using tPairs = std::vector<std::pair<uint32, cWKWinKeyAcceleratorRes::tValue>>;
    EXPECT_EQ(walk.got, tPairs(expected.begin(), expected.end()));
  }
}

// Damaged and odd records read through the factory: empty ones, line ends
// only, a line cut at every byte, bytes outside text, a NUL inside a number,
// numbers too wide for 32 bits, a very long line. Each reads without harm
// and keeps only what its whole lines and whole numbers say.
TEST(KeyAccelerator, DamagedRecordsKeepOnlyWholeLinesAndNumbers) {
  using tValue = cWKWinKeyAcceleratorRes::tValue;
  using namespace std::string_literals;
  struct sCase {
    std::string bytes;
    std::map<uint32, tValue> bindings;
  };
  const std::string huge = "a = 0x1" + std::string(1 << 20, ' ') + "9 9 9 9 9";
  const sCase cases[] = {
      {"", {}},
      {"\r\n\r\n\n\r", {}},
      {"\xFF\xFE a \x01 = 0x1\n\x80\x81\x82\n"s, {{0x41, {1, 0, 0, 0}}}},
      {"a = 0x10\0zz 7\nb = 0x2"s, {{0x41, {7, 0, 0, 0}}, {0x42, {2, 0, 0, 0}}}},
      {"a = 0x\0"s, {{0x41, {0, 0, 0, 0}}}},
      {"a = 0x100000005 6\nb = 4294967297 0x7\nc = 0xFFFFFFFF 4294967295 0x1",
       {{0x41, {6, 0, 0, 0}}, {0x42, {7, 0, 0, 0}}, {0x43, {0xFFFFFFFF, 0xFFFFFFFF, 1, 0}}}},
      {"d = -2147483648 -2147483649 -4294967295 -1 0x3 99999999999999999999999",
       {{0x44, {0x80000000, 0xFFFFFFFF, 3, 0}}}},
      {huge, {{0x41, {1, 9, 9, 9}}}},
  };
  for (const sCase& c : cases) {
    SCOPED_TRACE(c.bytes.substr(0, 60));
    cJQRefPtr<cWKWinKeyAcceleratorRes> res = ReadKeyRecord(c.bytes);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->GetBindings(), c.bindings);
  }

  // A line cut at every byte binds nothing until its "0x", then the number
  // as far as it goes.
  const std::string line = "control s = 0x12 5 \"save\"\n";
  const size_t hex = line.find("0x");
  for (size_t cut = 0; cut <= line.size(); ++cut) {
    SCOPED_TRACE(cut);
    cJQRefPtr<cWKWinKeyAcceleratorRes> res = ReadKeyRecord(line.substr(0, cut));
    ASSERT_TRUE(res);
    if (cut < hex + 2) {
      EXPECT_TRUE(res->GetBindings().empty());
      continue;
    }
    ASSERT_EQ(res->GetBindings().size(), 1u);
    const tValue& v = res->GetBindings().at(0x20053);
    const tValue want = cut == hex + 2 ? tValue{0, 0, 0, 0}
                        : cut == hex + 3 ? tValue{1, 0, 0, 0}
                        : cut < hex + 6  ? tValue{0x12, 0, 0, 0}
                                         : tValue{0x12, 5, 0, 0};
    EXPECT_EQ(v, want);
  }
}

// The factory makes only its own type, clearing the out pointer otherwise,
// and never writes a table back.
TEST(KeyAccelerator, FactoryMakesOnlyItsTypeAndNeverWrites) {
  cWKKeyAcceleratorFactory factory;
  factory.AddRef();
  static int sentinel;
  void* out = &sentinel;
  EXPECT_FALSE(factory.CreateResource(kTypeKeyAccelerator + 1, kIIDKeyAccelerator, &out));
  EXPECT_EQ(out, nullptr);
  out = &sentinel;
  EXPECT_FALSE(factory.CreateResource(kTypeKeyAccelerator, 0x12345678, &out));
  EXPECT_EQ(out, nullptr);
  cJQRefPtr<cWKWinKeyAcceleratorRes> res = ReadKeyRecord("a = 0x1");
  ASSERT_TRUE(res);
  Mem written;
  EXPECT_FALSE(factory.WriteToStream(res.get(), *written.p));
  EXPECT_TRUE(written.Bytes().empty());
}

TEST(KeyedObjectCache, StampsDecideAndInstanceHighIsNotStored) {
  cKVKeyedObjectCache cache;
  cJQVariant value(uint32(42));
  cache.Store({1, 2, 3, 4}, 100, value);
  EXPECT_TRUE(cache.IsDirty());
  cJQVariant* found = nullptr;
  ASSERT_TRUE(cache.Find({1, 2, 3, 4}, 100, &found));
  found->Release();
  cache.SetDirty(false);
  EXPECT_FALSE(cache.Find({1, 2, 3, 4}, 101, &found)) << "another stamp drops the entry";
  EXPECT_FALSE(cache.IsDirty());
  EXPECT_FALSE(cache.Find({1, 2, 3, 4}, 100, &found));

  jqrestest::TempTree tree;
  cJQRefPtr<cJQDBSegmentPackedFile> segment(new cJQDBSegmentPackedFile());
  segment->Init();
  segment->SetPath(cJQString(tree.Path("cache.package").c_str()));
  ASSERT_TRUE(segment->Open(true, true));
  cache.Store({5, 6, 7, 8}, 9, value);
  const cJQResourceKey key{kTypeKVKeyedObjectCache, 0, 1, 0};
  cJQDBRecord* record = nullptr;
  ASSERT_TRUE(segment->CreateRecord(key, &record));
  ASSERT_TRUE(cache.Save(*dynamic_cast<cJQDBRecordStream*>(record)));
  segment->CloseRecord(record);
  record->Release();
  ASSERT_TRUE(segment->OpenRecord(key, &record, 1));
  cKVKeyedObjectCache back;
  ASSERT_TRUE(back.Load(*dynamic_cast<cJQDBRecordStream*>(record)));
  segment->CloseRecord(record);
  record->Release();
  EXPECT_TRUE(back.Find({5, 6, 7, 0}, 9, &found)) << "instance-high reads back as 0";
  found->Release();
  segment->Close();
  jqpkgcheck::Result check = jqpkgcheck::CheckPackageFile(tree.Path("cache.package"));
  EXPECT_TRUE(check.ok()) << check.error;
}

TEST(ResourceModuleDirector, CreatesItsClassesThroughTheCOMObject) {
  cJQCOM com;
  ASSERT_TRUE(com.Start());
  JQGetModuleCOMDirector()->AddSubDirector(JQGetResourceModuleDirector());
  struct Case {
    uint32 clsid, iid;
    bool ok;
  };
  const Case cases[] = {
      {kClsidJQDBSegmentPackedFile, kIIDJQDBSegment, true},
      {kClsidStringResourceFactory, kIIDJQPersistResourceFactory, true},
      {kClsidBinaryResource, kIIDBinaryResource, true},
      {kClsidJQResourceManager, kIIDResourceManager, true},
      {kClsidJQPersistWriter, kIIDJQPersistWriter, true},
      {kClsidJQDBSegmentPackedFile, kIIDResourceManager, false},
      {0x12345678, 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.clsid);
    cIJQUnknown* object = nullptr;
    EXPECT_EQ(JQPersistCreateObject(c.clsid, c.iid, reinterpret_cast<void**>(&object)), c.ok);
    if (object) object->Release();
  }
  JQResetModuleCOMDirector();
  com.Stop();
}

}  // namespace
