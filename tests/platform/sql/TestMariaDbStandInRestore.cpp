// RESTORE DATABASE through the SQL Server stand-in: a file can fill the database being restored
// and nothing else, a file of named databases is refused, the database holds its old content or
// the whole new one also when the restore is interrupted, and the workspaces of interrupted
// restores go.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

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
  const std::string message = RestoreError(file);
  EXPECT_EQ(message.rfind(Unchanged(file), 0), 0u) << message;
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
  holder.Execute("CREATE DATABASE " + live + "; CREATE DATABASE " + dead + "; CREATE DATABASE " +
                 dead + "_old; CREATE TABLE " + dead + "_old.t (a INT)");
  ASSERT_EQ(holder.Scalar("SELECT GET_LOCK('" + live + "', 0)"), "1");
  Restore(good_);
  const auto exists = [&](const std::string& name) {
    return holder
               .Scalar("SELECT COUNT(*) FROM information_schema.SCHEMATA WHERE SCHEMA_NAME = '" +
                       name + "'")
               .value_or("") == "1";
  };
  EXPECT_TRUE(exists(live));
  // The restore of another test process may have taken it on and be dropping it.
  for (int i = 0; i < 200 && (exists(dead) || exists(dead + "_old")); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(exists(dead));
  EXPECT_FALSE(exists(dead + "_old"));
  holder.Execute("DO RELEASE_LOCK('" + live + "'); DROP DATABASE " + live);
  EXPECT_EQ(State(), backedUp_);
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
