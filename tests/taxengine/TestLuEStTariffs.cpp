// The income-tax tariffs of the years, the solidarity surcharge and the flat capital tax against
// the law of each year, as plain functions without a database; and the assessment's methods,
// which add the index currency and the assessment's year, joint assessment and business income.
//
// The expected values are worked out by hand from each year's formula (par. 32a EStG) in exact
// decimals, never by running this code: the steps stand beside the values. Up to 2003 every
// product of the polynomial is cut to three decimals ("->" marks a cut), and the tax is rounded
// down to a whole DM or euro; the euro value of a DM tax is cut to a whole euro.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "domain/LuGlobalFunctions.h"
#include "taxengine/LuEStTariffs.h"
#include "tests/taxengine/TestTaxFixture.h"

namespace {

// --- the tariffs as plain functions --------------------------------------------------------------

// Every tariff year from 1997 to 2010 (and the years before and after that take the nearest
// one), single unless said, with the law's rounding. The rows of 1997 to 2003 are incomes at
// which the cut of the products decides a whole DM or euro.
TEST(LuEStTariffLaw, EveryYearsTaxAndSurchargeAgainstTheLaw) {
  struct Case {
    const char* What;
    int Year;
    bool Joint;
    double Income;
    double Tax;
    double Soli;
  };
  const Case cases[] = {
      // 26,147 EUR = 51,139.087 DM -> 51,138 (947 x 54); t = (51138 - 12042) / 10000 = 3.9096;
      // 86.63 t = 338.688648 -> 338.688; + 2590 = 2928.688; x t = 11449.9986048 -> 11449.998:
      // 11,449 DM = 5,853.78 EUR -> 5,853 (without the cut 11,450 DM, 5,854). Surcharge 7.5 %:
      // 438.975 -> 438.97.
      {"1997", 1997, false, 26147, 5853, 438.97},
      {"1996 is taxed as 1997", 1996, false, 26147, 5853, 438.97},
      // 8,035 EUR = 15,715.094 DM -> 15,714; t = 0.3672: 86.63 t = 31.810536 -> 31.810; + 2590 =
      // 2621.810; x t = 962.728632 -> 962.728: 962 DM = 491.86 EUR -> 491 (the DM fraction kept,
      // 962.728 DM would be 492.23 EUR). Below the limit of 1,332 DM: no surcharge.
      {"1997, whole DM before the euro", 1997, false, 8035, 491, 0},
      // 100,000 DM -> 99,954 (1851 x 54); t = (99954 - 55674) / 10000 = 4.428: 151.91 t =
      // 672.65748 -> 672.657; + 3346 = 4018.657; x t = 17794.613196 -> 17794.613; + 12949 =
      // 30743.613: 30,743 DM = 15,718.65 EUR -> 15,718; 7.5 %: 1,178.85.
      {"1997 third zone", 1997, false, LuDemToEur(100000), 15718, 1178.85},
      // 19,935 EUR = 38,989.471 DM -> 38,988; t = (38988 - 12312) / 10000 = 2.6676: 91.19 t =
      // 243.258444 -> 243.258; + 2590 = 2833.258; x t = 7557.9990408 -> 7557.999: 7,557 DM =
      // 3,863.83 EUR -> 3,863; 5.5 %: 212.465 -> 212.46.
      {"1998", 1998, false, 19935, 3863, 212.46},
      // 22,806 EUR = 44,604.659 DM -> 44,604; t = (44604 - 17010) / 10000 = 2.7594: 101.31 t =
      // 279.554814 -> 279.554; + 2670 = 2949.554; x t = 8138.9993076 -> 8138.999; + 1011 =
      // 9149.999: 9,149 DM = 4,677.81 EUR -> 4,677; 5.5 %: 257.235 -> 257.23.
      {"1999", 1999, false, 22806, 4677, 257.23},
      // Twice the tax of half: 2 x 4,677 = 9,354; limit 3,672 DM = 1,877.46 EUR; 5.5 %: 514.47.
      {"1999 joint", 1999, true, 45612, 9354, 514.47},
      // 39,344 EUR = 76,950.176 DM -> 76,950; t = (76950 - 17442) / 10000 = 5.9508: 133.74 t =
      // 795.859992 -> 795.859; + 2500 = 3295.859; x t = 19612.9977372 -> 19612.997; + 957 =
      // 20569.997: 20,569 DM = 10,516.76 EUR -> 10,516; 5.5 %: 578.38.
      {"2000", 2000, false, 39344, 10516, 578.38},
      // 51,686 EUR = 101,089.029 DM -> 101,088 (1872 x 54) + 27 = 101,115; t = (101115 - 18036) /
      // 10000 = 8.3079: 142.49 t = 1183.792671 -> 1183.792; + 2300 = 3483.792; x t =
      // 28942.9955568 -> 28942.995; + 857 = 29799.995: 29,799 DM = 15,235.99 EUR -> 15,235;
      // 5.5 %: 837.925 -> 837.92.
      {"2001", 2001, false, 51686, 15235, 837.92},
      // 51,948 = 1443 x 36, + 18 = 51,966; t = (51966 - 9216) / 10000 = 4.275: 278.65 t =
      // 1191.22875 -> 1191.228; + 2300 = 3491.228; x t = 14924.9997 -> 14924.999; + 432 =
      // 15356.999 -> 15,356 (without the cut 15,357.0029); 5.5 %: 844.58.
      {"2002", 2002, false, 51948, 15356, 844.58},
      // Half of 103,896 is the row above: 2 x 15,356 = 30,712; 5.5 %: 1,689.16.
      {"2003 joint", 2003, true, 103896, 30712, 1689.16},
      // From 2004 nothing is cut. t = (16901 - 12739) / 10000 = 0.4162: 265.78 t = 110.617636;
      // + 2405 = 2515.617636; x t = 1047.0000601032; + 1016 = 2063.0000601032 -> 2,063 (cut, the
      // products would give 2,062.999 and 2,062); 5.5 %: 113.465 -> 113.46.
      {"2004 is not cut", 2004, false, 16901, 2063, 113.46},
      // t = (30000 - 12739) / 10000 = 1.7261: (265.78 t + 2405) t + 1016 = 5959.1410691938;
      // 5.5 %: 327.745 -> 327.74.
      {"2004", 2004, false, 30000, 5959, 327.74},
      // t = (20000 - 12739) / 10000 = 0.7261: (228.74 t + 2397) t + 989 = 2850.0582795754;
      // 5.5 %: 156.75.
      {"2005", 2005, false, 20000, 2850, 156.75},
      // 0.42 x 60000 - 7914 = 17,286; 5.5 %: 950.73.
      {"2006", 2006, false, 60000, 17286, 950.73},
      // t = (40000 - 12739) / 10000 = 2.7261: (228.74 t + 2397) t + 989 = 9223.3707355754;
      // 5.5 %: 507.265 -> 507.26.
      {"2007", 2007, false, 40000, 9223, 507.26},
      // 0.45 x 300000 - 15414 = 119,586; 5.5 %: 6,577.23.
      {"2008 top zone", 2008, false, 300000, 119586, 6577.23},
      // t = (30000 - 13139) / 10000 = 1.6861: (228.74 t + 2397) t + 1007 = 5698.8742424554;
      // 5.5 %: 313.39.
      {"2009", 2009, false, 30000, 5698, 313.39},
      // t = (30000 - 13469) / 10000 = 1.6531: (228.74 t + 2397) t + 1038 = 5625.5675583914;
      // 5.5 %: 309.375 -> 309.37.
      {"2010", 2010, false, 30000, 5625, 309.37},
      // t = (18268 - 13469) / 10000 = 0.4799: (228.74 t + 2397) t + 1038 = 2241.0000392474 (cut,
      // the products would give 2,240.999); 5.5 %: 123.255 -> 123.25.
      {"2010 is not cut", 2010, false, 18268, 2241, 123.25},
      {"2010 joint is twice the half", 2010, true, 60000, 11250, 618.75},
      {"2024 is taxed as 2010", 2024, false, 30000, 5625, 309.37},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    const double tax = LuEStTariffTax(c.Year, c.Joint, true, c.Income);
    EXPECT_DOUBLE_EQ(tax, c.Tax);
    EXPECT_NEAR(LuEStSurcharge(c.Year, c.Joint, tax), c.Soli, 1e-9);
  }
}

// The tax of the tariff base, before it is rounded to a whole unit: up to 2003 with rounding
// each product is cut, exactly (the rows are those of the anchors above and the linear zones);
// without rounding, and from 2004, nothing is cut.
TEST(LuEStTariffLaw, ZoneTaxCutsTheProductsUpTo2003) {
  struct Case {
    int Year;
    double Z;
    bool Rounding;
    double Tax;
  };
  const Case cases[] = {
      {1997, 51138, true, 11449.998},
      // 86.63 t = 338.688648; + 2590; x t = 11450.0011382208.
      {1997, 51138, false, 11450.0011382208},
      // t = (35964 - 12312) / 10000 = 2.3652: 91.19 t = 215.682588 -> 215.682; + 2590 =
      // 2805.682; x t = 6635.9990664 -> 6635.999.
      {1998, 35964, true, 6635.999},
      // t = (29808 - 17010) / 10000 = 1.2798: 101.31 t = 129.656538 -> 129.656; + 2670 =
      // 2799.656; x t = 3582.9997488 -> 3582.999; + 1011.
      {1999, 29808, true, 4593.999},
      // t = (117612 - 66312) / 10000 = 5.13: 151.93 t = 779.4009 -> 779.400; + 3669 = 4448.400;
      // x t = 22820.292 exactly, which a double holds just below it; + 16637.
      {1999, 117612, true, 39457.292},
      {2000, 76950, true, 20569.997},
      // t = (97065 - 18036) / 10000 = 7.9029: 142.49 t = 1126.084221 -> 1126.084; + 2300 =
      // 3426.084; x t = 27075.9992436 -> 27075.999; + 857.
      {2001, 97065, true, 27932.999},
      {2002, 51966, true, 15356.999},
      {2003, 51966, true, 15356.999},
      // 278.65 t = 1191.22875; + 2300; x t = 14925.00290625; + 432.
      {2002, 51966, false, 15357.00290625},
      // The linear zones: 0.53 x 130032 - 22886 and 0.485 x 108027 - 19299.
      {1999, 130032, true, 46030.96},
      {2001, 108027, true, 33094.095},
      {2004, 16901, true, 2063.0000601032},
      {2010, 18268, true, 2241.0000392474},
      // The zone edges: up to 2000 a bound belongs to its zone, from 2001 to the next.
      {1997, 12095, true, 0},
      // t = 0.0054: 86.63 t = 0.467802 -> 0.467; + 2590; x t = 13.9885218 -> 13.988.
      {1997, 12096, true, 13.988},
      {2001, 14093, true, 0},
      // t = 0.0054: 387.89 t = 2.094606 -> 2.094; + 1990; x t = 10.7573076 -> 10.757.
      {2001, 14094, true, 10.757},
      {2010, 8004.99, false, 0},
      // t = 0.0001: (912.17 t + 1400) t = 0.1400091217.
      {2010, 8005, true, 0.1400091217},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.Year) + " z " + std::to_string(c.Z));
    EXPECT_NEAR(LuEStZoneTax(c.Year, c.Z, c.Rounding), c.Tax, 1e-9);
  }
}

// The rounding of the base and the zone edges, as the law of each year rounds the income.
TEST(LuEStTariffLaw, TheBaseIsRoundedAsTheLawOfTheYearSays) {
  struct Case {
    const char* What;
    int Year;
    bool Rounding;
    double Income;
    double Tax;
  };
  const Case cases[] = {
      {"1997 DM 12095 pays nothing", 1997, false, LuDemToEur(12095), 0},
      // t = 0.0054: (86.63 t + 2590) t = 13.98852613 DM = 7.15221984 EUR, nothing rounded.
      {"1997 DM 12096 is zone 2", 1997, false, LuDemToEur(12096), 7.15221984},
      {"2001 DM 14093 becomes 14040 + 27 = 14067", 2001, true, LuDemToEur(14093), 0},
      // 14,094 + 27 = 14,121: t = 0.0081: 387.89 t = 3.141909 -> 3.141; + 1990; x t =
      // 16.1444421 -> 16.144: 16 DM = 8.18 EUR -> 8.
      {"2001 DM 14094 becomes 14094 + 27 = 14121", 2001, true, LuDemToEur(14094), 8},
      // 7,665 is the first value of zone 2: (793.1 x 0.0001 + 1600) x 0.0001 = 0.16: 0.
      {"2004 7665.99 is taxed as 7665", 2004, true, 7665.99, 0},
      {"nothing to tax", 2010, true, 0, 0},
      {"negative income", 2010, true, -5, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    EXPECT_NEAR(LuEStTariffTax(c.Year, false, c.Rounding, c.Income), c.Tax, 1e-6);
  }
}

TEST(LuEStTariffLaw, SurchargeHasAnExemptionLimitAndATransition) {
  struct Case {
    int Year;
    bool Joint;
    double Tax;
    double Soli;
  };
  // Up to the limit nothing; above it at most 20 % of the excess until the rate takes over
  // (2010: at 1,340.69 euros); fractions of a cent are dropped. The DM limits: 1,836 DM =
  // 938.73 EUR, 1,332 DM = 681.04 EUR.
  const Case cases[] = {
      {2010, false, 972, 0},     {2010, false, 973, 0.2},    {2010, false, 1000, 5.6},
      {2010, false, 1340, 73.6}, {2010, false, 1341, 73.75}, {2010, false, 5625, 309.37},
      {2010, true, 1944, 0},     {2010, true, 2000, 11.2},   {2002, false, 973, 0.2},
      {1998, false, 938, 0},     {1998, false, 1000, 12.25}, {2001, false, 1000, 12.25},
      {1997, false, 681, 0},     {1997, false, 700, 3.79},   {1996, false, 700, 3.79},
      {2010, false, 0, 0},       {2010, false, -100, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.Year) + (c.Joint ? " joint " : " single ") +
                 std::to_string(c.Tax));
    EXPECT_NEAR(LuEStSurcharge(c.Year, c.Joint, c.Tax), c.Soli, 1e-9);
  }
}

// From 2009, 25 % of the capital income with a plain 5.5 % surcharge (no exemption limit), whose
// fractions of a cent are dropped like those of any surcharge.
TEST(LuEStTariffLaw, FlatCapitalTaxFrom2009WithItsSurchargeInWholeCents) {
  struct Case {
    int Year;
    double Income;
    double Tax;
    double Soli;
  };
  const Case cases[] = {
      {2008, 10000, 0, 0},
      {2009, 1000, 250, 13.75},
      // 25 %: 8,850.65; 5.5 %: 486.78575 -> 486.78.
      {2010, 35402.60, 8850.65, 486.78},
      {2010, 0, 0, 0},
      {2010, -100, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.Year) + " " + std::to_string(c.Income));
    double soli = -1;
    EXPECT_NEAR(LuEStFlatCapitalTax(c.Year, c.Income, soli), c.Tax, 1e-9);
    EXPECT_NEAR(soli, c.Soli, 1e-9);
  }
}

TEST(LuEStTariffLaw, MarginalRateIsTheUnroundedTariffsStep) {
  // In the fourth zone of 2010 every euro costs 42 cents.
  EXPECT_NEAR(LuEStMarginalRate(2010, false, 100000), 42, 1e-6);
  EXPECT_NEAR(LuEStMarginalRate(2010, true, 200000), 42, 1e-6);
  EXPECT_DOUBLE_EQ(LuEStMarginalRate(2010, false, 0), 0);
  // Third zone, t = 1.6531 and 1.6532: (228.74 t + 2397) t + 1038 = 5625.5675583914 and
  // 5625.8828866976: 31.53283062 % (the law's rounding would make it 0 or 100).
  EXPECT_NEAR(LuEStMarginalRate(2010, false, 30000), 31.53283062, 1e-6);
  // Half a euro on: 5625.72522197265, 31.53271625 % per euro.
  EXPECT_NEAR(LuEStMarginalRate(2010, false, 30000, 0, 0.5), 31.53271625, 1e-6);
}

// A tax assessed at a rate (the progression clause) is cut as the tariff's own tax is: to a whole
// euro, up to 2001 first to a whole DM: 1,001.9 DM (512.27 EUR) is 1,001 DM = 511.80 EUR -> 511;
// 1,002 DM = 512.31 EUR -> 512.
TEST(LuEStTariffLaw, ATaxAssessedAtARateIsCutAsTheTariffsTaxIs) {
  EXPECT_DOUBLE_EQ(LuEStWholeTax(2004, 7160.25), 7160);
  EXPECT_DOUBLE_EQ(LuEStWholeTax(2010, 0.99), 0);
  EXPECT_DOUBLE_EQ(LuEStWholeTax(2000, LuDemToEur(1001.9)), 511);
  EXPECT_DOUBLE_EQ(LuEStWholeTax(2000, LuDemToEur(1002)), 512);
  EXPECT_DOUBLE_EQ(LuEStWholeTax(2010, -5), 0);
}

// The second zone of 2000 runs up to and including 17,495 DM, as the law says; the third starts
// at 17,496. From 17,480.5 DM a euro on (to 17,482.45583 DM) both ends lie in the second zone:
// y = 0.40345 and 0.403645583, (262.76 y + 2290) y grows by 0.000195583 x (262.76 x
// 0.807095583 + 2290) = 0.000195583 x 2502.072435 DM, per 1.95583 DM 25.02072435 %. A bound at
// 17,459 would take both into the third zone: 25.0105596 %.
TEST(LuEStTariffLaw, TheSecondZoneOf2000EndsAtTheLawsBound) {
  EXPECT_NEAR(LuEStMarginalRate(2000, false, LuDemToEur(17480.5)), 25.02072435, 1e-6);
  // At the bound itself (z = 17,495: y = 0.4049) the second zone's formula holds, one DM on the
  // third's: (262.76 x 0.4049 + 2290) x 0.4049 = 970.2308... and (133.74 x 0.0054 + 2500) x
  // 0.0054 + 957 = 970.5039...
  EXPECT_NEAR(LuEStZoneTax(2000, 17495, false), (262.76 * 0.4049 + 2290) * 0.4049, 1e-9);
  EXPECT_NEAR(LuEStZoneTax(2000, 17496, false), (133.74 * 0.0054 + 2500) * 0.0054 + 957, 1e-9);
}

// The top zone of 2007: the tax of the year's tariff less 3 % of the excess over 250,000 euros in
// the share of business income, rounded up to a euro with rounding.
TEST(LuEStTariffLaw, TopZoneOf2007RelievesBusinessIncomeByItsShare) {
  struct Case {
    const char* What;
    bool Rounding;
    double Z;
    double Share;
    double Tax;
  };
  const Case cases[] = {
      // 0.45 x 300000 - 15414 = 119,586; the excess 50,000, 3 % of it 1,500.
      {"no business income", true, 300000, 0, 119586},
      {"half business income", true, 300000, 0.5, 119586 - 750},
      {"only business income", true, 300000, 1, 119586 - 1500},
      // 1,500 x 1/300000 = 0.005.
      {"a fraction of a euro is rounded up", true, 300000, 1.0 / 300000, 119586 - 1},
      {"without rounding it stays", false, 300000, 1.0 / 300000, 119586 - 0.005},
      // 0.42 x 250000 - 7914.
      {"at 250,000 no relief", true, 250000, 1, 97086},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    EXPECT_NEAR(LuEStZoneTax(2007, c.Z, c.Rounding, c.Share), c.Tax, 1e-6);
  }
  // 2008 has no relief, and the tariff tax asks for the share only where it counts.
  EXPECT_DOUBLE_EQ(LuEStZoneTax(2008, 300000, true, 1), 119586);
  EXPECT_DOUBLE_EQ(LuEStTariffTax(2007, true, true, 600000, 1), 2 * (119586 - 1500));
  EXPECT_TRUE(LuEStNeedsBusinessShare(2007, false, 250000.5));
  EXPECT_FALSE(LuEStNeedsBusinessShare(2007, false, 250000));
  EXPECT_FALSE(LuEStNeedsBusinessShare(2007, true, 500000));
  EXPECT_TRUE(LuEStNeedsBusinessShare(2007, true, 500002));
  EXPECT_FALSE(LuEStNeedsBusinessShare(2008, false, 300000));
}

// --- the assessment's methods --------------------------------------------------------------------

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

// The methods take amounts in the index currency: with USD as the index currency and a euro
// worth 2 USD, the tariff sees half the amount and its tax and surcharge come back doubled; the
// year and the joint assessment are the assessment's. The flat tax needs no conversion.
TEST_F(LuEStTariffTest, MethodsConvertTheIndexCurrencyForTheTariff) {
  Db().Execute(
      "DELETE FROM LuWhrgKurs; INSERT INTO LuWhrg VALUES (2, 'USD', 1);"
      "UPDATE LuParam SET LuParamWert = 'USD' WHERE LuParamName = 'PrmIdxWhrg';"
      "INSERT INTO LuWhrgKurs VALUES (1, 1, '1990-01-01', 2)");
  struct Case {
    const char* What;
    int Year;
    bool Joint;
    double X;
    double Tax;
    double Soli;
    double Rate;
  };
  const Case cases[] = {
      // 30,000 EUR: 5,625 and 309.37 EUR (the anchors above).
      {"2010", 2010, false, 60000, 11250, 618.74, 18.75},
      {"2010 joint", 2010, true, 120000, 22500, 1237.5, 18.75},
      // 51,948 EUR: 15,356 and 844.58 EUR.
      {"2002", 2002, false, 103896, 30712, 1689.16, 29.56032956},
      // 26,147 EUR: 5,853 and 438.97 EUR.
      {"1997", 1997, false, 52294, 11706, 877.94, 22.38497724},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    std::unique_ptr<LuEStVeranlagung> a = Assessment(c.Year, c.Joint);
    double soli = -1;
    double rate = -1;
    EXPECT_NEAR(a->GetTariffTax(true, c.X, soli, rate), c.Tax, 1e-6);
    EXPECT_NEAR(soli, c.Soli, 1e-9);
    EXPECT_NEAR(rate, c.Rate, 1e-6);
  }
  std::unique_ptr<LuEStVeranlagung> a = Assessment(2010, false);
  // 1,000 EUR of tax: 5.60 EUR.
  EXPECT_NEAR(a->GetSurcharge(2000), 11.2, 1e-9);
  // A step of 1 USD is half a euro (the row of the marginal rate above).
  EXPECT_NEAR(a->GetMarginalRate(60000), 31.53271625, 1e-6);
  double soli = -1;
  EXPECT_NEAR(a->GetFlatCapitalTax(35402.60, soli), 8850.65, 1e-9);
  EXPECT_NEAR(soli, 486.78, 1e-9);
  double rate = -1;
  EXPECT_DOUBLE_EQ(a->GetTariffTax(true, 0, soli, rate), 0);
  EXPECT_DOUBLE_EQ(soli, 0);
  EXPECT_DOUBLE_EQ(rate, 0);
}

// The business income share of 2007 comes from the persons' stored incomes (positions 1 to 3
// against the sum of incomes), not halved for a joint assessment.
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
