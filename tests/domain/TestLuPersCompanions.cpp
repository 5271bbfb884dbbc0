// A person's companions against the private MariaDB server: one standard address or
// communication entry, option defaults and counter keys of new rows, the identity documents'
// expiry follow-up (also inside a transaction), the relations read from both sides and written
// back by their writer, and the typed other data kept as XML.
#include <gtest/gtest.h>

#include <functional>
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

// Each test starts from the same data: follow-ups, relations, other data, documents, addresses,
// communication entries, accounts, banks and marks are emptied. Then person 10 with adviser 1,
// person 20 and person 30 are seeded. The LuPers counters go to 100 and the LuBenutzer counters to
// 50, so the tests expect 101 and 51 as first keys.
class CompanionsFixture : public DomainFixture {
 protected:
  void SetUp() override {
    DomainFixture::SetUp();
    // A fatal failure or a skip in the base setup leaves the database alone.
    if (HasFatalFailure() || IsSkipped()) return;
    // The follow-up tables are emptied before the person tables.
    Db().Execute(
        "DELETE FROM LuBenutzerWVLErl; DELETE FROM LuBenutzerWVL; DELETE FROM LuPersBez;"
        "DELETE FROM LuPersSonst; DELETE FROM LuSonstTyp; DELETE FROM LuPersIdent;"
        "DELETE FROM LuAusweisArt; DELETE FROM LuPersAdr; DELETE FROM LuPersKomm;"
        "DELETE FROM LuPersKto; DELETE FROM LuBank; DELETE FROM LuPersOrdMrkml;"
        "DELETE FROM LuPerson; DELETE FROM LuParam WHERE LuParamId > 1;"
        "INSERT INTO LuPerson (LuPersonId, LuPersonName, LuPersonVorname, LuPersonGebTag,"
        " LuPersonMitarbId) VALUES (10, 'Huber', 'Hans', '1970-05-15', 1),"
        " (20, 'Maier', 'Eva', '1972-03-01', NULL), (30, 'Kunz', NULL, NULL, NULL);"
        "UPDATE BsNumberInc SET BsNumberIncValue = 100 WHERE BsNumberIncName LIKE 'LuPers%';"
        "UPDATE BsNumberInc SET BsNumberIncValue = 50 WHERE BsNumberIncName LIKE 'LuBenutzer%'");
    // Traces then start with the test's own statements.
    ClearTrace();
  }

  // A table object of class T restricted to one person by its person column, every column
  // selected.
  template <class T>
  static std::unique_ptr<T> OpenFor(const std::string& personColumn, int personId) {
    // The sort takes the first key field, so T must declare at least one key field.
    auto table = std::make_unique<T>();
    table->AddAllFieldsToStmt(false);
    table->Stmt->SetLiteral("Val_Person", Variant(personId));
    table->Stmt->AddCondition(personColumn, "=", "Val_Person");
    table->Stmt->AddSort(table->KeyFields.front());
    table->Reopen();
    return table;
  }
};

// --- addresses and communication entries ---------------------------------------------------------

class LuPersAdrTest : public CompanionsFixture {
 protected:
  // Passes a name of its own to SetUpSuite.
  static void SetUpTestSuite() { SetUpSuite("luadr"); }
};

TEST_F(LuPersAdrTest, PostingAStandardRowClearsTheFlagOfTheOtherLoadedRows) {
  struct Case {
    const char* Table;
    const char* Prefix;
  };
  // Both tables share the column layout Id, PersId, TypId, Std, which the insert below fills by
  // position.
  for (const Case& c : {Case{"LuPersAdr", "LuPersAdr"}, Case{"LuPersKomm", "LuPersKomm"}}) {
    SCOPED_TRACE(c.Table);
    const std::string t = c.Table;
    const std::string p = c.Prefix;
    // Person 10 has three rows, two of them standard; person 20's standard row is not loaded.
    Db().Execute("INSERT INTO " + t + " VALUES (1, 10, NULL, 1), (2, 10, NULL, 0), " +
                 "(3, 10, NULL, 1), (4, 20, NULL, 1)");
    // The table object is built from the class name, so one body serves both tables.
    std::unique_ptr<CDbTable> rows = CreateDbTableByClassName(t);
    rows->AddAllFieldsToStmt(false);
    rows->Stmt->SetLiteral("Val_Person", Variant(10));
    rows->Stmt->AddCondition(p + "PersId", "=", "Val_Person");
    rows->Stmt->AddSort(p + "Id");
    rows->Reopen();
    // The UPDATE counts below see only the posts made in this case.
    ClearTrace();

    // A row posted with the flag 0 changes no other row.
    rows->SetRecNo(2);
    rows->Edit();
    rows->FieldByName(p + "TypId").SetValue(Variant(4));
    rows->Post();
    // With the flag at 0, the post writes only its own row.
    EXPECT_EQ(CountOccurrences("UPDATE", Trace()), 1);

    rows->SetRecNo(2);
    rows->Edit();
    rows->FieldByName(p + "Std").SetValue(Variant(1));
    rows->Post();
    // After the clearing updates the cursor stays on the edited row.
    EXPECT_EQ(rows->RecNo(), 2);
    EXPECT_EQ(rows->FieldByName(p + "Id").AsInteger(), 2);
    EXPECT_EQ(Db().Query("SELECT " + p + "Id, " + p + "Std FROM " + t + " ORDER BY 1"),
              (Rows{{"1", "0"}, {"2", "1"}, {"3", "0"}, {"4", "1"}}));
    for (const char* id : {"1", "3"}) {
      // Each other standard row loaded is cleared by its own UPDATE, guarded by person and flag.
      // Row 4 of person 20 keeps its flag because it was never loaded.
      EXPECT_EQ(TracedCount(CrLfLines({"UPDATE " + t, "SET " + p + "Std = 0",
                                       "WHERE " + p + "Id = " + id + " AND " + p +
                                           "PersId = 10 AND " + p + "Std = 1"})),
                1)
          << id;
    }
    // The next case inserts the same keys into the other table.
    Db().Execute("DELETE FROM " + t);
  }
}

TEST_F(LuPersAdrTest, NewRowsTakeKeysFromTheCountersAndDefaultsFromTheOptions) {
  struct Case {
    const char* ClassName;
    // An empty string means no option is set.
    const char* Option;  // "" none
    std::function<void(CDbTable&)> Fill;
    const char* Query;
    Rows Expected;
  };
  // Returns a filler that writes person 10 into the given column. The column is a string literal,
  // so the captured pointer stays valid.
  auto person = [](const char* column) {
    return [column](CDbTable& t) { t.FieldByName(column).SetValue(Variant(10)); };
  };
  const std::vector<Case> cases = {
      {"LuPersAdr", "PrmStdAdrTyp", person("LuPersAdrPersId"),
       "SELECT LuPersAdrId, LuPersAdrTypId, LuPersAdrStd FROM LuPersAdr", Rows{{"101", "3", "0"}}},
      {"LuPersAdr", "", person("LuPersAdrPersId"),
       "SELECT LuPersAdrId, LuPersAdrTypId, LuPersAdrStd FROM LuPersAdr",
       Rows{{"101", std::nullopt, "0"}}},
      {"LuPersKomm", "PrmStdKommTyp", person("LuPersKommPersId"),
       "SELECT LuPersKommId, LuPersKommTypId, LuPersKommStd FROM LuPersKomm",
       Rows{{"101", "3", "0"}}},
      {"LuPersIdent", "PrmStdIdentTyp", person("LuPersIdentPersId"),
       "SELECT LuPersIdentId, LuPersIdentArt FROM LuPersIdent", Rows{{"101", "3"}}},
      {"LuPersKto", "", person("LuPersKtoPersId"),
       "SELECT LuPersKtoId, LuPersKtoFremd FROM LuPersKto", Rows{{"101", "0"}}},
      {"LuPersOrdMrkml", "", person("LuPersOrdMrkmlPersId"),
       "SELECT LuPersOrdMrkmlId, LuPersOrdMrkmlPersId FROM LuPersOrdMrkml", Rows{{"101", "10"}}},
  };
  // Each case clears the options and the table and resets the counter named like the class, so
  // every case expects key 101.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.ClassName) + " " + c.Option);
    Db().Execute("DELETE FROM LuParam WHERE LuParamId > 1");
    Db().Execute(std::string("DELETE FROM ") + c.ClassName);
    Db().Execute(std::string("UPDATE BsNumberInc SET BsNumberIncValue = 100 WHERE "
                             "BsNumberIncName = '") +
                 c.ClassName + "'");
    // With an option of 3, the type (Art for documents) defaults to 3; without one it stays NULL.
    // Std and Fremd default to 0.
    if (*c.Option != '\0') SetOption(c.Option, "3");
    std::unique_ptr<CDbTable> table = CreateDbTableByClassName(c.ClassName);
    table->AddAllFieldsToStmt(false);
    table->Append();
    c.Fill(*table);
    table->Post();
    EXPECT_EQ(Db().Query(c.Query), c.Expected);
  }
}

TEST_F(LuPersAdrTest, AnAccountTellsItsHolderNumberOpeningAndBank) {
  // Account 1 has number, bank, opening date, Fremd 1 and type 3. Account 2 has NULL number, bank
  // and date, Fremd 0 and type 2.
  Db().Execute(
      "INSERT INTO LuBank VALUES (7, 'Sparkasse');"
      "INSERT INTO LuPersKto VALUES (1, 10, 'DE12', 7, '2020-01-15', 1, 3),"
      " (2, 10, NULL, NULL, NULL, 0, 2)");
  std::unique_ptr<LuPersKto> accounts = OpenFor<LuPersKto>("LuPersKtoPersId", 10);
  EXPECT_EQ(accounts->GetPersId(), 10);
  EXPECT_EQ(accounts->GetNr(), "DE12");
  EXPECT_EQ(accounts->GetEroeffnung(), EncodeDate(2020, 1, 15));
  EXPECT_EQ(accounts->GetFremd(), 1);
  EXPECT_EQ(accounts->GetBank().FieldByName("LuBankBez").AsString(), "Sparkasse");
  accounts->Next();
  // A NULL opening date reads as 0, and a NULL bank gives an empty bank lookup.
  EXPECT_EQ(accounts->GetEroeffnung(), 0);
  EXPECT_TRUE(accounts->GetBank().IsEmpty());
  accounts->Edit();
  // The setter changes the type from 2 to 5, and the post stores it.
  accounts->SetTypId(5);
  accounts->Post();
  EXPECT_EQ(Db().Scalar("SELECT LuPersKtoTypId FROM LuPersKto WHERE LuPersKtoId = 2"), "5");
}

// --- identity documents --------------------------------------------------------------------------

class LuPersIdentTest : public CompanionsFixture {
 protected:
  // Passes a name of its own to SetUpSuite.
  static void SetUpTestSuite() { SetUpSuite("luident"); }

  // The expiry follow-up is switched on with a lead of 30 days. Document type 1 has a name, type 2
  // an empty one.
  void SetUp() override {
    CompanionsFixture::SetUp();
    if (HasFatalFailure() || IsSkipped()) return;
    SetOption("PrmWVLAusweisEnde", "1");
    SetOption("PrmWVAusweisDays", "30");
    Db().Execute("INSERT INTO LuAusweisArt VALUES (1, 'Reisepass'), (2, '')");
  }

  static Rows FollowUps() {
    return Db().Query(
        "SELECT LuBenutzerWVLId, LuBenutzerWVLUserId, LuBenutzerWVLPersId, LuBenutzerWVLArtId, "
        "LuBenutzerWVLIntervallId, LuBenutzerWVLDatumVon, LuBenutzerWVLBetreff, "
        "LuBenutzerWVLText FROM LuBenutzerWVL ORDER BY LuBenutzerWVLId");
  }

  // A new document of the person, posted.
  static void AddDocument(LuPersIdent& docs, int person, TDateTime valid, int art = 1) {
    // A validity of 0 leaves LuPersIdentGueltig NULL, for the case of a document without validity.
    docs.Append();
    docs.FieldByName("LuPersIdentPersId").SetValue(Variant(person));
    docs.FieldByName("LuPersIdentArt").SetValue(Variant(art));
    docs.FieldByName("LuPersIdentNr").SetValue(Variant("C01X"));
    docs.FieldByName("LuPersIdentAmt").SetValue(Variant("Stadt Köln"));
    docs.FieldByName("LuPersIdentOrt").SetValue(Variant("Köln"));
    if (valid > 0) docs.FieldByName("LuPersIdentGueltig").SetValue(Variant::FromDateTime(valid));
    docs.Post();
  }
};

TEST_F(LuPersIdentTest, ADocumentGetsAnExpiryFollowUpForTheAdviser) {
  // The test runs at a fixed time: 1 March 2024, 10:00.
  SetFixedNow(EncodeDateTime(2024, 3, 1, 10, 0, 0, 0));
  std::unique_ptr<LuPersIdent> docs = OpenFor<LuPersIdent>("LuPersIdentPersId", 10);
  // Valid until 31 March 2024, minus the 30 days of lead, gives a follow-up starting 1 March 2024.
  // It gets key 51 from the counter at 50 and user 1, person 10's adviser.
  AddDocument(*docs, 10, EncodeDate(2024, 3, 31));
  const std::string text =
      "Art: Reisepass\r\nNr.: C01X\r\nBehörde: Stadt Köln\r\nAusstellungsort: Köln\r\n"
      "Ausstellungsdatum:\r\nGültig bis: 31.03.2024";
  EXPECT_EQ(FollowUps(),
            (Rows{{"51", "1", "10", "5", "1", "2024-03-01", "Ausweis - Gültigkeitsablauf", text}}));
  // A post that changes nothing leaves the follow-up alone; a change updates the same one.
  docs->Edit();
  docs->Post();
  docs->Edit();
  docs->FieldByName("LuPersIdentDatum").SetValue(Variant::FromDateTime(EncodeDate(2014, 4, 1)));
  // Type 2 has an empty name, so the line reads "Art:" with no trailing space. The issue date now
  // appears where it was empty before.
  docs->FieldByName("LuPersIdentArt").SetValue(Variant(2));
  docs->Post();
  EXPECT_EQ(FollowUps(),
            (Rows{{"51", "1", "10", "5", "1", "2024-03-01", "Ausweis - Gültigkeitsablauf",
                   "Art:\r\nNr.: C01X\r\nBehörde: Stadt Köln\r\nAusstellungsort: "
                   "Köln\r\nAusstellungsdatum: 01.04.2014\r\nGültig bis: "
                   "31.03.2024"}}));
  // The follow-up is found by its start: a new validity gives a further one, the old one stays.
  docs->Edit();
  // Valid until 31 March 2034 gives a start of 1 March 2034. No follow-up exists with that start,
  // so key 52 is added.
  docs->FieldByName("LuPersIdentGueltig").SetValue(Variant::FromDateTime(EncodeDate(2034, 3, 31)));
  docs->Post();
  EXPECT_EQ(Db().Query("SELECT LuBenutzerWVLId, LuBenutzerWVLDatumVon FROM LuBenutzerWVL ORDER "
                       "BY 1"),
            (Rows{{"51", "2024-03-01"}, {"52", "2034-03-01"}}));
}

TEST_F(LuPersIdentTest, ValidityDecidesWhetherAFollowUpIsWritten) {
  struct Case {
    const char* Name;
    int Person;
    TDateTime Valid;  // 0 none
    Rows Expected;    // id, user, start
  };
  // The cases show that a validity of 1 June 2024 is written and one of 31 May 2024 is not.
  const TDateTime today = EncodeDate(2024, 6, 1);
  const std::vector<Case> cases = {
      {"valid until today", 10, today, Rows{{"51", "1", "2024-05-02"}}},
      {"valid until yesterday", 10, today - 1, Rows{}},
      {"without validity", 10, 0, Rows{}},
      {"person without adviser", 20, today + 30, Rows{{"51", std::nullopt, "2024-06-01"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    // The counter goes back to 50, so each case expects key 51.
    Db().Execute(
        "DELETE FROM LuBenutzerWVL; DELETE FROM LuPersIdent; UPDATE BsNumberInc SET "
        "BsNumberIncValue = 50 WHERE BsNumberIncName = 'LuBenutzerWVL'");
    std::unique_ptr<LuPersIdent> docs = OpenFor<LuPersIdent>("LuPersIdentPersId", c.Person);
    AddDocument(*docs, c.Person, c.Valid);
    EXPECT_EQ(Db().Query("SELECT LuBenutzerWVLId, LuBenutzerWVLUserId, LuBenutzerWVLDatumVon "
                         "FROM LuBenutzerWVL"),
              c.Expected);
    // Posted again, the follow-up is found again (also without a user) and not doubled.
    docs->Edit();
    docs->FieldByName("LuPersIdentNr").SetValue(Variant("C02Y"));
    docs->Post();
    EXPECT_EQ(Db().Query("SELECT LuBenutzerWVLId, LuBenutzerWVLUserId, LuBenutzerWVLDatumVon "
                         "FROM LuBenutzerWVL"),
              c.Expected);
  }
}

TEST_F(LuPersIdentTest, InsideATransactionTheFollowUpWaitsForTheCommitAndARollbackDropsIt) {
  for (bool commit : {true, false}) {
    SCOPED_TRACE(commit ? "commit" : "rollback");
    // Documents 5 and 6 are valid until 31 January 2025 and 2026, with no number set.
    Db().Execute(
        "DELETE FROM LuBenutzerWVL; DELETE FROM LuPersIdent;"
        "INSERT INTO LuPersIdent (LuPersIdentId, LuPersIdentPersId, LuPersIdentArt,"
        " LuPersIdentGueltig) VALUES (5, 10, 1, '2025-01-31'), (6, 10, 1, '2026-01-31')");
    std::unique_ptr<LuPersIdent> docs = OpenFor<LuPersIdent>("LuPersIdentPersId", 10);
    docs->StartTransaction();
    // All three edits hit document 5, the first row after opening.
    for (const char* nr : {"A", "B", "C"}) {
      docs->Edit();
      docs->FieldByName("LuPersIdentNr").SetValue(Variant(nr));
      docs->Post();
    }
    // Three posts of one document leave a single pending key.
    EXPECT_EQ(docs->PendingKeys(), std::vector<std::string>{"5"});
    // No follow-up is written before Commit.
    EXPECT_EQ(FollowUps(), Rows{});
    // Moves to document 6, so the test can check that the commit puts the cursor back here.
    docs->Last();
    if (commit) {
      docs->Commit();
      ASSERT_EQ(FollowUps().size(), 1u);
      // 31 January 2025 minus 30 days gives 1 January 2025. The text holds the last number posted.
      EXPECT_EQ(FollowUps()[0][5], "2025-01-01");
      EXPECT_NE(FollowUps()[0][7]->find("Nr.: C\r\n"), std::string::npos);
      EXPECT_EQ(docs->FieldByName("LuPersIdentId").AsInteger(), 6);  // back where it stood
      EXPECT_TRUE(docs->PendingKeys().empty());
    } else {
      docs->Rollback();
      EXPECT_EQ(FollowUps(), Rows{});
      EXPECT_TRUE(docs->PendingKeys().empty());
      // The rollback also returns document 5's number to NULL.
      EXPECT_EQ(Db().Scalar("SELECT COALESCE(LuPersIdentNr, 'NULL') FROM LuPersIdent WHERE "
                            "LuPersIdentId = 5"),
                "NULL");
    }
  }
}

TEST_F(LuPersIdentTest, AsADetailOfThePersonTheMasterGivesTheAdviser) {
  std::unique_ptr<LuPerson> person = std::make_unique<LuPerson>();
  person->AddAllFieldsToStmt(false);
  person->Stmt->AddSort("LuPersonId");
  person->Reopen();
  // The detail is added on the person master, which is on person 10, the first by sort.
  auto& docs = dynamic_cast<LuPersIdent&>(person->AddDetail(
      "LuPersIdent", Variant("LuPersIdentPersId"), Variant("LuPersonId"), "LuPersIdent"));
  EXPECT_EQ(&docs.GetPerson(), person.get());
  // The adviser is taken from the master's row, giving user 1. 31 December 2024 minus 30 days
  // gives 1 December.
  AddDocument(docs, 10, EncodeDate(2024, 12, 31));
  EXPECT_EQ(Db().Query("SELECT LuBenutzerWVLUserId, LuBenutzerWVLDatumVon FROM LuBenutzerWVL"),
            (Rows{{"1", "2024-12-01"}}));
}

TEST_F(LuPersIdentTest, WithoutTheOptionNoFollowUpIsWritten) {
  // An empty option value switches the follow-up off.
  Db().Execute("UPDATE LuParam SET LuParamWert = '' WHERE LuParamName = 'PrmWVLAusweisEnde'");
  std::unique_ptr<LuPersIdent> docs = OpenFor<LuPersIdent>("LuPersIdentPersId", 10);
  AddDocument(*docs, 10, EncodeDate(2024, 12, 31));
  EXPECT_EQ(FollowUps(), Rows{});
}

}  // namespace
