// Property shares against the private MariaDB server: the rental result of position 6 with the
// financing loans, the rent and cost cash flows, the values, the answers of the holdings interface
// and the years a share marks.
//
// The holdings' base marks assessments and keeps the cash-flow list; the tests see what a share
// passes to it through a share that records the years it marks and the flows it adds.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "domain/LuImmobilien.h"
#include "domain/LuPersImmobilien.h"
#include "framework/CStatementDefinition.h"
#include "tests/domain/TestDomainFixture.h"

namespace {

using Rows = std::vector<std::vector<std::optional<std::string>>>;
using Mark = std::tuple<int, int, int>;  // person, first year, last year
using Flows = std::vector<std::pair<std::string, double>>;

class RecordingShare : public LuPersImmobilie {
 public:
  std::vector<Mark> Marks;
  Flows Added;  // date text, amount

 protected:
  void MarkYears(int personId, int firstYear, int lastYear) override {
    Marks.emplace_back(personId, firstYear, lastYear);
    LuPersImmobilie::MarkYears(personId, firstYear, lastYear);
  }
  void AddLQ(TDateTime date, double amount) override {
    Added.emplace_back(DateToStr(date), amount);
    LuPersImmobilie::AddLQ(date, amount);
  }
};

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

  static std::unique_ptr<RecordingShare> OpenShares() {
    auto shares = std::make_unique<RecordingShare>();
    shares->AddAllFieldsToStmt(false);
    shares->Stmt->AddSort("LuPersImmoId");
    shares->Reopen();
    return shares;
  }

  static std::unique_ptr<RecordingShare> OpenFor(int person) {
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
    Flows Added;
  };
  const Case cases[] = {
      {6, 4800, {{"31.12.2005", 4800}}},
      {14, -1200, {{"31.12.2005", -1200}}},
      {5, 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Code);
    for (bool currentOnly : {false, true}) {
      shares->Added.clear();
      ASSERT_TRUE(shares->Locate("LuPersImmoId", Variant(1)));
      EXPECT_DOUBLE_EQ(shares->GetLQAmount(2005, c.Code, false, currentOnly), c.Expected);
      EXPECT_EQ(shares->Added, c.Added);
    }
  }

  // The income and expense list: rent less costs of each year, never the depreciation.
  shares->Added.clear();
  shares->GetLQIncomeExpenseList(2003, 2007);
  EXPECT_EQ(shares->Added,
            (Flows{{"31.12.2004", 2800}, {"31.12.2005", 3600}, {"31.12.2006", 800}}));
  shares->Added.clear();
  shares->GetLQList(2003, 2007, false);
  EXPECT_TRUE(shares->Added.empty());
}

TEST_F(PropertyShareFixture, OnlyTheCurrentSharePathCountsAShareAcquiredLater) {
  auto shares = OpenFor(20);
  EXPECT_DOUBLE_EQ(shares->GetLQAmount(2005, 6, false, false), 0);
  EXPECT_DOUBLE_EQ(shares->GetLQAmount(2005, 6, false, true), 4800);

  // A share of 0 % has no value and no flows.
  auto none = OpenFor(30);
  EXPECT_DOUBLE_EQ(none->GetCurrentValue(), 0);
  EXPECT_DOUBLE_EQ(none->GetLQAmount(2005, 6, false, false), 0);
  EXPECT_TRUE(none->Added.empty());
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

TEST_F(PropertyShareFixture, AShareMarksTheYearsOfItsPropertysRows) {
  auto shares = OpenShares();
  ASSERT_TRUE(shares->Locate("LuPersImmoId", Variant(1)));
  shares->MarkTaxYears();
  EXPECT_EQ(shares->Marks, (std::vector<Mark>{{10, 2004, 2006}}));
  // Without its property there is nothing to mark.
  shares->Marks.clear();
  ASSERT_TRUE(shares->Locate("LuPersImmoId", Variant(3)));
  shares->MarkTaxYears();
  EXPECT_TRUE(shares->Marks.empty());

  // A new share takes its key from the counter and is not in own use.
  shares->Append();
  EXPECT_EQ(shares->GetId(), 101);
  EXPECT_EQ(shares->FieldByName("LuPersImmoEigen").AsInteger(), 0);
  shares->Cancel();
}

}  // namespace
