#include "platform/sql/freetds/FreeTdsValues.h"

// db-lib's documented order, sybfront.h before sybdb.h, kept by hand: the formatter would sort
// them. Only their type codes and structures are used here.
// clang-format off
#include <sybfront.h>
#include <sybdb.h>
// clang-format on

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "platform/base/Exceptions.h"

namespace {

// The layouts read below, as this library version declares them.
static_assert(sizeof(DBMONEY) == 8 && offsetof(DBMONEY, mnyhigh) == 0);
static_assert(sizeof(DBMONEY4) == 4);
static_assert(sizeof(DBDATETIME) == 8 && offsetof(DBDATETIME, dttime) == 4);
static_assert(sizeof(DBDATETIME4) == 4 && offsetof(DBDATETIME4, minutes) == 2);
static_assert(offsetof(DBDATETIMEALL, date) == 8 && sizeof(DBDATETIMEALL) == 16);
static_assert(offsetof(DBNUMERIC, array) == 2);

constexpr int kDaysFrom1900To1970 = 25567;
constexpr uint64_t kTicksPerSecond = 300;             // DATETIME's time of day
constexpr uint64_t kTimeUnitsPerSecond = 10'000'000;  // the 7-digit time of DBDATETIMEALL
constexpr int kTimeUnitDigits = 7;
constexpr int kMaxDecimalPrecision = 38;

// Bytes of the magnitude of a decimal of each precision: the fewest that hold its largest value
// (10^p - 1), big-endian after the sign byte.
constexpr unsigned char kDecimalBytes[kMaxDecimalPrecision + 1] = {
    0, 1, 1,  2,  2,  3,  3,  3,  4,  4,  5,  5,  5,  6,  6,  7,  7,  8,  8, 8,
    9, 9, 10, 10, 10, 11, 11, 12, 12, 13, 13, 13, 14, 14, 15, 15, 15, 16, 16};

[[noreturn]] void BadLength(int clientType, size_t length) {
  throw EDatabaseError("SQL-Server-Treiber: Wert des Typs " + std::to_string(clientType) +
                       " mit unerwarteter Länge " + std::to_string(length) + ".");
}

template <typename T>
T Load(const unsigned char* data, size_t length, int clientType) {
  if (length != sizeof(T)) BadLength(clientType, length);
  T value;
  std::memcpy(&value, data, sizeof(T));
  return value;
}

template <typename T>
std::string NumberText(T value) {
  char text[64];
  const auto [end, ec] = std::to_chars(text, text + sizeof(text), value);
  return std::string(text, end);
}

void CivilFromDays(int64_t daysSince1970, int64_t& year, unsigned& month, unsigned& day) {
  const int64_t z = daysSince1970 + 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  day = doy - (153 * mp + 2) / 5 + 1;
  month = mp < 10 ? mp + 3 : mp - 9;
  year = static_cast<int64_t>(yoe) + era * 400 + (month <= 2 ? 1 : 0);
}

// Days relative to 1 January 1900; negative before it.
std::string DateText(int64_t daysSince1900) {
  int64_t year = 0;
  unsigned month = 0;
  unsigned day = 0;
  CivilFromDays(daysSince1900 - kDaysFrom1900To1970, year, month, day);
  char text[32];
  std::snprintf(text, sizeof(text), "%04lld-%02u-%02u", static_cast<long long>(year), month, day);
  return text;
}

// `units` of a second since midnight, `perSecond` units per second, the fraction with
// `fractionDigits` digits (`perSecond` is 10^fractionDigits, or 1 without a fraction).
std::string TimeText(uint64_t units, uint64_t perSecond, int fractionDigits) {
  const uint64_t seconds = units / perSecond;
  char text[48];
  int written = std::snprintf(text, sizeof(text), "%02llu:%02llu:%02llu",
                              static_cast<unsigned long long>(seconds / 3600),
                              static_cast<unsigned long long>(seconds / 60 % 60),
                              static_cast<unsigned long long>(seconds % 60));
  if (fractionDigits > 0) {
    written += std::snprintf(text + written, sizeof(text) - static_cast<size_t>(written), ".%0*llu",
                             fractionDigits, static_cast<unsigned long long>(units % perSecond));
  }
  return std::string(text, static_cast<size_t>(written));
}

// A DATETIME: days since 1900 and ticks of 1/300 second since midnight, shown to the millisecond
// as SQL Server shows them (.000, .003, .007); the last tick of a day is .997, never the next day.
std::string DateTimeText(const DBDATETIME& value) {
  const uint64_t millis =
      (static_cast<uint64_t>(static_cast<uint32_t>(value.dttime)) * 1000 + kTicksPerSecond / 2) /
      kTicksPerSecond;
  return DateText(value.dtdays) + " " + TimeText(millis, 1000, 3);
}

std::string SmallDateTimeText(const DBDATETIME4& value) {
  return DateText(value.days) + " " + TimeText(uint64_t{value.minutes} * 60, 1, 0);
}

// The time of a DBDATETIMEALL, always in units of 10^-7 s, with the column's digits (time_prec);
// digits the value has beyond them are kept rather than dropped.
std::string TimeOfDayText(const DBDATETIMEALL& value) {
  int digits = value.time_prec;
  uint64_t dropped = 1;
  for (int i = digits; i < kTimeUnitDigits; ++i) dropped *= 10;
  if (value.time % dropped != 0) {
    digits = kTimeUnitDigits;
    dropped = 1;
  }
  return TimeText(value.time / dropped, kTimeUnitsPerSecond / dropped, digits);
}

// A 64-bit integer of ten-thousandths (MONEY, SMALLMONEY) as decimal text with four places.
std::string ScaledText(int64_t value, int scale) {
  const bool negative = value < 0;
  const uint64_t magnitude =
      negative ? static_cast<uint64_t>(-(value + 1)) + 1 : static_cast<uint64_t>(value);
  std::string digits = std::to_string(magnitude);
  if (digits.size() <= static_cast<size_t>(scale)) {
    digits.insert(0, static_cast<size_t>(scale) + 1 - digits.size(), '0');
  }
  digits.insert(digits.size() - static_cast<size_t>(scale), ".");
  return negative ? "-" + digits : digits;
}

std::string MoneyText(const DBMONEY& money) {
  return ScaledText(
      static_cast<int64_t>((uint64_t{static_cast<uint32_t>(money.mnyhigh)} << 32) | money.mnylow),
      4);
}

// A DBNUMERIC: precision, scale, a sign byte (1 negative) and the magnitude big-endian in the
// fewest bytes that hold the precision's digits.
std::string DecimalText(const unsigned char* data, size_t length, int clientType) {
  if (length < 2) BadLength(clientType, length);
  const int precision = data[0];
  const int scale = data[1];
  if (precision < 1 || precision > kMaxDecimalPrecision || scale > precision) {
    throw EDatabaseError("SQL-Server-Treiber: Dezimalwert mit Genauigkeit " +
                         std::to_string(precision) + " und " + std::to_string(scale) +
                         " Nachkommastellen ist ungültig.");
  }
  const size_t bytes = kDecimalBytes[precision];
  if (length < 3 + bytes) BadLength(clientType, length);
  const bool negative = data[2] == 1;
  // Decimal digits, least significant first: multiply by 256 and add each byte.
  std::string digits;
  for (size_t i = 0; i < bytes; ++i) {
    unsigned carry = data[3 + i];
    for (char& digit : digits) {
      const unsigned value = static_cast<unsigned>(digit - '0') * 256 + carry;
      digit = static_cast<char>('0' + value % 10);
      carry = value / 10;
    }
    for (; carry > 0; carry /= 10) digits.push_back(static_cast<char>('0' + carry % 10));
  }
  const bool zero = digits.empty();
  if (digits.size() <= static_cast<size_t>(scale)) {
    digits.append(static_cast<size_t>(scale) + 1 - digits.size(), '0');
  }
  std::string text = negative && !zero ? "-" : "";
  for (size_t i = digits.size(); i-- > 0;) {
    text += digits[i];
    if (i == static_cast<size_t>(scale) && scale > 0) text += '.';
  }
  return text;
}

}  // namespace

std::optional<std::string> TdsValueText(int clientType, const unsigned char* data, size_t length) {
  switch (clientType) {
    case SYBINT1:  // tinyint: 0 to 255
      return NumberText(unsigned{Load<uint8_t>(data, length, clientType)});
    case SYBINT2:
      return NumberText(Load<int16_t>(data, length, clientType));
    case SYBINT4:
      return NumberText(Load<int32_t>(data, length, clientType));
    case SYBINT8:
      return NumberText(Load<int64_t>(data, length, clientType));
    case SYBINTN:
      switch (length) {
        case 1:
          return NumberText(unsigned{data[0]});
        case 2:
          return NumberText(Load<int16_t>(data, length, clientType));
        case 4:
          return NumberText(Load<int32_t>(data, length, clientType));
        default:
          return NumberText(Load<int64_t>(data, length, clientType));
      }
    case SYBBIT:
    case SYBBITN:
      return Load<uint8_t>(data, length, clientType) != 0 ? "1" : "0";
    case SYBREAL:
      return NumberText(Load<float>(data, length, clientType));
    case SYBFLT8:
      return NumberText(Load<double>(data, length, clientType));
    case SYBFLTN:
      if (length == sizeof(float)) return NumberText(Load<float>(data, length, clientType));
      return NumberText(Load<double>(data, length, clientType));
    case SYBMONEY4:
      return ScaledText(Load<DBMONEY4>(data, length, clientType).mny4, 4);
    case SYBMONEY:
    case SYBMONEYN:
      if (length == sizeof(DBMONEY4)) {
        return ScaledText(Load<DBMONEY4>(data, length, clientType).mny4, 4);
      }
      return MoneyText(Load<DBMONEY>(data, length, clientType));
    case SYBDATETIME4:
      return SmallDateTimeText(Load<DBDATETIME4>(data, length, clientType));
    case SYBDATETIME:
    case SYBDATETIMN:
      if (length == sizeof(DBDATETIME4)) {
        return SmallDateTimeText(Load<DBDATETIME4>(data, length, clientType));
      }
      return DateTimeText(Load<DBDATETIME>(data, length, clientType));
    case SYBMSDATE:
      return DateText(Load<DBDATETIMEALL>(data, length, clientType).date);
    case SYBMSTIME:
      return TimeOfDayText(Load<DBDATETIMEALL>(data, length, clientType));
    case SYBMSDATETIME2:
    case SYBMSDATETIMEOFFSET: {
      // The offset has no place in the text form; the date and time are the ones held.
      const DBDATETIMEALL value = Load<DBDATETIMEALL>(data, length, clientType);
      return DateText(value.date) + " " + TimeOfDayText(value);
    }
    case SYBDECIMAL:
    case SYBNUMERIC:
      return DecimalText(data, length, clientType);
    case SYBCHAR:
    case SYBVARCHAR:
    case SYBTEXT:
    case SYBNTEXT:
    case SYBNVARCHAR:
    case SYBIMAGE:
    case SYBBINARY:
    case SYBVARBINARY:
      return std::string(reinterpret_cast<const char*>(data), length);
    default:
      return std::nullopt;
  }
}
