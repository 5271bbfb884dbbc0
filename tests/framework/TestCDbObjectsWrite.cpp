// The table object's writes against the private MariaDB server: blob and memo columns, deleting
// all selected rows, the modified state and old values of a row, and setting fields directly.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "framework/CDbObjects.h"
#include "framework/CDbTableColumns.h"
#include "framework/CStatementDefinition.h"
#include "platform/base/Exceptions.h"
#include "tests/framework/TestCDbObjectsFixture.h"

namespace {

// Adds nothing to DbObjectsFixture; ResetRows from it puts TA, TB, TC and TP back to their
// starting rows between loop cases.
class DbObjectsWriteTest : public DbObjectsFixture {};

// A table class on TC with the parent's name joined in, and access to internal operations.
class TWriteTC : public CDbTable {
 public:
  // Builds the statement for TC with a left outer join to TP on TPId. TPName comes from the joined
  // table, so it shows up as a read-only field that posts never write.
  TWriteTC() {
    SetTableName("TC");
    AddAllFieldsToStmt(true);
    Stmt->AddJoin("TP", jkLeftOuter, "TC", "TP", Variant("TPId"), Variant("TPId"));
    Stmt->AddAttribute("TPName", false).AddItem(itColumn, "TP", Variant("TPName"));
  }
  // Counted by the overrides below, so tests can check whether field events ran.
  int FieldChanges = 0;
  int Validations = 0;
  // Runs SetFieldDirect inside AsInternal. That is the only way the test reaches a direct write
  // past a read-only flag; it still needs edit state.
  void SetInternally(TField& field, const Variant& value) {
    AsInternal([&] { SetFieldDirect(field, value); });
  }

 protected:
  // Calls the base hook first, so counting does not change how the table handles the change.
  void DoFieldChange(TField& field) override {
    CDbTable::DoFieldChange(field);
    ++FieldChanges;
  }
  void DoFieldValidate(TField& field) override {
    CDbTable::DoFieldValidate(field);
    ++Validations;
  }
};

// --- blob and memo columns ----------------------------------------------------------------------

struct BlobCase {
  const char* Name;
  std::string Bin;  // any bytes
  std::string Txt;  // UTF-8 text
};

// Each case holds bytes that a quoted SQL literal would have to escape or could cut short: zero
// bytes, quotes, backslashes, bytes above 0x7F and line breaks. All of them must come back byte
// for byte.
const BlobCase kBlobCases[] = {
    {"plain", "abc", "Zeile"},
    {"zero bytes", std::string("\0a\0\0b\0", 6), std::string("vor\0nach", 8)},
    {"quotes", "it's ''q'' \"d\"", "O'Neil sagt ''ja'' und \"nein\""},
    {"backslashes and high bytes", std::string("\\\x00\xff\xfe\x27\x5c\x80", 7),
     "C:\\Pfad\\ \xc3\xa4\xc3\xb6\xc3\xbc\xc3\x9f \xe2\x82\xac"},
    {"line breaks", "\r\n\n\r", "eins\r\nzwei\ndrei"},
};

// For each case, row 1 gets only its Bin and Txt changed, and the result is checked both in the
// database and after a Reopen through the object.
TEST_F(DbObjectsWriteTest, BlobsAndMemosOfAnEditedRowReadBackByteEqual) {
  for (const BlobCase& c : kBlobCases) {
    SCOPED_TRACE(c.Name);
    ResetRows();
    auto t = CDbTable::CreateForTable("TB", true, true);
    t->Open();
    ASSERT_EQ(t->FieldByName("Bin").DataType(), ftBlob);
    ASSERT_EQ(t->FieldByName("Txt").DataType(), ftMemo);
    t->Edit();
    t->FieldByName("Bin").SetValue(Variant(c.Bin));
    t->FieldByName("Txt").SetValue(Variant(c.Txt));
    EXPECT_TRUE(t->IsModified());
    ClearTrace();
    t->Post();
    // Only blobs changed: no statement of the row's own, the blob write alone stores them.
    EXPECT_EQ(Trace().find("UPDATE"), std::string::npos) << Trace();
    // Comparing HEX values checks every byte, including zero bytes that a plain string compare in
    // SQL could hide.
    EXPECT_EQ(Db().Scalar("SELECT HEX(Bin) FROM TB WHERE Id = 1"), HexOf(c.Bin));
    EXPECT_EQ(Db().Scalar("SELECT HEX(Txt) FROM TB WHERE Id = 1"), HexOf(c.Txt));
    // The other row is untouched.
    EXPECT_EQ(Db().Scalar("SELECT HEX(Bin) FROM TB WHERE Id = 2"), "0102");
    // Reopen reads the row again from the server, so this proves the object reads blobs back as
    // faithfully as it writes them.
    t->Reopen();
    EXPECT_EQ(t->FieldByName("Bin").AsString(), c.Bin);
    EXPECT_EQ(t->FieldByName("Txt").AsString(), c.Txt);
  }
}

// On insert, the INSERT lists only the plain columns. The blobs are written afterwards by the new
// row's key, so each case's bytes never appear in the statement.
TEST_F(DbObjectsWriteTest, InsertLeavesBlobsOutOfTheStatementAndWritesThemAfter) {
  for (const BlobCase& c : kBlobCases) {
    SCOPED_TRACE(c.Name);
    ResetRows();
    auto t = CDbTable::CreateForTable("TB", true, true);
    t->Open();
    t->Insert();
    t->FieldByName("Id").SetValue(Variant(7));
    t->FieldByName("Name").SetValue(Variant("sieben"));
    t->FieldByName("Bin").SetValue(Variant(c.Bin));
    t->FieldByName("Txt").SetValue(Variant(c.Txt));
    t->Post();
    EXPECT_TRUE(
        TracedStatement(Trace(), CrLfLines({"INSERT INTO TB(Id,Name)", "VALUES( 7,'sieben')"})));
    EXPECT_EQ(Db().Scalar("SELECT HEX(Bin) FROM TB WHERE Id = 7"), HexOf(c.Bin));
    EXPECT_EQ(Db().Scalar("SELECT HEX(Txt) FROM TB WHERE Id = 7"), HexOf(c.Txt));
  }
}

// Changes a plain column and both blobs of row 2 in one edit; Bin is cleared to NULL and Txt gets
// a new text.
TEST_F(DbObjectsWriteTest, ChangedColumnAndBlobOfOneRow) {
  auto t = CDbTable::CreateForTable("TB", true, true);
  t->Open();
  t->Next();
  t->Edit();
  // The quote in "it's" must come out doubled in the SET clause, as the expected 'it''s' shows.
  t->FieldByName("Name").SetValue(Variant("it's"));
  t->FieldByName("Bin").Clear();
  t->FieldByName("Txt").SetValue(Variant("neu"));
  t->Post();
  // The blobs never reach SET or WHERE; the key is the only required column.
  EXPECT_TRUE(
      TracedStatement(Trace(), CrLfLines({"UPDATE TB", "SET Name = 'it''s'", "WHERE Id = 2"})));
  const auto rows = Db().Query("SELECT Name, Bin, Txt FROM TB WHERE Id = 2");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0][0], "it's");
  EXPECT_FALSE(rows[0][1].has_value());
  EXPECT_EQ(rows[0][2], "neu");
  // An unchanged post of a table with blobs writes its blobs again, but no statement of its own.
  ClearTrace();
  // The server's Txt is changed behind the object's back; the unchanged Post below writes the
  // object's own blob value again, so Txt goes back to "neu".
  Db().Execute("UPDATE TB SET Txt = 'fremd' WHERE Id = 2");
  t->Edit();
  t->Post();
  EXPECT_EQ(Trace().find("UPDATE"), std::string::npos) << Trace();
  EXPECT_EQ(Db().Scalar("SELECT Txt FROM TB WHERE Id = 2"), "neu");
}

// WriteBlobs takes key column names separated by ";", the blob column, the bytes and an array of
// key values. It writes only into the row those keys select.
TEST_F(DbObjectsWriteTest, WriteBlobsFindsTheRowByItsKeyValues) {
  auto t = CDbTable::CreateForTable("TB", true, true);
  t->Open();
  std::string names;
  Variant values;
  t->GetRowKey(names, values);
  EXPECT_EQ(names, "Id");
  EXPECT_EQ(values, Variant::Array({Variant(1)}));
  // With a zero byte appended below, "x", zero, quote, "y", zero give HEX 7800277900.
  const std::string bytes("x\0'y", 4);
  struct Case {
    const char* Name;
    std::string KeyNames;
    std::string Column;
    Variant KeyValues;
    const char* Bin1;  // HEX(Bin) of row 1 afterwards, nullptr for NULL
    const char* Bin2;
  };
  // Only a matching row with a blob column is written. A missing row, a non-blob column, empty key
  // names or key values that are not an array all leave row 2's Bin at 0102. Two keys, Id and
  // Name, select row 1.
  const Case cases[] = {
      {"one column of row 2", "Id", "Bin", Variant::Array({Variant(2)}), nullptr, "7800277900"},
      {"no such row", "Id", "Bin", Variant::Array({Variant(99)}), nullptr, "0102"},
      {"not a blob column", "Id", "Name", Variant::Array({Variant(2)}), nullptr, "0102"},
      {"no key names", "", "Bin", Variant::Array({Variant(2)}), nullptr, "0102"},
      {"key values not an array", "Id", "Bin", Variant(2), nullptr, "0102"},
      {"two keys", "Id;Name", "Bin", Variant::Array({Variant(1), Variant("eins")}), "7800277900",
       "0102"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    ResetRows();
    t->WriteBlobs(c.KeyNames, c.Column, Variant(bytes + std::string(1, '\0')), c.KeyValues);
    // Turns a NULL result into the text "NULL" so it compares with the expected hex strings.
    auto hex = [](const std::optional<std::string>& v) { return v ? *v : std::string("NULL"); };
    EXPECT_EQ(hex(Db().Scalar("SELECT HEX(Bin) FROM TB WHERE Id = 1")), c.Bin1 ? c.Bin1 : "NULL");
    EXPECT_EQ(hex(Db().Scalar("SELECT HEX(Bin) FROM TB WHERE Id = 2")), c.Bin2);
    // Row 2's Name is checked after every case, so even the "not a blob column" call must not
    // write into Name.
    EXPECT_EQ(Db().Scalar("SELECT Name FROM TB WHERE Id = 2"), "zwei");
  }
  // Two key names with one key value is a count mismatch; it raises EPlain with the message text
  // checked below.
  try {
    t->WriteBlobs("Id;Name", "Bin", Variant("x"), Variant::Array({Variant(2)}));
    FAIL() << "no error";
  } catch (const EPlain& e) {
    EXPECT_EQ(e.Message(), "CDbTable.writeBlobs - Anzahl der Argumente stimmt nicht überein");
  }
}

// --- deleting all selected rows ------------------------------------------------------------------

TEST_F(DbObjectsWriteTest, DeleteAllDeletesWhatTheStatementsConditionsSelect) {
  // Each case adds conditions to the statement; DeleteAll must send a DELETE whose WHERE holds
  // exactly those conditions and must leave the expected count of TA rows.
  struct Case {
    const char* Name;
    std::function<void(CDbTable&)> Restrict;
    std::string Sql;
    const char* Remaining;
  };
  const Case cases[] = {
      {"no condition", [](CDbTable&) {}, "DELETE FROM TA\r\n", "0"},
      {"one value",
       [](CDbTable& t) {
         // The condition compares column B with the value attribute Val_B, which gives "WHERE TA.B
         // = 'y'".
         t.Stmt->AddAttribute("Val_B", true).AddItem(itValue, "", Variant("y"));
         t.Stmt->AddCondition("B", "=", "Val_B");
       },
       CrLfLines({"DELETE FROM TA", "WHERE TA.B = 'y'"}), "2"},
      {"two conditions",
       [](CDbTable& t) {
         t.Stmt->AddAttribute("Val_A", true).AddItem(itValue, "", Variant(2));
         t.Stmt->AddCondition("A", ">=", "Val_A");
         // An IS NOT NULL condition takes no operator or value; the expected SQL keeps the two
         // spaces this produces, and the two conditions are joined with AND.
         t.Stmt->AddCondition("C", "", "", ckIsNotNull);
       },
       CrLfLines({"DELETE FROM TA", "WHERE TA.A >= 2 AND TA.C  IS NOT NULL"}), "2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    ResetRows();
    auto t = CDbTable::CreateForTable("TA", true, true);
    // Gives the statement an attribute for each column, which the conditions on B, A and C need;
    // the next test shows DeleteAll refuses to run without them.
    t->AddAllFieldsToStmt(false);
    c.Restrict(*t);
    t->DeleteAll();
    EXPECT_TRUE(TracedStatement(Trace(), c.Sql));
    EXPECT_EQ(Db().Scalar("SELECT COUNT(*) FROM TA"), c.Remaining);
  }
  // An unbound object deletes nothing.
  ResetRows();
  // A table object with no table name deletes nothing and does not throw.
  CDbTable unbound;
  unbound.DeleteAll();
  EXPECT_EQ(Db().Scalar("SELECT COUNT(*) FROM TA"), "3");
}

// A restriction that the statement could not take (a column it has no attribute for, an unknown
// operator) must not turn DeleteAll into a DELETE of every row.
TEST_F(DbObjectsWriteTest, DeleteAllRefusesAStatementThatLostARestriction) {
  struct Case {
    const char* Name;
    std::function<void(CDbTable&)> Restrict;
  };
  const Case cases[] = {
      {"column without attribute",
       [](CDbTable& t) {
         // Without AddAllFieldsToStmt, B has no attribute, so the condition cannot be placed in
         // the statement.
         t.Stmt->AddAttribute("Val_B", true).AddItem(itValue, "", Variant("y"));
         t.Stmt->AddCondition("B", "=", "Val_B");
       }},
      {"lower-case like",
       [](CDbTable& t) {
         t.AddAllFieldsToStmt(false);
         t.Stmt->AddAttribute("Val_B", true).AddItem(itValue, "", Variant("y"));
         // The operator "like" in lower case counts as unknown, even though its upper-case form
         // works in searches.
         t.Stmt->AddCondition("B", "like", "Val_B");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    ResetRows();
    auto t = CDbTable::CreateForTable("TA", true, true);
    c.Restrict(*t);
    // The refusal is an EPlain whose message contains "nicht gelöscht", and no row is removed.
    EXPECT_NE(MessageOf<EPlain>([&] { t->DeleteAll(); }).find("nicht gelöscht"), std::string::npos);
    EXPECT_EQ(Db().Scalar("SELECT COUNT(*) FROM TA"), "3");
    // Clearing the restrictions makes a full delete what the caller asks for.
    t->Stmt->ClearConditions(true);
    t->DeleteAll();
    EXPECT_EQ(Db().Scalar("SELECT COUNT(*) FROM TA"), "0");
  }
}

// --- modified state, old values ----------------------------------------------------------------

TEST_F(DbObjectsWriteTest, IsModifiedComparesTheRowWithItsStart) {
  // IsModified compares the current field values with the row as it was when the edit or insert
  // began. A change that is set back, the same value, or Null staying Null does not count. Letter
  // case and Null against a value do count.
  struct Case {
    const char* Name;
    int Row;  // 1: C 'eins', 2: C and D null
    std::function<void(CDbTable&)> Change;
    bool Modified;
  };
  // Builds a change that starts an edit and sets one field; the "insert with a value" case is put
  // into insert state before this runs.
  auto set = [](const char* field, Variant v) {
    return [field, v](CDbTable& t) {
      t.Edit();
      t.FieldByName(field).SetValue(v);
    };
  };
  const Case cases[] = {
      {"browse", 1, [](CDbTable&) {}, false},
      {"edit unchanged", 1, [](CDbTable& t) { t.Edit(); }, false},
      {"same value", 1, set("C", Variant("eins")), false},
      {"other value", 1, set("C", Variant("zwei")), true},
      {"case differs", 1, set("C", Variant("EINS")), true},
      {"value to null", 1, set("C", Variant::Null()), true},
      {"null to value", 2, set("D", Variant(0.0)), true},
      {"null stays null", 2, set("C", Variant::Null()), false},
      {"changed and back", 1,
       [](CDbTable& t) {
         t.Edit();
         t.FieldByName("C").SetValue(Variant("zwei"));
         t.FieldByName("C").SetValue(Variant("eins"));
       },
       false},
      {"empty insert", 1, [](CDbTable& t) { t.Insert(); }, false},
      {"insert with a value", 1, set("C", Variant("x")), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    auto t = CDbTable::CreateForTable("TA", true, true);
    t->Open();
    if (c.Row == 2) t->Next();
    if (std::string(c.Name) == "insert with a value") t->Insert();
    c.Change(*t);
    EXPECT_EQ(t->IsModified(), c.Modified);
    // Cancel drops any edit or insert that is still open, so no case posts anything.
    if (t->State() != TDataSetState::dsBrowse) t->Cancel();
  }
}

TEST_F(DbObjectsWriteTest, GetOldValueGivesTheValueWhenTheEditBegan) {
  auto t = CDbTable::CreateForTable("TA", true, true);
  t->Open();
  // No snapshot yet.
  EXPECT_TRUE(t->GetOldValue("C").IsNull());
  t->Edit();
  t->FieldByName("C").SetValue(Variant("neu"));
  t->FieldByName("D").SetValue(Variant(1.0));
  EXPECT_EQ(t->GetOldValue("C"), Variant("eins"));
  // Column names are found regardless of case.
  EXPECT_EQ(t->GetOldValue("c"), Variant("eins"));
  // The snapshot keeps D at 10.5 even though the field now holds 1.0.
  EXPECT_DOUBLE_EQ(t->GetOldValue("D").ToDouble(), 10.5);
  EXPECT_EQ(t->GetOldValue("A"), Variant(1));
  // An unknown column name gives Null rather than an error.
  EXPECT_TRUE(t->GetOldValue("Nope").IsNull());
  t->Cancel();
  // Cancel discards the snapshot, so old values are Null again.
  EXPECT_TRUE(t->GetOldValue("C").IsNull());
  t->Next();
  t->Edit();
  t->FieldByName("C").SetValue(Variant("war leer"));
  // Null before the edit: Null, not the type's default.
  EXPECT_TRUE(t->GetOldValue("C").IsNull());
  EXPECT_TRUE(t->GetOldValue("D").IsNull());
  EXPECT_TRUE(t->GetOldValue("E").IsNull());
  t->Post();
  // Only the changed column C is in SET, and the row is found by its key columns A and B.
  EXPECT_TRUE(TracedStatement(
      Trace(), CrLfLines({"UPDATE TA", "SET C = 'war leer'", "WHERE A = 2 AND B = 'y'"})));
  // A later edit's snapshot is written over the last one's: every value is its own row's, a
  // value where the last row had Null, and Null where it had a value.
  t->First();
  t->Edit();
  EXPECT_EQ(t->GetOldValue("C"), Variant("eins"));
  EXPECT_DOUBLE_EQ(t->GetOldValue("D").ToDouble(), 10.5);
  EXPECT_EQ(t->GetOldValue("A"), Variant(1));
  t->Post();
  t->Next();
  t->Edit();
  EXPECT_EQ(t->GetOldValue("C"), Variant("war leer"));
  EXPECT_TRUE(t->GetOldValue("D").IsNull());
  EXPECT_EQ(t->GetOldValue("A"), Variant(2));
  t->Cancel();
}

// --- setting fields directly
// -----------------------------------------------------------------------

TEST_F(DbObjectsWriteTest, SetFieldDirectWritesPastReadOnlyOnlyInAnInternalOperation) {
  // TPName is read-only because it comes from the joined table TP.
  TWriteTC t;
  t.Reopen();
  TField& joined = t.FieldByName("TPName");
  ASSERT_TRUE(joined.ReadOnly());
  t.Edit();
  // Outside an internal operation, a direct write to a read-only field throws EDatabaseError and
  // leaves the field at "Erster".
  EXPECT_THROW(t.SetFieldDirect(joined, Variant("x")), EDatabaseError);
  EXPECT_EQ(joined.AsString(), "Erster");
  t.FieldChanges = 0;
  t.Validations = 0;
  // Inside AsInternal the write goes through, the read-only flag stays set, and both DirectSet and
  // Internal go back to 0 afterwards.
  t.SetInternally(joined, Variant("direkt"));
  EXPECT_EQ(joined.AsString(), "direkt");
  EXPECT_TRUE(joined.ReadOnly());
  EXPECT_EQ(t.DirectSet, 0);
  EXPECT_EQ(t.Internal, 0);
  // Internal: no hooks of the field events.
  EXPECT_EQ(t.FieldChanges, 0);
  EXPECT_EQ(t.Validations, 0);
  // A joined column is never written, even when it was set.
  ClearTrace();
  // Even with a new value in TPName, the post sends no UPDATE, because a joined column never gets
  // into a statement.
  t.Post();
  EXPECT_EQ(Trace().find("UPDATE"), std::string::npos) << Trace();
  EXPECT_EQ(Db().Scalar("SELECT TPName FROM TP WHERE TPId = 1"), "Erster");
  // Outside edit state the direct write is refused by the data set.
  EXPECT_THROW(t.SetInternally(t.FieldByName("TCText"), Variant("y")), EDatabaseError);
  EXPECT_EQ(t.DirectSet, 0);
  EXPECT_EQ(t.Internal, 0);
}

TEST_F(DbObjectsWriteTest, AssignFieldsCopiesSameNamedFieldsIntoTheEditedRow) {
  // Builds an in-memory source with two columns TC has, TCText and TPName, one it lacks, Fremd,
  // and the memo TCMemo.
  CDbTable source;
  source.AddColumn("TCText", ftString, 40, 0);
  source.AddColumn("TPName", ftString, 40, 0);
  source.AddColumn("Fremd", ftInteger, 0, 0);
  source.AddColumn("TCMemo", ftMemo, 0, 0);
  source.CreateDataSetFromColumns();
  source.Append();
  source.FieldByName("TCText").SetValue(Variant("kopiert"));
  source.FieldByName("TPName").SetValue(Variant("auch"));
  source.FieldByName("Fremd").SetValue(Variant(5));
  source.FieldByName("TCMemo").SetValue(Variant(std::string("m\0'", 3)));
  source.Post();

  TWriteTC t;
  t.Reopen();
  // In browse state nothing happens.
  t.AssignFields(source);
  EXPECT_EQ(t.FieldByName("TCText").AsString(), "zehn");
  EXPECT_EQ(t.State(), TDataSetState::dsBrowse);

  t.Edit();
  t.FieldChanges = 0;
  // Fields are copied by name without running the field-change hook; TCId has no counterpart in
  // the source, so it keeps 10.
  t.AssignFields(source);
  EXPECT_EQ(t.Internal, 0);
  EXPECT_EQ(t.FieldByName("TCText").AsString(), "kopiert");
  EXPECT_EQ(t.FieldByName("TPName").AsString(), "auch");
  EXPECT_EQ(t.FieldByName("TCId").AsInteger(), 10);
  EXPECT_EQ(t.FieldChanges, 0);
  EXPECT_TRUE(t.IsModified());
  t.Post();
  // SET holds only TCText. TPName is joined and never written, and the memo goes through the blob
  // write; its bytes m, zero and quote read back as HEX 6D0027.
  EXPECT_TRUE(TracedStatement(
      Trace(), CrLfLines({"UPDATE TC", "SET TCText = 'kopiert'", "WHERE TCId = 10 AND TPId = 1"})));
  EXPECT_EQ(Db().Scalar("SELECT TCText FROM TC WHERE TCId = 10"), "kopiert");
  EXPECT_EQ(Db().Scalar("SELECT HEX(TCMemo) FROM TC WHERE TCId = 10"), "6D0027");
  EXPECT_EQ(Db().Scalar("SELECT TPName FROM TP WHERE TPId = 1"), "Erster");

  // Into a new row.
  t.Insert();
  // In a new row the copied values stay after the key fields are filled in, so the insert stores
  // "kopiert".
  t.AssignFields(source);
  t.FieldByName("TCId").SetValue(Variant(30));
  t.FieldByName("TPId").SetValue(Variant(2));
  t.Post();
  EXPECT_EQ(Db().Scalar("SELECT TCText FROM TC WHERE TCId = 30"), "kopiert");
}

}  // namespace
