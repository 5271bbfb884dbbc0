// The SQL Server driver's cell values, from the bytes db-lib hands over to the text forms of the
// driver interface. No server is needed: each case is a byte pattern in db-lib's layout, written
// out by hand (host byte order, little-endian) from the structures of sybdb.h and SQL Server's
// documented value ranges.
#include <gtest/gtest.h>

// db-lib's documented order, sybfront.h before sybdb.h, kept by hand: the formatter would sort
// them.
// clang-format off
#include <sybfront.h>
#include <sybdb.h>
// clang-format on

#include <bit>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "platform/base/Exceptions.h"
#include "platform/sql/freetds/FreeTdsValues.h"

namespace {

using namespace std::string_view_literals;

static_assert(std::endian::native == std::endian::little, "the patterns are little-endian");

// "01 ff" -> the two bytes.
std::string Bytes(std::string_view hex) {
  std::string bytes;
  for (size_t i = 0; i < hex.size(); ++i) {
    if (hex[i] == ' ') continue;
    bytes.push_back(static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
    ++i;
  }
  return bytes;
}

// A decimal comes as db-lib's whole DBNUMERIC structure, so its pattern (precision, scale, sign,
// magnitude) is padded with zero bytes to that size.
std::string Cell(int type, std::string_view hex) {
  std::string bytes = Bytes(hex);
  if ((type == SYBNUMERIC || type == SYBDECIMAL) && bytes.size() < sizeof(DBNUMERIC)) {
    bytes.resize(sizeof(DBNUMERIC), '\0');
  }
  return bytes;
}

std::optional<std::string> Text(int type, std::string_view hex) {
  const std::string cell = Cell(type, hex);
  return TdsValueText(type, reinterpret_cast<const unsigned char*>(cell.data()), cell.size());
}

struct ValueCase {
  const char* what;
  int type;
  const char* bytes;
  std::string_view text;
};

// DBDATETIMEALL: time (8 bytes, units of 10^-7 s), date (4, days from 1900-01-01), offset (2,
// minutes), then time_prec in the low 3 bits and has_time (0x2000), has_date (0x4000).
const ValueCase kValueCases[] = {
    {"tinyint is unsigned", SYBINT1, "ff", "255"},
    {"smallint", SYBINT2, "00 80", "-32768"},
    {"int", SYBINT4, "ff ff ff ff", "-1"},
    {"bigint", SYBINT8, "00 00 00 00 00 00 00 80", "-9223372036854775808"},
    {"nullable tinyint", SYBINTN, "c8", "200"},
    {"nullable smallint", SYBINTN, "fe ff", "-2"},
    {"nullable int", SYBINTN, "40 e2 01 00", "123456"},
    {"nullable bigint", SYBINTN, "ff ff ff ff ff ff ff 7f", "9223372036854775807"},
    {"bit set", SYBBIT, "01", "1"},
    {"bit clear", SYBBITN, "00", "0"},
    {"real keeps its own shortest digits", SYBREAL, "cd cc cc 3d", "0.1"},
    {"float with exponent", SYBFLT8, "8d ed b5 a0 f7 c6 90 be", "-2.5e-07"},
    {"nullable real", SYBFLTN, "00 00 c0 3f", "1.5"},
    {"nullable float", SYBFLTN, "9c 75 00 88 3c e4 37 7e", "1e+300"},

    // MONEY: the high 32 bits first, then the low ones, in ten-thousandths.
    {"money", SYBMONEY, "00 00 00 00 a8 5e bc 00", "1234.5000"},
    {"money minus one", SYBMONEY, "ff ff ff ff f0 d8 ff ff", "-1.0000"},
    {"money smallest step below zero", SYBMONEYN, "ff ff ff ff ff ff ff ff", "-0.0001"},
    {"money high word", SYBMONEY, "01 00 00 00 00 00 00 00", "429496.7296"},
    {"money minimum", SYBMONEY, "00 00 00 80 00 00 00 00", "-922337203685477.5808"},
    {"smallmoney", SYBMONEY4, "78 ec ff ff", "-0.5000"},
    {"smallmoney minimum", SYBMONEY4, "00 00 00 80", "-214748.3648"},
    {"nullable smallmoney", SYBMONEYN, "78 ec ff ff", "-0.5000"},

    // DATETIME: days from 1900-01-01, then ticks of 1/300 s since midnight.
    {"datetime epoch", SYBDATETIME, "00 00 00 00 00 00 00 00", "1900-01-01 00:00:00.000"},
    {"datetime one tick", SYBDATETIME, "00 00 00 00 01 00 00 00", "1900-01-01 00:00:00.003"},
    {"datetime two ticks", SYBDATETIME, "00 00 00 00 02 00 00 00", "1900-01-01 00:00:00.007"},
    {"datetime one second", SYBDATETIME, "00 00 00 00 2c 01 00 00", "1900-01-01 00:00:01.000"},
    {"datetime last tick of a day stays in it", SYBDATETIMN, "f0 9c 00 00 ff 81 8b 01",
     "2009-12-31 23:59:59.997"},
    {"datetime afternoon", SYBDATETIME, "f0 9c 00 00 e0 f3 ee 00", "2009-12-31 14:30:00.000"},
    {"datetime day before 1900", SYBDATETIME, "ff ff ff ff 00 00 00 00", "1899-12-31 00:00:00.000"},
    {"datetime leap day before 1900", SYBDATETIME, "36 54 fe ff 00 00 00 00",
     "1600-02-29 00:00:00.000"},
    {"datetime minimum", SYBDATETIME, "46 2e ff ff 00 00 00 00", "1753-01-01 00:00:00.000"},

    // SMALLDATETIME: unsigned days from 1900-01-01, then minutes since midnight.
    {"smalldatetime epoch", SYBDATETIME4, "00 00 00 00", "1900-01-01 00:00:00"},
    {"smalldatetime maximum", SYBDATETIME4, "ff ff 9f 05", "2079-06-06 23:59:00"},
    {"nullable smalldatetime", SYBDATETIMN, "ff ff 9f 05", "2079-06-06 23:59:00"},

    {"date", SYBMSDATE, "00 00 00 00 00 00 00 00 f0 9c 00 00 00 00 00 40", "2009-12-31"},
    {"date minimum", SYBMSDATE, "00 00 00 00 00 00 00 00 a5 6a f5 ff 00 00 00 40", "0001-01-01"},
    {"date maximum", SYBMSDATE, "00 00 00 00 00 00 00 00 7f 24 2d 00 00 00 00 40", "9999-12-31"},
    {"time(7) last unit of a day", SYBMSTIME, "ff bf 69 2a c9 00 00 00 00 00 00 00 00 00 07 20",
     "23:59:59.9999999"},
    {"time(0)", SYBMSTIME, "00 18 85 76 69 00 00 00 00 00 00 00 00 00 00 20", "12:34:56"},
    {"time(3)", SYBMSTIME, "40 4b 4c 00 00 00 00 00 00 00 00 00 00 00 03 20", "00:00:00.500"},
    {"time finer than its digits keeps them", SYBMSTIME,
     "07 6d ab 00 00 00 00 00 00 00 00 00 00 00 00 20", "00:00:01.1234567"},
    {"datetime2(3)", SYBMSDATETIME2, "b0 a8 b2 89 79 00 00 00 f0 9c 00 00 00 00 03 60",
     "2009-12-31 14:30:00.123"},
    {"datetime2(7) before 1900", SYBMSDATETIME2, "07 6d ab 00 00 00 00 00 fe ff ff ff 00 00 07 60",
     "1899-12-30 00:00:01.1234567"},
    {"datetimeoffset(0) leaves the offset out", SYBMSDATETIMEOFFSET,
     "00 18 85 76 69 00 00 00 f0 9c 00 00 78 00 00 e0", "2009-12-31 12:34:56"},

    // DBNUMERIC: precision, scale, sign (1 negative), magnitude big-endian in the fewest bytes
    // that hold the precision's digits.
    {"decimal(18,2) negative", SYBDECIMAL, "12 02 01 00 00 00 00 00 01 e2 40", "-1234.56"},
    {"decimal(18,2) minimum", SYBDECIMAL, "12 02 01 0d e0 b6 b3 a7 63 ff ff",
     "-9999999999999999.99"},
    {"decimal(18,2) below one", SYBDECIMAL, "12 02 00 00 00 00 00 00 00 00 05", "0.05"},
    {"decimal(18,2) zero signed negative", SYBDECIMAL, "12 02 01 00 00 00 00 00 00 00 00", "0.00"},
    {"numeric(10,4) smallest step below zero", SYBNUMERIC, "0a 04 01 00 00 00 00 01", "-0.0001"},
    {"numeric(9,0) negative", SYBNUMERIC, "09 00 01 00 00 00 07", "-7"},
    {"numeric(5,0) in three bytes", SYBNUMERIC, "05 00 00 01 86 9f", "99999"},
    {"numeric(38,0) maximum", SYBNUMERIC,
     "26 00 00 4b 3b 4c a8 5a 86 c4 7a 09 8a 22 3f ff ff ff ff",
     "99999999999999999999999999999999999999"},
    {"numeric(38,38) half", SYBNUMERIC, "26 26 00 25 9d a6 54 2d 43 62 3d 04 c5 11 20 00 00 00 00",
     "0.50000000000000000000000000000000000000"},

    {"varchar is its bytes", SYBVARCHAR, "c3 a4 00 62", "\xc3\xa4\0b"sv},
    {"binary is its bytes", SYBBINARY, "00 ff", "\0\xff"sv},
};

TEST(FreeTdsValues, GivesEachLayoutInItsTextForm) {
  for (const ValueCase& c : kValueCases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Text(c.type, c.bytes), std::string(c.text));
  }
}

// A cell whose length does not fit its type is refused instead of read past its end, and so is
// a decimal whose precision or scale no server sends.
TEST(FreeTdsValues, RefusesCellsThatDoNotFitTheirType) {
  const struct {
    const char* what;
    int type;
    std::string bytes;
  } cases[] = {
      {"int of two bytes", SYBINT4, Bytes("01 00")},
      {"nullable int of three bytes", SYBINTN, Bytes("01 00 00")},
      {"money of six bytes", SYBMONEY, Bytes("00 00 00 00 00 00")},
      {"datetime of six bytes", SYBDATETIME, Bytes("00 00 00 00 00 00")},
      {"date without its structure", SYBMSDATE, Bytes("f0 9c 00")},
      {"decimal without precision and scale", SYBDECIMAL, Bytes("12")},
      {"decimal(18,2) cut short", SYBDECIMAL, Bytes("12 02 00 00 00 00 00 00 00 00")},
      {"decimal of precision 0", SYBDECIMAL, Cell(SYBDECIMAL, "00 00 00")},
      {"decimal of precision 39", SYBDECIMAL, Cell(SYBDECIMAL, "27 00 00")},
      {"decimal scale above precision", SYBDECIMAL, Cell(SYBDECIMAL, "04 05 00")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_THROW(TdsValueText(c.type, reinterpret_cast<const unsigned char*>(c.bytes.data()),
                              c.bytes.size()),
                 EDatabaseError);
  }
}

TEST(FreeTdsValues, LeavesUniqueIdentifiersToTheLibrary) {
  constexpr int kUniqueIdentifier = 36;  // the server's type code; sybdb.h names none
  EXPECT_EQ(Text(kUniqueIdentifier, "00 11 22 33 44 55 66 77 88 99 aa bb cc dd ee ff"),
            std::nullopt);
}

// The patterns above are written by hand; the bit fields of DBDATETIMEALL are the compiler's to
// place, so their bytes are checked against the structure itself.
TEST(FreeTdsValues, PatternsFollowTheLibrarysStructures) {
  DBDATETIMEALL value{};
  value.time = 12345000000;
  value.date = -1;
  value.offset = 120;
  value.time_prec = 3;
  value.has_time = 1;
  value.has_date = 1;
  std::string bytes(sizeof(value), '\0');
  std::memcpy(bytes.data(), &value, sizeof(value));
  EXPECT_EQ(bytes, Bytes("40 c0 d1 df 02 00 00 00 ff ff ff ff 78 00 03 60"));

  const DBMONEY money{-1, 0xFFFFD8F0u};
  bytes.assign(sizeof(money), '\0');
  std::memcpy(bytes.data(), &money, sizeof(money));
  EXPECT_EQ(bytes, Bytes("ff ff ff ff f0 d8 ff ff"));
}

}  // namespace
