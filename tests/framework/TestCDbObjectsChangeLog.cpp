// The change log as the table objects write it against the scratch database: one BsChangeLog row
// per insert, update and delete when the registry settings ask for it, written at the commit of
// a client-side transaction and dropped by its rollback, one row per deleted row of DeleteAll,
// and the archive's own writes.
#include <gtest/gtest.h>

#include "framework/CDriverInfos.h"
#include "framework/CStatementDefinition.h"
#include "tests/framework/TestCDbTableInstancesFixture.h"

namespace {

class TableObjectChangeLogTest : public ArchiveLogFixture {
 protected:
  static std::string LogRows() {
    return Rows(
        "SELECT BsChangeLogId, BsChangeLogTable, BsChangeLogState, BsChangeLogTableId FROM "
        "BsChangeLog ORDER BY BsChangeLogId");
  }

  static std::unique_ptr<CDbTable> OpenTable(const std::string& name, bool logChanges) {
    auto t = CDbTable::CreateForTable(name, logChanges, true);
    t->Stmt->AddSort(t->KeyFields.front());
    t->Open();
    return t;
  }

  // Inserts ArP `id`, changes its name and deletes it again.
  static void InsertUpdateDelete(CDbTable& t, int id) {
    t.Append();
    t.FieldByName("ArPId").SetValue(Variant(id));
    t.Post();
    t.Edit();
    t.FieldByName("ArPName").SetValue(Variant("neu"));
    t.Post();
    t.Delete();
  }
};

// The settings, read once per process, and the server's place decide; the table object's
// LogChanges flag first.
TEST_F(TableObjectChangeLogTest, InsertUpdateAndDeleteAreLoggedWhenTheSettingsAskForIt) {
  struct Case {
    const char* Name;
    std::string Registry;
    bool LocalServer;
    bool LogChanges;
    bool Logged;
  };
  const Case cases[] = {
      {"no values", "", false, true, false},
      {"active 0", "ChangeLogActive=0\n", false, true, false},
      {"active", "ChangeLogActive=1\n", false, true, true},
      {"active, LogChanges off", "ChangeLogActive=1\n", false, false, false},
      {"only local, remote", "ChangeLogActive=1\nChangeLogOnlyLocal=1\n", false, true, false},
      {"only local, local", "ChangeLogActive=1\nChangeLogOnlyLocal=1\n", true, true, true},
  };
  CDriverInfo& driver = *GetAppManager()->DriverInfo;
  const std::string host = driver.Host;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    Db().Execute("DELETE FROM BsChangeLog");
    WriteRegistry(c.Registry);
    driver.Host = c.LocalServer ? GetLocalHostName() : host;
    {
      auto t = OpenTable("ArP", c.LogChanges);
      InsertUpdateDelete(*t, 7);
    }
    EXPECT_EQ(Db().Scalar("SELECT COUNT(*) FROM ArP WHERE ArPId = 7"), "0");
    EXPECT_EQ(LogRows(), c.Logged ? "1,ArP,0,7;2,ArP,1,7;3,ArP,2,7" : "");
  }
  driver.Host = host;
}

// Inside a client-side transaction the log rows are written at the commit, in the order of the
// changes, after the changes themselves; a rollback drops them.
TEST_F(TableObjectChangeLogTest, TransactionWritesTheLogAtTheCommit) {
  WriteRegistry("ChangeLogActive=1\n");
  for (bool commit : {false, true}) {
    SCOPED_TRACE(commit);
    auto t = OpenTable("ArP", true);
    t->StartTransaction();
    t->Append();
    t->FieldByName("ArPId").SetValue(Variant(8));
    t->Post();
    ASSERT_TRUE(t->Locate("ArPId", Variant(1)));
    t->Edit();
    t->FieldByName("ArPName").SetValue(Variant("anders"));
    t->Post();
    ASSERT_TRUE(t->Locate("ArPId", Variant(2)));
    t->Delete();
    EXPECT_EQ(LogRows(), "");
    if (commit) {
      t->Commit();
      EXPECT_EQ(LogRows(), "1,ArP,0,8;2,ArP,1,1;3,ArP,2,2");
      EXPECT_EQ(Rows("SELECT ArPId, ArPName FROM ArP ORDER BY ArPId"), "1,anders;8,N");
    } else {
      t->Rollback();
      EXPECT_EQ(LogRows(), "");
      EXPECT_EQ(Rows("SELECT ArPId, ArPName FROM ArP ORDER BY ArPId"), "1,eins;2,zwei");
    }
  }
}

// DeleteAll logs every row its restriction selects, before the DELETE.
TEST_F(TableObjectChangeLogTest, DeleteAllLogsEveryDeletedRow) {
  WriteRegistry("ChangeLogActive=1\n");
  auto t = CDbTable::CreateForTable("ArC", true, false);
  t->Stmt->AddAttribute("ArCPId", true).AddItem(itColumn, "ArC", Variant("ArCPId"));
  t->Stmt->AddAttribute("Val_PId", true).AddItem(itValue, "", Variant(1));
  t->Stmt->AddCondition("ArCPId", "=", "Val_PId");
  t->DeleteAll();
  EXPECT_EQ(LogRows(), "1,ArC,2,11;2,ArC,2,12");
  EXPECT_EQ(Rows("SELECT ArCId FROM ArC ORDER BY ArCId"), "21");
}

// The archive's own rows are logged like any other table's: an insert per BsArchive row, and
// at unarchiving a delete for the root row and one for each row its DeleteAll removes.
TEST_F(TableObjectChangeLogTest, ArchiveWritesAreLogged) {
  WriteRegistry("ChangeLogActive=1\n");
  auto p = OpenTable("ArP", true);
  ASSERT_TRUE(p->Locate("ArPId", Variant(2)));
  p->ArchiveRecord();
  // ArC 21, ArG 211 and ArX 3 first, then the root row of ArP 2.
  EXPECT_EQ(Rows("SELECT BsChangeLogTable, BsChangeLogState FROM BsChangeLog ORDER BY "
                 "BsChangeLogId"),
            "BsArchive,0;BsArchive,0;BsArchive,0;BsArchive,0");
  EXPECT_EQ(Rows("SELECT COUNT(*) FROM BsChangeLog l JOIN BsArchive a ON a.BsArchiveId = "
                 "l.BsChangeLogTableId"),
            "4");
  Db().Execute("DELETE FROM BsChangeLog");
  p->ApplyArchiveFilter(true);
  ASSERT_TRUE(p->Locate("ArPId", Variant(2)));
  p->UnarchiveRecord();
  EXPECT_EQ(Db().Scalar("SELECT COUNT(*) FROM BsArchive"), "0");
  EXPECT_EQ(Rows("SELECT BsChangeLogTable, BsChangeLogState FROM BsChangeLog ORDER BY "
                 "BsChangeLogId"),
            "BsArchive,2;BsArchive,2;BsArchive,2;BsArchive,2");
}

}  // namespace
