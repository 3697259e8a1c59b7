#pragma once
// A point in time as seconds since 00:00 on 1 January 1901, universal time.
// Local time follows the run-time library's time-zone offset and daylight flag
// with the fixed daylight-time rules of the framework (first Sunday on or
// before 8 April, 02:00, to the Sunday on or before 31 October, 01:00).
#include <ctime>

#include "framework/core/JQTypes.h"

// Julian day number of a Gregorian date (1 January 1901 is 2415386); 0 for an
// invalid date.
uint32 JQDayNumber(sint32 year, sint32 month, sint32 day);

class cJQTime {
 public:
  static constexpr uint32 kEpochDay = 2415386;

  cJQTime() = default;
  explicit cJQTime(uint32 seconds) : mnSeconds(seconds) {}

  // The present moment (local time from `time` and `localtime`).
  static cJQTime Now();
  // The moment of the calendar time `t` (seconds since 1970).
  static cJQTime FromCalendarTime(std::time_t t);
  // Sets the time from a local date and time of day; an invalid date gives 0,
  // as does a local time that did not exist (skipped by daylight time).
  void SetLocal(sint32 year, sint32 month, sint32 day, sint32 hour, sint32 minute, sint32 second);

  uint32 GetSeconds() const { return mnSeconds; }
  // Local seconds (universal seconds minus the zone offset, plus an hour in
  // daylight time); hour and minute of the local time of day.
  uint32 LocalSeconds() const;
  sint32 LocalHour() const;
  sint32 LocalMinute() const;
  sint32 LocalSecond() const;
  static bool IsDaylightTime(uint32 seconds);

 private:
  uint32 mnSeconds = 0;
};
