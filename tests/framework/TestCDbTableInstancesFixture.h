// The scratch database of the archive, change-log and metadata tests: the schema loaded, a family
// of test tables with foreign keys and metadata rows, and an application folder with driver name
// "MSSQL" over the MariaDB driver (so that tables have key columns and foreign keys) initialised
// with options 2, 4, 16 and 32 (connected, metadata loaded, archiving on).
//
//   ArP (parent, flags 2)  <-  ArC (cascade, flags 4)  <-  ArG (cascade, flags 4)
//                          <-  ArN (no cascade, flags 4)
//                          <-  ArX (XML relation of ArP: ArXPId = ArPId and ArXKind = 7, flags 4)
//   ArM (flags 1, not archivable), ArK (no key column, flags 2), ArU (no metadata row)
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

#include "framework/CAppManaging.h"
#include "framework/CDbObjects.h"
#include "framework/CDbTableInstances.h"
#include "framework/GlobalFunctions.h"
#include "tests/support/ScratchApplicationTest.h"
#include "tests/support/ScratchFolder.h"
#include "tests/support/TestAppConfig.h"
#include "tests/support/TestDatabase.h"
#include "tests/support/TestHelpers.h"

// The relation text of ArP's children: ArX rows of kind 7 belong to their ArP row.
inline const char* kArPChildrenXml =
    "  <?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n"
    "<OBJ><RELATIONS>\n"
    "  <R1><DESTOBJ>ArX</DESTOBJ><ITEMS>\n"
    "    "
    "<I><SRCTYP>1</SRCTYP><DESTTYP>1</DESTTYP><SRCVAL>ArPId</SRCVAL><DESTVAL>ArXPId</DESTVAL></I>\n"
    "    "
    "<I><SRCTYP>0</SRCTYP><DESTTYP>1</DESTTYP><SRCVAL>7</SRCVAL><DESTVAL>ArXKind</DESTVAL></I>\n"
    "    "
    "<I><SRCTYP>1</SRCTYP><DESTTYP>0</DESTTYP><SRCVAL>ArPName</SRCVAL><DESTVAL>x</DESTVAL></I>\n"
    "  </ITEMS></R1>\n"
    "</RELATIONS></OBJ>  ";

class ArchiveLogFixture : public ScratchApplicationTest {
 public:
  static constexpr int kOptions = 2 | 4 | 16 | 32;

 protected:
  static void SetUpTestSuite() {
    if (!TestDatabaseAnswers()) return;
    StartScratch("arlog", /*loadSchema=*/true, "");
    WriteRegistry("");
    TestDbConnection c(db_->Name());
    c.Execute(
        "CREATE TABLE ArP (ArPId INT NOT NULL PRIMARY KEY, ArPName VARCHAR(40) NULL) "
        "ENGINE=InnoDB;"
        "CREATE TABLE ArC (ArCId INT NOT NULL PRIMARY KEY, ArCPId INT NOT NULL, "
        "ArCText VARCHAR(40) NULL, CONSTRAINT FK_ArC_ArP FOREIGN KEY (ArCPId) REFERENCES ArP "
        "(ArPId) ON DELETE CASCADE) ENGINE=InnoDB;"
        "CREATE TABLE ArG (ArGId INT NOT NULL PRIMARY KEY, ArGCId INT NOT NULL, "
        "CONSTRAINT FK_ArG_ArC FOREIGN KEY (ArGCId) REFERENCES ArC (ArCId) ON DELETE CASCADE) "
        "ENGINE=InnoDB;"
        "CREATE TABLE ArN (ArNId INT NOT NULL PRIMARY KEY, ArNPId INT NOT NULL, "
        "CONSTRAINT FK_ArN_ArP FOREIGN KEY (ArNPId) REFERENCES ArP (ArPId)) ENGINE=InnoDB;"
        "CREATE TABLE ArX (ArXId INT NOT NULL PRIMARY KEY, ArXPId INT NULL, ArXKind INT NULL) "
        "ENGINE=InnoDB;"
        "CREATE TABLE ArM (ArMId INT NOT NULL PRIMARY KEY) ENGINE=InnoDB;"
        "CREATE TABLE ArK (ArKVal INT NULL) ENGINE=InnoDB;"
        "CREATE TABLE ArU (ArUId INT NOT NULL PRIMARY KEY) ENGINE=InnoDB");
    c.Execute(
        "INSERT INTO BsObjectInfo VALUES "
        "('ArP', 'Eltern', 2, NULL, '" +
        std::string(kArPChildrenXml) +
        "'),"
        "('ArC', 'Kinder', 4, '   ', NULL), ('ArG', 'Enkel', 4, NULL, NULL),"
        "('ArN', 'Ohne Kaskade', 4, NULL, NULL), ('ArX', 'XML-Kinder', 4, NULL, NULL),"
        "('ArM', 'Nur Flag 1', 1, '<a/>', NULL), ('ArK', 'Ohne Schl\xC3\xBCssel', 2, NULL, NULL)");
    Configure(kOptions);
  }

  static void TearDownTestSuite() {
    ScratchApplicationTest::TearDownTestSuite();
    ResetChangeLogSettings();
  }

  void SetUp() override {
    QM_REQUIRE_DATABASE();
    ASSERT_NE(db_, nullptr);
    Db().Execute(
        "DELETE FROM BsArchive; DELETE FROM BsChangeLog; DELETE FROM ArG; DELETE FROM ArC;"
        "DELETE FROM ArN; DELETE FROM ArX; DELETE FROM ArP; DELETE FROM ArK;"
        "UPDATE BsNumberInc SET BsNumberIncValue = 0 WHERE BsNumberIncName = 'BsArchive';"
        "INSERT INTO ArP VALUES (1, 'eins'), (2, 'zwei');"
        "INSERT INTO ArC VALUES (11, 1, 'a'), (12, 1, 'b'), (21, 2, 'c');"
        "INSERT INTO ArG VALUES (111, 11), (211, 21);"
        "INSERT INTO ArN VALUES (1, 1);"
        "INSERT INTO ArX VALUES (1, 1, 7), (2, 1, 8), (3, 2, 7);"
        "INSERT INTO ArK VALUES (5)");
    WriteRegistry("");
    ResetChangeLogSettings();
  }

  void TearDown() override { ResetChangeLogSettings(); }

  // The registry file with TraceLevel 1 and the given further lines.
  static void WriteRegistry(const std::string& lines) {
    WriteTextFile(folder_->File("registry.ini"), "[Software\\Quillmark]\nTraceLevel=1\n" + lines);
    ResetChangeLogSettings();
  }

  static TestDbConnection Db() { return TestDbConnection(db_->Name()); }
  static std::string Trace() { return LoadStringFromFile(TraceFileName()); }
  static void ClearTrace() { std::remove(TraceFileName().c_str()); }

  // The rows of a query as one text: fields separated by ",", rows by ";", NULL as "N".
  static std::string Rows(const std::string& sql) {
    std::string text;
    for (const auto& row : Db().Query(sql)) {
      if (!text.empty()) text += ";";
      bool first = true;
      for (const auto& field : row) {
        if (!first) text += ",";
        first = false;
        text += field ? *field : "N";
      }
    }
    return text;
  }
};

// Registers a table object for the length of a scope and takes it out again, so that the registry
// never keeps the address of a freed table object.
class RegisteredTable {
 public:
  explicit RegisteredTable(CDbTable* table) : table_(table) {
    GetAppManager()->GetTableInstanceMgr()->Register(table);
  }
  ~RegisteredTable() { CDbTableInstanceMgr::TableFreed(table_); }
  RegisteredTable(const RegisteredTable&) = delete;
  RegisteredTable& operator=(const RegisteredTable&) = delete;

 private:
  CDbTable* table_;
};
