// The SQL Server driver library against a real SQL Server. There is none here: the test runs only
// when QM_MSSQL_SERVER names one (with QM_MSSQL_USER, QM_MSSQL_PASSWORD and QM_MSSQL_DATABASE).
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "platform/base/DateTime.h"
#include "platform/base/Exceptions.h"
#include "platform/base/FormatSettings.h"
#include "platform/sql/SQLConnection.h"
#include "platform/sql/SQLQuery.h"

namespace {

// An unset variable yields an empty string, so callers test emptiness; a variable set to an empty
// value counts as unset.
std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

// Without a server: the library loads, and a refused connection is the library's message.
TEST(SqlServerDriverLibrary, LoadsAndReportsAnUnreachableServer) {
  // A local connection rather than the fixture's, so this test runs without QM_MSSQL_SERVER; port
  // 1 on loopback is meant to refuse, and ConnectTimeout bounds the wait.
  TSQLConnection connection;
  connection.SetDriverName("MSSQL");
  connection.SetLibraryName("libqmdbxmss.so");
  connection.SetGetDriverFunc("getSQLDriverMSSQL");
  connection.Params() = {"HostName=127.0.0.1", "Port=1", "User_Name=sa", "Password=x",
                         "ConnectTimeout=5"};
  try {
    connection.Open();
    // Only a returning Open gets here; an exception other than EDatabaseError escapes the catch
    // and fails the test through gtest.
    ADD_FAILURE() << "connected";
  } catch (const EDatabaseError& e) {
    EXPECT_FALSE(std::string(e.Message()).empty());
  }
  // Checked after the catch, so a failed Open must leave the connection closed.
  EXPECT_FALSE(connection.Connected());
}

class SqlServerDriver : public ::testing::Test {
 protected:
  void SetUp() override {
    if (Env("QM_MSSQL_SERVER").empty()) {
      // Skipping in SetUp also skips the test body, and the connection is never opened.
      GTEST_SKIP() << "QM_MSSQL_SERVER names no SQL Server";
    }
    connection_.SetDriverName("MSSQL");
    connection_.SetLibraryName("libqmdbxmss.so");
    connection_.SetGetDriverFunc("getSQLDriverMSSQL");
    connection_.Params() = {
        "HostName=" + Env("QM_MSSQL_SERVER"), "User_Name=" + Env("QM_MSSQL_USER"),
        "Password=" + Env("QM_MSSQL_PASSWORD"), "DataBase=" + Env("QM_MSSQL_DATABASE")};
    SetSqlDateStyle(SqlDateStyle::Iso);
    connection_.Open();
  }

  // Opens the query at once, so errors from Open reach the caller; the query borrows connection_
  // and must not outlive the fixture.
  std::unique_ptr<TSQLQuery> Open(const std::string& sql) {
    auto query = std::make_unique<TSQLQuery>(&connection_);
    query->SetSQL(sql);
    query->Open();
    return query;
  }

  TSQLConnection connection_;
};

TEST_F(SqlServerDriver, GermanDatesAndExactValues) {
  EXPECT_EQ(GetSqlDateStyle(), SqlDateStyle::German);
  EXPECT_FALSE(connection_.ServerVersion().empty());

  // A #-named table is a session temporary table in SQL Server, dropped with the session, so no
  // test cleans it up.
  connection_.ExecuteDirect(
      "CREATE TABLE #QmTds (Id int NOT NULL, Dt datetime, Betrag decimal(18,2) NOT NULL,"
      " Anteile decimal(18,4), Name nvarchar(50), Flag bit, Geld money)");
  EXPECT_EQ(connection_.ExecuteDirect(
                "INSERT INTO #QmTds VALUES (1, '31.12.2009 14:30:00', -9999999999999999.99,"
                " 0.0001, N'Grüße ''x'' \\ 100%', 1, 1234.5678),"
                " (2, '01.02.2010', 0, NULL, NULL, NULL, NULL)"),
            2);

  auto query = Open("SELECT * FROM #QmTds ORDER BY Id");
  const std::vector<TFieldDef>& defs = query->FieldDefs();
  ASSERT_EQ(defs.size(), 7u);
  EXPECT_EQ(defs[1].DataType, ftTimeStamp);
  EXPECT_EQ(defs[2].DataType, ftFMTBcd);
  EXPECT_EQ(defs[2].Precision, 18);
  EXPECT_EQ(defs[2].Scale, 2);
  EXPECT_TRUE(defs[2].Required);
  EXPECT_FALSE(defs[3].Required);
  EXPECT_EQ(defs[4].DataType, ftWideString);
  EXPECT_EQ(defs[5].DataType, ftBoolean);
  EXPECT_EQ(defs[6].DataType, ftBCD);

  // Parentheses keep the braced initializer's commas from splitting the macro arguments.
  EXPECT_EQ(query->Value(1).ToSqlTimeStamp(), (SqlTimeStamp{2009, 12, 31, 14, 30, 0, 0}));
  // Unscaled at scale 2: -9999999999999999.99 × 100 = -999999999999999999, all 18 digits of
  // decimal(18,2).
  EXPECT_EQ(query->Value(2).ToBcd(2).Unscaled, -999999999999999999);
  // 0.0001 at scale 4 is unscaled 1.
  EXPECT_EQ(query->Value(3).ToBcd(4).Unscaled, 1);
  EXPECT_EQ(query->Value(4).ToString(), "Grüße 'x' \\ 100%");
  EXPECT_TRUE(query->Value(5).ToBool());
  // money 1234.5678 scaled by 10000 is 12345678.
  EXPECT_EQ(query->Value(6).ToCurrency().Scaled, 12345678);
  // Row 2 inserted NULL into every nullable column.
  query->Next();
  EXPECT_EQ(query->Value(1).ToSqlTimeStamp(), (SqlTimeStamp{2010, 2, 1, 0, 0, 0, 0}));
  EXPECT_TRUE(query->Value(3).IsNull());

  // The columns of a statement, without running it.
  TSQLQuery described(&connection_);
  // The query is never opened: FieldDefs alone must describe the columns.
  described.SetSQL("SELECT Id, Betrag FROM #QmTds");
  ASSERT_EQ(described.FieldDefs().size(), 2u);
  EXPECT_EQ(described.FieldDefs()[1].Name, "Betrag");

  try {
    // Open throws, so the returned pointer is never used.
    Open("SELECT * FROM QmNoSuchTable");
    ADD_FAILURE() << "no error";
  } catch (const EDatabaseError& e) {
    EXPECT_NE(std::string(e.Message()).find("QmNoSuchTable"), std::string::npos) << e.Message();
  }
}

// A statement is sent as a C string: a NUL byte in a literal is refused, never cut off.
TEST_F(SqlServerDriver, ATextWithANulByteIsRefused) {
  connection_.ExecuteDirect("CREATE TABLE #QmNul (Id int NOT NULL, Name nvarchar(50))");
  // Appending '\0' as a char keeps the NUL inside the std::string, whereas a string literal would
  // end there.
  const std::string sql = std::string("INSERT INTO #QmNul VALUES (1, N'a") + '\0' + "b')";
  try {
    connection_.ExecuteDirect(sql);
    ADD_FAILURE() << "no error";
  } catch (const EDatabaseError& e) {
    EXPECT_EQ(e.Message(),
              "Die Anweisung enthält ein NUL-Zeichen, das der SQL-Server-Treiber nicht übertragen "
              "kann.");
  }
  // A count of 0 shows the refused INSERT sent nothing, rather than a text cut at the NUL.
  EXPECT_EQ(Open("SELECT COUNT(*) AS N FROM #QmNul")->Value(0).ToInt(), 0);
}

// Server transactions: BEGIN, COMMIT and ROLLBACK TRANSACTION.
TEST_F(SqlServerDriver, TransactionsCommitAndRollBack) {
  connection_.ExecuteDirect("CREATE TABLE #QmTx (Id int NOT NULL PRIMARY KEY)");
  connection_.StartTransaction();
  connection_.ExecuteDirect("INSERT INTO #QmTx VALUES (1)");
  // Row 1 is rolled back, so only the second transaction's row can remain.
  connection_.Rollback();
  connection_.StartTransaction();
  connection_.ExecuteDirect("INSERT INTO #QmTx VALUES (2)");
  try {
    connection_.ExecuteDirect("INSERT INTO #QmTx VALUES (2)");  // undoes only itself
    ADD_FAILURE() << "no error";
  } catch (const EDatabaseError&) {
  }
  // The commit still succeeds after the failed duplicate insert; a count of 1 with a minimum of 2
  // shows row 1 gone and row 2 kept exactly once.
  connection_.Commit();
  EXPECT_FALSE(connection_.InTransaction());
  EXPECT_EQ(Open("SELECT COUNT(*) AS N FROM #QmTx")->Value(0).ToInt(), 1);
  EXPECT_EQ(Open("SELECT MIN(Id) AS M FROM #QmTx")->Value(0).ToInt(), 2);
}

}  // namespace
