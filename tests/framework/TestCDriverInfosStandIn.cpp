// The SQL Server driver description over the MariaDB driver's stand-in: the application manager
// configured with driver name "MSSQL" connects to master (no default database) or to the
// application database, and the description's catalogue questions get the stand-in's rows.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "framework/CAppManaging.h"
#include "framework/CDriverInfos.h"
#include "platform/sql/SQLConnection.h"
#include "platform/sql/SQLQuery.h"
#include "tests/support/ScratchFolder.h"
#include "tests/support/TestAppConfig.h"
#include "tests/support/TestDatabase.h"
#include "tests/support/TestHelpers.h"

namespace {

std::string CurrentDatabase(CAppManager& manager) {
  TSQLQuery query(manager.Connection.get());
  query.SetSQL("SELECT DATABASE() AS D");
  query.Open();
  return query.FieldByName("D").IsNull() ? "(none)" : query.FieldByName("D").ToString();
}

std::vector<std::string> Names(const Variant& keys) {
  std::vector<std::string> names;
  if (keys.IsArray()) {
    for (const Variant& key : keys.Items()) names.push_back(key.ToString());
  }
  return names;
}

using FKRow = std::vector<std::string>;
std::vector<FKRow> Rows(const CTableFKInfos& keys) {
  std::vector<FKRow> rows;
  for (const CTableFKInfo& k : keys) {
    rows.push_back({k.KeyName, k.ThisTable, k.ThisColumn, k.OtherTable, k.OtherColumn,
                    k.UpdateCascade ? "upd" : "-", k.DeleteCascade ? "del" : "-"});
  }
  return rows;
}

class CDriverInfosStandIn : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!TestDatabaseAnswers()) return;
    scratch_ = std::make_unique<ScratchDatabase>("drvstandin");
    TestDbConnection db(scratch_->Name());
    db.Execute(
        "CREATE TABLE Parent (PA INT NOT NULL, PB VARCHAR(10) NOT NULL, PRIMARY KEY (PB, PA));"
        "CREATE TABLE Child (CId INT NOT NULL PRIMARY KEY, CA INT, CB VARCHAR(10), "
        "CONSTRAINT FK_Child_Parent FOREIGN KEY (CB, CA) REFERENCES Parent (PB, PA) "
        "ON DELETE CASCADE);"
        "CREATE TABLE Other (OId INT NOT NULL PRIMARY KEY, OC INT, "
        "CONSTRAINT FK_Other_Child FOREIGN KEY (OC) REFERENCES Child (CId) ON UPDATE CASCADE);"
        "CREATE TABLE NoKey (N INT)");
  }
  static void TearDownTestSuite() { scratch_.reset(); }

  void SetUp() override {
    QM_REQUIRE_DATABASE();
    ASSERT_NE(scratch_, nullptr);
  }

  static inline std::unique_ptr<ScratchDatabase> scratch_;
};

TEST_F(CDriverInfosStandIn, InitConnectsToMasterOrToTheApplicationDatabase) {
  TestAppConfig app("MSSQL", scratch_->Name());
  CAppManager manager(app.AppDir());

  manager.Init(2, 1);
  ASSERT_TRUE(manager.Connection->Connected());
  EXPECT_EQ(manager.DriverInfo->DbPath, "master");
  EXPECT_EQ(CurrentDatabase(manager), "(none)");

  manager.Init(6, 1);
  ASSERT_TRUE(manager.Connection->Connected());
  EXPECT_EQ(manager.DriverInfo->DbPath, scratch_->Name());
  EXPECT_EQ(CurrentDatabase(manager), scratch_->Name());

  // The same folder layout serves the MySQL description, which reads DBPATH as written.
  TestAppConfig mysqlApp("MySQL", scratch_->Name());
  CAppManager mysqlManager(mysqlApp.AppDir());
  mysqlManager.Init(2, 1);
  EXPECT_EQ(CurrentDatabase(mysqlManager), scratch_->Name());
  EXPECT_EQ(mysqlManager.DriverInfo->GetServerVersion(), "");
}

TEST_F(CDriverInfosStandIn, CatalogueQuestionsGetTheStandInsRows) {
  TestAppConfig app("MSSQL", scratch_->Name());
  CAppManager manager(app.AppDir());
  manager.Init(6, 1);
  CDriverInfo& info = *manager.DriverInfo;
  ASSERT_NE(dynamic_cast<CDriverInfoMSSQL*>(&info), nullptr);

  const std::string version = info.GetServerVersion();
  ASSERT_FALSE(version.empty());
  EXPECT_EQ(manager.Connection->Session().ServerVersion().rfind(version, 0), 0u) << version;
  EXPECT_GE(std::stoi(version.substr(0, version.find('.'))), 9) << version;

  EXPECT_EQ(Names(info.GetPrimaryKeys("Parent")), (std::vector<std::string>{"PB", "PA"}));
  EXPECT_EQ(Names(info.GetPrimaryKeys("Child")), (std::vector<std::string>{"CId"}));
  EXPECT_TRUE(info.GetPrimaryKeys("NoKey").IsNull());
  EXPECT_TRUE(info.GetPrimaryKeys("No'Such").IsNull());

  EXPECT_EQ(Rows(info.GetForeignKeys("Child")),
            (std::vector<FKRow>{{"FK_Child_Parent", "Child", "CB", "Parent", "PB", "-", "del"},
                                {"FK_Child_Parent", "Child", "CA", "Parent", "PA", "-", "del"}}));
  EXPECT_EQ(Rows(info.GetReferencingKeys("Parent")),
            (std::vector<FKRow>{{"FK_Child_Parent", "Parent", "PB", "Child", "CB", "-", "del"},
                                {"FK_Child_Parent", "Parent", "PA", "Child", "CA", "-", "del"}}));
  EXPECT_EQ(Rows(info.GetReferencingKeys("Child")),
            (std::vector<FKRow>{{"FK_Other_Child", "Child", "CId", "Other", "OC", "upd", "-"}}));
  EXPECT_EQ(Rows(info.GetForeignKeys("Other")),
            (std::vector<FKRow>{{"FK_Other_Child", "Other", "OC", "Child", "CId", "upd", "-"}}));
  EXPECT_TRUE(info.GetForeignKeys("Parent").empty());
  EXPECT_TRUE(info.GetReferencingKeys("Other").empty());

  // Table names compare without regard to case, as on SQL Server; the rows name the tables as
  // they are written.
  EXPECT_EQ(Names(info.GetPrimaryKeys("PARENT")), (std::vector<std::string>{"PB", "PA"}));
  EXPECT_EQ(Names(info.GetPrimaryKeys("child")), (std::vector<std::string>{"CId"}));
  EXPECT_EQ(Rows(info.GetForeignKeys("oTHER")),
            (std::vector<FKRow>{{"FK_Other_Child", "Other", "OC", "Child", "CId", "upd", "-"}}));
  EXPECT_EQ(Rows(info.GetReferencingKeys("CHILD")),
            (std::vector<FKRow>{{"FK_Other_Child", "Child", "CId", "Other", "OC", "upd", "-"}}));

  // On master the server version is the same; the keys are those of no database.
  manager.Init(2, 1);
  EXPECT_EQ(manager.DriverInfo->GetServerVersion(), version);
  EXPECT_TRUE(manager.DriverInfo->GetPrimaryKeys("Parent").IsNull());
}

// A broken configuration gives a clear message instead of a crash or a login as the operating
// system's user: a driver INI whose driver function is a function of another library, a library
// that is no driver of this system, and a USER stored without the key of its scrambling (it
// reads as empty).
TEST_F(CDriverInfosStandIn, BrokenDriverEntriesAndAnUnreadableUserGiveTheirMessages) {
  struct Case {
    const char* what;
    std::map<std::string, std::string> extra;
    std::string driverIni;  // empty: as written by the test configuration
    std::string expected;
  };
  const Case cases[] = {
      {"entry getpid",
       {},
       "[MySQL]\nLibraryName=libqmdbxmda.so\nGetDriverFunc=getpid\n",
       "\"getpid\" ist nicht die Treiberfunktion der Treiberbibliothek \"libqmdbxmda.so\" "
       "(getSQLDriverMARIADB)."},
      {"system library",
       {},
       "[MySQL]\nLibraryName=libc.so.6\nGetDriverFunc=getpid\n",
       "Die Bibliothek \"libc.so.6\" ist keine Treiberbibliothek dieses Systems."},
      {"user without key",
       {{"USER", GetTestDatabaseFacts().User}},
       "",
       "Kein Datenbankbenutzer angegeben (User_Name). Eine Anmeldung als Benutzer des "
       "Betriebssystems muss die Verbindung ausdrücklich verlangen (OSAuthentication=1)."},
  };
  for (const Case& c : cases) {
    TestAppConfig app("MySQL", scratch_->Name(), c.extra);
    if (!c.driverIni.empty()) WriteTextFile(app.DriverIniPath(), c.driverIni);
    CAppManager manager(app.AppDir());
    EXPECT_EQ(MessageOf<EPlain>([&] { manager.Init(6, 1); }), c.expected) << c.what;
    EXPECT_FALSE(manager.Connection->Connected()) << c.what;
  }
}

}  // namespace
