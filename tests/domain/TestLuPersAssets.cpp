// The holdings' base against MariaDB: the marking of income-tax assessments (option, created
// years, spouses, transactions, changed owners, deletes), the latest assessment year, the
// contract-end follow-up and the cash-flow list. A small holding of the tests' own, on a table of
// its own with an owner column, one year per row and an end date, stands for the holdings.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "domain/LuPersAssets.h"
#include "domain/LuPersBankanlagen.h"
#include "framework/CStatementDefinition.h"
#include "tests/domain/TestDomainFixture.h"
#include "tests/domain/TestStubHolding.h"

namespace {

using Rows = std::vector<std::vector<std::optional<std::string>>>;

// A holding stub over the test's own TstAsset table. Its row's year and LastYear set which tax
// years are marked, its end date drives the contract-end follow-up, and it reports asset type 4 as
// a capital asset.
class TestAsset : public StubHolding {
 public:
  TestAsset() : StubHolding("TstAsset") { AddAllFieldsToStmt(false); }
  // The years first..LastYear (0: up to the latest assessment, at least ten more) of the row.
  int LastYear = -1;

  // A negative LastYear marks only the row's own year. With the default -1 and the seeded row of
  // 2019, only 2019 is marked, which is the single year the owner-change test expects for both
  // owners.
  void MarkTaxYears() override {
    const int year = FieldByName("TstAssetJahr").AsInteger();
    MarkTaxYearRange(GetPersonId(), year, LastYear < 0 ? year : LastYear);
  }
  std::string GetPersonFieldName() override { return "TstAssetPersId"; }
  // Type 4 matches the LuBeteiligungsArt row seeded in SetUp. That is why the follow-up carries
  // BetTyp 4 and the text "Anlageform: Bankanlage".
  int GetAssetType(bool& capitalAsset) override {
    capitalAsset = true;
    return 4;
  }
  std::string GetDescription() override { return "Bank X"; }
  std::string GetNumber() override { return "N-1"; }
  // A null end date is returned as 0. The last step of the contract-end test shows that this
  // removes the follow-up row.
  TDateTime GetEndDate() override {
    const TField& end = FieldByName("TstAssetEnde");
    return end.IsNull() ? 0 : end.AsDateTime();
  }
};

class AssetsFixture : public DomainFixture {
 protected:
  // The table is created once per suite. It is skipped when SetUpSuite left no database, so the
  // tests themselves then skip through the fixture's SetUp.
  static void SetUpTestSuite() {
    SetUpSuite("luassets");
    if (!db_) return;
    Db().Execute(
        "CREATE TABLE TstAsset (TstAssetId INT NOT NULL PRIMARY KEY, TstAssetPersId INT NULL,"
        " TstAssetJahr INT NULL, TstAssetEnde DATE NULL)");
  }

  // Child rows are deleted before their parents (postings before deposits, link rows before
  // assessments). Person 10 gets adviser 3, while 20 and 30 have none. The counters are set to
  // 500, so the first generated keys are 501.
  void SetUp() override {
    DomainFixture::SetUp();
    if (HasFatalFailure() || IsSkipped()) return;
    Db().Execute(
        "DELETE FROM TstAsset; DELETE FROM LuPersBankanlageUmsatz; DELETE FROM LuPersBankanlage;"
        "DELETE FROM LuPersEStVeranlagung; DELETE FROM LuEStVeranlagung;"
        "DELETE FROM LuBenutzerWVL; DELETE FROM LuPersKto; DELETE FROM LuPersBez;"
        "DELETE FROM LuPerson; DELETE FROM LuParam WHERE LuParamId > 1;"
        "DELETE FROM LuBeteiligungsArt;"
        "INSERT INTO LuBeteiligungsArt VALUES (4, 'Bankanlage', 'LuPersBankanlage');"
        "INSERT INTO LuPerson (LuPersonId, LuPersonName, LuPersonMitarbId) VALUES"
        " (10, 'Huber', 3), (20, 'Maier', NULL), (30, 'Kunz', NULL);"
        "INSERT INTO TstAsset VALUES (1, 10, 2019, NULL);"
        "UPDATE BsNumberInc SET BsNumberIncValue = 500 WHERE BsNumberIncName LIKE '%Veranlagung'"
        " OR BsNumberIncName LIKE 'LuBenutzer%'");
  }

  // An assessment of the year linked to the persons.
  static void AddAssessment(int id, int year, int changed, const std::vector<int>& persons) {
    // Assessments made here carry automatic mark 0. This tells them apart from the ones the code
    // creates, which carry 1.
    AddAssessmentRows(Db(), id, year, changed, /*autoCalc=*/0, persons);
  }
  // Year, change mark, automatic mark and the linked persons of every assessment.
  static Rows Assessments() {
    // Persons are concatenated in ascending order and rows are sorted by year, then by that list.
    // An assessment linked to both spouses therefore reads "10,20", and two assessments of one
    // year come out in person order.
    return Db().Query(
        "SELECT v.LuEStVeranlagungJahr, v.LuEStVeranlagungGeaendert, v.LuEStVeranlagungAutoBerech,"
        " (SELECT GROUP_CONCAT(l.LuPersEStVeranlPersId ORDER BY l.LuPersEStVeranlPersId)"
        " FROM LuPersEStVeranlagung l WHERE l.LuPersEStVeranlVeranlId = v.LuEStVeranlagungId)"
        " FROM LuEStVeranlagung v ORDER BY 1, 4");
  }
  static std::unique_ptr<TestAsset> OpenAsset() {
    auto asset = std::make_unique<TestAsset>();
    asset->Reopen();
    return asset;
  }
  // Only writing statements count, each found after the CRLF that precedes a statement in the
  // trace. SELECTs used to look up assessments add nothing.
  static int Writes() {
    const std::string trace = Trace();
    return CountOccurrences("\r\nUPDATE ", trace) + CountOccurrences("\r\nINSERT ", trace) +
           CountOccurrences("\r\nDELETE ", trace);
  }
};

// The option off blocks any write, and so does person 0, start year 0 or an empty year list with
// the option on.
TEST_F(AssetsFixture, WithTheOptionOffOrWithoutPersonOrYearNothingIsWritten) {
  auto asset = OpenAsset();
  ClearTrace();
  asset->MarkTaxYearRange(10, 2020, 2021);
  asset->FlagAssessments(10, {2020});
  EXPECT_EQ(Writes(), 0);
  EXPECT_EQ(Assessments(), Rows{});

  SetOption("PrmEstAutoGen", "1");
  asset = OpenAsset();
  ClearTrace();
  asset->MarkTaxYearRange(0, 2020, 2021);
  asset->MarkTaxYearRange(10, 0, 2021);
  asset->FlagAssessments(10, {});
  EXPECT_EQ(Writes(), 0);
  EXPECT_EQ(Assessments(), Rows{});
}

// An end of 0 runs to the later of the latest assessment and ten years past the start. An end of
// -1 runs to the person's latest assessment.
TEST_F(AssetsFixture, MissingAssessmentsAreCreatedUpToTenYearsOnOrTheLatestAssessment) {
  SetOption("PrmEstAutoGen", "1");
  auto asset = OpenAsset();
  EXPECT_EQ(asset->GetMaxAssessmentYear(10), 0);
  // No assessment exists yet, so the range is 2015 to 2015+10 = 2025, which is eleven rows, each
  // linked to person 10 alone.
  asset->MarkTaxYearRange(10, 2015, 0);
  Rows expected;
  for (int year = 2015; year <= 2025; ++year)
    expected.push_back({std::to_string(year), "1", "1", "10"});
  EXPECT_EQ(Assessments(), expected);
  EXPECT_EQ(
      Db().Scalar("SELECT COUNT(*) FROM LuEStVeranlagung WHERE LuEStVeranlagungVPGekuerzt = 0"),
      "11");
  EXPECT_EQ(asset->GetMaxAssessmentYear(10), 2025);
  EXPECT_EQ(asset->GetMaxAssessmentYear(20), 0);
  // The assessment's key from its counter, the link row's from its own.
  EXPECT_TRUE(Traced(
      "INSERT INTO LuEStVeranlagung(LuEStVeranlagungId,LuEStVeranlagungJahr,"
      "LuEStVeranlagungGeaendert,LuEStVeranlagungAutoBerech,LuEStVeranlagungVPGekuerzt,"
      "LuEStVeranlagungKapPersSatz,LuEStVeranlagungKinderFB)\r\nVALUES( 501,2015,1,1,0,0,0)"));
  EXPECT_TRUE(
      Traced("INSERT INTO LuPersEStVeranlagung(LuPersEStVeranlId,LuPersEStVeranlVeranlId,"
             "LuPersEStVeranlPersId)\r\nVALUES( 501,501,10)"));

  // A later assessment of the person sets the end of a range without one.
  Db().Execute("UPDATE LuEStVeranlagung SET LuEStVeranlagungGeaendert = 0");
  AddAssessment(900, 2040, 0, {10});
  // The person's latest assessment is 2040, so 2030 to 2040 is marked: eleven years, ten of them
  // created new.
  asset->MarkTaxYearRange(10, 2030, -1);
  EXPECT_EQ(Db().Scalar("SELECT COUNT(*) FROM LuEStVeranlagung WHERE LuEStVeranlagungGeaendert = 1"
                        " AND LuEStVeranlagungJahr BETWEEN 2030 AND 2040"),
            "11");
}

// Marking goes by the keys of the person's assessments of the given years. Recalculated figures
// and flags do not keep a row from being matched.
TEST_F(AssetsFixture, TheMarkIsOneUpdateOnTheKeysWhateverTheAssessmentsHold) {
  SetOption("PrmEstAutoGen", "1");
  AddAssessment(1, 2020, 1, {10});
  AddAssessment(2, 2021, 0, {10});
  AddAssessment(3, 2021, 0, {20});  // another person's
  // As a recalculation leaves it: flags and figures that a mark found by its old values would
  // have to match.
  Db().Execute(
      "UPDATE LuEStVeranlagung SET LuEStVeranlagungKinderFB = 1, LuEStVeranlagungKapPersSatz = 1,"
      " LuEStVeranlagungSteuer = 8850.75 WHERE LuEStVeranlagungId = 2");
  auto asset = OpenAsset();
  ClearTrace();
  asset->FlagAssessments(10, {2020, 2021});
  // The one already marked is written too: its row lock is what holds off a recalculation
  // until the change that marks it is committed.
  EXPECT_EQ(Writes(), 1) << Trace();
  EXPECT_TRUE(Traced(
      "UPDATE LuEStVeranlagung SET LuEStVeranlagungGeaendert = 1 WHERE LuEStVeranlagungId IN "
      "(1, 2)"));
  // Person 20's assessment of 2021 is untouched, and the automatic mark of the hand-made rows
  // stays 0.
  EXPECT_EQ(Assessments(),
            (Rows{{"2020", "1", "0", "10"}, {"2021", "1", "0", "10"}, {"2021", "0", "0", "20"}}));
}

// Relation type 5 is declared the marriage type. Row 1 links 10 and 20 with it, while row 2 has
// type 7 and is ignored.
TEST_F(AssetsFixture, WithThePartnerOptionANewAssessmentIsLinkedToTheSpousesToo) {
  SetOption("PrmEstAutoGen", "1");
  SetOption("PrmEStPartner", "1");
  SetOption("PrmBezTypEhe", "5");
  Db().Execute(
      "INSERT INTO LuPersBez VALUES (1, 10, 20, 5, 5), (2, 30, 10, 7, 7)");  // spouse, other
  // The existing 2021 assessment keeps its single link, so the spouse is only added to the
  // assessment created for 2022.
  AddAssessment(1, 2021, 0, {10});
  auto asset = OpenAsset();
  asset->FlagAssessments(10, {2021, 2022});
  EXPECT_EQ(Assessments(), (Rows{{"2021", "1", "0", "10"}, {"2022", "1", "1", "10,20"}}));
}

// Marks are queued during the transaction and written at commit. Overlapping ranges still yield
// one assessment per person and year.
TEST_F(AssetsFixture, InsideATransactionTheMarksWaitForTheCommitAndARollbackMarksNothing) {
  SetOption("PrmEstAutoGen", "1");
  auto asset = OpenAsset();
  asset->StartTransaction();
  asset->MarkTaxYearRange(10, 2020, 2021);
  asset->MarkTaxYearRange(10, 2021, 2022);
  asset->MarkTaxYearRange(20, 2020, 2020);
  EXPECT_EQ(Assessments(), Rows{});
  asset->Commit();
  EXPECT_EQ(Assessments(), (Rows{{"2020", "1", "1", "10"},
                                 {"2020", "1", "1", "20"},
                                 {"2021", "1", "1", "10"},
                                 {"2022", "1", "1", "10"}}));

  Db().Execute("DELETE FROM LuPersEStVeranlagung; DELETE FROM LuEStVeranlagung");
  asset->StartTransaction();
  asset->MarkTaxYearRange(10, 2020, 2020);
  // The rollback discards the queued mark for 2020.
  asset->Rollback();
  // The next transaction starts with an empty queue.
  asset->StartTransaction();
  asset->Commit();
  EXPECT_EQ(Assessments(), Rows{});
}

// The edit marks 2019 for the old owner 10 and the new owner 20. The delete marks only the owner
// the row has then (20) and runs before the row is removed.
TEST_F(AssetsFixture, ChangingTheOwnerMarksBothAndDeletingMarksBeforeTheRowGoes) {
  SetOption("PrmEstAutoGen", "1");
  auto asset = OpenAsset();
  asset->Edit();
  asset->FieldByName("TstAssetPersId").SetValue(Variant(20));
  asset->Post();
  EXPECT_EQ(Assessments(), (Rows{{"2019", "1", "1", "10"}, {"2019", "1", "1", "20"}}));

  Db().Execute("UPDATE LuEStVeranlagung SET LuEStVeranlagungGeaendert = 0");
  asset->Delete();
  EXPECT_EQ(Assessments(), (Rows{{"2019", "0", "1", "10"}, {"2019", "1", "1", "20"}}));
  EXPECT_EQ(Db().Scalar("SELECT COUNT(*) FROM TstAsset"), "0");
}

// LuPersBankanlageKto lists only type-3 accounts. Its owner change marks the deposit's posting
// years, 2017 and 2018, for both owners.
TEST_F(AssetsFixture, ChangingAnAccountsOwnerMarksTheDepositsYearsForBothOwners) {
  SetOption("PrmEstAutoGen", "1");
  Db().Execute(
      "INSERT INTO LuPersKto (LuPersKtoId, LuPersKtoPersId, LuPersKtoFremd, LuPersKtoTypId)"
      " VALUES (100, 10, 0, 3), (101, 10, 0, 2);"
      "INSERT INTO LuPersBankanlage (LuPersBankAnlId, LuPersBankAnlKtoId, LuPersBankAnlGenUmsaetze)"
      " VALUES (1, 100, 0);"
      "INSERT INTO LuPersBankanlageUmsatz VALUES (1, 1, '2017-03-01', 10, 10, 2, 0, 0, 1),"
      " (2, 1, '2018-03-01', 10, 20, 2, 0, 0, 1)");
  LuPersBankanlageKto accounts;
  accounts.AddAllFieldsToStmt(false);
  accounts.Reopen();
  ASSERT_EQ(accounts.RecordCount(), 1);  // the type-3 account only
  accounts.Edit();
  accounts.FieldByName("LuPersKtoPersId").SetValue(Variant(20));
  accounts.Post();
  EXPECT_EQ(Assessments(), (Rows{{"2017", "1", "1", "10"},
                                 {"2017", "1", "1", "20"},
                                 {"2018", "1", "1", "10"},
                                 {"2018", "1", "1", "20"}}));
}

// The follow-up starts PrmWVLVertragDays before the end: 31.12.2010 minus 30 days gives
// 2010-12-01. Its user is the owner's adviser (person 10 has 3).
TEST_F(AssetsFixture, TheContractEndFollowUpStartsTheLeadTimeBeforeTheEnd) {
  SetOption("PrmWVLVertragEnde", "1");
  SetOption("PrmWVLVertragDays", "30");
  auto asset = OpenAsset();
  asset->Edit();
  asset->FieldByName("TstAssetEnde").SetValue(Variant::FromDateTime(EncodeDate(2010, 12, 31)));
  asset->Post();
  EXPECT_EQ(Db().Query("SELECT DATE_FORMAT(LuBenutzerWVLDatumVon, '%Y-%m-%d'),"
                       " LuBenutzerWVLPersId, LuBenutzerWVLBetId, LuBenutzerWVLBetTyp,"
                       " LuBenutzerWVLArtId, LuBenutzerWVLIntervallId, LuBenutzerWVLUserId,"
                       " LuBenutzerWVLBetreff, LuBenutzerWVLText FROM LuBenutzerWVL"),
            (Rows{{"2010-12-01", "10", "1", "4", "5", "1", "3", "Fälligkeit / Ablauf Zinsbindung",
                   "Ablaufdatum: 31.12.2010\r\nAnlageform: Bankanlage\r\nNr.: N-1\r\n"
                   "Bezeichnung: Bank X"}}));
  // A later end moves it; an owner without adviser leaves the user empty.
  asset->Edit();
  // 31.03.2011 minus 30 days gives 2011-03-01. A single row remains, so the follow-up is updated
  // rather than added, and person 20 has no adviser.
  asset->FieldByName("TstAssetEnde").SetValue(Variant::FromDateTime(EncodeDate(2011, 3, 31)));
  asset->FieldByName("TstAssetPersId").SetValue(Variant(20));
  asset->Post();
  EXPECT_EQ(Db().Query("SELECT DATE_FORMAT(LuBenutzerWVLDatumVon, '%Y-%m-%d'),"
                       " LuBenutzerWVLPersId, LuBenutzerWVLUserId FROM LuBenutzerWVL"),
            (Rows{{"2011-03-01", "20", std::nullopt}}));
  // Without an end the follow-up goes.
  asset->Edit();
  asset->FieldByName("TstAssetEnde").SetValue(Variant::Null());
  asset->Post();
  EXPECT_EQ(Db().Scalar("SELECT COUNT(*) FROM LuBenutzerWVL"), "0");
}

// A list held in memory, with no table behind it. AddFlow appends one dated amount with its sign
// kept, and Clear empties it.
TEST_F(AssetsFixture, TheCashFlowListHoldsDatesAndSignedAmounts) {
  LuPersAssetsLQ list;
  list.AddFlow(EncodeDate(2024, 1, 31), 100.5);
  list.AddFlow(EncodeDate(2024, 2, 29), -20);
  ASSERT_EQ(list.RecordCount(), 2);
  list.First();
  EXPECT_EQ(list.FieldByName("LuPersAssetsLQDatum").AsDateTime(), EncodeDate(2024, 1, 31));
  list.Next();
  EXPECT_DOUBLE_EQ(list.FieldByName("LuPersAssetsLQBetrag").AsFloat(), -20);
  list.Clear();
  EXPECT_EQ(list.RecordCount(), 0);
}

}  // namespace
