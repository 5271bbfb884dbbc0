// 64-bit integers (BIGINT) through the table object against the private MariaDB server: values
// beyond 32 bits are read, walked, snapshotted, searched, sorted, written, re-read and restored
// without being narrowed, and every path that once converted them to 32 bits is covered.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "framework/CDbObjects.h"
#include "framework/CDbTableColumns.h"
#include "framework/CStatementDefinition.h"
#include "tests/framework/FieldChangeLog.h"
#include "tests/framework/TestCDbObjectsFixture.h"

namespace {

constexpr int64_t kBig1 = 3000000001;  // just beyond 2^31 - 1
constexpr int64_t kBig2 = 3000000002;
constexpr int64_t kNegative = -5000000000;   // below -2^31
constexpr int64_t kHuge = 9007199254740993;  // 2^53 + 1: not exact as a double

class DbObjectsLargeintTest : public DbObjectsFixture {
 protected:
  static void SetUpTestSuite() {
    DbObjectsFixture::SetUpTestSuite();
    if (!db_) return;
    TestDbConnection c(db_->Name());
    c.Execute(
        "CREATE TABLE TL (Id BIGINT NOT NULL PRIMARY KEY, Amount BIGINT NULL, Name VARCHAR(20) "
        "NULL) ENGINE=InnoDB");
  }

  void SetUp() override {
    DbObjectsFixture::SetUp();
    if (HasFatalFailure() || IsSkipped()) return;
    Db().Execute("DELETE FROM TL");
    Db().Execute("INSERT INTO TL VALUES (" + std::to_string(kBig1) + ", " + std::to_string(kHuge) +
                 ", 'eins'), (" + std::to_string(kBig2) + ", NULL, 'zwei'), (" +
                 std::to_string(kNegative) + ", " + std::to_string(kNegative) + ", 'minus')");
    ClearTrace();
  }
};

// A table class on TL that writes down the field changes its hook hears.
class TLargeTL : public FieldChangeLog<CDbTable> {
 public:
  TLargeTL() {
    SetTableName("TL");
    AddAllFieldsToStmt(false);
    Stmt->AddSort("Id", 0);
  }
};

TEST_F(DbObjectsLargeintTest, WalkingAndReadingKeepsEveryBit) {
  TLargeTL t;
  t.Reopen();
  ASSERT_EQ(t.FieldByName("Id").DataType(), ftLargeint);
  std::vector<int64_t> ids, amounts;
  // Every move takes the row's snapshot of the detail synchronisation.
  for (t.First(); !t.Eof(); t.Next()) {
    EXPECT_EQ(t.FieldByName("Id").Value().Type(), VarType::Int64);
    ids.push_back(t.FieldByName("Id").AsLargeInt());
    amounts.push_back(t.FieldByName("Amount").AsLargeInt());
  }
  EXPECT_EQ(ids, (std::vector<int64_t>{kNegative, kBig1, kBig2}));
  EXPECT_EQ(amounts, (std::vector<int64_t>{kNegative, kHuge, 0}));
  EXPECT_TRUE(t.FieldByName("Amount").IsNull());
  t.Prior();
  t.Last();
  EXPECT_EQ(t.FieldByName("Id").AsString(), "3000000002");

  // Searching, filtering and the values of a column.
  EXPECT_TRUE(t.Locate("Id", Variant(kBig1)));
  EXPECT_EQ(t.FieldByName("Name").AsString(), "eins");
  EXPECT_TRUE(t.Locate("Amount", Variant(std::to_string(kHuge))));
  EXPECT_EQ(t.FieldByName("Id").AsLargeInt(), kBig1);
  EXPECT_EQ(t.Lookup("Id", Variant(kNegative), "Amount"), Variant(kNegative));
  EXPECT_EQ(t.GetColumnValues("Amount", false),
            Variant::Array({Variant(kNegative), Variant(kHuge), Variant::Null()}));
  t.SetFilter("Id > 3000000001");
  t.SetFiltered(true);
  EXPECT_EQ(t.RecordCount(), 1);
  EXPECT_EQ(t.FieldByName("Id").AsLargeInt(), kBig2);
  t.SetFiltered(false);

  // A local sort reads the key values of every row into value lists; a null comes first.
  t.SortLocal(Variant("Amount"), false);
  EXPECT_EQ(t.GetColumnValues("Id", false),
            Variant::Array({Variant(kBig2), Variant(kNegative), Variant(kBig1)}));
  t.SortLocal(Variant("Id"), false);
  int position = 0;
  EXPECT_TRUE(t.FindSortedPosition(Variant("Id"), Variant(kBig1), position));
  EXPECT_EQ(position, 2);
  EXPECT_EQ(t.FieldByName("Name").AsString(), "eins");
}

TEST_F(DbObjectsLargeintTest, WritesFindTheRowByItsWideKey) {
  TLargeTL t;
  t.Reopen();
  ASSERT_TRUE(t.Locate("Id", Variant(kBig1)));
  // The field-change hook compares with the row's snapshot: the same value is no change.
  t.Edit();
  t.FieldByName("Amount").SetValue(Variant(kHuge));
  EXPECT_TRUE(t.Changes.empty());
  t.FieldByName("Amount").SetValue(Variant(kHuge + 2));
  EXPECT_EQ(t.Changes, std::vector<std::string>{"Amount=9007199254740995"});
  t.Post();
  EXPECT_TRUE(TracedStatement(
      Trace(), CrLfLines({"UPDATE TL", "SET Amount = 9007199254740995", "WHERE Id = 3000000001"})));
  EXPECT_EQ(Db().Scalar("SELECT Amount FROM TL WHERE Id = 3000000001"), "9007199254740995");

  t.Append();
  t.FieldByName("Id").SetAsString("8589934592");
  t.FieldByName("Amount").SetValue(Variant(int64_t{INT64_MIN}));
  ClearTrace();
  t.Post();
  EXPECT_TRUE(TracedStatement(Trace(), CrLfLines({"INSERT INTO TL(Id,Amount)",
                                                  "VALUES( 8589934592,-9223372036854775808)"})));
  EXPECT_EQ(Db().Scalar("SELECT Amount FROM TL WHERE Id = 8589934592"), "-9223372036854775808");

  // Re-reading the row by its key brings another process's change.
  Db().Execute("UPDATE TL SET Name = 'fremd' WHERE Id = 8589934592");
  t.RefreshRecord("Id", true);
  EXPECT_EQ(t.FieldByName("Name").AsString(), "fremd");
  EXPECT_EQ(t.FieldByName("Amount").AsLargeInt(), INT64_MIN);

  ASSERT_TRUE(t.Locate("Id", Variant(kNegative)));
  ClearTrace();
  t.Delete();
  EXPECT_TRUE(TracedStatement(Trace(), CrLfLines({"DELETE FROM TL", "WHERE Id = -5000000000"})));
  EXPECT_EQ(Db().Scalar("SELECT COUNT(*) FROM TL"), "3");
}

TEST_F(DbObjectsLargeintTest, ColumnDefinitionsAndRollbackRestoreWideValues) {
  // The columns defined from the statement alone (a data packet with an 8-byte integer).
  auto defined = CDbTable::CreateForTable("TL", true, true);
  defined->DefineFieldsFromStmt();
  ASSERT_TRUE(defined->Active());
  EXPECT_EQ(defined->FieldByName("Id").DataType(), ftLargeint);
  EXPECT_EQ(defined->FieldByName("Amount").DataType(), ftLargeint);

  TLargeTL t;
  t.Reopen();
  t.StartTransaction();
  ASSERT_TRUE(t.Locate("Id", Variant(kBig2)));
  t.Edit();
  t.FieldByName("Amount").SetValue(Variant(kBig1));
  t.Post();
  t.Append();
  t.FieldByName("Id").SetValue(Variant(kHuge));
  t.Post();
  t.Rollback();
  EXPECT_EQ(t.GetColumnValues("Id", false),
            Variant::Array({Variant(kNegative), Variant(kBig1), Variant(kBig2)}));
  EXPECT_EQ(t.GetColumnValues("Amount", false),
            Variant::Array({Variant(kNegative), Variant(kHuge), Variant::Null()}));
  EXPECT_EQ(t.FieldByName("Id").DataType(), ftLargeint);
  EXPECT_EQ(Db().Scalar("SELECT COUNT(*) FROM TL"), "3");

  // A copy of the rows keeps them as well.
  std::unique_ptr<CDbTable> copy = t.CreateCopy(true, true);
  EXPECT_EQ(copy->GetColumnValues("Amount", false), t.GetColumnValues("Amount", false));
}

// The value lists of a 64-bit column hold 64-bit values: a snapshot of a wide value neither
// throws nor narrows.
TEST(CDbTableFieldValuesLargeintTest, EntriesOfALargeintFieldKeepSixtyFourBits) {
  CDbTableFieldValues list;
  CDbTableFieldValue& entry = list.Add("X", ftLargeint);
  EXPECT_EQ(entry.VarType(), dvtInt64);
  EXPECT_TRUE(entry.Value().IsNull());
  for (const int64_t value : {kBig1, kNegative, kHuge, int64_t{INT64_MAX}}) {
    entry.SetValue(Variant(value));
    EXPECT_EQ(entry.Value().Type(), VarType::Int64);
    EXPECT_EQ(entry.Value().ToInt64(), value);
    EXPECT_EQ(entry.IsNull(), 0);
  }
  entry.SetValue(Variant("3000000001"));
  EXPECT_EQ(entry.Value().ToInt64(), kBig1);
  entry.SetValue(Variant::Null());
  EXPECT_EQ(entry.IsNull(), 1);
}

}  // namespace
