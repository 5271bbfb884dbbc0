// The backup and restore engine: the statement texts it writes, the framework routines it adds,
// and backup, restore and the file list against the private MariaDB server through the SQL
// Server stand-in (driver name "MSSQL" over the MariaDB driver). The engine runs on a scratch
// installation root ("<root>/bin/config" holds the configuration), given to it as the root
// override; the services it would stop are left out here (the programs' folder of the tests
// holds the real "net") and tried with Stowhand as a process.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "backup/CDbTransManaging.h"
#include "framework/CAppManaging.h"
#include "framework/CDriverInfos.h"
#include "framework/GlobalFunctions.h"
#include "platform/base/Exceptions.h"
#include "platform/sql/SQLConnection.h"
#include "tests/support/BackupTables.h"
#include "tests/support/ScratchFolder.h"
#include "tests/support/ScratchInstallation.h"
#include "tests/support/TestDatabase.h"
#include "tests/support/TestHelpers.h"

namespace fs = std::filesystem;

namespace {

// --- statement texts -----------------------------------------------------------------------------

TEST(DbTransStatements, ExamplesAreSentAsWritten) {
  EXPECT_EQ(CDbTransMgr::BackupStatement("D", "X:\\b.bak"),
            "BACKUP DATABASE D TO DISK='X:\\b.bak' WITH FORMAT, INIT");
  EXPECT_EQ(CDbTransMgr::RestoreStatement("D", "X:\\b.bak", "X:\\d.mdf", "X:\\d_log.ldf"),
            "RESTORE DATABASE D FROM DISK=N'X:\\b.bak' WITH FILE = 1, REPLACE, MOVE N'D' TO "
            "N'X:\\d.mdf', MOVE N'D_Log' TO N'X:\\d_log.ldf'");
  EXPECT_EQ(CDbTransMgr::HeaderOnlyStatement("X:\\b.bak"),
            "RESTORE HEADERONLY FROM DISK=N'X:\\b.bak'");
}

TEST(DbTransStatements, NamesAndPathsCannotBreakOut) {
  struct Case {
    const char* Name;
    const char* Expected;
  };
  const Case names[] = {
      {"D", "D"},
      {"Quillmark_2010", "Quillmark_2010"},
      {"_a1@$#", "_a1@$#"},
      {"", ""},  // left to the server to refuse
      {"my-db", "[my-db]"},
      {"two words", "[two words]"},
      {"1st", "[1st]"},
      {"@v", "[@v]"},
      {"#tmp", "[#tmp]"},
      {"a]b", "[a]]b]"},
      {"x; DROP DATABASE y", "[x; DROP DATABASE y]"},
      {"Übersicht", "[Übersicht]"},
  };
  for (const Case& c : names) EXPECT_EQ(CDbTransMgr::SqlName(c.Name), c.Expected) << c.Name;

  EXPECT_EQ(CDbTransMgr::BackupStatement("my-db", "/b/it's.bak"),
            "BACKUP DATABASE [my-db] TO DISK='/b/it''s.bak' WITH FORMAT, INIT");
  EXPECT_EQ(CDbTransMgr::BackupStatement("D", "x' WITH INIT; DROP DATABASE D --"),
            "BACKUP DATABASE D TO DISK='x'' WITH INIT; DROP DATABASE D --' WITH FORMAT, INIT");
  // The logical names are literals: the database's name with its quotes doubled, no brackets.
  EXPECT_EQ(CDbTransMgr::RestoreStatement("o'k", "/b/a'b.bak", "/d/o'k", "/d/o'k_Log"),
            "RESTORE DATABASE [o'k] FROM DISK=N'/b/a''b.bak' WITH FILE = 1, REPLACE, MOVE "
            "N'o''k' TO N'/d/o''k', MOVE N'o''k_Log' TO N'/d/o''k_Log'");
  EXPECT_EQ(CDbTransMgr::HeaderOnlyStatement("/b/a'b.bak"),
            "RESTORE HEADERONLY FROM DISK=N'/b/a''b.bak'");
}

// --- framework additions ------------------------------------------------------------------------

TEST(DbTransFramework, AviFolderIsBelowTheRoot) {
  EXPECT_EQ(GetAviDir(), GetRootDir() + "src/Avi");
  EXPECT_NE(GetAviDir().back(), '/');
}

TEST(DbTransFramework, ToolsFolderOfServer2012) {
  ScratchFolder programs;
  EnvGuard programFiles("PROGRAMFILES", programs.Path());
  EnvGuard registry("QUILLMARK_REGISTRY", programs.File("registry.ini"));
  const std::string tools90 = programs.Path() + "/Microsoft SQL Server/90/Tools";
  const std::string tools110 = programs.Path() + "/Microsoft SQL Server/110/Tools";
  fs::create_directories(tools90);
  EXPECT_EQ(CDriverInfoMSSQL::GetToolsPath110(), "");  // no such folder
  EXPECT_EQ(CDriverInfoMSSQL::ToolsPathForVersion("11.0.2100"), "");
  fs::create_directories(tools110);
  EXPECT_EQ(CDriverInfoMSSQL::GetToolsPath110(), tools110);
  EXPECT_EQ(CDriverInfoMSSQL::ToolsPathForVersion("11.0.2100"), tools110);
  EXPECT_EQ(CDriverInfoMSSQL::ToolsPathForVersion("12.0.2000"), tools110);
  EXPECT_EQ(CDriverInfoMSSQL::ToolsPathForVersion("10.50.1600"), tools90);

  // The registered client setup folder wins when it exists.
  const std::string registered = programs.File("registered");
  fs::create_directories(registered);
  WriteTextFile(programs.File("registry.ini"),
                "[SOFTWARE\\Microsoft\\Microsoft SQL Server\\110\\Tools\\ClientSetup]\nSQLPath=" +
                    registered + "\n");
  EXPECT_EQ(CDriverInfoMSSQL::GetToolsPath110(), registered);
  WriteTextFile(programs.File("registry.ini"),
                "[SOFTWARE\\Microsoft\\Microsoft SQL Server\\110\\Tools\\ClientSetup]\nSQLPath=" +
                    programs.File("gone") + "\n");
  EXPECT_EQ(CDriverInfoMSSQL::GetToolsPath110(), tools110);
}

// --- against the server -------------------------------------------------------------------------

// Records the statements the engine runs on the master database, and runs them; records where
// it would stop and start the services ("<stop>", "<start>") without running "net".
class RecordingTransMgr : public CDbTransMgr {
 public:
  using CDbTransMgr::CDbTransMgr;
  void ExecSQL(const std::string& sql, int connId) override {
    Sent.push_back(sql);
    CDbTransMgr::ExecSQL(sql, connId);
  }
  void StopRestoreServices() override { Sent.push_back("<stop>"); }
  void StartRestoreServices() override { Sent.push_back("<start>"); }
  std::vector<std::string> Sent;
};

class DbTransMgrTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!TestDatabaseAnswers()) return;
    db_ = std::make_unique<ScratchDatabase>("trans");
  }
  static void TearDownTestSuite() { db_.reset(); }

  void SetUp() override {
    QM_REQUIRE_DATABASE();
    CreateBackupTables(db_->Name());
    root_ = std::make_unique<ScratchInstallation>();
    root_->WriteConfig("MSSQL", db_->Name());
    registry_ = std::make_unique<EnvGuard>("QUILLMARK_REGISTRY", root_->File("registry.ini"));
    temp_ = std::make_unique<EnvGuard>("TEMP", root_->Path());
  }
  void TearDown() override {
    // A step whose Init failed leaves its manager behind, as in the programs.
    FreeAppManager();
  }

  std::string Root() const { return root_->Path() + "/"; }
  static std::string DataDir() {
    std::string dir = TestDbConnection().Scalar("SELECT @@datadir").value_or("");
    if (!dir.empty() && dir.back() != '/') dir += '/';
    return dir;
  }

  static std::map<std::string, std::string> State() { return TableChecksums(db_->Name()); }
  static void Change() { ChangeBackupTables(db_->Name()); }

  static inline std::unique_ptr<ScratchDatabase> db_;
  std::unique_ptr<ScratchInstallation> root_;
  std::unique_ptr<EnvGuard> registry_, temp_;
};

TEST_F(DbTransMgrTest, ConnectionParameterIsFoundByItsExactName) {
  CAppManager* app = GetAppManager(Root() + "bin");
  EXPECT_EQ(app->GetConnectionParam("DataBase"), "");  // not connected
  app->Init(6, 1);
  EXPECT_EQ(app->GetDatabaseName(), db_->Name());
  EXPECT_EQ(app->GetConnectionParam("DataBase"), db_->Name());
  EXPECT_EQ(app->GetConnectionParam("Port"), std::to_string(GetTestDatabaseFacts().Port));
  EXPECT_EQ(app->GetConnectionParam("database"), "");
  EXPECT_EQ(app->GetConnectionParam("NoSuchParam"), "");
  FreeAppManager();

  CDbTransMgr transMgr(Root());
  EXPECT_EQ(transMgr.GetDatabaseName(1), db_->Name());
  // Each step releases its manager.
  EXPECT_EQ(GetAppManager(Root() + "bin")->Connection->Connected(), false);
}

TEST_F(DbTransMgrTest, DatabaseFilesByServerVersion) {
  WriteTextFile(root_->File("registry.ini"), "[Software\\Quillmark]\nTraceLevel=1\n");
  GetAppManager(Root() + "bin")->Init(6, 1);
  const std::vector<std::string> expected = {DataDir() + db_->Name(),
                                             DataDir() + db_->Name() + "_Log"};
  struct Case {
    const char* Version;
    std::string Select;
  };
  const Case cases[] = {
      {"8.00.2039", CrLfLines({"SELECT t1.filename as Name ", "FROM sysfiles t1"})},
      {"9.00.1399", CrLfLines({"SELECT t1.physical_name as Name ", "FROM sys.database_files t1"})},
      {"10.50.1600", CrLfLines({"SELECT t1.physical_name as Name ", "FROM sys.database_files t1"})},
      {"11.0.2100", CrLfLines({"SELECT t1.physical_name as Name ", "FROM sys.database_files t1"})},
  };
  for (const Case& c : cases) {
    std::remove(TraceFileName().c_str());
    EXPECT_EQ(CDbTransMgr::ReadDatabaseFiles(c.Version), expected) << c.Version;
    EXPECT_NE(LoadStringFromFile(TraceFileName()).find("\r\n" + c.Select + "\r\n"),
              std::string::npos)
        << c.Version << ": " << LoadStringFromFile(TraceFileName());
  }
  std::remove(TraceFileName().c_str());
  EXPECT_EQ(CDbTransMgr::ReadDatabaseFiles(""), std::vector<std::string>{});
  EXPECT_EQ(LoadStringFromFile(TraceFileName()), "");  // nothing read
  EXPECT_THROW(CDbTransMgr::ReadDatabaseFiles("x.1"), EConvertError);
  FreeAppManager();

  // Through the engine: the stand-in's own version (MariaDB 10.x, sys.database_files).
  CDbTransMgr transMgr(Root());
  EXPECT_EQ(transMgr.GetDatabaseFiles(1), expected);
}

TEST_F(DbTransMgrTest, BackupAndRestoreBringBackTheBackedUpState) {
  ScratchFolder files;
  // A quote in the path: doubled in the literal, the file named as given.
  const std::string file = files.File("it's a backup.bak");
  const auto before = State();
  RecordingTransMgr transMgr(Root());
  transMgr.Backup(file, 1);
  ASSERT_EQ(transMgr.Sent.size(), 1u);
  EXPECT_EQ(transMgr.Sent[0], "BACKUP DATABASE " + db_->Name() + " TO DISK='" + files.Path() +
                                  "/it''s a backup.bak' WITH FORMAT, INIT");
  ASSERT_TRUE(fs::exists(file));

  Change();
  ASSERT_NE(State(), before);
  transMgr.Sent.clear();
  transMgr.Restore(file, 1);
  const std::string db = db_->Name();
  EXPECT_EQ(transMgr.Sent,
            (std::vector<std::string>{
                "RESTORE HEADERONLY FROM DISK=N'" + files.Path() + "/it''s a backup.bak'", "<stop>",
                "RESTORE DATABASE " + db + " FROM DISK=N'" + files.Path() +
                    "/it''s a backup.bak' WITH FILE = 1, REPLACE, MOVE N'" + db + "' TO N'" +
                    DataDir() + db + "', MOVE N'" + db + "_Log' TO N'" + DataDir() + db + "_Log'",
                "<start>"}));
  EXPECT_EQ(State(), before);
}

// The server checks the file before any service stops: a name it cannot read stops none. A
// restore that fails after the services stopped starts them again (the swap is all or nothing).
TEST_F(DbTransMgrTest, ServicesStopOnlyForAFileTheServerReads) {
  ScratchFolder files;
  const std::string good = files.File("good.bak");
  CDbTransMgr(Root()).Backup(good, 1);
  std::string broken = ReadTextFile(good);
  broken.insert(broken.find("-- Dump completed"), "INSERT INTO NoSuchTable VALUES (1);\n");
  WriteTextFile(files.File("broken.bak"), broken);
  WriteTextFile(files.File("text.bak"), "no backup\n");
  Change();
  const auto changed = State();

  const std::string db = db_->Name();
  const auto restore = [&](const std::string& file) {
    return "RESTORE DATABASE " + db + " FROM DISK=N'" + file + "' WITH FILE = 1, REPLACE, MOVE N'" +
           db + "' TO N'" + DataDir() + db + "', MOVE N'" + db + "_Log' TO N'" + DataDir() + db +
           "_Log'";
  };
  struct Case {
    std::string File;
    bool Stops;
  };
  for (const Case& c : {Case{files.File("missing.bak"), false}, Case{files.File("text.bak"), false},
                        Case{files.File("broken.bak"), true}}) {
    RecordingTransMgr transMgr(Root());
    EXPECT_THROW(transMgr.Restore(c.File, 1), Exception) << c.File;
    std::vector<std::string> expected = {"RESTORE HEADERONLY FROM DISK=N'" + c.File + "'"};
    if (c.Stops) expected.insert(expected.end(), {"<stop>", restore(c.File), "<start>"});
    EXPECT_EQ(transMgr.Sent, expected);
    EXPECT_EQ(State(), changed) << c.File;
  }
}

TEST_F(DbTransMgrTest, FailuresReachTheCallerAndChangeNothing) {
  ScratchFolder files;
  Change();
  const auto changed = State();
  {
    // The server's own message for a file it cannot read; the database stays as it was.
    RecordingTransMgr transMgr(Root());
    const std::string message =
        MessageOf<Exception>([&] { transMgr.Restore(files.File("missing.bak"), 1); });
    EXPECT_NE(message.find(files.File("missing.bak")), std::string::npos) << message;
    EXPECT_EQ(transMgr.Sent.size(), 1u);
    EXPECT_EQ(State(), changed);
    // A backup into a folder that does not exist.
    EXPECT_NE(MessageOf<Exception>([&] { transMgr.Backup(files.File("no/x.bak"), 1); }),
              "(no exception of the expected type)");
    EXPECT_FALSE(fs::exists(files.File("no")));
  }
  {
    // Empty file names do nothing at all.
    RecordingTransMgr transMgr(Root());
    transMgr.Backup("", 1);
    transMgr.Restore("", 1);
    transMgr.ExecSQL("", 1);
    EXPECT_EQ(transMgr.Sent,
              std::vector<std::string>{""});  // only the direct call, which runs nothing
  }
  {
    // A connection definition that spells the parameter "Database": no database name, and the
    // server refuses the backup.
    const std::string connections = Root() + "bin/config/qmConnection.ini";
    std::string text = ReadTextFile(connections);
    text.replace(text.find("DataBase="), 9, "Database=");
    WriteTextFile(connections, text);
    RecordingTransMgr transMgr(Root());
    EXPECT_EQ(transMgr.GetDatabaseName(1), "");
    EXPECT_THROW(transMgr.Backup(files.File("x.bak"), 1), Exception);
    EXPECT_EQ(transMgr.Sent, std::vector<std::string>{"BACKUP DATABASE  TO DISK='" +
                                                      files.File("x.bak") + "' WITH FORMAT, INIT"});
    EXPECT_FALSE(fs::exists(files.File("x.bak")));
  }
  {
    // No configuration: Init's plain exception.
    fs::remove(Root() + "bin/config/qmConnection.ini");
    CDbTransMgr transMgr(Root());
    EXPECT_THROW(transMgr.Backup(files.File("y.bak"), 1), EPlain);
    FreeAppManager();
  }
  EXPECT_EQ(State(), changed);
}

// BACKUP DATABASE and RESTORE DATABASE are SQL Server's: a database configured with the MySQL
// description is refused with the reason, before anything is sent or stopped (not with the
// server's syntax error, nor as database files that cannot be determined).
TEST_F(DbTransMgrTest, AMySqlDatabaseIsNeitherBackedUpNorRestored) {
  root_->WriteConfig("MySQL", db_->Name());
  ScratchFolder files;
  RecordingTransMgr backup(Root());
  EXPECT_EQ(backup.GetDatabaseFiles(1), std::vector<std::string>{});
  Change();
  const auto changed = State();
  auto refusal = [&](const std::string& done) {
    return "Die Datenbank \"" + db_->Name() + "\" (Nummer 1, Treiber MySQL) kann mit diesem " +
           "Treiber nicht " + done +
           " werden; sichern und wiederherstellen lassen sich nur Datenbanken mit dem Treiber "
           "MSSQL.";
  };
  RecordingTransMgr transMgr(Root());
  EXPECT_EQ(MessageOf<EPlain>([&] { transMgr.Backup(files.File("any.bak"), 1); }),
            refusal("gesichert"));
  EXPECT_EQ(MessageOf<EPlain>([&] { transMgr.Restore(files.File("any.bak"), 1); }),
            refusal("wiederhergestellt"));
  EXPECT_EQ(transMgr.Sent, std::vector<std::string>{});
  EXPECT_FALSE(fs::exists(files.File("any.bak")));
  EXPECT_EQ(State(), changed);
}

TEST_F(DbTransMgrTest, DefaultsComeFromTheTransferConfiguration) {
  {
    CDbTransMgr transMgr(Root());  // no qmDBTrans.ini: everything empty, nothing created
    EXPECT_EQ(transMgr.GetDefaultBackupFile(), "");
    EXPECT_EQ(transMgr.GetPlanIniPath(), "");
    transMgr.StopRestoreServices();
    transMgr.StartPlanServices();
  }
  EXPECT_FALSE(fs::exists(Root() + "bin/config/qmDBTrans.ini"));
  const std::string text =
      "[BACKUP]\nDEFAULTFILE=D:\\s\\b.bak\n[RESTORE]\nDEFAULTFILE=D:\\s\\r.bak\n[PLAN]\n"
      "INIPATH=/etc/plan.ini\n[plan]\nINIPATH=wrong\n[SERVICES]\nCOUNT=abc\n";
  WriteTextFile(Root() + "bin/config/qmDBTrans.ini", text);
  CDbTransMgr transMgr(Root());
  EXPECT_EQ(transMgr.GetDefaultBackupFile(), "D:\\s\\b.bak");
  EXPECT_EQ(transMgr.GetDefaultRestoreFile(), "D:\\s\\r.bak");
  EXPECT_EQ(transMgr.GetPlanIniPath(), "/etc/plan.ini");
  // A count that is no number: the conversion error, before any command runs.
  EXPECT_THROW(transMgr.StopRestoreServices(), EConvertError);
  EXPECT_THROW(transMgr.StartPlanServices(), EConvertError);
  EXPECT_EQ(ReadTextFile(Root() + "bin/config/qmDBTrans.ini"), text);
}

}  // namespace
