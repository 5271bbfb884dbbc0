// Date and date-time cells are read into exactly the values the platform's own encoding gives,
// over every day of the calendar's range, around the turn of 1899/1900 where values turn
// negative, and at every kind of time; dates that do not exist are refused as the encoding
// refuses them.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "platform/base/DateTime.h"
#include "platform/base/Exceptions.h"
#include "platform/base/Variant.h"
#include "platform/sql/SqlValues.h"

namespace {

// Passes the text's pointer and length to CellToVariant and lets any exception through, so the
// EXPECT_THROW checks below see the conversion's own error.
Variant Cell(TFieldType type, const std::string& text) {
  Variant value;
  CellToVariant(type, text.data(), text.size(), value);
  return value;
}

std::string DateText(int year, int month, int day) {
  char text[40];
  // The width of four pads early years, so year 1 becomes "0001-01-01".
  std::snprintf(text, sizeof text, "%04d-%02d-%02d", year, month, day);
  return text;
}

TEST(SqlDateCells, EveryDayReadsAsItsEncoding) {
  int checked = 0;
  // Years at both ends of the range and around the century leap rules: 100, 1900 and 2100 have no
  // 29 February, while 400, 1600, 2000 and 2400 do.
  for (int year : {1, 4, 100, 400, 1600, 1899, 1900, 1904, 2000, 2009, 2100, 2400, 9999}) {
    for (int month = 1; month <= 12; ++month) {
      for (int day = 1; day <= DaysInAMonth(year, month); ++day) {
        const std::string text = DateText(year, month, day);
        ASSERT_EQ(Cell(ftDate, text).ToDateTime(), EncodeDate(year, month, day)) << text;
        ++checked;
      }
    }
  }
  // Keeps the loops from passing while checking far fewer days than these years hold.
  EXPECT_GT(checked, 4700);
}

TEST(SqlDateCells, DateTimesReadAsTheirEncodingOnBothSidesOfDayZero) {
  struct Case {
    int Year, Month, Day, Hour, Minute, Second, Millis;
    // The text appended after the seconds; Millis holds the milliseconds expected from it, so
    // ".999999" must read as 999 and ".5" as 500.
    const char* Fraction;
  };
  const Case cases[] = {
      {1899, 12, 29, 6, 0, 0, 0, ""},
      {1899, 12, 30, 0, 0, 0, 0, ""},
      {1899, 12, 30, 23, 59, 59, 999, ".999999"},
      {1899, 12, 31, 12, 0, 0, 500, ".5"},
      {1, 1, 1, 0, 0, 1, 0, ""},
      {9999, 12, 31, 23, 59, 59, 0, ""},
      {2009, 12, 31, 14, 30, 5, 120, ".12"},
      {1600, 2, 29, 1, 2, 3, 4, ".004"},
  };
  for (const Case& c : cases) {
    char text[80];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d%s", c.Year, c.Month, c.Day,
                  c.Hour, c.Minute, c.Second, c.Fraction);
    // Names the text in any failure inside the loop.
    SCOPED_TRACE(text);
    EXPECT_EQ(Cell(ftDateTime, text).ToDateTime(),
              EncodeDateTime(c.Year, c.Month, c.Day, c.Hour, c.Minute, c.Second, c.Millis));
  }
}

TEST(SqlDateCells, DaysAndTimesThatDoNotExistAreRefusedAsTheEncodingRefusesThem) {
  // Each impossible date is refused both alone and followed by a valid time.
  for (const char* text : {"2009-02-29", "1900-02-29", "2009-04-31", "2009-00-10", "2009-13-01",
                           "2009-01-00", "0000-01-01"}) {
    SCOPED_TRACE(text);
    EXPECT_THROW(Cell(ftDate, text), EConvertError);
    EXPECT_THROW(Cell(ftDateTime, std::string(text) + " 10:00:00"), EConvertError);
  }
  // A valid date with one time field just past its range.
  for (const char* text : {"2009-01-01 24:00:00", "2009-01-01 10:60:00", "2009-01-01 10:00:60"}) {
    SCOPED_TRACE(text);
    EXPECT_THROW(Cell(ftDateTime, text), EConvertError);
  }
}

}  // namespace
