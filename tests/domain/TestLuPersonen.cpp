// Persons against the private MariaDB server: calculated names, the restriction to an employee's
// persons, birthdays and the birthday follow-up, and what deleting, archiving and unarchiving a
// person does to the income-tax assessments.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "domain/LuBenutzerWiedervorlagen.h"
#include "domain/LuPersonen.h"
#include "framework/CDbTableColumns.h"
#include "framework/CStatementDefinition.h"
#include "platform/base/FormatSettings.h"
#include "tests/domain/TestDomainFixture.h"

namespace {

using Rows = std::vector<std::vector<std::optional<std::string>>>;

// PersonsFixture empties the person, assessment, follow-up and lookup tables before each test. It
// keeps LuParam row 1 and user 1 and adds users 2 ('berater') and 3 ('kollege'). It sets the
// person counters to 100 and the follow-up counters to 50, which is why a new person gets key 101
// and the first follow-up gets key 51.
class PersonsFixture : public DomainFixture {
 protected:
  void SetUp() override {
    DomainFixture::SetUp();
    // Stops when the base setup failed fatally or skipped the test, so none of the statements
    // below runs against a database that setup did not prepare.
    if (HasFatalFailure() || IsSkipped()) return;
    // Each table is emptied before the one its rows point to, for example positions before their
    // assessments, done-records before their follow-ups, and addresses before persons.
    Db().Execute(
        "DELETE FROM LuPersEStVeranlagungPos; DELETE FROM LuEStVeranlagungPos;"
        "DELETE FROM LuPersEStVeranlagung; DELETE FROM LuEStVeranlagung;"
        "DELETE FROM LuBenutzerWVLErl; DELETE FROM LuBenutzerWVL; DELETE FROM LuPersBez;"
        "DELETE FROM LuPersSonst; DELETE FROM LuSonstTyp; DELETE FROM LuPersIdent;"
        "DELETE FROM LuAusweisArt; DELETE FROM LuPersAdr; DELETE FROM LuPerson;"
        "DELETE FROM LuTitel; DELETE FROM LuAnrede; DELETE FROM LuParam WHERE LuParamId > 1;"
        "DELETE FROM BsUser WHERE BsUserId > 1;"
        "INSERT INTO BsUser VALUES (2, 'berater', NULL, 'Berater', NULL, 1, 1),"
        " (3, 'kollege', NULL, 'Kollege', NULL, 1, 1);"
        "UPDATE BsNumberInc SET BsNumberIncValue = 100 WHERE BsNumberIncName LIKE 'LuPers%';"
        "UPDATE BsNumberInc SET BsNumberIncValue = 50 WHERE BsNumberIncName LIKE 'LuBenutzer%'");
    // Clears the trace so the setup statements never show up in a later Traced check.
    ClearTrace();
  }

  // A person row; "NULL" or a quoted SQL literal for each column.
  static void AddPerson(int id, const std::string& name, const std::string& vorname = "NULL",
                        const std::string& gebTag = "NULL", const std::string& mitarb = "NULL") {
    // Only the name is wrapped in quotes here; the other arguments go in exactly as given, so
    // callers pass literals such as "'Hans'", "'1970-05-15'", "2" or NULL.
    Db().Execute(
        "INSERT INTO LuPerson (LuPersonId, LuPersonName, LuPersonVorname, "
        "LuPersonGebTag, LuPersonMitarbId) VALUES (" +
        std::to_string(id) + ", '" + name + "', " + vorname + ", " + gebTag + ", " + mitarb + ")");
  }

  // Opens a LuPerson restricted to one key. A key without a row yields an empty table: tests use 0
  // to get an empty table to append to and 99 to check the getters with no current row.
  static std::unique_ptr<LuPerson> OpenPerson(int id) {
    auto person = std::make_unique<LuPerson>();
    person->AddAllFieldsToStmt(false);
    // The condition refers to the literal by its name, Val_LuPersonId, so both calls must use the
    // same name.
    person->Stmt->SetLiteral("Val_LuPersonId", Variant(id));
    person->Stmt->AddCondition("LuPersonId", "=", "Val_LuPersonId");
    person->Reopen();
    return person;
  }

  // Turns an SQL NULL returned by Db().Query into the string "NULL", so a single cell can be
  // compared with a plain string.
  static std::string Text(const std::optional<std::string>& value) {
    return value.value_or("NULL");
  }
};

// --- creation by class name ----------------------------------------------------------------------

class LuPersonenClassesTest : public PersonsFixture {
 protected:
  static void SetUpTestSuite() { SetUpSuite("lupersclasses"); }
};

// Every name is unregistered first, so only LuRegisterTableClasses can make
// CreateDbTableByClassName succeed; each created table must be bound to the table of the same
// name.
TEST_F(LuPersonenClassesTest, EveryClassIsCreatedByItsNameAndBindsItsTable) {
  const char* const names[] = {"LuPerson",  "LuPersAdr",      "LuPersKomm", "LuPersIdent",
                               "LuPersKto", "LuPersOrdMrkml", "LuPersBez",  "LuPersSonst"};
  for (const char* name : names) UnregisterDbTableClass(name);
  LuRegisterTableClasses();
  for (const char* name : names) {
    // SCOPED_TRACE names the class in any failure, because all the checks share one loop.
    SCOPED_TRACE(name);
    std::unique_ptr<CDbTable> table = CreateDbTableByClassName(name);
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(table->TableName, name);
  }
  // The dynamic_cast checks the object's real class, not just its table name. The temporary
  // unique_ptr is destroyed at the end of each expression.
  EXPECT_NE(dynamic_cast<LuPerson*>(CreateDbTableByClassName("LuPerson").get()), nullptr);
  EXPECT_NE(dynamic_cast<LuPersBez*>(CreateDbTableByClassName("LuPersBez").get()), nullptr);
  EXPECT_NE(dynamic_cast<LuPersSonst*>(CreateDbTableByClassName("LuPersSonst").get()), nullptr);
  // The record types are always created directly.
  EXPECT_FALSE(FindDbTableClass("LuSonstTyp"));
}

// --- calculated names ----------------------------------------------------------------------------

class LuPersonTest : public PersonsFixture {
 protected:
  static void SetUpTestSuite() { SetUpSuite("lupers"); }
};

// Titles are 1 'Dr.' and 2 with empty text; salutations are 1 'Herr' and 2 with empty text. For
// example, title 1, salutation 1 and first name Hans give "Dr. Huber, Hans", "Dr. Hans Huber" and
// "Herr Dr.". An empty title text, or the unknown title 7, adds nothing. Type 2 makes the name the
// company name and IstPerson 0.
TEST_F(LuPersonTest, CalculatedNamesFollowTitleSalutationFirstNameAndType) {
  Db().Execute(
      "INSERT INTO LuTitel VALUES (1, 'Dr.'), (2, '');"
      "INSERT INTO LuAnrede VALUES (1, 'Herr'), (2, '')");
  // The SQL members are pasted into the INSERT as they stand; the remaining strings are the
  // expected calculated field values.
  struct Case {
    const char* Name;
    const char* Titel;    // LuPersonTitelId as SQL
    const char* Anrede;   // LuPersonAnredeId as SQL
    const char* Vorname;  // as SQL
    const char* Typ;      // as SQL
    const char* Concated;
    const char* Reverse;
    const char* AnredeTitel;
    const char* Firma;
    int IstPerson;
  };
  const std::vector<Case> cases = {
      {"title and first name", "1", "1", "'Hans'", "1", "Dr. Huber, Hans", "Dr. Hans Huber",
       "Herr Dr.", "", 1},
      {"neither title nor first name", "NULL", "NULL", "NULL", "NULL", "Huber", "Huber", "", "", 1},
      {"first name without title", "NULL", "1", "'Hans'", "1", "Huber, Hans", "Hans Huber", "Herr",
       "", 1},
      {"empty first name", "NULL", "NULL", "''", "1", "Huber", "Huber", "", "", 1},
      {"title without salutation text", "1", "2", "NULL", "1", "Dr. Huber", "Dr. Huber", "Dr.", "",
       1},
      {"title without text", "2", "1", "'Hans'", "1", "Huber, Hans", "Hans Huber", "Herr", "", 1},
      {"unknown title", "7", "NULL", "NULL", "1", "Huber", "Huber", "", "", 1},
      {"company", "NULL", "NULL", "NULL", "2", "Huber", "Huber", "", "Huber", 0},
  };
  // Each case gets its own key. Rows from earlier cases stay in the table, but OpenPerson only
  // reads the key of the current case.
  int id = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    ++id;
    Db().Execute(std::string("INSERT INTO LuPerson (LuPersonId, LuPersonTypId, LuPersonName, "
                             "LuPersonVorname, LuPersonTitelId, LuPersonAnredeId) VALUES (") +
                 std::to_string(id) + ", " + c.Typ + ", 'Huber', " + c.Vorname + ", " + c.Titel +
                 ", " + c.Anrede + ")");
    std::unique_ptr<LuPerson> person = OpenPerson(id);
    // ASSERT_EQ leaves the whole test, not just this case, when the row is missing.
    ASSERT_EQ(person->RecordCount(), 1);
    EXPECT_EQ(person->FieldByName("LuPersonConcatedName").AsString(), c.Concated);
    EXPECT_EQ(person->FieldByName("LuPersonConcatedNameReverse").AsString(), c.Reverse);
    EXPECT_EQ(person->FieldByName("LuPersonAnredeTitel").AsString(), c.AnredeTitel);
    EXPECT_EQ(person->FieldByName("LuPersonNameFirma").AsString(), c.Firma);
    EXPECT_EQ(person->FieldByName("LuPersonIstPerson").AsInteger(), c.IstPerson);
  }
}

// The names of several rows each come from their own title: the lookup follows the row that is
// being calculated.
TEST_F(LuPersonTest, EachRowGetsTheNameOfItsOwnTitle) {
  Db().Execute("INSERT INTO LuTitel VALUES (1, 'Dr.'), (2, 'Prof.')");
  Db().Execute(
      "INSERT INTO LuPerson (LuPersonId, LuPersonName, LuPersonTitelId) VALUES "
      "(1, 'Adam', 1), (2, 'Berg', 2), (3, 'Cohn', NULL)");
  // All three rows are read through one statement in key order. Rows without a first name get no
  // comma: title 1 gives "Dr. Adam", and a NULL title leaves just "Cohn".
  LuPerson persons;
  persons.AddAllFieldsToStmt(false);
  persons.Stmt->AddSort("LuPersonId");
  persons.Reopen();
  std::vector<std::string> names;
  for (persons.First(); !persons.Eof(); persons.Next()) {
    names.push_back(persons.FieldByName("LuPersonConcatedName").AsString());
  }
  EXPECT_EQ(names, (std::vector<std::string>{"Dr. Adam", "Prof. Berg", "Cohn"}));
}

// Key 0 matches no row, which gives an empty table to append to. The counter was set to 100, so
// the posted key is 101. LuPersonAnsprache is stored as 1 although the test never sets it.
TEST_F(LuPersonTest, ANewPersonTakesItsKeyFromTheCounterAndIsAddressedFormally) {
  std::unique_ptr<LuPerson> person = OpenPerson(0);
  person->Append();
  person->FieldByName("LuPersonName").SetValue(Variant("Neu"));
  person->Post();
  EXPECT_EQ(Db().Query("SELECT LuPersonId, LuPersonName, LuPersonAnsprache FROM LuPerson"),
            (Rows{{"101", "Neu", "1"}}));
}

// --- the restriction to the current employee -----------------------------------------------------

TEST_F(LuPersonTest, AnEmployeeSeesHisOwnAndTheUnassignedPersons) {
  // Person 1 belongs to user 2 (berater), person 2 to user 3 (kollege), and person 3 to nobody.
  AddPerson(1, "Eigen", "NULL", "NULL", "2");
  AddPerson(2, "Fremd", "NULL", "NULL", "3");
  AddPerson(3, "Frei");
  // Reads every person in key order, clears the restrictions and reads again. The returned ids
  // must still be limited to the employee's persons.
  auto visible = [] {
    LuPerson persons;
    persons.AddAllFieldsToStmt(false);
    persons.Stmt->AddSort("LuPersonId");
    persons.Reopen();
    // A restriction of the caller does not lift the employee's.
    persons.ClearRestrictions();
    persons.Reopen();
    std::vector<int> ids;
    for (persons.First(); !persons.Eof(); persons.Next()) {
      ids.push_back(persons.FieldByName("LuPersonId").AsInteger());
    }
    return ids;
  };
  // Option "" means PrmRestrictToUser is not written at all; Login "" means nobody is logged in.
  struct Case {
    const char* Name;
    const char* Option;  // "" unset
    const char* Login;   // "" nobody
    std::vector<int> Ids;
  };
  // The list shrinks only when the option is 1 and the login is one of the fixture's employees:
  // berater (user 2) sees persons 1 and 3, and kollege sees 2 and 3. Any other login, and no login
  // at all, sees every person.
  const std::vector<Case> cases = {
      {"option off", "0", "berater", {1, 2, 3}},     {"option unset", "", "berater", {1, 2, 3}},
      {"employee", "1", "berater", {1, 3}},          {"another employee", "1", "kollege", {2, 3}},
      {"no employee", "1", "opentrusty", {1, 2, 3}}, {"nobody logged in", "1", "", {1, 2, 3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    // Removes the previous case's option, so an unset option really is unset.
    Db().Execute("DELETE FROM LuParam WHERE LuParamId > 1");
    if (*c.Option != '\0') SetOption("PrmRestrictToUser", c.Option);
    LogIn(c.Login);
    EXPECT_EQ(visible(), c.Ids);
  }
  // Clears the trace so only the final read is checked: the restriction appears as
  // LuPersonMitarbId = 2 OR IS NULL, which is berater's user id.
  ClearTrace();
  LogIn("berater");
  visible();
  EXPECT_TRUE(Traced(CrLfLines(
      {"SELECT LuPerson.LuPersonMitarbId as LuPersonMitarbId,LuPerson.LuPersonId as LuPersonId,"
       "LuPerson.LuPersonTypId as LuPersonTypId,LuPerson.LuPersonName as LuPersonName,"
       "LuPerson.LuPersonVorname as LuPersonVorname,LuPerson.LuPersonTitelId as LuPersonTitelId,"
       "LuPerson.LuPersonAnredeId as LuPersonAnredeId,LuPerson.LuPersonGebTag as LuPersonGebTag,"
       "LuPerson.LuPersonAnsprache as LuPersonAnsprache ",
       "FROM LuPerson LuPerson",
       "WHERE ( LuPerson.LuPersonMitarbId = 2 OR LuPerson.LuPersonMitarbId  IS NULL )",
       "ORDER BY LuPerson.LuPersonId"})));
}

// --- birthdays -----------------------------------------------------------------------------------

TEST_F(LuPersonTest, TheLastBirthdayIsTheLatestAnniversaryNotAfterToday) {
  // The expected value is the latest anniversary on or before today. For 29 February 1980: on 10
  // February 2024 it is 29 February 2020; on 1 March 2024 and on 1 June 2025 it is 29 February
  // 2024, so a non-leap year never moves the date. A birthday today counts, and no birth date
  // gives 0.
  struct Case {
    const char* Name;
    const char* Birth;  // as SQL
    TDateTime Today;
    TDateTime Expected;
  };
  const std::vector<Case> cases = {
      {"29 February, before it in a leap year", "'1980-02-29'", EncodeDate(2024, 2, 10),
       EncodeDate(2020, 2, 29)},
      {"29 February, after it in a leap year", "'1980-02-29'", EncodeDate(2024, 3, 1),
       EncodeDate(2024, 2, 29)},
      {"29 February, the year after", "'1980-02-29'", EncodeDate(2025, 6, 1),
       EncodeDate(2024, 2, 29)},
      {"birthday today", "'1970-05-15'", EncodeDate(2024, 5, 15), EncodeDate(2024, 5, 15)},
      {"birthday tomorrow", "'1970-05-15'", EncodeDate(2024, 5, 14), EncodeDate(2023, 5, 15)},
      {"31 December on 1 January", "'1970-12-31'", EncodeDate(2024, 1, 1),
       EncodeDate(2023, 12, 31)},
      {"no birth date", "NULL", EncodeDate(2024, 5, 14), 0},
  };
  int id = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    ++id;
    // Today is fixed at noon (half a day past the date), so the expected results show that the
    // time of day is not part of the comparison.
    SetFixedNow(c.Today + 0.5);
    AddPerson(id, "Huber", "NULL", c.Birth);
    std::unique_ptr<LuPerson> person = OpenPerson(id);
    EXPECT_EQ(person->GetLastBirthday(), c.Expected);
  }
  // Row 1 is the first case, born 29 February 1980. Row 7 is the case without a birth date, and
  // key 99 has no row, so both getters return 0 for it.
  std::unique_ptr<LuPerson> person = OpenPerson(1);
  EXPECT_EQ(person->GetGebTag(), EncodeDate(1980, 2, 29));
  EXPECT_EQ(OpenPerson(7)->GetGebTag(), 0);
  EXPECT_EQ(OpenPerson(99)->GetGebTag(), 0);  // no current row
  EXPECT_EQ(OpenPerson(99)->GetLastBirthday(), 0);
}

// The birthday tests run with PrmGebTagIstWVL set to 1, which is the option that makes posting a
// person maintain the follow-up.
class LuPersonBirthdayTest : public PersonsFixture {
 protected:
  static void SetUpTestSuite() { SetUpSuite("lupersgeb"); }

  void SetUp() override {
    PersonsFixture::SetUp();
    if (HasFatalFailure() || IsSkipped()) return;
    SetOption("PrmGebTagIstWVL", "1");
  }

  static Rows FollowUps() {
    return Db().Query(
        "SELECT LuBenutzerWVLId, LuBenutzerWVLUserId, LuBenutzerWVLPersId, LuBenutzerWVLArtId, "
        "LuBenutzerWVLIntervallId, LuBenutzerWVLDatumVon, LuBenutzerWVLBetreff, "
        "LuBenutzerWVLText FROM LuBenutzerWVL ORDER BY LuBenutzerWVLId");
  }
  static Rows DoneRecords() {
    return Db().Query(
        "SELECT LuBenutzerWVLErlWVLId, LuBenutzerWVLErlDatum FROM LuBenutzerWVLErl "
        "ORDER BY LuBenutzerWVLErlId");
  }
  // Edits and posts the current row, changing only the adviser; the post is what creates, moves or
  // deletes the birthday follow-up.
  static void SetAdviser(LuPerson& person, const Variant& adviser) {
    person.Edit();
    person.FieldByName("LuPersonMitarbId").SetValue(adviser);
    person.Post();
  }
};

// The follow-up is key 51 from the counter. It holds the adviser's user, person 10, type 1,
// interval 5 and the last birthday as its start date. Its text combines the birth date as
// dd.mm.yyyy with the "Name, Vorname" form.
TEST_F(LuPersonBirthdayTest, TheFollowUpIsCreatedMovedWithTheAdviserAndDeletedWithoutOne) {
  AddPerson(10, "Huber", "'Hans'", "'1970-05-15'");
  std::unique_ptr<LuPerson> person = OpenPerson(10);
  SetAdviser(*person, Variant(2));
  const std::string text = "Geburtstag (15.05.1970) von Huber, Hans";
  EXPECT_EQ(FollowUps(), (Rows{{"51", "2", "10", "1", "5", "2024-05-15", "Geburtstag", text}}));
  // 15 May is past on 1 June: that occurrence counts as dealt with.
  EXPECT_EQ(DoneRecords(), (Rows{{"51", "2024-05-15"}}));

  // A new adviser is written into the same follow-up, 51; its done-record stays as it was.
  SetAdviser(*person, Variant(3));
  EXPECT_EQ(FollowUps(), (Rows{{"51", "3", "10", "1", "5", "2024-05-15", "Geburtstag", text}}));
  EXPECT_EQ(DoneRecords(), (Rows{{"51", "2024-05-15"}}));

  // Without an adviser the follow-up is deleted.
  SetAdviser(*person, Variant::Null());
  EXPECT_EQ(FollowUps(), Rows{});

  // Without birth date the same.
  SetAdviser(*person, Variant(2));
  // The follow-up must exist again before the birth date is cleared, so that the empty result
  // below comes from the deletion.
  ASSERT_EQ(FollowUps().size(), 1u);
  person->Edit();
  person->FieldByName("LuPersonGebTag").SetValue(Variant::Null());
  person->Post();
  EXPECT_EQ(FollowUps(), Rows{});
}

// The adviser is already set when the row is inserted, so a post that only renames the person
// creates the follow-up. At 9:00 on the birthday the start date is today and that occurrence is
// not done yet.
TEST_F(LuPersonBirthdayTest, ABirthdayTodayIsNotDoneYetAndTheDayAfterItIs) {
  AddPerson(10, "Huber", "NULL", "'1970-05-15'", "2");
  SetFixedNow(EncodeDateTime(2024, 5, 15, 9, 0, 0, 0));
  std::unique_ptr<LuPerson> person = OpenPerson(10);
  person->Edit();
  person->FieldByName("LuPersonName").SetValue(Variant("Huber-Maier"));
  person->Post();
  ASSERT_EQ(FollowUps().size(), 1u);
  EXPECT_EQ(Text(FollowUps()[0][5]), "2024-05-15");
  EXPECT_EQ(DoneRecords(), Rows{});

  // A day later the next post writes the done-record for 15 May and leaves the follow-up in place.
  SetFixedNow(EncodeDateTime(2024, 5, 16, 9, 0, 0, 0));
  person->Edit();
  person->FieldByName("LuPersonName").SetValue(Variant("Huber"));
  person->Post();
  ASSERT_EQ(FollowUps().size(), 1u);
  EXPECT_EQ(DoneRecords(), (Rows{{"51", "2024-05-15"}}));
  // A further post finds the done-record and writes no second one.
  person->Edit();
  person->FieldByName("LuPersonName").SetValue(Variant("Huber-Maier"));
  person->Post();
  EXPECT_EQ(DoneRecords(), (Rows{{"51", "2024-05-15"}}));
}

TEST_F(LuPersonBirthdayTest, WithTheOptionOffFollowUpsAreLeftAlone) {
  // Turns the option off by updating the row that SetUp wrote. The follow-up inserted below, with
  // its old date and text, must survive removing the adviser and setting one again.
  Db().Execute("UPDATE LuParam SET LuParamWert = '0' WHERE LuParamName = 'PrmGebTagIstWVL'");
  AddPerson(10, "Huber", "NULL", "'1970-05-15'", "2");
  Db().Execute(
      "INSERT INTO LuBenutzerWVL VALUES (1, 3, 10, 1, 5, '2020-05-15', NULL, 'Geburtstag', "
      "'alt', NULL, NULL)");
  std::unique_ptr<LuPerson> person = OpenPerson(10);
  SetAdviser(*person, Variant::Null());
  SetAdviser(*person, Variant(3));
  EXPECT_EQ(FollowUps(), (Rows{{"1", "3", "10", "1", "5", "2020-05-15", "Geburtstag", "alt"}}));
}

// Inside a transaction nothing is written to the follow-ups until Commit. After the commit there
// is one follow-up with its done-record, and the adviser is stored.
TEST_F(LuPersonBirthdayTest, InsideATransactionTheFollowUpWaitsForTheCommit) {
  AddPerson(10, "Huber", "NULL", "'1970-05-15'");
  std::unique_ptr<LuPerson> person = OpenPerson(10);
  person->StartTransaction();
  SetAdviser(*person, Variant(2));
  EXPECT_EQ(FollowUps(), Rows{});
  person->Commit();
  EXPECT_EQ(FollowUps().size(), 1u);
  EXPECT_EQ(DoneRecords(), (Rows{{"51", "2024-05-15"}}));
  EXPECT_EQ(Db().Scalar("SELECT LuPersonMitarbId FROM LuPerson"), "2");

  // After the rollback the follow-up still names user 2, so the change to user 3 left no trace in
  // it.
  person->StartTransaction();
  SetAdviser(*person, Variant(3));
  person->Rollback();
  EXPECT_EQ(Text(FollowUps()[0][1]), "2");
}

// --- assessments on delete and archive -----------------------------------------------------------

// A person whose delete and archive hooks let a test act between the hook and the write it
// precedes: as another program (Levyguard) would between the statements.
class HookedPerson : public LuPerson {
 public:
  // Each hook runs after the base hook and before the write it precedes; an empty function is
  // skipped.
  std::function<void()> AfterBeforeDelete;
  std::function<void()> AfterBeforeArchive;

 protected:
  void DoBeforeDelete() override {
    LuPerson::DoBeforeDelete();
    if (AfterBeforeDelete) AfterBeforeDelete();
  }
  void DoBeforeArchive() override {
    LuPerson::DoBeforeArchive();
    if (AfterBeforeArchive) AfterBeforeArchive();
  }
};

// Assessments 1 (2022) and 3 (2024) are linked only to person 10, 2 (2023) to persons 10 and 11,
// and 4 to person 12. Assessment 3 starts marked as changed and not calculated automatically.
// Assessment positions belong to 1, 2 and 4; link positions belong to link rows 1, 2, 3 and 5.
class LuPersonAssessmentsTest : public PersonsFixture {
 protected:
  static void SetUpTestSuite() { SetUpSuite("luperest"); }

  void SetUp() override {
    PersonsFixture::SetUp();
    if (HasFatalFailure() || IsSkipped()) return;
    AddPerson(10, "Huber");
    AddPerson(11, "Huber", "'Eva'");
    AddPerson(12, "Maier");
    // 1 and 3: person 10 alone; 2: jointly with 11; 4: person 12 alone.
    Db().Execute(
        "INSERT INTO LuEStVeranlagung (LuEStVeranlagungId, LuEStVeranlagungJahr,"
        " LuEStVeranlagungGeaendert, LuEStVeranlagungAutoBerech)"
        " VALUES (1, 2022, 0, 1), (2, 2023, 0, 1), (3, 2024, 1, 0),"
        " (4, 2023, 0, 1);"
        "INSERT INTO LuPersEStVeranlagung VALUES (1, 1, 10), (2, 2, 10), (3, 2, 11), (4, 3, 10),"
        " (5, 4, 12);"
        "INSERT INTO LuEStVeranlagungPos VALUES (1, 1, 1, 100, 0), (2, 2, 1, 200, 0),"
        " (3, 4, 1, 400, 0);"
        "INSERT INTO LuPersEStVeranlagungPos VALUES (1, 1, 1, 10, 0), (2, 2, 1, 20, 0),"
        " (3, 3, 1, 30, 0), (4, 5, 1, 50, 0)");
    ClearTrace();
  }

  // Returns each assessment's key with its changed mark, ordered by key.
  static Rows Assessments() {
    return Db().Query(
        "SELECT LuEStVeranlagungId, LuEStVeranlagungGeaendert FROM LuEStVeranlagung "
        "ORDER BY LuEStVeranlagungId");
  }
  static Rows Column(const std::string& sql) { return Db().Query(sql); }
};

// Deleting person 10 removes assessments 1 and 3, which only it used, marks the shared assessment
// 2 and leaves 4 alone. The trace shows the assessments being found by an EXISTS over person 10's
// link rows.
TEST_F(LuPersonAssessmentsTest, DeletingAPersonDeletesItsOwnAssessmentsAndMarksTheShared) {
  std::unique_ptr<LuPerson> person = OpenPerson(10);
  person->Delete();
  EXPECT_EQ(Assessments(), (Rows{{"2", "1"}, {"4", "0"}}));
  // The link rows went with the person, their positions with them; the positions of the deleted
  // assessments went with those.
  EXPECT_EQ(Column("SELECT LuPersEStVeranlId FROM LuPersEStVeranlagung ORDER BY 1"),
            (Rows{{"3"}, {"5"}}));
  EXPECT_EQ(Column("SELECT LuPersEStVeranlPosId FROM LuPersEStVeranlagungPos ORDER BY 1"),
            (Rows{{"3"}, {"4"}}));
  EXPECT_EQ(Column("SELECT LuEStVeranlPosId FROM LuEStVeranlagungPos ORDER BY 1"),
            (Rows{{"2"}, {"3"}}));
  EXPECT_TRUE(Traced(CrLfLines(
      {"SELECT LuEStVeranlagung.LuEStVeranlagungId as LuEStVeranlagungId,"
       "LuEStVeranlagung.LuEStVeranlagungJahr as LuEStVeranlagungJahr,"
       "LuEStVeranlagung.LuEStVeranlagungGeaendert as LuEStVeranlagungGeaendert,"
       "LuEStVeranlagung.LuEStVeranlagungAutoBerech as LuEStVeranlagungAutoBerech,"
       "LuEStVeranlagung.LuEStVeranlagungTmplId as LuEStVeranlagungTmplId,"
       "LuEStVeranlagung.LuEStVeranlagungAnzKinder as LuEStVeranlagungAnzKinder,"
       "LuEStVeranlagung.LuEStVeranlagungVPGekuerzt as LuEStVeranlagungVPGekuerzt,"
       "LuEStVeranlagung.LuEStVeranlagungSteuer as LuEStVeranlagungSteuer,"
       "LuEStVeranlagung.LuEStVeranlagungSoli as LuEStVeranlagungSoli,"
       "LuEStVeranlagung.LuEStVeranlagungDS as LuEStVeranlagungDS,"
       "LuEStVeranlagung.LuEStVeranlagungGS as LuEStVeranlagungGS,"
       "LuEStVeranlagung.LuEStVeranlagungKapPersSatz as LuEStVeranlagungKapPersSatz,"
       "LuEStVeranlagung.LuEStVeranlagungKinderFB as LuEStVeranlagungKinderFB ",
       "FROM LuEStVeranlagung LuEStVeranlagung", "WHERE  EXISTS ",
       "(SELECT LuPersEStVeranlagung.LuPersEStVeranlVeranlId as LuPersEStVeranlVeranlId,"
       "LuPersEStVeranlagung.LuPersEStVeranlPersId as LuPersEStVeranlPersId ",
       "FROM LuPersEStVeranlagung LuPersEStVeranlagung",
       "WHERE   LuPersEStVeranlagung.LuPersEStVeranlVeranlId=LuEStVeranlagung.LuEStVeranlagungId"
       " AND LuPersEStVeranlagung.LuPersEStVeranlPersId = 10",
       ")", ""})));
}

// Between the hook that reads the assessments and the delete, the hook rewrites assessments 1, 2
// and 3 and clears their marks. 1 and 3 still go, and 2 still ends up marked.
TEST_F(LuPersonAssessmentsTest, AnOwnAssessmentRecalculatedBetweenReadAndDeleteGoesAllTheSame) {
  HookedPerson person;
  person.AddAllFieldsToStmt(false);
  person.Reopen();
  ASSERT_TRUE(person.Locate("LuPersonId", Variant(10)));
  // The assessments are read; then Levyguard recalculates the person's own assessments 1 and 3
  // and the joint 2 before the person's row goes.
  person.AfterBeforeDelete = [] {
    Db().Execute(
        "UPDATE LuEStVeranlagung SET LuEStVeranlagungGeaendert = 0, LuEStVeranlagungSteuer = 4321,"
        " LuEStVeranlagungKinderFB = 1, LuEStVeranlagungAutoBerech = 1"
        " WHERE LuEStVeranlagungId IN (1, 2, 3)");
  };
  ClearTrace();
  person.Delete();
  // No assessment is left behind without a person; the joint one is marked.
  EXPECT_EQ(Assessments(), (Rows{{"2", "1"}, {"4", "0"}}));
  // Counts assessments that have no link row left; it must be 0.
  EXPECT_EQ(
      Column("SELECT COUNT(*) FROM LuEStVeranlagung v WHERE NOT EXISTS (SELECT 1 FROM"
             " LuPersEStVeranlagung l WHERE l.LuPersEStVeranlVeranlId = v.LuEStVeranlagungId)"),
      (Rows{{"0"}}));
  // By their keys, in one statement, whatever their other columns hold now.
  EXPECT_TRUE(Traced(
      "DELETE FROM LuEStVeranlagung WHERE LuEStVeranlagungId IN (1, 3) AND NOT EXISTS (SELECT 1"
      " FROM LuPersEStVeranlagung WHERE LuPersEStVeranlVeranlId = LuEStVeranlagungId)"));
}

// Runs archive and then unarchive for person 11, whose only assessment is the shared 2. The marks
// are reset before each pass, including assessment 3's initial mark. While the hook runs, every
// mark still reads 0; afterwards only 2 is marked.
TEST_F(LuPersonAssessmentsTest, ArchivingMarksWithTheArchiveWriteNotBeforeIt) {
  for (bool archive : {true, false}) {
    SCOPED_TRACE(archive ? "archive" : "unarchive");
    Db().Execute("UPDATE LuEStVeranlagung SET LuEStVeranlagungGeaendert = 0");
    HookedPerson person;
    person.AddAllFieldsToStmt(false);
    person.Reopen();
    ASSERT_TRUE(person.Locate("LuPersonId", Variant(11)));
    // Once the hook has asked for the marks, others see none of them until the archiving's own
    // server transaction commits them with its archive rows.
    std::optional<Rows> seenByOthers;
    person.AfterBeforeArchive = [&seenByOthers] { seenByOthers = Assessments(); };
    if (archive) {
      person.ArchiveRecord();
    } else {
      person.UnarchiveRecord();
    }
    ASSERT_TRUE(seenByOthers.has_value());
    EXPECT_EQ(*seenByOthers, (Rows{{"1", "0"}, {"2", "0"}, {"3", "0"}, {"4", "0"}}));
    EXPECT_EQ(Assessments(), (Rows{{"1", "0"}, {"2", "1"}, {"3", "0"}, {"4", "0"}}));
  }
}

// Inside a transaction, before the commit, the marks are unchanged (3 keeps its mark from setup).
// After the commit the person is gone and assessments 1, 2 and 3 are all marked, not deleted; 4 is
// untouched.
TEST_F(LuPersonAssessmentsTest, DeletingInsideATransactionOnlyMarks) {
  std::unique_ptr<LuPerson> person = OpenPerson(10);
  person->StartTransaction();
  person->Delete();
  // The DELETE waits for the commit, so every assessment still has the person's link row; the
  // marks wait with it, so that they are stored with the DELETE or not at all.
  EXPECT_EQ(Assessments(), (Rows{{"1", "0"}, {"2", "0"}, {"3", "1"}, {"4", "0"}}));
  person->Commit();
  EXPECT_EQ(Db().Scalar("SELECT COUNT(*) FROM LuPerson WHERE LuPersonId = 10"), "0");
  EXPECT_EQ(Assessments(), (Rows{{"1", "1"}, {"2", "1"}, {"3", "1"}, {"4", "0"}}));
}

// Person 11 belongs only to assessment 2, so only 2 is marked. Resetting the marks first checks
// unarchiving from a clean state too.
TEST_F(LuPersonAssessmentsTest, ArchivingAndUnarchivingMarkAllOfThePersonsAssessments) {
  for (bool archive : {true, false}) {
    SCOPED_TRACE(archive ? "archive" : "unarchive");
    Db().Execute("UPDATE LuEStVeranlagung SET LuEStVeranlagungGeaendert = 0");
    std::unique_ptr<LuPerson> person = OpenPerson(11);
    if (archive) {
      person->ArchiveRecord();
    } else {
      person->UnarchiveRecord();
    }
    EXPECT_EQ(Assessments(), (Rows{{"1", "0"}, {"2", "1"}, {"3", "0"}, {"4", "0"}}));
  }
}

}  // namespace
