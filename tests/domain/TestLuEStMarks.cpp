// The change marks of the assessments against MariaDB: one UPDATE on the keys, written just
// before the COMMIT of the transaction whose change causes them and gone with its rollback; a
// missing assessment created under a lock on its persons after looking again, with its link rows
// in the same transaction, each person linked once; a creation that fails takes the change that
// caused it with it. A small holding of the tests' own (a year and an owner per row) posts the
// changes.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "domain/LuEStMarks.h"
#include "domain/LuPersAssets.h"
#include "domain/LuPersonen.h"
#include "framework/CAppManaging.h"
#include "framework/CStatementDefinition.h"
#include "framework/GlobalFunctions.h"
#include "platform/base/Exceptions.h"
#include "platform/base/ScopeGuard.h"
#include "platform/sql/SQLConnection.h"
#include "tests/domain/TestDomainFixture.h"
#include "tests/domain/TestHoldingMarks.h"
#include "tests/domain/TestStubHolding.h"

namespace {

using Rows = std::vector<std::vector<std::optional<std::string>>>;

class MarkingHolding : public StubHolding {
 public:
  MarkingHolding() : StubHolding("TstMarking") { AddAllFieldsToStmt(false); }
  void MarkTaxYears() override {
    const int year = FieldByName("TstMarkingJahr").AsInteger();
    MarkTaxYearRange(GetPersonId(), year, year);
  }
  std::string GetPersonFieldName() override { return "TstMarkingPersId"; }
  int GetAssetType(bool& capitalAsset) override {
    capitalAsset = false;
    return 10;
  }

 protected:
  // Every post of a row marks its year, as the holdings' rows do.
  void DoBeforePost() override {
    LuPersAssetBasis::DoBeforePost();
    MarkTaxYears();
  }
};

// Persons 10, 20 and 30; marking on; the counters of the assessments and their links at 500.
class EStMarksTest : public DomainFixture {
 protected:
  static void SetUpTestSuite() {
    SetUpSuite("lumarks");
    if (!db_) return;
    Db().Execute(
        "CREATE TABLE TstMarking (TstMarkingId INT NOT NULL PRIMARY KEY,"
        " TstMarkingPersId INT NULL, TstMarkingJahr INT NULL, TstMarkingBetrag INT NULL)");
  }

  void SetUp() override {
    DomainFixture::SetUp();
    if (HasFatalFailure() || IsSkipped()) return;
    Db().Execute(
        "DELETE FROM TstMarking; DELETE FROM LuPersEStVeranlagung; DELETE FROM LuEStVeranlagung;"
        "DELETE FROM LuPersBez; DELETE FROM LuPerson; DELETE FROM LuParam WHERE LuParamId > 1;"
        "INSERT INTO LuPerson (LuPersonId, LuPersonName) VALUES (10, 'Huber'), (20, 'Maier'),"
        " (30, 'Kunz');"
        "UPDATE BsNumberInc SET BsNumberIncValue = 500 WHERE BsNumberIncName LIKE '%Veranlagung'");
    SetOption("PrmEstAutoGen", "1");
    ClearTrace();
  }

  static void AddAssessment(int id, int year, int changed, const std::vector<int>& persons) {
    AddAssessmentRows(Db(), id, year, changed, /*autoCalc=*/1, persons);
  }
  // Key, year, change mark and linked persons of every assessment.
  static Rows Assessments() {
    return Db().Query(
        "SELECT v.LuEStVeranlagungId, v.LuEStVeranlagungJahr, v.LuEStVeranlagungGeaendert,"
        " (SELECT GROUP_CONCAT(l.LuPersEStVeranlPersId ORDER BY l.LuPersEStVeranlPersId)"
        " FROM LuPersEStVeranlagung l WHERE l.LuPersEStVeranlVeranlId = v.LuEStVeranlagungId)"
        " FROM LuEStVeranlagung v ORDER BY 1");
  }
  static std::unique_ptr<MarkingHolding> OpenHolding() {
    auto holding = std::make_unique<MarkingHolding>();
    holding->Reopen();
    return holding;
  }
  static void AppendRow(MarkingHolding& holding, int id, int person, int year) {
    holding.Append();
    holding.FieldByName("TstMarkingId").SetValue(Variant(id));
    holding.FieldByName("TstMarkingPersId").SetValue(Variant(person));
    holding.FieldByName("TstMarkingJahr").SetValue(Variant(year));
    holding.Post();
  }
  static TSQLConnection& Connection() { return *GetAppManager()->Connection; }
  static int Writes() {
    const std::string trace = Trace();
    return CountOccurrences("\r\nUPDATE ", trace) + CountOccurrences("\r\nINSERT ", trace) +
           CountOccurrences("\r\nDELETE ", trace);
  }
  // The key the next link row gets (502) taken by an assessment of another person (900, 1990),
  // so that creating the next missing assessment fails until FreeNextLinkKey.
  static void TakeNextLinkKey() {
    Db().Execute(
        "INSERT INTO LuEStVeranlagung (LuEStVeranlagungId, LuEStVeranlagungJahr)"
        " VALUES (900, 1990);"
        "INSERT INTO LuPersEStVeranlagung VALUES (502, 900, 30)");
  }
  static void FreeNextLinkKey() {
    Db().Execute("DELETE FROM LuEStVeranlagung WHERE LuEStVeranlagungId = 900");
  }
  // Row 1 of the holding (person 10, 2020) as stored, and the holding opened on it.
  static std::unique_ptr<MarkingHolding> OpenStoredRow() {
    Db().Execute(
        "INSERT INTO TstMarking (TstMarkingId, TstMarkingPersId, TstMarkingJahr) VALUES (1, 10,"
        " 2020)");
    return OpenHolding();
  }
  static std::string StoredAmount() {
    return Db().Scalar("SELECT COALESCE(TstMarkingBetrag, 'leer') FROM TstMarking").value_or("");
  }
  // The registry with TraceLevel 1 and `lines`, the change-log settings read anew.
  static void WriteRegistry(const std::string& lines) {
    WriteTextFile(folder_->File("registry.ini"), "[Software\\Quillmark]\nTraceLevel=1\n" + lines);
    ResetChangeLogSettings();
  }
  static std::string LogRows() {
    std::string text;
    for (const auto& row :
         Db().Query("SELECT BsChangeLogId, BsChangeLogTable, BsChangeLogState, BsChangeLogTableId"
                    " FROM BsChangeLog ORDER BY BsChangeLogId")) {
      if (!text.empty()) text += ";";
      text += row[0].value_or("") + "," + row[1].value_or("") + "," + row[2].value_or("") + "," +
              row[3].value_or("");
    }
    return text;
  }
};

TEST_F(EStMarksTest, ExistingAssessmentsAreMarkedByOneUpdateOnTheirKeysAndMissingOnesCreated) {
  AddAssessment(1, 2020, 0, {10});
  AddAssessment(2, 2021, 1, {10});
  AddAssessment(3, 2021, 0, {10});  // the same year twice, as an older program left it
  AddAssessment(4, 2021, 0, {20});
  LuEStMarkPersonYears(10, {2020, 2021, 2022}, false);
  EXPECT_EQ(Assessments(), (Rows{{"1", "2020", "1", "10"},
                                 {"2", "2021", "1", "10"},
                                 {"3", "2021", "1", "10"},
                                 {"4", "2021", "0", "20"},
                                 {"501", "2022", "1", "10"}}));
  // The missing year: the persons locked, then looked for again with a read that sees what
  // others committed meanwhile; the marks last, on the keys alone.
  const std::string trace = Trace();
  const size_t lock = trace.find(
      "SELECT LuPersonId FROM LuPerson WHERE LuPersonId IN (10) ORDER BY LuPersonId"
      " FOR UPDATE");
  const size_t again = trace.find(
      "SELECT v.LuEStVeranlagungId, v.LuEStVeranlagungJahr FROM LuPersEStVeranlagung l"
      " INNER JOIN LuEStVeranlagung v ON v.LuEStVeranlagungId = l.LuPersEStVeranlVeranlId"
      " WHERE l.LuPersEStVeranlPersId = 10 AND v.LuEStVeranlagungJahr IN (2022) FOR UPDATE");
  const size_t insert = trace.find("INSERT INTO LuEStVeranlagung(");
  const size_t mark = trace.find(
      "UPDATE LuEStVeranlagung SET LuEStVeranlagungGeaendert = 1 WHERE LuEStVeranlagungId IN"
      " (1, 2, 3)");
  ASSERT_NE(lock, std::string::npos) << trace;
  ASSERT_NE(again, std::string::npos) << trace;
  ASSERT_NE(insert, std::string::npos) << trace;
  ASSERT_NE(mark, std::string::npos) << trace;
  EXPECT_LT(lock, again);
  EXPECT_LT(again, insert);
  EXPECT_LT(insert, mark);

  // All years there: no lock, no insert, one statement.
  ClearTrace();
  LuEStMarkPersonYears(10, {2021, 2022}, false);
  EXPECT_EQ(TracedCount("UPDATE LuEStVeranlagung SET LuEStVeranlagungGeaendert = 1 WHERE "
                        "LuEStVeranlagungId IN (2, 3, 501)"),
            1);
  EXPECT_EQ(CountOccurrences("FOR UPDATE", Trace()), 0);
  EXPECT_EQ(CountOccurrences("INSERT ", Trace()), 0);
}

TEST_F(EStMarksTest, TheMarksOfATransactionAreWrittenAtItsCommitAndGoWithItsRollback) {
  AddAssessment(1, 2020, 0, {10});
  for (bool commit : {false, true}) {
    SCOPED_TRACE(commit ? "commit" : "rollback");
    {
      TSQLTransactionGuard transaction(Connection());
      LuEStMarkPersonYears(10, {2020, 2021}, false);
      LuEStMarkAssessments({1});
      // Nothing has reached the server yet, not even the creation.
      EXPECT_EQ(Assessments(), (Rows{{"1", "2020", "0", "10"}}));
      EXPECT_EQ(Writes(), 0);
      if (commit) transaction.Commit();
    }
    if (!commit) {
      EXPECT_EQ(Assessments(), (Rows{{"1", "2020", "0", "10"}}));
    }
  }
  EXPECT_EQ(Assessments(), (Rows{{"1", "2020", "1", "10"}, {"501", "2021", "1", "10"}}));
  // Each assessment once, in one statement at the commit.
  EXPECT_EQ(CountOccurrences("SET LuEStVeranlagungGeaendert = 1", Trace()), 1);
}

TEST_F(EStMarksTest, APostAndItsMarksAreStoredTogetherOrNotAtAll) {
  auto holding = OpenHolding();
  AppendRow(*holding, 1, 10, 2020);
  EXPECT_EQ(Assessments(), (Rows{{"501", "2020", "1", "10"}}));
  // The row's statement comes first, the marks after it, within the post's own transaction.
  const std::string trace = Trace();
  EXPECT_LT(trace.find("INSERT INTO TstMarking"), trace.find("INSERT INTO LuEStVeranlagung("));

  // A link row that cannot be written (its key taken) fails the post: neither the new
  // assessment nor the holding's row is stored, and the row stays in insert state.
  TakeNextLinkKey();
  holding->Append();
  holding->FieldByName("TstMarkingId").SetValue(Variant(2));
  holding->FieldByName("TstMarkingPersId").SetValue(Variant(10));
  holding->FieldByName("TstMarkingJahr").SetValue(Variant(2021));
  EXPECT_THROW(holding->Post(), EPlain);
  EXPECT_EQ(Assessments(), (Rows{{"501", "2020", "1", "10"}, {"900", "1990", "0", "30"}}));
  EXPECT_EQ(Db().Scalar("SELECT COUNT(*) FROM TstMarking"), "1");
  EXPECT_EQ(holding->State(), TDataSetState::dsInsert);
  // Once the key is free the same post goes through whole; the counters that the failed one
  // raised went back with it.
  FreeNextLinkKey();
  holding->Post();
  EXPECT_EQ(Db().Scalar("SELECT COUNT(*) FROM TstMarking"), "2");
  EXPECT_EQ(Assessments(), (Rows{{"501", "2020", "1", "10"}, {"502", "2021", "1", "10"}}));
}

TEST_F(EStMarksTest, InsideAClientTransactionTheMarksAreWrittenBeforeItsCommitNotAfter) {
  auto holding = OpenHolding();
  holding->StartTransaction();
  AppendRow(*holding, 1, 10, 2020);
  EXPECT_EQ(Assessments(), Rows{});
  ClearTrace();
  holding->Commit();
  EXPECT_EQ(Assessments(), (Rows{{"501", "2020", "1", "10"}}));
  // The cached row, then the marks: one server transaction, whose COMMIT the driver sends.
  const std::string trace = Trace();
  EXPECT_LT(trace.find("INSERT INTO TstMarking"), trace.find("INSERT INTO LuEStVeranlagung("));

  // A commit whose marks fail is no commit: the row is not stored, the transaction stays open
  // with its row, and the next commit writes both.
  TakeNextLinkKey();
  holding->StartTransaction();
  AppendRow(*holding, 2, 20, 2021);
  EXPECT_THROW(holding->Commit(), EPlain);
  EXPECT_EQ(Db().Scalar("SELECT COUNT(*) FROM TstMarking"), "1");
  EXPECT_TRUE(holding->InTransaction);
  FreeNextLinkKey();
  holding->Commit();
  EXPECT_EQ(Db().Scalar("SELECT COUNT(*) FROM TstMarking"), "2");
  EXPECT_EQ(Assessments(), (Rows{{"501", "2020", "1", "10"}, {"502", "2021", "1", "20"}}));
}

TEST_F(EStMarksTest, EachPersonIsLinkedOnceAlsoWhenAMarriageIsStoredFromBothSides) {
  SetOption("PrmEStPartner", "1");
  SetOption("PrmBezTypEhe", "5");
  // The marriage of 10 and 20 stored twice, once from each side; 30 is no spouse.
  Db().Execute(
      "INSERT INTO LuPersBez VALUES (1, 10, 20, 5, 5), (2, 20, 10, 5, 5),"
      " (3, 30, 10, 7, 7)");
  LuEStMarkPersonYears(10, {2022}, true);
  EXPECT_EQ(Assessments(), (Rows{{"501", "2022", "1", "10,20"}}));
  // The spouses are locked with the person, in key order.
  EXPECT_TRUE(
      Traced("SELECT LuPersonId FROM LuPerson WHERE LuPersonId IN (10, 20) ORDER BY"
             " LuPersonId FOR UPDATE"));
  // The spouse's own mark finds the joint assessment.
  LuEStMarkPersonYears(20, {2022}, true);
  EXPECT_EQ(Assessments(), (Rows{{"501", "2022", "1", "10,20"}}));

  // The database itself refuses a person linked twice to one assessment.
  EXPECT_THROW(Db().Execute("INSERT INTO LuPersEStVeranlagung VALUES (900, 501, 20)"),
               std::runtime_error);
}

// The relations of a person as a person's detail reads them, to store and remove marriages.
std::unique_ptr<LuPersBez> RelationsOf(int person) {
  auto relations = std::make_unique<LuPersBez>();
  relations->AddAllFieldsToStmt(false);
  relations->Stmt->SetLiteral("Val_Person", Variant(person));
  relations->Stmt->AddCondition("LuPersBezPersId1", "=", "Val_Person");
  relations->Reopen();
  return relations;
}

void AddMarriage(LuPersBez& relations, int person, int spouse) {
  relations.Append();
  relations.FieldByName("LuPersBezPersId1").SetValue(Variant(person));
  relations.FieldByName("LuPersBezPersId2").SetValue(Variant(spouse));
  relations.FieldByName("LuPersBezTyp1").SetValue(Variant(5));
  relations.FieldByName("LuPersBezTyp2").SetValue(Variant(5));
  relations.Post();
}

// Person 20's item of 2008 creates 20's assessment alone; then 10 and 20 marry; then an item of
// person 10 for 2008 needs 10's assessment. It must not take in 20, who has one of 2008 already:
// 20's income would be taxed twice. The new one is 10's alone; the existing one gets no link.
TEST_F(EStMarksTest, ASpouseWithAnAssessmentOfTheYearIsNotTakenIntoASecondOne) {
  SetOption("PrmEStPartner", "1");
  SetOption("PrmBezTypEhe", "5");
  auto holding = OpenHolding();
  AppendRow(*holding, 1, 20, 2008);
  EXPECT_EQ(Assessments(), (Rows{{"501", "2008", "1", "20"}}));
  UnmarkAssessments(Db());
  std::unique_ptr<LuPersBez> relations = RelationsOf(10);
  AddMarriage(*relations, 10, 20);
  AppendRow(*holding, 2, 10, 2008);
  // A year neither has yet: one assessment of both.
  AppendRow(*holding, 3, 10, 2009);
  EXPECT_EQ(Assessments(), (Rows{{"501", "2008", "1", "20"},
                                 {"502", "2008", "1", "10"},
                                 {"503", "2009", "1", "10,20"}}));
  // The spouse's mark of 2009 finds the joint one.
  AppendRow(*holding, 4, 20, 2009);
  EXPECT_EQ(Db().Scalar("SELECT COUNT(*) FROM LuEStVeranlagung"), "3");
}

// Storing or removing a marriage marks the assessments of both persons, with the relation's row:
// in its own server transaction, or inside a client-side transaction at its commit. Other
// relations mark nothing.
TEST_F(EStMarksTest, StoringOrRemovingAMarriageMarksBothPersonsAssessments) {
  SetOption("PrmBezTypEhe", "5");
  AddAssessment(1, 2020, 0, {10});
  AddAssessment(2, 2021, 0, {20});
  AddAssessment(3, 2021, 0, {30});
  for (bool transaction : {false, true}) {
    SCOPED_TRACE(transaction ? "in a transaction" : "alone");
    UnmarkAssessments(Db());
    Db().Execute("DELETE FROM LuPersBez");
    std::unique_ptr<LuPersBez> relations = RelationsOf(10);
    if (transaction) relations->StartTransaction();
    // A relation of another type marks nothing.
    relations->Append();
    relations->FieldByName("LuPersBezPersId1").SetValue(Variant(10));
    relations->FieldByName("LuPersBezPersId2").SetValue(Variant(30));
    relations->FieldByName("LuPersBezTyp1").SetValue(Variant(2));
    relations->FieldByName("LuPersBezTyp2").SetValue(Variant(2));
    relations->Post();
    AddMarriage(*relations, 10, 20);
    if (transaction) {
      EXPECT_EQ(ReadMarkedYears(Db()), MarkedYears{});
      ClearTrace();
      relations->Commit();
      // The relations' rows, then the marks, in the commit's server transaction.
      const std::string trace = Trace();
      EXPECT_LT(trace.find("INSERT INTO LuPersBez"), trace.find("SET LuEStVeranlagungGeaendert"));
    }
    EXPECT_EQ(Db().Scalar("SELECT COUNT(*) FROM LuPersBez"), "2");
    EXPECT_EQ(ReadMarkedYears(Db()), (MarkedYears{{10, 2020}, {20, 2021}}));

    UnmarkAssessments(Db());
    if (transaction) relations->StartTransaction();
    ASSERT_TRUE(relations->Locate("LuPersBezPersId2", Variant(20)));
    relations->Delete();
    if (transaction) {
      EXPECT_EQ(ReadMarkedYears(Db()), MarkedYears{});
      relations->Commit();
    }
    EXPECT_EQ(Db().Scalar("SELECT COUNT(*) FROM LuPersBez"), "1");
    EXPECT_EQ(ReadMarkedYears(Db()), (MarkedYears{{10, 2020}, {20, 2021}}));
  }
}

TEST_F(EStMarksTest, DeletingAPersonMarksTheSharedAssessmentsWithTheDeleteByTheirKeys) {
  AddAssessment(1, 2020, 0, {10, 20});
  AddAssessment(2, 2021, 0, {10});
  LuPerson person;
  person.AddAllFieldsToStmt(false);
  person.Reopen();
  ASSERT_TRUE(person.Locate("LuPersonId", Variant(10)));
  // As Levyguard leaves a recalculated assessment: nothing the mark may depend on.
  Db().Execute(
      "UPDATE LuEStVeranlagung SET LuEStVeranlagungKinderFB = 1, LuEStVeranlagungSteuer = 100");
  ClearTrace();
  person.Delete();
  EXPECT_EQ(Assessments(), (Rows{{"1", "2020", "1", "20"}}));
  EXPECT_TRUE(Traced(
      "UPDATE LuEStVeranlagung SET LuEStVeranlagungGeaendert = 1 WHERE LuEStVeranlagungId IN (1)"));
}

// A lone post of a holding whose assessment exists: its own server transaction in two round
// trips. The START, the row's UPDATE and the read of the person's assessments travel in one text,
// the marks' UPDATE with the COMMIT; each statement is sent once.
TEST_F(EStMarksTest, ALonePostWithItsMarksTakesTwoRoundTrips) {
  AddAssessment(1, 2020, 0, {10});
  auto holding = OpenStoredRow();
  TSQLConnection& connection = Connection();
  std::vector<std::string> sent;
  connection.SetStatementTrace([&sent](std::string_view sql) { sent.emplace_back(sql); });
  TScopeExit untrace([&connection] { connection.SetStatementTrace(nullptr); });
  const uint64_t before = connection.RoundTrips();
  holding->Edit();
  holding->FieldByName("TstMarkingBetrag").SetValue(Variant(5));
  holding->Post();
  EXPECT_EQ(connection.RoundTrips() - before, 2u);
  ASSERT_EQ(sent.size(), 5u);
  EXPECT_EQ(sent[0], "START TRANSACTION");
  EXPECT_EQ(sent[1].rfind("UPDATE TstMarking", 0), 0u) << sent[1];
  EXPECT_EQ(sent[2],
            "SELECT v.LuEStVeranlagungId, v.LuEStVeranlagungJahr FROM LuPersEStVeranlagung l"
            " INNER JOIN LuEStVeranlagung v ON v.LuEStVeranlagungId = l.LuPersEStVeranlVeranlId"
            " WHERE l.LuPersEStVeranlPersId = 10 AND v.LuEStVeranlagungJahr IN (2020)");
  // With the COMMIT only as a statement that does not wait for a lock.
  EXPECT_EQ(sent[3],
            "SET STATEMENT innodb_lock_wait_timeout = 0 FOR UPDATE LuEStVeranlagung SET"
            " LuEStVeranlagungGeaendert = 1 WHERE LuEStVeranlagungId IN (1)");
  EXPECT_EQ(sent[4], "COMMIT");
  EXPECT_EQ(StoredAmount(), "5");
  EXPECT_EQ(Assessments(), (Rows{{"1", "2020", "1", "10"}}));
}

// A failure anywhere in the post's round trips takes the row and its marks back and reaches the
// caller with the server's number: the row's own UPDATE, which travels in front of the read of
// the marks (reported as the row's, the row left in edit state, the statement traced with the
// message), or the marks' UPDATE, which travels with the COMMIT.
TEST_F(EStMarksTest, AFailureOfTheRowOrOfItsMarksTakesBothBackWithTheServersNumber) {
  constexpr int kRefused = 1644;  // a SIGNAL's number
  struct Case {
    const char* Name;
    const char* Table;
    bool RowsOwn;
  };
  for (const Case& c :
       {Case{"the row", "TstMarking", true}, Case{"the marks", "LuEStVeranlagung", false}}) {
    SCOPED_TRACE(c.Name);
    SetUp();
    AddAssessment(1, 2020, 0, {10});
    auto holding = OpenStoredRow();
    Db().Execute(std::string("CREATE TRIGGER TstRefused BEFORE UPDATE ON ") + c.Table +
                 " FOR EACH ROW SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'abgelehnt'");
    TScopeExit drop([] { Db().Execute("DROP TRIGGER IF EXISTS TstRefused"); });
    holding->Edit();
    holding->FieldByName("TstMarkingBetrag").SetValue(Variant(5));
    int number = 0;
    try {
      holding->Post();
    } catch (const std::exception& e) {
      number = SqlServerError(e);
    }
    EXPECT_EQ(number, kRefused);
    EXPECT_FALSE(Connection().InTransaction());
    EXPECT_EQ(StoredAmount(), "leer");
    EXPECT_EQ(Assessments(), (Rows{{"1", "2020", "0", "10"}}));
    if (c.RowsOwn) {
      EXPECT_EQ(holding->State(), TDataSetState::dsEdit);
      EXPECT_NE(Trace().find("abgelehnt\r\nUPDATE TstMarking"), std::string::npos) << Trace();
      holding->Cancel();
    }
  }
}

// A lone post or delete whose marks fail at the COMMIT leaves the database as it was, and the table
// object shows what the database holds: the row as stored, the edit or insert pending again with
// its values (to be posted once the cause is gone), a deleted row back in its place.
TEST_F(EStMarksTest, WhenTheMarksFailAtTheCommitTheObjectShowsTheRowsTheDatabaseKept) {
  enum class Op { kEdit, kInsert, kDelete };
  for (const Op op : {Op::kEdit, Op::kInsert, Op::kDelete}) {
    SCOPED_TRACE(static_cast<int>(op));
    SetUp();
    AddAssessment(1, 2020, 0, {10});
    auto holding = OpenStoredRow();
    Db().Execute(
        "CREATE TRIGGER TstRefused BEFORE UPDATE ON LuEStVeranlagung FOR EACH ROW"
        " SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'abgelehnt'");
    TScopeExit drop([] { Db().Execute("DROP TRIGGER IF EXISTS TstRefused"); });
    switch (op) {
      case Op::kEdit:
        holding->Edit();
        holding->FieldByName("TstMarkingBetrag").SetValue(Variant(5));
        break;
      case Op::kInsert:
        holding->Append();
        holding->FieldByName("TstMarkingId").SetValue(Variant(2));
        holding->FieldByName("TstMarkingPersId").SetValue(Variant(10));
        holding->FieldByName("TstMarkingJahr").SetValue(Variant(2020));
        break;
      case Op::kDelete:
        break;
    }
    int number = 0;
    try {
      op == Op::kDelete ? holding->Delete() : holding->Post();
    } catch (const std::exception& e) {
      number = SqlServerError(e);
    }
    EXPECT_EQ(number, 1644);
    EXPECT_FALSE(Connection().InTransaction());
    EXPECT_EQ(Db().Scalar("SELECT GROUP_CONCAT(CONCAT(TstMarkingId, ':',"
                          " COALESCE(TstMarkingBetrag, 'leer'))) FROM TstMarking"),
              "1:leer");
    EXPECT_EQ(Assessments(), (Rows{{"1", "2020", "0", "10"}}));
    switch (op) {
      case Op::kEdit:
        ASSERT_EQ(holding->State(), TDataSetState::dsEdit);
        EXPECT_EQ(holding->FieldByName("TstMarkingBetrag").AsInteger(), 5);
        EXPECT_TRUE(holding->Modified());
        break;
      case Op::kInsert:
        ASSERT_EQ(holding->State(), TDataSetState::dsInsert);
        EXPECT_EQ(holding->FieldByName("TstMarkingId").AsInteger(), 2);
        EXPECT_EQ(holding->RecordCount(), 1);
        break;
      case Op::kDelete:
        EXPECT_EQ(holding->State(), TDataSetState::dsBrowse);
        EXPECT_EQ(holding->RecordCount(), 1);
        EXPECT_EQ(holding->FieldByName("TstMarkingId").AsInteger(), 1);
        break;
    }
    // The cause gone, the pending change is stored as it stood.
    Db().Execute("DROP TRIGGER TstRefused");
    op == Op::kDelete ? holding->Delete() : holding->Post();
    EXPECT_EQ(holding->State(), TDataSetState::dsBrowse);
    EXPECT_EQ(Db().Scalar("SELECT COALESCE(GROUP_CONCAT(CONCAT(TstMarkingId, ':',"
                          " COALESCE(TstMarkingBetrag, 'leer')) ORDER BY TstMarkingId), 'keine')"
                          " FROM TstMarking"),
              op == Op::kEdit     ? "1:5"
              : op == Op::kInsert ? "1:leer,2:leer"
                                  : "keine");
    EXPECT_EQ(holding->RecordCount(), op == Op::kInsert ? 2 : op == Op::kEdit ? 1 : 0);
  }
}

// An UPDATE whose row another program removed meanwhile changes nothing and is not reported, as
// every UPDATE that finds no row; the marks its hooks asked for are written all the same.
TEST_F(EStMarksTest, APostWhoseRowIsGoneIsNotReportedAndItsMarksAreWritten) {
  AddAssessment(1, 2020, 0, {10});
  auto holding = OpenStoredRow();
  Db().Execute("DELETE FROM TstMarking");
  holding->Edit();
  holding->FieldByName("TstMarkingBetrag").SetValue(Variant(5));
  EXPECT_NO_THROW(holding->Post());
  EXPECT_EQ(Db().Scalar("SELECT COUNT(*) FROM TstMarking"), "0");
  EXPECT_EQ(Assessments(), (Rows{{"1", "2020", "1", "10"}}));
}

// With the change log on, the marks log what a post of their rows would: the created assessment
// (stored marked) and its link as inserts, then every assessment the UPDATE marked, in one
// multi-row INSERT;
// a mark outside a transaction and its log rows are stored together. With the log off nothing
// goes to the log.
TEST_F(EStMarksTest, WithTheChangeLogOnTheMarksLogTheirRowsInOneWrite) {
  TScopeExit restore([] { WriteRegistry(""); });
  WriteRegistry("ChangeLogActive=1\n");
  Db().Execute("DELETE FROM BsChangeLog");
  AddAssessment(1, 2020, 0, {10});
  ClearTrace();
  LuEStMarkPersonYears(10, {2020, 2021}, false);
  EXPECT_EQ(Assessments(), (Rows{{"1", "2020", "1", "10"}, {"501", "2021", "1", "10"}}));
  EXPECT_EQ(LogRows(),
            "1,LuEStVeranlagung,0,501;2,LuPersEStVeranlagung,0,501;3,LuEStVeranlagung,1,1");
  EXPECT_EQ(CountOccurrences("INSERT INTO BsChangeLog", Trace()), 1);

  Db().Execute("UPDATE LuEStVeranlagung SET LuEStVeranlagungGeaendert = 0");
  LuEStMarkAssessments({1});
  EXPECT_EQ(Assessments(), (Rows{{"1", "2020", "1", "10"}, {"501", "2021", "0", "10"}}));
  EXPECT_EQ(LogRows().substr(LogRows().rfind(';') + 1), "4,LuEStVeranlagung,1,1");

  WriteRegistry("");
  ClearTrace();
  LuEStMarkPersonYears(10, {2021, 2022}, false);
  LuEStMarkAssessments({1});
  EXPECT_EQ(CountOccurrences("BsChangeLog", Trace()), 0);
  EXPECT_EQ(LogRows().substr(LogRows().rfind(';') + 1), "4,LuEStVeranlagung,1,1");
}

}  // namespace
