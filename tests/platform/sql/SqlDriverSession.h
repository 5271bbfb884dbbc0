// The session tests' connection: the test connection opened under each driver name of the
// MariaDB library (the parameter, since the SQL Server stand-in shares the session), a scratch
// table made afresh for every test, and a second session on the same database to see what the
// first one has made visible.
#pragma once

#include <memory>
#include <string>
#include <utility>

#include "tests/platform/sql/SqlTestServer.h"
#include "tests/support/TestHelpers.h"

class SqlDriverSession : public SqlTestDatabase, public ::testing::WithParamInterface<const char*> {
 protected:
  // `table`: the table's name and columns, as CREATE TABLE takes them.
  explicit SqlDriverSession(std::string table) : table_(std::move(table)) {}

  void SetUp() override {
    SqlTestDatabase::SetUp();
    if (HasFatalFailure() || IsSkipped()) return;
    connection_.Close();
    connection_.SetDriverName(GetParam());
    connection_.Open();
    Exec("CREATE OR REPLACE TABLE " + table_ + " ENGINE=InnoDB");
    other_ = std::make_unique<TestDbConnection>(database_);
  }

  std::unique_ptr<TestDbConnection> other_;

 private:
  std::string table_;
};
