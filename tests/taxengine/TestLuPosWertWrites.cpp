// The index a recalculation keeps of position rows: rows found by (link row, number) whatever
// their order in the table object, the first of a pair held twice, whether a link row is held at
// all, and the values kept by key that the reads see in place of the stored ones.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "framework/CAppManaging.h"
#include "taxengine/LuPosRows.h"

namespace {

struct PosRow {
  int Key;
  int Link;
  int Number;
  Variant Wert;
  Variant Benutzer;
};

// Position rows in memory (no table behind them), in the order given.
std::unique_ptr<CDbTable> Rows(const std::vector<PosRow>& rows) {
  auto table = std::make_unique<CDbTable>();
  table->AddColumn("PosId", ftInteger, 0, 0);
  table->AddColumn("PosLink", ftInteger, 0, 0);
  table->AddColumn("PosNr", ftInteger, 0, 0);
  table->AddColumn("PosWert", ftFloat, 0, 0);
  table->AddColumn("PosWertBenutzer", ftFloat, 0, 0);
  table->CreateDataSetFromColumns();
  table->Open();
  for (const PosRow& row : rows) {
    table->Append();
    table->FieldByName("PosId").SetValue(Variant(row.Key));
    table->FieldByName("PosLink").SetValue(Variant(row.Link));
    table->FieldByName("PosNr").SetValue(Variant(row.Number));
    table->FieldByName("PosWert").SetValue(row.Wert);
    table->FieldByName("PosWertBenutzer").SetValue(row.Benutzer);
    table->Post();
  }
  return table;
}

// The table objects ask for the process's application manager, which the first of them creates
// from the programs' folder: it goes with each test, so that a later suite makes its own.
class LuPosWertWritesIndex : public testing::Test {
 protected:
  void TearDown() override { FreeAppManager(); }
};

LuPosWertWrites PersonWrites() {
  return LuPosWertWrites("PosId", "PosLink", "PosNr", "PosWert", "PosWertBenutzer");
}

TEST_F(LuPosWertWritesIndex, FindsRowsByLinkAndNumberInAnyOrderTheFirstOfAPairCounting) {
  // Link rows 20 and 10 mixed, numbers unsorted, (10, 4) held twice.
  auto rows = Rows({{1, 20, 7, Variant(70.0), Variant::Null()},
                    {2, 10, 4, Variant(40.0), Variant(1.5)},
                    {3, 20, 2, Variant::Null(), Variant::Null()},
                    {4, 10, 4, Variant(99.0), Variant::Null()},
                    {5, 10, 1, Variant(10.0), Variant::Null()}});
  LuPosWertWrites writes = PersonWrites();
  bool known = true;
  EXPECT_EQ(writes.Find(*rows, 10, 4, known), nullptr) << "not deferring: the caller searches";
  EXPECT_FALSE(known);
  writes.Defer();

  struct Case {
    int Link;
    int Number;
    int Key;  // 0: no row
    bool Known;
  };
  const Case cases[] = {{10, 4, 2, true}, {20, 2, 3, true}, {10, 1, 5, true},  {20, 7, 1, true},
                        {10, 7, 0, true}, {20, 4, 0, true}, {30, 4, 0, false}, {15, 1, 0, false}};
  for (const Case& c : cases) {
    const LuPosWertWrites::Row* row = writes.Find(*rows, c.Link, c.Number, known);
    EXPECT_EQ(row != nullptr ? row->Key : 0, c.Key) << c.Link << "/" << c.Number;
    EXPECT_EQ(known, c.Known) << c.Link << "/" << c.Number;
  }
  const LuPosWertWrites::Row* twice = writes.Find(*rows, 10, 4, known);
  ASSERT_NE(twice, nullptr);
  EXPECT_EQ(twice->RecNo, 2);
  EXPECT_DOUBLE_EQ(twice->Benutzer, 1.5);
  const LuPosWertWrites::Row* empty = writes.Find(*rows, 20, 2, known);
  ASSERT_NE(empty, nullptr);
  EXPECT_TRUE(empty->WertNull);
  EXPECT_DOUBLE_EQ(empty->Wert, 0);

  std::vector<int> numbers;
  for (const LuPosWertWrites::Row* row : writes.RowsOf(*rows, 10, known)) {
    numbers.push_back(row->Number);
  }
  EXPECT_TRUE(known);
  EXPECT_EQ(numbers, (std::vector<int>{1, 4}));
  EXPECT_TRUE(writes.RowsOf(*rows, 30, known).empty());
  EXPECT_FALSE(known);
}

TEST_F(LuPosWertWritesIndex, KeptValuesAreReadInPlaceOfTheStoredOnesUntilDiscarded) {
  auto rows = Rows({{8, 1, 3, Variant(30.0), Variant::Null()},
                    {6, 1, 5, Variant(50.0), Variant::Null()},
                    {9, 2, 3, Variant(31.0), Variant::Null()}});
  LuPosWertWrites writes = PersonWrites();
  writes.Defer();
  bool known = false;
  const LuPosWertWrites::Row& a = *writes.Find(*rows, 1, 3, known);
  const LuPosWertWrites::Row& b = *writes.Find(*rows, 1, 5, known);
  const LuPosWertWrites::Row& c = *writes.Find(*rows, 2, 3, known);
  writes.Keep(b, 5.5);
  writes.Keep(a, 1.0);
  writes.Keep(a, 2.0);
  EXPECT_DOUBLE_EQ(writes.Wert(a), 2.0);
  EXPECT_DOUBLE_EQ(writes.Wert(b), 5.5);
  EXPECT_DOUBLE_EQ(writes.Wert(c), 31.0);
  // The current row's value: the one kept for its key.
  ASSERT_TRUE(rows->Locate("PosId", Variant(6)));
  EXPECT_DOUBLE_EQ(writes.Wert(*rows), 5.5);
  ASSERT_TRUE(rows->Locate("PosId", Variant(9)));
  writes.Set(*rows, 7.0);
  EXPECT_DOUBLE_EQ(writes.Wert(c), 7.0);
  EXPECT_DOUBLE_EQ(rows->FieldByName("PosWert").AsFloat(), 31.0) << "kept, not written";

  writes.Discard();
  EXPECT_DOUBLE_EQ(writes.Wert(*rows), 31.0);
  writes.Defer();
  EXPECT_DOUBLE_EQ(writes.Wert(*writes.Find(*rows, 1, 5, known)), 50.0);
}

}  // namespace
