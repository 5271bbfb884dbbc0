// Property shares against the private MariaDB server: the rental result of position 6 with the
// financing loans, the rent and cost cash flows, the values, the answers of the holdings interface
// and the assessments a share marks.
//
// The holdings' base keeps the cash-flow list and marks the assessments: the tests read the list
// and, with the assessment marking on, the marked assessments in the database.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "domain/LuImmobilien.h"
#include "domain/LuPersImmobilien.h"
#include "framework/CStatementDefinition.h"
#include "tests/domain/TestDomainFixture.h"
#include "tests/domain/TestHoldingMarks.h"

namespace {

using Rows = std::vector<std::vector<std::optional<std::string>>>;

// EUR is the index currency; 1 USD = 0.8 EUR from 2000, 0.5 EUR from 2010. Property 1 (USD, value
// 300000, price 200000) has yearly rows 2004 (rent 8000, costs 1000, depreciation 1000), 2005
// (12000, 3000, 2000) and 2006 (5000, 3000, 2000: nothing left). Shares: 1 of person 10, 50 %
// from March 2004, financed by loan 1 (EUR, tax-relevant interest 1500 in 2005, 400 in 2006);
// 2 of person 20, 50 % from May 2006; 3 of person 10 in a property that does not exist; 4 of
// person 30 with 0 %; 5 of person 40, all of property 2 (USD, value -20000, price -10000). The
// clock stands on 1 June 2024.
class PropertyShareFixture : public DomainFixture {
 protected:
  static void SetUpTestSuite() { SetUpSuite("lupersimmo"); }

  void SetUp() override {
    DomainFixture::SetUp();
    if (HasFatalFailure() || IsSkipped()) return;
    Db().Execute(
        "DELETE FROM LuImmoEinnahmeAusgabe; DELETE FROM LuPersImmoZuPersKredit;"
        "DELETE FROM LuPersImmobilie; DELETE FROM LuImmobilie; DELETE FROM LuImmoArt;"
        "DELETE FROM LuPersKreditUmsatz; DELETE FROM LuPersKredit; DELETE FROM LuPersKto;"
        "DELETE FROM LuWhrgKurs; DELETE FROM LuWhrg WHERE LuWhrgId > 1;"
        "INSERT INTO LuWhrg VALUES (2, 'USD', 1);"
        "INSERT INTO LuWhrgKurs VALUES (1, 2, '2000-01-01', 0.8), (2, 2, '2010-01-01', 0.5);"
        "INSERT INTO LuImmoArt VALUES (1, 'Mehrfamilienhaus');"
        "INSERT INTO LuImmobilie VALUES (1, 'Lindenstraße 4', 1, 2, 300000, 200000, 3, 1990),"
        " (2, 'Altlast', NULL, 2, -20000, -10000, 5, 1950);"
        "INSERT INTO LuImmoEinnahmeAusgabe VALUES (1, 1, 2004, 8000, 1000, 1000),"
        " (2, 1, 2005, 12000, 3000, 2000), (3, 1, 2006, 5000, 3000, 2000);"
        "INSERT INTO LuPersImmobilie VALUES (1, 10, 1, 50, '2004-03-01', 0),"
        " (2, 20, 1, 50, '2006-05-01', 0), (3, 10, 99, 100, '2004-01-01', 0),"
        " (4, 30, 1, 0, '2004-01-01', 0), (5, 40, 2, 100, '2004-01-01', 1);"
        "INSERT INTO LuPersKto (LuPersKtoId, LuPersKtoPersId, LuPersKtoNr, LuPersKtoTypId)"
        " VALUES (100, 10, 'K-100', 4);"
        "INSERT INTO LuPersKredit VALUES (1, 100, 1, NULL, 100000, 0, 0);"
        "INSERT INTO LuPersKreditUmsatz (LuPersKrUmsatzId, LuPersKrUmsatzKrId,"
        " LuPersKrUmsatzDatum, LuPersKrUmsatzStErg) VALUES (1, 1, '2005-06-30', 1000),"
        " (2, 1, '2005-12-31', 500), (3, 1, '2006-12-31', 400);"
        "INSERT INTO LuPersImmoZuPersKredit VALUES (1, 1, 1);"
        "UPDATE BsNumberInc SET BsNumberIncValue = 100 WHERE BsNumberIncName LIKE 'LuPersImmo%'");
    ClearTrace();
  }

  static std::unique_ptr<LuPersImmobilie> OpenShares() {
    auto shares = std::make_unique<LuPersImmobilie>();
    shares->AddAllFieldsToStmt(false);
    shares->Stmt->AddSort("LuPersImmoId");
    shares->Reopen();
    return shares;
  }

  static std::unique_ptr<LuPersImmobilie> OpenFor(int person) {
    auto shares = OpenShares();
    shares->OpenForPerson(person, false);
    return shares;
  }
};

TEST_F(PropertyShareFixture, TheRentalResultIsTheShareOfTheYearLessTheLoans) {
  struct Case {
    int Person;
    int Position;
    int Year;
    double Expected;
  };
  const Case cases[] = {
      // Acquired in 2004: nothing before, and the share without a property adds nothing.
      {10, 6, 2003, 0},
      // (8000 - 1000 - 1000) / 2 at 0.8.
      {10, 6, 2004, 2400},
      // 3500 at 0.8, less the loan's 1500.
      {10, 6, 2005, 1300},
      // Nothing left of the year, but the loan still lowers it.
      {10, 6, 2006, -400},
      {10, 5, 2005, 0},
      // Acquired in 2006.
      {20, 6, 2005, 0},
      {20, 6, 2006, 0},
      {30, 6, 2005, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.Person) + "/" + std::to_string(c.Position) + "/" +
                 std::to_string(c.Year));
    auto shares = OpenFor(c.Person);
    EXPECT_DOUBLE_EQ(shares->GetTaxValue(c.Position, c.Year), c.Expected);
  }

  // The shares of a property reach it as their master.
  LuImmobilie property;
  property.AddAllFieldsToStmt(false);
  property.Reopen();
  ASSERT_TRUE(property.Locate("LuImmoId", Variant(1)));
  LuPersImmobilie& shares = property.GetAnteile();
  EXPECT_EQ(&shares.GetImmobilie(), &property);
  EXPECT_DOUBLE_EQ(shares.GetTaxValue(6, 2005), 1300);
  EXPECT_DOUBLE_EQ(shares.GetTaxValue(6, 2006), -400);
  ASSERT_TRUE(shares.Locate("LuPersImmoId", Variant(2)));
  EXPECT_DOUBLE_EQ(shares.RentalResult(6, 2006, true), 0);
}

TEST_F(PropertyShareFixture, CashFlowCode6IsTheRentAndCode14TheCosts) {
  auto shares = OpenFor(10);
  struct Case {
    int Code;
    double Expected;
    LQFlows Flows;
  };
  const Case cases[] = {
      {6, 4800, {{"31.12.2005", 4800}}},
      {14, -1200, {{"31.12.2005", -1200}}},
      {5, 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Code);
    for (bool currentOnly : {false, true}) {
      ASSERT_TRUE(shares->Locate("LuPersImmoId", Variant(1)));
      EXPECT_DOUBLE_EQ(shares->GetLQAmount(2005, c.Code, false, currentOnly), c.Expected);
      // The list holds what was summed, and nothing of an earlier call.
      EXPECT_EQ(ReadFlows(shares->GetLQTable()), c.Flows);
    }
  }

  // The income and expense list: rent less costs of each year, never the depreciation.
  EXPECT_EQ(ReadFlows(shares->GetLQIncomeExpenseList(2003, 2007)),
            (LQFlows{{"31.12.2004", 2800}, {"31.12.2005", 3600}, {"31.12.2006", 800}}));
  EXPECT_EQ(ReadFlows(shares->GetLQList(2003, 2007, false)), LQFlows{});
}

TEST_F(PropertyShareFixture, OnlyTheCurrentSharePathCountsAShareAcquiredLater) {
  auto shares = OpenFor(20);
  EXPECT_DOUBLE_EQ(shares->GetLQAmount(2005, 6, false, false), 0);
  EXPECT_EQ(ReadFlows(shares->GetLQTable()), LQFlows{});
  EXPECT_DOUBLE_EQ(shares->GetLQAmount(2005, 6, false, true), 4800);
  EXPECT_EQ(ReadFlows(shares->GetLQTable()), (LQFlows{{"31.12.2005", 4800}}));

  // A share of 0 % has no value and no flows.
  auto none = OpenFor(30);
  EXPECT_DOUBLE_EQ(none->GetCurrentValue(), 0);
  EXPECT_DOUBLE_EQ(none->GetLQAmount(2005, 6, false, false), 0);
  EXPECT_EQ(ReadFlows(none->GetLQTable()), LQFlows{});
}

TEST_F(PropertyShareFixture, TheHoldingsOperationsAnswerForTheShare) {
  auto shares = OpenShares();
  ASSERT_TRUE(shares->Locate("LuPersImmoId", Variant(1)));
  // Half of 300000 at today's 0.5; half of 200000 at the acquisition's 0.8.
  EXPECT_DOUBLE_EQ(shares->GetCurrentValue(), 75000);
  EXPECT_DOUBLE_EQ(shares->GetPaidIn(), 80000);
  EXPECT_EQ(shares->GetDescription(), "Lindenstraße 4");
  EXPECT_EQ(shares->GetTypeName(), "Mehrfamilienhaus");
  EXPECT_EQ(shares->GetRiskClass(), 3);
  EXPECT_EQ(shares->GetStartDate(), EncodeDate(2004, 3, 1));
  EXPECT_EQ(shares->GetEndDate(), 0);
  EXPECT_EQ(shares->GetPersonId(), 10);
  bool capital = false;
  EXPECT_EQ(shares->GetAssetType(capital), 9);
  EXPECT_TRUE(capital);
  EXPECT_EQ(shares->GetKeyFieldName(), "LuPersImmoId");
  EXPECT_EQ(shares->GetPersonFieldName(), "LuPersImmoPersId");
  EXPECT_FALSE(shares->UsesEndReminder());
  EXPECT_EQ(shares->GetPeriodicPayment(), 0);
  EXPECT_EQ(shares->GetIntervalName(), "");
  LuTaxPositionSet positions;
  shares->GetTaxPositions(positions);
  EXPECT_EQ(positions.count(), 1u);
  EXPECT_TRUE(positions.test(6));

  // Negative values are converted like positive ones.
  ASSERT_TRUE(shares->Locate("LuPersImmoId", Variant(5)));
  EXPECT_DOUBLE_EQ(shares->GetCurrentValue(), -10000);
  EXPECT_DOUBLE_EQ(shares->GetPaidIn(), -8000);
  EXPECT_EQ(shares->GetTypeName(), "");

  // Without its property a share has no value, no name and no rows.
  ASSERT_TRUE(shares->Locate("LuPersImmoId", Variant(3)));
  EXPECT_EQ(shares->GetCurrentValue(), 0);
  EXPECT_EQ(shares->GetPaidIn(), 0);
  EXPECT_EQ(shares->GetDescription(), "");
  EXPECT_EQ(shares->GetTypeName(), "");
  EXPECT_EQ(shares->GetRiskClass(), 0);
  EXPECT_EQ(shares->GetLQAmount(2005, 6, false, true), 0);
}

TEST_F(PropertyShareFixture, OpenForPersonRestrictsToThePersonsShares) {
  auto shares = OpenShares();
  ClearTrace();
  shares->OpenForPerson(10, false);
  EXPECT_EQ(shares->RecordCount(), 2);
  EXPECT_EQ(shares->OpenedPersonId(), 10);
  EXPECT_TRUE(Traced(CrLfLines(
      {"SELECT LuPersImmobilie.LuPersImmoId as LuPersImmoId,"
       "LuPersImmobilie.LuPersImmoPersId as LuPersImmoPersId,"
       "LuPersImmobilie.LuPersImmoImmoId as LuPersImmoImmoId,"
       "LuPersImmobilie.LuPersImmoAnteil as LuPersImmoAnteil,"
       "LuPersImmobilie.LuPersImmoDatum as LuPersImmoDatum,"
       "LuPersImmobilie.LuPersImmoEigen as LuPersImmoEigen ",
       "FROM LuPersImmobilie LuPersImmobilie", "WHERE LuPersImmobilie.LuPersImmoPersId = 10",
       "ORDER BY LuPersImmobilie.LuPersImmoId"})));
  // Opened again for another person, the former person's restriction is gone.
  shares->OpenForPerson(20, false);
  EXPECT_EQ(shares->RecordCount(), 1);
  EXPECT_EQ(shares->GetId(), 2);
}

// --- the assessments a share marks --------------------------------------------------------------

// The fixture with the assessment marking on and no assessments yet.
class PropertyShareMarkingTest : public PropertyShareFixture {
 protected:
  void SetUp() override {
    PropertyShareFixture::SetUp();
    if (HasFatalFailure() || IsSkipped()) return;
    Db().Execute(
        "DELETE FROM LuPersEStVeranlagung; DELETE FROM LuEStVeranlagung;"
        "DELETE FROM LuParam WHERE LuParamId > 1;"
        "INSERT IGNORE INTO LuPerson (LuPersonId, LuPersonName) VALUES (10, 'Huber'),"
        " (20, 'Maier'), (30, 'Kunz'), (40, 'Lang')");
    SetOption("PrmEstAutoGen", "1");
  }

  static MarkedYears Marked() { return ReadMarkedYears(Db()); }
};

TEST_F(PropertyShareMarkingTest, AShareMarksTheYearsOfItsPropertysRows) {
  auto shares = OpenShares();
  ASSERT_TRUE(shares->Locate("LuPersImmoId", Variant(1)));
  shares->MarkTaxYears();
  EXPECT_EQ(Marked(), Years({{10, 2004, 2006}}));
  // Without its property there is nothing to mark.
  UnmarkAssessments(Db());
  ASSERT_TRUE(shares->Locate("LuPersImmoId", Variant(3)));
  shares->MarkTaxYears();
  EXPECT_EQ(Marked(), MarkedYears{});

  // A new share takes its key from the counter and is not in own use. Without an acquisition
  // date it counts in every year of its property's rows: its owner's years are marked.
  shares->Append();
  EXPECT_EQ(shares->GetId(), 101);
  EXPECT_EQ(shares->FieldByName("LuPersImmoEigen").AsInteger(), 0);
  shares->FieldByName("LuPersImmoPersId").SetValue(Variant(30));
  shares->FieldByName("LuPersImmoImmoId").SetValue(Variant(1));
  shares->Post();
  EXPECT_EQ(Marked(), Years({{30, 2004, 2006}}));
}

TEST_F(PropertyShareMarkingTest, DeletingArchivingOrANewPersonMarkThroughTheBase) {
  enum class Change { kOwnUse, kPerson, kArchive, kDelete };
  struct Case {
    const char* Name;
    int Share;
    Change What;
    MarkedYears Expected;
  };
  const Case cases[] = {
      // Own use reaches no tax figure.
      {"own use", 1, Change::kOwnUse, MarkedYears{}},
      // The former and the new owner.
      {"person", 4, Change::kPerson, Years({{30, 2004, 2006}, {40, 2004, 2006}})},
      {"archive", 2, Change::kArchive, Years({{20, 2004, 2006}})},
      {"delete", 1, Change::kDelete, Years({{10, 2004, 2006}})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    Db().Execute("DELETE FROM LuEStVeranlagung");
    auto shares = OpenShares();
    ASSERT_TRUE(shares->Locate("LuPersImmoId", Variant(c.Share)));
    switch (c.What) {
      case Change::kOwnUse:
        shares->Edit();
        shares->FieldByName("LuPersImmoEigen").SetValue(Variant(1));
        shares->Post();
        break;
      case Change::kPerson:
        shares->Edit();
        shares->FieldByName("LuPersImmoPersId").SetValue(Variant(40));
        shares->Post();
        break;
      case Change::kArchive:
        shares->ArchiveRecord();
        break;
      case Change::kDelete:
        shares->Delete();
        break;
    }
    EXPECT_EQ(Marked(), c.Expected);
  }
  EXPECT_EQ(Db().Query("SELECT LuPersImmoId, LuPersImmoPersId FROM LuPersImmobilie WHERE "
                       "LuPersImmoId IN (1, 4) ORDER BY 1"),
            (Rows{{"4", "40"}}));
}

// What a share's own columns change: the percentage the property's figures of the years the
// share counts in (from its acquisition year), the acquisition date the years between the old
// and the new date (rows and loans alike); a new share its years from its acquisition on. Share
// 1: person 10, 50 % from 1 March 2004 of property 1 (rows 2004 to 2006), financed by loan 1
// (tax-relevant interest in 2005 and 2006).
TEST_F(PropertyShareMarkingTest, APercentageADateOrANewShareMarksTheYearsItChanges) {
  struct Case {
    const char* Name;
    const char* Column;
    Variant Value;
    MarkedYears Expected;
  };
  const Case cases[] = {
      {"percentage", "LuPersImmoAnteil", Variant(25.0), Years({{10, 2004, 2006}})},
      {"acquired later", "LuPersImmoDatum", Variant::FromDateTime(EncodeDate(2006, 1, 1)),
       Years({{10, 2004, 2005}})},
      // Before the first year of the property's rows and loans: nothing changes.
      {"acquired earlier", "LuPersImmoDatum", Variant::FromDateTime(EncodeDate(2002, 1, 1)),
       MarkedYears{}},
      {"acquisition date removed", "LuPersImmoDatum", Variant::Null(), MarkedYears{}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    Db().Execute(
        "DELETE FROM LuEStVeranlagung;"
        "UPDATE LuPersImmobilie SET LuPersImmoAnteil = 50, LuPersImmoDatum = '2004-03-01'"
        " WHERE LuPersImmoId = 1");
    auto shares = OpenShares();
    ASSERT_TRUE(shares->Locate("LuPersImmoId", Variant(1)));
    shares->Edit();
    shares->FieldByName(c.Column).SetValue(c.Value);
    shares->Post();
    EXPECT_EQ(Marked(), c.Expected);
  }
  // A share acquired in the middle of 2005: the years from 2005.
  Db().Execute("DELETE FROM LuEStVeranlagung");
  auto shares = OpenShares();
  shares->Append();
  shares->FieldByName("LuPersImmoPersId").SetValue(Variant(30));
  shares->FieldByName("LuPersImmoImmoId").SetValue(Variant(1));
  shares->FieldByName("LuPersImmoAnteil").SetValue(Variant(10.0));
  shares->FieldByName("LuPersImmoDatum").SetValue(Variant::FromDateTime(EncodeDate(2005, 7, 1)));
  shares->Post();
  EXPECT_EQ(Marked(), Years({{30, 2005, 2006}}));
}

// A loan linked to a share or unlinked from it marks the owner's years of the loan's
// tax-relevant interest (2005 and 2006), with the link's row: in its own transaction, or inside a
// client-side transaction at its commit; moved to another share, the years of both owners.
TEST_F(PropertyShareMarkingTest, ALoanLinkedOrUnlinkedMarksTheYearsOfItsInterest) {
  for (bool transaction : {false, true}) {
    SCOPED_TRACE(transaction ? "in a transaction" : "alone");
    Db().Execute(
        "DELETE FROM LuEStVeranlagung; DELETE FROM LuPersImmoZuPersKredit;"
        "INSERT INTO LuPersImmoZuPersKredit VALUES (1, 1, 1)");
    std::unique_ptr<CDbTable> links = CreateDbTableByClassName("LuPersImmoZuPersKredit");
    links->AddAllFieldsToStmt(false);
    links->Reopen();
    if (transaction) links->StartTransaction();
    links->Append();
    links->FieldByName("LuPersImmoZuKrPersImmoId").SetValue(Variant(2));
    links->FieldByName("LuPersImmoZuKrPersKrId").SetValue(Variant(1));
    links->Post();
    if (transaction) {
      EXPECT_EQ(Marked(), MarkedYears{});
      links->Commit();
    }
    EXPECT_EQ(Marked(), Years({{20, 2005, 2006}}));

    UnmarkAssessments(Db());
    if (transaction) links->StartTransaction();
    ASSERT_TRUE(links->Locate("LuPersImmoZuKrId", Variant(1)));
    links->Delete();
    if (transaction) links->Commit();
    EXPECT_EQ(Marked(), Years({{10, 2005, 2006}}));

    // The link of share 2 moved to share 4: persons 20 and 30.
    UnmarkAssessments(Db());
    ASSERT_TRUE(links->Locate("LuPersImmoZuKrPersImmoId", Variant(2)));
    links->Edit();
    links->FieldByName("LuPersImmoZuKrPersImmoId").SetValue(Variant(4));
    links->Post();
    EXPECT_EQ(Marked(), Years({{20, 2005, 2006}, {30, 2005, 2006}}));
  }
}

TEST_F(PropertyShareMarkingTest, InsideTheSharesTransactionTheYearsWaitForTheCommit) {
  for (bool commit : {false, true}) {
    SCOPED_TRACE(commit ? "commit" : "rollback");
    Db().Execute("DELETE FROM LuEStVeranlagung");
    auto shares = OpenShares();
    ASSERT_TRUE(shares->Locate("LuPersImmoId", Variant(1)));
    shares->StartTransaction();
    shares->Edit();
    shares->FieldByName("LuPersImmoPersId").SetValue(Variant(30));
    shares->Post();
    EXPECT_EQ(Marked(), MarkedYears{});
    if (commit) {
      shares->Commit();
      EXPECT_EQ(Marked(), Years({{10, 2004, 2006}, {30, 2004, 2006}}));
    } else {
      shares->Rollback();
      shares->StartTransaction();
      shares->Commit();
      EXPECT_EQ(Marked(), MarkedYears{});
      EXPECT_EQ(*Db().Scalar("SELECT LuPersImmoPersId FROM LuPersImmobilie WHERE "
                             "LuPersImmoId = 1"),
                "10");
    }
  }
}

}  // namespace
