// Format settings and the text conversions of dates, times and numbers.
//
// The process holds one set of format settings (`FormatSettings()`), which every conversion
// without explicit settings uses. German (Germany) settings are built in, so nothing depends on
// the system's locales; they are also the "operating system's user default locale" and the
// process's settings at start. Format strings use the platform's letters: d dd ddd dddd (day),
// m mm mmm mmmm (month), yy yyyy (year), h hh (hour), n nn (minute), s ss (second), z zzz
// (millisecond), "/" the date separator and ":" the time separator of the settings.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "platform/base/DateTime.h"

struct TFormatSettings {
  uint8_t CurrencyFormat = 3;
  uint8_t NegCurrFormat = 8;
  char ThousandSeparator = '.';
  char DecimalSeparator = ',';
  uint8_t CurrencyDecimals = 2;
  char DateSeparator = '.';
  char TimeSeparator = ':';
  char ListSeparator = ';';
  std::string CurrencyString;
  std::string ShortDateFormat;
  std::string LongDateFormat;
  std::string TimeAMString;
  std::string TimePMString;
  std::string ShortTimeFormat;
  std::string LongTimeFormat;
  std::array<std::string, 12> ShortMonthNames;
  std::array<std::string, 12> LongMonthNames;
  std::array<std::string, 7> ShortDayNames;  // Sunday first
  std::array<std::string, 7> LongDayNames;
  uint16_t TwoDigitYearCenturyWindow = 50;
};

// The built-in settings of locale 1031, German (Germany).
const TFormatSettings& GermanFormatSettings();
// The operating system's user default locale: German (Germany) on this platform.
const TFormatSettings& UserDefaultFormatSettings();
// The process-wide settings; German at start.
TFormatSettings& FormatSettings();

// The process's system-locale record (set by the application manager with the German formats).
struct TSysLocale {
  int DefaultLCID = 1031;
  int PriLangID = 7;
  int SubLangID = 1;
  bool FarEast = false;
  bool MiddleEast = false;
};
TSysLocale& SysLocale();

// The form in which dates and times go into SQL text as literals. The connected driver decides:
// the SQL Server driver keeps the German form, the MariaDB driver sets ISO ('2009-12-31',
// '2009-12-31 14:30:00', a time alone '14:30:00'), since MariaDB cannot read German dates.
enum class SqlDateStyle { German, Iso };
SqlDateStyle GetSqlDateStyle();
void SetSqlDateStyle(SqlDateStyle style);

// --- dates and times -------------------------------------------------------------------------
std::string FormatDateTime(const std::string& format, TDateTime value,
                           const TFormatSettings& settings = FormatSettings());
std::string DateToStr(TDateTime value, const TFormatSettings& settings = FormatSettings());
std::string TimeToStr(TDateTime value, const TFormatSettings& settings = FormatSettings());
// The short date, then a blank and the long time when the time of day is not 0.
std::string DateTimeToStr(TDateTime value, const TFormatSettings& settings = FormatSettings());

// Text in the order of the short date format (day.month.year for German); a two-digit year is
// placed by the century window; a missing year is the current one. EConvertError when the text
// is no valid date ("'32.01.2009' ist kein gültiges Datum").
TDateTime StrToDate(const std::string& text, const TFormatSettings& settings = FormatSettings());
TDateTime StrToTime(const std::string& text, const TFormatSettings& settings = FormatSettings());
TDateTime StrToDateTime(const std::string& text,
                        const TFormatSettings& settings = FormatSettings());
bool TryStrToDate(const std::string& text, TDateTime& value,
                  const TFormatSettings& settings = FormatSettings());
bool TryStrToTime(const std::string& text, TDateTime& value,
                  const TFormatSettings& settings = FormatSettings());
bool TryStrToDateTime(const std::string& text, TDateTime& value,
                      const TFormatSettings& settings = FormatSettings());

// --- numbers -------------------------------------------------------------------------------
std::string IntToStr(int64_t value);
// EConvertError "'abc' ist kein gültiger Integerwert"; blanks around the number are refused,
// a leading sign and a "$" or "0x" hexadecimal prefix are accepted as the platform does.
int32_t StrToInt(const std::string& text);
int64_t StrToInt64(const std::string& text);
bool TryStrToInt(const std::string& text, int32_t& value);
bool TryStrToInt64(const std::string& text, int64_t& value);
int32_t StrToIntDef(const std::string& text, int32_t fallback);

// General format with up to 15 significant digits and the settings' decimal separator; no
// thousands separators ("1234,5", "1E20" for large values as the platform writes them).
std::string FloatToStr(double value, const TFormatSettings& settings = FormatSettings());
// Accepts the settings' decimal separator, an exponent and surrounding blanks.
// EConvertError "'abc' ist kein gültiger Gleitkommawert".
double StrToFloat(const std::string& text, const TFormatSettings& settings = FormatSettings());
bool TryStrToFloat(const std::string& text, double& value,
                   const TFormatSettings& settings = FormatSettings());
