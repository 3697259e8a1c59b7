#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <string>

#include "framework/util/JQLocale.h"

namespace {

std::string S(const cJQString& s) { return s.StdString(); }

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
  const std::pair<uint32, uint32> rows[] = {{0x0C0A, 6}, {0x1009, 1}, {0x0813, 7}, {0x0416, 35}, {0x0C04, 18},
                                            {1033, 1},   {2057, 2},   {0x50409, 1}, {0x10407, 4}, {9999, 1}};
  for (auto [lcid, language] : rows) EXPECT_EQ(service.LanguageFromLCID(lcid), language) << lcid;
  // Every language with an LCID maps back to itself or to its base.
  for (uint32 id = 1; id <= kJQLanguageCount; ++id) {
    uint32 lcid = service.LanguageToLCID(id);
    if (lcid != 1 && id != 24) {
      EXPECT_EQ(service.LanguageFromLCID(lcid), id) << id;
    }
  }
  EXPECT_EQ(JQLCIDFromPosixLocale("de_DE.UTF-8"), 1031u);
  EXPECT_EQ(JQLCIDFromPosixLocale("pt_BR"), 1046u);
  EXPECT_EQ(JQLCIDFromPosixLocale("zh_TW.UTF-8@x"), 1028u);
  EXPECT_EQ(JQLCIDFromPosixLocale("C.UTF-8"), 1033u);
  EXPECT_EQ(JQLCIDFromPosixLocale(nullptr), 1033u);
}

TEST(LocaleService, UserDefaultLanguageFromEnvironment) {
  cJQLocaleService service;
  const char* names[] = {"LC_ALL", "LC_MESSAGES", "LANG"};
  std::string saved[3];
  bool had[3];
  for (int i = 0; i < 3; ++i) {
    const char* v = std::getenv(names[i]);
    had[i] = v != nullptr;
    if (v) saved[i] = v;
    unsetenv(names[i]);
  }
  setenv("LANG", "fr_CA.UTF-8", 1);
  EXPECT_EQ(service.GetUserDefaultLanguage(), 3u);
  setenv("LC_ALL", "ja_JP.UTF-8", 1);
  EXPECT_EQ(service.GetUserDefaultLanguage(), 15u);
  unsetenv("LC_ALL");
  unsetenv("LANG");
  EXPECT_EQ(service.GetUserDefaultLanguage(), 1u);
  for (int i = 0; i < 3; ++i) {
    if (had[i]) setenv(names[i], saved[i].c_str(), 1);
  }
}

TEST(LocaleService, SetLanguageAndAllowedSet) {
  std::string numeric = std::setlocale(LC_NUMERIC, nullptr);
  cJQLocaleService service;
  EXPECT_EQ(service.GetLanguage(), 1u);
  EXPECT_EQ(service.GetCountry(), 54u);
  EXPECT_TRUE(service.SetLanguage(4));
  EXPECT_EQ(service.GetLanguage(), 4u);
  EXPECT_EQ(service.GetLocale(0)->GetLanguage(), 4u);
  EXPECT_EQ(std::string(std::setlocale(LC_NUMERIC, nullptr)), numeric);  // never changed
  EXPECT_TRUE(service.SetLanguage(0));
  EXPECT_EQ(service.GetLanguage(), 1u);
  // Unknown ids change nothing.
  EXPECT_FALSE(service.SetLanguage(45));
  EXPECT_FALSE(service.SetLanguage(0xFFFFFFFF));
  EXPECT_EQ(service.GetLanguage(), 1u);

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
  EXPECT_TRUE(service.NextLanguage(&id));
  EXPECT_EQ(id, 5u);
  EXPECT_FALSE(service.NextLanguage(&id));
  EXPECT_EQ(id, 46u);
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
    EXPECT_FALSE(service.GetCountryCode(out, bad));
    EXPECT_FALSE(service.GetCountryEnglishName(out, bad));
    EXPECT_EQ(S(out), "UnitedStates");
    EXPECT_EQ(service.CountryLanguage(bad), 0u);
  }
  EXPECT_EQ(service.CountryLanguage(5), 38u);
  EXPECT_TRUE(service.SetCountry(19));
  EXPECT_EQ(service.GetCountry(), 19u);
  EXPECT_EQ(service.GetLocale(0)->GetCountry(), 19u);
  EXPECT_TRUE(service.SetCountry(0));
  EXPECT_EQ(service.GetCountry(), 54u);
}

TEST(LocaleService, LocaleObjectsAndInterfaces) {
  cJQLocaleService* service = new cJQLocaleService();
  service->AddRef();
  EXPECT_NE(service->GetLocale(1), nullptr);
  EXPECT_EQ(service->GetLocale(4), nullptr);
  cIJQLocale* german = service->CreateLocale(4);
  EXPECT_EQ(german->GetLanguage(), 4u);
  cJQString out;
  german->FormatInteger(1234567, out);
  EXPECT_EQ(S(out), "1.234.567");
  german->Release();

  void* p = nullptr;
  ASSERT_TRUE(service->QueryInterface(kIIDJQLocaleService, &p));
  static_cast<cIJQLocaleService*>(p)->Release();
  ASSERT_TRUE(service->QueryInterface(kIIDJQSystemService, &p));
  EXPECT_EQ(static_cast<cIJQSystemService*>(p)->GetServiceId(), 0x441E5070u);
  EXPECT_EQ(static_cast<cIJQSystemService*>(p)->GetPriority(), -3000000);
  static_cast<cIJQSystemService*>(p)->Release();
  service->Release();
}

}  // namespace
