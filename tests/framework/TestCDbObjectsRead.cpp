// The table object's reading against the private MariaDB server: creation for a table, the
// statement's select list and restrictions, reopening, emptying and freeing, and the values of
// one column over filtered and hidden rows.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "framework/CAppManaging.h"
#include "framework/CDbObjects.h"
#include "framework/CDbReadAhead.h"
#include "framework/CDbTableColumns.h"
#include "framework/CStatementDefinition.h"
#include "platform/base/Exceptions.h"
#include "platform/base/ScopeGuard.h"
#include "platform/sql/SQLConnection.h"
#include "platform/sql/SQLQuery.h"
#include "tests/framework/FieldChangeLog.h"
#include "tests/framework/TestCDbObjectsFixture.h"

namespace {

class DbObjectsReadTest : public DbObjectsFixture {};

// Restricts a table object the usual way: value attribute "Val_" + column and an equality.
void RestrictTo(CDbTable& t, const std::string& column, const Variant& value) {
  t.Stmt->AddAttribute("Val_" + column, true).AddItem(itValue, "", value);
  t.Stmt->AddCondition(column, "=", "Val_" + column);
}

// TA with a calculated column that doubles A.
class TReadTA : public CDbTable {
 public:
  TReadTA() {
    SetTableName("TA");
    AddAllFieldsToStmt(false);
    AddCalcColumn("Doppelt", ftInteger, 0, 0);
  }
  std::vector<std::string> Log;

 protected:
  void DoCalcFields() override {
    CDbTable::DoCalcFields();
    FieldByName("Doppelt").SetValue(Variant(FieldByName("A").AsInteger() * 2));
  }
  void DoAfterOpen() override { Log.push_back("AfterOpen"); }
  void DoBeforeCancel() override { Log.push_back("BeforeCancel"); }
  void DoAfterScroll() override { Log.push_back("AfterScroll"); }
};

// --- creation
// -------------------------------------------------------------------------------------

TEST_F(DbObjectsReadTest, CreateForTableTakesArchivingOnlyWhenTheApplicationAllowsIt) {
  CAppManager* app = GetAppManager();
  const int savedOptions = app->Options;
  struct Case {
    int Options;
    bool LogChanges;
    bool AllowArchive;
    uint8_t ExpectedArchive;
  };
  for (const Case& c : {Case{6, true, true, 0}, Case{6 | 16, true, true, 1},
                        Case{6 | 16, false, false, 0}, Case{6 | 16, true, false, 0}}) {
    SCOPED_TRACE(c.Options * 100 + c.LogChanges * 10 + c.AllowArchive);
    app->Options = c.Options;
    auto t = CDbTable::CreateForTable("TP", c.LogChanges, c.AllowArchive);
    EXPECT_EQ(t->LogChanges, c.LogChanges ? 1 : 0);
    EXPECT_EQ(t->AllowArchive, c.ExpectedArchive);
    EXPECT_EQ(t->TableName, "TP");
    EXPECT_EQ(t->TableAlias, "TP");
    EXPECT_EQ(t->TableBound, 1);
    EXPECT_EQ(t->KeyFields, std::vector<std::string>{"TPId"});
  }
  app->Options = savedOptions;
  // An empty name leaves the object unbound; opening it runs no SQL.
  auto unbound = CDbTable::CreateForTable("", true, true);
  EXPECT_EQ(unbound->TableBound, 0);
  EXPECT_EQ(unbound->Stmt, nullptr);
  unbound->SetTableName("");
  EXPECT_EQ(unbound->TableBound, 0);
}

// --- select list and restrictions ---------------------------------------------------------------

TEST_F(DbObjectsReadTest, DefineFieldsFromStmtLeavesTheObjectOpenAndEmpty) {
  auto t = CDbTable::CreateForTable("TC", true, true);
  ClearTrace();
  RestrictTo(*t, "TCId", Variant(10));
  t->DefineFieldsFromStmt();
  EXPECT_TRUE(t->Active());
  EXPECT_EQ(t->RecordCount(), 0);
  // The metadata request is not traced and fetches no row.
  EXPECT_EQ(Trace(), "");
  ASSERT_EQ(t->FieldCount(), 4);
  EXPECT_EQ(t->Field(0).FieldName(), "TCId");
  EXPECT_TRUE(t->FieldByName("TCId").Required());
  EXPECT_FALSE(t->FieldByName("TCText").Required());
  EXPECT_EQ(t->FieldByName("TCMemo").DataType(), ftMemo);
  EXPECT_EQ(t->Columns->Count(), 4);
}

// An open takes its columns from the metadata of its own result: the server parses the SELECT
// once (no statement prepared to learn the columns first), and the trace shows it with its time.
TEST_F(DbObjectsReadTest, AnOpenSendsItsSelectOnceAndPreparesNothing) {
  TReadTA t;
  const auto prepared = [] {
    TSQLQuery status(GetAppManager()->Connection.get());
    status.SetSQL("SHOW SESSION STATUS LIKE 'Com_stmt_prepare'");
    status.Open();
    return status.Value(1).ToInt64();
  };
  const int64_t preparedBefore = prepared();
  const uint64_t sentBefore = SqlStatementCount();
  ClearTrace();
  t.Reopen();
  EXPECT_EQ(SqlStatementCount() - sentBefore, 1u);
  EXPECT_EQ(prepared() - preparedBefore, 0);
  EXPECT_TRUE(TracedStatement(Trace(), t.Query->SQL()));
  ASSERT_EQ(t.RecordCount(), 3);
  EXPECT_EQ(t.FieldByName("Doppelt").AsInteger(), 2);
  // The columns and their flags as the result describes them.
  ASSERT_EQ(t.Columns->Count(), 6);
  EXPECT_TRUE(t.FieldByName("A").Required());
  EXPECT_FALSE(t.FieldByName("C").Required());
  EXPECT_EQ(t.FieldByName("D").DataType(), ftFMTBcd);
  EXPECT_TRUE(t.FieldByName("Doppelt").ReadOnly());
}

// TC whose calculated column and AfterOpen read other table objects on the same connection, as
// the domain's do: the rows of the open are all read before any of that runs.
class TNestedTC : public CDbTable {
 public:
  TNestedTC() {
    SetTableName("TC");
    AddAllFieldsToStmt(false);
    AddCalcColumn("PName", ftString, 40, 0);
  }
  int Parents = 0;

 protected:
  void DoCalcFields() override {
    CDbTable::DoCalcFields();
    auto parents = CDbTable::CreateForTable("TP", true, true);
    parents->Open();
    FieldByName("PName").SetValue(parents->Lookup("TPId", FieldByName("TPId").Value(), "TPName"));
  }
  void DoAfterOpen() override {
    CDbTable::DoAfterOpen();
    auto parents = CDbTable::CreateForTable("TP", true, true);
    parents->Open();
    Parents = parents->RecordCount();
  }
};

TEST_F(DbObjectsReadTest, HooksOfAnOpenMayOpenOtherTableObjects) {
  TNestedTC t;
  t.Reopen();
  EXPECT_EQ(t.Parents, 2);
  ASSERT_EQ(t.RecordCount(), 2);
  EXPECT_EQ(t.FieldByName("PName").AsString(), "Erster");
  t.Next();
  EXPECT_EQ(t.FieldByName("PName").AsString(), "Zweiter");
}

TEST_F(DbObjectsReadTest, AddAllFieldsToStmtSelectsTheDataColumns) {
  struct Case {
    const char* Name;
    bool WithBlobs;
    std::string Select;
  };
  const Case cases[] = {
      {"without blobs", false,
       "SELECT TC.TCId as TCId,TC.TPId as TPId,TC.TCText as TCText \r\nFROM TC TC\r\n"},
      {"with blobs", true,
       "SELECT TC.TCId as TCId,TC.TPId as TPId,TC.TCText as TCText,TC.TCMemo as TCMemo \r\nFROM TC "
       "TC\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    auto t = CDbTable::CreateForTable("TC", true, true);
    // A column the caller added as a value attribute becomes a selected one, in its place.
    t->Stmt->AddAttribute("TCId", true).AddItem(itColumn, "TC", Variant("TCId"));
    t->AddAllFieldsToStmt(c.WithBlobs);
    ASSERT_NE(t->Stmt->FindAttribute("TCId"), nullptr);
    EXPECT_FALSE(t->Stmt->FindAttribute("TCId")->IsValue);
    EXPECT_EQ(t->Stmt->FindAttribute("TCMemo") != nullptr, c.WithBlobs);
    ClearTrace();
    t->Reopen();
    EXPECT_TRUE(TracedStatement(Trace(), c.Select));
    EXPECT_EQ(t->RecordCount(), 2);
    EXPECT_EQ(t->FindField("TCMemo") != nullptr, c.WithBlobs);
  }
}

TEST_F(DbObjectsReadTest, RestrictionsReopenAndReset) {
  TReadTA t;
  RestrictTo(t, "B", Variant("y"));
  t.Stmt->AddAttribute("Val_Fix", true).AddItem(itValue, "", Variant(3));
  t.Stmt->AddCondition("A", "<", "Val_Fix", ckCompare, true);
  // The constructor's column definition left the object open and empty: Reopen reads.
  t.Reopen();
  EXPECT_EQ(t.GetColumnValues("A", false), Variant::Array({Variant(2)}));
  EXPECT_EQ(t.FieldByName("Doppelt").AsInteger(), 4);

  // ClearRestrictions keeps the fixed condition and its value.
  t.ClearRestrictions();
  EXPECT_EQ(t.Stmt->FindAttribute("Val_B"), nullptr);
  EXPECT_NE(t.Stmt->FindAttribute("Val_Fix"), nullptr);
  ClearTrace();
  t.Reopen();
  EXPECT_TRUE(TracedStatement(
      Trace(), CrLfLines({"SELECT TA.A as A,TA.B as B,TA.C as C,TA.D as D,TA.E as E ", "FROM TA TA",
                          "WHERE TA.A < 3", ""})));
  EXPECT_EQ(t.GetColumnValues("A", false), Variant::Array({Variant(1), Variant(2)}));

  // Reopen reads changes of other processes.
  Db().Execute("UPDATE TA SET C = 'fremd' WHERE A = 1");
  t.Reopen();
  EXPECT_EQ(t.FieldByName("C").AsString(), "fremd");

  // ResetStmt empties the statement down to its main table: every column again.
  t.SortBy(Variant("C"), false);
  EXPECT_EQ(t.Sorted, 1);
  t.ResetStmt();
  EXPECT_TRUE(t.Stmt->Attributes.empty());
  EXPECT_TRUE(t.Stmt->Conditions.empty());
  ASSERT_NE(t.Stmt->Table, nullptr);
  EXPECT_EQ(t.Stmt->Table->Alias, "TA");
  EXPECT_EQ(t.RecordCount(), 2);  // nothing reopened yet
  RestrictTo(t, "A", Variant(3));
  t.Stmt->AddSort("A", 1);
  ClearTrace();
  t.ResetAndReopen();
  EXPECT_EQ(t.Sorted, 0);
  EXPECT_TRUE(t.SortFields.IsNull());
  EXPECT_TRUE(TracedStatement(Trace(), "SELECT * \r\nFROM TA TA\r\n"));
  EXPECT_EQ(t.GetColumnValues("A", false), Variant::Array({Variant(1), Variant(2), Variant(3)}));
  EXPECT_EQ(t.FieldByName("Doppelt").AsInteger(), 2);
}

// --- emptying and freeing ------------------------------------------------------------------------

TEST_F(DbObjectsReadTest, ClearDataCancelsAPendingEditAndEmptiesHiddenRowsToo) {
  struct Case {
    const char* Name;
    std::function<void(CDbTable&)> Pending;
  };
  const Case cases[] = {
      {"browse", [](CDbTable&) {}},
      {"edit",
       [](CDbTable& t) {
         t.Edit();
         t.FieldByName("C").SetValue(Variant("nie"));
       }},
      {"insert",
       [](CDbTable& t) {
         t.Insert();
         t.FieldByName("A").SetValue(Variant(9));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TReadTA t;
    t.Reopen();
    t.SetFilter("A > 1");
    t.SetFiltered(true);
    ASSERT_EQ(t.RecordCount(), 2);
    c.Pending(t);
    t.Log.clear();
    ClearTrace();
    t.ClearData();
    EXPECT_EQ(t.State(), TDataSetState::dsBrowse);
    EXPECT_TRUE(t.Active());
    EXPECT_EQ(t.RecordCount(), 0);
    EXPECT_TRUE(t.GetColumnValues("A", true).IsNull());
    EXPECT_TRUE(t.Filtered());
    // Internal: no hook, no statement; the database keeps its rows.
    EXPECT_EQ(t.Log, std::vector<std::string>{});
    EXPECT_EQ(Trace(), "");
    t.SetFiltered(false);
    EXPECT_EQ(t.RecordCount(), 0);
    EXPECT_EQ(Db().Scalar("SELECT COUNT(*) FROM TA"), "3");
  }
  // An unbound object is opened again, empty, with its columns.
  CDbTable list;
  list.AddColumn("Nr", ftInteger, 0, 0);
  list.CreateDataSetFromColumns();
  list.Append();
  list.FieldByName("Nr").SetValue(Variant(1));
  list.ClearData();
  EXPECT_TRUE(list.Active());
  EXPECT_EQ(list.State(), TDataSetState::dsBrowse);
  EXPECT_EQ(list.RecordCount(), 0);
  EXPECT_NE(list.FindField("Nr"), nullptr);
}

TEST_F(DbObjectsReadTest, FreeDbTableEmptiesClosesAndFrees) {
  std::unique_ptr<CDbTable> t = CDbTable::CreateForTable("TA", true, true);
  t->Open();
  t->Edit();
  t->FieldByName("C").SetValue(Variant("nie"));
  FreeDbTable(t);
  EXPECT_EQ(t, nullptr);
  EXPECT_EQ(Db().Scalar("SELECT C FROM TA WHERE A = 1"), "eins");
  FreeDbTable(t);  // nothing left to free
  std::unique_ptr<CDbTable> closed = CDbTable::CreateForTable("TA", true, true);
  FreeDbTable(closed);
  EXPECT_EQ(closed, nullptr);
}

// --- values of one column ------------------------------------------------------------------------

TEST_F(DbObjectsReadTest, GetColumnValuesOverVisibleAndHiddenRowsKeepsTheCursor) {
  TReadTA t;
  t.Reopen();
  t.SetFilter("A <> 2");
  t.SetFiltered(true);
  t.Last();
  ASSERT_EQ(t.FieldByName("A").AsInteger(), 3);
  t.Log.clear();
  struct Case {
    const char* Field;
    bool IncludeFiltered;
    Variant Expected;
  };
  const Case cases[] = {
      {"A", false, Variant::Array({Variant(1), Variant(3)})},
      {"A", true, Variant::Array({Variant(1), Variant(2), Variant(3)})},
      {"C", false, Variant::Array({Variant("eins"), Variant("drei")})},
      {"C", true, Variant::Array({Variant("eins"), Variant::Null(), Variant("drei")})},
      {"Doppelt", false, Variant::Array({Variant(2), Variant(6)})},
      {"Doppelt", true, Variant::Array({Variant(2), Variant(4), Variant(6)})},
      {"Nope", true, Variant::Null()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.Field) + (c.IncludeFiltered ? " with hidden rows" : ""));
    EXPECT_EQ(t.GetColumnValues(c.Field, c.IncludeFiltered), c.Expected);
    EXPECT_EQ(t.RecNo(), 2);
    EXPECT_EQ(t.FieldByName("A").AsInteger(), 3);
    EXPECT_EQ(t.FieldByName("Doppelt").AsInteger(), 6);
    EXPECT_TRUE(t.Filtered());
    EXPECT_EQ(t.RecordCount(), 2);
  }
  // No cursor movement reached the hooks.
  EXPECT_EQ(t.Log, std::vector<std::string>{});
  // Every row hidden: the object counts as empty.
  t.SetFilter("A > 5");
  EXPECT_TRUE(t.GetColumnValues("A", false).IsNull());
}

// --- reopening ----------------------------------------------------------------------------------

// A reopen with the columns of the last open keeps the fields (the same objects, made as new:
// what a user set on them is gone) and the column definitions; a reopen whose result has other
// columns, or columns of another type, or that has a calculated column more, builds them anew.
TEST_F(DbObjectsReadTest, AReopenKeepsItsFieldsOnlyWhileItsColumnsStayTheSame) {
  Db().Execute("DROP TABLE IF EXISTS TR");
  Db().Execute("CREATE TABLE TR (Id INT NOT NULL PRIMARY KEY, Wert VARCHAR(20) NULL)");
  Db().Execute("INSERT INTO TR VALUES (1, 'eins'), (2, 'zwei')");
  auto t = CDbTable::CreateForTable("TR", true, true);
  t->AddAllFieldsToStmt(true);
  RestrictTo(*t, "Id", Variant(1));
  t->Reopen();
  TField* wert = &t->FieldByName("Wert");
  const CDbTableColumn* column = &(*t->Columns)[1];
  wert->SetDisplayFormat("@");
  wert->SetDisplayLabel("Anders");
  wert->SetReadOnly(true);
  ASSERT_EQ(wert->AsString(), "eins");

  t->ClearRestrictions();
  RestrictTo(*t, "Id", Variant(2));
  ClearTrace();
  t->Reopen();
  EXPECT_TRUE(TracedStatement(Trace(), CrLfLines({"SELECT TR.Id as Id,TR.Wert as Wert ",
                                                  "FROM TR TR", "WHERE TR.Id = 2", ""})));
  EXPECT_EQ(&t->FieldByName("Wert"), wert);
  EXPECT_EQ(&(*t->Columns)[1], column);
  EXPECT_EQ(wert->AsString(), "zwei");
  EXPECT_EQ(wert->Index(), 1);
  EXPECT_EQ(wert->DisplayFormat(), "");
  EXPECT_EQ(wert->DisplayLabel(), "Wert");
  EXPECT_FALSE(wert->ReadOnly());
  EXPECT_FALSE(wert->Required());
  EXPECT_TRUE(t->FieldByName("Id").Required());

  // Another type: a field of that type.
  Db().Execute("UPDATE TR SET Wert = NULL");
  Db().Execute("ALTER TABLE TR MODIFY Wert INT NULL");
  Db().Execute("UPDATE TR SET Wert = 22 WHERE Id = 2");
  t->Reopen();
  EXPECT_EQ(t->FieldByName("Wert").DataType(), ftInteger);
  EXPECT_EQ((*t->Columns)[1].FieldType, ftInteger);
  EXPECT_EQ(t->FieldByName("Wert").Value(), Variant(22));

  // A column more in the select list, and a calculated column.
  CStmtAttribute& doubled = t->Stmt->AddAttribute("Doppelt", false);
  doubled.AddItem(itColumn, "TR", Variant("Wert"));
  doubled.AddItem(itTimes, "", Variant());
  doubled.AddItem(itValue, "", Variant(2));
  t->AddCalcColumn("Text", ftString, 20, 0);
  t->Reopen();
  ASSERT_EQ(t->FieldCount(), 4);
  ASSERT_EQ(t->Columns->Count(), 4);
  EXPECT_EQ((*t->Columns)[2].Name, "Doppelt");
  EXPECT_EQ((*t->Columns)[3].Name, "Text");
  EXPECT_EQ(t->FieldByName("Doppelt").AsInteger(), 44);
  EXPECT_TRUE(t->FieldByName("Doppelt").ReadOnly());
  EXPECT_EQ(t->FieldByName("Text").FieldKind(), TFieldKind::fkCalculated);

  // A column less: its field is gone.
  t->ResetStmt();
  t->Stmt->AddAttribute("Id", false).AddItem(itColumn, "TR", Variant("Id"));
  t->Reopen();
  EXPECT_EQ(t->FindField("Wert"), nullptr);
  EXPECT_EQ(t->FindField("Doppelt"), nullptr);
  ASSERT_EQ(t->Columns->Count(), 2);
  EXPECT_EQ((*t->Columns)[0].Name, "Id");
  EXPECT_EQ(t->RecordCount(), 2);
  Db().Execute("DROP TABLE TR");
}

// Reopen after reopen with the same columns keeps the columns and the fields (each made new:
// what was set on it by hand is gone), with NOT NULL as the server and the statement give it. A
// change between two of them (of a column on the server, of the calculated columns, of the data
// set's fields) is seen by the next, which makes new fields where it must (not for NOT NULL), and
// what it made is kept from then on.
TEST_F(DbObjectsReadTest, ReopensWithTheSameColumnsKeepTheirFieldsAndSeeEveryChange) {
  Db().Execute("DROP TABLE IF EXISTS TS");
  Db().Execute(
      "CREATE TABLE TS (Id INT NOT NULL PRIMARY KEY, Wert VARCHAR(20) NULL, Menge INT NOT NULL)");
  Db().Execute("INSERT INTO TS VALUES (1, 'eins', 10), (2, 'zwei', 20)");
  auto t = CDbTable::CreateForTable("TS", true, true);
  t->AddAllFieldsToStmt(true);
  // A computed column: never written, so its NOT NULL does not bind.
  CStmtAttribute& doubled = t->Stmt->AddAttribute("Doppelt", false);
  doubled.AddItem(itColumn, "TS", Variant("Menge"));
  doubled.AddItem(itTimes, "", Variant());
  doubled.AddItem(itValue, "", Variant(2));
  t->Stmt->AddLiteralCondition("Id", "=", Variant(1));
  t->Reopen();
  const TField* wert = &t->FieldByName("Wert");
  const CDbTableColumn* column = &(*t->Columns)[1];
  const uint64_t fields = t->FieldListStamp();
  for (int open = 2; open <= 5; ++open) {
    SCOPED_TRACE(open);
    t->FieldByName("Wert").SetReadOnly(true);
    t->FieldByName("Wert").SetDisplayLabel("Anders");
    t->FieldByName("Menge").SetRequired(false);
    t->Stmt->SetLiteral("Val_Id", Variant(open % 2 + 1));
    t->Reopen();
    EXPECT_EQ(&t->FieldByName("Wert"), wert);
    EXPECT_EQ(&(*t->Columns)[1], column);
    EXPECT_EQ(t->FieldListStamp(), fields);
    EXPECT_EQ(t->FieldByName("Wert").AsString(), open % 2 == 0 ? "eins" : "zwei");
    EXPECT_FALSE(wert->ReadOnly());
    EXPECT_EQ(wert->DisplayLabel(), "Wert");
    EXPECT_FALSE(wert->Required());
    EXPECT_TRUE(t->FieldByName("Menge").Required());
    EXPECT_FALSE(t->FieldByName("Doppelt").Required());
    EXPECT_TRUE(t->FieldByName("Doppelt").ReadOnly());
    EXPECT_EQ(t->FieldByName("Doppelt").AsInteger(), open % 2 == 0 ? 20 : 40);
  }

  struct Case {
    const char* Name;
    std::function<void()> Between;
    std::function<void()> Check;  // after the reopen, and after each of two more
    bool NewFields;
  };
  const Case cases[] = {
      {"NOT NULL on the server",
       [&] { Db().Execute("ALTER TABLE TS MODIFY Wert VARCHAR(20) NOT NULL"); },
       [&] {
         EXPECT_TRUE(t->FieldByName("Wert").Required());
         EXPECT_EQ((*t->Columns)[1].Required, 1);
       },
       false},
      {"a type on the server", [&] { Db().Execute("ALTER TABLE TS MODIFY Menge BIGINT NOT NULL"); },
       [&] {
         EXPECT_EQ(t->FieldByName("Menge").DataType(), ftLargeint);
         EXPECT_EQ((*t->Columns)[2].FieldType, ftLargeint);
         EXPECT_EQ(t->FieldByName("Menge").Value(),
                   Variant(int64_t{10} * t->FieldByName("Id").AsInteger()));
       },
       true},
      {"a calculated column", [&] { t->AddCalcColumn("Text", ftString, 20, 0); },
       [&] {
         ASSERT_NE(t->FindField("Text"), nullptr);
         EXPECT_EQ(t->FieldByName("Text").FieldKind(), TFieldKind::fkCalculated);
         EXPECT_EQ(t->FieldByName("Text").Index(), 4);
       },
       true},
      {"the data set's fields",
       [&] {
         t->Close();
         t->ClearFields();
       },
       [&] {
         EXPECT_EQ(t->FieldCount(), 5);
         EXPECT_EQ(t->FieldByName("Wert").Index(), 1);
         EXPECT_TRUE(t->FieldByName("Doppelt").ReadOnly());
       },
       true},
  };
  std::vector<uint64_t> seen = {fields};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    c.Between();
    t->Stmt->SetLiteral("Val_Id", Variant(1));
    t->Reopen();
    if (c.NewFields) {
      EXPECT_EQ(std::find(seen.begin(), seen.end(), t->FieldListStamp()), seen.end());
      seen.push_back(t->FieldListStamp());
    } else {
      EXPECT_EQ(t->FieldListStamp(), seen.back());
      EXPECT_EQ(&t->FieldByName("Wert"), wert);
    }
    EXPECT_EQ(t->FieldByName("Wert").AsString(), "eins");
    c.Check();
    for (int again = 0; again < 2; ++again) {
      t->Stmt->SetLiteral("Val_Id", Variant(2 - again));
      t->Reopen();
      EXPECT_EQ(t->FieldListStamp(), seen.back());
      EXPECT_EQ(t->FieldByName("Wert").AsString(), again == 0 ? "zwei" : "eins");
      c.Check();
    }
  }
  t.reset();
  Db().Execute("DROP TABLE TS");
}

// A detail served from memory for one master row after the other keeps its fields (the same
// objects under the same stamp) while its columns stay. A column changed on the server reaches it
// through the next read ahead: a new size or NOT NULL in the fields it keeps, a new type in new
// fields; fields it lost are made anew at its next served open. Each is seen, and kept from then
// on, and no open asks the server.
TEST_F(DbObjectsReadTest, ServedOpensKeepTheFieldsWhileTheColumnsStayAndSeeEachChange) {
  Db().Execute("DROP TABLE IF EXISTS TSD");
  Db().Execute("DROP TABLE IF EXISTS TSM");
  Db().Execute("CREATE TABLE TSM (MId INT NOT NULL PRIMARY KEY, MName VARCHAR(20) NULL)");
  Db().Execute(
      "CREATE TABLE TSD (DId INT NOT NULL PRIMARY KEY, MId INT NOT NULL, DText VARCHAR(20) NULL)");
  Db().Execute("INSERT INTO TSM VALUES (1, 'eins'), (2, 'zwei')");
  Db().Execute("INSERT INTO TSD VALUES (11, 1, 'a'), (12, 1, 'b'), (21, 2, 'c')");
  auto master = CDbTable::CreateForTable("TSM", true, true);
  master->Stmt->AddAttribute("MId", true).AddItem(itColumn, "TSM", Variant("MId"));
  master->Stmt->AddLiteralCondition("MId", "<=", Variant(2));
  master->Stmt->AddSort("MId", 0);
  auto detail = CDbTable::CreateForTable("TSD", true, true);
  detail->Stmt->AddAttribute("DId", true).AddItem(itColumn, "TSD", Variant("DId"));
  detail->Stmt->AddSort("DId", 0);
  master->AddRelation(*detail, Variant("MId"), Variant("MId"), "TSD");
  TSQLConnection& connection = *GetAppManager()->Connection;
  std::vector<std::string> sent;
  connection.SetStatementTrace([&sent](std::string_view sql) { sent.emplace_back(sql); });
  TScopeExit untrace([&connection] { connection.SetStatementTrace(nullptr); });
  master->Reopen();

  struct Case {
    const char* Name;
    std::function<void()> Between;  // before the read
    TFieldType TextType;
    int TextSize;
    bool TextRequired;
    bool NewFields;
  };
  const Case cases[] = {
      {"nothing", [] {}, ftString, 20, false, false},
      {"a size", [this] { Db().Execute("ALTER TABLE TSD MODIFY DText VARCHAR(30) NULL"); },
       ftString, 30, false, false},
      {"NOT NULL", [this] { Db().Execute("ALTER TABLE TSD MODIFY DText VARCHAR(30) NOT NULL"); },
       ftString, 30, true, false},
      {"a type", [this] { Db().Execute("ALTER TABLE TSD MODIFY DText TEXT NOT NULL"); }, ftMemo, 0,
       true, true},
      {"the detail's fields",
       [&] {
         detail->Close();
         detail->ClearFields();
       },
       ftMemo, 0, true, true},
  };
  uint64_t stamp = detail->FieldListStamp();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    c.Between();
    master->Close();
    detail->Close();
    CDbReadAhead ahead;
    ahead.Read({master.get()});
    sent.clear();
    for (int pass = 0; pass < 2; ++pass) {
      master->Reopen();
      ASSERT_TRUE(detail->Active());
      EXPECT_EQ(detail->FieldListStamp() != stamp, c.NewFields && pass == 0);
      stamp = detail->FieldListStamp();
      const TField* text = &detail->FieldByName("DText");
      std::string walked;
      for (master->First(); !master->Eof(); master->Next()) {
        EXPECT_EQ(detail->FieldListStamp(), stamp);
        EXPECT_EQ(&detail->FieldByName("DText"), text);
        EXPECT_EQ(text->DataType(), c.TextType);
        EXPECT_EQ(text->Size(), c.TextSize);
        EXPECT_EQ(text->Required(), c.TextRequired);
        walked += master->FieldByName("MName").AsString() + ":";
        for (detail->First(); !detail->Eof(); detail->Next()) walked += " " + text->AsString();
        walked += ";";
      }
      EXPECT_EQ(walked, "eins: a b;zwei: c;");
    }
    EXPECT_TRUE(sent.empty()) << sent.front();
  }
  detail.reset();
  master.reset();
  Db().Execute("DROP TABLE TSD");
  Db().Execute("DROP TABLE TSM");
}

// The read-only flags follow the statement as it stands at each open: a literal's new value leaves
// them as they were found (a flag set by hand is made new), a column that becomes an expression is
// read-only from the next open on, and one that is a plain column again is not. A name is the
// table's column whatever its case.
TEST_F(DbObjectsReadTest, AReopenMarksTheReadOnlyFieldsOfTheStatementAsItStands) {
  auto t = CDbTable::CreateForTable("TA", true, true);
  t->AddAllFieldsToStmt(true);
  t->Stmt->AddLiteralCondition("A", ">=", Variant(1));
  t->Reopen();
  ASSERT_EQ(t->RecordCount(), 3);
  EXPECT_FALSE(t->FieldByName("D").ReadOnly());
  EXPECT_FALSE(t->IsExtraColumn("d"));
  EXPECT_TRUE(t->IsExtraColumn("Doppelt"));

  t->FieldByName("D").SetReadOnly(true);
  t->Stmt->SetLiteral("Val_A", Variant(2));
  t->Reopen();
  EXPECT_EQ(t->RecordCount(), 2);
  EXPECT_FALSE(t->FieldByName("D").ReadOnly());

  CStmtAttribute& d = *t->Stmt->FindAttribute("D");
  d.AddItem(itTimes, "", Variant());
  d.AddItem(itValue, "", Variant(2));
  t->Stmt->SetLiteral("Val_A", Variant(3));
  t->Reopen();
  ASSERT_EQ(t->RecordCount(), 1);
  EXPECT_EQ(t->FieldByName("D").AsFloat(), 60.0);
  EXPECT_TRUE(t->FieldByName("D").ReadOnly());
  EXPECT_FALSE(t->FieldByName("C").ReadOnly());

  t->ResetStmt();
  t->AddAllFieldsToStmt(true);
  t->Reopen();
  EXPECT_EQ(t->RecordCount(), 3);
  EXPECT_FALSE(t->FieldByName("D").ReadOnly());
}

// --- walking the rows ---------------------------------------------------------------------------

// TA with a calculated column and a log of the field changes its hook hears.
using TChangeTA = FieldChangeLog<TReadTA>;

// A walk reads every row where it lies: afterwards the rows are as compact as after the open,
// and the values of the current row (CurValues) are those of the row the walk ended on.
TEST_F(DbObjectsReadTest, WalkingReadsTheRowsWithoutCopyingThem) {
  TChangeTA t;
  t.Reopen();
  std::vector<std::string> seen;
  for (t.First(); !t.Eof(); t.Next()) {
    for (int i = 0; i < t.FieldCount(); ++i) seen.push_back(t.Field(i).AsString());
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"1", "x", "eins", "10,50", "31.12.2009", "2",  //
                                            "2", "y", "", "", "", "4",                     //
                                            "3", "z", "drei", "30,00", "", "6"}));
  for (int i = 0; i < t.StoredRecordCount(); ++i) EXPECT_TRUE(t.StoredRecord(i).IsCompact());
  const CDbTableFieldValues& current = t.CurrentValues();
  ASSERT_EQ(current.Count(), 6);
  EXPECT_EQ(current.GetValue(Variant("A")), Variant(3));
  EXPECT_EQ(current.GetValue(Variant("C")), Variant("drei"));
  EXPECT_EQ(current.GetValue(Variant("Doppelt")), Variant(6));
  EXPECT_EQ(current.FindByName("E")->IsNull(), 1);
  EXPECT_EQ(current.FindByName("A")->Required(), 1);
}

// A field change is one against the row as it was at the last move, however the row is read:
// assigning its own value changes nothing, changing back and forth is two changes, and a row
// changed or rebuilt since without a move (a refresh without hook, a local sort) still compares
// with the values it had then.
TEST_F(DbObjectsReadTest, AFieldChangeComparesWithTheRowAsOfTheLastMove) {
  TChangeTA t;
  t.Reopen();
  t.Next();
  t.Edit();
  t.FieldByName("C").Clear();
  t.FieldByName("Doppelt").SetValue(Variant(4));
  EXPECT_EQ(t.Changes, std::vector<std::string>{});
  t.FieldByName("C").SetValue(Variant("neu"));
  t.FieldByName("C").Clear();
  EXPECT_EQ(t.Changes, (std::vector<std::string>{"C=neu", "C="}));
  t.Cancel();

  // The row changes under the object (re-read without running the hooks).
  t.First();
  Db().Execute("UPDATE TA SET C = 'fremd' WHERE A = 1");
  t.RefreshRecord("A;B", false);
  ASSERT_EQ(t.FieldByName("C").AsString(), "fremd");
  t.Changes.clear();
  t.Edit();
  t.FieldByName("C").SetValue(Variant("fremd"));
  EXPECT_EQ(t.Changes, std::vector<std::string>{"C=fremd"});
  t.FieldByName("C").SetValue(Variant("eins"));
  EXPECT_EQ(t.Changes, (std::vector<std::string>{"C=fremd", "C=eins"}));
  t.Cancel();

  // The rows are rebuilt in another order, the cursor on another row, without a move's hooks.
  t.Last();
  ASSERT_EQ(t.FieldByName("C").AsString(), "drei");
  t.SortLocal(Variant("A"), true);
  ASSERT_EQ(t.FieldByName("A").AsInteger(), 3);
  t.SetRecNo(3);  // A = 1: a move, whose snapshot of row 3 is compared below
  t.Changes.clear();
  t.Edit();
  t.FieldByName("C").SetValue(Variant("fremd"));
  EXPECT_EQ(t.Changes, std::vector<std::string>{});
  t.Cancel();
  t.SetRecNo(1);                     // A = 3
  t.SortLocal(Variant("A"), false);  // the cursor on A = 1 now, CurValues still of A = 3
  ASSERT_EQ(t.FieldByName("A").AsInteger(), 1);
  t.Edit();
  t.FieldByName("C").SetValue(Variant("drei"));
  EXPECT_EQ(t.Changes, std::vector<std::string>{});
  t.FieldByName("C").SetValue(Variant("fremd"));
  EXPECT_EQ(t.Changes, std::vector<std::string>{"C=fremd"});
  t.Cancel();
}

}  // namespace
