// The bare MariaDB client of the benchmarks: the physical limit they measure our code against.
//
// A bare client that only counted bytes would do less than any caller needs, so the limit here
// does the least work a caller of rows needs: every value read, numbers and dates turned into
// values (integers, doubles, decimals as unscaled integers with their scale, dates and times as
// day numbers with the time as a fraction of a day), texts taken where they lie. BareValueSum
// folds each value into a checksum; VariantValueSum folds our side's variants the same way, so
// that both sides of a benchmark can be shown to have read the same values.
#pragma once

#include <benchmark/benchmark.h>
#include <mysql.h>

#include <bit>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#include "platform/base/Variant.h"
#include "tests/support/TestDatabase.h"

// A bare connection to `database` of the test server, over TCP as the programs connect, or
// through the server's socket when `viaSocket` is set and the socket is known (as the driver
// library reaches it then). Ends the program when the server refuses.
inline MYSQL* BareConnect(const char* database, bool viaSocket = false) {
  const TestDatabaseFacts& f = GetTestDatabaseFacts();
  MYSQL* mysql = mysql_init(nullptr);
  mysql_optionsv(mysql, MYSQL_SET_CHARSET_NAME, "utf8mb4");
  const bool socket = viaSocket && !f.Socket.empty();
  if (mysql_real_connect(mysql, socket ? "localhost" : f.Host.c_str(), f.User.c_str(),
                         f.Password.c_str(), database, socket ? 0 : f.Port,
                         socket ? f.Socket.c_str() : nullptr, 0) == nullptr) {
    std::fprintf(stderr, "connect: %s\n", mysql_error(mysql));
    std::exit(1);
  }
  return mysql;
}

// One round trip: the statement, its rows fetched and dropped. False, with the benchmark
// skipped with the server's message, when the server refuses it.
inline bool BareRoundTrip(MYSQL* mysql, std::string_view sql, benchmark::State& state) {
  if (mysql_real_query(mysql, sql.data(), sql.size()) != 0) {
    state.SkipWithError(mysql_error(mysql));
    return false;
  }
  if (MYSQL_RES* result = mysql_store_result(mysql)) mysql_free_result(result);
  return true;
}

// --- the values of a row, as a caller needs them -------------------------------------------

// Folds one number into the checksum (order matters, as values come in order).
inline uint64_t MixValue(uint64_t sum, uint64_t value) {
  return (sum ^ value) * 0x100000001b3ull + 0x9e3779b97f4a7c15ull;
}
inline constexpr uint64_t kNullMark = 0x6e756c6cull;
// A text as read: its length and its first and last byte.
inline uint64_t MixText(uint64_t sum, std::string_view text) {
  const uint64_t ends = text.empty() ? 0
                                     : static_cast<unsigned char>(text.front()) * 256u +
                                           static_cast<unsigned char>(text.back());
  return MixValue(sum, text.size() * 65536u + ends);
}
inline uint64_t MixDecimal(uint64_t sum, int64_t unscaled, int scale) {
  return MixValue(MixValue(sum, static_cast<uint64_t>(unscaled)), static_cast<uint64_t>(scale));
}
inline uint64_t MixDouble(uint64_t sum, double value) {
  return MixValue(sum, std::bit_cast<uint64_t>(value));
}

// How the bare client reads a column, by its server type.
enum class BareKind : uint8_t { Integer, Double, Decimal, Date, DateTime, Text };

inline std::vector<BareKind> BareKindsOf(MYSQL_RES* result) {
  std::vector<BareKind> kinds;
  const unsigned count = mysql_num_fields(result);
  const MYSQL_FIELD* fields = mysql_fetch_fields(result);
  for (unsigned i = 0; i < count; ++i) {
    switch (fields[i].type) {
      case MYSQL_TYPE_TINY:
      case MYSQL_TYPE_SHORT:
      case MYSQL_TYPE_INT24:
      case MYSQL_TYPE_LONG:
      case MYSQL_TYPE_LONGLONG:
      case MYSQL_TYPE_YEAR:
        kinds.push_back(BareKind::Integer);
        break;
      case MYSQL_TYPE_FLOAT:
      case MYSQL_TYPE_DOUBLE:
        kinds.push_back(BareKind::Double);
        break;
      case MYSQL_TYPE_DECIMAL:
      case MYSQL_TYPE_NEWDECIMAL:
        kinds.push_back(BareKind::Decimal);
        break;
      case MYSQL_TYPE_DATE:
      case MYSQL_TYPE_NEWDATE:
        kinds.push_back(BareKind::Date);
        break;
      case MYSQL_TYPE_DATETIME:
      case MYSQL_TYPE_DATETIME2:
      case MYSQL_TYPE_TIMESTAMP:
      case MYSQL_TYPE_TIMESTAMP2:
        kinds.push_back(BareKind::DateTime);
        break;
      default:
        kinds.push_back(BareKind::Text);
        break;
    }
  }
  return kinds;
}

namespace bare_detail {

inline int64_t Digits(const char* p, const char* end) {
  int64_t value = 0;
  for (; p < end; ++p) value = value * 10 + (*p - '0');
  return value;
}

// Days since 30 December 1899 (the platform's day 0) of a civil date.
inline int64_t DayNumber(int64_t year, int64_t month, int64_t day) {
  const int64_t y = year - (month <= 2 ? 1 : 0);
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
  return era * 146097 + yoe * 365 + yoe / 4 - yoe / 100 + doy - 693899;
}

// "YYYY-MM-DD", optionally followed by " HH:MM:SS" and a fraction (milliseconds kept).
inline double DateValue(const char* p, unsigned long length) {
  const int64_t days = DayNumber(Digits(p, p + 4), Digits(p + 5, p + 7), Digits(p + 8, p + 10));
  if (length < 19) return static_cast<double>(days);
  int64_t ms =
      ((Digits(p + 11, p + 13) * 60 + Digits(p + 14, p + 16)) * 60 + Digits(p + 17, p + 19)) * 1000;
  if (length > 20) {
    int64_t fraction = 0;
    int digits = 0;
    for (const char* f = p + 20; f < p + length && digits < 3; ++f, ++digits) {
      fraction = fraction * 10 + (*f - '0');
    }
    for (; digits < 3; ++digits) fraction *= 10;
    ms += fraction;
  }
  return static_cast<double>(days) + static_cast<double>(ms) / 86400000.0;
}

}  // namespace bare_detail

// Folds the row's values, each converted by its kind, into `sum`.
inline uint64_t BareValueSum(uint64_t sum, const std::vector<BareKind>& kinds, MYSQL_ROW row,
                             const unsigned long* lengths) {
  for (size_t i = 0; i < kinds.size(); ++i) {
    const char* p = row[i];
    if (p == nullptr) {
      sum = MixValue(sum, kNullMark);
      continue;
    }
    const unsigned long n = lengths[i];
    switch (kinds[i]) {
      case BareKind::Integer: {
        int64_t value = 0;
        std::from_chars(p, p + n, value);
        sum = MixValue(sum, static_cast<uint64_t>(value));
        break;
      }
      case BareKind::Double: {
        double value = 0;
        std::from_chars(p, p + n, value);
        sum = MixDouble(sum, value);
        break;
      }
      case BareKind::Decimal: {
        const bool negative = *p == '-';
        const char* digits = p + (negative ? 1 : 0);
        const char* point = static_cast<const char*>(std::memchr(digits, '.', p + n - digits));
        int64_t value = 0;
        int scale = 0;
        if (point == nullptr) {
          value = bare_detail::Digits(digits, p + n);
        } else {
          scale = static_cast<int>(p + n - point - 1);
          value = bare_detail::Digits(digits, point);
          for (const char* d = point + 1; d < p + n; ++d) value = value * 10 + (*d - '0');
        }
        sum = MixDecimal(sum, negative ? -value : value, scale);
        break;
      }
      case BareKind::Date:
      case BareKind::DateTime:
        sum = MixDouble(sum, bare_detail::DateValue(p, n));
        break;
      case BareKind::Text:
        sum = MixText(sum, std::string_view(p, n));
        break;
    }
  }
  return sum;
}

// Folds one of our values into `sum` the same way.
inline uint64_t VariantValueSum(uint64_t sum, const Variant& value) {
  switch (value.Type()) {
    case VarType::Empty:
    case VarType::Null:
      return MixValue(sum, kNullMark);
    case VarType::Boolean:
    case VarType::Integer:
    case VarType::Int64:
      return MixValue(sum, static_cast<uint64_t>(value.ToInt64()));
    case VarType::Double:
    case VarType::DateTime:
      return MixDouble(sum, value.ToDouble());
    case VarType::Bcd: {
      const Bcd bcd = value.ToBcd(-1);
      return MixDecimal(sum, bcd.Unscaled, bcd.Scale);
    }
    case VarType::Currency:
      return MixDecimal(sum, value.ToCurrency().Scaled, 4);
    case VarType::String:
      return MixText(sum, value.StringRef());
    default:
      return MixText(sum, value.ToString());
  }
}
