// The pattern's texts in the package, byte for byte: the text list holds the
// name, description and price as typed (UTF-8, each text zero-terminated),
// and the catalogue entry holds name and description as counted texts.
#include "pattern/tests/pattern_test_support.h"

#include "persist/KVStringSet.h"

namespace {

using namespace pattest;

// A name-keyed text property as the binary property set stores it: the
// value type, the key as a counted text, the value as a counted text.
std::string TextProperty(const std::string& key, const std::string& value) {
  auto counted = [](const std::string& s) {
    const uint32 n = uint32(s.size());
    return std::string{char(n), char(n >> 8), char(n >> 16), char(n >> 24)} + s;
  };
  return std::string("\x18\xEA\x8B\x0B", 4) + counted(key) + counted(value);
}

TEST_F(PatternWorld, TextsAreStoredAsTypedInTheTextListAndTheEntry) {
  struct Case {
    const char* what;
    std::string name, description, price;
  } const cases[] = {
      {"accents, CJK and a character outside the BMP",
       "Caf\xC3\xA9 \xC3\xBC\xC3\x9F \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x98\x80", "D\xC3\xA9j\xC3\xA0 vu", "0"},
      {"format and separator characters", "%s%n%x | : \"q\" 'a'", "one\ntwo %s", "007"},
      {"long texts", std::string(5000, 'N') + "\xE2\x82\xAC", std::string(70000, 'd'), "4294967295"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    sKVPatternInputs in = Inputs(kEntryKindFloor, WriteImage(8, 8));
    in.name = c.name;
    in.description = c.description;
    in.price = c.price;
    sKVPatternResult built;
    ASSERT_TRUE(KVBuildPattern(in, mServices, &built));

    // The text list: a 64-byte empty name, form 0xFFFD, three texts of
    // language id 1, each followed by an empty description.
    std::string expected(64, '\0');
    expected += std::string("\xFD\xFF\x03\x00", 4);
    for (const std::string* text : {&c.name, &c.description, &c.price})
      expected += '\x01' + *text + std::string(2, '\0');
    EXPECT_TRUE(RecordBytes({kTypeStringSet, built.group, 123, 0}) == expected);

    cJQRefPtr<cKVPatternCatalogEntry> entry = FindEntry(built.group);
    ASSERT_TRUE(entry);
    const std::string stored = RecordBytes(entry->GetKey());
    EXPECT_NE(stored.find(TextProperty("name", c.name)), std::string::npos);
    EXPECT_NE(stored.find(TextProperty("description", c.description)), std::string::npos);
    EXPECT_EQ(entry->GetCost(), uint32(std::stoull(c.price)));
  }
}

}  // namespace
