#include "platform/sql/SqlValues.h"

#include <charconv>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/base/DateTime.h"
#include "platform/base/Exceptions.h"

namespace {

[[noreturn]] void BadValue(std::string_view text, const char* what) {
  throw EConvertError("'" + std::string(text) + "' ist kein gültiger " + what);
}

// Reads digits at `pos`; at least one, at most `maxDigits`.
bool ReadNumber(std::string_view text, size_t& pos, int maxDigits, int64_t& value) {
  const size_t start = pos;
  value = 0;
  while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9' &&
         static_cast<int>(pos - start) < maxDigits) {
    value = value * 10 + (text[pos] - '0');
    ++pos;
  }
  return pos > start;
}

bool Expect(std::string_view text, size_t& pos, char c) {
  if (pos < text.size() && text[pos] == c) {
    ++pos;
    return true;
  }
  return false;
}

// ".ffffff" -> milliseconds (digits after the third are cut off).
bool ReadFraction(std::string_view text, size_t& pos, int& millis) {
  millis = 0;
  if (!Expect(text, pos, '.')) return true;
  int digits = 0;
  const size_t start = pos;
  while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
    if (digits < 3) {
      millis = millis * 10 + (text[pos] - '0');
      ++digits;
    }
    ++pos;
  }
  if (pos == start) return false;
  while (digits < 3) {
    millis *= 10;
    ++digits;
  }
  return true;
}

struct DateParts {
  int64_t Year = 0, Month = 0, Day = 0;
};

// Whether the `count` characters at `at` are digits; their number.
[[gnu::always_inline]] inline bool FixedDigits(std::string_view text, size_t at, size_t count,
                                               int64_t& value) {
  value = 0;
  for (size_t i = at; i < at + count; ++i) {
    const auto digit = static_cast<unsigned char>(text[i] - '0');
    if (digit > 9) return false;
    value = value * 10 + digit;
  }
  return true;
}

bool ReadDate(std::string_view text, size_t& pos, DateParts& d) {
  // The server's own form "YYYY-MM-DD" at fixed places, else digit by digit.
  if (pos == 0 && text.size() >= 10 && text[4] == '-' && text[7] == '-' &&
      FixedDigits(text, 0, 4, d.Year) && FixedDigits(text, 5, 2, d.Month) &&
      FixedDigits(text, 8, 2, d.Day)) {
    pos = 10;
    return true;
  }
  return ReadNumber(text, pos, 4, d.Year) && Expect(text, pos, '-') &&
         ReadNumber(text, pos, 2, d.Month) && Expect(text, pos, '-') &&
         ReadNumber(text, pos, 2, d.Day);
}

struct TimeParts {
  int64_t Hour = 0, Minute = 0, Second = 0;
  int Millis = 0;
};

bool ReadTime(std::string_view text, size_t& pos, TimeParts& t, int maxHourDigits) {
  // "HH:MM:SS" at fixed places (a fraction may follow), else digit by digit.
  if (text.size() >= pos + 8 && text[pos + 2] == ':' && text[pos + 5] == ':' &&
      (text.size() == pos + 8 || text[pos + 8] == '.') && FixedDigits(text, pos, 2, t.Hour) &&
      FixedDigits(text, pos + 3, 2, t.Minute) && FixedDigits(text, pos + 6, 2, t.Second)) {
    pos += 8;
    return ReadFraction(text, pos, t.Millis);
  }
  return ReadNumber(text, pos, maxHourDigits, t.Hour) && Expect(text, pos, ':') &&
         ReadNumber(text, pos, 2, t.Minute) && Expect(text, pos, ':') &&
         ReadNumber(text, pos, 2, t.Second) && ReadFraction(text, pos, t.Millis);
}

// Where the converted values go: a variant (VariantSink), or the next cell of a compact row
// (CompactSink); both get the same kinds of values from the same text.
class VariantSink {
 public:
  explicit VariantSink(Variant& out) : out_(out) {}
  // In place: a row's variants are written again row after row.
  void PutNull() { out_.SetNull(); }
  void PutBool(bool value) { out_.SetBool(value); }
  void PutInteger(int32_t value) { out_.SetInteger(value); }
  void PutInt64(int64_t value) { out_.SetInt64(value); }
  void PutDouble(double value) { out_.SetDouble(value); }
  void PutCurrency(Currency value) { out_.SetCurrency(value); }
  void PutBcd(Bcd value) { out_.SetBcd(value); }
  void PutDateTime(TDateTime value) { out_.SetDateTime(value); }
  void PutTimeStamp(const SqlTimeStamp& value) { out_.SetTimeStamp(value); }
  void PutText(std::string_view text) { out_.SetText(text); }

 private:
  Variant& out_;
};

template <typename Row>
class CompactSink {
 public:
  explicit CompactSink(Row& row) : row_(row) {}
  void PutNull() { row_.AddNull(); }
  void PutBool(bool value) { row_.AddBool(value); }
  void PutInteger(int32_t value) { row_.AddInteger(value); }
  void PutInt64(int64_t value) { row_.AddInt64(value); }
  void PutDouble(double value) { row_.AddDouble(value); }
  void PutCurrency(Currency value) { row_.AddCurrency(value); }
  void PutBcd(Bcd value) {
    // A parsed decimal has at most 18 places: it always has a compact form.
    if (!row_.AddBcd(value)) BadValue(value.ToText(), "Dezimalwert");
  }
  void PutDateTime(TDateTime value) { row_.AddDateTime(value); }
  void PutTimeStamp(const SqlTimeStamp& value) { row_.AddTimeStamp(value); }
  void PutText(std::string_view text) { row_.AddString(text); }

 private:
  Row& row_;
};

// Up to 18 digits cannot overflow and are read directly; longer texts and anything else go
// through from_chars, which finds overflows and faults. Most integers of a result are keys and
// counts of a few digits: the loop is all their cost.
[[gnu::always_inline]] inline int64_t ReadInteger(std::string_view text) {
  const char* at = text.data();
  const char* const end = at + text.size();
  const bool negative = at != end && *at == '-';
  at += negative ? 1 : 0;
  // 1 to 18 digits (an empty text wraps around to a large count).
  if (static_cast<size_t>(end - at) - 1 < 18) {
    uint64_t value = 0;
    do {
      const auto digit = static_cast<unsigned char>(*at - '0');
      if (digit > 9) break;
      value = value * 10 + digit;
    } while (++at != end);
    if (at == end) return negative ? -static_cast<int64_t>(value) : static_cast<int64_t>(value);
  }
  int64_t value = 0;
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || ptr != text.data() + text.size()) BadValue(text, "Integerwert");
  return value;
}

template <typename Sink>
[[gnu::always_inline]] inline void ToInteger(std::string_view text, Sink& out, bool wide) {
  const int64_t value = ReadInteger(text);
  if (!wide && value >= INT32_MIN && value <= INT32_MAX) {
    out.PutInteger(static_cast<int32_t>(value));
  } else {
    out.PutInt64(value);
  }
}

// A plain decimal of at most 15 digits ("1234.5", "-0.25"): its digits as an integer are exact
// in a double, and so is the power of ten, so one division gives the correctly rounded value that
// from_chars would give. False for anything else (an exponent, more digits, no digits).
[[gnu::always_inline]] inline bool ReadShortDecimal(std::string_view text, double& value) {
  static constexpr double kPowers[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                       1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
  const char* at = text.data();
  const char* const end = at + text.size();
  const bool negative = at != end && *at == '-';
  at += negative ? 1 : 0;
  if (end - at > 16) return false;  // 15 digits and a point at most
  uint64_t digits = 0;
  const char* point = nullptr;
  const char* const first = at;
  for (; at != end; ++at) {
    const auto digit = static_cast<unsigned char>(*at - '0');
    if (digit <= 9) {
      digits = digits * 10 + digit;
    } else if (*at == '.' && point == nullptr) {
      point = at;
    } else {
      return false;
    }
  }
  // Digits before the point and, with a point, after it.
  if (point == first || point == end - 1 || at == first) return false;
  const ptrdiff_t places = point == nullptr ? 0 : end - point - 1;
  if ((end - first) - (point == nullptr ? 0 : 1) > 15) return false;
  const double magnitude = static_cast<double>(digits) / kPowers[places];
  value = negative ? -magnitude : magnitude;
  return true;
}

template <typename Sink>
void ToDouble(std::string_view text, Sink& out) {
  double value = 0;
  if (ReadShortDecimal(text, value)) {
    out.PutDouble(value);
    return;
  }
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || ptr != text.data() + text.size()) BadValue(text, "Gleitkommawert");
  out.PutDouble(value);
}

// Currency holds 19 digits, one more than a Bcd: "-922337203685477.5808" is read by hand.
template <typename Sink>
void ToCurrency(std::string_view text, Sink& out) {
  size_t pos = 0;
  const bool negative = Expect(text, pos, '-');
  __int128 scaled = 0;
  int digits = 0;
  while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
    scaled = scaled * 10 + (text[pos++] - '0');
    if (++digits > 19) BadValue(text, "Währungswert");
  }
  int decimals = 0;
  if (Expect(text, pos, '.')) {
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9' && decimals < 4) {
      scaled = scaled * 10 + (text[pos++] - '0');
      ++decimals;
      ++digits;
    }
  }
  if (digits == 0 || pos != text.size()) BadValue(text, "Währungswert");
  for (; decimals < 4; ++decimals) scaled *= 10;
  if (negative) scaled = -scaled;
  if (scaled < INT64_MIN || scaled > INT64_MAX) BadValue(text, "Währungswert");
  out.PutCurrency(Currency{static_cast<int64_t>(scaled)});
}

// The platform's date value (days since 30 December 1899) of a valid calendar date, computed
// here as EncodeDate does, for every date of a result; an invalid date raises EncodeDate's error.
inline TDateTime DateValueOf(const DateParts& d) {
  static constexpr int8_t kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const int64_t year = d.Year;
  const int64_t month = d.Month;
  const bool leap = year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
  if (year < 1 || year > 9999 || month < 1 || month > 12 || d.Day < 1 ||
      d.Day > (month == 2 && leap ? 29 : kDays[month - 1])) {
    return EncodeDate(static_cast<int>(d.Year), static_cast<int>(d.Month), static_cast<int>(d.Day));
  }
  const int64_t y = year - (month <= 2 ? 1 : 0);
  const int64_t era = y / 400;  // y >= 0
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + d.Day - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // Days since 1 March of year 0, less those up to 30 December 1899.
  return static_cast<TDateTime>(era * 146097 + doe - 693899);
}

// The same with the time of day, as EncodeDateTime gives it; an invalid time raises its error.
inline TDateTime DateTimeValueOf(const DateParts& d, const TimeParts& t) {
  const TDateTime date = DateValueOf(d);
  if (t.Hour > 23 || t.Minute > 59 || t.Second > 59) {
    return EncodeDateTime(static_cast<int>(d.Year), static_cast<int>(d.Month),
                          static_cast<int>(d.Day), static_cast<int>(t.Hour),
                          static_cast<int>(t.Minute), static_cast<int>(t.Second), t.Millis);
  }
  const int64_t millis = ((t.Hour * 60 + t.Minute) * 60 + t.Second) * 1000 + t.Millis;
  const TDateTime time = static_cast<double>(millis) / 86400000.0;
  return date < 0 ? date - time : date + time;
}

template <typename Sink>
void ToDate(std::string_view text, Sink& out) {
  size_t pos = 0;
  DateParts d;
  if (!ReadDate(text, pos, d) || pos != text.size()) BadValue(text, "Datumswert");
  if (d.Year == 0 && d.Month == 0 && d.Day == 0) {
    out.PutNull();
    return;
  }
  out.PutDateTime(DateValueOf(d));
}

template <typename Sink>
void ToTime(std::string_view text, Sink& out) {
  size_t pos = 0;
  const bool negative = Expect(text, pos, '-');
  TimeParts t;
  if (!ReadTime(text, pos, t, 4) || pos != text.size() || t.Minute > 59 || t.Second > 59) {
    BadValue(text, "Zeitwert");
  }
  // Hours beyond 23 (a duration) count as whole days, as the platform adds times.
  const int64_t millis = ((t.Hour * 60 + t.Minute) * 60 + t.Second) * 1000 + t.Millis;
  const double value = static_cast<double>(millis) / 86400000.0;
  out.PutDateTime(negative ? -value : value);
}

template <typename Sink>
void ToDateTime(std::string_view text, Sink& out, bool timeStamp) {
  size_t pos = 0;
  DateParts d;
  TimeParts t;
  bool ok = ReadDate(text, pos, d);
  if (ok && pos < text.size())
    ok = (Expect(text, pos, ' ') || Expect(text, pos, 'T')) && ReadTime(text, pos, t, 2);
  if (!ok || pos != text.size()) BadValue(text, "Datums- und Zeitwert");
  if (d.Year == 0 && d.Month == 0 && d.Day == 0) {
    out.PutNull();
    return;
  }
  if (timeStamp) {
    SqlTimeStamp ts;
    ts.Year = static_cast<int16_t>(d.Year);
    ts.Month = static_cast<uint16_t>(d.Month);
    ts.Day = static_cast<uint16_t>(d.Day);
    ts.Hour = static_cast<uint16_t>(t.Hour);
    ts.Minute = static_cast<uint16_t>(t.Minute);
    ts.Second = static_cast<uint16_t>(t.Second);
    ts.Fractions = static_cast<uint32_t>(t.Millis);
    out.PutTimeStamp(ts);
    return;
  }
  out.PutDateTime(DateTimeValueOf(d, t));
}

template <typename Sink>
void ToBoolean(std::string_view text, Sink& out) {
  bool value = false;
  if (text != "0") {
    for (char c : text) {
      if (c != '\0') {
        value = true;
        break;
      }
    }
  }
  out.PutBool(value);
}

// Inlined into the loops over a row's cells: the switch is the loop's body.
template <typename Sink>
[[gnu::always_inline]] inline void ConvertCell(TFieldType type, const char* data,
                                               unsigned long length, Sink& out) {
  if (data == nullptr) {
    out.PutNull();
    return;
  }
  const std::string_view text(data, length);
  switch (type) {
    case ftSmallint:
    case ftInteger:
    case ftWord:
    case ftAutoInc:
      ToInteger(text, out, false);
      return;
    case ftLargeint:
      ToInteger(text, out, true);
      return;
    case ftBoolean:
      ToBoolean(text, out);
      return;
    case ftFloat:
      ToDouble(text, out);
      return;
    case ftCurrency:
      ToCurrency(text, out);
      return;
    case ftBCD:
    case ftFMTBcd:
      out.PutBcd(Bcd::Parse(text));
      return;
    case ftDate:
      ToDate(text, out);
      return;
    case ftTime:
      ToTime(text, out);
      return;
    case ftDateTime:
      ToDateTime(text, out, false);
      return;
    case ftTimeStamp:
      ToDateTime(text, out, true);
      return;
    default:
      out.PutText(text);
      return;
  }
}

}  // namespace

void CellToVariant(TFieldType type, const char* data, unsigned long length, Variant& out) {
  VariantSink sink(out);
  ConvertCell(type, data, length, sink);
}

void RowToVariants(const std::vector<TFieldType>& types, const char* const* data,
                   const unsigned long* lengths, Variant* values, size_t& index) {
  for (index = 0; index < types.size(); ++index) {
    VariantSink sink(values[index]);
    ConvertCell(types[index], data[index], lengths[index], sink);
  }
}

void CellToCompact(TFieldType type, const char* data, unsigned long length,
                   TCompactRow::Builder& row) {
  CompactSink sink(row);
  ConvertCell(type, data, length, sink);
}

void RowToCompact(const std::vector<TFieldType>& types, const char* const* data,
                  const unsigned long* lengths, TCompactRow::Writer& row, size_t& index) {
  // The row's bytes may be any object to the compiler: the loop's own values, the writer's place
  // included, stay in registers, and the failed cell's number is told only on a failure.
  TCompactRow::Writer::Local local(row);
  CompactSink sink(local);
  const TFieldType* const type = types.data();
  const size_t count = types.size();
  size_t i = 0;
  try {
    for (; i < count; ++i) ConvertCell(type[i], data[i], lengths[i], sink);
  } catch (...) {
    index = i;
    throw;
  }
  local.Done();
  index = count;
}
