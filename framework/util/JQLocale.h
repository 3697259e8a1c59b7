#pragma once
// Languages and countries: cJQLocale formats names of days and months, times,
// dates, grouped integers, currency amounts and full names for one language
// and country; cJQLocaleService is the system service that holds the current
// language (ids 1 to 44) and country (ids 1 to 56), maps them to Windows
// locale ids, codes and names, keeps the set of allowed languages and owns the
// locale object of the current language. Wherever an operation takes a
// language or country id, 0 stands for the current one. All texts are UTF-8.
#include <set>
#include <vector>

#include "framework/core/JQString.h"
#include "framework/core/JQSystemService.h"
#include "framework/core/JQTypes.h"
#include "framework/core/JQUnknown.h"

constexpr uint32 kIIDJQLocale = 0x1054B7D5;
constexpr uint32 kClassIdJQLocaleService = 0xA3024279;
constexpr sint32 kJQLocaleServicePriority = -3000000;
constexpr uint32 kJQLanguageCount = 44;
constexpr uint32 kJQCountryCount = 56;
constexpr uint32 kJQLanguageEnglish = 1;
constexpr uint32 kJQCountryUnitedStates = 54;

class cIJQLocale : public cIJQUnknown {
 public:
  // The spacing text (thousands separator of some languages, blank around a
  // currency symbol) becomes " ".
  virtual bool ResetSpacing() = 0;
  // Day 1 to 7 (Monday first), month 1 to 12. The out string is not emptied
  // first; when it ends up empty it becomes "Untranslated" and the answer is
  // false.
  virtual bool GetDayName(uint32 day, cIJQString& out) = 0;
  virtual bool GetDayShortName(uint32 day, cIJQString& out) = 0;
  virtual bool GetMonthName(uint32 month, cIJQString& out) = 0;
  virtual bool GetMonthShortName(uint32 month, cIJQString& out) = 0;
  // A negative second gives the hour-and-minute form, a negative minute too
  // the hour-only form.
  virtual bool FormatTime(sint32 hour, sint32 minute, sint32 second, cIJQString& out) = 0;
  // Style 0 numeric, 1 month and year numeric, 2 day + month name + year,
  // 3 month name + year, 4 day + short month name + year, 5 short month name +
  // year; another style answers false and writes nothing.
  virtual bool FormatDate(uint32 month, uint32 day, uint32 year, cIJQString& out, uint32 style) = 0;
  virtual bool GetCurrencySymbol(cIJQString& out) = 0;
  virtual bool IsCurrencySymbolFirst() = 0;
  virtual bool IsCurrencySymbolSpaced() = 0;
  virtual bool GetThousandsSeparator(cIJQString& out) = 0;
  virtual bool GetDecimalPoint(cIJQString& out) = 0;
  // symbol: null for the language's own symbol.
  virtual bool FormatCurrency(sint64 amount, cIJQString& out, const cIJQString* symbol) = 0;
  // The template holds one floating-point conversion ("Total: %.2f EUR");
  // false without one.
  virtual bool FormatCurrencyTemplate(double amount, cIJQString& out, const cIJQString& format,
                                      const cIJQString* symbol) = 0;
  virtual bool FormatInteger(sint64 value, cIJQString& out) = 0;
  // printf-style with one floating-point conversion; '.' is the decimal point.
  virtual bool FormatNumber(double value, cIJQString& out, const cIJQString& format) = 0;
  virtual bool ToLower(const cIJQString& in, cIJQString& out) = 0;
  virtual bool ToUpper(const cIJQString& in, cIJQString& out) = 0;
  // -1, 0 or 1.
  virtual sint32 Compare(const cIJQString& a, const cIJQString& b, bool caseSensitive) = 0;
  virtual uint32 GetDefaultCodePage() = 0;
  virtual bool IsCodePageForLanguage(uint32 codePage) = 0;
  virtual bool IsFamilyNameFirst() = 0;
  virtual bool FormatFullName(const cIJQString& given, const cIJQString& family, cIJQString& out) = 0;
  virtual bool SetLanguage(uint32 language) = 0;
  virtual bool SetCountry(uint32 country) = 0;
  virtual uint32 GetLanguage() = 0;
  virtual uint32 GetCountry() = 0;

 protected:
  ~cIJQLocale() = default;
};

class cJQLocale : public cIJQLocale {
 public:
  cJQLocale() = default;
  virtual ~cJQLocale() = default;

  bool QueryInterface(uint32 iid, void** out) override;
  uint32 AddRef() override { return ++mnRefCount; }
  uint32 Release() override;
  uint32 GetRefCount() const { return mnRefCount; }

  bool ResetSpacing() override;
  bool GetDayName(uint32 day, cIJQString& out) override;
  bool GetDayShortName(uint32 day, cIJQString& out) override;
  bool GetMonthName(uint32 month, cIJQString& out) override;
  bool GetMonthShortName(uint32 month, cIJQString& out) override;
  bool FormatTime(sint32 hour, sint32 minute, sint32 second, cIJQString& out) override;
  bool FormatDate(uint32 month, uint32 day, uint32 year, cIJQString& out, uint32 style) override;
  bool GetCurrencySymbol(cIJQString& out) override;
  bool IsCurrencySymbolFirst() override;
  bool IsCurrencySymbolSpaced() override;
  bool GetThousandsSeparator(cIJQString& out) override;
  bool GetDecimalPoint(cIJQString& out) override;
  bool FormatCurrency(sint64 amount, cIJQString& out, const cIJQString* symbol) override;
  bool FormatCurrencyTemplate(double amount, cIJQString& out, const cIJQString& format,
                              const cIJQString* symbol) override;
  bool FormatInteger(sint64 value, cIJQString& out) override;
  bool FormatNumber(double value, cIJQString& out, const cIJQString& format) override;
  bool ToLower(const cIJQString& in, cIJQString& out) override;
  bool ToUpper(const cIJQString& in, cIJQString& out) override;
  sint32 Compare(const cIJQString& a, const cIJQString& b, bool caseSensitive) override;
  uint32 GetDefaultCodePage() override;
  bool IsCodePageForLanguage(uint32 codePage) override;
  bool IsFamilyNameFirst() override;
  bool FormatFullName(const cIJQString& given, const cIJQString& family, cIJQString& out) override;
  bool SetLanguage(uint32 language) override {
    mnLanguage = language;
    return true;
  }
  bool SetCountry(uint32 country) override {
    mnCountry = country;
    return true;
  }
  uint32 GetLanguage() override { return mnLanguage; }
  uint32 GetCountry() override { return mnCountry; }

  // Whether the language's own currency symbol is used; while clear every
  // language writes "$".
  void SetLocalCurrency(bool local) { mbLocalCurrency = local; }
  // False for languages 2 and 15.
  bool UsesFirstFlag() const { return mnLanguage != 2 && mnLanguage != 15; }
  // True when the country is not the United States.
  bool IsForeignCountry() const { return mnCountry != kJQCountryUnitedStates; }
  // True unless the language is English or UK English.
  bool IsNonEnglish() const { return mnLanguage != 1 && mnLanguage != 2; }

 private:
  bool NameResult(cIJQString& out, const char* text);

  uint32 mnRefCount = 0;
  uint32 mnLanguage = kJQLanguageEnglish;
  uint32 mnCountry = kJQCountryUnitedStates;
  bool mbLocalCurrency = false;
  cJQString mSpacing{" "};
};

class cIJQLocaleService : public cIJQUnknown {
 public:
  // Ids above 44 are ignored.
  virtual void AllowLanguage(sint32 language) = 0;
  virtual void DisallowLanguage(sint32 language) = 0;
  virtual uint32 GetLanguage() = 0;
  // 0 means 1. False, changing nothing, for a language that is not allowed
  // or not known.
  virtual bool SetLanguage(uint32 language) = 0;
  // True when the allowed set is empty or holds the id.
  virtual bool IsLanguageAllowed(sint32 language) = 0;
  // The language of the user's default locale.
  virtual uint32 GetUserDefaultLanguage() = 0;
  // 1 where the language has no Windows locale id.
  virtual uint32 LanguageToLCID(uint32 language) = 0;
  virtual uint32 LanguageFromLCID(uint32 lcid) = 0;
  virtual bool GetRuntimeLocaleName(cIJQString& out, uint32 language) = 0;
  // Steps to the next allowed id; false once past 44.
  virtual bool NextLanguage(uint32* language) = 0;
  virtual bool HasLanguageName(cIJQString& out, uint32 language) = 0;
  virtual bool GetLanguageEnglishName(cIJQString& out, uint32 language) = 0;
  virtual bool GetLanguageNativeName(cIJQString& out, uint32 language) = 0;
  // Case-insensitive searches over ids 1 to 44; the out id is 1 when none matches.
  virtual bool FindLanguageByEnglishName(const cIJQString& name, uint32* language) = 0;
  virtual bool FindLanguageByNativeName(const cIJQString& name, uint32* language) = 0;
  // Copies the English name through a local string.
  virtual bool CopyLanguageName(cIJQString& out, uint32 language) = 0;
  virtual uint32 BaseLanguage(uint32 language) = 0;
  virtual bool GetLanguageCode(cIJQString& out, uint32 language) = 0;
  virtual bool FindLanguageByCode(const cIJQString& code, uint32* language) = 0;
  virtual bool GetCountryCode(cIJQString& out, uint32 country) = 0;
  // The out id is 54 when none matches.
  virtual bool FindCountryByCode(const cIJQString& code, uint32* country) = 0;
  virtual uint32 GetCountry() = 0;
  // 0 means 54.
  virtual bool SetCountry(uint32 country) = 0;
  virtual uint32 CountryLanguage(uint32 country) = 0;
  virtual uint32 LanguageCountry(uint32 language) = 0;
  virtual bool GetCountryEnglishName(cIJQString& out, uint32 country) = 0;
  virtual bool FindCountryByName(const cIJQString& name, uint32* country) = 0;
  // The owned locale object for 0 or the current language, else null; no
  // reference added.
  virtual cIJQLocale* GetLocale(uint32 language) = 0;
  // A new locale object with one reference.
  virtual cIJQLocale* CreateLocale(uint32 language) = 0;
  virtual void EnumLanguageNames(std::vector<cJQString>& names) = 0;
  virtual void EnumAllowedLanguages(std::vector<sint32>& languages) = 0;

 protected:
  ~cIJQLocaleService() = default;
};

class cJQLocaleService : public cJQSystemService, public cIJQLocaleService {
 public:
  cJQLocaleService();
  ~cJQLocaleService() override = default;

  bool QueryInterface(uint32 iid, void** out) override;
  JQ_SERVICE_REFCOUNT()

  void AllowLanguage(sint32 language) override;
  void DisallowLanguage(sint32 language) override;
  uint32 GetLanguage() override { return mnLanguage; }
  bool SetLanguage(uint32 language) override;
  bool IsLanguageAllowed(sint32 language) override;
  uint32 GetUserDefaultLanguage() override;
  uint32 LanguageToLCID(uint32 language) override;
  uint32 LanguageFromLCID(uint32 lcid) override;
  bool GetRuntimeLocaleName(cIJQString& out, uint32 language) override;
  bool NextLanguage(uint32* language) override;
  bool HasLanguageName(cIJQString& out, uint32 language) override;
  bool GetLanguageEnglishName(cIJQString& out, uint32 language) override;
  bool GetLanguageNativeName(cIJQString& out, uint32 language) override;
  bool FindLanguageByEnglishName(const cIJQString& name, uint32* language) override;
  bool FindLanguageByNativeName(const cIJQString& name, uint32* language) override;
  bool CopyLanguageName(cIJQString& out, uint32 language) override;
  uint32 BaseLanguage(uint32 language) override;
  bool GetLanguageCode(cIJQString& out, uint32 language) override;
  bool FindLanguageByCode(const cIJQString& code, uint32* language) override;
  bool GetCountryCode(cIJQString& out, uint32 country) override;
  bool FindCountryByCode(const cIJQString& code, uint32* country) override;
  uint32 GetCountry() override { return mnCountry; }
  bool SetCountry(uint32 country) override;
  uint32 CountryLanguage(uint32 country) override;
  uint32 LanguageCountry(uint32 language) override;
  bool GetCountryEnglishName(cIJQString& out, uint32 country) override;
  bool FindCountryByName(const cIJQString& name, uint32* country) override;
  cIJQLocale* GetLocale(uint32 language) override;
  cIJQLocale* CreateLocale(uint32 language) override;
  void EnumLanguageNames(std::vector<cJQString>& names) override;
  void EnumAllowedLanguages(std::vector<sint32>& languages) override;

 private:
  uint32 Language(uint32 id) const { return id == 0 ? mnLanguage : id; }
  uint32 Country(uint32 id) const { return id == 0 ? mnCountry : id; }
  template <class tProduce>
  bool FindByText(const cIJQString& text, uint32 first, uint32 last, uint32 fallback, uint32* out,
                  tProduce produce);

  std::set<sint32> mAllowed;
  uint32 mnLanguage = kJQLanguageEnglish;
  uint32 mnCountry = kJQCountryUnitedStates;
  cJQLocale mLocale;
};

// The Windows locale id of a POSIX locale name such as "de_DE.UTF-8" (1033
// when the name is empty, "C", "POSIX" or unknown).
uint32 JQLCIDFromPosixLocale(const char* name);
