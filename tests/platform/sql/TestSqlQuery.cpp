// The query: field definitions, values by column type, navigation, statements and errors.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/base/DateTime.h"
#include "platform/base/Exceptions.h"
#include "tests/platform/sql/SqlTestServer.h"

namespace {

class SqlQueryTest : public SqlTestDatabase {
 protected:
  void SetUp() override {
    SqlTestDatabase::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    Exec("DROP TABLE IF EXISTS QmTypes");
    Exec(
        "CREATE TABLE QmTypes ("
        " TyId INT NOT NULL PRIMARY KEY,"
        " TyTiny TINYINT, TyFlag TINYINT(1) NOT NULL DEFAULT 0, TySmall SMALLINT,"
        " TyWord SMALLINT UNSIGNED, TyMedium MEDIUMINT, TyUInt INT UNSIGNED, TyBig BIGINT,"
        " TyBit BIT(1), TyBits BIT(12), TyDouble DOUBLE, TyFloat FLOAT,"
        " TyMoney DECIMAL(18,2) NOT NULL, TyShares DECIMAL(18,4), TyWhole DECIMAL(10,0) UNSIGNED,"
        " TyDate DATE, TyTime TIME, TyDateTime DATETIME, TyStamp TIMESTAMP NULL,"
        " TyName VARCHAR(50) NOT NULL, TyCode CHAR(3), TyText TEXT, TyBlob BLOB,"
        " TyBin BINARY(4), TyVarBin VARBINARY(10), TyEnum ENUM('a','b'))");
  }

  std::unique_ptr<TSQLQuery> Query(const std::string& sql) {
    auto query = std::make_unique<TSQLQuery>(&connection_);
    query->SetSQL(sql);
    return query;
  }
};

struct ExpectedDef {
  const char* Name;
  TFieldType Type;
  int Size;
  int Precision;
  bool Required;
};

const ExpectedDef kTypesDefs[] = {
    {"TyId", ftInteger, 0, 0, true},        {"TyTiny", ftSmallint, 0, 0, false},
    {"TyFlag", ftSmallint, 0, 0, true},     {"TySmall", ftSmallint, 0, 0, false},
    {"TyWord", ftWord, 0, 0, false},        {"TyMedium", ftInteger, 0, 0, false},
    {"TyUInt", ftLargeint, 0, 0, false},    {"TyBig", ftLargeint, 0, 0, false},
    {"TyBit", ftBoolean, 0, 0, false},      {"TyBits", ftBytes, 2, 0, false},
    {"TyDouble", ftFloat, 0, 0, false},     {"TyFloat", ftFloat, 0, 0, false},
    {"TyMoney", ftFMTBcd, 2, 18, true},     {"TyShares", ftFMTBcd, 4, 18, false},
    {"TyWhole", ftFMTBcd, 0, 10, false},    {"TyDate", ftDate, 0, 0, false},
    {"TyTime", ftTime, 0, 0, false},        {"TyDateTime", ftDateTime, 0, 0, false},
    {"TyStamp", ftTimeStamp, 0, 0, false},  {"TyName", ftString, 50, 0, true},
    {"TyCode", ftString, 3, 0, false},      {"TyText", ftMemo, 0, 0, false},
    {"TyBlob", ftBlob, 0, 0, false},        {"TyBin", ftBytes, 4, 0, false},
    {"TyVarBin", ftVarBytes, 10, 0, false}, {"TyEnum", ftString, 1, 0, false},
};

void ExpectTypesDefs(const std::vector<TFieldDef>& defs, const char* when) {
  ASSERT_EQ(defs.size(), std::size(kTypesDefs)) << when;
  for (size_t i = 0; i < defs.size(); ++i) {
    const ExpectedDef& e = kTypesDefs[i];
    EXPECT_EQ(defs[i].Name, e.Name) << when;
    EXPECT_EQ(defs[i].DataType, e.Type)
        << when << " " << e.Name << " " << FieldTypeName(defs[i].DataType);
    EXPECT_EQ(defs[i].Size, e.Size) << when << " " << e.Name;
    EXPECT_EQ(defs[i].Precision, e.Precision) << when << " " << e.Name;
    EXPECT_EQ(defs[i].Required, e.Required) << when << " " << e.Name;
    if (e.Type == ftFMTBcd) {
      EXPECT_EQ(defs[i].Scale, e.Size) << when << " " << e.Name;
    }
  }
}

TEST_F(SqlQueryTest, FieldDefinitionsWithoutRowsAndWithThem) {
  auto query = Query("SELECT * FROM QmTypes");
  // Reading the definitions of a closed query prepares it; no rows are fetched.
  ExpectTypesDefs(query->FieldDefs(), "prepared");
  EXPECT_TRUE(query->Prepared());
  EXPECT_FALSE(query->Active());
  query->Unprepare();

  Exec("INSERT INTO QmTypes (TyId, TyMoney, TyName) VALUES (1, 0, 'x')");
  query->Open();
  ExpectTypesDefs(query->FieldDefs(), "open");
  EXPECT_EQ(query->RecordCount(), 1);

  // A statement without rows has no fields.
  auto update = Query("UPDATE QmTypes SET TyTiny = 1");
  update->Prepare();
  EXPECT_TRUE(update->FieldDefs().empty());
  auto check = Query("SELECT COUNT(*) FROM QmTypes WHERE TyTiny = 1");
  check->Open();
  EXPECT_EQ(check->Value(0).ToInt(), 0);  // nothing ran
}

TEST_F(SqlQueryTest, ValuesByColumnType) {
  Exec(
      "INSERT INTO QmTypes VALUES (1, -128, 1, -32768, 65535, 8388607, 4294967295,"
      " -9223372036854775808, b'1', b'101000000001', 0.1, 0.5, -1234567.89, 12.3456, 42,"
      " '2009-12-31', '14:30:05', '2009-12-31 14:30:05', '2010-01-02 03:04:05',"
      " 'Grüße', 'ab', 'lang''er Text', x'00FF10', x'01020304', x'0A00', 'b')");
  Exec("INSERT INTO QmTypes (TyId, TyMoney, TyName) VALUES (2, 0, '')");

  auto query = Query("SELECT * FROM QmTypes ORDER BY TyId");
  query->Open();
  ASSERT_EQ(query->RecordCount(), 2);
  const auto v = [&](const char* name) { return query->FieldByName(name); };

  EXPECT_EQ(v("TyId").Type(), VarType::Integer);
  EXPECT_EQ(v("TyTiny").ToInt(), -128);
  EXPECT_EQ(v("TyFlag").Type(), VarType::Integer);
  EXPECT_EQ(v("TyFlag").ToInt(), 1);
  EXPECT_EQ(v("TySmall").ToInt(), -32768);
  EXPECT_EQ(v("TyWord").ToInt(), 65535);
  EXPECT_EQ(v("TyMedium").ToInt(), 8388607);
  EXPECT_EQ(v("TyUInt").Type(), VarType::Int64);
  EXPECT_EQ(v("TyUInt").ToInt64(), 4294967295);
  EXPECT_EQ(v("TyBig").ToInt64(), INT64_MIN);
  EXPECT_EQ(v("TyBit").Type(), VarType::Boolean);
  EXPECT_TRUE(v("TyBit").ToBool());
  EXPECT_EQ(v("TyBits").ToString(), std::string("\x0a\x01", 2));
  EXPECT_EQ(v("TyDouble").Type(), VarType::Double);
  EXPECT_EQ(v("TyDouble").ToDouble(), 0.1);
  EXPECT_EQ(v("TyFloat").ToDouble(), 0.5);
  ASSERT_EQ(v("TyMoney").Type(), VarType::Bcd);
  EXPECT_EQ(v("TyMoney").ToBcd(2).Unscaled, -123456789);
  EXPECT_EQ(v("TyMoney").ToBcd(2).Scale, 2);
  EXPECT_EQ(v("TyShares").ToBcd(4).Unscaled, 123456);
  EXPECT_EQ(v("TyWhole").ToBcd(0).Unscaled, 42);
  EXPECT_EQ(v("TyDate").Type(), VarType::DateTime);
  EXPECT_EQ(v("TyDate").ToDateTime(), EncodeDate(2009, 12, 31));
  EXPECT_EQ(v("TyTime").Type(), VarType::DateTime);
  EXPECT_EQ(v("TyTime").ToDateTime(), EncodeTime(14, 30, 5, 0));
  EXPECT_EQ(v("TyDateTime").ToDateTime(), EncodeDateTime(2009, 12, 31, 14, 30, 5, 0));
  ASSERT_EQ(v("TyStamp").Type(), VarType::SqlTimeStamp);
  EXPECT_EQ(v("TyStamp").ToSqlTimeStamp(), (SqlTimeStamp{2010, 1, 2, 3, 4, 5, 0}));
  EXPECT_EQ(v("TyName").ToString(), "Grüße");
  EXPECT_EQ(v("TyCode").ToString(), "ab");
  EXPECT_EQ(v("TyText").ToString(), "lang'er Text");
  EXPECT_EQ(v("TyBlob").ToString(), std::string("\x00\xff\x10", 3));
  EXPECT_EQ(v("TyBin").ToString(), "\x01\x02\x03\x04");
  EXPECT_EQ(v("TyVarBin").ToString(), std::string("\x0a\x00", 2));
  EXPECT_EQ(v("TyEnum").ToString(), "b");

  query->Next();
  EXPECT_EQ(v("TyId").ToInt(), 2);
  EXPECT_EQ(v("TyName").Type(), VarType::String);
  EXPECT_EQ(v("TyName").ToString(), "");
  for (const char* name : {"TyTiny", "TyBit", "TyDouble", "TyShares", "TyDate", "TyTime",
                           "TyDateTime", "TyStamp", "TyText", "TyBlob"}) {
    EXPECT_TRUE(v(name).IsNull()) << name;
  }
}

TEST_F(SqlQueryTest, NavigationOverTheRows) {
  for (int id = 1; id <= 3; ++id) {
    Exec("INSERT INTO QmTypes (TyId, TyMoney, TyName) VALUES (" + std::to_string(id) + ", 0, 'n" +
         std::to_string(id) + "')");
  }
  auto query = Query("SELECT TyId, TyName FROM QmTypes ORDER BY TyId");
  query->Open();
  EXPECT_EQ(query->RecordCount(), 3);
  std::vector<int> seen;
  for (; !query->Eof(); query->Next()) {
    seen.push_back(query->Value(0).ToInt());
    EXPECT_EQ(query->RecNo(), seen.back());
  }
  EXPECT_EQ(seen, (std::vector<int>{1, 2, 3}));
  // Past the end the last row stays current.
  EXPECT_EQ(query->FieldByName("TYNAME").ToString(), "n3");
  query->First();
  EXPECT_FALSE(query->Eof());
  EXPECT_TRUE(query->Bof());
  EXPECT_EQ(query->Value(0).ToInt(), 1);
  query->SetRecNo(2);
  EXPECT_EQ(query->Value(1).ToString(), "n2");
  EXPECT_THROW(query->SetRecNo(4), EDatabaseError);
  EXPECT_THROW(query->Value(2), EListError);

  auto empty = Query("SELECT TyId FROM QmTypes WHERE TyId > 10");
  empty->Open();
  EXPECT_TRUE(empty->Eof());
  EXPECT_TRUE(empty->IsEmpty());
  EXPECT_EQ(empty->RecNo(), 0);
  EXPECT_TRUE(empty->Value(0).IsNull());
  ASSERT_EQ(empty->FieldCount(), 1);
  EXPECT_EQ(empty->FieldDefs()[0].Name, "TyId");

  query->Close();
  EXPECT_THROW(query->Value(0), EDatabaseError);
}

// Open reads the whole result before AfterOpen and before it returns, so statements on the same
// connection run then (a result the server still sends would refuse them with "Commands out of
// sync"), and every row is held: texts, empty texts and nulls stay apart as the query moves over
// rows that reuse the same values.
TEST_F(SqlQueryTest, OpenHoldsEveryRowAndFreesTheConnection) {
  Exec("INSERT INTO QmTypes (TyId, TyMoney, TyName) VALUES (1, 0, 'a')");
  const auto names = [&] {
    auto count = Query("SELECT GROUP_CONCAT(TyName) FROM QmTypes");
    count->Open();
    return count->Value(0).ToString();
  };
  // Row n: null when n is a multiple of 3, else the empty text or a text by n.
  const auto expected = [](int n) -> std::string {
    return n % 3 == 0 ? "null" : n % 3 == 1 ? "''" : "'Text " + std::to_string(n) + "'";
  };
  const auto shown = [](const Variant& v) -> std::string {
    return v.IsNull() ? "null" : v.IsString() ? "'" + v.ToString() + "'" : "kind " + v.ToString();
  };
  auto query = Query(
      "SELECT seq, CASE seq % 3 WHEN 0 THEN NULL WHEN 1 THEN '' ELSE CONCAT('Text ', seq) END"
      " AS Txt FROM seq_1_to_5000 ORDER BY seq");
  std::string seenInAfterOpen;
  query->SetAfterOpen([&](TSQLQuery& q) {
    seenInAfterOpen = names() + " " + std::to_string(q.RecordCount());
    Exec("UPDATE QmTypes SET TyName = 'b'");
  });
  query->Open();
  EXPECT_EQ(seenInAfterOpen, "a 5000");
  EXPECT_EQ(names(), "b");
  ASSERT_TRUE(query->Active());
  ASSERT_EQ(query->RecordCount(), 5000);
  int n = 0;
  for (; !query->Eof(); query->Next()) {
    ++n;
    ASSERT_EQ(query->RecNo(), n);
    ASSERT_EQ(query->Value(0).ToInt(), n);
    ASSERT_EQ(shown(query->Value(1)), expected(n)) << "row " << n;
  }
  EXPECT_EQ(n, 5000);

  // Back to rows already passed.
  query->First();
  query->Next();
  query->Next();
  EXPECT_EQ(shown(query->Value(1)), "null");
  query->First();
  EXPECT_TRUE(query->Bof());
  EXPECT_EQ(query->RecNo(), 1);
  EXPECT_EQ(shown(query->FieldByName("Txt")), "''");
  query->SetRecNo(4997);
  EXPECT_EQ(shown(query->Value(1)), "'Text 4997'");
  query->SetRecNo(2);
  EXPECT_FALSE(query->Bof());
  EXPECT_EQ(shown(query->Value(1)), "'Text 2'");
  EXPECT_EQ(query->TakeValues()[1].ToString(), "Text 2");
  query->Next();
  EXPECT_EQ(shown(query->Value(1)), "null");

  // A result without rows is open and empty, and frees the connection as well.
  auto empty = Query("SELECT seq FROM seq_1_to_5 WHERE seq > 10");
  empty->Open();
  EXPECT_TRUE(empty->Active());
  EXPECT_TRUE(empty->IsEmpty());
  EXPECT_TRUE(empty->Eof());
  EXPECT_TRUE(empty->Bof());
  EXPECT_EQ(names(), "b");
}

// A result that ends in a fault while the server still sends it (a value that cannot be read
// as its field type, an error of the server after thousands of rows) raises, keeps nothing of
// the rows read so far, and leaves the connection ready for the next statement.
TEST_F(SqlQueryTest, AFaultDuringOpenLeavesTheQueryClosedAndTheConnectionFree) {
  struct Case {
    const char* Name;
    const char* Sql;
    const char* Message;
  };
  const Case cases[] = {
      {"a day 0 at row 3000",
       "SELECT seq, IF(seq < 3000, CAST('2009-02-01' AS DATE), CAST('2009-02-00' AS DATE))"
       " AS Tag FROM seq_1_to_20000",
       "Feld 'Tag': Ungültiges Argument für Datumskodierung"},
      {"server error at row 5000",
       "SELECT t.seq, IF(t.seq < 5000, 0, (SELECT s.seq FROM seq_1_to_2 s WHERE s.seq > 0 * "
       "t.seq)) AS x FROM seq_1_to_20000 t",
       "Subquery returns more than 1 row"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    auto query = Query(c.Sql);
    bool afterOpen = false;
    query->SetAfterOpen([&](TSQLQuery&) { afterOpen = true; });
    try {
      query->Open();
      ADD_FAILURE() << "opened with " << query->RecordCount() << " rows";
    } catch (const EDatabaseError& e) {
      EXPECT_EQ(e.Message(), c.Message);
    }
    EXPECT_FALSE(afterOpen);
    EXPECT_FALSE(query->Active());
    EXPECT_EQ(query->RecordCount(), 0);
    EXPECT_TRUE(query->Eof());
    EXPECT_THROW(query->Value(0), EDatabaseError);
    auto next = Query("SELECT COUNT(*) FROM seq_1_to_7");
    next->Open();
    EXPECT_EQ(next->Value(0).ToInt(), 7);
    // The same query opens again (it is not left half open).
    EXPECT_THROW(query->Open(), EDatabaseError);
    EXPECT_FALSE(query->Active());
  }
}

TEST_F(SqlQueryTest, ExecSqlCountsTheRowsItFinds) {
  auto insert = Query(
      "INSERT INTO QmTypes (TyId, TyMoney, TyName) VALUES (1, 1, 'a'), (2, 1, 'b'), (3, 2, 'c')");
  EXPECT_EQ(insert->ExecSQL(), 3);
  // Rows that already hold the value count too, as SQL Server counts them.
  EXPECT_EQ(Query("UPDATE QmTypes SET TyMoney = 1 WHERE TyId <= 3")->ExecSQL(), 3);
  EXPECT_EQ(Query("DELETE FROM QmTypes WHERE TyName = 'c'")->ExecSQL(), 1);
  EXPECT_EQ(Query("UPDATE QmTypes SET TyName = 'x' WHERE TyId = 99")->ExecSQL(), 0);
  // Rows of a statement run by ExecSQL are dropped.
  EXPECT_EQ(Query("SELECT * FROM QmTypes")->ExecSQL(), 0);
}

TEST_F(SqlQueryTest, ServerErrorsReachTheCaller) {
  const auto messageOf = [&](const std::string& sql, bool open) {
    auto query = Query(sql);
    try {
      open ? query->Open() : static_cast<void>(query->ExecSQL());
    } catch (const EDatabaseError& e) {
      return e.Message();
    }
    return std::string("(no EDatabaseError)");
  };
  EXPECT_EQ(messageOf("SELECT * FROM QmMissing", true),
            "Table '" + database_ + ".QmMissing' doesn't exist");
  EXPECT_EQ(messageOf("INSERT INTO QmTypes (TyId, TyMoney, TyName) VALUES (1, 0, '" +
                          std::string(51, 'x') + "')",
                      false),
            "Data too long for column 'TyName' at row 1");
  EXPECT_EQ(messageOf("INSERT INTO QmTypes (TyId, TyName) VALUES (1, 'x')", false),
            "Field 'TyMoney' doesn't have a default value");
  EXPECT_EQ(messageOf("UPDATE QmTypes SET TyId = 1", true),
            "Die Anweisung liefert keine Datenmenge.");
  EXPECT_EQ(messageOf("", true), "Die Abfrage hat keinen SQL-Text.");
  EXPECT_NE(messageOf("SELEC 1", true).find("You have an error in your SQL syntax"),
            std::string::npos);

  // The connection stays usable after an error.
  auto query = Query("SELECT 1");
  query->Open();
  EXPECT_EQ(query->Value(0).ToInt(), 1);
  EXPECT_THROW(query->FieldByName("Nope"), EDatabaseError);
  EXPECT_EQ(query->FindField("nope"), -1);
  try {
    query->FieldByName("Nope");
  } catch (const EDatabaseError& e) {
    EXPECT_EQ(e.Message(), "Feld 'Nope' nicht gefunden");
  }
}

TEST_F(SqlQueryTest, OpenEventsAroundTheFetch) {
  Exec("INSERT INTO QmTypes (TyId, TyMoney, TyName) VALUES (1, 0, 'a')");
  std::vector<std::string> events;
  auto query = Query("SELECT TyName FROM QmTypes");
  query->SetBeforeOpen([&](TSQLQuery& q) {
    events.push_back("before active=" + std::to_string(q.Active()) + " " + q.SQL());
  });
  query->SetAfterOpen([&](TSQLQuery& q) {
    events.push_back("after rows=" + std::to_string(q.RecordCount()) + " " + q.Value(0).ToString());
  });
  query->Open();
  query->Open();  // already open: nothing happens
  EXPECT_EQ(events, (std::vector<std::string>{"before active=0 SELECT TyName FROM QmTypes",
                                              "after rows=1 a"}));

  // An exception in BeforeOpen stops the open.
  query->Close();
  query->SetBeforeOpen([](TSQLQuery&) { throw EAbort(); });
  EXPECT_THROW(query->Open(), EAbort);
  EXPECT_FALSE(query->Active());
}

TEST_F(SqlQueryTest, ProcedureResultsAndFollowingStatements) {
  Exec("DROP PROCEDURE IF EXISTS QmProc");
  Exec("CREATE PROCEDURE QmProc() BEGIN SELECT 7 AS Seven; END");
  // The columns of a procedure's rows are known only when it runs.
  auto described = Query("CALL QmProc()");
  ASSERT_EQ(described->FieldDefs().size(), 1u);
  EXPECT_EQ(described->FieldDefs()[0].Name, "Seven");
  auto call = Query("CALL QmProc()");
  call->Open();
  EXPECT_EQ(call->FieldByName("Seven").ToInt(), 7);
  // The procedure's status result has been read: the session takes the next statement.
  auto next = Query("SELECT 8");
  next->Open();
  EXPECT_EQ(next->Value(0).ToInt(), 8);
}

}  // namespace

namespace {

SqlParam BoundText(std::string text) { return {SqlParam::Kind::Text, 0, std::move(text)}; }

// Values bound to a template reach the server as the values themselves: text that would end a
// literal or start a statement of its own in a multi-statement session is only text, and numbers
// compare as numbers.
TEST_F(SqlQueryTest, BoundValuesReachTheServerAsValues) {
  Exec("INSERT INTO QmTypes (TyId, TyMoney, TyName) VALUES (1, 10.25, 'eins')");
  const std::vector<std::string> hostile = {
      "it's", "a\\'; DELETE FROM QmTypes; --",
      "\\",   "''; DROP TABLE QmTypes; SELECT '",
      "?",    "x' OR '1'='1",
  };
  for (const std::string& text : hostile) {
    SCOPED_TRACE(text);
    TSQLQuery query(&connection_);
    query.SetBoundSQL(
        "UPDATE QmTypes SET TyName = ? WHERE TyId = ? AND TyMoney = ?",
        {BoundText(text), {SqlParam::Kind::Integer, 1, {}}, {SqlParam::Kind::Number, 0, "10.25"}});
    EXPECT_EQ(query.BoundText(), "UPDATE QmTypes SET TyName = ? WHERE TyId = ? AND TyMoney = ?");
    EXPECT_EQ(query.ExecSQL(), 1);
    TSQLQuery read(&connection_);
    read.SetBoundSQL("SELECT TyName, ? AS Echo, COUNT(*) AS N FROM QmTypes WHERE TyName = ?",
                     {BoundText(text), BoundText(text)});
    read.Open();
    EXPECT_EQ(read.FieldByName("TyName").ToString(), text);
    EXPECT_EQ(read.FieldByName("Echo").ToString(), text);
    EXPECT_EQ(read.FieldByName("N").ToInt64(), 1);
  }
  // The literal text is what the trace and SQL() show.
  TSQLQuery query(&connection_);
  query.SetBoundSQL("SELECT ? AS A", {BoundText("it's")});
  EXPECT_EQ(query.SQL(), "SELECT 'it''s' AS A");
  // A number that is none is refused before anything is sent.
  query.SetBoundSQL("SELECT ? AS A", {{SqlParam::Kind::Number, 0, "1; DROP TABLE QmTypes"}});
  EXPECT_THROW(query.Open(), EDatabaseError);
  query.SetBoundSQL("SELECT ? AS A, ? AS B", {BoundText("x")});
  EXPECT_THROW(query.Open(), EDatabaseError);
  TSQLQuery count(&connection_);
  count.SetSQL("SELECT COUNT(*) AS N FROM QmTypes");
  count.Open();
  EXPECT_EQ(count.FieldByName("N").ToInt64(), 1);
}

// One query asked for statements of other columns in turn (a table object's query, opened again
// and again): each open has its own statement's field definitions and values, whatever the ones
// before had, and a template and values copied in (AssignBoundSQL) stay the caller's.
TEST_F(SqlQueryTest, AQueryTakesEachStatementsColumns) {
  Exec("INSERT INTO QmTypes (TyId, TyMoney, TyName) VALUES (1, 10.25, 'eins'), (2, 0, 'zwei')");
  const std::string narrow = "SELECT TyCode AS N, TyName FROM QmTypes WHERE TyId = ?";
  const std::vector<SqlParam> two = {{SqlParam::Kind::Integer, 2, {}}};
  TSQLQuery query(&connection_);
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    query.AssignBoundSQL("SELECT * FROM QmTypes WHERE TyId = ?",
                         {{SqlParam::Kind::Integer, 1, {}}});
    EXPECT_EQ(query.FieldCount(), 0);
    query.Open();
    ExpectTypesDefs(query.FieldDefs(), "all columns");
    EXPECT_EQ(query.FieldByName("TyName").ToString(), "eins");
    query.AssignBoundSQL(narrow, two);
    EXPECT_EQ(query.FieldCount(), 0);
    EXPECT_FALSE(query.Active());
    query.Open();
    ASSERT_EQ(query.FieldCount(), 2);
    EXPECT_EQ(query.FieldDefs()[0].Name, "N");
    EXPECT_EQ(query.FieldDefs()[0].DataType, ftString);
    EXPECT_FALSE(query.FieldDefs()[0].Required);
    EXPECT_EQ(query.FieldDefs()[0].Size, 3);
    EXPECT_TRUE(query.Value(0).IsNull());
    EXPECT_EQ(query.FieldByName("TyName").ToString(), "zwei");
    // Read through the server's description as well.
    query.SetSQL("SELECT TyId AS K, TyMoney FROM QmTypes");
    ASSERT_EQ(query.FieldDefs().size(), 2u);
    EXPECT_EQ(query.FieldDefs()[0].Name, "K");
    EXPECT_EQ(query.FieldDefs()[1].DataType, ftFMTBcd);
    EXPECT_TRUE(query.FieldDefs()[1].Required);
  }
  EXPECT_EQ(narrow, "SELECT TyCode AS N, TyName FROM QmTypes WHERE TyId = ?");
  EXPECT_EQ(two.front().Integer, 2);
}

// The stamp of a query's columns stays while statement after statement gives the same columns
// (other values, a text of its own, the caller's clearing of Required in between) and moves with
// any change of them: a name, a type, a size, NOT NULL, a column more. Another query's columns
// never show a stamp of this one.
TEST_F(SqlQueryTest, TheColumnsStampMovesOnlyWithTheColumns) {
  Exec("INSERT INTO QmTypes (TyId, TyMoney, TyName) VALUES (1, 10.25, 'eins'), (2, 0, 'zwei')");
  const std::string base = "SELECT TyId, TyName, TyCode FROM QmTypes WHERE TyId = ?";
  const auto key = [](int64_t k) {
    return std::vector<SqlParam>{{SqlParam::Kind::Integer, k, {}}};
  };
  struct Case {
    const char* Name;
    std::function<void(TSQLQuery&)> Statement;  // sets the next statement; the query reads it
    bool Same;
  };
  const Case cases[] = {
      {"first", [&](TSQLQuery& q) { q.AssignBoundSQL(base, key(1)); }, false},
      {"another value", [&](TSQLQuery& q) { q.AssignBoundSQL(base, key(2)); }, true},
      {"Required cleared by the caller",
       [&](TSQLQuery& q) {
         q.FieldDefs()[0].Required = false;
         q.AssignBoundSQL(base, key(1));
       },
       true},
      {"the same text without values",
       [](TSQLQuery& q) { q.SetSQL("SELECT TyId, TyName, TyCode FROM QmTypes WHERE TyId = 1"); },
       true},
      {"a name", [](TSQLQuery& q) { q.SetSQL("SELECT TyId, TyName, TyCode AS C FROM QmTypes"); },
       false},
      {"the name back", [](TSQLQuery& q) { q.SetSQL("SELECT TyId, TyName, TyCode FROM QmTypes"); },
       false},
      {"a type",
       [](TSQLQuery& q) { q.SetSQL("SELECT TyId, TyName, TySmall AS TyCode FROM QmTypes"); },
       false},
      {"a size",
       [this](TSQLQuery& q) {
         Exec("ALTER TABLE QmTypes MODIFY TyCode CHAR(4)");
         q.SetSQL("SELECT TyId, TyName, TyCode FROM QmTypes");
       },
       false},
      {"NOT NULL",
       [this](TSQLQuery& q) {
         Exec("ALTER TABLE QmTypes MODIFY TyName VARCHAR(50) NULL");
         q.SetSQL("SELECT TyId, TyName, TyCode FROM QmTypes");
       },
       false},
      {"a column more",
       [](TSQLQuery& q) { q.SetSQL("SELECT TyId, TyName, TyCode, TyTiny FROM QmTypes"); }, false},
      {"the same again",
       [](TSQLQuery& q) { q.SetSQL("SELECT TyId, TyName, TyCode, TyTiny FROM QmTypes"); }, true},
  };
  TSQLQuery query(&connection_);
  EXPECT_EQ(query.ColumnsStamp(), 0u);
  std::vector<uint64_t> seen;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    c.Statement(query);
    query.Open();
    const uint64_t stamp = query.ColumnsStamp();
    EXPECT_NE(stamp, 0u);
    if (c.Same) {
      EXPECT_EQ(stamp, seen.back());
    } else {
      EXPECT_EQ(std::find(seen.begin(), seen.end(), stamp), seen.end());
      seen.push_back(stamp);
    }
    EXPECT_TRUE(query.FieldDefs()[0].Required);  // as the server gives it, at every open
    query.Close();
  }
  // The server's description of a statement of the same columns (no rows read) keeps it too.
  query.SetSQL("SELECT TyId, TyName, TyCode, TyTiny FROM QmTypes");
  ASSERT_EQ(query.FieldDefs().size(), 4u);
  EXPECT_EQ(query.ColumnsStamp(), seen.back());
  TSQLQuery other(&connection_);
  other.SetSQL("SELECT TyId, TyName, TyCode, TyTiny FROM QmTypes");
  other.Open();
  EXPECT_EQ(std::find(seen.begin(), seen.end(), other.ColumnsStamp()), seen.end());
}

// What a write changes is what its sender states; its text is not read for it.
TEST_F(SqlQueryTest, AWriteChangesWhatItsSenderStates) {
  Exec("INSERT INTO QmTypes (TyId, TyMoney, TyName) VALUES (1, 1, 'a')");
  std::vector<std::string> tables;
  const auto write = [&](const std::string& sql, const TSqlReach* reach) {
    const uint64_t before = connection_.DataStamp();
    TSQLQuery query(&connection_);
    query.SetSQL(sql);
    if (reach != nullptr) query.SetReach(*reach);
    query.ExecSQL();
    return connection_.TablesWrittenSince(before, tables);
  };
  // A text nobody describes may change anything, the schema too, however plain it reads ...
  const std::string plain = "UPDATE QmTypes SET TyName = 'b' WHERE TyId = 1";
  const uint64_t schema = connection_.SchemaStamp();
  EXPECT_FALSE(write(plain, nullptr));
  EXPECT_NE(connection_.SchemaStamp(), schema);
  // ... and one its sender states writes that table alone, however it reads.
  const TSqlReach types = TSqlReach::Table("QmTypes");
  ASSERT_TRUE(write("UPDATE QmTypes AS q SET q.TyName = 'b' WHERE q.TyId = 1", &types));
  EXPECT_EQ(tables, std::vector<std::string>{"qmtypes"});
  // A name of another database is a change of rows not named, not of the schema.
  const TSqlReach other = TSqlReach::Table(database_ + ".QmTypes");
  const uint64_t kept = connection_.SchemaStamp();
  EXPECT_FALSE(write("UPDATE " + database_ + ".QmTypes SET TyName = 'c'", &other));
  EXPECT_EQ(connection_.SchemaStamp(), kept);
  // A new text forgets the reach stated for the one before.
  TSQLQuery query(&connection_);
  query.SetSQL("UPDATE QmTypes SET TyName = 'd'");
  query.SetReach(TSqlReach::Table("QmTypes"));
  query.SetSQL(plain);
  const uint64_t before = connection_.DataStamp();
  query.ExecSQL();
  EXPECT_FALSE(connection_.TablesWrittenSince(before, tables));
  EXPECT_NE(connection_.SchemaStamp(), kept);
}

}  // namespace
