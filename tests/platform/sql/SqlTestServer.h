// The SQL layer's tests on the private test server (TestDatabase.h): connection parameters for
// the MariaDB driver library and a scratch database for each test suite.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/sql/SQLConnection.h"
#include "platform/sql/SQLQuery.h"
#include "tests/support/TestDatabase.h"

inline constexpr const char* kMariaDbLibrary = "libqmdbxmda.so";
inline constexpr const char* kMariaDbEntry = "getSQLDriverMARIADB";

// The client's host as the server names it ("Access denied for user 'x'@'host'").
inline std::string SqlTestClientHost() {
  return GetTestDatabaseFacts().Socket.empty() ? GetTestDatabaseFacts().Host : "localhost";
}

// Parameter lines for the test server: through its socket when it is known, else over TCP.
inline std::vector<std::string> SqlTestParams(const std::string& database = "") {
  const TestDatabaseFacts& f = GetTestDatabaseFacts();
  std::vector<std::string> lines;
  if (!f.Socket.empty()) {
    lines = {"HostName=localhost", "Socket=" + f.Socket};
  } else {
    lines = {"HostName=" + f.Host, "Port=" + std::to_string(f.Port)};
  }
  lines.push_back("User_Name=" + f.User);
  lines.push_back("Password=" + f.Password);
  if (!database.empty()) lines.push_back("DataBase=" + database);
  return lines;
}

inline void ConfigureTestConnection(TSQLConnection& connection, const std::string& database) {
  connection.SetDriverName("MySQL");
  connection.SetLibraryName(kMariaDbLibrary);
  connection.SetGetDriverFunc(kMariaDbEntry);
  connection.SetVendorLib("libmariadb.so.3");
  connection.Params() = SqlTestParams(database);
}

// A scratch database for the suite and an open connection to it for each test.
class SqlTestDatabase : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (TestDatabaseAnswers()) scratch_ = std::make_unique<ScratchDatabase>("sql");
  }
  static void TearDownTestSuite() { scratch_.reset(); }

  void SetUp() override {
    QM_REQUIRE_DATABASE();
    ASSERT_NE(scratch_, nullptr);
    database_ = scratch_->Name();
    ConfigureTestConnection(connection_, database_);
    connection_.Open();
  }

  // Runs a statement on the test connection.
  int64_t Exec(const std::string& sql) { return connection_.ExecuteDirect(sql); }

  static inline std::unique_ptr<ScratchDatabase> scratch_;
  std::string database_;
  TSQLConnection connection_;
};
