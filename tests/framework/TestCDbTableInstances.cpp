// The table registry: which table objects get a change log and an archive manager, and how their
// notifications reach them; the application manager's two managers.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <vector>

#include "framework/CDbObjects.h"
#include "framework/CDbTableArchiveManaging.h"
#include "framework/CDbTableInstances.h"
#include "framework/CDbTableLogManaging.h"
#include "framework/CDriverInfos.h"
#include "framework/CObjectInfos.h"
#include "framework/CStatementDefinition.h"
#include "platform/os/Processes.h"
#include "tests/framework/TestCDbTableInstancesFixture.h"

class TableRegistryTest : public ArchiveLogFixture {
 protected:
  static CDbTableInstanceMgr* Registry() { return GetAppManager()->GetTableInstanceMgr(); }
  static std::string LogRows() {
    return Rows(
        "SELECT BsChangeLogTable, BsChangeLogState, BsChangeLogTableId FROM BsChangeLog "
        "ORDER BY BsChangeLogId");
  }
};

// ChangeLogActive, ChangeLogOnlyLocal and the server's place decide about the log, once per
// process; the table object's LogChanges flag first.
TEST_F(TableRegistryTest, ChangeLogDependsOnTheRegistrySettings) {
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
      {"only local, remote server", "ChangeLogActive=1\nChangeLogOnlyLocal=1\n", false, true,
       false},
      {"only local, local server", "ChangeLogActive=1\nChangeLogOnlyLocal=1\n", true, true, true},
      {"only local 0", "ChangeLogActive=1\nChangeLogOnlyLocal=0\n", false, true, true},
  };
  CDriverInfo& driver = *GetAppManager()->DriverInfo;
  const std::string host = driver.Host;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    WriteRegistry(c.Registry);
    // The SQL Server description compares its HOST with this computer's name.
    driver.Host = c.LocalServer ? GetLocalHostName() : host;
    ASSERT_EQ(driver.IsLocalServer(), c.LocalServer);
    auto t = CDbTable::CreateForTable("ArC", c.LogChanges, false);
    t->Open();
    RegisteredTable registered(t.get());
    CDbTableInstanceItem* item = Registry()->FindItem(t.get());
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->Log != nullptr, c.Logged);
    EXPECT_EQ(item->ArchiveMgr, nullptr);
    Db().Execute("DELETE FROM BsChangeLog");
    Registry()->NotifyChange(t.get(), 0, false);
    EXPECT_EQ(LogRows(), c.Logged ? "ArC,0,11" : "");
  }
  driver.Host = host;
  // The settings are read once: a changed registry file is not seen until they are reset.
  WriteRegistry("ChangeLogActive=1\n");
  bool onlyLocal = true;
  EXPECT_TRUE(GetChangeLogSettings("\\", onlyLocal));
  WriteTextFile(folder_->File("registry.ini"), "[Software\\Quillmark]\nChangeLogActive=0\n");
  auto t = CDbTable::CreateForTable("ArC", true, false);
  RegisteredTable registered(t.get());
  EXPECT_NE(Registry()->FindItem(t.get())->Log, nullptr);
}

TEST_F(TableRegistryTest, NotificationsReachTheLogNowOrAtTheCommit) {
  WriteRegistry("ChangeLogActive=1\n");
  auto t = CDbTable::CreateForTable("ArC", true, false);
  t->Open();
  RegisteredTable registered(t.get());
  Registry()->NotifyChange(t.get(), 1, false);
  EXPECT_EQ(LogRows(), "ArC,1,11");
  // Inside a transaction: remembered, written at the commit in order, dropped at a rollback.
  t->Next();
  Registry()->NotifyChange(t.get(), 0, true);
  t->Next();
  Registry()->NotifyChange(t.get(), 2, true);
  EXPECT_EQ(LogRows(), "ArC,1,11");
  Registry()->CommitTable(t.get());
  EXPECT_EQ(LogRows(), "ArC,1,11;ArC,0,12;ArC,2,21");
  Registry()->NotifyChange(t.get(), 1, true);
  Registry()->RollbackTable(t.get());
  Registry()->CommitTable(t.get());
  EXPECT_EQ(Db().Scalar("SELECT COUNT(*) FROM BsChangeLog"), "3");
  // DeleteAll: every selected row, before the DELETE.
  Db().Execute("DELETE FROM BsChangeLog");
  t->AddAllFieldsToStmt(true);
  t->Stmt->AddAttribute("Val_P", true).AddItem(itValue, "", Variant(1));
  t->Stmt->AddCondition("ArCPId", "=", "Val_P");
  Registry()->LogDeleteAll(t.get());
  EXPECT_EQ(Rows("SELECT BsChangeLogState, BsChangeLogTableId FROM BsChangeLog ORDER BY 2"),
            "2,11;2,12");
}

TEST_F(TableRegistryTest, ArchiveRequestsGoThroughTheRegistry) {
  WriteRegistry("ChangeLogActive=1\n");
  auto t = CDbTable::CreateForTable("ArP", true, true);
  t->Open();
  RegisteredTable registered(t.get());
  CDbTableInstanceItem* item = Registry()->FindItem(t.get());
  ASSERT_NE(item->ArchiveMgr, nullptr);
  ASSERT_NE(item->Log, nullptr);

  std::unique_ptr<CStmt> stmt;
  Registry()->GetArchiveStmt(t.get(), stmt);
  EXPECT_NE(stmt, nullptr);
  Registry()->ArchiveCurrent(t.get());
  EXPECT_EQ(Db().Scalar("SELECT COUNT(*) FROM BsArchive"), "5");
  bool archived = false;
  Registry()->IsReferenceArchived(t.get(), Variant("ArC"), Variant(12), archived);
  EXPECT_TRUE(archived);
  Registry()->IsReferenceArchived(t.get(), Variant("ArC"), Variant::Null(), archived);
  EXPECT_TRUE(archived);  // left as it was
  Registry()->IsReferenceArchived(t.get(), Variant("ArC"), Variant(21), archived);
  EXPECT_FALSE(archived);

  // Inside a transaction the request waits for the commit; the log's rows come first.
  t->InTransaction = 1;
  Registry()->UnarchiveCurrent(t.get());
  t->InTransaction = 0;
  EXPECT_EQ(Db().Scalar("SELECT COUNT(*) FROM BsArchive"), "5");
  Registry()->CommitTable(t.get());
  EXPECT_EQ(Db().Scalar("SELECT COUNT(*) FROM BsArchive"), "0");
  t->InTransaction = 1;
  Registry()->ArchiveCurrent(t.get());
  t->InTransaction = 0;
  Registry()->RollbackTable(t.get());
  Registry()->CommitTable(t.get());
  EXPECT_EQ(Db().Scalar("SELECT COUNT(*) FROM BsArchive"), "0");
}

TEST_F(TableRegistryTest, UnregisteredTablesAreLeftAloneAndFreeingRemovesTheItem) {
  WriteRegistry("ChangeLogActive=1\n");
  CDbTableInstanceMgr registry;
  auto t = CDbTable::CreateForTable("ArP", true, true);
  t->Open();
  // Not registered: nothing happens, the out value stays.
  registry.NotifyChange(t.get(), 0, false);
  registry.LogDeleteAll(t.get());
  registry.ArchiveCurrent(t.get());
  std::unique_ptr<CStmt> stmt;
  registry.GetArchiveStmt(t.get(), stmt);
  EXPECT_EQ(stmt, nullptr);
  bool archived = true;
  registry.IsReferenceArchived(t.get(), Variant("ArP"), Variant(1), archived);
  EXPECT_TRUE(archived);
  EXPECT_EQ(Db().Scalar("SELECT COUNT(*) FROM BsChangeLog"), "0");
  EXPECT_EQ(Db().Scalar("SELECT COUNT(*) FROM BsArchive"), "0");

  registry.Register(t.get());
  registry.Register(t.get());  // once only
  registry.Register(nullptr);
  EXPECT_EQ(registry.Count(), 1);
  // A table object without the AllowArchive flag gets no archive manager.
  auto plain = CDbTable::CreateForTable("ArP", false, false);
  registry.Register(plain.get());
  EXPECT_EQ(registry.FindItem(plain.get())->ArchiveMgr, nullptr);
  EXPECT_EQ(registry.FindItem(plain.get())->Log, nullptr);
  registry.Notification(plain.get(), opInsert);
  EXPECT_NE(registry.FindItem(plain.get()), nullptr);
  // Freeing a table object tells every registry; the item goes with its log and archive manager.
  CDbTableInstanceMgr::TableFreed(plain.get());
  plain.reset();
  CDbTableInstanceMgr::TableFreed(t.get());
  EXPECT_EQ(registry.FindItem(t.get()), nullptr);
  EXPECT_EQ(registry.Count(), 0);
}

// Releasing the application manager frees the registry with its logs and archive managers and
// takes it out of the registries that a freed table object tells; a registry that lives on still
// hears of it.
TEST_F(TableRegistryTest, ReleasingTheApplicationManagerWithRegisteredTables) {
  WriteRegistry("ChangeLogActive=1\n");
  auto t = CDbTable::CreateForTable("ArP", true, true);
  t->Open();
  ASSERT_NE(Registry()->FindItem(t.get())->ArchiveMgr, nullptr);
  CDbTableInstanceMgr other;
  other.Register(t.get());
  FreeAppManager();
  ASSERT_EQ(other.Count(), 1);
  t.reset();
  EXPECT_EQ(other.Count(), 0);
  GetAppManager(app_->AppDir())->Init(kOptions, 1);
}

// A process that ends while its application manager lives, with table objects open that have a
// change log and an archive manager, ends cleanly in every order: the manager released by the
// exit handler of start-up, by nobody (the process's static objects go), or before the exit; the
// table objects freed before the manager or after it.
TEST(ApplicationExit, IsCleanWithALiveManagerAndOpenTables) {
  QM_REQUIRE_DATABASE();
  ScratchFolder folder;
  WriteTextFile(folder.File("registry.ini"), "[Software\\Quillmark]\nChangeLogActive=1\n");
  EnvGuard registry("QUILLMARK_REGISTRY", folder.File("registry.ini"));
  EnvGuard temp("TEMP", folder.Path());
  TestAppConfig app("MSSQL", GetTestDatabaseFacts().Database);
  // The child process inherits this one's connections: it must not have one to close.
  FreeAppManager();
  ResetChangeLogSettings();

  struct Case {
    const char* Name;
    bool ReleaseAtExit;  // GetAppManager registers FreeAppManager as an exit handler
    bool FreeFirst;      // FreeAppManager before the exit
  };
  const Case cases[] = {
      // The exit handler frees the manager, then the table objects go.
      {"released by the exit handler", true, false},
      // The table objects go, then the manager with the process's static objects.
      {"never released", false, false},
      {"released before the exit", false, true},
  };
  for (const Case& c : cases) {
    EXPECT_EXIT(
        {
          // Held like a program's own objects: freed when the process's static objects go,
          // after the objects made later.
          static std::vector<std::unique_ptr<CDbTable>> open;
          CAppManager* manager = GetAppManager(app.AppDir(), c.ReleaseAtExit);
          manager->Init(ArchiveLogFixture::kOptions, 1);
          for (const char* name : {"BsUser", "BsTrueFalse"}) {
            open.push_back(CDbTable::CreateForTable(name, true, true));
            open.back()->Open();
          }
          CDbTableInstanceItem* item = manager->GetTableInstanceMgr()->FindItem(open[0].get());
          if (item == nullptr || !item->Log || !item->ArchiveMgr) std::exit(2);
          // Binds the archive manager's own table object.
          item->ArchiveMgr->IsObjectArchived(Variant("BsUser"), Variant(1));
          manager->GetUser();
          if (c.FreeFirst) FreeAppManager();
          std::exit(0);
        },
        ::testing::ExitedWithCode(0), ::testing::IsEmpty())
        << c.Name;
  }
}
