// The statement builder's lookups by name at every size: attributes found ignoring case (also the
// Latin-1 capitals) while they are added, cleared and cloned; parameters that take values from
// namesakes; references ":Name" written in as literals. A few and many entries are looked up in
// different ways, so each case runs with both.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "framework/CStatementDefinition.h"
#include "platform/base/FormatSettings.h"

namespace {

// Parameters that no case names, so that a collection holds many.
void AddFillers(TParams& params, int count) {
  for (int i = 0; i < count; ++i) params.CreateParam("Fill_" + std::to_string(i), -i);
}

constexpr int kFew = 0;
constexpr int kMany = 40;

TEST(StmtLookupTest, InlineParamsAtEverySize) {
  const struct {
    std::string Sql;
    std::string Expected;
  } cases[] = {
      {"X = :Prm_AB AND Y = :Prm_A", "X = 2 AND Y = 1"},
      {"X = :Prm_A AND Y = :Prm_A", "X = 1 AND Y = 1"},  // repeated; the first namesake
      {"(:Prm_A,:Prm_AB;:Prm_A)", "(1,2;1)"},
      {"X = :Prm_A\r\nY = :Prm_AB\n", "X = 1\r\nY = 2\n"},
      {"X = :Prm_Ax", "X = :Prm_Ax"},
      {"X = :Prm_", "X = :Prm_"},
      {"X = :prm_a", "X = :prm_a"},
      {"X = :Prm_Unknown, Y = :Prm_A", "X = :Prm_Unknown, Y = 1"},
      {"X = :Prm_Name", "X = 'O''Brien'"},
      {"X IS :Prm_Null", "X IS NULL"},
      {"::Prm_A", ":1"},
      {":Prm_A:Prm_AB ", ":Prm_A2 "},
      {"A = ':Prm_A' AND B = :Prm_AB", "A = ':Prm_A' AND B = 2"},
      {"A = 'it''s :Prm_A ' AND B = :Fill_3", "A = 'it''s :Prm_A ' AND B = -3"},
      {"A = 'open :Prm_A", "A = 'open :Prm_A"},
      {":", ":"},
      {"", ""},
  };
  for (const int fillers : {kFew, kMany}) {
    TParams params;
    params.CreateParam("Prm_A", 1);
    params.CreateParam("Prm_AB", 2);
    params.CreateParam("Prm_Name", "O'Brien");
    params.CreateParam("Prm_Null", Variant::Null());
    AddFillers(params, fillers == kFew ? 4 : fillers);
    params.CreateParam("Prm_A", 99);
    for (const auto& c : cases) {
      std::string sql = c.Sql;
      CStmt::InlineParams(params, sql);
      EXPECT_EQ(sql, c.Expected) << c.Sql << " with " << params.Count() << " parameters";
    }
  }
}

// A name may hold a character that ends a reference (a blank, a comma, a parenthesis): the first
// parameter whose name the text after the colon starts with, followed by such a character or the
// end, is written in.
TEST(StmtLookupTest, InlineParamsWithNamesThatHoldAnEnd) {
  const struct {
    std::vector<std::string> Names;  // valued 1, 2, ... in this order
    std::string Sql;
    std::string Expected;
  } cases[] = {
      {{"Prm_A", "Prm_A B"}, "X = :Prm_A B", "X = 1 B"},
      {{"Prm_A B", "Prm_A"}, "X = :Prm_A B", "X = 1"},
      {{"Prm_A B", "Prm_A"}, "X = :Prm_A C", "X = 2 C"},
      {{"Prm_A,B"}, "(:Prm_A,B)", "(1)"},
      {{"Prm_A,B"}, "(:Prm_A,C)", "(:Prm_A,C)"},
  };
  for (const int fillers : {kFew, kMany}) {
    for (const auto& c : cases) {
      TParams params;
      for (size_t i = 0; i < c.Names.size(); ++i)
        params.CreateParam(c.Names[i], static_cast<int32_t>(i + 1));
      AddFillers(params, fillers);
      std::string sql = c.Sql;
      CStmt::InlineParams(params, sql);
      EXPECT_EQ(sql, c.Expected) << c.Sql << " with " << params.Count() << " parameters";
    }
  }
}

// A parameter named by an empty name is written in at a colon that a reference's end follows.
TEST(StmtLookupTest, InlineParamsEmptyName) {
  for (const int fillers : {kFew, kMany}) {
    TParams params;
    AddFillers(params, fillers);
    params.CreateParam("", 7);
    params.CreateParam("Prm_A", 8);
    std::string sql = "(:,:)x: AND Y = :Prm_A :";
    CStmt::InlineParams(params, sql);
    EXPECT_EQ(sql, "(7,7)x7 AND Y = 8 7") << fillers;
  }
}

TEST(StmtLookupTest, AssignValuesAtEverySize) {
  for (const int fillers : {kFew, kMany}) {
    TParams target;
    target.CreateParam("Prm_A");
    target.CreateParam("Prm_X", 1);
    target.CreateParam("prm_a");
    target.CreateParam("LuGRÖßE");
    TParams source;
    AddFillers(source, fillers);
    source.CreateParam("PRM_A", 7);
    source.CreateParam("Prm_A", 8);
    source.CreateParam("lugrößE", 9);
    target.AssignValues(source);
    EXPECT_EQ(target[0].Value.ToInt(), 7) << fillers;
    EXPECT_EQ(target[1].Value.ToInt(), 1) << fillers;
    EXPECT_EQ(target[2].Value.ToInt(), 7) << fillers;
    EXPECT_EQ(target[3].Value.ToInt(), 9) << fillers;
  }
}

// Attributes are found by any spelling that differs in case only, also after the index has grown,
// after conditions were cleared (their value attributes go) and in a clone.
TEST(StmtLookupTest, AttributesByNameAtEverySize) {
  for (const int count : {3, 200}) {
    CStmt stmt;
    stmt.SetTable("LuX", "t1");
    for (int i = 0; i < count; ++i) {
      const std::string name = "LuFeld" + std::to_string(i);
      stmt.AddAttribute(name, false).AddItem(itColumn, "t1", name);
      stmt.AddAttribute("Val_" + name, true).AddItem(itValue, "", i);
      stmt.AddCondition(name, i % 2 == 0 ? "=" : "<", "VAL_" + name, ckCompare, i == 0);
    }
    stmt.AddAttribute("LuGröße", false).AddItem(itColumn, "t1", "LuGröße");
    stmt.AddSort("LUGRÖßE", 1);
    stmt.AddGroupBy("lufeld1");
    EXPECT_EQ(stmt.DroppedConditions, 0) << count;
    EXPECT_EQ(&stmt.AddAttribute("LUFELD2", false), stmt.FindAttribute("lufeld2")) << count;
    EXPECT_EQ(stmt.FindAttribute("LuFeld2")->Name, "LUFELD2");
    EXPECT_NE(stmt.FindAttribute("lugröße"), nullptr);
    // A letter whose two bytes lie on both sides of the eighth byte.
    CStmtAttribute& change = stmt.AddAttribute("LuFeldXÄnderung", false);
    change.AddItem(itColumn, "t1", "LuFeldXÄnderung");
    EXPECT_EQ(stmt.FindAttribute("LUFELDXänderung"), &change);
    EXPECT_EQ(&stmt.AddAttribute("lufeldxÄNDERUNG", false), &change);
    EXPECT_EQ(stmt.Attributes.size(), static_cast<size_t>(2 * count + 2));
    EXPECT_EQ(stmt.FindAttribute("LuGrosse"), nullptr);
    EXPECT_EQ(stmt.FindAttribute("LuFeld"), nullptr);

    const auto clone = stmt.Clone(nullptr, true, true);
    EXPECT_EQ(clone->GetSQL(), stmt.GetSQL()) << count;
    for (int i = 0; i < count; ++i) {
      const std::string name = "LUFELD" + std::to_string(i);
      ASSERT_NE(clone->FindAttribute(name), nullptr) << name;
      EXPECT_EQ(clone->FindAttribute(name)->Owner, clone.get());
      EXPECT_NE(clone->FindAttribute(name), stmt.FindAttribute(name));
    }

    // The fixed condition keeps its value attribute; the others go.
    stmt.ClearConditions(false);
    EXPECT_NE(stmt.FindAttribute("val_lufeld0"), nullptr) << count;
    EXPECT_EQ(stmt.FindAttribute("val_lufeld1"), nullptr) << count;
    EXPECT_NE(stmt.FindAttribute("lufeld1"), nullptr) << count;
    CStmtAttribute& again = stmt.AddAttribute("Val_LuFeld1", true);
    EXPECT_EQ(stmt.FindAttribute("VAL_LUFELD1"), &again);
    EXPECT_EQ(stmt.Attributes.size(), static_cast<size_t>(count + 4));
  }
}

}  // namespace
