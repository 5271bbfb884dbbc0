// The table object against the private MariaDB server: reading, the statements of a post and a
// delete as they reach the trace file, rights, the hook order, field events, re-reading a row,
// calculated and lookup columns, sorting, copies and creation by class name.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "framework/CAppManaging.h"
#include "framework/CDbObjects.h"
#include "framework/CDbTableColumns.h"
#include "framework/CStatementDefinition.h"
#include "framework/GlobalFunctions.h"
#include "platform/base/Exceptions.h"
#include "tests/framework/TestCDbObjectsFixture.h"
#include "tests/support/ScratchFolder.h"
#include "tests/support/TestAppConfig.h"
#include "tests/support/TestDatabase.h"
#include "tests/support/TestHelpers.h"

namespace {

// The fixture provides Db(), Trace(), ClearTrace(), ResetRows() and TracedStatement, which the
// tests below use.
class DbObjectsTest : public DbObjectsFixture {};

// A table class on TA that records its hooks.
class TTestTA : public CDbTable {
 public:
  // Each hook appends its name to Log in call order, and the tests clear Log after their
  // preparation so that only the operation's own hooks remain to compare.
  TTestTA() { SetTableName("TA"); }
  std::vector<std::string> Log;
  // FieldChanges counts DoFieldChange calls, and LastSetText keeps the text as it is after the
  // base DoFieldSetText has formatted it.
  int FieldChanges = 0;
  std::string LastSetText;

 protected:
  void DoAfterCancel() override { Log.push_back("AfterCancel"); }
  void DoAfterClose() override { Log.push_back("AfterClose"); }
  void DoAfterDelete() override { Log.push_back("AfterDelete"); }
  void DoAfterEdit() override { Log.push_back("AfterEdit"); }
  void DoAfterInsert() override { Log.push_back("AfterInsert"); }
  void DoAfterOpen() override { Log.push_back("AfterOpen"); }
  void DoAfterPost() override { Log.push_back("AfterPost"); }
  void DoAfterScroll() override { Log.push_back("AfterScroll"); }
  void DoBeforeCancel() override { Log.push_back("BeforeCancel"); }
  void DoBeforeClose() override { Log.push_back("BeforeClose"); }
  void DoBeforeDelete() override { Log.push_back("BeforeDelete"); }
  void DoBeforeEdit() override { Log.push_back("BeforeEdit"); }
  void DoBeforeInsert() override { Log.push_back("BeforeInsert"); }
  void DoBeforeOpen() override { Log.push_back("BeforeOpen"); }
  void DoBeforePost() override { Log.push_back("BeforePost"); }
  void DoBeforeScroll() override { Log.push_back("BeforeScroll"); }
  void DoNewRecord() override { Log.push_back("NewRecord"); }
  void DoSyncDetails() override {
    // The base runs first, so each "SyncDetails" entry is logged after the base class has done its
    // own work.
    CDbTable::DoSyncDetails();
    Log.push_back("SyncDetails");
  }
  // Amounts above 100 are clamped to 100.
  void DoFieldValidate(TField& field) override {
    CDbTable::DoFieldValidate(field);
    if (field.FieldName() == "D" && !field.IsNull() && field.AsFloat() > 100.0) {
      // The bound is written into the field before Abort throws EAbort, so a caller's
      // SetValue(150) fails while the field keeps 100, as FieldEvents checks.
      field.SetValue(Variant(100.0));
      Abort();
    }
  }
  void DoFieldChange(TField& field) override {
    // Counted after the base call; FieldEvents shows that assigning a value equal to the current
    // one does not reach this hook.
    CDbTable::DoFieldChange(field);
    ++FieldChanges;
  }
  void DoFieldSetText(TField& field, std::string& text) override {
    CDbTable::DoFieldSetText(field, text);
    LastSetText = text;
  }
};

// A table class on TC with the parent's name joined in.
class TTestTC : public CDbTable {
 public:
  // The select built here leaves out TCMemo, as JoinedColumnIsReadOnlyAndNotRequired checks. TP is
  // left-outer-joined on TPId, and TPName is added from TP, which the tests show to be read-only,
  // not required and never written.
  TTestTC() {
    SetTableName("TC");
    AddAllFieldsToStmt(false);
    Stmt->AddJoin("TP", jkLeftOuter, "TC", "TP", Variant("TPId"), Variant("TPId"));
    Stmt->AddAttribute("TPName", false).AddItem(itColumn, "TP", Variant("TPName"));
  }
};

// --- reading -------------------------------------------------------------------------------------

TEST_F(DbObjectsTest, OpenReadsRowsAndTracesTheSelect) {
  // With a table name set, TableBound is 1 and the key fields A and B come from the table. The
  // traced select uses the table name as its alias.
  TTestTA t;
  EXPECT_EQ(t.TableAlias, "TA");
  EXPECT_EQ(t.TableBound, 1);
  ASSERT_EQ(t.KeyFields, (std::vector<std::string>{"A", "B"}));
  t.Open();
  ASSERT_EQ(t.RecordCount(), 3);
  EXPECT_EQ(t.FieldByName("A").AsInteger(), 1);
  EXPECT_EQ(t.FieldByName("C").AsString(), "eins");
  EXPECT_TRUE(t.FieldByName("A").Required());
  EXPECT_FALSE(t.FieldByName("C").Required());
  EXPECT_FALSE(t.FieldByName("A").ReadOnly());
  EXPECT_TRUE(TracedStatement(Trace(), "SELECT * \r\nFROM TA TA\r\n"));
  EXPECT_EQ(t.GetColumnValues("A", false), Variant::Array({Variant(1), Variant(2), Variant(3)}));
  // An unknown column name gives a null Variant instead of throwing.
  EXPECT_TRUE(t.GetColumnValues("Nope", false).IsNull());
}

TEST_F(DbObjectsTest, TraceLevelZeroTracesNothing) {
  TTestTA t;
  // With level 0, neither the select of Open nor the update of Post reaches the trace file.
  t.TraceLevel = 0;
  t.Open();
  t.Edit();
  t.FieldByName("C").SetValue(Variant("anders"));
  t.Post();
  EXPECT_EQ(Trace(), "");
}

TEST_F(DbObjectsTest, JoinedColumnIsReadOnlyAndNotRequired) {
  TTestTC t;
  t.Reopen();
  ASSERT_EQ(t.RecordCount(), 2);
  EXPECT_EQ(t.FieldByName("TPName").AsString(), "Erster");
  EXPECT_TRUE(t.FieldByName("TPName").ReadOnly());
  EXPECT_FALSE(t.FieldByName("TPName").Required());
  EXPECT_TRUE(t.IsExtraColumn("TPName"));
  EXPECT_FALSE(t.IsExtraColumn("TCText"));
  // The memo was left out of the select list.
  EXPECT_EQ(t.FindField("TCMemo"), nullptr);
}

// --- writing -------------------------------------------------------------------------------------

TEST_F(DbObjectsTest, UnchangedPostWritesNoUpdate) {
  TTestTA t;
  t.Open();
  // The trace is cleared after Open so that only the statements caused by the edit remain.
  ClearTrace();
  t.Edit();
  // "eins" is the value the row already holds, so IsModified stays false and Post sends no UPDATE.
  t.FieldByName("C").SetValue(Variant("eins"));
  EXPECT_FALSE(t.IsModified());
  t.Post();
  EXPECT_EQ(Trace().find("UPDATE"), std::string::npos);
}

TEST_F(DbObjectsTest, UpdateSetsTheChangedColumnAndFindsTheRowByRequiredColumns) {
  TTestTA t;
  t.Open();
  t.Edit();
  t.FieldByName("C").SetValue(Variant("neu"));
  EXPECT_TRUE(t.IsModified());
  // GetOldValue returns the value as it was read, before the edit.
  EXPECT_EQ(t.GetOldValue("C"), Variant("eins"));
  t.Post();
  // SET names only the changed column C, and WHERE uses the required columns A and B with the
  // row's values.
  EXPECT_TRUE(TracedStatement(
      Trace(), CrLfLines({"UPDATE TA", "SET C = 'neu'", "WHERE A = 1 AND B = 'x'"})));
  EXPECT_EQ(Db().Scalar("SELECT C FROM TA WHERE A = 1"), "neu");
  EXPECT_EQ(t.State(), TDataSetState::dsBrowse);
}

TEST_F(DbObjectsTest, NullInRequiredColumnGivesIsNullAndTheRequiredCheckRefuses) {
  TTestTA t;
  t.Open();
  t.Edit();
  t.FieldByName("B").Clear();
  // Post raises EDatabaseError, yet the UPDATE with "SET B = NULL" and "B IS NULL" in its WHERE
  // still appears in the trace, and the row stays in dsEdit.
  EXPECT_THROW(t.Post(), EDatabaseError);
  EXPECT_TRUE(Trace().find(CrLfLines({"SET B = NULL", "WHERE A = 1 AND B  IS NULL"})) !=
              std::string::npos)
      << Trace();
  EXPECT_EQ(t.State(), TDataSetState::dsEdit);
  // Nothing matched, nothing changed.
  EXPECT_EQ(Db().Scalar("SELECT B FROM TA WHERE A = 1"), "x");
}

TEST_F(DbObjectsTest, InsertNamesOnlyFilledColumns) {
  TTestTA t;
  t.Open();
  // Only A, B and D are assigned; C stays null, so it is left out of the column list and the
  // server stores NULL for it.
  t.Insert();
  t.FieldByName("A").SetValue(Variant(4));
  t.FieldByName("B").SetValue(Variant("w"));
  t.FieldByName("D").SetValue(Variant(1.25));
  EXPECT_TRUE(t.IsModified());
  t.Post();
  EXPECT_TRUE(
      TracedStatement(Trace(), CrLfLines({"INSERT INTO TA(A,B,D)", "VALUES( 4,'w',1.25)"})));
  EXPECT_EQ(Db().Scalar("SELECT COUNT(*) FROM TA WHERE A = 4 AND C IS NULL"), "1");
}

TEST_F(DbObjectsTest, JoinedColumnIsNeverWritten) {
  TTestTC t;
  t.Reopen();
  t.Edit();
  t.FieldByName("TCText").SetValue(Variant("neu"));
  // The joined column is read-only, so assigning to it throws EDatabaseError.
  EXPECT_THROW(t.FieldByName("TPName").SetValue(Variant("x")), EDatabaseError);
  t.Post();
  t.Insert();
  t.FieldByName("TCId").SetValue(Variant(30));
  t.FieldByName("TPId").SetValue(Variant(1));
  t.Post();
  // Delete removes the current row after the insert. Starting from two rows, one insert and one
  // delete leave two, as checked below.
  t.Delete();
  const std::string trace = Trace();
  EXPECT_TRUE(TracedStatement(
      trace, CrLfLines({"UPDATE TC", "SET TCText = 'neu'", "WHERE TCId = 10 AND TPId = 1"})));
  EXPECT_TRUE(TracedStatement(trace, CrLfLines({"INSERT INTO TC(TCId,TPId)", "VALUES( 30,1)"})));
  EXPECT_TRUE(trace.find("DELETE FROM TC") != std::string::npos);
  // TPName never appears in a SET clause.
  EXPECT_EQ(trace.find("TPName ="), std::string::npos);
  EXPECT_EQ(Db().Scalar("SELECT COUNT(*) FROM TC"), "2");
}

TEST_F(DbObjectsTest, FailingStatementIsTracedAndRaisedPlainAndTheRowStaysInEdit) {
  TTestTC t;
  t.Reopen();
  t.Edit();
  // TPId 999 has no row in TP, so the server's foreign key check refuses the update.
  t.FieldByName("TPId").SetValue(Variant(999));
  std::string message;
  try {
    t.Post();
    FAIL() << "the post went through";
  } catch (const EPlain& e) {
    message = e.Message();
  }
  EXPECT_NE(message.find("foreign key constraint fails"), std::string::npos) << message;
  EXPECT_EQ(t.State(), TDataSetState::dsEdit);
  EXPECT_EQ(t.FieldByName("TPId").AsInteger(), 999);
  const std::string sql =
      CrLfLines({"UPDATE TC", "SET TPId = 999", "WHERE TCId = 10 AND TPId = 1"});
  // The trace holds the server's message on its own line, directly before the statement that
  // failed.
  EXPECT_NE(Trace().find("\r\n" + message + "\r\n" + sql), std::string::npos) << Trace();
  // Cancel brings back the value as it was read, 1.
  t.Cancel();
  EXPECT_EQ(t.FieldByName("TPId").AsInteger(), 1);
}

TEST_F(DbObjectsTest, DeleteOfAReferencedRowRaisesTheServersMessage) {
  // The first TP row is referenced from TC, so the server refuses the delete. The row stays in the
  // list, and OperationPending is back at 0 after the failure.
  auto t = CDbTable::CreateForTable("TP", true, true);
  t->Open();
  try {
    t->Delete();
    FAIL() << "the delete went through";
  } catch (const EPlain& e) {
    EXPECT_NE(e.Message().find("foreign key constraint fails"), std::string::npos);
  }
  EXPECT_EQ(t->RecordCount(), 2);
  EXPECT_EQ(t->OperationPending, 0);
}

// --- rights --------------------------------------------------------------------------------------

TEST_F(DbObjectsTest, OperationsWithoutTheirRightAreRefusedSilently) {
  struct Case {
    const char* Name;
    uint8_t Rights;
    std::function<void(CDbTable&)> Operation;
    TDataSetState State;
    int RecNo;
  };
  // Each case removes one right from drAll. The refused operation throws EAbort and leaves the
  // state, the record number, the rows, the trace and the hook log unchanged.
  const Case cases[] = {
      {"edit", drAll & ~drEdit, [](CDbTable& t) { t.Edit(); }, TDataSetState::dsBrowse, 1},
      {"insert", drAll & ~drInsert, [](CDbTable& t) { t.Insert(); }, TDataSetState::dsBrowse, 1},
      {"delete", drAll & ~drDelete, [](CDbTable& t) { t.Delete(); }, TDataSetState::dsBrowse, 1},
      {"navigate", drAll & ~drNavigate, [](CDbTable& t) { t.Next(); }, TDataSetState::dsBrowse, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TTestTA t;
    // Rights are set before Open, and Open still succeeds without the right being tested.
    t.Rights = c.Rights;
    t.Open();
    ClearTrace();
    t.Log.clear();
    EXPECT_THROW(c.Operation(t), EAbort);
    EXPECT_EQ(t.State(), c.State);
    EXPECT_EQ(t.RecNo(), c.RecNo);
    EXPECT_EQ(t.RecordCount(), 3);
    EXPECT_EQ(Trace(), "");
    EXPECT_TRUE(t.Log.empty());
  }
  // Moving the cursor during an insert works without the navigate right.
  TTestTA t;
  t.Rights = drAll & ~drNavigate;
  t.Open();
  // Insert needs no navigate right, and Cancel then returns to browsing.
  t.Insert();
  EXPECT_EQ(t.State(), TDataSetState::dsInsert);
  t.Cancel();
  EXPECT_EQ(t.State(), TDataSetState::dsBrowse);
}

// --- hooks ---------------------------------------------------------------------------------------

TEST_F(DbObjectsTest, HooksRunInTheirOrder) {
  using V = std::vector<std::string>;
  struct Case {
    const char* Name;
    std::function<void(TTestTA&)> Prepare;
    std::function<void(TTestTA&)> Operation;
    V Expected;
  };
  // open serves as the preparation of most cases and as the operation of the first one.
  auto open = [](TTestTA& t) { t.Open(); };
  const Case cases[] = {
      {"open", [](TTestTA&) {}, open,
       V{"BeforeOpen", "SyncDetails", "AfterOpen", "SyncDetails", "AfterScroll"}},
      {"scroll", open, [](TTestTA& t) { t.Next(); },
       V{"BeforeScroll", "SyncDetails", "AfterScroll"}},
      {"insert", open, [](TTestTA& t) { t.Insert(); },
       V{"BeforeInsert", "BeforeScroll", "NewRecord", "SyncDetails", "AfterInsert", "AfterScroll"}},
      {"post",
       [](TTestTA& t) {
         t.Open();
         t.Insert();
         t.FieldByName("A").SetValue(Variant(5));
         t.FieldByName("B").SetValue(Variant("v"));
       },
       [](TTestTA& t) { t.Post(); }, V{"BeforePost", "SyncDetails", "AfterPost"}},
      {"edit", open, [](TTestTA& t) { t.Edit(); }, V{"BeforeEdit", "AfterEdit"}},
      {"cancel edit",
       [](TTestTA& t) {
         t.Open();
         t.Edit();
       },
       [](TTestTA& t) { t.Cancel(); }, V{"BeforeCancel", "SyncDetails", "AfterCancel"}},
      {"cancel insert",
       [](TTestTA& t) {
         t.Open();
         t.Next();
         t.Insert();
       },
       [](TTestTA& t) { t.Cancel(); },
       V{"BeforeCancel", "BeforeScroll", "SyncDetails", "AfterScroll", "SyncDetails",
         "AfterCancel"}},
      {"delete", open, [](TTestTA& t) { t.Delete(); },
       V{"BeforeDelete", "BeforeScroll", "SyncDetails", "AfterDelete", "SyncDetails",
         "AfterScroll"}},
      {"close", open, [](TTestTA& t) { t.Close(); }, V{"BeforeClose", "AfterClose"}},
      {"refused edit",
       [](TTestTA& t) {
         // The rights check comes before any hook, so a refused edit logs nothing.
         t.Rights = drAll & ~drEdit;
         t.Open();
       },
       [](TTestTA& t) { EXPECT_THROW(t.Edit(), EAbort); }, V{}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    // Called before every case because the post and delete cases change TA's rows.
    ResetRows();
    TTestTA t;
    c.Prepare(t);
    // Cleared after the preparation so that only the operation's hooks are compared.
    t.Log.clear();
    c.Operation(t);
    EXPECT_EQ(t.Log, c.Expected);
  }
}

TEST_F(DbObjectsTest, HandlerAssignedWhileUnhookedRunsAfterTheOwnWork) {
  TTestTA t;
  t.Open();
  t.UnhookEvents();
  // A handler assigned between UnhookEvents and HookEvents runs after the class's own AfterPost
  // work, as the expected log shows.
  t.AfterPost = [&t](TDataSet&) { t.Log.push_back("handler"); };
  t.HookEvents();
  t.Edit();
  t.FieldByName("C").SetValue(Variant("neu"));
  t.Log.clear();
  t.Post();
  EXPECT_EQ(t.Log, (std::vector<std::string>{"BeforePost", "SyncDetails", "AfterPost", "handler"}));
  EXPECT_EQ(Db().Scalar("SELECT C FROM TA WHERE A = 1"), "neu");
}

// --- field events --------------------------------------------------------------------------------

TEST_F(DbObjectsTest, FieldEvents) {
  TTestTA t;
  t.Open();
  t.Edit();
  TField& d = t.FieldByName("D");
  // Clamped by the validation: the bound stands, the assignment is refused silently.
  EXPECT_THROW(d.SetValue(Variant(150.0)), EAbort);
  // The refused assignment leaves the clamped value 100 in the field.
  EXPECT_DOUBLE_EQ(d.AsFloat(), 100.0);
  t.FieldChanges = 0;
  TField& c = t.FieldByName("C");
  // Row 1 already holds "eins", so no change is counted. Each of the next two assignments changes
  // the value, so the count is 2 even though the final value equals the original.
  c.SetValue(Variant("eins"));
  EXPECT_EQ(t.FieldChanges, 0);
  c.SetValue(Variant("zwei"));
  c.SetValue(Variant("eins"));
  EXPECT_EQ(t.FieldChanges, 2);
  // Digits typed into a date field get the separators of the short date format.
  t.FieldByName("E").SetText("010199");
  EXPECT_EQ(t.LastSetText, "01.01.99");
  // The two-digit year 99 is read as 1999.
  EXPECT_EQ(t.FieldByName("E").AsString(), "01.01.1999");
  // An empty text makes a required field null.
  t.FieldByName("B").SetText("");
  EXPECT_TRUE(t.FieldByName("B").IsNull());
  // Cancel discards every change made in this test, and nothing is posted.
  t.Cancel();
}

// --- re-reading a row ----------------------------------------------------------------------------

TEST_F(DbObjectsTest, RefreshRecordSelectsNullKeysWithIsNullAndKeepsAVanishedRow) {
  // K1 is NULL in the only TN row, and V is changed on the server after the read.
  Db().Execute("INSERT INTO TN VALUES (NULL, 'k', 'alt')");
  auto t = CDbTable::CreateForTable("TN", true, true);
  t->Open();
  ASSERT_EQ(t->RecordCount(), 1);
  Db().Execute("UPDATE TN SET V = 'neu'");
  ClearTrace();
  // The unknown key name "Nope" is left out of the WHERE clause, the null K1 is tested with IS
  // NULL, and K2 is compared by value. Refreshing only reads, so no UPDATE is traced.
  t->RefreshRecord("K1;Nope;K2", false);
  EXPECT_EQ(t->FieldByName("V").AsString(), "neu");
  EXPECT_NE(Trace().find("WHERE TN.K1  IS NULL AND TN.K2 = 'k'"), std::string::npos) << Trace();
  EXPECT_EQ(Trace().find("UPDATE"), std::string::npos);
  Db().Execute("DELETE FROM TN");
  // The row no longer exists on the server, yet the data set keeps one row with its last values
  // and stays in browse.
  t->RefreshRecord("K1;K2", false);
  EXPECT_EQ(t->RecordCount(), 1);
  EXPECT_EQ(t->FieldByName("V").AsString(), "neu");
  EXPECT_EQ(t->State(), TDataSetState::dsBrowse);
}

// --- calculated and lookup columns, sorting, copies ------------------------------------------

// TA with a calculated column and a lookup of a text from an in-memory list.
class TTestTACalc : public TTestTA {
 public:
  // Name is looked up by matching A against the names list's Nr and taking its Text.
  explicit TTestTACalc(TDataSet* names) {
    AddCalcColumn("Doppelt", ftInteger, 0, 0);
    AddLookupColumn("Name", "A", "Nr", "Text", ftString, names, 20, 0, false);
  }

 protected:
  // Doppelt is A times 2 for each row.
  void DoCalcFields() override {
    TTestTA::DoCalcFields();
    FieldByName("Doppelt").SetValue(Variant(FieldByName("A").AsInteger() * 2));
  }
};

TEST_F(DbObjectsTest, CalculatedAndLookupColumns) {
  // An unbound in-memory list with rows for 1 and 3 only, so the row with A = 2 gets a null Name.
  CDbTable names;
  names.AddColumn("Nr", ftInteger, 0, 0);
  names.AddColumn("Text", ftString, 20, 0);
  names.CreateDataSetFromColumns();
  for (auto [nr, text] : {std::pair{1, "Eins"}, std::pair{3, "Drei"}}) {
    names.Append();
    names.FieldByName("Nr").SetValue(Variant(nr));
    names.FieldByName("Text").SetValue(Variant(text));
    names.Post();
  }
  TTestTACalc t(&names);
  t.Open();
  EXPECT_TRUE(t.FieldByName("Doppelt").Calculated());
  EXPECT_TRUE(t.FieldByName("Doppelt").ReadOnly());
  EXPECT_EQ(t.FieldByName("Doppelt").AsInteger(), 2);
  EXPECT_EQ(t.FieldByName("Name").AsString(), "Eins");
  t.Next();
  EXPECT_EQ(t.FieldByName("Doppelt").AsInteger(), 4);
  EXPECT_TRUE(t.FieldByName("Name").IsNull());
  // GetColumnValues walks every row, yet the cursor stays on record 2 afterwards.
  EXPECT_EQ(t.GetColumnValues("Doppelt", false),
            Variant::Array({Variant(2), Variant(4), Variant(6)}));
  EXPECT_EQ(t.RecNo(), 2);
  // Calculated and lookup columns are never written.
  t.Edit();
  t.FieldByName("C").SetValue(Variant("x"));
  t.Post();
  // Only C is written; Doppelt and Name are absent, and WHERE uses row 2's key values A = 2 and B
  // = 'y'.
  EXPECT_TRUE(
      TracedStatement(Trace(), CrLfLines({"UPDATE TA", "SET C = 'x'", "WHERE A = 2 AND B = 'y'"})));
}

// A five-row unbound list in insertion order b 20, a 5, d 40, c 30, b 10, with Name repeated for
// b.
std::unique_ptr<CDbTable> AmountList() {
  auto t = std::make_unique<CDbTable>();
  t->AddColumn("Name", ftString, 20, 0);
  t->AddColumn("Betrag", ftBCD, 16, 2);
  t->CreateDataSetFromColumns();
  const std::pair<const char*, double> rows[] = {
      {"b", 20}, {"a", 5}, {"d", 40}, {"c", 30}, {"b", 10}};
  for (auto [name, amount] : rows) {
    t->Append();
    t->FieldByName("Name").SetValue(Variant(name));
    t->FieldByName("Betrag").SetValue(Variant(amount));
    t->Post();
  }
  return t;
}

TEST_F(DbObjectsTest, UnboundListSortsLocallyAndFindsPositionsByBisection) {
  auto t = AmountList();
  TField& betrag = t->FieldByName("Betrag");
  // ftBCD with 16 and 2 gives Precision 16 and Size 2, the number of decimals, which the display
  // format shows with thousands groups.
  EXPECT_EQ(betrag.Precision(), 16);
  EXPECT_EQ(betrag.Size(), 2);
  EXPECT_EQ(betrag.DisplayFormat(), "##,###,###,###,##0.00");
  // Sorted ascending: a 5, b 10, b 20, c 30, d 40.
  t->SortLocal(Variant("Betrag"), false);
  EXPECT_EQ(t->Sorted, 1);
  EXPECT_EQ(t->GetColumnValues("Name", false),
            Variant::Array({Variant("a"), Variant("b"), Variant("b"), Variant("c"), Variant("d")}));
  Variant ascending = t->GetColumnValues("Betrag", false);
  t->SortLocal(Variant("Betrag"), true);
  std::vector<Variant> reversed = ascending.Items();
  std::reverse(reversed.begin(), reversed.end());
  EXPECT_EQ(t->GetColumnValues("Betrag", false), Variant::Array(reversed));
  t->SortLocal(Variant("Betrag"), false);
  struct Case {
    double Value;
    bool Found;
    int Position;
  };
  // Positions are 1-based. A match gives the row of the equal value, and a miss gives the row
  // where the value would be inserted: 1 goes before row 1, 25 goes between 20 at row 3 and 30 at
  // row 4, so 4, and 99 goes past the end at 6.
  for (const Case& c : {Case{1, false, 1}, Case{5, true, 1}, Case{20, true, 3}, Case{25, false, 4},
                        Case{40, true, 5}, Case{99, false, 6}}) {
    SCOPED_TRACE(c.Value);
    int position = -1;
    EXPECT_EQ(t->FindSortedPosition(Variant("Betrag"), Variant(c.Value), position), c.Found);
    EXPECT_EQ(position, c.Position);
  }
  CDbTable empty;
  empty.AddColumn("Betrag", ftBCD, 16, 2);
  empty.CreateDataSetFromColumns();
  int position = -1;
  // On an empty list the search fails and gives position 0, not 1.
  EXPECT_FALSE(empty.FindSortedPosition(Variant("Betrag"), Variant(1.0), position));
  EXPECT_EQ(position, 0);
}

// Two keys, and a row without an amount between rows with amounts: every row the bisection
// visits is compared with its own values, none left over from the row visited before.
TEST_F(DbObjectsTest, BisectionOverTwoKeysComparesEachVisitedRowsOwnValues) {
  auto t = std::make_unique<CDbTable>();
  t->AddColumn("Name", ftString, 20, 0);
  t->AddColumn("Betrag", ftBCD, 16, 2);
  t->CreateDataSetFromColumns();
  // The -1 row is posted without an amount, so its Betrag is null. Sorted by Name and then Betrag,
  // the rows are a 5, b null, b 10, b 20, c 30, e 50.
  const std::pair<const char*, double> rows[] = {{"c", 30}, {"b", 20}, {"a", 5},
                                                 {"b", -1}, {"b", 10}, {"e", 50}};
  for (auto [name, amount] : rows) {
    t->Append();
    t->FieldByName("Name").SetValue(Variant(name));
    if (amount >= 0) t->FieldByName("Betrag").SetValue(Variant(amount));
    t->Post();
  }
  const Variant keys = Variant::Array({Variant("Name"), Variant("Betrag")});
  t->SortLocal(keys, false);
  ASSERT_EQ(t->GetColumnValues("Name", false),
            Variant::Array({Variant("a"), Variant("b"), Variant("b"), Variant("b"), Variant("c"),
                            Variant("e")}));
  struct Case {
    const char* Name;
    double Value;
    bool Found;
    int Position;
  };
  // "b" with 0 is found at row 2, the null amount; "b" with 15 falls between 10 at row 3 and 20 at
  // row 4; "d" goes before e at 6; "f" goes past the end at 7.
  for (const Case& c : {Case{"a", 1, false, 1}, Case{"a", 5, true, 1}, Case{"b", 0, true, 2},
                        Case{"b", 10, true, 3}, Case{"b", 15, false, 4}, Case{"b", 20, true, 4},
                        Case{"b", 25, false, 5}, Case{"c", 30, true, 5}, Case{"d", 0, false, 6},
                        Case{"e", 50, true, 6}, Case{"f", 0, false, 7}}) {
    SCOPED_TRACE(std::string(c.Name) + " " + std::to_string(c.Value));
    int position = -1;
    EXPECT_EQ(
        t->FindSortedPosition(keys, Variant::Array({Variant(c.Name), Variant(c.Value)}), position),
        c.Found);
    EXPECT_EQ(position, c.Position);
  }
  int position = -1;
  // A key column that does not exist raises EDatabaseError.
  EXPECT_THROW(t->FindSortedPosition(Variant::Array({Variant("Name"), Variant("Fehlt")}),
                                     Variant::Array({Variant("b"), Variant(1.0)}), position),
               EDatabaseError);
}

TEST_F(DbObjectsTest, SortByUsesTheServerForAttributesAndMemoryOtherwise) {
  TTestTC t;
  t.Reopen();
  ClearTrace();
  // TCText belongs to the statement, so the sort goes to the server as ORDER BY ... desc, and the
  // first row after re-reading has "zwanzig".
  t.SortBy(Variant("TCText"), true);
  EXPECT_NE(Trace().find("ORDER BY TC.TCText desc"), std::string::npos) << Trace();
  EXPECT_EQ(t.FieldByName("TCText").AsString(), "zwanzig");
  ClearTrace();
  auto plain = CDbTable::CreateForTable("TA", true, true);
  plain->Open();
  ClearTrace();
  // On this table the sort runs in memory: no statement is traced, and descending by C leaves the
  // rows in A order 1, 3, 2.
  plain->SortBy(Variant("C"), true);
  EXPECT_EQ(Trace(), "");
  EXPECT_EQ(plain->GetColumnValues("A", false),
            Variant::Array({Variant(1), Variant(3), Variant(2)}));
}

TEST_F(DbObjectsTest, CreateCopyOfAFilteredTableCopiesHiddenRowsToo) {
  auto t = AmountList();
  t->FieldByName("Name").SetReadOnly(true);
  // The filter hides the rows with 5 and 10, leaving three visible rows.
  t->SetFilter("Betrag > 15");
  t->SetFiltered(true);
  ASSERT_EQ(t->RecordCount(), 3);
  // The copy has all five rows in their original order, keeps the read-only flag and the
  // precision, and has no table name. The source stays filtered at three rows.
  auto copy = t->CreateCopy(true, true);
  EXPECT_EQ(copy->TableName, "");
  EXPECT_EQ(copy->RecordCount(), 5);
  EXPECT_TRUE(copy->FieldByName("Name").ReadOnly());
  EXPECT_EQ(copy->FieldByName("Betrag").Precision(), 16);
  EXPECT_EQ(copy->GetColumnValues("Name", false),
            Variant::Array({Variant("b"), Variant("a"), Variant("d"), Variant("c"), Variant("b")}));
  EXPECT_EQ(t->RecordCount(), 3);
}

TEST_F(DbObjectsTest, CreationByClassName) {
  // The factory is registered under a class name, and creation calls it, so the result is the
  // subclass with the table name its constructor set. An unregistered name gives nullptr, and the
  // registration is removed again at the end.
  RegisterDbTableClass("TTestTA", [] { return std::make_unique<TTestTA>(); });
  std::unique_ptr<CDbTable> t = CreateDbTableByClassName("TTestTA");
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->TableName, "TA");
  EXPECT_EQ(t->TableAlias, "TA");
  EXPECT_NE(dynamic_cast<TTestTA*>(t.get()), nullptr);
  EXPECT_EQ(CreateDbTableByClassName("TNotRegistered"), nullptr);
  UnregisterDbTableClass("TTestTA");
}

}  // namespace
