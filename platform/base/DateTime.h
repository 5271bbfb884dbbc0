// Date-time values and calendar conversion.
//
// A date-time value is a double: the whole days since 30 December 1899, the fraction the time of
// day. Negative values count back from that day; the fraction of a negative value is still the
// time of day, so stored dates before 1900 keep their meaning (-1.25 is 29 December 1899, 06:00).
#pragma once

#include <cstdint>

using TDateTime = double;

// The value of a time-stamp column as the SQL layer delivers it.
struct SqlTimeStamp {
  int16_t Year = 0;
  uint16_t Month = 0;
  uint16_t Day = 0;
  uint16_t Hour = 0;
  uint16_t Minute = 0;
  uint16_t Second = 0;
  uint32_t Fractions = 0;  // thousandths of a second, as the platform keeps them

  friend bool operator==(const SqlTimeStamp&, const SqlTimeStamp&) = default;
};

// Months have 28 to 31 days; years are Gregorian from year 1 to 9999.
bool IsLeapYear(int year);
int DaysInAMonth(int year, int month);

// Raise EConvertError for a date or time outside the calendar.
TDateTime EncodeDate(int year, int month, int day);
TDateTime EncodeTime(int hour, int minute, int second, int millisecond);
TDateTime EncodeDateTime(int year, int month, int day, int hour, int minute, int second,
                         int millisecond);
bool TryEncodeDate(int year, int month, int day, TDateTime& result);
bool TryEncodeTime(int hour, int minute, int second, int millisecond, TDateTime& result);

void DecodeDate(TDateTime value, int& year, int& month, int& day);
void DecodeTime(TDateTime value, int& hour, int& minute, int& second, int& millisecond);

int YearOf(TDateTime value);
int MonthOf(TDateTime value);
int DayOf(TDateTime value);
// 1 Sunday .. 7 Saturday, as the platform counts.
int DayOfWeek(TDateTime value);
int DaysInMonth(TDateTime value);

TDateTime DateOf(TDateTime value);  // the date, time of day 0
TDateTime TimeOf(TDateTime value);  // the time of day alone

// Adds months; the day is clamped to the length of the target month, the time of day kept.
TDateTime IncMonth(TDateTime value, int months);
TDateTime IncYear(TDateTime value, int years);

SqlTimeStamp DateTimeToSqlTimeStamp(TDateTime value);
TDateTime SqlTimeStampToDateTime(const SqlTimeStamp& value);
