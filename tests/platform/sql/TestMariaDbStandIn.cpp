// The SQL Server stand-in of the MariaDB driver: the catalogue procedures, the file catalogues
// and the database master on a session configured as "MSSQL", and what passes to MariaDB.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/base/Exceptions.h"
#include "tests/platform/sql/SqlTestServer.h"

namespace {

using Rows = std::vector<std::vector<std::string>>;

// The rows of a query, the named columns as text.
Rows RowsOf(TSQLConnection& connection, const std::string& sql,
            const std::vector<std::string>& columns) {
  // Runs `sql` through a query on `connection` and walks it from First until Eof, reading each
  // named column with FieldByName as text. An empty `columns` still visits every row and yields
  // one empty row per row, so tests can pass {} just to run a statement and catch its error. A
  // NULL value is expected back as "", as the counter and master tests show.
  TSQLQuery query(&connection);
  query.SetSQL(sql);
  query.Open();
  Rows rows;
  for (query.First(); !query.Eof(); query.Next()) {
    std::vector<std::string> row;
    for (const std::string& column : columns) row.push_back(query.FieldByName(column).ToString());
    rows.push_back(std::move(row));
  }
  return rows;
}

// The query is never opened here; the names come from FieldDefs of the statement as set, in the
// result's column order.
std::vector<std::string> ColumnNames(TSQLConnection& connection, const std::string& sql) {
  TSQLQuery query(&connection);
  query.SetSQL(sql);
  std::vector<std::string> names;
  for (const TFieldDef& def : query.FieldDefs()) names.push_back(def.Name);
  return names;
}

// Gives the message of an EDatabaseError thrown by `f`, or the fixed text "(no EDatabaseError)"
// when `f` returns normally. Tests that only need some refusal compare against that text with
// EXPECT_NE. Any other exception type passes through uncaught.
template <typename F>
std::string DatabaseErrorOf(F&& f) {
  try {
    f();
  } catch (const EDatabaseError& e) {
    return e.Message();
  }
  return "(no EDatabaseError)";
}

class MariaDbStandIn : public ::testing::Test {
 protected:
  // Without an answering server nothing is created and scratch_ stays null; SetUp then skips or
  // fails. Parent's key is (PB, PA) while its columns run PA, PB, so key order and column order
  // differ. Child's key onto it cascades deletes and takes no action on update; Other's key
  // cascades updates and sets NULL on delete, giving the rule codes the foreign-key test expects.
  // NoKey has no key at all, and `Qu'ote` carries a quote in its name.
  static void SetUpTestSuite() {
    if (!TestDatabaseAnswers()) return;
    scratch_ = std::make_unique<ScratchDatabase>("standin");
    TestDbConnection db(scratch_->Name());
    // A composite key whose key order differs from the column order, a cascading key on it and
    // a key with the other rules onto the child.
    db.Execute(
        "CREATE TABLE Parent (PA INT NOT NULL, PB VARCHAR(10) NOT NULL, PC INT, "
        "PRIMARY KEY (PB, PA));"
        "CREATE TABLE Child (CId INT NOT NULL PRIMARY KEY, CA INT, CB VARCHAR(10), "
        "CONSTRAINT FK_Child_Parent FOREIGN KEY (CB, CA) REFERENCES Parent (PB, PA) "
        "ON DELETE CASCADE ON UPDATE NO ACTION);"
        "CREATE TABLE Other (OId INT NOT NULL PRIMARY KEY, OC INT, "
        "CONSTRAINT FK_Other_Child FOREIGN KEY (OC) REFERENCES Child (CId) "
        "ON UPDATE CASCADE ON DELETE SET NULL);"
        "CREATE TABLE NoKey (N INT);"
        "CREATE TABLE `Qu'ote` (Q INT NOT NULL PRIMARY KEY)");
  }
  // Runs after the last test and releases the scratch database.
  static void TearDownTestSuite() { scratch_.reset(); }

  // QM_REQUIRE_DATABASE comes first so that a missing server ends the test before scratch_ is
  // used; the assertion stops a test whose suite setup found no server.
  void SetUp() override {
    QM_REQUIRE_DATABASE();
    ASSERT_NE(scratch_, nullptr);
    Open(connection_, scratch_->Name(), "MSSQL");
  }

  // ConfigureTestConnection always sets the driver name "MySQL", so `driverName` has to be set
  // after it to take effect, and before Open, which is when the session starts.
  static void Open(TSQLConnection& connection, const std::string& database,
                   const std::string& driverName) {
    ConfigureTestConnection(connection, database);
    connection.SetDriverName(driverName);
    connection.Open();
  }

  static inline std::unique_ptr<ScratchDatabase> scratch_;
  TSQLConnection connection_;
};

TEST_F(MariaDbStandIn, PrimaryKeysInKeyOrderInSqlServersForms) {
  // The same request as a bare call, with EXEC and an N literal, with a schema, brackets and a
  // named parameter, with an owner parameter, and behind comments in upper case. Every form must
  // give the two key columns in key order.
  const char* const forms[] = {
      "sp_pkeys 'Parent'",
      "EXEC sp_pkeys N'Parent';",
      "execute dbo.sp_pkeys @table_name = [Parent]",
      "sp_pkeys @table_name='Parent', @table_owner='dbo'",
      "/* keys */ SP_PKEYS 'Parent' -- of the parent\n",
  };
  for (const char* sql : forms) {
    EXPECT_EQ(RowsOf(connection_, sql, {"TABLE_NAME", "COLUMN_NAME", "KEY_SEQ"}),
              (Rows{{"Parent", "PB", "1"}, {"Parent", "PA", "2"}}))
        << sql;
  }
  // The result set has SQL Server's six columns in this order, whatever the query's rows are.
  EXPECT_EQ(ColumnNames(connection_, "sp_pkeys 'Parent'"),
            (std::vector<std::string>{"TABLE_QUALIFIER", "TABLE_OWNER", "TABLE_NAME", "COLUMN_NAME",
                                      "KEY_SEQ", "PK_NAME"}));
  // A table without a key and a table that does not exist both give an empty result rather than an
  // error.
  EXPECT_EQ(RowsOf(connection_, "sp_pkeys 'NoKey'", {"COLUMN_NAME"}), Rows{});
  EXPECT_EQ(RowsOf(connection_, "sp_pkeys 'Missing'", {"COLUMN_NAME"}), Rows{});
  // A quote inside the name, doubled as SQL Server reads it; never closes the literal.
  EXPECT_EQ(RowsOf(connection_, "sp_pkeys 'Qu''ote'", {"COLUMN_NAME"}), (Rows{{"Q"}}));
  // The doubled quotes keep the whole text one literal, so it names a table x' OR '1'='1, which
  // does not exist, and no row comes back.
  EXPECT_EQ(RowsOf(connection_, "sp_pkeys 'x'' OR ''1''=''1'", {"COLUMN_NAME"}), Rows{});
  // Another database's table through the qualifier.
  EXPECT_EQ(RowsOf(connection_, "sp_pkeys @table_name = 'Parent', @table_qualifier = 'mysql'",
                   {"COLUMN_NAME"}),
            Rows{});
  EXPECT_EQ(DatabaseErrorOf([&] { RowsOf(connection_, "sp_pkeys @table_owner = 'dbo'", {}); }),
            "Procedure or function 'sp_pkeys' expects parameter '@table_name', which was not "
            "supplied.");
}

TEST_F(MariaDbStandIn, ForeignKeysOfBothSidesWithSqlServersRuleCodes) {
  const std::vector<std::string> columns = {"FK_NAME",      "FKTABLE_NAME",  "FKCOLUMN_NAME",
                                            "PKTABLE_NAME", "PKCOLUMN_NAME", "KEY_SEQ",
                                            "UPDATE_RULE",  "DELETE_RULE"};
  // Rows follow the referenced key's order (PB, PA), not the column order of Child. UPDATE_RULE 1
  // stands for NO ACTION and DELETE_RULE 0 for CASCADE.
  const Rows childToParent = {
      {"FK_Child_Parent", "Child", "CB", "Parent", "PB", "1", "1", "0"},
      {"FK_Child_Parent", "Child", "CA", "Parent", "PA", "2", "1", "0"},
  };
  EXPECT_EQ(RowsOf(connection_, "sp_fkeys @fktable_name = 'Child'", columns), childToParent);
  EXPECT_EQ(RowsOf(connection_, "sp_fkeys @pktable_name = 'Parent'", columns), childToParent);
  // A positional argument is read as the referenced (primary-key) table.
  EXPECT_EQ(RowsOf(connection_, "EXEC sp_fkeys N'Parent'", columns), childToParent);
  // Here the update rule CASCADE gives 0 and the delete rule SET NULL gives 2.
  const Rows otherToChild = {{"FK_Other_Child", "Other", "OC", "Child", "CId", "1", "0", "2"}};
  EXPECT_EQ(RowsOf(connection_, "sp_fkeys @pktable_name = 'Child'", columns), otherToChild);
  EXPECT_EQ(RowsOf(connection_, "sp_fkeys @fktable_name = 'Other';", columns), otherToChild);
  EXPECT_EQ(
      RowsOf(connection_, "sp_fkeys @pktable_name = 'Child', @fktable_name = 'Other'", columns),
      otherToChild);
  // Each table looked up from the wrong side of its keys has no rows.
  EXPECT_EQ(RowsOf(connection_, "sp_fkeys @fktable_name = 'Parent'", columns), Rows{});
  EXPECT_EQ(RowsOf(connection_, "sp_fkeys @pktable_name = 'Other'", columns), Rows{});
  EXPECT_EQ(ColumnNames(connection_, "sp_fkeys @fktable_name = 'Child'"),
            (std::vector<std::string>{"PKTABLE_QUALIFIER", "PKTABLE_OWNER", "PKTABLE_NAME",
                                      "PKCOLUMN_NAME", "FKTABLE_QUALIFIER", "FKTABLE_OWNER",
                                      "FKTABLE_NAME", "FKCOLUMN_NAME", "KEY_SEQ", "UPDATE_RULE",
                                      "DELETE_RULE", "FK_NAME", "PK_NAME", "DEFERRABILITY"}));
}

// SQL Server's default collation ignores case in table names; MariaDB on Linux keeps them as
// written. Both procedures find a table however its name is spelt and name it as written.
TEST_F(MariaDbStandIn, KeyProceduresFindTablesWithoutRegardToCase) {
  const Rows parentKeys = {{"Parent", "PB"}, {"Parent", "PA"}};
  for (const char* sql : {"sp_pkeys 'parent'", "sp_pkeys @table_name = N'PARENT'"}) {
    EXPECT_EQ(RowsOf(connection_, sql, {"TABLE_NAME", "COLUMN_NAME"}), parentKeys) << sql;
  }
  // The quote and the case are handled together, and the name comes back as the table was created.
  EXPECT_EQ(RowsOf(connection_, "sp_pkeys 'qu''OTE'", {"TABLE_NAME"}), (Rows{{"Qu'ote"}}));
  const std::vector<std::string> columns = {"FKTABLE_NAME", "FKCOLUMN_NAME", "PKTABLE_NAME"};
  const Rows childToParent = {{"Child", "CB", "Parent"}, {"Child", "CA", "Parent"}};
  for (const char* sql : {"sp_fkeys @fktable_name = 'child'", "sp_fkeys @pktable_name = 'pARENT'",
                          "sp_fkeys @pktable_name = 'parent', @fktable_name = 'CHILD'"}) {
    EXPECT_EQ(RowsOf(connection_, sql, columns), childToParent) << sql;
  }
}

// A counter raised and its new value read in one step, in SQL Server's form: the value comes
// from the row the UPDATE wrote, NULL when it found none.
TEST_F(MariaDbStandIn, ACounterIsRaisedAndReadInOneStep) {
  TestDbConnection db(scratch_->Name());
  db.Execute(
      "CREATE OR REPLACE TABLE Counter (Name VARCHAR(20) NOT NULL, Sys INT NOT NULL, "
      "Value INT NULL, PRIMARY KEY (Name, Sys));"
      "INSERT INTO Counter VALUES ('A', 0, 41), ('A', 1, 7), ('B', 0, NULL)");
  struct Case {
    const char* sql;
    const char* expected;  // the value; "" for NULL
  };
  // Worked trace on row ('A', 0), starting at 41: the first three cases raise it to 42, 43 and 44.
  // They vary line ends (CRLF), case, brackets, the dbo prefix, N literals, semicolons, the
  // variable's type, the variable's case (@V against @v), the expression, a subquery in WHERE and
  // an alias without AS. Name 'Z' matches no row and gives NULL; row B starts as NULL, so COALESCE
  // gives 0 + 1 = 1.
  const Case cases[] = {
      {"DECLARE @v INT\r\nUPDATE Counter\r\nSET @v = Value = COALESCE(Value, 0) + 1\r\n"
       "WHERE Name = 'A' AND Sys = 0\r\nSELECT @v AS V",
       "42"},
      {"declare @v int; update dbo.[Counter] set @v = [Value] = COALESCE([Value], 0) + 1 "
       "where [Name] = N'A' and Sys = 0; select @v as V;",
       "43"},
      {"DECLARE @v BIGINT UPDATE Counter SET @V = Value = (Value + 1) * 1 "
       "WHERE (Name = 'A' AND Sys IN (SELECT 0)) SELECT @v V",
       "44"},
      // No counter row: NULL, not the value of the call before.
      {"DECLARE @v INT UPDATE Counter SET @v = Value = Value + 1 WHERE Name = 'Z' SELECT @v AS V",
       ""},
      {"DECLARE @v INT UPDATE Counter SET @v = Value = COALESCE(Value, 0) + 1 WHERE Name = 'B' "
       "SELECT @v AS V",
       "1"},
  };
  for (const Case& c : cases) EXPECT_EQ(RowsOf(connection_, c.sql, {"V"}), (Rows{{c.expected}}));
  // The final values read 44 for A/0, 7 for A/1 (never matched) and 1 for B.
  EXPECT_EQ(db.Scalar("SELECT GROUP_CONCAT(Value ORDER BY Name, Sys) FROM Counter"), "44,7,1");
  EXPECT_EQ(ColumnNames(connection_, cases[0].sql), (std::vector<std::string>{"V"}));

  // Anything else of that kind goes to MariaDB unchanged, which refuses it; nothing is written.
  for (const char* sql : {
           "DECLARE @v INT UPDATE Counter SET @v = Value = Value + @w WHERE Name = 'A' SELECT @v",
           "DECLARE @v INT UPDATE Counter SET @v = Value = Value + 1 WHERE Name = 'A' SELECT @w",
           "DECLARE @v INT UPDATE Counter SET Value = Value + 1 WHERE Name = 'A' SELECT @v",
           "DECLARE @v INT UPDATE Counter SET @v = Value = Value + 1 SELECT @v",
           "DECLARE @v INT UPDATE Counter SET @v = Value = (Value + 1 WHERE Name = 'A' SELECT @v",
       }) {
    // Each statement breaks one part of the form: an unknown variable in the expression, a
    // different variable selected, no assignment to @v, no WHERE, and an unclosed parenthesis.
    EXPECT_NE(DatabaseErrorOf([&] { connection_.ExecuteDirect(sql); }), "(no EDatabaseError)")
        << sql;
  }
  // Under "MySQL" the same text is not translated, so MariaDB reports a syntax error, and the
  // check that follows shows the counters kept their values.
  TSQLConnection mysql;
  Open(mysql, scratch_->Name(), "MySQL");
  EXPECT_NE(DatabaseErrorOf([&] {
              RowsOf(mysql, cases[0].sql, {});
            }).find("You have an error in your SQL syntax"),
            std::string::npos);
  EXPECT_EQ(db.Scalar("SELECT GROUP_CONCAT(Value ORDER BY Name, Sys) FROM Counter"), "44,7,1");
}

// The stand-in tells its requests from their first words; requests behind comments, called by a
// qualified or quoted name, or in another case are still answered, and a counter statement sent
// again (also held in a transaction, also after another one) raises its counter again.
TEST_F(MariaDbStandIn, RequestsAreToldFromTheirFirstWordsWhateverPrecedesThem) {
  struct Case {
    const char* sql;
    const char* column;
    Rows expected;
  };
  const Case cases[] = {
      {"/* first */ EXEC sp_server_info 500", "attribute_name", {{"SYS_SPROC_VERSION"}}},
      {"-- first\r\n  sp_server_info @attribute_id = 500",
       "attribute_name",
       {{"SYS_SPROC_VERSION"}}},
      {"[sp_server_info] 500", "attribute_name", {{"SYS_SPROC_VERSION"}}},
      {"master /* the database */ . dbo.sp_server_info 500",
       "attribute_name",
       {{"SYS_SPROC_VERSION"}}},
      {"\r\n\tsp_PKeys 'Parent'", "COLUMN_NAME", {{"PB"}, {"PA"}}},
      {"  SeLeCt COUNT(*) AS N FROM [SysFiles]", "N", {{"2"}}},
      {"select count(*) as N from sys.\"DATABASE_FILES\"", "N", {{"2"}}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(RowsOf(connection_, c.sql, {c.column}), c.expected) << c.sql;

  // A second Counter table with one key column, replacing the one the previous test may have left.
  TestDbConnection db(scratch_->Name());
  db.Execute(
      "CREATE OR REPLACE TABLE Counter (Name VARCHAR(20) NOT NULL, Value INT NULL, "
      "PRIMARY KEY (Name));"
      "INSERT INTO Counter VALUES ('A', 10), ('B', 20)");
  const std::string a =
      "DECLARE @v INT UPDATE Counter SET @v = Value = Value + 1 WHERE Name = 'A' SELECT @v AS V";
  const std::string b =
      "DECLARE @v INT UPDATE Counter SET @v = Value = Value + 5 WHERE Name = 'B' SELECT @v AS V";
  // Sending the same text again raises A again (11, then 12), so no earlier result is reused, and
  // B is raised independently (20 + 5 = 25).
  EXPECT_EQ(RowsOf(connection_, a, {"V"}), (Rows{{"11"}}));
  EXPECT_EQ(RowsOf(connection_, a, {"V"}), (Rows{{"12"}}));
  EXPECT_EQ(RowsOf(connection_, b, {"V"}), (Rows{{"25"}}));
  // A refused statement between two calls does not stop the next one from raising A to 13.
  EXPECT_NE(DatabaseErrorOf([&] { connection_.ExecuteDirect("DECLARE @v INT SELECT @v"); }),
            "(no EDatabaseError)");
  EXPECT_EQ(RowsOf(connection_, a, {"V"}), (Rows{{"13"}}));
  // Held behind statements of a transaction: the counter runs at once, behind what waits.
  connection_.StartTransaction();
  // Both statements wait for Commit, while the counter request b runs at once and gives 30. On
  // Commit the queued UPDATE sets A to 100 and the queued `a` raises it to 101, in the order they
  // were queued.
  connection_.ExecuteLater("UPDATE Counter SET Value = 100 WHERE Name = 'A'");
  connection_.ExecuteLater(a);
  EXPECT_EQ(RowsOf(connection_, b, {"V"}), (Rows{{"30"}}));
  connection_.Commit();
  EXPECT_EQ(db.Scalar("SELECT GROUP_CONCAT(Value ORDER BY Name) FROM Counter"), "101,30");

  // A long statement that only names requests in its texts goes to MariaDB as it is.
  std::string insert = "INSERT INTO NoKey (N) VALUES ";
  // The literal holds request words but sits inside VALUES; its length is 33 characters, which is
  // the MIN the check expects for all 200 rows.
  for (int i = 0; i < 200; ++i) {
    insert += std::string(i == 0 ? "" : ", ") + "(LENGTH('EXEC sp_pkeys sysfiles DECLARE @v'))";
  }
  connection_.ExecuteDirect(insert);
  EXPECT_EQ(db.Scalar("SELECT CONCAT(COUNT(*), ' ', MIN(N)) FROM NoKey"), "200 33");
  // The suite shares its database, so this test empties NoKey and drops its Counter before ending.
  db.Execute("DELETE FROM NoKey; DROP TABLE Counter");
}

TEST_F(MariaDbStandIn, ServerInfoGivesANumericVersionAsAttribute500) {
  const Rows rows = RowsOf(connection_, "sp_server_info", {"attribute_id", "attribute_value"});
  std::string version;
  for (const auto& row : rows) {
    // Attribute 500 holds the version; every other row is skipped.
    if (row[0] == "500") version = row[1];
  }
  ASSERT_FALSE(version.empty());
  // The reported version must be a prefix of the session's own server version.
  EXPECT_EQ(connection_.Session().ServerVersion().rfind(version, 0), 0u) << version;
  ASSERT_TRUE(isdigit(static_cast<unsigned char>(version[0]))) << version;
  // The part before the first dot must be a number of at least 9.
  EXPECT_GE(std::stoi(version.substr(0, version.find('.'))), 9);
  EXPECT_EQ(RowsOf(connection_, "EXEC sp_server_info @attribute_id = 500", {"attribute_name"}),
            (Rows{{"SYS_SPROC_VERSION"}}));
  EXPECT_EQ(RowsOf(connection_, "sp_server_info 500", {"attribute_value"}), (Rows{{version}}));
  EXPECT_EQ(ColumnNames(connection_, "sp_server_info"),
            (std::vector<std::string>{"attribute_id", "attribute_name", "attribute_value"}));
}

TEST_F(MariaDbStandIn, FileCataloguesListDataThenLogInTheDataFolder) {
  TestDbConnection bare;
  // The server's data folder, read over a plain connection; the file names below are built on it.
  const std::string dataDir = bare.Scalar("SELECT @@datadir").value_or("?");
  const std::string db = scratch_->Name();
  // The data file comes first and the log second, the log named after the database with "_Log".
  const Rows files = {{dataDir + db}, {dataDir + db + "_Log"}};
  struct Case {
    const char* sql;
    const char* column;
  };
  const Case cases[] = {
      {"SELECT t1.filename as filename \r\nFROM sysfiles t1\r\n", "filename"},
      {"SELECT t1.physical_name as Name \r\nFROM sys.database_files t1\r\n", "Name"},
      {"SELECT * FROM sysfiles", "filename"},
      {"select t1.* from [sys].[database_files] AS t1 order by t1.file_id", "physical_name"},
      {"SELECT physical_name FROM sys.database_files;", "physical_name"},
      {"SELECT [filename] FROM dbo.sysfiles", "filename"},
  };
  for (const Case& c : cases) EXPECT_EQ(RowsOf(connection_, c.sql, {c.column}), files) << c.sql;

  // The data file has id 1 and the log id 2.
  EXPECT_EQ(RowsOf(connection_, "SELECT fileid, name FROM sysfiles", {"fileid", "name"}),
            (Rows{{"1", db}, {"2", db + "_Log"}}));
  EXPECT_EQ(
      RowsOf(connection_, "SELECT t1.name FROM sys.database_files t1 WHERE t1.type_desc = N'LOG'",
             {"name"}),
      (Rows{{db + "_Log"}}));
  // SELECT * must offer at least these three columns; their full set and order are not fixed here.
  const std::vector<std::string> sysfiles = ColumnNames(connection_, "SELECT * FROM sysfiles");
  for (const char* column : {"fileid", "name", "filename"}) {
    EXPECT_NE(std::find(sysfiles.begin(), sysfiles.end(), column), sysfiles.end()) << column;
  }
  EXPECT_EQ(ColumnNames(connection_, "SELECT t1.physical_name as Name FROM sys.database_files t1"),
            (std::vector<std::string>{"Name"}));

  // Without a database (master) the catalogues list nothing.
  TSQLConnection master;
  // A master session has no database, so both catalogues have no files to list.
  Open(master, "master", "MSSQL");
  EXPECT_EQ(RowsOf(master, "SELECT t1.filename FROM sysfiles t1", {"filename"}), Rows{});
}

TEST_F(MariaDbStandIn, MasterIsAConnectionWithoutDefaultDatabase) {
  TSQLConnection master;
  Open(master, "master", "MSSQL");
  EXPECT_EQ(RowsOf(master, "SELECT DATABASE() AS D", {"D"}), (Rows{{""}}));
  TSQLConnection upper;
  // The name is matched without regard to case.
  Open(upper, "MASTER", "MSSQL");
  EXPECT_EQ(RowsOf(upper, "SELECT DATABASE() IS NULL AS N", {"N"}), (Rows{{"1"}}));

  // Under the driver name "MySQL" the name goes to MariaDB as it is.
  TSQLConnection mysql;
  // Without the "MSSQL" override the session goes to MariaDB with "master" as its database and
  // fails to open.
  ConfigureTestConnection(mysql, "master");
  EXPECT_EQ(DatabaseErrorOf([&] { mysql.Open(); }), "Unknown database 'master'");
}

TEST_F(MariaDbStandIn, EverythingElseGoesToMariaDbUnchanged) {
  // Not one of the forms: MariaDB's own answer (here its errors).
  for (const char* sql : {"SELECT * FROM sysfiles2", "sp_pkeys 'Parent' 'Child'",
                          "sp_whatever 'Parent'", "BACKUP DATABASE x TO DISK='/tmp/x.bak'",
                          "RESTORE DATABASE x FROM DISK=N'/tmp/x.bak' WITH FILE = 2",
                          "UPDATE sysfiles SET name = 'x'"}) {
    EXPECT_NE(DatabaseErrorOf([&] { connection_.ExecuteDirect(sql); }), "(no EDatabaseError)")
        << sql;
  }
  // The error comes from MariaDB itself, naming the table it could not find.
  EXPECT_NE(DatabaseErrorOf([&] {
              connection_.ExecuteDirect("SELECT * FROM sysfiles2");
            }).find("sysfiles2' doesn't exist"),
            std::string::npos);
  // A literal or a column that merely reads like a request.
  EXPECT_EQ(RowsOf(connection_, "SELECT 'sp_pkeys ''Parent''' AS T", {"T"}),
            (Rows{{"sp_pkeys 'Parent'"}}));
  // sysfiles as a column alias is not a catalogue request; the plain SELECT over the empty Parent
  // table gives no rows.
  EXPECT_EQ(RowsOf(connection_, "SELECT PB AS sysfiles FROM Parent", {"sysfiles"}), Rows{});

  // Under the driver name "MySQL" no request is answered.
  TSQLConnection mysql;
  // Under "MySQL" the procedure call and the catalogue both reach MariaDB as written and are
  // refused.
  Open(mysql, scratch_->Name(), "MySQL");
  EXPECT_NE(DatabaseErrorOf([&] {
              RowsOf(mysql, "sp_pkeys 'Parent'", {});
            }).find("You have an error in your SQL syntax"),
            std::string::npos);
  EXPECT_NE(DatabaseErrorOf([&] {
              RowsOf(mysql, "SELECT * FROM sysfiles", {});
            }).find("sysfiles' doesn't exist"),
            std::string::npos);
}

}  // namespace
