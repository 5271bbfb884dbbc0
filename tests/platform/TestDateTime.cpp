/*
 * Tests the date and time serial arithmetic: a value counts whole days from 30 December 1899
 * (serial 0), and its fraction is the time of day. Fixed tables pin down the calendar cases: the
 * zero day, the 1900 non-leap year, leap days and the ends of the range from year 1 to 9999. A
 * separate group pins down the rounding to whole milliseconds and the rules for negative serials,
 * where the fraction still counts forward from midnight. The last tests cover the replaceable
 * clock behind Now, Date and Time. The ClockTest fixture resets that clock after each test so a
 * fixed or scripted source never leaks into other tests.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "platform/base/Clock.h"
#include "platform/base/DateTime.h"
#include "platform/base/Exceptions.h"

namespace {

// One expected pair of a calendar date and its serial. Serials step by one per day, so 1900-01-01
// is 2 because 1899-12-30 is 0.
struct DateCase {
  int Year, Month, Day;
  double Serial;
};

// Serial numbers of calendar dates, across the zero day, 1900 (no leap year), leap days and the
// ends of the calendar.
const DateCase kDates[] = {
    {1899, 12, 30, 0},    {1899, 12, 31, 1},      {1900, 1, 1, 2},      {1899, 12, 29, -1},
    {1899, 1, 1, -363},   {1900, 2, 28, 60},      {1900, 3, 1, 61},     {2000, 1, 1, 36526},
    {2000, 2, 29, 36585}, {2000, 3, 1, 36586},    {2008, 2, 29, 39507}, {2009, 12, 31, 40178},
    {2010, 1, 1, 40179},  {1600, 2, 29, -109512}, {1, 1, 1, -693593},   {9999, 12, 31, 2958465},
};

// Each date is checked in both directions. SCOPED_TRACE names the failing date, since the loop
// shares one line of assertions.
TEST(DateTime, EncodeAndDecodeDates) {
  for (const DateCase& c : kDates) {
    SCOPED_TRACE(testing::Message() << c.Year << "-" << c.Month << "-" << c.Day);
    EXPECT_EQ(EncodeDate(c.Year, c.Month, c.Day), c.Serial);
    int y = 0, m = 0, d = 0;
    DecodeDate(c.Serial, y, m, d);
    EXPECT_EQ(y, c.Year);
    EXPECT_EQ(m, c.Month);
    EXPECT_EQ(d, c.Day);
  }
}

// Walks every day in order and requires each to be exactly one more than the day before. This
// catches a skipped or doubled day at any leap rule: 1800, 1900 and 2100 have no 29 February, 2000
// has one. ASSERT stops at the first break so one error does not cascade into thousands.
TEST(DateTime, EveryDayOfFourCenturiesRoundTrips) {
  // 1800..2199 holds the 400-year cycle with all its leap-year rules.
  double expected = EncodeDate(1800, 1, 1);
  for (int year = 1800; year < 2200; ++year) {
    for (int month = 1; month <= 12; ++month) {
      for (int day = 1; day <= DaysInAMonth(year, month); ++day) {
        ASSERT_EQ(EncodeDate(year, month, day), expected) << year << "-" << month << "-" << day;
        int y, m, d;
        DecodeDate(expected, y, m, d);
        ASSERT_TRUE(y == year && m == month && d == day) << expected;
        expected += 1;
      }
    }
  }
}

TEST(DateTime, LeapYearsAndMonthLengths) {
  EXPECT_TRUE(IsLeapYear(2000));
  EXPECT_TRUE(IsLeapYear(2008));
  EXPECT_FALSE(IsLeapYear(1900));
  EXPECT_FALSE(IsLeapYear(2009));
  EXPECT_EQ(DaysInAMonth(2008, 2), 29);
  EXPECT_EQ(DaysInAMonth(1900, 2), 28);
  EXPECT_EQ(DaysInAMonth(2009, 4), 30);
  EXPECT_EQ(DaysInAMonth(2009, 12), 31);
  EXPECT_EQ(DaysInMonth(EncodeDate(2000, 2, 10)), 29);
}

// Values are out of range for the day, the month, the year (1..9999) or a time field. On a refused
// date TryEncodeDate must leave its output untouched (123 stays 123). The throwing form must raise
// EConvertError rather than return a value.
TEST(DateTime, InvalidDatesAndTimesAreRefused) {
  const int dates[][3] = {{2009, 2, 29}, {1900, 2, 29}, {2009, 4, 31}, {2009, 13, 1},
                          {2009, 0, 1},  {2009, 1, 0},  {0, 1, 1},     {10000, 1, 1}};
  for (const auto& d : dates) {
    TDateTime value = 123;
    EXPECT_FALSE(TryEncodeDate(d[0], d[1], d[2], value)) << d[0] << "-" << d[1] << "-" << d[2];
    EXPECT_EQ(value, 123);
    EXPECT_THROW(EncodeDate(d[0], d[1], d[2]), EConvertError);
  }
  const int times[][4] = {
      {24, 0, 0, 0}, {0, 60, 0, 0}, {0, 0, 60, 0}, {0, 0, 0, 1000}, {-1, 0, 0, 0}};
  for (const auto& t : times) {
    TDateTime value = 0;
    EXPECT_FALSE(TryEncodeTime(t[0], t[1], t[2], t[3], value));
    EXPECT_THROW(EncodeTime(t[0], t[1], t[2], t[3]), EConvertError);
  }
}

// Adding a date to each time checks that the time never carries into the day: DayOf stays 31 even
// for 23:59:59.999. 06:00 and 12:00 must be exactly 0.25 and 0.5 with no rounding noise.
TEST(DateTime, TimesRoundTripToTheMillisecond) {
  const int times[][4] = {{0, 0, 0, 0},      {0, 0, 0, 1},      {6, 0, 0, 0}, {12, 0, 0, 0},
                          {14, 30, 15, 250}, {23, 59, 59, 999}, {9, 5, 7, 3}};
  for (const auto& t : times) {
    const TDateTime date = EncodeDate(2009, 12, 31);
    const TDateTime value = date + EncodeTime(t[0], t[1], t[2], t[3]);
    int h, n, s, z;
    DecodeTime(value, h, n, s, z);
    EXPECT_EQ(h, t[0]);
    EXPECT_EQ(n, t[1]);
    EXPECT_EQ(s, t[2]);
    EXPECT_EQ(z, t[3]);
    EXPECT_EQ(DayOf(value), 31);
  }
  EXPECT_EQ(EncodeTime(6, 0, 0, 0), 0.25);
  EXPECT_EQ(EncodeTime(12, 0, 0, 0), 0.5);
}

// Decoding rounds the fraction to whole milliseconds before splitting date and time. 86399999.6 ms
// rounds to 86400000, a full day, so the date moves to 2010-01-01 and the time becomes 0.
TEST(DateTime, TimeJustBeforeMidnightRoundsIntoTheNextDay) {
  // 23:59:59.9996 rounds to the next day's midnight, never to 24:00 of the old day.
  const TDateTime value = EncodeDate(2009, 12, 31) + 86399999.6 / 86400000.0;
  int y, m, d, h, n, s, z;
  DecodeDate(value, y, m, d);
  DecodeTime(value, h, n, s, z);
  EXPECT_EQ(y, 2010);
  EXPECT_EQ(m, 1);
  EXPECT_EQ(d, 1);
  EXPECT_EQ(h, 0);
  EXPECT_EQ(n, 0);
  EXPECT_EQ(s, 0);
  EXPECT_EQ(z, 0);
  EXPECT_EQ(DateOf(value), EncodeDate(2010, 1, 1));
  EXPECT_EQ(TimeOf(value), 0);
  // Just below the rounding point it stays on the old day.
  const TDateTime before = EncodeDate(2009, 12, 31) + 86399999.4 / 86400000.0;
  DecodeDate(before, y, m, d);
  DecodeTime(before, h, n, s, z);
  EXPECT_EQ(d, 31);
  // The fields are packed into one number so a single comparison shows the whole time: 23*10000000
  // + 59*100000 + 59*1000 + 999 = 235959999. At .4 the value rounds down to the last millisecond
  // of the old day.
  EXPECT_EQ(h * 10000000 + n * 100000 + s * 1000 + z, 235959999);
}

// For negative serials the whole-day part is taken toward zero, and the fraction's size is the
// time of day. -1.25 is day -1 at 0.25 (06:00), not day -2 at 0.75. Encoding mirrors this:
// 1800-01-01 18:00 is the negative date minus 0.75, while 1899-12-30 18:00 is +0.75.
TEST(DateTime, NegativeValuesKeepTheFractionAsTimeOfDay) {
  // -1.25 is 29.12.1899 06:00; -0.5 is the zero day at 12:00.
  int y, m, d, h, n, s, z;
  DecodeDate(-1.25, y, m, d);
  DecodeTime(-1.25, h, n, s, z);
  EXPECT_EQ(y * 10000 + m * 100 + d, 18991229);
  EXPECT_EQ(h, 6);
  EXPECT_EQ(n, 0);
  DecodeDate(-0.5, y, m, d);
  DecodeTime(-0.5, h, n, s, z);
  EXPECT_EQ(y * 10000 + m * 100 + d, 18991230);
  EXPECT_EQ(h, 12);
  EXPECT_EQ(EncodeDateTime(1899, 12, 29, 6, 0, 0, 0), -1.25);
  EXPECT_EQ(EncodeDateTime(1800, 1, 1, 18, 0, 0, 0), EncodeDate(1800, 1, 1) - 0.75);
  EXPECT_EQ(EncodeDateTime(1899, 12, 30, 18, 0, 0, 0), 0.75);
  // 29.12.1899 23:59:59.9996 rounds to the next calendar day, the zero day.
  const TDateTime lateOnTheDayBefore = -1 - 86399999.6 / 86400000.0;
  DecodeDate(lateOnTheDayBefore, y, m, d);
  DecodeTime(lateOnTheDayBefore, h, n, s, z);
  EXPECT_EQ(y * 10000 + m * 100 + d, 18991230);
  EXPECT_EQ(h + n + s + z, 0);
  EXPECT_EQ(DateOf(-1.25), -1);
  EXPECT_EQ(TimeOf(-1.25), 0.25);
}

// Serial 0 is a Saturday and gives 7, so Sunday is 1. -1.75 still belongs to day -1, which is
// Friday (6). That confirms the day is cut toward zero for the weekday too.
TEST(DateTime, DayOfWeekCountsFromSunday) {
  const struct {
    int Year, Month, Day, Expected;
  } cases[] = {
      {1899, 12, 30, 7},  // Saturday
      {1899, 12, 29, 6},  // Friday
      {2009, 12, 31, 5},  // Thursday
      {2010, 1, 3, 1},    // Sunday
      {2010, 1, 4, 2},    // Monday
      {1, 1, 1, 2},       // Monday
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DayOfWeek(EncodeDate(c.Year, c.Month, c.Day)), c.Expected)
        << c.Year << "-" << c.Month << "-" << c.Day;
  }
  EXPECT_EQ(DayOfWeek(EncodeDate(2010, 1, 3) + 0.99), 1);
  EXPECT_EQ(DayOfWeek(-1.75), 6);
}

// Each shift moves the month and cuts the day down to the target month's length: 31 January plus
// one month is 28 February, or 29 in 2008. Negative counts cross year ends, as in -13 months from
// January 2009 to December 2007. Every case is repeated with a time to show the time of day
// survives unchanged.
TEST(DateTime, IncMonthClampsTheDayAndKeepsTheTime) {
  const struct {
    int Y, M, D, Months, EY, EM, ED;
  } cases[] = {
      {2009, 1, 31, 1, 2009, 2, 28},   {2008, 1, 31, 1, 2008, 2, 29},
      {2009, 3, 31, -1, 2009, 2, 28},  {2009, 5, 31, 1, 2009, 6, 30},
      {2009, 11, 15, 3, 2010, 2, 15},  {2009, 12, 31, -12, 2008, 12, 31},
      {2008, 2, 29, 12, 2009, 2, 28},  {2009, 1, 15, -13, 2007, 12, 15},
      {2009, 1, 15, 0, 2009, 1, 15},   {2000, 2, 29, 48, 2004, 2, 29},
      {1900, 1, 31, -1, 1899, 12, 31}, {2009, 10, 31, 4, 2010, 2, 28},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.Y << "-" << c.M << "-" << c.D << " + " << c.Months);
    EXPECT_EQ(IncMonth(EncodeDate(c.Y, c.M, c.D), c.Months), EncodeDate(c.EY, c.EM, c.ED));
    const TDateTime withTime = EncodeDateTime(c.Y, c.M, c.D, 14, 30, 15, 500);
    EXPECT_EQ(IncMonth(withTime, c.Months), EncodeDateTime(c.EY, c.EM, c.ED, 14, 30, 15, 500));
  }
  // Across the zero day the time of day stays the time of day.
  EXPECT_EQ(IncMonth(-1.25, 1), EncodeDateTime(1900, 1, 29, 6, 0, 0, 0));
  // 29.12.1899 06:00 is -1.25 and 29.1.1900 06:00 is positive. The shift must therefore rebuild
  // the value from date and time rather than keep the raw fraction, whose meaning flips with the
  // sign.
  EXPECT_EQ(IncMonth(EncodeDateTime(1900, 1, 29, 6, 0, 0, 0), -1), -1.25);
  EXPECT_EQ(IncYear(EncodeDate(2008, 2, 29), 1), EncodeDate(2009, 2, 28));
  EXPECT_EQ(IncYear(EncodeDate(2008, 2, 29), -4), EncodeDate(2004, 2, 29));
  // December 9999 plus one month would need year 10000, outside the encodable range.
  EXPECT_THROW(IncMonth(EncodeDate(9999, 12, 1), 1), EConvertError);
}

TEST(DateTime, PartsOfAValue) {
  const TDateTime value = EncodeDateTime(2009, 12, 31, 14, 30, 0, 0);
  EXPECT_EQ(YearOf(value), 2009);
  EXPECT_EQ(MonthOf(value), 12);
  EXPECT_EQ(DayOf(value), 31);
  EXPECT_EQ(DateOf(value), EncodeDate(2009, 12, 31));
  EXPECT_DOUBLE_EQ(TimeOf(value), EncodeTime(14, 30, 0, 0));
}

TEST(DateTime, SqlTimeStampConversions) {
  const SqlTimeStamp ts{2009, 12, 31, 14, 30, 15, 250};
  const TDateTime value = EncodeDateTime(2009, 12, 31, 14, 30, 15, 250);
  EXPECT_EQ(SqlTimeStampToDateTime(ts), value);
  EXPECT_EQ(DateTimeToSqlTimeStamp(value), ts);

  const SqlTimeStamp dateOnly{1899, 12, 29, 0, 0, 0, 0};
  EXPECT_EQ(SqlTimeStampToDateTime(dateOnly), -1);
  const SqlTimeStamp beforeZero{1899, 12, 29, 6, 0, 0, 0};
  EXPECT_EQ(SqlTimeStampToDateTime(beforeZero), -1.25);
  EXPECT_EQ(DateTimeToSqlTimeStamp(-1.25), beforeZero);

  // A value-initialised SqlTimeStamp has all fields zero and maps to serial 0. Converting 0 back
  // gives the real calendar date of the zero day, not zeros, so this pair does not round-trip.
  EXPECT_EQ(SqlTimeStampToDateTime(SqlTimeStamp{}), 0);
  EXPECT_EQ(DateTimeToSqlTimeStamp(0), (SqlTimeStamp{1899, 12, 30, 0, 0, 0, 0}));

  EXPECT_THROW(SqlTimeStampToDateTime(SqlTimeStamp{2009, 2, 29, 0, 0, 0, 0}), EConvertError);
  EXPECT_THROW(SqlTimeStampToDateTime(SqlTimeStamp{2009, 2, 1, 0, 0, 0, 1000}), EConvertError);
}

// Clock state is global, so every test in this fixture restores the system clock in TearDown even
// when an assertion fails.
class ClockTest : public testing::Test {
 protected:
  void TearDown() override { ResetClock(); }
};

TEST_F(ClockTest, FixedNowDrivesNowDateAndTime) {
  const TDateTime moment = EncodeDateTime(2009, 12, 31, 14, 30, 0, 0);
  SetFixedNow(moment);
  EXPECT_EQ(Now(), moment);
  EXPECT_EQ(Date(), EncodeDate(2009, 12, 31));
  EXPECT_DOUBLE_EQ(Time(), EncodeTime(14, 30, 0, 0));
}

TEST_F(ClockTest, SourceCanBeReplacedAndReset) {
  int calls = 0;
  SetClockSource([&calls] { return 100.0 + ++calls; });
  EXPECT_EQ(Now(), 101);
  EXPECT_EQ(Now(), 102);
  ResetClock();
  // Back on the system time: some moment after 2020 and before 2200.
  EXPECT_GT(Now(), EncodeDate(2020, 1, 1));
  EXPECT_LT(Now(), EncodeDate(2200, 1, 1));
  // Two calls means the lambda was not consulted after ResetClock. The two system-time reads went
  // to the real clock.
  EXPECT_EQ(calls, 2);
}

}  // namespace
