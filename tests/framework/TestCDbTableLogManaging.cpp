// The change log of a table object: one BsChangeLog row per change, written now or remembered
// for the commit, and one delete row per row of a DeleteAll.
#include <gtest/gtest.h>

#include "framework/CDbObjects.h"
#include "framework/CDbTableLogManaging.h"
#include "framework/CStatementDefinition.h"
#include "platform/sql/SQLConnection.h"
#include "tests/framework/TestCDbTableInstancesFixture.h"

class ChangeLogTest : public ArchiveLogFixture {
 protected:
  static std::string LogRows() {
    return Rows(
        "SELECT BsChangeLogId, BsChangeLogTable, BsChangeLogState, BsChangeLogTableId "
        "FROM BsChangeLog ORDER BY BsChangeLogId");
  }
  // A table object on ArC positioned on the row with that key.
  static std::unique_ptr<CDbTable> OpenArC(int key) {
    auto t = CDbTable::CreateForTable("ArC", false, false);
    t->Open();
    EXPECT_TRUE(t->Locate("ArCId", Variant(key)));
    return t;
  }
};

TEST_F(ChangeLogTest, LogRowWritesOneRowPerChangeWithTheNextId) {
  auto t = OpenArC(12);
  CDbTableLog log(*t);
  EXPECT_EQ(log.GetKeyColumn(), "ArCId");
  EXPECT_EQ(log.NextLogId(), 1);  // an empty table starts at 1
  ClearTrace();
  log.LogRow(0);
  // The log row is one INSERT of the log's own table object.
  EXPECT_NE(Trace().find(CrLfLines({"INSERT INTO BsChangeLog(BsChangeLogId,BsChangeLogTable,"
                                    "BsChangeLogState,BsChangeLogTableId)",
                                    "VALUES( 1,'ArC',0,12)"})),
            std::string::npos)
      << Trace();
  log.LogRow(1);
  t->First();
  log.LogRow(2);
  EXPECT_EQ(LogRows(), "1,ArC,0,12;2,ArC,1,12;3,ArC,2,11");
  // The next id follows the highest, also past a gap.
  Db().Execute("INSERT INTO BsChangeLog VALUES (40, 'X', 0, 1)");
  EXPECT_EQ(log.NextLogId(), 41);
}

TEST_F(ChangeLogTest, CachedChangesWaitForFlushAndClearDropsThem) {
  auto t = OpenArC(11);
  CDbTableLog log(*t);
  log.CacheRow(0);
  t->Next();
  log.CacheRow(1);
  t->Next();
  log.CacheRow(2);
  ASSERT_EQ(log.Cache().size(), 3u);
  EXPECT_EQ(LogRows(), "");
  log.FlushCache();
  EXPECT_TRUE(log.Cache().empty());
  EXPECT_EQ(LogRows(), "1,ArC,0,11;2,ArC,1,12;3,ArC,2,21");
  log.CacheRow(1);
  log.ClearCache();
  log.FlushCache();
  EXPECT_EQ(Db().Scalar("SELECT COUNT(*) FROM BsChangeLog"), "3");
}

// Inside a server transaction the highest id is read from the transaction's snapshot, so ids
// that another session wrote meanwhile collide; the row takes the next free one.
TEST_F(ChangeLogTest, AnIdTakenMeanwhileIsPassedOver) {
  auto t = OpenArC(12);
  CDbTableLog log(*t);
  TSQLTransactionGuard transaction(*GetAppManager()->Connection);
  log.LogRow(0);
  Db().Execute("INSERT INTO BsChangeLog VALUES (2, 'X', 0, 1), (3, 'X', 0, 1)");
  log.LogRow(1);
  transaction.Commit();
  EXPECT_EQ(LogRows(), "1,ArC,0,12;2,X,0,1;3,X,0,1;4,ArC,1,12");
}

TEST_F(ChangeLogTest, LogDeleteAllWritesOneDeleteRowPerSelectedRow) {
  auto t = CDbTable::CreateForTable("ArC", false, false);
  t->AddAllFieldsToStmt(true);
  t->Stmt->AddAttribute("Val_P", true).AddItem(itValue, "", Variant(1));
  t->Stmt->AddCondition("ArCPId", "=", "Val_P");
  t->Stmt->AddSort("ArCId", 1);
  CDbTableLog log(*t);
  log.LogDeleteAll();  // the object need not be open: its statement is what counts
  EXPECT_EQ(LogRows(), "1,ArC,2,12;2,ArC,2,11");
  // With the table object wired to its log, DeleteAll logs before its DELETE runs; here the log
  // is asked first and the rows are still there.
  EXPECT_EQ(Db().Scalar("SELECT COUNT(*) FROM ArC"), "3");
}

TEST_F(ChangeLogTest, TablesWithoutKeyOrKeyFieldAreNotLogged) {
  // No key column at all.
  auto noKey = CDbTable::CreateForTable("ArK", false, false);
  noKey->Open();
  CDbTableLog keyless(*noKey);
  EXPECT_EQ(keyless.GetKeyColumn(), "");
  keyless.LogRow(0);
  keyless.CacheRow(0);
  keyless.LogDeleteAll();
  EXPECT_TRUE(keyless.Cache().empty());
  // The key column is not among the object's fields.
  auto partial = CDbTable::CreateForTable("ArC", false, false);
  partial->Stmt->AddAttribute("ArCText", false)
      .AddItem(itColumn, partial->TableAlias, Variant("ArCText"));
  partial->Open();
  CDbTableLog withoutField(*partial);
  EXPECT_EQ(withoutField.GetKeyColumn(), "ArCId");
  withoutField.LogRow(1);
  withoutField.CacheRow(1);
  withoutField.LogDeleteAll();
  EXPECT_TRUE(withoutField.Cache().empty());
  // An unbound object.
  CDbTable unbound;
  CDbTableLog none(unbound);
  none.LogRow(0);
  none.LogDeleteAll();
  EXPECT_EQ(LogRows(), "");
}
