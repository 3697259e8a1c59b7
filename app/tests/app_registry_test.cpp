// The registry readers, the language table and the text helpers.
#include "app/KVInstallPaths.h"
#include "app/tests/app_test_support.h"
#include "pattern/KVPatternHelpers.h"

using namespace nAppTest;

namespace {

std::string ToolRegistry(const std::string& languageValue) {
  return "[HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\KV2RoomwrightPlus.exe]\n"
         "\"Game Registry\"=sz:\"Software\\\\HV Games\\\\Roomwright\"\n"
         "[HKEY_LOCAL_MACHINE\\Software\\HV Games\\Roomwright\\1.0]\n" +
         languageValue;
}

TEST_F(cAppTree, GameStringsAcceptOnlyTextsThatFit) {
  struct sCase {
    std::string value;
    bool ok;
    std::string expected;
  } const cases[] = {
      {"\"Name\"=sz:\"" + std::string(257, 'a') + "\"\n", true, std::string(257, 'a')},
      {"\"Name\"=sz:\"" + std::string(258, 'a') + "\"\n", false, ""},  // 259 bytes with its zero
      {"\"Name\"=expand:\"x\"\n", false, ""},
      {"\"Name\"=dword:00000001\n", false, ""},
      {"\"Name\"=sz:\"\"\n", true, ""},
      {"", false, ""},
  };
  for (const auto& c : cases) {
    WriteRegistry(GameRegistry(gameDir.string(), c.value));
    cJQString out("untouched");
    EXPECT_EQ(ReadGameRegistryString("Name", out, nullptr), c.ok) << c.value;
    EXPECT_EQ(std::string(out.ToChar()), c.ok ? c.expected : "untouched") << c.value;
  }
  cJQString out;
  EXPECT_FALSE(ReadGameRegistryString(nullptr, out, nullptr));
  // A suffix that makes the key too long is refused before any look-up.
  EXPECT_FALSE(ReadGameRegistryString("Name", out, std::string(240, 'x').c_str()));
  WriteRegistry("");
  EXPECT_FALSE(ReadGameRegistryString("DisplayName", out, nullptr));
}

TEST_F(cAppTree, ToolDwordAndTheLanguageTable) {
  uint32 value = 77;
  WriteRegistry(ToolRegistry("\"Language\"=dword:0000000c\n"));
  EXPECT_TRUE(ReadToolRegistryDword("Language", value, "\\1.0"));
  EXPECT_EQ(value, 12u);
  EXPECT_EQ(KVLanguageFromRegistry(value), -1);
  value = 77;
  WriteRegistry(ToolRegistry("\"Language\"=sz:\"12\"\n"));
  EXPECT_FALSE(ReadToolRegistryDword("Language", value, "\\1.0"));
  EXPECT_EQ(value, 77u);
  EXPECT_FALSE(ReadToolRegistryDword("Language", value, nullptr));  // no such value on the key itself

  const std::pair<uint32, sint32> table[] = {{0, -1}, {1, 1}, {2, 3}, {10, 35}, {12, -1}, {16, -1},
                                             {19, 2}, {21, 19}, {23, 14}, {24, -1}, {0xFFFFFFFF, -1}};
  for (auto [number, language] : table) EXPECT_EQ(KVLanguageFromRegistry(number), language) << number;
}

// A hand-edited registry file: Windows line ends and a byte-order mark still
// give the language, and a value of the wrong kind or out of the table gives
// the default of its own (1 when unread, -1 out of the table) while the
// game's keys beside it are still found.
TEST_F(cAppTree, HandEditedLanguageValueFallsBackAlone) {
  struct sCase {
    std::string text;
    bool read;
    sint32 language;
  } const cases[] = {
      {"\xEF\xBB\xBF" + ToolRegistry("\"Language\"=dword:00000002\n"), true, 3},
      {ToolRegistry("\"Language\"=dword:00000002\n\"Language\"=dword:00000005\n"), true, 6},
      {ToolRegistry("\"Language\"=dword:00000063\n"), true, -1},
      {ToolRegistry("\"Language\"=sz:\"German\"\n"), false, 1},
      {ToolRegistry("\"Language\"=dword:\n"), false, 1},
      {ToolRegistry("\"Language\"=\n"), false, 1},
  };
  for (const auto& c : cases) {
    std::string text = c.text + GameRegistry(gameDir.string());
    std::string crlf;
    for (char ch : text) crlf += ch == '\n' ? std::string("\r\n") : std::string(1, ch);
    for (const std::string& file : {text, crlf}) {
      WriteRegistry(file);
      uint32 number = 0;
      const bool read = ReadToolRegistryDword("Language", number, "\\1.0");
      EXPECT_EQ(read, c.read) << file;
      EXPECT_EQ(read ? KVLanguageFromRegistry(number) : 1, c.language) << file;
      cJQString path;
      EXPECT_TRUE(LookupGameInstall(nullptr, &path)) << file;
    }
  }
}

TEST(AppText, HelpersRefuseUnsafeInput) {
  const std::pair<const char*, sint32> outCases[] = {{"D:/src/out/bin/", 7},  {"/x/out", 3},   {"/x/Layout/", -1},
                                                     {"/x/outer/", -1},       {"out/a/", 0},   {"/a/out/b/out/", 9},
                                                     {"C:\\src\\out\\", 7},   {"", -1}};
  for (auto [dir, at] : outCases) EXPECT_EQ(KVFindOutComponent(cJQString(dir)), at) << dir;

  EXPECT_STREQ(KVSubstituteOnce(cJQString("%d %s runs %n %s %x"), cJQString("T%s")).ToChar(), "%d T%s runs %n %s %x");
  EXPECT_STREQ(KVSubstituteOnce(cJQString("no place"), cJQString("T")).ToChar(), "no place");
  // The text reads as the printf format it stands for: "%%" is one '%' and
  // never the start of the place, while the value goes in as it is.
  const struct {
    const char *format, *value, *shown;
  } pairs[] = {{"%s is running already.", "T", "T is running already."},
               {"%s: 100%% ready", "T", "T: 100% ready"},
               {"100%%s, then %s", "T", "100%s, then T"},
               {"%%%s%%", "T", "%T%"},
               {"50%% off", "T", "50% off"},
               {"%s", "50%% %s %d", "50%% %s %d"},
               {"ends in %", "T", "ends in %"}};
  for (const auto& c : pairs)
    EXPECT_STREQ(KVSubstituteOnce(cJQString(c.format), cJQString(c.value)).ToChar(), c.shown) << c.format;

  const std::pair<const char*, bool> names[] = {{"The Qels 2", true}, {"", false},     {".", false}, {"..", false},
                                                {"a/b", false},        {"a\\b", false}, {"x\ny", false}, {"...", true}};
  for (auto [name, safe] : names) EXPECT_EQ(KVIsSafeFolderName(name), safe) << name;
  EXPECT_FALSE(KVIsSafeFolderName(nullptr));
}

}  // namespace
