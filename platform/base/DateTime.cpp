/*
 * Converts between date-time doubles and calendar dates and times in the proleptic Gregorian
 * calendar from year 1 to 9999. Every decoder first splits a value with SplitValue into a day
 * number and whole milliseconds, then turns the day into year, month and day with DayToDate. The
 * encoders go the other way through DateToDay and Combine. EncodeDate, EncodeTime, IncMonth and
 * the time-stamp conversions throw EConvertError on an invalid date, while DecodeDate and
 * DecodeTime yield zeros for a value outside the range.
 */
#include "platform/base/DateTime.h"

#include <cmath>
#include <cstdlib>

#include "platform/base/Exceptions.h"

namespace {

constexpr int64_t kMSecsPerDay = 86400000;
// Days from 1 January 0001 (day 1) to 30 December 1899, the zero of date-time values.
constexpr int64_t kDateDelta = 693594;
// The valid range of date-time values: 1 January 0001 to the end of 31 December 9999.
constexpr double kMinDateTime = -693593.0;
// An exclusive upper bound: a value or day number that reaches 2958466 is out of range.
constexpr double kMaxDateTime = 2958466.0;

// A date-time value split into its day number (days since 30.12.1899, the whole part of the
// value) and the time of day in whole milliseconds (the fraction, whatever the sign). The time
// is rounded to the millisecond; a time that rounds up to midnight moves to the next calendar
// day instead of giving 24:00.
struct Split {
  int64_t Day = 0;
  int64_t MSec = 0;
  bool Valid = false;
};

// Worked example: modf splits -1.25 into whole -1 and fraction -0.25, so Day is -1 and MSec is
// 21600000 (06:00). The fraction's sign is dropped because it is the time of day either way.
Split SplitValue(TDateTime value) {
  Split s;
  // NaN, infinity, anything at or below -693594 and anything at or above the upper bound return at
  // once with Valid false and Day and MSec 0. The lower bound leaves room for the fraction of day
  // -693593.
  if (!std::isfinite(value) || value <= kMinDateTime - 1.0 || value >= kMaxDateTime) return s;
  double whole = 0;
  const double fraction = std::modf(value, &whole);
  s.Day = static_cast<int64_t>(whole);
  s.MSec = static_cast<int64_t>(std::nearbyint(std::fabs(fraction) * kMSecsPerDay));
  // A value such as 0.9999999999 rounds to 86400000 ms and becomes Day 1 at 00:00:00.000. This can
  // push the last moment of 9999 out of range, so Valid is worked out only after this step.
  if (s.MSec >= kMSecsPerDay) {
    s.MSec -= kMSecsPerDay;
    s.Day += 1;
  }
  s.Valid =
      s.Day >= static_cast<int64_t>(kMinDateTime) && s.Day < static_cast<int64_t>(kMaxDateTime);
  return s;
}

// The inverse of SplitValue for whole milliseconds: Combine(-1, 21600000) gives -1 - 0.25 = -1.25,
// and Combine(2, 21600000) gives 2.25.
TDateTime Combine(int64_t day, int64_t msec) {
  const double time = static_cast<double>(msec) / static_cast<double>(kMSecsPerDay);
  const double date = static_cast<double>(day);
  // The fraction of a negative value is the time of day as well, counted away from zero.
  return day < 0 ? date - time : date + time;
}

// Day number (days since 30.12.1899) to the calendar date; the proleptic Gregorian calendar.
void DayToDate(int64_t day, int& year, int& month, int& dayOfMonth) {
  // Days since 1 March 0000 (the civil-from-days algorithm).
  int64_t z = day + kDateDelta - 1 + 306;  // day 1 = 1.1.0001; 1.3.0000 is 306 days earlier
  // Floor division puts negative counts into the era before. Worked example: day 0 gives z 693899,
  // era 4, day of era 109511, year of era 299, day of year 304 counted from 1 March, and mp 9,
  // which is 30 December 1899.
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  dayOfMonth = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  year = static_cast<int>(yoe + era * 400 + (month <= 2 ? 1 : 0));
}

// The inverse of DayToDate: DateToDay(1899, 12, 30) is 0, and DateToDay(1, 1, 1) is -693593, the
// lower bound of the range.
int64_t DateToDay(int year, int month, int day) {
  // January and February count as the last months of the year before, so a leap day falls at the
  // end of the shifted year and needs no special case.
  const int64_t y = year - (month <= 2 ? 1 : 0);
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  const int64_t z = era * 146097 + doe;  // days since 1.3.0000
  return z - 306 + 1 - kDateDelta;
}

}  // namespace

bool IsLeapYear(int year) { return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0); }

int DaysInAMonth(int year, int month) {
  static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12) return 0;
  return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

bool TryEncodeDate(int year, int month, int day, TDateTime& result) {
  if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 ||
      day > DaysInAMonth(year, month))
    return false;
  result = static_cast<double>(DateToDay(year, month, day));
  return true;
}

bool TryEncodeTime(int hour, int minute, int second, int millisecond, TDateTime& result) {
  if (hour < 0 || hour >= 24 || minute < 0 || minute >= 60 || second < 0 || second >= 60 ||
      millisecond < 0 || millisecond >= 1000)
    return false;
  // Example: 13:05:09.250 is 47109250 ms, stored as 47109250 / 86400000 ≈ 0.545246.
  const int64_t ms =
      ((static_cast<int64_t>(hour) * 60 + minute) * 60 + second) * 1000 + millisecond;
  result = static_cast<double>(ms) / static_cast<double>(kMSecsPerDay);
  return true;
}

TDateTime EncodeDate(int year, int month, int day) {
  TDateTime result = 0;
  if (!TryEncodeDate(year, month, day, result))
    throw EConvertError("Ungültiges Argument für Datumskodierung");
  return result;
}

TDateTime EncodeTime(int hour, int minute, int second, int millisecond) {
  TDateTime result = 0;
  if (!TryEncodeTime(hour, minute, second, millisecond, result))
    throw EConvertError("Ungültiges Argument für Zeitkodierung");
  return result;
}

TDateTime EncodeDateTime(int year, int month, int day, int hour, int minute, int second,
                         int millisecond) {
  const TDateTime date = EncodeDate(year, month, day);
  const TDateTime time = EncodeTime(hour, minute, second, millisecond);
  // Uses the same sign rule as Combine: 29 December 1899, 06:00 encodes as -1 - 0.25 = -1.25, not
  // -0.75.
  return date < 0 ? date - time : date + time;
}

void DecodeDate(TDateTime value, int& year, int& month, int& day) {
  const Split s = SplitValue(value);
  if (!s.Valid) {
    year = month = day = 0;
    return;
  }
  DayToDate(s.Day, year, month, day);
}

void DecodeTime(TDateTime value, int& hour, int& minute, int& second, int& millisecond) {
  const Split s = SplitValue(value);
  int64_t ms = s.Valid ? s.MSec : 0;
  millisecond = static_cast<int>(ms % 1000);
  ms /= 1000;
  second = static_cast<int>(ms % 60);
  ms /= 60;
  minute = static_cast<int>(ms % 60);
  hour = static_cast<int>(ms / 60);
}

int YearOf(TDateTime value) {
  int y, m, d;
  DecodeDate(value, y, m, d);
  return y;
}

int MonthOf(TDateTime value) {
  int y, m, d;
  DecodeDate(value, y, m, d);
  return m;
}

int DayOf(TDateTime value) {
  int y, m, d;
  DecodeDate(value, y, m, d);
  return d;
}

// Example: day 0 gives (0 + 693594) % 7 + 1 = 7, Saturday, for 30 December 1899.
int DayOfWeek(TDateTime value) {
  const Split s = SplitValue(value);
  // Day 1 (1 January 0001) was a Monday.
  return static_cast<int>((s.Day + kDateDelta) % 7) + 1;
}

int DaysInMonth(TDateTime value) {
  int y, m, d;
  DecodeDate(value, y, m, d);
  return DaysInAMonth(y, m);
}

TDateTime DateOf(TDateTime value) {
  const Split s = SplitValue(value);
  return static_cast<double>(s.Day);
}

// Always a non-negative fraction: TimeOf(-1.25) is 0.25.
TDateTime TimeOf(TDateTime value) {
  const Split s = SplitValue(value);
  return static_cast<double>(s.MSec) / static_cast<double>(kMSecsPerDay);
}

// Example: 31 January 2024 plus one month is index 2024 × 12 + 0 + 1 = 24289, so year 2024, month
// 2, with the day clamped to 29 and the time kept through Combine.
TDateTime IncMonth(TDateTime value, int months) {
  const Split s = SplitValue(value);
  if (!s.Valid) throw EConvertError("Ungültiges Argument für Datumskodierung");
  int year, month, day;
  DayToDate(s.Day, year, month, day);
  int64_t index = static_cast<int64_t>(year) * 12 + (month - 1) + months;
  // Floor division by 12; an index that lands outside the years 1 to 9999 throws below.
  const int64_t newYear = index >= 0 ? index / 12 : (index - 11) / 12;
  const int newMonth = static_cast<int>(index - newYear * 12) + 1;
  if (newYear < 1 || newYear > 9999) throw EConvertError("Ungültiges Argument für Datumskodierung");
  const int y = static_cast<int>(newYear);
  const int clamped = day > DaysInAMonth(y, newMonth) ? DaysInAMonth(y, newMonth) : day;
  return Combine(DateToDay(y, newMonth, clamped), s.MSec);
}

// Counts twelve months per year, so 29 February 2024 plus one year clamps to 28 February 2025.
TDateTime IncYear(TDateTime value, int years) {
  return IncMonth(value, static_cast<int>(static_cast<int64_t>(years) * 12));
}

SqlTimeStamp DateTimeToSqlTimeStamp(TDateTime value) {
  const Split s = SplitValue(value);
  if (!s.Valid) throw EConvertError("Ungültiges Argument für Datumskodierung");
  int year, month, day;
  DayToDate(s.Day, year, month, day);
  SqlTimeStamp ts;
  ts.Year = static_cast<int16_t>(year);
  ts.Month = static_cast<uint16_t>(month);
  ts.Day = static_cast<uint16_t>(day);
  int64_t ms = s.MSec;
  ts.Fractions = static_cast<uint32_t>(ms % 1000);
  ms /= 1000;
  ts.Second = static_cast<uint16_t>(ms % 60);
  ms /= 60;
  ts.Minute = static_cast<uint16_t>(ms % 60);
  ts.Hour = static_cast<uint16_t>(ms / 60);
  return ts;
}

// The blank check comes first because EncodeDate would throw for year, month and day 0.
TDateTime SqlTimeStampToDateTime(const SqlTimeStamp& value) {
  // A blank time stamp (all fields 0) is the zero date-time, as the platform reads it.
  if (value == SqlTimeStamp{}) return 0;
  const TDateTime date = EncodeDate(value.Year, value.Month, value.Day);
  const TDateTime time =
      EncodeTime(value.Hour, value.Minute, value.Second, static_cast<int>(value.Fractions));
  return date < 0 ? date - time : date + time;
}
