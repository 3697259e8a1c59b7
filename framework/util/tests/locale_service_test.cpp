/*
 * Checks a cJQLocaleService against language, country and locale id tables written out by hand.
 * Each test builds its own service, so a language, country or allowed set chosen in one does not
 * reach the next. The two row tests go from id to text and from text back to id, and the LCID test
 * covers the whole 16-bit range; the others pin single results, the stored selection, the
 * environment and the reference-counted interfaces. Two rules run through them: id 0 given to a
 * getter means the current choice, and a failed search still stores a fixed fallback id.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "framework/util/JQLocale.h"

namespace {

// Turns the service's string type into std::string, so that EXPECT_EQ compares contents and can
// print both sides when they differ.
std::string S(const cJQString& s) { return s.StdString(); }

// The language and country tables as written down for translators, checked
// row by row against every lookup that reads them.
struct sLanguageRow {
  uint32 id;
  const char *english, *code, *runtime;
  // An lcid of 1 marks a language with no locale id of its own, such as Latin or Swiss French. The
  // base is the row's own id unless the language is a variant: Swiss German (39) has base 4, and
  // Bulgarian (23) has base 13.
  uint32 lcid, base, country;
};
// Rows must stay in ascending id order, because the test below takes the first matching row as the
// lowest matching id. Ids start at 1, since 0 means the current language.
const sLanguageRow kLanguageRows[] = {
    {1, "English", "en", "enu", 1033, 1, 54},
    {2, "UK English", "uk", "eng", 2057, 1, 53},
    {3, "French", "fr", "fra", 1036, 3, 17},
    {4, "German", "de", "deu", 1031, 4, 19},
    {5, "Italian", "it", "ita", 1040, 5, 30},
    {6, "Spanish", "es", "esn", 1034, 6, 45},
    {7, "Dutch", "nl", "nld", 1043, 7, 34},
    {8, "Danish", "da", "dan", 1030, 8, 14},
    {9, "Swedish", "sv", "sve", 1053, 9, 46},
    {10, "Norwegian", "no", "norwegian", 1044, 10, 36},
    {11, "Finnish", "fi", "fin", 1035, 11, 16},
    {12, "Hebrew", "iw", "hebrew", 1037, 12, 29},
    {13, "Russian", "ru", "rus", 1049, 13, 41},
    {14, "Portuguese", "pt", "ptg", 2070, 14, 39},
    {15, "Japanese", "ja", "jpn", 1041, 15, 31},
    {16, "Polish", "pl", "plk", 1045, 16, 38},
    {17, "Simplified Chinese", "zh", "chs", 2052, 17, 10},
    {18, "Traditional Chinese", "zh", "cht", 1028, 18, 22},
    {19, "Thai", "th", "thai", 1054, 19, 50},
    {20, "Korean", "ko", "kor", 1042, 20, 32},
    {21, "Hindi", "hi", "hindi", 1081, 21, 25},
    {22, "Arabic", "ar", "arabic", 1025, 22, 26},
    {23, "Bulgarian", "bg", "rus", 1026, 13, 7},
    {24, "Cyrillic", "ru", "rus", 1, 13, 41},
    {25, "Ukranian", "uk", "rus", 1058, 13, 52},
    {26, "Czech", "cs", "csy", 1029, 26, 13},
    {27, "Greek", "el", "ell", 1032, 27, 20},
    {28, "Hungarian", "hu", "hun", 1038, 28, 23},
    {29, "Icelandic", "is", "isl", 1039, 29, 24},
    {30, "Romanian", "ro", "romanian", 1048, 30, 40},
    {31, "Latin", "la", "latin", 1, 31, 30},
    {32, "Slovak", "sk", "sky", 1051, 32, 43},
    {33, "Albanian", "al", "albanian", 1052, 33, 1},
    {34, "Turkish", "tr", "trk", 1055, 34, 51},
    {35, "Brazilian Portuguese", "pt", "ptb", 1046, 35, 6},
    {36, "Swiss French", "fr", "frs", 1, 3, 47},
    {37, "Canadian French", "fr", "frc", 1, 3, 8},
    {38, "Belgian French", "fr", "frb", 1, 3, 5},
    {39, "Swiss German", "gr", "des", 1, 4, 47},
    {40, "Swiss Italian", "it", "its", 1, 5, 47},
    {41, "Belgian Dutch", "nl", "nlb", 1, 7, 5},
    {42, "Mexican Spanish", "sp", "esm", 2058, 6, 33},
    {43, "Tagalog", "tl", "tagalog", 1, 43, 37},
    {44, "Vietnamese", "vi", "vietnamese", 1066, 44, 55},
};

struct sCountryRow {
  uint32 id;
  const char *code, *name;
  // Expected result of CountryLanguage. It is 0 for Albania, France, the Holy See and Turkey,
  // which is also what the service gives for an id outside the table.
  uint32 language;
};
const sCountryRow kCountryRows[] = {
    {1, "al", "Albania", 0},         {2, "ar", "Argentina", 6},     {3, "au", "Australia", 2},
    {4, "at", "Austria", 4},         {5, "be", "Belgium", 38},      {6, "br", "Brazil", 35},
    {7, "bg", "Bulgaria", 23},       {8, "ca", "Canada", 1},        {9, "cl", "Chile", 6},
    {10, "cn", "China", 17},         {11, "co", "Colombia", 6},     {12, "cu", "Cuba", 6},
    {13, "cz", "Czech Republic", 26}, {14, "dk", "Denmark", 8},     {15, "eg", "Egypt", 1},
    {16, "fi", "Finland", 11},       {17, "fr", "France", 0},       {18, "ge", "Georgia", 13},
    {19, "de", "Germany", 4},        {20, "gr", "Greece", 27},      {21, "", "Holy See", 0},
    {22, "hk", "Hong Kong", 18},     {23, "hu", "Hungray", 28},     {24, "is", "Iceland", 29},
    {25, "in", "India", 1},          {26, "ir", "Iran", 22},        {27, "iq", "Iraq", 22},
    {28, "ie", "Ireland", 2},        {29, "il", "Israel", 12},      {30, "it", "Italy", 5},
    {31, "jp", "Japan", 15},         {32, "kr", "Korea", 20},       {33, "mx", "Mexico", 42},
    {34, "nl", "Netherlands", 7},    {35, "nz", "New Zealand", 2},  {36, "no", "Norway", 10},
    {37, "ph", "Philippines", 43},   {38, "pl", "Poland", 16},      {39, "pt", "Portugal", 14},
    {40, "ro", "Romania", 30},       {41, "ru", "Russia", 13},      {42, "sg", "Singapore", 17},
    {43, "sk", "Slovakia", 32},      {44, "si", "Slovenia", 1},     {45, "es", "Spain", 6},
    {46, "se", "Sweden", 9},         {47, "ch", "Switzerland", 2},  {48, "sy", "Syria", 1},
    {49, "tw", "Taiwan", 18},        {50, "th", "Thailand", 19},    {51, "tr", "Turkey", 0},
    {52, "ua", "Ukraine", 25},       {53, "gb", "United Kingdom", 2}, {54, "us", "United States", 1},
    {55, "vn", "Vietnam", 44},       {56, "yu", "Yugoslavia", 32},
};

// Native names; null where a language has none.
const char* ReferenceNativeName(uint32 id) {
  // Indexed by language id, with slot 0 unused. "Untranslated" is a real entry for some ids (10,
  // 12, 13, 15 to 20) and is searchable as such, while null means there is no entry. The two must
  // be kept apart, because the service returns different results for them.
  static const char* const kNames[] = {
      nullptr,        "English",      "English",      "FranÇais",     "Deutsch",      "Italiano",
      "Español",      "Nederlands",   "Dansk",        "Svensk",       "Untranslated", "Suomi",
      "Untranslated", "Untranslated", "Portugues",    "Untranslated", "Untranslated", "Untranslated",
      "Untranslated", "Untranslated", "Untranslated", nullptr,        nullptr,        nullptr,
      nullptr,        nullptr,        nullptr,        nullptr,        nullptr,        nullptr,
      nullptr,        nullptr,        nullptr,        nullptr,        nullptr,        "Portugues"};
  // The list stops at id 35, so ids 36 to 44 fall to the null branch instead of reading past its
  // end.
  return id < sizeof kNames / sizeof kNames[0] ? kNames[id] : nullptr;
}

std::string Upper(std::string s) {
  // Shifts ASCII letters only, 'a' (97) becoming 'A' (65). The bytes of a multi-byte character
  // such as 'ñ' lie outside the range and pass through unchanged.
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  return s;
}

TEST(LocaleService, EveryLanguageRowMatchesTheTable) {
  cJQLocaleService service;
  // A row missing here would leave an id untested without any failure below, so the test stops at
  // once when the counts differ.
  ASSERT_EQ(sizeof kLanguageRows / sizeof kLanguageRows[0], size_t{kJQLanguageCount});
  for (const sLanguageRow& r : kLanguageRows) {
    SCOPED_TRACE(r.id);
    // The old text is put back before each getter, so a call that returned true without writing
    // would leave "old" behind and fail the comparison.
    cJQString out("old");
    EXPECT_TRUE(service.GetLanguageEnglishName(out, r.id));
    EXPECT_EQ(S(out), r.english);
    out = "old";
    EXPECT_TRUE(service.HasLanguageName(out, r.id));
    EXPECT_EQ(S(out), r.english);
    out = "old";
    EXPECT_TRUE(service.GetLanguageCode(out, r.id));
    EXPECT_EQ(S(out), r.code);
    out = "old";
    EXPECT_TRUE(service.GetRuntimeLocaleName(out, r.id));
    EXPECT_EQ(S(out), r.runtime);
    EXPECT_EQ(service.LanguageToLCID(r.id), r.lcid);
    EXPECT_EQ(service.BaseLanguage(r.id), r.base);
    EXPECT_EQ(service.LanguageCountry(r.id), r.country);

    // The first id with this English name, code or native name is the one
    // found, whatever the case of the text searched for.
    uint32 firstName = 0, firstCode = 0, firstNative = 0;
    // Works out the expected search results from the table itself. For Swiss French (36) the code
    // "fr" is first seen at row 3, so a search for "fr" must give 3 and not 36.
    for (const sLanguageRow& o : kLanguageRows) {
      if (!firstName && Upper(o.english) == Upper(r.english)) firstName = o.id;
      if (!firstCode && Upper(o.code) == Upper(r.code)) firstCode = o.id;
    }
    // The loop does not run for a language without a native name, which leaves firstNative at 0
    // and unused. For id 35, "Portugues" is first seen at 14; for id 12, "Untranslated" is first
    // seen at 10.
    for (uint32 id = 1; id <= kJQLanguageCount && ReferenceNativeName(r.id); ++id)
      if (!firstNative && ReferenceNativeName(id) && std::string(ReferenceNativeName(id)) == ReferenceNativeName(r.id))
        firstNative = id;
    // 99 is no valid id, so a search that reports success without storing its result is noticed.
    uint32 found = 99;
    EXPECT_TRUE(service.FindLanguageByEnglishName(cJQString(Upper(r.english).c_str()), &found));
    EXPECT_EQ(found, firstName);
    found = 99;
    EXPECT_TRUE(service.FindLanguageByCode(cJQString(Upper(r.code).c_str()), &found));
    EXPECT_EQ(found, firstCode);

    // The string must start empty here. With no native name and an empty string the call returns
    // false and writes "Untranslated"; with text already in the string it returns true and keeps
    // that text, as checked further down.
    cJQString native;
    const char* expected = ReferenceNativeName(r.id);
    EXPECT_EQ(service.GetLanguageNativeName(native, r.id), expected != nullptr);
    EXPECT_EQ(S(native), expected ? expected : "Untranslated");
    if (expected) {
      found = 99;
      EXPECT_TRUE(service.FindLanguageByNativeName(cJQString(expected), &found));
      EXPECT_EQ(found, firstNative);
    }
  }
  // Duplicated codes and names go to their first row.
  const std::pair<const char*, uint32> codes[] = {{"uk", 2},  {"ru", 13}, {"zh", 17}, {"pt", 14},
                                                  {"fr", 3},  {"it", 5},  {"nl", 7},  {"gr", 39}};
  // "gr" belongs to row 39 alone, because German itself has the code "de". The other codes are
  // shared, as "uk" is by rows 2 and 25.
  for (auto [code, id] : codes) {
    uint32 found = 0;
    EXPECT_TRUE(service.FindLanguageByCode(cJQString(code), &found));
    EXPECT_EQ(found, id) << code;
  }
  uint32 found = 0;
  EXPECT_TRUE(service.FindLanguageByNativeName(cJQString("untranslated"), &found));
  EXPECT_EQ(found, 10u);
  // The table entry already holds a capital 'Ç', so folding the ASCII letters is enough for this
  // match.
  EXPECT_TRUE(service.FindLanguageByNativeName(cJQString("FRANÇAIS"), &found));
  EXPECT_EQ(found, 3u);
  // The near misses show that a search compares whole strings: "Englis" is a mere prefix and
  // "English " has one character too many. A failure stores 1 over the 0 set before it.
  for (const char* none : {"", "Englis", "English ", "xx"}) {
    found = 0;
    EXPECT_FALSE(service.FindLanguageByEnglishName(cJQString(none), &found)) << none;
    EXPECT_EQ(found, 1u);
    found = 0;
    EXPECT_FALSE(service.FindLanguageByCode(cJQString(none), &found)) << none;
    EXPECT_EQ(found, 1u);
  }

  // 0 is the current language; outside 1 to 44 the documented fallbacks.
  ASSERT_TRUE(service.SetLanguage(44));
  cJQString out;
  EXPECT_TRUE(service.GetLanguageEnglishName(out, 0));
  EXPECT_EQ(S(out), "Vietnamese");
  EXPECT_EQ(service.LanguageToLCID(0), 1066u);
  EXPECT_EQ(service.LanguageCountry(0), 55u);
  // Relies on the string still holding "Vietnamese" from the English name lookup above; a fresh
  // string here would change both the result and the text.
  EXPECT_TRUE(service.GetLanguageNativeName(out, 0));  // no native name: the old text stays
  EXPECT_EQ(S(out), "Vietnamese");
  // 45 is the first id past the table. The large values would turn into the highest positive
  // number or -1 if an id were ever handled as signed.
  for (uint32 bad : {45u, 46u, 100u, 0x7FFFFFFFu, 0xFFFFFFFFu}) {
    SCOPED_TRACE(bad);
    cJQString name;
    EXPECT_FALSE(service.HasLanguageName(name, bad));
    EXPECT_EQ(S(name), "");
    EXPECT_EQ(service.LanguageToLCID(bad), 1u);
    // An unknown id is its own base, so the input comes back unchanged, while the LCID and the
    // country fall back to 1 and 54.
    EXPECT_EQ(service.BaseLanguage(bad), bad);
    EXPECT_EQ(service.LanguageCountry(bad), 54u);
  }
}

TEST(LocaleService, EveryCountryRowMatchesTheTable) {
  cJQLocaleService service;
  ASSERT_EQ(sizeof kCountryRows / sizeof kCountryRows[0], size_t{kJQCountryCount});
  for (const sCountryRow& r : kCountryRows) {
    SCOPED_TRACE(r.id);
    cJQString out("old");
    // The result says whether a code exists, not whether the id is known. Row 21 is a valid
    // country with an empty code, so the call returns false and still clears "old".
    EXPECT_EQ(service.GetCountryCode(out, r.id), *r.code != '\0');
    EXPECT_EQ(S(out), r.code);
    out = "old";
    EXPECT_TRUE(service.GetCountryEnglishName(out, r.id));
    EXPECT_EQ(S(out), r.name);
    EXPECT_EQ(service.CountryLanguage(r.id), r.language);
    uint32 found = 0;
    // Row 21 is left out because a search for an empty code fails by rule, which is checked after
    // the loop.
    if (*r.code) {
      EXPECT_TRUE(service.FindCountryByCode(cJQString(Upper(r.code).c_str()), &found));
      EXPECT_EQ(found, r.id);
    }
    found = 0;
    EXPECT_TRUE(service.FindCountryByName(cJQString(Upper(r.name).c_str()), &found));
    EXPECT_EQ(found, r.id);
  }
  uint32 found = 0;
  // The Holy See's empty code is never found, nor the fallback name.
  EXPECT_FALSE(service.FindCountryByCode(cJQString(""), &found));
  EXPECT_EQ(found, 54u);
  found = 0;
  // "UnitedStates" without a space is the text given for an unknown id. Row 54 is spelled "United
  // States", so the search must fail, and the 54 it stores is the fallback, not a match.
  EXPECT_FALSE(service.FindCountryByName(cJQString("UnitedStates"), &found));
  EXPECT_EQ(found, 54u);
  // Moves the current country away from the default 54, so that the id 0 lookups below cannot pass
  // by returning the default.
  ASSERT_TRUE(service.SetCountry(56));
  cJQString out;
  EXPECT_TRUE(service.GetCountryCode(out, 0));
  EXPECT_EQ(S(out), "yu");
  EXPECT_EQ(service.CountryLanguage(0), 32u);
  // 57 is the first id past the table, and 0x80000000 would be the lowest negative number if read
  // as signed.
  for (uint32 bad : {57u, 58u, 0x80000000u, 0xFFFFFFFFu}) {
    out = "old";
    EXPECT_FALSE(service.GetCountryCode(out, bad));
    EXPECT_EQ(S(out), "");
    EXPECT_FALSE(service.GetCountryEnglishName(out, bad));
    EXPECT_EQ(S(out), "UnitedStates");
    EXPECT_EQ(service.CountryLanguage(bad), 0u);
  }
}

TEST(LocaleService, EveryLCIDMapsAsTheTableSays) {
  // Pairs each language with the locale ids that lead to it. Language 1 is left out because it is
  // the result for every id not listed, and so are the languages whose own lcid is 1, such as 24
  // and 31.
  const std::pair<uint32, std::vector<uint32>> table[] = {
      {2, {2057, 3081, 5129, 6153, 7177, 8201, 9225, 10249, 11273, 12297, 13321}},
      {3, {1036, 2060, 3084, 4108, 5132, 6156}},
      {4, {1031, 2055, 3079, 4103, 5127}},
      {5, {1040, 2064}},
      {6, {1034, 3082, 4106, 5130, 6154, 7178, 8202, 9226, 10250, 11274, 12298, 13322, 14346, 15370, 16394, 17418,
           18442, 19466, 20490}},
      {7, {1043, 2067}},
      {8, {1030}},
      {9, {1053, 2077}},
      {10, {1044, 2068}},
      {11, {1035}},
      {12, {1037}},
      {13, {1049}},
      {14, {2070}},
      {15, {1041}},
      {16, {1045}},
      {17, {2052, 4100, 5124}},
      {18, {1028, 3076}},
      {19, {1054}},
      {20, {1042, 2066}},
      {21, {1081}},
      {22, {1025, 2049, 3073, 4097, 5121, 6145, 7169, 8193, 9217, 10241, 11265, 12289, 13313, 14337, 15361, 16385}},
      {23, {1026}},
      {25, {1058}},
      {26, {1029}},
      {27, {1032}},
      {28, {1038}},
      {29, {1039}},
      {30, {1048}},
      {32, {1051}},
      {33, {1052}},
      {34, {1055}},
      {35, {1046}},
      {42, {2058}},
      {44, {1066}},
  };
  // One slot for each 16-bit value, filled with 1 and then overwritten from the table. So 2064
  // expects 5, while 1033 and 4105 keep the 1.
  std::vector<uint32> expected(0x10000, 1);
  for (const auto& [language, ids] : table)
    for (uint32 id : ids) expected[id] = language;
  cJQLocaleService service;
  // ASSERT stops at the first wrong id, where EXPECT could report tens of thousands.
  for (uint32 lcid = 0; lcid < 0x10000; ++lcid) {
    // The sort id and the rest above the low 16 bits do not count.
    ASSERT_EQ(service.LanguageFromLCID(lcid), expected[lcid]) << lcid;
    // The id is below 0x10000, so the OR sets high bits without touching the low ones, and the
    // same answer must come back.
    ASSERT_EQ(service.LanguageFromLCID(lcid | 0xABCD0000u), expected[lcid]) << lcid;
  }
}

TEST(LocaleService, LanguageTables) {
  cJQLocaleService service;
  cJQString out;
  EXPECT_TRUE(service.GetLanguageEnglishName(out, 25));
  EXPECT_EQ(S(out), "Ukranian");
  EXPECT_TRUE(service.GetLanguageCode(out, 39));
  EXPECT_EQ(S(out), "gr");
  EXPECT_TRUE(service.GetRuntimeLocaleName(out, 10));
  EXPECT_EQ(S(out), "norwegian");
  EXPECT_TRUE(service.GetLanguageEnglishName(out, 0));
  EXPECT_EQ(S(out), "English");
  EXPECT_EQ(service.LanguageToLCID(39), 1u);
  EXPECT_EQ(service.LanguageToLCID(14), 2070u);
  EXPECT_EQ(service.BaseLanguage(39), 4u);
  EXPECT_EQ(service.BaseLanguage(24), 13u);
  EXPECT_EQ(service.LanguageCountry(42), 33u);

  // Ids outside the table.
  for (uint32 bad : {45u, 0xFFFFFFFFu}) {
    // Starts with text, so the empty string checked after the two failed calls proves that a
    // failure clears the output.
    cJQString name("x");
    EXPECT_FALSE(service.GetLanguageEnglishName(name, bad));
    EXPECT_FALSE(service.GetLanguageCode(name, bad));
    EXPECT_EQ(S(name), "");
    EXPECT_FALSE(service.GetRuntimeLocaleName(name, bad));
    EXPECT_EQ(service.LanguageToLCID(bad), 1u);
    EXPECT_EQ(service.BaseLanguage(bad), bad);
    EXPECT_EQ(service.LanguageCountry(bad), 54u);
    cJQString native;
    EXPECT_FALSE(service.GetLanguageNativeName(native, bad));
    EXPECT_EQ(S(native), "Untranslated");
  }
  cJQString native;
  EXPECT_TRUE(service.GetLanguageNativeName(native, 6));
  EXPECT_EQ(S(native), "Español");
  cJQString held("kept");
  EXPECT_TRUE(service.GetLanguageNativeName(held, 30));  // no native name: the old text stays
  EXPECT_EQ(S(held), "kept");
  cJQString copy;
  EXPECT_TRUE(service.CopyLanguageName(copy, 9));
  EXPECT_EQ(S(copy), "Swedish");
  EXPECT_FALSE(service.CopyLanguageName(copy, 45));
}

TEST(LocaleService, LCIDMapping) {
  cJQLocaleService service;
  // 0x0C0A is 3082, a second locale id for Spanish. 0x50409 and 0x10407 carry extra high bits over
  // 0x0409 and 0x0407, and 9999 is in no row, so it gives 1.
  const std::pair<uint32, uint32> rows[] = {{0x0C0A, 6}, {0x1009, 1}, {0x0813, 7}, {0x0416, 35}, {0x0C04, 18},
                                            {1033, 1},   {2057, 2},   {0x50409, 1}, {0x10407, 4}, {9999, 1}};
  for (auto [lcid, language] : rows) EXPECT_EQ(service.LanguageFromLCID(lcid), language) << lcid;
  // Every language with an LCID maps back to itself or to its base.
  for (uint32 id = 1; id <= kJQLanguageCount; ++id) {
    uint32 lcid = service.LanguageToLCID(id);
    // The value 1 is skipped because it maps to English and cannot lead back. A language with its
    // own id must return exactly: 14 gives 2070, and 2070 gives 14.
    if (lcid != 1 && id != 24) {
      EXPECT_EQ(service.LanguageFromLCID(lcid), id) << id;
    }
  }
  // The encoding after '.' and the modifier after '@' do not affect the result, and the plain "C"
  // locale counts as US English, 1033.
  EXPECT_EQ(JQLCIDFromPosixLocale("de_DE.UTF-8"), 1031u);
  EXPECT_EQ(JQLCIDFromPosixLocale("pt_BR"), 1046u);
  EXPECT_EQ(JQLCIDFromPosixLocale("zh_TW.UTF-8@x"), 1028u);
  EXPECT_EQ(JQLCIDFromPosixLocale("C.UTF-8"), 1033u);
  // English of the countries whose Windows locale ids count as UK English.
  const std::pair<const char*, uint32> english[] = {
      {"en_GB.UTF-8", 2057}, {"en_AU", 3081},  {"en_CA", 4105},  {"en_NZ", 5129},  {"en_IE", 6153},
      {"en_ZA.UTF-8", 7177}, {"en_JM", 8201},  {"en_BZ", 10249}, {"en_TT", 11273}, {"en_ZW", 12297},
      {"en_PH.UTF-8", 13321}, {"en_US.UTF-8", 1033}, {"en", 1033}};
  for (auto [name, lcid] : english) {
    EXPECT_EQ(JQLCIDFromPosixLocale(name), lcid) << name;
    // Canadian English, 4105, goes with 1033 to language 1; the other regions listed go to UK
    // English, 2.
    EXPECT_EQ(service.LanguageFromLCID(JQLCIDFromPosixLocale(name)), lcid == 1033 || lcid == 4105 ? 1u : 2u)
        << name;
  }
  EXPECT_EQ(JQLCIDFromPosixLocale(nullptr), 1033u);
}

TEST(LocaleService, UserDefaultLanguageFromEnvironment) {
  cJQLocaleService service;
  const char* names[] = {"LC_ALL", "LC_MESSAGES", "LANG"};
  std::string saved[3];
  bool had[3];
  // The environment belongs to the whole process, so the old values are copied before they are
  // removed. The copy matters because a later setenv or unsetenv may invalidate the pointer from
  // getenv.
  for (int i = 0; i < 3; ++i) {
    const char* v = std::getenv(names[i]);
    had[i] = v != nullptr;
    if (v) saved[i] = v;
    unsetenv(names[i]);
  }
  setenv("LANG", "fr_CA.UTF-8", 1);
  EXPECT_EQ(service.GetUserDefaultLanguage(), 3u);
  // LANG is still set to French here, so the result 15 shows that LC_ALL takes precedence.
  setenv("LC_ALL", "ja_JP.UTF-8", 1);
  EXPECT_EQ(service.GetUserDefaultLanguage(), 15u);
  unsetenv("LC_ALL");
  unsetenv("LANG");
  EXPECT_EQ(service.GetUserDefaultLanguage(), 1u);
  // The checks above use EXPECT, which does not leave the test, so this restore runs even after a
  // failure. Variables that were absent before are already unset.
  for (int i = 0; i < 3; ++i) {
    if (had[i]) setenv(names[i], saved[i].c_str(), 1);
  }
}

TEST(LocaleService, SetLanguageAndAllowedSet) {
  // Copied into a string at once, because a later setlocale call may overwrite the buffer it
  // returns.
  std::string numeric = std::setlocale(LC_NUMERIC, nullptr);
  cJQLocaleService service;
  EXPECT_EQ(service.GetLanguage(), 1u);
  EXPECT_EQ(service.GetCountry(), 54u);
  EXPECT_TRUE(service.SetLanguage(4));
  EXPECT_EQ(service.GetLanguage(), 4u);
  EXPECT_EQ(service.GetLocale(0)->GetLanguage(), 4u);
  EXPECT_EQ(std::string(std::setlocale(LC_NUMERIC, nullptr)), numeric);  // never changed
  // For the setter 0 does not mean "keep the current one": with 4 selected it brings back language
  // 1.
  EXPECT_TRUE(service.SetLanguage(0));
  EXPECT_EQ(service.GetLanguage(), 1u);
  // Unknown ids change nothing.
  EXPECT_FALSE(service.SetLanguage(45));
  EXPECT_FALSE(service.SetLanguage(0xFFFFFFFF));
  EXPECT_EQ(service.GetLanguage(), 1u);

  // The first allowed id turns the restriction on. From then on SetLanguage refuses ids outside
  // the set, though the current language 1 stays selected without being in it.
  service.AllowLanguage(3);
  service.AllowLanguage(5);
  service.AllowLanguage(45);  // ignored
  EXPECT_FALSE(service.SetLanguage(4));
  EXPECT_EQ(service.GetLanguage(), 1u);
  EXPECT_TRUE(service.SetLanguage(5));
  std::vector<sint32> allowed;
  service.EnumAllowedLanguages(allowed);
  EXPECT_EQ(allowed, (std::vector<sint32>{3, 5}));
  std::vector<cJQString> names;
  service.EnumLanguageNames(names);
  ASSERT_EQ(names.size(), 2u);
  EXPECT_EQ(S(names[1]), "Italian");

  uint32 id = 3;
  // Moves from the given id to the next allowed one, 3 to 5. When nothing is left it returns false
  // and leaves 46 in the variable, so the value must not be used as an id then.
  EXPECT_TRUE(service.NextLanguage(&id));
  EXPECT_EQ(id, 5u);
  EXPECT_FALSE(service.NextLanguage(&id));
  EXPECT_EQ(id, 46u);
  // Removing the last entry lifts the restriction instead of forbidding every language.
  service.DisallowLanguage(3);
  service.DisallowLanguage(5);
  id = 44;
  EXPECT_TRUE(service.NextLanguage(&id));  // empty set: every id counts as allowed
  EXPECT_EQ(id, 45u);
  EXPECT_TRUE(service.IsLanguageAllowed(7));
}

TEST(LocaleService, Searches) {
  cJQLocaleService service;
  uint32 id = 0;
  EXPECT_TRUE(service.FindLanguageByEnglishName(cJQString("german"), &id));
  EXPECT_EQ(id, 4u);
  EXPECT_TRUE(service.FindLanguageByCode(cJQString("pt"), &id));
  EXPECT_EQ(id, 14u);
  EXPECT_TRUE(service.FindLanguageByNativeName(cJQString("SUOMI"), &id));
  EXPECT_EQ(id, 11u);
  // The variable still holds 11 from the search before, so the 1 shows that a failed search
  // overwrites an earlier result.
  EXPECT_FALSE(service.FindLanguageByEnglishName(cJQString("Klingon"), &id));
  EXPECT_EQ(id, 1u);
  EXPECT_FALSE(service.FindCountryByCode(cJQString("xx"), &id));
  EXPECT_EQ(id, 54u);
  EXPECT_TRUE(service.FindCountryByCode(cJQString("SE"), &id));
  EXPECT_EQ(id, 46u);
  EXPECT_TRUE(service.FindCountryByName(cJQString("hungray"), &id));
  EXPECT_EQ(id, 23u);
}

TEST(LocaleService, Countries) {
  cJQLocaleService service;
  cJQString out;
  EXPECT_FALSE(service.GetCountryCode(out, 21));
  EXPECT_EQ(S(out), "");
  EXPECT_TRUE(service.GetCountryEnglishName(out, 21));
  EXPECT_EQ(S(out), "Holy See");
  EXPECT_TRUE(service.GetCountryCode(out, 0));
  EXPECT_EQ(S(out), "us");
  for (uint32 bad : {57u, 0xFFFFFFFFu}) {
    // Both calls write to the same string; the text checked next is the one left by the name
    // lookup.
    EXPECT_FALSE(service.GetCountryCode(out, bad));
    EXPECT_FALSE(service.GetCountryEnglishName(out, bad));
    EXPECT_EQ(S(out), "UnitedStates");
    EXPECT_EQ(service.CountryLanguage(bad), 0u);
  }
  EXPECT_EQ(service.CountryLanguage(5), 38u);
  EXPECT_TRUE(service.SetCountry(19));
  EXPECT_EQ(service.GetCountry(), 19u);
  EXPECT_EQ(service.GetLocale(0)->GetCountry(), 19u);
  // As with SetLanguage, 0 returns to the default, here from 19 to 54.
  EXPECT_TRUE(service.SetCountry(0));
  EXPECT_EQ(service.GetCountry(), 54u);
}

TEST(LocaleService, LocaleObjectsAndInterfaces) {
  cJQLocaleService* service = new cJQLocaleService();
  // The test holds one reference of its own, which the final Release gives back. This service is
  // handled through its reference count and so is not a local variable as in the other tests.
  service->AddRef();
  EXPECT_NE(service->GetLocale(1), nullptr);
  EXPECT_EQ(service->GetLocale(4), nullptr);
  // The created locale is separate from the service's selection and is owned by the caller, who
  // must release it.
  cIJQLocale* german = service->CreateLocale(4);
  EXPECT_EQ(german->GetLanguage(), 4u);
  cJQString out;
  german->FormatInteger(1234567, out);
  EXPECT_EQ(S(out), "1.234.567");
  german->Release();

  void* p = nullptr;
  // ASSERT is needed because the pointer is used right away. A successful query hands over a
  // reference, and the void pointer must be cast to exactly the interface asked for.
  ASSERT_TRUE(service->QueryInterface(kIIDJQLocaleService, &p));
  static_cast<cIJQLocaleService*>(p)->Release();
  ASSERT_TRUE(service->QueryInterface(kIIDJQSystemService, &p));
  EXPECT_EQ(static_cast<cIJQSystemService*>(p)->GetServiceId(), 0x441E5070u);
  EXPECT_EQ(static_cast<cIJQSystemService*>(p)->GetPriority(), -3000000);
  static_cast<cIJQSystemService*>(p)->Release();
  service->Release();
}

}  // namespace
