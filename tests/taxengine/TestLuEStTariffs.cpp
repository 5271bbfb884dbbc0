// The income-tax tariffs of the years, the solidarity surcharge and the flat capital tax, against
// the anchors of the law. The index currency is EUR, so the amounts are euros.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "domain/LuGlobalFunctions.h"
#include "tests/taxengine/TestTaxFixture.h"

namespace {

class LuEStTariffTest : public TaxFixture {
 protected:
  static void SetUpTestSuite() { SetUpSuite("tariff"); }

  void SetUp() override {
    TaxFixture::SetUp();
    if (HasFatalFailure() || IsSkipped()) return;
    AddPerson(1);
    AddPerson(2);
  }

  // An assessment of the year without positions: single or joint.
  static std::unique_ptr<LuEStVeranlagung> Assessment(int year, bool joint) {
    static int id = 0;
    ++id;
    AddAssessment(id, year, joint ? std::vector<int>{1, 2} : std::vector<int>{1}, 0, 1, false);
    return Open(id);
  }
};

TEST_F(LuEStTariffTest, TaxSurchargeAndRateOfTheYearsAnchorsAndZoneEdges) {
  struct Case {
    const char* What;
    int Year;
    bool Joint;
    bool Rounding;
    double X;
    double Tax;
    double Soli;
    double Rate;
  };
  const Case cases[] = {
      {"2010 anchor", 2010, false, true, 30000, 5625, 309.37, 18.75},
      {"joint is twice the half, rate on the whole", 2010, true, true, 60000, 11250, 618.75, 18.75},
      {"2005 anchor", 2005, false, true, 20000, 2850, 156.75, 14.25},
      {"2008 top zone", 2008, false, true, 300000, 119586, 6577.23, 39.862},
      {"1997 third zone, 7.5 %", 1997, false, true, LuDemToEur(100000), 15718, 1178.85,
       30.741735940},
      {"1996 taxed as 1997", 1996, false, true, LuDemToEur(100000), 15718, 1178.85, 30.741735940},
      {"1997 DM 12095 pays nothing", 1997, false, false, LuDemToEur(12095), 0, 0, 0},
      {"1997 DM 12096 is zone 2", 1997, false, false, LuDemToEur(12096), 7.15221984, 0,
       0.115645884},
      {"2001 DM 14093 becomes 14067", 2001, false, true, LuDemToEur(14093), 0, 0, 0},
      {"2001 DM 14094 becomes 14121", 2001, false, true, LuDemToEur(14094), 8, 0, 0.111016319},
      {"2004 7665.99 is taxed as 7665", 2004, false, true, 7665.99, 0, 0, 0},
      {"below the exemption limit no surcharge", 2010, false, true, 12000, 705, 0, 5.875},
      {"nothing to tax", 2010, false, true, 0, 0, 0, 0},
      {"negative income", 2010, false, true, -5, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    std::unique_ptr<LuEStVeranlagung> a = Assessment(c.Year, c.Joint);
    double soli = -1;
    double rate = -1;
    EXPECT_NEAR(a->GetTariffTax(c.Rounding, c.X, soli, rate), c.Tax, 1e-6);
    EXPECT_NEAR(soli, c.Soli, 1e-9);
    EXPECT_NEAR(rate, c.Rate, 1e-6);
  }
}

TEST_F(LuEStTariffTest, SurchargeHasAnExemptionLimitAndATransition) {
  struct Case {
    int Year;
    bool Joint;
    double Tax;
    double Soli;
  };
  // Up to the limit nothing; above it at most 20 % of the excess until the rate takes over
  // (2010: at 1,340.69 euros); fractions of a cent are dropped.
  const Case cases[] = {
      {2010, false, 972, 0},     {2010, false, 973, 0.2},    {2010, false, 1000, 5.6},
      {2010, false, 1340, 73.6}, {2010, false, 1341, 73.75}, {2010, false, 5625, 309.37},
      {2010, true, 1944, 0},     {2010, true, 2000, 11.2},   {2002, false, 973, 0.2},
      {1998, false, 938, 0},     {1998, false, 1000, 12.25}, {2001, false, 1000, 12.25},
      {1997, false, 681, 0},     {1997, false, 700, 3.79},   {1996, false, 700, 3.79},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.Year) + (c.Joint ? " joint " : " single ") +
                 std::to_string(c.Tax));
    std::unique_ptr<LuEStVeranlagung> a = Assessment(c.Year, c.Joint);
    EXPECT_NEAR(a->GetSurcharge(c.Tax), c.Soli, 1e-9);
  }
}

TEST_F(LuEStTariffTest, FlatCapitalTaxFrom2009WithAPlainSurcharge) {
  double soli = -1;
  EXPECT_DOUBLE_EQ(Assessment(2008, false)->GetFlatCapitalTax(10000, soli), 0);
  EXPECT_DOUBLE_EQ(soli, 0);
  // A plain 5.5 %, without exemption limit.
  EXPECT_DOUBLE_EQ(Assessment(2009, false)->GetFlatCapitalTax(1000, soli), 250);
  EXPECT_DOUBLE_EQ(soli, 13.75);
  EXPECT_DOUBLE_EQ(Assessment(2010, false)->GetFlatCapitalTax(-100, soli), 0);
  EXPECT_DOUBLE_EQ(soli, 0);
}

TEST_F(LuEStTariffTest, MarginalRateIsTheUnroundedTariffsStep) {
  std::unique_ptr<LuEStVeranlagung> a = Assessment(2010, false);
  // In the fourth zone of 2010 every euro costs 42 cents.
  EXPECT_NEAR(a->GetMarginalRate(100000), 42, 1e-6);
  EXPECT_NEAR(Assessment(2010, true)->GetMarginalRate(200000), 42, 1e-6);
  EXPECT_DOUBLE_EQ(a->GetMarginalRate(0), 0);
}

// The top zone of 2007: the tax of the year's tariff less 3 % of the excess over 250,000 in the
// share of business income (positions 1 to 3) in the persons' incomes, rounded up to a euro.
TEST_F(LuEStTariffTest, TopZoneOf2007RelievesBusinessIncomeByItsShare) {
  struct Case {
    const char* What;
    bool Joint;
    int Position1;
    double Value1;
    int Position2;
    double Value2;
    double X;
    double Tax;
  };
  const Case cases[] = {
      {"no business income", false, 4, 300000, 6, 0, 300000, 119586},
      {"half business income", false, 2, 150000, 6, 150000, 300000, 119586 - 750},
      {"only business income", false, 2, 200000, 3, 100000, 300000, 119586 - 1500},
      {"a fraction of a euro is rounded up", false, 1, 1, 6, 299999, 300000, 119586 - 1},
      {"joint: twice the relief of half", true, 2, 300000, 3, 300000, 600000, 2 * (119586 - 1500)},
      {"at 250,000 no relief", false, 2, 250000, 6, 0, 250000, 97086},
  };
  int id = 100;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    ++id;
    AddAssessment(id, 2007, c.Joint ? std::vector<int>{1, 2} : std::vector<int>{1});
    SetPersonValue(id, 1, c.Position1, c.Value1);
    SetPersonValue(id, 1, c.Position2, c.Value2);
    if (c.Joint) {
      SetPersonValue(id, 2, c.Position1, c.Value1);
      SetPersonValue(id, 2, c.Position2, c.Value2);
    }
    std::unique_ptr<LuEStVeranlagung> a = Open(id);
    double soli = 0;
    double rate = 0;
    EXPECT_DOUBLE_EQ(a->GetTariffTax(true, c.X, soli, rate), c.Tax);
  }
}

}  // namespace
