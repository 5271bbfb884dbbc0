// Tests that touch SQL run against the project's private MariaDB server (scripts/db-start). The
// connection facts come from the environment (QM_DB_HOST, QM_DB_PORT, QM_DB_SOCKET, QM_DB_USER,
// QM_DB_PASSWORD, QM_DB_NAME), else from <source dir>/.run/db.env, which scripts/db-start writes;
// host, account and database default to 127.0.0.1, quillmark/quillmark and quillmark_test. The
// port is never guessed: without QM_DB_PORT and .run/db.env no server is known, and the tests that
// need one skip (fail under CI=true) with a message that says how to start it.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct st_mysql;

struct TestDatabaseFacts {
  std::string Host;
  unsigned Port = 0;   // 0: no server known (neither QM_DB_PORT nor .run/db.env)
  std::string Socket;  // empty when unknown
  std::string User;
  std::string Password;
  std::string Database;  // the test database, created for the run with the schema loaded
};

// The facts as above; read once per process.
const TestDatabaseFacts& GetTestDatabaseFacts();

// True when CI=true: a missing database is then a failure, never a skip.
bool IsCiRun();

// Whether the server answers and the test database exists; on false, `problem` says why.
// Asked once per process.
bool TestDatabaseAnswers(std::string* problem = nullptr);

// At the start of a test body or SetUp(): fails (CI) or skips the test when the server is missing.
#define QM_REQUIRE_DATABASE()                                                               \
  do {                                                                                      \
    std::string qmDatabaseProblem;                                                          \
    if (!::TestDatabaseAnswers(&qmDatabaseProblem)) {                                       \
      if (::IsCiRun()) {                                                                    \
        FAIL() << "the test database is required under CI=true: " << qmDatabaseProblem;     \
      } else {                                                                              \
        GTEST_SKIP() << "no test database (start it with scripts/db-start, create it with " \
                        "scripts/db-create quillmark_test): "                               \
                     << qmDatabaseProblem;                                                  \
      }                                                                                     \
    }                                                                                       \
  } while (false)

// A bare MariaDB Connector/C session (TCP, utf8mb4), independent of the system's SQL layer:
// for preparing rows and checking what the system wrote. It runs in the session mode of the
// system's connections (strict, NO_BACKSLASH_ESCAPES). Failures throw std::runtime_error with
// the server's message.
class TestDbConnection {
 public:
  // Connects to `database` (empty: the test database; "-": no default database).
  explicit TestDbConnection(const std::string& database = "");
  ~TestDbConnection();
  TestDbConnection(const TestDbConnection&) = delete;
  TestDbConnection& operator=(const TestDbConnection&) = delete;

  // Runs one statement (or several separated by ';'), discarding any rows.
  void Execute(const std::string& sql);
  // The rows of a query; NULL is nullopt.
  std::vector<std::vector<std::optional<std::string>>> Query(const std::string& sql);
  // The first column of the first row; nullopt for NULL or no row.
  std::optional<std::string> Scalar(const std::string& sql);

  st_mysql* Handle() const { return mysql_.get(); }

 private:
  struct Closer {
    void operator()(st_mysql* mysql) const;
  };
  std::unique_ptr<st_mysql, Closer> mysql_;
};

// CHECKSUM TABLE of every base table of `database`, by table name: equal maps mean equal content.
std::map<std::string, std::string> TableChecksums(const std::string& database);

// The schema/*.sql files of the source tree, in name order.
std::vector<std::string> SchemaFileNames();
// Loads every schema file into `database` in the session mode the system's connections use,
// as scripts/db-create does with the command-line client (which also reads DELIMITER lines).
void LoadSchema(const std::string& database);

// Creates a database of its own for a test suite and returns its name: "qmt_" + `prefix` + a
// suffix unique to this process (the tests of one program run in parallel processes, so a fixed
// name would collide), utf8mb4, optionally with the schema loaded. DropScratchDatabase removes it.
std::string CreateScratchDatabase(const std::string& prefix, bool loadSchema = false);
void DropScratchDatabase(const std::string& name);

// The same, removed by the destructor; e.g. a static std::unique_ptr set in SetUpTestSuite.
class ScratchDatabase {
 public:
  explicit ScratchDatabase(const std::string& prefix, bool loadSchema = false)
      : name_(CreateScratchDatabase(prefix, loadSchema)) {}
  ~ScratchDatabase();
  ScratchDatabase(const ScratchDatabase&) = delete;
  ScratchDatabase& operator=(const ScratchDatabase&) = delete;

  const std::string& Name() const { return name_; }

 private:
  std::string name_;
};
