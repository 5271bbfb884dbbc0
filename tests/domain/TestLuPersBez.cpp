// Relations between persons and typed other data against the private MariaDB server: a relation
// read from both sides and written back in the orientation it was edited in, the writer's errors,
// the spouses of a person, and the other data's column names and XML.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "domain/LuPersonen.h"
#include "domain/LuSonst.h"
#include "framework/CStatementDefinition.h"
#include "tests/domain/TestDomainFixture.h"

namespace {

using Rows = std::vector<std::vector<std::optional<std::string>>>;

// Each test starts from the same data: titles, persons, other data and relations are emptied, and
// every LuParam row past the first is removed. Persons 10, 20 and 30 are then seeded, with
// relations 7 (10 to 20, types 3 and 4), 8 (stored from 30 to 10) and 9 (person 30 with itself).
// The LuPers counters are set to 100, so the tests expect 101 as the first new key.
class RelationsFixture : public DomainFixture {
 protected:
  void SetUp() override {
    DomainFixture::SetUp();
    // A fatal failure or a skip in the base setup leaves the database alone, so the seeding below
    // never runs against a connection that is not there.
    if (HasFatalFailure() || IsSkipped()) return;
    // The rows that point at persons and titles are deleted before the persons and titles
    // themselves.
    Db().Execute(
        "DELETE FROM LuPersBez; DELETE FROM LuPersSonst; DELETE FROM LuSonstTyp;"
        "DELETE FROM LuPerson; DELETE FROM LuTitel; DELETE FROM LuParam WHERE LuParamId > 1;"
        "INSERT INTO LuTitel VALUES (1, 'Dr.');"
        "INSERT INTO LuPerson (LuPersonId, LuPersonName, LuPersonVorname, LuPersonTitelId,"
        " LuPersonGebTag) VALUES (10, 'Huber', 'Hans', NULL, '1970-05-15'),"
        " (20, 'Huber', 'Eva', 1, '1972-03-01'), (30, 'Kunz', NULL, NULL, NULL);"
        "INSERT INTO LuPersBez VALUES (7, 10, 20, 3, 4), (8, 30, 10, 2, 2), (9, 30, 30, 5, 5);"
        "UPDATE BsNumberInc SET BsNumberIncValue = 100 WHERE BsNumberIncName LIKE 'LuPers%'");
    // Only statements issued by the test itself remain for Traced and CountOccurrences to check.
    ClearTrace();
  }

  // The relations of a person, as a person's detail reads them.
  static std::unique_ptr<LuPersBez> RelationsOf(int person) {
    // The condition is on PersId1 of the union shown in the first test, so a person finds
    // relations stored with it on either side.
    auto relations = std::make_unique<LuPersBez>();
    relations->AddAllFieldsToStmt(false);
    relations->Stmt->SetLiteral("Val_Person", Variant(person));
    relations->Stmt->AddCondition("LuPersBezPersId1", "=", "Val_Person");
    relations->Stmt->AddSort("LuPersBezId");
    relations->Reopen();
    return relations;
  }

  // Every loaded row as (Id, PersId1, PersId2, Typ1, Typ2, Pers2Bez).
  static Rows Shown(LuPersBez& relations) {
    // Walks the whole loaded set from First, so the cursor is left at Eof afterwards.
    Rows rows;
    for (relations.First(); !relations.Eof(); relations.Next()) {
      std::vector<std::optional<std::string>> row;
      for (const char* column : {"LuPersBezId", "LuPersBezPersId1", "LuPersBezPersId2",
                                 "LuPersBezTyp1", "LuPersBezTyp2", "Pers2Bez"}) {
        const TField& f = relations.FieldByName(column);
        // A NULL column becomes nullopt, so an empty string and a missing value compare
        // differently.
        row.push_back(f.IsNull() ? std::nullopt : std::optional<std::string>(f.AsString()));
      }
      rows.push_back(row);
    }
    return rows;
  }

  // The raw table in its stored orientation, five columns per row, without the computed Pers2Bez.
  static Rows Stored() { return Db().Query("SELECT * FROM LuPersBez ORDER BY LuPersBezId"); }
};

class LuPersBezTest : public RelationsFixture {
 protected:
  static void SetUpTestSuite() { SetUpSuite("lubez"); }
};

TEST_F(LuPersBezTest, EachPersonSeesItsRelationsFromItsOwnSide) {
  struct Case {
    int Person;
    Rows Expected;
  };
  const std::vector<Case> cases = {
      {10,
       Rows{{"7", "10", "20", "3", "4", "Dr. Huber, Eva"}, {"8", "10", "30", "2", "2", "Kunz"}}},
      {20, Rows{{"7", "20", "10", "4", "3", "Huber, Hans"}}},
      // A relation equal to its own swapped form shows once.
      {30, Rows{{"8", "30", "10", "2", "2", "Huber, Hans"}, {"9", "30", "30", "5", "5", "Kunz"}}},
  };
  // Person 20 sees relation 7 swapped, as (20, 10, 4, 3). Person 10 sees relation 8 swapped, as
  // (10, 30, 2, 2). Pers2Bez puts the title before the name, and it drops the comma and first name
  // when the first name is NULL, as for Kunz.
  for (const Case& c : cases) {
    // Tags any failure in this case with the person it was read for.
    SCOPED_TRACE(c.Person);
    std::unique_ptr<LuPersBez> relations = RelationsOf(c.Person);
    EXPECT_EQ(Shown(*relations), c.Expected);
  }
  // The single row of person 20 shows person 10 as the other person, and the computed birth date
  // column comes from person 10's row.
  std::unique_ptr<LuPersBez> relations = RelationsOf(20);
  EXPECT_EQ(relations->GetPersId2(), 10);
  EXPECT_EQ(relations->FieldByName("Pers2BezGebDat").AsDateTime(), EncodeDate(1970, 5, 15));
  // The swapped half of the UNION exchanges both the persons and the types. UNION removes
  // duplicate rows, so the self-relation 9 shows once. WHERE and ORDER BY act on the outer alias
  // t1.
  EXPECT_TRUE(Traced(
      CrLfLines({"SELECT t1.LuPersBezId as LuPersBezId,t1.LuPersBezPersId1 as LuPersBezPersId1,"
                 "t1.LuPersBezPersId2 as LuPersBezPersId2,t1.LuPersBezTyp1 as LuPersBezTyp1,"
                 "t1.LuPersBezTyp2 as LuPersBezTyp2 ",
                 "FROM ",
                 "(SELECT t1a.LuPersBezId as LuPersBezId,t1a.LuPersBezPersId1 as LuPersBezPersId1,"
                 "t1a.LuPersBezPersId2 as LuPersBezPersId2,t1a.LuPersBezTyp1 as LuPersBezTyp1,"
                 "t1a.LuPersBezTyp2 as LuPersBezTyp2 ",
                 "FROM LuPersBez t1a", "", "UNION",
                 "SELECT t1b.LuPersBezId as LuPersBezId,t1b.LuPersBezPersId2 as LuPersBezPersId1,"
                 "t1b.LuPersBezPersId1 as LuPersBezPersId2,t1b.LuPersBezTyp2 as LuPersBezTyp1,"
                 "t1b.LuPersBezTyp1 as LuPersBezTyp2 ",
                 "FROM LuPersBez t1b", ") t1", "WHERE t1.LuPersBezPersId1 = 20",
                 "ORDER BY t1.LuPersBezId"})));
}

TEST_F(LuPersBezTest, AnEditFromTheSecondSideIsStoredInThatOrientation) {
  std::unique_ptr<LuPersBez> relations = RelationsOf(20);
  // Edit must act on relation 7, the only relation person 20 has.
  ASSERT_EQ(relations->RecordCount(), 1);
  relations->Edit();
  // Seen from person 20, Typ2 already holds 3, so no value changes. The post still writes the row
  // in person 20's orientation, with persons and types swapped against how it was stored.
  relations->FieldByName("LuPersBezTyp2").SetValue(Variant(3));
  relations->Post();
  // Relation 7 is now stored from person 20's side; the other two rows keep their stored form.
  EXPECT_EQ(Stored(), (Rows{{"7", "20", "10", "4", "3"},
                            {"8", "30", "10", "2", "2"},
                            {"9", "30", "30", "5", "5"}}));
  // Person 10 still sees the same relation from its side.
  EXPECT_EQ(Shown(*RelationsOf(10))[0],
            (std::vector<std::optional<std::string>>{"7", "10", "20", "3", "4", "Dr. Huber, Eva"}));
}

// The new row's key comes from the counter set to 100 in the setup. Typ2 is never set and is
// stored as NULL.
TEST_F(LuPersBezTest, NewAndDeletedRelationsAreWrittenOnce) {
  std::unique_ptr<LuPersBez> relations = RelationsOf(20);
  relations->Append();
  relations->FieldByName("LuPersBezPersId1").SetValue(Variant(20));
  relations->FieldByName("LuPersBezPersId2").SetValue(Variant(30));
  relations->FieldByName("LuPersBezTyp1").SetValue(Variant(6));
  relations->Post();
  EXPECT_EQ(Db().Query("SELECT * FROM LuPersBez WHERE LuPersBezId > 9"),
            (Rows{{"101", "20", "30", "6", std::nullopt}}));
  // The count of DELETE statements below then covers only the delete made from person 30's side.
  ClearTrace();
  // Deleted from the other side.
  std::unique_ptr<LuPersBez> fromThirty = RelationsOf(30);
  // Locate by key finds the row even though person 30 sees it in the swapped orientation.
  ASSERT_TRUE(fromThirty->Locate("LuPersBezId", Variant(101)));
  fromThirty->Delete();
  EXPECT_EQ(Db().Scalar("SELECT COUNT(*) FROM LuPersBez WHERE LuPersBezId = 101"), "0");
  // Only one DELETE is sent, even though the row is visible from both sides.
  EXPECT_EQ(CountOccurrences("DELETE FROM LuPersBez", Trace()), 1);
  EXPECT_EQ(Stored().size(), 3u);
}

// Key 8 belongs to relation 8, which person 20 has not loaded. The loaded set therefore accepts
// the key, and only the writer's INSERT against the stored table fails.
TEST_F(LuPersBezTest, AFailedWriteIsRaisedAndTheRelationKeepsItsUnsavedRow) {
  std::unique_ptr<LuPersBez> relations = RelationsOf(20);
  relations->Append();
  relations->FieldByName("LuPersBezPersId1").SetValue(Variant(20));
  relations->FieldByName("LuPersBezPersId2").SetValue(Variant(30));
  relations->FieldByName("LuPersBezTyp1").SetValue(Variant(6));
  // Only the stored table knows that this key is taken: the writer's INSERT fails.
  relations->FieldByName("LuPersBezId").SetValue(Variant(8));
  EXPECT_THROW(relations->Post(), Exception);
  // The relation stays in insert state with its entered values, so the key can be corrected and
  // posted again; the writer returns to browse.
  EXPECT_EQ(relations->State(), TDataSetState::dsInsert);
  EXPECT_EQ(relations->GetWriter().State(), TDataSetState::dsBrowse);
  EXPECT_EQ(Stored().size(), 3u);
  // Put right, the same row is stored.
  relations->FieldByName("LuPersBezId").SetValue(Variant(101));
  relations->Post();
  EXPECT_EQ(Db().Query("SELECT * FROM LuPersBez WHERE LuPersBezId > 9"),
            (Rows{{"101", "20", "30", "6", std::nullopt}}));
  // The loaded set now holds relation 7 and the new row.
  EXPECT_EQ(relations->RecordCount(), 2);
}

TEST_F(LuPersBezTest, InsideATransactionTheWriterWaitsForTheCommit) {
  // Each pass reseeds the table, so the commit and the rollback both start from the three stored
  // rows.
  for (bool commit : {true, false}) {
    SCOPED_TRACE(commit ? "commit" : "rollback");
    Db().Execute(
        "DELETE FROM LuPersBez;"
        "INSERT INTO LuPersBez VALUES (7, 10, 20, 3, 4), (8, 30, 10, 2, 2), (9, 30, 30, 5, 5)");
    std::unique_ptr<LuPersBez> relations = RelationsOf(10);
    relations->StartTransaction();
    // The last row of person 10 is relation 8 seen as (10, 30, 2, 2). The first row is relation 7,
    // which is deleted below.
    relations->Last();
    relations->Edit();
    relations->FieldByName("LuPersBezTyp1").SetValue(Variant(1));
    relations->Post();
    relations->First();
    relations->Delete();
    // Neither the edit nor the delete reaches the table before Commit.
    EXPECT_EQ(Stored().size(), 3u);
    if (commit) {
      relations->Commit();
      // The commit stores relation 8 in person 10's orientation, with the new Typ1, and removes
      // relation 7.
      EXPECT_EQ(Stored(), (Rows{{"8", "10", "30", "1", "2"}, {"9", "30", "30", "5", "5"}}));
    } else {
      relations->Rollback();
      EXPECT_EQ(Stored().size(), 3u);
      // After the rollback the table is unchanged, but the loaded set still lacks the deleted row.
      EXPECT_EQ(relations->RecordCount(), 2);
    }
  }
}

// The option marks type 3 as the marriage type. GetEheBez is re-read as the persons' cursor moves:
// it starts on person 10, the first by sort, and then on person 20.
TEST_F(LuPersBezTest, TheSpousesOfAPersonAreItsRelationsOfTheMarriageType) {
  // The insert uses a LuParam key above 1, so the setup of the next test removes this row again.
  Db().Execute(
      "INSERT INTO LuParam (LuParamId, LuParamName, LuParamWert) VALUES "
      "(11, 'PrmBezTypEhe', '3')");
  auto persons = std::make_unique<LuPerson>();
  persons->AddAllFieldsToStmt(false);
  persons->Stmt->AddSort("LuPersonId");
  persons->Reopen();
  LuPersBez& spouses = persons->GetEheBez();
  EXPECT_EQ(spouses.RecordCount(), 0);  // person 10 is married only in person 20's eyes
  ASSERT_TRUE(persons->Locate("LuPersonId", Variant(20)));
  ASSERT_EQ(spouses.RecordCount(), 1);
  // From person 20's side, the spouse found through relation 7 is person 10.
  EXPECT_EQ(spouses.GetPersId2(), 10);
}

// --- typed other data ----------------------------------------------------------------------------

class LuPersSonstTest : public RelationsFixture {
 protected:
  // Passes a name of its own to SetUpSuite.
  static void SetUpTestSuite() { SetUpSuite("lusonst"); }

  // Record types list their column names separated by semicolons. Type 1 has empty entries, type 2
  // quotes a name that contains a semicolon, and type 3 is only a separator.
  void SetUp() override {
    RelationsFixture::SetUp();
    if (HasFatalFailure() || IsSkipped()) return;
    Db().Execute(
        "INSERT INTO LuSonstTyp VALUES (1, 'Name;;Datum;'), (2, '\"Ort;Land\";Name'),"
        " (3, ';')");
  }

  // Like RelationsOf, but without a sort; each test here loads at most one row for the person.
  static std::unique_ptr<LuPersSonst> DataOf(int person) {
    auto data = std::make_unique<LuPersSonst>();
    data->AddAllFieldsToStmt(false);
    data->Stmt->SetLiteral("Val_Person", Variant(person));
    data->Stmt->AddCondition("LuPersSonstPersId", "=", "Val_Person");
    data->Reopen();
    return data;
  }

  // The names of the inner field table, in its column order.
  static std::vector<std::string> ColumnNames(CDbTable& fields) {
    std::vector<std::string> names;
    for (int i = 0; i < fields.FieldCount(); ++i) names.push_back(fields.Field(i).FieldName());
    return names;
  }
};

TEST_F(LuPersSonstTest, ARecordTypeListsItsNonEmptyColumnNames) {
  struct Case {
    int Id;
    std::vector<std::string> Names;
  };
  // Empty entries are dropped. Quotes keep a semicolon inside a name and are removed from the
  // result. A type that consists only of separators, or a key that does not exist such as 99,
  // gives an empty list.
  for (const Case& c :
       {Case{1, {"Name", "Datum"}}, Case{2, {"Ort;Land", "Name"}}, Case{3, {}}, Case{99, {}}}) {
    SCOPED_TRACE(c.Id);
    // A new LuSonstTyp per case, so each query carries only its own condition.
    LuSonstTyp typ;
    typ.AddAllFieldsToStmt(false);
    typ.Stmt->SetLiteral("Val_Id", Variant(c.Id));
    typ.Stmt->AddCondition("LuSonstTypId", "=", "Val_Id");
    typ.Reopen();
    EXPECT_EQ(typ.GetSpalten(), c.Names);
  }
}

TEST_F(LuPersSonstTest, TheValuesRoundTripThroughTheXmlColumn) {
  std::unique_ptr<LuPersSonst> data = DataOf(10);
  data->Append();
  data->FieldByName("LuPersSonstPersId").SetValue(Variant(10));
  // The type is set before GetFields, so the field table is built with type 1's columns.
  data->FieldByName("LuPersSonstTypId").SetValue(Variant(1));
  CDbTable& fields = data->GetFields();
  EXPECT_EQ(ColumnNames(fields), (std::vector<std::string>{"Name", "Datum"}));
  fields.Append();
  fields.FieldByName("Name").SetValue(Variant("Müller & Söhne <GmbH>"));
  fields.FieldByName("Datum").SetValue(Variant("01.02.2024"));
  // The field row is posted before the outer row, so its values are there when the XML column is
  // written.
  fields.Post();
  data->Post();
  // The XML is declared as ISO-8859-1. Umlauts are written as numeric character references, and &,
  // < and > as entities. Lines are indented by two spaces and end with CRLF, including the last.
  EXPECT_EQ(
      Db().Scalar("SELECT LuPersSonstDaten FROM LuPersSonst"),
      CrLfLines({"<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>", "<DATA>", "  <FIELDS>",
                 "    <FIELD ID=\"Name\">M&#252;ller &amp; S&#246;hne &lt;GmbH&gt;</FIELD>",
                 "    <FIELD ID=\"Datum\">01.02.2024</FIELD>", "  </FIELDS>", "</DATA>", ""}));

  // A fresh read parses the XML back into one field row with the original text.
  std::unique_ptr<LuPersSonst> again = DataOf(10);
  ASSERT_EQ(again->GetFields().RecordCount(), 1);
  EXPECT_EQ(again->GetFields().FieldByName("Name").AsString(), "Müller & Söhne <GmbH>");
  EXPECT_EQ(again->GetFields().FieldByName("Datum").AsString(), "01.02.2024");
}

TEST_F(LuPersSonstTest, ReadingTakesCDataIgnoresUnlistedFieldsAndLeavesMissingOnesEmpty) {
  // The XML has another root, and its Name field is nested inside X. The Alter field is not a
  // column of type 2, and Ort;Land is missing.
  Db().Execute(
      "INSERT INTO LuPersSonst VALUES (1, 10, 2, '<?xml version=\"1.0\"?><ROOT><X><FIELD "
      "ID=\"Name\"><![CDATA[<b>Kunz</b>]]></FIELD></X><FIELD ID=\"Alter\">7</FIELD></ROOT>')");
  std::unique_ptr<LuPersSonst> data = DataOf(10);
  CDbTable& fields = data->GetFields();
  EXPECT_EQ(ColumnNames(fields), (std::vector<std::string>{"Ort;Land", "Name"}));
  ASSERT_EQ(fields.RecordCount(), 1);
  // CDATA content is taken verbatim, markup included.
  EXPECT_EQ(fields.FieldByName("Name").AsString(), "<b>Kunz</b>");
  EXPECT_TRUE(fields.FieldByName("Ort;Land").IsNull());
}

TEST_F(LuPersSonstTest, ChangingTheTypeRebuildsTheColumnsAndPostingWithoutTypeClearsTheData) {
  Db().Execute(
      "INSERT INTO LuPersSonst VALUES (1, 10, 1, '<DATA><FIELDS><FIELD ID=\"Name\">Kunz</FIELD>"
      "</FIELDS></DATA>')");
  std::unique_ptr<LuPersSonst> data = DataOf(10);
  EXPECT_EQ(ColumnNames(data->GetFields()), (std::vector<std::string>{"Name", "Datum"}));
  data->Edit();
  // Changing the type while editing rebuilds the columns. Name is a column of both types and keeps
  // its value.
  data->FieldByName("LuPersSonstTypId").SetValue(Variant(2));
  EXPECT_EQ(ColumnNames(data->GetFields()), (std::vector<std::string>{"Ort;Land", "Name"}));
  EXPECT_EQ(data->GetFields().FieldByName("Name").AsString(), "Kunz");
  data->FieldByName("LuPersSonstTypId").SetValue(Variant::Null());
  data->Post();
  // With no type, the data column holds an empty string rather than NULL, since COALESCE does not
  // substitute it.
  EXPECT_EQ(Db().Scalar("SELECT COALESCE(LuPersSonstDaten, 'NULL') FROM LuPersSonst"), "");
  EXPECT_EQ(data->GetFields().RecordCount(), 0);
}

}  // namespace
