// Seeded cases through the locale, calendar and hash entry points, checked
// against small reference models written separately from the code under test:
// calendar days by a days-from-civil count, grouped numbers and currency forms
// by string building, times and dates by their printf formats, the allowed
// language set by a plain list walk, and the CRCs bit by bit.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "framework/util/JQDate.h"
#include "framework/util/JQHash.h"
#include "framework/util/JQLocale.h"

namespace {

std::string S(const cJQString& s) { return s.StdString(); }

template <class... tArgs>
std::string Printf(const char* format, tArgs... args) {
  // Text longer than 255 characters would be cut to fit, since snprintf keeps the last byte for
  // the terminator.
  char buffer[256];
  std::snprintf(buffer, sizeof buffer, format, args...);
  return buffer;
}

bool In(uint32 v, std::initializer_list<uint32> list) { return std::find(list.begin(), list.end(), v) != list.end(); }

// ---------------------------------------------------------------------------
// Calendar: days since 1 January 1970 of a proleptic Gregorian date, counted
// by eras of 400 years; the Julian day number is that count plus 2440588.
// ---------------------------------------------------------------------------

int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  // The year is counted from March, so January and February belong to the year before and a leap
  // day falls at the very end, where it shifts no other month.
  y -= m <= 2;
  // Division truncates toward zero, so a negative year is moved down by 399 first to land in the
  // era that contains it.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  // The month term counts days since 1 March: March gives 2 / 5 = 0, April 155 / 5 = 31, May 308 /
  // 5 = 61. It needs no month table and no leap test.
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // Traced for 1 January 1970: year 1969 gives era 4 and yoe 369, doy is 306 and doe 135080. 4 *
  // 146097 + 135080 = 719468, so the result is 0.
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

// The inverse of DaysFromCivil, with the same March-based years; the year goes up by one again for
// January and February.
void CivilFromDays(int64_t z, int64_t* y, unsigned* m, unsigned* d) {
  z += 719468;
  // Same floor division as in the forward count, here with the 146097 days of an era.
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  // The leap days passed so far are taken out before dividing by 365: one per 1460 days, less one
  // per century, and the era's last day is held in year 399 instead of opening a year 400.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Months count from March here. Day 306 gives 1532 / 153 = 10, which becomes January, and 306 -
  // 306 + 1 makes it the 1st.
  const unsigned mp = (5 * doy + 2) / 153;
  *d = doy - (153 * mp + 2) / 5 + 1;
  *m = mp < 10 ? mp + 3 : mp - 9;
  *y = static_cast<int64_t>(yoe) + era * 400 + (*m <= 2);
}

uint32 ModelJulian(uint32 m, uint32 d, uint32 y) { return static_cast<uint32>(DaysFromCivil(y, m, d) + 2440588); }

// 1 January 1970 was a Thursday (4 with Monday 1).
uint32 ModelWeekday(uint32 julian) {
  // The count is signed because days before 1970 are negative. The extra + 7 then lifts a negative
  // remainder: day -4 gives -1, then 6, and so weekday 7, a Sunday.
  const int64_t days = static_cast<int64_t>(julian) - 2440588;
  return static_cast<uint32>(((days + 3) % 7 + 7) % 7) + 1;
}

// The month is checked before any day count, since DaysFromCivil takes it without a range test.
bool ModelValid(uint32 m, uint32 d, uint32 y) {
  if (m < 1 || m > 12 || d < 1) return false;
  // The last day of a month is the day before the first of the next.
  const uint32 nm = m == 12 ? 1 : m + 1;
  // December is measured against January of the following year, widened to 64 bits so that adding
  // one can't wrap.
  const int64_t ny = m == 12 ? int64_t{y} + 1 : y;
  return d <= static_cast<uint32>(DaysFromCivil(ny, nm, 1) - DaysFromCivil(y, m, 1));
}

// Years 1 to 2,900,000: inside that range the 32-bit day numbers and the
// intermediate products of both conversions stay below 2^32.
constexpr uint32 kLastYear = 2900000;

// Random dates are checked in both directions, from date to day number and back to the fields,
// followed by fixed years at the edges of the leap rules.
TEST(LocaleModel, CalendarDaysAgainstACivilCount) {
  std::mt19937 rng(0x5EED2167);
  // Months 0 and 13 and days 0 and 32 are invalid in any year, so the draws cover rejection too.
  // Two rounds in three use years from 1580 to 2500, the third the whole range.
  std::uniform_int_distribution<uint32> anyYear(1, kLastYear), nearYear(1580, 2500), month(0, 13), day(0, 32);
  for (int i = 0; i < 20000; ++i) {
    const uint32 y = (i % 3 == 0) ? anyYear(rng) : nearYear(rng);
    const uint32 m = month(rng), d = day(rng);
    SCOPED_TRACE(Printf("%u/%u/%u", m, d, y));
    const bool valid = ModelValid(m, d, y);
    ASSERT_EQ(cJQDate::IsValidDate(m, d, y), valid);
    const uint32 j = cJQDate::DateToJulianDay(m, d, y);
    if (!valid) {
      // Day number 0 marks an invalid date, both from the static conversion and in an object built
      // from the same fields. There are no fields to compare then, so the round ends here.
      ASSERT_EQ(j, 0u);
      ASSERT_EQ(cJQDate(m, d, y).JulianDay(), 0u);
      continue;
    }
    ASSERT_EQ(j, ModelJulian(m, d, y));
    const cJQDate date(m, d, y);
    ASSERT_EQ(date.JulianDay(), j);
    ASSERT_EQ(date.Month(), m);
    ASSERT_EQ(date.Day(), d);
    ASSERT_EQ(date.Year(), y);
    ASSERT_EQ(date.Weekday(), ModelWeekday(j));
  }
  // The leap rules at century ends, and the first and last day of the range.
  for (uint32 y : {1u, 4u, 100u, 400u, 1600u, 1700u, 1800u, 1900u, 2000u, 2100u, 2400u, 9900u, 10000u, kLastYear}) {
    SCOPED_TRACE(y);
    // Leap years come from the model's month lengths, not from the 4, 100 and 400 rule, so
    // IsLeapYear isn't checked against a copy of itself.
    const bool leap = ModelValid(2, 29, y);
    EXPECT_EQ(cJQDate::IsLeapYear(y), leap);
    EXPECT_EQ(cJQDate::DateToJulianDay(2, 29, y) != 0, leap);
    // With 29 February in between, the two dates lie two days apart. This also shows that the
    // valid neighbours of a refused date still get consecutive numbers.
    EXPECT_EQ(cJQDate::DateToJulianDay(3, 1, y) - cJQDate::DateToJulianDay(2, 28, y), leap ? 2u : 1u);
    EXPECT_EQ(cJQDate::DateToJulianDay(1, 1, y + 1) - cJQDate::DateToJulianDay(1, 1, y), leap ? 366u : 365u);
    for (uint32 m = 1; m <= 12; ++m) {
      const cJQDate last(m, m == 2 ? (leap ? 29 : 28) : (In(m, {4, 6, 9, 11}) ? 30 : 31), y);
      ASSERT_NE(last.JulianDay(), 0u) << m;
      uint32 nm, nd, ny;
      // One day past the end of a month must be the 1st of the next, with December carrying into
      // the year.
      cJQDate::JulianDayToDate(last.JulianDay() + 1, &nm, &nd, &ny);
      EXPECT_EQ(nd, 1u) << m;
      EXPECT_EQ(nm, m == 12 ? 1u : m + 1) << m;
      EXPECT_EQ(ny, m == 12 ? y + 1 : y) << m;
    }
  }
  // Fixed values that don't go through the model, so an offset shared by the model and the code
  // would still show.
  EXPECT_EQ(cJQDate::DateToJulianDay(1, 1, 1), 1721426u);
  EXPECT_EQ(cJQDate(1, 1, 1).Year(), 1u);
  EXPECT_EQ(cJQDate(12, 31, kLastYear).Day(), 31u);
}

// Each round checks three things on one date: a day-of-year number that may leave its year, the
// step back to a weekday, and the text in a given style.
TEST(LocaleModel, DayOfYearPreviousWeekdayAndText) {
  std::mt19937 rng(0x5EED0367);
  // From year 4 on, 800 days back stays inside year 1.
  std::uniform_int_distribution<uint32> year(4, 20000), weekday(1, 7), style(0, 24);
  std::uniform_int_distribution<sint32> dayNumber(-800, 800);
  for (int i = 0; i < 20000; ++i) {
    const uint32 y = year(rng);
    const sint32 n = dayNumber(rng);
    SCOPED_TRACE(Printf("day %d of %u", n, y));
    // Day 1 is 1 January; numbers outside the year run on into its neighbours.
    const uint32 expected = static_cast<uint32>(ModelJulian(1, 1, y) + n - 1);
    // Day 0 is 31 December of the year before. A negative n wraps in the unsigned sum, but the
    // result modulo 2^32 is still the right day number.
    ASSERT_EQ(cJQDate(n, y).JulianDay(), expected);
    cJQDate moved(1, 1, 2000);
    // Year 0 gets a base of its own: day 0 is 1 January 1901, so nothing is subtracted here,
    // unlike the sum above. The date the object held before has no influence.
    moved.SetDayOfYear(n, 0);
    ASSERT_EQ(moved.JulianDay(), static_cast<uint32>(ModelJulian(1, 1, 1901) + n));

    const cJQDate date(n, y);
    const uint32 w = weekday(rng);
    // The latest day on or before, found by stepping back one day at a time.
    uint32 j = date.JulianDay();
    while (ModelWeekday(j) != w) --j;
    const cJQDate back = date.PreviousWeekday(w);
    ASSERT_EQ(back.JulianDay(), j) << w;
    ASSERT_EQ(back.Weekday(), w);
    // A date already on the wanted weekday is returned as it is, so the distance runs from 0 to 6
    // and never reaches 7.
    ASSERT_LE(date - back, 6);
    ASSERT_GE(date - back, 0);

    int64_t cy;
    unsigned cm, cd;
    // The fields come from the model's own inverse rather than from the date's getters. They can't
    // be taken from y, because n may have moved the date into another year.
    CivilFromDays(static_cast<int64_t>(date.JulianDay()) - 2440588, &cy, &cm, &cd);
    const uint32 ty = static_cast<uint32>(cy);
    uint32 st = style(rng);
    // This value lies outside the drawn styles, so it's set by hand; it shares the month-first
    // form with styles 0 and 1.
    if (i % 50 == 0) st = 0xFFFFFFFFu;
    std::string text;
    // Styles in none of these lists take the day-first form with slashes. The year is padded with
    // blanks to four places, so year 15 reads "  15".
    if (In(st, {0, 1, 0xFFFFFFFFu}))
      text = Printf("%u/%u/%4u", cm, cd, ty);
    else if (In(st, {3, 4, 10, 11}))
      text = Printf("%u.%u.%4u", cd, cm, ty);
    else if (In(st, {7, 8, 14}))
      text = Printf("%u-%u-%4u", cd, cm, ty);
    else if (st == 9)
      text = Printf("%4u.%u.%u", ty, cm, cd);
    else if (st == 15)
      text = Printf("%4u/%u/%u", ty, cm, cd);
    else
      text = Printf("%u/%u/%4u", cd, cm, ty);
    // The string starts with old text, so a call that appended instead of replacing would fail the
    // comparison.
    cJQString out("old");
    date.ToText(out, st);
    ASSERT_EQ(S(out), text) << "style " << st;
  }
}

// ---------------------------------------------------------------------------
// Numbers: separators and currency forms per language, from the groups.
// ---------------------------------------------------------------------------

struct sNumbers {
  uint32 language;
  // These languages group by comma, use a point for decimals and set the symbol directly against
  // the digits. They are also in the symbolFirst list, so 5 reads "$5".
  bool english() const { return In(language, {1, 2, 12, 15, 17, 18, 19, 20}); }
  std::string thousands() const {
    if (english()) return ",";
    if (In(language, {3, 9, 10, 11, 16, 26})) return " ";
    if (In(language, {4, 5, 6, 7, 8, 13, 14, 35})) return ".";
    return ",";
  }
  std::string point() const {
    // This isn't derivable from the thousands separator: language 26 groups with blanks but keeps
    // the point.
    return In(language, {3, 4, 5, 6, 7, 8, 9, 10, 11, 13, 14, 16, 35}) ? "," : ".";
  }
  bool symbolFirst() const { return In(language, {1, 2, 5, 7, 8, 10, 12, 14, 15, 17, 18, 19, 20, 34, 35}); }
  bool spaced() const { return !english(); }
  // Digits of the magnitude, grouped by three from the right.
  std::string grouped(uint64_t magnitude) const {
    const std::string digits = std::to_string(magnitude);
    std::string out;
    for (size_t i = 0; i < digits.size(); ++i) {
      // A separator goes in wherever a multiple of three digits remains: 1234567 gets one before
      // the 2 and one before the 5. The test on i keeps 123456 from starting with one.
      if (i != 0 && (digits.size() - i) % 3 == 0) out += thousands();
      out += digits[i];
    }
    return out;
  }
  // Negating INT64_MIN as a signed value would overflow; the unsigned subtraction gives
  // 9223372036854775808.
  static uint64_t Magnitude(int64_t v) { return v < 0 ? uint64_t{0} - static_cast<uint64_t>(v) : v; }
  std::string integer(int64_t v) const { return (v < 0 ? "-" : "") + grouped(Magnitude(v)); }
  std::string currency(int64_t v, const std::string& symbol) const {
    const std::string digits = grouped(Magnitude(v));
    const std::string blank = spaced() ? " " : "";
    const std::string positive = symbolFirst() ? symbol + blank + digits : digits + blank + symbol;
    if (v >= 0) return positive;
    // Three languages place the minus after the symbol. In 12 this adds a blank that positive
    // amounts lack, "$5" but "$ -5"; in 10 it drops one, "$ 5" but "$-5". Elsewhere the minus
    // leads the positive form.
    if (language == 8 || language == 12) return symbol + " -" + digits;
    if (language == 10) return symbol + "-" + digits;
    return "-" + positive;
  }
};

cJQLocale Locale(uint32 language) {
  cJQLocale l;
  l.SetLanguage(language);
  return l;
}

// A value whose digit count is spread evenly over 1 to 19, either sign.
int64_t SpreadValue(std::mt19937_64& rng) {
  // A plain 64-bit draw would have 18 digits or more nearly every time, leaving short numbers and
  // their grouping untested. The largest limit, 10^19, still fits in 64 unsigned bits.
  const int digits = static_cast<int>(rng() % 19) + 1;
  uint64_t limit = 1;
  for (int i = 0; i < digits; ++i) limit *= 10;
  int64_t v = static_cast<int64_t>(rng() % limit);
  if (rng() & 1) v = -v;
  return v;
}

TEST(LocaleModel, IntegersAndCurrencyForEveryLanguage) {
  std::mt19937_64 rng(0x5EED2166);
  const cJQString symbol("EUR");
  // Languages 0, 45 and 46 are in none of the model's lists, so they are expected to give comma,
  // point and a trailing symbol: "5 $".
  for (uint32 language = 0; language <= 46; ++language) {
    SCOPED_TRACE(language);
    const sNumbers ref{language};
    cJQLocale l = Locale(language);
    cJQString sep, point;
    l.GetThousandsSeparator(sep);
    l.GetDecimalPoint(point);
    EXPECT_EQ(S(sep), ref.thousands());
    EXPECT_EQ(S(point), ref.point());
    for (int i = 0; i < 400; ++i) {
      int64_t v = SpreadValue(rng);
      // The two extremes are forced in the first rounds because random draws would hardly ever hit
      // them.
      if (i == 0) v = INT64_MIN;
      if (i == 1) v = INT64_MAX;
      cJQString out("old");
      ASSERT_TRUE(l.FormatInteger(v, out));
      ASSERT_EQ(S(out), ref.integer(v)) << v;
      // Without a symbol the currency sign is "$" in every language tested, not one chosen by the
      // language.
      ASSERT_TRUE(l.FormatCurrency(v, out, nullptr));
      ASSERT_EQ(S(out), ref.currency(v, "$")) << v;
      ASSERT_TRUE(l.FormatCurrency(v, out, &symbol));
      ASSERT_EQ(S(out), ref.currency(v, "EUR")) << v;
    }
  }
}

// The magnitude through the template's conversion with the language's point;
// the thousands separator goes every three digits left of the first character
// that is neither digit nor blank, stopping at a blank (width padding).
std::string ModelTemplateNumber(const sNumbers& ref, const std::string& conversion, double magnitude) {
  // Example for language 4, "%12.2f" and 1234.5: printf gives five blanks and "1234.50", the point
  // becomes a comma and the digits "1.234". The width was applied before grouping, so the result
  // is 13 characters long.
  std::string text = Printf(conversion.c_str(), magnitude);
  const size_t dot = text.find('.');
  if (dot != std::string::npos) text.replace(dot, 1, ref.point());
  size_t stop = 0;
  while (stop < text.size() && (std::isdigit(static_cast<unsigned char>(text[stop])) || text[stop] == ' ')) ++stop;
  // Going back from the stop finds the digits behind any left padding. For a left-aligned number
  // without decimals the stop lies after the trailing blanks, so the digit run is empty and no
  // separator goes in.
  size_t begin = stop;
  while (begin > 0 && text[begin - 1] != ' ') --begin;
  const std::string digits = text.substr(begin, stop - begin);
  std::string grouped;
  for (size_t k = 0; k < digits.size(); ++k) {
    if (k != 0 && (digits.size() - k) % 3 == 0) grouped += ref.thousands();
    grouped += digits[k];
  }
  return text.substr(0, begin) + grouped + text.substr(stop);
}

TEST(LocaleModel, CurrencyTemplatesWithSeededAmounts) {
  std::mt19937_64 rng(0x5EED0012);
  // These are formats for formats: the doubled percent signs survive the first Printf and %d
  // receives the drawn number. "%%12.%df" with 2 becomes "%12.2f"; in the last one the number is a
  // width, not a precision.
  const char* const kinds[] = {"%%.%df", "%%12.%df", "%%-14.%df", "%%.%de", "%%.%dG", "%%%d.1f"};
  for (uint32 language = 0; language <= 45; ++language) {
    SCOPED_TRACE(language);
    const sNumbers ref{language};
    cJQLocale l = Locale(language);
    for (int i = 0; i < 200; ++i) {
      const int precision = static_cast<int>(rng() % 5);
      const int digits = static_cast<int>(rng() % 13);
      // Amounts start below 1000 with three decimals and grow by up to twelve powers of ten, so
      // they stay under 10^15.
      double amount = static_cast<double>(rng() % 1000000) / 1000.0;
      for (int k = 0; k < digits; ++k) amount *= 10.0;
      if (rng() & 1) amount = -amount;
      const std::string conversion = Printf(kinds[rng() % 6], precision);
      // The currency form of 1 or -1 serves as a frame, whose single digit is then replaced by the
      // formatted magnitude. Sign and symbol thus follow the language, and printf never sees the
      // minus.
      std::string pattern = ref.currency(amount < 0 ? -1 : 1, "$");
      pattern.replace(pattern.find('1'), 1, ModelTemplateNumber(ref, conversion, amount < 0 ? -amount : amount));
      // The doubled percent sign before the conversion must come out as one and must not be
      // mistaken for the conversion itself.
      const std::string format = "Total 100%% " + conversion + " due";
      cJQString out("old");
      ASSERT_TRUE(l.FormatCurrencyTemplate(amount, out, cJQString(format.c_str()), nullptr));
      ASSERT_EQ(S(out), "Total 100% " + pattern + " due") << conversion << " " << amount;
    }
    // No floating-point conversion: false with the out string emptied.
    for (const char* format : {"no conversion", "%d items", "100%%", "%s", "%Lf"}) {
      cJQString out("old");
      // In printf "%Lf" takes a long double, while the amount is a double; it's refused like the
      // formats with no floating-point conversion.
      EXPECT_FALSE(l.FormatCurrencyTemplate(1.5, out, cJQString(format), nullptr)) << format;
      EXPECT_EQ(S(out), "") << format;
    }
  }
}

// ---------------------------------------------------------------------------
// Times and dates.
// ---------------------------------------------------------------------------

std::string ModelTime(uint32 language, sint32 h, sint32 m, sint32 s) {
  // Only values above the range are wrapped, 75 minutes to 15; negative ones pass unchanged
  // because they select the form below.
  if (h > 23) h %= 24;
  if (m > 59) m %= 60;
  if (s > 59) s %= 60;
  // A negative second drops the seconds, and a negative minute then drops the minutes as well. The
  // minute's sign is looked at only when the second is negative.
  const int form = s >= 0 ? 0 : (m < 0 ? 2 : 1);
  if (In(language, {1, 42})) {
    const char* half = h < 12 ? "am" : "pm";
    // Hour 0 shows as 12 am, 12 stays 12 and is pm, and 13 shows as 1 pm.
    const uint32 shown = h == 0 ? 12u : (h > 12 ? static_cast<uint32>(h - 12) : static_cast<uint32>(h));
    if (form == 0) return Printf("%u:%.2u:%.2u %s", shown, static_cast<uint32>(m), static_cast<uint32>(s), half);
    if (form == 1) return Printf("%u:%.2u %s", shown, static_cast<uint32>(m), half);
    return Printf("%u %s", shown, half);
  }
  const char* const* f;
  // Each table is indexed by form. Without minutes these languages still print a literal 00, so
  // hour 7 is "7:00" or "07:00", where the am/pm form gives just "7 am".
  static const char* const kZero[] = {"%.2u:%.2u:%.2u", "%.2u:%.2u", "%.2u:00"};
  static const char* const kDots[] = {"%.2u.%.2u.%.2u", "%.2u.%.2u", "%.2u.00"};
  static const char* const kShortDots[] = {"%u.%.2u.%.2u", "%u.%.2u", "%u.00"};
  static const char* const kPlain[] = {"%u:%.2u:%.2u", "%u:%.2u", "%u:00"};
  if (In(language, {2, 3, 4, 5, 9, 10, 16, 29}))
    f = kZero;
  else if (In(language, {8, 36, 39, 40}))
    f = kDots;
  else if (In(language, {11, 28}))
    f = kShortDots;
  else
    f = kPlain;
  const uint32 uh = static_cast<uint32>(h), um = static_cast<uint32>(m), us = static_cast<uint32>(s);
  if (form == 0) return Printf(f[0], uh, um, us);
  if (form == 1) return Printf(f[1], uh, um);
  return Printf(f[2], uh);
}

TEST(LocaleModel, TimesWithSeededFields) {
  std::mt19937 rng(0x5EED0966);
  // Hours are never negative here, but minutes and seconds go down to -2, so the shortened forms
  // come up as well.
  std::uniform_int_distribution<sint32> hour(0, 200), field(-2, 200);
  for (uint32 language = 0; language <= 45; ++language) {
    SCOPED_TRACE(language);
    cJQLocale l = Locale(language);
    for (int i = 0; i < 300; ++i) {
      const sint32 h = hour(rng), m = field(rng), s = field(rng);
      cJQString out("old");
      ASSERT_TRUE(l.FormatTime(h, m, s, out));
      ASSERT_EQ(S(out), ModelTime(language, h, m, s)) << h << " " << m << " " << s;
    }
  }
}

// A style means the same in every language: 0 and 1 are numeric with and without the day, 2 and 3
// use the long month name, 4 and 5 the short one. Only order and punctuation differ by group. The
// default case stands for 5, since the test skips higher styles.
std::string ModelDate(uint32 language, uint32 m, uint32 d, uint32 y, uint32 style, const std::string& L,
                      const std::string& Sh) {
  // Only years below 10 are actually padded, 7 to "07"; the other widths equal the number of
  // digits already there, and longer years print in full.
  const std::string Y = y < 100 ? Printf("%02u", y) : y < 1000 ? Printf("%03u", y) : y < 10000 ? Printf("%04u", y)
                                                                                                 : Printf("%05u", y);
  const char* ys = Y.c_str();
  const char* ls = L.c_str();
  const char* ss = Sh.c_str();
  // Within this day-first group the languages differ only in the numeric separator: a point, a
  // dash or a slash. The styles with month names are shared.
  const bool euro = In(language, {2, 3, 5, 6, 13, 19, 35, 4, 10, 11, 16, 7, 8, 14});
  if (euro) {
    const char* numeric = In(language, {4, 10, 11, 16}) ? "%u.%u.%s" : In(language, {7, 8, 14}) ? "%u-%u-%s" : "%u/%u/%s";
    const char* monthYear = In(language, {4, 10, 11, 16}) ? "%u.%s" : In(language, {7, 8, 14}) ? "%u-%s" : "%u/%s";
    switch (style) {
      case 0: return Printf(numeric, d, m, ys);
      case 1: return Printf(monthYear, m, ys);
      case 2: return Printf("%u %s, %s", d, ls, ys);
      case 3: return Printf("%s %s", ls, ys);
      case 4: return Printf("%u %s., %s", d, ss, ys);
      default: return Printf("%s. %s", ss, ys);
    }
  }
  // Language 9 puts the year first only in its numeric styles, with two-digit month and day; with
  // month names the day comes first.
  if (language == 9) {
    switch (style) {
      case 0: return Printf("%s-%02u-%02u", ys, m, d);
      case 1: return Printf("%s-%02u", ys, m);
      case 2: return Printf("%u %s %s", d, ls, ys);
      case 3: return Printf("%s %s", ls, ys);
      case 4: return Printf("%u %s. %s", d, ss, ys);
      default: return Printf("%s. %s", ss, ys);
    }
  }
  if (language == 15) {
    switch (style) {
      case 0: return Printf("%s/%u/%u", ys, m, d);
      case 1: return Printf("%s/%u", ys, m);
      case 2: return Printf("%s.%s.%u", ys, ls, d);
      case 3: return Printf("%s.%s", ys, ls);
      case 4: return Printf("%s.%s.%u", ys, ss, d);
      default: return Printf("%s.%s", ys, ss);
    }
  }
  if (In(language, {17, 18, 20})) {
    switch (style) {
      case 0: return Printf("%s-%u-%u", ys, m, d);
      case 1: return Printf("%s-%u", ys, m);
      case 2: return Printf("%s %s %u", ys, ls, d);
      case 3: return Printf("%s %s", ys, ls);
      case 4: return Printf("%s %s %u", ys, ss, d);
      default: return Printf("%s %s", ys, ss);
    }
  }
  // Languages in none of the groups above, 0 and 45 included, put the month first.
  switch (style) {
    case 0: return Printf("%u/%u/%s", m, d, ys);
    case 1: return Printf("%u/%s", m, ys);
    case 2: return Printf("%s %u, %s", ls, d, ys);
    case 3: return Printf("%s %s", ls, ys);
    case 4: return Printf("%s. %u, %s", ss, d, ys);
    default: return Printf("%s. %s", ss, ys);
  }
}

TEST(LocaleModel, DatesWithSeededFields) {
  std::mt19937 rng(0x5EED1066);
  // Months 0 and 13 and days up to 40 are formatted like any others: success depends on the style
  // alone, not on whether the date exists.
  std::uniform_int_distribution<uint32> month(0, 13), day(0, 40), style(0, 7), digits(0, 9);
  for (uint32 language = 0; language <= 45; ++language) {
    SCOPED_TRACE(language);
    cJQLocale l = Locale(language);
    for (int i = 0; i < 300; ++i) {
      const uint32 m = month(rng), d = day(rng), st = style(rng);
      // The year is built digit by digit to vary its length from one to ten digits; the largest
      // wrap around in unsigned arithmetic, which still gives a usable year.
      uint32 y = rng() % 10;
      for (uint32 k = digits(rng); k > 0; --k) y = y * 10 + rng() % 10;
      cJQString out("old");
      const bool ok = l.FormatDate(m, d, y, out, st);
      ASSERT_EQ(ok, st <= 5) << st;
      if (!ok) {
        // An unknown style leaves the out string as it was, unlike a failing currency template,
        // which empties it.
        ASSERT_EQ(S(out), "old");
        continue;
      }
      cJQString longName, shortName;
      // The names come from the locale under test, so this checks how a date is put together, not
      // how the months are spelled.
      l.GetMonthName(m, longName);
      l.GetMonthShortName(m, shortName);
      ASSERT_EQ(S(out), ModelDate(language, m, d, y, st, S(longName), S(shortName)))
          << m << "/" << d << "/" << y << " style " << st;
    }
  }
}

// ---------------------------------------------------------------------------
// The language service: id 0 as the current one, the allowed set, searches.
// ---------------------------------------------------------------------------

TEST(LocaleModel, ServiceStateAgainstAListModel) {
  std::mt19937 rng(0x5EED2165);
  cJQLocaleService service;
  // An empty set means no restriction, so removing the last allowed language opens the service to
  // all of them again.
  std::set<sint32> allowed;
  uint32 current = 1;
  for (int i = 0; i < 6000; ++i) {
    const uint32 id = rng() % 48;
    SCOPED_TRACE(Printf("step %d id %u", i, id));
    switch (rng() % 6) {
      case 0:
        service.AllowLanguage(static_cast<sint32>(id));
        // Ids above 44 are ignored when added, but 0 is stored like the others.
        if (id <= 44) allowed.insert(static_cast<sint32>(id));
        break;
      case 1:
        service.DisallowLanguage(static_cast<sint32>(id));
        allowed.erase(static_cast<sint32>(id));
        break;
      case 2: {
        // Id 0 selects language 1 here, while the getters below read it as the current language.
        const uint32 want = id == 0 ? 1 : id;
        bool expected;
        // This test comes first: setting the current language again succeeds even if it has been
        // disallowed since.
        if (want == current)
          expected = true;
        else if (!allowed.empty() && !allowed.count(static_cast<sint32>(want)))
          expected = false;
        else {
          // With no restriction an id above 44 still becomes current although the call returns
          // false. Setting 46 twice gives false and then true.
          current = want;
          expected = want <= 44;
        }
        ASSERT_EQ(service.SetLanguage(id), expected);
        break;
      }
      case 3: {
        // The search starts after the given id, and 45 is still examined. From 44 an empty set
        // finds 45, while a restricted one fails and leaves 46. Starting at 47 runs no step and
        // gives 48.
        uint32 next = id, model = id;
        bool found = false;
        while (model <= 44) {
          ++model;
          if (allowed.empty() || allowed.count(static_cast<sint32>(model))) {
            found = true;
            break;
          }
        }
        if (!found) ++model;
        ASSERT_EQ(service.NextLanguage(&next), found);
        ASSERT_EQ(next, model);
        break;
      }
      case 4: {
        std::vector<cJQString> names;
        service.EnumLanguageNames(names);
        std::vector<std::string> expected;
        for (uint32 l = 1; l <= 44; ++l) {
          if (!allowed.empty() && !allowed.count(static_cast<sint32>(l))) continue;
          cJQString name;
          service.GetLanguageEnglishName(name, l);
          expected.push_back(S(name));
        }
        ASSERT_EQ(names.size(), expected.size());
        for (size_t k = 0; k < names.size(); ++k) ASSERT_EQ(S(names[k]), expected[k]);
        std::vector<sint32> ids;
        service.EnumAllowedLanguages(ids);
        // The ids must come out in ascending order, as the set holds them. A stored 0 appears here
        // but not among the names, which start at 1.
        ASSERT_EQ(ids, std::vector<sint32>(allowed.begin(), allowed.end()));
        break;
      }
      default: {
        // Id 0 answers for the current language.
        ASSERT_EQ(service.GetLanguage(), current);
        ASSERT_EQ(service.GetLocale(0)->GetLanguage(), current);
        cJQString a, b;
        // The current language may be above 44 at this point, so the calls need only agree with
        // each other, whatever they return.
        ASSERT_EQ(service.GetLanguageCode(a, 0), service.GetLanguageCode(b, current));
        ASSERT_EQ(S(a), S(b));
        ASSERT_EQ(service.LanguageToLCID(0), service.LanguageToLCID(current));
        ASSERT_EQ(service.BaseLanguage(0), service.BaseLanguage(current));
        ASSERT_EQ(service.LanguageCountry(0), service.LanguageCountry(current));
        ASSERT_EQ(service.IsLanguageAllowed(static_cast<sint32>(id)),
                  allowed.empty() || allowed.count(static_cast<sint32>(id)) != 0);
        break;
      }
    }
  }
}

// Every name and code found again with its letters' case changed at random;
// the first id with the text wins.
TEST(LocaleModel, SearchesIgnoreCase) {
  std::mt19937 rng(0x5EED0018);
  cJQLocaleService service;
  // Only ASCII letters change case; the bytes of other letters stay as they are, so the text
  // remains valid.
  auto mangle = [&rng](std::string s) {
    for (char& c : s) {
      if (!(rng() & 1)) continue;
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
      else if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    }
    return s;
  };
  for (int round = 0; round < 20; ++round) {
    for (uint32 l = 1; l <= 44; ++l) {
      cJQString name, code;
      service.GetLanguageEnglishName(name, l);
      service.GetLanguageCode(code, l);
      uint32 found = 0;
      ASSERT_TRUE(service.FindLanguageByEnglishName(cJQString(mangle(S(name)).c_str()), &found));
      // English names must lead back to the very same id, so no two languages may share one.
      ASSERT_EQ(found, l) << S(name);
      ASSERT_TRUE(service.FindLanguageByCode(cJQString(mangle(S(code)).c_str()), &found));
      // Codes may be shared between languages, so the expected id is the lowest one with the same
      // code.
      uint32 first = 1;
      for (uint32 k = 1; k <= 44; ++k) {
        cJQString other;
        service.GetLanguageCode(other, k);
        if (S(other) == S(code)) {
          first = k;
          break;
        }
      }
      ASSERT_EQ(found, first) << S(code);
    }
    for (uint32 c = 1; c <= 56; ++c) {
      cJQString name, code;
      service.GetCountryEnglishName(name, c);
      uint32 found = 0;
      ASSERT_TRUE(service.FindCountryByName(cJQString(mangle(S(name)).c_str()), &found));
      ASSERT_EQ(found, c) << S(name);
      // A country whose code lookup fails has nothing to search for and is skipped.
      if (service.GetCountryCode(code, c)) {
        ASSERT_TRUE(service.FindCountryByCode(cJQString(mangle(S(code)).c_str()), &found));
        ASSERT_EQ(found, c) << S(code);
      }
    }
  }
  // Texts that only a failing lookup produces are passed over.
  uint32 found = 0;
  // A failed search still writes its out value: 54 for countries and 1 for languages, replacing
  // whatever was found before.
  EXPECT_FALSE(service.FindCountryByCode(cJQString(""), &found));
  EXPECT_EQ(found, 54u);
  EXPECT_FALSE(service.FindCountryByName(cJQString("UnitedStates"), &found));
  EXPECT_EQ(found, 54u);
  EXPECT_FALSE(service.FindLanguageByCode(cJQString(""), &found));
  EXPECT_EQ(found, 1u);
  // Native names, letters beyond ASCII included.
  const struct {
    const char* text;
    uint32 id;
  } natives[] = {{"FRANÇAIS", 3}, {"français", 3}, {"ESPAÑOL", 6}, {"español", 6}, {"deutsch", 4},
                 {"portugues", 14}, {"untranslated", 10}, {"SUOMI", 11}};
  for (const auto& n : natives) {
    // "FRANÇAIS" and "français" must both match, so this search has to fold case beyond ASCII.
    EXPECT_TRUE(service.FindLanguageByNativeName(cJQString(n.text), &found)) << n.text;
    EXPECT_EQ(found, n.id) << n.text;
  }
}

// ---------------------------------------------------------------------------
// Name hashes against bitwise CRCs (no tables).
// ---------------------------------------------------------------------------

uint32 BitwiseCRC32(const std::string& s, bool lower) {
  // The register starts with all bits set and is returned without a final inversion, so an empty
  // string gives 0xFFFFFFFF.
  uint32 crc = 0xFFFFFFFF;
  for (unsigned char b : s) {
    // Lowering touches only A to Z; bytes from 0x80 up enter the CRC unchanged.
    if (lower && b >= 'A' && b <= 'Z') b = static_cast<unsigned char>(b + 32);
    // The byte goes into the top eight bits and is shifted out from the highest bit down.
    crc ^= static_cast<uint32>(b) << 24;
    for (int k = 0; k < 8; ++k) crc = (crc & 0x80000000u) ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
  }
  return crc;
}

uint32 BitwiseCRC24(const std::string& s, bool lower) {
  uint32 crc = 0xB704CE;
  for (unsigned char b : s) {
    if (lower && b >= 'A' && b <= 'Z') b = static_cast<unsigned char>(b + 32);
    crc ^= static_cast<uint32>(b) << 16;
    for (int k = 0; k < 8; ++k) {
      crc <<= 1;
      // The polynomial includes bit 24, so the XOR also clears the bit just shifted out and the
      // register stays within 24 bits.
      if (crc & 0x1000000u) crc ^= 0x1864CFBu;
    }
  }
  return crc & 0xFFFFFF;
}

uint32 Model33(const std::string& s) {
  uint32 h = 0;
  // Going through signed char makes the result the same whether plain char is signed or not: byte
  // 0xFF adds -1, that is 4294967295 modulo 2^32. For "ab" the hash is 97 * 33 + 98 = 3299.
  for (char c : s) h = h * 33u + static_cast<uint32>(static_cast<int32_t>(static_cast<signed char>(c)));
  return h;
}

TEST(LocaleModel, NameHashesAgainstBitwiseCRCs) {
  std::mt19937 rng(0x5EED2168);
  // The last four bytes are above 0x7F, where sign extension and case folding could go wrong.
  // There is no zero byte, so c_str() hands over the whole string.
  const std::string alphabet = "abcxyzABCXYZ019_-. /\\\xC4\xE9\xFF\x80";
  for (int i = 0; i < 5000; ++i) {
    std::string s;
    // Lengths run from 0 to 39, so the empty string is hashed too.
    for (uint32 n = rng() % 40; n > 0; --n) s += alphabet[rng() % alphabet.size()];
    for (bool lower : {false, true}) {
      ASSERT_EQ(HashStringCRC32(s.c_str(), lower), BitwiseCRC32(s, lower)) << s;
      ASSERT_EQ(HashStringCRC24(s.c_str(), lower), BitwiseCRC24(s, lower)) << s;
    }
    ASSERT_EQ(HashString33(s.c_str()), Model33(s)) << s;
  }
}

}  // namespace
