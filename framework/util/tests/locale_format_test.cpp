#include <gtest/gtest.h>

#include <string>

#include "framework/util/JQLocale.h"

namespace {

std::string S(const cJQString& s) { return s.StdString(); }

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
  EXPECT_TRUE(en.FormatCurrencyTemplate(-1234.5, out, cJQString("Total: %.2f EUR"), nullptr));
  EXPECT_EQ(S(out), "Total: -$1,234.50 EUR");
  EXPECT_TRUE(en.FormatCurrencyTemplate(1234567.0, out, cJQString("%%%.0f%%x"), nullptr));
  EXPECT_EQ(S(out), "%$1,234,567%x");
  EXPECT_TRUE(en.FormatCurrencyTemplate(1234.5, out, cJQString("[%10.1f]"), nullptr));
  EXPECT_EQ(S(out), "[$    1,234.5]");
  cJQLocale de = Locale(4);
  EXPECT_TRUE(de.FormatCurrencyTemplate(1234567.25, out, cJQString("%.2f"), nullptr));
  EXPECT_EQ(S(out), "1.234.567,25 $");  // the language's decimal point, not the run-time's
  cJQLocale fr = Locale(3);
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
  for (const auto& c : symbols) {
    cJQLocale l = Locale(c.language);
    const cJQString symbol(c.symbol);
    EXPECT_TRUE(l.FormatCurrencyTemplate(c.amount, out, cJQString("%.2f"), &symbol));
    EXPECT_EQ(S(out), c.text) << c.language << " " << c.symbol;
  }

  // Templates without a floating-point conversion are refused.
  for (const char* bad : {"no conversion", "%d", "%s", "100%%", "%*f", "%", "%1$f"}) {
    out = "junk";
    EXPECT_FALSE(en.FormatCurrencyTemplate(1.0, out, cJQString(bad), nullptr)) << bad;
    EXPECT_EQ(S(out), "") << bad;
  }
  EXPECT_TRUE(en.FormatNumber(2.5, out, cJQString("%.3f%%")));
  EXPECT_EQ(S(out), "2.500%");
  EXPECT_FALSE(en.FormatNumber(2.5, out, cJQString("%s")));
  EXPECT_FALSE(en.FormatNumber(2.5, out, cJQString("%f %f")));
}

TEST(LocaleFormat, Times) {
  struct Row {
    uint32 language;
    sint32 h, m, s;
    const char* text;
  };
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
  EXPECT_FALSE(l.FormatDate(3, 14, 2004, out, 6));
  EXPECT_EQ(S(out), "kept");
}

TEST(LocaleFormat, Names) {
  cJQLocale en = Locale(1);
  cJQString out;
  EXPECT_TRUE(en.GetDayShortName(4, out));
  EXPECT_EQ(S(out), "Thur");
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
  EXPECT_TRUE(no.GetMonthName(1, held));
  EXPECT_EQ(S(held), "previous");
  out = "";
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
  EXPECT_NE(en.Compare(cJQString("k\xED\xB2\x80"), cJQString("k\x80"), false), 0);
  EXPECT_NE(en.Compare(cJQString("k\xED\xB2\x80"), cJQString("k\x80"), true), 0);
  EXPECT_EQ(en.Compare(cJQString("german"), cJQString("German"), false), 0);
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
  for (const sOrder& o : orders)
    EXPECT_EQ(en.Compare(cJQString(o.a), cJQString(o.b), true), o.result) << o.a << " " << o.b;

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

TEST(LocaleFormat, CountingAndInterfaces) {
  cJQLocale* l = new cJQLocale();
  void* p = nullptr;
  ASSERT_TRUE(l->QueryInterface(kIIDJQLocale, &p));
  EXPECT_EQ(l->GetRefCount(), 1u);
  EXPECT_FALSE(l->QueryInterface(0x1234, &p));
  EXPECT_EQ(static_cast<cIJQLocale*>(p)->Release(), 0u);
}

}  // namespace
