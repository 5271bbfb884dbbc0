// Master/detail relations of table objects against the private MariaDB server: the restriction of
// the detail's SELECT, when a detail is re-read, details created by class name and freed details.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "framework/CDbObjects.h"
#include "framework/CDbTableColumns.h"
#include "framework/CStatementDefinition.h"
#include "tests/framework/TestCDbObjectsFixture.h"

namespace {

class DbObjectsRelationsTest : public DbObjectsFixture {
 protected:
  // How often the trace holds a SELECT on the table.
  static int Selects(const std::string& table) {
    const std::string trace = Trace();
    const std::string needle = "\r\nFROM " + table + " " + table;
    int count = 0;
    for (size_t pos = trace.find(needle); pos != std::string::npos;
         pos = trace.find(needle, pos + 1)) {
      ++count;
    }
    return count;
  }
};

// A detail class on TC that counts its reopenings; registered by class name.
class TRelTC : public CDbTable {
 public:
  TRelTC() { SetTableName("TC"); }
  int Opens = 0;

 protected:
  void DoAfterOpen() override {
    CDbTable::DoAfterOpen();
    ++Opens;
  }
};

TEST_F(DbObjectsRelationsTest, DetailFollowsTheMasterRowAndSkipsEqualKeys) {
  Db().Execute("INSERT INTO TC VALUES (11, 1, 'elf', NULL)");
  // Master TC (rows with TPId 1, 1, 2 in key order), detail TP on TPId.
  auto master = CDbTable::CreateForTable("TC", true, true);
  auto detail = CDbTable::CreateForTable("TP", true, true);
  master->AddRelation(*detail, Variant("TPId"), Variant("TPId"), "TP");
  ASSERT_NE(detail->Relation, nullptr);
  EXPECT_EQ(detail->Relation->Master, master.get());
  master->Open();
  EXPECT_TRUE(
      TracedStatement(Trace(), CrLfLines({"SELECT * ", "FROM TP TP", "WHERE TP.TPId = 1", ""})));
  ASSERT_EQ(detail->RecordCount(), 1);
  EXPECT_EQ(detail->FieldByName("TPName").AsString(), "Erster");
  ClearTrace();
  master->Next();  // TCId 11, TPId 1 again: not re-read
  EXPECT_EQ(Selects("TP"), 0) << Trace();
  master->Next();  // TCId 20, TPId 2
  EXPECT_EQ(Selects("TP"), 1) << Trace();
  EXPECT_EQ(detail->FieldByName("TPName").AsString(), "Zweiter");
  // Switched off, the detail stays; RefreshDetails catches up.
  master->SyncDetailsOn = 0;
  master->First();
  EXPECT_EQ(detail->FieldByName("TPName").AsString(), "Zweiter");
  master->SyncDetailsOn = 1;
  master->RefreshDetails();
  EXPECT_EQ(detail->FieldByName("TPName").AsString(), "Erster");
}

// A detail reopened for another master row sends the same template; only the bound key differs.
TEST_F(DbObjectsRelationsTest, DetailSendsOneTemplateWithTheMastersKeyBound) {
  Db().Execute("INSERT INTO TP VALUES (3, 'O''Brien \\')");
  auto master = CDbTable::CreateForTable("TP", true, true);
  auto detail = CDbTable::CreateForTable("TP", true, true);
  detail->Stmt->AddAttribute("TPId", true).AddItem(itColumn, "TP", Variant("TPId"));
  detail->Stmt->AddLiteralCondition("TPId", ">", Variant(0));
  master->AddRelation(*detail, Variant("TPName"), Variant("TPName"), "TP");
  master->Open();
  const std::string text = detail->Query->BoundText();
  EXPECT_EQ(text,
            CrLfLines({"SELECT * ", "FROM TP TP", "WHERE TP.TPId > ? AND TP.TPName = ?", ""}));
  std::vector<std::string> names;
  for (; !master->Eof(); master->Next()) {
    EXPECT_EQ(detail->Query->BoundText(), text);
    const std::vector<SqlParam>& values = detail->Query->BoundValues();
    ASSERT_EQ(values.size(), 2u);
    EXPECT_EQ(values[0].Integer, 0);
    EXPECT_EQ(values[1].Type, SqlParam::Kind::Text);
    ASSERT_EQ(detail->RecordCount(), 1) << values[1].Text;
    names.push_back(detail->FieldByName("TPName").AsString());
  }
  // The name with a quote and a backslash found its own row.
  EXPECT_EQ(names, (std::vector<std::string>{"Erster", "Zweiter", "O'Brien \\"}));
  EXPECT_TRUE(
      TracedStatement(Trace(), CrLfLines({"SELECT * ", "FROM TP TP",
                                          "WHERE TP.TPId > 0 AND TP.TPName = 'O''Brien \\'", ""})));
}

TEST_F(DbObjectsRelationsTest, MasterWithoutRowOrWithNullKeyRestrictsWithIsNull) {
  auto master = CDbTable::CreateForTable("TA", true, true);
  master->Stmt->AddAttribute("A", true).AddItem(itColumn, "TA", Variant("A"));
  master->Stmt->AddAttribute("Val_None", true).AddItem(itValue, "", Variant(99));
  master->Stmt->AddCondition("A", "=", "Val_None");
  auto detail = CDbTable::CreateForTable("TA", true, true);
  master->AddRelation(*detail, Variant("C"), Variant("C"), "TA");
  master->Open();
  ASSERT_TRUE(master->IsEmpty());
  EXPECT_TRUE(
      TracedStatement(Trace(), CrLfLines({"SELECT * ", "FROM TA TA", "WHERE TA.C  IS NULL", ""})));
  ASSERT_EQ(detail->RecordCount(), 1);
  EXPECT_EQ(detail->FieldByName("A").AsInteger(), 2);
  // A master row whose key column is null reads the detail rows with a null key as well.
  master->ClearRestrictions();
  master->Reopen();
  master->Next();  // A = 2, C null
  ASSERT_TRUE(master->FieldByName("C").IsNull());
  EXPECT_EQ(detail->RecordCount(), 1);
  EXPECT_EQ(detail->FieldByName("A").AsInteger(), 2);
}

TEST_F(DbObjectsRelationsTest, EmptyDetailIsReadAgainOnEverySynchronisation) {
  Db().Execute("INSERT INTO TP VALUES (3, 'Dritter')");
  auto master = CDbTable::CreateForTable("TP", true, true);
  auto detail = CDbTable::CreateForTable("TC", true, true);
  master->AddRelation(*detail, Variant("TPId"), Variant("TPId"), "TC");
  master->Open();
  master->Last();  // TPId 3 has no TC rows
  ASSERT_TRUE(detail->IsEmpty());
  ClearTrace();
  master->RefreshDetails();
  master->RefreshDetails();
  EXPECT_EQ(Selects("TC"), 2) << Trace();
}

TEST_F(DbObjectsRelationsTest, SeveralKeyPairsAndSkippedRestriction) {
  Db().Execute("INSERT INTO TA VALUES (1, 'y', 'zweites', NULL, NULL)");
  auto master = CDbTable::CreateForTable("TA", true, true);
  auto detail = CDbTable::CreateForTableAlias("TA", "D", true, true);
  master->AddRelation(*detail, Variant::Array({Variant("A"), Variant("B")}),
                      Variant::Array({Variant("A"), Variant("B")}), "TA");
  master->Open();
  EXPECT_TRUE(TracedStatement(
      Trace(), CrLfLines({"SELECT * ", "FROM TA D", "WHERE D.A = 1 AND D.B = 'x'", ""})));
  EXPECT_EQ(detail->RecordCount(), 1);
  master->Next();  // (1, 'y'): the second key differs
  EXPECT_EQ(detail->FieldByName("C").AsString(), "zweites");
  detail->SkipRelationRestriction = 1;
  detail->Reopen();
  EXPECT_EQ(detail->RecordCount(), 4);
}

TEST_F(DbObjectsRelationsTest, MismatchedFieldListsAddNothing) {
  auto master = CDbTable::CreateForTable("TP", true, true);
  auto detail = CDbTable::CreateForTable("TC", true, true);
  const struct {
    const char* Name;
    Variant DetailFields;
    Variant MasterFields;
  } cases[] = {
      {"array and name", Variant::Array({Variant("TPId"), Variant("TCId")}), Variant("TPId")},
      {"name and array", Variant("TPId"), Variant::Array({Variant("TPId")})},
      {"arrays of different length", Variant::Array({Variant("TPId"), Variant("TCId")}),
       Variant::Array({Variant("TPId")})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    master->AddRelation(*detail, c.DetailFields, c.MasterFields, "TC");
    EXPECT_TRUE(master->Relations.empty());
    EXPECT_EQ(detail->Relation, nullptr);
  }
  // AddDetail still hands out its detail, which follows no master.
  CDbTable& lone =
      master->AddDetail("TNoSuchClass", Variant::Array({Variant("TPId")}), Variant("TPId"), "TC");
  EXPECT_EQ(lone.Relation, nullptr);
  EXPECT_EQ(lone.TableName, "TC");
  EXPECT_EQ(master->Details.size(), 1u);
}

TEST_F(DbObjectsRelationsTest, EditingDetailKeepsItsRowsUntilItPosted) {
  auto master = CDbTable::CreateForTable("TP", true, true);
  auto detail = CDbTable::CreateForTable("TC", true, true);
  master->AddRelation(*detail, Variant("TPId"), Variant("TPId"), "TC");
  master->Open();
  ASSERT_EQ(detail->FieldByName("TCId").AsInteger(), 10);
  detail->Edit();
  detail->FieldByName("TCText").SetValue(Variant("geändert"));
  master->Next();  // TPId 2: the detail is busy and keeps its row
  EXPECT_EQ(detail->State(), TDataSetState::dsEdit);
  EXPECT_EQ(detail->FieldByName("TCId").AsInteger(), 10);
  detail->Post();
  EXPECT_EQ(Db().Scalar("SELECT TCText FROM TC WHERE TCId = 10"), "geändert");
  master->RefreshDetails();
  EXPECT_EQ(detail->FieldByName("TCId").AsInteger(), 20);
}

TEST_F(DbObjectsRelationsTest, DetailsByClassNameAndFreedDetails) {
  RegisterDbTableClass("TRelTC", [] { return std::make_unique<TRelTC>(); });
  auto master = CDbTable::CreateForTable("TP", true, true);
  master->Open();
  // Added to an open master, the detail is read at once.
  CDbTable& detail = master->AddDetail("TRelTC", Variant("TPId"), Variant("TPId"), "TC");
  auto* typed = dynamic_cast<TRelTC*>(&detail);
  ASSERT_NE(typed, nullptr);
  EXPECT_EQ(typed->Opens, 1);
  EXPECT_EQ(detail.Relation->Name, "TC");
  EXPECT_EQ(detail.FieldByName("TCId").AsInteger(), 10);
  // A detail linked by its own owner and freed first leaves the master working.
  {
    auto linked = CDbTable::CreateForTable("TC", true, true);
    master->AddRelation(*linked, Variant("TPId"), Variant("TPId"), "TC2");
    ASSERT_EQ(master->Relations.size(), 2u);
  }
  EXPECT_EQ(master->Relations.size(), 1u);
  // Freeing the owned detail removes its relation and its place in Details.
  master->FreeDetail(detail);
  EXPECT_TRUE(master->Relations.empty());
  EXPECT_TRUE(master->Details.empty());
  master->Next();
  EXPECT_EQ(master->FieldByName("TPId").AsInteger(), 2);
  // Reset where it is held, the detail's relation goes as well.
  CDbTable& second = master->AddDetail("TRelTC", Variant("TPId"), Variant("TPId"), "TC");
  ASSERT_EQ(master->Relations.size(), 1u);
  EXPECT_EQ(second.FieldByName("TPId").AsInteger(), 2);
  master->Details.front().reset();
  EXPECT_TRUE(master->Relations.empty());
  master->Prior();
  UnregisterDbTableClass("TRelTC");
}

TEST_F(DbObjectsRelationsTest, MasterFreedFirstLeavesALinkedDetailWithoutRelation) {
  auto detail = CDbTable::CreateForTable("TC", true, true);
  {
    auto master = CDbTable::CreateForTable("TP", true, true);
    master->AddRelation(*detail, Variant("TPId"), Variant("TPId"), "TC");
    master->Open();
    ASSERT_NE(detail->Relation, nullptr);
  }
  EXPECT_EQ(detail->Relation, nullptr);
  detail->Reopen();  // reads all rows, no master to ask
  EXPECT_EQ(detail->RecordCount(), 2);
}

}  // namespace
