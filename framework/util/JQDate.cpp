/*
 * Converts between calendar dates and Julian day numbers with integer arithmetic alone, and
 * derives weekdays and text from the number. A date is stored only as its day number, so Month,
 * Day, Year and ToText each compute the calendar date afresh.
 */
#include "framework/util/JQDate.h"

#include <ctime>

namespace {

const uint32 kDaysInMonth[13] = {0, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

}  // namespace

cJQDate::cJQDate() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  mnJulianDay = DateToJulianDay(static_cast<uint32>(local.tm_mon + 1), static_cast<uint32>(local.tm_mday),
                                static_cast<uint32>(local.tm_year + 1900));
}

cJQDate::cJQDate(uint32 month, uint32 day, uint32 year) : mnJulianDay(DateToJulianDay(month, day, year)) {}

cJQDate::cJQDate(sint32 dayNumber, uint32 year) { SetDayOfYear(dayNumber, year); }

void cJQDate::SetDayOfYear(sint32 dayNumber, uint32 year) {
  if (year == 0) {
    mnJulianDay = static_cast<uint32>(dayNumber) + 2415386u;
  } else {
    // Counting starts from 31 December of the year before, so day 0 is that date and negative
    // numbers reach further back; the unsigned sum wraps to the right value.
    mnJulianDay = static_cast<uint32>(dayNumber) + DateToJulianDay(12, 31, year - 1);
  }
}

bool cJQDate::IsLeapYear(uint32 y) { return y % 400 == 0 || (y % 4 == 0 && y % 100 != 0); }

bool cJQDate::IsValidDate(uint32 m, uint32 d, uint32 y) {
  if (d == 0 || m < 1 || m > 12) return false;
  uint32 length = kDaysInMonth[m] + ((m == 2 && IsLeapYear(y)) ? 1 : 0);
  return d <= length;
}

uint32 cJQDate::DateToJulianDay(uint32 m, uint32 d, uint32 y) {
  if (!IsValidDate(m, d, y)) return 0;
  // January and February count as months of the previous year, which puts the leap day at the
  // year's end. For 1 January 2000, c is 1999 and the sum is 693960 + 1 + 306 + 36159 + 1721119 =
  // 2451545.
  uint32 c = m < 3 ? y - 1 : y;
  return (c / 100) * 146097 / 4 + d + (153 * m - 457 + (m < 3 ? 1836 : 0)) / 5 + ((c % 100) * 1461) / 4 +
         1721119;
}

void cJQDate::JulianDayToDate(uint32 j, uint32* month, uint32* day, uint32* year) {
  uint32 a = 4 * (j - 1721119);
  uint32 b = (a - 1) / 146097;
  a = 4 * ((a - 146097 * b - 1) / 4);
  uint32 c = (a + 3) / 1461;
  a = 5 * ((a - 1461 * c + 7) / 4);
  uint32 m = (a - 3) / 153;
  uint32 d = ((a - 3) % 153 + 5) / 5;
  uint32 y = 100 * b + c;
  // Here m counts from March as 0. Day 2451545 gives m 10 and y 1999, which becomes January 2000.
  if (m > 9) {
    m -= 9;
    ++y;
  } else {
    m += 3;
  }
  if (month) *month = m;
  if (day) *day = d;
  if (year) *year = y;
}

uint32 cJQDate::Month() const {
  uint32 m;
  JulianDayToDate(mnJulianDay, &m, nullptr, nullptr);
  return m;
}

uint32 cJQDate::Day() const {
  uint32 d;
  JulianDayToDate(mnJulianDay, nullptr, &d, nullptr);
  return d;
}

uint32 cJQDate::Year() const {
  uint32 y;
  JulianDayToDate(mnJulianDay, nullptr, nullptr, &y);
  return y;
}

// Day 2451545 leaves 6 after the first remainder, then 5, and so gives 6, a Saturday.
uint32 cJQDate::Weekday() const { return ((mnJulianDay + 1) % 7 + 6) % 7 + 1; }

cJQDate cJQDate::PreviousWeekday(uint32 w) const {
  uint32 b = Weekday();
  // From Wednesday (3) back to Friday (5) is 3 + 7 - 5 = 5 days; the same weekday gives 0.
  uint32 back = w <= b ? b - w : b + 7 - w;
  return cJQDate(mnJulianDay - back, true);
}

void cJQDate::ToText(cIJQString& out, uint32 style) const {
  uint32 m, d, y;
  JulianDayToDate(mnJulianDay, &m, &d, &y);
  switch (style) {
    case 0:
    case 1:
    case 0xFFFFFFFFu: out.Format("%u/%u/%4u", m, d, y); break;
    case 3:
    case 4:
    case 10:
    case 11: out.Format("%u.%u.%4u", d, m, y); break;
    case 7:
    case 8:
    case 14: out.Format("%u-%u-%4u", d, m, y); break;
    case 9: out.Format("%4u.%u.%u", y, m, d); break;
    case 15: out.Format("%4u/%u/%u", y, m, d); break;
    default: out.Format("%u/%u/%4u", d, m, y); break;
  }
}
