// The statement builder's texts on the real MariaDB: every kind of statement runs as generated,
// and the ISO literals of the MariaDB driver store and compare dates, times and numbers right.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "framework/CStatementDefinition.h"
#include "platform/base/DateTime.h"
#include "platform/base/FormatSettings.h"
#include "tests/support/TestDatabase.h"

namespace {

using Rows = std::vector<std::vector<std::optional<std::string>>>;

// The suite creates one scratch database with LuX and LuY, but only if the test database answers;
// otherwise scratch_ stays null. Each test then opens its own connection and empties both tables.
class StmtDbTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!TestDatabaseAnswers()) return;
    scratch_ = std::make_unique<ScratchDatabase>("stmt");
    TestDbConnection db(scratch_->Name());
    db.Execute(
        "CREATE TABLE LuX (LuXId INT NOT NULL PRIMARY KEY, LuXName VARCHAR(60), LuXDatum DATE, "
        "LuXZeit DATETIME, LuXUhr TIME, LuXBetrag DECIMAL(18,2), LuXWert DOUBLE)");
    db.Execute(
        "CREATE TABLE LuY (LuYId INT NOT NULL PRIMARY KEY, LuYXId INT, LuYText VARCHAR(60))");
  }
  static void TearDownTestSuite() { scratch_.reset(); }

  void SetUp() override {
    // This precedes any use of scratch_, which is null when no database answered in
    // SetUpTestSuite.
    QM_REQUIRE_DATABASE();
    // The process's settings are German (decimal comma); the MariaDB driver asks for ISO dates.
    FormatSettings() = GermanFormatSettings();
    // The ISO date style holds for the whole test, and TearDown puts back the German style the
    // other tests expect.
    SetSqlDateStyle(SqlDateStyle::Iso);
    db_ = std::make_unique<TestDbConnection>(scratch_->Name());
    db_->Execute("DELETE FROM LuY");
    db_->Execute("DELETE FROM LuX");
  }
  void TearDown() override { SetSqlDateStyle(SqlDateStyle::German); }

  // Generates the text, writes the parameters in and runs it.
  void Run(CStmt& stmt) {
    std::string sql = stmt.GetSQL();
    // GetSQL gives the text with parameter references, and InlineParams writes the collection's
    // values into that text before it runs.
    CStmt::InlineParams(stmt.GetParams(), sql);
    db_->Execute(sql);
  }
  Rows Select(CStmt& stmt) {
    std::string sql = stmt.GetSQL();
    CStmt::InlineParams(stmt.GetParams(), sql);
    return db_->Query(sql);
  }

  // The INSERT of a table object: one column attribute and one literal per non-null column.
  void InsertX(int id, const Variant& name, const Variant& date, const Variant& time,
               const Variant& clock, const Variant& amount, const Variant& value) {
    CStmt stmt(skInsert);
    stmt.SetTable("LuX", "");
    const std::pair<const char*, Variant> columns[] = {
        {"LuXId", id},     {"LuXName", name},     {"LuXDatum", date}, {"LuXZeit", time},
        {"LuXUhr", clock}, {"LuXBetrag", amount}, {"LuXWert", value}};
    for (const auto& [column, v] : columns) {
      // A null or empty value adds neither a column nor a value, so the column stays NULL. Row 2's
      // LuXUhr and LuXBetrag come back as nullopt for this reason.
      if (v.IsNullOrEmpty()) continue;
      stmt.AddAttribute(column, false).AddItem(itColumn, "", column);
      stmt.AddInsertValue(std::string("Val_") + column).AddItem(itValue, "", v);
    }
    Run(stmt);
  }

  static std::unique_ptr<ScratchDatabase> scratch_;
  std::unique_ptr<TestDbConnection> db_;
};

// This defines the static member that SetUpTestSuite fills and TearDownTestSuite resets.
std::unique_ptr<ScratchDatabase> StmtDbTest::scratch_;

// S builds expected cells, and std::nullopt in a row stands for SQL NULL.
std::optional<std::string> S(const char* text) { return std::string(text); }

TEST_F(StmtDbTest, IsoLiteralsStoreWhatTheValuesHold) {
  // The name holds a quote and a text shaped like a parameter reference, and it comes back
  // unchanged. The amount 1234.50 is stored with its point although the German settings use a
  // decimal comma.
  InsertX(1, "O'Brien :PrmOld_LuXId ", Variant::FromDateTime(EncodeDate(2009, 12, 31)),
          Variant(SqlTimeStamp{2009, 12, 31, 14, 30, 0, 0}),
          Variant::FromDateTime(EncodeTime(14, 30, 0, 0)), Variant(Bcd::Parse("1234.50")),
          Variant(0.125));
  InsertX(2, Variant::Null(), Variant::FromDateTime(EncodeDate(2010, 1, 1)),
          Variant::FromDateTime(EncodeDateTime(2010, 1, 1, 8, 5, 9, 0)), Variant(), Variant(),
          Variant(-1234.5));
  EXPECT_EQ(db_->Query("SELECT LuXId, LuXName, LuXDatum, LuXZeit, LuXUhr, LuXBetrag, LuXWert "
                       "FROM LuX ORDER BY LuXId"),
            (Rows{{S("1"), S("O'Brien :PrmOld_LuXId "), S("2009-12-31"), S("2009-12-31 14:30:00"),
                   S("14:30:00"), S("1234.50"), S("0.125")},
                  {S("2"), std::nullopt, S("2010-01-01"), S("2010-01-01 08:05:09"), std::nullopt,
                   std::nullopt, S("-1234.5")}}));

  // Dates compare as dates: the last day of 2009 is found by its date and its time stamp.
  CStmt select(skSelect);
  // Row 1 matches all three parameters: date <= 2009-12-31, time stamp >= 2009-12-31 14:30, and
  // time = 14:30. Row 2 fails the date bound.
  select.SetTable("LuX", "t1");
  select.AddAttribute("LuXId", false).AddItem(itColumn, "t1", "LuXId");
  for (const char* column : {"LuXDatum", "LuXZeit", "LuXUhr"})
    select.AddAttribute(column, true).AddItem(itColumn, "t1", column);
  for (const char* param : {"Prm_Bis", "Prm_Von", "Prm_Uhr"})
    select.AddAttribute(param, true).AddItem(itParam, "", param);
  select.AddCondition("LuXDatum", "<=", "Prm_Bis");
  select.AddCondition("LuXZeit", ">=", "Prm_Von");
  select.AddCondition("LuXUhr", "=", "Prm_Uhr");
  TParams& params = select.GetParams();
  params.ParamByName("Prm_Bis").Value = Variant::FromDateTime(EncodeDate(2009, 12, 31));
  params.ParamByName("Prm_Von").Value =
      Variant::FromDateTime(EncodeDateTime(2009, 12, 31, 14, 30, 0, 0));
  params.ParamByName("Prm_Uhr").Value = Variant::FromDateTime(EncodeTime(14, 30, 0, 0));
  EXPECT_EQ(Select(select), (Rows{{S("1")}}));
}

// The write statements of a table object: UPDATE and DELETE find their row by inlined old values.
TEST_F(StmtDbTest, UpdateAndDeleteByOldValues) {
  InsertX(1, "a", Variant::FromDateTime(EncodeDate(2009, 12, 31)), Variant(), Variant(), Variant(),
          Variant());
  InsertX(2, "b", Variant::FromDateTime(EncodeDate(2009, 12, 31)), Variant(), Variant(), Variant(),
          Variant());

  CStmt update(skUpdate);
  update.SetTable("LuX", "");
  for (const char* column : {"LuXId", "LuXName", "LuXDatum", "LuXZeit", "LuXBetrag"})
    update.AddAttribute(column, false).AddItem(itColumn, "", column);
  // The new name contains ":PrmOld_LuXId", the name of a real parameter of this statement. The
  // expected row shows it stored as written, not replaced by the old id.
  update.AddAttribute("Val_LuXName", true).AddItem(itValue, "", "it's :PrmOld_LuXId");
  update.AddAttribute("Val_LuXBetrag", true).AddItem(itValue, "", Variant(Currency{-12300}));
  update.AddSetPair("LuXName", "Val_LuXName");
  update.AddSetPair("LuXBetrag", "Val_LuXBetrag");
  update.AddAttribute("PrmOld_LuXId", true).AddItem(itParam, "", "PrmOld_LuXId");
  update.AddAttribute("PrmOld_LuXDatum", true).AddItem(itParam, "", "PrmOld_LuXDatum");
  update.AddCondition("LuXId", "=", "PrmOld_LuXId");
  update.AddCondition("LuXDatum", "=", "PrmOld_LuXDatum");
  // Both rows have a null LuXZeit, so the row is chosen by id 2 together with the date.
  update.AddCondition("LuXZeit", "", "", ckIsNull);
  update.GetParams().ParamByName("PrmOld_LuXId").Value = 2;
  update.GetParams().ParamByName("PrmOld_LuXDatum").Value =
      Variant::FromDateTime(EncodeDate(2009, 12, 31));
  // Only row 2 changes: its name, and its amount stored as -1.23 in the DECIMAL(18,2) column. Row
  // 1 keeps a and a null amount.
  Run(update);
  EXPECT_EQ(db_->Query("SELECT LuXId, LuXName, LuXBetrag FROM LuX ORDER BY LuXId"),
            (Rows{{S("1"), S("a"), std::nullopt}, {S("2"), S("it's :PrmOld_LuXId"), S("-1.23")}}));

  CStmt remove(skDelete);
  remove.SetTable("LuX", "");
  remove.AddAttribute("LuXId", false).AddItem(itColumn, "", "LuXId");
  remove.AddAttribute("PrmOld_LuXId", true).AddItem(itParam, "", "PrmOld_LuXId");
  remove.AddCondition("LuXId", "=", "PrmOld_LuXId");
  remove.GetParams().ParamByName("PrmOld_LuXId").Value = 1;
  // Deleting by old id 1 leaves only row 2.
  Run(remove);
  EXPECT_EQ(db_->Query("SELECT LuXId FROM LuX"), (Rows{{S("2")}}));
}

// INSERT ... SELECT, joins, a correlated EXISTS and a UNION as the server reads them.
TEST_F(StmtDbTest, SubSelectsJoinsAndUnions) {
  // Three rows with names x1 to x3 and every other column null.
  for (int id = 1; id <= 3; ++id)
    InsertX(id, "x" + std::to_string(id), Variant(), Variant(), Variant(), Variant(), Variant());

  // Copy rows 2 and 3 into LuY.
  auto source = std::make_unique<CStmt>(skSelect);
  source->SetTable("LuX", "t1");
  // NewId is the expression LuXId + 100, so rows 2 and 3 become LuY ids 102 and 103.
  CStmtAttribute& newId = source->AddAttribute("NewId", false);
  newId.AddItem(itColumn, "t1", "LuXId");
  newId.AddItem(itPlus, "", Variant());
  newId.AddItem(itValue, "", 100);
  source->AddAttribute("LuXId", false).AddItem(itColumn, "t1", "LuXId");
  source->AddAttribute("LuXName", false).AddItem(itColumn, "t1", "LuXName");
  source->AddAttribute("Prm_Min", true).AddItem(itParam, "", "Prm_Min");
  source->AddCondition("LuXId", ">=", "Prm_Min");
  CStmt insert(skInsert);
  insert.SetTable("LuY", "");
  for (const char* column : {"LuYId", "LuYXId", "LuYText"})
    insert.AddAttribute(column, false).AddItem(itColumn, "", column);
  // The pointer is taken before the insert takes ownership of the source. Prm_Min is then set and
  // inlined through the source's own collection.
  CStmt* sourcePtr = source.get();
  insert.AddInsertValue("Stmt_Src").AddItem("", std::move(source));
  sourcePtr->GetParams().ParamByName("Prm_Min").Value = 2;
  std::string sql = insert.GetSQL();
  CStmt::InlineParams(sourcePtr->GetParams(), sql);
  db_->Execute(sql);
  EXPECT_EQ(db_->Query("SELECT LuYId, LuYXId, LuYText FROM LuY ORDER BY LuYId"),
            (Rows{{S("102"), S("2"), S("x2")}, {S("103"), S("3"), S("x3")}}));

  // The rows of LuX that have a LuY row, through a correlated EXISTS, a LEFT OUTER JOIN with a
  // nested INNER JOIN, and a UNION with a constant row.
  CStmt select(skSelect);
  select.SetTable("LuX", "t1");
  // t2 joins LuY left outer on t1.LuXId = t2.LuYXId, and t3 joins LuX inner on t2.LuYXId =
  // t3.LuXId. Other reads the name through t3.
  select.AddJoin("LuY", jkLeftOuter, "t1", "t2", "LuXId", "LuYXId");
  select.AddJoin("LuX", jkInner, "t2", "t3", "LuYXId", "LuXId");
  select.AddAttribute("LuXId", false).AddItem(itColumn, "t1", "LuXId");
  select.AddAttribute("Other", false).AddItem(itColumn, "t3", "LuXName");
  // The EXISTS keeps outer rows whose LuY row's text matches "x%" through "~". AddOuterRelation
  // ties t1a.LuYXId to the outer t1.LuXId, leaving rows 2 and 3.
  auto exists = std::make_unique<CStmt>(skSelect);
  exists->SetTable("LuY", "t1a");
  exists->AddAttribute("LuYId", false).AddItem(itColumn, "t1a", "LuYId");
  exists->AddAttribute("LuYText", true).AddItem(itColumn, "t1a", "LuYText");
  exists->AddAttribute("Val_Text", true).AddItem(itValue, "", "x%");
  exists->AddCondition("LuYText", "~", "Val_Text");
  exists->AddOuterRelation(&select, "t1a", "t1", "LuYXId", "LuXId");
  select.AddAttribute("Stmt_Y", true).AddItem("", std::move(exists));
  select.AddCondition("", "EXISTS", "Stmt_Y");
  select.AddSort("LuXId");
  EXPECT_EQ(Select(select), (Rows{{S("2"), S("x2")}, {S("3"), S("x3")}}));

  // A search text with the user's wildcards.
  std::string pattern = "*2";
  CStmt::WildcardToLike(pattern);
  // The pattern reaches the sub-select's Val_Text literal through two look-ups. The converted "*2"
  // then leaves only row 2, as the expected rows show.
  select.FindAttribute("Stmt_Y")
      ->Items.front()
      ->SubStmt->FindAttribute("Val_Text")
      ->Items.front()
      ->Value = pattern;
  // The sorts are cleared before the union, and ORDER BY 1 is appended to the whole text instead.
  select.ClearSorts();
  auto constant = std::make_unique<CStmt>(skSelect);
  // The constant branch selects 0 and 'none' from LuX restricted to LuXId = 1, which exists, so it
  // adds exactly one row.
  constant->SetTable("LuX", "t9");
  constant->AddAttribute("LuXId", false).AddItem(itValue, "", 0);
  constant->AddAttribute("Other", false).AddItem(itValue, "", "none");
  constant->AddAttribute("LuXId9", true).AddItem(itColumn, "t9", "LuXId");
  constant->AddAttribute("Val_1", true).AddItem(itValue, "", 1);
  constant->AddCondition("LuXId9", "=", "Val_1");
  select.AppendUnion(std::move(constant));
  // The union of the constant row and row 2, ordered by the first column, gives 0 before 2.
  EXPECT_EQ(db_->Query(select.GetSQL() + "\r\nORDER BY 1"),
            (Rows{{S("0"), S("none")}, {S("2"), S("x2")}}));
}

}  // namespace
