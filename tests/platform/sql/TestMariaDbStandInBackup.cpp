// BACKUP DATABASE and RESTORE DATABASE through the SQL Server stand-in of the MariaDB driver, sent
// as the backup engine sends them on a connection to master.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>

#include "../ScratchFolder.h"
#include "Exceptions.h"
#include "SqlTestServer.h"

namespace {

template <typename F>
std::string DatabaseErrorOf(F&& f) {
  try {
    f();
  } catch (const EDatabaseError& e) {
    return e.Message();
  }
  return "(no EDatabaseError)";
}

std::vector<std::string> FilesIn(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

class MariaDbStandInBackup : public ::testing::Test {
 protected:
  void SetUp() override {
    QM_REQUIRE_DATABASE();
    scratch_ = std::make_unique<ScratchDatabase>("standinbak");
    db_ = scratch_->Name();
    TestDbConnection db(db_);
    db.Execute(
        "CREATE TABLE Parent (PA INT NOT NULL, PB VARCHAR(10) NOT NULL, PT TEXT, PD DOUBLE, "
        "PBin BLOB, PRIMARY KEY (PB, PA));"
        "CREATE TABLE Child (CId INT NOT NULL PRIMARY KEY, CA INT, CB VARCHAR(10), CM "
        "DECIMAL(18,2), CONSTRAINT FK_Child_Parent FOREIGN KEY (CB, CA) REFERENCES Parent (PB, "
        "PA) ON DELETE CASCADE);"
        "CREATE VIEW ChildView AS SELECT c.CId, p.PT FROM Child c JOIN Parent p ON p.PA = c.CA "
        "AND p.PB = c.CB;"
        "INSERT INTO Parent VALUES (1, 'a', 'Grüße ''quoted'' \\ back', 1.5, X'00FF10'), "
        "(2, 'b', NULL, -2.25e-7, NULL);"
        "INSERT INTO Child VALUES (10, 1, 'a', 1234.56), (11, 2, 'b', NULL)");
    ConfigureTestConnection(master_, "master");
    master_.SetDriverName("MSSQL");
    master_.Open();
    tmp_ = std::make_unique<EnvGuard>("TMPDIR", tempFolder_.Path());
  }
  void TearDown() override {
    tmp_.reset();
    // Nothing of the tools' temporary files (options file with the password, output) is left.
    if (std::filesystem::exists(tempFolder_.Path())) {
      EXPECT_EQ(FilesIn(tempFolder_.Path()), std::vector<std::string>{});
    }
    master_.Close();
    scratch_.reset();
  }

  // CHECKSUM TABLE of every table, and the view's rows.
  std::map<std::string, std::string> State() {
    TestDbConnection db(db_);
    std::map<std::string, std::string> state = TableChecksums(db_);
    state["ChildView"] = db.Scalar(
                               "SELECT GROUP_CONCAT(CId, ':', COALESCE(PT, '-') ORDER BY CId) "
                               "FROM ChildView")
                             .value_or("NULL");
    return state;
  }

  void Change() {
    TestDbConnection db(db_);
    db.Execute(
        "UPDATE Parent SET PT = 'changed' WHERE PA = 1; DELETE FROM Parent WHERE PA = 2;"
        "INSERT INTO Parent VALUES (3, 'c', 'new', 0, NULL); CREATE TABLE Extra (E INT)");
  }

  std::unique_ptr<ScratchDatabase> scratch_;
  std::string db_;
  TSQLConnection master_;
  ScratchFolder folder_;
  ScratchFolder tempFolder_;
  std::unique_ptr<EnvGuard> tmp_;
};

TEST_F(MariaDbStandInBackup, RestoreBringsBackTheBackedUpStateAfterChanges) {
  const std::string file = folder_.File("it's [a] backup.bak");
  WriteTextFile(file, "an older file that the backup replaces");
  const auto before = State();
  // The quote doubled as SQL Server reads the literal; the name never reaches a shell.
  master_.ExecuteDirect("BACKUP DATABASE " + db_ + " TO DISK='" + folder_.Path() +
                        "/it''s [a] backup.bak' WITH FORMAT, INIT");
  EXPECT_EQ(FilesIn(folder_.Path()), std::vector<std::string>{"it's [a] backup.bak"});
  EXPECT_NE(ReadTextFile(file).find("-- Dump completed"), std::string::npos);

  Change();
  ASSERT_NE(State(), before);
  master_.ExecuteDirect("RESTORE DATABASE [" + db_ + "] FROM DISK=N'" + folder_.Path() +
                        "/it''s [a] backup.bak' WITH FILE = 1, REPLACE, MOVE N'" + db_ +
                        "' TO N'/x/d.mdf', MOVE N'" + db_ + "_Log' TO N'/x/d_log.ldf'");
  EXPECT_EQ(State(), before);
  EXPECT_EQ(State().count("Extra"), 0u);
  // No scratch database of this process's restores is left behind (other test processes run
  // restores of their own at the same time).
  TestDbConnection bare("-");
  EXPECT_EQ(bare.Scalar("SELECT COUNT(*) FROM information_schema.SCHEMATA WHERE SCHEMA_NAME "
                        "LIKE 'qm\\_restore\\_" +
                        std::to_string(getpid()) + "\\_%'"),
            "0");
}

TEST_F(MariaDbStandInBackup, AFailingRestoreSaysWhyAndChangesNothing) {
  const std::string good = folder_.File("good.bak");
  master_.ExecuteDirect("backup database " + db_ + " to disk = N'" + good + "' with init;");
  Change();
  const auto changed = State();

  // A dump that breaks off in the middle of loading.
  std::string broken = ReadTextFile(good);
  broken.insert(broken.find("-- Dump completed"), "INSERT INTO NoSuchTable VALUES (1);\n");
  WriteTextFile(folder_.File("broken.bak"), broken);
  WriteTextFile(folder_.File("text.bak"), "just some text\n");

  struct Case {
    std::string file;
    std::string message;
  };
  const Case cases[] = {
      {folder_.File("missing.bak"), "Die Sicherungsdatei \"" + folder_.File("missing.bak") +
                                        "\" kann nicht gelesen werden: No such file or directory"},
      {folder_.File("text.bak"),
       "Die Datei \"" + folder_.File("text.bak") + "\" ist keine vollständige Datenbanksicherung."},
      {folder_.File("broken.bak"), "Die Sicherungsdatei \"" + folder_.File("broken.bak") +
                                       "\" kann nicht geladen werden; die Datenbank \"" + db_ +
                                       "\" bleibt unverändert (Status 1): "},
  };
  for (const Case& c : cases) {
    const std::string message = DatabaseErrorOf([&] {
      master_.ExecuteDirect("RESTORE DATABASE " + db_ + " FROM DISK=N'" + c.file +
                            "' WITH FILE = 1, REPLACE");
    });
    EXPECT_EQ(message.substr(0, c.message.size()), c.message) << message;
    EXPECT_EQ(State(), changed) << c.file;
  }
  // The client's own message names the failing statement.
  EXPECT_NE(DatabaseErrorOf([&] {
              master_.ExecuteDirect("RESTORE DATABASE " + db_ + " FROM DISK=N'" +
                                    folder_.File("broken.bak") + "'");
            }).find("NoSuchTable"),
            std::string::npos);
}

TEST_F(MariaDbStandInBackup, AFailingBackupLeavesTheOldFile) {
  const std::string file = folder_.File("keep.bak");
  WriteTextFile(file, "old");
  EXPECT_EQ(DatabaseErrorOf([&] {
              master_.ExecuteDirect("BACKUP DATABASE qm_no_such_db TO DISK='" + file +
                                    "' WITH FORMAT, INIT");
            }),
            "Die Datenbank \"qm_no_such_db\" existiert nicht.");
  EXPECT_EQ(ReadTextFile(file), "old");
  EXPECT_EQ(DatabaseErrorOf([&] {
              master_.ExecuteDirect("BACKUP DATABASE " + db_ + " TO DISK='" + folder_.Path() +
                                    "/no/such/folder/x.bak' WITH FORMAT, INIT");
            }),
            "Die Sicherungsdatei \"" + folder_.Path() +
                "/no/such/folder/x.bak\" kann nicht angelegt werden: No such file or directory");
  EXPECT_EQ(FilesIn(folder_.Path()), std::vector<std::string>{"keep.bak"});
}

}  // namespace
