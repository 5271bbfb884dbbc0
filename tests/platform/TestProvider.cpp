// Providers on the test server: all rows of a query into a client data set, and the row update
// that writes blob columns of one row found by its key.
#include <gtest/gtest.h>

#include "ClientDataSet.h"
#include "Provider.h"
#include "sql/SqlTestServer.h"

namespace {

class ProviderTest : public SqlTestDatabase {
 protected:
  void SetUp() override {
    SqlTestDatabase::SetUp();
    // The base set-up may skip the test or fail fatally; returning here keeps the table statements
    // from running in either case.
    if (IsSkipped() || HasFatalFailure()) return;
    Exec("DROP TABLE IF EXISTS PvTest");
    // K1 and K2 are NOT NULL as key columns, so K1 comes out Required and Name does not;
    // DECIMAL(18,2) and TEXT are the types the definitions test expects as ftFMTBcd and ftMemo.
    Exec(
        "CREATE TABLE PvTest (K1 INT NOT NULL, K2 VARCHAR(10) NOT NULL, Name VARCHAR(40), "
        "Betrag DECIMAL(18,2), Am DATE, Daten BLOB, Notiz TEXT, PRIMARY KEY (K1, K2))");
    // The rows go in out of key order, so ORDER BY K1, K2 yields (1,'a'), (1,'b'), (2,'b'); the
    // first row carries the umlaut, the amount, the date and the note, and the second row holds
    // only nulls.
    Exec(
        "INSERT INTO PvTest VALUES (1, 'a', 'Müller', 12.50, '2009-12-31', NULL, 'n1'), "
        "(2, 'b', NULL, NULL, NULL, NULL, NULL), (1, 'b', 'Zoë', -3.00, NULL, NULL, NULL)");
  }
};

TEST_F(ProviderTest, FetchesAllRowsWithDefinitionsInServerOrder) {
  TSQLQuery query(&connection_);
  query.SetSQL("SELECT K1, K2, Name, Betrag, Am, Notiz FROM PvTest ORDER BY K1, K2");
  TDataSetProvider provider(&query);
  // With the server order kept, Next after the first record lands on (1,'b'), the second row of
  // the ORDER BY.
  provider.SetOptions(poRetainServerOrder);
  TClientDataSet ds;
  ds.SetProvider(&provider);
  ds.Open();
  EXPECT_FALSE(query.Active());  // the provider closes the query it opened
  ASSERT_EQ(ds.RecordCount(), 3);
  ASSERT_EQ(ds.FieldCount(), 6);
  EXPECT_TRUE(ds.FieldByName("K1").Required());
  EXPECT_FALSE(ds.FieldByName("Name").Required());
  EXPECT_EQ(ds.FieldByName("Betrag").DataType(), ftFMTBcd);
  EXPECT_EQ(ds.FieldByName("Notiz").DataType(), ftMemo);
  EXPECT_EQ(ds.FieldByName("Name").AsString(), "Müller");
  // The expected text uses a comma as decimal separator and keeps both scale digits of
  // DECIMAL(18,2).
  EXPECT_EQ(ds.FieldByName("Betrag").AsString(), "12,50");
  EXPECT_EQ(ds.FieldByName("Am").AsDateTime(), EncodeDate(2009, 12, 31));
  ds.Next();
  EXPECT_EQ(ds.FieldByName("K2").AsString(), "b");
  EXPECT_EQ(ds.FieldByName("Betrag").AsFloat(), -3.0);
  // The rows are the data set's own: editing them touches nothing on the server.
  ds.Edit();
  ds.FieldByName("Name").SetAsString("Neu");
  ds.Post();
  // The key fields are a semicolon-separated list matched by position with the array;
  // loCaseInsensitive lets "B" find the stored 'b'.
  EXPECT_TRUE(ds.Locate("K1;K2", Variant::Array({1, "B"}), loCaseInsensitive));
  EXPECT_EQ(ds.FieldByName("Name").AsString(), "Neu");
  ds.Close();
  ds.Open();  // fetches anew
  // Without loCaseInsensitive the exact 'b' is given; the server's name is back, so the earlier
  // Post stayed local.
  EXPECT_TRUE(ds.Locate("K1;K2", Variant::Array({1, "b"})));
  EXPECT_EQ(ds.FieldByName("Name").AsString(), "Zoë");
}

TEST_F(ProviderTest, QueryErrorsReachTheCaller) {
  TSQLQuery query(&connection_);
  // The column Nope does not exist, so the server rejects the statement when the provider opens
  // the query.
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
  // The explicit length 4 is needed because the text starts with a NUL byte; it also holds an
  // apostrophe and 0xFF.
  std::string bytes("\x00\x01'\xff", 4);
  // The third member marks Daten for a hex literal, while Notiz becomes a quoted string with its
  // apostrophe doubled.
  update.Values = {{"Daten", Variant(bytes), true}, {"Notiz", Variant("it's ä"), false}};
  // Each byte becomes two upper-case hex digits (00 01 27 FF), so the apostrophe needs no escaping
  // there; the keys are joined with AND in the order given.
  EXPECT_EQ(update.Sql(),
            "UPDATE PvTest SET Daten = X'000127FF', Notiz = 'it''s ä' WHERE K1 = 1 AND K2 = 'b'");
  // Apply returns the number of affected rows: only (1,'b') matches both keys.
  EXPECT_EQ(update.Apply(connection_), 1);

  TSQLQuery query(&connection_);
  query.SetSQL("SELECT K1, K2, Daten, Notiz FROM PvTest ORDER BY K1, K2");
  TDataSetProvider provider(&query);
  TClientDataSet ds;
  ds.SetProvider(&provider);
  ds.Open();
  ASSERT_TRUE(ds.Locate("K1;K2", Variant::Array({1, "b"})));
  // The blob reads back byte for byte, including the leading NUL.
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
  // K1 is NOT NULL in the table, so IS NULL matches no row and Apply reports 0.
  EXPECT_EQ(none.Apply(connection_), 0);
  TRowUpdate empty;
  // A TRowUpdate with no table, keys or values yields no statement; Sql throws instead.
  EXPECT_THROW(empty.Sql(), EDatabaseError);
}

TEST(SqlLiteralOf, FormsOfValues) {
  // The date style is a global setting, so it is saved and put back for the tests that follow;
  // failed EXPECTs do not leave early, so the restore always runs.
  SqlDateStyle saved = GetSqlDateStyle();
  SetSqlDateStyle(SqlDateStyle::Iso);
  EXPECT_EQ(SqlLiteralOf(Variant::FromDateTime(EncodeDateTime(2009, 12, 31, 14, 30, 0, 0))),
            "'2009-12-31 14:30:00'");
  // A date without a time part gives only the date, not a midnight time.
  EXPECT_EQ(SqlLiteralOf(Variant::FromDateTime(EncodeDate(2009, 12, 31))), "'2009-12-31'");
  SetSqlDateStyle(SqlDateStyle::German);
  EXPECT_EQ(SqlLiteralOf(Variant::FromDateTime(EncodeDate(2009, 12, 31))), "'31.12.2009'");
  SetSqlDateStyle(saved);
  // The BCD keeps its scale and a decimal point, unlike the comma in the data set's text; the
  // double gives its shortest form and true gives 1.
  EXPECT_EQ(SqlLiteralOf(Variant(Bcd::Parse("-12.50"))), "-12.50");
  EXPECT_EQ(SqlLiteralOf(Variant(2.5)), "2.5");
  EXPECT_EQ(SqlLiteralOf(Variant(true)), "1");
  EXPECT_EQ(SqlLiteralOf(Variant("")), "''");
  // With the second argument true, an empty value still gives the empty quoted literal.
  EXPECT_EQ(SqlLiteralOf(Variant(""), true), "''");
}

}  // namespace
