/*
 * Tests the locale-dependent text conversions built on one set of format settings: formatting and
 * parsing of dates and times, integers and floating-point numbers. The default settings are the
 * German ones. Separators, pattern order, month and day names and the two-digit-year window all
 * come from a TFormatSettings value that callers may copy and change per call. The parsing fixture
 * fixes the clock at 15 June 2025, because missing years and two-digit years are resolved against
 * the current date. Failures are checked both as a false result from the Try functions and as the
 * exact German EConvertError message from the throwing functions.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "platform/base/Clock.h"
#include "platform/base/DateTime.h"
#include "platform/base/Exceptions.h"
#include "platform/base/FormatSettings.h"
#include "tests/support/TestHelpers.h"

namespace {

// Pins the default settings field by field, then checks that the user default, the process-wide
// FormatSettings() and SysLocale all agree with them.
TEST(FormatSettings, GermanSettingsOfLocale1031) {
  const TFormatSettings& s = GermanFormatSettings();
  EXPECT_EQ(s.ShortDateFormat, "dd.mm.yyyy");
  EXPECT_EQ(s.LongDateFormat, "dddd, d. mmmm yyyy");
  EXPECT_EQ(s.ShortTimeFormat, "hh:nn");
  EXPECT_EQ(s.LongTimeFormat, "hh:nn:ss");
  EXPECT_EQ(s.DecimalSeparator, ',');
  EXPECT_EQ(s.ThousandSeparator, '.');
  EXPECT_EQ(s.DateSeparator, '.');
  EXPECT_EQ(s.TimeSeparator, ':');
  EXPECT_EQ(s.ListSeparator, ';');
  EXPECT_EQ(s.CurrencyString, "€");
  EXPECT_EQ(s.CurrencyFormat, 3);
  EXPECT_EQ(s.NegCurrFormat, 8);
  EXPECT_EQ(s.CurrencyDecimals, 2);
  EXPECT_EQ(s.TimeAMString, "");
  EXPECT_EQ(s.TimePMString, "");
  EXPECT_EQ(s.TwoDigitYearCenturyWindow, 50);
  const std::array<std::string, 12> longMonths = {"Januar",    "Februar", "März",     "April",
                                                  "Mai",       "Juni",    "Juli",     "August",
                                                  "September", "Oktober", "November", "Dezember"};
  const std::array<std::string, 12> shortMonths = {"Jan", "Feb", "Mrz", "Apr", "Mai", "Jun",
                                                   "Jul", "Aug", "Sep", "Okt", "Nov", "Dez"};
  EXPECT_EQ(s.LongMonthNames, longMonths);
  EXPECT_EQ(s.ShortMonthNames, shortMonths);
  const std::array<std::string, 7> longDays = {"Sonntag",    "Montag",  "Dienstag", "Mittwoch",
                                               "Donnerstag", "Freitag", "Samstag"};
  const std::array<std::string, 7> shortDays = {"So", "Mo", "Di", "Mi", "Do", "Fr", "Sa"};
  EXPECT_EQ(s.LongDayNames, longDays);
  EXPECT_EQ(s.ShortDayNames, shortDays);

  EXPECT_EQ(UserDefaultFormatSettings().ShortDateFormat, "dd.mm.yyyy");
  EXPECT_EQ(FormatSettings().ShortDateFormat, "dd.mm.yyyy");
  EXPECT_EQ(FormatSettings().DecimalSeparator, ',');
  EXPECT_EQ(SysLocale().DefaultLCID, 1031);
}

// The style is global to the process, so the test puts German back at the end. Other tests that
// start from the default would otherwise see Iso.
TEST(FormatSettings, SqlDateStyleIsAProcessSetting) {
  EXPECT_EQ(GetSqlDateStyle(), SqlDateStyle::German);
  SetSqlDateStyle(SqlDateStyle::Iso);
  EXPECT_EQ(GetSqlDateStyle(), SqlDateStyle::Iso);
  SetSqlDateStyle(SqlDateStyle::German);
}

// The value's fields are all different and some are single-digit, so each pattern's padding and
// choice of field is visible in the output. Empty format and "c" both give the short date plus the
// long time. "ddddd" and "dddddd" expand to the short and long date formats. "m" means minutes
// only when an hour specifier came before it, even across quoted text. With am/pm the hour is
// shown on a 12-hour clock.
TEST(FormatDateTime, PatternLetters) {
  // Thursday, 31 December 2009, 14:05:09.007.
  const TDateTime value = EncodeDateTime(2009, 12, 31, 14, 5, 9, 7);
  const struct {
    const char* Format;
    const char* Expected;
  } cases[] = {
      {"dd.mm.yyyy", "31.12.2009"},
      {"d.m.yy", "31.12.09"},
      {"ddd, dddd", "Do, Donnerstag"},
      {"mmm mmmm", "Dez Dezember"},
      {"ddddd", "31.12.2009"},
      {"dddddd", "Donnerstag, 31. Dezember 2009"},
      {"hh:nn:ss", "14:05:09"},
      {"h:n:s", "14:5:9"},
      {"hh:nn:ss.zzz", "14:05:09.007"},
      {"s z", "9 7"},
      {"hh:mm", "14:05"},  // m right after an hour means minutes
      {"hh:mm:ss", "14:05:09"},
      {"hh 'h' mm", "14 h 05"},      // literal text between does not break the rule
      {"mm:ss", "12:09"},            // no hour before: the month
      {"yyyy/mm/dd", "2009.12.31"},  // "/" is the settings' date separator
      {"hh:nn am/pm", "02:05 pm"},
      {"h a/p", "2 p"},
      {"t", "14:05"},
      {"tt", "14:05:09"},
      {"c", "31.12.2009 14:05:09"},
      {"", "31.12.2009 14:05:09"},
      {"\"dd\" dd 'mm' mm", "dd 31 mm 12"},
      {"dd. mmmm yyyy", "31. Dezember 2009"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FormatDateTime(c.Format, value), c.Expected) << "format: " << c.Format;
  }
  // Letters outside quotes are specifiers: text must be quoted.
  EXPECT_EQ(FormatDateTime("\"Stand:\" dd.mm.", value), "Stand: 31.12.");
  // Month names are not ASCII ("März" carries an umlaut), and a four-digit year pattern pads year
  // 5 to 0005.
  EXPECT_EQ(FormatDateTime("mmmm", EncodeDate(2009, 3, 1)), "März");
  EXPECT_EQ(FormatDateTime("dd.mm.yyyy", EncodeDate(5, 1, 2)), "02.01.0005");
  // Hour 0 on the 12-hour clock reads 12 am.
  EXPECT_EQ(FormatDateTime("hh:nn am/pm", EncodeTime(0, 30, 0, 0)), "12:30 am");
}

// In a pattern, "/" and ":" are placeholders for the settings' date and time separators, not
// literal characters. DateToStr uses the settings' ShortDateFormat. DateTimeToStr adds the long
// time "hh:nn:ss" with '-', giving 03-04-05.
TEST(FormatDateTime, SeparatorsComeFromTheGivenSettings) {
  TFormatSettings s = GermanFormatSettings();
  s.DateSeparator = '/';
  s.TimeSeparator = '-';
  s.ShortDateFormat = "yyyy/mm/dd";
  const TDateTime value = EncodeDateTime(2009, 1, 2, 3, 4, 5, 0);
  EXPECT_EQ(FormatDateTime("dd/mm/yyyy hh:nn", value, s), "02/01/2009 03-04");
  EXPECT_EQ(DateToStr(value, s), "2009/01/02");
  EXPECT_EQ(DateTimeToStr(value, s), "2009/01/02 03-04-05");
}

TEST(FormatDateTime, DateAndTimeToStr) {
  EXPECT_EQ(DateToStr(EncodeDate(2009, 12, 31)), "31.12.2009");
  EXPECT_EQ(DateToStr(EncodeDateTime(2009, 12, 31, 14, 0, 0, 0)), "31.12.2009");
  EXPECT_EQ(TimeToStr(EncodeTime(9, 5, 0, 0)), "09:05:00");
  // A value with no time part is written as the date alone, while 0.5 on the zero day still shows
  // 12:00:00.
  EXPECT_EQ(DateTimeToStr(EncodeDate(2009, 12, 31)), "31.12.2009");
  EXPECT_EQ(DateTimeToStr(EncodeDateTime(2009, 12, 31, 14, 30, 0, 0)), "31.12.2009 14:30:00");
  EXPECT_EQ(DateTimeToStr(0.5), "30.12.1899 12:00:00");
  EXPECT_EQ(DateTimeToStr(-1.25), "29.12.1899 06:00:00");
}

class ParseTest : public testing::Test {
 protected:
  // A fixed now of 2025 makes the two-digit year window and the "missing year" rule give the same
  // results on any day the tests run.
  void SetUp() override { SetFixedNow(EncodeDateTime(2025, 6, 15, 10, 0, 0, 0)); }
  void TearDown() override { ResetClock(); }
};

// With a window of 50 and the year 2025, a two-digit year is placed in 1975..2074: 75 becomes
// 1975, 74 becomes 2074. Spaces around parts are accepted.
TEST_F(ParseTest, ValidDates) {
  const struct {
    const char* Text;
    int Y, M, D;
  } cases[] = {
      {"31.12.2009", 2009, 12, 31},
      {"1.2.2009", 2009, 2, 1},
      {"01.02.2009", 2009, 2, 1},
      {" 31.12.2009 ", 2009, 12, 31},
      {"31 . 12 . 2009", 2009, 12, 31},
      {"29.02.2008", 2008, 2, 29},
      {"1.1.0001", 1, 1, 1},
      {"31.12.9999", 9999, 12, 31},
      // Two-digit years: the window of 50 years before the current year (2025) decides.
      {"31.12.09", 2009, 12, 31},
      {"31.12.75", 1975, 12, 31},
      {"31.12.74", 2074, 12, 31},
      {"1.1.0", 2000, 1, 1},
      {"1.1.99", 1999, 1, 1},
      // Three digits are a year as written.
      {"1.1.009", 9, 1, 1},
      // A missing year is the current one.
      {"31.12", 2025, 12, 31},
      {"31.12.", 2025, 12, 31},
      {"1.6", 2025, 6, 1},
  };
  for (const auto& c : cases) {
    TDateTime value = 0;
    EXPECT_TRUE(TryStrToDate(c.Text, value)) << c.Text;
    EXPECT_EQ(value, EncodeDate(c.Y, c.M, c.D)) << c.Text;
    EXPECT_EQ(StrToDate(c.Text), EncodeDate(c.Y, c.M, c.D)) << c.Text;
  }
}

TEST_F(ParseTest, InvalidDates) {
  const char* cases[] = {"32.01.2009",       "29.02.2009", "31.04.2009",  "0.1.2009",
                         "1.13.2009",        "",           "abc",         "31",
                         "31.12.2009 14:00", "31-12-2009", "31..12.2009", "12345.1.2009",
                         "31.12.2009x",      "1.1.10000",  "-1.1.2009",   "31/12/2009"};
  for (const char* text : cases) {
    TDateTime value = 42;
    EXPECT_FALSE(TryStrToDate(text, value)) << text;
    // A failed parse must leave the output variable unchanged. Each text must also throw with the
    // same message wording, quoting the input.
    EXPECT_EQ(value, 42) << text;
    EXPECT_EQ(MessageOf<EConvertError>([&] { StrToDate(text); }),
              std::string("'") + text + "' ist kein gültiges Datum");
  }
}

// With now at 2000 the window is 1950..2049, so 49 and 50 fall on opposite sides of the century. A
// window of 0 switches this off and puts every two-digit year into the current century, so 99
// gives 2099.
TEST_F(ParseTest, CenturyWindowFollowsTheClockAndTheSettings) {
  SetFixedNow(EncodeDate(2000, 1, 1));
  EXPECT_EQ(StrToDate("31.12.49"), EncodeDate(2049, 12, 31));
  EXPECT_EQ(StrToDate("31.12.50"), EncodeDate(1950, 12, 31));
  TFormatSettings s = GermanFormatSettings();
  s.TwoDigitYearCenturyWindow = 0;  // no window: the current century
  EXPECT_EQ(StrToDate("31.12.99", s), EncodeDate(2099, 12, 31));
  EXPECT_EQ(StrToDate("31.12.49", s), EncodeDate(2049, 12, 31));
}

// The order of day, month and year is read from ShortDateFormat and the separator from
// DateSeparator. German input is refused under ISO settings. A US-style date with no year still
// takes 2025 from the clock.
TEST_F(ParseTest, DateOrderFollowsTheShortDateFormat) {
  TFormatSettings iso = GermanFormatSettings();
  iso.ShortDateFormat = "yyyy-mm-dd";
  iso.DateSeparator = '-';
  EXPECT_EQ(StrToDate("2009-12-31", iso), EncodeDate(2009, 12, 31));
  EXPECT_FALSE([&] {
    TDateTime v;
    return TryStrToDate("31.12.2009", v, iso);
  }());
  TFormatSettings us = GermanFormatSettings();
  us.ShortDateFormat = "m/d/yyyy";
  us.DateSeparator = '/';
  EXPECT_EQ(StrToDate("12/31/2009", us), EncodeDate(2009, 12, 31));
  EXPECT_EQ(StrToDate("12/31", us), EncodeDate(2025, 12, 31));
}

// A lone hour is accepted. Digits after the decimal separator are a fraction of a second, so ",25"
// is 250 ms and ",007" is 7 ms, but four digits are refused. AM/PM switches to the 12-hour clock:
// 2 PM is 14, 12 AM is 0, and 13 PM is invalid. A trailing word or a '.' between hour and minute
// makes the whole text fail.
TEST_F(ParseTest, Times) {
  const struct {
    const char* Text;
    int H, N, S, Z;
  } valid[] = {
      {"14:30", 14, 30, 0, 0},
      {"14:30:15", 14, 30, 15, 0},
      {"9:05:00", 9, 5, 0, 0},
      {" 9:05 ", 9, 5, 0, 0},
      {"0:00", 0, 0, 0, 0},
      {"23:59:59", 23, 59, 59, 0},
      {"14", 14, 0, 0, 0},
      {"14:30:15,25", 14, 30, 15, 250},
      {"14:30:15,007", 14, 30, 15, 7},
      {"2:30 PM", 14, 30, 0, 0},
      {"12:00 AM", 0, 0, 0, 0},
  };
  for (const auto& c : valid) {
    EXPECT_EQ(StrToTime(c.Text), EncodeTime(c.H, c.N, c.S, c.Z)) << c.Text;
  }
  const char* invalid[] = {"24:00", "14:60", "14:30:60",  "14:30:",   "abc",
                           "",      "14.30", "14:30 Uhr", "13:00 PM", "14:30:15,1234"};
  for (const char* text : invalid) {
    TDateTime value = 0;
    EXPECT_FALSE(TryStrToTime(text, value)) << text;
    EXPECT_EQ(MessageOf<EConvertError>([&] { StrToTime(text); }),
              std::string("'") + text + "' ist keine gültige Zeit");
  }
}

// A date alone or a time alone is accepted, and a time alone lands on the zero day. Failures
// report a combined message distinct from the date-only and time-only ones.
TEST_F(ParseTest, DatesWithTimes) {
  EXPECT_EQ(StrToDateTime("31.12.2009 14:30"), EncodeDateTime(2009, 12, 31, 14, 30, 0, 0));
  EXPECT_EQ(StrToDateTime("31.12.2009 14:30:15"), EncodeDateTime(2009, 12, 31, 14, 30, 15, 0));
  EXPECT_EQ(StrToDateTime("31.12.2009"), EncodeDate(2009, 12, 31));
  EXPECT_EQ(StrToDateTime("31.12.09 8:00"), EncodeDateTime(2009, 12, 31, 8, 0, 0, 0));
  EXPECT_EQ(StrToDateTime("14:30"), EncodeTime(14, 30, 0, 0));
  EXPECT_EQ(StrToDateTime("29.12.1899 06:00"), -1.25);
  const char* invalid[] = {"31.12.2009 25:00", "32.12.2009 14:00", "31.12.2009 14:00 x", "", "abc"};
  for (const char* text : invalid) {
    EXPECT_EQ(MessageOf<EConvertError>([&] { StrToDateTime(text); }),
              std::string("'") + text + "' ist kein gültiges Datum und Zeit");
  }
}

// Values include a negative serial and a leap day, so the default text form must hold enough to
// rebuild each value exactly.
TEST_F(ParseTest, FormattedValuesReadBack) {
  const TDateTime values[] = {EncodeDate(2009, 12, 31), EncodeDateTime(2009, 12, 31, 14, 30, 15, 0),
                              EncodeDateTime(1899, 12, 29, 6, 0, 0, 0),
                              EncodeDateTime(2008, 2, 29, 23, 59, 59, 0)};
  for (TDateTime value : values) {
    EXPECT_EQ(StrToDateTime(DateTimeToStr(value)), value) << DateTimeToStr(value);
  }
}

// StrToInt takes an optional sign and decimal digits, or hex after "$" or "0x". Hex fills 32 bits,
// so "$FFFFFFFF" reads as -1 while nine hex digits are refused. Decimal text outside the int32
// range is refused rather than wrapped.
TEST(Numbers, IntToStrAndStrToInt) {
  EXPECT_EQ(IntToStr(0), "0");
  EXPECT_EQ(IntToStr(-123), "-123");
  EXPECT_EQ(IntToStr(INT64_MIN), "-9223372036854775808");
  const struct {
    const char* Text;
    int32_t Value;
  } valid[] = {
      {"0", 0},
      {"123", 123},
      {"-123", -123},
      {"+5", 5},
      {"007", 7},
      {"2147483647", 2147483647},
      {"-2147483648", INT32_MIN},
      {"$FF", 255},
      {"0x10", 16},
      {"0XfF", 255},
      {"-$10", -16},
      {"$FFFFFFFF", -1},
  };
  for (const auto& c : valid) {
    EXPECT_EQ(StrToInt(c.Text), c.Value) << c.Text;
    EXPECT_EQ(StrToIntDef(c.Text, 99), c.Value) << c.Text;
  }
  // Unlike float parsing, integer parsing refuses surrounding spaces. A refused text must also
  // leave the output untouched and make StrToIntDef return its default.
  const char* invalid[] = {"abc", "",    " 1",  "1 ",        "2147483648", "-2147483649",
                           "1.5", "1,5", "12a", "-",         "$",          "0x",
                           "$G",  "1e3", "--1", "$100000000"};
  for (const char* text : invalid) {
    int32_t value = 42;
    EXPECT_FALSE(TryStrToInt(text, value)) << text;
    EXPECT_EQ(value, 42);
    EXPECT_EQ(StrToIntDef(text, 99), 99) << text;
    EXPECT_EQ(MessageOf<EConvertError>([&] { StrToInt(text); }),
              std::string("'") + text + "' ist kein gültiger Integerwert");
  }
}

// The 64-bit reader keeps the same hex rule at 64 bits, so sixteen F digits give -1. Decimal text
// one past INT64_MAX is refused.
TEST(Numbers, StrToInt64) {
  EXPECT_EQ(StrToInt64("9223372036854775807"), INT64_MAX);
  EXPECT_EQ(StrToInt64("-9223372036854775808"), INT64_MIN);
  EXPECT_EQ(StrToInt64("2147483648"), 2147483648LL);
  EXPECT_EQ(StrToInt64("$FFFFFFFFFFFFFFFF"), -1);
  EXPECT_EQ(MessageOf<EConvertError>([] { StrToInt64("9223372036854775808"); }),
            "'9223372036854775808' ist kein gültiger Integerwert");
  EXPECT_EQ(MessageOf<EConvertError>([] { StrToInt64("x1"); }),
            "'x1' ist kein gültiger Integerwert");
}

// Output keeps at most fifteen significant digits and drops trailing zeros. The exponent form is
// chosen once the value needs sixteen or more integer digits (999999999999999 stays fixed, 1e15
// switches) or falls below 0.0001 (0.0001 stays fixed, 0.00001 becomes "1E-5"). The exponent is
// written with "E" and no plus sign or leading zeros. Negative zero prints as "0".
TEST(Numbers, FloatToStrGeneralFormat) {
  const struct {
    double Value;
    const char* Expected;
  } cases[] = {
      {1234.5, "1234,5"},
      {0.1, "0,1"},
      {1e20, "1E20"},
      {-0.5, "-0,5"},
      {0, "0"},
      {-0.0, "0"},
      {1, "1"},
      {100, "100"},
      {-1234567.125, "-1234567,125"},
      {1.0 / 3, "0,333333333333333"},
      {2.0 / 3, "0,666666666666667"},
      {0.1 + 0.2, "0,3"},  // fifteen digits hide the binary noise
      {123456789012345.0, "123456789012345"},
      {999999999999999.0, "999999999999999"},
      {1e15, "1E15"},
      {1234567890123456.0, "1,23456789012346E15"},
      {0.0001, "0,0001"},
      {0.00012345, "0,00012345"},
      {0.00001, "1E-5"},
      {-1.5e-7, "-1,5E-7"},
      {1.7976931348623157e308, "1,79769313486232E308"},
      {9.9999999999999999e14, "1E15"},  // rounding up to the sixteenth digit
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FloatToStr(c.Value), c.Expected) << c.Expected;
  }
  TFormatSettings point = GermanFormatSettings();
  point.DecimalSeparator = '.';
  EXPECT_EQ(FloatToStr(1234.5, point), "1234.5");
  EXPECT_EQ(FloatToStr(1.5e-7, point), "1.5E-7");
}

// Surrounding spaces are trimmed, and a separator with no digits on one side is fine (",5", "5,").
// Only the settings' decimal separator is allowed, so "1.5" fails in German settings and thousands
// separators are refused. A value beyond the double range ("1e400") is refused rather than turned
// into infinity.
TEST(Numbers, StrToFloat) {
  const struct {
    const char* Text;
    double Value;
  } valid[] = {
      {"1234,5", 1234.5}, {" 1,5 ", 1.5},     {"-0,5", -0.5}, {"+3", 3},
      {"1E20", 1e20},     {"1,5e-3", 1.5e-3}, {",5", 0.5},    {"5,", 5},
      {"0", 0},           {"1e+2", 100},      {"007", 7},
  };
  for (const auto& c : valid) {
    EXPECT_EQ(StrToFloat(c.Text), c.Value) << c.Text;
  }
  const char* invalid[] = {"abc", "",        " ",   ",",   "1.5",  "1,5,5", "1E",
                           "1e+", "1.000,5", "--1", "1 5", "1,5x", "1e400"};
  for (const char* text : invalid) {
    double value = 42;
    EXPECT_FALSE(TryStrToFloat(text, value)) << text;
    EXPECT_EQ(value, 42);
    EXPECT_EQ(MessageOf<EConvertError>([&] { StrToFloat(text); }),
              std::string("'") + text + "' ist kein gültiger Gleitkommawert");
  }
  TFormatSettings point = GermanFormatSettings();
  point.DecimalSeparator = '.';
  EXPECT_EQ(StrToFloat("1.5", point), 1.5);
  EXPECT_THROW(StrToFloat("1,5", point), EConvertError);
}

// Every value here has at most fifteen significant digits, so FloatToStr's fifteen-digit output
// reads back to the identical double.
TEST(Numbers, FloatTextRoundTrips) {
  const double values[] = {0.1, 1234.5678, -98765.4321, 1e-3, 3.14159265358979, 1e100, 42};
  for (double v : values) {
    EXPECT_EQ(StrToFloat(FloatToStr(v)), v) << FloatToStr(v);
  }
}

}  // namespace
