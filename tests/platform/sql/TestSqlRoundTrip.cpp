// Values written into statements as literals by the system's statement builder come back
// unchanged: dates and times in the form the driver chose, texts with every special character
// (NUL bytes among them), exact decimals.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "framework/CStatementDefinition.h"
#include "platform/base/DateTime.h"
#include "platform/base/FormatSettings.h"
#include "tests/platform/sql/SqlTestServer.h"

namespace {

class SqlRoundTrip : public SqlTestDatabase {
 protected:
  std::vector<std::vector<Variant>> Rows(const std::string& sql) {
    TSQLQuery query(&connection_);
    query.SetSQL(sql);
    query.Open();
    std::vector<std::vector<Variant>> rows;
    for (; !query.Eof(); query.Next()) rows.push_back(query.Values());
    return rows;
  }
};

// The statements go through the system's statement builder, which writes every value as a
// literal (CStmt::FormatValue) and inlines parameters (CStmt::InlineParams), as the table objects
// do when they write a row or find it by its old values.

// INSERT INTO table(c1, ...) VALUES(...): the values of `literals` written by the builder as
// literals, those of `params` as parameters ":Prm_" + column inlined afterwards.
std::string InsertSql(const std::string& table,
                      const std::vector<std::pair<std::string, Variant>>& literals,
                      const std::vector<std::pair<std::string, Variant>>& params = {}) {
  CStmt insert(skInsert);
  insert.SetTable(table, "");
  for (const auto& [column, value] : literals) {
    insert.AddAttribute(column, false).AddItem(itColumn, "", Variant(column));
    insert.AddInsertValue("Val_" + column).AddItem(itValue, "", value);
  }
  for (const auto& [column, value] : params) {
    insert.AddAttribute(column, false).AddItem(itColumn, "", Variant(column));
    insert.AddInsertValue("Val_" + column).AddItem(itParam, "", Variant("Prm_" + column));
  }
  TParams& values = insert.GetParams();
  for (const auto& [column, value] : params) values.ParamByName("Prm_" + column).Value = value;
  std::string sql = insert.GetSQL();
  CStmt::InlineParams(values, sql);
  return sql;
}

// SELECT key FROM table WHERE column = :Prm_column, the value inlined; `exact` compares bytes
// (BINARY), not under the column's collation.
std::string FindSql(const std::string& table, const std::string& key, const std::string& column,
                    const Variant& value, bool exact) {
  CStmt select(skSelect);
  select.SetTable(table, "t1");
  select.AddAttribute(key, false).AddItem(itColumn, "t1", Variant(key));
  select.AddAttribute(column, true).AddItem(itColumn, "t1", Variant(column));
  CStmtAttribute& param = select.AddAttribute("Prm_" + column, true);
  if (exact) param.AddItem(itRaw, "", Variant("BINARY "));
  param.AddItem(itParam, "", Variant("Prm_" + column));
  select.AddCondition(column, "=", "Prm_" + column);
  select.GetParams().ParamByName("Prm_" + column).Value = value;
  std::string sql = select.GetSQL();
  CStmt::InlineParams(select.GetParams(), sql);
  return sql;
}

TEST_F(SqlRoundTrip, DatesDateTimesAndTimes) {
  ASSERT_EQ(GetSqlDateStyle(), SqlDateStyle::Iso);
  Exec(
      "CREATE TABLE QmDates (DtId INT NOT NULL PRIMARY KEY, DtDate DATE, DtDateTime DATETIME,"
      " DtTime TIME, DtStamp TIMESTAMP NULL)");
  struct Case {
    TDateTime Date;
    TDateTime DateTime;
    TDateTime Time;
  };
  // The platform's day 0 (30.12.1899) is also its time of day: the writer gives a value on that
  // day as the time alone ('00:00:01') and 0 itself as the date alone ('1899-12-30'), as a time
  // column and a date column read them. A date-time column cannot tell those from other dates, so
  // day 0 goes into the date and time columns only.
  std::vector<Case> cases = {
      {EncodeDate(1899, 12, 30), EncodeDateTime(1899, 12, 31, 0, 0, 1, 0), EncodeTime(0, 0, 1, 0)},
      {EncodeDate(1899, 12, 29), EncodeDateTime(1899, 12, 29, 6, 0, 0, 0), EncodeTime(0, 0, 1, 0)},
      {EncodeDate(1900, 1, 1), EncodeDateTime(1900, 2, 28, 23, 59, 59, 0), EncodeTime(12, 0, 0, 0)},
      {EncodeDate(2000, 2, 29), EncodeDateTime(2000, 2, 29, 12, 0, 0, 0), EncodeTime(14, 30, 0, 0)},
      {EncodeDate(2009, 12, 31), EncodeDateTime(2009, 12, 31, 14, 30, 0, 0),
       EncodeTime(23, 59, 59, 0)},
      {EncodeDate(1000, 1, 1), EncodeDateTime(1000, 1, 1, 0, 0, 0, 0), EncodeTime(8, 5, 9, 0)},
      {EncodeDate(9999, 12, 31), EncodeDateTime(9999, 12, 31, 23, 59, 59, 0),
       EncodeTime(0, 59, 0, 0)},
  };
  std::mt19937 random(20091231);
  for (int i = 0; i < 300; ++i) {
    const int year = std::uniform_int_distribution<int>(1000, 9999)(random);
    const int month = std::uniform_int_distribution<int>(1, 12)(random);
    const int day = std::uniform_int_distribution<int>(1, DaysInAMonth(year, month))(random);
    const int hour = std::uniform_int_distribution<int>(0, 23)(random);
    const int minute = std::uniform_int_distribution<int>(0, 59)(random);
    const int second = std::uniform_int_distribution<int>(0, 59)(random);
    cases.push_back({EncodeDate(year, month, day),
                     EncodeDateTime(year, month, day, hour, minute, second, 0),
                     EncodeTime(hour, minute, second, 0)});
  }
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    // TIMESTAMP columns hold 1970 to 2038 only; they get the date-time when it fits, as the
    // time-stamp value that such a column gives.
    const bool stampFits =
        c.DateTime > EncodeDate(1970, 1, 2) && c.DateTime < EncodeDate(2038, 1, 1);
    Exec(InsertSql("QmDates", {{"DtId", Variant(static_cast<int32_t>(i))},
                               {"DtDate", Variant::FromDateTime(c.Date)},
                               {"DtDateTime", Variant::FromDateTime(c.DateTime)},
                               {"DtTime", Variant::FromDateTime(c.Time)},
                               {"DtStamp", stampFits ? Variant(DateTimeToSqlTimeStamp(c.DateTime))
                                                     : Variant::Null()}}));
  }

  const auto rows = Rows("SELECT * FROM QmDates ORDER BY DtId");
  ASSERT_EQ(rows.size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    const auto& row = rows[i];
    ASSERT_EQ(row[1].Type(), VarType::DateTime);
    EXPECT_EQ(row[1].ToDateTime(), c.Date) << i;
    ASSERT_EQ(row[2].Type(), VarType::DateTime);
    EXPECT_EQ(row[2].ToDateTime(), c.DateTime) << i;
    ASSERT_EQ(row[3].Type(), VarType::DateTime);
    EXPECT_EQ(row[3].ToDateTime(), c.Time) << i;
    if (!row[4].IsNull()) {
      ASSERT_EQ(row[4].Type(), VarType::SqlTimeStamp);
      EXPECT_EQ(row[4].ToSqlTimeStamp(), DateTimeToSqlTimeStamp(c.DateTime)) << i;
    }
    // Each value read back finds its row again, as an old value in a WHERE does.
    for (int column = 1; column <= 4; ++column) {
      if (row[column].IsNull()) continue;
      const char* name[] = {"", "DtDate", "DtDateTime", "DtTime", "DtStamp"};
      const auto found = Rows(FindSql("QmDates", "DtId", name[column], row[column], false));
      bool hit = false;
      for (const auto& f : found) hit = hit || f[0].ToInt() == static_cast<int>(i);
      EXPECT_TRUE(hit) << i << " " << name[column];
    }
  }

  // Dates compare as dates, not as text.
  CStmt count(skSelect);
  count.SetTable("QmDates", "t1");
  CStmtAttribute& n = count.AddAttribute("N", false);
  n.AddItem(itCount, "", Variant());
  n.AddItem(itOpenParen, "", Variant());
  n.AddItem(itRaw, "", Variant("*"));
  n.AddItem(itCloseParen, "", Variant());
  count.AddAttribute("DtDate", true).AddItem(itColumn, "t1", Variant("DtDate"));
  count.SetLiteral("Val_Upper", Variant::FromDateTime(EncodeDate(2009, 12, 31)));
  count.SetLiteral("Val_Lower", Variant::FromDateTime(EncodeDate(1999, 12, 31)));
  count.AddCondition("DtDate", "<=", "Val_Upper");
  count.AddCondition("DtDate", ">", "Val_Lower");
  const auto found = Rows(count.GetSQL());
  int expected = 0;
  for (const Case& c : cases) {
    expected += c.Date <= EncodeDate(2009, 12, 31) && c.Date > EncodeDate(1999, 12, 31);
  }
  EXPECT_EQ(found[0][0].ToInt(), expected);
}

TEST_F(SqlRoundTrip, ThousandRandomTextsByteEqual) {
  Exec("CREATE TABLE QmTexts (TxId INT NOT NULL PRIMARY KEY, TxName VARCHAR(200), TxMemo TEXT)");
  // ":Prm_TxMemo" reads like the parameter that the same statements inline.
  const std::vector<std::string> pieces = {"'",
                                           "''",
                                           "\\",
                                           "\\'",
                                           "%",
                                           "_",
                                           "\"",
                                           "ä",
                                           "ö",
                                           "ü",
                                           "Ä",
                                           "Ö",
                                           "Ü",
                                           "ß",
                                           "€",
                                           "😀",
                                           " ",
                                           "\t",
                                           "\n",
                                           ";",
                                           "--",
                                           "/*",
                                           "*/",
                                           "?",
                                           "a",
                                           "Z",
                                           "0",
                                           "é",
                                           "{",
                                           ":Prm_TxMemo",
                                           "}",
                                           "\r\n",
                                           std::string(1, '\0'),
                                           std::string("a\0b", 3)};
  std::mt19937 random(4711);
  std::vector<std::string> texts;
  for (int i = 0; i < 1000; ++i) {
    std::string text;
    const int count = std::uniform_int_distribution<int>(0, 60)(random);
    for (int j = 0; j < count; ++j) {
      text += pieces[std::uniform_int_distribution<size_t>(0, pieces.size() - 1)(random)];
    }
    texts.push_back(text);
  }
  texts[0] = "";
  texts[1] = "'";
  texts[2] = "\\";
  texts[3] = "trailing blanks   ";
  texts[4] = std::string(1, '\0');
  texts[5] = std::string("before\0after'", 13);
  texts[6] = ":Prm_TxMemo";

  for (size_t i = 0; i < texts.size(); ++i) {
    // The name as a literal of the builder, the memo as an inlined parameter.
    Exec(InsertSql("QmTexts",
                   {{"TxId", Variant(static_cast<int32_t>(i))}, {"TxName", Variant(texts[i])}},
                   {{"TxMemo", Variant(texts[i])}}));
  }
  const auto rows = Rows("SELECT TxName, TxMemo FROM QmTexts ORDER BY TxId");
  ASSERT_EQ(rows.size(), texts.size());
  int differing = 0;
  for (size_t i = 0; i < texts.size(); ++i) {
    differing += rows[i][0].ToString() != texts[i] || rows[i][1].ToString() != texts[i];
    EXPECT_EQ(rows[i][0].ToString(), texts[i]) << i;
    EXPECT_EQ(rows[i][1].ToString(), texts[i]) << i;
  }
  EXPECT_EQ(differing, 0);

  // The same literals find their rows again (as the old values in a WHERE do).
  for (size_t i = 0; i < texts.size(); i += 7) {
    const auto hit = Rows(FindSql("QmTexts", "TxId", "TxName", Variant(texts[i]), true));
    ASSERT_GE(hit.size(), 1u) << i;
    for (const auto& row : hit) EXPECT_EQ(texts[row[0].ToInt()], texts[i]) << i;
  }
}

TEST_F(SqlRoundTrip, DecimalsExactly) {
  Exec(
      "CREATE TABLE QmAmounts (AmId INT NOT NULL PRIMARY KEY, AmMoney DECIMAL(18,2),"
      " AmShares DECIMAL(18,4))");
  std::vector<int64_t> unscaled = {0,
                                   1,
                                   -1,
                                   5,
                                   10,
                                   99,
                                   -99,
                                   123456789,
                                   100000000000000000,
                                   999999999999999999,
                                   -999999999999999999,
                                   333333333333333333,
                                   900719925474099300,  // beyond a double's exact integers
                                   900719925474099301};
  std::mt19937_64 random(1234);
  for (int i = 0; i < 1000; ++i) {
    unscaled.push_back(
        std::uniform_int_distribution<int64_t>(-999999999999999999, 999999999999999999)(random));
  }
  for (int i = 0; i < 200; ++i) {  // amounts of everyday size, for the sums below
    unscaled.push_back(std::uniform_int_distribution<int64_t>(-999999999999, 999999999999)(random));
  }
  for (size_t start = 0; start < unscaled.size(); start += 200) {
    std::string sql = "INSERT INTO QmAmounts VALUES ";
    for (size_t i = start; i < std::min(start + 200, unscaled.size()); ++i) {
      if (i > start) sql += ", ";
      sql += "(" + std::to_string(i) + ", " + Bcd{unscaled[i], 2}.ToText() + ", " +
             Bcd{unscaled[i], 4}.ToText() + ")";
    }
    Exec(sql);
  }
  const auto rows = Rows("SELECT AmMoney, AmShares FROM QmAmounts ORDER BY AmId");
  ASSERT_EQ(rows.size(), unscaled.size());
  for (size_t i = 0; i < unscaled.size(); ++i) {
    ASSERT_EQ(rows[i][0].Type(), VarType::Bcd);
    const Bcd money = rows[i][0].ToBcd(2);
    const Bcd shares = rows[i][1].ToBcd(4);
    EXPECT_EQ(money.Unscaled, unscaled[i]) << (Bcd{unscaled[i], 2}.ToText());
    EXPECT_EQ(money.Scale, 2);
    EXPECT_EQ(shares.Unscaled, unscaled[i]) << (Bcd{unscaled[i], 4}.ToText());
    EXPECT_EQ(shares.Scale, 4);
    EXPECT_EQ(rows[i][0].ToBcd(2).ToText(), (Bcd{unscaled[i], 2}.ToText()));
  }

  // Sums stay exact too (within the 18 digits a Bcd holds).
  Exec("DELETE FROM QmAmounts WHERE ABS(AmMoney) >= 10000000000");
  const auto kept = Rows("SELECT AmMoney FROM QmAmounts");
  int64_t sum = 0;
  for (const auto& row : kept) sum += row[0].ToBcd(2).Unscaled;
  const auto total = Rows("SELECT SUM(AmMoney), SUM(AmShares) FROM QmAmounts");
  EXPECT_EQ(total[0][0].ToBcd(2).Unscaled, sum);
  EXPECT_EQ(total[0][1].ToBcd(4).Unscaled, sum);
}

}  // namespace
