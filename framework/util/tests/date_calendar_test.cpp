#include <gtest/gtest.h>

#include <ctime>

#include "framework/util/JQDate.h"

namespace {

TEST(CalendarDate, JulianDaysAndBack) {
  struct Row {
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
  cJQDate epoch(0, 0u);
  EXPECT_EQ(epoch, cJQDate(1, 1, 1901));
  EXPECT_EQ(cJQDate(2, 2, 1997) - epoch, 2450482 - 2415386);

  cJQDate thursday(4, 8, 2004);
  EXPECT_EQ(thursday.Weekday(), 4u);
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
