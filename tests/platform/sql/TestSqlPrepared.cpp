// Statements run as the session's prepared statements (TSQLConnection::ExecutePrepared): the
// same cells as the text protocol for every type, the parameters read as the columns they are
// compared with, a text prepared once per session within the bound, a statement that follows a
// change of its table, and the texts that go as text instead (the server's refusals, statements
// without rows, the stand-in's requests). Run under both driver names of the MariaDB library,
// since the SQL Server stand-in shares the session.
#include <gtest/gtest.h>

#include <charconv>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/base/Exceptions.h"
#include "tests/platform/sql/SqlDriverSession.h"

namespace {

using Cells = std::vector<std::optional<std::string>>;

struct Rows {
  std::vector<SqlColumn> Columns;
  std::vector<Cells> Values;
};

Rows ReadRows(ISqlResult& result) {
  Rows rows;
  rows.Columns = result.Columns();
  SqlRowView view;
  while (result.Next(view)) {
    Cells& cells = rows.Values.emplace_back();
    for (size_t i = 0; i < rows.Columns.size(); ++i) {
      if (view.Values[i] == nullptr) {
        cells.emplace_back();
      } else {
        cells.emplace_back(std::string(view.Values[i], view.Lengths[i]));
      }
    }
  }
  return rows;
}

double ReadDouble(const std::string& text) {
  double value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  EXPECT_TRUE(error == std::errc() && end == text.data() + text.size()) << text;
  return value;
}

SqlParam Integer(int64_t value) { return {SqlParam::Kind::Integer, value, {}}; }
SqlParam Text(std::string value) { return {SqlParam::Kind::Text, 0, std::move(value)}; }
SqlParam Null() { return {SqlParam::Kind::Null, 0, {}}; }

class SqlPrepared : public SqlDriverSession {
 protected:
  SqlPrepared()
      : SqlDriverSession(
            "QmPp (PpId INT NOT NULL PRIMARY KEY, PpAmount DECIMAL(18,2), PpDay DATE,"
            " PpName VARCHAR(20))") {}

  void SetUp() override {
    SqlDriverSession::SetUp();
    if (HasFatalFailure() || IsSkipped()) return;
    Exec(
        "INSERT INTO QmPp VALUES (1, 12.50, '2024-02-29', 'a'), (2, 12.51, '2024-03-01', NULL),"
        " (3, NULL, NULL, 'c')");
  }

  // The rows of `sql` sent as text.
  Rows AsText(const std::string& sql) {
    int64_t affected = 0;
    std::unique_ptr<ISqlResult> result = connection_.Session().Execute(sql, affected);
    EXPECT_NE(result, nullptr) << sql;
    return result != nullptr ? ReadRows(*result) : Rows();
  }

  // The rows of `sql` run prepared; no rows when the session leaves it to the caller.
  std::optional<Rows> Prepared(const std::string& sql, const std::vector<SqlParam>& params = {}) {
    std::unique_ptr<ISqlResult> result = connection_.ExecutePrepared(sql, params);
    if (result == nullptr) return std::nullopt;
    return ReadRows(*result);
  }

  // The statements the session has prepared so far, as the server counts them. Asked as text
  // straight from the session: describing a statement prepares it.
  int PreparedCount() {
    const Rows rows = AsText("SHOW SESSION STATUS LIKE 'Com_stmt_prepare'");
    return rows.Values.size() == 1 ? std::stoi(*rows.Values[0][1]) : -1;
  }

  // The prepared rows of `sql` against those sent as text: the same columns and cells, floating
  // point values compared as the numbers they read back as.
  void ExpectTextCells(const std::string& sql) {
    const Rows text = AsText(sql);
    const std::optional<Rows> prepared = Prepared(sql);
    ASSERT_TRUE(prepared.has_value()) << sql;
    ASSERT_EQ(prepared->Columns, text.Columns) << sql;
    ASSERT_EQ(prepared->Values.size(), text.Values.size()) << sql;
    for (size_t r = 0; r < text.Values.size(); ++r) {
      for (size_t c = 0; c < text.Columns.size(); ++c) {
        const std::optional<std::string>& want = text.Values[r][c];
        const std::optional<std::string>& got = prepared->Values[r][c];
        SCOPED_TRACE("row " + std::to_string(r) + ", column " + text.Columns[c].Name);
        ASSERT_EQ(got.has_value(), want.has_value());
        if (!want) continue;
        if (text.Columns[c].Type == ftFloat) {
          EXPECT_EQ(ReadDouble(*got), ReadDouble(*want)) << *got << " / " << *want;
        } else {
          EXPECT_EQ(*got, *want);
        }
      }
    }
  }
};

INSTANTIATE_TEST_SUITE_P(DriverNames, SqlPrepared, ::testing::Values("MySQL", "MSSQL"));

TEST_P(SqlPrepared, EveryTypeGivesTheCellsOfTheTextProtocol) {
  Exec(
      "CREATE OR REPLACE TABLE QmPt (PtId INT NOT NULL PRIMARY KEY, PtInt INT, PtBig BIGINT,"
      " PtUBig BIGINT UNSIGNED, PtTiny TINYINT, PtZero INT(5) ZEROFILL, PtYear YEAR,"
      " PtDec DECIMAL(18,2), PtWide DECIMAL(38,10), PtDouble DOUBLE, PtFloat FLOAT, PtDate DATE,"
      " PtDateTime DATETIME, PtMillis DATETIME(3), PtTime TIME, PtTimeFrac TIME(2),"
      " PtStamp TIMESTAMP(6) NULL, PtText VARCHAR(40), PtLong TEXT, PtBlob BLOB,"
      " PtBin VARBINARY(8), PtBit BIT(1))");
  Exec(
      "INSERT INTO QmPt VALUES (1, 2147483647, 9223372036854775807, 18446744073709551615, 127,"
      " 42, 2024, 1234567890123456.78, 1234567890123456789012345678.0123456789, 0.1, 0.1,"
      " '2024-02-29', '2024-02-29 23:59:59', '2024-02-29 23:59:59.120', '838:59:59',"
      " '100:00:00.5', '2024-02-29 12:00:00.000001', 'Grüße € 😀', REPEAT('lang ', 100),"
      " UNHEX('00410042000000'), UNHEX('0001'), b'1')");
  Exec(
      "INSERT INTO QmPt VALUES (2, -2147483648, -9223372036854775808, 0, -128, 0, 1901,"
      " -1234567890123456.78, -0.0000000001, 1e300, -3.4e38, '1000-01-01',"
      " '1000-01-01 00:00:00', '2024-01-01 00:00:00.100', '-838:59:59', '-00:00:01.25',"
      " '1970-01-01 01:00:01.5', '', REPEAT('ä', 30000), UNHEX(REPEAT('00FF', 700)), '',"
      " b'0')");
  Exec(
      "INSERT INTO QmPt VALUES (3, 0, 0, 0, 0, 0, 0, 0, 0, -2.5e-310, 1.5e-7, '9999-12-31',"
      " '9999-12-31 23:59:59', '9999-12-31 23:59:59.999', '00:00:00', '23:59:59.99', NULL,"
      " 'x', REPEAT('y', 257), REPEAT('z', 300), NULL, NULL)");
  Exec("INSERT INTO QmPt (PtId) VALUES (4)");
  Exec("INSERT INTO QmPt (PtId, PtLong) VALUES (5, REPEAT('w', 5000))");

  ExpectTextCells("SELECT * FROM QmPt ORDER BY PtId");
  // Expressions: computed decimals and dates, a NULL of no type, texts made by the server.
  ExpectTextCells(
      "SELECT PtId, PtDec * 2 AS PtTwice, PtDouble / 3 AS PtThird, CAST(PtDate AS CHAR) AS"
      " PtDateText, DATE_ADD(PtDateTime, INTERVAL 1 DAY) AS PtNextDay, NULL AS PtNothing,"
      " CONCAT(PtText, '-', PtId) AS PtJoined, COUNT(*) OVER () AS PtRows,"
      " TIMEDIFF(PtDateTime, PtMillis) AS PtDiff, ADDTIME(PtDateTime, '0:0:0.5') AS PtLater,"
      " COALESCE(PtMillis, PtDateTime) AS PtEither, STR_TO_DATE(CONCAT(PtDate, ' 1.25'),"
      " '%Y-%m-%d %s.%f') AS PtParsed FROM QmPt ORDER BY PtId");

  // Integers of every width at both ends, signed and unsigned, zero-filled or not: read as
  // numbers, their digits must be those the server writes.
  Exec(
      "CREATE OR REPLACE TABLE QmPi (PiId INT NOT NULL PRIMARY KEY, PiTiny TINYINT UNSIGNED,"
      " PiBool BOOLEAN, PiSmall SMALLINT, PiUSmall SMALLINT UNSIGNED, PiMedium MEDIUMINT,"
      " PiUMedium MEDIUMINT UNSIGNED, PiUInt INT UNSIGNED, PiZeroBig BIGINT(12) ZEROFILL,"
      " PiZeroTiny TINYINT(3) ZEROFILL)");
  Exec(
      "INSERT INTO QmPi VALUES (1, 255, 1, 32767, 65535, 8388607, 16777215, 4294967295,"
      " 18446744073709551615, 255), (2, 0, 0, -32768, 0, -8388608, 0, 0, 0, 0),"
      " (3, 7, -1, -1, 1, -1, 1, 1, 7, 7), (4, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL,"
      " NULL)");
  ExpectTextCells("SELECT * FROM QmPi ORDER BY PiId");
  ExpectTextCells(
      "SELECT PiId, -PiSmall AS PiNegated, PiUInt + 0 AS PiSum, CAST(PiUInt AS SIGNED) - 4294967296"
      " AS PiBelow, CAST(PiMedium AS UNSIGNED) AS PiWrapped, 3 AS PiLiteral, PiId IS NULL AS"
      " PiFlag FROM QmPi ORDER BY PiId");
}

// Each cell is taken from the row as the client library reads it, a text in place: a row's NULL
// cells must read as NULL after a row with values there, and a value after a NULL; texts of every
// length of the protocol's length codes (one byte up to 250, three up to 65535, four beyond) come
// whole, NUL bytes and all; a result freed early hands the statement on to the next result.
TEST_P(SqlPrepared, WideRowsOfMostlyNullCellsAndTextsOfEveryLengthComeWhole) {
  Exec(
      "CREATE OR REPLACE TABLE QmPw (PwId INT NOT NULL PRIMARY KEY, PwTiny TINYINT,"
      " PwUTiny TINYINT UNSIGNED, PwSmall SMALLINT, PwMedium MEDIUMINT, PwInt INT,"
      " PwUInt INT UNSIGNED, PwBig BIGINT, PwUBig BIGINT UNSIGNED, PwYear YEAR,"
      " PwZero INT(8) ZEROFILL, PwDouble DOUBLE, PwFloat FLOAT, PwDate DATE,"
      " PwMoment DATETIME(3), PwStamp TIMESTAMP(6) NULL, PwTime TIME(1), PwDec DECIMAL(12,3),"
      " PwText MEDIUMTEXT, PwBytes MEDIUMBLOB, PwBit BIT(5), PwKind ENUM('a','bc'))");
  // Rows of values and of NULLs in turn, the values of each kind at its ends and in between.
  const char* kRows[] = {
      "(1, -128, 255, -32768, -8388608, -2147483648, 4294967295, -9223372036854775807,"
      " 18446744073709551615, 2155, 1, -1.5e-300, 3.25, '0001-01-01', '2024-02-29 23:59:59.999',"
      " '2038-01-19 03:14:07.999999', '-838:59:59.9', -999999999.999, 'ä', x'00', b'11111',"
      " 'bc')",
      "(2, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL,"
      " NULL, NULL, NULL, NULL, NULL, NULL, NULL)",
      "(3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, '2024-01-02', '2024-01-02 03:04:05.006',"
      " '1970-01-01 01:00:01', '00:00:00.1', 0.001, '', '', b'0', 'a')",
      "(4, NULL, 1, NULL, 1, NULL, 1, NULL, 1, NULL, 12345678, NULL, 0.5, NULL,"
      " '9999-12-31 23:59:59', NULL, '123:45:06', NULL, 'x', NULL, b'10', NULL)",
      "(5, 127, NULL, 32767, NULL, 2147483647, NULL, 9223372036854775807, NULL, 1901, NULL, 1e300,"
      " NULL, '9999-12-31', NULL, '2000-02-29 00:00:00.5', NULL, 1.5, NULL, x'410042', NULL, 'a')",
  };
  for (const char* row : kRows) Exec(std::string("INSERT INTO QmPw VALUES ") + row);
  // Texts (and bytes) at the edges of the length codes, a NUL byte inside and at the end.
  const size_t kLengths[] = {0, 1, 250, 251, 252, 255, 256, 65535, 65536, 70000, 1 << 20};
  int id = 10;
  for (size_t length : kLengths) {
    const std::string n = std::to_string(length);
    const std::string plain = std::to_string(id++);
    const std::string ended = std::to_string(id++);
    Exec("INSERT INTO QmPw (PwId, PwText, PwBytes) VALUES (" + plain + ", REPEAT('t', " + n +
         "), CONCAT(REPEAT(x'00', LEAST(" + n + ", 1)), REPEAT('b', " + n + " - LEAST(" + n +
         ", 1)))), (" + ended + ", CONCAT(REPEAT('u', " + n + "), CHAR(0 USING utf8mb4)), NULL)");
  }
  const std::string all = "SELECT * FROM QmPw ORDER BY PwId";
  ExpectTextCells(all);
  {
    const std::optional<Rows> rows = Prepared("SELECT PwId, PwText FROM QmPw WHERE PwId >= 10");
    ASSERT_TRUE(rows.has_value());
    ASSERT_EQ(rows->Values.size(), 2 * std::size(kLengths));
    for (size_t i = 0; i < rows->Values.size(); ++i) {
      const size_t length = kLengths[i / 2] + i % 2;
      ASSERT_TRUE(rows->Values[i][1].has_value());
      EXPECT_EQ(rows->Values[i][1]->size(), length) << "row " << i;
      if (i % 2 == 1) {
        EXPECT_EQ(rows->Values[i][1]->back(), '\0') << "row " << i;
      }
    }
  }

  // The group read's form: the widest member's columns, texts cast from every kind, NULL beyond
  // each member's own.
  std::string casts;
  std::string nulls;
  for (const char* column :
       {"PwTiny", "PwUBig", "PwYear", "PwZero", "PwDouble", "PwFloat", "PwDate", "PwMoment",
        "PwTime", "PwDec", "PwText", "PwBit", "PwKind"}) {
    casts += std::string(", CAST(") + column + " AS CHAR)";
    nulls += ", NULL";
  }
  const std::string wide = "SELECT 1 AS qm_node, PwId" + casts + " FROM QmPw WHERE PwId < ?" +
                           " UNION ALL SELECT 2, PwId, CAST(PwText AS CHAR)" + nulls.substr(6) +
                           " FROM QmPw WHERE PwId >= ? UNION ALL SELECT 3, NULL" + nulls +
                           " ORDER BY 1, 2";
  ExpectTextCells(wide.substr(0, wide.find('?')) + "10" +
                  wide.substr(wide.find('?') + 1, wide.rfind('?') - wide.find('?') - 1) + "10" +
                  wide.substr(wide.rfind('?') + 1));
  const std::optional<Rows> whole = Prepared(wide, {Integer(10), Integer(10)});
  ASSERT_TRUE(whole.has_value());
  ASSERT_EQ(whole->Values.size(), std::size(kRows) + 2 * std::size(kLengths) + 1);

  // Freed after its first row (a long text's row still travelling), the wide result hands the
  // statement to the next result: another statement, then itself again from its first row.
  const std::pair<std::string, std::vector<SqlParam>> firsts[] = {
      {"SELECT PwText, PwId FROM QmPw WHERE PwId >= ? ORDER BY PwId DESC", {Integer(10)}},
      {wide, {Integer(10), Integer(10)}}};
  for (const auto& [first, params] : firsts) {
    SCOPED_TRACE(first);
    std::unique_ptr<ISqlResult> early = connection_.ExecutePrepared(first, params);
    ASSERT_NE(early, nullptr);
    SqlRowView row;
    ASSERT_TRUE(early->Next(row));
    early.reset();
    const std::optional<Rows> next =
        Prepared("SELECT PwId, PwYear, PwMoment FROM QmPw WHERE PwId = ?", {Integer(1)});
    ASSERT_TRUE(next.has_value());
    EXPECT_EQ(next->Values, (std::vector<Cells>{{"1", "2155", "2024-02-29 23:59:59.999"}}));
  }
  const std::optional<Rows> again = Prepared(wide, {Integer(10), Integer(10)});
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->Values, whole->Values);
}

TEST_P(SqlPrepared, ParametersStandForTheValuesTheirColumnsRead) {
  struct Case {
    const char* Sql;
    std::vector<SqlParam> Params;
    std::vector<Cells> Rows;
  };
  const Case cases[] = {
      {"SELECT PpId FROM QmPp WHERE PpId = ?", {Integer(2)}, {{"2"}}},
      {"SELECT PpId FROM QmPp WHERE PpAmount = ?", {Text("12.5")}, {{"1"}}},
      {"SELECT PpId FROM QmPp WHERE PpAmount = ?", {Text("12.51")}, {{"2"}}},
      {"SELECT PpId FROM QmPp WHERE PpDay >= ? ORDER BY PpId", {Text("2024-03-01")}, {{"2"}}},
      {"SELECT PpId FROM QmPp WHERE PpDay = ?", {Text("2024-02-29")}, {{"1"}}},
      {"SELECT PpId FROM QmPp WHERE PpName <=> ? ORDER BY PpId", {Null()}, {{"2"}}},
      {"SELECT PpId FROM QmPp WHERE PpName = ?", {Null()}, {}},
      {"SELECT PpId FROM QmPp WHERE PpAmount = ? AND PpDay = ? AND PpName = ?",
       {Text("12.50"), Text("2024-02-29"), Text("a")},
       {{"1"}}},
      {"SELECT ?, ?, ?",
       {Integer(INT64_MIN), Text("Grüße 'x'"), Null()},
       {{"-9223372036854775808", "Grüße 'x'", std::nullopt}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Sql);
    const std::optional<Rows> rows = Prepared(c.Sql, c.Params);
    ASSERT_TRUE(rows.has_value());
    EXPECT_EQ(rows->Values, c.Rows);
  }
  // The number of values must be the statement's, also for a text prepared already.
  const char* sql = "SELECT PpId FROM QmPp WHERE PpId = ?";
  EXPECT_THROW(Prepared(sql), EDatabaseError);
  EXPECT_THROW(Prepared(sql, {Integer(1), Integer(2)}), EDatabaseError);
  EXPECT_THROW(Prepared("SELECT 1", {Integer(1)}), EDatabaseError);
}

TEST_P(SqlPrepared, RowsComeAsTheyAreReadAndAResultFreedEarlyLeavesTheSessionFree) {
  // The rows travel while they are read; a result freed after its first row drops the others, and
  // the session runs the same statement again from its first row, and any other statement.
  const std::string sql = "SELECT PpId FROM QmPp WHERE PpId >= ? ORDER BY PpId";
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    std::unique_ptr<ISqlResult> result = connection_.ExecutePrepared(sql, {Integer(1)});
    ASSERT_NE(result, nullptr);
    SqlRowView row;
    ASSERT_TRUE(result->Next(row));
    EXPECT_EQ(std::string(row.Values[0], row.Lengths[0]), "1");
  }
  const std::optional<Rows> again = Prepared(sql, {Integer(2)});
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->Values, (std::vector<Cells>{{"2"}, {"3"}}));
  EXPECT_EQ(AsText("SELECT COUNT(*) FROM QmPp").Values, (std::vector<Cells>{{"3"}}));
}

TEST_P(SqlPrepared, ATextIsPreparedOnceAndTheLeastRecentlyUsedGoesBeyondTheBound) {
  std::vector<std::string> sent;
  connection_.SetStatementTrace([&](std::string_view sql) { sent.emplace_back(sql); });
  const std::string first = "SELECT PpId FROM QmPp WHERE PpId = ?";
  const int start = PreparedCount();
  const uint64_t statements = SqlStatementCount();
  const uint64_t dataStamp = connection_.DataStamp();
  sent.clear();
  ASSERT_TRUE(Prepared(first, {Integer(1)}));
  ASSERT_TRUE(Prepared(first, {Integer(3)}));
  // Each execution is traced and counted; a statement with rows changes no data.
  EXPECT_EQ(sent, std::vector<std::string>(2, first));
  EXPECT_EQ(SqlStatementCount(), statements + 2);
  EXPECT_EQ(connection_.DataStamp(), dataStamp);
  EXPECT_EQ(PreparedCount(), start + 1);

  // The session keeps 32 texts: `first` and 31 more fill it.
  const auto other = [](int i) { return "SELECT " + std::to_string(i) + " AS PpOther"; };
  for (int i = 1; i <= 31; ++i) ASSERT_TRUE(Prepared(other(i)));
  EXPECT_EQ(PreparedCount(), start + 32);
  ASSERT_TRUE(Prepared(first, {Integer(2)}));  // used again: other(1) is now the oldest
  ASSERT_TRUE(Prepared(other(32)));
  EXPECT_EQ(PreparedCount(), start + 33);
  ASSERT_TRUE(Prepared(first, {Integer(2)}));
  EXPECT_EQ(PreparedCount(), start + 33);
  ASSERT_TRUE(Prepared(other(1)));
  EXPECT_EQ(PreparedCount(), start + 34);

  // Texts the session sends as text instead, asked of the server once.
  for (const char* refused : {"SELECT 1; SELECT 2", "PREPARE PpInner FROM 'SELECT 1'",
                              "UPDATE QmPp SET PpName = 'b' WHERE PpId = 0"}) {
    SCOPED_TRACE(refused);
    const uint64_t before = SqlStatementCount();
    EXPECT_FALSE(Prepared(refused));
    const int count = PreparedCount();
    EXPECT_FALSE(Prepared(refused));
    EXPECT_EQ(PreparedCount(), count);
    EXPECT_EQ(SqlStatementCount(), before);  // the caller counts the text it sends
  }
}

TEST_P(SqlPrepared, AStatementFollowsItsTableChangedByAnotherSession) {
  const std::string sql = "SELECT * FROM QmPp ORDER BY PpId";
  ExpectTextCells(sql);
  for (const char* change :
       {"ALTER TABLE QmPp ADD COLUMN PpNote VARCHAR(10) DEFAULT 'neu'",
        "ALTER TABLE QmPp MODIFY PpAmount DECIMAL(20,4)", "ALTER TABLE QmPp DROP COLUMN PpDay"}) {
    SCOPED_TRACE(change);
    other_->Execute(change);
    ExpectTextCells(sql);
  }
}

// A cell longer than 16 MiB: its length comes in nine bytes and its row in several packets; the
// cells after it must be read from where it ends.
TEST_P(SqlPrepared, ACellBeyondSixteenMebibytesComesWholeAndTheCellsAfterIt) {
  Exec(
      "CREATE OR REPLACE TABLE QmPf (PfId INT NOT NULL PRIMARY KEY, PfLong LONGBLOB, PfAfter INT,"
      " PfDay DATE)");
  Exec(
      "INSERT INTO QmPf VALUES (1, CONCAT(REPEAT(x'00ff', 8388608), 'end'), 7, '2024-02-29'),"
      " (2, 'x', -7, NULL)");
  const std::optional<Rows> rows = Prepared(
      "SELECT PfId, PfLong, PfAfter, PfDay FROM QmPf WHERE PfId <= ? ORDER BY PfId", {Integer(2)});
  ASSERT_TRUE(rows.has_value());
  ASSERT_EQ(rows->Values.size(), 2u);
  ASSERT_TRUE(rows->Values[0][1].has_value());
  EXPECT_EQ(rows->Values[0][1]->size(), 16777216u + 3);
  EXPECT_EQ(rows->Values[0][1]->substr(16777214), std::string("\0\xff", 2) + "end");
  EXPECT_EQ(rows->Values[0][2], "7");
  EXPECT_EQ(rows->Values[0][3], "2024-02-29");
  EXPECT_EQ(rows->Values[1], (Cells{"2", "x", "-7", std::nullopt}));
}

// A column whose type changes while the number of columns stays (another width of integer, a date
// that becomes a moment or a time, a text that becomes a number): the row's cells come in the new
// forms, which the kept statement must read as such.
TEST_P(SqlPrepared, AStatementFollowsAColumnWhoseTypeChangedAndTheCountNot) {
  const std::string sql = "SELECT * FROM QmPp ORDER BY PpId";
  ExpectTextCells(sql);
  for (const char* change :
       {"ALTER TABLE QmPp MODIFY PpId BIGINT NOT NULL", "ALTER TABLE QmPp MODIFY PpDay DATETIME(6)",
        "ALTER TABLE QmPp MODIFY PpDay TIME", "ALTER TABLE QmPp MODIFY PpAmount DOUBLE",
        "ALTER TABLE QmPp MODIFY PpId TINYINT NOT NULL",
        "ALTER TABLE QmPp MODIFY PpName VARCHAR(20) NULL, MODIFY PpAmount INT UNSIGNED"}) {
    SCOPED_TRACE(change);
    other_->Execute(change);
    ExpectTextCells(sql);
  }
}

// A result still being read while the session is asked for another statement, prepared or as
// text, or for the same one again: the request is refused, or the result's rows still come whole;
// either way the result reads on to its last row. Never an end of the result before its last row
// (its rows simply missing), nor a session that cannot take the next statement once the result is
// freed.
TEST_P(SqlPrepared, AResultStillReadComesWholeOrTheOtherStatementIsRefused) {
  Exec("INSERT INTO QmPp (PpId, PpName) SELECT seq, CONCAT('n', seq) FROM seq_4_to_200");
  const std::string sql = "SELECT PpId, PpName FROM QmPp WHERE PpId >= ? ORDER BY PpId";
  const std::optional<Rows> whole = Prepared(sql, {Integer(1)});
  ASSERT_TRUE(whole.has_value());
  ASSERT_EQ(whole->Values.size(), 200u);
  struct Case {
    const char* Name;
    std::function<void()> Between;  // run to its end after the first row of the result
  };
  const Case cases[] = {
      {"the same statement again", [&] { Prepared(sql, {Integer(100)}); }},
      {"another prepared statement",
       [&] { Prepared("SELECT PpId, PpDay FROM QmPp WHERE PpId <= ?", {Integer(150)}); }},
      {"a statement as text", [&] { AsText("SELECT PpId FROM QmPp WHERE PpId = 7"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    // Each case on a session of its own: one left broken by the case before tells nothing.
    connection_.Close();
    connection_.Open();
    bool refused = false;
    {
      std::unique_ptr<ISqlResult> first = connection_.ExecutePrepared(sql, {Integer(1)});
      ASSERT_NE(first, nullptr);
      std::vector<Cells> read;
      SqlRowView row;
      const auto take = [&] {
        read.push_back({std::string(row.Values[0], row.Lengths[0]),
                        row.Values[1] == nullptr ? std::nullopt
                                                 : std::optional<std::string>(std::string(
                                                       row.Values[1], row.Lengths[1]))});
      };
      ASSERT_TRUE(first->Next(row));
      take();
      try {
        c.Between();
      } catch (const EDatabaseError&) {
        refused = true;
      }
      while (first->Next(row)) take();
      EXPECT_EQ(read, whole->Values);
    }
    // Freed (read to its end or not), the result leaves the session to the next statements.
    std::optional<Rows> next;
    EXPECT_NO_THROW(next = Prepared(sql, {Integer(199)})) << (refused ? "refused" : "run");
    if (next) {
      EXPECT_EQ(next->Values, (std::vector<Cells>{{"199", "n199"}, {"200", "n200"}}));
    }
    EXPECT_NO_THROW(AsText("SELECT 1"));
  }
}

// What a result being read keeps from the session, and only until its rows end: a text result
// read forward refuses a prepared statement and the COMMIT of the transaction, whose held
// statement waits and goes with the COMMIT afterwards; a result read to its end, though not freed
// yet, leaves the session to the next statement, the same prepared one too, and freeing it later
// leaves that statement's new rows alone.
TEST_P(SqlPrepared, AResultKeepsTheSessionOnlyUntilItsRowsEnd) {
  Exec("INSERT INTO QmPp (PpId, PpName) SELECT seq, CONCAT('n', seq) FROM seq_4_to_200");
  const std::string sql = "SELECT PpId, PpName FROM QmPp WHERE PpId >= ? ORDER BY PpId";
  ISqlConnection& session = connection_.Session();
  SqlRowView row;
  {
    session.BeginTransaction();
    std::unique_ptr<ISqlResult> forward = session.ExecuteForward("SELECT PpId FROM QmPp");
    ASSERT_NE(forward, nullptr);
    ASSERT_TRUE(forward->Next(row));
    EXPECT_THROW(session.ExecutePrepared(sql, {Integer(1)}), EDatabaseError);
    session.ExecuteLater("UPDATE QmPp SET PpName = 'held' WHERE PpId = 3");
    EXPECT_THROW(session.SendHeld(), EDatabaseError);
    EXPECT_THROW(session.CommitTransaction(), EDatabaseError);
    int count = 1;
    while (forward->Next(row)) ++count;
    EXPECT_EQ(count, 200);
    session.CommitTransaction();
  }
  EXPECT_EQ(AsText("SELECT PpName FROM QmPp WHERE PpId = 3").Values,
            (std::vector<Cells>{{"held"}}));

  std::unique_ptr<ISqlResult> first = connection_.ExecutePrepared(sql, {Integer(198)});
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(ReadRows(*first).Values.size(), 3u);
  std::unique_ptr<ISqlResult> second = connection_.ExecutePrepared(sql, {Integer(190)});
  ASSERT_NE(second, nullptr);
  ASSERT_TRUE(second->Next(row));
  first.reset();
  EXPECT_EQ(ReadRows(*second).Values.size(), 10u);
  second.reset();
  EXPECT_EQ(AsText("SELECT 1").Values, (std::vector<Cells>{{"1"}}));
}

TEST_P(SqlPrepared, ServerErrorsCarryTheirNumberAndALostTransactionIsRefused) {
  constexpr int kDeadlock = 1213;
  constexpr int kServerGone = 2006;
  constexpr int kServerLost = 2013;
  const auto serverErrorOf = [](const std::function<void()>& work) {
    try {
      work();
    } catch (const EDatabaseError& e) {
      return SqlServerError(e);
    }
    return -1;
  };
  const std::string lock = "SELECT PpName FROM QmPp WHERE PpId = ? FOR UPDATE";
  ASSERT_TRUE(Prepared(lock, {Integer(2)}));  // kept from now on

  // The other session holds rows 2 and 3 and waits for row 1, which this one holds, while this
  // one asks for row 2: the server rolls back the transaction with less work done, this one.
  Exec("SET SESSION innodb_lock_wait_timeout = 20");
  connection_.StartTransaction();
  Exec("UPDATE QmPp SET PpName = 'x' WHERE PpId = 1");
  other_->Execute("START TRANSACTION");
  other_->Execute("UPDATE QmPp SET PpName = 'y' WHERE PpId >= 2");
  std::thread waiting([&] {
    try {
      other_->Execute("UPDATE QmPp SET PpName = 'y' WHERE PpId = 1");
    } catch (const std::exception&) {
    }
  });
  const int deadlock = serverErrorOf([&] { Prepared(lock, {Integer(2)}); });
  waiting.join();
  other_->Execute("COMMIT");
  EXPECT_EQ(deadlock, kDeadlock);
  // Nothing more of the lost transaction runs, prepared or not, until it is rolled back.
  EXPECT_EQ(serverErrorOf([&] { Prepared(lock, {Integer(3)}); }), kDeadlock);
  EXPECT_EQ(serverErrorOf([&] { connection_.Commit(); }), kDeadlock);
  EXPECT_EQ(other_->Scalar("SELECT COUNT(*) FROM QmPp WHERE PpName = 'x'"), "0");

  // A session the server has ended.
  other_->Execute("KILL CONNECTION " + *AsText("SELECT CONNECTION_ID()").Values[0][0]);
  const int lost = serverErrorOf([&] { Prepared(lock, {Integer(2)}); });
  EXPECT_TRUE(lost == kServerGone || lost == kServerLost) << lost;
}

// The SQL Server stand-in's own requests.
class SqlPreparedStandIn : public SqlPrepared {};

INSTANTIATE_TEST_SUITE_P(StandIn, SqlPreparedStandIn, ::testing::Values("MSSQL"));

TEST_P(SqlPreparedStandIn, RequestsTheStandInAnswersGoAsTextAndOrdinarySelectsArePrepared) {
  const int start = PreparedCount();
  for (const char* request :
       {"sp_pkeys QmPp", "EXEC sp_pkeys @table_name = 'QmPp'", "SELECT * FROM sysfiles",
        "DECLARE @n INT; UPDATE QmPp SET @n = PpId = PpId + 10 WHERE PpId = 3; SELECT @n"}) {
    SCOPED_TRACE(request);
    EXPECT_FALSE(Prepared(request));
  }
  EXPECT_EQ(PreparedCount(), start);
  EXPECT_EQ(AsText("SELECT PpId FROM QmPp WHERE PpId = 3").Values, std::vector<Cells>{{"3"}});
  const std::optional<Rows> rows = Prepared("SELECT PpName FROM QmPp WHERE PpId = ?", {Integer(3)});
  ASSERT_TRUE(rows.has_value());
  EXPECT_EQ(rows->Values, std::vector<Cells>{{"c"}});
  EXPECT_EQ(PreparedCount(), start + 1);
}

}  // namespace
