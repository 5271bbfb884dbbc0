// Cells in the drivers' text forms turned into variants, and the drivers' parameter reading.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/DateTime.h"
#include "platform/Exceptions.h"
#include "platform/Variant.h"
#include "platform/sql/SqlValues.h"
#include "platform/sql/kit/SqlDriverKit.h"

namespace {

Variant Cell(TFieldType type, const char* text) {
  Variant value;
  CellToVariant(type, text, text != nullptr ? std::strlen(text) : 0, value);
  return value;
}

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
  EXPECT_EQ(money.ToBcd(2).Unscaled, -999999999999999999);
  EXPECT_EQ(money.ToBcd(2).Scale, 2);
  EXPECT_EQ(Cell(ftBCD, "0.0001").ToBcd(4).Unscaled, 1);
  EXPECT_EQ(Cell(ftCurrency, "12.5").Type(), VarType::Currency);
  EXPECT_EQ(Cell(ftCurrency, "12.5").ToCurrency().Scaled, 125000);
  EXPECT_EQ(Cell(ftCurrency, "-922337203685477.5808").ToCurrency().Scaled, INT64_MIN);
}

TEST(SqlValues, BooleanFromTextOrBits) {
  EXPECT_EQ(Cell(ftBoolean, "1").Type(), VarType::Boolean);
  EXPECT_TRUE(Cell(ftBoolean, "1").ToBool());
  EXPECT_FALSE(Cell(ftBoolean, "0").ToBool());
  Variant value;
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
  EXPECT_EQ(Cell(ftDateTime, "1899-12-29 06:00:00").ToDateTime(), -1.25);
  EXPECT_EQ(Cell(ftDateTime, "2009-12-31").ToDateTime(), EncodeDate(2009, 12, 31));

  const Variant stamp = Cell(ftTimeStamp, "2009-12-31 14:30:05.250");
  ASSERT_EQ(stamp.Type(), VarType::SqlTimeStamp);
  const SqlTimeStamp expected{2009, 12, 31, 14, 30, 5, 250};
  EXPECT_EQ(stamp.ToSqlTimeStamp(), expected);

  // MariaDB's zero date is no date.
  EXPECT_TRUE(Cell(ftDate, "0000-00-00").IsNull());
  EXPECT_TRUE(Cell(ftDateTime, "0000-00-00 00:00:00").IsNull());
  EXPECT_TRUE(Cell(ftTimeStamp, "0000-00-00 00:00:00").IsNull());
}

TEST(SqlValues, TextAndBytesUnchanged) {
  const std::string bytes("a\0b\xff", 4);
  Variant value;
  CellToVariant(ftBlob, bytes.data(), bytes.size(), value);
  ASSERT_EQ(value.Type(), VarType::String);
  EXPECT_EQ(value.ToString(), bytes);
  EXPECT_EQ(Cell(ftString, "Grüße 'x' \\ 100%").ToString(), "Grüße 'x' \\ 100%");
  EXPECT_EQ(Cell(ftMemo, "").ToString(), "");
  EXPECT_EQ(Cell(ftMemo, "").Type(), VarType::String);
}

TEST(SqlValues, NullForEveryType) {
  for (TFieldType type : {ftInteger, ftLargeint, ftBoolean, ftFloat, ftFMTBcd, ftDate, ftTime,
                          ftDateTime, ftTimeStamp, ftString, ftMemo, ftBlob}) {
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

TEST(SqlParams, NamesWithoutRegardToCaseFirstLineWins) {
  const SqlParams params({"HOSTNAME = db1 ", "user_name=anna", "PassWord=a=b", "DataBase=Qm",
                          "Port=3407", "hostname=db2", "BlobSize=-1", "no equals sign"});
  EXPECT_EQ(params.Host(), "db1");
  EXPECT_EQ(params.User(), "anna");
  EXPECT_EQ(params.Password(), "a=b");
  EXPECT_EQ(params.Database(), "Qm");
  EXPECT_EQ(params.Port(), 3407u);
  EXPECT_EQ(params.Socket(), "");
  EXPECT_EQ(params.ConnectTimeout(30), 30u);

  const SqlParams spelled(
      {"Server=s", "UID=u", "PWD=p", "DBName=d", "Socket=/x/sock", "ConnectTimeout=5"});
  EXPECT_EQ(spelled.Host(), "s");
  EXPECT_EQ(spelled.User(), "u");
  EXPECT_EQ(spelled.Password(), "p");
  EXPECT_EQ(spelled.Database(), "d");
  EXPECT_EQ(spelled.Socket(), "/x/sock");
  EXPECT_EQ(spelled.ConnectTimeout(30), 5u);
  EXPECT_EQ(SqlParams({"User=x", "User_Name=y"}).User(), "x");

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
