// The statement builder's bound rendering: the template with a ? for every value and parameter,
// the values apart in their order and forms, and the literal text they give back, which is the
// text the builder writes with its values inlined.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "framework/CStatementDefinition.h"
#include "platform/base/DateTime.h"
#include "platform/base/FormatSettings.h"
#include "platform/sql/kit/SqlDriverKit.h"
#include "tests/support/TestHelpers.h"

namespace {

// Each test starts and ends with the German format settings and the German SQL date style, because
// both are process-wide and some tests switch to ISO or change separators.
class StmtBoundTest : public ::testing::Test {
 protected:
  void SetUp() override { Restore(); }
  void TearDown() override { Restore(); }
  // Restore overwrites the global format settings with the German set and then the date style. The
  // renderings read both anew each time, as the date tests show.
  static void Restore() {
    FormatSettings() = GermanFormatSettings();
    SetSqlDateStyle(SqlDateStyle::German);
  }
};

// These build the expected bound values. An integer keeps its number in the integer field, Number
// and Text carry their rendered form in the text field, and Null carries neither.
SqlParam Int(int64_t value) { return {SqlParam::Kind::Integer, value, {}}; }
SqlParam Text(std::string value) { return {SqlParam::Kind::Text, 0, std::move(value)}; }
SqlParam Number(std::string value) { return {SqlParam::Kind::Number, 0, std::move(value)}; }
SqlParam Null() { return {SqlParam::Kind::Null, 0, {}}; }

// Describe turns a value list into one string so EXPECT_EQ shows a readable difference. Numbers
// get a leading # and texts get quotes without escaping, so a kind change fails the comparison.
// For example, Int(5) gives 5, Number("5") gives #5 and Text("5") gives '5'.
std::string Describe(const std::vector<SqlParam>& values) {
  std::string text;
  for (const SqlParam& value : values) {
    if (!text.empty()) text += ", ";
    text += value.Type == SqlParam::Kind::Null      ? std::string("NULL")
            : value.Type == SqlParam::Kind::Integer ? std::to_string(value.Integer)
            : value.Type == SqlParam::Kind::Number  ? "#" + value.Text
                                                    : "'" + value.Text + "'";
  }
  return text;
}

// Adds an attribute named `name` with a single column item on alias `alias`. That name is what
// AddCondition, FindAttribute and the restrictions look up later.
void AddColumn(CStmt& stmt, const std::string& name, const std::string& alias, bool isValue) {
  stmt.AddAttribute(name, isValue).AddItem(itColumn, alias, name);
}

// Adds an attribute with one itParam item of the same name. Its value is set afterwards through
// GetParams().ParamByName(name).
void AddParam(CStmt& stmt, const std::string& name) {
  stmt.AddAttribute(name, true).AddItem(itParam, "", name);
}

// A SELECT of LuX t1 restricted by `op` and a literal.
std::unique_ptr<CStmt> Compare(const std::string& op, const Variant& value) {
  // Every case built from Compare renders with the same prefix, `head` in the first test, followed
  // by its condition.
  auto stmt = std::make_unique<CStmt>(skSelect);
  stmt->SetTable("LuX", "t1");
  AddColumn(*stmt, "A", "t1", false);
  stmt->AddLiteralCondition("A", op, value);
  return stmt;
}

// Build makes a fresh statement for each case. Template is the expected text with its ? marks, and
// Values are the expected bound values in the order of those marks.
struct BoundCase {
  const char* Name;
  std::function<std::unique_ptr<CStmt>()> Build;
  std::string Template;
  std::vector<SqlParam> Values;
};

TEST_F(StmtBoundTest, TemplatesAndValuesGiveTheInlinedText) {
  // This is the prefix Compare renders. Each clause ends in \r\n, and the selected column is
  // written as alias.column as name.
  const std::string head = "SELECT t1.A as A \r\nFROM LuX t1\r\nWHERE ";
  const std::vector<BoundCase> cases = {
      {"integer literal", [] { return Compare("=", Variant(5)); }, head + "t1.A = ?\r\n", {Int(5)}},
      {"large integer",
       [] { return Compare("<", Variant(int64_t{-9000000000})); },
       head + "t1.A < ?\r\n",
       {Int(-9000000000)}},
      {"NULL", [] { return Compare("=", Variant::Null()); }, head + "t1.A = ?\r\n", {Null()}},
      {"text with quotes and backslashes",
       [] { return Compare("=", Variant(std::string("O'Brien \\' -- ; DROP TABLE x; ?"))); },
       head + "t1.A = ?\r\n",
       {Text("O'Brien \\' -- ; DROP TABLE x; ?")}},
      {"decimal",
       [] { return Compare(">=", Variant(Currency::FromDouble(1234.5))); },
       head + "t1.A >= ?\r\n",
       {Number("1234.5")}},
      {"double",
       [] { return Compare("<>", Variant(-0.25)); },
       head + "t1.A <> ?\r\n",
       {Number("-0.25")}},
      {"IN list",
       [] {
         // Each array element gets its own ? joined by ", ", and each keeps its own kind: 1 and 3
         // stay integers, "zwei" is a text.
         return Compare("IN", Variant::Array({Variant(1), Variant("zwei"), Variant(3)}));
       },
       head + "t1.A IN ?, ?, ?\r\n",
       {Int(1), Text("zwei"), Int(3)}},
      {"date (German)",
       [] { return Compare("=", Variant::FromDateTime(EncodeDate(2024, 2, 29))); },
       head + "t1.A = ?\r\n",
       {Text("29.02.2024")}},
      {"parameters and a literal",
       [] {
         // A parameter's value is bound like a literal, in the order of the conditions: the
         // literal 7 first, then Prm_B's 'b''.
         auto stmt = Compare("=", Variant(7));
         AddParam(*stmt, "Prm_B");
         AddColumn(*stmt, "B", "t1", true);
         stmt->AddCondition("B", "<", "Prm_B");
         stmt->GetParams().ParamByName("Prm_B").Value = Variant("b'");
         return stmt;
       },
       head + "t1.A = ? AND t1.B < ?\r\n",
       {Int(7), Text("b'")}},
      {"a reference without a parameter stays",
       [] {
         auto stmt = Compare("=", Variant(7));
         // A raw item is written as it stands. ":Unknown" names no parameter, so it stays in the
         // template while 7 is still bound.
         stmt->AddAttribute("Raw", true).AddItem(itRaw, "", Variant(":Unknown"));
         AddColumn(*stmt, "B", "t1", true);
         stmt->AddCondition("B", "=", "Raw");
         return stmt;
       },
       head + "t1.A = ? AND t1.B = :Unknown\r\n",
       {Int(7)}},
      {"a raw ? leaves every value in the text",
       [] {
         auto stmt = Compare("=", Variant(7));
         // A raw text holding its own ? would be mistaken for a mark. The expected rendering
         // therefore binds nothing: 7 is written inline and the raw ? stays.
         stmt->AddAttribute("Raw", true).AddItem(itRaw, "", Variant("COALESCE(?, 1)"));
         AddColumn(*stmt, "B", "t1", true);
         stmt->AddCondition("B", "=", "Raw");
         return stmt;
       },
       head + "t1.A = 7 AND t1.B = COALESCE(?, 1)\r\n",
       {}},
      {"a raw reference to a parameter leaves every value in the text",
       [] {
         auto stmt = Compare("=", Variant(7));
         AddParam(*stmt, "Prm_C");
         // The raw text refers to Prm_C, so the expected rendering again binds nothing. It writes
         // Prm_C's 4 into the text as (4 + 1) and inlines the 7.
         stmt->AddAttribute("Raw", true).AddItem(itRaw, "", Variant("(:Prm_C + 1)"));
         AddColumn(*stmt, "B", "t1", true);
         stmt->AddCondition("B", "=", "Raw");
         stmt->GetParams().ParamByName("Prm_C").Value = Variant(4);
         return stmt;
       },
       head + "t1.A = 7 AND t1.B = (4 + 1)\r\n",
       {}},
      {"a sub-select's parameter",
       [] {
         auto stmt = std::make_unique<CStmt>(skSelect);
         stmt->SetTable("LuX", "t1");
         AddColumn(*stmt, "A", "t1", false);
         // The sub-select renders in parentheses on its own lines after IN. Its Prm_K is set
         // through the outer statement's collection and still comes out as the one bound value 42.
         auto sub = std::make_unique<CStmt>(skSelect);
         sub->SetTable("LuY", "t2");
         AddColumn(*sub, "A", "t2", false);
         AddColumn(*sub, "K", "t2", true);
         AddParam(*sub, "Prm_K");
         sub->AddCondition("K", "=", "Prm_K");
         stmt->AddAttribute("Sub", true).AddItem("", std::move(sub));
         stmt->AddCondition("A", "IN", "Sub");
         stmt->GetParams().ParamByName("Prm_K").Value = Variant(42);
         return stmt;
       },
       head + "t1.A IN \r\n(SELECT t2.A as A \r\nFROM LuY t2\r\nWHERE t2.K = ?\r\n)\r\n",
       {Int(42)}},
      {"update with an old value",
       [] {
         // The empty alias leaves the table unaliased, and this template has no trailing \r\n.
         // Values follow the text: the SET value 'neu'' first, then the old value 'alt'.
         auto stmt = std::make_unique<CStmt>(skUpdate);
         stmt->SetTable("LuX", "");
         stmt->AddAttribute("A", false).AddItem(itColumn, "", Variant("A"));
         stmt->AddAttribute("Val_A", true).AddItem(itValue, "", Variant("neu'"));
         stmt->AddSetPair("A", "Val_A");
         AddParam(*stmt, "PrmOld_A");
         stmt->AddCondition("A", "=", "PrmOld_A");
         stmt->GetParams().ParamByName("PrmOld_A").Value = Variant("alt");
         return stmt;
       },
       "UPDATE LuX\r\nSET A = ?\r\nWHERE A = ?",
       {Text("neu'"), Text("alt")}},
      {"insert",
       [] {
         // The column list has no spaces and the marks read "( ?,?,?)". The null is bound as a
         // Null value, and 2.5 is bound with a point although the German settings are in force.
         auto stmt = std::make_unique<CStmt>(skInsert);
         stmt->SetTable("LuX", "");
         for (const char* name : {"A", "B", "C"}) {
           stmt->AddAttribute(name, false).AddItem(itColumn, "", Variant(name));
         }
         stmt->AddInsertValue("Val_A").AddItem(itValue, "", Variant(1));
         stmt->AddInsertValue("Val_B").AddItem(itValue, "", Variant::Null());
         stmt->AddInsertValue("Val_C").AddItem(itValue, "", Variant(2.5));
         return stmt;
       },
       "INSERT INTO LuX(A,B,C)\r\nVALUES( ?,?,?)",
       {Int(1), Null(), Number("2.5")}},
  };
  // For each case the check takes three steps: the template, the values, and whether putting the
  // values into the template reproduces GetSQLWithValues. SCOPED_TRACE labels any failure with the
  // case name.
  for (const BoundCase& c : cases) {
    SCOPED_TRACE(c.Name);
    std::unique_ptr<CStmt> stmt = c.Build();
    const TBoundSql bound = stmt->GetBoundSQL();
    EXPECT_EQ(bound.Text, c.Template);
    EXPECT_EQ(Describe(bound.Values), Describe(c.Values));
    // This ties the bound form to the inlined one. Each value's literal, written into its ?, must
    // give exactly the text the builder inlines.
    EXPECT_EQ(RenderBoundSql(bound.Text, bound.Values), stmt->GetSQLWithValues());
  }
}

TEST_F(StmtBoundTest, DatesTakeTheConnectedDriversForm) {
  // With the ISO style a date and time value binds as a 'yyyy-mm-dd hh:nn:ss' text, for example
  // '2024-02-29 13:05:09'.
  SetSqlDateStyle(SqlDateStyle::Iso);
  auto stmt = Compare("=", Variant::FromDateTime(EncodeDateTime(2024, 2, 29, 13, 5, 9, 0)));
  TBoundSql bound = stmt->GetBoundSQL();
  ASSERT_EQ(bound.Values.size(), 1u);
  EXPECT_EQ(Describe(bound.Values), "'2024-02-29 13:05:09'");
  EXPECT_EQ(RenderBoundSql(bound.Text, bound.Values), stmt->GetSQLWithValues());
  // A Boolean has no bound form: its literal stays in the template.
  auto flag = Compare("=", Variant(true));
  bound = flag->GetBoundSQL();
  // With nothing bound, the template itself must equal the inlined text.
  EXPECT_TRUE(bound.Values.empty());
  EXPECT_EQ(bound.Text, flag->GetSQLWithValues());
}

TEST_F(StmtBoundTest, SameTemplateForOtherValues) {
  auto stmt = Compare("=", Variant(1));
  const TBoundSql first = stmt->GetBoundSQL();
  // Replacing the literal 1 by 2 leaves the text identical; only the bound value changes.
  stmt->ClearConditions(true);
  stmt->AddLiteralCondition("A", "=", Variant(2));
  const TBoundSql second = stmt->GetBoundSQL();
  EXPECT_EQ(first.Text, second.Text);
  EXPECT_EQ(Describe(second.Values), "2");
}

// The restriction rendered into a statement is the one AddCondition adds to a copy of it.
TEST_F(StmtBoundTest, RestrictionsAsTheyWouldBeAdded) {
  // Shape adds the base statement's own conditions, and Extra holds the restrictions handed to
  // GetBoundSQL.
  struct Case {
    const char* Name;
    std::function<void(CStmt&)> Shape;
    std::vector<TBoundRestriction> Extra;
  };
  const std::vector<Case> cases = {
      {"no conditions", [](CStmt&) {}, {{"K", Variant(3)}}},
      {"own conditions",
       [](CStmt& s) { s.AddLiteralCondition("A", "<", Variant(9)); },
       {{"K", Variant(3)}, {"L", Variant("x'")}}},
      {"after an open parenthesis",
       [](CStmt& s) {
         s.AddLiteralCondition("A", "<", Variant(9));
         s.AddCondition("", "", "", ckOpenParen);
       },
       {{"K", Variant(3)}}},
      {"null key",
       [](CStmt& s) { s.AddLiteralCondition("A", "<", Variant(9)); },
       {{"K", Variant::Null()}}},
      {"a field the statement selects as an expression",
       [](CStmt& s) {
         CStmtAttribute& k = s.AddAttribute("K", false);
         k.AddItem(itColumn, "t1", Variant("K1"));
         k.AddItem(itPlus, "", Variant());
         k.AddItem(itValue, "", Variant(1));
       },
       {{"K", Variant(3)}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    auto stmt = std::make_unique<CStmt>(skSelect);
    stmt->SetTable("LuX", "t1");
    AddColumn(*stmt, "A", "t1", false);
    stmt->AddSort("A");
    c.Shape(*stmt);
    // What a copy with the restriction's conditions and parameters gives.
    std::unique_ptr<CStmt> copy = stmt->Clone(nullptr, true, true);
    for (const TBoundRestriction& r : c.Extra) {
      if (copy->FindAttribute(r.Field) == nullptr) AddColumn(*copy, r.Field, "t1", true);
      if (r.Value.IsNull()) {
        copy->AddCondition(r.Field, "", "", ckIsNull);
      } else {
        AddParam(*copy, "Prm_" + r.Field);
        copy->AddCondition(r.Field, "=", "Prm_" + r.Field);
      }
    }
    // The parameter values go in only after every restriction's condition has been added.
    // FindParam skips fields that got IS NULL and so have no parameter.
    for (const TBoundRestriction& r : c.Extra) {
      if (TParam* p = copy->GetParams().FindParam("Prm_" + r.Field)) p->Value = r.Value;
    }
    TBoundSql bound;
    // A true result means the restrictions were rendered into the statement's own text. That text
    // must match the copy both as a template and inlined.
    ASSERT_TRUE(stmt->GetBoundSQL(c.Extra, bound));
    EXPECT_EQ(RenderBoundSql(bound.Text, bound.Values), copy->GetSQLWithValues());
    EXPECT_EQ(bound.Text, copy->GetBoundSQL().Text);
    // The statement itself is as it was.
    EXPECT_EQ(stmt->GetBoundSQL().Text.find("K ="), std::string::npos);
  }
  // Not a SELECT that can be taken apart, or a "Prm_" attribute of its own: the caller copies.
  auto grouped = Compare("=", Variant(1));
  grouped->AddGroupBy("A");
  TBoundSql bound;
  EXPECT_FALSE(grouped->GetBoundSQL({{"K", Variant(1)}}, bound));
  auto own = Compare("=", Variant(1));
  // The statement already owns Prm_K, the name the restriction on K would use, so GetBoundSQL
  // declines.
  AddParam(*own, "Prm_K");
  EXPECT_FALSE(own->GetBoundSQL({{"K", Variant(1)}}, bound));
}

// A statement gives its last rendering again while nothing changed; after any kind of change (the
// builder's functions, a part changed through a look-up, a parameter set through the collection
// taken before the rendering, a statement inside it, its table) it gives what a statement built
// with the same change gives.
TEST_F(StmtBoundTest, AKeptRenderingFollowsEveryChange) {
  // The statement has a literal, a parameter, a sub-select and a sort, so each kind of change
  // below has a part to act on.
  const auto build = [] {
    auto stmt = std::make_unique<CStmt>(skSelect);
    stmt->SetTable("LuX", "t1");
    AddColumn(*stmt, "A", "t1", false);
    AddColumn(*stmt, "B", "t1", false);
    stmt->AddLiteralCondition("A", ">", Variant(1));
    AddParam(*stmt, "Prm_B");
    stmt->AddCondition("B", "<>", "Prm_B");
    auto sub = std::make_unique<CStmt>(skSelect);
    sub->SetTable("LuY", "t2");
    AddColumn(*sub, "A", "t2", false);
    sub->AddLiteralCondition("A", "<", Variant(10));
    stmt->AddAttribute("Sub", true).AddItem("", std::move(sub));
    stmt->AddCondition("A", "IN", "Sub");
    stmt->AddSort("A");
    stmt->GetParams().ParamByName("Prm_B").Value = Variant("b");
    return stmt;
  };
  struct Case {
    const char* Name;
    std::function<void(CStmt&, TParams&)> Change;
  };
  const std::vector<Case> cases = {
      {"nothing", [](CStmt&, TParams&) {}},
      {"a literal", [](CStmt& s, TParams&) { s.SetLiteral("Val_A", Variant(2)); }},
      {"a literal through the look-up",
       [](CStmt& s, TParams&) { s.FindAttribute("Val_A")->Items.front()->Value = Variant("2"); }},
      {"a parameter through the collection taken before",
       [](CStmt&, TParams& p) { p.ParamByName("Prm_B").Value = Variant("c"); }},
      {"a parameter's kind of value",
       [](CStmt&, TParams& p) { p.ParamByName("Prm_B").Value = Variant(5); }},
      {"a parameter without a bound form",
       [](CStmt&, TParams& p) { p.ParamByName("Prm_B").Value = Variant(true); }},
      {"the parameters collected again", [](CStmt& s, TParams&) { s.ParamsDirty = true; }},
      {"inside the sub-select",
       [](CStmt& s, TParams&) {
         s.ReadAttribute("Sub")->Items.front()->SubStmt->SetLiteral("Val_A", Variant(20));
       }},
      {"a condition more",
       [](CStmt& s, TParams&) { s.AddLiteralCondition("B", "<>", Variant("c")); }},
      {"the conditions cleared", [](CStmt& s, TParams&) { s.ClearConditions(true); }},
      {"the sorts",
       [](CStmt& s, TParams&) {
         s.ClearSorts();
         s.AddSort("B", 1);
       }},
      {"the table's alias", [](CStmt& s, TParams&) { s.Table->SetAlias("t9"); }},
      {"the table through the look-up",
       [](CStmt& s, TParams&) { s.FindTable("t1", false)->Source = "LuZ"; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    std::unique_ptr<CStmt> stmt = build();
    // The collection is taken before the first rendering and handed to Change. A parameter set
    // through it later must still reach the kept rendering.
    TParams& params = stmt->GetParams();
    stmt->GetBoundSQL();
    // This records the kept text's buffer. Only the "nothing" case may get the same buffer back,
    // which shows that nothing was rendered again.
    const char* kept = stmt->BoundSQL().Text.data();
    c.Change(*stmt, params);
    std::unique_ptr<CStmt> fresh = build();
    // The fresh statement gets the same change before its first rendering. Equal results show the
    // kept statement noticed the change.
    c.Change(*fresh, fresh->GetParams());
    const TBoundSql expected = fresh->GetBoundSQL();
    const TBoundSql bound = stmt->GetBoundSQL();
    EXPECT_EQ(bound.Text, expected.Text);
    EXPECT_EQ(Describe(bound.Values), Describe(expected.Values));
    EXPECT_EQ(RenderBoundSql(bound.Text, bound.Values), stmt->GetSQLWithValues());
    // Unchanged, the statement renders nothing: the kept text is handed out again.
    if (std::string(c.Name) == "nothing") {
      EXPECT_EQ(stmt->BoundSQL().Text.data(), kept);
    }
  }
}

// A literal given a new value of its kind (an integer for an integer, a text for a text) keeps
// the template: the kept rendering takes the value in, wherever the literal is rendered (twice, in
// a sub-select); a value of another kind renders anew. Either way the statement gives what a
// freshly built one gives, and its shape stays (ShapeStamp) while only literals' values change.
TEST_F(StmtBoundTest, AKeptRenderingTakesALiteralsNewValue) {
  // Val_A is used by two conditions, so its literal appears twice in the text. Val_B comes from
  // the literal condition on B, and the sub-select has its own Val_A.
  const auto build = [](const Variant& a, const Variant& text, const Variant& inner) {
    auto stmt = std::make_unique<CStmt>(skSelect);
    stmt->SetTable("LuX", "t1");
    AddColumn(*stmt, "A", "t1", false);
    AddColumn(*stmt, "B", "t1", false);
    stmt->SetLiteral("Val_A", a);
    stmt->AddCondition("A", ">", "Val_A");
    stmt->AddCondition("B", "<>", "Val_A");
    stmt->AddLiteralCondition("B", "<>", text);
    auto sub = std::make_unique<CStmt>(skSelect);
    sub->SetTable("LuY", "t2");
    AddColumn(*sub, "A", "t2", false);
    sub->AddLiteralCondition("A", "<", inner);
    stmt->AddAttribute("Sub", true).AddItem("", std::move(sub));
    stmt->AddCondition("A", "IN", "Sub");
    return stmt;
  };
  struct Case {
    const char* Name;
    Variant A, Text, Inner;
    bool Kept;  // the kept template is handed out again
  };
  // Kept is true only while each literal keeps its kind, so a large integer still counts as an
  // integer. The kind changes are an integer to a text "2", a text to null, null back to a text,
  // and an integer to a double.
  const std::vector<Case> cases = {
      {"the same values", Variant(1), Variant("x"), Variant(10), true},
      {"other integers", Variant(2), Variant("x"), Variant(20), true},
      {"a large integer", Variant(int64_t{9000000000}), Variant("x"), Variant(20), true},
      {"another text", Variant(2), Variant("y'z"), Variant(20), true},
      {"an integer as text", Variant("2"), Variant("y"), Variant(20), false},
      {"a null", Variant(2), Variant::Null(), Variant(20), false},
      {"back from null", Variant(2), Variant("y"), Variant(30), false},
      {"a number of another kind", Variant(2.5), Variant("y"), Variant(30), false},
  };
  // A single statement runs through all cases in order, and each case starts from the previous
  // case's values. "back from null" therefore counts as a kind change only because "a null" came
  // before it.
  std::unique_ptr<CStmt> stmt = build(Variant(1), Variant("x"), Variant(10));
  // This reference points into the sub-select owned by stmt; SetLiteral on it changes the literal
  // rendered inside the outer text.
  CStmt& inner = *stmt->ReadAttribute("Sub")->Items.front()->SubStmt;
  stmt->BoundSQL();
  // The shape is taken once and must hold through every case, kind changes included. Only the
  // added sort changes it.
  uint64_t shape = stmt->ShapeStamp();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    const char* kept = stmt->BoundSQL().Text.data();
    stmt->SetLiteral("Val_A", c.A);
    stmt->SetLiteral("Val_B", c.Text);
    inner.SetLiteral("Val_A", c.Inner);
    // BoundSQL returns a reference to the kept rendering. Comparing Text.data() with the earlier
    // pointer therefore tells whether the same text was handed out.
    const TBoundSql& bound = stmt->BoundSQL();
    if (c.Kept) {
      EXPECT_EQ(bound.Text.data(), kept);
    }
    const TBoundSql expected = build(c.A, c.Text, c.Inner)->GetBoundSQL();
    EXPECT_EQ(bound.Text, expected.Text);
    EXPECT_EQ(Describe(bound.Values), Describe(expected.Values));
    EXPECT_EQ(RenderBoundSql(bound.Text, bound.Values), stmt->GetSQLWithValues());
    EXPECT_EQ(stmt->ShapeStamp(), shape);
  }
  stmt->AddSort("A");
  EXPECT_NE(stmt->ShapeStamp(), shape);
}

// A value whose form follows the format settings or the drivers' date form is written as they
// stand at each rendering.
TEST_F(StmtBoundTest, AKeptRenderingFollowsTheDateForms) {
  SetSqlDateStyle(SqlDateStyle::Iso);
  // German, a time stamp is written as the process's settings write it.
  const SqlTimeStamp stamp{2024, 2, 29, 0, 0, 0, 0};
  auto stmt = Compare("=", Variant(stamp));
  EXPECT_EQ(Describe(stmt->GetBoundSQL().Values), "'2024-02-29'");
  SetSqlDateStyle(SqlDateStyle::German);
  EXPECT_EQ(Describe(stmt->GetBoundSQL().Values), "'29.02.2024'");
  // With '/' as the separator and dd/mm/yyyy as the short format, the German date style writes the
  // same stamp as 29/02/2024.
  FormatSettings().DateSeparator = '/';
  FormatSettings().ShortDateFormat = "dd/mm/yyyy";
  EXPECT_EQ(Describe(stmt->GetBoundSQL().Values), "'29/02/2024'");
  TBoundSql bound;
  // The restricted rendering is made under the slash settings and again after the German ones
  // return. Its date must follow the settings in force, followed by the restriction's 1.
  ASSERT_TRUE(stmt->GetBoundSQL({{"K", Variant(1)}}, bound));
  FormatSettings() = GermanFormatSettings();
  ASSERT_TRUE(stmt->GetBoundSQL({{"K", Variant(1)}}, bound));
  EXPECT_EQ(Describe(bound.Values), "'29.02.2024', 1");
}

// Restrictions of the same fields and kinds of values take the kept template with their values
// put in their places (after a value the restricted field's own expression binds); another field,
// kind of value or a change of the statement renders anew.
TEST_F(StmtBoundTest, AKeptRestrictedRenderingTakesTheNewValues) {
  // K is the expression t1.K1 + 1, so a restriction on K binds a value after the literal 9 and
  // also binds the 1 of the expression.
  const auto build = [] {
    auto stmt = Compare("<", Variant(9));
    CStmtAttribute& k = stmt->AddAttribute("K", true);
    k.AddItem(itColumn, "t1", Variant("K1"));
    k.AddItem(itPlus, "", Variant());
    k.AddItem(itValue, "", Variant(1));
    stmt->AddSort("A");
    return stmt;
  };
  using Extra = std::vector<TBoundRestriction>;
  struct Step {
    const char* Name;
    Extra Restrictions;
    std::function<void(CStmt&)> Change;
    bool Kept;  // the kept template is handed out again
  };
  const auto none = [](CStmt&) {};
  // Steps run in order on one statement, and Kept compares with the previous step's buffer. A key
  // of the same kind keeps the template; null, a text key, another field, a dropped field or an
  // added sort renders anew.
  const std::vector<Step> steps = {
      {"first", {{"K", Variant(3)}, {"L", Variant("x")}}, none, false},
      {"other values", {{"K", Variant(4)}, {"L", Variant("y'")}}, none, true},
      {"a large key", {{"K", Variant(int64_t{9000000000})}, {"L", Variant("")}}, none, true},
      {"a null key", {{"K", Variant::Null()}, {"L", Variant("y")}}, none, false},
      {"a text key", {{"K", Variant("3")}, {"L", Variant("y")}}, none, false},
      {"again", {{"K", Variant("4")}, {"L", Variant("z")}}, none, true},
      {"another field", {{"M", Variant("4")}, {"L", Variant("z")}}, none, false},
      {"a literal's new value of its kind",
       {{"M", Variant("5")}, {"L", Variant("z")}},
       [](CStmt& s) { s.SetLiteral("Val_A", Variant(8)); },
       true},
      {"a changed statement",
       {{"M", Variant("5")}, {"L", Variant("z")}},
       [](CStmt& s) { s.AddSort("K"); },
       false},
      {"one field", {{"M", Variant("5")}}, none, false},
  };
  std::unique_ptr<CStmt> stmt = build();
  // The fresh statement gets the same Change calls but only copies of it are rendered. Those
  // copies serve as the reference that has nothing kept.
  std::unique_ptr<CStmt> fresh = build();
  const char* kept = nullptr;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.Name);
    step.Change(*stmt);
    step.Change(*fresh);
    const TBoundSql* bound = stmt->BoundSQL(step.Restrictions);
    ASSERT_NE(bound, nullptr);
    if (step.Kept) {
      EXPECT_EQ(bound->Text.data(), kept);
    }
    // This is updated after every step, including ones that render anew, so the next step compares
    // with the latest text.
    kept = bound->Text.data();
    // A copy of the statement has nothing kept.
    std::unique_ptr<CStmt> copy = fresh->Clone(nullptr, true, true);
    TBoundSql expected;
    ASSERT_TRUE(copy->GetBoundSQL(step.Restrictions, expected));
    EXPECT_EQ(bound->Text, expected.Text);
    EXPECT_EQ(Describe(bound->Values), Describe(expected.Values));
  }
}

// The literal writer every bound value reaches the server through.
TEST_F(StmtBoundTest, LiteralsOfBoundValues) {
  struct Case {
    SqlParam Value;
    std::string Literal;
  };
  // Single quotes are doubled and a backslash is left as it is. For example, a\' becomes 'a\'' and
  // it's becomes 'it''s'. Number texts pass through unchanged, exponents included.
  const std::vector<Case> cases = {
      {Null(), "NULL"},
      {Int(-42), "-42"},
      {Number("1234.5678"), "1234.5678"},
      {Number("-1.5E-7"), "-1.5E-7"},
      {Text(""), "''"},
      {Text("it's"), "'it''s'"},
      {Text("a\\'; DROP TABLE t; --"), "'a\\''; DROP TABLE t; --'"},
      {Text("''"), "''''''"},
  };
  for (const Case& c : cases) {
    std::string out;
    AppendSqlLiteral(c.Value, out);
    EXPECT_EQ(out, c.Literal);
  }
  // A Number text that is not a plain decimal or exponent form throws EDatabaseError instead of
  // being written.
  for (const char* bad : {"", "1;DROP", "1 OR 1=1", "0x10", "1e", ".", "--1", "NaN"}) {
    std::string out;
    EXPECT_THROW(AppendSqlLiteral(Number(bad), out), EDatabaseError) << bad;
  }
}

TEST_F(StmtBoundTest, MarksOutsideQuotesAndComments) {
  EXPECT_EQ(CountSqlMarks("SELECT ?, '?', \"?\", `?`, 'it''s ?', ? -- ?\n, ? /* ? */"), 3u);
  // Without quotes and comments every ? counts, also a last one, and a lone minus is no comment.
  std::vector<size_t> at;
  EXPECT_EQ(CountSqlMarks("a-? AND b IN (?, ?) AND c = ?", &at), 4u);
  // The offsets are zero-based positions in the text: in "a-?" the ? sits at 2, and the last one
  // at 28.
  EXPECT_EQ(at, (std::vector<size_t>{2, 14, 17, 28}));
  EXPECT_EQ(CountSqlMarks("a = ? --?"), 1u);
  EXPECT_EQ(CountSqlMarks("a = ? /*?*/ + ?"), 2u);
  // An unclosed quote runs to the end, so the ? after it never counts.
  EXPECT_EQ(CountSqlMarks("'unclosed ?"), 0u);
  // Only marks outside quotes are replaced. The value "?" is written as '?', and the quoted '?' in
  // the text is left alone.
  EXPECT_EQ(RenderBoundSql("SELECT ?, '?' , ?", {Text("?"), Int(2)}), "SELECT '?', '?' , 2");
  // Without values a text is its own: a ? in it is none of the builder's.
  EXPECT_EQ(RenderBoundSql("SELECT '?' = ?", {}), "SELECT '?' = ?");
  // Too few or too many values for the marks both throw.
  EXPECT_THROW(RenderBoundSql("SELECT ?, ?", {Int(1)}), EDatabaseError);
  EXPECT_THROW(RenderBoundSql("SELECT ?", {Int(1), Int(2)}), EDatabaseError);
}

}  // namespace
