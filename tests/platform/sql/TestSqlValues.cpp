// Cells in the drivers' text forms turned into variants, and the drivers' parameter reading.
#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "platform/base/DateTime.h"
#include "platform/base/Exceptions.h"
#include "platform/base/Variant.h"
#include "platform/dataset/CompactRow.h"
#include "platform/sql/SqlValues.h"
#include "platform/sql/kit/SqlDriverKit.h"

namespace {

// Converts a nul-terminated text with CellToVariant, taking its length from strlen; a null pointer
// passes length 0 and stands for a SQL NULL, as NullForEveryType checks.
Variant Cell(TFieldType type, const char* text) {
  Variant value;
  CellToVariant(type, text, text != nullptr ? std::strlen(text) : 0, value);
  return value;
}

// The variant kind follows the field type: ftLargeint gives Int64 even for "7", and ftFMTBcd,
// ftBCD and ftCurrency keep an exact decimal in place of a double.
TEST(SqlValues, NumbersKeepTheirKindAndExactValue) {
  EXPECT_EQ(Cell(ftInteger, "-2147483648").Type(), VarType::Integer);
  EXPECT_EQ(Cell(ftInteger, "-2147483648").ToInt(), INT32_MIN);
  EXPECT_EQ(Cell(ftSmallint, "255").ToInt(), 255);
  EXPECT_EQ(Cell(ftWord, "65535").ToInt(), 65535);
  EXPECT_EQ(Cell(ftLargeint, "7").Type(), VarType::Int64);
  EXPECT_EQ(Cell(ftLargeint, "-9223372036854775808").ToInt64(), INT64_MIN);
  EXPECT_EQ(Cell(ftFloat, "0.1").Type(), VarType::Double);
  EXPECT_EQ(Cell(ftFloat, "0.1").ToDouble(), 0.1);
  EXPECT_EQ(Cell(ftFloat, "-2.5e-07").ToDouble(), -2.5e-07);
  EXPECT_EQ(Cell(ftFloat, "1.7976931348623157e308").ToDouble(), 1.7976931348623157e308);

  const Variant money = Cell(ftFMTBcd, "-9999999999999999.99");
  ASSERT_EQ(money.Type(), VarType::Bcd);
  // At scale 2, -9999999999999999.99 is held as the 18-digit unscaled integer -999999999999999999.
  EXPECT_EQ(money.ToBcd(2).Unscaled, -999999999999999999);
  EXPECT_EQ(money.ToBcd(2).Scale, 2);
  EXPECT_EQ(Cell(ftBCD, "0.0001").ToBcd(4).Unscaled, 1);
  EXPECT_EQ(Cell(ftCurrency, "12.5").Type(), VarType::Currency);
  // Currency is scaled by 10000: 12.5 gives 125000, and -922337203685477.5808 gives
  // -9223372036854775808, exactly INT64_MIN.
  EXPECT_EQ(Cell(ftCurrency, "12.5").ToCurrency().Scaled, 125000);
  EXPECT_EQ(Cell(ftCurrency, "-922337203685477.5808").ToCurrency().Scaled, INT64_MIN);
}

// Integers of up to 18 digits and plain decimals of up to 15 digits are read directly, longer
// ones and other forms by from_chars: both must give the value from_chars gives, bit for bit, at
// the edges between the two ways and at the edges of the kinds, and the same errors.
TEST(SqlValues, NumbersReadDirectlyAreThoseFromCharsGives) {
  // Each row gives a text, its field type, and the kind and value expected; the kind follows the
  // value, so ftInteger "-2147483649" yields Int64, while the 21-character "000000000000000000012"
  // still yields Integer 12.
  const struct {
    const char* Text;
    TFieldType Type;
    VarType Kind;
    int64_t Value;
  } integers[] = {
      {"0", ftInteger, VarType::Integer, 0},
      {"-0", ftInteger, VarType::Integer, 0},
      {"7", ftSmallint, VarType::Integer, 7},
      {"2147483647", ftInteger, VarType::Integer, INT32_MAX},
      {"-2147483649", ftInteger, VarType::Int64, -2147483649LL},
      {"999999999999999999", ftInteger, VarType::Int64, 999999999999999999LL},
      {"-999999999999999999", ftLargeint, VarType::Int64, -999999999999999999LL},
      {"1000000000000000000", ftLargeint, VarType::Int64, 1000000000000000000LL},
      {"9223372036854775807", ftLargeint, VarType::Int64, INT64_MAX},
      {"-9223372036854775808", ftAutoInc, VarType::Int64, INT64_MIN},
      {"000000000000000000012", ftInteger, VarType::Integer, 12},
  };
  for (const auto& c : integers) {
    const Variant value = Cell(c.Type, c.Text);
    EXPECT_EQ(value.Type(), c.Kind) << c.Text;
    EXPECT_EQ(value.ToInt64(), c.Value) << c.Text;
  }
  // Signs alone or doubled, a plus sign, blanks on either side, trailing letters, one past either
  // end of the Int64 range, and a decimal point must all fail under ftLargeint.
  for (const char* bad : {"-", "+1", " 1", "1 ", "1-", "--1", "12a", "9223372036854775808",
                          "-9223372036854775809", "1.0"}) {
    EXPECT_THROW(Cell(ftLargeint, bad), EConvertError) << bad;
  }

  // Decimals of every length around 15 digits, the point at every place, and other forms.
  std::vector<std::string> texts = {"0",     "-0",    "0.0", "-0.000", "1e5",  "1.5E-3",
                                    ".5",    "5.",    "-.5", "1e",     "0.1",  "0.3",
                                    "2.675", "1.005", "-1",  "1.0000", "4.35", "9007199254740993"};
  // Builds digit strings of 1 to 17 digits, each digit '1' + (i*7 + digits) % 9; for 3 digits that
  // gives "429". The point then goes before each digit, giving ".429", "4.29" and "42.9", or is
  // left out for "429", and each form is also added with a minus sign.
  for (int digits = 1; digits <= 17; ++digits) {
    std::string all;
    for (int i = 0; i < digits; ++i) all += static_cast<char>('1' + (i * 7 + digits) % 9);
    for (int point = 0; point <= digits; ++point) {
      std::string text = all;
      if (point < digits) text.insert(static_cast<size_t>(point), ".");
      texts.push_back(text);
      texts.push_back("-" + text);
    }
  }
  for (const std::string& text : texts) {
    double wanted = 0;
    // std::from_chars is the reference: whatever it rejects, or stops short of the end on (for
    // "1e" it stops before the 'e'), CellToVariant must reject too.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), wanted);
    if (error != std::errc() || end != text.data() + text.size()) {
      EXPECT_THROW(Cell(ftFloat, text.c_str()), EConvertError) << text;
      continue;
    }
    const Variant value = Cell(ftFloat, text.c_str());
    ASSERT_EQ(value.Type(), VarType::Double) << text;
    // The bit patterns are compared, not the doubles, so that "-0" must give negative zero and
    // every last bit of rounding must agree.
    EXPECT_EQ(std::bit_cast<uint64_t>(value.ToDouble()), std::bit_cast<uint64_t>(wanted)) << text;
  }
}

TEST(SqlValues, BooleanFromTextOrBits) {
  EXPECT_EQ(Cell(ftBoolean, "1").Type(), VarType::Boolean);
  EXPECT_TRUE(Cell(ftBoolean, "1").ToBool());
  EXPECT_FALSE(Cell(ftBoolean, "0").ToBool());
  Variant value;
  // A bit column arrives as a single raw byte, so the length 1 is passed explicitly; strlen would
  // give 0 for the zero byte.
  const char zeroByte[] = {'\0'};
  const char oneByte[] = {'\1'};
  CellToVariant(ftBoolean, zeroByte, 1, value);
  EXPECT_FALSE(value.ToBool());
  CellToVariant(ftBoolean, oneByte, 1, value);
  EXPECT_TRUE(value.ToBool());
}

TEST(SqlValues, DatesAndTimes) {
  const Variant date = Cell(ftDate, "2009-12-31");
  ASSERT_EQ(date.Type(), VarType::DateTime);
  EXPECT_EQ(date.ToDateTime(), EncodeDate(2009, 12, 31));
  // Dates count days from 1899-12-30, which is day 0.
  EXPECT_EQ(Cell(ftDate, "1899-12-30").ToDateTime(), 0.0);
  EXPECT_EQ(Cell(ftDate, "0001-01-01").ToDateTime(), EncodeDate(1, 1, 1));

  const Variant time = Cell(ftTime, "14:30:00");
  ASSERT_EQ(time.Type(), VarType::DateTime);
  EXPECT_EQ(time.ToDateTime(), EncodeTime(14, 30, 0, 0));
  // Fractions are kept to the millisecond, further digits cut off.
  EXPECT_EQ(Cell(ftTime, "00:00:01.123999").ToDateTime(), EncodeTime(0, 0, 1, 123));
  // A duration beyond a day counts whole days; a negative one is negative.
  EXPECT_DOUBLE_EQ(Cell(ftTime, "36:00:00").ToDateTime(), 1.5);
  EXPECT_DOUBLE_EQ(Cell(ftTime, "-06:00:00").ToDateTime(), -0.25);

  const Variant dateTime = Cell(ftDateTime, "2009-12-31 14:30:05");
  ASSERT_EQ(dateTime.Type(), VarType::DateTime);
  EXPECT_EQ(dateTime.ToDateTime(), EncodeDateTime(2009, 12, 31, 14, 30, 5, 0));
  // Before day 0 the time of day adds to the magnitude: day -1 at 06:00 is -1 - 0.25 = -1.25, not
  // -0.75.
  EXPECT_EQ(Cell(ftDateTime, "1899-12-29 06:00:00").ToDateTime(), -1.25);
  EXPECT_EQ(Cell(ftDateTime, "2009-12-31").ToDateTime(), EncodeDate(2009, 12, 31));

  const Variant stamp = Cell(ftTimeStamp, "2009-12-31 14:30:05.250");
  // A timestamp keeps its fields apart in a SqlTimeStamp, with ".250" as fractions 250, in place
  // of a double.
  ASSERT_EQ(stamp.Type(), VarType::SqlTimeStamp);
  const SqlTimeStamp expected{2009, 12, 31, 14, 30, 5, 250};
  EXPECT_EQ(stamp.ToSqlTimeStamp(), expected);

  // MariaDB's zero date is no date.
  EXPECT_TRUE(Cell(ftDate, "0000-00-00").IsNull());
  EXPECT_TRUE(Cell(ftDateTime, "0000-00-00 00:00:00").IsNull());
  EXPECT_TRUE(Cell(ftTimeStamp, "0000-00-00 00:00:00").IsNull());
}

TEST(SqlValues, TextAndBytesUnchanged) {
  // The blob holds a NUL byte and 0xFF; with its length passed explicitly, all 4 bytes come back
  // as a string.
  const std::string bytes("a\0b\xff", 4);
  Variant value;
  CellToVariant(ftBlob, bytes.data(), bytes.size(), value);
  ASSERT_EQ(value.Type(), VarType::String);
  EXPECT_EQ(value.ToString(), bytes);
  EXPECT_EQ(Cell(ftString, "Grüße 'x' \\ 100%").ToString(), "Grüße 'x' \\ 100%");
  // An empty text is an empty string, not NULL; only a null pointer gives NULL.
  EXPECT_EQ(Cell(ftMemo, "").ToString(), "");
  EXPECT_EQ(Cell(ftMemo, "").Type(), VarType::String);
}

TEST(SqlValues, NullForEveryType) {
  for (TFieldType type : {ftInteger, ftLargeint, ftBoolean, ftFloat, ftFMTBcd, ftDate, ftTime,
                          ftDateTime, ftTimeStamp, ftString, ftMemo, ftBlob}) {
    // The null pointer gives NULL whatever the field type, with the type name in the failure
    // message.
    EXPECT_TRUE(Cell(type, nullptr).IsNull()) << FieldTypeName(type);
  }
}

TEST(SqlValues, MalformedTextIsAConversionError) {
  const struct {
    TFieldType Type;
    const char* Text;
  } cases[] = {
      {ftInteger, "12a"},     {ftInteger, ""},        {ftLargeint, "1.5"},
      {ftFloat, "1,5"},       {ftFMTBcd, "1,50"},     {ftDate, "31.12.2009"},
      {ftDate, "2009-13-01"}, {ftTime, "14:61:00"},   {ftDateTime, "2009-12-31 14"},
      {ftTimeStamp, "x"},     {ftDate, "2009-02-29"},
  };
  for (const auto& c : cases) {
    EXPECT_THROW(Cell(c.Type, c.Text), EConvertError) << FieldTypeName(c.Type) << " " << c.Text;
  }
}

// The table objects' rows take their cells straight into compact rows: every cell gives the
// value it gives as a variant (kind, scale and bits), and a malformed one the same error; so do
// whole rows, into compact rows and into variants.
TEST(SqlValues, CompactCellsAreTheVariantsValues) {
  const struct {
    TFieldType Type;
    const char* Text;
  } cases[] = {
      {ftInteger, "-2147483648"},
      {ftInteger, "2147483648"},  // beyond 32 bits: Int64
      {ftSmallint, "7"},
      {ftLargeint, "7"},
      {ftBoolean, "0"},
      {ftBoolean, "1"},
      {ftFloat, "-2.5e-07"},
      {ftCurrency, "-922337203685477.5808"},
      {ftFMTBcd, "12.50"},
      {ftBCD, "-0.0001"},
      {ftDate, "2009-12-31"},
      {ftDate, "0000-00-00"},
      {ftTime, "-36:00:00.5"},
      {ftDateTime, "1899-12-29 06:00:00"},
      {ftTimeStamp, "2009-12-31 14:30:05.250"},
      {ftTimeStamp, "0000-00-00 00:00:00"},
      {ftString, "Grüße"},
      {ftMemo, ""},
      {ftBlob, nullptr},
      {ftInteger, nullptr},
  };
  // Renders a variant as its kind number and its exact content: a Bcd as unscaled value and scale,
  // a double or date-time in hex float (%a) so that every bit shows, a timestamp field by field,
  // and anything else through ToString.
  const auto exact = [](const Variant& v) {
    std::string text = std::to_string(static_cast<int>(v.Type())) + " ";
    switch (v.Type()) {
      case VarType::Bcd:
        return text + std::to_string(v.ToBcd(-1).Unscaled) + "e-" +
               std::to_string(v.ToBcd(-1).Scale);
      case VarType::Double:
      case VarType::DateTime: {
        const double d = v.Type() == VarType::Double ? v.ToDouble() : v.ToDateTime();
        char buffer[64];
        std::snprintf(buffer, sizeof buffer, "%a", d);
        return text + buffer;
      }
      case VarType::SqlTimeStamp: {
        const SqlTimeStamp t = v.ToSqlTimeStamp();
        for (const int part : {int{t.Year}, int{t.Month}, int{t.Day}, int{t.Hour}, int{t.Minute},
                               int{t.Second}, static_cast<int>(t.Fractions)}) {
          text += std::to_string(part) + ".";
        }
        return text;
      }
      default:
        return text + v.ToString();
    }
  };
  TCompactRow::Builder builder;
  for (const auto& c : cases) {
    const unsigned long length = c.Text != nullptr ? std::strlen(c.Text) : 0;
    // The cells are appended to the builder in the order of the cases, so the width of the
    // finished row equals the number of cases.
    CellToCompact(c.Type, c.Text, length, builder);
  }
  const TCompactRow row = builder.Finish();
  ASSERT_EQ(row.Width(), std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i) {
    const char* text = cases[i].Text != nullptr ? cases[i].Text : "NULL";
    EXPECT_EQ(exact(row.Value(i)), exact(Cell(cases[i].Type, cases[i].Text)))
        << FieldTypeName(cases[i].Type) << " " << text;
  }
  // A malformed cell throws the same EConvertError when it goes into a compact row as when it goes
  // into a variant.
  EXPECT_THROW(CellToCompact(ftDate, "2009-02-29", 10, builder), EConvertError);
  EXPECT_THROW(CellToCompact(ftFMTBcd, "1,50", 4, builder), EConvertError);

  // A whole row at once, written in place: the same values; a failing cell is named.
  std::vector<TFieldType> types;
  std::vector<const char*> data;
  std::vector<unsigned long> lengths;
  size_t textBytes = 0;
  for (const auto& c : cases) {
    types.push_back(c.Type);
    data.push_back(c.Text);
    lengths.push_back(c.Text != nullptr ? std::strlen(c.Text) : 0);
    // The writer's text budget is the sum of each cell's text length plus room for one
    // SqlTimeStamp per cell.
    textBytes += lengths.back() + sizeof(SqlTimeStamp);
  }
  TRowArena arena;
  TCompactRow::Writer writer(arena, static_cast<uint32_t>(types.size()), textBytes);
  size_t index = 0;
  RowToCompact(types, data.data(), lengths.data(), writer, index);
  const TCompactRow written = writer.Finish();
  for (size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(exact(written.Value(i)), exact(row.Value(i))) << i;
  }
  // Each variant starts out holding a text, so that a cell left unwritten, a NULL included, would
  // show up as a mismatch.
  std::vector<Variant> values(types.size(), Variant("vorher"));  // texts are overwritten
  RowToVariants(types, data.data(), lengths.data(), values.data(), index);
  for (size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(exact(values[i]), exact(row.Value(i))) << i;
  }
  // Cell 11 is the zero date; its replacement "2009-02-29" has the same 10 characters, so
  // lengths[11] still fits.
  data[11] = "2009-02-29";
  TCompactRow::Writer failing(arena, static_cast<uint32_t>(types.size()), textBytes);
  EXPECT_THROW(RowToCompact(types, data.data(), lengths.data(), failing, index), EConvertError);
  // After the failure, index names the cell that failed, 11.
  EXPECT_EQ(index, 11u);
  // Reset, so that the index RowToVariants leaves behind on its failure is its own.
  index = 0;
  EXPECT_THROW(RowToVariants(types, data.data(), lengths.data(), values.data(), index),
               EConvertError);
  EXPECT_EQ(index, 11u);
}

TEST(SqlParams, NamesWithoutRegardToCaseFirstLineWins) {
  // Names match regardless of case, values are trimmed, and only the first '=' splits, so the
  // password is "a=b". The later "hostname=db2" loses to the first line, and a line without '=' is
  // skipped without error.
  const SqlParams params({"HOSTNAME = db1 ", "user_name=anna", "PassWord=a=b", "DataBase=Qm",
                          "Port=3407", "hostname=db2", "BlobSize=-1", "no equals sign"});
  EXPECT_EQ(params.Host(), "db1");
  EXPECT_EQ(params.User(), "anna");
  EXPECT_EQ(params.Password(), "a=b");
  EXPECT_EQ(params.Database(), "Qm");
  EXPECT_EQ(params.Port(), 3407u);
  EXPECT_EQ(params.Socket(), "");
  // Without the key, ConnectTimeout returns the default it is given.
  EXPECT_EQ(params.ConnectTimeout(30), 30u);

  // Server, UID, PWD and DBName are accepted as other names for host, user, password and database.
  const SqlParams spelled(
      {"Server=s", "UID=u", "PWD=p", "DBName=d", "Socket=/x/sock", "ConnectTimeout=5"});
  EXPECT_EQ(spelled.Host(), "s");
  EXPECT_EQ(spelled.User(), "u");
  EXPECT_EQ(spelled.Password(), "p");
  EXPECT_EQ(spelled.Database(), "d");
  EXPECT_EQ(spelled.Socket(), "/x/sock");
  EXPECT_EQ(spelled.ConnectTimeout(30), 5u);
  EXPECT_EQ(SqlParams({"User=x", "User_Name=y"}).User(), "x");

  // A port that is not a number, above 65535, or 0 is refused; an empty value, by contrast, gives
  // 0.
  EXPECT_THROW(SqlParams({"Port=abc"}).Port(), EDatabaseError);
  EXPECT_THROW(SqlParams({"Port=70000"}).Port(), EDatabaseError);
  EXPECT_THROW(SqlParams({"Port=0"}).Port(), EDatabaseError);
  EXPECT_EQ(SqlParams({"Port="}).Port(), 0u);
}

TEST(SqlParams, HostWithInstanceAndLocalNames) {
  const struct {
    const char* Value;
    const char* Host;
    const char* Instance;
    bool Local;
  } cases[] = {
      {"srv\\QuMa", "srv", "QuMa", false},  {"srv", "srv", "", false},
      {".", "localhost", "", true},         {"(local)\\QuMa", "localhost", "QuMa", true},
      {"(LOCAL)", "localhost", "", true},   {"", "localhost", "", true},
      {"LocalHost", "localhost", "", true}, {" 10.0.0.5 ", "10.0.0.5", "", false},
  };
  for (const auto& c : cases) {
    const SqlHost host = SplitSqlHost(c.Value);
    EXPECT_EQ(host.Host, c.Host) << c.Value;
    EXPECT_EQ(host.Instance, c.Instance) << c.Value;
    EXPECT_EQ(host.Local, c.Local) << c.Value;
  }
}

}  // namespace
