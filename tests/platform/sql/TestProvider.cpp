// Providers on the test server: all rows of a query into a client data set, and the row update
// that writes blob columns of one row found by its key.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/dataset/ClientDataSet.h"
#include "platform/sql/Provider.h"
#include "tests/platform/sql/SqlTestServer.h"

namespace {

class ProviderTest : public SqlTestDatabase {
 protected:
  void SetUp() override {
    SqlTestDatabase::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    Exec("DROP TABLE IF EXISTS PvTest");
    Exec(
        "CREATE TABLE PvTest (K1 INT NOT NULL, K2 VARCHAR(10) NOT NULL, Name VARCHAR(40), "
        "Betrag DECIMAL(18,2), Am DATE, Daten BLOB, Notiz TEXT, PRIMARY KEY (K1, K2))");
    Exec(
        "INSERT INTO PvTest VALUES (1, 'a', 'Müller', 12.50, '2009-12-31', NULL, 'n1'), "
        "(2, 'b', NULL, NULL, NULL, NULL, NULL), (1, 'b', 'Zoë', -3.00, NULL, NULL, NULL)");
  }
};

TEST_F(ProviderTest, FetchesAllRowsWithDefinitionsInServerOrder) {
  TSQLQuery query(&connection_);
  query.SetSQL("SELECT K1, K2, Name, Betrag, Am, Notiz FROM PvTest ORDER BY K1, K2");
  TDataSetProvider provider(&query);
  provider.SetOptions(poRetainServerOrder);
  TClientDataSet ds;
  ds.SetProvider(&provider);
  ds.Open();
  EXPECT_FALSE(query.Active());  // the provider reads the rows without opening the query
  ASSERT_EQ(ds.RecordCount(), 3);
  ASSERT_EQ(ds.FieldCount(), 6);
  EXPECT_TRUE(ds.FieldByName("K1").Required());
  EXPECT_FALSE(ds.FieldByName("Name").Required());
  EXPECT_EQ(ds.FieldByName("Betrag").DataType(), ftFMTBcd);
  EXPECT_EQ(ds.FieldByName("Notiz").DataType(), ftMemo);
  EXPECT_EQ(ds.FieldByName("Name").AsString(), "Müller");
  EXPECT_EQ(ds.FieldByName("Betrag").AsString(), "12,50");
  EXPECT_EQ(ds.FieldByName("Am").AsDateTime(), EncodeDate(2009, 12, 31));
  ds.Next();
  EXPECT_EQ(ds.FieldByName("K2").AsString(), "b");
  EXPECT_EQ(ds.FieldByName("Betrag").AsFloat(), -3.0);
  // The rows are the data set's own: editing them touches nothing on the server.
  ds.Edit();
  ds.FieldByName("Name").SetAsString("Neu");
  ds.Post();
  EXPECT_TRUE(ds.Locate("K1;K2", Variant::Array({1, "B"}), loCaseInsensitive));
  EXPECT_EQ(ds.FieldByName("Name").AsString(), "Neu");
  ds.Close();
  ds.Open();  // fetches anew
  EXPECT_TRUE(ds.Locate("K1;K2", Variant::Array({1, "b"})));
  EXPECT_EQ(ds.FieldByName("Name").AsString(), "Zoë");
}

TEST_F(ProviderTest, QueryErrorsReachTheCaller) {
  TSQLQuery query(&connection_);
  query.SetSQL("SELECT Nope FROM PvTest");
  TDataSetProvider provider(&query);
  TClientDataSet ds;
  ds.SetProvider(&provider);
  EXPECT_THROW(ds.Open(), EDatabaseError);
  EXPECT_FALSE(ds.Active());
}

TEST_F(ProviderTest, RowUpdateWritesBlobColumnsOfTheKeyedRow) {
  TRowUpdate update;
  update.TableName = "PvTest";
  update.Keys = {{"K1", Variant(1)}, {"K2", Variant("b")}};
  std::string bytes("\x00\x01'\xff", 4);
  update.Values = {{"Daten", Variant(bytes), true}, {"Notiz", Variant("it's ä"), false}};
  EXPECT_EQ(update.Sql(),
            "UPDATE PvTest SET Daten = X'000127FF', Notiz = 'it''s ä' WHERE K1 = 1 AND K2 = 'b'");
  EXPECT_EQ(update.Apply(connection_), 1);

  TSQLQuery query(&connection_);
  query.SetSQL("SELECT K1, K2, Daten, Notiz FROM PvTest ORDER BY K1, K2");
  TDataSetProvider provider(&query);
  TClientDataSet ds;
  ds.SetProvider(&provider);
  ds.Open();
  ASSERT_TRUE(ds.Locate("K1;K2", Variant::Array({1, "b"})));
  EXPECT_EQ(ds.FieldByName("Daten").AsString(), bytes);
  EXPECT_EQ(ds.FieldByName("Notiz").AsString(), "it's ä");
  ASSERT_TRUE(ds.Locate("K1;K2", Variant::Array({1, "a"})));
  EXPECT_TRUE(ds.FieldByName("Daten").IsNull());  // other rows untouched
  EXPECT_EQ(ds.FieldByName("Notiz").AsString(), "n1");

  // A null key value selects with IS NULL (no row here); clearing writes NULL.
  TRowUpdate none;
  none.TableName = "PvTest";
  none.Keys = {{"K1", Variant::Null()}};
  none.Values = {{"Daten", Variant::Null(), true}};
  EXPECT_EQ(none.Sql(), "UPDATE PvTest SET Daten = NULL WHERE K1 IS NULL");
  EXPECT_EQ(none.Apply(connection_), 0);
  TRowUpdate empty;
  EXPECT_THROW(empty.Sql(), EDatabaseError);
}

// The count of PvTest through a fresh query: fails with "Commands out of sync" while a result
// still occupies the connection.
int64_t CountRows(TSQLConnection& connection) {
  TSQLQuery count(&connection);
  count.SetSQL("SELECT COUNT(*) FROM PvTest");
  count.Open();
  return count.Value(0).ToInt64();
}

TEST_F(ProviderTest, ForwardReadHearsColumnsBeforeTheRowsAndAfterOpenAfterTheLastRow) {
  TSQLQuery query(&connection_);
  query.SetSQL("SELECT K1, Name FROM PvTest ORDER BY K1, K2");
  std::vector<std::string> log;
  query.SetBeforeOpen([&](TSQLQuery&) { log.push_back("before"); });
  query.SetAfterOpen([&](TSQLQuery& q) { log.push_back("after " + q.FieldDefs()[1].Name); });
  query.ReadForward(
      [&](const SqlRowView& row) {
        std::vector<Variant> values;
        query.ConvertRow(row, values);
        log.push_back(values[1].IsNull() ? "null" : values[1].ToString());
      },
      [&](TSQLQuery& q) { log.push_back("columns " + std::to_string(q.FieldCount())); });
  EXPECT_EQ(log, (std::vector<std::string>{"before", "columns 2", "Müller", "Zoë", "null",
                                           "after Name"}));
  EXPECT_FALSE(query.Active());
  EXPECT_TRUE(query.FieldDefs()[0].Required);
  EXPECT_EQ(CountRows(connection_), 3);
}

// The provider reads the whole result before a row reaches the data set: the data set's
// handlers may run statements on the same connection.
TEST_F(ProviderTest, HandlersOfTheDataSetMayUseTheConnectionOfItsQuery) {
  TSQLQuery query(&connection_);
  query.SetSQL("SELECT K1, K2 FROM PvTest");
  TDataSetProvider provider(&query);
  TClientDataSet ds;
  ds.SetProvider(&provider);
  int64_t seenInFilter = 0;
  int64_t seenAfterOpen = 0;
  ds.SetOnFilterRecord([&](TDataSet&, bool& accept) {
    seenInFilter += CountRows(connection_);
    accept = true;
  });
  ds.SetFiltered(true);
  ds.AfterOpen = [&](TDataSet&) { seenAfterOpen = CountRows(connection_); };
  ds.Open();
  EXPECT_EQ(ds.RecordCount(), 3);
  EXPECT_GE(seenInFilter, 9);
  EXPECT_EQ(seenAfterOpen, 3);
}

// A result that ends early raises instead of passing for the whole, and leaves the connection
// ready for the next statement: an error of the server in a later row (after it sent thousands
// of rows), and a handler that stops the read while the server still sends.
TEST_F(ProviderTest, AReadCutOffMidResultRaisesAndFreesTheConnection) {
  struct Case {
    const char* Name;
    const char* Sql;
    int ThrowAtRow;  // 0: the handler takes every row
    const char* Message;
  };
  const Case cases[] = {
      {"server error at row 5000",
       "SELECT t.seq, IF(t.seq < 5000, 0, (SELECT s.seq FROM seq_1_to_2 s WHERE s.seq > 0 * "
       "t.seq)) AS x FROM seq_1_to_20000 t",
       0, "Subquery returns more than 1 row"},
      {"handler stops at row 10", "SELECT seq, REPEAT('x', 200) FROM seq_1_to_20000", 10,
       "angehalten"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TSQLQuery query(&connection_);
    query.SetSQL(c.Sql);
    int rows = 0;
    try {
      query.ReadForward([&](const SqlRowView&) {
        if (++rows == c.ThrowAtRow) throw EDatabaseError("angehalten");
      });
      ADD_FAILURE() << "the read passed with " << rows << " rows";
    } catch (const EDatabaseError& e) {
      EXPECT_NE(e.Message().find(c.Message), std::string::npos) << e.Message();
    }
    EXPECT_LT(rows, 20000);
    EXPECT_FALSE(query.Active());
    EXPECT_EQ(CountRows(connection_), 3);
  }
  // Through the provider the data set stays closed.
  TSQLQuery query(&connection_);
  query.SetSQL(cases[0].Sql);
  TDataSetProvider provider(&query);
  TClientDataSet ds;
  ds.SetProvider(&provider);
  EXPECT_THROW(ds.Open(), EDatabaseError);
  EXPECT_FALSE(ds.Active());
  EXPECT_EQ(CountRows(connection_), 3);
}

TEST(SqlLiteralOf, FormsOfValues) {
  SqlDateStyle saved = GetSqlDateStyle();
  SetSqlDateStyle(SqlDateStyle::Iso);
  EXPECT_EQ(SqlLiteralOf(Variant::FromDateTime(EncodeDateTime(2009, 12, 31, 14, 30, 0, 0))),
            "'2009-12-31 14:30:00'");
  EXPECT_EQ(SqlLiteralOf(Variant::FromDateTime(EncodeDate(2009, 12, 31))), "'2009-12-31'");
  SetSqlDateStyle(SqlDateStyle::German);
  EXPECT_EQ(SqlLiteralOf(Variant::FromDateTime(EncodeDate(2009, 12, 31))), "'31.12.2009'");
  SetSqlDateStyle(saved);
  EXPECT_EQ(SqlLiteralOf(Variant(Bcd::Parse("-12.50"))), "-12.50");
  EXPECT_EQ(SqlLiteralOf(Variant(2.5)), "2.5");
  EXPECT_EQ(SqlLiteralOf(Variant(true)), "1");
  EXPECT_EQ(SqlLiteralOf(Variant("")), "''");
  EXPECT_EQ(SqlLiteralOf(Variant(""), true), "''");
}

}  // namespace
