// The fixture of the stand-in's BACKUP and RESTORE tests: a scratch database with a parent and a
// child table (foreign key, umlauts, quotes, blobs), a view that calls a function, and a trigger,
// and a connection to master through the SQL Server stand-in, as the backup engine opens it.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/Exceptions.h"
#include "tests/platform/sql/SqlTestServer.h"
#include "tests/support/ScratchFolder.h"

// The tests' copy of the MariaDB driver, with the stand-in's fault points (QM_STANDIN_HALT); the
// shipped one (kMariaDbLibrary) has none.
inline constexpr const char* kMariaDbFaultsLibrary = "libqmdbxmda_faults.so";

template <typename F>
std::string DatabaseErrorOf(F&& f) {
  try {
    f();
  } catch (const EDatabaseError& e) {
    return e.Message();
  }
  return "(no EDatabaseError)";
}

inline std::vector<std::string> FilesIn(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// The restore workspaces ("qm_restore_...") whose journal names `database`.
inline std::vector<std::string> WorkspacesOf(const std::string& database) {
  TestDbConnection bare("-");
  std::vector<std::string> found;
  for (const auto& row :
       bare.Query("SELECT t.TABLE_SCHEMA, t.TABLE_NAME FROM information_schema.TABLES t WHERE "
                  "t.TABLE_SCHEMA LIKE 'qm!_restore!_%' ESCAPE '!' AND t.TABLE_NAME IN "
                  "('qm_restore_journal', 'qm_restore_swapped')")) {
    try {
      const auto target = bare.Scalar("SELECT Content FROM `" + *row[0] + "`.`" + *row[1] +
                                      "` WHERE Kind = 'target'");
      if (target == database) found.push_back(*row[0]);
    } catch (const std::runtime_error&) {
      // Gone meanwhile: a restore of another test process has ended.
    }
  }
  return found;
}

// Waits until no connection holds the lock of a workspace of `database` (a killed process's
// connections end a moment after it).
inline bool WaitUntilWorkspacesAreFree(const std::string& database) {
  TestDbConnection bare("-");
  for (int i = 0; i < 200; ++i) {
    bool held = false;
    for (const std::string& workspace : WorkspacesOf(database))
      held = held || bare.Scalar("SELECT IS_USED_LOCK('" + workspace + "')").has_value();
    if (!held) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

// Waits until `database` has no restore workspace left (another test process may be finishing an
// interrupted restore of it).
inline bool WaitUntilNoWorkspaces(const std::string& database) {
  for (int i = 0; i < 200; ++i) {
    if (WorkspacesOf(database).empty()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

class StandInBackupTest : public ::testing::Test {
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
        "CREATE FUNCTION Doubled(x INT) RETURNS INT DETERMINISTIC RETURN x * 2;"
        "CREATE VIEW ChildView AS SELECT c.CId, p.PT, Doubled(c.CId) AS D FROM Child c JOIN "
        "Parent p ON p.PA = c.CA AND p.PB = c.CB;"
        "INSERT INTO Parent VALUES (1, 'a', 'Grüße ''quoted'' \\ back', 1.5, X'00FF10'), "
        "(2, 'b', NULL, -2.25e-7, NULL);"
        "INSERT INTO Child VALUES (10, 1, 'a', 1234.56), (11, 2, 'b', NULL);"
        "CREATE TRIGGER ChildAmount BEFORE INSERT ON Child FOR EACH ROW SET NEW.CM = "
        "COALESCE(NEW.CM, 0)");
    ConfigureTestConnection(master_, "master");
    master_.SetDriverName("MSSQL");
    master_.Open();
    tmp_ = std::make_unique<EnvGuard>("TMPDIR", tempFolder_.Path());
  }
  void TearDown() override {
    tmp_.reset();
    // Nothing of the tools' temporary files is left, and no workspace of a restore.
    if (std::filesystem::exists(tempFolder_.Path())) {
      EXPECT_EQ(FilesIn(tempFolder_.Path()), std::vector<std::string>{});
    }
    if (!db_.empty()) {
      EXPECT_EQ(WorkspacesOf(db_), std::vector<std::string>{});
    }
    master_.Close();
    scratch_.reset();
  }

  // CHECKSUM TABLE of every table, the view's rows, and the definitions of the views, triggers
  // and routines.
  std::map<std::string, std::string> State() const {
    std::map<std::string, std::string> state = StateOf(db_);
    state["rows of ChildView"] =
        TestDbConnection(db_)
            .Scalar(
                "SELECT GROUP_CONCAT(CId, ':', COALESCE(PT, '-'), ':', D ORDER BY CId) FROM "
                "ChildView")
            .value_or("NULL");
    return state;
  }
  static std::map<std::string, std::string> StateOf(const std::string& database) {
    TestDbConnection db(database);
    std::map<std::string, std::string> state = TableChecksums(database);
    const std::string schema = "'" + database + "'";
    state["views"] = db.Scalar(
                           "SELECT GROUP_CONCAT(TABLE_NAME, '=', VIEW_DEFINITION ORDER BY "
                           "TABLE_NAME) FROM information_schema.VIEWS WHERE TABLE_SCHEMA = " +
                           schema)
                         .value_or("");
    state["triggers"] = db.Scalar(
                              "SELECT GROUP_CONCAT(TRIGGER_NAME, '=', ACTION_STATEMENT ORDER BY "
                              "TRIGGER_NAME) FROM information_schema.TRIGGERS WHERE "
                              "TRIGGER_SCHEMA = " +
                              schema)
                            .value_or("");
    state["routines"] = db.Scalar(
                              "SELECT GROUP_CONCAT(ROUTINE_NAME, '=', ROUTINE_DEFINITION ORDER BY "
                              "ROUTINE_NAME) FROM information_schema.ROUTINES WHERE "
                              "ROUTINE_SCHEMA = " +
                              schema)
                            .value_or("");
    return state;
  }

  // Rows, a table, the view, the trigger and the routines all differ afterwards.
  void Change() {
    TestDbConnection db(db_);
    db.Execute(
        "UPDATE Parent SET PT = 'changed' WHERE PA = 1; DELETE FROM Parent WHERE PA = 2;"
        "INSERT INTO Parent VALUES (3, 'c', 'new', 0, NULL); CREATE TABLE Extra (E INT);"
        "DROP TRIGGER ChildAmount; CREATE TRIGGER ChildOther AFTER DELETE ON Child FOR EACH ROW "
        "SET @deleted = OLD.CId; CREATE FUNCTION Tripled(x INT) RETURNS INT DETERMINISTIC "
        "RETURN x * 3; CREATE OR REPLACE VIEW ChildView AS SELECT CId, 'x' AS PT, Tripled(CId) "
        "AS D FROM Child");
  }

  void Backup(const std::string& file) {
    master_.ExecuteDirect("BACKUP DATABASE " + db_ + " TO DISK='" + Quoted(file) +
                          "' WITH FORMAT, INIT");
  }
  void Restore(const std::string& file) {
    master_.ExecuteDirect("RESTORE DATABASE " + db_ + " FROM DISK=N'" + Quoted(file) +
                          "' WITH FILE = 1, REPLACE");
  }
  std::string RestoreError(const std::string& file) {
    return DatabaseErrorOf([&] { Restore(file); });
  }
  // The beginning of the message of a restore from `file` that changed nothing.
  std::string Unchanged(const std::string& file) const {
    return "Die Sicherungsdatei \"" + file + "\" kann nicht geladen werden; die Datenbank \"" +
           db_ + "\" bleibt unverändert: ";
  }
  static std::string Quoted(const std::string& text) {
    std::string quoted;
    for (char c : text) {
      quoted += c;
      if (c == '\'') quoted += '\'';
    }
    return quoted;
  }

  // Runs `sql` on a stand-in connection of its own in a child process, with QM_STANDIN_HALT set
  // to `halt`, through the driver `library` (by default the tests' copy, the only one with fault
  // points); the child's wait status.
  static int RunInChild(const std::string& sql, const std::string& halt,
                        const char* library = kMariaDbFaultsLibrary) {
    return WaitForChild(StartInChild(sql, halt, library));
  }
  // The same without waiting: the child's process id (exit code 0 when `sql` ran, 3 when it
  // failed). An empty `halt` halts nowhere.
  static pid_t StartInChild(const std::string& sql, const std::string& halt = "",
                            const char* library = kMariaDbFaultsLibrary) {
    const pid_t pid = fork();
    if (pid == 0) {
      if (!halt.empty()) setenv("QM_STANDIN_HALT", halt.c_str(), 1);
      int code = 0;
      try {
        TSQLConnection connection;
        ConfigureTestConnection(connection, "master");
        connection.SetLibraryName(library);
        connection.SetDriverName("MSSQL");
        connection.Open();
        connection.ExecuteDirect(sql);
      } catch (...) {
        code = 3;
      }
      _exit(code);
    }
    return pid;
  }
  static int WaitForChild(pid_t pid) {
    int status = 0;
    if (pid > 0) waitpid(pid, &status, 0);
    return status;
  }
  // Waits at most `seconds`: the wait status, or nullopt while the child still runs.
  static std::optional<int> WaitForChild(pid_t pid, int seconds) {
    for (int i = 0; i < seconds * 20; ++i) {
      int status = 0;
      if (waitpid(pid, &status, WNOHANG) == pid) return status;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return std::nullopt;
  }

  std::unique_ptr<ScratchDatabase> scratch_;
  std::string db_;
  TSQLConnection master_;
  ScratchFolder folder_;
  ScratchFolder tempFolder_;
  std::unique_ptr<EnvGuard> tmp_;
};
