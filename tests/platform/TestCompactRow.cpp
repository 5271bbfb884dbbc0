// Compact rows: every kind of value comes back as the same variant (kind, scale and value), null
// apart from the empty text, and a row expands into variants only once, at its first use.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "platform/CompactRow.h"
#include "platform/DataSet.h"

namespace {

// The kind and the exact form of a value: equality of variants compares numbers by value
// (1.5 equals 1.50), which would hide a lost scale.
std::string Exact(const Variant& v) {
  switch (v.Type()) {
    case VarType::Empty:
      return "empty";
    case VarType::Null:
      return "null";
    case VarType::Bcd:
      return "bcd " + std::to_string(v.ToBcd(-1).Unscaled) + "e-" +
             std::to_string(v.ToBcd(-1).Scale);
    case VarType::Double:
    case VarType::DateTime: {
      const double d = v.Type() == VarType::Double ? v.ToDouble() : v.ToDateTime();
      char buffer[64];
      std::snprintf(buffer, sizeof buffer, "%d %a", static_cast<int>(v.Type()), d);
      return buffer;
    }
    case VarType::SqlTimeStamp: {
      const SqlTimeStamp s = v.ToSqlTimeStamp();
      return "stamp " + std::to_string(s.Year) + "-" + std::to_string(s.Month) + "-" +
             std::to_string(s.Day) + " " + std::to_string(s.Hour) + ":" + std::to_string(s.Minute) +
             ":" + std::to_string(s.Second) + "." + std::to_string(s.Fractions);
    }
    default:
      return std::to_string(static_cast<int>(v.Type())) + " [" + v.ToString() + "]";
  }
}

TEST(CompactRow, EveryKindOfValueComesBackExactly) {
  SqlTimeStamp stamp;
  stamp.Year = 2009;
  stamp.Month = 12;
  stamp.Day = 31;
  stamp.Hour = 14;
  stamp.Minute = 30;
  stamp.Second = 5;
  stamp.Fractions = 999;
  const std::vector<Variant> values = {
      Variant(),
      Variant::Null(),
      Variant(""),  // the empty text is no null
      Variant(true),
      Variant(false),
      Variant(std::numeric_limits<int32_t>::min()),
      Variant(int64_t{-9000000000000000001}),
      Variant(-2.5e-7),
      Variant(std::numeric_limits<double>::denorm_min()),
      Variant(Currency{-12345678}),
      Variant(Bcd::Parse("1.50")),  // keeps its two places
      Variant(Bcd::Parse("-0.0001")),
      Variant(Bcd::Parse("123456789012345678")),
      Variant(std::string("Müller\0Lüdenscheidt und ein Text, der länger ist", 48)),
      Variant::FromDateTime(-693593.75),  // the first of January of the year 1, 18:00
      Variant(stamp),
  };
  TCompactRow::Builder builder;
  for (const Variant& v : values) ASSERT_TRUE(builder.Add(v)) << Exact(v);
  const TCompactRow row = builder.Finish();
  ASSERT_EQ(row.Width(), values.size());
  const std::vector<Variant> back = row.Values();
  for (size_t i = 0; i < values.size(); ++i) {
    EXPECT_EQ(Exact(back[i]), Exact(values[i])) << "value " << i;
    EXPECT_EQ(Exact(row.Value(i)), Exact(values[i])) << "value " << i;
  }
  EXPECT_EQ(back[13].StringRef().size(), 48u);

  // The builder starts the next row empty; an empty row is a row.
  const TCompactRow empty = builder.Finish();
  EXPECT_TRUE(empty);
  EXPECT_EQ(empty.Width(), 0u);
  // An array has no compact form.
  EXPECT_FALSE(builder.Add(Variant::Array({Variant(1)})));
}

TEST(CompactRow, ARecordExpandsOnceToItsWidth) {
  TCompactRow::Builder builder;
  builder.Add(Variant(7));
  builder.Add(Variant::Null());
  TRecord record(builder.Finish());
  record.SetWidth(3);  // a calculated field after the two data fields
  std::vector<Variant>& values = record.Values();
  ASSERT_EQ(values.size(), 3u);
  EXPECT_EQ(values[0].ToInt(), 7);
  EXPECT_TRUE(values[1].IsNull());
  EXPECT_TRUE(values[2].IsEmpty());
  // Written values stay: the record does not decode again.
  values[0] = Variant("neu");
  EXPECT_EQ(record.Values()[0].ToString(), "neu");
  EXPECT_EQ(&record.Values(), &values);
  // A copy (the edit buffer) is a row of variants of its own.
  TRecord copy(record);
  copy.Values()[0] = Variant(1);
  EXPECT_EQ(record.Values()[0].ToString(), "neu");
}

}  // namespace
