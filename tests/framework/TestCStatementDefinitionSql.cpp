// The statement builder's SQL text and literals: exact texts with their blanks and CR LF breaks,
// the literal forms of values (German and ISO dates), parameter inlining and LIKE wildcards.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "framework/CStatementDefinition.h"
#include "platform/base/DateTime.h"
#include "platform/base/Exceptions.h"
#include "platform/base/FormatSettings.h"
#include "tests/support/TestHelpers.h"

namespace {

// Every test starts with the German process settings and the German date style and leaves them
// so, whatever it changed.
class StmtSqlTest : public ::testing::Test {
 protected:
  // SetUp and TearDown both restore, so a test starts German even after other suites in the
  // process changed the settings, and a test that changes them (FormatValue, DateLiterals) leaves
  // nothing behind for the next.
  void SetUp() override { Restore(); }
  void TearDown() override { Restore(); }
  // Assigns a whole fresh copy of the German settings, so every field a test changed one by one
  // (decimal and thousands separators, short date format, date separator) goes back together.
  static void Restore() {
    FormatSettings() = GermanFormatSettings();
    SetSqlDateStyle(SqlDateStyle::German);
  }
};

// A column attribute of one column item.
void AddColumn(CStmt& stmt, const std::string& name, const std::string& alias, bool isValue) {
  // With isValue true the column serves conditions and SET pairs only and stays out of the select
  // list; a select whose attributes are all of that sort writes "*".
  stmt.AddAttribute(name, isValue).AddItem(itColumn, alias, name);
}

// A literal attribute: its value is written into the text as FormatValue forms it, for example 5
// as 5 and "it's" as 'it''s'. The true flag keeps it out of the select list.
void AddLiteral(CStmt& stmt, const std::string& name, const Variant& value) {
  stmt.AddAttribute(name, true).AddItem(itValue, "", value);
}

// A parameter attribute appears in the text as ":Name" and is collected by GetParams; InlineParams
// later writes its value in.
void AddParam(CStmt& stmt, const std::string& name) {
  stmt.AddAttribute(name, true).AddItem(itParam, "", name);
}

// The statement of the first examples: LuX t1, A = 5, sorted by A descending.
std::unique_ptr<CStmt> SortedSelect(bool selectA) {
  auto stmt = std::make_unique<CStmt>(skSelect);
  stmt->SetTable("LuX", "t1");
  // Passing false makes A a value attribute, so no selected attribute remains and the second text
  // case gets "SELECT *".
  AddColumn(*stmt, "A", "t1", !selectA);
  AddLiteral(*stmt, "Val_A", 5);
  // The condition pairs attributes by name: column A gives "t1.A", the literal Val_A gives "5".
  stmt->AddCondition("A", "=", "Val_A");
  // A second argument of 1 writes "desc"; 0 or none writes no direction, as the third case shows.
  stmt->AddSort("A", 1);
  return stmt;
}

// A sub-select of LuY t1a with the given selected column.
std::unique_ptr<CStmt> SubSelect(const std::string& column) {
  auto sub = std::make_unique<CStmt>(skSelect);
  sub->SetTable("LuY", "t1a");
  AddColumn(*sub, column, "t1a", false);
  return sub;
}

// Build makes a fresh statement for each case, so no case sees state left by another; Expected
// holds the whole text, blanks included.
struct TextCase {
  const char* Name;
  std::function<std::unique_ptr<CStmt>()> Build;
  std::string Expected;
};

TEST_F(StmtSqlTest, SelectTexts) {
  const std::vector<TextCase> cases = {
      {"alias, condition and descending sort", [] { return SortedSelect(true); },
       CrLfLines({"SELECT t1.A as A ", "FROM LuX t1", "WHERE t1.A = 5", "ORDER BY t1.A desc"})},
      {"no select attribute gives *", [] { return SortedSelect(false); },
       CrLfLines({"SELECT * ", "FROM LuX t1", "WHERE t1.A = 5", "ORDER BY t1.A desc"})},
      {"bare table, no conditions, ascending sorts",
       [] {
         auto s = std::make_unique<CStmt>();
         // An empty alias writes columns without a prefix, and the FROM line then ends in a blank:
         // "FROM LuX ".
         s->SetTable("LuX", "");
         AddColumn(*s, "A", "", false);
         AddColumn(*s, "B", "", false);
         s->AddSort("A");
         // "b" finds attribute B although the case differs, and the text uses the stored name:
         // "ORDER BY A, B".
         s->AddSort("b", 0);
         return s;
       },
       CrLfLines({"SELECT A as A,B as B ", "FROM LuX ", "ORDER BY A, B"})},
      {"expression, aggregate and GROUP BY",
       [] {
         auto s = std::make_unique<CStmt>();
         s->SetTable("LuX", "t1");
         AddColumn(*s, "A", "t1", false);
         CStmtAttribute& sum = s->AddAttribute("S", false);
         // The value of the aggregate item does not reach the text; only SUM and the following
         // items do, giving "SUM(t1.B*0.5)".
         sum.AddItem(itSum, "", "ignored");
         sum.AddItem(itOpenParen, "", Variant());
         sum.AddItem(itColumn, "t1", "B");
         sum.AddItem(itTimes, "", Variant());
         sum.AddItem(itValue, "", 0.5);
         sum.AddItem(itCloseParen, "", Variant());
         s->AddGroupBy("A");
         return s;
       },
       CrLfLines({"SELECT t1.A as A,SUM(t1.B*0.5) as S ", "FROM LuX t1", "GROUP BY t1.A", ""})},
      {"lone DISTINCT is followed by a blank, all columns of an alias by a comma",
       [] {
         auto s = std::make_unique<CStmt>();
         s->SetTable("LuX", "t1");
         // A DISTINCT item and an all-columns item write no "as" name; the raw item is written as
         // it stands and gets "as R".
         s->AddAttribute("D", false).AddItem(itDistinct, "", Variant());
         s->AddAttribute("All", false).AddItem(itAllColumns, "t1", Variant());
         AddColumn(*s, "A", "t1", false);
         CStmtAttribute& raw = s->AddAttribute("R", false);
         raw.AddItem(itRaw, "", "COALESCE(t1.B, 0)");
         return s;
       },
       CrLfLines({"SELECT DISTINCT t1.*,t1.A as A,COALESCE(t1.B, 0) as R ", "FROM LuX t1", ""})},
      {"joins: a join of a joined table nests inside it, pairs of arrays and kinds",
       [] {
         auto s = std::make_unique<CStmt>();
         s->SetTable("LuX", "t1");
         AddColumn(*s, "A", "t1", false);
         // From alias t1 to the new alias t2; single field names pair as "t1.A=t2.B" after "ON ".
         s->AddJoin("LuY", jkInner, "t1", "t2", "A", "B");
         // The pair "D" and "2|0" writes "t2.D=0": a field prefixed "2|" is written bare, without
         // an alias. The third pair, 7 and "F", appears nowhere in the expected text.
         s->AddJoin("LuZ", jkLeftOuter, "t2", "t3", Variant::Array({"C", "D", 7}),
                    Variant::Array({"E", "2|0", "F"}));
         // Kind 5 is written INNER JOIN here, and "2|t1.A+1" gives the bare expression "t1.A+1".
         s->AddJoin("LuW", 5, "t1", "t4", "2|t1.A+1", "G");
         s->AddJoin("LuV", jkInner, "t9", "t5", "A", "A");  // no table t9: nothing
         return s;
       },
       CrLfLines(
           {"SELECT t1.A as A ",
            "FROM LuX t1 INNER JOIN LuY t2 LEFT OUTER JOIN LuZ t3 ON  t2.C=t3.E AND t2.D=0 ON  "
            "t1.A=t2.B INNER JOIN LuW t4 ON  t1.A+1=t4.G",
            ""})},
      {"join field lists that pair nothing",
       [] {
         auto s = std::make_unique<CStmt>();
         s->SetTable("LuX", "t1");
         // Lists of two and one names, an empty name, and a list against a single name each leave
         // the ON empty, yet the join itself is still written.
         s->AddJoin("LuY", jkInner, "t1", "t2", Variant::Array({"A", "B"}), Variant::Array({"A"}));
         s->AddJoin("LuZ", jkInner, "t1", "t3", "", "A");
         s->AddJoin("LuW", jkInner, "t1", "t4", Variant::Array({"A"}), "A");
         return s;
       },
       CrLfLines({"SELECT * ",
                  "FROM LuX t1 INNER JOIN LuY t2 ON  INNER JOIN LuZ t3 ON  INNER JOIN "
                  "LuW t4 ON ",
                  ""})},
      {"sub-select as main table and as joined table",
       [] {
         auto s = std::make_unique<CStmt>();
         // A sub-select as table is written in parentheses on its own lines, keeping its own alias
         // t1a inside.
         s->SetTable(SubSelect("X"), "s1");
         AddColumn(*s, "X", "s1", false);
         s->AddJoin(SubSelect("Y"), jkInner, "s1", "s2", "X", "Y");
         return s;
       },
       CrLfLines({"SELECT s1.X as X ", "FROM ", "(SELECT t1a.X as X ", "FROM LuY t1a",
                  ") s1 INNER JOIN ", "(SELECT t1a.Y as Y ", "FROM LuY t1a", ") s2 ON  s1.X=s2.Y",
                  ""})},
      {"operators: LIKE by ~, NOT LIKE by !~, IN with a parenthesised list, IS NOT NULL",
       [] {
         auto s = std::make_unique<CStmt>();
         s->SetTable("LuX", "t1");
         AddColumn(*s, "A", "t1", true);
         AddColumn(*s, "B", "t1", true);
         AddColumn(*s, "C", "t1", true);
         AddLiteral(*s, "Val_A", "M%");
         CStmtAttribute& list = s->AddAttribute("Val_B", true);
         list.AddItem(itOpenParen, "", Variant());
         list.AddItem(itValue, "", Variant::Array({1, 2, "a"}));
         list.AddItem(itCloseParen, "", Variant());
         // "~" is written LIKE and "!~" NOT LIKE; the literal 'M%' is passed through unchanged.
         s->AddCondition("A", "~", "Val_A");
         s->AddCondition("A", "!~", "Val_A");
         s->AddCondition("B", "NOT IN", "Val_B");
         // A null test needs no operator or value; an empty operator leaves two blanks before "IS
         // NOT NULL".
         s->AddCondition("C", "", "", ckIsNotNull);
         return s;
       },
       CrLfLines(
           {"SELECT * ", "FROM LuX t1",
            "WHERE t1.A LIKE 'M%' AND t1.A NOT LIKE 'M%' AND t1.B NOT IN (1, 2, 'a') AND t1.C  "
            "IS NOT NULL",
            ""})},
      {"UNION chain",
       [] {
         auto s = SubSelect("X");
         // Each appended statement is written after a "UNION" line; its own sort stays with it, so
         // ORDER BY closes the whole text.
         s->AppendUnion(SubSelect("Y"));
         auto third = SubSelect("Z");
         third->AddSort("Z");
         s->AppendUnion(std::move(third));
         return s;
       },
       CrLfLines({"SELECT t1a.X as X ", "FROM LuY t1a", "", "UNION", "SELECT t1a.Y as Y ",
                  "FROM LuY t1a", "", "UNION", "SELECT t1a.Z as Z ", "FROM LuY t1a",
                  "ORDER BY t1a.Z"})},
  };
  for (const TextCase& c : cases) {
    EXPECT_EQ(c.Build()->GetSQL(), c.Expected) << c.Name;
  }
}

// The correlation pairs of an EXISTS sub-select open its WHERE, before its own conditions.
TEST_F(StmtSqlTest, CorrelatedExists) {
  CStmt outer(skSelect);
  outer.SetTable("LuPerson", "t1");
  AddColumn(outer, "LuPersonId", "t1", false);

  auto sub = std::make_unique<CStmt>(skSelect);
  sub->SetTable("LuPersKto", "t1a");
  AddColumn(*sub, "LuPersKtoId", "t1a", false);
  AddColumn(*sub, "LuPersKtoTyp", "t1a", true);
  AddLiteral(*sub, "Val_Typ", 3);
  sub->AddCondition("LuPersKtoTyp", "=", "Val_Typ");
  // Pairs each inner field with the outer field at the same place: LuPersKtoPersId with LuPersonId
  // gives "t1a.LuPersKtoPersId=t1.LuPersonId", and the bare pair "2|1" with "2|1" gives "1=1".
  // They come before the sub-select's own condition, joined by AND.
  sub->AddOuterRelation(&outer, "t1a", "t1", Variant::Array({"LuPersKtoPersId", "2|1"}),
                        Variant::Array({"LuPersonId", "2|1"}));
  // The sub-select's text is taken here because it is moved into the outer statement below; the
  // moved-from pointer is empty afterwards.
  const std::string subText =
      CrLfLines({"SELECT t1a.LuPersKtoId as LuPersKtoId ", "FROM LuPersKto t1a",
                 "WHERE   t1a.LuPersKtoPersId=t1.LuPersonId AND 1=1 AND "
                 "t1a.LuPersKtoTyp = 3",
                 ""});
  EXPECT_EQ(sub->GetSQL(), subText);

  // The attribute takes ownership of the sub-select, which is written inside parentheses wherever
  // the attribute appears.
  outer.AddAttribute("Stmt_Kto", true).AddItem("", std::move(sub));
  // An EXISTS condition with an empty field writes just "EXISTS " and the sub-select's text after
  // it.
  outer.AddCondition("", "EXISTS", "Stmt_Kto");
  EXPECT_EQ(outer.GetSQL(), CrLfLines({"SELECT t1.LuPersonId as LuPersonId ", "FROM LuPerson t1",
                                       "WHERE  EXISTS ", "(" + subText + ")", ""}));

  // Without own conditions the pairs alone form the WHERE.
  CStmt bare(skSelect);
  bare.SetTable("LuPersKto", "t1a");
  // Single names instead of arrays make one pair.
  bare.AddOuterRelation(&outer, "t1a", "t1", "LuPersKtoPersId", "LuPersonId");
  EXPECT_EQ(bare.GetSQL(), CrLfLines({"SELECT * ", "FROM LuPersKto t1a",
                                      "WHERE   t1a.LuPersKtoPersId=t1.LuPersonId", ""}));
}

TEST_F(StmtSqlTest, WriteTexts) {
  const std::vector<TextCase> cases = {
      {"UPDATE with SET pairs, old value parameter and IS NULL",
       [] {
         auto s = std::make_unique<CStmt>(skUpdate);
         s->SetTable("LuX", "");
         // The columns have no alias, so SET and WHERE name them bare.
         for (const char* column : {"A", "B", "Id", "C"}) AddColumn(*s, column, "", false);
         AddLiteral(*s, "Val_A", 5);
         // A Null literal in a SET pair is written NULL.
         AddLiteral(*s, "Val_B", Variant::Null());
         AddParam(*s, "PrmOld_Id");
         s->AddSetPair("A", "Val_A");
         s->AddSetPair("B", "Val_B");
         s->AddCondition("Id", "=", "PrmOld_Id");
         s->AddCondition("C", "", "", ckIsNull);
         return s;
       },
       CrLfLines({"UPDATE LuX", "SET A = 5, B = NULL", "WHERE Id = :PrmOld_Id AND C  IS NULL"})},
      {"UPDATE without conditions",
       [] {
         auto s = std::make_unique<CStmt>(skUpdate);
         s->SetTable("LuX", "");
         AddColumn(*s, "A", "", false);
         AddLiteral(*s, "Val_A", "x");
         s->AddSetPair("A", "Val_A");
         return s;
       },
       CrLfLines({"UPDATE LuX", "SET A = 'x'", ""})},
      {"INSERT with VALUES",
       [] {
         auto s = std::make_unique<CStmt>(skInsert);
         s->SetTable("LuX", "");
         AddColumn(*s, "A", "", false);
         AddColumn(*s, "B", "", false);
         // AddInsertValue returns the attribute to fill; its values follow the listed columns in
         // order, after "VALUES( ".
         s->AddInsertValue("Val_A").AddItem(itValue, "", 5);
         s->AddInsertValue("Val_B").AddItem(itValue, "", "it's");
         return s;
       },
       CrLfLines({"INSERT INTO LuX(A,B)", "VALUES( 5,'it''s')"})},
      {"INSERT ... SELECT",
       [] {
         auto s = std::make_unique<CStmt>(skInsert);
         s->SetTable("LuX", "");
         AddColumn(*s, "A", "", false);
         // A sub-select as the insert value replaces VALUES with the SELECT text on the following
         // lines.
         s->AddInsertValue("Stmt_Src").AddItem("", SubSelect("A"));
         return s;
       },
       CrLfLines({"INSERT INTO LuX(A)", " ", "SELECT t1a.A as A ", "FROM LuY t1a", ""})},
      {"DELETE",
       [] {
         auto s = std::make_unique<CStmt>(skDelete);
         s->SetTable("LuX", "");
         AddColumn(*s, "Id", "", false);
         AddLiteral(*s, "Val_Id", 7);
         s->AddCondition("Id", "=", "Val_Id");
         return s;
       },
       CrLfLines({"DELETE FROM LuX", "WHERE Id = 7"})},
      {"DELETE without conditions",
       [] {
         auto s = std::make_unique<CStmt>(skDelete);
         s->SetTable("LuX", "");
         return s;
       },
       CrLfLines({"DELETE FROM LuX", ""})},
      {"unknown kind gives no text",
       [] {
         // A kind that none of the texts above covers gives an empty text rather than an error.
         auto s = std::make_unique<CStmt>(4);
         s->SetTable("LuX", "");
         return s;
       },
       ""},
  };
  for (const TextCase& c : cases) {
    EXPECT_EQ(c.Build()->GetSQL(), c.Expected) << c.Name;
  }
}

TEST_F(StmtSqlTest, UpdateWithInlinedOldValue) {
  CStmt stmt(skUpdate);
  stmt.SetTable("LuX", "");
  for (const char* column : {"A", "Id", "C"}) AddColumn(stmt, column, "", false);
  AddLiteral(stmt, "Val_A", 5);
  AddParam(stmt, "PrmOld_Id");
  stmt.AddSetPair("A", "Val_A");
  stmt.AddCondition("Id", "=", "PrmOld_Id");
  stmt.AddCondition("C", "", "", ckIsNull);
  // Only the parameter item becomes a parameter; the literal Val_A does not, hence a count of one.
  TParams& params = stmt.GetParams();
  ASSERT_EQ(params.Count(), 1);
  params.ParamByName("PrmOld_Id").Value = 7;
  std::string sql = stmt.GetSQL();
  // GetSQL leaves ":PrmOld_Id" in the text; only InlineParams writes the value 7.
  CStmt::InlineParams(params, sql);
  EXPECT_EQ(sql, CrLfLines({"UPDATE LuX", "SET A = 5", "WHERE Id = 7 AND C  IS NULL"}));
}

TEST_F(StmtSqlTest, TableCountErrors) {
  struct ErrorCase {
    uint8_t Kind;
    bool WithTable;
    const char* Message;
  };
  const ErrorCase cases[] = {
      {skSelect, false, "NO TABLE IN STATEMENT - ADD A TABLE BEFORE EXECUTE"},
      {skUpdate, false,
       "NO OR MORE THAN ONE TABLE - IF THE STATEMENT SHOULD HAVE MORE TABLES USE A VIEW"},
      {skUpdate, true,
       "NO OR MORE THAN ONE TABLE - IF THE STATEMENT SHOULD HAVE MORE TABLES USE A VIEW"},
      {skInsert, false, "NO OR MORE THAN ONE TABLE"},
      {skInsert, true, "NO OR MORE THAN ONE TABLE"},
      {skDelete, false, "NO OR MORE THAN ONE TABLE"},
      {skDelete, true, "NO OR MORE THAN ONE TABLE"},
  };
  for (const ErrorCase& c : cases) {
    CStmt stmt(c.Kind);
    if (c.WithTable) {
      stmt.SetTable("LuX", "t1");
      // The join adds a second table, which UPDATE, INSERT and DELETE refuse just as they refuse
      // none.
      stmt.AddJoin("LuY", jkInner, "t1", "t2", "A", "A");
    }
    try {
      (void)stmt.GetSQL();
      // Reached only when GetSQL returned without throwing.
      ADD_FAILURE() << "no exception for kind " << int(c.Kind);
    } catch (const EPlain& e) {
      // The message must match exactly, since it differs between kinds.
      EXPECT_EQ(e.Message(), c.Message) << "kind " << int(c.Kind);
    }
  }
  // A sub-select without table fails the enclosing statement too.
  CStmt outer(skSelect);
  outer.SetTable("LuX", "t1");
  // The sub-select has no table, and writing it inside the outer text throws from the outer
  // GetSQL.
  outer.AddAttribute("Stmt_X", false).AddItem("", std::make_unique<CStmt>());
  EXPECT_THROW((void)outer.GetSQL(), EPlain);
}

struct ValueCase {
  const char* Name;
  Variant Value;
  std::string Expected;
};

// The Currency case shows the stored integer scaled by 10000: 12345000 gives 1234.5. Text is
// always quoted, with inner quotes doubled, even when it reads as a number; array items are joined
// by ", " and an empty array gives an empty text.
TEST_F(StmtSqlTest, FormatValue) {
  const ValueCase cases[] = {
      {"Null", Variant::Null(), "NULL"},
      {"Empty", Variant(), "NULL"},
      {"integer", Variant(int32_t{-42}), "-42"},
      {"64-bit integer", Variant(int64_t{9000000000}), "9000000000"},
      {"double with German settings", Variant(1234.5), "1234.5"},
      {"negative fraction", Variant(-0.25), "-0.25"},
      {"currency", Variant(Currency{12345000}), "1234.5"},
      {"BCD keeps its scale", Variant(Bcd::Parse("1234.50")), "1234.50"},
      {"text with a quote", Variant("O'Brien"), "'O''Brien'"},
      {"empty text", Variant(""), "''"},
      {"text that looks like a number", Variant("007"), "'007'"},
      {"array", Variant::Array({1, 2, "a"}), "1, 2, 'a'"},
      {"array with Null and a double", Variant::Array({Variant::Null(), 0.5}), "NULL, 0.5"},
      {"empty array", Variant::Array({}), ""},
  };
  for (const ValueCase& c : cases) {
    EXPECT_EQ(CStmt::FormatValue(c.Value), c.Expected) << c.Name;
  }
  // The decimal comma of the process's settings never reaches the text, nor does a thousands
  // separator.
  FormatSettings().DecimalSeparator = ',';
  FormatSettings().ThousandSeparator = '.';
  EXPECT_EQ(CStmt::FormatValue(Variant(1234567.125)), "1234567.125");
  EXPECT_EQ(CStmt::FormatValue(Variant(Bcd::Parse("-1234567.01"))), "-1234567.01");
}

// Dates in the German form (SQL Server) and the ISO form (MariaDB).
TEST_F(StmtSqlTest, DateLiterals) {
  struct DateCase {
    const char* Name;
    Variant Value;
    std::string German;
    std::string Iso;
  };
  // Fields run year, month, day, hour, minute, second, fraction; the third stamp has only a
  // fraction set.
  SqlTimeStamp stamp{2009, 12, 31, 14, 30, 0, 0};
  SqlTimeStamp stampDate{2009, 12, 31, 0, 0, 0, 0};
  SqlTimeStamp stampFraction{2009, 1, 2, 0, 0, 0, 500};
  const DateCase cases[] = {
      {"date", Variant::FromDateTime(EncodeDate(2009, 12, 31)), "'31.12.2009'", "'2009-12-31'"},
      {"date and time", Variant::FromDateTime(EncodeDateTime(2009, 12, 31, 14, 30, 0, 0)),
       "'31.12.2009 14:30:00'", "'2009-12-31 14:30:00'"},
      {"time alone", Variant::FromDateTime(EncodeTime(14, 30, 0, 0)), "'14:30:00'", "'14:30:00'"},
      {"early date", Variant::FromDateTime(EncodeDateTime(812, 3, 4, 5, 6, 7, 0)),
       "'04.03.0812 05:06:07'", "'0812-03-04 05:06:07'"},
      {"time stamp", Variant(stamp), "'31.12.2009 14:30:00'", "'2009-12-31 14:30:00'"},
      {"time stamp at midnight", Variant(stampDate), "'31.12.2009'", "'2009-12-31'"},
      {"time stamp with fractions only", Variant(stampFraction), "'02.01.2009 00:00:00'",
       "'2009-01-02 00:00:00'"},
      {"array of dates", Variant::Array({Variant::FromDateTime(EncodeDate(2009, 1, 2)), stamp}),
       "'02.01.2009', '31.12.2009 14:30:00'", "'2009-01-02', '2009-12-31 14:30:00'"},
  };
  for (const DateCase& c : cases) {
    // The style is set again before each call, since FormatValue reads the style that is current
    // when it runs.
    SetSqlDateStyle(SqlDateStyle::German);
    EXPECT_EQ(CStmt::FormatValue(c.Value), c.German) << c.Name;
    SetSqlDateStyle(SqlDateStyle::Iso);
    EXPECT_EQ(CStmt::FormatValue(c.Value), c.Iso) << c.Name;
  }

  // German: a time stamp follows the process's settings, a date-time the user default locale.
  // ISO ignores both.
  FormatSettings().ShortDateFormat = "yyyy/mm/dd";
  FormatSettings().DateSeparator = '-';
  const Variant dateTime = Variant::FromDateTime(EncodeDate(2009, 12, 31));
  SetSqlDateStyle(SqlDateStyle::German);
  EXPECT_EQ(CStmt::FormatValue(Variant(stampDate)), "'2009-12-31'");
  EXPECT_EQ(CStmt::FormatValue(dateTime), "'31.12.2009'");
  SetSqlDateStyle(SqlDateStyle::Iso);
  EXPECT_EQ(CStmt::FormatValue(Variant(stampDate)), "'2009-12-31'");
  EXPECT_EQ(CStmt::FormatValue(dateTime), "'2009-12-31'");
}

// A date reaches the statement as a value, in the driver's form, as literal item and as parameter.
TEST_F(StmtSqlTest, DatesInStatements) {
  CStmt stmt(skSelect);
  stmt.SetTable("LuBaUmsatz", "t1");
  AddColumn(stmt, "LuBaUmsatzDatum", "t1", false);
  // The literal is formatted each time GetSQL runs, so it follows whichever style is current then.
  AddLiteral(stmt, "Val_Von", Variant::FromDateTime(EncodeDate(2009, 1, 1)));
  AddParam(stmt, "Prm_Bis");
  stmt.AddCondition("LuBaUmsatzDatum", ">=", "Val_Von");
  stmt.AddCondition("LuBaUmsatzDatum", "<", "Prm_Bis");
  // The parameter is formatted only when InlineParams writes it in.
  stmt.GetParams().ParamByName("Prm_Bis").Value =
      Variant::FromDateTime(EncodeDateTime(2009, 12, 31, 14, 30, 0, 0));

  const struct {
    SqlDateStyle Style;
    std::string Where;
  } styles[] = {
      {SqlDateStyle::German,
       "WHERE t1.LuBaUmsatzDatum >= '01.01.2009' AND t1.LuBaUmsatzDatum < '31.12.2009 14:30:00'"},
      {SqlDateStyle::Iso,
       "WHERE t1.LuBaUmsatzDatum >= '2009-01-01' AND t1.LuBaUmsatzDatum < '2009-12-31 14:30:00'"},
  };
  for (const auto& s : styles) {
    SetSqlDateStyle(s.Style);
    // GetSQL runs inside the loop after the style is set; text taken before the change would keep
    // the old date form.
    std::string sql = stmt.GetSQL();
    CStmt::InlineParams(stmt.GetParams(), sql);
    EXPECT_EQ(sql, CrLfLines({"SELECT t1.LuBaUmsatzDatum as LuBaUmsatzDatum ", "FROM LuBaUmsatz t1",
                              s.Where, ""}));
  }
}

TEST_F(StmtSqlTest, InlineParams) {
  TParams params;
  params.CreateParam("Prm_A", 1);
  params.CreateParam("Prm_AB", 2);
  params.CreateParam("Prm_Name", "O'Brien");
  params.CreateParam("Prm_Null", Variant::Null());
  // A later namesake never replaces the value found for the earlier one.
  params.CreateParam("Prm_A", 99);  // a repeated name: the first one wins

  const struct {
    std::string Sql;
    std::string Expected;
  } cases[] = {
      {"X = :Prm_AB", "X = 2"},
      {"X = :Prm_A", "X = 1"},
      {"X = :Prm_A AND Y = :Prm_A", "X = 1 AND Y = 1"},
      {"(:Prm_A,:Prm_AB;:Prm_A)", "(1,2;1)"},
      {"X = :Prm_A\r\nY = :Prm_A\n", "X = 1\r\nY = 1\n"},
      {"X = :Prm_Ax", "X = :Prm_Ax"},  // no delimiter after the name
      {"X = :prm_a", "X = :prm_a"},    // names compare case-sensitively
      {"X = :Prm_Unknown", "X = :Prm_Unknown"},
      {"X = :Prm_Name", "X = 'O''Brien'"},
      {"X IS :Prm_Null", "X IS NULL"},
      {"::Prm_A", ":1"},
      {":", ":"},
      {"", ""},
      // Quoted text is never scanned: a value that reads like a reference stays as it is.
      {"A = 'x :Prm_A y' AND B = :Prm_A", "A = 'x :Prm_A y' AND B = 1"},
      {"A = 'it''s :Prm_A ' AND B = :Prm_AB", "A = 'it''s :Prm_A ' AND B = 2"},
      {"A = '14:30:00', B = :Prm_A", "A = '14:30:00', B = 1"},
  };
  for (const auto& c : cases) {
    std::string sql = c.Sql;
    CStmt::InlineParams(params, sql);
    EXPECT_EQ(sql, c.Expected) << c.Sql;
  }
}

// A text value that contains a parameter reference must not open its literal to the value of
// another parameter.
TEST_F(StmtSqlTest, InlineParamsLeavesTextValuesAlone) {
  CStmt stmt(skUpdate);
  stmt.SetTable("LuX", "");
  AddColumn(stmt, "Note", "", false);
  AddColumn(stmt, "Id", "", false);
  // The literal's text contains a reference that stays untouched, because quoted text is not
  // scanned.
  AddLiteral(stmt, "Val_Note", "see :PrmOld_Id ");
  AddParam(stmt, "PrmOld_Id");
  stmt.AddSetPair("Note", "Val_Note");
  stmt.AddCondition("Id", "=", "PrmOld_Id");
  // The quotes in the value are doubled when it is written in, so the whole value remains one
  // literal: 'x'' OR ''a''=''a'.
  stmt.GetParams().ParamByName("PrmOld_Id").Value = "x' OR 'a'='a";
  std::string sql = stmt.GetSQL();
  CStmt::InlineParams(stmt.GetParams(), sql);
  EXPECT_EQ(sql, CrLfLines({"UPDATE LuX", "SET Note = 'see :PrmOld_Id '",
                            "WHERE Id = 'x'' OR ''a''=''a'"}));
}

// Only a star at the start and one at the end become %; a star inside stays, so "***" gives "%*%",
// while "**" turns both into %.
TEST_F(StmtSqlTest, WildcardToLike) {
  const struct {
    std::string Text;
    std::string Expected;
  } cases[] = {
      {"*Meier*", "%Meier%"}, {"Meier*", "Meier%"}, {"*", "%"}, {"**", "%%"},
      {"Me*er", "Me*er"},     {"Meier", "Meier"},   {"", ""},   {"***", "%*%"},
  };
  for (const auto& c : cases) {
    std::string text = c.Text;
    CStmt::WildcardToLike(text);
    EXPECT_EQ(text, c.Expected) << c.Text;
  }
}

// A comparison with a literal in one call: the same text as a literal and a condition added apart,
// a second comparison of the same field keeps the first one's value, and a statement asked again
// after clearing takes the new value.
TEST_F(StmtSqlTest, LiteralConditions) {
  auto stmt = std::make_unique<CStmt>(skSelect);
  stmt->SetTable("LuX", "t1");
  AddColumn(*stmt, "A", "t1", false);
  AddColumn(*stmt, "D", "t1", true);
  // The literal gets the name Val_ plus the field; the last argument true makes the condition
  // fixed, as ckCompare with true does below.
  stmt->AddLiteralCondition("A", "=", Variant("x'y"), true);
  stmt->AddLiteralCondition("D", ">=", Variant::FromDateTime(EncodeDate(2024, 1, 1)));
  // A second literal on the same field is named Val_D_2, so the first keeps its value.
  stmt->AddLiteralCondition("D", "<", Variant::FromDateTime(EncodeDate(2025, 1, 1)));
  const std::string range = CrLfLines({"SELECT t1.A as A ", "FROM LuX t1",
                                       "WHERE t1.A = 'x''y' AND t1.D >= '01.01.2024' AND "
                                       "t1.D < '01.01.2025'",
                                       ""});
  EXPECT_EQ(stmt->GetSQL(), range);
  EXPECT_NE(stmt->FindAttribute("Val_A"), nullptr);
  EXPECT_NE(stmt->FindAttribute("Val_D_2"), nullptr);

  auto pairs = std::make_unique<CStmt>(skSelect);
  pairs->SetTable("LuX", "t1");
  AddColumn(*pairs, "A", "t1", false);
  AddColumn(*pairs, "D", "t1", true);
  // Explicit names give the same text, since literal names never reach it.
  pairs->SetLiteral("Val_A", Variant("x'y"));
  pairs->AddCondition("A", "=", "Val_A", ckCompare, true);
  pairs->SetLiteral("Val_From", Variant::FromDateTime(EncodeDate(2024, 1, 1)));
  pairs->AddCondition("D", ">=", "Val_From");
  pairs->SetLiteral("Val_To", Variant::FromDateTime(EncodeDate(2025, 1, 1)));
  pairs->AddCondition("D", "<", "Val_To");
  EXPECT_EQ(pairs->GetSQL(), range);

  // The fixed comparison stays; asked again (its condition column added anew, as clearing dropped
  // it), the field takes a literal of the first name again.
  stmt->ClearConditions(false);
  AddColumn(*stmt, "D", "t1", true);
  // With no Val_D left, the new literal takes that name again, not Val_D_2.
  stmt->AddLiteralCondition("D", "=", Variant(7));
  EXPECT_EQ(stmt->GetSQL(), CrLfLines({"SELECT t1.A as A ", "FROM LuX t1",
                                       "WHERE t1.A = 'x''y' AND t1.D = 7", ""}));
  EXPECT_NE(stmt->FindAttribute("Val_D"), nullptr);
  EXPECT_EQ(stmt->FindAttribute("Val_D_2"), nullptr);

  // A missing field adds nothing but counts as left out, as AddCondition counts it.
  stmt->AddLiteralCondition("Missing", "=", Variant(1));
  EXPECT_EQ(stmt->DroppedConditions, 1);
}

}  // namespace
