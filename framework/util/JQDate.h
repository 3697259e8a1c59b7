#pragma once
// cJQDate: a day of the Gregorian calendar held as its Julian day number
// (2451545 is 1 January 2000; 0 marks an invalid date), so that dates can be
// subtracted, compared and stepped by days.
#include "framework/core/JQString.h"
#include "framework/core/JQTypes.h"

class cJQDate {
 public:
  // Today's local date.
  cJQDate();
  // That date (month 1 to 12), or day number 0 when it is not a valid date.
  cJQDate(uint32 month, uint32 day, uint32 year);
  // As SetDayOfYear.
  cJQDate(sint32 dayNumber, uint32 year);
  virtual ~cJQDate() = default;

  // With a year: day 1 is 1 January of that year. With year 0: day 0 is
  // 1 January 1901.
  void SetDayOfYear(sint32 dayNumber, uint32 year);

  uint32 JulianDay() const { return mnJulianDay; }
  uint32 Month() const;
  uint32 Day() const;
  uint32 Year() const;
  // 1 for Monday up to 7 for Sunday.
  uint32 Weekday() const;
  // The latest day on or before this one that falls on the weekday (1 to 7).
  cJQDate PreviousWeekday(uint32 weekday) const;
  // Writes the date; the style is a language id (1 English: month/day/year,
  // 9 Swedish: year.month.day, 15 Japanese: year/month/day, ...).
  virtual void ToText(cIJQString& out, uint32 style) const;

  static bool IsValidDate(uint32 month, uint32 day, uint32 year);
  static bool IsLeapYear(uint32 year);
  // The Julian day number, 0 for an invalid date.
  static uint32 DateToJulianDay(uint32 month, uint32 day, uint32 year);
  // The inverse of DateToJulianDay.
  static void JulianDayToDate(uint32 julianDay, uint32* month, uint32* day, uint32* year);

  friend bool operator==(const cJQDate& a, const cJQDate& b) { return a.mnJulianDay == b.mnJulianDay; }
  friend bool operator<(const cJQDate& a, const cJQDate& b) { return a.mnJulianDay < b.mnJulianDay; }
  // Days between two dates.
  friend sint32 operator-(const cJQDate& a, const cJQDate& b) {
    return static_cast<sint32>(a.mnJulianDay - b.mnJulianDay);
  }

 private:
  explicit cJQDate(uint32 julianDay, bool) : mnJulianDay(julianDay) {}
  uint32 mnJulianDay = 0;
};
