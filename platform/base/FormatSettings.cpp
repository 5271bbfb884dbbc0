/*
 * Holds the German format settings and the text conversions that use them: dates and times to text
 * and back, and integers and floating-point numbers to text and back. MakeGerman builds both the
 * constant GermanFormatSettings and the mutable process-wide FormatSettings, and each conversion
 * takes a settings object as an argument. FormatDateTime hands the value to a DateFormatter, which
 * decodes it once and walks the format string run by run. The string-to-date readers drive a
 * Scanner through ScanDate and ScanTime and succeed only when the whole text is read. The float
 * conversions go through to_chars and from_chars, which ignore the C locale.
 */
#include "platform/base/FormatSettings.h"

#include <atomic>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdlib>

#include "platform/base/Clock.h"
#include "platform/base/Exceptions.h"

namespace {

// Both the constant German settings and the initial process-wide settings start from this. Because
// the AM and PM strings are empty, 'ampm' formats to nothing and ScanTime recognizes only the
// literal AM and PM.
TFormatSettings MakeGerman() {
  TFormatSettings s;
  s.CurrencyFormat = 3;
  s.NegCurrFormat = 8;
  s.ThousandSeparator = '.';
  s.DecimalSeparator = ',';
  s.CurrencyDecimals = 2;
  s.DateSeparator = '.';
  s.TimeSeparator = ':';
  s.ListSeparator = ';';
  s.CurrencyString = "€";
  s.ShortDateFormat = "dd.mm.yyyy";
  s.LongDateFormat = "dddd, d. mmmm yyyy";
  s.TimeAMString = "";
  s.TimePMString = "";
  s.ShortTimeFormat = "hh:nn";
  s.LongTimeFormat = "hh:nn:ss";
  s.ShortMonthNames = {"Jan", "Feb", "Mrz", "Apr", "Mai", "Jun",
                       "Jul", "Aug", "Sep", "Okt", "Nov", "Dez"};
  s.LongMonthNames = {"Januar", "Februar", "März",      "April",   "Mai",      "Juni",
                      "Juli",   "August",  "September", "Oktober", "November", "Dezember"};
  s.ShortDayNames = {"So", "Mo", "Di", "Mi", "Do", "Fr", "Sa"};
  s.LongDayNames = {"Sonntag",    "Montag",  "Dienstag", "Mittwoch",
                    "Donnerstag", "Freitag", "Samstag"};
  // Two-digit years are placed from 50 years before the clock's current year onward; see ScanDate.
  s.TwoDigitYearCenturyWindow = 50;
  return s;
}

// Atomic, so GetSqlDateStyle and SetSqlDateStyle may run on different threads without a lock.
std::atomic<SqlDateStyle>& SqlDateStyleValue() {
  static std::atomic<SqlDateStyle> style{SqlDateStyle::German};
  return style;
}

char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Case-insensitive (ASCII) test whether `text` continues with `word` at `pos`.
bool StartsWithAt(const std::string& text, size_t pos, const char* word) {
  // An empty `word` matches anywhere; Scanner::Word refuses empty words before calling this.
  for (size_t i = 0; word[i] != '\0'; ++i) {
    if (pos + i >= text.size() || Upper(text[pos + i]) != Upper(word[i])) return false;
  }
  return true;
}

// Appends a non-negative number with at least `digits` digits (leading zeros).
void AppendNumber(std::string& out, int value, int digits) {
  // Digits go into the buffer backwards and are copied out in reverse, and ten digits cover any
  // unsigned int. The width is a minimum: 7 with 2 digits gives 07, 2024 with 2 digits gives 2024,
  // and a negative value prints as 0.
  char buffer[12];
  int n = 0;
  unsigned v = value < 0 ? 0u : static_cast<unsigned>(value);
  do {
    buffer[n++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v != 0 && n < 10);
  while (n < digits && n < 10) buffer[n++] = '0';
  while (n > 0) out += buffer[--n];
}

// --- FormatDateTime ------------------------------------------------------------------------

struct DateParts {
  int Year = 0, Month = 0, Day = 0, DayOfWeek = 1;
  int Hour = 0, Minute = 0, Second = 0, MSec = 0;
};

class DateFormatter {
 public:
  // Decodes once for all tokens; a value outside the date range decodes as year, month and day 0
  // and time 00:00.
  DateFormatter(TDateTime value, const TFormatSettings& settings) : settings_(settings) {
    DecodeDate(value, parts_.Year, parts_.Month, parts_.Day);
    DecodeTime(value, parts_.Hour, parts_.Minute, parts_.Second, parts_.MSec);
    parts_.DayOfWeek = DayOfWeek(value);
  }

  // An empty format means 'c'; out_ is cleared so the formatter can format again.
  std::string Format(const std::string& format) {
    out_.clear();
    out_.reserve(32);
    Append(format.empty() ? std::string("c") : format, 0);
    return out_;
  }

 private:
  bool TimeIsZero() const {
    return parts_.Hour == 0 && parts_.Minute == 0 && parts_.Second == 0 && parts_.MSec == 0;
  }

  // Whether an hour at `pos` is followed by an AM/PM specifier (before the next hour).
  static bool Uses12Hours(const std::string& format, size_t pos) {
    // Looks ahead from just after an hour run up to the next hour run, skipping quoted text. For
    // 'hh:nn am/pm' the answer is yes; for 'hh:nn' or 'hh "am/pm"' it is no.
    char quote = 0;
    for (size_t i = pos; i < format.size(); ++i) {
      const char c = format[i];
      if (quote) {
        if (c == quote) quote = 0;
        continue;
      }
      if (c == '"' || c == '\'') {
        quote = c;
      } else if (c == 'h' || c == 'H') {
        return false;
      } else if (c == 'a' || c == 'A') {
        if (StartsWithAt(format, i, "am/pm") || StartsWithAt(format, i, "a/p") ||
            StartsWithAt(format, i, "ampm"))
          return true;
      }
    }
    return false;
  }

  void Append(const std::string& format, int level) {
    // Nested formats (the short date inside "c", ...) go two levels deep at most.
    if (level > 2) return;
    // Remembers the last letter token while ignoring separators, so a month letter that follows an
    // hour becomes minutes.
    char lastToken = ' ';
    size_t i = 0;
    const size_t n = format.size();
    while (i < n) {
      const char starter = format[i];
      char token = Upper(starter);
      if (token >= 'A' && token <= 'Z') {
        // Example: in 'hh:mm' the colon is not a letter, so 'mm' follows H and prints minutes; in
        // 'dd.mm' it prints the month.
        if (token == 'M' && lastToken == 'H') token = 'N';
        lastToken = token;
      }
      // A run is made of the same character exactly as written, so 'Mm' is two runs of one letter
      // each.
      size_t count = 1;
      while (i + count < n && format[i + count] == starter) ++count;
      switch (token) {
        // 'y' or 'yy' give the last two digits (2024 as 24); three letters or more give four
        // digits.
        case 'Y':
          if (count <= 2)
            AppendNumber(out_, parts_.Year % 100, 2);
          else
            AppendNumber(out_, parts_.Year, 4);
          i += count;
          break;
        case 'M':
          // One or two letters give the month number, three the short name, and four or more the
          // long name. Month 0 of an undecodable value prints no name.
          if (count <= 2)
            AppendNumber(out_, parts_.Month, static_cast<int>(count));
          else if (parts_.Month >= 1)
            out_ += count == 3 ? settings_.ShortMonthNames[parts_.Month - 1]
                               : settings_.LongMonthNames[parts_.Month - 1];
          i += count;
          break;
        case 'D':
          // 'ddd' and 'dddd' name the weekday from DayOfWeek, where 1 is Sunday. Five letters
          // insert the short date format and six or more the long one, each one level deeper.
          if (count <= 2)
            AppendNumber(out_, parts_.Day, static_cast<int>(count));
          else if (count == 3)
            out_ += settings_.ShortDayNames[parts_.DayOfWeek - 1];
          else if (count == 4)
            out_ += settings_.LongDayNames[parts_.DayOfWeek - 1];
          else if (count == 5)
            Append(settings_.ShortDateFormat, level + 1);
          else
            Append(settings_.LongDateFormat, level + 1);
          i += count;
          break;
        case 'H': {
          int hour = parts_.Hour;
          // With an AM/PM specifier ahead, the hour runs 12, 1 … 11: 0 becomes 12 and 13 becomes
          // 1.
          if (Uses12Hours(format, i + count)) {
            hour %= 12;
            if (hour == 0) hour = 12;
          }
          AppendNumber(out_, hour, count >= 2 ? 2 : 1);
          i += count;
          break;
        }
        case 'N':
          AppendNumber(out_, parts_.Minute, count >= 2 ? 2 : 1);
          i += count;
          break;
        case 'S':
          AppendNumber(out_, parts_.Second, count >= 2 ? 2 : 1);
          i += count;
          break;
        case 'Z':
          // 'z' and 'zz' print at least one digit and 'zzz' or longer three, so 5 ms prints as 5
          // or 005.
          AppendNumber(out_, parts_.MSec, count <= 2 ? 1 : 3);
          i += count;
          break;
        case 'T':
          // 't' inserts the short time format; 'tt' or longer inserts the long one.
          Append(count == 1 ? settings_.ShortTimeFormat : settings_.LongTimeFormat, level + 1);
          i += count;
          break;
        case 'C':
          // Example with the German settings: 1 February 2024 at midnight gives 01.02.2024, and at
          // 13:05:09 it gives 01.02.2024 13:05:09.
          Append(settings_.ShortDateFormat, level + 1);
          if (!TimeIsZero()) {
            out_ += ' ';
            Append(settings_.LongTimeFormat, level + 1);
          }
          i += count;
          break;
        case 'A': {
          const bool pm = parts_.Hour >= 12;
          // Copies the two letters in the case the format wrote them: 'AM/PM' at 15:00 gives PM.
          if (StartsWithAt(format, i, "am/pm")) {
            const std::string spec = format.substr(pm ? i + 3 : i, 2);
            out_ += spec;
            i += 5;
          } else if (StartsWithAt(format, i, "a/p")) {
            // Copies the single letter: 'a/p' gives a or p.
            out_ += format[pm ? i + 2 : i];
            i += 3;
          } else if (StartsWithAt(format, i, "ampm")) {
            out_ += pm ? settings_.TimePMString : settings_.TimeAMString;
            i += 4;
          } else {
            out_ += starter;
            ++i;
          }
          break;
        }
        case '/':
          // '/' and ':' stand for the settings' separators, so 'dd/mm/yyyy' prints with dots under
          // the German settings.
          out_ += settings_.DateSeparator;
          ++i;
          break;
        case ':':
          out_ += settings_.TimeSeparator;
          ++i;
          break;
        case '"':
        case '\'': {
          // Copies quoted text without its quotes; a quote with no closing partner runs to the end
          // of the format.
          size_t end = format.find(starter, i + 1);
          if (end == std::string::npos) end = n;
          out_.append(format, i + 1, end - i - 1);
          i = end < n ? end + 1 : n;
          break;
        }
        default:
          out_ += starter;
          ++i;
          break;
      }
    }
  }

  const TFormatSettings& settings_;
  DateParts parts_;
  std::string out_;
};

// --- parsing dates and times ---------------------------------------------------------------

enum class DateOrder { MDY, DMY, YMD };

// The first of E, Y, M or D in the short date format fixes the order: 'dd.mm.yyyy' gives DMY, and
// a format with none of them gives MDY.
DateOrder GetDateOrder(const std::string& format) {
  for (char c : format) {
    switch (Upper(c)) {
      case 'E':
      case 'Y':
        return DateOrder::YMD;
      case 'M':
        return DateOrder::MDY;
      case 'D':
        return DateOrder::DMY;
      default:
        break;
    }
  }
  return DateOrder::MDY;
}

// Keeps a reference to the text, so it must not outlive the string it was made for. Its reads skip
// spaces only, not tabs.
class Scanner {
 public:
  explicit Scanner(const std::string& text) : s_(text) {}

  bool AtEnd() const { return pos_ >= s_.size(); }
  size_t Pos() const { return pos_; }
  void SetPos(size_t pos) { pos_ = pos; }

  void SkipBlanks() {
    while (pos_ < s_.size() && s_[pos_] == ' ') ++pos_;
  }

  // Up to four digits, after blanks.
  bool Number(int& value, int& length) {
    SkipBlanks();
    size_t i = pos_;
    int n = 0;
    // Reading stops once the value reaches 1000: '12345' reads 1234 and leaves 5 for the caller's
    // next check to fail on. Leading zeros keep the value low, so '0012' reads 12 with length 4.
    while (i < s_.size() && IsDigit(s_[i]) && n < 1000) {
      n = n * 10 + (s_[i] - '0');
      ++i;
    }
    if (i == pos_) return false;
    // The length is the number of digits read; ScanDate uses it to spot a two-digit year, and
    // ScanTime to scale the fraction.
    length = static_cast<int>(i - pos_);
    pos_ = i;
    value = n;
    return true;
  }

  bool Char(char c) {
    SkipBlanks();
    if (pos_ < s_.size() && s_[pos_] == c) {
      ++pos_;
      return true;
    }
    return false;
  }

  bool Word(const std::string& word) {
    if (word.empty()) return false;
    SkipBlanks();
    if (!StartsWithAt(s_, pos_, word.c_str())) return false;
    pos_ += word.size();
    return true;
  }

 private:
  const std::string& s_;
  size_t pos_ = 0;
};

bool ScanDate(Scanner& sc, const TFormatSettings& settings, TDateTime& value) {
  const DateOrder order = GetDateOrder(settings.ShortDateFormat);
  int n1 = 0, n2 = 0, n3 = 0, l1 = 0, l2 = 0, l3 = 0;
  // A date needs at least two numbers joined by the date separator, e.g. '31.12'.
  if (!(sc.Number(n1, l1) && sc.Char(settings.DateSeparator) && sc.Number(n2, l2))) return false;
  int y = 0, m = 0, d = 0;
  bool withYear = false;
  if (sc.Char(settings.DateSeparator)) {
    // "31.12." is the date without a year, as people write it.
    const size_t before = sc.Pos();
    // A separator with no number after it is taken as the trailing dot of '31.12.', and the
    // position goes back to just after that dot.
    if (sc.Number(n3, l3)) {
      withYear = true;
    } else {
      sc.SetPos(before);
    }
  }
  if (withYear) {
    int yearLength = l3;
    // With DMY order, '31.12.2024' gives day 31, month 12 and year 2024.
    switch (order) {
      case DateOrder::MDY:
        y = n3, m = n1, d = n2;
        break;
      case DateOrder::DMY:
        y = n3, m = n2, d = n1;
        break;
      case DateOrder::YMD:
        y = n1, m = n2, d = n3, yearLength = l1;
        break;
    }
    // Worked example with window 50 in 2024: the base is 1974, so '80' becomes 1980, while '30'
    // becomes 1930, which lies before the base and moves to 2030. With window 0 the year lands in
    // the current century, so '30' is 2030.
    if (yearLength <= 2) {
      const int window = settings.TwoDigitYearCenturyWindow;
      const int centuryBase = YearOf(Now()) - window;
      y += centuryBase / 100 * 100;
      if (window > 0 && y < centuryBase) y += 100;
    }
  } else {
    // A date without a year takes the clock's current year, so tests that fix the clock fix it
    // too. YMD order reads the two numbers as month then day.
    y = YearOf(Now());
    if (order == DateOrder::DMY) {
      d = n1, m = n2;
    } else {
      m = n1, d = n2;
    }
  }
  // Trailing spaces are read here so that the caller's end check succeeds and a time may follow.
  sc.SkipBlanks();
  return TryEncodeDate(y, m, d, value);
}

bool ScanTime(Scanner& sc, const TFormatSettings& settings, TDateTime& value) {
  int baseHour = -1;
  // AM or PM may come before the time as well as after it; the settings' own strings are tried
  // first.
  if (sc.Word(settings.TimeAMString) || sc.Word("AM"))
    baseHour = 0;
  else if (sc.Word(settings.TimePMString) || sc.Word("PM"))
    baseHour = 12;
  int hour = 0, minute = 0, second = 0, msec = 0, length = 0;
  if (!sc.Number(hour, length)) return false;
  if (sc.Char(settings.TimeSeparator)) {
    if (!sc.Number(minute, length)) return false;
    if (sc.Char(settings.TimeSeparator)) {
      if (!sc.Number(second, length)) return false;
      if (sc.Char(settings.DecimalSeparator)) {
        int fraction = 0;
        if (!sc.Number(fraction, length) || length > 3) return false;
        // Fraction digits scale by their count: ',5' is 500 ms, ',05' is 50 ms and ',005' is 5 ms;
        // more than three digits fail.
        msec = fraction * (length == 1 ? 100 : length == 2 ? 10 : 1);
      }
    }
  }
  if (baseHour < 0) {
    if (sc.Word(settings.TimeAMString) || sc.Word("AM"))
      baseHour = 0;
    else if (sc.Word(settings.TimePMString) || sc.Word("PM"))
      baseHour = 12;
  }
  if (baseHour >= 0) {
    // With AM or PM the hour must be 1 to 12: 12 AM gives 0, 12 PM gives 12 and 1 PM gives 13.
    if (hour == 0 || hour > 12) return false;
    if (hour == 12) hour = 0;
    hour += baseHour;
  }
  sc.SkipBlanks();
  return TryEncodeTime(hour, minute, second, msec, value);
}

[[noreturn]] void ThrowConvert(const std::string& text, const char* what) {
  // The message quotes the text and then the German phrase, e.g. 'abc' ist kein gültiger
  // Integerwert.
  throw EConvertError("'" + text + "' " + what);
}

// --- numbers -------------------------------------------------------------------------------

// Parses an integer as the platform does: optional sign, decimal digits or a "$"/"0x"
// hexadecimal number (hexadecimal numbers may use the full unsigned width).
bool ParseInteger(const std::string& text, int64_t& value, bool is64) {
  // Examples: '-$FF' gives -255 and '0x7fffffff' gives 2147483647. An empty text fails, as does a
  // sign, $ or 0x with no digits after it.
  size_t i = 0;
  const size_t n = text.size();
  bool negative = false;
  if (i < n && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  bool hex = false;
  if (i < n && text[i] == '$') {
    hex = true;
    ++i;
  } else if (i + 1 < n && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
    hex = true;
    i += 2;
  }
  if (i >= n) return false;
  uint64_t magnitude = 0;
  if (hex) {
    // Hexadecimal may use the full unsigned width: in 32 bits '$FFFFFFFF' is -1, and '$100000000'
    // fails.
    const uint64_t limit = is64 ? UINT64_MAX : UINT32_MAX;
    for (; i < n; ++i) {
      const char c = text[i];
      int digit;
      if (IsDigit(c))
        digit = c - '0';
      else if (c >= 'a' && c <= 'f')
        digit = c - 'a' + 10;
      else if (c >= 'A' && c <= 'F')
        digit = c - 'A' + 10;
      else
        return false;
      // Refuses a digit that would push magnitude × 16 + digit past the limit; the check comes
      // before the multiplication, so it never wraps.
      if (magnitude > (limit - static_cast<uint64_t>(digit)) / 16) return false;
      magnitude = magnitude * 16 + static_cast<uint64_t>(digit);
    }
    // A hexadecimal number is the bit pattern of the result; the sign negates it.
    const uint64_t bits = negative ? 0ULL - magnitude : magnitude;
    // In 32-bit mode the low 32 bits are read as a signed int, so '-$1' is -1 in both widths.
    value = is64 ? static_cast<int64_t>(bits)
                 : static_cast<int64_t>(static_cast<int32_t>(static_cast<uint32_t>(bits)));
    return true;
  }
  // The decimal limit allows one more for a minus sign: '-2147483648' fits in 32 bits,
  // '2147483648' does not.
  const uint64_t limit = is64 ? (negative ? 9223372036854775808ULL : 9223372036854775807ULL)
                              : (negative ? 2147483648ULL : 2147483647ULL);
  for (; i < n; ++i) {
    const char c = text[i];
    if (!IsDigit(c)) return false;
    const uint64_t digit = static_cast<uint64_t>(c - '0');
    if (magnitude > (limit - digit) / 10) return false;
    magnitude = magnitude * 10 + digit;
  }
  // Negating in unsigned arithmetic keeps -9223372036854775808 representable.
  value = negative ? static_cast<int64_t>(0ULL - magnitude) : static_cast<int64_t>(magnitude);
  return true;
}

}  // namespace

const TFormatSettings& GermanFormatSettings() {
  // C++ initializes a function-local static once, even when the first calls come from several
  // threads at the same time.
  static const TFormatSettings settings = MakeGerman();
  return settings;
}

// Returns the constant German settings, not the mutable FormatSettings(), so changes made there
// never reach callers of this.
const TFormatSettings& UserDefaultFormatSettings() { return GermanFormatSettings(); }

TFormatSettings& FormatSettings() {
  // The process-wide mutable settings, a copy of the German ones that is kept apart from the
  // constant.
  static TFormatSettings settings = MakeGerman();
  return settings;
}

TSysLocale& SysLocale() {
  static TSysLocale locale;
  return locale;
}

SqlDateStyle GetSqlDateStyle() { return SqlDateStyleValue().load(); }
void SetSqlDateStyle(SqlDateStyle style) { SqlDateStyleValue().store(style); }

std::string FormatDateTime(const std::string& format, TDateTime value,
                           const TFormatSettings& settings) {
  DateFormatter formatter(value, settings);
  return formatter.Format(format);
}

std::string DateToStr(TDateTime value, const TFormatSettings& settings) {
  // 'ddddd' is the short date format; below, 'tt' is the long time format, and 'c' is the short
  // date plus the long time unless the time is midnight.
  return FormatDateTime("ddddd", value, settings);
}

std::string TimeToStr(TDateTime value, const TFormatSettings& settings) {
  return FormatDateTime("tt", value, settings);
}

std::string DateTimeToStr(TDateTime value, const TFormatSettings& settings) {
  return FormatDateTime("c", value, settings);
}

bool TryStrToDate(const std::string& text, TDateTime& value, const TFormatSettings& settings) {
  Scanner sc(text);
  TDateTime result = 0;
  // Writes `value` only on success, and only when the whole text, apart from trailing spaces, was
  // read.
  if (!ScanDate(sc, settings, result) || !sc.AtEnd()) return false;
  value = result;
  return true;
}

bool TryStrToTime(const std::string& text, TDateTime& value, const TFormatSettings& settings) {
  Scanner sc(text);
  TDateTime result = 0;
  if (!ScanTime(sc, settings, result) || !sc.AtEnd()) return false;
  value = result;
  return true;
}

bool TryStrToDateTime(const std::string& text, TDateTime& value, const TFormatSettings& settings) {
  Scanner sc(text);
  TDateTime date = 0;
  if (ScanDate(sc, settings, date)) {
    TDateTime time = 0;
    // A date followed by anything else must be followed by a whole time: '31.12.2024 13:05' passes
    // and '31.12.2024 x' fails. A text that is no date is tried as a time alone, such as '13:05'.
    if (!sc.AtEnd() && !(ScanTime(sc, settings, time) && sc.AtEnd())) return false;
    // Joins time and date by the same sign rule as EncodeDateTime.
    value = date < 0 ? date - time : date + time;
    return true;
  }
  return TryStrToTime(text, value, settings);
}

TDateTime StrToDate(const std::string& text, const TFormatSettings& settings) {
  TDateTime value = 0;
  if (!TryStrToDate(text, value, settings)) ThrowConvert(text, "ist kein gültiges Datum");
  return value;
}

TDateTime StrToTime(const std::string& text, const TFormatSettings& settings) {
  TDateTime value = 0;
  if (!TryStrToTime(text, value, settings)) ThrowConvert(text, "ist keine gültige Zeit");
  return value;
}

TDateTime StrToDateTime(const std::string& text, const TFormatSettings& settings) {
  TDateTime value = 0;
  if (!TryStrToDateTime(text, value, settings))
    ThrowConvert(text, "ist kein gültiges Datum und Zeit");
  return value;
}

std::string IntToStr(int64_t value) { return std::to_string(value); }

bool TryStrToInt64(const std::string& text, int64_t& value) {
  int64_t result = 0;
  if (!ParseInteger(text, result, true)) return false;
  value = result;
  return true;
}

bool TryStrToInt(const std::string& text, int32_t& value) {
  int64_t result = 0;
  if (!ParseInteger(text, result, false)) return false;
  // In 32-bit mode ParseInteger keeps the value within int32, so the narrowing cast leaves it
  // unchanged.
  value = static_cast<int32_t>(result);
  return true;
}

int32_t StrToInt(const std::string& text) {
  int32_t value = 0;
  if (!TryStrToInt(text, value)) ThrowConvert(text, "ist kein gültiger Integerwert");
  return value;
}

int64_t StrToInt64(const std::string& text) {
  int64_t value = 0;
  if (!TryStrToInt64(text, value)) ThrowConvert(text, "ist kein gültiger Integerwert");
  return value;
}

int32_t StrToIntDef(const std::string& text, int32_t fallback) {
  int32_t value = 0;
  return TryStrToInt(text, value) ? value : fallback;
}

std::string FloatToStr(double value, const TFormatSettings& settings) {
  if (std::isnan(value)) return "NAN";
  if (std::isinf(value)) return value < 0 ? "-INF" : "INF";
  // Negative zero prints as 0 too.
  if (value == 0) return "0";
  // Fifteen significant digits, correctly rounded, in scientific form: d.dddddddddddddde±x.
  char buffer[64];
  // A precision of 14 after the point gives 15 significant digits, e.g. 1234.5 becomes
  // 1.23450000000000e+03.
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, std::fabs(value),
                                    std::chars_format::scientific, 14);
  const std::string sci(buffer, result.ptr);
  const size_t e = sci.find('e');
  // Drops the point, giving digits 123450000000000 and exponent 3; the trailing zeros then go,
  // leaving 12345.
  std::string digits = sci.substr(0, 1) + sci.substr(2, e - 2);
  const int exponent = std::atoi(sci.c_str() + e + 1);
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();

  std::string out;
  if (value < 0) out += '-';
  // Scientific form from 10^15 on and below 10^-4, as the platform's general format.
  if (exponent >= 15 || exponent < -4) {
    // Examples: 1e15 prints 1E15, 0.00001 prints 1E-5 and 1.5e20 prints 1,5E20.
    out += digits[0];
    if (digits.size() > 1) {
      out += settings.DecimalSeparator;
      out.append(digits, 1, std::string::npos);
    }
    out += 'E';
    out += std::to_string(exponent);
  } else if (exponent < 0) {
    // Example: 0.00012 has exponent -4 and prints 0,00012, with three zeros after the separator.
    out += '0';
    out += settings.DecimalSeparator;
    out.append(static_cast<size_t>(-exponent - 1), '0');
    out += digits;
  } else {
    // Example: 1234.5 has four integer digits and prints 1234,5; 1200 keeps the digits 12 and is
    // padded to 1200.
    const size_t integerDigits = static_cast<size_t>(exponent) + 1;
    if (digits.size() <= integerDigits) {
      out += digits;
      out.append(integerDigits - digits.size(), '0');
    } else {
      out.append(digits, 0, integerDigits);
      out += settings.DecimalSeparator;
      out.append(digits, integerDigits, std::string::npos);
    }
  }
  return out;
}

bool TryStrToFloat(const std::string& text, double& value, const TFormatSettings& settings) {
  // Only spaces are trimmed. The text must be an optional sign, then digits with an optional
  // decimal separator and fraction, then an optional exponent, with no thousand separators.
  size_t begin = 0;
  size_t end = text.size();
  while (begin < end && text[begin] == ' ') ++begin;
  while (end > begin && text[end - 1] == ' ') --end;
  // Rewritten into the C form (point, no plus sign) for the locale-independent reader.
  std::string c;
  size_t i = begin;
  if (i < end && (text[i] == '+' || text[i] == '-')) {
    // A plus sign is dropped because from_chars does not accept one.
    if (text[i] == '-') c += '-';
    ++i;
  }
  size_t mantissaDigits = 0;
  while (i < end && IsDigit(text[i])) c += text[i++], ++mantissaDigits;
  if (i < end && text[i] == settings.DecimalSeparator) {
    c += '.';
    ++i;
    while (i < end && IsDigit(text[i])) c += text[i++], ++mantissaDigits;
  }
  // Needs at least one mantissa digit on either side of the separator: ',5' and '5,' pass, ','
  // fails.
  if (mantissaDigits == 0) return false;
  if (i < end && (text[i] == 'e' || text[i] == 'E')) {
    c += 'e';
    ++i;
    if (i < end && (text[i] == '+' || text[i] == '-')) c += text[i++];
    size_t exponentDigits = 0;
    while (i < end && IsDigit(text[i])) c += text[i++], ++exponentDigits;
    // An 'e' with no exponent digits, as in '1E' or '1E+', fails.
    if (exponentDigits == 0) return false;
  }
  if (i != end) return false;
  double result = 0;
  const auto parsed = std::from_chars(c.data(), c.data() + c.size(), result);
  // A result outside the double range, such as '1E400', makes from_chars report an error, so the
  // parse fails.
  if (parsed.ec != std::errc() || parsed.ptr != c.data() + c.size()) return false;
  value = result;
  return true;
}

double StrToFloat(const std::string& text, const TFormatSettings& settings) {
  double value = 0;
  if (!TryStrToFloat(text, value, settings)) ThrowConvert(text, "ist kein gültiger Gleitkommawert");
  return value;
}
