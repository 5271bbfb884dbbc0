// The scratch database and application of the table-object tests: the test tables, an
// application folder pointing at them, a registry with TraceLevel 1 and a temp folder of its own
// for the trace file.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

#include "framework/CAppManaging.h"
#include "framework/GlobalFunctions.h"
#include "tests/support/ScratchApplicationTest.h"
#include "tests/support/ScratchFolder.h"
#include "tests/support/TestAppConfig.h"
#include "tests/support/TestDatabase.h"
#include "tests/support/TestHelpers.h"

class DbObjectsFixture : public ScratchApplicationTest {
 protected:
  static void SetUpTestSuite() {
    if (!TestDatabaseAnswers()) return;
    StartScratch("dbobj", /*loadSchema=*/false, "TraceLevel=1\n");
    TestDbConnection c(db_->Name());
    c.Execute(
        "CREATE TABLE TA (A INT NOT NULL, B VARCHAR(20) NOT NULL, C VARCHAR(40) NULL, "
        "D DECIMAL(18,2) NULL, E DATE NULL, PRIMARY KEY (A, B)) ENGINE=InnoDB");
    c.Execute(
        "CREATE TABLE TP (TPId INT NOT NULL PRIMARY KEY, TPName VARCHAR(40) NULL) "
        "ENGINE=InnoDB");
    c.Execute(
        "CREATE TABLE TC (TCId INT NOT NULL PRIMARY KEY, TPId INT NOT NULL, TCText VARCHAR(40) "
        "NULL, TCMemo TEXT NULL, CONSTRAINT FK_TC_TP FOREIGN KEY (TPId) REFERENCES TP (TPId)) "
        "ENGINE=InnoDB");
    c.Execute(
        "CREATE TABLE TB (Id INT NOT NULL PRIMARY KEY, Name VARCHAR(20) NULL, Bin BLOB NULL, "
        "Txt TEXT NULL) ENGINE=InnoDB");
    c.Execute("CREATE TABLE TN (K1 INT NULL, K2 VARCHAR(20) NULL, V VARCHAR(20) NULL)");
    Configure(6);
  }

  void SetUp() override {
    QM_REQUIRE_DATABASE();
    ResetRows();
  }

  // The rows every test starts from, and an empty trace; a table of cases resets before each.
  static void ResetRows() {
    TestDbConnection c(db_->Name());
    c.Execute("DELETE FROM TC; DELETE FROM TP; DELETE FROM TA; DELETE FROM TB; DELETE FROM TN");
    c.Execute(
        "INSERT INTO TA VALUES (1, 'x', 'eins', 10.50, '2009-12-31'), "
        "(2, 'y', NULL, NULL, NULL), (3, 'z', 'drei', 30.00, NULL)");
    c.Execute("INSERT INTO TP VALUES (1, 'Erster'), (2, 'Zweiter')");
    c.Execute("INSERT INTO TC VALUES (10, 1, 'zehn', 'memo'), (20, 2, 'zwanzig', NULL)");
    c.Execute("INSERT INTO TB VALUES (1, 'eins', NULL, NULL), (2, 'zwei', X'0102', 'alt')");
    ClearTrace();
  }

  static void ClearTrace() { std::remove(TraceFileName().c_str()); }
  static std::string Trace() { return LoadStringFromFile(TraceFileName()); }
  static TestDbConnection Db() { return TestDbConnection(db_->Name()); }

  // The trace holds this statement followed by its time line.
  static ::testing::AssertionResult TracedStatement(const std::string& trace,
                                                    const std::string& sql) {
    if (trace.find("\r\n" + sql + "\r\nTime=") != std::string::npos) {
      return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << "not traced: [" << sql << "]\ntrace: [" << trace << "]";
  }
};

// Hex digits of bytes, upper case, as the server's HEX() gives them.
inline std::string HexOf(const std::string& bytes) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  for (unsigned char ch : bytes) {
    out += digits[ch >> 4];
    out += digits[ch & 15];
  }
  return out;
}
