// The archive: archiving objects with their dependent rows under one root, unarchiving a root,
// requests inside a transaction, and the archive-state statement that table objects join.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "framework/CDbObjects.h"
#include "framework/CDbTableArchiveManaging.h"
#include "framework/CObjectInfos.h"
#include "framework/CStatementDefinition.h"
#include "tests/framework/TestCDbTableInstancesFixture.h"

namespace {

// A table object that joins the archive-state statement of its archive manager, as every table
// object of an archivable table does once it is registered.
class ArchiveViewTable : public CDbTable {
 public:
  explicit ArchiveViewTable(const std::string& name) {
    SetTableName(name);
    GetAppManager()->GetTableInstanceMgr()->Register(this);
    Stmt->AddSort(KeyFields.front());
  }
  ~ArchiveViewTable() override { CDbTableInstanceMgr::TableFreed(this); }
  using CDbTable::AddArchiveRestriction;

 protected:
  std::unique_ptr<CStmt> GetArchiveStmt() override {
    std::unique_ptr<CStmt> stmt;
    if (CDbTableInstanceMgr* registry = GetAppManager()->TableInstanceMgr.get()) {
      registry->GetArchiveStmt(this, stmt);
    }
    return stmt;
  }
};

}  // namespace

class ArchiveTest : public ArchiveLogFixture {
 protected:
  // The BsArchive rows as "ObjName,ObjId,root" with root "R" for a root row and "=" for a row
  // under root `rootId`, sorted.
  static std::string ArchiveRows(const std::string& rootIdText = "") {
    std::vector<std::string> rows;
    for (const auto& row : Db().Query("SELECT BsArchiveObjName, BsArchiveObjId, BsArchiveRootId "
                                      "FROM BsArchive")) {
      std::string root = !row[2] ? "R" : (*row[2] == rootIdText ? "=" : *row[2]);
      rows.push_back(*row[0] + "," + *row[1] + "," + root);
    }
    std::sort(rows.begin(), rows.end());
    std::string text;
    for (const std::string& r : rows) text += (text.empty() ? "" : ";") + r;
    return text;
  }
  static std::string RootId(const std::string& name, int id) {
    return Db()
        .Scalar(
            "SELECT BsArchiveId FROM BsArchive WHERE BsArchiveRootId IS NULL AND "
            "BsArchiveObjName = '" +
            name + "' AND BsArchiveObjId = " + std::to_string(id))
        .value_or("none");
  }
};

TEST_F(ArchiveTest, ArchivingAnObjectTakesItsCascadingArchivableChildrenAlong) {
  auto t = CDbTable::CreateForTable("ArP", false, true);
  CDbTableArchiveMgr mgr(*t);
  ClearTrace();
  mgr.ArchiveObject("ArP", 1, Variant::Null());
  const std::string root = RootId("ArP", 1);
  // ArC 11 and 12 with ArC 11's ArG row, ArX 1 (kind 7 by the relation's literal item); not ArN
  // (no cascade), not ArX 2 (kind 8), nothing of ArP 2.
  EXPECT_EQ(ArchiveRows(root), "ArC,11,=;ArC,12,=;ArG,111,=;ArP,1,R;ArX,1,=");
  // The root takes its number first; its own row is written last.
  EXPECT_EQ(root, "1");
  const std::string trace = Trace();
  const size_t lastInsert = trace.rfind("INSERT INTO BsArchive");
  ASSERT_NE(lastInsert, std::string::npos) << trace;
  EXPECT_EQ(trace.find("VALUES( 1,'ArP',1)"), trace.find("VALUES", lastInsert)) << trace;

  // Archiving the same object again writes no second root row (a number is used up anyway), and
  // its dependents stay under the one root; a child added since joins them.
  mgr.ArchiveObject("ArP", 1, Variant::Null());
  EXPECT_EQ(Db().Scalar("SELECT COUNT(*) FROM BsArchive"), "5");
  Db().Execute("INSERT INTO ArC VALUES (13, 1, NULL)");
  mgr.ArchiveObject("ArP", 1, Variant::Null());
  EXPECT_EQ(ArchiveRows(root), "ArC,11,=;ArC,12,=;ArC,13,=;ArG,111,=;ArP,1,R;ArX,1,=");
  EXPECT_EQ(Db().Scalar("SELECT BsNumberIncValue FROM BsNumberInc WHERE BsNumberIncName = "
                        "'BsArchive'"),
            "16");

  // A child archived as a dependent is archived, but cannot be unarchived by itself.
  EXPECT_TRUE(mgr.IsObjectArchived(Variant("ArG"), Variant(111)));
  mgr.UnarchiveObject("ArC", 11);
  EXPECT_EQ(Db().Scalar("SELECT COUNT(*) FROM BsArchive"), "6");
  // Unarchiving the root removes it and everything archived with it.
  ClearTrace();
  mgr.UnarchiveObject("ArP", 1);
  EXPECT_EQ(ArchiveRows(), "");
  EXPECT_NE(Trace().find(
                CrLfLines({"DELETE FROM BsArchive", "WHERE BsArchive.BsArchiveRootId = " + root})),
            std::string::npos)
      << Trace();
  EXPECT_FALSE(mgr.IsObjectArchived(Variant("ArG"), Variant(111)));
}

// Rows that reach each other again through cascading relations: archiving one of them takes
// every row of the cycle along once (one number, one BsArchive row each) and stops; unarchiving
// the root releases them all, each BsArchive row deleted (and logged) once.
TEST_F(ArchiveTest, CyclicCascadesArchiveAndUnarchiveEachRowOnce) {
  // ArS refers to itself; ArA and ArB refer to each other. Both cascade, so each table is its own
  // or the other's child.
  struct CycleTables {
    CycleTables() {
      Db().Execute(
          "CREATE TABLE ArS (ArSId INT NOT NULL PRIMARY KEY, ArSRef INT NULL, CONSTRAINT "
          "FK_ArS_ArS FOREIGN KEY (ArSRef) REFERENCES ArS (ArSId) ON DELETE CASCADE) "
          "ENGINE=InnoDB;"
          "CREATE TABLE ArA (ArAId INT NOT NULL PRIMARY KEY, ArABId INT NULL) ENGINE=InnoDB;"
          "CREATE TABLE ArB (ArBId INT NOT NULL PRIMARY KEY, ArBAId INT NULL, CONSTRAINT "
          "FK_ArB_ArA FOREIGN KEY (ArBAId) REFERENCES ArA (ArAId) ON DELETE CASCADE) "
          "ENGINE=InnoDB;"
          "ALTER TABLE ArA ADD CONSTRAINT FK_ArA_ArB FOREIGN KEY (ArABId) REFERENCES ArB (ArBId) "
          "ON DELETE CASCADE;"
          "INSERT INTO ArS VALUES (1, NULL), (2, 1), (3, NULL);"
          "UPDATE ArS SET ArSRef = 2 WHERE ArSId = 1;"
          "UPDATE ArS SET ArSRef = 3 WHERE ArSId = 3;"
          "INSERT INTO ArA VALUES (1, NULL), (2, NULL); INSERT INTO ArB VALUES (1, 1), (2, 2);"
          "UPDATE ArA SET ArABId = 2 WHERE ArAId = 1; UPDATE ArA SET ArABId = 1 WHERE ArAId = 2;"
          "INSERT INTO BsObjectInfo VALUES ('ArS', 'Kreis', 2, NULL, NULL),"
          "('ArA', 'Kreis A', 2, NULL, NULL), ('ArB', 'Kreis B', 4, NULL, NULL)");
      GetAppManager()->GetObjectInfoMgr()->Load(true);
    }
    ~CycleTables() {
      Db().Execute(
          "DELETE FROM BsObjectInfo WHERE BsObjectInfoObjName IN ('ArS', 'ArA', 'ArB');"
          "SET FOREIGN_KEY_CHECKS = 0; DROP TABLE ArS, ArA, ArB; SET FOREIGN_KEY_CHECKS = 1");
      GetAppManager()->GetObjectInfoMgr()->Load(true);
    }
  } cycle;
  WriteRegistry("ChangeLogActive=1\n");
  struct Case {
    const char* Name;
    const char* Table;
    int Id;
    const char* Rows;  // as ArchiveRows gives them
  };
  const Case cases[] = {
      {"two rows of one table", "ArS", 1, "ArS,1,R;ArS,2,="},
      {"a row that refers to itself", "ArS", 3, "ArS,3,R"},
      // ArA 1 -> ArB 1 -> ArA 2 -> ArB 2 -> ArA 1.
      {"four rows of two tables", "ArA", 1, "ArA,1,R;ArA,2,=;ArB,1,=;ArB,2,="},
  };
  auto t = CDbTable::CreateForTable("ArP", false, true);
  CDbTableArchiveMgr mgr(*t);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    Db().Execute(
        "DELETE FROM BsArchive; DELETE FROM BsChangeLog; UPDATE BsNumberInc SET "
        "BsNumberIncValue = 0 WHERE BsNumberIncName = 'BsArchive'");
    mgr.ArchiveObject(c.Table, c.Id, Variant::Null());
    EXPECT_EQ(ArchiveRows(RootId(c.Table, c.Id)), c.Rows);
    const int rows = static_cast<int>(std::count(c.Rows, c.Rows + strlen(c.Rows), ';')) + 1;
    // One number per row: no row of the cycle was visited twice.
    EXPECT_EQ(Db().Scalar("SELECT BsNumberIncValue FROM BsNumberInc WHERE BsNumberIncName = "
                          "'BsArchive'"),
              std::to_string(rows));
    mgr.UnarchiveObject(c.Table, c.Id);
    EXPECT_EQ(ArchiveRows(), "");
    EXPECT_EQ(Db().Scalar("SELECT COUNT(*) FROM BsChangeLog WHERE BsChangeLogTable = 'BsArchive' "
                          "AND BsChangeLogState = 2"),
              std::to_string(rows));
  }
}

TEST_F(ArchiveTest, OnlyArchivableTablesAreArchived) {
  auto t = CDbTable::CreateForTable("ArP", false, true);
  CDbTableArchiveMgr mgr(*t);
  mgr.ArchiveObject("ArM", 1, Variant::Null());  // flags 1
  mgr.ArchiveObject("ArU", 1, Variant::Null());  // no metadata
  EXPECT_EQ(ArchiveRows(), "");
  // A child archived on its own is a root of its own; archiving its parent later adds the
  // parent's rows beside it.
  mgr.ArchiveObject("ArC", 21, Variant::Null());
  mgr.ArchiveObject("ArP", 2, Variant::Null());
  EXPECT_EQ(ArchiveRows(RootId("ArP", 2)), "ArC,21,=;ArC,21,R;ArG,211,1;ArG,211,=;ArP,2,R;ArX,3,=");
  EXPECT_FALSE(mgr.IsObjectArchived(Variant::Null(), Variant(2)));
  EXPECT_FALSE(mgr.IsObjectArchived(Variant("ArP"), Variant::Null()));
  EXPECT_TRUE(mgr.IsObjectArchived(Variant("ArP"), Variant(2)));
  EXPECT_FALSE(mgr.IsObjectArchived(Variant("ArP"), Variant(1)));
}

TEST_F(ArchiveTest, RequestsRunAtOnceOrWaitForTheCommit) {
  auto t = CDbTable::CreateForTable("ArP", false, true);
  t->Open();
  CDbTableArchiveMgr mgr(*t);
  EXPECT_EQ(mgr.KeyColumn(), "ArPId");
  mgr.RequestArchive();  // current row: ArP 1
  EXPECT_NE(RootId("ArP", 1), "none");
  mgr.RequestUnarchive();
  EXPECT_EQ(ArchiveRows(), "");

  // Inside the table object's transaction the requests wait.
  t->InTransaction = 1;
  mgr.RequestArchive();
  t->Next();
  mgr.RequestArchive();
  t->First();
  mgr.RequestUnarchive();
  t->InTransaction = 0;
  ASSERT_EQ(mgr.Requests().size(), 3u);
  EXPECT_EQ(ArchiveRows(), "");
  mgr.FlushRequests();  // in order: archive 1, archive 2, unarchive 1
  EXPECT_TRUE(mgr.Requests().empty());
  EXPECT_EQ(RootId("ArP", 1), "none");
  EXPECT_NE(RootId("ArP", 2), "none");
  // A rollback drops them.
  t->InTransaction = 1;
  mgr.RequestUnarchive();
  t->InTransaction = 0;
  mgr.ClearRequests();
  mgr.FlushRequests();
  EXPECT_NE(RootId("ArP", 2), "none");
}

TEST_F(ArchiveTest, ArchiveStatementTextAndItsCache) {
  auto keyless = CDbTable::CreateForTable("ArK", false, true);
  CDbTableArchiveMgr none(*keyless);
  EXPECT_EQ(none.GetArchiveStmt(), nullptr);
  EXPECT_EQ(CDbTableArchiveMgr::BuildArchiveStmt("ArK"), nullptr);
  auto unknown = CDbTable::CreateForTable("ArU", false, true);
  EXPECT_EQ(CDbTableArchiveMgr(*unknown).GetArchiveStmt(), nullptr);

  auto t = CDbTable::CreateForTable("ArC", false, true);
  CDbTableArchiveMgr mgr(*t);
  CObjectInfoMgr* infos = GetAppManager()->GetObjectInfoMgr();
  std::unique_ptr<CStmt> stmt = mgr.GetArchiveStmt();
  ASSERT_NE(stmt, nullptr);
  const std::string sql = stmt->GetSQL();
  // Dependent rows (unless the object is also a root of its own), then root rows.
  EXPECT_EQ(
      sql, CrLfLines({"SELECT t1.BsArchiveObjId as ArCId,1 as DbTableRowArchived,0 as "
                      "DbTableRowArchivedDirect ",
                      "FROM BsArchive t1",
                      "WHERE t1.BsArchiveObjName = 'ArC' AND t1.BsArchiveRootId  IS NOT NULL AND "
                      " NOT EXISTS ",
                      "(SELECT t1b.BsArchiveId as BsArchiveId ", "FROM BsArchive t1b",
                      "WHERE   t1b.BsArchiveObjName=t1.BsArchiveObjName AND "
                      "t1b.BsArchiveObjId=t1.BsArchiveObjId AND t1b.BsArchiveRootId  IS NULL",
                      ")", "", "UNION",
                      "SELECT t1.BsArchiveObjId as ArCId,1 as DbTableRowArchived,1 as "
                      "DbTableRowArchivedDirect ",
                      "FROM BsArchive t1",
                      "WHERE t1.BsArchiveObjName = 'ArC' AND t1.BsArchiveRootId  IS NULL AND  NOT "
                      "EXISTS ",
                      "(SELECT t1a.BsArchiveObjId as ArCId,1 as DbTableRowArchived,0 as "
                      "DbTableRowArchivedDirect ",
                      "FROM BsArchive t1a",
                      "WHERE   t1a.BsArchiveId=t1.BsArchiveId AND t1a.BsArchiveObjName = 'ArC' AND "
                      "t1a.BsArchiveRootId  IS NOT NULL",
                      ")", ""}));
  ASSERT_NE(infos->GetArchiveStmt("ArC"), nullptr);
  EXPECT_NE(infos->GetArchiveStmt("ArC"), stmt.get());
  EXPECT_EQ(infos->GetArchiveStmt("ArC")->GetSQL(), sql);
  std::unique_ptr<CStmt> again = mgr.GetArchiveStmt();
  EXPECT_EQ(again->GetSQL(), sql);
}

// The archive state as a table object sees it: one row per object, DbTableRowArchivedDirect 1
// for a root and 0 for a dependent, also for an object that is both; the archive filter hides
// every archived row and keeps every other one.
TEST_F(ArchiveTest, TableObjectsSeeTheArchiveStateOfEachRow) {
  {
    auto p = CDbTable::CreateForTable("ArP", false, true);
    CDbTableArchiveMgr mgr(*p);
    mgr.ArchiveObject("ArC", 21, Variant::Null());
    mgr.ArchiveObject("ArP", 1, Variant::Null());
    mgr.ArchiveObject("ArP", 2, Variant::Null());
  }
  ArchiveViewTable c("ArC");
  c.Open();
  ASSERT_TRUE(c.ArchiveActive);
  // Opening hid the archived rows (archiving is on for the application); every row was read.
  EXPECT_EQ(c.Filter(), c.ArchiveFilter);
  c.SetFiltered(false);
  std::string seen;
  for (c.First(); !c.Eof(); c.Next()) {
    seen += (seen.empty() ? "" : ";") + c.FieldByName("ArCId").AsString() + "," +
            c.FieldByName("DbTableRowArchived").AsString() + "," +
            c.FieldByName("DbTableRowArchivedDirect").AsString();
  }
  EXPECT_EQ(seen, "11,1,0;12,1,0;21,1,1");

  Db().Execute("INSERT INTO ArC VALUES (31, 2, NULL), (32, 1, NULL)");
  Db().Execute("DELETE FROM BsArchive WHERE BsArchiveObjName = 'ArC' AND BsArchiveObjId = 12");
  c.Reopen();
  c.SetFilter(c.ArchiveFilter);
  c.SetFiltered(true);
  seen.clear();
  for (c.First(); !c.Eof(); c.Next()) seen += c.FieldByName("ArCId").AsString() + ";";
  EXPECT_EQ(seen, "12;31;32;");
}

// The MySQL description knows no key columns: no table object can take part in archiving.
TEST_F(ArchiveTest, MySqlDriverMakesNothingArchivable) {
  FreeAppManager();
  {
    TestAppConfig mysql("MySQL", db_->Name());
    GetAppManager(mysql.AppDir())->Init(kOptions, 1);
    {
      auto t = CDbTable::CreateForTable("ArP", false, true);
      t->Open();
      CDbTableArchiveMgr mgr(*t);
      EXPECT_EQ(mgr.KeyColumn(), "");
      EXPECT_EQ(mgr.GetArchiveStmt(), nullptr);
      EXPECT_EQ(CDbTableArchiveMgr::BuildArchiveStmt("ArP"), nullptr);
      mgr.RequestArchive();
      EXPECT_EQ(Db().Scalar("SELECT COUNT(*) FROM BsArchive"), "0");
    }
    FreeAppManager();
  }
  GetAppManager(app_->AppDir())->Init(kOptions, 1);
}
