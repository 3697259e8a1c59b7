/*
 * Converts between local calendar times and seconds counted from 1901 in universal time, by way of
 * Julian day numbers. SetLocal turns a date into a day number and then into seconds, asking
 * IsDaylightTime which reading of the local clock holds; LocalSeconds goes the other way. The zone
 * offset and daylight flag are fetched through tzset at each use, so stored times follow a changed
 * zone.
 */
#include "framework/core/JQTime.h"

#include <ctime>

namespace {

sint64 ZoneOffset() {
  tzset();
  return static_cast<sint64>(timezone);
}

bool ZoneHasDaylight() {
  tzset();
  return daylight != 0;
}

sint32 YearOfDayNumber(sint64 dn) {
  // Inverse of the Gregorian day number (Fliegel and Van Flandern).
  sint64 l = dn + 68569;
  sint64 n = 4 * l / 146097;
  l = l - (146097 * n + 3) / 4;
  sint64 i = 4000 * (l + 1) / 1461001;
  l = l - 1461 * i / 4 + 31;
  sint64 j = 80 * l / 2447;
  l = j / 11;
  return static_cast<sint32>(100 * (n - 49) + i + l);
}

// Day number of the Sunday on or before the date.
sint64 SundayOnOrBefore(sint32 year, sint32 month, sint32 day) {
  sint64 dn = JQDayNumber(year, month, day);
  // Day numbers that divide by 7 are Mondays, so dn + 1 divides by 7 on Sundays. For 1 January
  // 1901, 2415386 + 1 leaves 2, which gives Sunday 30 December 1900.
  return dn - (dn + 1) % 7;
}

}  // namespace

uint32 JQDayNumber(sint32 year, sint32 month, sint32 day) {
  static const sint32 kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12 || day < 1) return 0;
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  sint32 limit = kDays[month - 1] + (month == 2 && leap ? 1 : 0);
  if (day > limit) return 0;
  // Years start in March here, so that the leap day comes last: January 1901 becomes month 10 of
  // year 6700 (1900 + 4800).
  sint64 a = (14 - month) / 12;
  sint64 y = static_cast<sint64>(year) + 4800 - a;
  sint64 m = month + 12 * a - 3;
  sint64 dn = day + (153 * m + 2) / 5 + 365 * y + y / 4 - y / 100 + y / 400 - 32045;
  return dn > 0 ? static_cast<uint32>(dn) : 0;
}

bool cJQTime::IsDaylightTime(uint32 seconds) {
  if (!ZoneHasDaylight()) return false;
  sint64 tz = ZoneOffset();
  sint32 year = YearOfDayNumber(static_cast<sint64>(seconds / 86400) + kEpochDay);
  sint64 beginDay;
  if (year == 1974) {
    beginDay = SundayOnOrBefore(year, 1, 6);
  } else if (year == 1975) {
    beginDay = SundayOnOrBefore(year, 2, 23);
  } else {
    beginDay = SundayOnOrBefore(year, 4, 8);
  }
  sint64 endDay = SundayOnOrBefore(year, 10, 31);
  // Both bounds are universal seconds; 01:00 standard time at the end is 02:00 on the daylight
  // clock.
  sint64 begin = (beginDay - kEpochDay) * 86400 + 2 * 3600 + tz;
  sint64 end = (endDay - kEpochDay) * 86400 + 1 * 3600 + tz;
  sint64 s = seconds;
  return begin <= s && s < end;
}

void cJQTime::SetLocal(sint32 year, sint32 month, sint32 day, sint32 hour, sint32 minute, sint32 second) {
  uint32 dn = JQDayNumber(year, month, day);
  if (dn == 0) {
    mnSeconds = 0;
    return;
  }
  sint64 s64 = ((static_cast<sint64>(dn) - kEpochDay) * 1440 + hour * 60 + minute - 60) * 60 + second;
  uint32 s = static_cast<uint32>(s64);
  if (s != 0) s += static_cast<uint32>(ZoneOffset());
  // Here s is the moment if daylight time holds, an hour before the standard reading. When both
  // readings fall in daylight time, the first is kept; when only the first does, the local hour
  // occurs twice and the later, standard one is kept.
  if (IsDaylightTime(s)) {
    s += 3600;
    if (IsDaylightTime(s)) s -= 3600;
  } else {
    s += 3600;
    if (IsDaylightTime(s)) s = 0;  // a local time that daylight time skipped
  }
  mnSeconds = s;
}

cJQTime cJQTime::FromCalendarTime(std::time_t t) {
  std::tm local{};
  localtime_r(&t, &local);
  cJQTime time;
  time.SetLocal(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
  return time;
}

cJQTime cJQTime::Now() { return FromCalendarTime(std::time(nullptr)); }

uint32 cJQTime::LocalSeconds() const {
  uint32 s = mnSeconds - static_cast<uint32>(ZoneOffset());
  if (IsDaylightTime(mnSeconds)) s += 3600;
  return s;
}

sint32 cJQTime::LocalHour() const { return static_cast<sint32>(LocalSeconds() % 86400 / 3600); }
sint32 cJQTime::LocalMinute() const { return static_cast<sint32>(LocalSeconds() % 3600 / 60); }
sint32 cJQTime::LocalSecond() const { return static_cast<sint32>(LocalSeconds() % 60); }
