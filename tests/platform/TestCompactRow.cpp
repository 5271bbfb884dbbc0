// Compact rows: every kind of value comes back as the same variant (kind, scale and value), null
// apart from the empty text, and a row expands into variants only once, at its first use; rows
// in an arena and records in a row store stay where they were put.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "platform/dataset/CompactRow.h"
#include "platform/dataset/DataSet.h"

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
    // Decoded into a variant that held a text or a number before: nothing of that stays.
    Variant text("ein Text, der vorher in der Variante stand");
    row.ValueInto(i, text);
    EXPECT_EQ(Exact(text), Exact(values[i])) << "value " << i << " over a text";
    Variant number(int64_t{42});
    row.ValueInto(i, number);
    EXPECT_EQ(Exact(number), Exact(values[i])) << "value " << i << " over a number";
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

// Rows of many sizes, some larger than any block, in an arena: each reads as the same row built
// in memory of its own, also after the arena has moved.
TEST(CompactRow, RowsInAnArenaReadAsRowsOfTheirOwn) {
  TRowArena arena;
  TCompactRow::Builder builder;
  std::vector<TCompactRow> inArena;
  std::vector<TCompactRow> own;
  for (int i = 0; i < 3000; ++i) {
    const size_t textSize = i == 1500 ? (size_t{3} << 20) : static_cast<size_t>(i % 97);
    const std::string text(textSize, static_cast<char>('a' + i % 26));
    for (int pass = 0; pass < 2; ++pass) {
      builder.AddInteger(i);
      builder.AddString(text);
      if (i % 3 == 0) builder.AddNull();
      ASSERT_TRUE(builder.AddBcd(Bcd{-i, i % 5}));
      if (pass == 0) {
        inArena.push_back(builder.Finish(arena));
      } else {
        own.push_back(builder.Finish());
      }
    }
  }
  const TRowArena moved = std::move(arena);
  for (size_t i = 0; i < own.size(); ++i) {
    ASSERT_EQ(inArena[i].Width(), own[i].Width()) << i;
    for (size_t k = 0; k < own[i].Width(); ++k) {
      ASSERT_EQ(Exact(inArena[i].Value(k)), Exact(own[i].Value(k))) << i << " " << k;
    }
  }
  // A moved row takes the bytes with it.
  TCompactRow taken = std::move(inArena[7]);
  EXPECT_FALSE(inArena[7]);
  EXPECT_EQ(taken.Value(0).ToInt(), 7);
}

// A copy owns its bytes: it reads the same values after the arena of its original went, and
// no row copies as no row.
TEST(CompactRow, ACopyOutlivesTheArenaOfItsOriginal) {
  TCompactRow::Builder builder;
  std::vector<TCompactRow> copies;
  std::vector<TCompactRow> own;
  {
    TRowArena arena;
    for (int i = 0; i < 3; ++i) {
      const std::string text(static_cast<size_t>(40 * i), static_cast<char>('a' + i));
      for (int pass = 0; pass < 2; ++pass) {
        builder.AddInteger(i);
        builder.AddString(text);
        builder.AddNull();
        ASSERT_TRUE(builder.AddBcd(Bcd{-i, i}));
        if (pass == 0) {
          copies.push_back(builder.Finish(arena).Copy());
        } else {
          own.push_back(builder.Finish());
        }
      }
    }
  }
  for (size_t i = 0; i < own.size(); ++i) {
    ASSERT_EQ(copies[i].Width(), own[i].Width()) << i;
    for (size_t k = 0; k < own[i].Width(); ++k) {
      EXPECT_EQ(Exact(copies[i].Value(k)), Exact(own[i].Value(k))) << i << " " << k;
    }
  }
  EXPECT_FALSE(TCompactRow().Copy());
}

// The writer puts a row straight into the arena: the same row as the builder's, the unused
// part of its bound left to the next row, and no value beyond its width or its bound.
TEST(CompactRow, AWriterWritesTheBuildersRowInPlace) {
  TRowArena arena;
  std::vector<TCompactRow> written;
  for (int i = 0; i < 500; ++i) {
    TCompactRow::Writer writer(arena, 4, 1000);
    writer.AddInt64(-i);
    writer.AddString(std::string(static_cast<size_t>(i % 50), 'w'));
    writer.AddTimeStamp(SqlTimeStamp{2009, 12, 31, 14, 30, 5, static_cast<uint32_t>(i)});
    writer.AddNull();
    written.push_back(writer.Finish());
  }
  TCompactRow::Builder builder;
  for (int i = 0; i < 500; ++i) {
    builder.AddInt64(-i);
    builder.AddString(std::string(static_cast<size_t>(i % 50), 'w'));
    builder.AddTimeStamp(SqlTimeStamp{2009, 12, 31, 14, 30, 5, static_cast<uint32_t>(i)});
    builder.AddNull();
    const TCompactRow own = builder.Finish();
    ASSERT_EQ(written[i].Width(), 4u);
    for (size_t k = 0; k < 4; ++k) ASSERT_EQ(Exact(written[i].Value(k)), Exact(own.Value(k)));
  }

  TCompactRow::Writer full(arena, 1, 4);
  EXPECT_THROW(full.AddString("fünf"), EListError);  // beyond the bound of the texts
  full.AddString("drei");
  EXPECT_THROW(full.AddNull(), EListError);  // beyond the width
  EXPECT_EQ(full.Finish().Value(0).ToString(), "drei");
  TCompactRow::Writer half(arena, 2, 0);
  half.AddBool(true);
  EXPECT_THROW(half.Finish(), EListError);  // a value missing
}

TEST(RowStore, RecordsKeepTheirPlaceAndOrder) {
  TRowStore store;
  std::vector<const TRecord*> places;
  for (int i = 0; i < 5000; ++i) {
    places.push_back(&store.Add(std::vector<Variant>{Variant(i)}));
  }
  ASSERT_EQ(store.Size(), 5000u);
  TRowStore moved = std::move(store);
  EXPECT_EQ(store.Size(), 0u);
  int next = 0;
  moved.ForEach([&](TRecord& record) {
    EXPECT_EQ(&record, places[next]);
    EXPECT_EQ(record.Values()[0].ToInt(), next);
    ++next;
  });
  EXPECT_EQ(next, 5000);
  // The emptied store takes rows again.
  store.Add(std::vector<Variant>{Variant("neu")});
  store.ForEach([](TRecord& record) { EXPECT_EQ(record.Values()[0].ToString(), "neu"); });
  moved.Clear();
  EXPECT_EQ(moved.Size(), 0u);
}

}  // namespace
