// Bank deposits against MariaDB with the clock set by each test: the catch-up of savings
// instalments and interest postings, the running balance of the postings, rate periods, the tax
// value, the cash flows, and the cases that must stay sound (a catch-up that changes nothing
// writes nothing, deleted and moved postings re-post from the right balance, a one-off savings
// plan, interest that is no longer positive, a deposit moved to another owner's account, savings
// projected only for the years asked for).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "domain/LuPersBankanlagen.h"
#include "framework/CStatementDefinition.h"
#include "platform/base/Exceptions.h"
#include "tests/domain/TestLaufkontoFixture.h"

namespace {

using Rows = LaufkontoRows;

class DepositFixture : public LaufkontoFixture {
 protected:
  static void SetUpTestSuite() { SetUpSuite("lubank"); }

  void SetUp() override {
    DomainFixture::SetUp();
    if (HasFatalFailure() || IsSkipped()) return;
    Db().Execute(
        "DELETE FROM LuPersBankanlageUmsatz; DELETE FROM LuPersBankanlageKond;"
        "DELETE FROM LuPersBankanlage; DELETE FROM LuPersEStVeranlagung;"
        "DELETE FROM LuEStVeranlagung; DELETE FROM LuBenutzerWVL; DELETE FROM LuPersKto;"
        "DELETE FROM LuPersBez; DELETE FROM LuPerson; DELETE FROM LuParam WHERE LuParamId > 1;"
        "DELETE FROM LuWhrgKurs; DELETE FROM LuWhrg WHERE LuWhrgId > 1;"
        "INSERT INTO LuPerson (LuPersonId, LuPersonName) VALUES (10, 'Huber'), (20, 'Maier');"
        "INSERT INTO LuPersKto (LuPersKtoId, LuPersKtoPersId, LuPersKtoNr, LuPersKtoEroeffnung,"
        " LuPersKtoFremd, LuPersKtoTypId) VALUES (100, 10, 'K-100', '2000-01-01', 0, 3),"
        " (200, 20, 'K-200', '2000-01-01', 0, 3);"
        "UPDATE BsNumberInc SET BsNumberIncValue = 1000 WHERE BsNumberIncName LIKE 'LuPersBank%'"
        " OR BsNumberIncName LIKE '%Veranlagung'");
    ClearTrace();
  }

  // A deposit row: interest quarterly (interval 3) from `zinsdatum`, no savings plan.
  static void AddDeposit(int id, int account, const std::string& zinsdatum,
                         const std::string& extraColumns = "",
                         const std::string& extraValues = "") {
    Db().Execute(
        "INSERT INTO LuPersBankanlage (LuPersBankAnlId, LuPersBankAnlKtoId, LuPersBankAnlWhrg,"
        " LuPersBankAnlGenUmsaetze, LuPersBankAnlZinszhlg, LuPersBankAnlZinsdatum,"
        " LuPersBankAnlZinsTag" +
        extraColumns + ") VALUES (" + std::to_string(id) + ", " + std::to_string(account) +
        ", 1, 0, 3, " + zinsdatum + ", " +
        (zinsdatum == "NULL" ? std::string("NULL") : "DAY(" + zinsdatum + ")") + extraValues + ")");
  }
  static void AddPosting(int id, int deposit, const std::string& date, double amount,
                         double balance, int kind = 2, int zins = 0, int userDef = 1) {
    Db().Execute("INSERT INTO LuPersBankanlageUmsatz VALUES (" + std::to_string(id) + ", " +
                 std::to_string(deposit) + ", '" + date + "', " + std::to_string(amount) + ", " +
                 std::to_string(balance) + ", " + std::to_string(kind) + ", 0, " +
                 std::to_string(zins) + ", " + std::to_string(userDef) + ")");
  }
  static void AddRate(int id, int deposit, const std::string& von, const std::string& bis,
                      double rate) {
    Db().Execute("INSERT INTO LuPersBankanlageKond VALUES (" + std::to_string(id) + ", " +
                 std::to_string(deposit) + ", '" + von + "', " +
                 (bis.empty() ? std::string("NULL") : "'" + bis + "'") + ", " +
                 std::to_string(rate) + ")");
  }

  // The deposit object on one deposit, opened (which catches up).
  static std::unique_ptr<LuPersBankanlage> Open(int id) {
    return OpenHolding<LuPersBankanlage>(id);
  }
  // date, amount, balance, kind, savings, interest, user-defined of the deposit's postings.
  static Rows Postings(int deposit) { return PostingRows(LuBankanlageSpalten(), deposit); }
  // The posting dates, amounts and balances only.
  static Rows Balances(int deposit) { return BalanceRows(LuBankanlageSpalten(), deposit); }
  static std::string Column(int deposit, const std::string& column) {
    return HoldingColumn(LuBankanlageSpalten(), deposit, column);
  }
};

// --- the interest schedule and its amounts -------------------------------------------------------

TEST_F(DepositFixture, QuarterlyInterestOnDay31EndsOnEachMonthEndAndRoundsHalfToEven) {
  SetFixedNow(EncodeDateTime(2024, 1, 15, 10, 0, 0, 0));
  AddDeposit(1, 100, "'2023-03-31'");
  AddPosting(1, 1, "2023-01-01", 1000, 1000);
  AddRate(1, 1, "2023-01-01", "", 3.0);
  auto deposit = Open(1);
  // 2 Jan to 31 Mar are 89 days of 30/360: 7.41666 -> 7.42; then 90 days each on the growing
  // balance: 7.55565 -> 7.56, 7.6123 -> 7.61, 7.66935 -> 7.67.
  EXPECT_EQ(Postings(1), (Rows{{"2023-01-01", "1000.00", "1000.00", "2", "0", "0", "1"},
                               {"2023-03-31", "7.42", "1007.42", "4", "0", "1", "0"},
                               {"2023-06-30", "7.56", "1014.98", "4", "0", "1", "0"},
                               {"2023-09-30", "7.61", "1022.59", "4", "0", "1", "0"},
                               {"2023-12-31", "7.67", "1030.26", "4", "0", "1", "0"}}));
  EXPECT_EQ(Column(1, "LuPersBankAnlZinsdatum"), "2024-03-31");
  // The balance the deposit shows is the one after the new postings.
  EXPECT_DOUBLE_EQ(deposit->GetCurrentValue(), 1030.26);
  EXPECT_DOUBLE_EQ(deposit->GetPaidIn(), 1000);
  EXPECT_DOUBLE_EQ(deposit->GetTaxValue(39, 2023), 7.42 + 7.56 + 7.61 + 7.67);
  EXPECT_DOUBLE_EQ(deposit->GetTaxValue(5, 2023), 0);

  // Opened again the same day: nothing is due, nothing is written.
  ClearTrace();
  Open(1);
  EXPECT_EQ(Writes(), 0) << Trace();
}

TEST_F(DepositFixture, InterestAmountsFollowTheRatesAndTheScheduleCases) {
  struct Case {
    const char* Name;
    const char* Today;
    const char* FirstPosting;
    const char* Zinsdatum;
    int Interval;  // LuIntervallId of the interest interval, 0 none
    std::vector<std::tuple<std::string, std::string, double>> Rates;
    Rows Expected;  // date, amount, balance of the postings after the user's one
    const char* NextInterestDate;
  };
  const Case cases[] = {
      // 4.5 % of 1000.00 for one day is exactly 0.125: half to even gives 0.12.
      {"half to even",
       "2023-03-20",
       "2023-03-14",
       "2023-03-15",
       5,
       {{"2023-01-01", "", 4.5}},
       {{"2023-03-15", "0.12", "1000.12"}},
       "2024-03-15"},
      // Two periods that overlap both apply to the shared days: 1 % for 359 days (9.97222) and
      // 0.5 % for 180 days (2.5).
      {"overlapping rates",
       "2024-01-10",
       "2023-01-01",
       "2023-12-31",
       5,
       {{"2023-01-01", "", 1.0}, {"2023-07-01", "2023-12-31", 0.5}},
       {{"2023-12-31", "12.47", "1012.47"}},
       "2024-12-31"},
      // A rate period that ends before the interest period and one after it: only the days in
      // force count (1 % for 30 days of 2 % ... ).
      {"rate changes within a period",
       "2023-04-10",
       "2023-01-01",
       "2023-03-31",
       3,
       {{"2023-01-01", "2023-01-31", 2.0}, {"2023-02-01", "", 1.0}},
       // 2 Jan to 31 Jan at 2 %: 29 days, 1.61111; February and March at 1 %: 60 days, 1.66667
       {{"2023-03-31", "3.28", "1003.28"}},
       "2023-06-30"},
      // Without an interest interval the interest runs up to the stored date, then the next
      // interest date is the day after the limit.
      {"no interval",
       "2023-04-10",
       "2023-01-01",
       "2023-03-31",
       0,
       {{"2023-01-01", "", 3.6}},
       {{"2023-03-31", "8.90", "1008.90"}},
       "2023-04-11"},
  };
  int id = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    ++id;
    int year = 0, month = 0, day = 0;
    sscanf(c.Today, "%d-%d-%d", &year, &month, &day);
    SetFixedNow(EncodeDateTime(year, month, day, 10, 0, 0, 0));
    AddDeposit(id, 100, std::string("'") + c.Zinsdatum + "'");
    Db().Execute("UPDATE LuPersBankanlage SET LuPersBankAnlZinszhlg = " +
                 (c.Interval > 0 ? std::to_string(c.Interval) : std::string("NULL")) +
                 " WHERE LuPersBankAnlId = " + std::to_string(id));
    AddPosting(100 + id, id, c.FirstPosting, 1000, 1000);
    int rate = 10 * id;
    for (const auto& [von, bis, satz] : c.Rates) AddRate(++rate, id, von, bis, satz);
    Open(id);
    Rows expected{{c.FirstPosting, "1000.00", "1000.00"}};
    expected.insert(expected.end(), c.Expected.begin(), c.Expected.end());
    EXPECT_EQ(Balances(id), expected);
    EXPECT_EQ(Column(id, "LuPersBankAnlZinsdatum"), c.NextInterestDate);
  }
}

TEST_F(DepositFixture, WithoutPostingsOrRatesNoInterestIsPostedAndTheDateStays) {
  SetFixedNow(EncodeDateTime(2024, 1, 15, 10, 0, 0, 0));
  AddDeposit(1, 100, "'2023-03-31'");  // no postings
  AddDeposit(2, 100, "'2023-03-31'");  // a posting, no rate
  AddPosting(1, 2, "2023-01-01", 1000, 1000);
  Open(1);
  Open(2);
  EXPECT_EQ(Balances(1), Rows{});
  EXPECT_EQ(Balances(2), (Rows{{"2023-01-01", "1000.00", "1000.00"}}));
  EXPECT_EQ(Column(2, "LuPersBankAnlZinsdatum"), "2024-03-31");
}

TEST_F(DepositFixture, AUserInterestPostingOnAnInterestDateStaysAndCountsInTheBalance) {
  SetFixedNow(EncodeDateTime(2023, 7, 15, 10, 0, 0, 0));
  AddDeposit(1, 100, "'2023-03-31'");
  AddPosting(1, 1, "2023-01-01", 1000, 1000);
  AddPosting(2, 1, "2023-03-31", 5, 1005, 4, /*zins=*/1, /*userDef=*/1);
  AddRate(1, 1, "2023-01-01", "", 3.0);
  Open(1);
  // 90 days at 3 % on 1005.00: 7.5375 -> 7.54.
  EXPECT_EQ(Postings(1), (Rows{{"2023-01-01", "1000.00", "1000.00", "2", "0", "0", "1"},
                               {"2023-03-31", "5.00", "1005.00", "4", "0", "1", "1"},
                               {"2023-06-30", "7.54", "1012.54", "4", "0", "1", "0"}}));
}

TEST_F(DepositFixture, TaxValueIsTheInterestOfTheYearAtPosition5UpTo2008And39Later) {
  // The deposit in a foreign currency: each posting at the rate of its date.
  Db().Execute(
      "INSERT INTO LuWhrg VALUES (2, 'USD', 1);"
      "INSERT INTO LuWhrgKurs VALUES (1, 2, '2008-01-01', 2.0), (2, 2, '2009-01-01', 3.0)");
  AddDeposit(1, 100, "NULL");
  Db().Execute("UPDATE LuPersBankanlage SET LuPersBankAnlWhrg = 2");
  AddPosting(1, 1, "2008-06-30", 10, 10, 4, 1, 0);
  AddPosting(2, 1, "2008-07-01", 100, 110, 2);
  AddPosting(3, 1, "2008-12-31", 5, 115, 7);
  AddPosting(4, 1, "2009-06-30", 20, 135, 4, 1, 0);
  auto deposit = Open(1);
  struct Case {
    int Position, Year;
    double Expected;
  };
  for (const Case& c : {Case{5, 2008, 30}, Case{39, 2008, 0}, Case{39, 2009, 60}, Case{5, 2009, 0},
                        Case{39, 2010, 0}, Case{6, 2008, 0}}) {
    EXPECT_DOUBLE_EQ(deposit->GetTaxValue(c.Position, c.Year), c.Expected)
        << c.Position << "/" << c.Year;
  }
  LuTaxPositionSet positions;
  deposit->GetTaxPositions(positions);
  EXPECT_EQ(positions.count(), 2u);
  EXPECT_TRUE(positions.test(5) && positions.test(39));
}

TEST_F(DepositFixture, AmountsOfEitherSignAreConvertedAndZeroNeedsNoRate) {
  Db().Execute(
      "INSERT INTO LuWhrg VALUES (2, 'USD', 1), (3, 'CHF', 1);"
      "INSERT INTO LuWhrgKurs VALUES (1, 2, '2020-01-01', 2.0)");
  AddDeposit(1, 100, "NULL");
  AddDeposit(2, 100, "NULL");
  Db().Execute(
      "UPDATE LuPersBankanlage SET LuPersBankAnlWhrg = 2 WHERE LuPersBankAnlId = 1;"
      "UPDATE LuPersBankanlage SET LuPersBankAnlWhrg = 3 WHERE LuPersBankAnlId = 2");
  AddPosting(1, 1, "2023-01-01", -150, -150);
  EXPECT_DOUBLE_EQ(Open(1)->GetCurrentValue(), -300);
  // No posting, no rate: the balance 0 stays 0 without asking for one.
  EXPECT_DOUBLE_EQ(Open(2)->GetCurrentValue(), 0);
}

// --- maturity ------------------------------------------------------------------------------------

// A deposit quarterly on day 31 from 31 March 2023 with 1000.00 from 1 January at 3 %, maturing
// on `faellig` (SQL literal); today is 15 January 2024.
class MaturityFixture : public DepositFixture {
 protected:
  void SetUp() override {
    DepositFixture::SetUp();
    if (HasFatalFailure() || IsSkipped()) return;
    SetOption("PrmEstAutoGen", "1");
    SetFixedNow(EncodeDateTime(2024, 1, 15, 10, 0, 0, 0));
  }
  static void AddMaturingDeposit(int id, const std::string& faellig) {
    AddDeposit(id, 100, "'2023-03-31'", ", LuPersBankAnlFaellig", ", " + faellig);
    AddPosting(10 * id, id, "2023-01-01", 1000, 1000);
    AddRate(10 * id, id, "2023-01-01", "", 3.0);
  }
  // Date and amount of the deposit's interest postings.
  static Rows Interest(int deposit) {
    return Db().Query(
        "SELECT DATE_FORMAT(LuPersBankAnlUmsatzDatum, '%Y-%m-%d'), LuPersBankAnlUmsatzBetrag"
        " FROM LuPersBankanlageUmsatz WHERE LuPersBankAnlUmsatzZins = 1 AND"
        " LuPersBankAnlUmsatzAnlId = " +
        std::to_string(deposit) + " ORDER BY LuPersBankAnlUmsatzDatum");
  }
  static void AddUserPosting(LuPersLaufkontoUmsatz& postings, int deposit, TDateTime date,
                             double amount) {
    postings.Append();
    postings.FieldByName("LuPersBankAnlUmsatzAnlId").SetValue(Variant(deposit));
    postings.FieldByName("LuPersBankAnlUmsatzDatum").SetValue(Variant::FromDateTime(date));
    postings.FieldByName("LuPersBankAnlUmsatzBez").SetValue(Variant(2));
    postings.FieldByName("LuPersBankAnlUmsatzBetrag").SetValue(Variant(amount));
    postings.Post();
  }
};

TEST_F(MaturityFixture, APastMaturityEndsTheLastPeriodOnItAndARecomputeAfterItKeepsThatInterest) {
  AddMaturingDeposit(1, "'2023-05-15'");
  auto deposit = Open(1);
  // The last period runs from 1 April to the maturity (45 days of 30/360 on 1007.42: 3.77783).
  const Rows matured{{"2023-01-01", "1000.00", "1000.00", "2", "0", "0", "1"},
                     {"2023-03-31", "7.42", "1007.42", "4", "0", "1", "0"},
                     {"2023-05-15", "3.78", "1011.20", "4", "0", "1", "0"}};
  EXPECT_EQ(Postings(1), matured);
  EXPECT_EQ(Column(1, "LuPersBankAnlZinsdatum"), "2023-06-30");
  EXPECT_EQ(Marked(10), (Rows{{"2023", "1"}}));

  // The payout after the maturity; then a change to the postings after the maturity asks for
  // the interest to be recomputed from a date after it.
  AddUserPosting(deposit->GetUmsaetze(), 1, EncodeDate(2023, 6, 10), -1011.2);
  deposit->LowerRecalcFromDate(1, EncodeDate(2023, 6, 1));
  Db().Execute("UPDATE LuEStVeranlagung SET LuEStVeranlagungGeaendert = 0");
  ClearTrace();
  deposit->Reopen();
  Rows expected = matured;
  expected.push_back({"2023-06-10", "-1011.20", "0.00", "2", "0", "0", "1"});
  EXPECT_EQ(Postings(1), expected);
  EXPECT_EQ(deposit->RecalcFromDate(1), 0);
  // Nothing before the request changed: the interest at the maturity stays as it was.
  EXPECT_EQ(Writes(), 0) << Trace();
  EXPECT_EQ(Marked(10), (Rows{{"2023", "0"}}));

  // The next day, a new object: nothing due, nothing lost.
  SetFixedNow(EncodeDateTime(2024, 1, 16, 10, 0, 0, 0));
  Open(1);
  EXPECT_EQ(Postings(1), expected);
  EXPECT_EQ(Column(1, "LuPersBankAnlZinsdatum"), "2023-06-30");
}

TEST_F(MaturityFixture, AChangeBeforeAPastMaturityRecomputesTheInterestUpToIt) {
  AddMaturingDeposit(1, "'2023-05-15'");
  auto deposit = Open(1);
  // A deposit on 1 March: both periods are recomputed, the last one still ends on the maturity
  // (1000.00 for 60 days and 1100.00 for 29: 7.65833; 1107.66 for 45 days: 4.15373).
  AddUserPosting(deposit->GetUmsaetze(), 1, EncodeDate(2023, 3, 1), 100);
  deposit->Reopen();
  EXPECT_EQ(Interest(1), (Rows{{"2023-03-31", "7.66"}, {"2023-05-15", "4.15"}}));
  EXPECT_EQ(Balances(1).back(),
            (std::vector<std::optional<std::string>>{{"2023-05-15"}, {"4.15"}, {"1111.81"}}));
  EXPECT_EQ(Column(1, "LuPersBankAnlZinsdatum"), "2023-06-30");
}

TEST_F(MaturityFixture, MovingOrRemovingTheMaturityRecomputesTheScheduleFromTheEarlierDate) {
  struct Case {
    const char* Name;
    const char* Before;  // SQL literal
    TDateTime After;     // 0: removed
    Rows Expected;       // date and amount of the interest postings afterwards
    const char* NextInterestDate;
  };
  // 1007.42 from 1 April: a full quarter 7.55565, then 1014.98 for 90 days 7.61235 and 1022.59
  // for 45 days (1 October to 15 November) 3.83471, or for 90 days to 31 December 7.66943.
  const Case cases[] = {
      {"moved later",
       "'2023-05-15'",
       EncodeDate(2023, 11, 15),
       {{"2023-03-31", "7.42"},
        {"2023-06-30", "7.56"},
        {"2023-09-30", "7.61"},
        {"2023-11-15", "3.83"}},
       "2023-12-31"},
      // An old maturity on a schedule date keeps its posting; the schedule goes on after it.
      {"moved later from a schedule date",
       "'2023-06-30'",
       EncodeDate(2023, 11, 15),
       {{"2023-03-31", "7.42"},
        {"2023-06-30", "7.56"},
        {"2023-09-30", "7.61"},
        {"2023-11-15", "3.83"}},
       "2023-12-31"},
      {"moved earlier",
       "'2023-11-15'",
       EncodeDate(2023, 5, 15),
       {{"2023-03-31", "7.42"}, {"2023-05-15", "3.78"}},
       "2023-06-30"},
      // The next interest date is the first one after the limit, the maturity's being posted.
      {"moved earlier onto a schedule date",
       "'2023-11-15'",
       EncodeDate(2023, 6, 30),
       {{"2023-03-31", "7.42"}, {"2023-06-30", "7.56"}},
       "2023-09-30"},
      {"removed",
       "'2023-05-15'",
       0,
       {{"2023-03-31", "7.42"},
        {"2023-06-30", "7.56"},
        {"2023-09-30", "7.61"},
        {"2023-12-31", "7.67"}},
       "2024-03-31"},
  };
  int id = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    ++id;
    AddMaturingDeposit(id, c.Before);
    auto deposit = Open(id);
    deposit->Edit();
    deposit->FieldByName("LuPersBankAnlFaellig")
        .SetValue(c.After > 0 ? Variant::FromDateTime(c.After) : Variant::Null());
    deposit->Post();
    EXPECT_EQ(Interest(id), c.Expected);
    EXPECT_EQ(Column(id, "LuPersBankAnlZinsdatum"), c.NextInterestDate);
    // Caught up: a new object finds nothing to do.
    ClearTrace();
    Open(id);
    EXPECT_EQ(Writes(), 0) << Trace();
    EXPECT_EQ(Interest(id), c.Expected);
  }
}

TEST_F(MaturityFixture, TheOldMaturityOfOneDepositIsNotTakenForAnother) {
  AddMaturingDeposit(1, "'2023-05-15'");
  AddMaturingDeposit(2, "'2023-05-15'");
  auto deposits = std::make_unique<LuPersBankanlage>();
  deposits->AddAllFieldsToStmt(false);
  deposits->Stmt->AddSort("LuPersBankAnlId");
  deposits->Reopen();
  deposits->Next();
  ASSERT_EQ(deposits->FieldByName("LuPersBankAnlId").AsInteger(), 2);
  const Rows second = Postings(2);
  ASSERT_EQ(Interest(2), (Rows{{"2023-03-31", "7.42"}, {"2023-05-15", "3.78"}}));

  // The first deposit's maturity moves later; the second one, visited next, keeps its own.
  deposits->First();
  deposits->Edit();
  deposits->FieldByName("LuPersBankAnlFaellig")
      .SetValue(Variant::FromDateTime(EncodeDate(2023, 11, 15)));
  deposits->Post();
  ClearTrace();
  deposits->Next();
  EXPECT_EQ(Writes(), 0) << Trace();
  EXPECT_EQ(Postings(2), second);
  EXPECT_EQ(Column(2, "LuPersBankAnlZinsdatum"), "2023-06-30");
  EXPECT_EQ(Interest(1).back(),
            (std::vector<std::optional<std::string>>{{"2023-11-15"}, {"3.83"}}));
}

// --- savings plans -------------------------------------------------------------------------------

TEST_F(DepositFixture, ASavingsTargetStopsTheInstalmentsAndKeepsTheSavingsDate) {
  SetOption("PrmEstAutoGen", "1");
  SetFixedNow(EncodeDateTime(2024, 6, 15, 10, 0, 0, 0));
  AddDeposit(1, 100, "NULL",
             ", LuPersBankAnlSparbetrag, LuPersBankAnlSparIntervall, LuPersBankAnlSpardatum,"
             " LuPersBankAnlSparTag, LuPersBankAnlZielsumme",
             ", 300, 2, '2024-03-01', 1, 1000");
  Db().Execute("UPDATE LuPersBankanlage SET LuPersBankAnlGenUmsaetze = 1");
  AddPosting(1, 1, "2024-01-10", 100, 100);
  Open(1);
  // The third instalment reaches the target exactly and is posted; the fourth would pass it.
  EXPECT_EQ(Postings(1), (Rows{{"2024-01-10", "100.00", "100.00", "2", "0", "0", "1"},
                               {"2024-03-01", "300.00", "400.00", "1", "1", "0", "0"},
                               {"2024-04-01", "300.00", "700.00", "1", "1", "0", "0"},
                               {"2024-05-01", "300.00", "1000.00", "1", "1", "0", "0"}}));
  EXPECT_EQ(Column(1, "LuPersBankAnlSpardatum"), "2024-06-01");
  EXPECT_EQ(Marked(10), (Rows{{"2024", "1"}}));

  // Every later catch-up tries the instalment again, cancels it and writes nothing.
  Db().Execute("UPDATE LuEStVeranlagung SET LuEStVeranlagungGeaendert = 0");
  SetFixedNow(EncodeDateTime(2024, 7, 20, 10, 0, 0, 0));
  ClearTrace();
  Open(1);
  EXPECT_EQ(Writes(), 0) << Trace();
  EXPECT_EQ(Marked(10), (Rows{{"2024", "0"}}));
  EXPECT_EQ(Column(1, "LuPersBankAnlSpardatum"), "2024-06-01");

  // A withdrawal makes room: the instalment is posted.
  AddPosting(2, 1, "2024-05-15", -500, 500);
  Open(1);
  EXPECT_EQ(Balances(1).back(),
            (std::vector<std::optional<std::string>>{{"2024-06-01"}, {"300.00"}, {"800.00"}}));
  EXPECT_EQ(Column(1, "LuPersBankAnlSpardatum"), "2024-07-01");
}

TEST_F(DepositFixture, ADepositStuckAtItsTargetWithInterestAfterTheStuckDateComesToRest) {
  SetOption("PrmEstAutoGen", "1");
  SetFixedNow(EncodeDateTime(2024, 7, 15, 10, 0, 0, 0));
  AddDeposit(1, 100, "'2024-03-31'",
             ", LuPersBankAnlSparbetrag, LuPersBankAnlSparIntervall, LuPersBankAnlSpardatum,"
             " LuPersBankAnlSparTag, LuPersBankAnlZielsumme",
             ", 300, 2, '2024-03-01', 1, 1000");
  Db().Execute("UPDATE LuPersBankanlage SET LuPersBankAnlGenUmsaetze = 1");
  AddPosting(1, 1, "2024-01-10", 100, 100);
  AddRate(1, 1, "2024-01-01", "", 2.0);
  Open(1);
  const Rows first = Postings(1);
  ASSERT_EQ(first.size(), 6u);  // the user's, three instalments, two interest postings
  EXPECT_EQ(first[5][0], "2024-06-30");
  EXPECT_EQ(first[5][5], "1");
  EXPECT_EQ(Column(1, "LuPersBankAnlSpardatum"), "2024-06-01");
  EXPECT_EQ(Column(1, "LuPersBankAnlZinsdatum"), "2024-09-30");

  // The next days: the stuck instalment is tried and cancelled, no interest is due. Nothing is
  // written and no assessment marked again.
  Db().Execute("UPDATE LuEStVeranlagung SET LuEStVeranlagungGeaendert = 0");
  for (int day : {16, 17, 30}) {
    SetFixedNow(EncodeDateTime(2024, 7, day, 10, 0, 0, 0));
    ClearTrace();
    Open(1);
    EXPECT_EQ(Writes(), 0) << day << Trace();
  }
  EXPECT_EQ(Postings(1), first);
  EXPECT_EQ(Marked(10), (Rows{{"2024", "0"}}));
}

TEST_F(DepositFixture, AOneOffSavingsPlanMakesOneInstalmentAndClearsTheSavingsDate) {
  SetFixedNow(EncodeDateTime(2024, 6, 1, 10, 0, 0, 0));
  AddDeposit(1, 100, "NULL",
             ", LuPersBankAnlSparbetrag, LuPersBankAnlSparIntervall, LuPersBankAnlSpardatum,"
             " LuPersBankAnlSparTag",
             ", 500, 1, '2024-02-01', 1");
  Db().Execute("UPDATE LuPersBankanlage SET LuPersBankAnlGenUmsaetze = 1");
  Open(1);
  SetFixedNow(EncodeDateTime(2024, 6, 2, 10, 0, 0, 0));
  Open(1);
  EXPECT_EQ(Balances(1), (Rows{{"2024-02-01", "500.00", "500.00"}}));
  EXPECT_EQ(Column(1, "LuPersBankAnlSpardatum"), "NULL");
}

// --- postings ------------------------------------------------------------------------------------

TEST_F(DepositFixture, AUserPostingBetweenGeneratedOnesRepostsTheFollowingRows) {
  SetFixedNow(EncodeDateTime(2024, 6, 1, 10, 0, 0, 0));
  AddDeposit(1, 100, "NULL");
  AddPosting(1, 1, "2024-03-01", 100, 100, 1, 0, 0);
  AddPosting(2, 1, "2024-04-01", 50, 150, 1, 0, 0);
  auto deposit = Open(1);
  LuPersLaufkontoUmsatz& postings = deposit->GetUmsaetze();
  postings.Append();
  postings.FieldByName("LuPersBankAnlUmsatzAnlId").SetValue(Variant(1));
  postings.FieldByName("LuPersBankAnlUmsatzDatum")
      .SetValue(Variant::FromDateTime(EncodeDate(2024, 3, 15)));
  postings.FieldByName("LuPersBankAnlUmsatzBez").SetValue(Variant(2));
  postings.FieldByName("LuPersBankAnlUmsatzBetrag").SetValue(Variant(20.0));
  postings.Post();
  EXPECT_EQ(Postings(1), (Rows{{"2024-03-01", "100.00", "100.00", "1", "0", "0", "0"},
                               {"2024-03-15", "20.00", "120.00", "2", "0", "0", "1"},
                               {"2024-04-01", "50.00", "170.00", "1", "0", "0", "0"}}));
  EXPECT_EQ(deposit->RecalcFromDate(1), EncodeDate(2024, 3, 15));

  // Posting a generated row unchanged leaves it generated and re-posts nothing.
  ClearTrace();
  ASSERT_TRUE(postings.Locate("LuPersBankAnlUmsatzId", Variant(1)));
  postings.Edit();
  postings.Post();
  EXPECT_EQ(Writes(), 0) << Trace();
  EXPECT_EQ(Postings(1)[0][6], "0");

  // A user change of a generated amount makes it user-defined and re-posts up to the next user
  // row (the 15 March row keeps its balance).
  ASSERT_TRUE(postings.Locate("LuPersBankAnlUmsatzId", Variant(1)));
  postings.Edit();
  postings.FieldByName("LuPersBankAnlUmsatzBetrag").SetValue(Variant(110.0));
  postings.Post();
  EXPECT_EQ(Balances(1), (Rows{{"2024-03-01", "110.00", "110.00"},
                               {"2024-03-15", "20.00", "120.00"},
                               {"2024-04-01", "50.00", "170.00"}}));
  EXPECT_EQ(Postings(1)[0][6], "1");
}

TEST_F(DepositFixture, InsideATransactionTheFollowingRowsAreRepostedAtTheCommit) {
  AddDeposit(1, 100, "NULL");
  AddPosting(1, 1, "2024-03-01", 100, 100, 1, 0, 0);
  AddPosting(2, 1, "2024-04-01", 50, 150, 1, 0, 0);
  LuPersBankanlageUmsatz postings;
  postings.AddAllFieldsToStmt(false);
  postings.Stmt->SetLiteral("Val_Anl", Variant(1));
  postings.Stmt->AddCondition("LuPersBankAnlUmsatzAnlId", "=", "Val_Anl");
  postings.Reopen();
  postings.StartTransaction();
  postings.Append();
  postings.FieldByName("LuPersBankAnlUmsatzAnlId").SetValue(Variant(1));
  postings.FieldByName("LuPersBankAnlUmsatzDatum")
      .SetValue(Variant::FromDateTime(EncodeDate(2024, 3, 15)));
  postings.FieldByName("LuPersBankAnlUmsatzBetrag").SetValue(Variant(20.0));
  postings.Post();
  // The rows of the object are re-posted at once, the database waits for the commit.
  EXPECT_EQ(postings.FieldByName("LuPersBankAnlUmsatzDatum").AsDateTime(), EncodeDate(2024, 3, 15));
  EXPECT_EQ(Balances(1),
            (Rows{{"2024-03-01", "100.00", "100.00"}, {"2024-04-01", "50.00", "150.00"}}));
  postings.Commit();
  EXPECT_EQ(Balances(1), (Rows{{"2024-03-01", "100.00", "100.00"},
                               {"2024-03-15", "20.00", "120.00"},
                               {"2024-04-01", "50.00", "170.00"}}));
}

TEST_F(DepositFixture, DeletingAPostingRepostsTheFollowingRowsFromTheBalanceBeforeIt) {
  SetFixedNow(EncodeDateTime(2024, 6, 1, 10, 0, 0, 0));
  AddDeposit(1, 100, "NULL");
  AddPosting(1, 1, "2024-01-10", 100, 100);
  AddPosting(2, 1, "2024-02-01", 300, 400, 1, 0, 0);
  AddPosting(3, 1, "2024-03-01", 300, 700, 1, 0, 0);
  AddPosting(4, 1, "2024-03-01", 300, 1000, 1, 0, 0);
  // A postings object of its own, outside any transaction.
  LuPersBankanlageUmsatz postings;
  postings.AddAllFieldsToStmt(false);
  postings.Stmt->SetLiteral("Val_Anl", Variant(1));
  postings.Stmt->AddCondition("LuPersBankAnlUmsatzAnlId", "=", "Val_Anl");
  postings.Reopen();
  ASSERT_TRUE(postings.Locate("LuPersBankAnlUmsatzId", Variant(3)));
  postings.Delete();
  EXPECT_EQ(Balances(1), (Rows{{"2024-01-10", "100.00", "100.00"},
                               {"2024-02-01", "300.00", "400.00"},
                               {"2024-03-01", "300.00", "700.00"}}));
  ASSERT_TRUE(postings.Locate("LuPersBankAnlUmsatzId", Variant(2)));
  postings.Delete();
  EXPECT_EQ(Balances(1),
            (Rows{{"2024-01-10", "100.00", "100.00"}, {"2024-03-01", "300.00", "400.00"}}));
}

TEST_F(DepositFixture, MovingAPostingToAnotherDateRepostsFromTheEarlierDateAndMarksBothYears) {
  SetOption("PrmEstAutoGen", "1");
  SetFixedNow(EncodeDateTime(2024, 6, 1, 10, 0, 0, 0));
  AddDeposit(1, 100, "NULL");
  AddPosting(1, 1, "2023-11-10", 100, 100);
  AddPosting(2, 1, "2023-12-01", 300, 400, 1, 0, 0);
  AddPosting(3, 1, "2024-01-01", 300, 700, 1, 0, 0);
  AddPosting(4, 1, "2024-03-01", 300, 1000, 1, 0, 0);
  auto deposit = Open(1);
  LuPersLaufkontoUmsatz& postings = deposit->GetUmsaetze();
  ASSERT_TRUE(postings.Locate("LuPersBankAnlUmsatzId", Variant(2)));
  postings.Edit();
  postings.FieldByName("LuPersBankAnlUmsatzDatum")
      .SetValue(Variant::FromDateTime(EncodeDate(2024, 2, 1)));
  postings.Post();
  EXPECT_EQ(Postings(1), (Rows{{"2023-11-10", "100.00", "100.00", "2", "0", "0", "1"},
                               {"2024-01-01", "300.00", "400.00", "1", "0", "0", "0"},
                               {"2024-02-01", "300.00", "700.00", "1", "0", "0", "1"},
                               {"2024-03-01", "300.00", "1000.00", "1", "0", "0", "0"}}));
  EXPECT_EQ(deposit->RecalcFromDate(1), EncodeDate(2023, 12, 1));
  EXPECT_EQ(Marked(10), (Rows{{"2023", "1"}, {"2024", "1"}}));

  // Back to an earlier date than before.
  ASSERT_TRUE(postings.Locate("LuPersBankAnlUmsatzId", Variant(2)));
  postings.Edit();
  postings.FieldByName("LuPersBankAnlUmsatzDatum")
      .SetValue(Variant::FromDateTime(EncodeDate(2023, 11, 1)));
  postings.Post();
  EXPECT_EQ(Balances(1), (Rows{{"2023-11-01", "300.00", "300.00"},
                               {"2023-11-10", "100.00", "100.00"},
                               {"2024-01-01", "300.00", "400.00"},
                               {"2024-03-01", "300.00", "1000.00"}}));

  // A new posting whose amount is typed before its date gets its balance all the same.
  postings.Append();
  postings.FieldByName("LuPersBankAnlUmsatzBetrag").SetValue(Variant(50.0));
  postings.FieldByName("LuPersBankAnlUmsatzAnlId").SetValue(Variant(1));
  postings.FieldByName("LuPersBankAnlUmsatzDatum")
      .SetValue(Variant::FromDateTime(EncodeDate(2024, 4, 1)));
  postings.Post();
  EXPECT_EQ(Balances(1).back(),
            (std::vector<std::optional<std::string>>{{"2024-04-01"}, {"50.00"}, {"1050.00"}}));
}

TEST_F(DepositFixture, InterestThatIsNoLongerPositiveDeletesTheGeneratedRowAndMarksItsYear) {
  SetOption("PrmEstAutoGen", "1");
  SetFixedNow(EncodeDateTime(2024, 6, 1, 10, 0, 0, 0));
  AddDeposit(1, 100, "'2024-12-31'");
  Db().Execute("UPDATE LuPersBankanlage SET LuPersBankAnlZinszhlg = 5");
  AddPosting(1, 1, "2023-01-01", 1000, 1000);
  AddPosting(2, 1, "2023-12-31", 30, 1030, 4, 1, 0);
  AddPosting(3, 1, "2024-01-05", 10, 1040, 1, 0, 0);
  AddRate(1, 1, "2023-01-01", "", 3.0);
  auto deposit = Open(1);
  // The user empties the account from its first day on: its interest goes.
  LuPersLaufkontoUmsatz& postings = deposit->GetUmsaetze();
  ASSERT_TRUE(postings.Locate("LuPersBankAnlUmsatzId", Variant(1)));
  postings.Edit();
  postings.FieldByName("LuPersBankAnlUmsatzBetrag").SetValue(Variant(0.0));
  postings.Post();
  EXPECT_EQ(Balances(1), (Rows{{"2023-01-01", "0.00", "0.00"},
                               {"2023-12-31", "30.00", "30.00"},
                               {"2024-01-05", "10.00", "40.00"}}));
  Db().Execute("UPDATE LuEStVeranlagung SET LuEStVeranlagungGeaendert = 0");
  deposit->Reopen();
  EXPECT_EQ(Balances(1), (Rows{{"2023-01-01", "0.00", "0.00"}, {"2024-01-05", "10.00", "10.00"}}));
  EXPECT_EQ(Marked(10), (Rows{{"2023", "1"}, {"2024", "0"}}));
}

TEST_F(DepositFixture, MovingADepositToAnotherOwnersAccountMarksBothOwners) {
  SetOption("PrmEstAutoGen", "1");
  AddDeposit(1, 100, "NULL");
  AddPosting(1, 1, "2022-05-01", 100, 100);
  auto deposit = Open(1);
  deposit->Edit();
  deposit->FieldByName("LuPersBankAnlKtoId").SetValue(Variant(200));
  deposit->Post();
  EXPECT_EQ(Marked(10), (Rows{{"2022", "1"}}));
  EXPECT_EQ(Marked(20), (Rows{{"2022", "1"}}));
}

// A rate changed in the past: the interest from the start of its period on is generated anew
// and its years are marked, with the period's row, whether the period is changed through a rate
// object of its own (in its own server transaction or a client-side one) or through the
// deposit's own rates. 10,000.00 from 1 January 2009, quarterly (89 days, then 90): at 3 %
// 74.17 (74.1667), 75.56 (10,074.17 x 0.75 %), 76.12, 76.69; at 5 % 123.61 (123.6111), 126.55
// (10,123.61 x 1.25 % = 126.5451), 128.13, 129.73.
TEST_F(DepositFixture, AChangedRateGeneratesTheInterestAnewFromItsStartAndMarksItsYears) {
  SetOption("PrmEstAutoGen", "1");
  SetFixedNow(EncodeDateTime(2010, 1, 15, 10, 0, 0, 0));
  enum class Path { kOwnObject, kOwnObjectInATransaction, kTheDepositsRates };
  for (Path path : {Path::kOwnObject, Path::kOwnObjectInATransaction, Path::kTheDepositsRates}) {
    SCOPED_TRACE(static_cast<int>(path));
    Db().Execute(
        "DELETE FROM LuPersBankanlageUmsatz; DELETE FROM LuPersBankanlageKond;"
        "DELETE FROM LuPersBankanlage; DELETE FROM LuPersEStVeranlagung;"
        "DELETE FROM LuEStVeranlagung");
    AddDeposit(1, 100, "'2009-03-31'");
    AddPosting(1, 1, "2009-01-01", 10000, 10000);
    AddRate(1, 1, "2009-01-01", "", 3);
    std::unique_ptr<LuPersBankanlage> deposit = Open(1);
    EXPECT_EQ(Balances(1), (Rows{{"2009-01-01", "10000.00", "10000.00"},
                                 {"2009-03-31", "74.17", "10074.17"},
                                 {"2009-06-30", "75.56", "10149.73"},
                                 {"2009-09-30", "76.12", "10225.85"},
                                 {"2009-12-31", "76.69", "10302.54"}}));
    Db().Execute("UPDATE LuEStVeranlagung SET LuEStVeranlagungGeaendert = 0");
    if (path == Path::kTheDepositsRates) {
      CDbTable& rates = deposit->GetKond();
      rates.Edit();
      rates.FieldByName("LuPersBankAnlKondSatz").SetValue(Variant(5.0));
      rates.Post();
    } else {
      auto rates = std::make_unique<LuPersBankanlageKond>();
      rates->AddAllFieldsToStmt(false);
      rates->Reopen();
      const bool transaction = path == Path::kOwnObjectInATransaction;
      if (transaction) rates->StartTransaction();
      rates->Edit();
      rates->FieldByName("LuPersBankAnlKondSatz").SetValue(Variant(5.0));
      rates->Post();
      if (transaction) {
        EXPECT_EQ(Balances(1).at(1).at(1), "74.17");
        EXPECT_EQ(Marked(10), (Rows{{"2009", "0"}}));
        rates->Commit();
      }
    }
    EXPECT_EQ(Balances(1), (Rows{{"2009-01-01", "10000.00", "10000.00"},
                                 {"2009-03-31", "123.61", "10123.61"},
                                 {"2009-06-30", "126.55", "10250.16"},
                                 {"2009-09-30", "128.13", "10378.29"},
                                 {"2009-12-31", "129.73", "10508.02"}}));
    EXPECT_EQ(Marked(10), (Rows{{"2009", "1"}}));
  }
  // A period added from 1 July (1 % more): the third quarter at 6 %, 10,250.16 x 1.5 % =
  // 153.7524. Then the first one deleted: 1 % from July only, 25.00 and 10,025.00 x 0.25 % =
  // 25.0625; the first half year has no interest, and its generated rows go.
  auto rates = std::make_unique<LuPersBankanlageKond>();
  rates->AddAllFieldsToStmt(false);
  rates->Reopen();
  rates->Append();
  rates->FieldByName("LuPersBankAnlKondAnlId").SetValue(Variant(1));
  rates->FieldByName("LuPersBankAnlKondVon")
      .SetValue(Variant::FromDateTime(EncodeDate(2009, 7, 1)));
  rates->FieldByName("LuPersBankAnlKondSatz").SetValue(Variant(1.0));
  rates->Post();
  EXPECT_EQ(Balances(1).at(3), (Rows::value_type{"2009-09-30", "153.75", "10403.91"}));
  ASSERT_TRUE(rates->Locate("LuPersBankAnlKondId", Variant(1)));
  Db().Execute("UPDATE LuEStVeranlagung SET LuEStVeranlagungGeaendert = 0");
  rates->Delete();
  EXPECT_EQ(Balances(1), (Rows{{"2009-01-01", "10000.00", "10000.00"},
                               {"2009-09-30", "25.00", "10025.00"},
                               {"2009-12-31", "25.06", "10050.06"}}));
  EXPECT_EQ(Marked(10), (Rows{{"2009", "1"}}));
}

TEST_F(DepositFixture, InsideAClientTransactionTheMarksWaitForTheCommitAndLandWithTheRows) {
  SetOption("PrmEstAutoGen", "1");
  // A postings object of its own, or the deposit's own postings, or the account, each in a
  // client-side transaction of its own: the deposit whose years are marked is not in it.
  struct Case {
    const char* Name;
    std::function<std::unique_ptr<CDbTable>()> Open;
    std::function<void(CDbTable&)> Change;
    const char* RowStatement;  // the change's own statement, sent at the commit
    Rows Marked10;
    Rows Marked20;
  };
  const auto ownPostings = [] {
    auto postings = std::make_unique<LuPersBankanlageUmsatz>();
    postings->AddAllFieldsToStmt(false);
    postings->Stmt->SetLiteral("Val_Anl", Variant(1));
    postings->Stmt->AddCondition("LuPersBankAnlUmsatzAnlId", "=", "Val_Anl");
    postings->Reopen();
    return std::unique_ptr<CDbTable>(std::move(postings));
  };
  std::unique_ptr<LuPersBankanlage> deposit;
  const auto newPosting = [](CDbTable& postings) {
    postings.Append();
    postings.FieldByName("LuPersBankAnlUmsatzAnlId").SetValue(Variant(1));
    postings.FieldByName("LuPersBankAnlUmsatzDatum")
        .SetValue(Variant::FromDateTime(EncodeDate(2024, 3, 1)));
    postings.FieldByName("LuPersBankAnlUmsatzBetrag").SetValue(Variant(20.0));
    postings.Post();
  };
  const std::vector<Case> cases = {
      {"new posting", ownPostings, newPosting, "INSERT INTO LuPersBankanlageUmsatz",
       Rows{{"2024", "1"}}, Rows{}},
      {"posting moved to another year", ownPostings,
       [](CDbTable& postings) {
         ASSERT_TRUE(postings.Locate("LuPersBankAnlUmsatzId", Variant(1)));
         postings.Edit();
         postings.FieldByName("LuPersBankAnlUmsatzDatum")
             .SetValue(Variant::FromDateTime(EncodeDate(2024, 1, 15)));
         postings.Post();
       },
       "UPDATE LuPersBankanlageUmsatz", Rows{{"2023", "1"}, {"2024", "1"}}, Rows{}},
      {"posting deleted", ownPostings,
       [](CDbTable& postings) {
         ASSERT_TRUE(postings.Locate("LuPersBankAnlUmsatzId", Variant(1)));
         postings.Delete();
       },
       // The 2024 posting after it is re-posted with a new balance.
       "DELETE FROM LuPersBankanlageUmsatz", Rows{{"2023", "1"}, {"2024", "1"}}, Rows{}},
      {"new posting of the deposit's own postings",
       [&deposit] {
         deposit = Open(1);
         return std::unique_ptr<CDbTable>();
       },
       [&deposit, &newPosting](CDbTable&) {
         LuPersLaufkontoUmsatz& postings = deposit->GetUmsaetze();
         postings.StartTransaction();
         newPosting(postings);
       },
       "INSERT INTO LuPersBankanlageUmsatz", Rows{{"2024", "1"}}, Rows{}},
      {"account to another owner",
       [] {
         auto accounts = std::make_unique<LuPersBankanlageKto>();
         accounts->AddAllFieldsToStmt(false);
         accounts->Reopen();
         return std::unique_ptr<CDbTable>(std::move(accounts));
       },
       [](CDbTable& accounts) {
         ASSERT_TRUE(accounts.Locate("LuPersKtoId", Variant(100)));
         accounts.Edit();
         accounts.FieldByName("LuPersKtoPersId").SetValue(Variant(20));
         accounts.Post();
       },
       "UPDATE LuPersKto", Rows{{"2023", "1"}, {"2024", "1"}}, Rows{{"2023", "1"}, {"2024", "1"}}},
  };
  const auto changeWrites = [](const Case& c) {
    const std::string trace = Trace();
    int writes = CountOccurrences(c.RowStatement, trace);
    for (const char* mark : {"INSERT INTO LuEStVeranlagung(", "UPDATE LuEStVeranlagung ",
                             "INSERT INTO LuPersEStVeranlagung("}) {
      writes += CountOccurrences(mark, trace);
    }
    return writes;
  };
  for (const Case& c : cases) {
    for (bool commit : {false, true}) {
      SCOPED_TRACE(std::string(c.Name) + (commit ? ", committed" : ", rolled back"));
      Db().Execute(
          "DELETE FROM LuPersBankanlageUmsatz; DELETE FROM LuPersBankanlage;"
          " DELETE FROM LuPersEStVeranlagung; DELETE FROM LuEStVeranlagung;"
          " UPDATE LuPersKto SET LuPersKtoPersId = 10 WHERE LuPersKtoId = 100");
      AddDeposit(1, 100, "NULL");
      AddPosting(1, 1, "2023-05-01", 100, 100);
      AddPosting(2, 1, "2024-02-01", 50, 150, 1, 0, 0);
      const Rows rowsBefore = Postings(1);
      const std::string ownerBefore =
          Db().Scalar("SELECT LuPersKtoPersId FROM LuPersKto WHERE LuPersKtoId = 100").value_or("");
      std::unique_ptr<CDbTable> table = c.Open();
      CDbTable& inTransaction = table ? *table : deposit->GetUmsaetze();
      if (table) table->StartTransaction();
      ClearTrace();
      c.Change(inTransaction);
      ASSERT_TRUE(inTransaction.InTransaction);
      // Nothing reaches the server before the commit: neither the row nor its marks (a key
      // taken from its counter is no change of the holding).
      EXPECT_EQ(changeWrites(c), 0) << Trace();
      EXPECT_EQ(Marked(10), Rows{});
      EXPECT_EQ(Marked(20), Rows{});
      if (!commit) {
        inTransaction.Rollback();
        EXPECT_EQ(changeWrites(c), 0) << Trace();
        EXPECT_EQ(Marked(10), Rows{});
        EXPECT_EQ(Postings(1), rowsBefore);
      } else {
        inTransaction.Commit();
        EXPECT_EQ(Marked(10), c.Marked10);
        EXPECT_EQ(Marked(20), c.Marked20);
        const bool rowsChanged =
            Postings(1) != rowsBefore ||
            Db().Scalar("SELECT LuPersKtoPersId FROM LuPersKto WHERE LuPersKtoId = 100")
                    .value_or("") != ownerBefore;
        EXPECT_TRUE(rowsChanged);
        // One server transaction: the change's row first, the marks just before its COMMIT.
        const std::string trace = Trace();
        const size_t row = trace.find(c.RowStatement);
        const size_t marks = trace.find("INSERT INTO LuEStVeranlagung(");
        ASSERT_NE(row, std::string::npos) << trace;
        ASSERT_NE(marks, std::string::npos) << trace;
        EXPECT_LT(row, marks);
      }
      deposit.reset();
    }
  }
}

TEST_F(DepositFixture, OpeningForAPersonReadsThatPersonsDepositsOnly) {
  AddDeposit(1, 100, "NULL");
  AddDeposit(2, 200, "NULL");
  AddRate(1, 1, "2020-01-01", "2024-05-31", 1.5);
  AddRate(2, 1, "2024-06-01", "", 2.25);
  LuPersBankanlage deposits;
  deposits.AddAllFieldsToStmt(true);
  ClearTrace();
  deposits.OpenForPerson(20, false);
  EXPECT_EQ(deposits.OpenedPersonId(), 20);
  ASSERT_EQ(deposits.RecordCount(), 1);
  EXPECT_EQ(deposits.FieldByName("LuPersBankAnlId").AsInteger(), 2);
  EXPECT_NE(Trace().find("FROM LuPersBankanlage LuPersBankanlage\r\nWHERE  EXISTS \r\n(SELECT "
                         "t1a.LuPersKtoId as LuPersKtoId,t1a.LuPersKtoPersId as "
                         "LuPersKtoPersId,t1a.LuPersKtoTypId as LuPersKtoTypId \r\nFROM LuPersKto "
                         "t1a\r\nWHERE   t1a.LuPersKtoId=LuPersBankanlage.LuPersBankAnlKtoId AND "
                         "t1a.LuPersKtoPersId = 20 AND t1a.LuPersKtoTypId = 3\r\n)\r\n"),
            std::string::npos)
      << Trace();
  deposits.OpenForPerson(10, false);
  ASSERT_EQ(deposits.RecordCount(), 1);
  EXPECT_EQ(deposits.FieldByName("LuPersBankAnlId").AsInteger(), 1);
  // The rate in force today (1 June 2024).
  EXPECT_DOUBLE_EQ(deposits.GetInterestRate(), 2.25);
  EXPECT_EQ(deposits.GetNumber(), "K-100");
  EXPECT_EQ(deposits.GetPersonId(), 10);
  bool capital = false;
  EXPECT_EQ(deposits.GetAssetType(capital), 4);
  EXPECT_TRUE(capital);
}

TEST_F(DepositFixture, RatesAreKeptBetween0And100) {
  LuPersBankanlageKond rates;
  rates.AddAllFieldsToStmt(false);
  rates.Reopen();
  rates.Append();
  TField& satz = rates.FieldByName("LuPersBankAnlKondSatz");
  EXPECT_THROW(satz.SetValue(Variant(150.0)), EAbort);
  EXPECT_DOUBLE_EQ(satz.AsFloat(), 100);
  EXPECT_THROW(satz.SetValue(Variant(-1.0)), EAbort);
  EXPECT_DOUBLE_EQ(satz.AsFloat(), 0);
  satz.SetValue(Variant(2.5));
  EXPECT_DOUBLE_EQ(satz.AsFloat(), 2.5);
  satz.SetValue(Variant::Null());
  EXPECT_TRUE(satz.IsNull());
  rates.Cancel();
}

// --- cash flows ----------------------------------------------------------------------------------

TEST_F(DepositFixture, CashFlowCodesTakeThePostingsOfTheirKindsAndYears) {
  AddDeposit(1, 100, "NULL");
  AddDeposit(2, 100, "NULL");
  AddPosting(1, 1, "2023-05-05", 7, 7, 3);
  AddPosting(2, 1, "2023-06-30", 5, 12, 7);
  AddPosting(3, 1, "2023-12-31", 10, 22, 4);
  AddPosting(4, 1, "2024-01-10", 100, 122, 1);
  AddPosting(5, 1, "2024-02-10", 50, 172, 5);
  AddPosting(6, 1, "2024-03-10", -30, 142, 2);
  AddPosting(7, 1, "2024-03-31", 3, 145, 4);
  AddPosting(8, 1, "2024-04-10", -20, 125, 6);
  AddPosting(9, 2, "2024-05-10", 1000, 1000, 1);
  auto deposits = std::make_unique<LuPersBankanlage>();
  deposits->AddAllFieldsToStmt(false);
  deposits->Stmt->AddSort("LuPersBankAnlId");
  deposits->Reopen();
  struct Case {
    int Year, Code;
    bool Plan, CurrentOnly;
    double Expected;
    size_t Rows;
  };
  // Today is 1 June 2024: codes 5 and 14 report 2023, the last year that is over.
  const Case cases[] = {
      {2024, 12, false, true, -150, 2}, {2024, 12, false, false, -1150, 3},
      {2024, 8, false, true, 50, 2},    {2024, 5, true, true, 15, 2},
      {2024, 14, true, true, 7, 1},     {2023, 5, true, true, 15, 2},
      {2024, 12, true, false, 0, 0},    {2024, 8, true, true, 0, 0},
      {2024, 5, false, true, 0, 0},     {2024, 14, false, true, 0, 0},
      {2024, 99, true, true, 0, 0},     {2024, 1, false, true, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.Year) + "/" + std::to_string(c.Code) + "/" +
                 std::to_string(c.Plan) + "/" + std::to_string(c.CurrentOnly));
    ASSERT_TRUE(deposits->Locate("LuPersBankAnlId", Variant(1)));
    EXPECT_DOUBLE_EQ(deposits->GetLQAmount(c.Year, c.Code, c.Plan, c.CurrentOnly), c.Expected);
    EXPECT_EQ(Flows(deposits->GetLQTable()).size(), c.Rows);
    // The object stays on the row it was on.
    EXPECT_EQ(deposits->FieldByName("LuPersBankAnlId").AsInteger(), 1);
  }
  // On 31 December the year's own interest counts.
  SetFixedNow(EncodeDateTime(2024, 12, 31, 10, 0, 0, 0));
  EXPECT_DOUBLE_EQ(deposits->GetLQAmount(2024, 5, true, true), 3);
  EXPECT_EQ(Flows(deposits->GetLQTable()), (Rows{{"2024-03-31", "3.00"}}));
  // The list of a year range leaves out the interest kinds.
  EXPECT_EQ(Flows(deposits->GetLQList(2023, 2024, true)), (Rows{{"2023-05-05", "7.00"},
                                                                {"2024-01-10", "100.00"},
                                                                {"2024-02-10", "50.00"},
                                                                {"2024-03-10", "-30.00"},
                                                                {"2024-04-10", "-20.00"}}));
  EXPECT_EQ(Flows(deposits->GetLQIncomeExpenseList(2023, 2024)), Rows{});
}

TEST_F(DepositFixture, ASavingsPlanProjectsItsFutureInstalments) {
  Db().Execute("INSERT INTO LuIntervall VALUES (9, 'ohne Monate', 0)");
  struct Case {
    const char* Name;
    int Interval;
    int Day;
    const char* Spardatum;
    const char* Target;
    std::vector<std::tuple<std::string, double, double>> Postings;  // date, amount, balance
    int YearFrom, YearTo;
    Rows Expected;
  };
  auto monthly = [](int year, int day, int from, int to) {
    Rows rows;
    for (int month = from; month <= to; ++month) {
      char text[16];
      std::snprintf(text, sizeof text, "%04d-%02d-%02d", year, month,
                    std::min(day, DaysInAMonth(year, month)));
      rows.push_back({std::string(text), std::string("100.00")});
    }
    return rows;
  };
  const Case cases[] = {
      {"a plan on day 31 from 30 April",
       2,
       31,
       "2024-04-30",
       "NULL",
       {},
       2024,
       2024,
       monthly(2024, 31, 4, 12)},
      {"the target reached by the first instalment",
       2,
       15,
       "2024-06-15",
       "1000",
       {{"2024-05-15", 900, 900}},
       2024,
       2024,
       {{"2024-05-15", "900.00"}, {"2024-06-15", "100.00"}}},
      // The plan started long before: only the years asked for are listed.
      {"only the years asked for",
       2,
       15,
       "2008-02-15",
       "NULL",
       {{"2008-01-15", 1500, 1500}},
       2010,
       2010,
       monthly(2010, 15, 1, 12)},
      // ... and the instalments before them still fill up to the target.
      {"the target reached before the years",
       2,
       15,
       "2008-02-15",
       "2000",
       {{"2008-01-15", 1500, 1500}},
       2010,
       2010,
       {}},
      {"the target reached in the first year",
       2,
       15,
       "2008-02-15",
       "2000",
       {{"2008-01-15", 1500, 1500}},
       2008,
       2008,
       [&] {
         Rows rows{{"2008-01-15", "1500.00"}};
         for (auto& row : monthly(2008, 15, 2, 6)) rows.push_back(row);
         return rows;
       }()},
      {"a one-off plan", 1, 15, "2024-06-15", "NULL", {}, 2024, 2024, {}},
      {"an interval without months", 9, 15, "2024-06-15", "NULL", {}, 2024, 2024, {}},
  };
  int id = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    ++id;
    AddDeposit(id, 100, "NULL",
               ", LuPersBankAnlSparbetrag, LuPersBankAnlSparIntervall, LuPersBankAnlSpardatum,"
               " LuPersBankAnlSparTag, LuPersBankAnlZielsumme",
               ", 100, " + std::to_string(c.Interval) + ", '" + c.Spardatum + "', " +
                   std::to_string(c.Day) + ", " + c.Target);
    int key = 10 * id;
    for (const auto& [date, amount, balance] : c.Postings) {
      AddPosting(++key, id, date, amount, balance);
    }
    auto deposit = Open(id);
    EXPECT_EQ(Flows(deposit->GetLQList(c.YearTo, c.YearFrom, true)), c.Expected);
  }
}

TEST_F(DepositFixture, AMonthlyPlanOfTheYearIsTwelveInstalments) {
  AddDeposit(1, 100, "NULL",
             ", LuPersBankAnlSparbetrag, LuPersBankAnlSparIntervall, LuPersBankAnlSpardatum,"
             " LuPersBankAnlSparTag",
             ", 100, 2, '2024-07-15', 15");
  auto deposit = Open(1);
  EXPECT_DOUBLE_EQ(deposit->GetLQAmount(2010, 12, true, true), -1200);
  const Rows flows = Flows(deposit->GetLQTable());
  ASSERT_EQ(flows.size(), 12u);
  EXPECT_EQ(flows.front(), (std::vector<std::optional<std::string>>{{"2010-01-15"}, {"100.00"}}));
  EXPECT_EQ(flows.back(), (std::vector<std::optional<std::string>>{{"2010-12-15"}, {"100.00"}}));
}

}  // namespace
