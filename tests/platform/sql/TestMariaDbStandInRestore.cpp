// RESTORE DATABASE through the SQL Server stand-in: a file can fill the database being restored
// and nothing else, a file of named databases is refused, the database holds its old content or
// the whole new one also when the restore is interrupted, and the workspaces of interrupted
// restores go while those of running restores stay.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/ScopeGuard.h"
#include "tests/platform/sql/StandInBackupFixture.h"

namespace fs = std::filesystem;

namespace {

class MariaDbStandInRestore : public StandInBackupTest {
 protected:
  void SetUp() override {
    StandInBackupTest::SetUp();
    if (HasFatalFailure() || IsSkipped()) return;
    // Another database, which a restore must leave alone; f() writes into its log.
    other_ = std::make_unique<ScratchDatabase>("oth");
    TestDbConnection(other_->Name())
        .Execute(
            "CREATE TABLE t (a INT) ENGINE=InnoDB; INSERT INTO t VALUES (1);"
            "CREATE TABLE log (a INT) ENGINE=InnoDB;"
            "CREATE FUNCTION f() RETURNS INT MODIFIES SQL DATA BEGIN INSERT INTO log VALUES (1); "
            "RETURN 1; END");
    good_ = folder_.File("good.bak");
    Backup(good_);
    backedUp_ = State();
    Change();
    changed_ = State();
    changedTables_ = TableChecksums(db_);
  }
  void TearDown() override {
    other_.reset();
    StandInBackupTest::TearDown();
  }

  std::map<std::string, std::string> OtherState() const { return StateOf(other_->Name()); }

  // The good backup with `lines` before its closing line; `line` gets the number of their first
  // line.
  std::string WithLines(const std::string& name, const std::string& lines, size_t& line) {
    std::string dump = ReadTextFile(good_);
    const size_t end = dump.find("-- Dump completed");
    line = static_cast<size_t>(std::count(dump.begin(), dump.begin() + end, '\n')) + 1;
    dump.insert(end, lines + "\n");
    const std::string file = folder_.File(name);
    WriteTextFile(file, dump);
    return file;
  }

  // The workspace of a restore that died (a table in its old-content database), made as a restore
  // makes its own: under its lock, so that the start of a backup or restore elsewhere cannot take
  // it on half made. Released at the end: the next start removes it.
  static void PlantDeadWorkspace(TestDbConnection& connection, const std::string& name) {
    ASSERT_EQ(connection.Scalar("SELECT GET_LOCK('" + name + "', 0)"), "1");
    connection.Execute("CREATE DATABASE " + name + "; CREATE DATABASE " + name +
                       "_old; CREATE TABLE " + name + "_old.t (a INT)");
    ASSERT_EQ(connection.Scalar("SELECT RELEASE_LOCK('" + name + "')"), "1");
  }
  static bool SchemaExists(TestDbConnection& connection, const std::string& name) {
    return connection
               .Scalar("SELECT COUNT(*) FROM information_schema.SCHEMATA WHERE SCHEMA_NAME = '" +
                       name + "'")
               .value_or("") == "1";
  }
  // A restore's start may have taken a dead workspace on and still be dropping it.
  static bool WaitUntilGone(TestDbConnection& connection, const std::string& name) {
    for (int i = 0; i < 200 && SchemaExists(connection, name); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return !SchemaExists(connection, name);
  }

  std::unique_ptr<ScratchDatabase> other_;
  std::string good_;
  std::map<std::string, std::string> backedUp_;
  std::map<std::string, std::string> changed_;
  std::map<std::string, std::string> changedTables_;
};

TEST_F(MariaDbStandInRestore, FilesThatReachBeyondTheDatabaseAreRefused) {
  const std::string other = other_->Name();
  const std::string marker = folder_.File("ran");
  const auto otherBefore = OtherState();
  const std::string foreign = "Anweisung für eine andere Datenbank: ";
  const std::string notRun = "Anweisung, die eine Wiederherstellung nicht ausführt: ";
  struct Case {
    std::string Lines;
    std::string Reason;  // after "Zeile N: ", up to where a long statement may be cut
  };
  const Case cases[] = {
      // Client commands: the client does not read the file, and nothing runs them.
      {"\\! touch " + marker,
       "Befehl des Kommandozeilenprogramms (\"\\!\"), den eine Wiederherstellung nicht ausführt"},
      {"system touch " + marker, notRun + "system touch " + marker},
      {"SELECT 1;\\! touch " + marker, notRun + "SELECT 1"},
      // Objects of another database.
      {"CREATE TABLE " + other + ".x (a INT) ENGINE=InnoDB;",
       foreign + "CREATE TABLE " + other + ".x (a INT) ENGINE=InnoDB"},
      {"/*!40000 CREATE TABLE `" + other + "`.`x` (a INT) ENGINE=InnoDB */;",
       foreign + "CREATE TABLE `" + other + "`.`x` (a INT) ENGINE=InnoDB"},
      {"INSERT INTO " + other + ".t VALUES (2);",
       foreign + "INSERT INTO " + other + ".t VALUES (2)"},
      {"DROP TABLE IF EXISTS " + other + ".t;", foreign + "DROP TABLE IF EXISTS " + other + ".t"},
      {"CREATE TRIGGER x AFTER INSERT ON " + other + ".t FOR EACH ROW SET @a = 1;",
       foreign + "CREATE TRIGGER x AFTER INSERT ON " + other + ".t"},
      {"CREATE TABLE y (a INT) ENGINE=InnoDB SELECT a FROM " + other + ".t;",
       notRun + "CREATE TABLE y (a INT) ENGINE=InnoDB SELECT a FROM " + other + ".t"},
      {"CREATE TABLE y (a INT DEFAULT (NEXTVAL(" + other + ".s))) ENGINE=InnoDB;",
       foreign + "CREATE TABLE y (a INT DEFAULT (NEXTVAL(" + other + ".s))) ENGINE=InnoDB"},
      {"/*!999999 SELECT 1 */ DROP DATABASE " + other + ";",
       "die Datei wählt oder erzeugt eine Datenbank (DROP DATABASE " + other + ")"},
      // Nothing runs while rows load: no function of another database writes there.
      {"INSERT INTO Parent VALUES (9, 'z', " + other + ".f(), 0, NULL);",
       "Zeilen mit Werten, die keine Konstanten sind: INSERT INTO Parent VALUES (9, 'z', " + other +
           ".f(), 0, NULL)"},
      {"SET @x = " + other + ".f();", notRun + "SET @x = " + other + ".f()"},
      {"SET GLOBAL max_connections = 10;", notRun + "SET GLOBAL max_connections = 10"},
      {"GRANT ALL ON *.* TO nobody;", notRun + "GRANT ALL ON *.* TO nobody"},
      {"CREATE FUNCTION g RETURNS STRING SONAME 'x.so';",
       notRun + "CREATE FUNCTION g RETURNS STRING SONAME 'x.so'"},
      {"CREATE TABLE y (a INT) ENGINE=FEDERATED CONNECTION='mysql://u@h/d/t';",
       "Speicher-Engine FEDERATED, die eine Wiederherstellung nicht anlegt: CREATE TABLE y (a "
       "INT) ENGINE=FEDERATED CONNECTION='mysql://u@h/d/t'"},
      {"CREATE TABLE y (a INT);",
       "Tabelle ohne Angabe der Speicher-Engine: CREATE TABLE y (a INT)"},
      // A character set in which a quote byte may belong to another character.
      {"SET NAMES gbk;", "Zeichensatz gbk, in dem die Datei nicht sicher gelesen werden kann"},
      // A name the restore uses itself.
      {"DROP TABLE IF EXISTS qm_restore_journal;",
       "Name, den die Wiederherstellung selbst verwendet: DROP TABLE IF EXISTS qm_restore_journal"},
  };
  int n = 0;
  for (const Case& c : cases) {
    size_t line = 0;
    const std::string file = WithLines("hostile" + std::to_string(++n) + ".bak", c.Lines, line);
    const std::string expected =
        Unchanged(file) + "Zeile " + std::to_string(line) + ": " + c.Reason;
    const std::string message = RestoreError(file);
    // A long statement is cut at a fixed number of characters, so where the cut falls depends on
    // the length of the other database's name: the message matches up to the cut (" …").
    const std::string cut = " …";
    std::string shown = message;
    if (shown.size() > cut.size() && shown.compare(shown.size() - cut.size(), cut.size(), cut) == 0)
      shown.resize(shown.size() - cut.size());
    EXPECT_GT(shown.size(), expected.size() - c.Reason.size()) << message;
    const size_t n = std::min(shown.size(), expected.size());
    EXPECT_EQ(shown.substr(0, n), expected.substr(0, n)) << c.Lines;
    EXPECT_EQ(State(), changed_) << c.Lines;
    EXPECT_EQ(OtherState(), otherBefore) << c.Lines;
    EXPECT_FALSE(fs::exists(marker)) << c.Lines;
  }
  // The same file without the hostile lines loads.
  Restore(good_);
  EXPECT_EQ(State(), backedUp_);
}

// A dump made with --databases chooses its database with CREATE DATABASE and USE: it is refused
// before anything changes, here and in the database it names.
TEST_F(MariaDbStandInRestore, ADumpOfNamedDatabasesIsRefusedBeforeAnyChange) {
  const TestDatabaseFacts& f = GetTestDatabaseFacts();
  const std::string file = folder_.File("named.bak");
  const std::string server =
      f.Socket.empty()
          ? "--host=" + f.Host + " --port=" + std::to_string(f.Port) + " --protocol=TCP"
          : "--socket='" + f.Socket + "'";
  ASSERT_EQ(std::system(("mariadb-dump --no-defaults " + server + " --user='" + f.User +
                         "' --password='" + f.Password + "' --databases " + other_->Name() +
                         " > '" + file + "'")
                            .c_str()),
            0);
  TestDbConnection(other_->Name()).Execute("INSERT INTO t VALUES (2)");
  const auto otherBefore = OtherState();
  // Into this database it is refused for its name, into its own for CREATE DATABASE and USE.
  EXPECT_EQ(RestoreError(file), "Die Sicherungsdatei \"" + file +
                                    "\" ist eine Sicherung der Datenbank \"" + other_->Name() +
                                    "\", nicht der Datenbank \"" + db_ + "\"; die Datenbank \"" +
                                    db_ + "\" bleibt unverändert.");
  const std::string message = DatabaseErrorOf([&] {
    master_.ExecuteDirect("RESTORE DATABASE " + other_->Name() + " FROM DISK=N'" + Quoted(file) +
                          "' WITH FILE = 1, REPLACE");
  });
  EXPECT_EQ(message.rfind("Die Sicherungsdatei \"" + file +
                              "\" kann nicht geladen werden; die Datenbank \"" + other_->Name() +
                              "\" bleibt unverändert: ",
                          0),
            0u)
      << message;
  EXPECT_NE(message.find("die Datei wählt oder erzeugt eine Datenbank (CREATE DATABASE"),
            std::string::npos)
      << message;
  EXPECT_NE(message.find("wie mariadb-dump --databases sie schreibt, und wird nicht in eine "
                         "andere Datenbank geladen"),
            std::string::npos)
      << message;
  EXPECT_EQ(OtherState(), otherBefore);
  EXPECT_EQ(State(), changed_);
  // The check of the file's header, which the engine makes before it stops any service, says the
  // same.
  const std::string header = DatabaseErrorOf(
      [&] { master_.ExecuteDirect("RESTORE HEADERONLY FROM DISK = N'" + file + "'"); });
  EXPECT_NE(header.find("wie mariadb-dump --databases sie schreibt"), std::string::npos) << header;
}

// The process that restores is killed at a point of the restore; the database is unchanged up to
// the swap of the tables, complete from then on, once the next backup or restore has finished
// what was interrupted.
TEST_F(MariaDbStandInRestore, AnInterruptedRestoreIsCompletedOrUndoneAtTheNextStart) {
  struct Case {
    const char* Point;
    bool Completed;
  };
  const Case cases[] = {
      {"restore-load", false},    // rows are being loaded into the workspace
      {"restore-swap", false},    // the database's triggers are dropped, its tables not moved
      {"restore-swapped", true},  // the tables are swapped, no view, trigger or routine yet
      {"restore-objects", true},  // half of the file's views, triggers and routines are there
  };
  const std::string sql = "RESTORE DATABASE " + db_ + " FROM DISK=N'" + good_ + "'";
  for (const Case& c : cases) {
    const int status = RunInChild(sql, std::string(c.Point) + ":KILL");
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << c.Point << ": " << status;
    // Up to the swap the tables are untouched at once.
    if (!c.Completed) {
      EXPECT_EQ(TableChecksums(db_), changedTables_) << c.Point;
    }
    ASSERT_TRUE(WaitUntilWorkspacesAreFree(db_)) << c.Point;

    // The next start; a backup or restore of another test process may come first.
    Backup(folder_.File("next.bak"));
    ASSERT_TRUE(WaitUntilNoWorkspaces(db_)) << c.Point;
    EXPECT_EQ(State(), c.Completed ? backedUp_ : changed_) << c.Point;
    if (c.Completed) Change();
    ASSERT_EQ(State(), changed_);
  }
}

TEST_F(MariaDbStandInRestore, WorkspacesOfNoLiveRestoreAreRemoved) {
  TestDbConnection holder("-");
  const std::string live = "qm_restore_0_live" + std::to_string(getpid());
  const std::string dead = "qm_restore_0_dead" + std::to_string(getpid());
  ASSERT_EQ(holder.Scalar("SELECT GET_LOCK('" + live + "', 0)"), "1");
  holder.Execute("CREATE DATABASE " + live);
  ASSERT_NO_FATAL_FAILURE(PlantDeadWorkspace(holder, dead));
  Restore(good_);
  EXPECT_TRUE(SchemaExists(holder, live));
  // The restore of another test process may have taken it on and be dropping it.
  EXPECT_TRUE(WaitUntilGone(holder, dead));
  EXPECT_TRUE(WaitUntilGone(holder, dead + "_old"));
  holder.Execute("DO RELEASE_LOCK('" + live + "'); DROP DATABASE " + live);
  EXPECT_EQ(State(), backedUp_);
}

// A restore that is under way holds the lock of its workspace from before the workspace exists
// to its end, so the start of another backup or restore, which removes the workspaces of dead
// restores, leaves it alone: here a restore waits at its swap for a table this test reads, while
// the other database is backed up and restored.
TEST_F(MariaDbStandInRestore, ALiveRestoresWorkspaceSurvivesAnotherRestoresCleanup) {
  // The restore waits here longer than its shipped bound for the tables' locks.
  const EnvGuard lockWait("QM_STANDIN_LOCK_WAIT", "300");
  TestDbConnection reader(db_);
  reader.Execute("START TRANSACTION; SELECT COUNT(*) FROM Child");
  // Every statement runs in a child process: one that took the running restore's workspace on
  // would wait for this test's read, which ends only when the test goes on.
  std::vector<pid_t> children;
  bool reading = true;
  const auto letGo = [&] {
    if (reading) reader.Execute("ROLLBACK");
    reading = false;
  };
  TScopeExit reap([&] {
    try {
      letGo();
    } catch (const std::exception&) {
      // The connection is gone, and its read with it.
    }
    for (pid_t pid : children) WaitForChild(pid);
  });
  const auto run = [&](const std::string& sql) {
    children.push_back(StartInChild(sql));
    const std::optional<int> status = WaitForChild(children.back(), 60);
    if (status) children.back() = -1;
    return status;
  };
  children.push_back(
      StartInChild("RESTORE DATABASE " + db_ + " FROM DISK=N'" + Quoted(good_) + "'"));
  const pid_t restoring = children.back();

  // The restore has loaded its workspace and waits for the table to drop its trigger.
  TestDbConnection bare("-");
  const std::string waiting =
      "SELECT ID FROM information_schema.PROCESSLIST WHERE INFO LIKE 'DROP TRIGGER%' AND "
      "LOCATE('" +
      db_ + "', INFO) > 0 AND STATE LIKE 'Waiting for table metadata lock%'";
  std::optional<std::string> restorer;
  for (int i = 0; i < 600 && !restorer; ++i) {
    restorer = bare.Scalar(waiting);
    if (!restorer) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_TRUE(restorer.has_value()) << "the restore did not reach its swap";
  const std::vector<std::string> workspaces = WorkspacesOf(db_);
  ASSERT_EQ(workspaces.size(), 1u);
  const std::string workspace = workspaces[0];
  EXPECT_EQ(bare.Scalar("SELECT IS_USED_LOCK('" + workspace + "')"), restorer);

  // Another database's backup and restore start with the cleanup: a dead workspace goes, the
  // live one stays with its loaded tables.
  const std::string dead = "qm_restore_0_dead" + std::to_string(getpid());
  ASSERT_NO_FATAL_FAILURE(PlantDeadWorkspace(bare, dead));
  const std::string other = other_->Name();
  const std::string file = Quoted(folder_.File("other.bak"));
  for (const std::string& sql :
       {"BACKUP DATABASE " + other + " TO DISK='" + file + "' WITH FORMAT, INIT",
        "RESTORE DATABASE " + other + " FROM DISK=N'" + file + "' WITH FILE = 1, REPLACE"}) {
    const std::optional<int> status = run(sql);
    ASSERT_TRUE(status.has_value()) << sql << ": waits for the running restore";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << sql << ": " << *status;
  }
  EXPECT_TRUE(WaitUntilGone(bare, dead));
  EXPECT_TRUE(SchemaExists(bare, workspace));
  EXPECT_TRUE(SchemaExists(bare, workspace + "_old"));
  EXPECT_EQ(bare.Scalar("SELECT COUNT(*) FROM information_schema.TABLES WHERE TABLE_SCHEMA = '" +
                        workspace + "' AND TABLE_NAME IN ('Parent', 'Child')"),
            "2");
  EXPECT_EQ(bare.Scalar("SELECT IS_USED_LOCK('" + workspace + "')"), restorer);

  // Let go, the restore ends as if it had been alone.
  letGo();
  const std::optional<int> status = WaitForChild(restoring, 60);
  ASSERT_TRUE(status.has_value()) << "the restore does not end";
  children.front() = -1;
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
  EXPECT_EQ(State(), backedUp_);
  EXPECT_FALSE(SchemaExists(bare, workspace));
}

// What a dump of one database holds comes back as it was: an event, a procedure, a sequence, a
// generated column, bits; a table whose name a view has taken meanwhile; routines read in
// ANSI_QUOTES.
TEST_F(MariaDbStandInRestore, EveryKindOfObjectComesBack) {
  TestDbConnection db(db_);
  db.Execute(
      "CREATE TABLE Clash (a INT PRIMARY KEY, g INT AS (a * 2) VIRTUAL, b BIT(3)) ENGINE=InnoDB;"
      "INSERT INTO Clash (a, b) VALUES (1, b'101'), (2, NULL);"
      "CREATE SEQUENCE Counter START WITH 100 NOCACHE ENGINE=InnoDB; DO NEXTVAL(Counter);"
      "CREATE PROCEDURE Touch() BEGIN UPDATE Clash SET a = a; END;"
      "CREATE EVENT Nightly ON SCHEDULE EVERY 1 DAY DISABLE DO DELETE FROM Clash WHERE a < 0;"
      // Read with ANSI_QUOTES, "b\" is a name that ends in a backslash, not an open text.
      "SET SESSION sql_mode = 'ANSI_QUOTES'; CREATE TABLE \"b\\\" (a INT) ENGINE=InnoDB;"
      "INSERT INTO \"b\\\" VALUES (7); CREATE FUNCTION Quoted() RETURNS INT DETERMINISTIC "
      "RETURN (SELECT SUM(a) FROM \"b\\\")");
  const auto objects = [&] {
    return db
        .Scalar(
            "SELECT CONCAT_WS('|', (SELECT GROUP_CONCAT(EVENT_NAME, ':', "
            "EVENT_DEFINITION, ':', STATUS) FROM information_schema.EVENTS WHERE "
            "EVENT_SCHEMA = DATABASE()), (SELECT NEXTVAL(Counter)), (SELECT "
            "GROUP_CONCAT(a, ':', g, ':', COALESCE(b + 0, '-')) FROM Clash), "
            "(SELECT Quoted()))")
        .value_or("");
  };
  const std::string file = folder_.File("kinds.bak");
  Backup(file);
  const auto state = State();
  const std::string before = objects();
  db.Execute(
      "DROP EVENT Nightly; DROP SEQUENCE Counter; DROP FUNCTION Quoted; DROP TABLE Clash;"
      "CREATE VIEW Clash AS SELECT 1 AS a");
  Restore(file);
  // NEXTVAL counts on: the restored sequence gives the next value again.
  EXPECT_EQ(objects(), before);
  EXPECT_EQ(State(), state);
}

}  // namespace
