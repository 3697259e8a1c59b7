/*
 * Checks the conversion between calendar dates and Julian day numbers in three ways: against fixed
 * rows, by converting there and back, and against a separate day count that uses none of the
 * class's code. Weekdays, validity, day-of-year dates and text are checked on top of that. A date
 * is made from month, day and year or from day of the year and year, and one that does not exist
 * gets day number 0. The separate count starts at 1 January 1970, so 2440588, the Julian day of
 * that date, is added before comparing.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <ctime>
#include <vector>

#include "framework/util/JQDate.h"

namespace {

TEST(CalendarDate, JulianDaysAndBack) {
  struct Row {
    // Weekdays run from 1 for Monday to 7 for Sunday: 1 January 2000, a Saturday, has 6.
    uint32 m, d, y, julian, weekday;
  };
  const Row rows[] = {
      {1, 1, 2000, 2451545, 6},  {2, 29, 2004, 2453065, 7}, {2, 2, 1997, 2450482, 0},
      {1, 1, 1901, 2415386, 2},  {12, 31, 1999, 2451544, 5}, {2, 29, 2000, 2451604, 2},
      {3, 1, 1900, 2415080, 4},  {12, 31, 9999, 5373484, 5},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(cJQDate::DateToJulianDay(r.m, r.d, r.y), r.julian) << r.y << "-" << r.m << "-" << r.d;
    cJQDate date(r.m, r.d, r.y);
    EXPECT_EQ(date.Month(), r.m);
    EXPECT_EQ(date.Day(), r.d);
    EXPECT_EQ(date.Year(), r.y);
    // A 0 in the table means that the weekday of this row is not checked.
    if (r.weekday) {
      EXPECT_EQ(date.Weekday(), r.weekday) << r.y;
    }
  }
  // Every day of a span converts back to itself.
  for (uint32 j = 2415386; j < 2415386 + 3 * 366 + 400; ++j) {
    uint32 m, d, y;
    cJQDate::JulianDayToDate(j, &m, &d, &y);
    ASSERT_EQ(cJQDate::DateToJulianDay(m, d, y), j);
  }
}

// Days since 1 January 1970 of a proleptic Gregorian date, counted by whole
// 400-year eras (an independent reckoning of the same calendar).
sint64 DaysFromCivil(sint64 y, uint32 m, uint32 d) {
  // Years are counted from March, so January and February belong to the year before and a leap day
  // falls at the very end.
  y -= m <= 2;
  // Division rounds toward zero, so negative years are shifted first: -1 gives -400 / 400 = -1,
  // where a plain division would give 0.
  const sint64 era = (y >= 0 ? y : y - 399) / 400;
  const sint64 yoe = y - era * 400;
  // Days since 1 March. May is month 2 in this count: (153 * 2 + 2) / 5 = 61, the 31 days of March
  // plus the 30 of April. The -3 wraps in unsigned arithmetic and still gives m - 3.
  const sint64 doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const sint64 doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // An era of 400 years has 146097 days. For 1 January 1970 the era is 4 and the day in it 135080:
  // 584388 + 135080 - 719468 = 0.
  return era * 146097 + doe - 719468;
}

TEST(CalendarDate, EveryDayOfTenThousandYearsAgainstAnIndependentCount) {
  const uint32 lengths[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The expected number is computed once and then just counted up by one per day, so a gap or a
  // repeated number anywhere in the range shows up. ASSERT stops at the first wrong day instead of
  // reporting millions.
  uint32 expectedJulian = static_cast<uint32>(DaysFromCivil(1, 1, 1) + 2440588);
  EXPECT_EQ(expectedJulian, 1721426u);
  for (uint32 y = 1; y <= 9999; ++y) {
    const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    ASSERT_EQ(cJQDate::IsLeapYear(y), leap) << y;
    for (uint32 m = 1; m <= 12; ++m) {
      const uint32 length = lengths[m - 1] + (m == 2 && leap ? 1 : 0);
      ASSERT_FALSE(cJQDate::IsValidDate(m, length + 1, y)) << y << "-" << m;
      ASSERT_FALSE(cJQDate::IsValidDate(m, 0, y));
      for (uint32 d = 1; d <= length; ++d, ++expectedJulian) {
        ASSERT_TRUE(cJQDate::IsValidDate(m, d, y));
        ASSERT_EQ(cJQDate::DateToJulianDay(m, d, y), expectedJulian) << y << "-" << m << "-" << d;
        uint32 mm = 0, dd = 0, yy = 0;
        cJQDate::JulianDayToDate(expectedJulian, &mm, &dd, &yy);
        ASSERT_EQ(mm * 100 + dd, m * 100 + d) << y << "-" << m << "-" << d;
        ASSERT_EQ(yy, y);
        // 1 January 1970 was a Thursday.
        const sint64 days = static_cast<sint64>(expectedJulian) - 2440588;
        // The remainder is negative before 1970, so 7 is added before the second modulo. Day 0
        // gives (0 + 7 + 3) % 7 + 1 = 4, Thursday, and day -1 gives 3, Wednesday.
        const uint32 weekday = static_cast<uint32>(((days % 7) + 7 + 3) % 7 + 1);
        ASSERT_EQ(cJQDate(m, d, y).Weekday(), weekday) << y << "-" << m << "-" << d;
      }
    }
    // Day numbers within the year: 1 is 1 January, the last 31 December.
    ASSERT_EQ(cJQDate(1, y), cJQDate(1, 1, y));
    ASSERT_EQ(cJQDate(leap ? 366 : 365, y), cJQDate(12, 31, y));
    ASSERT_EQ(cJQDate(0, y), cJQDate(12, 31, y - 1)) << y;  // day 0: the last of the year before
  }
  // Leap days at the century rules, and far years.
  for (uint32 y : {1600u, 2000u, 2400u, 400000u, 2000000u}) EXPECT_NE(cJQDate(2, 29, y).JulianDay(), 0u) << y;
  for (uint32 y : {1700u, 1800u, 1900u, 2100u, 2001u, 1000001u}) EXPECT_EQ(cJQDate(2, 29, y).JulianDay(), 0u) << y;
  for (uint32 y : {10000u, 123456u, 1000000u, 2000000u}) {
    // Rounds down to a multiple of 400, which has a 29 February: 123456 becomes 123200.
    const cJQDate date(2, 29, y - y % 400);
    EXPECT_EQ(static_cast<sint64>(date.JulianDay()), DaysFromCivil(y - y % 400, 2, 29) + 2440588) << y;
    EXPECT_EQ(date.Year(), y - y % 400);
    EXPECT_EQ(date.Month(), 2u);
    EXPECT_EQ(date.Day(), 29u);
  }
}

TEST(CalendarDate, TextForEveryStyle) {
  const struct {
    uint32 m, d, y;
  } dates[] = {{1, 1, 1}, {3, 14, 2004}, {12, 31, 9999}, {2, 29, 2000}, {7, 4, 776}, {10, 10, 10000}};
  std::vector<uint32> styles;
  // Covers the styles with a layout of their own, the numbers between and beyond them, and the
  // extremes. Styles without their own layout fall back to day/month/year; 0xFFFFFFFF acts like 0
  // and 1.
  for (uint32 s = 0; s <= 46; ++s) styles.push_back(s);
  styles.push_back(0x7FFFFFFF);
  styles.push_back(0xFFFFFFFE);
  styles.push_back(0xFFFFFFFF);
  for (const auto& v : dates) {
    const cJQDate date(v.m, v.d, v.y);
    for (uint32 style : styles) {
      char expected[64];
      // The year is padded with blanks to four places, not with zeros: 776 gives " 776", while
      // 10000 keeps its five digits.
      if (style == 0 || style == 1 || style == 0xFFFFFFFF)
        std::snprintf(expected, sizeof expected, "%u/%u/%4u", v.m, v.d, v.y);
      else if (style == 3 || style == 4 || style == 10 || style == 11)
        std::snprintf(expected, sizeof expected, "%u.%u.%4u", v.d, v.m, v.y);
      else if (style == 7 || style == 8 || style == 14)
        std::snprintf(expected, sizeof expected, "%u-%u-%4u", v.d, v.m, v.y);
      else if (style == 9)
        std::snprintf(expected, sizeof expected, "%4u.%u.%u", v.y, v.m, v.d);
      else if (style == 15)
        std::snprintf(expected, sizeof expected, "%4u/%u/%u", v.y, v.m, v.d);
      else
        std::snprintf(expected, sizeof expected, "%u/%u/%4u", v.d, v.m, v.y);
      // The old text shows that ToText replaces the string instead of adding to it.
      cJQString out("old");
      date.ToText(out, style);
      EXPECT_EQ(out, expected) << style;
    }
  }
}

TEST(CalendarDate, InvalidDatesGiveDayZero) {
  const uint32 invalid[][3] = {{2, 29, 1900}, {2, 30, 2004}, {0, 1, 2000}, {13, 1, 2000}, {4, 31, 2001}, {1, 0, 2000}};
  for (auto& v : invalid) {
    EXPECT_FALSE(cJQDate::IsValidDate(v[0], v[1], v[2]));
    EXPECT_EQ(cJQDate(v[0], v[1], v[2]).JulianDay(), 0u);
  }
  EXPECT_TRUE(cJQDate::IsValidDate(2, 29, 2000));
  EXPECT_TRUE(cJQDate::IsLeapYear(2000));
  EXPECT_FALSE(cJQDate::IsLeapYear(1900));
  EXPECT_TRUE(cJQDate::IsLeapYear(2004));
  EXPECT_FALSE(cJQDate::IsLeapYear(2003));
}

TEST(CalendarDate, DayOfYearAndWeekdays) {
  cJQDate first(1, 2004u);
  EXPECT_EQ(first, cJQDate(1, 1, 2004));
  cJQDate last(366, 2004u);
  EXPECT_EQ(last, cJQDate(12, 31, 2004));
  // Day 0 of year 0 is a special case that gives 1 January 1901, not a date in year 0.
  cJQDate epoch(0, 0u);
  EXPECT_EQ(epoch, cJQDate(1, 1, 1901));
  EXPECT_EQ(cJQDate(2, 2, 1997) - epoch, 2450482 - 2415386);

  cJQDate thursday(4, 8, 2004);
  EXPECT_EQ(thursday.Weekday(), 4u);
  // The search goes back from the date and includes the date itself. From Thursday 8 April, Sunday
  // is four days back, Thursday is the same day and Friday is six days back.
  EXPECT_EQ(thursday.PreviousWeekday(7), cJQDate(4, 4, 2004));
  EXPECT_EQ(thursday.PreviousWeekday(4), thursday);
  EXPECT_EQ(thursday.PreviousWeekday(5), cJQDate(4, 2, 2004));
  cJQDate sunday(4, 4, 2004);
  EXPECT_EQ(sunday.PreviousWeekday(7), sunday);
}

TEST(CalendarDate, TodayIsTheLocalDate) {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  cJQDate today;
  // Allow for midnight passing between the two readings.
  uint32 expected = cJQDate::DateToJulianDay(local.tm_mon + 1, local.tm_mday, local.tm_year + 1900);
  // The subtraction is unsigned: a date before the expected one wraps to a huge number and fails,
  // so just the same day or the next one passes.
  EXPECT_LE(today.JulianDay() - expected, 1u);
}

TEST(CalendarDate, TextStyles) {
  struct Row {
    uint32 style;
    const char* text;
  };
  const Row rows[] = {{1, "3/14/2004"}, {0, "3/14/2004"}, {0xFFFFFFFF, "3/14/2004"}, {2, "14/3/2004"},
                      {4, "14.3.2004"},  {8, "14-3-2004"}, {9, "2004.3.14"},          {15, "2004/3/14"},
                      {6, "14/3/2004"}};
  cJQDate date(3, 14, 2004);
  for (const Row& r : rows) {
    cJQString out;
    date.ToText(out, r.style);
    EXPECT_EQ(out, r.text) << r.style;
  }
  cJQString out;
  cJQDate(7, 4, 776).ToText(out, 1);
  EXPECT_EQ(out, "7/4/ 776");
}

}  // namespace
