// Insurance policies against the private MariaDB server: the premium arithmetic (apportioning,
// yearly increase, due dates, premium end, one-off premiums), the tax values of holder and
// entitled person, the cash flows decided per policy row, the clamped percentages, the calculated
// fields and the marking of the assessments a saved policy affects.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "domain/LuPersVersicherungen.h"
#include "framework/GlobalFunctions.h"
#include "platform/base/Exceptions.h"
#include "tests/domain/TestLuPersVersFixture.h"

namespace {

class LuPersVersicherungTest : public PolicyFixture {
 protected:
  static void SetUpTestSuite() { SetUpSuite("lupersvers"); }

  void SetUp() override {
    PolicyFixture::SetUp();
    if (HasFatalFailure() || IsSkipped()) return;
    Db().Execute(
        "DELETE FROM LuPersVersicherung; DELETE FROM LuPersVersicherungAusz;"
        "DELETE FROM LuPersVersZuPersKredit; DELETE FROM LuPersVersicherungRisiko;"
        "DELETE FROM LuPersVersicherungRKW; DELETE FROM LuVersArt; DELETE FROM LuVersRisiko;"
        "DELETE FROM LuVersArtZuVersRisiko; DELETE FROM LuVersGesellschaft;"
        "DELETE FROM LuIntervall WHERE LuIntervallId > 5;"
        "INSERT INTO LuIntervall VALUES (9, 'ohne Monate', 0);"
        "UPDATE BsNumberInc SET BsNumberIncValue = 100 WHERE BsNumberIncName LIKE 'Lu%Vers%';"
        "INSERT INTO LuVersArt VALUES (1, 'Kapitalleben', 1, NULL), (2, 'Risikoleben', 0, NULL);"
        "INSERT INTO LuVersGesellschaft VALUES (1, 'Allgemeine Leben')");
  }

  // A policy row: holder 1, index currency, premium position 10; `extra` sets further columns
  // ("LuPersVersBeitragDyn = 3, ...") by an UPDATE after the insert.
  static void Policy(int id, const std::string& start, const std::string& end, double premium,
                     int interval, const std::string& extra = "") {
    Db().Execute(
        "INSERT INTO LuPersVersicherung (LuPersVersId, LuPersVersPersId, LuPersVersArtId, "
        "LuPersVersGesId, LuPersVersWhrgId, LuPersVersNr, LuPersVersBeginn, LuPersVersEnde, "
        "LuPersVersBeitrag, LuPersVersBeitragIntervall, LuPersVersBeitragStl, "
        "LuPersVersEstPosBeitrag) VALUES (" +
        std::to_string(id) + ", 1, 2, 1, 1, 'V-" + std::to_string(id) + "', " + start + ", " + end +
        ", " + std::to_string(premium) + ", " + std::to_string(interval) + ", 100, 10)");
    if (!extra.empty()) {
      Db().Execute("UPDATE LuPersVersicherung SET " + extra +
                   " WHERE LuPersVersId = " + std::to_string(id));
    }
  }

  static void Payout(int id, int policyId, const std::string& date, double amount, double taxable,
                     int taxFree) {
    Db().Execute("INSERT INTO LuPersVersicherungAusz VALUES (" + std::to_string(id) + ", " +
                 std::to_string(policyId) + ", '" + date + "', " + std::to_string(amount) + ", " +
                 std::to_string(taxable) + ", " + std::to_string(taxFree) + ")");
  }

  template <class T = LuPersVersicherung>
  static std::unique_ptr<T> Open(int personId, int policyId) {
    auto policy = std::make_unique<T>();
    policy->OpenForPerson(personId, false);
    EXPECT_TRUE(policy->Locate("LuPersVersId", Variant(policyId))) << policyId;
    return policy;
  }
};

TEST_F(LuPersVersicherungTest, OpensThePoliciesThePersonHoldsOrIsEntitledTo) {
  Policy(1, "NULL", "NULL", 0, 2);
  Policy(2, "NULL", "NULL", 0, 2, "LuPersVersPersIdBerechtigt = 2");
  Policy(3, "NULL", "NULL", 0, 2, "LuPersVersPersId = 2, LuPersVersPersIdBerechtigt = 1");
  Policy(4, "NULL", "NULL", 0, 2, "LuPersVersPersId = 3");
  LuPersVersicherung policy;
  auto keys = [&] {
    std::vector<int> result;
    for (policy.First(); !policy.Eof(); policy.Next()) {
      result.push_back(policy.FieldByName("LuPersVersId").AsInteger());
    }
    return result;
  };
  policy.OpenForPerson(1, false);
  EXPECT_EQ(keys(), (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(policy.OpenedPersonId(), 1);
  ClearTrace();
  // Holder-only leaves out the held policies with an entitled person.
  policy.OpenForPerson(1, true);
  EXPECT_EQ(keys(), (std::vector<int>{1, 3}));
  EXPECT_NE(Trace().find("\r\nWHERE LuPersVersicherung.LuPersVersPersId = 1 AND "
                         "LuPersVersicherung.LuPersVersPersIdBerechtigt  IS NULL OR "
                         "LuPersVersicherung.LuPersVersPersIdBerechtigt = 1\r\n"),
            std::string::npos)
      << Trace();
  EXPECT_EQ(policy.GetFremdText(), "Nein");
  policy.OpenForPerson(9, false);
  EXPECT_EQ(policy.GetFremdText(), "");
  EXPECT_FALSE(policy.IsHolder());
  EXPECT_FALSE(policy.HasOtherBeneficiary());
}

TEST_F(LuPersVersicherungTest, PremiumsAreApportionedToTheDaysOfTheYearAndGrowEachContractYear) {
  // Monthly 100 from 15 March 2021, +3 % a year, half of it tax-relevant.
  Policy(1, "'2021-03-15'", "'2040-03-14'", 100, 2,
         "LuPersVersBeitragDyn = 3, LuPersVersBeitragStl = 50");
  // Yearly 1000 from 1 July 2021, +10 % a year.
  Policy(2, "'2021-07-01'", "'2040-06-30'", 1000, 5, "LuPersVersBeitragDyn = 10");
  auto policy = Open(1, 1);

  const double year1 = 900 + 100.0 * 17 / 31;
  const double year2 = 100.0 * 14 / 31 + 200 + 9 * 103 + 103.0 * 17 / 31;
  EXPECT_NEAR(policy->GetPremiumsInPeriod(3, EncodeDate(2021, 1, 1), EncodeDate(2021, 12, 31)),
              year1, 1e-9);
  EXPECT_NEAR(policy->GetPremiumsInPeriod(3, EncodeDate(2022, 1, 1), EncodeDate(2022, 12, 31)),
              year2, 1e-9);
  EXPECT_DOUBLE_EQ(policy->GetPremiumAt(3, EncodeDate(2022, 3, 14)), 100);
  EXPECT_DOUBLE_EQ(policy->GetPremiumAt(3, EncodeDate(2022, 3, 15)), 103);
  EXPECT_DOUBLE_EQ(policy->GetPremiumAt(3, EncodeDate(2021, 3, 14)), 0);
  EXPECT_NEAR(policy->GetYearPremium(2023, 3), 106.09, 1e-9);
  EXPECT_DOUBLE_EQ(policy->GetYearPremium(2020, 3), 0);

  // Both policies are held without an entitled person: the share only at position 10.
  EXPECT_NEAR(policy->GetTaxValue(10, 2021), year1 / 2 + 1000.0 * 184 / 365, 1e-9);
  EXPECT_NEAR(policy->GetTaxValue(10, 2022), year2 / 2 + 1000.0 * 181 / 365 + 1100.0 * 184 / 365,
              1e-9);
  EXPECT_DOUBLE_EQ(policy->GetTaxValue(4, 2022), 0);
  EXPECT_DOUBLE_EQ(policy->GetTaxValue(10, 2020), 0);
}

TEST_F(LuPersVersicherungTest, DueDatesKeepTheStartDayClampedToShorterMonths) {
  Policy(1, "'2024-01-31'", "'2030-01-31'", 50, 2);
  auto policy = Open(1, 1);
  struct Case {
    TDateTime Date;
    TDateTime OnOrBefore;
    TDateTime Next;
  };
  const Case cases[] = {
      {EncodeDate(2024, 1, 30), 0, 0},
      {EncodeDate(2024, 1, 31), EncodeDate(2024, 1, 31), EncodeDate(2024, 2, 29)},
      {EncodeDate(2024, 2, 29), EncodeDate(2024, 2, 29), EncodeDate(2024, 3, 31)},
      {EncodeDate(2024, 3, 30), EncodeDate(2024, 2, 29), EncodeDate(2024, 3, 31)},
      {EncodeDate(2024, 4, 30), EncodeDate(2024, 4, 30), EncodeDate(2024, 5, 31)},
      {EncodeDate(2025, 2, 28), EncodeDate(2025, 2, 28), EncodeDate(2025, 3, 31)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(policy->DueDateOnOrBefore(c.Date), c.OnOrBefore) << DateTimeToStr(c.Date);
    EXPECT_EQ(policy->NextDueDateAfter(c.Date), c.Next) << DateTimeToStr(c.Date);
  }
}

TEST_F(LuPersVersicherungTest, PremiumsStopAfterTheirEndAndNeedAnIntervalWithMonths) {
  // Monthly on the 5th, premiums until 10 December 2020 although the policy runs to 2030.
  Policy(1, "'2020-01-05'", "'2030-01-04'", 100, 2, "LuPersVersBeitragBis = '2020-12-10'");
  // The same without a premium end: premiums run to the end of the policy.
  Policy(2, "'2020-01-05'", "'2030-01-04'", 100, 2);
  // An interval of no months, and an interval that does not exist.
  Policy(3, "'2020-01-05'", "'2030-01-04'", 100, 9);
  Policy(4, "'2020-01-05'", "'2030-01-04'", 100, 77);
  auto policy = Open(1, 1);
  const TDateTime from2020 = EncodeDate(2020, 1, 1);
  const TDateTime to2020 = EncodeDate(2020, 12, 31);
  const TDateTime from2021 = EncodeDate(2021, 1, 1);
  const TDateTime to2021 = EncodeDate(2021, 12, 31);

  EXPECT_NEAR(policy->GetPremiumsInPeriod(3, from2020, to2020), 1100 + 100.0 * 6 / 31, 1e-9);
  // The premium due on 5 December covers nothing of the next year.
  EXPECT_DOUBLE_EQ(policy->GetPremiumsInPeriod(3, from2021, to2021), 0);
  EXPECT_EQ(policy->DueDateOnOrBefore(EncodeDate(2021, 6, 1)), 0);
  EXPECT_EQ(policy->NextDueDateAfter(EncodeDate(2020, 12, 6)), 0);
  EXPECT_EQ(policy->GetPremiumEnd(), EncodeDate(2020, 12, 10));

  ASSERT_TRUE(policy->Locate("LuPersVersId", Variant(2)));
  EXPECT_NEAR(policy->GetPremiumsInPeriod(3, from2021, to2021), 1200, 1e-9);
  EXPECT_EQ(policy->GetPremiumEnd(), EncodeDate(2030, 1, 4));

  for (int id : {3, 4}) {
    ASSERT_TRUE(policy->Locate("LuPersVersId", Variant(id)));
    EXPECT_EQ(policy->DueDateOnOrBefore(EncodeDate(2021, 6, 1)), 0) << id;
    EXPECT_EQ(policy->NextDueDateAfter(EncodeDate(2021, 6, 1)), 0) << id;
    EXPECT_DOUBLE_EQ(policy->GetPremiumsInPeriod(3, from2021, to2021), 0) << id;
    policy->FillPremiumLiquidity(2021, 2021, false, true, 3);
  }
  EXPECT_TRUE(ListedFlows(policy->GetLQTable()).empty());
}

TEST_F(LuPersVersicherungTest, AOneOffPremiumCountsInItsStartYearWithTheFlatTaxInItsCashFlow) {
  Policy(1, "'2020-05-15'", "'2032-05-14'", 5000, 1,
         "LuPersVersArtId = 1, LuPersVersPersIdBerechtigt = 2, LuPersVersSteuerPausch = 1, "
         "LuPersVersSteuerPauschSatz = 20");
  auto entitled = Open(2, 1);
  EXPECT_DOUBLE_EQ(entitled->GetTaxValue(10, 2020), 5000);
  EXPECT_DOUBLE_EQ(entitled->GetTaxValue(4, 2020), 5000);
  EXPECT_DOUBLE_EQ(entitled->GetTaxValue(10, 2021), 0);
  EXPECT_DOUBLE_EQ(entitled->GetTaxValue(10, 2019), 0);

  // The holder with another entitled person pays the whole premium and the flat-rate tax.
  auto holder = Open(1, 1);
  EXPECT_EQ(ListedFlows(holder->GetLQIncomeExpenseList(2019, 2022)),
            (Flows{{EncodeDate(2020, 5, 15), 6000}}));
  EXPECT_DOUBLE_EQ(holder->GetLQAmount(2020, 14, false, true), -1000);
  EXPECT_DOUBLE_EQ(holder->GetLQAmount(2020, 13, true, true), -5000);
  EXPECT_DOUBLE_EQ(holder->GetLQAmount(2021, 13, false, true), 0);
  // The entitled person pays nothing.
  EXPECT_TRUE(ListedFlows(entitled->GetLQIncomeExpenseList(2019, 2022)).empty());
  EXPECT_DOUBLE_EQ(entitled->GetLQAmount(2020, 13, false, true), 0);
}

TEST_F(LuPersVersicherungTest, HolderAndEntitledPersonGetTheirOwnPositions) {
  // Policy 1: held by 1 for the entitled person 2; policy 2: held by 1 alone. Both pay 1200 a
  // year, half of it tax-relevant, and paid out in 2022.
  for (int id : {1, 2}) {
    Policy(id, "'2020-01-01'", "'2030-12-31'", 100, 2,
           std::string("LuPersVersBeitragStl = 50, LuPersVersPersIdBerechtigt = ") +
               (id == 1 ? "2" : "NULL"));
  }
  Payout(1, 1, "2022-04-01", 9000, 900, 0);
  Payout(2, 1, "2022-05-01", 500, 50, 1);
  Payout(3, 2, "2022-04-01", 7000, 700, 0);
  Db().Execute(
      "INSERT INTO LuPersVersicherungRKW VALUES (1, 1, '2023-01-01', 4000), "
      "(2, 2, '2023-01-01', 3000)");

  auto holder = Open(1, 1);
  EXPECT_EQ(holder->RecordCount(), 2);
  struct Case {
    int Position;
    double Expected;
  };
  // Opened for the holder: policy 2 alone counts.
  for (const Case& c : {Case{10, 600}, Case{4, 0}, Case{39, 700}, Case{5, 0}, Case{7, 0}}) {
    EXPECT_NEAR(holder->GetTaxValue(c.Position, 2022), c.Expected, 1e-9) << c.Position;
  }
  EXPECT_DOUBLE_EQ(holder->GetCurrentValue(), 0);
  EXPECT_EQ(holder->GetOwnerPersonId(), 2);
  EXPECT_DOUBLE_EQ(holder->GetLQAmount(2022, 5, false, true), 0);
  ASSERT_TRUE(holder->Locate("LuPersVersId", Variant(2)));
  EXPECT_DOUBLE_EQ(holder->GetCurrentValue(), 3000);
  EXPECT_EQ(holder->GetOwnerPersonId(), 1);

  // Opened for the entitled person: policy 1 with its premium share at 10 and at 4.
  auto entitled = Open(2, 1);
  EXPECT_EQ(entitled->RecordCount(), 1);
  for (const Case& c : {Case{10, 600}, Case{4, 600}, Case{39, 900}, Case{5, 50}, Case{7, 0}}) {
    EXPECT_NEAR(entitled->GetTaxValue(c.Position, 2022), c.Expected, 1e-9) << c.Position;
  }
  EXPECT_DOUBLE_EQ(entitled->GetCurrentValue(), 4000);
  EXPECT_EQ(entitled->GetOwnerPersonId(), 2);
  EXPECT_DOUBLE_EQ(entitled->GetLQAmount(2022, 5, false, true), 9500);
  EXPECT_DOUBLE_EQ(entitled->GetLQAmount(2022, 5, true, true), 0);

  // An annuity contract reports its payouts at 7 only.
  Db().Execute("UPDATE LuPersVersicherung SET LuPersVersRentenvertrag = 1 WHERE LuPersVersId = 1");
  entitled->Reopen();
  for (const Case& c : {Case{7, 950}, Case{39, 0}, Case{5, 0}}) {
    EXPECT_NEAR(entitled->GetTaxValue(c.Position, 2022), c.Expected, 1e-9) << c.Position;
  }
}

TEST_F(LuPersVersicherungTest, CashFlowsDecideHolderOrEntitledPersonForEachPolicyRow) {
  // Person 1 holds policy 1 for person 2, and is the entitled person of policy 2 (held by 3).
  Policy(1, "'2020-01-01'", "'2030-12-31'", 100, 2, "LuPersVersPersIdBerechtigt = 2");
  Policy(2, "'2020-01-01'", "'2030-12-31'", 50, 2,
         "LuPersVersPersId = 3, LuPersVersPersIdBerechtigt = 1");
  Payout(1, 1, "2022-04-01", 9000, 900, 0);
  Payout(2, 2, "2022-05-01", 700, 70, 0);
  auto policy = Open(1, 1);
  ASSERT_EQ(policy->RecordCount(), 2);
  for (int current : {1, 2}) {
    ASSERT_TRUE(policy->Locate("LuPersVersId", Variant(current)));
    // Premiums: only policy 1, which person 1 holds; payouts: only policy 2.
    EXPECT_DOUBLE_EQ(policy->GetLQAmount(2022, 13, false, false), -1200) << current;
    EXPECT_DOUBLE_EQ(policy->GetLQAmount(2022, 5, false, false), 700) << current;
    EXPECT_EQ(ListedFlows(policy->GetLQIncomeExpenseList(2022, 2022)).size(), 12u) << current;
    EXPECT_EQ(policy->FieldByName("LuPersVersId").AsInteger(), current);
  }
}

TEST_F(LuPersVersicherungTest, SavingsPartsOfCapitalFundedPoliciesFlowPerInterval) {
  // Quarterly 300 with a savings part of 200 from 10 February 2022; kind 1 is capital-funded.
  Policy(1, "'2022-02-10'", "'2030-02-09'", 300, 3,
         "LuPersVersArtId = 1, LuPersVersBeitragSpar = 200");
  Payout(1, 1, "2023-03-01", 1000, 0, 1);
  // A kind that is not capital-funded has no savings part to show.
  Policy(2, "'2022-02-10'", "'2030-02-09'", 300, 3, "LuPersVersBeitragSpar = 200");
  auto policy = Open(1, 1);
  const Flows listed = ListedFlows(policy->GetLQList(2023, 2023, true));
  // The first row runs from 1 January to the first due date after it.
  const Flows expected = {
      {EncodeDate(2023, 1, 1), 200.0 * 40 / 92},
      {EncodeDate(2023, 2, 10), 200},
      {EncodeDate(2023, 5, 10), 200},
      {EncodeDate(2023, 8, 10), 200},
      {EncodeDate(2023, 11, 10), 200.0 * 52 / 92},
      {EncodeDate(2023, 3, 1), -1000},
  };
  ASSERT_EQ(listed.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(listed[i].first, expected[i].first) << i;
    EXPECT_NEAR(listed[i].second, expected[i].second, 0.005) << i;
  }
  // The risk part of the capital-funded policy is the premium less the savings part.
  EXPECT_DOUBLE_EQ(policy->GetYearPremium(2023, 2), 100);
  ASSERT_TRUE(policy->Locate("LuPersVersId", Variant(2)));
  policy->GetLQList(2023, 2023, true);
  EXPECT_TRUE(ListedFlows(policy->GetLQTable()).empty());
  EXPECT_DOUBLE_EQ(policy->GetYearPremium(2023, 2), 300);
}

TEST_F(LuPersVersicherungTest, PercentagesAreClampedAndTheAssignmentAborted) {
  Policy(1, "'2020-01-01'", "'2030-12-31'", 100, 2);
  auto policy = Open(1, 1);
  policy->Edit();
  struct Case {
    const char* Field;
    double Entered;
    double Stored;
  };
  for (const Case& c :
       {Case{"LuPersVersBeitragDyn", 150, 100}, Case{"LuPersVersBeitragDyn", -5, 0},
        Case{"LuPersVersBeitragStl", 101, 100}, Case{"LuPersVersSteuerPauschSatz", -0.5, 0}}) {
    EXPECT_THROW(policy->FieldByName(c.Field).SetValue(Variant(c.Entered)), EAbort) << c.Field;
    EXPECT_DOUBLE_EQ(policy->FieldByName(c.Field).AsFloat(), c.Stored) << c.Field;
  }
  policy->FieldByName("LuPersVersBeitragDyn").SetValue(Variant(2.5));
  EXPECT_DOUBLE_EQ(policy->FieldByName("LuPersVersBeitragDyn").AsFloat(), 2.5);
  // Without the flat-rate flag the rate is not kept.
  policy->Post();
  EXPECT_EQ(Db().Scalar("SELECT LuPersVersSteuerPauschSatz FROM LuPersVersicherung"), std::nullopt);
}

TEST_F(LuPersVersicherungTest, SavingAPolicyMarksItsYearsAndTheHoldingAnswersFromItsRow) {
  SetOption("PrmVersPauschGrenze", "1752");
  SetOption("PrmEstAutoGen", "1");
  auto policy = std::make_unique<LuPersVersicherung>();
  policy->OpenForPerson(4, false);
  policy->Append();
  const int id = policy->FieldByName("LuPersVersId").AsInteger();
  EXPECT_EQ(id, 101);
  EXPECT_EQ(policy->FieldByName("LuPersVersWhrgId").AsInteger(), 1);
  EXPECT_EQ(policy->FieldByName("LuPersVersFremdvertrag").AsInteger(), 0);
  policy->FieldByName("LuPersVersPersId").SetValue(Variant(4));
  policy->FieldByName("LuPersVersPersIdBerechtigt").SetValue(Variant(5));
  policy->FieldByName("LuPersVersGesId").SetValue(Variant(1));
  policy->FieldByName("LuPersVersNr").SetValue(Variant("R-7"));
  policy->FieldByName("LuPersVersBeginn").SetValue(Variant::FromDateTime(EncodeDate(2023, 4, 1)));
  policy->FieldByName("LuPersVersBeitrag").SetValue(Variant(80.0));
  policy->FieldByName("LuPersVersBeitragIntervall").SetValue(Variant(2));
  policy->FieldByName("LuPersVersSumme").SetValue(Variant(50000.0));
  policy->Post();
  // Without end date the policy runs on: its years reach from the start to the entitled
  // person's latest assessment, and at least ten years further.
  EXPECT_EQ(MarkedYears(5), Years(2023, 2033));
  EXPECT_TRUE(MarkedYears(4).empty());

  ClearMarks();
  policy->Edit();
  policy->FieldByName("LuPersVersEnde").SetValue(Variant::FromDateTime(EncodeDate(2035, 3, 31)));
  policy->Post();
  EXPECT_EQ(MarkedYears(5), Years(2023, 2035));
  ClearMarks();
  policy->Edit();
  policy->Post();
  EXPECT_TRUE(MarkedYears(5).empty());
  policy->MarkTaxYears();
  EXPECT_EQ(MarkedYears(5), Years(2023, 2035));
  // A shortened term leaves the years it no longer covers with premiums to take out.
  ClearMarks();
  policy->Edit();
  policy->FieldByName("LuPersVersEnde").SetValue(Variant::FromDateTime(EncodeDate(2030, 3, 31)));
  policy->Post();
  EXPECT_EQ(MarkedYears(5), Years(2023, 2035));
  policy->Edit();
  policy->FieldByName("LuPersVersEnde").SetValue(Variant::FromDateTime(EncodeDate(2035, 3, 31)));
  policy->Post();

  EXPECT_EQ(policy->FieldByName("LuPersVersEStPersId").AsInteger(), 5);
  EXPECT_DOUBLE_EQ(policy->FieldByName("LuPersVersPauschGrenze").AsFloat(), 1752);
  EXPECT_DOUBLE_EQ(policy->FieldByName("LuPersVersBeitragAkt").AsFloat(), 80);
  EXPECT_EQ(policy->FieldByName("LuPersVersBeitragEnde").AsDateTime(), EncodeDate(2035, 3, 31));
  EXPECT_EQ(policy->GetDescription(), "Allgemeine Leben");
  EXPECT_EQ(policy->GetNumber(), "R-7");
  EXPECT_EQ(policy->GetIntervalName(), "monatlich");
  EXPECT_DOUBLE_EQ(policy->GetContractSum(), 50000);
  EXPECT_DOUBLE_EQ(policy->GetPeriodicPayment(), 80);
  EXPECT_EQ(policy->GetTypeName(), "");
  bool capital = true;
  EXPECT_EQ(policy->GetAssetType(capital), 8);
  EXPECT_FALSE(capital);
  policy->Edit();
  policy->FieldByName("LuPersVersArtId").SetValue(Variant(1));
  policy->Post();
  EXPECT_EQ(policy->GetTypeName(), "Kapitalleben");
  EXPECT_EQ(policy->GetAssetType(capital), 8);
  EXPECT_TRUE(capital);
  LuTaxPositionSet positions;
  policy->GetTaxPositions(positions);
  EXPECT_EQ(positions.count(), 15u);
  EXPECT_TRUE(positions[5] && positions[7] && positions[39] && positions[43] && !positions[4]);
}

}  // namespace
