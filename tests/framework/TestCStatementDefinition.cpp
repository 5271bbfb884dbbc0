// The statement builder's model: conditions and their automatic ANDs, fixed conditions, attributes,
// tables and aliases, parameters, clearing, cloning and copying.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "framework/CStatementDefinition.h"
#include "platform/base/Exceptions.h"
#include "platform/base/FormatSettings.h"
#include "tests/support/TestHelpers.h"

namespace {

class StmtModelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FormatSettings() = GermanFormatSettings();
    SetSqlDateStyle(SqlDateStyle::German);
  }

  // LuX t1 with columns A, B, C (value attributes unless selected) and literals Val_1 .. Val_3.
  static std::unique_ptr<CStmt> Base(bool selectColumns = false) {
    auto stmt = std::make_unique<CStmt>(skSelect);
    stmt->SetTable("LuX", "t1");
    for (const char* column : {"A", "B", "C"})
      stmt->AddAttribute(column, !selectColumns).AddItem(itColumn, "t1", column);
    for (int i = 1; i <= 3; ++i)
      stmt->AddAttribute("Val_" + std::to_string(i), true).AddItem(itValue, "", i);
    return stmt;
  }

  static std::vector<int> Kinds(const CStmt& stmt) {
    std::vector<int> kinds;
    for (const CStmtCondition& c : stmt.Conditions) kinds.push_back(c.Kind);
    return kinds;
  }

  static std::string Where(const CStmt& stmt) {
    return CStmt::RenderConditions(stmt.Conditions, " ");
  }
};

TEST_F(StmtModelTest, AutomaticAndParenthesesAndOr) {
  auto stmt = Base();
  stmt->AddCondition("A", "=", "Val_1");
  stmt->AddCondition("B", "=", "Val_2");
  EXPECT_EQ(Kinds(*stmt), (std::vector<int>{ckCompare, ckAnd, ckCompare}));
  EXPECT_EQ(Where(*stmt), "t1.A = 1 AND t1.B = 2");

  stmt = Base();
  stmt->AddCondition("", "", "", ckOpenParen);
  stmt->AddCondition("A", "=", "Val_1");
  stmt->AddCondition("", "", "", ckOr);
  stmt->AddCondition("B", "=", "Val_2");
  stmt->AddCondition("", "", "", ckCloseParen);
  EXPECT_EQ(Kinds(*stmt),
            (std::vector<int>{ckOpenParen, ckCompare, ckOr, ckCompare, ckCloseParen}));
  stmt->AddCondition("C", "=", "Val_3");
  stmt->AddCondition("C", "", "", ckIsNull);
  stmt->AddCondition("", "", "", ckAnd);
  stmt->AddCondition("", "", "", ckOpenParen);  // after an explicit AND: none added
  stmt->AddCondition("C", "", "", ckIsNotNull);
  stmt->AddCondition("", "", "", ckCloseParen);
  EXPECT_EQ(Where(*stmt),
            "( t1.A = 1 OR t1.B = 2 ) AND t1.C = 3 AND t1.C  IS NULL AND ( t1.C  IS NOT NULL )");
}

TEST_F(StmtModelTest, ConditionsThatAreNotAdded) {
  auto stmt = Base();
  stmt->AddCondition("A", "like", "Val_1");  // operator texts compare exactly
  stmt->AddCondition("A", "", "Val_1");      // no operator
  stmt->AddCondition("A", "=", "Missing");
  stmt->AddCondition("Missing", "=", "Val_1");
  stmt->AddCondition("", "=", "Val_1");  // only EXISTS and NOT EXISTS go without left side
  EXPECT_TRUE(stmt->Conditions.empty());
  EXPECT_FALSE(stmt->HasConditions());

  stmt->AddCondition("A", "LIKE", "Val_1");
  stmt->AddCondition("A", "NOT LIKE", "Val_1");
  EXPECT_EQ(Where(*stmt), "t1.A LIKE 1 AND t1.A NOT LIKE 1");

  // An unnamed attribute (a lone DISTINCT) never serves as a missing side.
  stmt->AddAttribute("", false).AddItem(itDistinct, "", Variant());
  stmt->AddCondition("C", "", "", ckIsNull);
  EXPECT_EQ(Where(*stmt), "t1.A LIKE 1 AND t1.A NOT LIKE 1 AND t1.C  IS NULL");
}

TEST_F(StmtModelTest, ExistsWithSubSelectOnTheRight) {
  auto stmt = Base();
  auto sub = std::make_unique<CStmt>();
  sub->SetTable("LuY", "t1a");
  stmt->AddAttribute("Stmt_Y", true).AddItem("", std::move(sub));
  stmt->AddCondition("", "NOT EXISTS", "Stmt_Y");
  stmt->AddCondition("A", "EXISTS", "Stmt_Y");  // the left side is not written for EXISTS
  ASSERT_EQ(stmt->Conditions.size(), 3u);
  EXPECT_EQ(stmt->Conditions[0].Left, nullptr);
  EXPECT_EQ(Where(*stmt),
            " NOT EXISTS \r\n(SELECT * \r\nFROM LuY t1a\r\n) AND  EXISTS \r\n"
            "(SELECT * \r\nFROM LuY t1a\r\n)");
}

// Fixed conditions and the ANDs between them survive clearing; the rest goes with its values.
TEST_F(StmtModelTest, ClearConditionsKeepsFixedOnes) {
  auto stmt = Base(true);
  stmt->AddCondition("A", "=", "Val_1", ckCompare, true);
  stmt->AddCondition("B", "=", "Val_2", ckCompare, true);
  stmt->AddCondition("C", "=", "Val_3", ckCompare, false);
  stmt->AddAttribute("Val_X", true).AddItem(itValue, "", 9);
  stmt->AddAttribute("Prm_C", true).AddItem(itParam, "", "Prm_C");
  stmt->AddSetPair("A", "Val_1");
  EXPECT_TRUE(stmt->HasFixedCondition());
  EXPECT_EQ(stmt->GetParams().Count(), 1);

  stmt->ClearConditions(false);
  EXPECT_EQ(Kinds(*stmt), (std::vector<int>{ckCompare, ckAnd, ckCompare}));
  EXPECT_TRUE(stmt->Conditions[1].Fixed);
  EXPECT_EQ(Where(*stmt), "t1.A = 1 AND t1.B = 2");
  EXPECT_TRUE(stmt->SetPairs.empty());
  EXPECT_NE(stmt->FindAttribute("Val_1"), nullptr);
  EXPECT_NE(stmt->FindAttribute("Val_2"), nullptr);
  EXPECT_EQ(stmt->FindAttribute("Val_3"), nullptr);
  EXPECT_EQ(stmt->FindAttribute("Val_X"), nullptr);
  EXPECT_EQ(stmt->FindAttribute("Prm_C"), nullptr);
  EXPECT_NE(stmt->FindAttribute("C"), nullptr);  // selected attributes stay
  EXPECT_TRUE(stmt->ParamsDirty);
  EXPECT_EQ(stmt->GetParams().Count(), 0);

  // A fixed condition after only non-fixed ones gets a non-fixed AND, which clearing removes.
  stmt = Base(true);
  stmt->AddCondition("C", "=", "Val_3");
  stmt->AddCondition("A", "=", "Val_1", ckCompare, true);
  EXPECT_FALSE(stmt->Conditions[1].Fixed);
  stmt->ClearConditions(false);
  EXPECT_EQ(Where(*stmt), "t1.A = 1");

  stmt->ClearConditions(true);
  EXPECT_TRUE(stmt->Conditions.empty());
  EXPECT_EQ(stmt->FindAttribute("Val_1"), nullptr);
  EXPECT_NE(stmt->FindAttribute("A"), nullptr);
}

// A value attribute still in use after clearing is kept, so nothing refers to a freed attribute.
TEST_F(StmtModelTest, ClearConditionsKeepsValuesStillInUse) {
  auto stmt = Base(true);
  stmt->AddAttribute("Sum_B", true).AddItem(itColumn, "t1", "B");  // sorted, never selected
  stmt->AddSort("Sum_B", 1);
  stmt->AddAttribute("Grp", true).AddItem(itColumn, "t1", "C");
  stmt->AddGroupBy("Grp");
  // Val_1 is used by a fixed condition, then by a non-fixed one.
  stmt->AddCondition("A", "=", "Val_1", ckCompare, true);
  stmt->AddCondition("B", "=", "Val_1", ckCompare, false);
  stmt->ClearConditions(false);
  EXPECT_EQ(Where(*stmt), "t1.A = 1");
  EXPECT_EQ(stmt->RenderSorts(), "t1.B desc");
  ASSERT_EQ(stmt->GroupBy.size(), 1u);
  EXPECT_EQ(stmt->GroupBy[0]->Name, "Grp");

  stmt->ClearConditions(true);
  EXPECT_EQ(stmt->RenderSorts(), "t1.B desc");
  EXPECT_EQ(stmt->FindAttribute("Val_1"), nullptr);
}

TEST_F(StmtModelTest, AttributesByName) {
  CStmt stmt;
  CStmtAttribute& upper = stmt.AddAttribute("ABC", true);
  upper.AddItem(itColumn, "t1", "ABC");
  CStmtAttribute& lower = stmt.AddAttribute("abc", false);
  EXPECT_EQ(&upper, &lower);
  EXPECT_EQ(lower.Name, "abc");
  EXPECT_FALSE(lower.IsValue);
  EXPECT_EQ(lower.Items.size(), 1u);
  EXPECT_EQ(stmt.Attributes.size(), 1u);
  EXPECT_EQ(stmt.FindAttribute("aBc"), &upper);
  EXPECT_EQ(stmt.FindAttribute("ab"), nullptr);

  // Insert values are always new.
  CStmtAttribute& first = stmt.AddInsertValue("Val_A");
  CStmtAttribute& second = stmt.AddInsertValue("Val_A");
  EXPECT_NE(&first, &second);
  EXPECT_EQ(stmt.InsertValues.size(), 2u);

  // Fixed texts replace the value passed.
  CStmtAttribute& ops = stmt.AddAttribute("Ops", false);
  const uint8_t types[] = {itPlus, itMinus, itTimes, itDivide, itOpenParen, itCloseParen,
                           itSum,  itMax,   itMin,   itCount,  itAvg,       itAllColumns};
  for (uint8_t type : types) ops.AddItem(type, "", "x");
  EXPECT_EQ(ops.Render(true), "+-*/()SUMMAXMINCOUNTAVG*");
}

TEST_F(StmtModelTest, SortsGroupBySetPairsNeedTheirAttributes) {
  auto stmt = Base(true);
  stmt->AddSort("Missing", 1);
  stmt->AddGroupBy("Missing");
  stmt->AddSetPair("A", "Missing");
  stmt->AddSetPair("Missing", "Val_1");
  EXPECT_TRUE(stmt->Sorts.empty());
  EXPECT_TRUE(stmt->GroupBy.empty());
  EXPECT_TRUE(stmt->SetPairs.empty());
  stmt->AddSort("b", 2);  // any direction but 1 is ascending
  stmt->AddSort("a", 1);
  EXPECT_EQ(stmt->RenderSorts(), "t1.B, t1.A desc");
  stmt->ClearSorts();
  EXPECT_TRUE(stmt->Sorts.empty());
}

TEST_F(StmtModelTest, QueryingFlags) {
  auto stmt = Base();
  EXPECT_FALSE(stmt->HasSelectAttribute());
  EXPECT_FALSE(stmt->HasAggregate());
  CStmtAttribute& max = stmt->AddAttribute("MaxA", true);
  max.AddItem(itMax, "", Variant());
  max.AddItem(itOpenParen, "", Variant());
  max.AddItem(itColumn, "t1", "A");
  max.AddItem(itCloseParen, "", Variant());
  EXPECT_FALSE(stmt->HasAggregate());  // value attributes do not count
  stmt->AddAttribute("MaxA", false);
  EXPECT_TRUE(stmt->HasSelectAttribute());
  EXPECT_TRUE(stmt->HasAggregate());
  stmt->AddCondition("A", "=", "Val_1");
  EXPECT_TRUE(stmt->HasConditions());
  EXPECT_FALSE(stmt->HasFixedCondition());
}

// LuX t1 joined with LuY t2 (joined with LuZ t3) and with a sub-select s1 of LuS t1s; an
// attribute's sub-select on LuQ t1q; an insert value's sub-select on LuR t1r.
std::unique_ptr<CStmt> Tables() {
  auto stmt = std::make_unique<CStmt>(skSelect);
  stmt->SetTable("LuX", "t1");
  stmt->AddJoin("LuY", jkInner, "t1", "t2", "A", "A");
  stmt->AddJoin("LuZ", jkInner, "t2", "t3", "B", "B");
  auto joinedSub = std::make_unique<CStmt>();
  joinedSub->SetTable("LuS", "t1s");
  joinedSub->AddAttribute("S", false).AddItem(itColumn, "t1s", "S");
  stmt->AddJoin(std::move(joinedSub), jkLeftOuter, "t1", "s1", "A", "S");
  auto attrSub = std::make_unique<CStmt>();
  attrSub->SetTable("LuQ", "t1q");
  stmt->AddAttribute("Stmt_Q", true).AddItem("", std::move(attrSub));
  auto insertSub = std::make_unique<CStmt>();
  insertSub->SetTable("LuR", "t1r");
  stmt->AddInsertValue("Stmt_R").AddItem("", std::move(insertSub));
  stmt->AddAttribute("A", false).AddItem(itColumn, "t1", "A");
  CStmtAttribute& expr = stmt->AddAttribute("E", false);
  expr.AddItem(itColumn, "t1", "A");
  expr.AddItem(itPlus, "", Variant());
  expr.AddItem(itColumn, "t2", "A");
  return stmt;
}

TEST_F(StmtModelTest, FindTableAndAliases) {
  auto stmt = Tables();
  for (const char* alias : {"t1", "t2", "t3", "s1"}) {
    CStmtTable* table = stmt->FindTable(alias, false);
    ASSERT_NE(table, nullptr) << alias;
    EXPECT_EQ(table->Alias, alias);
  }
  EXPECT_EQ(stmt->FindTable("T1", false), nullptr);  // aliases compare exactly
  for (const char* alias : {"t1q", "t1r"}) {
    EXPECT_EQ(stmt->FindTable(alias, false), nullptr) << alias;
    ASSERT_NE(stmt->FindTable(alias, true), nullptr) << alias;
    EXPECT_EQ(stmt->FindTable(alias, true)->Alias, alias);
  }
  // The deep search enters a sub-select main table, not a joined sub-select.
  EXPECT_EQ(stmt->FindTable("t1s", true), nullptr);
  CStmt outer;
  outer.SetTable(Tables(), "o1");
  EXPECT_EQ(outer.FindTable("t3", false), nullptr);
  ASSERT_NE(outer.FindTable("t3", true), nullptr);
  EXPECT_EQ(outer.FindTable("t3", true)->Source, "LuZ");
  EXPECT_NE(outer.FindTable("t1q", true), nullptr);

  EXPECT_EQ(stmt->GetTableAliases(), (std::vector<std::string>{"t1", "t2", "t3", "s1"}));
  EXPECT_TRUE(CStmt().GetTableAliases().empty());
}

TEST_F(StmtModelTest, GetAttributeTableAlias) {
  auto stmt = Tables();
  EXPECT_EQ(stmt->GetAttributeTableAlias("A"), "t1");
  EXPECT_EQ(stmt->GetAttributeTableAlias("E"), "");       // more than one item
  EXPECT_EQ(stmt->GetAttributeTableAlias("a"), "s1");     // names compare exactly: not found, so
                                                          // the first joined sub-select answers
  EXPECT_EQ(stmt->GetAttributeTableAlias("Stmt_R"), "");  // an insert value
  stmt->InsertValues.front()->Items.front()->TableAlias = "t9";
  EXPECT_EQ(stmt->GetAttributeTableAlias("Stmt_R"), "t9");

  // Without joined sub-selects the main table's alias answers for an unknown name.
  CStmt plain;
  plain.SetTable("LuX", "t1");
  plain.AddJoin("LuY", jkInner, "t1", "t2", "A", "A");
  EXPECT_EQ(plain.GetAttributeTableAlias("Unknown"), "t1");
  EXPECT_EQ(CStmt().GetAttributeTableAlias("Unknown"), "");
}

TEST_F(StmtModelTest, SetAliasMovesTheItems) {
  auto stmt = Tables();
  stmt->FindTable("t2", false)->SetAlias("t2b");
  EXPECT_EQ(stmt->FindAttribute("E")->Render(true), "t1.A+t2b.A");
  EXPECT_EQ(stmt->FindAttribute("A")->Render(true), "t1.A");
  EXPECT_NE(stmt->FindTable("t2b", false), nullptr);

  // A table without alias takes one without touching items.
  CStmt bare;
  bare.SetTable("LuX", "");
  bare.AddAttribute("A", false).AddItem(itColumn, "", "A");
  bare.Table->SetAlias("t1");
  EXPECT_EQ(bare.FindAttribute("A")->Render(true), "A");
  EXPECT_EQ(bare.Table->Alias, "t1");
}

TEST_F(StmtModelTest, Parameters) {
  auto sub = std::make_unique<CStmt>();
  sub->SetTable("LuY", "t1a");
  sub->AddAttribute("Prm_Sub", true).AddItem(itParam, "", "Prm_Sub");
  auto joined = std::make_unique<CStmt>();
  joined->SetTable("LuZ", "t1j");
  joined->AddAttribute("Prm_Join", true).AddItem(itParam, "", "Prm_Join");

  CStmt stmt(skInsert);
  stmt.SetTable("LuX", "t1");
  stmt.AddAttribute("Prm_B", true).AddItem(itParam, "", "Prm_B");
  CStmtAttribute& expr = stmt.AddAttribute("E", false);
  expr.AddItem(itParam, "", "Prm_A");
  expr.AddItem(itPlus, "", Variant());
  expr.AddItem("", std::move(sub));
  expr.AddItem(itParam, "", "Prm_B");
  stmt.AddInsertValue("Val_C").AddItem(itParam, "", "Prm_C");
  std::vector<std::string> names;
  for (const TParam& p : stmt.GetParams()) names.push_back(p.Name);
  EXPECT_EQ(names, (std::vector<std::string>{"Prm_B", "Prm_A", "Prm_Sub", "Prm_B", "Prm_C"}));
  EXPECT_FALSE(stmt.ParamsDirty);

  // Values stay while nothing changes; a new parameter or sub-select item rebuilds.
  stmt.GetParams().ParamByName("prm_a").Value = 5;
  EXPECT_EQ(stmt.GetParams().ParamByName("Prm_A").Value.ToInt(), 5);
  stmt.AddJoin(std::move(joined), jkInner, "t1", "j1", "A", "A");
  names.clear();
  for (const TParam& p : stmt.GetParams()) names.push_back(p.Name);
  EXPECT_EQ(names,
            (std::vector<std::string>{"Prm_B", "Prm_A", "Prm_Sub", "Prm_B", "Prm_Join", "Prm_C"}));
  EXPECT_TRUE(stmt.GetParams().ParamByName("Prm_A").Value.IsEmpty());

  // A change inside a sub-select reaches the enclosing statement.
  stmt.GetParams();
  stmt.FindAttribute("E")
      ->Items[2]
      ->SubStmt->AddAttribute("Prm_New", true)
      .AddItem(itParam, "", "Prm_New");
  EXPECT_NE(stmt.GetParams().FindParam("Prm_New"), nullptr);

  // Only an INSERT collects its insert values' parameters.
  stmt.Kind = skSelect;
  stmt.ParamsDirty = true;
  EXPECT_EQ(stmt.GetParams().FindParam("Prm_C"), nullptr);

  try {
    stmt.GetParams().ParamByName("Prm_None");
    ADD_FAILURE();
  } catch (const EDatabaseError& e) {
    EXPECT_EQ(e.Message(), "Parameter 'Prm_None' nicht gefunden");
  }
  EXPECT_THROW(stmt.GetParams()[99], EListError);

  TParams target;
  target.CreateParam("Prm_A");
  target.CreateParam("Prm_X", 1);
  target.CreateParam("prm_a");
  TParams source;
  source.CreateParam("PRM_A", 7);
  source.CreateParam("Prm_A", 8);
  target.AssignValues(source);
  EXPECT_EQ(target[0].Value.ToInt(), 7);
  EXPECT_EQ(target[1].Value.ToInt(), 1);
  EXPECT_EQ(target[2].Value.ToInt(), 7);
}

TEST_F(StmtModelTest, ResetEmptiesTheStatement) {
  auto stmt = Tables();
  stmt->AddCondition("A", "=", "A");
  stmt->AddSort("A");
  stmt->AddGroupBy("A");
  stmt->AppendUnion(Tables());
  stmt->GetParams();
  stmt->Reset();
  EXPECT_EQ(stmt->Table, nullptr);
  EXPECT_EQ(stmt->Union, nullptr);
  EXPECT_TRUE(stmt->Attributes.empty() && stmt->Conditions.empty() && stmt->Sorts.empty() &&
              stmt->GroupBy.empty() && stmt->InsertValues.empty() && stmt->SetPairs.empty());
  EXPECT_TRUE(stmt->ParamsDirty);
  EXPECT_EQ(stmt->Kind, skSelect);
}

// A statement with everything: joins (one of a sub-select), a sub-select correlated with the
// main table, conditions with explicit parentheses and OR, fixed ones, sorts, GROUP BY, a UNION.
std::unique_ptr<CStmt> Everything() {
  auto stmt = std::make_unique<CStmt>(skSelect);
  stmt->SetTable("LuPerson", "t1");
  stmt->AddJoin("LuAdresse", jkLeftOuter, "t1", "t2", "LuPersonId", "LuAdressePersId");
  auto joined = std::make_unique<CStmt>();
  joined->SetTable("LuPersKto", "t1j");
  joined->AddAttribute("KtoPersId", false).AddItem(itColumn, "t1j", "LuPersKtoPersId");
  joined->AddAttribute("Prm_Typ", true).AddItem(itParam, "", "Prm_Typ");
  joined->AddAttribute("Typ", true).AddItem(itColumn, "t1j", "LuPersKtoTyp");
  joined->AddCondition("Typ", "=", "Prm_Typ");
  stmt->AddJoin(std::move(joined), jkInner, "t1", "s1", "LuPersonId", "KtoPersId");
  stmt->AddAttribute("Id", false).AddItem(itColumn, "t1", "LuPersonId");
  stmt->AddAttribute("Ort", false).AddItem(itColumn, "t2", "LuAdresseOrt");
  stmt->AddAttribute("Val_1", true).AddItem(itValue, "", 1);
  stmt->AddAttribute("Prm_Name", true).AddItem(itParam, "", "Prm_Name");
  stmt->AddAttribute("Name", true).AddItem(itColumn, "t1", "LuPersonName");

  auto sub = std::make_unique<CStmt>();
  sub->SetTable("LuBenutzerWVL", "t1w");
  sub->AddAttribute("WvlId", false).AddItem(itColumn, "t1w", "LuBenutzerWVLId");
  sub->AddOuterRelation(stmt.get(), "t1w", "t1", "LuBenutzerWVLPersId", "LuPersonId");
  stmt->AddAttribute("Stmt_Wvl", true).AddItem("", std::move(sub));

  stmt->AddCondition("Id", ">", "Val_1", ckCompare, true);
  stmt->AddCondition("", "", "", ckOpenParen);
  stmt->AddCondition("Name", "~", "Prm_Name");
  stmt->AddCondition("", "", "", ckOr);
  stmt->AddCondition("Name", "", "", ckIsNull);
  stmt->AddCondition("", "", "", ckCloseParen);
  stmt->AddCondition("", "EXISTS", "Stmt_Wvl");
  stmt->AddSort("Ort", 1);
  stmt->AddSort("Id");
  stmt->AddGroupBy("Id");
  stmt->AddGroupBy("Ort");

  auto second = std::make_unique<CStmt>();
  second->SetTable("LuFirma", "t1");
  second->AddAttribute("Id", false).AddItem(itColumn, "t1", "LuFirmaId");
  second->AddAttribute("Ort", false).AddItem(itValue, "", "");
  stmt->AppendUnion(std::move(second));
  return stmt;
}

TEST_F(StmtModelTest, DeepCloneIsAnIndependentCopy) {
  auto source = Everything();
  const std::string expected = source->GetSQL();
  std::unique_ptr<CStmt> clone = source->Clone(nullptr, true, true);
  EXPECT_EQ(clone->GetSQL(), expected);
  EXPECT_EQ(clone->Kind, skSelect);
  EXPECT_EQ(Kinds(*clone), Kinds(*source));  // no extra AND
  for (size_t i = 0; i < clone->Conditions.size(); ++i)
    EXPECT_EQ(clone->Conditions[i].Fixed, source->Conditions[i].Fixed) << i;
  std::vector<std::string> names;
  for (const TParam& p : clone->GetParams()) names.push_back(p.Name);
  EXPECT_EQ(names, (std::vector<std::string>{"Prm_Name", "Prm_Typ"}));

  // The clone's correlation refers to the clone's own main table, found by its alias.
  const CStmt& sub = *clone->FindAttribute("Stmt_Wvl")->Items.front()->SubStmt;
  ASSERT_EQ(sub.Table->Joins.size(), 1u);
  EXPECT_TRUE(sub.Table->Joins.front()->Correlated);
  EXPECT_EQ(sub.Table->Joins.front()->JoinedTable, clone->Table.get());
  EXPECT_EQ(sub.Table->Joins.front()->OwnedTable, nullptr);

  // Changing or freeing the source leaves the clone as it was.
  source->Table->SetAlias("tx");
  source->ClearConditions(true);
  source.reset();
  EXPECT_EQ(clone->GetSQL(), expected);

  // The clone of the clone still works, and its joined tables belong to it.
  auto again = clone->Clone(nullptr, true, true);
  clone.reset();
  EXPECT_EQ(again->GetSQL(), expected);
  again->FindTable("t2", false)->SetAlias("t2x");
  EXPECT_EQ(again->FindAttribute("Ort")->Render(true), "t2x.LuAdresseOrt");
}

TEST_F(StmtModelTest, ShallowClones) {
  auto source = Everything();
  auto tablesOnly = source->Clone(nullptr, true, false);
  EXPECT_TRUE(tablesOnly->Attributes.empty());
  EXPECT_TRUE(tablesOnly->Conditions.empty());
  EXPECT_EQ(tablesOnly->Union, nullptr);
  EXPECT_EQ(tablesOnly->GetTableAliases(), (std::vector<std::string>{"t1", "t2", "s1"}));
  EXPECT_EQ(
      tablesOnly->GetSQL(),
      CrLfLines(
          {"SELECT * ",
           "FROM LuPerson t1 LEFT OUTER JOIN LuAdresse t2 ON  t1.LuPersonId=t2.LuAdressePersId"
           " INNER JOIN ",
           "(SELECT t1j.LuPersKtoPersId as KtoPersId ", "FROM LuPersKto t1j",
           "WHERE t1j.LuPersKtoTyp = :Prm_Typ", ") s1 ON  t1.LuPersonId=s1.KtoPersId", ""}));

  auto empty = source->Clone(nullptr, false, false);
  EXPECT_EQ(empty->Table, nullptr);
  EXPECT_EQ(empty->Kind, skSelect);

  // Without tables the copy takes the parts; its conditions name the target's attributes.
  CStmt target(skDelete);
  target.SetTable("LuPerson", "");
  CStmt::CopyFrom(nullptr, *source, false, target);
  EXPECT_EQ(target.Table->Alias, "");
  EXPECT_EQ(Kinds(target), Kinds(*source));
  EXPECT_EQ(target.Conditions.front().Left, target.FindAttribute("Id"));
  ASSERT_NE(target.Union, nullptr);
  EXPECT_EQ(target.Union->GetSQL(), source->Union->GetSQL());
}

// CopyFrom re-adds the conditions one by one: explicit ANDs are copied, none is added.
TEST_F(StmtModelTest, CopyFromKeepsExplicitAnds) {
  auto source = Base();
  source->AddCondition("A", "=", "Val_1");
  source->AddCondition("", "", "", ckAnd);
  source->AddCondition("", "", "", ckOpenParen);
  source->AddCondition("B", "=", "Val_2");
  source->AddCondition("", "", "", ckOr);
  source->AddCondition("C", "=", "Val_3");
  source->AddCondition("", "", "", ckCloseParen);
  const std::vector<int> kinds = Kinds(*source);
  ASSERT_EQ(kinds, (std::vector<int>{ckCompare, ckAnd, ckOpenParen, ckCompare, ckOr, ckCompare,
                                     ckCloseParen}));

  CStmt target(skUpdate);
  CStmt::CopyFrom(nullptr, *source, true, target);
  EXPECT_EQ(Kinds(target), kinds);
  EXPECT_EQ(Where(target), "t1.A = 1 AND ( t1.B = 2 OR t1.C = 3 )");
  EXPECT_EQ(target.Kind, skUpdate);
  EXPECT_EQ(target.Table->Source, "LuX");
  EXPECT_EQ(target.Table->Owner, &target);
  // UsedByFixed follows the copied conditions.
  EXPECT_FALSE(target.FindAttribute("Val_1")->UsedByFixed);

  // Copying into a statement that has tables replaces them.
  CStmt other;
  other.SetTable("LuOld", "t9");
  other.AddAttribute("Old", false);
  CStmt::CopyFrom(nullptr, *source, true, other);
  EXPECT_EQ(other.Table->Source, "LuX");
  EXPECT_EQ(other.FindAttribute("Old"), nullptr);
}

// A correlated join whose enclosing table is not in the new statement is left out of the copy.
TEST_F(StmtModelTest, CloneOfALoneCorrelatedSubSelect) {
  CStmt outer;
  outer.SetTable("LuPerson", "t1");
  CStmt sub;
  sub.SetTable("LuPersKto", "t1a");
  sub.AddOuterRelation(&outer, "t1a", "t1", "LuPersKtoPersId", "LuPersonId");
  sub.AddOuterRelation(&outer, "t1a", "t7", "X", "Y");  // no such outer table: nothing
  sub.AddOuterRelation(nullptr, "t1a", "t1", "X", "Y");
  EXPECT_EQ(sub.Table->Joins.size(), 1u);
  auto alone = sub.Clone(nullptr, true, true);
  EXPECT_TRUE(alone->Table->Joins.empty());
  auto withOuter = sub.Clone(&outer, true, true);
  ASSERT_EQ(withOuter->Table->Joins.size(), 1u);
  EXPECT_EQ(withOuter->Table->Joins.front()->JoinedTable, outer.Table.get());
  EXPECT_EQ(withOuter->GetSQL(), sub.GetSQL());
}

}  // namespace
