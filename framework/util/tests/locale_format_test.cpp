/*
 * Checks the text that cJQLocale produces for numbers, money, times, dates, names and string
 * comparison. The first tests pin results written out by hand. The EveryLanguage tests then loop
 * over a list of ids and compare cJQLocale with sReference, which computes the expected text from
 * the language id alone, and with tables of names. A locale is made for a language id, then asked
 * to fill an out string, and both the returned bool and the string are checked. Out strings often
 * start with a marker such as "old" or "kept", because whether a call replaces, clears or keeps
 * the old content is part of what is tested.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <initializer_list>
#include <set>
#include <string>
#include <utility>

#include "framework/core/JQText.h"
#include "framework/util/JQLocale.h"

namespace {

std::string S(const cJQString& s) { return s.StdString(); }

// Builds a new locale for each call and returns it by value, so a setting such as the
// local-currency flag made in one case cannot reach another.
cJQLocale Locale(uint32 language) {
  cJQLocale l;
  l.SetLanguage(language);
  return l;
}

TEST(LocaleFormat, IntegersAndSeparators) {
  struct Row {
    uint32 language;
    sint64 value;
    const char* text;
  };
  // INT64_MIN is here because its magnitude is one more than INT64_MAX: negating it as a signed
  // value would overflow before any digit is written.
  const Row rows[] = {{1, 1234567, "1,234,567"}, {4, 1234567, "1.234.567"}, {3, 1234567, "1 234 567"},
                      {1, -1000, "-1,000"},     {1, 999, "999"},            {1, 0, "0"},
                      {30, 1234567, "1,234,567"},  // no separator of its own: ","
                      {1, INT64_MIN, "-9,223,372,036,854,775,808"}};
  for (const Row& r : rows) {
    cJQLocale l = Locale(r.language);
    cJQString out;
    EXPECT_TRUE(l.FormatInteger(r.value, out));
    EXPECT_EQ(S(out), r.text) << r.language;
  }
  cJQLocale l = Locale(30);
  cJQString sep;
  // False means that the language has no separator of its own, not that the out string is
  // unusable: the fallback "," or "." is still written to it.
  EXPECT_FALSE(l.GetThousandsSeparator(sep));
  EXPECT_EQ(S(sep), ",");
  EXPECT_FALSE(l.GetDecimalPoint(sep));
  EXPECT_EQ(S(sep), ".");
  cJQLocale de = Locale(4);
  EXPECT_TRUE(de.GetDecimalPoint(sep));
  EXPECT_EQ(S(sep), ",");
}

TEST(LocaleFormat, Currency) {
  struct Row {
    uint32 language;
    sint64 amount;
    const char* text;
  };
  // The negative rows differ in where the minus goes: before the symbol for language 1, after
  // symbol and blank for 8 and 12, and straight after the symbol for 10, whose positive form does
  // have a blank.
  const Row rows[] = {{1, 1234, "$1,234"}, {4, 1234, "1.234 $"}, {1, -5, "-$5"}, {8, -5, "$ -5"},
                      {10, -5, "$-5"},     {12, -5, "$ -5"},     {3, -7, "-7 $"}, {5, 2000, "$ 2.000"}};
  for (const Row& r : rows) {
    cJQLocale l = Locale(r.language);
    cJQString out;
    EXPECT_TRUE(l.FormatCurrency(r.amount, out, nullptr));
    EXPECT_EQ(S(out), r.text) << r.language << " " << r.amount;
  }
  cJQLocale en = Locale(1);
  cJQString out;
  cJQString euro("EUR");
  // A symbol passed by pointer replaces "$" but keeps the placement of the language, so language 1
  // puts "EUR" in front without a blank.
  en.FormatCurrency(10, out, &euro);
  EXPECT_EQ(S(out), "EUR10");

  // The local symbols are used only with the local-currency flag.
  cJQLocale fr = Locale(3);
  fr.GetCurrencySymbol(out);
  EXPECT_EQ(S(out), "$");
  fr.SetLocalCurrency(true);
  EXPECT_TRUE(fr.GetCurrencySymbol(out));
  EXPECT_EQ(S(out), "€");
  cJQLocale hindi = Locale(21);
  hindi.SetLocalCurrency(true);
  cJQString empty;
  EXPECT_FALSE(hindi.GetCurrencySymbol(empty));
  EXPECT_EQ(S(empty), "Untranslated");
}

TEST(LocaleFormat, CurrencyTemplate) {
  cJQLocale en = Locale(1);
  cJQString out("junk");
  // The magnitude is formatted first (1234.50), then grouped (1,234.50), then given sign and
  // symbol as one unit, which lands where the conversion stood. "Total: " and " EUR" are copied
  // around it.
  EXPECT_TRUE(en.FormatCurrencyTemplate(-1234.5, out, cJQString("Total: %.2f EUR"), nullptr));
  EXPECT_EQ(S(out), "Total: -$1,234.50 EUR");
  // Each "%%" becomes a single percent sign, and the real conversion is still found between them.
  EXPECT_TRUE(en.FormatCurrencyTemplate(1234567.0, out, cJQString("%%%.0f%%x"), nullptr));
  EXPECT_EQ(S(out), "%$1,234,567%x");
  // The width applies before grouping: "1234.5" is padded with four blanks to 10 characters, then
  // the separator makes it 11. The symbol goes in front of the padding.
  EXPECT_TRUE(en.FormatCurrencyTemplate(1234.5, out, cJQString("[%10.1f]"), nullptr));
  EXPECT_EQ(S(out), "[$    1,234.5]");
  cJQLocale de = Locale(4);
  EXPECT_TRUE(de.FormatCurrencyTemplate(1234567.25, out, cJQString("%.2f"), nullptr));
  EXPECT_EQ(S(out), "1.234.567,25 $");  // the language's decimal point, not the run-time's
  cJQLocale fr = Locale(3);
  // Only the first conversion is used; what follows it is copied as text, so the second "%.2f"
  // comes out literally. FormatNumber is stricter and refuses a format with two conversions.
  EXPECT_TRUE(fr.FormatCurrencyTemplate(-1234.5, out, cJQString("%.1e|%.2f"), nullptr));
  EXPECT_EQ(S(out), "-1,2e+03 $|%.2f");
  // The amount takes the place of the pattern's number only: a given symbol
  // holding a 1 is written as it is.
  const struct {
    uint32 language;
    double amount;
    const char *symbol, *text;
  } symbols[] = {{1, 5.0, "R1", "R15.00"}, {1, -5.0, "1$", "-1$5.00"}, {4, 1234.5, "1 E", "1.234,50 1 E"},
                 {8, -2.0, "X1", "X1 -2,00"}, {1, 7.0, "", "7.00"}};
  // With the symbol "R1" the pattern for an amount of 1 reads "R11". Replacing the first 1 found
  // would give "R5.001" instead of "R15.00", so the number's place must be known by position and
  // not by searching for the digit.
  for (const auto& c : symbols) {
    cJQLocale l = Locale(c.language);
    const cJQString symbol(c.symbol);
    EXPECT_TRUE(l.FormatCurrencyTemplate(c.amount, out, cJQString("%.2f"), &symbol));
    EXPECT_EQ(S(out), c.text) << c.language << " " << c.symbol;
  }

  // Templates without a floating-point conversion are refused.
  // Nothing but flags, width and precision may stand between the '%' and
  // the conversion: "%qf" would read a long double where a double is passed,
  // "%a%f" and "%b%f" a second argument that is not passed at all.
  for (const char* bad : {"no conversion", "%d", "%s", "100%%", "%*f", "%", "%1$f", "%qf", "Total: %.2qf EUR",
                          "%a%f", "%A%.2f", "%F%f", "%b%f", "%B%b%b%b%b%b%b%b%e", "%5%f"}) {
    // Set again on each round: a refusal has to clear the string, and one left empty by the round
    // before could not show that.
    out = "junk";
    EXPECT_FALSE(en.FormatCurrencyTemplate(1.0, out, cJQString(bad), nullptr)) << bad;
    EXPECT_EQ(S(out), "") << bad;
  }
  for (const char* bad : {"%b%f", "%B%f", "%b%b%b%b%b%b%b%b%g", "%5%b%f", "%qf"}) {
    out = "junk";
    EXPECT_FALSE(en.FormatNumber(1.0, out, cJQString(bad))) << bad;
    EXPECT_EQ(S(out), "") << bad;
  }
  // Every flag, a width and a precision are fine.
  EXPECT_TRUE(en.FormatCurrencyTemplate(1234.5, out, cJQString("%-+ #0'12.3f"), nullptr));
  // '-' overrides '0' and '+' overrides the blank flag, so "+1234.500" (9 characters) gets three
  // blanks on its right to reach 12. No thousands separator appears, although the quote flag is
  // given.
  EXPECT_TRUE(en.FormatNumber(1234.5, out, cJQString("%-+ #0'12.3f|")));
  EXPECT_EQ(S(out), "+1234.500   |");
  EXPECT_TRUE(en.FormatNumber(2.5, out, cJQString("%.3f%%")));
  EXPECT_EQ(S(out), "2.500%");
  EXPECT_FALSE(en.FormatNumber(2.5, out, cJQString("%s")));
  // One double is passed, so a second conversion would read an argument that does not exist.
  EXPECT_FALSE(en.FormatNumber(2.5, out, cJQString("%f %f")));
}

TEST(LocaleFormat, Times) {
  struct Row {
    uint32 language;
    sint32 h, m, s;
    const char* text;
  };
  // A value of -1 marks a part as not given. Parts that are too large wrap without carrying: 25:70
  // becomes 01:10, not 02:10. Without minutes, the 12-hour languages show the hour alone ("12 am")
  // and the others add a zero minute ("07:00").
  const Row rows[] = {
      {1, 13, 5, -1, "1:05 pm"},  {3, 13, 5, -1, "13:05"},   {1, 0, -1, -1, "12 am"},
      {4, 25, 70, 0, "01:10:00"}, {1, 12, 0, 7, "12:00:07 pm"}, {42, 9, 30, 5, "9:30:05 am"},
      {8, 7, -1, -1, "07.00"},    {11, 7, 8, 9, "7.08.09"},  {15, 7, 8, -1, "7:08"},
      {2, 7, -1, -1, "07:00"},
  };
  for (const Row& r : rows) {
    cJQLocale l = Locale(r.language);
    cJQString out;
    EXPECT_TRUE(l.FormatTime(r.h, r.m, r.s, out));
    EXPECT_EQ(S(out), r.text) << r.language << " " << r.h << ":" << r.m << ":" << r.s;
  }
}

TEST(LocaleFormat, Dates) {
  struct Row {
    uint32 language, style;
    uint32 m, d, y;
    const char* text;
  };
  // Styles 0 and 1 are numeric, 2 and 3 use the full month name, 4 and 5 the short one; 1, 3 and 5
  // leave out the day. Years below 100 are padded to two digits (5 gives "05"), longer ones are
  // written in full. A month without a name still succeeds, with "Untranslated" in the text.
  const Row rows[] = {
      {1, 0, 3, 14, 2004, "3/14/2004"},  {3, 0, 3, 14, 2004, "14/3/2004"}, {4, 0, 3, 14, 2004, "14.3.2004"},
      {9, 0, 3, 14, 2004, "2004-03-14"}, {15, 0, 3, 14, 2004, "2004/3/14"}, {1, 0, 3, 14, 5, "3/14/05"},
      {1, 0, 1, 2, 999, "1/2/999"},      {1, 0, 1, 2, 12345, "1/2/12345"}, {7, 0, 3, 14, 2004, "14-3-2004"},
      {17, 0, 3, 14, 2004, "2004-3-14"}, {1, 1, 3, 14, 2004, "3/2004"},    {9, 1, 3, 14, 2004, "2004-03"},
      {1, 2, 3, 14, 2004, "March 14, 2004"}, {2, 2, 3, 14, 2004, "14 March, 2004"},
      {1, 3, 3, 14, 2004, "March 2004"},  {1, 4, 3, 14, 2004, "Mar. 14, 2004"},
      {2, 5, 3, 14, 2004, "Mar. 2004"},   {4, 4, 3, 14, 2004, "14 Mär., 2004"},
      {9, 2, 3, 14, 2004, "14 mars 2004"}, {15, 2, 3, 14, 2004, "2004.3月.14"},
      {21, 2, 3, 14, 2004, "Untranslated 14, 2004"},
  };
  for (const Row& r : rows) {
    cJQLocale l = Locale(r.language);
    cJQString out;
    EXPECT_TRUE(l.FormatDate(r.m, r.d, r.y, out, r.style));
    EXPECT_EQ(S(out), r.text) << r.language << " style " << r.style;
  }
  cJQLocale l = Locale(1);
  cJQString out("kept");
  // An unknown style leaves the out string alone, unlike a refused currency template, which clears
  // it.
  EXPECT_FALSE(l.FormatDate(3, 14, 2004, out, 6));
  EXPECT_EQ(S(out), "kept");
}

TEST(LocaleFormat, Names) {
  cJQLocale en = Locale(1);
  cJQString out;
  // Days are numbered from 1 for Monday, so 4 is Thursday.
  EXPECT_TRUE(en.GetDayShortName(4, out));
  EXPECT_EQ(S(out), "Thur");
  // Emptied before the next lookup, because a missing text leaves a non-empty string in place and
  // still returns true; the old name would then hide the failure.
  out = "";
  EXPECT_TRUE(en.GetMonthName(12, out));
  EXPECT_EQ(S(out), "December");
  cJQLocale fr = Locale(3);
  out = "";
  EXPECT_TRUE(fr.GetDayShortName(1, out));
  EXPECT_EQ(S(out), "lun");
  cJQLocale es = Locale(6);
  out = "";
  EXPECT_TRUE(es.GetDayShortName(3, out));
  EXPECT_EQ(S(out), "X");
  // Norwegian shares the Danish day names but has no month names.
  cJQLocale no = Locale(10);
  out = "";
  EXPECT_TRUE(no.GetDayName(6, out));
  EXPECT_EQ(S(out), "lørdag");
  out = "";
  EXPECT_FALSE(no.GetMonthName(1, out));
  EXPECT_EQ(S(out), "Untranslated");
  // A missing text leaves what the out string held.
  cJQString held("previous");
  // The result is true even though the month has no name here: the return value tells whether the
  // string holds usable text, not whether a name was found.
  EXPECT_TRUE(no.GetMonthName(1, held));
  EXPECT_EQ(S(held), "previous");
  out = "";
  // An index past the last day is answered like a missing text.
  EXPECT_FALSE(en.GetDayName(8, out));
  // Languages that borrow the English names.
  cJQLocale sv = Locale(9);
  out = "";
  sv.GetDayName(1, out);
  EXPECT_EQ(S(out), "Monday");
}

TEST(LocaleFormat, FullNamesCaseCompareAndCodePages) {
  cJQString out;
  cJQLocale en = Locale(1);
  // When one of the two names is empty the separator is dropped too, so no blank is left at either
  // end.
  en.FormatFullName(cJQString("Ann"), cJQString(""), out);
  EXPECT_EQ(S(out), "Ann");
  en.FormatFullName(cJQString(""), cJQString("Lee"), out);
  EXPECT_EQ(S(out), "Lee");
  en.FormatFullName(cJQString("Ann"), cJQString("Lee"), out);
  EXPECT_EQ(S(out), "Ann Lee");
  cJQLocale ja = Locale(15);
  ja.FormatFullName(cJQString("Ann"), cJQString("Lee"), out);
  EXPECT_EQ(S(out), "Lee Ann");
  cJQLocale zh = Locale(17);
  zh.FormatFullName(cJQString("A"), cJQString("B"), out);
  EXPECT_EQ(S(out), "B·A");
  cJQLocale tw = Locale(18);
  tw.FormatFullName(cJQString("A"), cJQString("B"), out);
  EXPECT_EQ(S(out), "BA");

  // The mapping is one letter to one letter, so "ß", whose usual capital form is the two letters
  // "SS", stays as it is.
  en.ToUpper(cJQString("straße École \xFF"), out);
  EXPECT_EQ(S(out), "STRAßE ÉCOLE \xFF");  // invalid bytes pass unchanged
  en.ToLower(cJQString("ÀÉÎ Ωmega"), out);
  EXPECT_EQ(S(out), "àéî ωmega");
  // A surrogate written in UTF-8 (as a lone UTF-16 unit converts) stays its
  // three bytes, and is no stray byte of the same low bits.
  en.ToLower(cJQString("\xED\xB2\x80" "A\xED\xA0\xBD\x80"), out);
  EXPECT_EQ(S(out), "\xED\xB2\x80" "a\xED\xA0\xBD\x80");
  en.ToUpper(cJQString("\xED\xB3\xBF" "b"), out);
  EXPECT_EQ(S(out), "\xED\xB3\xBF" "B");
  // A decoder that turns the stray byte 0x80 into U+DC80 would see the same value as in the three
  // bytes ED B2 80, which encode that surrogate. The two strings must still compare as different,
  // with and without case.
  EXPECT_NE(en.Compare(cJQString("k\xED\xB2\x80"), cJQString("k\x80"), false), 0);
  EXPECT_NE(en.Compare(cJQString("k\xED\xB2\x80"), cJQString("k\x80"), true), 0);
  EXPECT_EQ(en.Compare(cJQString("german"), cJQString("German"), false), 0);
  // 'g' (0x67) comes after 'G' (0x47) in code-point order, so the case-sensitive result is 1.
  EXPECT_EQ(en.Compare(cJQString("german"), cJQString("German"), true), 1);
  EXPECT_EQ(en.Compare(cJQString("Äpfel"), cJQString("äpfel"), false), 0);
  EXPECT_EQ(en.Compare(cJQString("a"), cJQString("b"), false), -1);
  // Case-sensitive order is code-point order, with or without ASCII
  // prefixes, prefixes of each other, and bytes that are not UTF-8 (they
  // come after every code point below U+DC80).
  struct sOrder {
    const char *a, *b;
    sint32 result;
  } orders[] = {{"abc", "abd", -1},        {"ab", "abc", -1},          {"abc", "ab", 1},
                {"same", "same", 0},       {"", "", 0},                {"Zebra", "apple", -1},
                {"a\xC3\xA9", "az", 1},   {"a\xC3\xA9", "a\xC3\xA8", 1}, {"x\xE2\x82\xAC", "x\xC3\xBF", 1},
                {"k\xFF", "k\xED\x9F\xBF", 1}, {"k\xFF", "kz", 1}};
  // "Zebra" sorts before "apple" because 'Z' is 0x5A and 'a' is 0x61. The byte FF sorts even after
  // ED 9F BF, which is U+D7FF, the last code point before the surrogates.
  for (const sOrder& o : orders)
    EXPECT_EQ(en.Compare(cJQString(o.a), cJQString(o.b), true), o.result) << o.a << " " << o.b;

  // Language 13 accepts both 1250 and 1251, and the fixed search order reaches 1250 first.
  // Language 44 accepts none and gets the fallback 1252.
  EXPECT_EQ(Locale(13).GetDefaultCodePage(), 1250u);
  EXPECT_EQ(Locale(44).GetDefaultCodePage(), 1252u);
  EXPECT_EQ(Locale(15).GetDefaultCodePage(), 932u);
  EXPECT_EQ(Locale(19).GetDefaultCodePage(), 874u);
  EXPECT_EQ(Locale(22).GetDefaultCodePage(), 1256u);
  EXPECT_TRUE(Locale(23).IsCodePageForLanguage(1251));
  EXPECT_FALSE(Locale(23).IsCodePageForLanguage(1252));
  EXPECT_TRUE(Locale(1).IsCurrencySymbolFirst());
  EXPECT_FALSE(Locale(4).IsCurrencySymbolFirst());
  EXPECT_FALSE(Locale(1).IsCurrencySymbolSpaced());
  EXPECT_TRUE(Locale(15).IsFamilyNameFirst());
}

// ---------------------------------------------------------------------------
// Every language against a reference written from the formatting rules: the
// groups of languages, the separators, the currency forms, the time and date
// formats and the name tables, for every id from 0 to 46 and a huge one.
// ---------------------------------------------------------------------------

bool In(uint32 v, std::initializer_list<uint32> list) {
  for (uint32 x : list)
    if (x == v) return true;
  return false;
}

// The ids 0, 43 to 46 and 0xFFFFFFFF are in none of the reference's lists, so they test the
// default branches, and the last one also any use of the id as an index.
const uint32 kEveryLanguage[] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15,
                                 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31,
                                 32, 33, 34, 35, 36, 37, 38, 39, 40, 41, 42, 43, 44, 45, 46, 0xFFFFFFFF};

// Calls nothing of cJQLocale, so a mistake there cannot cancel itself out in the comparison. A
// rule changed in the locale has to be changed here by hand as well.
struct sReference {
  uint32 l;
  bool englishNumbers() const { return In(l, {1, 2, 12, 15, 17, 18, 19, 20}); }
  bool commaPoint() const { return In(l, {3, 4, 5, 6, 7, 8, 9, 10, 11, 13, 14, 16, 35}); }
  bool blankThousands() const { return In(l, {3, 9, 10, 11, 16, 26}); }
  bool pointThousands() const { return In(l, {4, 5, 6, 7, 8, 13, 14, 35}); }
  bool symbolFirst() const { return In(l, {1, 2, 5, 7, 8, 10, 12, 14, 15, 17, 18, 19, 20, 34, 35}); }
  // Written as an exclusion, so an id found in no list gets a blank between symbol and number.
  bool spaced() const { return !In(l, {1, 2, 12, 15, 17, 18, 19, 20}); }
  // The fallback gives the same "," as the first group, so the text alone cannot tell them apart;
  // the tests also compare the returned bool. Separator and point are chosen independently:
  // language 26 has a blank for thousands but falls back to "." for the point.
  std::string thousands() const {
    return englishNumbers() ? "," : blankThousands() ? " " : pointThousands() ? "." : ",";
  }
  std::string point() const { return englishNumbers() ? "." : commaPoint() ? "," : "."; }
  // Null means that the language has no symbol of its own; the tests then expect "Untranslated".
  const char* localSymbol() const {
    if (In(l, {1, 17, 18})) return "$";
    if (l == 2) return "£";
    if (In(l, {3, 4, 5, 6, 7, 8, 10, 11, 14, 27, 38})) return "€";
    if (l == 9 || l == 29) return "kr";
    if (l == 12) return "₪";
    if (l == 13) return "б";
    if (l == 15) return "¥";
    if (l == 16) return "ł";
    if (l == 19) return "฿";
    if (l == 20) return "\\";
    if (l == 26) return "Kč";
    if (l == 28) return "FT";
    if (l == 30) return "Lei";
    if (l == 33) return "Lek";
    if (l == 34) return "TL";
    if (l == 35) return "Esc.";
    return nullptr;
  }
  // Digits by repeated division, a separator before every third from the right.
  std::string grouped(uint64 v) const {
    std::string digits;
    // Runs at least once, so that 0 gives "0" and not an empty text.
    do {
      digits.insert(digits.begin(), static_cast<char>('0' + v % 10));
      v /= 10;
    } while (v);
    std::string out;
    for (size_t i = 0; i < digits.size(); ++i) {
      // For 1234567 there are 7 digits, and 7 - i is a multiple of 3 at i = 1 and i = 4, giving
      // 1,234,567. The test for i > 0 keeps a separator from leading a number such as 999.
      if (i > 0 && (digits.size() - i) % 3 == 0) out += thousands();
      out += digits[i];
    }
    return out;
  }
  std::string integer(sint64 v) const {
    // Negates in unsigned arithmetic, where inverting and adding one cannot overflow: INT64_MIN
    // gives 9223372036854775808.
    const uint64 m = v < 0 ? ~static_cast<uint64>(v) + 1 : static_cast<uint64>(v);
    return (v < 0 ? "-" : "") + grouped(m);
  }
  std::string currency(sint64 v, const std::string& symbol) const {
    const uint64 m = v < 0 ? ~static_cast<uint64>(v) + 1 : static_cast<uint64>(v);
    const std::string digits = grouped(m), blank = spaced() ? " " : "";
    const std::string positive = symbolFirst() ? symbol + blank + digits : digits + blank + symbol;
    if (v >= 0) return positive;
    // These two write " -" themselves instead of using the blank chosen above, because language 12
    // has no blank in its positive form ("$5") but does have one in "$ -5".
    if (l == 8 || l == 12) return symbol + " -" + digits;
    if (l == 10) return symbol + "-" + digits;
    return "-" + positive;
  }
  std::string time(sint32 h, sint32 m, sint32 s) const {
    // Only values that are too large are reduced, so the -1 that marks a missing part survives for
    // the choice of form below. Nothing is carried: 47:119:119 becomes 23:59:59.
    if (h > 23) h %= 24;
    if (m > 59) m %= 60;
    if (s > 59) s %= 60;
    // Seconds decide first: 0 is the full time, 1 hours and minutes, 2 the hour alone. Seconds
    // must not be given without minutes, since a minute of -1 would then be printed as a huge
    // unsigned number.
    const int form = s >= 0 ? 0 : m < 0 ? 2 : 1;
    char b[64];
    const unsigned uh = static_cast<unsigned>(h), um = static_cast<unsigned>(m), us = static_cast<unsigned>(s);
    if (l == 1 || l == 42) {
      // Midnight shows as 12 and 13 as 1, while noon stays 12. The half of the day is taken from
      // the 24-hour value, so 0 is "am" and 12 is "pm".
      const unsigned shown = h == 0 ? 12u : h > 12 ? uh - 12 : uh;
      const char* half = h < 12 ? "am" : "pm";
      if (form == 0) std::snprintf(b, sizeof b, "%u:%.2u:%.2u %s", shown, um, us, half);
      if (form == 1) std::snprintf(b, sizeof b, "%u:%.2u %s", shown, um, half);
      if (form == 2) std::snprintf(b, sizeof b, "%u %s", shown, half);
      return b;
    }
    const char* formats[3] = {"%u:%.2u:%.2u", "%u:%.2u", "%u:00"};
    if (In(l, {2, 3, 4, 5, 9, 10, 16, 29})) {
      formats[0] = "%.2u:%.2u:%.2u", formats[1] = "%.2u:%.2u", formats[2] = "%.2u:00";
    } else if (In(l, {8, 36, 39, 40})) {
      formats[0] = "%.2u.%.2u.%.2u", formats[1] = "%.2u.%.2u", formats[2] = "%.2u.00";
    } else if (l == 11 || l == 28) {
      formats[0] = "%u.%.2u.%.2u", formats[1] = "%u.%.2u", formats[2] = "%u.00";
    }
    // The same three values go to each format; the shorter formats use only the first ones, and
    // snprintf ignores the rest.
    std::snprintf(b, sizeof b, formats[form], uh, um, us);
    return b;
  }
  std::string date(uint32 M, uint32 D, uint32 Y, uint32 style, const std::string& L, const std::string& S) const {
    char y[32], b[256];
    // The widths are minimums, so no year is cut: 5 gives "05", 999 stays "999" and 4294967295 is
    // printed whole.
    std::snprintf(y, sizeof y, Y < 100 ? "%02u" : Y < 1000 ? "%03u" : Y < 10000 ? "%04u" : "%05u", Y);
    const char *lp = L.c_str(), *sp = S.c_str();
    // The named forms with the day in front, shared by three groups of languages. Nothing is
    // written for a style outside 2 to 5, so date() must only be called with styles 0 to 5;
    // otherwise the buffer would be returned unset.
    auto names = [&](uint32 st) {
      if (st == 2) std::snprintf(b, sizeof b, "%u %s, %s", D, lp, y);
      if (st == 3) std::snprintf(b, sizeof b, "%s %s", lp, y);
      if (st == 4) std::snprintf(b, sizeof b, "%u %s., %s", D, sp, y);
      if (st == 5) std::snprintf(b, sizeof b, "%s. %s", sp, y);
    };
    if (In(l, {2, 3, 5, 6, 13, 19, 35})) {
      if (style == 0) std::snprintf(b, sizeof b, "%u/%u/%s", D, M, y);
      else if (style == 1) std::snprintf(b, sizeof b, "%u/%s", M, y);
      else names(style);
    } else if (In(l, {4, 10, 11, 16})) {
      if (style == 0) std::snprintf(b, sizeof b, "%u.%u.%s", D, M, y);
      else if (style == 1) std::snprintf(b, sizeof b, "%u.%s", M, y);
      else names(style);
    } else if (In(l, {7, 8, 14})) {
      if (style == 0) std::snprintf(b, sizeof b, "%u-%u-%s", D, M, y);
      else if (style == 1) std::snprintf(b, sizeof b, "%u-%s", M, y);
      else names(style);
    } else if (l == 9) {
      // This language pads month and day to two digits ("2004-03-14"), and its named forms have no
      // comma before the year.
      const char* f[] = {"%s-%02u-%02u", "%s-%02u", "%u %s %s", "%s %s", "%u %s. %s", "%s. %s"};
      if (style == 0) std::snprintf(b, sizeof b, f[0], y, M, D);
      if (style == 1) std::snprintf(b, sizeof b, f[1], y, M);
      if (style == 2) std::snprintf(b, sizeof b, f[2], D, lp, y);
      if (style == 3) std::snprintf(b, sizeof b, f[3], lp, y);
      if (style == 4) std::snprintf(b, sizeof b, f[4], D, sp, y);
      if (style == 5) std::snprintf(b, sizeof b, f[5], sp, y);
    } else if (l == 15 || In(l, {17, 18, 20})) {
      // These languages put the year first; 15 joins the parts with slashes or dots, the other
      // three with hyphens or blanks.
      const bool ja = l == 15;
      if (style == 0) std::snprintf(b, sizeof b, ja ? "%s/%u/%u" : "%s-%u-%u", y, M, D);
      if (style == 1) std::snprintf(b, sizeof b, ja ? "%s/%u" : "%s-%u", y, M);
      if (style == 2) std::snprintf(b, sizeof b, ja ? "%s.%s.%u" : "%s %s %u", y, lp, D);
      if (style == 3) std::snprintf(b, sizeof b, ja ? "%s.%s" : "%s %s", y, lp);
      if (style == 4) std::snprintf(b, sizeof b, ja ? "%s.%s.%u" : "%s %s %u", y, sp, D);
      if (style == 5) std::snprintf(b, sizeof b, ja ? "%s.%s" : "%s %s", y, sp);
    } else {
      if (style == 0) std::snprintf(b, sizeof b, "%u/%u/%s", M, D, y);
      if (style == 1) std::snprintf(b, sizeof b, "%u/%s", M, y);
      if (style == 2) std::snprintf(b, sizeof b, "%s %u, %s", lp, D, y);
      if (style == 3) std::snprintf(b, sizeof b, "%s %s", lp, y);
      if (style == 4) std::snprintf(b, sizeof b, "%s. %u, %s", sp, D, y);
      if (style == 5) std::snprintf(b, sizeof b, "%s. %s", sp, y);
    }
    return b;
  }
  // The lists overlap on purpose of the rule that a language may accept several pages: 28 and 30
  // are in both 1250 and 1252, 13 in both 1250 and 1251. The default page therefore depends on the
  // search order in the test.
  bool codePage(uint32 cp) const {
    switch (cp) {
      case 874: return l == 19;
      case 932: return l == 15;
      case 936: return l == 17;
      case 949: return l == 20;
      case 950: return l == 18;
      case 1250: return In(l, {13, 16, 26, 28, 30, 32, 33});
      case 1251: return In(l, {13, 23, 24});
      case 1252: return (l >= 1 && l <= 11) || l == 14 || (l >= 28 && l <= 31) || (l >= 35 && l <= 42);
      case 1253: return l == 27;
      case 1254: return l == 34;
      case 1255: return l == 12;
      case 1256: return l == 22;
      default: return false;
    }
  }
};

TEST(LocaleFormat, EveryLanguageSeparatorsIntegersAndCurrency) {
  // The values sit on both sides of each point where a digit or a separator is added, and at both
  // ends of the signed range.
  const sint64 values[] = {0,       1,        9,         10,         99,          100,        999,
                           1000,    9999,     10000,     99999,      100000,      999999,     1000000,
                           1234567, 10000000, 123456789, 1000000000, 12345678901, INT64_MAX,  INT64_MAX - 1,
                           -1,      -999,     -1000,     -1234567,   INT64_MIN,   INT64_MIN + 1};
  for (uint32 language : kEveryLanguage) {
    SCOPED_TRACE(language);
    const sReference ref{language};
    cJQLocale l = Locale(language);
    cJQString out("old");
    EXPECT_EQ(l.GetThousandsSeparator(out),
              ref.englishNumbers() || ref.blankThousands() || ref.pointThousands());
    EXPECT_EQ(S(out), ref.thousands());
    out = "old";
    EXPECT_EQ(l.GetDecimalPoint(out), ref.englishNumbers() || ref.commaPoint());
    EXPECT_EQ(S(out), ref.point());
    EXPECT_EQ(l.IsCurrencySymbolFirst(), ref.symbolFirst());
    EXPECT_EQ(l.IsCurrencySymbolSpaced(), ref.spaced());
    EXPECT_EQ(l.IsFamilyNameFirst(), In(language, {15, 17, 18, 20}));
    EXPECT_EQ(l.UsesFirstFlag(), language != 2 && language != 15);
    EXPECT_EQ(l.IsNonEnglish(), language != 1 && language != 2);

    out = "";
    EXPECT_TRUE(l.GetCurrencySymbol(out));
    EXPECT_EQ(S(out), "$");
    for (sint64 v : values) {
      out = "old";
      EXPECT_TRUE(l.FormatInteger(v, out));
      EXPECT_EQ(S(out), ref.integer(v)) << v;
      out = "old";
      EXPECT_TRUE(l.FormatCurrency(v, out, nullptr));
      EXPECT_EQ(S(out), ref.currency(v, "$")) << v;
      const cJQString symbol("Kč");
      EXPECT_TRUE(l.FormatCurrency(v, out, &symbol));
      EXPECT_EQ(S(out), ref.currency(v, "Kč")) << v;
    }

    // The language's own symbols, with the local-currency flag set.
    l.SetLocalCurrency(true);
    out = "";
    const char* local = ref.localSymbol();
    EXPECT_EQ(l.GetCurrencySymbol(out), local != nullptr);
    EXPECT_EQ(S(out), local ? local : "Untranslated");
    out = "";
    // Formatting succeeds even without a local symbol, and "Untranslated" is then placed in the
    // amount like any other symbol.
    EXPECT_TRUE(l.FormatCurrency(-1234, out, nullptr));
    EXPECT_EQ(S(out), ref.currency(-1234, local ? local : "Untranslated"));

    // Code pages: the first accepted of the fixed order, 1252 when none is.
    uint32 first = 0;
    for (uint32 cp : {1252u, 1250u, 874u, 932u, 936u, 950u, 949u, 1251u, 1253u, 1254u, 1255u, 1256u, 1257u})
      if (!first && ref.codePage(cp)) first = cp;
    EXPECT_EQ(l.GetDefaultCodePage(), first ? first : 1252u);
    for (uint32 cp : {0u, 437u, 850u, 874u, 932u, 936u, 949u, 950u, 1250u, 1251u, 1252u, 1253u, 1254u, 1255u,
                      1256u, 1257u, 1258u, 65001u})
      EXPECT_EQ(l.IsCodePageForLanguage(cp), ref.codePage(cp)) << cp;

    // Full names: family first for the four East Asian languages, "·" or
    // nothing between them in Chinese.
    const char* separator = language == 17 ? "·" : language == 18 ? "" : " ";
    const bool familyFirst = In(language, {15, 17, 18, 20});
    out = "old";
    EXPECT_TRUE(l.FormatFullName(cJQString("Ann"), cJQString("Lee"), out));
    EXPECT_EQ(S(out), familyFirst ? std::string("Lee") + separator + "Ann" : std::string("Ann") + separator + "Lee");
    EXPECT_TRUE(l.FormatFullName(cJQString(""), cJQString(""), out));
    EXPECT_EQ(S(out), "");
  }
}

TEST(LocaleFormat, EveryLanguageTimes) {
  // The hours lie around noon, midnight and the wrap at 24, up to values that wrap more than once.
  const sint32 hours[] = {0, 1, 9, 11, 12, 13, 23, 24, 25, 47, 100};
  const sint32 minutes[] = {0, 5, 59, 60, 61, 125};
  const sint32 seconds[] = {0, 7, 59, 60, 61, 3599};
  for (uint32 language : kEveryLanguage) {
    SCOPED_TRACE(language);
    const sReference ref{language};
    cJQLocale l = Locale(language);
    for (sint32 h : hours) {
      cJQString out("old");
      EXPECT_TRUE(l.FormatTime(h, -1, -1, out));
      EXPECT_EQ(S(out), ref.time(h, -1, -1)) << h;
      for (sint32 m : minutes) {
        EXPECT_TRUE(l.FormatTime(h, m, -1, out));
        EXPECT_EQ(S(out), ref.time(h, m, -1)) << h << ":" << m;
        for (sint32 s : seconds) {
          EXPECT_TRUE(l.FormatTime(h, m, s, out));
          EXPECT_EQ(S(out), ref.time(h, m, s)) << h << ":" << m << ":" << s;
        }
      }
    }
  }
  // A few written out in full.
  const struct {
    uint32 language;
    sint32 h, m, s;
    const char* text;
  } rows[] = {{1, 0, 0, 0, "12:00:00 am"},  {1, 11, 59, 59, "11:59:59 am"}, {1, 12, -1, -1, "12 pm"},
              {1, 23, 59, -1, "11:59 pm"},  {42, 24, 0, -1, "12:00 am"},    {36, 9, 5, 1, "09.05.01"},
              {28, 9, -1, -1, "9.00"},      {29, 0, 0, 0, "00:00:00"},      {44, 9, 5, -1, "9:05"},
              {0, 47, 119, 119, "23:59:59"}};
  // Literal texts, so that an error made both in the reference and in the locale would still show.
  for (const auto& r : rows) {
    cJQString out;
    Locale(r.language).FormatTime(r.h, r.m, r.s, out);
    EXPECT_EQ(S(out), r.text) << r.language;
  }
}

const char* const kEnglishDays[] = {"Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday", "Sunday"};
const char* const kEnglishShortDays[] = {"Mon", "Tue", "Wed", "Thur", "Fri", "Sat", "Sun"};
const char* const kEnglishMonths[] = {"January", "February", "March",     "April",   "May",      "June",
                                      "July",    "August",   "September", "October", "November", "December"};
const char* const kEnglishShortMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                           "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Only English names are compared with literal texts for each index. Own names are checked for
// being present, valid and distinct, and kNone languages for reporting a missing text.
enum class eNames { kEnglish, kOwn, kNone };

struct sNameTable {
  const char* what;
  // A pointer to the lookup method, which lets one loop and one helper serve days and months, long
  // and short.
  bool (cJQLocale::*get)(uint32, cIJQString&);
  uint32 count;
  const char* const* english;
  std::initializer_list<uint32> englishLanguages, ownLanguages;
  // Languages that share the texts of another: {language, owner}.
  std::initializer_list<std::pair<uint32, uint32>> shared;
  // Sharing is looked up first and answered with the owner's kind: for days, 10 leads to 8, which
  // has its own names. The chain of owners must end, since a language listed as its own owner
  // would recurse forever.
  eNames Kind(uint32 l) const {
    for (auto [language, owner] : shared)
      if (language == l) return Kind(owner);
    return In(l, englishLanguages) ? eNames::kEnglish : In(l, ownLanguages) ? eNames::kOwn : eNames::kNone;
  }
};

const sNameTable kNameTables[] = {
    {"days", &cJQLocale::GetDayName, 7, kEnglishDays, {1, 2, 9, 12, 13, 16, 19},
     {3, 4, 5, 6, 7, 8, 11, 14, 15, 17, 20}, {{10, 8}, {35, 14}, {18, 17}}},
    {"short days", &cJQLocale::GetDayShortName, 7, kEnglishShortDays, {1, 2},
     {3, 4, 5, 6, 7, 8, 9, 11, 13, 14, 15, 16, 17, 19, 20, 26}, {{35, 14}, {18, 17}}},
    {"months", &cJQLocale::GetMonthName, 12, kEnglishMonths, {1, 2, 12, 13, 19},
     {3, 4, 5, 6, 7, 8, 9, 11, 14, 15, 16, 17, 20}, {{35, 14}, {18, 17}}},
    {"short months", &cJQLocale::GetMonthShortName, 12, kEnglishShortMonths, {1, 2, 8, 11, 12, 13, 19},
     {3, 4, 5, 6, 7, 9, 14, 15, 16, 17, 20}, {{35, 14}, {18, 17}}},
};

// The text a name table gives for (language, index): empty when none.
std::string NameOf(const sNameTable& t, uint32 language, uint32 index) {
  cJQLocale l = Locale(language);
  cJQString out;
  return (l.*t.get)(index, out) ? S(out) : std::string();
}

TEST(LocaleFormat, EveryLanguageNameTables) {
  for (const sNameTable& t : kNameTables) {
    for (uint32 language : kEveryLanguage) {
      SCOPED_TRACE(std::string(t.what) + " of " + std::to_string(language));
      cJQLocale l = Locale(language);
      const eNames kind = t.Kind(language);
      std::set<std::string> seen;
      // Runs from 0 to one past the count, so the indexes just outside both ends are tested with
      // the valid ones.
      for (uint32 i = 0; i <= t.count + 1; ++i) {
        // New for each index: a name left from the round before would turn a missing text into a
        // success.
        cJQString out;
        const bool inRange = i >= 1 && i <= t.count;
        const bool has = (l.*t.get)(i, out);
        EXPECT_EQ(has, inRange && kind != eNames::kNone) << i;
        if (!has) {
          EXPECT_EQ(S(out), "Untranslated") << i;
          // A missing text leaves a non-empty out string as it was.
          cJQString held("held");
          EXPECT_TRUE((l.*t.get)(i, held));
          EXPECT_EQ(S(held), "held");
          continue;
        }
        const std::string text = S(out);
        if (kind == eNames::kEnglish) {
          EXPECT_EQ(text, t.english[i - 1]) << i;
        }
        EXPECT_TRUE(JQIsValidUTF8(text.data(), static_cast<sint32>(text.size()))) << i;
        EXPECT_EQ(text.find("Untranslated"), std::string::npos) << i;
        seen.insert(text);
        // The out string is overwritten, not appended to.
        cJQString held("held");
        EXPECT_TRUE((l.*t.get)(i, held));
        EXPECT_EQ(S(held), text);
      }
      if (kind != eNames::kNone) {
        // A set drops duplicates, so a smaller size shows that two indexes gave the same name,
        // such as an entry copied twice in a table.
        EXPECT_EQ(seen.size(), size_t{t.count}) << "names repeat";
      }
      for (auto [sharer, owner] : t.shared) {
        if (sharer != language) continue;
        // The sharer's own-language texts are not pinned anywhere else, so they are compared name
        // by name with the owner's.
        for (uint32 i = 1; i <= t.count; ++i) EXPECT_EQ(NameOf(t, sharer, i), NameOf(t, owner, i)) << i;
      }
    }
  }
  // Own texts that are fixed by their examples.
  const char* const frenchShort[] = {"lun", "mar", "mer", "jeu", "ven", "sam", "dim"};
  const char* const spanishShort[] = {"L", "M", "X", "J", "V", "S", "D"};
  for (uint32 i = 1; i <= 7; ++i) {
    // Index 1 is the short-days table; the order of kNameTables must stay as it is for this to
    // hold.
    EXPECT_EQ(NameOf(kNameTables[1], 3, i), frenchShort[i - 1]);
    EXPECT_EQ(NameOf(kNameTables[1], 6, i), spanishShort[i - 1]);
  }
}

TEST(LocaleFormat, EveryLanguageDates) {
  const uint32 years[] = {0, 5, 9, 10, 99, 100, 999, 1000, 1900, 2004, 9999, 10000, 99999, 100000, 0xFFFFFFFF};
  // Months 0 and 13 have no name but are not refused: numeric styles print the number as given,
  // and named styles print "Untranslated".
  const uint32 months[] = {0, 1, 2, 9, 10, 12, 13};
  const uint32 days[] = {1, 9, 10, 29, 31};
  for (uint32 language : kEveryLanguage) {
    SCOPED_TRACE(language);
    const sReference ref{language};
    cJQLocale l = Locale(language);
    for (uint32 m : months) {
      // The names come from the name tables ("Untranslated" where none).
      cJQString longName, shortName;
      // The result is ignored because both outcomes are valid. The strings start empty, so a
      // missing name arrives as "Untranslated", the same text FormatDate has to print.
      l.GetMonthName(m, longName);
      l.GetMonthShortName(m, shortName);
      for (uint32 d : days)
        for (uint32 y : years)
          for (uint32 style = 0; style <= 5; ++style) {
            cJQString out("old");
            EXPECT_TRUE(l.FormatDate(m, d, y, out, style));
            EXPECT_EQ(S(out), ref.date(m, d, y, style, S(longName), S(shortName)))
                << m << "/" << d << "/" << y << " style " << style;
          }
    }
    // The reference has no answer for these styles, so only the refusal and the untouched string
    // are checked.
    for (uint32 style : {6u, 7u, 100u, 0xFFFFFFFFu}) {
      cJQString out("kept");
      EXPECT_FALSE(l.FormatDate(3, 14, 2004, out, style)) << style;
      EXPECT_EQ(S(out), "kept");
    }
  }
}

TEST(LocaleFormat, CurrencyTemplateEveryLanguage) {
  // The magnitude in the language's decimal point and thousands separator,
  // placed where FormatCurrency puts the number.
  const struct {
    double amount;
    const char *format, *digits;  // digits with ',' thousands and '.' point
  } rows[] = {
      {0.0, "%.2f", "0.00"},           {0.005, "%.2f", "0.01"},          {0.125, "%.2f", "0.12"},
      {999.995, "%.2f", "1,000.00"},   {1234.5, "%.1f", "1,234.5"},      {-1234567.25, "%.2f", "1,234,567.25"},
      {1e15, "%.0f", "1,000,000,000,000,000"}, {123.0, "%g", "123"},     {1234.0, "%8.1f", "  1,234.0"},
      {-0.5, "%.0f", "0"},             {2.5, "%.0f", "2"},               {1234567.0, "%E", "1.234567E+06"},
  };
  for (uint32 language : kEveryLanguage) {
    SCOPED_TRACE(language);
    const sReference ref{language};
    cJQLocale l = Locale(language);
    // Ties that a double holds exactly round to even (0.125 gives 0.12, 2.5 gives 2), while 0.005
    // is stored slightly above the tie and gives 0.01. An amount of -0.5 rounds to 0 but keeps its
    // minus sign. Grouping touches only the digits before the point, so the %E row gets no
    // separator.
    for (const auto& r : rows) {
      std::string digits;
      // Translates each character once. Two replacements over the whole text would undo each other
      // in languages where "," and "." trade places.
      for (const char* p = r.digits; *p; ++p)
        digits += *p == ',' ? ref.thousands() : *p == '.' ? ref.point() : std::string(1, *p);
      // Formats 1 or -1 to get sign, symbol and blanks in place around a single digit. The symbol
      // "$" holds no 1, so the search below can only find that digit.
      std::string pattern = ref.currency(r.amount < 0 ? -1 : 1, "$");
      pattern.replace(pattern.find('1'), 1, digits);
      cJQString out("old");
      EXPECT_TRUE(l.FormatCurrencyTemplate(r.amount, out, cJQString((std::string("<") + r.format + ">").c_str()),
                                           nullptr));
      EXPECT_EQ(S(out), "<" + pattern + ">") << r.format << " " << r.amount;
    }
  }
}

TEST(LocaleFormat, CountingAndInterfaces) {
  // Made with new because the object is counted and the last Release ends its life.
  cJQLocale* l = new cJQLocale();
  void* p = nullptr;
  ASSERT_TRUE(l->QueryInterface(kIIDJQLocale, &p));
  EXPECT_EQ(l->GetRefCount(), 1u);
  // The failed query has to leave both the count and p as they were: p still holds the interface
  // from the first query and is used for the Release below.
  EXPECT_FALSE(l->QueryInterface(0x1234, &p));
  // This gives back the one reference taken by the successful query; the count reaches 0, so
  // neither l nor p may be used afterwards.
  EXPECT_EQ(static_cast<cIJQLocale*>(p)->Release(), 0u);
}

}  // namespace
